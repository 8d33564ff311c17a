// Korvan: the font entries of areas not built yet. Font data files are read
// by their own reader; until it exists no font is made from one, so no glyph
// is ever read from a file.
#include "KvFont.h"

// 1: the character is not in the file (it is skipped, the ring stays).
int FontFile_CacheGlyph(FontHandleData*, GlyphCacheEntry*, uint32_t, uint32_t, int) { return 1; }

// The image draws that glyphs of cache textures and image glyphs go through
// are not part of this build yet: such glyphs are not drawn.
#include "KvFontDraw.h"
int Font_DrawGlyphTextured(const FontGlyphDraw*) { return -1; }
