// Korvan: asynchronous loading. Loaders pack their arguments into a
// LoadRequest and queue it; 32 worker threads run queued requests oldest
// first, a runner thread finishes one now for the main thread, and workers
// post MainThreadRequests for work only the main thread may do.
// Leans on the tracked allocator, the locks and threads, and the log.
#pragma once

#include <cstdint>

#include "KvThreadLayer.h"

constexpr int KV_LOAD_REQUEST_MAX = 32768;
constexpr int KV_LOAD_WORKER_COUNT = 32;                          // the runner has this index
constexpr int KV_LOAD_THREAD_COUNT = KV_LOAD_WORKER_COUNT + 1;  // workers and the runner
constexpr int KV_MAIN_QUEUE_MAX = KV_LOAD_THREAD_COUNT;          // one posted call per load thread
constexpr int KV_MAIN_REQUEST_PARAMS = 16;
constexpr int KV_PACK_STRING_MAX_CHARS = 32765;  // the 16-bit length counts itself and the terminator
constexpr int KV_PACK_STRUCT_MAX_BYTES = 65533;

struct LoadRequest;
// The load itself, run on a load thread; its result is not used.
typedef int (*LoadProcessFunction)(LoadRequest* request);

// One allocation: these fields, then the packed arguments.
struct LoadRequest {
  int32_t Slot;         // 0-32767, given by QueueLoadRequest
  int32_t Running;      // 1 once a thread has taken it or CompleteLoadNow claimed it
  int32_t* DoneFlag;    // set to 1 when the request is deleted; null after queuing
  int32_t QueueTime;    // ClockMs at queuing
  int32_t HandleCount;  // handles that recorded this request with BeginHandleLoad
  LoadProcessFunction Process;
  int64_t ArgBytes;     // size of the argument area
};
static_assert(sizeof(LoadRequest) == 40);

// The argument area behind the fields.
inline uint8_t* GetLoadRequestArgs(LoadRequest* request) { return reinterpret_cast<uint8_t*>(request + 1); }

struct MainThreadRequest;
typedef int (*MainThreadFunction)(MainThreadRequest* request);

// Built by the posting thread, usually on its stack; valid until
// CallOnMainThread returns.
struct MainThreadRequest {
  MainThreadFunction Function;
  int32_t WorkerIndex;  // set by CallOnMainThread
  int32_t Result;       // 0 when posted, the function's result once run
  uint64_t Params[KV_MAIN_REQUEST_PARAMS];
};

struct LoadWorker {
  ThreadRecord Thread;
  int32_t Terminated;
  int32_t Busy;
  int32_t WaitingForMain;    // its posted main-thread call has not run yet
  int32_t SuspendedForCall;  // parked inside CallOnMainThread and not woken since
  int32_t Suspended;         // decided to park; cleared by the thread that wakes it
  int32_t SuspendTime;
  LoadRequest* CurrentRequest;
};

struct LoadSystemState {
  int32_t Initialised;
  uint64_t MainThreadId;
  int32_t StopRequest;
  int32_t WorkerCount;     // 32 once the threads are started
  int32_t AllowedWorkers;  // threads that may run at once, 1-32
  LoadWorker Threads[KV_LOAD_THREAD_COUNT];
  int32_t RunningCount;    // load threads neither parked nor ended
  DebugCriticalSection Lock;
  MainThreadRequest* MainQueue[KV_MAIN_QUEUE_MAX];
  int32_t MainQueueCount;
  int32_t SuspendedForCallCount;
  LoadRequest* Requests[KV_LOAD_REQUEST_MAX];
  int32_t QueuedCount;     // requests in the table, running or not
  int32_t UnclaimedCount;  // queued requests no thread has taken yet
  int32_t TableEnd;        // one past the highest occupied slot
  int32_t RunnerJobPending;
  int32_t RunnerJobSlot;
};

extern LoadSystemState LoadSystem;

// ---------------------------------------------------------------- system
int InitLoadSystem(uint64_t mainThreadId);
int StartLoadThreads(int processorCount);
int SetLoadThreadCount(int count);
int StopLoadThreads();
int TermLoadSystem();
int IsMainThread();

// ---------------------------------------------------------------- requests
// Room for the fields and argBytes of arguments, not cleared; null (logged)
// on failure or for a negative count (a refused pack).
LoadRequest* AllocLoadRequest(int argBytes);
// The request's slot, or -1 when the table is full (the request stays the
// caller's). The slot comes back as the result because a load thread may run
// and free the request before the caller could read it from there.
int QueueLoadRequest(LoadRequest* request);
// -1 for an empty slot, -2 when onlyWhenIdle is set and the request runs.
int DeleteLoadRequest(int slot, int onlyWhenIdle);
int GetPendingLoadCount();
// Main thread only: returns once the request in the slot has finished.
// -1 off the main thread, for an empty slot, without load threads, or when
// an outer wait on the main thread already holds the runner or the request.
int CompleteLoadNow(int slot);

// Handle bookkeeping of the handle manager (called under a kind's lock).
// Load_AttachHandle counts one more handle waiting on the request.
// Load_ReleaseHandle: the handle stops waiting; cancels the request when it
// was the last one and it has not started. -2 while the request runs, -1
// for an empty slot, 0 cancelled, 1 others still wait on it.
int Load_AttachHandle(int slot);
int Load_ReleaseHandle(int slot);

// ---------------------------------------------------------------- main-thread calls
// From a load thread: runs the request on the main thread and returns its
// Result; -1 (logged) when refused.
int CallOnMainThread(MainThreadRequest* request);
// Main thread only: runs posted calls for about 2 ms, then keeps workers going.
int ServeMainThreadCalls();
int WakeLoadThreads(int extraAllowance);

// ---------------------------------------------------------------- packed arguments
// area null: only the cursor moves (the counting pass). A refused argument
// (too long for its 16-bit length) sets the cursor to -1, after which every
// pack does nothing and AllocLoadRequest refuses the count.
void PackLoadArgByte(void* area, int32_t* cursor, uint8_t value);
void PackLoadArgInt(void* area, int32_t* cursor, int32_t value);
void PackLoadArgFloat(void* area, int32_t* cursor, float value);
void PackLoadArgInt64(void* area, int32_t* cursor, int64_t value);
void PackLoadArgSize(void* area, int32_t* cursor, uint64_t value);
void PackLoadArgPointer(void* area, int32_t* cursor, const void* value);
// A null text has length 2, an empty one 4. The text starts at an even
// offset (one padding byte ahead of the length when needed) so that the
// unpacked pointer is aligned. Returns the length field, -1 when refused.
int PackLoadArgString(void* area, int32_t* cursor, const WCHAR* text);
// Returns the length field (size + 2), -1 when refused.
int PackLoadArgStruct(void* area, int32_t* cursor, const void* data, int size);

uint8_t UnpackLoadArgByte(const void* area, int32_t* cursor);
int32_t UnpackLoadArgInt(const void* area, int32_t* cursor);
float UnpackLoadArgFloat(const void* area, int32_t* cursor);
int64_t UnpackLoadArgInt64(const void* area, int32_t* cursor);
uint64_t UnpackLoadArgSize(const void* area, int32_t* cursor);
void* UnpackLoadArgPointer(const void* area, int32_t* cursor);
// Points into the area (valid until the request is deleted); null for a null text.
const WCHAR* UnpackLoadArgString(const void* area, int32_t* cursor);
// Points into the area; the bytes may be unaligned.
const void* UnpackLoadArgStruct(const void* area, int32_t* cursor);
