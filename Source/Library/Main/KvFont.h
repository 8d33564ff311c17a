// Korvan: fonts. Font handles and the default font, the per-font glyph cache
// with its store, image glyphs and substitution fonts, the text layout core and
// the text drawing and measuring calls. The Windows side (GDI font objects and
// glyph rasterisation) is KvFontWin. Leans on the handles, the asynchronous
// loader, the text encodings, the base images, the graphics core and the
// software renderer.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "KvBaseImage.h"
#include "KvHandle.h"
#include "KvMemImg.h"

// ---------------------------------------------------------------------------
// Font types: bit 0 edge, bit 1 anti-aliasing, bits 4-5 supersampling.
constexpr int KV_FONTTYPE_NORMAL = 0x00;
// Example of the bit layout: 0x23 is binary 10 0011, so bit 0 gives an edge, bit 1 gives
// anti-aliasing, and bits 4-5 hold 2, which selects 8x8 supersampling. Test the bits one by one
// rather than comparing whole values, or the supersampled variants of a type are missed.
constexpr int KV_FONTTYPE_EDGE = 0x01;
constexpr int KV_FONTTYPE_ANTIALIASING = 0x02;
constexpr int KV_FONTTYPE_ANTIALIASING_EDGE = 0x03;
// In the supersampled constants the field in bits 4-5 goes 1, 2, 3 for factors 4, 8, 16, and bit 1
// is set as well. Font_TypeFactor turns a type into the factor itself, so 0x12 stands for 4 and a
// type with an empty field for 1.
constexpr int KV_FONTTYPE_ANTIALIASING_4X4 = 0x12;
constexpr int KV_FONTTYPE_ANTIALIASING_EDGE_4X4 = 0x13;
constexpr int KV_FONTTYPE_ANTIALIASING_8X8 = 0x22;
constexpr int KV_FONTTYPE_ANTIALIASING_EDGE_8X8 = 0x23;
constexpr int KV_FONTTYPE_ANTIALIASING_16X16 = 0x32;
constexpr int KV_FONTTYPE_ANTIALIASING_EDGE_16X16 = 0x33;

constexpr int KV_FONT_MAX_HANDLES = 256;
// GlyphCache::slots is declared one element longer, so index 2024 exists in the array although it
// is not a usable cell. Loops over cached characters have to stop before it.
constexpr int KV_GLYPH_SLOT_MAX = 2024;       // usable cache slots
// Bounds the pointers to entries that codeMap cannot index, such as characters from 0x10000 up. It
// is smaller than the number of slots, so a cache cannot list wide entries in all of its slots.
constexpr int KV_GLYPH_WIDE_MAX = 1024;       // entries of the wide list
// The image glyphs lie inside the font record itself, so raising this makes the record of a font
// larger whether or not it has images.
constexpr int KV_FONT_IMAGE_GLYPH_MAX = 256;
constexpr int KV_FONT_SUBSTITUTE_MAX = 16;
// A substitute is a font with a substitute list of its own, so a search can pass from font to
// font. The bound ends that search even when two fonts name each other.
constexpr int KV_FONT_SUBSTITUTE_DEPTH = 8;   // substitution chains end here
// Counts WCHARs, not bytes: the wide face name arrays take 256 * 2 = 512 bytes on Windows. A byte
// count passed where units are expected would be twice too large.
constexpr int KV_FONT_FACE_UNITS = 256;

// ---------------------------------------------------------------------------
// Records

struct KerningPair {
  // Kerning depends on order, so the pair (A, V) says nothing about (V, A). The codes are 32 bits
  // wide and can hold characters above 0xFFFF.
  uint32_t first;
  uint32_t second;
  int32_t amount;  // font pixels
  // Fills the record up to 16 bytes: three 4-byte fields make 12, and this adds the last 4.
  int32_t reserved;
};
// Pairs are addressed as an array, so the record size is the step between them. The check stops
// the build when a changed field would alter that step.
static_assert(sizeof(KerningPair) == 16);

// Declared ahead because the two types point at each other: a cache entry knows its map element,
// and the map element knows its cache entry.
struct GlyphCodeMapSlot;

// One cached character, or one image glyph of the font.
struct GlyphCacheEntry {
  uint32_t code;
  // Part of the identity of the glyph: the same code with and without a selector can look
  // different, so a lookup has to compare both fields. Each selector in this range takes two
  // UTF-16 units in the text, yet belongs to the character before it.
  uint32_t selector;   // U+E0100-U+E01EF after the character, 0 when none
  uint8_t valid;
  uint8_t imageFlag;   // 1: an image glyph drawn from its own graph
  // These are signed 16-bit values, while Font_StoreGlyph and the AddFontImage calls take them as
  // int. Whatever is stored has to fit -32768 to 32767; an offset may be negative when the ink
  // starts left of or above the origin.
  int16_t drawX, drawY, advance;
  uint16_t width, height;
  // Look at imageFlag before using this number. A value of 5 is the sixth cell of the cache sheet
  // for an ordinary glyph, but a graph handle for an image glyph, and the sentinel's -1 must not
  // index anything.
  int32_t slot;        // cell index; -1 in the sentinel; the graph of an image glyph
  int32_t column, row;
  // The entry holds a bare pointer and a count, not the pairs, so the pair table has to live at
  // least as long as the entries that refer to it. There is no end marker; kerningCount is the
  // limit.
  const KerningPair* kerning;
  uint32_t kerningCount;
  // The way back from a cache entry to its element in codeMap. When a slot is given to another
  // character, the old map element has to be cleared through this link, or the map would go on
  // leading the old code to the new glyph. Test for null first.
  GlyphCodeMapSlot* mapSlot;  // null for wide-list entries
};

// One element of the direct table from a 16-bit code to its glyph. On a 64-bit build it takes 16
// bytes (4 for the flag, 4 of padding, 8 for the pointer), so the 65,536 elements come to 1 MiB
// per font.
struct GlyphCodeMapSlot {
  int32_t cached;
  GlyphCacheEntry* entry;
};

struct SubstituteFontEntry {
  // A font handle, not a record pointer. It has to be resolved when it is used, since the font
  // behind the number can be deleted independently of this list.
  int32_t font;
  // The offsets given to AddSubstituteFont. Font_FindGlyph has matching offsetX and offsetY
  // results, through which a caller can learn how far to shift a glyph that came from another
  // font.
  int32_t x, y;
};

// 64 bytes, the layout a font data file header carries too.
struct FontMetrics {
  // The byte offsets matter because files carry this layout: thickness 0, size 2, height 4,
  // extraHeight 6, italic 8, maxWidth 10, charSet 12, codePage 14, ascent 16, kerningCount 20.
  // Inserting or reordering a field would make existing files read wrongly.
  uint16_t thickness;
  uint16_t size;
  uint16_t height;
  uint16_t extraHeight;
  uint8_t italic;
  // Keeps maxWidth on the even offset 10 without the compiler adding padding of its own.
  uint8_t reserved0;
  uint16_t maxWidth;
  uint16_t charSet;
  // Holds the same "none" value as Font_CharSetCodePage returns. Being unsigned, it promotes to
  // 65535 in a comparison, so compare it with 0xFFFF; a comparison with -1 would fail.
  uint16_t codePage;  // 0xFFFF: none
  uint16_t ascent;
  // Offsets 18 and 19; they bring the 32-bit kerningCount to offset 20, which is a multiple of 4.
  uint8_t reserved1[2];
  // The number of pairs only. The pairs themselves are reached through FontHandleData::kerning,
  // and this is the length that goes with that pointer.
  uint32_t kerningCount;
  // Runs from offset 24 to the end: 24 + 40 = 64. A new field can take its room from here without
  // moving the others, provided this array shrinks by the same number of bytes.
  uint8_t reserved2[40];
};
// Guards the total size, not the order of the fields: swapping two 16-bit fields would still pass
// here while breaking the file layout.
static_assert(sizeof(FontMetrics) == 64);

// The creation settings a font is made with.
struct FontCreateParams {
  // Stated in the negative, so zero leaves the texture cache on. The same holds for
  // noHeightCorrection, where zero leaves the correction on. Take care when passing on a flag of
  // the opposite sense, such as the one of SetFontCacheToTexture.
  int32_t textureCacheOff;
  int32_t cache16Bit;
  // A request, not a promise: the slots are a fixed array, so the resulting count cannot exceed
  // KV_GLYPH_SLOT_MAX whatever is asked for here.
  int32_t cacheCharCount;  // 0 automatic
  int32_t premultiplied;
  int32_t noHeightCorrection;
};
// Five 4-byte fields. A field added here also needs a place in FontSystemState, which holds the
// same five settings for the whole system, if it is to have a global default.
static_assert(sizeof(FontCreateParams) == 20);

// The Windows side of a font (KvFontWin).
struct FontPlatformData {
  int32_t noOutline;     // drawn with TextOut into the cache DIB
  HBITMAP cacheDib;
  // For a bitmap made by CreateDIBSection with memory of its own, the pixels belong to the bitmap:
  // they go away with DeleteObject on cacheDib and must not be freed separately. GDI may still be
  // batching, so GdiFlush comes before reading them directly.
  void* cacheDibPixels;
  // Rows of a DIB are padded to 4 bytes, so the pitch is not simply the width. For 1 bit per pixel
  // and 100 pixels, 13 bytes would hold the row but the pitch is ((100 + 31) / 32) * 4 = 16.
  int32_t cacheDibPitch;
  // A GDI object. It has to be selected out of its device context before DeleteObject is called on
  // it.
  HFONT font;
  // A GLYPHSET ends in an array of variable length, so sizeof does not give its real size. Its
  // ranges start at a 16-bit WCHAR, which means characters from 0x10000 up cannot be looked up in
  // it.
  GLYPHSET* unicodeRanges;
  // The buffer is untyped and its capacity is in rasterBufferSize. The two must change together; a
  // glyph needing more bytes than that would otherwise be written past the end.
  void* rasterBuffer;
  uint32_t rasterBufferSize;
};

// The level tables the glyph store converts coverage with.
struct FontLevelTables {
  // Two tables in one: 256 byte entries, then 16 nibble entries from index 256. Byte 0xB1 (1011
  // 0001) has four bits set, so its count is 4; nibble 5 is found at index 256 + 5 = 261.
  // Seventeen levels are 0 to 16, the possible counts of covered samples in a 4x4 block.
  uint8_t a[272];  // bit counts of bytes, then nibble -> 17 levels
  // Split like the first table: a byte is looked up directly, a nibble at 256 plus its value.
  // Sixty-five levels are 0 to 64, the possible counts of covered samples in an 8x8 block.
  uint8_t b[272];  // byte -> 17 levels, then nibble -> 65 levels
  // Has no nibble part, so its 256 entries are indexed by the byte alone; an offset of 256 as used
  // with the other two tables would run past it.
  uint8_t c[256];  // byte -> 65 levels
};

// The arrays are held by value, and codeMap alone takes 1 MiB on a 64-bit build. A variable of
// this type, or of FontHandleData which contains it, does not belong on the stack, whose default
// size on Windows is 1 MB.
struct GlyphCache {
  // Entries are pointed at from codeMap and wideList, so they must stay where they are. Sorting or
  // compacting this array would leave both indexes pointing at the wrong characters.
  GlyphCacheEntry slots[KV_GLYPH_SLOT_MAX + 1];
  // Indexed by the character code itself, so finding a code up to 0xFFFF takes one access and no
  // search. Larger codes have to be kept away from it, as they would index past the end.
  GlyphCodeMapSlot codeMap[65536];
  int32_t wideCount;
  // Pointers into the cache for the characters that have no map element; wideCount says how many
  // are in use. Those entries have a null mapSlot, so dropping one means removing it from this
  // list instead.
  GlyphCacheEntry* wideList[KV_GLYPH_WIDE_MAX];
  // Unsigned next to the signed slotCount. In an expression that mixes them slotCount is converted
  // to unsigned, so a negative count would turn huge, and a remainder by a count of 0 is
  // undefined.
  uint32_t nextSlot;
  // The number of slots this font really has, at most KV_GLYPH_SLOT_MAX. It can be far lower than
  // the array length, for instance when a small cacheCharCount was asked for.
  int32_t slotCount;
  uint8_t* softImage;
  // Bytes from one row of softImage to the next. With 8 bits per pixel and a pitch of 64, the
  // pixel at x 5, y 3 is at 3 * 64 + 5 = 197; with 1 bit per pixel x is divided by 8 to find the
  // byte.
  int32_t softPitch;
  // Check for 0 before computing with this value: here it means that software drawing has nothing
  // to read, not that a pixel takes no room.
  uint32_t softBits;    // 1, 8, or 0 for a type the software path does not draw
  int32_t planeWidth, planeHeight, rows;
  // Scratch memory whose capacity is workSize. Its contents belong to the glyph being handled at
  // the moment, so nothing should rely on them across glyphs.
  uint8_t* workBuffer;
  int32_t workSize;
  // Body and edge have a graph each, which lets them be drawn in different colours and lets
  // drawParts leave one of them out.
  int32_t graph, edgeGraph;
  int32_t lost;
  // The copy of the sheet in ordinary memory that goes with the textures. Changed cells are marked
  // in dirtyRect and then uploaded, and the DrawTextToBaseImage calls read glyphs from the cache
  // image without touching a texture.
  BASEIMAGE image;      // texture mode
  uint32_t textureBits;
  uint32_t premultiplied;
  int32_t textureWidth, textureHeight;
  // The reciprocals of the texture size, so a texture coordinate is a multiplication. For a width
  // of 512 the value is 0.001953125, and pixel 128 gives 0.25. They have to be recomputed whenever
  // textureWidth or textureHeight changes.
  float textureWidthInv, textureHeightInv;
  int32_t dirty;
  // Meaningful while dirty is set. There is a single rectangle for pending changes, so separate
  // cells are covered by their common bounds: (0,0)-(16,16) and (32,0)-(48,16) together need
  // (0,0)-(48,16), including the unchanged cell between them.
  RECT dirtyRect;
  uint32_t textureMode;
};

struct FontHandleData {
  // Has to stay the first member. Font_InitHandle, Font_TerminateHandle and Font_DumpHandle
  // receive a HandleHeader pointer, and reaching the font from it depends on both having the same
  // address.
  HandleHeader header;
  // The record also has a FontPlatformData of its own at the end. If this points to it, a plain
  // byte copy of the record would leave the copy referring to the platform data of the old one.
  FontPlatformData* platform;
  // Memory of whoever called RegisterFontLostFlag, not of the font. It has to stay valid as long
  // as the font holds the pointer.
  int32_t* lostFlag;
  int32_t dataFile;
  // Font data file (KvFontFile.cpp): the file copy with the unpacked header
  // block behind it, and the tables (code map, wide list, unpack room).
  void* fileImage;
  int32_t fileSize;
  // One block for the three tables, so fileCodeMap, fileWideList and fileUnpackRoom point into it
  // and are not freed one by one. The code map alone takes 65,536 * 8 = 512 KiB on a 64-bit build.
  void* fileTables;
  uint8_t* fileHeader;            // version-1 layout, file offset 0 at [0]
  // Addressed in steps of 32 bytes, so record 3 starts 96 bytes in. The pointer reads from the
  // file copy, which must therefore be kept as long as glyphs can still be fetched.
  const uint8_t* fileRecords;     // 32-byte glyph records
  const uint8_t* fileBitmaps;     // glyph bitmap area
  // A code, not a plain bit count: 1-bit glyphs are stored as 0. Multiplying a width by this value
  // would give a row size of zero for them.
  int32_t fileBits;               // 0 (1-bit), 4, 8
  // Indexed by character code, so the record of U+0041 is found at index 65. Codes from 0x10000 up
  // are outside the table and go through fileWideList, whose length is fileWideCount.
  const uint8_t** fileCodeMap;    // 65,536 record pointers
  const uint8_t** fileWideList;   // records of codes 0x10000 and above
  int32_t fileWideCount;
  uint8_t* fileUnpackRoom;
  GlyphCache cache;
  const KerningPair* kerning;
  int32_t imageGlyphCount;
  // Uses the same entry type as cached characters, so Font_FindGlyph can hand back either kind.
  // The receiver tells them apart by imageFlag and then reads slot as a graph. The first
  // imageGlyphCount elements are the ones in use.
  GlyphCacheEntry imageGlyphs[KV_FONT_IMAGE_GLYPH_MAX];
  int32_t substituteCount;
  SubstituteFontEntry substitutes[KV_FONT_SUBSTITUTE_MAX];
  // Sized in bytes, while the wide name beside it is sized in units. A name in a double-byte
  // encoding fills this array with about half as many characters.
  char faceName[256];
  WCHAR faceNameW[KV_FONT_FACE_UNITS];
  FontMetrics metrics;
  int32_t textEncoding;  // -1: not set
  int32_t spacing;
  // A separate flag, because no value of lineSpacing can stand for "not set": 0 and negative
  // spacings are possible settings too. Read the value after checking the flag.
  int32_t lineSpacingSet;
  int32_t lineSpacing;
  // The KV_FONTTYPE bits this font was made with. The glyphs in the cache were produced for this
  // type, so changing the field on its own would not change them.
  int32_t type;
  int32_t edgeSize;
  // Goes with edgeSize and is not needed for sizes up to 4. Font_MakeEdgeKernel builds it, so that
  // call has to come after edgeSize is known and before glyphs are given their edge.
  BASEIMAGE edgeKernel;  // edge sizes above 4
  int32_t scratchGraphs[4];
  // The font's own copy of its creation settings. Calls such as Font_ResetGlyphCache take a font
  // but no settings, and later changes to FontSystem do not reach into this copy.
  FontCreateParams params;
  FontPlatformData platformData;
};

// The settings new fonts start from, the tables fonts share, and the default font. Several members
// come as a flag and a value, since 0 is a legitimate value for many settings and cannot mean "not
// set". There is one instance, FontSystem, so changes are seen by all callers.
struct FontSystemState {
  int32_t initialised;
  // The texture, 16-bit, character count, premultiplied and height correction settings recur in
  // FontCreateParams. They are defaults for creation: a font keeps its own copy, so a change here
  // does not alter the settings stored in existing fonts.
  int32_t textureCacheOff;
  int32_t cache16Bit;
  // Not one of the FontCreateParams fields, so it is not recorded with a font's own settings.
  int32_t forceAntialias;
  int32_t cacheCharCount;
  int32_t premultiplied;
  int32_t noHeightCorrection;
  // Uses the numbering of the text core: 0 draws body and edge, 1 the body, 2 the edge.
  int32_t textDrawParts;
  int32_t ignoreLineFeeds;
  // Shared by the glyph store for all fonts, so the tables have to be filled before the first
  // glyph is converted.
  FontLevelTables levels;
  uint16_t ideographicSpace;
  int32_t builtinDefault;
  // Memory behind the built-in default font. It is released through Font_FreeBuiltin rather than
  // with an ordinary font handle.
  uint8_t* builtinSheet;          // the unpacked glyph sheet (a BMP file image)
  // Covers character codes 0 to 127. A code from a text has to be checked against that range
  // before it is used as the index.
  int32_t builtinGraphs[128];     // its glyph graphs, by character code
  int32_t defaultFont;
  // Kept apart from defaultFont, so the font chosen by SetUserDefaultFont and the one the library
  // makes itself can exist side by side and be told apart.
  int32_t userDefaultFont;
  // Records a choice made before the font system was started. Startup has to honour the flag and
  // defaultFace together; clearing the whole state there would lose the setting.
  int32_t faceSetBeforeStart;
  WCHAR defaultFace[KV_FONT_FACE_UNITS];
  int32_t sizeSet, size;
  int32_t thicknessSet, thickness;
  // Type 0 is KV_FONTTYPE_NORMAL, a real choice, which is why typeSet has to be tested instead of
  // comparing type with 0.
  int32_t typeSet, type;
  int32_t charSetSet, charSet;
  int32_t charSetChanged;
  int32_t edgeSizeSet, edgeSize;
  // An italic value of 0 can mean that upright was chosen on purpose; italicSet tells this from no
  // choice at all.
  int32_t italicSet, italic;
  int32_t spacingSet, spacing;
  int32_t lineSpacingSetBeforeStart, lineSpacingValid, lineSpacing;
};

// A declaration without storage. One source file has to define it, and the files that include this
// header then share that one object.
extern FontSystemState FontSystem;

// `TextCharInfo`: one placed character of a measured text.
struct TextCharInfo {
  // Holds the bytes of the character, with byteCount as their number; do not look for a
  // terminator. In UTF-16 a surrogate pair takes 4 bytes, and a further 4 if a selector from
  // U+E0100 up follows, which makes 8 of the 14.
  char text[14];
  uint16_t byteCount;
  // Floating-point, because scaled text can place a character between whole pixels.
  float x, y, width, height;
};
// 14 bytes of text, 2 for byteCount and four 4-byte floats: 14 + 2 + 16 = 32. Callers allocate
// arrays of this record, so its size is part of the interface.
static_assert(sizeof(TextCharInfo) == 32);

// ---------------------------------------------------------------------------
// Font system and handles (KvFont.cpp)

int Font_InitializeSystem();
int Font_TerminateSystem();
// Fill a FontCreateParams through this before changing single fields, so that the remaining ones
// have defined values instead of whatever was in memory.
int Font_InitCreateParams(FontCreateParams* params);
// Ends a font's load job: stores the result in the handle, ends its load and
// deletes it when the result is negative. 0.
int Font_FinishLoadJob(int handle, int result);
int CreateFontToHandle(const char* face, int size, int thickness, int type, int charSet, int edgeSize, int italic,
                       int handle);
// The suffixes used throughout: no suffix takes zero-terminated narrow text, N narrow text with a
// length after the string, W wide text, and F floating-point positions. They combine, as in FN and
// FW.
int CreateFontToHandleN(const char* face, int64_t length, int size, int thickness, int type, int charSet,
                        int edgeSize, int italic, int handle);
int CreateFontToHandleW(const WCHAR* face, int size, int thickness, int type, int charSet, int edgeSize, int italic,
                        int handle);
int Font_CreateWithParams(const FontCreateParams* params, const WCHAR* face, int size, int thickness, int type,
                          int charSet, int edgeSize, int italic, int handle, int async);
// Takes handle as the second argument, whereas Font_CreateWithParams has it near the end, before
// async. Font sizes and handles are both int, so the compiler does not notice arguments passed in
// the wrong order.
int Font_CreateFromSystem(const FontCreateParams* params, int handle, const WCHAR* face, int size, int thickness,
                          int type, int charSet, int edgeSize, int italic, int async);
int DeleteFontHandle(int handle);
// The record of a font (-2: the default font), finishing a pending load; null
// for a bad handle.
FontHandleData* Font_LookupRecord(int handle);
// The same without resolving -2.
FontHandleData* Font_CheckHandle(int handle);
int IsFontHandleValid(int handle);
int EnsureDefaultFont();
int Font_RebuildDefault();
int ResetAllFonts();
int Font_ResetAll(int ending);
int Font_RebuildAll();
int Font_CreateCacheGraph(FontHandleData* font, int async);
// The edge kernel of an edge size above 4: a disc of 1s in an 8-bit image.
int Font_MakeEdgeKernel(FontHandleData* font);
// The flag is written through the stored pointer, so a local variable that goes out of scope
// before the font does is unsuitable.
int RegisterFontLostFlag(int handle, int32_t* flag);

// ---------------------------------------------------------------------------
// Font data files (KvFontFile.cpp)

int LoadFontData(const char* path, int edgeSize);
int LoadFontDataN(const char* path, int64_t length, int edgeSize);
int LoadFontDataW(const WCHAR* path, int edgeSize);
int Font_LoadFileWithParams(const FontCreateParams* params, const WCHAR* path, int edgeSize, int async);
// Works on a handle that already exists, as Font_CreateFromSystem does for Windows fonts, whereas
// Font_LoadFileWithParams has no handle argument.
int Font_LoadFileCore(const FontCreateParams* params, int handle, const WCHAR* path, int edgeSize, int async);
int LoadFontDataFromMemory(const void* image, int size, int edgeSize);
// The image must stay valid until an asynchronous load has run.
int Font_LoadMemoryWithParams(const FontCreateParams* params, const void* image, int size, int edgeSize, int reuse,
                              int async);
// Builds the font of a data file image into an existing handle; 0 or -1.
int Font_ReadDataFile(const FontCreateParams* params, int handle, const void* image, int size, int edgeSize,
                      int async);
int WriteFontDataFile(const char* savePath, const char* face, int size, int bitDepth, int thickness, int italic,
                      int charSet, const char* chars);
// Three independent strings, each followed directly by its own length. The remaining int arguments
// sit between them, so a length put in the wrong place still compiles.
int WriteFontDataFileN(const char* savePath, int64_t savePathLength, const char* face, int64_t faceLength, int size,
                       int bitDepth, int thickness, int italic, int charSet, const char* chars, int64_t charsLength);
// The built-in bitmap font becomes the default font; -1 when its sheet
// cannot be unpacked.
int Font_MakeBuiltinDefault(const FontCreateParams* params);
void Font_FreeBuiltin();
// Takes a font record; ResetFontCache is the counterpart for a handle. After a reset,
// GlyphCacheEntry pointers obtained earlier must not be used, since their slots may be given to
// other characters.
int Font_ResetGlyphCache(FontHandleData* font, int async);
int ResetFontCache(int handle);
// This and the two calls below have the form the handle system works with: they get the common
// header and have to treat it as the start of a FontHandleData.
void Font_InitHandle(HandleHeader* record);
int Font_TerminateHandle(HandleHeader* record);
void Font_DumpHandle(HandleHeader* record);
int QueryFontTextEncoding(int handle);
// One character of UTF-16 text in encoding 1200 (little-endian) or else
// big-endian; a surrogate pair is joined only when both halves lie within
// maxUnits (negative: up to the terminator); a lone surrogate reads U+FFFD.
uint32_t Font_ReadUtf16Char(const void* text, int encoding, int* byteCount, int maxUnits = -1);
// Sorts and clamps a rectangle into an area.
int ClampRectToArea(RECT* rect, const RECT* area);
// The code page of a CharSetId, 0xFFFF for none.
int Font_CharSetCodePage(int charSet);
// Supersampling factor of a font type (1, 4, 8, 16).
int Font_TypeFactor(int type);

// ---------------------------------------------------------------------------
// Image glyphs and substitution fonts (KvFontImage.cpp)

int AddFontImageW(int font, const WCHAR* text, int graph, int drawX, int drawY, int advance);
// The text names the character the image stands for. The offsets and the advance end in 16-bit
// fields of a GlyphCacheEntry, so they have to fit that range although they are passed as int.
int AddFontImage(int font, const char* text, int graph, int drawX, int drawY, int advance);
int AddFontImageN(int font, const char* text, int64_t length, int graph, int drawX, int drawY, int advance);
int RemoveFontImageW(int font, const WCHAR* text);
int RemoveFontImage(int font, const char* text);
int RemoveFontImageN(int font, const char* text, int64_t length);
// A font has room for KV_FONT_SUBSTITUTE_MAX substitutes. Both handles are int; the first is the
// font that gets the list entry, the second the font to fall back on.
int AddSubstituteFont(int font, int substitute, int x, int y);
int RemoveSubstituteFont(int font, int substitute);
// Narrow text in the font's encoding to wide text: into the stack buffer when
// it fits, else an allocation the caller frees with Font_FreeWide. -1 on a bad
// font or failed allocation. *units receives the wide unit count.
struct FontWideText {
  // Texts that fit here need no allocation. Because text may then point into this very struct, do
  // not copy a filled FontWideText or return it by value: the copy's text would still point into
  // the old one.
  WCHAR local[512];
  // Read the result through this pointer in both cases, whether the units are in local or on the
  // heap.
  WCHAR* text;
  // Remembers an allocation separately from text, so that Font_FreeWide can tell memory to release
  // from a pointer into local.
  WCHAR* heap;
  // Counts UTF-16 units, not characters: a character above 0xFFFF counts as 2.
  int units;
};
// After success, finish using the text before calling Font_FreeWide, which ends the life of a heap
// buffer. The length is 64-bit but the resulting unit count is an int.
int Font_NarrowToWide(FontWideText* out, const char* text, int64_t length, int encoding);
void Font_FreeWide(FontWideText* text);

// ---------------------------------------------------------------------------
// Glyph cache and store (KvFontCache.cpp, KvFontStore.cpp)

int Font_SetupGlyphCache(const FontCreateParams* params, FontHandleData* font, int async);
// The glyph may come from a substitute, so outFont is a result as important as the entry: the slot
// number refers to the cache of that font, and reading it in the cache of the font passed in would
// show another character. The offsets belong to the same result. useImages controls whether image
// glyphs take part.
GlyphCacheEntry* Font_FindGlyph(FontHandleData* font, uint32_t code, uint32_t selector, FontHandleData** outFont,
                                int* offsetX, int* offsetY, int useImages);
// The caller supplies the arrays. A character uses at least one unit of the text, so arrays of
// length elements are enough; surrogate pairs and selectors make count smaller than length.
int Font_CacheTextGlyphs(FontHandleData* font, const WCHAR* text, int length, uint32_t* codes, uint32_t* selectors,
                         int* count);
// Takes codes and selectors as parallel arrays, so element i of one belongs to element i of the
// other. Caching can push out older characters, so entry pointers kept from before this call may
// describe another glyph afterwards.
GlyphCacheEntry* Font_CacheGlyphs(int count, const uint32_t* codes, const uint32_t* selectors, FontHandleData* font,
                                  int recordDirty);
// Marks an area of the cache image as changed. The texture shows the new glyph after
// GlyphCache_UploadDirtyRect, so the upload has to come before drawing from the texture.
int GlyphCache_AddDirtyRect(FontHandleData* font, const RECT* rect);
int GlyphCache_UploadDirtyRect(FontHandleData* font);
// The common end of the glyph sources: pixels in sourceFormat with a pitch in bytes are brought
// into the cache sheet, with coverage converted through FontLevelTables. Pass the true pitch,
// since source rows may be padded beyond their width.
int Font_StoreGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector, int space,
                    int sourceFormat, const void* pixels, int width, int height, int pitch, int drawX, int drawY,
                    int advance, int recordDirty);
// The data-file glyph reader (the font data files fill it).
int FontFile_CacheGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector,
                        int recordDirty);
// Whether the device samples 8-bit palette textures (tests may set it).
extern int FontPaletteTextures;

// ---------------------------------------------------------------------------
// Windows font layer and rasteriser (Windows/KvFontWin.cpp)

int FontWin_Initialize();
int FontWin_Terminate();
int FontWin_CreateFont(const FontCreateParams* params, FontHandleData* font, int charSetDefaulted);
// For a creation that failed part of the way, when some members of FontPlatformData are set and
// others are not. Members that were not reached have to hold null by then.
int FontWin_ReleaseOnError(FontHandleData* font);
int FontWin_TerminateHandle(FontHandleData* font);
// Opens a run of FontWin_RasterizeGlyph calls that FontWin_EndRaster closes. Once it has
// succeeded, error paths must reach the closing call too, or what was set up for the run stays
// behind.
int FontWin_BeginRaster(FontHandleData* font);
int FontWin_RasterizeGlyph(FontHandleData* font, GlyphCacheEntry* entry, uint32_t code, uint32_t selector,
                           int recordDirty);
int FontWin_EndRaster(FontHandleData* font);
int FontWin_SetupCacheDib(const FontCreateParams* params, FontHandleData* font, int async);
int ListFontFacesW(WCHAR* buffer, int maximum, int japaneseOnly);
int ListFontFacesForCharSetW(WCHAR* buffer, int maximum, int charSet);
int ListFontFacesNamedW(WCHAR* buffer, int maximum, const WCHAR* name, int charSet);
int FontFaceExistsW(const WCHAR* name, int charSet);
int ListFontFaces(char* buffer, int maximum, int japaneseOnly);
int ListFontFacesForCharSet(char* buffer, int maximum, int charSet);
int ListFontFacesNamed(char* buffer, int maximum, const char* name, int charSet);
int ListFontFacesNamedN(char* buffer, int maximum, const char* name, int64_t length, int charSet);
int FontFaceExists(const char* name, int charSet);
int FontFaceExistsN(const char* name, int64_t length, int charSet);
HANDLE RegisterFontFileW(const WCHAR* path);
HANDLE RegisterFontFile(const char* path);
HANDLE RegisterFontFileN(const char* path, int64_t length);
// Keep the returned HANDLE, as UnregisterFontFile needs it. Registering has to come before
// creating a font by the new face name, because GDI otherwise silently picks a different face.
HANDLE RegisterFontMemory(const void* image, uint32_t size);
int UnregisterFontFile(HANDLE handle);

// ---------------------------------------------------------------------------
// Settings and queries (KvFontSettings.cpp)

int SetDefaultFontSize(int size);
int SetDefaultFontThickness(int thickness);
int SetDefaultFontType(int type);
int SetDefaultFontFaceW(const WCHAR* face, int charSet);
int SetDefaultFontFace(const char* face, int charSet);
int SetDefaultFontFaceN(const char* face, int64_t length, int charSet);
int SetDefaultFontSettingsW(const WCHAR* face, int size, int thickness, int type, int charSet, int edgeSize,
                            int italic);
// Sets in one call what the single setters change one at a time, with the arguments in the order
// CreateFontToHandle uses, minus the handle.
int SetDefaultFontSettings(const char* face, int size, int thickness, int type, int charSet, int edgeSize,
                           int italic);
int SetDefaultFontSettingsN(const char* face, int64_t length, int size, int thickness, int type, int charSet,
                            int edgeSize, int italic);
int SetDefaultFontSpacing(int spacing);
int SetDefaultFontLineSpacing(int lineSpacing);
int SetDefaultFontTextEncoding(int encoding);
int SetUserDefaultFont(int font);
int SetAlwaysAntialiasFonts(int flag);
int SetFontCacheToTexture(int flag);
int QueryFontCacheToTexture();
// Takes a number of bits, while the state and FontCreateParams keep the choice as the flag
// cache16Bit.
int SetFontCacheBitDepth(int bits);
int QueryFontCacheBitDepth();
// As in FontCreateParams, 0 means automatic, and KV_GLYPH_SLOT_MAX is the upper limit of what a
// cache can hold.
int SetFontCacheCharCount(int count);
int QueryFontCacheCharCount();
int SetFontCachePremultiplied(int flag);
int QueryFontCachePremultiplied();
int SetFontHeightCorrection(int flag);
int QueryFontHeightCorrection();
int SetTextDrawParts(int mode);
int QueryTextDrawParts();
int SetTextIgnoreLineFeeds(int flag);
int QueryTextIgnoreLineFeeds();
// The value comes first and the font last, the reverse of AddFontImage. Both are int, so swapped
// arguments compile and address the wrong font.
int SetFontSpacing(int spacing, int font);
int SetFontLineSpacing(int lineSpacing, int font);
int SetFontTextEncoding(int encoding, int font);
int QueryFontSize(int font);
int QueryFontAscent(int font);
int QueryFontEdgeSize(int font);
int QueryFontMaxWidth(int font);
int QueryFontSpacing(int font);
int QueryFontLineSpacing(int font);
int QueryFontCacheCapacity(int font);
// Returns a pointer that the caller does not free. Copy the name if it is needed after the font is
// deleted.
const char* QueryFontName(int font);
int QueryFontCachesInTexture(int font);
int QueryDefaultFontSize();
int QueryDefaultFontAscent();
int QueryDefaultFontEdgeSize();
int QueryDefaultFontMaxWidth();
int QueryDefaultFontSpacing();
int QueryDefaultFontLineSpacing();
int QueryDefaultFontCacheCapacity();
const char* QueryDefaultFontName();
// There is no size argument for face, so the buffer has to hold KV_FONT_FACE_UNITS WCHARs, the
// most a font record can store. The font handle sits in the middle, between the results.
int QueryFontStateW(WCHAR* face, int* size, int* thickness, int font, int* type, int* charSet, int* edgeSize,
                    int* italic);
// The narrow buffer needs 256 bytes, the size of faceName in the record.
int QueryFontState(char* face, int* size, int* thickness, int font, int* type, int* charSet, int* edgeSize,
                   int* italic);
int QueryFontCharInfoW(int font, const WCHAR* text, int* drawX, int* drawY, int* advance, int* width, int* height);
int QueryFontCharInfo(int font, const char* text, int* drawX, int* drawY, int* advance, int* width, int* height);
int QueryFontCharInfoN(int font, const char* text, int64_t length, int* drawX, int* drawY, int* advance, int* width,
                       int* height);
int IsMultiByteChar(const char* text, int charSet);

// ---------------------------------------------------------------------------
// Text layout core, glyph writer and drawing calls (KvFontDraw.cpp)

int Font_DrawOrMeasureText(int draw, int x, int y, float xF, float yF, int intPosition, int scale, double rateX,
                           double rateY, int rotate, float centreX, float centreY, double angle, const WCHAR* text,
                           uint32_t color, MEMIMG* dest, const RECT* clip, int keepBackground, FontHandleData* font,
                           uint32_t edgeColor, int length, int vertical, int* sizeOut, int* lineCountOut,
                           TextCharInfo* infos, uint64_t infoCapacity, int* infoCountOut, int inkBox, int drawParts);
// drawParts as the text core's: 0 body and edge, 1 body only, 2 edge only.
void Font_WriteGlyphToMemImg(MEMIMG* dest, const RECT* box, int cacheX, int cacheY, int vertical,
                             FontHandleData* font, uint32_t color, uint32_t edgeColor, int keepBackground,
                             int drawParts = 0);
// Carries the position twice, as int and as float; intPosition says which pair counts. Callers
// have to set it to match the pair they filled in.
int Font_DrawTextTextured(int x, int y, float xF, float yF, int intPosition, const WCHAR* text, int length,
                          uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical);
// Takes no float position: the software path places glyphs on whole pixels.
int Font_DrawTextSoftware(int x, int y, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                          uint32_t edgeColor, int vertical);

int DrawTextDefault(int x, int y, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawTextDefaultF(float x, float y, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawTextDefaultN(int x, int y, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
int DrawTextDefaultFN(float x, float y, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
// The wide calls take their length as int and have no variant without a length, while the narrow N
// calls take an int64_t.
int DrawTextDefaultW(int x, int y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
int DrawTextDefaultFW(float x, float y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
// The fifth argument is the font here but the edge colour in DrawTextDefault. Changing a call from
// one to the other without moving the edge colour still compiles and uses the colour as a handle.
int DrawTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor = 0,
                     int vertical = 0);
int DrawTextWithFontF(float x, float y, const char* text, uint32_t color, int font, uint32_t edgeColor = 0,
                      int vertical = 0);
int DrawTextWithFontN(int x, int y, const char* text, int64_t length, uint32_t color, int font,
                      uint32_t edgeColor = 0, int vertical = 0);
int DrawTextWithFontFN(float x, float y, const char* text, int64_t length, uint32_t color, int font,
                       uint32_t edgeColor = 0, int vertical = 0);
int DrawTextWithFontW(int x, int y, const WCHAR* text, int length, uint32_t color, int font, uint32_t edgeColor = 0,
                      int vertical = 0);
int DrawTextWithFontFW(float x, float y, const WCHAR* text, int length, uint32_t color, int font,
                       uint32_t edgeColor = 0, int vertical = 0);
// The vertical calls with the default font are separate functions because DrawTextDefault has no
// vertical argument; with an explicit font, DrawTextWithFont offers the same choice through its
// last parameter.
int DrawVerticalTextDefault(int x, int y, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawVerticalTextDefaultF(float x, float y, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawVerticalTextDefaultN(int x, int y, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
int DrawVerticalTextDefaultFN(float x, float y, const char* text, int64_t length, uint32_t color,
                              uint32_t edgeColor = 0);
int DrawVerticalTextDefaultW(int x, int y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
int DrawVerticalTextDefaultFW(float x, float y, const WCHAR* text, int length, uint32_t color,
                              uint32_t edgeColor = 0);
int DrawVerticalTextWithFont(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawVerticalTextWithFontF(float x, float y, const char* text, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawVerticalTextWithFontN(int x, int y, const char* text, int64_t length, uint32_t color, int font,
                              uint32_t edgeColor = 0);
int DrawVerticalTextWithFontFN(float x, float y, const char* text, int64_t length, uint32_t color, int font,
                               uint32_t edgeColor = 0);
int DrawVerticalTextWithFontW(int x, int y, const WCHAR* text, int length, uint32_t color, int font,
                              uint32_t edgeColor = 0);
int DrawVerticalTextWithFontFW(float x, float y, const WCHAR* text, int length, uint32_t color, int font,
                               uint32_t edgeColor = 0);

// ---------------------------------------------------------------------------
// Text into memory, transformed text (KvFontTransform.cpp, KvFontPaint.cpp)

// Renders a text 1:1 into the font work image (the anti-aliased one for
// anti-aliased fonts). On return the draw area and the software clip are the
// text rectangle and the draw bright is 0xFFFFFF; the caller restores them
// from savedArea and savedBright. 0.
int Font_DrawTextToWorkImage(FontHandleData* font, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor,
                             int vertical, MEMIMG** work, int* size, RECT* textRect, RECT* savedArea,
                             uint32_t* savedBright);
// Paints a text from a font's software cache into a base image of 8, 16 or 32
// bits; the extent of the last line, 0 for an empty text, -1 on failure.
int Font_PaintTextToBaseImage(int x, int y, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor,
                              BASEIMAGE* dest, const RECT* clip, int font, int vertical, int* size);
int PaintTextToBaseImageWithFont(int x, int y, const char* text, uint32_t color, uint32_t edgeColor,
                                 BASEIMAGE* dest, const RECT* clip, int font, int vertical, int* size);
// The length applies to the text alone. dest needs 8, 16 or 32 bits per pixel, and the colours are
// applied here, unlike in the DrawTextToBaseImage calls.
int PaintTextToBaseImageWithFontN(int x, int y, const char* text, int64_t length, uint32_t color,
                                  uint32_t edgeColor, BASEIMAGE* dest, const RECT* clip, int font, int vertical,
                                  int* size);
// Copies a text from a font's cache texture image into a base image (the edge
// into edgeImage). 0 or -1.
int DrawTextToBaseImageWithFontW(int x, int y, const WCHAR* text, int length, BASEIMAGE* dest, BASEIMAGE* edgeImage,
                                 int font, int vertical);
// There is no colour argument, since cache contents are copied as they are: the body goes into
// dest and the edge into edgeImage, to be coloured by whoever uses the images.
int DrawTextToBaseImageDefaultW(int x, int y, const WCHAR* text, int length, BASEIMAGE* dest, BASEIMAGE* edgeImage,
                                int vertical);
int DrawTextToBaseImageWithFont(int x, int y, const char* text, BASEIMAGE* dest, BASEIMAGE* edgeImage, int font,
                                int vertical);
int DrawTextToBaseImageWithFontN(int x, int y, const char* text, int64_t length, BASEIMAGE* dest,
                                 BASEIMAGE* edgeImage, int font, int vertical);
int DrawTextToBaseImageDefault(int x, int y, const char* text, BASEIMAGE* dest, BASEIMAGE* edgeImage, int vertical);
int DrawTextToBaseImageDefaultN(int x, int y, const char* text, int64_t length, BASEIMAGE* dest, BASEIMAGE* edgeImage,
                                int vertical);

int Font_DrawScaledTextTextured(int x, int y, float xF, float yF, int intPosition, double rateX, double rateY,
                                const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                                uint32_t edgeColor, int vertical);
// Like the other software calls it has no float position, although the rates are double.
int Font_DrawScaledTextSoftware(int x, int y, double rateX, double rateY, const WCHAR* text, int length,
                                uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical);
// The centre arrives as double here, while the text core takes float, so large coordinates lose
// their fraction on the way: a float holds whole numbers exactly up to 16,777,216.
int Font_DrawRotatedTextTextured(int x, int y, float xF, float yF, int intPosition, double rateX, double rateY,
                                 double centreX, double centreY, double angle, const WCHAR* text, int length,
                                 uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical);
int Font_DrawRotatedTextSoftware(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                 double angle, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                                 uint32_t edgeColor, int vertical);
// corners: x1, y1 .. x4, y4 (top-left, top-right, bottom-right, bottom-left).
int Font_DrawQuadTextTextured(const int* corners, const float* cornersF, int intPosition, const WCHAR* text,
                              int length, uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical);
// Reads eight ints, x and y for each of the four corners. The order runs around the quad, so
// swapping the last two corners would twist the text into a bow-tie.
int Font_DrawQuadTextSoftware(const int* corners, const WCHAR* text, int length, uint32_t color,
                              FontHandleData* font, uint32_t edgeColor, int vertical);

// The rates come directly after the position and before the text. 1.0 keeps the size of the font
// on that axis and 2.0 doubles it.
int DrawScaledTextWithFont(int x, int y, double rateX, double rateY, const char* text, uint32_t color, int font, uint32_t edgeColor = 0, int vertical = 0);
int DrawScaledTextWithFontN(int x, int y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, int font, uint32_t edgeColor = 0, int vertical = 0);
int DrawScaledTextWithFontW(int x, int y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, int font, uint32_t edgeColor = 0, int vertical = 0);
int DrawScaledTextWithFontF(float x, float y, double rateX, double rateY, const char* text, uint32_t color, int font, uint32_t edgeColor = 0, int vertical = 0);
int DrawScaledTextWithFontFN(float x, float y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, int font, uint32_t edgeColor = 0, int vertical = 0);
int DrawScaledTextWithFontFW(float x, float y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, int font, uint32_t edgeColor = 0, int vertical = 0);
int DrawScaledTextDefault(int x, int y, double rateX, double rateY, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledTextDefaultN(int x, int y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledTextDefaultW(int x, int y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledTextDefaultF(float x, float y, double rateX, double rateY, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledTextDefaultFN(float x, float y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledTextDefaultFW(float x, float y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextDefault(int x, int y, double rateX, double rateY, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextDefaultN(int x, int y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextDefaultW(int x, int y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextDefaultF(float x, float y, double rateX, double rateY, const char* text, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextDefaultFN(float x, float y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextDefaultFW(float x, float y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor = 0);
int DrawScaledVerticalTextWithFont(int x, int y, double rateX, double rateY, const char* text, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawScaledVerticalTextWithFontN(int x, int y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawScaledVerticalTextWithFontW(int x, int y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawScaledVerticalTextWithFontF(float x, float y, double rateX, double rateY, const char* text, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawScaledVerticalTextWithFontFN(float x, float y, double rateX, double rateY, const char* text, int64_t length, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawScaledVerticalTextWithFontFW(float x, float y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color, int font, uint32_t edgeColor = 0);
// The text moves to the end here, behind font, edgeColor and vertical. These therefore have no
// default values and must be written out even when no edge is wanted.
int DrawRotatedTextWithFont(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text);
int DrawRotatedTextWithFontN(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawRotatedTextWithFontW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
int DrawRotatedTextWithFontF(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text);
int DrawRotatedTextWithFontFN(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawRotatedTextWithFontFW(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
int DrawRotatedTextDefault(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* text);
int DrawRotatedTextDefaultN(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawRotatedTextDefaultW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
int DrawRotatedTextDefaultF(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* text);
int DrawRotatedTextDefaultFN(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawRotatedTextDefaultFW(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
// Give the corners clockwise from the top left. For a plain rectangle of 100 by 20 at the origin
// they are 0,0, 100,0, 100,20 and 0,20.
int DrawQuadTextWithFont(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text);
int DrawQuadTextWithFontN(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawQuadTextWithFontW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
int DrawQuadTextWithFontF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text);
int DrawQuadTextWithFontFN(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawQuadTextWithFontFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
int DrawQuadTextDefault(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const char* text);
int DrawQuadTextDefaultN(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawQuadTextDefaultW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text, int length);
int DrawQuadTextDefaultF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const char* text);
int DrawQuadTextDefaultFN(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const char* text, int64_t length);
int DrawQuadTextDefaultFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text, int length);

// ---------------------------------------------------------------------------
// Formatted text and numbers (KvFontFormat.cpp). A radix outside 2-36 or a
// negative digit count gives -1.

int DrawIntWithFont(int x, int y, int value, int radix, uint32_t color, int font, uint32_t edgeColor = 0);
// The radix is the argument before the colour; with 16 the value 255 has two digits, with 2 it has
// eight. In radix 2 an int can need 32 digits.
int DrawIntDefault(int x, int y, int value, int radix, uint32_t color, uint32_t edgeColor = 0);
int DrawFloatWithFont(int x, int y, double value, int digits, uint32_t color, int font, uint32_t edgeColor = 0);
int DrawFloatDefault(int x, int y, double value, int digits, uint32_t color, uint32_t edgeColor = 0);
// Label and number are drawn by one call, so the caller does not have to measure the label to
// place the number.
int DrawLabeledIntWithFont(int x, int y, const char* label, int value, int radix, uint32_t color, int font,
                           uint32_t edgeColor = 0);
int DrawLabeledIntWithFontW(int x, int y, const WCHAR* label, int value, int radix, uint32_t color, int font,
                            uint32_t edgeColor = 0);
int DrawLabeledIntDefault(int x, int y, const char* label, int value, int radix, uint32_t color,
                          uint32_t edgeColor = 0);
int DrawLabeledIntDefaultW(int x, int y, const WCHAR* label, int value, int radix, uint32_t color,
                           uint32_t edgeColor = 0);
int DrawLabeledFloatWithFont(int x, int y, const char* label, double value, int digits, uint32_t color, int font,
                             uint32_t edgeColor = 0);
int DrawLabeledFloatWithFontW(int x, int y, const WCHAR* label, double value, int digits, uint32_t color, int font,
                              uint32_t edgeColor = 0);
int DrawLabeledFloatDefault(int x, int y, const char* label, double value, int digits, uint32_t color,
                            uint32_t edgeColor = 0);
int DrawLabeledFloatDefaultW(int x, int y, const WCHAR* label, double value, int digits, uint32_t color,
                             uint32_t edgeColor = 0);
// The arguments are read by the types the format names, which the compiler does not check against
// a plain declaration like this. Pass 64-bit integers with a 64-bit specifier, and write a percent
// sign in the text as two.
int DrawFormattedTextDefault(int x, int y, uint32_t color, const char* format, ...);
// The VA forms let another variadic function pass its arguments on. After the call args is no
// longer usable; a caller needing it again has to va_copy it first, and va_end stays with the
// caller. The wide forms have no VA counterpart.
int DrawFormattedTextDefaultVA(int x, int y, uint32_t color, const char* format, va_list args);
int DrawFormattedTextDefaultW(int x, int y, uint32_t color, const WCHAR* format, ...);
int DrawFormattedTextDefaultF(float x, float y, uint32_t color, const char* format, ...);
int DrawFormattedTextDefaultFVA(float x, float y, uint32_t color, const char* format, va_list args);
int DrawFormattedTextDefaultFW(float x, float y, uint32_t color, const WCHAR* format, ...);
int DrawFormattedTextWithFont(int x, int y, uint32_t color, int font, const char* format, ...);
int DrawFormattedTextWithFontVA(int x, int y, uint32_t color, int font, const char* format, va_list args);
int DrawFormattedTextWithFontW(int x, int y, uint32_t color, int font, const WCHAR* format, ...);
int DrawFormattedTextWithFontF(float x, float y, uint32_t color, int font, const char* format, ...);
int DrawFormattedTextWithFontFVA(float x, float y, uint32_t color, int font, const char* format, va_list args);
int DrawFormattedTextWithFontFW(float x, float y, uint32_t color, int font, const WCHAR* format, ...);
// The edge colour follows the text colour directly, and both are uint32_t, so a swap goes
// unnoticed by the compiler. The edged forms exist for narrow formats; the wide ones have no edged
// counterpart here.
int DrawFormattedTextEdgedDefault(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawFormattedTextEdgedDefaultVA(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawFormattedTextEdgedDefaultF(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawFormattedTextEdgedDefaultFVA(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
// The font follows both colours here, while DrawTextWithFont and the rotated and quad calls have
// it between them.
int DrawFormattedTextEdgedWithFont(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawFormattedTextEdgedWithFontVA(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawFormattedTextEdgedWithFontF(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawFormattedTextEdgedWithFontFVA(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawVerticalFormattedTextDefault(int x, int y, uint32_t color, const char* format, ...);
int DrawVerticalFormattedTextDefaultVA(int x, int y, uint32_t color, const char* format, va_list args);
int DrawVerticalFormattedTextDefaultW(int x, int y, uint32_t color, const WCHAR* format, ...);
int DrawVerticalFormattedTextDefaultF(float x, float y, uint32_t color, const char* format, ...);
int DrawVerticalFormattedTextDefaultFVA(float x, float y, uint32_t color, const char* format, va_list args);
int DrawVerticalFormattedTextDefaultFW(float x, float y, uint32_t color, const WCHAR* format, ...);
int DrawVerticalFormattedTextWithFont(int x, int y, uint32_t color, int font, const char* format, ...);
int DrawVerticalFormattedTextWithFontVA(int x, int y, uint32_t color, int font, const char* format, va_list args);
int DrawVerticalFormattedTextWithFontW(int x, int y, uint32_t color, int font, const WCHAR* format, ...);
int DrawVerticalFormattedTextWithFontF(float x, float y, uint32_t color, int font, const char* format, ...);
int DrawVerticalFormattedTextWithFontFVA(float x, float y, uint32_t color, int font, const char* format, va_list args);
int DrawVerticalFormattedTextWithFontFW(float x, float y, uint32_t color, int font, const WCHAR* format, ...);
int DrawVerticalFormattedTextEdgedDefault(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawVerticalFormattedTextEdgedDefaultVA(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawVerticalFormattedTextEdgedDefaultF(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawVerticalFormattedTextEdgedDefaultFVA(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawVerticalFormattedTextEdgedWithFont(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawVerticalFormattedTextEdgedWithFontVA(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawVerticalFormattedTextEdgedWithFontF(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawVerticalFormattedTextEdgedWithFontFVA(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawScaledFormattedTextDefault(int x, int y, double rateX, double rateY, uint32_t color, const char* format, ...);
int DrawScaledFormattedTextDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, const char* format, va_list args);
int DrawScaledFormattedTextDefaultW(int x, int y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...);
int DrawScaledFormattedTextDefaultF(float x, float y, double rateX, double rateY, uint32_t color, const char* format, ...);
int DrawScaledFormattedTextDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, const char* format, va_list args);
int DrawScaledFormattedTextDefaultFW(float x, float y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...);
int DrawScaledFormattedTextWithFont(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, ...);
int DrawScaledFormattedTextWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args);
int DrawScaledFormattedTextWithFontW(int x, int y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...);
int DrawScaledFormattedTextWithFontF(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, ...);
int DrawScaledFormattedTextWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args);
int DrawScaledFormattedTextWithFontFW(float x, float y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...);
int DrawScaledFormattedTextEdgedDefault(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawScaledFormattedTextEdgedDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawScaledFormattedTextEdgedDefaultF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawScaledFormattedTextEdgedDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawScaledFormattedTextEdgedWithFont(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawScaledFormattedTextEdgedWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawScaledFormattedTextEdgedWithFontF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawScaledFormattedTextEdgedWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawScaledVerticalFormattedTextDefault(int x, int y, double rateX, double rateY, uint32_t color, const char* format, ...);
int DrawScaledVerticalFormattedTextDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, const char* format, va_list args);
int DrawScaledVerticalFormattedTextDefaultW(int x, int y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...);
int DrawScaledVerticalFormattedTextDefaultF(float x, float y, double rateX, double rateY, uint32_t color, const char* format, ...);
int DrawScaledVerticalFormattedTextDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, const char* format, va_list args);
int DrawScaledVerticalFormattedTextDefaultFW(float x, float y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...);
int DrawScaledVerticalFormattedTextWithFont(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, ...);
int DrawScaledVerticalFormattedTextWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args);
int DrawScaledVerticalFormattedTextWithFontW(int x, int y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...);
int DrawScaledVerticalFormattedTextWithFontF(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, ...);
int DrawScaledVerticalFormattedTextWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args);
int DrawScaledVerticalFormattedTextWithFontFW(float x, float y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...);
int DrawScaledVerticalFormattedTextEdgedDefault(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawScaledVerticalFormattedTextEdgedDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawScaledVerticalFormattedTextEdgedDefaultF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...);
int DrawScaledVerticalFormattedTextEdgedDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args);
int DrawScaledVerticalFormattedTextEdgedWithFont(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawScaledVerticalFormattedTextEdgedWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawScaledVerticalFormattedTextEdgedWithFontF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...);
int DrawScaledVerticalFormattedTextEdgedWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args);
int DrawRotatedFormattedTextDefault(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawRotatedFormattedTextDefaultVA(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawRotatedFormattedTextDefaultW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
int DrawRotatedFormattedTextDefaultF(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawRotatedFormattedTextDefaultFVA(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawRotatedFormattedTextDefaultFW(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
// Rotated formatted text always takes an edge colour and a vertical flag, so there is no separate
// edged or vertical family for it.
int DrawRotatedFormattedTextWithFont(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawRotatedFormattedTextWithFontVA(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawRotatedFormattedTextWithFontW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
int DrawRotatedFormattedTextWithFontF(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawRotatedFormattedTextWithFontFVA(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawRotatedFormattedTextWithFontFW(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
int DrawQuadFormattedTextDefault(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawQuadFormattedTextDefaultVA(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawQuadFormattedTextDefaultW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
int DrawQuadFormattedTextDefaultF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawQuadFormattedTextDefaultFVA(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawQuadFormattedTextDefaultFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
int DrawQuadFormattedTextWithFont(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawQuadFormattedTextWithFontVA(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawQuadFormattedTextWithFontW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...);
int DrawQuadFormattedTextWithFontF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...);
int DrawQuadFormattedTextWithFontFVA(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args);
int DrawQuadFormattedTextWithFontFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...);

// ---------------------------------------------------------------------------
// Measuring (KvFontMeasure.cpp)

int MeasureTextWithFontW(const WCHAR* text, int length, int limit, int font, int vertical);
int MeasureTextWithFont(const char* text, int limit, int font, int vertical);
int MeasureTextDefault(const char* text, int limit, int vertical);
int MeasureTextDefaultW(const WCHAR* text, int limit, int vertical);
// A length takes the place of the limit here, so text with embedded parts can be measured without
// a terminator, but without a limit argument.
int MeasureTextWithFontN(const char* text, int64_t length, int font, int vertical);
int MeasureTextDefaultN(const char* text, int64_t length, int vertical);
int MeasureTextSizeWithFontW(int* width, int* height, int* lineCount, const WCHAR* text, int length, int limit,
                             int font, int vertical);
int MeasureTextSizeWithFont(int* width, int* height, int* lineCount, const char* text, int limit, int font,
                            int vertical);
int MeasureTextSizeDefault(int* width, int* height, int* lineCount, const char* text, int limit, int vertical);
int MeasureTextSizeWithFontN(int* width, int* height, int* lineCount, const char* text, int64_t length, int font,
                             int vertical);
int MeasureTextSizeDefaultN(int* width, int* height, int* lineCount, const char* text, int64_t length,
                            int vertical);
// capacity counts records, not bytes: 100 characters need 100 * 32 = 3,200 bytes. A character made
// of several units yields one record, so the number of units is a sufficient capacity.
int GetTextCharInfoWithFontW(TextCharInfo* infos, uint64_t capacity, const WCHAR* text, int length, int limit,
                             int font, int vertical);
int GetTextCharInfoWithFont(TextCharInfo* infos, uint64_t capacity, const char* text, int limit, int font,
                            int vertical);
int GetTextCharInfoDefault(TextCharInfo* infos, uint64_t capacity, const char* text, int limit, int vertical);
int GetTextCharInfoWithFontN(TextCharInfo* infos, uint64_t capacity, const char* text, int64_t length, int font,
                             int vertical);
int GetTextCharInfoDefaultN(TextCharInfo* infos, uint64_t capacity, const char* text, int64_t length,
                            int vertical);
int MeasureScaledTextWithFontW(double rateX, const WCHAR* text, int length, int limit, int font, int vertical);
// Takes both rates because it reports both dimensions, whereas MeasureScaledTextWithFontW returns
// a single extent and takes rateX alone.
int MeasureScaledTextSizeWithFontW(int* width, int* height, int* lineCount, double rateX, double rateY,
                                   const WCHAR* text, int length, int limit, int font, int vertical);
int GetScaledTextCharInfoWithFontW(TextCharInfo* infos, uint64_t capacity, double rateX, double rateY,
                                   const WCHAR* text, int length, int limit, int font, int vertical);
// The font stands before the format since the variable arguments have to come last. For the size
// variants the three result pointers come first, then the font.
int MeasureFormattedTextWithFont(int font, const char* format, ...);
int MeasureFormattedTextDefault(const char* format, ...);
int MeasureFormattedTextWithFontW(int font, const WCHAR* format, ...);
int MeasureFormattedTextDefaultW(const WCHAR* format, ...);
int MeasureFormattedTextSizeWithFont(int* width, int* height, int* lineCount, int font, const char* format, ...);
int MeasureFormattedTextSizeDefault(int* width, int* height, int* lineCount, const char* format, ...);
// The amount comes back through a pointer because it can be negative, which would be confused with
// an error code in the return value. The order of the two characters in the text matters, as in
// KerningPair.
int GetKerningPairAmountWithFontW(const WCHAR* text, int* amount, int font);
int GetKerningPairAmountWithFont(const char* text, int* amount, int font);
int GetKerningPairAmountDefault(const char* text, int* amount);
int GetKerningPairAmountWithFontN(const char* text, int64_t length, int* amount, int font);
int GetKerningPairAmountDefaultN(const char* text, int64_t length, int* amount);
