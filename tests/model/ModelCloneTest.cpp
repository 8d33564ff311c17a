// New models from existing ones without a device: duplicates share their
// base, clones own a deep copy that shares no byte with the source and
// outlives it, queued forms give their handle at once; and simple models
// built from plain arrays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "ModelMv1Fixtures.h"

namespace {

// Loads fixtures into a base, makes models of it and compares copies with their source by
// structure, bytes and pose, before and after the source is deleted. Read gives a base handle and
// MakeModelOf a model on it, while Base and Model turn handles into the structures compared.
// Lifetime shows in a base's ModelCount and in the handle counts, so tests that expect fixed
// counts must start without leftover models. The queued test adds a gate of two atomics, shared
// between the test and a loader on the worker thread.
class ModelClone : public mv1test::Mv1Env {
 protected:
  void TearDown() override {
    // The queued test can stop at a failed assertion with asynchronous loading still on, and later
    // loads would then return before their model is ready.
    SetAsyncLoadMode(0);
    Mv1Env::TearDown();
  }
  static int Models() { return GetHandleCount(KV_HANDLEKIND_MODEL); }
  static int Bases() { return GetHandleCount(KV_HANDLEKIND_MODELBASE); }
};

// The skinned model with an animation set moving the arm.
mv1w::Model AnimatedModel() {
  mv1w::Model m = mv1test::SkinnedModel();
  m.animSets.push_back({"wave", 2.0f, 0});
  mv1w::KeySet k;
  k.type = 1;
  k.dataType = 10;
  k.count = 3;
  k.flags = 8;
  k.unit = 1;
  // Nine values for three keys, three per key. The first of each triple rises 0, 1, 2, so the
  // arm's x differs between the times 0.5 and 1.5, which the clone test relies on.
  k.values = {0, 5, 0, 1, 6, 0, 2, 5, 1};
  m.keySets.push_back(k);
  m.anims.push_back({0, 1, 0, 1});
  return m;
}

// True when the pointer lies in the block of size bytes at from.
bool Within(const void* p, const void* from, uint64_t size) {
  // Compares as bytes over a half-open range: for a block at 100 of size 10, address 109 is inside
  // and 110 is not. Null is never inside.
  auto* b = static_cast<const uint8_t*>(p);
  auto* f = static_cast<const uint8_t*>(from);
  return p != nullptr && b >= f && b < f + size;
}

TEST_F(ModelClone, ADuplicateIsOneMoreModelOfTheSameBase) {
  const int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  const int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  const int dup = MV1_DuplicateModel(model);
  ASSERT_GE(dup, 0);
  EXPECT_NE(dup, model);
  EXPECT_EQ(Model(dup)->BaseData, Model(model)->BaseData);
  // The count on the shared base goes from 1 to 2 here and back to 1 when the duplicate is
  // deleted, which leaves the base alive for the first model.
  EXPECT_EQ(Base(base)->ModelCount, 2);
  EXPECT_EQ(Bases(), 1);
  // The duplicate has its own placement.
  ASSERT_EQ(MV1_SetPosition(dup, Vector3F{3, 0, 0}), 0);
  EXPECT_NE(MV1_GetFramePosition(dup, 0).x, MV1_GetFramePosition(model, 0).x);
  EXPECT_EQ(MV1_DeleteModel(dup), 0);
  EXPECT_EQ(Base(base)->ModelCount, 1);
  EXPECT_NE(MV1_LookupModel(model), nullptr);
}

TEST_F(ModelClone, BadSourcesGiveNoHandle) {
  const int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  const int models = Models(), bases = Bases();
  // The third entry is a live handle of the wrong kind, so a lookup that tested only for existence
  // would accept it.
  const int bad[] = {-1, 0, base, base + 1};
  for (int handle : bad) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(MV1_DuplicateModel(handle), -1);
    EXPECT_EQ(MV1_CloneModel(handle), -1);
  }
  EXPECT_EQ(MV1_CloneModelBase(-1, 0), -1);
  // A refused call must also give back any handle it took on the way, so both counts have to stay
  // as they were.
  EXPECT_EQ(Models(), models);
  EXPECT_EQ(Bases(), bases);
}

struct CloneCase {
  // Becomes part of the gtest test name, so it may hold only letters, digits and underscores.
  const char* name;
  mv1w::Model (*build)();
};

class ModelCloneCases : public ModelClone, public ::testing::WithParamInterface<CloneCase> {};

// Compares both bases while they are alive, records the source's poses, deletes the source and
// asks the clone for the same poses. A clone of the clone then goes through the same loss of its
// source.
TEST_P(ModelCloneCases, ACloneCopiesTheBaseAndOutlivesTheSource) {
  const int base = Read(GetParam().build());
  ASSERT_GE(base, 0);
  const int source = MakeModelOf(base);
  ASSERT_GE(source, 0);
  const int clone = MV1_CloneModel(source);
  ASSERT_GE(clone, 0);
  const ModelBaseHandleData* s = Base(base);
  const ModelBaseHandleData* c = Model(clone)->BaseData;
  ASSERT_NE(c, s);
  // Each base counts one model: the clone is counted on its own base and leaves the source's count
  // alone.
  EXPECT_EQ(c->ModelCount, 1);
  EXPECT_EQ(s->ModelCount, 1);

  // Counts and names.
  EXPECT_EQ(c->FrameCount, s->FrameCount);
  EXPECT_EQ(c->MeshCount, s->MeshCount);
  EXPECT_EQ(c->MaterialCount, s->MaterialCount);
  EXPECT_EQ(c->TriangleListCount, s->TriangleListCount);
  EXPECT_EQ(c->SkinBoneCount, s->SkinBoneCount);
  EXPECT_EQ(c->ShapeCount, s->ShapeCount);
  EXPECT_EQ(c->PhysicsBodyCount, s->PhysicsBodyCount);
  EXPECT_EQ(c->PhysicsJointCount, s->PhysicsJointCount);
  EXPECT_EQ(c->AnimSetCount, s->AnimSetCount);
  for (int f = 0; f < s->FrameCount; f++) EXPECT_STREQ(c->Frames[f].NameA, s->Frames[f].NameA);
  for (int i = 0; i < s->MaterialCount; i++) EXPECT_STREQ(c->Materials[i].NameA, s->Materials[i].NameA);
  for (int i = 0; i < s->AnimSetCount; i++) EXPECT_STREQ(c->AnimSets[i].NameA, s->AnimSets[i].NameA);
  for (int i = 0; i < s->ShapeCount; i++) EXPECT_STREQ(c->Shapes[i].NameA, s->Shapes[i].NameA);

  // Structure by index; no pointer into the source's blocks.
  const auto* sData = s->DataBuffer;
  // A pointer copied without being moved over to the clone's memory would still land in this
  // block, which is what the Within checks below look for.
  const uint64_t sDataSize = s->DataSize;
  for (int f = 0; f < c->FrameCount; f++) {
    const ModelBaseFrame& cf = c->Frames[f];
    const ModelBaseFrame& sf = s->Frames[f];
    // Parents are compared by index, as the pointers themselves must differ; -1 stands for a frame
    // without a parent.
    EXPECT_EQ(cf.Parent == nullptr ? -1 : cf.Parent->Index, sf.Parent == nullptr ? -1 : sf.Parent->Index);
    // The back pointer has to name the clone, or it would dangle once the source's base is
    // deleted.
    EXPECT_EQ(cf.Container, c);
    EXPECT_FALSE(Within(cf.NameA, sData, sDataSize));
    // Stops on unequal counts, because the memcmp below takes its length from the source and would
    // read past a shorter copy.
    ASSERT_EQ(cf.PositionCount, sf.PositionCount);
    if (sf.PositionCount > 0) {
      EXPECT_NE(cf.Positions, sf.Positions);
      EXPECT_EQ(std::memcmp(cf.Positions, sf.Positions, size_t(sf.PositionCount) * sf.PositionStride), 0) << f;
    }
    ASSERT_EQ(cf.NormalCount, sf.NormalCount);
    // Record sizes are written out in this test: 36 bytes per normal, 16 per face, 2 per index, 4
    // per mesh vertex index and 28 per shape vertex. A change to one of those layouts has to be
    // followed here.
    if (sf.NormalCount > 0) EXPECT_EQ(std::memcmp(cf.Normals, sf.Normals, 36 * size_t(sf.NormalCount)), 0);
  }
  for (int m = 0; m < c->MeshCount; m++) {
    const ModelBaseMesh& cm = c->Meshes[m];
    const ModelBaseMesh& sm = s->Meshes[m];
    // Subtracting each base's own array turns pointers into indices that can be compared: a mesh
    // in frame 3 gives 3 on both sides, whatever the addresses.
    EXPECT_EQ(cm.Container - c->Frames, sm.Container - s->Frames);
    EXPECT_EQ(cm.Material - c->Materials, sm.Material - s->Materials);
    ASSERT_EQ(cm.VertexCount, sm.VertexCount);
    EXPECT_EQ(std::memcmp(cm.Vertices, sm.Vertices, size_t(sm.VertexCount) * sm.VertexStride), 0);
    ASSERT_EQ(cm.FaceFill, sm.FaceFill);
    if (sm.FaceFill > 0) EXPECT_EQ(std::memcmp(cm.Faces, sm.Faces, 16 * size_t(sm.FaceFill)), 0);
  }
  for (int l = 0; l < c->TriangleListCount; l++) {
    const ModelBaseTriangleList& cl = c->TriangleLists[l];
    const ModelBaseTriangleList& sl = s->TriangleLists[l];
    EXPECT_EQ(cl.Container - c->Meshes, sl.Container - s->Meshes);
    ASSERT_EQ(cl.IndexCount, sl.IndexCount);
    EXPECT_FALSE(Within(cl.Indices, sData, sDataSize));
    EXPECT_EQ(std::memcmp(cl.Indices, sl.Indices, 2 * size_t(sl.IndexCount)), 0);
    EXPECT_EQ(std::memcmp(cl.MeshVertexIndices, sl.MeshVertexIndices, 4 * size_t(sl.VertexCount)), 0);
  }
  for (int i = 0; i < c->PhysicsJointCount; i++) {
    // Joints refer to bodies by pointer, so they are compared as positions in their own base's
    // body array, as are the bodies' frames below.
    EXPECT_EQ(c->PhysicsJoints[i].BodyA - c->PhysicsBodies, s->PhysicsJoints[i].BodyA - s->PhysicsBodies);
    EXPECT_EQ(c->PhysicsJoints[i].BodyB - c->PhysicsBodies, s->PhysicsJoints[i].BodyB - s->PhysicsBodies);
  }
  for (int i = 0; i < c->PhysicsBodyCount; i++) {
    EXPECT_EQ(c->PhysicsBodies[i].Frame - c->Frames, s->PhysicsBodies[i].Frame - s->Frames);
  }
  for (int i = 0; i < c->ShapeMeshCount; i++) {
    ASSERT_EQ(c->ShapeMeshes[i].VertexCount, s->ShapeMeshes[i].VertexCount);
    EXPECT_EQ(c->ShapeMeshes[i].TargetMesh - c->Meshes, s->ShapeMeshes[i].TargetMesh - s->Meshes);
    EXPECT_EQ(std::memcmp(c->ShapeMeshes[i].Vertices, s->ShapeMeshes[i].Vertices, 28 * size_t(c->ShapeMeshes[i].VertexCount)), 0);
  }

  // The pose of every frame, with the animation (when there is one) at 0.5.
  const bool animated = s->AnimSetCount > 0;
  int sourceSlot = -1, cloneSlot = -1;
  if (animated) {
    sourceSlot = MV1_AttachAnimation(source, 0, -1, 0);
    cloneSlot = MV1_AttachAnimation(clone, 0, -1, 0);
    ASSERT_GE(sourceSlot, 0);
    ASSERT_GE(cloneSlot, 0);
    // Both models need the same time, or their poses could not be compared.
    ASSERT_EQ(MV1_SetAttachedAnimationTime(source, sourceSlot, 0.5f), 0);
    ASSERT_EQ(MV1_SetAttachedAnimationTime(clone, cloneSlot, 0.5f), 0);
  }
  // The poses are kept by value, because the source cannot be asked once it is deleted.
  std::vector<Vector3F> expected;
  for (int f = 0; f < s->FrameCount; f++) expected.push_back(MV1_GetFramePosition(source, f));

  // The source and its base go; the clone stays whole.
  ASSERT_EQ(MV1_DeleteModel(source), 0);
  // The source was its base's last model, so deleting it took the base along. From here on s
  // dangles and must not be used.
  EXPECT_EQ(LookupHandle(base), nullptr);
  ASSERT_NE(MV1_LookupModel(clone), nullptr);
  for (int f = 0; f < int(expected.size()); f++) {
    const Vector3F p = MV1_GetFramePosition(clone, f);
    EXPECT_FLOAT_EQ(p.x, expected[f].x) << f;
    EXPECT_FLOAT_EQ(p.y, expected[f].y) << f;
    EXPECT_FLOAT_EQ(p.z, expected[f].z) << f;
  }
  if (animated) {
    const Vector3F arm = MV1_GetFramePosition(clone, 1);
    // Moves to another time after the source's key data is gone; a clone still tied to those keys
    // could not give a sound new pose.
    ASSERT_EQ(MV1_SetAttachedAnimationTime(clone, cloneSlot, 1.5f), 0);
    EXPECT_NE(MV1_GetFramePosition(clone, 1).x, arm.x);  // the keys are the clone's own
  }

  // A clone of the clone; then everything goes and the memory with it.
  const int second = MV1_CloneModel(clone);
  ASSERT_GE(second, 0);
  EXPECT_EQ(MV1_DeleteModel(clone), 0);
  // Uses the recorded size, since the bases behind s and c are both deleted by now.
  EXPECT_EQ(Model(second)->BaseData->FrameCount, int(expected.size()));
  EXPECT_EQ(MV1_DeleteModel(second), 0);
  EXPECT_EQ(Bases(), 0);
  EXPECT_EQ(Models(), 0);
}

// Loops over parts that a fixture lacks run zero times, so it takes the three cases together to
// reach the shape, physics and animation checks.
INSTANTIATE_TEST_SUITE_P(Fixtures, ModelCloneCases,
                         ::testing::Values(CloneCase{"skinned", mv1test::SkinnedModel},
                                           CloneCase{"shapes_and_physics", mv1test::ShapesAndPhysicsModel},
                                           CloneCase{"animated", AnimatedModel}),
                         [](const ::testing::TestParamInfo<CloneCase>& info) { return info.param.name; });

TEST_F(ModelClone, AnAnimationSetRenamedAfterLoadingIsCopied) {
  const int base = Read(AnimatedModel());
  ASSERT_GE(base, 0);
  const int source = MakeModelOf(base);
  ASSERT_GE(source, 0);
  // Renaming after the load tells a copy of the live base from one rebuilt out of the loaded file,
  // which would bring back the name "wave".
  ASSERT_EQ(MV1_SetAnimationSetNameW(source, 0, u"renamed"), 0);
  const int clone = MV1_CloneModel(source);
  ASSERT_GE(clone, 0);
  const ModelBaseAnimSet& set = Model(clone)->BaseData->AnimSets[0];
  EXPECT_EQ(std::u16string(set.NameW), u"renamed");
  EXPECT_NE(set.NameW, Base(base)->AnimSets[0].NameW);
  MV1_DeleteModel(source);
  // Read again after the source is deleted, so a name that still belonged to the source would
  // show.
  EXPECT_EQ(std::u16string(Model(clone)->BaseData->AnimSets[0].NameW), u"renamed");
}

TEST_F(ModelClone, ArraysAllocatedApartFromTheBlocksAreCopiedToo) {
  const int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  // A flat split grows the vertex arrays into blocks of their own.
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 0.0f, 0), 0);
  const int source = MakeModelOf(base);
  ASSERT_GE(source, 0);
  const int clone = MV1_CloneModel(source);
  ASSERT_GE(clone, 0);
  const ModelBaseHandleData* s = Base(base);
  const ModelBaseHandleData* c = Model(clone)->BaseData;
  // Records whether the recompute really gave some mesh a separate vertex array. Without the check
  // after the loop, the test could pass without reaching the case it is about.
  bool owned = false;
  for (int m = 0; m < s->MeshCount; m++) {
    owned = owned || s->Meshes[m].VerticesOwned;
    ASSERT_EQ(c->Meshes[m].VertexCount, s->Meshes[m].VertexCount);
    EXPECT_EQ(std::memcmp(c->Meshes[m].Vertices, s->Meshes[m].Vertices,
                          size_t(s->Meshes[m].VertexCount) * s->Meshes[m].VertexStride), 0);
    // The copy is not marked as a separate allocation even where the source's array is, so the
    // flag must not be copied along with the other mesh fields.
    EXPECT_EQ(c->Meshes[m].VerticesOwned, 0);
  }
  EXPECT_TRUE(owned);
  for (int f = 0; f < s->FrameCount; f++) {
    ASSERT_EQ(c->Frames[f].NormalCount, s->Frames[f].NormalCount);
    if (s->Frames[f].NormalCount > 0)
      EXPECT_EQ(std::memcmp(c->Frames[f].Normals, s->Frames[f].Normals, 36 * size_t(s->Frames[f].NormalCount)), 0);
  }
  MV1_DeleteModel(source);
  EXPECT_EQ(Model(clone)->BaseData->Shapes[0].ShapeMeshes[0].VertexCount, c->Shapes[0].ShapeMeshes[0].VertexCount);
}

// ---------------------------------------------------------------- queued forms

std::atomic<int> CloneGateOpen{0}, CloneGateEntered{0};

// Runs on the worker thread. It reports its arrival through one atomic, sleeps in steps of 1 ms
// until the test opens the gate through the other, then returns -1, so the blocking load ends
// without a model.
int CloneBlockingLoader(const ModelLoadSource*) {
  CloneGateEntered = 1;
  while (CloneGateOpen.load() == 0) SleepMs(1);
  return -1;
}

TEST_F(ModelClone, QueuedFormsGiveTheHandleAtOnceAndAFailingJobDropsIt) {
  const int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  const int source = MakeModelOf(base);
  const int doomed = MakeModelOf(base);
  ASSERT_GE(source, 0);
  ASSERT_GE(doomed, 0);
  // With a single worker the jobs queued behind the blocker have to wait for it. A second worker
  // could run the third job before its source is deleted.
  SetLoadThreadCount(1);
  ASSERT_EQ(StartLoadThreads(8), 0);
  ASSERT_EQ(MV1_AddModelLoader(CloneBlockingLoader), 0);
  // A load that holds the only worker until the gate opens.
  CloneGateOpen = 0;
  CloneGateEntered = 0;
  const uint8_t blockerImage[3] = {1, 2, 3};
  ModelLoadSettings settings{};
  MV1_CaptureLoadSettings(&settings);
  // Asynchronous mode is still off here, so the last argument is what sends this load to the
  // worker. Run on the test's own thread, the loader would wait forever for a gate that only this
  // thread opens.
  const int blocker = MV1_LoadModelFromMemoryWithSettings(&settings, blockerImage, 3, nullptr, nullptr, nullptr, 1);
  ASSERT_GE(blocker, 0);
  while (CloneGateEntered.load() == 0) ServeMainThreadCalls();

  // The loader has the worker by now, so none of the jobs queued below can start early.
  ASSERT_EQ(SetAsyncLoadMode(1), 0);
  const int clone = MV1_CloneModel(source);
  const int dup = MV1_DuplicateModel(source);
  const int failing = MV1_CloneModel(doomed);
  ASSERT_GE(clone, 0);
  ASSERT_GE(dup, 0);
  ASSERT_GE(failing, 0);
  // A count above zero marks a handle whose job is still outstanding: the handle is valid, but its
  // model is not finished.
  EXPECT_GT(LookupHandle(clone)->LoadCount, 0);
  EXPECT_GT(LookupHandle(dup)->LoadCount, 0);
  // The third job's source is gone when it runs.
  ASSERT_EQ(DeleteHandle(doomed, 0, 0), 0);
  // Opened only after the third job's source is deleted; the other way round, the job could finish
  // before the deletion.
  CloneGateOpen = 1;
  while (GetPendingLoadCount() != 0) ServeMainThreadCalls();
  SetAsyncLoadMode(0);
  // Purges before the lookup, so that the failed job's handle is gone by the time it is checked.
  PurgeQueuedHandles(1);
  EXPECT_EQ(LookupHandle(failing), nullptr);
  ASSERT_NE(MV1_LookupModel(clone), nullptr);
  EXPECT_NE(Model(clone)->BaseData, Base(base));
  EXPECT_EQ(LookupHandle(clone)->LoadResult, 0);
  ASSERT_NE(MV1_LookupModel(dup), nullptr);
  // The queued forms keep the rule of the direct ones: the duplicate sits on the source's base,
  // while the clone above has another.
  EXPECT_EQ(Model(dup)->BaseData, Base(base));
  // Left registered, the loader would still be asked about models that later tests load.
  MV1_RemoveModelLoader(CloneBlockingLoader);
  MV1_DeleteAllModels();
  PurgeQueuedHandles(1);
  EXPECT_EQ(Bases(), 0);
}

}  // namespace
