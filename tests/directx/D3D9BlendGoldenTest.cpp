// Golden grid of the Direct3D 9 back end's blend states on the stand-in
// device (headless GL): one quad per blend mode, untextured and textured,
// drawn after Graphics_D3D9_StateCache_ApplyBlendState, each compared within
// +-1 with the colour computed here from the blend rows, the stage sets'
// colour operations and Direct3D 9's blend equation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../platform/D3D9Fixture.h"
#include "KvBackendRecorder.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

using namespace d3d9test;

namespace {

// Channels run from 0 to 1 as doubles, so expected colours are not rounded until Pack. Values may
// leave that range between steps, which is why the formulas call Clamp where a stage's result
// saturates.
struct Col {
  double r, g, b, a;
};
// Takes a packed ARGB value apart: kDiffuse 0xA0C06040 becomes r 192/255 = 0.753, g 96/255 =
// 0.376, b 64/255 = 0.251 and a 160/255 = 0.627.
Col Of(uint32_t c) { return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0}; }
double Sat(double v) { return std::min(1.0, std::max(0.0, v)); }
Col Clamp(Col c) { return {Sat(c.r), Sat(c.g), Sat(c.b), Sat(c.a)}; }
// Mul, Scale and Inv work on red, green and blue and pass on the alpha of their first argument, so
// a caller that wants another alpha has to set it afterwards, as Source does.
Col Mul(Col x, Col y) { return {x.r * y.r, x.g * y.g, x.b * y.b, x.a}; }
Col Scale(Col x, double k) { return {x.r * k, x.g * k, x.b * k, x.a}; }
Col Inv(Col x) { return {1 - x.r, 1 - x.g, 1 - x.b, x.a}; }

// The source colour of a stage set (vertex colour and alpha flags set, the
// texture's alpha unused): stage 0, then the second stage of the set.
Col Source(int set, bool textured, const Col& t, const Col& d) {
  const Col white{1, 1, 1, 1};
  Col c;
  if (!textured) {
    switch (set) {
      // Moves the colour towards white as alpha falls: red 0.753 at alpha 0.627 gives 0.472 +
      // 0.373 = 0.845, and alpha 0 gives white.
      case 1: c = {d.r * d.a + (1 - d.a), d.g * d.a + (1 - d.a), d.b * d.a + (1 - d.a), d.a}; break;
      case 2: c = Inv(d); break;
      case 3: case 6: c = Scale(d, 4); break;
      case 4: c = Scale(d, d.a); break;
      case 5: c = Scale(Inv(d), d.a); break;
      default: c = d; break;
    }
    c = Clamp(c);
    // Set 6 saturates between its two multiplications, as two separate stages do. For kDiffuse red
    // the first gives 3.01, held to 1, and the second 0.627; without the clamp in between the
    // product would be 1.89 and end at 1.
    if (set == 6) c = Clamp(Scale(c, d.a));
    return c;
  }
  switch (set) {
    case 2: case 5: c = Mul(Inv(t), d); break;
    case 3: case 6: c = Scale(Mul(t, d), 4); break;
    default: c = Mul(t, d); break;
  }
  // Mul left the texel's alpha in c, because the texture is its first argument. The expected
  // source carries the vertex alpha, and set 1 below reads it from c.
  c.a = d.a;
  c = Clamp(c);
  if (set == 1) c = Clamp({c.r * c.a + (1 - c.a), c.g * c.a + (1 - c.a), c.b * c.a + (1 - c.a), c.a});
  // The vertex alpha multiplies the clamped colour. Red in set 6 is 0.251 * 0.753 * 4 = 0.756,
  // then times 0.627 = 0.474.
  if (set >= 4) c = Clamp(Scale(c, d.a));
  (void)white;
  return c;
}

double Factor(int f, const Col& s, const Col& d, int ch) {
  // ch picks the channel for the colour factors. For ch 3 they yield the alpha, so SRCCOLOR and
  // SRCALPHA agree there.
  const double sc[4] = {s.r, s.g, s.b, s.a}, dc[4] = {d.r, d.g, d.b, d.a};
  switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return sc[ch];
    case D3DBLEND_INVSRCCOLOR: return 1 - sc[ch];
    case D3DBLEND_SRCALPHA: return s.a;
    case D3DBLEND_INVSRCALPHA: return 1 - s.a;
    case D3DBLEND_DESTALPHA: return d.a;
    case D3DBLEND_INVDESTALPHA: return 1 - d.a;
    case D3DBLEND_DESTCOLOR: return dc[ch];
    case D3DBLEND_INVDESTCOLOR: return 1 - dc[ch];
    default: return 1;
  }
}

// Direct3D 9's blend of s onto d by a row (blending off: s).
Col Blend(const D3D9BlendRow& row, const Col& s, const Col& d) {
  // With blending off the source replaces the destination, alpha included, and the row's factors
  // are not looked at.
  if (!row.blend) return s;
  const double sc[4] = {s.r, s.g, s.b, s.a}, dc[4] = {d.r, d.g, d.b, d.a};
  double out[4];
  for (int ch = 0; ch < 4; ++ch) {
    // The separate fields apply to channel 3 when the row asks for them; otherwise alpha goes
    // through the colour factors and operation too.
    bool alpha = ch == 3 && row.separate;
    int fs = alpha ? row.srcAlpha : row.src, fd = alpha ? row.destAlpha : row.dest, op = alpha ? row.opAlpha : row.op;
    double a = sc[ch] * Factor(fs, s, d, ch), b = dc[ch] * Factor(fd, s, d, ch);
    // Reverse subtraction takes the source from the destination, and negative results stop at 0.
    // With factors SRCALPHA and ONE, source blue 64 at alpha 160 and destination blue 144 give 144
    // - 40 = 104.
    out[ch] = Sat(op == D3DBLENDOP_REVSUBTRACT ? b - a : a + b);
  }
  return {out[0], out[1], out[2], out[3]};
}

uint32_t Pack(const Col& c) {
  // Rounding to the nearest step keeps the expected value in the middle of the one-step tolerance
  // the tests allow.
  auto q = [](double v) { return static_cast<uint32_t>(std::lround(Sat(v) * 255.0)); };
  return q(c.a) << 24 | q(c.r) << 16 | q(c.g) << 8 | q(c.b);
}

class D3D9BlendGoldenTest : public D3D9Test {
 protected:
  void SetUp() override {
    // The base fixture comes first because the lines below use its device_ and object_.
    D3D9Test::SetUp();
    ASSERT_NE(device_, nullptr);
    // The state cache works on these globals rather than on arguments, so their contents are kept
    // here and put back in TearDown.
    savedObjects_ = DirectX;
    savedBackend_ = Backend;
    savedInfo_ = D3D9Device;
    savedDraw_ = D3D9Draw;
    savedShaders_ = GraphicsSystem.shaderSupport;
    DirectX.Device9 = device_;
    DirectX.D3D9Object = object_;
    Backend.kind = KV_BACKEND_SOFTWARE;
    Backend_Recorder = &recorder_;
    // Starts the tests on the texture stages. The pixel shader test expects this to turn to 1 when
    // it creates the shader set.
    GraphicsSystem.shaderSupport = 0;
    D3D9Device.textureBlendStages = 8;
    D3D9Device.tempRegister = 1;
    // The expected colours depend on this capability: with it set, the grids look up row 16 for
    // mode 3.
    D3D9Device.nativeBlendOp = 1;
    D3D9Device.caps.MaxAnisotropy = 1;
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9Draw.alphaTestFunc = -1;
    // Room for 8 columns and 6 rows of 8-pixel cells, 48 quads in one pass. A wider target would
    // also change the 64 in the tests' pixel index.
    target_ = Target(64, 48, D3DFMT_A8R8G8B8);
    ASSERT_NE(target_, nullptr);
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Has to match struct V in Quad field by field: 16 bytes of position with rhw, 4 of colour and
    // 8 of texture coordinates.
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture_->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y) {
      // The four texels are alike, so filtering and the exact sampling point cannot alter the
      // result. Rows are stepped by Pitch because they may be padded beyond 8 bytes.
      for (int x = 0; x < 2; ++x) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &kTexel, 4);
    }
    texture_->UnlockRect(0);
  }
  void TearDown() override {
    if (device_ != nullptr) {
      // The device holds references to bound textures, so they are unbound before the releases
      // below.
      for (DWORD i = 0; i < 8; ++i) device_->SetTexture(i, nullptr);
      for (DWORD i = 0; i < 4; ++i) device_->SetTexture(D3DVERTEXTEXTURESAMPLER0 + i, nullptr);
      device_->SetRenderTarget(0, nullptr);
    }
    SafeRelease(texture_);
    SafeRelease(target_);
    // recorder_ is a member of this fixture, so the global pointer must not outlive it.
    Backend_Recorder = nullptr;
    Backend = savedBackend_;
    DirectX = savedObjects_;
    D3D9Device = savedInfo_;
    D3D9Draw = savedDraw_;
    D3D9State = D3D9StateCache{};
    GraphicsSystem.shaderSupport = savedShaders_;
    D3D9Test::TearDown();
  }
  void Quad(int cell) {
    // Cell 10 lands at x 16, y 8. The quad covers 6 of the cell's 8 pixels each way, which leaves
    // a gap to its neighbours, and the tests sample 3 pixels in, away from the edges.
    float x = static_cast<float>(cell % 8 * 8), y = static_cast<float>(cell / 8 * 8);
    struct V {
      float x, y, z, rhw;
      DWORD c;
      float u, v;
    } v[4] = {{x, y, 0.5f, 1, kDiffuse, 0, 0}, {x + 6, y, 0.5f, 1, kDiffuse, 1, 0},
              {x, y + 6, 0.5f, 1, kDiffuse, 0, 1}, {x + 6, y + 6, 0.5f, 1, kDiffuse, 1, 1}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  }

  // The four channels differ within each constant, so swapped channels show up as a wrong colour.
  static constexpr uint32_t kTexel = 0xC0408020u, kDiffuse = 0xA0C06040u, kDest = 0x70306090u;
  IDirect3DSurface9* target_ = nullptr;
  IDirect3DTexture9* texture_ = nullptr;
  kvtest::BackendRecorder recorder_;
  DirectXObjects savedObjects_;
  BackendSettings savedBackend_;
  D3D9DeviceInfo savedInfo_{};
  D3D9DrawSettings savedDraw_{};
  int32_t savedShaders_ = 0;
};

// The modes of a pass are drawn first and the target is read once afterwards. Each quad has its
// own cell, so it blends with the cleared kDest and not with another mode's result.
TEST_F(D3D9BlendGoldenTest, EveryBlendRowUntexturedAndTextured) {
  for (int textured = 0; textured < 2; ++textured) {
    SCOPED_TRACE(textured ? "textured" : "untextured");
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kDest, 1.0f, 0), D3D_OK);
    // The cell follows the place in this list, not the mode: with 32 left out, mode 33 is drawn in
    // cell 32.
    std::vector<int> modes;
    for (int mode = 0; mode < KV_D3D9_BLEND_ROWS; ++mode) {
      if (mode == 32) continue;  // custom factors: covered by the state-cache tests
      modes.push_back(mode);
    }
    for (size_t i = 0; i < modes.size(); ++i) {
      D3D9Draw.blendMode = modes[i];
      D3D9Draw.blendStale = 1;
      // Source computes its colours for both vertex flags set, so these two lines and Source have
      // to change together.
      D3D9Draw.vertexColour = 1;
      D3D9Draw.vertexAlpha = 1;
      D3D9Draw.mainTexture = textured ? texture_ : nullptr;
      ASSERT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 0, 0), 0) << "mode " << modes[i];
      Quad(static_cast<int>(i));
    }
    std::vector<uint32_t> pixels = Read(target_);
    for (size_t i = 0; i < modes.size(); ++i) {
      int mode = modes[i] == 3 ? 16 : modes[i];  // a device with blend operations subtracts natively
      const D3D9BlendRow* row = Graphics_D3D9_BlendRow(mode);
      Col s = Source(row->stageSet, textured != 0, Of(kTexel), Of(kDiffuse));
      uint32_t want = Pack(Blend(*row, s, Of(kDest)));
      // For i = 10 this is row 8 + 3 and column 16 + 3, index 11 * 64 + 19 = 723.
      uint32_t got = pixels[(i / 8 * 8 + 3) * 64 + i % 8 * 8 + 3];
      bool near = true;
      for (int sh = 0; sh < 32; sh += 8) {
        // Compares byte by byte, since a step of one can carry in the packed value: 0x0100 and
        // 0x00FF differ by 1 as numbers but by 1 and 255 as channels.
        near = near && std::abs(static_cast<int>((got >> sh) & 255) - static_cast<int>((want >> sh) & 255)) <= 1;
      }
      EXPECT_TRUE(near) << "mode " << modes[i] << std::hex << " got " << got << " want " << want;
    }
  }
}

}  // namespace

namespace {

// The same grid with the library's pixel shaders (the base set on the
// stand-in) in place of the texture stages: the same expected colours.
TEST_F(D3D9BlendGoldenTest, EveryBlendRowThroughTheLibraryPixelShaders) {
  D3D9Device.vertexShader20 = D3D9Device.pixelShader20 = 1;
  // The fixture does not keep D3D9ConstTable, so the test copies it here and puts it back at its
  // end.
  D3D9ShaderConstantTable* savedTable = new D3D9ShaderConstantTable(D3D9ConstTable);
  Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 1), 0);
  ASSERT_EQ(Graphics_D3D9_ShaderSet_Create(), 1);
  // SetUp left this at 0, so a 1 shows that creating the set switched shaders on.
  ASSERT_EQ(GraphicsSystem.shaderSupport, 1);
  for (int textured = 0; textured < 2; ++textured) {
    SCOPED_TRACE(textured ? "textured" : "untextured");
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kDest, 1.0f, 0), D3D_OK);
    std::vector<int> modes;
    for (int mode = 0; mode < KV_D3D9_BLEND_ROWS; ++mode) {
      if (mode != 32) modes.push_back(mode);
    }
    for (size_t i = 0; i < modes.size(); ++i) {
      D3D9Draw.blendMode = modes[i];
      D3D9Draw.blendStale = 1;
      D3D9Draw.vertexColour = 1;
      D3D9Draw.vertexAlpha = 1;
      D3D9Draw.mainTexture = textured ? texture_ : nullptr;
      ASSERT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 0, 1), 0) << "mode " << modes[i];
      // Without this check the texture stages could draw the mode, and as their colours are the
      // same the comparison would still pass.
      ASSERT_NE(D3D9State.pixelShader, nullptr) << "mode " << modes[i];
      Quad(static_cast<int>(i));
    }
    std::vector<uint32_t> pixels = Read(target_);
    for (size_t i = 0; i < modes.size(); ++i) {
      int mode = modes[i] == 3 ? 16 : modes[i];
      const D3D9BlendRow* row = Graphics_D3D9_BlendRow(mode);
      // The row's stage set selects the formula here too: the shaders must reproduce the stage
      // results, clamps included.
      Col s = Source(row->stageSet, textured != 0, Of(kTexel), Of(kDiffuse));
      uint32_t want = Pack(Blend(*row, s, Of(kDest)));
      uint32_t got = pixels[(i / 8 * 8 + 3) * 64 + i % 8 * 8 + 3];
      bool near = true;
      for (int sh = 0; sh < 32; sh += 8) {
        near = near && std::abs(static_cast<int>((got >> sh) & 255) - static_cast<int>((want >> sh) & 255)) <= 1;
      }
      EXPECT_TRUE(near) << "mode " << modes[i] << std::hex << " got " << got << " want " << want;
    }
  }
  // The order is unbind, shut down, then restore, so the shutdown still runs on the table this
  // test set up.
  Graphics_D3D9_StateCache_ClearPixelShader(0);
  Graphics_D3D9_ShutDown();
  D3D9ConstTable = *savedTable;
  delete savedTable;
}

// ---- blend images: cross-fade, wipe and alpha mask on the texture stages

// Direct3D 9's texture-stage equations over the stage records the state
// cache sent, each stage's texel the one of the texture bound to it.
struct StageInputs {
  Col diffuse, specular, factor;
  // Indexed by stage number, like the texture bindings; RunStages reads the first 8.
  Col texel[16];
};

double Channel(const Col& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

// Resolves one D3DTA argument: the low bits choose the source, then the modifier bits change it,
// so with both modifiers the result is 1 - alpha in every channel. The default branch takes
// D3DTA_CURRENT and also a -1 that marks an unused argument, whose value the select operations
// then ignore.
Col Argument(int arg, const StageInputs& in, const Col& current, int stage) {
  Col v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = in.diffuse; break;
    case D3DTA_SPECULAR: v = in.specular; break;
    case D3DTA_TFACTOR: v = in.factor; break;
    case D3DTA_TEXTURE: v = in.texel[stage]; break;
    default: v = current; break;
  }
  if (arg & D3DTA_COMPLEMENT) v = {1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
  if (arg & D3DTA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
  return v;
}

double Operate(int op, double a1, double a2, double blendAlpha) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return Sat(2 * a1 * a2);
    case D3DTOP_MODULATE4X: return Sat(4 * a1 * a2);
    case D3DTOP_ADD: return Sat(a1 + a2);
    case D3DTOP_SUBTRACT: return Sat(a1 - a2);
    case D3DTOP_BLENDFACTORALPHA:
    // The weight belongs to the first argument: a1 0.8, a2 0.4 and weight 0.25 give 0.2 + 0.3 =
    // 0.5.
    case D3DTOP_BLENDCURRENTALPHA: return a1 * blendAlpha + a2 * (1 - blendAlpha);
    default: return a1;
  }
}

// Runs the cascade from the records in D3D9State, so the comparison shows whether the device draws
// what the cache recorded. The table entries themselves are checked by
// StageTableEntriesFollowTheirRules.
Col RunStages(const StageInputs& in) {
  Col current = in.diffuse;
  for (int i = 0; i < 8; ++i) {
    const D3D9StageRecord& r = D3D9State.stages[i];
    // The first disabled colour operation ends the cascade, whatever later records hold.
    if (r.colourOp == D3DTOP_DISABLE) break;
    Col c1 = Argument(r.colourArg1, in, current, i), c2 = Argument(r.colourArg2, in, current, i);
    Col a1 = Argument(r.alphaArg1, in, current, i), a2 = Argument(r.alphaArg2, in, current, i);
    // Both weights use the alpha entering the stage, so they are read before current is replaced.
    double blendAlpha = r.colourOp == D3DTOP_BLENDFACTORALPHA ? in.factor.a : current.a;
    double blendAlphaA = r.alphaOp == D3DTOP_BLENDFACTORALPHA ? in.factor.a : current.a;
    Col next;
    next.r = Operate(r.colourOp, c1.r, c2.r, blendAlpha);
    next.g = Operate(r.colourOp, c1.g, c2.g, blendAlpha);
    next.b = Operate(r.colourOp, c1.b, c2.b, blendAlpha);
    next.a = r.alphaOp == D3DTOP_DISABLE ? current.a : Operate(r.alphaOp, a1.a, a2.a, blendAlphaA);
    current = Clamp(next);
  }
  return current;
}

bool AlphaPasses(double alpha) {
  if (!D3D9State.alphaTestEnable) return true;
  // Compares in 8-bit steps, the scale of alphaRef: alpha 0.5 rounds to 128 and passes
  // GREATEREQUAL against 128.
  const int a = static_cast<int>(std::lround(alpha * 255)), ref = D3D9State.alphaRef;
  switch (D3D9State.alphaFunc) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < ref;
    case D3DCMP_EQUAL: return a == ref;
    case D3DCMP_LESSEQUAL: return a <= ref;
    case D3DCMP_GREATER: return a > ref;
    case D3DCMP_NOTEQUAL: return a != ref;
    case D3DCMP_GREATEREQUAL: return a >= ref;
    default: return true;
  }
}

// The blend the state cache holds (not a row: blend images adjust it).
Col CachedBlend(const Col& s, const Col& d) {
  const D3D9StateCache& c = D3D9State;
  // Filled by position, so a change in the field order of D3D9BlendRow has to be followed here.
  // The zeros go to fields that Blend does not read.
  D3D9BlendRow row{c.srcBlend, c.destBlend, c.blendOp, c.srcBlendAlpha, c.destBlendAlpha, c.blendOpAlpha,
                   0,          c.alphaBlendEnable, c.separateAlphaEnable, 0, 0};
  return Blend(row, s, d);
}

TEST_F(D3D9BlendGoldenTest, CrossFadeWipeAndAlphaMaskOnTheStages) {
  // White specular is neutral in the wipe stage that multiplies alpha by D3DTA_SPECULAR.
  static constexpr uint32_t kBlendTexel = 0x9050C0A0u, kSpecular = 0xFFFFFFFFu;
  IDirect3DTexture9* blend = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &blend, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(blend->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &kBlendTexel, 4);
  }
  blend->UnlockRect(0);
  // Replaces SetUp's format to match the 40-byte vertex below: the wipe reads the specular colour,
  // and stages with coordinate index 1 read the second coordinate set.
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
  // One blend mode of each stage set that has blend-image stages.
  const int kModes[] = {1, 10, 12, 17, 20, 21};
  struct Kind {
    const char* name;
    // blendTextureKind counts these kinds from 0, while the stage table numbers the same kinds 1
    // to 3 and keeps 0 for a single texture.
    int kind, ratio, border, range;
  } kinds[] = {{"cross-fade", 0, 96, 0, 0}, {"wipe", 1, 0, 128, 64}, {"alpha mask", 2, 0, 0, 0}};
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kDest, 1.0f, 0), D3D_OK);
  struct Expect {
    int cell;
    uint32_t want;
    std::string what;
  };
  // Expected colours are worked out right after each draw, because they depend on the cached state
  // and bindings that the next mode overwrites. The pixels are read once at the end.
  std::vector<Expect> expects;
  int cell = 0;
  for (const Kind& k : kinds) {
    for (int mode : kModes) {
      D3D9Draw.blendMode = mode;
      D3D9Draw.blendStale = 1;
      D3D9Draw.vertexColour = 1;
      D3D9Draw.vertexAlpha = 1;
      D3D9Draw.mainTexture = texture_;
      D3D9Draw.blendTexture = blend;
      D3D9Draw.blendTextureKind = k.kind;
      D3D9Draw.blendRatio = k.ratio;
      D3D9Draw.wipeBorder = k.border;
      D3D9Draw.wipeRange = k.range;
      // Forcing sends every stage state (the cache does not know the
      // device's defaults here: no device initialisation ran).
      D3D9State.forceRefresh = 1;
      ASSERT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 0, 0), 0) << k.name << " mode " << mode;
      D3D9State.forceRefresh = 0;
      float x = static_cast<float>(cell % 8 * 8), y = static_cast<float>(cell / 8 * 8);
      struct V {
        float x, y, z, rhw;
        DWORD c, s;
        float u0, v0, u1, v1;
      } v[4] = {{x, y, 0.5f, 1, kDiffuse, kSpecular, 0, 0, 0, 0},
                {x + 6, y, 0.5f, 1, kDiffuse, kSpecular, 1, 0, 1, 0},
                {x, y + 6, 0.5f, 1, kDiffuse, kSpecular, 0, 1, 0, 1},
                {x + 6, y + 6, 0.5f, 1, kDiffuse, kSpecular, 1, 1, 1, 1}};
      ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
      StageInputs in{Of(kDiffuse), Of(kSpecular), Of(D3D9State.textureFactor), {}};
      for (int i = 0; i < 16; ++i) {
        IDirect3DBaseTexture9* bound = nullptr;
        device_->GetTexture(static_cast<DWORD>(i), &bound);
        // A stage with neither texture bound counts as opaque white. GetTexture adds a reference,
        // hence the Release that follows.
        in.texel[i] = bound == blend ? Of(kBlendTexel) : bound == texture_ ? Of(kTexel) : Col{1, 1, 1, 1};
        if (bound != nullptr) bound->Release();
      }
      Col s = RunStages(in);
      // A pixel that fails the alpha test is not written, so the cleared colour stays.
      uint32_t want = AlphaPasses(s.a) ? Pack(CachedBlend(s, Of(kDest))) : kDest;
      expects.push_back({cell, want, std::string(k.name) + " mode " + std::to_string(mode)});
      ++cell;
    }
  }
  std::vector<uint32_t> pixels = Read(target_);
  for (const Expect& e : expects) {
    uint32_t got = pixels[(e.cell / 8 * 8 + 3) * 64 + e.cell % 8 * 8 + 3];
    bool near = true;
    for (int sh = 0; sh < 32; sh += 8) {
      near = near && std::abs(static_cast<int>((got >> sh) & 255) - static_cast<int>((e.want >> sh) & 255)) <= 1;
    }
    EXPECT_TRUE(near) << e.what << std::hex << " got " << got << " want " << e.want;
  }
  // The blend texture belongs to this test, so the global pointer and the stage bindings are
  // dropped before it is released.
  D3D9Draw.blendTexture = nullptr;
  for (DWORD i = 0; i < 8; ++i) device_->SetTexture(i, nullptr);
  SafeRelease(blend);
}

}  // namespace
