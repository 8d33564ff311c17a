// Korvan: the graphics core's Windows layer: the back-end choice, the Backend_
// dispatchers over the Direct3D 9 and Direct3D 11 forms, the monitor list,
// the DirectX call layer's opening steps and the software presentation
// through GDI.
#pragma once

#include <cstdint>

#include "KvGraphics.h"
#include "windows.h"

// Records of other areas that the back-end operations take by pointer.
struct BASEIMAGE;
struct ColorFormat;
struct FloatColor;
struct GraphBackendTexture;
struct GraphHandleData;
struct GraphSharedImage;
struct ScreenVertex;
struct LitVertex;
struct ShaderHandleData;
struct VertexBufferHandleData;
struct IndexBufferHandleData;
struct ShaderConstantBufferHandleData;
struct ShadowMapHandleData;
struct D3DLIGHT9;
struct RectangleRecord;
struct LineRecord;
struct PointRecord;
struct TexturedQuadBatch;
struct TexturedTriangleBatch;

// BackendKind: 2 Direct3D 11, 1 Direct3D 9, 0 none (software renderer).
enum BackendKind : int32_t { KV_BACKEND_SOFTWARE = 0, KV_BACKEND_D3D9 = 1, KV_BACKEND_D3D11 = 2 };
// D3DApiLevel: 0 none, 1 Direct3D 9, 2 Direct3D 9Ex, 3 Direct3D 11.
enum D3DApiLevel : int32_t { KV_D3D_NONE = 0, KV_D3D_9 = 1, KV_D3D_9EX = 2, KV_D3D_11 = 3 };

// The back-end settings record (zero at process start).
struct BackendSettings {
  int32_t displayChanged;
  int32_t desktopComposition;  // 0 unset, 1 keep, 2 off
  int32_t kind;                // BackendKind
  int32_t d3d11Disallowed;
  int32_t multiThread;
  HWND presentWindow;
  double presentScaleX, presentScaleY;
  int32_t blackClearCount;
  int32_t gdiMode;
  int32_t d3d9ExOff;           // Direct3D 9Ex switched off
};
extern BackendSettings Backend;

// Every hardware operation: the Backend_ dispatcher and its two forms.
#define KV_BACKEND_INT(name, params, args) \
  int Backend_##name params;               \
  int D3D9_##name params;                  \
  int D3D11_##name params;
#define KV_BACKEND_VOID(name, params, args) \
  void Backend_##name params;               \
  void D3D9_##name params;                  \
  void D3D11_##name params;
#define KV_BACKEND_PTR(type, name, params, args) \
  type Backend_##name params;                    \
  type D3D9_##name params;                       \
  type D3D11_##name params;
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) \
  int Backend_##name params;                              \
  int d3d9 params;                                        \
  int d3d11 params;
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED

// A stand-in device for tests: while Backend_Recorder is set (it is null in
// every normal run), a dispatcher that finds no Direct3D back end active
// hands its call to the recorder instead of returning 0, so that tests can
// see what the front end asks of a device before a device back end exists.
// One method per operation of the list, with the operation's name, plus the
// vertex flush.
class BackendRecorderHook {
 public:
  virtual ~BackendRecorderHook() = default;
#define KV_BACKEND_INT(name, params, args) virtual int name params = 0;
#define KV_BACKEND_VOID(name, params, args) virtual void name params = 0;
#define KV_BACKEND_PTR(type, name, params, args) virtual type name params = 0;
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) virtual int name params = 0;
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED
  virtual int FlushVertices(int worker) = 0;
};
extern BackendRecorderHook* Backend_Recorder;

// Back-end life cycle.
int Backend_StartUp();
int Backend_StartUpLate();
int Backend_ShutDown();
// mode 1 change (adopting the four values), 0 restore; 0 or -1.
int Backend_ResetScreenMode(int mode, int width, int height, int depth, int refresh);
int Backend_MessageLoopStep();
int Backend_OnActivate();
int Backend_SetDialogBoxMode(int flag);
int Backend_ResyncDeviceState(double unused);
int ChangeDisplayMode();

// The two device back ends' own stages (each filled by its back end).
int D3D11_StartUp();
int D3D9_StartUp();
int D3D11_StartUpLate();
int D3D9_StartUpLate();
int D3D11_ShutDown();
int D3D9_ShutDown();
int D3D11_ResetScreenMode(int mode, int width, int height, int depth, int refresh);
int D3D9_ResetScreenMode(int mode, int width, int height, int depth, int refresh);
int D3D9_ServiceSysMemPools();
int D3D9_OnActivate();
int Graphics_D3D9_AllowDialogBoxes(int flag);
int D3D9_SetDirectDrawDevice(const GUID* device);
int D3D9_SetUseEx(int flag);
int D3D11_SetOption(int value);
int D3D11_SetSwapChainOption(int value);
int D3D11_SelectUserRenderTarget(void* view);
int Graphics_D3D11_SelectOutputWindow(HWND window, double scaleX, double scaleY);
// Puts the swap chain into (1) or out of (0) full screen; -1 without one.
int Graphics_D3D11_SetFullScreenState(int fullScreen);
int Graphics_D3D11_FlushVertexBatch(int nextFormat, int worker);
int Graphics_D3D9_FlushVertexBatch(int worker);
int D3D9_GetPixelF(FloatColor* out, int x, int y);
int D3D11_GetPixelF(FloatColor* out, int x, int y);
int D3D9_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest);
int D3D11_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest);
int D3D9_SetDepthBufferMode(int width, int height, int bits);
int Graphics_D3D11_SetDepthBufferBits(int width, int height, int bits);
int D3D9_SetBeforeResetCallback(BeforeResetCallback callback, void* data);
int D3D11_SetBeforeResetCallback(BeforeResetCallback callback, void* data);
int D3D9_SetAfterResetCallback(AfterResetCallback callback, void* data);
int D3D11_SetAfterResetCallback(AfterResetCallback callback, void* data);
void D3D11_StartPresentTimer(int flag);
int D3D9_SetSoftwareVertexOnly(int flag);
void D3D9_SetShaderSwitch(int flag);
void* Graphics_D3D11_GetRenderTargetView();
void* Graphics_D3D11_GetBackBufferTexture();
void* Graphics_D3D11_GetDepthTexture();
int Graphics_D3D11_FeatureLevel();
void* Graphics_D3D9_GetBackBuffer();

// Dispatchers that do more than forward (KvGraphicsDispatch.cpp).
int Backend_FlushVertices(int worker);
int Backend_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest);
int Backend_GetRefreshRate();
FloatColor* Backend_GetPixelF(FloatColor* out, int x, int y);
// After the draw-target selection bound the new target.
void Backend_AfterSelectRenderTarget(int target);
// After a present: the front screen's present timer counts its 32 ms anew.
void Backend_AfterPresent();
int Backend_SetDepthBufferMode(int width, int height, int bits);
int Backend_SetBeforeResetCallback(BeforeResetCallback callback, void* data);
int Backend_SetAfterResetCallback(AfterResetCallback callback, void* data);
int Backend_SetD3D9HardwareVertexProcessing(int flag);
void Backend_SetD3D9ShaderSwitch(int flag);
int Backend_SetBackgroundColor();
void* Backend_GetD3D11RenderTargetView();
void* Backend_GetD3D11BackBufferTexture();
void* Backend_GetD3D11DepthTexture();
void* Backend_GetD3D11Device();
void* Backend_GetD3D11Context();
int Backend_GetD3D11FeatureLevel();
void* Backend_GetD3D9BackBuffer();
void* Backend_GetD3D9Device();
int Backend_GetGdiMode();
int QueryD3DApiLevel();

// Settings (before start-up unless told otherwise).
int ChooseD3DApiLevel(int level);
int SetHardwareAcceleration(int flag);
// Model matrices in double precision (nonzero) or float; also keeps the FPU's
// precision through device creation, whatever the flag. -1 once running.
int SetUseDoubleMatrices(int flag);
int AllowDirect3D11(int flag);
int SetMultiThreadDevice(int flag);
int SetDesktopCompositionOff(int flag);
int SetDesktopCompositionOffEx(int flag);
int SetPresentWindow(HWND window, double scaleX, double scaleY);
int SetPresentWindowEx(HWND window, double scaleX, double scaleY);
int SetDirectDrawDevice(const GUID* device);
int SetDirect3D9Ex(int flag);
int SetD3D11Option(int value);
int SetD3D11SwapChainOption(int value);
int SelectD3D11RenderTarget(void* view);
int SetGdiMode(int flag);

// ---------------------------------------------------------------------------
// Monitor list and display modes (KvGraphicsWinMonitor.cpp)

struct MonitorDesc {
  uint32_t primary;
  HMONITOR monitor;
  int32_t dpiX, dpiY;
  int32_t left, top, right, bottom;
  int32_t width, height;
  int32_t desktopWidth, desktopHeight;
  int32_t colorBits;
  uint32_t refreshRate;
  char16_t deviceName[128];
  int32_t modeCount;
  DisplayMode* modes;
};

int SetupMonitorList();
// The monitor in use (the selected display, else the primary); builds the
// list when it does not exist; null when it cannot be built.
const MonitorDesc* Graphics_MonitorInUse();
// Records the output offset, the desktop origin of the monitor that full
// screen shows on (the monitor in use; 0, 0 in window mode), which the
// conversions between display and screen coordinates take off and put back.
// Each back end records it when it opens its output. 0.
int Graphics_RecordOutputOffset();
BOOL CALLBACK MonitorEnumCallback(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);
// Frees every monitor's modes and the list; the next query builds it again.
void Graphics_FreeMonitorList();
int GetMonitorCount();
int GetMonitorDetails(int index, int* left, int* top, int* width, int* height, int* primary, int* refreshRate);
int GetMonitorMaxResolution(int* width, int* height, int index);
int GetMonitorDisplayModeCount(int index);
// Four -1 values (and -1) for bad indices or when the list cannot be built.
int GetMonitorDisplayMode(DisplayMode* mode, int modeIndex, int monitorIndex);
int SelectDisplay(int index);
int SelectDisplayEx(int index);
// The monitor that overlaps the rectangle most (first on ties), or null.
HMONITOR Graphics_FindMonitorForRect(const RECT* rect);

// ---------------------------------------------------------------------------
// Entries of the screen-mode, presentation and DirectDraw parts that the
// back-end start-up calls.

int Graphics_ChooseFullScreenMode();
int Graphics_SetScreenSizeValues(int width, int height);
int DDraw7_Open();
int DDraw7_Close();
int DDraw7_MeasureVBlank();
int DDraw7_WaitVBlankPaced();
// A layered (or colour-keyed transparent) window shows the back screen: waits
// for the vertical blank unless switched off, then updates the window from the
// locked back screen. 0, or -1 when the screen cannot be locked.
int Graphics_PresentLayeredWindow();
int DDraw7_WaitVBlanks(int count);
int Backend_QueryVideoMemory(uint64_t* total, uint64_t* inUse);

// The DirectDraw video-memory query (either output may be null; -1 without
// an object or when the query fails) and the Direct3D 11 back end's answer
// from its device's adapter (-1 without one).
int DDraw7_QueryVideoMemory(uint32_t* total, uint32_t* free);
int D3D11_QueryVideoMemory(uint64_t* total, uint64_t* used);
// The device back ends' presents (their own areas fill them): 0, or -1 when
// nothing was shown.
int D3D9_Present();
int D3D11_Present();
