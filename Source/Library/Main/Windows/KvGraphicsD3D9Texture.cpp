// Korvan: writing one level of an image into a Direct3D 9 texture. The
// rectangle is locked on the texture itself (managed textures) or on a
// pooled system-memory surface that is then copied in with UpdateSurface
// (DEFAULT-pool textures, which do not lock). A rectangle ending at the used
// size gets one more column and row, copies of its edge, so that bilinear
// sampling at the image's edge never reads undefined texels.
#include "KvGraphicsD3D9Texture.h"

#include <cstring>

#include "KvBaseImageLoad.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

namespace {

// Logged by both level writers when uncompressed or mismatched image data meets a DXT texture.
// Neither writer converts into blocks, and both still report success after logging it.
const char16_t* const kDxtRefusal = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// Kinds 1 to 5 map to block formats and every other kind to D3DFMT_UNKNOWN. Callers that compare
// the result with a surface's format test for UNKNOWN first, so that an uncompressed image cannot
// match a format that is itself unknown.
D3DFORMAT DxtOfKind(int kind) {
  switch (kind) {
    case 1: return D3DFMT_DXT1;
    case 2: return D3DFMT_DXT2;
    case 3: return D3DFMT_DXT3;
    case 4: return D3DFMT_DXT4;
    case 5: return D3DFMT_DXT5;
    default: return D3DFMT_UNKNOWN;
  }
}

bool IsDxt(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

// A pooled surface of the shape, waiting (pumping messages) while all of the
// shape are lent out; -1 once the program ends.
int PooledSurface(int width, int height, D3DFORMAT format, int worker) {
  // The index refers to SysMemSurfacePool.Entries and stays lent until
  // Graphics_D3D9_SysMemSurface_Release, so each path of a caller has to give it back or later
  // callers wait here for it.
  for (;;) {
    int index = Graphics_D3D9_SysMemSurface_Get(width, height, format, worker);
    if (index >= 0) return index;
    // Messages are pumped only for worker 0. With any other worker value the loop just sleeps and
    // retries, and ends only when a surface is obtained.
    if (worker == 0 && PumpMessages() != 0) return -1;
    SleepThread(1);
  }
}

// Repeats the last column and row of the rectangle's pixels into the extra
// column and row (the corner from the pixel diagonally inside), for pixels of
// any size.
void FillEdges(uint8_t* bits, int pitch, int width, int height, int pixelBytes, bool right, bool down) {
  // The last column and row are addressed as width - 1 and height - 1, so an empty rectangle would
  // read in front of the buffer.
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return;
  size_t bpp = static_cast<size_t>(pixelBytes);
  if (right) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bits + static_cast<size_t>(y) * pitch;
      // With width 100 and 4-byte pixels, bytes 396 to 399 of the row are copied to 400 to 403.
      // The caller must have locked that extra column.
      std::memcpy(row + static_cast<size_t>(width) * bpp, row + static_cast<size_t>(width - 1) * bpp, bpp);
    }
  }
  if (down) {
    uint8_t* last = bits + static_cast<size_t>(height - 1) * pitch;
    // Row height - 1 is copied to row height, which must be locked as well. Only width pixels are
    // copied here, so the corner needs its own step below.
    std::memcpy(last + pitch, last, static_cast<size_t>(width) * bpp);
    if (right) std::memcpy(last + pitch + static_cast<size_t>(width) * bpp, last + static_cast<size_t>(width - 1) * bpp, bpp);
  }
}

// Level `level` of a face: its surface (referenced) and size.
IDirect3DSurface9* LevelSurface(IDirect3DBaseTexture9* texture, bool cube, int face, int level, int worker) {
  // The surface comes with a reference that the caller must drop. A failed call gives null, and
  // there is then nothing to release.
  IDirect3DSurface9* surface = nullptr;
  HRESULT got = cube ? D3D9Cube_GetCubeMapSurface_AnyThread(static_cast<IDirect3DCubeTexture9*>(texture),
                                                            static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level),
                                                            &surface, worker)
                     : D3D9Tex_GetSurfaceLevel_AnyThread(static_cast<IDirect3DTexture9*>(texture),
                                                         static_cast<UINT>(level), &surface, worker);
  return got == D3D_OK ? surface : nullptr;
}

// Copies `rows` rows of `rowBytes` from memory into the rectangle of one
// level: through a pooled surface of the level's size and UpdateSurface, or
// by locking the level.
int WriteLevel(IDirect3DBaseTexture9* texture, bool cube, int face, int level, const RECT& rect, const uint8_t* bits,
               size_t pitch, size_t rowBytes, int rows, bool usePool, int worker) {
  // From here each exit has to release this surface, and after the pool has lent one, that surface
  // too. Returns 0 on success and -1 on any failure, which is logged here only for the pool and
  // the lock.
  IDirect3DSurface9* surface = LevelSurface(texture, cube, face, level, worker);
  if (surface == nullptr) return -1;
  D3DSURFACE_DESC desc{};
  D3D9Surf_GetDesc(surface, &desc);
  int pooled = -1;
  IDirect3DSurface9* target = surface;
  if (usePool) {
    // The pooled surface takes the level's own size and format: the same rectangle then fits both
    // surfaces, and UpdateSurface requires equal formats.
    pooled = PooledSurface(static_cast<int>(desc.Width), static_cast<int>(desc.Height), desc.Format, worker);
    if (pooled < 0) {
      LogWriteUtf16(u"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n");
      D3D9Unk_Release_AnyThread(surface, worker);
      return -1;
    }
    target = SysMemSurfacePool.Entries[pooled].Surface;
  }
  D3DLOCKED_RECT locked{};
  // The old pixels of a pooled surface can be discarded, because only the rectangle filled below
  // is copied on. A level locked directly keeps flag 0, since the pixels around the rectangle must
  // survive.
  if (D3D9Surf_LockRect_AnyThread(target, &locked, &rect, usePool ? D3DLOCK_DISCARD : 0, worker) != D3D_OK) {
    LogWriteUtf16(cube ? u"キューブマップミップマップテクスチャのロックに失敗しました\n" : u"ミップマップテクスチャのロックに失敗しました\n");
    if (pooled >= 0) Graphics_D3D9_SysMemSurface_Release(pooled, worker);
    D3D9Unk_Release_AnyThread(surface, worker);
    return -1;
  }
  for (int row = 0; row < rows; ++row) {
    // Rows are copied one at a time because the locked pitch may be larger than rowBytes. For DXT
    // data a row here is a row of blocks, and the locked pitch is then also counted per row of
    // blocks.
    std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(row) * locked.Pitch, bits + row * pitch, rowBytes);
  }
  // The surface must be unlocked before UpdateSurface, which does not accept a locked source.
  D3D9Surf_UnlockRect_AnyThread(target, worker);
  HRESULT copied = D3D_OK;
  if (pooled >= 0) {
    // Source and destination use the same position, so the pooled surface acts as an image of the
    // whole level of which only this part is filled.
    POINT at{rect.left, rect.top};
    copied = D3D9Dev_UpdateSurface_AnyThread(target, &rect, surface, &at, worker);
    Graphics_D3D9_SysMemSurface_Release(pooled, worker);
  }
  D3D9Unk_Release_AnyThread(surface, worker);
  return copied == D3D_OK ? 0 : -1;
}

// Gives 128 for 100, 64 for 64, and 1 for zero or less. The doubling expects n to be at most 2 to
// the power 30.
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

// Writes level 0 only, for the one face of a plain texture or the six of a cube map. Returns 0 on
// success or for an empty rectangle, and -1 on bad pointers or a failed Direct3D call; faces done
// before a failure stay written. The sizes of imageRect and textureRect are expected to agree, as
// pixels are copied one to one.
int Graphics_D3D9_WriteTextureRect(const GraphSharedImage* shared, const RECT* imageRect, const RECT* textureRect,
                                   int usePool, IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight,
                                   int usedWidth, int usedHeight, const BASEIMAGE* image, const BASEIMAGE* alpha,
                                   const ColorFormat* format, int redAsAlpha, int transparent, int worker) {
  if (shared == nullptr || imageRect == nullptr || textureRect == nullptr || texture == nullptr || image == nullptr) {
    return -1;
  }
  const bool cube = shared->format.cubeMap != 0;
  const int faces = cube ? 6 : 1;
  const int rectWidth = imageRect->right - imageRect->left, rectHeight = imageRect->bottom - imageRect->top;
  if (rectWidth <= 0 || rectHeight <= 0) return 0;
  // The locked rectangle: one more column and row where the rectangle ends
  // at the used size inside a larger texture.
  const bool right = usedWidth < textureWidth && textureRect->right == usedWidth;
  // An image using 100 of 128 rows with a rectangle ending at 100 locks up to 101, and row 100
  // becomes a copy of row 99. A rectangle ending earlier, at 60 say, gets no extra row, since row
  // 60 belongs to the image.
  const bool down = usedHeight < textureHeight && textureRect->bottom == usedHeight;
  RECT lockRect = *textureRect;
  if (right) ++lockRect.right;
  if (down) ++lockRect.bottom;
  // Blocks are copied untouched only when the rectangle covers the full texture. In that case
  // right and down are both false, because the rectangle's end cannot equal both the texture size
  // and a smaller used size, so lockRect is the whole level.
  const bool wholeTexture = textureRect->left == 0 && textureRect->top == 0 && textureRect->right == textureWidth &&
                            textureRect->bottom == textureHeight;

  for (int face = 0; face < faces; ++face) {
    IDirect3DSurface9* level = nullptr;
    HRESULT got = cube ? D3D9Cube_GetCubeMapSurface_AnyThread(static_cast<IDirect3DCubeTexture9*>(texture),
                                                              static_cast<D3DCUBEMAP_FACES>(face), 0, &level, worker)
                       : D3D9Tex_GetSurfaceLevel_AnyThread(static_cast<IDirect3DTexture9*>(texture), 0, &level, worker);
    if (got != D3D_OK || level == nullptr) return -1;
    D3DSURFACE_DESC desc{};
    D3D9Surf_GetDesc(level, &desc);

    int pooled = -1;
    IDirect3DSurface9* target = level;
    D3DLOCKED_RECT locked{};
    HRESULT lock;
    if (usePool) {
      // Level 0 has the texture's size, so lockRect is valid on the pooled surface and on the
      // level alike.
      pooled = PooledSurface(textureWidth, textureHeight, desc.Format, worker);
      if (pooled < 0) {
        D3D9Unk_Release_AnyThread(level, worker);
        return -1;
      }
      target = SysMemSurfacePool.Entries[pooled].Surface;
      lock = D3D9Surf_LockRect_AnyThread(target, &locked, &lockRect, D3DLOCK_DISCARD, worker);
    } else {
      lock = D3D9Surf_LockRect_AnyThread(level, &locked, &lockRect, 0, worker);
    }
    if (lock != D3D_OK) {
      LogWriteUtf16(u"テクスチャのロックに失敗しました\n");
      // Both the pooled surface and the level reference are given back before leaving; a surface
      // kept lent would make later calls to PooledSurface wait for it.
      if (pooled >= 0) Graphics_D3D9_SysMemSurface_Release(pooled, worker);
      D3D9Unk_Release_AnyThread(level, worker);
      return -1;
    }

    const int kind = image->colorFormat.formatKind;
    if (wholeTexture && DxtOfKind(kind) != D3DFMT_UNKNOWN && DxtOfKind(kind) == desc.Format) {
      // The compressed blocks as they are, row of blocks by row of blocks.
      const int bits = image->colorFormat.colorDepth;
      // The faces of a compressed cube map lie one after another in the image. At 4 bits per pixel
      // a 256 by 256 face takes 32768 bytes, so face 2 starts at byte 65536.
      const size_t faceBytes = static_cast<size_t>(bits) * textureWidth * textureHeight / 8;
      // A block covers 16 pixels, which is bits * 2 bytes, and a width is rounded up to whole
      // blocks. At 4 bits per pixel and width 256 that gives 64 blocks of 8 bytes, 512 bytes a
      // row.
      const size_t blockRow = static_cast<size_t>((textureWidth + 3) / 4) * bits * 2;
      const uint8_t* from = static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(face) * faceBytes;
      for (int row = 0; row < (textureHeight + 3) / 4; ++row) {
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(row) * locked.Pitch, from + row * blockRow,
                    blockRow);
      }
    } else if (IsDxt(desc.Format)) {
      LogWriteUtf16(kDxtRefusal);  // nothing written; the face counts as done
    } else if (format != nullptr) {
      const uint8_t* pixels =
          static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(face) * image->height * image->pitch;
      // Stays null without an alpha image, and the alpha pitch and format passed below are then 0
      // and null. A cube map's alpha image holds its faces stacked like the colour image.
      const void* alphaPixels = nullptr;
      if (alpha != nullptr && alpha->pixels != nullptr) {
        alphaPixels =
            static_cast<const uint8_t*>(alpha->pixels) + static_cast<size_t>(face) * alpha->height * alpha->pitch;
      }
      // The transparent colour is turned into alpha only if the texture's format has alpha bits
      // and no alpha image supplies them; a given alpha image takes precedence.
      const bool keyToAlpha = transparent && format->alphaWidth != 0 && alphaPixels == nullptr;
      TranscodePixelRect(locked.pBits, locked.Pitch, format, pixels, image->pitch, &image->colorFormat, alphaPixels,
                         alphaPixels != nullptr ? alpha->pitch : 0, alphaPixels != nullptr ? &alpha->colorFormat : nullptr,
                         PixelPoint{0, 0}, *imageRect, 0, keyToAlpha ? 1 : 0, static_cast<int>(shared->transparentColor),
                         GetDitherMode(), 0, redAsAlpha, 0, 0);
      // Runs after the conversion because it copies pixels already in the texture's format.
      // locked.pBits points at the rectangle's top left pixel, so the offsets count from there and
      // not from the texture's corner.
      FillEdges(static_cast<uint8_t*>(locked.pBits), locked.Pitch, rectWidth, rectHeight, format->bytesPerPixel, right,
                down);
    }
    D3D9Surf_UnlockRect_AnyThread(target, worker);
    HRESULT copied = D3D_OK;
    if (pooled >= 0) {
      // lockRect is copied rather than textureRect, so the extra column and row reach the texture
      // too.
      POINT at{lockRect.left, lockRect.top};
      copied = D3D9Dev_UpdateSurface_AnyThread(target, &lockRect, level, &at, worker);
      Graphics_D3D9_SysMemSurface_Release(pooled, worker);
    }
    D3D9Unk_Release_AnyThread(level, worker);
    // Checked only after the pooled surface and the level have been released, so a failed copy
    // leaks neither.
    if (copied != D3D_OK) return -1;
  }
  return 0;
}

// Sets each output to 1 where image data of that kind must be decoded before the transfer, and to
// 0 where its blocks can be copied or it is not compressed. Either output pointer may be null.
void Graphics_D3D9_NeedsDecompression(const GraphSharedImage* shared, int sourceKind, int alphaKind, int* sourceOut,
                                      int* alphaOut) {
  auto needs = [&](int kind) {
    if (kind < 1 || kind > 7) return 0;
    // With no shared image, or one without a hardware texture, there is no block texture to
    // receive the data, so each compressed kind must be decoded.
    if (shared == nullptr || !shared->format.hardware) return 1;
    // Kinds 6 and 7 have no format in DxtOfKind, so no texture here can take them as they are.
    if (kind > 5) return 1;
    int number = shared->textureFormat;
    // A number outside the table gives UNKNOWN, which equals no format of kinds 1 to 5, so the
    // answer is to decode.
    D3DFORMAT texture = number >= 0 && number < KV_D3D9_TEXTURE_FORMATS ? D3D9Device.formats[number] : D3DFMT_UNKNOWN;
    return texture == DxtOfKind(kind) ? 0 : 1;
  };
  if (sourceOut != nullptr) *sourceOut = needs(sourceKind);
  if (alphaOut != nullptr) *alphaOut = needs(alphaKind);
}

// Writes all levels of every face in one of three ways: the image's blocks copied as they are, the
// image's own levels converted, or level 0 converted and the smaller levels computed from it.
// Returns 0 on success, for an empty rectangle and for a refused DXT texture, and -1 otherwise.
// Unlike Graphics_D3D9_WriteTextureRect it adds no edge column or row.
int Graphics_D3D9_WriteTextureMips(const GraphSharedImage* shared, const RECT* imageRect, const RECT* textureRect,
                                   int usePool, IDirect3DBaseTexture9* texture, int textureWidth, int textureHeight,
                                   const BASEIMAGE* image, const BASEIMAGE* alpha, const ColorFormat* format,
                                   int redAsAlpha, int transparent, int mipCount, int worker) {
  if (shared == nullptr || imageRect == nullptr || textureRect == nullptr || texture == nullptr || image == nullptr) {
    return -1;
  }
  const bool cube = shared->format.cubeMap != 0;
  const int faces = cube ? 6 : 1;
  const int levels = mipCount > 0 ? mipCount : 1;
  const int imageLevels = image->mipCount > 1 ? image->mipCount : 1;
  const int kind = image->colorFormat.formatKind;
  // Fetched only to learn the texture's real format, and released at once; WriteLevel fetches each
  // level's surface again.
  IDirect3DSurface9* top = LevelSurface(texture, cube, 0, 0, worker);
  if (top == nullptr) return -1;
  D3DSURFACE_DESC desc{};
  D3D9Surf_GetDesc(top, &desc);
  D3D9Unk_Release_AnyThread(top, worker);
  const bool wholeTexture = textureRect->left == 0 && textureRect->top == 0 && textureRect->right == textureWidth &&
                            textureRect->bottom == textureHeight;

  // The image must bring at least as many levels as the texture has, because compressed levels
  // cannot be computed here.
  if (wholeTexture && imageLevels >= levels && DxtOfKind(kind) != D3DFMT_UNKNOWN && DxtOfKind(kind) == desc.Format) {
    // Every face's and level's blocks as they are.
    const int bits = image->colorFormat.colorDepth;
    // One pointer runs through the data without resets: all levels of face 0, then all of face 1,
    // and so on. Levels must therefore be tightly packed in that order, and an image with more
    // levels than the texture would put later faces out of step.
    const uint8_t* data = static_cast<const uint8_t*>(image->pixels);
    for (int face = 0; face < faces; ++face) {
      int w = textureWidth, h = textureHeight;
      for (int level = 0; level < levels; ++level) {
        // Levels below 4 pixels still take one whole block. At 4 bits per pixel an 8 by 8 level is
        // two rows of 16 bytes, and the 4 by 4, 2 by 2 and 1 by 1 levels are one 8-byte block
        // each.
        size_t blockRow = static_cast<size_t>((w + 3) / 4) * bits * 2;
        int blockRows = (h + 3) / 4;
        RECT rect{0, 0, w, h};
        if (WriteLevel(texture, cube, face, level, rect, data, blockRow, blockRow, blockRows, usePool, worker) != 0) {
          return -1;
        }
        data += blockRow * blockRows;
        // Each side halves with rounding down but stops at 1, as Direct3D sizes its levels: 8 by 2
        // is followed by 4 by 1, 2 by 1 and 1 by 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
      }
    }
    return 0;
  }
  if (IsDxt(desc.Format)) {
    LogWriteUtf16(kDxtRefusal);
    return 0;
  }
  // Block copies need no pixel layout, so a null format is an error only from here on, where
  // pixels are converted.
  if (format == nullptr) return -1;
  const int bpp = format->bytesPerPixel;
  const int rectWidth = imageRect->right - imageRect->left, rectHeight = imageRect->bottom - imageRect->top;
  if (rectWidth <= 0 || rectHeight <= 0) return 0;

  // The image's own levels fit only when image, rectangle and texture all have the same size and
  // there are enough levels. An alpha image must have as many levels as the colour image,
  // otherwise the smaller levels would lack their alpha.
  const bool ownLevels = imageLevels >= levels && image->width == textureWidth && image->height == textureHeight &&
                         rectWidth == textureWidth && rectHeight == textureHeight &&
                         (alpha == nullptr || alpha->pixels == nullptr || alpha->mipCount >= image->mipCount);
  if (!ownLevels) {
    // The levels made here: level 0 converted into a power-of-two buffer,
    // each next level the previous one halved by a box filter.
    const int bufferWidth = PowerOfTwoAtLeast(rectWidth), bufferHeight = PowerOfTwoAtLeast(rectHeight);
    const size_t pitch = static_cast<size_t>(bufferWidth) * bpp;
    const size_t bytes = pitch * bufferHeight;
    // Two buffers of level 0's size take turns as source and destination of the halving. Both keep
    // the same pitch for every level, so a smaller level simply occupies the top left part.
    uint8_t* buffers[2] = {static_cast<uint8_t*>(KV_ALLOC(bytes)), static_cast<uint8_t*>(KV_ALLOC(bytes))};
    if (buffers[0] == nullptr || buffers[1] == nullptr) {
      LogWriteUtf16(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
      // Either allocation may have succeeded alone, so each is freed on its own test.
      if (buffers[0] != nullptr) KV_FREE(buffers[0]);
      if (buffers[1] != nullptr) KV_FREE(buffers[1]);
      return -1;
    }
    int result = 0;
    for (int face = 0; face < faces && result == 0; ++face) {
      // A rectangle 100 wide sits in a buffer 128 wide. Clearing gives the 28 columns beyond it a
      // known value before the halving reads them, and removes what the previous face left.
      std::memset(buffers[0], 0, bytes);
      const uint8_t* pixels =
          static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(face) * image->height * image->pitch;
      const void* alphaPixels = nullptr;
      if (alpha != nullptr && alpha->pixels != nullptr) {
        alphaPixels =
            static_cast<const uint8_t*>(alpha->pixels) + static_cast<size_t>(face) * alpha->height * alpha->pitch;
      }
      const bool keyToAlpha = transparent && format->alphaWidth != 0 && alphaPixels == nullptr;
      // The rectangle is converted to the buffer's top left corner, wherever it lies in the image
      // or texture. The halving below then works on pixels already in the texture's format.
      TranscodePixelRect(buffers[0], static_cast<int>(pitch), format, pixels, image->pitch, &image->colorFormat,
                         alphaPixels, alphaPixels != nullptr ? alpha->pitch : 0,
                         alphaPixels != nullptr ? &alpha->colorFormat : nullptr, PixelPoint{0, 0}, *imageRect, 0,
                         keyToAlpha ? 1 : 0, static_cast<int>(shared->transparentColor), GetDitherMode(), 0, redAsAlpha,
                         0, 0);
      // current is the index of the buffer holding the latest level, while w and h are that
      // level's size within it.
      int current = 0, w = bufferWidth, h = bufferHeight;
      for (int level = 0; level < levels; ++level) {
        if (level > 0) {
          // w and h are still the size of the source level here, so they must be halved after this
          // call and not before.
          HalvePixelRect(format, buffers[1 - current], static_cast<int>(pitch), buffers[current], static_cast<int>(pitch),
                         0, 0, 0, 0, w, h);
          w = w > 1 ? w / 2 : 1;
          h = h > 1 ? h / 2 : 1;
          current = 1 - current;
        }
        // The rectangle shrinks with the level: 64 to 192 becomes 32 to 96 on level 1 and 8 to 24
        // on level 3.
        RECT rect{textureRect->left >> level, textureRect->top >> level, textureRect->right >> level,
                  textureRect->bottom >> level};
        // A small rectangle can shrink to nothing, as 64 to 96 does on level 6, where both ends
        // reach 1. It is widened to one pixel so that the lock gets a rectangle that is not empty.
        if (rect.right == rect.left) ++rect.right;
        if (rect.bottom == rect.top) ++rect.bottom;
        if (WriteLevel(texture, cube, face, level, rect, buffers[current], pitch,
                       static_cast<size_t>(rect.right - rect.left) * bpp, rect.bottom - rect.top, usePool, worker) != 0) {
          // Leaves the level loop, and the face loop stops on result, so both buffers are still
          // freed below.
          result = -1;
          break;
        }
      }
    }
    KV_FREE(buffers[0]);
    KV_FREE(buffers[1]);
    return result;
  }

  // The image's own levels, face by face, each converted to the texture's
  // format (the image keeps the layout of its file, 24-bit pixels say).
  const size_t pitch = static_cast<size_t>(textureWidth) * bpp;
  // Sized for level 0, the largest, and reused for every level and face; each level is packed with
  // its own rowBytes as pitch.
  auto* buffer = static_cast<uint8_t*>(KV_ALLOC(pitch * textureHeight));
  if (buffer == nullptr) {
    LogWriteUtf16(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  const bool hasAlpha = alpha != nullptr && alpha->pixels != nullptr;
  const int keyToAlpha = transparent && format->alphaWidth != 0 && !hasAlpha ? 1 : 0;
  int result = 0;
  for (int face = 0; face < faces && result == 0; ++face) {
    int w = textureWidth, h = textureHeight;
    for (int level = 0; level < levels; ++level) {
      const size_t rowBytes = static_cast<size_t>(w) * bpp;
      RECT rect{0, 0, w, h};
      // The condition's order matters: the level is first converted into the buffer, and
      // WriteLevel runs only if that succeeded.
      if (ConvertBaseImagePlainLevel(image, hasAlpha ? alpha : nullptr, face, level, format, buffer,
                                     static_cast<int>(rowBytes), keyToAlpha, static_cast<int>(shared->transparentColor),
                                     GetDitherMode(), redAsAlpha) != 0 ||
          WriteLevel(texture, cube, face, level, rect, buffer, rowBytes, rowBytes, h, usePool, worker) != 0) {
        result = -1;
        break;
      }
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
  }
  KV_FREE(buffer);
  return result;
}

// A chosenFormat from 1 to 22 wins over the device's table: 2 gives A8R8G8B8, for example. Any
// other value falls back to the format that textureFormat selects, or to D3DFMT_UNKNOWN when that
// number lies outside the table.
D3DFORMAT Graphics_D3D9_FormatOfImage(const GraphSharedImage* image) {
  static const D3DFORMAT kExplicit[23] = {
      D3DFMT_UNKNOWN,     D3DFMT_R8G8B8,        D3DFMT_A8R8G8B8,     D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5,
      D3DFMT_X1R5G5B5,    D3DFMT_A1R5G5B5,      D3DFMT_A4R4G4B4,     D3DFMT_R3G3B2,       D3DFMT_A8R3G3B2,
      D3DFMT_X4R4G4B4,    D3DFMT_A2B10G10R10,   D3DFMT_G16R16,       D3DFMT_A8B8G8R8,     D3DFMT_X8B8G8R8,
      D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16,  D3DFMT_R16F,         D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F,
      D3DFMT_R32F,        D3DFMT_G32R32F,       D3DFMT_A32B32G32R32F};
  int chosen = image->format.chosenFormat;
  if (chosen >= 1 && chosen <= 22) return kExplicit[chosen];
  int number = image->textureFormat;
  return number >= 0 && number < KV_D3D9_TEXTURE_FORMATS ? D3D9Device.formats[number] : D3DFMT_UNKNOWN;
}

namespace {

// A graph's texture or surface may still be bound to a stage or as a target.
template <typename T>
void ReleaseSlot(T*& object) {
  if (object != nullptr) {
    // The state cache must drop the pointer before the release; otherwise a new object created at
    // the same address could pass for one still bound. The slot is then set to null, so releasing
    // it twice does no harm.
    Graphics_D3D9_StateCache_Forget(object);
    D3D9Unk_Release(object);
  }
  object = nullptr;
}

// Lets a failing step log and leave in one statement, as return Fail(...).
int Fail(const char16_t* line) {
  LogWriteUtf16(line);
  return -1;
}

}  // namespace

// Creates what each piece's slots still lack, so objects that exist are kept; the depth surface is
// the exception and is made anew. Returns 0 at once for images without hardware textures. After a
// failure the pieces already made stay in place, to be freed by
// Graphics_D3D9_ReleaseImageTextures.
int Graphics_D3D9_CreateImageTextures(GraphSharedImage* image, int worker) {
  if (!D3D9Dev_Exists()) return -1;
  if (!image->format.hardware) return 0;
  int number = image->textureFormat;
  if (number < 0 || number >= KV_D3D9_TEXTURE_FORMATS || D3D9Device.formats[number] == D3DFMT_UNKNOWN) {
    return Fail(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
  }
  TextureFormatDesc& desc = image->format;
  const bool cube = desc.cubeMap != 0;
  const bool target = desc.renderTarget != 0;
  const UINT levels = static_cast<UINT>(image->mipCount > 1 ? image->mipCount : 1);
  for (int p = 0; p < image->pieceCount; ++p) {
    GraphTexturePiece& piece = image->pieces[p];
    D3D9TextureData* t = D3D9TextureOf(piece);
    // The change is stored in the shared image, where Graphics_D3D9_TransferImage later reads it
    // to choose the pooled path.
    if (D3D9Obj_IsEx()) desc.managed = 0;  // 9Ex has no managed pool
    const D3DFORMAT format = Graphics_D3D9_FormatOfImage(image);
    const UINT w = static_cast<UINT>(piece.textureWidth), h = static_cast<UINT>(piece.textureHeight);
    if (target && !cube) {
      D3DMULTISAMPLE_TYPE count = static_cast<D3DMULTISAMPLE_TYPE>(desc.multiSampleCount);
      DWORD quality = desc.multiSampleQuality;
      // Count and quality are passed by address and may come back changed, so the tests and the
      // depth surface below use the adjusted values.
      if (count != D3DMULTISAMPLE_NONE) D3D9Obj_FitMultiSample_AnyThread(format, &count, &quality, 0, worker);
      if (count != D3DMULTISAMPLE_NONE && t->multisample == nullptr &&
          D3D9Dev_CreateRenderTarget_AnyThread(w, h, format, count, quality, FALSE, &t->multisample, nullptr, worker) !=
              D3D_OK) {
        return Fail(u"書き込み専用サーフェスの作成に失敗しました\n");
      }
      // Direct3D 9 wants a depth surface with the same multisampling as its render target. If just
      // one of screen and image is multisampled, the screen's depth surface cannot serve, so the
      // image gets its own even without hasDepthBuffer.
      const bool differs = (GraphicsSystem.multiSampleCount != 0) != (count != D3DMULTISAMPLE_NONE);
      ReleaseSlot(t->depth);
      if (differs || image->hasDepthBuffer) {
        // The index is held within 0 to 2: -1 becomes 0 and 5 becomes 2.
        int index = image->depthFormat < 0 ? 0 : image->depthFormat > 2 ? 2 : image->depthFormat;
        if (D3D9Dev_CreateDepthStencilSurface_AnyThread(w, h, D3D9Device.depthFormats[index], count, quality, FALSE,
                                                        &t->depth, nullptr, worker) != D3D_OK) {
          return Fail(u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
        }
      }
    }
    if (t->texture == nullptr) {
      const DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
      // Direct3D allows render targets only in the default pool, so the managed setting is ignored
      // for them.
      const D3DPOOL pool = desc.managed && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
      if (cube) {
        IDirect3DCubeTexture9* made = nullptr;
        // Cube faces are square, so only the width is passed.
        if (D3D9Dev_CreateCubeTexture_AnyThread(w, levels, usage, format, pool, &made, nullptr, worker) != D3D_OK) {
          return Fail(u"キューブマップテクスチャの作成に失敗しました\n");
        }
        t->texture = made;
      } else {
        IDirect3DTexture9* made = nullptr;
        if (D3D9Dev_CreateTexture_AnyThread(w, h, levels, usage, format, pool, &made, nullptr, worker) != D3D_OK) {
          return Fail(u"テクスチャの作成に失敗しました\n");
        }
        t->texture = made;
      }
    }
    const int faces = cube ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
      // A plain texture fills only slot 0 and a cube map slots 0 to 5. Each surface carries its
      // own reference, and a filled slot is skipped so that its reference is not overwritten and
      // lost.
      if (t->surfaces[face] != nullptr) continue;
      HRESULT got = cube ? D3D9Cube_GetCubeMapSurface_AnyThread(static_cast<IDirect3DCubeTexture9*>(t->texture),
                                                                static_cast<D3DCUBEMAP_FACES>(face), 0,
                                                                &t->surfaces[face], worker)
                         : D3D9Tex_GetSurfaceLevel_AnyThread(static_cast<IDirect3DTexture9*>(t->texture), 0,
                                                             &t->surfaces[face], worker);
      if (got != D3D_OK) {
        return Fail(cube ? u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                         : u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
      }
    }
    if (target) {
      // A new render target has undefined contents. The fill runs on each call, so a target whose
      // texture was kept is cleared as well.
      for (int face = 0; face < faces; ++face) D3D9Dev_ColorFill_AnyThread(t->surfaces[face], nullptr, 0, worker);
    }
  }
  return 0;
}

// Every slot is left null, so a second call finds nothing to release and
// Graphics_D3D9_CreateImageTextures can build the textures again. The level surfaces hold
// references of their own and must go too, or the texture would stay alive.
void Graphics_D3D9_ReleaseImageTextures(GraphSharedImage* image) {
  if (!image->format.hardware) return;
  for (int p = 0; p < image->pieceCount; ++p) {
    D3D9TextureData* t = D3D9TextureOf(image->pieces[p]);
    for (IDirect3DSurface9*& s : t->surfaces) ReleaseSlot(s);
    ReleaseSlot(t->multisample);
    ReleaseSlot(t->depth);
    ReleaseSlot(t->texture);
  }
}

// Asks the pool for a texture of the piece's exact shape, including cube flag and format; a
// mipCount of 0 or 1 asks for one level.
int Graphics_D3D9_SysMemTexture_GetForPiece(const GraphSharedImage* image, const GraphTexturePiece* piece, int worker) {
  return Graphics_D3D9_SysMemTexture_Get(image->format.cubeMap, piece->textureWidth, piece->textureHeight,
                                         image->mipCount > 1 ? image->mipCount : 1, Graphics_D3D9_FormatOfImage(image),
                                         worker);
}

// Copies the source rectangle of an image to destX, destY of a graph, split over the textures it
// is stored in. Returns 0 on success or for an empty rectangle and -1 on failure, when pieces
// handled earlier keep their new pixels.
int Graphics_D3D9_TransferImage(const RECT* source, int destX, int destY, int handle, const BASEIMAGE* image,
                                const BASEIMAGE* alpha, int redAsAlpha, int transparent, int pieceMode, int worker) {
  if (!D3D9Dev_Exists()) return -1;
  if (source == nullptr || image == nullptr) return -1;
  // Drawing queued so far must be sent out before the texture changes, or it would show the new
  // pixels. Batched model drawing is flushed only when worker is 0.
  Backend_FlushVertices(worker);
  if (!worker) MV1_FlushBatchedDraw();
  if (source->right - source->left <= 0 || source->bottom - source->top <= 0) return 0;
  GraphHandleData* graph = Graph_Lookup(handle, worker);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  GraphSharedImage* shared = graph->shared;
  const bool block = DxtOfKind(image->colorFormat.formatKind) != D3DFMT_UNKNOWN;
  const ColorFormat* format = Graphics_D3D9_ColorFormatFromD3DFormat(Graphics_D3D9_FormatOfImage(shared));
  // A block image may go on without a pixel format, since its blocks can be copied without
  // conversion.
  if (format == nullptr && !block) return -1;
  const int width = source->right - source->left, height = source->bottom - source->top;
  const PixelPoint base{static_cast<int>(source->left), static_cast<int>(source->top)};
  // Textures of the default pool cannot be locked: they are written through
  // a pooled system-memory surface.
  const int usePool = shared->format.managed && !shared->format.renderTarget ? 0 : 1;
  auto transfer = [&](const GraphTexturePiece& piece, const RECT& textureRect, const RECT& imageRect) {
    // A piece without a texture makes the whole transfer fail instead of being skipped.
    IDirect3DBaseTexture9* texture = reinterpret_cast<const D3D9TextureData*>(piece.texture->bytes)->texture;
    if (texture == nullptr) return -1;
    if (shared->mipCount <= 1) {
      return Graphics_D3D9_WriteTextureRect(shared, &imageRect, &textureRect, usePool, texture, piece.textureWidth,
                                            piece.textureHeight, piece.usedWidth, piece.usedHeight, image, alpha,
                                            format, redAsAlpha, transparent, worker);
    }
    return Graphics_D3D9_WriteTextureMips(shared, &imageRect, &textureRect, usePool, texture, piece.textureWidth,
                                          piece.textureHeight, image, alpha, format, redAsAlpha, transparent,
                                          shared->mipCount, worker);
  };
  // Mode 1 goes through all pieces of the shared image; any other value goes through this graph's
  // own draw pieces, which limits the write to the part the graph shows.
  if (pieceMode == 1) {
    for (int p = 0; p < shared->pieceCount; ++p) {
      RECT tex{}, src{};
      // A nonzero result from the clipping skips the piece, which is no error. tex and src are the
      // matching parts of texture and image.
      if (Graph_ClipTextureRect(&shared->pieces[p], width, height, destX, destY, base, &tex, &src, block) != 0) continue;
      if (transfer(shared->pieces[p], tex, src) != 0) return -1;
    }
  } else {
    for (int p = 0; p < graph->drawPieceCount; ++p) {
      const GraphDrawPiece& tile = graph->drawPieces[p];
      RECT tex{}, src{};
      if (Graph_ClipTileRect(&tile, width, height, destX, destY, base, &tex, &src, block) != 0) continue;
      if (transfer(*tile.piece, tex, src) != 0) return -1;
    }
  }
  return 0;
}

// wholeImage is handed on as pieceMode, so exactly the value 1 selects the shared image's pieces.
int D3D9_TransferImage(const RECT* source, int destX, int destY, int graph, const BASEIMAGE* image,
                       const BASEIMAGE* alpha, int redAsAlpha, int transparent, int wholeImage, int worker) {
  return Graphics_D3D9_TransferImage(source, destX, destY, graph, image, alpha, redAsAlpha, transparent, wholeImage,
                                     worker);
}
int D3D9_CreateImageTextures(GraphSharedImage* image, int worker) { return Graphics_D3D9_CreateImageTextures(image, worker); }
void D3D9_ReleaseImageTextures(GraphSharedImage* image) { Graphics_D3D9_ReleaseImageTextures(image); }
// Compressed image data is decoded unless the texture it goes to holds
// blocks of the same kind.
void D3D9_NeedsImageDecode(const GraphBackendTexture* texture, int kind, int* decode, int alphaKind, int* alphaDecode) {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  // Unlike Graphics_D3D9_NeedsDecompression, this asks the created surface for its format instead
  // of the device's table. Without a texture or surface the format stays UNKNOWN, and kinds 1 to 5
  // are then decoded.
  const D3D9TextureData* t = texture != nullptr ? reinterpret_cast<const D3D9TextureData*>(texture->bytes) : nullptr;
  if (t != nullptr && t->surfaces[0] != nullptr) {
    D3DSURFACE_DESC desc{};
    if (D3D9Surf_GetDesc(t->surfaces[0], &desc) == D3D_OK) format = desc.Format;
  }
  // Kinds outside 1 to 7 need no decoding, 6 and 7 do in any case, and 1 to 5 do unless the
  // texture's format matches.
  auto needs = [&](int k) { return k < 1 || k > 7 ? 0 : k > 5 ? 1 : format == DxtOfKind(k) ? 0 : 1; };
  if (decode != nullptr) *decode = needs(kind);
  if (alphaDecode != nullptr) *alphaDecode = needs(alphaKind);
}
