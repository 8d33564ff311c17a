// Korvan: vector math. Float and double vectors, 4x4 matrices, quaternions,
// planes, closest points, distances and hit checks; leans only on the base
// routines (KvBaseFunction) and on the screen size the graphics core records.
//
// Conventions, for every function below:
// - Row vectors: a point transforms as (x, y, z, 1) * M, translation in row 3;
//   A * B applies A first. View and projection builders are left-handed, with
//   right-handed twins ending in RH. Angles are radians.
// - Every float function has a double twin named with a trailing D.
// - Make forms write through the output pointer given first and return 0, or
//   -1 for the degenerate input they name; the output may alias an input.
// - A normalisation of a vector whose squared length is below 1e-7 (float) or
//   1e-9 (double) gives (-1, -1, -1) instead of dividing, unless a function
//   says otherwise. Thresholds compare strictly.
// - A segment places a point by a rate (0 start, 1 end), a triangle by
//   barycentric weights; Sq forms skip the square root.
#pragma once

#include <windows.h>

#include <cstdint>

struct Vector3F { float x, y, z; };
struct Vector3D { double x, y, z; };
struct Vector4F { float x, y, z, w; };   // also a plane a, b, c, d
struct Vector4D { double x, y, z, w; };
struct Matrix4F { float m[4][4]; };      // m[row][column]
struct Matrix4D { double m[4][4]; };
struct QuaternionF { float x, y, z, w; };
struct QuaternionD { double x, y, z, w; };

extern const Matrix4F KV_MATRIX_IDENTITY;
extern const Matrix4D KV_MATRIX_IDENTITY_D;

// ------------------------------------------------------------ conversions
int Mat_MakeFloatFromDouble(Matrix4F* out, const Matrix4D* in);
int Mat_MakeDoubleFromFloat(Matrix4D* out, const Matrix4F* in);
int Vec_MakeFloatFromDouble(Vector3F* out, Vector3D in);
int Vec_MakeDoubleFromFloat(Vector3D* out, Vector3F in);

// ------------------------------------------------------------ matrix builders
int Mat_MakeIdentity(Matrix4F* out);
// -1 with out untouched when |determinant| < 1e-7 (both twins).
int Mat_MakeInverse(Matrix4F* out, const Matrix4F* m);
// A null out is accepted: nothing is written.
int Mat_MakeProduct(Matrix4F* out, const Matrix4F* a, const Matrix4F* b);
int Mat_MakeTranspose(Matrix4F* out, const Matrix4F* m);
int Mat_MakeScaling(Matrix4F* out, float sx, float sy, float sz);
int Mat_MakeTranslation(Matrix4F* out, float x, float y, float z);
int Mat_MakeRotationX(Matrix4F* out, float angle);
int Mat_MakeRotationY(Matrix4F* out, float angle);
int Mat_MakeRotationZ(Matrix4F* out, float angle);
// The first letter of the order is the rotation applied first (XYZ = Rx*Ry*Rz).
int Mat_MakeRotationXYZ(Matrix4F* out, float x, float y, float z);
int Mat_MakeRotationXZY(Matrix4F* out, float x, float y, float z);
int Mat_MakeRotationYXZ(Matrix4F* out, float x, float y, float z);
int Mat_MakeRotationYZX(Matrix4F* out, float x, float y, float z);
int Mat_MakeRotationZXY(Matrix4F* out, float x, float y, float z);
int Mat_MakeRotationZYX(Matrix4F* out, float x, float y, float z);
// No test for an eye equal to the target or an up parallel to the view.
int Mat_MakeLookAt(Matrix4F* out, Vector3F eye, Vector3F target, Vector3F up);
int Mat_MakeLookAtRH(Matrix4F* out, Vector3F eye, Vector3F target, Vector3F up);
int Mat_MakeLookAtAngles(Matrix4F* out, Vector3F eye, double horizontal, double vertical);
// aspect = height / width; a negative aspect takes the recorded screen's.
// -1 when near and far are closer than 1e-4.
int Mat_MakeOrtho(Matrix4F* out, float size, float nearZ, float farZ, float aspect);
int Mat_MakeOrthoRH(Matrix4F* out, float size, float nearZ, float farZ, float aspect);
// -1 also when sin(fov / 2) is within 1e-4 of 0.
int Mat_MakePerspective(Matrix4F* out, float fov, float nearZ, float farZ, float aspect);
int Mat_MakePerspectiveRH(Matrix4F* out, float fov, float nearZ, float farZ, float aspect);
// The float form flips y (+h/2) when the graphics core's query says so.
int Mat_MakeViewport(Matrix4F* out, float centerX, float centerY, float width, float height);

int Mat_MakeIdentityD(Matrix4D* out);
int Mat_MakeInverseD(Matrix4D* out, const Matrix4D* m);
int Mat_MakeProductD(Matrix4D* out, const Matrix4D* a, const Matrix4D* b);
int Mat_MakeTransposeD(Matrix4D* out, const Matrix4D* m);
int Mat_MakeScalingD(Matrix4D* out, double sx, double sy, double sz);
int Mat_MakeTranslationD(Matrix4D* out, double x, double y, double z);
int Mat_MakeRotationXD(Matrix4D* out, double angle);
int Mat_MakeRotationYD(Matrix4D* out, double angle);
int Mat_MakeRotationZD(Matrix4D* out, double angle);
int Mat_MakeRotationXYZD(Matrix4D* out, double x, double y, double z);
int Mat_MakeRotationXZYD(Matrix4D* out, double x, double y, double z);
int Mat_MakeRotationYXZD(Matrix4D* out, double x, double y, double z);
int Mat_MakeRotationYZXD(Matrix4D* out, double x, double y, double z);
int Mat_MakeRotationZXYD(Matrix4D* out, double x, double y, double z);
int Mat_MakeRotationZYXD(Matrix4D* out, double x, double y, double z);
int Mat_MakeLookAtD(Matrix4D* out, Vector3D eye, Vector3D target, Vector3D up);
int Mat_MakeLookAtRHD(Matrix4D* out, Vector3D eye, Vector3D target, Vector3D up);
int Mat_MakeLookAtAnglesD(Matrix4D* out, Vector3D eye, double horizontal, double vertical);
int Mat_MakeOrthoD(Matrix4D* out, double size, double nearZ, double farZ, double aspect);
int Mat_MakeOrthoRHD(Matrix4D* out, double size, double nearZ, double farZ, double aspect);
int Mat_MakePerspectiveD(Matrix4D* out, double fov, double nearZ, double farZ, double aspect);
int Mat_MakePerspectiveRHD(Matrix4D* out, double fov, double nearZ, double farZ, double aspect);
int Mat_MakeViewportD(Matrix4D* out, double centerX, double centerY, double width, double height);

// ------------------------------------------------------------ matrix values
Matrix4F Mat_Identity();
Matrix4F Mat_Product(Matrix4F a, Matrix4F b);
Matrix4F Mat_Inverse(Matrix4F m);  // the identity for a singular matrix
Matrix4F Mat_Transpose(Matrix4F m);
Matrix4F Mat_Sum(Matrix4F a, Matrix4F b);
Matrix4F Mat_MulScalar(Matrix4F m, float s);
Matrix4F Mat_Scale(Vector3F scale);
Matrix4F Mat_Translate(Vector3F position);
Matrix4F Mat_RotX(float angle);
Matrix4F Mat_RotY(float angle);
Matrix4F Mat_RotZ(float angle);
Matrix4F Mat_RotAxis(Vector3F axis, float angle);
Matrix4F Mat_RotVecToVec(Vector3F from, Vector3F to);
Matrix4F Mat_RotPart(Matrix4F m);
Matrix4F Mat_FromAxes(Vector3F xAxis, Vector3F yAxis, Vector3F zAxis, Vector3F position);
Matrix4F Mat_FromAxesInverse(Vector3F xAxis, Vector3F yAxis, Vector3F zAxis, Vector3F position);
Vector3F Mat_Size(Matrix4F m);

Matrix4D Mat_IdentityD();
Matrix4D Mat_ProductD(Matrix4D a, Matrix4D b);
Matrix4D Mat_InverseD(Matrix4D m);
Matrix4D Mat_TransposeD(Matrix4D m);
Matrix4D Mat_SumD(Matrix4D a, Matrix4D b);
Matrix4D Mat_MulScalarD(Matrix4D m, double s);
Matrix4D Mat_ScaleD(Vector3D scale);
Matrix4D Mat_TranslateD(Vector3D position);
Matrix4D Mat_RotXD(double angle);
Matrix4D Mat_RotYD(double angle);
Matrix4D Mat_RotZD(double angle);
Matrix4D Mat_RotAxisD(Vector3D axis, double angle);
Matrix4D Mat_RotVecToVecD(Vector3D from, Vector3D to);
Matrix4D Mat_RotPartD(Matrix4D m);
Matrix4D Mat_FromAxesD(Vector3D xAxis, Vector3D yAxis, Vector3D zAxis, Vector3D position);
Matrix4D Mat_FromAxesInverseD(Vector3D xAxis, Vector3D yAxis, Vector3D zAxis, Vector3D position);
Vector3D Mat_SizeD(Matrix4D m);

// Angles of a matrix built in the named order; each output may be null.
// 0, or -1 at gimbal lock (first angle 0, middle +-pi/2).
int Mat_ExtractRotationXYZ(const Matrix4F* m, float* x, float* y, float* z);
int Mat_ExtractRotationXZY(const Matrix4F* m, float* x, float* y, float* z);
int Mat_ExtractRotationYXZ(const Matrix4F* m, float* x, float* y, float* z);
int Mat_ExtractRotationYZX(const Matrix4F* m, float* x, float* y, float* z);
int Mat_ExtractRotationZXY(const Matrix4F* m, float* x, float* y, float* z);
int Mat_ExtractRotationZYX(const Matrix4F* m, float* x, float* y, float* z);
int Mat_ExtractRotationXYZD(const Matrix4D* m, double* x, double* y, double* z);
int Mat_ExtractRotationXZYD(const Matrix4D* m, double* x, double* y, double* z);
int Mat_ExtractRotationYXZD(const Matrix4D* m, double* x, double* y, double* z);
int Mat_ExtractRotationYZXD(const Matrix4D* m, double* x, double* y, double* z);
int Mat_ExtractRotationZXYD(const Matrix4D* m, double* x, double* y, double* z);
int Mat_ExtractRotationZYXD(const Matrix4D* m, double* x, double* y, double* z);

// ------------------------------------------------------------ vectors
int Vec_MakeSum(Vector3F* out, Vector3F a, Vector3F b);
int Vec_MakeDifference(Vector3F* out, Vector3F a, Vector3F b);
int Vec_MakeScaled(Vector3F* out, Vector3F v, float s);
int Vec_MakeComponentProduct(Vector3F* out, Vector3F a, Vector3F b);
int Vec_MakeCross(Vector3F* out, Vector3F a, Vector3F b);
int Vec_MakeNormalized(Vector3F* out, Vector3F v);  // no zero test
float Vec_Dot(Vector3F a, Vector3F b);
float Vec_Length(Vector3F v);  // 0 below a squared length of 1e-7
Vector3F Vec_Norm(Vector3F v);
float Vec_Cos(Vector3F a, Vector3F b);
float Vec_Angle(Vector3F a, Vector3F b);
Vector3F Vec_RotateAxis(Vector3F v, Vector3F axis, float angle);
// A positive angle turns +y toward -z (X) and +x toward +z (Y), opposite to
// the rotation matrices; Z turns +x toward +y like Mat_MakeRotationZ.
int Vec_MakeRotatedX(Vector3F* out, Vector3F v, double angle);
int Vec_MakeRotatedY(Vector3F* out, Vector3F v, double angle);
int Vec_MakeRotatedZ(Vector3F* out, Vector3F v, double angle);
int Vec_MakeTransformPoint(Vector3F* out, Vector3F v, const Matrix4F* m);
int Vec_MakeTransformDir(Vector3F* out, Vector3F v, const Matrix4F* m);
int Vec_MakeTransform4(Vector3F* out, float* outW, Vector3F v, float w, const Matrix4F* m);
void Plane_MakeFromPointNormal(Vector4F* out, Vector3F point, Vector3F normal);

int Vec_MakeSumD(Vector3D* out, Vector3D a, Vector3D b);
int Vec_MakeDifferenceD(Vector3D* out, Vector3D a, Vector3D b);
int Vec_MakeScaledD(Vector3D* out, Vector3D v, double s);
int Vec_MakeComponentProductD(Vector3D* out, Vector3D a, Vector3D b);
int Vec_MakeCrossD(Vector3D* out, Vector3D a, Vector3D b);
int Vec_MakeNormalizedD(Vector3D* out, Vector3D v);
double Vec_DotD(Vector3D a, Vector3D b);
double Vec_LengthD(Vector3D v);
Vector3D Vec_NormD(Vector3D v);
double Vec_CosD(Vector3D a, Vector3D b);
double Vec_AngleD(Vector3D a, Vector3D b);
Vector3D Vec_RotateAxisD(Vector3D v, Vector3D axis, double angle);
int Vec_MakeRotatedXD(Vector3D* out, Vector3D v, double angle);
int Vec_MakeRotatedYD(Vector3D* out, Vector3D v, double angle);
int Vec_MakeRotatedZD(Vector3D* out, Vector3D v, double angle);
int Vec_MakeTransformPointD(Vector3D* out, Vector3D v, const Matrix4D* m);
int Vec_MakeTransformDirD(Vector3D* out, Vector3D v, const Matrix4D* m);
int Vec_MakeTransform4D(Vector3D* out, double* outW, Vector3D v, double w, const Matrix4D* m);
void Plane_MakeFromPointNormalD(Vector4D* out, Vector3D point, Vector3D normal);

// ------------------------------------------------------------ quaternion, rectangles, screen
// (-1, -1, -1, -1) for an axis whose squared length is below 1e-7.
QuaternionF Quat_Rotation(Vector3F axis, float angle);
QuaternionD Quat_RotationD(Vector3D axis, double angle);
int Rect_Normalize(RECT* rect);
int Rect_Clip(RECT* rect, const RECT* clip);
// Stores through each non-null pointer; returns 0.
int Rect_GetSize(const RECT* rect, int* width, int* height);

// The screen size the graphics core records; 0, 0 until first set. The
// projection builders take their default aspect from it (0.75 while unset).
struct MathScreenSizeState {
  int32_t Width;
  int32_t Height;
};
extern MathScreenSizeState MathScreenSize;
void Math_SetScreenSize(int width, int height);

// The float viewport builder asks the graphics core whether y runs upward
// for the current draw target (its y-direction flags, mask and target test).
// Until the graphics core installs its answer, y runs downward (-h/2).
typedef int (*MathViewportFlipQuery)();
void Math_SetViewportFlipQuery(MathViewportFlipQuery query);

// ------------------------------------------------------------ closest points and distances
struct PlanePointResult {
  int32_t FrontFlag;
  float DistanceSq;
  Vector3F NearestPos;
};
struct PlanePointResultD {
  int32_t FrontFlag;
  double DistanceSq;
  Vector3D NearestPos;
};
struct SegmentPointResult {
  float DistanceSq;
  float Rate;
  Vector3F NearestPos;
};
struct SegmentPointResultD {
  double DistanceSq;
  double Rate;
  Vector3D NearestPos;
};
struct SegmentSegmentResult {
  float DistanceSq;
  float RateA;
  float RateB;
  Vector3F NearestPosA;
  Vector3F NearestPosB;
};
struct SegmentSegmentResultD {
  double DistanceSq;
  double RateA;
  double RateB;
  Vector3D NearestPosA;
  Vector3D NearestPosB;
};
struct TrianglePointResult {
  float DistanceSq;
  float Weight1, Weight2, Weight3;
  Vector3F NearestPos;
};
struct TrianglePointResultD {
  double DistanceSq;
  double Weight1, Weight2, Weight3;
  Vector3D NearestPos;
};

// A zero normal makes every point lie on the plane: distance 0, the point
// itself as the foot.
int Plane_PointAnalyse(Vector3F planePoint, Vector3F planeNormal, Vector3F point, PlanePointResult* out);
float Plane_PointDistance(Vector3F planePoint, Vector3F planeNormal, Vector3F point);
Vector3F Plane_PointNearest(Vector3F planePoint, Vector3F planeNormal, Vector3F point);
// Planes n1.X = h1 and n2.X = h2. The direction is always written; -1 with
// the point unwritten when the planes are parallel.
int Plane_PlaneLine(Vector3F n1, float h1, Vector3F n2, float h2, Vector3F* outDirection, Vector3F* outPoint);
// Parallel lines: rate 1 is 0 and rate 2 that of line 2's point nearest to p1.
int Line_LineNearestRates(Vector3F d1, Vector3F p1, float* rate1, Vector3F d2, Vector3F p2, float* rate2);
// rate: -2 before the start, 2 beyond the end, else 0 to 1.
Vector3F Segment_PointNearest(Vector3F point, Vector3F start, Vector3F end, float* rate);
int Segment_PointAnalyse(Vector3F start, Vector3F end, Vector3F point, SegmentPointResult* out);
float Segment_PointDistanceSq(Vector3F start, Vector3F end, Vector3F point);
float Segment_PointDistance(Vector3F start, Vector3F end, Vector3F point);
int Segment_SegmentAnalyse(Vector3F aStart, Vector3F aEnd, Vector3F bStart, Vector3F bEnd, SegmentSegmentResult* out);
float Segment_SegmentDistanceSq(Vector3F aStart, Vector3F aEnd, Vector3F bStart, Vector3F bEnd);
float Segment_SegmentDistance(Vector3F aStart, Vector3F aEnd, Vector3F bStart, Vector3F bEnd);
Vector3F Triangle_PointNearest(Vector3F point, Vector3F v1, Vector3F v2, Vector3F v3);
int Triangle_PointAnalyse(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F point, TrianglePointResult* out);
float Triangle_PointDistanceSq(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F point);
float Triangle_PointDistance(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F point);
// A zero-area triangle gives the weights (-1, -1, -1).
void Triangle_Barycentric(Vector3F v1, Vector3F v2, Vector3F v3, Vector3F position, float* w1, float* w2, float* w3);

int Plane_PointAnalyseD(Vector3D planePoint, Vector3D planeNormal, Vector3D point, PlanePointResultD* out);
double Plane_PointDistanceD(Vector3D planePoint, Vector3D planeNormal, Vector3D point);
Vector3D Plane_PointNearestD(Vector3D planePoint, Vector3D planeNormal, Vector3D point);
int Plane_PlaneLineD(Vector3D n1, double h1, Vector3D n2, double h2, Vector3D* outDirection, Vector3D* outPoint);
int Line_LineNearestRatesD(Vector3D d1, Vector3D p1, double* rate1, Vector3D d2, Vector3D p2, double* rate2);
Vector3D Segment_PointNearestD(Vector3D point, Vector3D start, Vector3D end, double* rate);
int Segment_PointAnalyseD(Vector3D start, Vector3D end, Vector3D point, SegmentPointResultD* out);
double Segment_PointDistanceSqD(Vector3D start, Vector3D end, Vector3D point);
double Segment_PointDistanceD(Vector3D start, Vector3D end, Vector3D point);
int Segment_SegmentAnalyseD(Vector3D aStart, Vector3D aEnd, Vector3D bStart, Vector3D bEnd, SegmentSegmentResultD* out);
double Segment_SegmentDistanceSqD(Vector3D aStart, Vector3D aEnd, Vector3D bStart, Vector3D bEnd);
double Segment_SegmentDistanceD(Vector3D aStart, Vector3D aEnd, Vector3D bStart, Vector3D bEnd);
Vector3D Triangle_PointNearestD(Vector3D point, Vector3D v1, Vector3D v2, Vector3D v3);
int Triangle_PointAnalyseD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D point, TrianglePointResultD* out);
double Triangle_PointDistanceSqD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D point);
double Triangle_PointDistanceD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D point);
void Triangle_BarycentricD(Vector3D v1, Vector3D v2, Vector3D v3, Vector3D position, double* w1, double* w2, double* w3);

// ------------------------------------------------------------ segment and triangle queries
struct SegmentHitResult {
  int32_t HitFlag;
  Vector3F Position;  // meaningful when HitFlag is 1
};
struct SegmentHitResultD {
  int32_t HitFlag;
  Vector3D Position;
};
struct SegmentTriangleResult {
  float DistanceSq;
  float Rate;
  Vector3F SegmentPos;
  float Weight1, Weight2, Weight3;
  Vector3F TrianglePos;
};
struct SegmentTriangleResultD {
  double DistanceSq;
  double Rate;
  Vector3D SegmentPos;
  double Weight1, Weight2, Weight3;
  Vector3D TrianglePos;
};

// quick != 0: the plain signed-volume test. Weight outputs may be null. A
// zero-area triangle is treated as its three edges.
void Segment_TriangleIntersect(SegmentHitResult* out, Vector3F start, Vector3F end, Vector3F v1, Vector3F v2,
                               Vector3F v3, float* w1, float* w2, float* w3, int quick);
SegmentHitResult HitCheck_SegmentTriangle(Vector3F start, Vector3F end, Vector3F v1, Vector3F v2, Vector3F v3);
int Segment_TriangleAnalyse(Vector3F start, Vector3F end, Vector3F v1, Vector3F v2, Vector3F v3,
                            SegmentTriangleResult* out);
float Segment_TriangleDistanceSqEx(Vector3F start, Vector3F end, Vector3F v1, Vector3F v2, Vector3F v3,
                                   int* crossed);
float Segment_TriangleDistanceSq(Vector3F start, Vector3F end, Vector3F v1, Vector3F v2, Vector3F v3);
float Segment_TriangleDistance(Vector3F start, Vector3F end, Vector3F v1, Vector3F v2, Vector3F v3);
float Triangle_TriangleDistanceSq(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2);
float Triangle_TriangleDistance(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2);

void Segment_TriangleIntersectD(SegmentHitResultD* out, Vector3D start, Vector3D end, Vector3D v1, Vector3D v2,
                                Vector3D v3, double* w1, double* w2, double* w3, int quick);
SegmentHitResultD HitCheck_SegmentTriangleD(Vector3D start, Vector3D end, Vector3D v1, Vector3D v2, Vector3D v3);
int Segment_TriangleAnalyseD(Vector3D start, Vector3D end, Vector3D v1, Vector3D v2, Vector3D v3,
                             SegmentTriangleResultD* out);
double Segment_TriangleDistanceSqExD(Vector3D start, Vector3D end, Vector3D v1, Vector3D v2, Vector3D v3,
                                     int* crossed);
double Segment_TriangleDistanceSqD(Vector3D start, Vector3D end, Vector3D v1, Vector3D v2, Vector3D v3);
double Segment_TriangleDistanceD(Vector3D start, Vector3D end, Vector3D v1, Vector3D v2, Vector3D v3);
double Triangle_TriangleDistanceSqD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2);
double Triangle_TriangleDistanceD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2);

// ------------------------------------------------------------ hit checks (1 hit, 0 none)
// Box given by two opposite corners in any order; the hit nearest the start.
SegmentHitResult HitCheck_SegmentBox(Vector3F start, Vector3F end, Vector3F corner1, Vector3F corner2);
int HitCheck_SegmentSphere(Vector3F start, Vector3F end, Vector3F center, float radius);
int HitCheck_SphereSphere(Vector3F center1, float radius1, Vector3F center2, float radius2);
int HitCheck_SphereCapsule(Vector3F center, float radius, Vector3F capEnd1, Vector3F capEnd2, float capRadius);
int HitCheck_SphereTriangle(Vector3F center, float radius, Vector3F v1, Vector3F v2, Vector3F v3);
int HitCheck_CapsuleCapsule(Vector3F end1a, Vector3F end2a, float radiusA, Vector3F end1b, Vector3F end2b,
                            float radiusB);
int HitCheck_CapsuleTriangle(Vector3F end1, Vector3F end2, float radius, Vector3F v1, Vector3F v2, Vector3F v3);
int HitCheck_PointCone(Vector3F point, Vector3F apex, Vector3F baseCenter, float baseRadius);
int HitCheck_TriangleTriangle(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2);
int HitCheck_TriangleTriangleXY(Vector3F a1, Vector3F b1, Vector3F c1, Vector3F a2, Vector3F b2, Vector3F c2);

SegmentHitResultD HitCheck_SegmentBoxD(Vector3D start, Vector3D end, Vector3D corner1, Vector3D corner2);
int HitCheck_SegmentSphereD(Vector3D start, Vector3D end, Vector3D center, double radius);
int HitCheck_SphereSphereD(Vector3D center1, double radius1, Vector3D center2, double radius2);
int HitCheck_SphereCapsuleD(Vector3D center, double radius, Vector3D capEnd1, Vector3D capEnd2, double capRadius);
int HitCheck_SphereTriangleD(Vector3D center, double radius, Vector3D v1, Vector3D v2, Vector3D v3);
int HitCheck_CapsuleCapsuleD(Vector3D end1a, Vector3D end2a, double radiusA, Vector3D end1b, Vector3D end2b,
                             double radiusB);
int HitCheck_CapsuleTriangleD(Vector3D end1, Vector3D end2, double radius, Vector3D v1, Vector3D v2, Vector3D v3);
int HitCheck_PointConeD(Vector3D point, Vector3D apex, Vector3D baseCenter, double baseRadius);
int HitCheck_TriangleTriangleD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2);
int HitCheck_TriangleTriangleXYD(Vector3D a1, Vector3D b1, Vector3D c1, Vector3D a2, Vector3D b2, Vector3D c2);
