// Korvan: the default-encoding forms of the string functions and the
// current-directory functions. Leans on KvChar and the WinAPI_ wrappers.
#include "KvCharDefault.h"

#include "KvWinAPIWrap.h"

// Builds one forwarding function: the prefix is pasted onto the name, and the default encoding is
// put in front of the argument list once its parentheses are stripped. The encoding getter runs on
// each call, so nothing here holds on to an earlier default. The cast gives the result the type of
// the listed function.
#define KV_DEFINE_FORWARD(prefix, encoding, result, name, params, args)                          \
  result prefix##_##name params {                                                                  \
    return static_cast<result>(Text_##name(encoding(), KV_STRIP_PARENS args));                     \
  }
#define KV_DEFINE_NARROW(result, name, params, args) KV_DEFINE_FORWARD(Narrow, GetNarrowEncoding, result, name, params, args)
#define KV_DEFINE_WIDE(result, name, params, args) KV_DEFINE_FORWARD(Wide, GetWideEncoding, result, name, params, args)
// Uses the narrow getter, so the Generic functions work in the same encoding as the Narrow ones.
#define KV_DEFINE_GENERIC(result, name, params, args) KV_DEFINE_FORWARD(Generic, GetNarrowEncoding, result, name, params, args)
KV_NARROW_FUNCTIONS(KV_DEFINE_NARROW)
KV_WIDE_FUNCTIONS(KV_DEFINE_WIDE)
KV_GENERIC_FUNCTIONS(KV_DEFINE_GENERIC)
#undef KV_DEFINE_NARROW
#undef KV_DEFINE_WIDE
#undef KV_DEFINE_GENERIC
#undef KV_DEFINE_FORWARD

// ---------------------------------------------------------------- formatted text

int Narrow_VFormat(char* buffer, int size, const char* format, va_list args) {
  TextEncodingId narrow = GetNarrowEncoding();
  // The encoding of the text goes first with flag 0, followed by the narrow and wide defaults in
  // that order.
  return Text_VFormat(narrow, 0, narrow, GetWideEncoding(), buffer, size, format, args);
}

// Takes no size, so the caller must supply a buffer large enough for the whole result.
int Narrow_VFormatUnbounded(char* buffer, const char* format, va_list args) {
  TextEncodingId narrow = GetNarrowEncoding();
  return Text_VFormatUnbounded(narrow, 0, narrow, GetWideEncoding(), buffer, format, args);
}

int Wide_VFormat(char16_t* buffer, int size, const char16_t* format, va_list args) {
  TextEncodingId wide = GetWideEncoding();
  // Only the leading encoding and the flag, 1 here, differ from the narrow form; the narrow and
  // wide defaults keep their order.
  return Text_VFormat(wide, 1, GetNarrowEncoding(), wide, buffer, size, format, args);
}

int Wide_VFormatUnbounded(char16_t* buffer, const char16_t* format, va_list args) {
  TextEncodingId wide = GetWideEncoding();
  return Text_VFormatUnbounded(wide, 1, GetNarrowEncoding(), wide, buffer, format, args);
}

int Generic_VFormat(char* buffer, int size, const char* format, va_list args) {
  return Narrow_VFormat(buffer, size, format, args);
}

int Generic_VFormatUnbounded(char* buffer, const char* format, va_list args) {
  return Narrow_VFormatUnbounded(buffer, format, args);
}

int Generic_VScan(const char* text, const char* format, va_list args) {
  TextEncodingId narrow = GetNarrowEncoding();
  return Text_VScan(narrow, 0, narrow, GetWideEncoding(), text, format, args);
}

int Narrow_Format(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is held in a local so that va_end runs before the return.
  int result = Narrow_VFormat(buffer, size, format, args);
  va_end(args);
  return result;
}

int Narrow_FormatUnbounded(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Narrow_VFormatUnbounded(buffer, format, args);
  va_end(args);
  return result;
}

int Wide_Format(char16_t* buffer, int size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Wide_VFormat(buffer, size, format, args);
  va_end(args);
  return result;
}

int Wide_FormatUnbounded(char16_t* buffer, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Wide_VFormatUnbounded(buffer, format, args);
  va_end(args);
  return result;
}

int Generic_Format(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Generic_VFormat(buffer, size, format, args);
  va_end(args);
  return result;
}

int Generic_FormatUnbounded(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Generic_VFormatUnbounded(buffer, format, args);
  va_end(args);
  return result;
}

int Generic_Scan(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = Generic_VScan(text, format, args);
  va_end(args);
  return result;
}

// ---------------------------------------------------------------- current directory

namespace {

constexpr int kDirUnits = 1024;  // 2048 bytes: 1023 units and the terminator

// Returns 0 on success and -1 for a null path, a path that does not fit or a failed system call.
int CharDefault_SetCurrentDir(const void* path, TextEncodingId encoding) {
  EnsureWinApiTable();
  if (path == nullptr) return -1;
  char16_t wide[kDirUnits];
  // With no destination, this pass only measures, terminator included. Writing straight away could
  // shorten the path unnoticed, because the converters leave out characters that do not fit. A
  // path of 1023 ASCII characters needs 2048 bytes and passes; one more needs 2050 and is refused.
  int64_t needed = Text_Convert(path, -1, encoding, nullptr, 0, KV_ENCODING_UTF16LE);
  if (needed <= 0 || needed > static_cast<int64_t>(sizeof wide)) return -1;
  Text_Convert(path, -1, encoding, wide, sizeof wide, KV_ENCODING_UTF16LE);
  // Windows reports success as nonzero, the reverse of this function's result. The current
  // directory belongs to the process, so the change affects all its threads.
  return WinAPI_SetCurrentDirectoryW(wide) != 0 ? 0 : -1;
}

// Returns the buffer on success, otherwise null.
void* CharDefault_GetCurrentDir(void* buffer, uint64_t bufferBytes, TextEncodingId encoding) {
  EnsureWinApiTable();
  if (buffer == nullptr) return nullptr;
  char16_t wide[kDirUnits];
  DWORD written = WinAPI_GetCurrentDirectoryW(kDirUnits, wide);
  int unitBytes = Text_UnitBytes(encoding);
  // Windows returns 0 on failure, the length without terminator on success, and the required size
  // with terminator when the buffer is too small. So 1023 is the longest complete path, and 1024
  // or more means it was not stored.
  if (written > 0 && written < static_cast<DWORD>(kDirUnits)) {
    int64_t needed = Text_Convert(wide, -1, KV_ENCODING_UTF16LE, nullptr, 0, encoding);
    // The needed size includes the terminator: a path of 7 ASCII characters takes 8 bytes in UTF-8
    // but 16 in UTF-16.
    if (needed > 0 && static_cast<uint64_t>(needed) <= bufferBytes) {
      Text_Convert(wide, -1, KV_ENCODING_UTF16LE, buffer, bufferBytes, encoding);
      return buffer;
    }
  }
  // Unreadable or too long: an empty text rather than a cut path.
  if (unitBytes > 0 && bufferBytes >= static_cast<uint64_t>(unitBytes)) {
    // Clears one whole code unit, since the terminator is as wide as the unit.
    for (int i = 0; i < unitBytes; ++i) static_cast<uint8_t*>(buffer)[i] = 0;
  }
  return nullptr;
}

}  // namespace

int Narrow_SetCurrentDir(const char* path) { return CharDefault_SetCurrentDir(path, GetNarrowEncoding()); }

int Wide_SetCurrentDir(const char16_t* path) { return CharDefault_SetCurrentDir(path, GetWideEncoding()); }

char* Narrow_GetCurrentDir(char* buffer, uint64_t bufferBytes) {
  return static_cast<char*>(CharDefault_GetCurrentDir(buffer, bufferBytes, GetNarrowEncoding()));
}

// The size is in bytes, not char16_t units: an array of 260 units is passed as 520.
char16_t* Wide_GetCurrentDir(char16_t* buffer, uint64_t bufferBytes) {
  return static_cast<char16_t*>(CharDefault_GetCurrentDir(buffer, bufferBytes, GetWideEncoding()));
}
