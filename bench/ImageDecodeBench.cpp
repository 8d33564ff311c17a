// Decoding a 2048 x 2048 RGBA PNG with the library's fast decoder and with
// libpng. The image is a smooth gradient with mild noise, written once by the
// library's PNG writer (default filters, level 6) into a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "KvBaseImageLoad.h"

namespace {

// Times two PNG decoders on identical bytes held in memory. The first call to TestPng draws the
// picture, writes it to a file, reads it back and deletes the file; later calls return the same
// static vector, so none of this falls inside a timed loop. Decode gives the chosen reader a new
// stream and image on each iteration, and the two benchmarks differ only in that reader.
const std::vector<uint8_t>& TestPng() {
  static std::vector<uint8_t> data = [] {
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    NewBaseImageARGB8(2048, 2048, &image);
    uint32_t seed = 12345;
    for (int y = 0; y < 2048; y++) {
      uint8_t* row = (uint8_t*)image.pixels + (int64_t)y * image.pitch;
      for (int x = 0; x < 2048; x++) {
        seed = seed * 1103515245u + 12345u;
        // Gives 0 to 7; the fixed seed makes the same picture on every run.
        const int noise = (seed >> 24) & 7;
        // The cast wraps past 255: at x = 2047 with noise 7, 262 is stored as 6.
        row[x * 4 + 0] = (uint8_t)(x / 8 + noise);
        row[x * 4 + 1] = (uint8_t)(y / 8 + noise);
        row[x * 4 + 2] = (uint8_t)((x + y) / 16);
        // Alpha falls from 255 to 128 across the row.
        row[x * 4 + 3] = (uint8_t)(255 - x / 16);
      }
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kv_bench_" + std::to_string(getpid()) + ".png")).string();
    const std::u16string wide(path.begin(), path.end());
    WriteBaseImagePng(wide.c_str(), nullptr, &image, 6);
    DiscardBaseImage(&image);
    std::vector<uint8_t> bytes;
    // If the file cannot be opened the vector stays empty, which Decode reports as an error.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      uint8_t buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
      std::fclose(f);
    }
    std::filesystem::remove(path);
    return bytes;
  }();
  return data;
}

void Decode(benchmark::State& state, ImageReader reader) {
  const std::vector<uint8_t>& png = TestPng();
  if (png.empty()) {
    state.SkipWithError("the test PNG could not be written");
    return;
  }
  for (auto _ : state) {
    MemoryStreamData* memory = MemoryStream_Open(png.data(), (int64_t)png.size());
    StreamInterface stream = {*GetMemoryStreamOps(), (uint64_t)(uintptr_t)memory};
    BASEIMAGE image;
    std::memset(&image, 0, sizeof(image));
    if (reader(&stream, &image, 0) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    DiscardBaseImage(&image);
    MemoryStream_Close(stream.data);
  }
  // Counts decoded pixels, 16 MiB an iteration, not the compressed input.
  state.SetBytesProcessed(state.iterations() * 2048LL * 2048 * 4);
}

void BM_PngFastDecoder(benchmark::State& state) { Decode(state, ReadPngImageFast); }
void BM_PngLibpng(benchmark::State& state) { Decode(state, ReadPngImageLib); }

BENCHMARK(BM_PngFastDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);

}  // namespace
