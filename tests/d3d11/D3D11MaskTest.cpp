// The Direct3D 11 mask layer on the headless device: the mask screen texture
// bound while masking is effective, an ImageMagick-made PNG drawn into it and
// composited onto the back buffer through the mask bytes (reverse 0 and 1),
// compared exactly with the mask rule over the unmasked draw and the old
// target; a mask graph's alpha and red channel as a soft mask (within 2),
// falling back to the bytes once the graph is deleted; growth carrying the
// drawn content over and rebinding the target; a device loss rebuilding the
// mask with all bytes 0 and drawing still masked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KvCommandOutput.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Mask.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvMask.h"
#include "KvTempDir.h"
#include "KvD3D11Headless.h"
#include "d3d11.h"

namespace d3d11masktest {

namespace {

// The initialiser runs before main, so software rendering is already chosen when the first fixture
// opens its device. It is true only when setenv succeeded, which SetUp asserts.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// The tests place the 16 x 12 sprite at (12, 6), so it covers x 12 to 27 and y 6 to 17. A smaller
// screen would push it past the edge and break the indexing in Unmasked.
constexpr int W = 40, H = 24;

struct Rgba {
  int r, g, b, a;
  // Alpha counts here, unlike in CountDifferent.
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

using kvtest::SafeRelease;

// The graph the mask-graph tests register, and its texture.
int g_maskGraph = 0;
// The texture and view belong to the running test and are released in TearDown.
// StandInGraphTexture hands out the bare pointers without adding a reference.
D3D11MaskGraphTexture g_maskGraphTexture{};
// Before a test registers a graph, g_maskGraph is 0 and a query for graph 0 would pass the first
// comparison, so the null texture check is what refuses it.
int StandInGraphTexture(int graph, int, int, D3D11MaskGraphTexture* out) {
  if (graph != g_maskGraph || g_maskGraphTexture.texture == nullptr) return -1;
  *out = g_maskGraphTexture;
  return 0;
}

// A graph handle here is only a live number that can be deleted. Its texture is kept in
// g_maskGraphTexture, so a record has nothing to set up or free.
void InitRecord(HandleHeader*) {}
int TermRecord(HandleHeader*) { return 0; }

class D3D11MaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    savedDirectX_ = DirectX;
    savedGraphics_ = GraphicsSystem;
    savedBackend_ = Backend;
    headless_ = std::make_unique<kvtest::D3D11HeadlessDevice>();
    ASSERT_TRUE(headless_->Ok());
    device_ = headless_->device;
    context_ = headless_->context;
    ASSERT_EQ(Graphics_D3D11_Shader_CreateLibrarySet(), 0);
    ASSERT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
    ASSERT_EQ(Graphics_D3D11_BlitTexture_Initialize(), 0);
    back_ = Texture(W, H, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, nullptr);
    ASSERT_EQ(device_->CreateRenderTargetView(back_, nullptr, &backTarget_), S_OK);
    ASSERT_EQ(device_->CreateShaderResourceView(back_, nullptr, &backView_), S_OK);
    // The output target borrows the three pointers without a reference of its own. TearDown
    // therefore releases them through the fixture's members and then just overwrites this slot.
    D3D11OutputTarget& main = D3D11Backend.targets[0];
    main.backBuffer = back_;
    main.backBufferView = backView_;
    main.backBufferTarget = backTarget_;
    D3D11Backend.currentTarget = 0;
    D3D11MaskFormat = D3D11MaskFormats{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8_UNORM};
    Backend.kind = KV_BACKEND_D3D11;
    GraphicsSystemState& g = GraphicsSystem;
    g.hardwareRendering = 1;
    g.userScreenDirect = 0;
    g.screenWidth = W;
    g.screenHeight = H;
    g.targetWidth = W;
    g.targetHeight = H;
    g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
    g.drawArea = RECT{0, 0, W, H};
    // Starting from a fresh state keeps bytes, nesting or a graph selected by an earlier test out
    // of this one.
    MaskSystem = MaskSystemState{};
    ASSERT_EQ(Mask_Initialize(), 0);
    ASSERT_EQ(InitHandleKind(KV_HANDLE_KIND_GRAPH, sizeof(HandleHeader) + 64, 16, InitRecord, TermRecord, nullptr,
                             u"Graph"),
              0);
    // The hook in place before this was stored in saved_ when the fixture was constructed, so
    // TearDown can put it back.
    Graphics_D3D11_Mask_GraphTexture = StandInGraphTexture;
    // The old target: a gradient; the PNG: ImageMagick's plasma, as it reads it.
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) old_.push_back({x * 6, y * 10, 0x40, 255});
    // The gradient peaks at 39 * 6 = 234 and 23 * 10 = 230, so it fits in bytes. Neighbouring
    // pixels differ by 6 or 10, so even a shift by one pixel fails an exact comparison.
    Put(back_, old_);
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvd3d11mask");
    std::string png = dir_->Path() + "/sprite.png";
    ASSERT_EQ(std::system(("convert -seed 3 -size 16x12 plasma: -depth 8 PNG24:" + png).c_str()), 0);
    // The expected texels come from decoding the finished PNG, not from the plasma generator.
    // PNG24 stores no alpha, so each texel reads back opaque.
    std::string raw = kvtest::CommandOutput("convert " + png + " -depth 8 rgba:-");
    ASSERT_EQ(raw.size(), 16u * 12 * 4);
    std::vector<Rgba> texels;
    for (size_t i = 0; i < raw.size(); i += 4) {
      const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i;
      texels.push_back({p[0], p[1], p[2], p[3]});
    }
    sprite_ = texels;
    spriteTexture_ = Texture(16, 12, D3D11_BIND_SHADER_RESOURCE, nullptr);
    Put(spriteTexture_, sprite_);
    ASSERT_EQ(device_->CreateShaderResourceView(spriteTexture_, nullptr, &spriteView_), S_OK);
  }
  // The mask layer and the handle kind go first, while the device still exists. Everything made on
  // the device is released before headless_ is reset, and the saved global states return only
  // after that.
  void TearDown() override {
    Mask_Terminate();
    TermHandleKind(KV_HANDLE_KIND_GRAPH);
    Graphics_D3D11_Mask_GraphTexture = saved_;
    g_maskGraph = 0;
    SafeRelease(g_maskGraphTexture.view);
    SafeRelease(g_maskGraphTexture.texture);
    // Clearing the context drops the references its bindings hold on the textures and views
    // released below. The context is null when SetUp stopped before creating one.
    if (context_ != nullptr) context_->ClearState();
    SafeRelease(spriteView_);
    SafeRelease(spriteTexture_);
    SafeRelease(backView_);
    SafeRelease(backTarget_);
    SafeRelease(back_);
    D3D11Backend.targets[0] = D3D11OutputTarget{};
    Graphics_D3D11_BlitTexture_Terminate();
    Graphics_D3D11_InputLayout_Standard_Release();
    Graphics_D3D11_Shader_ReleaseAll();
    Graphics_D3D11_SharedVertexBuffer_Release();
    headless_.reset();
    // These two are copies of pointers headless_ owns, so they are cleared and not released.
    context_ = nullptr;
    device_ = nullptr;
    DirectX = savedDirectX_;
    GraphicsSystem = savedGraphics_;
    Backend = savedBackend_;
    // The cache remembers raw pointers such as targets[0]. A later test could get a texture at the
    // same address and be taken as already bound.
    D3D11State = D3D11StateCache{};
  }

  // The caller owns the result, which is null if creation failed. With null texels the content is
  // undefined until Put fills it.
  ID3D11Texture2D* Texture(int w, int h, UINT bind, const void* texels) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(w);
    desc.Height = static_cast<UINT>(h);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    D3D11_SUBRESOURCE_DATA data{texels, static_cast<UINT>(w * 4), 0};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, texels != nullptr ? &data : nullptr, &texture), S_OK);
    return texture;
  }
  // Needs one entry per texel of the whole texture, row by row without padding, because the row
  // pitch passed on is the texture's width times 4. Channel values must lie in 0 to 255.
  void Put(ID3D11Texture2D* texture, const std::vector<Rgba>& px) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    std::vector<uint8_t> bytes;
    for (const Rgba& c : px) bytes.insert(bytes.end(), {(uint8_t)c.r, (uint8_t)c.g, (uint8_t)c.b, (uint8_t)c.a});
    context_->UpdateSubresource(texture, 0, nullptr, bytes.data(), desc.Width * 4, 0);
  }
  // Returns the top left w x h texels, or an empty vector when the device gave back too few bytes.
  // Rows are stepped by the texture's own width, so w may be smaller than it.
  std::vector<Rgba> Read(ID3D11Texture2D* texture, int w, int h) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const std::vector<uint8_t> bytes = headless_->ReadTexture(texture);
    std::vector<Rgba> out;
    if (bytes.size() < static_cast<size_t>(desc.Width) * desc.Height * 4) return out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * desc.Width + x) * 4];
        out.push_back({p[0], p[1], p[2], p[3]});
      }
    return out;
  }

  // One bracketed draw of the sprite at (x, y) into the bound target, which
  // is the mask screen texture while masking is effective.
  void DrawSprite(int x, int y) {
    RECT rect{x, y, x + 16, y + 12};
    // Both mask calls take a writable RECT, so each gets its own copy and the blit still sees the
    // full rectangle.
    RECT before = rect, after = rect;
    // This call and Mask_CompositeAfterDraw form a pair around the blit. Until the second one
    // runs, the sprite is only in the mask screen texture and the back buffer is unchanged.
    Mask_PrepareBeforeDraw(&before);
    ASSERT_EQ(D3D11State.targets[0], D3D11Mask.screenTexture);
    const RECT source{0, 0, 16, 12};
    // Source and destination are both 16 x 12, so texels map one to one and the results can be
    // compared exactly.
    Graphics_D3D11_BlitTexture(spriteTexture_, spriteView_, &source, D3D11Mask.screenTexture, D3D11Mask.screenTarget,
                               &rect, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    Mask_CompositeAfterDraw(&after);
  }
  // The sprite over the old target at (x, y), unmasked.
  std::vector<Rgba> Unmasked(int x0, int y0) const {
    // The opaque sprite simply replaces old pixels. At (12, 6) its first texel lands at index 6 *
    // 40 + 12 = 252. The sprite must fit the screen, as nothing is clipped here.
    std::vector<Rgba> out = old_;
    for (int y = 0; y < 12; y++)
      for (int x = 0; x < 16; x++) out[(y0 + y) * W + x0 + x] = sprite_[y * 16 + x];
    return out;
  }
  // Copies the mask without its row padding, since the pitch may exceed W. Index y * W + x then
  // names the same pixel as in the Rgba vectors.
  static std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> out;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) out.push_back(MaskSystem.bytes[static_cast<size_t>(y) * MaskSystem.pitch + x]);
    return out;
  }
  // Counts pixels, not channels, and ignores alpha. The expected vector must be at least as long
  // as the one read.
  static int CountDifferent(const std::vector<Rgba>& got, const std::vector<Rgba>& want, int tolerance) {
    int bad = 0;
    for (size_t i = 0; i < got.size(); i++) {
      const Rgba& a = got[i];
      const Rgba& b = want[i];
      if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance || std::abs(a.b - b.b) > tolerance) bad++;
    }
    return bad;
  }

  std::unique_ptr<kvtest::D3D11HeadlessDevice> headless_;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* back_ = nullptr;
  ID3D11RenderTargetView* backTarget_ = nullptr;
  ID3D11ShaderResourceView* backView_ = nullptr;
  ID3D11Texture2D* spriteTexture_ = nullptr;
  ID3D11ShaderResourceView* spriteView_ = nullptr;
  std::vector<Rgba> old_, sprite_;
  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  DirectXObjects savedDirectX_;
  GraphicsSystemState savedGraphics_;
  BackendSettings savedBackend_;
  int (*saved_)(int, int, int, D3D11MaskGraphTexture*) = Graphics_D3D11_Mask_GraphTexture;
};

TEST_F(D3D11MaskTest, DrawLandsOnlyWhereTheMaskBytesLetItThrough) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_NE(D3D11Mask.screenTexture, nullptr);
  EXPECT_EQ(D3D11State.targets[0], D3D11Mask.screenTexture);
  // A 2 x 2 chequer tiled over the left part, a raw block of other values.
  const uint8_t chequer[4] = {255, 0, 0, 1};
  // The chequer reaches under the sprite's left columns. Its value 1 sits beside 255 to show that
  // any nonzero byte masks fully, with no grading.
  ASSERT_EQ(TileMaskDataOnScreen(0, 0, 20, H, 2, 2, chequer), 0);
  std::vector<uint8_t> block(8 * 6);
  // The values wrap modulo 256: byte 6 is 222 and byte 7 is 259 - 256 = 3. Only byte 0 is zero, as
  // 37 is odd and there are just 48 bytes.
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 37);
  ASSERT_EQ(DrawMaskDataAt(22, 4, 8, 6, block.data(), 2), 0);
  // The expectation is built from the bytes the mask really holds, so it does not depend on how
  // the two calls above combine their data.
  const std::vector<uint8_t> bytes = Bytes();
  const std::vector<Rgba> unmasked = Unmasked(12, 6);
  for (int reverse = 0; reverse < 2; reverse++) {
    // The previous pass left parts of the sprite behind, so the old target is restored first.
    Put(back_, old_);
    SetMaskReversed(reverse);
    DrawSprite(12, 6);
    std::vector<Rgba> want(old_.size());
    for (size_t i = 0; i < want.size(); i++) {
      // A byte of 1 blocks the draw with reverse 0 and passes it with reverse 1, so the two passes
      // show complementary parts of the sprite.
      bool through = reverse ? bytes[i] != 0 : bytes[i] == 0;
      want[i] = through ? unmasked[i] : old_[i];
    }
    EXPECT_EQ(CountDifferent(Read(back_, W, H), want, 0), 0) << "reverse " << reverse;
  }
  // All bytes set: the target stays as it was.
  SetMaskReversed(0);
  Put(back_, old_);
  ASSERT_EQ(ClearMaskScreen(1), 0);
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_, W, H), old_, 0), 0);
  // Masking off binds the back buffer again.
  ASSERT_EQ(Mask_EnableScreen(0), 0);
  EXPECT_EQ(D3D11State.targets[0], back_);
}

TEST_F(D3D11MaskTest, MaskGraphChannelsBlendSoftlyAndADeletedGraphFallsBackToTheBytes) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  // The graph: alpha and red vary over the screen.
  std::vector<Rgba> graph;
  // Red grows with x up to 251 and alpha grows with y up to 255. As they run along different axes,
  // reading the wrong channel cannot give the expected picture.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) graph.push_back({(x * 251 / (W - 1)) & 0xFF, 0, 0, (y * 255) / (H - 1)});
  g_maskGraphTexture.texture = Texture(W, H, D3D11_BIND_SHADER_RESOURCE, nullptr);
  Put(g_maskGraphTexture.texture, graph);
  ASSERT_EQ(device_->CreateShaderResourceView(g_maskGraphTexture.texture, nullptr, &g_maskGraphTexture.view), S_OK);
  g_maskGraphTexture.width = W;
  g_maskGraphTexture.height = H;
  g_maskGraph = NewHandle(KV_HANDLE_KIND_GRAPH, 0, -1);
  ASSERT_GT(g_maskGraph, 0);
  MaskSystem.screenGraph = g_maskGraph;  // a device render-target graph would be taken by UseGraphAsMaskScreen
  const std::vector<Rgba> unmasked = Unmasked(12, 6);
  for (int channel = 0; channel < 2; channel++) {
    Put(back_, old_);
    ASSERT_EQ(SelectMaskGraphChannel(channel), 0);
    DrawSprite(12, 6);
    std::vector<Rgba> want = old_;
    for (size_t i = 0; i < want.size(); i++) {
      // The channel value is the weight of the old target: 0 shows the sprite, 255 keeps the old
      // pixel. In row 12 alpha is 12 * 255 / 23 = 133, so v is about 0.52, and a sprite green of
      // 200 over an old 120 gives 158.
      double v = (channel == 0 ? graph[i].a : graph[i].r) / 255.0, a = 1.0 - v;
      const Rgba& s = unmasked[i];
      const Rgba& d = old_[i];
      want[i] = {static_cast<int>(std::lround(s.r * a + d.r * v)), static_cast<int>(std::lround(s.g * a + d.g * v)),
                 static_cast<int>(std::lround(s.b * a + d.b * v)), 0};
    }
    EXPECT_EQ(CountDifferent(Read(back_, W, H), want, 2), 0) << "channel " << channel;
  }
  // Deleted: the next composite forgets it and uses the bytes (all 0 here).
  ASSERT_EQ(DeleteHandle(g_maskGraph, 0, 0), 0);
  Put(back_, old_);
  DrawSprite(12, 6);
  EXPECT_EQ(MaskSystem.screenGraph, 0);
  EXPECT_EQ(CountDifferent(Read(back_, W, H), unmasked, 0), 0);
}

TEST_F(D3D11MaskTest, GrowthCarriesTheDrawingOverAndRebindsTheTarget) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  // Byte 3 lies in the first row, so its index stays the same when growth changes the pitch.
  MaskSystem.bytes[3] = 200;
  RECT whole{0, 0, W, H};
  ASSERT_EQ(Mask_PrepareBeforeDraw(&whole), 0);  // fills the mask screen from the back buffer
  // No composite follows the prepare call above, so its nesting is undone by hand.
  MaskSystem.nesting = 0;
  ID3D11Texture2D* before = D3D11Mask.screenTexture;
  ASSERT_EQ(Mask_AllocScreen(1, W + 8, H + 6), 0);
  EXPECT_NE(D3D11Mask.screenTexture, before);
  EXPECT_EQ(D3D11State.targets[0], D3D11Mask.screenTexture);
  EXPECT_EQ(D3D11Mask.oldScreenTexture, nullptr);
  std::vector<Rgba> grown = Read(D3D11Mask.screenTexture, W + 8, H + 6);
  int bad = 0;
  // The grown texture is W + 8 = 48 wide, so pixel (0, 1) is entry 48 there but entry 40 in old_.
  // Only the old area is compared, not the added border.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) bad += !(grown[y * (W + 8) + x] == old_[y * W + x]);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(MaskSystem.bytes[3], 200);
}

TEST_F(D3D11MaskTest, DeviceLossRebuildsAnEmptyMaskThatStillMasks) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  // Every byte is set before the surfaces are freed, so the zeros found later prove that the
  // rebuild did not bring old content back.
  ASSERT_EQ(ClearMaskScreen(1), 0);
  ASSERT_EQ(Mask_FreeSurfaces(), 0);
  EXPECT_EQ(D3D11Mask.screenTexture, nullptr);
  EXPECT_EQ(D3D11Mask.imageTexture, nullptr);
  EXPECT_EQ(MaskSystem.bytes, nullptr);
  ASSERT_EQ(Mask_RebuildSurfaces(), 0);
  ASSERT_NE(MaskSystem.bytes, nullptr);
  int nonzero = 0;
  for (uint8_t b : Bytes()) nonzero += b != 0;
  EXPECT_EQ(nonzero, 0);
  // Masking stays on across the loss, and the rebuild binds the new mask screen without another
  // OpenMaskScreen.
  EXPECT_EQ(MaskSystem.effective, 1);
  EXPECT_EQ(D3D11State.targets[0], D3D11Mask.screenTexture);
  ASSERT_EQ(ClearMaskScreen(1), 0);
  Put(back_, old_);
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_, W, H), old_, 0), 0);
  ASSERT_EQ(ClearMaskScreen(0), 0);
  // The back buffer needs no restoring here, because the check above showed that the blocked draw
  // left it unchanged.
  DrawSprite(12, 6);
  EXPECT_EQ(CountDifferent(Read(back_, W, H), Unmasked(12, 6), 0), 0);
}

}  // namespace

}  // namespace d3d11masktest
