// Graph filters and blends through the whole library on the Direct3D 11 back
// end (the GL stand-in in a real window, Xvfb in scripts/test): each call run
// once through the device passes and once through the software kernels on
// the same graphs, the two results compared; and the pass frame's routing
// seen from outside (in place, target to target, work texture sizes, an
// assembled source, the shader cache after the device is re-created).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../d3d11/D3D11LibraryFixture.h"
#include "KvBaseImage.h"
#include "KvCommandOutput.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsGraph.h"
#include "KvShadowMap.h"
#include "KvGraphicsShader.h"
#include "KvImageFilter.h"
#include "KvGraphicsGraphLoad.h"
#include "KvDrawImage.h"
#include "KvImageFilterDevice.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsWin.h"
#include "d3d9/D3D9TestHooks.h"
#include "KvGraphicsD3D9Texture.h"
#include <cstring>
#include "KvVectorMath.h"
#include "../d3d11/D3D11TestBlob.h"
#include "d3d11.h"

namespace {

using Pixels = std::vector<uint32_t>;

inline int Channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

class FilterDeviceDisplay : public kvtest::D3D11LibraryTest {
 protected:
  FilterDeviceDisplay() : D3D11LibraryTest("kvfilterdevice") {}
  // Starts the library on Direct3D 11 (api 11) or Direct3D 9 (api 9).
  void Start(int width = 64, int height = 64) {
    ChooseD3DApiLevel(api_ == 9 ? 1 : 3);
    SetScreenMode(width, height, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, api_ == 9 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
    ASSERT_EQ(GraphicsSystem.shaderSupport, 1);
    SetGraphFilterOutputBlend(0);
  }
  void TearDown() override {
    GraphicsSystem.shaderSupport = 1;
    D3D11LibraryTest::TearDown();
    ChooseD3DApiLevel(3);
  }
  int api_ = 11;

  // A render-target graph with an alpha channel holding the pixels (0xAARRGGBB).
  static int Target(int width, int height, const Pixels& pixels) {
    const int graph = CreateRenderTargetGraph(width, height, 1);
    EXPECT_GE(graph, 0);
    if (graph >= 0 && !pixels.empty()) Put(graph, width, height, pixels);
    return graph;
  }
  static void Put(int graph, int width, int height, const Pixels& pixels) {
    BASEIMAGE image;
    ASSERT_EQ(NewBaseImageARGB8(width, height, &image), 0);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        const uint32_t p = pixels[size_t(y) * width + x];
        WriteBaseImagePixel(&image, x, y, Channel(p, 16), Channel(p, 8), Channel(p, 0), Channel(p, 24));
      }
    RECT all{0, 0, width, height};
    EXPECT_GE(Graph_TransferImage(&all, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
    DiscardBaseImage(&image);
  }
  static Pixels Read(int graph) {
    if (Backend.kind == KV_BACKEND_D3D9) return Read9(graph);
    Pixels out;
    BASEIMAGE view;
    if (!kvtest::LockGraphView(graph, &view)) {
      ADD_FAILURE() << "graph " << graph << " cannot be locked";
      return out;
    }
    for (int y = 0; y < view.height; y++)
      for (int x = 0; x < view.width; x++) {
        int r, g, b, a;
        ReadBaseImagePixel(&view, x, y, &r, &g, &b, &a);
        out.push_back(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
      }
    UnlockGraphPixels(graph);
    return out;
  }
  // Direct3D 9 graphs are read through the device: the render target's level
  // 0 copied into a system-memory surface (A8R8G8B8 targets).
  static Pixels Read9(int graph) {
    Pixels out;
    GraphHandleData* record = Graph_Lookup(graph, 0);
    if (record == nullptr || record->shared == nullptr || record->shared->pieceCount < 1) {
      ADD_FAILURE() << "graph " << graph << " has no texture";
      return out;
    }
    Graphics_D3D9_FlushQueuedDraws();
    auto* device = reinterpret_cast<IDirect3DDevice9*>(DirectX.Device9);
    IDirect3DSurface9* surface = D3D9TextureOf(record->shared->pieces[0])->surfaces[0];
    D3DSURFACE_DESC desc{};
    if (surface == nullptr || surface->GetDesc(&desc) != D3D_OK || desc.Format != D3DFMT_A8R8G8B8) {
      ADD_FAILURE() << "graph " << graph << " is no A8R8G8B8 render target";
      return out;
    }
    IDirect3DSurface9* copy = nullptr;
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr) != D3D_OK) {
      ADD_FAILURE() << "no system-memory surface";
      return out;
    }
    D3DLOCKED_RECT locked{};
    if (device->GetRenderTargetData(surface, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (int y = 0; y < record->height; y++)
        for (int x = 0; x < record->width; x++) {
          uint32_t p;
          std::memcpy(&p, static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch + size_t(x) * 4, 4);
          out.push_back(p);
        }
      copy->UnlockRect();
    } else {
      ADD_FAILURE() << "graph " << graph << " cannot be read";
    }
    copy->Release();
    return out;
  }
  static Pixels Random(int count, unsigned seed, bool opaque = false) {
    std::mt19937 random(seed);
    Pixels out(size_t(count), 0);
    for (uint32_t& p : out) p = random() | (opaque ? 0xFF000000u : 0u);
    return out;
  }
  // A smooth image: neighbouring pixels differ little, so that bilinear
  // sampling and the integer kernels land close together.
  static Pixels Smooth(int width, int height) {
    Pixels out;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        out.push_back(uint32_t(200 + (x + y) % 40) << 24 | uint32_t(x * 255 / width) << 16 |
                      uint32_t(y * 255 / height) << 8 | uint32_t((x * y) % 256));
    return out;
  }
  // The largest channel difference, leaving margin pixels at each edge out.
  static int Worst(const Pixels& a, const Pixels& b, int width, int margin, std::string* where) {
    int worst = 0;
    const int height = int(a.size()) / width;
    if (a.size() != b.size()) return 1000;
    for (int y = margin; y < height - margin; y++)
      for (int x = margin; x < width - margin; x++) {
        const uint32_t p = a[size_t(y) * width + x], q = b[size_t(y) * width + x];
        for (int s = 0; s < 32; s += 8) {
          const int d = std::abs(Channel(p, s) - Channel(q, s));
          if (d > worst) {
            worst = d;
            char text[96];
            std::snprintf(text, sizeof text, "(%d, %d) device %08X software %08X", x, y, p, q);
            *where = text;
          }
        }
      }
    return worst;
  }

  using Call = std::function<int(int source, int dest)>;
  // The call on fresh graphs through the device passes and through the
  // software kernels; the results.
  void Both(const Pixels& pixels, int width, int height, const Call& call, Pixels* device, Pixels* software,
            int destWidth = -1, int destHeight = -1) {
    if (destWidth < 0) destWidth = width, destHeight = height;
    for (int pass = 0; pass < 2; pass++) {
      GraphicsSystem.shaderSupport = pass == 0 ? 1 : 0;
      const int source = Target(width, height, pixels);
      const int dest = Target(destWidth, destHeight, Pixels(size_t(destWidth) * destHeight, 0));
      EXPECT_EQ(call(source, dest), 0);
      *(pass == 0 ? device : software) = Read(dest);
      DeleteHandle(source, 0, 0);
      DeleteHandle(dest, 0, 0);
    }
    GraphicsSystem.shaderSupport = 1;
  }
};

// The tests run on both back ends: Direct3D 11 and Direct3D 9 on the stand-in.
class FilterDeviceBoth : public FilterDeviceDisplay, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    api_ = GetParam();
    FilterDeviceDisplay::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, FilterDeviceBoth, ::testing::Values(11, 9),
                         [](const ::testing::TestParamInfo<int>& info) { return "D3D" + std::to_string(info.param); });

TEST_P(FilterDeviceBoth, ColourKindsMatchTheSoftwareKernels) {
  Start();
  constexpr int kW = 24, kH = 16;
  const Pixels image = Random(kW * kH, 7);
  struct Case {
    const char* what;
    Call call;
    int tolerance;
  } cases[] = {
      {"mono", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_MONO, 40, -30); }, 2},
      {"invert", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_INVERT); }, 2},
      {"invert, premultiplied", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_INVERT + 18); }, 2},
      {"two colours",
       [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_TWO_COLOR, 128, 0x102030, 200, 0xF0E0D0, 255); }, 2},
      {"bright clip, fill",
       [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_BRIGHT_CLIP, 2, 100, 1, 0x00FF00, 255); }, 2},
      {"bright clip, greater", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_BRIGHT_CLIP, 5, 100, 0); }, 2},
      {"brightness scale", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_BRIGHTNESS_SCALE, 30, 200); }, 2},
      {"hsb", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_HSB, 0, 60, 40, -20); }, 2},
      {"hsb, hue set", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_HSB, 1, 200, 0, 10); }, 2},
      {"level", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_LEVEL, 20, 220, 150, 10, 240); }, 2},
      {"premultiply", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_PREMULTIPLY_ALPHA); }, 2},
      {"interpolate", [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_INTERPOLATE_ALPHA); }, 2},
  };
  for (const Case& c : cases) {
    Pixels device, software;
    Both(image, kW, kH, c.call, &device, &software);
    std::string where;
    EXPECT_LE(Worst(device, software, kW, 0, &where), c.tolerance) << c.what << " at " << where;
  }
  EXPECT_GE(ImageFilterShaderCache[22], 0);  // the passes ran on the device
}

TEST_P(FilterDeviceBoth, BlurAndDownScaleMatchTheSoftwareKernels) {
  Start();
  constexpr int kW = 64, kH = 48;
  const Pixels image = Smooth(kW, kH);
  Pixels device, software;
  std::string where;
  // Two passes through a work texture; compared away from the kernel's reach.
  Both(image, kW, kH, [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_GAUSS, 16, 100); }, &device,
       &software);
  EXPECT_LE(Worst(device, software, kW, 16, &where), 3) << where;
  // Down-scale by 2 and 4 into the top-left corner.
  for (int divisor : {2, 4}) {
    Both(image, kW, kH, [divisor](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_DOWN_SCALE, divisor); },
         &device, &software);
    const int w = kW / divisor;
    Pixels a, b;
    for (int y = 0; y < kH / divisor; y++)
      for (int x = 0; x < w; x++) a.push_back(device[size_t(y) * kW + x]), b.push_back(software[size_t(y) * kW + x]);
    EXPECT_LE(Worst(a, b, w, 0, &where), 2) << "divisor " << divisor << " at " << where;
  }
}

// A sharp image (light ground, dark strokes, one reaching the bottom row):
// the bottom rows are blurred as much as the rest, every width. The device's
// vertical pass reads below the image; what it finds there must be the
// horizontal result, not the unblurred source.
TEST_P(FilterDeviceBoth, BlurReachesTheBottomRowsOfEveryWidth) {
  Start();
  constexpr int kW = 64, kH = 48;
  Pixels image(size_t(kW) * kH, 0xFFE8E0D8u);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const bool stroke = (x >= 30 && x < 33) || (y >= 20 && y < 22 && x >= 10 && x < 54) ||
                          ((x + 2 * y) % 23 < 3 && y > 30);
      if (stroke) image[size_t(y) * kW + x] = 0xFF201810u;
    }
  for (int width : {8, 16, 32}) {
    Pixels device, software;
    Both(image, kW, kH, [width](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_GAUSS, width, 250); }, &device,
         &software);
    ASSERT_EQ(device.size(), software.size());
    // Columns away from the side edges, rows from the middle to the last.
    int worst = 0;
    std::string where;
    for (int y = kH / 2; y < kH; y++)
      for (int x = 16; x < kW - 16; x++) {
        const uint32_t p = device[size_t(y) * kW + x], q = software[size_t(y) * kW + x];
        for (int s = 0; s < 32; s += 8) {
          const int d = std::abs(Channel(p, s) - Channel(q, s));
          if (d > worst) {
            worst = d;
            where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
          }
        }
      }
    EXPECT_LE(worst, 3) << "width " << width << " at " << where;
  }
}

TEST_P(FilterDeviceBoth, RoutingInPlaceMovedAndAssembled) {
  Start();
  constexpr int kW = 20, kH = 12;
  const Pixels image = Random(kW * kH, 11);
  auto inverted = [](uint32_t p) { return (p & 0xFF000000u) | (~p & 0x00FFFFFFu); };

  // In place on a render target: drawn into work slot 1 and copied back.
  const int graph = Target(kW, kH, image);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  Pixels out = Read(graph);
  ASSERT_EQ(out.size(), image.size());
  for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(out[i], inverted(image[i])) << i;

  // Target to target with a moved destination: only the rectangle changes.
  const int dest = Target(kW, kH, Pixels(size_t(kW) * kH, 0xFF000000u));
  ASSERT_EQ(FilterGraphRectTo(graph, dest, 2, 3, 10, 8, 5, 1, KV_FILTER_INVERT), 0);
  out = Read(dest);
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const bool inside = x >= 5 && x < 13 && y >= 1 && y < 6;
      const uint32_t expected = inside ? image[size_t(y + 2) * kW + (x - 3)] : 0xFF000000u;
      ASSERT_EQ(out[size_t(y) * kW + x], expected) << x << ", " << y;
    }

  // A cut-out graph does not start at its texture's corner: it is assembled
  // into a work texture first.
  const int part = Graph_CreateDerived(0, 4, 4.0f, 2, 2.0f, 8, 8.0f, 6, 6.0f, graph, 0);
  ASSERT_GE(part, 0);
  const int small = Target(8, 6, Pixels(48, 0));
  ASSERT_EQ(FilterGraphTo(part, small, KV_FILTER_INVERT), 0);
  out = Read(small);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(out[size_t(y) * 8 + x], image[size_t(y + 2) * kW + x + 4]) << x << ", " << y;

  // A 300 x 200 source works through a 512 x 256 work texture.
  const int wide = Target(300, 200, Random(300 * 200, 3, true));
  ASSERT_EQ(FilterGraph(wide, KV_FILTER_INVERT), 0);
  const int work = (api_ == 9 ? ImageFilter_D3D9_GetWorkTexture : ImageFilter_D3D11_GetWorkTexture)(0, 300, 200, 1);
  int tw = 0, th = 0;
  ASSERT_EQ(GetGraphDimensions(work, &tw, &th), 0);
  EXPECT_EQ(tw, 512);
  EXPECT_EQ(th, 256);
}

TEST_P(FilterDeviceBoth, BlendKindsMatchTheSoftwareKernels) {
  Start();
  constexpr int kW = 16, kH = 16;
  const Pixels image = Random(kW * kH, 21);
  const int over = Target(kW, kH, Random(kW * kH, 22));
  for (int kind = 0; kind < KV_BLEND_KIND_COUNT; kind++) {
    if (kind == 1 || kind == 18) continue;
    for (int ratio : {0, 128, 255}) {
      Pixels device, software;
      Both(image, kW, kH, [&](int s, int d) { return BlendGraphTo(s, over, d, ratio, kind); }, &device, &software);
      std::string where;
      EXPECT_LE(Worst(device, software, kW, 0, &where), 2) << "kind " << kind << " ratio " << ratio << " at " << where;
    }
  }
  EXPECT_GE(ImageFilterShaderCache[50 + 5], 0);  // the passes ran on the device
  // The blend graph as the destination: read from a copy while drawn into.
  {
    const Pixels under = Random(kW * kH, 24);
    Pixels device, software;
    for (int pass = 0; pass < 2; pass++) {
      GraphicsSystem.shaderSupport = pass == 0 ? 1 : 0;
      const int source = Target(kW, kH, image), both = Target(kW, kH, under);
      EXPECT_EQ(BlendGraphTo(source, both, both, 200, 5), 0);
      *(pass == 0 ? &device : &software) = Read(both);
    }
    GraphicsSystem.shaderSupport = 1;
    std::string where;
    EXPECT_LE(Worst(device, software, kW, 0, &where), 2) << "blend graph as destination at " << where;
  }
  // A blend position and a stretched blend rectangle (nearest sampling on both paths).
  SetGraphBlendBilinear(0);
  const int big = Target(2 * kW, 2 * kH, Random(4 * kW * kH, 23));
  for (int scaled = 0; scaled < 2; scaled++) {
    Pixels device, software;
    Both(image, kW, kH,
         [&](int s, int d) {
           return scaled ? BlendGraphRectScaledTo(s, big, d, 2, 2, 10, 10, 4, 6, 20, 22, 0, 0, 200, 2)
                         : BlendGraphRectTo(s, big, d, 2, 2, 10, 10, 5, 7, 3, 1, 200, 2);
         },
         &device, &software);
    std::string where;
    EXPECT_LE(Worst(device, software, kW, 0, &where), 2) << "scaled " << scaled << " at " << where;
  }
  SetGraphBlendBilinear(1);
}

TEST_F(FilterDeviceDisplay, SelectMixOfEverySelectorCombination) {
  Start();
  constexpr int kW = 4, kH = 2;
  const Pixels a = Random(kW * kH, 31), b = Random(kW * kH, 32);
  const int source = Target(kW, kH, a), over = Target(kW, kH, b), dest = Target(kW, kH, {});
  // Channel k of a pixel: 0 red, 1 green, 2 blue, 3 alpha.
  auto channel = [](uint32_t p, int k) { return Channel(p, k == 3 ? 24 : 16 - 8 * k); };
  int mismatches = 0;
  for (int n = 0; n < 4096 && mismatches < 5; n++) {
    const int sel[4] = {n >> 9, (n >> 6) & 7, (n >> 3) & 7, n & 7};
    ASSERT_EQ(BlendGraphTo(source, over, dest, 255, 1, sel[0], sel[1], sel[2], sel[3]), 0);
    const Pixels out = Read(dest);
    for (size_t i = 0; i < out.size(); i++) {
      uint32_t expected = 0;
      for (int k = 0; k < 4; k++) {
        const int v = channel(sel[k] < 4 ? a[i] : b[i], sel[k] & 3);
        expected |= uint32_t(v) << (k == 3 ? 24 : 16 - 8 * k);
      }
      if (out[i] != expected) {
        ADD_FAILURE() << "selectors " << sel[0] << sel[1] << sel[2] << sel[3] << " pixel " << i << std::hex << " got "
                      << out[i] << " expected " << expected;
        mismatches++;
        break;
      }
    }
  }
  // The specialised programs' slots.
  EXPECT_GE(ImageFilterShaderCache[94], 0);   // (0, 1, 2, 7)
  EXPECT_GE(ImageFilterShaderCache[102], 0);  // (4, 4, 4, 3)
  EXPECT_GE(ImageFilterShaderCache[128 + 0 * 128 + 1 * 32 + 2 * 8 + 3 * 2], 0);
  EXPECT_GE(ImageFilterShaderCache[86], 0);  // the general program, for (0, 4, 2, 3) among others
}

TEST_P(FilterDeviceBoth, GradientMapAndReplacementMatchTheSoftwareKernels) {
  Start();
  constexpr int kW = 16, kH = 16;
  const Pixels image = Random(kW * kH, 41);
  for (int width : {1, 256, 512}) {
    Pixels ramp;
    for (int x = 0; x < width; x++) ramp.push_back(uint32_t(128 + x * 127 / width) << 24 | uint32_t(x * 255 / width) << 16 |
                                                   uint32_t(255 - x * 255 / width) << 8 | uint32_t(x * 100 / width));
    const int gradient = Target(width, 2, [&] {
      Pixels two = ramp;
      two.insert(two.end(), ramp.size(), 0xFFFFFFFFu);  // only row 0 is read
      return two;
    }());
    for (int kind : {int(KV_FILTER_GRADIENT_MAP), int(KV_FILTER_GRADIENT_MAP) + 18})
      for (int reverse = 0; reverse < 2; reverse++) {
        Pixels device, software;
        Both(image, kW, kH, [&](int s, int d) { return FilterGraphTo(s, d, kind, gradient, reverse); }, &device,
             &software);
        std::string where;
        EXPECT_LE(Worst(device, software, kW, 0, &where), 2)
            << "width " << width << " kind " << kind << " reverse " << reverse << " at " << where;
      }
  }
  // Replacement: exact colours, one differing in alpha alone, transparent pixels.
  Pixels marked = image;
  for (size_t i = 0; i < marked.size(); i += 3) marked[i] = 0x80402010u;
  for (size_t i = 1; i < marked.size(); i += 7) marked[i] = 0x81402010u;
  for (size_t i = 2; i < marked.size(); i += 5) marked[i] = 0;
  for (int kind : {int(KV_FILTER_REPLACEMENT), int(KV_FILTER_REPLACEMENT) + 18})
    for (int find : {int(0x80402010), 0}) {
      Pixels device, software;
      Both(marked, kW, kH,
           [&](int s, int d) {
             return FilterGraphTo(s, d, kind, (find >> 16) & 0xFF, (find >> 8) & 0xFF, find & 0xFF,
                                  (find >> 24) & 0xFF, 200, 100, 50, 180);
           },
           &device, &software);
      std::string where;
      EXPECT_LE(Worst(device, software, kW, 0, &where), 2) << "kind " << kind << " find " << find << " at " << where;
    }
}

// Kind 20 exists on the device alone: colour x first group + second group,
// clamped, per channel, computed here.
// Direct3D 9: a handful of selector sets through the three kinds of
// program (the channel-mix table, a named file, the general program),
// exactly; the float colour scale does nothing there and reports 0.
TEST_F(FilterDeviceDisplay, Direct3D9SelectMixAndNoFloatColorScale) {
  api_ = 9;
  Start();
  constexpr int kW = 4, kH = 2;
  const Pixels a = Random(kW * kH, 31), b = Random(kW * kH, 32);
  const int source = Target(kW, kH, a), over = Target(kW, kH, b), dest = Target(kW, kH, {});
  auto channel = [](uint32_t p, int k) { return Channel(p, k == 3 ? 24 : 16 - 8 * k); };
  const int sets[][4] = {{0, 1, 2, 7}, {4, 4, 4, 3}, {0, 4, 2, 3}, {3, 2, 1, 0}, {5, 6, 7, 4}, {1, 1, 1, 6}};
  for (const auto& sel : sets) {
    ASSERT_EQ(BlendGraphTo(source, over, dest, 255, 1, sel[0], sel[1], sel[2], sel[3]), 0);
    const Pixels out = Read(dest);
    for (size_t i = 0; i < out.size(); i++) {
      uint32_t expected = 0;
      for (int k = 0; k < 4; k++) expected |= uint32_t(channel(sel[k] < 4 ? a[i] : b[i], sel[k] & 3)) << (k == 3 ? 24 : 16 - 8 * k);
      ASSERT_EQ(out[i], expected) << "selectors " << sel[0] << sel[1] << sel[2] << sel[3] << " pixel " << i;
    }
  }
  EXPECT_GE(ImageFilterShaderCache[94], 0);
  EXPECT_GE(ImageFilterShaderCache[102], 0);
  EXPECT_GE(ImageFilterShaderCache[128 + 3 * 128 + 2 * 32 + 1 * 8 + 0 * 2], 0);
  EXPECT_GE(ImageFilterShaderCache[86], 0);
  const Pixels before = Read(dest);
  EXPECT_EQ(FilterGraphTo(source, dest, KV_FILTER_FLOAT_COLOR_SCALE, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0), 0);
  EXPECT_EQ(Read(dest), before);
}

TEST_F(FilterDeviceDisplay, FloatColorScaleOnTheDevice) {
  Start();
  constexpr int kW = 8, kH = 8;
  const Pixels image = Random(kW * kH, 61);
  const int source = Target(kW, kH, image), dest = Target(kW, kH, {});
  const double scale[4] = {0.5, 1.0, 2.0, 0.75}, add[4] = {0.1, 0.0, -0.2, 0.2};  // red, green, blue, alpha
  ASSERT_EQ(FilterGraphTo(source, dest, KV_FILTER_FLOAT_COLOR_SCALE, scale[0], scale[1], scale[2], scale[3], add[0],
                          add[1], add[2], add[3]),
            0);
  const Pixels out = Read(dest);
  for (size_t i = 0; i < image.size(); i++)
    for (int c = 0; c < 4; c++) {
      const int shift = c == 3 ? 24 : 16 - 8 * c;
      const double v = std::clamp(Channel(image[i], shift) / 255.0 * scale[c] + add[c], 0.0, 1.0) * 255.0;
      ASSERT_NEAR(Channel(out[i], shift), v, 2.0) << "pixel " << i << " channel " << c;
    }
}

TEST_P(FilterDeviceBoth, YuvKindsOnTheDevice) {
  Start();
  constexpr int kW = 16, kH = 8;
  // Kind 14 against the software kernel, a half-size chroma graph.
  const Pixels luma = Random(kW * kH, 51, true), chroma = Random(kW * kH / 4, 52, true);
  const int uv = Target(kW / 2, kH / 2, chroma);
  Pixels device, software;
  Both(luma, kW, kH, [&](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_YUV_TO_RGB_UV, uv); }, &device,
       &software);
  std::string where;
  EXPECT_LE(Worst(device, software, kW, 0, &where), 2) << where;
  // Kind 13 (device only): each pixel carries Y, U and V in blue, green and
  // red; full-range BT.601 computed here.
  const Pixels packed = Random(kW * kH, 53, true);
  const int source = Target(kW, kH, packed), dest = Target(kW, kH, {});
  ASSERT_EQ(FilterGraphTo(source, dest, KV_FILTER_YUV_TO_RGB), 0);
  const Pixels out = Read(dest);
  for (size_t i = 0; i < packed.size(); i++) {
    const double y = Channel(packed[i], 0), u = Channel(packed[i], 8) - 128.0, v = Channel(packed[i], 16) - 128.0;
    const double rgb[3] = {y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u};
    for (int c = 0; c < 3; c++) {
      const int expected = int(std::lround(std::clamp(rgb[c], 0.0, 255.0)));
      ASSERT_NEAR(Channel(out[i], 16 - 8 * c), expected, 2) << "pixel " << i << " channel " << c;
    }
    ASSERT_EQ(Channel(out[i], 24), 255);
  }
}

// Kind 14 on the device at the colours where the chroma zero shows: level
// 128 is no colour, so grey stays exactly grey; full-range BT.601 computed
// here, rounded.
TEST_P(FilterDeviceBoth, YuvChromaZeroIsLevel128OnTheDevice) {
  Start();
  struct Case {
    int y, u, v;
  } cases[] = {{128, 128, 128}, {16, 128, 128}, {235, 128, 128}, {128, 255, 128}, {128, 128, 255}, {90, 60, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + " " + std::to_string(c.u) + " " + std::to_string(c.v));
    const int luma = Target(2, 2, Pixels(4, 0xFF000000u | uint32_t(c.y)));
    const int uv = Target(1, 1, {0xFF000000u | uint32_t(c.v) << 8 | uint32_t(c.u)});
    const int dest = Target(2, 2, {});
    ASSERT_EQ(FilterGraphTo(luma, dest, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
    const Pixels out = Read(dest);
    ASSERT_EQ(out.size(), 4u);
    const double u = c.u - 128.0, v = c.v - 128.0;
    const double rgb[3] = {c.y + 1.402 * v, c.y - 0.344136 * u - 0.714136 * v, c.y + 1.772 * u};
    for (int ch = 0; ch < 3; ch++)
      EXPECT_NEAR(Channel(out[0], 16 - 8 * ch), std::lround(std::clamp(rgb[ch], 0.0, 255.0)), 0.5) << "channel " << ch;
    DeleteGraphHandle(luma);
    DeleteGraphHandle(uv);
    DeleteGraphHandle(dest);
  }
}

// Bicubic and Lanczos3 through the pass frame: a 64 x 64 graph twice the
// size, against ImageMagick's enlargements with the same kernels.
TEST_P(FilterDeviceBoth, ResamplingAgainstImageMagick) {
  Start();
  const int n = 64;
  Pixels image;
  std::string raw;
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const int r = int(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2)), g = int(128 + 100 * std::cos(x * 0.25 + y * 0.1)),
                b = int(128 + 120 * std::sin((x + y) * 0.15));
      image.push_back(0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
      raw += {char(r), char(g), char(b)};
    }
  const std::string in = temp_->Path() + "/in.rgb";
  std::ofstream(in, std::ios::binary) << raw;
  const int source = Target(n, n, image);
  for (auto [kind, magick] : {std::pair{int(KV_FILTER_BICUBIC), "Catrom"}, std::pair{int(KV_FILTER_LANCZOS3), "Lanczos"}}) {
    const std::string out =
        kvtest::CommandOutput("convert -size 64x64 -depth 8 rgb:" + in + " -filter " + magick + " -resize 200% rgb:-");
    ASSERT_EQ(out.size(), size_t(4 * n * n * 3));
    Pixels expected;
    for (size_t i = 0; i < out.size(); i += 3)
      expected.push_back(0xFF000000u | uint32_t(uint8_t(out[i])) << 16 | uint32_t(uint8_t(out[i + 1])) << 8 |
                         uint8_t(out[i + 2]));
    const int dest = Target(2 * n, 2 * n, {});
    ASSERT_EQ(FilterGraphTo(source, dest, kind, 2 * n, 2 * n), 0);
    std::string where;
    EXPECT_LE(Worst(Read(dest), expected, 2 * n, 8, &where), 3) << magick << " at " << where;
  }
}

// A graph smaller than its texture: the resampling passes scale the whole
// texture, so the graph's own pixels cover only its share (w / TW) of the
// output and the padding the rest. The device is made to round textures up
// to powers of two for the source, so that it has padding on both axes.
TEST_P(FilterDeviceBoth, ResamplingScalesTheTexturePaddingToo) {
  Start();
  constexpr int kW = 40, kH = 24;
  const int32_t pow2Only = GraphicsSystem.pow2Only, conditional = GraphicsSystem.nonPow2Conditional;
  GraphicsSystem.pow2Only = 1;
  GraphicsSystem.nonPow2Conditional = 0;
  const int source = Target(kW, kH, Pixels(size_t(kW) * kH, 0xFFFFFFFFu));
  GraphicsSystem.pow2Only = pow2Only;
  GraphicsSystem.nonPow2Conditional = conditional;
  int tw = 0, th = 0;
  ASSERT_EQ(GetGraphTextureDimensions(source, &tw, &th), 0);
  ASSERT_EQ(tw, 64);
  ASSERT_EQ(th, 32);
  const int dest = Target(2 * kW, 2 * kH, {});
  ASSERT_EQ(FilterGraphTo(source, dest, KV_FILTER_BICUBIC, 2 * kW, 2 * kH), 0);
  const Pixels out = Read(dest);
  ASSERT_EQ(out.size(), size_t(4 * kW * kH));
  const int edgeX = 2 * kW * kW / tw, edgeY = 2 * kH * kH / th;  // where the graph's last column and row land
  auto at = [&](int x, int y) { return out[size_t(y) * 2 * kW + x]; };
  // Inside the graph's share white; past it, on either axis, the padding.
  EXPECT_EQ(at(edgeX / 2, edgeY / 2), 0xFFFFFFFFu);
  EXPECT_EQ(at(edgeX - 4, edgeY - 4), 0xFFFFFFFFu);
  EXPECT_NE(at(edgeX + 3, edgeY / 2), 0xFFFFFFFFu);
  EXPECT_NE(at(edgeX / 2, edgeY + 3), 0xFFFFFFFFu);
  EXPECT_NE(at(2 * kW - 2, 2 * kH - 2), 0xFFFFFFFFu);
}

// A PNG graph put through the colour kinds and the blur on the device, drawn
// as a grid and saved as a screenshot; ImageMagick reads the screenshot back
// and the original and inverted cells are checked against its own decode of
// the PNG and its -negate. KV_FILTER_SHOWCASE names a folder to keep the
// screenshot in.
TEST_F(FilterDeviceDisplay, ColourKindsDrawnAsAGridAndSavedAsAScreenshot) {
  Start(4 * 52, 3 * 52);
  const std::string png = temp_->Path() + "/picture.png";
  ASSERT_EQ(std::system(("convert -size 48x48 gradient:orange-navy -swirl 90 -alpha set -channel A -fx '0.5+i/96' "
                         "+channel PNG32:" + png).c_str()),
            0);
  const int picture = LoadGraphFile(png.c_str(), 0);
  ASSERT_GE(picture, 0);
  const std::function<int(int, int)> calls[11] = {
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_INVERT); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_MONO, 0, 0); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_TWO_COLOR, 128, 0x202060, 255, 0xF0F0A0, 255); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_BRIGHT_CLIP, 2, 90, 1, 0x00FF00, 255); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_BRIGHTNESS_SCALE, 40, 200); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_HSB, 0, 120, 0, 0); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_LEVEL, 30, 220, 200, 0, 255); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_PREMULTIPLY_ALPHA); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_INTERPOLATE_ALPHA); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_GAUSS, 16, 400); },
      [](int s, int d) { return FilterGraphTo(s, d, KV_FILTER_HSB, 1, 240, 60, 0); },
  };
  // The first cell is the picture itself.
  std::vector<int> cells{picture};
  for (const auto& call : calls) {
    const int cell = Target(48, 48, {});
    EXPECT_EQ(call(picture, cell), 0) << "cell " << cells.size();
    cells.push_back(cell);
  }
  SetClearColor(0, 0, 0, 255);
  ASSERT_EQ(ClearScreen(), 0);
  for (int i = 0; i < 12; i++) ASSERT_EQ(DrawGraphAt(2 + (i % 4) * 52, 2 + (i / 4) * 52, cells[i], 1), 0);
  const char* keep = std::getenv("KV_FILTER_SHOWCASE");
  const std::string shot = (keep != nullptr ? std::string(keep) : temp_->Path()) + "/filter-grid.png";
  ASSERT_EQ(SaveScreenImage(0, 0, 4 * 52, 3 * 52, shot.c_str(), 2, 0, 0, 6), 0);
  ASSERT_EQ(kvtest::CommandOutput("identify -format %wx%h " + shot), "208x156");
  // Cells drawn with their alpha over black: colour times alpha, as
  // ImageMagick flattens.
  const std::string got = kvtest::CommandOutput("convert " + shot + " -depth 8 rgb:-");
  const std::string plain = kvtest::CommandOutput("convert " + png + " -background black -flatten -depth 8 rgb:-");
  const std::string negated =
      kvtest::CommandOutput("convert " + png + " -channel RGB -negate +channel -background black -flatten -depth 8 rgb:-");
  ASSERT_EQ(got.size(), size_t(208 * 156 * 3));
  ASSERT_EQ(plain.size(), size_t(48 * 48 * 3));
  ASSERT_EQ(negated.size(), plain.size());
  int worst = 0;
  for (int cell = 0; cell < 2; cell++)
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 48; x++)
        for (int c = 0; c < 3; c++) {
          const int at = ((2 + y) * 208 + 2 + cell * 52 + x) * 3 + c;
          const int want = uint8_t((cell == 0 ? plain : negated)[size_t((y * 48 + x) * 3 + c)]);
          worst = std::max(worst, std::abs(int(uint8_t(got[size_t(at)])) - want));
        }
  EXPECT_LE(worst, 2);
}

// ---------------------------------------------------------------------------
// Ambient occlusion

// A perspective projection of this library's row-vector convention (depth
// 0 at near, 1 at far), 60 degrees wide.
Matrix4D Perspective(double nearZ, double farZ) {
  Matrix4D m{};
  const double s = 1.0 / std::tan(M_PI / 6.0);
  m.m[0][0] = s;
  m.m[1][1] = s;
  m.m[2][2] = farZ / (farZ - nearZ);
  m.m[2][3] = 1.0;
  m.m[3][2] = -nearZ * farZ / (farZ - nearZ);
  return m;
}

struct SceneVertex {
  float x, y, z, w;
  uint8_t rgba[4];
};

// A box standing on a floor, seen from above the floor, drawn into the
// colour and depth of a target graph through the stand-in with shaders of
// the test's own.
void DrawBoxOnFloor(int graph, const Matrix4D& projection) {
  auto* device = reinterpret_cast<ID3D11Device*>(DirectX.Device11);
  auto* context = reinterpret_cast<ID3D11DeviceContext*>(DirectX.Context11);
  GraphHandleData* record = Graph_Lookup(graph, 0);
  ID3D11RenderTargetView* rtv = Graphics_D3D11_Graph_GetRenderTargetView(record);
  ID3D11DepthStencilView* dsv = Graphics_D3D11_Graph_GetDepthStencilView(record);
  ASSERT_NE(rtv, nullptr);
  ASSERT_NE(dsv, nullptr);
  const char* vsText =
      "#version 330 core\nin vec4 POSITION0;\nin vec4 COLOR0;\nout vec4 v_colour;\n"
      "void main() { gl_Position = POSITION0; v_colour = COLOR0; }\n";
  const char* psText =
      "#version 330 core\nin vec4 v_colour;\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = v_colour; }\n";
  const std::vector<kvtest::BlobEntry> inputs = {{2, 0, "POSITION0", "POSITION"}, {2, 0, "COLOR0", "COLOR"}};
  const std::vector<uint8_t> vsCode = kvtest::Blob(0, vsText, inputs);
  const std::vector<uint8_t> psCode = kvtest::Blob(1, psText, {{3, 0, "SV_Target0", "SV_Target"}});
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vsCode.data(), vsCode.size(), nullptr, &vs), S_OK);
  ASSERT_EQ(device->CreatePixelShader(psCode.data(), psCode.size(), nullptr, &ps), S_OK);
  D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ASSERT_EQ(device->CreateInputLayout(elements, 2, vsCode.data(), vsCode.size(), &layout), S_OK);
  // Faces as quads of view-space corners; one grey everywhere.
  const double quads[][4][3] = {
      {{-3, -1, 1.5}, {3, -1, 1.5}, {3, -1, 9}, {-3, -1, 9}},          // floor
      {{-0.5, -1, 4}, {0.5, -1, 4}, {0.5, 0, 4}, {-0.5, 0, 4}},        // box front
      {{-0.5, 0, 4}, {0.5, 0, 4}, {0.5, 0, 5}, {-0.5, 0, 5}},          // box top
      {{-0.5, -1, 4}, {-0.5, 0, 4}, {-0.5, 0, 5}, {-0.5, -1, 5}},      // box left
      {{0.5, -1, 4}, {0.5, 0, 4}, {0.5, 0, 5}, {0.5, -1, 5}},          // box right
  };
  std::vector<SceneVertex> vertices;
  for (const auto& q : quads)
    for (int corner : {0, 1, 2, 0, 2, 3}) {
      double clip[4] = {};
      for (int c = 0; c < 4; c++)
        clip[c] = q[corner][0] * projection.m[0][c] + q[corner][1] * projection.m[1][c] +
                  q[corner][2] * projection.m[2][c] + projection.m[3][c];
      vertices.push_back({float(clip[0]), float(clip[1]), float(clip[2]), float(clip[3]), {200, 200, 200, 255}});
    }
  D3D11_BUFFER_DESC bufferDesc{UINT(vertices.size() * sizeof(SceneVertex)), D3D11_USAGE_IMMUTABLE,
                               D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{vertices.data(), 0, 0};
  ID3D11Buffer* buffer = nullptr;
  ASSERT_EQ(device->CreateBuffer(&bufferDesc, &init, &buffer), S_OK);
  D3D11_RASTERIZER_DESC rasterDesc{};
  rasterDesc.FillMode = D3D11_FILL_SOLID;
  rasterDesc.CullMode = D3D11_CULL_NONE;
  rasterDesc.DepthClipEnable = TRUE;
  ID3D11RasterizerState* raster = nullptr;
  ASSERT_EQ(device->CreateRasterizerState(&rasterDesc, &raster), S_OK);
  const FLOAT sky[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  context->ClearRenderTargetView(rtv, sky);
  context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 1.0f, 0);
  context->OMSetRenderTargets(1, &rtv, dsv);
  context->OMSetDepthStencilState(nullptr, 0);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
  context->RSSetState(raster);
  D3D11_VIEWPORT viewport{0, 0, 64, 64, 0, 1};
  context->RSSetViewports(1, &viewport);
  context->IASetInputLayout(layout);
  context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  const UINT stride = sizeof(SceneVertex), offset = 0;
  context->IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  context->VSSetShader(vs, nullptr, 0);
  context->PSSetShader(ps, nullptr, 0);
  context->Draw(UINT(vertices.size()), 0);
  for (IUnknown* object : std::initializer_list<IUnknown*>{raster, buffer, layout, ps, vs}) object->Release();
  Graphics_D3D11_StateCache_Resend();
}

double MeanLuma(const Pixels& image, int width, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const uint32_t p = image[size_t(y) * width + x];
      sum += 0.299 * Channel(p, 16) + 0.587 * Channel(p, 8) + 0.114 * Channel(p, 0);
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST_F(FilterDeviceDisplay, AmbientOcclusionDarkensTheInnerCornerOfABoxOnAFloor) {
  Start(128, 64);
  SetNewRenderTargetDepthBits(32);
  GraphicsSystem.create.renderTargetNoDepth = 0;
  const int scene = CreateRenderTargetGraph(64, 64, 1);
  GraphicsSystem.create.renderTargetNoDepth = 1;
  ASSERT_GE(scene, 0);
  ASSERT_NE(D3D11TextureOf(Graph_Lookup(scene, 0)->shared->pieces[0])->depthShaderView, nullptr);
  const Matrix4D projection = Perspective(1.0, 100.0);
  GraphicsSystem.projection = projection;
  GraphicsSystem.projNear = 1.0;
  GraphicsSystem.projFar = 100.0;
  ASSERT_NO_FATAL_FAILURE(DrawBoxOnFloor(scene, projection));
  const Pixels before = Read(scene);
  const int dest = Target(64, 64, {});
  ASSERT_EQ(FilterGraphTo(scene, dest, KV_FILTER_SSAO, scene, 0.6, 0.02, 1.0, 0.0, 0, 1.0), 0);
  const Pixels after = Read(dest);
  const int noise = Graphics_GetSsaoNoiseGraph();
  ASSERT_GE(noise, 0);
  // Where the box's front meets the floor (rows 44-48 under columns 28-36)
  // against open floor on the left (rows 56-62, columns 2-10).
  const double corner = MeanLuma(after, 64, 28, 44, 36, 49), open = MeanLuma(after, 64, 2, 56, 10, 63);
  EXPECT_LT(corner, open - 10) << "corner " << corner << " open floor " << open;
  std::string where;
  Pixels openBefore, openAfter;
  for (int y = 56; y < 63; y++)
    for (int x = 2; x < 10; x++) openBefore.push_back(before[size_t(y) * 64 + x]), openAfter.push_back(after[size_t(y) * 64 + x]);
  EXPECT_LE(Worst(openAfter, openBefore, 8, 0, &where), 2) << where;
  // In place: the last pass reads the scene's colour from a copy, not from
  // the texture it draws into, and gives the same picture.
  SetNewRenderTargetDepthBits(32);
  GraphicsSystem.create.renderTargetNoDepth = 0;
  const int inPlace = CreateRenderTargetGraph(64, 64, 1);
  GraphicsSystem.create.renderTargetNoDepth = 1;
  ASSERT_NO_FATAL_FAILURE(DrawBoxOnFloor(inPlace, projection));
  ASSERT_EQ(FilterGraph(inPlace, KV_FILTER_SSAO, inPlace, 0.6, 0.02, 1.0, 0.0, 0, 1.0), 0);
  EXPECT_LE(Worst(Read(inPlace), after, 64, 0, &where), 2) << where;
  // A second call reuses the noise graph.
  ASSERT_EQ(FilterGraphTo(scene, dest, KV_FILTER_SSAO, scene, 0.6, 0.02, 1.0, 0.0, 0, 1.0), 0);
  EXPECT_EQ(Graphics_GetSsaoNoiseGraph(), noise);
  const char* keep = std::getenv("KV_FILTER_SHOWCASE");
  if (keep != nullptr) {
    // Before and after, side by side, saved through the screen.
    ASSERT_EQ(DrawGraphAt(0, 0, scene, 0), 0);
    ASSERT_EQ(DrawGraphAt(64, 0, dest, 0), 0);
    const std::string shot = std::string(keep) + "/ssao.png";
    ASSERT_EQ(SaveScreenImage(0, 0, 128, 64, shot.c_str(), 2, 0, 0, 6), 0);
    EXPECT_EQ(kvtest::CommandOutput("identify -format %wx%h " + shot), "128x64");
  }
  // Without shaders the kind does nothing and reports 0.
  const Pixels kept = Read(dest);
  GraphicsSystem.shaderSupport = 0;
  EXPECT_EQ(FilterGraphTo(scene, dest, KV_FILTER_SSAO, scene, 0.6, 0.02, 1.0, 0.0, 0, 1.0), 0);
  GraphicsSystem.shaderSupport = 1;
  EXPECT_EQ(Read(dest), kept);
}

TEST_F(FilterDeviceDisplay, AmbientOcclusionConstantLayout) {
  Start();
  SetNewRenderTargetDepthBits(32);
  GraphicsSystem.create.renderTargetNoDepth = 0;
  const int scene = CreateRenderTargetGraph(64, 32, 1);
  GraphicsSystem.create.renderTargetNoDepth = 1;
  const int dest = Target(64, 32, {});
  const Matrix4D projection = Perspective(2.0, 50.0);
  GraphicsSystem.projection = projection;
  GraphicsSystem.projNear = 2.0;
  GraphicsSystem.projFar = 50.0;
  ImageFilterRequest r{};
  r.sourceGraph = scene;
  r.destGraph = dest;
  r.srcRect[2] = 64;
  r.srcRect[3] = 32;
  r.divisor = 1;
  r.blendGraph = -1;
  const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const float* f = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_FILTER);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ImageFilter_D3D11_Ssao(&r, scene, values, 0xFFFFFF, 0.5f, scene), 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(f[i], values[i]);
  EXPECT_EQ(f[4], 2.0f);
  EXPECT_EQ(f[5], 50.0f);
  int tw = 0, th = 0;
  ASSERT_EQ(GetGraphTextureDimensions(scene, &tw, &th), 0);
  EXPECT_EQ(f[6], float(tw));
  EXPECT_EQ(f[7], float(th));
  // Both matrices column by column; their product is the identity.
  for (int column = 0; column < 4; column++)
    for (int row = 0; row < 4; row++) {
      EXPECT_EQ(f[8 + column * 4 + row], float(projection.m[row][column])) << row << ", " << column;
      double product = 0;
      for (int k = 0; k < 4; k++) product += projection.m[row][k] * f[24 + column * 4 + k];
      EXPECT_NEAR(product, row == column ? 1.0 : 0.0, 1e-5) << row << ", " << column;
    }
  // The kernel: lengths 0.1 + 0.9 (i / 64)^2 in the upper hemisphere, and the fixed rows.
  for (int i = 0; i < 64; i++) {
    const float* k = f + 40 + 4 * i;
    EXPECT_NEAR(std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]), 0.1 + 0.9 * (i / 64.0) * (i / 64.0), 2e-4) << i;
    EXPECT_GE(k[2], 0.0f) << i;
    EXPECT_EQ(k[3], 1.0f) << i;
  }
  EXPECT_EQ(f[40], -0.0791f);
  EXPECT_EQ(f[40 + 4 * 63 + 1], 0.9245f);
  EXPECT_EQ(f[40 + 4 * 48 + 2], 0.3899f);
  // Pass 1: the fixed 0.1 and the source's texture size.
  r.passIndex = 1;
  ASSERT_EQ(ImageFilter_D3D11_Ssao(&r, scene, values, 0xFFFFFF, 0.5f, scene), 0);
  EXPECT_EQ(f[0], 0.1f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[4], float(tw));
  EXPECT_EQ(f[5], float(th));
  // Pass 2: white gives (1, 1, 1, 0), then the weight.
  r.passIndex = 2;
  ASSERT_EQ(ImageFilter_D3D11_Ssao(&r, scene, values, int(MakeScreenColor(255, 255, 255)), 0.5f, scene), 0);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[2], 1.0f);
  EXPECT_EQ(f[3], 0.0f);
  EXPECT_EQ(f[4], 0.5f);
  // A projection that cannot be inverted sends the identity.
  GraphicsSystem.projection = Matrix4D{};
  r.passIndex = 0;
  ASSERT_EQ(ImageFilter_D3D11_Ssao(&r, scene, values, 0, 0.5f, scene), 0);
  for (int i = 0; i < 16; i++) EXPECT_EQ(f[24 + i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // Pass numbers past the third draw nothing.
  r.passIndex = 3;
  EXPECT_EQ(ImageFilter_D3D11_Ssao(&r, scene, values, 0, 0.5f, scene), 0);
}

// A shadow map as the source and the destination of the blur, from one map
// into another and in place (two passes through a work texture), and of a
// one-pass kind in place (drawn into a work texture and copied back). The
// maps hold a step, red 128 on the left half and 255 on the right, and are
// read through a copy into a graph. As on a graph: far from the step the
// values stay, next to it they lie between and rise from left to right, and
// (the kernel being symmetric) the pixels d to the left and to the right of
// the step sum to 128 + 255.
TEST_P(FilterDeviceBoth, ShadowMapBlurredAsSourceAndDestination) {
  Start();
  constexpr int kSide = 16;
  const int map = CreateShadowMap(kSide, kSide), other = CreateShadowMap(kSide, kSide);
  ASSERT_GT(map, 0);
  ASSERT_GT(other, 0);
  const RECT all{0, 0, kSide, kSide};
  // The frame's copy outside a pass set: on Direct3D 9 inside the pass set's
  // draw settings, which are given back afterwards.
  auto copy = [&](int from, int to) {
    if (api_ == 9) ImageFilter_D3D9_PushBaseDrawParams(0);
    const int result = ImageFilter_Device_CopyRect(from, &all, to, &all);
    if (api_ == 9) ImageFilter_D3D9_PopBaseDrawParams();
    return result;
  };
  auto redRow = [&](int handle) {
    std::vector<int> row;
    const int out = Target(kSide, kSide, {});
    EXPECT_EQ(copy(handle, out), 0);
    const Pixels p = Read(out);
    DeleteHandle(out, 0, 0);
    for (int x = 0; x < kSide && p.size() == size_t(kSide) * kSide; x++)
      row.push_back(Channel(p[size_t(kSide / 2) * kSide + x], 16));
    return row;
  };
  Pixels step;
  for (int y = 0; y < kSide; y++)
    for (int x = 0; x < kSide; x++) step.push_back(0xFF000000u | uint32_t(x < kSide / 2 ? 128 : 255) << 16);
  const int graph = Target(kSide, kSide, step);
  ASSERT_EQ(copy(graph, map), 0);
  const std::vector<int> before = redRow(map);
  ASSERT_EQ(before.size(), size_t(kSide));
  ASSERT_EQ(before[kSide / 2 - 1], 128);
  ASSERT_EQ(before[kSide / 2], 255);
  ASSERT_EQ(FilterGraphTo(map, other, KV_FILTER_GAUSS, 8, 200), 0);
  ASSERT_EQ(FilterGraph(map, KV_FILTER_GAUSS, 8, 200), 0);
  for (int handle : {other, map}) {
    const std::vector<int> red = redRow(handle);
    ASSERT_EQ(red.size(), size_t(kSide));
    for (int x : {0, 1}) EXPECT_NEAR(red[x], 128, 1) << x;
    for (int x : {kSide - 2, kSide - 1}) EXPECT_NEAR(red[x], 255, 1) << x;
    for (int x = kSide / 2 - 1; x <= kSide / 2; ++x) {
      EXPECT_GT(red[x], 132) << x;
      EXPECT_LT(red[x], 251) << x;
    }
    for (int x = 1; x < kSide; ++x) EXPECT_GE(red[x], red[x - 1]) << x;
    for (int d = 0; d < 6; ++d) EXPECT_NEAR(red[kSide / 2 - 1 - d] + red[kSide / 2 + d], 383, 4) << d;
  }
  const std::vector<int> blurred = redRow(other);
  ASSERT_EQ(FilterGraph(other, KV_FILTER_INVERT), 0);
  const std::vector<int> inverted = redRow(other);
  ASSERT_EQ(inverted.size(), size_t(kSide));
  for (int x = 0; x < kSide; x++) EXPECT_NEAR(inverted[x], 255 - blurred[x], 2) << x;
  EXPECT_EQ(DeleteShadowMap(map), 0);
  EXPECT_EQ(DeleteShadowMap(other), 0);
}

// A filter shader is a "Shader" handle: deleting it from outside, alone or
// with every shader, empties its slot, and the next pass loads it again.
TEST_P(FilterDeviceBoth, ShaderDeletedFromOutsideIsLoadedAgain) {
  Start();
  const Pixels image = Random(64, 9);
  const int graph = Target(8, 8, image);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  const int first = ImageFilterShaderCache[23];
  ASSERT_GT(first, 0);
  ASSERT_EQ(DeleteShaderHandle(first), 0);
  EXPECT_EQ(ImageFilterShaderCache[23], -1);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);  // inverted twice: the image again
  EXPECT_GT(ImageFilterShaderCache[23], 0);
  ASSERT_EQ(DeleteAllShaders(), 0);
  EXPECT_EQ(ImageFilterShaderCache[23], -1);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  EXPECT_GT(ImageFilterShaderCache[23], 0);
  const Pixels out = Read(graph);
  ASSERT_EQ(out.size(), image.size());
  for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(out[i], (image[i] & 0xFF000000u) | (~image[i] & 0xFFFFFFu));
}

TEST_F(FilterDeviceDisplay, ShadersLoadOnFirstUseAndAgainAfterTheDeviceIsRecreated) {
  Start();
  const int graph = Target(8, 8, Random(64, 5));
  ASSERT_EQ(ImageFilterShaderCache[23], -1);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  EXPECT_GE(ImageFilterShaderCache[23], 0);
  // A device initialisation empties every slot; the next pass loads again.
  Graphics_D3D11_ApplyBaseState();
  for (int32_t slot : ImageFilterShaderCache) ASSERT_EQ(slot, -1);
  const Pixels before = Read(graph);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  EXPECT_GE(ImageFilterShaderCache[23], 0);
  const Pixels after = Read(graph);
  for (size_t i = 0; i < before.size(); i++) ASSERT_EQ(after[i], (before[i] & 0xFF000000u) | (~before[i] & 0xFFFFFFu));
}

}  // namespace

namespace {

// Direct3D 9: a device reset empties every shader slot; the next pass loads
// its shader again and still draws.
TEST_F(FilterDeviceDisplay, Direct3D9ShadersLoadAgainAfterADeviceReset) {
  api_ = 9;
  Start();
  const Pixels image = Random(64, 5);
  const int graph = Target(8, 8, image);
  ASSERT_EQ(ImageFilterShaderCache[23], -1);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  EXPECT_GE(ImageFilterShaderCache[23], 0);
  d3d9::D3D9_TestSetCooperativeLevel(static_cast<IDirect3DDevice9*>(DirectX.Device9), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(D3D9_OnActivate(), 0);
  for (int32_t slot : ImageFilterShaderCache) ASSERT_EQ(slot, -1);
  Put(graph, 8, 8, image);
  ASSERT_EQ(FilterGraph(graph, KV_FILTER_INVERT), 0);
  EXPECT_GE(ImageFilterShaderCache[23], 0);
  const Pixels after = Read(graph);
  ASSERT_EQ(after.size(), image.size());
  for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(after[i], (image[i] & 0xFF000000u) | (~image[i] & 0xFFFFFFu));
}

}  // namespace
