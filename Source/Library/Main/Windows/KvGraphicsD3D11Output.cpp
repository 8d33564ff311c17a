// Korvan: the Direct3D 11 back end's output windows: up to 256 windows that
// receive presented frames, each with its swap chain, back buffer and views;
// the main swap chain's exclusive full screen; the sub back buffer the back
// screen is drawn into whenever the frame is scaled, letter-boxed,
// multisampled or comes from the caller's memory.
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Both conditions are needed: a program that is not windowed but has actualFullScreenMode 0 still
// gets a windowed swap chain.
bool Exclusive() { return IsWindowedMode() == 0 && GraphicsSystem.actualFullScreenMode != 0; }

// Serves the interfaces released through plain IUnknown. Clearing the field makes a second call
// harmless.
template <typename T>
void ReleasePlain(T** field) {
  if (*field != nullptr) D3D11Unk_Release(*field);
  *field = nullptr;
}

// Everything but the back buffer and its views.
void ReleaseChainObjects(D3D11OutputTarget& t) {
  // The swap chain goes last, after the output and the duplication objects obtained around it.
  // Callers drop the back buffer first, since it belongs to the chain.
  ReleasePlain(&t.output1);
  ReleasePlain(&t.output);
  if (t.desktopCopyView != nullptr) D3D11SRV_Release(t.desktopCopyView);
  t.desktopCopyView = nullptr;
  if (t.desktopCopy != nullptr) D3D11Tex2D_Release(t.desktopCopy);
  t.desktopCopy = nullptr;
  ReleasePlain(&t.duplication);
  ReleasePlain(&t.swapChain);
}

// A missing IsWindow entry counts as a dead window, as does a null handle.
bool IsLiveWindow(HWND window) { return window != nullptr && WinApi.IsWindow != nullptr && WinApi.IsWindow(window); }

// The render-target slot that shows a target's back buffer, or -1.
int SlotShowing(const D3D11OutputTarget& t) {
  // The null test matters: an empty slot holds null too, and would otherwise match a target
  // without a back buffer.
  for (int slot = 0; slot < KV_D3D11_TARGET_SLOTS; ++slot) {
    if (t.backBuffer != nullptr && D3D11State.targets[slot] == t.backBuffer) return slot;
  }
  return -1;
}

// Takes the slot that Unbind returned. A slot of -1 means the buffer was not bound before, so
// nothing is bound now.
void Rebind(int index, int slot) {
  const D3D11OutputTarget& t = D3D11Backend.targets[index];
  if (slot < 0 || t.backBuffer == nullptr) return;
  // The flag makes the state cache send the binding even where it believes nothing changed, and is
  // raised for this one call.
  D3D11State.forceRefresh = 1;
  Graphics_D3D11_StateCache_BindRenderTarget(t.backBuffer, t.backBufferTarget, slot);
  D3D11State.forceRefresh = 0;
}

// Takes the target's back buffer out of its render-target slot; the slot.
int Unbind(int index) {
  int slot = SlotShowing(D3D11Backend.targets[index]);
  if (slot < 0) return -1;
  // Queued draws still aim at this buffer, so they must be sent before it leaves the slot.
  Graphics_D3D11_FlushQueuedDraws();
  D3D11State.forceRefresh = 1;
  Graphics_D3D11_StateCache_BindRenderTarget(nullptr, nullptr, slot);
  D3D11State.forceRefresh = 0;
  return slot;
}

}  // namespace

// Returns the index of the window's target, opening one if needed. A window that already has a
// target gets the same index back, and its mainTarget setting is not changed.
int Graphics_D3D11_OutputTarget_Open(HWND window, int mainTarget) {
  EnsureWinApiTable();
  D3D11BackendState& b = D3D11Backend;
  int seen = 0, lastFree = -1;
  // The search ends once as many open entries were seen as targetCount says. With entries 0 and 2
  // open it passes the gap at 1 and remembers it; with 0 and 1 open it stops before meeting a free
  // one.
  for (int i = 0; i < KV_D3D11_OUTPUT_TARGETS && seen < b.targetCount; ++i) {
    if (!b.targets[i].inUse) {
      lastFree = i;
      continue;
    }
    ++seen;
    if (b.targets[i].window == window) return i;
  }
  // Targets whose window was destroyed are closed before the count is tested, so they do not use
  // up the limit.
  for (int i = 0; i < KV_D3D11_OUTPUT_TARGETS; ++i) {
    if (b.targets[i].inUse && !IsLiveWindow(b.targets[i].window)) Graphics_D3D11_OutputTarget_Close(nullptr, i);
  }
  if (b.targetCount >= KV_D3D11_OUTPUT_TARGETS) return -1;
  int index = lastFree;
  // No gap was remembered, for instance when nothing is open yet, so the first free entry is
  // taken. This is how the first target opened becomes index 0.
  if (index < 0 || b.targets[index].inUse) {
    index = -1;
    for (int i = 0; i < KV_D3D11_OUTPUT_TARGETS && index < 0; ++i) {
      if (!b.targets[i].inUse) index = i;
    }
  }
  if (index < 0) return -1;
  D3D11OutputTarget& t = b.targets[index];
  t = D3D11OutputTarget{};
  // The window and mainTarget must be stored before the swap chain is created, because
  // CreateSwapChain reads them from the entry.
  t.window = window;
  t.mainTarget = mainTarget;
  if (Graphics_D3D11_OutputTarget_CreateSwapChain(index) != 0 || Graphics_D3D11_OutputTarget_BindBuffer(index) != 0) {
    // A half-built target is taken down completely and the entry reset. Since inUse and
    // targetCount are set after success, a failed entry remains free.
    Graphics_D3D11_OutputTarget_DropBuffer(index);
    ReleaseChainObjects(t);
    t = D3D11OutputTarget{};
    return -1;
  }
  t.inUse = 1;
  ++b.targetCount;
  return index;
}

// Reads the window and mainTarget from the entry, and leaves the back buffer to BindBuffer. On
// failure it returns -1 with the swap chain field null.
int Graphics_D3D11_OutputTarget_CreateSwapChain(int index) {
  if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS) return -1;
  EnsureWinApiTable();
  D3D11BackendState& b = D3D11Backend;
  D3D11OutputTarget& t = b.targets[index];
  GraphicsSystemState& g = GraphicsSystem;
  UINT width = 0, height = 0;
  BOOL windowed = TRUE;
  t.exclusiveFullScreen = 0;
  if (t.mainTarget && Exclusive()) {
    // The display mode has to be chosen before its width and height are read in the next lines.
    Graphics_ChooseFullScreenMode();
    width = static_cast<UINT>(g.fullScreenDisplayMode.width);
    height = static_cast<UINT>(g.fullScreenDisplayMode.height);
    windowed = FALSE;
    b.fullScreenState = 1;
    t.exclusiveFullScreen = 1;
    LogPrintfUtf16(u"[フルスクリーンモード %dx%d]", (int)width, (int)height);
  } else if (t.mainTarget) {
    width = static_cast<UINT>(g.screenWidth);
    height = static_cast<UINT>(g.screenHeight);
    b.fullScreenState = 0;
    const RECT& c = WindowSystemState.clientRectScreen;
    LogPrintfUtf16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", (int)width, (int)height, (int)c.left, (int)c.top,
                   (int)c.right, (int)c.bottom);
  } else {
    // An extra window takes its client size, not the screen size. Both rectangles start at zero,
    // so a missing API entry gives 0 by 0, which DXGI replaces with the window's own size.
    RECT client{}, frame{};
    if (WinApi.GetClientRect != nullptr) WinApi.GetClientRect(t.window, &client);
    if (WinApi.GetWindowRect != nullptr) WinApi.GetWindowRect(t.window, &frame);
    width = static_cast<UINT>(client.right - client.left);
    height = static_cast<UINT>(client.bottom - client.top);
    LogPrintfUtf16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d ) Not Main Target]", (int)width, (int)height,
                   (int)frame.left, (int)frame.top, (int)frame.right, (int)frame.bottom);
  }

  // One sample with quality 0 is the plain case, and it stays in force below feature level 10.0
  // whatever was requested.
  UINT count = 1, quality = 0;
  if (g.multiSampleCount > 1 && D3D11Settings.featureLevel >= D3D_FEATURE_LEVEL_10_0) {
    count = static_cast<UINT>(g.multiSampleCount);
    quality = static_cast<UINT>(g.multiSampleQuality);
    D3D11Dev_FitMultiSample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
  }
  // The fitted values are written back to the shared state, so later readers, such as the sub back
  // buffer setup, start from what the device accepted.
  g.multiSampleCount = static_cast<int32_t>(count);
  g.multiSampleQuality = static_cast<int32_t>(quality);

  // An unset refresh rate becomes 60, passed on as the fraction 60/1.
  UINT refresh = g.refreshRate != 0 ? static_cast<UINT>(g.refreshRate) : 60;
  DXGI_SWAP_EFFECT effect = b.swapEffectSet ? static_cast<DXGI_SWAP_EFFECT>(b.swapEffect) : DXGI_SWAP_EFFECT_DISCARD;
  const UINT usage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
  HRESULT made;
  if (DirectX.Factory2 != nullptr) {
    LogWriteUtf16(u"IDXGISwapChain2 を作成します.... ");
    DXGI_SWAP_CHAIN_DESC1 desc{};
    desc.Width = width;
    desc.Height = height;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {count, quality};
    desc.BufferUsage = usage;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = effect;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC full{};
    full.RefreshRate = {refresh, 1};
    full.Windowed = windowed;
    IDXGISwapChain1* chain = nullptr;
    made = DXGIFac_CreateSwapChainForHwnd(DirectX.Device11, t.window, &desc, &full, nullptr, &chain);
    // The newer interface derives from IDXGISwapChain, so both branches fill the same field and
    // later code need not know which factory made it.
    t.swapChain = chain;
  } else {
    LogWriteUtf16(u"IDXGISwapChain を作成します.... ");
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = width;
    desc.BufferDesc.Height = height;
    desc.BufferDesc.RefreshRate = {refresh, 1};
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {count, quality};
    desc.BufferUsage = usage;
    desc.BufferCount = 2;
    desc.OutputWindow = t.window;
    desc.Windowed = windowed;
    desc.SwapEffect = effect;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    IDXGISwapChain* chain = nullptr;
    made = DXGIFac_CreateSwapChain(&desc, &chain);
    t.swapChain = chain;
  }
  if (made < 0 || t.swapChain == nullptr) {
    t.swapChain = nullptr;
    LogWriteUtf16(u"失敗\n");
    return -1;
  }
  // DXGI would otherwise watch the window and switch to full screen by itself on Alt+Enter, behind
  // the back of fullScreenState. The association is made once the window has its chain.
  DXGIFac_MakeWindowAssociation(t.window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
  LogWriteUtf16(u"成功\n");
  if (DirectX.Factory2 != nullptr) {
    LogPrintfUtf16(u"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x", (unsigned)made);
  } else {
    LogPrintfUtf16(u"IDXGIFactory->CreateSwapChain の戻り値：0x%08x", (unsigned)made);
  }
  // The description is kept because Close finds a target by the OutputWindow stored in it.
  DXGISwap_GetDesc(t.swapChain, &t.swapChainDesc);
  LogWriteUtf16(u"IDXGIOutput を取得します.... ");
  if (DXGISwap_GetContainingOutput(t.swapChain, &t.output) < 0 || t.output == nullptr) {
    t.output = nullptr;
    LogWriteUtf16(u"失敗\n");
    // The output is required, as SetSwapChainFullscreen passes it on when entering full screen, so
    // a chain without one is given up.
    ReleasePlain(&t.swapChain);
    return -1;
  }
  void* output1 = nullptr;
  // This newer interface is optional; where it is not supported the field stays null and creation
  // still succeeds.
  if (t.output->QueryInterface(IID_IDXGIOutput1, &output1) == S_OK) t.output1 = static_cast<IDXGIOutput1*>(output1);
  LogWriteUtf16(u"成功\n");
  return 0;
}

// Expects a swap chain and no back buffer held, as after DropBuffer. GetBuffer hands over a
// reference, which DropBuffer gives back later.
int Graphics_D3D11_OutputTarget_BindBuffer(int index) {
  if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS) return -1;
  D3D11OutputTarget& t = D3D11Backend.targets[index];
  if (t.swapChain == nullptr) return -1;
  void* buffer = nullptr;
  if (DXGISwap_GetBuffer(t.swapChain, 0, IID_ID3D11Texture2D, &buffer) < 0 || buffer == nullptr) {
    LogWriteUtf16(u"スワップチェインのバックバッファの取得に失敗しました\n");
    return -1;
  }
  t.backBuffer = static_cast<ID3D11Texture2D*>(buffer);
  D3D11Tex2D_GetDesc(t.backBuffer, &t.backBufferDesc);
  // A null description makes the view cover the whole buffer in the buffer's own format,
  // multisampled or not.
  if (D3D11Dev_CreateShaderResourceView(t.backBuffer, nullptr, &t.backBufferView) != S_OK) {
    t.backBufferView = nullptr;
    LogWriteUtf16(u"バックバッファのシェーダーリソースビューの作成に失敗しました\n");
    return -1;
  }
  if (D3D11Dev_CreateRenderTargetView(t.backBuffer, nullptr, &t.backBufferTarget) != S_OK) {
    t.backBufferTarget = nullptr;
    LogWriteUtf16(u"バックバッファのレンダーターゲットビューの作成に失敗しました\n");
    return -1;
  }
  return 0;
}

// Leaves the render-target slots alone, so Resize and Rebuild take the buffer out of its slot
// first.
int Graphics_D3D11_OutputTarget_DropBuffer(int index) {
  if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS) return -1;
  D3D11OutputTarget& t = D3D11Backend.targets[index];
  if (t.backBufferTarget != nullptr) D3D11RTV_Release(t.backBufferTarget);
  if (t.backBufferView != nullptr) D3D11SRV_Release(t.backBufferView);
  if (t.backBuffer != nullptr) D3D11Tex2D_Release(t.backBuffer);
  t.backBufferTarget = nullptr;
  t.backBufferView = nullptr;
  t.backBuffer = nullptr;
  return 0;
}

// A zero size is refused, because DXGI would read it as a request to use the window's client size.
int Graphics_D3D11_OutputTarget_Resize(int index, uint32_t width, uint32_t height) {
  if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS || width == 0 || height == 0) return -1;
  D3D11OutputTarget& t = D3D11Backend.targets[index];
  if (t.swapChain == nullptr) return -1;
  // ResizeBuffers fails while references to the back buffer remain, so the order is unbind, drop,
  // resize, fetch again, bind again.
  int slot = Unbind(index);
  Graphics_D3D11_OutputTarget_DropBuffer(index);
  // A count of 0 and the unknown format keep what the chain has. The mode switch flag has to be
  // the one given at creation.
  if (DXGISwap_ResizeBuffers(t.swapChain, 0, width, height, DXGI_FORMAT_UNKNOWN,
                             DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH) < 0) {
    LogWriteUtf16(u"スワップチェインのバッファのサイズ変更に失敗しました\n");
    // After a failed resize the buffers of the old size are fetched and bound again, so drawing
    // can go on; the caller still gets -1.
    Graphics_D3D11_OutputTarget_BindBuffer(index);
    Rebind(index, slot);
    return -1;
  }
  DXGISwap_GetDesc(t.swapChain, &t.swapChainDesc);
  int bound = Graphics_D3D11_OutputTarget_BindBuffer(index);
  Rebind(index, slot);
  return bound;
}

// Changes the display mode, or the window size when windowed. The back buffers keep their size
// until Resize is called.
int Graphics_D3D11_OutputTarget_ResizeMode(int index, uint32_t width, uint32_t height, int refreshRate) {
  if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS) return -1;
  D3D11OutputTarget& t = D3D11Backend.targets[index];
  if (t.swapChain == nullptr) return -1;
  DXGI_MODE_DESC mode{};
  mode.Width = width;
  mode.Height = height;
  mode.RefreshRate = {static_cast<UINT>(refreshRate != 0 ? refreshRate : 60), 1};
  mode.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  if (DXGISwap_ResizeTarget(t.swapChain, &mode) < 0) {
    LogWriteUtf16(u"ターゲットのサイズ変更に失敗しました\n");
    return -1;
  }
  return 0;
}

// Replaces the chain while the entry keeps its index, window and inUse flag, so targetCount does
// not change.
int Graphics_D3D11_OutputTarget_Rebuild(int index) {
  if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS) return -1;
  D3D11OutputTarget& t = D3D11Backend.targets[index];
  int slot = Unbind(index);
  // DXGI does not allow a swap chain to be released while it is full screen, so it is switched to
  // windowed first.
  if (t.exclusiveFullScreen && t.swapChain != nullptr) DXGISwap_SetFullscreenState(t.swapChain, FALSE, nullptr);
  Graphics_D3D11_OutputTarget_DropBuffer(index);
  ReleaseChainObjects(t);
  if (Graphics_D3D11_OutputTarget_CreateSwapChain(index) != 0) {
    ReleaseChainObjects(t);
    return -1;
  }
  if (Graphics_D3D11_OutputTarget_BindBuffer(index) != 0) return -1;
  Rebind(index, slot);
  return 0;
}

// A window handle takes precedence and the index is then ignored; with a null window the index
// chooses the target, which must be in use.
int Graphics_D3D11_OutputTarget_Close(HWND window, int index) {
  D3D11BackendState& b = D3D11Backend;
  if (window != nullptr) {
    index = -1;
    for (int i = 0; i < KV_D3D11_OUTPUT_TARGETS && index < 0; ++i) {
      if (b.targets[i].inUse && b.targets[i].swapChainDesc.OutputWindow == window) index = i;
    }
    if (index < 0) return -1;
  } else if (index < 0 || index >= KV_D3D11_OUTPUT_TARGETS || !b.targets[index].inUse) {
    return -1;
  }
  D3D11OutputTarget& t = b.targets[index];
  Graphics_D3D11_OutputTarget_DropBuffer(index);
  ReleaseChainObjects(t);
  if (t.inUse) {
    // Resetting the entry clears inUse and makes it free for Open; the count goes down with it.
    t = D3D11OutputTarget{};
    --b.targetCount;
  }
  return 0;
}

// A null window means the program's own output window, opened as the main target. The two numbers
// are accepted but not used.
int Graphics_D3D11_SelectOutputWindow(HWND window, double, double) {
  EnsureWinApiTable();
  int index;
  if (window == nullptr) {
    index = Graphics_D3D11_OutputTarget_Open(GetOutputWindow(), 1);
  } else if (IsLiveWindow(window)) {
    index = Graphics_D3D11_OutputTarget_Open(window, 0);
  } else {
    return -1;
  }
  if (index < 0) return -1;
  // Targets other than 0 need the frame in the sub back buffer. If that cannot be made,
  // currentTarget keeps its old value.
  if (index > 0 && Graphics_D3D11_SubBackBuffer_Setup() != 0) return -1;
  D3D11Backend.currentTarget = index;
  return 0;
}

int Graphics_D3D11_SetSwapChainFullscreen(int flag) {
  D3D11BackendState& b = D3D11Backend;
  D3D11OutputTarget& main = b.targets[0];
  // Both sides are reduced to true or false first, so flag 2 with state 1 counts as no change.
  if (main.swapChain == nullptr || (flag != 0) == (b.fullScreenState != 0)) return 0;
  // DXGI accepts an output only when entering full screen; on leaving it the argument must be
  // null.
  DXGISwap_SetFullscreenState(main.swapChain, flag ? TRUE : FALSE, flag ? main.output : nullptr);
  b.fullScreenState = flag != 0;
  return 0;
}

// Differs from the call it wraps in reporting -1 when there is no main swap chain, where the other
// returns 0.
int Graphics_D3D11_SetFullScreenState(int fullScreen) {
  if (D3D11Backend.targets[0].swapChain == nullptr) return -1;
  return Graphics_D3D11_SetSwapChainFullscreen(fullScreen);
}

// ---------------------------------------------------------------------------
// The sub back buffer

namespace {

// The format string must take three integers, in the order format, width, height.
int SubFailure(const char16_t* format, uint32_t dxgi, int width, int height) {
  LogPrintfUtf16(format, (int)dxgi, width, height);
  return -1;
}

// The format and conversion-buffer need for a caller's screen image.
void ChooseCallerFormat(int pixelFormat, uint32_t* format, bool* buffer) {
  // Asks the device whether a two-dimensional texture of this format can be made. A failed query
  // counts as no.
  auto texture = [](uint32_t f) {
    UINT support = 0;
    return D3D11Dev_CheckFormatSupport(static_cast<DXGI_FORMAT>(f), &support) == S_OK &&
           (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0;
  };
  const uint32_t b5551 = DXGI_FORMAT_B5G5R5A1_UNORM, b565 = DXGI_FORMAT_B5G6R5_UNORM;
  // The buffer flag tells the setup to allocate conversion memory. It is false where the texture
  // format chosen takes the caller's pixels as they are.
  switch (pixelFormat) {
    case 0:
      *format = Graphics_D3D11_FormatOfTexture(6);
      *buffer = *format != b565;
      break;
    // Conversion is needed whichever format is found, so the order is just a preference: 5551,
    // then 565, then the general choice.
    case 1:
      *format = texture(b5551) ? b5551 : texture(b565) ? b565 : Graphics_D3D11_FormatOfTexture(10);
      *buffer = true;
      break;
    // The preference is the same as for value 1, but here a 5551 texture takes the pixels directly
    // and just the two fallbacks need the buffer.
    case 2:
      *format = texture(b5551) ? b5551 : texture(b565) ? b565 : Graphics_D3D11_FormatOfTexture(10);
      *buffer = *format != b5551;
      break;
    case 3:
      *format = DXGI_FORMAT_R8G8B8A8_UNORM;
      *buffer = false;
      break;
    // Without BGRA textures the RGBA format stands in, and the pixels then have to pass through
    // the conversion buffer.
    case 4:
      *format = texture(DXGI_FORMAT_B8G8R8A8_UNORM) ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
      *buffer = *format == DXGI_FORMAT_R8G8B8A8_UNORM;
      break;
    default:
      *buffer = false;  // the format stays what the previous sub back buffer had
      break;
  }
}

}  // namespace

// Builds the buffer once; while it exists further calls return 0 at once, so a new size or sample
// count takes effect after a release.
int Graphics_D3D11_SubBackBuffer_Setup() {
  D3D11BackendState& b = D3D11Backend;
  SubBackBuffer& s = b.sub;
  if (s.texture != nullptr) return 0;
  if (!D3D11Dev_Exists()) return -1;
  Graphics_D3D11_FlushQueuedDraws();
  const GraphicsSystemState& g = GraphicsSystem;
  s.width = g.screenWidth;
  s.height = g.screenHeight;
  // With the caller's own image the buffer is filled by upload, so it gets no multisampling, no
  // target view and no place in slot 0.
  const bool caller = g.userScreenImage != nullptr;
  if (g.multiSampleCount > 1 && D3D11Settings.featureLevel >= D3D_FEATURE_LEVEL_10_0 && !caller) {
    UINT count = static_cast<UINT>(g.multiSampleCount), quality = static_cast<UINT>(g.multiSampleQuality);
    D3D11Dev_FitMultiSample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
    D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(s.width), static_cast<UINT>(s.height), 1, 1,
                              DXGI_FORMAT_R8G8B8A8_UNORM, {count, quality}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0};
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &s.multisampleTexture) != S_OK) {
      s.multisampleTexture = nullptr;
      return SubFailure(u"サブバックバッファマルチサンプリング用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  "
                        u"SizeY:%d ",
                        DXGI_FORMAT_R8G8B8A8_UNORM, s.width, s.height);
    }
  }
  UINT bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  if (!caller) {
    s.format = DXGI_FORMAT_R8G8B8A8_UNORM;
  } else {
    bind = D3D11_BIND_SHADER_RESOURCE;
    bool buffer = false;
    ChooseCallerFormat(g.userScreenFormat, &s.format, &buffer);
    if (buffer) {
      const ColorFormat* f = Graphics_D3D11_LookupColorFormat(s.format);
      // The cast makes the product 64-bit from the first factor on. A 640 by 480 image at 2 bytes
      // a pixel needs 614400 bytes; an unknown format is counted as 4 bytes a pixel.
      int64_t bytes = (int64_t)s.width * s.height * (f != nullptr ? f->bytesPerPixel : 4);
      s.conversionBuffer = static_cast<uint8_t*>(KV_CALLOC(bytes));
      if (s.conversionBuffer == nullptr) {
        LogWriteUtf16(u"サブバックバッファへのテクスチャ転送用のメモリ確保に失敗しました\n");
        return -1;
      }
    }
  }
  // This texture has a single sample even when a multisampled one exists beside it, because the
  // shader view below reads it as a plain 2D texture.
  D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(s.width), static_cast<UINT>(s.height), 1, 1,
                            static_cast<DXGI_FORMAT>(s.format), {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
  if (D3D11Dev_CreateTexture2D(&desc, nullptr, &s.texture) != S_OK) {
    s.texture = nullptr;
    return SubFailure(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", s.format,
                      s.width, s.height);
  }
  if (!caller) {
    D3D11_RENDER_TARGET_VIEW_DESC view{};
    view.Format = static_cast<DXGI_FORMAT>(s.format);
    // The view's dimension must agree with the texture it is made on, so both choices test
    // multisampleTexture.
    view.ViewDimension =
        s.multisampleTexture != nullptr ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    ID3D11Resource* on = s.multisampleTexture != nullptr ? s.multisampleTexture : s.texture;
    if (D3D11Dev_CreateRenderTargetView(on, &view, &s.targetView) != S_OK) {
      s.targetView = nullptr;
      return SubFailure(u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  "
                        u"SizeY:%d ",
                        s.format, s.width, s.height);
    }
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC shader{};
  shader.Format = static_cast<DXGI_FORMAT>(s.format);
  shader.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  shader.Texture2D.MostDetailedMip = 0;
  shader.Texture2D.MipLevels = 1;
  if (D3D11Dev_CreateShaderResourceView(s.texture, &shader, &s.shaderView) != S_OK) {
    s.shaderView = nullptr;
    return SubFailure(u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                      s.format, s.width, s.height);
  }
  D3D11OutputTarget& main = b.targets[0];
  ID3D11Texture2D* target = s.multisampleTexture != nullptr ? s.multisampleTexture : s.texture;
  if (!caller && main.backBuffer != nullptr) {
    // The copy covers the area both have in common: a 1920 by 1080 back buffer and a 640 by 480
    // screen give 640 by 480. What was drawn so far thus survives the change of target.
    int w = (int)main.backBufferDesc.Width < s.width ? (int)main.backBufferDesc.Width : s.width;
    int h = (int)main.backBufferDesc.Height < s.height ? (int)main.backBufferDesc.Height : s.height;
    RECT area{0, 0, w, h};
    Graphics_D3D11_BlitTexture(main.backBuffer, main.backBufferView, &area, target, s.targetView, &area, 0, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  }
  // Cleared after the copy, since its picture has now moved. Parts that a scaled or letter-boxed
  // frame does not cover then start out black.
  if (main.backBufferTarget != nullptr) {
    const FLOAT zero[4] = {0, 0, 0, 0};
    D3D11Ctx_ClearRenderTargetView(main.backBufferTarget, zero);
  }
  if (!caller) {
    // From here on drawing in slot 0 goes to the sub back buffer in place of the main one.
    D3D11State.forceRefresh = 1;
    Graphics_D3D11_StateCache_BindRenderTarget(target, s.targetView, 0);
    D3D11State.forceRefresh = 0;
  }
  return 0;
}

// Width, height and format are left standing; a later setup with an unlisted caller pixel format
// relies on that format.
int Graphics_D3D11_SubBackBuffer_Release() {
  SubBackBuffer& s = D3D11Backend.sub;
  // The state cache forgets the buffer where it is bound: a later re-send of
  // the targets must not name released views.
  D3D11StateCache& c = D3D11State;
  for (int i = 0; i < KV_D3D11_TARGET_SLOTS; ++i) {
    // Slots are matched by view. With a caller's image there is no target view, and without the
    // null test empty slots would count as a match.
    if (s.targetView == nullptr || c.targetViews[i] != s.targetView) continue;
    c.targets[i] = nullptr;
    c.targetViews[i] = nullptr;
    c.targetDescs[i] = D3D11_TEXTURE2D_DESC{};
  }
  if (s.shaderView != nullptr) D3D11SRV_Release(s.shaderView);
  if (s.targetView != nullptr) D3D11RTV_Release(s.targetView);
  if (s.multisampleTexture != nullptr) D3D11Tex2D_Release(s.multisampleTexture);
  if (s.texture != nullptr) D3D11Tex2D_Release(s.texture);
  if (s.conversionBuffer != nullptr) KV_FREE(s.conversionBuffer);
  s.shaderView = nullptr;
  s.targetView = nullptr;
  s.multisampleTexture = nullptr;
  s.texture = nullptr;
  s.conversionBuffer = nullptr;
  return 0;
}
