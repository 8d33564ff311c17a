// Korvan: the model operations that other model code calls but that belong
// to parts of the model core not built yet: position optimisation and normal
// recomputation. Each fails, so that a load that needs them fails instead of
// giving a model without them. Remove each entry when its part lands.
#include "KvLog.h"
#include "KvModel.h"


int MV1_OptimizeBasePositions(int) {
  LogWriteUtf16(u"MV1_OptimizeBasePositions : not built\n");
  return -1;
}

int MV1_RecomputeBaseNormals(int, float, int) {
  LogWriteUtf16(u"MV1_RecomputeBaseNormals : not built\n");
  return -1;
}
