// The graphics record: start-up defaults, draw-setting clamps, the blend
// table, the draw area, the camera reset and the back-end choice.
#include <gtest/gtest.h>

#include <cmath>

#include "GraphicsLogScope.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMemory.h"

namespace {

// Starts the graphics system on a clean record and ends it afterwards.
class GraphicsSystemTest : public ::testing::Test {
 protected:
  // The records are cleared before the start, never after it: a started system keeps pointers in
  // its record, and overwriting them would lose what they refer to.
  void SetUp() override {
    GraphicsSystem = GraphicsSystemState{};
    Backend = BackendSettings{};
    ASSERT_EQ(Graphics_StartSystem(), 0);
  }
  // Each test of this fixture also checks that the system ends without error and is marked as
  // ended, whatever settings the test left behind.
  void TearDown() override {
    EXPECT_EQ(Graphics_EndSystem(), 0);
    EXPECT_EQ(GraphicsSystem.initialised, 0);
  }
  graphicstest::LogScope log_;
};

TEST_F(GraphicsSystemTest, StartsOnSoftwareWithDefaults) {
  const GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);  // no window: no device opens
  EXPECT_EQ(QueryD3DApiLevel(), KV_D3D_NONE);
  EXPECT_EQ(g.screenWidth, 640);
  EXPECT_EQ(g.screenHeight, 480);
  EXPECT_EQ(g.colorBitDepth, 16);
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_FRONT_SCREEN);
  RECT area;
  // The draw area starts as the whole screen. Right and bottom are one past the last pixel, hence
  // 640 and 480 rather than 639 and 479.
  GetClipRect(&area);
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 640);
  EXPECT_EQ(area.bottom, 480);
  EXPECT_EQ(g.blendMode, KV_BLEND_NONE);
  EXPECT_EQ(g.drawBright, 0x00FFFFFFu);
  // The software renderer holds its own copy of the draw settings in MemImgSystem. Setters must
  // keep it equal to the graphics record, or software drawing would use stale values.
  EXPECT_EQ(MemImgSystem.drawBright, 0x00FFFFFFu);
  EXPECT_EQ(g.fogMode, 3);
  EXPECT_EQ(g.fogStart, 0.0f);
  EXPECT_EQ(g.fogEnd, 1500.0f);
  for (int i = 0; i < KV_TEXTURE_STAGES; i++) {
    EXPECT_EQ(g.textureAddressU[i], 3);
    EXPECT_EQ(g.textureAddressV[i], 3);
    EXPECT_EQ(g.textureAddressW[i], 3);
  }
  EXPECT_EQ(g.alphaTestMode, -1);
  EXPECT_EQ(g.depthFunc2D, 4);
  EXPECT_TRUE(MemImg_IsValid(&g.softwareScreen));
  // The target points into the record itself, at the software screen that start-up made. Selecting
  // the front screen therefore needs no separate image.
  EXPECT_EQ(g.softwareDrawTarget, &g.softwareScreen);
  EXPECT_EQ(Graphics_StartSystem(), 0);  // a second start changes nothing
  EXPECT_EQ(g.softwareDrawTarget, &g.softwareScreen);
}

TEST_F(GraphicsSystemTest, SetterClamps) {
  int mode, param, r, gr, b;
  struct { int in, stored; } params[] = {{300, 255}, {-5, 0}, {128, 128}};
  for (auto c : params) {
    SetBlending(KV_BLEND_ALPHA, c.in);
    GetBlending(&mode, &param);
    EXPECT_EQ(mode, KV_BLEND_ALPHA);
    EXPECT_EQ(param, c.stored) << c.in;
    // The software renderer must receive the limited value, not the one the caller passed.
    EXPECT_EQ(MemImgSystem.blendParam, c.stored);
  }
  SetBrightness(300, -1, 128);
  GetBrightness(&r, &gr, &b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(gr, 0);
  EXPECT_EQ(b, 128);
  // Brightness is packed as red, green, blue from the high byte down: 255, 0 and 128 become FF, 00
  // and 80.
  EXPECT_EQ(MemImgSystem.drawBright, 0x00FF0080u);
  SetFogRgb(0x1FF, 0, 0);
  // The red of 0x1FF is stored as FF, and the top byte is filled with FF as well, unlike the
  // packed brightness above, where it stays 0.
  EXPECT_EQ(GraphicsSystem.fogColor, 0xFFFF0000u);
  // A scale this close to zero is not kept; the scale reads 1 afterwards.
  Set3DScale(0.000001f);
  EXPECT_EQ(GraphicsSystem.scale3D, 1.0f);
  SetAlphaTest(2, 999);
  GetAlphaTest(&mode, &param);
  EXPECT_EQ(param, 255);
  // A position mode out of range is refused with -1, whereas the numeric parameters above are
  // brought into range.
  EXPECT_EQ(SetBlendImagePositionMode(2), -1);
  EXPECT_EQ(SetAlphaChannelWrite(0), -1);  // no back end offers separate alpha
  SetCreateRenderTargetMultiSample(32, 1);
  EXPECT_EQ(GraphicsSystem.create.multiSampleCount, 16);
}

TEST_F(GraphicsSystemTest, TextureWrapStages) {
  GraphicsSystemState& g = GraphicsSystem;
  // A stage number past the end is ignored but still answers 0, so callers cannot tell from the
  // result that nothing was set.
  EXPECT_EQ(SetTextureWrap(1, 16), 0);
  EXPECT_EQ(SetTextureWrap(1, -2), 0);  // below -1: no effect, nothing written
  for (int i = 0; i < KV_TEXTURE_STAGES; i++) EXPECT_EQ(g.textureAddressU[i], 3);
  // One call sets the addressing of a single stage, W included. Stage 5 is checked to show that
  // the neighbour keeps its default.
  EXPECT_EQ(SetTextureWrap(1, 4), 0);
  EXPECT_EQ(g.textureAddressU[4], 1);
  EXPECT_EQ(g.textureAddressW[4], 1);
  EXPECT_EQ(g.textureAddressU[5], 3);
  // Stage -1 stands for all stages at once, which is why -2 and not -1 was used for the ignored
  // call above.
  EXPECT_EQ(SetTextureWrap(2, -1), 0);
  for (int i = 0; i < KV_TEXTURE_STAGES; i++) {
    EXPECT_EQ(g.textureAddressU[i], 2);
    EXPECT_EQ(g.textureAddressV[i], 2);
    EXPECT_EQ(g.textureAddressW[i], 2);
  }
  // The last argument is the stage. This setter writes only U and V, so W of stage 0 still holds
  // the 2 from the call before.
  SetTextureWrapUV(4, 5, 0);
  EXPECT_EQ(g.textureAddressU[0], 4);
  EXPECT_EQ(g.textureAddressV[0], 5);
  EXPECT_EQ(g.textureAddressW[0], 2);
}

TEST_F(GraphicsSystemTest, DrawAreaNormalisedAndClamped) {
  // The first case has its corners swapped and is put in order, the second is cut to the 640 x 480
  // screen, and the third has zero width and is stored unchanged but flagged as empty.
  struct { RECT in, out; int empty; } cases[] = {
      {{100, 50, 10, 20}, {10, 20, 100, 50}, 0},
      {{-10, -10, 1000, 1000}, {0, 0, 640, 480}, 0},
      {{5, 5, 5, 100}, {5, 5, 5, 100}, 1},
  };
  for (auto c : cases) {
    // Taken before each call because an empty area must leave the viewport matrix as it was. In
    // the third case that is the matrix made for the full-screen area of the second.
    Matrix4D viewportBefore = GraphicsSystem.areaViewport;
    EXPECT_EQ(SetClipRect(c.in.left, c.in.top, c.in.right, c.in.bottom), 0);
    RECT area;
    GetClipRect(&area);
    EXPECT_EQ(area.left, c.out.left);
    EXPECT_EQ(area.top, c.out.top);
    EXPECT_EQ(area.right, c.out.right);
    EXPECT_EQ(area.bottom, c.out.bottom);
    EXPECT_EQ(GraphicsSystem.emptyDrawArea, c.empty);
    EXPECT_EQ(MemImgSystem.clipRect.right, c.out.right);
    if (c.empty) {
      EXPECT_EQ(0, memcmp(&viewportBefore, &GraphicsSystem.areaViewport, sizeof(Matrix4D)));
    }
  }
  EXPECT_EQ(GraphicsSystem.requestedDrawArea.left, 5);
}

TEST_F(GraphicsSystemTest, CameraResetOnTargetSelection) {
  GraphicsSystemState& g = GraphicsSystem;
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  // The distance at which the 480-pixel height fills a 60 degree view: half the height over the
  // tangent of 30 degrees, about 415.692. It is kept as a float because the expected values below
  // are compared as doubles and must carry the same rounding.
  float d = 240.0f / 0.57735026f;
  EXPECT_DOUBLE_EQ(g.camera.eye.x, 320.0);
  EXPECT_DOUBLE_EQ(g.camera.eye.y, 240.0);
  EXPECT_DOUBLE_EQ(g.camera.eye.z, -(double)d);
  EXPECT_NEAR(g.camera.eye.z, -415.692, 0.001);
  // The target lies one unit in front of the eye along z, so the camera looks straight at the
  // screen plane.
  EXPECT_DOUBLE_EQ(g.camera.target.z, (double)(1.0f - d));
  EXPECT_DOUBLE_EQ(g.cameraCenterX, 320.0);
  // With d at about 415.692 the near plane is at about 41.57 and the far plane at about 20415.69.
  EXPECT_DOUBLE_EQ(g.projNear, (double)(d * 0.1f));
  EXPECT_DOUBLE_EQ(g.projFar, (double)(d + 20000.0f));
  EXPECT_DOUBLE_EQ(g.fieldOfView, 1.0471975803375244);
  EXPECT_EQ(g.projectionKind, 0);
  // The view frustum's near plane faces into the scene (+z).
  EXPECT_GT(g.frustumPlanes[4].z * g.frustumPlanes[4].z, 0.5);
  EXPECT_EQ(SelectRenderTarget(12345), -1);  // not a screen and no such graph
  // A refused selection leaves the earlier target in place.
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_BACK_SCREEN);
}

TEST_F(GraphicsSystemTest, KeepViewKeepsCameraAndRequestedArea) {
  GraphicsSystemState& g = GraphicsSystem;
  SetClipRect(10, 20, 30, 40);
  g.camera.eye.x = 7.0;
  // Without this flag, selecting a target would reset the eye to the screen centre, x = 320, and
  // the draw area to the whole screen. Both were given other values first so that a reset would
  // show.
  g.keepView = 1;
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  EXPECT_EQ(g.camera.eye.x, 7.0);
  EXPECT_EQ(g.drawArea.left, 10);
  EXPECT_EQ(g.drawArea.bottom, 40);
}

TEST_F(GraphicsSystemTest, UserProjectionSurvivesReverseDepthRebuilds) {
  GraphicsSystemState& g = GraphicsSystem;
  Matrix4D user;
  Mat_MakeScalingD(&user, 2, 3, 4);
  g.reverseDepth = 1;
  SetCameraProjectionMatrixD(&user);
  // Rebuilt twice on purpose. Reversing depth changes the matrix, so each rebuild must start from
  // the stored user matrix; reversing an already reversed one would undo the change.
  Graphics_RebuildProjection();
  Graphics_RebuildProjection();
  EXPECT_EQ(0, memcmp(&user, &g.userProjection, sizeof(user)));
  // Reversed depth replaces z by w - z. The third column is taken from the fourth: 0 - 4 gives -4
  // here, and 1 - 0 gives 1 in the last row.
  EXPECT_DOUBLE_EQ(g.projection.m[2][2], -4.0);
  EXPECT_DOUBLE_EQ(g.projection.m[3][2], 1.0);
}

TEST_F(GraphicsSystemTest, SnapshotRoundTrip) {
  DrawStateSnapshot snapshot;
  SetBlending(KV_BLEND_ADD, 100);
  SetClipRect(1, 2, 300, 200);
  SetTextureWrapUV(1, 2, 3);
  Graphics_SaveDrawState(&snapshot);
  // Every saved setting is changed after the save, so a restore that skipped one would leave the
  // new value visible.
  SetBlending(KV_BLEND_NONE, 0);
  SetClipRect(0, 0, 640, 480);
  SetTextureWrap(3, -1);
  Graphics_RestoreDrawState(&snapshot);
  int mode, param;
  GetBlending(&mode, &param);
  EXPECT_EQ(mode, KV_BLEND_ADD);
  EXPECT_EQ(param, 100);
  EXPECT_EQ(GraphicsSystem.drawArea.right, 300);
  // Stage 3 gets back the U of 1 and V of 2 it had at the save, although the later call set all
  // three directions on every stage to 3.
  EXPECT_EQ(GraphicsSystem.textureAddressU[3], 1);
  EXPECT_EQ(GraphicsSystem.textureAddressV[3], 2);
  EXPECT_EQ(GraphicsSystem.textureAddressW[3], 3);  // W is not put back
}

TEST_F(GraphicsSystemTest, SubtractEmulationLeavesCallerSettings) {
  SetBlending(KV_BLEND_SUB, 90);
  SetBrightness(10, 20, 30);
  RECT r{0, 0, 10, 10};
  Graphics_SubtractEmulationBegin(&r);
  // Between the two calls the record holds a substitute blend mode, while the parameter stays the
  // caller's 90. Begin and End must be paired, or the substitute would stay in force.
  EXPECT_EQ(GraphicsSystem.blendMode, 5);
  EXPECT_EQ(GraphicsSystem.blendParam, 90);
  Graphics_SubtractEmulationEnd(&r);
  EXPECT_EQ(GraphicsSystem.blendMode, KV_BLEND_SUB);
  EXPECT_EQ(GraphicsSystem.blendParam, 90);
  // The caller's brightness of 10, 20, 30 in packed form, 0A, 14 and 1E.
  EXPECT_EQ(GraphicsSystem.drawBright, 0x000A141Eu);
}

TEST_F(GraphicsSystemTest, AntiAliasedBracketSwapsAndRestores) {
  SetBlending(20, 77);
  BeginAntiAliasedDraw();
  // While the bracket is open, mode 20 is swapped for 17 and filtering is bilinear.
  // EndAntiAliasedDraw puts back the mode, its parameter and the nearest filtering that was in
  // force before.
  EXPECT_EQ(GraphicsSystem.blendMode, 17);
  EXPECT_EQ(GraphicsSystem.drawMode, KV_FILTER_BILINEAR);
  EndAntiAliasedDraw();
  EXPECT_EQ(GraphicsSystem.blendMode, 20);
  EXPECT_EQ(GraphicsSystem.blendParam, 77);
  EXPECT_EQ(GraphicsSystem.drawMode, KV_FILTER_NEAREST);
}

TEST(GraphicsBlendTable, Rows) {
  // Sample rows, each giving the mode, whether blending is enabled, the colour and alpha equations
  // and the variant. The table can be read without starting the graphics system.
  struct { int mode, enable, colour, alpha, variant; } rows[] = {
      {0, 0, KV_BT_COPY, KV_BT_COPY, 0},
      {1, 1, KV_BT_S_AS_PLUS_D_INV_AS, KV_BT_S_AS_PLUS_D_INV_AS, 0},
      {3, 1, KV_BT_S_INV_CD, KV_BT_S_INV_AD, 0},
      {11, 1, KV_BT_D_CS, KV_BT_D_AS, 1},
      {16, 1, KV_BT_D_MINUS_S_AS, KV_BT_D_MINUS_S_AS, 0},
      {22, 1, KV_BT_S_PLUS_D, KV_BT_S_PLUS_D, 6},
      {26, 1, KV_BT_S_CD_PLUS_D_INV_AS, KV_BT_D, 0},
      {32, 1, KV_BT_CUSTOM, KV_BT_CUSTOM, 0},
      {37, 1, KV_BT_D_AS, KV_BT_D_AS, 0},
  };
  for (auto r : rows) {
    const BlendTableRow* row = Graphics_GetBlendTableRow(r.mode);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->enable, r.enable) << r.mode;
    EXPECT_EQ(row->colour, r.colour) << r.mode;
    EXPECT_EQ(row->alpha, r.alpha) << r.mode;
    EXPECT_EQ(row->variant, r.variant) << r.mode;
  }
  // Mode 37 is the last row, so 38 is the first number past the table. Callers get a null pointer
  // for it and must check before reading.
  EXPECT_EQ(Graphics_GetBlendTableRow(38), nullptr);
  EXPECT_EQ(Graphics_GetBlendTableRow(-1), nullptr);
}

TEST(GraphicsScratch, ReserveAndFree) {
  EXPECT_EQ(Graphics_ReserveScratchBuffer(3, 16), -1);
  EXPECT_EQ(Graphics_ReserveScratchBuffer(-1, 16), -1);
  ASSERT_EQ(Graphics_ReserveScratchBuffer(1, 64), 0);
  void* block = GraphicsSystem.scratchBuffer[1];
  // A smaller request is met by the block already there: the pointer stays the same and the
  // recorded size remains 64, not 32. Buffers grow but do not shrink until they are freed.
  EXPECT_EQ(Graphics_ReserveScratchBuffer(1, 32), 0);
  EXPECT_EQ(GraphicsSystem.scratchBuffer[1], block);
  EXPECT_EQ(GraphicsSystem.scratchSize[1], 64);
  // No graphics system is running in this test, so nothing else would release the block.
  Graphics_FreeScratchBuffers();
  EXPECT_EQ(GraphicsSystem.scratchBuffer[1], nullptr);
  EXPECT_EQ(GraphicsSystem.scratchSize[1], 0);
}

TEST(GraphicsBackendChoice, ApiLevelBeforeStartUp) {
  graphicstest::LogScope log;
  Backend = BackendSettings{};
  GraphicsSystem = GraphicsSystemState{};
  EXPECT_EQ(ChooseD3DApiLevel(4), -1);
  EXPECT_EQ(ChooseD3DApiLevel(0), 0);
  // Level 0 sets two flags, one against all 3D and one against Direct3D 11. Choosing level 3
  // afterwards must clear both, or the earlier choice would still limit start-up.
  EXPECT_EQ(GraphicsSystem.no3D, 1);
  EXPECT_EQ(Backend.d3d11Disallowed, 1);
  EXPECT_EQ(ChooseD3DApiLevel(3), 0);
  EXPECT_EQ(GraphicsSystem.no3D, 0);
  EXPECT_EQ(Backend.d3d11Disallowed, 0);
  // Every device attempt fails on a platform without the Direct3D modules.
  EXPECT_EQ(Backend_StartUp(), 0);
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  Backend_ShutDown();
}

TEST(GraphicsEnd, WithoutStartReturnsZero) {
  // A cleared record counts as not started. Ending must then succeed without doing harm, because
  // clean-up code calls it without knowing whether the start ever happened.
  GraphicsSystem = GraphicsSystemState{};
  EXPECT_EQ(Graphics_EndSystem(), 0);
}

}  // namespace
