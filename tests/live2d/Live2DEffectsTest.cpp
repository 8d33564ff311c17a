// Pose, eye blink, breath and drag target on a fake-Core model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KvSystem.h"
#include "KvUseCLibLive2DCubism4Effects.h"
#include "Live2DCoreSupport.h"

namespace {

using live2dtest::CoreModelTest;

// Each test lets one effect run on a model made from this description, then compares parameters or
// part opacities with values worked out by hand. Frame times are passed in as seconds, so the
// results do not depend on a clock. PartA and PartB are both parameters and parts: the pose reads
// the parameter to see which part is switched on and writes the opacity of the part. The target
// point runs without a model.
constexpr char kModel[] = R"({
  "parameters": [{"id": "PartA", "min": 0, "max": 1}, {"id": "PartB", "min": 0, "max": 1},
                 {"id": "ParamEyeL", "min": 0, "max": 1, "default": 1},
                 {"id": "ParamAngleX", "min": -30, "max": 30}, {"id": "ParamBreath", "min": 0, "max": 1}],
  "parts": [{"id": "PartA"}, {"id": "PartB"}, {"id": "PartL"}],
  "drawables": []
})";

class EffectsTest : public CoreModelTest {
 protected:
  // The base set-up comes first, because making a model needs the bound Core.
  void SetUp() override {
    CoreModelTest::SetUp();
    model_ = Make(kModel);
    ASSERT_NE(nullptr, model_);
  }
  // The pose goes before the base class takes the framework down. Tests without a pose pass null
  // here.
  void TearDown() override {
    DeleteFrameworkObject(pose_);
    CoreModelTest::TearDown();
  }
  // Drops the pose of an earlier call, so one test can load several in turn.
  void LoadPose(const std::string& text) {
    DeleteFrameworkObject(pose_);
    pose_ = D_CubismPose::FromPoseJson(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    ASSERT_NE(nullptr, pose_);
  }
  float Opacity(const char* part) { return model_->ReadPartOpacityById(Id(part)); }
  // Sets the switches only; opacities follow at the next ApplyPose.
  void Switch(float a, float b) {
    model_->WriteParameterById(Id("PartA"), a);
    model_->WriteParameterById(Id("PartB"), b);
  }

  D_CubismModel* model_ = nullptr;
  D_CubismPose* pose_ = nullptr;
};

// PartL has no parameter of its own and follows PartA through the link.
constexpr char kPose[] = R"({"Groups": [[{"Id": "PartA", "Link": ["PartL"]}, {"Id": "PartB"}]]})";

TEST_F(EffectsTest, PoseFadesTheSwitchedPartAndLimitsTheOther) {
  LoadPose(kPose);
  EXPECT_EQ(0.5f, pose_->fadeTime);
  pose_->ApplyPose(model_, 0.1f);  // the first application shows the group's first part
  EXPECT_EQ(1.0f, Opacity("PartA"));
  EXPECT_EQ(0.0f, Opacity("PartB"));
  EXPECT_EQ(1.0f, Opacity("PartL"));
  Switch(0.0f, 1.0f);
  pose_->ApplyPose(model_, 0.1f);
  // 0.1 s of a fade of 0.5 s gives 0.2.
  EXPECT_NEAR(0.2f, Opacity("PartB"), 1e-6);
  // A plain cross-fade would leave PartA at 0.8, but then (1 - 0.8) x (1 - 0.2) = 0.16 of the
  // background would show through. The limit is 0.15, so PartA is raised to 1 - 0.15 / 0.8 =
  // 0.8125.
  EXPECT_NEAR(1.0f - 0.15f / 0.8f, Opacity("PartA"), 1e-6) << "0.8125, not 0.8";
  EXPECT_EQ(Opacity("PartA"), Opacity("PartL")) << "linked parts copy after the fade";
  float b = Opacity("PartB");
  pose_->ApplyPose(model_, -1.0f);
  EXPECT_EQ(b, Opacity("PartB")) << "a negative time is 0";
}

TEST_F(EffectsTest, PoseSwitchThresholdAndFirstPartWins) {
  LoadPose(kPose);
  pose_->ApplyPose(model_, 0.0f);
  // Opacities that fit neither outcome, so the jump to 1 and 0 below must come from the pose.
  model_->WritePartOpacityById(Id("PartA"), 0.0f);
  model_->WritePartOpacityById(Id("PartB"), 0.5f);
  Switch(0.0f, 0.001f);  // exactly the threshold: off, so the first part shows
  pose_->ApplyPose(model_, 0.1f);
  EXPECT_EQ(1.0f, Opacity("PartA"));
  EXPECT_EQ(0.0f, Opacity("PartB"));
  // Both switches are on. PartA starts from 0 to make its fade visible: the numbers are those of a
  // normal switch, with PartA as the part coming in.
  Switch(1.0f, 1.0f);
  model_->WritePartOpacityById(Id("PartA"), 0.0f);
  model_->WritePartOpacityById(Id("PartB"), 1.0f);
  pose_->ApplyPose(model_, 0.1f);
  EXPECT_NEAR(0.2f, Opacity("PartA"), 1e-6) << "the first listed part wins";
  EXPECT_NEAR(0.8125f, Opacity("PartB"), 1e-6);
}

TEST_F(EffectsTest, PoseWithZeroFadeTime) {
  LoadPose(R"({"FadeInTime": 0, "Groups": [[{"Id": "PartA"}, {"Id": "PartB"}]]})");
  // An explicit 0 is kept and not replaced by the default of 0.5.
  EXPECT_EQ(0.0f, pose_->fadeTime);
  pose_->ApplyPose(model_, 0.0f);
  Switch(0.0f, 1.0f);
  pose_->ApplyPose(model_, 0.1f);
  EXPECT_EQ(1.0f, Opacity("PartB"));
  Switch(1.0f, 0.0f);
  // Frame time over fade time would be 0 / 0 here; the part has to come out fully shown all the
  // same.
  pose_->ApplyPose(model_, 0.0f);
  EXPECT_EQ(1.0f, Opacity("PartA")) << "fade time 0 and frame time 0";
  // A negative, non-numeric, null or absent time falls back to 0.5, and a text without groups
  // gives an empty pose.
  for (const char* text : {R"({"FadeInTime": -2})", R"({"FadeInTime": "x"})", R"({"FadeInTime": null})", "{}"}) {
    LoadPose(text);
    EXPECT_EQ(0.5f, pose_->fadeTime) << text;
    EXPECT_EQ(0, pose_->groupSizes.count());
  }
}

TEST_F(EffectsTest, BlinkTimeline) {
  // Without a setting the object has no parameters, so the eyelid is added by hand below.
  D_CubismEyeBlink* blink = D_CubismEyeBlink::FromBlinkSetting(nullptr);
  ASSERT_NE(nullptr, blink);
  D_csmVector<const D_CubismId*> ids;
  ids.AddLast(Id("ParamEyeL"));
  blink->SetBlinkParameterIds(ids);
  // Draws the number the blink will draw, then seeds again so that ApplyBlink meets the same one.
  SeedRandom(1);
  float r = static_cast<float>(RandomUpTo(10000)) / 10000.0f;
  SeedRandom(1);
  // Neither open nor shut, so the 1 read afterwards was written by the waiting state.
  model_->WriteParameterById(Id("ParamEyeL"), 0.3f);
  blink->ApplyBlink(model_, 0.0f);
  EXPECT_EQ(1.0f, model_->ReadParameterById(Id("ParamEyeL")));
  EXPECT_EQ(BlinkWaiting, blink->state);
  EXPECT_EQ(r * 7.0f, blink->nextBlinkTime) << "0 to 7 seconds ahead";

  // From the start of a blink, frames of 1/64 s: closes over 0.1, shut 0.05, opens over 0.15.
  blink->userTime = blink->nextBlinkTime = 10.0f;
  // 1/64 is exact in binary, so the time added up in float agrees with t and the phase changes
  // fall on predictable frames.
  const double step = 1.0 / 64;
  blink->ApplyBlink(model_, static_cast<float>(step));  // the blink starts here
  double start = 10.0 + step;
  double closedAt = -1, openingAt = -1;
  // A phase ends on the first frame at or past its length, and the next is timed from that frame.
  // Closing takes 7 frames (6.4 rounded up), shut 4 (3.2) and opening 10 (9.6), so from a start at
  // frame 1 the changes come at frames 8, 12 and 22.
  for (int frame = 2; frame < 40; ++frame) {
    blink->ApplyBlink(model_, static_cast<float>(step));
    double t = 10.0 + frame * step;
    float lid = model_->ReadParameterById(Id("ParamEyeL"));
    if (t - start < 0.1) {
      EXPECT_NEAR(1.0 - (t - start) / 0.1, lid, 1e-4) << t;
    } else if (closedAt < 0) {
      closedAt = t;
      EXPECT_EQ(0.0f, lid);
    } else if (t - closedAt < 0.05) {
      EXPECT_EQ(0.0f, lid) << t;
    } else if (openingAt < 0) {
      openingAt = t;
      EXPECT_EQ(0.0f, lid);
    } else if (t - openingAt < 0.15) {
      EXPECT_NEAR((t - openingAt) / 0.15, lid, 1e-4) << t;
    } else {
      EXPECT_EQ(1.0f, lid) << t;
    }
  }
  EXPECT_EQ(BlinkWaiting, blink->state);

  // Frames of one second from the closing state.
  blink->state = BlinkClosing;
  // The phase has to start at the current time, or the elapsed time would count from the earlier
  // blink.
  blink->stateStartTime = blink->userTime;
  const float lids[] = {0.0f, 0.0f, 1.0f};
  const int states[] = {BlinkClosed, BlinkOpening, BlinkWaiting};
  // One second outlasts each phase, yet a call moves on by a single state and the surplus is not
  // carried over.
  for (int i = 0; i < 3; ++i) {
    blink->ApplyBlink(model_, 1.0f);
    EXPECT_EQ(lids[i], model_->ReadParameterById(Id("ParamEyeL"))) << i;
    EXPECT_EQ(states[i], blink->state) << i;
  }
  // A phase of 0 seconds completes at once.
  blink->SetBlinkPhases(0.0f, 0.0f, 0.0f);
  // Zero elapsed over a zero length must count as finished; even so, only one state is passed per
  // call.
  blink->state = BlinkClosing;
  blink->ApplyBlink(model_, 0.0f);
  EXPECT_EQ(BlinkClosed, blink->state);
  DeleteFrameworkObject(blink);
}

TEST_F(EffectsTest, BreathTable) {
  D_CubismBreath* breath = D_CubismBreath::NewBreath();
  // The rows hold id, offset, peak, cycle and weight. At time 0 the sine is 0, which leaves offset
  // x weight: 0.5 x 0.5 = 0.25 for ParamBreath and 0 for ParamAngleX.
  D_csmVector<D_CubismBreath::BreathParameterData> table;
  table.AddLast({Id("ParamAngleX"), 0.0f, 15.0f, 6.5345f, 0.5f});
  table.AddLast({Id("ParamBreath"), 0.5f, 0.5f, 3.2345f, 0.5f});
  breath->SetBreathTable(table);
  breath->ApplyBreath(model_, 0.0f);
  EXPECT_EQ(0.25f, model_->ReadParameterById(Id("ParamBreath")));
  EXPECT_EQ(0.0f, model_->ReadParameterById(Id("ParamAngleX")));
  // The peak: a / cycle = pi / 2 with a = time x 2 x 3.14159.
  double peakTime = 6.5345 * M_PI / (4 * 3.14159);
  // Put back to 0 so that the reading shows this application alone. The peak is then 15 x 0.5 =
  // 7.5.
  model_->WriteParameterById(Id("ParamAngleX"), 0.0f);
  breath->ApplyBreath(model_, static_cast<float>(peakTime));
  EXPECT_NEAR(7.5, model_->ReadParameterById(Id("ParamAngleX")), 1e-4);
  // One period later (6.5345 x pi / 3.14159 s) the same value again.
  double period = 6.5345 * M_PI / 3.14159;
  // 3.14159 is a little less than pi, so a full turn takes slightly longer than the cycle value.
  EXPECT_GT(period, 6.5345);
  model_->WriteParameterById(Id("ParamAngleX"), 0.0f);
  breath->ApplyBreath(model_, static_cast<float>(period));
  EXPECT_NEAR(7.5, model_->ReadParameterById(Id("ParamAngleX")), 1e-3);
  DeleteFrameworkObject(breath);
}

TEST_F(EffectsTest, TargetPointSpeedAndHalt) {
  D_CubismTargetPoint target;
  target.SetTarget(1.0f, 0.0f);
  target.AdvanceTarget(1.0f / 30.0f);
  EXPECT_EQ(0.0f, target.CurrentX()) << "the first call starts the clock";
  // The most the point may move in one frame at 30 frames a second: 4 / 30, about 0.133.
  const double topSpeed = 40.0 / 10.0 / 30.0;
  float lastVelocity = 0.0f;
  for (int frame = 0; frame < 10; ++frame) {
    float before = target.CurrentX();
    target.AdvanceTarget(1.0f / 30.0f);
    float velocity = target.CurrentX() - before;
    // Speed builds up over 4.5 frames (0.15 s), so it may grow by about 0.03 a frame; the small
    // addition absorbs float rounding.
    EXPECT_LE(velocity - lastVelocity, topSpeed / 4.5 + 1e-6) << frame;
    EXPECT_LE(velocity, topSpeed + 1e-6) << frame;
    EXPECT_GT(velocity, 0.0f);
    lastVelocity = velocity;
  }
  float x = target.CurrentX();
  // The position stays and the velocity drops to 0, so the next move has to speed up from rest.
  target.AdvanceTarget(0.0f);
  EXPECT_EQ(x, target.CurrentX()) << "a zero frame time halts the point";
  EXPECT_EQ(0.0f, target.velocityX);
  D_CubismTargetPoint near;
  near.SetTarget(0.01f, -0.01f);
  // The first call only starts the clock; the second could move the point, but a target 0.01 away
  // on each axis is too near.
  near.AdvanceTarget(0.5f);
  near.AdvanceTarget(0.5f);
  EXPECT_EQ(0.0f, near.CurrentX()) << "within the rest distance";
}

}  // namespace
