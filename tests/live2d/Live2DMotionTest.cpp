// Motions, their queue and expressions on a fake-Core model.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "KvUseCLibLive2DCubism4Math.h"
#include "KvUseCLibLive2DCubism4Motion.h"
#include "Live2DCoreSupport.h"

namespace live2dmotiontest {

namespace {

using live2dtest::CoreModelTest;

// Limits of -10..10 leave room for most curve values used below, so a test meets clamping only
// where it wants to. ParamA is the one parameter that moves the vertices.
constexpr char kModel[] = R"({
  "parameters": [{"id": "ParamA", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamB", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamC", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamD", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamEyeL", "min": 0, "max": 1, "default": 1},
                 {"id": "ParamEyeR", "min": 0, "max": 1, "default": 1},
                 {"id": "ParamMouth", "min": 0, "max": 1, "default": 0}],
  "parts": [{"id": "Part0"}],
  "drawables": [{"id": "D0", "parent": "Part0", "vertices": [0, 0, 1, 0, 0, 1], "indices": [0, 1, 2],
                 "offsets": [{"parameter": "ParamA", "values": [0.5, 0.25, 0, 0.125, -0.25, 1]}]}]
})";

// A motion3.json: Meta with the duration and the extra members given, then curves and user data.
std::string Motion(float duration, const std::string& meta, const std::string& curves, const std::string& userData = "") {
  // The counts in Meta are 64 whatever the arrays hold, so the tests also show that the arrays
  // decide. Text passed as meta must begin with a comma, because it is pasted behind the last
  // count.
  std::string text = R"({"Version": 3, "Meta": {"Duration": )" + std::to_string(duration) +
                     R"(, "Fps": 30, "CurveCount": 64, "UserDataCount": 64)" + meta + R"(}, "Curves": [)" + curves + "]";
  if (!userData.empty()) text += R"(, "UserData": [)" + userData + "]";
  return text + "}";
}

// Segments is a flat list: the first point's time and value, then for each segment its kind and
// its points. Kind 1, Bezier, takes three points; 0 linear, 2 stepped and 3 inverse stepped take
// one. As with meta, extra must begin with a comma.
std::string Curve(const char* target, const char* id, const std::string& segments, const std::string& extra = "") {
  return std::string(R"({"Target": ")") + target + R"(", "Id": ")" + id + R"(", "Segments": [)" + segments + "]" + extra +
         "}";
}

// Gives each test a fresh model, with every parameter at its default. Read parses a motion from
// text, and Value looks a parameter up by its id.
class MotionTest : public CoreModelTest {
 protected:
  void SetUp() override {
    CoreModelTest::SetUp();
    model_ = Make(kModel);
    ASSERT_NE(nullptr, model_);
  }
  // The motion belongs to the test, which either deletes it with DeleteFrameworkObject or hands it
  // to a queue by passing true when starting it.
  D_CubismMotion* Read(const std::string& text) {
    return D_CubismMotion::ReadMotion3(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  }
  float Value(const char* id) { return model_->ReadParameterById(Id(id)); }

  D_CubismModel* model_ = nullptr;
};

// The expected values are worked out in double, apart from the float code under test.
double LerpD(double a, double b, double t) { return a + (b - a) * t; }
// Bernstein form of the cubic over the values; t from the end times.
double BezierD(double y0, double y1, double y2, double y3, double t) {
  // At t = 0.5 the four weights are 1/8, 3/8, 3/8 and 1/8.
  double s = 1.0 - t;
  return s * s * s * y0 + 3 * s * s * t * y1 + 3 * s * t * t * y2 + t * t * t * y3;
}

// Compares played values with separately written formulas, at times inside the segments and on
// their joints. With both fades at 0 the motion has full weight from the start, so the parameter
// equals the curve.
TEST_F(MotionTest, SegmentsEvaluateAsTheirFormsAtSampledTimes) {
  // ParamA: linear (0,0)-(1,1); Bezier to (3,0.5) with controls (1.5,2),(2,-1); stepped to (4,-2);
  // inverse stepped to (5,3). ParamB: linear (0,0)-(2,20), beyond its maximum.
  std::string curves = Curve("Parameter", "ParamA", "0,0, 0,1,1, 1,1.5,2,2,-1,3,0.5, 2,4,-2, 3,5,3") + "," +
                       Curve("Parameter", "ParamB", "0,0, 0,2,20");
  D_CubismMotion* motion = Read(Motion(10, R"(, "FadeInTime": 0, "FadeOutTime": 0)", curves));
  ASSERT_NE(nullptr, motion);
  EXPECT_EQ(2, motion->Track().curves.count());
  EXPECT_EQ(4, motion->Track().curves[0].segmentCount);
  // The 2 taken off are the points of ParamB. ParamA has 1 starting point + 1 + 3 + 1 + 1 = 7.
  EXPECT_EQ(7, motion->Track().points.count() - 2) << "curve A stores 7 points";
  auto expectedA = [](double t) {
    if (t < 1) return LerpD(0, 1, std::max(0.0, t));
    // The Bezier parameter is the plain share of the segment's time, so at 2 s it is 0.5. The
    // times of the control points play no part.
    if (t < 3) return BezierD(1, 2, -1, 0.5, (t - 1) / 2);
    // The stepped piece holds its start value of 0.5 and does not show its end value of -2 before
    // 4 s.
    if (t < 4) return 0.5;
    // The inverse stepped piece takes its end value from its first moment. At exactly 4 s the
    // answer is 3, so a joint belongs to the segment that begins there. The last value also holds
    // after 5 s.
    return 3.0;
  };
  // The curve passes 10 at 1 s and goes on to 20; the model's limit keeps the parameter at 10.
  auto expectedB = [](double t) { return std::min(10.0, LerpD(0, 20, std::max(0.0, t) / 2)); };
  D_CubismMotionManager queue;
  queue.StartQueuedMotion(motion, true, 0.0f);
  const float times[] = {0.0f, 0.25f, 0.5f, 1.0f, 1.75f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 6.0f};
  for (float t : times) {
    // AdvanceQueue takes the absolute time. AdvanceMotions, used further down, takes the time
    // passed since the last call.
    queue.AdvanceQueue(model_, t);
    EXPECT_NEAR(expectedA(t), Value("ParamA"), 1e-5) << t;
    EXPECT_NEAR(expectedB(t), Value("ParamB"), 1e-5) << t;
  }
  // Before the first point: linear answers its first value, inverse stepped its end value.
  EXPECT_NEAR(0.0, EvaluateCurveAt(motion->Track(), 0, -1.0f), 1e-6);
  // The first point is at 1 s with value 7, yet time 0 already answers 9, the end of the inverse
  // stepped segment.
  D_CubismMotion* inverse = Read(Motion(10, "", Curve("Parameter", "ParamA", "1,7, 3,2,9")));
  EXPECT_EQ(9.0f, EvaluateCurveAt(inverse->Track(), 0, 0.0f));
  EXPECT_EQ(9.0f, EvaluateCurveAt(inverse->Track(), 0, 5.0f)) << "after the last point";
  DeleteFrameworkObject(inverse);
}

// Both curves share the values 0, 1, 1, 1 but have very different control times. Halfway through
// the 3 s they must agree: 3/8 + 3/8 + 1/8 = 0.875.
TEST_F(MotionTest, BezierUsesTheValuesOnly) {
  const char* segments[] = {"0,0, 1,1,1,2,1,3,1", "0,0, 1,0.1,1,0.2,1,3,1"};
  for (const char* s : segments) {
    D_CubismMotion* motion = Read(Motion(3, "", Curve("Parameter", "ParamA", s)));
    ASSERT_NE(nullptr, motion);
    EXPECT_NEAR(BezierD(0, 1, 1, 1, 0.5), EvaluateCurveAt(motion->Track(), 0, 1.5f), 1e-6) << s;
    EXPECT_FLOAT_EQ(0.875f, EvaluateCurveAt(motion->Track(), 0, 1.5f));
    DeleteFrameworkObject(motion);
  }
}

// Fade times exist for the whole motion and for single curves, and the two treat absent and
// negative entries differently. The first half checks what is read, the second what the fades do
// to parameters.
TEST_F(MotionTest, MotionAndCurveFades) {
  struct Case {
    const char* meta;
    // For the motion, an absent, null or negative time becomes 1 s, while 0 and positive times are
    // kept.
    float fadeIn;
  } cases[] = {{"", 1.0f}, {R"(, "FadeInTime": null)", 1.0f}, {R"(, "FadeInTime": -0.5)", 1.0f},
               {R"(, "FadeInTime": 0)", 0.0f}, {R"(, "FadeInTime": 0.25)", 0.25f}};
  for (const Case& c : cases) {
    D_CubismMotion* motion = Read(Motion(1, c.meta, ""));
    EXPECT_EQ(c.fadeIn, motion->FadeInSeconds()) << c.meta;
    EXPECT_EQ(1.0f, motion->FadeOutSeconds());
    DeleteFrameworkObject(motion);
  }
  // Curve level: absent and null give none (-1), other values are kept as read.
  std::string fades = Curve("Parameter", "ParamA", "0,1, 0,1,1") + "," +
                      Curve("Parameter", "ParamB", "0,1, 0,1,1", R"(, "FadeInTime": null)") + "," +
                      Curve("Parameter", "ParamC", "0,1, 0,1,1", R"(, "FadeInTime": -0.5)") + "," +
                      Curve("Parameter", "ParamD", "0,1, 0,1,1", R"(, "FadeInTime": 0)");
  D_CubismMotion* curveFades = Read(Motion(1, "", fades));
  // For a curve, -1 means that no time was given. An explicit -0.5 or 0 is kept as it stands.
  const struct {
    const char* id;
    float seconds;
  } curveCases[] = {{"ParamA", -1.0f}, {"ParamB", -1.0f}, {"ParamC", -0.5f}, {"ParamD", 0.0f}};
  for (const auto& c : curveCases) EXPECT_EQ(c.seconds, curveFades->CurveFadeInSecondsFor(Id(c.id))) << c.id;
  curveFades->SetCurveFadeOutSecondsFor(Id("ParamD"), 0.75f);
  EXPECT_EQ(0.75f, curveFades->CurveFadeOutSecondsFor(Id("ParamD")));
  DeleteFrameworkObject(curveFades);
  // Without a Meta object the answer is 0 and not the usual 1 s.
  D_CubismMotion* noMeta = Read(R"({"Curves": []})");
  EXPECT_EQ(0.0f, noMeta->FadeInSeconds()) << "lookups through a missing Meta";
  DeleteFrameworkObject(noMeta);

  // Motion fade-in 1 s; ParamC's curve fades in over 0.5 s, ParamD's keeps -0.5 (motion level).
  std::string curves = Curve("Parameter", "ParamA", "0,1, 0,10,1") + "," +
                       Curve("Parameter", "ParamC", "0,1, 0,10,1", R"(, "FadeInTime": 0.5)") + "," +
                       Curve("Parameter", "ParamD", "0,1, 0,10,1", R"(, "FadeInTime": -0.5)");
  D_CubismMotion* motion = Read(Motion(10, R"(, "FadeInTime": 1, "FadeOutTime": 0)", curves));
  EXPECT_EQ(0.5f, motion->CurveFadeInSecondsFor(Id("ParamC")));
  EXPECT_EQ(-0.5f, motion->CurveFadeInSecondsFor(Id("ParamD")));
  EXPECT_EQ(-1.0f, motion->CurveFadeInSecondsFor(Id("ParamA")));
  // An id without a curve answers -1 as well.
  EXPECT_EQ(-1.0f, motion->CurveFadeInSecondsFor(Id("Nothing")));
  D_CubismMotionQueueManager queue;
  queue.StartQueuedMotion(motion, true, 0.0f);
  queue.AdvanceQueue(model_, 0.0f);
  // Playing blends from the parameter's current value towards the curve. With the parameters at 0
  // and the curves at 1, the result of the next update is the fade weight itself.
  for (const char* id : {"ParamA", "ParamC", "ParamD"}) model_->WriteParameterById(Id(id), 0.0f);
  queue.AdvanceQueue(model_, 0.25f);
  // The fade follows a cosine ease. A quarter of the way through the 1 s fade the weight is about
  // 0.146.
  double motionIn = 0.5 - 0.5 * std::cos(M_PI * 0.25);
  EXPECT_NEAR(motionIn, Value("ParamA"), 1e-5);
  // This curve fades over 0.5 s, so at 0.25 s it is halfway and its weight is 0.5.
  EXPECT_NEAR(0.5 - 0.5 * std::cos(M_PI * 0.5), Value("ParamC"), 1e-5);
  // A negative curve time falls back to the motion's own fade.
  EXPECT_NEAR(motionIn, Value("ParamD"), 1e-5);
}

// The curve's value equals the local time, so ParamA shows directly where in the cycle the motion
// is.
TEST_F(MotionTest, LoopEvaluatesInTheCycle) {
  D_CubismMotion* motion = Read(Motion(2, R"(, "FadeInTime": 0, "FadeOutTime": 0)", Curve("Parameter", "ParamA", "0,0, 0,2,2")));
  motion->SetLoopFlag(true);
  // A looping motion has no end, which is reported as -1.
  EXPECT_EQ(-1.0f, motion->TotalDuration());
  D_CubismMotionQueueManager queue;
  // The entry pointer stays usable because the looping motion does not finish while the queue
  // runs.
  D_CubismMotionQueueEntry* entry = queue.EntryForHandle(queue.StartQueuedMotion(motion, true, 0.0f));
  queue.AdvanceQueue(model_, 0.0f);
  queue.AdvanceQueue(model_, 4.5f);
  // 4.5 s is two full cycles of 2 s and 0.5 s more.
  EXPECT_NEAR(0.5, Value("ParamA"), 1e-6);
  EXPECT_EQ(4.5f, entry->EntryStartTime()) << "the loop restarts at the update";
  EXPECT_FALSE(queue.AllQueuedFinished());
  // A looping motion of no length plays at its local time 0.
  D_CubismMotion* flat = Read(Motion(0, R"(, "FadeInTime": 0, "FadeOutTime": 0)", Curve("Parameter", "ParamB", "0,3, 0,1,5")));
  flat->SetLoopFlag(true);
  D_CubismMotionQueueManager second;
  second.StartQueuedMotion(flat, true, 0.0f);
  second.AdvanceQueue(model_, 0.0f);
  second.AdvanceQueue(model_, 7.0f);
  // The curve begins at 3 and reaches 5 at 1 s. Reading 3 after 7 s shows that the local time has
  // stayed at 0.
  EXPECT_EQ(3.0f, Value("ParamB"));
}

// Events are placed at the very start, in the middle and at the last update of a cycle, where one
// could easily be lost or fired twice at the wrap.
TEST_F(MotionTest, EveryEventFiresOncePerCycle) {
  std::string events = R"({"Time": 0, "Value": "start"}, {"Time": 0.5, "Value": "half"},
                          {"Time": 1.0, "Value": "one"}, {"Time": 1.875, "Value": "late"})";
  D_CubismMotion* motion = Read(Motion(2, "", "", events));
  ASSERT_EQ(4, motion->Track().events.count());
  motion->SetLoopFlag(true);
  D_CubismMotionQueueManager queue;
  std::map<std::string, int> fired;
  // The handler is a plain function pointer and cannot capture anything, so the map that counts by
  // text travels through the data pointer.
  queue.SetEventHandler(
      [](D_CubismMotionQueueManager*, const D_csmString* text, void* data) {
        (*static_cast<std::map<std::string, int>*>(data))[text->Utf8Text()]++;
      },
      &fired);
  // The queue's clock has run before the start (as it has after any frame).
  queue.StartQueuedMotion(motion, true, 1.0f);
  // The updates run from 1 s to 4.875 s, that is local times 0 to 1.875 twice. Steps of 0.125 are
  // exact in binary, so the update at 1.875 meets the last event exactly.
  for (int step = 0; step < 32; ++step) queue.AdvanceQueue(model_, 1.0f + step * 0.125f);  // two cycles
  for (const char* name : {"start", "half", "one", "late"}) EXPECT_EQ(2, fired[name]) << name;
}

// The reader keeps the segments it understood before the bad kind and drops the rest of that
// curve; the curves after it are still read.
TEST_F(MotionTest, UnknownSegmentKindsEndTheirCurve) {
  // A kind outside 0-3 (also one too large for an int) ends the curve; a curve
  // without segments, or without a "Segments" array, writes nothing.
  std::string curves = Curve("Parameter", "ParamA", "0,1, 0,1,2, 5,2,3, 0,3,4") + "," +
                       Curve("Parameter", "ParamB", "0,1, 1e30,1,2") + "," +
                       R"({"Target": "Parameter", "Id": "ParamC"})";
  D_CubismMotion* motion = Read(Motion(5, R"(, "FadeInTime": 0, "FadeOutTime": 0)", curves));
  ASSERT_EQ(3, motion->Track().curves.count());
  // The linear piece behind kind 5 is valid by itself, but it is dropped with the rest.
  EXPECT_EQ(1, motion->Track().curves[0].segmentCount);
  EXPECT_EQ(0, motion->Track().curves[1].segmentCount);
  EXPECT_EQ(0, motion->Track().curves[2].segmentCount);
  // Values other than the default of 0 make an unwanted write visible.
  model_->WriteParameterById(Id("ParamB"), -3.0f);
  model_->WriteParameterById(Id("ParamC"), -4.0f);
  D_CubismMotionQueueManager queue;
  queue.StartQueuedMotion(motion, true, 0.0f);
  queue.AdvanceQueue(model_, 0.0f);
  queue.AdvanceQueue(model_, 2.5f);
  EXPECT_EQ(2.0f, Value("ParamA")) << "the end of its one segment";
  EXPECT_EQ(-3.0f, Value("ParamB"));
  EXPECT_EQ(-4.0f, Value("ParamC"));
}

// Curves are expected in the order model, parameter, part opacity. They are applied in one pass,
// so a parameter curve behind a part-opacity curve is not reached.
TEST_F(MotionTest, CurvesAfterTheOrderBreaksAreNotApplied) {
  std::string curves = Curve("Parameter", "ParamA", "0,1, 0,1,1") + "," + Curve("PartOpacity", "ParamC", "0,0.5, 0,1,0.5") +
                       "," + Curve("Parameter", "ParamB", "0,1, 0,1,1");
  D_CubismMotion* motion = Read(Motion(1, R"(, "FadeInTime": 0, "FadeOutTime": 0)", curves));
  D_CubismMotionQueueManager queue;
  queue.StartQueuedMotion(motion, true, 0.0f);
  queue.AdvanceQueue(model_, 0.5f);
  EXPECT_EQ(1.0f, Value("ParamA"));
  // The part-opacity curve writes its value to the parameter with the curve's id, which is why it
  // can be read back here.
  EXPECT_EQ(0.5f, Value("ParamC"));
  EXPECT_EQ(0.0f, Value("ParamB")) << "after the part-opacity curve";
}

// A model curve named EyeBlink or LipSync gives one value for a whole list of parameters. A listed
// id with its own curve combines the two; one without takes the value as it is.
TEST_F(MotionTest, EyeBlinkAndLipSyncCurves) {
  std::string curves = Curve("Model", "EyeBlink", "0,0.5, 0,1,0.5") + "," + Curve("Model", "LipSync", "0,0.25, 0,1,0.25") +
                       "," + Curve("Parameter", "ParamEyeL", "0,0.8, 0,1,0.8");
  D_CubismMotion* motion = Read(Motion(1, R"(, "FadeInTime": 0, "FadeOutTime": 0)", curves));
  D_csmVector<const D_CubismId*> eyes, mouth;
  eyes.AddLast(Id("ParamEyeL"));
  eyes.AddLast(Id("ParamEyeR"));
  mouth.AddLast(Id("ParamMouth"));
  // The lists must be assigned before playing, since the motion file does not say which parameters
  // they cover.
  motion->AssignEffectParameterIds(eyes, mouth);
  D_CubismMotionQueueManager queue;
  queue.StartQueuedMotion(motion, true, 0.0f);
  queue.AdvanceQueue(model_, 0.5f);
  // 0.8 x 0.5 = 0.4.
  EXPECT_NEAR(0.8 * 0.5, Value("ParamEyeL"), 1e-6) << "curve x eye-blink value";
  EXPECT_EQ(0.5f, Value("ParamEyeR")) << "uncovered ids take the eye-blink value";
  EXPECT_EQ(0.25f, Value("ParamMouth"));

  D_CubismMotion* plain = Read(Motion(1, R"(, "FadeInTime": 0, "FadeOutTime": 0)", Curve("Parameter", "ParamA", "0,1, 0,1,1")));
  plain->AssignEffectParameterIds(eyes, mouth);
  // Not the default of 1, so a reset would show as clearly as a write.
  model_->WriteParameterById(Id("ParamEyeR"), 0.75f);
  D_CubismMotionQueueManager other;
  other.StartQueuedMotion(plain, true, 0.0f);
  other.AdvanceQueue(model_, 0.5f);
  EXPECT_EQ(0.75f, Value("ParamEyeR")) << "no eye-blink curve, eyes left alone";
}

// Runs the whole path once: file text, curve, parameter, Core evaluation and vertices.
TEST_F(MotionTest, VerticesAfterOneSecondOfPlayback) {
  D_CubismMotion* motion =
      Read(Motion(2, R"(, "FadeInTime": 0, "FadeOutTime": 0)", Curve("Parameter", "ParamA", "0,0, 0,2,3")));
  D_CubismMotionManager manager;
  manager.StartWithPriority(motion, true, 2);
  // The first call passes 0 and begins the motion at time 0. The 32 calls after it add 1/32 s
  // each, which sums to exactly 1 s in float.
  for (int frame = 0; frame <= 32; ++frame) manager.AdvanceMotions(model_, frame == 0 ? 0.0f : 1.0f / 32.0f);
  model_->EvaluateCore();
  const float base[] = {0, 0, 1, 0, 0, 1};
  const float offsets[] = {0.5f, 0.25f, 0, 0.125f, -0.25f, 1};
  // The line from 0 to 3 over 2 s is at 1.5 after 1 s.
  float value = 1.5f;  // the curve at 1 s
  ASSERT_NEAR(value, Value("ParamA"), 1e-6);
  const float* coordinates = model_->DrawableCoordinates(0);
  // The first coordinate becomes 0 + 0.5 x 1.5 = 0.75.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(base[i] + offsets[i] * (value - 0.0f), coordinates[i], 1e-6) << i;
}

// ---------------------------------------------------------------- queue

TEST_F(MotionTest, QueueEdgeCases) {
  // The motions last 100 s, so within this test they end only through a fade-out or a stop.
  auto make = [this](float fadeOut) {
    D_CubismMotion* m = Read(Motion(100, "", ""));
    m->SetFadeOutSeconds(fadeOut);
    return m;
  };
  D_CubismMotionManager manager;
  EXPECT_TRUE(manager.AllQueuedFinished()) << "an empty queue";
  MotionQueueHandle first = manager.StartQueuedMotion(make(0.5f), true, 0.0f);
  manager.AdvanceQueue(model_, 0.0f);
  // Starting a motion makes those already queued fade out. The first one gets the end 10 + 0.5 =
  // 10.5.
  manager.StartQueuedMotion(make(0.5f), true, 10.0f);
  EXPECT_EQ(10.5f, manager.EntryForHandle(first)->EntryEndTime());
  manager.AdvanceQueue(model_, 10.5f);
  EXPECT_NE(nullptr, manager.EntryForHandle(first)) << "not past its end yet";
  // An entry is removed once the time is past its end, not when it is equal to it.
  manager.AdvanceQueue(model_, 10.625f);
  EXPECT_EQ(nullptr, manager.EntryForHandle(first));
  EXPECT_TRUE(manager.IsHandleFinished(first)) << "a destroyed entry's handle";
  manager.StopQueuedMotions();

  MotionQueueHandle early = manager.StartQueuedMotion(make(0.5f), true, 0.0f);
  // The later start would ask for 10.5. The end may be brought forward but not put back, so 10.2
  // stays.
  manager.EntryForHandle(early)->SetEntryEndTime(10.2f);
  manager.StartQueuedMotion(make(0.5f), true, 10.0f);
  EXPECT_EQ(10.2f, manager.EntryForHandle(early)->EntryEndTime()) << "an earlier end stays";
  manager.StopQueuedMotions();

  // Play time: reset by a start with a motion, kept by one without.
  manager.AdvanceMotions(model_, 0.75f);
  EXPECT_EQ(0.75f, manager.PlayTime());
  // A null motion queues nothing and gives the invalid handle.
  EXPECT_EQ(kInvalidMotionHandle, manager.StartQueuedMotion(nullptr, false, 0.0f));
  EXPECT_EQ(0.75f, manager.PlayTime());
  manager.StartWithPriority(make(0.0f), true, 2);
  EXPECT_EQ(0.0f, manager.PlayTime());

  // Priorities.
  struct Reserve {
    // A reservation is granted only when the asked priority is above both the current and the
    // reserved one. With 2 playing, 2 is refused and 3 is granted.
    int current, reserved, asked;
    bool granted;
  } reserves[] = {{2, 0, 2, false}, {2, 0, 3, true}, {0, 1, 1, false}, {3, 0, 3, false}, {0, 0, 1, true}};
  for (const Reserve& r : reserves) {
    // Both fields are set directly, so a granted case does not affect the next one.
    manager.currentPriority = r.current;
    manager.reservedPriority = r.reserved;
    EXPECT_EQ(r.granted, manager.ReservePriority(r.asked)) << r.current << " " << r.reserved << " " << r.asked;
  }
  manager.reservedPriority = 2;
  manager.StartWithPriority(make(0.0f), true, 1);
  EXPECT_EQ(2, manager.ReservedPriority()) << "another priority keeps the reservation";
  // Starting with the reserved priority uses the reservation up, and that priority becomes the
  // current one.
  manager.StartWithPriority(make(0.0f), true, 2);
  EXPECT_EQ(0, manager.ReservedPriority());
  EXPECT_EQ(2, manager.CurrentPriority());
  manager.StopQueuedMotions();

  // The queue runs empty: the current priority is cleared.
  D_CubismMotion* brief = Read(Motion(0.5f, R"(, "FadeInTime": 0, "FadeOutTime": 0)", ""));
  manager.StartWithPriority(brief, true, 2);
  manager.AdvanceMotions(model_, 0.25f);
  EXPECT_EQ(2, manager.CurrentPriority());
  // The two steps add up to 0.75 s, beyond the motion's length of 0.5 s.
  manager.AdvanceMotions(model_, 0.5f);
  EXPECT_EQ(0, manager.CurrentPriority());
  EXPECT_TRUE(manager.AllQueuedFinished());
}

// The motion starts at 1 s, so the event at 0.3 s is due at 1.3 s, when no update happens. The
// update at 1.5 s must pick it up, and the one at 2 s must not repeat it.
TEST_F(MotionTest, AnEventBetweenTwoUpdatesFiresInTheSecond) {
  D_CubismMotion* motion = Read(Motion(5, "", "", R"({"Time": 0.3, "Value": "x"})"));
  D_CubismMotionQueueManager queue;
  int count = 0;
  queue.SetEventHandler([](D_CubismMotionQueueManager*, const D_csmString*, void* data) { ++*static_cast<int*>(data); },
                        &count);
  queue.StartQueuedMotion(motion, true, 1.0f);
  queue.AdvanceQueue(model_, 1.0f);
  EXPECT_EQ(0, count);
  queue.AdvanceQueue(model_, 1.5f);
  EXPECT_EQ(1, count);
  queue.AdvanceQueue(model_, 2.0f);
  EXPECT_EQ(1, count);
  // Without a handler events are simply dropped.
  D_CubismMotionQueueManager silent;
  silent.StartQueuedMotion(Read(Motion(5, "", "", R"({"Time": 0, "Value": "x"})")), true, 0.0f);
  silent.AdvanceQueue(model_, 0.5f);
}

// ---------------------------------------------------------------- expressions

D_CubismExpressionMotion* Expression(const std::string& text) {
  // As with Read, the result belongs to the caller until it is given to a manager.
  return D_CubismExpressionMotion::ReadExp3(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// Applies one expression with fixed weights, without a queue, so each blend formula can be checked
// by itself.
TEST_F(MotionTest, ExpressionBlends) {
  D_CubismExpressionMotion* e = Expression(R"({"Parameters": [
      {"Id": "ParamA", "Value": 0.3, "Blend": "Add"}, {"Id": "ParamB", "Value": 2, "Blend": "Multiply"},
      {"Id": "ParamC", "Value": 1, "Blend": "Overwrite"}]})");
  ASSERT_NE(nullptr, e);
  // Without a FadeInTime entry the fade is 1 s.
  EXPECT_EQ(1.0f, e->FadeInSeconds());
  struct Case {
    // From 0.5 with weight 0.5: Add gives 0.5 + 0.3 x 0.5 = 0.65, Multiply gives 0.5 x ((2 - 1) x
    // 0.5 + 1) = 0.75, and Overwrite gives 0.5 x 0.5 + 1 x 0.5 = 0.75. Weight 0 must leave all
    // three as they were.
    float weight, a, b, c;
  } cases[] = {{0.5f, 0.65f, 0.75f, 0.75f}, {0.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.8f, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    // The expression writes into the model, so each case needs its start values back.
    for (const char* id : {"ParamA", "ParamB", "ParamC"}) model_->WriteParameterById(Id(id), 0.5f);
    e->ApplyToModel(model_, 0.0f, c.weight, nullptr);
    EXPECT_NEAR(c.a, Value("ParamA"), 1e-6) << c.weight;
    EXPECT_NEAR(c.b, Value("ParamB"), 1e-6) << c.weight;
    EXPECT_NEAR(c.c, Value("ParamC"), 1e-6) << c.weight;
  }
  DeleteFrameworkObject(e);
}

// Blend names must match in exact spelling; other spellings, and values that are not text, give
// kind 0.
TEST_F(MotionTest, ExpressionBlendNamesIdsAndFades) {
  D_CubismExpressionMotion* e = Expression(R"({"FadeInTime": -1, "Parameters": [
      {"Id": "ParamA", "Value": 2, "Blend": "multiply"}, {"Id": "ParamB", "Value": 2, "Blend": "OVERWRITE"},
      {"Id": "ParamC", "Value": 2, "Blend": 7}, {"Value": 3}]})");
  ASSERT_EQ(4, e->parameters.count());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, e->parameters[i].blend) << i;
  // A missing Id reads as the text of the JSON null value, and that text becomes the parameter id.
  // The entry is kept, not skipped.
  EXPECT_EQ(Id("D_JsonNullValue"), e->parameters[3].parameterId);
  // Unlike a motion, an expression keeps a negative fade time as it was read.
  EXPECT_EQ(-1.0f, e->FadeInSeconds());
  D_CubismMotionManager expressions;
  expressions.StartWithPriority(e, true, 3);
  // The ten steps cover 2.5 s, far longer than the default fade of 1 s, and still nothing shows.
  for (int frame = 0; frame < 10; ++frame) expressions.AdvanceMotions(model_, 0.25f);
  EXPECT_EQ(0.0f, Value("ParamA")) << "a negative fade-in never shows";
  // An object without a parameter list gives an empty expression and not null.
  D_CubismExpressionMotion* empty = Expression("{}");
  EXPECT_EQ(0, empty->parameters.count());
  DeleteFrameworkObject(empty);
}

}  // namespace

}  // namespace live2dmotiontest
