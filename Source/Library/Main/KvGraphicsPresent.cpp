// Korvan: the end of a frame and access to what was drawn: presenting with its
// frame timing and draw-call count, clearing the draw target, locking and
// reading a rectangle of it as a BASEIMAGE, copying draw-target pixels into
// graphs, flood fill, and saving the screen or a graph to BMP, JPEG, PNG and
// DDS files. Leans on the platform present of the Windows layer, the graph
// records, the software renderer and the image writers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoad.h"
#include "KvDrawImage.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvMemory.h"
#include "KvScreenLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"

// Set while the on-screen log draws itself during a present; a present
// asked for meanwhile (the log's own drawing may ask) does nothing.
static int ScreenLogDrawing;

int64_t Graphics_ClockTicks() { return static_cast<int64_t>(ClockTicks()); }

int64_t Graphics_ClockFrequency() { return static_cast<int64_t>(GetTickFrequency()); }

// The mask system's composite of what was drawn since it was asked for.
static void DeferredMaskStep() { Mask_FinishDeferredAfterStep(&GraphicsSystem.drawArea); }

// Draws the on-screen log over the whole screen with plain settings, then
// puts the draw area, blending and brightness back.
static void DrawScreenLogOverFrame() {
  GraphicsSystemState& g = GraphicsSystem;
  RECT area = g.drawArea;
  int blendMode = g.blendMode, blendParam = g.blendParam;
  uint32_t bright = g.drawBright;
  RECT whole{0, 0, g.screenWidth, g.screenHeight};
  g.drawArea = whole;
  g.blendMode = KV_BLEND_NONE;
  g.blendParam = 0;
  g.drawBright = 0x00FFFFFFu;
  if (Graphics_IsHardwareMode()) {
    Backend_SetDrawArea(whole.left, whole.top, whole.right, whole.bottom);
    Backend_BlendModeChanged();
    Backend_DrawBrightChanged();
  } else {
    MemImg_SetClipRect(&whole);
    MemImg_SetBlendState(0, 0);
    MemImg_SetColorScale(0x00FFFFFFu);
  }
  ScreenLogDrawing = 1;
  ScreenLog_Draw();
  ScreenLogDrawing = 0;
  // The setters skip unchanged values, so the record holds what was drawn with.
  SetClipRect(area.left, area.top, area.right, area.bottom);
  SetBlending(blendMode, blendParam);
  SetBrightness(static_cast<int>((bright >> 16) & 0xFF), static_cast<int>((bright >> 8) & 0xFF),
                static_cast<int>(bright & 0xFF));
}

int Graphics_PresentFrame() {
  GraphicsSystemState& g = GraphicsSystem;
  g.presenting = 1;
  int result;
  if (ScreenLogDrawing) {
    result = 0;
  } else if (IsLibraryRunning() && !IsQuitRequested()) {
    DeferredMaskStep();
    if (GetScreenLogVisible()) DrawScreenLogOverFrame();
    result = Graphics_PresentPlatform();
    Backend_AfterPresent();
    g.previousPresentTime = g.lastPresentTime;
    g.drawCallsLastFrame = g.drawCallCounter;
    g.drawCallCounter = 0;
    g.lastPresentTime = Graphics_ClockTicks();
  } else {
    result = -1;
  }
  g.presenting = 0;
  return result;
}

int PresentScreen() { return Graphics_PresentFrame(); }

int CopyBackToFront() {
  if (GraphicsSystem.hardwareRendering) Backend_CopyScreenPrepare();
  return Graphics_PresentFrame();
}

int Graphics_CopyAndPresent() { return CopyBackToFront(); }

float GetFrameRate() {
  int64_t span = GraphicsSystem.lastPresentTime - GraphicsSystem.previousPresentTime;
  if (span <= 0) return 0.0f;
  return static_cast<float>(static_cast<double>(Graphics_ClockFrequency()) / static_cast<double>(span));
}

int GetDrawCallCount() { return GraphicsSystem.drawCallsLastFrame; }

int HasAlphaWriteCapability() { return GraphicsSystem.alphaWriteCapable; }

static bool IsScreen(int target) { return target == KV_TARGET_BACK_SCREEN || target == KV_TARGET_FRONT_SCREEN; }

// The software image a target draws into: the screens share the software
// screen, a software graph has its own view of its shared image (its pending
// load finished first). Null for anything else.
static MEMIMG* SoftwareTargetImage(int target) {
  MEMIMG* image = nullptr;
  if (IsScreen(target)) {
    image = &GraphicsSystem.softwareScreen;
  } else if (GraphHandleData* graph = Graph_Lookup(target, 0)) {
    image = Graph_SoftwareImageOf(&graph->header);
  }
  return image != nullptr && MemImg_IsValid(image) ? image : nullptr;
}

int ClearRenderTarget(const RECT* rect) {
  GraphicsSystemState& g = GraphicsSystem;
  DeferredMaskStep();
  if (rect != nullptr && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  if (Graphics_IsHardwareMode()) {
    Backend_ClearDrawScreen(rect);
    return 0;
  }
  MEMIMG* target = SoftwareTargetImage(g.targetHandle[0]);
  if (target == nullptr) return 0;
  uint32_t value = PackColorForFormat(target->store->format, g.backgroundRed, g.backgroundGreen, g.backgroundBlue,
                                      g.backgroundAlpha);
  MemImg_FillRaw(target, rect, value);
  return 0;
}

int ClearScreen() { return ClearRenderTarget(nullptr); }

int ClearDepthBuffer(const RECT* rect) {
  if (Graphics_IsHardwareMode()) Backend_ClearDepthBuffer(rect);
  return 0;
}

// ---------------------------------------------------------------------------
// Locking a rectangle of a draw target

int Graphics_LockRenderTarget(const RECT* rect, BASEIMAGE* image, int target, int surface, int mip, int readOnly,
                              int extra) {
  GraphicsSystemState& g = GraphicsSystem;
  if (rect == nullptr || image == nullptr) return -1;
  if (target == -1) {
    target = g.targetHandle[0];
    surface = g.targetSurface[0];
    mip = g.targetMip[0];
  } else {
    if (surface == -1) surface = 0;
    if (mip == -1) mip = 0;
  }
  // A graph's size at the mip level; the screens have the screen's size even
  // while a graph is the draw target, so a lock never reaches past them.
  GraphHandleData* graph = IsScreen(target) ? nullptr : Graph_Lookup(target, 0);
  int width = g.targetWidth, height = g.targetHeight;
  if (graph != nullptr) {
    Graph_MipLevelSize(graph->width, graph->height, mip, &width, &height);
  } else if (IsScreen(target)) {
    width = g.screenWidth;
    height = g.screenHeight;
  }
  if (!(0 <= rect->left && rect->left < rect->right && rect->right <= width && 0 <= rect->top &&
        rect->top < rect->bottom && rect->bottom <= height)) {
    return -1;
  }
  if (Graphics_IsHardwareMode()) {
    if (Backend_LockRenderTarget(rect, image, target, graph, surface, mip, readOnly, extra) < 0) return -1;
  } else {
    MEMIMG* source = SoftwareTargetImage(target);
    if (source == nullptr) return -1;
    const MemImgPixelStore* store = source->store;
    *image = BASEIMAGE{};
    image->colorFormat = *store->format;
    image->pitch = store->pitch;
    image->pixels = source->pixels + static_cast<ptrdiff_t>(rect->top) * store->pitch +
                    static_cast<ptrdiff_t>(rect->left) * store->bytesPerPixel;
    image->width = rect->right - rect->left;
    image->height = rect->bottom - rect->top;
    image->mipCount = 0;
  }
  g.drawScreenLocked = 1;
  return 0;
}

int Graphics_UnlockRenderTarget() {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.drawScreenLocked && Graphics_IsHardwareMode()) Backend_UnlockRenderTarget();
  g.drawScreenLocked = 0;
  return 0;
}

int ReadRenderTargetRectAt(int x1, int y1, int x2, int y2, BASEIMAGE* destination, int destX, int destY) {
  if (destination == nullptr || x1 < 0 || y1 < 0 || x2 <= x1 || y2 <= y1 || destX < 0 || destY < 0) return -1;
  if (destination->width < x2 - x1 + destX || destination->height < y2 - y1 + destY) return -1;
  RECT rect{x1, y1, x2, y2};
  BASEIMAGE locked;
  if (Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0) != 0) return -1;
  int result = CopyBaseImageAt(destX, destY, &locked, destination) < 0 ? -1 : 0;
  Graphics_UnlockRenderTarget();
  return result;
}

int ReadRenderTargetRect(int x1, int y1, int x2, int y2, BASEIMAGE* destination) {
  return ReadRenderTargetRectAt(x1, y1, x2, y2, destination, 0, 0);
}

// ---------------------------------------------------------------------------
// Saving the screen

// Writes an image with the writer of its kind (0 BMP, 1 JPEG, 2 PNG, 3 DDS);
// other kinds write nothing. 0, or -1 when the writer failed.
static int WriteImageOfKind(const WCHAR* path, BASEIMAGE* image, int kind, int jpegQuality, int jpegOption,
                            int pngLevel) {
  switch (kind) {
    case 0: return StoreBaseImageAsBmpW(path, image) < 0 ? -1 : 0;
    case 1: return WriteBaseImageJpeg(path, nullptr, image, jpegQuality, jpegOption) < 0 ? -1 : 0;
    case 2: return WriteBaseImagePng(path, nullptr, image, pngLevel) < 0 ? -1 : 0;
    case 3: return StoreBaseImageAsDdsW(path, image, 0, 1) < 0 ? -1 : 0;
    default: return 0;
  }
}

// Whether pixels of the format carry an alpha: an alpha mask, or the fourth
// of four channels.
static bool FormatHasAlpha(const ColorFormat& format) {
  if (format.formatKind != 0) return false;
  return format.channelCount == 0 ? format.alphaMask != 0 : format.channelCount == 4;
}

// A copy of a locked screen rectangle as the window shows it: opaque. A
// 32-bit screen is copied into the layout of the Direct3D 9 back buffer and
// the software screen (XRGB8, filler bits set), so that every back end writes
// the same file; another mask format loses its alpha mask (those bits become
// filler, set to ones); a format of four channels keeps them with the fourth
// at its full value. 0, or -1 when the copy cannot be made.
static int OpaqueScreenCopy(BASEIMAGE& locked, BASEIMAGE* copy) {
  const ColorFormat& from = locked.colorFormat;
  const bool mask = from.channelCount == 0;
  ColorFormat format = from;
  if (mask && from.colorDepth == 32)
    InitColorFormatXRGB8(&format);
  else if (mask)
    InitColorFormatFromMasks(&format, from.colorDepth, from.redMask, from.greenMask, from.blueMask, 0, 0, 0, 0);
  if (NewBaseImageWithFormat(locked.width, locked.height, &format, copy) != 0) {
    DiscardBaseImage(copy);
    LogWriteUtf16(u"グラフィック保存用メモリの確保に失敗しました\n");
    return -1;
  }
  if (mask && from.colorDepth == 32) {
    if (CopyBaseImageAt(0, 0, &locked, copy) < 0) {
      DiscardBaseImage(copy);
      return -1;
    }
  } else {
    const size_t rowBytes = static_cast<size_t>(locked.width) * from.bytesPerPixel;
    for (int y = 0; y < locked.height; ++y)
      std::memcpy(static_cast<uint8_t*>(copy->pixels) + static_cast<ptrdiff_t>(y) * copy->pitch,
                  static_cast<const uint8_t*>(locked.pixels) + static_cast<ptrdiff_t>(y) * locked.pitch, rowBytes);
  }
  if (mask) {
    FillUnusedBits(RECT{0, 0, locked.width, locked.height}, copy->pixels, copy->pitch, &format, -1);
    return 0;
  }
  // The fourth channel at 1: 0xFF, 0xFFFF, or 1.0 as a half or a float.
  const int bytes = from.bitsPerChannel / 8;
  uint8_t one[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (from.floatFlag && bytes == 2) {
    one[0] = 0x00, one[1] = 0x3C;
  } else if (from.floatFlag && bytes == 4) {
    const float value = 1.0f;
    std::memcpy(one, &value, sizeof value);
  }
  for (int y = 0; y < locked.height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(copy->pixels) + static_cast<ptrdiff_t>(y) * copy->pitch;
    for (int x = 0; x < locked.width; ++x)
      std::memcpy(row + static_cast<ptrdiff_t>(x) * from.bytesPerPixel + 3 * bytes, one, bytes);
  }
  return 0;
}

// A writer that fails (a folder that does not exist, a full disk) leaves no
// usable file behind, so the failure is the caller's result rather than a
// silent 0.
//
// The window shows the screens opaque, whatever alpha the clears and draws
// leave in a back buffer that keeps one (Direct3D 11's does), so a screen is
// saved without its alpha and the file shows what the window showed, alike
// on every back end. A graph as the draw target keeps its alpha.
int SaveScreenImageW(int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality, int jpegOption,
                     int pngLevel) {
  if (path == nullptr || x1 < 0 || y1 < 0 || x2 <= x1 || y2 <= y1) return -1;
  int width = 0, height = 0;
  if (Graphics_GetTargetSize(&width, &height) != 0 || x2 > width || y2 > height) return -1;
  RECT rect{x1, y1, x2, y2};
  BASEIMAGE locked;
  if (Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0) != 0) return -1;
  int result;
  if (IsScreen(GraphicsSystem.targetHandle[0]) && FormatHasAlpha(locked.colorFormat)) {
    BASEIMAGE opaque{};
    result = OpaqueScreenCopy(locked, &opaque);
    if (result == 0) {
      result = WriteImageOfKind(path, &opaque, kind, jpegQuality, jpegOption, pngLevel);
      DiscardBaseImage(&opaque);
    }
  } else {
    result = WriteImageOfKind(path, &locked, kind, jpegQuality, jpegOption, pngLevel);
  }
  Graphics_UnlockRenderTarget();
  return result;
}

int SaveScreenImageN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int kind, int jpegQuality,
                     int jpegOption, int pngLevel) {
  if (path == nullptr) return -1;
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return SaveScreenImageW(x1, y1, x2, y2, wide.get(), kind, jpegQuality, jpegOption, pngLevel);
}

int SaveScreenImage(int x1, int y1, int x2, int y2, const char* path, int kind, int jpegQuality, int jpegOption,
                    int pngLevel) {
  return SaveScreenImageN(x1, y1, x2, y2, path, -1, kind, jpegQuality, jpegOption, pngLevel);
}

int SaveScreenImageAsBmpW(int x1, int y1, int x2, int y2, const WCHAR* path) {
  return SaveScreenImageW(x1, y1, x2, y2, path, 0, 80, 1, -1);
}
int SaveScreenImageAsBmpN(int x1, int y1, int x2, int y2, const char* path, int64_t length) {
  return SaveScreenImageN(x1, y1, x2, y2, path, length, 0, 80, 1, -1);
}
int SaveScreenImageAsBmp(int x1, int y1, int x2, int y2, const char* path) {
  return SaveScreenImageN(x1, y1, x2, y2, path, -1, 0, 80, 1, -1);
}

int SaveScreenImageAsDdsW(int x1, int y1, int x2, int y2, const WCHAR* path) {
  return SaveScreenImageW(x1, y1, x2, y2, path, 3, 80, 1, -1);
}
int SaveScreenImageAsDdsN(int x1, int y1, int x2, int y2, const char* path, int64_t length) {
  return SaveScreenImageN(x1, y1, x2, y2, path, length, 3, 80, 1, -1);
}
int SaveScreenImageAsDds(int x1, int y1, int x2, int y2, const char* path) {
  return SaveScreenImageN(x1, y1, x2, y2, path, -1, 3, 80, 1, -1);
}

int SaveScreenImageAsJpegW(int x1, int y1, int x2, int y2, const WCHAR* path, int quality, int option) {
  return SaveScreenImageW(x1, y1, x2, y2, path, 1, quality, option, -1);
}
int SaveScreenImageAsJpegN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int quality,
                           int option) {
  return SaveScreenImageN(x1, y1, x2, y2, path, length, 1, quality, option, -1);
}
int SaveScreenImageAsJpeg(int x1, int y1, int x2, int y2, const char* path, int quality, int option) {
  return SaveScreenImageN(x1, y1, x2, y2, path, -1, 1, quality, option, -1);
}

int SaveScreenImageAsPngW(int x1, int y1, int x2, int y2, const WCHAR* path, int level) {
  return SaveScreenImageW(x1, y1, x2, y2, path, 2, 80, 1, level);
}
int SaveScreenImageAsPngN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int level) {
  return SaveScreenImageN(x1, y1, x2, y2, path, length, 2, 80, 1, level);
}
int SaveScreenImageAsPng(int x1, int y1, int x2, int y2, const char* path, int level) {
  return SaveScreenImageN(x1, y1, x2, y2, path, -1, 2, 80, 1, level);
}

// ---------------------------------------------------------------------------
// Copies from draw targets into graphs

int CopyRenderTargetToGraph(int x1, int y1, int x2, int y2, int graph) {
  GraphicsSystemState& g = GraphicsSystem;
  int width = 0, height = 0;
  if (GetGraphDimensions(graph, &width, &height) != 0) return -1;
  if (width != x2 - x1 || height != y2 - y1) return -1;
  return Graph_CopyFromTarget(g.targetHandle[0], g.targetSurface[0], g.targetMip[0], x1, y1, x2, y2, 0, 0, graph);
}

// The source must be a graph: the copy underneath reads the screen for any
// other value, and an application that passes a stale handle asked for a
// graph, not for the screen.
int CopyGraphTargetToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int destination) {
  if (Graph_Lookup(source, 0) == nullptr) return -1;
  return Graph_CopyFromTarget(source, 0, 0, x1, y1, x2, y2, destX, destY, destination);
}

int IsRenderTargetGraph(int graph) {
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (record == nullptr || record->shared == nullptr) return -1;
  return record->shared->format.renderTarget ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Flood fill

// On a device the fill runs on a read-back copy of the whole draw target,
// which is then drawn back over it unblended.
static int FloodFillByReadBack(int x, int y, uint32_t fillColor, int borderColor) {
  GraphicsSystemState& g = GraphicsSystem;
  int width = 0, height = 0;
  if (Graphics_GetTargetSize(&width, &height) != 0) return 0;
  BASEIMAGE image;
  if (NewBaseImageXRGB8(width, height, &image) != 0) return 0;
  if (ReadRenderTargetRect(0, 0, width, height, &image) != 0) {
    DiscardBaseImage(&image);
    return 0;
  }
  MEMIMG view{};
  if (MemImg_Create(&view, width, height, image.pitch, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, image.pixels) == 0) {
    int r, gr, b;
    SplitScreenColor(fillColor, &r, &gr, &b);
    uint32_t fill = PackColorForFormat(view.store->format, r, gr, b, 255);
    uint64_t border = KV_FLOODFILL_NO_BORDER;
    if (borderColor != -1) {
      SplitScreenColor(static_cast<uint32_t>(borderColor), &r, &gr, &b);
      border = PackColorForFormat(view.store->format, r, gr, b, 255);
    }
    RECT savedClip = MemImgSystem.clipRect;
    RECT whole{0, 0, width, height};
    MemImg_SetClipRect(&whole);
    MemImg_FloodFill(&view, x, y, fill, border);
    MemImg_SetClipRect(&savedClip);
    MemImg_Release(&view);
  }
  uint32_t bright = g.drawBright;
  int blendMode = g.blendMode, blendParam = g.blendParam, drawMode = g.drawMode;
  RECT area = g.requestedDrawArea;
  SetBrightness(255, 255, 255);
  SetBlending(14, 255);
  SetTextureFilter(0);
  SetClipRect(0, 0, width, height);
  int graph = NewGraphFromBaseImage(&image, nullptr, 0);
  if (graph > 0) {
    DrawGraphAt(0, 0, graph, image.colorFormat.alphaWidth != 0 ? 1 : 0);
    DeleteGraphHandle(graph);
  }
  SetClipRect(area.left, area.top, area.right, area.bottom);
  SetTextureFilter(drawMode);
  SetBlending(blendMode, blendParam);
  SetBrightness(static_cast<int>((bright >> 16) & 0xFF), static_cast<int>((bright >> 8) & 0xFF),
                static_cast<int>(bright & 0xFF));
  DiscardBaseImage(&image);
  return 0;
}

int FloodFill(int x, int y, uint32_t fillColor, int borderColor) {
  if (Graphics_IsHardwareMode()) return FloodFillByReadBack(x, y, fillColor, borderColor);
  MEMIMG* target = SoftwareTargetImage(GraphicsSystem.targetHandle[0]);
  if (target == nullptr) return 0;
  uint64_t border = borderColor == -1 ? KV_FLOODFILL_NO_BORDER : static_cast<uint32_t>(borderColor);
  MemImg_FloodFill(target, x, y, fillColor, border);
  return 0;
}

// ---------------------------------------------------------------------------
// Saving a graph

// A whole hardware graph saved as DDS keeps every face and mip level.
static int SaveGraphAllLevelsAsDds(int handle, GraphHandleData* graph, const WCHAR* path) {
  int faces = graph->shared->format.cubeMap ? 6 : 1;
  int levels = graph->shared->mipCount > 0 ? graph->shared->mipCount : 1;
  int count = faces * levels;
  auto* images = static_cast<BASEIMAGE*>(KV_ALLOC(sizeof(BASEIMAGE) * static_cast<size_t>(count)));
  if (images == nullptr) {
    LogWriteUtf16(
        u"描画対象にできるグラフィックハンドル保存処理で使用する BASEIMAGE 構造体配列を保存するためのメモリの確保に失敗しました\n");
    return -1;
  }
  int made = 0;
  int result = 0;
  for (int face = 0; face < faces && result == 0; face++) {
    for (int level = 0; level < levels && result == 0; level++) {
      int width, height;
      Graph_MipLevelSize(graph->width, graph->height, level, &width, &height);
      RECT rect{0, 0, width, height};
      BASEIMAGE locked;
      if (Graphics_LockRenderTarget(&rect, &locked, handle, face, level, 1, 0) != 0) {
        result = -1;
        break;
      }
      BASEIMAGE* image = &images[made];
      if (NewBaseImageWithFormat(width, height, &locked.colorFormat, image) != 0) {
        Graphics_UnlockRenderTarget();
        LogWriteUtf16(u"描画対象にできるグラフィックハンドル保存処理で使用するメモリの確保に失敗しました\n");
        result = -1;
        break;
      }
      made++;
      CopyBaseImageAt(0, 0, &locked, image);
      Graphics_UnlockRenderTarget();
    }
  }
  if (result == 0) result = StoreBaseImageAsDdsW(path, images, graph->shared->format.cubeMap ? 1 : 0, levels);
  for (int i = 0; i < made; i++) DiscardBaseImage(&images[i]);
  KV_FREE(images);
  return result;
}

int SaveGraphImageW(int handle, int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality,
                    int jpegOption, int pngLevel) {
  if (path == nullptr) return -1;
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  if (x1 == 0 && y1 == 0 && x2 == graph->width && y2 == graph->height && kind == 3 && Graph_IsHardware(graph)) {
    return SaveGraphAllLevelsAsDds(handle, graph, path);
  }
  if (x1 < 0 || y1 < 0 || x2 <= x1 || y2 <= y1 || x2 > graph->width || y2 > graph->height) return -1;
  RECT rect{x1, y1, x2, y2};
  BASEIMAGE locked;
  if (Graphics_LockRenderTarget(&rect, &locked, handle, 0, 0, 1, 0) != 0) return -1;
  int result = WriteImageOfKind(path, &locked, kind, jpegQuality, jpegOption, pngLevel);
  Graphics_UnlockRenderTarget();
  return result;
}

int SaveGraphImageN(int handle, int x1, int y1, int x2, int y2, const char* path, int64_t length, int kind,
                    int jpegQuality, int jpegOption, int pngLevel) {
  if (path == nullptr) return -1;
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return SaveGraphImageW(handle, x1, y1, x2, y2, wide.get(), kind, jpegQuality, jpegOption, pngLevel);
}

int SaveGraphImage(int handle, int x1, int y1, int x2, int y2, const char* path, int kind, int jpegQuality,
                   int jpegOption, int pngLevel) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, -1, kind, jpegQuality, jpegOption, pngLevel);
}

int SaveGraphImageAsBmpW(int handle, int x1, int y1, int x2, int y2, const WCHAR* path) {
  return SaveGraphImageW(handle, x1, y1, x2, y2, path, 0, 80, 1, -1);
}
int SaveGraphImageAsBmpN(int handle, int x1, int y1, int x2, int y2, const char* path, int64_t length) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, length, 0, 80, 1, -1);
}
int SaveGraphImageAsBmp(int handle, int x1, int y1, int x2, int y2, const char* path) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, -1, 0, 80, 1, -1);
}

int SaveGraphImageAsDdsW(int handle, int x1, int y1, int x2, int y2, const WCHAR* path) {
  return SaveGraphImageW(handle, x1, y1, x2, y2, path, 3, 80, 1, -1);
}
int SaveGraphImageAsDdsN(int handle, int x1, int y1, int x2, int y2, const char* path, int64_t length) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, length, 3, 80, 1, -1);
}
int SaveGraphImageAsDds(int handle, int x1, int y1, int x2, int y2, const char* path) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, -1, 3, 80, 1, -1);
}

int SaveGraphImageAsJpegW(int handle, int x1, int y1, int x2, int y2, const WCHAR* path, int quality, int option) {
  return SaveGraphImageW(handle, x1, y1, x2, y2, path, 1, quality, option, -1);
}
int SaveGraphImageAsJpegN(int handle, int x1, int y1, int x2, int y2, const char* path, int64_t length, int quality,
                          int option) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, length, 1, quality, option, -1);
}
int SaveGraphImageAsJpeg(int handle, int x1, int y1, int x2, int y2, const char* path, int quality, int option) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, -1, 1, quality, option, -1);
}

int SaveGraphImageAsPngW(int handle, int x1, int y1, int x2, int y2, const WCHAR* path, int level) {
  return SaveGraphImageW(handle, x1, y1, x2, y2, path, 2, 80, 1, level);
}
int SaveGraphImageAsPngN(int handle, int x1, int y1, int x2, int y2, const char* path, int64_t length, int level) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, length, 2, 80, 1, level);
}
int SaveGraphImageAsPng(int handle, int x1, int y1, int x2, int y2, const char* path, int level) {
  return SaveGraphImageN(handle, x1, y1, x2, y2, path, -1, 2, 80, 1, level);
}
