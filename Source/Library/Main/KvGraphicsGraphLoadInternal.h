// Korvan: what the single-graph loads (KvGraphicsGraphLoad.cpp) and the
// divided-graph loads (KvGraphicsGraphDivided.cpp) share: the name
// conversion of the narrow forms, raw 24-bit rows as a DIB, and the start of
// a creation request.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvDrawImage.h"
#include "KvGraphicsGraph.h"

// A name as the wide forms take it. Narrow text in the default char encoding
// is used as it is when the two default encodings are the same, else
// converted: up to 496 bytes into a buffer here, longer names into a heap
// buffer of length x 2 + 32 bytes. A null name stays null. Ok() is false when
// that buffer could not be had.
class GraphNameAsWide {
 public:
  GraphNameAsWide(const char* name, int64_t length);  // length < 0: terminated
  ~GraphNameAsWide();
  GraphNameAsWide(const GraphNameAsWide&) = delete;
  GraphNameAsWide& operator=(const GraphNameAsWide&) = delete;
  bool Ok() const { return !failed_; }
  const WCHAR* Get() const { return wide_; }

 private:
  WCHAR stack_[512];
  WCHAR* heap_ = nullptr;
  const WCHAR* wide_ = nullptr;
  bool failed_ = false;
};

// Raw rows of 24-bit pixels described as a top-down 24-bit DIB. Rows whose
// length is not the DIB's pitch (width x 3 rounded up to 4 bytes) are
// repacked into zeroed buffers that live as long as this record.
class RgbRowsAsDib {
 public:
  RgbRowsAsDib() = default;
  ~RgbRowsAsDib();
  RgbRowsAsDib(const RgbRowsAsDib&) = delete;
  RgbRowsAsDib& operator=(const RgbRowsAsDib&) = delete;
  // pitch 0 means width x 3. -1 for a size of 0 or less, a pitch below
  // width x 3, null rows, a DIB beyond 2 GB or a failed allocation.
  int Prepare(int width, int height, int pitch, const void* rows, const void* alphaRows);
  const BITMAPINFO* Info() const { return &info_; }
  const void* Bits() const { return bits_; }
  const void* AlphaBits() const { return alphaBits_; }

 private:
  BITMAPINFO info_{};
  const void* bits_ = nullptr;
  const void* alphaBits_ = nullptr;
  void* packed_ = nullptr;
  void* alphaPacked_ = nullptr;
};

// The image source of one request: one of its groups is set.
struct GraphSource {
  const WCHAR* fileName = nullptr;
  const void* memImage = nullptr;
  int memSize = 0;
  const void* alphaMemImage = nullptr;
  int alphaMemSize = 0;
  const BITMAPINFO* colorBitmap = nullptr;
  const void* colorBits = nullptr;
  const BITMAPINFO* alphaBitmap = nullptr;
  const void* alphaBits = nullptr;
  BASEIMAGE* image = nullptr;
  BASEIMAGE* alphaImage = nullptr;
};
inline GraphSource GraphMemorySource(const void* image, int size, const void* alphaImage, int alphaSize) {
  return GraphSource{.memImage = image, .memSize = size, .alphaMemImage = alphaImage, .alphaMemSize = alphaSize};
}
inline GraphSource GraphDibSource(const BITMAPINFO* info, const void* bits, const BITMAPINFO* alphaInfo,
                                  const void* alphaBits) {
  return GraphSource{.colorBitmap = info, .colorBits = bits, .alphaBitmap = alphaInfo, .alphaBits = alphaBits};
}

// Zeroes the request, captures the settings of this moment into it and sets
// its source. keepDividedList 0 drops the preset divided handle list the
// capture copied (only divided creations use it). target: the graph a refill
// writes into.
void GraphLoad_BeginRequest(GraphCreateRequest* request, const GraphSource& source, int refill, int target,
                            int keepDividedList);
// Frees what the capture of GraphLoad_BeginRequest still holds.
void GraphLoad_EndRequest(GraphCreateRequest* request);

// The image of a soft image (its pending load finished first), or null.
BASEIMAGE* GraphLoad_SoftImage(int softImage);

// The divided-graph request's parts (KvGraphicsGraphDivided.cpp).
int Graph_RunDividedRequest(GraphCreateRequest* request, int inWorker);
int Graph_FinishDividedRequest(LoadRequest* request);
