// Korvan: font settings and queries: the default font's settings (kept for
// the start when set before it), the settings of fonts made later, the few
// settings of one font, and the queries of a font and of single characters.
#include <cstring>

#include "KvChar.h"
#include "KvFont.h"
#include "KvMemory.h"

namespace {

// After the start a new setting takes effect at once by rebuilding the default font. Before it
// there is nothing to rebuild, and the flag records that the value was chosen by the caller. The
// value must be stored first, or the rebuild would use the old one.
void RebuildOrMark(int32_t* setFlag) {
  if (FontSystem.initialised)
    Font_RebuildDefault();
  else if (setFlag != nullptr)
    *setFlag = 1;
}

// A longer name is cut to KV_FONT_FACE_UNITS - 1 units so that the terminator always fits. A null
// face is stored as an empty name.
void StoreFace(const WCHAR* face) {
  int i = 0;
  if (face != nullptr)
    for (; i < KV_FONT_FACE_UNITS - 1 && face[i] != 0; i++) FontSystem.defaultFace[i] = face[i];
  FontSystem.defaultFace[i] = 0;
}

void StoreCharSet(int charSet) {
  // The changed mark is raised only for a different value and is not cleared here, so setting the
  // same character set again does not count as a change.
  if (charSet != FontSystem.charSet) {
    FontSystem.charSet = charSet;
    FontSystem.charSetChanged = 1;
  }
}

// Copies the first length bytes of a narrow text into a terminated buffer.
struct TerminatedCopy {
  // After CopyTerminated, text points either into local or at heap, so the struct must not be
  // copied while in use: the copy's pointer would still lead to the first one's buffer.
  char local[512];
  char* text;
  char* heap;
};
// A null text succeeds and gives a null text, so callers can pass it on as "no face". On success a
// non-null heap belongs to the caller, who must free it after the last use of text.
int CopyTerminated(TerminatedCopy* out, const char* text, int64_t length) {
  out->heap = nullptr;
  out->text = out->local;
  if (text == nullptr) {
    out->text = nullptr;
    return 0;
  }
  if (length + 1 > static_cast<int64_t>(sizeof out->local)) {
    out->heap = static_cast<char*>(KV_ALLOC(static_cast<uint64_t>(length) + 16));
    if (out->heap == nullptr) return -1;
    out->text = out->heap;
  }
  std::memcpy(out->text, text, static_cast<size_t>(length));
  std::memset(out->text + length, 0, 4);
  return 0;
}

// The -2 marker is replaced by the real default font before the query. Callers treat a negative
// result as failure.
int FontEncoding(int font) { return QueryFontTextEncoding(font == -2 ? EnsureDefaultFont() : font); }

}  // namespace

// ---------------------------------------------------------------------------
// Default font settings

int SetDefaultFontSize(int size) {
  // Only -1 selects the standard size of 16; other values are stored as given.
  FontSystem.size = size == -1 ? 16 : size;
  RebuildOrMark(&FontSystem.sizeSet);
  return 0;
}

int SetDefaultFontThickness(int thickness) {
  FontSystem.thickness = thickness == -1 ? 6 : thickness;
  RebuildOrMark(&FontSystem.thicknessSet);
  return 0;
}

int SetDefaultFontType(int type) {
  // The standard type depends on the anti-aliasing setting at the time of this call, so
  // SetAlwaysAntialiasFonts has to come first to have an effect here.
  FontSystem.type = type == -1 ? (FontSystem.forceAntialias ? KV_FONTTYPE_ANTIALIASING : KV_FONTTYPE_NORMAL) : type;
  RebuildOrMark(&FontSystem.typeSet);
  return 0;
}

int SetDefaultFontFaceW(const WCHAR* face, int charSet) {
  // Face and character set are both stored before the single rebuild, so the font is not rebuilt
  // with a new face and an old character set.
  StoreFace(face);
  StoreCharSet(charSet);
  if (!FontSystem.initialised) {
    FontSystem.faceSetBeforeStart = 1;
    FontSystem.charSetSet = 1;
  } else {
    Font_RebuildDefault();
  }
  return 0;
}

int SetDefaultFontFace(const char* face, int charSet) {
  FontWideText wide;
  // The name is read in the library's narrow encoding and not in a font's own. If the conversion
  // fails, no setting has been changed.
  if (Font_NarrowToWide(&wide, face, -1, GetNarrowEncoding()) < 0) return -1;
  // The null is passed on explicitly, so that a missing name reaches StoreFace as null and not as
  // converted text.
  int result = SetDefaultFontFaceW(face != nullptr ? wide.text : nullptr, charSet);
  Font_FreeWide(&wide);
  return result;
}

int SetDefaultFontFaceN(const char* face, int64_t length, int charSet) {
  TerminatedCopy copy;
  if (CopyTerminated(&copy, face, length) < 0) return -1;
  int result = SetDefaultFontFace(copy.text, charSet);
  // The copy is released only after the call above has stored the name in the font system's own
  // buffer.
  if (copy.heap != nullptr) KV_FREE(copy.heap);
  return result;
}

int SetDefaultFontSettingsW(const WCHAR* face, int size, int thickness, int type, int charSet, int edgeSize,
                            int italic) {
  // A negative type is replaced before the edge flag is added. The other way round, -1 would
  // swallow the flag and the replacement would then drop it.
  if (type < 0) type = FontSystem.forceAntialias ? KV_FONTTYPE_ANTIALIASING : KV_FONTTYPE_NORMAL;
  // An edge size of 2 or more turns the edge on by itself. A size of 1 leaves the type as the
  // caller gave it.
  if (edgeSize > 1) type |= KV_FONTTYPE_EDGE;
  StoreFace(face);
  FontSystem.type = type;
  // Any negative value selects the standard here, whereas the single setters for size and
  // thickness accept only -1 for that.
  FontSystem.size = size < 0 ? 16 : size;
  FontSystem.thickness = thickness < 0 ? 6 : thickness;
  StoreCharSet(charSet);
  FontSystem.italic = italic;
  FontSystem.edgeSize = edgeSize < 0 ? 1 : edgeSize;
  // All seven settings are stored by now, so before the start each gets its mark, and afterwards
  // one rebuild covers them together.
  if (!FontSystem.initialised) {
    FontSystem.faceSetBeforeStart = FontSystem.typeSet = FontSystem.sizeSet = FontSystem.thicknessSet = 1;
    FontSystem.charSetSet = FontSystem.edgeSizeSet = FontSystem.italicSet = 1;
  } else {
    Font_RebuildDefault();
  }
  return 0;
}

int SetDefaultFontSettings(const char* face, int size, int thickness, int type, int charSet, int edgeSize,
                           int italic) {
  FontWideText wide;
  if (Font_NarrowToWide(&wide, face, -1, GetNarrowEncoding()) < 0) return -1;
  int result =
      SetDefaultFontSettingsW(face != nullptr ? wide.text : nullptr, size, thickness, type, charSet, edgeSize, italic);
  Font_FreeWide(&wide);
  return result;
}

int SetDefaultFontSettingsN(const char* face, int64_t length, int size, int thickness, int type, int charSet,
                            int edgeSize, int italic) {
  TerminatedCopy copy;
  if (CopyTerminated(&copy, face, length) < 0) return -1;
  int result = SetDefaultFontSettings(copy.text, size, thickness, type, charSet, edgeSize, italic);
  if (copy.heap != nullptr) KV_FREE(copy.heap);
  return result;
}

// Spacing is kept in two places: in the font system for default fonts made later, and in the
// record of the present default font.
int SetDefaultFontSpacing(int spacing) {
  FontSystem.spacing = spacing;
  if (!FontSystem.initialised) {
    FontSystem.spacingSet = 1;
    return 0;
  }
  Font_RebuildDefault();
  // The handle is read after the rebuild, so the spacing goes to the font that the rebuild leaves
  // as default.
  SetFontSpacing(spacing, FontSystem.defaultFont);
  return 0;
}

int SetDefaultFontLineSpacing(int lineSpacing) {
  FontSystem.lineSpacing = lineSpacing;
  // The valid mark is set in both cases, since any number, zero included, can be a real line
  // spacing and the value alone cannot show that one was chosen.
  FontSystem.lineSpacingValid = 1;
  if (!FontSystem.initialised) {
    FontSystem.lineSpacingSetBeforeStart = 1;
    return 0;
  }
  Font_RebuildDefault();
  SetFontLineSpacing(lineSpacing, FontSystem.defaultFont);
  return 0;
}

// The encoding goes straight into the default font's record; unlike the settings above, it is
// neither kept for the start nor followed by a rebuild.
int SetDefaultFontTextEncoding(int encoding) { return SetFontTextEncoding(encoding, -2); }

int SetUserDefaultFont(int font) {
  // Only the handle is noted: it is not checked here, and no font is rebuilt.
  FontSystem.userDefaultFont = font;
  return 0;
}

int SetAlwaysAntialiasFonts(int flag) {
  // Fonts already made stay as they are. The default font setters read this flag only when they
  // are asked for the standard type.
  FontSystem.forceAntialias = flag;
  return 0;
}

// ---------------------------------------------------------------------------
// Settings of fonts made later

int SetFontCacheToTexture(int flag) {
  // The flag is stored the other way round, so a field of zero means that texture caching is on.
  // The query turns it back and gives 0 or 1.
  FontSystem.textureCacheOff = !flag;
  return 0;
}
int QueryFontCacheToTexture() { return !FontSystem.textureCacheOff; }
int SetFontCacheBitDepth(int bits) {
  // Any depth other than 16 counts as 32, and the query reports it so.
  FontSystem.cache16Bit = bits == 16;
  return 0;
}
int QueryFontCacheBitDepth() { return FontSystem.cache16Bit ? 16 : 32; }
int SetFontCacheCharCount(int count) {
  // The count is stored as given, without a check of its range.
  FontSystem.cacheCharCount = count;
  return 0;
}
int QueryFontCacheCharCount() { return FontSystem.cacheCharCount; }
int SetFontCachePremultiplied(int flag) {
  FontSystem.premultiplied = flag != 0;
  return 0;
}
int QueryFontCachePremultiplied() { return FontSystem.premultiplied; }
int SetFontHeightCorrection(int flag) {
  FontSystem.noHeightCorrection = !flag;
  return 0;
}
int QueryFontHeightCorrection() { return !FontSystem.noHeightCorrection; }
int SetTextDrawParts(int mode) {
  FontSystem.textDrawParts = mode;
  return 0;
}
int QueryTextDrawParts() { return FontSystem.textDrawParts; }
int SetTextIgnoreLineFeeds(int flag) {
  // The paint loops read this flag for each text, so it acts on fonts already made too. With it
  // set, a line feed is skipped without moving the pen.
  FontSystem.ignoreLineFeeds = flag;
  return 0;
}
int QueryTextIgnoreLineFeeds() { return FontSystem.ignoreLineFeeds; }

// ---------------------------------------------------------------------------
// Settings of one font

int SetFontSpacing(int spacing, int handle) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // The spacing is added to the advance when text is laid out, so it works from the next text on
  // and the cached glyphs stay valid.
  font->spacing = spacing;
  return 0;
}

int SetFontLineSpacing(int lineSpacing, int handle) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // From here on the stored value replaces the one derived from the font's height, even if it is
  // zero or negative. None of the setters here clears the mark again.
  font->lineSpacingSet = 1;
  font->lineSpacing = lineSpacing;
  return 0;
}

int SetFontTextEncoding(int encoding, int handle) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  font->textEncoding = encoding;
  return 0;
}

// ---------------------------------------------------------------------------
// Queries

#define KV_FONT_QUERY(name, expression)                \
  int QueryFont##name(int handle) {                    \
    FontHandleData* font = Font_LookupRecord(handle);  \
    if (font == nullptr) return -1;                    \
    return (expression);                               \
  }                                                    \
  int QueryDefaultFont##name() { return QueryFont##name(-2); }
// Each use makes two functions, one for a handle and one for the default font, and both give -1
// for an unknown font. The expression is evaluated with font as the record found. LineSpacing
// follows the same rule as the paint loops: unless set, a height of 20 with 4 extra gives 16.
KV_FONT_QUERY(Size, font->metrics.size)
KV_FONT_QUERY(Ascent, font->metrics.ascent)
KV_FONT_QUERY(EdgeSize, font->edgeSize)
KV_FONT_QUERY(MaxWidth, font->metrics.maxWidth)
KV_FONT_QUERY(Spacing, font->spacing)
KV_FONT_QUERY(LineSpacing, font->lineSpacingSet ? font->lineSpacing : font->metrics.height - font->metrics.extraHeight)
KV_FONT_QUERY(CacheCapacity, font->cache.slotCount)
#undef KV_FONT_QUERY

const char* QueryFontName(int handle) {
  FontHandleData* font = Font_LookupRecord(handle);
  // The name returned is the record's own and not a copy, so it should not be used after the font
  // is gone.
  return font != nullptr ? font->faceName : nullptr;
}
const char* QueryDefaultFontName() { return QueryFontName(-2); }

int QueryFontCachesInTexture(int handle) {
  FontHandleData* font = Font_LookupRecord(handle);
  // Three results are possible: -1 for an unknown font, otherwise the cache's texture mode.
  return font != nullptr ? static_cast<int>(font->cache.textureMode) : -1;
}

int QueryFontStateW(WCHAR* face, int* size, int* thickness, int handle, int* type, int* charSet, int* edgeSize,
                    int* italic) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // The whole array is copied and not just the part up to the terminator, so face must have room
  // for all of it. The other outputs may be null one by one, and on failure none is written.
  if (face != nullptr) std::memcpy(face, font->faceNameW, sizeof font->faceNameW);
  if (size != nullptr) *size = font->metrics.size;
  if (thickness != nullptr) *thickness = font->metrics.thickness;
  if (type != nullptr) *type = font->type;
  if (charSet != nullptr) *charSet = font->metrics.charSet;
  if (edgeSize != nullptr) *edgeSize = font->edgeSize;
  if (italic != nullptr) *italic = font->metrics.italic;
  return 0;
}

int QueryFontState(char* face, int* size, int* thickness, int handle, int* type, int* charSet, int* edgeSize,
                   int* italic) {
  // The encoding is fetched before anything is written, so a bad handle leaves the outputs
  // untouched.
  int encoding = FontEncoding(handle);
  if (encoding < 0) return -1;
  WCHAR wide[KV_FONT_FACE_UNITS];
  if (QueryFontStateW(wide, size, thickness, handle, type, charSet, edgeSize, italic) < 0) return -1;
  // The name is converted to the font's own encoding, with 1,024 bytes given as the room in face,
  // so the caller's buffer must be that large. A null face skips only this step.
  if (face != nullptr) Text_Convert(wide, -1, KV_ENCODING_UTF16LE, face, 256 * 4, encoding);
  return 0;
}

int QueryFontCharInfoW(int handle, const WCHAR* text, int* drawX, int* drawY, int* advance, int* width, int* height) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr || text == nullptr) return -1;
  int bytes;
  uint32_t code = Font_ReadUtf16Char(text, KV_ENCODING_UTF16LE, &bytes);
  uint32_t selector = 0;
  // The next character is read only if the first was not the terminator, as otherwise the read
  // would go past the end of the text.
  if (code != 0) {
    int nextBytes;
    // The size comes in bytes and the text is in 16-bit units, hence the halving: a surrogate pair
    // takes 4 bytes, so the next character is 2 units on.
    uint32_t next = Font_ReadUtf16Char(text + bytes / 2, KV_ENCODING_UTF16LE, &nextBytes);
    // These are the Unicode variation selectors that pick a form of the character before them. Any
    // other following character is ignored.
    if (next >= 0xE0100 && next <= 0xE01EF) selector = next;
  }
  FontHandleData* source;
  int ox, oy;
  GlyphCacheEntry* entry = Font_FindGlyph(font, code, selector, &source, &ox, &oy, 0);
  if (entry == nullptr) return -1;
  if (drawX != nullptr) *drawX = entry->drawX;
  // The requested font's extra height is taken off by half: a drawY of 5 with an extra height of 6
  // is reported as 2.
  if (drawY != nullptr)
    *drawY = entry->drawY - (font->metrics.extraHeight != 0 ? font->metrics.extraHeight / 2 : 0);
  // This is the glyph's own advance, without the font's spacing that the paint loops add.
  if (advance != nullptr) *advance = entry->advance;
  if (width != nullptr) *width = entry->width;
  if (height != nullptr) *height = entry->height;
  return 0;
}

int QueryFontCharInfoN(int handle, const char* text, int64_t length, int* drawX, int* drawY, int* advance,
                       int* width, int* height) {
  int encoding = FontEncoding(handle);
  if (encoding < 0) return -1;
  FontWideText wide;
  if (Font_NarrowToWide(&wide, text, length, encoding) < 0) return -1;
  // Only the first character, with its selector if there is one, is looked at, so a longer text
  // does no harm. The result is kept aside so that the wide text can be freed first.
  int result = QueryFontCharInfoW(handle, wide.text, drawX, drawY, advance, width, height);
  Font_FreeWide(&wide);
  return result;
}

int QueryFontCharInfo(int handle, const char* text, int* drawX, int* drawY, int* advance, int* width, int* height) {
  return QueryFontCharInfoN(handle, text, -1, drawX, drawY, advance, width, height);
}

int IsMultiByteChar(const char* text, int charSet) {
  // The range is checked first, so a character set outside 0-7 gives -1 and is not looked up.
  if (charSet < 0 || charSet > 7) return -1;
  // Character set 0 is taken as code page 932, Shift-JIS; the others are looked up. Only the first
  // character of the text is judged.
  const int page = charSet == 0 ? 932 : Font_CharSetCodePage(charSet);
  int bytes = Text_CharSize(text, page);
  return bytes > 1 ? 1 : 0;
}
