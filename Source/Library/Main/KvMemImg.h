// Korvan: the software renderer's image store and blits. MEMIMG records over
// shared, reference-counted pixel stores, the renderer's global draw settings
// and lookup tables, conversions from and to base images, and the unscaled,
// scaled and mirrored blits. Leans on the tracked allocator and the base images.
#pragma once

#include <cstdint>

#include "windows.h"

struct ColorFormat;
struct BASEIMAGE;

// ---------------------------------------------------------------------------
// Records

constexpr uint32_t KV_MEMIMG_MAGIC = 0x12345678u;

// Pixel layouts of a store.
enum MemImgColorType : int32_t {
  MEMIMG_COLOR_RGB565 = 0,   // 16-bit R5G6B5 (4 bytes with alpha in bits 16-23)
  MEMIMG_COLOR_XRGB8 = 1,    // 32-bit X8R8G8B8 (A8R8G8B8 with alpha)
  MEMIMG_COLOR_SINGLE8 = 2,  // one byte per pixel (blend-graph weights)
  MEMIMG_COLOR_SINGLE16 = 3, // one 16-bit word per pixel
};

// Blend modes as the software renderer draws them; every other value draws
// nothing.
enum MemImgBlendMode : int32_t {
  MEMIMG_BLEND_NONE = 0,
  MEMIMG_BLEND_ALPHA = 1,
  MEMIMG_BLEND_ADD = 2,
  MEMIMG_BLEND_SUB = 3,
  MEMIMG_BLEND_MUL = 4,
  MEMIMG_BLEND_INVERSE_ALPHA = 10,
  MEMIMG_BLEND_MUL_PARAM = 11,
};

// The pixels and everything derived from them; shared by every MEMIMG that
// shows a part of it and freed with the last of them.
struct MemImgPixelStore {
  int32_t refCount;
  int32_t width;
  int32_t height;
  int32_t pitch;       // bytes per row of pixelBuffer and premultipliedBuffer
  int32_t pitchShift;  // log2(pitch) when the pitch is the power of two over the row, else -1
  const ColorFormat* format;  // the shared layout format
  int32_t bytesPerPixel;      // format's bytes per pixel, kept here for the blits
  int32_t useTransparentColor;
  int32_t transparentColor;   // raw pixel value (palette index for palette stores)
  int32_t colorType;
  int32_t usePalette;
  int32_t paletteCount;
  int32_t useAlpha;
  int32_t premultipliedValid;
  int32_t runTableValid;
  int32_t userBuffer;
  void* palette;       // 256 entries in the store's pixel form
  void* basePalette;   // palette + 1024 bytes: the palette as last copied in
  uint8_t* pixelBuffer;
  uint8_t* premultipliedBuffer;
  uint8_t* runTable;   // (width + 5) x height bytes of transparent runs
};

// One image: the store plus this record's own rectangle of it. Valid while
// magic is KV_MEMIMG_MAGIC and store is not null.
struct MEMIMG {
  uint32_t magic;
  int32_t width;
  int32_t height;
  uint8_t* pixels;         // this image's pixel (0, 0)
  uint8_t* premultiplied;  // the same pixel in the premultiplied plane, or null
  MemImgPixelStore* store;
};

// Lookup tables of the blend arithmetic.
typedef uint32_t MemImgProductTable[256][256];  // [n][k] = n*k/255
typedef int32_t MemImgBlendTable[256][512];     // [p][256 + x] = p*x/255 toward zero

// The software renderer's one global record: screen colour type, draw settings
// and tables. Written only by the setters below; read by every draw.
struct MemImgSystemState {
  int32_t screenColorType;
  uint8_t blendGraphTable[256];
  RECT clipRect;        // right and bottom exclusive
  int32_t blendMode;
  int32_t blendParam;
  uint32_t drawBright;  // 0x00RRGGBB; 0x00FFFFFF is no scaling
  MemImgProductTable productTable;
  MemImgBlendTable blendTable;
};

extern MemImgSystemState MemImgSystem;

// ---------------------------------------------------------------------------
// Images and stores (KvMemImg.cpp)

// Makes a cleared or released record valid over a new store. pitch -1 lets the
// store choose (row size rounded up to 16 bytes). Palette and alpha exclude
// each other; single-channel types have neither. With extraPlanes, alpha
// stores get a premultiplied plane and types other than 2 a run table. A
// caller's pixel buffer is used and never freed. 0, or -1 when the record is
// already valid, a size is negative or too large, or an allocation fails (what
// was allocated is freed again and the record stays invalid).
int MemImg_Create(MEMIMG* img, int width, int height, int pitch, int transparentColor, int colorType,
                  int usePalette, int useAlpha, int extraPlanes, void* userPixels);
// Sets the colour type of screen images asked for with type -1. 0.
int MemImg_SetScreenPixelType(int colorType);
// Clears the record and creates a plain image of the type (-1: the screen type).
int MemImg_CreateScreen(MEMIMG* img, int width, int height, int colorType);
// Clears the record and creates a plain image of colour type 3.
int MemImg_CreateSingleChannel16(MEMIMG* img, int width, int height);
// Makes view show the rectangle (x, y, width, height) of source, sharing its
// store. A rectangle reaching outside source leaves view untouched.
void MemImg_MakeView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height);
// Drops the record's share of its store; the last one frees it. Records that
// are not valid are ignored.
void MemImg_Release(MEMIMG* img);
// 1 valid, 0 not.
int MemImg_IsValid(const MEMIMG* img);
// Sets every pixel of the rectangle (left, top, right, bottom; null: the whole
// image), clipped to the image, to the low bytes of value.
void MemImg_FillRaw(MEMIMG* img, const RECT* rect, uint32_t value);
// The raw pixel at (x, y), zero-extended; 0 outside the image.
uint32_t MemImg_ReadPixel(const MEMIMG* img, int x, int y);
// Changes the value that counts as transparent; the run table no longer
// describes the store afterwards. The only way to change transparentColor
// once the pixels have been written.
void MemImg_SetTransparentColor(MEMIMG* img, int transparentColor);
// Marks the store's derived planes (run table, premultiplied plane) stale.
// Every writer of pixels or palette entries calls it.
void MemImg_InvalidateDerived(MemImgPixelStore* store);
// Writes the store's transparent-run table from the pixels of img, which must
// cover its whole store; sets runTableValid. -1 (nothing written) when the
// store has no table or img does not cover it.
int MemImg_BuildRunTable(MEMIMG* img);

// ---------------------------------------------------------------------------
// Layout formats and copies (KvMemImgConvert.cpp)

// The shared, read-only ColorFormat of a layout; null for types other than 0-3.
const ColorFormat* MemImg_LookupColorFormat(int colorType, int useAlpha, int usePalette);
// Copies rect of source (null: all of it) to (dx, dy) of dest, converting
// between their layouts. The result of the transcoder: -1 for an empty
// rectangle, or one reaching outside either image; else 0 or more.
int MemImg_CopyRect(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int dx, int dy);
// Copies the w x h rectangle at (x, y) of src (with the alpha image's alpha,
// when given) to (dx, dy) of dst; converts the palette; a plain 16- or 32-bit
// store honours its transparent colour afterwards exactly when
// transparencyFlag is set. A copy of the whole image also builds the
// premultiplied plane and the run table when the store has them. -1 when the
// pixel copy fails or a rectangle reaches outside its image (nothing changes).
int MemImg_CopyFromBaseImage(const BASEIMAGE* src, const BASEIMAGE* alpha, MEMIMG* dst, int x, int y, int w, int h,
                             int dx, int dy, int transparencyFlag);
// Copies a rectangle of a plain 16- or 32-bit src into dst; palette, alpha and
// single-channel sources are refused silently.
void MemImg_CopyToBaseImage(BASEIMAGE* dst, const MEMIMG* src, int x, int y, int w, int h, int dx, int dy,
                            int transparentColor, int keepTransparentColor);
// Reads an image file with the current image-load settings into a new image
// of the colour type (-1: the screen type) with extra planes, the whole image
// copied so that its run table is built. transparentColor is 0x00RRGGBB; with
// keepPalette a palette image becomes an 8-bit store whose transparent value is
// index 0. 0, or -1 when the file cannot be read or the image not created (dst
// then stays invalid).
int MemImg_LoadImageFile(const WCHAR* path, MEMIMG* dst, uint32_t transparentColor, int colorType, int keepPalette);

// ---------------------------------------------------------------------------
// Draw settings and tables (KvMemImg.cpp)

int MemImg_SetClipRect(const RECT* rect);
int MemImg_SetBlendState(int blendMode, int blendParam);
int MemImg_SetColorScale(uint32_t drawBright);
// Rebuilds blendGraphTable from the border parameter and range (0-255 each).
void MemImg_SetBlendGraphParam(int borderParam, int borderRange);
// Fills the product and blend tables. 0.
int MemImg_BuildTables();

// ---------------------------------------------------------------------------
// Blits (KvMemImgBlit.cpp, KvMemImgBlitScaled.cpp)

// Draws source at (x, y) of dest under the draw settings. transparencyFlag:
// 0 draws every pixel, non-zero skips the transparent colour (alpha sources:
// alpha 0 skipped, 255 opaque); exactly 1 may use the run table. blendGraph:
// one byte per pixel laid over the source, or null.
void MemImg_BlitImage(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparencyFlag,
                      const MEMIMG* blendGraph);
// Draws the whole source stretched onto rect (x1, y1, x2, y2 in the RECT's
// left, top, right, bottom); reversed corners mirror that axis.
void MemImg_BlitScaled(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparencyFlag,
                       const MEMIMG* blendGraph);
void MemImg_BlitScaledCoords(MEMIMG* dest, const MEMIMG* source, int x1, int y1, int x2, int y2,
                             int transparencyFlag, const MEMIMG* blendGraph);
// Draws source at its own size at (x, y), turned left to right and/or upside
// down.
void MemImg_BlitMirrored(MEMIMG* dest, const MEMIMG* source, int turnHorizontal, int turnVertical, int x,
                         int y, int transparencyFlag, const MEMIMG* blendGraph);

// ---------------------------------------------------------------------------
// Flood fill (KvMemImgFloodFill.cpp)

// The boundary value of MemImg_FloodFill that means "no boundary colour".
constexpr uint64_t KV_FLOODFILL_NO_BORDER = ~uint64_t{0};
// Fills the four-connected area around (x, y) inside the clip rectangle with
// fillColor (a raw pixel value). Without a boundary the area is the pixels of
// the seed's colour; with one, every pixel up to the boundary-coloured ones.
// 16- and 32-bit images without palette or alpha only; a seed outside the
// clip rectangle fills nothing.
void MemImg_FloodFill(MEMIMG* img, int x, int y, uint32_t fillColor, uint64_t borderColor);

// ---------------------------------------------------------------------------
// Shapes in one colour (KvMemImgDrawFunction3.cpp)
//
// Colours are raw values in the destination's layout (R5G6B5 in bits 0-15, or
// XRGB8). Each pixel is drawn by the solid-colour rule: the colour scaled by
// the draw bright (a shift by 8; a white bright changes nothing), then combined
// with the pixel by the blend mode and parameter. Everything is clipped to the
// clip rectangle held inside the image; rectangles are half-open with their
// corners in either order. Bad input draws nothing.

// Records of the list forms, 24, 24 and 16 bytes, packed one after another.
// alpha is the vertex alpha of the device back ends; the software routines do
// not read it.
struct RectangleRecord {
  int32_t x1, y1, x2, y2;
  int32_t color;
  int32_t alpha;
};
struct LineRecord {
  int32_t x1, y1, x2, y2;
  int32_t color;
  int32_t alpha;
};
struct PointRecord {
  int32_t x, y;
  int32_t color;
  int32_t alpha;
};

// Fills rect (null: the whole image). Plain 16- and 32-bit stores only.
void MemImg_RenderRectFill(MEMIMG* img, const RECT* rect, uint32_t color);
void MemImg_RenderFilledBox(MEMIMG* img, int x1, int y1, int x2, int y2, uint32_t color);
// One fill per record, in order; count 0 or less draws nothing.
void MemImg_RenderRectFillList(MEMIMG* img, const RectangleRecord* records, int count);
// One-pixel line from (x1, y1), drawn, towards (x2, y2), never drawn. Alpha
// stores are drawn like plain ones (R5G6B5 with alpha keeps bits 16-31).
void MemImg_RenderLine(MEMIMG* img, int x1, int y1, int x2, int y2, uint32_t color);
void MemImg_RenderLineList(MEMIMG* img, const LineRecord* records, int count);
// The outline of the half-open rectangle as four lines, each pixel once.
void MemImg_RenderLineBox(MEMIMG* img, int x1, int y1, int x2, int y2, uint32_t color);
// One pixel by the solid-colour rule. Plain 16- and 32-bit stores only.
void MemImg_RenderPixel(MEMIMG* img, int x, int y, uint32_t color);
// Stores each record's colour unchanged (no bright, no blending) where it lies
// inside the clip rectangle. Palette stores and R5G6B5 stores with alpha are
// refused.
void MemImg_RenderPixelList(MEMIMG* img, const PointRecord* records, int count);
// Circle of radius r (0 to 46,340) around (cx, cy), outline or filled. The
// width adjustment moves the right half one column left (width 2r), the height
// adjustment the lower half one row up.
void MemImg_RenderCircle(MEMIMG* img, int cx, int cy, int r, uint32_t color, int fill, int widthAdjust,
                         int heightAdjust);
// Axis-aligned oval with radii |rx| and |ry| (1 to 46,340), outline or filled,
// with the same adjustments.
void MemImg_RenderOval(MEMIMG* img, int cx, int cy, int rx, int ry, uint32_t color, int fill, int widthAdjust,
                       int heightAdjust);
