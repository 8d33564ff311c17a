// Korvan: formatted text in every TextEncodingId: the printf-style formatter
// (with its own integer and floating-point digit writers), the scanf-style
// reader, and the number readers and writers that replace atoi, atof and itoa.
#pragma once

#include <cstdarg>
#include <cstdint>

// ---- Number text conversion ------------------------------------------------

// Decimal readers over a terminated text of the encoding. Leading white space
// (32, 9-13) and one sign are accepted; the number ends at the first code that
// does not belong to it. A null or malformed text gives 0; a work area that
// cannot be allocated gives -1.
// Text_ToInt saturates at INT32_MAX / INT32_MIN.
int Text_ToInt(int encoding, const void* text);
// Wraps around in 64 bits; 256 digits or more give -1.
int64_t Text_ToInt64(int encoding, const void* text);
// Overflows to infinity and underflows to zero through its decimal scale.
double Text_ToFloat(int encoding, const void* text);

// Writes value in radix 2-36 (lower-case letters above 9) and a terminator.
// The destination must hold a sign, 32 digits and the terminator. Returns the
// destination; any other radix writes an empty text and returns null.
void* Text_FromInt(int encoding, int value, void* dest, int radix);
// The same within destBytes bytes, cut after the last whole character that
// leaves room for the terminator. Null when not even the terminator fits or
// the radix is outside 2-36 (an empty text is then written when it fits).
void* Text_FromIntSized(int encoding, int value, void* dest, uint64_t destBytes, int radix);

// ---- Formatted output --------------------------------------------------------

// printf-style formatting into dest, capacity counted in units of the output
// encoding, which is also the encoding of the format. wideFormat nonzero makes
// plain %s/%c take wchar_t text (charEncoding) and %S/%C char text.
// Returns the units written without the terminator; 0 when not even the
// terminator fits (or dest is null); -1 when the format's work area cannot be
// allocated (nothing written).
int Text_VFormat(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                 int capacityUnits, const void* format, va_list args);
int Text_VFormatUnbounded(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                          const void* format, va_list args);
int Text_Format(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                int capacityUnits, const void* format, ...);
int Text_FormatUnbounded(int outEncoding, int wideFormat, int charEncoding, int wcharEncoding, void* dest,
                         const void* format, ...);

// ---- Formatted input ---------------------------------------------------------

// scanf-style reading of a text with a format, both in one encoding. Returns
// the number of fields stored when the scan stops (never negative); 0 when a
// work area cannot be allocated.
int Text_VScan(int encoding, int wideFormat, int charEncoding, int wcharEncoding, const void* text,
               const void* format, va_list args);
int Text_Scan(int encoding, int wideFormat, int charEncoding, int wcharEncoding, const void* text,
              const void* format, ...);

// ---- Field writers shared by the formatter -----------------------------------
// Each writes one field at dest, with `remaining` bytes left in the output,
// under the formatter's capacity rule (a character counts only when the
// terminator still fits after it), and returns the bytes that counted.

int64_t TextFormat_PutChar(uint8_t* dest, uint64_t remaining, int encoding, uint32_t code, int zero, int left,
                           int width);
int64_t TextFormat_PutString(uint8_t* dest, uint64_t remaining, int encoding, const void* text, int zero, int left,
                             int width, int precision);
int64_t TextFormat_PutInteger(uint8_t* dest, uint64_t remaining, int encoding, uint64_t magnitude, int negative,
                              int isSigned, int radix, int alternate, int zero, int left, int plus, int space,
                              int width, int precision, int upper);
int64_t TextFormat_PutFloat(double value, int conversion, int alternate, int zero, int left, int plus, int space,
                            int width, int precision, uint8_t* dest, uint64_t remaining, int encoding);
int64_t TextFormat_PutRepeated(uint8_t* dest, uint64_t remaining, int encoding, int64_t count, uint32_t code);

// Reads a run of at most 1024 decimal digit codes; the value wraps around in
// 32 bits. *digitCount (may be null) receives the number of codes read.
int TextFormat_ReadDecimal(const uint32_t* codes, int* digitCount);

// ---- Floating-point digit generators -----------------------------------------
// ASCII digit texts (not terminated) of a value >= 0; the result is the length.
// The buffer must hold TextFormat_DigitBufferBytes(precision) bytes.

enum TextFloatClass {
  TextFloatClass_SignallingNaN = 0,
  TextFloatClass_QuietNaN = 1,
  TextFloatClass_NegativeInfinity = 2,
  TextFloatClass_PositiveInfinity = 3,
  TextFloatClass_Finite = 4,
};

int64_t TextFormat_DigitBufferBytes(int precision);
int TextFormat_FixedDigits(double value, int alternate, int precision, char* buffer);
int TextFormat_ExponentDigits(double value, int alternate, int precision, int upper, char* buffer);
int TextFormat_GeneralDigits(double value, int alternate, int precision, int upper, char* buffer);
int TextFormat_HexFloatDigits(double value, int alternate, int precision, int upper, char* buffer);
int TextFormat_SpecialDigits(int floatClass, int alternate, int zeroFill, int precision, char* buffer);
int TextFormat_ClassifyFloat(double value);

// ---- Code arrays of the readers, the formatter and the scanner ---------------

// A text as a zero-terminated array of 32-bit character codes (with 64 spare
// zero bytes): on the stack up to 4096 bytes, above that from the tracked
// allocator. Build it with TextCodeArea_Build, release it with
// TextCodeArea_Release.
struct TextCodeArea {
  uint32_t Stack[1024];
  uint32_t* Codes;
  void* Allocated;
};
// 0, or -1 when the area could not be allocated (Codes is then null).
int TextCodeArea_Build(TextCodeArea* area, int encoding, const void* text);
void TextCodeArea_Release(TextCodeArea* area);

// ---- Decimal numbers of the float readers ------------------------------------

// The digits of a decimal number as Text_ToFloat and the scanner collect them:
// at most 255 per part.
const int kTextDecimalPartDigits = 255;
struct TextDecimalDigits {
  uint8_t Integer[kTextDecimalPartDigits];
  uint8_t Fraction[kTextDecimalPartDigits];
  uint8_t Exponent[kTextDecimalPartDigits];
  int IntegerCount = 0;
  int FractionCount = 0;
  int ExponentCount = 0;
  bool Negative = false;
  bool ExponentNegative = false;
};
// Appends the digit code to part 0 (integer), 1 (fraction) or 2 (exponent);
// false when the part already holds 255 digits.
bool TextDecimalDigits_Add(TextDecimalDigits* digits, int part, uint32_t code);
// (fraction + integer) x 10^exponent, the scale built by repeated products.
double TextDecimalDigits_Value(const TextDecimalDigits* digits);

// ---- Scanner helpers ---------------------------------------------------------

// Number of white-space codes (9, 10, 13, 32) at the start of a code array.
int TextScan_CountSpaces(const uint32_t* codes);
