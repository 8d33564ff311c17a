// Shadow maps on the Direct3D 11 back end through the library: the light's
// axes, the area and its matrices against the formulas computed here, the
// use slots, the set-up bracket, the back end's textures and the shader
// constants of the slots.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <algorithm>
#include <cstring>
#include <vector>
#include <utility>

#include "D3D11LibraryFixture.h"
#include "KvASyncLoad.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphicsD3D11.h"
#include "KvMask.h"
#include "KvShadowMap.h"

namespace {

class D3D11ShadowMaps : public kvtest::D3D11LibraryTest {
 protected:
  D3D11ShadowMaps() : D3D11LibraryTest("kvd3d11shadow") {}
  void Start() {
    SetScreenMode(320, 240, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  }
  static Vector3F Column(const Matrix4F& m, int c) { return Vector3F{m.m[0][c], m.m[1][c], m.m[2][c]}; }
  static void ExpectVector(Vector3F got, Vector3F want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5) << what;
  }
};

TEST_F(D3D11ShadowMaps, ALightStraightDownTakesTheFallbackAxes) {
  Start();
  const int handle = CreateShadowMap(64, 64);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(SetShadowMapLight(handle, Vector3F{0, -1, 0}), 0);
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  ASSERT_NE(s, nullptr);
  ExpectVector(Column(s->lightRotation, 0), Vector3F{0, 0, -1}, "right axis");
  ExpectVector(Column(s->lightRotation, 1), Vector3F{1, 0, 0}, "up axis");
  ExpectVector(Column(s->lightRotation, 2), Vector3F{0, -1, 0}, "light direction");
  // A slanted light: a = (0, 1, 0) x d normalised, b = d x a.
  ASSERT_EQ(SetShadowMapLight(handle, Vector3F{1, -2, 2}), 0);
  const double d[3] = {1 / 3.0, -2 / 3.0, 2 / 3.0};
  const double al = std::sqrt(d[2] * d[2] + d[0] * d[0]);
  const double a[3] = {d[2] / al, 0, -d[0] / al};
  const double b[3] = {d[1] * a[2] - d[2] * a[1], d[2] * a[0] - d[0] * a[2], d[0] * a[1] - d[1] * a[0]};
  ExpectVector(Column(s->lightRotation, 0), Vector3F{float(a[0]), float(a[1]), float(a[2])}, "slanted right");
  ExpectVector(Column(s->lightRotation, 1), Vector3F{float(b[0]), float(b[1]), float(b[2])}, "slanted up");
  EXPECT_EQ(DeleteShadowMap(handle), 0);
  EXPECT_EQ(ShadowMap_Lookup(handle, 0), nullptr);
}

TEST_F(D3D11ShadowMaps, AreaMatricesAsATable) {
  Start();
  const int handle = CreateShadowMap(64, 64);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(SetShadowMapArea(handle, Vector3F{1, 2, 3}, Vector3F{1, 5, 6}), -1) << "flat in x";
  EXPECT_EQ(ShadowMap_Lookup(handle, 0)->areaSet, 0);
  const Vector3F lo{-1, -2, -3}, hi{3, 4, 5};
  ASSERT_EQ(SetShadowMapArea(handle, hi, lo), 0);  // corners in any order
  struct Case {
    const char* what;
    Vector3F light;
  };
  const Case cases[] = {{"along z", {0, 0, 1}}, {"along x", {1, 0, 0}}, {"straight down", {0, -1, 0}},
                        {"slanted", {1, -2, 2}}};
  for (const Case& c : cases) {
    ASSERT_EQ(SetShadowMapLight(handle, c.light), 0);
    ASSERT_EQ(BeginShadowMapDraw(handle), 0) << c.what;
    Matrix4F got{};
    ASSERT_EQ(GetShadowMapMatrix(handle, &got), 0);
    // Expected: the box's corners in light space (x.a, x.b, x.d), their
    // extent, then view = rotation + translation, projection = scale.
    const Matrix4F& r = ShadowMap_Lookup(handle, 0)->lightRotation;
    double mn[3] = {1e8, 1e8, 1e8}, mx[3] = {-1e8, -1e8, -1e8};
    for (int i = 0; i < 8; ++i) {
      const double p[3] = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
      for (int k = 0; k < 3; ++k) {
        const double v = p[0] * r.m[0][k] + p[1] * r.m[1][k] + p[2] * r.m[2][k];
        mn[k] = std::min(mn[k], v);
        mx[k] = std::max(mx[k], v);
      }
    }
    const double t[3] = {-(mx[0] + mn[0]) / 2, -(mx[1] + mn[1]) / 2, -mn[2]};
    const double scale[3] = {2 / (mx[0] - mn[0]), 2 / (mx[1] - mn[1]), 1 / (mx[2] - mn[2])};
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 4; ++col) {
        const double view = row < 3 ? (col < 3 ? r.m[row][col] : 0.0) : (col < 3 ? t[col] : 1.0);
        const double want = col < 3 ? view * scale[col] : view;
        EXPECT_NEAR(got.m[row][col], want, 1e-5) << c.what << " [" << row << "][" << col << "]";
      }
    }
    // The box lands in clip space x, y in [-1, 1] and z in [0, 1].
    for (int i = 0; i < 8; ++i) {
      const double p[4] = {(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z, 1.0};
      for (int k = 0; k < 3; ++k) {
        double v = 0;
        for (int j = 0; j < 4; ++j) v += p[j] * got.m[j][k];
        EXPECT_GE(v, (k == 2 ? 0.0 : -1.0) - 1e-5) << c.what;
        EXPECT_LE(v, 1.0 + 1e-5) << c.what;
      }
    }
    ASSERT_EQ(EndShadowMapDraw(), 0);
  }
  EXPECT_EQ(ClearShadowMapArea(handle), 0);
  EXPECT_EQ(ClearShadowMapArea(handle), 0);  // also when none is set
}

TEST_F(D3D11ShadowMaps, UseSlotsAndTheSetUpBracket) {
  Start();
  const int first = CreateShadowMap(32, 32), second = CreateShadowMap(32, 32);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(BindShadowMap(3, first), -1);
  EXPECT_EQ(BindShadowMap(-1, first), -1);
  EXPECT_EQ(BindShadowMap(1, -1), 0);
  EXPECT_EQ(g.shadowMapSlotCount, 0);
  ASSERT_EQ(BindShadowMap(0, first), 0);
  ASSERT_EQ(BindShadowMap(2, second), 0);
  EXPECT_EQ(g.shadowMapSlotCount, 2);
  EXPECT_EQ(Graphics_D3D11_ShadowMapsInUse(), 1);
  EXPECT_NE(Graphics_D3D11_ShadowMapView(0), nullptr);
  EXPECT_EQ(Graphics_D3D11_ShadowMapView(1), nullptr);

  // Beginning takes the map out of its slot and makes it the draw target.
  const int target = g.targetHandle[0];
  ASSERT_EQ(BeginShadowMapDraw(first), 0);
  EXPECT_EQ(g.shadowMapSlots[0], 0);
  EXPECT_EQ(g.shadowMapSlotCount, 1);
  EXPECT_EQ(g.shadowMapDrawing, 1);
  EXPECT_EQ(g.shadowMapDrawn, first);
  EXPECT_EQ(g.targetHandle[0], first);
  EXPECT_EQ(g.targetWidth, 32);
  EXPECT_EQ(BeginShadowMapDraw(first), -1);
  // A second map ends the first.
  ASSERT_EQ(BeginShadowMapDraw(second), 0);
  EXPECT_EQ(ShadowMap_Lookup(first, 0)->inSetup, 0);
  EXPECT_EQ(g.shadowMapDrawn, second);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  EXPECT_EQ(EndShadowMapDraw(), -1);
  EXPECT_EQ(g.shadowMapDrawing, 0);
  EXPECT_EQ(g.targetHandle[0], target) << "the draw target is back";
  // Blur 0: the end runs no filter and the map stays usable.
  EXPECT_EQ(SetShadowMapBlur(second, 0), 0);
  ASSERT_EQ(BindShadowMap(0, second), 0);
  EXPECT_EQ(DeleteShadowMap(second), 0);
  EXPECT_EQ(g.shadowMapSlotCount, 0) << "deleting empties its slots";
}

TEST_F(D3D11ShadowMaps, BackEndTexturesAndSlotConstants) {
  Start();
  const int handle = CreateShadowMap(16, 8);
  ASSERT_GT(handle, 0);
  ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
  ASSERT_NE(s, nullptr);
  auto format = [](void* texture) {
    D3D11_TEXTURE2D_DESC desc{};
    static_cast<ID3D11Texture2D*>(texture)->GetDesc(&desc);
    return desc.Format;
  };
  ASSERT_NE(s->backend[0], nullptr);
  EXPECT_EQ(format(s->backend[0]), DXGI_FORMAT_R16_FLOAT);
  EXPECT_EQ(s->textureFormat[0], 43);
  // A 32-bit map is 32-bit float whatever the float flag.
  ShadowMapHandleData wide{};
  wide.width = wide.height = 8;
  wide.bitDepth = 32;
  wide.floatFormat = 0;
  ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateObjects(&wide, 0), 0);
  EXPECT_EQ(format(wide.backend[0]), DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(wide.textureFormat[1], 2);
  // Only the views missing: the colour texture exists, nothing is made.
  for (int i : {1, 2}) {
    static_cast<IUnknown*>(wide.backend[i])->Release();
    wide.backend[i] = nullptr;
  }
  void* colour = wide.backend[0];
  ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateObjects(&wide, 0), 0);
  EXPECT_EQ(wide.backend[0], colour);
  EXPECT_EQ(wide.backend[1], nullptr);
  EXPECT_EQ(wide.backend[2], nullptr);
  Graphics_D3D11_ShadowMap_ReleaseObjects(&wide);
  for (void* object : wide.backend) EXPECT_EQ(object, nullptr);

  // An in-use slot whose handle is gone: matrix rows (0, 0, 0, -1) and
  // parameters (1, 0, 1, 1, 1). A live one: its view-projection and values.
  ASSERT_EQ(SetShadowMapDepthBias(handle, 0.25f), 0);
  ASSERT_EQ(SetShadowMapGradient(handle, 0.125f), 0);
  ASSERT_EQ(BindShadowMap(1, handle), 0);
  GraphicsSystem.shadowMapSlots[0] = handle + (1 << 18);  // another check counter: not valid
  Graphics_D3D11_ShadowMap_UpdateMatrices();
  Graphics_D3D11_ShadowMap_UpdateParams();
  const float* matrices = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_TEXTURE);
  const float* params = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_SHADOW);
  ASSERT_NE(matrices, nullptr);
  ASSERT_NE(params, nullptr);
  for (int j = 0; j < 4; ++j) {
    const float want[4] = {0, 0, 0, -1};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(matrices[j * 4 + k], want[k]) << "register " << j;
  }
  const float dead[5] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(params[k], dead[k]) << k;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(matrices[16 + j * 4 + k], s->viewProjection.m[k][j]);
  EXPECT_EQ(params[8], 0.25f);
  EXPECT_EQ(params[9], 0.125f);
  GraphicsSystem.shadowMapSlots[0] = 0;
}

}  // namespace

namespace {

// Lit vertices of a quad at height y over z in [z0, z1], x in [-1, 1].
std::vector<LitVertex> FlatQuad(float y, float z0, float z1) {
  std::vector<LitVertex> quad;
  const float corners[6][2] = {{-1, z0}, {1, z0}, {-1, z1}, {1, z1}, {-1, z1}, {1, z0}};
  for (const auto& c : corners) {
    LitVertex v{};
    v.position = Vector3F{c[0], y, c[1]};
    v.normal = Vector3F{0, 1, 0};
    v.diffuse = v.specular = 0xFFFFFFFFu;
    quad.push_back(v);
  }
  return quad;
}

// The preview draws the map's one-channel depth image as its texture: a
// one-channel texture samples as (depth, 0, 0, 1). The set-up clears the map
// to the farthest depth 1.0; then a quad at height 0 is drawn over half of
// it. With the light straight down and the area [-1, 1] in every axis the
// light's depth is (1 - y) / 2, so 0.5 there (red 127.5), 1.0 (red 255)
// elsewhere; green and blue stay 0 (untextured white vertices would give 255
// in every channel). The light's right axis is (0, 0, -1): the quad over
// z in [0, 1] fills the left half of the map.
TEST_F(D3D11ShadowMaps, PreviewDrawsTheDepthImage) {
  Start();
  const int map = CreateShadowMap(16, 16);
  ASSERT_GT(map, 0);
  ASSERT_EQ(SetShadowMapArea(map, Vector3F{-1, -1, -1}, Vector3F{1, 1, 1}), 0);
  SetCullingMode(0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);  // clears the map to depth 1.0
  const std::vector<LitVertex> quad = FlatQuad(0, 0, 1);
  ASSERT_EQ(DrawLitTriangles3D(quad.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  const int target = CreateRenderTargetGraph(8, 8, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(FillGraphColor(target, 0, 0, 255, 255), 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  EXPECT_EQ(DrawShadowMapPreview(map, 0, 0, 8, 8), 0);
  EXPECT_EQ(DrawShadowMapPreview(map + 1, 0, 0, 8, 8), -1);
  BASEIMAGE view;
  ASSERT_TRUE(kvtest::LockGraphView(target, &view));
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{2, 6}, std::pair{6, 1}, std::pair{7, 7}}) {
    const uint32_t rgb = kvtest::ViewRgb(&view, x, y);
    EXPECT_EQ(rgb & 0xFFFFu, 0u) << x << "," << y;
    if (x < 4)
      EXPECT_NEAR(int(rgb >> 16), 128, 1) << x << "," << y;
    else
      EXPECT_EQ(rgb >> 16, 255u) << x << "," << y;
  }
  UnlockGraphPixels(target);
}

// A blur above 0 runs the Gaussian filter over the map when its set-up ends.
// The map holds a step (depth 0.5 on the left half, 1.0 on the right): far
// from the step the values stay, next to it they lie between, rise from left
// to right, and (the kernel being symmetric) the pixels d to the left and to
// the right of the step sum to 0.5 + 1.0 (red 127.5 + 255).
TEST_F(D3D11ShadowMaps, BlurSoftensTheStepOfTheMap) {
  Start();
  constexpr int kSide = 16;
  const int map = CreateShadowMap(kSide, kSide);
  ASSERT_GT(map, 0);
  ASSERT_EQ(SetShadowMapArea(map, Vector3F{-1, -1, -1}, Vector3F{1, 1, 1}), 0);
  ASSERT_EQ(SetShadowMapBlur(map, 200), 0);  // variance 2
  SetCullingMode(0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  const std::vector<LitVertex> quad = FlatQuad(0, 0, 1);
  ASSERT_EQ(DrawLitTriangles3D(quad.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  const int target = CreateRenderTargetGraph(kSide, kSide, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  ASSERT_EQ(DrawShadowMapPreview(map, 0, 0, kSide, kSide), 0);
  BASEIMAGE view;
  ASSERT_TRUE(kvtest::LockGraphView(target, &view));
  int red[kSide];
  for (int x = 0; x < kSide; ++x) red[x] = int(kvtest::ViewRgb(&view, x, kSide / 2) >> 16);
  UnlockGraphPixels(target);
  // The kernel reaches 5.5 pixels to each side of a pixel's centre.
  for (int x : {0, 1}) EXPECT_NEAR(red[x], 128, 1) << x;
  for (int x : {kSide - 2, kSide - 1}) EXPECT_NEAR(red[x], 255, 1) << x;
  for (int x = kSide / 2 - 1; x <= kSide / 2; ++x) {
    EXPECT_GT(red[x], 132) << x;
    EXPECT_LT(red[x], 251) << x;
  }
  for (int x = 1; x < kSide; ++x) EXPECT_GE(red[x], red[x - 1]) << x;
  for (int d = 0; d < 6; ++d) EXPECT_NEAR(red[kSide / 2 - 1 - d] + red[kSide / 2 + d], 383, 4) << d;
}

// With the mask screen on, the preview is bracketed by the mask steps: it
// lands only where the mask lets drawing through.
TEST_F(D3D11ShadowMaps, PreviewKeepsToTheMask) {
  Start();
  const int map = CreateShadowMap(8, 8);
  ASSERT_GT(map, 0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_EQ(ClearMaskScreen(0), 0);
  const uint8_t blocked[1] = {1};
  ASSERT_EQ(TileMaskDataOnScreen(0, 0, 20, 40, 1, 1, blocked), 0);  // the left half masked
  ASSERT_EQ(DrawShadowMapPreview(map, 0, 0, 40, 40), 0);
  ASSERT_EQ(CloseMaskScreen(), 0);
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(10, 20)) & 0xFFFFFFu, 0u) << "masked";
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(30, 20)) & 0xFFFFFFu, 0xFF0000u) << "let through";
}

// The mask screen opened during the drawing of a shadow map larger than the
// mask: a draw over the whole map lands only inside the mask (the preview,
// at half size, shows it in the top-left 160 x 120 only).
TEST_F(D3D11ShadowMaps, MaskedDrawingInsideALargerShadowMapKeepsToTheMask) {
  Start();
  const int map = CreateShadowMap(512, 512);
  ASSERT_GT(map, 0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_EQ(MaskSystem.width, 320);
  ASSERT_EQ(ClearMaskScreen(0), 0);
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearRenderTarget(nullptr), 0);
  ASSERT_EQ(DrawRectangle(0, 0, 512, 512, 0xFFFFFFu, 1, 1), 0);
  ASSERT_EQ(CloseMaskScreen(), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(DrawShadowMapPreview(map, 0, 0, 256, 256), 0);
  int bad = 0;
  for (int y = 2; y < 238; y += 4)
    for (int x = 2; x < 254; x += 4) {
      if (std::abs(x - 160) < 3 || std::abs(y - 120) < 3) continue;
      const bool inside = x < 160 && y < 120;
      const uint32_t red = (static_cast<uint32_t>(ReadScreenPixel(x, y)) >> 16) & 255u;
      bad += inside ? red < 250 : red != 0;
    }
  EXPECT_EQ(bad, 0);
}

// In the asynchronous load mode the set-up is queued: the handle comes back
// at once, and a lookup waits for the textures, made on the main thread.
TEST_F(D3D11ShadowMaps, AQueuedCreationMakesItsTexturesOnTheMainThread) {
  Start();
  SetAsyncLoadMode(1);
  const int map = CreateShadowMap(32, 16);
  SetAsyncLoadMode(0);
  ASSERT_GT(map, 0);
  ShadowMapHandleData* s = ShadowMap_Lookup(map, 0);  // waits for the load
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 32);
  EXPECT_EQ(s->height, 16);
  EXPECT_EQ(s->bitDepth, 16);
  for (void* object : s->backend) EXPECT_NE(object, nullptr);
  ASSERT_EQ(BindShadowMap(0, map), 0);
  EXPECT_NE(Graphics_D3D11_ShadowMapView(0), nullptr);
  // Deleted at once while its set-up may still be queued: the handle goes.
  SetAsyncLoadMode(1);
  const int queued = CreateShadowMap(8, 8);
  SetAsyncLoadMode(0);
  ASSERT_GT(queued, 0);
  EXPECT_EQ(DeleteShadowMap(queued), 0);
  while (GetPendingLoadCount() > 0) ServeMainThreadCalls();
  EXPECT_EQ(ShadowMap_Lookup(queued, 0), nullptr);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADOWMAP), 1);
}

// A device rebuild makes every shadow map's objects again on the new device,
// empty; a map in a use slot is bound afresh and a new set-up draws into it.
TEST_F(D3D11ShadowMaps, ShadowMapsComeBackAfterADeviceRestore) {
  Start();
  const int used = CreateShadowMap(16, 16), idle = CreateShadowMap(8, 4);
  ASSERT_GT(used, 0);
  ASSERT_GT(idle, 0);
  ASSERT_EQ(BindShadowMap(0, used), 0);
  SetResetGraphicsOnModeChange(0);
  ASSERT_EQ(Graphics_D3D11_ResetScreenMode(0, -1, -1, -1, -1), 0);
  SetResetGraphicsOnModeChange(1);
  for (int handle : {used, idle}) {
    ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0);
    ASSERT_NE(s, nullptr);
    for (void* object : s->backend) EXPECT_NE(object, nullptr) << handle;
    D3D11_TEXTURE2D_DESC desc{};
    static_cast<ID3D11Texture2D*>(s->backend[0])->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R16_FLOAT);
    EXPECT_EQ(static_cast<int>(desc.Width), s->width);
    EXPECT_EQ(static_cast<int>(desc.Height), s->height);
  }
  EXPECT_EQ(Graphics_D3D11_ShadowMapView(0), static_cast<ID3D11ShaderResourceView*>(
                                                 ShadowMap_Lookup(used, 0)->backend[1]));
  // The remade map takes a new set-up and previews its cleared depth.
  ASSERT_EQ(BeginShadowMapDraw(used), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  const int target = CreateRenderTargetGraph(4, 4, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  ASSERT_EQ(DrawShadowMapPreview(used, 0, 0, 4, 4), 0);
  BASEIMAGE view;
  ASSERT_TRUE(kvtest::LockGraphView(target, &view));
  EXPECT_EQ(kvtest::ViewRgb(&view, 2, 2), 0xFF0000u);
  UnlockGraphPixels(target);
}

}  // namespace

namespace {

using Dir3 = std::array<double, 3>;

double DotOf(const Dir3& a, const Dir3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The whole path through the library: a box floating over a plane, a
// directional light, the box drawn into a shadow map in its set-up, the map
// bound to slot 0, then the plane drawn lit from straight above into a
// render-target graph. The reference walks from each pixel's plane point
// towards the light (a ray test against the box in double): there only the
// light's ambient part stays (0.2 -> 51), elsewhere ambient plus diffuse
// saturate (255). Pixels within one pixel of the shadow's edge are not judged.
TEST_F(D3D11ShadowMaps, ABoxShadowsThePlaneThroughTheLibrary) {
  Start();
  constexpr int kTarget = 48;
  const Dir3 lightRaw{0.3, -1.0, 0.2};
  const double length = std::sqrt(DotOf(lightRaw, lightRaw));
  const Dir3 d{lightRaw[0] / length, lightRaw[1] / length, lightRaw[2] / length};
  const Dir3 boxLo{-1, 1, -1}, boxHi{1, 2, 1};
  const Vector3F lightF{float(lightRaw[0]), float(lightRaw[1]), float(lightRaw[2])};

  ASSERT_EQ(SetDefaultLightToDirectional(lightF), 0);
  ASSERT_EQ(SetDefaultLightDiffuse(LightColor{1, 1, 1, 1}), 0);
  ASSERT_EQ(SetDefaultLightAmbient(LightColor{0.2f, 0.2f, 0.2f, 0}), 0);
  ASSERT_EQ(SetDefaultLightSpecular(LightColor{0, 0, 0, 0}), 0);
  ASSERT_EQ(SetGlobalAmbient(LightColor{0, 0, 0, 0}), 0);
  kvtest::UseWhiteMaterial();

  auto vertex = [](double x, double y, double z, Vector3F normal) {
    LitVertex v{};
    v.position = Vector3F{float(x), float(y), float(z)};
    v.normal = normal;
    v.diffuse = v.specular = 0xFFFFFFFFu;
    return v;
  };
  std::vector<LitVertex> box;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      Dir3 c[4];
      for (int k = 0; k < 4; ++k) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        c[k][axis] = side ? boxHi[axis] : boxLo[axis];
        c[k][u] = (k & 1) ? boxHi[u] : boxLo[u];
        c[k][w] = (k & 2) ? boxHi[w] : boxLo[w];
      }
      Vector3F n{0, 0, 0};
      (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = side ? 1.0f : -1.0f;
      for (int k : {0, 1, 2, 3, 2, 1}) box.push_back(vertex(c[k][0], c[k][1], c[k][2], n));
    }
  }
  SetCullingMode(0);

  const int map = CreateShadowMap(256, 256);
  ASSERT_GT(map, 0);
  ASSERT_EQ(SetShadowMapLight(map, lightF), 0);
  ASSERT_EQ(SetShadowMapArea(map, Vector3F{-4, 0, -4}, Vector3F{4, 2, 4}), 0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  ASSERT_EQ(DrawLitTriangles3D(box.data(), 12, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  ASSERT_EQ(BindShadowMap(0, map), 0);

  const int target = CreateRenderTargetGraph(kTarget, kTarget, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  ASSERT_EQ(FillGraphColor(target, 0, 0, 0, 255), 0);
  // From straight above: view x = x, view y = z, depth = 10 - y; an
  // orthographic projection of the square [-4, 4] x [-4, 4].
  Matrix4F view{}, projection{};
  view.m[0][0] = 1;
  view.m[2][1] = 1;
  view.m[1][2] = -1;
  view.m[3][2] = 10;
  view.m[3][3] = 1;
  projection.m[0][0] = projection.m[1][1] = 0.25f;
  projection.m[2][2] = 0.05f;
  projection.m[3][3] = 1;
  ASSERT_EQ(LoadCameraViewMatrix(&view), 0);
  ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
  ASSERT_EQ(SetCameraCenter(kTarget / 2.0f, kTarget / 2.0f), 0);
  const Vector3F up{0, 1, 0};
  const LitVertex plane[6] = {vertex(-4, 0, 4, up), vertex(4, 0, 4, up),  vertex(-4, 0, -4, up),
                              vertex(4, 0, -4, up), vertex(-4, 0, -4, up), vertex(4, 0, 4, up)};
  ASSERT_EQ(DrawLitTriangles3D(plane, 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);

  // Plane point of a pixel centre, and whether the way to the light (-d)
  // passes through the box (slab test).
  auto shadowed = [&](int px, int py) {
    const double x = ((px + 0.5) / kTarget * 2 - 1) * 4, z = (1 - (py + 0.5) / kTarget * 2) * 4;
    const Dir3 p{x, 0, z}, dir{-d[0], -d[1], -d[2]};
    double t0 = 0, t1 = 1e9;
    for (int k = 0; k < 3; ++k) {
      const double a = (boxLo[k] - p[k]) / dir[k], b = (boxHi[k] - p[k]) / dir[k];
      t0 = std::max(t0, std::min(a, b));
      t1 = std::min(t1, std::max(a, b));
    }
    return t0 <= t1;
  };
  BASEIMAGE image;
  ASSERT_TRUE(kvtest::LockGraphView(target, &image));
  int judged = 0, inShadow = 0, wrong = 0;
  for (int y = 0; y < kTarget; ++y) {
    for (int x = 0; x < kTarget; ++x) {
      const bool s = shadowed(x, y);
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (shadowed(x + dx, y + dy) != s) edge = true;
      if (edge) continue;
      ++judged;
      inShadow += s;
      const uint32_t want = s ? 0x333333u : 0xFFFFFFu;
      const uint32_t got = kvtest::ViewRgb(&image, x, y);
      bool close = true;
      for (int shift : {0, 8, 16}) close = close && std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) <= 2;
      if (!close && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << (s ? "in shadow" : "lit") << ": got " << std::hex
                      << got << ", want " << want;
    }
  }
  UnlockGraphPixels(target);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(judged, kTarget * kTarget / 2);
  EXPECT_GT(inShadow, 40);
  EXPECT_GT(judged - inShadow, 40);
}

}  // namespace
