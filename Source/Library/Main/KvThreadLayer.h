// Korvan: locks and threads. Every lock of the library is a
// DebugCriticalSection that remembers its last locker; threads made by
// StartThread park until their first WakeThread.
#pragma once

#include <windows.h>

#include <cstdint>

struct DebugCriticalSection {
  CRITICAL_SECTION Section;
  char LastFile[512];     // source path of the last locker, at most 511 bytes
  int32_t LastLine;
  uint32_t LastThreadId;
};

struct ThreadRecord;
typedef void (*ThreadStartFunction)(ThreadRecord* record, void* userData);

struct ThreadRecord {
  ThreadStartFunction StartFunction;
  void* UserData;
  HANDLE OsThread;   // null while no thread exists
  uint32_t ThreadId;
};

int InitLock(DebugCriticalSection* lock);
int DeleteLock(DebugCriticalSection* lock);
int EnterLock(DebugCriticalSection* lock, const char* sourceFile, int line);
int LeaveLock(DebugCriticalSection* lock);

// 0, or -1 when no thread was created.
int StartThread(ThreadRecord* record, ThreadStartFunction function, void* userData);
void CloseThread(ThreadRecord* record);
int IsThreadValid(const ThreadRecord* record);
uint32_t GetThreadRecordId(const ThreadRecord* record);
uint32_t CurrentThreadId();
// 1 when the thread was parked and now runs, 0 when it was not parked.
int WakeThread(ThreadRecord* record);
// Parks the calling thread until another thread wakes it.
int SuspendSelf();
// Levels 0 lowest, 1 below normal, 2 normal, 3 highest; others are ignored.
void SetThreadLevel(ThreadRecord* record, int level);
void SleepMs(uint32_t milliseconds);
