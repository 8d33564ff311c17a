// The model core's physics entry points against the recording physics glue:
// models without bodies are left alone, a step refreshes and then steps, and
// a queued step makes the model's other operations wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "KvSystem.h"
#include "ModelMv1Fixtures.h"

namespace {

// Counts the backend calls that the physics entry points cause, so a test can tell whether a step,
// a reset or a gravity change got through to the glue. The fixture clears the counters and
// installs Count as the hook before each test, and takes it out again afterwards. The tests then
// call the MV1 functions and compare the counters, return codes and matrix flag. The counters are
// atomic because a queued step may make its backend call on a load thread.
std::atomic<int> steps{0}, resets{0}, gravities{0};
void Count(const char* operation) {
  // The names are compared by content, and an operation other than these three passes uncounted.
  if (std::strcmp(operation, "ModelPhysics_Step") == 0) steps++;
  if (std::strcmp(operation, "ModelPhysics_ResetToPose") == 0) resets++;
  if (std::strcmp(operation, "ModelPhysics_SetGravity") == 0) gravities++;
}

class Physics : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    // The counters outlive a test, so they start from zero here, before the hook goes in.
    steps = resets = gravities = 0;
    previous_ = ModelTest_SetBackendCallHook(Count);
  }
  void TearDown() override {
    // The queued test leaves async loading on; without this the next test would queue its calls.
    SetAsyncLoadMode(0);
    ModelTest_SetBackendCallHook(previous_);
    Mv1Env::TearDown();
  }
  ModelBackendCallHook previous_ = nullptr;
};

TEST_F(Physics, AModelWithoutBodiesIsLeftAlone) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // The move leaves the matrices out of date, so a refresh by one of the three calls below would
  // turn the flag to 1.
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{1, 2, 3}), 0);
  EXPECT_EQ(MV1_CalculatePhysicsWithMode(model, 16, 0), 0);
  EXPECT_EQ(MV1_ResetPhysicsState(model), 0);
  EXPECT_EQ(MV1_SetPhysicsWorldGravity(model, Vector3F{0, -9.8f, 0}), 0);
  EXPECT_EQ(Model(model)->MatricesUpToDate, 0) << "nothing was refreshed";
  EXPECT_EQ(steps + resets + gravities, 0);
}

TEST_F(Physics, AStepRefreshesThenStepsAndTheSettersReachTheGlue) {
  int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{1, 2, 3}), 0);
  EXPECT_EQ(MV1_CalculatePhysicsWithMode(model, 100, 0), 0);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(m->MatricesUpToDate, 1);
  EXPECT_EQ(MV1_ResetPhysicsState(model), 0);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(MV1_SetPhysicsWorldGravity(model, Vector3F{0, -9.8f, 0}), 0);
  EXPECT_EQ(gravities, 1);

  // The priority flag is normalised and marks nothing.
  EXPECT_EQ(MV1_SetPrioritizePhysicsOverAnimation(model, 7), 0);
  EXPECT_EQ(m->PrioritizePhysicsOverAnim, 1);
  EXPECT_EQ(m->MatricesUpToDate, 1);

  for (int async = 0; async <= 1; async++) EXPECT_EQ(MV1_CalculatePhysicsWithMode(-1, 16, async), -1);
  EXPECT_EQ(MV1_ResetPhysicsState(base), -1);
  EXPECT_EQ(MV1_SetPhysicsWorldGravity(-1, Vector3F{0, 0, 0}), -1);
  EXPECT_EQ(MV1_SetPrioritizePhysicsOverAnimation(-1, 1), -1);
  EXPECT_EQ(steps, 1);
}

TEST_F(Physics, AQueuedStepIsWaitedForByTheModelsOtherOperations) {
  int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ASSERT_EQ(StartLoadThreads(2), 0);
  // Switched on only after the model is made, so that the step is the job that gets queued.
  ASSERT_EQ(SetAsyncLoadMode(1), 0);
  ASSERT_EQ(MV1_CalculatePhysics(model, 16), 0);
  MV1_GetFramePosition(model, 0);  // waits for the job
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(LookupHandle(model)->LoadCount, 0);
  EXPECT_EQ(LookupHandle(model)->LoadResult, 0);
}

}  // namespace
