// Korvan: the application shell's clock, date, last error and load mode.
// Leans on the WinApiTable (timeGetTime, GetLocalTime) and the text
// conversion of KvChar.
#include "KvSystem.h"

#include "KvChar.h"
#include "KvThreadLayer.h"
#include "KvWinAPI.h"

namespace {

struct SystemState {
  int LastErrorCode;
  char16_t LastErrorText[KV_LAST_ERROR_TEXT_BYTES / 2];
  int AsyncLoadMode;
};

SystemState g_system;

// Guards the last error, which any thread's failing log call may record.
DebugCriticalSection* System_LastErrorLock() {
  static DebugCriticalSection lock;
  static const int ready = InitLock(&lock);  // once, thread-safe
  (void)ready;
  return &lock;
}

}  // namespace

int ClockMs() {
  EnsureWinApiTable();
  if (WinApi.timeGetTime == nullptr) return -1;
  return static_cast<int>(WinApi.timeGetTime() & 0x7FFFFFFFu);
}

int QueryDateTime(DateTimeRecord* dateTime) {
  EnsureWinApiTable();
  SYSTEMTIME now{};
  if (WinApi.GetLocalTime != nullptr) WinApi.GetLocalTime(&now);
  dateTime->Year = now.wYear;
  dateTime->Month = now.wMonth;
  dateTime->Day = now.wDay;
  dateTime->Hour = now.wHour;
  dateTime->Minute = now.wMinute;
  dateTime->Second = now.wSecond;
  return 0;
}

int RecordLastError(int code, const char16_t* message) {
  DebugCriticalSection* lock = System_LastErrorLock();
  EnterLock(lock, __FILE__, __LINE__);
  g_system.LastErrorCode = code;
  g_system.LastErrorText[0] = 0;
  if (message != nullptr) {
    TextEncodingId wide = GetWideEncoding();
    Text_Convert(message, -1, wide, g_system.LastErrorText, sizeof g_system.LastErrorText, wide);
  }
  LeaveLock(lock);
  return 0;
}

int GetLastErrorCode() { return g_system.LastErrorCode; }

int CopyLastErrorText(void* buffer, int bufferBytes) {
  if (buffer == nullptr || bufferBytes <= 0) return 0;
  DebugCriticalSection* lock = System_LastErrorLock();
  EnterLock(lock, __FILE__, __LINE__);
  Text_Convert(g_system.LastErrorText, -1, GetWideEncoding(), buffer, static_cast<uint64_t>(bufferBytes),
               GetNarrowEncoding());
  LeaveLock(lock);
  return 0;
}

int SetAsyncLoadMode(int flag) {
  g_system.AsyncLoadMode = flag;
  return 0;
}

int IsAsyncLoadMode() { return g_system.AsyncLoadMode != 0 ? 1 : 0; }
