// Korvan: reading and writing the pixels of the Direct3D 11 back end's
// textures: a subresource mapped for reading through a staging texture, the
// lock of a graph and its write-back, the lock of a draw target, pixel
// reads, fills of render-target graphs and copies from a draw target.
// Leans on the texture records, the texture blit and the graph core.
#include <algorithm>
#include <cstring>

#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvWinAPI.h"

namespace {

// The staging texture of the current draw-target lock.
ID3D11Texture2D* DrawTargetStaging = nullptr;

// Pixel access in this file starts here so that draws still waiting in the queue reach the
// textures before they are read or changed.
void Flush() { Graphics_D3D11_FlushQueuedDraws(); }

// The sub back buffer, resolved from its multisample texture first; or
// the main output window's back buffer.
void ScreenSource(ID3D11Texture2D** texture, ID3D11ShaderResourceView** view) {
  // Both results are borrowed: no reference is added, so callers must not release them. They can
  // be null, and callers have to check or pass them to code that does.
  D3D11BackendState& b = D3D11Backend;
  if (b.sub.texture != nullptr) {
    // Drawing into a multisample texture does not show up in the plain one until it is resolved,
    // so without this step the reader would get an older picture.
    if (b.sub.multisampleTexture != nullptr)
      D3D11Ctx_ResolveSubresource(b.sub.texture, 0, b.sub.multisampleTexture, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    *texture = b.sub.texture;
    *view = b.sub.shaderView;
  } else {
    *texture = b.targets[0].backBuffer;
    *view = b.targets[0].backBufferView;
  }
}

// Returns null for a missing graph, a graph without pieces or an empty first piece, so callers
// need a single test.
const D3D11TextureData* FirstTile(const GraphHandleData* graph) {
  if (graph == nullptr || graph->drawPieceCount < 1 || graph->drawPieces[0].piece == nullptr) return nullptr;
  return D3D11TextureOf(*graph->drawPieces[0].piece);
}

}  // namespace

// ---------------------------------------------------------------------------
// Mapping for reading

int Graphics_D3D11_Texture_MapForRead(ID3D11Texture2D* texture, ID3D11ShaderResourceView*, int slice, int level,
                                      const RECT* rect, BASEIMAGE* image, ID3D11Texture2D** staging) {
  // Copies one subresource to a staging texture and maps it, leaving image pointing into the
  // mapped memory. On success the caller owns *staging and must hand it to ReleaseStaging; on
  // failure it is null and nothing remains to be freed.
  Flush();
  *staging = nullptr;
  if (texture == nullptr) return -1;
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(texture, &desc);
  const ColorFormat* format = Graphics_D3D11_LookupColorFormat(desc.Format);
  if (format == nullptr) return -1;
  int width = static_cast<int>(desc.Width), height = static_cast<int>(desc.Height);
  // From here on the size is that of the chosen level, so rect is measured in that level's pixels
  // and not in those of level 0.
  if (level > 0) Graph_MipLevelSize(width, height, level, &width, &height);
  const RECT whole{0, 0, width, height};
  const RECT r = rect != nullptr ? *rect : whole;
  // The rectangle is refused, not clamped: on a 256-pixel-wide level a right edge of 257 fails,
  // and so does an empty or reversed rectangle.
  if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height || r.left >= r.right || r.top >= r.bottom)
    return -1;
  ID3D11Texture2D* plain = nullptr;
  // Direct3D numbers subresources slice by slice with all levels of a slice together. With 4
  // levels, level 1 of slice 2 is 1 + 2 * 4 = 9.
  const UINT sub = static_cast<UINT>(level + slice * static_cast<int>(desc.MipLevels));
  // CopyResource needs two textures of the same size, level count, array size and sample count.
  // Anything but a plain single-level texture is therefore first reduced to one, holding just the
  // wanted subresource.
  if (desc.SampleDesc.Count != 1 || desc.MipLevels > 1 || desc.ArraySize > 1) {
    D3D11_TEXTURE2D_DESC pd{};
    pd.Width = static_cast<UINT>(width);
    pd.Height = static_cast<UINT>(height);
    pd.MipLevels = 1;
    pd.ArraySize = 1;
    pd.Format = desc.Format;
    pd.SampleDesc = {1, 0};
    pd.Usage = D3D11_USAGE_DEFAULT;
    if (D3D11Dev_CreateTexture2D(&pd, nullptr, &plain) != S_OK) {
      LogWriteUtf16(u"ダウンサンプリング用テクスチャの作成に失敗しました\n");
      return -1;
    }
    // A multisample texture has to be resolved, since a copy cannot change the sample count. In
    // the other case the null box copies the whole subresource.
    if (desc.SampleDesc.Count != 1)
      D3D11Ctx_ResolveSubresource(plain, 0, texture, sub, desc.Format);
    else
      D3D11Ctx_CopySubresourceRegion(plain, 0, 0, 0, 0, texture, sub, nullptr);
  }
  D3D11_TEXTURE2D_DESC sd{};
  sd.Width = static_cast<UINT>(width);
  sd.Height = static_cast<UINT>(height);
  sd.MipLevels = 1;
  sd.ArraySize = 1;
  sd.Format = desc.Format;
  sd.SampleDesc = {1, 0};
  // The CPU can map a staging texture for reading, but the pipeline cannot use it, so it keeps no
  // bind flags and serves as a copy target alone.
  sd.Usage = D3D11_USAGE_STAGING;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D* copy = nullptr;
  if (D3D11Dev_CreateTexture2D(&sd, nullptr, &copy) != S_OK) {
    LogWriteUtf16(u"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
    if (plain != nullptr) D3D11Tex2D_Release(plain);
    return -1;
  }
  // The whole level is copied even when a small rectangle was asked for. The rectangle is applied
  // afterwards, by moving the pixel pointer.
  D3D11Ctx_CopyResource(copy, plain != nullptr ? plain : texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // With no flags given, Map waits until the GPU has finished the copy, so this call can stall.
  if (D3D11Ctx_Map(copy, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) {
    LogWriteUtf16(u"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
    D3D11Tex2D_Release(copy);
    if (plain != nullptr) D3D11Tex2D_Release(plain);
    return -1;
  }
  if (plain != nullptr) D3D11Tex2D_Release(plain);
  *image = BASEIMAGE{};
  image->colorFormat = *format;
  image->width = r.right - r.left;
  image->height = r.bottom - r.top;
  // The driver chooses the row pitch and it can exceed width times bytes per pixel, so readers
  // must step rows by pitch.
  image->pitch = static_cast<int>(mapped.RowPitch);
  // Moves to the rectangle's top left corner. With a pitch of 1024, 4 bytes per pixel, top 2 and
  // left 10, the offset is 2048 + 40 = 2088 bytes.
  image->pixels = static_cast<uint8_t*>(mapped.pData) + static_cast<size_t>(r.top) * mapped.RowPitch +
                  static_cast<size_t>(r.left) * format->bytesPerPixel;
  image->mipCount = 0;
  *staging = copy;
  return 0;
}

// Ends what MapForRead began. The image it filled points into this texture's mapping, so its
// pixels must not be touched afterwards. Null is accepted and does nothing.
int Graphics_D3D11_Texture_ReleaseStaging(ID3D11Texture2D* texture) {
  if (texture != nullptr) {
    D3D11Ctx_Unmap(texture, 0);
    D3D11Tex2D_Release(texture);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Graph locks

int Graphics_D3D11_Graph_Lock(GraphHandleData* graph, const ColorFormat** format, int writeOnly) {
  // Locking gives the caller one continuous system-memory image of the graph, assembled from its
  // tiles. Unlock sends it back and frees it.
  Flush();
  const uint32_t dxgi = Graphics_D3D11_FormatOfTexture(graph->shared->textureFormat);
  const ColorFormat* f = Graphics_D3D11_LookupColorFormat(dxgi);
  // The code below addresses pixels as whole bytes, so a format without a byte size per pixel
  // cannot be locked.
  if (f == nullptr || (f->formatKind >= 1 && f->formatKind <= 7) || f->bytesPerPixel == 0) return -1;
  // Rows are packed without padding: 100 pixels of 4 bytes give a pitch of 400. Unlock works out
  // the same value again, so the two must stay in step.
  const int pitch = graph->width * f->bytesPerPixel;
  auto* buffer = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(pitch) * graph->height));
  if (buffer == nullptr) {
    LogWriteUtf16(u"ロック用テンポラリイメージ格納用メモリの確保に失敗しました\n");
    return -1;
  }
  // In write-only mode the textures are not read, so the buffer does not hold the graph's pixels.
  // Unlock sends back the full rectangle, which means the caller has to write all of it.
  if (!writeOnly) {
    for (int i = 0; i < graph->drawPieceCount; ++i) {
      const GraphDrawPiece& tile = graph->drawPieces[i];
      BASEIMAGE mapped;
      ID3D11Texture2D* staging = nullptr;
      if (Graphics_D3D11_Texture_MapForRead(D3D11TextureOf(*tile.piece)->texture, nullptr, 0, 0, nullptr, &mapped,
                                            &staging) != 0) {
        // The lock fields of the graph are still untouched here, so a failed read leaves no
        // half-made lock behind.
        KV_FREE(buffer);
        return -1;
      }
      // srcX and srcY locate the tile's pixels within its texture, destX and destY within the
      // graph. A tile with destX 256 and srcX 0 copies texture column 0 to buffer column 256.
      for (int row = 0; row < tile.height; ++row) {
        const uint8_t* from = static_cast<const uint8_t*>(mapped.pixels) +
                              static_cast<size_t>(tile.srcY + row) * mapped.pitch +
                              static_cast<size_t>(tile.srcX) * f->bytesPerPixel;
        uint8_t* to = buffer + static_cast<size_t>(tile.destY + row) * pitch +
                      static_cast<size_t>(tile.destX) * f->bytesPerPixel;
        // Copies row by row because the mapped pitch and the buffer's pitch can differ.
        std::memcpy(to, from, static_cast<size_t>(tile.width) * f->bytesPerPixel);
      }
      // Released inside the loop, so a graph of many tiles holds one staging texture at a time.
      Graphics_D3D11_Texture_ReleaseStaging(staging);
    }
  }
  // The graph owns the buffer from here until Unlock. A non-null lockBuffer is also what tells
  // Unlock that there is something to write back.
  graph->lockBuffer = buffer;
  graph->lockPitch = pitch;
  *format = f;
  return 0;
}

int Graphics_D3D11_Graph_Unlock(GraphHandleData* graph) {
  // Draws queued before the unlock must run first, or they would use the pixels written below
  // instead of those they were queued with.
  Flush();
  // A graph that is not locked counts as success, so a repeated unlock does nothing.
  if (graph->lockBuffer == nullptr) return 0;
  const ColorFormat* f = Graphics_D3D11_LookupColorFormat(Graphics_D3D11_FormatOfTexture(graph->shared->textureFormat));
  if (f != nullptr) {
    BASEIMAGE image{};
    image.colorFormat = *f;
    image.width = graph->width;
    image.height = graph->height;
    image.pitch = graph->width * f->bytesPerPixel;
    image.pixels = graph->lockBuffer;
    BASEIMAGE alpha{};
    const RECT whole{0, 0, graph->width, graph->height};
    // The buffer holds the graph's own rectangle, so it goes back through
    // the graph's tiles (a graph cut from a larger image starts inside it).
    Graphics_D3D11_Texture_TransferImage(&whole, 0, 0, graph->header.Handle, &image, &alpha, 0, 0, 0, 0);
  }
  // Reached with or without a known format, so the buffer is freed even when nothing could be
  // written back.
  KV_FREE(graph->lockBuffer);
  graph->lockBuffer = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Draw targets

int Graphics_D3D11_DrawTarget_Lock(const RECT* rect, BASEIMAGE* image, GraphHandleData* graph, int slice, int level,
                                   int piece) {
  Flush();
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  if (graph != nullptr) {
    // A piece number out of range leaves texture null, which MapForRead turns into a failure, so
    // no separate error path is needed.
    if (piece >= 0 && piece < graph->shared->pieceCount) {
      const D3D11TextureData* t = D3D11TextureOf(graph->shared->pieces[piece]);
      texture = t->texture;
      view = t->shaderView;
    }
  } else {
    ScreenSource(&texture, &view);
  }
  ID3D11Texture2D* staging = nullptr;
  if (Graphics_D3D11_Texture_MapForRead(texture, view, slice, level, rect, image, &staging) != 0) {
    LogWriteUtf16(u"描画対象バッファのロックに失敗しました\n");
    return -1;
  }
  // The earlier staging texture goes away once the new lock has succeeded, so a failed call leaves
  // an existing lock usable. One lock exists at a time: pixels handed out by the previous one
  // become invalid here.
  if (DrawTargetStaging != nullptr) Graphics_D3D11_Texture_ReleaseStaging(DrawTargetStaging);
  DrawTargetStaging = staging;
  return 0;
}

// May be called with no lock held, since ReleaseStaging accepts null.
void Graphics_D3D11_DrawTarget_Unlock() {
  Graphics_D3D11_Texture_ReleaseStaging(DrawTargetStaging);
  DrawTargetStaging = nullptr;
}

int Graphics_D3D11_DrawTarget_ReadPixel(int x, int y) {
  Flush();
  return Graphics_ReadTargetPixel(x, y);
}

FloatColor Graphics_D3D11_DrawTarget_ReadPixelF(int x, int y) {
  Flush();
  return Graphics_ReadTargetPixelF(x, y);
}

// ---------------------------------------------------------------------------
// Fill and copy

int Graphics_D3D11_Graph_Fill(GraphHandleData* graph, int red, int green, int blue, int alpha) {
  if (!D3D11Dev_Exists()) return -1;
  // The value 2 sets this case apart from success and from the -1 for no device: the graph is no
  // render target, so nothing was cleared.
  if (!graph->shared->format.renderTarget) return 2;
  Flush();
  // Scales 0 to 255 to the 0 to 1 range that Direct3D expects, so 255 becomes 1.0 and 51 becomes
  // 0.2. Values are not clamped here.
  const float colour[4] = {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const D3D11TextureData* t = D3D11TextureOf(*graph->drawPieces[i].piece);
    if (t->targetViews != nullptr && t->targetViews[0] != nullptr)
      D3D11Ctx_ClearRenderTargetView(t->targetViews[0], colour);
  }
  return 0;
}

int Graphics_D3D11_Graph_CopyFromTarget(GraphHandleData* dest, GraphHandleData* source, int sourceHandle, int slice,
                                        int level, int, int, int x1, int y1, int x2, int y2, int destX, int destY) {
  // Takes one of two routes: through system memory when the destination is not a render target,
  // otherwise a blit on the GPU between the first tiles.
  Flush();
  if (!dest->shared->format.renderTarget) {
    RECT rect{x1, y1, x2, y2};
    BASEIMAGE image;
    if (Graphics_LockRenderTarget(&rect, &image, sourceHandle, slice, level, 1, 0) != 0) return -1;
    // The lock was asked for the source rectangle alone, so the transfer starts at 0,0 of the
    // locked image and not at x1,y1.
    RECT whole{0, 0, image.width, image.height};
    Graph_TransferImage(&whole, destX, destY, dest->header.Handle, &image, nullptr, 0, 0, 0, 0);
    // Has to come after the transfer, because the image's pixels belong to the lock.
    Graphics_UnlockRenderTarget();
    return 0;
  }
  ID3D11Texture2D* texture = nullptr;
  ID3D11ShaderResourceView* view = nullptr;
  if (source != nullptr) {
    const D3D11TextureData* t = FirstTile(source);
    if (t != nullptr) {
      texture = t->texture;
      view = t->shaderView;
    }
  } else {
    ScreenSource(&texture, &view);
  }
  // Without a source there is nothing to draw from, and the call returns 0 with the destination
  // unchanged.
  if (texture == nullptr || view == nullptr) return 0;
  const D3D11TextureData* d = FirstTile(dest);
  if (d == nullptr || d->texture == nullptr || d->targetViews == nullptr || d->targetViews[0] == nullptr) return 0;
  const RECT from{x1, y1, x2, y2};
  // Has the same size as the source, so the blit does not scale: x from 10 to 110 with destX 20
  // lands on 20 to 120.
  const RECT to{destX, destY, destX + (x2 - x1), destY + (y2 - y1)};
  Graphics_D3D11_BlitTexture(texture, view, &from, d->texture, d->targetViews[0], &to, 0, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  return 0;
}

// Chooses between sub back buffer and main window as ScreenSource does, so the format matches the
// texture read there. A format of 0 means none is set yet, and RGBA8 stands in for it.
const ColorFormat* Graphics_D3D11_Screen_ColorFormat() {
  const D3D11OutputTarget& main = D3D11Backend.targets[0];
  const uint32_t format = D3D11Backend.sub.texture != nullptr ? D3D11Backend.sub.format
                                                              : static_cast<uint32_t>(main.backBufferDesc.Format);
  return Graphics_D3D11_LookupColorFormat(format != 0 ? format : DXGI_FORMAT_R8G8B8A8_UNORM);
}

const ColorFormat* Graphics_D3D11_RGBA8ColorFormat() {
  return Graphics_D3D11_LookupColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
}

int Graphics_D3D11_PaintMethod() { return 2; }

// ---------------------------------------------------------------------------
// Desktop capture through the output window's desktop duplication

namespace {

// The virtual screen clamps a rectangle; false when nothing is left.
bool ClampToVirtualScreen(int* x1, int* y1, int* x2, int* y2) {
  // The system functions are reached through a table, which must be loaded before the first call
  // below.
  EnsureWinApiTable();
  // The origin can be negative when a monitor lies left of or above the primary one. With vx -1920
  // and vw 3840 the right edge is 1920, which is why the far edge is computed as origin plus size.
  const int vx = WinApi.GetSystemMetrics(SM_XVIRTUALSCREEN), vy = WinApi.GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = WinApi.GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = WinApi.GetSystemMetrics(SM_CYVIRTUALSCREEN);
  *x1 = std::max(*x1, vx);
  *y1 = std::max(*y1, vy);
  *x2 = std::min(*x2, vx + vw);
  *y2 = std::min(*y2, vy + vh);
  return *x1 < *x2 && *y1 < *y2;
}

// 1 when the current output window is gone (nothing to do), -1 when the
// desktop copy cannot be brought up to date, 0 when it is.
int RefreshDesktopCopy() {
  const D3D11OutputTarget& t = D3D11Backend.targets[D3D11Backend.currentTarget];
  // The window is tested before the capture, so a closed window is told apart from a capture that
  // failed.
  if (t.window == nullptr || !WinApi.IsWindow(t.window)) return 1;
  return Graphics_D3D11_OutputTarget_CaptureDesktop() != 0 ? -1 : 0;
}

// The desktop capture buffer kept between memory captures.
struct DesktopBuffer {
  // One block is reused by captures of the same size. Width and height record the size it was
  // allocated for; an all-zero record means no block.
  uint8_t* block;
  int width, height;
};
DesktopBuffer Desktop{};

}  // namespace

int Graphics_D3D11_Desktop_CaptureToBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* dest, int destX, int destY) {
  if (!ClampToVirtualScreen(&x1, &y1, &x2, &y2)) return -1;
  const int state = RefreshDesktopCopy();
  // A vanished window is reported as 0 although dest was not written, while a failed capture gives
  // -1.
  if (state != 0) return state > 0 ? 0 : -1;
  const D3D11OutputTarget& t = D3D11Backend.targets[D3D11Backend.currentTarget];
  const RECT rect{x1, y1, x2, y2};
  BASEIMAGE mapped;
  ID3D11Texture2D* staging = nullptr;
  if (Graphics_D3D11_Texture_MapForRead(t.desktopCopy, t.desktopCopyView, 0, 0, &rect, &mapped, &staging) != 0)
    return -1;
  // Must run before the staging texture is released, since mapped points into it.
  CopyBaseImageAt(destX, destY, &mapped, dest);
  Graphics_D3D11_Texture_ReleaseStaging(staging);
  return 0;
}

// The returned memory stays owned by this file and the caller must not free it. The next capture
// overwrites it or, at another size, frees it, and Desktop_Release frees it too. Null means that
// nothing was captured, including when the window is gone.
void* Graphics_D3D11_Desktop_CaptureToMemory(int x1, int y1, int x2, int y2, int* width, int* height, int* pitch,
                                             int bits) {
  if (!ClampToVirtualScreen(&x1, &y1, &x2, &y2)) return nullptr;
  const int state = RefreshDesktopCopy();
  if (state != 0) return nullptr;
  const int w = x2 - x1, h = y2 - y1;
  // Rounds each row up to a multiple of 4 bytes: 101 pixels at 24 bits take 303 bytes, and (303 +
  // 3) / 4 * 4 gives 304.
  const int rowPitch = (bits * w / 8 + 3) / 4 * 4;
  // The bit depth is not compared. The block is sized for 32 bits, 404 bytes per row at 101
  // pixels, so a later 24-bit capture of the same size fits in it.
  if (Desktop.block == nullptr || Desktop.width != w || Desktop.height != h) {
    if (Desktop.block != nullptr) KV_FREE(Desktop.block);
    Desktop = DesktopBuffer{};
    // Room for the widest layout the same size may be asked in later.
    Desktop.block = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>((32 * w / 8 + 3) / 4 * 4) * h));
    // The record was cleared before the allocation, so after a failure the next call starts afresh
    // and does not see a size without memory.
    if (Desktop.block == nullptr) return nullptr;
    Desktop.width = w;
    Desktop.height = h;
  }
  const D3D11OutputTarget& t = D3D11Backend.targets[D3D11Backend.currentTarget];
  const RECT rect{x1, y1, x2, y2};
  BASEIMAGE mapped;
  ID3D11Texture2D* staging = nullptr;
  if (Graphics_D3D11_Texture_MapForRead(t.desktopCopy, t.desktopCopyView, 0, 0, &rect, &mapped, &staging) != 0)
    return nullptr;
  ColorFormat format{};
  if (bits == 24)
    InitColorFormatRGB8(&format);
  else
    InitColorFormatARGB8(&format);
  // Converts from the desktop copy's own format to the requested one, stepping each side by its
  // own pitch.
  TranscodePixelRect(Desktop.block, rowPitch, &format, mapped.pixels, mapped.pitch, &mapped.colorFormat, nullptr, 0,
                     nullptr, PixelPoint{0, 0}, RECT{0, 0, w, h}, 0, 0, 0, 0, 0, 0, 0, 0);
  Graphics_D3D11_Texture_ReleaseStaging(staging);
  // The sizes are written on success alone, and each pointer may be null. They describe the
  // clamped rectangle, which can be smaller than the one asked for.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (pitch != nullptr) *pitch = rowPitch;
  return Desktop.block;
}

// Render-target graphs are filled by a blit on the GPU, others through a mapped copy and the graph
// core's transfer. The rectangle is not clamped here as in the two captures above.
int Graphics_D3D11_Desktop_CaptureToGraph(int x1, int y1, int x2, int y2, int graph, int destX, int destY) {
  if (x1 >= x2 || y1 >= y2) return -1;
  const int state = RefreshDesktopCopy();
  if (state != 0) return state > 0 ? 0 : -1;
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (record == nullptr || record->shared == nullptr) return -1;
  const D3D11OutputTarget& t = D3D11Backend.targets[D3D11Backend.currentTarget];
  const RECT rect{x1, y1, x2, y2};
  if (record->shared->format.renderTarget) {
    const D3D11TextureData* d = FirstTile(record);
    if (t.desktopCopy == nullptr || t.desktopCopyView == nullptr || d == nullptr || d->texture == nullptr ||
        d->targetViews == nullptr || d->targetViews[0] == nullptr)
      return -1;
    const RECT to{destX, destY, destX + (x2 - x1), destY + (y2 - y1)};
    Graphics_D3D11_BlitTexture(t.desktopCopy, t.desktopCopyView, &rect, d->texture, d->targetViews[0], &to, 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
  }
  BASEIMAGE mapped;
  ID3D11Texture2D* staging = nullptr;
  if (Graphics_D3D11_Texture_MapForRead(t.desktopCopy, t.desktopCopyView, 0, 0, &rect, &mapped, &staging) != 0)
    return -1;
  // MapForRead already cut the image to the rectangle, so the transfer takes all of it from 0,0.
  const RECT whole{0, 0, mapped.width, mapped.height};
  Graph_TransferImage(&whole, destX, destY, graph, &mapped, nullptr, 0, 0, 0, 0);
  Graphics_D3D11_Texture_ReleaseStaging(staging);
  return 0;
}

// Invalidates the pointer last returned by CaptureToMemory. Clearing the record lets a later
// capture allocate again, and a repeated call does nothing.
void Graphics_D3D11_Desktop_Release() {
  if (Desktop.block != nullptr) KV_FREE(Desktop.block);
  Desktop = DesktopBuffer{};
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D11_CaptureDesktopIntoGraph(int x1, int y1, int x2, int y2, int graph, int destX, int destY) {
  return Graphics_D3D11_Desktop_CaptureToGraph(x1, y1, x2, y2, graph, destX, destY);
}
void* D3D11_CaptureDesktopToMemory(int x1, int y1, int x2, int y2, int* width, int* height, int* pitch, int bits) {
  return Graphics_D3D11_Desktop_CaptureToMemory(x1, y1, x2, y2, width, height, pitch, bits);
}

// The last argument is accepted to fit the core's signature and has no effect on this back end.
int D3D11_FillGraph(GraphHandleData* graph, int red, int green, int blue, int alpha, int) {
  return Graphics_D3D11_Graph_Fill(graph, red, green, blue, alpha);
}
const ColorFormat* D3D11_GetScreenColorFormat() { return Graphics_D3D11_Screen_ColorFormat(); }
const ColorFormat* D3D11_GetDisplayColorFormat() { return Graphics_D3D11_RGBA8ColorFormat(); }
int D3D11_CopyTargetToGraph(GraphHandleData* dest, GraphHandleData* source, int sourceTarget, int surface, int mip,
                            int sourceWidth, int sourceHeight, int x1, int y1, int x2, int y2, int destX, int destY) {
  return Graphics_D3D11_Graph_CopyFromTarget(dest, source, sourceTarget, surface, mip, sourceWidth, sourceHeight, x1,
                                             y1, x2, y2, destX, destY);
}
int D3D11_GetPixel(int x, int y) { return Graphics_D3D11_DrawTarget_ReadPixel(x, y); }
int D3D11_GetPixelF(FloatColor* out, int x, int y) {
  *out = Graphics_D3D11_DrawTarget_ReadPixelF(x, y);
  // Reports success in every case; the read returns a colour and no error code.
  return 0;
}
int D3D11_LockGraph(GraphHandleData* graph, const ColorFormat** format, int writeOnly) {
  return Graphics_D3D11_Graph_Lock(graph, format, writeOnly);
}
int D3D11_UnlockGraph(GraphHandleData* graph) { return Graphics_D3D11_Graph_Unlock(graph); }
// Locks piece 0 of a graph, or the screen when graph is null. The unnamed arguments are ignored,
// and the lock must be ended with D3D11_UnlockRenderTarget.
int D3D11_LockRenderTarget(const RECT* rect, BASEIMAGE* image, int, GraphHandleData* graph, int surface, int mip, int,
                           int) {
  return Graphics_D3D11_DrawTarget_Lock(rect, image, graph, surface, mip, 0);
}
void D3D11_UnlockRenderTarget() { Graphics_D3D11_DrawTarget_Unlock(); }
int D3D11_GetPaintMode() { return Graphics_D3D11_PaintMethod(); }
