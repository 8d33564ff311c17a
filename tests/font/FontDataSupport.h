// The font data files the tests' script writes (fontdata_files.py) and the
// glyphs it puts in them, computed here from the same rule.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KvGraphics.h"
#include "KvMemImg.h"

namespace fontdata {

inline std::string Path(const std::string& name) { return std::string(KV_TEST_FONTDATA) + "/" + name; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The glyph of a code: width 5 + c % 3, height 7 + c % 4, draw (1, 2 + c % 2),
// advance width + 2, ink where (3x + 5y + c) % 4 == 0.
struct Glyph {
  uint32_t code;
  int width, height, drawX, drawY, advance;
  bool Ink(int x, int y) const { return (3 * x + 5 * y + static_cast<int>(code % 4)) % 4 == 0; }
};
inline Glyph GlyphOf(uint32_t code) {
  const int w = 5 + static_cast<int>(code % 3), h = 7 + static_cast<int>(code % 4);
  return Glyph{code, w, h, 1, 2 + static_cast<int>(code % 2), w + 2};
}

inline MEMIMG* Screen() { return &GraphicsSystem.softwareScreen; }

// Checks that the glyph was drawn with its pen at (penX, penY): ink white
// (anti-aliased fonts: grey of at least 0xEF, their top level), the rest of
// its box black.
inline void ExpectGlyph(uint32_t code, int penX, int penY, const char* what, bool antialiased = false) {
  const Glyph g = GlyphOf(code);
  for (int y = 0; y < g.height; y++)
    for (int x = 0; x < g.width; x++) {
      const uint32_t pixel = MemImg_ReadPixel(Screen(), penX + g.drawX + x, penY + g.drawY + y) & 0xFFFFFF;
      if (g.Ink(x, y)) {
        ASSERT_GE(pixel & 0xFF, antialiased ? 0xEFu : 0xFFu) << what << " glyph " << code << " at " << x << "," << y;
        ASSERT_EQ(pixel, (pixel & 0xFF) * 0x010101u) << what;
      } else {
        ASSERT_EQ(pixel, 0u) << what << " glyph " << code << " at " << x << "," << y;
      }
    }
}

}  // namespace fontdata
