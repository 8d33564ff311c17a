// Korvan: creating the Direct3D 9 device: present parameters for exclusive
// full screen or a windowed presentation, multisampling fitted to what the
// adapter accepts for the back buffer and a 16-bit depth buffer, hardware
// (mixed) vertex processing when the adapter's shaders allow it, the Ex
// device when an Ex object exists, and the first cleared presents.
#include <cstring>

#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

// D3D9Object must be set before D3D9Dev_Open runs, even when the Ex object makes the device,
// because the mode and caps queries go straight through this pointer.
static IDirect3D9* Obj() { return static_cast<IDirect3D9*>(DirectX.D3D9Object); }

static void LogVertexProcessing(DWORD behaviour) {
  LogWriteUtf16((behaviour & D3DCREATE_MIXED_VERTEXPROCESSING) ? u"ハードウエア頂点演算を使用します\n"
                                                               : u"ソフトウエア頂点演算を使用します\n");
}

// After a device was created: the Ex device's frame latency, then the first
// cleared presents and the swap chain.
static void SetExDevice() {
  // The Ex interface derives from the plain one, so FinishDevice can work through Device9 alone.
  // Both fields now share one reference, since no AddRef is made.
  DirectX.Device9 = DirectX.Device9Ex;
  static_cast<IDirect3DDevice9Ex*>(DirectX.Device9Ex)->SetMaximumFrameLatency(1);
}

static int FinishDevice() {
  GraphicsSystemState& g = GraphicsSystem;
  D3DCOLOR colour = 0;
  // The colour stays 0, black, only for full screen with a mode other than 2. Otherwise the
  // background bytes are packed as ARGB: alpha 255, red 16, green 32, blue 48 give 0xFF102030.
  if (WindowSystemState.windowMode != 0 || g.actualFullScreenMode == 2) {
    colour = ((uint32_t)(g.backgroundAlpha & 0xFF) << 24) | ((uint32_t)(g.backgroundRed & 0xFF) << 16) |
             ((uint32_t)(g.backgroundGreen & 0xFF) << 8) | (uint32_t)(g.backgroundBlue & 0xFF);
  }
  auto* device = static_cast<IDirect3DDevice9*>(DirectX.Device9);
  // Depth testing starts off on a device made without an automatic depth buffer, as D3D9Dev_Open
  // makes it, so it is switched on here.
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  // A present may leave the back buffer undefined under the discard swap effect, so every round
  // clears first and one more clear follows the last present.
  for (int i = 0; i < 3; ++i) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    device->Present(nullptr, nullptr, GetOutputWindow(), nullptr);
  }
  device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
  IDirect3DSwapChain9* swapChain = nullptr;
  // GetSwapChain adds a reference, which SwapChain9 keeps; on failure the field is left as it was
  // and the open still succeeds.
  if (device->GetSwapChain(0, &swapChain) == S_OK) DirectX.SwapChain9 = swapChain;
  const char16_t kApiName[] = u"DirectX 9";
  std::memcpy(WindowSystemState.graphicsApiName, kApiName, sizeof kApiName);
  return 0;
}

// Fills the present parameters, tries mixed vertex processing where allowed, then software.
// Returns 0 with the device ready, -1 for an unsupported depth or a failed plain device, -2 when
// the Ex device cannot be made.
int D3D9Dev_Open() {
  EnsureWinApiTable();
  GraphicsSystemState& g = GraphicsSystem;
  D3DPRESENT_PARAMETERS params{};
  D3DDISPLAYMODEEX fullMode{};
  // With windowMode 0 and actualFullScreenMode 0 the screen is presented windowed, at the chosen
  // full-screen size, without an exclusive mode change.
  const bool exclusive = WindowSystemState.windowMode == 0 && g.actualFullScreenMode != 0;
  if (exclusive) {
    Graphics_ChooseFullScreenMode();
    const DisplayMode& mode = g.fullScreenDisplayMode;
    // A depth of 0 means 16; anything but 16 or 32, such as 24, ends the open before a device is
    // tried.
    int depth = g.colorBitDepth == 0 ? 16 : g.colorBitDepth;
    D3DFORMAT format;
    if (depth == 16) {
      UINT adapter = g.displayIndexSet ? (UINT)g.displayIndex : 0;
      // 16-bit modes come as 5-6-5 or 5-5-5; the second is taken when the adapter lists no mode of
      // the first.
      format = Obj()->GetAdapterModeCount(adapter, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    } else if (depth == 32) {
      format = D3DFMT_X8R8G8B8;
    } else {
      LogWriteUtf16(u"非対応のバックバッファービット深度が指定されました\n");
      return -1;
    }
    params.BackBufferWidth = (UINT)mode.width;
    params.BackBufferHeight = (UINT)mode.height;
    params.BackBufferFormat = format;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = FALSE;
    params.FullScreen_RefreshRateInHz = (UINT)mode.refreshRate;
    fullMode.Size = sizeof(D3DDISPLAYMODEEX);
    fullMode.Width = (UINT)mode.width;
    fullMode.Height = (UINT)mode.height;
    fullMode.RefreshRate = (UINT)mode.refreshRate;
    fullMode.Format = format;
    fullMode.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    LogPrintfUtf16(u"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", (unsigned)mode.width,
                   (unsigned)mode.height, mode.refreshRate);
    if (Backend.desktopComposition != 1) {
      SetDesktopComposition(0);
      if (WinApi.DwmEnableComposition != nullptr) LogWriteUtf16(u"Desktop Window Manager を無効にしました\n");
    }
  } else {
    D3DDISPLAYMODE desktop{};
    Obj()->GetAdapterDisplayMode(0, &desktop);
    params.BackBufferFormat = desktop.Format;
    params.BackBufferCount = 1;
    // Direct3D 9 accepts multisampling only with the discard effect; without multisampling, copy
    // keeps the back buffer's contents after a present.
    params.SwapEffect = g.multiSampleCount > 0 ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
    params.Windowed = TRUE;
    if (WindowSystemState.windowMode != 0) {
      params.BackBufferWidth = (UINT)g.screenWidth;
      params.BackBufferHeight = (UINT)g.screenHeight;
    } else {
      Graphics_ChooseFullScreenMode();
      params.BackBufferWidth = (UINT)g.fullScreenDisplayMode.width;
      params.BackBufferHeight = (UINT)g.fullScreenDisplayMode.height;
    }
    // The desktop decides the depth in windowed presentation; a format outside these four leaves
    // both settings as they were.
    if (desktop.Format == D3DFMT_X8R8G8B8) {
      g.colorBitDepth = 32;
      MemImg_SetScreenPixelType(1);
    } else if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 ||
               desktop.Format == D3DFMT_A1R5G5B5) {
      g.colorBitDepth = 16;
      MemImg_SetScreenPixelType(0);
    }
    SetDesktopComposition(Backend.desktopComposition == 2 ? 0 : 1);
  }

  // One sample is no multisampling: the Direct3D 11 back end records a
  // single-sampled screen as 1, which Direct3D 9 would take for its
  // non-maskable type (a multisampled back buffer that the sub back buffer
  // could not be copied onto).
  if (g.multiSampleCount == 1) g.multiSampleCount = 0, g.multiSampleQuality = 0;
  params.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(g.multiSampleCount);
  params.MultiSampleQuality = (DWORD)g.multiSampleQuality;
  params.hDeviceWindow = GetOutputWindow();
  params.EnableAutoDepthStencil = FALSE;
  // A multisampled back buffer cannot be lockable, so the flag is given only for a count of 0.
  params.Flags = g.multiSampleCount > 0 ? 0 : D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  params.PresentationInterval = g.noVSync ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
  if (params.MultiSampleType > 0) {
    // Lowered until the back-buffer format and a 16-bit depth buffer both
    // accept it, presented windowed or not as set above.
    D3DMULTISAMPLE_TYPE type = params.MultiSampleType;
    DWORD quality = params.MultiSampleQuality;
    // The fitted values go back to g as well, so code that reads the sample count later sees what
    // the device was asked for.
    D3D9Obj_FitMultiSample(params.BackBufferFormat, &type, &quality, 0);
    g.multiSampleCount = type;
    g.multiSampleQuality = (int32_t)quality;
    params.MultiSampleType = type;
    params.MultiSampleQuality = quality;
  } else {
    params.MultiSampleQuality = 0;
  }

  DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  if (Backend.multiThread) behaviour |= D3DCREATE_MULTITHREADED;
  if (WindowSystemState.preserveFpu) behaviour |= D3DCREATE_FPU_PRESERVE;
  HWND focus = WindowSystemState.mainWindow;
  UINT adapter = g.displayIndexSet ? (UINT)g.displayIndex : 0;
  // CreateDeviceEx wants a null mode when Windowed is TRUE.
  D3DDISPLAYMODEEX* exMode = exclusive ? &fullMode : nullptr;
  auto* ex = static_cast<IDirect3D9Ex*>(DirectX.D3D9ExObject);

  if (DirectX.D3D9SoftwareVertexOnly != 1) {
    D3DCAPS9 caps{};
    Obj()->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps);
    // The low word holds the shader version: 0xFFFE0300 gives 0x300 and passes, version 1.4 gives
    // 0x104 and fails. Both shader kinds must pass.
    DirectX.D3D9HardwareVertex =
        (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
    DirectX.D3D9VertexShaderVersion = caps.VertexShaderVersion;
    DWORD first = behaviour;
    // A device takes exactly one vertex processing flag, so software is cleared before mixed is
    // set.
    if (DirectX.D3D9HardwareVertex) first = (first & ~D3DCREATE_SOFTWARE_VERTEXPROCESSING) | D3DCREATE_MIXED_VERTEXPROCESSING;
    if (ex != nullptr) {
      LogWriteUtf16(u"IDirect3DDevice9Ex オブジェクトを取得します.... ");
      IDirect3DDevice9Ex* device = nullptr;
      if (ex->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, focus, first, &params, exMode, &device) == S_OK &&
          device != nullptr) {
        DirectX.Device9Ex = device;
        LogVertexProcessing(first);
        SetExDevice();
        return FinishDevice();
      }
    } else {
      LogWriteUtf16(u"IDirect3DDevice9 オブジェクトを取得します.... ");
      IDirect3DDevice9* device = nullptr;
      if (Obj()->CreateDevice(adapter, D3DDEVTYPE_HAL, focus, first, &params, &device) == S_OK &&
          device != nullptr) {
        DirectX.Device9 = device;
        LogVertexProcessing(first);
        return FinishDevice();
      }
    }
  }

  // Reached when software is forced or the first creation failed; the flag must drop to 0, as the
  // device below processes vertices in software.
  DirectX.D3D9HardwareVertex = 0;
  if (ex != nullptr) {
    IDirect3DDevice9Ex* device = nullptr;
    if (ex->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, focus, behaviour, &params, exMode, &device) != S_OK ||
        device == nullptr) {
      LogWriteUtf16(u"Direct3DDevice9Ex の作成に失敗しました\n");
      // The plain device is not tried here after an Ex failure; this flag and the -2 let the
      // caller tell the case apart.
      DirectX.D3D9ExFailed = 1;
      return -2;
    }
    DirectX.Device9Ex = device;
    LogVertexProcessing(behaviour);
    SetExDevice();
    return FinishDevice();
  }
  IDirect3DDevice9* device = nullptr;
  if (Obj()->CreateDevice(adapter, D3DDEVTYPE_HAL, focus, behaviour, &params, &device) != S_OK || device == nullptr) {
    LogWriteUtf16(u"Direct3DDevice9 の作成に失敗しました\n");
    return -1;
  }
  DirectX.Device9 = device;
  LogVertexProcessing(behaviour);
  return FinishDevice();
}
