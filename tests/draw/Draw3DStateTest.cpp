// The drawing front end's 3D state: the camera after start-up and after its
// placements, the round trip of look-at cameras through their angles, the
// matrix loads as a device sees them, the conversions and view-plane tests,
// the lights and their device slots, and the options. Expected matrices are
// built here from the documented formulas (left-handed look-at, perspective
// to depth 0..1, viewport: ViewMathTestSupport.h), not by the library's
// builders.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "ViewMathTestSupport.h"

namespace {

using M = Matrix4D;

using namespace viewmath;

::testing::AssertionResult MatrixNear(const M& want, const M& got, double tolerance) {
  // The tolerance is relative for entries above 1 in size and absolute below that: with 1e-9, a
  // wanted 20000 may be off by 2e-5 and a wanted 0.5 by 1e-9. Tolerance 0 asks for equality. The
  // comparison is written as a negated <= so that a NaN entry fails instead of slipping through.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (!(std::fabs(want.m[r][c] - got.m[r][c]) <= tolerance * std::max(1.0, std::fabs(want.m[r][c]))))
        return ::testing::AssertionFailure() << "[" << r << "][" << c << "] " << got.m[r][c] << " not "
                                             << want.m[r][c];
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult VectorNear(Vector3D want, Vector3D got, double tolerance) {
  // The tolerance is absolute here, so callers with large coordinates scale it themselves. A NaN
  // component makes its comparison false and ends in the failure below.
  if (std::fabs(want.x - got.x) <= tolerance && std::fabs(want.y - got.y) <= tolerance &&
      std::fabs(want.z - got.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") not (" << want.x
                                       << ", " << want.y << ", " << want.z << ")";
}

// One library run serves the whole suite, so the tests share GraphicsSystem and GraphLayer.
// Selecting the back screen before each test brings back the camera, but a light or option changed
// by one test can reach the next unless that test puts it back.
class Draw3DStateTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not once per test; the matching stop runs after
  // the last.
  static void SetUpTestSuite() { suite_.Start("kv3dstate"); }
  static void TearDownTestSuite() { suite_.Stop(); }
  // Every test starts from the camera the library's start-up leaves: the
  // back screen selected.
  void SetUp() override { ASSERT_EQ(0, SelectRenderTarget(KV_TARGET_BACK_SCREEN)); }

  // Static because the suite-level set-up and tear-down are static functions and have no test
  // object to reach it through.
  static drawtest::SuiteGraphics suite_;
};
drawtest::SuiteGraphics Draw3DStateTest::suite_;

// ---------------------------------------------------------------------------
// Camera

TEST_F(Draw3DStateTest, CameraAfterStartUp) {
  // The numbers below are worked out for a 640 by 480 target, so another size ends the test here
  // rather than in a row of misleading failures.
  const int w = GraphicsSystem.targetWidth, h = GraphicsSystem.targetHeight;
  ASSERT_EQ(640, w);
  ASSERT_EQ(480, h);
  // The eye distance is half the height over tan 30 degrees, 240 / 0.57735026, about 415.69. With
  // a 60 degree field of view the plane z = 0 then shows 480 units over 480 pixels. The arithmetic
  // stays in float because the exact comparisons below expect float rounding: near is about 41.57
  // and far about 20415.69.
  const float x = static_cast<float>(h / 2) / 0.57735026f;
  EXPECT_EQ(320.0, GetCameraEyeD().x);
  EXPECT_EQ(240.0, GetCameraEyeD().y);
  EXPECT_EQ(-static_cast<double>(x), GetCameraEyeD().z);
  EXPECT_EQ(static_cast<double>(1.0f - x), GetCameraTargetPointD().z);
  EXPECT_EQ(static_cast<double>(x * 0.1f), GetCameraNearPlaneD());
  EXPECT_EQ(static_cast<double>(x + 20000.0f), GetCameraFarPlaneD());
  // This is pi / 3 rounded to float and widened to double, which is why it differs from the double
  // value 1.0471975511965976 after the eighth digit.
  EXPECT_EQ(1.0471975803375244, GetCameraFieldOfViewD());
  EXPECT_EQ(0.0, GraphicsSystem.camera.horizontal);
  EXPECT_EQ(0.0, GraphicsSystem.camera.vertical);
  EXPECT_EQ(0.0, GraphicsSystem.camera.twist);
  EXPECT_TRUE(VectorNear({0, 1, 0}, GetCameraUpD(), 0));
  double cx = 0, cy = 0;
  GetCameraCenterD(&cx, &cy);
  EXPECT_EQ(320.0, cx);
  EXPECT_EQ(240.0, cy);
  // The matrices: the view of the look-at, the perspective with the target's
  // height / width, the viewport over the whole target.
  const Vector3D eye{320, 240, -x}, target{320, 240, 1.0f - x};
  // The view is compared with a small tolerance, since the library and the test may round
  // differently; the viewport below has to match exactly.
  EXPECT_TRUE(MatrixNear(LookAt(eye, target, {0, 1, 0}), GetViewMatrixD(), 1e-12));
  EXPECT_TRUE(MatrixNear(Perspective(1.0471975803375244, x * 0.1f, x + 20000.0f, 480.0 / 640.0),
                         GetProjectionMatrixD(), 1e-9));
  EXPECT_TRUE(MatrixNear(Viewport(320, 240, 640, 480), GetViewportMatrixD(), 0));
  // The direction getters.
  EXPECT_TRUE(VectorNear({0, 0, 1}, GetCameraForwardD(), 1e-12));
  EXPECT_TRUE(VectorNear({1, 0, 0}, GetCameraRightD(), 1e-12));
  EXPECT_TRUE(VectorNear({-1, 0, 0}, GetCameraLeftD(), 1e-12));
  EXPECT_TRUE(VectorNear({0, -1, 0}, GetCameraDownD(), 0));
}

TEST_F(Draw3DStateTest, AnglesKeptAndRebuiltFromLookAtViews) {
  // The call takes vertical, horizontal and twist in that order, and the angles are stored as
  // given, without being wrapped or recomputed from the view.
  EXPECT_EQ(0, SetCameraByAnglesD({1, 2, 3}, 0.3, -2.5, 0.7));
  EXPECT_EQ(0.3, GraphicsSystem.camera.vertical);
  EXPECT_EQ(-2.5, GraphicsSystem.camera.horizontal);
  EXPECT_EQ(0.7, GraphicsSystem.camera.twist);
  // A fixed seed gives the same generator sequence on each run, so a failing index can be
  // reproduced.
  std::mt19937 rng(45);
  std::uniform_real_distribution<double> coord(-100, 100);
  for (int i = 0; i < 200; i++) {
    // Braced initialisers are evaluated left to right, so the draws go to x, y and z in a fixed
    // order. The up vector is random too, neither unit length nor at right angles to the view, so
    // the look-at has to straighten it.
    const Vector3D eye{coord(rng), coord(rng), coord(rng)}, target{coord(rng), coord(rng), coord(rng)};
    const Vector3D up{coord(rng), coord(rng), coord(rng)};
    ASSERT_EQ(0, SetCameraLookAtD(eye, target, up));
    const M view = GetViewMatrixD();
    EXPECT_TRUE(MatrixNear(LookAt(eye, target, up), view, 1e-9)) << i;
    // The camera is copied because the next call overwrites it. Feeding the angles found by the
    // look-at back in must rebuild the same view, which checks the extraction without fixing which
    // of several equal angle sets is chosen.
    const CameraState c = GraphicsSystem.camera;
    ASSERT_EQ(0, SetCameraByAnglesD(eye, c.vertical, c.horizontal, c.twist));
    EXPECT_TRUE(MatrixNear(view, GetViewMatrixD(), 1e-9)) << i;
  }
  // Straight down and straight up.
  for (double dy : {-1.0, 1.0}) {
    // Looking along the y axis, the direction alone no longer fixes the horizontal angle, and
    // turning and twisting act about the same axis. The up vector settles the orientation, and
    // again only the matrices are compared.
    ASSERT_EQ(0, SetCameraLookAtD({5, 5, 5}, {5, 5 + dy, 5}, {0.3, 0, 1}));
    const M view = GetViewMatrixD();
    const CameraState c = GraphicsSystem.camera;
    ASSERT_EQ(0, SetCameraByAnglesD({5, 5, 5}, c.vertical, c.horizontal, c.twist));
    EXPECT_TRUE(MatrixNear(view, GetViewMatrixD(), 1e-9)) << dy;
  }
}

TEST_F(Draw3DStateTest, DegenerateLookAtsChangeNothing) {
  ASSERT_EQ(0, SetCameraLookAtD({1, 2, 3}, {4, 5, 6}, {0, 1, 0}));
  // The snapshot is compared byte by byte below, so a refused look-at may not leave even one
  // camera field half written.
  const CameraState before = GraphicsSystem.camera;
  const M view = GetViewMatrixD();
  struct Case {
    Vector3D eye, target, up;
  };
  // Each case leaves a look-at without a usable set of axes: a zero view direction, a zero up
  // vector, or an up parallel to the view whose cross product is zero.
  const Case cases[] = {
      {{1, 1, 1}, {1, 1, 1}, {0, 1, 0}},  // eye on the target
      {{0, 0, 0}, {0, 0, 5}, {0, 0, 0}},  // no up
      {{0, 0, 0}, {0, 0, 5}, {0, 0, -2}}, // up along the view
  };
  for (const Case& k : cases) {
    EXPECT_EQ(-1, SetCameraLookAtD(k.eye, k.target, k.up));
    EXPECT_EQ(0, std::memcmp(&before, &GraphicsSystem.camera, sizeof before));
    EXPECT_TRUE(MatrixNear(view, GetViewMatrixD(), 0));
  }
  // This variant is given no up vector and uses the y axis, so a target at (0, 7, 0) seen from the
  // origin is the same parallel case.
  EXPECT_EQ(-1, SetCameraLookAtUpYD({0, 0, 0}, {0, 7, 0}));  // target straight above
  EXPECT_TRUE(MatrixNear(view, GetViewMatrixD(), 0));
  // Normalising a zero-length vector would leave NaN or infinity in the planes, and later culling
  // would then compare against them.
  for (int i = 0; i < 6; i++) EXPECT_TRUE(std::isfinite(GraphicsSystem.frustumPlanes[i].w));
}

TEST_F(Draw3DStateTest, ProjectionSettersAndDefaultTransforms) {
  EXPECT_EQ(0, SetCameraClipRangeD(5, 500));
  EXPECT_EQ(0, SetCameraFieldOfViewD(1.2));
  // The 0.75 is height over width, 480 / 640.
  EXPECT_TRUE(MatrixNear(Perspective(1.2, 5, 500, 0.75), GetProjectionMatrixD(), 1e-12));
  // A scale of 2 doubles the viewport from 640 by 480 to 1280 by 960. The centre is read back
  // rather than assumed, and the scale returns to 1 before the next viewport check, which expects
  // the plain size.
  Set3DScale(2.0f);
  double cx, cy;
  GetCameraCenterD(&cx, &cy);
  EXPECT_TRUE(MatrixNear(Viewport(cx, cy, 1280, 960), GetViewportMatrixD(), 0));
  Set3DScale(1.0f);
  EXPECT_EQ(0, SetCameraCenterD(100, 50));
  EXPECT_TRUE(MatrixNear(Viewport(100, 50, 640, 480), GetViewportMatrixD(), 0));
  // A user matrix is used as stored, also after a clip range.
  const M user = Perspective(0.9, 1, 50, 2.0);
  // The clip range set afterwards still returns 0, but the loaded matrix must stay in force
  // instead of being rebuilt from the camera values.
  EXPECT_EQ(0, LoadProjectionMatrixD(&user));
  EXPECT_EQ(0, SetCameraClipRangeD(7, 70));
  EXPECT_TRUE(MatrixNear(user, GetProjectionMatrixD(), 0));

  // The default set divides by pi/6 itself, where the target reset divides by
  // tan 30 degrees; the stored camera stays.
  const Vector3D eye = GetCameraEyeD();
  EXPECT_EQ(0, ApplyDefaultTransforms());
  // Here f is about 458.37, against about 415.69 at start-up, so near becomes about 45.84 and far
  // about 1458.37.
  const double f = 240 / 0.5235987755982989;
  EXPECT_TRUE(MatrixNear(LookAt({320, 240, -f}, {320, 240, 1 - f}, {0, 1, 0}), GetViewMatrixD(), 1e-12));
  EXPECT_TRUE(MatrixNear(Perspective(1.0471975511965976, f * 0.1, f + 1000, 0.75), GetProjectionMatrixD(), 1e-9));
  EXPECT_TRUE(MatrixNear(Viewport(320, 240, 640, 480), GetViewportMatrixD(), 0));
  EXPECT_TRUE(MatrixNear(KV_MATRIX_IDENTITY_D, GetWorldMatrixD(), 0));
  EXPECT_EQ(2, GraphicsSystem.projectionKind);
  EXPECT_TRUE(VectorNear(eye, GetCameraEyeD(), 0));
  EXPECT_TRUE(VectorNear(eye, GetCameraEyeD(), 0));
}

// ---------------------------------------------------------------------------
// Conversions and view planes

TEST_F(Draw3DStateTest, ScreenAndWorldRoundTrip) {
  ASSERT_EQ(0, SetCameraLookAtD({50, -30, -400}, {320, 240, 200}, {0, 1, 0.2}));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-300, 600);
  for (int reverse : {0, 1}) {
    // The flag is written directly, so the projection has to be rebuilt before it takes effect.
    GraphicsSystem.reverseDepth = reverse;
    Graphics_RebuildProjection();
    // The test's own matrices are the same in both passes. The library's screen positions must
    // therefore not depend on the depth direction used internally.
    const M full = Mul(Mul(GetViewMatrixD(), Perspective(GetCameraFieldOfViewD(), GetCameraNearPlaneD(),
                                                         GetCameraFarPlaneD(), 0.75)),
                       Viewport(320, 240, 640, 480));
    for (int i = 0; i < 100; i++) {
      // z lies between 600 and 1500 while the eye is at z = -400, so each point is at least about
      // 608 units in front of the camera and the perspective division cannot change sign.
      const Vector3D p{coord(rng), coord(rng), coord(rng) + 900};
      const Vector3D s = WorldToScreenD(p);
      // The screen position of the test's own matrices, depth 0 at near.
      const Vector3D own = Project(full, p);
      // The allowance grows with the screen coordinates, since points far off the screen give
      // large values.
      EXPECT_TRUE(VectorNear(own, s, 1e-6 * std::max(1.0, std::fabs(own.x) + std::fabs(own.y)))) << reverse;
      EXPECT_TRUE(VectorNear(p, ScreenToWorldD(s), 1e-6)) << reverse << " " << i;
    }
    // Linear depth: the point's view depth is near + t (far - near).
    const double n = GetCameraNearPlaneD(), f = GetCameraFarPlaneD();
    // With the start-up planes, about 41.57 and 20415.69, t = 0.25 should land at a view depth of
    // about 5135.1, within a tolerance of about 20.4.
    for (double t : {0.0, 0.25, 0.5, 0.9}) {
      const Vector3D w = ScreenToWorldLinearDepthD({300, 200, t});
      const double depth = WorldToViewD(w).z;
      EXPECT_NEAR(n + t * (f - n), depth, (f - n) * 1e-3) << t << " " << reverse;
    }
  }
  // Puts normal depth back for the checks below and for the later tests, again with the rebuild
  // that makes it count.
  GraphicsSystem.reverseDepth = 0;
  Graphics_RebuildProjection();
  // WorldToScreenWithWD: before the division.
  const Vector4D w4 = WorldToScreenWithWD({320, 240, 500});
  const Vector3D s = WorldToScreenD({320, 240, 500});
  EXPECT_NEAR(s.x, w4.x / w4.w, 1e-9);
  EXPECT_NEAR(s.z, w4.z / w4.w, 1e-12);
  // A point behind the camera: -1 and the outputs untouched; a null point
  // -1; null outputs skipped.
  double x = 7, y = 8;
  // The first point is 600 units behind the eye along z, which gives it a negative view depth; the
  // 7 and 8 above are markers that show whether an output was written.
  const Vector3D behind{50, -30, -1000}, ahead{320, 240, 500};
  EXPECT_EQ(-1, GetProjectedPositionD(&behind, &x, &y));
  EXPECT_EQ(7, x);
  EXPECT_EQ(8, y);
  EXPECT_EQ(-1, GetProjectedPositionD(nullptr, &x, &y));
  // Only y is written, and x still holds its marker at the end.
  EXPECT_EQ(0, GetProjectedPositionD(&ahead, nullptr, &y));
  EXPECT_NEAR(s.y, y, 1e-9);
  EXPECT_EQ(7, x);
}

TEST_F(Draw3DStateTest, SingularViewportAndEmptyDrawArea) {
  // An all-zero viewport has no inverse, so the conversions back to world space answer with (-1,
  // -1, -1). Asking twice checks that the second call, when nothing has changed in between, does
  // not return a stale or half-made inverse.
  const M zero{};
  ASSERT_EQ(0, LoadViewportMatrixD(&zero));
  for (int i = 0; i < 2; i++) {
    EXPECT_TRUE(VectorNear({-1, -1, -1}, ScreenToWorldD({10, 10, 0.5}), 0));
    EXPECT_TRUE(VectorNear({-1, -1, -1}, ScreenToWorldLinearDepthD({10, 10, 0.5}), 0));
  }
  // Setting the centre rebuilds a proper viewport, and the next call must notice that and drop the
  // earlier failure.
  SetCameraCenterD(320, 240);
  EXPECT_FALSE(VectorNear({-1, -1, -1}, ScreenToWorldD({10, 10, 0.5}), 0));

  // An empty draw area: every test reports inside.
  ASSERT_EQ(0, SetClipRect(10, 10, 10, 100));
  SetCameraCenterD(320, 240);
  EXPECT_EQ(0, IsPointOutsideViewD({1e9, -1e9, -1e9}));
  EXPECT_EQ(0, GetViewClipFlagsD({1e9, -1e9, -1e9}));
  EXPECT_EQ(0, IsBoxOutsideViewD({1e9, 1e9, 1e9}, {2e9, 2e9, 2e9}));
}

TEST_F(Draw3DStateTest, ViewPlaneTests) {
  // Points given on the screen at mid depth: inside, left of the area, above it.
  auto at = [](double x, double y) { return ScreenToWorldD({x, y, 0.5}); };
  EXPECT_EQ(0, IsPointOutsideViewD(at(320, 240)));
  EXPECT_EQ(0, GetViewClipFlagsD(at(320, 240)));
  EXPECT_EQ(1, IsPointOutsideViewD(at(-50, 240)));
  // One bit per crossed side: bit 0 for x below 0, bit 1 for x past 640, bit 2 for y past 480 and
  // bit 3 for y below 0. The corner point at (-50, -50) sets bits 0 and 3, giving 9.
  EXPECT_EQ(1 << 0, GetViewClipFlagsD(at(-50, 240)));
  EXPECT_EQ(1 << 1, GetViewClipFlagsD(at(700, 240)));
  EXPECT_EQ(1 << 2, GetViewClipFlagsD(at(320, 500)));
  EXPECT_EQ(1 << 3, GetViewClipFlagsD(at(320, -50)));
  EXPECT_EQ((1 << 0) | (1 << 3), GetViewClipFlagsD(at(-50, -50)));
  // Depth -0.5 lies before the near plane: with the start-up planes it is about 27.7 units from
  // the eye, while near is at about 41.57.
  EXPECT_EQ(1 << 4, GetViewClipFlagsD(ScreenToWorldD({320, 240, -0.5})));
  // Eight points all left: culled. Four left and four above (none inside,
  // none plane with all eight outside): visible.
  Vector3D left[8], straddle[8];
  for (int i = 0; i < 8; i++) {
    left[i] = at(-50 - i, 200 + i);
    straddle[i] = i < 4 ? at(-50 - i, 200 + i) : at(300 + i, -50 - i);
  }
  // A set of corners is culled only when one and the same plane has all eight outside. The mixed
  // set is kept although no corner is in view, because the box between them might still cross the
  // view.
  EXPECT_EQ(1, Camera_IsBoxCulledD(left));
  EXPECT_EQ(0, Camera_IsBoxCulledD(straddle));
  // Boxes from two corners.
  const Vector3D c = at(320, 240);
  // At mid depth one unit covers about 5 pixels, so this box of 2 units stays around the screen
  // centre, and the one at x = -400 below stays wholly left of the screen.
  EXPECT_EQ(0, IsBoxOutsideViewD({c.x - 1, c.y - 1, c.z - 1}, {c.x + 1, c.y + 1, c.z + 1}));
  const Vector3D far = at(-400, 240);
  EXPECT_EQ(1, IsBoxOutsideViewD({far.x - 1, far.y - 1, far.z - 1}, {far.x + 1, far.y + 1, far.z + 1}));
  const Vector3F cf{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
  EXPECT_EQ(0, IsBoxOutsideView({cf.x - 1, cf.y - 1, cf.z - 1}, {cf.x + 1, cf.y + 1, cf.z + 1}));
}

TEST_F(Draw3DStateTest, LoadsFlushBeforeTheDevice) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  // The values do not matter here, so one matrix that is not the identity serves all the loads.
  const M world = LookAt({1, 2, 3}, {3, 2, 1}, {0, 1, 0});
  EXPECT_EQ(0, LoadWorldMatrixD(&world));
  EXPECT_EQ(0, LoadViewMatrixD(&world));
  EXPECT_EQ(0, LoadViewportMatrixD(&world));
  std::vector<std::string> names;
  for (const auto& c : rec.calls) names.push_back(c.name);
  // Each load flushes first, so vertices already queued are drawn with the old matrix. The
  // viewport has no device transform of its own in this list; its load refreshes the projection
  // instead.
  EXPECT_EQ(std::vector<std::string>({"FlushVertices", "SetWorldTransform", "FlushVertices", "SetViewTransform",
                                      "FlushVertices", "RefreshProjection"}),
            names);
  EXPECT_EQ(1, GraphicsSystem.worldSent);
  EXPECT_EQ(1, GraphicsSystem.viewSent);
  // The float copies follow the masters.
  EXPECT_EQ(static_cast<float>(world.m[3][0]), GraphicsSystem.worldF.m[3][0]);
  // The 2D transform: flushed, on, re-sent by the next 2D draw.
  rec.Clear();
  // Raised by hand so that the load can be seen to clear it, which is what makes the next 2D draw
  // send its state again.
  GraphicsSystem.state2DSet = 1;
  EXPECT_EQ(0, Load2DTransformD(&world));
  EXPECT_EQ(1, GraphicsSystem.transform2DOn);
  EXPECT_EQ(0, GraphicsSystem.state2DSet);
  // The recorder was cleared just before, so the first entry belongs to this load; at() throws if
  // nothing was recorded.
  EXPECT_EQ("FlushVertices", rec.calls.at(0).name);
  EXPECT_EQ(0, Clear2DTransform());
  EXPECT_EQ(0, GraphicsSystem.transform2DOn);
  EXPECT_TRUE(MatrixNear(KV_MATRIX_IDENTITY_D, GraphicsSystem.transform2D, 0));
}

TEST_F(Draw3DStateTest, LocalOriginDrawsRelativeToIt) {
  ASSERT_EQ(0, SetCameraLookAtD({50, -30, -400}, {320, 240, 200}, {0, 1, 0.2}));
  // A world matrix that is not the identity shows that the origin is added before the world
  // transform, not after it.
  const M world = Mul(LookAt({0, 0, 0}, {1, 0.5, 2}, {0, 1, 0}), Viewport(3, 4, 2, 2));
  ASSERT_EQ(0, LoadWorldMatrixD(&world));
  const Vector3D origin{120.5, -40.25, 300}, q{7, -3, 11};
  // Taken before the local origin begins, because that call replaces the world and view matrices.
  // The point is q + origin = (127.5, -43.25, 311).
  const Vector3D want = WorldToScreenD({q.x + origin.x, q.y + origin.y, q.z + origin.z});
  const M view = GetViewMatrixD();
  Matrix4D save[2];
  // Afterwards the view is the identity, so the world matrix has to carry the origin, the old
  // world and the old view together. The old matrices come back in save, world first and view
  // second, and the caller must load both to end the local origin.
  Graphics_BeginLocalOrigin3D(save, origin);
  EXPECT_TRUE(VectorNear(want, WorldToScreenD(q), 1e-6));
  EXPECT_TRUE(MatrixNear(KV_MATRIX_IDENTITY_D, GetViewMatrixD(), 0));
  EXPECT_TRUE(MatrixNear(world, save[0], 0));
  EXPECT_TRUE(MatrixNear(view, save[1], 0));
  LoadWorldMatrixD(&save[0]);
  LoadViewMatrixD(&save[1]);
  EXPECT_TRUE(VectorNear(want, WorldToScreenD({q.x + origin.x, q.y + origin.y, q.z + origin.z}), 1e-9));
}

// ---------------------------------------------------------------------------
// Lights

TEST_F(Draw3DStateTest, LightSlotsColoursAndDeletion) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  ASSERT_GE(GraphicsSystem.defaultLight, 0);
  EXPECT_EQ(KV_LIGHT_DIRECTIONAL, GetDefaultLightKind());
  const Vector3F aim = GetDefaultLightAim();
  EXPECT_NEAR(0.57735, aim.x, 1e-5);
  EXPECT_NEAR(-0.57735, aim.y, 1e-5);
  // With the default light off, the count and the slots below cover only the three lights made
  // here.
  ASSERT_EQ(0, SetDefaultLightEnabled(0));
  const int point = CreatePointLight({1, 2, 3}, 100, 0.5f, 0, 0);
  const int directional = CreateDirectionalLight({0, 0, 2});
  const int spot = CreateSpotLight({0, 0, 0}, {0, 0, 3}, 0.8f, 0.4f, 50, 1, 0, 0);
  ASSERT_GE(point, 0);
  ASSERT_GE(directional, 0);
  ASSERT_GE(spot, 0);
  EXPECT_EQ(3, GetEnabledLightCount());
  // The slots do not follow the order of creation: the point light was made first but sits last,
  // in slot 2.
  EXPECT_EQ(directional, GetEnabledLight(0));
  EXPECT_EQ(spot, GetEnabledLight(1));
  EXPECT_EQ(point, GetEnabledLight(2));
  EXPECT_EQ(-1, GetEnabledLight(3));
  EXPECT_EQ(-1, GetEnabledLight(256));
  EXPECT_EQ(-1, GetEnabledLight(-1));
  // Directions: normalised for directional lights, as given for spots.
  EXPECT_EQ(1.0f, GetLightAim(directional).z);
  EXPECT_EQ(3.0f, GetLightAim(spot).z);

  // Colours: a fresh light has alpha 1, a set colour alpha 0.
  EXPECT_EQ(1.0f, GetLightDiffuse(point).a);
  // The alpha of 0.9 passed here is not kept; it reads back as 0.
  EXPECT_EQ(0, SetLightDiffuse(point, {0.5f, 0.25f, 0.125f, 0.9f}));
  const LightColor d = GetLightDiffuse(point);
  EXPECT_EQ(0.5f, d.r);
  EXPECT_EQ(0.125f, d.b);
  EXPECT_EQ(0.0f, d.a);
  // Only the changed light goes to the device.
  rec.Clear();
  // The slot sent is 2, where the point light was found above. The second apply sends no light
  // data but still sets the lighting switch once.
  EXPECT_EQ(0, Graphics_ApplyLights());
  auto sent = rec.Named("SetLight");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2, sent[0].Int(0));
  EXPECT_EQ(0.5f, static_cast<const D3DLIGHT9*>(sent[0].Ptr(1))->Diffuse.r);
  rec.Clear();
  EXPECT_EQ(0, Graphics_ApplyLights());
  EXPECT_TRUE(rec.Named("SetLight").empty());
  EXPECT_EQ(1u, rec.Named("SetLighting").size());
  // The same enabled flag again changes nothing.
  EXPECT_EQ(0, SetLightEnabled(point, 1));
  EXPECT_EQ(0, GraphicsSystem.lightsChanged);

  // Three spot lights: disabling the middle one moves the third to slot 1
  // and switches slot 2 off.
  SetLightEnabled(point, 0);
  SetLightEnabled(directional, 0);
  const int spot2 = CreateSpotLight({0, 0, 0}, {0, 1, 0}, 0.8f, 0.4f, 50, 1, 0, 0);
  const int spot3 = CreateSpotLight({0, 0, 0}, {1, 0, 0}, 0.8f, 0.4f, 50, 1, 0, 0);
  EXPECT_EQ(3, GetEnabledLightCount());
  rec.Clear();
  // The device calls come from this call itself; no separate apply is needed. Slots 0, 1 and 2
  // held the three spots, and only the moved light is sent again.
  ASSERT_EQ(0, SetLightEnabled(spot2, 0));
  EXPECT_EQ(2, GetEnabledLightCount());
  sent = rec.Named("SetLight");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(1, sent[0].Int(0));
  EXPECT_EQ(spot3, GetEnabledLight(1));
  bool slot2Off = false;
  // Looks through all the recorded switches, since the order and number of the others does not
  // matter here.
  for (const auto& c : rec.Named("EnableLight")) slot2Off |= c.Int(0) == 2 && c.Int(1) == 0;
  EXPECT_TRUE(slot2Off);

  // Bad handles.
  EXPECT_EQ(-1, SetLightKind(point, 4));
  // One past a real handle must not be taken for the neighbouring light.
  EXPECT_EQ(-1, GetLightKind(point + 1));
  EXPECT_EQ(-1.0f, GetLightDiffuse(12345).r);
  // Shadow map index 3 is refused, while index 2 is accepted.
  EXPECT_EQ(-1, SetLightShadowMapUse(point, 3, 1));
  EXPECT_EQ(0, SetLightShadowMapUse(point, 2, 0));
  float range = 0;
  EXPECT_EQ(0, GetLightRange(point, &range, nullptr, nullptr, nullptr));
  EXPECT_EQ(100.0f, range);

  // DeleteAllLights keeps the default light; deleting it disables the
  // default-light calls.
  EXPECT_EQ(0, DeleteAllLights());
  EXPECT_EQ(1, GraphicsSystem.lightCount);
  EXPECT_EQ(-1, GetLightKind(spot));
  EXPECT_EQ(KV_LIGHT_DIRECTIONAL, GetDefaultLightKind());
  ASSERT_EQ(0, SetDefaultLightEnabled(1));
  // Keeps the handle so that deleting it a second time can be shown to fail.
  const int keep = GraphicsSystem.defaultLight;
  EXPECT_EQ(0, DeleteLight(keep));
  EXPECT_EQ(-1, GetDefaultLightKind());
  EXPECT_EQ(-1, SetDefaultLightRange(1, 0, 0, 0));
  EXPECT_EQ(-1, DeleteLight(keep));
  // Gives the suite a default light again; the full-table test below counts on one slot being held
  // by it.
  GraphicsSystem.defaultLight = CreateDirectionalLight({1, -1, 1});
}

TEST_F(Draw3DStateTest, AFullLightTableRefusesMore) {
  std::vector<int> made;
  // Creates lights until one is refused. The size check inside stops the loop if the table never
  // reports itself full.
  for (;;) {
    const int h = CreatePointLight({0, 0, 0}, 1, 1, 0, 0);
    if (h < 0) break;
    made.push_back(h);
    ASSERT_LE(made.size(), 4096u);
  }
  EXPECT_EQ(4095u, made.size());  // the default light holds one slot
  EXPECT_EQ(KV_LIGHT_SLOTS, GraphicsSystem.lightCount);
  // A freed slot is taken again.
  ASSERT_EQ(0, DeleteLight(made[100]));
  const int again = CreatePointLight({0, 0, 0}, 1, 1, 0, 0);
  // The low 18 bits name the slot and match, while the whole handle differs. The old handle
  // therefore stays invalid even though its slot is in use again.
  EXPECT_EQ(made[100] & 0x3FFFF, again & 0x3FFFF);
  EXPECT_NE(made[100], again);
  EXPECT_EQ(-1, GetLightKind(made[100]));
  EXPECT_EQ(0, DeleteAllLights());
  EXPECT_EQ(1, GraphicsSystem.lightCount);
}

// ---------------------------------------------------------------------------
// Options and limits

TEST_F(Draw3DStateTest, OptionsAndConstantRanges) {
  const int saved = GraphLayer.maxTextureSize;
  // Sizes go up to the next power of two, so 300 becomes 512 and 256 stays. Zero is kept,
  // negatives become 1, and anything above 1 << 30 is held there because the next power does not
  // fit in an int.
  const std::pair<int, int> caps[] = {{300, 512}, {256, 256}, {0, 0}, {1, 1}, {-5, 1}, {(1 << 30) + 1, 1 << 30},
                                      {INT_MAX, 1 << 30}};
  for (auto [size, stored] : caps) {
    EXPECT_EQ(0, SetTextureSizeCap(size));
    EXPECT_EQ(stored, GraphLayer.maxTextureSize) << size;
  }
  GraphLayer.maxTextureSize = saved;

  GraphicsSystem.maxTextureWidth = 4096;
  GraphicsSystem.maxTextureHeight = 2048;
  int height = 0;
  // The null width is skipped and the height is still filled in.
  EXPECT_EQ(0, GetTextureSizeLimit(nullptr, &height));
  EXPECT_EQ(2048, height);

  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  const int shaders = GraphicsSystem.shaderSupport;
  // Without shader support the calls succeed and do nothing, even for a range that would be
  // refused with it.
  GraphicsSystem.shaderSupport = 0;
  EXPECT_EQ(0, ClearUserVertexFloatConstants(250, 6));
  EXPECT_EQ(0, ClearUserVertexFloatConstants(250, 7));
  EXPECT_TRUE(rec.calls.empty());
  GraphicsSystem.shaderSupport = 1;
  // The range must end within 256 registers: 250 + 6 = 256 fits and 250 + 7 = 257 does not. The
  // pair 1 and INT_MAX checks that a sum too large for an int is refused rather than wrapping
  // round to a small one.
  EXPECT_EQ(0, ClearUserVertexFloatConstants(250, 6));
  EXPECT_EQ(-1, ClearUserVertexFloatConstants(250, 7));
  EXPECT_EQ(-1, ClearUserVertexFloatConstants(-1, 2));
  EXPECT_EQ(-1, ClearUserVertexFloatConstants(0, -1));
  EXPECT_EQ(-1, ClearUserVertexFloatConstants(1, INT_MAX));
  // Integer and boolean constants stop at 16, so 10 + 6 is accepted and 10 + 7 is refused.
  EXPECT_EQ(0, ClearUserVertexIntConstants(10, 6));
  EXPECT_EQ(-1, ClearUserVertexBoolConstants(10, 7));
  auto sent = rec.Named("ResetShaderConstRange");
  // Only the two accepted ranges reach the device; refused ones must not be sent at all.
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(std::vector<int64_t>({0, 3, 250, 6}),
            (std::vector<int64_t>{sent[0].Int(0), sent[0].Int(1), sent[0].Int(2), sent[0].Int(3)}));
  EXPECT_EQ(1, sent[1].Int(0));
  GraphicsSystem.shaderSupport = shaders;

  SetResetGraphicsOnModeChange(0);
  // The field holds the opposite of the argument, so 0 stores 1 and 1 stores 0. The size check and
  // option B below are inverted in the same way, and each is left at 1.
  EXPECT_EQ(1, GraphicsSystem.modeChangeInPlace);
  SetResetGraphicsOnModeChange(1);
  EXPECT_EQ(0, GraphicsSystem.modeChangeInPlace);
  SetDivideSizeCheck(0);
  EXPECT_EQ(1, GraphLayer.divideSizeCheckOff);
  SetDivideSizeCheck(1);
  SetGraphCreateOptionB(0);
  EXPECT_EQ(1, GraphicsSystem.create.switchB);
  SetGraphCreateOptionB(1);
  EXPECT_EQ(1, GetAnisotropyLimit());
}

}  // namespace
