// Korvan: helpers shared by the image readers and writers (KvBaseImage*.cpp,
// KvUseCLib*.cpp) and nothing else: exact stream reads, stream sizes, byte-order
// loads and the size checks every reader makes before it allocates.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "KvBaseImageLoad.h"

// Reads exactly n bytes; false on a short read. Element size 1, so a stream
// that has fewer bytes left cannot pass a partial copy off as one element.
inline bool ImageStream_ReadExact(StreamInterface* s, void* buffer, uint64_t n) {
  return n == 0 || s->ops.Read(buffer, 1, n, s->data) == n;
}
inline int64_t ImageStream_Tell(StreamInterface* s) { return s->ops.Tell(s->data); }
inline int ImageStream_Seek(StreamInterface* s, int64_t offset, int origin) {
  return s->ops.Seek(s->data, offset, origin);
}
// The position of the stream's end (its size when read from 0); the position
// is kept. -1 when the stream cannot seek.
inline int64_t ImageStream_End(StreamInterface* s) {
  const int64_t at = ImageStream_Tell(s);
  if (at < 0 || ImageStream_Seek(s, 0, 2) != 0) return -1;
  const int64_t end = ImageStream_Tell(s);
  if (ImageStream_Seek(s, at, 0) != 0) return -1;
  return end;
}
// Bytes from the current position to the end; -1 when unknown.
inline int64_t ImageStream_Remaining(StreamInterface* s) {
  const int64_t at = ImageStream_Tell(s), end = ImageStream_End(s);
  return (at < 0 || end < at) ? -1 : end - at;
}
inline bool ImageStream_IsMemory(const StreamInterface* s) { return s->ops.Read == GetMemoryStreamOps()->Read; }
inline const MemoryStreamData* ImageStream_Memory(const StreamInterface* s) {
  return (const MemoryStreamData*)(uintptr_t)s->data;
}

inline uint32_t ImageLoad_LE16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
inline uint32_t ImageLoad_LE32(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint32_t ImageLoad_BE32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Largest pixel block or row a reader allocates: every pitch, offset and block
// size then fits an int, as the BASEIMAGE fields require.
constexpr int64_t KV_IMAGE_MAX_BYTES = INT_MAX;

// True when width and height are positive and rowBytes x height stays within
// KV_IMAGE_MAX_BYTES; rowBytes = width x bytesPerPixel goes to *rowBytes.
inline bool ImageLoad_SizeFits(int64_t width, int64_t height, int64_t bytesPerPixel, int64_t* rowBytes) {
  if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return false;
  if (width > KV_IMAGE_MAX_BYTES / bytesPerPixel) return false;
  const int64_t row = width * bytesPerPixel;
  if (height > KV_IMAGE_MAX_BYTES / row) return false;
  if (rowBytes) *rowBytes = row;
  return true;
}

// Opens a writer's file: the wide path, or the char path converted; a plain
// view of the image to read pixels from (a decoded copy of block data, *owned
// 1). The file, or null with nothing left to release when the path does not
// convert, the image has no readable pixels or the file cannot be created.
HANDLE ImageWrite_Open(const WCHAR* widePath, const char* charPath, BASEIMAGE* image, BASEIMAGE* view, int* owned);
// Closes the file and releases the view.
void ImageWrite_Close(HANDLE file, BASEIMAGE* view, int owned);
// One row as R, G, B(, A) bytes; false when a pixel cannot be read.
bool ImageWrite_FillRow(BASEIMAGE* view, int y, uint8_t* row, int channels);
