// Korvan: the end of a frame and access to what was drawn: presenting with its
// frame timing and draw-call count, clearing the draw target, locking and
// reading a rectangle of it as a BASEIMAGE, and saving the screen to BMP,
// JPEG, PNG and DDS files. Leans on the platform present of the Windows
// layer, the software renderer and the image writers.
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoad.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWinAPI.h"

// Set while the on-screen log draws itself during a present; a present
// asked for meanwhile (the log's own drawing may ask) does nothing.
static int ScreenLogDrawing;

int64_t Graphics_ClockTicks() { return static_cast<int64_t>(ClockTicks()); }

int64_t Graphics_ClockFrequency() { return static_cast<int64_t>(GetTickFrequency()); }

// The mask system's composite of what was drawn since it was asked for.
static void PendingMaskStep() { Mask_PendingAfterDrawStep(&GraphicsSystem.drawArea); }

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
  DrawScreenLog();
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
    PendingMaskStep();
    if (IsScreenLogVisible()) DrawScreenLogOverFrame();
    result = Graphics_PresentPlatform();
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

// The software image a target draws into: the screens share the software
// screen; graph targets need the graph records, which do not exist yet, so
// they have none.
static MEMIMG* SoftwareTargetImage(int target) {
  if (target == KV_TARGET_BACK_SCREEN || target == KV_TARGET_FRONT_SCREEN) {
    MEMIMG* screen = &GraphicsSystem.softwareScreen;
    return MemImg_IsValid(screen) ? screen : nullptr;
  }
  return nullptr;
}

int ClearRenderTarget(const RECT* rect) {
  GraphicsSystemState& g = GraphicsSystem;
  PendingMaskStep();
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
  // Only the screens are targets until the graph records exist; their size
  // is the draw target's.
  if (target != KV_TARGET_BACK_SCREEN && target != KV_TARGET_FRONT_SCREEN) return -1;
  int width = g.screenWidth, height = g.screenHeight;
  if (!(0 <= rect->left && rect->left < rect->right && rect->right <= width && 0 <= rect->top &&
        rect->top < rect->bottom && rect->bottom <= height)) {
    return -1;
  }
  if (Graphics_IsHardwareMode()) {
    if (Backend_LockRenderTarget(rect, image, target, nullptr, surface, mip, readOnly, extra) < 0) return -1;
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

// A writer that fails (a folder that does not exist, a full disk) leaves no
// usable file behind, so the failure is the caller's result rather than a
// silent 0.
int SaveScreenImageW(int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality, int jpegOption,
                     int pngLevel) {
  if (path == nullptr || x1 < 0 || y1 < 0 || x2 <= x1 || y2 <= y1) return -1;
  int width = 0, height = 0;
  if (Graphics_GetTargetSize(&width, &height) != 0 || x2 > width || y2 > height) return -1;
  RECT rect{x1, y1, x2, y2};
  BASEIMAGE locked;
  if (Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0) != 0) return -1;
  int result = WriteImageOfKind(path, &locked, kind, jpegQuality, jpegOption, pngLevel);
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
