// Model instances of MV1 bases: the frames' world matrices against a
// reference computed here with the double 4x4 math (six rotation orders,
// pre- and post-rotation, scale, ignore-parent), skin-bone matrices, the
// double-precision switch, the blend of animation states filled in by hand,
// the local-matrix builder, the base set-up's edge cases, tangents, the
// bounding box, and models made and deleted in every order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvModelBackend.h"
#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;
using Instance = mv1test::Mv1Env;

// The list is a function-local static because the back-end call hook is a captureless lambda,
// which cannot carry a reference to a test's own vector. It outlives each test, so a test that
// uses it clears it first.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// ---------------------------------------------------------------- reference math (double, row vectors)

Matrix4D Euler(mv1w::V3 v, int order, bool inverse = false) {
  const double angles[3] = {v.x, v.y, v.z};
  return mv1test::EulerD(angles, order, inverse);
}
// Vectors are rows, so the product is read from left to right: scale, pre-rotation, rotation,
// inverse post-rotation, translation. Flag bit 4 switches the pre-rotation on and bit 8 the
// post-rotation; without its bit the stored angles are ignored. The key-value builder tested
// further down is expected to multiply its rotations in the opposite order, so the two references
// are not interchangeable.
Matrix4D RestLocal(const mv1w::Frame& f) {
  Matrix4D m;
  Mat_MakeScalingD(&m, f.scale.x, f.scale.y, f.scale.z);
  if (f.flags & 4) m = Mat_ProductD(m, Euler(f.pre, f.order));
  m = Mat_ProductD(m, Euler(f.rotate, f.order));
  if (f.flags & 8) m = Mat_ProductD(m, Euler(f.post, f.order, true));
  Matrix4D t;
  Mat_MakeTranslationD(&t, f.translate.x, f.translate.y, f.translate.z);
  return Mat_ProductD(m, t);
}
// One pass is enough only because a parent is listed before its children: worlds[f.parent] must
// already have been pushed. A root, or a frame with flag bit 2 (ignore parent), is multiplied by
// the model matrix instead. In Chain, frame 3 names frame 2 as its parent but has bit 2, so its
// result is its own local matrix times the model matrix.
std::vector<Matrix4D> ReferenceWorlds(const mv1w::Model& m, const Matrix4D& modelMatrix) {
  std::vector<Matrix4D> worlds;
  for (const mv1w::Frame& f : m.frames) {
    const bool ownParent = f.parent >= 0 && !(f.flags & 2);
    worlds.push_back(Mat_ProductD(RestLocal(f), ownParent ? worlds[f.parent] : modelMatrix));
  }
  return worlds;
}
// Row-vector 4x4 from a three-row matrix.
Matrix4D From34(const Matrix34T& s) {
  // The three-row form stores a column-vector matrix, so the rotation part is transposed on the
  // way: s.m[0][1] lands in m.m[1][0], and the translation in column 3 moves to row 3. The
  // identity supplies the last column 0, 0, 0, 1.
  Matrix4D m = Mat_IdentityD();
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) m.m[c][r] = s.m[r][c];
    m.m[3][r] = s.m[r][3];
  }
  return m;
}
// Compares a three-row slot with a 4x4 reference, transposing the indices as From34 does. The
// allowance is absolute near zero and relative for large values: with tolerance 1e-5 an expected 7
// may be off by 8e-5. The flag dbl must match the precision the model was computed in, since it
// selects which member of the slot is read.
void ExpectSlotNear(const ModelMatrixSlot& slot, const Matrix4D& expected, double tolerance, bool dbl = false) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) {
      const double want = c < 3 ? expected.m[c][r] : expected.m[3][r];
      const double got = dbl ? slot.D.m[r][c] : slot.F.m[r][c];
      EXPECT_NEAR(got, want, tolerance * (1 + std::fabs(want))) << "element " << r << "," << c;
    }
  }
}

// A three-level chain with the order given, pre-rotation on the second
// level, post-rotation on the third, scales, and a fourth frame under the
// third that ignores its parents.
mv1w::Model Chain(int order) {
  mv1w::Model m;
  m.frames.resize(4);
  m.frames[0].name = "a";
  m.frames[0].order = order;
  m.frames[0].rotate = V(0.3f, -0.7f, 1.1f);
  m.frames[0].translate = V(1, -2, 3);
  m.frames[1].name = "b";
  m.frames[1].parent = 0;
  m.frames[1].order = order;
  m.frames[1].rotate = V(-0.4f, 0.9f, 0.2f);
  m.frames[1].translate = V(0, 4, 0);
  m.frames[1].flags = 1 | 4;
  m.frames[1].pre = V(0.5f, 0.25f, -0.75f);
  m.frames[2].name = "c";
  m.frames[2].parent = 1;
  m.frames[2].order = order;
  m.frames[2].rotate = V(1.3f, 0.1f, -0.6f);
  m.frames[2].translate = V(2, 0, -1);
  // The uneven scale matters: a uniform scale commutes with every rotation, so a wrong order of
  // scale and rotation would go unnoticed.
  m.frames[2].scale = V(1.5f, 0.5f, 2.0f);
  m.frames[2].flags = 1 | 4 | 8;
  m.frames[2].pre = V(-0.2f, 0.3f, 0.4f);
  m.frames[2].post = V(0.6f, -0.5f, 0.1f);
  m.frames[3].name = "d";
  m.frames[3].parent = 2;
  m.frames[3].order = order;
  m.frames[3].rotate = V(0.2f, 0.2f, 0.2f);
  m.frames[3].translate = V(0, 0, 7);
  // The parent stays set to 2 while bit 2 tells the model to ignore it, so a world matrix that
  // still followed the chain would differ from the reference.
  m.frames[3].flags = 1 | 2;
  return m;
}

// Making the model already computes its matrices, so they are compared without a refresh, and the
// up-to-date flag and the change bits must show that nothing is pending. The base is never
// discarded here: its reference count falls to zero with the only model, and its handle dies with
// it.
TEST_F(Instance, WorldMatricesMatchTheReferenceInEveryRotationOrder) {
  for (int order = 0; order < 6; order++) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    mv1w::Model desc = Chain(order);
    int base = Read(desc);
    ASSERT_GE(base, 0);
    int model = MakeModelOf(base);
    ASSERT_GE(model, 0);
    ModelHandleData* md = Model(model);
    const std::vector<Matrix4D> expected = ReferenceWorlds(desc, Mat_IdentityD());
    for (int f = 0; f < 4; f++) {
      SCOPED_TRACE(f);
      ExpectSlotNear(md->Frames[f].WorldMatrix, expected[f], 1e-5);
    }
    EXPECT_EQ(md->MatricesUpToDate, 1);
    EXPECT_EQ(md->MatrixChangeBits[0], 0u);
    EXPECT_EQ(MV1_DeleteModel(model), 0);
    EXPECT_EQ(LookupHandle(base), nullptr) << "the base went with its only model";
  }
}

// A skin-bone matrix is the bone's offset matrix followed by the world matrix of the frame it is
// tied to. The offset takes a point into the bone's space first, so swapping the factors would
// give other results as soon as the frame rotates.
TEST_F(Instance, SkinBoneMatricesFollowTheirFrames) {
  mv1w::Model desc = mv1test::SkinnedModel();
  int base = Read(desc);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* md = Model(model);
  const std::vector<Matrix4D> worlds = ReferenceWorlds(desc, Mat_IdentityD());
  for (int b = 0; b < 2; b++) {
    SCOPED_TRACE(b);
    const mv1w::SkinBone& bone = desc.skinBones[b];
    Matrix34T offset;
    std::memcpy(&offset, bone.matrix, sizeof(offset));
    ExpectSlotNear(md->SkinBoneMatrices[b], Mat_ProductD(From34(offset), worlds[bone.frame]), 1e-5);
  }
  // The frames' pointers reach the bones they use.
  EXPECT_EQ(md->Frames[2].SkinBoneMatrixPointers[1], &md->SkinBoneMatrices[1]);
  MV1_DeleteModel(model);
}

TEST_F(Instance, DoubleMatricesKeepLargePositions) {
  // The switch is global, so it is set before the base and the model are made and put back to 0 at
  // the end for the tests that run on float matrices.
  GraphicsSystem.modelMatrixDouble = 1;
  mv1w::Model desc = Chain(2);
  int base = Read(desc);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* md = Model(model);
  md->Position = Vector3D{1e9 + 0.25, -3.0, 0.5};
  // Writing Position directly bypasses whatever would announce the change. The flag has to be
  // cleared, or the refresh returns at once, and the change bits have to be set, or no frame is
  // recomputed.
  md->MatricesUpToDate = 0;
  std::memset(md->MatrixChangeBits, 0xFF, md->MatrixChangeBitsSize);
  MV1_RefreshMatrices(md, 0);
  // An exact comparison is possible because a double holds 1e9 + 0.25 without rounding.
  // Neighbouring floats near 1e9 are 64 apart, so a detour through float anywhere would lose the
  // fraction.
  EXPECT_EQ(md->ModelMatrix.D.m[0][3], 1e9 + 0.25);
  Matrix4D placement;
  Mat_MakeTranslationD(&placement, 1e9 + 0.25, -3.0, 0.5);
  const std::vector<Matrix4D> expected = ReferenceWorlds(desc, placement);
  for (int f = 0; f < 4; f++) ExpectSlotNear(md->Frames[f].WorldMatrix, expected[f], 1e-5, true);
  MV1_DeleteModel(model);
  GraphicsSystem.modelMatrixDouble = 0;
}

TEST_F(Instance, RefreshDoesNothingWhileUpToDate) {
  int base = Read(Chain(0));
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  md->Frames[1].WorldMatrix.F.m[0][0] = 42.0f;  // a refresh would overwrite it
  MV1_RefreshMatrices(md, 0);
  EXPECT_EQ(md->Frames[1].WorldMatrix.F.m[0][0], 42.0f);
  // Marking one frame recomputes its subtree only.
  md->MatricesUpToDate = 0;
  // The same marker value goes into the parent. Frame 1 still holds its own 42 from above, so
  // after the refresh the two frames show which of them was recomputed.
  md->Frames[0].WorldMatrix.F.m[0][0] = 42.0f;
  // This sets only the change bits of frame 1's range. With the model's flag cleared but frame 0's
  // bit still clear, the refresh runs and passes over frame 0.
  ChangeBitRange_Mark(&md->Frames[1].MatrixChangeRef);
  MV1_RefreshMatrices(md, 0);
  EXPECT_EQ(md->Frames[0].WorldMatrix.F.m[0][0], 42.0f) << "the parent is not marked";
  EXPECT_NE(md->Frames[1].WorldMatrix.F.m[0][0], 42.0f);
  MV1_DeleteModel(model);
}

// The second argument of the refresh asks it to leave physics-driven frames alone. That request
// counts only while PrioritizePhysicsOverAnim is 1; with 0 the frame is recomputed all the same.
// In both cases the change bits must end up clear, so a skipped frame does not stay pending.
TEST_F(Instance, PhysicsFramesKeptWhenSkipped) {
  mv1w::Model desc = Chain(0);
  desc.physics = true;
  desc.bodies.resize(1);
  desc.bodies[0].name = "body";
  desc.bodies[0].frame = 1;
  desc.bodies[0].mode = 1;
  int base = Read(desc);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* md = Model(model);
  for (int prioritise : {1, 0}) {
    md->PrioritizePhysicsOverAnim = prioritise;
    // The marker is planted anew in each pass, because the value after the refresh is the only
    // sign of whether the frame was skipped. Its rest-pose value is nowhere near 99.
    md->Frames[1].WorldMatrix.F.m[1][3] = 99.0f;
    md->MatricesUpToDate = 0;
    std::memset(md->MatrixChangeBits, 0xFF, md->MatrixChangeBitsSize);
    MV1_RefreshMatrices(md, 1);
    EXPECT_EQ(md->Frames[1].WorldMatrix.F.m[1][3] == 99.0f, prioritise == 1);
    EXPECT_EQ(md->MatrixChangeBits[0], 0u);
  }
  MV1_DeleteModel(model);
}

// Two overrides are set on the same frame to find which one wins. The local matrix comes first and
// is still multiplied by the parent's world matrix; the local-world matrix is used only when the
// first is off, and then without the parent.
TEST_F(Instance, UserMatricesTakePrecedence) {
  mv1w::Model desc = Chain(1);
  int base = Read(desc);
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  Matrix34T user = {};
  user.m[0][0] = user.m[1][1] = user.m[2][2] = 2.0f;
  user.m[0][3] = 5.0f;
  ModelFrame& f = md->Frames[1];
  f.UseUserLocalMatrix = 1;
  f.UserLocalMatrix.F = user;
  f.UseUserLocalWorldMatrix = 1;
  // An all-zero matrix is easy to recognise: had it been chosen in the first refresh, the whole
  // world matrix would be zero instead of the doubled, shifted product expected below.
  f.UserLocalWorldMatrix.F = Matrix34T{};
  md->MatricesUpToDate = 0;
  std::memset(md->MatrixChangeBits, 0xFF, md->MatrixChangeBitsSize);
  MV1_RefreshMatrices(md, 0);
  const std::vector<Matrix4D> ref = ReferenceWorlds(desc, Mat_IdentityD());
  ExpectSlotNear(f.WorldMatrix, Mat_ProductD(From34(user), ref[0]), 1e-5);
  // Only the switch is cleared and the matrix itself stays, so this shows that UseUserLocalMatrix
  // alone decides, not the contents of UserLocalMatrix.
  f.UseUserLocalMatrix = 0;
  md->MatricesUpToDate = 0;
  std::memset(md->MatrixChangeBits, 0xFF, md->MatrixChangeBitsSize);
  MV1_RefreshMatrices(md, 0);
  EXPECT_EQ(f.WorldMatrix.F.m[0][0], 0.0f) << "the local-world matrix is copied";
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- the local-matrix builder

TEST_F(Instance, FrameLocalMatrixFromKeyValues) {
  const Vector3F t{1, 2, 3}, s{2, 0.5f, 3}, r{0.3f, -0.2f, 0.9f}, pre{0.1f, 0.4f, -0.3f}, post{-0.5f, 0.2f, 0.7f};
  // This is (1, 2, 3, 4) divided by the square root of 30, a unit quaternion with no two
  // components alike, so a mix-up of components or signs changes the result.
  const QuaternionF q{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};
  for (int order = 0; order < 6; order++) {
    SCOPED_TRACE(order);
    // Scale, inverse post-rotation, rotation, pre-rotation, translation.
    Matrix34T out;
    // The quaternion is passed as well, but its flag is not set, so the expected product contains
    // no part for it. The key flags decide which inputs count, not whether a pointer is given.
    MV1_MakeFrameLocalMatrix(&out, KV_ANIMKEY_TRANSLATE | KV_ANIMKEY_SCALE | KV_ANIMKEY_ROTATE, &t, &s, order, &pre,
                             &r, &post, &q);
    Matrix4D want;
    Mat_MakeScalingD(&want, s.x, s.y, s.z);
    want = Mat_ProductD(want, Euler(mv1w::V3{post.x, post.y, post.z}, order, true));
    want = Mat_ProductD(want, Euler(mv1w::V3{r.x, r.y, r.z}, order));
    want = Mat_ProductD(want, Euler(mv1w::V3{pre.x, pre.y, pre.z}, order));
    Matrix4D tr;
    Mat_MakeTranslationD(&tr, t.x, t.y, t.z);
    want = Mat_ProductD(want, tr);
    ModelMatrixSlot slot;
    slot.F = out;
    // The builders take their sines from the sine table (steps of 2 pi / 65536).
    ExpectSlotNear(slot, want, 1e-4);
  }
  // Quaternions: flag 32 is the rotation, flag 8 its transpose.
  Matrix34T a, b;
  // Null pre- and post-rotations mean there is none. Translation and scale are supplied without
  // their flags, and the result must not pick up the translation.
  MV1_MakeFrameLocalMatrix(&a, KV_ANIMKEY_QUATERNION, &t, &s, 0, nullptr, &r, nullptr, &q);
  MV1_MakeFrameLocalMatrix(&b, KV_ANIMKEY_QUATERNION_T, &t, &s, 0, nullptr, &r, nullptr, &q);
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  // Worked out with q = (1, 2, 3, 4) / sqrt(30): 2xy - 2wz = 4/30 - 24/30 = -0.667, and below it
  // 2xz - 2wy = 6/30 - 16/30 = -0.333. The signs fix the direction of the rotation, which the
  // transpose test alone could not do.
  EXPECT_NEAR(a.m[0][1], 2 * x * y - 2 * w * z, 1e-6);
  EXPECT_NEAR(a.m[2][0], 2 * x * z - 2 * w * y, 1e-6);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(a.m[i][j], b.m[j][i], 1e-6);
  EXPECT_EQ(a.m[0][3], 0.0f) << "no translation without its flag";
  // A rotation order outside 0-5 gives the identity.
  Matrix34T bad;
  MV1_MakeFrameLocalMatrix(&bad, KV_ANIMKEY_ROTATE, &t, &s, 9, nullptr, &r, nullptr, &q);
  EXPECT_EQ(bad.m[0][0], 1.0f);
  EXPECT_EQ(bad.m[0][1], 0.0f);
  EXPECT_EQ(bad.m[2][2], 1.0f);
}

// ---------------------------------------------------------------- blending of animation states

// Attachment slots filled in by hand: each active slot binds frame 1 to a
// state of its own.
struct HandAttach {
  // Bindings point into the states vector, so the vector must not be resized after the first Bind,
  // and the object has to stay alive for as long as the model is refreshed. Usual order:
  // construct, fill in states, Bind, Refresh.
  ModelHandleData* model;
  std::vector<ModelFrameAnimState> states;
  HandAttach(ModelHandleData* md, int slots) : model(md), states(slots) {
    const int frames = md->BaseData->FrameCount;
    // One zeroed block holds the slot records followed by the bindings, one binding for every pair
    // of frame and slot. For 2 slots and 4 frames that is 2 slot records and 8 bindings. Zeroed
    // memory means every binding starts unbound. The block hangs on the model's AttachSlots
    // pointer, and this struct does not free it.
    auto* block = static_cast<uint8_t*>(TrackedCalloc(
        sizeof(ModelAttachSlot) * slots + sizeof(ModelFrameAnimBinding) * slots * frames, "test", 1));
    md->AttachSlots = reinterpret_cast<ModelAttachSlot*>(block);
    md->FrameAnimBindings = reinterpret_cast<ModelFrameAnimBinding*>(block + sizeof(ModelAttachSlot) * slots);
    md->AttachSlotCapacity = slots;
  }
  void Bind(int slot, int frame, float rate) {
    // Bindings are grouped by frame, then by slot: with two slots, frame 1 and slot 1 give index 1
    // * 2 + 1 = 3.
    ModelFrameAnimBinding& b = model->FrameAnimBindings[frame * model->AttachSlotCapacity + slot];
    b.Bound = 1;
    b.BlendRate = rate;
    b.State = &states[slot];
    model->AttachSlots[slot].InUse = 1;
    // The count is built up again from the InUse marks instead of being incremented, so binding a
    // slot a second time to change its rate does not count it twice.
    model->AttachedAnimCount = 0;
    for (int s = 0; s < model->AttachSlotCapacity; s++) model->AttachedAnimCount += model->AttachSlots[s].InUse;
  }
  // Each state may hold a local matrix cached from its earlier key values, so the caches are
  // dropped first. Marking every frame then forces a full recomputation, because Bind itself marks
  // nothing as changed.
  void Refresh() {
    for (ModelFrameAnimState& s : states) s.LocalMatrixCached = 0;
    model->MatricesUpToDate = 0;
    std::memset(model->MatrixChangeBits, 0xFF, model->MatrixChangeBitsSize);
    MV1_RefreshMatrices(model, 0);
  }
};

// The translation (0.5, 3, -1) and the angles differ from the rest pose of frame 1 in Chain, so a
// result tells clearly whether the state or the rest pose was used. Fields not set here are zero.
ModelFrameAnimState KeyState(Vector3F scale) {
  ModelFrameAnimState s = {};
  s.KeyFlags = KV_ANIMKEY_TRANSLATE | KV_ANIMKEY_SCALE | KV_ANIMKEY_ROTATE;
  s.Translate = Vector3F{0.5f, 3, -1};
  s.Scale = scale;
  s.RotateOrder = 3;
  s.Rotate = Vector3F{0.4f, 1.2f, -0.3f};
  return s;
}

// Compares three ways of driving frame 1: one state at full rate, the same state twice at half
// rate, and both at rate 0. It runs once with unit scale and once with uneven scale, since the
// blend must bring the scale through as well as the rotation.
TEST_F(Instance, BlendOfOneAnimationMatchesItsSingleUse) {
  for (Vector3F scale : {Vector3F{1, 1, 1}, Vector3F{2, 1, 0.5f}}) {
    SCOPED_TRACE(scale.x);
    int base = Read(Chain(0));
    int model = MakeModelOf(base);
    ModelHandleData* md = Model(model);
    HandAttach attach(md, 2);
    attach.states[0] = attach.states[1] = KeyState(scale);
    attach.Bind(0, 1, 1.0f);
    attach.Refresh();
    // These are copies on purpose: the later refreshes overwrite the model's slots, and the
    // blended results are compared with these values.
    const ModelMatrixSlot single = md->Frames[1].WorldMatrix;
    const ModelMatrixSlot child = md->Frames[2].WorldMatrix;
    // The single use is the state's own local matrix followed by the parent.
    Matrix34T local;
    const ModelFrameAnimState& s = attach.states[0];
    // The pre-rotation comes from the base frame, not from the animation state, since frame 1 of
    // Chain carries one. It has no post-rotation, hence the null pointer.
    MV1_MakeFrameLocalMatrix(&local, s.KeyFlags, &s.Translate, &s.Scale, s.RotateOrder, &md->BaseData->Frames[1].PreRotate,
                             &s.Rotate, nullptr, &s.Quaternion);
    Matrix34T expected;
    Matrix34T_Multiply(&expected, &local, &md->Frames[0].WorldMatrix.F);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(single.F.m[r][c], expected.m[r][c]);
    // Twice at 0.5 goes through the blend and gives the same matrices.
    attach.Bind(0, 1, 0.5f);
    // The two rates add up to 1, so the rest pose has no share left and two equal states must
    // average to the state itself. Frame 2 is checked too, because it inherits the blended parent.
    attach.Bind(1, 1, 0.5f);
    attach.Refresh();
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 4; c++) {
        EXPECT_NEAR(md->Frames[1].WorldMatrix.F.m[r][c], single.F.m[r][c], 1e-5);
        EXPECT_NEAR(md->Frames[2].WorldMatrix.F.m[r][c], child.F.m[r][c], 1e-5 * (1 + std::fabs(child.F.m[r][c])));
      }
    }
    // Rate 0 leaves the rest pose.
    attach.Bind(0, 1, 0.0f);
    // With the rates adding up to 0 the rest pose has the whole weight, although both slots are
    // still bound and in use.
    attach.Bind(1, 1, 0.0f);
    attach.Refresh();
    const std::vector<Matrix4D> rest = ReferenceWorlds(Chain(0), Mat_IdentityD());
    ExpectSlotNear(md->Frames[1].WorldMatrix, rest[1], 1e-5);
    MV1_DeleteModel(model);
  }
}

// The states are zeroed, so their key matrices are zero, and rates of 0.5 + 0.5 leave nothing of
// the rest pose. The blended axes have length zero, and normalising them without a test for that
// would divide zero by zero and spread NaN to the child frames.
TEST_F(Instance, DegenerateBlendGivesNoNaN) {
  int base = Read(Chain(0));
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  HandAttach attach(md, 2);
  // Two zero key matrices at 0.5 each cancel the rest pose completely.
  attach.states[0].KeyFlags = attach.states[1].KeyFlags = KV_ANIMKEY_MATRIX;
  // A zeroed state would also carry a scale of zero; setting it to 1 leaves the key matrices as
  // the one degenerate input.
  attach.states[0].Scale = attach.states[1].Scale = Vector3F{1, 1, 1};
  attach.Bind(0, 1, 0.5f);
  attach.Bind(1, 1, 0.5f);
  attach.Refresh();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_FALSE(std::isnan(md->Frames[1].WorldMatrix.F.m[r][c]));
  MV1_DeleteModel(model);
}

TEST_F(Instance, IgnoreFrameRotationUsesScaleAndTranslationOnly) {
  mv1w::Model desc = Chain(0);
  int base = Read(desc);
  int model = MakeModelOf(base);
  ModelHandleData* md = Model(model);
  md->IgnoreFrameRotation = 1;
  md->MatricesUpToDate = 0;
  std::memset(md->MatrixChangeBits, 0xFF, md->MatrixChangeBitsSize);
  MV1_RefreshMatrices(md, 0);
  // The description is changed after the base was read, so this alters the reference only. Just
  // the rotate values are cleared: the pre- and post-rotations of frames 1 and 2 stay in the
  // expected matrices.
  for (mv1w::Frame& f : desc.frames) f.rotate = V(0, 0, 0);
  const std::vector<Matrix4D> expected = ReferenceWorlds(desc, Mat_IdentityD());
  for (int f = 0; f < 4; f++) ExpectSlotNear(md->Frames[f].WorldMatrix, expected[f], 1e-5);
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- base set-up

TEST_F(Instance, LocalMatrixTypes) {
  // The expected type is 0 for an identity, 1 for a translation alone and 2 as soon as there is a
  // rotation or a scale. Negative zero counts as zero, and a scale of 0.9999999 still counts as 1
  // while 0.99 does not. ScaleNotUnit looks at the scale alone, so the rotated case has type 2
  // with the mark at 0.
  struct Case {
    mv1w::V3 rotate, scale, translate;
    int type;
    uint8_t scaleNotUnit;
  };
  const Case cases[] = {
      {V(0, -0.0f, 0), V(1, 1, 1), V(0, 0, 0), 0, 0},
      {V(0, 0, 0), V(0.9999999f, 1, 1), V(0, 0, 0), 0, 0},
      {V(0, 0, 0), V(0.99f, 1, 1), V(0, 0, 0), 2, 1},
      {V(0, 0, 0), V(1, 1, 1), V(0, -0.0f, 3), 1, 0},
      {V(0, 0.5f, 0), V(1, 1, 1), V(0, 0, 0), 2, 0},
  };
  for (const Case& c : cases) {
    mv1w::Model m = Chain(0);
    m.frames[0].rotate = c.rotate;
    m.frames[0].scale = c.scale;
    m.frames[0].translate = c.translate;
    int base = Read(m);
    ASSERT_GE(base, 0);
    const ModelBaseFrame& f = Base(base)->Frames[0];
    EXPECT_EQ(f.LocalMatrixType, c.type);
    EXPECT_EQ(f.ScaleNotUnit, c.scaleNotUnit);
    if (c.type == 0) {
      // The second case has a scale slightly below 1, yet exactly 1 is expected: a frame classed
      // as identity stores a true identity, not its rounded inputs.
      EXPECT_EQ(f.InitialLocalMatrix.m[0][0], 1.0f);
      EXPECT_EQ(f.InitialLocalMatrix.m[0][1], 0.0f);
    }
    // No model was made from this base, so no deletion of a model would take it along; it has to
    // be discarded by hand.
    MV1_DiscardModelBase(base);
  }
  // A zero scale cannot be inverted: the inverse is the matrix itself.
  mv1w::Model m = Chain(0);
  m.frames[0].scale = V(0, 0, 0);
  int base = Read(m);
  const ModelBaseFrame& f = Base(base)->Frames[0];
  EXPECT_EQ(std::memcmp(&f.InitialWorldInverseMatrix, &f.InitialWorldMatrix, sizeof(Matrix34T)), 0);
  MV1_DiscardModelBase(base);
}

TEST_F(Instance, MeshTransparency) {
  struct Case {
    int blendMode, blendParameter;
    float alpha;
    int vertexDiffuse, vertexAlphaSemi;
    uint8_t semi;
  };
  // A mesh is opaque only with blend mode 1, parameter 255 and full alpha; missing any one makes
  // it semi-transparent, even an alpha of 0.999. With vertex diffuse on, the material's alpha no
  // longer counts, so 0.5 stays opaque, and the vertices' own semi-transparency mark decides
  // instead.
  const Case cases[] = {
      {0, 255, 1.0f, 0, 0, 1}, {1, 255, 1.0f, 0, 0, 0}, {1, 255, 0.999f, 0, 0, 1},
      {1, 200, 1.0f, 0, 0, 1}, {1, 255, 0.5f, 1, 0, 0}, {1, 255, 1.0f, 1, 1, 1},
  };
  for (const Case& c : cases) {
    mv1w::Model m = mv1test::SkinnedModel();
    m.materials[0].blendMode = c.blendMode;
    m.materials[0].blendParameter = c.blendParameter;
    m.materials[0].diffuse[3] = c.alpha;
    m.meshes[0].useVertexDiffuse = c.vertexDiffuse;
    m.meshes[0].vertexAlphaSemi = c.vertexAlphaSemi;
    int base = Read(m);
    ASSERT_GE(base, 0);
    EXPECT_EQ(Base(base)->Meshes[0].SemiTransparent, c.semi)
        << c.blendMode << " " << c.blendParameter << " " << c.alpha << " " << c.vertexDiffuse;
    MV1_DiscardModelBase(base);
  }
}

TEST_F(Instance, BatchDrawLimits) {
  // The test poses as a shader-capable Direct3D 11 back end so that batching is considered at all.
  // Both globals are put back before the first ASSERT, which returns from the test on failure and
  // would otherwise leave them changed for later tests.
  const int savedKind = Backend.kind, savedShaders = GraphicsSystem.shaderSupport;
  Backend.kind = KV_BACKEND_D3D11;
  GraphicsSystem.shaderSupport = 1;
  source_.Settings.BatchDraw = 1;
  int rigid = Read(mv1test::SkinnedModel());
  mv1w::Model withFree = mv1test::SkinnedModel();
  mv1w::List freeList;
  // A single list of type 3 is enough to rule out batching for the whole base, even though its
  // other lists would qualify; a shape does the same in the next base.
  freeList.type = 3;
  freeList.maxBlend = 2;
  freeList.meshVertices = {0, 1, 2};
  freeList.indices = {0, 1, 2};
  withFree.meshes[0].lists.push_back(freeList);
  int free = Read(withFree);
  mv1w::Model withShape = mv1test::SkinnedModel();
  withShape.shapes.push_back({"s", 3, {}});
  int shaped = Read(withShape);
  Backend.kind = savedKind;
  GraphicsSystem.shaderSupport = savedShaders;
  ASSERT_GE(rigid, 0);
  const ModelBaseHandleData* b = Base(rigid);
  EXPECT_EQ(b->BatchDrawEnabled, 1);
  // The limits span both lists: the skinned one has 4 vertices, 6 indices and 2 bones, the rigid
  // one 3 vertices, 3 indices and 1 bone.
  EXPECT_EQ(b->BatchMaxVertexCount, 4);
  EXPECT_EQ(b->BatchMinVertexCount, 3);
  EXPECT_EQ(b->BatchMaxBoneCount, 2);
  EXPECT_EQ(b->BatchMinBoneCount, 1);
  EXPECT_EQ(b->BatchMaxIndexCount, 6);
  EXPECT_EQ(b->BatchMinIndexCount, 3);
  // Two skin-bone matrices plus four frame matrices.
  EXPECT_EQ(b->BatchDrawMatrixCount, 2 + 4);
  // The smallest list gives the upper limit: 65536 / 3 = 21845 copies by vertices and by indices,
  // but only 54 / 1 = 54 by bone matrices, so 54 is the result.
  EXPECT_EQ(b->BatchDrawMaxCount, std::min({65536 / 3, 65536 / 3, 54 / 1}));
  EXPECT_EQ(Base(free)->BatchDrawEnabled, 0);
  EXPECT_EQ(Base(shaped)->BatchDrawEnabled, 0);
  // A batched base gives its models room for their batch matrices.
  int model = MakeModelOf(rigid);
  ASSERT_GE(model, 0);
  EXPECT_NE(Model(model)->BatchDrawMatrices, nullptr);
  MV1_DeleteModel(model);
  MV1_DiscardModelBase(free);
  MV1_DiscardModelBase(shaped);
}

TEST_F(Instance, OutlineTrianglesLeaveOutThinVertices) {
  int base = Read(mv1test::SkinnedModel());
  ModelBaseHandleData* b = Base(base);
  ModelBaseTriangleList& list = b->TriangleLists[0];  // triangles (0 1 2) and (0 2 3)
  ModelBaseMesh& mesh = b->Meshes[0];
  // Vertex records vary in size with their coordinate sets, so they are reached through the byte
  // stride; indexing the typed pointer would land between records.
  auto vertex = [&mesh](int k) {
    return reinterpret_cast<ModelBaseMeshVertex*>(reinterpret_cast<uint8_t*>(mesh.Vertices) + k * mesh.VertexStride);
  };
  // One thin corner is enough to drop a triangle: vertex 1 removes (0 1 2), and (0 2 3) remains.
  vertex(1)->OutlineScale = 0.00009f;
  MV1_BuildOutlineTriangles(&list);
  ASSERT_EQ(list.OutlineIndexCount, 3);
  EXPECT_EQ(list.OutlineIndices[0], 0);
  EXPECT_EQ(list.OutlineIndices[1], 2);
  EXPECT_EQ(list.OutlineIndices[2], 3);
  for (int k = 0; k < 4; k++) vertex(k)->OutlineScale = 0.0f;
  MV1_BuildOutlineTriangles(&list);
  EXPECT_EQ(list.OutlineIndexCount, 0);
  // Comparisons with NaN are false, so a NaN scale is never found to be too small. Vertex 1 is
  // still at 0 and keeps (0 1 2) out, which leaves the three indices of (0 2 3).
  vertex(0)->OutlineScale = vertex(2)->OutlineScale = vertex(3)->OutlineScale = std::nanf("");
  MV1_BuildOutlineTriangles(&list);
  EXPECT_EQ(list.OutlineIndexCount, 3) << "a NaN scale does not exclude a triangle";
  MV1_DiscardModelBase(base);
}

// ---------------------------------------------------------------- tangents

TEST_F(Instance, Tangents) {
  // The rigid triangle (0,0,0) (2,0,0) (0,2,0) with coordinates as given.
  struct Case {
    const char* name;
    float uv[6];
    Vector3F tangent, binormal;
  };
  // Third case by the formulas of the next test: du1 = 0, dv1 = -1, du2 = 1, dv2 = 0, so h = 1.
  // Along y the edges are 0 and 2, i = -2 and the tangent is 2; along x they are 2 and 0, j = 2
  // and the binormal is -2. Normalised this gives (0, 1, 0) and (-1, 0, 0).
  const Case cases[] = {
      {"u along x, v along y", {0, 0, 1, 0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {"mirrored v keeps its side", {0, 0, 1, 0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {"u along y", {0, 0, 0, -1, 1, 0}, {0, 1, 0}, {-1, 0, 0}},
  };
  int base = Read(mv1test::SkinnedModel());
  ModelBaseHandleData* b = Base(base);
  ModelBaseMesh& mesh = b->Meshes[1];
  ModelBaseFrame& frame = b->Frames[3];
  auto vertex = [&mesh](int k) {
    return reinterpret_cast<ModelBaseMeshVertex*>(reinterpret_cast<uint8_t*>(mesh.Vertices) + k * mesh.VertexStride);
  };
  // Give each corner its own normal record, so that each gets the face's values.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < 3; k++) {
      vertex(k)->UVs[0] = c.uv[2 * k];
      vertex(k)->UVs[1] = c.uv[2 * k + 1];
    }
    ASSERT_EQ(MV1_BuildMeshTangents(&mesh), 0);
    const ModelBaseNormal& n = frame.Normals[0];
    EXPECT_NEAR(n.Tangent.x, c.tangent.x, 1e-6);
    EXPECT_NEAR(n.Tangent.y, c.tangent.y, 1e-6);
    EXPECT_NEAR(n.Tangent.z, c.tangent.z, 1e-6);
    EXPECT_NEAR(n.Binormal.x, c.binormal.x, 1e-6);
    EXPECT_NEAR(n.Binormal.y, c.binormal.y, 1e-6);
    EXPECT_NEAR(n.Binormal.z, c.binormal.z, 1e-6);
    // For the mirrored case tangent cross binormal points to -z. That direction serves only to
    // build the binormal and must not replace the stored normal.
    EXPECT_EQ(n.Normal.z, 1.0f) << "the normal is left alone";
  }
  // Coinciding coordinates: every component fails its test, the face
  // tangent is (1, 1, 1) and its binormal 0: finite results.
  for (int k = 0; k < 3; k++) vertex(k)->UVs[0] = vertex(k)->UVs[1] = 0.5f;
  ASSERT_EQ(MV1_BuildMeshTangents(&mesh), 0);
  const float third = 1.0f / std::sqrt(3.0f);
  // The sum is a multiple of (1, 1, 1), so each component is 0.577 after normalising. The binormal
  // is only required to be finite, as a zero sum leaves it no direction.
  EXPECT_NEAR(frame.Normals[0].Tangent.x, third, 1e-6);
  EXPECT_NEAR(frame.Normals[0].Tangent.z, third, 1e-6);
  EXPECT_TRUE(std::isfinite(frame.Normals[0].Binormal.x));
  // Collinear coordinates (h = 0) count as failed tests too.
  vertex(0)->UVs[0] = 0;
  // The v coordinates are still 0.5 everywhere, so dv1 and dv2 are 0 and h = 1 * 0 - 2 * 0 = 0,
  // although the three points no longer coincide.
  vertex(1)->UVs[0] = 1;
  vertex(2)->UVs[0] = 2;
  ASSERT_EQ(MV1_BuildMeshTangents(&mesh), 0);
  EXPECT_TRUE(std::isfinite(frame.Normals[0].Tangent.x));
  EXPECT_TRUE(std::isfinite(frame.Normals[0].Binormal.y));
  MV1_DiscardModelBase(base);
}

// Many records, reached in a scattered order, finish as the formulas give
// them record by record: face tangents by the per-axis test, sums in face
// order, then the unit tangent, the normal of tangent and binormal and the
// binormal from both, each normalised in float with the square root taken in
// double. Records that no face reaches end degenerate (-1, -1, -1); records
// outside the mesh are left alone.
TEST_F(Instance, TangentsOfManyRecordsFollowTheFormulasRecordByRecord) {
  // 61 = 3 * 16 + 3 * 4 + 1, so every group size and the single rest occur. The vertices use
  // records 0 to 60, which leaves 61 to 69 outside the mesh.
  constexpr int kVertices = 61, kRecords = 70;  // groups of sixteen and four, and a rest
  std::vector<float> positions(3 * kVertices);
  std::vector<uint32_t> vertexWords(7 * kVertices);  // 20-byte vertices with one coordinate pair
  std::vector<ModelBaseNormal> normals(kRecords);
  std::vector<ModelBaseMeshFace> faces;
  uint32_t seed = 92;
  auto next = [&seed]() {
    // A small generator with a fixed seed gives the same data on every run and platform. Dropping
    // the low 8 bits keeps the value positive as an int; the result lies between -4 and 4 in steps
    // of 0.004.
    seed = seed * 1664525u + 1013904223u;
    return float(int(seed >> 8) % 2001 - 1000) / 250.0f;
  };
  auto vertex = [&](int k) { return reinterpret_cast<ModelBaseMeshVertex*>(&vertexWords[7 * size_t(k)]); };
  for (int k = 0; k < kVertices; k++) {
    for (int c = 0; c < 3; c++) positions[3 * k + c] = next();
    ModelBaseMeshVertex* v = vertex(k);
    v->PositionIndex = k;
    // 61 is prime, so multiplying by 37 modulo 61 is a permutation: every vertex gets a record of
    // its own, vertex 2 for instance record 74 - 61 = 13.
    v->NormalIndex = (k * 37) % kVertices;  // scattered records; records kVertices.. stay outside
    v->UVs[0] = next();
    v->UVs[1] = next();
  }
  // The last three vertices are in no face; vertices 3 and 4 share their
  // coordinates with vertex 2 (every test of that face fails).
  vertex(3)->UVs[0] = vertex(4)->UVs[0] = vertex(2)->UVs[0];
  vertex(3)->UVs[1] = vertex(4)->UVs[1] = vertex(2)->UVs[1];
  // A strip of 56 faces over vertices 0 to 57. The terms with t % 2 swap the last two corners of
  // every odd face, as in (1 3 2), to keep the winding. Face 2 is (2 3 4), the one whose corners
  // share their coordinates.
  for (int t = 0; t + 2 < kVertices - 3; t++) {
    ModelBaseMeshFace face{};
    face.VertexIndex[0] = uint32_t(t);
    face.VertexIndex[1] = uint32_t(t + 1 + t % 2);
    face.VertexIndex[2] = uint32_t(t + 2 - t % 2);
    faces.push_back(face);
  }
  // The record number is written into the tangent and the binormal, so an untouched record can be
  // told from one that was overwritten or mixed up with another.
  for (int r = 0; r < kRecords; r++) {
    normals[r].Normal = Vector3F{0, 0, 1};
    normals[r].Tangent = Vector3F{float(r), 2, 3};
    normals[r].Binormal = Vector3F{4, 5, float(r)};
  }
  ModelBaseFrame frame{};
  frame.Positions = reinterpret_cast<ModelBasePosition*>(positions.data());
  frame.PositionStride = 12;
  frame.PositionCount = kVertices;
  frame.Normals = normals.data();
  frame.NormalCount = kRecords;
  ModelBaseMesh mesh{};
  mesh.Container = &frame;
  mesh.Vertices = vertex(0);
  // Must agree with the 7 words of 4 bytes that the vertex lambda steps over; otherwise the
  // builder would read other vertices than the reference does.
  mesh.VertexStride = 28;
  mesh.VertexCount = kVertices;
  mesh.UVSetCount = 1;
  mesh.UVUnitCount = 2;
  mesh.Faces = faces.data();
  mesh.FaceFill = mesh.FaceCount = int32_t(faces.size());

  // The reference.
  struct Sums {
    float t[3] = {0, 0, 0}, b[3] = {0, 0, 0};
    bool inMesh = false;
  };
  std::vector<Sums> sums(kRecords);
  // Marks records by vertex, not by face, so the three vertices without a face are included. Their
  // sums stay zero, and they are expected to end as degenerate, not untouched.
  for (int k = 0; k < kVertices; k++) sums[vertex(k)->NormalIndex].inMesh = true;
  for (const ModelBaseMeshFace& face : faces) {
    const ModelBaseMeshVertex* a = vertex(int(face.VertexIndex[0]));
    const ModelBaseMeshVertex* b = vertex(int(face.VertexIndex[1]));
    const ModelBaseMeshVertex* c = vertex(int(face.VertexIndex[2]));
    const float du1 = b->UVs[0] - a->UVs[0], dv1 = b->UVs[1] - a->UVs[1];
    const float du2 = c->UVs[0] - a->UVs[0], dv2 = c->UVs[1] - a->UVs[1];
    const float h = du1 * dv2 - du2 * dv1;
    float tangent[3], binormal[3];
    for (int axis = 0; axis < 3; axis++) {
      const float e1 = positions[3 * b->PositionIndex + axis] - positions[3 * a->PositionIndex + axis];
      const float e2 = positions[3 * c->PositionIndex + axis] - positions[3 * a->PositionIndex + axis];
      const float i = e2 * dv1 - dv2 * e1, j = du2 * e1 - e2 * du1;
      // The test is made for each axis separately, so one face can have computed and fallback
      // components side by side. Checking h for zero first keeps the division out of reach, since
      // i and j alone could lift the sum over the limit.
      const bool pass = h != 0.0f && h * h + i * i + j * j >= 1e-7f;
      tangent[axis] = pass ? -i / h : 1.0f;
      binormal[axis] = pass ? -j / h : 0.0f;
    }
    // Float addition depends on its order, and the results are compared exactly, so the reference
    // has to add the faces in the order in which they are stored.
    for (const ModelBaseMeshVertex* corner : {a, b, c}) {
      Sums& s = sums[corner->NormalIndex];
      for (int axis = 0; axis < 3; axis++) {
        s.t[axis] += tangent[axis];
        s.b[axis] += binormal[axis];
      }
    }
  }
  auto unit = [](Vector3F v) {
    const float lengthSq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (lengthSq < 1e-7f) return Vector3F{-1, -1, -1};
    const float length = float(std::sqrt(double(lengthSq)));
    return Vector3F{v.x / length, v.y / length, v.z / length};
  };
  auto cross = [](Vector3F a, Vector3F b) {
    return Vector3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };

  ASSERT_EQ(MV1_BuildMeshTangents(&mesh), 0);
  int degenerate = 0;
  for (int r = 0; r < kRecords; r++) {
    SCOPED_TRACE(r);
    const ModelBaseNormal& n = normals[r];
    Vector3F tangent{float(r), 2, 3}, binormal{4, 5, float(r)};
    if (sums[r].inMesh) {
      tangent = unit(Vector3F{sums[r].t[0], sums[r].t[1], sums[r].t[2]});
      // The normal comes from the unit tangent and the raw binormal sum. Crossing it with the
      // tangent afterwards makes the binormal perpendicular to the tangent while keeping its side.
      const Vector3F normal = unit(cross(tangent, Vector3F{sums[r].b[0], sums[r].b[1], sums[r].b[2]}));
      binormal = unit(cross(normal, tangent));
      // A unit vector cannot have three components of -1, so this value can only come from the
      // fallback for a too short sum.
      if (tangent.x == -1 && tangent.y == -1 && tangent.z == -1) degenerate++;
    }
    // Exact equality is intended: a grouped computation has to give the same bits as working
    // record by record.
    EXPECT_EQ(n.Tangent.x, tangent.x);
    EXPECT_EQ(n.Tangent.y, tangent.y);
    EXPECT_EQ(n.Tangent.z, tangent.z);
    EXPECT_EQ(n.Binormal.x, binormal.x);
    EXPECT_EQ(n.Binormal.y, binormal.y);
    EXPECT_EQ(n.Binormal.z, binormal.z);
    EXPECT_EQ(n.Normal.z, 1.0f);
  }
  EXPECT_GE(degenerate, 3) << "the vertices in no face";
}

// ---------------------------------------------------------------- bounding box

TEST_F(Instance, BoundingBoxOfPosedVertices) {
  mv1w::Model desc = mv1test::SkinnedModel();
  int base = Read(desc);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelBaseHandleData* b = Base(base);
  ModelHandleData* md = Model(model);
  ASSERT_EQ(b->BoundsValid, 1);
  // Reference: the rigid triangle moved by its frame, the skinned vertices by
  // their weighted bone matrices.
  const std::vector<Matrix4D> worlds = ReferenceWorlds(desc, Mat_IdentityD());
  // Starts inverted, with the maximum far below the minimum, so that the first point sets both
  // corners.
  Vector3D mx{-1e8, -1e8, -1e8}, mn{1e8, 1e8, 1e8};
  auto widen = [&](Vector3D p) {
    mx = Vector3D{std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z)};
    mn = Vector3D{std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z)};
  };
  for (const mv1w::V3& p : desc.frames[3].positions) {
    Vector3D out;
    Vec_MakeTransformPointD(&out, Vector3D{p.x, p.y, p.z}, &worlds[3]);
    widen(out);
  }
  Matrix4D bones[2];
  for (int k = 0; k < 2; k++) {
    Matrix34T offset;
    std::memcpy(&offset, desc.skinBones[k].matrix, sizeof(offset));
    bones[k] = Mat_ProductD(From34(offset), worlds[desc.skinBones[k].frame]);
  }
  // The positions are taken from the base, not the description, because the bone weights are
  // stored beside them there. Their records also vary in size, hence the stride.
  const ModelBaseFrame& hand = b->Frames[2];
  for (int v = 0; v < 4; v++) {
    const auto* pos = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(hand.Positions) +
                                                                 v * hand.PositionStride);
    Vector3D sum{0, 0, 0};
    // A bone index of -1 ends the list early, so a vertex with a single bone takes part with one
    // entry.
    for (int j = 0; j < 2 && pos->Weights[j].Bone != -1; j++) {
      Vector3D out;
      Vec_MakeTransformPointD(&out, Vector3D{pos->Position.x, pos->Position.y, pos->Position.z},
                              &bones[pos->Weights[j].Bone]);
      sum.x += out.x * pos->Weights[j].Weight;
      sum.y += out.y * pos->Weights[j].Weight;
      sum.z += out.z * pos->Weights[j].Weight;
    }
    widen(sum);
  }
  EXPECT_NEAR(b->MaxPosition.x, mx.x, 1e-4);
  EXPECT_NEAR(b->MaxPosition.y, mx.y, 1e-4);
  EXPECT_NEAR(b->MaxPosition.z, mx.z, 1e-4);
  EXPECT_NEAR(b->MinPosition.x, mn.x, 1e-4);
  EXPECT_NEAR(b->MinPosition.y, mn.y, 1e-4);
  EXPECT_NEAR(b->MinPosition.z, mn.z, 1e-4);
  // Mesh boxes are the stored positions; frames without meshes keep zeros.
  EXPECT_EQ(b->Meshes[1].MaxPosition.x, 2.0f);
  EXPECT_EQ(b->Meshes[1].MinPosition.y, 0.0f);
  EXPECT_EQ(b->Frames[3].MaxPosition.y, 2.0f);
  EXPECT_EQ(b->Frames[0].MaxPosition.x, 0.0f);
  EXPECT_EQ(b->Frames[0].BoundsValid, 0);
  // The box is computed once; the query copies it.
  Vector3F qmax, qmin;
  EXPECT_EQ(MV1_GetModelBoundingBox(model, &qmax, &qmin, 0), 0);
  EXPECT_EQ(qmax.x, b->MaxPosition.x);
  EXPECT_EQ(qmin.z, b->MinPosition.z);
  EXPECT_EQ(MV1_GetModelBoundingBox(base, &qmax, &qmin, 0), -1) << "a base handle is not a model";
  (void)md;
  MV1_DeleteModel(model);
}

TEST_F(Instance, BoundingBoxEdgeCases) {
  // Vertices all at the origin under a frame moved to (0, 5, 0).
  mv1w::Model m;
  m.frames.resize(1);
  m.frames[0].name = "f";
  m.frames[0].translate = V(0, 5, 0);
  m.frames[0].positions = {V(0, 0, 0)};
  m.frames[0].normals = {{0, 1, 0}};
  m.materials.resize(1);
  mv1w::Mesh mesh;
  mesh.frame = 0;
  mesh.vertices.resize(1);
  mesh.vertices[0].uv = {0, 0};
  mv1w::List l;
  l.meshVertices = {0};
  // A triangle with the same corner three times has no area, but its vertex still counts for the
  // box.
  l.indices = {0, 0, 0};
  mesh.lists.push_back(l);
  m.meshes.push_back(mesh);
  int base = Read(m);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  Vector3F mx, mn;
  MV1_GetModelBoundingBox(model, &mx, &mn, 0);
  // The model's box is posed, so the frame's shift of 5 shows in both corners. The mesh's own box
  // below is that of the stored positions and stays at 0.
  EXPECT_EQ(mx.y, 5.0f);
  EXPECT_EQ(mn.y, 5.0f);
  EXPECT_EQ(mx.x, 0.0f);
  EXPECT_EQ(Base(base)->Meshes[0].MaxPosition.y, 0.0f);
  MV1_DeleteModel(model);

  // No frames at all.
  mv1w::Model empty;
  base = Read(empty);
  ASSERT_GE(base, 0);
  model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  MV1_GetModelBoundingBox(model, &mx, &mn, 0);
  // Without any vertex nothing widens the box and the starting values come back: the maximum lies
  // below the minimum, which is how a caller can recognise an empty model.
  EXPECT_EQ(mx.x, -1e8f);
  EXPECT_EQ(mn.z, 1e8f);
  EXPECT_EQ(Model(model)->Meshes, Model(model)->Meshes);
  MV1_DeleteModel(model);
}

// ---------------------------------------------------------------- instance creation

TEST_F(Instance, CreationLinksEveryRecordToItsBase) {
  int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  std::vector<std::string>& calls = Calls();
  calls.clear();
  // The hook is removed again right after the creation and before the first ASSERT, so calls from
  // the deletion or from later tests are not recorded.
  ModelTest_SetBackendCallHook([](const char* op) { Calls().push_back(op); });
  int model = MakeModelOf(base);
  ModelTest_SetBackendCallHook(nullptr);
  ASSERT_GE(model, 0);
  // The order is part of the expectation: the vertex buffers are made before the physics is set
  // up.
  EXPECT_EQ(calls, (std::vector<std::string>{"MV1_Backend_CreateModelVertexBuffers", "ModelPhysics_SetupForModel"}));
  ModelHandleData* md = Model(model);
  ModelBaseHandleData* b = Base(base);
  EXPECT_EQ(b->ReferenceCount, 1);
  EXPECT_EQ(b->FirstModel, md);
  EXPECT_EQ(md->BaseData, b);
  EXPECT_EQ(md->Frames[2].Parent, &md->Frames[1]);
  // Sibling indices count among frames with the same parent. Frames 0 and 3 are both top frames
  // and get 0 and 1, in line with their places in TopFrames.
  EXPECT_EQ(md->Frames[0].SiblingIndex, 0);
  EXPECT_EQ(md->Frames[3].SiblingIndex, 1);
  EXPECT_EQ(md->TopFrameCount, 2);
  EXPECT_EQ(md->TopFrames[1], &md->Frames[3]);
  EXPECT_EQ(md->Frames[0].ChildCount, 1);
  EXPECT_EQ(md->Frames[0].Children[0], &md->Frames[1]);
  EXPECT_EQ(md->Frames[3].Meshes, &md->Meshes[1]);
  EXPECT_EQ(md->Frames[0].Meshes, nullptr);
  EXPECT_EQ(md->Meshes[1].Material, &md->Materials[0]);
  EXPECT_EQ(md->Meshes[1].DrawBlendMode, -1);
  EXPECT_EQ(md->Materials[0].DrawBlendParameter, 255);
  EXPECT_EQ(md->Shapes[0].Frame, &md->Frames[3]);
  EXPECT_EQ(md->PhysicsBodies[1].Frame, &md->Frames[3]);
  EXPECT_EQ(md->ZBufferCompareType, 4);
  EXPECT_EQ(md->MaxAnisotropy, 16);
  EXPECT_EQ(md->CategoryHidden[2], 1);
  // One draw bit for each frame and mesh: (4 + 2 + 32) / 32 = 1 word of 4 bytes. The matrix bits
  // below cover frames only: (4 + 32) / 32 = 1 word.
  EXPECT_EQ(md->DrawChangeBitsSize, 4 * ((4 + 2 + 32) / 32));
  EXPECT_EQ(md->MatrixChangeBitsSize, 4 * ((4 + 32) / 32));
  // The shape-deformed mesh has its own copy of its list's vertices, equal
  // to the base's.
  ASSERT_NE(md->Meshes[1].ShapePositions, nullptr);
  ASSERT_NE(md->TriangleLists[1].VertexData, nullptr);
  // Three vertices of 32 bytes each. The copy lets a model deform its vertices without changing
  // those of other models on the same base; list 0 has no shape and so no copy.
  EXPECT_EQ(std::memcmp(md->TriangleLists[1].VertexData, b->TriangleLists[1].VertexData, 3 * 32), 0);
  EXPECT_EQ(md->TriangleLists[0].VertexData, nullptr);
  MV1_DeleteModel(model);
}

TEST_F(Instance, ModelsOfOneBaseInEveryDeletionOrder) {
  for (int count : {2, 3}) {
    std::vector<int> order(count);
    // next_permutation visits every order only when it starts from the sorted one: 2 orders for
    // two models, 6 for three.
    for (int i = 0; i < count; i++) order[i] = i;
    do {
      const int before = GetLiveBlockCount();
      int base = Read(mv1test::SkinnedModel());
      ASSERT_GE(base, 0);
      std::vector<int> models;
      for (int i = 0; i < count; i++) models.push_back(MakeModelOf(base));
      EXPECT_EQ(Base(base)->ReferenceCount, count);
      EXPECT_EQ(Base(base)->ModelCount, count);
      // Two models share the base's records but not their own materials.
      Model(models[0])->Materials[0].DiffuseColor.r = 0.25f;
      EXPECT_EQ(Model(models[1])->Materials[0].DiffuseColor.r, 1.0f);
      EXPECT_EQ(Model(models[1])->Frames[0].BaseFrame, Model(models[0])->Frames[0].BaseFrame);
      for (int k = 0; k < count; k++) {
        EXPECT_EQ(MV1_DeleteModel(models[order[k]]), 0);
        // The base must outlive all models but the last, whichever is deleted first, so its handle
        // fails only after the final step.
        EXPECT_EQ(LookupHandle(base) == nullptr, k == count - 1);
      }
      // The count was taken before the base was read, so it covers the blocks of the base as well
      // as those of the models.
      EXPECT_EQ(GetLiveBlockCount(), before);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}


TEST_F(Instance, ChangeWordsCoverEveryFrameAndMesh) {
  // Thirty-one top frames and one mesh: two draw words, one matrix word.
  mv1w::Model m;
  for (int i = 0; i < 31; i++) {
    mv1w::Frame f;
    f.name = "t" + std::to_string(i);
    m.frames.push_back(f);
  }
  // The mesh hangs on the last frame, so the final bit of the draw words belongs to it, and frame
  // 29 shows that no neighbour picks it up.
  m.frames[30].positions = {V(0, 0, 0)};
  m.frames[30].normals = {{0, 0, 1}};
  m.materials.resize(1);
  mv1w::Mesh mesh;
  mesh.frame = 30;
  mesh.vertices.resize(1);
  mesh.vertices[0].uv = {0, 0};
  m.meshes.push_back(mesh);
  int base = Read(m);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // (31 + 1 + 32) / 32 = 2 words, or 8 bytes: 32 bits would fit into one word, but the rounding
  // always adds one at an exact multiple. For the matrix bits (31 + 32) / 32 = 1 word, or 4 bytes.
  EXPECT_EQ(Model(model)->DrawChangeBitsSize, 8);
  EXPECT_EQ(Model(model)->MatrixChangeBitsSize, 4);
  EXPECT_EQ(Model(model)->TopFrameCount, 31);
  EXPECT_EQ(Model(model)->Frames[30].SiblingIndex, 30);
  EXPECT_EQ(Model(model)->Frames[29].Meshes, nullptr);
  MV1_DeleteModel(model);
}

}  // namespace
