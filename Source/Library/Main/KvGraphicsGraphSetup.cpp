// Korvan: setting a graph handle up: the texture description and its format
// number, the cutting of a large image into texture pieces, the shared image
// with its device textures or software MEMIMG, and the draw pieces through
// which a graph shows its part of the shared image.
// Leans on the handles, the software renderer and the back-end dispatch.
#include <algorithm>
#include <cstring>

#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

// Also the length of the size arrays in Graph_BuildPieceGrid, which Graph_ListTextureSizes fills
// without being told their length.
constexpr int KV_GRAPH_MAX_AXIS_PIECES = 32;
// Bounds the whole grid, and so is tighter than the axis limit: 16 by 16 pieces just fit, 32 by 32
// do not.
constexpr int KV_GRAPH_MAX_PIECES = 256;
constexpr int KV_GRAPH_MAX_DIMENSION = 0xFFFF;  // piece grid sizes are 16-bit

// Narrower than the range 1 to 11 to which TextureFormatIndexFromDesc gives fixed numbers: kinds 8
// to 11 are not rounded to blocks of four.
bool IsBlockKind(int kind) { return kind >= 1 && kind <= 7; }

int ScreenDepth() { return GraphicsSystem.colorBitDepth == 0 ? 16 : GraphicsSystem.colorBitDepth; }

// A planned texture, placed in image pixels. The plan is made before anything is allocated,
// because the piece count sets the size of the allocation.
struct GridEntry {
  int32_t x, y, width, height;
};

}  // namespace

// ---------------------------------------------------------------------------
// Format description and number

int Graph_BuildTextureFormat(const GraphCreateSettings* s, int width, int height, int alpha, int paletteFlag,
                             int paletteBits, int formatKind, int mipCount, TextureFormatDesc* desc) {
  *desc = TextureFormatDesc{};
  bool hardware = Graphics_IsHardwareMode();
  desc->hardware = hardware ? 1 : 0;
  desc->cubeMap = s->cubeMap ? 1 : 0;
  desc->managed = s->managed ? 1 : 0;
  desc->movieTexture = s->movieTexture ? 1 : 0;
  desc->chosenFormat = static_cast<uint8_t>(s->chosenFormat);
  desc->formatKind = static_cast<uint8_t>(formatKind);
  int mips;
  // An explicit mipCount wins over the settings, and -1 in the settings asks for the full chain.
  if (mipCount > 0) {
    mips = mipCount;
  } else if (s->mipLevels == -1) {
    // One level per halving of the larger side down to 1 x 1.
    mips = 1;
    // A 256 x 64 image halves eight times from 256 to 1, giving 9 levels.
    for (int side = std::max(width, height); side > 1; side /= 2) mips++;
  } else {
    mips = s->mipLevels <= 0 ? 1 : s->mipLevels;
  }
  // Capped because the field is one byte, in which 256 would wrap to 0.
  desc->mipLevels = static_cast<uint8_t>(std::min(mips, 255));
  // A render target takes its alpha from its own setting and ignores the alpha argument. The
  // single mip level set here is final only in software; the hardware part below replaces it.
  if (s->renderTarget) {
    desc->renderTarget = 1;
    desc->alpha = s->renderTargetAlpha ? 1 : 0;
    desc->mipLevels = 1;
    desc->alphaTest = 0;
    desc->blendImage = 0;
    desc->managed = 0;
  } else {
    desc->alpha = alpha ? 1 : 0;
    desc->alphaTest = s->alphaTest ? 1 : 0;
    desc->blendImage = s->blendImage ? 1 : 0;
  }
  if (hardware) {
    // An explicit depth comes first, then 32 for alpha, then the screen's depth, so an opaque
    // texture follows a 16-bit screen.
    int depth = s->colorBitDepth != 0 ? s->colorBitDepth : (desc->alpha ? 32 : ScreenDepth());
    desc->colorBitDepth = static_cast<uint8_t>(depth);
    if (s->channelCount != 0) {
      desc->channelCount = static_cast<uint8_t>(s->channelCount);
      desc->floatFlag = s->floatFlag ? 1 : 0;
      desc->channelBitDepth = static_cast<uint8_t>(s->channelBitDepth);
    }
    // Full alpha displaces the alpha test, so on hardware the two flags are never left set
    // together.
    if (desc->alpha) desc->alphaTest = 0;
    if (desc->blendImage) {
      desc->colorBitDepth = 32;
      desc->alpha = 1;
      desc->alphaTest = 0;
      desc->renderTarget = 0;
    }
    if (desc->renderTarget) {
      desc->mipLevels = static_cast<uint8_t>(std::clamp(s->renderTargetMipLevels, 1, 255));
      desc->channelCount = static_cast<uint8_t>(s->renderTargetChannelCount);
      // Set again because the assignment further up is skipped when channelCount is 0.
      desc->channelBitDepth = static_cast<uint8_t>(s->channelBitDepth);
      desc->floatFlag = s->renderTargetFloat ? 1 : 0;
      desc->multiSampleCount = static_cast<uint8_t>(std::clamp(s->multiSampleCount, 0, 16));
      desc->multiSampleQuality = static_cast<uint8_t>(std::clamp(s->multiSampleQuality, 0, 255));
    }
    // Comes last so that the palette's depth overrides the ones chosen above; any paletteBits
    // other than 4 counts as 8. TextureFormatIndexFromDesc recognises a hardware palette by this
    // depth.
    if (paletteFlag) desc->colorBitDepth = static_cast<uint8_t>(paletteBits == 4 ? 4 : 8);
  } else {
    // Clears what the common part filled in for hardware textures. Alpha is kept, but unlike on
    // hardware it does not raise the depth to 32.
    desc->formatKind = 0;
    desc->mipLevels = 0;
    desc->cubeMap = 0;
    desc->managed = 0;
    desc->alphaTest = 0;
    desc->channelCount = 0;
    desc->channelBitDepth = 0;
    desc->floatFlag = 0;
    desc->multiSampleCount = 0;
    desc->multiSampleQuality = 0;
    desc->colorBitDepth = static_cast<uint8_t>(s->colorBitDepth != 0 ? s->colorBitDepth : ScreenDepth());
    desc->palette = paletteFlag ? 1 : 0;
    desc->renderTarget = desc->blendImage ? 0 : 1;
    desc->softwareImage = 1;
  }
  return 0;
}

int TextureFormatIndexFromDesc(const TextureFormatDesc* d) {
  // Tested first because a format kind settles the number by itself: kinds 1 to 11 become 12 to
  // 22, whatever the depth or alpha.
  if (d->formatKind >= 1 && d->formatKind <= 11) return 11 + d->formatKind;
  int depth = d->colorBitDepth;
  int channelBits = d->channelBitDepth;
  if (d->channelCount == 1 || d->channelCount == 2) {
    bool two = d->channelCount == 2;
    bool smaller;
    if (channelBits != 0) {
      smaller = d->floatFlag ? channelBits < 32 : channelBits < 16;
    } else {
      int limit = d->floatFlag ? 32 : 16;
      // Without a channel size the pixel depth decides: two integer channels need 32 bits to count
      // as the larger format, one needs 16.
      smaller = depth < (two ? limit * 2 : limit);
    }
    // One channel gives 27 to 30, two give 31 to 34. Two 16-bit integer channels make 31 + 0 + 1 =
    // 32, and as a render target 46.
    int number = (two ? 31 : 27) + (d->floatFlag ? 2 : 0) + (smaller ? 0 : 1);
    return d->renderTarget ? number + 14 : number;
  }
  if (depth == 4 || depth == 8) {
    // Depths 4 and 8 give 0 and 1 when opaque, 2 and 3 with alpha, 4 and 5 with the alpha test.
    int base = d->alpha ? 2 : (d->alphaTest ? 4 : 0);
    return base + (depth == 4 ? 0 : 1);
  }
  // A float format is the smaller one below 32 bits a channel, or, without a
  // channel size, below 128 bits a pixel.
  bool smallFloat = channelBits != 0 ? channelBits < 32 : depth < 128;
  if (d->renderTarget) {
    if (d->floatFlag) return smallFloat ? 39 : 40;
    if (channelBits > 8) return 38;
    if (d->alpha || d->alphaTest) return 37;
    return depth == 16 ? 35 : 36;
  }
  if (d->floatFlag) return smallFloat ? 25 : 26;
  if (channelBits > 8) return 24;
  int base = d->alpha ? 8 : (d->alphaTest ? 10 : 6);
  // With alpha, 16 bits give 8 and any other depth left here gives 9.
  return base + (depth == 16 ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Texture sizes

int Graph_ListTextureSizes(int size, int maxOverride, int blockCompressed, int16_t* sizes) {
  int maximum = maxOverride != 0 ? maxOverride : GraphicsSystem.maxTextureSize;
  if (maximum <= 0) maximum = 16384;  // a device that reported nothing
  int minimum = blockCompressed ? 4 : 1;
  if (size <= 0 || size > KV_GRAPH_MAX_DIMENSION) return -1;
  // Powers of two are forced only if the device requires them and has no conditional support for
  // other sizes.
  bool powerOfTwo = GraphicsSystem.pow2Only && !GraphicsSystem.nonPow2Conditional;
  if (!powerOfTwo && size <= maximum) {
    // Block formats are rounded up to whole blocks of four, so 130 becomes 132.
    sizes[0] = static_cast<int16_t>(blockCompressed ? (size + 3) / 4 * 4 : size);
    return 1;
  }
  if (size <= minimum) {
    sizes[0] = static_cast<int16_t>(minimum);
    return 1;
  }
  // Finds the largest size, halving from the maximum, that does not exceed the image. If it was
  // halved at all, one texture is enough: with a maximum of 1024, 300 brings f to 256 and takes
  // 512, while 256 takes 256 exactly.
  int f = maximum;
  while (f > size && f > minimum) f /= 2;
  if (2 * f <= maximum) {
    sizes[0] = static_cast<int16_t>(f < size ? 2 * f : f);
    return 1;
  }
  int count = 0;
  int rest = size;
  for (;;) {
    if (count == KV_GRAPH_MAX_AXIS_PIECES) return -1;
    sizes[count++] = static_cast<int16_t>(f);
    rest -= f;
    if (rest <= 0) break;
    // When the rest would fill more than three quarters of another piece, the last one is doubled
    // instead. With a maximum of 1024, a size of 1500 gives 1024, then 256 with 220 left; 220
    // exceeds 192, so the result is 1024 and 512.
    if (rest > f * 3 / 4 && f < maximum) {
      sizes[count - 1] = static_cast<int16_t>(2 * f);
      break;
    }
    while (f > rest && f > minimum) f /= 2;
  }
  // Two equal pieces at the end arise when f cannot go below the minimum. A block-compressed 1030
  // with a maximum of 1024 yields 1024, 4, 4, which becomes 1024, 8. Full-size pieces are not
  // merged, as the double would exceed the maximum.
  if (count >= 2 && sizes[count - 1] == sizes[count - 2] && sizes[count - 1] * 2 <= maximum) {
    sizes[count - 2] = static_cast<int16_t>(sizes[count - 2] * 2);
    count--;
  }
  return count;
}

// The grid of texture pieces of a hardware image; the count, or -1 beyond
// the grid's limits.
static int Graph_BuildPieceGrid(const GraphCreateSettings* s, int width, int height, int blockCompressed,
                                GridEntry* grid) {
  int16_t widths[KV_GRAPH_MAX_AXIS_PIECES], heights[KV_GRAPH_MAX_AXIS_PIECES];
  int columns = Graph_ListTextureSizes(width, s->maxTextureSize, blockCompressed, widths);
  int rows = Graph_ListTextureSizes(height, s->maxTextureSize, blockCompressed, heights);
  if (columns < 0 || rows < 0 || columns * rows > KV_GRAPH_MAX_PIECES) return -1;
  // A render target has to fit into a single texture.
  if (s->renderTarget && (columns > 1 || rows > 1)) return -1;
  int count = 0;
  for (int r = 0, y = 0; r < rows; y += heights[r], r++) {
    // Pieces lie edge to edge, row by row. The last column or row may reach past the image;
    // Graph_SetupHandle works out how much of it is used.
    for (int c = 0, x = 0; c < columns; x += widths[c], c++) grid[count++] = GridEntry{x, y, widths[c], heights[r]};
  }
  if (GraphicsSystem.squareTexturesOnly) {
    int original = count;
    for (int i = 0; i < original; i++) {
      GridEntry e = grid[i];
      if (e.width == e.height) continue;
      int side = std::min(e.width, e.height);
      int extra = std::max(e.width, e.height) / side - 1;
      if (count + extra > KV_GRAPH_MAX_PIECES) return -1;
      // The first square stays in place and the others go to the end of the grid, so the row order
      // is lost here. A 1024 x 256 piece becomes four 256 squares at x offsets 0, 256, 512 and
      // 768.
      grid[i].width = grid[i].height = side;
      for (int k = 1; k <= extra; k++) {
        grid[count++] = e.width > e.height ? GridEntry{e.x + k * side, e.y, side, side}
                                           : GridEntry{e.x, e.y + k * side, side, side};
      }
    }
  }
  return count;
}

// ---------------------------------------------------------------------------
// Handle set-up

int Graph_SetupHandle(const GraphCreateSettings* s, int handle, int width, int height, int alpha, int paletteFlag,
                      int paletteBits, int formatKind, int mipCount, int inWorker) {
  GraphHandleData* graph = Graph_Lookup(handle, 1);
  if (graph == nullptr) return -1;
  if (width <= 0 || height <= 0 || width > KV_GRAPH_MAX_DIMENSION || height > KV_GRAPH_MAX_DIMENSION) return -1;
  TextureFormatDesc desc;
  Graph_BuildTextureFormat(s, width, height, alpha, paletteFlag, paletteBits, formatKind, mipCount, &desc);
  bool block = IsBlockKind(desc.formatKind);

  GridEntry grid[KV_GRAPH_MAX_PIECES];
  int pieceCount = 0;
  if (desc.hardware) {
    if (s->platformTexture != nullptr) {
      // A texture supplied from outside is taken as one piece of the full size, without the
      // splitting or the device's size limits.
      grid[0] = GridEntry{0, 0, width, height};
      pieceCount = 1;
    } else {
      pieceCount = Graph_BuildPieceGrid(s, width, height, block, grid);
      if (pieceCount < 0) return -1;
    }
  }

  // The shared image, its pieces and their texture records form one block, each part starting at a
  // multiple of 16. In software pieceCount is 0 and the last two parts are empty.
  size_t bytes = sizeof(GraphSharedImage);
  bytes = (bytes + 15) / 16 * 16;
  size_t piecesOffset = bytes;
  bytes += static_cast<size_t>(pieceCount) * sizeof(GraphTexturePiece);
  bytes = (bytes + 15) / 16 * 16;
  size_t texturesOffset = bytes;
  bytes += static_cast<size_t>(pieceCount) * sizeof(GraphBackendTexture);
  auto* shared = static_cast<GraphSharedImage*>(KV_CALLOC(bytes));
  if (shared == nullptr) {
    LogWriteUtf16(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    return -1;
  }
  // The new block is allocated first, so up to this point a failure leaves the graph with its old
  // image. The view in memImg goes before the shared image whose pixels it shows.
  if (graph->shared != nullptr) {  // a set-up again: the old image goes with this graph's share
    MemImg_Release(&graph->memImg);
    Graph_ReleaseSharedImage(graph->shared);
    graph->shared = nullptr;
  }
  // From here the image belongs to the graph, and the failure returns below leave it attached.
  graph->shared = shared;
  shared->movie = -1;
  shared->format = desc;
  shared->transparentColor = s->transparentColor;
  shared->platformTexture = s->platformTexture;
  shared->refCount = 1;
  shared->width = width;
  shared->height = height;
  // Integer and float geometry are both reset to the whole image, since Graph_BuildDrawPieces
  // reads from both.
  graph->x = graph->y = 0;
  graph->xF = graph->yF = 0.0f;
  graph->width = width;
  graph->height = height;
  graph->widthF = static_cast<float>(width);
  graph->heightF = static_cast<float>(height);
  graph->internal = s->internal;
  graph->keepOnDeleteAll = s->keepOnDeleteAll;

  if (desc.hardware) {
    shared->textureFormat = TextureFormatIndexFromDesc(&desc);
    shared->mipCount = desc.mipLevels;
    shared->pieceCount = pieceCount;
    shared->pieces = reinterpret_cast<GraphTexturePiece*>(reinterpret_cast<uint8_t*>(shared) + piecesOffset);
    auto* textures = reinterpret_cast<GraphBackendTexture*>(reinterpret_cast<uint8_t*>(shared) + texturesOffset);
    for (int i = 0; i < pieceCount; i++) {
      GraphTexturePiece& p = shared->pieces[i];
      p.texture = &textures[i];
      p.x = grid[i].x;
      p.y = grid[i].y;
      p.textureWidth = grid[i].width;
      p.textureHeight = grid[i].height;
      // Cuts off the part of the texture beyond the image: at width 1500 the 512-wide piece at x
      // 1024 uses 476.
      p.usedWidth = std::min(p.textureWidth, width - p.x);
      p.usedHeight = std::min(p.textureHeight, height - p.y);
    }
    if (desc.renderTarget && s->renderTargetDepthBuffer) {
      shared->hasDepthBuffer = 1;
      shared->depthFormat = s->depthBitDepth == 24 ? 1 : (s->depthBitDepth == 32 ? 2 : 0);
    }
    // The pieces must be filled in by now, since the back end is given nothing but the shared
    // image to work from.
    if (Backend_CreateImageTextures(shared, inWorker) != 0) return -1;
  } else if (desc.blendImage) {
    if (MemImg_Create(&shared->memImg, width, height, -1, 0, MEMIMG_COLOR_SINGLE8, 0, 0, 0, nullptr) != 0) {
      LogWriteUtf16(u"ブレンド画像用メモリイメージの作成に失敗しました\n");
      return -1;
    }
    shared->textureFormat = KV_TEXFMT_SOFT_32;
  } else {
    // Every depth other than 16 is stored as XRGB8.
    int type = desc.colorBitDepth == 16 ? MEMIMG_COLOR_RGB565 : MEMIMG_COLOR_XRGB8;
    int usePalette = desc.palette;
    // A palette image carries no alpha channel, even if the description asks for one.
    int useAlpha = usePalette ? 0 : desc.alpha;
    int transparent = 0xFFFF;
    if (!usePalette) {
      const ColorFormat* format = MemImg_LookupColorFormat(type, useAlpha, 0);
      uint32_t key = s->transparentColor;
      // The key is split as 0xRRGGBB, so 0xFF8040 gives 0xFF, 0x80 and 0x40, and is packed into
      // the image's own pixel format. A palette image keeps 0xFFFF instead.
      transparent = static_cast<int>(PackColorForFormat(format, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 0));
    }
    if (MemImg_Create(&shared->memImg, width, height, -1, transparent, type, usePalette, useAlpha, 1, nullptr) != 0) {
      LogWriteUtf16(u"メモリイメージの作成に失敗しました\n");
      return -1;
    }
    shared->textureFormat = type == MEMIMG_COLOR_RGB565 ? (useAlpha ? KV_TEXFMT_SOFT_16_ALPHA : KV_TEXFMT_SOFT_16)
                                                        : (useAlpha ? KV_TEXFMT_SOFT_32_ALPHA : KV_TEXFMT_SOFT_32);
  }
  return Graph_BuildDrawPieces(handle, 0, inWorker);
}

// ---------------------------------------------------------------------------
// Draw pieces

namespace {

// Whether a piece at p of used length u overlaps the graph's g .. g + n.
bool OverlapsInt(int g, int n, int p, int u) { return g < p ? p < g + n : g < p + u; }
bool OverlapsFloat(float g, float n, float p, float u) { return (g >= p && g < p + u) || (g <= p && p < g + n); }

// One axis of a draw piece: destination and source offsets and the length.
void PieceAxisInt(int g, int n, int p, int u, int32_t* dest, int32_t* src, int32_t* length) {
  // For a graph at 200 with length 100 over two 256-wide pieces, the first gives dest 0, src 200,
  // length 56 and the second dest 56, src 0, length 44. Callers must have checked the overlap, or
  // the length could be zero or negative.
  if (g < p) {
    *dest = p - g;
    *src = 0;
    *length = std::min(u, g + n - p);
  } else {
    *dest = 0;
    *src = g - p;
    *length = std::min(n, p + u - g);
  }
}

void PieceAxisFloat(float g, float n, float p, float u, float* dest, float* src, float* length) {
  if (g < p) {
    *dest = p - g;
    *src = 0.0f;
    *length = std::min(u, g + n - p);
  } else {
    *dest = 0.0f;
    *src = g - p;
    *length = std::min(n, p + u - g);
  }
}

// The integer twins of a float axis: truncated positions, and a length that
// covers a fraction above 0.01 without passing the piece's used length.
void PieceAxisTruncate(float dest, float src, float length, int used, int32_t* destI, int32_t* srcI,
                       int32_t* lengthI) {
  *destI = static_cast<int32_t>(dest);
  *srcI = static_cast<int32_t>(src);
  *lengthI = static_cast<int32_t>(src + length - static_cast<float>(*srcI));
  // With src 1.5 and length 2.7 the end is 4.2: srcI is 1, lengthI 3, and the remaining 0.2 adds a
  // pixel to make 4. If the piece uses only 4 pixels, the length goes back to 3. The threshold
  // keeps rounding noise from adding a pixel.
  float left = src + length - static_cast<float>(*srcI) - static_cast<float>(*lengthI);
  if (left > 0.01f) {
    ++*lengthI;
    if (*srcI + *lengthI > used) *lengthI = used - *srcI;
  }
}

}  // namespace

// Derives everything drawn from the graph's position and size, so it has to run again after those
// change. floatGeometry selects which set of fields is read; the other form of each piece is
// computed from it.
int Graph_BuildDrawPieces(int handle, int floatGeometry, int) {
  GraphHandleData* graph = Graph_Lookup(handle, 1);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  GraphSharedImage* shared = graph->shared;
  // A software graph has no draw pieces; it shows its part through a view into the shared MEMIMG,
  // and the previous view is released first.
  if (!shared->format.hardware) {
    MemImg_Release(&graph->memImg);
    MemImg_MakeView(&graph->memImg, &shared->memImg, graph->x, graph->y, graph->width, graph->height);
    return MemImg_IsValid(&graph->memImg) ? 0 : -1;
  }
  // Overlapping pieces are collected as indices first, because their number must be known before
  // the handle record can be enlarged.
  int used[KV_GRAPH_MAX_PIECES];
  int count = 0;
  for (int i = 0; i < shared->pieceCount; i++) {
    const GraphTexturePiece& p = shared->pieces[i];
    bool overlap = floatGeometry
                       ? OverlapsFloat(graph->xF, graph->widthF, static_cast<float>(p.x), static_cast<float>(p.usedWidth)) &&
                             OverlapsFloat(graph->yF, graph->heightF, static_cast<float>(p.y),
                                           static_cast<float>(p.usedHeight))
                       : OverlapsInt(graph->x, graph->width, p.x, p.usedWidth) &&
                             OverlapsInt(graph->y, graph->height, p.y, p.usedHeight);
    if (overlap) used[count++] = i;
  }
  if (count == 0) {
    LogWriteUtf16(u"テクスチャ描画情報の作成に失敗しました\n");
    return -1;
  }
  // The record has built-in room for KV_GRAPH_INLINE_DRAW_PIECES; just the excess is added to its
  // size. A record that is already large enough is kept and never shrunk here.
  if (count > KV_GRAPH_INLINE_DRAW_PIECES) {
    int size = static_cast<int>(sizeof(GraphHandleData) +
                                (count - KV_GRAPH_INLINE_DRAW_PIECES) * sizeof(GraphDrawPiece));
    if (graph->header.RecordSize < size && ResizeHandleRecord(handle, size) != 0) {
      LogWriteUtf16(u"画像描画情報格納用メモリの確保に失敗しました\n");
      return -1;
    }
    graph = Graph_Lookup(handle, 1);  // the record may have moved
  }
  graph->drawPieceCount = count;
  float w = graph->widthF, h = graph->heightF;
  for (int k = 0; k < count; k++) {
    GraphTexturePiece* p = &shared->pieces[used[k]];
    GraphDrawPiece& d = graph->drawPieces[k];
    d = GraphDrawPiece{};
    // Points into the shared image's block, which is separate from the handle record, so it
    // survives a move of the record but not the release of the shared image.
    d.piece = p;
    if (floatGeometry) {
      PieceAxisFloat(graph->xF, graph->widthF, static_cast<float>(p->x), static_cast<float>(p->usedWidth), &d.destXF,
                     &d.srcXF, &d.widthF);
      PieceAxisFloat(graph->yF, graph->heightF, static_cast<float>(p->y), static_cast<float>(p->usedHeight),
                     &d.destYF, &d.srcYF, &d.heightF);
      PieceAxisTruncate(d.destXF, d.srcXF, d.widthF, p->usedWidth, &d.destX, &d.srcX, &d.width);
      PieceAxisTruncate(d.destYF, d.srcYF, d.heightF, p->usedHeight, &d.destY, &d.srcY, &d.height);
    } else {
      PieceAxisInt(graph->x, graph->width, p->x, p->usedWidth, &d.destX, &d.srcX, &d.width);
      PieceAxisInt(graph->y, graph->height, p->y, p->usedHeight, &d.destY, &d.srcY, &d.height);
      d.destXF = static_cast<float>(d.destX);
      d.destYF = static_cast<float>(d.destY);
      d.srcXF = static_cast<float>(d.srcX);
      d.srcYF = static_cast<float>(d.srcY);
      d.widthF = static_cast<float>(d.width);
      d.heightF = static_cast<float>(d.height);
    }
    float tw = static_cast<float>(p->textureWidth), th = static_cast<float>(p->textureHeight);
    float x0 = d.destXF, y0 = d.destYF, x1 = d.destXF + d.widthF, y1 = d.destYF + d.heightF;
    // Divided by the full texture size, not the used part: 300 used pixels in a 512-wide texture
    // end at u = 0.586.
    float u0 = d.srcXF / tw, v0 = d.srcYF / th, u1 = (d.srcXF + d.widthF) / tw, v1 = (d.srcYF + d.heightF) / th;
    // The order is top left, top right, bottom left, bottom right, with positions measured from
    // the graph's own corner.
    d.vertex[0] = GraphDrawVertex{x0, y0, u0, v0};
    d.vertex[1] = GraphDrawVertex{x1, y0, u1, v0};
    d.vertex[2] = GraphDrawVertex{x0, y1, u0, v1};
    d.vertex[3] = GraphDrawVertex{x1, y1, u1, v1};
    for (int c = 0; c < 4; c++) {
      // The diagonal runs from the bottom left to the top right of the whole graph, not of the
      // piece. For a 100 x 50 graph in one piece, the corner (0, 50) lies on it and counts as 1,
      // while (100, 50) gives 0. The width must not be zero; Graph_SetupHandle refuses such sizes.
      d.onOrAboveDiagonal[c] = d.vertex[c].y <= h - (h / w) * d.vertex[c].x ? 1 : 0;
    }
  }
  return 0;
}
