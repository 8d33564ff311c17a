// The model system's life without a device: start and end, the two handle
// kinds, what deleting a base or a model frees (exactly the blocks each
// owns), the reference count that keeps a base alive, the refusal of base
// handles by MV1_DeleteModel, the order of the end (models before bases, the
// back end's end recorded), restarts that never revive old handles, the draw
// bracket and the back end's batch limits.
#include <gtest/gtest.h>

#include <algorithm>

#include "KvASyncLoad.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvModelBackend.h"
#include "ModelTestSupport.h"

namespace {

using modeltest::BackendCalls;
using modeltest::BaseOf;
using modeltest::BuildBase;
using modeltest::MakeModel;
using modeltest::ModelOf;

// Starts the model system for each test, drives it through handles, and checks what remains by
// handle lookups, block counts and the recorded back end calls. The block count is taken before
// the load system and the model system start, and is compared again once both have ended. The back
// end hook logs each operation by name, so tests can count calls or compare their order. Most
// tests build a base, make models from it and follow its reference count as handles are deleted;
// the last works on a base that never has a handle.
class ModelSystemLife : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = GetLiveBlockCount();
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    // Emptied before the hook is set and the system starts, so the log holds calls of this test
    // only.
    BackendCalls().clear();
    ModelTest_SetBackendCallHook(modeltest::RecordBackendCall);
    ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
  }
  void TearDown() override {
    // Runs even after a test that ended the system itself, since a second end does nothing. The
    // hook goes afterwards, so it is still set during the end, and the load system stops last, the
    // reverse of SetUp.
    MV1_TerminateModelSystem();
    ModelTest_SetBackendCallHook(nullptr);
    StopLoadThreads();
    TermLoadSystem();
    EXPECT_EQ(GetLiveBlockCount(), baseline_) << "blocks left behind";
  }
  static int Count(const char* operation) {
    return static_cast<int>(std::count(BackendCalls().begin(), BackendCalls().end(), operation));
  }
  int baseline_ = 0;
};

TEST_F(ModelSystemLife, StartRegistersBothKinds) {
  const ModelSystemState& s = ModelSystem;
  EXPECT_EQ(s.Initialized, 1);
  EXPECT_EQ(s.SmoothingAngle, 1.5620697f);
  EXPECT_EQ(s.FallbackTextureHandle, -1);
  EXPECT_EQ(s.ToonTextureHandles[0], -1);
  EXPECT_EQ(s.ToonTextureHandles[1], -1);
  EXPECT_EQ(GetHandleMax(KV_HANDLEKIND_MODELBASE), 32768);
  EXPECT_EQ(GetHandleMax(KV_HANDLEKIND_MODEL), 32768);
  EXPECT_EQ(std::u16string(HandleManagers[KV_HANDLEKIND_MODELBASE].Name), u"ModelBase");
  EXPECT_EQ(std::u16string(HandleManagers[KV_HANDLEKIND_MODEL].Name), u"Model");
  EXPECT_EQ(ModelTest_StartWithoutDevice(), 0) << "a second start does nothing";
}

TEST_F(ModelSystemLife, UnusedBaseIsFreedByItsFirstDeletion) {
  const int before = GetLiveBlockCount();
  int base = BuildBase();
  ASSERT_GE(base, 0);
  // The lower bound makes sure the base really owns many blocks, so the equality after the
  // deletion means something.
  EXPECT_GE(GetLiveBlockCount(), before + 20);
  EXPECT_EQ(MV1_DiscardModelBase(base), 0);
  EXPECT_EQ(LookupHandle(base), nullptr);
  EXPECT_EQ(GetLiveBlockCount(), before) << "exactly the owned blocks are freed";
  EXPECT_EQ(Count("MV1_Backend_ReleaseBaseVertexBuffers"), 1);
  EXPECT_EQ(Count("MV1_Backend_TerminateModelBase"), 1);
  EXPECT_EQ(Count("MV1_Backend_FreeTriangleListTempVertices"), 2);
}

TEST_F(ModelSystemLife, BaseInUseRefusesAndStaysValid) {
  // Each deletion of the base handle gives back one reference; while
  // references remain the callback answers 1 and the base stays.
  int base = BuildBase();
  // Set by hand in place of two models holding the base.
  BaseOf(base)->ReferenceCount = 2;
  EXPECT_EQ(MV1_TerminateModelBaseHandle(&BaseOf(base)->Header), 1);
  // The direct call above already took one reference, so the count is put back before the same
  // step goes through DeleteHandle.
  BaseOf(base)->ReferenceCount = 2;
  // DeleteHandle answers 0 although the base stays, so only a lookup tells whether it is gone.
  EXPECT_EQ(DeleteHandle(base, 0, 0), 0);
  ASSERT_NE(LookupHandle(base), nullptr) << "the callback answered 1: the base stays";
  EXPECT_NE(BaseOf(base)->DataBuffer, nullptr);
  EXPECT_EQ(BaseOf(base)->ReferenceCount, 1);
  EXPECT_EQ(Count("MV1_Backend_ReleaseBaseVertexBuffers"), 0);
  EXPECT_EQ(DeleteHandle(base, 0, 0), 0);
  EXPECT_EQ(LookupHandle(base), nullptr) << "the last reference frees it";
}

TEST_F(ModelSystemLife, ModelsKeepTheirBaseUntilTheLastGoes) {
  const int before = GetLiveBlockCount();
  int base = BuildBase();
  int first = MakeModel(base), second = MakeModel(base), third = MakeModel(base);
  ASSERT_GE(third, 0);
  // The raw pointer may be used as long as a model remains; it is not touched after the third
  // deletion.
  ModelBaseHandleData* b = BaseOf(base);
  // The base adds no reference of its own: three models make three.
  EXPECT_EQ(b->ReferenceCount, 3);
  // Deleting the middle model tests the relinking on both sides; deleting first below then tests a
  // new head of the list.
  EXPECT_EQ(MV1_DeleteModel(second), 0);
  EXPECT_EQ(LookupHandle(second), nullptr);
  ASSERT_EQ(BaseOf(base), b);
  EXPECT_EQ(b->ModelCount, 2);
  EXPECT_EQ(b->ReferenceCount, 2);
  EXPECT_EQ(b->FirstModel, ModelOf(first));
  EXPECT_EQ(b->LastModel, ModelOf(third));
  EXPECT_EQ(ModelOf(first)->NextModel, ModelOf(third));
  EXPECT_EQ(ModelOf(third)->PrevModel, ModelOf(first));
  EXPECT_EQ(MV1_DeleteModel(first), 0);
  EXPECT_EQ(b->ModelCount, 1);
  EXPECT_EQ(b->ReferenceCount, 1);
  EXPECT_EQ(b->FirstModel, ModelOf(third));
  EXPECT_EQ(ModelOf(third)->PrevModel, nullptr);
  EXPECT_EQ(Count("MV1_Backend_ReleaseModelVertexBuffers"), 2);
  EXPECT_EQ(MV1_DeleteModel(third), 0);
  EXPECT_EQ(LookupHandle(base), nullptr) << "the last model took its base along";
  // The count was taken before the base was built, so this covers the base's blocks as well as the
  // models'.
  EXPECT_EQ(GetLiveBlockCount(), before);
}

TEST_F(ModelSystemLife, DeleteModelTakesModelsOnly) {
  int base = BuildBase();
  int model = MakeModel(base);
  struct Case {
    // The last case flips the lowest bit of the check counter, so slot and kind still fit and only
    // the counter gives the handle away.
    int handle;
    const char* what;
  } cases[] = {{base, "a base handle"}, {-1, "no handle"}, {model + 1, "a free slot"},
               {model ^ (1 << KV_HANDLE_CHECK_SHIFT), "another counter"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MV1_DeleteModel(c.handle), -1) << c.what;
    // A refused call must not use up the reference held by the model, above all when the base's
    // own handle is passed.
    EXPECT_EQ(BaseOf(base)->ReferenceCount, 1) << c.what;
  }
  EXPECT_NE(LookupHandle(model), nullptr);
  EXPECT_NE(MV1_LookupModel(model), nullptr);
  EXPECT_EQ(MV1_LookupModel(base), nullptr);
  EXPECT_NE(MV1_LookupModelBase(base), nullptr);
  EXPECT_EQ(MV1_LookupModelBase(model), nullptr);
}

TEST_F(ModelSystemLife, EndDeletesModelsBeforeBasesAndRestartsClean) {
  int lonely = BuildBase();  // no models: deleted by the bases' pass
  int base = BuildBase();
  int a = MakeModel(base), b = MakeModel(base);
  ASSERT_GE(b, 0);
  EXPECT_EQ(MV1_TerminateModelSystem(), 0);
  EXPECT_EQ(ModelSystem.Initialized, 0);
  EXPECT_EQ(HandleManagers[KV_HANDLEKIND_MODEL].SetUp, 0);
  EXPECT_EQ(HandleManagers[KV_HANDLEKIND_MODELBASE].SetUp, 0);
  std::vector<std::string> releases;
  // Only releases and the final end are kept, so the order of other back end calls cannot fail the
  // comparison.
  for (const std::string& call : BackendCalls()) {
    if (call.find("Release") != std::string::npos || call == "MV1_Backend_Terminate") releases.push_back(call);
  }
  const std::vector<std::string> expected = {
      "MV1_Backend_ReleaseModelVertexBuffers", "MV1_Backend_ReleaseModelVertexBuffers",
      "MV1_Backend_ReleaseBaseVertexBuffers",  // the models' base, with its last model
      "MV1_Backend_ReleaseBaseVertexBuffers",  // the base without models, after every model
      "MV1_Backend_Terminate"};
  EXPECT_EQ(releases, expected);
  // The load system is still up at this point, so the match also needs it to hold no tracked
  // blocks.
  EXPECT_EQ(GetLiveBlockCount(), baseline_) << "the end leaves nothing behind";
  EXPECT_EQ(MV1_DeleteModel(a), -1) << "every model call fails while the system is down";
  EXPECT_EQ(MV1_LookupModelBase(lonely), nullptr);
  EXPECT_EQ(MV1_DeleteAllModels(), -1);

  ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
  int fresh = BuildBase();
  // Same slot but a different handle: the lookups below must reject the old values although their
  // slot is in use again.
  EXPECT_EQ(fresh & KV_HANDLE_SLOT_MASK, lonely & KV_HANDLE_SLOT_MASK) << "the slot is used again";
  for (int old : {lonely, base, a, b}) {
    EXPECT_EQ(LookupHandle(old), nullptr);
    EXPECT_EQ(MV1_LookupModelBase(old), nullptr);
    EXPECT_EQ(MV1_LookupModel(old), nullptr);
  }
  EXPECT_NE(MV1_LookupModelBase(fresh), nullptr);
  EXPECT_EQ(MV1_TerminateModelSystem(), 0);
  EXPECT_EQ(MV1_TerminateModelSystem(), 0) << "a second end does nothing";
}

TEST_F(ModelSystemLife, DeleteAllGoesModelsFirst) {
  int base = BuildBase();
  MakeModel(base);
  MakeModel(base);
  EXPECT_EQ(MV1_DeleteAllModels(), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODEL), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODELBASE), 0) << "the last model freed its base";
  // A base without models, since only such a base is still there for the bases' own pass.
  BuildBase();
  EXPECT_EQ(MV1_DeleteAllModelBases(), 0);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODELBASE), 0);
}

TEST_F(ModelSystemLife, DrawBracketRestoresTheAddColour) {
  SetAddColor(10, 20, 30);
  int base = BuildBase();
  int model = MakeModel(base);
  EXPECT_EQ(MV1_BeginModelDraw(ModelOf(model)), 0);
  // Changed inside the bracket, so reading 10, 20, 30 afterwards proves that the end put back the
  // colour saved at the beginning.
  SetAddColor(1, 2, 3);
  EXPECT_EQ(MV1_EndModelDraw(), 0);
  int r, g, b;
  GetAddColor(&r, &g, &b);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  EXPECT_EQ(Count("MV1_Backend_BeginRender"), 1);
  EXPECT_EQ(Count("MV1_Backend_EndRender"), 1);
  // The add colour is global state, so it is reset for the tests that follow.
  SetAddColor(0, 0, 0);
}

TEST_F(ModelSystemLife, BatchLimitsForBothDeviceBackEnds) {
  ModelBaseTriangleList lists[3] = {};
  // The normal and outline indices count together, 600 + 300 = 900. With no bones given the bone
  // divisor is 1, so the limits are 65, 72 and 54, and 54 wins.
  lists[0].VertexType = 0, lists[0].VertexCount = 1000, lists[0].IndexCount = 600, lists[0].OutlineIndexCount = 300;
  // The limits are 655, 728 and 54 / 10 = 5, so the bones decide.
  lists[1].VertexType = 1, lists[1].VertexCount = 100, lists[1].IndexCount = 90, lists[1].UseBoneCount = 10;
  // The 77 is a marker: it survives only if the list is left alone.
  lists[2].VertexType = 3, lists[2].VertexCount = 10, lists[2].BatchDrawCount = 77;
  ModelBaseHandleData base{};
  base.TriangleListCount = 3;
  base.TriangleLists = lists;
  // The smallest counts over the lists give the base its upper limit: 655, 218 and 54 / 4 = 13, so
  // 13.
  base.BatchMinVertexCount = 100, base.BatchMinIndexCount = 300, base.BatchMinBoneCount = 4;
  // Backend is global and TearDown still ends the model system, so the kind has to be put back
  // before the test returns.
  const int savedKind = Backend.kind;
  Backend.kind = KV_BACKEND_SOFTWARE;
  MV1_Backend_SetupBatchDrawInfo(&base);
  EXPECT_EQ(base.BatchDrawMaxCount, 0) << "nothing without a device back end";
  for (int kind : {KV_BACKEND_D3D9, KV_BACKEND_D3D11}) {
    Backend.kind = kind;
    MV1_Backend_SetupBatchDrawInfo(&base);
    EXPECT_EQ(base.BatchDrawMaxCount, std::min({65536 / 100, 65536 / 300, 54 / 4}));
    EXPECT_EQ(lists[0].BatchDrawCount, std::min({65536 / 1000, 65536 / 900, 54 / 1}));
    EXPECT_EQ(lists[1].BatchDrawCount, std::min({65536 / 100, 65536 / 90, 54 / 10}));
    EXPECT_EQ(lists[2].BatchDrawCount, 77) << "free-bone lists are skipped";
  }
  lists[1].UseBoneCount = 0;  // no divisor of 0 reaches the division
  MV1_Backend_SetupBatchDrawInfo(&base);
  // A count of 0 is treated as 1, so the bone limit rises from 5 to 54, still below 655 and 728.
  EXPECT_EQ(lists[1].BatchDrawCount, 54);
  Backend.kind = savedKind;
}

}  // namespace
