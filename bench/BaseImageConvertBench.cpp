// Converts a 4096 x 4096 ARGB8 image to XRGB8, to R5G6B5 and back, and reports the
// source bytes converted per second ("bytes_per_second", shown as MB/s or GB/s).
#include <benchmark/benchmark.h>

#include <cstring>

#include "KvBaseImage.h"

namespace {

// Times whole-image pixel conversions between four images of this width and height, made once and
// shared by all the benchmarks. The ARGB8 image gets pseudo-random pixels and the XRGB8 and R5G6B5
// ones are derived from it, so every source has content. Some images are the target of one
// benchmark and the source of another, so pixel values depend on what ran before, while the amount
// of work counted does not.
const int Size = 4096;

struct Images {
  BASEIMAGE argb, xrgb, rgb565, back;
  Images() {
    NewBaseImageARGB8(Size, Size, &argb);
    NewBaseImageXRGB8(Size, Size, &xrgb);
    NewBaseImageR5G6B5(Size, Size, &rgb565);
    NewBaseImageARGB8(Size, Size, &back);
    uint32_t seed = 12345;
    for (int y = 0; y < Size; y++) {
      // The pitch counts bytes, so the row address is worked out on a byte pointer before the
      // cast.
      uint32_t* row = (uint32_t*)((uint8_t*)argb.pixels + (int64_t)y * argb.pitch);
      // The unsigned arithmetic wraps at 32 bits by design; the fixed seed gives the same pixels
      // in each run.
      for (int x = 0; x < Size; x++) row[x] = seed = seed * 1664525u + 1013904223u;
    }
    CopyBaseImageRect(0, 0, Size, Size, 0, 0, &argb, &xrgb);
    // Must follow the copy above, which fills xrgb, the source here.
    CopyBaseImageRect(0, 0, Size, Size, 0, 0, &xrgb, &rgb565);
  }
  ~Images() {
    DiscardBaseImage(&argb);
    DiscardBaseImage(&xrgb);
    DiscardBaseImage(&rgb565);
    DiscardBaseImage(&back);
  }
};

Images& Shared() {
  static Images images;
  return images;
}

void Convert(benchmark::State& state, BASEIMAGE* src, BASEIMAGE* dst) {
  for (auto _ : state) {
    TranscodePixelRect(dst->pixels, dst->pitch, &dst->colorFormat, src->pixels, src->pitch, &src->colorFormat,
                       nullptr, 0, nullptr, PixelPoint{0, 0}, RECT{0, 0, Size, Size}, 0, 0, 0, 0, 0, 0, 0, 0);
    benchmark::ClobberMemory();
  }
  // Counts source bytes: 64 MiB a pass from a 32-bit image but 32 MiB from R5G6B5, so equal rates
  // mean twice the pixels for the latter.
  state.SetBytesProcessed(state.iterations() * (int64_t)Size * Size * src->colorFormat.bytesPerPixel);
}

// Direct conversions.
void BM_ARGB8_to_XRGB8(benchmark::State& s) { Convert(s, &Shared().argb, &Shared().xrgb); }
void BM_XRGB8_to_R5G6B5(benchmark::State& s) { Convert(s, &Shared().xrgb, &Shared().rgb565); }
// Overwrites the shared xrgb, which the XRGB8 benchmarks read.
void BM_R5G6B5_to_XRGB8(benchmark::State& s) { Convert(s, &Shared().rgb565, &Shared().xrgb); }
// General conversions (no direct formula for these pairs).
void BM_XRGB8_to_ARGB8(benchmark::State& s) { Convert(s, &Shared().xrgb, &Shared().back); }
void BM_R5G6B5_to_ARGB8(benchmark::State& s) { Convert(s, &Shared().rgb565, &Shared().back); }
void BM_ARGB8_to_R5G6B5(benchmark::State& s) { Convert(s, &Shared().argb, &Shared().rgb565); }

BENCHMARK(BM_ARGB8_to_XRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XRGB8_to_R5G6B5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_R5G6B5_to_XRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XRGB8_to_ARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_R5G6B5_to_ARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ARGB8_to_R5G6B5)->Unit(benchmark::kMillisecond);

}  // namespace
