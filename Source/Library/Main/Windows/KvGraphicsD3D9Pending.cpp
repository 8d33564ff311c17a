// Korvan: the Direct3D 9 back end's entries, until the back end itself fills
// them. Its first start-up stage runs the DirectX call layer's opening steps
// in their order and gives up at the first failure (on this platform the
// module is absent, so the log says why); every other operation fails (-1,
// null) or does nothing, so no caller mistakes the missing back end for a
// working one.
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// The operations the back end already carries are defined by their own files
// (a KV_D9_BUILT_ line each); the list's other entries are pending here.
#define KV_D9_PROBE_SECOND(a, b, ...) b
#define KV_D9_PROBE(...) KV_D9_PROBE_SECOND(__VA_ARGS__, 0, ~)
#define KV_D9_IS_BUILT(name) KV_D9_PROBE(KV_D9_BUILT_##name)
#define KV_D9_JOIN_(a, b) a##b
#define KV_D9_JOIN(a, b) KV_D9_JOIN_(a, b)
#define KV_D9_UNLESS_0(...) __VA_ARGS__
#define KV_D9_UNLESS_1(...)
#define KV_D9_UNLESS(built) KV_D9_JOIN(KV_D9_UNLESS_, built)
// Image drawing
#define KV_D9_BUILT_DrawImage ~, 1
#define KV_D9_BUILT_DrawImageStretched ~, 1
#define KV_D9_BUILT_DrawImageQuadUV ~, 1
#define KV_D9_BUILT_DrawImageTriangleUV ~, 1
#define KV_D9_BUILT_DrawImageRotated ~, 1
#define KV_D9_BUILT_DrawImageRotatedFast ~, 1
#define KV_D9_BUILT_DrawImageQuad ~, 1
#define KV_D9_BUILT_DrawImageQuadF ~, 1
#define KV_D9_BUILT_DrawBillboard ~, 1
#define KV_D9_BUILT_DrawBillboardQuad ~, 1
// Shader, shadow-map and buffer objects
#include "KvGraphicsD3D9BuiltObjects.h"
#define KV_BACKEND_INT(name, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(int D3D9_##name params { return -1; })
#define KV_BACKEND_VOID(name, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(void D3D9_##name params {})
#define KV_BACKEND_PTR(type, name, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(type D3D9_##name params { return nullptr; })
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) \
  KV_D9_UNLESS(KV_D9_IS_BUILT(name))(int d3d9 params { return -1; })
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED

static void CloseAll() {
  D3D9Dev_Close();
  D3D9Obj_Close();
  D3D9_CloseDll();
  DDraw7_Close();
}

int D3D9_StartUp() {
  if (D3D9_OpenDll() != 0) return -1;
  if (DDraw7_Open() != 0) {
    D3D9_CloseDll();
    return -1;
  }
  for (;;) {
    if (D3D9Obj_Open() != 0) break;
    int result = D3D9Dev_Open();
    if (result == -2) continue;  // the Ex device failed: again with the plain object
    break;
  }
  // Without a device (and its back end's set-up) there is no Direct3D 9.
  CloseAll();
  return -1;
}

int D3D9_StartUpLate() { return -1; }
int D3D9_ShutDown() { return Graphics_D3D9_ShutDown(); }
int D3D9_ResetScreenMode(int mode, int width, int height, int depth, int refresh) { return -1; }
int D3D9_OnActivate() { return 0; }
int Graphics_D3D9_AllowDialogBoxes(int flag) { return -1; }
int D3D9_SetDirectDrawDevice(const GUID* device) { return -1; }
int D3D9_SetUseEx(int flag) { return -1; }
int D3D9_GetPixelF(FloatColor* out, int x, int y) { return -1; }
int D3D9_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest) { return D3D9Dev_CopyToWindow(window, source, dest); }
int D3D9_SetDepthBufferMode(int width, int height, int bits) { return -1; }
int D3D9_SetBeforeResetCallback(BeforeResetCallback callback, void* data) { return -1; }
int D3D9_SetAfterResetCallback(AfterResetCallback callback, void* data) { return -1; }
int D3D9_SetShaderSwitchB(int value) { return -1; }
int D3D9_SetSoftwareVertexOnly(int flag) {
  DirectX.D3D9SoftwareVertexOnly = flag;
  return 0;
}
void D3D9_SetShaderSwitch(int flag) {}
void* Graphics_D3D9_GetBackBuffer() { return nullptr; }
#pragma GCC diagnostic pop
int D3D9_Present() { return -1; }
