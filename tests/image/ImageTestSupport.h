// Helpers for the base-image tests: owned images, pixel access by raw value,
// and running ImageMagick for fixtures made at test time.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "KvBaseImage.h"
#include "KvMemory.h"

// A BASEIMAGE released at scope end.
struct OwnedImage {
  BASEIMAGE image;
  // Zeroed fields give the destructor a defined state even when a test stops before it creates an
  // image.
  OwnedImage() { std::memset(&image, 0, sizeof(image)); }
  ~OwnedImage() { DiscardBaseImage(&image); }
  // Two owners would both pass the same pixel block to DiscardBaseImage, so copying is ruled out.
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  BASEIMAGE* operator->() { return &image; }
  BASEIMAGE* get() { return &image; }
};

inline uint8_t* PixelPtr(BASEIMAGE* image, int x, int y) {
  // Coordinates are not checked against width and height, so callers can reach row padding on
  // purpose. The casts widen before the multiply, which keeps large offsets out of int range
  // trouble.
  return (uint8_t*)image->pixels + (int64_t)y * image->pitch + (int64_t)x * image->colorFormat.bytesPerPixel;
}

inline uint32_t GetRaw(BASEIMAGE* image, int x, int y) {
  // A pixel narrower than four bytes fills just the low bytes on a little-endian machine, so the
  // rest must start at zero. Pixels wider than four bytes do not fit in v; tests copy those with
  // memcpy.
  uint32_t v = 0;
  std::memcpy(&v, PixelPtr(image, x, y), image->colorFormat.bytesPerPixel);
  return v;
}

inline void SetRaw(BASEIMAGE* image, int x, int y, uint32_t v) {
  std::memcpy(PixelPtr(image, x, y), &v, image->colorFormat.bytesPerPixel);
}

inline void FillRaw(BASEIMAGE* image, uint32_t v) {
  for (int y = 0; y < image->height; y++)
    for (int x = 0; x < image->width; x++) SetRaw(image, x, y, v);
}

inline std::string ImageMagickPath() {
  for (const char* p : {"/usr/bin/convert", "/usr/bin/convert-im6.q16"})
    if (std::filesystem::exists(p)) return p;
  return "";
}

// Runs a shell command; returns its exit status.
inline int RunCommand(const std::string& command) { return std::system(command.c_str()); }

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened looks the same as an empty one, so callers must check the size
  // they get.
  if (!f) return data;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

inline std::string TempPath(const std::string& name) {
  // The process id keeps test processes running at the same time from sharing a file. Nothing here
  // deletes it; the caller does.
  return (std::filesystem::temp_directory_path() / ("kv_image_" + std::to_string(::getpid()) + "_" + name)).string();
}

inline bool BaseImage_IsARGB8Layout(const ColorFormat* f) {
  return f->formatKind == 0 && f->bytesPerPixel == 4 && f->colorDepth == 32 && f->redMask == 0xFF0000 &&
         f->greenMask == 0xFF00 && f->blueMask == 0xFF && f->alphaMask == 0xFF000000 && f->fillerMask == 0;
}

// A block image owning a copy of the given block bytes.
inline void MakeBlockImage(BASEIMAGE* image, int kind, int width, int height, const std::vector<uint8_t>& blocks,
                    int mipCount = 0, int imageCount = 0) {
  // Whatever the image held is overwritten without being released, so pass one that owns no pixels
  // yet.
  std::memset(image, 0, sizeof(*image));
  InitColorFormatARGB8(&image->colorFormat);
  image->colorFormat.formatKind = (uint8_t)kind;
  image->width = width;
  image->height = height;
  image->mipCount = mipCount;
  image->imageCount = imageCount;
  // The size comes from the vector alone and is not compared with width and height. One 4 x 4 DXT1
  // block, for example, needs 8 bytes.
  image->pixels = TrackedAlloc(blocks.size(), __FILE__, __LINE__);
  std::memcpy(image->pixels, blocks.data(), blocks.size());
}
