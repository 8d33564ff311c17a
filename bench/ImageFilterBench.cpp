// Graph filters on the software path against their peers, measured in the
// same run: the Gauss blur (width 16, strength 1.00) of a 1280 x 720 graph
// against ImageMagick's single-thread blur of the same image, and the 4:2:0
// YUV to RGB conversion against libswscale (full-range BT.601 to BGRA).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "BenchRatioReporter.h"
#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvImageFilter.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(count);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// A smooth image: noise is not what either blur is tuned for.
uint8_t Smooth(int x, int y, int c) { return static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) / 7); }

int MakeGraph(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  BASEIMAGE image;
  NewBaseImageARGB8(width, height, &image);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const uint32_t p = pixel(x, y);
      WriteBaseImagePixel(&image, x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24);
    }
  const int graph = NewGraphFromBaseImage(&image, nullptr, 0);
  DiscardBaseImage(&image);
  return graph;
}

int BlurGraph = -1;
std::string BlurRaw = "/tmp/kv-filter-bench.rgba";

void BM_GaussSoftware(benchmark::State& state) {
  for (auto _ : state) FilterGraph(BlurGraph, KV_FILTER_GAUSS, 16, 100);
}
BENCHMARK(BM_GaussSoftware)->Unit(benchmark::kMillisecond);

// ImageMagick's own -bench figure (iterations per second of the whole
// command) as the time of one blur.
void BM_GaussImageMagick(benchmark::State& state) {
  const std::string command = "convert -size 1280x720 -depth 8 rgba:" + BlurRaw +
                              " -limit thread 1 -bench 5 -blur 7x1 null: 2>&1";
  for (auto _ : state) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[512];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
      pclose(pipe);
    }
    const size_t at = out.rfind("i ");
    const double ips = at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 2);
    if (ips <= 0) {
      state.SkipWithError("ImageMagick gave no -bench figure");
      return;
    }
    state.SetIterationTime(1.0 / ips);
  }
}
BENCHMARK(BM_GaussImageMagick)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int LumaGraph = -1, ChromaGraph = -1, RgbGraph = -1;
std::vector<uint8_t> Planes;  // Y, U, V of the same frame

void BM_YuvSoftware(benchmark::State& state) {
  for (auto _ : state) FilterGraphTo(LumaGraph, RgbGraph, KV_FILTER_YUV_TO_RGB_UV, ChromaGraph);
}
BENCHMARK(BM_YuvSoftware)->Unit(benchmark::kMillisecond);

void BM_YuvSwscale(benchmark::State& state) {
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUVJ420P, kWidth, kHeight, AV_PIX_FMT_BGRA,
                                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int* table = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(context, table, 1, table, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  const uint8_t* src[3] = {Planes.data(), Planes.data() + kWidth * kHeight,
                           Planes.data() + kWidth * kHeight + kWidth * kHeight / 4};
  const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* dst[1] = {out.data()};
  const int dstStride[1] = {kWidth * 4};
  for (auto _ : state) sws_scale(context, src, srcStride, 0, kHeight, dst, dstStride);
  sws_freeContext(context);
}
BENCHMARK(BM_YuvSwscale)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  GraphicsSystem.colorBitDepth = 32;
  if (Graphics_StartSystem() != 0) return 1;
  BlurGraph = MakeGraph(kWidth, kHeight, [](int x, int y) {
    return 0xFF000000u | (uint32_t(Smooth(x, y, 0)) << 16) | (uint32_t(Smooth(x, y, 1)) << 8) | Smooth(x, y, 2);
  });
  {
    std::string raw;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++)
        raw += {char(Smooth(x, y, 0)), char(Smooth(x, y, 1)), char(Smooth(x, y, 2)), char(255)};
    std::ofstream(BlurRaw, std::ios::binary) << raw;
  }
  Planes = RandomBytes(size_t(kWidth) * kHeight * 3 / 2, 5);
  const uint8_t* u = Planes.data() + kWidth * kHeight;
  const uint8_t* v = u + kWidth * kHeight / 4;
  LumaGraph = MakeGraph(kWidth, kHeight, [](int x, int y) { return 0xFF000000u | Planes[size_t(y) * kWidth + x]; });
  ChromaGraph = MakeGraph(kWidth / 2, kHeight / 2, [&](int x, int y) {
    const size_t i = size_t(y) * (kWidth / 2) + x;
    return 0xFF000000u | (uint32_t(v[i]) << 8) | u[i];
  });
  RgbGraph = MakeGraph(kWidth, kHeight, [](int, int) { return 0u; });

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double gauss = reporter.Time("BM_GaussSoftware"), magick = reporter.Time("BM_GaussImageMagick");
  const double yuv = reporter.Time("BM_YuvSoftware"), sws = reporter.Time("BM_YuvSwscale");
  if (gauss > 0 && magick > 0)
    std::printf("Gauss: %.2fx ImageMagick's single-thread rate (target >= 2)\n", magick / gauss);
  if (yuv > 0 && sws > 0) std::printf("YUV 4:2:0: %.2fx libswscale's rate (target >= 0.5)\n", sws / yuv);
  std::printf("Direct3D 11 pass rates: not measured (the back end draws no graph textures yet)\n");
  std::remove(BlurRaw.c_str());
  Graphics_EndSystem();
  return 0;
}
