// The ring buffer: growth figures, wrapping, peeking and refused requests.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

#include "KvMemory.h"
#include "KvMemoryAvailable.h"
#include "KvMemoryTestHooks.h"
#include "KvRingBuffer.h"

namespace {

class RingBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = GetLiveBlockCount();
    RingBuffer_Setup(&ring_);
  }
  void TearDown() override {
    Memory_SetSysAllocFailure(0);
    RingBuffer_Release(&ring_);
    EXPECT_EQ(ring_.Data, nullptr);
    EXPECT_EQ(GetLiveBlockCount(), blocks_);
  }
  static std::vector<uint8_t> Sequence(int count, int first) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return bytes;
  }
  std::vector<uint8_t> Take(int count, int peek = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    EXPECT_EQ(RingBuffer_Take(&ring_, bytes.data(), count, peek), 0);
    return bytes;
  }

  RingBuffer ring_;
  int blocks_ = 0;
};

TEST_F(RingBufferTest, GrowthFigures) {
  auto first = Sequence(1000, 0);
  ASSERT_EQ(RingBuffer_Put(&ring_, first.data(), 100), 0);
  EXPECT_EQ(ring_.Size, 1100);  // 100 + 0 + 1000
  ASSERT_EQ(RingBuffer_Put(&ring_, first.data() + 100, 900), 0);
  EXPECT_EQ(ring_.Size, 1100);
  EXPECT_EQ(RingBuffer_StoredBytes(&ring_), 1000);
  auto more = Sequence(200, 7);
  ASSERT_EQ(RingBuffer_Put(&ring_, more.data(), 200), 0);
  EXPECT_EQ(ring_.Size, 2700);  // 200 + 1500 + 1000
  EXPECT_EQ(ring_.ReadPosition, 0);
  EXPECT_EQ(std::vector<uint8_t>(ring_.Data, ring_.Data + 1000), first);
  EXPECT_EQ(Take(1000), first);
  EXPECT_EQ(Take(200), more);
  EXPECT_EQ(RingBuffer_FreeBytes(&ring_), 2700);
}

TEST_F(RingBufferTest, FillingExactlyDoesNotGrow) {
  auto bytes = Sequence(1100, 1);
  ASSERT_EQ(RingBuffer_Reserve(&ring_, 100), 0);
  ASSERT_EQ(ring_.Size, 1100);
  ASSERT_EQ(RingBuffer_Put(&ring_, bytes.data(), 1100), 0);
  EXPECT_EQ(ring_.Size, 1100);
  EXPECT_EQ(ring_.WritePosition, 1100);
  EXPECT_EQ(RingBuffer_FreeBytes(&ring_), 0);
  EXPECT_EQ(Take(300), Sequence(300, 1));
  // The write position at the end counts as 0: the next bytes go to the start.
  auto next = Sequence(300, 50);
  ASSERT_EQ(RingBuffer_Put(&ring_, next.data(), 300), 0);
  EXPECT_EQ(ring_.Size, 1100);
  EXPECT_EQ(ring_.WritePosition, 300);
  EXPECT_EQ(Take(800), Sequence(800, 301));
  EXPECT_EQ(Take(300), next);
}

TEST_F(RingBufferTest, WrappedBytesComeBackInOrderAndPeekRepeats) {
  ASSERT_EQ(RingBuffer_Reserve(&ring_, 0), 0);
  EXPECT_EQ(ring_.Data, nullptr);  // nothing needed yet
  auto a = Sequence(900, 0);
  ASSERT_EQ(RingBuffer_Put(&ring_, a.data(), 900), 0);  // size 1900
  EXPECT_EQ(Take(800), Sequence(800, 0));
  auto b = Sequence(1500, 3);
  ASSERT_EQ(RingBuffer_Put(&ring_, b.data(), 1500), 0);  // wraps at 1900
  EXPECT_EQ(ring_.Size, 1900);
  std::vector<uint8_t> expected(a.begin() + 800, a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(Take(1600, 1), expected);
  EXPECT_EQ(Take(1600, 1), expected);
  EXPECT_EQ(RingBuffer_StoredBytes(&ring_), 1600);
  // Growth moves wrapped bytes to the start, oldest first.
  auto c = Sequence(500, 9);
  ASSERT_EQ(RingBuffer_Put(&ring_, c.data(), 500), 0);
  EXPECT_EQ(ring_.Size, 500 + 2400 + 1000);
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(Take(2100), expected);
}

TEST_F(RingBufferTest, TakingMoreThanStoredChangesNothing) {
  auto bytes = Sequence(9, 0);
  ASSERT_EQ(RingBuffer_Put(&ring_, bytes.data(), 9), 0);
  RingBuffer before = ring_;
  uint8_t out[10] = {};
  EXPECT_EQ(RingBuffer_Take(&ring_, out, 10, 0), -1);
  EXPECT_EQ(std::memcmp(&before, &ring_, sizeof ring_), 0);
  EXPECT_EQ(out[0], 0);
}

TEST_F(RingBufferTest, BadCountsAreRefused) {
  auto bytes = Sequence(10, 0);
  ASSERT_EQ(RingBuffer_Put(&ring_, bytes.data(), 10), 0);
  uint8_t out[10];
  EXPECT_EQ(RingBuffer_Put(&ring_, bytes.data(), -1), -1);
  EXPECT_EQ(RingBuffer_Take(&ring_, out, -1, 0), -1);
  EXPECT_EQ(RingBuffer_Reserve(&ring_, -5), -1);
  EXPECT_EQ(RingBuffer_Reserve(&ring_, INT_MAX), -1);  // the new size would overflow
  EXPECT_EQ(RingBuffer_Put(&ring_, nullptr, 4), -1);
  EXPECT_EQ(RingBuffer_Put(&ring_, nullptr, 0), 0);
  EXPECT_EQ(RingBuffer_StoredBytes(&ring_), 10);
  EXPECT_EQ(Take(10), bytes);
}

TEST_F(RingBufferTest, FailedGrowthKeepsTheStoredBytes) {
  auto bytes = Sequence(1000, 5);
  ASSERT_EQ(RingBuffer_Put(&ring_, bytes.data(), 1000), 0);
  Memory_SetSysAllocFailure(1);
  // Far beyond any region the heaps hold.
  EXPECT_EQ(RingBuffer_Reserve(&ring_, 300 << 20), -1);
  std::vector<uint8_t> big(1 << 20);
  EXPECT_EQ(RingBuffer_Put(&ring_, big.data(), 1 << 20), -1);  // needs a new large-block region
  EXPECT_EQ(ring_.Size, 2000);
  EXPECT_EQ(RingBuffer_StoredBytes(&ring_), 1000);
  Memory_SetSysAllocFailure(0);
  EXPECT_EQ(Take(1000), bytes);
}

// Near the largest size an int counts, half again of what is stored passes
// it while the bytes themselves still fit: the storage then grows to INT_MAX
// (or to the size the caller names) and the bytes keep their order. Here the
// ring holds 1.45 GB that wrap round the end of its storage, filled the way a
// receiver fills it, straight into the storage, with marked pieces at the
// oldest bytes, at the wrap and at the newest bytes (the rest is never
// written, so only the grown storage takes memory).
TEST_F(RingBufferTest, GrowthPastHalfTheLargestSizeKeepsTheBytes) {
  constexpr int kStored = 1450000000;
  constexpr int kPiece = 4096;  // each marked piece
  constexpr int kAdded = 1 << 16;
  if (!kvtest::HasMemoryFor(int64_t{3} << 30)) GTEST_SKIP() << "needs 3 GiB of free memory";
  ASSERT_GT(int64_t{kAdded} + int64_t{kStored} * 3 / 2 + 1000, INT_MAX) << "the rule's size";
  ASSERT_EQ(RingBuffer_Reserve(&ring_, kStored), 0);
  ASSERT_EQ(ring_.Size, kStored + 1000);
  ring_.ReadPosition = ring_.Size - kPiece;
  ring_.Stored = kStored;
  ring_.WritePosition = kStored - kPiece;
  const auto oldest = Sequence(kPiece, 1), atTheStart = Sequence(kPiece, 2), newest = Sequence(kPiece, 3);
  std::memcpy(ring_.Data + ring_.ReadPosition, oldest.data(), kPiece);
  std::memcpy(ring_.Data, atTheStart.data(), kPiece);
  std::memcpy(ring_.Data + ring_.WritePosition - kPiece, newest.data(), kPiece);
  const auto added = Sequence(kAdded, 4);
  ASSERT_EQ(RingBuffer_Put(&ring_, added.data(), kAdded), 0);
  EXPECT_EQ(ring_.Size, INT_MAX);
  EXPECT_EQ(ring_.ReadPosition, 0);
  EXPECT_EQ(RingBuffer_StoredBytes(&ring_), kStored + kAdded);
  EXPECT_EQ(ring_.WritePosition, kStored + kAdded);
  EXPECT_EQ(std::vector<uint8_t>(ring_.Data, ring_.Data + kPiece), oldest);
  EXPECT_EQ(std::vector<uint8_t>(ring_.Data + kPiece, ring_.Data + 2 * kPiece), atTheStart);
  EXPECT_EQ(std::vector<uint8_t>(ring_.Data + kStored - kPiece, ring_.Data + kStored), newest);
  EXPECT_EQ(std::vector<uint8_t>(ring_.Data + kStored, ring_.Data + kStored + kAdded), added);
  EXPECT_EQ(Take(kPiece * 2), [&] {
    auto both = oldest;
    both.insert(both.end(), atTheStart.begin(), atTheStart.end());
    return both;
  }());
}

// The same limit reached by a large count beside a few stored bytes (the
// storage is only reserved, never written): the size each growth takes.
TEST_F(RingBufferTest, GrowthPastTheLargestSizeTakesWhatFits) {
  constexpr int kStored = 16;
  if (!kvtest::HasMemoryFor(int64_t{1} << 30)) GTEST_SKIP() << "needs 1 GiB of free memory";
  struct Case {
    const char* name;
    int count;
    int largest;  // 0: the plain reservation
    int64_t size;  // -1: refused
  } cases[] = {
      {"exactly INT_MAX bytes", INT_MAX - kStored, 0, INT_MAX},
      {"up to the size named", INT_MAX - 1016, INT_MAX - 500, INT_MAX - 500},
      {"never less than the bytes need", INT_MAX - 1016, 5, INT_MAX - 1000},
      {"one byte too many", INT_MAX - kStored + 1, 0, -1},
      {"one byte too many, up to a size", INT_MAX - kStored + 1, INT_MAX, -1},
  };
  const auto bytes = Sequence(kStored, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(int64_t{c.count} + kStored * 3 / 2 + 1000, INT_MAX) << "the rule's size";
    ASSERT_EQ(RingBuffer_Put(&ring_, bytes.data(), kStored), 0);
    const int result =
        c.largest == 0 ? RingBuffer_Reserve(&ring_, c.count) : RingBuffer_ReserveUpTo(&ring_, c.count, c.largest);
    EXPECT_EQ(result, c.size < 0 ? -1 : 0);
    EXPECT_EQ(ring_.Size, c.size < 0 ? kStored + 1000 : c.size);
    EXPECT_EQ(Take(kStored), bytes);
    RingBuffer_Release(&ring_);
  }
}

}  // namespace
