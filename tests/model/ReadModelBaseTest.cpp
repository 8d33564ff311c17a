// The conversion's writing of a model base from a planned ReadModel: frame
// transforms, mesh vertices and their sharing, position weights, skin bones,
// triangle lists, siblings, winding, keys, physics and textures, and the
// clean end of every failure.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "KvHandle.h"
#include "KvMemoryTestHooks.h"
#include "KvModelTestHooks.h"
#include "ReadModelTestSupport.h"

namespace {

// Checks the conversion by filling small ReadModels by hand, turning them into model bases and
// comparing the base's tables with values worked out from the input. Most tests fill model(), call
// Build, which plans and then writes, and read the result through the pointer it returns. The base
// itself belongs to handle_: TearDown discards it and then expects the number of model base
// handles to be what SetUp found, so a leaked base fails whichever test made it. A test that
// builds several times has to discard the earlier base and restart the model itself.
class ReadModelBase : public readmodeltest::ReadModelTest {
 protected:
  void SetUp() override {
    ModelTest_StartWithoutDevice();
    ReadModelTest::SetUp();
    // Counted after the base class's set-up, so handles that exist by then are not taken for
    // leaks.
    handles_ = GetHandleCount(KV_HANDLEKIND_MODELBASE);
  }
  void TearDown() override {
    // The discard has to come before the count is compared. A handle_ of -1 means that there is
    // nothing to discard.
    if (handle_ >= 0) MV1_DiscardModelBase(handle_);
    EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODELBASE), handles_);
    ReadModelTest::TearDown();
  }
  // Plans and writes the model; the base, or null.
  ModelBaseHandleData* Build(ModelLoadSettings settings) {
    WCHAR folder[3076 / 2];
    // The write works from what the plan leaves in the model, so it is reached only when planning
    // returns 0.
    if (ReadModel_PlanConversion(&settings, model(), nullptr, folder) != 0) return nullptr;
    // Stored in the member before the lookup, so TearDown frees the base even when an assertion
    // ends the test early.
    handle_ = ReadModel_BuildModelBase(&settings, model(), nullptr, nullptr, 0);
    return handle_ >= 0 ? MV1_LookupModelBase(handle_) : nullptr;
  }
  ModelBaseHandleData* Build() { return Build(Settings()); }
  // Steps by the mesh's own stride in bytes, because the size of a vertex is a property of the
  // mesh; the sharing test expects 28 bytes with two UV units.
  static const ModelBaseMeshVertex* Vertex(const ModelBaseMesh& mesh, int i) {
    return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh.Vertices) +
                                                        static_cast<size_t>(i) * mesh.VertexStride);
  }
  // The same for positions, whose weights make the entries longer: with four weights an entry
  // takes 12 + 32 = 44 bytes.
  static const ModelBasePosition* Position(const ModelBaseFrame& frame, int i) {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame.Positions) +
                                                      static_cast<size_t>(i) * frame.PositionStride);
  }
  int handle_ = -1;
  int handles_ = 0;
};

// ---------------------------------------------------------------- frames

TEST_F(ReadModelBase, LocalMatrixBecomesTranslationRotationAndScale) {
  // An order of -1 stands for "rotation left alone": the frame's preset order and angle must
  // survive. A scale of 0 in x marks the sheared case, where neither the scale nor the rebuilt
  // rotation is checked.
  struct Case {
    const char* what;
    Matrix4F local;
    Vector3F translate;
    int order;
    Vector3F rotate;  // checked when order >= 0
    Vector3F scale;
  };
  // Takes the matrices by value so that calls can be nested, which the pointer arguments of
  // Mat_MakeProduct do not allow.
  auto product = [](Matrix4F a, Matrix4F b) {
    Matrix4F out;
    Mat_MakeProduct(&out, &a, &b);
    return out;
  };
  Matrix4F t, ry, rx, rz, s5, s1, shear;
  Mat_MakeTranslation(&t, 1, 2, 3);
  Mat_MakeRotationY(&ry, 0.4f);
  Mat_MakeRotationX(&rx, -0.3f);
  Mat_MakeRotationZ(&rz, 0.2f);
  // The two scales lie on either side of the conversion's tolerance. The first must come out as 1
  // to within 1e-7, although it is 5e-6 away, and the second must be taken over.
  Mat_MakeScaling(&s5, 1.000005f, 1.000005f, 1.000005f);
  Mat_MakeScaling(&s1, 1.0001f, 1.0001f, 1.0001f);
  Mat_MakeIdentity(&shear);
  // Rows 0 and 1 become (1, 0, 0) and (0.5, 1, 0). Their dot product is 0.5, where the rows of a
  // rotation give 0.
  shear.m[1][0] = 0.5f;  // no rotation order rebuilds a sheared frame
  // The case table multiplies the translation on after this rotation, so it must come through
  // unturned as (1, 2, 3).
  Matrix4F yxz = product(product(ry, rx), rz);
  // Every rotation has X-Y-Z angles, so the first order tried takes it, unless
  // its X-Y-Z angles sit so close to the gimbal lock that the extraction
  // cannot rebuild it: then the next order (X-Z-Y) does.
  Matrix4F nearLock;
  // The middle angle 1.568 is only about 0.0028 short of pi / 2, where the first and last axes
  // fall together.
  Mat_MakeRotationXYZ(&nearLock, 0.3f, 1.568f, 0.2f);
  Case cases[] = {
      {"translation", t, {1, 2, 3}, -1, {0.7f, 0.8f, 0.9f}, {1, 1, 1}},
      {"Y-X-Z", product(yxz, t), {1, 2, 3}, 0, {0, 0, 0}, {1, 1, 1}},
      {"near the X-Y-Z lock", nearLock, {0, 0, 0}, 1, {0, 0, 0}, {1, 1, 1}},
      {"scale 1.000005 kept", s5, {0, 0, 0}, -1, {0.7f, 0.8f, 0.9f}, {1, 1, 1}},
      {"scale 1.0001 taken", s1, {0, 0, 0}, -1, {0.7f, 0.8f, 0.9f}, {1.0001f, 1.0001f, 1.0001f}},
      {"shear", shear, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Every case starts from an empty model; otherwise the frame of the case before would still be
    // Frames[0].
    ReadModel_Release(model());
    ReadModel_Init(model());
    if (handle_ >= 0) MV1_DiscardModelBase(handle_);
    // Cleared at once, so that a Build that fails in planning does not leave TearDown a handle
    // that is already discarded.
    handle_ = -1;
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    frame->LocalMatrix = c.local;
    // Preset angles and an order that no case expects from the matrix, so the checks can tell a
    // rotation that was kept from one that was extracted.
    frame->Rotate = Vector3F{0.7f, 0.8f, 0.9f};
    frame->RotateOrder = 4;
    ModelBaseHandleData* base = Build();
    ASSERT_NE(base, nullptr) << c.what;
    const ModelBaseFrame& out = base->Frames[0];
    EXPECT_NEAR(out.Translate.x, c.translate.x, 1e-6) << c.what;
    EXPECT_NEAR(out.Translate.z, c.translate.z, 1e-6) << c.what;
    // The local matrices of these cases hold no turn, so the frame's own rotation has to stay.
    if (c.order < 0) {
      EXPECT_EQ(out.RotateOrder, 4) << c.what;
      EXPECT_EQ(out.Rotate.y, 0.8f) << c.what;
    } else {
      EXPECT_EQ(out.RotateOrder, c.order) << c.what;
    }
    if (c.order >= 0 && c.scale.x != 0) {
      // The angles found rebuild the frame's rotation in the order found.
      Matrix4F rebuilt;
      Vector3F zero{0, 0, 0}, one{1, 1, 1};
      // Unit scale and zero translation leave the rotation alone in the result. The matrices are
      // compared instead of the angles, because different angles can describe the same rotation.
      ReadModel_BuildFrameMatrix(nullptr, &out.Rotate, nullptr, &one, &zero, nullptr, &rebuilt, out.RotateOrder);
      EXPECT_TRUE(Matrix_RotationNearlyEqual(&rebuilt, &c.local, 1e-5f)) << c.what;
    }
    if (c.scale.x != 0) {
      EXPECT_NEAR(out.Scale.x, c.scale.x, 1e-7) << c.what;
      EXPECT_NEAR(out.Scale.z, c.scale.z, 1e-7) << c.what;
    }
  }
  // Ignoring scale: (1, 1, 1) whatever the frame holds.
  ReadModel_Release(model());
  ReadModel_Init(model());
  MV1_DiscardModelBase(handle_);
  handle_ = -1;
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  // Both possible sources of a scale are set, the frame's own value and its matrix, and neither
  // may show in the result.
  frame->Scale = Vector3F{2, 3, 4};
  frame->LocalMatrix = s1;
  ModelLoadSettings settings = Settings();
  settings.IgnoreScale = 1;
  ModelBaseHandleData* base = Build(settings);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->Frames[0].Scale.x, 1.0f);
  EXPECT_EQ(base->Frames[0].Scale.z, 1.0f);
}

TEST_F(ReadModelBase, FrameTreeAndSiblings) {
  ReadModelFrame* a = ReadModel_NewFrame(model(), "A", nullptr);
  ReadModel_NewFrame(model(), "B", nullptr);
  // The children are made after B, yet the base must list them before it: the order is depth
  // first, not the order of creation.
  ReadModel_NewFrame(model(), "A1", a);
  ReadModel_NewFrame(model(), "A2", a);
  ModelBaseHandleData* base = Build();
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->FrameCount, 4);
  const ModelBaseFrame* f = base->Frames;  // A, A1, A2, B
  EXPECT_STREQ(f[0].NameA, "A");
  EXPECT_EQ(std::u16string(f[3].NameW), u"B");
  EXPECT_EQ(base->TopFrameCount, 2);
  EXPECT_EQ(base->FirstTopFrame, &f[0]);
  // Top frames are linked as siblings like children are, even though A's subtree lies between them
  // in the array.
  EXPECT_EQ(f[0].Next, &f[3]);
  EXPECT_EQ(f[3].Prev, &f[0]);
  EXPECT_EQ(f[0].FirstChild, &f[1]);
  EXPECT_EQ(f[0].LastChild, &f[2]);
  EXPECT_EQ(f[1].Next, &f[2]);
  EXPECT_EQ(f[2].Parent, &f[0]);
  // The count leaves out the frame itself: A has A1 and A2 below it, so 2.
  EXPECT_EQ(f[0].SubtreeFrameCount, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i].Index, i);
  EXPECT_EQ(f[0].Flags & 1u, 1u);
}

// ---------------------------------------------------------------- vertices

TEST_F(ReadModelBase, CornersShareVerticesWhenEverythingIsEqual) {
  // Two triangles over a quad share the corners 0 and 2.
  struct Case {
    bool differentUV;
    int vertices;
  } cases[] = {{false, 4}, {true, 5}};
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    if (handle_ >= 0) MV1_DiscardModelBase(handle_);
    handle_ = -1;
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    // A unit square cut along the diagonal from corner 0 to corner 2, which gives six face corners
    // over four positions.
    ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    mesh->UVCount[0] = 2;
    mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(32, &model()->AllocChain, nullptr, 0));
    mesh->UVs[0][1][0] = 0.5f;
    // Position 0 now has UV 0 in the first triangle and UV 1 in the second, so it cannot be
    // shared. Vertices are numbered as the corners are met: the first triangle takes 0 to 2, this
    // corner becomes 3 and the last one 4.
    if (c.differentUV) mesh->Faces[1].UVIndices[0][0] = 1;
    ModelBaseHandleData* base = Build();
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->MeshCount, 1);
    const ModelBaseMesh& out = base->Meshes[0];
    EXPECT_EQ(out.VertexCount, c.vertices);
    EXPECT_EQ(out.FaceFill, 2);
    EXPECT_EQ(out.Faces[1].VertexIndex[0], c.differentUV ? 3u : 0u);
    EXPECT_EQ(out.Faces[1].VertexIndex[1], 2u);
    EXPECT_EQ(Vertex(out, 1)->PositionIndex, 1);
    // Two units are expected although the mesh fills only one UV set.
    EXPECT_EQ(out.UVUnitCount, 2);
    EXPECT_EQ(out.VertexStride, 28);
    EXPECT_EQ(out.BackCulling, 1);
    EXPECT_EQ(out.Visible, 1);
    ASSERT_EQ(out.TriangleListCount, 1);
    const ModelBaseTriangleList& list = out.TriangleLists[0];
    EXPECT_EQ(list.VertexType, 0);
    EXPECT_EQ(list.IndexCount, 6);
    EXPECT_EQ(list.VertexCount, c.vertices);
    // A triangle list has its own vertex numbering. Indices leads into MeshVertexIndices, which
    // leads to the mesh vertex, and the two steps together must give the face's corner; i = 4, for
    // example, is corner 1 of face 1.
    for (int i = 0; i < 6; ++i) {
      int meshVertex = list.MeshVertexIndices[list.Indices[i]];
      EXPECT_EQ(static_cast<uint32_t>(meshVertex), out.Faces[i / 3].VertexIndex[i % 3]);
    }
    EXPECT_EQ(base->Frames[0].TriangleCount, 2);
    EXPECT_EQ(base->Frames[0].VertexCount, c.vertices);
    // Stays 4 in both cases: a different UV splits the vertex, not the position beneath it.
    EXPECT_EQ(base->Frames[0].PositionCount, 4);
    EXPECT_EQ(base->Frames[0].Positions[0].Position.x, 0.0f);
  }
}

TEST_F(ReadModelBase, VertexColoursBecomeBytes) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  mesh->ColorCount = 1;
  mesh->Colors = static_cast<ColorF*>(ModelAllocChain_Alloc(sizeof(ColorF), &model()->AllocChain, nullptr, 0));
  // One component in range, one NaN, one above 1 and one below 0, so each way of clamping is met
  // once.
  mesh->Colors[0] = ColorF{0.5f, NAN, 1.5f, -0.25f};
  ModelBaseHandleData* base = Build();
  ASSERT_NE(base, nullptr);
  const ModelBaseMesh& out = base->Meshes[0];
  // Blue is the lowest byte and alpha the highest. The fraction is cut, not rounded: 0.5 * 255 =
  // 127.5 becomes 127, and the whole value is 0x007F00FF.
  uint32_t expected = static_cast<uint32_t>(255) | 0u << 8 | static_cast<uint32_t>(0.5f * 255.0f) << 16 | 0u << 24;
  EXPECT_EQ(Vertex(out, 0)->DiffuseColor, expected);  // blue 255, green 0 (NaN), red 127, alpha 0
  EXPECT_EQ(Vertex(out, 0)->SpecularColor, 0u);  // the default material's specular (0, 0, 0, 0)
  // The vertex alpha of 0 alone must mark the mesh as semi-transparent, since no material was
  // given.
  EXPECT_EQ(out.VertexAlphaSemiTransparent, 1);
}

TEST_F(ReadModelBase, ReverseWindingSwapsTheLastTwoCorners) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  model()->ReverseWinding = 1;
  ModelBaseHandleData* base = Build();
  ASSERT_NE(base, nullptr);
  const ModelBaseMeshFace& face = base->Meshes[0].Faces[0];
  // Compared through the positions, because vertices have their own numbering and its order says
  // nothing about the winding.
  EXPECT_EQ(Vertex(base->Meshes[0], face.VertexIndex[0])->PositionIndex, 0);
  EXPECT_EQ(Vertex(base->Meshes[0], face.VertexIndex[1])->PositionIndex, 2);
  EXPECT_EQ(Vertex(base->Meshes[0], face.VertexIndex[2])->PositionIndex, 1);
}

// ---------------------------------------------------------------- skinning

TEST_F(ReadModelBase, PositionWeightsAreNormalisedAndEnded) {
  // In the base Root is frame 0, Bone1 is frame 1 and Skin is frame 2; the numbers given to Weight
  // below mean these.
  ReadModelFrame* root = ReadModel_NewFrame(model(), "Root", nullptr);
  ReadModel_NewFrame(model(), "Bone1", root);
  ReadModelFrame* skin = ReadModel_NewFrame(model(), "Skin", root);
  ReadModelMesh* mesh = Mesh(skin, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  // Position 0 gets 0.2 from this weight and 0.2 from the next, a sum of 0.4, so each becomes 0.5.
  // Position 1 has only this 0.2, which becomes 1.
  ReadModelSkinWeight* a = Weight(mesh, 0, {0, 1}, 0.2f);
  Weight(mesh, 1, {0}, 0.2f);
  Weight(mesh, 1, {2}, 1.0f);
  a->BindMatrix.m[3][0] = 5.0f;  // translation only
  Weight(mesh, 0, {2}, 0.0f);    // a zero weight moves nothing
  ModelBaseHandleData* base = Build();
  ASSERT_NE(base, nullptr);
  const ModelBaseFrame& frame = base->Frames[2];
  // No position is moved by more than two bones, yet the table is four wide. Each entry is 12
  // bytes of position and four pairs of 8 bytes.
  ASSERT_EQ(frame.MaxBoneBlendCount, 4);
  EXPECT_EQ(frame.PositionStride, 12 + 32);
  const ModelBasePosition* p0 = Position(frame, 0);
  EXPECT_EQ(p0->Weights[0].Bone, 0);
  EXPECT_FLOAT_EQ(p0->Weights[0].Weight, 0.5f);
  EXPECT_EQ(p0->Weights[1].Bone, 1);
  EXPECT_FLOAT_EQ(p0->Weights[1].Weight, 0.5f);
  // The pair after the last bone has bone -1 and weight 0, which tells a reader where to stop.
  EXPECT_EQ(p0->Weights[2].Bone, -1);
  EXPECT_EQ(p0->Weights[2].Weight, 0.0f);
  const ModelBasePosition* p1 = Position(frame, 1);  // one bone at 0.2 -> 1.0, then the end pair
  EXPECT_EQ(p1->Weights[0].Bone, 0);
  EXPECT_FLOAT_EQ(p1->Weights[0].Weight, 1.0f);
  EXPECT_EQ(p1->Weights[1].Bone, -1);
  // Skin bones: one per skin weight, then merged and ordered by bone frame:
  // weights 1 and 2 (frame 1, identity) become one entry with two users; the
  // translated bind of weight 0 keeps it apart from weight 3.
  ASSERT_EQ(base->SkinBoneCount, 3);
  const ModelBaseSkinBone* bones = base->SkinBones;
  EXPECT_EQ(bones[0].BoneFrame, 0);
  EXPECT_EQ(bones[0].TranslationOnly, 1);
  // The skin bone's matrix is stored transposed: the translation set at m[3][0] of the bind matrix
  // is found at m[0][3].
  EXPECT_EQ(bones[0].ModelLocalMatrix.m[0][3], 5.0f);
  EXPECT_EQ(bones[1].BoneFrame, 0);
  EXPECT_EQ(bones[2].BoneFrame, 1);
  ASSERT_EQ(bones[2].UserCount, 2);
  // Each user names the skinned frame and the place in that frame's UseSkinBones, so the links can
  // be followed both ways.
  EXPECT_EQ(bones[2].Users[0].FrameIndex, 2);
  EXPECT_EQ(bones[2].Users[0].UseSkinBoneIndex, 1);
  EXPECT_EQ(bones[2].Users[1].UseSkinBoneIndex, 2);
  EXPECT_EQ(bones[1].Users[0].UseSkinBoneIndex, 3);
  EXPECT_EQ(frame.UseSkinBoneCount, 4);
  // This table keeps the order of the skin weights while the skin bones are sorted, so weights 0
  // to 3 lead to entries 0, 2, 2 and 1.
  EXPECT_EQ(frame.UseSkinBones[0], &bones[0]);
  EXPECT_EQ(frame.UseSkinBones[1], &bones[2]);
  EXPECT_EQ(frame.UseSkinBones[2], &bones[2]);
  EXPECT_EQ(frame.UseSkinBones[3], &bones[1]);
  // Sorting by bone frame puts the entries of one frame side by side, so a first pointer and a
  // count are enough: Root has entries 0 and 1, Bone1 has entry 2.
  EXPECT_EQ(base->Frames[0].SkinBones, &bones[0]);
  EXPECT_EQ(base->Frames[0].SkinBoneCount, 2);
  EXPECT_EQ(base->Frames[1].SkinBones, &bones[2]);
  EXPECT_EQ(base->Frames[1].SkinBoneCount, 1);
  EXPECT_EQ(base->Frames[2].SkinBoneCount, 0);
  // One four-bone list naming the three bones that move something.
  ASSERT_EQ(base->TriangleListCount, 1);
  const ModelBaseTriangleList& list = base->TriangleLists[0];
  EXPECT_EQ(list.VertexType, 1);
  // The numbers are places in the frame's UseSkinBones, not in SkinBones. Weights 1 and 2 are both
  // named although they share a skin bone, and weight 3 is left out because it is zero.
  ASSERT_EQ(list.UseBoneCount, 3);
  EXPECT_EQ(list.UseBone[0], 0);
  EXPECT_EQ(list.UseBone[1], 1);
  EXPECT_EQ(list.UseBone[2], 2);
  EXPECT_EQ(list.UseBone[3], -1);
  EXPECT_EQ(base->Meshes[0].Faces[0].TriangleListIndex, 0);
}

// ---------------------------------------------------------------- keys, physics

TEST_F(ReadModelBase, ScaleKeysUnderIgnoreScaleBecomeOne) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelAnimSet* set = ReadModel_NewAnimSet(model(), "Walk");
  set->TotalTime = 10;
  ReadModelAnim* anim = ReadModel_NewAnim(model(), set);
  anim->FrameIndex = frame->Index;
  ReadModelAnimKeySet* scale = ReadModel_NewAnimKeySet(model(), anim);
  ReadModelAnimKeySet* move = ReadModel_NewAnimKeySet(model(), anim);
  // The key sets only point at these arrays, so they are static to stay valid as long as the model
  // does.
  static float scaleKeys[6] = {2, 3, 4, 5, 6, 7}, moveKeys[6] = {1, 2, 3, 4, 5, 6}, times[2] = {0, 10};
  for (ReadModelAnimKeySet* keys : {scale, move}) {
    keys->KeyType = 1;
    keys->KeyCount = 2;
    keys->Times = times;
  }
  // The two sets differ only in data type and values, so the type alone decides which of them
  // becomes all ones.
  scale->DataType = 5;
  scale->Keys = scaleKeys;
  move->DataType = 10;
  move->Keys = moveKeys;
  // The hand-made keys need their total size set as well: per set 2 keys of 3 floats, 24 bytes,
  // and 2 times, 8 bytes.
  model()->AnimKeyDataSize = 2 * (24 + 8);
  ModelLoadSettings settings = Settings();
  settings.IgnoreScale = 1;
  ModelBaseHandleData* base = Build(settings);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->AnimKeySetCount, 2);
  const float* s = static_cast<const float*>(base->AnimKeySets[0].KeyValues);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], 1.0f);
  EXPECT_EQ(base->AnimKeySets[0].KeyCount, 2);
  EXPECT_EQ(base->AnimKeySets[0].KeyTimes[1], 10.0f);
  const float* m = static_cast<const float*>(base->AnimKeySets[1].KeyValues);
  // The other set must come through unchanged, which shows that IgnoreScale touches scale keys
  // alone.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], moveKeys[i]);
  EXPECT_EQ(base->AnimSets[0].TotalTime, 10.0f);
  EXPECT_STREQ(base->AnimSets[0].NameA, "Walk");
  EXPECT_EQ(base->FrameAnimTable[0], &base->Anims[0]);
  EXPECT_EQ(base->Anims[0].Frame, &base->Frames[0]);
}

TEST_F(ReadModelBase, JointsPointAtTheirBodies) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  // Masses 0 to 3 tell the bodies apart, so the check on body 3 also proves their order.
  for (int i = 0; i < 4; ++i) ReadModel_NewPhysicsBody(model(), "body", frame)->Mass = static_cast<float>(i);
  ReadModelPhysicsJoint* joint = ReadModel_NewPhysicsJoint(model(), "joint");
  joint->BodyA = 0;
  joint->BodyB = 3;
  ModelBaseHandleData* base = Build();
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->PhysicsJointCount, 1);
  // The ReadModel names bodies by number, the base by pointers into its own body array.
  EXPECT_EQ(base->PhysicsJoints[0].BodyA, &base->PhysicsBodies[0]);
  EXPECT_EQ(base->PhysicsJoints[0].BodyB, &base->PhysicsBodies[3]);
  EXPECT_EQ(base->PhysicsBodies[3].Mass, 3.0f);
  EXPECT_EQ(base->PhysicsBodies[3].Frame, &base->Frames[0]);
}

TEST_F(ReadModelBase, MaterialsKeepTheirTexturesAndDefaults) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ReadModelMaterial* material = ReadModel_NewMaterial(model(), "M");
  material->DoubleSided = 1;
  material->Diffuse = ColorF{0.5f, 0.25f, 1, 0.5f};
  mesh->Materials[mesh->MaterialCount++] = material;
  // The material is double-sided and half transparent with this switch on, so back culling must
  // end up 0; the mesh without a material in the sharing test has 1.
  model()->TranslucentDoubleSided = 1;
  ModelBaseHandleData* base = Build();
  ASSERT_NE(base, nullptr);
  const ModelBaseMaterial& out = base->Materials[0];
  // A texture that is not set must read -1, because 0 would be a valid index.
  EXPECT_EQ(out.SphereMapTexture, -1);
  EXPECT_EQ(out.DiffuseGradationTexture, -1);
  EXPECT_EQ(out.DiffuseColor.g, 0.25f);
  EXPECT_EQ(base->Meshes[0].Material, &out);
  EXPECT_EQ(base->Meshes[0].BackCulling, 0);
  EXPECT_EQ(base->MaterialCount, 1);
}

// ---------------------------------------------------------------- failures

TEST_F(ReadModelBase, AMissingTextureFailsWithItsName) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ReadModelMaterial* material = ReadModel_NewMaterial(model(), "M");
  ReadModelTexture* texture = ReadModel_NewTextureW(model(), u"肌テクスチャ", u"skin.png", nullptr, 0, 0, 0, 0, 0, 0);
  material->DiffuseTextures[material->DiffuseTextureCount++] = texture;
  mesh->Materials[mesh->MaterialCount++] = material;
  ModelLoadSettings settings = Settings();
  // The failed conversion returns no handle, so handle_ stays -1 and the count in TearDown shows
  // whether a half-made base was left behind.
  EXPECT_EQ(ReadModel_ConvertToModelBase(&settings, model(), u"/models", nullptr, 0), -1);
  // The message carries the texture's name, not its file name skin.png.
  EXPECT_TRUE(Logged("Read Model Convert Error : Texture Load Error : 肌テクスチャ"));
}

TEST_F(ReadModelBase, ConversionHandsOutASetUpBaseAtOnceAndAsAnAsynchronousLoad) {
  // Both ways the base comes through the model core's set-up to a handle of
  // its own whose load has ended, so it is usable at once and discards cleanly.
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  ModelLoadSettings settings = Settings();
  for (int async = 0; async <= 1; ++async) {
    SCOPED_TRACE(async);
    // Kept in a local variable and not in handle_, so the loop itself has to discard the base.
    const int handle = ReadModel_ConvertToModelBase(&settings, model(), nullptr, nullptr, async);
    ASSERT_GE(handle, 0);
    // Exactly one more handle: a second one would be a working base left over from the conversion.
    EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODELBASE), handles_ + 1);
    const HandleHeader* record = LookupHandle(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->LoadCount, 0);
    const ModelBaseHandleData* base = MV1_LookupModelBase(handle);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->FrameCount, 1);
    EXPECT_EQ(MV1_DiscardModelBase(handle), 0);
    EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODELBASE), handles_);
    // The next pass converts a newly built model instead of one that has already been through a
    // conversion.
    ReadModel_Release(model());
    ReadModel_Init(model());
    frame = ReadModel_NewFrame(model(), "F", nullptr);
    Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  }
}

TEST_F(ReadModelBase, AllocationFailuresEndCleanly) {
  // Round n lets allocation n of the conversion fail, and n grows until a conversion gets through.
  // Each failure on the way must end without a crash and without a handle left over.
  for (int n = 0;; ++n) {
    // The model is built anew in every round, so no round depends on what a failed conversion left
    // in it.
    ReadModel_Release(model());
    ReadModel_Init(model());
    ReadModelFrame* root = ReadModel_NewFrame(model(), "Root", nullptr);
    ReadModelFrame* child = ReadModel_NewFrame(model(), "Child", root);
    // A rigid mesh, a skinned mesh, a shape and an animation set together bring the allocations of
    // these parts into the run.
    ReadModelMesh* rigid = Mesh(root, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    ReadModelMesh* skinned = Mesh(child, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2});
    Weight(skinned, 0, {0, 1, 2, 3});
    Weight(skinned, 1, {3});
    ReadModelShape* shape = ReadModel_NewShape(model(), "S", root);
    shape->Mesh = rigid;
    shape->VertexCount = 1;
    shape->Vertices = static_cast<ReadModelShapeVertex*>(
        ModelAllocChain_Alloc(sizeof(ReadModelShapeVertex), &model()->AllocChain, nullptr, 0));
    ReadModel_NewAnimSet(model(), "A");
    int before = GetLiveBlockCount();
    // Armed only after the model is built, so that the count covers the conversion and not the
    // test's own input.
    Memory_FailAllocation(n);
    ModelLoadSettings settings = Settings();
    WCHAR folder[3076 / 2];
    int result = ReadModel_PlanConversion(&settings, model(), nullptr, folder);
    if (result == 0) result = ReadModel_BuildModelBase(&settings, model(), nullptr, nullptr, 0);
    // Switched off before anything else allocates, or a pending failure could hit the next round's
    // model.
    Memory_FailAllocation(-1);
    if (result >= 0) {
      ModelBaseHandleData* base = MV1_LookupModelBase(result);
      ASSERT_NE(base, nullptr);
      // The round that succeeds must also give a complete base, here with the shape's one vertex.
      EXPECT_EQ(base->ShapeMeshCount, 1);
      EXPECT_EQ(base->Shapes[0].ShapeMeshes[0].VertexCount, 1);
      MV1_DiscardModelBase(result);
      break;
    }
    EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MODELBASE), handles_) << n;
    (void)before;
    // Ends the loop with a failure if the conversion never succeeds.
    ASSERT_LT(n, 200);
  }
}

}  // namespace

namespace {

// A hexagonal prism "wheel": hexagon caps as single faces, quad sides, no
// normals, smoothing at 80 degrees, and 16 rotation matrices about z that
// turn it once.
TEST_F(ReadModelBase, WheelConvertsWithFlatCapsSmoothSidesAndItsTurn) {
  const float pi = 3.14159265f;
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "Wheel", nullptr);
  std::vector<float> positions;
  // Positions 0 to 5 lie at z = 1 and 6 to 11 at z = -1, 60 degrees apart, so k and k + 6 are the
  // ends of one side edge.
  for (int level = 0; level < 2; ++level)
    for (int k = 0; k < 6; ++k)
      positions.insert(positions.end(), {std::cos(k * pi / 3), std::sin(k * pi / 3), level == 0 ? 1.0f : -1.0f});
  ReadModelMesh* mesh = Mesh(frame, positions, {}, 6);
  // Without normals the conversion has to compute them, which brings the smoothing angle into
  // play.
  mesh->NormalCount = 0;
  // Makes room for eight faces of up to six corners; the lambda below then sets how many each face
  // really uses.
  ASSERT_EQ(ReadModel_PrepareMeshFaces(model(), mesh, 8, 6), 0);
  auto face = [&](int f, std::vector<int> corners) {
    mesh->Faces[f].CornerCount = static_cast<uint32_t>(corners.size());
    for (size_t c = 0; c < corners.size(); ++c) mesh->Faces[f].PositionIndices[c] = corners[c];
  };
  face(0, {0, 1, 2, 3, 4, 5});    // top, seen from +z counter-clockwise
  // Listed backwards, so that this cap faces -z.
  face(1, {11, 10, 9, 8, 7, 6});  // bottom
  // The remainder closes the ring: for k = 5 the corners are 5, 11, 6 and 0.
  for (int k = 0; k < 6; ++k) face(2 + k, {k, 6 + k, 6 + (k + 1) % 6, (k + 1) % 6});

  ReadModelAnimSet* set = ReadModel_NewAnimSet(model(), "Turn");
  set->TotalTime = 15;
  ReadModelAnim* anim = ReadModel_NewAnim(model(), set);
  anim->FrameIndex = frame->Index;
  ReadModelAnimKeySet* keys = ReadModel_NewAnimKeySet(model(), anim);
  keys->KeyType = 3;
  keys->DataType = 17;
  keys->KeyCount = 16;
  keys->TotalTime = 15;
  // Each key is a 3x3 matrix of nine floats, 36 bytes.
  auto* values = static_cast<float*>(ModelAllocChain_Alloc(16 * 36, &model()->AllocChain, nullptr, 0));
  auto* times = static_cast<float*>(ModelAllocChain_Alloc(16 * 4, &model()->AllocChain, nullptr, 0));
  // Sixteen keys make fifteen steps of 24 degrees, so the last key is the same rotation as the
  // first.
  for (int k = 0; k < 16; ++k) {
    Matrix4F m;
    Mat_MakeRotationZ(&m, 2 * pi * k / 15);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) values[9 * k + 3 * r + c] = m.m[r][c];
    times[k] = static_cast<float>(k);
  }
  keys->Keys = values;
  keys->Times = times;
  // Per key 36 bytes of matrix and 4 of time.
  model()->AnimKeyDataSize = 16 * 40;

  ModelLoadSettings settings = Settings();
  // Neighbouring sides differ by 60 degrees and are smoothed together; a cap and a side differ by
  // 90 and keep their edge.
  settings.SmoothingAngle = 80 * 3.14159265f / 180;
  ModelBaseHandleData* base = Build(settings);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->MeshCount, 1);
  const ModelBaseMesh& out = base->Meshes[0];
  const ModelBaseFrame& wheel = base->Frames[0];
  // Each hexagon gives 4 triangles and each of the six quads gives 2: 8 + 12 = 20.
  ASSERT_EQ(out.FaceFill, 20);
  auto corner = [&](int t, int c) { return wheel.Positions[Vertex(out, out.Faces[t].VertexIndex[c])->PositionIndex].Position; };
  // A cap triangle has one z throughout, while a side triangle has corners at both 1 and -1.
  auto isCap = [&](int t) { return corner(t, 0).z == corner(t, 1).z && corner(t, 1).z == corner(t, 2).z; };
  // Per position the normalised sum of the face normals of the side triangles on it.
  std::vector<Vector3F> smooth(wheel.PositionCount, Vector3F{0, 0, 0});
  for (int t = 0; t < out.FaceFill; ++t) {
    if (isCap(t)) continue;
    Vector3F a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
    double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    for (int k = 0; k < 3; ++k) {
      Vector3F& sum = smooth[Vertex(out, out.Faces[t].VertexIndex[k])->PositionIndex];
      // Each triangle adds a normal of length 1 whatever its area, and a quad with both triangles
      // on a position counts twice there.
      sum.x += static_cast<float>(nx / length);
      sum.y += static_cast<float>(ny / length);
      sum.z += static_cast<float>(nz / length);
    }
  }
  int caps = 0, sides = 0;
  for (int t = 0; t < out.FaceFill; ++t) {
    const bool cap = isCap(t);
    (cap ? caps : sides)++;
    for (int c = 0; c < 3; ++c) {
      const ModelBaseMeshVertex* v = Vertex(out, out.Faces[t].VertexIndex[c]);
      Vector3F n = wheel.Normals[v->NormalIndex].Normal;
      if (cap) {
        EXPECT_NEAR(n.x, 0, 1e-6);
        EXPECT_NEAR(n.y, 0, 1e-6);
        // The caps lie at z = 1 and z = -1, so the corner's z is also the z of the expected
        // normal.
        EXPECT_NEAR(n.z, corner(t, 0).z, 1e-6);
      } else {
        // The sum of several unit normals is not of unit length, so it is divided by its length
        // before the comparison.
        Vector3F e = smooth[v->PositionIndex];
        float length = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
        EXPECT_NEAR(n.x, e.x / length, 1e-5);
        EXPECT_NEAR(n.y, e.y / length, 1e-5);
        EXPECT_NEAR(n.z, e.z / length, 1e-5);
      }
    }
  }
  EXPECT_EQ(caps, 8);
  EXPECT_EQ(sides, 12);

  // The turn: the rotation about z, played by interpolating its keys, equals
  // the rotation by 2 pi t / 15 at 60 times.
  const ModelBaseAnimKeySet* spin = nullptr;
  // The matrix keys come out as angle keys, and the set with data type 3 holds the turn about z.
  for (int k = 0; k < base->AnimKeySetCount; ++k)
    if (base->AnimKeySets[k].DataType == 3) spin = &base->AnimKeySets[k];
  ASSERT_NE(spin, nullptr);
  ASSERT_EQ(spin->Type, 5);
  const float* angle = static_cast<const float*>(spin->KeyValues);
  // Steps 0 and 59 fall on the times 0 and 15, so both ends of the animation are tested too.
  for (int step = 0; step < 60; ++step) {
    float t = 15.0f * step / 59;
    int i = 0;
    float f;
    // The keys may come with a list of times or with a start and a fixed step; both forms are
    // played here.
    if (spin->TimeType == 1) {
      while (i + 1 < spin->KeyCount - 1 && spin->KeyTimes[i + 1] <= t) ++i;
      f = (t - spin->KeyTimes[i]) / (spin->KeyTimes[i + 1] - spin->KeyTimes[i]);
    } else {
      // The limit keeps i + 1 a valid key: with a step of 1, t = 15 gives i = 14 and f = 1 instead
      // of i = 15.
      i = std::min(static_cast<int>((t - spin->StartTime) / spin->UnitTime), spin->KeyCount - 2);
      f = (t - spin->StartTime - i * spin->UnitTime) / spin->UnitTime;
    }
    // Plain interpolation works only if the angles run on without a jump; a wrap from pi to -pi
    // between two keys would turn the wheel backwards through that step.
    float z = angle[i] + (angle[i + 1] - angle[i]) * f;
    Matrix4F played, expected;
    Mat_MakeRotationZ(&played, z);
    Mat_MakeRotationZ(&expected, 2 * pi * t / 15);
    // Compared as matrices, so angles that differ by whole turns count as equal.
    EXPECT_TRUE(Matrix_RotationNearlyEqual(&played, &expected, 1e-5f)) << t;
  }
  EXPECT_EQ(base->Anims[0].FrameIndex, 0);
}

}  // namespace
