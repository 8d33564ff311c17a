// The Direct3D 9 back end's shapes in a real window (Xvfb in scripts/test):
// the span offsets that start-up measures make filled circles of every radius
// from 1 to 50 cover exactly the spans of the midpoint walk; a scene of
// filled shapes, a lit 3D list and a vertex-buffer mesh, captured by xwd (an
// independent X client), shows the shapes' exact pixel sets, and its lit
// meshes equal the same meshes drawn on the Direct3D 11 path within 2 per
// channel.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvCircleWalk.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsShader.h"
#include "KvScreenDump.h"
#include "KvWinAPI.h"

namespace {

constexpr int kD9ShapeWidth = 160, kD9ShapeHeight = 120;
using ShapePixel = std::pair<int, int>;

class D3D9ShapeSceneDisplay : public kvtest::D3D11LibraryTest {
 protected:
  D3D9ShapeSceneDisplay() : D3D11LibraryTest("kvd3d9shapes") {}
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    ChooseD3DApiLevel(3);
    kvtest::D3D11LibraryTest::TearDown();
  }
  POINT Start(bool direct3D9) {
    ChooseD3DApiLevel(direct3D9 ? 1 : 3);
    SetScreenMode(kD9ShapeWidth, kD9ShapeHeight, 32, 0);
    EXPECT_EQ(LibraryStartup(), 0);
    for (int i = 0; i < 10; ++i) PumpMessages();
    POINT origin{0, 0};
    WinApi.ClientToScreen(GetAppWindow(), &origin);
    return origin;
  }
  // The back buffer's pixels (0xRRGGBB) read through the library's lock.
  static std::vector<uint32_t> ReadBack() {
    std::vector<uint32_t> out;
    BASEIMAGE read;
    if (NewBaseImageXRGB8(kD9ShapeWidth, kD9ShapeHeight, &read) != 0) return out;
    if (ReadRenderTargetRect(0, 0, kD9ShapeWidth, kD9ShapeHeight, &read) == 0) {
      for (int y = 0; y < kD9ShapeHeight; ++y)
        for (int x = 0; x < kD9ShapeWidth; ++x) {
          int r, g, b, a;
          ReadBaseImagePixel(&read, x, y, &r, &g, &b, &a);
          out.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
        }
    }
    DiscardBaseImage(&read);
    return out;
  }
  static std::set<ShapePixel> PixelsOf(const std::vector<uint32_t>& shot, uint32_t colour) {
    std::set<ShapePixel> out;
    for (size_t i = 0; i < shot.size(); ++i)
      if (shot[i] == colour) out.insert({static_cast<int>(i % kD9ShapeWidth), static_cast<int>(i / kD9ShapeWidth)});
    return out;
  }
  std::vector<uint32_t> Capture(POINT origin) {
    kvtest::ScreenDump screen;
    std::vector<uint32_t> pixels;
    if (!screen.Take()) return pixels;
    for (int y = 0; y < kD9ShapeHeight; ++y)
      for (int x = 0; x < kD9ShapeWidth; ++x) pixels.push_back(screen.Rgb(origin.x + x, origin.y + y));
    return pixels;
  }
};

TEST_F(D3D9ShapeSceneDisplay, StartUpMeasuresSpanOffsetsThatFillCirclesExactly) {
  Start(true);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  // The measured offsets are one of the three the measurement tries.
  const float left = D3D9Device.spanEdgeOffsets[0], right = D3D9Device.spanEdgeOffsets[1];
  EXPECT_EQ(right, -0.5f);
  EXPECT_TRUE(left == -0.5f || left == -0.1f || left == 0.0f) << left;
  // The measurement runs again on a device whose offsets were spoiled, and
  // paints its trial area back with the background colour.
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  const uint32_t white = MakeScreenColor(255, 255, 255);
  ASSERT_EQ(DrawRectangle(0, 0, 40, 40, white, 1, 1), 0);
  D3D9Device.spanEdgeOffsets[0] = 3.0f;
  D3D9Device.spanEdgeOffsets[1] = -4.0f;
  ASSERT_EQ(Graphics_D3D9_StartUpLate(), 0);
  EXPECT_EQ(D3D9Device.spanEdgeOffsets[0], left);
  EXPECT_EQ(D3D9Device.spanEdgeOffsets[1], right);
  {
    const std::vector<uint32_t> shot = ReadBack();
    ASSERT_EQ(shot.size(), static_cast<size_t>(kD9ShapeWidth * kD9ShapeHeight));
    std::set<ShapePixel> want;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (x < 5 || x >= 28 || y < 5 || y >= 28) want.insert({x, y});
    EXPECT_EQ(PixelsOf(shot, 0xFFFFFF), want) << "the trial area (5, 5)-(28, 28) is background again";
  }
  // With those offsets every filled circle covers exactly its walked spans.
  for (int r = 1; r <= 50; ++r) {
    ASSERT_EQ(ClearScreen(), 0);
    ASSERT_EQ(DrawCircleShape(60, 58, r, white, 1, 1), 0);
    const std::vector<uint32_t> shot = ReadBack();
    ASSERT_EQ(shot.size(), static_cast<size_t>(kD9ShapeWidth * kD9ShapeHeight));
    const std::set<ShapePixel> got = PixelsOf(shot, 0xFFFFFF), want = kvtest::FilledCirclePixels(60, 58, r);
    std::string extra, missing;
    for (const ShapePixel& p : got) if (!want.count(p)) extra += " " + std::to_string(p.first) + "," + std::to_string(p.second);
    for (const ShapePixel& p : want) if (!got.count(p)) missing += " " + std::to_string(p.first) + "," + std::to_string(p.second);
    EXPECT_TRUE(extra.empty() && missing.empty()) << "radius " << r << " extra" << extra << " missing" << missing;
  }
}

// A quad facing the camera, two triangles, lit by the default light.
std::vector<LitVertex> LitQuad(float x0, float y0, float x1, float y1, Vector3F normal, uint32_t colour) {
  auto v = [&](float x, float y) { return LitVertex{{x, y, 0.0f}, normal, colour, 0xFF000000u, 0, 0, 0, 0}; };
  return {v(x0, y1), v(x1, y1), v(x0, y0), v(x0, y0), v(x1, y1), v(x1, y0)};
}

void DrawShapeScene() {
  SetClearColor(0x10, 0x20, 0x30, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // Filled shapes in colours the meshes do not take.
  ASSERT_EQ(DrawRectangle(30, 90, 8, 70, MakeScreenColor(255, 0, 255), 1, 1), 0);
  ASSERT_EQ(DrawCircleShape(130, 90, 17, MakeScreenColor(0, 255, 0), 1, 1), 0);
  // The lit list on the left, the vertex-buffer mesh on the right.
  ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
  ASSERT_EQ(SetCameraClipRange(1.0f, 100.0f), 0);
  const Vector3F tilted{0.3f, 0.2f, -0.93f};
  const std::vector<LitVertex> list = LitQuad(-4.0f, -0.5f, -0.5f, 3.0f, Vector3F{0, 0, -1}, 0xFFC08040u);
  ASSERT_EQ(DrawLitTriangles3D(list.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  const std::vector<LitVertex> mesh = LitQuad(0.5f, -0.5f, 4.0f, 3.0f, tilted, 0xFF40A0E0u);
  const int buffer = CreateVertexBuffer(6, 0);
  ASSERT_GE(buffer, 0);
  ASSERT_EQ(WriteVertexBuffer(0, mesh.data(), 6, buffer), 0);
  ASSERT_EQ(DrawVertexBuffer3D(buffer, KV_PRIMITIVE_TRIANGLE_LIST, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  ASSERT_EQ(PresentScreen(), 0);
}

TEST_F(D3D9ShapeSceneDisplay, SceneShowsExactShapesAndTheDirect3D11LitMeshes) {
  std::vector<uint32_t> shots[2];
  for (int pass = 0; pass < 2; ++pass) {
    const POINT origin = Start(pass == 1);
    ASSERT_EQ(Backend.kind, pass == 1 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
    DrawShapeScene();
    if (HasFatalFailure()) return;
    shots[pass] = Capture(origin);
    ASSERT_EQ(shots[pass].size(), static_cast<size_t>(kD9ShapeWidth * kD9ShapeHeight));
    ASSERT_EQ(LibraryShutdown(), 0);
  }
  const std::vector<uint32_t>& d3d9 = shots[1];
  // The filled shapes: the rectangle sorted to (8, 70)-(30, 90), the circle
  // the spans of the midpoint walk.
  std::set<ShapePixel> rectangle;
  for (int y = 70; y < 90; ++y)
    for (int x = 8; x < 30; ++x) rectangle.insert({x, y});
  EXPECT_EQ(PixelsOf(d3d9, 0xFF00FF), rectangle);
  EXPECT_EQ(PixelsOf(d3d9, 0x00FF00), kvtest::FilledCirclePixels(130, 90, 17));
  // The meshes: every pixel outside the shapes within 2 of Direct3D 11. The
  // two back ends place a triangle's edges by their own pixel centres, so a
  // pixel next to the background in either shot may be drawn by one only.
  const uint32_t background = 0x102030u;
  auto nearBackground = [&](int x, int y) {
    for (const std::vector<uint32_t>& shot : shots)
      for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < kD9ShapeWidth && ny < kD9ShapeHeight &&
            shot[static_cast<size_t>(ny * kD9ShapeWidth + nx)] == background)
          return true;
      }
    return false;
  };
  int meshPixels = 0, edgePixels = 0;
  for (size_t i = 0; i < d3d9.size(); ++i) {
    const uint32_t a = shots[0][i], b = d3d9[i];
    const int x = static_cast<int>(i % kD9ShapeWidth), y = static_cast<int>(i / kD9ShapeWidth);
    if (y >= 70) continue;  // the shapes' rows, checked above
    if (a == background && b == background) continue;
    if (nearBackground(x, y)) {
      ++edgePixels;
      continue;
    }
    ++meshPixels;
    for (int shift : {0, 8, 16})
      ASSERT_LE(std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)), 2)
          << "pixel " << x << "," << y << std::hex << " d3d11 " << a << " d3d9 " << b;
  }
  EXPECT_LT(edgePixels, meshPixels / 4) << "only the meshes' outlines are left unjudged";
  EXPECT_GT(meshPixels, 1500) << "both meshes are on screen";
}

}  // namespace
