// The Direct3D 9 back end started by the library on the GL stand-in in a real
// window (Xvfb in scripts/test): start-up takes it when Direct3D 11 is
// switched off and logs its formats; one scene of a PNG made by ImageMagick
// drawn plain, stretched, rotated and on free corners, presented and dumped
// by xwd (an independent X client), equals the same scene drawn on the
// Direct3D 11 path within 2 per channel; a device loss and its restore keep
// the graph's pixels, the draw area and the matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvCircleWalk.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsShader.h"
#include "KvScreenDump.h"
#include "KvShadowMap.h"
#include "KvWinAPI.h"
#include "d3d9/D3D9TestHooks.h"

namespace {

constexpr int kD9SceneWidth = 160, kD9SceneHeight = 120;
using ShapePixel = std::pair<int, int>;

class D3D9SceneDisplay : public kvtest::D3D11LibraryTest {
 protected:
  D3D9SceneDisplay() : D3D11LibraryTest("kvd3d9scene") {}
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    ChooseD3DApiLevel(3);
    kvtest::D3D11LibraryTest::TearDown();
  }
  // Starts the library on the back end asked for (the window at a fixed
  // size) and returns the window's origin on the screen.
  POINT Start(bool direct3D9) {
    ChooseD3DApiLevel(direct3D9 ? 1 : 3);
    SetScreenMode(kD9SceneWidth, kD9SceneHeight, 32, 0);
    EXPECT_EQ(LibraryStartup(), 0);
    for (int i = 0; i < 10; ++i) PumpMessages();
    POINT origin{0, 0};
    WinApi.ClientToScreen(GetAppWindow(), &origin);
    return origin;
  }
  std::string Log() const {
    std::ifstream in(temp_->Path() + "/Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The scene: plain, stretched, rotated and on free corners.
  void DrawScene(int graph) {
    SetClearColor(0x20, 0x30, 0x40, 0);
    ASSERT_EQ(ClearScreen(), 0);
    ASSERT_EQ(DrawGraphAt(4, 4, graph, 0), 0);
    ASSERT_EQ(DrawGraphStretched(60, 4, 108, 28, graph, 0), 0);
    ASSERT_EQ(DrawGraphRotated(30, 80, 1.0, 3.14159265358979 / 2, graph, 0, 0, 0), 0);
    ASSERT_EQ(DrawGraphQuad(70, 50, 130, 56, 76, 100, 140, 110, graph, 0), 0);
    ASSERT_EQ(PresentScreen(), 0);
  }
  std::vector<uint32_t> Capture(POINT origin) {
    kvtest::ScreenDump screen;
    std::vector<uint32_t> pixels;
    if (!screen.Take()) return pixels;
    for (int y = 0; y < kD9SceneHeight; ++y)
      for (int x = 0; x < kD9SceneWidth; ++x) pixels.push_back(screen.Rgb(origin.x + x, origin.y + y));
    return pixels;
  }
  bool MakePng(const std::string& name) {
    path_ = temp_->Path() + "/" + name;
    return std::system(("convert -size 32x24 gradient:'rgb(250,120,10)'-'rgb(20,60,240)' PNG24:" + path_).c_str()) ==
           0;
  }
  // The back buffer's pixels (0xRRGGBB) read through the library's lock.
  static std::vector<uint32_t> ReadBackBuffer() { return kvtest::ReadTargetRgb(kD9SceneWidth, kD9SceneHeight); }
  static std::set<ShapePixel> PixelsOf(const std::vector<uint32_t>& shot, uint32_t colour) {
    std::set<ShapePixel> out;
    for (size_t i = 0; i < shot.size(); ++i)
      if (shot[i] == colour) out.insert({static_cast<int>(i % kD9SceneWidth), static_cast<int>(i / kD9SceneWidth)});
    return out;
  }
  std::string path_;
};

TEST_F(D3D9SceneDisplay, StartUpTakesDirect3D9WhenDirect3D11IsOffAndLogsItsFormats) {
  Start(true);
  ASSERT_TRUE(IsLibraryRunning());
  EXPECT_EQ(Backend.kind, KV_BACKEND_D3D9);
  EXPECT_EQ(GraphicsSystem.hardwareRendering, 1);
  EXPECT_NE(DirectX.Device9, nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("画面のフォーマットは D3DFMT_X8R8G8B8 です"), std::string::npos) << log;
  EXPECT_NE(log.find("アルファ付き 32bit カラーフォーマットは D3DFMT_A8R8G8B8 です"), std::string::npos);
  EXPECT_NE(log.find("プログラマブルシェーダーを使用"), std::string::npos);
  EXPECT_EQ(log.find("D3D_FEATURE_LEVEL"), std::string::npos) << "Direct3D 11 is not tried";
  // An 160 x 120 screen has a 256 x 128 depth buffer.
  EXPECT_EQ(D3D9Device.depthWidth, 256);
  EXPECT_EQ(D3D9Device.depthHeight, 128);
  int view = 0;
  EXPECT_EQ(SelectD3D11RenderTarget(&view), -1) << "Direct3D 11 views only on Direct3D 11";
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(DirectX.Device9, nullptr);
}

TEST_F(D3D9SceneDisplay, SceneEqualsTheDirect3D11SceneWithinTwo) {
  ASSERT_TRUE(MakePng("scene.png"));
  std::vector<uint32_t> shots[2];
  for (int pass = 0; pass < 2; ++pass) {
    const POINT origin = Start(pass == 1);
    ASSERT_EQ(Backend.kind, pass == 1 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
    const int graph = LoadGraphFile(path_.c_str(), 0);
    ASSERT_GE(graph, 0);
    DrawScene(graph);
    // A window draws into the sub back buffer, copied onto the back buffer
    // at each present.
    if (pass == 1) EXPECT_NE(D3D9Present.subBackBuffer, nullptr);
    shots[pass] = Capture(origin);
    ASSERT_EQ(shots[pass].size(), static_cast<size_t>(kD9SceneWidth * kD9SceneHeight));
    ASSERT_EQ(LibraryShutdown(), 0);
  }
  // Plain, stretched and rotated draws agree within 2 everywhere. The free
  // corners form a trapezoid, which Direct3D 9 draws as a grid of 8 x 8
  // vertices: under nearest sampling a few pixels on texel boundaries take
  // the neighbouring texel there.
  int drawn = 0, boundary = 0;
  for (size_t i = 0; i < shots[0].size(); ++i) {
    const uint32_t a = shots[0][i], b = shots[1][i];
    const int x = static_cast<int>(i % kD9SceneWidth), y = static_cast<int>(i / kD9SceneWidth);
    if (a != 0x203040u) ++drawn;
    int worst = 0;
    for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 255) -
                                                                  static_cast<int>((b >> shift) & 255)));
    if (worst <= 2) continue;
    const bool inTrapezoid = x >= 70 && x < 140 && y >= 50 && y < 110;
    ASSERT_TRUE(inTrapezoid) << "pixel " << x << "," << y << std::hex << " d3d11 " << a << " d3d9 " << b;
    ++boundary;
  }
  EXPECT_LE(boundary, 20) << "texel-boundary pixels of the trapezoid";
  EXPECT_GT(drawn, 3000) << "the scene covers a good part of the screen";
}

TEST_F(D3D9SceneDisplay, ARestoreAfterALossRebuildsGraphsAndKeepsDrawAreaAndMatrices) {
  ASSERT_TRUE(MakePng("restore.png"));
  const POINT origin = Start(true);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  const int graph = LoadGraphFile(path_.c_str(), 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(SetClipRect(2, 3, 150, 110), 0);
  const Matrix4D view = GraphicsSystem.view;
  // The display goes away and comes back: activation finds the device lost
  // and rebuilds it.
  d3d9::D3D9_TestSetCooperativeLevel(static_cast<IDirect3DDevice9*>(DirectX.Device9), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(D3D9_OnActivate(), 0);
  ASSERT_NE(DirectX.Device9, nullptr);
  EXPECT_EQ(D3D9Dev_IsLost(), 0);
  EXPECT_EQ(GraphicsSystem.drawArea.left, 2);
  EXPECT_EQ(GraphicsSystem.drawArea.bottom, 110);
  EXPECT_EQ(std::memcmp(&GraphicsSystem.view, &view, sizeof view), 0);
  SetClipRect(0, 0, kD9SceneWidth, kD9SceneHeight);
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
  ASSERT_EQ(PresentScreen(), 0);
  const std::vector<uint32_t> shot = Capture(origin);
  ASSERT_FALSE(shot.empty());
  // ImageMagick's gradient runs top to bottom: the first row is the start colour.
  const uint32_t top = shot[0];
  EXPECT_NEAR(static_cast<int>(top >> 16), 250, 3);
  EXPECT_NEAR(static_cast<int>((top >> 8) & 255), 120, 3);
  EXPECT_NEAR(static_cast<int>(top & 255), 10, 3);
}

// The shadow-map preview on Direct3D 9 draws the map's depth channel as its
// texture. While the map is the draw target its channel is cleared to 64 /
// 255; a one-channel texture on Direct3D 9 samples as (depth, 1, 1, 1), so
// the preview comes out (64, 255, 255) over a screen cleared black (the
// white vertices alone would give 255 in red).
TEST_F(D3D9SceneDisplay, ShadowMapPreviewDrawsTheDepthImage) {
  const POINT origin = Start(true);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  const int map = CreateShadowMap(16, 16);
  ASSERT_GT(map, 0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  SetClearColor(64, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(DrawShadowMapPreview(map, 0, 0, 8, 8), 0);
  ASSERT_EQ(PresentScreen(), 0);
  const std::vector<uint32_t> shot = Capture(origin);
  ASSERT_FALSE(shot.empty());
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{2, 6}, std::pair{6, 1}, std::pair{7, 7}})
    EXPECT_EQ(shot[y * kD9SceneWidth + x] & 0xFFFFFFu, 0x40FFFFu) << x << "," << y;
  EXPECT_EQ(shot[9 * kD9SceneWidth + 9] & 0xFFFFFFu, 0u);
}

// The light flags of shadow-map slot 0 follow a light's shadow-map use
// when the lights are re-evaluated, on either back end: the flag of device
// light 0 (the default light) is 0.0 while that light is kept out of the
// slot's shadow, 1.0 otherwise; the two other lights' flags stay 1.0.
class ShadowLightFlags : public D3D9SceneDisplay {
 protected:
  void Check(bool direct3D9) {
    Start(direct3D9);
    ASSERT_EQ(Backend.kind, direct3D9 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
    const auto slot0 = [direct3D9] {
      const float* p = direct3D9 ? reinterpret_cast<const float*>(D3D9ConstTable.layers[4 * 3].values + 16 * 18)
                                 : Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_SHADOW);
      return std::vector<float>(p + 2, p + 5);
    };
    const int map = CreateShadowMap(16, 16);
    ASSERT_GT(map, 0);
    ASSERT_EQ(BindShadowMap(0, map), 0);
    ASSERT_EQ(Graphics_ApplyLights(), 0);
    EXPECT_EQ(slot0(), (std::vector<float>{1, 1, 1}));
    ASSERT_EQ(SetDefaultLightShadowMapUse(0, 0), 0);
    ASSERT_EQ(Graphics_ApplyLights(), 0);
    EXPECT_EQ(slot0(), (std::vector<float>{0, 1, 1}));
    ASSERT_EQ(SetDefaultLightShadowMapUse(0, 1), 0);
    ASSERT_EQ(Graphics_ApplyLights(), 0);
    EXPECT_EQ(slot0(), (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(BindShadowMap(0, -1), 0);
  }
};

TEST_F(ShadowLightFlags, OnDirect3D9) { Check(true); }
TEST_F(ShadowLightFlags, OnDirect3D11) { Check(false); }

TEST_F(D3D9SceneDisplay, DepthBufferAmbientRestoreAndModeChange) {
  // 800 x 600 with the depth fixed at 24 bits: a 1024 x 1024 buffer in the
  // 24-bit entry's format.
  ChooseD3DApiLevel(1);
  SetScreenMode(800, 600, 32, 0);
  ASSERT_EQ(SetDepthBufferBitDepth(24), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  EXPECT_EQ(D3D9Device.depthWidth, 1024);
  EXPECT_EQ(D3D9Device.depthHeight, 1024);
  ASSERT_NE(D3D9Device.depthBuffer, nullptr);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(D3D9Device.depthBuffer->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3D9Device.depthFormats[1]);
  EXPECT_EQ(desc.Width, 1024u);
  EXPECT_EQ(desc.Height, 1024u);

  // An ambient of 0.5 is 127 in each byte, on the device and again after a
  // restore.
  ASSERT_EQ(SetGlobalAmbient(LightColor{0.5f, 0.5f, 0.5f, 0.5f}), 0);
  auto ambient = []() {
    DWORD value = 0;
    static_cast<IDirect3DDevice9*>(DirectX.Device9)->GetRenderState(D3DRS_AMBIENT, &value);
    return value;
  };
  EXPECT_EQ(ambient(), 0x007F7F7Fu);
  d3d9::D3D9_TestSetCooperativeLevel(static_cast<IDirect3DDevice9*>(DirectX.Device9), D3DERR_DEVICENOTRESET);
  ASSERT_EQ(D3D9_OnActivate(), 0);
  EXPECT_EQ(ambient(), 0x007F7F7Fu);

  // A mode change keeps no draw area: the new screen is the draw area, and
  // the depth buffer follows the new size.
  ASSERT_EQ(SetClipRect(2, 3, 150, 110), 0);
  ASSERT_EQ(SetScreenMode(320, 240, 32, 0), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  EXPECT_EQ(GraphicsSystem.screenWidth, 320);
  EXPECT_EQ(GraphicsSystem.drawArea.left, 0);
  EXPECT_EQ(GraphicsSystem.drawArea.top, 0);
  EXPECT_EQ(GraphicsSystem.drawArea.right, 320);
  EXPECT_EQ(GraphicsSystem.drawArea.bottom, 240);
  EXPECT_EQ(D3D9Device.depthWidth, 512);
  EXPECT_EQ(D3D9Device.depthHeight, 256);
  EXPECT_EQ(LibraryShutdown(), 0);
  D3D9Device.userDepthBits = 0;
  D3D9Device.depthBits = 0;
}

TEST_F(D3D9SceneDisplay, StartUpMeasuresSpanOffsetsThatFillCirclesExactly) {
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
    const std::vector<uint32_t> shot = ReadBackBuffer();
    ASSERT_EQ(shot.size(), static_cast<size_t>(kD9SceneWidth * kD9SceneHeight));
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
    const std::vector<uint32_t> shot = ReadBackBuffer();
    ASSERT_EQ(shot.size(), static_cast<size_t>(kD9SceneWidth * kD9SceneHeight));
    const std::set<ShapePixel> got = PixelsOf(shot, 0xFFFFFF), want = kvtest::FilledCirclePixels(60, 58, r);
    std::string extra, missing;
    for (const ShapePixel& p : got) if (!want.count(p)) extra += " " + std::to_string(p.first) + "," + std::to_string(p.second);
    for (const ShapePixel& p : want) if (!got.count(p)) missing += " " + std::to_string(p.first) + "," + std::to_string(p.second);
    EXPECT_TRUE(extra.empty() && missing.empty()) << "radius " << r << " extra" << extra << " missing" << missing;
  }
}

// A quad facing the camera, two triangles, lit by the default light.
std::vector<LitVertex> D9SceneLitQuad(float x0, float y0, float x1, float y1, Vector3F normal, uint32_t colour) {
  auto v = [&](float x, float y) { return LitVertex{{x, y, 0.0f}, normal, colour, 0xFF000000u, 0, 0, 0, 0}; };
  return {v(x0, y1), v(x1, y1), v(x0, y0), v(x0, y0), v(x1, y1), v(x1, y0)};
}

void D9DrawShapeScene() {
  SetClearColor(0x10, 0x20, 0x30, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // Filled shapes in colours the meshes do not take.
  ASSERT_EQ(DrawRectangle(30, 90, 8, 70, MakeScreenColor(255, 0, 255), 1, 1), 0);
  ASSERT_EQ(DrawCircleShape(130, 90, 17, MakeScreenColor(0, 255, 0), 1, 1), 0);
  // The lit list on the left, the vertex-buffer mesh on the right.
  ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
  ASSERT_EQ(SetCameraClipRange(1.0f, 100.0f), 0);
  const Vector3F tilted{0.3f, 0.2f, -0.93f};
  const std::vector<LitVertex> list = D9SceneLitQuad(-4.0f, -0.5f, -0.5f, 3.0f, Vector3F{0, 0, -1}, 0xFFC08040u);
  ASSERT_EQ(DrawLitTriangles3D(list.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  const std::vector<LitVertex> mesh = D9SceneLitQuad(0.5f, -0.5f, 4.0f, 3.0f, tilted, 0xFF40A0E0u);
  const int buffer = CreateVertexBuffer(6, 0);
  ASSERT_GE(buffer, 0);
  ASSERT_EQ(WriteVertexBuffer(0, mesh.data(), 6, buffer), 0);
  ASSERT_EQ(DrawVertexBuffer3D(buffer, KV_PRIMITIVE_TRIANGLE_LIST, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  ASSERT_EQ(PresentScreen(), 0);
}

TEST_F(D3D9SceneDisplay, SceneShowsExactShapesAndTheDirect3D11LitMeshes) {
  std::vector<uint32_t> shots[2];
  for (int pass = 0; pass < 2; ++pass) {
    const POINT origin = Start(pass == 1);
    ASSERT_EQ(Backend.kind, pass == 1 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
    D9DrawShapeScene();
    if (HasFatalFailure()) return;
    shots[pass] = Capture(origin);
    ASSERT_EQ(shots[pass].size(), static_cast<size_t>(kD9SceneWidth * kD9SceneHeight));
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
        if (nx >= 0 && ny >= 0 && nx < kD9SceneWidth && ny < kD9SceneHeight &&
            shot[static_cast<size_t>(ny * kD9SceneWidth + nx)] == background)
          return true;
      }
    return false;
  };
  int meshPixels = 0, edgePixels = 0;
  for (size_t i = 0; i < d3d9.size(); ++i) {
    const uint32_t a = shots[0][i], b = d3d9[i];
    const int x = static_cast<int>(i % kD9SceneWidth), y = static_cast<int>(i / kD9SceneWidth);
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
