// Korvan: what the text layout core hands to the drawing of one glyph on the
// current draw target through the image draws (cache-texture glyphs and image
// glyphs).
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvFont.h"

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

// The draw bright (0x00RRGGBB) and the ignore-image-colour setting, told to
// the back end or the software renderer only when they change.
void Font_SetDrawBright(uint32_t rgb);
void Font_SetIgnoreImageColour(int flag);

// The transparent colour of a work image for a text: 0 for anti-aliased
// fonts, else the image's own moved on past both colours. Set in the image.
uint32_t Font_PickWorkTransparent(MEMIMG* work, bool antialiased, uint32_t color, uint32_t edgeColor);

// Text of a font without a cache texture while drawing on a device: rendered
// 1:1 from the font's software cache into an image with alpha, which a graph
// takes to the draw target, at (x, y) or scaled, rotated or mapped onto four
// corners as the software paths map their work image. 0.
int Font_DrawTextOnDevice(int x, int y, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                          uint32_t edgeColor, int vertical);
int Font_DrawScaledTextOnDevice(int x, int y, double rateX, double rateY, const WCHAR* text, int length,
                                uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical);
int Font_DrawRotatedTextOnDevice(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                 double angle, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                                 uint32_t edgeColor, int vertical);
int Font_DrawQuadTextOnDevice(const int* corners, const WCHAR* text, int length, uint32_t color,
                              FontHandleData* font, uint32_t edgeColor, int vertical);

// The kerning amount between code and next (font pixels): from the glyph's
// own list when given, else from the font's table.
int Font_Kerning(const FontHandleData* font, const GlyphCacheEntry* entry, uint32_t code, uint32_t next);

// The frame every text drawing call runs: the empty checks, the inactive
// wait, the font lookup (a bad font logs and gives -1), the 2D state, and
// the mask and subtract brackets around the draw when either applies.
struct FontTextFrame {
  const WCHAR* text = nullptr;
  int length = 0;
  uint32_t color = 0, edgeColor = 0;
  int vertical = 0;
  virtual ~FontTextFrame() = default;
  // Draws through the cache texture (textured) or on the software path.
  virtual int Draw(FontHandleData* font, bool textured) = 0;
  // The rectangle the brackets cover; false: nothing to draw (0).
  virtual bool Bracket(FontHandleData* font, RECT* rect) = 0;
};
int Font_RunTextFrame(int handle, FontTextFrame* frame);

// The narrow form of a text call: resolves font -2, converts the text from the
// font's encoding (on the stack up to 504 units, else allocated) and calls
// wide(text, units) with the resolved font in *handle. A null text gives 0;
// a bad font or a failed allocation -1.
template <typename Wide>
int Font_NarrowCall(const char* text, int64_t length, int* handle, Wide wide) {
  if (*handle == -2) *handle = EnsureDefaultFont();
  const int encoding = QueryFontTextEncoding(*handle);
  if (encoding < 0) return -1;
  FontWideText converted;
  if (Font_NarrowToWide(&converted, text, length, encoding) < 0) return -1;
  const int result = text == nullptr ? 0 : wide(converted.text, converted.units);
  Font_FreeWide(&converted);
  return result;
}
