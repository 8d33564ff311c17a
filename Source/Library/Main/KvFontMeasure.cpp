// Korvan: text measuring: widths, sizes with line counts, per-character
// placement records and kerning amounts, all through the measure mode of the
// text layout core, so that a measured text lays out as it draws.
#include <cstdarg>
#include <cstring>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvFont.h"
#include "KvMemory.h"

namespace {

// Capacity of the format buffers in units, not bytes; the narrow buffer multiplies it by the unit
// size.
constexpr int kFormatUnits = 2048;

// What a measuring call wants back, passed on to the layout core by MeasureWide. The defaults ask
// for no outs and no scaling, so a plain width call can pass an empty request.
struct MeasureRequest {
  int scale = 0;
  double rateX = 1.0, rateY = 1.0;
  int* size = nullptr;
  int* lines = nullptr;
  // infos, capacity and count belong together; CharInfo sets all three.
  TextCharInfo* infos = nullptr;
  uint64_t capacity = 0;
  int* count = nullptr;
};

// The wide core: length 0 measures up to the terminator, then capped by a
// limit of 0 or more; a non-zero length is used as it is.
int MeasureWide(const WCHAR* text, int length, int limit, int handle, int vertical, const MeasureRequest& request) {
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // A null text is measured as an empty one, while a bad font has already been refused with -1.
  if (text == nullptr) text = u"";
  if (length == 0) {
    while (text[length] != 0) length++;
    // For "hello" with length 0, a limit of 3 gives 3, a limit of 10 gives 5 and a limit of -1
    // gives 5.
    if (limit >= 0 && limit < length) length = limit;
  }
  return Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, request.scale, request.rateX, request.rateY, 0, 0.0f, 0.0f,
                                0.0, text, 0, nullptr, nullptr, 0, font, 0, length, vertical, request.size,
                                request.lines, request.infos, request.capacity, request.count, 0, 0);
}

// Writes the real handle back in place of -2, so that the caller goes on to measure with the same
// font whose encoding it was given. A negative result means the encoding could not be had.
int ResolvedEncoding(int* handle) {
  if (*handle == -2) *handle = EnsureDefaultFont();
  return QueryFontTextEncoding(*handle);
}

// Narrow text with a limit (negative: all of it) or an explicit length.
int MeasureNarrow(const char* text, int64_t limitOrLength, bool explicitLength, int handle, int vertical,
                  const MeasureRequest& request) {
  int encoding = ResolvedEncoding(&handle);
  if (encoding < 0) return -1;
  if (text == nullptr) text = "";
  int64_t units;
  if (explicitLength) {
    // An explicit length is not checked against the terminator. A negative one makes
    // Font_NarrowToWide count up to the terminator instead.
    units = limitOrLength;
  } else {
    units = Text_Length(encoding, text);
    // The limit is compared in units of the font's encoding, before the conversion, so it does not
    // count wide units: in an encoding with one-byte units it counts bytes.
    if (limitOrLength >= 0 && limitOrLength < units) units = limitOrLength;
  }
  FontWideText wide;
  if (Font_NarrowToWide(&wide, text, units, encoding) < 0) return -1;
  // The unit count is passed as the limit too. With 0 units MeasureWide takes its length for "up
  // to the terminator", and the limit of 0 then keeps the length at 0. For any other count the
  // limit has no effect.
  int result = MeasureWide(wide.text, wide.units, wide.units, handle, vertical, request);
  Font_FreeWide(&wide);
  return result;
}

// The width and height outs of a size call. The core measures into a pair
// preset to the caller's values, so a call refused before the core measures
// (bad font, unreadable encoding, failed allocation) leaves the outs as they
// were; what the core measured is copied out.
struct SizeOuts {
  // Outs that are null start from 0 in size, so the core has a full pair to write to even when the
  // caller wants just one of the two values.
  SizeOuts(int* width, int* height) : width(width), height(height), size{width ? *width : 0, height ? *height : 0} {}
  // Hands the result through unchanged, so a size call can wrap its measuring call in one return
  // statement. It copies on failure as well, which is harmless before the core has run because
  // size still holds the preset values.
  int Finish(int result) const {
    if (width != nullptr) *width = size[0];
    if (height != nullptr) *height = size[1];
    return result;
  }
  int* width;
  int* height;
  int size[2];
};

}  // namespace

// ---------------------------------------------------------------------------
// Widths

int MeasureTextWithFontW(const WCHAR* text, int length, int limit, int font, int vertical) {
  return MeasureWide(text, length, limit, font, vertical, MeasureRequest{});
}
int MeasureTextWithFont(const char* text, int limit, int font, int vertical) {
  // false marks the number as a limit, so the text is also checked for its terminator; the N
  // variants pass true and give an explicit length.
  return MeasureNarrow(text, limit, false, font, vertical, MeasureRequest{});
}
int MeasureTextDefault(const char* text, int limit, int vertical) { return MeasureTextWithFont(text, limit, -2, vertical); }
int MeasureTextDefaultW(const WCHAR* text, int limit, int vertical) {
  // Length 0 is needed here, since MeasureWide ignores the limit for a non-zero length.
  return MeasureTextWithFontW(text, 0, limit, -2, vertical);
}
int MeasureTextWithFontN(const char* text, int64_t length, int font, int vertical) {
  return MeasureNarrow(text, length, true, font, vertical, MeasureRequest{});
}
int MeasureTextDefaultN(const char* text, int64_t length, int vertical) {
  return MeasureTextWithFontN(text, length, -2, vertical);
}
int MeasureScaledTextWithFontW(double rateX, const WCHAR* text, int length, int limit, int font, int vertical) {
  MeasureRequest request;
  // The scaled calls set scale to 1 along with their rates; rateY keeps its default of 1.0 here.
  request.scale = 1;
  request.rateX = rateX;
  return MeasureWide(text, length, limit, font, vertical, request);
}

// ---------------------------------------------------------------------------
// Sizes

int MeasureTextSizeWithFontW(int* width, int* height, int* lineCount, const WCHAR* text, int length, int limit,
                             int font, int vertical) {
  SizeOuts outs(width, height);
  MeasureRequest request;
  // The request points into outs, so outs must live until Finish has run.
  request.size = outs.size;
  // The line count goes straight to the core without a preset copy, so a call refused earlier does
  // not touch it.
  request.lines = lineCount;
  // The measuring call is the argument of Finish and is therefore complete before Finish reads
  // size.
  return outs.Finish(MeasureWide(text, length, limit, font, vertical, request));
}
int MeasureTextSizeWithFont(int* width, int* height, int* lineCount, const char* text, int limit, int font,
                            int vertical) {
  SizeOuts outs(width, height);
  MeasureRequest request;
  request.size = outs.size;
  request.lines = lineCount;
  return outs.Finish(MeasureNarrow(text, limit, false, font, vertical, request));
}
int MeasureTextSizeDefault(int* width, int* height, int* lineCount, const char* text, int limit, int vertical) {
  return MeasureTextSizeWithFont(width, height, lineCount, text, limit, -2, vertical);
}
int MeasureTextSizeWithFontN(int* width, int* height, int* lineCount, const char* text, int64_t length, int font,
                             int vertical) {
  SizeOuts outs(width, height);
  MeasureRequest request;
  request.size = outs.size;
  request.lines = lineCount;
  return outs.Finish(MeasureNarrow(text, length, true, font, vertical, request));
}
int MeasureTextSizeDefaultN(int* width, int* height, int* lineCount, const char* text, int64_t length,
                            int vertical) {
  return MeasureTextSizeWithFontN(width, height, lineCount, text, length, -2, vertical);
}
int MeasureScaledTextSizeWithFontW(int* width, int* height, int* lineCount, double rateX, double rateY,
                                   const WCHAR* text, int length, int limit, int font, int vertical) {
  SizeOuts outs(width, height);
  MeasureRequest request;
  request.scale = 1;
  request.rateX = rateX;
  request.rateY = rateY;
  request.size = outs.size;
  request.lines = lineCount;
  return outs.Finish(MeasureWide(text, length, limit, font, vertical, request));
}

// ---------------------------------------------------------------------------
// Placement records

namespace {
// Records of up to capacity characters; the result counts every character.
template <typename F>
int CharInfo(TextCharInfo* infos, uint64_t capacity, double rateX, double rateY, int scale, F measure) {
  // The core writes the count through the request. Starting from 0 gives a defined result if the
  // core succeeds without setting it.
  int count = 0;
  MeasureRequest request;
  request.scale = scale;
  request.rateX = rateX;
  request.rateY = rateY;
  request.infos = infos;
  request.capacity = capacity;
  request.count = &count;
  // The measured value itself serves just as a success test; the caller gets the character count,
  // or -1 on failure.
  return measure(request) < 0 ? -1 : count;
}
}  // namespace

int GetTextCharInfoWithFontW(TextCharInfo* infos, uint64_t capacity, const WCHAR* text, int length, int limit,
                             int font, int vertical) {
  // The lambda captures by reference, which holds because CharInfo calls it before returning and
  // does not store it.
  return CharInfo(infos, capacity, 1.0, 1.0, 0,
                  [&](const MeasureRequest& r) { return MeasureWide(text, length, limit, font, vertical, r); });
}
int GetTextCharInfoWithFont(TextCharInfo* infos, uint64_t capacity, const char* text, int limit, int font,
                            int vertical) {
  return CharInfo(infos, capacity, 1.0, 1.0, 0,
                  [&](const MeasureRequest& r) { return MeasureNarrow(text, limit, false, font, vertical, r); });
}
int GetTextCharInfoDefault(TextCharInfo* infos, uint64_t capacity, const char* text, int limit, int vertical) {
  return GetTextCharInfoWithFont(infos, capacity, text, limit, -2, vertical);
}
int GetTextCharInfoWithFontN(TextCharInfo* infos, uint64_t capacity, const char* text, int64_t length, int font,
                             int vertical) {
  return CharInfo(infos, capacity, 1.0, 1.0, 0,
                  [&](const MeasureRequest& r) { return MeasureNarrow(text, length, true, font, vertical, r); });
}
int GetTextCharInfoDefaultN(TextCharInfo* infos, uint64_t capacity, const char* text, int64_t length,
                            int vertical) {
  return GetTextCharInfoWithFontN(infos, capacity, text, length, -2, vertical);
}
int GetScaledTextCharInfoWithFontW(TextCharInfo* infos, uint64_t capacity, double rateX, double rateY,
                                   const WCHAR* text, int length, int limit, int font, int vertical) {
  return CharInfo(infos, capacity, rateX, rateY, 1,
                  [&](const MeasureRequest& r) { return MeasureWide(text, length, limit, font, vertical, r); });
}

// ---------------------------------------------------------------------------
// Formatted texts (cut at 2,048 units by the formatter)

namespace {

int FormatNarrow(int* handle, char* buffer, const char* format, va_list args) {
  int encoding = ResolvedEncoding(handle);
  if (encoding < 0) return -1;
  const int unitBytes = Text_UnitBytes(encoding);
  // Clears the full 2,048 units in the unit size of this encoding: 4,096 bytes for two-byte units.
  // The buffer must therefore hold 2,048 units of the font's encoding.
  std::memset(buffer, 0, static_cast<size_t>(kFormatUnits) * unitBytes);
  // This uses up args, so a caller must not read from the same va_list again before a new
  // va_start.
  if (Text_VFormat(encoding, 0, GetNarrowEncoding(), KV_ENCODING_UTF16LE, buffer, kFormatUnits, format, args) < 0)
    return -1;
  return encoding;
}

}  // namespace

namespace {
// Formats into the font's encoding (2,048 units at most) and measures the
// result horizontally, as a size when the outs are given.
int MeasureFormatted(int font, int* width, int* height, int* lineCount, bool size, const char* format, va_list args) {
  // Four bytes per unit cover the widest unit that Font_NarrowToWide reckons with, 8,192 bytes in
  // all. The buffer is static and shared by the calls, so each text has to be measured before the
  // next one is formatted.
  static char buffer[kFormatUnits * 4];
  // font is passed by address because -2 is replaced by the real handle, which the measuring below
  // then uses. A failure returns before the size outs are touched.
  if (FormatNarrow(&font, buffer, format, args) < 0) return -1;
  if (size) return MeasureTextSizeWithFont(width, height, lineCount, buffer, -1, font, 0);
  return MeasureNarrow(buffer, -1, false, font, 0, MeasureRequest{});
}
}  // namespace

int MeasureFormattedTextWithFont(int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // With size false the three null outs are not used and the width is returned.
  int result = MeasureFormatted(font, nullptr, nullptr, nullptr, false, format, args);
  va_end(args);
  return result;
}

int MeasureFormattedTextDefault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = MeasureFormatted(-2, nullptr, nullptr, nullptr, false, format, args);
  va_end(args);
  return result;
}

int MeasureFormattedTextSizeWithFont(int* width, int* height, int* lineCount, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = MeasureFormatted(font, width, height, lineCount, true, format, args);
  va_end(args);
  return result;
}

int MeasureFormattedTextSizeDefault(int* width, int* height, int* lineCount, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = MeasureFormatted(-2, width, height, lineCount, true, format, args);
  va_end(args);
  return result;
}

namespace {
int MeasureFormattedWide(int font, const WCHAR* format, va_list args) {
  static char16_t buffer[kFormatUnits];
  // Keeps the text empty if the formatter writes nothing, since its result is not looked at here.
  buffer[0] = 0;
  Text_VFormat(KV_ENCODING_UTF16LE, 1, GetNarrowEncoding(), KV_ENCODING_UTF16LE, buffer, kFormatUnits, format, args);
  // Counting relies on a terminator within the buffer. An empty text gives length 0, which
  // MeasureWide counts again with the same outcome.
  int length = 0;
  while (buffer[length] != 0) length++;
  return MeasureWide(buffer, length, -1, font, 0, MeasureRequest{});
}
}  // namespace

int MeasureFormattedTextWithFontW(int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = MeasureFormattedWide(font, format, args);
  va_end(args);
  return result;
}

int MeasureFormattedTextDefaultW(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = MeasureFormattedWide(-2, format, args);
  va_end(args);
  return result;
}

// ---------------------------------------------------------------------------
// Kerning amounts

int GetKerningPairAmountWithFontW(const WCHAR* text, int* amount, int handle) {
  if (text == nullptr) return -1;
  FontHandleData* font = Font_LookupRecord(handle);
  if (font == nullptr) return -1;
  // From here on a text with fewer than two characters leaves the amount at 0, while a null text
  // or a bad font leaves it as it was.
  if (amount != nullptr) *amount = 0;
  // A font without kerning answers 0 before the text is read, so even an empty text succeeds with
  // it.
  if (font->metrics.kerningCount == 0 || font->kerning == nullptr) return 0;
  int bytes;
  const uint32_t first = Font_ReadUtf16Char(text, KV_ENCODING_UTF16LE, &bytes);
  // Stopping at the terminator also keeps the read of the second character from going past the end
  // of the text.
  if (first == 0) return -1;
  int secondBytes;
  // bytes / 2 turns the size of the first character into wide units: 2 bytes step over one unit,
  // the 4 bytes of a surrogate pair over two.
  const uint32_t second = Font_ReadUtf16Char(text + bytes / 2, KV_ENCODING_UTF16LE, &secondBytes);
  if (second == 0) return -1;
  GlyphCacheEntry* entry = Font_FindGlyph(font, first, 0, nullptr, nullptr, nullptr, 1);
  int found = 0;
  // A glyph from the font carries its own kerning list, in which just the second character has to
  // match. An image glyph, or a character without a glyph, is looked up in the font's full pair
  // table instead.
  if (entry != nullptr && !entry->imageFlag) {
    for (uint32_t k = 0; k < entry->kerningCount; k++)
      if (entry->kerning[k].second == second) {
        found = entry->kerning[k].amount;
        break;
      }
  } else {
    // The search finds the first pair with this first character and stops when that character
    // changes, so pairs with the same first one must stand together. In (65,86), (65,87),
    // (84,111), the pair 65 and 87 is found at index 1.
    const KerningPair* pairs = font->kerning;
    uint32_t i = 0;
    while (i < font->metrics.kerningCount && pairs[i].first != first) i++;
    for (; i < font->metrics.kerningCount && pairs[i].first == first; i++)
      if (pairs[i].second == second) {
        found = pairs[i].amount;
        break;
      }
  }
  // A missing pair is no error: the amount is 0 and the call returns 0, just as for a pair whose
  // amount is 0.
  if (amount != nullptr) *amount = found;
  return 0;
}

int GetKerningPairAmountWithFontN(const char* text, int64_t length, int* amount, int handle) {
  // Null has to be refused before the conversion, which would turn it into an empty text; that
  // would succeed for a font without kerning.
  if (text == nullptr) return -1;
  int encoding = ResolvedEncoding(&handle);
  if (encoding < 0) return -1;
  FontWideText wide;
  if (Font_NarrowToWide(&wide, text, length, encoding) < 0) return -1;
  int result = GetKerningPairAmountWithFontW(wide.text, amount, handle);
  Font_FreeWide(&wide);
  return result;
}
int GetKerningPairAmountWithFont(const char* text, int* amount, int font) {
  // Length -1 makes the conversion run up to the terminator, though just the first two characters
  // of the result are used.
  return GetKerningPairAmountWithFontN(text, -1, amount, font);
}
int GetKerningPairAmountDefault(const char* text, int* amount) {
  return GetKerningPairAmountWithFontN(text, -1, amount, -2);
}
int GetKerningPairAmountDefaultN(const char* text, int64_t length, int* amount) {
  return GetKerningPairAmountWithFontN(text, length, amount, -2);
}
