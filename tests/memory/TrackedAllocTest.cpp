// The tracked allocator: heap choice, counters, tracing and failure paths.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "HeapTestSupport.h"
#include "KvHeap.h"
#include "KvMemory.h"
#include "KvMemoryTestHooks.h"
#include "KvWinAPI.h"

using heaptest::LogCapture;

namespace {

// Each test starts by noting how many blocks and bytes are live and ends by comparing. Blocks that
// were live before the test therefore don't matter, but a test must free everything it allocates
// itself.
class TrackedAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = GetLiveBlockCount();
    bytes_ = GetLiveBlockBytes();
  }
  // The switches are cleared before the counters are compared. googletest also runs this after a
  // failed ASSERT, so a test that stops halfway can't leave tracing or forced failures on for the
  // next one.
  void TearDown() override {
    SetAllocTraceAll(0);
    SetAllocTrapSize(0);
    SetAllocTotalsLine(0);
    SetAllocHeapCheck(0);
    Memory_SetSysAllocFailure(0);
    EXPECT_EQ(GetLiveBlockCount(), blocks_) << "blocks leaked";
    EXPECT_EQ(GetLiveBlockBytes(), bytes_);
  }
  // Reads the owner from the block's tag, so the block must still be live.
  static HeapState* HeapOf(void* block) { return GetAllocMemTag(block, 0)->Heap; }

  int blocks_ = 0;
  int64_t bytes_ = 0;
};

TEST_F(TrackedAllocTest, ZeroBytesGetOneByte) {
  void* block = TrackedAlloc(0, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GetAllocSize(block, 0), 1u);
  EXPECT_EQ(GetLiveBlockBytes(), bytes_ + 1);
  EXPECT_EQ(GetLiveBlockCount(), blocks_ + 1);
  // Writing the byte shows that a zero-byte request gets usable storage, not just a size of 1 in
  // the counters.
  static_cast<uint8_t*>(block)[0] = 1;
  EXPECT_EQ(TrackedFree(block), 0);
}

TEST_F(TrackedAllocTest, HeapIsChosenBySizeAndKeptOnResize) {
  struct Case {
    uint64_t Size;
    // The index given to Memory_GetHeap. 65536 is the last size served by heap 0 and 65537 the
    // first served by heap 1.
    int Large;
  } cases[] = {{1, 0}, {65535, 0}, {65536, 0}, {65537, 1}, {1 << 20, 1}};
  for (const Case& c : cases) {
    void* block = TrackedAlloc(c.Size, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr) << c.Size;
    EXPECT_EQ(HeapOf(block), Memory_GetHeap(c.Large)) << c.Size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    TrackedFree(block);
  }
  void* small = KV_ALLOC(100);
  std::memset(small, 0x42, 100);
  void* grown = KV_REALLOC(small, 1 << 20);
  ASSERT_NE(grown, nullptr);
  // A new request for 1 << 20 bytes would come from heap 1, as the last case above shows. A
  // resized block stays in the heap that first served it.
  EXPECT_EQ(HeapOf(grown), Memory_GetHeap(0));
  EXPECT_EQ(static_cast<uint8_t*>(grown)[99], 0x42);
  // The new size replaces the old one in the counters: 1048576 bytes are added in all, not
  // 1048676, and the block still counts once.
  EXPECT_EQ(GetLiveBlockBytes(), bytes_ + (1 << 20));
  EXPECT_EQ(GetLiveBlockCount(), blocks_ + 1);
  KV_FREE(grown);
}

TEST_F(TrackedAllocTest, CallocClearsAndAlignedAllocAligns) {
  // Dirties and frees a block of the same size first, so that if the next request reuses this
  // memory, zeros can only come from clearing it.
  void* dirty = KV_ALLOC(4000);
  std::memset(dirty, 0xFF, 4000);
  KV_FREE(dirty);
  auto* clean = static_cast<uint8_t*>(KV_CALLOC(4000));
  ASSERT_NE(clean, nullptr);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(clean[i], 0);
  void* aligned = TrackedAllocAligned(100, 256, __FILE__, __LINE__);
  void* zeroAligned = TrackedCallocAligned(100, 4096, __FILE__, __LINE__);
  ASSERT_TRUE(aligned && zeroAligned);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroAligned) % 4096, 0u);
  // The old pointer is given up here, so only the result is freed below.
  void* realigned = TrackedReallocAligned(aligned, 300, 1024, __FILE__, __LINE__);
  ASSERT_NE(realigned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(realigned) % 1024, 0u);
  KV_FREE(clean);
  KV_FREE(realigned);
  KV_FREE(zeroAligned);
}

TEST_F(TrackedAllocTest, FreeOfNullChangesNothing) {
  LogCapture log;
  // With every operation traced, an empty log shows that freeing null returns before the tracing.
  SetAllocTraceAll(1);
  EXPECT_EQ(TrackedFree(nullptr), 0);
  EXPECT_TRUE(LogCapture::Lines().empty());
}

// A resize to zero is not a free: it returns null, and the caller still owns the old block with
// its size and bytes unchanged.
TEST_F(TrackedAllocTest, ResizeToZeroFailsAndKeepsTheBlock) {
  auto* block = static_cast<uint8_t*>(KV_ALLOC(64));
  std::memset(block, 0x5A, 64);
  LogCapture log;
  EXPECT_EQ(KV_REALLOC(block, 0), nullptr);
  EXPECT_EQ(LogCapture::Count("Alloc memory dump\n"), 1);
  EXPECT_EQ(LogCapture::Count("\tTotal size:%d(%.3fkb)  Alloc num:%d"), 1);
  EXPECT_EQ(GetLiveBlockCount(), blocks_ + 1);
  EXPECT_EQ(GetAllocSize(block, 0), 64u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0x5A);
  KV_FREE(block);
}

TEST_F(TrackedAllocTest, ResizeOfNullAllocates) {
  LogCapture log;
  SetAllocTraceAll(1);
  void* block = KV_REALLOC(nullptr, 40);
  ASSERT_NE(block, nullptr);
  // A null block takes the allocation path, so the trace says alloc and not realloc.
  EXPECT_EQ(LogCapture::Count("mem alloc  "), 1);
  EXPECT_EQ(LogCapture::Count("mem realloc  "), 0);
  KV_FREE(block);
}

TEST_F(TrackedAllocTest, TracingFollowsTheSwitches) {
  struct Case {
    // 0 traces nothing, -1 traces every size, and a positive value traces only operations on that
    // size. A resize is matched by its new size: with trap 100, 50->100 traces the resize and the
    // free, while 100->200 traces only the allocation.
    int64_t Trap;
    int TraceAll;
    uint64_t Size;
    uint64_t Resize;
    int Alloc, Realloc, Free;  // expected traces
  } cases[] = {
      {0, 0, 100, 200, 0, 0, 0},   {-1, 0, 100, 200, 1, 1, 1}, {0, 1, 100, 200, 1, 1, 1},
      {100, 0, 100, 200, 1, 0, 0}, {100, 0, 50, 100, 0, 1, 1}, {100, 0, 50, 70, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Trap << " " << c.TraceAll << " " << c.Size << "->" << c.Resize);
    LogCapture log;
    SetAllocTrapSize(c.Trap);
    SetAllocTraceAll(c.TraceAll);
    void* block = TrackedAlloc(c.Size, __FILE__, __LINE__);
    block = TrackedRealloc(block, c.Resize, __FILE__, __LINE__);
    TrackedFree(block);
    EXPECT_EQ(LogCapture::Count("mem alloc  "), c.Alloc);
    EXPECT_EQ(LogCapture::Count("mem realloc  "), c.Realloc);
    EXPECT_EQ(LogCapture::Count("mem free  "), c.Free);
  }
  // The setter returns the previous value, here the trap of the last row.
  EXPECT_EQ(SetAllocTrapSize(0), 100);
}

TEST_F(TrackedAllocTest, TotalsLineAfterEveryOperation) {
  LogCapture log;
  EXPECT_EQ(SetAllocTotalsLine(1), 0);
  void* block = KV_ALLOC(10);
  block = KV_REALLOC(block, 20);
  KV_FREE(block);
  // One line each for the allocation, the resize and the free.
  EXPECT_EQ(LogCapture::Count("\tTotal size:%d(%.3fkb)  Alloc num:%d"), 3);
  EXPECT_EQ(SetAllocTotalsLine(0), 1);
  EXPECT_EQ(SetAllocHeapCheck(1), 0);
  block = KV_ALLOC(10);
  KV_FREE(block);
  EXPECT_EQ(SetAllocHeapCheck(0), 1);
}

TEST_F(TrackedAllocTest, FailedAllocationDumpsAndReturnsNull) {
  LogCapture log;
  Memory_SetSysAllocFailure(1);
  // Far larger than any region the heaps hold: a new region is needed.
  EXPECT_EQ(TrackedAlloc(256ull << 20, __FILE__, __LINE__), nullptr);
  EXPECT_GE(LogCapture::Count("ヒープ用メモリの確保に失敗しました"), 1);
  EXPECT_EQ(LogCapture::Count("Alloc memory dump\n"), 1);
  // System allocation must work again here, so that the nulls below come from the size check and
  // not from the forced failure.
  Memory_SetSysAllocFailure(0);
  LogCapture::Clear();
  // Sizes from damaged data never reach the system.
  EXPECT_EQ(TrackedAlloc(~0ull, __FILE__, __LINE__), nullptr);
  // This is 2^64 - 8: rounding it up to a multiple of 16 would wrap round to 0, so the size has to
  // be refused before such arithmetic.
  EXPECT_EQ(TrackedCalloc(~0ull - 7, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(LogCapture::Count("ヒープ用メモリの確保に失敗しました"), 0);
  EXPECT_EQ(LogCapture::Count("Alloc memory dump\n"), 2);
}

TEST_F(TrackedAllocTest, TickStampsTheTimeInSeconds) {
  void* first = KV_ALLOC(10);  // the heaps exist from the first allocation on
  EXPECT_EQ(TickMemory(), 0);
  EnsureWinApiTable();
  // Drops the top bit, turns milliseconds into seconds and keeps 16 bits: 70000000 ms is 70000 s,
  // which becomes 4464.
  uint32_t seconds = ((WinApi.timeGetTime() & 0x7FFFFFFFu) / 1000) & 0xFFFF;
  void* block = KV_ALLOC(10);
  uint16_t stamped = GetAllocMemTag(block, 0)->Time;
  // The tick came before the clock was read, so the stamp may be one second behind. The cast keeps
  // that true across the 16-bit wrap: 0 - 65535 gives 1.
  EXPECT_LE(static_cast<uint16_t>(seconds - stamped), 1);
  KV_FREE(block);
  KV_FREE(first);
}

TEST_F(TrackedAllocTest, DumpMemoryBytesWritesWholeLinesThenTheRest) {
  uint8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>('A' + i);
  LogCapture log;
  DumpMemoryBytes(bytes, 20);
  const auto& lines = LogCapture::Lines();
  // Twenty bytes make one whole line of 16 and a rest of 4: the leading newline, the whole line,
  // the rest's address, four single bytes and the closing text, 8 entries in all.
  ASSERT_EQ(lines.size(), 1u + 1 + 1 + 4 + 1);
  EXPECT_EQ(lines[0], "\n");
  EXPECT_EQ(lines[1].rfind("%08x : %02x %02x", 0), 0u);
  EXPECT_EQ(lines[2], "%08x : ");
  EXPECT_EQ(LogCapture::Count("%02x "), 4);
  EXPECT_EQ(lines.back(), ": %s\n");
  LogCapture::Clear();
  DumpMemoryBytes(bytes, 0);
  EXPECT_EQ(LogCapture::Lines().size(), 1u);
}

TEST_F(TrackedAllocTest, DrawAllocationMapReturnsZero) {
  EXPECT_EQ(DrawAllocationMap(0, 0, 0, 0), 0);
  EXPECT_EQ(DrawAllocationMap(0, 0, 100, 100), 0);
}

TEST_F(TrackedAllocTest, ThreadsShareTheAllocator) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<uint8_t*, uint32_t>> mine;
      for (int i = 0; i < 2000; ++i) {
        if (mine.empty() || random() % 3 != 0) {
          // One size in ten is drawn from up to 200000, past the 65536 limit, so both heaps are in
          // use. The 1 + keeps zero out.
          uint32_t size = 1 + random() % (random() % 10 == 0 ? 200000 : 1000);
          auto* block = static_cast<uint8_t*>(KV_ALLOC(size));
          if (block == nullptr) {
            failures++;
            continue;
          }
          // Each thread fills with its own value, 1 to 4, so a block handed to two threads shows
          // up as a wrong first or last byte.
          std::memset(block, t + 1, size);
          mine.emplace_back(block, size);
        } else {
          size_t index = random() % mine.size();
          auto [block, size] = mine[index];
          if (block[0] != t + 1 || block[size - 1] != t + 1) failures++;
          KV_FREE(block);
          mine.erase(mine.begin() + static_cast<long>(index));
        }
      }
      for (auto [block, size] : mine) KV_FREE(block);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Eight threads allocate, resize and free blocks of every size class while a
// ninth dumps every live block and checks both heaps over and over: the
// checks must never find a half-made tag, and every block keeps its bytes.
std::atomic<int> g_stressLines{0};
// Counts atomically, because lines may arrive from several threads at once; the text is dropped.
void CountingSink(const char16_t*) { g_stressLines++; }

TEST_F(TrackedAllocTest, ThreadsAllocateResizeAndFreeWhileAnotherDumpsAndChecks) {
  HeapLogSink previous = Heap_SetLogSink(&CountingSink);
  // running must equal the number of workers: the dumping thread loops until it reaches zero, and
  // the join below waits for that.
  std::atomic<int> failures{0}, running{8};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures, &running] {
      std::mt19937 random(static_cast<unsigned>(100 + t));
      struct Block {
        uint8_t* bytes;
        uint32_t size;
        uint8_t fill;
      };
      std::vector<Block> mine;
      auto intact = [&](const Block& b) {
        return b.bytes[0] == b.fill && b.bytes[b.size / 2] == b.fill && b.bytes[b.size - 1] == b.fill;
      };
      for (int i = 0; i < 1500; ++i) {
        // Of eight values, four allocate, two resize and two free, so the set of live blocks tends
        // to grow.
        uint32_t choice = random() % 8;
        if (mine.empty() || choice < 4) {
          uint32_t size = 1 + random() % (random() % 16 == 0 ? 300000 : random() % 4 == 0 ? 70000 : 2000);
          auto* bytes = static_cast<uint8_t*>(KV_ALLOC(size));
          if (bytes == nullptr) {
            failures++;
            continue;
          }
          uint8_t fill = static_cast<uint8_t>(random());
          std::memset(bytes, fill, size);
          mine.push_back({bytes, size, fill});
        } else if (choice < 6) {  // grow or shrink; the common part keeps its bytes
          Block& b = mine[random() % mine.size()];
          if (!intact(b)) failures++;
          // For a 100-byte block this gives 1 to 216, so blocks both shrink and grow, and the size
          // is never the zero that a resize refuses.
          uint32_t size = 1 + random() % (b.size * 2 + 16);
          auto* bytes = static_cast<uint8_t*>(KV_REALLOC(b.bytes, size));
          if (bytes == nullptr) {
            failures++;
            continue;
          }
          // Only the shorter length is sure to survive: going from 500 to 200 bytes, byte 199 is
          // the last one checked.
          uint32_t kept = size < b.size ? size : b.size;
          if (bytes[0] != b.fill || bytes[kept - 1] != b.fill) failures++;
          // Fills the grown part too, since later checks look at the middle and the end of the new
          // size.
          std::memset(bytes, b.fill, size);
          b.bytes = bytes;
          b.size = size;
        } else {
          size_t index = random() % mine.size();
          if (!intact(mine[index])) failures++;
          KV_FREE(mine[index].bytes);
          mine.erase(mine.begin() + static_cast<long>(index));
        }
      }
      for (const Block& b : mine) {
        if (!intact(b)) failures++;
        KV_FREE(b.bytes);
      }
      // Comes after the last free, so the dumps keep running against the final frees as well.
      running--;
    });
  }
  int rounds = 0;
  threads.emplace_back([&running, &rounds] {
    // The body runs before the test, so there is at least one round even if the workers have
    // already finished. rounds needs no atomic, as it is read only after the join.
    do {
      DumpAllocations();
      CheckAllocations();
      CheckAllocationsNoLock();
      rounds++;
    } while (running.load() != 0);
  });
  for (auto& thread : threads) thread.join();
  // The old sink goes back only after all threads are joined, so none of them is still logging
  // during the switch.
  Heap_SetLogSink(previous);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(rounds, 0);
  EXPECT_GT(g_stressLines.load(), 0);
}

TEST_F(TrackedAllocTest, TerminateGivesRegionsBackAndAllocationRestarts) {
  // Only meaningful when this test holds the only blocks.
  if (GetLiveBlockCount() != 0) GTEST_SKIP() << "other blocks are live";
  // Makes sure heap 0 has been set up and used before it is terminated.
  void* block = KV_ALLOC(100);
  KV_FREE(block);
  EXPECT_EQ(TerminateMemory(), 0);
  EXPECT_EQ(Memory_GetHeap(0)->FirstHeapMem, nullptr);
  // No explicit restart is needed: the next allocation sets the heap up again, and
  // Memory_GetHeap(0) is its owner as before.
  block = KV_ALLOC(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapOf(block), Memory_GetHeap(0));
  KV_FREE(block);
}

}  // namespace
