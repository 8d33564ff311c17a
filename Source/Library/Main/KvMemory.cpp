// Korvan: the tracked allocator, a thin front end over two library heaps
// (KvHeap): small blocks up to 64 KiB and large blocks, under one lock.
// Leans on KvThreadLayer for the lock and on KvMemoryWin for system pages.
#include "KvMemory.h"

#include "KvHeap.h"
#include "KvMemoryTestHooks.h"
#include "KvMemoryWin.h"
#include "KvSystem.h"
#include "KvWinAPI.h"

#include <atomic>
#include <cstring>

namespace {

// Alloc, calloc and realloc calls funnel into TrackedAllocEx or TrackedReallocEx, which take the
// lock, call the heap and then update the live totals, log and check as the switches ask;
// TrackedFree does its accounting before the block goes. The first allocation creates the heaps
// through InitMemory, and TerminateMemory clears the same flag, so a later allocation would create
// them again. The lock must be re-entrant: the allocation path calls InitMemory, DumpAllocations
// and CheckAllocations while holding it, and each takes it again.
constexpr uint64_t kSmallBlockLimit = 0x10000;     // 64 KiB and below: the small-block heap
constexpr uint64_t kSmallGrowthUnit = 0x400000;    // 4 MiB
constexpr uint64_t kLargeGrowthUnit = 0x2000000;   // 32 MiB

struct AllocTracker {
  std::atomic<int> LockSetUp;  // 0 none, 1 being set up, 2 ready
  DebugCriticalSection Lock;
  // Moves by block sizes as GetAllocSize reports them, or by the difference of sizes on a
  // reallocation; changed under the lock.
  int64_t LiveBytes;
  int LiveBlocks;
  int TraceAll;
  int TotalsLine;
  // Compared with exactly 1, as TraceAll and TotalsLine are, so other values leave the switch off.
  // When on, both heaps are checked on every allocation, reallocation and free.
  int HeapCheck;
  int64_t TrapSize;
  int Initialised;
  HeapState SmallHeap;
  HeapState LargeHeap;
};

// Static storage starts at zero: lock not set up, heaps not created, switches off. The zero
// TrapSize matches no allocation, because TrackedAllocEx raises a size of 0 to 1.
AllocTracker g_tracker;

// The lock is set up by whichever entry runs first, on any thread, and is
// never deleted.
void Memory_EnterLock(int line, const char* file = __FILE__) {
  int state = g_tracker.LockSetUp.load(std::memory_order_acquire);
  if (state != 2) {
    int expected = 0;
    // One thread wins the step from 0 to 1 and sets the lock up. Its release store of 2 pairs with
    // the acquire loads, so a thread that reads 2 also sees the finished lock; the losers spin
    // until then.
    if (g_tracker.LockSetUp.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      InitLock(&g_tracker.Lock);
      g_tracker.LockSetUp.store(2, std::memory_order_release);
    } else {
      while (g_tracker.LockSetUp.load(std::memory_order_acquire) != 2) {
      }
    }
  }
  EnterLock(&g_tracker.Lock, file, line);
}

void Memory_LeaveLock() { LeaveLock(&g_tracker.Lock); }

bool Memory_Traced(uint64_t size) {
  // With TrapSize 256, blocks of 256 bytes are traced and others are not, unless TraceAll is 1.
  return g_tracker.TrapSize < 0 || g_tracker.TrapSize == static_cast<int64_t>(size) || g_tracker.TraceAll == 1;
}

void Memory_Trace(const char16_t* what, void* block) {
  Heap_WriteLog(HeapLog_Text, what);
  Heap_LogBlockInfo(block, 0);
}

// The switch setters: store the new value, return the previous one.
template <typename T>
T Memory_Exchange(T& field, T value) {
  T previous = field;
  field = value;
  return previous;
}

// Both heaps differ in growthUnit alone and draw their regions through the same system callbacks.
void Memory_CreateHeap(HeapState* heap, uint64_t growthUnit) {
  Heap_Initialize(heap, KV_HEAP_TLSF, 16, 1, growthUnit, 0, Heap_SysAlloc, Heap_SysAddress, Heap_SysSize,
                  Heap_SysFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
}

}  // namespace

// Test hook (KvMemoryTestHooks.h): counts down the allocations to refuse.
int g_failAllocation = -1;

// Test hook (KvMemoryTestHooks.h): the largest request since it was last read.
uint64_t g_largestRequest = 0;

int64_t Memory_TakeLargestRequest() {
  Memory_EnterLock(__LINE__);
  // Read and reset under one hold of the lock, so a request from another thread cannot fall
  // between the two and be lost.
  const uint64_t largest = g_largestRequest;
  g_largestRequest = 0;
  Memory_LeaveLock();
  return static_cast<int64_t>(largest);
}

int Memory_FailAllocation(int n) {
  Memory_EnterLock(__LINE__);
  int previous = g_failAllocation;
  g_failAllocation = n;
  Memory_LeaveLock();
  return previous;
}

void* TrackedAlloc(uint64_t size, const char* file, int line) { return TrackedAllocEx(size, 0, file, line, 0); }

void* TrackedAllocAligned(uint64_t size, uint64_t alignment, const char* file, int line) {
  return TrackedAllocEx(size, alignment, file, line, 0);
}

void* TrackedAllocEx(uint64_t size, uint64_t alignment, const char* file, int line, int hidden) {
  Memory_EnterLock(__LINE__);
  if (!g_tracker.Initialised) InitMemory();
  if (size == 0) size = 1;
  // Recorded before the refusal and the heap call, so requests that fail count as well.
  if (size > g_largestRequest) g_largestRequest = size;
  // With a count of 2, two allocations are served while it falls to 1 and 0; the third is refused
  // and leaves -1, which switches the hook off. Reallocations of an existing block do not count
  // down.
  if (g_failAllocation >= 0 && g_failAllocation-- == 0) {  // the test hook's refusal
    Memory_LeaveLock();
    return nullptr;
  }
  // The limit is inclusive: 65536 bytes go to the small heap, 65537 to the large one. The
  // alignment plays no part in the choice.
  HeapState* heap = size <= kSmallBlockLimit ? &g_tracker.SmallHeap : &g_tracker.LargeHeap;
  void* block = Heap_Alloc(heap, size, alignment, 0, file, line, hidden);
  if (block != nullptr) {
    if (Memory_Traced(size)) Memory_Trace(u"mem alloc  ", block);
    g_tracker.LiveBytes += static_cast<int64_t>(GetAllocSize(block, 0));
    g_tracker.LiveBlocks += 1;
    if (g_tracker.TotalsLine == 1) LogAllocationTotals();
    if (g_tracker.HeapCheck == 1) CheckAllocations();
  } else {
    // The lock is still held, so the dump shows the heaps as they were when the request failed.
    DumpAllocations();
    CheckAllocations();
  }
  Memory_LeaveLock();
  return block;
}

void* TrackedCalloc(uint64_t size, const char* file, int line) {
  return TrackedCallocAligned(size, 0, file, line);
}

void* TrackedCallocAligned(uint64_t size, uint64_t alignment, const char* file, int line) {
  void* block = TrackedAllocEx(size, alignment, file, line, 0);
  // Runs after the lock is released, so clearing a large block does not hold up other threads; the
  // caller does not have the block yet.
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void* TrackedRealloc(void* block, uint64_t size, const char* file, int line) {
  return TrackedReallocEx(block, size, 0, file, line);
}

void* TrackedReallocAligned(void* block, uint64_t size, uint64_t alignment, const char* file, int line) {
  return TrackedReallocEx(block, size, alignment, file, line);
}

void* TrackedReallocEx(void* block, uint64_t size, uint64_t alignment, const char* file, int line) {
  if (block == nullptr) return TrackedAllocEx(size, alignment, file, line, 0);
  Memory_EnterLock(__LINE__);
  if (size > g_largestRequest) g_largestRequest = size;
  // Read before the reallocation, since the old block may be gone afterwards.
  uint64_t oldSize = GetAllocSize(block, 0);
  // The block stays in the heap that first served it.
  void* result = ReallocMemory(block, 0, size, alignment, file, line);
  if (result == nullptr) {
    DumpAllocations();
  } else {
    // Both sizes are made signed first, so shrinking gives a negative change: 300 to 100 bytes
    // adds -200. The block count stays as it is, and a failed reallocation leaves both totals
    // alone.
    g_tracker.LiveBytes += static_cast<int64_t>(size) - static_cast<int64_t>(oldSize);
    if (Memory_Traced(size)) Memory_Trace(u"mem realloc  ", result);
    if (g_tracker.TotalsLine == 1) LogAllocationTotals();
    if (g_tracker.HeapCheck == 1) CheckAllocations();
  }
  Memory_LeaveLock();
  return result;
}

int TrackedFree(void* block) {
  if (block == nullptr) return 0;
  Heap_PrefetchRelease(block);  // the tag's neighbours load while the lock is awaited
  Memory_EnterLock(__LINE__);
  // Checked while the block is still in its heap, before the totals or the heap change.
  if (g_tracker.HeapCheck == 1) CheckAllocations();
  // The size and the trace both need the block's record, so they come before FreeMemory.
  uint64_t size = GetAllocSize(block, 0);
  g_tracker.LiveBytes -= static_cast<int64_t>(size);
  g_tracker.LiveBlocks -= 1;
  if (Memory_Traced(size)) Memory_Trace(u"mem free  ", block);
  FreeMemory(block, 0);
  if (g_tracker.TotalsLine == 1) LogAllocationTotals();
  Memory_LeaveLock();
  return 0;
}

int GetLiveBlockCount() { return g_tracker.LiveBlocks; }

int64_t GetLiveBlockBytes() { return g_tracker.LiveBytes; }

int LogAllocationTotals() {
  // The kb figure is the byte count divided by 1024: 1536 bytes print as 1.500kb.
  Heap_WriteLog(HeapLog_FormatLine, u"\tTotal size:%d(%.3fkb)  Alloc num:%d", static_cast<int>(g_tracker.LiveBytes),
                static_cast<double>(static_cast<float>(g_tracker.LiveBytes) * (1.0f / 1024.0f)), g_tracker.LiveBlocks);
  return 0;  // the result of the log write, once the log is connected
}

void DumpAllocations() {
  Memory_EnterLock(__LINE__);
  Heap_WriteLog(HeapLog_Text, u"\n");
  Heap_WriteLog(HeapLog_Text, u"Alloc memory dump\n");
  // Before InitMemory the heap states are not set up and must not be walked; the totals are still
  // written.
  if (g_tracker.Initialised) {
    Heap_DumpUsed(&g_tracker.SmallHeap);
    Heap_DumpUsed(&g_tracker.LargeHeap);
  }
  LogAllocationTotals();
  Memory_PlatformDump();
  Heap_WriteLog(HeapLog_Text, u"\n");
  Memory_LeaveLock();
}

int CheckAllocations() {
  Memory_EnterLock(__LINE__);
  if (g_tracker.Initialised) {
    HeapErrorCheck(&g_tracker.SmallHeap);
    HeapErrorCheck(&g_tracker.LargeHeap);
  }
  Memory_LeaveLock();
  return 0;
}

// Takes no lock, so the caller must see to it that no other thread changes the heaps meanwhile. It
// also runs the platform's own check, which CheckAllocations leaves out.
int CheckAllocationsNoLock() {
  if (g_tracker.Initialised) {
    HeapErrorCheck(&g_tracker.SmallHeap);
    HeapErrorCheck(&g_tracker.LargeHeap);
  }
  Memory_PlatformCheck();
  return 0;
}

int SetAllocHeapCheck(int check) { return Memory_Exchange(g_tracker.HeapCheck, check); }

int SetAllocTraceAll(int trace) { return Memory_Exchange(g_tracker.TraceAll, trace); }

int SetAllocTotalsLine(int totals) { return Memory_Exchange(g_tracker.TotalsLine, totals); }

int64_t SetAllocTrapSize(int64_t size) { return Memory_Exchange(g_tracker.TrapSize, size); }

int DrawAllocationMap(int x, int y, int width, int height) {
  if (!g_tracker.Initialised || width <= 0 || height <= 0) return 0;
  uint64_t small = Heap_TotalSize(&g_tracker.SmallHeap);
  uint64_t large = Heap_TotalSize(&g_tracker.LargeHeap);
  // Heaps without memory have nothing to draw.
  if (small + large == 0) return 0;
  // Splits the height by heap size, widened to 64 bits before multiplying. With height 100 and
  // heaps of 4 and 32 MiB, h1 is 11 and the large heap gets the other 89, so rounding leaves no
  // row uncovered.
  int h1 = static_cast<int>(static_cast<uint64_t>(height) * small / (small + large));
  Heap_DrawMap(&g_tracker.SmallHeap, x, y, width, h1);
  Heap_DrawMap(&g_tracker.LargeHeap, x, y + h1, width, height - h1);
  return 0;
}

void DumpMemoryBytes(const void* address, int count) {
  const auto* bytes = static_cast<const uint8_t*>(address);
  Heap_WriteLog(HeapLog_Text, u"\n");
  if (count <= 0) return;
  // A count of 35 gives two full lines and a rest of 3; a count of 32 ends after the full lines.
  int full = count / 16;
  for (int i = 0; i < full; ++i) {
    const uint8_t* b = bytes + i * 16;
    Heap_WriteLog(HeapLog_Format,
                  u"%08x : %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x  %02x %02x %02x %02x : "
                  u"%C%C%C%C %C%C%C%C %C%C%C%C %C%C%C%C\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(b)), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                  b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], b[0], b[1], b[2], b[3], b[4], b[5],
                  b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  }
  int rest = count % 16;
  if (rest == 0) return;
  const uint8_t* b = bytes + full * 16;
  char16_t text[16];
  Heap_WriteLog(HeapLog_Format, u"%08x : ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(b)));
  for (int i = 0; i < rest; ++i) {
    Heap_WriteLog(HeapLog_Format, u"%02x ", b[i]);
    text[i] = b[i];
  }
  // The rest is at most 15, so the terminator fits in the 16 elements.
  text[rest] = 0;
  Heap_WriteLog(HeapLog_Format, u": %s\n", text);
}

int InitMemory() {
  Memory_EnterLock(__LINE__);
  if (!g_tracker.Initialised) {
    // Set before the platform hook and the heaps, so a nested call on this thread returns without
    // starting over. Other threads wait at the lock until both heaps exist.
    g_tracker.Initialised = 1;
    Memory_PlatformInit();
    Memory_CreateHeap(&g_tracker.SmallHeap, kSmallGrowthUnit);
    Memory_CreateHeap(&g_tracker.LargeHeap, kLargeGrowthUnit);
  }
  Memory_LeaveLock();
  return 0;
}

int TickMemory() {
  Memory_EnterLock(__LINE__);
  // Keeps the seconds within 16 bits, so they wrap to 0 after 65536 seconds, a little over 18
  // hours; 65537000 ms gives 1.
  int seconds = (ClockMs() / 1000) & 0xFFFF;
  Heap_SetTime(&g_tracker.SmallHeap, seconds);
  Heap_SetTime(&g_tracker.LargeHeap, seconds);
  int result = Memory_PlatformTick() < 0 ? -1 : 0;
  Memory_LeaveLock();
  return result;
}

int TerminateMemory() {
  Memory_EnterLock(__LINE__);
  if (g_tracker.Initialised) {
    // The heaps end before the platform layer, the reverse of InitMemory. The lock outlives them.
    g_tracker.Initialised = 0;
    Heap_Terminate(&g_tracker.SmallHeap);
    Heap_Terminate(&g_tracker.LargeHeap);
    Memory_PlatformTerminate();
  }
  Memory_LeaveLock();
  return 0;
}

// Each call needs its own Memory_Unlock on the same thread. The caller's file and line go to
// EnterLock in place of this file's.
void Memory_Lock(const char* file, int line) {
  Memory_EnterLock(line, file);
}

void Memory_Unlock() { Memory_LeaveLock(); }

// Hands out the live state itself, without the lock and whether or not InitMemory has run.
HeapState* Memory_GetHeap(int large) { return large ? &g_tracker.LargeHeap : &g_tracker.SmallHeap; }
