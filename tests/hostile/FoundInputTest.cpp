// Inputs that once broke a reader, kept in fixtures/hostile and replayed
// through their fuzz target's entry point: block-compressed image dumps whose
// byte counts overflowed (undefined behaviour: the sanitizer build stops on
// it), a face whose line height of 2 units against an em of 2048 made a
// 16-pixel font 16,384 pixels per em (a 130 MB glyph bitmap), an MV1 frame
// with normal data but no normal records, and MV1 animations that point into
// key sets of stride 0 (a division by zero). Each runs to its end, asking for
// no block beyond a few times its size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AllocationProbe.h"
#include "KvLog.h"

extern "C" int HostileEntry_image(const uint8_t* data, size_t size);
extern "C" int HostileEntry_font(const uint8_t* data, size_t size);
extern "C" int HostileEntry_mv1(const uint8_t* data, size_t size);

namespace {

TEST(FoundInput, RunsWithinAFewTimesItsSize) {
  LogSetOutput(0);
  struct Case {
    const char* file;
    int (*entry)(const uint8_t*, size_t);
  } cases[] = {
      {"image-dbim-facebytes-overflow.bin", HostileEntry_image},
      {"image-dbim-width-plus3.bin", HostileEntry_image},
      {"font-tiny-win-cell.bin", HostileEntry_font},
      {"mv1-null-normals.bin", HostileEntry_mv1},
      {"mv1-keyset-stride-zero.bin", HostileEntry_mv1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(std::string(KV_TEST_FIXTURES) + "/hostile/" + c.file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 40u);
    const int64_t largest = hostile::LargestAllocation([&] { c.entry(bytes.data(), bytes.size()); });
    EXPECT_LE(largest, hostile::AllowedAllocation(bytes.size()));
  }
}

}  // namespace
