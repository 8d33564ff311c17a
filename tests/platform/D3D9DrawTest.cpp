// Draws of the Direct3D 9 stand-in on the headless GL core: pixel centres of
// pre-transformed and transformed vertices, flat shading, the texture-stage
// operations and arguments, blend factors and operations, alpha test, vertex
// lighting and fog, texture transforms, indexed draws from buffers and from
// memory, and the refusal of Direct3D 9 byte code. Expected pixels come from
// Direct3D 9's coverage rule and its stage, blend, light and fog equations,
// computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../d3d11/D3D11TestBlob.h"
#include "D3D9Fixture.h"

using namespace d3d9test;

namespace {

// The member order is the order Direct3D 9 reads an FVF vertex in: position and rhw in bytes 0-15,
// the diffuse colour at 16, one pair of texture coordinates at 20, 28 bytes in all. Moving a
// member breaks kTLFvf and the offsets 0, 16 and 20 that the vertex declaration test spells out.
struct TLVertex {
  float x, y, z, rhw;
  DWORD colour;
  float u, v;
};
// Must name exactly the members of TLVertex. XYZRHW marks the position as already in window
// coordinates, so no world, view or projection matrix applies to these vertices.
constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Position, normal, diffuse colour, in the order an FVF fixes; the normal has to sit between the
// other two. No rhw here, so these vertices go through the transforms and can be lit.
struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  DWORD colour;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

// SetRenderState takes a DWORD even for states that are floats, such as the fog distances, and
// expects the float's bit pattern there. Bits(10.0f) is 0x41200000; a plain cast would pass the
// integer 10, which read as a float is almost zero.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// Channels on a scale where 1.0 is 255. The equations below may leave values under 0 or over 1 in
// here; they are limited only when Pack turns the colour back into bytes.
struct Rgba {
  double r, g, b, a;
};
// Takes alpha from the top byte, then red, green and blue. 0x80C04020 gives a = 128/255 = 0.502, r
// = 192/255 = 0.753, g = 64/255 = 0.251 and b = 32/255 = 0.125.
Rgba Of(uint32_t c) {
  return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0};
}
double Sat(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// Inverse of Of, saturating first and then rounding to the nearest byte: 0.75 becomes 191.25 and
// so 191, -0.2 becomes 0, 1.3 becomes 255. Clamping here, after the whole equation, is what lets
// the expectations be written without a clamp of their own.
uint32_t Pack(const Rgba& c) {
  auto q = [](double v) { return static_cast<uint32_t>(std::lround(Sat(v) * 255.0)); };
  return q(c.a) << 24 | q(c.r) << 16 | q(c.g) << 8 | q(c.b);
}
// Compares byte by byte, since a difference of the whole words would mix the channels: 0x0100 and
// 0x00FF are one apart as numbers but far apart as colours. Alpha counts as well, so a caller that
// does not care about it masks it off both sides first.
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int s = 0; s < 32; s += 8) {
    int x = static_cast<int>((a >> s) & 255), y = static_cast<int>((b >> s) & 255);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

// Base of the draw tests: a device with its back buffer at hand, lighting and culling off, and
// helpers that draw, clear and read back. Tests set the other states themselves and rely on SetUp
// running anew for each test.
class D3D9DrawTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    // A fatal failure inside the base SetUp returns only from that function, so the device is
    // checked again before it is used.
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_), D3D_OK);
    // Direct3D 9 starts with lighting on, which would replace the vertex colours by lit ones, and
    // with counterclockwise culling, which would make the tests depend on the winding of their
    // triangles.
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  void TearDown() override {
    // GetBackBuffer handed out a reference of its own; it goes back before the base fixture tears
    // down what it made.
    SafeRelease(back_);
    D3D9Test::TearDown();
  }
  // A w x h A8R8G8B8 texture of one colour.
  IDirect3DTexture9* Texture(uint32_t colour, UINT w = 2, UINT h = 2) {
    // The caller owns the returned reference. A helper with a return value cannot use ASSERT, so a
    // failed creation is recorded by EXPECT and reported as null, which the tests check before
    // drawing.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (t == nullptr) return nullptr;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y) {
      // Rows are found through the pitch, which may be larger than w * 4; stepping by the width
      // would then shear the image.
      for (UINT x = 0; x < w; ++x) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &colour, 4);
    }
    t->UnlockRect(0);
    return t;
  }
  // A pre-transformed rectangle as two triangles.
  HRESULT Quad(float x0, float y0, float x1, float y1, DWORD colour, DWORD colour2 = 0) {
    // Zero stands for "no second colour", so a quad cannot be given transparent black as its
    // second colour.
    if (colour2 == 0) colour2 = colour;
    // Each triangle starts at a vertex of `colour`.
    TLVertex v[6] = {{x0, y0, 0.5f, 1, colour, 0, 0},  {x1, y0, 0.5f, 1, colour2, 1, 0},
                     {x0, y1, 0.5f, 1, colour2, 0, 1}, {x1, y1, 0.5f, 1, colour, 1, 1},
                     {x0, y1, 0.5f, 1, colour2, 0, 1}, {x1, y0, 0.5f, 1, colour2, 1, 0}};
    // The vertex format is set on each call because tests also draw with vertex types of their own
    // in between.
    device_->SetFVF(kTLFvf);
    return device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(TLVertex));
  }
  // A 32 x 32 texture whose texel (x, y) is red x * 8, green y * 8, set on
  // stage 0 as its colour with point sampling.
  IDirect3DTexture9* RampOnStageZero() {
    // Returns a reference the caller must release, after taking the texture off stage 0 again, or
    // null when the texture could not be made. In the null case stage 0 and its states are
    // untouched.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(32, 32, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (t == nullptr) return nullptr;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // The largest value is 31 * 8 = 248, so both coordinates fit a byte and every texel
        // differs from the others. Texel (5, 3) is 0xFF281800. Blue stays 0, which lets a blue
        // clear colour show any pixel the quad missed.
        const uint32_t texel = 0xFF000000u | static_cast<uint32_t>(x * 8) << 16 | static_cast<uint32_t>(y * 8) << 8;
        std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
      }
    t->UnlockRect(0);
    device_->SetTexture(0, t);
    // The texture's colour is taken alone, so the white vertex colour of the quads has no part in
    // the result.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // Both filters are needed: whether a quad at the texture's own size counts as minified or
    // magnified must not decide whether neighbouring texels are blended.
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    return t;
  }
  // Clears whichever surface is render target 0, which in the blend tests is not the back buffer.
  // The ASSERT leaves only this helper, so a test carries on after a failed clear, with the
  // failure recorded.
  void Clear(uint32_t colour) { ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK); }
  // A fresh copy of the back buffer on each call, row by row and 64 pixels wide: pixel (x, y) is
  // element y * 64 + x. A test that looks at several pixels of one draw keeps the vector.
  std::vector<uint32_t> Pixels() { return Read(back_); }
  IDirect3DSurface9* back_ = nullptr;
};

// Pixels [x0, x1) x [y0, y1) of a 64-wide image hold `inside`, the rest
// `outside`.
void ExpectRect(const std::vector<uint32_t>& p, int x0, int y0, int x1, int y1, uint32_t inside, uint32_t outside) {
  // The whole 64 x 48 image is walked, not only the rectangle, so a draw that spills over an edge
  // fails too. The upper bounds are exclusive, alpha is ignored, and the first differing pixel
  // ends the check.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      uint32_t want = in ? inside : outside;
      ASSERT_EQ(p[y * 64 + x] & 0xFFFFFF, want & 0xFFFFFF) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(D3D9DrawTest, PreTransformedVerticesHaveTheirPixelCentresOnIntegers) {
  Clear(0xFF000000);
  // Edges at 9.4 and 19.4: centres 10-19 are inside on Direct3D 9 (on GL's
  // half-pixel centres it would be 9-18).
  ASSERT_EQ(Quad(9.4f, 5.4f, 19.4f, 8.4f, 0xFFFFFFFF), D3D_OK);
  // Rows follow the same rule as columns: edges at 5.4 and 8.4 take in the centres 6, 7 and 8.
  ExpectRect(Pixels(), 10, 6, 20, 9, 0xFFFFFF, 0);
  // Integer edges: the top-left rule keeps the left and top ones.
  Clear(0xFF000000);
  // The edges pass exactly through pixel centres here. Columns 10 and 11 and rows 20 to 22 are
  // drawn; column 12 and row 23 lie on the right and bottom edges and are left out.
  ASSERT_EQ(Quad(10, 20, 12, 23, 0xFF00FF00), D3D_OK);
  ExpectRect(Pixels(), 10, 20, 12, 23, 0x00FF00, 0);
}

TEST_F(D3D9DrawTest, TransformedVerticesAreMovedByHalfAPixelAsWell) {
  Clear(0xFF000000);
  struct V {
    float x, y, z;
    DWORD c;
  };
  // Window x = (ndc + 1) / 2 * 64: 9.4 .. 19.4 again, and y likewise over 48.
  auto nx = [](float x) { return x / 32.0f - 1.0f; };
  // Clip space has y pointing up while window rows count down, hence the reversed sign: row 5.4
  // becomes 1 - 0.225 = 0.775. nx and ny are the inverse of the viewport mapping, so the quad has
  // the same window edges as the first one in the test above.
  auto ny = [](float y) { return 1.0f - y / 24.0f; };
  V v[4] = {{nx(9.4f), ny(5.4f), 0.5f, 0xFFFF0000}, {nx(19.4f), ny(5.4f), 0.5f, 0xFFFF0000},
            {nx(9.4f), ny(8.4f), 0.5f, 0xFFFF0000}, {nx(19.4f), ny(8.4f), 0.5f, 0xFFFF0000}};
  // No transform is set, so the default identity matrices hand these positions on as clip
  // coordinates.
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  ExpectRect(Pixels(), 10, 6, 20, 9, 0xFF0000, 0);
}

// Nearest sampling reads the texel under each pixel centre exactly: the
// centres here lie 1/256 texel before a texel boundary (u = x / 32 - 1/8192
// at centre x), so each pixel takes the texel left of (above) its own number,
// for pre-transformed and for transformed vertices alike. Emulating the fill
// rule must not move where the texture is sampled.
TEST_F(D3D9DrawTest, NearestSamplesLandOnTheTexelUnderThePixelCentre) {
  IDirect3DTexture9* t = RampOnStageZero();
  ASSERT_NE(t, nullptr);
  // At pixel 0 the coordinate is slightly negative. Clamping keeps it on texel 0, while the
  // default wrapping would fetch texel 31 from the far side.
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // The two ends are exactly 1 apart across 32 pixels, so the coordinate advances one texel per
  // pixel and every centre keeps the same distance of 32 / 8192 = 1/256 texel from its boundary.
  const float u0 = -1.0f / 8192.0f, u1 = 1.0f - 1.0f / 8192.0f;
  for (bool pretransformed : {true, false}) {
    SCOPED_TRACE(pretransformed ? "pre-transformed" : "transformed");
    // Blue does not occur in the ramp, so an uncovered pixel cannot pass for a texel.
    Clear(0xFF0000FF);
    if (pretransformed) {
      TLVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, u0, u0}, {32, 0, 0.5f, 1, 0xFFFFFFFF, u1, u0},
                       {0, 32, 0.5f, 1, 0xFFFFFFFF, u0, u1}, {32, 32, 0.5f, 1, 0xFFFFFFFF, u1, u1}};
      device_->SetFVF(kTLFvf);
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    } else {
      struct V {
        float x, y, z, u, v;
      };
      // Window x = (ndc + 1) / 2 * 64 and y = (1 - ndc) / 2 * 48: 0 to 32 again.
      const float r = 0.0f, b = 1.0f - 32.0f / 24.0f;
      V v[4] = {{-1, 1, 0.5f, u0, u0}, {r, 1, 0.5f, u1, u0}, {-1, b, 0.5f, u0, u1}, {r, b, 0.5f, u1, u1}};
      device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    }
    const std::vector<uint32_t> p = Pixels();
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Pixel 5 lies at texel position 4.996 and takes texel 4, red 32. Pixel 0 has no texel to
        // its left and stays on texel 0 through the clamping.
        const int tx = x > 0 ? x - 1 : 0, ty = y > 0 ? y - 1 : 0;
        const uint32_t want = static_cast<uint32_t>(tx * 8) << 16 | static_cast<uint32_t>(ty * 8) << 8;
        // The counter is raised only for a mismatch, since && stops before it otherwise. The first
        // wrong pixel is printed and the others are just counted, which keeps a general shift from
        // filling the log.
        if ((p[y * 64 + x] & 0xFFFFFF) != want && wrong++ == 0)
          ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << p[y * 64 + x] << " want " << want;
      }
    EXPECT_EQ(wrong, 0);
    // The quad covers pixels 0-31 by the top-left rule and no more.
    EXPECT_EQ(p[0 * 64 + 32] & 0xFFFFFF, 0x0000FFu);
    // Pixel (0, 32) is the first row below the quad, as (32, 0) above is the first column to its
    // right; both must still have the clear colour.
    EXPECT_EQ(p[32 * 64 + 0] & 0xFFFFFF, 0x0000FFu);
  }
  device_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9DrawTest, FlatShadingTakesTheFirstVertexColour) {
  Clear(0xFF000000);
  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  // Selecting the diffuse argument shows the interpolated or flat vertex colour itself, with no
  // texture in the result.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  // Quad starts both of its triangles at a vertex of the first colour, so under flat shading the
  // entire target is 0x123456 although four of the six vertices are white.
  ASSERT_EQ(Quad(0, 0, 64, 48, 0xFF123456, 0xFFFFFFFF), D3D_OK);
  for (uint32_t p : Pixels()) ASSERT_EQ(p & 0xFFFFFF, 0x123456u);
  // Gouraud shading blends toward the other vertices.
  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  ASSERT_EQ(Quad(0, 0, 64, 48, 0xFF123456, 0xFFFFFFFF), D3D_OK);
  // The pixel next to the bottom right corner is nearly at a vertex of the first colour, yet the
  // white vertices already weigh 1/64 + 1/48, about 0.036: red goes from 18 to about 27, enough to
  // differ.
  EXPECT_NE(Pixels()[47 * 64 + 63] & 0xFFFFFF, 0x123456u);
}

// One stage set-up and Direct3D 9's result for it.
struct StageCase {
  const char* name;
  // Colour and alpha have an operation and arguments each, as the stage treats them apart. Several
  // rows use different ones for the two, so that an implementation applying the colour operation
  // to alpha is noticed.
  DWORD op, arg1, arg2;
  DWORD alphaOp, alphaArg1, alphaArg2;
  // Computes the stage's result from the texel t, the diffuse colour d and the texture factor f.
  // The value may leave 0 to 1; the test saturates it through Pack.
  Rgba (*expect)(const Rgba& t, const Rgba& d, const Rgba& f);
};

Rgba Sel(const Rgba& x, const Rgba& a) { return {x.r, x.g, x.b, a.a}; }

// Each row becomes one test. The operation and argument columns drive the device and the lambda
// states the matching equation, so a changed argument column needs a changed lambda. The Subtract
// row swaps its alpha arguments: with the test's colours alpha is 0x60 - 0x80, below zero, and has
// to end at 0.
const StageCase kStages[] = {
    {"SelectTexture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba&, const Rgba&) { return t; }},
    {"SelectDiffuse", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba&, const Rgba& d, const Rgba&) { return d; }},
    {"Modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) { return Rgba{t.r * d.r, t.g * d.g, t.b * d.b, t.a * d.a}; }},
    {"Modulate2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) {
       // With the test's colours red is 2 * 192/255 * 48/255 = 0.283, stored as 72.
       return Rgba{2 * t.r * d.r, 2 * t.g * d.g, 2 * t.b * d.b, 2 * t.a * d.a};
     }},
    {"Modulate4x", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) { return Rgba{4 * t.r * d.r, 4 * t.g * d.g, 4 * t.b * d.b, t.a}; }},
    {"Add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) { return Rgba{t.r + d.r, t.g + d.g, t.b + d.b, t.a + d.a}; }},
    {"Subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE,
     [](const Rgba& t, const Rgba& d, const Rgba&) { return Rgba{t.r - d.r, t.g - d.g, t.b - d.b, d.a - t.a}; }},
    {"BlendDiffuseAlpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
     D3DTA_TEXTURE,
     [](const Rgba& t, const Rgba& d, const Rgba& f) {
       // The diffuse alpha weighs the first argument and its complement the second. Red: 192 *
       // 0.376 + 32 * 0.624 gives 92. The alpha stage selects the diffuse alpha, 0x60.
       return Rgba{t.r * d.a + f.r * (1 - d.a), t.g * d.a + f.g * (1 - d.a), t.b * d.a + f.b * (1 - d.a), d.a};
     }},
    {"BlendTextureAlpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
     D3DTA_TEXTURE,
     [](const Rgba& t, const Rgba& d, const Rgba& f) {
       // The same blend weighted by the texel's alpha, 128/255: red is 192 * 0.502 + 48 * 0.498,
       // which gives 120. Alpha comes from the texture factor, the one colour the blend itself
       // does not use.
       return Rgba{t.r * t.a + d.r * (1 - t.a), t.g * t.a + d.g * (1 - t.a), t.b * t.a + d.b * (1 - t.a), f.a};
     }},
    {"BlendFactorAlpha", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
     D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba& f) {
       // Here the factor supplies only the weight, 160/255, and none of its colour: red is 192 *
       // 0.627 + 48 * 0.373, which gives 138.
       return Rgba{t.r * f.a + d.r * (1 - f.a), t.g * f.a + d.g * (1 - f.a), t.b * f.a + d.b * (1 - f.a), d.a};
     }},
    {"ModulateAlphaAddColour", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
     D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) {
       // The first argument's colour is added whole and its alpha scales the second one: red is
       // 192 + 0.502 * 48, which gives 216.
       return Rgba{t.r + t.a * d.r, t.g + t.a * d.g, t.b + t.a * d.b, t.a};
     }},
    {"ModulateColourAddAlpha", D3DTOP_MODULATECOLOR_ADDALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
     D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) {
       // The colours are multiplied and the first argument's alpha is added to all three channels:
       // red is 192 * 48 / 255 + 128, which gives 164.
       return Rgba{t.r * d.r + t.a, t.g * d.g + t.a, t.b * d.b + t.a, t.a};
     }},
    {"ComplementedTexture", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
     D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba&, const Rgba&) { return Rgba{1 - t.r, 1 - t.g, 1 - t.b, 1 - t.a}; }},
    {"DiffuseAlphaReplicated", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, D3DTOP_SELECTARG2,
     D3DTA_TEXTURE, D3DTA_DIFFUSE,
     [](const Rgba& t, const Rgba& d, const Rgba&) { return Rgba{t.r * d.a, t.g * d.a, t.b * d.a, d.a}; }},
    {"TextureFactor", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE,
     [](const Rgba&, const Rgba&, const Rgba& f) { return f; }},
};

// Adds the table row as a parameter to the drawing fixture. Each row runs as a test with its own
// SetUp, so no stage state carries over from the row before.
class D3D9StageTest : public D3D9DrawTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(D3D9StageTest, OneStageFollowsDirect3D9sEquation) {
  const StageCase& c = GetParam();
  // The four bytes differ within each colour, and the three alphas 0x80, 0x60 and 0xA0 differ from
  // one another, so that a swapped channel or a blend weighted by the wrong alpha changes the
  // result.
  const uint32_t texel = 0x80C04020u, diffuse = 0x60305090u, factor = 0xA0208040u;
  IDirect3DTexture9* t = Texture(texel);
  ASSERT_NE(t, nullptr);
  Clear(0xFF000000);
  device_->SetTexture(0, t);
  // Set for every row, although only the rows with TFACTOR arguments or the factor-alpha blend
  // read it.
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
  ASSERT_EQ(Quad(0, 0, 8, 8, diffuse), D3D_OK);
  Rgba e = c.expect(Of(texel), Of(diffuse), Of(factor));
  uint32_t want = Pack(e);
  // Texture, vertex colours and factor are all uniform, so one pixel inside the 8 x 8 quad stands
  // for the rest.
  uint32_t got = Pixels()[3 * 64 + 3];
  // One step per channel is allowed for rounding between the device's arithmetic and the doubles
  // used here. Alpha is part of the comparison.
  EXPECT_TRUE(Near(got, want, 1)) << std::hex << got << " want " << want;
  // Taken off the stage before the test gives up its own reference, so the device is not left with
  // this texture bound.
  device_->SetTexture(0, nullptr);
  t->Release();
}

// The row's name becomes the end of the test's name. GoogleTest wants these unique and made of
// letters, digits and underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Ops, D3D9StageTest, ::testing::ValuesIn(kStages),
                         [](const ::testing::TestParamInfo<StageCase>& i) { return std::string(i.param.name); });

TEST_F(D3D9DrawTest, TwoStagesWithATemporaryRegisterAndTheCurrentAlpha) {
  // The two alphas, 0x40 and 0xC0, are far apart because the test turns on which of them stage 1
  // sees.
  const uint32_t texel = 0x40FF8000u, diffuse = 0xC0204060u;
  IDirect3DTexture9* t = Texture(texel);
  ASSERT_NE(t, nullptr);
  Clear(0xFF000000);
  device_->SetTexture(0, t);
  // Stage 0 stores the texture in TEMP; stage 1 blends diffuse toward TEMP by
  // the current alpha (still the diffuse alpha).
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // Sends both results of stage 0 to TEMP, alpha included. CURRENT is not written and keeps its
  // starting value, the diffuse colour, which stage 1 depends on.
  device_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  // Stages after the first are disabled by default; giving stage 1 a colour operation is what
  // switches it on.
  device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
  device_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  ASSERT_EQ(Quad(0, 0, 8, 8, diffuse), D3D_OK);
  Rgba tx = Of(texel), d = Of(diffuse);
  // Red is 255 * 0.753 + 32 * 0.247, which gives 200. Had stage 0 overwritten CURRENT, the weight
  // would be the texel's 0.251 and red would come out near 88.
  Rgba e{tx.r * d.a + d.r * (1 - d.a), tx.g * d.a + d.g * (1 - d.a), tx.b * d.a + d.b * (1 - d.a), d.a};
  uint32_t got = Pixels()[2 * 64 + 2];
  EXPECT_TRUE(Near(got, Pack(e), 1)) << std::hex << got << " want " << Pack(e);
  device_->SetTexture(0, nullptr);
  t->Release();
}

// One blend set-up. The last three members count only when `separate` is true; otherwise the test
// does not set them and alpha follows the same factors and operation as colour.
struct BlendCase {
  const char* name;
  DWORD src, dst, op;
  bool separate;
  DWORD srcA, dstA, opA;
};

// The blend factor f for one channel: 0 to 2 are red, green and blue, 3 is alpha. The colour
// factors read the channel being computed, so on alpha SRCCOLOR means the source alpha.
double Factor(DWORD f, const Rgba& s, const Rgba& d, int channel) {
  double sc = channel == 0 ? s.r : channel == 1 ? s.g : channel == 2 ? s.b : s.a;
  double dc = channel == 0 ? d.r : channel == 1 ? d.g : channel == 2 ? d.b : d.a;
  switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return sc;
    case D3DBLEND_INVSRCCOLOR: return 1 - sc;
    case D3DBLEND_SRCALPHA: return s.a;
    case D3DBLEND_INVSRCALPHA: return 1 - s.a;
    case D3DBLEND_DESTALPHA: return d.a;
    case D3DBLEND_INVDESTALPHA: return 1 - d.a;
    case D3DBLEND_DESTCOLOR: return dc;
    case D3DBLEND_INVDESTCOLOR: return 1 - dc;
    // The saturating factor holds for colour only and is fixed at 1 for alpha. With the test's
    // colours it is min(0.565, 1 - 0.376) = 0.565.
    case D3DBLEND_SRCALPHASAT: return channel == 3 ? 1 : std::min(s.a, 1 - d.a);
    default: return 1;
  }
}
// Joins the two weighted terms for one channel without clamping; a negative difference becomes 0
// later in Pack. The default branch is addition.
double Combine(DWORD op, double s, double fs, double d, double fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return s * fs - d * fd;
    case D3DBLENDOP_REVSUBTRACT: return d * fd - s * fs;
    // Minimum and maximum compare the plain colours: Direct3D 9 ignores both factors for these two
    // operations, so fs and fd are left out.
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s * fs + d * fd;
  }
}

// Rows of factors and operations; the expected values come from Factor and Combine, so a new row
// using a factor that Factor has no case for would be treated as having factor 1.
const BlendCase kBlends[] = {
    {"Alpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"Additive", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"Multiply", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"InvertDest", D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"DestColour", D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"Subtract", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, false, 0, 0, 0},
    {"RevSubtract", D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, false, 0, 0, 0},
    {"Min", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, false, 0, 0, 0},
    {"Max", D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, false, 0, 0, 0},
    {"SrcAlphaSat", D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"DestAlpha", D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD, false, 0, 0, 0},
    {"SeparateKeepsDestAlpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, true, D3DBLEND_ZERO,
     D3DBLEND_ONE, D3DBLENDOP_ADD},
    {"SeparateInvDestAlpha", D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, true, D3DBLEND_INVDESTALPHA, D3DBLEND_ZERO,
     D3DBLENDOP_ADD},
};

// Runs the draw on an off-screen target of its own in place of the back buffer.
class D3D9BlendTest : public D3D9DrawTest, public ::testing::WithParamInterface<BlendCase> {
 protected:
  void SetUp() override {
    D3D9DrawTest::SetUp();
    // An A8R8G8B8 target, so that destination alpha is kept.
    target_ = Target(64, 48, D3DFMT_A8R8G8B8);
    ASSERT_NE(target_, nullptr);
    // From here on Clear and Quad act on target_, and Pixels(), which reads the back buffer, does
    // not show them.
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
  }
  void TearDown() override {
    // The back buffer becomes the target again before target_ is released. This has to come before
    // the draw fixture's TearDown, which gives up back_.
    device_->SetRenderTarget(0, back_);
    SafeRelease(target_);
    D3D9DrawTest::TearDown();
  }
  IDirect3DSurface9* target_ = nullptr;
};

TEST_P(D3D9BlendTest, FactorsAndOperationsFollowDirect3D9) {
  const BlendCase& c = GetParam();
  // For the Alpha row, red is 64 * 0.565 + 128 * 0.435, which gives 92, and alpha is 144 * 0.565 +
  // 96 * 0.435, which gives 123. With SeparateKeepsDestAlpha the colours are the same and alpha
  // stays at 0x60.
  const uint32_t dest = 0x6080A0C0u, source = 0x9040C020u;
  Clear(dest);
  // The stage hands the diffuse colour and alpha on unchanged, so the source of the blend is
  // exactly the quad's colour.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, c.src);
  device_->SetRenderState(D3DRS_DESTBLEND, c.dst);
  device_->SetRenderState(D3DRS_BLENDOP, c.op);
  device_->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, c.separate);
  if (c.separate) {
    device_->SetRenderState(D3DRS_SRCBLENDALPHA, c.srcA);
    device_->SetRenderState(D3DRS_DESTBLENDALPHA, c.dstA);
    device_->SetRenderState(D3DRS_BLENDOPALPHA, c.opA);
  }
  ASSERT_EQ(Quad(0, 0, 8, 8, source), D3D_OK);
  Rgba s = Of(source), d = Of(dest);
  double sv[4] = {s.r, s.g, s.b, s.a}, dv[4] = {d.r, d.g, d.b, d.a}, out[4];
  for (int ch = 0; ch < 4; ++ch) {
    // The separate set replaces the common one for alpha alone; red, green and blue use src, dst
    // and op in either case.
    bool alpha = ch == 3 && c.separate;
    DWORD fs = alpha ? c.srcA : c.src, fd = alpha ? c.dstA : c.dst, op = alpha ? c.opA : c.op;
    out[ch] = Combine(op, sv[ch], Factor(fs, s, d, ch), dv[ch], Factor(fd, s, d, ch));
  }
  uint32_t want = Pack({out[0], out[1], out[2], out[3]});
  // Read from the target itself with its alpha, which is where the separate rows differ from the
  // plain ones.
  uint32_t got = Read(target_)[4 * 64 + 4];
  EXPECT_TRUE(Near(got, want, 1)) << std::hex << got << " want " << want;
}

INSTANTIATE_TEST_SUITE_P(Factors, D3D9BlendTest, ::testing::ValuesIn(kBlends),
                         [](const ::testing::TestParamInfo<BlendCase>& i) { return std::string(i.param.name); });

TEST_F(D3D9DrawTest, AlphaTestComparesTheEightBitAlphaWithTheReference) {
  // Both the colour and the alpha are taken from the vertices, so the alpha being tested is the
  // one written in the Quad calls.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  // The reference is an integer from 0 to 255, not a fraction like the alpha a shader works with.
  // The two quads below sit on either side of the strict comparison.
  device_->SetRenderState(D3DRS_ALPHAREF, 128);
  Clear(0xFF000000);
  ASSERT_EQ(Quad(0, 0, 4, 4, 0x80FFFFFF), D3D_OK);  // 128 > 128 fails
  ASSERT_EQ(Quad(4, 0, 8, 4, 0x81FFFFFF), D3D_OK);  // 129 passes
  std::vector<uint32_t> p = Pixels();
  EXPECT_EQ(p[1 * 64 + 1] & 0xFFFFFF, 0u);
  EXPECT_EQ(p[1 * 64 + 5] & 0xFFFFFF, 0xFFFFFFu);
}


// The projection that puts view space x, y in [-1, 1] straight on the
// viewport and z in [0, 100] on depth 0-1.
D3DMATRIX Ortho() {
  // Scales z by 0.01 and leaves w at 1, so there is no perspective: a vertex at z = 10 lands on
  // depth 0.1 with x and y unchanged.
  D3DMATRIX m{};
  m.m[0][0] = 1, m.m[1][1] = 1, m.m[2][2] = 0.01f, m.m[3][3] = 1;
  return m;
}
D3DMATRIX Identity() {
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  return m;
}

TEST_F(D3D9DrawTest, VertexLightingMatchesTheFixedFunctionEquation) {
  D3DMATRIX id = Identity(), proj = Ortho();
  // With world and view both the identity, positions and normals are already in view space, where
  // the light is evaluated.
  device_->SetTransform(D3DTS_WORLD, &id);
  device_->SetTransform(D3DTS_VIEW, &id);
  device_->SetTransform(D3DTS_PROJECTION, &proj);
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  device_->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  // The default source is the vertex's diffuse colour, white in this format, and would hide the
  // material's diffuse values.
  device_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  D3DMATERIAL9 material{};
  material.Diffuse = {0.8f, 0.6f, 0.4f, 1.0f};
  material.Ambient = {1.0f, 0.5f, 0.25f, 1.0f};
  material.Emissive = {0.05f, 0.0f, 0.1f, 0.0f};
  device_->SetMaterial(&material);
  // A directional light 60 degrees off the normal (0, 0, -1).
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 0.9f, 0.7f, 1.0f};
  light.Ambient = {0.1f, 0.1f, 0.1f, 0.0f};
  const double angle = M_PI / 3;
  // Direction is the way the light travels, away from its source. The diffuse term uses the
  // opposite vector, and its product with the normal (0, 0, -1) is cos 60 degrees = 0.5.
  light.Direction = {static_cast<float>(std::sin(angle)), 0.0f, static_cast<float>(std::cos(angle))};
  ASSERT_EQ(device_->SetLight(0, &light), D3D_OK);
  ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
  Clear(0xFF000000);
  LitVertex v[4] = {{-1, 1, 10, 0, 0, -1, 0xFFFFFFFF}, {1, 1, 10, 0, 0, -1, 0xFFFFFFFF},
                    {-1, -1, 10, 0, 0, -1, 0xFFFFFFFF}, {1, -1, 10, 0, 0, -1, 0xFFFFFFFF}};
  device_->SetFVF(kLitFvf);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
  double nl = std::cos(angle);
  double ga = 0x20 / 255.0;
  // Emissive, plus material ambient times the sum of global and light ambient, plus diffuse times
  // light times the cosine. Red is 0.05 + 0.225 + 0.4 = 0.675, byte 172; green comes to 98 and
  // blue to 76.
  Rgba e{0.05 + 1.0 * (ga + 0.1) + 0.8 * nl * 1.0, 0.0 + 0.5 * (ga + 0.1) + 0.6 * nl * 0.9,
         0.1 + 0.25 * (ga + 0.1) + 0.4 * nl * 0.7, 1.0};
  // The middle of the target; all four vertices share normal and colours under a directional
  // light, so the lit colour is the same all over the quad.
  uint32_t got = Pixels()[24 * 64 + 32];
  EXPECT_TRUE(Near(got & 0xFFFFFF, Pack(e) & 0xFFFFFF, 2)) << std::hex << got << " want " << Pack(e);
}

TEST_F(D3D9DrawTest, LinearVertexFogMixesTowardTheFogColour) {
  D3DMATRIX id = Identity(), proj = Ortho();
  device_->SetTransform(D3DTS_WORLD, &id);
  device_->SetTransform(D3DTS_VIEW, &id);
  device_->SetTransform(D3DTS_PROJECTION, &proj);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  // Fog distances are float states and travel as bit patterns.
  device_->SetRenderState(D3DRS_FOGSTART, Bits(10.0f));
  device_->SetRenderState(D3DRS_FOGEND, Bits(50.0f));
  Clear(0xFF000000);
  struct V {
    float x, y, z;
    DWORD c;
  };
  // Eye depth 20: f = (50 - 20) / (50 - 10) = 0.75.
  V v[4] = {{-1, 1, 20, 0xFFFF8000}, {1, 1, 20, 0xFFFF8000}, {-1, -1, 20, 0xFFFF8000}, {1, -1, 20, 0xFFFF8000}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  Rgba c = Of(0xFFFF8000), fog = Of(0xFF0000FF);
  double f = 0.75;
  // f is the share of the vertex colour that remains. 0xFFFF8000 mixed with blue gives red 0.75,
  // green 0.376 and blue 0.25, that is about 0xBF6040.
  Rgba e{f * c.r + (1 - f) * fog.r, f * c.g + (1 - f) * fog.g, f * c.b + (1 - f) * fog.b, 1};
  uint32_t got = Pixels()[10 * 64 + 10];
  EXPECT_TRUE(Near(got & 0xFFFFFF, Pack(e) & 0xFFFFFF, 2)) << std::hex << got << " want " << Pack(e);
}

TEST_F(D3D9DrawTest, TextureTransformMovesTwoDimensionalCoordinatesByTheThirdRow) {
  // A 2 x 1 texture: red on the left, green on the right.
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // The texel centres are at u = 0.25 and 0.75, precisely the two coordinates sampled below, so
  // filtering would not mix the colours.
  uint32_t texels[2] = {0xFFFF0000u, 0xFF00FF00u};
  std::memcpy(locked.pBits, texels, 8);
  t->UnlockRect(0);
  device_->SetTexture(0, t);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Clear(0xFF000000);
  struct V {
    float x, y, z, rhw;
    float u, v;
  };
  // Every vertex samples u = 0.25 (red) ...
  V v[4] = {{0, 0, 0.5f, 1, 0.25f, 0.5f}, {8, 0, 0.5f, 1, 0.25f, 0.5f}, {0, 8, 0.5f, 1, 0.25f, 0.5f},
            {8, 8, 0.5f, 1, 0.25f, 0.5f}};
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  EXPECT_EQ(Pixels()[2 * 64 + 2] & 0xFFFFFF, 0xFF0000u);
  // ... and through a matrix whose third row adds 0.5 to u, green: a
  // two-dimensional coordinate is (u, v, 1, 0).
  D3DMATRIX m = Identity();
  // Matrices multiply row vectors, so u' = 0.25 * 1 + 1 * 0.5 = 0.75. The usual translation row,
  // the fourth, would have no effect because the fourth component is 0.
  m.m[2][0] = 0.5f;
  device_->SetTransform(D3DTS_TEXTURE0, &m);
  // The matrix is ignored until this state asks for it; COUNT2 keeps two coordinates of the
  // result.
  device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  EXPECT_EQ(Pixels()[2 * 64 + 2] & 0xFFFFFF, 0x00FF00u);
  device_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9DrawTest, DrawsFromBuffersAndTheirRangesAreChecked) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(TLVertex), 0, kTLFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  TLVertex quad[4] = {{20, 10, 0.5f, 1, 0xFF00FFFF, 0, 0}, {30, 10, 0.5f, 1, 0xFF00FFFF, 0, 0},
                      {20, 20, 0.5f, 1, 0xFF00FFFF, 0, 0}, {30, 20, 0.5f, 1, 0xFF00FFFF, 0, 0}};
  // Two triangles, (0, 1, 2) and (1, 3, 2), over four shared corners. The corners are stored in
  // strip order so that the same buffer also serves the strip draw further down.
  uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
  void* at = nullptr;
  // An offset and size of zero lock the whole buffer.
  ASSERT_EQ(vb->Lock(0, 0, &at, 0), D3D_OK);
  std::memcpy(at, quad, sizeof quad);
  vb->Unlock();
  ASSERT_EQ(ib->Lock(0, 0, &at, 0), D3D_OK);
  std::memcpy(at, indices, sizeof indices);
  ib->Unlock();
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetFVF(kTLFvf);
  device_->SetStreamSource(0, vb, 0, sizeof(TLVertex));
  device_->SetIndices(ib);
  Clear(0xFF000000);
  // Base vertex 0, indices within the 4 vertices from 0, starting at index 0, two triangles: all
  // six indices and all four vertices are used, so any larger range must be refused.
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  ExpectRect(Pixels(), 20, 10, 30, 20, 0x00FFFF, 0);
  // Past the index buffer, or indices reaching past the vertex buffer.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);
  // In the call above, two triangles from index 3 need indices up to 8 of a buffer of six. Here
  // base vertex 1 turns index 3 into vertex 4 of a buffer that ends at 3. The draw below needs six
  // vertices as a list and finds four.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
  // The strip form of the same rectangle.
  Clear(0xFF000000);
  ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  ExpectRect(Pixels(), 20, 10, 30, 20, 0x00FFFF, 0);
  // Indices from memory reaching past the vertices they name.
  uint16_t wild[3] = {0, 1, 9};
  // The call declares four vertices and index 9 is not among them. With data from memory there is
  // no buffer size to check against, so the declared count is the bound.
  EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 1, wild, D3DFMT_INDEX16, quad, sizeof(TLVertex)),
            D3DERR_INVALIDCALL);
  // The buffers come off the device before their references are released.
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetIndices(nullptr);
  vb->Release();
  ib->Release();
}

TEST_F(D3D9DrawTest, EveryPrimitiveTypeDrawsItsVertexCount) {
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetFVF(kTLFvf);
  // Points on pixel centres.
  Clear(0xFF000000);
  TLVertex points[3] = {{5, 5, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {7, 9, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                        {40, 30, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 3, points, sizeof(TLVertex)), D3D_OK);
  std::vector<uint32_t> p = Pixels();
  int lit = 0;
  // The count shows that each point covers a single pixel and that nothing else is drawn; the two
  // checks below place points at x, y and not y, x.
  for (uint32_t c : p) lit += (c & 0xFFFFFF) != 0;
  EXPECT_EQ(lit, 3);
  EXPECT_NE(p[5 * 64 + 5] & 0xFFFFFF, 0u);
  EXPECT_NE(p[30 * 64 + 40] & 0xFFFFFF, 0u);
  // A horizontal line list from x 10 to 20 on row 12: 10 pixels (the last
  // pixel is left out).
  Clear(0xFF000000);
  TLVertex line[2] = {{10, 12, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {20, 12, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(TLVertex)), D3D_OK);
  ExpectRect(Pixels(), 10, 12, 20, 13, 0xFFFFFF, 0);
  // A fan of two triangles covers the rectangle.
  Clear(0xFF000000);
  // The corners go round the rectangle, as a fan shares its first vertex among all triangles; the
  // zigzag order used for strips would leave part of it uncovered.
  TLVertex fan[4] = {{2, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {12, 2, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                     {12, 12, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {2, 12, 0.5f, 1, 0xFFFFFFFF, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, sizeof(TLVertex)), D3D_OK);
  ExpectRect(Pixels(), 2, 2, 12, 12, 0xFFFFFF, 0);
  // The primitive types run from 1 to 6, so 7 is the first value past the end.
  EXPECT_EQ(device_->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(7), 1, fan, sizeof(TLVertex)), D3DERR_INVALIDCALL);
}

TEST_F(D3D9DrawTest, VertexDeclarationsDrawAsTheirFvfTwin) {
  D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                  {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                  {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                  D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  UINT count = 0;
  // Passing null for the elements asks only for their number, which includes the end marker: three
  // elements and the marker make 4.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(device_->SetVertexDeclaration(decl), D3D_OK);
  // Starts at a value that is not expected back, so reading 0 proves GetFVF wrote it. Zero is the
  // answer while a declaration made from elements is in force.
  DWORD fvf = 1;
  device_->GetFVF(&fvf);
  EXPECT_EQ(fvf, 0u);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  Clear(0xFF000000);
  TLVertex v[4] = {{1, 1, 0.5f, 1, 0xFFFF00FF, 0, 0}, {9, 1, 0.5f, 1, 0xFFFF00FF, 0, 0},
                   {1, 9, 0.5f, 1, 0xFFFF00FF, 0, 0}, {9, 9, 0.5f, 1, 0xFFFF00FF, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  ExpectRect(Pixels(), 1, 1, 9, 9, 0xFF00FF, 0);
  device_->SetVertexDeclaration(nullptr);
  decl->Release();
  // A repeated usage is refused.
  D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                               {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                               D3DDECL_END()};
  IDirect3DVertexDeclaration9* bad = nullptr;
  // `bad` is already null beforehand; the check after the call shows that no object is handed out
  // with the error.
  EXPECT_EQ(device_->CreateVertexDeclaration(twice, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(bad, nullptr);
}

TEST_F(D3D9DrawTest, Direct3D9ByteCodeIsRefused) {
  const DWORD code[] = {0xFFFF0300u, 0x0000FFFFu};
  // A non-null start value makes the later comparison mean something: the failing call itself must
  // set the pointer to null. The pointer is never followed.
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  EXPECT_EQ(device_->CreatePixelShader(code, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
  const DWORD vcode[] = {0xFFFE0300u, 0x0000FFFFu};
  IDirect3DVertexShader9* vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
  EXPECT_EQ(device_->CreateVertexShader(vcode, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
}

}  // namespace

namespace {

// A program blob as the device takes it: whole words (the Direct3D 9 entry
// points take DWORD pointers).
std::vector<DWORD> Blob(uint8_t stage, const std::string& text, const std::vector<kvtest::BlobEntry>& entries) {
  std::vector<uint8_t> b = kvtest::Blob(stage, text, entries);
  // Rounds up to whole words and zero-fills the rest: 10 bytes become 3 words with 2 zero bytes at
  // the end. The vector also gives the data the alignment a DWORD pointer needs.
  std::vector<DWORD> words((b.size() + 3) / 4, 0);
  std::memcpy(words.data(), b.data(), b.size());
  return words;
}

// The 32 x 32 texture point-sampled at its own size and at one and a half
// times, its corner on a pixel centre (centres lie on integers): pixel x's
// centre lies (x - left) / scale texels in, on a texel boundary in every
// pixel or in every third. Direct3D takes the coordinate in fixed point (8
// bits below the texel) and there picks the texel that starts at the
// boundary: texel (x - left) / scale rounded down, exactly, in every pixel,
// through the fixed stages and through a program blob alike.
TEST_F(D3D9DrawTest, NearestSamplesOnATexelBoundaryTakeTheTexelThatStartsThere) {
  IDirect3DTexture9* t = RampOnStageZero();
  ASSERT_NE(t, nullptr);
  IDirect3DPixelShader9* shader = nullptr;
  const std::vector<DWORD> blob =
      Blob(1, "#version 330 core\nuniform sampler2D PS_t0;\nin vec4 TEXCOORD0;\nout vec4 oColour;\n"
              "void main() { oColour = texture(PS_t0, TEXCOORD0.xy); }\n",
           {{1, 0, "PS_t0", ""}, {3, 0, "oColour", ""}});
  ASSERT_EQ(device_->CreatePixelShader(blob.data(), &shader), D3D_OK);
  struct Placement {
    // Counting the scale in halves keeps the expected texel in whole numbers, with no rounding of
    // its own at the very boundaries under test.
    int left, top, halves;  // the scale in halves: 2 own size, 3 one and a half
  };
  for (const Placement& at : {Placement{3, 5, 2}, Placement{7, 2, 2}, Placement{3, 5, 3}, Placement{1, 1, 3}}) {
    for (bool program : {false, true}) {
      SCOPED_TRACE(std::to_string(at.left) + ", " + std::to_string(at.top) + " scale " + std::to_string(at.halves) +
                   "/2, " + (program ? "program blob" : "fixed stages"));
      // A null shader returns the draw to the fixed stages, which RampOnStageZero has set to show
      // the texture alone, so both paths must give the same picture.
      device_->SetPixelShader(program ? shader : nullptr);
      Clear(0xFF0000FF);
      // The drawn size is 32 texels times halves / 2, hence 16 * halves: 32 or 48 pixels.
      const float l = static_cast<float>(at.left), tp = static_cast<float>(at.top), size = 16.0f * at.halves;
      TLVertex v[4] = {{l, tp, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {l + size, tp, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                       {l, tp + size, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {l + size, tp + size, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
      device_->SetFVF(kTLFvf);
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
      const std::vector<uint32_t> p = Pixels();
      int wrong = 0;
      // Clipped to the target, as the larger quad at top 5 would reach row 53.
      for (int y = at.top; y < std::min(48, at.top + 16 * at.halves); ++y)
        for (int x = at.left; x < std::min(64, at.left + 16 * at.halves); ++x) {
          // The division rounds down. At three halves, offset 3 lies exactly on the start of texel
          // 2 and offset 4 at 2.67, so both expect texel 2, while offset 5 at 3.33 expects texel
          // 3.
          const uint32_t tx = static_cast<uint32_t>((x - at.left) * 2 / at.halves);
          const uint32_t ty = static_cast<uint32_t>((y - at.top) * 2 / at.halves);
          const uint32_t want = tx * 8 << 16 | ty * 8 << 8;
          if ((p[y * 64 + x] & 0xFFFFFF) != want && wrong++ == 0)
            ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " got " << p[y * 64 + x] << " want " << want;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
  device_->SetPixelShader(nullptr);
  shader->Release();
  device_->SetTexture(0, nullptr);
  t->Release();
}

// Direct3D 9 applies the alpha test after the pixel stage, whatever does its
// work: the fixed-function stages, a pixel shader over fixed-function
// vertices, or a vertex and a pixel shader. Three quads of alpha 127, 128
// and 129 against reference 128 under every comparison (and functions
// outside the range, which test nothing); the expected outcome is the
// comparison itself.
TEST_F(D3D9DrawTest, AlphaTestFollowsEveryKindOfPixelStage) {
  // Takes its whole colour, alpha included, from constant register 0, so this alpha reaches the
  // test without passing through the fixed stages.
  const std::vector<DWORD> psBlob = Blob(
      1, "#version 330 core\nuniform vec4 PS_c[1];\nout vec4 colour;\nvoid main() { colour = PS_c[0]; }\n",
      {{4, 0, "PS_c", "1"}});
  const std::vector<DWORD> vsBlob = Blob(
      0, "#version 330 core\nin vec3 pos;\nvoid main() { gl_Position = vec4(pos, 1.0); }\n",
      {{2, 0, "pos", "POSITION"}});
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(psBlob.data(), &ps), D3D_OK);
  ASSERT_EQ(device_->CreateVertexShader(vsBlob.data(), &vs), D3D_OK);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // One below, equal to and one above the reference, the smallest set that tells all the
  // comparisons apart.
  const int alphas[3] = {127, 128, 129};
  constexpr int kRef = 128;
  enum Kind { kFixed, kPixelShader, kBothShaders };
  for (Kind kind : {kFixed, kPixelShader, kBothShaders}) {
    // Both shaders are set anew for each kind, null included, so nothing stays bound from the kind
    // before.
    device_->SetPixelShader(kind == kFixed ? nullptr : ps);
    device_->SetVertexShader(kind == kBothShaders ? vs : nullptr);
    // Function 0 stands for the test switched off. 1 to 8 are the comparisons from NEVER to
    // ALWAYS, and the remaining values name no comparison.
    for (DWORD func : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " function " + std::to_string(func));
      device_->SetRenderState(D3DRS_ALPHATESTENABLE, func != 0 ? TRUE : FALSE);
      device_->SetRenderState(D3DRS_ALPHAFUNC, func);
      device_->SetRenderState(D3DRS_ALPHAREF, kRef);
      Clear(0xFF000000);
      for (int i = 0; i < 3; ++i) {
        // The fraction is alpha / 255, so that converting back to eight bits gives the same
        // integer the comparison is meant to see.
        const float colour[4] = {1.0f, 1.0f, 1.0f, alphas[i] / 255.0f};
        // The constant and the vertex colour carry the same alpha, and each kind reads the one
        // that applies to it.
        device_->SetPixelShaderConstantF(0, colour, 1);
        const DWORD vertexColour = static_cast<DWORD>(alphas[i]) << 24 | 0xFFFFFFu;
        const float x0 = 8.0f * i, x1 = x0 + 8.0f;
        if (kind == kBothShaders) {
          struct V {
            float x, y, z;
          };
          auto nx = [](float x) { return x / 32.0f - 1.0f; };
          // The corners in clip space for the shader, which uses them as they are. Quad 1 runs
          // from nx(8) = -0.75 to nx(16) = -0.5 across, and from 1 to 0.667 down, which is eight
          // rows.
          V v[4] = {{nx(x0), 1, 0.5f}, {nx(x1), 1, 0.5f}, {nx(x0), 1 - 8 / 24.0f, 0.5f},
                    {nx(x1), 1 - 8 / 24.0f, 0.5f}};
          device_->SetFVF(D3DFVF_XYZ);
          ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        } else {
          // Moved by half a pixel so the edges fall between the pixel centres; quad 0 covers
          // columns and rows 0 to 7 without resting on the top-left rule.
          ASSERT_EQ(Quad(x0 - 0.5f, -0.5f, x1 - 0.5f, 7.5f, vertexColour), D3D_OK);
        }
      }
      const std::vector<uint32_t> p = Pixels();
      for (int i = 0; i < 3; ++i) {
        const int a = alphas[i];
        bool pass = true;
        // The expectation is computed on integers. Under LESSEQUAL, for example, 127 and 128 pass
        // and 129 does not; under NOTEQUAL only 128 fails.
        switch (func) {
          case D3DCMP_NEVER: pass = false; break;
          case D3DCMP_LESS: pass = a < kRef; break;
          case D3DCMP_EQUAL: pass = a == kRef; break;
          case D3DCMP_LESSEQUAL: pass = a <= kRef; break;
          case D3DCMP_GREATER: pass = a > kRef; break;
          case D3DCMP_NOTEQUAL: pass = a != kRef; break;
          case D3DCMP_GREATEREQUAL: pass = a >= kRef; break;
          default: pass = true; break;  // off, ALWAYS, or no comparison at all
        }
        // Column 8 * i + 4 in row 4 is well inside quad i. White means the pixel was written,
        // black that the clear colour survived.
        EXPECT_EQ(p[4 * 64 + 8 * i + 4] & 0xFFFFFF, pass ? 0xFFFFFFu : 0u) << "alpha " << a;
      }
    }
  }
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device_->SetPixelShader(nullptr);
  device_->SetVertexShader(nullptr);
  ps->Release();
  vs->Release();
}

TEST_F(D3D9DrawTest, ProgramBlobsReplaceTheStagesAndReadTheirRegisters) {
  std::vector<DWORD> vsBlob = Blob(0,
                                   "#version 330 core\nin vec3 pos;\nuniform vec4 VS_c[2];\n"
                                   "void main() { gl_Position = vec4(pos.xy * VS_c[1].xy, 0.5, 1.0); }\n",
                                   {{2, 0, "pos", "POSITION"}, {4, 0, "VS_c", "2"}});
  // The entry places the PS_c array at register 3, so element 1, the one the program reads, is
  // register c4. The texture is sampled at a fixed point and multiplied in.
  std::vector<DWORD> psBlob = Blob(1,
                                   "#version 330 core\nuniform vec4 PS_c[2];\nuniform sampler2D tex0;\n"
                                   "out vec4 colour;\n"
                                   "void main() { colour = PS_c[1] * texture(tex0, vec2(0.5)); }\n",
                                   {{4, 3, "PS_c", "2"}, {1, 0, "tex0", ""}});
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(vsBlob.data(), &vs), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(psBlob.data(), &ps), D3D_OK);
  // A vertex blob is not a pixel shader.
  IDirect3DPixelShader9* wrong = nullptr;
  // The stage is checked when the shader is created, before any drawing.
  EXPECT_EQ(device_->CreatePixelShader(vsBlob.data(), &wrong), D3DERR_INVALIDCALL);
  // A white texture leaves the product equal to the constant, while a texture that failed to reach
  // the sampler as black would blacken the quad.
  IDirect3DTexture9* t = Texture(0xFFFFFFFFu);
  ASSERT_NE(t, nullptr);
  device_->SetTexture(0, t);
  device_->SetVertexShader(vs);
  device_->SetPixelShader(ps);
  const float vsc[8] = {0, 0, 0, 0, 0.5f, 0.5f, 0, 0};  // c1 halves the quad
  const float psc[8] = {0.5f, 0.25f, 1.0f, 1.0f, 9, 9, 9, 9};  // c3 is PS_c[0], c4 PS_c[1]
  device_->SetVertexShaderConstantF(0, vsc, 2);
  // Each call sends one register, the first four floats only, so the nines stay out of both c3 and
  // c4. The expected colour rounds to 0x8040FF and is compared exactly.
  device_->SetPixelShaderConstantF(3, psc, 1);
  device_->SetPixelShaderConstantF(4, psc, 1);
  Clear(0xFF000000);
  struct V {
    float x, y, z;
  };
  // The corners of the whole target. Halved by c1 they reach 0.5 in clip space, which is columns
  // 16 to 47 and rows 12 to 35.
  V v[4] = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  device_->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  // The middle half of the target, in the register's colour.
  ExpectRect(Pixels(), 16, 12, 48, 36, Pack({0.5, 0.25, 1.0, 1.0}), 0);
  device_->SetVertexShader(nullptr);
  device_->SetPixelShader(nullptr);
  device_->SetTexture(0, nullptr);
  t->Release();
  vs->Release();
  ps->Release();
}

TEST_F(D3D9DrawTest, ReleasedShadersTakeTheirLinkedProgramsWithThem) {
  std::vector<DWORD> vsBlob = Blob(0,
                                   "#version 330 core\nin vec3 pos;\n"
                                   "void main() { gl_Position = vec4(pos, 1.0); }\n",
                                   {{2, 0, "pos", "POSITION"}});
  std::vector<DWORD> psBlob = Blob(1,
                                   "#version 330 core\nuniform vec4 PS_c[1];\nout vec4 colour;\n"
                                   "void main() { colour = PS_c[0]; }\n",
                                   {{4, 0, "PS_c", "1"}});
  struct V {
    float x, y, z;
  };
  // Corners that fill the target both through the vertex program and through the default identity
  // transforms, as this test draws with and without a vertex shader.
  V v[4] = {{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  device_->SetFVF(D3DFVF_XYZ);
  Clear(0xFF000000);
  // A fixed-function draw first: the drawer's own objects are made then.
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  // The baseline is taken after the first draw; taken earlier, the drawer's lasting objects would
  // count as leftovers of the first round.
  const int live = glcore::GlCore_LiveObjects();
  // Repeating shows growth: an object left behind in each round would raise the count further
  // every time.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(vsBlob.data(), &vs), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(psBlob.data(), &ps), D3D_OK);
    device_->SetVertexShader(vs);
    device_->SetPixelShader(ps);
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    device_->SetPixelShaderConstantF(0, colour, 1);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    ExpectRect(Pixels(), 0, 0, 64, 48, Pack({0.0, 1.0, 0.0, 1.0}), 0);
    // Only the vertex shader goes: the pair's program goes with it, the
    // pixel shader stays usable with another partner.
    device_->SetVertexShader(nullptr);
    vs->Release();
    // Draws the pixel shader with fixed-function vertices, a second pairing made while its first
    // partner is already gone. What this links must disappear with the pixel shader below.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    device_->SetPixelShader(nullptr);
    ps->Release();
    // Checked after both releases in every round, so the failing round is named by the trace.
    EXPECT_EQ(glcore::GlCore_LiveObjects(), live) << "a released shader's programs are gone";
  }
}

}  // namespace
