// Korvan: the Direct3D 9 forms of the model back-end dispatch before
// Direct3D 9 model drawing exists: nothing is built, released or drawn, and
// each reports 0. The batch limits are the Direct3D 11 form's, which both
// back ends compute alike.
#include "KvModelBackend.h"

int MV1_D3D9_BeginModelDraw(ModelHandleData*) { return 0; }
void MV1_D3D9_DrawModelMesh(ModelMesh*, int) {}
int MV1_D3D9_BuildBaseBuffers(int, int, int) { return 0; }
int MV1_D3D9_BuildModelShapeBuffers(int, int) { return 0; }
int MV1_D3D9_ReleaseBaseBuffers(int) { return 0; }
int MV1_D3D9_ReleaseModelShapeBuffers(int) { return 0; }
int MV1_D3D9_FreeTriangleListCpuVertices(ModelBaseTriangleList*) { return 0; }
void MV1_D3D9_SetupBatchDrawLimits(ModelBaseHandleData* base) { MV1_D3D11_SetupBatchDrawLimits(base); }
