// Korvan: presenting the Direct3D 9 screen: the destination rectangle for the
// window's scale and layout, the sub back buffer's transfer onto the back
// buffer (stretched with a filter in full screen), the present into the
// output window, the borders around a centred image, and the copy of the back
// screen into another window.
#include <algorithm>
#include <cstring>

#include "KvDrawShape.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowToolBar.h"

// Gets the drawn Direct3D 9 screen onto the display. D3D9Dev_PresentFrame picks the source and
// destination rectangles, ends the open scene, moves the sub back buffer (if there is one) into
// the back buffer, and presents through the swap chain or the device. In full screen, except in
// mode 2, that move is D3D9_TransferSubBackBuffer, which scales into fullScreenRect and relies on
// Device9StateSave to put the device state back. D3D9Present holds what the steps share: the
// surfaces, the open-scene flag and the number of border fills still due. The scene has to be
// ended before a present, because Direct3D 9 refuses to present inside one.
D3D9PresentState D3D9Present{};

static IDirect3DDevice9* Dev9() { return static_cast<IDirect3DDevice9*>(DirectX.Device9); }

// Each border fill takes one off this count, so a paint is answered by fills after the next three
// presents that qualify.
void D3D9_OnMainWindowPaint() { D3D9Present.borderRepaints = 3; }

int D3D9_UploadUserScreenImage() { return -1; }

// Packs the background into D3DCOLOR order, alpha in the top byte. The masks keep a component
// above 255 from spilling into its neighbour: alpha 255, red 16, green 32, blue 48 gives
// 0xFF102030.
static D3DCOLOR BackgroundArgb() {
  const GraphicsSystemState& g = GraphicsSystem;
  return ((uint32_t)(g.backgroundAlpha & 0xFF) << 24) | ((uint32_t)(g.backgroundRed & 0xFF) << 16) |
         ((uint32_t)(g.backgroundGreen & 0xFF) << 8) | (uint32_t)(g.backgroundBlue & 0xFF);
}

// Submits what is pending and closes an open scene before presenting.
static void EndQueuedDrawing() {
  // Both flushes come before the test below, so drawing still pending goes out before EndScene and
  // a scene left open by a flush is closed too.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  // Either flag can mark the scene as open. Both are cleared, or the next present would call
  // EndScene without a matching BeginScene, which fails.
  if (D3D9Present.sceneOpen || D3D9State.inScene) {
    Dev9()->EndScene();
    D3D9Present.sceneOpen = 0;
    D3D9State.inScene = 0;
  }
}

// Within one pixel of the edge: snapped onto it.
static LONG Snap(LONG value, LONG edge) { return value - edge >= -1 && value - edge <= 1 ? edge : value; }


// Full screen takes the unscaled screen size. A separate present window gets the picture at its
// origin, with its own scale on top of the window scale. Otherwise the picture starts at 0,0 and
// is then moved for a fitted client area and for the tool bar. The casts cut fractions off: 333 at
// scale 1.5 becomes 499.
static RECT DestinationRect() {
  const GraphicsSystemState& g = GraphicsSystem;
  const WindowSystemStateRecord& w = WindowSystemState;
  if (w.windowMode == 0 && g.actualFullScreenMode != 0) return RECT{0, 0, g.screenWidth, g.screenHeight};
  double scaleX = 1.0, scaleY = 1.0;
  GetWindowScale(&scaleX, &scaleY);
  if (Backend.presentWindow != nullptr) {
    return RECT{0, 0, (LONG)(g.drawSizeWidth * scaleX * Backend.presentScaleX),
                (LONG)(g.drawSizeHeight * scaleY * Backend.presentScaleY)};
  }
  RECT d{0, 0, (LONG)(g.drawSizeWidth * scaleX), (LONG)(g.drawSizeHeight * scaleY)};
  // The scaled screen centred in a maximised client area, or one whose size
  // the window manager keeps (stretching on resize, no client size set by
  // the application).
  if (const RECT* fitted = Window_FittedClientRect()) {
    const RECT& c = *fitted;
    // The offset comes from the screen size, the extent from the draw size. With both at 640x480,
    // scale 2 and a 1920x1080 client, left is (1920 - 1280) / 2 = 320 and top is (1080 - 960) / 2
    // = 60, so the picture ends at 1600 and 1020.
    d.left = (c.right - (LONG)(g.screenWidth * scaleX) - c.left) / 2;
    d.top = (c.bottom - (LONG)(g.screenHeight * scaleY) - c.top) / 2;
    d.right = d.left + (LONG)(g.drawSizeWidth * scaleX);
    d.bottom = d.top + (LONG)(g.drawSizeHeight * scaleY);
    // Takes up the remainder of the halving. In a client 1281 wide, a 1280 picture gets left 0 and
    // right 1280; right snaps to 1281, and no one-pixel strip remains.
    d.left = Snap(d.left, c.left);
    d.top = Snap(d.top, c.top);
    d.right = Snap(d.right, c.right);
    d.bottom = Snap(d.bottom, c.bottom);
  }
  int toolBar = MeasureToolBar();
  // Replaces the vertical placement only; left and right stay as computed above. The picture
  // either starts right below the bar (bar 24, height 480: 24 to 504) or is aligned to the bottom
  // of the client area.
  if (toolBar > 0) {
    if (w.sizeNotFitted || w.clientSizeSet) {
      d.top = toolBar;
      d.bottom = (LONG)(g.drawSizeHeight * scaleY) + toolBar;
    } else {
      d.bottom = w.clientRectScreen.bottom - w.clientRectScreen.top;
      d.top = d.bottom - (LONG)(g.drawSizeHeight * scaleY);
    }
  }
  return d;
}

// Fills the strips of the client area around `d` with the background colour.
static void PaintBorders(HWND window, const RECT& d) {
  EnsureWinApiTable();
  RECT client{};
  if (WinApi.GetClientRect == nullptr || !WinApi.GetClientRect(window, &client)) return;
  // A picture that covers the client area exactly leaves nothing to fill, so no device context is
  // fetched.
  if (d.left == client.left && d.top == client.top && d.right == client.right && d.bottom == client.bottom) return;
  if (WinApi.GetDC == nullptr) return;
  HDC dc = WinApi.GetDC(window);
  if (dc == nullptr) return;
  // The top and bottom strips span the full width and the side strips only the picture's height,
  // so the corners are filled once. For a picture at 320,60 to 1600,1020 in a 1920x1080 client,
  // that is two strips of 1920x60 and two of 320x960.
  const RECT strips[] = {{client.left, client.top, client.right, d.top},
                         {client.left, d.bottom, client.right, client.bottom},
                         {client.left, d.top, d.left, d.bottom},
                         {d.right, d.top, client.right, d.bottom}};
  Window_FillBackground(dc, strips, 4);
  WinApi.ReleaseDC(window, dc);
}

int D3D9Dev_PresentFrame() {
  // A present timer may still fire once the device is gone.
  if (DirectX.Device9 == nullptr) return -1;
  EnsureWinApiTable();
  GraphicsSystemState& g = GraphicsSystem;
  WindowSystemStateRecord& w = WindowSystemState;
  RECT source{0, 0, g.screenWidth, g.screenHeight};
  RECT dest = DestinationRect();

  EndQueuedDrawing();
  // These windows leave here, once the queued drawing is finished and before the sub back buffer
  // or the swap chain is touched.
  if (w.layeredWindow || w.transparentColorWindow) return Graphics_PresentLayeredWindow();

  const bool windowed = w.windowMode != 0 || g.actualFullScreenMode == 0;
  // Overrides the rectangle from DestinationRect, including its centring and tool bar offset: the
  // top left 320x240 is stretched to 640x480 times the window scale, so 960x720 at scale 1.5.
  if (windowed && g.lowResolutionEmulation) {
    double scaleX = 1.0, scaleY = 1.0;
    GetWindowScale(&scaleX, &scaleY);
    source = RECT{0, 0, 320, 240};
    dest = RECT{0, 0, (LONG)(640 * scaleX), (LONG)(480 * scaleY)};
  }

  if (D3D9Present.subBackBuffer != nullptr) {
    RECT s{0, 0, g.screenWidth, g.screenHeight};
    // Clips the chosen area to the screen: -10 to 700 on a 640 wide screen becomes 0 to 640. If
    // nothing is left, the frame ends with -1 and no present is made.
    if (g.graphDisplayAreaSet) {
      s.left = std::max<LONG>(g.graphDisplayArea.left, 0);
      s.top = std::max<LONG>(g.graphDisplayArea.top, 0);
      s.right = std::min<LONG>(g.graphDisplayArea.right, g.screenWidth);
      s.bottom = std::min<LONG>(g.graphDisplayArea.bottom, g.screenHeight);
      if (s.right <= s.left || s.bottom <= s.top) return -1;
    }
    if (g.userScreenImage != nullptr && D3D9_UploadUserScreenImage() != 0) return -1;
    if (w.windowMode != 0) {
      // The null destination stands for the whole back buffer, so a display area is enlarged to
      // fill it: 320x240 doubles on a 640x480 back buffer, and point sampling keeps its pixels
      // unblended.
      HRESULT hr = Dev9()->StretchRect(D3D9Present.subBackBuffer, &s, D3D9Present.backBuffer, nullptr,
                                       g.graphDisplayAreaSet ? D3DTEXF_POINT : D3DTEXF_NONE);
      if (hr != S_OK) {
        LogPrintfUtf16(u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x", (unsigned)hr);
        return -1;
      }
    } else if (g.actualFullScreenMode == 2) {
      // Mode 2 fills the whole back buffer just as a window does; the remaining full screen modes
      // place the picture in fullScreenRect instead.
      HRESULT hr = Dev9()->StretchRect(D3D9Present.subBackBuffer, &s, D3D9Present.backBuffer, nullptr,
                                       g.graphDisplayAreaSet ? D3DTEXF_POINT : D3DTEXF_NONE);
      if (hr != S_OK) {
        LogPrintfUtf16(u"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x", (unsigned)hr);
        return -1;
      }
    } else if (D3D9_TransferSubBackBuffer(&s) != 0) {
      LogWriteUtf16(u"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました");
      return -1;
    }
  }

  // Through swap chain 0 when the device hands it out, else through the
  // device itself (the same chain).
  auto* swapChain = static_cast<IDirect3DSwapChain9*>(DirectX.SwapChain9);
  auto present = [&](const RECT* s, const RECT* d, HWND window) {
    return swapChain != nullptr ? swapChain->Present(s, d, window, nullptr, 0) : Dev9()->Present(s, d, window, nullptr);
  };
  // Being minimised skips only the present; the transfer above has already run.
  if (!w.minimized) {
    // Only this branch passes source and dest. The full screen branch presents the entire back
    // buffer, where the transfer has already placed the picture.
    if (w.windowMode != 0) {
      HWND window = Backend.presentWindow != nullptr ? Backend.presentWindow : GetOutputWindow();
      // A result other than S_OK returns before the border bookkeeping, so the fills still due are
      // kept for a later present.
      if (present(&source, &dest, window) != S_OK) return -1;
      // The client beyond the picture (a maximised window, one the window
      // manager sizes, one that does not stretch) in the clear colour: by the
      // presents after a paint, and after the picture or the client changed.
      static RECT paintedDest{}, paintedClient{};
      RECT client{};
      if (WinApi.GetClientRect != nullptr) WinApi.GetClientRect(window, &client);
      // The remembered rectangles outlive the call and start as zeros, so the first real picture
      // counts as a change. Comparing bytes works because RECT is four LONGs without padding.
      if (std::memcmp(&paintedDest, &dest, sizeof dest) != 0 || std::memcmp(&paintedClient, &client, sizeof client) != 0) {
        paintedDest = dest;
        paintedClient = client;
        D3D9Present.borderRepaints = 3;
      }
      // The count stands still while a present window or a tool bar is in use, so fills still due
      // are made afterwards. They follow the present because they are drawn straight into the
      // window.
      if (Backend.presentWindow == nullptr && MeasureToolBar() <= 0 && D3D9Present.borderRepaints > 0) {
        D3D9Present.borderRepaints--;
        PaintBorders(GetOutputWindow(), dest);
      }
    } else if (present(nullptr, nullptr, GetOutputWindow()) != S_OK) {
      return -1;
    }
  } else if (w.runWhileInactive && !g.noVSync) {
    // Reached only while minimised, when no present is made that could hold the loop to the
    // display's rate.
    DDraw7_WaitVBlankPaced();
  }
  return 0;
}

// The device state the transfer's quad changes, read when made and put back
// when it goes, so that the library's state cache still tells the truth.
namespace {
// Lives as long as the change it guards: the constructor reads, the destructor restores. Only what
// is listed here comes back, so any further state the transfer sets has to be added to the tables
// below. The object getters add a reference, which this class owns until its destructor.
class Device9StateSave {
 public:
  explicit Device9StateSave(IDirect3DDevice9* device) : device_(device) {
    device->GetRenderTarget(0, &target_);
    // With no depth buffer bound this fails and depth_ stays null; handing null back in the
    // destructor again means none.
    device->GetDepthStencilSurface(&depth_);
    device->GetViewport(&viewport_);
    device->GetScissorRect(&scissor_);
    device->GetTexture(0, &texture_);
    device->GetVertexShader(&vertexShader_);
    device->GetPixelShader(&pixelShader_);
    device->GetVertexDeclaration(&declaration_);
    device->GetFVF(&fvf_);
    device->GetStreamSource(0, &stream_, &streamOffset_, &streamStride_);
    device->GetIndices(&indices_);
    for (size_t i = 0; i < kRenderStateCount; ++i) device->GetRenderState(kRenderStates[i], &renderStates_[i]);
    for (size_t i = 0; i < kSamplerStateCount; ++i) device->GetSamplerState(0, kSamplerStates[i], &samplerStates_[i]);
    for (size_t i = 0; i < kStageStateCount; ++i)
      device->GetTextureStageState(kStageStates[i].stage, kStageStates[i].type, &stageStates_[i]);
  }
  ~Device9StateSave() {
    IDirect3DDevice9* device = device_;
    for (size_t i = 0; i < kStageStateCount; ++i)
      device->SetTextureStageState(kStageStates[i].stage, kStageStates[i].type, stageStates_[i]);
    for (size_t i = 0; i < kSamplerStateCount; ++i) device->SetSamplerState(0, kSamplerStates[i], samplerStates_[i]);
    for (size_t i = 0; i < kRenderStateCount; ++i) device->SetRenderState(kRenderStates[i], renderStates_[i]);
    device->SetIndices(indices_);
    // DrawPrimitiveUP leaves stream 0 unset, so the vertex buffer has to be bound again for draws
    // that expect it.
    device->SetStreamSource(0, stream_, streamOffset_, streamStride_);
    // A declaration set after the FVF replaces it, as the one bound did.
    device->SetFVF(fvf_);
    if (declaration_ != nullptr) device->SetVertexDeclaration(declaration_);
    device->SetPixelShader(pixelShader_);
    device->SetVertexShader(vertexShader_);
    device->SetTexture(0, texture_);
    // The render target resets the viewport and the scissor rectangle.
    if (target_ != nullptr) device->SetRenderTarget(0, target_);
    device->SetDepthStencilSurface(depth_);
    device->SetViewport(&viewport_);
    device->SetScissorRect(&scissor_);
    // Releases the references taken by the getters, after the setters have let the device take its
    // own.
    IUnknown* held[] = {target_, depth_, texture_, vertexShader_, pixelShader_, declaration_, stream_, indices_};
    for (IUnknown* object : held) {
      if (object != nullptr) object->Release();
    }
  }
  // A copy would restore twice and release the same references twice.
  Device9StateSave(const Device9StateSave&) = delete;
  Device9StateSave& operator=(const Device9StateSave&) = delete;

 private:
  struct StageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
  };
  // The entry at index i belongs to renderStates_[i]. The counts and value arrays are sized from
  // the tables, so a new entry needs no other change; the sampler and stage tables work the same
  // way.
  static constexpr D3DRENDERSTATETYPE kRenderStates[] = {
      D3DRS_ZENABLE,  D3DRS_ALPHABLENDENABLE, D3DRS_ALPHATESTENABLE, D3DRS_FOGENABLE,
      D3DRS_CULLMODE, D3DRS_SCISSORTESTENABLE, D3DRS_STENCILENABLE,  D3DRS_COLORWRITEENABLE};
  static constexpr size_t kRenderStateCount = sizeof(kRenderStates) / sizeof(kRenderStates[0]);
  static constexpr D3DSAMPLERSTATETYPE kSamplerStates[] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER,
                                                          D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
  static constexpr size_t kSamplerStateCount = sizeof(kSamplerStates) / sizeof(kSamplerStates[0]);
  static constexpr StageState kStageStates[] = {
      {0, D3DTSS_COLOROP},       {0, D3DTSS_COLORARG1},     {0, D3DTSS_COLORARG2},
      {0, D3DTSS_ALPHAOP},       {0, D3DTSS_ALPHAARG1},     {0, D3DTSS_TEXCOORDINDEX},
      {0, D3DTSS_TEXTURETRANSFORMFLAGS}, {0, D3DTSS_RESULTARG}, {1, D3DTSS_COLOROP},
      {1, D3DTSS_ALPHAOP}};
  static constexpr size_t kStageStateCount = sizeof(kStageStates) / sizeof(kStageStates[0]);

  // Borrowed without a reference; the device has to outlive this object.
  IDirect3DDevice9* device_;
  IDirect3DSurface9* target_ = nullptr;
  IDirect3DSurface9* depth_ = nullptr;
  D3DVIEWPORT9 viewport_{};
  RECT scissor_{};
  IDirect3DBaseTexture9* texture_ = nullptr;
  IDirect3DVertexShader9* vertexShader_ = nullptr;
  IDirect3DPixelShader9* pixelShader_ = nullptr;
  IDirect3DVertexDeclaration9* declaration_ = nullptr;
  DWORD fvf_ = 0;
  IDirect3DVertexBuffer9* stream_ = nullptr;
  UINT streamOffset_ = 0, streamStride_ = 0;
  IDirect3DIndexBuffer9* indices_ = nullptr;
  DWORD renderStates_[kRenderStateCount] = {};
  DWORD samplerStates_[kSamplerStateCount] = {};
  DWORD stageStates_[kStageStateCount] = {};
};
}  // namespace

// The sub back buffer's texture drawn as a screen-space quad over R.

int D3D9_TransferSubBackBuffer(const RECT* source) {
  GraphicsSystemState& g = GraphicsSystem;
  // Has to run first, as fullScreenRect is read right after it.
  Graphics_ComputeFullScreenRect();
  const RECT r = g.fullScreenRect;
  IDirect3DDevice9* device = Dev9();
  // True when the picture changes size on its way, as with 640x480 shown at 1440x1080. On a
  // 1920x1080 display that leaves bars 240 wide at both sides, which is why the back buffer is
  // cleared first.
  const bool resized =
      r.right - r.left != D3D9Present.subWidth || r.bottom - r.top != D3D9Present.subHeight;
  const bool nearest = g.fullScreenFilter == 1;

  // Without a texture the picture cannot be drawn as a quad, so StretchRect does the scaling. It
  // filters linearly only if the setting allows it and the device reports support, and falls back
  // to point sampling otherwise.
  if (D3D9Present.subBackBufferTexture == nullptr) {
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    D3DTEXTUREFILTERTYPE filter =
        !nearest && (caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    if (resized) {
      // Ends with this block, so the previous render target is bound again before the StretchRect.
      // Binding the back buffer resets the viewport to its full size, which lets the clear reach
      // the bars.
      Device9StateSave saved(device);
      device->SetRenderTarget(0, D3D9Present.backBuffer);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, BackgroundArgb(), 1.0f, 0);
    }
    HRESULT hr = device->StretchRect(D3D9Present.subBackBuffer, source, D3D9Present.backBuffer, &r, filter);
    if (hr != S_OK) {
      LogPrintfUtf16(u"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", (unsigned)hr);
      return -1;
    }
    return 0;
  }

  // Stays alive until the return, so the state is restored after EndScene.
  Device9StateSave saved(device);
  device->SetRenderTarget(0, D3D9Present.backBuffer);
  // The screen's depth buffer is smaller than the display: none is bound
  // while the quad covers the display.
  device->SetDepthStencilSurface(nullptr);
  if (resized) device->Clear(0, nullptr, D3DCLEAR_TARGET, BackgroundArgb(), 1.0f, 0);
  // Scenes do not nest, so the caller must have ended its own, as D3D9Dev_PresentFrame does
  // through EndQueuedDrawing. This one closes before the return, and the open-scene flags stay
  // untouched.
  device->BeginScene();
  DWORD filter = nearest ? D3DTEXF_POINT : D3DTEXF_LINEAR;
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  // Clamping keeps linear filtering from blending in texels of the opposite edge along the border.
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  // Null shaders select the fixed pipeline, which the stage states below configure.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  // Stage 0 as a fresh device has it: the texel times the (white) vertex
  // colour; whatever the library's last draw left in the stages is unused.
  device->SetTexture(0, D3D9Present.subBackBufferTexture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  // Ends the stage chain after stage 0, so settings left in later stages have no effect.
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Positions are already in pixels and skip the transforms. The flags must match the order in
  // ScreenVertex: position with rhw, colour, one pair of texture coordinates.
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  const float w = (float)D3D9Present.subWidth, h = (float)D3D9Present.subHeight;
  // Turns source pixels into 0 to 1 texture coordinates: 160 to 480 of a 640 wide buffer becomes
  // 0.25 to 0.75.
  const float u0 = (float)source->left / w, v0 = (float)source->top / h;
  const float u1 = (float)source->right / w, v1 = (float)source->bottom / h;
  // Direct3D 9 puts pixel centres at whole coordinates but texel centres at halves. Moving the
  // quad by half a pixel lines them up, so an unscaled picture stays sharp: 240 to 1680 becomes
  // 239.5 to 1679.5.
  const float x0 = (float)r.left - 0.5f, y0 = (float)r.top - 0.5f;
  const float x1 = (float)r.right - 0.5f, y1 = (float)r.bottom - 0.5f;
  // Strip order is top left, top right, bottom left, bottom right, which makes two triangles
  // sharing a diagonal. White vertices leave the texel colour unchanged in the modulate stage.
  const ScreenVertex quad[4] = {{x0, y0, 0, 1, 0xFFFFFFFF, u0, v0},
                                {x1, y0, 0, 1, 0xFFFFFFFF, u1, v0},
                                {x0, y1, 0, 1, 0xFFFFFFFF, u0, v1},
                                {x1, y1, 0, 1, 0xFFFFFFFF, u1, v1}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
  device->EndScene();
  return 0;
}

// Copies the whole sub back buffer over the back buffer, ignoring any display area, then presents
// the given part into the other window. Null rectangles stand for the whole buffer and the whole
// client area.
int D3D9Dev_CopyToWindow(HWND window, const RECT* source, const RECT* dest) {
  EndQueuedDrawing();
  if (D3D9Present.subBackBuffer != nullptr &&
      Dev9()->StretchRect(D3D9Present.subBackBuffer, nullptr, D3D9Present.backBuffer, nullptr, D3DTEXF_NONE) != S_OK)
    return -1;
  // Unlike the frame present, this has no route through the device: without a swap chain it
  // returns -1, by which time the back buffer may already have been overwritten.
  if (DirectX.SwapChain9 == nullptr) return -1;
  auto* swapChain = static_cast<IDirect3DSwapChain9*>(DirectX.SwapChain9);
  return swapChain->Present(source, dest, window, nullptr, 0) == S_OK ? 0 : -1;
}
