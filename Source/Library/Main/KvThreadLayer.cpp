// Korvan: locks and threads over the Win32 table.
#include "KvThreadLayer.h"

#include "KvWinAPI.h"

#include <cstring>

namespace {

DWORD WINAPI ThreadEntry(LPVOID argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  EnsureWinApiTable();
  // Park until the creator (or someone) wakes us for the first time.
  WinApi.SuspendThread(WinApi.GetCurrentThread());
  record->StartFunction(record, record->UserData);
  WinApi.ExitThread(0);
  return 0;
}

}  // namespace

int InitLock(DebugCriticalSection* lock) {
  EnsureWinApiTable();
  WinApi.InitializeCriticalSection(&lock->Section);
  std::memset(lock->LastFile, 0, sizeof lock->LastFile);
  return 0;
}

int DeleteLock(DebugCriticalSection* lock) {
  EnsureWinApiTable();
  WinApi.DeleteCriticalSection(&lock->Section);
  return 0;
}

int EnterLock(DebugCriticalSection* lock, const char* sourceFile, int line) {
  EnsureWinApiTable();
  // Read before blocking, so the recorded id is always the holder's.
  DWORD threadId = WinApi.GetCurrentThreadId();
  WinApi.EnterCriticalSection(&lock->Section);
  // Every allocation passes here twice (allocator and heap lock): the path is
  // measured and copied with the C library's word-wide routines.
  size_t length = strnlen(sourceFile, sizeof lock->LastFile - 1);
  std::memcpy(lock->LastFile, sourceFile, length);
  lock->LastFile[length] = 0;
  lock->LastThreadId = threadId;
  lock->LastLine = line;
  return 0;
}

int LeaveLock(DebugCriticalSection* lock) {
  EnsureWinApiTable();
  WinApi.LeaveCriticalSection(&lock->Section);
  return 0;
}

int StartThread(ThreadRecord* record, ThreadStartFunction function, void* userData) {
  EnsureWinApiTable();
  record->StartFunction = function;
  record->UserData = userData;
  DWORD threadId = 0;
  record->OsThread = WinApi.CreateThread(nullptr, 0, ThreadEntry, record, 0, &threadId);
  if (record->OsThread == nullptr) return -1;
  record->ThreadId = threadId;
  return 0;
}

void CloseThread(ThreadRecord* record) {
  EnsureWinApiTable();
  WinApi.CloseHandle(record->OsThread);
  record->OsThread = nullptr;
}

int IsThreadValid(const ThreadRecord* record) { return record->OsThread != nullptr ? 1 : 0; }

uint32_t GetThreadRecordId(const ThreadRecord* record) { return record->ThreadId; }

uint32_t CurrentThreadId() {
  EnsureWinApiTable();
  return WinApi.GetCurrentThreadId();
}

int WakeThread(ThreadRecord* record) {
  EnsureWinApiTable();
  // A failed resume (the thread is gone) counts as a wake, like a success.
  return WinApi.ResumeThread(record->OsThread) == 0 ? 0 : 1;
}

int SuspendSelf() {
  EnsureWinApiTable();
  return static_cast<int>(WinApi.SuspendThread(WinApi.GetCurrentThread()));
}

void SetThreadLevel(ThreadRecord* record, int level) {
  EnsureWinApiTable();
  static const int kPriorities[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                                    THREAD_PRIORITY_HIGHEST};
  if (level < 0 || level > 3) return;
  WinApi.SetThreadPriority(record->OsThread, kPriorities[level]);
}

void SleepMs(uint32_t milliseconds) {
  EnsureWinApiTable();
  WinApi.Sleep(milliseconds);
}
