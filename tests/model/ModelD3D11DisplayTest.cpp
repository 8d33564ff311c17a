// An MV1 image made into a model on the Direct3D 11 back end (the GL
// stand-in in a real window, Xvfb in scripts/test): the model system comes
// up with the device, the reader builds the base, creation makes the model
// and calls the model back end in order, and shut-down frees everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "../graphics/GraphicsTestSupport.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsWin.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "KvDraw3D.h"
#include "KvModelBackend.h"
#include "KvModelLoaderPmx.h"
#include "KvScreenDump.h"
#include "KvWinAPI.h"
#include "ModelDrawReference.h"
#include "ModelMv1Fixtures.h"
#include "ModelTestSupport.h"
#include "d3d11/D3D11TestHooks.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// The camera of the reference, the rig turned to the eye and posed at frame
// 15 of its motion, drawn and presented.
void ShowLegRigAtFrame15(int model) {
  using namespace modeldrawref;
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
  const Matrix4F projection = ToF(Projection());
  ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
  SetGlobalAmbient(LightColor{0.5f, 0.5f, 0.5f, 1.0f});
  const M4 turn = AsFloat(Mul(RotationY(-1.5707963267948966), Translation(0, -1, -6)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(turn)), 0);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 15.0f), 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(MV1_RenderModel(model), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
  ASSERT_EQ(PresentScreen(), 0);
  for (int i = 0; i < 5; i++) PumpMessages();
}

class ModelD3D11Display : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(KV_SANITIZED)
    __lsan_disable();  // the GLX driver keeps blocks of its own
    lsanDisabled_ = true;
#endif
    temp_.emplace("kvmodeld3d11");
    UsePrivateWindowDirectory();
    GraphicsSystem = GraphicsSystemState{};
    d3d11::D3D11_TestReset();
    ChangeWindowMode(1);
    SetVSyncWait(0);
  }
  void TearDown() override {
    ModelTest_SetBackendCallHook(nullptr);
    if (IsLibraryRunning()) LibraryShutdown();
    d3d11::D3D11_TestReset();
    GraphicsSystem = GraphicsSystemState{};
    temp_.reset();
#if defined(KV_SANITIZED)
    if (lsanDisabled_) __lsan_enable();
#endif
  }
  std::optional<kvtest::ScopedTempDir> temp_;
  bool lsanDisabled_ = false;
};

TEST_F(ModelD3D11Display, ImageBecomesAModel) {
  SetScreenMode(160, 120, 32, 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  ASSERT_EQ(GraphicsSystem.hardwareRendering, 1);
  ASSERT_EQ(ModelSystem.Initialized, 1);
  std::vector<uint8_t> file = mv1w::PackFile(mv1w::BuildImage(mv1test::ShapesAndPhysicsModel()));
  ModelLoadSource source = {};
  source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
  source.FileImage = file.data();
  source.FileSize = int32_t(file.size());
  source.FilePath = u"";
  source.ModelName = u"";
  Calls().clear();
  ModelTest_SetBackendCallHook([](const char* op) { Calls().push_back(op); });
  const int base = MV1_LoadMv1Image(&source, 0);
  ASSERT_GE(base, 0);
  const int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1MakeModel(model, base, 0), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MV1_Backend_CreateModelVertexBuffers", "ModelPhysics_SetupForModel"}));
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->BaseData->BoundsValid, 1);
  EXPECT_EQ(md->MatricesUpToDate, 1);
  Calls().clear();
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  EXPECT_EQ(LookupHandle(base), nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MV1_Backend_ReleaseModelVertexBuffers", "ModelPhysics_ReleaseForModel",
                                               "MV1_Backend_ReleaseBaseVertexBuffers",
                                               "MV1_Backend_TerminateModelBase",
                                               "MV1_Backend_FreeTriangleListTempVertices",
                                               "MV1_Backend_FreeTriangleListTempVertices"}));
  EXPECT_EQ(LibraryShutdown(), 0);
}

TEST_F(ModelD3D11Display, TheDeviceBringsTheModelSystemUp) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  ASSERT_EQ(GraphicsSystem.hardwareRendering, 1);
  const ModelSystemState& s = ModelSystem;
  EXPECT_EQ(s.Initialized, 1);
  EXPECT_EQ(GetHandleMax(KV_HANDLEKIND_MODELBASE), 32768);
  EXPECT_EQ(GetHandleMax(KV_HANDLEKIND_MODEL), 32768);
  EXPECT_EQ(std::u16string(HandleManagers[KV_HANDLEKIND_MODELBASE].Name), u"ModelBase");
  EXPECT_EQ(std::u16string(HandleManagers[KV_HANDLEKIND_MODEL].Name), u"Model");
  EXPECT_EQ(s.SmoothingAngle, 1.5620697f);
  EXPECT_EQ(s.FallbackTextureHandle, -1);
  EXPECT_EQ(s.ToonTextureHandles[0], -1);
  EXPECT_EQ(s.ToonTextureHandles[1], -1);
  int base = modeltest::BuildBase();
  ASSERT_GE(modeltest::MakeModel(base), 0);
  Calls().clear();
  ModelTest_SetBackendCallHook([](const char* op) { Calls().push_back(op); });
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(s.Initialized, 0);
  EXPECT_NE(std::find(Calls().begin(), Calls().end(), "MV1_Backend_Terminate"), Calls().end());
}

// The PMX leg rig read with its motion, posed at frame 15 and drawn by the
// Direct3D 11 back end into the window: the window's pixels (xwd) show the
// silhouette of the test's own skinning and projection.
TEST_F(ModelD3D11Display, PmxLegRigInAWindow) {
  using namespace modeldrawref;
  constexpr int kW = 160, kH = 120;
  SetScreenMode(kW, kH, 32, 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  const pmxtest::Model pmx = LegRig();
  const int model = LoadLegRig(pmx);
  ASSERT_GE(model, 0);

  ShowLegRigAtFrame15(model);

  const V3 mark{1, 1, 1};
  const Reference want = Render(LegRigOnScreen(model, pmx, 0.5, mark, kW, kH), V3{0, 0, 0}, kW, kH);
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  int covered = 0, wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int i = y * kW + x;
      if (!want.judged[i]) continue;
      const bool expect = want.colour[i] == mark;
      const bool drawn = dump.Rgb(origin.x + x, origin.y + y) != 0;
      covered += expect ? 1 : 0;
      if (expect != drawn && ++wrong <= 5) ADD_FAILURE() << "(" << x << ", " << y << ") " << (expect ? "clear" : "drawn");
    }
  EXPECT_GT(covered, 500);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// The rig's silhouette at Direct3D 9's pixel centres (a screen point x is
// the centre of pixel x) against the window's pixels (xwd): mismatches
// reported, the covered count returned.
int ExpectD3D9Silhouette(int model, const pmxtest::Model& pmx, int kW, int kH, const kvtest::ScreenDump& dump,
                         POINT origin) {
  using namespace modeldrawref;
  const V3 mark{1, 1, 1};
  std::vector<ScreenTriangle> triangles = LegRigOnScreen(model, pmx, 0.5, mark, kW, kH);
  for (ScreenTriangle& t : triangles)
    for (V3* p : {&t.a, &t.b, &t.c}) (*p)[0] += 0.5, (*p)[1] += 0.5;
  Reference want = Render(triangles, V3{0, 0, 0}, kW, kH);
  // The stand-in moves vertices by the half pixel in single precision:
  // centres within 1/64 pixel of an edge are not judged.
  for (const ScreenTriangle& t : triangles) {
    const V3 p[3] = {t.a, t.b, t.c};
    for (int e = 0; e < 3; ++e) {
      const double dx = p[(e + 1) % 3][0] - p[e][0], dy = p[(e + 1) % 3][1] - p[e][1];
      const double length = std::sqrt(dx * dx + dy * dy);
      if (length == 0) continue;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const double along = ((x + 0.5 - p[e][0]) * dx + (y + 0.5 - p[e][1]) * dy) / (length * length);
          const double across = std::fabs(dx * (y + 0.5 - p[e][1]) - dy * (x + 0.5 - p[e][0])) / length;
          if (along >= -0.01 && along <= 1.01 && across < 1.0 / 64) want.judged[y * kW + x] = 0;
        }
    }
  }
  int covered = 0, wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int i = y * kW + x;
      if (!want.judged[i]) continue;
      const bool expect = want.colour[i] == mark;
      const bool drawn = dump.Rgb(origin.x + x, origin.y + y) != 0;
      covered += expect ? 1 : 0;
      if (expect != drawn && ++wrong <= 5) ADD_FAILURE() << "(" << x << ", " << y << ") " << (expect ? "clear" : "drawn");
    }
  EXPECT_EQ(wrong, 0);
  return covered;
}

// The same rig drawn by the Direct3D 9 back end (start-up with Direct3D 11
// switched off), every list on the fixed-function path: the window shows the
// silhouette at Direct3D 9's pixel centres.
TEST_F(ModelD3D11Display, PmxLegRigInAWindowOnDirect3D9) {
  using namespace modeldrawref;
  constexpr int kW = 160, kH = 120;
  ChooseD3DApiLevel(1);
  SetScreenMode(kW, kH, 32, 0);
  const int started = LibraryStartup();
  ChooseD3DApiLevel(3);
  ASSERT_EQ(started, 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  const pmxtest::Model pmx = LegRig();
  const int model = LoadLegRig(pmx);
  ASSERT_GE(model, 0);
  ShowLegRigAtFrame15(model);
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take()) << "xwd -root";
  EXPECT_GT(ExpectD3D9Silhouette(model, pmx, kW, kH, dump, origin), 500);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
}

// The rig with its own toon material (toon kind 2, its missing toon file
// read as white and multiplied), then with an ordinary material: its lists
// take the Direct3D 9 shader path (the base's shared buffers and the model
// set), the window shows the same silhouette, and its colours are within 2
// of the frame drawn again with the buffers released, through the
// fixed-function path.
TEST_F(ModelD3D11Display, PmxLegRigInAWindowThroughTheDirect3D9ShaderPath) {
  using namespace modeldrawref;
  constexpr int kW = 160, kH = 120;
  ChooseD3DApiLevel(1);
  SetScreenMode(kW, kH, 32, 0);
  const int started = LibraryStartup();
  ChooseD3DApiLevel(3);
  ASSERT_EQ(started, 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  const pmxtest::Model pmx = LegRig();
  const int model = LoadLegRig(pmx);
  ASSERT_GE(model, 0);
  ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
  ASSERT_EQ(base->Materials[0].Type, 2);
  for (const bool toon : {true, false}) {
    SCOPED_TRACE(toon ? "its toon material" : "an ordinary material");
    if (!toon)
      for (int i = 0; i < base->MaterialCount; ++i) base->Materials[i].Type = 0;
    ASSERT_EQ(base->BackendVertexBuffers.Ready, 1);
    ShowLegRigAtFrame15(model);
    EXPECT_NE(D3D9State.vertexShader, nullptr) << "the lists took the shader path";
    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    kvtest::ScreenDump shader;
    ASSERT_TRUE(shader.Take()) << "xwd -root";
    EXPECT_GT(ExpectD3D9Silhouette(model, pmx, kW, kH, shader, origin), 500);

    ASSERT_EQ(MV1_Backend_ReleaseBaseVertexBuffers(base->Header.Handle), 0);
    ASSERT_EQ(ClearScreen(), 0);
    ASSERT_EQ(MV1_RenderModel(model), 0);
    for (int i = 0; i < 5; i++) PumpMessages();
    ASSERT_EQ(PresentScreen(), 0);
    for (int i = 0; i < 5; i++) PumpMessages();
    EXPECT_EQ(D3D9State.vertexShader, nullptr) << "the fixed-function path";
    kvtest::ScreenDump fixed;
    ASSERT_TRUE(fixed.Take()) << "xwd -root";
    int drawn = 0, differing = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t a = shader.Rgb(origin.x + x, origin.y + y), b = fixed.Rgb(origin.x + x, origin.y + y);
        drawn += a != 0 ? 1 : 0;
        for (int c = 0; c < 3; ++c) {
          const int ca = int(a >> (8 * c) & 255), cb = int(b >> (8 * c) & 255);
          if (std::abs(ca - cb) > 2) {
            if (++differing <= 5) ADD_FAILURE() << "(" << x << ", " << y << ") shader " << a << " fixed " << b;
            break;
          }
        }
      }
    EXPECT_GT(drawn, 500);
    EXPECT_EQ(differing, 0);
    ASSERT_EQ(MV1_Backend_CreateBaseVertexBuffers(base->Header.Handle, 1, 0), 0);
    ASSERT_EQ(MV1_DetachAnimation(model, 0), 0);  // the next showing attaches it again
  }
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
