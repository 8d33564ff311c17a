// The mask area through the whole library on the Direct3D 9 back end (the
// stand-in device over a headless GL core): a mask made from text and a
// tile, an ImageMagick PNG graph drawn through it with reverse 0 and 1 onto
// the screen and into a graph with alpha, each read back and compared
// exactly with the mask rule over the unmasked draw and the old target; and
// shadow maps: drawn into unmasked while the mask screen waits, their
// preview masked, and masked drawing inside a shadow map's drawing: a
// target clear clears the map and not the screen, a draw larger than the
// mask lands only inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../draw/DrawTestSupport.h"
#include "../graphics/GraphicsLogScope.h"
#include "KvD3D9Headless.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphicsD3D9Mask.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMask.h"
#include "KvShadowMap.h"

namespace {

constexpr int kM9W = 96, kM9H = 64, kM9SpriteW = 40, kM9SpriteH = 28, kM9X = 20, kM9Y = 16;

class MaskD3D9Library : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSineTable();
    MaskSystem = MaskSystemState{};
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvmaskd3d9");
    const char* failed = graphics_.Start(kM9W, kM9H);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(MaskSystem.initialized, 1);
    savedRunning_ = LibraryState.running;
    LibraryState.running = 1;
  }
  void TearDown() override {
    SetFontCacheToTexture(1);
    CloseMaskScreen();
    DeleteAllMasks();
    for (int map : maps_) DeleteShadowMap(map);
    graphics_.Stop();
    LibraryState.running = savedRunning_;
  }
  std::string Path(const std::string& name) const { return dir_->Path() + "/" + name; }

  // The back buffer as 0xRRGGBB.
  std::vector<uint32_t> Screen() {
    const std::vector<uint8_t> rgba = graphics_.Read();
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
      out.push_back(uint32_t{rgba[i]} << 16 | uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
    return out;
  }
  // A render-target graph's pixels as 0xAARRGGBB.
  std::vector<uint32_t> GraphPixels(int graph) {
    Graphics_D3D9_FlushQueuedDraws();
    std::vector<uint32_t> out;
    GraphHandleData* data = Graph_Lookup(graph, 0);
    if (data == nullptr || data->shared == nullptr) return out;
    IDirect3DSurface9* surface = D3D9TextureOf(data->shared->pieces[0])->surfaces[0];
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (graphics_.Device()->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                        &copy, nullptr) != D3D_OK)
      return out;
    D3DLOCKED_RECT locked{};
    if (graphics_.Device()->GetRenderTargetData(surface, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (int y = 0; y < kM9H; ++y)
        for (int x = 0; x < kM9W; ++x)
          out.push_back(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                          y * locked.Pitch)[x]);
      copy->UnlockRect();
    }
    copy->Release();
    return out;
  }
  // The mask of the scenario: text and a 2 x 2 chequer tile; its bytes.
  // The font's glyphs come from its cache in memory (a font cached in a
  // texture paints no text into memory).
  std::vector<uint8_t> MakeMask() {
    EXPECT_EQ(OpenMaskScreen(), 0);
    SetFontCacheToTexture(0);
    EXPECT_GT(DrawTextToMask(kM9X + 2, kM9Y + 2, 1, "KV"), 0);
    const uint8_t tile[4] = {255, 0, 0, 255};
    const int chequer = CreateBlankMask(2, 2);
    EXPECT_GT(chequer, 0);
    EXPECT_EQ(WriteMaskData(2, 2, tile, chequer), 0);
    EXPECT_EQ(TileMaskOnScreen(kM9X + 20, kM9Y + 4, kM9X + 38, kM9Y + 26, chequer), 0);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kM9H; ++y)
      for (int x = 0; x < kM9W; ++x) bytes.push_back(MaskSystem.bytes[static_cast<size_t>(y) * MaskSystem.pitch + x]);
    int set = 0, clear = 0;
    for (int y = kM9Y; y < kM9Y + kM9SpriteH; ++y)
      for (int x = kM9X; x < kM9X + kM9SpriteW; ++x) (bytes[y * kM9W + x] != 0 ? set : clear)++;
    EXPECT_GT(set, 40);
    EXPECT_GT(clear, 40);
    return bytes;
  }
  // Pixels that differ from the mask rule: the unmasked draw where the byte
  // lets drawing through, the old target elsewhere.
  static int AgainstTheRule(const std::vector<uint32_t>& got, const std::vector<uint32_t>& unmasked,
                            const std::vector<uint32_t>& old, const std::vector<uint8_t>& bytes, int reverse,
                            std::string* report) {
    int bad = 0;
    for (size_t i = 0; i < bytes.size() && i < got.size(); ++i) {
      const bool through = reverse ? bytes[i] != 0 : bytes[i] == 0;
      const uint32_t want = through ? unmasked[i] : old[i];
      if (got[i] != want && ++bad <= 4) {
        char line[80];
        std::snprintf(line, sizeof line, " (%zu,%zu) got %08X want %08X", i % kM9W, i / kM9W, got[i], want);
        *report += line;
      }
    }
    if (got.size() != bytes.size()) *report += " read " + std::to_string(got.size()) + " of " + std::to_string(bytes.size());
    return got.size() == bytes.size() ? bad : -1;
  }

  // The graph drawn at the scenario's place over the cleared target with
  // reverse 0 and 1, each read back against the mask rule.
  static void DrawMaskedBothWays(int graph, int transparent, const std::function<std::vector<uint32_t>()>& read,
                                 const std::vector<uint32_t>& unmasked, const std::vector<uint32_t>& old,
                                 const std::vector<uint8_t>& bytes) {
    for (int reverse = 0; reverse < 2; ++reverse) {
      ASSERT_EQ(ClearRenderTarget(nullptr), 0);
      SetMaskReversed(reverse);
      ASSERT_EQ(DrawGraphAt(kM9X, kM9Y, graph, transparent), 0);
      std::string report;
      EXPECT_EQ(AgainstTheRule(read(), unmasked, old, bytes, reverse, &report), 0) << "reverse " << reverse << report;
    }
  }

  graphicstest::LogScope log_;
  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  kvtest::D3D9HeadlessGraphics graphics_;
  std::vector<int> maps_;
  int savedRunning_ = 0;
};

TEST_F(MaskD3D9Library, TextAndTileMaskAPngGraphOnTheScreen) {
  drawtest::MagickImage sprite;
  ASSERT_TRUE(drawtest::MakeMagickImage("convert -seed 5 -size 40x28 plasma: -depth 8 -type TrueColor PNG24:",
                                        Path("sprite.png"), kM9SpriteW, kM9SpriteH, &sprite));
  const int graph = LoadGraphFile(sprite.path.c_str(), 0);
  ASSERT_GT(graph, 0);
  SetClearColor(0x20, 0x40, 0x60, 255);
  ASSERT_EQ(ClearRenderTarget(nullptr), 0);
  const std::vector<uint32_t> old = Screen();
  ASSERT_EQ(DrawGraphAt(kM9X, kM9Y, graph, 0), 0);
  const std::vector<uint32_t> unmasked = Screen();
  // The unmasked draw is the PNG as ImageMagick decodes it, in its place.
  int misplaced = 0;
  for (int y = 0; y < kM9H; ++y)
    for (int x = 0; x < kM9W; ++x) {
      const bool inside = x >= kM9X && x < kM9X + kM9SpriteW && y >= kM9Y && y < kM9Y + kM9SpriteH;
      misplaced += unmasked[y * kM9W + x] != (inside ? sprite.At(x - kM9X, y - kM9Y) : old[y * kM9W + x]);
    }
  EXPECT_EQ(misplaced, 0);
  const std::vector<uint8_t> bytes = MakeMask();
  DrawMaskedBothWays(graph, 0, [&] { return Screen(); }, unmasked, old, bytes);
}

TEST_F(MaskD3D9Library, TextAndTileMaskAGraphWithAlphaIntoAGraphWithAlpha) {
  // The sprite's alpha runs from 0 to 255 across it; the target's is 0x30.
  const std::string png = Path("alpha.png");
  ASSERT_EQ(std::system(("convert -seed 5 -size 40x28 plasma: -alpha set -channel A -fx \"(i + j * 40) / 1119\" "
                         "+channel -depth 8 PNG32:" + png)
                            .c_str()),
            0);
  const int graph = LoadGraphFile(png.c_str(), 0);
  ASSERT_GT(graph, 0);
  const int target = CreateRenderTargetGraph(kM9W, kM9H, 1);
  ASSERT_GT(target, 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  SetClearColor(0x20, 0x40, 0x60, 0x30);
  ASSERT_EQ(ClearRenderTarget(nullptr), 0);
  const std::vector<uint32_t> old = GraphPixels(target);
  ASSERT_EQ(old.size(), static_cast<size_t>(kM9W * kM9H));
  EXPECT_EQ(old[0], 0x30204060u);
  ASSERT_EQ(DrawGraphAt(kM9X, kM9Y, graph, 1), 0);
  const std::vector<uint32_t> unmasked = GraphPixels(target);
  // The draw changed the alpha of the target (not all to 255 nor to 0x30).
  int alphas[2] = {0, 0};
  for (uint32_t p : unmasked) alphas[(p >> 24) != 0x30 && (p >> 24) != 0xFF]++;
  EXPECT_GT(alphas[1], 100);
  const std::vector<uint8_t> bytes = MakeMask();
  DrawMaskedBothWays(graph, 1, [&] { return GraphPixels(target); }, unmasked, old, bytes);
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
}

TEST_F(MaskD3D9Library, ShadowMapsAreDrawnUnmaskedAndTheirPreviewIsMasked) {
  const int map = CreateShadowMap(128, 128);  // larger than the mask screen
  ASSERT_GT(map, 0);
  maps_.push_back(map);
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_EQ(ClearMaskScreen(0), 0);
  const uint8_t blocked[1] = {1};
  ASSERT_EQ(TileMaskDataOnScreen(0, 0, kM9W / 2, kM9H, 1, 1, blocked), 0);  // the left half masked
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  EXPECT_EQ(MaskSystem.effective, 0);
  EXPECT_EQ(MaskSystem.width, kM9W);
  EXPECT_EQ(D3D9State.renderTargets[0], Graphics_D3D9_ShadowMap_TargetSurface(ShadowMap_Lookup(map, 0)));
  ASSERT_EQ(EndShadowMapDraw(), 0);
  EXPECT_EQ(MaskSystem.effective, 1);
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  SetClearColor(0, 0, 0, 255);
  ASSERT_EQ(ClearRenderTarget(nullptr), 0);
  ASSERT_EQ(DrawShadowMapPreview(map, 0, 0, kM9W, kM9H), 0);
  const std::vector<uint32_t> got = Screen();
  const uint32_t shown = got[kM9H / 2 * kM9W + kM9W * 3 / 4];
  EXPECT_NE(shown, 0u);
  int bad = 0;
  for (int y = 0; y < kM9H; ++y)
    for (int x = 0; x < kM9W; ++x) bad += got[y * kM9W + x] != (x < kM9W / 2 ? 0u : shown);
  EXPECT_EQ(bad, 0);
}

// The mask screen opened during a shadow map's drawing: a target clear
// clears the map (not the screen), and a draw over the whole map, which is
// larger than the mask, lands only inside the mask.
TEST_F(MaskD3D9Library, MaskedDrawingInsideAShadowMapKeepsToTheMapAndTheMask) {
  const int map = CreateShadowMap(128, 128);
  ASSERT_GT(map, 0);
  maps_.push_back(map);
  SetClearColor(0x10, 0x20, 0x30, 255);
  ASSERT_EQ(ClearRenderTarget(nullptr), 0);
  const std::vector<uint32_t> screen = Screen();
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_EQ(MaskSystem.effective, 1);
  ASSERT_EQ(MaskSystem.width, kM9W);
  ASSERT_EQ(ClearMaskScreen(0), 0);
  IDirect3DSurface9* mapSurface = Graphics_D3D9_ShadowMap_TargetSurface(ShadowMap_Lookup(map, 0));
  // Which texels of the map hold something other than zero bytes.
  auto written = [&] {
    Graphics_D3D9_FlushQueuedDraws();
    std::vector<bool> out;
    D3DSURFACE_DESC desc{};
    mapSurface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (graphics_.Device()->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                        &copy, nullptr) != D3D_OK)
      return out;
    D3DLOCKED_RECT locked{};
    if (graphics_.Device()->GetRenderTargetData(mapSurface, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      const int texel = desc.Format == D3DFMT_R16F ? 2 : 4;
      for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x) {
          const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * texel;
          bool any = false;
          for (int b = 0; b < texel; ++b) any = any || p[b] != 0;
          out.push_back(any);
        }
      copy->UnlockRect();
    }
    copy->Release();
    return out;
  };
  // The map's set-up cleared it to the farthest depth; this clear makes it 0.
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearRenderTarget(nullptr), 0);
  EXPECT_EQ(D3D9State.renderTargets[0], D3D9Mask.screenSurface);
  std::vector<bool> got = written();
  ASSERT_EQ(got.size(), 128u * 128u);
  int nonzero = 0;
  for (bool b : got) nonzero += b;
  EXPECT_EQ(nonzero, 0);
  ASSERT_EQ(DrawRectangle(0, 0, 128, 128, 0xFFFFFFu, 1, 1), 0);
  got = written();
  ASSERT_EQ(got.size(), 128u * 128u);
  int bad = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) bad += got[y * 128 + x] != (x < kM9W && y < kM9H);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);
  CloseMaskScreen();
  EXPECT_EQ(Screen(), screen);
}

}  // namespace
