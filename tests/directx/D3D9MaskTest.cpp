// The Direct3D 9 mask layer on the stand-in device (headless GL): the mask
// screen surface bound while masking is effective, an ImageMagick-made PNG
// drawn into it and composited onto the back buffer through the mask bytes
// (reverse 0 and 1), compared exactly with the mask rule over the unmasked
// draw and the old target; a mask graph's alpha (fixed function) and red
// channel (pixel shader) as a soft mask within 2, falling back to the bytes
// once the graph is deleted; A1R5G5B5 as the alpha format; power-of-two
// texture sizes; growth carrying the drawing over; a device loss rebuilding
// an empty mask that still masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../platform/D3D9Fixture.h"
#include "KvCommandOutput.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9Mask.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvMask.h"
#include "KvTempDir.h"

using namespace d3d9test;

namespace {

// Each test runs the library's mask code against globals that the fixture has pointed at the test
// device. The usual path is to open the mask screen, fill its bytes or attach a graph, restore the
// old picture with PutOld, and call DrawSprite, which brackets one draw between
// Mask_PrepareBeforeDraw and Mask_CompositeAfterDraw. The target is then read back and compared
// with a picture computed on the CPU from old_, sprite_ and the mask bytes. Since a composite
// changes the target, PutOld has to come first whenever the expected picture starts from old_.
constexpr int kMask9W = 40, kMask9H = 24, kSprite9W = 16, kSprite9H = 12;

// Signed channels, so that differences can go negative. Alpha is left out because the usual back
// buffer is X8R8G8B8, where that byte carries no meaning.
struct Mask9Rgb {
  int r, g, b;
};
// For example, 0xFF806040 gives r 128, g 96, b 64.
Mask9Rgb Mask9Unpack(uint32_t c) { return {static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255)}; }

// The mask graph the graph tests register and its texture.
int g_mask9Graph = 0;
IDirect3DTexture9* g_mask9GraphTexture = nullptr;
// Installed as Graphics_D3D9_Mask_GraphTexture. It answers only for the registered graph and
// returns -1 otherwise. No reference is added to the texture handed out; the fixture's own is
// released in TearDown.
int Mask9StandInGraphTexture(int graph, IDirect3DBaseTexture9** texture, int* width, int* height) {
  if (graph != g_mask9Graph || g_mask9GraphTexture == nullptr) return -1;
  *texture = g_mask9GraphTexture;
  *width = kMask9W;
  *height = kMask9H;
  return 0;
}
// The graph records own nothing in these tests, as the texture lives in g_mask9GraphTexture, so
// creating and destroying a record has no work to do.
void Mask9InitRecord(HandleHeader*) {}
int Mask9TermRecord(HandleHeader*) { return 0; }

// Members prefixed saved hold the library globals as they were before the test. D3D9State and
// MaskSystem have no such copy: SetUp starts both from a fresh value, and TearDown resets
// D3D9State again.
class D3D9MaskTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_NE(device_, nullptr);
    // These copies must be taken before the first assignment below, or TearDown would put the
    // test's own values back.
    savedObjects_ = DirectX;
    savedBackend_ = Backend;
    savedInfo_ = D3D9Device;
    savedDraw_ = D3D9Draw;
    savedGraphics_ = GraphicsSystem;
    savedPresent_ = D3D9Present;
    DirectX.Device9 = device_;
    DirectX.D3D9Object = object_;
    Backend.kind = KV_BACKEND_D3D9;
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9Draw.alphaTestFunc = -1;
    D3D9Device.textureBlendStages = 8;
    D3D9Device.tempRegister = 1;
    D3D9Device.nativeBlendOp = 1;
    D3D9Device.caps.MaxAnisotropy = 1;
    D3D9Device.backBufferFormat = D3DFMT_X8R8G8B8;
    // Tests that need other mask formats overwrite these two before the mask surfaces are created.
    D3D9Device.maskColorFormat = D3DFMT_X8R8G8B8;
    D3D9Device.maskAlphaFormat = D3DFMT_A8R8G8B8;
    D3D9Device.depthBuffer = nullptr;
    D3D9Present.subBackBuffer = nullptr;
    back_ = Target(kMask9W, kMask9H, D3DFMT_X8R8G8B8);
    ASSERT_NE(back_, nullptr);
    D3D9Device.backBuffer = back_;
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Bound through the cache rather than on the device, so that D3D9State.renderTargets[0]
    // matches the real binding; the tests check that entry.
    Graphics_D3D9_StateCache_BindRenderTarget(back_, 0);
    // The cache and the device agree on every stage (as after the device's
    // base state): all stages off, coordinate set 0, no textures.
    D3D9BlendDescription off{};
    off.alphaFunc = D3DCMP_ALWAYS;
    off.textureFactor = 0xFFFFFFFFu;
    off.srcBlend = D3DBLEND_ONE;
    off.destBlend = D3DBLEND_ZERO;
    off.blendOp = off.blendOpAlpha = D3DBLENDOP_ADD;
    off.srcBlendAlpha = D3DBLEND_ONE;
    off.destBlendAlpha = D3DBLEND_ZERO;
    // The cache was reset above without touching the device, so its entries prove nothing about
    // the real state. The counter is raised for this one call and lowered again, so later draws
    // use the cache normally.
    D3D9State.forceRefresh++;
    Graphics_D3D9_StateCache_ApplyUserBlend(&off, 0, 0, 0);
    D3D9State.forceRefresh--;
    GraphicsSystemState& g = GraphicsSystem;
    g.hardwareRendering = 1;
    g.userScreenDirect = 0;
    // Starts off; the graph test turns it on by creating the shader set.
    g.shaderSupport = 0;
    g.shadowMapDrawing = 0;
    // Screen, target and draw area share one size, so mask bytes, target pixels and old_ line up
    // one to one.
    g.screenWidth = g.targetWidth = kMask9W;
    g.screenHeight = g.targetHeight = kMask9H;
    g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
    g.drawArea = RECT{0, 0, kMask9W, kMask9H};
    MaskSystem = MaskSystemState{};
    ASSERT_EQ(Mask_Initialize(), 0);
    // The graph kind has to be registered before NewHandle can make the mask graph.
    ASSERT_EQ(InitHandleKind(KV_HANDLE_KIND_GRAPH, sizeof(HandleHeader) + 64, 16, Mask9InitRecord, Mask9TermRecord,
                             nullptr, u"Graph"),
              0);
    Graphics_D3D9_Mask_GraphTexture = Mask9StandInGraphTexture;
    // The old target: a gradient. The sprite: ImageMagick's plasma, as read back.
    for (int y = 0; y < kMask9H; ++y)
      for (int x = 0; x < kMask9W; ++x) old_.push_back(0xFF000000u | (x * 6) << 16 | (y * 10) << 8 | 0x40);
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvd3d9mask");
    const std::string png = dir_->Path() + "/sprite.png";
    // The fixed seed keeps the plasma repeatable. The pixels are read back from the PNG instead of
    // being assumed, and the convert program must be on the path.
    ASSERT_EQ(std::system(("convert -seed 5 -size 16x12 plasma: -depth 8 PNG24:" + png).c_str()), 0);
    const std::string raw = kvtest::CommandOutput("convert " + png + " -depth 8 rgba:-");
    // 16 x 12 x 4 = 768 bytes. A failed conversion stops here, before the loop reads past the end
    // of a short string.
    ASSERT_EQ(raw.size(), static_cast<size_t>(kSprite9W * kSprite9H * 4));
    for (size_t i = 0; i < raw.size(); i += 4) {
      const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i;
      // Packs the RGBA bytes as A8R8G8B8 with alpha forced to 255: bytes 12 34 56 (hex) become
      // 0xFF123456.
      sprite_.push_back(0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
    ASSERT_EQ(device_->CreateTexture(kSprite9W, kSprite9H, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &spriteTexture_,
                                     nullptr),
              D3D_OK);
    Fill(spriteTexture_, kSprite9W, kSprite9H, sprite_);
    // UpdateSurface takes its source from system memory and needs both surfaces in one format, so
    // this one matches back_.
    offscreen_ = Surface(kMask9W, kMask9H, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM);
    PutOld();
  }
  void TearDown() override {
    // Mask and handle clean-up runs while the globals still refer to this test's device; they are
    // restored only further down.
    Mask_Terminate();
    TermHandleKind(KV_HANDLE_KIND_GRAPH);
    Graphics_D3D9_Mask_GraphTexture = savedGraphTexture_;
    g_mask9Graph = 0;
    SafeRelease(g_mask9GraphTexture);
    // TearDown also runs when SetUp stopped on a null device. Clearing the bindings drops the
    // device's references before the objects are released.
    if (device_ != nullptr) {
      for (DWORD i = 0; i < 8; ++i) device_->SetTexture(i, nullptr);
      device_->SetPixelShader(nullptr);
      device_->SetRenderTarget(0, nullptr);
    }
    Graphics_D3D9_ShaderSet_Release();
    SafeRelease(offscreen_);
    SafeRelease(spriteTexture_);
    SafeRelease(back_);
    Backend = savedBackend_;
    DirectX = savedObjects_;
    D3D9Device = savedInfo_;
    D3D9Draw = savedDraw_;
    D3D9Present = savedPresent_;
    GraphicsSystem = savedGraphics_;
    D3D9State = D3D9StateCache{};
    D3D9Test::TearDown();
  }

  // Copies row by row because the texture's pitch can be larger than w * 4 bytes. px must hold w *
  // h pixels, tightly packed.
  static void Fill(IDirect3DTexture9* texture, int w, int h, const std::vector<uint32_t>& px) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < h; ++y) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &px[y * w], w * 4);
    texture->UnlockRect(0);
  }
  // The old target into the back buffer (or another target, through a
  // system-memory surface of its format).
  void PutOld(IDirect3DSurface9* staging = nullptr, IDirect3DSurface9* target = nullptr) {
    // Without a staging surface both arguments are replaced, so a target given alone would be
    // ignored.
    if (staging == nullptr) staging = offscreen_, target = back_;
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(staging->LockRect(&locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < kMask9H; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &old_[y * kMask9W], kMask9W * 4);
    staging->UnlockRect();
    // UpdateSurface goes directly to the device. Draws still queued in the library have to be
    // issued first, or they would land on top of the restored picture.
    Graphics_D3D9_FlushQueuedDraws();
    ASSERT_EQ(device_->UpdateSurface(staging, nullptr, target, nullptr), D3D_OK);
  }
  // A chequer over the left half and a block of assorted bytes; the bytes.
  static std::vector<uint8_t> ChequerAndBlock() {
    // The tile mixes 0 with both 1 and 255, so a rule that looked at only some bits of a byte
    // would show up.
    const uint8_t chequer[4] = {255, 0, 0, 1};
    EXPECT_EQ(TileMaskDataOnScreen(0, 0, 20, kMask9H, 2, 2, chequer), 0);
    std::vector<uint8_t> block(8 * 6);
    // The product wraps modulo 256 (i = 7 gives 259, stored as 3). As 37 is odd, only i = 0 yields
    // a zero byte among the 48.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37);
    EXPECT_EQ(DrawMaskDataAt(22, 4, 8, 6, block.data(), 2), 0);
    // The bytes are read back from the mask store, so expectations follow what it really holds
    // after both writes.
    return Bytes();
  }
  // One bracketed draw of the sprite at (x, y) into the bound target (the mask
  // screen surface while masking is effective), through the state cache.
  void DrawSprite(int x0, int y0) {
    // Each bracket call gets its own rectangle, so a change made to one cannot reach the other.
    RECT before{x0, y0, x0 + kSprite9W, y0 + kSprite9H}, after = before;
    Mask_PrepareBeforeDraw(&before);
    // Proves the draw is being redirected. The helper is therefore usable only while masking is
    // effective.
    ASSERT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
    D3D9BlendDescription desc{};
    desc.alphaFunc = D3DCMP_ALWAYS;
    desc.textureFactor = 0xFFFFFFFFu;
    desc.srcBlend = desc.destBlend = desc.blendOp = -1;
    desc.srcBlendAlpha = desc.destBlendAlpha = desc.blendOpAlpha = -1;
    desc.stageCount = 2;
    // Stage 0 passes the texture's colour and alpha through unchanged and stage 1 ends the chain,
    // so the sprite's exact values reach the target.
    desc.stages[0] = {reinterpret_cast<uint64_t>(spriteTexture_), 0, -1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1,
                      D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
    desc.stages[1] = {0, 0, -1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                      D3DTOP_DISABLE};
    Graphics_D3D9_StateCache_ApplyUserBlend(&desc, 0, 0, 0);
    Graphics_D3D9_StateCache_UseFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    struct V {
      float x, y, z, rhw, u, v;
    };
    // Direct3D 9 puts pixel centres at whole coordinates, so the quad is shifted by half a pixel
    // to map texels one to one. With x0 = 12 it spans 11.5 to 27.5, and pixel 12 samples u = 0.5 /
    // 16, the centre of texel 0. Without the shift, samples would fall on texel borders and exact
    // comparison would fail.
    const float l = x0 - 0.5f, t = y0 - 0.5f, r = l + kSprite9W, b = t + kSprite9H;
    const V quad[4] = {{l, t, 0, 1, 0, 0}, {r, t, 0, 1, 1, 0}, {l, b, 0, 1, 0, 1}, {r, b, 0, 1, 1, 1}};
    Graphics_D3D9_EnsureSceneBegun();
    ASSERT_EQ(D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    // The composite runs inside the same scene as the draw; the scene is ended only afterwards.
    Mask_CompositeAfterDraw(&after);
    Graphics_D3D9_EnsureSceneEnded();
  }
  // The expected picture with no mask at all. There is no clipping, so the sprite must fit: at
  // (12, 6) it ends at column 28 and row 18 of 40 x 24.
  std::vector<uint32_t> Unmasked(int x0, int y0) const {
    std::vector<uint32_t> out = old_;
    for (int y = 0; y < kSprite9H; ++y)
      for (int x = 0; x < kSprite9W; ++x) out[(y0 + y) * kMask9W + x0 + x] = sprite_[y * kSprite9W + x];
    return out;
  }
  static std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> out;
    // Rows in the store are MaskSystem.pitch apart, which need not equal the width. The result is
    // packed, so index y * 40 + x addresses the same pixel as in old_.
    for (int y = 0; y < kMask9H; ++y)
      for (int x = 0; x < kMask9W; ++x) out.push_back(MaskSystem.bytes[static_cast<size_t>(y) * MaskSystem.pitch + x]);
    return out;
  }
  // Counts pixels, not channels: one with three wrong channels adds 1. got must be at least as
  // long as want, and a tolerance of 0 asks for equality.
  static int CountDifferent(const std::vector<uint32_t>& got, const std::vector<Mask9Rgb>& want, int tolerance) {
    int bad = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const Mask9Rgb a = Mask9Unpack(got[i]), &b = want[i];
      bad += std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance || std::abs(a.b - b.b) > tolerance;
    }
    return bad;
  }
  static std::vector<Mask9Rgb> Rgb(const std::vector<uint32_t>& px) {
    std::vector<Mask9Rgb> out;
    for (uint32_t c : px) out.push_back(Mask9Unpack(c));
    return out;
  }
  // The mask rule: the drawn pixel where the byte lets it through.
  std::vector<Mask9Rgb> ByRule(const std::vector<uint8_t>& bytes, int reverse, bool (*zero)(uint8_t)) const {
    // The position is fixed, so this rule fits only tests that call DrawSprite(12, 6).
    const std::vector<uint32_t> unmasked = Unmasked(12, 6);
    std::vector<Mask9Rgb> want;
    for (size_t i = 0; i < old_.size(); ++i) {
      // The predicate decides what counts as a zero byte once the alpha format has stored it. With
      // Mask9ByteZero, a byte of 1 keeps the old pixel at reverse 0 and shows the sprite at
      // reverse 1.
      const bool through = reverse ? !zero(bytes[i]) : zero(bytes[i]);
      want.push_back(Mask9Unpack(through ? unmasked[i] : old_[i]));
    }
    return want;
  }

  IDirect3DSurface9* back_ = nullptr;
  IDirect3DSurface9* offscreen_ = nullptr;
  IDirect3DTexture9* spriteTexture_ = nullptr;
  // Row by row, 32 bits per pixel as 0xAARRGGBB. Both are the source of every expected picture, so
  // a test that edits sprite_ must also upload it again.
  std::vector<uint32_t> old_, sprite_;
  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  DirectXObjects savedObjects_;
  BackendSettings savedBackend_;
  D3D9DeviceInfo savedInfo_{};
  D3D9DrawSettings savedDraw_{};
  GraphicsSystemState savedGraphics_;
  D3D9PresentState savedPresent_{};
  int (*savedGraphTexture_)(int, IDirect3DBaseTexture9**, int*, int*) = Graphics_D3D9_Mask_GraphTexture;
};

bool Mask9ByteZero(uint8_t b) { return b == 0; }
// The rule for a one-bit alpha: 127 counts as zero and 128 does not.
bool Mask9HighBitZero(uint8_t b) { return b < 128; }

TEST_F(D3D9MaskTest, DrawLandsOnlyWhereTheMaskBytesLetItThrough) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_NE(D3D9Mask.screenSurface, nullptr);
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  // The 40 x 24 screen is rounded up to the next powers of two, 64 x 32.
  EXPECT_EQ(D3D9Mask.textureWidth, 64);
  EXPECT_EQ(D3D9Mask.textureHeight, 32);
  const std::vector<uint8_t> bytes = ChequerAndBlock();
  for (int reverse = 0; reverse < 2; ++reverse) {
    // The previous round left its composite in the back buffer, so each direction starts from the
    // old picture again.
    PutOld();
    SetMaskReversed(reverse);
    DrawSprite(12, 6);
    EXPECT_EQ(CountDifferent(Read(back_), ByRule(bytes, reverse, Mask9ByteZero), 0), 0) << "reverse " << reverse;
  }
  // All bytes set: the target stays as it was.
  SetMaskReversed(0);
  PutOld();
  // The loop ended with the mask reversed, in which case set bytes would let the sprite through;
  // that is why reverse went back to 0 first.
  ASSERT_EQ(ClearMaskScreen(1), 0);
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_), Rgb(old_), 0), 0);
  // Masking off binds the back buffer again.
  ASSERT_EQ(Mask_EnableScreen(0), 0);
  EXPECT_EQ(D3D9State.renderTargets[0], back_);
}

// Clearing the draw target while masked clears the real target (the whole
// of it or a rectangle), not the mask screen, and leaves the mask screen
// bound: the next draw is still composited through the bytes.
TEST_F(D3D9MaskTest, ClearingTheDrawTargetWhileMaskedClearsTheRealTarget) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  const uint8_t chequer[4] = {255, 0, 0, 1};
  ASSERT_EQ(TileMaskDataOnScreen(0, 0, kMask9W, kMask9H, 2, 2, chequer), 0);
  const std::vector<uint8_t> bytes = Bytes();
  GraphicsSystemState& g = GraphicsSystem;
  // Three different channel values, so that swapped channels in the clear would be noticed.
  g.backgroundRed = 0x21, g.backgroundGreen = 0x43, g.backgroundBlue = 0x65, g.backgroundAlpha = 0xFF;
  const uint32_t background = 0xFF214365u;
  // What the mask screen held before: the clear must not touch it.
  RECT whole{0, 0, kMask9W, kMask9H};
  ASSERT_EQ(Mask_PrepareBeforeDraw(&whole), 0);
  // No composite follows this prepare call to close the bracket, so the nesting count is put back
  // by hand.
  MaskSystem.nesting = 0;
  const std::vector<uint32_t> maskScreen = Read(D3D9Mask.screenSurface);
  Graphics_D3D9_ClearTarget(nullptr);
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  EXPECT_EQ(CountDifferent(Read(back_), Rgb(std::vector<uint32_t>(old_.size(), background)), 0), 0);
  // Compared in full, alpha included: the clear must not change a single bit of the mask screen.
  EXPECT_EQ(Read(D3D9Mask.screenSurface), maskScreen);
  // A rectangle: only it is cleared.
  PutOld();
  // Right and bottom are exclusive, so 12 x 8 = 96 pixels take the background and the rest keep
  // the gradient.
  const RECT r{5, 3, 17, 11};
  Graphics_D3D9_ClearTarget(&r);
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  std::vector<uint32_t> want = old_;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) want[y * kMask9W + x] = background;
  EXPECT_EQ(CountDifferent(Read(back_), Rgb(want), 0), 0);
  // Still masked.
  PutOld();
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_), ByRule(bytes, 0, Mask9ByteZero), 0), 0);
}

// Into a target with an alpha channel, the pixels the mask lets through get
// the drawn alpha, the others keep theirs (all four channels exact).
TEST_F(D3D9MaskTest, ATargetWithAlphaGetsTheDrawnAlphaWhereTheMaskLetsThrough) {
  IDirect3DSurface9* target = Target(kMask9W, kMask9H, D3DFMT_A8R8G8B8);
  IDirect3DSurface9* staging = Surface(kMask9W, kMask9H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(staging, nullptr);
  // The back buffer global, the cached binding and the mask colour format must all switch to the
  // alpha target together, before the mask screen is opened.
  D3D9Device.backBuffer = target;
  Graphics_D3D9_StateCache_BindRenderTarget(target, 0);
  D3D9Device.maskColorFormat = D3DFMT_A8R8G8B8;
  D3D9Device.caps.PrimitiveMiscCaps |= D3DPMISCCAPS_SEPARATEALPHABLEND;
  D3D9Draw.targetHasAlpha = 1;
  // Alpha in the sprite and in the old target, 0 and 255 among the values.
  for (int y = 0; y < kSprite9H; ++y)
    for (int x = 0; x < kSprite9W; ++x) {
      uint32_t& p = sprite_[y * kSprite9W + x];
      // Runs through both extremes: (0, 0) gives 0 and (15, 0) gives 255.
      p = (p & 0xFFFFFFu) | static_cast<uint32_t>((x * 17 + y * 40) & 255) << 24;
    }
  // The texture still holds the opaque pixels from SetUp. Without this upload the draw would not
  // match what Unmasked predicts.
  Fill(spriteTexture_, kSprite9W, kSprite9H, sprite_);
  for (int y = 0; y < kMask9H; ++y)
    for (int x = 0; x < kMask9W; ++x) {
      uint32_t& p = old_[y * kMask9W + x];
      // Here (33, 2) wraps from 256 to 0 and (36, 0) gives 255.
      p = (p & 0xFFFFFFu) | static_cast<uint32_t>((x * 7 + y * 11 + 3) & 255) << 24;
    }
  ASSERT_EQ(OpenMaskScreen(), 0);
  const std::vector<uint8_t> bytes = ChequerAndBlock();
  const std::vector<uint32_t> unmasked = Unmasked(12, 6);
  for (int reverse = 0; reverse < 2; ++reverse) {
    PutOld(staging, target);
    SetMaskReversed(reverse);
    DrawSprite(12, 6);
    const std::vector<uint32_t> got = Read(target);
    int bad = 0;
    std::string report;
    for (size_t i = 0; i < old_.size(); ++i) {
      const bool through = reverse ? bytes[i] != 0 : bytes[i] == 0;
      const uint32_t want = through ? unmasked[i] : old_[i];
      // The count rises only on a mismatch, and just the first four are written to the report, to
      // keep a total failure readable.
      if (got[i] != want && ++bad <= 4)
        report += " (" + std::to_string(i % kMask9W) + "," + std::to_string(i / kMask9W) + ") got " +
                  std::to_string(got[i]) + " want " + std::to_string(want);
    }
    EXPECT_EQ(bad, 0) << "reverse " << reverse << report;
  }
  // The mask is shut down and the global points at back_ again before the target goes, so neither
  // is left using a released surface. TearDown calls Mask_Terminate a second time.
  Mask_Terminate();
  D3D9Device.backBuffer = back_;
  SafeRelease(staging);
  SafeRelease(target);
}

TEST_F(D3D9MaskTest, SixteenBitAlphaFormatKeepsOnlyTheHighBit) {
  D3D9Device.maskAlphaFormat = D3DFMT_A1R5G5B5;
  ASSERT_EQ(OpenMaskScreen(), 0);
  std::vector<uint8_t> block(kMask9W * kMask9H);
  // Runs of three pixels alternate between 100 and 200. Both are nonzero but lie on either side of
  // 128, so a rule that blocked on any nonzero byte would give a different picture.
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i / 3) % 2 ? 200 : 100;
  ASSERT_EQ(DrawMaskDataAt(0, 0, kMask9W, kMask9H, block.data(), 0), 0);
  PutOld();
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_), ByRule(Bytes(), 0, Mask9HighBitZero), 0), 0);
}

TEST_F(D3D9MaskTest, MaskGraphChannelsBlendSoftlyAndADeletedGraphFallsBackToTheBytes) {
  // Both flags are set before the shader set is created, and the assertion below confirms that
  // shader support is then on.
  D3D9Device.vertexShader20 = D3D9Device.pixelShader20 = 1;
  ASSERT_EQ(Graphics_D3D9_ShaderSet_Create(), 1);
  ASSERT_EQ(GraphicsSystem.shaderSupport, 1);
  ASSERT_EQ(OpenMaskScreen(), 0);
  // Alpha rises down the rows from 0 to 255 and red rises across the columns from 0 to 251. As the
  // ramps run in different directions, reading the wrong channel gives a clearly wrong picture.
  std::vector<uint32_t> graph;
  for (int y = 0; y < kMask9H; ++y)
    for (int x = 0; x < kMask9W; ++x)
      graph.push_back(static_cast<uint32_t>(y * 255 / (kMask9H - 1)) << 24 | static_cast<uint32_t>(x * 251 / (kMask9W - 1)) << 16);
  ASSERT_EQ(device_->CreateTexture(kMask9W, kMask9H, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &g_mask9GraphTexture,
                                   nullptr),
            D3D_OK);
  Fill(g_mask9GraphTexture, kMask9W, kMask9H, graph);
  g_mask9Graph = NewHandle(KV_HANDLE_KIND_GRAPH, 0, -1);
  ASSERT_GT(g_mask9Graph, 0);
  MaskSystem.screenGraph = g_mask9Graph;
  const std::vector<uint32_t> unmasked = Unmasked(12, 6);
  for (int reverse = 0; reverse < 2; ++reverse) {
    for (int channel = 0; channel < 2; ++channel) {
      PutOld();
      SetMaskReversed(reverse);
      ASSERT_EQ(SelectMaskGraphChannel(channel), 0);
      DrawSprite(12, 6);
      std::vector<Mask9Rgb> want;
      for (size_t i = 0; i < old_.size(); ++i) {
        // At (12, 6) alpha is 6 * 255 / 23 = 66, so v is about 0.26 and the sprite's weight is
        // 0.74, or 0.26 when reversed. Outside the sprite both colours are equal, and the blend
        // leaves the old pixel.
        const double v = (channel == 0 ? graph[i] >> 24 : (graph[i] >> 16) & 255) / 255.0;
        const double a = reverse ? v : 1.0 - v;
        const Mask9Rgb s = Mask9Unpack(unmasked[i]), d = Mask9Unpack(old_[i]);
        want.push_back({static_cast<int>(std::lround(s.r * a + d.r * (1 - a))),
                        static_cast<int>(std::lround(s.g * a + d.g * (1 - a))),
                        static_cast<int>(std::lround(s.b * a + d.b * (1 - a)))});
      }
      // Blending on the device rounds differently from the double arithmetic here, so channels may
      // be off by 2.
      EXPECT_EQ(CountDifferent(Read(back_), want, 2), 0) << "channel " << channel << " reverse " << reverse;
    }
  }
  // The red channel goes through its shader; the alpha channel through the stages alone.
  EXPECT_EQ(D3D9State.pixelShader, D3D9Shaders.maskChannelReverse[1]);
  // Deleted: the next composite forgets it and uses the bytes (all 0 here).
  SetMaskReversed(0);
  // The texture stays alive, since ending a record does nothing here, so the fall-back cannot be
  // put down to a missing texture.
  ASSERT_EQ(DeleteHandle(g_mask9Graph, 0, 0), 0);
  PutOld();
  DrawSprite(12, 6);
  EXPECT_EQ(MaskSystem.screenGraph, 0);
  EXPECT_EQ(CountDifferent(Read(back_), Rgb(unmasked), 0), 0);
}

TEST_F(D3D9MaskTest, LargeMaskGetsPowerOfTwoTexturesAndBytesOutsideTheDrawAreaReachThem) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  // 1000 and 700 both round up to 1024, so the textures are square although the mask is not.
  ASSERT_EQ(Mask_AllocScreen(1, 1000, 700), 0);
  EXPECT_EQ(D3D9Mask.textureWidth, 1024);
  EXPECT_EQ(D3D9Mask.textureHeight, 1024);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(D3D9Mask.imageTexture->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1024u);
  EXPECT_EQ(desc.Height, 1024u);
  // Bytes beyond the 40 x 24 draw area still reach the texture.
  for (int i = 0; i < 4; ++i) MaskSystem.bytes[(600 + i / 2) * MaskSystem.pitch + 900 + i % 2] = static_cast<uint8_t>(i + 1);
  const RECT r{900, 600, 902, 602};
  // The bytes were written straight into the store, so the texture learns of them only through
  // this update. Its rectangle lies wholly outside the draw area.
  ASSERT_EQ(Graphics_D3D9_Mask_UpdateRect(&r), 0);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(D3D9Mask.imageTexture->LockRect(0, &locked, &r, D3DLOCK_READONLY), D3D_OK);
  const auto* bits = static_cast<const uint8_t*>(locked.pBits);
  // Locking with a rectangle makes pBits point at (900, 600). Alpha is the last of a pixel's four
  // bytes, hence offsets 3 and 7, and the same again one pitch further for the second row.
  const int got[4] = {bits[3], bits[7], bits[locked.Pitch + 3], bits[locked.Pitch + 7]};
  D3D9Mask.imageTexture->UnlockRect(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], i + 1);
}

TEST_F(D3D9MaskTest, GrowthCarriesTheDrawingAndTheBytesOver) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  // Written behind the drawing functions' back, so the update below has to carry it into the
  // texture.
  MaskSystem.bytes[3] = 200;
  const RECT first{0, 0, 4, 1};
  ASSERT_EQ(Graphics_D3D9_Mask_UpdateRect(&first), 0);
  RECT whole{0, 0, kMask9W, kMask9H};
  ASSERT_EQ(Mask_PrepareBeforeDraw(&whole), 0);  // fills the mask screen from the back buffer
  MaskSystem.nesting = 0;
  IDirect3DSurface9* before = D3D9Mask.screenSurface;
  // The extra reference keeps the old surface alive during growth. Otherwise a new surface could
  // be given the same address, and the inequality check would mean nothing.
  before->AddRef();
  ASSERT_EQ(Mask_AllocScreen(1, 80, 40), 0);
  EXPECT_NE(D3D9Mask.screenSurface, before);
  before->Release();
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  EXPECT_EQ(D3D9Mask.oldScreenSurface, nullptr);
  // A width of 80 rounds up to 128, which is also the row length used to index the grown surface
  // below.
  EXPECT_EQ(D3D9Mask.textureWidth, 128);
  const std::vector<uint32_t> grown = Read(D3D9Mask.screenSurface);
  int bad = 0;
  // Only the first 40 x 24 pixels held a drawing before the growth, so only those are compared,
  // and without alpha.
  for (int y = 0; y < kMask9H; ++y)
    for (int x = 0; x < kMask9W; ++x) bad += (grown[y * 128 + x] & 0xFFFFFF) != (old_[y * kMask9W + x] & 0xFFFFFF);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(MaskSystem.bytes[3], 200);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(D3D9Mask.imageTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Alpha of the fourth pixel in the first row: byte 3 * 4 + 3 = 15.
  EXPECT_EQ(static_cast<const uint8_t*>(locked.pBits)[3 * 4 + 3], 200);
  D3D9Mask.imageTexture->UnlockRect(0);
}

TEST_F(D3D9MaskTest, DeviceLossRebuildsAnEmptyMaskThatStillMasks) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  // Sets the bytes first, so that finding them all zero after the rebuild shows they were really
  // emptied.
  ASSERT_EQ(ClearMaskScreen(1), 0);
  ASSERT_EQ(Mask_FreeSurfaces(), 0);
  EXPECT_EQ(D3D9Mask.screenTexture, nullptr);
  EXPECT_EQ(D3D9Mask.imageTexture, nullptr);
  ASSERT_EQ(Mask_RebuildSurfaces(), 0);
  int nonzero = 0;
  for (uint8_t b : Bytes()) nonzero += b != 0;
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(MaskSystem.effective, 1);
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  ASSERT_EQ(ClearMaskScreen(1), 0);
  PutOld();
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_), Rgb(old_), 0), 0);
  ASSERT_EQ(ClearMaskScreen(0), 0);
  // No PutOld is needed: the fully masked draw just before left the old picture intact.
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_), Rgb(Unmasked(12, 6)), 0), 0);
}

TEST_F(D3D9MaskTest, MissingFormatsFailTheCreation) {
  // With no alpha format, opening must fail and leave masking off, so that draws keep going to the
  // real target.
  D3D9Device.maskAlphaFormat = D3DFMT_UNKNOWN;
  EXPECT_EQ(OpenMaskScreen(), -1);
  EXPECT_EQ(MaskSystem.effective, 0);
  D3D9Device.maskAlphaFormat = D3DFMT_A8R8G8B8;
  // The alpha format is valid again here, so this failure can only come from the missing colour
  // format.
  D3D9Device.maskColorFormat = D3DFMT_UNKNOWN;
  EXPECT_EQ(Graphics_D3D9_Mask_CreateSurfaces(8, 8), -1);
}

}  // namespace
