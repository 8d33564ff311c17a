// Korvan: model instances. Making a model of a base (one block for every
// per-instance record), bringing its model, frame and skin-bone matrices up
// to date from placement, user matrices and attached animations, and the
// base's bounding box as the first model poses it.
#include <cmath>
#include <cstring>

#include "KvGraphics.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"

// ---------------------------------------------------------------- products in the current precision

static bool UseDouble() { return Model_UsesDoubleMatrices(); }

// out = first (float) followed by second (a slot).
static void FollowedBy(ModelMatrixSlot* out, const Matrix34T* first, const ModelMatrixSlot* second) {
  // Only the member for the current precision is written, F or D. Every reader of a slot must go
  // by the same setting, or it reads a member that was not filled.
  if (UseDouble()) {
    Matrix34TD_MultiplyMixed(&out->D, first, &second->D);
  } else {
    Matrix34T_Multiply(&out->F, first, &second->F);
  }
}

static void SlotFollowedBy(ModelMatrixSlot* out, const ModelMatrixSlot* first, const ModelMatrixSlot* second) {
  if (UseDouble()) {
    Matrix34TD_Multiply(&out->D, &first->D, &second->D);
  } else {
    Matrix34T_Multiply(&out->F, &first->F, &second->F);
  }
}

// For a first matrix known to hold nothing but a translation, as with LocalMatrixType 1 and bones
// marked TranslationOnly. Any rotation or scale in it would not be carried over.
static void TranslationFollowedBy(ModelMatrixSlot* out, const Matrix34T* first, const ModelMatrixSlot* second) {
  if (UseDouble()) {
    Matrix34TD_MultiplyTranslationOnly(&out->D, first, &second->D);
  } else {
    Matrix34T_MultiplyTranslationOnly(&out->F, first, &second->F);
  }
}

static void CopySlot(ModelMatrixSlot* out, const ModelMatrixSlot* in) {
  if (UseDouble()) {
    out->D = in->D;
  } else {
    out->F = in->F;
  }
}

// Three rows of four, with the translation in column 3, which stays zero here.
static Matrix34T Identity34() {
  Matrix34T m = {};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
  return m;
}

// ---------------------------------------------------------------- local matrices

typedef void (*RotationBuilder)(Matrix34T*, float, float, float);
// Indexed by rotateOrder, so the sequence of entries is part of the data format: 0 is XYZ, 1 XZY,
// 2 YZX, 3 YXZ, 4 ZXY and 5 ZYX.
static const RotationBuilder kBuilders[6] = {Matrix34T_FromRotationXYZ, Matrix34T_FromRotationXZY,
                                             Matrix34T_FromRotationYZX, Matrix34T_FromRotationYXZ,
                                             Matrix34T_FromRotationZXY, Matrix34T_FromRotationZYX};
// Gives for each order the one with its axes reversed, as an index into kBuilders: 0 (XYZ) maps to
// 5 (ZYX), 3 (YXZ) to 4 (ZXY). It must be changed together with that table.
static const int kReverseOrder[6] = {5, 2, 1, 4, 3, 0};

// Builds the rotation from the first source that applies, in the order QUATERNION_T, QUATERNION,
// plain angles, angles with pre or post rotation. It then sets the translation column and scales
// the axis columns. The quaternion pointer is read whatever the flags say and must not be null;
// translate and scale are read only under their flags.
void MV1_MakeFrameLocalMatrix(Matrix34T* out, int keyFlags, const Vector3F* translate, const Vector3F* scale,
                              int rotateOrder, const Vector3F* preRotate, const Vector3F* rotate,
                              const Vector3F* postRotate, const QuaternionF* quaternion) {
  Matrix34T m = Identity34();
  // An order outside 0 to 5 would index past the builder table. It leaves the rotation as
  // identity, while translation and scale still apply.
  const bool orderValid = rotateOrder >= 0 && rotateOrder <= 5;
  const float x = quaternion->x, y = quaternion->y, z = quaternion->z, w = quaternion->w;
  if (keyFlags & KV_ANIMKEY_QUATERNION_T) {
    // This layout is the transpose of the QUATERNION one for a unit quaternion. A quarter turn
    // about z (z = w = 0.7071) gives m[0][1] = 1 and m[1][0] = -1 here, and the opposite signs in
    // the next branch.
    m.m[0][0] = w * w + x * x - y * y - z * z;
    m.m[0][1] = 2 * x * y + 2 * w * z;
    m.m[0][2] = 2 * x * z - 2 * w * y;
    m.m[1][0] = 2 * x * y - 2 * w * z;
    m.m[1][1] = w * w - x * x + y * y - z * z;
    m.m[1][2] = 2 * y * z + 2 * w * x;
    m.m[2][0] = 2 * x * z + 2 * w * y;
    m.m[2][1] = 2 * y * z - 2 * w * x;
    m.m[2][2] = w * w - x * x - y * y + z * z;
  } else if (keyFlags & KV_ANIMKEY_QUATERNION) {
    // The diagonal relies on a unit quaternion, because 1 - 2yy - 2zz equals ww + xx - yy - zz
    // only when the four squares add up to 1.
    m.m[0][0] = 1 - 2 * y * y - 2 * z * z;
    m.m[0][1] = 2 * x * y - 2 * w * z;
    m.m[0][2] = 2 * x * z + 2 * w * y;
    m.m[1][0] = 2 * x * y + 2 * w * z;
    m.m[1][1] = 1 - 2 * x * x - 2 * z * z;
    m.m[1][2] = 2 * y * z - 2 * w * x;
    m.m[2][0] = 2 * x * z - 2 * w * y;
    m.m[2][1] = 2 * y * z + 2 * w * x;
    m.m[2][2] = 1 - 2 * x * x - 2 * y * y;
  } else if ((keyFlags & KV_ANIMKEY_ROTATE) && preRotate == nullptr && postRotate == nullptr) {
    if (orderValid) kBuilders[rotateOrder](&m, rotate->x, rotate->y, rotate->z);
  } else if (preRotate != nullptr || postRotate != nullptr) {
    // This branch does not ask for KV_ANIMKEY_ROTATE: the rotate angles are used as they stand, so
    // they must be valid whenever a pre or post rotation is given.
    if (orderValid) {
      Matrix34T r, part, product;
      kBuilders[rotateOrder](&r, rotate->x, rotate->y, rotate->z);
      m = r;
      if (postRotate != nullptr) {
        // Negated angles in the reversed axis order give the inverse of the post rotation. It goes
        // in front of the main rotation, and the pre rotation follows both, so the sequence is
        // inverse post, rotate, pre.
        kBuilders[kReverseOrder[rotateOrder]](&part, -postRotate->x, -postRotate->y, -postRotate->z);
        Matrix34T_Multiply(&product, &part, &m);
        m = product;
      }
      if (preRotate != nullptr) {
        kBuilders[rotateOrder](&part, preRotate->x, preRotate->y, preRotate->z);
        // The product goes to a separate matrix because m is also an input.
        Matrix34T_Multiply(&product, &m, &part);
        m = product;
      }
    }
  }
  if (keyFlags & KV_ANIMKEY_TRANSLATE) {
    m.m[0][3] = translate->x;
    m.m[1][3] = translate->y;
    m.m[2][3] = translate->z;
  } else {
    // Without a translate key the offset is zero; the frame's base translation is not put in its
    // place.
    m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  }
  if (keyFlags & KV_ANIMKEY_SCALE) {
    // Scaling the columns applies the scale before the rotation, along the frame's own axes.
    // Column 3 is left out, so the translation is not scaled.
    for (int r = 0; r < 3; r++) {
      m.m[r][0] *= scale->x;
      m.m[r][1] *= scale->y;
      m.m[r][2] *= scale->z;
    }
  }
  *out = m;
}

const Matrix34T* MV1_GetAnimStateLocalMatrix(ModelFrameAnimState* state, const ModelBaseFrame* bf) {
  // A key that is a whole matrix is returned directly. Otherwise the matrix is built once and kept
  // in the state, so code that changes the keys must clear LocalMatrixCached or the old pose is
  // returned. The pointer leads into the state and is not the caller's to keep past it.
  if (state->KeyFlags & KV_ANIMKEY_MATRIX) return &state->KeyMatrix;
  if (!state->LocalMatrixCached) {
    MV1_MakeFrameLocalMatrix(&state->LocalMatrix, state->KeyFlags, &state->Translate, &state->Scale,
                             state->RotateOrder, (bf->Flags & 4) ? &bf->PreRotate : nullptr, &state->Rotate,
                             (bf->Flags & 8) ? &bf->PostRotate : nullptr, &state->Quaternion);
    state->LocalMatrixCached = 1;
  }
  return &state->LocalMatrix;
}

static float Length3(float a, float b, float c) { return std::sqrt(a * a + b * b + c * c); }

// Divides the three values by their length unless it is 0.
static void Normalize3(float& a, float& b, float& c) {
  float length = Length3(a, b, c);
  if (length > 0.0f) {
    a /= length;
    b /= length;
    c /= length;
  }
}

// Starts from the initial local matrix and adds each binding's difference from it times its rate,
// then makes the axes orthonormal again, since a weighted sum of rotations is in general not a
// rotation. Rates are not normalised. With an initial offset of 4 and a key of 10, rate 0.5 gives
// 7, and two such bindings at rate 1 give 16.
void MV1_BlendFrameLocalMatrix(Matrix34T* out, ModelFrame* frame, ModelFrameAnimBinding* const* active,
                               int activeCount) {
  const ModelBaseFrame* bf = frame->BaseFrame;
  Matrix34T b = {};
  float sx = 0, sy = 0, sz = 0;
  for (int i = 0; i < activeCount; i++) {
    const float w = active[i]->BlendRate;
    ModelFrameAnimState* state = active[i]->State;
    // Scale is blended on its own, because making the axes unit length below removes it from the
    // matrix. A base scale of 1 and a key of 3 at rate 0.5 give 2.
    sx += (state->Scale.x - bf->Scale.x) * w;
    sy += (state->Scale.y - bf->Scale.y) * w;
    sz += (state->Scale.z - bf->Scale.z) * w;
    const Matrix34T* k = MV1_GetAnimStateLocalMatrix(state, bf);
    if (w == 1.0f) {
      Matrix34T_AddDifference(&b, k, &bf->InitialLocalMatrix);
    } else {
      Matrix34T_AddScaledDifference(&b, k, &bf->InitialLocalMatrix, w);
    }
  }
  Matrix34T_AddScaled(&b, &bf->InitialLocalMatrix, 1.0f);
  sx += bf->Scale.x;
  sy += bf->Scale.y;
  sz += bf->Scale.z;
  float(*m)[4] = b.m;
  // The exact compare is meant: any other scale has to take the column path, where it can be put
  // back. Column 3 is touched by neither path, so the translation stays a plain weighted blend.
  if (sx == 1.0f && sy == 1.0f && sz == 1.0f) {
    // Rows: row 2, then row 0 = row 1 x row 2, then row 1 = row 2 x row 0.
    Normalize3(m[2][0], m[2][1], m[2][2]);
    // The blended row 0 is discarded and rebuilt from rows 1 and 2. Row 1 must still hold its
    // blended values here; it is replaced only afterwards.
    m[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    m[0][1] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    m[0][2] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    Normalize3(m[0][0], m[0][1], m[0][2]);
    // No normalising is needed here: rows 2 and 0 are now unit length and perpendicular, so their
    // cross product has length 1.
    m[1][0] = m[2][1] * m[0][2] - m[2][2] * m[0][1];
    m[1][1] = m[2][2] * m[0][0] - m[2][0] * m[0][2];
    m[1][2] = m[2][0] * m[0][1] - m[2][1] * m[0][0];
  } else {
    // A scaled blend: the frame's own axes (the columns) are made
    // orthonormal and scaled, as the local matrices apply their scale.
    Normalize3(m[0][2], m[1][2], m[2][2]);
    for (int r = 0; r < 3; r++) {
      // r1 and r2 are the next two rows in cyclic order, (1, 2), (2, 0), (0, 1), which makes this
      // loop the cross product of columns 1 and 2 written to column 0.
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      m[r][0] = m[r1][1] * m[r2][2] - m[r2][1] * m[r1][2];
    }
    Normalize3(m[0][0], m[1][0], m[2][0]);
    for (int r = 0; r < 3; r++) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
      // Column 1 becomes column 2 x column 0. Its blended values were needed by the first loop and
      // can be overwritten now.
      m[r][1] = m[r1][2] * m[r2][0] - m[r2][2] * m[r1][0];
    }
    for (int r = 0; r < 3; r++) {
      m[r][0] *= sx;
      m[r][1] *= sy;
      m[r][2] *= sz;
    }
  }
  *out = b;
}

// ---------------------------------------------------------------- refresh

void MV1_EvaluateAttachedAnimations(ModelHandleData* model) {
  for (int slot = 0; slot < model->AttachSlotCapacity; slot++) {
    ModelAttachSlot& s = model->AttachSlots[slot];
    // Instances already evaluated are passed over, so only those whose flag was cleared do the
    // work again.
    if (s.InUse && s.Instance != nullptr && !s.Instance->Evaluated) {
      MV1_EvaluateAttachedAnimation(model, slot, s.Instance);
    }
  }
  model->AnimationsEvaluated = 1;
}

static void ClearWorldRefMeshFlags(ModelFrame* frame) {
  // Entries 0 and 1 are kept. Entries 2 and 3 and the per-mesh world flag go stale when a world
  // matrix moves, as MV1_RefreshMatrices also assumes for the model.
  frame->RefMeshUpToDate[2] = frame->RefMeshUpToDate[3] = 0;
  const ModelBaseFrame* bf = frame->BaseFrame;
  for (int i = 0; i < bf->MeshCount && frame->Meshes != nullptr; i++) frame->Meshes[i].RefMeshWorldUpToDate = 0;
}

// Combines each bone's stored matrix with this frame's WorldMatrix, so it must run after that
// matrix has been written. Results go to the instance's array, while the bone descriptions stay
// shared in the base.
void MV1_RefreshSkinBoneMatrices(ModelHandleData* model, ModelFrame* frame) {
  const ModelBaseFrame* bf = frame->BaseFrame;
  ModelBaseHandleData* base = model->BaseData;
  for (int b = 0; b < bf->SkinBoneCount; b++) {
    const ModelBaseSkinBone& bone = bf->SkinBones[b];
    // The bone's position in the base array is also its place in SkinBoneMatrices; this works only
    // while both arrays have the same order.
    ModelMatrixSlot* out = &model->SkinBoneMatrices[&bone - base->SkinBones];
    if (bone.TranslationOnly) {
      TranslationFollowedBy(out, &bone.ModelLocalMatrix, &frame->WorldMatrix);
    } else {
      FollowedBy(out, &bone.ModelLocalMatrix, &frame->WorldMatrix);
    }
    // Frames that use this bone are deformed by it even if their own matrices did not change, so
    // their world meshes are marked stale too.
    for (int u = 0; u < bone.UserCount; u++) ClearWorldRefMeshFlags(&model->Frames[bone.Users[u].FrameIndex]);
  }
}

// Produces the matrix that top frames use as their parent. A user matrix replaces placement
// entirely; otherwise the order is scale, rotation, position.
static void BuildModelMatrix(ModelHandleData* model) {
  if (model->UseUserMatrix) {
    CopySlot(&model->ModelMatrix, &model->UserMatrix);
    return;
  }
  const bool dbl = UseDouble();
  ModelMatrixSlot s, r, sr;
  Matrix34T sf = Identity34();
  if (model->Scale.x != 1.0f || model->Scale.y != 1.0f || model->Scale.z != 1.0f) {
    sf.m[0][0] = model->Scale.x;
    sf.m[1][1] = model->Scale.y;
    sf.m[2][2] = model->Scale.z;
  }
  Matrix34T_ToCurrentPrecision(&s, &sf);
  const float* rd = model->RotationData;
  switch (model->RotationKind) {
    case 2: {
      Matrix34T stored;
      // Kind 2 keeps a whole Matrix34T in the float array, so its bytes are copied out into a
      // proper object.
      std::memcpy(&stored, rd, sizeof(stored));
      Matrix34T_ToCurrentPrecision(&r, &stored);
      break;
    }
    case 3: {
      // Kind 3 stores the z axis in values 0 to 2, the up axis in 3 to 5 and a turn about z in 6.
      // The x axis is their cross product, not normalised here, so z and up must be unit length
      // and perpendicular for a pure rotation. The turn is applied before the axes.
      Vector3F z{rd[0], rd[1], rd[2]}, up{rd[3], rd[4], rd[5]}, x;
      Vec_MakeCross(&x, up, z);
      Matrix4F m = Mat_Product(Mat_RotZ(rd[6]), Mat_FromAxes(x, up, z, Vector3F{0, 0, 0}));
      Matrix_ToMatrix34T(&r, &m);
      break;
    }
    default:
      if (dbl) {
        Matrix34TD_FromRotationXYZ(&r.D, rd[0], rd[1], rd[2]);
      } else {
        Matrix34T_FromRotationXYZ(&r.F, rd[0], rd[1], rd[2]);
      }
      break;
  }
  SlotFollowedBy(&sr, &s, &r);
  // Translation last: the product's translation column gains the position.
  if (dbl) {
    model->ModelMatrix.D = sr.D;
    // Adding to column 3 after the product keeps the position out of the scale and rotation. In
    // the float branch the position is narrowed first.
    model->ModelMatrix.D.m[0][3] += model->Position.x;
    model->ModelMatrix.D.m[1][3] += model->Position.y;
    model->ModelMatrix.D.m[2][3] += model->Position.z;
  } else {
    model->ModelMatrix.F = sr.F;
    model->ModelMatrix.F.m[0][3] += float(model->Position.x);
    model->ModelMatrix.F.m[1][3] += float(model->Position.y);
    model->ModelMatrix.F.m[2][3] += float(model->Position.z);
  }
}

// The frame's WorldMatrix from its animation bindings.
static void AnimatedWorldMatrix(ModelHandleData* model, ModelFrame* frame, const ModelMatrixSlot* parent) {
  const ModelBaseFrame* bf = frame->BaseFrame;
  const int capacity = model->AttachSlotCapacity;
  // The bindings form a table with one row per frame and one column per attach slot. With a
  // capacity of 4, frame 3 starts at entry 12.
  ModelFrameAnimBinding* bindings = model->FrameAnimBindings + size_t(bf->Index) * capacity;
  // The active bindings, kept on the stack in small batches.
  ModelFrameAnimBinding* fixed[16];
  ModelFrameAnimBinding** active = fixed;
  // Models with more than 16 slots need a heap list. If that allocation fails, no binding is
  // collected and the frame falls back to its unanimated pose.
  if (capacity > 16) active = static_cast<ModelFrameAnimBinding**>(KV_MODEL_ALLOC(sizeof(void*) * capacity));
  int n = 0;
  float sum = 0.0f;
  if (active != nullptr) {
    for (int s = 0; s < capacity; s++) {
      ModelFrameAnimBinding& b = bindings[s];
      if (!b.Bound || b.BlendRate == 0.0f || b.State == nullptr) continue;
      active[n++] = &b;
      sum += b.BlendRate;
    }
  }
  if (n == 0) {
    // Without an active binding the initial pose is used, by the cheapest product its type
    // permits: type 0 takes the parent's matrix as it is, type 1 needs only the translation, and
    // the rest do the full product.
    switch (bf->LocalMatrixType) {
      case 0:
        CopySlot(&frame->WorldMatrix, parent);
        break;
      case 1:
        TranslationFollowedBy(&frame->WorldMatrix, &bf->InitialLocalMatrix, parent);
        break;
      default:
        FollowedBy(&frame->WorldMatrix, &bf->InitialLocalMatrix, parent);
        break;
    }
  } else if (n == 1 && sum == 1.0f) {
    // One binding at full rate needs no blending. The count is tested as well as the sum, because
    // two bindings at 0.5 also add up to 1.
    FollowedBy(&frame->WorldMatrix, MV1_GetAnimStateLocalMatrix(active[0]->State, bf), parent);
  } else {
    Matrix34T blended;
    MV1_BlendFrameLocalMatrix(&blended, frame, active, n);
    FollowedBy(&frame->WorldMatrix, &blended, parent);
  }
  if (active != fixed && active != nullptr) TrackedFree(active);
}

void MV1_RefreshMatrices(ModelHandleData* model, uint8_t skipPhysics) {
  // Nothing is recomputed while this flag is set, so code that changes a pose must clear it as
  // well as set the change bits. Animations and the model matrix come first, since the frame loop
  // reads both.
  if (model->MatricesUpToDate) return;
  model->RefMeshUpToDate[2] = model->RefMeshUpToDate[3] = 0;
  if (!model->AnimationsEvaluated) MV1_EvaluateAttachedAnimations(model);
  // Bit 0 of the first word stands for the model matrix, which is why MV1MakeModel sizes the words
  // for one bit more than there are frames.
  if (model->MatrixChangeBits[0] & 1) BuildModelMatrix(model);

  ModelBaseHandleData* base = model->BaseData;
  // Frames are visited in index order and read their parent's WorldMatrix, so a parent must have a
  // lower index than its children, or they would be built from its old matrix.
  for (int i = 0; i < base->FrameCount; i++) {
    ModelFrame* frame = &model->Frames[i];
    const ModelBaseFrame* bf = frame->BaseFrame;
    // Such a frame keeps the world matrix it already has, and frames below it are built from that
    // one.
    if (skipPhysics == 1 && model->PrioritizePhysicsOverAnim && bf->PhysicsBody != nullptr) continue;
    // Only the frame's own bit is tested; a changed parent does not force its children. Whoever
    // marks a frame must therefore mark its descendants too.
    if ((*frame->MatrixChangeRef.Word & frame->MatrixChangeRef.Range->FirstMask) == 0) continue;
    ClearWorldRefMeshFlags(frame);
    const ModelMatrixSlot* parent =
        (bf->IgnoreParentTransform == 0 && frame->Parent != nullptr) ? &frame->Parent->WorldMatrix : &model->ModelMatrix;
    // The sources are tried in order of priority. A user local matrix is still placed under the
    // parent, whereas a user local-world matrix is copied as final and ignores it. Both outrank
    // animation.
    if (frame->UseUserLocalMatrix) {
      SlotFollowedBy(&frame->WorldMatrix, &frame->UserLocalMatrix, parent);
    } else if (frame->UseUserLocalWorldMatrix) {
      CopySlot(&frame->WorldMatrix, &frame->UserLocalWorldMatrix);
    } else if (model->IgnoreFrameRotation) {
      Matrix4F m;
      Vector3F zero{0, 0, 0};
      // Zero angles stand in for the frame's own rotation; pre and post rotation, scale and
      // translation still come from the base.
      ReadModel_BuildFrameMatrix((bf->Flags & 4) ? &bf->PreRotate : nullptr, &zero,
                                 (bf->Flags & 8) ? &bf->PostRotate : nullptr, &bf->Scale, &bf->Translate, nullptr, &m,
                                 bf->RotateOrder);
      Matrix34T local;
      Matrix_ToMatrix34TF(&local, &m);
      FollowedBy(&frame->WorldMatrix, &local, parent);
    } else if (model->AttachedAnimCount == 0) {
      FollowedBy(&frame->WorldMatrix, &bf->InitialLocalMatrix, parent);
    } else {
      AnimatedWorldMatrix(model, frame, parent);
    }
    // The 4x4 form kept beside the slot no longer matches it and has to be made again before use.
    frame->WorldMatrix4FUpToDate = 0;
    MV1_RefreshSkinBoneMatrices(model, frame);
  }
  // The bits are cleared only after the loop, because every frame tests them during it.
  std::memset(model->MatrixChangeBits, 0, model->MatrixChangeBitsSize);
  model->MatricesUpToDate = 1;
}

// ---------------------------------------------------------------- instance creation

static bool IsKind(int handle, int kind) {
  // Negative values are rejected before the kind bits are extracted, so an error code is not taken
  // for a handle.
  return handle >= 0 && ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) == kind;
}

// A record of the kind: with async the pending load is left as it is.
static HandleHeader* LookupForCreation(int handle, int kind, int async) {
  if (!async) {
    return kind == KV_HANDLEKIND_MODEL ? reinterpret_cast<HandleHeader*>(MV1_LookupModel(handle))
                                       : reinterpret_cast<HandleHeader*>(MV1_LookupModelBase(handle));
  }
  // The kind must be tested before the lookup, since the caller casts the record to that kind's
  // type.
  if (!ModelSystem.Initialized || HandleManagers[kind].SetUp == 0 || !IsKind(handle, kind)) return nullptr;
  return LookupHandle(handle);
}

namespace {
// Sizes the instance block: every array at an offset of its own.
struct BlockLayout {
  size_t size = 0;
  size_t Take(size_t bytes, size_t align = 8) {
    // Rounds up to the alignment, which must be a power of two: size 13 with align 8 gives (13 +
    // 7) & ~7 = 16. Offsets count from a 16-byte aligned start.
    size = (size + align - 1) & ~(align - 1);
    size_t at = size;
    size += bytes;
    return at;
  }
};
}  // namespace

static void InitDrawMaterial(DrawMaterialState* d, uint8_t visible) {
  std::memset(d, 0, sizeof(*d));
  d->Visible = visible;
  // White colours and an opacity rate of 1 override the zeros that the memset left.
  d->Diffuse = d->Ambient = d->Specular = d->Emissive = ColorF{1, 1, 1, 1};
  d->OpacityRate = 1.0f;
}

static size_t ShapeVertexBytes(const ModelBaseTriangleList& list) {
  switch (list.VertexType) {
    case 0: return size_t(list.VertexCount) * 32;
    case 1: return size_t(list.VertexCount) * 48;
    case 2: return size_t(list.VertexCount) * 64;
    default: return size_t(list.VertexCount) * list.VertexStride;
  }
}

// Gives an empty model record its instance data. Offsets are planned first, then one zeroed block
// is allocated and divided up, the model is linked to its base, the records are filled, and
// matrices and bounds follow. A model that already has a base is refused with -1.
int MV1MakeModel(int modelHandle, int baseHandle, int async) {
  auto* model = reinterpret_cast<ModelHandleData*>(LookupForCreation(modelHandle, KV_HANDLEKIND_MODEL, async));
  auto* base = reinterpret_cast<ModelBaseHandleData*>(LookupForCreation(baseHandle, KV_HANDLEKIND_MODELBASE, async));
  if (model == nullptr || base == nullptr || model->BaseData != nullptr) return -1;

  const int F = base->FrameCount, M = base->MeshCount;
  // One bit for each item plus one, rounded up to whole words: 31 frames and meshes fit in one
  // word, 32 need two.
  const int drawWords = (F + M + 32) / 32, matrixWords = (F + 32) / 32;
  BlockLayout L;
  const size_t oFrames = L.Take(sizeof(ModelFrame) * F);
  const size_t oChildren = L.Take(sizeof(ModelFrame*) * F);
  const size_t oMeshes = L.Take(sizeof(ModelMesh) * M);
  const size_t oShapes = L.Take(sizeof(ModelShape) * base->ShapeCount);
  const size_t oLists = L.Take(sizeof(ModelTriangleList) * base->TriangleListCount);
  const size_t oMaterials = L.Take(sizeof(ModelMaterial) * base->MaterialCount);
  const size_t oTextures = L.Take(sizeof(ModelTexture) * base->TextureCount);
  const size_t oBodies = L.Take(sizeof(ModelPhysicsBody) * base->PhysicsBodyCount, alignof(ModelPhysicsBody));
  const size_t oJoints = L.Take(sizeof(ModelPhysicsJoint) * base->PhysicsJointCount);
  const size_t oDrawBits = L.Take(4 * size_t(drawWords), 4);
  const size_t oMatrixBits = L.Take(4 * size_t(matrixWords), 4);
  const size_t oSkin = L.Take(sizeof(ModelMatrixSlot) * base->SkinBoneCount, 16);
  const size_t batchCount =
      base->BatchDrawEnabled ? size_t(base->BatchDrawMaxCount) * size_t(base->BatchDrawMatrixCount) : 0;
  const size_t oBatch = L.Take(sizeof(Matrix34T) * batchCount);
  const size_t oSkinPointers = L.Take(sizeof(ModelMatrixSlot*) * base->FrameSkinBonePointerCount);
  const size_t oShapePositions = L.Take(sizeof(ModelShapePosition) * base->ShapeNormalPositionCount);
  const size_t oShapeRigid = L.Take(size_t(base->ShapeRigidVertexCount) * 32, 16);
  const size_t oShapeSkin4 = L.Take(size_t(base->ShapeSkin4VertexCount) * 48, 16);
  const size_t oShapeSkin8 = L.Take(size_t(base->ShapeSkin8VertexCount) * 64, 16);
  const size_t oShapeFree = L.Take(size_t(base->ShapeFreeVertexSize), 16);
  // The extra bytes cover moving the start up to a 16-byte boundary, which can take as many as 15.
  const size_t total = L.size + 32;

  void* block = KV_MODEL_ALLOC(total);
  // Nothing has been linked yet, so a failed allocation leaves the base and its model list as they
  // were.
  if (block == nullptr) return -1;
  // Later steps count on the zeros: fields they skip, such as a mesh's ShapePositions or a frame's
  // Children and SkinBoneMatrixPointers, stay null.
  std::memset(block, 0, total);
  // The unrounded address is kept, because the aligned start below may differ from it and can't be
  // used to free the block.
  model->DataBuffer = block;
  uint8_t* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
  auto at = [start](size_t offset) { return static_cast<void*>(start + offset); };
  model->Frames = static_cast<ModelFrame*>(at(oFrames));
  ModelFrame** children = static_cast<ModelFrame**>(at(oChildren));
  model->Meshes = static_cast<ModelMesh*>(at(oMeshes));
  model->Shapes = static_cast<ModelShape*>(at(oShapes));
  model->TriangleLists = static_cast<ModelTriangleList*>(at(oLists));
  model->Materials = static_cast<ModelMaterial*>(at(oMaterials));
  model->Textures = static_cast<ModelTexture*>(at(oTextures));
  model->PhysicsBodies = static_cast<ModelPhysicsBody*>(at(oBodies));
  model->PhysicsJoints = static_cast<ModelPhysicsJoint*>(at(oJoints));
  model->DrawChangeBits = static_cast<uint32_t*>(at(oDrawBits));
  model->MatrixChangeBits = static_cast<uint32_t*>(at(oMatrixBits));
  model->SkinBoneMatrices = static_cast<ModelMatrixSlot*>(at(oSkin));
  model->BatchDrawMatrices = batchCount ? static_cast<Matrix34T*>(at(oBatch)) : nullptr;
  model->FrameSkinBoneMatrixPointers = static_cast<ModelMatrixSlot**>(at(oSkinPointers));
  model->ShapePositions = static_cast<ModelShapePosition*>(at(oShapePositions));
  model->ShapeRigidVertices = at(oShapeRigid);
  model->ShapeSkin4Vertices = at(oShapeSkin4);
  model->ShapeSkin8Vertices = at(oShapeSkin8);
  model->ShapeFreeVertices = at(oShapeFree);

  // Linking.
  model->PrevModel = base->LastModel;
  model->NextModel = nullptr;
  // The old tail must be linked before LastModel is replaced. FirstModel is set only when the list
  // was empty.
  if (base->LastModel != nullptr) base->LastModel->NextModel = model;
  if (base->FirstModel == nullptr) base->FirstModel = model;
  base->LastModel = model;
  base->ModelCount++;
  model->BaseHandle = baseHandle;
  model->BaseData = base;

  // Defaults.
  model->AnimationsEvaluated = 1;
  model->ShapeChanged = 1;
  model->PhysicsGravity = base->PhysicsGravity;
  model->Scale = Vector3F{1, 1, 1};
  model->CategoryHidden[0] = 0;
  model->CategoryHidden[1] = 0;
  model->CategoryHidden[2] = 1;
  model->UseZBuffer = 1;
  model->WriteZBuffer = 1;
  model->ZBufferCompareType = GraphicsSystem.reverseDepth ? 7 : 4;
  model->MaxAnisotropy = 16;
  InitDrawMaterial(&model->DrawMaterial, 1);
  model->DrawChangeBitsSize = 4 * drawWords;
  model->MatrixChangeBitsSize = 4 * matrixWords;
  std::memset(model->DrawChangeBits, 0xFF, model->DrawChangeBitsSize);
  // With all bits set, the first refresh computes the model matrix and every frame.
  std::memset(model->MatrixChangeBits, 0xFF, model->MatrixChangeBitsSize);
  model->TexturesOwned = 0;

  // Textures.
  for (int i = 0; i < base->TextureCount; i++) {
    MV1_InitModelTexture(&model->Textures[i], &base->Textures[i]);
  }
  // Materials.
  for (int i = 0; i < base->MaterialCount; i++) {
    ModelMaterial& m = model->Materials[i];
    const ModelBaseMaterial& b = base->Materials[i];
    m.BaseData = &base->Materials[i];
    // Material values are copied so that an instance can change its own without altering the base
    // or its other models.
    m.DiffuseColor = b.DiffuseColor;
    m.AmbientColor = b.AmbientColor;
    m.SpecularColor = b.SpecularColor;
    m.EmissiveColor = b.EmissiveColor;
    m.SpecularPower = b.SpecularPower;
    m.DiffuseLayerCount = b.DiffuseLayerCount;
    for (int l = 0; l < b.DiffuseLayerCount && l < 8; l++) m.DiffuseLayers[l] = b.DiffuseLayers[l];
    m.SpecularLayerCount = b.SpecularLayerCount;
    for (int l = 0; l < b.SpecularLayerCount && l < 8; l++) m.SpecularLayers[l] = b.SpecularLayers[l];
    m.DiffuseGradationTexture = b.DiffuseGradationTexture;
    m.SpecularGradationTexture = b.SpecularGradationTexture;
    m.SphereMapTexture = b.SphereMapTexture;
    m.DiffuseGradationBlendType = b.DiffuseGradationBlendType;
    m.SpecularGradationBlendType = b.SpecularGradationBlendType;
    m.SphereMapBlendType = b.SphereMapBlendType;
    m.OutlineWidth = b.OutlineWidth;
    m.OutlineDotWidth = b.OutlineDotWidth;
    m.OutlineColor = b.OutlineColor;
    m.AlphaTestEnable = b.AlphaTestEnable;
    m.AlphaTestMode = b.AlphaTestMode;
    m.AlphaTestParameter = b.AlphaTestParameter;
    m.DrawBlendMode = b.DrawBlendMode;
    m.DrawBlendParameter = b.DrawBlendParameter;
    std::memcpy(m.DrawAddColor, b.DrawAddColor, sizeof(m.DrawAddColor));
    m.DrawAddColorSpare = b.DrawAddColorSpare;
  }
  // Rigid bodies and joints.
  for (int i = 0; i < base->PhysicsBodyCount; i++) {
    ModelBasePhysicsBody& b = base->PhysicsBodies[i];
    model->PhysicsBodies[i].BaseBody = &b;
    // References in the base lead to base records. They are moved to this instance's array by
    // index, here and in the loops below.
    model->PhysicsBodies[i].Frame = b.Frame != nullptr ? &model->Frames[b.Frame->Index] : nullptr;
  }
  for (int i = 0; i < base->PhysicsJointCount; i++) model->PhysicsJoints[i].BaseJoint = &base->PhysicsJoints[i];
  // Triangle lists.
  for (int i = 0; i < base->TriangleListCount; i++) {
    ModelTriangleList& l = model->TriangleLists[i];
    l.BaseTriangleList = &base->TriangleLists[i];
    l.Mesh = &model->Meshes[base->TriangleLists[i].Container - base->Meshes];
    l.BackendVertexBuffer = &l.BackendVertexBuffer;
    // Stays null unless the mesh loop assigns the list a part of a shape area.
    l.VertexData = nullptr;
  }
  // Shapes.
  for (int i = 0; i < base->ShapeCount; i++) {
    ModelShape& s = model->Shapes[i];
    s.BaseShape = &base->Shapes[i];
    s.Frame = base->Shapes[i].Container != nullptr ? &model->Frames[base->Shapes[i].Container->Index] : nullptr;
  }
  // Meshes, with the shape copies of their vertices.
  int shapePositionFill = 0;
  // Bytes used so far in each of the four shape areas, indexed by vertex type; shapeCapacity holds
  // the matching limits.
  size_t shapeFill[4] = {0, 0, 0, 0};
  const size_t shapeCapacity[4] = {size_t(base->ShapeRigidVertexCount) * 32, size_t(base->ShapeSkin4VertexCount) * 48,
                                   size_t(base->ShapeSkin8VertexCount) * 64, size_t(base->ShapeFreeVertexSize)};
  uint8_t* shapeArea[4] = {static_cast<uint8_t*>(model->ShapeRigidVertices),
                           static_cast<uint8_t*>(model->ShapeSkin4Vertices),
                           static_cast<uint8_t*>(model->ShapeSkin8Vertices),
                           static_cast<uint8_t*>(model->ShapeFreeVertices)};
  for (int i = 0; i < M; i++) {
    ModelMesh& m = model->Meshes[i];
    ModelBaseMesh& b = base->Meshes[i];
    m.Container = &model->Frames[b.Container->Index];
    m.BaseMesh = &b;
    m.Material = b.Material != nullptr ? &model->Materials[b.Material - base->Materials] : nullptr;
    m.DrawChangeRef.Range = &b.DrawChangeRange;
    m.DrawChangeRef.Word = model->DrawChangeBits + b.DrawChangeRange.FirstWord;
    InitDrawMaterial(&m.DrawMaterial, b.Visible);
    m.DrawBlendMode = -1;
    m.DrawBlendParameter = -1;
    m.SemiTransparencyValid = 0;
    // A mesh without triangle lists gets -1, so its list pointer is not used in the subtraction.
    const int firstList = b.TriangleListCount > 0 ? int(b.TriangleLists - base->TriangleLists) : -1;
    m.TriangleLists = firstList >= 0 ? &model->TriangleLists[firstList] : nullptr;
    if (!b.ShapeFlag) continue;
    // A base whose shape counts fall short of its shape meshes keeps them undeformed.
    if (shapePositionFill + b.VertexCount > base->ShapeNormalPositionCount) continue;
    m.ShapePositions = model->ShapePositions + shapePositionFill;
    shapePositionFill += b.VertexCount;
    for (int l = 0; l < b.TriangleListCount; l++) {
      ModelTriangleList& list = model->TriangleLists[firstList + l];
      const ModelBaseTriangleList& bl = base->TriangleLists[firstList + l];
      // Types above 3 share the last area, matching ShapeVertexBytes, which sizes everything above
      // 2 by the list's own stride.
      const int type = bl.VertexType > 3 ? 3 : bl.VertexType;
      const size_t bytes = ShapeVertexBytes(bl);
      // A list that does not fit is passed over and keeps its null VertexData. With 256 of 320
      // bytes used, three 32-byte vertices would need 352 and are left out, while a smaller later
      // list may still fit.
      if (shapeFill[type] + bytes > shapeCapacity[type]) continue;
      list.VertexData = shapeArea[type] + shapeFill[type];
      shapeFill[type] += bytes;
      MV1_FillModelTriangleListVertices(&list);
    }
  }
  // Frames.
  for (int i = 0; i < F; i++) {
    ModelFrame& f = model->Frames[i];
    ModelBaseFrame& b = base->Frames[i];
    f.ModelHandle = modelHandle;
    f.Model = model;
    f.BaseFrame = &b;
    f.Parent = b.Parent ? &model->Frames[b.Parent->Index] : nullptr;
    f.FirstChild = b.FirstChild ? &model->Frames[b.FirstChild->Index] : nullptr;
    f.Prev = b.Prev ? &model->Frames[b.Prev->Index] : nullptr;
    f.Next = b.Next ? &model->Frames[b.Next->Index] : nullptr;
    f.ChildCount = 0;
    Mat_MakeIdentity(&f.TextureAddressTransform);
    f.MatrixChangeRef.Range = &b.MatrixChangeRange;
    f.MatrixChangeRef.Word = model->MatrixChangeBits + b.MatrixChangeRange.FirstWord;
    f.DrawChangeRef.Range = &b.DrawChangeRange;
    f.DrawChangeRef.Word = model->DrawChangeBits + b.DrawChangeRange.FirstWord;
    InitDrawMaterial(&f.DrawMaterial, uint8_t(b.Flags & 1));
    f.Meshes = b.MeshCount > 0 ? &model->Meshes[b.Meshes - base->Meshes] : nullptr;
    f.Shapes = b.ShapeCount > 0 ? &model->Shapes[b.Shapes - base->Shapes] : nullptr;
    if (f.Parent != nullptr) {
      // ChildCount serves as a running counter. A parent must come before its children, because
      // its own turn in this loop resets the count to 0.
      f.SiblingIndex = f.Parent->ChildCount++;
    } else {
      f.SiblingIndex = model->TopFrameCount++;
    }
    if (b.UseSkinBoneCount > 0 && b.UseSkinBones != nullptr) {
      f.SkinBoneMatrixPointers = model->FrameSkinBoneMatrixPointers + (b.UseSkinBones - base->FrameSkinBonePointers);
      for (int k = 0; k < b.UseSkinBoneCount; k++) {
        // The base names bones by pointer. Each becomes a pointer to this instance's matrix at the
        // same index, so skinning sees refreshed matrices without another lookup.
        f.SkinBoneMatrixPointers[k] = &model->SkinBoneMatrices[b.UseSkinBones[k] - base->SkinBones];
      }
    }
    f.ShapeChanged = 1;
  }
  // Child lists: the top frames first, then each parent's run in frame order.
  model->TopFrames = children;
  // Every frame is either a top frame or someone's child, so F pointers suffice. With top frames 0
  // and 3 and frames 1 and 2 under 0, next starts at slot 2 and the array reads 0, 3, 1, 2.
  ModelFrame** next = children + model->TopFrameCount;
  for (int i = 0; i < F; i++) {
    ModelFrame& f = model->Frames[i];
    if (f.Parent != nullptr) {
      // The parent's Children pointer was set on its own, earlier turn; this again needs parents
      // to come first.
      f.Parent->Children[f.SiblingIndex] = &f;
    } else {
      model->TopFrames[f.SiblingIndex] = &f;
    }
    if (f.ChildCount > 0) {
      f.Children = next;
      next += f.ChildCount;
    }
  }

  // Bringing the instance up.
  base->ReferenceCount++;
  MV1_RefreshMatrices(model, 0);
  // Called with null outputs just to have the base's bounds computed. It needs the matrices in
  // place, and for later models of the same base it finds the bounds already valid.
  MV1_GetModelBoundingBox(modelHandle, nullptr, nullptr, async);
  MV1_Backend_CreateModelVertexBuffers(modelHandle, async);
  if (base->PhysicsBodyCount > 0) ModelPhysics_SetupForModel(model);
  return 0;
}

// ---------------------------------------------------------------- bounding box

static void Widen(Vector3F& max, Vector3F& min, const Vector3F& p) {
  // Maximum and minimum are tested independently, because the first point has to replace both
  // starting values.
  if (p.x > max.x) max.x = p.x;
  if (p.y > max.y) max.y = p.y;
  if (p.z > max.z) max.z = p.z;
  if (p.x < min.x) min.x = p.x;
  if (p.y < min.y) min.y = p.y;
  if (p.z < min.z) min.z = p.z;
}

// Merging a box that received no point changes nothing, since its maximum is still -1e8 and its
// minimum 1e8.
static void WidenBox(Vector3F& max, Vector3F& min, const Vector3F& otherMax, const Vector3F& otherMin) {
  if (otherMax.x > max.x) max.x = otherMax.x;
  if (otherMax.y > max.y) max.y = otherMax.y;
  if (otherMax.z > max.z) max.z = otherMax.z;
  if (otherMin.x < min.x) min.x = otherMin.x;
  if (otherMin.y < min.y) min.y = otherMin.y;
  if (otherMin.z < min.z) min.z = otherMin.z;
}

namespace {
// A skinning matrix summed from weighted bone matrices.
struct SkinSum {
  // The precision is read once per sum, so all weights are added to the same member. Weights are
  // not normalised.
  bool dbl = UseDouble();
  ModelMatrixSlot sum{};
  void Add(const ModelMatrixSlot* bone, float weight) {
    if (dbl) {
      Matrix34TD_AddScaled(&sum.D, &bone->D, weight);
    } else {
      Matrix34T_AddScaled(&sum.F, &bone->F, weight);
    }
  }
};
}  // namespace

// Computes the bounds once per base and stores them there, so later models get the same box
// whatever their pose. Mesh and frame boxes hold raw vertex positions, while the base's box holds
// the positions after skinning and the world matrix.
int MV1_GetModelBoundingBox(int modelHandle, Vector3F* maxPosition, Vector3F* minPosition, int async) {
  ModelHandleData* model = nullptr;
  if (IsKind(modelHandle, KV_HANDLEKIND_MODEL) && HandleManagers[KV_HANDLEKIND_MODEL].SetUp != 0) {
    auto* record = reinterpret_cast<ModelHandleData*>(LookupHandle(modelHandle));
    // With async a record whose load is still pending is used as it is; otherwise the normal
    // lookup takes over.
    if (record != nullptr && record->Header.LoadCount != 0 && !async) record = MV1_LookupModel(modelHandle);
    model = record;
  }
  if (model == nullptr || model->BaseData == nullptr) return -1;
  ModelBaseHandleData* base = model->BaseData;
  if (!base->BoundsValid) {
    // World and bone matrices must be current, since the vertices below are transformed by them.
    MV1_RefreshMatrices(model, 0);
    // The box starts inside out so that the first point sets every side.
    base->MaxPosition = Vector3F{-1e8f, -1e8f, -1e8f};
    base->MinPosition = Vector3F{1e8f, 1e8f, 1e8f};
    for (int fi = 0; fi < base->FrameCount; fi++) {
      ModelFrame& frame = model->Frames[fi];
      ModelBaseFrame& bf = base->Frames[fi];
      if (bf.MeshCount == 0) {
        bf.MaxPosition = bf.MinPosition = Vector3F{0, 0, 0};
        continue;
      }
      bf.MaxPosition = Vector3F{-1e8f, -1e8f, -1e8f};
      bf.MinPosition = Vector3F{1e8f, 1e8f, 1e8f};
      for (int mi = 0; mi < bf.MeshCount; mi++) {
        ModelBaseMesh& mesh = bf.Meshes[mi];
        mesh.MaxPosition = Vector3F{-1e8f, -1e8f, -1e8f};
        mesh.MinPosition = Vector3F{1e8f, 1e8f, 1e8f};
        for (int li = 0; li < mesh.TriangleListCount; li++) {
          const ModelBaseTriangleList& list = mesh.TriangleLists[li];
          if (list.VertexData == nullptr) continue;
          // Vertices begin at the first 16-byte boundary inside the buffer, not at its raw
          // address.
          const uint8_t* v = reinterpret_cast<const uint8_t*>(
              (reinterpret_cast<uintptr_t>(list.VertexData) + 15) & ~uintptr_t{15});
          const int stride = list.VertexType == 0 ? 32 : list.VertexType == 1 ? 48 : list.VertexType == 2 ? 64
                                                                                     : list.VertexStride;
          // Type 1 stores four weights ahead of the position at byte 16, type 2 has its position
          // at byte 48, and the others start with it.
          const int positionAt = list.VertexType == 1 ? 16 : list.VertexType == 2 ? 48 : 0;
          for (int vi = 0; vi < list.VertexCount; vi++, v += stride) {
            Vector3F p, out;
            std::memcpy(&p, v + positionAt, sizeof(p));
            Widen(mesh.MaxPosition, mesh.MinPosition, p);
            // Rigid vertices, and those of a frame without bone matrices, move with the frame
            // alone.
            if (list.VertexType == 0 || frame.SkinBoneMatrixPointers == nullptr) {
              Matrix34T_TransformVector(&out, &p, &frame.WorldMatrix);
            } else if (list.VertexType == 1 || list.VertexType == 2) {
              SkinSum sum;
              const int count = list.VertexType == 1 ? 4 : 8;
              for (int w = 0; w < count; w++) {
                float weight;
                std::memcpy(&weight, v + 4 * w, 4);
                if (weight == 0.0f) continue;
                // Bone numbers 0 to 3 are at bytes 44 to 47 and 4 to 7 at bytes 60 to 63, so w = 5
                // reads v[61].
                const int slot = w < 4 ? v[44 + w] : v[60 + w - 4];
                if (slot >= list.UseBoneCount) continue;
                // The byte is not yet a bone of the frame: the list's UseBone table translates it
                // to an index into the frame's matrix pointers. Entries out of range at either
                // step add nothing.
                const int bone = list.UseBone[slot];
                if (bone < 0 || bone >= bf.UseSkinBoneCount) continue;
                sum.Add(frame.SkinBoneMatrixPointers[bone], weight);
              }
              Matrix34T_TransformVector(&out, &p, &sum.sum);
            } else {
              // In the remaining types the bone and weight pairs begin at byte 32. They are copied
              // out with memcpy before use, so their alignment does not matter.
              const auto* pairs = reinterpret_cast<const ModelBaseBoneWeight*>(v + 32);
              ModelBaseBoneWeight first;
              std::memcpy(&first, pairs, sizeof(first));
              // A vertex held fully by its first bone uses that matrix directly and skips the sum.
              if (list.MaxBoneBlendCount > 0 && first.Weight == 1.0f && first.Bone >= 0 &&
                  first.Bone < bf.UseSkinBoneCount) {
                Matrix34T_TransformVector(&out, &p, frame.SkinBoneMatrixPointers[first.Bone]);
              } else {
                SkinSum sum;
                for (int w = 0; w < list.MaxBoneBlendCount; w++) {
                  ModelBaseBoneWeight pair;
                  std::memcpy(&pair, pairs + w, sizeof(pair));
                  // Bone -1 ends the pairs early, while a zero weight or an index out of range
                  // skips just that pair.
                  if (pair.Bone == -1) break;
                  if (pair.Weight == 0.0f || pair.Bone < 0 || pair.Bone >= bf.UseSkinBoneCount) continue;
                  sum.Add(frame.SkinBoneMatrixPointers[pair.Bone], pair.Weight);
                }
                Matrix34T_TransformVector(&out, &p, &sum.sum);
              }
            }
            Widen(base->MaxPosition, base->MinPosition, out);
          }
        }
        WidenBox(bf.MaxPosition, bf.MinPosition, mesh.MaxPosition, mesh.MinPosition);
      }
      bf.BoundsValid = 1;
    }
    // Set only after all frames are done; from then on a call goes straight to the outputs, either
    // of which may be null.
    base->BoundsValid = 1;
  }
  if (maxPosition != nullptr) *maxPosition = base->MaxPosition;
  if (minPosition != nullptr) *minPosition = base->MinPosition;
  return 0;
}
