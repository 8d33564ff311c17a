// Korvan: what the text layout core hands to the drawing of one glyph on the
// current draw target through the image draws (cache-texture glyphs and image
// glyphs).
#pragma once

#include <cstdint>

struct FontHandleData;
struct GlyphCacheEntry;

struct FontGlyphDraw {
  FontHandleData* font;    // the font that supplied the glyph
  GlyphCacheEntry* entry;
  int bx, by;              // base point (int positions)
  float bxF, byF;          // base point (float positions)
  double pen, line;        // pen along the line, offset across the lines
  double rateX, rateY;
  int scale, rotate;
  float sine, cosine, centreX, centreY;
  int vertical, intPosition;
  float pixelOffset;       // -0.5 under Direct3D 9 pixel rules, else 0
  int drawParts;
  uint32_t bodyBright, edgeBright;  // 0xFFRRGGBB
  int callerIgnoreColour;
};

// Draws one glyph through the image draws; the draw area, blend graph and
// settings it switches are put back before it returns.
int Font_DrawGlyphTextured(const FontGlyphDraw* job);
