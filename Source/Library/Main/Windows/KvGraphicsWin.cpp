// Korvan: the graphics core's Windows layer: the back-end choice (Direct3D 11,
// then Direct3D 9, then the software renderer) and the Backend_ dispatchers.
// Leans on the graphics record (KvGraphics), the log and the shell's state.
#include "KvGraphicsWin.h"

#include "KvGraphicsInternal.h"
#include "KvLog.h"

BackendSettings Backend;

// Each dispatcher hands its arguments unchanged to the form of the active back
// end; without one it does nothing and returns 0.
#define KV_BACKEND_INT(name, params, args)                          \
  int Backend_##name params {                                       \
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_##name args;   \
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_##name args; \
    return 0;                                                       \
  }
#define KV_BACKEND_VOID(name, params, args)                  \
  void Backend_##name params {                               \
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_##name args; \
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_##name args; \
  }
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID

int Backend_StartUp() {
  if (GraphicsSystem.no3D == 0) {
    if (Backend.d3d11Disallowed == 0) {
      Backend.kind = KV_BACKEND_D3D11;
      if (D3D11_StartUp() == 0) return 0;
    }
    Backend.kind = KV_BACKEND_D3D9;
    if (D3D9_StartUp() == 0) return 0;
  }
  Backend.kind = KV_BACKEND_SOFTWARE;
  return Graphics_SoftwareStartUp();
}

int Backend_StartUpLate() {
  if (Backend.kind == KV_BACKEND_D3D9) return D3D9_StartUpLate();
  if (Backend.kind == KV_BACKEND_D3D11) return D3D11_StartUpLate();
  return 0;
}

int Backend_ShutDown() {
  int result = 0;
  if (Backend.kind == KV_BACKEND_D3D9) D3D9_ShutDown();
  else if (Backend.kind == KV_BACKEND_D3D11) result = D3D11_ShutDown();
  else Graphics_SoftwareShutDown();
  return result;
}

void Backend_AfterSelectRenderTarget(int target) {
  if (Backend.kind == KV_BACKEND_SOFTWARE) Graphics_SoftwareAfterSelectTarget(target);
}

int Backend_GetGdiMode() { return Backend.gdiMode; }

// Judged by the objects that exist: no device back end opens on this
// platform's build so far, so none exists while the software renderer runs.
int QueryD3DApiLevel() {
  if (Backend.kind == KV_BACKEND_SOFTWARE) return KV_D3D_NONE;
  return Backend.kind == KV_BACKEND_D3D11 ? KV_D3D_11 : KV_D3D_9;
}

// ---------------------------------------------------------------------------
// Settings before start-up

int ChooseD3DApiLevel(int level) {
  if (Graphics_ShellIsRunning() || level < 0 || level > 3) return -1;
  switch (level) {
    case 0: GraphicsSystem.no3D = 1; Backend.d3d9ExOff = 1; Backend.d3d11Disallowed = 1; break;
    case 1: GraphicsSystem.no3D = 0; Backend.d3d9ExOff = 1; break;
    case 2: GraphicsSystem.no3D = 0; Backend.d3d9ExOff = 0; break;
    case 3: GraphicsSystem.no3D = 0; Backend.d3d11Disallowed = 0; break;
  }
  return 0;
}

int SetHardwareAcceleration(int flag) {
  if (Graphics_ShellIsRunning()) return -1;
  GraphicsSystem.no3D = flag == 0;
  if (flag == 0) Backend.d3d9ExOff = 1;
  return 0;
}

int AllowDirect3D11(int flag) {
  if (Graphics_ShellIsRunning()) return -1;
  Backend.d3d11Disallowed = flag == 0;
  return 0;
}

int SetMultiThreadDevice(int flag) {
  if (Graphics_ShellIsRunning()) return -1;
  Backend.multiThread = flag;
  return 0;
}

int SetDesktopCompositionOff(int flag) {
  if (Graphics_ShellIsRunning()) return -1;
  Backend.desktopComposition = flag != 0 ? 2 : 1;
  return 0;
}

int SetGdiMode(int flag) {
  Backend.gdiMode = flag;
  return 0;
}
