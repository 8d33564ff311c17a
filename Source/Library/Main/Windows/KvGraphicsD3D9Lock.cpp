// Korvan: the Direct3D 9 back end's graph locks (the graph's pixels copied
// into a buffer of their own and written back at the unlock) and its reads of
// single pixels of the draw target.
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

// The queue is drawn before the scene ends, since flushing may issue draws. Callers then read or
// overwrite pixels that already include every draw queued so far.
void D9LockFlushAndEndScene() {
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneEnded();
}

// Render-target images, and every image on a 9Ex object, live in textures
// that cannot be locked: their pixels go through device copies.
bool D9LockThroughCopies(const GraphHandleData* graph) {
  return D3D9Obj_IsEx() || graph->shared->format.renderTarget != 0;
}

// The two pitches are independent, and just rowBytes of each row are written, so padding in the
// destination keeps its content. A piece 100 pixels wide at 4 bytes copies 400 bytes a row even if
// the surface's pitch is 512.
void D9LockCopyRows(uint8_t* to, int toPitch, const uint8_t* from, int fromPitch, int rowBytes, int rows) {
  for (int y = 0; y < rows; ++y)
    std::memcpy(to + static_cast<size_t>(y) * toPitch, from + static_cast<size_t>(y) * fromPitch,
                static_cast<size_t>(rowBytes));
}

// One draw piece's pixels into the lock buffer at the piece's place.
int D9LockReadPiece(const GraphHandleData* graph, const GraphDrawPiece& p, D3DFORMAT format, int pixelBytes,
                    uint8_t* buffer, int pitch) {
  D3D9TextureData* t = D3D9TextureOf(*p.piece);
  // The piece's place in the whole image: destX 256, destY 0 at 4 bytes a pixel starts 1024 bytes
  // into the buffer.
  uint8_t* to = buffer + static_cast<size_t>(p.destY) * pitch + static_cast<size_t>(p.destX) * pixelBytes;
  const RECT r{p.srcX, p.srcY, p.srcX + p.width, p.srcY + p.height};
  // A multisampled graph is drawn into its multisample surface, so the current pixels are there
  // and not in the texture level.
  IDirect3DSurface9* source = t->multisample != nullptr ? t->multisample : t->surfaces[0];
  if (source == nullptr) return -1;
  D3DLOCKED_RECT locked{};
  if (!D9LockThroughCopies(graph)) {
    // With a rectangle given, pBits points at the rectangle's top-left pixel, so the copy needs no
    // source offset.
    if (D3D9Surf_LockRect(source, &locked, &r, D3DLOCK_READONLY) != D3D_OK) return -1;
    D9LockCopyRows(to, pitch, static_cast<const uint8_t*>(locked.pBits), locked.Pitch, p.width * pixelBytes,
                   p.height);
    D3D9Surf_UnlockRect(source);
    return 0;
  }
  IDirect3DSurface9* target = nullptr;
  // GetRenderTargetData needs a source without multisampling and a destination of the same size
  // and format. The piece is therefore first stretched into a plain target of its own size, which
  // also resolves the samples.
  if (D3D9Dev_CreateRenderTarget(static_cast<UINT>(p.width), static_cast<UINT>(p.height), format,
                                 D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) != D3D_OK ||
      target == nullptr) {
    LogWriteUtf16(u"ロック用描画可能サーフェスの作成に失敗しました\n");
    return -1;
  }
  IDirect3DSurface9* memory = nullptr;
  // The system memory surface is the one the CPU can lock; the render target above is created as
  // not lockable.
  if (D3D9Dev_CreateOffscreenPlainSurface(static_cast<UINT>(p.width), static_cast<UINT>(p.height), format,
                                          D3DPOOL_SYSTEMMEM, &memory, nullptr) != D3D_OK ||
      memory == nullptr) {
    LogWriteUtf16(u"ロック用システムメモリサーフェスの作成に失敗しました\n");
    D3D9Unk_Release(target);
    return -1;
  }
  int result = -1;
  // The chain stops at the first failing step and leaves result at -1; both temporary surfaces are
  // released on either path.
  if (D3D9Dev_StretchRect(source, &r, target, nullptr, D3DTEXF_NONE) == D3D_OK &&
      D3D9Dev_GetRenderTargetData(target, memory) == D3D_OK &&
      D3D9Surf_LockRect(memory, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    D9LockCopyRows(to, pitch, static_cast<const uint8_t*>(locked.pBits), locked.Pitch, p.width * pixelBytes,
                   p.height);
    D3D9Surf_UnlockRect(memory);
    result = 0;
  }
  D3D9Unk_Release(memory);
  D3D9Unk_Release(target);
  return result;
}

// One draw piece written back from the lock buffer.
int D9LockWritePiece(const GraphHandleData* graph, const GraphDrawPiece& p, D3DFORMAT format, int pixelBytes,
                     const uint8_t* buffer, int pitch) {
  D3D9TextureData* t = D3D9TextureOf(*p.piece);
  const uint8_t* from = buffer + static_cast<size_t>(p.destY) * pitch + static_cast<size_t>(p.destX) * pixelBytes;
  // Writes go to the texture level even for a multisampled graph, because UpdateSurface cannot
  // write to a multisampled surface.
  IDirect3DSurface9* level = t->surfaces[0];
  if (level == nullptr) return -1;
  const RECT r{p.srcX, p.srcY, p.srcX + p.width, p.srcY + p.height};
  D3DLOCKED_RECT locked{};
  if (!D9LockThroughCopies(graph)) {
    if (D3D9Surf_LockRect(level, &locked, &r, 0) != D3D_OK) return -1;
    D9LockCopyRows(static_cast<uint8_t*>(locked.pBits), locked.Pitch, from, pitch, p.width * pixelBytes, p.height);
    D3D9Surf_UnlockRect(level);
    return 0;
  }
  // The write path needs just one temporary: UpdateSurface copies from system memory straight into
  // a default pool surface.
  IDirect3DSurface9* memory = nullptr;
  if (D3D9Dev_CreateOffscreenPlainSurface(static_cast<UINT>(p.width), static_cast<UINT>(p.height), format,
                                          D3DPOOL_SYSTEMMEM, &memory, nullptr) != D3D_OK ||
      memory == nullptr) {
    LogWriteUtf16(u"ロック用テンポラリのシステムメモリ配置サーフェスの作成に失敗しました\n");
    return -1;
  }
  int result = -1;
  if (D3D9Surf_LockRect(memory, &locked, nullptr, 0) == D3D_OK) {
    D9LockCopyRows(static_cast<uint8_t*>(locked.pBits), locked.Pitch, from, pitch, p.width * pixelBytes, p.height);
    // The lock has to end before UpdateSurface, which fails on a locked source.
    D3D9Surf_UnlockRect(memory);
    // The memory surface holds the piece alone, so its whole area lands at the piece's offset in
    // the texture.
    const POINT at{p.srcX, p.srcY};
    if (D3D9Dev_UpdateSurface(memory, nullptr, level, &at) == D3D_OK) result = 0;
  }
  D3D9Unk_Release(memory);
  // A multisampled target draws into its own surface: the written pixels
  // reach it so that drawing goes on over them.
  if (result == 0 && t->multisample != nullptr)
    D3D9Dev_StretchRect(level, &r, t->multisample, &r, D3DTEXF_NONE);
  return result;
}

// Lock and unlock both take the pixel size from here, so the buffer is read back with the layout
// it was filled with. Null means the format cannot be locked: unknown, without a byte size, or of
// kind 1 to 7. The Direct3D format is stored in that case too.
const ColorFormat* D9LockFormatOf(const GraphHandleData* graph, D3DFORMAT* format) {
  *format = Graphics_D3D9_FormatOfImage(graph->shared);
  const ColorFormat* f = Graphics_D3D9_ColorFormatFromD3DFormat(*format);
  if (f == nullptr || f->bytesPerPixel == 0 || (f->formatKind >= 1 && f->formatKind <= 7)) return nullptr;
  return f;
}

}  // namespace

// Builds one buffer for the whole graph out of its draw pieces and hands it to the graph, which
// owns it until Graphics_D3D9_UnlockGraph frees it. On failure the graph's lock fields are not
// touched and *format is not set.
int Graphics_D3D9_LockGraph(GraphHandleData* graph, const ColorFormat** format, int writeOnly) {
  if (DirectX.Device9 == nullptr || graph == nullptr || graph->shared == nullptr) return -1;
  D9LockFlushAndEndScene();
  D3DFORMAT d3dFormat = D3DFMT_UNKNOWN;
  const ColorFormat* f = D9LockFormatOf(graph, &d3dFormat);
  if (f == nullptr) return -1;
  // Rows are packed without padding: 640 pixels at 4 bytes give a pitch of 2560, and 480 rows take
  // 1228800 bytes.
  const int pitch = graph->width * f->bytesPerPixel;
  auto* buffer = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(pitch) * graph->height));
  if (buffer == nullptr) {
    LogWriteUtf16(u"ロック用テンポラリイメージ格納用メモリの確保に失敗しました\n");
    return -1;
  }
  // A write-only lock skips the device reads. The unlock still writes whole pieces, so the caller
  // has to fill every pixel it wants defined.
  if (!writeOnly) {
    for (int i = 0; i < graph->drawPieceCount; ++i) {
      const GraphDrawPiece& p = graph->drawPieces[i];
      if (p.piece == nullptr) continue;
      if (D9LockReadPiece(graph, p, d3dFormat, f->bytesPerPixel, buffer, pitch) != 0) {
        // One unreadable piece fails the lock as a whole, so a partly filled buffer never reaches
        // the caller.
        KV_FREE(buffer);
        return -1;
      }
    }
  }
  graph->lockBuffer = buffer;
  graph->lockPitch = pitch;
  if (format != nullptr) *format = f;
  return 0;
}

// Writes the locked buffer back piece by piece and ends the lock. A graph that is not locked
// counts as success, so a second unlock does nothing.
int Graphics_D3D9_UnlockGraph(GraphHandleData* graph) {
  if (graph == nullptr || graph->lockBuffer == nullptr) return 0;
  int result = 0;
  D3DFORMAT d3dFormat = D3DFMT_UNKNOWN;
  const ColorFormat* f = D9LockFormatOf(graph, &d3dFormat);
  if (DirectX.Device9 != nullptr && f != nullptr) {
    D9LockFlushAndEndScene();
    const auto* buffer = static_cast<const uint8_t*>(graph->lockBuffer);
    for (int i = 0; i < graph->drawPieceCount; ++i) {
      const GraphDrawPiece& p = graph->drawPieces[i];
      if (p.piece == nullptr) continue;
      // A failed piece turns the result to -1, but the remaining pieces are still written.
      if (D9LockWritePiece(graph, p, d3dFormat, f->bytesPerPixel, buffer, graph->lockPitch) != 0) result = -1;
    }
  } else {
    result = -1;
  }
  // Freed on every path from here, including a lost device or a refused format, so the graph does
  // not stay locked after a failure.
  KV_FREE(graph->lockBuffer);
  graph->lockBuffer = nullptr;
  return result;
}

// The target is read after the queue is drawn; otherwise pixels of draws still waiting would be
// missing from the answer.
int Graphics_D3D9_ReadPixel(int x, int y) {
  D9LockFlushAndEndScene();
  return Graphics_ReadTargetPixel(x, y);
}

FloatColor Graphics_D3D9_ReadPixelF(int x, int y) {
  D9LockFlushAndEndScene();
  return Graphics_ReadTargetPixelF(x, y);
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D9_LockGraph(GraphHandleData* graph, const ColorFormat** format, int writeOnly) {
  return Graphics_D3D9_LockGraph(graph, format, writeOnly);
}
int D3D9_UnlockGraph(GraphHandleData* graph) { return Graphics_D3D9_UnlockGraph(graph); }
int D3D9_GetPixel(int x, int y) { return Graphics_D3D9_ReadPixel(x, y); }
int D3D9_GetPixelF(FloatColor* out, int x, int y) {
  *out = Graphics_D3D9_ReadPixelF(x, y);
  // The result is 0 whatever was read; out has to point at a colour, as it is written without a
  // check.
  return 0;
}
