// Korvan: the model operations that other model code calls but that belong
// to parts of the model core not built yet: normal recomputation. It fails,
// so that a load that needs it fails instead of giving a model without it.
// Remove the entry when its part lands.
#include "KvLog.h"
#include "KvModel.h"

int MV1_RecomputeBaseNormals(int, float, int) {
  LogWriteUtf16(u"MV1_RecomputeBaseNormals : not built\n");
  return -1;
}
