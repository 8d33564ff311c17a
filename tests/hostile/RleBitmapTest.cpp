// Run-length coded BMP files whose header announces far more pixels than
// their code stream can stand for. The delta and end-of-bitmap codes leave
// pixels blank, so a few bytes could announce 32767 x 32767 pixels (a block
// of 1 GiB); the reader takes at most as many pixels per code byte as deflate
// expands a byte into (1032), counting the code stream up to its
// end-of-bitmap code, and refuses the rest before it allocates the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AllocationProbe.h"
#include "KvBaseImageLoad.h"
#include "KvLog.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP with a 40-byte info header, `colours` grey palette entries, and the
// given code stream; 8 bits and compression 1, or 4 bits and compression 2.
Bytes RleBmp(uint32_t width, uint32_t height, bool four, int colours, const Bytes& codes) {
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 14, 40);
  Put32(b, 18, width);
  Put32(b, 22, height);
  b[26] = 1;
  b[28] = four ? 4 : 8;
  Put32(b, 30, four ? 2 : 1);
  Put32(b, 46, static_cast<uint32_t>(colours));
  for (int i = 0; i < colours; i++) b.insert(b.end(), {uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16), 0});
  Put32(b, 10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), codes.begin(), codes.end());
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

struct Decoded {
  int result = 0;
  int64_t largest = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> indices;  // row by row, top first
};

Decoded Decode(const Bytes& file) {
  Decoded d;
  d.largest = hostile::LargestAllocation([&] {
    MemoryStreamData* memory = MemoryStream_Open(file.data(), static_cast<int64_t>(file.size()));
    StreamInterface stream = {*GetMemoryStreamOps(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(memory))};
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    d.result = ReadBmpImage(&stream, &image, 0);
    if (d.result == 0 && image.pixels != nullptr) {
      d.width = image.width;
      d.height = image.height;
      for (int y = 0; y < image.height; y++) {
        const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + static_cast<int64_t>(y) * image.pitch;
        d.indices.insert(d.indices.end(), row, row + image.width);
      }
    }
    DiscardBaseImage(&image);
    MemoryStream_Close(stream.data);
  });
  return d;
}

constexpr int64_t kPixelsPerCodeByte = 1032;

TEST(RleBitmap, AnnouncedPixelsBeyondWhatTheCodesStandFor) {
  LogSetOutput(0);
  const Bytes deltaThenEnd = {0, 2, 255, 255, 0, 1};  // skip 255 columns and rows, end of bitmap
  const Bytes end = {0, 2, 0, 0, 0, 1};  // a delta that moves nowhere, end of bitmap
  // Two pixels of colour 3, then the end of the bitmap.
  const Bytes shortRun = {2, 3, 0, 1};
  const int64_t bound = kPixelsPerCodeByte * static_cast<int64_t>(end.size());
  struct Case {
    const char* what;
    Bytes file;
    int result;
  } cases[] = {
      {"RLE8, 60 bytes announcing 32767 x 32767", RleBmp(32767, 32767, false, 0, deltaThenEnd), -1},
      {"RLE4 announcing 32767 x 32767", RleBmp(32767, 32767, true, 0, deltaThenEnd), -1},
      {"RLE8 bottom-up announcing 32767 x 32767 over a short run", RleBmp(32767, 32767, false, 4, shortRun), -1},
      {"RLE8 top-down announcing 32767 x 32767", RleBmp(32767, static_cast<uint32_t>(-32767), false, 0, end), -1},
      {"one pixel more than its six code bytes stand for", RleBmp(static_cast<uint32_t>(bound + 1), 1, false, 0, end), -1},
      {"RLE8 without an end-of-bitmap code", RleBmp(32767, 32767, false, 0, {0, 2, 255, 255}), -1},
      {"exactly as many pixels as its six code bytes stand for", RleBmp(static_cast<uint32_t>(bound), 1, false, 0, end), 0},
      {"RLE4 at the bound, in two rows", RleBmp(static_cast<uint32_t>(bound / 2), 2, true, 0, end), 0},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.file);
    EXPECT_EQ(d.result, c.result) << c.what;
    EXPECT_LE(d.largest, hostile::AllowedAllocation(c.file.size())) << c.what << ": " << c.file.size() << " bytes";
    if (c.result == 0) {  // blank: every pixel colour 0
      EXPECT_EQ(int64_t{d.width} * d.height, int64_t(d.indices.size())) << c.what;
      EXPECT_EQ(std::count(d.indices.begin(), d.indices.end(), 0), int64_t(d.indices.size())) << c.what;
    }
  }
  EXPECT_EQ(RleBmp(32767, 32767, false, 0, deltaThenEnd).size(), 60u);
}

}  // namespace
