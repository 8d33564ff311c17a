// Models lit per pixel by the Direct3D 9 back end's shared-lighting model
// programs on the stand-in device (headless GL core), read back and compared
// with images computed here: each pixel's world point is where the ray
// through Direct3D 9's pixel centre meets the model's plane, and the
// fixed-function lighting equation is evaluated there in double
// (directional, point and spot lights, with and without specular, rigid and
// four-bone lists). Coverage must match exactly (centres within 1/64 pixel
// of an edge are not judged), colours within 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "../model/ModelDrawReference.h"
#include "KvBaseFunction.h"
#include "KvBaseImage.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsGraph.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"
#include "KvModelReadModel.h"
#include "KvShadowMap.h"

namespace {

constexpr int kD9PplW = 48, kD9PplH = 48;
using namespace modeldrawref;

// One light as the test sets it, in world coordinates. Type: 1 point,
// 2 spot, 3 directional.
struct D9PplLight {
  int type;
  V3 position, direction;
  double range, a0, a1, a2, outer, inner;
  V3 diffuse, specular, ambient;
};

const V3 kD9PplGlobalAmbient{0.2, 0.2, 0.2};
const V3 kD9PplDiffuse{0.9, 0.5, 0.3};
const V3 kD9PplAmbient{0.5, 0.6, 0.7};
const V3 kD9PplEmissive{0.05, 0.1, 0.0};
const V3 kD9PplSpecular{0.6, 0.5, 0.4};
constexpr double kD9PplPower = 12.0;
const V3 kD9PplClear{0.0, 0.0, 0.25};
const V3 kD9PplEye{0, 0, -10};

D9PplLight D9PplDirectional() {
  return {3, {0, 0, 0}, Norm({0.3, -0.4, 1.0}), 0, 0, 0, 0, 0, 0, {0.8, 0.7, 0.6}, {0.9, 0.8, 0.9}, {0.1, 0.15, 0.2}};
}
D9PplLight D9PplPoint() {
  return {1, {1.5, 1.0, -2.5}, {0, 0, 0}, 20.0, 0.3, 0.08, 0.01, 0, 0, {0.9, 0.8, 0.7}, {1.0, 0.9, 0.8}, {0.05, 0.1, 0.1}};
}
D9PplLight D9PplSpot() {
  return {2, {-0.5, 0.5, -5.0}, Norm({0.15, -0.1, 1.0}), 30.0, 1.0, 0.0, 0.0, 0.9, 0.4, {0.7, 0.9, 0.8},
          {0.8, 0.8, 1.0}, {0.1, 0.05, 0.1}};
}

double D9PplQ(double v) { return std::min(1.0, std::max(0.0, v)); }

// The unit direction from world point p to light l, and (point and spot
// lights) the distance.
V3 D9PplToLight(const D9PplLight& l, V3 p, double* distance) {
  *distance = 0.0;
  if (l.type == 3) return Scale(Norm(l.direction), -1.0);
  const V3 delta = Add(l.position, Scale(p, -1.0));
  *distance = std::sqrt(Dot(delta, delta));
  return Scale(delta, 1.0 / *distance);
}

// The sums of the fixed-function lighting at world point p with unit normal
// n: global ambient x material ambient + emissive + the lights' weighted
// ambient products, the weighted light diffuse x max(N.L, 0) and the
// weighted light specular x max(N.H, 0)^power.
struct D9PplSums {
  V3 ambient, diffuse, specular;
};

D9PplSums D9PplLightSums(V3 p, V3 n, const std::vector<D9PplLight>& lights) {
  V3 ambient, diffuse{0, 0, 0}, spec{0, 0, 0};
  for (int c = 0; c < 3; ++c) ambient[c] = kD9PplGlobalAmbient[c] * kD9PplAmbient[c] + kD9PplEmissive[c];
  const V3 toEye = Norm(Add(kD9PplEye, Scale(p, -1.0)));
  for (const D9PplLight& l : lights) {
    double d = 0.0;
    const V3 toLight = D9PplToLight(l, p, &d);
    double weight = 1.0;
    if (l.type != 3) {
      weight = d > l.range ? 0.0 : 1.0 / (l.a0 + l.a1 * d + l.a2 * d * d);
      if (l.type == 2) {
        const double rho = Dot(Norm(l.direction), Scale(toLight, -1.0));
        const double cosPhi = std::cos(l.outer / 2), cosTheta = std::cos(l.inner / 2);
        weight *= std::min(1.0, std::max(0.0, (rho - cosPhi) / (cosTheta - cosPhi)));
      }
    }
    const double nl = std::max(0.0, Dot(n, toLight));
    const double nh = std::max(0.0, Dot(n, Norm(Add(toLight, toEye))));
    const double sp = nh > 0 ? std::pow(nh, kD9PplPower) : 0.0;
    for (int c = 0; c < 3; ++c) {
      ambient[c] += l.ambient[c] * kD9PplAmbient[c] * weight;
      diffuse[c] += l.diffuse[c] * nl * weight;
      spec[c] += l.specular[c] * sp * weight;
    }
  }
  return {ambient, diffuse, spec};
}

// The fixed-function lighting at world point p with unit normal n.
V3 D9PplLit(V3 p, V3 n, const std::vector<D9PplLight>& lights, bool specular) {
  const D9PplSums sums = D9PplLightSums(p, n, lights);
  V3 out;
  for (int c = 0; c < 3; ++c) {
    const double lit = D9PplQ(sums.ambient[c] + sums.diffuse[c] * kD9PplDiffuse[c]);
    const double s = specular ? D9PplQ(sums.specular[c] * kD9PplSpecular[c]) : 0.0;
    out[c] = D9PplQ(lit + s);
  }
  return out;
}

// The built-in ramp gradation's level at u (texel i holds i / 255, filtered
// linearly, clamped).
double D9PplRamp(double u) { return D9PplQ((u * 256.0 - 0.5) / 255.0); }

double D9PplBrightest(V3 v) { return std::max(v[0], std::max(v[1], v[2])); }

// Each channel over the largest; (1, 1, 1) for black or grey.
V3 D9PplToMaxBrightness(V3 v) {
  const double high = D9PplBrightest(v), low = std::min(v[0], std::min(v[1], v[2]));
  if (v[0] + v[1] + v[2] < 0.00001 || high - low < 0.00001) return {1, 1, 1};
  return Scale(v, 1.0 / high);
}

// A material colour channel as a whole byte, cut.
double D9PplByteOf(double v) { return static_cast<int>(static_cast<float>(v) * 255.0f); }

// Toon kind 1 at world point p with unit normal n, both gradations the
// built-in ramp, the diffuse one multiplied and the specular one added:
// the diffuse colour brightened by the lit diffuse (light diffuse x
// max(N.L, 0) x material diffuse) to its brightest channel, times the ramp
// at the brightest channel of lit diffuse + ambient; plus the specular
// colour brightened by the specular sum (light specular x max(N.H,
// 0)^power x material specular) times the ramp at its brightest channel.
V3 D9PplToonOne(V3 p, V3 n, const std::vector<D9PplLight>& lights) {
  const D9PplSums sums = D9PplLightSums(p, n, lights);
  V3 lit, specular;
  for (int c = 0; c < 3; ++c) {
    lit[c] = sums.diffuse[c] * kD9PplDiffuse[c];
    specular[c] = sums.specular[c] * kD9PplSpecular[c];
  }
  const V3 brightD = D9PplToMaxBrightness(lit), brightS = D9PplToMaxBrightness(specular);
  const double diffuseLevel = D9PplRamp(D9PplBrightest(Add(lit, sums.ambient)));
  const double specularLevel = D9PplRamp(D9PplBrightest(specular));
  V3 out;
  for (int c = 0; c < 3; ++c)
    out[c] = D9PplQ(std::min(1.0, kD9PplDiffuse[c] * brightD[c]) * diffuseLevel +
                    std::min(1.0, kD9PplSpecular[c] * brightS[c]) * specularLevel);
  return out;
}

// Toon kind 2 at world point p with unit normal n, from the toon lighting's
// equations: per light the toon weight 1 / (a0 + a1 d + a2 d^2) (no range)
// times the spot cone, a linear ramp between the half-angle cosines; the
// diffuse byte = material diffuse byte x the sum of light diffuse x material
// diffuse + (the sum of light ambient x material ambient + global ambient x
// material ambient + emissive) x 255, clamped below 255 and cut; the
// specular byte = material specular byte x the sum of max(N.H, 0)^power x
// weight x light specular x material specular, cut; the gradation (the
// built-in ramp) at the sum of max(N.L, 0) x weight, multiplied or (its
// alpha 1) laid over; the sphere map (the ramp as well, `sphere` 1 added,
// 2 multiplied) at u = 0.5 + 0.5 x the view normal's x, before the
// gradation.
V3 D9PplToonTwo(V3 p, V3 n, const std::vector<D9PplLight>& lights, bool specularOn, bool multiply, int sphere) {
  const V3 toEye = Norm(Add(kD9PplEye, Scale(p, -1.0)));
  V3 diffuseSum{0, 0, 0}, ambientSum{0, 0, 0}, specularSum{0, 0, 0};
  double intensity = 0.0;
  for (const D9PplLight& l : lights) {
    double d = 0.0;
    const V3 toLight = D9PplToLight(l, p, &d);
    double weight = 1.0;
    if (l.type != 3) {
      weight = 1.0 / (l.a0 + l.a1 * d + l.a2 * d * d);
      if (l.type == 2) {
        const double c = Dot(Norm(l.direction), Scale(toLight, -1.0));
        const double cosOuter = std::cos(l.outer / 2), cosInner = std::cos(l.inner / 2);
        weight *= c <= cosOuter ? 0.0 : c > cosInner ? 1.0 : (c - cosOuter) / (cosInner - cosOuter);
      }
    }
    intensity += std::max(0.0, Dot(n, toLight)) * weight;
    const double highlight = std::pow(std::max(0.0, Dot(n, Norm(Add(toLight, toEye)))), kD9PplPower) * weight;
    for (int c = 0; c < 3; ++c) {
      diffuseSum[c] += l.diffuse[c] * kD9PplDiffuse[c];
      ambientSum[c] += l.ambient[c] * kD9PplAmbient[c];
      specularSum[c] += highlight * l.specular[c] * (specularOn ? kD9PplSpecular[c] : 0.0);
    }
  }
  const double level = D9PplRamp(intensity), sphereLevel = D9PplRamp(0.5 + 0.5 * n[0]);
  V3 out;
  for (int c = 0; c < 3; ++c) {
    const double global = kD9PplGlobalAmbient[c] * kD9PplAmbient[c] + kD9PplEmissive[c];
    const double diffuse =
        std::floor(std::min(254.9999, std::max(0.0, D9PplByteOf(kD9PplDiffuse[c]) * diffuseSum[c] +
                                                        (ambientSum[c] + global) * 255.0)));
    const double specularByte = specularOn ? D9PplByteOf(kD9PplSpecular[c]) : 0.0;
    const double specular =
        std::floor(std::min(255.0, specularByte * std::min(254.9999, std::max(0.0, specularSum[c]))));
    double cur = diffuse / 255.0;
    if (sphere == 1) cur = std::min(1.0, cur + sphereLevel);
    if (sphere == 2) cur *= sphereLevel;
    cur = multiply ? cur * level : level;
    out[c] = D9PplQ(cur + specular / 255.0);
  }
  return out;
}

// The world point pixel (x, y) sees on the plane through `point` with
// normal `normal`: Direct3D 9 samples a pixel at its integer screen
// coordinates, which the reference's projection maps back to a ray from the
// eye.
V3 D9PplPixelPoint(int x, int y, V3 point, V3 normal) {
  const double ndcX = 2.0 * x / kD9PplW - 1.0, ndcY = 1.0 - 2.0 * y / kD9PplH;
  const V3 ray{ndcX / kFocal, ndcY / kFocal, 1.0};
  const double t = Dot(Add(point, Scale(kD9PplEye, -1.0)), normal) / Dot(ray, normal);
  return Add(kD9PplEye, Scale(ray, t));
}

// The normal of a double-sided face as seen from the eye at point p.
V3 D9PplFacing(V3 normal, V3 p) { return Dot(normal, Add(kD9PplEye, Scale(p, -1.0))) >= 0 ? normal : Scale(normal, -1.0); }

V3 D9PplScreen(V3 world) {
  V3 s = modeldrawref::ToScreen(world, kD9PplW, kD9PplH);
  s[0] += 0.5;
  s[1] += 0.5;
  return s;
}

// The two triangles of a quad placed by `world`, on screen.
std::vector<ScreenTriangle> D9PplQuadTriangles(const std::vector<V3>& corners, const M4& world) {
  V3 s[4];
  for (int c = 0; c < 4; ++c) s[c] = D9PplScreen(Point(corners[c], world));
  return {{s[0], s[1], s[2], {1, 1, 1}}, {s[0], s[2], s[3], {1, 1, 1}}};
}

// Coverage of the triangles (centres within 1/64 pixel of an edge not
// judged), then every covered pixel lit at its own point of the plane.
Reference D9PplExpected(const std::vector<ScreenTriangle>& triangles, V3 point, V3 normal,
                        const std::function<V3(V3 p, V3 n)>& colourAt) {
  Reference r = modeldrawref::Render(triangles, kD9PplClear, kD9PplW, kD9PplH);
  for (int y = 0; y < kD9PplH; ++y)
    for (int x = 0; x < kD9PplW; ++x) {
      const int i = y * kD9PplW + x;
      for (const ScreenTriangle& t : triangles) {
        const V3 p[3] = {t.a, t.b, t.c};
        for (int e = 0; e < 3; ++e) {
          const V3& s = p[e];
          const V3& f = p[(e + 1) % 3];
          const double dx = f[0] - s[0], dy = f[1] - s[1], length = std::sqrt(dx * dx + dy * dy);
          if (length == 0) continue;
          const double along = ((x + 0.5 - s[0]) * dx + (y + 0.5 - s[1]) * dy) / (length * length);
          const double across = std::fabs(dx * (y + 0.5 - s[1]) - dy * (x + 0.5 - s[0])) / length;
          if (along >= -0.01 && along <= 1.01 && across < 1.0 / 64) r.judged[i] = 0;
        }
      }
      if (r.colour[i] == kD9PplClear) continue;
      const V3 p = D9PplPixelPoint(x, y, point, normal);
      r.colour[i] = colourAt(p, D9PplFacing(normal, p));
    }
  return r;
}

Reference D9PplExpected(const std::vector<ScreenTriangle>& triangles, V3 point, V3 normal,
                        const std::vector<D9PplLight>& lights, bool specular) {
  return D9PplExpected(triangles, point, normal, [&](V3 p, V3 n) { return D9PplLit(p, n, lights, specular); });
}

int D9PplByte(double v) { return static_cast<int>(std::lround(D9PplQ(v) * 255.0)); }

int D9PplDifferences(const std::vector<uint8_t>& got, const Reference& want, std::string* report) {
  int bad = 0;
  for (int i = 0; i < kD9PplW * kD9PplH; ++i) {
    if (!want.judged[i]) continue;
    for (int c = 0; c < 3; ++c) {
      const int expected = D9PplByte(want.colour[i][c]);
      if (std::abs(int(got[i * 4 + c]) - expected) > 2) {
        if (++bad <= 5)
          *report += "pixel (" + std::to_string(i % kD9PplW) + ", " + std::to_string(i / kD9PplW) + ") channel " +
                     std::to_string(c) + ": " + std::to_string(got[i * 4 + c]) + " want " +
                     std::to_string(expected) + "\n";
        break;
      }
    }
  }
  return bad;
}

// A 4 x 4 image of one colour as a graph.
int D9PplFlatGraph(int red, int green, int blue) {
  BASEIMAGE image;
  std::memset(&image, 0, sizeof image);
  if (NewBaseImageXRGB8(4, 4, &image) < 0) return -1;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) WriteBaseImagePixel(&image, x, y, red, green, blue, 255);
  GraphLoadParams params;
  CaptureGraphLoadParams(&params);
  const int graph = Graph_CreateFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 0, 0);
  DiscardBaseImage(&image);
  return graph;
}

Vector3F D9PplF(V3 v) { return Vector3F{float(v[0]), float(v[1]), float(v[2])}; }
LightColor D9PplColour(V3 v) { return LightColor{float(v[0]), float(v[1]), float(v[2]), 0.0f}; }

struct D9PplCase {
  const char* what;
  std::vector<D9PplLight> lights;
  bool specular;
  bool perPixelSwitch;  // else lit per pixel because a fourth light is on
};

std::vector<D9PplCase> D9PplCases() {
  std::vector<D9PplCase> cases;
  for (int s = 0; s < 2; ++s) {
    cases.push_back({"directional", {D9PplDirectional()}, s == 1, true});
    cases.push_back({"point", {D9PplPoint()}, s == 1, true});
    cases.push_back({"spot", {D9PplSpot()}, s == 1, true});
  }
  D9PplLight second = D9PplPoint();
  second.position = {-2.0, -1.0, -2.0};
  second.diffuse = {0.3, 0.2, 0.5};
  cases.push_back({"four lights", {D9PplDirectional(), D9PplSpot(), D9PplPoint(), second}, true, false});
  return cases;
}

class ModelD3D9PixelLight : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSineTable();
    const char* failed = graphics_.Start(kD9PplW, kD9PplH);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(MV1_InitializeModelSystem(), 0);
    ASSERT_EQ(SetCameraLookAt(D9PplF(kD9PplEye), Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
    const Matrix4F projection = ToF(Projection());
    ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
    EnableLighting(1);
    SetGlobalAmbient(D9PplColour(kD9PplGlobalAmbient));
  }
  void TearDown() override {
    Graphics_D3D9_SetPerPixelLighting(0);
    DeleteAllLights();
    MV1_TerminateModelSystem();
    graphics_.Stop();
  }

  // The default light becomes the first light, the others are created.
  void UseLights(const std::vector<D9PplLight>& lights) {
    DeleteAllLights();
    for (size_t i = 0; i < lights.size(); ++i) {
      const D9PplLight& l = lights[i];
      int handle = -1;
      if (i == 0) {
        if (l.type == 3) SetDefaultLightToDirectional(D9PplF(l.direction));
        if (l.type == 1) SetDefaultLightToPoint(D9PplF(l.position), float(l.range), float(l.a0), float(l.a1), float(l.a2));
        if (l.type == 2)
          SetDefaultLightToSpot(D9PplF(l.position), D9PplF(l.direction), float(l.outer), float(l.inner),
                                float(l.range), float(l.a0), float(l.a1), float(l.a2));
        SetDefaultLightDiffuse(D9PplColour(l.diffuse));
        SetDefaultLightSpecular(D9PplColour(l.specular));
        SetDefaultLightAmbient(D9PplColour(l.ambient));
        continue;
      }
      if (l.type == 3) handle = CreateDirectionalLight(D9PplF(l.direction));
      if (l.type == 1) handle = CreatePointLight(D9PplF(l.position), float(l.range), float(l.a0), float(l.a1), float(l.a2));
      if (l.type == 2)
        handle = CreateSpotLight(D9PplF(l.position), D9PplF(l.direction), float(l.outer), float(l.inner),
                                 float(l.range), float(l.a0), float(l.a1), float(l.a2));
      ASSERT_GE(handle, 0);
      SetLightDiffuse(handle, D9PplColour(l.diffuse));
      SetLightSpecular(handle, D9PplColour(l.specular));
      SetLightAmbient(handle, D9PplColour(l.ambient));
    }
  }

  static ReadModelMesh* Mesh(ReadModel* rm, ReadModelFrame* frame, const std::vector<V3>& positions,
                             const std::vector<V3>& normals, const std::vector<int>& corners, int n) {
    ReadModelMesh* mesh = MeshGeometry(rm, frame, positions, normals, corners, n);
    if (mesh == nullptr) return nullptr;
    ReadModelMaterial* m = ReadModel_NewMaterial(rm, "M");
    m->Diffuse = ColorF{float(kD9PplDiffuse[0]), float(kD9PplDiffuse[1]), float(kD9PplDiffuse[2]), 1.0f};
    m->Ambient = ColorF{float(kD9PplAmbient[0]), float(kD9PplAmbient[1]), float(kD9PplAmbient[2]), 1.0f};
    m->Specular = ColorF{float(kD9PplSpecular[0]), float(kD9PplSpecular[1]), float(kD9PplSpecular[2]), 0.0f};
    m->Emissive = ColorF{float(kD9PplEmissive[0]), float(kD9PplEmissive[1]), float(kD9PplEmissive[2]), 0.0f};
    m->Power = float(kD9PplPower);
    m->DoubleSided = 1;
    mesh->Materials[mesh->MaterialCount++] = m;
    return mesh;
  }
  int MakeModel(ReadModel* rm) {
    ModelLoadSettings settings{};
    settings.SmoothingAngle = 0.5f;
    settings.MaxBonesPerList = 54;
    settings.PhysicsMode = 1;
    const int base = ReadModel_ConvertToModelBase(&settings, rm, nullptr, nullptr, 0);
    ReadModel_Release(rm);
    if (base < 0 || MV1_Backend_CreateBaseVertexBuffers(base, 1, 0) != 0) return -1;
    const int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    if (model < 0 || MV1MakeModel(model, base, 0) != 0) return -1;
    return model;
  }
  // A quad facing -z with the test's material.
  int Quad(const std::vector<V3>& corners) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
    if (Mesh(&rm, frame, corners, {{0, 0, -1}}, {0, 1, 2, 3}, 4) == nullptr) return -1;
    return MakeModel(&rm);
  }
  // A quad facing -z of material kind `type`, its texture coordinates u
  // along +x and v along -y over its extent (the normal and the tangent frame
  // made by the conversion); with `graph` above 0 it has one
  // texture (a file that is missing) showing that graph, as its sphere map
  // or, with `normalMap`, its normal map.
  int MappedQuad(const std::vector<V3>& corners, int type, int graph, bool normalMap) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
    // Without normals of its own: the conversion makes them, and with them
    // the tangent frame from the texture coordinates.
    ReadModelMesh* mesh = Mesh(&rm, frame, corners, {}, {0, 1, 2, 3}, 4);
    if (mesh == nullptr) return -1;
    double x0 = corners[0][0], x1 = x0, y0 = corners[0][1], y1 = y0;
    for (const V3& c : corners) {
      x0 = std::min(x0, c[0]), x1 = std::max(x1, c[0]);
      y0 = std::min(y0, c[1]), y1 = std::max(y1, c[1]);
    }
    mesh->UVCount[0] = 4;
    mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(sizeof(float[4]) * 4, &rm.AllocChain, nullptr, 0));
    for (int c = 0; c < 4; ++c) {
      mesh->UVs[0][c][0] = float((corners[c][0] - x0) / (x1 - x0));
      mesh->UVs[0][c][1] = float((y1 - corners[c][1]) / (y1 - y0));
      mesh->UVs[0][c][2] = mesh->UVs[0][c][3] = 0.0f;
      mesh->Faces[0].UVIndices[0][c] = c;
    }
    ReadModelMaterial* m = mesh->Materials[0];
    m->Type = type;
    if (graph > 0) {
      ReadModelTexture* t = ReadModel_NewTexture(&rm, "map", "map.bmp", nullptr, 0, 0.0f, 0, 0, 0, 0);
      if (normalMap) {
        m->NormalTextures[0] = t;
        m->NormalTextureCount = 1;
      } else {
        m->SphereMapTexture = t;
      }
    }
    const int model = MakeModel(&rm);
    if (model < 0 || graph <= 0) return model;
    ModelHandleData* md = MV1_LookupModel(model);
    if (md == nullptr || md->BaseData->TextureCount != 1) return -1;
    md->Textures[0].BaseData->FallbackUsed = 0;
    return MV1_SetTextureGraphHandle(model, 0, graph, 0) == 0 ? model : -1;
  }
  // Draws the model lit per pixel: the bound pixel program must be the
  // shared-lighting one of the lighting code the draw's base code and the
  // material's `digits` make.
  std::vector<uint8_t> DrawWithDigits(int model, int digits) {
    graphics_.Clear(0, 0, D9PplByte(kD9PplClear[2]));
    EXPECT_EQ(MV1_RenderModel(model), 0);
    Graphics_D3D9_FlushQueuedDraws();
    // Toon materials leave lighting off, and the base codes without lights:
    // lighting on again gives them back.
    IUnknown* bound = D3D9State.pixelShader;
    Graphics_D3D9_StateCache_EnableLighting(1);
    const int code = D3D9Shaders.modelVariant[3] + digits;
    const int slot = Graphics_D3D9_ModelShader_LightingPixelSlot(code);
    EXPECT_GE(slot, 0) << "lighting code " << code;
    if (slot >= 0) {
      EXPECT_NE(D3D9Shaders.objectsModel[slot], nullptr) << "lighting code " << code;
      EXPECT_EQ(bound, D3D9Shaders.objectsModel[slot])
          << "the shared-lighting pixel program of code " << code;
    }
    return graphics_.Read();
  }
  // A plane (the quad `plane` placed by `world`) lit per pixel by the
  // directional light with a shadow map bound: a square drawn only into the
  // map, between the light and the plane, takes the light's diffuse and
  // specular parts from the pixels whose way to the light it blocks (its
  // ambient part stays). `colourAt` gives the colour at plane point p with
  // normal n under the given light. Pixels whose way passes within a few map
  // texels of the square's edge are not judged.
  void ExpectShadowReceived(int plane, const M4& world, int digits,
                            const std::function<V3(V3 p, V3 n, const D9PplLight& light)>& colourAt) {
    const std::vector<V3> corners = {{-3, -3, 0}, {-3, 3, 0}, {3, 3, 0}, {3, -3, 0}};
    constexpr double kSide = 1.0, kAt = -3.0;
    const int blocker = Quad({{-kSide, -kSide, kAt}, {-kSide, kSide, kAt}, {kSide, kSide, kAt}, {kSide, -kSide, kAt}});
    ASSERT_GE(blocker, 0);
    ASSERT_EQ(MV1_SetMatrix(plane, ToF(world)), 0);
    const D9PplLight light = D9PplDirectional();
    UseLights({light});
    Graphics_D3D9_SetPerPixelLighting(1);
    const int map = CreateShadowMap(64, 64);
    ASSERT_GE(map, 0);
    ASSERT_EQ(SetShadowMapLight(map, D9PplF(light.direction)), 0);
    ASSERT_EQ(SetShadowMapArea(map, Vector3F{-5, -5, -6}, Vector3F{5, 5, 3}), 0);
    ASSERT_EQ(BeginShadowMapDraw(map), 0);
    EXPECT_EQ(MV1_RenderModel(blocker), 0);
    ASSERT_EQ(EndShadowMapDraw(), 0);
    ASSERT_EQ(BindShadowMap(0, map), 0);
    const std::vector<uint8_t> got = DrawWithDigits(plane, digits);
    EXPECT_EQ(D3D9Shaders.modelVariant[2] / 24, 1) << "the shadow digit of the lighting index";
    EXPECT_EQ(D3D9Shaders.modelVariant[3] / 80640, 1) << "the shadow digit of the lighting code";
    ASSERT_EQ(BindShadowMap(0, -1), 0);

    const std::vector<ScreenTriangle> triangles = D9PplQuadTriangles(corners, world);
    const V3 point = Point({0, 0, 0}, world), normal = Norm(Direction({0, 0, -1}, world));
    Reference want = D9PplExpected(triangles, point, normal, [&](V3 p, V3 n) { return colourAt(p, n, light); });
    D9PplLight dark = light;
    dark.diffuse = dark.specular = {0, 0, 0};
    int shadowed = 0;
    for (int y = 0; y < kD9PplH; ++y)
      for (int x = 0; x < kD9PplW; ++x) {
        const int i = y * kD9PplW + x;
        if (want.colour[i] == kD9PplClear) continue;
        // Back along the light to the square's plane.
        const V3 p = D9PplPixelPoint(x, y, point, normal);
        const V3 q = Add(p, Scale(light.direction, (kAt - p[2]) / light.direction[2]));
        const double inside = std::min(kSide - std::fabs(q[0]), kSide - std::fabs(q[1]));
        if (std::fabs(inside) < 0.35) want.judged[i] = 0;
        if (inside <= 0) continue;
        want.colour[i] = colourAt(p, D9PplFacing(normal, p), dark);
        shadowed += want.judged[i];
      }
    EXPECT_GT(shadowed, 30);
    std::string report;
    EXPECT_EQ(D9PplDifferences(got, want, &report), 0) << report;
    DeleteShadowMap(map);
    MV1_DeleteModel(blocker);
  }
  // Every case drawn and compared: the model's geometry on screen, and its
  // plane, the model-space plane z = 0 placed by `world`.
  void DrawEveryCase(int model, const std::vector<ScreenTriangle>& triangles, const M4& world, int skinning) {
    const V3 point = Point({0, 0, 0}, world), normal = Norm(Direction({0, 0, -1}, world));
    for (const D9PplCase& k : D9PplCases()) {
      SCOPED_TRACE(std::string(k.what) + (k.specular ? ", specular" : ""));
      UseLights(k.lights);
      Graphics_D3D9_SetPerPixelLighting(k.perPixelSwitch ? 1 : 0);
      MV1_SetSpecularColorScale(model, k.specular ? ColorF{1, 1, 1, 1} : ColorF{0, 0, 0, 1});
      const std::vector<uint8_t> got = Draw(model, k.specular, skinning);
      const Reference want = D9PplExpected(triangles, point, normal, k.lights, k.specular);
      std::string report;
      EXPECT_EQ(D9PplDifferences(got, want, &report), 0) << report;
    }
  }
  // Draws the model; the shared-lighting pair the draw composes must be the
  // one bound (vertex program by lighting index).
  std::vector<uint8_t> Draw(int model, bool specular, int skinning) {
    graphics_.Clear(0, 0, D9PplByte(kD9PplClear[2]));
    EXPECT_EQ(MV1_RenderModel(model), 0);
    Graphics_D3D9_FlushQueuedDraws();
    const int index = D3D9Shaders.modelVariant[2] + 8 * skinning;
    const int slot = Graphics_D3D9_ModelShader_LightingVertexSlot(index);
    EXPECT_GE(slot, 0);
    if (slot >= 0) {
      EXPECT_NE(D3D9State.vertexShader, nullptr);
      EXPECT_EQ(static_cast<IUnknown*>(D3D9State.vertexShader), D3D9Shaders.objectsModel[slot])
          << "the shared-lighting vertex program of index " << index;
    }
    const int code = D3D9Shaders.modelVariant[3] + (specular ? 1 : 0);
    const int pixelSlot = Graphics_D3D9_ModelShader_LightingPixelSlot(code);
    EXPECT_GE(pixelSlot, 0);
    if (pixelSlot >= 0) {
      EXPECT_NE(D3D9Shaders.objectsModel[pixelSlot], nullptr) << "lighting code " << code;
    }
    return graphics_.Read();
  }

  graphicstest::LogScope log_;
  kvtest::D3D9HeadlessGraphics graphics_;
};

TEST_F(ModelD3D9PixelLight, RigidQuad) {
  const std::vector<V3> corners = {{-3, -3, 0}, {-3, 3, 0}, {3, 3, 0}, {3, -3, 0}};
  const int model = Quad(corners);
  ASSERT_GE(model, 0);
  const M4 world = AsFloat(Mul(Mul(RotationY(0.5), RotationX(-0.3)), Translation(0.2, -0.1, 0.5)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const std::vector<ScreenTriangle> triangles = D9PplQuadTriangles(corners, world);
  DrawEveryCase(model, triangles, world, 0);
  MV1_DeleteModel(model);
}

TEST_F(ModelD3D9PixelLight, FourBoneStrip) {
  StripRig rig{4};
  rig.x0 = -3.0;
  rig.length = 6.0;
  rig.half = 2.0;
  ReadModel rm;
  ReadModel_Init(&rm);
  std::vector<V3> positions;
  std::vector<int> quads;
  BuildStrip(&rm, rig, FourBoneWeight, ModelD3D9PixelLight::Mesh, &positions, &quads);
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_EQ(md->BaseData->TriangleListCount, 1);
  ASSERT_EQ(md->BaseData->TriangleLists[0].VertexType, 1) << "a four-bone list";
  // Bones bent in the strip's plane, the whole model turned: the skinned
  // strip stays in one plane.
  std::vector<M4> worlds;
  M4 above = Identity();
  for (int b = 0; b < rig.bones; ++b) {
    const M4 local = AsFloat(Mul(RotationZ(0.12), Translation(b == 0 ? rig.x0 : rig.Segment(), 0, 0)));
    ASSERT_EQ(MV1_SetFrameUserLocalMatrix(model, 1 + b, ToF(local)), 0);
    above = Mul(local, above);
    worlds.push_back(above);
  }
  const M4 world = AsFloat(Mul(RotationY(-0.4), Translation(0.0, 0.3, 0.5)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  std::vector<V3> skinned;
  for (int p = 0; p < int(positions.size()); ++p) {
    V3 out{0, 0, 0};
    for (int b = 0; b < rig.bones; ++b) {
      const double w = FourBoneWeight(rig, p / 2, b);
      if (w > 0) out = Add(out, Scale(Point(positions[p], Mul(Translation(-rig.Column(b), 0, 0), worlds[b])), w));
    }
    skinned.push_back(D9PplScreen(Point(out, world)));
  }
  std::vector<ScreenTriangle> triangles;
  for (int c = 0; c < rig.bones; ++c) {
    const int* q = &quads[c * 4];
    triangles.push_back({skinned[q[0]], skinned[q[1]], skinned[q[2]], {1, 1, 1}});
    triangles.push_back({skinned[q[0]], skinned[q[2]], skinned[q[3]], {1, 1, 1}});
  }
  DrawEveryCase(model, triangles, world, 1);
  MV1_DeleteModel(model);
}

// The shadow of a square drawn only into a shadow map falls on planes lit
// per pixel: an ordinary material, a toon kind 1 material (both gradations
// the built-in ramp, the diffuse one multiplied, the specular one added;
// in the shadow the gradation coordinates take only the ambient part), and
// an ordinary material with a normal map of one colour whose tangent-space
// normal (0.41, -0.22, 0.80) (unnormalised) turns the lit normal in the
// quad's tangent frame (u along x, v along -y).
TEST_F(ModelD3D9PixelLight, ShadowMapReceived) {
  const std::vector<V3> corners = {{-3, -3, 0}, {-3, 3, 0}, {3, 3, 0}, {3, -3, 0}};
  const M4 world = AsFloat(Mul(RotationY(0.3), Translation(0.0, 0.0, 0.5)));
  {
    SCOPED_TRACE("ordinary material");
    const int plane = Quad(corners);
    ASSERT_GE(plane, 0);
    ExpectShadowReceived(plane, world, 1, [](V3 p, V3 n, const D9PplLight& l) { return D9PplLit(p, n, {l}, true); });
    MV1_DeleteModel(plane);
  }
  {
    SCOPED_TRACE("toon kind 1");
    const int plane = MappedQuad(corners, 1, 0, false);
    ASSERT_GE(plane, 0);
    ModelMaterial& m = MV1_LookupModel(plane)->Materials[0];
    m.DiffuseGradationTexture = m.SpecularGradationTexture = -2;
    m.DiffuseGradationBlendType = 2;
    m.SpecularGradationBlendType = 1;
    ExpectShadowReceived(plane, world, 161280 + 1344 + 672 + 1,
                         [](V3 p, V3 n, const D9PplLight& l) { return D9PplToonOne(p, n, {l}); });
    MV1_DeleteModel(plane);
  }
  {
    SCOPED_TRACE("normal map");
    constexpr int kRed = 180, kGreen = 100, kBlue = 230;
    const int graph = D9PplFlatGraph(kRed, kGreen, kBlue);
    ASSERT_GT(graph, 0);
    const int plane = MappedQuad(corners, 0, graph, true);
    ASSERT_GE(plane, 0);
    ASSERT_EQ(MV1_LookupModel(plane)->BaseData->Materials[0].NormalLayerCount, 1);
    const V3 t = Norm(Direction({1, 0, 0}, world)), b = Norm(Direction({0, -1, 0}, world));
    const V3 mapped = Norm({kRed / 255.0 * 2 - 1, kGreen / 255.0 * 2 - 1, kBlue / 255.0 * 2 - 1});
    ExpectShadowReceived(plane, world, 168 + 1, [&](V3 p, V3 n, const D9PplLight& l) {
      const V3 turned = Norm(Add(Add(Scale(t, mapped[0]), Scale(b, mapped[1])), Scale(n, mapped[2])));
      return D9PplLit(p, turned, {l}, true);
    });
    MV1_DeleteModel(plane);
    DeleteGraphHandle(graph);
  }
}

// Toon kind 2 lit per pixel through its shared-lighting programs, against
// the toon lighting's equations evaluated at each pixel's point of the
// quad's plane: a point light and a spot light with specular (the gradation,
// the built-in ramp, multiplied; the spot case with the ramp as a sphere map
// added), and four lights (lit per pixel because a fourth light is on) with
// the gradation laid over by its alpha and the sphere map multiplied.
TEST_F(ModelD3D9PixelLight, ToonKindTwoQuad) {
  const std::vector<V3> corners = {{-3, -3, 0}, {-3, 3, 0}, {3, 3, 0}, {3, -3, 0}};
  const int ramp = MV1_MakeToonGradationGraph();
  ASSERT_GT(ramp, 0);
  const int model = MappedQuad(corners, 2, ramp, false);
  ASSERT_GE(model, 0);
  const M4 world = AsFloat(Mul(Mul(RotationY(0.5), RotationX(-0.3)), Translation(0.2, -0.1, 0.5)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const std::vector<ScreenTriangle> triangles = D9PplQuadTriangles(corners, world);
  const V3 point = Point({0, 0, 0}, world), normal = Norm(Direction({0, 0, -1}, world));
  D9PplLight second = D9PplPoint();
  second.position = {-2.0, -1.0, -2.0};
  second.diffuse = {0.3, 0.2, 0.5};
  struct Case {
    const char* what;
    std::vector<D9PplLight> lights;
    bool specular, multiply, perPixelSwitch;
    int sphere;  // sphere blend type (1 added, 2 multiplied), 0 none
  };
  const Case cases[] = {
      {"point, specular", {D9PplPoint()}, true, true, true, 0},
      {"spot, specular, sphere map added", {D9PplSpot()}, true, true, true, 1},
      {"four lights, laid over, sphere map multiplied",
       {D9PplDirectional(), D9PplSpot(), D9PplPoint(), second}, false, false, false, 2},
  };
  ModelMaterial& m = MV1_LookupModel(model)->Materials[0];
  m.DiffuseGradationTexture = 0;  // the ramp
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    UseLights(k.lights);
    Graphics_D3D9_SetPerPixelLighting(k.perPixelSwitch ? 1 : 0);
    MV1_SetSpecularColorScale(model, k.specular ? ColorF{1, 1, 1, 1} : ColorF{0, 0, 0, 1});
    m.DiffuseGradationBlendType = k.multiply ? 2 : 0;
    m.SphereMapTexture = k.sphere != 0 ? 0 : -1;
    m.SphereMapBlendType = k.sphere == 1 ? 1 : 2;
    // Sphere type 2 is the x2688 digit's 1, type 1 its 2.
    const int digits = 169344 + (k.multiply ? 1344 : 0) + (k.sphere == 2 ? 2688 : k.sphere == 1 ? 5376 : 0) +
                       (k.specular ? 1 : 0);
    const std::vector<uint8_t> got = DrawWithDigits(model, digits);
    const Reference want = D9PplExpected(triangles, point, normal, [&](V3 p, V3 n) {
      return D9PplToonTwo(p, n, k.lights, k.specular, k.multiply, k.sphere);
    });
    std::string report;
    EXPECT_EQ(D9PplDifferences(got, want, &report), 0) << report;
  }
  MV1_DeleteModel(model);
  DeleteGraphHandle(ramp);
}

}  // namespace
