// How far a shadow map's shadow reaches, on both Direct3D back ends: a point
// beside the map's area, or deeper than its far side with no caster over it,
// is lit, and the map lines up with its look-up (no acne on a face lit at
// 60 degrees). Each scene is drawn through the library, once as 3D triangles
// and once as models loaded from a small .x file written here, and judged
// against its own geometry computed here in double: a camera ray per pixel
// finds the surface the pixel shows, and that point is in shadow when a
// caster lies between it and the light (a ray towards the light against the
// casters' boxes). Colours follow the directional light's equation with and
// without its diffuse part. A band along every outline, as wide as the map's
// texels and a pixel make it, is not judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsShader.h"
#include "KvModel.h"
#include "KvShadowMap.h"

namespace shadowreach {

using V3 = std::array<double, 3>;

V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 Scale(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 Cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
V3 Unit(V3 a) { return Scale(a, 1.0 / std::sqrt(Dot(a, a))); }
Vector3F F(V3 a) { return Vector3F{float(a[0]), float(a[1]), float(a[2])}; }

// An axis-aligned box; one flat in y is a quad facing up.
struct Box {
  V3 lo, hi;
};

// One face of a box: its axis, its side (1 the maximum) and its corners.
struct Face {
  int axis, side;
  V3 corner[4];
  V3 Normal() const {
    V3 n{0, 0, 0};
    n[axis] = side ? 1.0 : -1.0;
    return n;
  }
};

std::vector<Face> FacesOf(const Box& b) {
  std::vector<Face> faces;
  const bool flat = b.lo[1] == b.hi[1];
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      if (flat && (axis != 1 || side != 1)) continue;
      Face f{axis, side, {}};
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      for (int k = 0; k < 4; ++k) {
        f.corner[k][axis] = side ? b.hi[axis] : b.lo[axis];
        f.corner[k][u] = (k & 1) ? b.hi[u] : b.lo[u];
        f.corner[k][w] = (k & 2) ? b.hi[w] : b.lo[w];
      }
      faces.push_back(f);
    }
  return faces;
}

constexpr int kTriangleCorners[6] = {0, 1, 2, 3, 2, 1};

std::vector<LitVertex> Triangles(const std::vector<Box>& boxes) {
  std::vector<LitVertex> out;
  for (const Box& b : boxes)
    for (const Face& f : FacesOf(b))
      for (int k : kTriangleCorners) {
        LitVertex v{};
        v.position = F(f.corner[k]);
        v.normal = F(f.Normal());
        v.diffuse = v.specular = 0xFFFFFFFFu;
        out.push_back(v);
      }
  return out;
}

// The boxes as one mesh of a text .x file: a white material, a normal a face.
std::string XFile(const std::vector<Box>& boxes) {
  std::vector<Face> faces;
  for (const Box& b : boxes)
    for (const Face& f : FacesOf(b)) faces.push_back(f);
  auto num = [](double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", v);
    return std::string(text);
  };
  const size_t triangles = faces.size() * 2;
  std::string x = "xof 0302txt 0032\nMesh Boxes {\n " + std::to_string(faces.size() * 4) + ";\n";
  for (size_t i = 0; i < faces.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      const V3& c = faces[i].corner[k];
      x += " " + num(c[0]) + ";" + num(c[1]) + ";" + num(c[2]) + ";" + (i + 1 == faces.size() && k == 3 ? ";" : ",") +
           "\n";
    }
  auto faceList = [&](bool sameIndex) {
    std::string s = " " + std::to_string(triangles) + ";\n";
    for (size_t i = 0; i < faces.size(); ++i)
      for (int t = 0; t < 2; ++t) {
        s += " 3;";
        for (int k = 0; k < 3; ++k) {
          const size_t index = sameIndex ? i : i * 4 + kTriangleCorners[t * 3 + k];
          s += std::to_string(index) + (k < 2 ? "," : ";");
        }
        s += (i + 1 == faces.size() && t == 1) ? ";\n" : ",\n";
      }
    return s;
  };
  x += faceList(false);
  x += " MeshNormals {\n  " + std::to_string(faces.size()) + ";\n";
  for (size_t i = 0; i < faces.size(); ++i) {
    const V3 n = faces[i].Normal();
    x += "  " + num(n[0]) + ";" + num(n[1]) + ";" + num(n[2]) + ";" + (i + 1 == faces.size() ? ";" : ",") + "\n";
  }
  x += faceList(true) + " }\n";
  x += " MeshMaterialList {\n  1;\n  " + std::to_string(triangles) + ";\n";
  for (size_t i = 0; i < triangles; ++i) x += "  0" + std::string(i + 1 == triangles ? ";;" : ",") + "\n";
  x += "  Material {\n   1.0;1.0;1.0;1.0;;\n   0.0;\n   0.0;0.0;0.0;;\n   0.0;0.0;0.0;;\n  }\n }\n}\n";
  return x;
}

struct Scene {
  const char* name;
  V3 light;  // the direction the light travels
  Box area;
  int mapSize;
  float depthAdjustment;  // negative: the map's own
  std::vector<Box> casters, receivers;
  V3 eye, forward, up;  // an orthographic camera
  double halfWidth, halfHeight;
};

// Light, material and background.
constexpr double kDiffuse[3] = {0.6, 0.5, 0.4};
constexpr double kAmbient[3] = {0.25, 0.3, 0.35};
constexpr int kClear[3] = {0x10, 0x20, 0x30};

// The ray p + t dir against a box: entry and exit parameters and the axis
// and side of the entry face; false when it misses.
bool Slab(const Box& b, V3 p, V3 dir, double* t0, double* t1, int* axis, int* side) {
  *t0 = -1e300;
  *t1 = 1e300;
  *axis = *side = 0;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(dir[k]) < 1e-12) {
      if (p[k] < b.lo[k] - 1e-9 || p[k] > b.hi[k] + 1e-9) return false;
      continue;
    }
    const double a = (b.lo[k] - p[k]) / dir[k], c = (b.hi[k] - p[k]) / dir[k];
    if (std::min(a, c) > *t0) {
      *t0 = std::min(a, c);
      *axis = k;
      *side = dir[k] < 0 ? 1 : 0;
    }
    *t1 = std::min(*t1, std::max(a, c));
  }
  return *t0 <= *t1;
}

// What a camera ray shows: the receiver, its face, the point and whether a
// caster lies between the point and the light.
struct Seen {
  int receiver = -1, face = 0;
  bool shadowed = false;
  V3 point{}, normal{};
  bool SameAs(const Seen& o) const { return receiver == o.receiver && face == o.face && shadowed == o.shadowed; }
};

Seen Look(const Scene& s, double viewX, double viewY) {
  const V3 forward = Unit(s.forward), up = Unit(s.up), right = Cross(up, forward);
  const V3 origin = Add(s.eye, Add(Scale(right, viewX), Scale(up, viewY)));
  Seen seen;
  double nearest = 1e300;
  for (size_t i = 0; i < s.receivers.size(); ++i) {
    double t0, t1;
    int axis, side;
    if (Slab(s.receivers[i], origin, forward, &t0, &t1, &axis, &side) && t0 >= 0 && t0 < nearest) {
      nearest = t0;
      seen.receiver = int(i);
      seen.face = axis * 2 + side;
      seen.normal = V3{0, 0, 0};
      seen.normal[axis] = side ? 1.0 : -1.0;
    }
  }
  if (seen.receiver < 0) return seen;
  seen.point = Add(origin, Scale(forward, nearest));
  const V3 toLight = Scale(Unit(s.light), -1.0);
  if (Dot(seen.normal, toLight) <= 0) return seen;  // the light's part is 0 either way
  for (const Box& c : s.casters) {
    double t0, t1;
    int axis, side;
    if (Slab(c, seen.point, toLight, &t0, &t1, &axis, &side) && t1 > 1e-7) seen.shadowed = true;
  }
  return seen;
}

std::array<int, 3> ColourOf(const Scene& s, const Seen& seen) {
  if (seen.receiver < 0) return {kClear[0], kClear[1], kClear[2]};
  const double nl = std::max(0.0, Dot(seen.normal, Scale(Unit(s.light), -1.0)));
  std::array<int, 3> rgb;
  for (int c = 0; c < 3; ++c)
    rgb[c] = int(std::lround(255 * std::min(1.0, kAmbient[c] + (seen.shadowed ? 0.0 : kDiffuse[c] * nl))));
  return rgb;
}

// Where a judged pixel lies against the map's area.
enum Region { kInside, kBeside, kBeyond, kNearer, kRegions };
const char* const kRegionNames[kRegions] = {"inside the area", "beside it", "beyond its far side",
                                            "nearer than its near side"};
Region RegionOf(const Box& area, V3 p) {
  if (p[0] < area.lo[0] || p[0] > area.hi[0] || p[2] < area.lo[2] || p[2] > area.hi[2]) return kBeside;
  if (p[1] < area.lo[1]) return kBeyond;
  if (p[1] > area.hi[1]) return kNearer;
  return kInside;
}

struct Tally {
  int judged[kRegions][2] = {};  // [region][shadowed]
  int wrong[kRegions][2] = {};
  std::string report;
};

int Wrong(const Tally& t) {
  int n = 0;
  for (const auto& region : t.wrong) n += region[0] + region[1];
  return n;
}

class ShadowMapReach : public kvtest::BackEndLibraryTest {
 protected:
  static constexpr int kWidth = 160, kHeight = 120;
  ShadowMapReach() : BackEndLibraryTest("kvshadowreach") {}
  void TearDown() override {
    Graphics_D3D9_SetPerPixelLighting(0);
    BackEndLibraryTest::TearDown();
  }

  void SetUpLight(const Scene& s) {
    ASSERT_EQ(SetDefaultLightToDirectional(F(s.light)), 0);
    ASSERT_EQ(SetDefaultLightDiffuse(LightColor{float(kDiffuse[0]), float(kDiffuse[1]), float(kDiffuse[2]), 1}), 0);
    ASSERT_EQ(SetDefaultLightAmbient(LightColor{float(kAmbient[0]), float(kAmbient[1]), float(kAmbient[2]), 0}), 0);
    ASSERT_EQ(SetDefaultLightSpecular(LightColor{0, 0, 0, 0}), 0);
    ASSERT_EQ(SetGlobalAmbient(LightColor{0, 0, 0, 0}), 0);
    kvtest::UseWhiteMaterial();
    SetCullingMode(0);
    UseDepthTest3D(1);
    UseDepthWrite3D(1);
  }

  // The map of the scene's area drawn by drawCasters, bound to slot 0.
  int MakeMap(const Scene& s, const std::function<void()>& drawCasters) {
    const int map = CreateShadowMap(s.mapSize, s.mapSize);
    EXPECT_GT(map, 0);
    EXPECT_EQ(SetShadowMapLight(map, F(s.light)), 0);
    EXPECT_EQ(SetShadowMapArea(map, F(s.area.lo), F(s.area.hi)), 0);
    if (s.depthAdjustment >= 0) EXPECT_EQ(SetShadowMapDepthBias(map, s.depthAdjustment), 0);
    EXPECT_EQ(BeginShadowMapDraw(map), 0);
    drawCasters();
    EXPECT_EQ(EndShadowMapDraw(), 0);
    EXPECT_EQ(BindShadowMap(0, map), 0);
    return map;
  }

  // The scene's orthographic camera over the whole screen; the screen
  // cleared.
  static void SetCamera(const Scene& s) {
    const V3 forward = Unit(s.forward), up = Unit(s.up), right = Cross(up, forward);
    Matrix4F view{}, projection{};
    const V3 axes[3] = {right, up, forward};
    for (int c = 0; c < 3; ++c) {
      for (int r = 0; r < 3; ++r) view.m[r][c] = float(axes[c][r]);
      view.m[3][c] = float(-Dot(s.eye, axes[c]));
    }
    view.m[3][3] = 1;
    constexpr double kNear = 1, kFar = 1000;
    projection.m[0][0] = float(1 / s.halfWidth);
    projection.m[1][1] = float(1 / s.halfHeight);
    projection.m[2][2] = float(1 / (kFar - kNear));
    projection.m[3][2] = float(-kNear / (kFar - kNear));
    projection.m[3][3] = 1;
    ASSERT_EQ(LoadCameraViewMatrix(&view), 0);
    ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
    ASSERT_EQ(SetCameraCenter(kWidth / 2.0f, kHeight / 2.0f), 0);
    SetClearColor(kClear[0], kClear[1], kClear[2], 0);
    ASSERT_EQ(ClearScreen(), 0);
  }

  // The screen against the scene's geometry. Direct3D 9 samples a pixel at
  // its whole coordinates, Direct3D 11 at its centre.
  Tally Judge(const Scene& s, const std::vector<uint32_t>& got) {
    Tally tally;
    if (got.size() != size_t(kWidth * kHeight)) {
      tally.report = "the screen could not be read\n";
      return tally;
    }
    const double centre = GetParam() == kvtest::BackEnd::kDirect3D9 ? 0.0 : 0.5;
    const double pixel = 2 * s.halfWidth / kWidth;
    const V3 extent = Add(s.area.hi, Scale(s.area.lo, -1.0));
    const double texel = std::sqrt(Dot(extent, extent)) / s.mapSize;
    const double band = 1.0 + 1.5 * texel / pixel;  // in pixels
    auto look = [&](double x, double y) {
      return Look(s, (x / kWidth * 2 - 1) * s.halfWidth, (1 - y / kHeight * 2) * s.halfHeight);
    };
    for (int py = 0; py < kHeight; ++py)
      for (int px = 0; px < kWidth; ++px) {
        const double x = px + centre, y = py + centre;
        const Seen seen = look(x, y);
        bool edge = false;
        for (int k = 0; k < 16 && !edge; ++k) {
          const double a = k * 3.14159265358979 / 8;
          for (double r : {band, band / 2})
            if (!look(x + r * std::cos(a), y + r * std::sin(a)).SameAs(seen)) edge = true;
        }
        if (edge || seen.receiver < 0) continue;
        const Region region = RegionOf(s.area, seen.point);
        ++tally.judged[region][seen.shadowed];
        const std::array<int, 3> want = ColourOf(s, seen);
        const uint32_t rgb = got[py * kWidth + px];
        const int have[3] = {int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)};
        bool close = true;
        for (int c = 0; c < 3; ++c) close = close && std::abs(have[c] - want[c]) <= 3;
        if (close) continue;
        if (tally.wrong[region][0] + tally.wrong[region][1] < 3) {
          char line[200];
          std::snprintf(line, sizeof(line), "pixel (%d, %d), point (%.1f, %.1f, %.1f) %s, %s: (%d, %d, %d) want (%d, %d, %d)\n",
                        px, py, seen.point[0], seen.point[1], seen.point[2], kRegionNames[region],
                        seen.shadowed ? "in shadow" : "lit", have[0], have[1], have[2], want[0], want[1], want[2]);
          tally.report += line;
        }
        ++tally.wrong[region][seen.shadowed];
      }
    for (int r = 0; r < kRegions; ++r)
      for (int sh = 0; sh < 2; ++sh)
        if (tally.wrong[r][sh] > 0)
          tally.report += std::string(kRegionNames[r]) + (sh ? ", in shadow: " : ", lit: ") +
                          std::to_string(tally.wrong[r][sh]) + " of " + std::to_string(tally.judged[r][sh]) +
                          " judged pixels wrong\n";
    return tally;
  }

  // Draws the scene as 3D triangles and judges it.
  Tally DrawTriangles(const Scene& s) {
    SetUpLight(s);
    const std::vector<LitVertex> casters = Triangles(s.casters), receivers = Triangles(s.receivers);
    const int map = MakeMap(s, [&] {
      EXPECT_EQ(DrawLitTriangles3D(casters.data(), int(casters.size() / 3), KV_PRIMITIVE_NO_GRAPH, 0), 0);
    });
    SetCamera(s);
    EXPECT_EQ(DrawLitTriangles3D(receivers.data(), int(receivers.size() / 3), KV_PRIMITIVE_NO_GRAPH, 0), 0);
    const Tally tally = Judge(s, kvtest::ReadTargetRgb(kWidth, kHeight));
    EXPECT_EQ(DeleteShadowMap(map), 0);
    return tally;
  }

  // A model of the boxes, from a .x file, white, both sides drawn.
  int LoadBoxes(const std::vector<Box>& boxes, const char* name) {
    const std::string path = temp_->Path() + "/" + name + ".x";
    std::ofstream(path, std::ios::binary) << XFile(boxes);
    const int model = MV1_LoadModel(path.c_str());
    EXPECT_GE(model, 0) << Text("Log.txt");
    if (model < 0) return model;
    for (int i = 0; i < MV1_GetMeshCount(model); ++i) MV1_SetMeshBackCulling(model, i, 0);
    for (int i = 0; i < MV1_GetMaterialCount(model); ++i) {
      MV1_SetMaterialDiffuseColor(model, i, ColorF{1, 1, 1, 1});
      MV1_SetMaterialAmbientColor(model, i, ColorF{1, 1, 1, 1});
      MV1_SetMaterialSpecularColor(model, i, ColorF{0, 0, 0, 0});
      MV1_SetMaterialEmissiveColor(model, i, ColorF{0, 0, 0, 0});
    }
    return model;
  }

  // Draws the scene as models (casters into the map, receivers on the
  // screen) and judges it.
  Tally DrawModels(const Scene& s) {
    SetUpLight(s);
    const int casters = LoadBoxes(s.casters, "casters"), receivers = LoadBoxes(s.receivers, "receivers");
    Tally tally;
    if (casters < 0 || receivers < 0) return tally;
    const int map = MakeMap(s, [&] { EXPECT_EQ(MV1_RenderModel(casters), 0); });
    SetCamera(s);
    EXPECT_EQ(MV1_RenderModel(receivers), 0);
    tally = Judge(s, kvtest::ReadTargetRgb(kWidth, kHeight));
    EXPECT_EQ(DeleteShadowMap(map), 0);
    MV1_DeleteModel(casters);
    MV1_DeleteModel(receivers);
    return tally;
  }
};

// A light straight down over an area 80 wide, from y = -1 to 30; two boxes
// inside it, one reaching its +x side. The ground at y = 0 (z >= 0) lies in
// the area's depth and runs on past its sides; the ground at y = -20
// (z < 0) lies beyond its far side; a quad at y = 35 over part of the second
// box lies nearer than its near side. Seen from straight above.
Scene Reach() {
  Scene s{"reach", {0, -1, 0}, {{-40, -1, -40}, {40, 30, 40}}, 128, -1, {}, {}, {0, 100, 0}, {0, -1, 0}, {0, 0, 1},
          120, 90};
  s.casters = {{{20, 10, -5}, {40, 20, 35}}, {{-30, 10, -35}, {-5, 20, -10}}};
  s.receivers = {{{-90, 0, 0}, {90, 0, 90}}, {{-90, -20, -90}, {90, -20, 0}}, {{-36, 35, -36}, {-20, 35, -4}}};
  return s;
}

// The ground and a box floating 15 above it, both drawn into a 1024 map of a
// 200-wide area; the light falls at 60 degrees on the box's front face, where
// one texel's step in the light's depth is 0.0023 of the map's depth range.
// A look-up that lines up with the map errs there by at most half that step
// with the nearest texel, by no more than the map's 16-bit rounding with
// linear filtering; one half a texel off errs by up to 0.0016. Seen from the
// front and above.
Scene Acne(float depthAdjustment) {
  const V3 light{0.1, -1, std::tan(3.14159265358979 / 6)};
  const V3 forward = Unit({0, -0.4, 1});
  const Box ground{{-100, 0, -100}, {100, 0, 100}}, box{{-20, 15, -10}, {20, 45, 10}};
  Scene s{"acne", light, {{-100, -1, -100}, {100, 60, 100}}, 1024, depthAdjustment, {ground, box}, {ground, box},
          Add({0, 30, 0}, Scale(forward, -150)), forward, Unit({0, 1, 0.4}), 40, 30};
  return s;
}

void ExpectReach(const Tally& t) {
  EXPECT_EQ(Wrong(t), 0) << t.report;
  EXPECT_GT(t.judged[kBeside][0], 300) << "lit beside the area";
  EXPECT_GT(t.judged[kBeyond][0], 300) << "lit beyond the far side";
  EXPECT_GT(t.judged[kBeyond][1], 40) << "in shadow beyond the far side";
  EXPECT_GT(t.judged[kInside][1], 100) << "in shadow inside the area";
  EXPECT_GT(t.judged[kNearer][0], 20) << "nearer than the near side";
}

void ExpectNoAcne(const Tally& t) {
  EXPECT_EQ(Wrong(t), 0) << t.report;
  EXPECT_GT(t.judged[kInside][0], 2000) << "lit";
  EXPECT_GT(t.judged[kInside][1], 200) << "in shadow";
}

TEST_P(ShadowMapReach, ThreeDDrawing) {
  StartOnBackEnd();
  {
    SCOPED_TRACE("reach");
    ExpectReach(DrawTriangles(Reach()));
  }
  {
    SCOPED_TRACE("acne");
    ExpectNoAcne(DrawTriangles(Acne(-1)));  // the default adjustment, 0.002
  }
}

TEST_P(ShadowMapReach, ModelsReceivingTheShadow) {
  StartOnBackEnd();
  for (int perPixel = 0; perPixel < (GetParam() == kvtest::BackEnd::kDirect3D9 ? 2 : 1); ++perPixel) {
    SCOPED_TRACE(perPixel ? "lit per pixel" : "default lighting");
    Graphics_D3D9_SetPerPixelLighting(perPixel);
    {
      SCOPED_TRACE("reach");
      ExpectReach(DrawModels(Reach()));
    }
    {
      SCOPED_TRACE("acne");
      ExpectNoAcne(DrawModels(Acne(0.001f)));  // model drawing filters the map linearly
    }
  }
}

// The shadow map's look-up filters linearly on every path that draws a
// receiver, whatever the draw mode (nearest here). A flat caster at y = 10,
// a band from x = -19 to 6 right across a 16 x 16 map of an area 80 wide
// (texels 5 wide, centres at 2.5 + 5k), the light straight down, the ground
// at y = 0 drawn in two halves (two draw calls, one edge of the shadow each).
// With the map's depth (30 - y) / 31, the caster's texels hold 20/31 and the
// others the cleared 1.0. A linear look-up blends the texel centres around
// the point, and the ground is in shadow where its depth 30/31 lies more than
// the bias past the blend: the shadow then reaches 0.88 of the way from the
// last caster centre to the next, 1.9 past the texel border where a nearest
// look-up would end it. The grid is symmetric about the area's centre, so
// the map's axes may run either way; and each edge of the band lies 1.5 short
// of a texel border, so that a texel is covered alike whether the caster is
// drawn into it at its centre or, as Direct3D 9 may, half a texel along.
struct EdgeScene {
  static constexpr double kTexel = 5, kBias = 0.01, kCasterY = 10;
  static constexpr double kCaster[4] = {-19, 6, -45, 45};  // x from, to; z from, to
  static double Depth(double y) { return (30 - y) / 31; }
  static double TexelDepth(int i, int j) {
    const double x = -40 + kTexel * (i + 0.5), z = -40 + kTexel * (j + 0.5);
    return x > kCaster[0] && x < kCaster[1] && z > kCaster[2] && z < kCaster[3] ? Depth(kCasterY) : 1.0;
  }
  // The stored depth a linear look-up at (x, z) returns (clamped at the
  // map's sides).
  static double Stored(double x, double z) {
    const double u = std::min(15.0, std::max(0.0, (x + 40) / kTexel - 0.5));
    const double v = std::min(15.0, std::max(0.0, (z + 40) / kTexel - 0.5));
    const int i = std::min(14, int(u)), j = std::min(14, int(v));
    const double fu = u - i, fv = v - j;
    return (TexelDepth(i, j) * (1 - fu) + TexelDepth(i + 1, j) * fu) * (1 - fv) +
           (TexelDepth(i, j + 1) * (1 - fu) + TexelDepth(i + 1, j + 1) * fu) * fv;
  }
  static bool Shadowed(double x, double z) { return Depth(0) - Stored(x, z) - kBias > 0; }
};

TEST_P(ShadowMapReach, ShadowEdgeFollowsTheLinearLookUpOnEveryPath) {
  StartOnBackEnd();
  const bool d3d9 = GetParam() == kvtest::BackEnd::kDirect3D9;
  Scene s{"edge", {0, -1, 0}, {{-40, -1, -40}, {40, 30, 40}}, 16, float(EdgeScene::kBias), {}, {},
          {0, 100, 0}, {0, -1, 0}, {0, 0, 1}, 40, 30};
  const double* c = EdgeScene::kCaster;
  s.casters = {{{c[0], EdgeScene::kCasterY, c[2]}, {c[1], EdgeScene::kCasterY, c[3]}}};
  const std::vector<Box> halves[2] = {{{{-50, 0, -40}, {-8, 0, 40}}}, {{{-8, 0, -40}, {50, 0, 40}}}};
  enum Path { kTriangles, kIndexed, kVertexBuffer, kModel, kModelPerPixel };
  struct Case {
    const char* name;
    Path path;
  };
  const Case cases[] = {{"lit triangles", kTriangles},   {"indexed lit triangles", kIndexed},
                        {"vertex buffer", kVertexBuffer}, {"model", kModel},
                        {"model lit per pixel", kModelPerPixel}};
  for (const Case& k : cases) {
    if (k.path == kModelPerPixel && !d3d9) continue;  // a Direct3D 9 choice
    SCOPED_TRACE(k.name);
    SetUpLight(s);
    ASSERT_EQ(SetTextureFilter(0), 0);  // nearest
    Graphics_D3D9_SetPerPixelLighting(k.path == kModelPerPixel ? 1 : 0);
    std::vector<int> models, buffers;
    // Draws the boxes along the case's path.
    auto draw = [&](const std::vector<Box>& boxes, const char* name) {
      const std::vector<LitVertex> list = Triangles(boxes);
      const int count = int(list.size());
      if (k.path == kTriangles) {
        EXPECT_EQ(DrawLitTriangles3D(list.data(), count / 3, KV_PRIMITIVE_NO_GRAPH, 0), 0);
      } else if (k.path == kIndexed) {
        std::vector<uint16_t> indices(list.size());
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t(i);
        EXPECT_EQ(DrawLitTriangles3DIndexed(list.data(), count, indices.data(), count / 3, KV_PRIMITIVE_NO_GRAPH, 0), 0);
      } else if (k.path == kVertexBuffer) {
        const int buffer = CreateVertexBuffer(count, 0);
        EXPECT_GE(buffer, 0);
        buffers.push_back(buffer);
        EXPECT_EQ(WriteVertexBuffer(0, list.data(), count, buffer), 0);
        EXPECT_EQ(DrawVertexBuffer3D(buffer, KV_PRIMITIVE_TRIANGLE_LIST, KV_PRIMITIVE_NO_GRAPH, 0), 0);
      } else {
        const int model = LoadBoxes(boxes, name);
        models.push_back(model);
        EXPECT_EQ(MV1_RenderModel(model), 0);
      }
    };
    const int map = MakeMap(s, [&] { draw(s.casters, "caster"); });
    ASSERT_EQ(SetShadowMapGradient(map, 0), 0);
    SetCamera(s);
    draw(halves[0], "left");
    draw(halves[1], "right");
    const std::vector<uint32_t> got = kvtest::ReadTargetRgb(kWidth, kHeight);
    ASSERT_EQ(got.size(), size_t(kWidth * kHeight));
    // Each row of the screen crosses the band: one run of shadow, lit ground
    // on both sides. The run's width is the look-up's: the linear one's
    // edges, found here along x, lie 28.8 apart, a nearest one's 25 (five
    // texels). Its place may be off by up to half a texel (Direct3D 9 draws
    // the map at its texels' corners) and a pixel.
    auto edge = [](double inside, double outside) {
      for (int i = 0; i < 60; ++i) {
        const double middle = (inside + outside) / 2;
        (EdgeScene::Shadowed(middle, 0) ? inside : outside) = middle;
      }
      return inside;
    };
    const double left = edge(-10, -30), right = edge(0, 20), nearestWidth = 25;
    EXPECT_NEAR(right - left, 28.8, 0.1) << "the scene's linear band";
    const double centre = d3d9 ? 0.0 : 0.5, unit = 2 * s.halfWidth / kWidth;
    int wrongRows = 0;
    std::string report;
    for (int py = 0; py < kHeight; ++py) {
      int first = -1, last = -1, runs = 0, other = 0;
      for (int px = 0; px < kWidth; ++px) {
        const uint32_t rgb = got[size_t(py * kWidth + px)];
        const int have[3] = {int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)};
        bool lit = true, dark = true;
        for (int ch = 0; ch < 3; ++ch) {
          lit = lit && std::abs(have[ch] - int(std::lround(255 * (kAmbient[ch] + kDiffuse[ch])))) <= 3;
          dark = dark && std::abs(have[ch] - int(std::lround(255 * kAmbient[ch]))) <= 3;
        }
        if (!lit && !dark) ++other;
        if (!dark) continue;
        if (last != px - 1) ++runs, first = px;
        last = px;
      }
      const double from = (first + centre) * unit - s.halfWidth, to = (last + centre) * unit - s.halfWidth;
      const double width = to - from + unit;  // pixels are judged at their sample points
      const bool placed = std::fabs((from + to) / 2 - (left + right) / 2) <= EdgeScene::kTexel / 2 + unit;
      if (runs == 1 && other == 0 && std::fabs(width - (right - left)) <= 2 * unit && placed) continue;
      if (++wrongRows <= 3) {
        char line[300];
        std::snprintf(line, sizeof(line),
                      "row %d: %d shadow runs, %d pixels neither lit nor in shadow, shadow from x = %.2f to %.2f "
                      "(want %.2f to %.2f; a nearest look-up gives a width of %.0f)\n",
                      py, runs, other, from, to, left, right, nearestWidth);
        report += line;
      }
    }
    EXPECT_EQ(wrongRows, 0) << report;
    EXPECT_EQ(DeleteShadowMap(map), 0);
    for (int model : models) MV1_DeleteModel(model);
    for (int buffer : buffers) DeleteVertexBufferHandle(buffer);
  }
  // Once no shadow map is in use, samplers 8-10 take the draw mode again.
  const std::vector<LitVertex> casters = Triangles(s.casters), ground = Triangles(halves[0]);
  const int map = MakeMap(s, [&] {
    EXPECT_EQ(DrawLitTriangles3D(casters.data(), int(casters.size() / 3), KV_PRIMITIVE_NO_GRAPH, 0), 0);
  });
  auto linear = [&](int sampler) {
    return d3d9 ? D3D9State.magFilter[sampler] == D3DTEXF_LINEAR
                : D3D11State.samplerDescs[sampler].Filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  };
  for (int inUse = 1; inUse >= 0; --inUse) {
    if (!inUse) ASSERT_EQ(BindShadowMap(0, -1), 0);
    ASSERT_EQ(DrawLitTriangles3D(ground.data(), int(ground.size() / 3), KV_PRIMITIVE_NO_GRAPH, 0), 0);
    EXPECT_EQ(linear(8), inUse == 1) << (inUse ? "the map in use" : "no map in use");
  }
  EXPECT_EQ(DeleteShadowMap(map), 0);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ShadowMapReach,
                         ::testing::Values(kvtest::BackEnd::kDirect3D11, kvtest::BackEnd::kDirect3D9),
                         kvtest::BackEndName);

}  // namespace shadowreach
