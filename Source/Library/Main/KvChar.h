// Korvan: text encodings. Character codes in every TextEncodingId, the
// code-page tables, the process-wide default encodings, conversion between
// any two encodings and the encoding-aware string family (Text_ functions).
// Leans on the WinApiTable for MultiByteToWideChar and GetOEMCP only.
#pragma once

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------- encodings
typedef int TextEncodingId;

constexpr TextEncodingId KV_ENCODING_SHIFTJIS = 932;
constexpr TextEncodingId KV_ENCODING_GBK = 936;
constexpr TextEncodingId KV_ENCODING_UHC = 949;
constexpr TextEncodingId KV_ENCODING_BIG5 = 950;
constexpr TextEncodingId KV_ENCODING_UTF16LE = 1200;
constexpr TextEncodingId KV_ENCODING_UTF16BE = 1201;
constexpr TextEncodingId KV_ENCODING_WINDOWS1252 = 1252;
constexpr TextEncodingId KV_ENCODING_ISO8859_15 = 32764;
constexpr TextEncodingId KV_ENCODING_ASCII = 32765;
constexpr TextEncodingId KV_ENCODING_UTF32LE = 32766;
constexpr TextEncodingId KV_ENCODING_UTF32BE = 32767;
constexpr TextEncodingId KV_ENCODING_UTF8 = 65001;

// CharSetId: the character set that goes with the narrow encoding.
constexpr int KV_CHARSET_NONE = 0;
constexpr int KV_CHARSET_SHIFTJIS = 1;
constexpr int KV_CHARSET_KOREAN = 2;
constexpr int KV_CHARSET_BIG5 = 3;
constexpr int KV_CHARSET_GB2312 = 4;
constexpr int KV_CHARSET_WINDOWS1252 = 5;
constexpr int KV_CHARSET_ISO8859_15 = 6;
constexpr int KV_CHARSET_UTF8 = 7;

// The encodings of the library's char and wchar_t text; each 0 until set.
struct TextDefaultsRecord {
  int CharSetId;
  int NarrowEncoding;
  int WideEncoding;
};
extern TextDefaultsRecord TextDefaults;

// One table page: forward maps the page's code to a UTF-16 unit, reverse a
// UTF-16 unit to the page's code; 0 is "no mapping". Built once, never freed.
struct CodePageTable {
  std::atomic<int> Built;  // 2 once complete (1 while one thread builds it)
  uint16_t Forward[65536];
  uint16_t Reverse[65536];
};
struct CodePageTablesRecord {
  CodePageTable Page932, Page936, Page949, Page950, Page1252, Page8859_15;
};
extern CodePageTablesRecord CodePageTables;

// ---------------------------------------------------------------- character layer
// Texts are byte pointers to the first unit of a character. A character that
// a terminator (or a given length) cuts short, a lone lead byte and a high
// surrogate without its low surrogate are invalid: size -1, read as 0.

// 1, 2 or 4; -1 for an unsupported encoding.
int Text_UnitBytes(TextEncodingId encoding);
// Bytes of the character at text; -1 when no whole character starts there.
int Text_CharSize(const void* text, TextEncodingId encoding);
int Text_CharBytes(TextEncodingId encoding, const void* text);
// The character's code; its size through byteCount (may be null). The
// terminator reads as 0 with the unit size, an invalid character as 0 with 0.
uint32_t Text_ReadChar(const void* text, TextEncodingId encoding, int* byteCount);
// As Text_ReadChar, and adds the code units read to *unitCounter.
uint32_t Text_ReadCharCounted(const void* text, TextEncodingId encoding, int* byteCount, uint64_t* unitCounter);
// Writes one character when it fits in destSize bytes (null destination:
// measures); returns its bytes, 0 when it does not fit or cannot be encoded.
int Text_WriteCharSized(uint32_t code, TextEncodingId encoding, void* destination, uint64_t destSize);
int Text_WriteChar(uint32_t code, TextEncodingId encoding, void* destination);
// The character with the 0-based index (the terminator's address for an
// index equal to the count), or null.
void* Text_SeekChar(const void* text, TextEncodingId encoding, int index);
uint32_t Text_CharCodeAt(const void* text, TextEncodingId encoding, int index);
int Text_CharCount(const void* text, TextEncodingId encoding);
int Text_MarkCodePagesUnbuilt();

// Code arrays: 32-bit codes ended by a 0 code; sizes in bytes.
int64_t Text_ToCodePoints(const void* text, TextEncodingId encoding, uint32_t* destination);
int64_t Text_CodePointBufferBytes(const void* text, TextEncodingId encoding, uint32_t* destination, uint64_t destSize);
int64_t Text_FromCodePoints(const uint32_t* codes, void* destination, uint64_t destSize, TextEncodingId encoding);
// Characters of the text the encoding can map; *allMappable = 1 when all can.
int Text_CheckEncoding(const void* text, TextEncodingId encoding, int* allMappable);

// Code-page tables, each built from MultiByteToWideChar on first use.
void CodePage_Build932();
void CodePage_Build936();
void CodePage_Build949();
void CodePage_Build950();
void CodePage_Build1252();
void CodePage_Build8859_15();
// Builds the tables of a table page; nothing for other encodings.
void CodePage_Ensure(TextEncodingId encoding);

// ---------------------------------------------------------------- defaults
int InitDefaultEncodings();
void SetNarrowEncoding(TextEncodingId encoding);
int ChangeNarrowEncoding(TextEncodingId encoding);
void SetWideEncoding(TextEncodingId encoding);
void StoreCharSetId(int charSetId);
int GetCharSetId();
TextEncodingId GetNarrowEncoding();
TextEncodingId GetWideEncoding();
TextEncodingId PeekNarrowEncoding();
TextEncodingId PeekWideEncoding();

// ---------------------------------------------------------------- conversion
// Converts a text (sourceLength in source units, negative: terminated) into
// destSize bytes; returns the bytes written including the terminator (with a
// null destination, the bytes needed); 0 when the terminator does not fit;
// -1 when both encodings are the same unsupported id. Never splits a
// character; drops characters the destination cannot hold.
int64_t Text_Convert(const void* source, int64_t sourceLength, TextEncodingId sourceEncoding, void* destination,
                     uint64_t destSize, TextEncodingId destEncoding);
int64_t Text_ConvertUnbounded(TextEncodingId sourceEncoding, const void* source, TextEncodingId destEncoding,
                              void* destination);
// One character code; 0 when it has no mapping.
uint32_t Text_ConvertChar(uint32_t code, TextEncodingId sourceEncoding, TextEncodingId destEncoding);
uint32_t Text_MapCharCode(uint32_t code, TextEncodingId sourceEncoding, TextEncodingId destEncoding);
int64_t Text_ConvertCodePoints(const uint32_t* codes, TextEncodingId sourceEncoding, uint32_t* destination,
                               uint64_t destSize, TextEncodingId destEncoding);

// The direct converters of the common pairs (source, source length,
// destination, destination size in bytes), used by Text_Convert.
#define KV_TEXT_DIRECT_CONVERTERS(X)                                                                            \
  X(ShiftJis, Ascii) X(ShiftJis, Utf16Le) X(ShiftJis, Utf16Be) X(ShiftJis, Utf32Le) X(ShiftJis, Utf32Be)        \
  X(ShiftJis, Utf8) X(Utf16Le, Ascii) X(Utf16Le, ShiftJis) X(Utf16Le, Utf16Be) X(Utf16Le, Utf32Le)              \
  X(Utf16Le, Utf32Be) X(Utf16Le, Utf8) X(Utf16Be, Ascii) X(Utf16Be, ShiftJis) X(Utf16Be, Utf16Le)               \
  X(Utf16Be, Utf32Le) X(Utf16Be, Utf32Be) X(Utf16Be, Utf8) X(Utf32Le, Ascii) X(Utf32Le, ShiftJis)               \
  X(Utf32Le, Utf16Le) X(Utf32Le, Utf16Be) X(Utf32Le, Utf32Be) X(Utf32Le, Utf8) X(Utf32Be, Ascii)                \
  X(Utf32Be, ShiftJis) X(Utf32Be, Utf16Le) X(Utf32Be, Utf16Be) X(Utf32Be, Utf32Le) X(Utf32Be, Utf8)             \
  X(Utf8, Ascii) X(Utf8, ShiftJis) X(Utf8, Utf16Le) X(Utf8, Utf16Be) X(Utf8, Utf32Le) X(Utf8, Utf32Be)
#define KV_TEXT_DECLARE_DIRECT(from, to) \
  int64_t Text_Convert##from##To##to(const void* source, int64_t sourceLength, void* destination, uint64_t destSize);
KV_TEXT_DIRECT_CONVERTERS(KV_TEXT_DECLARE_DIRECT)
#undef KV_TEXT_DECLARE_DIRECT

// ---------------------------------------------------------------- string family
// Every function takes the encoding first. Counts and indexes are code units
// unless the name ends in InChars; Sized functions take the destination's
// size in bytes, terminator included. An unsupported encoding leaves every
// buffer untouched (lengths 0, comparisons 0, searches null or -1).

int Text_Length(TextEncodingId encoding, const void* text);
int Text_LengthInChars(TextEncodingId encoding, const void* text);
int Text_Copy(TextEncodingId encoding, void* destination, const void* source);
int Text_CopySized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source);
int Text_Append(TextEncodingId encoding, void* destination, const void* source);
int Text_AppendSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source);
int Text_CopyCount(TextEncodingId encoding, void* destination, const void* source, int count);
int Text_CopyCountSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source, int count);
int Text_CopyCountInChars(TextEncodingId encoding, void* destination, const void* source, int count);
int Text_CopyCountSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                               int count);
void Text_CopyFrom(TextEncodingId encoding, void* destination, const void* source, int index);
int Text_CopyFromSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source, int index);
void Text_CopyFromInChars(TextEncodingId encoding, void* destination, const void* source, int index);
int Text_CopyFromSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                              int index);
void Text_CopyCountFrom(TextEncodingId encoding, void* destination, const void* source, int index, int count);
int Text_CopyCountFromSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                            int index, int count);
int Text_CopyCountFromInChars(TextEncodingId encoding, void* destination, const void* source, int index, int count);
int Text_CopyCountFromSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                                   int index, int count);
void Text_CopyTail(TextEncodingId encoding, void* destination, const void* source, int count);
void Text_CopyTailSized(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source, int count);
void Text_CopyTailInChars(TextEncodingId encoding, void* destination, const void* source, int count);
int Text_CopyTailSizedInChars(TextEncodingId encoding, void* destination, uint64_t destSize, const void* source,
                              int count);

int Text_Compare(TextEncodingId encoding, const void* first, const void* second);
int Text_CompareCount(TextEncodingId encoding, const void* first, const void* second, int count);
int Text_CompareAscii(TextEncodingId encoding, const void* text, const char* byteText);
int Text_CompareNoCase(TextEncodingId encoding, const void* first, const void* second);
int Text_CompareCountInChars(TextEncodingId encoding, const void* first, const void* second, int count);
int Text_CompareCountFrom(TextEncodingId encoding, const void* first, const void* second, int index, int count);
int Text_CompareCountFromInChars(TextEncodingId encoding, const void* first, const void* second, int index, int count);

void* Text_FindChar(TextEncodingId encoding, const void* text, uint32_t code);
int Text_FindCharInChars(TextEncodingId encoding, const void* text, uint32_t code);
void* Text_FindLastChar(TextEncodingId encoding, const void* text, uint32_t code);
int Text_FindLastCharInChars(TextEncodingId encoding, const void* text, uint32_t code);
void* Text_Find(TextEncodingId encoding, const void* text, const void* sought);
int Text_FindInChars(TextEncodingId encoding, const void* text, const void* sought);
void* Text_FindLast(TextEncodingId encoding, const void* text, const void* sought);
int Text_FindLastInChars(TextEncodingId encoding, const void* text, const void* sought);
void* Text_Position(TextEncodingId encoding, const void* text, int index);
void* Text_PositionInChars(TextEncodingId encoding, const void* text, int index);
uint32_t Text_GetChar(TextEncodingId encoding, const void* text, int index, int* units);
uint32_t Text_GetCharInChars(TextEncodingId encoding, const void* text, int index, int* units);
int Text_PutChar(TextEncodingId encoding, void* text, int index, uint32_t code);
int Text_PutCharInChars(TextEncodingId encoding, void* text, int index, uint32_t code);

void* Text_ToUpper(TextEncodingId encoding, void* text);
void* Text_ToLower(TextEncodingId encoding, void* text);
