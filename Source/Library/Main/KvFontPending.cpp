// Korvan: the font entries of areas not built yet. Font data files are read
// by their own reader; until it exists no font is made from one, so no glyph
// is ever read from a file. The scaled, rotated and free-quad text calls
// draw nothing and report failure until their family is built; delete them
// here when it lands.
#include "KvFont.h"

// 1: the character is not in the file (it is skipped, the ring stays).
int FontFile_CacheGlyph(FontHandleData*, GlyphCacheEntry*, uint32_t, uint32_t, int) { return 1; }


int DrawScaledTextWithFont(int, int, double, double, const char*, uint32_t, int, uint32_t, int) { return -1; }
int DrawScaledTextWithFontN(int, int, double, double, const char*, int64_t, uint32_t, int, uint32_t, int) {
  return -1;
}
int DrawScaledTextDefault(int, int, double, double, const char*, uint32_t, uint32_t) { return -1; }
int DrawScaledTextDefaultN(int, int, double, double, const char*, int64_t, uint32_t, uint32_t) { return -1; }
int DrawScaledVerticalTextWithFont(int, int, double, double, const char*, uint32_t, int, uint32_t) { return -1; }
int DrawScaledVerticalTextWithFontN(int, int, double, double, const char*, int64_t, uint32_t, int, uint32_t) {
  return -1;
}
int DrawScaledVerticalTextDefault(int, int, double, double, const char*, uint32_t, uint32_t) { return -1; }
int DrawScaledVerticalTextDefaultN(int, int, double, double, const char*, int64_t, uint32_t, uint32_t) { return -1; }
int DrawRotatedTextWithFont(int, int, double, double, double, double, double, uint32_t, int, uint32_t, int,
                            const char*) {
  return -1;
}
int DrawRotatedTextWithFontN(int, int, double, double, double, double, double, uint32_t, int, uint32_t, int,
                             const char*, int64_t) {
  return -1;
}
int DrawRotatedTextDefault(int, int, double, double, double, double, double, uint32_t, uint32_t, int, const char*) {
  return -1;
}
int DrawRotatedTextDefaultN(int, int, double, double, double, double, double, uint32_t, uint32_t, int, const char*,
                            int64_t) {
  return -1;
}
int DrawQuadTextWithFont(int, int, int, int, int, int, int, int, uint32_t, int, uint32_t, int, const char*) {
  return -1;
}
int DrawQuadTextWithFontN(int, int, int, int, int, int, int, int, uint32_t, int, uint32_t, int, const char*,
                          int64_t) {
  return -1;
}
int DrawQuadTextDefault(int, int, int, int, int, int, int, int, uint32_t, uint32_t, int, const char*) { return -1; }
int DrawQuadTextDefaultN(int, int, int, int, int, int, int, int, uint32_t, uint32_t, int, const char*, int64_t) {
  return -1;
}
