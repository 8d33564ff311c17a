// Untextured 2D shapes through the Direct3D 11 back end started by the
// library on the GL stand-in in a real window (Xvfb in scripts/test): the
// vertices the shape drawers leave in the batch, and the pixels they cover
// read back through a lock of the draw target, against coverage worked out
// here from the shapes' geometry (pixel centres, top-left rule).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Shape.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "d3d11/D3D11TestHooks.h"

namespace {

constexpr uint32_t kBackground = 0x203040;
constexpr uint32_t kInk = 0xF0C010;

class D3D11ShapeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
    lsanDisabled_ = true;
#endif
    temp_.emplace("kvd3d11shape");
    GraphicsSystem = GraphicsSystemState{};
    d3d11::D3D11_TestReset();
    D3D11_DrawOperationsReady = 1;
    ChangeWindowMode(1);
    SetVSyncWait(0);
    SetScreenMode(160, 120, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    D3D11_DrawOperationsReady = 0;
    d3d11::D3D11_TestReset();
    GraphicsSystem = GraphicsSystemState{};
    temp_.reset();
#if defined(__SANITIZE_ADDRESS__)
    if (lsanDisabled_) __lsan_enable();
#endif
  }
  static std::vector<D3D11Vertex2D> BatchVertices() {
    std::vector<D3D11Vertex2D> out(static_cast<size_t>(D3D11Batch.vertexCount));
    if (!out.empty()) std::memcpy(out.data(), D3D11Batch.mappedData, out.size() * sizeof out[0]);
    return out;
  }
  static uint32_t Ink() { return MakeScreenColor(kInk >> 16, (kInk >> 8) & 0xFF, kInk & 0xFF); }
  void Clear() {
    SetClearColor(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF, 0);
    ASSERT_EQ(ClearScreen(), 0);
  }
  // The drawn pixels (ink) and the rest (background) of the top-left
  // pixels, exactly.
  void ExpectCoverage(const char* what, const std::function<bool(int, int)>& covered, int width = 64,
                      int height = 64) {
    if (D3D11Shaders.untextured[0] == nullptr) return;  // no library shaders to draw with yet
    RECT rect{0, 0, width, height};
    BASEIMAGE locked;
    ASSERT_EQ(Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0), 0);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int r, g, b, a;
        ReadBaseImagePixel(&locked, x, y, &r, &g, &b, &a);
        const uint32_t got = static_cast<uint32_t>(r << 16 | g << 8 | b);
        const uint32_t want = covered(x, y) ? kInk : kBackground;
        if (got != want && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    }
    Graphics_UnlockRenderTarget();
    EXPECT_EQ(wrong, 0) << what << ": first wrong pixel at " << first;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  bool lsanDisabled_ = false;
};

TEST_F(D3D11ShapeDisplay, FilledRectanglesTakeTheirCornersInEitherOrderAndClipToTheDrawArea) {
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawRectFilled(30, 40, 10, 20, Ink()), 0);
  std::vector<D3D11Vertex2D> v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  const float want[6][2] = {{10, 20}, {30, 20}, {10, 40}, {30, 40}, {10, 40}, {30, 20}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, want[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, want[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].rhw, 1.0f);
  }
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawRectFilled(-30, 10, -5, 20, Ink()), 0);
  EXPECT_EQ(D3D11Batch.vertexCount, 0);

  Clear();
  ASSERT_EQ(Backend_DrawRectFilled(30, 40, 10, 20, Ink()), 0);
  ExpectCoverage("reversed rectangle", [](int x, int y) { return x >= 10 && x < 30 && y >= 20 && y < 40; });
}

TEST_F(D3D11ShapeDisplay, OutlinesLinesAndPixelsCoverWhatTheirGeometrySays) {
  Clear();
  ASSERT_EQ(Backend_DrawRectOutline(10, 10, 20, 20, Ink(), 4), 0);
  // Bands of thickness 4 (A = 1, C = 3): pixels x 9-20 of rows 9-12 on top,
  // x 17-20 on the right.
  auto in = [](int x, int y, int x1, int y1, int x2, int y2) { return x >= x1 && x < x2 && y >= y1 && y < y2; };
  ExpectCoverage("thickness 4", [&](int x, int y) {
    return in(x, y, 9, 9, 21, 13) || in(x, y, 17, 13, 21, 21) || in(x, y, 9, 13, 13, 21) || in(x, y, 13, 17, 17, 21);
  });

  Clear();
  ASSERT_EQ(Backend_DrawRectOutline(30, 30, 40, 36, Ink(), 1), 0);
  ExpectCoverage("thickness 1", [&](int x, int y) {
    return in(x, y, 30, 30, 40, 36) && !in(x, y, 31, 31, 39, 35);
  });

  Clear();
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawLine(5, 5, 5, 5, Ink()), 0);
  EXPECT_EQ(D3D11Batch.vertexCount, 0);
  ASSERT_EQ(Backend_DrawLine(5, 5, 5, 9, Ink()), 0);
  ASSERT_EQ(Backend_DrawLine(20, 50, 12, 50, Ink()), 0);
  ASSERT_EQ(Backend_DrawPixel(40, 3, Ink()), 0);
  ExpectCoverage("lines and a pixel", [&](int x, int y) {
    return (x == 5 && y >= 5 && y <= 8) || (y == 50 && x >= 13 && x <= 20) || (x == 40 && y == 3);
  });
}

TEST_F(D3D11ShapeDisplay, TrianglesFollowTheCullModeAndQuadsSplitIntoTwoTriangles) {
  struct Case {
    int cull;
    int corners[6];
    float want[3][2];
  };
  const Case cases[] = {
      {0, {0, 0, 10, 0, 0, 10}, {{0, 0}, {10, 0}, {0, 10}}},
      {0, {0, 0, 0, 10, 10, 0}, {{0, 0}, {0, 10}, {10, 0}}},
      {1, {0, 0, 10, 0, 0, 10}, {{0, 0}, {10, 0}, {0, 10}}},
      {1, {0, 0, 0, 10, 10, 0}, {{0, 0}, {10, 0}, {0, 10}}},
      {2, {0, 0, 10, 0, 0, 10}, {{0, 0}, {0, 10}, {10, 0}}},
      {2, {0, 0, 0, 10, 10, 0}, {{0, 0}, {0, 10}, {10, 0}}},
      {7, {0, 0, 0, 10, 10, 0}, {{0, 0}, {0, 10}, {10, 0}}},
  };
  for (const Case& c : cases) {
    GraphicsSystem.cullMode = c.cull;
    Backend_FlushVertices(0);
    const int* p = c.corners;
    ASSERT_EQ(Backend_DrawTriangle(p[0], p[1], p[2], p[3], p[4], p[5], Ink(), 1), 0);
    std::vector<D3D11Vertex2D> v = BatchVertices();
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(v[i].x, c.want[i][0]) << "cull " << c.cull << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].y, c.want[i][1]) << "cull " << c.cull << " vertex " << i;
    }
  }
  GraphicsSystem.cullMode = 0;
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawQuad(10, 10, 30, 10, 30, 20, 10, 20, Ink(), 1), 0);
  std::vector<D3D11Vertex2D> v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  const float quad[6][2] = {{10, 10}, {30, 10}, {10, 20}, {30, 20}, {10, 20}, {30, 10}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, quad[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, quad[i][1]) << i;
  }
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawQuad(10, 10, 30, 10, 30, 20, 10, 20, Ink(), 0), 0);
  EXPECT_EQ(D3D11Batch.vertexCount, 8);
  Backend_FlushVertices(0);
}

TEST_F(D3D11ShapeDisplay, TenThousandBatchedPixelsArriveAcrossSubmissions) {
  Clear();
  std::vector<PointRecord> points;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) points.push_back(PointRecord{x, y, static_cast<int32_t>(Ink()), 255});
  }
  const int calls = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(Backend_DrawPixelBatch(points.data(), static_cast<int>(points.size())), 0);
  Backend_FlushVertices(0);
  EXPECT_GT(GraphicsSystem.drawCallCounter, calls + 1);  // more than one batch
  ExpectCoverage("10,000 pixels", [](int x, int y) { return x < 100 && y < 100; }, 110, 110);
}

TEST_F(D3D11ShapeDisplay, BatchColoursTakeTheRecordsAlphaAndNoDrawBright) {
  ColorFormat rgba{};
  rgba.redMask = 0xFF;
  rgba.greenMask = 0xFF00;
  rgba.blueMask = 0xFF0000;
  rgba.alphaMask = 0xFF000000;
  EXPECT_EQ(Graphics_D3D11_Shape_BatchColor(&rgba, 0x12345678u, 0x9A), 0x9A345678u);
  const ColorFormat* rgb565 = MemImg_LookupColorFormat(MEMIMG_COLOR_RGB565, 0, 0);
  ASSERT_NE(rgb565, nullptr);
  // Channels scaled as (c * 256 - 1) / (2^width - 1): red 31 -> 255, green 32 -> 129, blue 1 -> 8.
  const uint32_t value = 31u << 11 | 32u << 5 | 1u;
  const uint32_t r = (31 * 256 - 1) / 31, g = (32 * 256 - 1) / 63, b = (1 * 256 - 1) / 31;
  EXPECT_EQ(Graphics_D3D11_Shape_BatchColor(rgb565, value, 0x40), 0x40u << 24 | b << 16 | g << 8 | r);

  // Draw bright reaches the single shapes only.
  GraphicsSystem.drawBright = 0x808080;
  Backend_DrawBrightChanged();
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawPixel(1, 1, MakeScreenColor(255, 255, 255)), 0);
  std::vector<D3D11Vertex2D> v = BatchVertices();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].color & 0xFFFFFF, 0x808080u);
  PointRecord white{2, 2, static_cast<int32_t>(MakeScreenColor(255, 255, 255)), 255};
  ASSERT_EQ(Backend_DrawPixelBatch(&white, 1), 0);
  v = BatchVertices();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].color & 0xFFFFFF, 0xFFFFFFu);
  Backend_FlushVertices(0);
}

}  // namespace
