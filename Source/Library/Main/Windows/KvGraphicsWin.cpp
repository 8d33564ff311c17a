// Korvan: the graphics core's Windows layer: the back-end choice (Direct3D 11,
// then Direct3D 9, then the software renderer), its start-up, shut-down and
// screen-mode reset, the display-mode change of the software path, the
// settings that steer the choice, and the plain Backend_ dispatchers.
// Leans on the graphics record (KvGraphics), the DirectX call layer, the log
// and the shell's state.
#include "KvGraphicsWin.h"
#include "KvGraphicsD3D9Batch.h"

#include "KvASyncLoad.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

BackendSettings Backend;
BackendRecorderHook* Backend_Recorder = nullptr;

// Each dispatcher hands its arguments unchanged to the form of the active back
// end; without one it does nothing and returns 0 (null for pointers), unless
// a test's recorder stands in for a device.
#define KV_BACKEND_INT(name, params, args)                          \
  int Backend_##name params {                                       \
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_##name args;   \
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_##name args; \
    if (Backend_Recorder != nullptr) return Backend_Recorder->name args; \
    return 0;                                                       \
  }
#define KV_BACKEND_VOID(name, params, args)                         \
  void Backend_##name params {                                      \
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_##name args;   \
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_##name args; \
    if (Backend_Recorder != nullptr) return Backend_Recorder->name args; \
  }
#define KV_BACKEND_PTR(type, name, params, args)                    \
  type Backend_##name params {                                      \
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_##name args;   \
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_##name args; \
    if (Backend_Recorder != nullptr) return Backend_Recorder->name args; \
    return nullptr;                                                 \
  }
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args)   \
  int Backend_##name params {                               \
    if (Backend.kind == KV_BACKEND_D3D9) return d3d9 args;  \
    if (Backend.kind == KV_BACKEND_D3D11) return d3d11 args; \
    if (Backend_Recorder != nullptr) return Backend_Recorder->name args; \
    return 0;                                               \
  }
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED

// Full screen with a display mode of its own (not the desktop's).
static bool ChangesDisplayMode() {
  return WindowSystemState.windowMode == 0 && GraphicsSystem.actualFullScreenMode != 0;
}

// The software path's start: DirectDraw for the vertical-blank wait, the
// display mode in exclusive full screen, and the measured vertical-blank
// interval. At start-up DirectDraw's absence only leaves presentation
// unpaced; a reset requires it.
static int StartSoftwarePath(bool requireDirectDraw) {
  if (DDraw7_Open() != 0 && requireDirectDraw) return -1;
  if (ChangesDisplayMode() && ChangeDisplayMode() != 0) {
    DDraw7_Close();
    return -1;
  }
  if (!ChangesDisplayMode() && Backend.displayChanged) {
    // Back in window mode (or full screen on the desktop's mode): the
    // desktop's own display mode comes back.
    if (WinApi.ChangeDisplaySettingsA != nullptr) WinApi.ChangeDisplaySettingsA(nullptr, 0);
    Backend.displayChanged = 0;
  }
  DDraw7_MeasureVBlank();
  Graphics_RecordOutputOffset();
  return 0;
}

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
  return StartSoftwarePath(false);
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
  else DDraw7_Close();  // the software path's DirectDraw lives as long as the back end
  Graphics_FreeMonitorList();
  return result;
}

int Backend_ResetScreenMode(int mode, int width, int height, int depth, int refresh) {
  int processors = WindowSystemState.logicalProcessors;
  while (GetPendingLoadCount() > 0) {
    ServeMainThreadCalls();
    SleepMs(processors > 1 ? 0 : 2);
  }
  GraphicsSystemState& g = GraphicsSystem;
  if (g.hardwareRendering) {
    if (Backend.kind == KV_BACKEND_D3D9) return D3D9_ResetScreenMode(mode, width, height, depth, refresh);
    if (Backend.kind == KV_BACKEND_D3D11) return D3D11_ResetScreenMode(mode, width, height, depth, refresh);
    return 0;
  }
  if (!LibraryState.noGraphics) DDraw7_Close();
  if (mode == 1) {
    Graphics_SetScreenSizeValues(width, height);
    g.refreshRate = refresh;
    g.colorBitDepth = depth;
  }
  if (LibraryState.noGraphics) return 0;
  g.actualFullScreenMode = g.requestedFullScreenMode;
  return StartSoftwarePath(true);
}

int Backend_MessageLoopStep() {
  if (Backend.kind == KV_BACKEND_D3D9) D3D9_ServiceSysMemPools();
  return 0;
}

int Backend_OnActivate() {
  if (Backend.kind == KV_BACKEND_D3D9) D3D9_OnActivate();
  return 0;
}

int Backend_SetDialogBoxMode(int flag) { return Graphics_D3D9_AllowDialogBoxes(flag); }

int Backend_ResyncDeviceState(double) {
  if (Backend.kind == KV_BACKEND_D3D9) return D3D9_ResyncDeviceState();
  if (Backend.kind == KV_BACKEND_D3D11) return Graphics_D3D11_ResyncDeviceState();
  return 0;
}

int Graphics_ResyncDeviceState() { return Backend_ResyncDeviceState(0); }

// A log line that the next write completes (no line break of its own).
static void LogPart(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Log_VPrintfWide(format, args, 0);
  va_end(args);
}

int ChangeDisplayMode() {
  GraphicsSystemState& g = GraphicsSystem;
  EnsureWinApiTable();
  LogPart(u"画面モードの変更処理を開始します %u x %u  %u bit ", (unsigned)g.screenWidth, (unsigned)g.screenHeight,
          (unsigned)g.colorBitDepth);
  LogIndent();
  Graphics_ChooseFullScreenMode();
  int bits = g.fullScreenDisplayMode.colorBits;
  if (bits != 16 && bits != 32) {
    LogWriteUtf16(u"失敗しました\n");
    LogErrorUtf16(0x01020003, u"ＫＶライブラリが対応していない画面カラーモードが指定されました\n");
    LogOutdent();
    return -1;
  }
  LogWriteUtf16(u"画面解像度を変更します... ");
  DEVMODEA mode{};
  mode.dmSize = 156;
  mode.dmBitsPerPel = (DWORD)g.colorBitDepth;
  mode.dmPelsWidth = (DWORD)g.fullScreenDisplayMode.width;
  mode.dmPelsHeight = (DWORD)g.fullScreenDisplayMode.height;
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  if (g.refreshRate != 0) {
    mode.dmDisplayFrequency = (DWORD)g.refreshRate;
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  bool changed = WinApi.ChangeDisplaySettingsA != nullptr &&
                 WinApi.ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
  if (!changed && WinApi.ChangeDisplaySettingsA != nullptr) {
    // The refresh rate may be what the display refuses: try without it.
    g.refreshRate = 0;
    mode.dmFields &= ~DM_DISPLAYFREQUENCY;
    mode.dmDisplayFrequency = 0;
    changed = WinApi.ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
    if (!changed && Backend.kind == KV_BACKEND_SOFTWARE) {
      mode.dmBitsPerPel = 32;
      changed = WinApi.ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
    }
  }
  if (!changed) {
    LogErrorUtf16(0x01020004, u"画面モードの変更に失敗しました\n");
    LogOutdent();
    return -1;
  }
  Backend.displayChanged = 1;
  LogWriteUtf16(u"成功しました\n");
  Backend.blackClearCount = 10;
  LogOutdent();
  return 0;
}

// ---------------------------------------------------------------------------
// Settings

int ChooseD3DApiLevel(int level) {
  if (Graphics_ShellIsRunning() || level < 0 || level > 3) return -1;
  switch (level) {
    case 0: GraphicsSystem.no3D = 1; Backend.d3d9ExOff = 1; Backend.d3d11Disallowed = 1; break;
    case 1: return Graphics_D3D9_SelectDirect3D9Ex(0);
    case 2: return Graphics_D3D9_SelectDirect3D9Ex(1);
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

int SetUseDoubleMatrices(int flag) {
  if (Graphics_ShellIsRunning()) return -1;
  GraphicsSystem.modelMatrixDouble = flag;
  WindowSystemState.preserveFpu = 1;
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
int SetDesktopCompositionOffEx(int flag) { return SetDesktopCompositionOff(flag); }

int SetPresentWindow(HWND window, double scaleX, double scaleY) {
  Backend.presentWindow = window;
  Backend.presentScaleX = scaleX;
  Backend.presentScaleY = scaleY;
  if (Backend.kind == KV_BACKEND_D3D11) return Graphics_D3D11_SelectOutputWindow(window, scaleX, scaleY);
  return 0;
}
int SetPresentWindowEx(HWND window, double scaleX, double scaleY) { return SetPresentWindow(window, scaleX, scaleY); }

int SetDirectDrawDevice(const GUID* device) { return D3D9_SetDirectDrawDevice(device); }

int SetDirect3D9Ex(int flag) { return D3D9_SetUseEx(flag); }

int SetD3D11Option(int value) {
  if (Graphics_ShellIsRunning()) return -1;
  return D3D11_SetOption(value);
}

int SetD3D11SwapChainOption(int value) {
  if (Graphics_ShellIsRunning()) return -1;
  return D3D11_SetSwapChainOption(value);
}

int SelectD3D11RenderTarget(void* view) {
  if (Backend.kind != KV_BACKEND_D3D11) return -1;
  return D3D11_SelectUserRenderTarget(view);
}

int SetGdiMode(int flag) {
  Backend.gdiMode = flag;
  if (GraphicsSystem.initialised && Backend.kind == KV_BACKEND_D3D9 && D3D9Dev_Exists()) {
    Backend_SetDialogBoxMode(0);
    if (flag) Backend_SetDialogBoxMode(1);
  }
  return 0;
}

int Backend_GetGdiMode() { return Backend.gdiMode; }
