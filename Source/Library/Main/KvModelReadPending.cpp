// Korvan: model core operations that the conversion of a ReadModel calls but
// that belong to parts of the model core not built yet: texture loading, the
// set-up of a loaded base (initial matrices, transparency, batched drawing,
// triangle-list vertices and outlines) and the base-wide position merge and
// normal recomputation. Each logs and answers -1, so a conversion that needs
// one fails cleanly instead of handing out a model base that is not set up.
// Remove each entry when its part lands.
#include "KvLog.h"
#include "KvModelReadModel.h"

namespace {
int NotBuilt(const char16_t* name) {
  LogPrintfUtf16(u"%s : not built yet\n", name);
  return -1;
}
}  // namespace

int MV1_ReadTextureImages(void**, int32_t*, void**, int32_t*, int32_t*, int*, int*, char**, WCHAR**, char**, WCHAR**,
                          const WCHAR*, const WCHAR*, const WCHAR*, int, float, int, int, const ModelFileReadCallbacks*,
                          uint8_t, int, int, int) {
  return NotBuilt(u"MV1_ReadTextureImages");
}
int MV1_SetupBaseInitialMatrices(ModelBaseHandleData*) { return NotBuilt(u"MV1_SetupBaseInitialMatrices"); }
int MV1_SetupBaseMeshTransparency(ModelBaseHandleData*) { return NotBuilt(u"MV1_SetupBaseMeshTransparency"); }
int MV1_SetupBaseBatchDrawInfo(ModelBaseHandleData*) { return NotBuilt(u"MV1_SetupBaseBatchDrawInfo"); }
int MV1_OptimizeBasePositions(int) { return NotBuilt(u"MV1_OptimizeBasePositions"); }
int MV1_RecomputeBaseNormals(int, float, int) { return NotBuilt(u"MV1_RecomputeBaseNormals"); }
int MV1_FillTriangleListVertices(ModelBaseTriangleList*) { return NotBuilt(u"MV1_FillTriangleListVertices"); }
int MV1_BuildOutlineTriangles(ModelBaseTriangleList*) { return NotBuilt(u"MV1_BuildOutlineTriangles"); }
