// Korvan: placing model instances: position, the three rotation forms,
// scale, the caller's placement matrix, ignoring frame rotations, the
// caller's frame matrices, the matrix and frame-position queries, and the
// model-wide texture filter and the global semi-transparent draw mode.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvModel.h"

// Stores were made: the matrices are out of date, every frame marked.
static void Place(ModelHandleData* model) {
  // MatricesUpToDate is cleared on each call, but the fill runs only while bit 0 of the first word
  // is clear. After one fill that bit is set, so several setters in a row write the array once.
  // MatrixChangeBitsSize is used as a byte count.
  model->MatricesUpToDate = 0;
  if ((model->MatrixChangeBits[0] & 1u) == 0)
    std::memset(model->MatrixChangeBits, 0xFF, size_t(model->MatrixChangeBitsSize));
}

// Takes a null model, so callers can pass a handle lookup straight in and test one result: null
// covers both a bad handle and an index outside 0 to FrameCount - 1.
static ModelFrame* FrameOf(ModelHandleData* model, int frame) {
  if (model == nullptr || frame < 0 || frame >= model->BaseData->FrameCount) return nullptr;
  return &model->Frames[frame];
}

// A slot as a 4x4 float matrix: transposed 3x3, translation in row 3.
static Matrix4F Expanded(const ModelMatrixSlot* slot) {
  Matrix4F out;
  Matrix34T_ToMatrix(&out, slot);
  return out;
}

// ---------------------------------------------------------------- position

static int SetPositionD(int modelHandle, Vector3D position) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // Compared by value in double precision, so 0.0 and -0.0 count as the same position. A NaN
  // coordinate never equals itself, so such a position is stored and marked on every call.
  if (model->Position.x == position.x && model->Position.y == position.y && model->Position.z == position.z) return 0;
  model->Position = position;
  Place(model);
  return 0;
}
// Widening float to double is exact, so a position set here reads back unchanged through
// MV1_GetPosition.
int MV1_SetPosition(int model, Vector3F position) {
  return SetPositionD(model, Vector3D{position.x, position.y, position.z});
}
int MV1_SetPositionD(int model, Vector3D position) { return SetPositionD(model, position); }
Vector3F MV1_GetPosition(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Vector3F{0, 0, 0};
  // The store is double, so narrowing can lose digits: a coordinate of 16777217 comes back as
  // 16777216. MV1_GetPositionD returns it whole.
  return Vector3F{float(model->Position.x), float(model->Position.y), float(model->Position.z)};
}
Vector3D MV1_GetPositionD(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->Position : Vector3D{0, 0, 0};
}

// ---------------------------------------------------------------- rotation

int MV1_SetRotationXYZ(int modelHandle, Vector3F angles) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // RotationData is shared by all rotation forms, so equal floats mean an unchanged rotation only
  // if the kind matches too: the same three numbers under kind 3 are a z axis. The compare is
  // bitwise, so going from 0.0 to -0.0 counts as a change.
  if (model->RotationKind == 0 && std::memcmp(model->RotationData, &angles, sizeof(angles)) == 0) return 0;
  model->RotationKind = 0;
  std::memcpy(model->RotationData, &angles, sizeof(angles));
  Place(model);
  return 0;
}
// Returns the first three floats whatever RotationKind is. They are angles only under kind 0;
// MV1_GetRotationZAxis relies on the same read to get the axis of kind 3.
Vector3F MV1_GetRotationXYZ(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Vector3F{0, 0, 0};
  return Vector3F{model->RotationData[0], model->RotationData[1], model->RotationData[2]};
}

// Only x and z of the direction count. With offset 0, direction (0, 0, -1) gives 0 + pi/2 - pi/2 =
// 0, and (1, 0, 0) gives -pi/2. The sum is not wrapped: (-1, 0, 0) gives -3pi/2. The result
// replaces whichever rotation form was set before.
int MV1_SetRotationYFromDirection(int model, Vector3F direction, float offset) {
  return MV1_SetRotationXYZ(model, Vector3F{0, offset - ArcTan2F(direction.z, direction.x) - 1.5707964f, 0});
}

int MV1_SetRotationZYAxes(int modelHandle, Vector3F zAxis, Vector3F upAxis, float twist) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  const Vector3F z = Vec_Norm(zAxis);
  Vector3F zCrossUp, perpendicular;
  // The two cross products keep only the part of upAxis at right angles to z. For z (0, 0, 1) and
  // up (0, 1, 1) the first gives (-1, 0, 0) and the second (0, 1, 0). upAxis must not be parallel
  // to zAxis, since both products would then be zero and leave no direction to normalise.
  Vec_MakeCross(&zCrossUp, z, upAxis);
  Vec_MakeCross(&perpendicular, zCrossUp, z);
  const Vector3F up = Vec_Norm(perpendicular);
  model->RotationKind = 3;
  // Layout of kind 3: floats 0-2 the unit z axis, 3-5 the unit up axis, 6 the twist. The getters
  // below read by these positions. Nothing is compared with the old values, so each call marks the
  // matrices.
  float* d = model->RotationData;
  d[0] = z.x, d[1] = z.y, d[2] = z.z;
  d[3] = up.x, d[4] = up.y, d[5] = up.z;
  d[6] = twist;
  Place(model);
  return 0;
}
Vector3F MV1_GetRotationZAxis(int model) { return MV1_GetRotationXYZ(model); }
Vector3F MV1_GetRotationUpAxis(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Vector3F{0, 0, 0};
  return Vector3F{model->RotationData[3], model->RotationData[4], model->RotationData[5]};
}
// The -1 for a bad handle is also a possible twist, so the result alone does not tell the two
// apart.
float MV1_GetRotationZAxisTwist(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->RotationData[6] : -1.0f;
}

int MV1_SetRotationMatrix(int modelHandle, Matrix4F matrix) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  Matrix34T stored;
  // The loop fills only columns 0-2, so the zeroing gives column 3 a fixed value. Without it the
  // whole-struct memcmp below would compare indeterminate floats and could miss an unchanged
  // matrix.
  std::memset(&stored, 0, sizeof(stored));
  // Stored transposed: matrix.m[0][1] lands in stored.m[1][0]. Row 3 of the argument, its
  // translation, is not read.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) stored.m[r][c] = matrix.m[c][r];
  if (model->RotationKind == 2 && std::memcmp(model->RotationData, &stored, sizeof(stored)) == 0) return 0;
  model->RotationKind = 2;
  std::memcpy(model->RotationData, &stored, sizeof(stored));
  Place(model);
  return 0;
}
Matrix4F MV1_GetRotationMatrix(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  Matrix4F out;
  if (model == nullptr) {
    std::memset(&out, 0, sizeof(out));
    return out;
  }
  // The floats are read as a matrix without a look at RotationKind, so the result is a rotation
  // matrix only while kind 2 is set.
  Matrix34T stored;
  std::memcpy(&stored, model->RotationData, sizeof(stored));
  Matrix34TF_ToMatrix(&out, &stored);
  return out;
}

// ---------------------------------------------------------------- scale

int MV1_SetScale(int modelHandle, Vector3F scale) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (std::memcmp(&model->Scale, &scale, sizeof(scale)) == 0) return 0;
  model->Scale = scale;
  Place(model);
  return 0;
}
Vector3F MV1_GetScale(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->Scale : Vector3F{0, 0, 0};
}

// ---------------------------------------------------------------- user placement matrix

// Steps 3 to 6 of the placement matrix, the argument already converted.
static int SetUserMatrix(ModelHandleData* model, bool identity, const ModelMatrixSlot& converted) {
  // Passing identity is how a caller switches the placement matrix off; if it is off already,
  // nothing changed and nothing is marked.
  if (!model->UseUserMatrix && identity) return 0;
  // The slot holds either a float or a double matrix, so only the bytes of the layout in use are
  // compared and copied.
  const size_t bytes = Model_UsesDoubleMatrices() ? sizeof(Matrix34TD) : sizeof(Matrix34T);
  // UserMatrix keeps its old contents after being switched off, so the flag has to be tested
  // before the bytes. Otherwise setting the same matrix again would be taken for no change and
  // stay off.
  if (model->UseUserMatrix && !identity && std::memcmp(&converted, &model->UserMatrix, bytes) == 0) return 0;
  model->UseUserMatrix = identity ? 0 : 1;
  if (!identity) std::memcpy(&model->UserMatrix, &converted, bytes);
  Place(model);
  return 0;
}

int MV1_SetMatrix(int modelHandle, Matrix4F matrix) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  const Matrix4F identity = Mat_Identity();
  ModelMatrixSlot converted;
  std::memset(&converted, 0, sizeof(converted));
  Matrix_ToMatrix34T(&converted, &matrix);
  // The identity test is bitwise: a matrix equal to identity except for a -0.0 element is stored
  // as a user matrix.
  return SetUserMatrix(model, std::memcmp(&matrix, &identity, sizeof(matrix)) == 0, converted);
}

int MV1_SetMatrixD(int modelHandle, Matrix4D matrix) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  const Matrix4D identity = Mat_IdentityD();
  ModelMatrixSlot converted;
  std::memset(&converted, 0, sizeof(converted));
  if (Model_UsesDoubleMatrices()) {
    MatrixD_ToMatrix34TD(&converted.D, &matrix);
  } else {
    MatrixD_ToMatrix34TF(&converted.F, &matrix);
  }
  // Identity is judged on the double argument, before any narrowing. A diagonal of 1 + 1e-12
  // therefore switches the user matrix on, even where the float slot rounds it to 1.
  return SetUserMatrix(model, std::memcmp(&matrix, &identity, sizeof(matrix)) == 0, converted);
}

Matrix4F MV1_GetMatrix(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Mat_Identity();
  // A user matrix is returned as stored, with no refresh. Otherwise ModelMatrix must be refreshed
  // first, because the setters only mark it out of date.
  if (model->UseUserMatrix) return Expanded(&model->UserMatrix);
  MV1_RefreshMatrices(model, 0);
  return Expanded(&model->ModelMatrix);
}
Matrix4D MV1_GetMatrixD(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Mat_IdentityD();
  Matrix4D out;
  if (model->UseUserMatrix) {
    Matrix34T_ToMatrixD(&out, &model->UserMatrix);
    return out;
  }
  MV1_RefreshMatrices(model, 0);
  Matrix34T_ToMatrixD(&out, &model->ModelMatrix);
  return out;
}
// Unlike MV1_GetMatrix, this has no shortcut for a user matrix: it refreshes and reads ModelMatrix
// in both cases.
Matrix4F MV1_GetLocalWorldMatrix(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Mat_Identity();
  MV1_RefreshMatrices(model, 0);
  return Expanded(&model->ModelMatrix);
}
Matrix4D MV1_GetLocalWorldMatrixD(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return Mat_IdentityD();
  MV1_RefreshMatrices(model, 0);
  Matrix4D out;
  Matrix34T_ToMatrixD(&out, &model->ModelMatrix);
  return out;
}

Vector3D MV1_GetFramePositionD(int modelHandle, int frameIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  const ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return Vector3D{0, 0, 0};
  // Must come before the read of WorldMatrix, or a placement set since the last refresh would be
  // missing from the answer.
  MV1_RefreshMatrices(model, 0);
  if (Model_UsesDoubleMatrices()) {
    const Matrix34TD& m = frame->WorldMatrix.D;
    // Slots are stored transposed, so the translation is column 3 rather than row 3.
    return Vector3D{m.m[0][3], m.m[1][3], m.m[2][3]};
  }
  const Matrix34T& m = frame->WorldMatrix.F;
  return Vector3D{m.m[0][3], m.m[1][3], m.m[2][3]};
}
Vector3F MV1_GetFramePosition(int model, int frame) {
  const Vector3D p = MV1_GetFramePositionD(model, frame);
  return Vector3F{float(p.x), float(p.y), float(p.z)};
}

// ---------------------------------------------------------------- frame rotation and user matrices

int MV1_SetIgnoreFrameRotation(int modelHandle, int flag) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // Reduced to 0 or 1 before the compare, so a flag of 2 after 1 is no change.
  const uint8_t value = flag != 0 ? 1 : 0;
  if (model->IgnoreFrameRotation == value) return 0;
  model->IgnoreFrameRotation = value;
  Place(model);
  return 0;
}
int MV1_GetIgnoreFrameRotation(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->IgnoreFrameRotation : -1;
}

// Stores a converted matrix in one of the frame's user slots and marks the frame's subtree.
static int SetFrameUserMatrix(int modelHandle, int frameIndex, bool world, const Matrix4F* f, const Matrix4D* d) {
  // Exactly one of f and d is non-null, and it selects the conversion. There is no compare with
  // the old matrix, so each successful call marks the frame.
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  ModelMatrixSlot* slot = world ? &frame->UserLocalWorldMatrix : &frame->UserLocalMatrix;
  if (f != nullptr) {
    Matrix_ToMatrix34T(slot, f);
  } else {
    MatrixD_ToMatrix34T(slot, d);
  }
  (world ? frame->UseUserLocalWorldMatrix : frame->UseUserLocalMatrix) = 1;
  model->MatricesUpToDate = 0;
  ChangeBitRange_Mark(&frame->MatrixChangeRef);
  return 0;
}
int MV1_SetFrameUserLocalMatrix(int model, int frame, Matrix4F matrix) {
  return SetFrameUserMatrix(model, frame, false, &matrix, nullptr);
}
int MV1_SetFrameUserLocalMatrixD(int model, int frame, Matrix4D matrix) {
  return SetFrameUserMatrix(model, frame, false, nullptr, &matrix);
}
int MV1_SetFrameUserLocalWorldMatrix(int model, int frame, Matrix4F matrix) {
  return SetFrameUserMatrix(model, frame, true, &matrix, nullptr);
}
int MV1_SetFrameUserLocalWorldMatrixD(int model, int frame, Matrix4D matrix) {
  return SetFrameUserMatrix(model, frame, true, nullptr, &matrix);
}

// The member pointer picks which of the two flags to clear, so one body serves both resets. The
// matrix itself stays in its slot, unused until a setter overwrites it and raises the flag again.
static int ResetFrameUserMatrix(int modelHandle, int frameIndex, uint8_t ModelFrame::*use) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  if (frame->*use == 0) return 0;
  frame->*use = 0;
  model->MatricesUpToDate = 0;
  ChangeBitRange_Mark(&frame->MatrixChangeRef);
  return 0;
}
int MV1_ResetFrameUserLocalMatrix(int model, int frame) {
  return ResetFrameUserMatrix(model, frame, &ModelFrame::UseUserLocalMatrix);
}
int MV1_ResetFrameUserLocalWorldMatrix(int model, int frame) {
  return ResetFrameUserMatrix(model, frame, &ModelFrame::UseUserLocalWorldMatrix);
}

// ---------------------------------------------------------------- texture filter and draw mode

int MV1_SetTextureSampleFilterMode(int modelHandle, int texture, int mode) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || texture < 0 || texture >= model->BaseData->TextureCount) return -1;
  ModelTexture& t = model->Textures[texture];
  if (t.FilterMode == mode) return 0;
  // Flushes before the store, while the old mode is still in place. The compare above comes first
  // so that an unchanged mode costs no flush.
  MV1_FlushForDrawStateChange();
  t.FilterMode = mode;
  return 0;
}

int MV1_SetSampleFilterMode(int modelHandle, int mode) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // Each call skips a texture already in this mode, so only textures that change cause a flush.
  // The indices are in range by the loop bound, so the results need no check.
  for (int i = 0; i < model->BaseData->TextureCount; i++) MV1_SetTextureSampleFilterMode(modelHandle, i, mode);
  return 0;
}

// Applies to all models at once and takes no handle, so it returns 0 in every case; the mode is
// stored without a range check.
int MV1_SetSemiTransparentDrawMode(int mode) {
  if (ModelSystem.SemiTransparentDrawMode == mode) return 0;
  MV1_FlushForDrawStateChange();
  ModelSystem.SemiTransparentDrawMode = mode;
  return 0;
}
