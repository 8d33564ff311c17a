// Helpers for the soft-image and save tests: owned images, whole-file reads,
// little-endian fields and running ImageMagick on what the writers made.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvTempDir.h"

namespace kvtest {

// A BASEIMAGE released at scope end.
struct OwnedImage {
  BASEIMAGE image;
  OwnedImage() { std::memset(&image, 0, sizeof(image)); }
  ~OwnedImage() { DiscardBaseImage(&image); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  BASEIMAGE* operator->() { return &image; }
  BASEIMAGE* get() { return &image; }
};

inline uint8_t* PixelAt(BASEIMAGE* image, int x, int y) {
  return (uint8_t*)image->pixels + (int64_t)y * image->pitch + (int64_t)x * image->colorFormat.bytesPerPixel;
}

inline void SetPixel32(BASEIMAGE* image, int x, int y, uint32_t value) { std::memcpy(PixelAt(image, x, y), &value, 4); }

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

inline uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}
inline uint32_t Le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | d[at + 1] << 8; }

// Runs f with files limited to `bytes` (longer writes fall short instead of
// raising SIGXFSZ), then restores the limit.
template <typename F>
void WithFileSizeLimit(rlim_t bytes, F f) {
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  f();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
}

// Output of a shell command (stderr dropped); empty when it failed.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

// The Debian ImageMagick tools, named by full path (another "convert" may come first on PATH).
inline const char* kIdentify = "/usr/bin/identify";
inline const char* kConvert = "/usr/bin/convert-im6.q16";

inline bool HaveImageMagick() { return std::filesystem::exists(kIdentify) && std::filesystem::exists(kConvert); }

// ImageMagick's reading of a file: every pixel as r, g, b, a (0-255), row by row.
inline std::vector<int> MagickRgba(const std::string& file) {
  std::istringstream text(CommandOutput(std::string(kConvert) + " " + file + " -depth 8 rgba:- | od -An -v -tu1"));
  std::vector<int> pixels;
  int v;
  while (text >> v) pixels.push_back(v);
  return pixels;
}

}  // namespace kvtest
