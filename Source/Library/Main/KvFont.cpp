// Korvan: the font system and font handles: start and end, creation from
// system faces (at once or on a load worker), the handle check, the default
// font, resetting and rebuilding every font, the cache texture graph and the
// handle callbacks.
#include "KvFont.h"

#include <cstring>

#include "KvASyncLoad.h"
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvWindow.h"

// Creates fonts from system faces, keeps the library's default font current and rebuilds fonts and
// glyph cache textures when they are lost or reset. The public creation calls end in
// Font_CreateWithParams, which reserves a handle and then either builds the font at once or packs
// the arguments for CreateAsyncJob; both ways meet in Font_CreateFromSystem. FontSystem holds the
// shared settings, and Font_RebuildDefault compares them with the present default font whenever
// the default is looked up. The handle kind must be registered before a font is made, so
// Font_InitializeSystem does that first.
FontSystemState FontSystem;

namespace {

constexpr char16_t kMsgResetStart[] = u"フォントの初期化を行います\n";
constexpr char16_t kMsgResetEnd[] = u"フォントの初期化は正常に終了しました\n";
constexpr char16_t kMsgFileCopy[] = u"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n";

void WaitIfInactive() { Graphics_ShellWaitWhileInactive(); }

// With forced antialiasing a type keeps only whether it has an edge; a 4X4, 8X8 or 16X16 variant
// falls back to the plain antialiased type.
int ForcedType(int type) {
  if (!FontSystem.forceAntialias) return type;
  return (type & KV_FONTTYPE_EDGE) ? KV_FONTTYPE_ANTIALIASING_EDGE : KV_FONTTYPE_ANTIALIASING;
}

int DefaultTypeFor(int type) {
  if (type < 0) return FontSystem.forceAntialias ? KV_FONTTYPE_ANTIALIASING : KV_FONTTYPE_NORMAL;
  return type;
}

// Cuts a name longer than KV_FONT_FACE_UNITS - 1 units and ends it with a zero. A null source
// gives an empty name, so callers may pass a missing face straight through.
void CopyFace(WCHAR* dest, const WCHAR* source) {
  int i = 0;
  if (source != nullptr)
    for (; i < KV_FONT_FACE_UNITS - 1 && source[i] != 0; i++) dest[i] = source[i];
  dest[i] = 0;
}

// The loop stops at the first difference or at the end of a, so the last comparison is true only
// when both names ended together. Letter case counts.
int FaceEquals(const WCHAR* a, const WCHAR* b) {
  int i = 0;
  for (; a[i] != 0 && a[i] == b[i]; i++) {
  }
  return a[i] == b[i];
}

// Makes a font on a fresh handle with the given settings; -1 on failure.
int MakeFont(const FontCreateParams* params, const WCHAR* face, int size, int thickness, int type, int charSet,
             int edgeSize, int italic) {
  WaitIfInactive();
  int handle = NewHandle(KV_HANDLEKIND_FONT, 0, -1);
  if (handle < 0) return -1;
  // A font that could not be built gives its handle back, so no half-made record stays in the
  // table.
  if (Font_CreateFromSystem(params, handle, face, size, thickness, type, charSet, edgeSize, italic, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// Runs a queued creation. The arguments must be taken out in exactly the order in which
// Font_CreateWithParams packed them, because the cursor is the only thing that tells one from the
// next.
int CreateAsyncJob(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  FontCreateParams params;
  std::memcpy(&params, UnpackLoadArgStruct(area, &cursor), sizeof params);
  int handle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* face = UnpackLoadArgString(area, &cursor);
  int size = UnpackLoadArgInt(area, &cursor);
  int thickness = UnpackLoadArgInt(area, &cursor);
  int type = UnpackLoadArgInt(area, &cursor);
  int charSet = UnpackLoadArgInt(area, &cursor);
  int edgeSize = UnpackLoadArgInt(area, &cursor);
  int italic = UnpackLoadArgInt(area, &cursor);
  // The last argument 1 marks the queued path, which makes Font_CreateFromSystem accept a record
  // whose load is still pending.
  return Font_FinishLoadJob(
      handle, Font_CreateFromSystem(&params, handle, face, size, thickness, type, charSet, edgeSize, italic, 1));
}

// Fills lookup tables so that scaling needs no division later. Entries 0 to 255 take a byte: a
// counts its set bits, b scales it to 0..16 and c to 0..64, rounded down, so 128 gives 8 in b and
// 32 in c, and only 255 reaches the top value.
void BuildLevelTables(FontLevelTables* t) {
  for (int v = 0; v < 256; v++) {
    t->a[v] = static_cast<uint8_t>(__builtin_popcount(v));
    t->b[v] = static_cast<uint8_t>(v * 16 / 255);
    t->c[v] = static_cast<uint8_t>(v * 64 / 255);
  }
  // Entries from 256 on take a value of 0 to 15. In a, 0 stays 0 and the others move up by one, so
  // 1 gives 2 and 15 gives 16; in b, 7 gives 29 and 15 gives 64.
  for (int v = 0; v < 16; v++) {
    t->a[256 + v] = static_cast<uint8_t>(v == 0 ? 0 : v + 1);
    t->b[256 + v] = static_cast<uint8_t>(v * 64 / 15);
  }
}

const char16_t* TypeName(int type) {
  switch (type) {
    case KV_FONTTYPE_NORMAL: return u"KV_FONTTYPE_NORMAL";
    case KV_FONTTYPE_EDGE: return u"KV_FONTTYPE_EDGE";
    case KV_FONTTYPE_ANTIALIASING: return u"KV_FONTTYPE_ANTIALIASING";
    case KV_FONTTYPE_ANTIALIASING_4X4: return u"KV_FONTTYPE_ANTIALIASING_4X4";
    case KV_FONTTYPE_ANTIALIASING_8X8: return u"KV_FONTTYPE_ANTIALIASING_8X8";
    case KV_FONTTYPE_ANTIALIASING_16X16: return u"KV_FONTTYPE_ANTIALIASING_16X16";
    case KV_FONTTYPE_ANTIALIASING_EDGE: return u"KV_FONTTYPE_ANTIALIASING_EDGE";
    case KV_FONTTYPE_ANTIALIASING_EDGE_4X4: return u"KV_FONTTYPE_ANTIALIASING_EDGE_4X4";
    case KV_FONTTYPE_ANTIALIASING_EDGE_8X8: return u"KV_FONTTYPE_ANTIALIASING_EDGE_8X8";
    case KV_FONTTYPE_ANTIALIASING_EDGE_16X16: return u"KV_FONTTYPE_ANTIALIASING_EDGE_16X16";
    default: return u"Null";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Small helpers

int Font_CharSetCodePage(int charSet) {
  // 0xFFFF means that the character set names no code page; QueryFontTextEncoding then falls back
  // to the default char encoding. Set 1 gives 932, set 7 gives 65001, and anything outside 0..7
  // gives 0xFFFF.
  static const int kPages[8] = {0xFFFF, 932, 949, 950, 936, 1252, 32764, 65001};
  if (charSet < 0 || charSet > 7) return 0xFFFF;
  return kPages[charSet];
}

// Two types that differ only in the lowest bit share a factor: 0x22 and 0x23 both give 8. A type
// not listed, plain antialiasing included, gives 1.
int Font_TypeFactor(int type) {
  switch (type) {
    case 0x12: case 0x13: return 4;
    case 0x22: case 0x23: return 8;
    case 0x32: case 0x33: return 16;
    default: return 1;
  }
}

int Font_FinishLoadJob(int handle, int result) {
  HandleHeader* record = LookupHandle(handle);
  // The result has to be in the record before the load ends, because Font_CheckHandle reads
  // LoadResult as soon as it finds no load pending.
  if (record != nullptr) record->LoadResult = result;
  EndHandleLoad(handle);
  // A failed font is deleted only after its load has ended. The return value is 0 either way; the
  // outcome travels in LoadResult.
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// Takes a copy of the global creation settings. A queued creation carries this copy with it, so
// changing these settings after the request does not alter a font still waiting to be made.
int Font_InitCreateParams(FontCreateParams* params) {
  params->textureCacheOff = FontSystem.textureCacheOff;
  params->cache16Bit = FontSystem.cache16Bit;
  params->cacheCharCount = FontSystem.cacheCharCount;
  params->premultiplied = FontSystem.premultiplied;
  params->noHeightCorrection = FontSystem.noHeightCorrection;
  return 0;
}

// Decodes one character from bytes: 1200 is read low byte first, any other encoding high byte
// first. A broken surrogate gives 0xFFFD and counts as 2 bytes, so the caller moves on by one unit
// and reads the following unit by itself. A negative maxUnits means no limit. The terminator gives
// 0, also with 2 bytes.
uint32_t Font_ReadUtf16Char(const void* text, int encoding, int* byteCount, int maxUnits) {
  const uint8_t* p = static_cast<const uint8_t*>(text);
  auto unit = [&](int i) -> uint32_t {
    return encoding == 1200 ? (p[i * 2] | (p[i * 2 + 1] << 8)) : ((p[i * 2] << 8) | p[i * 2 + 1]);
  };
  uint32_t first = unit(0);
  *byteCount = 2;
  if (first == 0) return 0;
  if (first >= 0xDC00 && first <= 0xDFFF) return 0xFFFD;
  if (first < 0xD800 || first > 0xDBFF) return first;
  // A high surrogate joins only a following low surrogate inside the text.
  if (maxUnits >= 0 && maxUnits < 2) return 0xFFFD;
  // Without a limit this reads one unit past the high surrogate, which in a terminated text is at
  // worst the terminator.
  uint32_t next = unit(1);
  if (next < 0xDC00 || next > 0xDFFF) return 0xFFFD;
  *byteCount = 4;
  // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
  return 0x10000 + (first & 0x3FF) * 1024 + (next & 0x3FF);
}

// Cuts a rectangle to an area whose own edges must be in order. A rectangle wholly outside becomes
// empty at the nearest border: left 30, right 40 in an area of 0..20 gives 20 and 20.
int ClampRectToArea(RECT* rect, const RECT* area) {
  auto clamp = [](LONG value, LONG low, LONG high) { return value > high ? high : (value < low ? low : value); };
  // An inverted rectangle is first made empty at its left or top edge, so that clamping cannot
  // turn it into a filled one.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  rect->bottom = clamp(rect->bottom, area->top, area->bottom);
  rect->top = clamp(rect->top, area->top, area->bottom);
  rect->right = clamp(rect->right, area->left, area->right);
  rect->left = clamp(rect->left, area->left, area->right);
  return 0;
}

// ---------------------------------------------------------------------------
// Start and end

int Font_InitializeSystem() {
  if (FontSystem.initialised) return -1;
  FontSystem.initialised = 1;
  // Has to come before Font_ResetAll below, which already makes the default font on a handle of
  // this kind.
  InitHandleKind(KV_HANDLEKIND_FONT, sizeof(FontHandleData), KV_FONT_MAX_HANDLES, Font_InitHandle,
                 Font_TerminateHandle, Font_DumpHandle, u"Font");
  // The wide encoding is UTF-16 on every build, so U+3000 is one unit.
  FontSystem.ideographicSpace = 0x3000;
  // A setting made before the start is kept; one without its flag gets the default value.
  if (!FontSystem.faceSetBeforeStart) FontSystem.defaultFace[0] = 0;
  if (!FontSystem.sizeSet) FontSystem.size = 16;
  if (!FontSystem.thicknessSet) FontSystem.thickness = 6;
  if (!FontSystem.typeSet) FontSystem.type = FontSystem.forceAntialias ? KV_FONTTYPE_ANTIALIASING : KV_FONTTYPE_NORMAL;
  if (!FontSystem.charSetSet) {
    FontSystem.charSet = GetCharSetId();
    FontSystem.charSetChanged = 1;
  }
  if (!FontSystem.edgeSizeSet) FontSystem.edgeSize = 1;
  if (!FontSystem.italicSet) FontSystem.italic = 0;
  if (!FontSystem.spacingSet) FontSystem.spacing = 0;
  if (!FontSystem.lineSpacingSetBeforeStart) {
    FontSystem.lineSpacingValid = 0;
    FontSystem.lineSpacing = 0;
  }
  // The flags count for one start only. After an end and a new start, a setting not set again
  // returns to its default.
  FontSystem.faceSetBeforeStart = FontSystem.sizeSet = FontSystem.thicknessSet = FontSystem.typeSet = 0;
  FontSystem.charSetSet = FontSystem.edgeSizeSet = FontSystem.italicSet = FontSystem.spacingSet = 0;
  FontSystem.lineSpacingSetBeforeStart = 0;
  BuildLevelTables(&FontSystem.levels);
  Font_ResetAll(0);
  return FontWin_Initialize() != 0 ? -1 : 0;
}

int Font_TerminateSystem() {
  if (!FontSystem.initialised) return -1;
  // Deletes the fonts without making a new default, while the handle kind still exists.
  Font_ResetAll(1);
  TermHandleKind(KV_HANDLEKIND_FONT);
  Font_FreeBuiltin();
  if (FontWin_Terminate() != 0) return -1;
  FontSystem.initialised = 0;
  FontSystem.defaultFont = -1;
  return 0;
}

// ---------------------------------------------------------------------------
// Creation

int CreateFontToHandleN(const char* face, int64_t length, int size, int thickness, int type, int charSet,
                        int edgeSize, int italic, int handle) {
  // A null face means that no name was given, which is different from a text that fails to
  // convert: the first goes on with an empty name, the second returns -1.
  if (face == nullptr) return CreateFontToHandleW(nullptr, size, thickness, type, charSet, edgeSize, italic, handle);
  FontWideText wide;
  if (Font_NarrowToWide(&wide, face, length, GetNarrowEncoding()) < 0) return -1;
  int result = CreateFontToHandleW(wide.text, size, thickness, type, charSet, edgeSize, italic, handle);
  // Released on success and failure alike, since the result was already taken.
  Font_FreeWide(&wide);
  return result;
}

int CreateFontToHandle(const char* face, int size, int thickness, int type, int charSet, int edgeSize, int italic,
                       int handle) {
  return CreateFontToHandleN(face, -1, size, thickness, type, charSet, edgeSize, italic, handle);
}

int CreateFontToHandleW(const WCHAR* face, int size, int thickness, int type, int charSet, int edgeSize, int italic,
                        int handle) {
  FontCreateParams params;
  Font_InitCreateParams(&params);
  return Font_CreateWithParams(&params, face, size, thickness, type, charSet, edgeSize, italic, handle,
                               IsAsyncLoadMode());
}

int Font_CreateWithParams(const FontCreateParams* params, const WCHAR* face, int size, int thickness, int type,
                          int charSet, int edgeSize, int italic, int reuse, int async) {
  WaitIfInactive();
  // The handle is reserved before the path is chosen, so an asynchronous call can return it while
  // the font is still to be made. Callers find out about a later failure through the handle check.
  int handle = NewHandle(KV_HANDLEKIND_FONT, 0, reuse);
  if (handle < 0) return -1;
  if (!async) {
    if (Font_CreateFromSystem(params, handle, face, size, thickness, type, charSet, edgeSize, italic, 0) != 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    return handle;
  }
  // Packing with a null area only adds up the size. This pass, the writing pass below and
  // CreateAsyncJob must agree on the items and their order, so a new argument has to be added in
  // all three places.
  int32_t bytes = 0;
  PackLoadArgStruct(nullptr, &bytes, params, sizeof *params);
  PackLoadArgInt(nullptr, &bytes, handle);
  PackLoadArgString(nullptr, &bytes, face);
  // Stands for size, thickness, type, charSet, edgeSize and italic; the values do not matter while
  // measuring.
  for (int i = 0; i < 6; i++) PackLoadArgInt(nullptr, &bytes, 0);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (request == nullptr) {
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  PackLoadArgStruct(area, &cursor, params, sizeof *params);
  PackLoadArgInt(area, &cursor, handle);
  PackLoadArgString(area, &cursor, face);
  PackLoadArgInt(area, &cursor, size);
  PackLoadArgInt(area, &cursor, thickness);
  PackLoadArgInt(area, &cursor, type);
  PackLoadArgInt(area, &cursor, charSet);
  PackLoadArgInt(area, &cursor, edgeSize);
  PackLoadArgInt(area, &cursor, italic);
  // Must be set before queueing, because from then on a worker may take up the request.
  request->Process = CreateAsyncJob;
  if (QueueHandleLoadRequest(handle, request) != 0) {
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  return handle;
}

// Fills the record of a reserved handle and makes the system font and its glyph cache. On failure
// it leaves the handle to the caller, who deletes it, and Font_TerminateHandle then frees what was
// already made. Negative values choose defaults: size 16, thickness 6, edge size 1.
int Font_CreateFromSystem(const FontCreateParams* params, int handle, const WCHAR* face, int size, int thickness,
                          int type, int charSet, int edgeSize, int italic, int async) {
  if (type < 0) type = FontSystem.forceAntialias ? KV_FONTTYPE_ANTIALIASING : KV_FONTTYPE_NORMAL;
  if (size < 0) size = 16;
  if (thickness < 0) thickness = 6;
  if (edgeSize < 0) edgeSize = 1;
  int codePage;
  int charSetDefaulted = 0;
  // A character set out of range takes the library's current one, but the code page stays 0xFFFF
  // so that the text encoding follows the default char encoding. With charSet 1 the page would be
  // fixed at 932.
  if (charSet < 0 || charSet > 7) {
    charSet = GetCharSetId();
    codePage = 0xFFFF;
    charSetDefaulted = 1;
  } else {
    codePage = Font_CharSetCodePage(charSet);
  }
  // A font without an edge stores edge size 0 whatever was passed, which also skips the edge
  // kernel below.
  if (!(type & KV_FONTTYPE_EDGE)) edgeSize = 0;
  type = ForcedType(type);
  // On the queued path the font's own load is still pending, and Font_CheckHandle would refuse it
  // on a worker or wait for it on the main thread. The plain lookup avoids that.
  FontHandleData* font = async ? reinterpret_cast<FontHandleData*>(LookupHandle(handle)) : Font_CheckHandle(handle);
  // The kind is tested here as well because the plain lookup above does not go through the kind
  // test of Font_CheckHandle.
  if (font == nullptr || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_FONT) return -1;
  // Comes after ForcedType, so on an 8-bit screen the antialiasing flag is removed even when
  // antialiasing is forced.
  if (GetScreenBitDepth() == 8) type &= ~KV_FONTTYPE_ANTIALIASING;
  font->metrics.thickness = static_cast<uint16_t>(thickness);
  font->metrics.italic = static_cast<uint8_t>(italic);
  font->metrics.size = static_cast<uint16_t>(size);
  font->metrics.charSet = static_cast<uint16_t>(charSet);
  font->metrics.codePage = static_cast<uint16_t>(codePage);
  font->type = type;
  font->edgeSize = edgeSize;
  // Spacing, line spacing, text encoding and lost flag start afresh, so a caller that wants to
  // carry them over must set them again after creation, as Font_RebuildAll does for the first
  // three.
  font->spacing = 0;
  font->lineSpacingSet = 0;
  font->lineSpacing = 0;
  font->textEncoding = -1;
  font->lostFlag = nullptr;
  font->dataFile = 0;
  font->params = *params;
  CopyFace(font->faceNameW, face);
  // Only edges wider than 4 use the disc image; its size comes from font->edgeSize, which is
  // already stored at this point.
  if (edgeSize > 4 && Font_MakeEdgeKernel(font) != 0) return -1;
  if (FontWin_CreateFont(params, font, charSetDefaulted) != 0) return -1;
  // The narrow name is made from the wide one as it stands after FontWin_CreateFont.
  Text_Convert(font->faceNameW, -1, KV_ENCODING_UTF16LE, font->faceName, sizeof font->faceName, GetNarrowEncoding());
  if (Font_SetupGlyphCache(params, font, async) < 0) {
    FontWin_ReleaseOnError(font);
    return -1;
  }
  return 0;
}

int DeleteFontHandle(int handle) {
  // The kind test keeps a handle of another kind, such as a graph, from being deleted through this
  // call.
  if (handle < 0 || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_FONT) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}

// ---------------------------------------------------------------------------
// Lookup

FontHandleData* Font_CheckHandle(int handle) {
  if (handle < 0 || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_FONT) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  // A load is pending while the count is not 0. The acquire order keeps the reads of the record
  // below from being moved ahead of this test.
  if (__atomic_load_n(&record->LoadCount, __ATOMIC_ACQUIRE) != 0) {
    // Only the main thread may wait for a load; elsewhere a font still loading counts as missing.
    if (!IsMainThread()) return nullptr;
    const int slot = record->LoadRequestSlot;
    // With exactly one load and a known request, that request is completed at once. With several,
    // or when this fails, the code waits for the handle instead.
    int waited = record->LoadCount == 1 && slot >= 0 ? CompleteLoadNow(slot) : -1;
    if (waited < 0) waited = WaitUntilLoaded(handle);
    if (waited < 0) return nullptr;
    // A load that failed deletes its handle in Font_FinishLoadJob, so the old record pointer must
    // not be used after the wait.
    record = LookupHandle(handle);
    if (record == nullptr) return nullptr;
  }
  if (record->DeleteQueued || record->LoadResult < 0) return nullptr;
  return reinterpret_cast<FontHandleData*>(record);
}

static int ResolveDefault() {
  if (FontSystem.userDefaultFont > 0) return FontSystem.userDefaultFont;
  // Called at each lookup of the default, so changed settings take effect on the next use; when
  // nothing changed it returns early and keeps the font.
  Font_RebuildDefault();
  return FontSystem.defaultFont;
}

FontHandleData* Font_LookupRecord(int handle) {
  // -2 stands for the default font. If none could be made, the handle is negative and the check
  // below gives null.
  if (handle == -2) handle = ResolveDefault();
  return Font_CheckHandle(handle);
}

int IsFontHandleValid(int handle) { return Font_LookupRecord(handle) != nullptr ? 1 : 0; }

int QueryFontTextEncoding(int handle) {
  FontHandleData* font = Font_CheckHandle(handle);
  if (font == nullptr) return -1;
  // An encoding set on the font comes first, then the code page of its character set, then the
  // default char encoding. Unlike IsFontHandleValid, this does not take -2 for the default font.
  if (font->textEncoding >= 0) return font->textEncoding;
  if (font->metrics.codePage != 0xFFFF) return font->metrics.codePage;
  return GetNarrowEncoding();
}

int RegisterFontLostFlag(int handle, int32_t* flag) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // A font holds one flag, so a new one replaces the old and null removes it. The integer must
  // live as long as the font, because Font_TerminateHandle writes 1 through this pointer.
  font->lostFlag = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// The default font

namespace {

// The default settings the built-in font stands in for.
struct BuiltinSettings {
  WCHAR face[KV_FONT_FACE_UNITS];
  int type, edge, size, thickness, charSet, italic;
  // Records the settings for which making a system font failed, so that Font_RebuildDefault does
  // not try the same again at each lookup.
  void Take(int t, int e, int s, int th) {
    CopyFace(face, FontSystem.defaultFace);
    type = t, edge = e, size = s, thickness = th, charSet = FontSystem.charSet, italic = FontSystem.italic;
  }
  bool Matches(int t, int e, int s, int th) const {
    // The edge size is compared only for types with an edge; for the others a change of it makes
    // no visible difference.
    return FaceEquals(face, FontSystem.defaultFace) && type == t && (!(t & KV_FONTTYPE_EDGE) || edge == e) &&
           size == s && thickness == th && charSet == FontSystem.charSet && italic == FontSystem.italic;
  }
} BuiltinWanted;

}  // namespace

int EnsureDefaultFont() {
  if (FontSystem.userDefaultFont > 0) return FontSystem.userDefaultFont;
  Font_RebuildDefault();
  return FontSystem.defaultFont;
}

int Font_RebuildDefault() {
  if (!FontSystem.initialised) return -1;
  // The wanted values go through the same defaults and forcing as in Font_CreateFromSystem,
  // because the font stores the results: a size of -1 must compare as 16, or the font would look
  // changed each time.
  int wantedType = ForcedType(DefaultTypeFor(FontSystem.type));
  int wantedEdge = FontSystem.edgeSize < 0 ? 1 : FontSystem.edgeSize;
  int wantedSize = FontSystem.size < 0 ? 16 : FontSystem.size;
  int wantedThickness = FontSystem.thickness < 0 ? 6 : FontSystem.thickness;
  if (FontSystem.defaultFont > 0) {
    FontHandleData* font = Font_CheckHandle(FontSystem.defaultFont);
    bool keep = font != nullptr;
    if (keep && FontSystem.builtinDefault) {
      // The built-in font stays while its glyph graphs live and the default
      // settings are those that could not be made.
      keep = FontSystem.builtinGraphs[0] > 0 && BuiltinWanted.Matches(wantedType, wantedEdge, wantedSize,
                                                                      wantedThickness);
    } else if (keep) {
      // An empty default face accepts whatever face the font has. The character set is watched
      // through its change flag, and italic is cut to a byte as it was when stored.
      keep = (FontSystem.defaultFace[0] == 0 || FaceEquals(FontSystem.defaultFace, font->faceNameW)) &&
             font->type == wantedType && font->metrics.size == wantedSize &&
             font->metrics.thickness == wantedThickness && FontSystem.charSetChanged == 0 &&
             (!(wantedType & KV_FONTTYPE_EDGE) || font->edgeSize == wantedEdge) &&
             static_cast<uint8_t>(FontSystem.italic) == font->metrics.italic;
    }
    if (keep) return 0;
    if (font != nullptr) DeleteHandle(FontSystem.defaultFont, 0, 0);
    FontSystem.defaultFont = -1;
  }
  FontCreateParams params;
  Font_InitCreateParams(&params);
  int handle = MakeFont(&params, FontSystem.defaultFace, wantedSize, wantedThickness, wantedType, FontSystem.charSet,
                        (wantedType & KV_FONTTYPE_EDGE) ? wantedEdge : -1, FontSystem.italic);
  FontSystem.defaultFont = handle;
  // Cleared even when the creation failed: the built-in font compares the character set itself in
  // BuiltinWanted.
  FontSystem.charSetChanged = 0;
  if (handle < 0) {
    BuiltinWanted.Take(wantedType, wantedEdge, wantedSize, wantedThickness);
    return Font_MakeBuiltinDefault(&params);
  }
  FontSystem.builtinDefault = 0;
  // A new font starts with spacing 0, so the default spacing has to be applied again.
  SetFontSpacing(FontSystem.spacing, handle);
  if (FontSystem.lineSpacingValid) SetFontLineSpacing(FontSystem.lineSpacing, handle);
  SetHandleLostFlag(handle, &FontSystem.defaultFont);
  return 0;
}

int ResetAllFonts() { return Font_ResetAll(0); }

// Deletes all fonts and, unless ending, makes the default font again with its former look. Other
// font handles are gone afterwards, whereas Font_RebuildAll makes them anew. A failed creation
// leaves defaultFont at -1, and the next lookup of the default tries again.
int Font_ResetAll(int ending) {
  LogWriteUtf16(kMsgResetStart);
  LogIndent();
  bool remembered = false;
  WCHAR face[KV_FONT_FACE_UNITS];
  int italic = 0, size = 0, thickness = 0, charSet = 0, edgeSize = 0, type = 0;
  FontHandleData* old = FontSystem.defaultFont > 0 ? Font_CheckHandle(FontSystem.defaultFont) : nullptr;
  // Copied into locals because the record goes away with DeleteAllHandles below.
  if (old != nullptr) {
    remembered = true;
    CopyFace(face, old->faceNameW);
    italic = old->metrics.italic;
    size = old->metrics.size;
    thickness = old->metrics.thickness;
    charSet = old->metrics.charSet;
    edgeSize = old->edgeSize;
    type = old->type;
  }
  DeleteAllHandles(KV_HANDLEKIND_FONT, nullptr);
  FontSystem.defaultFont = -1;
  if (!ending) {
    FontCreateParams params;
    Font_InitCreateParams(&params);
    // The former font's own values win over the current settings here; Font_RebuildDefault
    // compares the two at the next lookup and replaces the font if they differ.
    int handle = remembered
                     ? MakeFont(&params, face, size, thickness, type, charSet, (type & 1) ? edgeSize : -1, italic)
                     : MakeFont(&params, FontSystem.defaultFace, FontSystem.size, FontSystem.thickness,
                                FontSystem.type, FontSystem.charSet, FontSystem.edgeSize, FontSystem.italic);
    FontSystem.defaultFont = handle;
    if (handle >= 0) SetHandleLostFlag(handle, &FontSystem.defaultFont);
  }
  LogOutdent();
  LogWriteUtf16(kMsgResetEnd);
  return 0;
}

// Deletes each font and makes it again, asking for the same handle value. A font that cannot be
// made again is dropped and the loop goes on, so 0 does not mean that all fonts survived.
int Font_RebuildAll() {
  HandleManager* manager = &HandleManagers[KV_HANDLEKIND_FONT];
  if (!manager->SetUp) return -1;
  // Read once before the loop, since deleting and making handles inside it may move these bounds.
  const int lowest = manager->LowestSlot, highest = manager->HighestSlot;
  for (int slot = lowest; slot <= highest; slot++) {
    HandleHeader* record = manager->Slots[slot];
    if (record == nullptr) continue;
    FontHandleData* font = reinterpret_cast<FontHandleData*>(record);
    // Whatever is needed later must be copied before DeleteHandle, which ends the record.
    const int handle = record->Handle;
    const int spacing = font->spacing, lineSet = font->lineSpacingSet, line = font->lineSpacing;
    const int encoding = font->textEncoding, edgeSize = font->edgeSize;
    const bool wasDefault = handle == FontSystem.defaultFont;
    FontCreateParams params;
    Font_InitCreateParams(&params);
    int made;
    if (font->dataFile) {
      const int size = font->fileSize;
      // Deleting the handle frees the font's file image, so the new font is read from a copy. If
      // there is no memory for it, the old font is left untouched.
      void* copy = KV_ALLOC(static_cast<uint64_t>(size));
      if (copy == nullptr) {
        LogWriteUtf16(kMsgFileCopy);
        continue;
      }
      std::memcpy(copy, font->fileImage, static_cast<size_t>(size));
      DeleteHandle(handle, 0, 0);
      WaitIfInactive();
      made = NewHandle(KV_HANDLEKIND_FONT, 0, handle);
      if (made >= 0 && Font_ReadDataFile(&params, made, copy, size, edgeSize, 0) != 0) {
        DeleteHandle(made, 0, 0);
        made = -1;
      }
      KV_FREE(copy);
      if (made < 0) continue;
    } else {
      WCHAR face[KV_FONT_FACE_UNITS];
      CopyFace(face, font->faceNameW);
      const int charSet = font->metrics.charSet, size = font->metrics.size, thickness = font->metrics.thickness;
      const int type = font->type, italic = font->metrics.italic;
      DeleteHandle(handle, 0, 0);
      WaitIfInactive();
      made = NewHandle(KV_HANDLEKIND_FONT, 0, handle);
      if (made < 0) continue;
      if (Font_CreateFromSystem(&params, made, face, size, thickness, type, charSet, edgeSize, italic, 0) != 0) {
        DeleteHandle(made, 0, 0);
        continue;
      }
    }
    SetFontSpacing(spacing, made);
    if (lineSet) SetFontLineSpacing(line, made);
    SetFontTextEncoding(encoding, made);
    // The re-created former default font stays the library's default font.
    if (wasDefault) {
      FontSystem.defaultFont = made;
      SetHandleLostFlag(made, &FontSystem.defaultFont);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Cache graph and cache reset

int FontPaletteTextures = 0;

int Font_MakeEdgeKernel(FontHandleData* font) {
  const int edgeSize = font->edgeSize;
  BASEIMAGE* kernel = &font->edgeKernel;
  // A disc of radius edgeSize around a centre pixel: an edge size of 5 gives 11 by 11 pixels with
  // the centre at 5, 5.
  const int side = edgeSize * 2 + 1;
  if (NewBaseImagePAL8(side, side, kernel, 0) < 0) return -1;
  // The palette must be ready before the disc is painted, because the paint colour is matched
  // against it.
  std::memset(kernel->colorFormat.palette, 0, sizeof kernel->colorFormat.palette);
  kernel->colorFormat.palette[1] = PaletteEntry{255, 255, 255, 0};
  // The disc's pixels hold 1 (the nearest entry to white), all others 0.
  std::memset(kernel->pixels, 0, static_cast<size_t>(kernel->pitch) * side);
  PaintCircleOnBaseImage(kernel, edgeSize, edgeSize, edgeSize, 255, 255, 255, 0, 1);
  return 0;
}

// Makes the cache texture only while it is marked lost, so it can be called before each use at
// little cost. A new texture holds no glyphs, which is why the glyph records are cleared at the
// end.
int Font_CreateCacheGraph(FontHandleData* font, int async) {
  GlyphCache* cache = &font->cache;
  if (cache->lost != 1) return 0;
  cache->lost = 0;
  GraphCreateSettings settings;
  int paletteFlag = 0, paletteBits = 0;
  const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
  // A paletted cache image gets a palette texture: 8 bits only for an antialiased font that uses
  // all 256 entries, otherwise 4.
  if (cache->image.colorFormat.colorDepth == 8 && cache->image.colorFormat.maxPaletteIndex > 0) {
    InitTextureGraphSettings(&settings, 16, 1, 0);
    paletteFlag = 1;
    paletteBits = (aa && cache->image.colorFormat.maxPaletteIndex == 255) ? 8 : 4;
  } else if (aa) {
    InitTextureGraphSettings(&settings, static_cast<int>(cache->textureBits), 1, 0);
  } else {
    InitTextureGraphSettings(&settings, 16, 0, 1);
  }
  // Cache graphs belong to their font: never deleted by deleting all graphs,
  // and kept in managed memory so that uploads need no restore data.
  settings.keepOnDeleteAll = 1;
  settings.managed = 1;
  // An edged font puts the glyphs in the left half and their edges in the right half of one
  // texture. With a plane width of 256 the graph is 512 wide and edgeGraph covers the part from
  // 256 on.
  const int width = cache->planeWidth * ((font->type & KV_FONTTYPE_EDGE) ? 2 : 1);
  const int was3D = Is3DEnabled();
  Enable3D(1);
  cache->graph = Graph_CreateBlank(&settings, width, cache->planeHeight, paletteFlag, paletteBits, async, 0);
  cache->edgeGraph = -1;
  if (cache->graph >= 0 && (font->type & KV_FONTTYPE_EDGE))
    cache->edgeGraph = Graph_CreateDerived(0, cache->planeWidth, static_cast<float>(cache->planeWidth), 0, 0.0f,
                                           cache->planeWidth, static_cast<float>(cache->planeWidth),
                                           cache->planeHeight, static_cast<float>(cache->planeHeight), cache->graph,
                                           0);
  // Restored before the result is tested, so that a failure does not leave the 3D setting changed.
  Enable3D(was3D);
  if (cache->graph < 0) return -1;
  // The graph keeps the address of cache->lost, so the graph must not outlive the font;
  // Font_TerminateHandle deletes it.
  SetGraphLostNotify(cache->graph, &cache->lost);
  GetGraphTextureDimensions(cache->graph, &cache->textureWidth, &cache->textureHeight);
  cache->textureWidthInv = cache->textureWidth > 0 ? 1.0f / cache->textureWidth : 0.0f;
  cache->textureHeightInv = cache->textureHeight > 0 ? 1.0f / cache->textureHeight : 0.0f;
  Font_ResetGlyphCache(font, async);
  return 0;
}

// Forgets the cached glyphs but leaves the texture alone; slots are handed out from 0 again.
int Font_ResetGlyphCache(FontHandleData* font, int) {
  GlyphCache* cache = &font->cache;
  std::memset(cache->codeMap, 0, sizeof cache->codeMap);
  std::memset(cache->slots, 0, sizeof cache->slots);
  std::memset(cache->wideList, 0, sizeof cache->wideList);
  cache->wideCount = 0;
  const int rows = cache->rows > 0 ? cache->rows : 1;
  // Slots run down the columns: with 4 rows, slot 5 lies in column 1, row 1. At least one row is
  // assumed, which keeps the division valid.
  for (int i = 0; i < cache->slotCount; i++) {
    cache->slots[i].slot = i;
    cache->slots[i].column = i / rows;
    cache->slots[i].row = i % rows;
  }
  // An end mark behind the last slot, so the array must have room for slotCount + 1 entries.
  cache->slots[cache->slotCount].slot = -1;
  cache->nextSlot = 0;
  return 0;
}

int ResetFontCache(int handle) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font != nullptr) Font_ResetGlyphCache(font, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// Handle callbacks

void Font_InitHandle(HandleHeader* record) {
  FontHandleData* font = reinterpret_cast<FontHandleData*>(record);
  // Points into the record itself, so a font record must not be copied or moved to another
  // address.
  font->platform = &font->platformData;
  // -1 means no graph. Font_TerminateHandle deletes any value from 0 up, so these must be set even
  // for a font whose creation fails early.
  for (int& graph : font->scratchGraphs) graph = -1;
  font->cache.graph = -1;
  font->cache.edgeGraph = -1;
  font->textEncoding = -1;
}

// Frees what a font owns and copes with one that was only partly made, since each item is tested
// first and reset after.
int Font_TerminateHandle(HandleHeader* record) {
  FontHandleData* font = reinterpret_cast<FontHandleData*>(record);
  FontWin_TerminateHandle(font);
  GlyphCache* cache = &font->cache;
  if (cache->softImage != nullptr) KV_FREE(cache->softImage);
  cache->softImage = nullptr;
  if (cache->workBuffer != nullptr) KV_FREE(cache->workBuffer);
  cache->workBuffer = nullptr;
  for (int& graph : font->scratchGraphs) {
    if (graph >= 0) DeleteGraphHandle(graph);
    graph = -1;
  }
  if (cache->graph >= 0) {
    // The edge graph is derived from the cache graph and is deleted before it.
    if (cache->edgeGraph >= 0) DeleteGraphHandle(cache->edgeGraph);
    DeleteGraphHandle(cache->graph);
  }
  cache->graph = cache->edgeGraph = -1;
  if (cache->image.pixels != nullptr) DiscardBaseImage(&cache->image);
  // The kerning list is freed here only for system fonts; for a font from a data file the pointer
  // is just dropped.
  if (!font->dataFile && font->kerning != nullptr) KV_FREE(const_cast<KerningPair*>(font->kerning));
  font->kerning = nullptr;
  if (font->fileImage != nullptr) KV_FREE(font->fileImage);
  font->fileImage = nullptr;
  if (font->fileTables != nullptr) KV_FREE(font->fileTables);
  font->fileTables = nullptr;
  if (font->edgeKernel.pixels != nullptr) DiscardBaseImage(&font->edgeKernel);
  // Tells the owner of a registered flag that the font is gone, after its resources have been
  // released.
  if (font->lostFlag != nullptr) *font->lostFlag = 1;
  return 0;
}

void Font_DumpHandle(HandleHeader* record) {
  FontHandleData* font = reinterpret_cast<FontHandleData*>(record);
  LogPrintfWide(font->dataFile ? u"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d Height:%d"
                               : u"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
                record->Handle, font->faceNameW, TypeName(font->type), font->metrics.size, font->metrics.thickness,
                font->metrics.height);
}
