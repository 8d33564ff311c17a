// Korvan: model core operations that the conversion of a ReadModel calls but
// that belong to parts of the model core not built yet: texture loading, the
// set-up of a loaded base (initial matrices, transparency, batched drawing,
// triangle-list vertices and outlines) and the base-wide position merge and
// normal recomputation. Each logs, counts itself in
// ReadModel_PendingStepCalls and fails where it can, so a conversion that
// needs one fails cleanly instead of handing out a model base that is not set
// up. Remove each entry when its part lands.
#include "KvLog.h"
#include "KvModelReadModel.h"

int ReadModel_PendingStepCalls = 0;

namespace {
int NotBuilt(const char16_t* name) {
  ++ReadModel_PendingStepCalls;
  LogPrintfUtf16(u"%s : not built yet\n", name);
  return -1;
}
}  // namespace

int MV1_ReadTextureImages(void**, int*, void**, int*, int*, int*, int*, const WCHAR*, const WCHAR*, const WCHAR*, int,
                          float, int, int, const ModelFileReadCallbacks*, int, int) {
  return NotBuilt(u"MV1_ReadTextureImages");
}
void MV1_SetupBaseInitialMatrices(ModelBaseHandleData*) { NotBuilt(u"MV1_SetupBaseInitialMatrices"); }
void MV1_SetupBaseMeshTransparency(ModelBaseHandleData*) { NotBuilt(u"MV1_SetupBaseMeshTransparency"); }
void MV1_SetupBaseBatchDrawInfo(ModelBaseHandleData*) { NotBuilt(u"MV1_SetupBaseBatchDrawInfo"); }
int MV1_OptimizeBasePositions(int) { return NotBuilt(u"MV1_OptimizeBasePositions"); }
int MV1_RecomputeBaseNormals(int, float, int) { return NotBuilt(u"MV1_RecomputeBaseNormals"); }
int MV1_FillTriangleListVertices(ModelBaseTriangleList*) { return NotBuilt(u"MV1_FillTriangleListVertices"); }
void MV1_BuildOutlineTriangles(ModelBaseTriangleList*) { NotBuilt(u"MV1_BuildOutlineTriangles"); }
