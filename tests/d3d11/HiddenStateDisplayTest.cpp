// The library's own passes between draws depend on nothing a draw before
// them left set, in a real window (Xvfb in scripts/test):
// - a scene of a model with 2D on top drawn through the mask screen, on each
//   back end, with a chequer mask made through a mask handle, the same
//   reversed and a mask of raw bytes that lets everything through: read
//   back, it is exactly the unmasked scene where the mask bytes (computed
//   here) let drawing through and the picture before it elsewhere;
// - a table of previous draws (a model, lit 3D with fog, a shadow-mapped
//   scene, a graph filter) by internal passes (the mask composite after a
//   rectangle, the present into a window twice the screen's size, the copy
//   of the screen into a graph, the screen save), on each Direct3D back end:
//   each pass gives exactly what it gives after a plain 2D draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvImageFilter.h"
#include "KvMask.h"
#include "KvModel.h"
#include "KvScreenDump.h"
#include "KvShadowMap.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "../model/ModelDrawReference.h"

namespace hiddenstate {

constexpr int kW = 160, kH = 120;
constexpr uint32_t kClear = 0x203040u, kOnTop = 0xC08020u;

// The picture before masking: bands of four colours six pixels high over the
// left half, sharp edges that a resampled copy would blur.
void DrawCanvas() {
  SetClearColor(0x20, 0x30, 0x40, 0);
  ASSERT_EQ(ClearScreen(), 0);
  const uint32_t colours[4] = {0xFA1414u, 0x14FA14u, 0x1414FAu, 0xFAFA14u};
  for (int y = 0, i = 0; y < kH; y += 6, ++i) ASSERT_EQ(DrawFilledRectangle(0, y, kW / 2, y + 6, colours[i % 4]), 0);
}

// The leg rig of the model tests with a texture of 20 x 12 pixels (a size
// that is no power of two, so Direct3D 9 pads it and scales the texture
// coordinates), posed at frame 15 and turned to the eye; -1 when it cannot
// be made.
int LoadRig(const std::string& png) {
  using namespace modeldrawref;
  pmxtest::Model pmx = LegRig();
  pmx.textures = {u"skin.png"};
  pmx.materials[0].texture = 0;
  const int model = LoadLegRig(pmx, {{"skin.png", png}});
  if (model < 0) return -1;
  const M4 turn = AsFloat(Mul(RotationY(-1.5707963267948966), Translation(0, -1, -6)));
  if (MV1_SetMatrix(model, ToF(turn)) != 0) return -1;
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  if (slot < 0 || MV1_SetAttachedAnimationTime(model, slot, 15.0f) != 0) return -1;
  return model;
}

void UseCamera() {
  ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
  const Matrix4F projection = modeldrawref::ToF(modeldrawref::Projection());
  ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
  SetGlobalAmbient(LightColor{0.5f, 0.5f, 0.5f, 1.0f});
}

// The model (nothing on the software renderer) and a 2D rectangle on top.
void DrawScene(int model) {
  UseCamera();
  if (model >= 0) ASSERT_EQ(MV1_RenderModel(model), 0);
  ASSERT_EQ(DrawFilledRectangle(100, 10, 140, 50, kOnTop), 0);
}

// Where a mask byte lets drawing through.
bool Admits(uint8_t byte, int reverse) { return reverse ? byte != 0 : byte == 0; }

// Pixels that differ from the selection, the first few reported; -1 when
// a read-back failed.
int AgainstSelection(const std::vector<uint32_t>& got, const std::vector<uint32_t>& unmasked,
                     const std::vector<uint32_t>& old, const std::vector<uint8_t>& bytes, int reverse) {
  const size_t n = static_cast<size_t>(kW * kH);
  if (got.size() != n || unmasked.size() != n || old.size() != n) return -1;
  int bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t want = Admits(bytes[i], reverse) ? unmasked[i] : old[i];
    if (got[i] != want && ++bad <= 4) {
      char line[96];
      std::snprintf(line, sizeof line, "(%zu, %zu) got %06X want %06X", i % kW, i / kW, got[i], want);
      ADD_FAILURE() << line;
    }
  }
  return bad;
}

class HiddenState : public kvtest::BackEndLibraryTest {
 protected:
  HiddenState() : kvtest::BackEndLibraryTest("kvhiddenstate") {}
  bool OnDevice() const { return GetParam() != kvtest::BackEnd::kSoftware; }
  // The rig's texture, a PNG made by ImageMagick: empty when it cannot be made.
  std::string SkinPng() {
    if (!Run("convert -size 20x12 gradient:'rgb(220,160,120)'-'rgb(120,90,200)' PNG24:skin.png")) return "";
    return Text("skin.png");
  }
};

// The masks of the scene: the bytes of the mask screen, as this test means
// them, and how it writes them.
struct MaskCase {
  const char* name;
  int reverse;
  bool chequer;  // a 2 x 2 tile of 4-pixel squares through a mask handle; else raw bytes of 0
};

TEST_P(HiddenState, AMaskedModelSceneIsThePlainSelectionOfTheUnmaskedScene) {
  StartOnBackEnd();
  if (HasFatalFailure()) return;
  const std::string png = SkinPng();
  ASSERT_FALSE(png.empty()) << "convert";
  const int model = OnDevice() ? LoadRig(png) : -1;
  if (OnDevice()) ASSERT_GE(model, 0);
  DrawCanvas();
  const std::vector<uint32_t> old = kvtest::ReadTargetRgb(kW, kH);
  DrawScene(model);
  const std::vector<uint32_t> unmasked = kvtest::ReadTargetRgb(kW, kH);
  int modelPixels = 0;
  for (size_t i = 0; i < old.size() && i < unmasked.size(); ++i) modelPixels += old[i] != unmasked[i] ? 1 : 0;
  EXPECT_GE(modelPixels, OnDevice() ? 1600 + 300 : 1600) << "the scene draws the rectangle and the model";

  const MaskCase cases[] = {{"chequer", 0, true}, {"reversed chequer", 1, true}, {"every byte 0", 0, false}};
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(static_cast<size_t>(kW * kH), 0);
    DrawCanvas();
    ASSERT_EQ(OpenMaskScreen(), 0);
    ASSERT_EQ(ClearMaskScreen(0), 0);
    if (c.chequer) {
      // 8 x 8: the top-left and bottom-right 4 x 4 squares block.
      std::vector<uint8_t> tile(64);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile[static_cast<size_t>(y * 8 + x)] = (x < 4) == (y < 4) ? 255 : 0;
      const int mask = CreateBlankMask(8, 8);
      ASSERT_GT(mask, 0);
      ASSERT_EQ(WriteMaskData(8, 8, tile.data(), mask), 0);
      ASSERT_EQ(TileMaskOnScreen(0, 0, kW, kH, mask), 0);
      ASSERT_EQ(DeleteMaskHandle(mask), 0);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) bytes[static_cast<size_t>(y * kW + x)] = tile[static_cast<size_t>(y % 8 * 8 + x % 8)];
    } else {
      ASSERT_EQ(DrawMaskDataAt(0, 0, kW, kH, bytes.data(), 2), 0);
    }
    SetMaskReversed(c.reverse);
    DrawScene(model);
    ASSERT_EQ(CloseMaskScreen(), 0);
    SetMaskReversed(0);
    EXPECT_EQ(AgainstSelection(kvtest::ReadTargetRgb(kW, kH), unmasked, old, bytes, c.reverse), 0);
  }
  if (model >= 0) EXPECT_EQ(MV1_DeleteModel(model), 0);
}

INSTANTIATE_TEST_SUITE_P(EachBackEnd, HiddenState,
                         ::testing::Values(kvtest::BackEnd::kDirect3D11, kvtest::BackEnd::kDirect3D9,
                                           kvtest::BackEnd::kSoftware),
                         kvtest::BackEndName);

// ---------------------------------------------------------------------------
// Previous draw x internal pass

// A quad facing the camera, two triangles, lit by the default light.
std::vector<LitVertex> LitQuad(float x0, float y0, float x1, float y1, uint32_t colour) {
  auto v = [&](float x, float y) { return LitVertex{{x, y, 0.0f}, {0, 0, -1}, colour, 0xFF000000u, 0, 0, 0, 0}; };
  return {v(x0, y1), v(x1, y1), v(x0, y0), v(x0, y0), v(x1, y1), v(x1, y0)};
}

struct Previous {
  const char* name;
  std::function<void(int model, int graph)> draw;  // into the current target; every public setting put back
};

const std::vector<Previous>& PreviousDraws() {
  static const std::vector<Previous> draws = {
      {"a plain 2D rectangle", [](int, int) { ASSERT_EQ(DrawFilledRectangle(20, 20, 60, 60, 0x40A0E0u), 0); }},
      {"a model", [](int model, int) { DrawScene(model); }},
      {"lit 3D with fog",
       [](int, int) {
         UseCamera();
         ASSERT_EQ(EnableFog(1), 0);
         ASSERT_EQ(SetFogRange(5.0f, 15.0f), 0);
         const std::vector<LitVertex> quad = LitQuad(-3.0f, -2.0f, 3.0f, 2.0f, 0xFFC08040u);
         ASSERT_EQ(DrawLitTriangles3D(quad.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
         ASSERT_EQ(EnableFog(0), 0);
       }},
      {"a shadow-mapped scene",
       [](int, int) {
         UseCamera();
         const int map = CreateShadowMap(64, 64);
         ASSERT_GT(map, 0);
         ASSERT_EQ(SetShadowMapLight(map, Vector3F{0.3f, -0.5f, 1.0f}), 0);
         ASSERT_EQ(SetShadowMapArea(map, Vector3F{-5, -5, -5}, Vector3F{5, 5, 5}), 0);
         const std::vector<LitVertex> caster = LitQuad(-1.0f, -1.0f, 1.0f, 1.0f, 0xFF80C040u);
         ASSERT_EQ(BeginShadowMapDraw(map), 0);
         ASSERT_EQ(DrawLitTriangles3D(caster.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
         ASSERT_EQ(EndShadowMapDraw(), 0);
         ASSERT_EQ(BindShadowMap(0, map), 0);
         const std::vector<LitVertex> floor = LitQuad(-4.0f, -3.0f, 4.0f, 3.0f, 0xFFE0E0E0u);
         ASSERT_EQ(DrawLitTriangles3D(floor.data(), 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
         ASSERT_EQ(BindShadowMap(0, -1), 0);
         ASSERT_EQ(DeleteShadowMap(map), 0);
       }},
      {"a graph filter",
       [](int, int graph) { ASSERT_EQ(FilterGraph(graph, KV_FILTER_GAUSS, 16, 400), 0); }},
  };
  return draws;
}

struct Pass {
  const char* name;
  // Runs the pass over the back screen (which holds the canvas) and returns
  // what it produced, as pixels or bytes.
  std::function<std::vector<uint32_t>(const std::string& folder)> run;
};

// A file's bytes, four to a value.
std::vector<uint32_t> FileWords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> out((bytes.size() + 3) / 4, 0);
  for (size_t i = 0; i < bytes.size(); ++i) out[i / 4] |= uint32_t(uint8_t(bytes[i])) << (8 * (i % 4));
  return out;
}

const std::vector<Pass>& InternalPasses() {
  static const std::vector<Pass> passes = {
      {"the mask composite after a rectangle",
       [](const std::string&) {
         std::vector<uint8_t> bytes(static_cast<size_t>(kW * kH));
         for (int y = 0; y < kH; ++y)
           for (int x = 0; x < kW; ++x) bytes[static_cast<size_t>(y * kW + x)] = (x / 3 + y / 5) % 2 ? 255 : 0;
         const std::vector<uint32_t> old = kvtest::ReadTargetRgb(kW, kH);
         std::vector<uint32_t> unmasked = old;
         for (int y = 30; y < 90; ++y)
           for (int x = 40; x < 120; ++x) unmasked[static_cast<size_t>(y * kW + x)] = kOnTop;
         EXPECT_EQ(OpenMaskScreen(), 0);
         EXPECT_EQ(DrawMaskDataAt(0, 0, kW, kH, bytes.data(), 2), 0);
         EXPECT_EQ(DrawFilledRectangle(40, 30, 120, 90, kOnTop), 0);
         EXPECT_EQ(CloseMaskScreen(), 0);
         const std::vector<uint32_t> got = kvtest::ReadTargetRgb(kW, kH);
         EXPECT_EQ(AgainstSelection(got, unmasked, old, bytes, 0), 0);
         return got;
       }},
      {"the present into a window twice the screen's size",
       [](const std::string&) {
         std::vector<uint32_t> out;
         EXPECT_EQ(PresentScreen(), 0);
         for (int i = 0; i < 5; i++) PumpMessages();
         POINT origin{0, 0};
         EXPECT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
         kvtest::ScreenDump dump;
         if (!dump.Take()) return out;
         for (int y = 0; y < 2 * kH; ++y)
           for (int x = 0; x < 2 * kW; ++x) out.push_back(dump.Rgb(origin.x + x, origin.y + y));
         return out;
       }},
      {"the copy of the screen into a graph",
       [](const std::string&) {
         const int graph = CreateBlankGraph(kW, kH, 0);
         EXPECT_GT(graph, 0);
         EXPECT_EQ(CopyRenderTargetToGraph(0, 0, kW, kH, graph), 0);
         const std::vector<uint32_t> out = kvtest::GraphPixelsArgb(graph);
         DeleteGraphHandle(graph);
         return out;
       }},
      {"the screen save",
       [](const std::string& folder) {
         const std::string path = folder + "/screen.bmp";
         EXPECT_EQ(SaveScreenImageAsBmp(0, 0, kW, kH, path.c_str()), 0);
         return FileWords(path);
       }},
  };
  return passes;
}

class PassAfterDraw : public HiddenState {};

// Each previous draw lands in a render-target graph; the back screen, which
// holds the canvas, is the draw target again (no library draw in between)
// and the pass runs over it.
TEST_P(PassAfterDraw, EveryPassGivesWhatItGivesAfterAPlainDraw) {
  StartOnBackEnd();
  if (HasFatalFailure()) return;
  struct ScaleBack {
    ~ScaleBack() { SetWindowScale(1.0, 1.0); }
  } scaleBack;
  ASSERT_EQ(SetWindowScale(2.0, 2.0), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  const std::string png = SkinPng();
  ASSERT_FALSE(png.empty()) << "convert";
  const int model = LoadRig(png);
  ASSERT_GE(model, 0);
  const int target = CreateRenderTargetGraph(kW, kH, 0);
  ASSERT_GT(target, 0);
  const int filtered = CreateRenderTargetGraph(32, 32, 0);
  ASSERT_GT(filtered, 0);
  const std::vector<Previous>& draws = PreviousDraws();
  const std::vector<Pass>& passes = InternalPasses();
  // outputs[pass][draw]
  std::vector<std::vector<std::vector<uint32_t>>> outputs(passes.size());
  for (size_t p = 0; p < passes.size(); ++p) {
    for (const Previous& d : draws) {
      SCOPED_TRACE(std::string(d.name) + ", then " + passes[p].name);
      ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
      DrawCanvas();
      ASSERT_EQ(SelectRenderTarget(target), 0);
      SetClearColor(0, 0, 0, 0);
      ASSERT_EQ(ClearScreen(), 0);
      d.draw(model, filtered);
      if (HasFatalFailure()) return;
      ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
      outputs[p].push_back(passes[p].run(temp_->Path()));
      EXPECT_FALSE(outputs[p].back().empty());
      if (outputs[p].size() > 1) EXPECT_TRUE(outputs[p].back() == outputs[p].front()) << "differs from after a plain draw";
    }
  }
  EXPECT_EQ(DeleteGraphHandle(filtered), 0);
  EXPECT_EQ(DeleteGraphHandle(target), 0);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
}

INSTANTIATE_TEST_SUITE_P(EachDevice, PassAfterDraw,
                         ::testing::Values(kvtest::BackEnd::kDirect3D11, kvtest::BackEnd::kDirect3D9),
                         kvtest::BackEndName);

}  // namespace hiddenstate
