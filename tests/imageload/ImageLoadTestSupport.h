// Helpers for the image-load tests: fixtures made at test time by Debian's
// image tools in a private folder, reference pixels from ImageMagick, and
// decoding a byte block with one reader or the whole chain.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "../image/ImageTestSupport.h"
#include "KvBaseImageLoad.h"

using Bytes = std::vector<uint8_t>;

// A folder for one test's fixtures, removed afterwards.
class FixtureFolder {
 public:
  FixtureFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("kv_imageload_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~FixtureFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Runs a shell command inside the folder; true on exit status 0.
  bool Run(const std::string& command) const {
    return RunCommand("cd '" + path_.string() + "' && " + command + " 2>/dev/null") == 0;
  }

 private:
  std::filesystem::path path_;
  static inline int counter_ = 0;
};

inline const std::string& Convert() {
  static const std::string path = ImageMagickPath();
  return path;
}

// RGBA reference pixels of a file as ImageMagick decodes it: read at 16 bits
// and kept as each sample's high byte, which is how the library narrows.
inline Bytes ReferenceRgba(const FixtureFolder& folder, const std::string& file, int* width, int* height,
                           const std::string& options = "") {
  Bytes out;
  const std::string raw = folder / (file + ".rgba16");
  const std::string size = folder / (file + ".size");
  if (!folder.Run(Convert() + " '" + file + "[0]' " + options + " -depth 16 -print '%w %h' rgba:'" + raw + "' > '" +
                  size + "'"))
    return out;
  FILE* p = std::fopen(size.c_str(), "r");
  if (!p) return out;
  if (std::fscanf(p, "%d %d", width, height) != 2) *width = *height = 0;
  std::fclose(p);
  Bytes wide = ReadWholeFile(raw);
  for (size_t i = 0; i < wide.size(); i += 2) out.push_back(wide[i + 1]);  // big-endian samples
  return out;
}

// Decodes a block with one reader over a memory stream.
inline int DecodeWith(ImageReader reader, const Bytes& data, BASEIMAGE* image, int sizeOnly = 0) {
  std::memset(image, 0, sizeof(*image));
  MemoryStreamData* memory = MemoryStream_Open(data.data(), (int64_t)data.size());
  StreamInterface stream = {*GetMemoryStreamOps(), (uint64_t)(uintptr_t)memory};
  const int r = reader(&stream, image, sizeOnly);
  MemoryStream_Close(stream.data);
  return r;
}

// The image's pixels as RGBA bytes through the library's own pixel reader.
inline Bytes ImageRgba(BASEIMAGE* image) {
  Bytes out;
  for (int y = 0; y < image->height; y++)
    for (int x = 0; x < image->width; x++) {
      int r = 0, g = 0, b = 0, a = 255;
      ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
      if (image->colorFormat.alphaWidth == 0) a = 255;
      out.insert(out.end(), {(uint8_t)r, (uint8_t)g, (uint8_t)b, (uint8_t)a});
    }
  return out;
}

// Compares RGBA pixels within a tolerance; names the first pixel that differs.
inline ::testing::AssertionResult SameRgba(const Bytes& actual, const Bytes& expected, int width, int tolerance,
                                           bool compareAlpha = true) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
  for (size_t i = 0; i < actual.size(); i++) {
    if (!compareAlpha && i % 4 == 3) continue;
    if (std::abs((int)actual[i] - (int)expected[i]) > tolerance) {
      const size_t pixel = i / 4;
      return ::testing::AssertionFailure() << "pixel (" << pixel % width << ", " << pixel / width << ") channel "
                                           << i % 4 << ": " << (int)actual[i] << " vs " << (int)expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

inline void PutLE16(Bytes& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
inline void PutLE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline void AppendLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
