// Placing model instances: the equality rules of the setters, the shared
// rotation storage, the caller's placement and frame matrices, and frame
// positions against a reference in double 4x4 math.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "ModelMv1Fixtures.h"

namespace modelplacementtest {

namespace {

using Placement = mv1test::Mv1Env;

// A model whose matrices are up to date and whose change bits are clear.
void Settle(ModelHandleData* m) {
  // Called for its side effect, the refresh of the matrices, so the result is dropped. A failing
  // ASSERT below leaves only this helper, not the test that called it.
  MV1_GetLocalWorldMatrix(m->Header.Handle);
  ASSERT_EQ(m->MatricesUpToDate, 1);
  ASSERT_EQ(m->MatrixChangeBits[0] & 1u, 0u);
}
// Both signs of a placing must be there: matrices out of date and change bit 0 set. The answer
// concerns the last setter only if Settle ran before it, since an earlier change leaves the same
// marks.
bool Placed(const ModelHandleData* m) { return m->MatricesUpToDate == 0 && (m->MatrixChangeBits[0] & 1u) != 0; }

// Each row calls a setter twice with Settle between. The first call must place the model; the
// second shows whether the setter takes its argument as equal to what is stored.
TEST_F(Placement, SettersCompareAsTheirFormsSay) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  Matrix4F turn = Mat_Identity();
  // A quarter turn about z for row vectors: x goes to y and y goes to -x.
  turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;
  struct Row {
    const char* name;
    std::function<int()> first, again;
    bool againPlaces;
  };
  // The rows share one model and run in order, so each first call must differ from what the rows
  // before it left. For example, the angles row that expects equality starts from x = 0.25 because
  // the row above ends at x = -0.0.
  const Row rows[] = {
      {"position, -0.0 numerically equal", [&] { return MV1_SetPosition(model, Vector3F{0, 1, 2}); },
       [&] { return MV1_SetPosition(model, Vector3F{-0.0f, 1, 2}); }, false},
      {"position double", [&] { return MV1_SetPositionD(model, Vector3D{3, 1, 2}); },
       [&] { return MV1_SetPositionD(model, Vector3D{3, 1, 2}); }, false},
      {"angles, -0.0 bitwise different", [&] { return MV1_SetRotationXYZ(model, Vector3F{0, 0.5f, 0}); },
       [&] { return MV1_SetRotationXYZ(model, Vector3F{-0.0f, 0.5f, 0}); }, true},
      {"angles equal", [&] { return MV1_SetRotationXYZ(model, Vector3F{0.25f, 0.5f, 0}); },
       [&] { return MV1_SetRotationXYZ(model, Vector3F{0.25f, 0.5f, 0}); }, false},
      {"scale, -0.0 bitwise different", [&] { return MV1_SetScale(model, Vector3F{0, 1, 1}); },
       [&] { return MV1_SetScale(model, Vector3F{-0.0f, 1, 1}); }, true},
      {"rotation matrix equal", [&] { return MV1_SetRotationMatrix(model, turn); },
       [&] { return MV1_SetRotationMatrix(model, turn); }, false},
      {"axes always place", [&] { return MV1_SetRotationZYAxes(model, Vector3F{0, 0, 1}, Vector3F{0, 1, 0}, 0); },
       [&] { return MV1_SetRotationZYAxes(model, Vector3F{0, 0, 1}, Vector3F{0, 1, 0}, 0); }, true},
      {"ignore frame rotation normalised", [&] { return MV1_SetIgnoreFrameRotation(model, 1); },
       [&] { return MV1_SetIgnoreFrameRotation(model, 5); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settle(m);
    ASSERT_EQ(row.first(), 0);
    EXPECT_TRUE(Placed(m));
    Settle(m);
    EXPECT_EQ(row.again(), 0);
    EXPECT_EQ(Placed(m), row.againPlaces);
  }
  // The 5 of the last row is read back as 1, which is why it counted as no change after 1.
  EXPECT_EQ(MV1_GetIgnoreFrameRotation(model), 1);
  // The base handle is not a model instance, so the setter refuses it.
  EXPECT_EQ(MV1_SetPosition(base, Vector3F{0, 0, 0}), -1);
  EXPECT_EQ(MV1_GetIgnoreFrameRotation(-1), -1);
  EXPECT_EQ(MV1_GetRotationZAxisTwist(-1), -1.0f);
  // A bad handle gives an all-zero matrix here, whereas MV1_GetMatrix gives the identity.
  const Matrix4F zero = MV1_GetRotationMatrix(-1);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(zero.m[r][c], 0.0f);
}

TEST_F(Placement, RotationFormsShareTheirStorage) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  // A rotation matrix keeps no translation.
  Matrix4F turn = Mat_Identity();
  turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;
  turn.m[3][0] = 5, turn.m[3][1] = 6, turn.m[3][2] = 7;
  ASSERT_EQ(MV1_SetRotationMatrix(model, turn), 0);
  const Matrix4F back = MV1_GetRotationMatrix(model);
  // Only the upper 3x3 comes from the argument; the rest is the identity, so the 5, 6, 7 written
  // above must read back as 0.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(back.m[r][c], r < 3 && c < 3 ? turn.m[r][c] : (r == c ? 1.0f : 0.0f));

  // After the axes form the angle getter reads the Z axis.
  ASSERT_EQ(MV1_SetRotationZYAxes(model, Vector3F{0, 0, 2}, Vector3F{0, 3, 1}, 0.25f), 0);
  // The Z axis (0, 0, 2) is stored at unit length, so z reads 1 although no angle was set.
  const Vector3F xyz = MV1_GetRotationXYZ(model);
  EXPECT_EQ(xyz.z, 1.0f);
  const Vector3F up = MV1_GetRotationUpAxis(model);
  // The up axis is made perpendicular to Z as well as unit length: (0, 3, 1) loses its z part and
  // becomes (0, 1, 0). Scaling alone would leave about (0, 0.95, 0.32).
  EXPECT_NEAR(up.y, 1.0f, 1e-6f);
  EXPECT_NEAR(up.z, 0.0f, 1e-6f);
  EXPECT_EQ(MV1_GetRotationZAxisTwist(model), 0.25f);
  // An up axis along Z leaves the degenerate normalisation.
  ASSERT_EQ(MV1_SetRotationZYAxes(model, Vector3F{0, 0, 1}, Vector3F{0, 0, 4}, 0), 0);
  // With up parallel to Z nothing perpendicular is left, and the stored axis is (-1, -1, -1),
  // which is not of unit length.
  const Vector3F degenerate = MV1_GetRotationUpAxis(model);
  EXPECT_EQ(degenerate.x, -1.0f);
  EXPECT_EQ(degenerate.y, -1.0f);
  EXPECT_EQ(degenerate.z, -1.0f);

  ASSERT_EQ(MV1_SetRotationYFromDirection(model, Vector3F{1, 0, 0}, 0), 0);
  EXPECT_EQ(MV1_GetRotationXYZ(model).y, -1.5707964f);
  ASSERT_EQ(MV1_SetRotationYFromDirection(model, Vector3F{0, 0, 1}, 0), 0);
  // The sign matters: +pi is the same rotation but would fail here.
  EXPECT_FLOAT_EQ(MV1_GetRotationXYZ(model).y, -3.14159265f);
}

// Vectors are rows, so the translation sits in row 3 and the left factor of a product applies
// first.
Matrix4D TranslationD(double x, double y, double z) {
  Matrix4D m = Mat_IdentityD();
  m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
  return m;
}
Matrix4D ScalingD(double x, double y, double z) {
  Matrix4D m = Mat_IdentityD();
  m.m[0][0] = x, m.m[1][1] = y, m.m[2][2] = z;
  return m;
}

// The expected positions are rebuilt in double from the model's description, not taken from the
// library's own matrices.
TEST_F(Placement, FramePositionsFollowThePlacementAndTheUserMatrices) {
  const mv1w::Model d = mv1test::SkinnedModel();
  int base = Read(d);
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetPositionD(model, Vector3D{10, -20, 30}), 0);
  ASSERT_EQ(MV1_SetRotationXYZ(model, Vector3F{0.1f, -0.4f, 0.7f}), 0);
  ASSERT_EQ(MV1_SetScale(model, Vector3F{2, 0.5f, 3}), 0);

  // Rotations go through the library's sine table (steps of 2 pi / 65536),
  // so positions some 20 units out agree to about 1e-5 relative.
  constexpr double kNear = 1e-3;
  // Reference: scale, rotation x then y then z, translation; each frame's
  // local matrix scale, rotation in its order, translation, followed by its
  // parent's world matrix.
  const double angles[3] = {0.1f, -0.4f, 0.7f};
  const Matrix4D placement =
      Mat_ProductD(Mat_ProductD(ScalingD(2, 0.5, 3), mv1test::EulerD(angles, 0)), TranslationD(10, -20, 30));
  Matrix4D world[4];
  // world[fr.parent] must already be filled, so this relies on parents coming before their
  // children in the frame list.
  for (int f = 0; f < 4; f++) {
    const mv1w::Frame& fr = d.frames[size_t(f)];
    const double rot[3] = {fr.rotate.x, fr.rotate.y, fr.rotate.z};
    const Matrix4D local = Mat_ProductD(Mat_ProductD(ScalingD(fr.scale.x, fr.scale.y, fr.scale.z), mv1test::EulerD(rot, fr.order)),
                                       TranslationD(fr.translate.x, fr.translate.y, fr.translate.z));
    // A frame without a parent hangs on the model's placement instead.
    world[f] = Mat_ProductD(local, fr.parent >= 0 ? world[fr.parent] : placement);
    const Vector3D p = MV1_GetFramePositionD(model, f);
    EXPECT_NEAR(p.x, world[f].m[3][0], kNear) << f;
    EXPECT_NEAR(p.y, world[f].m[3][1], kNear) << f;
    EXPECT_NEAR(p.z, world[f].m[3][2], kNear) << f;
    const Vector3F pf = MV1_GetFramePosition(model, f);
    EXPECT_NEAR(pf.x, world[f].m[3][0], kNear) << f;
  }
  // Index 4 is one past the last frame and yields zero.
  EXPECT_EQ(MV1_GetFramePosition(model, 4).x, 0.0f);

  // The caller's local-to-world matrix replaces the arm's whole chain; its
  // local matrix, when also set, wins and follows the root.
  ASSERT_EQ(MV1_SetFrameUserLocalWorldMatrixD(model, 1, TranslationD(7, 8, 9)), 0);
  EXPECT_EQ(Model(model)->MatricesUpToDate, 0);
  Vector3D p = MV1_GetFramePositionD(model, 1);
  // The tolerance can be tight because no sine table rotation enters this frame's matrix any more.
  EXPECT_NEAR(p.x, 7, 1e-5);
  EXPECT_NEAR(p.z, 9, 1e-5);
  Matrix4F lift = Mat_Identity();
  lift.m[3][1] = 1;
  ASSERT_EQ(MV1_SetFrameUserLocalMatrix(model, 1, lift), 0);
  // The local-to-world matrix is still set, so a result of x = 7 would mean that it had won.
  const Matrix4D lifted = Mat_ProductD(TranslationD(0, 1, 0), world[0]);
  p = MV1_GetFramePositionD(model, 1);
  EXPECT_NEAR(p.x, lifted.m[3][0], kNear);
  EXPECT_NEAR(p.y, lifted.m[3][1], kNear);
  // Both must be reset before the frame returns to its own local transform; with the
  // local-to-world matrix left in, it would stand at (7, 8, 9).
  ASSERT_EQ(MV1_ResetFrameUserLocalMatrix(model, 1), 0);
  ASSERT_EQ(MV1_ResetFrameUserLocalWorldMatrix(model, 1), 0);
  p = MV1_GetFramePositionD(model, 1);
  EXPECT_NEAR(p.y, world[1].m[3][1], kNear);
  EXPECT_EQ(MV1_SetFrameUserLocalMatrix(model, 4, lift), -1);
  EXPECT_EQ(MV1_SetFrameUserLocalWorldMatrixD(model, 4, TranslationD(0, 0, 0)), -1);
  EXPECT_EQ(MV1_ResetFrameUserLocalMatrix(model, 4), -1);
}

TEST_F(Placement, AUserPlacementMatrixReplacesAndTheIdentityRestores) {
  int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  int model = MakeModelOf(base);
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{1, 2, 3}), 0);
  // Clears the marks left by MV1_SetPosition, which would otherwise make the next check fail.
  Settle(m);
  // The identity while none is in use changes nothing.
  EXPECT_EQ(MV1_SetMatrix(model, Mat_Identity()), 0);
  EXPECT_FALSE(Placed(m));

  Matrix4F user = Mat_Identity();
  user.m[0][0] = 2;
  user.m[3][0] = -5;
  ASSERT_EQ(MV1_SetMatrix(model, user), 0);
  EXPECT_TRUE(Placed(m));
  // Returned without a refresh; after one both getters agree.
  Matrix4F got = MV1_GetMatrix(model);
  // Shows that MV1_GetMatrix did not refresh; MV1_GetLocalWorldMatrix below does.
  EXPECT_EQ(m->MatricesUpToDate, 0);
  EXPECT_EQ(std::memcmp(&got, &user, sizeof(got)), 0);
  got = MV1_GetLocalWorldMatrix(model);
  EXPECT_EQ(std::memcmp(&got, &user, sizeof(got)), 0);
  Settle(m);
  EXPECT_EQ(MV1_SetMatrix(model, user), 0);
  EXPECT_FALSE(Placed(m));
  // The same values in double compare equal to the float matrix in use, as 2 and -5 are exact in
  // both.
  Matrix4D userD = Mat_IdentityD();
  userD.m[0][0] = 2;
  userD.m[3][0] = -5;
  EXPECT_EQ(MV1_SetMatrixD(model, userD), 0);
  EXPECT_FALSE(Placed(m));

  // A -0.0 in the identity is not the identity.
  Matrix4F nearly = Mat_Identity();
  // -0.0 == 0.0 numerically, so a numeric comparison would take this for the identity and switch
  // the user matrix off.
  nearly.m[3][0] = -0.0f;
  EXPECT_EQ(MV1_SetMatrix(model, nearly), 0);
  EXPECT_TRUE(Placed(m));
  EXPECT_EQ(m->UseUserMatrix, 1);

  // The identity switches back to the kept position.
  EXPECT_EQ(MV1_SetMatrix(model, Mat_Identity()), 0);
  EXPECT_EQ(m->UseUserMatrix, 0);
  // The position (1, 2, 3) was never set again; it survived while the user matrix was in use.
  const Matrix4D back = MV1_GetMatrixD(model);
  EXPECT_EQ(back.m[3][0], 1.0);
  EXPECT_EQ(back.m[3][2], 3.0);
  EXPECT_EQ(MV1_GetMatrix(-1).m[0][0], 1.0f);
  EXPECT_EQ(MV1_GetLocalWorldMatrixD(-1).m[3][3], 1.0);
}

TEST_F(Placement, SemiTransparentDrawModeFlushesOnlyOnAChange) {
  // The counter is compared by difference, so flushes from earlier work don't matter.
  const int flushes = ModelTest_DrawStateFlushCount();
  EXPECT_EQ(MV1_SetSemiTransparentDrawMode(ModelSystem.SemiTransparentDrawMode), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes);
  const int kept = ModelSystem.SemiTransparentDrawMode;
  // Picks a mode that surely differs from the current one: 1 if it is 2, otherwise 2.
  EXPECT_EQ(MV1_SetSemiTransparentDrawMode(kept == 2 ? 1 : 2), 0);
  EXPECT_EQ(ModelTest_DrawStateFlushCount(), flushes + 1);
  // The mode lives in the global ModelSystem, not in a model, so it is put back for whatever runs
  // next.
  MV1_SetSemiTransparentDrawMode(kept);
}

}  // namespace

}  // namespace modelplacementtest
