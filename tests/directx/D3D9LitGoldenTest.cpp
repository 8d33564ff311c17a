// A lit quad on the Direct3D 9 stand-in drawn three ways: by the fixed-
// function lighting, by the plain-3D set's per-vertex lighting shaders and by
// its per-pixel ones; the shaders' colours match the fixed function's within
// 2, and all match the lighting equation worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../platform/D3D9Fixture.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvVectorMath.h"

using namespace d3d9test;

namespace {

// Sets up a small render target, a white texture and a known light, and lets each test draw the
// same quad with different set-ups and compare its middle pixel. The library's state cache and the
// real device have to agree, so both start fresh in SetUp, and TearDown unbinds, shuts down and
// only then restores the globals.
class D3D9LitGoldenTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_NE(device_, nullptr);
    savedObjects_ = DirectX;
    savedInfo_ = D3D9Device;
    savedShaders_ = GraphicsSystem.shaderSupport;
    savedView_ = GraphicsSystem.viewF;
    // The copy has to be taken before Graphics_D3D9_ConstTable_Init below overwrites the table.
    savedTable_ = new D3D9ShaderConstantTable(D3D9ConstTable);
    DirectX.Device9 = device_;
    DirectX.D3D9Object = object_;
    // The cache has to describe this test's device and not what an earlier test left in it.
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9Draw.alphaTestFunc = -1;
    GraphicsSystem.shaderSupport = 1;
    Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
    ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 1), 0);
    target_ = Target(64, 48, D3DFMT_A8R8G8B8);
    ASSERT_NE(target_, nullptr);
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
    // With culling and depth testing off, neither the winding nor the depth of the quad can hide
    // it.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white_, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(white_->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Two pixels of four bytes a row; rows are stepped by the pitch, which may be wider than 8
    // bytes. White leaves the lit colour unchanged when the texture multiplies it.
    for (int y = 0; y < 2; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0xFF, 8);
    white_->UnlockRect(0);
    device_->SetTexture(0, white_);
  }
  void TearDown() override {
    if (device_ != nullptr) {
      device_->SetTexture(0, nullptr);
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
      device_->SetVertexDeclaration(nullptr);
      device_->SetRenderTarget(0, nullptr);
    }
    // Runs while the globals still name this test's device, so it has to come before DirectX and
    // D3D9Device are restored.
    Graphics_D3D9_ShutDown();
    Graphics_D3D9_VertexDecl_ReleaseAll();
    SafeRelease(white_);
    SafeRelease(target_);
    D3D9ConstTable = *savedTable_;
    delete savedTable_;
    GraphicsSystem.viewF = savedView_;
    GraphicsSystem.shaderSupport = savedShaders_;
    DirectX = savedObjects_;
    D3D9Device = savedInfo_;
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9Test::TearDown();
  }

  // The scene: identity transforms, a directional light straight into the
  // quad, global and light ambient, material colours only.
  void SetUpLighting() {
    Matrix4F identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    GraphicsSystem.viewF = identity;
    Graphics_D3D9_StateCache_LoadWorldMatrix(&identity);
    Graphics_D3D9_StateCache_LoadViewMatrix(&identity);
    Graphics_D3D9_StateCache_LoadProjectionMatrix(&identity);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.7f, 0.9f, 1.0f};
    light.Ambient = {0.1f, 0.1f, 0.1f, 1.0f};
    // Already of unit length, 0.36 + 0.64 = 1, so against the normal (0, 0, -1) N.L is exactly
    // 0.8.
    light.Direction = {0.6f, 0.0f, 0.8f};
    Graphics_D3D9_StateCache_SetLight(0, &light);
    Graphics_D3D9_StateCache_EnableLight(0, 1);
    // 0x33 is 51, and 51 / 255 = 0.2.
    Graphics_D3D9_StateCache_SetAmbient(0xFF333333u);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.8f, 0.6f, 0.4f, 1.0f};
    material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    Graphics_D3D9_StateCache_LoadMaterial(&material, nullptr);
    // Switched on and then off, so the second call is a real change whatever the cache held
    // before. The colours then come from the material and not from the white vertices.
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(1);
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(0);
    Graphics_D3D9_StateCache_EnableLighting(1);
  }
  uint32_t DrawQuad(Vector3F normal = {0, 0, -1}) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    LitVertex v[4] = {};
    // In clip space the quad covers the middle half of the target each way, pixels 16 to 48 by 12
    // to 36.
    const float xy[4][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}};
    for (int i = 0; i < 4; ++i) {
      v[i].position = {xy[i][0], xy[i][1], 0.5f};
      v[i].normal = normal;
      v[i].diffuse = v[i].specular = 0xFFFFFFFFu;
      v[i].u = v[i].v = 0.5f;
    }
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
    // The pixel at (32, 24), in the middle of the 64 by 48 target.
    return Read(target_)[24 * 64 + 32];
  }
  // ambient 0.2 x 1 + light ambient 0.1 x 1 + diffuse x material x N.L,
  // N.L = 0.8 by default (the light runs along (0.6, 0, 0.8), the normal
  // faces it).
  static uint32_t Expected(double nl = 0.8) {
    // At N.L = 0.8 red is 0.3 + 0.32 = 0.62, green 0.636 and blue 0.588, which round to 158, 162
    // and 150, or 0xFF9EA296.
    const double r = 0.2 + 0.1 + 0.5 * 0.8 * nl, g = 0.2 + 0.1 + 0.7 * 0.6 * nl, b = 0.2 + 0.1 + 0.9 * 0.4 * nl;
    auto q = [](double c) { return static_cast<uint32_t>(std::lround(std::min(1.0, c) * 255)); };
    return 0xFF000000u | q(r) << 16 | q(g) << 8 | q(b);
  }
  // Compares byte by byte, alpha included; subtracting whole pixels would let one channel borrow
  // from the next.
  static bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int s = 0; s < 32; s += 8) {
      if (std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)) > tolerance) return false;
    }
    return true;
  }

  IDirect3DSurface9* target_ = nullptr;
  IDirect3DTexture9* white_ = nullptr;
  DirectXObjects savedObjects_;
  D3D9DeviceInfo savedInfo_{};
  int32_t savedShaders_ = 0;
  Matrix4F savedView_{};
  D3D9ShaderConstantTable* savedTable_ = nullptr;
};

TEST_F(D3D9LitGoldenTest, PlainThreeDShadersLightLikeTheFixedFunction) {
  SetUpLighting();
  device_->SetFVF(0x2D2);
  const uint32_t fixed = DrawQuad();
  EXPECT_TRUE(Near(fixed, Expected(), 2)) << std::hex << fixed << " want " << Expected();

  ASSERT_EQ(Graphics_D3D9_VertexDecl_CreateAll(), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_UseVertexDecl(D3D9Decls.base[7]), 0);
  // Without the 3.0 flags the set-up picks the per-vertex pair.
  D3D9Device.vertexShader30 = D3D9Device.pixelShader30 = 0;
  Graphics_D3D9_Shader_Normal3DDraw_Setup();
  ASSERT_NE(D3D9State.vertexShader, nullptr);
  ASSERT_NE(D3D9State.pixelShader, nullptr);
  const uint32_t perVertex = DrawQuad();
  EXPECT_TRUE(Near(perVertex, fixed, 2)) << "per vertex " << std::hex << perVertex << " fixed " << fixed;

  D3D9Device.vertexShader30 = D3D9Device.pixelShader30 = 1;
  D3D9Device.perPixelLighting = 1;
  // Kept only for the comparison, to show that the second set-up really changed the shader and the
  // match is not the same pair drawn twice.
  IDirect3DVertexShader9* before = D3D9State.vertexShader;
  Graphics_D3D9_Shader_Normal3DDraw_Setup();
  EXPECT_NE(D3D9State.vertexShader, before) << "the per-pixel pair";
  const uint32_t perPixel = DrawQuad();
  EXPECT_TRUE(Near(perPixel, fixed, 2)) << "per pixel " << std::hex << perPixel << " fixed " << fixed;
}

// A world matrix that scales unevenly and skews: the normal goes through its
// inverse transpose, n x (W^-1)^T, normalised, on all three ways.
TEST_F(D3D9LitGoldenTest, ScaledAndSkewedWorldTurnsNormalsByTheInverseTranspose) {
  SetUpLighting();
  // Rows multiply row vectors, so a point's x becomes 2x + 0.5y. The quad's z goes from 0.5 to
  // 0.75, still in range, and its centre stays put, so the pixel that DrawQuad reads is still
  // covered.
  const double w[3][3] = {{2, 0, 0}, {0.5, 1, 0}, {0, 0, 1.5}};
  Matrix4F world{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) world.m[r][c] = static_cast<float>(w[r][c]);
  world.m[3][3] = 1.0f;
  Graphics_D3D9_StateCache_LoadWorldMatrix(&world);
  const double n[3] = {0.3, -0.45, -0.8};
  // The inverse of W by cofactors; n x (W^-1)^T has component j = sum over i
  // of n_i x inverse[j][i].
  const double det = w[0][0] * (w[1][1] * w[2][2] - w[1][2] * w[2][1]) - w[0][1] * (w[1][0] * w[2][2] - w[1][2] * w[2][0]) +
                     w[0][2] * (w[1][0] * w[2][1] - w[1][1] * w[2][0]);
  // The normal turns into (0.15, -0.525, -0.533), of length 0.763.
  double turned[3], length = 0;
  for (int j = 0; j < 3; ++j) {
    turned[j] = 0;
    for (int i = 0; i < 3; ++i) {
      // Taking the next two rows and columns in cyclic order gives the cofactor its sign without a
      // separate factor.
      const int r1 = (i + 1) % 3, r2 = (i + 2) % 3, c1 = (j + 1) % 3, c2 = (j + 2) % 3;
      turned[j] += n[i] * (w[r1][c1] * w[r2][c2] - w[r1][c2] * w[r2][c1]) / det;
    }
    length += turned[j] * turned[j];
  }
  length = std::sqrt(length);
  // Toward the light: -(0.6, 0, 0.8).
  const double nl = std::max(0.0, -(0.6 * turned[0] + 0.8 * turned[2]) / length);
  const Vector3F normal{static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};

  // The fixed function renormalises only when asked (the library asks at
  // device set-up).
  device_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  device_->SetFVF(0x2D2);
  const uint32_t fixed = DrawQuad(normal);
  EXPECT_TRUE(Near(fixed, Expected(nl), 2)) << "fixed function " << std::hex << fixed << " want " << Expected(nl);

  ASSERT_EQ(Graphics_D3D9_VertexDecl_CreateAll(), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_UseVertexDecl(D3D9Decls.base[7]), 0);
  // The same order as in the test above: per-vertex first, then the 3.0 flags and perPixelLighting
  // for the per-pixel pair. The set-up reads these fields, so it has to be called again after each
  // change.
  D3D9Device.vertexShader30 = D3D9Device.pixelShader30 = 0;
  Graphics_D3D9_Shader_Normal3DDraw_Setup();
  const uint32_t perVertex = DrawQuad(normal);
  EXPECT_TRUE(Near(perVertex, Expected(nl), 2)) << "per vertex " << std::hex << perVertex << " want " << Expected(nl);

  D3D9Device.vertexShader30 = D3D9Device.pixelShader30 = 1;
  D3D9Device.perPixelLighting = 1;
  Graphics_D3D9_Shader_Normal3DDraw_Setup();
  const uint32_t perPixel = DrawQuad(normal);
  EXPECT_TRUE(Near(perPixel, Expected(nl), 2)) << "per pixel " << std::hex << perPixel << " want " << Expected(nl);
}

}  // namespace
