// The Live2D layer end to end on the headless Direct3D 11 device: start and
// stop, loading a model folder written by the test (at once and queued), a
// queued load ending while a check of its handle runs, the public queries
// and controls, the per-frame order seen through parameters, hit tests under
// the draw-mapping settings, shut-down with live models, and a layer without
// a Core.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "KvASyncLoad.h"
#include "KvD3D11Headless.h"
#include "KvFile.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvLive2DCubism4.h"
#include "KvLive2DTestHooks.h"
#include "KvLog.h"
#include "KvMemoryTestHooks.h"
#include "KvTempDir.h"
#include "KvThreadLayer.h"
#include "KvUseCLibLive2DCubism4AppModel.h"
#include "Live2DCoreSupport.h"
#include "Live2DModelFolder.h"

namespace {

class AppModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvlive2dapp");
    LogStop();
    LogSetFolderWide(u"");  // the log goes to the temporary folder
    ASSERT_EQ(nullptr, rig_.Start(64, 64));
    ASSERT_TRUE(live2dtest::WriteModelFolder(dir_->Path() + "/model"));
    path_ = dir_->Path() + "/model/model3.json";
    std::u16string core = live2dtest::Wide(live2dtest::FakeCoreFile());
    ASSERT_EQ(0, SetLive2DCoreLibraryPathW(core.c_str()));
    blocks_ = GetLiveBlockCount();
    ASSERT_EQ(0, Live2D_InitializeSystem());
  }
  void TearDown() override {
    SetAsyncLoadMode(0);
    Live2D_TerminateSystem();
    live2dtest::ResetCoreBinding();
    rig_.Stop();
    LogStop();
    dir_.reset();
  }
  std::string Log() {
    LogStop();
    std::ifstream in(dir_->Path() + "/Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int Load() { return LoadLive2DModel(path_.c_str()); }
  D_LAppModel* ModelOf(int handle) {
    Live2DModelHandleData* data = Live2D_LookupModel(handle);
    return data != nullptr ? data->model : nullptr;
  }
  float Param(int handle, const char* id) { return GetLive2DParameterValue(handle, id); }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  kvtest::D3D11HeadlessGraphics rig_;
  std::string path_;
  int blocks_ = 0;
};

TEST_F(AppModelTest, LoadsAtOnceQueuedAndByRelativePath) {
  const int handle = Load();
  ASSERT_GE(handle, 0);
  D_LAppModel* model = ModelOf(handle);
  ASSERT_NE(nullptr, model);
  EXPECT_TRUE(model->GetReadyFlag());
  EXPECT_FALSE(model->GetBusyFlag());
  // Idle has files for motions 0 and 2 but not 1: the group stops at 1.
  EXPECT_TRUE(model->motionTable.Contains(D_csmStringW(u"Idle_0")));
  EXPECT_FALSE(model->motionTable.Contains(D_csmStringW(u"Idle_1")));
  EXPECT_FALSE(model->motionTable.Contains(D_csmStringW(u"Idle_2")));
  EXPECT_TRUE(model->motionTable.Contains(D_csmStringW(u"Tap_0")));
  EXPECT_EQ(2, model->expressionTable.count());
  EXPECT_NE(nullptr, model->physics);
  EXPECT_NE(nullptr, model->pose);
  EXPECT_NE(nullptr, model->userData);
  EXPECT_NE(nullptr, model->eyeBlink);
  EXPECT_EQ(2, model->eyeBlinkIds.count());
  EXPECT_EQ(1, model->lipSyncIds.count());
  ASSERT_NE(nullptr, model->breath);
  EXPECT_EQ(5, model->breath->BreathTable().count());
  EXPECT_EQ(2, model->textureGraphs.count());
  ASSERT_NE(nullptr, model->Renderer());
  EXPECT_FALSE(model->Renderer()->IsPremultiplied());
  EXPECT_EQ(4, GetGraphMipLevelCount(model->textureGraphs[0]));  // 8 x 8 down to 1 x 1
  // The layout: width 2 and centred.
  EXPECT_FLOAT_EQ(2.0f, model->ModelMatrixOf()->ScaleX());
  EXPECT_FLOAT_EQ(-1.0f, model->ModelMatrixOf()->OffsetX());

  // A path relative to the current directory (the temporary folder).
  const int relative = LoadLive2DModel("model/model3.json");
  ASSERT_GE(relative, 0);
  EXPECT_EQ(GetLive2DParameterCount(handle), GetLive2DParameterCount(relative));
  EXPECT_STREQ(GetLive2DMotionFileName(handle, "Tap", 0), GetLive2DMotionFileName(relative, "Tap", 0));

  // Queued: the handle comes back at once and a draw finishes the load.
  SetAsyncLoadMode(1);
  const int queued = Load();
  SetAsyncLoadMode(0);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(0, BeginLive2DRender());
  EXPECT_EQ(0, DrawLive2DModel(queued));
  EXPECT_EQ(0, EndLive2DRender());
  EXPECT_EQ(11, GetLive2DParameterCount(queued));
  EXPECT_EQ(3, GetHandleCount(KV_HANDLEKIND_LIVE2DMODEL));
}

// A queued load that ends, request and all, after a check of its handle read
// the pending load and before the check finished it: the check goes on with
// the loaded model instead of failing it.
std::atomic<int> OpenGate{0};
std::atomic<int> LookupHookCalls{0};
uint64_t (*UngatedOpen)(const WCHAR*, int, int, int) = nullptr;

// Holds the load thread's opens until the gate opens.
uint64_t GatedOpen(const WCHAR* path, int cache, int third, int async) {
  while (OpenGate.load() == 0 && IsMainThread() == 0) SleepMs(1);
  return UngatedOpen(path, cache, third, async);
}

// Inside the check: lets the load run and waits until its request is gone.
void FinishLoadInsideLookup(int handle) {
  ++LookupHookCalls;
  OpenGate = 1;
  while (IsHandleLoading(handle) == 1 || GetPendingLoadCount() > 0) {
    ServeMainThreadCalls();
    SleepMs(1);
  }
}

TEST_F(AppModelTest, LoadEndingDuringTheCheckOfAQueuedModel) {
  const PathStreamTable saved = *GetPathStreamTable();
  PathStreamTable gated = saved;
  UngatedOpen = saved.Open;
  gated.Open = GatedOpen;
  OpenGate = 0;
  LookupHookCalls = 0;
  ChangePathStreamTable(&gated);
  SetAsyncLoadMode(1);
  const int queued = Load();
  SetAsyncLoadMode(0);
  const Live2DLookupCheckHook previous = Live2D_SetTestLookupCheckHook(FinishLoadInsideLookup);
  const int parameters = GetLive2DParameterCount(queued);
  Live2D_SetTestLookupCheckHook(previous);
  OpenGate = 1;
  while (GetPendingLoadCount() > 0) {
    ServeMainThreadCalls();
    SleepMs(1);
  }
  ChangePathStreamTable(&saved);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(1, LookupHookCalls.load()) << "the load was still pending when the handle was checked";
  EXPECT_EQ(11, parameters) << "the check failed the model whose load had just ended";
}

TEST_F(AppModelTest, MissingFilesAndFailedLoads) {
  const int before = GetHandleCount(KV_HANDLEKIND_LIVE2DMODEL);
  const std::string missing = dir_->Path() + "/none/model3.json";
  EXPECT_EQ(-1, LoadLive2DModel(missing.c_str()));
  EXPECT_EQ(before, GetHandleCount(KV_HANDLEKIND_LIVE2DMODEL));
  // Both lines name the full path (in the library's path form).
  const std::string log = Log();
  const std::string ownPrefix = "Live2D Error : file open failed : ";
  const size_t own = log.find(ownPrefix);
  ASSERT_NE(std::string::npos, own) << log;
  const size_t end = log.find_first_of("\r\n", own);
  const std::string full = log.substr(own + ownPrefix.size(), end - own - ownPrefix.size());
  EXPECT_NE(std::string::npos, full.rfind("none\\model3.json")) << full;
  const size_t layer = log.find("Live2D Error : モデルファイル " + full + " の読み込みに失敗しました");
  EXPECT_NE(std::string::npos, layer) << log;
  EXPECT_LT(own, layer);

  // A failed queued load leaves its handle invalid.
  SetAsyncLoadMode(1);
  const int queued = LoadLive2DModel(missing.c_str());
  SetAsyncLoadMode(0);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(-1, DrawLive2DModel(queued));
  EXPECT_EQ(-1, SetLive2DModelTranslate(queued, 1, 2));
  EXPECT_EQ(before, GetHandleCount(KV_HANDLEKIND_LIVE2DMODEL));

  // A texture without a file leaves its number unbound; the load succeeds.
  live2dtest::WriteText(dir_->Path() + "/model/model3.json", live2dtest::ModelJson(true));
  const int handle = Load();
  ASSERT_GE(handle, 0);
  EXPECT_EQ(2, ModelOf(handle)->textureGraphs.count());
  EXPECT_FALSE(ModelOf(handle)->Renderer()->TextureTable().Contains(2));

  // No moc name, or text without a JSON root, fails the load.
  live2dtest::WriteText(dir_->Path() + "/model/model3.json", R"({"Version": 3, "FileReferences": {}})");
  EXPECT_EQ(-1, Load());
  live2dtest::WriteText(dir_->Path() + "/model/model3.json", "not json");
  EXPECT_EQ(-1, Load());
  live2dtest::WriteText(dir_->Path() + "/model/model.moc3", "refused");
  live2dtest::WriteText(dir_->Path() + "/model/model3.json", live2dtest::ModelJson(false));
  EXPECT_EQ(-1, Load());
}

// A model file in the root folder is looked for there, not in the current
// directory: its folder is the root itself, with one backslash.
TEST_F(AppModelTest, AModelFileInTheRootFolderIsLookedForThere) {
  // The current directory holds a model file of the same name; the root does not.
  ASSERT_TRUE(live2dtest::WriteModelFolder(dir_->Path()));
  live2dtest::WriteText(dir_->Path() + "/kvlive2d-root-test.model3.json", live2dtest::ModelJson(false));
  EXPECT_EQ(-1, LoadLive2DModel("/kvlive2d-root-test.model3.json"));
  const std::string log = Log();
  const std::string ownPrefix = "Live2D Error : file open failed : ";
  const size_t own = log.find(ownPrefix);
  ASSERT_NE(std::string::npos, own) << log;
  const size_t end = log.find_first_of("\r\n", own);
  const std::string tried = log.substr(own + ownPrefix.size(), end - own - ownPrefix.size());
  // The root in the library's path form is a drive's root: "X:\" with one
  // backslash, then the file name.
  ASSERT_EQ(tried.size(), 3 + std::strlen("kvlive2d-root-test.model3.json")) << tried;
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(tried[0]))) << tried;
  EXPECT_EQ(tried.substr(1), ":\\kvlive2d-root-test.model3.json");
  EXPECT_NE(std::string::npos, log.find("Live2D Error : モデルファイル " + tried + " の読み込みに失敗しました")) << log;
}

TEST_F(AppModelTest, DeletionQueuesInAsynchronousMode) {
  const int handle = Load();
  ASSERT_GE(handle, 0);
  SetAsyncLoadMode(1);
  EXPECT_EQ(0, DeleteLive2DModel(handle));
  SetAsyncLoadMode(0);
  HandleHeader* record = LookupHandle(handle);
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(1, record->DeleteQueued);
  PurgeQueuedHandles(1);
  EXPECT_EQ(nullptr, LookupHandle(handle));
  EXPECT_EQ(-1, DeleteLive2DModel(handle));
}

TEST_F(AppModelTest, QueriesAndControls) {
  const int h = Load();
  ASSERT_GE(h, 0);
  const int count = GetLive2DParameterCount(h);
  EXPECT_EQ(11, count);
  EXPECT_EQ(nullptr, GetLive2DParameterId(h, count));
  EXPECT_EQ(nullptr, GetLive2DParameterId(h, -1));
  ASSERT_STREQ("ParamAngleX", GetLive2DParameterId(h, 0));
  EXPECT_EQ(0.3f, Param(h, GetLive2DParameterId(h, 7)));
  EXPECT_EQ(-1.0f, Param(h, "NoSuchParameter"));
  EXPECT_EQ(0, SetLive2DParameterValue(h, "NoSuchParameter", 1));
  EXPECT_FLOAT_EQ(200.0f, GetLive2DCanvasWidth(h));
  EXPECT_FLOAT_EQ(200.0f, GetLive2DCanvasHeight(h));

  // Held values persist over updates.
  EXPECT_EQ(0, SetLive2DParameterValue(h, "ParamHeld", 0.5f));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, UpdateLive2DModel(h, 0.1f));
    EXPECT_EQ(0.5f, Param(h, "ParamHeld"));
  }

  // Motions.
  EXPECT_EQ(3, GetLive2DMotionCount(h, "Idle"));
  EXPECT_EQ(-1, StartLive2DMotion(h, "Idle", 3, -1, -1, 0));
  EXPECT_EQ(-1, GetLive2DLastMotionNumber(h));
  // Idle 2 has a file, but the group's load stopped at the missing Idle 1,
  // so no motion is known under its key.
  EXPECT_EQ(-1, StartLive2DMotion(h, "Idle", 2, -1, -1, 0));
  EXPECT_EQ(-1, GetLive2DLastMotionNumber(h));
  EXPECT_EQ(0, StartLive2DMotion(h, "Tap", 0, -1, -1, 0));
  EXPECT_EQ(0, GetLive2DLastMotionNumber(h));
  EXPECT_EQ(0, IsLive2DMotionFinished(h));
  EXPECT_EQ(0.0f, GetLive2DMotionPlayTime(h));
  EXPECT_EQ(0, UpdateLive2DModel(h, 0.25f));
  EXPECT_EQ(0.25f, GetLive2DMotionPlayTime(h));
  // Fade -1.0 keeps the file's times (model3.json's 0.5 for Idle 0).
  EXPECT_EQ(0, StartLive2DMotion(h, "Idle", 0, -1.0f, -1.0f, 0));
  D_ACubismMotion* idle0 = ModelOf(h)->motionTable[D_csmStringW(u"Idle_0")];
  EXPECT_EQ(0.5f, idle0->FadeInSeconds());
  EXPECT_EQ(0.0f, idle0->FadeOutSeconds());
  EXPECT_EQ(0, StartLive2DMotion(h, "Idle", 0, 0.125f, -1.0f, 0));
  EXPECT_EQ(0.125f, idle0->FadeInSeconds());
  EXPECT_EQ(0, StartLive2DMotion(h, "Idle", 0, -1.0f, -1.0f, 0));
  EXPECT_EQ(0.125f, idle0->FadeInSeconds());
  EXPECT_EQ(-1, StartLive2DMotion(h, "Nothing", 0, -1, -1, 0));

  // Settings lists, with their failure values outside the lists.
  EXPECT_EQ(2, GetLive2DMotionGroupCount(h));
  const char* group = GetLive2DMotionGroupName(h, 0);
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(group, GetLive2DMotionGroupName(h, 0));
  EXPECT_EQ(nullptr, GetLive2DMotionGroupName(h, 2));
  EXPECT_EQ(nullptr, GetLive2DMotionGroupName(h, -1));
  EXPECT_STREQ("idle2.motion3.json", GetLive2DMotionFileName(h, "Idle", 2));
  EXPECT_EQ(nullptr, GetLive2DMotionFileName(h, "Idle", 3));
  EXPECT_STREQ("idle2.wav", GetLive2DMotionSoundFileName(h, "Idle", 2));
  EXPECT_EQ(nullptr, GetLive2DMotionSoundFileName(h, "Idle", -1));
  EXPECT_EQ(0.5f, GetLive2DMotionFadeInTime(h, "Idle", 0));
  EXPECT_EQ(-1.0f, GetLive2DMotionFadeInTime(h, "Idle", 1));
  EXPECT_EQ(-1.0f, GetLive2DMotionFadeInTime(h, "Idle", 9));
  EXPECT_EQ(0.75f, GetLive2DMotionFadeOutTime(h, "Tap", 0));
  EXPECT_EQ(2, GetLive2DExpressionCount(h));
  EXPECT_STREQ("Angry", GetLive2DExpressionName(h, 1));
  EXPECT_STREQ("smile.exp3.json", GetLive2DExpressionFileName(h, 0));
  EXPECT_EQ(nullptr, GetLive2DExpressionName(h, 2));
  EXPECT_EQ(nullptr, GetLive2DExpressionFileName(h, 2));
  EXPECT_EQ(2, GetLive2DHitAreaCount(h));
  EXPECT_STREQ("Body", GetLive2DHitAreaName(h, 0));
  EXPECT_EQ(nullptr, GetLive2DHitAreaName(h, 2));
  EXPECT_EQ(2, GetLive2DEyeBlinkParameterCount(h));
  EXPECT_STREQ("ParamEyeROpen", GetLive2DEyeBlinkParameterId(h, 1));
  EXPECT_EQ(nullptr, GetLive2DEyeBlinkParameterId(h, 2));
  EXPECT_EQ(1, GetLive2DLipSyncParameterCount(h));
  EXPECT_STREQ("ParamMouthOpenY", GetLive2DLipSyncParameterId(h, 0));
  EXPECT_EQ(nullptr, GetLive2DLipSyncParameterId(h, 1));
  EXPECT_STREQ("model.physics3.json", GetLive2DPhysicsFileName(h));
  EXPECT_STREQ("model.pose3.json", GetLive2DPoseFileName(h));
  EXPECT_STREQ("model.userdata3.json", GetLive2DUserDataFileName(h));

  // Narrow, explicit-length and wide forms agree.
  EXPECT_EQ(GetLive2DMotionCountW(h, u"Idle"), GetLive2DMotionCount(h, "Idle"));
  EXPECT_EQ(GetLive2DMotionCountW(h, u"Idle"), GetLive2DMotionCountWithLength(h, "IdleXYZ", 4));
  EXPECT_STREQ(GetLive2DMotionFileNameW(h, u"Tap", 0), GetLive2DMotionFileNameWithLength(h, "Tap", 3, 0));
  EXPECT_EQ(GetLive2DParameterValueW(h, u"ParamHeld"), GetLive2DParameterValueWithLength(h, "ParamHeld!", 9));
  EXPECT_EQ(GetLive2DMotionFadeOutTimeW(h, u"Tap", 0), GetLive2DMotionFadeOutTimeWithLength(h, "Tap", 3, 0));

  // Expressions: a known name starts on the expression queue, an unknown one does nothing.
  EXPECT_EQ(0, SetLive2DExpression(h, "Smile"));
  EXPECT_FALSE(ModelOf(h)->expressionQueue->AllQueuedFinished());
  EXPECT_EQ(0, SetLive2DExpressionW(h, u"Nobody"));

  // Invalid handles.
  EXPECT_EQ(-1, GetLive2DParameterCount(h + 1));
  EXPECT_EQ(-1.0f, GetLive2DCanvasWidth(-1));
  EXPECT_EQ(nullptr, GetLive2DPoseFileName(12345));
}

TEST_F(AppModelTest, ModelWithoutEyeBlinkGroup) {
  std::string json = live2dtest::ModelJson(false);
  json.replace(json.find("\"EyeBlink\""), 10, "\"Blinking\"");
  live2dtest::WriteText(dir_->Path() + "/model/model3.json", json);
  const int h = Load();
  ASSERT_GE(h, 0);
  EXPECT_EQ(0, GetLive2DEyeBlinkParameterCount(h));
  EXPECT_EQ(nullptr, GetLive2DEyeBlinkParameterId(h, 0));
  EXPECT_EQ(nullptr, ModelOf(h)->eyeBlink);
}

TEST_F(AppModelTest, PerFrameOrderThroughParameters) {
  const int h = Load();
  ASSERT_GE(h, 0);
  D_LAppModel* model = ModelOf(h);
  // Without a motion the eye blink runs; breath adds offset x weight at
  // time 0 (sin 0 = 0): 0.25 on ParamBreath; lip sync adds nothing; the
  // pose shows PartA and hides PartB.
  EXPECT_EQ(0, UpdateLive2DModel(h, 0.0f));
  EXPECT_FLOAT_EQ(0.25f, Param(h, "ParamBreath"));
  EXPECT_FLOAT_EQ(0.3f, Param(h, "ParamMouthOpenY"));
  D_CubismModel* core = model->ModelInstance();
  EXPECT_EQ(1.0f, core->ReadPartOpacity(0));
  EXPECT_EQ(0.0f, core->ReadPartOpacity(1));
  EXPECT_EQ(0, UpdateLive2DModel(h, 0.5f));
  EXPECT_FLOAT_EQ(0.5f, model->eyeBlink->userTime);
  // While a motion changes the model the blink stands still.
  EXPECT_EQ(0, StartLive2DMotion(h, "Tap", 0, 0, 0, 0));
  EXPECT_EQ(0, UpdateLive2DModel(h, 0.5f));
  EXPECT_FLOAT_EQ(0.5f, model->eyeBlink->userTime);
  EXPECT_FLOAT_EQ(3.0f, Param(h, "ParamA"));
  // Held values come last: they beat the breath on its own parameter.
  EXPECT_EQ(0, SetLive2DParameterValue(h, "ParamBreath", 0.9f));
  EXPECT_EQ(0, UpdateLive2DModel(h, 0.1f));
  EXPECT_FLOAT_EQ(0.9f, Param(h, "ParamBreath"));
}

// The box spans model 0.25..0.75; the draw maps view space by P (and the
// model matrix unless pixel-unit scaling is on). For every mapping setting
// the hit test finds the box where the draw puts it.
TEST_F(AppModelTest, HitTestsFindTheDrawnBoxUnderEveryMapping) {
  const int h = Load();
  ASSERT_GE(h, 0);
  EXPECT_EQ(0, UpdateLive2DModel(h, 0));
  const float w = 64, hh = 64;
  for (int pixel = 0; pixel < 2; ++pixel)
    for (int corner = 0; corner < 2; ++corner)
      for (int down = 0; down < 2; ++down) {
        SCOPED_TRACE(std::to_string(pixel) + std::to_string(corner) + std::to_string(down));
        SetLive2DUseModelMatrix(!pixel);
        SetLive2DCentredTranslate(!corner);
        SetLive2DTranslateYUp(!down);
        ASSERT_EQ(0, SetLive2DModelTranslate(h, 5, -3));
        ASSERT_EQ(0, SetLive2DModelExtendRate(h, 0.8f, 1.2f));
        ASSERT_EQ(0, SetLive2DModelRotate(h, 0.3f));
        // Forward: model point -> pixels, as the draw does it.
        auto toPixels = [&](double mx, double my, double* px, double* py) {
          double vx = mx, vy = my;
          if (!pixel) vx = 2 * mx - 1, vy = 2 * my - 1;  // the layout's model matrix
          const double r = -0.3, c = std::cos(r), s = std::sin(r);
          const double rx = c * vx - s * vy, ry = s * vx + c * vy;  // turned by -rotate
          const double sx = pixel ? 200 * 0.8 / w * 2 : 0.8, sy = pixel ? (w / hh) * (200 * 1.2 / w * 2) : (w / hh) * 1.2;
          const double k = down ? -2 : 2;
          const double x = corner ? (5 - (w - 200) * 0.5) / w * 2 : 5 / w * 2;
          const double y = corner ? (-3 - (hh - 200) * 0.5) / hh * k : -3 / hh * k;
          const double cx = sx * rx + x, cy = sy * ry + y;
          *px = (cx + 1) / 2 * w;
          *py = (1 - cy) / 2 * hh;
        };
        double px = 0, py = 0;
        toPixels(0.5, 0.5, &px, &py);
        EXPECT_EQ(1, HitTestLive2DModel(h, "Body", static_cast<float>(px), static_cast<float>(py)));
        toPixels(0.3, 0.7, &px, &py);
        EXPECT_EQ(1, HitTestLive2DModel(h, "Body", static_cast<float>(px), static_cast<float>(py)));
        toPixels(0.8, 0.5, &px, &py);
        EXPECT_EQ(0, HitTestLive2DModel(h, "Body", static_cast<float>(px), static_cast<float>(py)));
        toPixels(0.5, 0.2, &px, &py);
        EXPECT_EQ(0, HitTestLive2DModel(h, "Body", static_cast<float>(px), static_cast<float>(py)));
      }
  SetLive2DUseModelMatrix(1);
  SetLive2DCentredTranslate(1);
  SetLive2DTranslateYUp(1);
  // A drawable without vertices is never hit, an unknown area neither; the
  // model's opacity below 1 hits nothing.
  EXPECT_EQ(0, HitTestLive2DModel(h, "Nothing", 32, 32));
  EXPECT_EQ(0, HitTestLive2DModel(h, "Nobody", 32, 32));
  ASSERT_EQ(0, SetLive2DModelTranslate(h, 0, 0));
  ASSERT_EQ(0, SetLive2DModelExtendRate(h, 1, 1));
  ASSERT_EQ(0, SetLive2DModelRotate(h, 0));
  EXPECT_EQ(1, HitTestLive2DModel(h, "Body", 32, 32));
  ModelOf(h)->SetModelOpacity(0.99f);
  EXPECT_EQ(0, HitTestLive2DModel(h, "Body", 32, 32));
}

TEST_F(AppModelTest, ShutDownWithLiveModelsAndStartAgain) {
  // A first round lets the graphics core make what it keeps once a process
  // (image loading and upload buffers); the count is taken after it.
  ASSERT_GE(Load(), 0);
  ASSERT_EQ(0, Live2D_TerminateSystem());
  blocks_ = GetLiveBlockCount();
  ASSERT_EQ(0, Live2D_InitializeSystem());
  ASSERT_GE(Load(), 0);
  ASSERT_GE(Load(), 0);
  EXPECT_EQ(0, Live2D_TerminateSystem());
  EXPECT_EQ(blocks_, GetLiveBlockCount()) << "blocks left behind by the layer";
  EXPECT_EQ(1, Live2DSystemState.packDecoded[1]);
  // The second start unpacks the bytes decoded in place by the first.
  ASSERT_EQ(0, Live2D_InitializeSystem());
  EXPECT_EQ(0, Live2D_InitializeSystem());
  const int h = Load();
  ASSERT_GE(h, 0);
  EXPECT_EQ(0, BeginLive2DRender());
  EXPECT_EQ(0, DrawLive2DModel(h));
  EXPECT_EQ(0, EndLive2DRender());
  D_CubismShader_Korvan* shader = ExistingShaderInstance();
  ASSERT_NE(nullptr, shader);
  EXPECT_GT(shader->PixelProgram(6), 0);
}

TEST_F(AppModelTest, WithoutACoreEverythingFails) {
  const int h = Load();
  ASSERT_GE(h, 0);
  Live2D_TerminateSystem();
  live2dtest::ResetCoreBinding();
  ASSERT_EQ(0, SetLive2DCoreLibraryPath((dir_->Path() + "/nothing/libLive2DCubismCore.so").c_str()));
  EXPECT_EQ(-1, Live2D_InitializeSystem());
  EXPECT_EQ(0, Live2DSystemState.started);
  EXPECT_EQ(-1, Load());
  EXPECT_EQ(-1, BeginLive2DRender());
  EXPECT_EQ(-1, EndLive2DRender());
  EXPECT_EQ(-1, UpdateLive2DModel(h, 0.1f));
  EXPECT_EQ(-1, DrawLive2DModel(h));
  EXPECT_EQ(-1, DeleteLive2DModel(h));
  EXPECT_EQ(-1, SetLive2DModelTranslate(h, 1, 1));
  EXPECT_EQ(-1, SetLive2DModelExtendRate(h, 1, 1));
  EXPECT_EQ(-1, SetLive2DModelRotate(h, 1));
  EXPECT_EQ(-1.0f, GetLive2DCanvasWidth(h));
  EXPECT_EQ(-1, GetLive2DParameterCount(h));
  EXPECT_EQ(nullptr, GetLive2DParameterId(h, 0));
  EXPECT_EQ(-1.0f, GetLive2DParameterValue(h, "ParamA"));
  EXPECT_EQ(-1, SetLive2DParameterValue(h, "ParamA", 1));
  EXPECT_EQ(-1, GetLive2DExpressionCount(h));
  EXPECT_EQ(-1, GetLive2DMotionGroupCount(h));
  EXPECT_EQ(-1, GetLive2DMotionCount(h, "Idle"));
  EXPECT_EQ(nullptr, GetLive2DMotionFileName(h, "Idle", 0));
  EXPECT_EQ(-1.0f, GetLive2DMotionFadeInTime(h, "Idle", 0));
  EXPECT_EQ(-1, StartLive2DMotion(h, "Idle", 0, -1, -1, 0));
  EXPECT_EQ(-1, IsLive2DMotionFinished(h));
  EXPECT_EQ(-1, GetLive2DLastMotionNumber(h));
  EXPECT_EQ(-1.0f, GetLive2DMotionPlayTime(h));
  EXPECT_EQ(-1, SetLive2DExpression(h, "Smile"));
  EXPECT_EQ(-1, HitTestLive2DModel(h, "Body", 1, 1));
  EXPECT_EQ(nullptr, GetLive2DPhysicsFileName(h));
  // The process-wide setters still store.
  EXPECT_EQ(0, SetLive2DTranslateYUp(0));
  EXPECT_EQ(1, Live2DSystemState.downwardY);
  SetLive2DTranslateYUp(1);
}

}  // namespace
