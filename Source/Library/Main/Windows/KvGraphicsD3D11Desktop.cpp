// Korvan: the Direct3D 11 back end's copy of the desktop: the current output
// window's desktop duplication brings a frame at most once per refresh,
// which is copied into a texture kept with the output target, for the
// desktop captures to read. Leans on the DirectX call layer.
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvWinAPI.h"

namespace {

// A failed DuplicateOutput leaves t.duplication as it was, so callers come here only with the
// field null; on success the output target owns the new interface until DropDuplication.
int CreateDuplication(D3D11OutputTarget& t) {
  IDXGIOutputDuplication* made = nullptr;
  if (DXGIOut_DuplicateOutput(t.output1, D3D11Dev_Instance(), &made) != S_OK || made == nullptr) return -1;
  t.duplication = made;
  return 0;
}

// Nulling the pointer is what makes the next capture create a fresh duplication.
void DropDuplication(D3D11OutputTarget& t) {
  if (t.duplication != nullptr) D3D11Unk_Release(t.duplication);
  t.duplication = nullptr;
}

}  // namespace

// Returns 0 also when there is no live window or no new frame, so success doesn't promise a fresh
// picture: desktopCopy then still holds the last captured frame, or null before the first one.
int Graphics_D3D11_OutputTarget_CaptureDesktop() {
  EnsureWinApiTable();
  D3D11BackendState& b = D3D11Backend;
  D3D11OutputTarget& t = b.targets[b.currentTarget];
  if (t.window == nullptr || WinApi.IsWindow == nullptr || !WinApi.IsWindow(t.window)) return 0;
  if (t.output1 == nullptr) return -1;
  if (t.duplication == nullptr && CreateDuplication(t) != 0) return -1;
  DXGI_OUTDUPL_FRAME_INFO info{};
  IDXGIResource* frame = nullptr;
  auto* duplication = static_cast<IDXGIOutputDuplication*>(t.duplication);
  // A timeout of 0 polls without blocking the caller. A timeout result means that the desktop
  // hasn't changed since the last frame taken, so the earlier copy still stands.
  HRESULT hr = DXGIDup_AcquireNextFrame(duplication, 0, &info, &frame);
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) return 0;
  // Other errors, such as access lost after a display mode change, leave the duplication unusable.
  // It is rebuilt and tried once more; a second failure is logged and ends the call.
  if (hr != S_OK) {
    DropDuplication(t);
    if (CreateDuplication(t) != 0) return -1;
    duplication = static_cast<IDXGIOutputDuplication*>(t.duplication);
    hr = DXGIDup_AcquireNextFrame(duplication, 0, &info, &frame);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return 0;
    if (hr != S_OK) {
      LogPrintfUtf16(u"IDXGIOutputDuplication::AcquireNextFrame エラー : 0x%08x\n", static_cast<unsigned>(hr));
      return -1;
    }
  }
  ID3D11Texture2D* texture = nullptr;
  if (DXGIRes_QueryInterface(frame, IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)) != S_OK ||
      texture == nullptr) {
    D3D11Unk_Release(frame);
    return -1;
  }
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(texture, &desc);
  bool failed = false;
  // The copy is reused while the size matches. A desktop going from 1920x1080 to 1280x720 gets a
  // new texture, because CopyResource needs equal dimensions.
  if (t.desktopCopy == nullptr || t.desktopCopyDesc.Width != desc.Width || t.desktopCopyDesc.Height != desc.Height) {
    if (t.desktopCopyView != nullptr) D3D11SRV_Release(t.desktopCopyView);
    t.desktopCopyView = nullptr;
    if (t.desktopCopy != nullptr) D3D11Tex2D_Release(t.desktopCopy);
    t.desktopCopy = nullptr;
    // One mip and one sample per texel. GDI compatibility requires the render target binding as
    // well, and the shader binding is what allows the view made below.
    D3D11_TEXTURE2D_DESC copy{desc.Width, desc.Height, 1, 1, desc.Format, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0,
                              D3D11_RESOURCE_MISC_GDI_COMPATIBLE};
    if (D3D11Dev_CreateTexture2D_AnyThread(&copy, nullptr, &t.desktopCopy, 0) != S_OK) {
      t.desktopCopy = nullptr;
      failed = true;
    } else {
      t.desktopCopyDesc = copy;
    }
  }
  if (!failed) {
    D3D11Ctx_CopyResource(t.desktopCopy, texture);
    // The view is remade for each captured frame, even when the texture itself was kept.
    if (t.desktopCopyView != nullptr) D3D11SRV_Release(t.desktopCopyView);
    t.desktopCopyView = nullptr;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = desc.Format;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipLevels = desc.MipLevels;
    if (D3D11Dev_CreateShaderResourceView(t.desktopCopy, &view, &t.desktopCopyView) != S_OK) {
      t.desktopCopyView = nullptr;
      failed = true;
    }
  }
  D3D11Unk_Release(texture);
  D3D11Unk_Release(frame);
  if (failed) return -1;
  // The copy is issued before the frame is handed back, because the desktop image is only valid
  // while the frame is held.
  DXGIDup_ReleaseFrame(duplication);
  return 0;
}
