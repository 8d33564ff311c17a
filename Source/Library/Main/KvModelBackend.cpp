// Korvan: the model back-end dispatch: each operation the model core asks
// of model drawing goes to the active graphics back end's form (Direct3D 9
// or Direct3D 11) and does nothing without a hardware back end. A test hook
// sees every call.
#include <cmath>

#include "KvDraw3D.h"
#include "KvGraphicsWin.h"
#include "KvModelBackend.h"
#include "KvModelD3D11.h"
#include "KvModelTestHooks.h"

// Routes model drawing, vertex buffer and teardown calls by a test of Backend.kind that is made
// afresh on every call, so no choice of back end is cached here. Each MV1_Backend operation
// reports its own name to the call hook before any forwarding, which means the hook fires even
// when no back end is active. The two hook pointers are the only state kept here, and both start
// out null. The outline width calculation at the end stands apart: it uses neither hook nor
// dispatch and works from the mesh, its frame and the current view.
static ModelBackendCallHook BackendCallHook;

// Hands back the hook it replaces so that a caller can restore it later; passing null turns
// reporting off.
ModelBackendCallHook ModelTest_SetBackendCallHook(ModelBackendCallHook hook) {
  ModelBackendCallHook previous = BackendCallHook;
  BackendCallHook = hook;
  return previous;
}

void ModelBackend_Record(const char* operation) {
  if (BackendCallHook != nullptr) BackendCallHook(operation);
}
static void Record(const char* operation) { ModelBackend_Record(operation); }

static ModelDrawMeshHook DrawMeshHook;

ModelDrawMeshHook ModelTest_SetDrawMeshHook(ModelDrawMeshHook hook) {
  ModelDrawMeshHook previous = DrawMeshHook;
  DrawMeshHook = hook;
  return previous;
}

// The back end's result is passed through, and 0 is returned when neither kind matches.
int MV1_Backend_BeginRender(ModelHandleData* model) {
  // __func__ expands to the enclosing function's name, so this must stay in the operation itself,
  // and renaming the operation changes the string the hook receives.
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: return MV1_D3D9_PrepareModelDraw(model);
    case KV_BACKEND_D3D11: return MV1_D3D11_PrepareModelDraw(model);
    default: return 0;
  }
}

int MV1_Backend_DrawMesh(ModelMesh* mesh, int list) {
  Record(__func__);
  // Runs ahead of the switch, so mesh and list are seen even if nothing gets drawn.
  if (DrawMeshHook != nullptr) DrawMeshHook(mesh, list);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: MV1_D3D9_DrawModelMesh(mesh, list); break;
    case KV_BACKEND_D3D11: MV1_D3D11_DrawModelMesh(mesh, list); break;
    default: break;
  }
  // The result is 0 whatever the back end did.
  return 0;
}

int MV1_Backend_EndRender() {
  Record(__func__);
  // Only Direct3D 11 has work to do at this point; Direct3D 9 also yields 0.
  return Backend.kind == KV_BACKEND_D3D11 ? MV1_D3D11_EndModelDraw() : 0;
}

int MV1_Backend_UpdateShapeVertices(int model) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: return MV1_D3D9_UpdateShapeVertices(model);
    case KV_BACKEND_D3D11: return MV1_D3D11_UpdateShapeVertices(model);
    default: return 0;
  }
}

int MV1_Backend_CreateBaseVertexBuffers(int base, int mode, int worker) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: return MV1_D3D9_BuildBaseBuffers(base, mode, worker);
    case KV_BACKEND_D3D11: return MV1_D3D11_BuildBaseBuffers(base, mode, worker);
    default: return 0;
  }
}

int MV1_Backend_CreateModelVertexBuffers(int model, int worker) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: return MV1_D3D9_BuildModelShapeBuffers(model, worker);
    case KV_BACKEND_D3D11: return MV1_D3D11_BuildModelShapeBuffers(model, worker);
    default: return 0;
  }
}

// The choice follows the current Backend.kind, not the one that built the buffers, so release them
// before the kind changes.
int MV1_Backend_ReleaseBaseVertexBuffers(int base) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: return MV1_D3D9_ReleaseBaseBuffers(base);
    case KV_BACKEND_D3D11: return MV1_D3D11_ReleaseBaseBuffers(base);
    default: return 0;
  }
}

int MV1_Backend_ReleaseModelVertexBuffers(int model) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: return MV1_D3D9_ReleaseModelShapeBuffers(model);
    case KV_BACKEND_D3D11: return MV1_D3D11_ReleaseModelShapeBuffers(model);
    default: return 0;
  }
}

// Neither back end has a step here; the call is only recorded.
void MV1_Backend_TerminateModelBase(ModelBaseHandleData*) { Record(__func__); }

void MV1_Backend_FreeTriangleListTempVertices(ModelBaseTriangleList* list) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: MV1_D3D9_FreeTriangleListCpuVertices(list); break;
    case KV_BACKEND_D3D11: MV1_D3D11_FreeTriangleListCpuVertices(list); break;
    default: break;
  }
}

void MV1_Backend_Terminate() {
  Record(__func__);
  if (Backend.kind == KV_BACKEND_D3D11) MV1_D3D11_EndModelDrawing();
}

void MV1_Backend_SetupBatchDrawInfo(ModelBaseHandleData* base) {
  Record(__func__);
  switch (Backend.kind) {
    case KV_BACKEND_D3D9: MV1_D3D9_SetupBatchDrawLimits(base); break;
    case KV_BACKEND_D3D11: MV1_D3D11_SetupBatchDrawLimits(base); break;
    default: break;
  }
}

// Returns the world-space outline width, enlarged when it would cover too few pixels horizontally
// at the frame's origin.
float MV1_OutlineScreenWidth(const ModelMesh* mesh) {
  const ModelMaterial* m = mesh->Material;
  float width = m->OutlineWidth;
  const ModelFrame* frame = mesh->Container;
  Vector3D origin;
  // The translation sits in the fourth column, and only the matrix form selected by this mode is
  // read.
  if (Model_UsesDoubleMatrices())
    origin = Vector3D{frame->WorldMatrix.D.m[0][3], frame->WorldMatrix.D.m[1][3], frame->WorldMatrix.D.m[2][3]};
  else
    origin = Vector3D{frame->WorldMatrix.F.m[0][3], frame->WorldMatrix.F.m[1][3], frame->WorldMatrix.F.m[2][3]};
  const Matrix4D& view = GraphicsSystem.view;
  // Column 0 of the view matrix is the camera's right axis in world space, so the shift leaves
  // depth unchanged and the projected distance grows in proportion to width.
  const Vector3D aside{origin.x + view.m[0][0] * width, origin.y + view.m[1][0] * width,
                       origin.z + view.m[2][0] * width};
  const double across = std::fabs(WorldToScreenD(origin).x - WorldToScreenD(aside).x);
  // A dot width of practically zero counts as unset and gives a minimum of 1.125 pixels.
  const double least = m->OutlineDotWidth < 0.0000001f ? 1.125 : m->OutlineDotWidth;
  // With width 0.5 covering 0.75 pixels and a minimum of 1.125, the factor is 1.5 and the result
  // 0.75. The fixed factor avoids dividing by a near-zero distance; a width of 0 still stays 0.
  if (least > across) width = static_cast<float>(width * (across < 0.00000001 ? 10000000.0 : least / across));
  return width;
}
