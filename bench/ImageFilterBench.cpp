// Graph filters on the software path against their peers, measured in the
// same run: the Gauss blur (width 16, strength 1.00) of a 1280 x 720 graph
// against ImageMagick's single-thread blur of the same image, and the 4:2:0
// YUV to RGB conversion against libswscale (full-range BT.601 to BGRA), and
// the screen blend against ImageMagick's screen composite; and the same three
// operations as Direct3D 11 passes on the stand-in's headless device.
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "KvArchive_.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvImageFilterKernel.h"
#include "d3d11.h"

namespace d3d11 {
// Declared by hand inside namespace d3d11, so that the qualified call in DeviceScene's constructor
// names this function and not a global one of the same name.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

// Both are even, so the 4:2:0 chroma planes come out at exactly 640 x 360. The ImageMagick command
// strings spell out 1280x720 as text, so a change here has to be made there as well.
constexpr int kWidth = 1280, kHeight = 720;
// The same seed gives the same bytes on any platform, since the standard fixes the output of
// mt19937; the low 8 bits of each draw are kept.
std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(count);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// A smooth image: noise is not what either blur is tuned for.
uint8_t Smooth(int x, int y, int c) { return static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) / 7); }

// Timed the way ImageMagick's -bench figure is taken below, so that a loaded
// machine treats both sides alike: the call is run in 8 batches of 5, and
// the best batch's mean is the time of one call.
void BestOfBatches(benchmark::State& state, const std::function<void()>& call) {
  // One pass of this loop makes 40 calls and reports a single time, so Iterations(3) means 120
  // calls and a result that is the mean of three best batches.
  for (auto _ : state) {
    // Larger than any real batch time, so the first batch replaces it.
    double best = 1e30;
    for (int batch = 0; batch < 8; batch++) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 5; i++) call();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5;
      if (seconds < best) best = seconds;
    }
    // This time counts only for benchmarks registered with UseManualTime; without it the library
    // would report the length of all 40 calls.
    state.SetIterationTime(best);
  }
}

// Paints a temporary base image from the callback, which returns a pixel packed as 0xAARRGGBB, and
// makes a graph from it. The result is a graph handle, which the benchmarks keep in globals.
int MakeGraph(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
  BASEIMAGE image;
  NewBaseImageARGB8(width, height, &image);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const uint32_t p = pixel(x, y);
      // The packed pixel is taken apart here: 0xFF0A141E is passed on as 10, 20, 30 and 255.
      WriteBaseImagePixel(&image, x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24);
    }
  const int graph = NewGraphFromBaseImage(&image, nullptr, 0);
  // The image is needed until the graph has been made from it, so it is discarded after that call
  // and not before.
  DiscardBaseImage(&image);
  return graph;
}

// BENCHMARK registers the functions before main starts, but their bodies run later and read this
// handle then. It stays -1 until main has made the graph, which must happen before
// RunSpecifiedBenchmarks.
int BlurGraph = -1;
// Headerless RGBA bytes with the same pixels as BlurGraph at start-up. Main writes the file before
// the benchmarks run and removes it after the ratios are printed.
std::string BlurRaw = "/tmp/kv-filter-bench.rgba";

void BM_GaussSoftware(benchmark::State& state) {
  // The strength is given in hundredths here, so 100 is the 1.00 that BM_GaussDevice passes as
  // 1.0f.
  BestOfBatches(state, [] { FilterGraph(BlurGraph, KV_FILTER_GAUSS, 16, 100); });
}
BENCHMARK(BM_GaussSoftware)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ImageMagick's own -bench figure as the time of one operation: the whole
// command (reading the raw image, the operation, writing to null:). -bench
// repeats the command once per thread count (Performance[1] to [n]); with
// -limit thread 1 every repetition runs on one thread, so the best figure of
// all the repetitions is taken (the first includes ImageMagick's start-up).
double ImageMagickBestIps(const std::string& command) {
  std::string out;
  // popen runs the command through the shell, which is what makes the 2>&1 in it work. If no pipe
  // can be opened, the text stays empty and the function returns 0.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
  }
  if (std::getenv("KV_BENCH_VERBOSE") != nullptr) std::fprintf(stderr, "%s\n%s", command.c_str(), out.c_str());
  // Zero is also the failure value: it is returned when the output holds no figure, and
  // MeasureImageMagick tests for it.
  double best = 0;
  for (size_t at = out.find("Performance["); at != std::string::npos; at = out.find("Performance[", at + 1)) {
    // A line such as "Performance[1]: 5i 12.5ips 1.000e" is read from just after "i ", and atof
    // stops at the letters behind the number, giving 12.5. The "i" of "ips" is no match, as no
    // space follows it.
    const size_t i = out.find("i ", at);
    if (i == std::string::npos) break;
    const double ips = std::atof(out.c_str() + i + 2);
    if (ips > best) best = ips;
  }
  return best;
}

void MeasureImageMagick(benchmark::State& state, const std::string& operation) {
  // Raw RGBA carries no header, so size and depth must stand before the file name. The -bench
  // figures go to standard error, which popen does not capture, hence the 2>&1. With an empty
  // operation the command reads the image and throws it away.
  const std::string command = "convert -size 1280x720 -depth 8 rgba:" + BlurRaw + " -limit thread 1 -bench 5 " +
                              operation + " null: 2>&1";
  for (auto _ : state) {
    const double ips = ImageMagickBestIps(command);
    // Leaves before the division below. A skipped benchmark has no usable time, and the ratios in
    // main that need it are then left out.
    if (ips <= 0) {
      state.SkipWithError("ImageMagick gave no -bench figure");
      return;
    }
    // Turns a rate into seconds: 12.5 images per second become 0.08 s, shown as 80 ms. The start
    // of the process is not timed from here; what counts is the figure ImageMagick printed.
    state.SetIterationTime(1.0 / ips);
  }
}

// The command without the operation: what ImageMagick spends reading one
// image, subtracted (once per image read) for the operation's own rate.
void BM_ImageMagickReadOne(benchmark::State& state) { MeasureImageMagick(state, ""); }
BENCHMARK(BM_ImageMagickReadOne)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Radius 7 and sigma 1 give a kernel 15 pixels wide, the nearest odd width below the 16 of the
// software blur.
void BM_GaussImageMagick(benchmark::State& state) { MeasureImageMagick(state, "-blur 7x1"); }
BENCHMARK(BM_GaussImageMagick)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Blend kind 5 (screen) of two graphs into a third, against ImageMagick's
// single-thread screen composite of the same two images.
int BlendSource = -1, BlendOver = -1, BlendDest = -1;
// The same pixels as BlendOver in headerless RGBA, for the second operand of ImageMagick's
// composite.
std::string BlendRaw = "/tmp/kv-filter-bench-blend.rgba";

void BM_ScreenBlendSoftware(benchmark::State& state) {
  BestOfBatches(state, [] { BlendGraphTo(BlendSource, BlendOver, BlendDest, 255, 5); });
}
BENCHMARK(BM_ScreenBlendSoftware)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScreenBlendImageMagick(benchmark::State& state) {
  // The second image is passed as part of the operation, so this command reads two raw files; that
  // is why main subtracts twice the time of BM_ImageMagickReadOne from it.
  MeasureImageMagick(state, "-size 1280x720 -depth 8 rgba:" + BlendRaw + " -compose Screen -composite");
}
BENCHMARK(BM_ScreenBlendImageMagick)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);


// Luma has the full frame size and chroma half of it each way, with U and V packed into one graph.
// RgbGraph takes the result, so both inputs stay unchanged between calls.
int LumaGraph = -1, ChromaGraph = -1, RgbGraph = -1;
// The planes lie one after another without padding: 921,600 bytes of Y, then 230,400 of U and
// 230,400 of V, 1,382,400 in all.
std::vector<uint8_t> Planes;  // Y, U, V of the same frame

void BM_YuvSoftware(benchmark::State& state) {
  BestOfBatches(state, [] { FilterGraphTo(LumaGraph, RgbGraph, KV_FILTER_YUV_TO_RGB_UV, ChromaGraph); });
}
BENCHMARK(BM_YuvSoftware)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The conversion alone, on the staged luma and chroma images, without the
// staging and the write-back that every filter call pays.
void BM_YuvKernel(benchmark::State& state) {
  // These images are filled before the timed loop and discarded after it, so that neither enters
  // the figure.
  BASEIMAGE luma, uv, out;
  NewBaseImageARGB8(kWidth, kHeight, &luma);
  NewBaseImageARGB8(kWidth / 2, kHeight / 2, &uv);
  NewBaseImageARGB8(kWidth, kHeight, &out);
  // U starts at byte 921,600 and V at byte 1,152,000 of Planes.
  const uint8_t* u = Planes.data() + kWidth * kHeight;
  const uint8_t* v = u + kWidth * kHeight / 4;
  // Luma goes to byte 0 of each 4-byte pixel, the low byte that LumaGraph uses too. Rows are
  // stepped by the image's own pitch, which need not be 4 times the width.
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) static_cast<uint8_t*>(luma.pixels)[y * luma.pitch + x * 4] = Planes[size_t(y) * kWidth + x];
  for (int y = 0; y < kHeight / 2; y++)
    for (int x = 0; x < kWidth / 2; x++) {
      uint8_t* p = static_cast<uint8_t*>(uv.pixels) + y * uv.pitch + x * 4;
      // U in byte 0 and V in byte 1, the packing that ChromaGraph has.
      p[0] = u[size_t(y) * (kWidth / 2) + x];
      p[1] = v[size_t(y) * (kWidth / 2) + x];
    }
  BestOfBatches(state, [&] {
    // Full-range samples, as the YUVJ420P peer below reads them.
    kvfilter::YuvConvertRows(luma, uv, kWidth / 2, kHeight / 2, 1, 1, 0, 0, kWidth, kHeight, false, kWidth / 2, false,
                             &out);
  });
  DiscardBaseImage(&luma);
  DiscardBaseImage(&uv);
  DiscardBaseImage(&out);
}
BENCHMARK(BM_YuvKernel)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_YuvSwscale(benchmark::State& state) {
  // Input and output have the same size, so the only scaling left is that of the chroma planes,
  // done by nearest sample because of SWS_POINT.
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUVJ420P, kWidth, kHeight, AV_PIX_FMT_BGRA,
                                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const int* table = sws_getCoefficients(SWS_CS_ITU601);
  // The two ones mark source and destination as full range. Brightness 0 with contrast and
  // saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the colors unadjusted.
  sws_setColorspaceDetails(context, table, 1, table, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  const uint8_t* src[3] = {Planes.data(), Planes.data() + kWidth * kHeight,
                           Planes.data() + kWidth * kHeight + kWidth * kHeight / 4};
  const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* dst[1] = {out.data()};
  const int dstStride[1] = {kWidth * 4};
  // Slice start 0 and height kHeight hand over the whole frame in one call.
  BestOfBatches(state, [&] { sws_scale(context, src, srcStride, 0, kHeight, dst, dstStride); });
  sws_freeContext(context);
}
BENCHMARK(BM_YuvSwscale)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The same operations as device passes on the stand-in's headless device:
// each pass is the filter program drawn by the texture blit over 1280 x 720,
// with its constants at slot 3; one texel is read back after the passes of
// an iteration so that the time covers the drawing, not the read-back.

struct DeviceScene {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // One buffer of 296 floats shared by all passes; Constants rewrites it before a pass is drawn.
  ID3D11Buffer* constants = nullptr;
  // A 1 x 1 texture the CPU can read, which Finish copies a texel into.
  ID3D11Texture2D* probe = nullptr;
  // Set by the last step of the constructor, so it is true only if every step before it worked.
  // The benchmarks test it before they ask for a shader.
  bool ok = false;

  // Holds both views of one texture, so that one pass can draw into it and the next can read from
  // it, as the Gauss benchmark does with its work texture.
  struct Target {
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    ID3D11RenderTargetView* target = nullptr;
  };
  // Makes a texture filled from the callback. With R8G8B8A8 on a little-endian machine the low
  // byte of a texel is red, so the callback packs 0xAABBGGRR, unlike the one given to MakeGraph.
  // If creation fails, the pointers in the result stay null.
  Target Texture(int w, int h, const std::function<uint32_t(int, int)>& texel) {
    std::vector<uint32_t> texels(size_t(w) * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) texels[size_t(y) * w + x] = texel(x, y);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(w);
    desc.Height = UINT(h);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    // The texels are packed without row padding, so the row pitch is 4 bytes times the width.
    D3D11_SUBRESOURCE_DATA data{texels.data(), UINT(w * 4), 0};
    Target t;
    device->CreateTexture2D(&desc, &data, &t.texture);
    if (t.texture != nullptr) {
      device->CreateShaderResourceView(t.texture, nullptr, &t.view);
      device->CreateRenderTargetView(t.texture, nullptr, &t.target);
    }
    return t;
  }
  // Looks a compiled program up by name in the filter archive and creates the shader straight from
  // the archive's memory image. Returns null if the archive, the entry or the shader cannot be
  // had; otherwise the caller releases the shader.
  ID3D11PixelShader* Shader(const char* name) {
    ArchiveReader* archive = Graphics_D3D11_ShaderPack_FilterArchive();
    uint32_t offset = 0, size = 0;
    if (archive == nullptr || Archive_GetEntryLocation(archive, KV_ENCODING_ASCII, name, &offset, &size) != 0)
      return nullptr;
    ID3D11PixelShader* shader = nullptr;
    device->CreatePixelShader(Archive_GetMemoryImage(archive) + offset, size, nullptr, &shader);
    return shader;
  }
  void Constants(const float* floats, int count) {
    // UpdateSubresource without a box reads the full 1184 bytes of the buffer, so a short list is
    // padded with zeros to 296 floats. The count must not exceed 296, or the copy would run past
    // the block.
    std::vector<float> block(296, 0.0f);
    std::copy(floats, floats + count, block.begin());
    context->UpdateSubresource(constants, 0, nullptr, block.data(), 0, 0);
    context->PSSetConstantBuffers(3, 1, &constants);
  }
  void Pass(ID3D11PixelShader* shader, const Target& source, const Target& dest, int bilinear,
            const Target* second = nullptr) {
    Graphics_D3D11_BlitTexture(source.texture, source.view, nullptr, dest.texture, dest.target, nullptr, bilinear, 0,
                               nullptr, shader, second != nullptr ? second->texture : nullptr,
                               second != nullptr ? second->view : nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  }
  // Waits for the drawing into the target by reading one texel of it.
  void Finish(const Target& t) {
    // Right, bottom and back are exclusive, so this box covers the single texel at 0, 0.
    const D3D11_BOX box{0, 0, 0, 1, 1, 1};
    context->CopySubresourceRegion(probe, 0, 0, 0, 0, t.texture, 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Map without the do-not-wait flag returns once the copy is done, and the copy depends on the
    // drawing into the target. The value itself is not looked at.
    if (context->Map(probe, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) context->Unmap(probe, 0);
  }

  DeviceScene() {
    // The last argument 0 keeps a value the user has already set. It has to be in the environment
    // before the device is created.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    D3D_FEATURE_LEVEL level{};
    if (d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 &level, &context) != S_OK)
      return;
    // The Graphics_D3D11 helpers below take no device argument, so the shared globals are filled
    // in before the first of them is called.
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    D3D11Settings.featureLevel = level;
    if (Graphics_D3D11_Shader_CreateLibrarySet() != 0 || Graphics_D3D11_InputLayout_Standard_Create() != 0 ||
        Graphics_D3D11_BlitTexture_Initialize() != 0)
      return;
    D3D11_BUFFER_DESC desc{};
    // 296 floats of 4 bytes, the size of the block in Constants. Direct3D 11 wants a multiple of
    // 16 for constant buffers, and 1184 is 74 times 16.
    desc.ByteWidth = 1184;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    if (device->CreateBuffer(&desc, nullptr, &constants) != S_OK) return;
    D3D11_TEXTURE2D_DESC probeDesc{};
    probeDesc.Width = probeDesc.Height = 1;
    probeDesc.MipLevels = probeDesc.ArraySize = 1;
    // The format has to be compatible with that of the targets, as CopySubresourceRegion does not
    // convert.
    probeDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    probeDesc.SampleDesc.Count = 1;
    probeDesc.Usage = D3D11_USAGE_STAGING;
    probeDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ok = device->CreateTexture2D(&probeDesc, nullptr, &probe) == S_OK;
  }
};

DeviceScene& Device() {
  // Built on the first call, so a run that filters out the device benchmarks creates no device. A
  // failed set-up is kept as well and is not tried again by the next benchmark.
  static DeviceScene scene;
  return scene;
}

uint32_t SmoothTexel(int x, int y) {
  // Channel 0 lands in the low byte, which is red in these textures: x = 70, y = 0 gives 10, 20
  // and 30 for the three channels and so 0xFF1E140A.
  return 0xFF000000u | uint32_t(Smooth(x, y, 2)) << 16 | uint32_t(Smooth(x, y, 1)) << 8 | Smooth(x, y, 0);
}

void BM_GaussDevice(benchmark::State& state) {
  DeviceScene& d = Device();
  ID3D11PixelShader* shader = d.ok ? d.Shader("Gauss_16Pixel_PS.pso") : nullptr;
  if (shader == nullptr) {
    state.SkipWithError("no headless device or no Gauss program");
    return;
  }
  const DeviceScene::Target source = d.Texture(kWidth, kHeight, SmoothTexel), work = d.Texture(kWidth, kHeight, SmoothTexel),
                            dest = d.Texture(kWidth, kHeight, SmoothTexel);
  // Fills GaussWeightTable, which the loop below reads, so it must come first.
  ImageFilter_UpdateGaussWeights(16, 1.0f);
  // One block per pass: 16 weights in floats 0 to 15, then 16 x, y offset pairs in floats 16 to
  // 47.
  float c[2][48] = {};
  for (int pass = 0; pass < 2; pass++)
    for (int j = 0; j < 16; j++) {
      c[pass][j] = GaussWeightTable.weights[j];
      // The offsets run 0, 1.5, 3.5 up to 29.5 texels. From j = 1 on they fall midway between two
      // texels, so one bilinear fetch returns the mean of both; this is why the passes are drawn
      // with bilinear set to 1.
      const float offset = j == 0 ? 0.0f : 2.0f * j - 0.5f;
      // Offsets are in texture coordinates, so texels are divided by the image size: 1.5 texels
      // become 1.5 / 1280 across in pass 0 and 1.5 / 720 down in pass 1.
      c[pass][16 + 2 * j] = pass == 0 ? offset / kWidth : 0.0f;
      c[pass][17 + 2 * j] = pass == 0 ? 0.0f : offset / kHeight;
    }
  for (auto _ : state) {
    d.Constants(c[0], 48);
    d.Pass(shader, source, work, 1);
    // Both passes use the same buffer, so the vertical offsets can be uploaded only after the
    // horizontal pass has been issued.
    d.Constants(c[1], 48);
    d.Pass(shader, work, dest, 1);
    d.Finish(dest);
  }
  shader->Release();
}
// Wall time is reported, since CPU time would leave out work that the driver does on other threads
// while Finish waits.
BENCHMARK(BM_GaussDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenBlendDevice(benchmark::State& state) {
  DeviceScene& d = Device();
  ID3D11PixelShader* shader = d.ok ? d.Shader("BasBF_Screen.pso") : nullptr;
  if (shader == nullptr) {
    state.SkipWithError("no headless device or no screen blend program");
    return;
  }
  const DeviceScene::Target source = d.Texture(kWidth, kHeight, SmoothTexel),
                            over = d.Texture(kWidth, kHeight, [](int x, int y) { return SmoothTexel(y, x); }),
                            dest = d.Texture(kWidth, kHeight, SmoothTexel);
  const float ratio[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (auto _ : state) {
    d.Constants(ratio, 4);
    d.Pass(shader, source, dest, 1, &over);
    d.Finish(dest);
  }
  shader->Release();
}
BENCHMARK(BM_ScreenBlendDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YuvDevice(benchmark::State& state) {
  DeviceScene& d = Device();
  ID3D11PixelShader* shader = d.ok ? d.Shader("Y2uv1ToRgb.pso") : nullptr;
  if (shader == nullptr) {
    state.SkipWithError("no headless device or no YUV program");
    return;
  }
  const uint8_t* u = Planes.data() + kWidth * kHeight;
  const uint8_t* v = u + kWidth * kHeight / 4;
  const DeviceScene::Target luma = d.Texture(kWidth, kHeight, [](int x, int y) {
    // Bits 16 to 23 are the blue byte of an R8G8B8A8 texel. LumaGraph keeps its luma in blue too,
    // only that blue is the low byte there.
    return 0xFF000000u | uint32_t(Planes[size_t(y) * kWidth + x]) << 16;
  });
  const DeviceScene::Target chroma = d.Texture(kWidth / 2, kHeight / 2, [&](int x, int y) {
    const size_t i = size_t(y) * (kWidth / 2) + x;
    // U goes to blue and V to green, the same channels as in ChromaGraph.
    return 0xFF000000u | uint32_t(u[i]) << 16 | uint32_t(v[i]) << 8;
  });
  const DeviceScene::Target dest = d.Texture(kWidth, kHeight, [](int, int) { return 0u; });
  const float c[4] = {1.0f, 1.0f, 0.5f, 0.5f};
  for (auto _ : state) {
    d.Constants(c, 4);
    d.Pass(shader, luma, dest, 0, &chroma);
    d.Finish(dest);
  }
  shader->Release();
}
BENCHMARK(BM_YuvDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Both variables and the color depth are set before Graphics_StartSystem. A driver already
  // chosen in the environment is kept, because the last argument is 0.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  GraphicsSystem.colorBitDepth = 32;
  if (Graphics_StartSystem() != 0) return 1;
  BlurGraph = MakeGraph(kWidth, kHeight, [](int x, int y) {
    return 0xFF000000u | (uint32_t(Smooth(x, y, 0)) << 16) | (uint32_t(Smooth(x, y, 1)) << 8) | Smooth(x, y, 2);
  });
  {
    // Channel 0 comes first as red, matching bits 16 to 23 of the graph above, so both sides blur
    // the same picture.
    std::string raw;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++)
        raw += {char(Smooth(x, y, 0)), char(Smooth(x, y, 1)), char(Smooth(x, y, 2)), char(255)};
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // ImageMagick opens it.
    std::ofstream(BlurRaw, std::ios::binary) << raw;
  }
  BlendSource = BlurGraph;
  // Swapped coordinates and another channel order make this image differ from BlendSource; the raw
  // file below repeats the same order.
  BlendOver = MakeGraph(kWidth, kHeight, [](int x, int y) {
    return 0xFF000000u | (uint32_t(Smooth(y, x, 2)) << 16) | (uint32_t(Smooth(y, x, 0)) << 8) | Smooth(y, x, 1);
  });
  BlendDest = MakeGraph(kWidth, kHeight, [](int, int) { return 0u; });
  {
    std::string raw;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) raw += {char(Smooth(y, x, 2)), char(Smooth(y, x, 0)), char(Smooth(y, x, 1)), char(255)};
    std::ofstream(BlendRaw, std::ios::binary) << raw;
  }
  // 4:2:0 takes 1.5 bytes per pixel. This must come before the luma and chroma graphs and before
  // the benchmarks, which all read Planes.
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
  // The names must match the registered functions. The tests for a time above 0 below drop a ratio
  // when one of its benchmarks did not run.
  const double gauss = reporter.Time("BM_GaussSoftware"), magick = reporter.Time("BM_GaussImageMagick");
  const double yuv = reporter.Time("BM_YuvSoftware"), sws = reporter.Time("BM_YuvSwscale");
  const double readOne = reporter.Time("BM_ImageMagickReadOne"), readTwo = 2 * readOne;
  // Ours: the whole filter call on graphs (staging, kernel, write-back).
  if (gauss > 0 && magick > 0)
    std::printf("Gauss: %.2fx ImageMagick's single-thread rate (whole command; target >= 2)\n", magick / gauss);
  // With 100 ms for the command, 20 ms for the read and 20 ms for our blur, the line above prints
  // 5.00 and this one 4.00. The test keeps the difference positive.
  if (gauss > 0 && magick > readOne && readOne > 0)
    std::printf("Gauss: %.2fx ImageMagick's single-thread rate (its image read subtracted)\n",
                (magick - readOne) / gauss);
  const double screen = reporter.Time("BM_ScreenBlendSoftware"), magickScreen = reporter.Time("BM_ScreenBlendImageMagick");
  if (screen > 0 && magickScreen > 0)
    std::printf("Screen blend: %.2fx ImageMagick's single-thread rate (whole command; target >= 2)\n",
                magickScreen / screen);
  if (screen > 0 && magickScreen > readTwo && readTwo > 0)
    std::printf("Screen blend: %.2fx ImageMagick's single-thread rate (its two image reads subtracted)\n",
                (magickScreen - readTwo) / screen);
  const double yuvKernel = reporter.Time("BM_YuvKernel");
  // The kernel is compared here and not the filter call, because sws_scale works directly on
  // planes and has no staging or write-back either.
  if (yuvKernel > 0 && sws > 0)
    std::printf("YUV 4:2:0 conversion: %.2fx libswscale's rate (target >= 0.5)\n", sws / yuvKernel);
  if (yuv > 0 && sws > 0)
    std::printf("YUV 4:2:0 whole filter call (staging and graph write-back included): %.2fx libswscale's rate\n",
                sws / yuv);
  // The device benchmarks report in milliseconds.
  for (auto [name, what] : {std::pair{"BM_GaussDevice", "Gauss, both passes"},
                            std::pair{"BM_ScreenBlendDevice", "screen blend pass"},
                            std::pair{"BM_YuvDevice", "YUV 4:2:0 pass"}}) {
    const double t = reporter.Time(name);
    // Milliseconds per iteration become a rate: 4 ms gives 250 per second.
    if (t > 0) std::printf("Direct3D 11 on the GL stand-in, %s: %.1f per second\n", what, 1000.0 / t);
  }
  std::remove(BlurRaw.c_str());
  std::remove(BlendRaw.c_str());
  Graphics_EndSystem();
  return 0;
}
