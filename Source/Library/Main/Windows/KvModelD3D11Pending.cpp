// Korvan: the parts of Direct3D 11 model drawing not built yet: the mesh
// draw with its model preparation, the shape vertices and the per-instance
// shape buffers. Each does nothing and returns 0, so that a model draw on
// Direct3D 11 draws nothing rather than something wrong.
#include "KvModelBackend.h"

int MV1_D3D11_PrepareModelDraw(ModelHandleData*) { return 0; }
void MV1_D3D11_DrawModelMesh(ModelMesh*, int) {}
int MV1_D3D11_EndModelDraw() { return 0; }
int MV1_D3D11_UpdateShapeVertices(int) { return 0; }
int MV1_D3D11_BuildModelShapeBuffers(int, int) { return 0; }
int MV1_D3D11_ReleaseModelShapeBuffers(int) { return 0; }
