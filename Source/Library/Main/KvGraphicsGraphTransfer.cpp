// Korvan: every write of pixels into a graph: the transfer of a BASEIMAGE
// rectangle (into the software MEMIMG, or handed to the back end that
// uploads it piece by piece), the writers built on it, the piece clipping the
// back ends walk with, the fill and the copy from a draw target.
// Leans on the image area, the software renderer and the back-end dispatch.
#include <algorithm>
#include <cstring>

#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvImageFilter.h"
#include "KvLog.h"
#include "KvMovie.h"
#include "KvMovieTheora.h"

namespace {

bool IsBlockKind(int kind) { return kind >= 1 && kind <= 7; }
int RoundUp4(int value) { return (value + 3) / 4 * 4; }

// A decoded copy of a block-compressed image (owned by the caller), or the
// image itself. -1 when the copy cannot be made.
int DecodeInto(const BASEIMAGE* image, BASEIMAGE* decoded, const BASEIMAGE** use) {
  *decoded = *image;
  if (DecompressBaseImageBlocks(decoded, 0) != 0) {
    LogWriteUtf16(u"標準イメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  *use = decoded;
  return 0;
}

// The first palette entry of a palette store equal to the creation colour
// key, as the store's transparent index (0 when none matches).
void ChooseTransparentIndex(MEMIMG* img) {
  MemImgPixelStore* store = img->store;
  if (!store->usePalette || store->palette == nullptr) return;
  uint32_t key = static_cast<uint32_t>(GraphicsSystem.create.transparentColor);
  const ColorFormat* plain = MemImg_LookupColorFormat(store->colorType, 0, 0);
  if (plain == nullptr) return;
  uint32_t packed = PackColorForFormat(plain, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF, 0);
  int index = 0;
  for (int i = 0; i < 256; i++) {
    uint32_t entry = store->colorType == MEMIMG_COLOR_RGB565 ? static_cast<const uint16_t*>(store->palette)[i]
                                                             : static_cast<const uint32_t*>(store->palette)[i];
    bool same = store->colorType == MEMIMG_COLOR_RGB565 ? (entry & 0xFFFF) == (packed & 0xFFFF)
                                                        : (entry & 0xFFFFFF) == (packed & 0xFFFFFF);
    if (same) {
      index = i;
      break;
    }
  }
  MemImg_SetTransparentColor(img, index);
}

}  // namespace

int Graph_TransferImage(const RECT* srcRect, int destX, int destY, int handle, const BASEIMAGE* image,
                        const BASEIMAGE* alphaImage, int blendImage, int transparencyFlag, int wholeImage,
                        int inWorker) {
  if (!GraphicsSystem.initialised || image == nullptr || srcRect == nullptr) return -1;
  GraphHandleData* graph = Graph_Lookup(handle, inWorker);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  GraphSharedImage* shared = graph->shared;
  BASEIMAGE img = *image, alpha{};
  if (alphaImage != nullptr) alpha = *alphaImage;
  bool block = IsBlockKind(img.colorFormat.formatKind);
  if (block) {
    img.width = RoundUp4(img.width);
    img.height = RoundUp4(img.height);
  }
  if (alphaImage != nullptr && IsBlockKind(alpha.colorFormat.formatKind)) {
    alpha.width = RoundUp4(alpha.width);
    alpha.height = RoundUp4(alpha.height);
  }
  bool several = img.imageCount > 1;
  if ((shared->format.cubeMap != 0) != several) return -1;
  RECT rect = *srcRect;
  if (block) {
    rect.left = RoundUp4(rect.left);
    rect.top = RoundUp4(rect.top);
    rect.right = RoundUp4(rect.right);
    rect.bottom = RoundUp4(rect.bottom);
  }
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return 0;

  bool hardware = shared->format.hardware != 0;
  int needs = block ? 1 : 0, alphaNeeds = alphaImage != nullptr && IsBlockKind(alpha.colorFormat.formatKind) ? 1 : 0;
  if (hardware && shared->pieceCount > 0) {
    Backend_NeedsImageDecode(shared->pieces[0].texture, img.colorFormat.formatKind, &needs,
                             alphaImage != nullptr ? alpha.colorFormat.formatKind : -1, &alphaNeeds);
  }
  BASEIMAGE decoded{}, decodedAlpha{};
  const BASEIMAGE* use = &img;
  const BASEIMAGE* useAlpha = alphaImage != nullptr ? &alpha : nullptr;
  bool ownDecoded = false, ownDecodedAlpha = false;
  if (needs && block) {
    if (DecodeInto(image, &decoded, &use) != 0) return -1;
    ownDecoded = true;
  }
  if (alphaNeeds && useAlpha != nullptr && IsBlockKind(alpha.colorFormat.formatKind)) {
    if (DecodeInto(alphaImage, &decodedAlpha, &useAlpha) != 0) {
      if (ownDecoded) DiscardBaseImage(&decoded);
      return -1;
    }
    ownDecodedAlpha = true;
  }

  int result = 0;
  if (!hardware) {
    MEMIMG* target = &shared->memImg;
    int x = destX, y = destY;
    int left = rect.left, top = rect.top;
    // Parts left of or above the destination area are cut off first.
    if (x < 0) {
      left -= x;
      width += x;
      x = 0;
    }
    if (y < 0) {
      top -= y;
      height += y;
      y = 0;
    }
    if (wholeImage) {
      width = std::min(width, target->width - x);
      height = std::min(height, target->height - y);
    } else {
      width = std::min(width, graph->width - x);
      height = std::min(height, graph->height - y);
      x += graph->x;
      y += graph->y;
    }
    // And parts outside the source image.
    width = std::min(width, use->width - left);
    height = std::min(height, use->height - top);
    if (left < 0 || top < 0) width = 0;
    if (width > 0 && height > 0) {
      if (MemImg_CopyFromBaseImage(use, useAlpha, target, left, top, width, height, x, y, transparencyFlag) < 0)
        result = -1;
      ChooseTransparentIndex(target);
    }
  } else if (Backend_TransferImage(&rect, destX, destY, handle, use, useAlpha, blendImage, transparencyFlag,
                                   wholeImage, inWorker) != 0) {
    result = -1;
  }
  if (ownDecoded) DiscardBaseImage(&decoded);
  if (ownDecodedAlpha) DiscardBaseImage(&decodedAlpha);
  return result;
}

int Graph_WriteBaseImageRect(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* srcRect, int x, int y,
                             int handle, int transparencyFlag, int inWorker) {
  if (!GraphicsSystem.initialised) return -1;
  GraphHandleData* graph = Graph_Lookup(handle, inWorker);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  graph->srcX = srcRect->left - x;
  graph->srcY = srcRect->top - y;
  graph->srcXF = static_cast<float>(graph->srcX);
  graph->srcYF = static_cast<float>(graph->srcY);
  return Graph_TransferImage(srcRect, x, y, handle, image, alphaImage, graph->shared->format.blendImage,
                             transparencyFlag, 0, inWorker);
}

int Graph_WriteImageAtSource(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int x, int y, int handle,
                             int transparencyFlag, int inWorker) {
  if (!GraphicsSystem.initialised) return -1;
  GraphHandleData* graph = Graph_Lookup(handle, inWorker);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  graph->srcX = x;
  graph->srcY = y;
  graph->srcXF = static_cast<float>(x);
  graph->srcYF = static_cast<float>(y);
  RECT rect{x, y, x + image->width, y + image->height};
  return Graph_TransferImage(&rect, 0, 0, handle, image, alphaImage, graph->shared->format.blendImage,
                             transparencyFlag, 0, inWorker);
}

int Graph_WriteDivided(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const GraphDivideGeometry* geometry,
                       const int32_t* handles, int mirrored, int transparencyFlag, int inWorker) {
  const GraphDivideGeometry& d = *geometry;
  if (d.count <= 0 || d.columns <= 0 || static_cast<int64_t>(d.columns) * d.rows < d.count) return -1;
  if (!GraphicsSystem.initialised) return -1;
  GraphSharedImage* shared = nullptr;
  bool oneImage = true;
  for (int i = 0; i < d.count; i++) {
    GraphHandleData* graph = Graph_Lookup(handles[i], inWorker);
    if (graph == nullptr || graph->shared == nullptr) return -1;
    if (i == 0) shared = graph->shared;
    else if (graph->shared != shared) oneImage = false;
  }
  int stepX = d.stepX != 0 ? d.stepX : d.pieceWidth;
  int stepY = d.stepY != 0 ? d.stepY : d.pieceHeight;
  float stepXF = d.stepXF != 0.0f ? d.stepXF : d.pieceWidthF;
  float stepYF = d.stepYF != 0.0f ? d.stepYF : d.pieceHeightF;
  for (int i = 0; i < d.count; i++) {
    int column = i % d.columns, row = i / d.columns;
    int cell = mirrored ? d.columns - 1 - column : column;
    GraphHandleData* graph = Graph_Lookup(handles[i], 1);
    graph->srcX = cell * stepX;
    graph->srcY = row * stepY;
    graph->srcXF = static_cast<float>(cell) * stepXF;
    graph->srcYF = static_cast<float>(row) * stepYF;
  }
  if (oneImage) {
    RECT rect{0, 0, shared->width, shared->height};
    return Graph_TransferImage(&rect, 0, 0, handles[0], image, alphaImage, shared->format.blendImage,
                               transparencyFlag, 1, inWorker);
  }
  for (int i = 0; i < d.count; i++) {
    GraphHandleData* graph = Graph_Lookup(handles[i], 1);
    RECT rect{graph->srcX, graph->srcY, graph->srcX + d.pieceWidth, graph->srcY + d.pieceHeight};
    if (Graph_TransferImage(&rect, 0, 0, handles[i], image, alphaImage, graph->shared->format.blendImage,
                            transparencyFlag, 0, inWorker) != 0)
      return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Piece clipping for the back ends' uploads

namespace {

// One axis: the rectangle at r of length n against a piece at p of length
// m. Writes texture start/end and source start/end.
void ClipAxis(int r, int n, int p, int m, LONG* texStart, LONG* texEnd, LONG* srcStart, LONG* srcEnd) {
  if (r < p) {
    *texStart = 0;
    *srcStart = p - r;
  } else {
    *texStart = r - p;
    *srcStart = 0;
  }
  if (p + m < r + n) {
    *texEnd = m;
    *srcEnd = p + m - r;
  } else {
    *texEnd = r + n - p;
    *srcEnd = n;
  }
}

int ClipPiece(int px, int py, int pw, int ph, int offsetX, int offsetY, int width, int height, int x, int y,
              PixelPoint base, RECT* tex, RECT* src, int roundTo4) {
  if (px >= x + width || py >= y + height || x >= px + pw || y >= py + ph) return -1;
  ClipAxis(x, width, px, pw, &tex->left, &tex->right, &src->left, &src->right);
  ClipAxis(y, height, py, ph, &tex->top, &tex->bottom, &src->top, &src->bottom);
  tex->left += offsetX;
  tex->right += offsetX;
  tex->top += offsetY;
  tex->bottom += offsetY;
  src->left += base.x;
  src->right += base.x;
  src->top += base.y;
  src->bottom += base.y;
  if (roundTo4) {
    for (LONG* v : {&tex->left, &tex->top, &tex->right, &tex->bottom, &src->left, &src->top, &src->right,
                    &src->bottom})
      *v = RoundUp4(*v);
  }
  return 0;
}

}  // namespace

int Graph_ClipTileRect(const GraphDrawPiece* piece, int width, int height, int x, int y, PixelPoint base,
                       RECT* textureRect, RECT* sourceRect, int roundTo4) {
  return ClipPiece(piece->destX, piece->destY, piece->width, piece->height, piece->srcX, piece->srcY, width, height,
                   x, y, base, textureRect, sourceRect, roundTo4);
}

int Graph_ClipTextureRect(const GraphTexturePiece* piece, int width, int height, int x, int y, PixelPoint base,
                          RECT* textureRect, RECT* sourceRect, int roundTo4) {
  return ClipPiece(piece->x, piece->y, piece->usedWidth, piece->usedHeight, 0, 0, width, height, x, y, base,
                   textureRect, sourceRect, roundTo4);
}

// ---------------------------------------------------------------------------
// Fill and copy

int Graph_FillSoftwareRect(GraphHandleData* graph, const RECT* rect, int red, int green, int blue, int alpha) {
  MemImgPixelStore* store = graph->memImg.store;
  if (store == nullptr) return -1;
  uint32_t value;
  if (store->usePalette) {
    value = 0;  // index 0 for palette stores
  } else if (store->colorType == MEMIMG_COLOR_SINGLE8 || store->colorType == MEMIMG_COLOR_SINGLE16) {
    value = static_cast<uint32_t>(red);
  } else {
    value = PackColorForFormat(store->format, red, green, blue, alpha);
  }
  MemImg_FillRaw(&graph->memImg, rect, value);
  MemImg_InvalidateDerived(store);
  return 0;
}

int Graph_Fill(int handle, int red, int green, int blue, int alpha, int inWorker) {
  GraphHandleData* graph = Graph_Lookup(handle, inWorker);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  red = std::clamp(red, 0, 255);
  green = std::clamp(green, 0, 255);
  blue = std::clamp(blue, 0, 255);
  alpha = std::clamp(alpha, 0, 255);
  GraphSharedImage* shared = graph->shared;
  // The graph's view covers exactly its rectangle of the shared image, so a
  // part of a larger image is filled as the whole of a graph is.
  if (!shared->format.hardware) return Graph_FillSoftwareRect(graph, nullptr, red, green, blue, alpha);
  bool part = graph->x != 0 || graph->y != 0 || graph->width != shared->width || graph->height != shared->height;
  if (part) return FillGraphRect(handle, 0, 0, graph->width, graph->height, red, green, blue, alpha);
  int answer = Backend_FillGraph(graph, red, green, blue, alpha, inWorker);
  if (answer == 2) {
    BASEIMAGE painted;
    if (NewBaseImageARGB8(graph->width, graph->height, &painted) != 0) return -1;
    PaintBaseImage(&painted, red, green, blue, alpha);
    int result = Graph_WriteImageAtSource(&painted, nullptr, 0, 0, handle, 0, inWorker);
    DiscardBaseImage(&painted);
    return result;
  }
  return answer < 0 ? -1 : 0;
}

// A copy between two views of one image (a graph into itself, or into a
// graph cut from the same image) may overlap: rows are moved in the order
// that never reads a row already overwritten. Both views share the format.
static int CopyWithinStore(MEMIMG* dest, const MEMIMG* source, int x1, int y1, int x2, int y2, int destX,
                           int destY) {
  MemImgPixelStore* store = dest->store;
  int bytes = store->bytesPerPixel;
  size_t rowBytes = static_cast<size_t>(x2 - x1) * static_cast<size_t>(bytes);
  const uint8_t* from = source->pixels + static_cast<int64_t>(y1) * store->pitch + static_cast<int64_t>(x1) * bytes;
  uint8_t* to = dest->pixels + static_cast<int64_t>(destY) * store->pitch + static_cast<int64_t>(destX) * bytes;
  int rows = y2 - y1;
  bool upward = to > from;  // copy the last row first
  for (int i = 0; i < rows; i++) {
    int row = upward ? rows - 1 - i : i;
    std::memmove(to + static_cast<int64_t>(row) * store->pitch, from + static_cast<int64_t>(row) * store->pitch,
                 rowBytes);
  }
  MemImg_InvalidateDerived(store);
  return 0;
}

int Graph_CopyFromTarget(int source, int surface, int mipLevel, int x1, int y1, int x2, int y2, int destX, int destY,
                         int handle) {
  GraphicsSystemState& g = GraphicsSystem;
  GraphHandleData* from = Graph_Lookup(source, 0);
  int sourceWidth = from != nullptr ? from->width : g.screenWidth;
  int sourceHeight = from != nullptr ? from->height : g.screenHeight;
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || x2 > sourceWidth || y2 > sourceHeight) return -1;
  if (destX < 0 || destY < 0 || destX + (x2 - x1) > graph->width || destY + (y2 - y1) > graph->height) return -1;
  if (!graph->shared->format.hardware) {
    const MEMIMG* image = from != nullptr ? &from->memImg : &g.softwareScreen;
    if (!MemImg_IsValid(image)) return -1;
    if (image->store == graph->memImg.store) return CopyWithinStore(&graph->memImg, image, x1, y1, x2, y2, destX, destY);
    RECT rect{x1, y1, x2, y2};
    return MemImg_CopyRect(&graph->memImg, image, &rect, destX, destY) < 0 ? -1 : 0;
  }
  return Backend_CopyTargetToGraph(graph, from, source, surface, mipLevel, sourceWidth, sourceHeight, x1, y1, x2, y2,
                                   destX, destY) == 0
             ? 0
             : -1;
}

// ---------------------------------------------------------------------------
// Movie frames

void Graph_UpdateFromMovie(MovieHandleData* movie, int graph) {
  GraphHandleData* g = Graph_Lookup(graph, 0);
  if (g == nullptr || movie == nullptr) return;
  // With shaders the frame comes as a Y graph and a U,V graph, drawn into
  // the movie's graph by the YUV-to-RGB graph filter (the right-half-alpha
  // form for movies that carry their alpha in the right half).
  const int kind = movie->openParams.rightHalfAlpha ? KV_FILTER_YUV_TO_RGB_UV_RRA : KV_FILTER_YUV_TO_RGB_UV;
  const bool shaders = GetUsableShaderModel() >= 200;
  BASEIMAGE* image = movie->currentImage;
  if (movie->isTheora) {
    // A decoder that keeps its frame on a YUV surface of the device: the
    // back end copies that surface into the graph's texture.
    if (!movie->openParams.rightHalfAlpha && TheoraDecoder_YuvImage(movie->theora) != nullptr) {
      const int fresh = TheoraDecoder_UpdateOutputs(movie->theora, 0, 0, 1, 0);
      if (fresh == 0 && movie->imageDelivered) return;
      Backend_UpdateMovieTexture(g);
      movie->imageDelivered = 1;
      return;
    }
    if (shaders && !movie->openParams.yuvDrawOff) {
      const int fresh = TheoraDecoder_UpdateOutputs(movie->theora, 0, 1, 0, 0);
      const int y = TheoraDecoder_YGraph(movie->theora), uv = TheoraDecoder_UvGraph(movie->theora);
      if (y >= 0 && uv >= 0) {
        if (fresh == 0 && movie->imageDelivered) return;
        if (FilterGraphTo(y, graph, kind, uv) == 0) {
          movie->imageDelivered = 1;
          return;
        }
      }
    }
    const int fresh = TheoraDecoder_UpdateOutputs(movie->theora, 1, 0, 0, 0);
    if (fresh == 0 && movie->imageDelivered) return;
    image = TheoraDecoder_FrameImage(movie->theora);
  } else if (shaders && movie->yGraph >= 0 && movie->uvGraph >= 0 &&
             (movie->mfReader == nullptr || movie->mfPlanesReady || !movie->mfRgbReady)) {
    // The planes, unless only the frame image holds the current frame. A
    // frame that could not be decoded leaves both outputs as they were: the
    // planes still hold the last picture they were given, while the frame
    // image may never have been made on this path.
    if (FilterGraphTo(movie->yGraph, graph, kind, movie->uvGraph) == 0) {
      movie->imageDelivered = 1;
      return;
    }
    // The filter cannot draw them here: the frame goes as its image.
    image = MoviePlatform_CurrentImage(movie);
  }
  if (image == nullptr || image->pixels == nullptr) return;
  const RECT whole{g->x, g->y, g->x + g->width, g->y + g->height};
  if (movie->openParams.rightHalfAlpha) {
    // The colour picture in the left half, its transparency in the right.
    BASEIMAGE color = *image, alpha = *image;
    color.width = alpha.width = image->width / 2;
    alpha.pixels = static_cast<uint8_t*>(image->pixels) + (image->width / 2) * 4;
    Graph_TransferImage(&whole, 0, 0, graph, &color, &alpha, 0, 0, 0, 0);
  } else {
    Graph_TransferImage(&whole, 0, 0, graph, image, nullptr, 0, 0, 0, 0);
  }
  movie->imageDelivered = 1;
}
