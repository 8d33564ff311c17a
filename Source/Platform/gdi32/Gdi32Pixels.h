// Korvan platform layer: gdi32's pixel work. Every image (a DIB, a DIB
// section, a window surface) is seen as rows from the top down in one packed
// format; colours travel between formats as 0x00RRGGBB.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace gdi32 {

struct GdiFormat {
  int Bits = 0;               // 1, 4, 8 (colour table) or 16, 24, 32 (masks)
  uint32_t Masks[3] = {};     // red, green, blue within the little-endian pixel value
  uint32_t Opaque = 0;        // bits set in every written pixel (an alpha channel that must read opaque)
  const RGBQUAD* Colors = nullptr;
  int ColorCount = 0;
};

struct GdiImage {
  uint8_t* Top = nullptr;  // the first byte of the top row
  ptrdiff_t Pitch = 0;     // bytes from one row to the row below (negative for bottom-up memory)
  int Width = 0;
  int Height = 0;
  GdiFormat Format;
};

// A DIB's header and colour table, as StretchDIBits, SetDIBitsToDevice and
// CreateDIBSection accept them.
struct GdiDibLayout {
  GdiFormat Format;
  int Width = 0;
  int Height = 0;  // rows, always positive
  bool TopDown = false;
  size_t Stride = 0;  // bytes per row, a multiple of 4
  std::vector<RGBQUAD> Colors;
};

// False for what GDI does not draw here: compressed (RLE, JPEG, PNG) or
// malformed headers, sizes beyond 2 GiB, and palette-index colour tables
// unless `paletteIndices` (CreateDIBSection: indices into the default palette).
bool Pixels_ParseDib(const BITMAPINFO* info, UINT usage, GdiDibLayout* layout, bool paletteIndices = false);

// A view of `rows` rows of DIB memory that start at memory row `firstRow`;
// `*topRow` receives the top-down row number of the view's first row.
GdiImage Pixels_DibView(const GdiDibLayout& layout, const void* bits, int firstRow, int rows, int* topRow);

// 16-, 24- and 32-bit images are written to, and palette images that have a
// colour table (each colour becomes the nearest entry).
bool Pixels_Writable(const GdiFormat& format);

// Draws the source rectangle (x, y, width, height; negative extents mirror)
// scaled onto the destination rectangle, nearest pixel, clipped to both
// images: destination pixels whose source lies outside the source keep their
// value. `dirty` receives the rectangle written (empty when none).
void Pixels_Stretch(const GdiImage& source, int sx, int sy, int sw, int sh, const GdiImage& destination, int dx, int dy,
                    int dw, int dh, RECT* dirty);

// Reads or writes `count` pixels of row y from column x (inside the image)
// as 0x00RRGGBB; palette images receive the nearest entry of their table.
void Pixels_GetRow(const GdiImage& image, int y, int x, int count, uint32_t* out);
void Pixels_PutRow(const GdiImage& image, int y, int x, int count, const uint32_t* in);

// Fills a rectangle (clipped) with a 0x00RRGGBB colour; widens `dirty` by it.
void Pixels_Fill(const GdiImage& destination, RECT rect, uint32_t rgb, RECT* dirty);

}  // namespace gdi32
