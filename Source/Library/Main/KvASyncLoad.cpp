// Korvan: the asynchronous-load system: the request table, the pool of load
// threads with its runner, calls posted to the main thread, packed arguments.
// Leans on KvMemory, KvThreadLayer, KvLog and KvSystem (clock, message pump).
#include "KvASyncLoad.h"

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

#include <array>
#include <climits>
#include <cstring>
#include <utility>

LoadSystemState LoadSystem;

namespace {

#define KV_LOAD_LOCK() EnterLock(&LoadSystem.Lock, __FILE__, __LINE__)
#define KV_LOAD_UNLOCK() LeaveLock(&LoadSystem.Lock)

constexpr int kRunnerIndex = KV_LOAD_WORKER_COUNT;

// Fields that threads poll without the lock.
int32_t Load_Read(const int32_t* field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }
void Load_Write(int32_t* field, int32_t value) { __atomic_store_n(field, value, __ATOMIC_RELEASE); }

void LoadThreadMain(int index);

// One distinct entry per load thread, so that a debugger tells them apart.
template <int Index>
void LoadThreadEntry(ThreadRecord*, void*) {
  LoadThreadMain(Index);
}

template <int... Indices>
constexpr std::array<ThreadStartFunction, sizeof...(Indices)> Load_EntryTable(std::integer_sequence<int, Indices...>) {
  return {&LoadThreadEntry<Indices>...};
}

constexpr auto kThreadEntries = Load_EntryTable(std::make_integer_sequence<int, KV_LOAD_THREAD_COUNT>());

// Under the lock: the queued request no thread has taken, oldest first; of
// equal times the one in the higher slot.
LoadRequest* Load_OldestUnclaimed() {
  LoadRequest* best = nullptr;
  for (int slot = 0; slot < LoadSystem.TableEnd; ++slot) {
    LoadRequest* request = LoadSystem.Requests[slot];
    if (request != nullptr && request->Running == 0 && (best == nullptr || request->QueueTime <= best->QueueTime)) {
      best = request;
    }
  }
  return best;
}

// Under the lock: a thread decided to park (it suspends itself after leaving).
void Load_MarkParked(LoadWorker* worker) {
  Load_Write(&worker->Suspended, 1);
  worker->SuspendTime = ClockMs();
  --LoadSystem.RunningCount;
}

// Under the lock: the accounting of a thread that was just woken.
void Load_MarkWoken(LoadWorker* worker) {
  if (worker->SuspendedForCall != 0) {
    worker->SuspendedForCall = 0;
    --LoadSystem.SuspendedForCallCount;
  }
  Load_Write(&worker->Suspended, 0);
  ++LoadSystem.RunningCount;
}

// Wakes a thread that has decided to park and will do so at once.
void Load_WakeWhenParked(LoadWorker* worker) {
  while (WakeThread(&worker->Thread) == 0) SleepMs(0);
}

void LoadThreadMain(int index) {
  LoadWorker* self = &LoadSystem.Threads[index];
  const bool runner = index == kRunnerIndex;
  while (Load_Read(&LoadSystem.StopRequest) == 0) {
    bool look = runner ? Load_Read(&LoadSystem.RunnerJobPending) != 0 : Load_Read(&LoadSystem.TableEnd) != 0;
    if (look) {
      KV_LOAD_LOCK();
      LoadRequest* request = nullptr;
      if (runner) {
        if (LoadSystem.RunnerJobPending != 0) {
          request = LoadSystem.Requests[LoadSystem.RunnerJobSlot];
          if (request == nullptr) Load_Write(&LoadSystem.RunnerJobPending, 0);
        }
      } else {
        request = Load_OldestUnclaimed();
        if (request != nullptr) {
          request->Running = 1;
          --LoadSystem.UnclaimedCount;
        }
      }
      if (request != nullptr) {
        self->Busy = 1;
        self->CurrentRequest = request;
        KV_LOAD_UNLOCK();
        request->Process(request);
        KV_LOAD_LOCK();
        DeleteLoadRequest(request->Slot, 0);
        self->Busy = 0;
        self->CurrentRequest = nullptr;
        if (runner) Load_Write(&LoadSystem.RunnerJobPending, 0);
        KV_LOAD_UNLOCK();
        continue;
      }
      KV_LOAD_UNLOCK();
      WakeLoadThreads(1);  // this thread is about to give up its place
    }
    KV_LOAD_LOCK();
    Load_MarkParked(self);
    KV_LOAD_UNLOCK();
    SuspendSelf();
  }
  KV_LOAD_LOCK();
  Load_Write(&self->Terminated, 1);
  --LoadSystem.RunningCount;
  KV_LOAD_UNLOCK();
}

int Load_CheckSlot(int slot) { return slot >= 0 && slot < KV_LOAD_REQUEST_MAX ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------- system

int InitLoadSystem(uint64_t mainThreadId) {
  if (LoadSystem.Initialised != 0) return -1;
  LogWriteUtf16(u"非同期読み込み処理の初期化...");
  LoadSystem.MainThreadId = mainThreadId;
  InitLock(&LoadSystem.Lock);
  Load_Write(&LoadSystem.Initialised, 1);
  LogWriteUtf16(u"成功\n");
  return 0;
}

int StartLoadThreads(int processorCount) {
  if (LoadSystem.Initialised == 0) return -1;
  KV_LOAD_LOCK();
  for (const LoadWorker& worker : LoadSystem.Threads) {
    if (IsThreadValid(&worker.Thread) != 0) {  // already started
      KV_LOAD_UNLOCK();
      return -1;
    }
  }
  LoadSystem.WorkerCount = KV_LOAD_WORKER_COUNT;
  if (LoadSystem.AllowedWorkers != 0) {
    SetLoadThreadCount(LoadSystem.AllowedWorkers);
  } else {
    LoadSystem.AllowedWorkers = processorCount - 1 < 1 ? 1 : processorCount - 1;
  }
  std::memset(static_cast<void*>(LoadSystem.Threads), 0, sizeof LoadSystem.Threads);
  LoadSystem.RunningCount = 0;
  LoadSystem.SuspendedForCallCount = 0;
  KV_LOAD_UNLOCK();

  for (int i = 0; i < KV_LOAD_THREAD_COUNT; ++i) {
    LoadWorker* worker = &LoadSystem.Threads[i];
    if (StartThread(&worker->Thread, kThreadEntries[i], nullptr) != 0) return -1;
    SetThreadLevel(&worker->Thread, i == kRunnerIndex ? 2 : 1);
    // Every new thread parks itself before its first step.
    KV_LOAD_LOCK();
    worker->Suspended = 1;
    worker->SuspendTime = ClockMs();
    KV_LOAD_UNLOCK();
  }
  SleepMs(16);
  return 0;
}

int SetLoadThreadCount(int count) {
  if (LoadSystem.Initialised == 0) {
    LoadSystem.AllowedWorkers = count;  // applied, clamped, when the threads start
    return 0;
  }
  KV_LOAD_LOCK();
  int limit = LoadSystem.WorkerCount > 0 ? LoadSystem.WorkerCount : KV_LOAD_WORKER_COUNT;
  LoadSystem.AllowedWorkers = count < 1 ? 1 : (count > limit ? limit : count);
  KV_LOAD_UNLOCK();
  return 0;
}

int StopLoadThreads() {
  if (LoadSystem.Initialised == 0) return 0;
  Load_Write(&LoadSystem.StopRequest, 1);
  for (int i = 0; i < KV_LOAD_WORKER_COUNT; ++i) {
    LoadWorker* worker = &LoadSystem.Threads[i];
    if (IsThreadValid(&worker->Thread) == 0) continue;
    while (Load_Read(&worker->Terminated) == 0) {
      ServeMainThreadCalls();
      if (Load_Read(&LoadSystem.RunningCount) == 0) WakeLoadThreads(0);
      SleepMs(1);
    }
    CloseThread(&worker->Thread);
  }
  // The runner ends too, so that a restart does not leave a parked thread
  // behind for good. It is idle here: shut-down has drained the queue.
  LoadWorker* runner = &LoadSystem.Threads[kRunnerIndex];
  if (IsThreadValid(&runner->Thread) != 0) {
    KV_LOAD_LOCK();
    bool parked = runner->Suspended != 0 && runner->Terminated == 0;
    if (parked) Load_MarkWoken(runner);
    KV_LOAD_UNLOCK();
    if (parked) Load_WakeWhenParked(runner);
    while (Load_Read(&runner->Terminated) == 0) {
      ServeMainThreadCalls();
      SleepMs(1);
    }
    CloseThread(&runner->Thread);
  }
  Load_Write(&LoadSystem.StopRequest, 0);
  return 0;
}

int TermLoadSystem() {
  if (LoadSystem.Initialised == 0) return -1;
  // Requests nobody ran any more are freed with the system.
  KV_LOAD_LOCK();
  for (int slot = 0; slot < LoadSystem.TableEnd; ++slot) {
    if (LoadSystem.Requests[slot] != nullptr) DeleteLoadRequest(slot, 0);
  }
  LoadSystem.MainQueueCount = 0;
  KV_LOAD_UNLOCK();
  DeleteLock(&LoadSystem.Lock);
  Load_Write(&LoadSystem.Initialised, 0);
  return 0;
}

int IsMainThread() { return CurrentThreadId() == LoadSystem.MainThreadId ? 1 : 0; }

// ---------------------------------------------------------------- requests

LoadRequest* AllocLoadRequest(int argBytes) {
  if (argBytes < 0) return nullptr;  // a pack refused an argument
  auto* request = static_cast<LoadRequest*>(KV_ALLOC(sizeof(LoadRequest) + static_cast<uint64_t>(argBytes)));
  if (request == nullptr) {
    LogPrintfUtf16(u"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました",
                   argBytes + static_cast<int>(sizeof(LoadRequest)));
    return nullptr;
  }
  request->DoneFlag = nullptr;
  request->Process = nullptr;
  request->ArgBytes = argBytes;
  return request;
}

int QueueLoadRequest(LoadRequest* request) {
  if (LoadSystem.Initialised == 0 || request == nullptr || request->Process == nullptr) return -1;
  KV_LOAD_LOCK();
  if (LoadSystem.QueuedCount >= KV_LOAD_REQUEST_MAX) {
    KV_LOAD_UNLOCK();
    LogWriteUtf16(u"非同期読み込みデータの数が許容量を越えました終了します");
    return -1;
  }
  int slot = LoadSystem.TableEnd;
  if (slot >= KV_LOAD_REQUEST_MAX) {
    for (slot = 0; LoadSystem.Requests[slot] != nullptr; ++slot) {
    }
  }
  request->Slot = slot;
  request->Running = 0;
  request->DoneFlag = nullptr;
  request->QueueTime = ClockMs();
  request->HandleCount = 0;
  if (slot == LoadSystem.TableEnd) Load_Write(&LoadSystem.TableEnd, slot + 1);
  LoadSystem.Requests[slot] = request;
  ++LoadSystem.QueuedCount;
  ++LoadSystem.UnclaimedCount;
  WakeLoadThreads(0);
  KV_LOAD_UNLOCK();
  return slot;
}

int DeleteLoadRequest(int slot, int onlyWhenIdle) {
  if (LoadSystem.Initialised == 0 || Load_CheckSlot(slot) == 0) return -1;
  KV_LOAD_LOCK();
  LoadRequest* request = LoadSystem.Requests[slot];
  if (request == nullptr) {
    KV_LOAD_UNLOCK();
    return -1;
  }
  if (onlyWhenIdle != 0 && request->Running != 0) {
    KV_LOAD_UNLOCK();
    return -2;
  }
  if (request->DoneFlag != nullptr) Load_Write(request->DoneFlag, 1);
  if (request->Running == 0) --LoadSystem.UnclaimedCount;
  --LoadSystem.QueuedCount;
  LoadSystem.Requests[slot] = nullptr;
  int end = LoadSystem.TableEnd;
  while (end > 0 && LoadSystem.Requests[end - 1] == nullptr) --end;
  Load_Write(&LoadSystem.TableEnd, end);
  TrackedFree(request);
  KV_LOAD_UNLOCK();
  return 0;
}

int GetPendingLoadCount() {
  if (LoadSystem.Initialised == 0) return 0;
  KV_LOAD_LOCK();
  int count = LoadSystem.QueuedCount;
  KV_LOAD_UNLOCK();
  return count;
}

int CompleteLoadNow(int slot) {
  if (LoadSystem.Initialised == 0 || IsMainThread() == 0 || Load_CheckSlot(slot) == 0) return -1;
  LoadWorker* runner = &LoadSystem.Threads[kRunnerIndex];
  for (;;) {
    KV_LOAD_LOCK();
    LoadRequest* request = LoadSystem.Requests[slot];
    if (request == nullptr) {
      KV_LOAD_UNLOCK();
      return -1;
    }
    if (request->Running != 0) {
      // An outer wait of the main thread already watches this request.
      if (request->DoneFlag != nullptr) {
        KV_LOAD_UNLOCK();
        return -1;
      }
      int32_t done = 0;
      request->DoneFlag = &done;
      KV_LOAD_UNLOCK();
      while (Load_Read(&done) == 0) {
        ServeMainThreadCalls();
        SleepMs(0);
      }
      return 0;
    }
    // The runner serves one job at a time: a call made while the main thread
    // waits for an outer job (from a message handler or a posted call) must
    // not take it from that job.
    if (LoadSystem.RunnerJobPending != 0 || IsThreadValid(&runner->Thread) == 0 || runner->Terminated != 0) {
      KV_LOAD_UNLOCK();
      return -1;
    }
    if (runner->Suspended != 0) {
      request->Running = 1;
      --LoadSystem.UnclaimedCount;
      LoadSystem.RunnerJobSlot = slot;
      Load_Write(&LoadSystem.RunnerJobPending, 1);
      Load_MarkWoken(runner);
      KV_LOAD_UNLOCK();
      break;
    }
    // Still on its way to parking after its previous job.
    KV_LOAD_UNLOCK();
    SleepMs(0);
  }
  Load_WakeWhenParked(runner);

  // The request runs at normal priority ahead of the queue while the main
  // thread keeps its window going and serves the runner's posted calls.
  while (Load_Read(&LoadSystem.RunnerJobPending) != 0 || Load_Read(&runner->Suspended) == 0) {
    if (RunMessagePump() != 0) return -1;  // the application is ending; the job is not done
    ServeMainThreadCalls();
    SleepMs(1);
  }
  return 0;
}

int Load_AttachHandle(int slot) {
  if (LoadSystem.Initialised == 0 || Load_CheckSlot(slot) == 0) return -1;
  KV_LOAD_LOCK();
  LoadRequest* request = LoadSystem.Requests[slot];
  if (request != nullptr) ++request->HandleCount;
  KV_LOAD_UNLOCK();
  return request != nullptr ? 0 : -1;
}

int Load_ReleaseHandle(int slot) {
  if (LoadSystem.Initialised == 0 || Load_CheckSlot(slot) == 0) return -1;
  KV_LOAD_LOCK();
  int result;
  LoadRequest* request = LoadSystem.Requests[slot];
  if (request == nullptr) {
    result = -1;
  } else if (request->Running != 0) {
    result = -2;
  } else if (--request->HandleCount > 0) {
    result = 1;  // other handles still wait on it: it stays queued
  } else {
    result = DeleteLoadRequest(slot, 1);
  }
  KV_LOAD_UNLOCK();
  return result;
}

// ---------------------------------------------------------------- main-thread calls

int CallOnMainThread(MainThreadRequest* request) {
  if (LoadSystem.Initialised == 0 || request == nullptr) return -1;
  KV_LOAD_LOCK();
  if (LoadSystem.MainQueueCount >= KV_MAIN_QUEUE_MAX) {
    KV_LOAD_UNLOCK();
    LogPrintfUtf16(u"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
    return -1;
  }
  uint32_t threadId = CurrentThreadId();
  int index = -1;
  for (int i = 0; i < KV_LOAD_THREAD_COUNT && index < 0; ++i) {
    const LoadWorker& worker = LoadSystem.Threads[i];
    if (IsThreadValid(&worker.Thread) != 0 && worker.Terminated == 0 && GetThreadRecordId(&worker.Thread) == threadId) index = i;
  }
  if (index < 0) {
    KV_LOAD_UNLOCK();
    LogPrintfUtf16(u"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
    return -1;
  }
  LoadWorker* self = &LoadSystem.Threads[index];
  request->Result = 0;
  request->WorkerIndex = index;
  LoadSystem.MainQueue[LoadSystem.MainQueueCount++] = request;
  self->WaitingForMain = 1;
  WakeLoadThreads(1);  // another thread may use the processor meanwhile
  Load_MarkParked(self);
  self->SuspendedForCall = 1;
  ++LoadSystem.SuspendedForCallCount;
  KV_LOAD_UNLOCK();
  SuspendSelf();
  return __atomic_load_n(&request->Result, __ATOMIC_ACQUIRE);
}

int ServeMainThreadCalls() {
  if (Load_Read(&LoadSystem.Initialised) == 0 || IsMainThread() == 0) return -1;
  KV_LOAD_LOCK();
  if (LoadSystem.MainQueueCount > 0) {
    int start = ClockMs();
    for (bool first = true; LoadSystem.MainQueueCount > 0; first = false) {
      if (!first && ClockMs() - start > 2) break;
      MainThreadRequest* request = LoadSystem.MainQueue[0];
      --LoadSystem.MainQueueCount;
      std::memmove(&LoadSystem.MainQueue[0], &LoadSystem.MainQueue[1],
                   sizeof(MainThreadRequest*) * static_cast<size_t>(LoadSystem.MainQueueCount));
      // Outside the load lock: the call may take handle locks, and the
      // handle locks come before the load lock.
      KV_LOAD_UNLOCK();
      int result = request->Function != nullptr ? request->Function(request) : -1;
      KV_LOAD_LOCK();
      __atomic_store_n(&request->Result, result, __ATOMIC_RELEASE);
      LoadSystem.Threads[request->WorkerIndex].WaitingForMain = 0;
      WakeLoadThreads(0);  // pass A wakes the poster
    }
  }

  // Keep workers going, up to one fewer than allowed, never more than there is work.
  int target = LoadSystem.AllowedWorkers == 1 ? 1 : LoadSystem.AllowedWorkers - 1;
  if (target > LoadSystem.QueuedCount) target = LoadSystem.QueuedCount;
  for (int missing = target - LoadSystem.RunningCount; LoadSystem.QueuedCount > 0 && missing > 0; --missing) {
    WakeLoadThreads(0);
  }
  // A poster whose wake found it not yet parked is woken now.
  if (LoadSystem.SuspendedForCallCount > 0) WakeLoadThreads(0);
  KV_LOAD_UNLOCK();
  return 0;
}

int WakeLoadThreads(int extraAllowance) {
  if (Load_Read(&LoadSystem.Initialised) == 0) return 0;
  KV_LOAD_LOCK();
  // Pass A: the first thread whose posted call has run.
  for (LoadWorker& worker : LoadSystem.Threads) {
    if (worker.Terminated == 0 && worker.Suspended != 0 && worker.Busy != 0 && worker.SuspendedForCall != 0 &&
        worker.WaitingForMain == 0) {
      if (WakeThread(&worker.Thread) != 0) {
        Load_MarkWoken(&worker);
        break;
      }
    }
  }
  if (LoadSystem.RunningCount >= LoadSystem.AllowedWorkers + extraAllowance) {
    KV_LOAD_UNLOCK();
    return 0;
  }

  // Pass B, workers only: a busy one whose call has run, oldest request
  // first; else the one parked longest, but only when there is a request to
  // take or the pool is stopping (an idle wake with nothing to do would
  // only hand the wake on and on).
  int lastFailed = -1;
  int failures = 0;
  for (;;) {
    LoadWorker* pick = nullptr;
    for (int i = 0; i < KV_LOAD_WORKER_COUNT; ++i) {
      LoadWorker* worker = &LoadSystem.Threads[i];
      if (worker->Terminated == 0 && worker->Suspended != 0 && worker->Busy != 0 && worker->WaitingForMain == 0 &&
          (pick == nullptr || worker->CurrentRequest->QueueTime < pick->CurrentRequest->QueueTime)) {
        pick = worker;
      }
    }
    if (pick == nullptr && (LoadSystem.UnclaimedCount > 0 || LoadSystem.StopRequest != 0)) {
      for (int i = 0; i < KV_LOAD_WORKER_COUNT; ++i) {
        LoadWorker* worker = &LoadSystem.Threads[i];
        if (worker->Terminated == 0 && worker->Suspended != 0 && worker->WaitingForMain == 0 &&
            (pick == nullptr || worker->SuspendTime < pick->SuspendTime)) {
          pick = worker;
        }
      }
    }
    if (pick == nullptr) break;
    if (WakeThread(&pick->Thread) != 0) {
      Load_MarkWoken(pick);
      break;
    }
    // Marked as parked but not suspended yet: try again, up to three times.
    int index = static_cast<int>(pick - LoadSystem.Threads);
    if (index == lastFailed) {
      if (++failures >= 3) break;
    } else {
      lastFailed = index;
      failures = 1;
    }
    SleepMs(0);
  }
  KV_LOAD_UNLOCK();
  return 0;
}

// ---------------------------------------------------------------- packed arguments

namespace {

// Writes (area set) or counts size bytes at the cursor. A refused cursor (-1)
// stays refused; so does one that would pass the int range.
void Pack_Bytes(void* area, int32_t* cursor, const void* data, int64_t size) {
  if (*cursor < 0) return;
  if (static_cast<int64_t>(*cursor) + size > INT32_MAX) {
    *cursor = -1;
    return;
  }
  if (area != nullptr && size > 0) std::memcpy(static_cast<uint8_t*>(area) + *cursor, data, static_cast<size_t>(size));
  *cursor += static_cast<int32_t>(size);
}

template <typename T>
void Pack_Value(void* area, int32_t* cursor, T value) {
  Pack_Bytes(area, cursor, &value, sizeof value);
}

template <typename T>
T Unpack_Value(const void* area, int32_t* cursor) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(area) + *cursor, sizeof value);
  *cursor += static_cast<int32_t>(sizeof value);
  return value;
}

// Writes the 16-bit length L (which counts itself) and the body.
int Pack_Counted(void* area, int32_t* cursor, const void* body, int64_t bodyBytes) {
  uint16_t length = static_cast<uint16_t>(bodyBytes + 2);
  Pack_Value(area, cursor, length);
  Pack_Bytes(area, cursor, body, bodyBytes);
  return *cursor < 0 ? -1 : length;
}

}  // namespace

void PackLoadArgByte(void* area, int32_t* cursor, uint8_t value) { Pack_Value(area, cursor, value); }
void PackLoadArgInt(void* area, int32_t* cursor, int32_t value) { Pack_Value(area, cursor, value); }
void PackLoadArgFloat(void* area, int32_t* cursor, float value) { Pack_Value(area, cursor, value); }
void PackLoadArgInt64(void* area, int32_t* cursor, int64_t value) { Pack_Value(area, cursor, value); }
void PackLoadArgSize(void* area, int32_t* cursor, uint64_t value) { Pack_Value(area, cursor, value); }
void PackLoadArgPointer(void* area, int32_t* cursor, const void* value) { Pack_Value(area, cursor, value); }

int PackLoadArgString(void* area, int32_t* cursor, const WCHAR* text) {
  if (*cursor < 0) return -1;
  int64_t units = 0;  // with the terminator; 0 for a null text
  if (text != nullptr) {
    while (units <= KV_PACK_STRING_MAX_CHARS && text[units] != 0) ++units;
    if (units > KV_PACK_STRING_MAX_CHARS) {
      *cursor = -1;
      return -1;
    }
    ++units;
  }
  if ((*cursor & 1) != 0) Pack_Value<uint8_t>(area, cursor, 0);  // align the text
  return Pack_Counted(area, cursor, text, units * 2);
}

int PackLoadArgStruct(void* area, int32_t* cursor, const void* data, int size) {
  if (*cursor < 0) return -1;
  if (size < 0 || size > KV_PACK_STRUCT_MAX_BYTES || (data == nullptr && size > 0)) {
    *cursor = -1;
    return -1;
  }
  return Pack_Counted(area, cursor, data, size);
}

uint8_t UnpackLoadArgByte(const void* area, int32_t* cursor) { return Unpack_Value<uint8_t>(area, cursor); }
int32_t UnpackLoadArgInt(const void* area, int32_t* cursor) { return Unpack_Value<int32_t>(area, cursor); }
float UnpackLoadArgFloat(const void* area, int32_t* cursor) { return Unpack_Value<float>(area, cursor); }
int64_t UnpackLoadArgInt64(const void* area, int32_t* cursor) { return Unpack_Value<int64_t>(area, cursor); }
uint64_t UnpackLoadArgSize(const void* area, int32_t* cursor) { return Unpack_Value<uint64_t>(area, cursor); }
void* UnpackLoadArgPointer(const void* area, int32_t* cursor) { return Unpack_Value<void*>(area, cursor); }

const WCHAR* UnpackLoadArgString(const void* area, int32_t* cursor) {
  if ((*cursor & 1) != 0) ++*cursor;
  uint16_t length = Unpack_Value<uint16_t>(area, cursor);
  const auto* text = reinterpret_cast<const WCHAR*>(static_cast<const uint8_t*>(area) + *cursor);
  *cursor += length - 2;
  return length == 2 ? nullptr : text;
}

const void* UnpackLoadArgStruct(const void* area, int32_t* cursor) {
  uint16_t length = Unpack_Value<uint16_t>(area, cursor);
  const void* bytes = static_cast<const uint8_t*>(area) + *cursor;
  *cursor += length - 2;
  return bytes;
}
