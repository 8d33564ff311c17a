// An MV1 image made into a model on the Direct3D 11 back end (the GL
// stand-in in a real window, Xvfb in scripts/test): the model system comes
// up with the device, the reader builds the base, creation makes the model
// and calls the model back end in order, and shut-down frees everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "KvGraphicsInternal.h"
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
#include "../d3d11/D3D11LibraryFixture.h"
#include "KvDrawShape.h"
#include "KvMask.h"
#include "d3d11/D3D11TestHooks.h"

namespace {

std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// The camera of the reference, the rig turned to the eye and posed at frame
// 15 of its motion, drawn on the cleared back screen.
void DrawLegRigAtFrame15(int model) {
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
}

// The same, presented.
void ShowLegRigAtFrame15(int model) {
  DrawLegRigAtFrame15(model);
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

// What a game does after deleting a model.
enum class AfterDeletion { kPresent, kAnotherModel, kMaskedRectangle, kShutDown };

// The vertex and index buffers the back end's state cache holds.
std::vector<const void*> CachedGeometry() {
  if (Backend.kind == KV_BACKEND_D3D11) return {D3D11State.vertexBuffer, D3D11State.indexBuffer};
  return {D3D9State.vertexBuffer, D3D9State.indexBuffer};
}

// Pixels of a 0xRRGGBB read-back that differ from `want` (x, y): counted,
// the first few reported.
template <typename Want>
int Mismatches(const std::vector<uint32_t>& got, int w, int h, Want want) {
  if (got.size() != static_cast<size_t>(w * h)) return -1;
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t expected = want(x, y), actual = got[static_cast<size_t>(y * w + x)];
      if (actual != expected && ++bad <= 4)
        ADD_FAILURE() << "(" << x << ", " << y << ") got " << std::hex << actual << " want " << expected;
    }
  return bad;
}

// A model drawn and deleted, then what a game does next, on each Direct3D
// back end: the frame is presented, another model is drawn, a rectangle is
// drawn with the mask screen open (whose copy of the target before the draw
// binds buffers of its own and puts the cached ones back), or the library
// shuts down. The deleted model's buffers are in no slot of the state cache
// any more (the sanitizer pass sees any use of them), and what follows
// draws its own picture.
TEST_F(ModelD3D11Display, ADeletedModelIsReachedByNothingThatFollows) {
  using namespace modeldrawref;
  constexpr int kW = 160, kH = 120;
  constexpr uint32_t kRed = 0xFF2040u;
  const struct {
    const char* name;
    AfterDeletion next;
  } steps[] = {{"present", AfterDeletion::kPresent},
               {"another model", AfterDeletion::kAnotherModel},
               {"a rectangle through the mask screen", AfterDeletion::kMaskedRectangle},
               {"shut-down", AfterDeletion::kShutDown}};
  const pmxtest::Model pmx = LegRig();
  for (const int level : {3, 1}) {
    SCOPED_TRACE(level == 3 ? "Direct3D 11" : "Direct3D 9");
    ChooseD3DApiLevel(level);
    SetScreenMode(kW, kH, 32, 0);
    const int started = LibraryStartup();
    ChooseD3DApiLevel(3);
    ASSERT_EQ(started, 0);
    ASSERT_EQ(Backend.kind, level == 3 ? KV_BACKEND_D3D11 : KV_BACKEND_D3D9);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      const int model = LoadLegRig(pmx);
      ASSERT_GE(model, 0);
      DrawLegRigAtFrame15(model);
      Backend_FlushVertices(0);
      MV1_FlushBatchedDraw();
      const std::vector<const void*> used = CachedGeometry();
      ASSERT_NE(used[0], nullptr) << "the model's vertices are bound";
      ASSERT_EQ(MV1_DeleteModel(model), 0);
      for (const void* buffer : CachedGeometry())
        if (buffer != nullptr)
          EXPECT_TRUE(buffer != used[0] && buffer != used[1]) << "a buffer of the deleted model is still cached";
      switch (step.next) {
        case AfterDeletion::kPresent:
          ASSERT_EQ(PresentScreen(), 0);
          ASSERT_EQ(ClearScreen(), 0);
          ASSERT_EQ(DrawFilledRectangle(10, 20, 70, 60, kRed), 0);
          EXPECT_EQ(Mismatches(kvtest::ReadTargetRgb(kW, kH), kW, kH,
                               [&](int x, int y) { return x >= 10 && x < 70 && y >= 20 && y < 60 ? kRed : 0u; }),
                    0);
          ASSERT_EQ(PresentScreen(), 0);
          break;
        case AfterDeletion::kAnotherModel: {
          const int other = LoadLegRig(pmx);
          ASSERT_GE(other, 0);
          DrawLegRigAtFrame15(other);
          const std::vector<uint32_t> shot = kvtest::ReadTargetRgb(kW, kH);
          EXPECT_GT(std::count_if(shot.begin(), shot.end(), [](uint32_t c) { return c != 0; }), 300)
              << "the other model is drawn";
          ASSERT_EQ(PresentScreen(), 0);
          EXPECT_EQ(MV1_DeleteModel(other), 0);
          break;
        }
        case AfterDeletion::kMaskedRectangle: {
          // Drawing lands on the left half only (mask byte 0 lets it through).
          std::vector<uint8_t> bytes(static_cast<size_t>(kW * kH));
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) bytes[static_cast<size_t>(y * kW + x)] = x < kW / 2 ? 0 : 255;
          ASSERT_EQ(ClearScreen(), 0);
          ASSERT_EQ(OpenMaskScreen(), 0);
          ASSERT_EQ(DrawMaskDataAt(0, 0, kW, kH, bytes.data(), 2), 0);
          ASSERT_EQ(DrawFilledRectangle(0, 0, kW, kH, kRed), 0);
          ASSERT_EQ(CloseMaskScreen(), 0);
          EXPECT_EQ(Mismatches(kvtest::ReadTargetRgb(kW, kH), kW, kH,
                               [&](int x, int) { return x < kW / 2 ? kRed : 0u; }),
                    0);
          ASSERT_EQ(PresentScreen(), 0);
          break;
        }
        case AfterDeletion::kShutDown:
          EXPECT_EQ(LibraryShutdown(), 0);
          break;
      }
    }
    if (IsLibraryRunning()) LibraryShutdown();
  }
}

}  // namespace
