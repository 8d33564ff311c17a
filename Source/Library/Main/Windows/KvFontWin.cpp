// Korvan: the Windows side of fonts. Makes a font handle's GDI font and reads
// its metrics, Unicode ranges and kerning pairs; rasterises glyphs with GDI
// into the glyph store; lists installed faces; registers font files.
// Leans on the WinApiTable (gdi32, user32, usp10), the glyph store and cache.
#include <algorithm>
#include <cstring>

#include "KvChar.h"
#include "KvFile.h"
#include "KvFont.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvWinAPI.h"
#include "KvWinAPIWrap.h"
#include "KvWindow.h"

namespace {

// Windows charset of each CharSetId 0-7.
const int kWindowsCharSet[8] = {DEFAULT_CHARSET,     SHIFTJIS_CHARSET, HANGUL_CHARSET, CHINESEBIG5_CHARSET,
                                GB2312_CHARSET,      ANSI_CHARSET,     ANSI_CHARSET,   DEFAULT_CHARSET};

// Tried first when a font handle has no face name; MakeFontObject falls back from it to an empty
// name, which leaves the choice of face to GDI.
const WCHAR kMsGothic[] = u"ＭＳ ゴシック";
// Each FIXED is {fract, value}, so {0, 1} is 1.0 and this matrix leaves the outline unscaled.
// Supersampled glyphs get their size from the height of the font object, not from here.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
// Entry i of a wide listing starts at unit i * 64. Buffers handed in by callers use the same
// stride, so a change here also changes how much they must allocate.
constexpr int kFaceUnits = 64;    // one listed name, terminator included
constexpr int kFaceBytes = 64;    // one listed name in the narrow forms

// An id outside 0 to 7, such as -1, gives DEFAULT_CHARSET, so the table is never read out of
// bounds.
int WindowsCharSet(int id) { return id >= 0 && id < 8 ? kWindowsCharSet[id] : DEFAULT_CHARSET; }

// Supersampled types are made at 4, 8 or 16 times their size.
int SupersampleFactor(int type) {
  // FontWin_CreateFont multiplies the requested size by this factor and divides the metrics GDI
  // reports by it again. Size 16 with type 0x22 therefore asks for a height of 128 on the first
  // pass.
  switch (type) {
    case 0x12: case 0x13: return 4;
    case 0x22: case 0x23: return 8;
    case 0x32: case 0x33: return 16;
    default: return 1;
  }
}

// Exact, case-sensitive comparison. The loop stops at the first difference or at the end of both
// texts, so the last test is true only when both ended together. Neither pointer may be null.
bool SameText(const WCHAR* a, const WCHAR* b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

// One listing or check of installed faces. A listing without a caller's
// buffer collects into a block of its own that grows as names arrive; when
// it cannot grow the listing ends and fails.
struct FontFaceEnum {
  WCHAR* names;      // entries of 64 units; null in check mode
  int found;         // names found
  int maximum;       // 0: no maximum
  int japaneseOnly;
  // Set by FontWin_EnumFaceProcEx in check mode, and left at 0 when no face matched.
  int foundFlag;
  // Optional face name that narrows the query; null leaves the query without a name.
  const WCHAR* lookFor;
  int capacity;      // entries the block holds; 0 for a caller's buffer
  int growFailed;    // the block could not grow: the listing fails
};

// Linear search over the names gathered so far. GDI can report one face several times, for
// instance once per script, and this check keeps the listing free of repeats.
bool FaceListed(const FontFaceEnum* e, const WCHAR* name) {
  for (int i = 0; i < e->found; i++)
    if (SameText(e->names + static_cast<size_t>(i) * kFaceUnits, name)) return true;
  return false;
}

// Appends a name not listed yet; 0 ends the enumeration (maximum reached or
// no memory for the growing block).
int AppendFace(FontFaceEnum* e, const WCHAR* name) {
  // Names starting with '@' are the vertical variants of a face and are left out. Returning 1 for
  // them and for repeats keeps the enumeration going.
  if (name[0] == u'@' || FaceListed(e, name)) return 1;
  // Only a block owned by the listing can grow: capacity 64 becomes 128 when the 65th name
  // arrives. A caller's buffer has capacity 0 and is limited by maximum alone, so with maximum 0
  // it must be large enough for whatever is found.
  if (e->capacity > 0 && e->found >= e->capacity) {
    const int grown = e->capacity * 2;
    WCHAR* block = static_cast<WCHAR*>(KV_ALLOC(sizeof(WCHAR) * kFaceUnits * static_cast<size_t>(grown)));
    if (block == nullptr) {
      // Returning 0 looks to GDI like an ordinary early stop, so this flag is what lets the caller
      // report -1 instead of a short count. The old block stays in e->names and is still freed by
      // the caller.
      e->growFailed = 1;
      return 0;
    }
    std::memcpy(block, e->names, sizeof(WCHAR) * kFaceUnits * static_cast<size_t>(e->found));
    KV_FREE(e->names);
    e->names = block;
    e->capacity = grown;
  }
  WCHAR* slot = e->names + static_cast<size_t>(e->found) * kFaceUnits;
  int i = 0;
  // At most 63 units are copied, which leaves the last unit of the entry for the terminator.
  for (; i < kFaceUnits - 1 && name[i] != 0; i++) slot[i] = name[i];
  slot[i] = 0;
  e->found++;
  // With a maximum of 16, storing the 16th name returns 0 and ends the enumeration before a 17th
  // entry could be written.
  return e->maximum > 0 && e->found >= e->maximum ? 0 : 1;
}

// Callback for listings that are not tied to a charset. It appends without looking at e->names, so
// it must not be used in check mode, where that pointer is null.
int CALLBACK FontWin_EnumFaceProc(const LOGFONTW* font, const TEXTMETRICW*, DWORD fontType, LPARAM data) {
  FontFaceEnum* e = reinterpret_cast<FontFaceEnum*>(data);
  const ENUMLOGFONTEXW* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  if (e->japaneseOnly) {
    // The script name is compared in two spellings because Windows reports it as localised text.
    // Other faces are skipped with 1, which continues the enumeration.
    if (!(fontType & TRUETYPE_FONTTYPE)) return 1;
    if (!SameText(elf->elfScript, u"日本語") && !SameText(elf->elfScript, u"日文")) return 1;
  }
  return AppendFace(e, elf->elfFullName);
}

// Callback for queries by charset, both listings and checks. It does not look at japaneseOnly,
// because the charset in the query already does the filtering.
int CALLBACK FontWin_EnumFaceProcEx(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
  FontFaceEnum* e = reinterpret_cast<FontFaceEnum*>(data);
  const ENUMLOGFONTEXW* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  // Null names marks check mode: nothing is stored, and one face without the '@' prefix is enough
  // to set the flag.
  if (e->names == nullptr) {
    if (elf->elfFullName[0] != u'@') e->foundFlag = 1;
    return 1;
  }
  return AppendFace(e, elf->elfFullName);
}

// Runs one enumeration over a screen DC. It returns -1 only when no DC can be had; a callback that
// stops early still gives 0, so callers must also look at growFailed.
int FontWin_EnumFaces(FontFaceEnum* e, int perCharSet, int charSet) {
  EnsureWinApiTable();
  if (WinApi.GetDC == nullptr || WinApi.ReleaseDC == nullptr) return -1;
  HDC dc = WinApi.GetDC(nullptr);
  if (dc == nullptr) return -1;
  LOGFONTW query;
  std::memset(&query, 0, sizeof query);
  // The range check sends a charset outside 0 to 7, like the -1 of the plain listings, to
  // DEFAULT_CHARSET, which makes GDI enumerate across charsets.
  query.lfCharSet = static_cast<BYTE>(perCharSet && charSet >= 0 && charSet <= 7 ? WindowsCharSet(charSet)
                                                                                   : DEFAULT_CHARSET);
  if (e->lookFor != nullptr) {
    const WCHAR* name = e->lookFor;
    // lfFaceName holds 32 units. Copying at most 31 leaves the zero from the memset as terminator,
    // so a longer name is cut rather than overrun.
    for (int i = 0; i < 31 && name[i] != 0; i++) query.lfFaceName[i] = name[i];
  }
  WinAPI_EnumFontFamiliesExW(dc, &query, perCharSet ? FontWin_EnumFaceProcEx : FontWin_EnumFaceProc,
                             reinterpret_cast<LPARAM>(e), 0);
  WinApi.ReleaseDC(nullptr, dc);
  return 0;
}

// The wide core of every listing and check. Without a buffer a listing
// only counts.
int Font_EnumFaces(WCHAR* buffer, int maximum, int japaneseOnly, int perCharSet, int charSet, const WCHAR* name,
                   int check) {
  FontFaceEnum e{};
  e.lookFor = name;
  if (check) {
    // A check passes 1 for perCharSet because only FontWin_EnumFaceProcEx copes with null names.
    // The result is 1 when found, 0 when not, and -1 when no DC was available.
    if (FontWin_EnumFaces(&e, 1, charSet) < 0) return -1;
    return e.foundFlag;
  }
  e.maximum = maximum > 0 ? maximum : 0;
  e.japaneseOnly = perCharSet ? 0 : japaneseOnly;
  // A caller's buffer needs room for maximum entries of 64 units. Without one, the names still
  // have to be stored somewhere, since repeats are recognised by comparing with earlier entries;
  // the temporary block is dropped once they are counted.
  if (buffer != nullptr) {
    e.names = buffer;
  } else {
    e.capacity = 64;
    e.names = static_cast<WCHAR*>(KV_ALLOC(sizeof(WCHAR) * kFaceUnits * static_cast<size_t>(e.capacity)));
    if (e.names == nullptr) return -1;
  }
  const int result = FontWin_EnumFaces(&e, perCharSet, charSet);
  // Frees through e.names rather than a saved pointer, because AppendFace may have replaced the
  // block while growing it.
  if (buffer == nullptr) KV_FREE(e.names);
  return result < 0 || e.growFailed ? -1 : e.found;
}

// The narrow core: the name converted to wide text, names converted back
// into entries of 64 bytes of the default char encoding.
int Font_EnumFacesNarrow(char* buffer, int maximum, int japaneseOnly, int perCharSet, int charSet, const char* name,
                         int check) {
  WCHAR stackName[512];
  WCHAR* wideName = nullptr;
  WCHAR* allocatedName = nullptr;
  if (name != nullptr) {
    const int64_t length = static_cast<int64_t>(std::strlen(name));
    wideName = stackName;
    // The 16 spare units leave space for the terminator. A name of 496 bytes still fits the stack
    // array (496 + 16 = 512), while one of 497 goes to the heap.
    if (length + 16 > 512) {
      allocatedName = static_cast<WCHAR*>(KV_ALLOC(sizeof(WCHAR) * static_cast<size_t>(length + 16)));
      if (allocatedName == nullptr) return -1;
      wideName = allocatedName;
    }
    Text_Convert(name, length, GetNarrowEncoding(), wideName, sizeof(WCHAR) * static_cast<size_t>(length + 16),
                 KV_ENCODING_UTF16LE);
  }
  int result;
  // Counting and checking produce no text to convert, so the wide core answers them directly. A
  // listing into a buffer instead gathers wide names first, which keeps the comparison of repeats
  // independent of the narrow encoding.
  if (buffer == nullptr || check) {
    result = Font_EnumFaces(nullptr, maximum, japaneseOnly, perCharSet, charSet, wideName, check);
  } else {
    FontFaceEnum e{};
    e.lookFor = wideName;
    e.maximum = maximum > 0 ? maximum : 0;
    e.japaneseOnly = perCharSet ? 0 : japaneseOnly;
    e.capacity = 64;
    e.names = static_cast<WCHAR*>(KV_ALLOC(sizeof(WCHAR) * kFaceUnits * static_cast<size_t>(e.capacity)));
    if (e.names == nullptr) {
      result = -1;
    } else {
      result = FontWin_EnumFaces(&e, perCharSet, charSet) < 0 || e.growFailed ? -1 : e.found;
      // A result of -1 skips this loop, so a failed listing leaves the caller's buffer untouched.
      // Otherwise name i goes to byte i * 64, and the buffer must hold 64 bytes for each name
      // returned.
      for (int i = 0; i < result; i++) {
        char* out = buffer + static_cast<size_t>(i) * kFaceBytes;
        std::memset(out, 0, kFaceBytes);
        Text_Convert(e.names + static_cast<size_t>(i) * kFaceUnits, -1, KV_ENCODING_UTF16LE, out, kFaceBytes - 1,
                     GetNarrowEncoding());
        // Forces a terminator into the last byte, whatever the conversion wrote; a name that needs
        // more than 63 bytes in the narrow encoding does not fit whole.
        out[kFaceBytes - 1] = 0;
      }
      KV_FREE(e.names);
    }
  }
  if (allocatedName != nullptr) KV_FREE(allocatedName);
  return result;
}

// The N forms use a terminated copy of the name's first `length` bytes.
template <typename F>
int WithNarrowName(const char* name, int64_t length, F call) {
  // A null name or a negative length goes straight through; in the second case the name must
  // already be terminated. The copy is needed because the narrow core measures its name with
  // strlen.
  if (name == nullptr || length < 0) return call(name);
  char stackCopy[512];
  char* copy = stackCopy;
  // A length of 511 still fits the stack copy with its terminator at index 511; from 512 on the
  // copy comes from the heap.
  if (length + 1 > 512) {
    copy = static_cast<char*>(KV_ALLOC(static_cast<size_t>(length + 16)));
    if (copy == nullptr) return -1;
  }
  std::memcpy(copy, name, static_cast<size_t>(length));
  copy[length] = 0;
  const int result = call(copy);
  if (copy != stackCopy) KV_FREE(copy);
  return result;
}

// Releases everything the Windows side holds for a font.
void ReleasePlatform(FontHandleData* font) {
  FontPlatformData* p = font->platform;
  // The kerning table is owned here only when ReadKerning made it. For a data-file font the
  // pointer is dropped without freeing. Clearing the pointers and counts below makes a second call
  // harmless.
  if (!font->dataFile && font->kerning != nullptr) KV_FREE(const_cast<KerningPair*>(font->kerning));
  font->kerning = nullptr;
  font->metrics.kerningCount = 0;
  if (p->font != nullptr) WinApi.DeleteObject(p->font);
  p->font = nullptr;
  if (p->cacheDib != nullptr) WinApi.DeleteObject(p->cacheDib);
  p->cacheDib = nullptr;
  // The pixels belong to the DIB section and vanish with DeleteObject, so this pointer must be
  // cleared together with the bitmap handle.
  p->cacheDibPixels = nullptr;
  if (p->rasterBuffer != nullptr) KV_FREE(p->rasterBuffer);
  p->rasterBuffer = nullptr;
  p->rasterBufferSize = 0;
  if (p->unicodeRanges != nullptr) KV_FREE(p->unicodeRanges);
  p->unicodeRanges = nullptr;
}

// Thickness is scaled by 100 to a GDI weight, so 4 gives 400 (normal) and 7 gives 700 (bold). The
// positive heights that FontWin_CreateFont passes are matched by GDI against the cell height,
// leading included, and the height correction there relies on that.
HFONT CreateFontObject(const FontHandleData* font, int height, DWORD italic, int charSet, const WCHAR* face) {
  return WinAPI_CreateFontW(height, 0, 0, 0, font->metrics.thickness * 100, italic, 0, 0,
                            static_cast<DWORD>(charSet), 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
}

// The font object attempts of one pass; null after the failure message.
HFONT MakeFontObject(FontHandleData* font, int height, int charSetDefaulted) {
  const DWORD italic = font->metrics.italic;
  const WCHAR* face = font->faceNameW;
  // Without a face name the attempts relax step by step: first the wanted charset and italic, then
  // neither, then no face name either. ReadBackFaceName fills in the name afterwards, so a second
  // pass takes the named branch below.
  if (face[0] == 0) {
    HFONT made = CreateFontObject(font, height, italic, WindowsCharSet(font->metrics.charSet), kMsGothic);
    if (made == nullptr) made = CreateFontObject(font, height, 0, DEFAULT_CHARSET, kMsGothic);
    if (made == nullptr) made = CreateFontObject(font, height, 0, DEFAULT_CHARSET, u"");
    if (made == nullptr) LogWriteUtf16(u"フォントの作成に失敗しました\n");
    return made;
  }
  // When the charset was a default and not the caller's choice, it is kept only if the named face
  // is listed for it; otherwise charSet becomes 0 and GDI gets DEFAULT_CHARSET.
  if (charSetDefaulted) {
    // Listings leave out '@' names, so a vertical face is looked up by its plain name. The font
    // itself is still created with the '@'.
    const WCHAR* name = face[0] == u'@' ? face + 1 : face;
    WCHAR stackNames[16 * kFaceUnits];
    WCHAR* names = stackNames;
    int count = ListFontFacesNamedW(stackNames, 16, name, font->metrics.charSet);
    WCHAR* allocated = nullptr;
    // A full stack array may mean that more names exist, so they are counted first and then listed
    // into a block of that size. If the block cannot be had, the first 16 names decide.
    if (count >= 16) {
      const int all = ListFontFacesNamedW(nullptr, 0, name, font->metrics.charSet);
      if (all > 0) allocated = static_cast<WCHAR*>(KV_ALLOC(sizeof(WCHAR) * kFaceUnits * static_cast<size_t>(all)));
      if (allocated != nullptr) {
        count = ListFontFacesNamedW(allocated, all, name, font->metrics.charSet);
        names = allocated;
      }
    }
    bool listed = false;
    // A failed listing has count -1, so the loop does not run and the face counts as not listed.
    for (int i = 0; i < count && !listed; i++) listed = SameText(names + static_cast<size_t>(i) * kFaceUnits, name);
    if (allocated != nullptr) KV_FREE(allocated);
    if (!listed) font->metrics.charSet = 0;
  }
  // A named face is retried with other charsets but keeps its name and italic setting.
  HFONT made = CreateFontObject(font, height, italic, WindowsCharSet(font->metrics.charSet), face);
  if (made == nullptr) made = CreateFontObject(font, height, italic, DEFAULT_CHARSET, face);
  if (made == nullptr) made = CreateFontObject(font, height, italic, SHIFTJIS_CHARSET, face);
  if (made == nullptr) LogWriteUtf16(u"指定のフォントの作成に失敗しました\n");
  return made;
}

// The face name GDI made the font with becomes the font's wide face name.
void ReadBackFaceName(FontHandleData* font, HFONT object) {
  // GDI may substitute another face for the one requested, so the name is read from the finished
  // object. If GetObject fails, the previous name stays.
  if (WinApi.WideApiUsable) {
    LOGFONTW logFont;
    std::memset(&logFont, 0, sizeof logFont);
    if (WinApi.GetObjectW(object, sizeof logFont, &logFont) == 0) return;
    int i = 0;
    for (; i < LF_FACESIZE && i < KV_FONT_FACE_UNITS - 1 && logFont.lfFaceName[i] != 0; i++)
      font->faceNameW[i] = logFont.lfFaceName[i];
    font->faceNameW[i] = 0;
  } else {
    LOGFONTA logFont;
    std::memset(&logFont, 0, sizeof logFont);
    if (WinApi.GetObjectA(object, sizeof logFont, &logFont) == 0) return;
    logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    Text_Convert(logFont.lfFaceName, -1, GetNarrowEncoding(), font->faceNameW, sizeof font->faceNameW,
                 KV_ENCODING_UTF16LE);
  }
}

// Reads the kerning pairs into the font's table, sorted by (first, second).
// Pairs of equal keys keep the order in which inserting each before the
// first pair not below it leaves them: the later one first.
int ReadKerning(HDC dc, FontHandleData* font, int factor) {
  font->metrics.kerningCount = 0;
  if (WinApi.GetKerningPairsW == nullptr) return 0;
  // Called without a buffer, GetKerningPairsW returns the number of pairs. A font with none is a
  // success with a null table and kerningCount 0.
  const DWORD count = WinApi.GetKerningPairsW(dc, 0, nullptr);
  if (count == 0 || count == GDI_ERROR) return 0;
  KERNINGPAIR* pairs = static_cast<KERNINGPAIR*>(KV_ALLOC(sizeof(KERNINGPAIR) * static_cast<size_t>(count)));
  if (pairs == nullptr) {
    LogWriteUtf16(u"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
    return -1;
  }
  KerningPair* table = static_cast<KerningPair*>(KV_ALLOC(sizeof(KerningPair) * static_cast<size_t>(count)));
  if (table == nullptr) {
    LogWriteUtf16(u"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
    KV_FREE(pairs);
    return -1;
  }
  std::memset(table, 0, sizeof(KerningPair) * static_cast<size_t>(count));
  const DWORD got = WinApi.GetKerningPairsW(dc, count, pairs);
  // An error or a count larger than the buffer is treated as no pairs; the table is then kept with
  // kerningCount 0.
  const DWORD n = got == GDI_ERROR || got > count ? 0 : got;
  for (DWORD i = 0; i < n; i++) {
    // Copying from the back reverses GDI's order, and the stable sort keeps that reversed order
    // among equal keys. A plain std::sort would lose it.
    const KERNINGPAIR& from = pairs[n - 1 - i];
    table[i].first = from.wFirst;
    table[i].second = from.wSecond;
    // Brings the amount back from supersampled to normal size, adding a quarter of the factor
    // before the truncating division. With factor 4, an amount of 7 gives 8 / 4 = 2 and 6 gives 7
    // / 4 = 1; with factor 1 it is unchanged.
    table[i].amount = (from.iKernAmount + factor / 4) / factor;
  }
  std::stable_sort(table, table + n, [](const KerningPair& a, const KerningPair& b) {
    return (a.first << 16 | a.second) < (b.first << 16 | b.second);
  });
  KV_FREE(pairs);
  font->kerning = table;
  font->metrics.kerningCount = n;
  return 0;
}

// The rasteriser's state: one batch at a time for the whole library.
struct RasterState {
  HDC dc;
  // The objects the DC held before the batch; FontWin_EndRaster selects them back before deleting
  // the DC.
  HGDIOBJ oldFont;
  HGDIOBJ oldBitmap;
  // Read once per batch; tmAscent turns a glyph's height above the baseline into an offset from
  // the top of the cell.
  TEXTMETRICW metrics;
  SCRIPT_CACHE scriptCache;
};
// FontWin_BeginRaster fills this, FontWin_RasterizeGlyph draws with it and FontWin_EndRaster
// clears it, so the calls must come in that order and two batches must not overlap.
RasterState Raster;

// The script cache the shaping call fills is released with ScriptFreeCache,
// looked up once on the table's usp10 module.
void FreeScriptCache() {
  using FreeCacheFunction = HRESULT(WINAPI*)(SCRIPT_CACHE*);
  static FreeCacheFunction freeCache = nullptr;
  static int looked = 0;
  if (Raster.scriptCache == nullptr) return;
  if (!looked) {
    // Set before the lookup, so a missing module or function is not searched for again on later
    // batches.
    looked = 1;
    if (WinApi.Usp10Module != nullptr)
      freeCache = reinterpret_cast<FreeCacheFunction>(
          reinterpret_cast<void*>(GetProcAddress(WinApi.Usp10Module, "ScriptFreeCache")));
  }
  if (freeCache != nullptr) freeCache(&Raster.scriptCache);
  // The cache belongs to the font selected while it was filled. Clearing it makes ScriptShape
  // start a fresh one for the next batch, which may use another font.
  Raster.scriptCache = nullptr;
}

bool InUnicodeRanges(const GLYPHSET* set, uint32_t code) {
  for (DWORD i = 0; i < set->cRanges; i++) {
    const uint32_t low = set->ranges[i].wcLow;
    // The end of the range is computed in 32 bits, so a range reaching U+FFFF does not wrap. A low
    // of 0x41 with 26 glyphs covers 0x41 to 0x5A.
    if (code >= low && code < low + set->ranges[i].cGlyphs) return true;
  }
  return false;
}

// Glyph index of a character above U+FFFF or with a selector; -1 after the
// failure message.
int GlyphIndexOf(const WCHAR* text, int units, uint32_t selector) {
  if (selector != 0) {
    if (WinApi.ScriptShape == nullptr || WinApi.ScriptItemize == nullptr) {
      LogWriteUtf16(u"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
      return -1;
    }
    // One element more than the maximum of 2 passed to ScriptItemize, which writes a closing item
    // after the last real one.
    SCRIPT_ITEM items[3];
    int itemCount = 0;
    WORD glyphs[22], clusters[22];
    SCRIPT_VISATTR attributes[22];
    int glyphCount = 0;
    HRESULT result = WinApi.ScriptItemize(text, units, 2, nullptr, nullptr, items, &itemCount);
    if (result == 0)
      result = WinApi.ScriptShape(Raster.dc, &Raster.scriptCache, text, units, 22, &items[0].a, glyphs, clusters,
                                  attributes, &glyphCount);
    if (result != 0 || glyphCount < 1) {
      LogWriteUtf16(u"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
      return -1;
    }
    // Only the first glyph is used: when the font supports the sequence, character and selector
    // are shaped into a single variant glyph.
    return glyphs[0];
  }
  // Two slots, because a character above U+FFFF arrives as a surrogate pair of two units; the
  // first slot is taken as its glyph.
  WCHAR glyphs[2] = {0, 0};
  GCP_RESULTSW results;
  std::memset(&results, 0, sizeof results);
  results.lStructSize = sizeof results;
  results.lpGlyphs = glyphs;
  results.nGlyphs = 2;
  if (WinAPI_GetCharacterPlacementW(Raster.dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0) {
    LogWriteUtf16(u"Win32API GetCharacterPlacement が失敗しました\n");
    return -1;
  }
  return glyphs[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// Font objects

int FontWin_Initialize() { return 0; }
int FontWin_Terminate() { return 0; }

// Creates the GDI font, correcting its height in a second pass if needed, then reads metrics,
// outline support, Unicode ranges and kerning through a memory DC. Failures after the early checks
// go through fail(), which releases what the handle holds. A data-file font needs no GDI object
// and returns 0 at once.
int FontWin_CreateFont(const FontCreateParams* params, FontHandleData* font, int charSetDefaulted) {
  EnsureWinApiTable();
  if (WindowSystemState.destroyed) return -1;
  if (font->dataFile) return 0;
  FontPlatformData* p = font->platform;
  const int factor = SupersampleFactor(font->type);
  const int target = font->metrics.size * factor;
  int correction = 0;
  int firstHeight = 0;
  HDC dc = nullptr;
  HGDIOBJ oldObject = nullptr;
  TEXTMETRICW tm;
  auto fail = [&]() {
    if (dc != nullptr) {
      // The font must leave the DC before ReleasePlatform deletes it, because GDI does not delete
      // an object that is still selected.
      WinApi.SelectObject(dc, oldObject);
      WinApi.DeleteDC(dc);
    }
    ReleasePlatform(font);
    return -1;
  };
  for (int pass = 0;; pass++) {
    if (p->font != nullptr) WinApi.DeleteObject(p->font);
    // The first pass asks for the plain target height; the second adds the correction. By then
    // faceNameW holds the name GDI reported, so the second pass asks for that face.
    p->font = MakeFontObject(font, correction + target, charSetDefaulted);
    if (p->font == nullptr) return fail();
    ReadBackFaceName(font, p->font);
    dc = WinApi.CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
      LogWriteUtf16(u"デバイスコンテキストの取得に失敗しました\n");
      return fail();
    }
    oldObject = WinApi.SelectObject(dc, p->font);
    std::memset(&tm, 0, sizeof tm);
    WinAPI_GetTextMetricsW(dc, &tm);
    const LONG leading = tm.tmInternalLeading + tm.tmExternalLeading;
    // The pass test limits the correction to one repeat. Requiring the leading to be below
    // tmHeight keeps q negative, so the division further down cannot be by zero.
    if (pass == 0 && !params->noHeightCorrection && leading > 0 && leading < tm.tmHeight) {
      // A second pass at the cell height whose height without leading is T.
      firstHeight = tm.tmHeight;
      // The new height works out as target * height / (height - leading). With target 32, tmHeight
      // 32 and leading 8, q is -0.75, x is -42.67 truncated to -42, and the correction is 42 - 32
      // = 10, so the second pass asks for 42.
      const float q = static_cast<float>(leading) / static_cast<float>(firstHeight) - 1.0f;
      const float x = static_cast<float>(target) / q;
      correction = -static_cast<int>(x) - target;
      WinApi.SelectObject(dc, oldObject);
      WinApi.DeleteDC(dc);
      dc = nullptr;
      WinApi.DeleteObject(p->font);
      p->font = nullptr;
      continue;
    }
    // How much the correction enlarged the cell, at normal size. If the cell grew from 32 to 42
    // with factor 1 this is 10; without a second pass it is 0.
    font->metrics.extraHeight = static_cast<uint16_t>(pass == 0 ? 0 : (tm.tmHeight - firstHeight) / factor);
    break;
  }
  // Italic cells are widened by 35 percent plus 5.4 pixels, calculated in hundredths. A maximum
  // width of 20 at factor 1 gives (2700 + 540) / 100 = 32, against 20 + 4 = 24 for upright text.
  // For a font without outlines this also sets the side of the DIB cell.
  if (font->metrics.italic)
    font->metrics.maxWidth = static_cast<uint16_t>((tm.tmMaxCharWidth * 135 / factor + 540) / 100);
  else
    font->metrics.maxWidth = static_cast<uint16_t>(tm.tmMaxCharWidth / factor + 4);
  font->metrics.height = static_cast<uint16_t>(tm.tmHeight / factor + 1);
  // At factor 4, an ascent of 27 gives 6 with remainder 3, which reaches the threshold of 2 and
  // makes 7. At factor 1 the remainder 0 meets the threshold 0, so the result is tmAscent + 1.
  font->metrics.ascent =
      static_cast<uint16_t>(tm.tmAscent / factor + (tm.tmAscent % factor >= factor / 2 ? 1 : 0));

  GLYPHMETRICS gm;
  std::memset(&gm, 0, sizeof gm);
  // Asks for the outline of a space as a probe: GDI refuses this for fonts without outlines, such
  // as bitmap fonts. The flag later chooses between GetGlyphOutline and drawing text into the
  // cache DIB.
  p->noOutline = WinAPI_GetGlyphOutlineW(dc, 32, GGO_BITMAP, &gm, 0, nullptr, &kIdentity) == GDI_ERROR ? 1 : 0;

  if (WinApi.GetFontUnicodeRanges != nullptr) {
    // Called with null, the function returns the size in bytes. If the ranges cannot be read,
    // unicodeRanges stays null and the rasteriser skips its range check.
    const DWORD size = WinApi.GetFontUnicodeRanges(dc, nullptr);
    if (size > 0) {
      p->unicodeRanges = static_cast<GLYPHSET*>(KV_ALLOC(size));
      if (p->unicodeRanges == nullptr) {
        LogWriteUtf16(u"フォントが持つ文字の情報を格納するメモリの確保に失敗しました");
        return fail();
      }
      std::memset(p->unicodeRanges, 0, size);
      if (WinApi.GetFontUnicodeRanges(dc, p->unicodeRanges) == 0) {
        KV_FREE(p->unicodeRanges);
        p->unicodeRanges = nullptr;
      }
    }
  }
  if (ReadKerning(dc, font, factor) != 0) return fail();
  WinApi.SelectObject(dc, oldObject);
  WinApi.DeleteDC(dc);
  return 0;
}

// Drops just the GDI font; the DIB, raster buffer and ranges stay with the handle.
int FontWin_ReleaseOnError(FontHandleData* font) {
  FontPlatformData* p = font->platform;
  if (p->font != nullptr) WinApi.DeleteObject(p->font);
  p->font = nullptr;
  return 0;
}

// Releases the platform resources and accepts a handle without platform data. Unlike
// ReleasePlatform it leaves font->kerning and its count alone.
int FontWin_TerminateHandle(FontHandleData* font) {
  FontPlatformData* p = font->platform;
  if (p == nullptr) return 0;
  if (p->rasterBuffer != nullptr) KV_FREE(p->rasterBuffer);
  p->rasterBuffer = nullptr;
  p->rasterBufferSize = 0;
  if (p->font != nullptr) WinApi.DeleteObject(p->font);
  p->font = nullptr;
  if (p->cacheDib != nullptr) WinApi.DeleteObject(p->cacheDib);
  p->cacheDib = nullptr;
  p->cacheDibPixels = nullptr;
  if (p->unicodeRanges != nullptr) KV_FREE(p->unicodeRanges);
  p->unicodeRanges = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// The rasteriser

int FontWin_BeginRaster(FontHandleData* font) {
  EnsureWinApiTable();
  Raster.dc = WinApi.CreateCompatibleDC(nullptr);
  if (Raster.dc == nullptr) {
    LogWriteUtf16(u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
    return -1;
  }
  Raster.oldFont = WinApi.SelectObject(Raster.dc, font->platform->font);
  // SelectObject returns null on failure, for example when the font object is invalid. The DC is
  // reset to null so that a following FontWin_EndRaster does nothing.
  if (Raster.oldFont == nullptr) {
    WinApi.DeleteDC(Raster.dc);
    Raster.dc = nullptr;
    LogWriteUtf16(u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
    return -1;
  }
  std::memset(&Raster.metrics, 0, sizeof Raster.metrics);
  WinAPI_GetTextMetricsW(Raster.dc, &Raster.metrics);
  Raster.oldBitmap = nullptr;
  // A font without outlines draws straight into the cache DIB. White on an opaque black background
  // matters: TextOut then also paints the background of the text, overwriting what the previous
  // glyph left there.
  if (font->platform->noOutline) {
    Raster.oldBitmap = WinApi.SelectObject(Raster.dc, font->platform->cacheDib);
    WinApi.SetTextColor(Raster.dc, 0xFFFFFF);
    WinApi.SetBkColor(Raster.dc, 0);
    WinApi.SetBkMode(Raster.dc, OPAQUE);
  }
  return 0;
}

// Turns one character, with an optional variation selector, into a glyph entry through
// Font_StoreGlyph. Returns 0 on success and -1 on failure. It needs a batch opened by
// FontWin_BeginRaster for the same font.
int FontWin_RasterizeGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector,
                           int recordDirty) {
  FontPlatformData* p = font->platform;
  // The normal and the ideographic space skip the range check, and for outline fonts only their
  // advance is stored.
  const bool space = code == 0x20 || code == 0x3000;
  // A font with substitutes refuses a character outside its own ranges, with -1 and no log
  // message. Without substitutes GDI is asked anyway.
  if (!space && font->substituteCount > 0 && p->unicodeRanges != nullptr && !InUnicodeRanges(p->unicodeRanges, code))
    return -1;

  WCHAR text[16];
  std::memset(text, 0, sizeof text);
  int bytes = Text_WriteCharSized(code, KV_ENCODING_UTF16LE, text, sizeof text);
  if (bytes < 0) bytes = 0;
  if (selector != 0) {
    const int more = Text_WriteCharSized(selector, KV_ENCODING_UTF16LE, reinterpret_cast<char*>(text) + bytes,
                                         sizeof text - static_cast<uint64_t>(bytes));
    if (more > 0) bytes += more;
  }
  // Bytes to UTF-16 units: a character above U+FFFF followed by a selector above U+FFFF takes 8
  // bytes, which is 4 units.
  const int units = bytes / 2;

  if (p->noOutline) {
    SIZE size{0, 0};
    WinAPI_GetTextExtentPoint32W(Raster.dc, text, units, &size);
    // The DIB holds one cell: the extent stays within it.
    const int cell = font->metrics.maxWidth;
    if (size.cx > cell) size.cx = cell;
    if (size.cy > cell) size.cy = cell;
    WinAPI_TextOutW(Raster.dc, 0, 0, text, units);
    return Font_StoreGlyph(font, entry, code, selector, 0, 5, p->cacheDibPixels, size.cx, size.cy, p->cacheDibPitch,
                           0, 0, size.cx, recordDirty) < 0
               ? -1
               : 0;
  }

  // Supersampled types use one-bit bitmaps of the enlarged font, with source formats 1, 2 and 3
  // standing for factors 4, 8 and 16. Types 0x02 and 0x03 take GDI's own grey levels, the finer
  // GRAY8 form only for 32-bit textures.
  UINT format = GGO_METRICS;
  int sourceFormat = 0;
  switch (font->type) {
    case 0x00: case 0x01: format = GGO_BITMAP; sourceFormat = 0; break;
    case 0x12: case 0x13: format = GGO_BITMAP; sourceFormat = 1; break;
    case 0x22: case 0x23: format = GGO_BITMAP; sourceFormat = 2; break;
    case 0x32: case 0x33: format = GGO_BITMAP; sourceFormat = 3; break;
    case 0x02: case 0x03:
      if (font->cache.textureMode && font->cache.textureBits == 32) {
        format = GGO_GRAY8_BITMAP;
        sourceFormat = 7;
      } else {
        format = GGO_GRAY4_BITMAP;
        sourceFormat = 6;
      }
      break;
    default: break;
  }
  UINT character = code;
  // GetGlyphOutline takes a single 16-bit character code, which cannot express a surrogate pair or
  // a selector. These go in as a glyph index, and GGO_GLYPH_INDEX tells GDI to read the value that
  // way.
  if (code > 0xFFFF || selector != 0) {
    const int index = GlyphIndexOf(text, units, selector);
    if (index < 0) return -1;
    format |= GGO_GLYPH_INDEX;
    character = static_cast<UINT>(index);
  }
  GLYPHMETRICS gm;
  std::memset(&gm, 0, sizeof gm);
  // With no buffer, this call fills the metrics and returns the bitmap's size in bytes, which the
  // buffer arithmetic below is based on.
  const DWORD size = WinAPI_GetGlyphOutlineW(Raster.dc, character, format, &gm, 0, nullptr, &kIdentity);
  if (size == GDI_ERROR) {
    LogWriteUtf16(u"Win32API GetGlyphOutline が失敗しました\n");
    return -1;
  }
  if (space) {
    return Font_StoreGlyph(font, entry, code, selector, 1, sourceFormat, nullptr, 0, 0, 0, 0, 0, gm.gmCellIncX, 0) < 0
               ? -1
               : 0;
  }
  // A glyph without pixels is still stored, so that its advance is known.
  if (size == 0) {
    return Font_StoreGlyph(font, entry, code, selector, 0, 0, nullptr, 0, 0, 0, 0, 0, gm.gmCellIncX, 0) < 0 ? -1 : 0;
  }
  const bool gray = font->type == 0x02 || font->type == 0x03;
  // Grey bitmaps use one byte per pixel, the others one bit, and GDI pads rows to four bytes. A
  // black box 13 wide needs 13 bytes and a pitch of 16 in grey, or 2 bytes and a pitch of 4 in
  // one-bit form.
  const uint32_t rowBytes = gray ? gm.gmBlackBoxX : (gm.gmBlackBoxX + 7) / 8;
  const uint32_t pitch = (rowBytes + 3) / 4 * 4;
  if (pitch == 0) return -1;
  const uint32_t rows = size / pitch;
  // Room for the bitmap plus rows + 2 spare rows. With pitch 4 and size 40 there are 10 rows and
  // need is 40 + 48 = 88; the bitmap starts at byte 44 and ends at 84, leaving 11 zero rows before
  // it and one after.
  const uint64_t need = static_cast<uint64_t>(size) + static_cast<uint64_t>(rows + 2) * pitch;
  if (need > 0xFFFFFFFFu) return -1;
  // The buffer stays with the font and is replaced only when too small. Its size is set to 0
  // before the allocation, so a failure leaves a consistent empty state.
  if (p->rasterBufferSize < need) {
    if (p->rasterBuffer != nullptr) KV_FREE(p->rasterBuffer);
    p->rasterBufferSize = 0;
    p->rasterBuffer = KV_ALLOC(need);
    if (p->rasterBuffer == nullptr) {
      LogWriteUtf16(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
      return -1;
    }
    p->rasterBufferSize = static_cast<uint32_t>(need);
  }
  uint8_t* buffer = static_cast<uint8_t*>(p->rasterBuffer);
  // The buffer is reused between glyphs, so the spare rows would otherwise hold remains of an
  // earlier one.
  std::memset(buffer, 0, need);
  uint8_t* bitmap = buffer + static_cast<uint64_t>(rows + 1) * pitch;
  if (WinAPI_GetGlyphOutlineW(Raster.dc, character, format, &gm, size, bitmap, &kIdentity) == GDI_ERROR) {
    LogWriteUtf16(u"Win32API GetGlyphOutline が失敗しました\n");
    return -1;
  }
  // The vertical offset counts down from the top of the cell: with an ascent of 28 and a glyph
  // origin 22 above the baseline, the bitmap starts at row 6.
  return Font_StoreGlyph(font, entry, code, selector, 0, sourceFormat, bitmap, static_cast<int>(gm.gmBlackBoxX),
                         static_cast<int>(rows), static_cast<int>(pitch), gm.gmptGlyphOrigin.x,
                         Raster.metrics.tmAscent - gm.gmptGlyphOrigin.y, gm.gmCellIncX, recordDirty) < 0
             ? -1
             : 0;
}

// Closes the batch, and returns 0 without doing anything when none is open. The font and the DIB
// outlive the batch, so they are selected out before the DC is deleted.
int FontWin_EndRaster(FontHandleData* font) {
  if (Raster.dc == nullptr) return 0;
  FreeScriptCache();
  WinApi.SelectObject(Raster.dc, Raster.oldFont);
  if (font->platform->noOutline && Raster.oldBitmap != nullptr) WinApi.SelectObject(Raster.dc, Raster.oldBitmap);
  Raster.oldBitmap = nullptr;
  WinApi.DeleteDC(Raster.dc);
  Raster.dc = nullptr;
  return 0;
}

// Makes the square bitmap that glyphs of a font without outlines are drawn into. It must run after
// FontWin_CreateFont, which sets noOutline, maxWidth and the font object; outline fonts leave with
// cleared fields.
int FontWin_SetupCacheDib(const FontCreateParams*, FontHandleData* font, int) {
  EnsureWinApiTable();
  FontPlatformData* p = font->platform;
  p->cacheDib = nullptr;
  p->cacheDibPixels = nullptr;
  p->cacheDibPitch = 0;
  if (!p->noOutline) return 0;
  HDC dc = WinApi.CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    LogWriteUtf16(u"デバイスコンテキストの取得に失敗しました\n");
    ReleasePlatform(font);
    return -1;
  }
  HGDIOBJ old = WinApi.SelectObject(dc, p->font);
  // No outlines, no grey levels.
  if ((font->type & 0x0F) == 0x02) font->type = 0x00;
  if ((font->type & 0x0F) == 0x03) font->type = 0x01;
  const int cell = font->metrics.maxWidth;
  BITMAPINFO* header = static_cast<BITMAPINFO*>(KV_ALLOC(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
  bool ok = header != nullptr;
  if (!ok) {
    LogWriteUtf16(u"メモリの確保に失敗しました in CFont");
  } else {
    std::memset(header, 0, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = cell;
    // A negative height makes the DIB top-down, so the first row in memory is the top row of the
    // cell.
    header->bmiHeader.biHeight = -cell;
    header->bmiHeader.biPlanes = 1;
    header->bmiHeader.biBitCount = 8;
    header->bmiHeader.biSizeImage = static_cast<DWORD>(cell * cell);
    for (int i = 0; i < 256; i++) {
      header->bmiColors[i].rgbBlue = static_cast<BYTE>(i);
      header->bmiColors[i].rgbRed = static_cast<BYTE>(i);
    }
    void* pixels = nullptr;
    p->cacheDib = WinApi.CreateDIBSection(dc, header, 1, &pixels, nullptr, 0);
    KV_FREE(header);
    if (p->cacheDib == nullptr) {
      LogWriteUtf16(u"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
      ok = false;
    } else {
      p->cacheDibPixels = pixels;
      BITMAP info;
      std::memset(&info, 0, sizeof info);
      WinApi.GetObjectW(p->cacheDib, sizeof info, &info);
      // The pitch is read back because DIB rows are padded to four bytes: a cell 25 wide has a
      // pitch of 28.
      p->cacheDibPitch = info.bmWidthBytes;
    }
  }
  // Runs on success and failure alike, and before ReleasePlatform, since the font cannot be
  // deleted while this DC holds it.
  WinApi.SelectObject(dc, old);
  WinApi.DeleteDC(dc);
  if (!ok) {
    ReleasePlatform(font);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Face listings

int ListFontFacesW(WCHAR* buffer, int maximum, int japaneseOnly) {
  return Font_EnumFaces(buffer, maximum, japaneseOnly, 0, -1, nullptr, 0);
}
int ListFontFacesForCharSetW(WCHAR* buffer, int maximum, int charSet) {
  return Font_EnumFaces(buffer, maximum, 0, 1, charSet, nullptr, 0);
}
int ListFontFacesNamedW(WCHAR* buffer, int maximum, const WCHAR* name, int charSet) {
  return Font_EnumFaces(buffer, maximum, 0, 1, charSet, name, 0);
}
// Returns 1, 0 or -1 like the check in Font_EnumFaces. A null name puts no name in the query, so
// the answer is then whether the charset has a face at all.
int FontFaceExistsW(const WCHAR* name, int charSet) { return Font_EnumFaces(nullptr, 0, 0, 1, charSet, name, 1); }
int ListFontFaces(char* buffer, int maximum, int japaneseOnly) {
  return Font_EnumFacesNarrow(buffer, maximum, japaneseOnly, 0, -1, nullptr, 0);
}
int ListFontFacesForCharSet(char* buffer, int maximum, int charSet) {
  return Font_EnumFacesNarrow(buffer, maximum, 0, 1, charSet, nullptr, 0);
}
int ListFontFacesNamed(char* buffer, int maximum, const char* name, int charSet) {
  return Font_EnumFacesNarrow(buffer, maximum, 0, 1, charSet, name, 0);
}
int ListFontFacesNamedN(char* buffer, int maximum, const char* name, int64_t length, int charSet) {
  return WithNarrowName(name, length, [&](const char* copy) {
    return Font_EnumFacesNarrow(buffer, maximum, 0, 1, charSet, copy, 0);
  });
}
int FontFaceExists(const char* name, int charSet) { return Font_EnumFacesNarrow(nullptr, 0, 0, 1, charSet, name, 1); }
int FontFaceExistsN(const char* name, int64_t length, int charSet) {
  return WithNarrowName(name, length,
                        [&](const char* copy) { return Font_EnumFacesNarrow(nullptr, 0, 0, 1, charSet, copy, 1); });
}

// ---------------------------------------------------------------------------
// Font files

HANDLE RegisterFontMemory(const void* image, uint32_t size) {
  EnsureWinApiTable();
  if (WinApi.AddFontMemResourceEx == nullptr || image == nullptr) return nullptr;
  DWORD count = 0;
  return WinApi.AddFontMemResourceEx(const_cast<void*>(image), size, nullptr, &count);
}

HANDLE RegisterFontFileW(const WCHAR* path) {
  if (path == nullptr) return nullptr;
  // The absolute path serves the log messages; the file is opened by the path as given.
  WCHAR absolute[1024];
  absolute[0] = 0;
  MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr);
  PathStreamTable* streams = GetPathStreamTable();
  const uint64_t file = streams->Open(path, 0, 1, 0);
  if (file == 0) {
    LogPrintfUtf16(u"Font File Open Error : %s", absolute);
    return nullptr;
  }
  streams->Seek(file, 0, SEEK_END);
  const int64_t size = streams->Tell(file);
  streams->Seek(file, 0, SEEK_SET);
  // The registration call takes a 32-bit size, which sets the upper limit. An empty or oversized
  // file leaves image null and ends in the same message as a failed allocation.
  void* image = size > 0 && size <= 0xFFFFFFFFll ? KV_ALLOC(static_cast<uint64_t>(size)) : nullptr;
  if (image == nullptr) {
    LogPrintfUtf16(u"Font File Memory Alloc Error : %s", absolute);
    streams->Close(file);
    return nullptr;
  }
  const uint64_t read = streams->Read(image, 1, static_cast<uint64_t>(size), file);
  streams->Close(file);
  // A short read gives null, so a partly loaded font is never registered.
  HANDLE result = read == static_cast<uint64_t>(size) ? RegisterFontMemory(image, static_cast<uint32_t>(size)) : nullptr;
  KV_FREE(image);
  return result;
}

// A length of -1 makes RegisterFontFileN measure the path itself; a null path returns null there.
HANDLE RegisterFontFile(const char* path) { return RegisterFontFileN(path, path == nullptr ? 0 : -1); }

HANDLE RegisterFontFileN(const char* path, int64_t length) {
  if (path == nullptr) return nullptr;
  if (length < 0) length = static_cast<int64_t>(std::strlen(path));
  WCHAR stackPath[1024];
  WCHAR* wide = stackPath;
  // Two bytes for each input byte plus 16 spare units. A path of 1008 bytes needs exactly the 2048
  // bytes of the stack array; a longer one uses the heap.
  const uint64_t bytes = sizeof(WCHAR) * static_cast<uint64_t>(length + 16);
  if (bytes > sizeof stackPath) {
    wide = static_cast<WCHAR*>(KV_ALLOC(bytes));
    if (wide == nullptr) return nullptr;
  }
  Text_Convert(path, length, GetNarrowEncoding(), wide, bytes, KV_ENCODING_UTF16LE);
  HANDLE result = RegisterFontFileW(wide);
  if (wide != stackPath) KV_FREE(wide);
  return result;
}

// Takes a handle from one of the Register functions. Returns -1 when the API is unavailable or GDI
// refuses the handle.
int UnregisterFontFile(HANDLE handle) {
  EnsureWinApiTable();
  if (WinApi.RemoveFontMemResourceEx == nullptr) return -1;
  return WinApi.RemoveFontMemResourceEx(handle) ? 0 : -1;
}
