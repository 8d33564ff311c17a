// Frame queries and settings, searches by name, shapes and triangle lists,
// and the model-wide draw settings, on models read from images of the
// test-side writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ModelMv1Fixtures.h"

namespace {

using Frames = mv1test::Mv1Env;

// Frame numbers follow the tree of the fixture: 0 root, 1 arm, 2 hand and 3 prop, so 4 is the
// first index past the end. Both handle kinds are integers, and each query has to reject the wrong
// kind as well as a bad index.
TEST_F(Frames, QueriesAnswerFromTheBaseFrames) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  EXPECT_EQ(MV1_GetFrameCount(model), 4);
  EXPECT_EQ(MV1_GetFrameCount(base), -1);
  EXPECT_STREQ(MV1_GetFrameName(model, 2), "hand");
  EXPECT_EQ(std::u16string(MV1_GetFrameNameW(model, 1)), u"arm");
  EXPECT_EQ(MV1_GetFrameName(model, 4), nullptr);
  char narrow[16] = {};
  // A null destination only asks for the length. The 4 counts the letters of "prop" without the
  // terminator, so a caller sizing a buffer from it has to add one.
  EXPECT_EQ(MV1_CopyFrameName(model, 3, nullptr), 4);
  EXPECT_EQ(MV1_CopyFrameName(model, 3, narrow), 4);
  EXPECT_STREQ(narrow, "prop");
  WCHAR wide[16] = {};
  EXPECT_EQ(MV1_CopyFrameNameW(model, 0, wide), 4);
  EXPECT_EQ(std::u16string(wide), u"root");
  EXPECT_EQ(MV1_CopyFrameNameW(model, -1, wide), -1);

  // Parents: -2 for top frames, -1 past the end.
  const int parents[] = {-2, 0, 1, -2};
  // The two negative answers mean different things: -2 is a valid frame without a parent, -1 a
  // failed call. Code that climbs the tree has to stop on both.
  for (int f = 0; f < 4; f++) EXPECT_EQ(MV1_GetFrameParent(model, f), parents[f]) << f;
  EXPECT_EQ(MV1_GetFrameParent(model, 4), -1);

  // The hand holds mesh 0, the prop mesh 1 (model-wide numbering).
  EXPECT_EQ(MV1_GetFrameMeshCount(model, 0), 0);
  EXPECT_EQ(MV1_GetFrameMeshCount(model, 3), 1);
  EXPECT_EQ(MV1_GetFrameMesh(model, 2, 0), 0);
  EXPECT_EQ(MV1_GetFrameMesh(model, 3, 0), 1);
  EXPECT_EQ(MV1_GetFrameMesh(model, 3, 1), -1);
  EXPECT_EQ(MV1_GetFrameMesh(model, 3, -1), -1);
  EXPECT_EQ(MV1_GetLightCount(model), 0);
  EXPECT_EQ(MV1_GetLightCount(-1), -1);

  // The prop's box in its own space: (0,0,0), (2,0,0), (0,2,0).
  Vector3F mx = MV1_GetFrameMaxVertexLocalPosition(model, 3);
  Vector3F mn = MV1_GetFrameMinVertexLocalPosition(model, 3);
  EXPECT_EQ(mx.x, 2.0f);
  EXPECT_EQ(mx.y, 2.0f);
  EXPECT_EQ(mx.z, 0.0f);
  EXPECT_EQ(mn.x, 0.0f);
  EXPECT_EQ(MV1_GetFrameMaxVertexLocalPositionD(model, 3).y, 2.0);
  // A failed box query has no error value. Frame 9 reads as x = 0, which is also the prop's real
  // minimum x, so a caller has to check the frame index beforehand.
  EXPECT_EQ(MV1_GetFrameMinVertexLocalPositionD(model, 9).x, 0.0);
  EXPECT_EQ(MV1_GetFrameMaxVertexLocalPosition(-1, 0).x, 0.0f);
}

TEST_F(Frames, VisibilityOpacityAndDefaultVisibility) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // Only the low byte is stored: 256 is 0x100, whose low byte is 0, so this call hides the frame.
  // The 2 below fits in the byte and comes back as 2, not reduced to 1.
  EXPECT_EQ(MV1_SetFrameVisible(model, 1, 256), 0);
  EXPECT_EQ(MV1_GetFrameVisible(model, 1), 0);
  EXPECT_EQ(MV1_SetFrameVisible(model, 1, 2), 0);
  EXPECT_EQ(MV1_GetFrameVisible(model, 1), 2);
  // The frame setter keeps rates above 1 as given, whereas the model-wide MV1_SetOpacityRate
  // clamps 1.5 to 1.
  EXPECT_EQ(MV1_SetFrameOpacityRate(model, 1, 1.5f), 0);
  EXPECT_EQ(MV1_GetFrameOpacityRate(model, 1), 1.5f);
  // -0.0 over 0.0 is a change (bit comparison): it flushes.
  ASSERT_EQ(MV1_SetFrameOpacityRate(model, 1, 0.0f), 0);
  int flushes = ModelTest_DrawStateFlushCount();
  EXPECT_EQ(MV1_SetFrameOpacityRate(model, 1, -0.0f), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
  // The stored value now has the same bits, so the count stays where the first -0.0 left it.
  EXPECT_EQ(MV1_SetFrameOpacityRate(model, 1, -0.0f), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);

  // The default visibility reaches only models made afterwards.
  flushes = ModelTest_DrawStateFlushCount();
  // The call takes a model handle but leaves that model's own frame at 1. The value shows up in
  // the next model made from the same base, and the change still costs one flush.
  EXPECT_EQ(MV1_SetFrameDefaultVisible(model, 3, 0), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
  EXPECT_EQ(MV1_SetFrameDefaultVisible(model, 3, 0), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
  EXPECT_EQ(MV1_GetFrameVisible(model, 3), 1);
  int later = MakeModelOf(base);
  ASSERT_GE(later, 0);
  EXPECT_EQ(MV1_GetFrameVisible(later, 3), 0);
  EXPECT_EQ(MV1_SetFrameDefaultVisible(model, 9, 1), -1);
}

TEST_F(Frames, SemiTransparencyFollowsTheSubtreeAndDropsUpward) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  // Nothing is semi-transparent; the root has no mesh but a child that has one.
  for (int f = 0; f < 4; f++) EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, f), 0) << f;
  // This query and the loop above also fill the caches. Without them the Valid flags checked below
  // could be 0 from the start, and the test would not show that the setter dropped them.
  ASSERT_EQ(MV1_GetSemiTransparencyState(model), 0);
  ASSERT_EQ(MV1_SetFrameDiffuseColorScale(model, 2, ColorF{1, 1, 1, 0.5f}), 0);
  EXPECT_EQ(m->Frames[2].SemiTransparencyValid, 0);
  EXPECT_EQ(m->Frames[1].SemiTransparencyValid, 0);
  EXPECT_EQ(m->Frames[0].SemiTransparencyValid, 0);
  // The prop is a top frame of its own and not an ancestor of the hand, so its cached answer
  // survives. Only the path hand, arm, root and the model itself are dropped.
  EXPECT_EQ(m->Frames[3].SemiTransparencyValid, 1);
  EXPECT_EQ(m->SemiTransparencyValid, 0);
  // The root has no mesh; its 1 comes from the hand two levels below, whose scale alpha is now
  // 0.5.
  EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 0), 1);
  EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 3), 0);
  EXPECT_EQ(MV1_GetSemiTransparencyState(model), 1);
  EXPECT_EQ(MV1_GetFrameSemiTransparencyState(model, 4), -1);
}

// (u, v, 1, 0) through the stored transform.
void TransformUv(const Matrix4F& m, float u, float v, float* ou, float* ov) {
  *ou = u * m.m[0][0] + v * m.m[1][0] + m.m[2][0];
  *ov = u * m.m[0][1] + v * m.m[1][1] + m.m[2][1];
}

// The reference is worked out step by step in double precision instead of by building a second
// matrix, so a wrong order of multiplication in the setter cannot be repeated here.
TEST_F(Frames, TextureTransformRotatesAboutTheCentreThenTranslatesThenScales) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelFrame& frame = Model(model)->Frames[2];

  int flushes = ModelTest_DrawStateFlushCount();
  // A centre of 0.5, 0.5 has no effect without a rotation, so these arguments describe the
  // identity. The frame already holds that, hence no used flag and no flush.
  EXPECT_EQ(MV1_SetFrameTextureAddressTransform(model, 2, 0, 0, 1, 1, 0.5f, 0.5f, 0), 0);
  EXPECT_EQ(frame.TextureAddressTransformUsed, 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(frame.TextureAddressTransform.m[r][c], r == c ? 1.0f : 0.0f);

  struct Row {
    float tu, tv, su, sv, cu, cv, r;
  };
  // Row one tells the order of steps apart: u = 0.3 gives (0.3 + 0.25) * 2 = 1.1, while scaling
  // first would give 0.85. In row two the point (1, 0) lies (0.5, -0.5) from the centre, turns to
  // (0.5, 0.5) and lands on (1, 1).
  const Row rows[] = {
      {0.25f, 0, 2, 1, 0, 0, 0},                    // u doubled after the translation
      {0, 0, 1, 1, 0.5f, 0.5f, 1.5707963f},         // a quarter turn about the centre
      {0.125f, -0.25f, 0.5f, 3, 0.25f, 0.75f, 0.3f},  // all three
  };
  // The three probes do not lie on one line, so agreement at all of them fixes the whole affine
  // map: both axes and the translation.
  const float probes[][2] = {{0, 0}, {1, 0}, {0.3f, 0.7f}};
  for (const Row& row : rows) {
    // Each row differs from the one stored before it, so each has to cause exactly one flush.
    flushes = ModelTest_DrawStateFlushCount();
    ASSERT_EQ(MV1_SetFrameTextureAddressTransform(model, 2, row.tu, row.tv, row.su, row.sv, row.cu, row.cv, row.r), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
    EXPECT_EQ(frame.TextureAddressTransformUsed, 1);
    for (const auto& p : probes) {
      // Rotation about the centre (+u toward +v), translation, scale.
      const double c = std::cos(double(row.r)), s = std::sin(double(row.r));
      const double du = p[0] - row.cu, dv = p[1] - row.cv;
      double u = du * c - dv * s + row.cu, v = du * s + dv * c + row.cv;
      u = (u + row.tu) * row.su;
      v = (v + row.tv) * row.sv;
      float gu, gv;
      TransformUv(frame.TextureAddressTransform, p[0], p[1], &gu, &gv);
      EXPECT_NEAR(gu, u, 1e-5);
      EXPECT_NEAR(gv, v, 1e-5);
    }
  }
  Matrix4F given = Mat_Identity();
  // Element [3][3] takes no part in TransformUv. Reading 7 back shows that the matrix is stored as
  // given, and the later 1 shows that the reset restores the identity instead of only clearing the
  // flag.
  given.m[3][3] = 7;
  flushes = ModelTest_DrawStateFlushCount();
  EXPECT_EQ(MV1_SetFrameTextureAddressTransformMatrix(model, 2, given), 0);
  EXPECT_EQ(frame.TextureAddressTransform.m[3][3], 7.0f);
  EXPECT_EQ(MV1_ResetFrameTextureAddressTransform(model, 2), 0);
  // One flush belongs to the matrix setter and one to the reset. The second reset below finds
  // nothing to change and adds none.
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 2);
  EXPECT_EQ(frame.TextureAddressTransformUsed, 0);
  EXPECT_EQ(frame.TextureAddressTransform.m[3][3], 1.0f);
  EXPECT_EQ(MV1_ResetFrameTextureAddressTransform(model, 2), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 2);
  EXPECT_EQ(MV1_SetFrameTextureAddressTransformMatrix(model, 4, given), -1);
}

// Searches return -2 when the name is not found and -1 when the call itself is invalid: a null
// name, a bad parent or the wrong kind of handle. Matching is case-sensitive.
TEST_F(Frames, SearchesByName) {
  mv1w::Model d = mv1test::ShapesAndPhysicsModel();
  d.frames.resize(6);
  d.frames[4].name = "hand";  // a second top frame named like a grandchild of the root
  // A long name, to show that nothing is cut off in storage or comparison: 600 characters match,
  // while the 599-character prefix does not.
  d.frames[5].name = std::string(600, 'x');
  int base = Read(d);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  EXPECT_EQ(MV1_SearchFrame(model, "hand"), 2);  // the lower of two
  EXPECT_EQ(MV1_SearchFrame(model, "Hand"), -2);
  EXPECT_EQ(MV1_SearchFrameW(model, u"prop"), 3);
  // The length limits the search text, not the frame name: the first 4 characters of "propeller"
  // have to equal a whole name, which gives "prop".
  EXPECT_EQ(MV1_SearchFrameWithLength(model, "propeller", 4), 3);
  EXPECT_EQ(MV1_SearchFrame(model, std::string(600, 'x').c_str()), 5);
  EXPECT_EQ(MV1_SearchFrame(model, std::string(599, 'x').c_str()), -2);
  EXPECT_EQ(MV1_SearchFrame(model, nullptr), -1);
  EXPECT_EQ(MV1_SearchFrame(base, "hand"), -1);

  struct Row {
    int parent;
    const char16_t* name;
    int expected;
  };
  // Parent -1 searches the top frames alone, so "arm" is not found and "hand" gives 4 although
  // frame 2 has the same name. A real parent searches its whole subtree, as root finds the hand at
  // 2, but not itself, as the hand does not find "hand". With six frames, parent 6 is one past the
  // end.
  const Row rows[] = {
      {-1, u"root", 0}, {-1, u"prop", 3}, {-1, u"arm", -2}, {-1, u"hand", 4},
      {0, u"arm", 1},   {0, u"hand", 2},  {0, u"prop", -2}, {1, u"root", -2},
      {2, u"hand", -2}, {-2, u"arm", -1}, {6, u"arm", -1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(MV1_SearchFrameChildW(model, row.parent, reinterpret_cast<const WCHAR*>(row.name)), row.expected)
        << row.parent;
  EXPECT_EQ(MV1_SearchFrameChild(model, 0, "hand"), 2);
  EXPECT_EQ(MV1_SearchFrameChildWithLength(model, 0, "armour", 3), 1);

  EXPECT_EQ(MV1_SearchShape(model, "smile"), 0);
  EXPECT_EQ(MV1_SearchShapeWithLength(model, "smiles", 5), 0);
  EXPECT_EQ(MV1_SearchShape(model, "frown"), -2);
  EXPECT_EQ(MV1_SearchShapeBaseW(base, u"smile"), 0);
  EXPECT_EQ(MV1_SearchShape(-1, "smile"), -1);
  EXPECT_EQ(MV1_SearchShape(model, nullptr), -1);
}

TEST_F(Frames, ShapeRatesAndTargets) {
  int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  EXPECT_EQ(MV1_GetShapeCount(model), 1);
  EXPECT_EQ(MV1_GetShapeCountBase(base), 1);
  EXPECT_STREQ(MV1_GetShapeName(model, 0), "smile");
  EXPECT_EQ(std::u16string(MV1_GetShapeNameBaseW(base, 0)), u"smile");
  EXPECT_EQ(MV1_GetShapeName(model, 1), nullptr);
  EXPECT_EQ(MV1_GetShapeTargetMeshCount(model, 0), 1);
  EXPECT_EQ(MV1_GetShapeTargetMesh(model, 0, 0), 1);
  EXPECT_EQ(MV1_GetShapeTargetMesh(model, 0, 1), -1);

  struct Row {
    float rate;
    int type;
    float applied;
  };
  // The rate and the applied rate are separate values: with type 2 the stored 0.5 still reads
  // back, but 0 is applied. Negative rates pass through unclamped.
  const Row rows[] = {{0.5f, 1, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 2, 0.0f}, {-0.25f, 0, -0.25f}};
  for (const Row& row : rows) {
    ASSERT_EQ(MV1_SetShapeRate(model, 0, row.rate, row.type), 0);
    EXPECT_EQ(MV1_GetShapeRate(model, 0), row.rate);
    EXPECT_EQ(MV1_GetShapeApplyRate(model, 0), row.applied) << row.type;
  }
  // A difference below 1e-7 with the same type marks nothing.
  ASSERT_EQ(MV1_SetShapeRate(model, 0, 0.5f, 1), 0);
  // The flags are cleared by hand because the setter above may have raised them; from here on a 1
  // can only come from the calls under test.
  m->ShapeChanged = 0;
  m->Frames[3].ShapeChanged = 0;
  // Floats just above 0.5 are about 6e-8 apart, so the sum rounds to the next float. The new rate
  // really differs from the stored one, and it is the tolerance that keeps the flags at 0.
  EXPECT_EQ(MV1_SetShapeRate(model, 0, 0.5f + 5e-8f, 1), 0);
  EXPECT_EQ(m->ShapeChanged, 0);
  // The type alone changes here, from 1 to 0, and the applied rate stays 0.5. That is still a
  // change, and it marks the model and the prop, the frame that holds the target mesh.
  EXPECT_EQ(MV1_SetShapeRate(model, 0, 0.5f, 0), 0);
  EXPECT_EQ(m->ShapeChanged, 1);
  EXPECT_EQ(m->Frames[3].ShapeChanged, 1);
  EXPECT_EQ(MV1_SetShapeRate(model, 1, 0.5f, 0), -1);
  EXPECT_EQ(MV1_GetShapeApplyRate(model, -1), -1.0f);
}

TEST_F(Frames, TriangleListQueries) {
  mv1w::Model d = mv1test::SkinnedModel();
  // Three triangles over the same three vertices, each starting at a different one, so a wrong
  // polygon offset shows up in the first position returned.
  d.meshes[1].lists[0].indices = {0, 1, 2, 1, 2, 0, 2, 0, 1};
  int base = Read(d);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  EXPECT_EQ(MV1_GetTriangleListCount(model), 2);
  EXPECT_EQ(MV1_GetTriangleListPolygonCount(model, 0), 2);
  EXPECT_EQ(MV1_GetTriangleListPolygonCount(model, 1), 3);
  EXPECT_EQ(MV1_GetTriangleListVertexCount(model, 0), 4);
  EXPECT_EQ(MV1_GetTriangleListVertexType(model, 0), 1);
  EXPECT_EQ(MV1_GetTriangleListVertexType(model, 1), 0);
  EXPECT_EQ(MV1_GetTriangleListMaterial(model, 1), 0);
  EXPECT_EQ(MV1_GetTriangleListBoneFrameCount(model, 0), 2);
  // The last argument is a slot within the list and the answer is a frame index: slots 0 and 1 are
  // the root and the arm, and slot 2 is past the count of 2.
  EXPECT_EQ(MV1_GetTriangleListBoneFrame(model, 0, 0), 0);
  EXPECT_EQ(MV1_GetTriangleListBoneFrame(model, 0, 1), 1);
  EXPECT_EQ(MV1_GetTriangleListBoneFrame(model, 0, 2), -1);
  EXPECT_EQ(MV1_GetTriangleListCount(base), -1);

  // The skinned list's polygon 1 is (0, 2, 3): bind-pose positions.
  Vector3F p[3];
  float weights[12];
  // No real weight is -7, so any entry still holding it was not written. The array has four
  // weights for each of the three corners.
  for (float& w : weights) w = -7;
  EXPECT_EQ(MV1_GetTriangleListPolygonVertexPositions(model, 0, 1, p, weights), 3);
  const float expected[3][3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(p[i].x, expected[i][0]);
    EXPECT_EQ(p[i].y, expected[i][1]);
    EXPECT_EQ(p[i].z, expected[i][2]);
    const float sum = weights[4 * i] + weights[4 * i + 1] + weights[4 * i + 2] + weights[4 * i + 3];
    EXPECT_NEAR(sum, 1.0f, 1e-5f) << i;
  }
  EXPECT_EQ(weights[0], 1.0f);  // vertex 0: one bone, code 255
  // Both output arrays are optional, and the return value is still the three corners.
  EXPECT_EQ(MV1_GetTriangleListPolygonVertexPositions(model, 0, 0, nullptr, nullptr), 3);
  // Rigid lists leave the weights alone; polygon 2 is the last of nine indices.
  for (float& w : weights) w = -7;
  // Polygon 2 starts at index 2 * 3 = 6, where the list reads 2, 0, 1, so the first corner is
  // vertex 2.
  EXPECT_EQ(MV1_GetTriangleListPolygonVertexPositions(model, 1, 2, p, weights), 3);
  EXPECT_EQ(p[0].x, 0.0f);
  EXPECT_EQ(p[0].y, 2.0f);  // index 2 of the prop: (0, 2, 0)
  for (float w : weights) EXPECT_EQ(w, -7.0f);
  // Polygon 3 would need indices 9 to 11, but the list has nine.
  EXPECT_EQ(MV1_GetTriangleListPolygonVertexPositions(model, 1, 3, p, nullptr), -1);
}

// Converts a stored slot to a Matrix4F, so that the expected product can be written as a plain
// row-by-column sum.
Matrix4F FromSlot(const ModelMatrixSlot& slot) {
  Matrix4F m;
  Matrix34T_ToMatrix(&m, &slot);
  return m;
}

TEST_F(Frames, TriangleListMatricesAreBoneOffsetThenFrameWorld) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  ModelBaseHandleData* b = Base(base);
  const ModelBaseFrame& hand = b->Frames[2];
  for (int n = 0; n < 2; n++) {
    const Matrix4F got = MV1_GetTriangleListLocalWorldMatrix(model, 0, n);
    // Two lookups lead to the bone: UseBone turns the list's slot number into an index into the
    // frame's UseSkinBones, and the bone then names the frame whose world matrix moves it.
    const ModelBaseSkinBone* bone = hand.UseSkinBones[b->TriangleLists[0].UseBone[n]];
    ModelMatrixSlot offset;
    // The bone supplies only the F part, while FromSlot takes a whole slot, so the slot is cleared
    // first to leave nothing in it undefined.
    std::memset(&offset, 0, sizeof(offset));
    offset.F = bone->ModelLocalMatrix;
    const Matrix4F world = FromSlot(m->Frames[bone->BoneFrame].WorldMatrix);
    const Matrix4F local = FromSlot(offset);
    // The offset stands on the left, so it is applied before the frame's world matrix. Only the
    // first three columns are compared.
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) {
        float e = 0;
        for (int k = 0; k < 4; k++) e += local.m[r][k] * world.m[k][c];
        EXPECT_NEAR(got.m[r][c], e, 1e-4f) << n << " " << r << " " << c;
      }
  }
  // Past the used count: the zero matrix.
  const Matrix4F none = MV1_GetTriangleListLocalWorldMatrix(model, 0, 2);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(none.m[r][c], 0.0f);
  // A missing list also gives 0 at [3][3], where an identity would have 1, so a caller can tell
  // failure from an unmoved bone.
  EXPECT_EQ(MV1_GetTriangleListLocalWorldMatrix(model, 5, 0).m[3][3], 0.0f);
}

TEST_F(Frames, ModelWideSettings) {
  int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  EXPECT_EQ(MV1_GetMeshCategoryVisible(model, 0), 1);
  EXPECT_EQ(MV1_GetMeshCategoryVisible(model, 1), 1);
  // There are three categories, and the last one starts hidden. The table below relies on this:
  // setting category 2 has to be a change.
  EXPECT_EQ(MV1_GetMeshCategoryVisible(model, 2), 0);
  EXPECT_EQ(MV1_GetMeshCategoryVisible(model, 3), -1);
  EXPECT_EQ(MV1_SetMeshCategoryVisible(model, 3, 1), -1);
  EXPECT_EQ(MV1_SetMeshCategoryVisible(model, -1, 1), -1);

  struct Row {
    const char* name;
    std::function<int(int)> set;
    // Reads the setting back, from the field or through its getter. The lambdas capture model and
    // m by reference, so they are valid only inside this test.
    std::function<int()> stored;
    int value, expected;
  };
  // The first value in each row has to differ from the model's initial setting, or the first call
  // would not flush. On/off settings are reduced to 0 or 1 (2, 5 and 9 all become 1), while the
  // others are kept as given, including the bias of -3.
  const Row rows[] = {
      {"z buffer", [&](int v) { return MV1_SetUseZBuffer(model, v); }, [&] { return m->UseZBuffer; }, 2, 2},
      {"z write", [&](int v) { return MV1_SetWriteZBuffer(model, v); }, [&] { return m->WriteZBuffer; }, 0, 0},
      {"z compare", [&](int v) { return MV1_SetZBufferCompareType(model, v); },
       [&] { return m->ZBufferCompareType; }, 7, 7},
      {"z bias", [&](int v) { return MV1_SetZBias(model, v); }, [&] { return m->ZBias; }, -3, -3},
      {"wire frame", [&](int v) { return MV1_SetWireFrameDraw(model, v); }, [&] { return int(m->WireFrame); }, 2, 1},
      {"anisotropy", [&](int v) { return MV1_SetMaxAnisotropy(model, v); }, [&] { return m->MaxAnisotropy; }, 4, 4},
      {"premultiplied", [&](int v) { return MV1_SetUsePremultipliedAlpha(model, v); },
       [&] { return MV1_GetUsePremultipliedAlpha(model); }, 5, 1},
      {"category 2", [&](int v) { return MV1_SetMeshCategoryVisible(model, 2, v); },
       [&] { return MV1_GetMeshCategoryVisible(model, 2); }, 9, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int flushes = ModelTest_DrawStateFlushCount();
    EXPECT_EQ(row.set(row.value), 0);
    EXPECT_EQ(row.stored(), row.expected);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
    // The comparison has to use the reduced value. Checking the raw 9 against the stored 1 would
    // see a change on each call and flush again.
    EXPECT_EQ(row.set(row.value), 0);
    EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
  }
  EXPECT_EQ(MV1_SetUseZBuffer(-1, 1), -1);
  EXPECT_EQ(MV1_GetUsePremultipliedAlpha(base), -1);

  // Shapes off: the model and every frame except those whose first mesh has
  // no shapes are asked to recompute.
  m->ShapeChanged = 0;
  for (int f = 0; f < 4; f++) m->Frames[f].ShapeChanged = 0;
  EXPECT_EQ(MV1_SetUseShapes(model, 0), 0);
  EXPECT_EQ(m->ShapesOff, 1);
  EXPECT_EQ(m->ShapeChanged, 1);
  const int changed[] = {1, 1, 0, 1};  // the hand's mesh has no shapes
  // The root and the arm hold no mesh, so the exception for a first mesh without shapes does not
  // apply to them and they are marked too.
  for (int f = 0; f < 4; f++) EXPECT_EQ(m->Frames[f].ShapeChanged, changed[f]) << f;
  m->ShapeChanged = 0;
  EXPECT_EQ(MV1_SetUseShapes(model, 0), 0);
  EXPECT_EQ(m->ShapeChanged, 0);

  // The model-wide setter writes through to the meshes, so the result is read back per mesh.
  EXPECT_EQ(MV1_SetUseVertexDiffuseColor(model, 1), 0);
  EXPECT_EQ(MV1_GetMeshUseVertexDiffuseColor(model, 0), 1);
  EXPECT_EQ(MV1_GetMeshUseVertexDiffuseColor(model, 1), 1);
  EXPECT_EQ(MV1_SetUseVertexSpecularColor(model, 1), 0);
  EXPECT_EQ(MV1_GetMeshUseVertexSpecularColor(model, 1), 1);
  EXPECT_EQ(MV1_SetUseVertexSpecularColor(-1, 1), -1);

  // These two settings live in the global ModelSystem, not in a model, so they would outlast this
  // one. They are put back to 0 at the end, and the checks in between are EXPECTs, which do not
  // leave the test early and skip that step.
  EXPECT_EQ(MV1_SetUseUserShader(1), 0);
  EXPECT_EQ(ModelSystem.UseUserShader, 1);
  EXPECT_EQ(MV1_SetDrawShaderMode(1), 0);
  EXPECT_EQ(ModelSystem.DrawShaderMode, 1);
  MV1_SetUseUserShader(0);
  MV1_SetDrawShaderMode(0);
}

}  // namespace
