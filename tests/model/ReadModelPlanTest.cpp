// The conversion's work before the model base exists: the folder, the
// default material, the checks of every index a reader hands in, the bone
// analysis and the planning of triangle lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvMemoryTestHooks.h"
#include "ReadModelTestSupport.h"

namespace {

using readmodeltest::ReadModelTest;

// Plans small hand-built models and checks what the planning leaves behind in the model and its
// meshes. A test builds frames, meshes and skin weights with Strip, Mesh and Weight, calls Plan,
// then reads the result code, the face kinds and lists, the triangle list plans and the counts
// stored in the model. A refused model gives -1 and a message, which Logged looks up in the test's
// own log. Tests that go through several models call ReadModel_Release and then ReadModel_Init
// between them, so TearDown still finds one live model to release before it compares block counts.
class ReadModelPlan : public ReadModelTest {
 protected:
  // Runs the planning on the fixture's model as it stands and returns its code: 0 when planned, -1
  // when refused. The prepared folder lands in folder_. Calling it again on the same model is
  // allowed, and the material and folder tests rely on that.
  int Plan(int maxBones = 54, const WCHAR* folder = nullptr) {
    ModelLoadSettings settings = Settings(maxBones);
    return ReadModel_PlanConversion(&settings, model(), folder, folder_);
  }
  // The model makes the material and keeps it in its own list. The mesh just gets a pointer in its
  // next slot, and faces choose a material by that slot.
  ReadModelMaterial* AddMaterial(ReadModelMesh* mesh, const char* name) {
    ReadModelMaterial* material = ReadModel_NewMaterial(model(), name);
    mesh->Materials[mesh->MaterialCount++] = material;
    return material;
  }
  // A strip of n triangles over n + 2 positions.
  ReadModelMesh* Strip(ReadModelFrame* frame, int triangles) {
    std::vector<float> positions;
    std::vector<int> corners;
    for (int i = 0; i < triangles + 2; ++i) {
      // The points zigzag between y = 0 and y = 1: (0,0), (0,1), (1,0), (1,1) and so on. Any three
      // neighbours therefore form a real triangle with an area.
      positions.insert(positions.end(), {static_cast<float>(i / 2), static_cast<float>(i % 2), 0});
    }
    for (int t = 0; t < triangles; ++t) corners.insert(corners.end(), {t, t + 1, t + 2});
    return Mesh(frame, positions, corners);
  }
  // Holds 1538 units: 1536 characters, the added separator and the closing zero. That is why the
  // folder test accepts 1536 letters and refuses 1537, which would need 1539.
  WCHAR folder_[3076 / 2];
};

TEST_F(ReadModelPlan, FolderGetsOneSeparator) {
  ReadModel_NewFrame(model(), "F", nullptr);
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"/models/a", u"/models/a/"}, {u"/models/a/", u"/models/a/"}, {u"C:\\m\\", u"C:\\m\\"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Plan(54, c.in), 0);
    EXPECT_EQ(std::u16string(folder_), c.out);
  }
  // folder_ still holds the last case's path here, so the empty result shows that a null folder
  // clears the buffer instead of leaving it alone.
  ASSERT_EQ(Plan(54, nullptr), 0);
  EXPECT_EQ(folder_[0], 0);
  // A folder that does not fit the buffer with its separator is refused, not cut.
  std::u16string longFolder(1537, u'a');
  EXPECT_EQ(Plan(54, longFolder.c_str()), -1);
  EXPECT_TRUE(Logged("Read Model Convert Error : "));
  std::u16string fits(1536, u'a');
  EXPECT_EQ(Plan(54, fits.c_str()), 0);
}

TEST_F(ReadModelPlan, NoMaterialOnlyWhenNeeded) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* with = Strip(frame, 1);
  AddMaterial(with, "Mine");
  ASSERT_EQ(Plan(), 0);
  EXPECT_EQ(model()->MaterialCount, 1);

  // The model has already been planned once. A mesh without materials now joins it, and the second
  // plan must add the default material for that mesh while the first mesh keeps its own.
  ReadModelMesh* without = Strip(frame, 1);
  ASSERT_EQ(Plan(), 0);
  ASSERT_EQ(model()->MaterialCount, 2);
  EXPECT_STREQ(model()->LastMaterial->Name, "NoMaterial");
  EXPECT_EQ(without->MaterialCount, 1u);
  EXPECT_EQ(without->Materials[0], model()->LastMaterial);
  EXPECT_STREQ(with->Materials[0]->Name, "Mine");
}

TEST_F(ReadModelPlan, RigidListsFillBelowTheIndexLimit) {
  // 21834 triangles: the formula plans two lists, the first takes them all.
  struct Case {
    int triangles;
    int lists;
  } cases[] = {{1, 1}, {21833, 1}, {21834, 2}, {43666, 2}, {43667, 3}};
  // The list count is 3n / 65500 rounded up. 21833 triangles give 65499 indices and one list,
  // 21834 give 65502 and two; 43666 give 130998 and still two, 43667 give 131001 and three.
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    ReadModelMesh* mesh = Strip(frame, c.triangles);
    ASSERT_EQ(Plan(), 0);
    EXPECT_EQ(mesh->Plans[0].TriangleCounts[0], c.triangles);
    EXPECT_EQ(mesh->TriangleListCount, (3 * c.triangles + 65499) / 65500) << c.triangles;
    EXPECT_EQ(mesh->TriangleListCount, c.lists);
    EXPECT_EQ(model()->IndexCount, 3 * c.triangles);
    // Vertices are counted per corner, not per shared position: a strip of 3 triangles has 5
    // positions but is planned with 9 vertices, 288 bytes at 32 each.
    EXPECT_EQ(model()->VertexCounts[0], 3 * c.triangles);
    EXPECT_EQ(model()->VertexBytes[0], 3 * c.triangles * 32);
  }
}

TEST_F(ReadModelPlan, TwelveBonesOfFourPerCornerMakeOneFourBoneList) {
  ReadModel_NewFrame(model(), "Root", nullptr);
  ReadModelFrame* frame = model()->FirstFrame;
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  // Integer division puts bones 0-3 on corner 0, 4-7 on corner 1 and 8-11 on corner 2. No corner
  // has more than four, so the face is of kind 1 although it needs twelve bones in its list.
  for (int bone = 0; bone < 12; ++bone) Weight(mesh, 0, {bone / 4});
  ASSERT_EQ(Plan(), 0);
  EXPECT_EQ(mesh->FaceKinds[0], 1);
  EXPECT_EQ(mesh->FaceBoneCounts[0], 12);
  const TriangleListPlan& plan = mesh->Plans[0];
  EXPECT_EQ(plan.ListCounts[1], 1);
  EXPECT_EQ(plan.Lists[1][0].BoneCount, 12);
  // A list's bones are indices of the mesh's skin weights, not of frames. All twelve weights name
  // frame 0, yet they count as twelve separate bones.
  for (int b = 0; b < 12; ++b) EXPECT_EQ(plan.Lists[1][0].Bones[b], b);
  EXPECT_EQ(plan.Lists[1][0].TriangleCount, 1);
  EXPECT_EQ(plan.MaxBonesPerVertex, 4);
  EXPECT_EQ(mesh->TriangleListCount, 1);
  EXPECT_EQ(frame->MaxBoneWeights, 4);
  EXPECT_EQ(model()->VertexBytes[1], 3 * 48);

  // With at most 8 bones per list the face cannot be placed: a message, no loop.
  ReadModel_Release(model());
  ReadModel_Init(model());
  frame = ReadModel_NewFrame(model(), "Root", nullptr);
  mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  for (int bone = 0; bone < 12; ++bone) Weight(mesh, 0, {bone / 4});
  // A list has to hold all the bones of a face. This one needs twelve, so even an empty list of
  // eight could not take it, and opening further lists would not help.
  EXPECT_EQ(Plan(8), -1);
  EXPECT_TRUE(Logged("Read Model Convert Error : "));
  EXPECT_TRUE(Logged("12"));
}

TEST_F(ReadModelPlan, FaceKindsFollowTheBusiestCorner) {
  // Corner 0 of face f is moved by f bones; face 0 by none.
  struct Case {
    int bones;
    int kind;
  } cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {13, 3}};
  // The kind comes from the largest number of bones on one corner: 0 for none, 1 for up to four, 2
  // for up to eight, 3 for more. The cases sit on both sides of these limits.
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  std::vector<float> positions;
  std::vector<int> corners;
  int n = sizeof(cases) / sizeof(cases[0]);
  // Faces share no position, so a bone put on one face cannot raise the count of its neighbour.
  for (int f = 0; f < n; ++f) {
    positions.insert(positions.end(), {0, 0, static_cast<float>(f), 1, 0, 0, 0, 1, 0});
    corners.insert(corners.end(), {3 * f, 3 * f + 1, 3 * f + 2});
  }
  ReadModelMesh* mesh = Mesh(frame, positions, corners);
  for (int bone = 0; bone < 13; ++bone) {
    // A bone moves the first corner of those faces whose wanted count is above its number. Bone 5,
    // for example, moves faces 4, 5 and 6 (8, 9 and 13 bones), at positions 12, 15 and 18.
    std::vector<int> moved;
    for (int f = 0; f < n; ++f)
      if (bone < cases[f].bones) moved.push_back(3 * f);
    Weight(mesh, 0, moved);
  }
  ASSERT_EQ(Plan(), 0);
  for (int f = 0; f < n; ++f) EXPECT_EQ(mesh->FaceKinds[f], cases[f].kind) << f;
  const TriangleListPlan& plan = mesh->Plans[0];
  // The kind-0 face of a skinned mesh is in no plan.
  EXPECT_EQ(plan.TriangleCounts[0], 0);
  EXPECT_EQ(plan.TriangleCounts[1], 2);
  EXPECT_EQ(plan.TriangleCounts[2], 2);
  EXPECT_EQ(plan.TriangleCounts[3], 2);
  EXPECT_EQ(plan.MaxBonesPerVertex, 13);
  EXPECT_EQ(model()->IndexCount, 3 * 6);
  // One four-bone list, one eight-bone list, one free-bone list.
  EXPECT_EQ(mesh->TriangleListCount, 3);
  // The widest corner sets the vertex size for the whole free-bone group: 8 * 13 + 47 = 151, cut
  // down to a multiple of 16, gives 144 bytes. The face with nine bones pays the same size, so six
  // vertices take 864 bytes.
  EXPECT_EQ(model()->VertexBytes[3], 6 * ((8 * 13 + 47) & ~15));
}

TEST_F(ReadModelPlan, FourBoneListsStayBelowTheIndexLimit) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  const int triangles = 30000;
  ReadModelMesh* mesh = Strip(frame, triangles);
  std::vector<int> all;
  for (int p = 0; p < triangles + 2; ++p) all.push_back(p);
  // One bone moves the whole strip, so the bone limit plays no part and the split can come from
  // the index limit alone.
  Weight(mesh, 0, all);
  ASSERT_EQ(Plan(), 0);
  const TriangleListPlan& plan = mesh->Plans[0];
  ASSERT_EQ(plan.ListCounts[1], 2);
  EXPECT_EQ(plan.Lists[1][0].TriangleCount, 21833);  // 21833 x 3 = 65499 < 65500
  EXPECT_EQ(plan.Lists[1][1].TriangleCount, triangles - 21833);
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) ASSERT_EQ(mesh->FaceLists[f], f < 21833 ? 0 : 1);
}

TEST_F(ReadModelPlan, BonesAreSharedAcrossFacesAndNewListsStartWhenFull) {
  // Eight bones per list: faces moved by bones {0-3}, {4-7}, {0, 8} -> the
  // third face starts a second list, a fourth face with {4, 5} reuses the first.
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  // Each face repeats a single position three times, so its bones are exactly those put on that
  // position.
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0, 3, 0, 0, 3, 1, 0},
                             {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3});
  for (int bone = 0; bone < 9; ++bone) {
    std::vector<int> moved;
    if (bone < 4) moved.push_back(0);
    if (bone >= 4 && bone < 8) moved.push_back(1);
    if (bone == 0 || bone == 8) moved.push_back(2);
    if (bone == 4 || bone == 5) moved.push_back(3);
    Weight(mesh, 0, moved);
  }
  ASSERT_EQ(Plan(8), 0);
  const TriangleListPlan& plan = mesh->Plans[0];
  ASSERT_EQ(plan.ListCounts[1], 2);
  EXPECT_EQ(plan.Lists[1][0].BoneCount, 8);
  // The second list holds bones 0 and 8. Bone 0 is already in the first list and is entered again,
  // because a list must be complete by itself.
  EXPECT_EQ(plan.Lists[1][1].BoneCount, 2);
  EXPECT_EQ(mesh->FaceLists[0], 0);
  EXPECT_EQ(mesh->FaceLists[1], 0);
  EXPECT_EQ(mesh->FaceLists[2], 1);
  EXPECT_EQ(mesh->FaceLists[3], 0);
}

TEST_F(ReadModelPlan, MoreThan128ListsOfOneMaterialAreRefused) {
  // 129 faces, each moved by eight bones of its own; eight bones per list.
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  const int faces = 129;
  std::vector<float> positions;
  std::vector<int> corners;
  for (int f = 0; f < faces; ++f) {
    positions.insert(positions.end(), {0, 0, static_cast<float>(f), 1, 0, 0, 0, 1, 0});
    corners.insert(corners.end(), {3 * f, 3 * f + 1, 3 * f + 2});
  }
  ReadModelMesh* mesh = Mesh(frame, positions, corners);
  // Bones b = 0-3 go to the first corner of face f and 4-7 to the second, four per corner, so the
  // faces are of kind 1. One face fills a list of eight and none can share, which makes 129 lists,
  // one above the limit.
  for (int f = 0; f < faces; ++f)
    for (int b = 0; b < 8; ++b) Weight(mesh, 0, {3 * f + b / 4});
  EXPECT_EQ(Plan(8), -1);
  EXPECT_TRUE(Logged("128"));
}

TEST_F(ReadModelPlan, BadIndicesFailWithAMessage) {
  enum Damage { kPosition, kNormal, kColour, kUV, kMaterial, kWeightPosition, kWeightFrame, kMinusOneFrame,
                kTooManyCorners, kTooManyCornersForTheFace, kJoint };
  struct Case {
    Damage damage;
    const char* message;
  } cases[] = {{kPosition, "座標"},       {kNormal, "法線"},      {kColour, "頂点カラー"},
               {kUV, "テクスチャ座標"},     {kMaterial, "マテリアル番号"}, {kWeightPosition, "スキンウエイト"},
               {kWeightFrame, "一致するノードの無いリンク情報"}, {kMinusOneFrame, "一致するノードの無いリンク情報"},
               {kTooManyCorners, "頂点数"},      {kTooManyCornersForTheFace, "頂点数"}, {kJoint, "ジョイント"}};
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "Body", nullptr);
    // Two triangles have four positions, so index 4 is the first one out of range. Below, the mesh
    // gets one colour and one coordinate in UV set 2, which makes index 0 valid there and -1 or 1
    // wrong.
    ReadModelMesh* mesh = Strip(frame, 2);
    mesh->ColorCount = 1;
    mesh->Colors = static_cast<ColorF*>(ModelAllocChain_Alloc(sizeof(ColorF), &model()->AllocChain, nullptr, 0));
    mesh->UVCount[2] = 1;
    mesh->UVs[2] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(16, &model()->AllocChain, nullptr, 0));
    // The damage goes into the second face, so a check that looked at the first face alone would
    // miss it.
    ReadModelFace& face = mesh->Faces[1];
    switch (c.damage) {
      case kPosition: face.PositionIndices[2] = 4; break;
      case kNormal: face.NormalIndices[0] = 1; break;
      case kColour: face.ColorIndices[1] = -1; break;
      case kUV: face.UVIndices[2][1] = 1; break;
      case kMaterial: face.MaterialIndex = 1; break;
      case kWeightPosition: Weight(mesh, 0, {0, 4}); break;
      case kWeightFrame: Weight(mesh, 1, {0}); break;
      case kMinusOneFrame: Weight(mesh, -1, {0}); break;
      case kTooManyCorners: face.CornerCount = 4; break;  // more corners than the face has room for
      case kTooManyCornersForTheFace: {
        // Another face has room for four; this one only for three.
        const uint32_t counts[] = {4, 3};
        // Laying out the faces again may replace the face table. The next line therefore goes
        // through mesh->Faces and not through the reference taken earlier.
        ASSERT_EQ(ReadModel_PrepareMeshFacesSized(model(), mesh, 2, counts), 0);
        mesh->Faces[1].CornerCount = 4;
        break;
      }
      case kJoint: {
        // The model has this one body, so BodyA = 0 is valid and BodyB = 3 alone makes the joint
        // wrong.
        ReadModel_NewPhysicsBody(model(), "b0", frame);
        ReadModelPhysicsJoint* joint = ReadModel_NewPhysicsJoint(model(), "j");
        joint->BodyA = 0;
        joint->BodyB = 3;
        break;
      }
    }
    EXPECT_EQ(Plan(), -1) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
  // The undamaged model plans.
  ReadModel_Release(model());
  ReadModel_Init(model());
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "Body", nullptr);
  Strip(frame, 2);
  EXPECT_EQ(Plan(), 0);
}

TEST_F(ReadModelPlan, ConversionWithoutTheModelBuildingMakesNoHandle) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Strip(frame, 2);
  Weight(mesh, -1, {0});
  ModelLoadSettings settings = Settings();
  // The weight on frame -1 fails in the planning, and that error has to come back as the result of
  // the whole conversion. TearDown's block count then shows whether anything was left allocated.
  EXPECT_EQ(ReadModel_ConvertToModelBase(&settings, model(), u"/m", nullptr, 1), -1);
  EXPECT_TRUE(Logged("一致するノードの無いリンク情報"));
}

TEST_F(ReadModelPlan, AllocationFailuresEndCleanly) {
  // Makes a later allocation fail on each round, with a freshly built model, until a plan gets
  // through without meeting the failure.
  for (int n = 0;; ++n) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    ReadModelFrame* child = ReadModel_NewFrame(model(), "C", frame);
    ReadModelMesh* rigid = Strip(frame, 3);
    ReadModelMesh* skinned = Strip(child, 4);
    Weight(skinned, 0, {0, 1, 2});
    Weight(skinned, 1, {2, 3, 4, 5});
    ReadModelShape* shape = ReadModel_NewShape(model(), "S", frame);
    shape->Mesh = rigid;
    shape->VertexCount = 1;
    shape->Vertices = static_cast<ReadModelShapeVertex*>(
        ModelAllocChain_Alloc(sizeof(ReadModelShapeVertex), &model()->AllocChain, nullptr, 0));
    // Armed after the model is built and disarmed right after the plan, so the failure hits the
    // planning and not the builders or the checks.
    Memory_FailAllocation(n);
    int result = Plan();
    Memory_FailAllocation(-1);
    if (result == 0) {
      // Success here means that n = 0 to 3 each made the plan fail, so the failures really reached
      // the planning.
      EXPECT_GT(n, 3);
      // The table leads from a mesh position to a shape vertex: position 0 is moved by shape
      // vertex 0, position 1 by none, which is -1.
      EXPECT_EQ(shape->PositionTable[0], 0);
      EXPECT_EQ(shape->PositionTable[1], -1);
      break;
    }
    // Ends the test if the plan keeps failing, where the loop would otherwise run forever.
    ASSERT_LT(n, 100);
  }
}

}  // namespace
