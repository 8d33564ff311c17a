// A face whose glyph outline reaches far beyond its em (found by fuzzing a
// subset font): rendering it at a text size asked for a 120 MB bitmap, twice
// (FreeType's and the glyph record's). The glyph is refused before anything of
// that size is allocated, and the rest of the face still renders.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AllocationProbe.h"
#include "KvLog.h"

extern "C" int HostileEntry_font(const uint8_t* data, size_t size);

namespace {

TEST(GlyphBitmap, OutlineFarBeyondTheEmIsRefused) {
  LogSetOutput(0);
  std::ifstream in(std::string(KV_TEST_FIXTURES) + "/hostile/font-far-outline.ttf", std::ios::binary);
  const std::vector<uint8_t> face((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(face.size(), 1000u);
  const int64_t largest = hostile::LargestAllocation([&] { HostileEntry_font(face.data(), face.size()); });
  EXPECT_LE(largest, hostile::AllowedAllocation(face.size()));
}

}  // namespace
