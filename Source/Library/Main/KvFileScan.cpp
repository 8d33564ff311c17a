// Korvan: formatted input from file handles. Reads the file one character at
// a time in its text encoding (detected or set), converts each character
// into the encoding of its destination and puts a character back by seeking
// over its bytes. The directives are those of the library's text scanner.
#include <cstring>
#include <utility>

#include "KvChar.h"
#include "KvCharFormat.h"
#include "KvFile.h"
#include "KvFileInternal.h"

static constexpr int kMaxDigits = 255;     // digits of one number
static constexpr int kMaxSetMembers = 1023;

namespace {

enum SizeLetter { SizeNone, Size16, SizeLong, Size64 };

bool IsScanSpace(uint32_t code) { return code == 9 || code == 10 || code == 13 || code == 32; }

// One scan: the file's stream and encodings, the format and the arguments.
struct FileScanner {
  StreamInterface* Stream;
  int Encoding;    // of the file
  int Unit;        // its unit size
  int Narrow;      // the default char encoding (of the format and char fields)
  int Wide;        // the default wchar_t encoding
  va_list Args;

  // The next character of the file; false at its end.
  bool Read(uint32_t* code, int* bytes) { return FileText_ReadChar(code, Unit, bytes, Stream, Encoding) == 1; }
  void PutBack(int bytes) { Stream->ops.Seek(Stream->data, -(int64_t)bytes, 1); }
  bool AtEnd() { return Stream->ops.Eof(Stream->data) != 0; }

  // Skips tab, line feed, carriage return and space; false when the file ended first.
  bool SkipSpaces() {
    uint32_t code;
    int bytes;
    while (Read(&code, &bytes)) {
      if (!IsScanSpace(code)) {
        PutBack(bytes);
        return true;
      }
    }
    return false;
  }

  // A file character as a code of the char encoding (0: none there).
  uint32_t ToNarrow(uint32_t code) { return Text_ConvertChar(code, Encoding, Narrow); }

  // Encodes a file character for a char (wide false) or wchar_t destination;
  // its bytes, 0 when that encoding has no such character.
  int Encode(uint32_t code, bool wide, uint8_t* out) {
    const int to = wide ? Wide : Narrow;
    const uint32_t converted = Text_ConvertChar(code, Encoding, to);
    return converted ? Text_WriteCharSized(converted, to, out, 64) : 0;
  }
};

int DigitValue(uint32_t code, int base) {
  int value = -1;
  if (code >= '0' && code <= '9') value = (int)(code - '0');
  else if (code >= 'a' && code <= 'f') value = (int)(code - 'a' + 10);
  else if (code >= 'A' && code <= 'F') value = (int)(code - 'A' + 10);
  return value < base ? value : -1;
}

// Digits of the base starting with the character already read (code, bytes).
// Each digit uses a unit of the width and is followed by reading the next
// character; the first non-digit is put back. false when no digit came.
bool ReadDigits(FileScanner& s, uint32_t code, int bytes, int base, int width, int* used, uint64_t* value) {
  int digits = 0;
  bool ended = false;
  for (;;) {
    const int digit = DigitValue(code, base);
    if (digit < 0 || (width >= 0 && *used >= width) || digits >= kMaxDigits) break;
    *value = *value * (uint64_t)base + (uint64_t)digit;
    ++digits;
    ++*used;
    if (!s.Read(&code, &bytes)) {
      ended = true;
      break;
    }
  }
  if (digits == 0) return false;
  if (!ended) s.PutBack(bytes);
  return true;
}

void StoreInteger(FileScanner& s, int size, uint64_t value) {
  if (size == Size16) *va_arg(s.Args, int16_t*) = (int16_t)value;
  else if (size == Size64) *va_arg(s.Args, int64_t*) = (int64_t)value;
  else *va_arg(s.Args, int32_t*) = (int32_t)value;
}

// d, u, x, o and i. false ends the scan.
bool ScanInteger(FileScanner& s, uint32_t letter, int width, int size, bool suppress) {
  if (!s.SkipSpaces()) return false;
  uint32_t code;
  int bytes, used = 0;
  if (!s.Read(&code, &bytes)) return false;
  bool negative = false;
  if (code == '-') {
    negative = true;
    if (++used == width) return false;
    if (!s.Read(&code, &bytes)) return false;
  }
  uint64_t value = 0;
  bool ok;
  switch (letter) {
    case 'x': case 'X': ok = ReadDigits(s, code, bytes, 16, width, &used, &value); break;
    case 'o': case 'O': ok = ReadDigits(s, code, bytes, 8, width, &used, &value); break;
    case 'i': case 'I':
      if (code != '0') {
        ok = ReadDigits(s, code, bytes, 10, width, &used, &value);
        break;
      }
      // A leading 0: "0x" and hexadecimal digits, else octal digits.
      if (++used == width || !s.Read(&code, &bytes)) return false;
      if (code == 'x') {
        if (++used == width || !s.Read(&code, &bytes)) return false;
        ok = ReadDigits(s, code, bytes, 16, width, &used, &value);
      } else {
        ok = ReadDigits(s, code, bytes, 8, width, &used, &value);
      }
      break;
    default: ok = ReadDigits(s, code, bytes, 10, width, &used, &value); break;
  }
  if (!ok) return false;
  if (!suppress) StoreInteger(s, size, negative ? (uint64_t)0 - value : value);
  return true;
}

// e, f and g. false ends the scan.
bool ScanFloat(FileScanner& s, int width, int size, bool suppress) {
  if (!s.SkipSpaces()) return false;
  uint32_t code;
  int bytes, used = 0;
  if (!s.Read(&code, &bytes)) return false;
  TextDecimalDigits digits;
  if (code == '-') {
    digits.Negative = true;
    if (++used == width) return false;
    if (!s.Read(&code, &bytes)) return false;
  }
  bool point = false, exponent = false, exponentDigit = false, exponentSign = false;
  for (;;) {
    bool taken = false;
    if (code >= '0' && code <= '9') {
      taken = TextDecimalDigits_Add(&digits, exponent ? 2 : (point ? 1 : 0), code);
      exponentDigit = exponentDigit || exponent;
    } else if (code == '.' && !point) {  // one point, before or after the exponent letter
      taken = point = true;
    } else if ((code == 'e' || code == 'E') && !exponent) {
      taken = exponent = true;
    } else if ((code == '+' || code == '-') && exponent && !exponentDigit && !exponentSign) {
      taken = exponentSign = true;
      if (code == '-') digits.ExponentNegative = true;
    }
    if (!taken) {
      s.PutBack(bytes);
      break;
    }
    if (!s.Read(&code, &bytes)) break;
    if (width >= 0 && ++used >= width) {  // the width is reached: the character read stays unread
      s.PutBack(bytes);
      break;
    }
  }
  if (digits.IntegerCount == 0 && digits.FractionCount == 0) return false;
  const double value = TextDecimalDigits_Value(&digits);
  if (suppress) return true;
  if (size == SizeLong) *va_arg(s.Args, double*) = value;
  else *va_arg(s.Args, float*) = (float)value;
  return true;
}

// c and C: width units of the char encoding (default 1), no terminator.
void ScanChars(FileScanner& s, int width, bool wide, bool suppress) {
  uint8_t* out = suppress ? nullptr : (uint8_t*)va_arg(s.Args, void*);
  if (width < 0) width = 1;
  int units = 0;
  uint32_t code;
  int bytes;
  while (units < width && s.Read(&code, &bytes)) {
    uint8_t narrow[64], field[64];
    const int narrowBytes = s.Encode(code, false, narrow);
    if (narrowBytes == 0) continue;  // no such character in the char encoding
    if (units + narrowBytes > width) {  // a character the field has no room for stays unread
      s.PutBack(bytes);
      break;
    }
    units += narrowBytes;
    if (!out) continue;
    const int fieldBytes = wide ? s.Encode(code, true, field) : narrowBytes;
    std::memcpy(out, wide ? field : narrow, (size_t)fieldBytes);
    out += fieldBytes;
  }
}

// Stores characters into a char or wchar_t field while accept() takes them
// and the width (in units of the field) allows; the first refused character
// is put back; then a terminator.
template <typename Accept>
void ScanRun(FileScanner& s, int width, bool wide, bool suppress, Accept accept) {
  uint8_t* out = suppress ? nullptr : (uint8_t*)va_arg(s.Args, void*);
  const int unitBytes = Text_UnitBytes(wide ? s.Wide : s.Narrow);
  int units = 0;
  uint32_t code;
  int bytes;
  while ((width < 0 || units < width) && s.Read(&code, &bytes)) {
    uint8_t field[64];
    const int fieldBytes = accept(code) ? s.Encode(code, wide, field) : -1;
    if (fieldBytes < 0 || (width >= 0 && units + fieldBytes / unitBytes > width)) {
      s.PutBack(bytes);
      break;
    }
    units += fieldBytes / unitBytes;
    if (out && fieldBytes > 0) {
      std::memcpy(out, field, (size_t)fieldBytes);
      out += fieldBytes;
    }
  }
  if (out) std::memset(out, 0, (size_t)unitBytes);
}

}  // namespace

int FileText_Scan(FileHandleData* file, const char* format, va_list args) {
  StreamInterface* stream = &file->Stream;
  if (!format || stream->ops.Eof(stream->data) || FileText_DetectEncoding(file) != 0) return -1;
  FileScanner s;
  s.Stream = stream;
  s.Encoding = FileText_Encoding(file);
  s.Unit = Text_UnitBytes(s.Encoding);
  s.Narrow = GetNarrowEncoding();
  s.Wide = GetWideEncoding();
  TextCodeArea area;
  if (TextCodeArea_Build(&area, s.Narrow, format) != 0) return -1;
  va_copy(s.Args, args);
  const uint32_t* f = area.Codes;
  int count = 0;
  while (*f != 0 && !s.AtEnd()) {
    if (IsScanSpace(*f)) {
      while (IsScanSpace(*f)) ++f;
      if (!s.SkipSpaces()) break;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      // Literal text: compared character by character up to the first
      // difference (whose file character stays consumed) or the file's end.
      // "%%" is a literal run of one '%'.
      const uint32_t* literal = *f == '%' ? f + 1 : f;
      const uint32_t* end = f;
      if (*f == '%') end = f + 2;
      else while (*end != 0 && *end != '%' && !IsScanSpace(*end)) ++end;
      for (; literal < end; ++literal) {
        uint32_t code;
        int bytes;
        if (!s.Read(&code, &bytes) || s.ToNarrow(code) != *literal) break;
      }
      f = end;
      continue;
    }
    ++f;  // the '%'
    const bool suppress = *f == '*';
    if (suppress) ++f;
    int width = -1;
    if (*f >= '0' && *f <= '9') {
      int digitCount = 0;
      width = TextFormat_ReadDecimal(f, &digitCount);
      f += digitCount;
      if (width <= 0) break;  // a width of 0 ends the scan
    }
    int size = SizeNone;
    if (*f == 'h' || *f == 'H') {
      size = Size16;
      ++f;
    } else if (*f == 'l' || *f == 'L') {
      size = SizeLong;
      ++f;
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      size = Size64;
      f += 3;
    }
    const uint32_t letter = *f;
    if (letter == 0) break;
    ++f;
    bool stored = true;
    switch (letter) {
      case 'd': case 'D': case 'u': case 'U': case 'x': case 'X': case 'o': case 'O': case 'i': case 'I':
        stored = ScanInteger(s, letter, width, size == SizeLong ? SizeNone : size, suppress);
        break;
      case 'e': case 'f': case 'g': case 'E': case 'F': case 'G':
        stored = ScanFloat(s, width, size, suppress);
        break;
      case 'c': case 'C':
        ScanChars(s, width, letter == 'C', suppress);
        break;
      case 's': case 'S':
        if (!s.SkipSpaces()) {
          stored = false;
          break;
        }
        ScanRun(s, width, letter == 'S', suppress, [](uint32_t code) { return !IsScanSpace(code); });
        break;
      case '[': {
        if (size != SizeNone) {
          stored = false;
          break;
        }
        const bool invert = *f == '^';
        if (invert) ++f;
        uint32_t members[kMaxSetMembers + 1];
        int memberCount = 0;
        const uint32_t* first = f;
        for (; *f != 0 && *f != ']'; ++f) {
          if (*f == '-' && f != first && f[1] != ']' && f[1] != 0) {
            // A range of single bytes between the low bytes of its neighbours.
            uint32_t low = f[-1] & 0xFF, high = f[1] & 0xFF;
            if (low > high) std::swap(low, high);
            for (uint32_t b = low; b <= high && memberCount < kMaxSetMembers; ++b) members[memberCount++] = b;
            ++f;  // the upper neighbour is in the range already
            continue;
          }
          if (memberCount < kMaxSetMembers) members[memberCount++] = *f;
        }
        if (*f == 0) {  // the format ended inside the set
          stored = false;
          break;
        }
        ++f;  // the ']'
        if (!s.SkipSpaces()) {
          stored = false;
          break;
        }
        ScanRun(s, width, false, suppress, [&](uint32_t code) {
          const uint32_t narrow = s.ToNarrow(code);
          bool member = false;
          for (int i = 0; i < memberCount && !member; ++i) member = members[i] == narrow;
          return member != invert;
        });
        break;
      }
      default:
        // An unknown letter counts as a field and starts the literal text
        // that follows.
        --f;
        break;
    }
    if (!stored) break;
    if (!suppress) ++count;
  }
  va_end(s.Args);
  TextCodeArea_Release(&area);
  if (s.AtEnd() && count == 0) return -1;
  return count;
}

int FileHandle_VScanf(int handle, const char* format, va_list args) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file) return -1;
  return FileText_Scan(file, format, args);
}

int FileHandle_Scanf(int handle, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = FileHandle_VScanf(handle, format, args);
  va_end(args);
  return result;
}
