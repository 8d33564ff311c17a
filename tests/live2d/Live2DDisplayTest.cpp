// The Live2D layer in the whole library on the Direct3D 11 and the Direct3D 9
// stand-ins in a 1280 x 720 window under Xvfb: start-up stage 15 starts the layer with the
// fake Core bound by path; a model folder written by the test is loaded,
// drawn between Begin and End, presented, and read back through xwd. The
// expected pixels come from the draw mapping worked out here: each pixel
// centre is taken back through the mapping into model space and judged
// against the drawn box (pixels within 1.5 pixels of an edge not judged).
// The box clipped by a mask drawable shows only where the two overlap
// (pixels within 3 pixels of an edge not judged: the mask buffer's texels
// are larger than the screen's).
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include "../d3d11/D3D11LibraryFixture.h"
#include "KvGraphics.h"
#include "KvLive2DCubism4.h"
#include "KvScreenDump.h"
#include "KvUseCLibLive2DCubism4AppModel.h"
#include "Live2DCoreSupport.h"
#include "Live2DModelFolder.h"

namespace {

constexpr int W = 1280, H = 720;
constexpr double kPi = 3.14159265358979323846;

struct Mapping {
  const char* name;
  int pixelUnits, corner, down;
  float tx, ty, ex, ey, rotate;
};

class Live2DDisplay : public kvtest::D3D11LibraryTest, public ::testing::WithParamInterface<bool> {
 protected:
  Live2DDisplay() : D3D11LibraryTest("kvlive2ddisplay") {}
  void SetUp() override {
    D3D11LibraryTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(live2dtest::WriteModelFolder(temp_->Path() + "/model"));
    std::u16string core = live2dtest::Wide(live2dtest::FakeCoreFile());
    ASSERT_EQ(0, SetLive2DCoreLibraryPathW(core.c_str()));
    ChooseD3DApiLevel(GetParam() ? 1 : 3);
    SetScreenMode(W, H, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, GetParam() ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11);
    for (int i = 0; i < 10; ++i) PumpMessages();
    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    origin_ = origin;
  }
  void TearDown() override {
    SetLive2DUseModelMatrix(1);
    SetLive2DCentredTranslate(1);
    SetLive2DTranslateYUp(1);
    D3D11LibraryTest::TearDown();
    ChooseD3DApiLevel(3);
    live2dtest::ResetCoreBinding();
  }

  // Pixel centre -> model space through the draw's mapping; false when the
  // mapping is singular.
  static void ToModel(const Mapping& m, double px, double py, double* mx, double* my) {
    const double ppu = 200, cw = 200, ch = 200;
    const double sx = m.pixelUnits ? ppu * m.ex / W * 2 : m.ex;
    const double sy = m.pixelUnits ? double(W) / H * (ppu * m.ey / W * 2) : double(W) / H * m.ey;
    const double k = m.down ? -2 : 2;
    const double x = m.corner ? (m.tx - (W - cw) * 0.5) / W * 2 : m.tx / W * 2;
    const double y = m.corner ? (m.ty - (H - ch) * 0.5) / H * k : m.ty / H * k;
    const double cx = px / W * 2 - 1, cy = 1 - py / H * 2;
    const double rx = (cx - x) / sx, ry = (cy - y) / sy;
    const double c = std::cos(m.rotate), s = std::sin(m.rotate);
    const double vx = c * rx - s * ry, vy = s * rx + c * ry;  // undo the turn by -rotate
    *mx = m.pixelUnits ? vx : (vx + 1) / 2;  // the layout's model matrix: x' = 2x - 1
    *my = m.pixelUnits ? vy : (vy + 1) / 2;
  }
  // Model units a pixel spans at most.
  static double ModelUnitsPerPixel(const Mapping& m) {
    const double perUnitX = m.pixelUnits ? 200 * m.ex : W / 2.0 * m.ex * 2;
    const double perUnitY = m.pixelUnits ? 200 * m.ey : W / 2.0 * m.ey * 2;
    return 1.0 / std::min(perUnitX, perUnitY);
  }

  // Judges every fourth pixel of the screen against the box colour inside
  // the model-space rectangle (x0, y0)-(x1, y1), the background elsewhere;
  // pixels within `margin` model units of one of the edges are not judged.
  // Counts the judged inside pixels and adds up their centres.
  struct Judged {
    int bad = 0, inside = 0;
    double sumX = 0, sumY = 0;
    std::string first;
  };
  Judged JudgeScreen(const Mapping& m, double x0, double y0, double x1, double y1, double margin,
                     std::initializer_list<double> xEdges, std::initializer_list<double> yEdges) const {
    Judged j;
    kvtest::ScreenDump screen;
    if (!screen.Take()) {
      j.bad = -1;
      return j;
    }
    for (int y = 1; y < H; y += 4) {
      for (int x = 2; x < W; x += 4) {
        double mx = 0, my = 0;
        ToModel(m, x + 0.5, y + 0.5, &mx, &my);
        bool edge = false;
        for (double e : xEdges) edge = edge || std::fabs(mx - e) < margin;
        for (double e : yEdges) edge = edge || std::fabs(my - e) < margin;
        if (edge) continue;
        const bool in = mx > x0 && mx < x1 && my > y0 && my < y1;
        if (in) ++j.inside, j.sumX += x + 0.5, j.sumY += y + 0.5;
        const uint32_t want = in ? 0xFA2828u : 0x14283Cu;
        const uint32_t got = screen.Rgb(origin_.x + x, origin_.y + y);
        bool ok = true;
        for (int c = 0; c < 3; ++c) ok = ok && std::abs(int((want >> (8 * c)) & 255) - int((got >> (8 * c)) & 255)) <= 1;
        if (!ok && j.bad++ == 0) j.first = std::to_string(x) + "," + std::to_string(y) + " got " + std::to_string(got);
      }
    }
    return j;
  }

  POINT origin_{};
};

// The box: model 0.25..0.75, moved by ParamA 1 to x 0.35..0.85 (held).
constexpr double kX0 = 0.35, kX1 = 0.85, kY0 = 0.25, kY1 = 0.75;

TEST_P(Live2DDisplay, FakeQuadWhereTheMappingPutsIt) {
  ASSERT_EQ(1, Live2DSystemState.started);
  const int h = LoadLive2DModel((temp_->Path() + "/model/model3.json").c_str());
  ASSERT_GE(h, 0);
  ASSERT_EQ(0, SetLive2DParameterValue(h, "ParamA", 1.0f));
  const Mapping cases[] = {
      {"start", 0, 0, 0, 0, 0, 1, 1, 0},
      {"right 100", 0, 0, 0, 100, 0, 1, 1, 0},
      {"up 100", 0, 0, 0, 0, 100, 1, 1, 0},
      {"down 100 (downward y)", 0, 0, 1, 0, 100, 1, 1, 0},
      {"rotate pi/2", 0, 0, 0, 0, 0, 1, 1, static_cast<float>(kPi / 2)},
      {"pixel units", 1, 0, 0, 0, 0, 1.5f, 0.75f, 0},
      {"corner", 0, 1, 0, 300, 200, 0.5f, 0.5f, 0},
  };
  for (const Mapping& m : cases) {
    SCOPED_TRACE(m.name);
    SetLive2DUseModelMatrix(!m.pixelUnits);
    SetLive2DCentredTranslate(!m.corner);
    SetLive2DTranslateYUp(!m.down);
    ASSERT_EQ(0, SetLive2DModelTranslate(h, m.tx, m.ty));
    ASSERT_EQ(0, SetLive2DModelExtendRate(h, m.ex, m.ey));
    ASSERT_EQ(0, SetLive2DModelRotate(h, m.rotate));
    SetClearColor(20, 40, 60, 255);
    ASSERT_EQ(0, ClearScreen());
    ASSERT_EQ(0, SetBlending(3, 128));
    const int target = GetRenderTarget();
    ASSERT_EQ(0, BeginLive2DRender());
    ASSERT_EQ(0, UpdateLive2DModel(h, 0.0f));
    ASSERT_EQ(0, DrawLive2DModel(h));
    ASSERT_EQ(0, EndLive2DRender());
    int mode = 0, parameter = 0;
    GetBlending(&mode, &parameter);
    EXPECT_EQ(3, mode);
    EXPECT_EQ(128, parameter);
    EXPECT_EQ(target, GetRenderTarget());
    SetBlending(0, 255);
    ASSERT_EQ(0, PresentScreen());
    const Judged j = JudgeScreen(m, kX0, kY0, kX1, kY1, 1.5 * ModelUnitsPerPixel(m), {kX0, kX1}, {kY0, kY1});
    ASSERT_NE(-1, j.bad) << "no screen capture";
    EXPECT_GT(j.inside, 100);
    EXPECT_EQ(0, j.bad) << "first " << j.first;
    // The hit test finds the box where it was drawn, and not beside it.
    EXPECT_EQ(1, HitTestLive2DModel(h, "Body", static_cast<float>(j.sumX / j.inside),
                                    static_cast<float>(j.sumY / j.inside)));
    EXPECT_EQ(0, HitTestLive2DModel(h, "Body", 3.0f, 3.0f));
  }
  // Shut-down with the model still loaded stops the layer.
  LibraryShutdown();
  EXPECT_EQ(0, Live2DSystemState.started);
}

// The box (moved to x 0.35..0.85 by ParamA) clipped by an invisible mask
// over model x 0.3..0.6, y 0.4..0.9: drawn over x 0.35..0.6, y 0.4..0.75.
TEST_P(Live2DDisplay, MaskedBoxShowsOnlyInsideItsMask) {
  std::string model = live2dtest::kFolderModel;
  const std::string box = R"("id": "Box", "parent": "PartA", "flags": 4, "texture": 0,)";
  const std::string last = R"({"id": "Empty", "texture": 1}])";
  ASSERT_NE(model.find(box), std::string::npos);
  ASSERT_NE(model.find(last), std::string::npos);
  model.replace(model.find(box), box.size(), box + R"( "masks": [3],)");
  model.replace(model.find(last), last.size(),
                R"({"id": "Empty", "texture": 1},
                   {"id": "Mask", "texture": 0, "opacity": 0, "flags": 4,
                    "vertices": [0.3, 0.4, 0.6, 0.4, 0.6, 0.9, 0.3, 0.9], "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                    "indices": [0, 1, 2, 0, 2, 3]}])");
  ASSERT_TRUE(live2dtest::WriteModelFolder(temp_->Path() + "/masked", false, model));
  const int h = LoadLive2DModel((temp_->Path() + "/masked/model3.json").c_str());
  ASSERT_GE(h, 0);
  ASSERT_EQ(0, SetLive2DParameterValue(h, "ParamA", 1.0f));
  const Mapping m{"start", 0, 0, 0, 0, 0, 1, 1, 0};
  SetClearColor(20, 40, 60, 255);
  ASSERT_EQ(0, ClearScreen());
  ASSERT_EQ(0, BeginLive2DRender());
  ASSERT_EQ(0, UpdateLive2DModel(h, 0.0f));
  ASSERT_EQ(0, DrawLive2DModel(h));
  ASSERT_EQ(0, EndLive2DRender());
  ASSERT_EQ(0, PresentScreen());
  const Judged j = JudgeScreen(m, 0.35, 0.4, 0.6, 0.75, 3 * ModelUnitsPerPixel(m), {0.35, 0.6, 0.3, 0.85},
                               {0.4, 0.75, 0.25, 0.9});
  ASSERT_NE(-1, j.bad) << "no screen capture";
  EXPECT_GT(j.inside, 100);
  EXPECT_EQ(0, j.bad) << "first " << j.first;
}

INSTANTIATE_TEST_SUITE_P(BothDevices, Live2DDisplay, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Direct3D9" : "Direct3D11";
                         });

}  // namespace
