// 3D drawing on both Direct3D back ends checked against the equations
// worked out here in double: the fog of every kind of 3D draw (linear, exp
// and exp squared on the view depth: factor f, colour f x c + (1 - f) x fog
// colour), and the diffuse lighting of a quad under a world matrix that
// scales unevenly and skews (its normal n goes through the inverse transpose
// of the world matrix, n x (W^-1)^T, normalised, before N.L is taken).
// Every quad faces the camera with all its corners at one view depth, so
// the picture is flat where it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"

namespace draw3dfognormal {

constexpr int kWidth = 160, kHeight = 120;
// The camera looks along +z from z = -100: a point's view depth is its z + 100.
constexpr float kEyeZ = -100.0f;

struct Rgb {
  double r, g, b;
};

class Draw3DFogNormal : public kvtest::BackEndLibraryTest {
 protected:
  Draw3DFogNormal() : BackEndLibraryTest("kvfognormal") {}
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartOnBackEnd());
    SelectRenderTarget(KV_TARGET_BACK_SCREEN);
    SetCameraLookAt({0, 0, kEyeZ}, {0, 0, 0}, {0, 1, 0});
    SetCameraClipRange(1, 5000);
    SetClearColor(0, 0, 0, 0);
  }
  // The back screen's pixels, row by row.
  static std::vector<Rgb> ReadBack() {
    std::vector<Rgb> out;
    for (uint32_t p : kvtest::ReadTargetRgb(kWidth, kHeight))
      out.push_back({double(p >> 16 & 255), double(p >> 8 & 255), double(p & 255)});
    return out;
  }
  // Every pixel of the rectangle [x0, x1] x [y0, y1] that is not the black
  // background must be within 2 of want, and at least one must be drawn.
  static void ExpectDrawn(const std::vector<Rgb>& shot, int x0, int y0, int x1, int y1, Rgb want,
                          const std::string& what) {
    ASSERT_EQ(shot.size(), static_cast<size_t>(kWidth * kHeight));
    int drawn = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const Rgb& p = shot[static_cast<size_t>(y * kWidth + x)];
        if (p.r == 0 && p.g == 0 && p.b == 0) continue;
        ++drawn;
        const double worst = std::max({std::fabs(p.r - want.r), std::fabs(p.g - want.g), std::fabs(p.b - want.b)});
        if (worst > 2.0) {
          ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is (" << p.r << ", " << p.g << ", " << p.b
                        << "), want (" << want.r << ", " << want.g << ", " << want.b << ")";
          return;
        }
      }
    EXPECT_GT(drawn, 0) << what << ": nothing drawn";
  }
};

// ---------------------------------------------------------------------------
// Fog

constexpr int kFogRed = 40, kFogGreen = 80, kFogBlue = 200;
constexpr float kFogStart = 100, kFogEnd = 1000, kDensity = 0.002f;
constexpr int kRed = 230, kGreen = 180, kBlue = 30;

// The fog factor (1 no fog, 0 all fog) at view depth d.
double FogFactor(int mode, double d) {
  double f = 1.0;
  if (mode == 3) f = (kFogEnd - d) / (kFogEnd - kFogStart);
  if (mode == 1) f = std::exp(-d * kDensity);
  if (mode == 2) f = std::exp(-(d * kDensity) * (d * kDensity));
  return std::clamp(f, 0.0, 1.0);
}

Rgb Fogged(int mode, double depth) {
  const double f = FogFactor(mode, depth);
  return {f * kRed + (1 - f) * kFogRed, f * kGreen + (1 - f) * kFogGreen, f * kBlue + (1 - f) * kFogBlue};
}

// One way of drawing in 3D: draws something of the colour (kRed, kGreen,
// kBlue) centred on the screen at view depth d, with a one-colour graph of
// that colour at hand; the screen rectangle to judge.
struct FogDraw {
  const char* name;
  std::function<void(float d, int graph)> draw;
  int x0, y0, x1, y1;
};

uint32_t Colour() { return MakeScreenColor(kRed, kGreen, kBlue); }

const std::vector<FogDraw>& FogDraws() {
  static const std::vector<FogDraw> draws = {
      {"triangle list",
       [](float d, int) {
         const float h = d * 0.3f, z = d + kEyeZ;
         const uint32_t c = Colour() | 0xFF000000u;
         const ColorVertex3D v[6] = {{{-h, h, z}, c, 0, 0},  {{h, h, z}, c, 0, 0},  {{-h, -h, z}, c, 0, 0},
                                     {{h, -h, z}, c, 0, 0}, {{-h, -h, z}, c, 0, 0}, {{h, h, z}, c, 0, 0}};
         EXPECT_EQ(DrawSimpleTriangles3D(v, 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
       },
       70, 50, 90, 70},
      {"triangle shapes",
       [](float d, int) {
         const float h = d * 0.3f, z = d + kEyeZ;
         EXPECT_EQ(DrawTriangleShape3D({-h, h, z}, {h, h, z}, {-h, -h, z}, Colour(), 1), 0);
         EXPECT_EQ(DrawTriangleShape3D({h, -h, z}, {-h, -h, z}, {h, h, z}, Colour(), 1), 0);
       },
       70, 50, 90, 70},
      {"billboard",
       [](float d, int graph) {
         EXPECT_EQ(DrawGraphBillboard({0, 0, d + kEyeZ}, 0.5f, 0.5f, d * 0.6f, 0, graph, 0, 0, 0), 0);
       },
       70, 50, 90, 70},
      // Cross-faded with a blend image of its own colour: projected to the
      // screen before it is drawn, so its fog comes from the view depth too.
      {"billboard with a blend image",
       [](float d, int graph) {
         ASSERT_EQ(SetBlendImageParam(graph, 0, 128, 0), 0);
         EXPECT_EQ(DrawGraphBillboard({0, 0, d + kEyeZ}, 0.5f, 0.5f, d * 0.6f, 0, graph, 0, 0, 0), 0);
         ASSERT_EQ(SetBlendImageParam(-1, 0, 0, 0), 0);
       },
       70, 50, 90, 70},
      {"image in 3D",
       [](float d, int graph) {
         const double s = d * 0.6 / 16;
         EXPECT_EQ(DrawGraphStretched3D(0, 0, d + kEyeZ, s, s, graph, 0), 0);
       },
       70, 50, 90, 70},
      // Lines across the centre: whichever rows or columns they light near it
      // are judged.
      {"lines",
       [](float d, int) {
         const float h = d * 0.3f, z = d + kEyeZ, k = d * 0.003f;
         EXPECT_EQ(DrawSegment3D({-h, k, z}, {h, k, z}, Colour()), 0);
         EXPECT_EQ(DrawSegment3D({k, -h, z}, {k, h, z}, Colour()), 0);
       },
       60, 50, 100, 70},
      {"point",
       [](float d, int) { EXPECT_EQ(DrawPoint3D({d * 0.003f, d * 0.003f, d + kEyeZ}, Colour()), 0); }, 77, 57, 83,
       63},
  };
  return draws;
}

TEST_P(Draw3DFogNormal, UnlitDrawsTakeTheFogOfTheViewDepthInEveryMode) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int graph = CreateBlankGraph(16, 16, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(FillGraphColor(graph, kRed, kGreen, kBlue, 255), 0);
  EnableFog(1);
  SetFogRgb(kFogRed, kFogGreen, kFogBlue);
  SetFogRange(kFogStart, kFogEnd);
  SetFogDensityLevel(kDensity);
  const char* modeNames[4] = {"", "exp", "exp squared", "linear"};
  for (int mode : {3, 1, 2}) {
    SelectFogMode(mode);
    // Before the fog's start, inside the range, past its end.
    for (float depth : {50.0f, 400.0f, 1100.0f}) {
      for (const FogDraw& f : FogDraws()) {
        const std::string what = std::string(f.name) + ", " + modeNames[mode] + " fog at depth " +
                                 std::to_string(static_cast<int>(depth));
        SCOPED_TRACE(what);
        ASSERT_EQ(ClearScreen(), 0);
        f.draw(depth, graph);
        ExpectDrawn(ReadBack(), f.x0, f.y0, f.x1, f.y1, Fogged(mode, depth), what);
      }
    }
  }
  // Fog off: the colour itself.
  EnableFog(0);
  for (const FogDraw& f : FogDraws()) {
    ASSERT_EQ(ClearScreen(), 0);
    f.draw(1100.0f, graph);
    ExpectDrawn(ReadBack(), f.x0, f.y0, f.x1, f.y1, {kRed, kGreen, kBlue}, std::string(f.name) + " without fog");
  }
}

// ---------------------------------------------------------------------------
// Normals under a scaled and skewed world matrix

using Matrix3 = double[3][3];

// The normal n through the inverse transpose of W (row vectors: n x
// (W^-1)^T), normalised.
void InverseTransposeNormal(const Matrix3& w, const double n[3], double out[3]) {
  const double det = w[0][0] * (w[1][1] * w[2][2] - w[1][2] * w[2][1]) -
                     w[0][1] * (w[1][0] * w[2][2] - w[1][2] * w[2][0]) +
                     w[0][2] * (w[1][0] * w[2][1] - w[1][1] * w[2][0]);
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The inverse's (r, c) is the cofactor of (c, r) over the determinant.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (w[r1][c1] * w[r2][c2] - w[r1][c2] * w[r2][c1]) / det;
    }
  // n x (W^-1)^T: component j = sum over i of n_i x inv[j][i].
  double len = 0;
  for (int j = 0; j < 3; ++j) {
    out[j] = n[0] * inv[j][0] + n[1] * inv[j][1] + n[2] * inv[j][2];
    len += out[j] * out[j];
  }
  len = std::sqrt(len);
  for (int j = 0; j < 3; ++j) out[j] /= len;
}

TEST_P(Draw3DFogNormal, LitNormalsGoThroughTheInverseTransposeOfTheWorldMatrix) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SetDefaultLightEnabled(0);
  const int light = CreateDirectionalLight({0, 0, 1});
  ASSERT_GE(light, 0);
  const LightColor diffuse{0.9f, 0.8f, 0.7f, 0};
  SetLightDiffuse(light, diffuse);
  SetLightSpecular(light, {0, 0, 0, 0});
  SetLightAmbient(light, {0, 0, 0, 0});
  SetGlobalAmbient({0, 0, 0, 0});
  kvtest::UseWhiteMaterial();
  struct Case {
    const char* name;
    Matrix3 world;
    double normal[3];
  } cases[] = {
      {"three times as wide", {{3, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.70710678, 0, -0.70710678}},
      {"scaled and skewed", {{2, 0, 0}, {0.5, 1, 0}, {0, 0.4, 1.5}}, {0.3, -0.45, -0.8}},
      {"skewed in depth", {{1, 0, 0.6}, {0, 1, -0.5}, {0, 0, 1}}, {0, 0, -1}},
  };
  for (int extra : {0, 1}) {
    SetExtraLightShaders(extra);
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + (extra ? ", extra light shaders" : "");
      SCOPED_TRACE(what);
      Matrix4F world{};
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) world.m[r][k] = static_cast<float>(c.world[r][k]);
      world.m[3][3] = 1;
      ASSERT_EQ(LoadWorldMatrix(&world), 0);
      // A quad in the plane z = 0 of the model, 100 before the eye.
      const Vector3F n{float(c.normal[0]), float(c.normal[1]), float(c.normal[2])};
      const float h = 12;
      auto corner = [&](float x, float y) { return LitVertex{{x, y, 0}, n, 0xFFFFFFFFu, 0xFF000000u, 0, 0, 0, 0}; };
      const LitVertex v[6] = {corner(-h, h), corner(h, h),  corner(-h, -h),
                              corner(h, -h), corner(-h, -h), corner(h, h)};
      ASSERT_EQ(ClearScreen(), 0);
      ASSERT_EQ(DrawLitTriangles3D(v, 2, KV_PRIMITIVE_NO_GRAPH, 0), 0);
      // The light shines along +z: toward it is -z.
      double turned[3];
      InverseTransposeNormal(c.world, c.normal, turned);
      const double nl = std::max(0.0, -turned[2]);
      const Rgb want{255 * diffuse.r * nl, 255 * diffuse.g * nl, 255 * diffuse.b * nl};
      ExpectDrawn(ReadBack(), 78, 58, 82, 62, want, what + " (N.L " + std::to_string(nl) + ")");
    }
  }
  Matrix4F identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  LoadWorldMatrix(&identity);
}

INSTANTIATE_TEST_SUITE_P(BothDevices, Draw3DFogNormal,
                         ::testing::Values(kvtest::BackEnd::kDirect3D11, kvtest::BackEnd::kDirect3D9),
                         kvtest::BackEndName);

}  // namespace draw3dfognormal
