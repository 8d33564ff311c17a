// Korvan: text that the drawing calls format first: printf-style formatted
// text of the four kinds (plain, scaled, rotated, free-quad), numbers in any
// radix, floating-point numbers with a number of digits, and labelled numbers.
// Every buffer is on the stack.
#include <cstdarg>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvCharFormat.h"
#include "KvFont.h"
#include "KvFontDraw.h"

namespace {

// Counted in text units, not bytes. The narrow path multiplies it by 4 for an 8,192-byte buffer,
// the wide path writes its terminator at unit 2,047, and the wide functions further down declare
// their arrays with the literal 2048. If this constant grows, those literals have to grow with it,
// or Font_FormatWide writes past the end of its caller's array.
constexpr int kFormatUnits = 2048;
// Leaves 2,048 - 1,792 = 256 units behind the longest accepted label for the "=", the number and
// the terminator. An int in base 2 needs at most 32 digits and a sign, so the longest integer line
// takes 1,792 + 1 + 33 + 1 = 1,827 units.
constexpr int kLabelMax = 1792;

// Formats into the font's encoding (2,048 units, cut and terminated) and
// draws the result with draw(text, resolved font). A font that does not
// validate gives -1 before formatting.
template <typename Draw>
int Font_FormatNarrow(int font, const char* format, va_list args, Draw draw) {
  // The value -2 stands for the default font. It has to become a real handle here because the
  // encoding is asked of one particular font, and the formatted bytes only suit a font with that
  // encoding. The handle found here is also what draw receives as its second argument.
  if (font == -2) font = EnsureDefaultFont();
  const int encoding = QueryFontTextEncoding(font);
  // Without an encoding there is no unit width to format in, so draw is not called. The arguments
  // stay unread, and args still belongs to the caller, who has to end it on this path too.
  if (encoding < 0) return -1;
  // Units of up to 4 bytes (UTF-32 encodings).
  alignas(4) char text[kFormatUnits * 4];
  // Four zero bytes make one zero unit whether the encoding has units of 1, 2 or 4 bytes. The
  // buffer is therefore a terminated empty string before the formatter runs, and draw would not
  // read uninitialised stack if nothing were stored.
  text[0] = text[1] = text[2] = text[3] = 0;
  // The capacity is given in units: 2,048 units fill 2,048 bytes in a single-byte encoding and the
  // whole 8,192 bytes in UTF-32. Passing sizeof text would claim four times the units that the
  // buffer is sized for. The call consumes args, so the list cannot be read a second time
  // afterwards.
  Text_VFormat(encoding, 0, GetNarrowEncoding(), GetWideEncoding(), text, kFormatUnits, format, args);
  // No length is handed over, so draw relies on the terminator to find the end. The text lives in
  // this stack frame, which means draw must be finished with the pointer when it returns. Its
  // result is returned unchanged.
  return draw(text, font);
}

// Formats wide text into 2,048 units (cut and terminated); its length.
int Font_FormatWide(WCHAR* text, const WCHAR* format, va_list args) {
  // Makes the measured length 0 if the formatter leaves the buffer untouched. The terminator
  // written at the far end below would not be enough for that, since the units before it would
  // still be uninitialised.
  text[0] = 0;
  // The pointer carries no array size, so the full 2,048 units are assumed and the caller has to
  // supply at least that many. No font takes part here, unlike in Font_FormatNarrow; the wide
  // functions hand theirs straight to the drawing call.
  Wide_VFormat(text, kFormatUnits, format, args);
  // Bounds the scan in Text_Length whatever the formatter did on overflow. With a zero in unit
  // 2,047 the length cannot exceed 2,047, so a result that would need 3,000 units is drawn from
  // its first 2,047 at most.
  text[kFormatUnits - 1] = 0;
  return Text_Length(GetWideEncoding(), text);
}

// The number texts (256 units); false for a radix outside 2-36 or a negative digit
// count, which have no text.
bool IntText(WCHAR* out, int value, int radix) {
  // Ten digits and 26 letters give 36 symbols, which sets the upper limit, and a positional number
  // needs at least two. On false nothing is written to out, so a caller has to test the result
  // before it measures the text.
  if (radix < 2 || radix > 36) return false;
  // The size is in bytes here, and it is spelled out because out is a pointer, whose sizeof would
  // be that of the pointer. The caller's array must really hold 256 units. With radix 2 the value
  // 5 becomes "101".
  Wide_FromIntSized(value, out, 256 * sizeof(WCHAR), radix);
  return true;
}
// Builds a printf format at run time and then uses it. For digits = 3 the format grows from "%."
// to "%.3" to "%.3f", so 3.14159 becomes "3.142"; digits = 0 gives "%.0f", which prints no decimal
// point.
bool FloatText(WCHAR* out, double value, int digits) {
  // A count of -1 would build "%.-1f", which is not a valid conversion. It is refused before out
  // is touched, so the text must not be used after false.
  if (digits < 0) return false;
  // Negative counts are gone by now, so count receives at most the 10 digits of 2,147,483,647 and
  // a terminator. The finished format then needs no more than 2 + 10 + 1 + 1 = 14 units.
  WCHAR format[256], count[32];
  Wide_FromIntSized(digits, count, sizeof count, 10);
  // The copy has to come first: format is uninitialised, and the two appends need an existing
  // terminated string to extend. These sizes are in bytes, and sizeof gives the right number
  // because format is a local array and not a pointer.
  Wide_CopySized(format, sizeof format, u"%.");
  Wide_AppendSized(format, sizeof format, count);
  Wide_AppendSized(format, sizeof format, u"f");
  // This limit is in units, whereas the sized calls above take bytes. The value travels as a
  // double, which is the type that the "f" conversion reads.
  Wide_Format(out, 256, format, value);
  return true;
}

// Joins the parts into one string so that label and number are drawn by a single call with the
// same colour, font and edge. The label "HP" and the number "120" become "HP=120", which is 6
// units long. Integers and floating-point numbers both arrive here already turned into text.
int DrawLine(int x, int y, const WCHAR* label, const WCHAR* number, uint32_t color, int font, uint32_t edgeColor) {
  // A label that is too long is refused, not cut, so the number cannot be pushed out of the line
  // unnoticed. Exactly 1,792 units are accepted; 1,793 give -1 with nothing drawn.
  if (Text_Length(GetWideEncoding(), label) > kLabelMax) return -1;
  WCHAR line[kFormatUnits];
  Wide_CopySized(line, sizeof line, label);
  Wide_AppendSized(line, sizeof line, u"=");
  Wide_AppendSized(line, sizeof line, number);
  // The length is measured again on the joined text, in units. The final 0 asks for horizontal
  // layout; the vertical functions further down pass 1 in that place.
  return DrawTextWithFontW(x, y, line, Text_Length(GetWideEncoding(), line), color, font, edgeColor, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

int DrawIntWithFont(int x, int y, int value, int radix, uint32_t color, int font, uint32_t edgeColor) {
  // IntText is not told this size and writes for 256 units, so the array and the limit in the
  // helper have to change together.
  WCHAR text[256];
  // A bad radix ends the call before the font is looked at, so -1 comes back whether or not the
  // font is valid.
  if (!IntText(text, value, radix)) return -1;
  return DrawTextWithFontW(x, y, text, Text_Length(GetWideEncoding(), text), color, font, edgeColor, 0);
}
// Holds no checks of its own: the radix test and its -1 come from DrawIntWithFont, and -2 leaves
// the choice of the default font to the drawing call below it.
int DrawIntDefault(int x, int y, int value, int radix, uint32_t color, uint32_t edgeColor) {
  return DrawIntWithFont(x, y, value, radix, color, -2, edgeColor);
}
int DrawFloatWithFont(int x, int y, double value, int digits, uint32_t color, int font, uint32_t edgeColor) {
  WCHAR text[256];
  // Here -1 means a negative digit count, and nothing has been drawn. When FloatText succeeds, its
  // text takes the same way to the drawing call as the integer text does.
  if (!FloatText(text, value, digits)) return -1;
  return DrawTextWithFontW(x, y, text, Text_Length(GetWideEncoding(), text), color, font, edgeColor, 0);
}
int DrawFloatDefault(int x, int y, double value, int digits, uint32_t color, uint32_t edgeColor) {
  return DrawFloatWithFont(x, y, value, digits, color, -2, edgeColor);
}
// The number is formatted before the label is examined, so a bad radix gives -1 for a label of any
// length. DrawLine returns the same -1 for a label over the limit, and the caller cannot tell the
// two apart.
int DrawLabeledIntWithFontW(int x, int y, const WCHAR* label, int value, int radix, uint32_t color, int font,
                            uint32_t edgeColor) {
  WCHAR number[256];
  if (!IntText(number, value, radix)) return -1;
  return DrawLine(x, y, label, number, color, font, edgeColor);
}
int DrawLabeledFloatWithFontW(int x, int y, const WCHAR* label, double value, int digits, uint32_t color, int font,
                              uint32_t edgeColor) {
  WCHAR number[256];
  if (!FloatText(number, value, digits)) return -1;
  return DrawLine(x, y, label, number, color, font, edgeColor);
}
// Only the label needs converting to wide text. The value and radix reach the wide form through
// the lambda's captures, and the radix is checked there, after the conversion of the label and not
// before it.
int DrawLabeledIntWithFont(int x, int y, const char* label, int value, int radix, uint32_t color, int font,
                           uint32_t edgeColor) {
  // The font is passed by address and also captured by reference, so the lambda uses whatever
  // value Font_NarrowCall leaves in it. Capturing a copy would break that link. The length offered
  // to the lambda is ignored because DrawLine measures the label itself.
  return Font_NarrowCall(label, -1, &font, [&](const WCHAR* wide, int) {
    return DrawLabeledIntWithFontW(x, y, wide, value, radix, color, font, edgeColor);
  });
}
int DrawLabeledFloatWithFont(int x, int y, const char* label, double value, int digits, uint32_t color, int font,
                             uint32_t edgeColor) {
  // Formatting, joining and drawing all run inside the callback, so the wide label does not have
  // to outlive it. The callback's result is a drawing result or the -1 of a refused digit count or
  // label.
  return Font_NarrowCall(label, -1, &font, [&](const WCHAR* wide, int) {
    return DrawLabeledFloatWithFontW(x, y, wide, value, digits, color, font, edgeColor);
  });
}
// Runs through three layers: this function supplies -2, the next one converts the label, and the
// wide one makes the number and the line.
int DrawLabeledIntDefault(int x, int y, const char* label, int value, int radix, uint32_t color, uint32_t edgeColor) {
  return DrawLabeledIntWithFont(x, y, label, value, radix, color, -2, edgeColor);
}
// Goes directly to the wide form, since a label that is already wide needs no pass through
// Font_NarrowCall.
int DrawLabeledIntDefaultW(int x, int y, const WCHAR* label, int value, int radix, uint32_t color,
                           uint32_t edgeColor) {
  return DrawLabeledIntWithFontW(x, y, label, value, radix, color, -2, edgeColor);
}
int DrawLabeledFloatDefault(int x, int y, const char* label, double value, int digits, uint32_t color,
                            uint32_t edgeColor) {
  // The -2 goes in by value, so the parameter that Font_NarrowCall receives by address is the
  // callee's own copy and no caller's variable can change.
  return DrawLabeledFloatWithFont(x, y, label, value, digits, color, -2, edgeColor);
}
// The limit of 1,792 units applies to this label as it stands, because no conversion changes its
// length on the way to DrawLine.
int DrawLabeledFloatDefaultW(int x, int y, const WCHAR* label, double value, int digits, uint32_t color,
                             uint32_t edgeColor) {
  return DrawLabeledFloatWithFontW(x, y, label, value, digits, color, -2, edgeColor);
}

// ---------------------------------------------------------------------------
// Formatted text

int DrawFormattedTextDefault(int x, int y, uint32_t color, const char* format, ...) {
  va_list args;
  // The macro must name the last fixed parameter. A parameter added after format would have to be
  // named here instead, in this function and in the others built the same way.
  va_start(args, format);
  // The work is left to the va_list form, so both forms give the same output for the same
  // arguments. Once the list has been read by the callee its value is indeterminate, and ending it
  // is the only step left for it here.
  const int result = DrawFormattedTextDefaultVA(x, y, color, format, args);
  // The result is kept in a local variable so that the list is ended before the return, also when
  // drawing failed.
  va_end(args);
  return result;
}

// Expects a list that the caller has started and will end. The call uses it up, so a caller that
// needs the arguments twice must make a va_copy first.
int DrawFormattedTextDefaultVA(int x, int y, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    // The handle resolved for the encoding is ignored and -2 is passed again, so this relies on
    // the drawing call resolving the default font by itself, as the wide forms also do. The two
    // zeros are the edge colour and the horizontal layout.
    return DrawTextWithFont(x, y, text, color, -2, 0, 0);
  });
}

// The text stays in wide units, so no font encoding is asked for before formatting. An invalid
// font is therefore first met by the drawing call, whereas the narrow form has already returned -1
// by then.
int DrawFormattedTextDefaultW(int x, int y, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  // Must hold at least kFormatUnits units, since Font_FormatWide writes the last of them on every
  // call. The literal does not follow the constant by itself.
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  // The text is complete at this point and refers to none of the arguments, so the list can be
  // ended before drawing starts.
  va_end(args);
  // The wide drawing call takes the length explicitly, where the narrow one has to find the
  // terminator. An empty result arrives as length 0.
  return DrawTextWithFontW(x, y, text, length, color, -2, 0, 0);
}

// The position stays in float all the way to the drawing call, so a fraction such as 10.5 is not
// lost to int on the way, as it would be in the int form.
int DrawFormattedTextDefaultF(float x, float y, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextDefaultFVA(x, y, color, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextDefaultFVA(float x, float y, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFontF(x, y, text, color, -2, 0, 0);
  });
}

// Combines the two variations: the float position is passed on unrounded, and the text takes the
// wide path with its length measured in units.
int DrawFormattedTextDefaultFW(float x, float y, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontFW(x, y, text, length, color, -2, 0, 0);
}

// A font of -2 is accepted here as well, because the formatting step resolves it before asking for
// the encoding.
int DrawFormattedTextWithFont(int x, int y, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextWithFontVA(x, y, color, font, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextWithFontVA(int x, int y, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    // Uses the resolved handle and not the font parameter, so the text is drawn with the very font
    // whose encoding shaped its bytes. For a parameter of -2 the two values differ.
    return DrawTextWithFont(x, y, text, color, resolved, 0, 0);
  });
}

// The font plays no part until the last line, so its value, -2 included, reaches the wide drawing
// call exactly as given.
int DrawFormattedTextWithFontW(int x, int y, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontW(x, y, text, length, color, font, 0, 0);
}

int DrawFormattedTextWithFontF(float x, float y, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextWithFontFVA(x, y, color, font, format, args);
  va_end(args);
  return result;
}

// The lambda captures by reference, which is sound because Font_FormatNarrow calls it before
// returning, while x, y and color still exist.
int DrawFormattedTextWithFontFVA(float x, float y, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawTextWithFontF(x, y, text, color, resolved, 0, 0);
  });
}

int DrawFormattedTextWithFontFW(float x, float y, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontFW(x, y, text, length, color, font, 0, 0);
}

// The edge colour takes the place of the 0 that the plain form passes. It has no influence on the
// formatting, so the text and its limit are the same in both.
int DrawFormattedTextEdgedDefault(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextEdgedDefaultVA(x, y, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextEdgedDefaultVA(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFont(x, y, text, color, -2, edgeColor, 0);
  });
}

int DrawFormattedTextEdgedDefaultF(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextEdgedDefaultFVA(x, y, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextEdgedDefaultFVA(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFontF(x, y, text, color, -2, edgeColor, 0);
  });
}

// The order here is color, edgeColor, font, while the drawing call wants the font before the edge
// colour. They are integers that convert to each other silently, so swapped arguments would still
// compile.
int DrawFormattedTextEdgedWithFont(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextEdgedWithFontVA(x, y, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextEdgedWithFontVA(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    // This is where the order changes: the resolved font goes between the two colours.
    return DrawTextWithFont(x, y, text, color, resolved, edgeColor, 0);
  });
}

int DrawFormattedTextEdgedWithFontF(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawFormattedTextEdgedWithFontFVA(x, y, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawFormattedTextEdgedWithFontFVA(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawTextWithFontF(x, y, text, color, resolved, edgeColor, 0);
  });
}

// Formats exactly as the horizontal form does. The layout is chosen by the final 1 of the drawing
// call, so the format string needs no line breaks between characters.
int DrawVerticalFormattedTextDefault(int x, int y, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextDefaultVA(x, y, color, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextDefaultVA(int x, int y, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFont(x, y, text, color, -2, 0, 1);
  });
}

int DrawVerticalFormattedTextDefaultW(int x, int y, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontW(x, y, text, length, color, -2, color, 1);
}

int DrawVerticalFormattedTextDefaultF(float x, float y, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextDefaultFVA(x, y, color, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextDefaultFVA(float x, float y, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFontF(x, y, text, color, -2, 0, 1);
  });
}

int DrawVerticalFormattedTextDefaultFW(float x, float y, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontFW(x, y, text, length, color, -2, color, 1);
}

int DrawVerticalFormattedTextWithFont(int x, int y, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextWithFontVA(x, y, color, font, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextWithFontVA(int x, int y, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawTextWithFont(x, y, text, color, resolved, 0, 1);
  });
}

// Differs from DrawFormattedTextWithFontW only in the last argument. The length still counts units
// of the string, not a height.
int DrawVerticalFormattedTextWithFontW(int x, int y, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontW(x, y, text, length, color, font, 0, 1);
}

int DrawVerticalFormattedTextWithFontF(float x, float y, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextWithFontFVA(x, y, color, font, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextWithFontFVA(float x, float y, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawTextWithFontF(x, y, text, color, resolved, 0, 1);
  });
}

int DrawVerticalFormattedTextWithFontFW(float x, float y, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawTextWithFontFW(x, y, text, length, color, font, 0, 1);
}

// Sets both optional arguments of the drawing call: the edge colour from the caller and 1 for the
// layout.
int DrawVerticalFormattedTextEdgedDefault(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextEdgedDefaultVA(x, y, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextEdgedDefaultVA(int x, int y, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFont(x, y, text, color, -2, edgeColor, 1);
  });
}

int DrawVerticalFormattedTextEdgedDefaultF(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextEdgedDefaultFVA(x, y, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextEdgedDefaultFVA(float x, float y, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawTextWithFontF(x, y, text, color, -2, edgeColor, 1);
  });
}

int DrawVerticalFormattedTextEdgedWithFont(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextEdgedWithFontVA(x, y, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextEdgedWithFontVA(int x, int y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    // Besides the layout flag, the caller's order of edge colour and font is exchanged here, as in
    // the horizontal edged forms.
    return DrawTextWithFont(x, y, text, color, resolved, edgeColor, 1);
  });
}

int DrawVerticalFormattedTextEdgedWithFontF(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawVerticalFormattedTextEdgedWithFontFVA(x, y, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawVerticalFormattedTextEdgedWithFontFVA(float x, float y, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawTextWithFontF(x, y, text, color, resolved, edgeColor, 1);
  });
}

// The rates do not enter the formatting; they go to the drawing call. The limit of 2,048 units is
// therefore the same at every scale.
int DrawScaledFormattedTextDefault(int x, int y, double rateX, double rateY, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextDefaultVA(x, y, rateX, rateY, color, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    // The rates stand between the position and the text. A rate is a double and x an int, so
    // exchanging them would convert without an error and drop the fraction of the rate.
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, -2, 0, 0);
  });
}

int DrawScaledFormattedTextDefaultW(int x, int y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontW(x, y, rateX, rateY, text, length, color, -2, 0, 0);
}

// Only the position is float; the rates are double in the int forms too, so the two forms differ
// in where the text can start and not in how finely it can be scaled.
int DrawScaledFormattedTextDefaultF(float x, float y, double rateX, double rateY, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextDefaultFVA(x, y, rateX, rateY, color, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, -2, 0, 0);
  });
}

int DrawScaledFormattedTextDefaultFW(float x, float y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontFW(x, y, rateX, rateY, text, length, color, -2, 0, 0);
}

int DrawScaledFormattedTextWithFont(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextWithFontVA(x, y, rateX, rateY, color, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, resolved, 0, 0);
  });
}

// The length is that of the unscaled string in units, and the rates are passed beside it without
// being applied to it.
int DrawScaledFormattedTextWithFontW(int x, int y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontW(x, y, rateX, rateY, text, length, color, font, 0, 0);
}

int DrawScaledFormattedTextWithFontF(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextWithFontFVA(x, y, rateX, rateY, color, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, resolved, 0, 0);
  });
}

int DrawScaledFormattedTextWithFontFW(float x, float y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontFW(x, y, rateX, rateY, text, length, color, font, 0, 0);
}

// The two rates come before the colours in the parameter list, and the format stays last because
// va_start depends on it.
int DrawScaledFormattedTextEdgedDefault(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextEdgedDefaultVA(x, y, rateX, rateY, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextEdgedDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, -2, edgeColor, 0);
  });
}

int DrawScaledFormattedTextEdgedDefaultF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextEdgedDefaultFVA(x, y, rateX, rateY, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextEdgedDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, -2, edgeColor, 0);
  });
}

// A font that has no encoding gives -1 from the formatting step, so in that case neither the rates
// nor the colours are used.
int DrawScaledFormattedTextEdgedWithFont(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextEdgedWithFontVA(x, y, rateX, rateY, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextEdgedWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, resolved, edgeColor, 0);
  });
}

int DrawScaledFormattedTextEdgedWithFontF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledFormattedTextEdgedWithFontFVA(x, y, rateX, rateY, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledFormattedTextEdgedWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, resolved, edgeColor, 0);
  });
}

// The layout flag does not exchange the rates: rateX and rateY are passed in the same order as for
// horizontal text.
int DrawScaledVerticalFormattedTextDefault(int x, int y, double rateX, double rateY, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextDefaultVA(x, y, rateX, rateY, color, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, -2, 0, 1);
  });
}

int DrawScaledVerticalFormattedTextDefaultW(int x, int y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontW(x, y, rateX, rateY, text, length, color, -2, color, 1);
}

int DrawScaledVerticalFormattedTextDefaultF(float x, float y, double rateX, double rateY, uint32_t color, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextDefaultFVA(x, y, rateX, rateY, color, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, -2, 0, 1);
  });
}

int DrawScaledVerticalFormattedTextDefaultFW(float x, float y, double rateX, double rateY, uint32_t color, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontFW(x, y, rateX, rateY, text, length, color, -2, color, 1);
}

int DrawScaledVerticalFormattedTextWithFont(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextWithFontVA(x, y, rateX, rateY, color, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    // The resolved handle matters here for the same reason as in the unscaled forms: the bytes in
    // text are in that font's encoding.
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, resolved, 0, 1);
  });
}

int DrawScaledVerticalFormattedTextWithFontW(int x, int y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontW(x, y, rateX, rateY, text, length, color, font, 0, 1);
}

int DrawScaledVerticalFormattedTextWithFontF(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextWithFontFVA(x, y, rateX, rateY, color, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, resolved, 0, 1);
  });
}

int DrawScaledVerticalFormattedTextWithFontFW(float x, float y, double rateX, double rateY, uint32_t color, int font, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawScaledTextWithFontFW(x, y, rateX, rateY, text, length, color, font, 0, 1);
}

// Carries the full set of options of the scaled family except a chosen font, which is fixed to the
// default by the -2 in the va_list form.
int DrawScaledVerticalFormattedTextEdgedDefault(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextEdgedDefaultVA(x, y, rateX, rateY, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextEdgedDefaultVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, -2, edgeColor, 1);
  });
}

int DrawScaledVerticalFormattedTextEdgedDefaultF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextEdgedDefaultFVA(x, y, rateX, rateY, color, edgeColor, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextEdgedDefaultFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, -2, edgeColor, 1);
  });
}

int DrawScaledVerticalFormattedTextEdgedWithFont(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextEdgedWithFontVA(x, y, rateX, rateY, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextEdgedWithFontVA(int x, int y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, resolved, edgeColor, 1);
  });
}

// Nothing is computed here. The eight fixed values go on in the order in which they came, and only
// the innermost drawing call puts the font before the edge colour.
int DrawScaledVerticalFormattedTextEdgedWithFontF(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawScaledVerticalFormattedTextEdgedWithFontFVA(x, y, rateX, rateY, color, edgeColor, font, format, args);
  va_end(args);
  return result;
}

int DrawScaledVerticalFormattedTextEdgedWithFontFVA(float x, float y, double rateX, double rateY, uint32_t color, uint32_t edgeColor, int font, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, resolved, edgeColor, 1);
  });
}

// Edge colour and layout are run-time parameters here, so one function covers the cases that the
// plain and scaled families divide among separate plain, edged and vertical names. A caller that
// wants neither passes 0 for both.
int DrawRotatedFormattedTextDefault(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawRotatedFormattedTextDefaultVA(x, y, rateX, rateY, centreX, centreY, angle, color, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawRotatedFormattedTextDefaultVA(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    // The text comes last in this drawing call, whereas the plain and scaled ones take it before
    // the colour. The five doubles before the colour share one type, so the compiler cannot notice
    // if two of them change places.
    return DrawRotatedTextWithFont(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text);
  });
}

int DrawRotatedFormattedTextDefaultW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  // Text and length close the argument list together; the length must be the one measured on this
  // buffer after the cut.
  return DrawRotatedTextWithFontW(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text, length);
}

// Position is float while rates, centre and angle remain double, as in the int form. The angle is
// passed through as given, with no conversion of its unit here.
int DrawRotatedFormattedTextDefaultF(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawRotatedFormattedTextDefaultFVA(x, y, rateX, rateY, centreX, centreY, angle, color, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawRotatedFormattedTextDefaultFVA(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawRotatedTextWithFontF(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text);
  });
}

int DrawRotatedFormattedTextDefaultFW(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawRotatedTextWithFontFW(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text, length);
}

// The font precedes the edge colour here, unlike in the plain and scaled edged functions, where it
// follows it. Code moved from one family to the other has to exchange the two, since the compiler
// accepts either order.
int DrawRotatedFormattedTextWithFont(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawRotatedFormattedTextWithFontVA(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawRotatedFormattedTextWithFontVA(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawRotatedTextWithFont(x, y, rateX, rateY, centreX, centreY, angle, color, resolved, edgeColor, vertical, text);
  });
}

// The value of vertical is handed on untouched, so its meaning is decided by the drawing call and
// not by a test here.
int DrawRotatedFormattedTextWithFontW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawRotatedTextWithFontW(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical, text, length);
}

int DrawRotatedFormattedTextWithFontF(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawRotatedFormattedTextWithFontFVA(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawRotatedFormattedTextWithFontFVA(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    // The centre and the angle are captured by reference and read once the text is complete, so a
    // failed font check leaves them unused.
    return DrawRotatedTextWithFontF(x, y, rateX, rateY, centreX, centreY, angle, color, resolved, edgeColor, vertical, text);
  });
}

int DrawRotatedFormattedTextWithFontFW(float x, float y, double rateX, double rateY, double centreX, double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawRotatedTextWithFontFW(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical, text, length);
}

// The corners arrive as four x, y pairs and are passed on in the same order, with no sorting or
// check of the shape. There is no rate or angle, because the four points alone place the text.
int DrawQuadFormattedTextDefault(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawQuadFormattedTextDefaultVA(x1, y1, x2, y2, x3, y3, x4, y4, color, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawQuadFormattedTextDefaultVA(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    // The eight coordinates have one type, so a slip in their order compiles and shows only as a
    // distorted or mirrored quad.
    return DrawQuadTextWithFont(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text);
  });
}

int DrawQuadFormattedTextDefaultW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawQuadTextWithFontW(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text, length);
}

// Float corners keep their fractions up to the drawing call, and each corner can be moved by less
// than one pixel.
int DrawQuadFormattedTextDefaultF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawQuadFormattedTextDefaultFVA(x1, y1, x2, y2, x3, y3, x4, y4, color, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawQuadFormattedTextDefaultFVA(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(-2, format, args, [&](const char* text, int) {
    return DrawQuadTextWithFontF(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text);
  });
}

// The corners do not depend on the length of the text: a string cut at 2,047 units is given the
// same four points as a short one.
int DrawQuadFormattedTextDefaultFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawQuadTextWithFontFW(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text, length);
}

// Follows the rotated family in taking the font before the edge colour.
int DrawQuadFormattedTextWithFont(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawQuadFormattedTextWithFontVA(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawQuadFormattedTextWithFontVA(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    // Formatting has succeeded whenever this lambda runs, so a -1 caused by the font's encoding
    // never reaches the quad drawing call.
    return DrawQuadTextWithFont(x1, y1, x2, y2, x3, y3, x4, y4, color, resolved, edgeColor, vertical, text);
  });
}

int DrawQuadFormattedTextWithFontW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  // The font is the caller's own value, not a resolved one, because the wide path never asks for
  // its encoding.
  return DrawQuadTextWithFontW(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, text, length);
}

int DrawQuadFormattedTextWithFontF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = DrawQuadFormattedTextWithFontFVA(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, format, args);
  va_end(args);
  return result;
}

int DrawQuadFormattedTextWithFontFVA(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const char* format, va_list args) {
  return Font_FormatNarrow(font, format, args, [&](const char* text, int resolved) {
    return DrawQuadTextWithFontF(x1, y1, x2, y2, x3, y3, x4, y4, color, resolved, edgeColor, vertical, text);
  });
}

// Needs a stack buffer of 2,048 wide units for the duration of the draw, like the other wide
// forms. The buffer is local to the call, so no formatted text is shared between calls.
int DrawQuadFormattedTextWithFontFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR text[2048];
  const int length = Font_FormatWide(text, format, args);
  va_end(args);
  return DrawQuadTextWithFontFW(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, text, length);
}
