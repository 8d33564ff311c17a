// Korvan: soft images, BASEIMAGEs kept in main memory under handles of kind 2
// ("SoftImage"): creation in every pixel format, loading (also queued), the
// pixel, paint, copy, text, screen and save operations. Leans on KvHandle,
// KvASyncLoad, KvBaseImage and the image loaders.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvBaseImage.h"
#include "KvDrawImage.h"
#include "KvHandle.h"

constexpr int KV_SOFTIMAGE_MAX = 8192;

// One soft image: the handle header, then the image it owns.
struct SoftImageData {
  HandleHeader header;
  BASEIMAGE image;
};

// ---------------------------------------------------------------- kind
// -1 when already initialised / not initialised.
int SoftImage_Initialize();
int SoftImage_Terminate();
int DeleteAllSoftImages();

// The record of a live soft image after its pending load has finished, or
// null (wrong kind, stale or deleted handle, or the load failed meanwhile).
SoftImageData* SoftImage_Resolve(int handle);
// The handle test alone (kind 2, live slot, matching counter): no waiting,
// for the load thread that fills the record.
SoftImageData* SoftImage_Find(int handle);

// ---------------------------------------------------------------- creation and release
// The handle, or -1. The pixels are not cleared.
int NewSoftImage(int width, int height);
int NewSoftImageARGB8(int width, int height);
int NewSoftImageXRGB8(int width, int height);
int NewSoftImageA1R5G5B5(int width, int height);
int NewSoftImageABGR8(int width, int height);
int NewSoftImageARGB4(int width, int height);
int NewSoftImageARGBF16(int width, int height);
int NewSoftImageARGBF32(int width, int height);
int NewSoftImageBGRA8(int width, int height);
int NewSoftImageR5G5B5A1(int width, int height);
int NewSoftImageR5G6B5(int width, int height);
int NewSoftImageRGB8(int width, int height);
int NewSoftImageRGBA8(int width, int height);
int NewSoftImageX1R5G5B5(int width, int height);
int NewSoftImageWithFormat(int width, int height, const ColorFormat* format);
int NewSoftImagePAL8(int width, int height, int alpha);
// 0, or -1 for a handle that does not resolve. Queued in the asynchronous-load mode.
int ReleaseSoftImage(int handle);

// ---------------------------------------------------------------- loading (KvSoftImageLoad.cpp)
// The handle, or -1. In the asynchronous-load mode the handle comes back at
// once and the load runs on a load thread; a failed queued load deletes the
// handle. A queued memory load reads the caller's block when it runs.
int LoadSoftImageFile(const char* path);
int LoadSoftImageFileN(const char* path, int64_t length);
int LoadSoftImageFileW(const WCHAR* path);
int LoadSoftImageFileARGB8(const char* path);
int LoadSoftImageFileARGB8N(const char* path, int64_t length);
int LoadSoftImageFileARGB8W(const WCHAR* path);
int LoadSoftImageFileXRGB8(const char* path);
int LoadSoftImageFileXRGB8N(const char* path, int64_t length);
int LoadSoftImageFileXRGB8W(const WCHAR* path);
int LoadSoftImageMem(const void* data, int size);
int LoadSoftImageMemARGB8(const void* data, int size);
int LoadSoftImageMemXRGB8(const void* data, int size);

// ---------------------------------------------------------------- queries
int QuerySoftImageSize(int handle, int* width, int* height);
int QuerySoftImagePitch(int handle);
void* QuerySoftImagePixels(int handle);
int SoftImageHasAlpha(int handle);
int SoftImageIsPalette(int handle);

// ---------------------------------------------------------------- pixels
int ReadSoftImagePixel(int handle, int x, int y, int* red, int* green, int* blue, int* alpha);
int ReadSoftImagePixelF(int handle, int x, int y, float* red, float* green, float* blue, float* alpha);
int ReadSoftImagePaletteIndex(int handle, int x, int y);
int ReadSoftImagePaletteEntry(int handle, int index, int* red, int* green, int* blue, int* alpha);
int WriteSoftImagePixel(int handle, int x, int y, int red, int green, int blue, int alpha);
int WriteSoftImagePixelF(int handle, int x, int y, float red, float green, float blue, float alpha);
int WriteSoftImagePaletteIndex(int handle, int x, int y, int index);
int WriteSoftImagePaletteEntry(int handle, int index, int red, int green, int blue, int alpha);
// Unchecked: the caller guarantees a loaded 4-byte soft image of that layout,
// coordinates inside it, components 0-255 and valid pointers.
void PokeSoftImageARGB8(int handle, int x, int y, int red, int green, int blue, int alpha);
void PokeSoftImageXRGB8(int handle, int x, int y, int red, int green, int blue);
void PeekSoftImageARGB8(int handle, int x, int y, int* red, int* green, int* blue, int* alpha);
void PeekSoftImageXRGB8(int handle, int x, int y, int* red, int* green, int* blue);

// ---------------------------------------------------------------- painting, alpha, reversal
int PaintSoftImage(int handle, int red, int green, int blue, int alpha);
int PaintCircleOnSoftImage(int handle, int x, int y, int radius, int red, int green, int blue, int alpha, int fill);
int PaintLineOnSoftImage(int handle, int x1, int y1, int x2, int y2, int red, int green, int blue, int alpha);
int ZeroSoftImageRect(int handle, int x, int y, int width, int height);
int ClassifySoftImageAlpha(int handle);
int UnpremultiplySoftImageAlpha(int handle);
int PremultiplySoftImageAlpha(int handle);
int RotateSoftImage180(int handle);
int MirrorSoftImage(int handle);
int FlipSoftImage(int handle);

// ---------------------------------------------------------------- copies between soft images
int CopySoftImageRect(int srcX, int srcY, int width, int height, int srcHandle, int dstX, int dstY, int dstHandle);
int BlendSoftImageRect(int srcX, int srcY, int width, int height, int srcHandle, int dstX, int dstY, int dstHandle,
                       int alpha);
int CopySoftImageRectTransparent(int srcX, int srcY, int width, int height, int srcHandle, int dstX, int dstY,
                                 int dstHandle, int red, int green, int blue, int alpha);

// ---------------------------------------------------------------- text
int PrintToSoftImageW(int x, int y, const WCHAR* text, int dstHandle, int edgeHandle, int vertical);
int PrintToSoftImage(int x, int y, const char* text, int dstHandle, int edgeHandle, int vertical);
int PrintToSoftImageN(int x, int y, const char* text, int64_t length, int dstHandle, int edgeHandle, int vertical);
int PrintToSoftImageWithFontW(int x, int y, const WCHAR* text, int dstHandle, int edgeHandle, int fontHandle,
                              int vertical);
int PrintToSoftImageWithFont(int x, int y, const char* text, int dstHandle, int edgeHandle, int fontHandle,
                             int vertical);
int PrintToSoftImageWithFontN(int x, int y, const char* text, int64_t length, int dstHandle, int edgeHandle,
                              int fontHandle, int vertical);

// ---------------------------------------------------------------- screen, window, capture
int ShowSoftImage(int x, int y, int handle);
// The draw target's pixels from (left, top) up to but not including (right,
// bottom), copied into the image at (0, 0) or at (dstX, dstY); -1 for a
// rectangle outside the target or an image too small.
int CaptureDrawScreenToSoftImage(int left, int top, int right, int bottom, int handle);
int CaptureDrawScreenToSoftImageAt(int left, int top, int right, int bottom, int handle, int dstX, int dstY);
int CaptureDesktopToSoftImage(int left, int top, int right, int bottom, int handle, int dstX, int dstY);
int ShowSoftImageInLayeredWindow(int handle);
int ShowSoftImageRectInLayeredWindow(int handle, int left, int top, int right, int bottom);
int ShowPremulSoftImageInLayeredWindow(int handle);
int ShowPremulSoftImageRectInLayeredWindow(int handle, int left, int top, int right, int bottom);

// ---------------------------------------------------------------- saving
int StoreSoftImageAsBmp(const char* path, int handle);
int StoreSoftImageAsBmpN(const char* path, int64_t length, int handle);
int StoreSoftImageAsBmpW(const WCHAR* path, int handle);
int StoreSoftImageAsDds(const char* path, int handle);
int StoreSoftImageAsDdsN(const char* path, int64_t length, int handle);
int StoreSoftImageAsDdsW(const WCHAR* path, int handle);
int StoreSoftImageAsJpeg(const char* path, int handle, int quality, int option);
int StoreSoftImageAsJpegN(const char* path, int64_t length, int handle, int quality, int option);
int StoreSoftImageAsJpegW(const WCHAR* path, int handle, int quality, int option);
int StoreSoftImageAsPng(const char* path, int handle, int level);
int StoreSoftImageAsPngN(const char* path, int64_t length, int handle, int level);
int StoreSoftImageAsPngW(const WCHAR* path, int handle, int level);

// ---------------------------------------------------------------- services of other areas
// Entries of the drawing, graphics and window areas that the soft-image
// operations hand their image to; each returns its own result.
int ReadRenderTargetRect(int left, int top, int right, int bottom, BASEIMAGE* image);
int ReadRenderTargetRectAt(int left, int top, int right, int bottom, BASEIMAGE* image, int dstX, int dstY);
int UpdateLayeredWindowImage(BASEIMAGE* image, const RECT* rect, HDC dc, int perPixelAlpha, int premultiplied);
