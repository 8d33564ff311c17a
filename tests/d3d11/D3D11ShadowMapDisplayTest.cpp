// Shadow maps on the Direct3D 11 back end through the library: the light's
// axes, the area and its matrices against the formulas computed here, the
// use slots, the set-up bracket, the back end's textures and the shader
// constants of the slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "D3D11LibraryFixture.h"
#include "KvGraphicsD3D11.h"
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

// The preview draws the map's one-channel depth image as its texture: a
// one-channel texture samples as (depth, 0, 0, 1), so green and blue come out
// 0 over the whole rectangle, where untextured white vertices would give 255.
TEST_F(D3D11ShadowMaps, PreviewDrawsTheDepthImage) {
  Start();
  const int map = CreateShadowMap(16, 16);
  ASSERT_GT(map, 0);
  ASSERT_EQ(SetShadowMapArea(map, Vector3F{-1, -1, -1}, Vector3F{1, 1, 1}), 0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);  // clears the map to depth 1.0
  ASSERT_EQ(EndShadowMapDraw(), 0);
  const int target = CreateRenderTargetGraph(8, 8, 0);
  ASSERT_GT(target, 0);
  ASSERT_EQ(FillGraphColor(target, 0, 0, 255, 255), 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  EXPECT_EQ(DrawShadowMapPreview(map, 0, 0, 8, 8), 0);
  EXPECT_EQ(DrawShadowMapPreview(map + 1, 0, 0, 8, 8), -1);
  BASEIMAGE view;
  ASSERT_TRUE(kvtest::LockGraphView(target, &view));
  for (const auto& [x, y] : {std::pair{4, 4}, std::pair{0, 0}, std::pair{7, 7}, std::pair{0, 7}})
    EXPECT_EQ(kvtest::ViewRgb(&view, x, y) & 0xFFFFu, 0u) << x << "," << y;
  UnlockGraphPixels(target);
}

}  // namespace
