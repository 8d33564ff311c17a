// Korvan: helpers shared by the base-image files (KvBaseImage*.cpp) and nothing else:
// unaligned pixel loads and stores, and format tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "KvBaseImage.h"

inline uint32_t BaseImage_Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t BaseImage_Load24(const uint8_t* p) { return p[0] | (p[1] << 8) | ((uint32_t)p[2] << 16); }
inline uint32_t BaseImage_Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void BaseImage_Store16(uint8_t* p, uint32_t v) {
  uint16_t w = (uint16_t)v;
  std::memcpy(p, &w, 2);
}
inline void BaseImage_Store24(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
}
inline void BaseImage_Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A pixel value of 1-4 bytes, little-endian.
inline uint32_t BaseImage_LoadPixel(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return BaseImage_Load16(p);
    case 3: return BaseImage_Load24(p);
    case 4: return BaseImage_Load32(p);
  }
  return 0;
}
inline void BaseImage_StorePixel(uint8_t* p, int bytes, uint32_t v) {
  switch (bytes) {
    case 1: p[0] = (uint8_t)v; break;
    case 2: BaseImage_Store16(p, v); break;
    case 3: BaseImage_Store24(p, v); break;
    case 4: BaseImage_Store32(p, v); break;
  }
}

// A palette entry as the 32-bit value 0xAARRGGBB.
inline uint32_t BaseImage_PaletteValue(const PaletteEntry& e) {
  return (uint32_t)e.alpha << 24 | (uint32_t)e.red << 16 | (uint32_t)e.green << 8 | e.blue;
}

inline bool BaseImage_HasMasks(const ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b) {
  return f->channelCount == 0 && f->colorDepth == depth && f->redMask == r && f->greenMask == g &&
         f->blueMask == b;
}
inline bool BaseImage_HasMasks(const ColorFormat* f, int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return BaseImage_HasMasks(f, depth, r, g, b) && f->alphaMask == a;
}
inline bool BaseImage_IsARGB8(const ColorFormat* f) {
  return BaseImage_HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
}

// Float channels or 16-bit integer channels.
inline bool BaseImage_IsWideChannelFormat(const ColorFormat* f) {
  return f->channelCount != 0 && (f->floatFlag != 0 || f->bitsPerChannel == 16 || f->bitsPerChannel == 32);
}

// Decodes a block-compressed image in place (freeing the blocks); 0 for a plain one.
inline int BaseImage_EnsurePlain(BASEIMAGE* image) {
  return image->colorFormat.formatKind == 0 ? 0 : DecompressBaseImageBlocks(image, 1);
}

// A char path (default char encoding; length in units, negative: terminated)
// as wide text: on the stack when it fits 1024 bytes, else in a tracked block
// sized to fit. get() is null for a null path; ok() is false when the block
// could not be had or the text did not convert.
class BaseImage_WidePath {
 public:
  BaseImage_WidePath(const char* path, int64_t length);
  ~BaseImage_WidePath();
  BaseImage_WidePath(const BaseImage_WidePath&) = delete;
  BaseImage_WidePath& operator=(const BaseImage_WidePath&) = delete;
  bool ok() const { return ok_; }
  const WCHAR* get() const { return text_; }

 private:
  WCHAR local_[512];
  WCHAR* heap_ = nullptr;
  const WCHAR* text_ = nullptr;
  bool ok_ = true;
};

// A terminated copy of the first length units of a char path: 512 bytes on the
// stack when length + 1 fits, else a tracked block of length + 16 bytes. get()
// is null for a null path; ok() is false when the block could not be had.
class BaseImage_CharPathCopy {
 public:
  BaseImage_CharPathCopy(const char* path, int64_t length);
  ~BaseImage_CharPathCopy();
  BaseImage_CharPathCopy(const BaseImage_CharPathCopy&) = delete;
  BaseImage_CharPathCopy& operator=(const BaseImage_CharPathCopy&) = delete;
  bool ok() const { return ok_; }
  const char* get() const { return text_; }

 private:
  char local_[512];
  char* heap_ = nullptr;
  const char* text_ = nullptr;
  bool ok_ = true;
};

// An uncompressed view of the image for reading rows: the image's own record
// (0), a decoded copy that the caller discards with DiscardBaseImage (1), or -1
// when the image has no pixels or its blocks cannot be decoded. The image itself
// is never changed.
int BaseImage_PlainView(const BASEIMAGE* image, BASEIMAGE* view);
