// Korvan: the model operations that other model code calls but that belong
// to parts of the model core not built yet: collision grids, model textures,
// position optimisation and normal recomputation. Nothing can build a grid
// before those parts exist, so there is never anything to free; each answers
// -1 (not done). Texture loading, position optimisation and normal
// recomputation fail, so that a load that needs them fails instead of giving
// a model without them. Remove each entry when its
// part lands.
#include "KvLog.h"
#include "KvModel.h"

int MV1_TerminateCollisionInfo(int, int, int) { return -1; }

int MV1_ReadTextureImages(void**, int*, void**, int*, int*, int*, int*, const WCHAR*, const WCHAR*, const WCHAR*, int,
                          float, int, int, const ModelFileReadCallbacks*, int, int) {
  return -1;
}

int MV1_OptimizeBasePositions(int) {
  LogWriteUtf16(u"MV1_OptimizeBasePositions : not built\n");
  return -1;
}

int MV1_RecomputeBaseNormals(int, float, int) {
  LogWriteUtf16(u"MV1_RecomputeBaseNormals : not built\n");
  return -1;
}
