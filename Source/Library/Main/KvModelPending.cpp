// Korvan: the model operations that other model code calls but that belong
// to parts of the model core not built yet: reference meshes, collision
// grids, position optimisation and normal recomputation.
// Nothing can build a mesh or grid before those parts exist, so there is
// never anything to free; each answers -1 (not done). Position
// optimisation and normal recomputation fail, so that a load that needs them
// fails instead of giving a model without them. Remove each entry when its
// part lands.
#include "KvLog.h"
#include "KvModel.h"

int MV1_TerminateReferenceMesh(int, int, int, int, int) { return -1; }
int MV1_TerminateCollisionInfo(int, int, int) { return -1; }

int MV1_OptimizeBasePositions(int) {
  LogWriteUtf16(u"MV1_OptimizeBasePositions : not built\n");
  return -1;
}

int MV1_RecomputeBaseNormals(int, float, int) {
  LogWriteUtf16(u"MV1_RecomputeBaseNormals : not built\n");
  return -1;
}
