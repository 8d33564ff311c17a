// The mask brackets of the image draws: the rectangles the two mask steps
// receive (clamped to the draw area, sorted, widened for batches), the
// drawing between them, and their order around the subtract emulation; the
// graph fill of a render-target graph on a device.
#include "DrawTestSupport.h"
#include "KvMask.h"
#include "KvMaskTestHooks.h"
#include "KvGraphics.h"

using namespace drawtest;
using kvtest::RecorderScope;

namespace {

// The mask flag on for the scope, counters cleared.
struct MaskOn {
  // Sets the flag directly on the global mask state, so each test decides from which line on its
  // draws are bracketed.
  MaskOn() {
    MaskTrace = MaskBracketTrace{};
    MaskSystem.effective = 1;
  }
  // Runs on an early return from a failed ASSERT too, so the mask flag does not leak into later
  // tests.
  ~MaskOn() {
    MaskTrace = MaskBracketTrace{};
    MaskSystem.effective = 0;
  }
};

// Right and bottom are exclusive edges. The label names the case, since a failure is reported at a
// line in this helper.
void ExpectRectEq(const RECT& r, int left, int top, int right, int bottom, const char* what) {
  EXPECT_EQ(r.left, left) << what;
  EXPECT_EQ(r.top, top) << what;
  EXPECT_EQ(r.right, right) << what;
  EXPECT_EQ(r.bottom, bottom) << what;
}

}  // namespace

// Each table entry gives a draw and the rectangle both mask steps must see. The sprite is 64 x 48,
// so a draw at (0, 180) spans (0, 180, 64, 228) and the clip cuts it to (20, 180, 64, 200). A draw
// wholly outside collapses to an empty rectangle at the clip's corner, yet still gets both steps.
TEST_F(DrawTest, MaskStepsReceiveTheClampedRectangle) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  SetClipRect(20, 10, 300, 200);
  MaskOn mask;
  struct Case {
    const char* name;
    std::function<int()> draw;
    int left, top, right, bottom;
  } cases[] = {
      {"inside", [&] { return DrawGraphAt(30, 40, g, 0); }, 30, 40, 94, 88},
      {"partly outside", [&] { return DrawGraphAt(0, 180, g, 0); }, 20, 180, 64, 200},
      {"wholly outside", [&] { return DrawGraphAt(400, 300, g, 0); }, 300, 200, 300, 200},
      {"float", [&] { return DrawGraphAtF(30.9f, 40.2f, g, 0); }, 30, 40, 94, 88},
      {"reversed stretch: sorted", [&] { return DrawGraphStretched(100, 20, 30, 50, g, 0); }, 30, 20, 100, 50},
      {"quad: the corners' box", [&] { return DrawGraphQuad(40, 30, 90, 35, 80, 70, 35, 60, g, 0); }, 35, 30, 90, 70},
      {"cell map", [&] {
         // Both cells hold chip 0, so two sprites lie side by side: 50 + 2 * 64 = 178 and 60 + 48
         // = 108.
         static const int cells[] = {0, 0};
         int chips[1] = {g};
         return DrawCellMap(50, 60, 2, 1, cells, 1, 2, chips, 0);
       }, 50, 60, 178, 108},
  };
  for (const Case& c : cases) {
    // Reset for each case, because the counts must show one pair per call; the cell map draws two
    // cells inside a single pair.
    MaskTrace.prepareCount = MaskTrace.compositeCount = 0;
    EXPECT_EQ(c.draw(), 0) << c.name;
    EXPECT_EQ(MaskTrace.prepareCount, 1) << c.name;
    EXPECT_EQ(MaskTrace.compositeCount, 1) << c.name;
    ExpectRectEq(MaskTrace.lastPrepared, c.left, c.top, c.right, c.bottom, c.name);
    ExpectRectEq(MaskTrace.lastComposited, c.left, c.top, c.right, c.bottom, c.name);
  }
  // The software renderer draws between the two steps.
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphAt(30, 40, g, 0), 0);
  EXPECT_EQ(ScreenPixel(30, 40), sprite_.At(0, 0));
  // Failures come before the brackets; an empty area before everything.
  MaskTrace.prepareCount = 0;
  EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), -1);
  // With no area the draw returns 0 even for a valid graph, and the count checked below covers
  // this draw and the refused one before it.
  SetClipRect(0, 0, 0, 0);
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);
  EXPECT_EQ(MaskTrace.prepareCount, 0);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, MaskAndSubtractEmulationNestOnADevice) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  SetClipRect(0, 0, 200, 100);
  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  MaskOn mask;
  ASSERT_EQ(SetBlending(KV_BLEND_SUB, 255), 0);
  // Drops what the setup recorded, so the fills found below come from the draw alone.
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphAt(150, 80, g, 0), 0);
  EXPECT_EQ(MaskTrace.prepareCount, 1);
  EXPECT_EQ(MaskTrace.compositeCount, 1);
  // The sprite's (150, 80, 214, 128) is cut to the 200 x 100 clip.
  ExpectRectEq(MaskTrace.lastPrepared, 150, 80, 200, 100, "mask");
  auto fills = scope.recorder.Named("DrawRectFilled");
  // The emulation fills once before and once after the image; its fills end at the same clamped
  // edges as the mask.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].Int(2), 200);
  EXPECT_EQ(fills[0].Int(3), 100);

  // Textured batches: the vertices' box one pixel wider, not clamped.
  QuadVertex v[4] = {{-10.5f, 5, 0, 0}, {250.2f, 5, 1, 0}, {-10.5f, 90.9f, 0, 1}, {250.2f, 90.9f, 1, 1}};
  TexturedQuadBatch batch{1, v, g, 0};
  // Plain blending again, so the batch runs without the subtract emulation.
  SetBlending(0, 255);
  EXPECT_EQ(DrawTexturedQuads(&batch), 0);
  // Fractions are dropped toward zero and each edge moves out by one: -10.5 gives -11, 250.2 gives
  // 251, 5 gives 4 and 90.9 gives 91. Right lies past the clip's 200, which shows that no clamping
  // took place.
  ExpectRectEq(MaskTrace.lastPrepared, -11, 4, 251, 91, "batch");
  ExpectRectEq(MaskTrace.lastComposited, -11, 4, 251, 91, "batch");
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, RenderTargetGraphFillDrawsAFilledRectangleOnTheDevice) {
  int target = CreateRenderTargetGraph(32, 24, 0);
  ASSERT_GT(target, 0);
  ASSERT_TRUE(Graph_Lookup(target, 0)->shared->format.renderTarget);
  // Values unlike the defaults, so a fill that failed to restore them would show.
  SetBlending(1, 77);
  RECT before = DrawArea();
  const int targetBefore = GetRenderTarget();
  {
    RecorderScope scope;
    scope.recorder.MarkDeviceTextured(target);
    // Takes x, y, width and height, while the device gets edges: 2 + 4 = 6 and 3 + 5 = 8. Blue 300
    // is clamped to 255.
    EXPECT_EQ(FillGraphRect(target, 2, 3, 4, 5, 10, 20, 300, 99), 0);
    auto fills = scope.recorder.Named("DrawRectFilled");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].Int(0), 2);
    EXPECT_EQ(fills[0].Int(1), 3);
    EXPECT_EQ(fills[0].Int(2), 6);
    EXPECT_EQ(fills[0].Int(3), 8);
    EXPECT_EQ(static_cast<uint32_t>(fills[0].Int(4)), MakeScreenColor(10, 20, 255));
    // The fill has to select the graph as target first, which is why the target and draw area are
    // compared afterwards.
    EXPECT_FALSE(scope.recorder.Named("SelectRenderTarget").empty());
  }
  // The caller's settings are back.
  EXPECT_EQ(GraphicsSystem.blendMode, 1);
  EXPECT_EQ(GraphicsSystem.blendParam, 77);
  EXPECT_EQ(GetRenderTarget(), targetBefore);
  RECT after = DrawArea();
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  SetBlending(0, 255);
  DeleteGraphHandle(target);
}
