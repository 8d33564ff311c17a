// Korvan: the default-encoding forms of the string functions and the
// current-directory functions. Leans on KvChar and the WinAPI_ wrappers.
#include "KvCharDefault.h"

#include "KvWinAPIWrap.h"

#define KV_DEFINE_FORWARD(prefix, encoding, result, name, params, args)                          \
  result prefix##_##name params {                                                                  \
    return static_cast<result>(Text_##name(encoding(), KV_STRIP_PARENS args));                     \
  }
#define KV_DEFINE_NARROW(result, name, params, args) KV_DEFINE_FORWARD(Narrow, GetNarrowEncoding, result, name, params, args)
#define KV_DEFINE_WIDE(result, name, params, args) KV_DEFINE_FORWARD(Wide, GetWideEncoding, result, name, params, args)
#define KV_DEFINE_GENERIC(result, name, params, args) KV_DEFINE_FORWARD(Generic, GetNarrowEncoding, result, name, params, args)
KV_NARROW_FUNCTIONS(KV_DEFINE_NARROW)
KV_WIDE_FUNCTIONS(KV_DEFINE_WIDE)
KV_GENERIC_FUNCTIONS(KV_DEFINE_GENERIC)
#undef KV_DEFINE_NARROW
#undef KV_DEFINE_WIDE
#undef KV_DEFINE_GENERIC
#undef KV_DEFINE_FORWARD

namespace {

constexpr int kDirUnits = 1024;  // 2048 bytes: 1023 units and the terminator

int CharDefault_SetCurrentDir(const void* path, TextEncodingId encoding) {
  EnsureWinApiTable();
  if (path == nullptr) return -1;
  char16_t wide[kDirUnits];
  int64_t needed = Text_Convert(path, -1, encoding, nullptr, 0, KV_ENCODING_UTF16LE);
  if (needed <= 0 || needed > static_cast<int64_t>(sizeof wide)) return -1;
  Text_Convert(path, -1, encoding, wide, sizeof wide, KV_ENCODING_UTF16LE);
  return WinAPI_SetCurrentDirectoryW(wide) != 0 ? 0 : -1;
}

void* CharDefault_GetCurrentDir(void* buffer, uint64_t bufferBytes, TextEncodingId encoding) {
  EnsureWinApiTable();
  if (buffer == nullptr) return nullptr;
  char16_t wide[kDirUnits];
  DWORD written = WinAPI_GetCurrentDirectoryW(kDirUnits, wide);
  int unitBytes = Text_UnitBytes(encoding);
  if (written > 0 && written < static_cast<DWORD>(kDirUnits)) {
    int64_t needed = Text_Convert(wide, -1, KV_ENCODING_UTF16LE, nullptr, 0, encoding);
    if (needed > 0 && static_cast<uint64_t>(needed) <= bufferBytes) {
      Text_Convert(wide, -1, KV_ENCODING_UTF16LE, buffer, bufferBytes, encoding);
      return buffer;
    }
  }
  // Unreadable or too long: an empty text rather than a cut path.
  if (unitBytes > 0 && bufferBytes >= static_cast<uint64_t>(unitBytes)) {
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

char16_t* Wide_GetCurrentDir(char16_t* buffer, uint64_t bufferBytes) {
  return static_cast<char16_t*>(CharDefault_GetCurrentDir(buffer, bufferBytes, GetWideEncoding()));
}
