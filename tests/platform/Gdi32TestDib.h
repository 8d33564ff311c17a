// Test helpers for gdi32: DIB headers with their masks or colour tables, and
// pixel reads of a DIB section as 0x00RRGGBB.
#pragma once

#include <windows.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace gditest {

// A BITMAPINFO with room for three masks or 256 colours.
struct DibInfo {
  BITMAPINFOHEADER Header{};
  DWORD Extra[256] = {};
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// height > 0: bottom-up; height < 0: top-down. `extra` holds the three masks
// of BI_BITFIELDS or the colour table (0x00RRGGBB each).
inline DibInfo MakeDib(int width, int height, int bits, DWORD compression = BI_RGB, std::initializer_list<DWORD> extra = {}) {
  DibInfo d;
  d.Header.biSize = sizeof(BITMAPINFOHEADER);
  d.Header.biWidth = width;
  d.Header.biHeight = height;
  d.Header.biPlanes = 1;
  d.Header.biBitCount = static_cast<WORD>(bits);
  d.Header.biCompression = compression;
  int i = 0;
  for (DWORD value : extra) d.Extra[i++] = value;
  if (bits <= 8) d.Header.biClrUsed = static_cast<DWORD>(extra.size());
  return d;
}

inline size_t Stride(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// Row r of an image (from the top) inside DIB memory of `height` rows.
inline size_t RowOffset(int row, int height, size_t stride) {
  return height > 0 ? static_cast<size_t>(height - 1 - row) * stride : static_cast<size_t>(row) * stride;
}

// Pixels of one size (uint32_t or uint16_t) given top row first, laid out as
// a DIB of that direction (height < 0: top-down).
template <typename Pixel>
std::vector<uint8_t> Pixels(int width, int height, const std::vector<Pixel>& topFirst) {
  int rows = height < 0 ? -height : height;
  size_t stride = Stride(width, static_cast<int>(sizeof(Pixel) * 8));
  std::vector<uint8_t> bits(stride * static_cast<size_t>(rows));
  for (int y = 0; y < rows; ++y) {
    std::memcpy(bits.data() + RowOffset(y, height, stride), topFirst.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width) * sizeof(Pixel));
  }
  return bits;
}

}  // namespace gditest
