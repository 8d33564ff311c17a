// Archive codec speed beside zlib on the same 64 MiB of mixed game data:
// LZ unpack against inflate, and CRC32 against zlib's crc32.
//
// Data: half text (the C headers under /usr/include, as found on every build
// machine; generated script text fills up if there are too few), half 32-bit
// images generated here (sprite sheets with flat colours and soft edges,
// gradient backgrounds with terrain, and noisy photo-like pictures). Both
// coders pack it in 256 KiB pieces, as an archive packs file by file; zlib at
// its default level. Throughput counts unpacked bytes.
#include "KvArchive_Codec.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

// Times both coders and both checksums over one shared 64 MiB corpus. The corpus is built on first
// use, which also packs every piece with both coders, and the benchmarks then only read it. The
// two unpack loops write their pieces back to back into one buffer, so the pieces must stay in
// packing order for the comparison with the original bytes to hold. That comparison comes after
// the timed loop, and zlib's CRC of the same data is the expected value for Crc32.
const size_t kTotal = 64u << 20;
// Half the corpus, 32 MiB, is exactly 128 of these pieces. Mixing and packing both step by this
// size, so each packed piece holds text alone or pixels alone.
const size_t kPiece = 256u << 10;

using Bytes = std::vector<uint8_t>;

void AppendText(Bytes* out, size_t want) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // The error_code overloads keep a missing or unreadable folder from throwing. The walk just
  // ends, and the generated words make up the shortfall.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".h") files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting keeps the choice of headers the same from run to
  // run on one machine.
  std::sort(files.begin(), files.end());
  size_t start = out->size();
  for (const auto& p : files) {
    // Tested before a file is added, so the last header may run past the wanted size; the final
    // resize cuts it back.
    if (out->size() - start >= want) break;
    std::ifstream in(p, std::ios::binary);
    out->insert(out->end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::mt19937 rng(5);
  static const char* words[] = {"local ", "function ", "end\n", "DrawImage(", "img, ", "x + 16, y",
                                ")\n", "if KeyCheck(KEY_SPACE) then\n", "return ", "player.hp", " = ", "1\n"};
  while (out->size() - start < want) {
    // The divisor must equal the number of entries in words.
    const char* w = words[rng() % 12];
    out->insert(out->end(), w, w + strlen(w));
  }
  out->resize(start + want);
}

void AppendImages(Bytes* out, size_t want) {
  std::mt19937 rng(9);
  const int w = 512, h = 256;
  size_t start = out->size();
  // One image is 512 x 256 x 4 bytes, or 512 KiB, so 32 MiB takes exactly 64 images, and the three
  // kinds come round in turn.
  for (int image = 0; out->size() - start < want; image++) {
    Bytes px((size_t)w * h * 4, 0);
    int kind = image % 3;
    // Stores bytes in the order B, G, R, A. Colours are clamped because the shading and noise can
    // leave 0-255; coordinates are not checked, so callers must stay inside the image.
    auto put = [&](int x, int y, int b, int g, int r, int a) {
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)std::clamp(b, 0, 255), p[1] = (uint8_t)std::clamp(g, 0, 255);
      p[2] = (uint8_t)std::clamp(r, 0, 255), p[3] = (uint8_t)std::clamp(a, 0, 255);
    };
    if (kind == 0) {  // sprite sheet: shaded discs with soft edges on transparency
      for (int s = 0; s < 32; s++) {
        // Eight columns by four rows of 64-pixel cells fill the image. The radius is 12 to 29, so
        // even with its one-pixel soft edge a disc stays within the 32 pixels around its centre.
        int cx = (s % 8) * 64 + 32, cy = (s / 8) * 64 + 32, radius = 12 + (int)(rng() % 18);
        int r0 = (int)(rng() % 256), g0 = (int)(rng() % 256), b0 = (int)(rng() % 256);
        for (int y = cy - 32; y < cy + 32; y++)
          for (int x = cx - 32; x < cx + 32; x++) {
            // Distance beyond the rim, negative inside. At d = 0.25 the alpha is 255 * 0.75,
            // stored as 191; past 1 the pixel stays transparent black.
            double d = std::hypot(x - cx, y - cy) - radius;
            if (d > 1) continue;
            int a = d < 0 ? 255 : (int)(255 * (1 - d));
            int shade = (x - cx + y - cy) / 4;
            put(x, y, b0 - shade, g0 - shade, r0 - shade, a);
          }
      }
    } else if (kind == 1) {  // background: sky gradient over terrain
      std::vector<int> ground(w);
      double level = h * 0.6;
      // A random walk in steps of -1.4 to 1.4 from row 153.6. The cast to int must come before the
      // subtraction, since rng() is unsigned and 0 - 2 would wrap to a huge number.
      for (int x = 0; x < w; x++) ground[x] = (int)(level += ((int)(rng() % 5) - 2) * 0.7);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          if (y < ground[x]) put(x, y, 255 - y / 3, 180 - y / 4, 90 + y / 5, 255);
          else put(x, y, 30 + (int)(rng() % 6), 110 + (y - ground[x]) / 2, 40, 255);
        }
    } else {  // photo-like: smooth waves plus sensor noise
      double fx = 0.01 + (rng() % 10) * 0.002, fy = 0.013 + (rng() % 10) * 0.002;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          double v = 128 + 60 * std::sin(x * fx) * std::cos(y * fy) + 30 * std::sin((x + y) * 0.05);
          // Noise of -4 to 4, the same for all three channels, so it changes brightness more than
          // hue.
          int n = (int)(rng() % 9) - 4;
          put(x, y, (int)v + n, (int)(v * 0.8) + n, (int)(v * 0.6) + n, 255);
        }
    }
    out->insert(out->end(), px.begin(), px.end());
  }
  out->resize(start + want);
}

struct Corpus {
  Bytes data;
  std::vector<Bytes> lz, deflated;
  size_t lzBytes = 0, deflatedBytes = 0;

  Corpus() {
    data.reserve(kTotal);
    // Interleave text and image pieces, as an archive mixes files.
    Bytes text, images;
    AppendText(&text, kTotal / 2);
    AppendImages(&images, kTotal / 2);
    // Both halves are whole multiples of kPiece, so text and image pieces alternate strictly: text
    // at 0, pixels at 256 KiB, text at 512 KiB.
    for (size_t i = 0; i < kTotal / 2; i += kPiece) {
      data.insert(data.end(), text.begin() + (long)i, text.begin() + (long)std::min(i + kPiece, text.size()));
      data.insert(data.end(), images.begin() + (long)i, images.begin() + (long)std::min(i + kPiece, images.size()));
    }
    for (size_t i = 0; i < data.size(); i += kPiece) {
      size_t n = std::min(kPiece, data.size() - i);
      Bytes packed(Archive_LzPackBound(n));
      int64_t p = LzPack(data.data() + i, (uint32_t)n, packed.data());
      if (p < 0) std::abort();
      // Trimmed to the real packed length, because the unpack benchmark passes piece.size() as the
      // input size and lzBytes sums it for the printed ratio.
      packed.resize((size_t)p);
      lzBytes += packed.size();
      lz.push_back(std::move(packed));
      uLongf bound = compressBound(n);
      Bytes z(bound);
      // On entry bound is the room in z; on success zlib replaces it with the compressed length,
      // which the resize below relies on.
      if (compress2(z.data(), &bound, data.data() + i, n, Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
      z.resize(bound);
      deflatedBytes += z.size();
      deflated.push_back(std::move(z));
    }
    std::printf("corpus: %zu bytes; LZ %.1f%%, deflate %.1f%% of it\n", data.size(), 100.0 * lzBytes / data.size(),
                100.0 * deflatedBytes / data.size());
  }
};

// The function-local static is built on the first call. Each benchmark calls this before its timed
// loop, so packing is never counted.
const Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void BM_LzUnpack(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Bytes out(c.data.size());
  for (auto _ : state) {
    uint8_t* at = out.data();
    for (const Bytes& piece : c.lz) {
      // The last argument is the room left in out, which shrinks as at moves on by each piece's
      // unpacked length.
      int64_t n = Archive_LzUnpackSized(piece.data(), piece.size(), at, out.data() + out.size() - at);
      if (n < 0) state.SkipWithError("unpack failed");
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Kept outside the loop so that comparing 64 MiB is not timed; it checks what the last pass left
  // in out.
  if (out != c.data) state.SkipWithError("LZ output differs");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  Bytes out(c.data.size());
  for (auto _ : state) {
    uint8_t* at = out.data();
    for (const Bytes& piece : c.deflated) {
      // Set afresh for each piece, since uncompress takes the room left in n and returns the
      // unpacked length in it.
      uLongf n = (uLongf)(out.data() + out.size() - at);
      if (uncompress(at, &n, piece.data(), piece.size()) != Z_OK) state.SkipWithError("inflate failed");
      at += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != c.data) state.SkipWithError("inflate output differs");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
}

void BM_Crc32(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  uint32_t expect = (uint32_t)crc32(0, c.data.data(), (uInt)c.data.size());
  uint32_t crc = 0;
  // The result is kept in crc for the check below, and DoNotOptimize stops the compiler from
  // dropping the repeated calls.
  for (auto _ : state) benchmark::DoNotOptimize(crc = Crc32(c.data.data(), c.data.size()));
  if (crc != expect) state.SkipWithError("CRC32 differs from zlib's");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
}

void BM_ZlibCrc32(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, c.data.data(), (uInt)c.data.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.data.size());
}

BENCHMARK(BM_LzUnpack)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
