// Damage that the heap cannot recover from stops the process with its message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "HeapTestSupport.h"
#include "KvHeap.h"
#include "KvMemory.h"

namespace {

// Misuses a block or a region and expects the heap to end the process with a given message. The
// tests work on a TLSF heap over a 64 KiB buffer with tags in front of the blocks, except the last
// two, which go through KV_ALLOC and KV_FREE. The threadsafe style runs the dying statement in a
// re-executed child that repeats the test from its start, so the parent's heap keeps its state and
// the test can carry on with it.
class HeapDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    previous_ = Heap_SetLogSink(heaptest::StderrSink);
    buffer_ = static_cast<uint8_t*>(std::aligned_alloc(16, 65536));
    ASSERT_EQ(Heap_Initialize(&heap_, KV_HEAP_TLSF, 16, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, buffer_, 65536,
                              0, 0, nullptr, 0, nullptr),
              0);
  }
  void TearDown() override {
    // Terminated before the buffer goes, since the heap's own records lie in it.
    Heap_Terminate(&heap_);
    std::free(buffer_);
    Heap_SetLogSink(previous_);
  }
  uint8_t* Alloc(uint64_t size) { return static_cast<uint8_t*>(Heap_Alloc(&heap_, size, 0, 0, "t.cpp", 1, 0)); }

  HeapState heap_{};
  uint8_t* buffer_ = nullptr;
  HeapLogSink previous_ = nullptr;
};

TEST_F(HeapDeathTest, DoubleFree) {
  uint8_t* block = Alloc(32);
  FreeMemory(block, 0);
  EXPECT_DEATH(FreeMemory(block, 0), "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
}

TEST_F(HeapDeathTest, RearGuardOverwrite) {
  uint8_t* block = Alloc(32);
  block[32] = 0;  // one past the user bytes: the rear guard
  EXPECT_DEATH(FreeMemory(block, 0), "FreeMemory Error : デバッグ領域の破壊を確認しました");
}

TEST_F(HeapDeathTest, FrontGuardOverwrite) {
  uint8_t* block = Alloc(32);
  // Clear of block[-4] to block[-1], which hold the distance back to the tag, so the tag is still
  // found and the guard check is what fails.
  block[-20] = 0;  // inside the front guard
  EXPECT_DEATH(ReallocMemory(block, 0, 64, 0, "t.cpp", 2), "ReallocMemory Error : デバッグ領域の破壊を確認しました");
}

TEST_F(HeapDeathTest, SameSizeReallocChecksTheBlockFirst) {
  uint8_t* block = Alloc(32);
  FreeMemory(block, 0);
  EXPECT_DEATH(ReallocMemory(block, 0, 32, 0, "t.cpp", 2),
               "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");
  // The first block died in the child and is still merely freed here. 48 is a multiple of 16, so
  // the rear guard starts right at other[48].
  uint8_t* other = Alloc(48);
  other[48] = 1;
  EXPECT_DEATH(ReallocMemory(other, 0, 48, 0, "t.cpp", 2), "ReallocMemory Error : デバッグ領域の破壊");
}

TEST_F(HeapDeathTest, ForeignPointer) {
  alignas(16) static uint8_t foreign[256] = {};
  EXPECT_DEATH(FreeMemory(foreign + 128, 0), "FreeMemory Error : メモリタグの MagicID が不正です");
  EXPECT_DEATH(GetAllocSize(foreign + 128, 0), "GetAllocSize Error : メモリタグの MagicID が不正です");
}

TEST_F(HeapDeathTest, QueriesOfAFreedBlock) {
  uint8_t* block = Alloc(32);
  FreeMemory(block, 0);
  EXPECT_DEATH(GetAllocSize(block, 0), "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得");
  EXPECT_DEATH(GetAllocMemoryAddress(block, 0), "GetAllocMemoryAddress Error : 解放済みのメモリに対してメモリアドレスの取得");
}

TEST_F(HeapDeathTest, RemovingARegionInUse) {
  uint8_t* block = Alloc(32);
  ASSERT_NE(block, nullptr);
  EXPECT_DEATH(SubHeapMemory(&heap_, buffer_), "SubHeapMemory Error : 使用しているメモリタグがある状態で");
  alignas(16) static uint8_t unknown[64];
  EXPECT_DEATH(SubHeapMemory(&heap_, unknown), "SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません");
  FreeMemory(block, 0);
}

TEST_F(HeapDeathTest, TrackedFreeTwice) {
  void* keep = KV_ALLOC(100);  // keeps the region (and the freed tag) mapped
  void* block = KV_ALLOC(100);
  KV_FREE(block);
  // The tracked free asks for the block's size first, so the message names GetAllocSize and not
  // FreeMemory.
  EXPECT_DEATH(KV_FREE(block), "GetAllocSize Error : 解放済みのメモリ");
  KV_FREE(keep);
}

TEST_F(HeapDeathTest, TrackedFreeOfAForeignPointer) {
  alignas(16) static uint8_t foreign[256] = {};
  EXPECT_DEATH(KV_FREE(foreign + 64), "MagicID が不正です");
}

}  // namespace
