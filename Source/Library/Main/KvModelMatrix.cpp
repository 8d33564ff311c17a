// Korvan: the model matrices. The three-row forms Matrix34T (float) and
// Matrix34TD (double), the conversions between them and the 4x4 matrices of
// the vector math, rotations from quaternions and Euler angles, and the leaf
// arithmetic of frame refresh, blending and skinning. The double-precision
// switch of the graphics core is read at every current-precision use.
// Leans on the vector math, the sine table and the graphics core's record.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvGraphics.h"
#include "KvModel.h"

// ---------------------------------------------------------------- conversions

// Three-row to 4x4: M[r][c] = T[c][r] (c < 3), row 3 the translation, last
// column (0, 0, 0, 1). 4x4 to three-row: T[r][c] = M[c][r].
template <typename Out, typename In>
static void ToMatrix4(Out* out, const In* in) {
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 3; c++) out->m[r][c] = in->m[c][r];
    out->m[r][3] = 0;
  }
  out->m[3][3] = 1;
}

template <typename Out, typename In>
static void FromMatrix4(Out* out, const In* in) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) out->m[r][c] = in->m[c][r];
  }
}

template <typename Out, typename In>
static void CopyElements(Out* out, const In* in) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<decltype(out->m[0][0] + 0)>(in->m[r][c]);
  }
}

void Matrix34TD_ToFloat(Matrix34T* out, const Matrix34TD* in) { CopyElements(out, in); }
void Matrix34TD_ToMatrixD(Matrix4D* out, const Matrix34TD* in) { ToMatrix4(out, in); }
void Matrix34TD_ToMatrix(Matrix4F* out, const Matrix34TD* in) {
  for (int r = 0; r < 4; r++) {
    for (int c = 0; c < 3; c++) out->m[r][c] = static_cast<float>(in->m[c][r]);
    out->m[r][3] = 0;
  }
  out->m[3][3] = 1;
}
void Matrix34TD_ToMatrix34T(ModelMatrixSlot* out, const Matrix34TD* in) {
  if (Model_UsesDoubleMatrices()) {
    out->D = *in;
  } else {
    CopyElements(&out->F, in);
  }
}

void Matrix34T_ToCurrentPrecision(ModelMatrixSlot* out, const Matrix34T* in) {
  if (Model_UsesDoubleMatrices()) {
    CopyElements(&out->D, in);
  } else {
    std::memcpy(&out->F, in, sizeof(Matrix34T));  // the second half stays as it is
  }
}
void Matrix34TF_ToMatrix34TD(Matrix34TD* out, const Matrix34T* in) { CopyElements(out, in); }
void Matrix34TF_ToMatrixD(Matrix4D* out, const Matrix34T* in) { ToMatrix4(out, in); }
void Matrix34TF_ToMatrix(Matrix4F* out, const Matrix34T* in) { ToMatrix4(out, in); }

void Matrix34T_ToMatrix34TD(Matrix34TD* out, const ModelMatrixSlot* in) {
  if (Model_UsesDoubleMatrices()) {
    *out = in->D;
  } else {
    CopyElements(out, &in->F);
  }
}
void Matrix34T_ToMatrix34TF(Matrix34T* out, const ModelMatrixSlot* in) {
  if (Model_UsesDoubleMatrices()) {
    CopyElements(out, &in->D);
  } else {
    *out = in->F;
  }
}
void Matrix34T_ToMatrixD(Matrix4D* out, const ModelMatrixSlot* in) {
  if (Model_UsesDoubleMatrices()) {
    ToMatrix4(out, &in->D);
  } else {
    ToMatrix4(out, &in->F);
  }
}
Matrix4F* Matrix34T_ToMatrix(Matrix4F* out, const ModelMatrixSlot* in) {
  if (Model_UsesDoubleMatrices()) {
    Matrix34TD_ToMatrix(out, &in->D);
  } else {
    ToMatrix4(out, &in->F);
  }
  return out;
}

void MatrixD_ToMatrix34T(ModelMatrixSlot* out, const Matrix4D* in) {
  if (Model_UsesDoubleMatrices()) {
    FromMatrix4(&out->D, in);
  } else {
    MatrixD_ToMatrix34TF(&out->F, in);
  }
}
void MatrixD_ToMatrix34TD(Matrix34TD* out, const Matrix4D* in) { FromMatrix4(out, in); }
void MatrixD_ToMatrix34TF(Matrix34T* out, const Matrix4D* in) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in->m[c][r]);
  }
}
void Matrix_ToMatrix34T(ModelMatrixSlot* out, const Matrix4F* in) {
  if (Model_UsesDoubleMatrices()) {
    FromMatrix4(&out->D, in);
  } else {
    FromMatrix4(&out->F, in);
  }
}
void Matrix_ToMatrix34TD(Matrix34TD* out, const Matrix4F* in) { FromMatrix4(out, in); }
void Matrix_ToMatrix34TF(Matrix34T* out, const Matrix4F* in) { FromMatrix4(out, in); }

// ---------------------------------------------------------------- rotations

// R = B x A with A rows (w, -z, y, x), (z, w, -x, y), (-y, x, w, z),
// (-x, -y, -z, w) and B rows (w, -z, y, -x), (z, w, -x, -y), (-y, x, w, -z),
// (x, y, z, w); the result is R's transpose.
template <typename M, typename T>
static void QuaternionFactors(M* a, M* b, T x, T y, T z, T w) {
  *a = M{{{w, -z, y, x}, {z, w, -x, y}, {-y, x, w, z}, {-x, -y, -z, w}}};
  *b = M{{{w, -z, y, -x}, {z, w, -x, -y}, {-y, x, w, -z}, {x, y, z, w}}};
}

void Quaternion_ToMatrix34TF(Matrix34T* out, const QuaternionF* q) {
  Matrix4F a, b, r;
  QuaternionFactors(&a, &b, q->x, q->y, q->z, q->w);
  Mat_MakeProduct(&r, &b, &a);
  FromMatrix4(out, &r);
}

void Quaternion_ToMatrix34TD(Matrix34TD* out, const QuaternionF* q) {
  Matrix4D a, b, r;
  QuaternionFactors<Matrix4D, double>(&a, &b, q->x, q->y, q->z, q->w);
  Mat_MakeProductD(&r, &b, &a);
  FromMatrix4(out, &r);
}

struct SinCos3 {
  float sx, cx, sy, cy, sz, cz;
};

static SinCos3 AngleSines(float x, float y, float z) {
  SinCos3 s;
  SineCosineTableF(x, &s.sx, &s.cx);
  SineCosineTableF(y, &s.sy, &s.cy);
  SineCosineTableF(z, &s.sz, &s.cz);
  return s;
}

static void SetRotation(Matrix34T* out, float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                        float m21, float m22) {
  *out = Matrix34T{{{m00, m01, m02, 0}, {m10, m11, m12, 0}, {m20, m21, m22, 0}}};
}

void Matrix34T_FromRotationXYZ(Matrix34T* out, float x, float y, float z) {
  SinCos3 s = AngleSines(x, y, z);
  SetRotation(out, s.cz * s.cy, s.sy * s.sx * s.cz - s.sz * s.cx, s.sy * s.cx * s.cz + s.sz * s.sx,  //
              s.sz * s.cy, s.sy * s.sx * s.sz + s.cz * s.cx, s.sy * s.cx * s.sz - s.cz * s.sx,      //
              -s.sy, s.cy * s.sx, s.cy * s.cx);
}

void Matrix34T_FromRotationXZY(Matrix34T* out, float x, float y, float z) {
  SinCos3 s = AngleSines(x, y, z);
  SetRotation(out, s.cy * s.cz, s.sx * s.sy - s.cx * s.cy * s.sz, s.cx * s.sy + s.cy * s.sx * s.sz,  //
              s.sz, s.cx * s.cz, -s.cz * s.sx,                                                      //
              -s.cz * s.sy, s.cx * s.sy * s.sz + s.cy * s.sx, s.cx * s.cy - s.sx * s.sy * s.sz);
}

void Matrix34T_FromRotationYZX(Matrix34T* out, float x, float y, float z) {
  SinCos3 s = AngleSines(x, y, z);
  SetRotation(out, s.cy * s.cz, -s.sz, s.cz * s.sy,                                                //
              s.cx * s.cy * s.sz + s.sx * s.sy, s.cx * s.cz, s.cx * s.sy * s.sz - s.cy * s.sx,   //
              s.cy * s.sx * s.sz - s.cx * s.sy, s.cz * s.sx, s.cx * s.cy + s.sx * s.sy * s.sz);
}

void Matrix34T_FromRotationYXZ(Matrix34T* out, float x, float y, float z) {
  SinCos3 s = AngleSines(x, y, z);
  SetRotation(out, s.cy * s.cz - s.sx * s.sy * s.sz, -s.cx * s.sz, s.cy * s.sx * s.sz + s.cz * s.sy,  //
              s.cy * s.sz + s.cz * s.sx * s.sy, s.cx * s.cz, s.sy * s.sz - s.cy * s.cz * s.sx,       //
              -s.cx * s.sy, s.sx, s.cx * s.cy);
}

void Matrix34T_FromRotationZXY(Matrix34T* out, float x, float y, float z) {
  SinCos3 s = AngleSines(x, y, z);
  SetRotation(out, s.cy * s.cz + s.sx * s.sy * s.sz, s.cz * s.sx * s.sy - s.cy * s.sz, s.cx * s.sy,  //
              s.cx * s.sz, s.cx * s.cz, -s.sx,                                                       //
              s.cy * s.sx * s.sz - s.cz * s.sy, s.cy * s.cz * s.sx + s.sy * s.sz, s.cx * s.cy);
}

void Matrix34T_FromRotationZYX(Matrix34T* out, float x, float y, float z) {
  SinCos3 s = AngleSines(x, y, z);
  SetRotation(out, s.cz * s.cy, -s.sz * s.cy, s.sy,                                              //
              s.cz * s.sy * s.sx + s.sz * s.cx, s.cz * s.cx - s.sz * s.sy * s.sx, -s.cy * s.sx,  //
              s.sz * s.sx - s.cz * s.sy * s.cx, s.sz * s.sy * s.cx + s.cz * s.sx, s.cy * s.cx);
}

void Matrix34TD_FromRotationXYZ(Matrix34TD* out, float x, float y, float z) {
  Matrix34T single;
  Matrix34T_FromRotationXYZ(&single, x, y, z);
  CopyElements(out, &single);
}

// ---------------------------------------------------------------- arithmetic

// out = first followed by second: out[r][c] = sum second[r][k] first[k][c],
// plus second[r][3] in the translation column. S is the sum's type.
template <typename S, typename Out, typename First, typename Second>
static inline void Product(Out* __restrict out, const First* __restrict f, const Second* __restrict s) {
#define KV_PRODUCT_ROW(r)                                                                                   \
  out->m[r][0] = (S)s->m[r][0] * (S)f->m[0][0] + (S)s->m[r][1] * (S)f->m[1][0] + (S)s->m[r][2] * (S)f->m[2][0]; \
  out->m[r][1] = (S)s->m[r][0] * (S)f->m[0][1] + (S)s->m[r][1] * (S)f->m[1][1] + (S)s->m[r][2] * (S)f->m[2][1]; \
  out->m[r][2] = (S)s->m[r][0] * (S)f->m[0][2] + (S)s->m[r][1] * (S)f->m[1][2] + (S)s->m[r][2] * (S)f->m[2][2]; \
  out->m[r][3] = (S)s->m[r][0] * (S)f->m[0][3] + (S)s->m[r][1] * (S)f->m[1][3] + (S)s->m[r][2] * (S)f->m[2][3] + \
                 (S)s->m[r][3];
  KV_PRODUCT_ROW(0)
  KV_PRODUCT_ROW(1)
  KV_PRODUCT_ROW(2)
#undef KV_PRODUCT_ROW
}

// The float product a row at a time: row r of the result is
// second[r][0] x first's row 0 + second[r][1] x row 1 + second[r][2] x row 2,
// plus second[r][3] in the translation column; the same sums in the same
// order as the element-wise form, four columns at once.
typedef float Float4 __attribute__((vector_size(16)));
#if defined(__clang__)
#define KV_SHUFFLE4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define KV_SHUFFLE4(a, b, i, j, k, l) __builtin_shuffle(a, b, Int4{i, j, k, l})
#endif
typedef int Int4 __attribute__((vector_size(16)));

static inline Float4 LoadRow(const float* row) {
  Float4 v;
  std::memcpy(&v, row, sizeof v);
  return v;
}

void Matrix34T_Multiply(Matrix34T* __restrict out, const Matrix34T* __restrict first,
                        const Matrix34T* __restrict second) {
  const Float4 f0 = LoadRow(first->m[0]), f1 = LoadRow(first->m[1]), f2 = LoadRow(first->m[2]);
  for (int r = 0; r < 3; r++) {
    const float* s = second->m[r];
    // -0 added to the 3x3 columns changes no value, not even a zero's sign.
    const Float4 translation = {-0.0f, -0.0f, -0.0f, s[3]};
    Float4 row = s[0] * f0 + s[1] * f1 + s[2] * f2 + translation;
    std::memcpy(out->m[r], &row, sizeof row);
  }
}
void Matrix34TD_Multiply(Matrix34TD* out, const Matrix34TD* first, const Matrix34TD* second) {
  Product<double>(out, first, second);
}
void Matrix34TD_MultiplyMixed(Matrix34TD* out, const Matrix34T* first, const Matrix34TD* second) {
  Product<double>(out, first, second);
}

// Translation by first's column 3, then second: second's 3x3 part and the
// moved translation. Each row is read before it is written, so out may be
// second.
template <typename S, typename Out, typename Second>
static inline void TranslationProduct(Out* out, const Matrix34T* __restrict f, const Second* s) {
  for (int r = 0; r < 3; r++) {
    S t = (S)s->m[r][0] * (S)f->m[0][3] + (S)s->m[r][1] * (S)f->m[1][3] + (S)s->m[r][2] * (S)f->m[2][3] + (S)s->m[r][3];
    out->m[r][0] = s->m[r][0];
    out->m[r][1] = s->m[r][1];
    out->m[r][2] = s->m[r][2];
    out->m[r][3] = t;
  }
}

void Matrix34T_MultiplyTranslationOnly(Matrix34T* out, const Matrix34T* first, const Matrix34T* second) {
  TranslationProduct<float>(out, first, second);
}
void Matrix34TD_MultiplyTranslationOnly(Matrix34TD* out, const Matrix34T* first, const Matrix34TD* second) {
  TranslationProduct<double>(out, first, second);
}

void Matrix34TD_MakeScaled(Matrix34TD* out, const Matrix34TD* in, float scale) {
  const double s = scale;
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) out->m[r][c] = in->m[r][c] * s;
  }
}

void Matrix34T_MakeScaled(ModelMatrixSlot* out, const ModelMatrixSlot* in, float scale) {
  if (Model_UsesDoubleMatrices()) {
    Matrix34TD_MakeScaled(&out->D, &in->D, scale);
    return;
  }
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) out->F.m[r][c] = in->F.m[r][c] * scale;
  }
}

void Matrix34T_AddScaled(Matrix34T* self, const Matrix34T* other, float scale) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) self->m[r][c] += other->m[r][c] * scale;
  }
}

void Matrix34TD_AddScaled(Matrix34TD* self, const Matrix34TD* other, float scale) {
  const double s = scale;
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) self->m[r][c] += other->m[r][c] * s;
  }
}

void Matrix34T_AddDifference(Matrix34T* self, const Matrix34T* a, const Matrix34T* b) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) self->m[r][c] += a->m[r][c] - b->m[r][c];
  }
}

void Matrix34T_AddScaledDifference(Matrix34T* self, const Matrix34T* a, const Matrix34T* b, float weight) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) self->m[r][c] += (a->m[r][c] - b->m[r][c]) * weight;
  }
}

void Matrix34TD_TransformVector(Vector3F* out, const Vector3F* in, const Matrix34TD* m) {
  const double x = in->x, y = in->y, z = in->z;
  out->x = static_cast<float>(m->m[0][0] * x + m->m[0][1] * y + m->m[0][2] * z + m->m[0][3]);
  out->y = static_cast<float>(m->m[1][0] * x + m->m[1][1] * y + m->m[1][2] * z + m->m[1][3]);
  out->z = static_cast<float>(m->m[2][0] * x + m->m[2][1] * y + m->m[2][2] * z + m->m[2][3]);
}

void Matrix34T_TransformVector(Vector3F* out, const Vector3F* in, const ModelMatrixSlot* matrix) {
  if (Model_UsesDoubleMatrices()) {
    Matrix34TD_TransformVector(out, in, &matrix->D);
    return;
  }
  // out_r = m[r][0]x + m[r][1]y + m[r][2]z + m[r][3], the three rows at once
  // from the matrix's columns.
  const Float4 r0 = LoadRow(matrix->F.m[0]), r1 = LoadRow(matrix->F.m[1]), r2 = LoadRow(matrix->F.m[2]);
  const Float4 zero = {0, 0, 0, 0};
  const Float4 t0 = KV_SHUFFLE4(r0, r1, 0, 4, 1, 5), t1 = KV_SHUFFLE4(r0, r1, 2, 6, 3, 7);
  const Float4 t2 = KV_SHUFFLE4(r2, zero, 0, 4, 1, 5), t3 = KV_SHUFFLE4(r2, zero, 2, 6, 3, 7);
  const Float4 c0 = KV_SHUFFLE4(t0, t2, 0, 1, 4, 5), c1 = KV_SHUFFLE4(t0, t2, 2, 3, 6, 7);
  const Float4 c2 = KV_SHUFFLE4(t1, t3, 0, 1, 4, 5), c3 = KV_SHUFFLE4(t1, t3, 2, 3, 6, 7);
  const Float4 result = in->x * c0 + in->y * c1 + in->z * c2 + c3;
  out->x = result[0];
  out->y = result[1];
  out->z = result[2];
}
