// Korvan: image glyphs (graphs that stand for characters of a font) and
// substitution fonts, and the narrow-to-wide text conversion the font calls
// share.
#include <cstring>

#include "KvChar.h"
#include "KvFont.h"
#include "KvGraphicsGraph.h"
#include "KvMemory.h"

// ---------------------------------------------------------------------------
// Narrow text to wide text

int Font_NarrowToWide(FontWideText* out, const char* text, int64_t length, int encoding) {
  // The empty state is set before the first return, so Font_FreeWide can be called after any
  // outcome. text points into the struct itself while local is in use, so a plain copy of the
  // struct would still point at the original.
  out->heap = nullptr;
  out->text = out->local;
  out->units = 0;
  out->local[0] = 0;
  if (text == nullptr) return 0;
  const int unitBytes = Text_UnitBytes(encoding);
  if (unitBytes < 0) return -1;
  int64_t units = length < 0 ? Text_Length(encoding, text) : length;
  // A four-byte unit may need two wide units; every other unit at most one.
  const int64_t worst = units * (unitBytes == 4 ? 2 : 1) + 1;
  int64_t capacityUnits = static_cast<int64_t>(sizeof out->local / sizeof(WCHAR));
  // Both tests matter: 400 four-byte units pass the first, but may need 801 wide units with the
  // terminator.
  if (units > 504 || worst > capacityUnits) {
    capacityUnits = worst + 16;
    out->heap = static_cast<WCHAR*>(KV_ALLOC(static_cast<uint64_t>(capacityUnits) * sizeof(WCHAR)));
    if (out->heap == nullptr) return -1;
    out->text = out->heap;
  }
  // Capacity and result are in bytes, and the result includes the terminator: 8 bytes for "abc"
  // give 8 / 2 - 1 = 3 units. A result below 2 becomes an empty text, and the call still returns
  // 0.
  int64_t written = Text_Convert(text, units, encoding, out->text, static_cast<uint64_t>(capacityUnits) * 2,
                                 KV_ENCODING_UTF16LE);
  out->units = written >= 2 ? static_cast<int>(written / 2 - 1) : 0;
  if (written < 2) out->text[0] = 0;
  return 0;
}

void Font_FreeWide(FontWideText* text) {
  // heap is null while the text sits in local. Clearing it afterwards makes a second call do
  // nothing.
  if (text->heap != nullptr) KV_FREE(text->heap);
  text->heap = nullptr;
}

namespace {

uint32_t FirstCode(const WCHAR* text) {
  if (text == nullptr) return 0;
  int bytes;
  return Font_ReadUtf16Char(text, KV_ENCODING_UTF16LE, &bytes);
}

// Converts the text by the font's encoding, hands the wide copy to call and frees it again, so
// call must not keep the pointer. A failed encoding query or conversion gives -1 without running
// call.
template <typename F>
int WithWide(int font, const char* text, int64_t length, F call) {
  int encoding = QueryFontTextEncoding(font == -2 ? EnsureDefaultFont() : font);
  if (encoding < 0) return -1;
  FontWideText wide;
  if (Font_NarrowToWide(&wide, text, length, encoding) < 0) return -1;
  int result = call(wide.text);
  Font_FreeWide(&wide);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Image glyphs

int AddFontImageW(int handle, const WCHAR* text, int graph, int drawX, int drawY, int advance) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  int width, height;
  // A graph that does not exist would draw nothing where the character stands.
  if (GetGraphDimensions(graph, &width, &height) < 0) return -1;
  const uint32_t code = FirstCode(text);
  int index = 0;
  while (index < font->imageGlyphCount && font->imageGlyphs[index].code != code) index++;
  // Reaching the count means the code is new and needs a free entry. A known code reuses its
  // entry, which works in a full table too and keeps each code in one entry at most.
  if (index == font->imageGlyphCount) {
    if (font->imageGlyphCount >= KV_FONT_IMAGE_GLYPH_MAX) return -1;
    font->imageGlyphCount++;
  }
  GlyphCacheEntry* entry = &font->imageGlyphs[index];
  *entry = GlyphCacheEntry{};
  entry->code = code;
  entry->valid = 1;
  entry->imageFlag = 1;
  // Offsets and advance are stored in 16 bits, so they must lie between -32768 and 32767.
  entry->drawX = static_cast<int16_t>(drawX);
  entry->drawY = static_cast<int16_t>(drawY);
  entry->advance = static_cast<int16_t>(advance);
  entry->width = static_cast<uint16_t>(width);
  entry->height = static_cast<uint16_t>(height);
  // Only the handle and the size read above are kept; a later change of the graph's size does not
  // reach this entry.
  entry->slot = graph;
  return 0;
}

int AddFontImageN(int font, const char* text, int64_t length, int graph, int drawX, int drawY, int advance) {
  return WithWide(font, text, length,
                  [&](const WCHAR* wide) { return AddFontImageW(font, wide, graph, drawX, drawY, advance); });
}

int AddFontImage(int font, const char* text, int graph, int drawX, int drawY, int advance) {
  return AddFontImageN(font, text, -1, graph, drawX, drawY, advance);
}

int RemoveFontImageW(int handle, const WCHAR* text) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  const uint32_t code = FirstCode(text);
  int index = 0;
  while (index < font->imageGlyphCount && font->imageGlyphs[index].code != code) index++;
  if (index == font->imageGlyphCount) return -1;
  // Closes the gap and keeps the order. With 5 entries and index 1, entries 2 to 4 move down by
  // one; the ranges overlap, hence memmove. Removing the last entry moves zero bytes.
  std::memmove(&font->imageGlyphs[index], &font->imageGlyphs[index + 1],
               sizeof(GlyphCacheEntry) * static_cast<size_t>(font->imageGlyphCount - index - 1));
  font->imageGlyphCount--;
  return 0;
}

int RemoveFontImageN(int font, const char* text, int64_t length) {
  return WithWide(font, text, length, [&](const WCHAR* wide) { return RemoveFontImageW(font, wide); });
}

int RemoveFontImage(int font, const char* text) { return RemoveFontImageN(font, text, -1); }

// ---------------------------------------------------------------------------
// Substitution fonts

int AddSubstituteFont(int handle, int substitute, int x, int y) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr || font->substituteCount >= KV_FONT_SUBSTITUTE_MAX) return -1;
  // Entries stay in the order they were added. The same substitute added twice takes two entries.
  font->substitutes[font->substituteCount++] = SubstituteFontEntry{substitute, x, y};
  return 0;
}

int RemoveSubstituteFont(int handle, int substitute) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // Stops at the first match, so one call removes one entry and a second entry for the same
  // substitute stays.
  int index = 0;
  while (index < font->substituteCount && font->substitutes[index].font != substitute) index++;
  if (index == font->substituteCount) return -1;
  std::memmove(&font->substitutes[index], &font->substitutes[index + 1],
               sizeof(SubstituteFontEntry) * static_cast<size_t>(font->substituteCount - index - 1));
  font->substituteCount--;
  return 0;
}
