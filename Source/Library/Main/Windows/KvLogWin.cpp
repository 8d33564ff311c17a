// Korvan: the log's Windows writer. Leans on the WinAPI_ wrappers for the
// file and the debugger output, and on KvChar for the UTF-8 conversion.
#include "KvLogWin.h"
#include "KvWindow.h"

#include "KvChar.h"
#include "KvMemory.h"
#include "KvWinAPIWrap.h"

int LogPlatform_Open(const char16_t* path) {
  EnsureWinApiTable();
  // Another copy of the program running in this folder keeps its log: this
  // one, refused or allowed to run beside it, adds its lines to the end.
  if (IsOtherCopyRunning()) return 0;
  WinAPI_DeleteFileW(path);
  HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return 0;
  static const uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  DWORD written = 0;
  WinApi.WriteFile(file, kByteOrderMark, sizeof kByteOrderMark, &written, nullptr);
  WinApi.CloseHandle(file);
  return 0;
}

int LogPlatform_Write(const char16_t* path, const char16_t* line) {
  EnsureWinApiTable();
  if (WinApi.WinmmModule == nullptr) return -1;
  HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return 0;
  WinApi.SetFilePointer(file, 0, nullptr, FILE_END);

  // 8 bytes a unit is more than UTF-8 needs; short lines stay on the stack.
  TextEncodingId wide = GetWideEncoding();
  int units = Text_Length(wide, line);
  uint64_t size = static_cast<uint64_t>(units) * 8 + 8;
  uint8_t stack[1024];
  uint8_t* buffer = stack;
  if (size > 1023) {
    buffer = static_cast<uint8_t*>(TrackedAlloc(size, __FILE__, __LINE__));
    if (buffer == nullptr) {
      WinApi.CloseHandle(file);
      return -1;
    }
  } else {
    size = sizeof stack;
  }
  int64_t bytes = Text_Convert(line, units, wide, buffer, size, KV_ENCODING_UTF8);
  if (bytes - 1 >= 1) {
    DWORD written = 0;
    WinApi.WriteFile(file, buffer, static_cast<DWORD>(bytes - 1), &written, nullptr);
  }
  if (buffer != stack) TrackedFree(buffer);

  WinAPI_OutputDebugStringW(line);
  WinApi.CloseHandle(file);
  return 0;
}

int LogPlatform_Close() { return 0; }
