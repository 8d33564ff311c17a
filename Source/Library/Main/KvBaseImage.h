// Korvan: images in main memory. A BASEIMAGE is a pixel buffer described by a
// ColorFormat; this area makes, converts, copies, scales, paints and reverses them,
// decodes block-compressed images and computes colour values.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One palette entry, laid out as a Windows RGBQUAD.
struct PaletteEntry {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t alpha;
};

// Format kinds: 0 uncompressed, 1-5 DXT1-DXT5, 6 BC7, 7 BC7 sRGB.
enum {
  KV_IMAGE_KIND_PLAIN = 0,
  KV_IMAGE_KIND_DXT1 = 1,
  KV_IMAGE_KIND_DXT2 = 2,
  KV_IMAGE_KIND_DXT3 = 3,
  KV_IMAGE_KIND_DXT4 = 4,
  KV_IMAGE_KIND_DXT5 = 5,
  KV_IMAGE_KIND_BC7 = 6,
  KV_IMAGE_KIND_BC7_SRGB = 7,
};

// The pixel layout of a BASEIMAGE: a mask format (2-4 bytes read little-endian,
// channels by mask and shift), a palette format (1 byte indexing the palette)
// or a channel format (channelCount channels of bitsPerChannel bits, stored red,
// green, blue, alpha). Block kinds describe ARGB8, the layout their blocks decode to.
struct ColorFormat {
  uint8_t formatKind;
  uint8_t channelCount;
  uint8_t bitsPerChannel;
  uint8_t floatFlag;
  uint8_t bytesPerPixel;
  uint8_t colorDepth;
  uint8_t fillerShift;
  uint8_t fillerWidth;
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
  uint8_t redShift, greenShift, blueShift, alphaShift;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t fillerMask;  // bits below the colour depth that belong to no channel
  int32_t maxPaletteIndex;
  PaletteEntry palette[256];
};

// An image in main memory. Pixels are owned unless the record was made by
// DeriveBaseImage. Mip count 0 and 1 both mean one level; image count 6 is a cube map.
struct BASEIMAGE {
  ColorFormat colorFormat;
  int width;
  int height;
  int pitch;
  void* pixels;
  int mipCount;
  int imageCount;
};

struct FloatColor {
  float red, green, blue, alpha;
};

struct PixelPoint {
  int x, y;
};


// ---------------------------------------------------------------------------
// Formats, constructors, release and the manager (KvBaseImage.cpp)
// ---------------------------------------------------------------------------

int InitColorFormatARGB8(ColorFormat* format);
int InitColorFormatXRGB8(ColorFormat* format);
int InitColorFormatABGR8(ColorFormat* format);
int InitColorFormatBGRA8(ColorFormat* format);
int InitColorFormatRGBA8(ColorFormat* format);
int InitColorFormatRGB8(ColorFormat* format);
int InitColorFormatBGR8(ColorFormat* format);
int InitColorFormatR5G6B5(ColorFormat* format);
int InitColorFormatX1R5G5B5(ColorFormat* format);
int InitColorFormatA1R5G5B5(ColorFormat* format);
int InitColorFormatR5G5B5A1(ColorFormat* format);
int InitColorFormatARGB4(ColorFormat* format);
int InitColorFormatARGBF16(ColorFormat* format);
int InitColorFormatARGBF32(ColorFormat* format);
int InitColorFormatPAL8(ColorFormat* format, int alpha);
int InitColorFormatPalette8(ColorFormat* format);
int InitColorFormatGray8(ColorFormat* format);
int InitColorFormatFromMasks(ColorFormat* format, int colorDepth, uint32_t redMask, uint32_t greenMask,
                             uint32_t blueMask, uint32_t alphaMask, int channelCount, int bitsPerChannel,
                             int floatFlag);
int RecomputeUnusedBitsMask(ColorFormat* format);

// Constructors: 0, or -1 when the pixels cannot be allocated (the image then keeps
// its format, size and pitch with null pixels). Pixels are not cleared.
int NewBaseImageARGB8(int width, int height, BASEIMAGE* image);
int NewBaseImageXRGB8(int width, int height, BASEIMAGE* image);
int NewBaseImageABGR8(int width, int height, BASEIMAGE* image);
int NewBaseImageBGRA8(int width, int height, BASEIMAGE* image);
int NewBaseImageRGBA8(int width, int height, BASEIMAGE* image);
int NewBaseImageRGB8(int width, int height, BASEIMAGE* image);
int NewBaseImageR5G6B5(int width, int height, BASEIMAGE* image);
int NewBaseImageX1R5G5B5(int width, int height, BASEIMAGE* image);
int NewBaseImageA1R5G5B5(int width, int height, BASEIMAGE* image);
int NewBaseImageR5G5B5A1(int width, int height, BASEIMAGE* image);
int NewBaseImageARGB4(int width, int height, BASEIMAGE* image);
int NewBaseImageARGBF16(int width, int height, BASEIMAGE* image);
int NewBaseImageARGBF32(int width, int height, BASEIMAGE* image);
int NewBaseImagePAL8(int width, int height, BASEIMAGE* image, int alpha);
int NewBaseImageWithFormat(int width, int height, const ColorFormat* format, BASEIMAGE* image);

int DiscardBaseImage(BASEIMAGE* image);
int DiscardGraphImage(BASEIMAGE* image);
int64_t BaseImagePixelBytes(const BASEIMAGE* image);
// Level `level` of face `face` of a plain (not block-compressed) image, as
// the DDS reader lays mip levels out: face after face, level 0 at the image's
// pitch, each further level packed at half the size of the one before (never
// below 1). Its pixels, with its size and pitch; null for a block-compressed
// image or a face or level the image does not have.
const uint8_t* BaseImagePlainLevel(const BASEIMAGE* image, int face, int level, int* width, int* height, int* pitch);
// That level (and the same level of the alpha image, when one is given) into
// pixels of `format` at `out`, `outPitch` bytes a row; keying, dither and
// red-as-alpha as TranscodePixelRect takes them. 0, or -1 when a level is
// missing.
int ConvertBaseImagePlainLevel(const BASEIMAGE* image, const BASEIMAGE* alpha, int face, int level,
                               const ColorFormat* format, void* out, int outPitch, int keyToAlpha, int transColor,
                               int ditherMode, int redAsAlpha);
int DeriveBaseImage(const BASEIMAGE* image, int x1, int y1, int x2, int y2, BASEIMAGE* derived);
int FillUnusedBits(RECT rect, void* pixels, int pitch, const ColorFormat* format, int value);

int InitializeBaseImageManager();
int TerminateBaseImageManager();

// [x][y] = x * y / 255; [c][a] = 0 for a = 0, else min(255 * c / a, 255).
using AlphaTable = std::array<std::array<uint8_t, 256>, 256>;
extern const AlphaTable AlphaProductTable;
extern const AlphaTable AlphaDivideTable;

// ---------------------------------------------------------------------------
// Colour values (KvBaseImageColor.cpp)
// ---------------------------------------------------------------------------

uint32_t MakeScreenColor(int red, int green, int blue);
int SplitScreenColor(uint32_t color, int* red, int* green, int* blue);
uint32_t PackColorForFormat(const ColorFormat* format, unsigned red, unsigned green, unsigned blue,
                            unsigned alpha);
int UnpackColorForFormat(const ColorFormat* format, uint32_t value, int* red, int* green, int* blue,
                         int* alpha);
uint32_t ConvertPixelValue(const ColorFormat* dst, const ColorFormat* src, uint32_t value);
FloatColor ColorFromFloats(float red, float green, float blue, float alpha);
uint32_t PackARGB8(int red, int green, int blue, int alpha);
float HalfToFloat(uint32_t half);
uint32_t FloatToHalf(float value);

// ---------------------------------------------------------------------------
// Pixel transcoding (KvBaseImageConvert.cpp)
// ---------------------------------------------------------------------------

// Converts the source rectangle (right and bottom exclusive) into the destination at dstPoint. No clipping: the
// caller keeps both inside their buffers. 0 on success (also when a layout pair has
// no conversion), -1 for an empty rectangle or a refused 4-bit case, and for a plain
// palette-to-palette copy the largest index copied.
int TranscodePixelRect(void* dstPixels, int dstPitch, const ColorFormat* dstFormat, const void* srcPixels,
                       int srcPitch, const ColorFormat* srcFormat, const void* alphaPixels, int alphaPitch,
                       const ColorFormat* alphaFormat, PixelPoint dstPoint, RECT srcRect, int mirror,
                       int alphaFromTransColor, int transColor, int ditherMode, int alphaOnly, int alphaFromRed,
                       int skipTransColor, int matchPalette);

// ---------------------------------------------------------------------------
// Copies and blits (KvBaseImageBlit.cpp)
// ---------------------------------------------------------------------------

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BASEIMAGE* src,
                      BASEIMAGE* dst);
int CopyBaseImageAt(int dstX, int dstY, BASEIMAGE* src, BASEIMAGE* dst);
int BlitBaseImageAt(int dstX, int dstY, BASEIMAGE* src, BASEIMAGE* dst);
int CopyBaseImageRectTransparent(int srcX, int srcY, int width, int height, int dstX, int dstY, BASEIMAGE* src,
                                 BASEIMAGE* dst, int red, int green, int blue, int alpha);
int BlendBaseImageRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BASEIMAGE* src,
                       BASEIMAGE* dst, int opacity);
int ZeroBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height);
int ClassifyBaseImageAlpha(const BASEIMAGE* image);
int ColorFormatsEqual(const ColorFormat* a, const ColorFormat* b);

// ---------------------------------------------------------------------------
// Block-compressed images and alpha conversions (KvBaseImageDxt.cpp)
// ---------------------------------------------------------------------------

int DecompressBaseImageBlocks(BASEIMAGE* image, int freeOld);
int PremultiplyBaseImageAlpha(BASEIMAGE* image);
int UnpremultiplyBaseImageAlpha(BASEIMAGE* image);

// ---------------------------------------------------------------------------
// Painting and pixel access (KvBaseImagePaint.cpp)
// ---------------------------------------------------------------------------

int PaintBaseImage(BASEIMAGE* image, int red, int green, int blue, int alpha);
int PaintBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height, int red, int green, int blue,
                       int alpha);
int PaintLineOnBaseImage(BASEIMAGE* image, int x1, int y1, int x2, int y2, int red, int green, int blue,
                         int alpha);
int PaintCircleOnBaseImage(BASEIMAGE* image, int centerX, int centerY, int radius, int red, int green, int blue,
                           int alpha, int fill);
int ReadBaseImagePixel(BASEIMAGE* image, int x, int y, int* red, int* green, int* blue, int* alpha);
int ReadBaseImagePixelF(BASEIMAGE* image, int x, int y, float* red, float* green, float* blue, float* alpha);
int WriteBaseImagePixel(BASEIMAGE* image, int x, int y, int red, int green, int blue, int alpha);
int WriteBaseImagePixelF(BASEIMAGE* image, int x, int y, float red, float green, float blue, float alpha);
int ReadBaseImagePaletteIndex(const BASEIMAGE* image, int x, int y);
int WriteBaseImagePaletteIndex(BASEIMAGE* image, int x, int y, int index);
int GetBaseImagePaletteEntry(const BASEIMAGE* image, int index, int* red, int* green, int* blue, int* alpha);
int SetBaseImagePaletteEntry(BASEIMAGE* image, int index, int red, int green, int blue, int alpha);
int BaseImageMaxPaletteIndex(const BASEIMAGE* image);
uint32_t ReadBaseImagePixelRGB(const BASEIMAGE* image, int x, int y);

// ---------------------------------------------------------------------------
// Scaling and halving (KvBaseImageScale.cpp)
// ---------------------------------------------------------------------------

int ScaleCopyBaseImageRect(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE* src, int dstX1, int dstY1,
                           int dstX2, int dstY2, BASEIMAGE* dst, int filter);
int HalvePixelRect(const ColorFormat* format, void* dstPixels, int dstPitch, const void* srcPixels, int srcPitch,
                   int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight);

// ---------------------------------------------------------------------------
// Reversal (KvBaseImageReverse.cpp)
// ---------------------------------------------------------------------------

int RotateBaseImage180(BASEIMAGE* image);
int MirrorUncompressedBaseImage(BASEIMAGE* image);
int FlipBaseImage(BASEIMAGE* image);
int MirrorBaseImage(BASEIMAGE* image);

// ---------------------------------------------------------------------------
// YUV video frames (KvBaseImageYuv.cpp)
// ---------------------------------------------------------------------------

// To RGB: blue, green, red, 255 at pixels + y * pitch + x * 4 of an image of at
// least width x height pixels. To planes: a Y plane of height rows of width bytes
// and an interleaved U, V plane (rows as the source's subsampling gives). Pixels
// left over by the subsampling are not written. No argument checks; always 0.
int Yuv_NV11ToXRGB(const void* src, int width, int height, BASEIMAGE* image);
int Yuv_NV12ToXRGB(const void* src, int width, int height, BASEIMAGE* image);
int Yuv_UYVYToXRGB(const void* src, int width, int height, BASEIMAGE* image);
int Yuv_YUY2ToXRGB(const void* src, int width, int height, BASEIMAGE* image);
int Yuv_YV12ToXRGB(const void* src, int width, int height, BASEIMAGE* image);
int Yuv_YVYUToXRGB(const void* src, int width, int height, BASEIMAGE* image);
int Yuv_NV11ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane);
int Yuv_NV12ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane);
int Yuv_UYVYToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane);
int Yuv_YUY2ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane);
int Yuv_YV12ToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane);
int Yuv_YVYUToPlanes(const void* src, int width, int height, void* yPlane, void* uvPlane);

// ---------------------------------------------------------------------------
// Saving (KvBaseImageSave.cpp)
// ---------------------------------------------------------------------------

// Narrow paths are in the default char encoding; N forms take a length in
// units (negative: terminated). 0 for a complete file, -1 when it was not
// written or not completely. A BMP of a colour depth other than 8, 16, 24 and
// 32 writes nothing and returns 0. The image is never changed.
int StoreBaseImageAsBmpW(const WCHAR* path, BASEIMAGE* image);
int StoreBaseImageAsBmp(const char* path, BASEIMAGE* image);
int StoreBaseImageAsBmpN(const char* path, int64_t length, BASEIMAGE* image);
// images: levels x faces records, face-major (6 faces for a cube map).
int StoreBaseImageAsDdsW(const WCHAR* path, BASEIMAGE* images, int cubeMap, int levels);
int StoreBaseImageAsDds(const char* path, BASEIMAGE* image);
int StoreBaseImageAsDdsN(const char* path, int64_t length, BASEIMAGE* image);
// JPEG (quality 0-100; the option is handed on and unused) and PNG (zlib
// compression level). Narrow paths go to the encoders unconverted.
int StoreBaseImageAsJpegW(const WCHAR* path, BASEIMAGE* image, int quality, int option);
int StoreBaseImageAsJpeg(const char* path, BASEIMAGE* image, int quality, int option);
int StoreBaseImageAsJpegN(const char* path, int64_t length, BASEIMAGE* image, int quality, int option);
int StoreBaseImageAsPngW(const WCHAR* path, BASEIMAGE* image, int level);
int StoreBaseImageAsPng(const char* path, BASEIMAGE* image, int level);
int StoreBaseImageAsPngN(const char* path, int64_t length, BASEIMAGE* image, int level);

// ---------------------------------------------------------------------------
// Bitmaps, DIB graphs, desktop capture and the layered window (Windows/KvBitmapWin.cpp)
// ---------------------------------------------------------------------------

// 0 when the 16-bit DIB graphs use bit fields (the default), 1 when they are made 24-bit.
extern int UseBitFieldDibOff;
// Stores 1 when the flag is anything but 1, 0 when it is 1. 0.
int SetUseBitFieldDib(int flag);
// -1, 1 (the image owns a new pixel buffer) or the copy flag (the image points into bits).
int BaseImageFromDib(const BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy);
// -1, 0 (the bits are the image's own pixels) or 1 (the bits are a new tracked block).
int BaseImageToDib(BASEIMAGE* image, BITMAPINFO* info, void** bits, int copy, int force24);
// Wraps 24-bit pixels (blue, green, red; pitch 0: width x 3) in a top-down
// header and a new tracked block of bits. 0 or -1.
int MakeBitmapInfoFromRGB(BITMAPINFO* info, int width, int height, int pitch, const void* pixels, void** bits);
// The DIB section, owned by the caller (DeleteObject), or null. The format,
// when given, names the pixels wanted; one the section cannot carry is
// rewritten to RGB8. The mirror flag mirrors left to right.
HBITMAP CreateDIBGraph(const BITMAPINFO* info, const void* bits, int mirror, ColorFormat* format);
// DIB graphs from image files (source kind 0) or memory images (kind 1); null
// when the image does not load or the section cannot be made.
HBITMAP LoadDIBGraphW(const WCHAR* path, const void* memImage, int64_t memSize, int sourceKind, int mirror,
                      ColorFormat* format);
HBITMAP LoadDIBGraph(const char* path, const void* memImage, int64_t memSize, int sourceKind, int mirror,
                     ColorFormat* format);
HBITMAP LoadDIBGraphN(const char* path, int64_t length, const void* memImage, int64_t memSize, int sourceKind,
                      int mirror, ColorFormat* format);
HBITMAP LoadDIBGraphFromFileW(const WCHAR* path, int mirror, ColorFormat* format);
HBITMAP LoadDIBGraphFromFile(const char* path, int mirror, ColorFormat* format);
HBITMAP LoadDIBGraphFromFileN(const char* path, int64_t length, int mirror, ColorFormat* format);
// The colour DIB (-1 when it fails) and, when asked for, the alpha DIB from
// the "_a" file or the alpha memory image (null when that fails). 0 or -1.
int LoadDIBGraphPairFromFileW(const WCHAR* path, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                              ColorFormat* format);
int LoadDIBGraphPairFromFile(const char* path, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                             ColorFormat* format);
int LoadDIBGraphPairFromFileN(const char* path, int64_t length, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                              ColorFormat* format);
int LoadDIBGraphPairW(const WCHAR* path, const void* colorMem, int64_t colorSize, const void* alphaMem,
                      int64_t alphaSize, int sourceKind, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                      ColorFormat* format);
int LoadDIBGraphPair(const char* path, const void* colorMem, int64_t colorSize, const void* alphaMem,
                     int64_t alphaSize, int sourceKind, HBITMAP* colorDib, HBITMAP* alphaDib, int mirror,
                     ColorFormat* format);
int LoadDIBGraphPairN(const char* path, int64_t length, const void* colorMem, int64_t colorSize,
                      const void* alphaMem, int64_t alphaSize, int sourceKind, HBITMAP* colorDib, HBITMAP* alphaDib,
                      int mirror, ColorFormat* format);
// Copies the desktop rectangle [x1, x2) x [y1, y2), cut to fit, into the image
// at the destination point. 0, or -1 (also when the desktop cannot be read).
int CaptureDesktopIntoBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* image, int dstX, int dstY);
int UpdateLayeredWindowFromBaseImage(BASEIMAGE* image);
int UpdateLayeredWindowFromBaseImageRect(BASEIMAGE* image, int x1, int y1, int x2, int y2);
int UpdateLayeredWindowFromPremulBaseImage(BASEIMAGE* image);
int UpdateLayeredWindowFromPremulBaseImageRect(BASEIMAGE* image, int x1, int y1, int x2, int y2);
