// Korvan: vector math, part one: matrix builders and values, angle
// extraction, vector operations, the rotation quaternion, rectangles and the
// recorded screen size. Stands on the base routines only; the float viewport
// asks the graphics core about y direction through an installed query.
#include "KvVectorMath.h"

#include "KvVectorMathTwin.h"

#include <cmath>

using namespace kvmath;

// Builds, combines and takes apart 4x4 matrices for row vectors: a point is multiplied from the
// left (v * M), the translation sits in row 3, and in a product a * b the matrix a acts first. The
// work is done once in templates over the element type, and the public functions are thin wrappers
// that pick float or, with a D at the end of the name, double. Make functions write through a
// pointer and return a status, while the others return their result by value. Two pieces of shared
// state feed the builders: the recorded screen size, read by projections given a negative aspect,
// and the viewport query, so both have to be set before the matrices that depend on them are
// built.
const Matrix4F KV_MATRIX_IDENTITY = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
const Matrix4D KV_MATRIX_IDENTITY_D = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Zero in either field counts as not recorded, and ResolveAspect then falls back to its fixed
// ratio.
MathScreenSizeState MathScreenSize = {0, 0};
// While this is null, Mat_MakeViewport builds a viewport whose y runs downward.
static MathViewportFlipQuery ViewportFlipQuery = nullptr;

namespace {

template <class R> using M4 = M4T<R>;
template <class R> using V3 = V3T<R>;

template <class R>
M4<R> Zero() {
  // The elements of a plain local matrix start out undefined, so they are cleared here; the
  // builders that call this then store just their non-zero elements.
  M4<R> m;
  for (auto& row : m.m)
    for (auto& e : row) e = 0;
  return m;
}

// Height / width of the recorded screen for a negative aspect, else the aspect.
template <class R>
R ResolveAspect(R aspect) {
  // The aspect is height over width, the inverse of the usual ratio: a recorded 1920 x 1080 screen
  // gives 0.5625. Zero is passed on as it stands and does not ask for the screen size.
  if (aspect >= 0) return aspect;
  if (MathScreenSize.Width != 0 && MathScreenSize.Height != 0) {
    return static_cast<R>(MathScreenSize.Height) / static_cast<R>(MathScreenSize.Width);
  }
  // With no complete screen size recorded, the ratio is that of a 4:3 screen, for example 480 /
  // 640.
  return static_cast<R>(0.75);
}

// ------------------------------------------------------------ builders

template <class R>
int MakeInverse(M4<R>* out, const M4<R>* source) {
  // Works on a copy, so out may be the same matrix as source.
  const M4<R> a = *source;
  // 3x3 minor of a with row r and column c removed.
  auto minor = [&a](int r, int c) {
    R e[3][3];
    // ri and cj count the rows and columns that are kept, so they lag behind i and j by one once
    // the removed one is passed.
    for (int i = 0, ri = 0; i < 4; i++) {
      if (i == r) continue;
      for (int j = 0, cj = 0; j < 4; j++) {
        if (j == c) continue;
        e[ri][cj++] = a.m[i][j];
      }
      ri++;
    }
    return e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
  };
  R cofactor[4][4];
  // The sign alternates like a chessboard: plus where r + c is even, minus where it is odd.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) cofactor[r][c] = ((r + c) & 1) ? -minor(r, c) : minor(r, c);
  // Expansion along row 0, which reuses the cofactors already worked out.
  R det = a.m[0][0] * cofactor[0][0] + a.m[0][1] * cofactor[0][1] + a.m[0][2] * cofactor[0][2] +
          a.m[0][3] * cofactor[0][3];
  // A determinant this near zero counts as singular, and out is left unwritten. The limit is
  // absolute and so depends on the matrix's scale: a uniform scaling by 0.004 has determinant
  // 6.4e-8 and is refused, one by 0.005 has 1.25e-7 and is inverted.
  if (det > static_cast<R>(-1e-7) && det < static_cast<R>(1e-7)) return -1;
  // The inverse is the transposed cofactor matrix over the determinant, hence the swapped indices
  // [c][r].
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = cofactor[c][r] / det;
  return 0;
}

template <class R>
int MakeProduct(M4<R>* out, const M4<R>* a, const M4<R>* b) {
  // A null out is accepted and reported as success with nothing computed. The sum goes into a
  // local matrix first, because out may be a or b and their elements are still being read until
  // the last one is done.
  if (out == nullptr) return 0;
  M4<R> result;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      result.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] +
                       a->m[r][3] * b->m[3][c];
  *out = result;
  return 0;
}

template <class R>
int MakeTranspose(M4<R>* out, const M4<R>* source) {
  // The copy allows a transpose in place, which Mat_Transpose relies on when it passes the same
  // matrix as source and target.
  M4<R> m = *source;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = m.m[c][r];
  return 0;
}

template <class R>
int MakeScaling(M4<R>* out, R sx, R sy, R sz) {
  *out = Zero<R>();
  out->m[0][0] = sx;
  out->m[1][1] = sy;
  out->m[2][2] = sz;
  out->m[3][3] = 1;
  return 0;
}

template <class R>
int MakeTranslation(M4<R>* out, R x, R y, R z) {
  *out = MathTwin<R>::Identity();
  // Row 3 is multiplied by the w of the row vector, so points (w = 1) are moved and directions (w
  // = 0) are not.
  out->m[3][0] = x;
  out->m[3][1] = y;
  out->m[3][2] = z;
  return 0;
}

// An upper 3x3 placed in an otherwise identity matrix.
template <class R>
void Store3x3(M4<R>* out, R m00, R m01, R m02, R m10, R m11, R m12, R m20, R m21, R m22) {
  *out = MathTwin<R>::Identity();
  // Each row is what the x, y or z axis turns into under v * M, which is the quickest way to read
  // the argument lists of the callers.
  out->m[0][0] = m00, out->m[0][1] = m01, out->m[0][2] = m02;
  out->m[1][0] = m10, out->m[1][1] = m11, out->m[1][2] = m12;
  out->m[2][0] = m20, out->m[2][1] = m21, out->m[2][2] = m22;
}

template <class R>
int MakeRotationX(M4<R>* out, R angle) {
  R s, c;
  MathTwin<R>::SinCos(angle, &s, &c);
  // A quarter turn takes y to z and z to -y: row 1 becomes (0, 0, 1) and row 2 (0, -1, 0).
  Store3x3<R>(out, 1, 0, 0, 0, c, s, 0, -s, c);
  return 0;
}

template <class R>
int MakeRotationY(M4<R>* out, R angle) {
  R s, c;
  MathTwin<R>::SinCos(angle, &s, &c);
  // A quarter turn takes z to x and x to -z, so the minus sign sits in row 0 here and not in the
  // lower row as for X and Z.
  Store3x3<R>(out, c, 0, -s, 0, 1, 0, s, 0, c);
  return 0;
}

template <class R>
int MakeRotationZ(M4<R>* out, R angle) {
  R s, c;
  MathTwin<R>::SinCos(angle, &s, &c);
  // A quarter turn takes x to y and y to -x.
  Store3x3<R>(out, c, s, 0, -s, c, 0, 0, 0, 1);
  return 0;
}

// The axis named first is applied first. The values also index kEulerLayouts, so the two lists
// must keep the same order.
enum class EulerOrder { XYZ, XZY, YXZ, YZX, ZXY, ZYX };

// The product of the three axis rotations in the named order, written out.
template <class R>
int MakeRotationEuler(M4<R>* out, EulerOrder order, R x, R y, R z) {
  R sx, cx, sy, cy, sz, cz;
  MathTwin<R>::SinCos(x, &sx, &cx);
  MathTwin<R>::SinCos(y, &sy, &cy);
  MathTwin<R>::SinCos(z, &sz, &cz);
  // A row can be checked by following one axis through the three turns. For XYZ the x axis is left
  // alone by the X turn, becomes (cy, 0, -sy) by the Y turn and (cz * cy, sz * cy, -sy) by the Z
  // turn, which is row 0. ExtractRotation reads particular elements of these products, so a
  // changed sign or place here needs the same change in kEulerLayouts.
  switch (order) {
    case EulerOrder::XYZ:
      Store3x3<R>(out, cz * cy, sz * cy, -sy, sy * sx * cz - sz * cx, sy * sx * sz + cz * cx, cy * sx,
                  sy * cx * cz + sz * sx, sy * cx * sz - cz * sx, cy * cx);
      break;
    case EulerOrder::XZY:
      Store3x3<R>(out, cz * cy, sz, -cz * sy, sx * sy - cx * sz * cy, cx * cz, cx * sz * sy + sx * cy,
                  cx * sy + sx * sz * cy, -sx * cz, cx * cy - sx * sz * sy);
      break;
    case EulerOrder::YXZ:
      Store3x3<R>(out, cy * cz - sy * sx * sz, cy * sz + sy * sx * cz, -sy * cx, -cx * sz, cx * cz, sx,
                  sy * cz + cy * sx * sz, sy * sz - cy * sx * cz, cy * cx);
      break;
    case EulerOrder::YZX:
      Store3x3<R>(out, cy * cz, cy * sz * cx + sy * sx, cy * sz * sx - sy * cx, -sz, cz * cx, cz * sx,
                  sy * cz, sy * sz * cx - cy * sx, sy * sz * sx + cy * cx);
      break;
    case EulerOrder::ZXY:
      Store3x3<R>(out, cz * cy + sz * sx * sy, sz * cx, sz * sx * cy - cz * sy, cz * sx * sy - sz * cy, cz * cx,
                  cz * sx * cy + sz * sy, cx * sy, -sx, cx * cy);
      break;
    case EulerOrder::ZYX:
      Store3x3<R>(out, cz * cy, sz * cx + cz * sy * sx, sz * sx - cz * sy * cx, -sz * cy, cz * cx - sz * sy * sx,
                  cz * sx + sz * sy * cx, sy, -cy * sx, cy * cx);
      break;
  }
  return 0;
}

template <class R>
int MakeLookAt(M4<R>* out, V3<R> eye, V3<R> target, V3<R> up, bool rightHanded) {
  // The view's z axis points at the target in the left-handed form and away from it in the
  // right-handed one; the rest of the construction is shared.
  V3<R> zAxis = rightHanded ? Sub(eye, target) : Sub(target, eye);
  V3<R> xAxis = Cross(up, zAxis);
  // y is rebuilt from z and x, so up need not be perpendicular to the view direction; it just must
  // not be parallel to it. The lengths do not matter until the three axes are made unit vectors
  // below.
  V3<R> yAxis = Cross(zAxis, xAxis);
  // No zero test: a degenerate view gives non-finite elements by contract.
  auto unit = [](V3<R> v) {
    R length = MathTwin<R>::Sqrt(LengthSq(v));
    return V3<R>{v.x / length, v.y / length, v.z / length};
  };
  xAxis = unit(xAxis);
  yAxis = unit(yAxis);
  zAxis = unit(zAxis);
  // The axes go into the columns, not the rows: this is the transpose, and so the inverse, of the
  // camera's own rotation, which takes world coordinates to view coordinates.
  out->m[0][0] = xAxis.x, out->m[0][1] = yAxis.x, out->m[0][2] = zAxis.x, out->m[0][3] = 0;
  out->m[1][0] = xAxis.y, out->m[1][1] = yAxis.y, out->m[1][2] = zAxis.y, out->m[1][3] = 0;
  out->m[2][0] = xAxis.z, out->m[2][1] = yAxis.z, out->m[2][2] = zAxis.z, out->m[2][3] = 0;
  // Moves the eye to the origin. With the eye at (0, 0, -5), the target at the origin and up along
  // y, the z axis is (0, 0, 1) and this row is (0, 0, 5): the target lands at depth 5.
  out->m[3][0] = -Dot(xAxis, eye), out->m[3][1] = -Dot(yAxis, eye), out->m[3][2] = -Dot(zAxis, eye);
  out->m[3][3] = 1;
  return 0;
}

template <class R>
int MakeLookAtAngles(M4<R>* out, V3<R> eye, R horizontal, R vertical) {
  R sh, ch, sv, cv;
  MathTwin<R>::SinCos(horizontal, &sh, &ch);
  MathTwin<R>::SinCos(vertical, &sv, &cv);
  // Both angles zero look along +x; a horizontal quarter turn looks along +z, and a positive
  // vertical angle looks up.
  V3<R> target = Add(eye, V3<R>{ch * cv, sv, sh * cv});
  // This is the view direction differentiated by the vertical angle. It has unit length and is
  // perpendicular to the view at any pitch, so looking straight up or down does not make the cross
  // product in MakeLookAt vanish as a fixed up vector would.
  V3<R> up = {-ch * sv, cv, -sh * sv};
  return MakeLookAt<R>(out, eye, target, up, false);
}

template <class R>
int MakeOrtho(M4<R>* out, R size, R nearZ, R farZ, R aspect, bool rightHanded) {
  aspect = ResolveAspect(aspect);
  // The distance is tested without its sign, so near and far may be given in either order. On
  // failure out keeps its old contents, because the test comes before the first store.
  R gap = nearZ - farZ;
  if (gap < 0) gap = -gap;
  if (gap < static_cast<R>(1e-4)) return -1;
  *out = Zero<R>();
  // size is the visible height, and the visible width is size / aspect. With size 600 and aspect
  // 0.75 the width is 800, the factor is 0.0025, and x = 400 lands on 1.
  out->m[0][0] = 2 / (size / aspect);
  out->m[1][1] = 2 / size;
  out->m[2][2] = rightHanded ? 1 / (nearZ - farZ) : 1 / (farZ - nearZ);
  // Maps the near plane to depth 0 and the far plane to 1. The offset is the same for both hands,
  // since only the sign of z differs: left-handed depth runs along +z, right-handed along -z.
  out->m[3][2] = nearZ / (nearZ - farZ);
  out->m[3][3] = 1;
  return 0;
}

template <class R>
int MakePerspective(M4<R>* out, R fov, R nearZ, R farZ, R aspect, bool rightHanded) {
  aspect = ResolveAspect(aspect);
  R s, c;
  // fov is the full vertical angle, and the projection needs the cotangent of its half. For 90
  // degrees c / s is 1, and with an aspect of 0.75 the x factor is 0.75.
  MathTwin<R>::SinCos(fov / 2, &s, &c);
  R gap = farZ - nearZ;
  if (gap < 0) gap = -gap;
  if (gap < static_cast<R>(1e-4)) return -1;
  // A half angle with a sine this small would make the cotangent explode; like a too-small gap
  // between the planes, it returns -1 before out is touched.
  if (s < static_cast<R>(1e-4) && s > static_cast<R>(-1e-4)) return -1;
  *out = Zero<R>();
  out->m[0][0] = (c / s) * aspect;
  out->m[1][1] = c / s;
  if (rightHanded) {
    // In the right-handed view visible points have negative z, so w is taken as -z through the -1
    // in column 3.
    out->m[2][2] = farZ / (nearZ - farZ);
    out->m[2][3] = -1;
    out->m[3][2] = out->m[2][2] * nearZ;
  } else {
    // With near 1 and far 101 this is 1.01 and the offset is -1.01. At z = 1 the result is 0; at z
    // = 101 it is 101, which divided by w = 101 gives 1.
    out->m[2][2] = farZ / (farZ - nearZ);
    out->m[2][3] = 1;
    // Reads back the element stored two lines above, so that store must come first.
    out->m[3][2] = -out->m[2][2] * nearZ;
  }
  return 0;
}

template <class R>
int MakeViewport(M4<R>* out, R centerX, R centerY, R width, R height, bool upwardY) {
  *out = Zero<R>();
  out->m[0][0] = width / 2;
  // Clip space has y upward. With center (400, 300) and size 800 x 600, the point (1, 1) goes to
  // (800, 0) in the downward form and to (800, 600) in the upward one.
  out->m[1][1] = upwardY ? height / 2 : -height / 2;
  out->m[2][2] = 1;
  out->m[3][3] = 1;
  out->m[3][0] = centerX;
  out->m[3][1] = centerY;
  return 0;
}

// ------------------------------------------------------------ values

template <class R>
M4<R> RotAxis(V3<R> axis, R angle) {
  // A too-short axis stays (-1, -1, -1): the result is then no rotation.
  V3<R> n = NormalizeOr<R>(axis, MathTwin<R>::kNormEpsilon);
  R s, c;
  MathTwin<R>::SinCos(angle, &s, &c);
  // The matrix is c * I + (1 - c) * n * nT plus the sine part. For n = (0, 0, 1) it reduces to the
  // matrix of MakeRotationZ, so both turn the same way.
  R t = 1 - c;
  M4<R> m;
  Store3x3<R>(&m, c + t * n.x * n.x, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y,  //
              t * n.y * n.x - s * n.z, c + t * n.y * n.y, t * n.y * n.z + s * n.x,  //
              t * n.z * n.x + s * n.y, t * n.z * n.y - s * n.x, c + t * n.z * n.z);
  return m;
}

template <class R>
R VecCos(V3<R> a, V3<R> b) {
  // Rounding can carry the dot product of two unit vectors slightly past 1 or -1, and the arc
  // cosine taken by Vec_Angle is not defined there, hence the clamps that follow.
  R d = Dot(NormalizeOr<R>(a, MathTwin<R>::kNormEpsilon), NormalizeOr<R>(b, MathTwin<R>::kNormEpsilon));
  if (d > 1) return 1;
  if (d < -1) return -1;
  return d;
}

// v / |v| for any finite v other than zero, however short or long (scaled by
// its largest component first, so that |v|^2 neither underflows nor
// overflows); false for a zero, infinite or NaN vector.
template <class R>
bool UnitDirection(V3<R> v, V3<R>* unit) {
  R largest = std::fabs(v.x);
  if (std::fabs(v.y) > largest) largest = std::fabs(v.y);
  if (std::fabs(v.z) > largest) largest = std::fabs(v.z);
  if (!(largest > 0) || std::isinf(largest)) return false;
  // The largest component becomes 1 or -1, so the length lies between 1 and the square root of 3.
  // In float, (3e-30, 4e-30, 0) has squares that underflow to zero; scaled it is (0.75, 1, 0) with
  // length 1.25, and the result is (0.6, 0.8, 0).
  V3<R> scaled{v.x / largest, v.y / largest, v.z / largest};
  R length = MathTwin<R>::Sqrt(LengthSq(scaled));
  *unit = V3<R>{scaled.x / length, scaled.y / length, scaled.z / length};
  return true;
}

// The rotation about the axis v = sin(angle) * n (n a unit vector) whose
// cosine is c, with k = (1 - c) / |v|^2, written so that v = 0 gives the
// identity exactly: m ij = 1 + k (vi vi - |v|^2) on the diagonal, k vi vj
// plus or minus the sine part elsewhere (the same matrix as the axis form).
template <class R>
M4<R> RotationFromSineAxis(V3<R> v, R k) {
  // k * s2 equals 1 - cos, so the diagonal is the cosine plus k * vi * vi. Writing it as a
  // difference from 1 is what makes a zero v give exact ones.
  R s2 = LengthSq(v);
  M4<R> m;
  Store3x3<R>(&m, 1 + k * (v.x * v.x - s2), k * v.x * v.y + v.z, k * v.x * v.z - v.y,  //
              k * v.y * v.x - v.z, 1 + k * (v.y * v.y - s2), k * v.y * v.z + v.x,  //
              k * v.z * v.x + v.y, k * v.z * v.y - v.x, 1 + k * (v.z * v.z - s2));
  return m;
}

// The rotation that turns the direction of from into the direction of to,
// about from x to by the angle between them. The lengths do not matter: both
// are made unit vectors first, so short directions turn as long ones do.
// - Within a half turn (cos >= 0): k = 1 / (1 + cos) is well conditioned and
//   equal directions give the identity exactly.
// - Beyond it: k = (1 - cos) / |from x to|^2, while from x to is long enough
//   to give the axis.
// - Opposite directions (|from x to|^2 below 1e-7, cos < 0): no axis is
//   preferred; a half turn about the part of x perpendicular to from (x
//   itself when from is perpendicular to x; y's part when from lies near
//   x), followed by the small turn from -from to to.
// A zero direction has none to turn: the identity.
template <class R>
M4<R> RotVecToVec(V3<R> from, V3<R> to) {
  V3<R> f, t;
  if (!UnitDirection<R>(from, &f) || !UnitDirection<R>(to, &t)) return MathTwin<R>::Identity();
  // For unit vectors the length of v is the sine and c the cosine of the angle between them.
  V3<R> v = Cross(f, t);
  R c = Dot(f, t);
  if (c > 1) c = 1;
  if (c < -1) c = -1;
  R s2 = LengthSq(v);
  // Since |v|^2 = 1 - c * c, the factor (1 - c) / |v|^2 shortens to 1 / (1 + c). With c >= 0 the
  // divisor stays within 1..2, so nothing is lost even when v is almost zero.
  if (c >= 0) return RotationFromSineAxis<R>(v, 1 / (1 + c));
  if (s2 >= static_cast<R>(1e-7)) return RotationFromSineAxis<R>(v, (1 - c) / s2);

  // Removes from x its share along f, which leaves a vector perpendicular to f with squared length
  // 1 - f.x * f.x.
  V3<R> p = Sub(V3<R>{1, 0, 0}, Scale(f, f.x));
  // Below 0.5 means that f leans more than 45 degrees toward the x axis. Then f.y squared is under
  // about 0.5, so y leaves a long enough remainder. For f = (1, 0, 0) the x attempt gives zero and
  // y gives (0, 1, 0).
  if (LengthSq(p) < static_cast<R>(0.5)) p = Sub(V3<R>{0, 1, 0}, Scale(f, f.y));
  // The result is not tested because p has a squared length of about 0.5 or more here. Passing p
  // as source and target works, since the source is taken by value.
  UnitDirection<R>(p, &p);
  M4<R> half;  // 2 p p^T - I
  Store3x3<R>(&half, 2 * p.x * p.x - 1, 2 * p.x * p.y, 2 * p.x * p.z,  //
              2 * p.y * p.x, 2 * p.y * p.y - 1, 2 * p.y * p.z,  //
              2 * p.z * p.x, 2 * p.z * p.y, 2 * p.z * p.z - 1);
  // From -f to t: the cross product is -v, the cosine -c (near 1).
  M4<R> rest = RotationFromSineAxis<R>(V3<R>{-v.x, -v.y, -v.z}, 1 / (1 - c));
  // half turns f into -f, because p is perpendicular to f, and rest then turns -f into t, so half
  // must be the left factor. Just the 3x3 parts are multiplied, as neither matrix has a
  // translation.
  M4<R> m = MathTwin<R>::Identity();
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      m.m[i][j] = half.m[i][0] * rest.m[0][j] + half.m[i][1] * rest.m[1][j] + half.m[i][2] * rest.m[2][j];
  return m;
}

template <class R>
M4<R> FromAxes(V3<R> x, V3<R> y, V3<R> z, V3<R> p) {
  // The point (1, 0, 0) maps to x + p: the matrix takes local coordinates to the space the axes
  // are given in. The axes are stored as they come and need not have unit length.
  M4<R> m = {{{x.x, x.y, x.z, 0}, {y.x, y.y, y.z, 0}, {z.x, z.y, z.z, 0}, {p.x, p.y, p.z, 1}}};
  return m;
}

template <class R>
M4<R> FromAxesInverse(V3<R> x, V3<R> y, V3<R> z, V3<R> p) {
  // Undoes FromAxes by transposing the axes instead of a general inverse, so it is the true
  // inverse just for unit axes at right angles to one another. The last row sends p back to the
  // origin.
  M4<R> m = {{{x.x, y.x, z.x, 0}, {x.y, y.y, z.y, 0}, {x.z, y.z, z.z, 0}, {-Dot(p, x), -Dot(p, y), -Dot(p, z), 1}}};
  return m;
}

template <class R>
V3<R> MatSize(const M4<R>& m) {
  // Measures columns, not rows. For a rotation followed by a scaling (R * S) these are the scale
  // factors; the translation in row 3 is left out.
  auto column = [&m](int c) {
    return MathTwin<R>::Sqrt(m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c]);
  };
  return V3<R>{column(0), column(1), column(2)};
}

// ------------------------------------------------------------ angle extraction

// How one Euler order is read back: the raw element holding +-sin of the
// middle angle and the atan2 arguments of the other angles. Indices are
// row * 4 + column; a negative sign negates the element.
struct ElementRef {
  int index;
  int sign;
};
struct EulerLayout {
  ElementRef middle;              // e = sign * element: +sin(middle)
  ElementRef firstY, firstX;      // first angle = atan2(firstY, firstX)
  ElementRef lastY, lastX;        // last angle, normal case
  ElementRef gimbalY, gimbalX;    // last angle at gimbal lock
  ElementRef kCos, kSin;          // k = kCos / cos(a) or kSin / sin(a)
  int first, middleSlot, last;    // output slots: 0 x, 1 y, 2 z
  int kAngle;                     // slot of the angle a named in k
};

// Flattens row and column to match the element pointer in ExtractRotation: E(1, 2) is 6.
constexpr int E(int r, int c) { return r * 4 + c; }

// Each entry follows from the product in MakeRotationEuler. For XYZ, element (0, 2) is -sin(y),
// hence the sign -1; (1, 2) and (2, 2) are cos(y) times sin(x) and cos(x), so their atan2 is x;
// (0, 1) and (0, 0) give z in the same way. With x set to 0, (1, 0) is -sin(z) and (1, 1) is
// cos(z), which are the gimbal pair. Finally (0, 0) / cos(z) or (0, 1) / sin(z) leaves cos(y).
constexpr EulerLayout kEulerLayouts[6] = {
    // XYZ
    {{E(0, 2), -1}, {E(1, 2), 1}, {E(2, 2), 1}, {E(0, 1), 1}, {E(0, 0), 1}, {E(1, 0), -1}, {E(1, 1), 1},
     {E(0, 0), 1}, {E(0, 1), 1}, 0, 1, 2, 2},
    // XZY
    {{E(0, 1), 1}, {E(2, 1), -1}, {E(1, 1), 1}, {E(0, 2), -1}, {E(0, 0), 1}, {E(2, 0), 1}, {E(2, 2), 1},
     {E(1, 1), 1}, {E(2, 1), -1}, 0, 2, 1, 0},
    // YXZ
    {{E(1, 2), 1}, {E(0, 2), -1}, {E(2, 2), 1}, {E(1, 0), -1}, {E(1, 1), 1}, {E(0, 1), 1}, {E(0, 0), 1},
     {E(2, 2), 1}, {E(0, 2), -1}, 1, 0, 2, 1},
    // YZX
    {{E(1, 0), -1}, {E(2, 0), 1}, {E(0, 0), 1}, {E(1, 2), 1}, {E(1, 1), 1}, {E(2, 1), -1}, {E(2, 2), 1},
     {E(0, 0), 1}, {E(2, 0), 1}, 1, 2, 0, 1},
    // ZXY
    {{E(2, 1), -1}, {E(0, 1), 1}, {E(1, 1), 1}, {E(2, 0), 1}, {E(2, 2), 1}, {E(0, 2), -1}, {E(0, 0), 1},
     {E(1, 1), 1}, {E(0, 1), 1}, 2, 0, 1, 2},
    // ZYX
    {{E(2, 0), 1}, {E(1, 0), -1}, {E(0, 0), 1}, {E(2, 1), -1}, {E(2, 2), 1}, {E(1, 2), 1}, {E(1, 1), 1},
     {E(0, 0), 1}, {E(1, 0), -1}, 2, 1, 0, 2},
};

// Fills the three angles in both outcomes; the result tells whether the split between the outer
// angles is unique (0) or was chosen at gimbal lock (-1).
template <class R>
int ExtractRotation(const M4<R>* matrix, EulerOrder order, R* x, R* y, R* z) {
  const EulerLayout& layout = kEulerLayouts[static_cast<int>(order)];
  const R* m = &matrix->m[0][0];
  auto get = [m](ElementRef ref) { return ref.sign < 0 ? -m[ref.index] : m[ref.index]; };
  R angles[3];
  int result = 0;
  R raw = m[layout.middle.index];
  R e = get(layout.middle);
  // With the sine this close to 1 or -1 the cosine of the middle angle is nearly zero, and the
  // elements that normally give the outer angles are mostly rounding noise.
  if ((raw > static_cast<R>(0.99999) && raw < static_cast<R>(1.000001)) ||
      (raw > static_cast<R>(-1.000001) && raw < static_cast<R>(-0.99999))) {
    // At the lock both outer turns are about the same line, so only their combination is known.
    // The first is set to 0 and the last takes it all: XYZ with x = 30, y = 90, z = 10 degrees
    // reads back as 0, 90, -20, which is the same rotation.
    angles[layout.first] = 0;
    angles[layout.middleSlot] = e > static_cast<R>(0.5) ? MathTwin<R>::kHalfPi : -MathTwin<R>::kHalfPi;
    angles[layout.last] = MathTwin<R>::Atan2(get(layout.gimbalY), get(layout.gimbalX));
    result = -1;
  } else {
    // Both arguments carry the cosine of the middle angle as a common factor. atan2 drops its
    // size, and a negative sign moves both outer angles by a half turn.
    angles[layout.first] = MathTwin<R>::Atan2(get(layout.firstY), get(layout.firstX));
    angles[layout.last] = MathTwin<R>::Atan2(get(layout.lastY), get(layout.lastX));
    // k: the cosine of the middle angle, read through whichever of the outer
    // angle's cosine or sine is safe to divide by.
    R s, c, k;
    // Taken from the angle just extracted, so k comes out positive whatever the original sign was
    // and the middle angle ends up within -90..90 degrees. A matrix built as XYZ from y = 120
    // degrees alone is read as y = 60 with half turns in x and z, the same rotation in other
    // angles.
    MathTwin<R>::SinCos(angles[layout.kAngle], &s, &c);
    // When this cosine is about zero the sine is about 1 or -1, so one of the two divisions is
    // well behaved.
    if (c > static_cast<R>(-1e-6) && c < static_cast<R>(1e-6)) {
      k = get(layout.kSin) / s;
    } else {
      k = get(layout.kCos) / c;
    }
    angles[layout.middleSlot] = MathTwin<R>::Atan2(e, k);
  }
  // A caller that needs just some of the angles may pass null for the others.
  if (x) *x = angles[0];
  if (y) *y = angles[1];
  if (z) *z = angles[2];
  return result;
}

// ------------------------------------------------------------ vectors

template <class R>
V3<R> VecNorm(V3<R> v) {
  // Goes through the tested normalization, unlike MakeNormalized below, which divides whatever the
  // length is.
  return NormalizeOr<R>(v, MathTwin<R>::kNormEpsilon);
}

template <class R>
R VecLength(V3<R> v) {
  R lengthSq = LengthSq(v);
  // Lengths under about 0.000316 are reported as exactly 0: (0.0003, 0, 0) has the square 9e-8 and
  // gives 0.
  if (lengthSq < static_cast<R>(1e-7)) return 0;
  return MathTwin<R>::Sqrt(lengthSq);
}

template <class R>
V3<R> RotateAxis(V3<R> v, V3<R> axis, R angle) {
  // Has to come before the quaternion is used: for an axis this short QuatRotation returns four
  // times -1, which is no rotation.
  if (LengthSq(axis) < static_cast<R>(1e-7)) return Degenerate3<V3<R>>();
  typename MathTwin<R>::Quat q = QuatRotation<R>(axis, angle);
  // Hamilton product q * (v, 0), then times the conjugate of q.
  V3<R> qv = {q.x, q.y, q.z};
  // pw and pv are the scalar and vector part of the first product. The vector part of the second
  // one is the turned vector; its scalar part cancels to zero and is not computed.
  R pw = -Dot(qv, v);
  V3<R> pv = Add(Scale(v, q.w), Cross(qv, v));
  V3<R> cv = {-q.x, -q.y, -q.z};
  return Add(Add(Scale(cv, pw), Scale(pv, q.w)), Cross(pv, cv));
}

enum class Axis { X, Y, Z };

template <class R>
int MakeRotated(V3<R>* out, V3<R> v, R angle, Axis axis) {
  R s, c;
  MathTwin<R>::SinCos(angle, &s, &c);
  // A quarter turn takes y to -z in the X case, x to z in the Y case and x to y in the Z case. v
  // is a copy, so out may point at the caller's own vector.
  switch (axis) {
    case Axis::X: *out = V3<R>{v.x, v.y * c + v.z * s, v.z * c - v.y * s}; break;
    case Axis::Y: *out = V3<R>{v.x * c - v.z * s, v.y, v.z * c + v.x * s}; break;
    case Axis::Z: *out = V3<R>{v.x * c - v.y * s, v.y * c + v.x * s, v.z}; break;
  }
  return 0;
}

template <class R>
int MakeTransform4(V3<R>* out, R* outW, V3<R> v, R w, const M4<R>* m) {
  const auto& a = m->m;
  V3<R> result = {v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0] + w * a[3][0],
                  v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1] + w * a[3][1],
                  v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2] + w * a[3][2]};
  // Computed apart from the other three and stored as it is: no division by w takes place, so
  // after a projection the caller does that itself. A null outW drops it.
  R resultW = v.x * a[0][3] + v.y * a[1][3] + v.z * a[2][3] + w * a[3][3];
  *out = result;
  if (outW) *outW = resultW;
  return 0;
}

template <class R>
int MakeTransformPoint(V3<R>* out, V3<R> v, const M4<R>* m) {
  // Takes w as 1, so the translation row is added whole. Column 3 is not read, which is right for
  // affine matrices; for a projection use MakeTransform4, which also gives w.
  const auto& a = m->m;
  *out = V3<R>{v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0] + a[3][0],
               v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1] + a[3][1],
               v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2] + a[3][2]};
  return 0;
}

template <class R>
int MakeTransformDir(V3<R>* out, V3<R> v, const M4<R>* m) {
  // Takes w as 0, so row 3 plays no part and a direction is turned and scaled but not moved. The
  // length is not restored afterwards.
  const auto& a = m->m;
  *out = V3<R>{v.x * a[0][0] + v.y * a[1][0] + v.z * a[2][0], v.x * a[0][1] + v.y * a[1][1] + v.z * a[2][1],
               v.x * a[0][2] + v.y * a[1][2] + v.z * a[2][2]};
  return 0;
}

template <class R>
void PlaneFromPointNormal(typename MathTwin<R>::V4* out, V3<R> point, V3<R> normal) {
  // The plane is stored as (n, d) with n . p + d = 0 for its points. The normal (0, 2, 0) through
  // (5, 3, 1) gives (0, 1, 0, -3). A normal that is too short gives four times -1 instead, and as
  // nothing is returned the caller has to look for that value.
  R lengthSq = LengthSq(normal);
  if (lengthSq < MathTwin<R>::kNormEpsilon) {
    *out = {-1, -1, -1, -1};
    return;
  }
  R length = MathTwin<R>::Sqrt(lengthSq);
  V3<R> n = {normal.x / length, normal.y / length, normal.z / length};
  *out = {n.x, n.y, n.z, -Dot(n, point)};
}

template <class R>
int MakeNormalized(V3<R>* out, V3<R> v) {
  // No zero test by contract: a zero vector gives non-finite components.
  R length = MathTwin<R>::Sqrt(LengthSq(v));
  *out = V3<R>{v.x / length, v.y / length, v.z / length};
  return 0;
}

}  // namespace

template <class R>
typename MathTwin<R>::Quat kvmath::QuatRotation(V3T<R> axis, R angle) {
  // The axis may have any length that passes the test, since it is divided out below.
  R lengthSq = LengthSq(axis);
  if (lengthSq < static_cast<R>(1e-7)) return {-1, -1, -1, -1};
  R length = MathTwin<R>::Sqrt(lengthSq);
  R s, c;
  // Half the angle, because the quaternion acts twice, once on each side of the vector. For the z
  // axis and 90 degrees the result is (0, 0, 0.7071, 0.7071).
  MathTwin<R>::SinCos(angle * static_cast<R>(0.5), &s, &c);
  return {axis.x / length * s, axis.y / length * s, axis.z / length * s, c};
}
// The template's body is in this source file, so these two instantiations are what other files can
// link to; another element type would need its own line here.
template QuaternionF kvmath::QuatRotation<float>(Vector3F, float);
template QuaternionD kvmath::QuatRotation<double>(Vector3D, double);

// ------------------------------------------------------------ public: conversions

int Mat_MakeFloatFromDouble(Matrix4F* out, const Matrix4D* in) {
  // Narrowing rounds each element to the nearest float, so a double matrix does not in general
  // survive the trip to float and back.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in->m[r][c]);
  return 0;
}
int Mat_MakeDoubleFromFloat(Matrix4D* out, const Matrix4F* in) {
  // Each float has an exact double, so going to double and back gives the same matrix.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out->m[r][c] = in->m[r][c];
  return 0;
}
int Vec_MakeFloatFromDouble(Vector3F* out, Vector3D in) {
  *out = {static_cast<float>(in.x), static_cast<float>(in.y), static_cast<float>(in.z)};
  return 0;
}
int Vec_MakeDoubleFromFloat(Vector3D* out, Vector3F in) {
  *out = {in.x, in.y, in.z};
  return 0;
}

// ------------------------------------------------------------ public: builders

int Mat_MakeIdentity(Matrix4F* out) { *out = KV_MATRIX_IDENTITY; return 0; }
// Returns -1 for a singular matrix and leaves out as it was, so the status must be checked;
// Mat_Inverse puts the identity in its place instead.
int Mat_MakeInverse(Matrix4F* out, const Matrix4F* m) { return MakeInverse<float>(out, m); }
int Mat_MakeProduct(Matrix4F* out, const Matrix4F* a, const Matrix4F* b) { return MakeProduct<float>(out, a, b); }
int Mat_MakeTranspose(Matrix4F* out, const Matrix4F* m) { return MakeTranspose<float>(out, m); }
int Mat_MakeScaling(Matrix4F* out, float sx, float sy, float sz) { return MakeScaling<float>(out, sx, sy, sz); }
int Mat_MakeTranslation(Matrix4F* out, float x, float y, float z) { return MakeTranslation<float>(out, x, y, z); }
int Mat_MakeRotationX(Matrix4F* out, float angle) { return MakeRotationX<float>(out, angle); }
int Mat_MakeRotationY(Matrix4F* out, float angle) { return MakeRotationY<float>(out, angle); }
int Mat_MakeRotationZ(Matrix4F* out, float angle) { return MakeRotationZ<float>(out, angle); }
int Mat_MakeRotationXYZ(Matrix4F* out, float x, float y, float z) { return MakeRotationEuler<float>(out, EulerOrder::XYZ, x, y, z); }
int Mat_MakeRotationXZY(Matrix4F* out, float x, float y, float z) { return MakeRotationEuler<float>(out, EulerOrder::XZY, x, y, z); }
int Mat_MakeRotationYXZ(Matrix4F* out, float x, float y, float z) { return MakeRotationEuler<float>(out, EulerOrder::YXZ, x, y, z); }
int Mat_MakeRotationYZX(Matrix4F* out, float x, float y, float z) { return MakeRotationEuler<float>(out, EulerOrder::YZX, x, y, z); }
int Mat_MakeRotationZXY(Matrix4F* out, float x, float y, float z) { return MakeRotationEuler<float>(out, EulerOrder::ZXY, x, y, z); }
int Mat_MakeRotationZYX(Matrix4F* out, float x, float y, float z) { return MakeRotationEuler<float>(out, EulerOrder::ZYX, x, y, z); }
int Mat_MakeLookAt(Matrix4F* out, Vector3F eye, Vector3F target, Vector3F up) { return MakeLookAt<float>(out, eye, target, up, false); }
int Mat_MakeLookAtRH(Matrix4F* out, Vector3F eye, Vector3F target, Vector3F up) { return MakeLookAt<float>(out, eye, target, up, true); }
int Mat_MakeLookAtAngles(Matrix4F* out, Vector3F eye, double horizontal, double vertical) {
  // The angles are narrowed before the sine and cosine are taken, so the extra digits of the
  // double arguments do not reach the float matrix.
  return MakeLookAtAngles<float>(out, eye, static_cast<float>(horizontal), static_cast<float>(vertical));
}
int Mat_MakeOrtho(Matrix4F* out, float size, float nearZ, float farZ, float aspect) { return MakeOrtho<float>(out, size, nearZ, farZ, aspect, false); }
int Mat_MakeOrthoRH(Matrix4F* out, float size, float nearZ, float farZ, float aspect) { return MakeOrtho<float>(out, size, nearZ, farZ, aspect, true); }
int Mat_MakePerspective(Matrix4F* out, float fov, float nearZ, float farZ, float aspect) { return MakePerspective<float>(out, fov, nearZ, farZ, aspect, false); }
int Mat_MakePerspectiveRH(Matrix4F* out, float fov, float nearZ, float farZ, float aspect) { return MakePerspective<float>(out, fov, nearZ, farZ, aspect, true); }
int Mat_MakeViewport(Matrix4F* out, float centerX, float centerY, float width, float height) {
  // The query is asked anew for each viewport, so a changed answer affects the next matrix built,
  // not those already stored.
  bool upward = ViewportFlipQuery != nullptr && ViewportFlipQuery() != 0;
  return MakeViewport<float>(out, centerX, centerY, width, height, upward);
}

int Mat_MakeIdentityD(Matrix4D* out) { *out = KV_MATRIX_IDENTITY_D; return 0; }
int Mat_MakeInverseD(Matrix4D* out, const Matrix4D* m) { return MakeInverse<double>(out, m); }
int Mat_MakeProductD(Matrix4D* out, const Matrix4D* a, const Matrix4D* b) { return MakeProduct<double>(out, a, b); }
int Mat_MakeTransposeD(Matrix4D* out, const Matrix4D* m) { return MakeTranspose<double>(out, m); }
int Mat_MakeScalingD(Matrix4D* out, double sx, double sy, double sz) { return MakeScaling<double>(out, sx, sy, sz); }
int Mat_MakeTranslationD(Matrix4D* out, double x, double y, double z) { return MakeTranslation<double>(out, x, y, z); }
int Mat_MakeRotationXD(Matrix4D* out, double angle) { return MakeRotationX<double>(out, angle); }
int Mat_MakeRotationYD(Matrix4D* out, double angle) { return MakeRotationY<double>(out, angle); }
int Mat_MakeRotationZD(Matrix4D* out, double angle) { return MakeRotationZ<double>(out, angle); }
int Mat_MakeRotationXYZD(Matrix4D* out, double x, double y, double z) { return MakeRotationEuler<double>(out, EulerOrder::XYZ, x, y, z); }
int Mat_MakeRotationXZYD(Matrix4D* out, double x, double y, double z) { return MakeRotationEuler<double>(out, EulerOrder::XZY, x, y, z); }
int Mat_MakeRotationYXZD(Matrix4D* out, double x, double y, double z) { return MakeRotationEuler<double>(out, EulerOrder::YXZ, x, y, z); }
int Mat_MakeRotationYZXD(Matrix4D* out, double x, double y, double z) { return MakeRotationEuler<double>(out, EulerOrder::YZX, x, y, z); }
int Mat_MakeRotationZXYD(Matrix4D* out, double x, double y, double z) { return MakeRotationEuler<double>(out, EulerOrder::ZXY, x, y, z); }
int Mat_MakeRotationZYXD(Matrix4D* out, double x, double y, double z) { return MakeRotationEuler<double>(out, EulerOrder::ZYX, x, y, z); }
int Mat_MakeLookAtD(Matrix4D* out, Vector3D eye, Vector3D target, Vector3D up) { return MakeLookAt<double>(out, eye, target, up, false); }
int Mat_MakeLookAtRHD(Matrix4D* out, Vector3D eye, Vector3D target, Vector3D up) { return MakeLookAt<double>(out, eye, target, up, true); }
int Mat_MakeLookAtAnglesD(Matrix4D* out, Vector3D eye, double horizontal, double vertical) { return MakeLookAtAngles<double>(out, eye, horizontal, vertical); }
int Mat_MakeOrthoD(Matrix4D* out, double size, double nearZ, double farZ, double aspect) { return MakeOrtho<double>(out, size, nearZ, farZ, aspect, false); }
int Mat_MakeOrthoRHD(Matrix4D* out, double size, double nearZ, double farZ, double aspect) { return MakeOrtho<double>(out, size, nearZ, farZ, aspect, true); }
int Mat_MakePerspectiveD(Matrix4D* out, double fov, double nearZ, double farZ, double aspect) { return MakePerspective<double>(out, fov, nearZ, farZ, aspect, false); }
int Mat_MakePerspectiveRHD(Matrix4D* out, double fov, double nearZ, double farZ, double aspect) { return MakePerspective<double>(out, fov, nearZ, farZ, aspect, true); }
int Mat_MakeViewportD(Matrix4D* out, double centerX, double centerY, double width, double height) {
  // The double form does not ask the query: its y runs downward whatever is installed.
  return MakeViewport<double>(out, centerX, centerY, width, height, false);
}

// ------------------------------------------------------------ public: matrix values

Matrix4F Mat_Identity() { return KV_MATRIX_IDENTITY; }
Matrix4F Mat_Product(Matrix4F a, Matrix4F b) { Matrix4F m; MakeProduct<float>(&m, &a, &b); return m; }
// r is read just when MakeInverse has filled it. A caller cannot tell the identity given for a
// singular matrix from a real result; Mat_MakeInverse reports the difference.
Matrix4F Mat_Inverse(Matrix4F m) { Matrix4F r; return MakeInverse<float>(&r, &m) == 0 ? r : KV_MATRIX_IDENTITY; }
Matrix4F Mat_Transpose(Matrix4F m) { MakeTranspose<float>(&m, &m); return m; }
Matrix4F Mat_RotX(float angle) { Matrix4F m; MakeRotationX<float>(&m, angle); return m; }
Matrix4F Mat_RotY(float angle) { Matrix4F m; MakeRotationY<float>(&m, angle); return m; }
Matrix4F Mat_RotZ(float angle) { Matrix4F m; MakeRotationZ<float>(&m, angle); return m; }
Matrix4F Mat_RotAxis(Vector3F axis, float angle) { return RotAxis<float>(axis, angle); }
Matrix4F Mat_RotVecToVec(Vector3F from, Vector3F to) { return RotVecToVec<float>(from, to); }
Matrix4F Mat_FromAxes(Vector3F x, Vector3F y, Vector3F z, Vector3F p) { return FromAxes<float>(x, y, z, p); }
Matrix4F Mat_FromAxesInverse(Vector3F x, Vector3F y, Vector3F z, Vector3F p) { return FromAxesInverse<float>(x, y, z, p); }
Vector3F Mat_Size(Matrix4F m) { return MatSize<float>(m); }

Matrix4D Mat_IdentityD() { return KV_MATRIX_IDENTITY_D; }
Matrix4D Mat_ProductD(Matrix4D a, Matrix4D b) { Matrix4D m; MakeProduct<double>(&m, &a, &b); return m; }
Matrix4D Mat_InverseD(Matrix4D m) { Matrix4D r; return MakeInverse<double>(&r, &m) == 0 ? r : KV_MATRIX_IDENTITY_D; }
Matrix4D Mat_TransposeD(Matrix4D m) { MakeTranspose<double>(&m, &m); return m; }
Matrix4D Mat_RotXD(double angle) { Matrix4D m; MakeRotationX<double>(&m, angle); return m; }
Matrix4D Mat_RotYD(double angle) { Matrix4D m; MakeRotationY<double>(&m, angle); return m; }
Matrix4D Mat_RotZD(double angle) { Matrix4D m; MakeRotationZ<double>(&m, angle); return m; }
Matrix4D Mat_RotAxisD(Vector3D axis, double angle) { return RotAxis<double>(axis, angle); }
Matrix4D Mat_RotVecToVecD(Vector3D from, Vector3D to) { return RotVecToVec<double>(from, to); }
Matrix4D Mat_FromAxesD(Vector3D x, Vector3D y, Vector3D z, Vector3D p) { return FromAxes<double>(x, y, z, p); }
Matrix4D Mat_FromAxesInverseD(Vector3D x, Vector3D y, Vector3D z, Vector3D p) { return FromAxesInverse<double>(x, y, z, p); }
Vector3D Mat_SizeD(Matrix4D m) { return MatSize<double>(m); }

namespace {

template <class M, class R>
M SumOf(const M& a, const M& b) {
  M m;
  // Adds all 16 elements, the corner too, so the plain sum of two affine matrices has 2 at [3][3].
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m.m[r][c] = a.m[r][c] + b.m[r][c];
  return m;
}

template <class M, class R>
M ScaledBy(M m, R s) {
  // Scales the corner element as well. A blend therefore needs weights that sum to 1: 0.25 of one
  // affine matrix plus 0.75 of another brings [3][3] back to 1.
  for (auto& row : m.m)
    for (auto& e : row) e = e * s;
  return m;
}

template <class M, class R>
M RotPart(M m) {
  // Clears the translation and the projection column. Any scaling within the 3x3 part stays, so
  // the result is a pure rotation just when the source had none.
  for (int i = 0; i < 3; i++) m.m[i][3] = 0, m.m[3][i] = 0;
  m.m[3][3] = 1;
  return m;
}

}  // namespace

// The element type is spelled out because it appears in no parameter of SumOf and cannot be
// deduced; ScaledBy gets it from its factor.
Matrix4F Mat_Sum(Matrix4F a, Matrix4F b) { return SumOf<Matrix4F, float>(a, b); }
Matrix4F Mat_MulScalar(Matrix4F m, float s) { return ScaledBy(m, s); }
Matrix4F Mat_Scale(Vector3F s) { Matrix4F m; MakeScaling<float>(&m, s.x, s.y, s.z); return m; }
Matrix4F Mat_Translate(Vector3F p) { Matrix4F m; MakeTranslation<float>(&m, p.x, p.y, p.z); return m; }
Matrix4F Mat_RotPart(Matrix4F m) { return RotPart<Matrix4F, float>(m); }
Matrix4D Mat_SumD(Matrix4D a, Matrix4D b) { return SumOf<Matrix4D, double>(a, b); }
Matrix4D Mat_MulScalarD(Matrix4D m, double s) { return ScaledBy(m, s); }
Matrix4D Mat_ScaleD(Vector3D s) { Matrix4D m; MakeScaling<double>(&m, s.x, s.y, s.z); return m; }
Matrix4D Mat_TranslateD(Vector3D p) { Matrix4D m; MakeTranslation<double>(&m, p.x, p.y, p.z); return m; }
Matrix4D Mat_RotPartD(Matrix4D m) { return RotPart<Matrix4D, double>(m); }

int Mat_ExtractRotationXYZ(const Matrix4F* m, float* x, float* y, float* z) { return ExtractRotation<float>(m, EulerOrder::XYZ, x, y, z); }
int Mat_ExtractRotationXZY(const Matrix4F* m, float* x, float* y, float* z) { return ExtractRotation<float>(m, EulerOrder::XZY, x, y, z); }
int Mat_ExtractRotationYXZ(const Matrix4F* m, float* x, float* y, float* z) { return ExtractRotation<float>(m, EulerOrder::YXZ, x, y, z); }
int Mat_ExtractRotationYZX(const Matrix4F* m, float* x, float* y, float* z) { return ExtractRotation<float>(m, EulerOrder::YZX, x, y, z); }
int Mat_ExtractRotationZXY(const Matrix4F* m, float* x, float* y, float* z) { return ExtractRotation<float>(m, EulerOrder::ZXY, x, y, z); }
int Mat_ExtractRotationZYX(const Matrix4F* m, float* x, float* y, float* z) { return ExtractRotation<float>(m, EulerOrder::ZYX, x, y, z); }
int Mat_ExtractRotationXYZD(const Matrix4D* m, double* x, double* y, double* z) { return ExtractRotation<double>(m, EulerOrder::XYZ, x, y, z); }
int Mat_ExtractRotationXZYD(const Matrix4D* m, double* x, double* y, double* z) { return ExtractRotation<double>(m, EulerOrder::XZY, x, y, z); }
int Mat_ExtractRotationYXZD(const Matrix4D* m, double* x, double* y, double* z) { return ExtractRotation<double>(m, EulerOrder::YXZ, x, y, z); }
int Mat_ExtractRotationYZXD(const Matrix4D* m, double* x, double* y, double* z) { return ExtractRotation<double>(m, EulerOrder::YZX, x, y, z); }
int Mat_ExtractRotationZXYD(const Matrix4D* m, double* x, double* y, double* z) { return ExtractRotation<double>(m, EulerOrder::ZXY, x, y, z); }
int Mat_ExtractRotationZYXD(const Matrix4D* m, double* x, double* y, double* z) { return ExtractRotation<double>(m, EulerOrder::ZYX, x, y, z); }

// ------------------------------------------------------------ public: vectors

int Vec_MakeSum(Vector3F* out, Vector3F a, Vector3F b) { *out = Add(a, b); return 0; }
int Vec_MakeDifference(Vector3F* out, Vector3F a, Vector3F b) { *out = Sub(a, b); return 0; }
int Vec_MakeScaled(Vector3F* out, Vector3F v, float s) { *out = Scale(v, s); return 0; }
int Vec_MakeComponentProduct(Vector3F* out, Vector3F a, Vector3F b) { *out = {a.x * b.x, a.y * b.y, a.z * b.z}; return 0; }
int Vec_MakeCross(Vector3F* out, Vector3F a, Vector3F b) { *out = Cross(a, b); return 0; }
int Vec_MakeNormalized(Vector3F* out, Vector3F v) { return MakeNormalized<float>(out, v); }
float Vec_Dot(Vector3F a, Vector3F b) { return Dot(a, b); }
float Vec_Length(Vector3F v) { return VecLength<float>(v); }
Vector3F Vec_Norm(Vector3F v) { return VecNorm<float>(v); }
float Vec_Cos(Vector3F a, Vector3F b) { return VecCos<float>(a, b); }
// Relies on VecCos for an argument within -1..1. The angle has no sign and lies between 0 and pi.
float Vec_Angle(Vector3F a, Vector3F b) { return ArcCosF(VecCos<float>(a, b)); }
Vector3F Vec_RotateAxis(Vector3F v, Vector3F axis, float angle) { return RotateAxis<float>(v, axis, angle); }
// The angle arrives as a double but is narrowed to float before it is used; the D versions keep
// its full precision.
int Vec_MakeRotatedX(Vector3F* out, Vector3F v, double angle) { return MakeRotated<float>(out, v, static_cast<float>(angle), Axis::X); }
int Vec_MakeRotatedY(Vector3F* out, Vector3F v, double angle) { return MakeRotated<float>(out, v, static_cast<float>(angle), Axis::Y); }
int Vec_MakeRotatedZ(Vector3F* out, Vector3F v, double angle) { return MakeRotated<float>(out, v, static_cast<float>(angle), Axis::Z); }
int Vec_MakeTransformPoint(Vector3F* out, Vector3F v, const Matrix4F* m) { return MakeTransformPoint<float>(out, v, m); }
int Vec_MakeTransformDir(Vector3F* out, Vector3F v, const Matrix4F* m) { return MakeTransformDir<float>(out, v, m); }
int Vec_MakeTransform4(Vector3F* out, float* outW, Vector3F v, float w, const Matrix4F* m) { return MakeTransform4<float>(out, outW, v, w, m); }
void Plane_MakeFromPointNormal(Vector4F* out, Vector3F point, Vector3F normal) { PlaneFromPointNormal<float>(out, point, normal); }

int Vec_MakeSumD(Vector3D* out, Vector3D a, Vector3D b) { *out = Add(a, b); return 0; }
int Vec_MakeDifferenceD(Vector3D* out, Vector3D a, Vector3D b) { *out = Sub(a, b); return 0; }
int Vec_MakeScaledD(Vector3D* out, Vector3D v, double s) { *out = Scale(v, s); return 0; }
int Vec_MakeComponentProductD(Vector3D* out, Vector3D a, Vector3D b) { *out = {a.x * b.x, a.y * b.y, a.z * b.z}; return 0; }
int Vec_MakeCrossD(Vector3D* out, Vector3D a, Vector3D b) { *out = Cross(a, b); return 0; }
int Vec_MakeNormalizedD(Vector3D* out, Vector3D v) { return MakeNormalized<double>(out, v); }
double Vec_DotD(Vector3D a, Vector3D b) { return Dot(a, b); }
double Vec_LengthD(Vector3D v) { return VecLength<double>(v); }
Vector3D Vec_NormD(Vector3D v) { return VecNorm<double>(v); }
double Vec_CosD(Vector3D a, Vector3D b) { return VecCos<double>(a, b); }
double Vec_AngleD(Vector3D a, Vector3D b) { return ArcCosD(VecCos<double>(a, b)); }
Vector3D Vec_RotateAxisD(Vector3D v, Vector3D axis, double angle) { return RotateAxis<double>(v, axis, angle); }
int Vec_MakeRotatedXD(Vector3D* out, Vector3D v, double angle) { return MakeRotated<double>(out, v, angle, Axis::X); }
int Vec_MakeRotatedYD(Vector3D* out, Vector3D v, double angle) { return MakeRotated<double>(out, v, angle, Axis::Y); }
int Vec_MakeRotatedZD(Vector3D* out, Vector3D v, double angle) { return MakeRotated<double>(out, v, angle, Axis::Z); }
int Vec_MakeTransformPointD(Vector3D* out, Vector3D v, const Matrix4D* m) { return MakeTransformPoint<double>(out, v, m); }
int Vec_MakeTransformDirD(Vector3D* out, Vector3D v, const Matrix4D* m) { return MakeTransformDir<double>(out, v, m); }
int Vec_MakeTransform4D(Vector3D* out, double* outW, Vector3D v, double w, const Matrix4D* m) { return MakeTransform4<double>(out, outW, v, w, m); }
void Plane_MakeFromPointNormalD(Vector4D* out, Vector3D point, Vector3D normal) { PlaneFromPointNormal<double>(out, point, normal); }

// ------------------------------------------------------------ public: quaternion, rectangles, screen

QuaternionF Quat_Rotation(Vector3F axis, float angle) { return QuatRotation<float>(axis, angle); }
QuaternionD Quat_RotationD(Vector3D axis, double angle) { return QuatRotation<double>(axis, angle); }

int Rect_Normalize(RECT* rect) {
  // Swaps the edges where they are reversed, so afterwards left <= right and top <= bottom: left
  // 50 and right 10 become 10 and 50. Rect_Clip treats such a rectangle differently, so call this
  // first where reversed corners are possible.
  if (rect->left > rect->right) {
    LONG t = rect->left;
    rect->left = rect->right;
    rect->right = t;
  }
  if (rect->top > rect->bottom) {
    LONG t = rect->top;
    rect->top = rect->bottom;
    rect->bottom = t;
  }
  return 0;
}

// Clamps v into low..high, testing the high bound first.
static LONG ClampHighFirst(LONG v, LONG low, LONG high) {
  // The order shows just when the bounds are crossed: with low 10 and high 5, the value 20 gives
  // 5, not 10.
  if (v > high) return high;
  if (v < low) return low;
  return v;
}

int Rect_Clip(RECT* rect, const RECT* clip) {
  // A reversed rectangle is collapsed onto its left or top edge, not swapped: 50..10 becomes
  // 50..50, with no width.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  // Each edge is clamped by itself. A rectangle wholly outside shrinks onto the nearest border:
  // 900..950 clipped to 0..640 becomes 640..640. The result is 0 in that case too, so test the
  // size to find out whether anything is left.
  rect->bottom = ClampHighFirst(rect->bottom, clip->top, clip->bottom);
  rect->top = ClampHighFirst(rect->top, clip->top, clip->bottom);
  rect->right = ClampHighFirst(rect->right, clip->left, clip->right);
  rect->left = ClampHighFirst(rect->left, clip->left, clip->right);
  return 0;
}

int Rect_GetSize(const RECT* rect, int* width, int* height) {
  // The right and bottom edges are not part of the rectangle: 10..50 is 40 wide. Reversed edges
  // give a negative size, and either pointer may be null.
  if (width) *width = rect->right - rect->left;
  if (height) *height = rect->bottom - rect->top;
  return 0;
}

void Math_SetScreenSize(int width, int height) {
  // Takes effect for projections built from now on with a negative aspect; matrices that exist
  // already keep the ratio they were built with.
  MathScreenSize.Width = width;
  MathScreenSize.Height = height;
}

// Replaces the query installed before; passing null goes back to the downward viewport.
void Math_SetViewportFlipQuery(MathViewportFlipQuery query) { ViewportFlipQuery = query; }
