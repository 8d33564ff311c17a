// The library heap, for both strategies and both tag placements.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "HeapTestSupport.h"
#include "KvHeap.h"

using heaptest::HeapConsistent;
using heaptest::LogCapture;
using heaptest::Sys;

namespace {

// Drives the heap through its calls in four combinations: address list or TLSF, tags in front of
// the blocks or in a separate array. HeapTest hides the difference: with separate tags the handle
// that Heap_Alloc returns is the tag, so tests reach bytes through User and records through Tag.
// Init hands in a buffer, or none for a heap that must obtain regions through the Sys callbacks,
// and TearDown checks that these went back. SeparateTagHeapTest adds the cases where tag or region
// records run out.
constexpr uint64_t kMiB = 0x100000;

struct HeapCase {
  int Strategy;
  bool Separate;
};

void PrintTo(const HeapCase& c, std::ostream* out) {
  *out << (c.Strategy == KV_HEAP_TLSF ? "TLSF" : "address list") << (c.Separate ? ", separate tags" : ", tags in front");
}

// Google Test accepts just letters, digits and underscores in these names, so they differ from the
// text that PrintTo shows.
std::string CaseName(const ::testing::TestParamInfo<HeapCase>& info) {
  return std::string(info.param.Strategy == KV_HEAP_TLSF ? "Tlsf" : "AddressList") +
         (info.param.Separate ? "SeparateTags" : "TagsInFront");
}

class HeapTest : public ::testing::TestWithParam<HeapCase> {
 protected:
  // The counters are shared between tests, so they start afresh here.
  void SetUp() override { Sys() = heaptest::SysCounters(); }

  void TearDown() override {
    // Order matters: terminating gives obtained regions back, which the Live count then proves,
    // and the buffer goes last because the heap's records may lie in it. Without a handed-in
    // region the free gets null, which does nothing.
    if (initialised_) Heap_Terminate(&heap_);
    EXPECT_EQ(Sys().Live, 0) << "regions not given back";
    std::free(buffer_);
  }

  bool Separate() const { return GetParam().Separate; }
  int IsTag() const { return Separate() ? 1 : 0; }

  // A heap over one handed-in region of `size` bytes (16-aligned), or none.
  int Init(uint64_t regionSize, int grows = 0, uint64_t unit = 0, uint64_t alignment = 16, int tags = 256,
           int regions = 16) {
    if (regionSize != 0) {
      // aligned_alloc wants a size that is a multiple of the alignment: 5000 becomes 8192. The
      // page boundary also lets tests foresee block addresses.
      buffer_ = static_cast<uint8_t*>(std::aligned_alloc(4096, (regionSize + 4095) / 4096 * 4096));
      // Filled so that the heap cannot lean on zeroed memory.
      std::memset(buffer_, 0x5C, regionSize);
    }
    // Sized here and left alone until the next Init, since the tags that the heap hands out point
    // into this array.
    tagArray_.assign(static_cast<size_t>(tags), MemTag{});
    regionArray_.assign(static_cast<size_t>(regions), HeapMemInfo{});
    // Set before the call, so TearDown terminates the heap even if initialising fails.
    initialised_ = true;
    return Heap_Initialize(&heap_, GetParam().Strategy, alignment, grows, unit, 0, heaptest::TestSysAlloc,
                           heaptest::TestSysAddress, heaptest::TestSysSize, heaptest::TestSysFree, buffer_,
                           regionSize, Separate() ? 1 : 0, Separate() ? tags : 0,
                           Separate() ? tagArray_.data() : nullptr, Separate() ? regions : 0,
                           Separate() ? regionArray_.data() : nullptr);
  }

  void* Alloc(uint64_t size, uint64_t alignment = 0, int fromTop = 0) {
    return Heap_Alloc(&heap_, size, alignment, fromTop, "Source/Library/Main/KvSomething.cpp", 77, 0);
  }
  uint8_t* User(void* block) { return Separate() ? static_cast<MemTag*>(block)->UserAddress : static_cast<uint8_t*>(block); }
  MemTag* Tag(void* block) { return GetAllocMemTag(block, IsTag()); }
  void Free(void* block) { FreeMemory(block, IsTag()); }
  void* Realloc(void* block, uint64_t size, const char* file = "other.cpp", int line = 5) {
    return ReallocMemory(block, IsTag(), size, 0, file, line);
  }
  uint8_t* TagArea() { return heap_.FirstHeapMem->TagAreaAddress; }

  HeapState heap_{};
  uint8_t* buffer_ = nullptr;
  bool initialised_ = false;
  std::vector<MemTag> tagArray_;
  std::vector<HeapMemInfo> regionArray_;
};

TEST_P(HeapTest, FirstBlockOfARegionAndItsTag) {
  ASSERT_EQ(Init(64 * 1024), 0);
  const HeapMemInfo* region = heap_.FirstHeapMem;
  ASSERT_NE(region, nullptr);
  if (Separate()) {
    EXPECT_EQ(region->TagAreaAddress, buffer_);
    EXPECT_EQ(region->TagAreaSize, 64u * 1024);
  } else {
    // With tags in front the region record itself takes the first 128 bytes of the buffer.
    EXPECT_EQ(static_cast<const void*>(region), buffer_);
    EXPECT_EQ(region->TagAreaAddress, buffer_ + 128);
    EXPECT_EQ(region->TagAreaSize, 64u * 1024 - 128);
  }
  void* block = Alloc(10);
  ASSERT_NE(block, nullptr);
  MemTag* tag = Tag(block);
  if (Separate()) {
    EXPECT_EQ(block, static_cast<void*>(tag));
    EXPECT_EQ(tag->AllocAddress, buffer_);
    EXPECT_EQ(tag->UserAddress, buffer_);
    EXPECT_EQ(tag->Size, 16u);  // the rest is split off at the next 16 bytes
  } else {
    uint8_t* user = User(block);
    EXPECT_EQ(user, TagArea() + 144);
    uint32_t offset;
    // The four bytes before the user memory hold the way back to the tag.
    std::memcpy(&offset, user - 4, 4);
    EXPECT_EQ(offset, 144u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(tag), TagArea());
    EXPECT_EQ(tag->Size, 144u + 16 + 16);  // tag, guard, offset; user bytes; rear guard
    EXPECT_TRUE(heaptest::GuardsIntact(tag));
  }
  EXPECT_EQ(std::memcmp(tag->MagicID, "DMEM", 4), 0);
  EXPECT_STREQ(tag->Name, "n/KvSomething.cpp");  // the last 17 characters
  EXPECT_EQ(Heap_TagLine(tag), 77);
  EXPECT_EQ(tag->UserSize, 10u);
  EXPECT_EQ(GetAllocSize(block, IsTag()), 10u);
  EXPECT_EQ(GetAllocMemoryAddress(block, IsTag()), User(block));
  EXPECT_EQ(heap_.UseTagNum, 1);
  EXPECT_EQ(heap_.FreeTagNum, 1);
  EXPECT_EQ(Heap_TotalSize(&heap_), region->TagAreaSize);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(block);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(HeapTest, LineAndNameEdges) {
  ASSERT_EQ(Init(64 * 1024), 0);
  // The largest 18-bit line number comes back whole, while -5 is stored as 0. A null file name
  // becomes "NoName".
  void* a = Heap_Alloc(&heap_, 8, 0, 0, nullptr, 0x3FFFF, 0);
  void* b = Heap_Alloc(&heap_, 8, 0, 0, "x.c", -5, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(Tag(a)->Name, "NoName");
  EXPECT_EQ(Heap_TagLine(Tag(a)), 0x3FFFF);
  EXPECT_STREQ(Tag(b)->Name, "x.c");
  EXPECT_EQ(Heap_TagLine(Tag(b)), 0);
  EXPECT_NE(Tag(b)->Flags & KV_MEMTAG_HIDDEN, 0);
  Free(a);
  Free(b);
}

TEST_P(HeapTest, AlignedBlocks) {
  ASSERT_EQ(Init(1024 * 1024), 0);
  std::vector<void*> blocks;
  // 48 and 24 are not powers of two. 24 is not a multiple of 16 either, so its block has to
  // satisfy both, which means a multiple of 48.
  for (uint64_t alignment : {16u, 32u, 64u, 256u, 4096u, 48u, 24u}) {
    void* block = Alloc(100, alignment);
    ASSERT_NE(block, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(User(block)) % alignment, 0u) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(User(block)) % 16, 0u) << alignment;
    blocks.push_back(block);
  }
  EXPECT_TRUE(HeapConsistent(&heap_));
  for (void* block : blocks) Free(block);
  EXPECT_TRUE(HeapConsistent(&heap_));
  EXPECT_EQ(heap_.FreeTagNum, 1);
}

TEST_P(HeapTest, DefaultAlignmentOfTheHeap) {
  ASSERT_EQ(Init(1024 * 1024, 0, 0, 100), 0);
  EXPECT_EQ(heap_.Aligned, 112u);  // raised to a multiple of 16
  void* block = Alloc(10);
  ASSERT_NE(block, nullptr);
  // 112 is 7 * 16 and no power of two, so rounding up with a bit mask would not reach it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(User(block)) % 112, 0u);
  Free(block);
}

TEST_P(HeapTest, AdjacentFreesMergeInEitherOrder) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    // The second round needs an untouched heap. The old one is terminated before its buffer is
    // freed, since tags may lie there.
    if (initialised_) Heap_Terminate(&heap_);
    std::free(buffer_);
    buffer_ = nullptr;
    ASSERT_EQ(Init(64 * 1024), 0);
    void* a = Alloc(100);
    void* b = Alloc(200);
    void* c = Alloc(300);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(heap_.FreeTagNum, 1);
    uint64_t sizeA = Tag(a)->Size, sizeB = Tag(b)->Size;
    MemTag* tagA = Tag(a);
    Free(order == 0 ? a : b);
    EXPECT_EQ(heap_.FreeTagNum, 2);
    Free(order == 0 ? b : a);
    EXPECT_EQ(heap_.FreeTagNum, 2);  // a+b merged; the rest after c
    // The lower tag survives in both orders; b's record is absorbed.
    EXPECT_EQ(heap_.FirstTag, tagA);
    EXPECT_EQ(tagA->Size, sizeA + sizeB);
    EXPECT_EQ(tagA->Flags & KV_MEMTAG_USED, 0);
    EXPECT_TRUE(HeapConsistent(&heap_));
    Free(c);
    // c had free memory on both sides, so one free joined three pieces into one.
    EXPECT_EQ(heap_.FreeTagNum, 1);
    EXPECT_EQ(heap_.FirstTag->Size, heap_.FirstHeapMem->TagAreaSize);
    EXPECT_TRUE(HeapConsistent(&heap_));
  }
}

TEST_P(HeapTest, FreeingTheLastBlockOfAHandedInRegionKeepsIt) {
  ASSERT_EQ(Init(64 * 1024), 0);
  void* block = Alloc(1000);
  ASSERT_NE(block, nullptr);
  Free(block);
  // A region from the caller stays, in contrast to one from the callback, which goes back with its
  // last block.
  ASSERT_NE(heap_.FirstHeapMem, nullptr);
  EXPECT_EQ(heap_.FreeTagNum, 1);
  EXPECT_EQ(heap_.FirstTag->Size, heap_.FirstHeapMem->TagAreaSize);
}

TEST_P(HeapTest, ObtainedRegionGoesBackWithItsLastBlock) {
  ASSERT_EQ(Init(0, 1, 4 * kMiB), 0);
  void* a = Alloc(10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Sys().Allocs, 1);
  void* b = Alloc(5000);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Sys().Allocs, 1);  // served from the same region
  Free(a);
  EXPECT_EQ(Sys().Frees, 0);
  Free(b);
  EXPECT_EQ(Sys().Frees, 1);
  EXPECT_EQ(heap_.FirstHeapMem, nullptr);
  EXPECT_EQ(heap_.FirstTag, nullptr);
  EXPECT_EQ(heap_.FreeTagNum, 0);
  EXPECT_EQ(heap_.TotalFreeSize, 0u);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

// The growth figure is TLSF's.
class TlsfHeapTest : public HeapTest {};

TEST_P(TlsfHeapTest, GrowthAsksForTheRequestPlusTheGrowthUnit) {
  ASSERT_EQ(Init(0, 1, 4 * kMiB), 0);
  void* block = Alloc(10);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(Sys().Requests.size(), 1u);
  // 5 * 1048576 + 32 = 5242912 bytes for a request of 10. Tag placement does not change the
  // figure, as both placements run this test.
  EXPECT_EQ(Sys().Requests[0], 5 * kMiB + 32);
  Free(block);
}

TEST_P(HeapTest, FailedGrowthHalvesTheUnitThenGivesUp) {
  ASSERT_EQ(Init(0, 1, 4 * kMiB), 0);
  LogCapture log;
  // The callback now refuses, so the heap has to try smaller units on its own.
  Sys().Fail = true;
  EXPECT_EQ(Alloc(10), nullptr);
  // 4 MiB, 2 MiB and 1 MiB units are tried; half a MiB is below the floor.
  EXPECT_EQ(Sys().Requests.size(), 3u);
  EXPECT_EQ(LogCapture::Count("ヒープ用メモリの確保に失敗しました"), 3);
  EXPECT_GT(Sys().Requests[0], Sys().Requests[1]);
  EXPECT_GT(Sys().Requests[1], Sys().Requests[2]);
  // A failed growth must not spoil the heap: with the callback working again the same request
  // succeeds.
  Sys().Fail = false;
  void* block = Alloc(10);
  EXPECT_NE(block, nullptr);
  Free(block);
}

TEST_P(HeapTest, HeapWithoutGrowthFailsCleanly) {
  ASSERT_EQ(Init(4096), 0);
  EXPECT_EQ(Alloc(8192), nullptr);
  EXPECT_EQ(Sys().Requests.size(), 0u);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(HeapTest, HugeSizesAndAlignmentsAreRefused) {
  ASSERT_EQ(Init(64 * 1024, 1, 4 * kMiB), 0);
  // ~0 wraps to 0 when rounded up to 16. ~0 - 15 is already a multiple of 16 and, with tags in
  // front, wraps once 144 + 16 bytes of tag and guards are added. The other two do not wrap and
  // are simply too large.
  for (uint64_t size : {~0ull, ~0ull - 15, 1ull << 62, (1ull << 60) + 1}) {
    EXPECT_EQ(Alloc(size), nullptr) << size;
  }
  EXPECT_EQ(Alloc(16, 1ull << 40), nullptr);
  EXPECT_EQ(Alloc(0), nullptr);
  void* block = Alloc(100);
  ASSERT_NE(block, nullptr);
  User(block)[0] = 42;
  // A refused realloc leaves the block, its bytes and its size as they were; size 0 is refused too
  // and does not free.
  EXPECT_EQ(Realloc(block, ~0ull), nullptr);
  EXPECT_EQ(Realloc(block, 0), nullptr);
  EXPECT_EQ(User(block)[0], 42);
  EXPECT_EQ(GetAllocSize(block, IsTag()), 100u);
  // Growth is on here, yet none of the refused requests may obtain a region.
  EXPECT_EQ(Sys().Allocs, 0);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(block);
}

TEST_P(HeapTest, ReallocSmallerStaysInPlace) {
  ASSERT_EQ(Init(64 * 1024), 0);
  void* a = Alloc(1000);
  void* b = Alloc(100);
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 1000; ++i) User(a)[i] = static_cast<uint8_t>(i);
  // b behind a is in use, so the end that is cut off finds no free memory there to join; the last
  // check shows that it is merged again once both blocks are freed.
  void* r = Realloc(a, 300);
  EXPECT_EQ(r, a);
  EXPECT_EQ(GetAllocSize(r, IsTag()), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(User(r)[i], static_cast<uint8_t>(i));
  EXPECT_STREQ(Tag(r)->Name, "other.cpp");
  EXPECT_EQ(Heap_TagLine(Tag(r)), 5);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(r);
  Free(b);
  EXPECT_EQ(heap_.FreeTagNum, 1);
}

TEST_P(HeapTest, ReallocLargerGrowsIntoAFreeNeighbour) {
  ASSERT_EQ(Init(64 * 1024), 0);
  void* a = Alloc(100);
  void* b = Alloc(2000);
  // Keeps b's hole apart from the free rest, so a has to grow within it: 1500 bytes fit into a and
  // the 2000 of b.
  void* c = Alloc(100);
  ASSERT_TRUE(a && b && c);
  for (int i = 0; i < 100; ++i) User(a)[i] = static_cast<uint8_t>(i + 1);
  Free(b);
  void* r = Realloc(a, 1500);
  EXPECT_EQ(r, a);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(User(r)[i], static_cast<uint8_t>(i + 1));
  // Writes the full new size, so that a block reaching into the next tag would show in the check
  // below.
  std::memset(User(r), 7, 1500);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(r);
  Free(c);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(HeapTest, ReallocMovesWhenTheNeighbourIsUsed) {
  ASSERT_EQ(Init(64 * 1024), 0);
  void* a = Alloc(100);
  void* b = Alloc(100);
  ASSERT_TRUE(a && b);
  for (int i = 0; i < 100; ++i) User(a)[i] = static_cast<uint8_t>(200 - i);
  // 5000 bytes do not fit before b, so the contents are carried to a new block and the old one is
  // freed: two blocks remain in use.
  void* r = Realloc(a, 5000);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, a);
  EXPECT_EQ(GetAllocSize(r, IsTag()), 5000u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(User(r)[i], static_cast<uint8_t>(200 - i));
  EXPECT_EQ(heap_.UseTagNum, 2);
  EXPECT_TRUE(HeapConsistent(&heap_));
  // The moved block shrinks in place again.
  void* d = Alloc(100);
  ASSERT_NE(d, nullptr);
  void* s = Realloc(r, 40, "x", 1);
  EXPECT_EQ(s, r);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(s);
  Free(b);
  Free(d);
  EXPECT_EQ(heap_.FreeTagNum, 1);
}

TEST_P(HeapTest, ReallocMovedCopiesOnlyTheSmallerSize) {
  // A new alignment that the block does not meet moves it even when it
  // shrinks: only the new size is copied, never over the new block's end.
  ASSERT_EQ(Init(64 * 1024), 0);
  // The buffer starts on a 4096 boundary, so with separate tags a first block would already be
  // aligned and would not have to move.
  void* pad = Alloc(16);
  void* a = Alloc(5000);
  ASSERT_TRUE(pad && a);
  ASSERT_NE(reinterpret_cast<uintptr_t>(User(a)) % 4096, 0u);
  for (int i = 0; i < 5000; ++i) User(a)[i] = static_cast<uint8_t>(i * 7);
  void* moved = ReallocMemory(a, IsTag(), 100, 4096, "f", 1);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, a);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(User(moved)) % 4096, 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(User(moved)[i], static_cast<uint8_t>(i * 7));
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(moved);
  Free(pad);
  EXPECT_EQ(heap_.FreeTagNum, 1);
}

TEST_P(HeapTest, ReallocSameSizeRestampsOnly) {
  ASSERT_EQ(Init(64 * 1024), 0);
  // Hidden at first, so the realloc can be seen to clear the flag along with setting the new name,
  // line, ID and time.
  void* a = Heap_Alloc(&heap_, 64, 0, 0, "first.cpp", 10, 1);
  ASSERT_NE(a, nullptr);
  uint32_t id = Heap_TagId(Tag(a));
  heap_.Time = 99;
  void* r = Realloc(a, 64, "second.cpp", 20);
  EXPECT_EQ(r, a);
  MemTag* tag = Tag(r);
  EXPECT_STREQ(tag->Name, "second.cpp");
  EXPECT_EQ(Heap_TagLine(tag), 20);
  EXPECT_NE(Heap_TagId(tag), id);
  EXPECT_EQ(tag->Time, 99);
  EXPECT_EQ(tag->Flags & KV_MEMTAG_HIDDEN, 0);
  EXPECT_NE(tag->Flags & KV_MEMTAG_USED, 0);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(r);
}

TEST_P(HeapTest, IdWrapsAfter24Bits) {
  ASSERT_EQ(Init(64 * 1024), 0);
  void* a = Alloc(64);
  ASSERT_NE(a, nullptr);
  // The last 24-bit value. A same-size realloc draws a new ID, so the second one below goes past
  // the end and gets 0.
  heap_.NextID = 0xFFFFFF;
  Realloc(a, 64);
  EXPECT_EQ(Heap_TagId(Tag(a)), 0xFFFFFFu);
  Realloc(a, 64);
  EXPECT_EQ(Heap_TagId(Tag(a)), 0u);
  Free(a);
}

TEST_P(HeapTest, TimeStampOfNewTags) {
  ASSERT_EQ(Init(64 * 1024), 0);
  // A tag keeps the low 16 bits of the time: 0x12345 becomes 0x2345.
  Heap_SetTime(&heap_, 0x12345);
  void* a = Alloc(64);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Tag(a)->Time, 0x2345);
  Free(a);
}

// TLSF ignores the from-top flag.
class AddressListHeapTest : public HeapTest {};

TEST_P(AddressListHeapTest, PlacementFromTheTop) {
  ASSERT_EQ(Init(64 * 1024), 0);
  uint8_t* areaEnd = TagArea() + heap_.FirstHeapMem->TagAreaSize;
  void* top = Alloc(100, 0, 1);
  ASSERT_NE(top, nullptr);
  MemTag* tag = Tag(top);
  uint8_t* user = User(top);
  EXPECT_EQ(heaptest::BlockStart(&heap_, tag) + tag->Size, areaEnd);
  // 100 bytes round up to 112; with tags in front the 16 guard bytes follow, and then the area
  // ends.
  EXPECT_GE(user + 112, areaEnd - (Separate() ? 0 : 16) - 16);  // within one alignment unit of the end
  EXPECT_LE(user + 112, areaEnd - (Separate() ? 0 : 16));
  EXPECT_EQ(heap_.FirstTag->Flags & KV_MEMTAG_USED, 0);  // the front part stays free
  EXPECT_EQ(heap_.FreeTagNum, 1);
  void* bottom = Alloc(100);
  ASSERT_NE(bottom, nullptr);
  EXPECT_LT(User(bottom), user);
  EXPECT_TRUE(HeapConsistent(&heap_));
  Free(top);
  Free(bottom);
  EXPECT_EQ(heap_.FreeTagNum, 1);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(HeapTest, RegionSizeLimits) {
  ASSERT_EQ(Init(0), 0);
  // Static, because the heap still refers to it when TearDown terminates it, after the test body
  // has returned.
  alignas(16) static uint8_t memory[1024];
  LogCapture log;
  if (Separate()) {
    EXPECT_EQ(Heap_AddMemory(&heap_, memory, 16), 0);
    EXPECT_EQ(Heap_AddMemory(&heap_, memory + 16, 0), -1);
    EXPECT_EQ(Heap_AddMemory(&heap_, memory + 33, 8), -1);  // nothing left after alignment
    EXPECT_EQ(heap_.FirstTag->Size, 16u);
  } else {
    EXPECT_EQ(Heap_AddMemory(&heap_, memory, 304), -1);
    EXPECT_EQ(LogCapture::Count("ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です"), 1);
    EXPECT_EQ(heap_.FirstHeapMem, nullptr);
    // Aligning skips 8 bytes and leaves 312, which rounds down to 304, the size refused above.
    EXPECT_EQ(Heap_AddMemory(&heap_, memory + 8, 320), -1);  // 304 once aligned
    EXPECT_EQ(Heap_AddMemory(&heap_, memory, 320), 0);
    EXPECT_EQ(heap_.FirstTag->Size, 192u);
  }
  EXPECT_TRUE(HeapConsistent(&heap_));
  // Without growth, a heap cannot obtain memory on its own.
  EXPECT_EQ(Heap_AddMemory(&heap_, nullptr, 4096), -1);
}

TEST_P(HeapTest, SubHeapMemoryRemovesAnEmptyRegion) {
  ASSERT_EQ(Init(64 * 1024), 0);
  alignas(16) static uint8_t second[8192];
  ASSERT_EQ(Heap_AddMemory(&heap_, second, sizeof second), 0);
  EXPECT_EQ(heap_.FreeTagNum, 2);
  EXPECT_EQ(SubHeapMemory(&heap_, second), 0);
  EXPECT_EQ(heap_.FreeTagNum, 1);
  EXPECT_EQ(heap_.FirstHeapMem->Address, buffer_);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(HeapTest, RandomWorkloadKeepsEveryInvariant) {
  // Leaves room for the tag records: at most 3000 blocks, a hole beside each and one for each
  // region make 3000 + 3000 + 256 = 6256, below 8192.
  ASSERT_EQ(Init(0, 1, kMiB, 16, 8192, 256), 0);
  std::mt19937 random(1234 + GetParam().Strategy * 2 + (Separate() ? 1 : 0));
  struct Live {
    void* Block;
    uint64_t Size;
    uint8_t Fill;
  };
  std::vector<Live> live;
  // Samples about 64 positions of a large block and then its last byte, which the stride may miss;
  // sizes start at 1, so that byte exists. A failed ASSERT in here leaves just the lambda, not the
  // test.
  auto check = [&](const Live& entry) {
    uint8_t* user = User(entry.Block);
    for (uint64_t i = 0; i < entry.Size; i += 1 + entry.Size / 64) ASSERT_EQ(user[i], entry.Fill);
    ASSERT_EQ(user[entry.Size - 1], entry.Fill);
  };
  for (int step = 0; step < 3000; ++step) {
    int action = static_cast<int>(random() % 10);
    // About half the steps allocate, three in ten free and two in ten resize. An empty list forces
    // an allocation, which keeps the modulo by live.size() below from dividing by zero.
    if (action < 5 || live.empty()) {
      uint64_t size = 1 + random() % (random() % 4 == 0 ? 300000 : 2000);
      uint64_t alignment = random() % 8 == 0 ? (16u << (random() % 6)) : 0;
      int top = static_cast<int>(random() % 3 == 0);
      void* block = Alloc(size, alignment, top);
      ASSERT_NE(block, nullptr) << size;
      if (alignment != 0) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(User(block)) % alignment, 0u);
      }
      uint8_t fill = static_cast<uint8_t>(random());
      std::memset(User(block), fill, size);
      live.push_back({block, size, fill});
    } else if (action < 8) {
      size_t index = random() % live.size();
      check(live[index]);
      Free(live[index].Block);
      live.erase(live.begin() + static_cast<long>(index));
    } else {
      size_t index = random() % live.size();
      Live& entry = live[index];
      uint64_t size = 1 + random() % 8000;
      void* block = Realloc(entry.Block, size);
      ASSERT_NE(block, nullptr);
      uint8_t* user = User(block);
      // A realloc has to preserve the smaller of the two sizes. The whole block is refilled
      // afterwards, so that a later check holds for the new size.
      uint64_t kept = size < entry.Size ? size : entry.Size;
      for (uint64_t i = 0; i < kept; ++i) ASSERT_EQ(user[i], entry.Fill) << "byte " << i;
      std::memset(user, entry.Fill, size);
      entry.Block = block;
      entry.Size = size;
    }
    if (step % 100 == 0) {
      ASSERT_TRUE(HeapConsistent(&heap_)) << "step " << step;
    }
  }
  ASSERT_TRUE(HeapConsistent(&heap_));
  for (const Live& entry : live) {
    check(entry);
    Free(entry.Block);
  }
  EXPECT_TRUE(HeapConsistent(&heap_));
  EXPECT_EQ(heap_.UseTagNum, 0);
  EXPECT_EQ(heap_.FirstHeapMem, nullptr);  // every obtained region went back
  EXPECT_EQ(Sys().Live, 0);
}

INSTANTIATE_TEST_SUITE_P(Strategies, HeapTest,
                         ::testing::Values(HeapCase{KV_HEAP_ADDRESS_LIST, false}, HeapCase{KV_HEAP_TLSF, false},
                                           HeapCase{KV_HEAP_ADDRESS_LIST, true}, HeapCase{KV_HEAP_TLSF, true}),
                         CaseName);
// Tests belong to the fixture they name, so the derived fixtures run their own few tests and do
// not repeat those of HeapTest.
INSTANTIATE_TEST_SUITE_P(Strategies, TlsfHeapTest,
                         ::testing::Values(HeapCase{KV_HEAP_TLSF, false}, HeapCase{KV_HEAP_TLSF, true}), CaseName);
INSTANTIATE_TEST_SUITE_P(Strategies, AddressListHeapTest,
                         ::testing::Values(HeapCase{KV_HEAP_ADDRESS_LIST, false}, HeapCase{KV_HEAP_ADDRESS_LIST, true}),
                         CaseName);

// ---------------------------------------------------------------- separate tags only

class SeparateTagHeapTest : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { Heap_Terminate(&heap_); }
  // A heap with separate tags over memory handed in, without growth.
  int Init(void* memory, uint64_t size, int tagCount, int regionCount) {
    tags_.assign(static_cast<size_t>(tagCount), MemTag{});
    regions_.assign(static_cast<size_t>(regionCount), HeapMemInfo{});
    // An empty vector may return a non-null data(), so null is passed explicitly for a count of
    // zero.
    return Heap_Initialize(&heap_, GetParam(), 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, memory, size, 1,
                           tagCount, tagCount > 0 ? tags_.data() : nullptr, regionCount,
                           regionCount > 0 ? regions_.data() : nullptr);
  }
  HeapState heap_{};
  std::vector<MemTag> tags_;
  std::vector<HeapMemInfo> regions_;
};

TEST_P(SeparateTagHeapTest, ManagedMemoryIsNeverWritten) {
  alignas(16) static uint8_t memory[16384];
  // A moving realloc copies 0x5C onto 0x5C and leaves no trace, whereas a tag, guard or offset
  // written into the memory would change the pattern.
  std::memset(memory, 0x5C, sizeof memory);
  ASSERT_EQ(Init(memory, sizeof memory, 32, 2), 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 10; ++i) blocks.push_back(Heap_Alloc(&heap_, 100 + i * 37, 0, i % 2, "f", i, 0));
  blocks[3] = ReallocMemory(blocks[3], 1, 2000, 0, "f", 1);
  blocks[4] = ReallocMemory(blocks[4], 1, 10, 0, "f", 1);
  for (void* block : blocks) {
    ASSERT_NE(block, nullptr);
    FreeMemory(block, 1);
  }
  for (uint8_t byte : memory) ASSERT_EQ(byte, 0x5C);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(SeparateTagHeapTest, RunningOutOfTagRecordsNeverLosesABlock) {
  alignas(16) static uint8_t memory[4096];
  // The region's free tag takes the first of the three tag records, and the region itself takes
  // the single region record.
  ASSERT_EQ(Init(memory, sizeof memory, 3, 1), 0);
  auto* a = static_cast<MemTag*>(Heap_Alloc(&heap_, 100, 0, 0, "f", 1, 0));  // splits: 2 records
  auto* b = static_cast<MemTag*>(Heap_Alloc(&heap_, 100, 0, 0, "f", 2, 0));  // splits: 3 records
  ASSERT_TRUE(a && b);
  EXPECT_EQ(heap_.SepTagArrayUseNum, 3);
  // No record is left to split the rest off: the last block takes it all.
  auto* c = static_cast<MemTag*>(Heap_Alloc(&heap_, 100, 0, 0, "f", 3, 0));
  // Two blocks of 112 bytes are gone, so c holds the remaining 4096 - 224 = 3872 bytes for its
  // 100.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(heap_.FreeTagNum, 0);
  EXPECT_EQ(Heap_Alloc(&heap_, 16, 0, 0, "f", 4, 0), nullptr);
  EXPECT_TRUE(HeapConsistent(&heap_));
  // Shrinking in place without a spare record keeps the block and its bytes.
  std::memset(a->UserAddress, 0x33, 100);
  // Cutting off the end would need a record for it, and b behind is in use, so there is no free
  // tag to absorb it.
  EXPECT_EQ(ReallocMemory(a, 1, 20, 0, "f", 5), a);
  EXPECT_EQ(GetAllocSize(a, 1), 20u);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a->UserAddress[i], 0x33);
  EXPECT_TRUE(HeapConsistent(&heap_));
  // A second region has neither a region record nor a tag record.
  alignas(16) static uint8_t more[1024];
  EXPECT_EQ(Heap_AddMemory(&heap_, more, sizeof more), -1);
  EXPECT_TRUE(HeapConsistent(&heap_));
  FreeMemory(a, 1);
  FreeMemory(b, 1);
  FreeMemory(c, 1);
  // a stays as the free tag; b and c merge into it and give back their records: 3 - 2 = 1.
  EXPECT_EQ(heap_.SepTagArrayUseNum, 1);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(SeparateTagHeapTest, RegionWithoutATagRecordIsNotLinked) {
  alignas(16) static uint8_t first[1024];
  alignas(16) static uint8_t second[1024];
  // The first region uses up the one tag record. A second region record would be available, but
  // its use count has to stay at 1 when the tag is missing.
  ASSERT_EQ(Init(first, sizeof first, 1, 2), 0);
  EXPECT_EQ(Heap_AddMemory(&heap_, second, sizeof second), -1);
  EXPECT_EQ(heap_.SepHeapMemArrayUseNum, 1);
  EXPECT_EQ(heap_.FirstHeapMem->Next, nullptr);
  EXPECT_TRUE(HeapConsistent(&heap_));
}

TEST_P(SeparateTagHeapTest, InitialisationNeedsBothArrays) {
  // Each array is withheld in turn. Heap_Terminate between the tries also has to cope with a heap
  // whose initialising failed.
  EXPECT_EQ(Init(nullptr, 0, 4, 0), -1);
  Heap_Terminate(&heap_);
  EXPECT_EQ(Init(nullptr, 0, 0, 1), -1);
  Heap_Terminate(&heap_);
  EXPECT_EQ(Init(nullptr, 0, 4, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Strategies, SeparateTagHeapTest, ::testing::Values(KV_HEAP_ADDRESS_LIST, KV_HEAP_TLSF),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The parameter is a plain int, so this names cases that would
                           // otherwise be numbered.
                           return std::string(info.param == KV_HEAP_TLSF ? "Tlsf" : "AddressList");
                         });

}  // namespace
