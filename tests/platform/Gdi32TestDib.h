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

// 32-bit pixels given top row first, laid out as a DIB of that direction.
inline std::vector<uint8_t> Pixels32(int width, int height, const std::vector<uint32_t>& topFirst) {
  int rows = height < 0 ? -height : height;
  std::vector<uint8_t> bits(Stride(width, 32) * static_cast<size_t>(rows));
  for (int y = 0; y < rows; ++y) {
    std::memcpy(bits.data() + RowOffset(y, height, Stride(width, 32)), topFirst.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width) * 4);
  }
  return bits;
}

// 16-bit pixels, top row first.
inline std::vector<uint8_t> Pixels16(int width, int height, const std::vector<uint16_t>& topFirst) {
  int rows = height < 0 ? -height : height;
  std::vector<uint8_t> bits(Stride(width, 16) * static_cast<size_t>(rows));
  for (int y = 0; y < rows; ++y) {
    std::memcpy(bits.data() + RowOffset(y, height, Stride(width, 16)), topFirst.data() + static_cast<size_t>(y) * width,
                static_cast<size_t>(width) * 2);
  }
  return bits;
}

}  // namespace gditest
