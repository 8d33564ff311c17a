// The heap diagnostics: the information line, the dump, the allocation map
// and the consistency check, which stops the process on a damaged heap with
// its message (and the block's information line where one belongs).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "HeapTestSupport.h"
#include "KvHeap.h"
#include "KvMemory.h"

namespace {

using heaptest::LogCapture;

// Checks what the heap reports about itself: captured log lines are compared with a line rebuilt
// from the tag, map rectangles arrive through a hook, and HeapErrorCheck must return 0 in silence
// on a sound heap. The death tests then damage a tag, guard, counter or table entry through TagOf
// or heap_ and match the message on standard error. A DiagHeap owns the buffer, the tags and the
// region records, so its blocks are valid only during its life.
constexpr uint64_t kBufferSize = 65536;

// A heap over one buffer: TLSF or address list, tags in front or separate.
class DiagHeap {
 public:
  // With tags in front both arrays are passed as null; with separate tags the heap draws its 64
  // tag and 4 region records from the members.
  DiagHeap(int strategy, bool separate) {
    buffer_ = static_cast<uint8_t*>(std::aligned_alloc(16, kBufferSize));
    int result = Heap_Initialize(&heap_, strategy, 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, buffer_,
                                 kBufferSize, separate ? 1 : 0, 64, separate ? tags_ : nullptr, 4,
                                 separate ? regions_ : nullptr);
    // An ASSERT cannot stand here, because it returns from the function and a constructor does not
    // allow that.
    EXPECT_EQ(result, 0);
  }
  ~DiagHeap() {
    // The heap goes first: with tags in front its records lie in the buffer that is freed next.
    Heap_Terminate(&heap_);
    std::free(buffer_);
  }
  uint8_t* Alloc(uint64_t size, int line = 10, int hidden = 0) {
    // The path is longer than a tag's name field, which keeps the last 17 characters,
    // "in/KvDiagTest.cpp". With separate tags the result is the tag itself, not user memory.
    return static_cast<uint8_t*>(Heap_Alloc(&heap_, size, 0, 0, "Source/Library/Main/KvDiagTest.cpp", line, hidden));
  }
  MemTag* TagOf(void* block) {
    return heap_.UseSeparateInfo ? static_cast<MemTag*>(block) : GetAllocMemTag(block, 0);
  }
  HeapState heap_{};
  uint8_t* buffer_;
  alignas(16) MemTag tags_[64];  // the heap takes only tags on 16-byte boundaries
  HeapMemInfo regions_[4];
};

// The information line as the format describes it, built with the C library.
std::string ExpectedInfoLine(const MemTag* tag) {
  char line[600];
  // One byte more than is copied, so the text ends in a zero even if the field is full.
  char name[19] = {};
  std::memcpy(name, tag->Name, 18);
  std::snprintf(line, sizeof line,
                "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  "
                "addr:%016llx  data:[",
                static_cast<int>(tag->Size), static_cast<double>(static_cast<float>(tag->Size) / 1024.0f),
                static_cast<int>(tag->UserSize), static_cast<double>(static_cast<float>(tag->UserSize) / 1024.0f),
                tag->Time, name, Heap_TagLine(tag), static_cast<int>(Heap_TagId(tag)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tag->UserAddress)));
  std::string text = line;
  uint64_t count = tag->UserSize < 16 ? tag->UserSize : 16;
  for (uint64_t i = 0; i < count; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", tag->UserAddress[i]);
    text += byte;
    text += i + 1 < count ? " " : "";
  }
  return text + "]\n";
}

// The kilobyte fields are left out of comparisons: the C library and the
// library's formatter may round a tie such as 0.1875 differently.
std::string WithoutKilobytes(std::string line) {
  // A 192-byte block is 0.1875 kb, which may print as 0.187 or 0.188. Replacing the bracket on
  // both sides leaves the sizes in bytes to be compared.
  return std::regex_replace(line, std::regex("\\( *[0-9]+\\.[0-9]{3}kb\\)"), "(kb)");
}

TEST(HeapDiagTest, InformationLineOfThreeBytes) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  uint8_t* block = heap.Alloc(3, 77);
  block[0] = 0x41, block[1] = 0x42, block[2] = 0x43;
  LogCapture capture;
  Heap_LogBlockInfo(block, 0);
  ASSERT_EQ(LogCapture::Lines().size(), 1u);
  const std::string& line = LogCapture::Lines()[0];
  EXPECT_EQ(WithoutKilobytes(line), WithoutKilobytes(ExpectedInfoLine(heap.TagOf(block))));
  EXPECT_EQ(line.substr(line.size() - 18), "  data:[41 42 43]\n");
  // The 17 characters of the name are padded to 26 and two blanks follow, which makes eleven in
  // front of "line:"; 77 is padded to six.
  EXPECT_NE(line.find("file:in/KvDiagTest.cpp           line:77    "), std::string::npos) << line;
}

TEST(HeapDiagTest, InformationLineShowsSixteenBytesAtMost) {
  DiagHeap heap(KV_HEAP_ADDRESS_LIST, true);
  uint8_t* tag = heap.Alloc(100);  // separate tags: the tag itself
  MemTag* memTag = reinterpret_cast<MemTag*>(tag);
  for (int i = 0; i < 100; ++i) memTag->UserAddress[i] = static_cast<uint8_t>(i);
  LogCapture capture;
  // The 1 says that the handle is a tag. The user bytes run from 00 to 63 hex, and the line has to
  // stop at 0f.
  Heap_LogBlockInfo(tag, 1);
  ASSERT_EQ(LogCapture::Lines().size(), 1u);
  EXPECT_EQ(WithoutKilobytes(LogCapture::Lines()[0]), WithoutKilobytes(ExpectedInfoLine(memTag)));
  EXPECT_NE(LogCapture::Lines()[0].find("data:[00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f]\n"), std::string::npos);
}

TEST(HeapDiagTest, DumpListsUsedBlocksButNeverHiddenOnes) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  uint8_t* first = heap.Alloc(10, 1);
  // Lies between the two visible blocks, so the dump has to step over it and go on; two lines
  // remain, in the order of allocation.
  heap.Alloc(20, 2, 1);  // hidden
  uint8_t* third = heap.Alloc(30, 3);
  LogCapture capture;
  EXPECT_EQ(Heap_DumpUsed(&heap.heap_), 0);
  ASSERT_EQ(LogCapture::Lines().size(), 2u);
  EXPECT_EQ(WithoutKilobytes(LogCapture::Lines()[0]), WithoutKilobytes(ExpectedInfoLine(heap.TagOf(first))));
  EXPECT_EQ(WithoutKilobytes(LogCapture::Lines()[1]), WithoutKilobytes(ExpectedInfoLine(heap.TagOf(third))));
}

TEST(HeapDiagTest, HealthyHeapsPass) {
  for (int strategy : {KV_HEAP_ADDRESS_LIST, KV_HEAP_TLSF}) {
    for (bool separate : {false, true}) {
      DiagHeap heap(strategy, separate);
      std::vector<uint8_t*> blocks;
      for (int i = 0; i < 20; ++i) blocks.push_back(heap.Alloc(static_cast<uint64_t>(16 + i * 40)));
      // Frees blocks 0, 3 and so on up to 18: seven holes whose neighbours stay in use, so they do
      // not merge and the check meets used and free tags in turn.
      for (int i = 0; i < 20; i += 3) FreeMemory(blocks[i], separate ? 1 : 0);
      LogCapture capture;
      EXPECT_EQ(HeapErrorCheck(&heap.heap_), 0);
      EXPECT_TRUE(LogCapture::Lines().empty());
    }
  }
}

TEST(HeapDiagTest, TrackedHeapsPassAfterManyAllocations) {
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) blocks.push_back(KV_ALLOC(static_cast<uint64_t>(i * 97 % 70000 + 1)));
  for (size_t i = 0; i < blocks.size(); i += 2) KV_FREE(blocks[i]);
  EXPECT_EQ(CheckAllocations(), 0);
  EXPECT_EQ(CheckAllocationsNoLock(), 0);
  for (size_t i = 1; i < blocks.size(); i += 2) KV_FREE(blocks[i]);
}

// The map covers the heap's bytes row after row: used blocks red, free ones
// green, each block at least one pixel.
struct Rect {
  int X1, Y1, X2, Y2, R, G, B;
};
std::vector<Rect> g_rects;

TEST(HeapDiagTest, AllocationMapRuns) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  heap.Alloc(1);
  uint8_t* middle = heap.Alloc(1000);
  heap.Alloc(30000);
  FreeMemory(middle, 0);
  g_rects.clear();
  HeapMapRectHook previous = Heap_SetMapRectHook([](int x1, int y1, int x2, int y2, int r, int g, int b) {
    g_rects.push_back(Rect{x1, y1, x2, y2, r, g, b});
  });
  // 128 pixels for 65536 - 128 = 65408 bytes make 511 bytes a pixel. The first block takes 144 +
  // 16 + 16 = 176 bytes, less than one pixel.
  EXPECT_EQ(Heap_DrawMap(&heap.heap_, 10, 20, 16, 8), 0);
  // Restored before the first ASSERT, which may leave the test early.
  Heap_SetMapRectHook(previous);
  ASSERT_FALSE(g_rects.empty());
  EXPECT_EQ(g_rects[0].X1, 10);  // the black background first
  EXPECT_EQ(g_rects[0].Y2, 28);
  EXPECT_EQ(g_rects[0].R + g_rects[0].G + g_rects[0].B, 0);
  // Every other rectangle is one row high, inside the map, red or green.
  int pixels = 0;
  for (size_t i = 1; i < g_rects.size(); ++i) {
    const Rect& r = g_rects[i];
    EXPECT_EQ(r.Y2 - r.Y1, 1);
    EXPECT_GE(r.X1, 10);
    EXPECT_LE(r.X2, 26);
    EXPECT_LT(r.X1, r.X2);
    EXPECT_TRUE((r.R == 255 && r.G == 0) || (r.R == 0 && r.G == 255));
    pixels += r.X2 - r.X1;
  }
  EXPECT_GE(pixels, 16 * 8 - 2);  // truncation may drop a pixel at a seam
  // The first block (1 user byte) is red and at least one pixel long.
  EXPECT_EQ(g_rects[1].R, 255);
  EXPECT_EQ(g_rects[1].X1, 10);
  EXPECT_EQ(g_rects[1].Y1, 20);
  EXPECT_GE(g_rects[1].X2, 11);
}

// ---------------------------------------------------------------- damaged heaps

class HeapCheckDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A child re-runs the test up to its dying statement, so it rebuilds the heap and the damage
    // by itself; in the parent the damage stays until the test undoes it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    previous_ = Heap_SetLogSink(heaptest::StderrSink);
  }
  void TearDown() override { Heap_SetLogSink(previous_); }
  HeapLogSink previous_ = nullptr;
};

// An information line on standard error, after its message, as the sink
// prints them.
const char* kInfo = "\n+\tsize: +[0-9]+\\( *[0-9.]+kb\\)  user size:.*data:\\[.*\\]";

TEST_F(HeapCheckDeathTest, BadMagic) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  uint8_t* block = heap.Alloc(64);
  heap.TagOf(block)->MagicID[0] = 'X';
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_), "HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています\n");
}

TEST_F(HeapCheckDeathTest, GuardOverwrite) {
  DiagHeap heap(KV_HEAP_ADDRESS_LIST, false);
  uint8_t* block = heap.Alloc(20);
  block[32] = 0;  // past the 16-byte rounding: the rear guard
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_),
               std::string("HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます") +
                   kInfo);
}

TEST_F(HeapCheckDeathTest, FreeOfAnOverrunBlockShowsItsLine) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  uint8_t* block = heap.Alloc(20);
  // 20 user bytes round up to 32, so bytes 20 to 31 are padding and this is the first guard byte.
  block[32] = 0;
  EXPECT_DEATH(FreeMemory(block, 0),
               std::string("FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます") +
                   kInfo);
}

TEST_F(HeapCheckDeathTest, Totals) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  heap.Alloc(64);
  // Taken before the damage: the message quotes this sum as TotalSize and the altered counters as
  // 16 more.
  uint64_t total = heap.heap_.TotalUseSize + heap.heap_.TotalFreeSize;
  heap.heap_.TotalFreeSize += 16;
  std::string expected = "HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:" + std::to_string(total) +
                         "   \\( Heap->TotalUseSize \\+ Heap->TotalFreeSize \\):" + std::to_string(total + 16);
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_), expected);
}

TEST_F(HeapCheckDeathTest, BrokenLink) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  uint8_t* first = heap.Alloc(64);
  uint8_t* second = heap.Alloc(64);
  MemTag* tag = heap.TagOf(second);
  // 16 bytes below the first tag is still inside the buffer, whose first 128 bytes are the region
  // record, so reading Prev->Size through the bad link does not fault.
  tag->Prev = reinterpret_cast<MemTag*>(reinterpret_cast<uint8_t*>(heap.TagOf(first)) - 16);
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_),
               std::string("HeapErrorCheck Error : メモリタグの連結情報が不正です  \\( MemTag->Prev \\+ MemTag->Prev->Size "
                           "\\):0x[0-9a-f]{16}  MemTag:0x[0-9a-f]{16}") +
                   kInfo);
}

TEST_F(HeapCheckDeathTest, AdjacentFreeTags) {
  DiagHeap heap(KV_HEAP_ADDRESS_LIST, true);
  uint8_t* first = heap.Alloc(64);
  heap.Alloc(64);
  MemTag* second = reinterpret_cast<MemTag*>(first)->Next;
  // The block now counts as free and so does the rest behind it, a pair that freeing would have
  // merged. The cast is needed because ~ yields an int.
  second->Flags &= static_cast<uint8_t>(~KV_MEMTAG_USED);
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_), "空きメモリタグが上位メモリアドレス方向に連続しています");
}

TEST_F(HeapCheckDeathTest, SpareTagCount) {
  DiagHeap heap(KV_HEAP_TLSF, true);
  heap.Alloc(64);
  // One block and the rest take two of the 64 records, so 62 are spare; the raised counter then
  // claims 61.
  int expected = heap.heap_.SepTagArrayLength - heap.heap_.SepTagArrayUseNum;
  heap.heap_.SepTagArrayUseNum += 1;
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_),
               "タグ配列分離タイプの未使用タグの数が一致しません  TagNum:" + std::to_string(expected) +
                   "  \\( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum \\):" + std::to_string(expected - 1));
}

TEST_F(HeapCheckDeathTest, UsedCount) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  heap.Alloc(64);
  heap.Alloc(64);
  heap.heap_.UseTagNum = 3;
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_), "使用メモリタグの数が一致しません  UseNum:2  Heap->UseTagNum:3\n");
}

TEST_F(HeapCheckDeathTest, UsedTagInTheAddressList) {
  DiagHeap heap(KV_HEAP_ADDRESS_LIST, false);
  heap.Alloc(64);
  heap.heap_.FirstFreeTag->Flags |= KV_MEMTAG_USED;
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_),
               std::string("HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました") + kInfo);
}

TEST_F(HeapCheckDeathTest, TlsfTables) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  heap.Alloc(64);
  // Finds the lowest first-level bit that is set. The rest of the region is free, so there is one
  // and the loop ends.
  int level = 0;
  while (((heap.heap_.TlsfFirstLevel >> level) & 1) == 0) ++level;
  HeapState& state = heap.heap_;
  uint32_t word = state.TlsfSecondLevel[level];
  // The first-level bit still promises a free block while its second-level word has none.
  state.TlsfSecondLevel[level] = 0;
  EXPECT_DEATH(HeapErrorCheck(&state), "TLSFエラー　　カテゴリ１テーブルエラー");
  // Shifted both ways, so that a false bit remains even if the true one sits at an end of the
  // word: 0100 becomes 1110.
  state.TlsfSecondLevel[level] = word | (word << 1) | (word >> 1);  // a neighbouring class without a list
  EXPECT_DEATH(HeapErrorCheck(&state), "TLSFエラー　　カテゴリ２テーブルエラー");
  // Put back, since the parent keeps the earlier damage and the next check would stop at it.
  state.TlsfSecondLevel[level] = word;
  MemTag* free = state.TlsfLists[level][__builtin_ctz(word)];
  int sli = free->SLI;
  // The tag keeps its list and its size, so the class worked out from the size is one below the
  // stored one.
  free->SLI = static_cast<uint8_t>(sli + 1);
  EXPECT_DEATH(HeapErrorCheck(&state),
               "TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:" + std::to_string(level) +
                   "  MSB:" + std::to_string(level) + "  MemTag->SLI:" + std::to_string(sli + 1) +
                   "  SLI:" + std::to_string(sli));
}

TEST_F(HeapCheckDeathTest, MisalignedUserAddress) {
  DiagHeap heap(KV_HEAP_TLSF, false);
  uint8_t* block = heap.Alloc(64);
  heap.TagOf(block)->UserAddress += 4;
  EXPECT_DEATH(HeapErrorCheck(&heap.heap_),
               std::string("ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x[0-9a-f]{16}  "
                           "Heap->Aligned:0x00000010") +
                   kInfo);
}

TEST_F(HeapCheckDeathTest, TrackedHeapCheckedThroughTheAllocator) {
  uint8_t* block = static_cast<uint8_t*>(KV_ALLOC(40));
  block[48] = 0x11;  // the rear guard
  EXPECT_DEATH(CheckAllocations(), "HeapErrorCheck Error : デバッグ領域の破壊を確認しました");
  // 0xAA is the guard's own value. The parent must have it back, or the free below would find the
  // guard damaged.
  block[48] = 0xAA;
  KV_FREE(block);
}

}  // namespace
