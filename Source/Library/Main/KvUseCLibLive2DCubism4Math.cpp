// Korvan: the Live2D framework's matrices, vector and angle functions.
// Leans on the base math routines and the framework allocation.
#include "KvUseCLibLive2DCubism4Math.h"

#include <cmath>

#include "KvBaseFunction.h"

// Builds and combines the transforms that place a model, and supplies the vector and angle
// arithmetic beside them. Each Prepend method fills a fresh identity matrix with one translation,
// scale or rotation and multiplies it in front of the current elements, so the new step acts on a
// point before the earlier ones. The model matrix instead writes scale and offset elements
// directly, and its alignment depends on the scale already set. The vector and angle functions
// keep no state.
void D_CubismMatrix44::ResetToIdentity() {
  for (int i = 0; i < 16; ++i) e[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void D_CubismMatrix44::MultiplyArrays(const float* a, const float* b, float* dst) {
  float product[16] = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) product[4 * i + j] += a[4 * i + k] * b[4 * k + j];
  for (int i = 0; i < 16; ++i) dst[i] = product[i];
}

void D_CubismMatrix44::CopyElements(const float* values) {
  for (int i = 0; i < 16; ++i) e[i] = values[i];
}

// The offset passes through the existing transform: with scale 2 and offset 1, prepending a
// translation of 3 gives offset 3 * 2 + 1 = 7.
void D_CubismMatrix44::PrependTranslation(float x, float y) {
  D_CubismMatrix44 t;
  t.e[12] = x;
  t.e[13] = y;
  PrependMatrix(t);
}

void D_CubismMatrix44::PrependScale(float x, float y) {
  D_CubismMatrix44 s;
  s.e[0] = x;
  s.e[5] = y;
  PrependMatrix(s);
}

void D_CubismMatrix44::PrependRotation(float angle) {
  float sine, cosine;
  SineCosineF(angle, &sine, &cosine);
  D_CubismMatrix44 r;
  r.e[0] = cosine;
  r.e[1] = sine;
  r.e[4] = -sine;
  r.e[5] = cosine;
  PrependMatrix(r);
}

D_CubismMatrix44* NewMatrix44() { return NewFrameworkObject<D_CubismMatrix44>(); }
void DeleteMatrix44(D_CubismMatrix44* matrix) { DeleteFrameworkObject(matrix); }

D_CubismModelMatrix::D_CubismModelMatrix(float width, float height) : modelWidth_(width), modelHeight_(height) {
  // A canvas of 2 x 1 gets 1 / 2 / 2 = 0.25; one of 1 x 2, or a square one, takes 1 / height,
  // which maps its height to 1.
  float scale = width > height ? height / width / width : 1.0f / height;
  e[0] = e[5] = scale;
}

// Right, bottom and centre alignment multiply the canvas size by the current scale, hence the
// separate first pass. Width and height both set the uniform scale, so the later entry wins; the
// same holds for keys sharing an axis, such as x and left.
void D_CubismModelMatrix::ApplyLayout(const D_csmMap<D_csmString, float>& layout) {
  for (int i = 0; i < layout.count(); ++i) {
    const auto& entry = layout.EntryAt(i);
    if (entry.key == "width") {
      FitToWidth(entry.value);
    } else if (entry.key == "height") {
      FitToHeight(entry.value);
    }
  }
  for (int i = 0; i < layout.count(); ++i) {
    const auto& entry = layout.EntryAt(i);
    const D_csmString& key = entry.key;
    float value = entry.value;
    if (key == "x") {
      PlaceX(value);
    } else if (key == "y") {
      PlaceY(value);
    } else if (key == "center_x") {
      CentreX(value);
    } else if (key == "center_y") {
      CentreY(value);
    } else if (key == "top") {
      AlignTop(value);
    } else if (key == "bottom") {
      AlignBottom(value);
    } else if (key == "left") {
      AlignLeft(value);
    } else if (key == "right") {
      AlignRight(value);
    }
  }
}

// ---- vector
CubismVec2& CubismVec2::operator+=(const CubismVec2& v) {
  x += v.x;
  y += v.y;
  return *this;
}
CubismVec2& CubismVec2::operator-=(const CubismVec2& v) {
  x -= v.x;
  y -= v.y;
  return *this;
}
CubismVec2& CubismVec2::operator*=(const CubismVec2& v) {
  x *= v.x;
  y *= v.y;
  return *this;
}
CubismVec2& CubismVec2::operator/=(const CubismVec2& v) {
  x /= v.x;
  y /= v.y;
  return *this;
}
CubismVec2& CubismVec2::operator*=(float s) {
  x *= s;
  y *= s;
  return *this;
}
CubismVec2& CubismVec2::operator/=(float s) {
  x /= s;
  y /= s;
  return *this;
}

// The vector needs a length above zero, since both parts are divided by it.
float CubismVec2::MakeUnitLength() {
  float length = PowerF(x * x + y * y, 0.5f);
  x /= length;
  y /= length;
  return length;
}

float Vec2Length(const CubismVec2& v) { return SquareRootF(v.x * v.x + v.y * v.y); }
float Vec2Dot(const CubismVec2& a, const CubismVec2& b) { return a.x * b.x + a.y * b.y; }
float Vec2Distance(const CubismVec2& a, const CubismVec2& b) {
  float dx = a.x - b.x;
  float dy = a.y - b.y;
  return SquareRootF(dx * dx + dy * dy);
}

// ---- angles and easing
float EaseSine(float t) {
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  float sine, cosine;
  SineCosineF(t * kCubismPi, &sine, &cosine);
  // Half a cosine wave gives a slow start and end: t = 0.25 gives about 0.146, t = 0.5 gives 0.5.
  return 0.5f - 0.5f * cosine;
}

float DegToRad(float degrees) { return degrees / 180.0f * kCubismPi; }
float RadToDeg(float radians) { return radians * 180.0f / kCubismPi; }

float AngleBetween(const CubismVec2& from, const CubismVec2& to) {
  // The difference can leave the range: from 170 to -170 degrees it is -340, and one added turn
  // makes it 20.
  float r = std::atan2(to.y, to.x) - std::atan2(from.y, from.x);
  while (r < -kCubismPi) r += kCubismPi * 2.0f;
  while (r > kCubismPi) r -= kCubismPi * 2.0f;
  return r;
}

float AngleBetweenDegrees(const CubismVec2& from, const CubismVec2& to) {
  float degrees = RadToDeg(AngleBetween(from, to));
  // The sign flips when the target has the larger x: (0, 1) to (1, 0) is -90 degrees before this
  // line and 90 after.
  return to.x - from.x > 0.0f ? -degrees : degrees;
}

// Sine goes to x, so angle 0 points along +y and a quarter turn along +x.
CubismVec2 DirectionOfAngle(float angle) {
  float sine, cosine;
  SineCosineF(angle, &sine, &cosine);
  return CubismVec2(sine, cosine);
}

float ClampToRange(float value, float minimum, float maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}
