// Work areas of the formatter, the scanner and the number readers: long
// texts go through the tracked allocator and give every block back; when the
// allocator fails, each entry reports its own failure result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatTestText.h"
#include "KvCharFormat.h"
#include "KvMemory.h"
#include "KvMemoryTestHooks.h"

namespace {

class FormatMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = GetLiveBlockCount(); }
  void TearDown() override {
    Memory_SetSysAllocFailure(0);
    EXPECT_EQ(GetLiveBlockCount(), blocks_) << "blocks leaked";
  }
  int blocks_ = 0;
};

TEST_F(FormatMemoryTest, LongTextsUseAllocatedAreasAndFreeThem) {
  // A format of more than 1008 characters.
  std::vector<uint8_t> format = EncodeAscii(1200, std::string(2000, 'x') + "%d");
  std::vector<uint8_t> out(4100 * 2, 0xCC);
  EXPECT_EQ(Text_Format(1200, 0, 932, 1200, out.data(), 4100, format.data(), 7), 2001);
  EXPECT_EQ(Narrow(DecodeUnits(1200, out.data(), 4100)), std::string(2000, 'x') + "7");

  // A %s argument whose conversion needs more than 512 bytes.
  std::string longText(1000, 'q');
  out.assign(4100 * 2, 0xCC);
  EXPECT_EQ(Text_Format(1200, 0, 932, 1200, out.data(), 4100, u"[%s]", longText.c_str()), 1002);
  EXPECT_EQ(Narrow(DecodeUnits(1200, out.data(), 4100)), "[" + longText + "]");

  // Readers and the scanner over texts of more than 1008 characters.
  std::string spaced = std::string(3000, ' ') + "-42";
  EXPECT_EQ(Text_ToInt(932, spaced.c_str()), -42);
  EXPECT_EQ(Text_ToInt64(932, spaced.c_str()), -42);
  EXPECT_EQ(Text_ToFloat(932, spaced.c_str()), -42.0);
  int value = 0;
  std::string longFormat = std::string(1500, ' ') + "%d";
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, spaced.c_str(), longFormat.c_str(), &value), 1);
  EXPECT_EQ(value, -42);
}

TEST_F(FormatMemoryTest, FailedWorkAreasGiveTheFailureResults) {
  // Far beyond any region the heaps hold, while no new region can be had.
  std::string huge(9 << 20, ' ');  // 36 MiB of codes: more than a large-heap growth unit
  huge += "5";
  Memory_SetSysAllocFailure(1);

  std::vector<uint8_t> out(16, 0xCC);
  EXPECT_EQ(Text_Format(932, 0, 932, 1200, out.data(), 16, huge.c_str()), -1);
  EXPECT_EQ(out[0], 0xCC) << "nothing written, not even a terminator";
  EXPECT_EQ(Text_ToInt(932, huge.c_str()), -1);
  EXPECT_EQ(Text_ToInt64(932, huge.c_str()), -1);
  EXPECT_EQ(Text_ToFloat(932, huge.c_str()), -1.0);
  int value = 0;
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, huge.c_str(), "%d", &value), 0);
  EXPECT_EQ(Text_Scan(932, 0, 932, 1200, "5", huge.c_str(), &value), 0);
  EXPECT_EQ(value, 0);

  // A %s conversion buffer that cannot be had drops only that field.
  std::vector<uint8_t> wide(16, 0xCC);
  EXPECT_EQ(Text_Format(1200, 0, 932, 1200, wide.data(), 8, u"[%s]%d", huge.c_str(), 3), 3);
  EXPECT_EQ(Narrow(DecodeUnits(1200, wide.data(), 8)), "[]3");
}

}  // namespace
