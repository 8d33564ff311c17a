// Korvan: the Live2D framework's math: a 4x4 float matrix of row vectors, the
// model matrix that places a model's canvas, a two-float vector and the angle
// and easing functions of motions and physics.
// Leans on the base math routines and the framework texts and containers.
#pragma once

#include "KvUseCLibLive2DCubism4.h"

constexpr float kCubismPi = 3.1415927f;

// Sixteen floats row by row (e[4r + c]); a point is a row vector, so in a
// product A x B the transform A acts first.
class D_CubismMatrix44 {
 public:
  D_CubismMatrix44() { ResetToIdentity(); }
  virtual ~D_CubismMatrix44() = default;

  void ResetToIdentity();
  // dst = a x b, formed in a temporary (dst may be a or b).
  static void MultiplyArrays(const float* a, const float* b, float* dst);
  void PrependMatrix(const D_CubismMatrix44& m) { MultiplyArrays(m.e, e, e); }
  float* ElementArray() { return e; }
  const float* ElementArray() const { return e; }
  void CopyElements(const float* values);
  float ScaleX() const { return e[0]; }
  float ScaleY() const { return e[5]; }
  float OffsetX() const { return e[12]; }
  float OffsetY() const { return e[13]; }
  float MapX(float x) const { return e[0] * x + e[12]; }
  float MapY(float y) const { return e[5] * y + e[13]; }
  float UnmapX(float x) const { return (x - e[12]) / e[0]; }
  float UnmapY(float y) const { return (y - e[13]) / e[5]; }
  void PrependTranslation(float x, float y);
  void PrependScale(float x, float y);
  void PrependRotation(float angle);
  void SetOffset(float x, float y) {
    e[12] = x;
    e[13] = y;
  }
  void SetOffsetX(float x) { e[12] = x; }
  void SetOffsetY(float y) { e[13] = y; }
  void SetScale(float x, float y) {
    e[0] = x;
    e[5] = y;
  }

 protected:
  float e[16];
};

// A new identity matrix, or null when it cannot be allocated.
D_CubismMatrix44* NewMatrix44();
void DeleteMatrix44(D_CubismMatrix44* matrix);

// The matrix that places a canvas of width x height model units.
class D_CubismModelMatrix : public D_CubismMatrix44 {
 public:
  D_CubismModelMatrix() = default;
  D_CubismModelMatrix(float width, float height);

  void FitToWidth(float w) { e[0] = e[5] = w / modelWidth_; }
  void FitToHeight(float h) { e[0] = e[5] = h / modelHeight_; }
  void PlaceAt(float x, float y) { SetOffset(x, y); }
  void PlaceX(float x) { e[12] = x; }
  void PlaceY(float y) { e[13] = y; }
  void AlignLeft(float x) { e[12] = x; }
  void AlignTop(float y) { e[13] = y; }
  void AlignRight(float x) { e[12] = x - e[0] * modelWidth_; }
  void AlignBottom(float y) { e[13] = y - e[5] * modelHeight_; }
  void CentreX(float x) { e[12] = x - e[0] * modelWidth_ * 0.5f; }
  void CentreY(float y) { e[13] = y - e[5] * modelHeight_ * 0.5f; }
  void PlaceCentreAt(float x, float y) {
    CentreX(x);
    CentreY(y);
  }
  // Applies the layout of model3.json: the scale keys first, then the
  // position keys in the map's order.
  void ApplyLayout(const D_csmMap<D_csmString, float>& layout);
  float ModelWidth() const { return modelWidth_; }
  float ModelHeight() const { return modelHeight_; }

 private:
  float modelWidth_ = 0.0f;
  float modelHeight_ = 0.0f;
};

struct CubismVec2 {
  float x = 0.0f;
  float y = 0.0f;
  CubismVec2() = default;
  CubismVec2(float x0, float y0) : x(x0), y(y0) {}

  CubismVec2 operator+(const CubismVec2& v) const { return CubismVec2(x + v.x, y + v.y); }
  CubismVec2 operator-(const CubismVec2& v) const { return CubismVec2(x - v.x, y - v.y); }
  CubismVec2 operator*(float s) const { return CubismVec2(x * s, y * s); }
  CubismVec2 operator/(float s) const { return CubismVec2(x / s, y / s); }
  CubismVec2& operator+=(const CubismVec2& v);
  CubismVec2& operator-=(const CubismVec2& v);
  CubismVec2& operator*=(const CubismVec2& v);
  CubismVec2& operator/=(const CubismVec2& v);
  CubismVec2& operator*=(float s);
  CubismVec2& operator/=(float s);
  bool operator==(const CubismVec2& v) const { return x == v.x && y == v.y; }
  bool operator!=(const CubismVec2& v) const { return !(*this == v); }
  // Divides by the length and answers the length.
  float MakeUnitLength();
};
inline CubismVec2 operator*(float s, const CubismVec2& v) { return v * s; }
float Vec2Length(const CubismVec2& v);
float Vec2Dot(const CubismVec2& a, const CubismVec2& b);
float Vec2Distance(const CubismVec2& a, const CubismVec2& b);

// 0 below 0, 1 above 1, else 0.5 - 0.5 cos(t pi).
float EaseSine(float t);
float DegToRad(float degrees);
float RadToDeg(float radians);
// The angle from one direction to another, within -pi to pi.
float AngleBetween(const CubismVec2& from, const CubismVec2& to);
float AngleBetweenDegrees(const CubismVec2& from, const CubismVec2& to);
CubismVec2 DirectionOfAngle(float angle);
float ClampToRange(float value, float minimum, float maximum);
