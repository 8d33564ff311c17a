// Korvan: the model operations that other model code calls but that belong
// to parts of the model core not built yet: model textures and normal
// recomputation. Each fails, so that a load that needs them fails instead of
// giving a model without them. Remove each entry when its part lands.
#include "KvLog.h"
#include "KvModel.h"

int MV1_ReadTextureImages(void**, int*, void**, int*, int*, int*, int*, const WCHAR*, const WCHAR*, const WCHAR*, int,
                          float, int, int, const ModelFileReadCallbacks*, int, int) {
  return -1;
}

int MV1_RecomputeBaseNormals(int, float, int) {
  LogWriteUtf16(u"MV1_RecomputeBaseNormals : not built\n");
  return -1;
}
