// Models drawn by the Direct3D 9 back end on the stand-in device (headless
// GL core) and read back, against a reference computed here: the test skins
// the vertices itself, projects them through the camera it set, decides
// coverage of each pixel centre with the top-left rule at Direct3D 9's pixel
// centres (a screen point x is the centre of pixel x) and lights in double.
// Coverage must match exactly (centres within 1/256 pixel of an edge are not
// judged), colours within 2. Without the shared model buffers every list
// takes the fixed-function path. Then the draw state of meshes: codes,
// blend, stages, outline widths and the CPU vertex path.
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
#include "KvMemory.h"
#include "KvShaderArchive.h"
#include "KvShaderPacks.h"
#include "KvArchive_.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsShader.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"
#include "KvModelLoaderPmx.h"
#include "KvModelReadModel.h"
#include "KvShadowMap.h"
#include "d3d9/D3D9TestHooks.h"

namespace {

constexpr int kD9W = 48, kD9H = 48;
using namespace modeldrawref;

// Direct3D 9 samples a pixel at its integer coordinates: the reference
// (which samples at x + 0.5) sees every point half a pixel further on.
V3 D9Screen(V3 world) {
  V3 s = modeldrawref::ToScreen(world, kD9W, kD9H);
  s[0] += 0.5;
  s[1] += 0.5;
  return s;
}
// The stand-in moves vertices by the half pixel in single precision: centres
// within 1/64 pixel of an edge are not judged.
Reference D9Render(const std::vector<ScreenTriangle>& triangles, V3 clear) {
  Reference r = modeldrawref::Render(triangles, clear, kD9W, kD9H);
  for (int y = 0; y < kD9H; ++y)
    for (int x = 0; x < kD9W; ++x)
      for (const ScreenTriangle& t : triangles) {
        const V3 p[3] = {t.a, t.b, t.c};
        for (int e = 0; e < 3; ++e) {
          const V3& s = p[e];
          const V3& f = p[(e + 1) % 3];
          const double dx = f[0] - s[0], dy = f[1] - s[1], length = std::sqrt(dx * dx + dy * dy);
          if (length == 0) continue;
          const double along = ((x + 0.5 - s[0]) * dx + (y + 0.5 - s[1]) * dy) / (length * length);
          const double across = std::fabs(dx * (y + 0.5 - s[1]) - dy * (x + 0.5 - s[0])) / length;
          if (along >= -0.01 && along <= 1.01 && across < 1.0 / 64) r.judged[y * kD9W + x] = 0;
        }
      }
  return r;
}
int D9Q(double v) { return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); }

int D9Differences(const std::vector<uint8_t>& got, const Reference& want, std::string* report) {
  int bad = 0;
  for (int i = 0; i < kD9W * kD9H; ++i) {
    if (!want.judged[i]) continue;
    for (int c = 0; c < 3; ++c) {
      const int expected = D9Q(want.colour[i][c]);
      if (std::abs(int(got[i * 4 + c]) - expected) > 2) {
        if (++bad <= 5)
          *report += "pixel (" + std::to_string(i % kD9W) + ", " + std::to_string(i / kD9W) + ") channel " +
                     std::to_string(c) + ": " + std::to_string(got[i * 4 + c]) + " want " +
                     std::to_string(expected) + "\n";
        break;
      }
    }
  }
  if (bad > 0 && std::getenv("KV_GOLDEN_DUMP") != nullptr) {
    for (int y = 0; y < kD9H; ++y) {
      for (int x = 0; x < kD9W; ++x) {
        const int i = y * kD9W + x;
        const bool g = got[i * 4] > 0, w = D9Q(want.colour[i][0]) > 0;
        *report += g && w ? '#' : g ? 'g' : w ? 'w' : '.';
      }
      *report += '\n';
    }
  }
  return bad;
}

int D9Covered(const Reference& r, V3 clear) {
  int n = 0;
  for (int i = 0; i < kD9W * kD9H; ++i) n += r.colour[i] != clear ? 1 : 0;
  return n;
}

const V3 kD9LightDirection = Norm({0.3, -0.4, 1.0});
const LightColor kD9LightDiffuse{0.8f, 0.7f, 0.6f, 1.0f};
const LightColor kD9LightAmbient{0.1f, 0.15f, 0.2f, 1.0f};
const LightColor kD9GlobalAmbient{0.2f, 0.2f, 0.2f, 1.0f};
const ColorF kD9Diffuse{0.9f, 0.5f, 0.3f, 1.0f};
const ColorF kD9Ambient{0.5f, 0.6f, 0.7f, 1.0f};
const ColorF kD9Emissive{0.05f, 0.1f, 0.0f, 0.0f};
const V3 kD9Clear{0.0, 0.0, 0.25};

// The lighting equation of a material without specular under a directional
// light along `light` (the scene's unless given) at world normal n.
V3 D9LitBy(V3 n, V3 light) {
  const double nl = std::max(0.0, Dot(Norm(n), Scale(Norm(light), -1.0)));
  V3 out;
  const float* ld = &kD9LightDiffuse.r;
  const float* la = &kD9LightAmbient.r;
  const float* ga = &kD9GlobalAmbient.r;
  const float* md = &kD9Diffuse.r;
  const float* ma = &kD9Ambient.r;
  const float* me = &kD9Emissive.r;
  for (int c = 0; c < 3; ++c) {
    const double ambient = double(ga[c]) * ma[c] + me[c] + double(ma[c]) * la[c];
    out[c] = std::min(1.0, std::max(0.0, ambient + double(ld[c]) * nl * md[c]));
  }
  return out;
}
V3 D9Lit(V3 n) { return D9LitBy(n, kD9LightDirection); }

// The vertex diffuse colour of a toon kind 2 material under the
// directional light, as the CPU toon lighting writes it: the material's
// diffuse byte x light diffuse x material diffuse plus the light's and the
// global ambient products x 255, cut to a whole byte.
V3 D9ToonTwoDiffuse() {
  const float *ld = &kD9LightDiffuse.r, *la = &kD9LightAmbient.r, *ga = &kD9GlobalAmbient.r;
  const float *md = &kD9Diffuse.r, *ma = &kD9Ambient.r, *me = &kD9Emissive.r;
  V3 out;
  for (int c = 0; c < 3; ++c) {
    const double byte = static_cast<int>(md[c] * 255.0f);
    const double value = byte * ld[c] * md[c] + (double(la[c]) * ma[c] + double(ga[c]) * ma[c] + me[c]) * 255.0;
    out[c] = std::floor(std::min(254.9999, std::max(0.0, value))) / 255.0;
  }
  return out;
}

// The built-in ramp's level at u (texel i holds i / 255).
double D9RampLevel(double u) { return std::min(1.0, std::max(0.0, (u * 256.0 - 0.5) / 255.0)); }

// Specular on (material and light) or off.
void D9Specular(ModelMaterial& m, bool on) {
  m.SpecularColor = on ? ColorF{0.6f, 0.5f, 0.4f, 1.0f} : ColorF{0, 0, 0, 0};
  SetDefaultLightSpecular(on ? LightColor{0.9f, 0.9f, 0.9f, 1.0f} : LightColor{0, 0, 0, 0});
}

const std::vector<int>& kD9CubeQuads = CubeQuads();

// A cube of flat faces (one normal a face) posed by `world`: its faces that
// face the eye, each in the colour `colourOf` gives its unit world normal,
// against the image.
void D9ExpectFlatCube(const std::vector<uint8_t>& got, const M4& world, const std::vector<V3>& normals,
                      const std::function<V3(V3)>& colourOf) {
  const Reference want = D9Render(FlatCubeFaces(world, normals, colourOf, D9Screen), kD9Clear);
  EXPECT_GT(D9Covered(want, kD9Clear), 200);
  std::string report;
  EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
}

class ModelD3D9Golden : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSineTable();
    const char* failed = graphics_.Start(kD9W, kD9H);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(MV1_InitializeModelSystem(), 0);
    ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
    const Matrix4F projection = ToF(Projection());
    ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
    EnableLighting(1);
    SetDefaultLightToDirectional(Vector3F{float(kD9LightDirection[0]), float(kD9LightDirection[1]),
                                          float(kD9LightDirection[2])});
    SetDefaultLightDiffuse(kD9LightDiffuse);
    SetDefaultLightSpecular(LightColor{0, 0, 0, 0});
    SetDefaultLightAmbient(kD9LightAmbient);
    SetGlobalAmbient(kD9GlobalAmbient);
  }
  void TearDown() override {
    Graphics_D3D9_SetPerPixelLighting(0);
    MV1_TerminateModelSystem();
    graphics_.Stop();
  }

  std::vector<uint8_t> Draw(const std::function<void()>& draw) {
    graphics_.Clear(0, 0, D9Q(kD9Clear[2]));
    draw();
    return graphics_.Read();
  }
  // Draws a model's scene twice: through the shader path (its base's blocks
  // and the model set; `shaded` says whether the last list drawn bound a
  // model shader), then with the blocks released through the fixed-function
  // path. The two images agree within 2; the first is returned. The blocks
  // are built again afterwards.
  // `shaders` (when given) looks at the programs the shader path left bound.
  std::vector<uint8_t> DrawBothPaths(int model, const std::function<void()>& draw, bool shaded = true,
                                     const std::function<void()>& shaders = nullptr) {
    ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
    EXPECT_EQ(base->BackendVertexBuffers.Ready, 1);
    graphics_.Clear(0, 0, D9Q(kD9Clear[2]));
    draw();
    Graphics_D3D9_FlushQueuedDraws();
    EXPECT_EQ(D3D9State.vertexShader != nullptr, shaded) << "the shader path drew the last list";
    if (shaders) shaders();
    const std::vector<uint8_t> shader = graphics_.Read();
    MV1_D3D9_ReleaseBaseBuffersOf(base);
    const std::vector<uint8_t> fixed = Draw(draw);
    EXPECT_EQ(D3D9State.vertexShader, nullptr);
    EXPECT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
    int differing = 0;
    std::string report;
    for (int i = 0; i < kD9W * kD9H; ++i)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(shader[i * 4 + c]) - int(fixed[i * 4 + c])) > 2) {
          if (++differing <= 5)
            report += "pixel (" + std::to_string(i % kD9W) + ", " + std::to_string(i / kD9W) + ") channel " +
                      std::to_string(c) + ": shader " + std::to_string(shader[i * 4 + c]) + ", fixed " +
                      std::to_string(fixed[i * 4 + c]) + "\n";
          break;
        }
    EXPECT_EQ(differing, 0) << "shader path against the fixed-function path\n" << report;
    return shader;
  }

 public:
  static ReadModelMaterial* Material(ReadModel* rm) {
    ReadModelMaterial* m = ReadModel_NewMaterial(rm, "M");
    m->Diffuse = kD9Diffuse;
    m->Ambient = kD9Ambient;
    m->Specular = ColorF{0, 0, 0, 0};
    m->Emissive = kD9Emissive;
    m->Power = 10;
    m->DoubleSided = 1;
    return m;
  }
  static ReadModelMesh* Mesh(ReadModel* rm, ReadModelFrame* frame, const std::vector<V3>& positions,
                             const std::vector<V3>& normals, const std::vector<int>& corners, int n) {
    ReadModelMesh* mesh = MeshGeometry(rm, frame, positions, normals, corners, n);
    if (mesh == nullptr) return nullptr;
    mesh->Materials[mesh->MaterialCount++] = Material(rm);
    return mesh;
  }

 protected:
  int MakeModel(ReadModel* rm, int batched = 0) {
    ModelLoadSettings settings{};
    settings.SmoothingAngle = 0.5f;
    settings.MaxBonesPerList = 54;
    settings.PhysicsMode = 1;
    settings.BatchDraw = batched;
    const int base = ReadModel_ConvertToModelBase(&settings, rm, nullptr, nullptr, 0);
    ReadModel_Release(rm);
    if (base < 0 || MV1_Backend_CreateBaseVertexBuffers(base, 1, 0) != 0) return -1;
    const int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    if (model < 0 || MV1MakeModel(model, base, 0) != 0) return -1;
    return model;
  }
  // Pixels not left at the clear colour.
  static int BodyPixels(const std::vector<uint8_t>& got) {
    int body = 0;
    for (int i = 0; i < kD9W * kD9H; ++i)
      body += got[i * 4] == 0 && got[i * 4 + 1] == 0 && got[i * 4 + 2] == D9Q(kD9Clear[2]) ? 0 : 1;
    return body;
  }
  // A toon kind 2 cube (smooth or flat normals) with a sphere-map texture
  // and a gradation texture whose files are missing; the first shows the
  // built-in ramp (its graph in *ramp), the second (texture 1) the built-in
  // toon texture of four steps, instead of the fallback image.
  int ToonTwoCube(const std::vector<V3>& normals, int* ramp) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
    ReadModelMesh* mesh = Mesh(&rm, frame, CubeCorners(), normals, CubeQuads(), 4);
    if (mesh == nullptr) return -1;
    mesh->Materials[0]->Type = 2;
    mesh->Materials[0]->DoubleSided = 0;
    mesh->Materials[0]->SphereMapTexture =
        ReadModel_NewTexture(&rm, "sphere", "sphere.bmp", nullptr, 0, 0.0f, 0, 0, 0, 0);
    mesh->Materials[0]->DiffuseGradTexture =
        ReadModel_NewTexture(&rm, "steps", "steps.bmp", nullptr, 0, 0.0f, 0, 0, 0, 0);
    const int model = MakeModel(&rm);
    ModelHandleData* md = MV1_LookupModel(model);
    *ramp = MV1_MakeToonGradationGraph();
    const int steps = MV1_GetBuiltinToonTexture(-1);
    if (md == nullptr || md->BaseData->TextureCount != 2 || *ramp <= 0 || steps <= 0) return -1;
    md->Textures[0].BaseData->FallbackUsed = 0;
    md->Textures[1].BaseData->FallbackUsed = 0;
    // Both sampled linearly, without mipmaps.
    if (MV1_SetTextureSampleFilterMode(model, 0, 1) != 0 || MV1_SetTextureSampleFilterMode(model, 1, 1) != 0)
      return -1;
    if (MV1_SetTextureGraphHandle(model, 1, steps, 0) != 0) return -1;
    return MV1_SetTextureGraphHandle(model, 0, *ramp, 0) == 0 ? model : -1;
  }
  // A small quad facing the eye, its base batched or not.
  int Quad(int batched) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
    Mesh(&rm, frame, {{-0.3, -0.3, 0}, {-0.3, 0.3, 0}, {0.3, 0.3, 0}, {0.3, -0.3, 0}}, {{0, 0, -1}}, {0, 1, 2, 3}, 4);
    return MakeModel(&rm, batched);
  }
  // A cube (smooth corner normals) of material type `kind` at the origin.
  int Cube(int kind, float outlineWidth = 0.0f, float outlineMinimum = 0.0f) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
    ReadModelMesh* mesh = Mesh(&rm, frame, CubeCorners(), CubeCornerNormals(), kD9CubeQuads, 4);
    ReadModelMaterial* m = mesh->Materials[0];
    m->Type = kind;
    m->DoubleSided = 0;
    m->OutlineWidth = outlineWidth;
    m->OutlineDotWidth = outlineMinimum;
    m->OutlineColor = ColorF{0.1f, 0.9f, 0.2f, 1.0f};
    return MakeModel(&rm);
  }

  graphicstest::LogScope log_;
  kvtest::D3D9HeadlessGraphics graphics_;
};

// ---------------------------------------------------------------------------
// Goldens

TEST_F(ModelD3D9Golden, RigidLitCube) {
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
  const std::vector<V3> corners = CubeCorners();
  const std::vector<V3> normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  Mesh(&rm, frame, corners, normals, kD9CubeQuads, 4);
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  const M4 world = AsFloat(Mul(Mul(RotationY(0.6), RotationX(0.45)), Translation(0.1, -0.2, 0.5)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const int calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> got = DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 2) << "one draw a path";
  D9ExpectFlatCube(got, world, normals, D9Lit);
}

// A cube stretched by its model's scale: each face lit as the lighting
// equation lights its true normal (through the inverse transpose of the
// model's matrix), on the shader and the fixed-function paths.
TEST_F(ModelD3D9Golden, StretchedCubesLightTheirFacesByTheirTrueNormals) {
  for (const Stretch& k : Stretches()) {
    SCOPED_TRACE(k.what);
    ReadModel rm;
    ReadModel_Init(&rm);
    ASSERT_NE(StretchedCubeMesh(&rm, k, ModelD3D9Golden::Mesh), nullptr);
    const int model = MakeModel(&rm);
    ASSERT_GE(model, 0);
    double off = 0;
    const M4 held = PoseStretched(model, k, &off);
    EXPECT_LT(off, 1e-4) << "the model's matrix";
    SetDefaultLightToDirectional(Vector3F{float(k.light[0]), float(k.light[1]), float(k.light[2])});
    const std::vector<uint8_t> got = DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
    D9ExpectFlatCube(got, Mul(StretchInMesh(k), held), CubeFaceNormals(),
                     [&](V3 n) { return D9LitBy(n, k.light); });
    MV1_DeleteModel(model);
  }
}

// Without a light the lighting equation leaves ambient and emissive; with
// lighting off a model shows its current material's diffuse times its
// colour scale.
TEST_F(ModelD3D9Golden, NoLightAndLightingOffShowTheCurrentMaterial) {
  struct Case {
    const char* what;
    bool lighting;
    ColorF ambient, emissive, diffuse, scale;
    V3 want;
  };
  const ColorF none{0, 0, 0, 0}, file = kD9Diffuse, one{1, 1, 1, 1};
  const Case cases[] = {
      // global ambient (0.2, 0.3, 0.4) x material ambient (+ emissive)
      {"no light: ambient", true, {0.5f, 0.7f, 0.9f, 0}, none, file, one, {0.1, 0.21, 0.36}},
      {"no light: ambient and emissive", true, {0.5f, 0.7f, 0.9f, 0}, {0.1f, 0.2f, 0, 0}, file, one,
       {0.2, 0.41, 0.36}},
      // material diffuse x diffuse scale
      {"lighting off: diffuse scale", false, kD9Ambient, none, file, {0.5f, 1, 1, 1}, {0.45, 0.5, 0.3}},
      {"lighting off: current material", false, kD9Ambient, none, {0.2f, 0.9f, 0.5f, 1}, one, {0.2, 0.9, 0.5}},
  };
  SetGlobalAmbient(LightColor{0.2f, 0.3f, 0.4f, 1});
  SetDefaultLightEnabled(0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
    Mesh(&rm, frame, CubeCorners(), CubeFaceNormals(), kD9CubeQuads, 4);
    const int model = MakeModel(&rm);
    ASSERT_GE(model, 0);
    ASSERT_EQ(MV1_SetRotationXYZ(model, Vector3F{0.5f, 0.6f, 0}), 0);
    ASSERT_EQ(MV1_SetMaterialAmbientColor(model, 0, k.ambient), 0);
    ASSERT_EQ(MV1_SetMaterialEmissiveColor(model, 0, k.emissive), 0);
    ASSERT_EQ(MV1_SetMaterialDiffuseColor(model, 0, k.diffuse), 0);
    ASSERT_EQ(MV1_SetDiffuseColorScale(model, k.scale), 0);
    EnableLighting(k.lighting ? 1 : 0);
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
    EXPECT_NE(D3D9State.vertexShader, nullptr) << "drawn by the model programs";
    D9ExpectFlatCube(got, AsFloat(Mul(RotationX(0.5), RotationY(0.6))), CubeFaceNormals(),
                     [&](V3) { return k.want; });
    MV1_DeleteModel(model);
  }
}

TEST_F(ModelD3D9Golden, SkinnedStripsOnTheCpu) {
  struct Case {
    const char* what;
    int bones;
    double (*weight)(const StripRig&, int, int);
    int kind;
    double angle;
    M4 world = Identity();  // the model's matrix
  };
  // Turned about x, then stretched along z: the strip's normal leans.
  const M4 stretched = AsFloat(Mul(RotationX(0.7), Scaling(1, 2.2, 3)));
  const Case cases[] = {
      {"four-bone list", 4, FourBoneWeight, 1, 0.3},
      {"free-bone list", 9, EveryBoneWeight, 3, 0.14},
      {"four-bone list, stretched", 4, FourBoneWeight, 1, 0.3, stretched},
      {"free-bone list, stretched", 9, EveryBoneWeight, 3, 0.14, stretched},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    StripRig rig{k.bones};
    ReadModel rm;
    ReadModel_Init(&rm);
    std::vector<V3> positions;
    std::vector<int> quads;
    BuildStrip(&rm, rig, k.weight, ModelD3D9Golden::Mesh, &positions, &quads);
    const int model = MakeModel(&rm);
    ASSERT_GE(model, 0);
    ModelHandleData* md = MV1_LookupModel(model);
    ASSERT_EQ(md->BaseData->TriangleListCount, 1);
    EXPECT_EQ(md->BaseData->TriangleLists[0].VertexType, k.kind);
    std::vector<M4> worlds;
    M4 above = Identity();
    for (int b = 0; b < k.bones; ++b) {
      const M4 local = AsFloat(Mul(RotationZ(k.angle), Translation(b == 0 ? rig.x0 : rig.Segment(), 0, 0)));
      ASSERT_EQ(MV1_SetFrameUserLocalMatrix(model, 1 + b, ToF(local)), 0);
      above = Mul(local, above);
      worlds.push_back(above);
    }
    ASSERT_EQ(MV1_SetMatrix(model, ToF(k.world)), 0);
    const std::vector<uint8_t> got =
        DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); }, k.kind != 3);
    std::vector<V3> skinned;
    for (int p = 0; p < int(positions.size()); ++p) {
      V3 out{0, 0, 0};
      for (int b = 0; b < k.bones; ++b) {
        const double w = k.weight(rig, p / 2, b);
        if (w > 0) out = Add(out, Scale(Point(positions[p], Mul(Translation(-rig.Column(b), 0, 0), worlds[b])), w));
      }
      skinned.push_back(D9Screen(Point(out, k.world)));
    }
    const V3 colour = D9Lit(NormalDirection({0, 0, -1}, k.world));
    std::vector<ScreenTriangle> triangles;
    for (int c = 0; c < k.bones; ++c) {
      const int* q = &quads[c * 4];
      triangles.push_back({skinned[q[0]], skinned[q[1]], skinned[q[2]], colour});
      triangles.push_back({skinned[q[0]], skinned[q[2]], skinned[q[3]], colour});
    }
    const Reference want = D9Render(triangles, kD9Clear);
    EXPECT_GT(D9Covered(want, kD9Clear), 100);
    std::string report;
    EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
    MV1_DeleteModel(model);
  }
}

// The cube with one averaged normal a corner: the outline shell is the cube
// pushed out along them, its back faces drawn in the outline colour.
TEST_F(ModelD3D9Golden, ToonMaterialWithItsOutline) {
  const double width = 0.3;
  const int model = Cube(1, float(width));
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_EQ(md->Materials[0].BaseData->Type, 1);
  const M4 world = AsFloat(Mul(RotationY(0.5), RotationX(0.4)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const int calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> got = DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 4) << "the mesh and its outline, on each path";
  const std::vector<V3> corners = CubeCorners(), normals = CubeCornerNormals();
  const V3 kAny{-1, -1, -1};
  std::vector<ScreenTriangle> triangles;
  for (int f = 0; f < 6; ++f) {
    V3 inner[4], outer[4];
    V3 centre{0, 0, 0};
    for (int c = 0; c < 4; ++c) {
      const int k = kD9CubeQuads[f * 4 + c];
      inner[c] = D9Screen(Point(corners[k], world));
      outer[c] = D9Screen(Point(Add(corners[k], Scale(normals[k], width)), world));
      centre = Add(centre, Scale(Point(corners[k], world), 0.25));
    }
    V3 n{0, 0, 0};
    n[f / 2] = f % 2 ? 1 : -1;
    if (Dot(Direction(n, world), Add(V3{0, 0, -10}, Scale(centre, -1.0))) > 0) {
      triangles.push_back({inner[0], inner[1], inner[2], kAny});
      triangles.push_back({inner[0], inner[2], inner[3], kAny});
    } else {
      for (V3* o : {&outer[0], &outer[1], &outer[2], &outer[3]}) (*o)[2] += 1;
      triangles.push_back({outer[0], outer[1], outer[2], V3{0.1, 0.9, 0.2}});
      triangles.push_back({outer[0], outer[2], outer[3], V3{0.1, 0.9, 0.2}});
    }
  }
  Reference want = D9Render(triangles, kD9Clear);
  int ring = 0, body = 0;
  for (int i = 0; i < kD9W * kD9H; ++i) {
    if (want.colour[i] == kAny) {
      want.judged[i] = 0;  // the toon body: covered (its shade is checked on the CPU copy)
      EXPECT_FALSE(got[i * 4] == 0 && got[i * 4 + 1] == 0 && got[i * 4 + 2] == D9Q(kD9Clear[2]))
          << "cube pixel " << i % kD9W << ", " << i / kD9W << " left clear";
      ++body;
    } else if (want.colour[i] != kD9Clear) {
      ++ring;
    }
  }
  EXPECT_GT(ring, 40);
  EXPECT_GT(body, 150);
  std::string report;
  EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
}

// A toon kind 1 body without an outline, so that its own list is the last
// drawn: through the model set's toon programs it equals the fixed-function
// stage cascade within 2, by diffuse gradation blend, specular gradation
// blend and specular on or off.
TEST_F(ModelD3D9Golden, ToonKindOneBodyOnBothPaths) {
  struct Case {
    const char* what;
    int diffuseBlend, specularBlend;
    bool specular;
  };
  const Case cases[] = {
      {"gradation laid over by its alpha, specular off", 0, 1, false},
      {"gradation multiplied, specular off", 2, 1, false},
      {"specular gradation added", 0, 1, true},
      {"specular gradation blended by the current alpha", 2, 0, true},
  };
  const int model = Cube(1);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetMatrix(model, ToF(AsFloat(Mul(RotationY(0.5), RotationX(0.4))))), 0);
  ModelMaterial& m = MV1_LookupModel(model)->Materials[0];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m.DiffuseGradationBlendType = k.diffuseBlend;
    m.SpecularGradationBlendType = k.specularBlend;
    D9Specular(m, k.specular);
    EXPECT_GT(BodyPixels(DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); })), 150);
  }
}


// A toon kind 1 cube with flat faces, its gradation blended as the PMX and
// PMD loaders set it (diffuse by MODULATE, specular added): each face takes
// one colour, computed here from the CPU toon lighting's equations in
// double (the vertex diffuse colour is the material's scaled to its
// brightest lit channel, the gradation coordinate the brightest channel of
// the diffuse and ambient light) and the built-in four-step gradation
// (black, 0x55, 0xAA, white over quarters of u). Faces whose coordinate
// lies within 1.5 texels of a step are not judged.
TEST_F(ModelD3D9Golden, ToonBodyColoursFollowTheCpuToonLighting) {
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
  const std::vector<V3> corners = CubeCorners();
  const std::vector<V3> normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  ReadModelMesh* mesh = Mesh(&rm, frame, corners, normals, kD9CubeQuads, 4);
  ASSERT_NE(mesh, nullptr);
  ReadModelMaterial* material = mesh->Materials[0];
  material->Type = 1;
  material->DiffuseGradBlendType = 2;
  material->SpecularGradBlendType = 1;
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_LookupModel(model)->Materials[0].BaseData->Type, 1);
  struct Pose {
    double y, x;
  };
  for (const Pose& pose : {Pose{0.6, 0.45}, Pose{-0.9, -0.3}}) {
    SCOPED_TRACE(pose.y);
    const M4 world = AsFloat(Mul(RotationY(pose.y), RotationX(pose.x)));
    ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
    const int calls = GraphicsSystem.drawCallCounter;
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
    EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 1) << "no outline";
    const float *ld = &kD9LightDiffuse.r, *la = &kD9LightAmbient.r, *ga = &kD9GlobalAmbient.r;
    const float *md = &kD9Diffuse.r, *ma = &kD9Ambient.r, *me = &kD9Emissive.r;
    const V3 kUnjudged{-1, -1, -1};
    std::vector<ScreenTriangle> triangles;
    int judgedFaces = 0;
    for (int f = 0; f < 6; ++f) {
      V3 s[4];
      for (int c = 0; c < 4; ++c) s[c] = D9Screen(Point(corners[kD9CubeQuads[f * 4 + c]], world));
      const V3 n = Norm(Direction(normals[f], world));
      if (Dot(n, Add(V3{0, 0, -10}, Scale(Point(normals[f], world), -1.0))) <= 0) continue;
      const double nl = std::max(0.0, Dot(n, Scale(kD9LightDirection, -1.0)));
      double lit[3], t = 0;
      for (int c = 0; c < 3; ++c) {
        lit[c] = nl * ld[c] * md[c];
        t = std::max(t, lit[c] + double(la[c]) * ma[c] + double(ga[c]) * ma[c] + me[c]);
      }
      const double high = std::max(lit[0], std::max(lit[1], lit[2]));
      const double low = std::min(lit[0], std::min(lit[1], lit[2]));
      const bool flat = lit[0] + lit[1] + lit[2] < 0.00001 || high - low < 0.00001;
      const double texel = t * 256.0;
      const bool nearStep = std::fabs(texel - 64.0 * std::lround(texel / 64.0)) < 1.5 && texel > 32 && texel < 224;
      const int step = static_cast<int>(std::min(3.0, std::max(0.0, std::floor(t * 4.0))));
      const double level = (step * 0x55) / 255.0;
      V3 colour = kUnjudged;
      if (!nearStep) {
        for (int c = 0; c < 3; ++c) {
          const double vertexByte = static_cast<int>(md[c] * 255.0f) * (flat ? 1.0 : lit[c] / high);
          colour[c] = vertexByte / 255.0 * level;
        }
        ++judgedFaces;
      }
      triangles.push_back({s[0], s[1], s[2], colour});
      triangles.push_back({s[0], s[2], s[3], colour});
    }
    EXPECT_GE(judgedFaces, 2);
    Reference want = D9Render(triangles, kD9Clear);
    int body = 0;
    for (int i = 0; i < kD9W * kD9H; ++i) {
      if (want.colour[i] == kUnjudged) want.judged[i] = 0;
      body += want.judged[i] && want.colour[i] != kD9Clear;
    }
    EXPECT_GT(body, 150);
    std::string report;
    EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
  }
  MV1_DeleteModel(model);
}

// A toon kind 2 cube (smooth corner normals, no outline) drawn through the
// model set's toon kind 2 programs equals the fixed-function stage cascade
// within 2: by gradation (textures of the built-in four steps or of the
// built-in ramp, or none, which reads white), its blend (laid over by its
// alpha or multiplied), specular and sphere map (a grey ramp along u,
// multiplied or added).
TEST_F(ModelD3D9Golden, ToonKindTwoBodyOnBothPaths) {
  struct Case {
    const char* what;
    int gradation, gradationBlend;
    bool specular;
    int sphereBlend;  // -1: no sphere map
  };
  const Case cases[] = {
      {"four steps laid over by their alpha", 1, 0, false, -1},
      {"ramp multiplied, specular added", 0, 2, true, -1},
      {"ramp laid over, specular added", 0, 0, true, -1},
      {"sphere map multiplied", 0, 2, false, 2},
      {"sphere map added, specular added", 0, 2, true, 1},
      {"sphere map of blend type 0 left out, specular added", 0, 0, true, 0},
      {"no gradation texture, sphere map multiplied", -1, 2, false, 2},
  };
  int ramp = 0;
  const int model = ToonTwoCube(CubeCornerNormals(), &ramp);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_EQ(md->Materials[0].BaseData->Type, 2);
  ASSERT_EQ(MV1_SetMatrix(model, ToF(AsFloat(Mul(RotationY(0.5), RotationX(0.4))))), 0);
  ModelMaterial& m = md->Materials[0];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m.DiffuseGradationTexture = k.gradation;
    m.DiffuseGradationBlendType = k.gradationBlend;
    m.SphereMapTexture = k.sphereBlend < 0 ? -1 : 0;
    m.SphereMapBlendType = k.sphereBlend;
    D9Specular(m, k.specular);
    EXPECT_GT(BodyPixels(DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); })), 150);
  }
  MV1_DeleteModel(model);
  DeleteGraphHandle(ramp);
}

// A toon kind 2 cube with flat faces and the built-in ramp multiplied (as
// the PMX loader blends a toon texture), without a sphere map, with one
// multiplied (the same ramp) and with one of blend type 0, which is left
// out: each face takes one colour, computed here from the CPU toon
// lighting's equations in double. The vertex diffuse byte is the material's
// diffuse byte x light diffuse x material diffuse plus the light's and the
// global ambient products x 255, cut to a whole byte; the gradation
// coordinate is max(N.L, 0), the sphere map's u 0.5 + 0.5 x the view
// normal's x; the ramp's texel i holds i / 255. Without a gradation
// texture the gradation reads white: each face takes the diffuse colour.
// Lit per vertex and, through the per-pixel toon kind 2 programs, per
// pixel: flat faces without specular take the same colour both ways.
TEST_F(ModelD3D9Golden, ToonKindTwoFaceColoursFollowTheCpuToonLighting) {
  const std::vector<V3> normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  int ramp = 0;
  const int model = ToonTwoCube(normals, &ramp);
  ASSERT_GE(model, 0);
  ModelMaterial& m = MV1_LookupModel(model)->Materials[0];
  m.DiffuseGradationBlendType = 2;
  const V3 diffuse = D9ToonTwoDiffuse();
  for (const int gradation : {0, -1}) {  // the ramp, or none
    m.DiffuseGradationTexture = gradation;
    for (const int perPixel : {0, 1}) {
      Graphics_D3D9_SetPerPixelLighting(perPixel);
      for (const int sphere : {-1, 2, 0}) {
        m.SphereMapTexture = sphere < 0 ? -1 : 0;
        m.SphereMapBlendType = sphere < 0 ? 2 : sphere;
        // The per-pixel program of the material's digits: toon kind 2, the
        // gradation multiplied, the sphere map multiplied for blend type 2.
        auto perPixelProgram = [&] {
          // The toon material left lighting off, and the base codes without
          // lights: lighting on again gives them back.
          IUnknown* bound = D3D9State.pixelShader;
          Graphics_D3D9_StateCache_EnableLighting(1);
          const int code = D3D9Shaders.modelVariant[3] + 169344 + 1344 + (sphere == 2 ? 2688 : 0);
          const int slot = Graphics_D3D9_ModelShader_LightingPixelSlot(code);
          ASSERT_GE(slot, 0);
          EXPECT_NE(D3D9Shaders.objectsModel[slot], nullptr);
          EXPECT_EQ(bound, D3D9Shaders.objectsModel[slot])
              << "the per-pixel toon kind 2 program of code " << code;
        };
        for (double turn : {0.6, -0.9}) {
          SCOPED_TRACE(std::string(gradation < 0 ? "no gradation, " : "") +
                       (perPixel ? "per pixel, " : "per vertex, ") + "sphere blend " + std::to_string(sphere) +
                       ", turn " + std::to_string(turn));
          const M4 world = AsFloat(Mul(RotationY(turn), RotationX(0.45)));
          ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
          const std::vector<uint8_t> got =
              DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); }, true,
                            perPixel ? std::function<void()>(perPixelProgram) : nullptr);
          D9ExpectFlatCube(got, world, normals, [&](V3 n) {
            const double t = std::max(0.0, Dot(n, Scale(kD9LightDirection, -1.0)));
            // The view only moves the eye: the view normal is the world normal.
            const double u = 0.5 + 0.5 * n[0];
            return Scale(diffuse, (gradation < 0 ? 1.0 : D9RampLevel(t)) * (sphere == 2 ? D9RampLevel(u) : 1.0));
          });
        }
      }
    }
  }
  Graphics_D3D9_SetPerPixelLighting(0);
  MV1_DeleteModel(model);
  DeleteGraphHandle(ramp);
}

// A plane lit by the directional light receives the shadow of a square drawn
// only into a shadow map from that light: through the shader path (the
// programs of shadow maps in use) the pixels whose plane point sees the
// square on its way to the light lose the light's part, the others keep it.
// An ordinary material keeps only its ambient and emissive parts in the
// shadow; a toon kind 2 material (the built-in ramp multiplied) reads its
// gradation at the shadowed Lambert sum, 0, and turns black, and in the light
// at max(N.L, 0). Pixels within a tenth of a unit of the shadow's edge (the
// map's texels, filtered) are not judged.
TEST_F(ModelD3D9Golden, AShadowMapDarkensThePlaneBehindItsOccluder) {
  auto quad = [&](double half, double z, bool gradation) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
    ReadModelMesh* mesh = Mesh(&rm, frame, {{-half, -half, z}, {-half, half, z}, {half, half, z}, {half, -half, z}},
                               {{0, 0, -1}}, {0, 1, 2, 3}, 4);
    if (gradation && mesh != nullptr)
      mesh->Materials[0]->DiffuseGradTexture =
          ReadModel_NewTexture(&rm, "gradation", "gradation.bmp", nullptr, 0, 0.0f, 0, 0, 0, 0);
    return MakeModel(&rm);
  };
  const double kOccluderHalf = 0.8, kOccluderZ = -2.0;
  const int plane = quad(2.0, 0.0, true), occluder = quad(kOccluderHalf, kOccluderZ, false);
  ASSERT_GE(plane, 0);
  ASSERT_GE(occluder, 0);
  // The plane's gradation texture shows the built-in ramp.
  const int ramp = MV1_MakeToonGradationGraph();
  ASSERT_GT(ramp, 0);
  ASSERT_EQ(MV1_LookupModel(plane)->BaseData->TextureCount, 1);
  ASSERT_EQ(MV1_SetTextureGraphHandle(plane, 0, ramp, 0), 0);
  const int map = CreateShadowMap(256, 256);
  ASSERT_GT(map, 0);
  const V3& d = kD9LightDirection;
  ASSERT_EQ(SetShadowMapLight(map, Vector3F{float(d[0]), float(d[1]), float(d[2])}), 0);
  ASSERT_EQ(SetShadowMapArea(map, Vector3F{-2.5f, -2.5f, -3.0f}, Vector3F{2.5f, 2.5f, 1.0f}), 0);
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  EXPECT_EQ(MV1_RenderModel(occluder), 0);
  ASSERT_EQ(EndShadowMapDraw(), 0);

  const float *la = &kD9LightAmbient.r, *ga = &kD9GlobalAmbient.r, *ma = &kD9Ambient.r, *me = &kD9Emissive.r;
  ModelMaterial& m = MV1_LookupModel(plane)->Materials[0];
  for (const int kind : {0, 2}) {
    SCOPED_TRACE(kind);
    m.BaseData->Type = kind;
    m.DiffuseGradationTexture = 0;
    m.DiffuseGradationBlendType = 2;
    ASSERT_EQ(BindShadowMap(0, map), 0);
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(plane), 0); });
    Graphics_D3D9_FlushQueuedDraws();
    EXPECT_NE(D3D9State.vertexShader, nullptr) << "the shader path drew the plane";
    ASSERT_EQ(BindShadowMap(0, -1), 0);

    // Lit and shadowed colours of the plane (normal -z).
    V3 lit = D9Lit({0, 0, -1}), dark{0, 0, 0};
    if (kind == 2) lit = Scale(D9ToonTwoDiffuse(), D9RampLevel(Dot(V3{0, 0, -1}, Scale(d, -1.0))));
    for (int c = 0; c < 3 && kind == 0; ++c)
      dark[c] = std::min(1.0, double(ga[c]) * ma[c] + me[c] + double(ma[c]) * la[c]);
    const V3 kPlane{-1, -1, -1};
    std::vector<V3> sc;
    for (const V3& p : std::vector<V3>{{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}}) sc.push_back(D9Screen(p));
    Reference want = D9Render({{sc[0], sc[1], sc[2], kPlane}, {sc[0], sc[2], sc[3], kPlane}}, kD9Clear);
    // Pixel centre (x, y) sees the plane point ((x / 24 - 1) 10 / f, (1 - y / 24) 10 / f, 0); towards the
    // light it meets the square's plane at that point minus d x (z distance / d.z).
    const double toSquare = -kOccluderZ / d[2];
    int shadowed = 0, judgedLit = 0;
    for (int y = 0; y < kD9H; ++y)
      for (int x = 0; x < kD9W; ++x) {
        const int i = y * kD9W + x;
        if (want.colour[i] != kPlane) continue;
        const double px = (2.0 * x / kD9W - 1) * 10 / kFocal, py = (1 - 2.0 * y / kD9H) * 10 / kFocal;
        const double qx = px - d[0] * toSquare, qy = py - d[1] * toSquare;
        const double inside = std::min(kOccluderHalf - std::fabs(qx), kOccluderHalf - std::fabs(qy));
        want.colour[i] = inside > 0 ? dark : lit;
        if (std::fabs(inside) < 0.1) {
          want.judged[i] = 0;
        } else if (want.judged[i]) {
          shadowed += inside > 0;
          judgedLit += inside < 0;
        }
      }
    EXPECT_GT(shadowed, 40);
    EXPECT_GT(judgedLit, 200);
    std::string report;
    EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
  }
  EXPECT_EQ(DeleteShadowMap(map), 0);
  MV1_DeleteModel(plane);
  MV1_DeleteModel(occluder);
  DeleteGraphHandle(ramp);
}

// ---------------------------------------------------------------------------
// A shaped mesh, and a lost device

// A quad whose shape moves its right edge 2 to the right: at rate 0.5 it is
// drawn one unit wider, through the list's own dynamic buffer on the shader
// path and from its shape-deformed copy on the fixed-function path.
TEST_F(ModelD3D9Golden, ShapedMeshAtHalfRate) {
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
  const std::vector<V3> positions = {{-1.5, -1, 0}, {-1.5, 1, 0}, {0.5, 1, 0}, {0.5, -1, 0}};
  ReadModelMesh* mesh = Mesh(&rm, frame, positions, {{0, 0, -1}}, {0, 1, 2, 3}, 4);
  ReadModelShape* shape = ReadModel_NewShape(&rm, "Wide", frame);
  shape->Mesh = mesh;
  shape->VertexCount = 2;
  shape->HasNormals = 1;
  shape->Vertices = static_cast<ReadModelShapeVertex*>(
      ModelAllocChain_Alloc(sizeof(ReadModelShapeVertex) * 2, &rm.AllocChain, nullptr, 0));
  shape->Vertices[0] = {2, {2, 0, 0}, {5, 0, 0}};
  shape->Vertices[1] = {3, {2, 0, 0}, {5, 0, 0}};
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_EQ(md->BaseData->TriangleListCount, 1);
  EXPECT_NE(MV1_D3D9_OwnVertexBufferOf(&md->TriangleLists[0]), nullptr) << "a buffer of the instance's own";
  ASSERT_EQ(MV1_SetShapeRate(model, 0, 0.5f, 0), 0);
  const std::vector<uint8_t> got = DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  std::vector<V3> sc;
  for (const V3& p : positions) sc.push_back(D9Screen(p[0] > 0 ? Add(p, {1, 0, 0}) : p));
  const V3 colour = D9Lit({0, 0, -1});
  const Reference want = D9Render({{sc[0], sc[1], sc[2], colour}, {sc[0], sc[2], sc[3], colour}}, kD9Clear);
  std::string report;
  EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
  // Shapes off: back to the base quad.
  ASSERT_EQ(MV1_SetUseShapes(model, 0), 0);
  const std::vector<uint8_t> plain = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  std::vector<V3> b;
  for (const V3& p : positions) b.push_back(D9Screen(p));
  const Reference base = D9Render({{b[0], b[1], b[2], colour}, {b[0], b[2], b[3], colour}}, kD9Clear);
  report.clear();
  EXPECT_EQ(D9Differences(plain, base, &report), 0) << report;
}

// The device is lost: the model buffers go with the other default-pool
// objects (the lists draw on the fixed-function path meanwhile); once it is
// back they are built again and the cube draws the same pixels.
TEST_F(ModelD3D9Golden, ALostDeviceRebuildsTheBuffers) {
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetMatrix(model, ToF(AsFloat(Mul(RotationY(0.6), RotationX(0.45))))), 0);
  ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
  const std::vector<uint8_t> before = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_NE(D3D9State.vertexShader, nullptr);
  d3d9::D3D9_TestSetCooperativeLevel(graphics_.Device(), D3DERR_DEVICELOST);
  ASSERT_EQ(MV1_ReleaseAllVertexBuffers(), 0);
  EXPECT_EQ(base->BackendVertexBuffers.Ready, 0);
  EXPECT_EQ(MV1_D3D9_PlacementOf(&base->TriangleLists[0]), nullptr);
  d3d9::D3D9_TestSetCooperativeLevel(graphics_.Device(), D3D_OK);
  ASSERT_EQ(MV1_RebuildAllVertexBuffers(0), 0);
  EXPECT_NE(MV1_D3D9_PlacementOf(&base->TriangleLists[0]), nullptr);
  const std::vector<uint8_t> after = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_NE(D3D9State.vertexShader, nullptr);
  int covered = 0;
  for (int i = 0; i < kD9W * kD9H; ++i) covered += before[i * 4] != 0 ? 1 : 0;
  EXPECT_GT(covered, 200);
  EXPECT_EQ(before, after);
}

// ---------------------------------------------------------------------------
// The PMX leg rig posed by its baked motion

TEST_F(ModelD3D9Golden, PmxLegRigPosedByItsBakedMotion) {
  const pmxtest::Model pmx = LegRig();
  const int model = LoadLegRig(pmx);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  const int toonKind = md->Materials[0].BaseData->Type;
  EXPECT_TRUE(toonKind == 1 || toonKind == 2) << toonKind;
  const M4 turn = AsFloat(Mul(RotationY(-1.5707963267948966), Translation(0, -1, -6)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(turn)), 0);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 15.0f), 0);
  // Its toon material draws through the shader path as on the fixed-function
  // path.
  const std::vector<uint8_t> got = DrawBothPaths(model, [&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  const V3 mark{1, 1, 1};
  std::vector<ScreenTriangle> triangles = LegRigOnScreen(model, pmx, 0.5, mark, kD9W, kD9H);
  for (ScreenTriangle& t : triangles)
    for (V3* p : {&t.a, &t.b, &t.c}) (*p)[0] += 0.5, (*p)[1] += 0.5;
  const Reference want = D9Render(triangles, kD9Clear);
  int covered = 0, wrong = 0;
  std::string report;
  for (int i = 0; i < kD9W * kD9H; ++i) {
    if (!want.judged[i]) continue;
    const bool expect = want.colour[i] == mark;
    const bool drawn = !(got[i * 4] == 0 && got[i * 4 + 1] == 0 && got[i * 4 + 2] == D9Q(kD9Clear[2]));
    covered += expect ? 1 : 0;
    if (expect != drawn && ++wrong <= 5)
      report += "pixel (" + std::to_string(i % kD9W) + ", " + std::to_string(i / kD9W) + ") " +
                (expect ? "left clear\n" : "drawn\n");
  }
  EXPECT_GT(covered, 150);
  EXPECT_EQ(wrong, 0) << report;
}

// ---------------------------------------------------------------------------
// Batched instances

// Nine instances of a quad queued on a batched base draw the same image as
// nine draws of a base that is not batched: through the shader path in one
// draw from the instance copies of the base's block, through the
// fixed-function path one draw an instance from the CPU copy.
TEST_F(ModelD3D9Golden, NineBatchedInstancesEqualNineSingleDraws) {
  const int models[2] = {Quad(0), Quad(1)};
  ASSERT_GE(models[0], 0);
  ASSERT_GE(models[1], 0);
  ASSERT_EQ(MV1_LookupModel(models[1])->BaseData->BatchDrawEnabled, 1);
  auto drawNine = [&](int model) {
    for (int i = 0; i < 9; ++i) {
      MV1_SetPosition(model, Vector3F{float((i % 3 - 1) * 1.2), float((i / 3 - 1) * 1.2), 0});
      EXPECT_EQ(MV1_RenderModel(model), 0);
    }
  };
  int calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> single = Draw([&] { drawNine(models[0]); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 9);
  calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> batched = DrawBothPaths(models[1], [&] {
    drawNine(models[1]);
    MV1_FlushBatchedDraw();
  });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 1 + 9) << "one shader draw, then one draw an instance";
  int covered = 0, differing = 0;
  for (int i = 0; i < kD9W * kD9H; ++i) {
    covered += single[i * 4] != 0 ? 1 : 0;
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(single[i * 4 + c]) - int(batched[i * 4 + c])) > 2) {
        ++differing;
        break;
      }
  }
  EXPECT_GT(covered, 9 * 9);
  EXPECT_EQ(differing, 0);
}

// ---------------------------------------------------------------------------
// Draw state of a mesh: codes, blend, stages, outline widths

class ModelD3D9DrawState : public ModelD3D9Golden {
 protected:
  // Draws one mesh between the model draw's brackets; the draws made.
  int DrawMesh(int model, int list = -1) {
    ModelHandleData* md = MV1_LookupModel(model);
    if (!md->MatricesUpToDate) MV1_RefreshMatrices(md, 0);
    MV1_RefreshDrawMaterials(nullptr, &md->Meshes[0]);
    const int before = GraphicsSystem.drawCallCounter;
    MV1_BeginModelDraw(md);
    MV1_Backend_DrawMesh(&md->Meshes[0], list);
    MV1_EndModelDraw();
    return GraphicsSystem.drawCallCounter - before;
  }
  static ModelMesh* MeshOf(int model) {
    ModelHandleData* md = MV1_LookupModel(model);
    MV1_RefreshDrawMaterials(nullptr, &md->Meshes[0]);
    return &md->Meshes[0];
  }
  static const float* Register(int kind, int layer, int index) {
    return reinterpret_cast<const float*>(D3D9ConstTable.layers[4 * kind + layer].values + 16 * index);
  }
  // The user's shaders (two programs of the library's 2D set) in place of
  // the model set, for the shader path.
  void UseUserShaders() {
    ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase(), 1);
    int32_t vsSize = 0, psSize = 0;
    const uint8_t* vs = Graphics_D3D9_ShaderArchive_FindA("Base2DVertexShader.vso", &vsSize);
    const uint8_t* ps = Graphics_D3D9_ShaderArchive_FindA("ps_nonetex_type0_ach0.pso", &psSize);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    GraphicsSystem.userVertexShader = CreateVertexShaderFromMemory(vs, vsSize);
    GraphicsSystem.userPixelShader = CreatePixelShaderFromMemory(ps, psSize);
    ASSERT_GT(GraphicsSystem.userVertexShader, 0);
    ASSERT_GT(GraphicsSystem.userPixelShader, 0);
    ModelSystem.UseUserShader = 1;
  }
  // Buffers of the device that a list is placed in instead of its base's
  // blocks (their contents are not read by the checks); taken away by the
  // destructor, which must run before the model goes.
  struct DevicePlacement {
    ModelBaseTriangleList* list = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    D3D9ModelBlock block{};
    D3D9ListPlacement place{};
    DevicePlacement(IDirect3DDevice9* device, ModelBaseTriangleList* l) : list(l) {
      MV1_D3D9_ReleaseBaseBuffersOf(l->Container->Container->Container);  // the base's own blocks
      device->CreateVertexBuffer(static_cast<UINT>(l->VertexCount * 64), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                                 nullptr);
      device->CreateIndexBuffer(static_cast<UINT>(l->IndexCount * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                D3DPOOL_DEFAULT, &ib, nullptr);
      block = D3D9ModelBlock{vb, ib, 64};
      place = D3D9ListPlacement{&block, 0, 0, 0};
      l->BackendVertexBuffer = &place;
    }
    ~DevicePlacement() {
      list->BackendVertexBuffer = nullptr;
      Graphics_D3D9_StateCache_BindVertexBuffer(nullptr, 0);
      Graphics_D3D9_StateCache_BindIndexBuffer(nullptr);
      IDirect3DDevice9* device = static_cast<IDirect3DDevice9*>(DirectX.Device9);
      device->SetStreamSource(0, nullptr, 0, 0);
      device->SetIndices(nullptr);
      if (vb != nullptr) vb->Release();
      if (ib != nullptr) ib->Release();
    }
  };
  void TearDown() override {
    ModelSystem.UseUserShader = 0;
    GraphicsSystem.userVertexShader = GraphicsSystem.userPixelShader = 0;
    GraphicsSystem.modelMatrixDouble = 0;
    ModelD3D9Golden::TearDown();
  }
};

TEST_F(ModelD3D9DrawState, WhatAMeshDrawIssues) {
  const int toon = Cube(1, 0.2f);
  ASSERT_GE(toon, 0);
  EXPECT_EQ(DrawMesh(toon), 2) << "the mesh and its outline";
  EXPECT_EQ(D3D9State.lighting, 1) << "lighting back after the outline";
  EXPECT_EQ(DrawMesh(toon, 0), 2) << "its one list";
  EXPECT_EQ(DrawMesh(toon, 1), 0) << "a list the mesh does not have";
  ASSERT_EQ(MV1_SetMeshCategoryVisible(toon, 1, 0), 0);
  EXPECT_EQ(DrawMesh(toon), 1) << "outlines hidden";
  EXPECT_EQ(D3D9State.lighting, 0) << "a toon mesh without its outline leaves lighting off";
  ASSERT_EQ(MV1_SetMeshCategoryVisible(toon, 1, 1), 0);
  // Diffuse alpha 0.5 scaled by alpha 0: not drawn, not even the outline.
  MV1_LookupModel(toon)->Materials[0].DiffuseColor.a = 0.5f;
  ASSERT_EQ(MV1_SetMeshDiffuseColorScale(toon, 0, ColorF{1, 1, 1, 0}), 0);
  EXPECT_EQ(DrawMesh(toon), 0);
  ASSERT_EQ(MV1_SetMeshDiffuseColorScale(toon, 0, ColorF{1, 1, 1, 1}), 0);
  EXPECT_EQ(DrawMesh(toon), 2);
  const int plain = Cube(0, 0.2f);
  EXPECT_EQ(DrawMesh(plain), 1) << "an ordinary material has no outline";
}

TEST_F(ModelD3D9DrawState, ShaderCodeDigitsOfMaterials) {
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ModelMesh* mesh = MeshOf(model);
  ModelMaterial& m = *mesh->Material;
  ModelBaseMaterial& bm = *m.BaseData;
  const ModelMaterial savedM = m;
  const ModelBaseMaterial savedB = bm;
  // A base with digits the special kinds clear: specular 1, light pattern 5,
  // fog 2, tangent 1, shadow 1, pass 1; pixel light pattern 3; light set 7.
  const D3D9ModelShaderCodes start{1 + 5 * 2 + 2 * 40 + 160 + 960 + 3840, 0, 3 * 2, 7 * 2};
  struct Case {
    const char* what;
    std::function<void(ModelMaterial&, ModelBaseMaterial&)> set;
    D3D9ModelShaderCodes want;  // from the start codes
  };
  const Case cases[] = {
      {"plain", [](ModelMaterial&, ModelBaseMaterial&) {}, start},
      {"kind 3", [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 3; }, {960, 0, 3 * 230400, 0}},
      {"kind 8", [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 8; }, {960, 0, 8 * 230400, 0}},
      {"toon 1", [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 1; }, {start.vertex, 0, 6 + 1920, 14 + 161280}},
      {"toon 1, diffuse gradation 2, specular gradation 1, specular",
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 1;
         x.DiffuseGradationBlendType = 2;
         x.SpecularGradationBlendType = 1;
         x.SpecularColor = ColorF{0.5f, 0.5f, 0.5f, 1};
       },
       {start.vertex + 1, 0, 6 + 1920 + 160 + 80 + 1, 14 + 161280 + 1344 + 672 + 1}},
      {"toon 1, the same without specular",
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 1;
         x.DiffuseGradationBlendType = 2;
         x.SpecularGradationBlendType = 1;
       },
       {start.vertex, 0, 6 + 1920 + 160, 14 + 161280 + 1344}},
      {"toon 2", [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 2; }, {start.vertex, 0, 6 + 2880, 14 + 169344}},
      {"toon 2, sphere type 2",
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 2;
         x.SphereMapTexture = 0;
         x.SphereMapBlendType = 2;
       },
       {start.vertex, 0, 6 + 2880 + 320, 14 + 169344 + 2688}},
      {"toon 2, sphere type 1",
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 2;
         x.SphereMapTexture = 0;
         x.SphereMapBlendType = 1;
       },
       {start.vertex, 0, 6 + 2880 + 640, 14 + 169344 + 5376}},
      {"toon 2, diffuse gradation 2, sphere type 2",
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 2;
         x.DiffuseGradationBlendType = 2;
         x.SphereMapTexture = 0;
         x.SphereMapBlendType = 2;
       },
       {start.vertex, 0, 6 + 2880 + 160 + 320, 14 + 169344 + 1344 + 2688}},
      {"second layer of type 2",
       [](ModelMaterial& x, ModelBaseMaterial&) {
         x.DiffuseLayerCount = 2;
         x.DiffuseLayers[1].LayerValue = 2;
       },
       {start.vertex, 0, 6 + 3 * 3840, 14 + 3 * 16128}},
      {"normal map", [](ModelMaterial&, ModelBaseMaterial& b) { b.NormalLayerCount = 1; },
       {start.vertex + 160, 4, 6 + 20, 14 + 168}},
      {"specular colour", [](ModelMaterial& x, ModelBaseMaterial&) { x.SpecularColor = ColorF{0, 0, 0.01f, 1}; },
       {start.vertex + 1, 0, 6 + 1, 14 + 1}},
      {"specular map", [](ModelMaterial& x, ModelBaseMaterial&) { x.SpecularLayerCount = 1; },
       {start.vertex, 0, 6 + 40, 14 + 336}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = savedM;
    bm = savedB;
    m.SpecularColor = ColorF{0, 0, 0, 0};
    m.DiffuseGradationBlendType = m.SpecularGradationBlendType = 0;
    m.SphereMapTexture = -1;
    c.set(m, bm);
    // The start's own specular digit comes from the material.
    D3D9ModelShaderCodes codes{start.vertex - 1, start.pixelVertexIndex, start.pixel, start.pixelPixel};
    D3D9BlendDescription d{};
    int specular = -1;
    ASSERT_EQ(MV1_D3D9_SetupMeshMaterial(&codes, &d, mesh, &specular), 1);
    D3D9ModelShaderCodes want = c.want;
    if (bm.Type < 3 || bm.Type > 8) want.vertex -= 1;  // the start's specular digit
    EXPECT_EQ(codes.vertex, want.vertex);
    EXPECT_EQ(codes.pixelVertexIndex, want.pixelVertexIndex);
    EXPECT_EQ(codes.pixel, want.pixel);
    EXPECT_EQ(codes.pixelPixel, want.pixelPixel);
  }
  m = savedM;
  bm = savedB;
}

TEST_F(ModelD3D9DrawState, BlendDescriptions) {
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  struct Case {
    int mode;
    uint8_t premultiplied;
    int blend, src, dest, op;  // -1: the back end's current values stay
  };
  const Case cases[] = {
      {0, 0, 0, -1, -1, -1},
      {1, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {1, 1, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {2, 1, 1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {3, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {3, 1, 1, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {4, 0, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
      {11, 0, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
      {10, 1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {14, 0, 1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {5, 0, -1, -1, -1, -1},
      {13, 0, -1, -1, -1, -1},
      {15, 0, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    md->UsePremultipliedAlpha = c.premultiplied;
    ASSERT_EQ(MV1_SetMeshDrawBlendMode(model, 0, c.mode), 0);
    // The back end's current values.
    D3D9State.alphaBlendEnable = 1;
    D3D9State.srcBlend = D3DBLEND_DESTCOLOR;
    D3D9State.destBlend = D3DBLEND_INVDESTCOLOR;
    D3D9State.blendOp = D3DBLENDOP_MAX;
    D3D9ModelShaderCodes codes{};
    D3D9BlendDescription d{};
    int specular = 0;
    ASSERT_EQ(MV1_D3D9_SetupMeshMaterial(&codes, &d, MeshOf(model), &specular), 1);
    EXPECT_EQ(d.alphaBlendEnable, c.blend < 0 ? 1 : c.blend);
    EXPECT_EQ(d.srcBlend, c.src < 0 ? D3DBLEND_DESTCOLOR : c.src);
    EXPECT_EQ(d.destBlend, c.dest < 0 ? D3DBLEND_INVDESTCOLOR : c.dest);
    EXPECT_EQ(d.blendOp, c.op < 0 ? D3DBLENDOP_MAX : c.op);
    EXPECT_EQ(d.srcBlendAlpha, -1);
  }
}

// The stages the fixed-function cascade leaves in the state cache:
// (colour op, arg 1, arg 2, alpha op, arg 1, arg 2) a stage up to the first
// DISABLE.
struct D9StageOps {
  int colourOp, colour1, colour2, alphaOp, alpha1, alpha2;
  bool operator==(const D9StageOps& o) const {
    return colourOp == o.colourOp && colour1 == o.colour1 && colour2 == o.colour2 && alphaOp == o.alphaOp &&
           alpha1 == o.alpha1 && alpha2 == o.alpha2;
  }
};
std::ostream& operator<<(std::ostream& out, const D9StageOps& s) {
  return out << "(" << s.colourOp << " " << s.colour1 << " " << s.colour2 << " / " << s.alphaOp << " " << s.alpha1
             << " " << s.alpha2 << ")";
}
std::vector<D9StageOps> D9CachedStages() {
  std::vector<D9StageOps> out;
  for (int i = 0; i < 8; ++i) {
    const D3D9StageRecord& r = D3D9State.stages[i];
    out.push_back({r.colourOp, r.colourArg1, r.colourArg2, r.alphaOp, r.alphaArg1, r.alphaArg2});
    if (r.colourOp == D3DTOP_DISABLE) break;
  }
  return out;
}

TEST_F(ModelD3D9DrawState, FixedFunctionCascades) {
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ModelMesh* mesh = MeshOf(model);
  ModelMaterial& m = *mesh->Material;
  ModelBaseMaterial& bm = *m.BaseData;
  const ModelMaterial savedM = m;
  const ModelBaseMaterial savedB = bm;
  const int kT = D3DTA_TEXTURE, kC = D3DTA_CURRENT, kD = D3DTA_DIFFUSE, kS = D3DTA_SPECULAR, kX = D3DTA_TEMP;
  const D9StageOps first{D3DTOP_MODULATE, kT, kD, D3DTOP_MODULATE, kT, kD};
  const D9StageOps off{D3DTOP_DISABLE, kC, kC, D3DTOP_DISABLE, kC, kC};
  auto keep = [&](int op, int a, int b) { return D9StageOps{op, a, b, D3DTOP_SELECTARG1, kC, kC}; };
  struct Case {
    const char* what;
    int temp;
    std::function<void(ModelMaterial&, ModelBaseMaterial&)> set;
    std::vector<D9StageOps> want;
    int tempStage;  // the stage writing to TEMP, -1 none
  };
  const std::vector<Case> cases = {
      {"plain", 1, [](ModelMaterial&, ModelBaseMaterial&) {}, {first, off}, -1},
      {"toon 1, specular type 0, TEMP", 1, [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 1; },
       {first, keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_MODULATE, kT, kS),
        D9StageOps{D3DTOP_BLENDCURRENTALPHA, kC, kX, D3DTOP_SELECTARG1, kX, kC}, off},
       1},
      {"toon 1, specular type 1, TEMP", 1,
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 1;
         x.SpecularGradationBlendType = 1;
       },
       {first, keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_MODULATE, kT, kS),
        D9StageOps{D3DTOP_ADD, kX, kC, D3DTOP_SELECTARG1, kX, kC}, off},
       1},
      {"toon 1, specular type 0, no TEMP", 0, [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 1; },
       {first, keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), off}, -1},
      {"toon 1, specular type 1, diffuse type 2, no TEMP", 0,
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 1;
         x.SpecularGradationBlendType = 1;
         x.DiffuseGradationBlendType = 2;
       },
       {first, keep(D3DTOP_MODULATE, kT, kC), keep(D3DTOP_ADD, kT, kC), off}, -1},
      {"toon 2", 1, [](ModelMaterial&, ModelBaseMaterial& b) { b.Type = 2; },
       {first, keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_ADD, kS, kC), off}, -1},
      {"toon 2, sphere type 1", 1,
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 2;
         x.SphereMapTexture = 0;
         x.SphereMapBlendType = 1;
       },
       {first, keep(D3DTOP_ADD, kT, kC), keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_ADD, kS, kC), off}, -1},
      {"toon 2, sphere type 2", 0,
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 2;
         x.SphereMapTexture = 0;
         x.SphereMapBlendType = 2;
       },
       {first, keep(D3DTOP_MODULATE, kT, kC), keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_ADD, kS, kC), off},
       -1},
      {"toon 2, sphere type 0 left out", 0,
       [](ModelMaterial& x, ModelBaseMaterial& b) {
         b.Type = 2;
         x.SphereMapTexture = 0;
         x.SphereMapBlendType = 0;
       },
       {first, keep(D3DTOP_SELECTARG2, kT, kC), keep(D3DTOP_BLENDTEXTUREALPHA, kT, kC), keep(D3DTOP_ADD, kS, kC),
        off},
       -1},
      {"second layer 1", 1,
       [](ModelMaterial& x, ModelBaseMaterial&) {
         x.DiffuseLayerCount = 2;
         x.DiffuseLayers[1].LayerValue = 1;
       },
       {first, keep(D3DTOP_ADD, kT, kC), off}, -1},
      {"second layer 2", 1,
       [](ModelMaterial& x, ModelBaseMaterial&) {
         x.DiffuseLayerCount = 2;
         x.DiffuseLayers[1].LayerValue = 2;
       },
       {first, keep(D3DTOP_MODULATE, kT, kC), off}, -1},
      {"second layer 3", 1,
       [](ModelMaterial& x, ModelBaseMaterial&) {
         x.DiffuseLayerCount = 2;
         x.DiffuseLayers[1].LayerValue = 3;
       },
       {first, keep(D3DTOP_MODULATE2X, kT, kC), off}, -1},
  };
  ModelSystem.Initialized = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = savedM;
    bm = savedB;
    m.DiffuseLayerCount = 1;
    m.DiffuseLayers[0].Texture = -1;
    m.DiffuseLayers[1].Texture = -1;
    m.DiffuseGradationBlendType = m.SpecularGradationBlendType = 0;
    m.SphereMapTexture = -1;
    c.set(m, bm);
    D3D9Device.tempRegister = c.temp;
    D3D9ModelShaderCodes codes{};
    D3D9BlendDescription d{};
    int specular = 0;
    ASSERT_EQ(MV1_D3D9_SetupMeshMaterial(&codes, &d, mesh, &specular), 1);
    MV1_D3D9_SetupMeshTextures(MV1_LookupModel(model)->BaseData, &d, mesh, 0, &specular);
    EXPECT_EQ(d.stageCount, static_cast<int>(c.want.size()));
    EXPECT_EQ(D9CachedStages(), c.want);
    for (int i = 0; i + 1 < static_cast<int>(c.want.size()); ++i)
      EXPECT_EQ(d.stages[i].resultTemp, i == c.tempStage ? 1 : 0) << "stage " << i;
  }
  m = savedM;
  bm = savedB;
}

TEST_F(ModelD3D9DrawState, TextureFactorAndUserTextures) {
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ModelMesh* mesh = MeshOf(model);
  ASSERT_EQ(MV1_SetMeshDrawBlendParameter(model, 0, 255), 0);
  struct Case {
    float opacity;
    uint32_t alpha;
    int stages;  // of the fixed-function cascade
  };
  for (const Case& c : {Case{1.0f, 255, 2}, Case{0.5f, 127, 3}}) {
    SCOPED_TRACE(c.opacity);
    ASSERT_EQ(MV1_SetMeshOpacityRate(model, 0, c.opacity), 0);
    mesh = MeshOf(model);
    D3D9ModelShaderCodes codes{};
    D3D9BlendDescription d{};
    int specular = 0;
    ASSERT_EQ(MV1_D3D9_SetupMeshMaterial(&codes, &d, mesh, &specular), 1);
    EXPECT_EQ(d.textureFactor, c.alpha << 24 | 0xFFFFFFu);
    MV1_D3D9_SetupMeshTextures(MV1_LookupModel(model)->BaseData, &d, mesh, 0, &specular);
    EXPECT_EQ(d.stageCount, c.stages);
    if (c.stages == 3) {
      EXPECT_EQ(D3D9State.stages[1].alphaOp, D3DTOP_MODULATE);
      EXPECT_EQ(D3D9State.stages[1].alphaArg2, D3DTA_TFACTOR);
    }
  }
  // Shader mode: eleven stages, thirteen with a user texture on stage 12.
  D3D9BlendDescription d{};
  int specular = 0;
  MV1_D3D9_SetupMeshTextures(MV1_LookupModel(model)->BaseData, &d, mesh, 1, &specular);
  EXPECT_EQ(d.stageCount, 11);
  ModelSystem.UseUserShader = 1;
  GraphicsSystem.shaderTextures[12] = ModelSystem.FallbackTextureHandle;
  MV1_D3D9_SetupMeshTextures(MV1_LookupModel(model)->BaseData, &d, mesh, 1, &specular);
  EXPECT_EQ(d.stageCount, 13);
  EXPECT_EQ(static_cast<int>(d.stages[12].texture), ModelSystem.FallbackTextureHandle);
  GraphicsSystem.shaderTextures[12] = 0;
  ModelSystem.UseUserShader = 0;
}

// A strip whose first four segments are four-bone and whose others weigh
// every bone: one mesh, a four-bone list and a free-bone list.
double D9MixedWeight(const StripRig& s, int column, int bone) {
  return column <= 4 ? FourBoneWeight(s, column, bone) : EveryBoneWeight(s, column, bone);
}

// The four-bone list in buffers of the device takes the shader path, the
// free-bone list the fixed-function path: the textures are set for shaders
// (the texture transform rows at register 88), then again for the
// fixed-function stages, and the free-bone list draws as on the CPU.
TEST_F(ModelD3D9DrawState, MixedListsSetTheirTexturesForEachPath) {
  UseUserShaders();
  StripRig rig{9};
  ReadModel rm;
  ReadModel_Init(&rm);
  std::vector<V3> positions;
  std::vector<int> quads;
  BuildStrip(&rm, rig, D9MixedWeight, ModelD3D9Golden::Mesh, &positions, &quads);
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelBaseHandleData* b = MV1_LookupModel(model)->BaseData;
  ASSERT_EQ(b->TriangleListCount, 2);
  ASSERT_EQ(b->Meshes[0].TriangleListCount, 2);
  ModelBaseTriangleList* lists = b->Meshes[0].TriangleLists;
  ASSERT_EQ(lists[0].VertexType, 1);
  ASSERT_EQ(lists[1].VertexType, 3);
  DevicePlacement placed(graphics_.Device(), &lists[0]);
  // Marks: transform rows that no set-up writes, and an ADD on stage 0
  // that only the fixed-function set-up replaces.
  const float rows[2][4] = {{7, 7, 7, 7}, {7, 7, 7, 7}};
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 2, 88, rows, 2, 1);
  D3D9BlendDescription add{};
  add.alphaFunc = D3DCMP_ALWAYS;
  add.textureFactor = 0xFFFFFFFFu;
  add.srcBlend = add.destBlend = add.blendOp = add.srcBlendAlpha = add.destBlendAlpha = add.blendOpAlpha = -1;
  add.stageCount = 1;
  add.stages[0] = D3D9StageRecord{0, 0, -1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_DIFFUSE,
                                  D3DTOP_ADD};
  Graphics_D3D9_StateCache_ApplyUserBlend(&add, 0, 0, 0);
  ASSERT_EQ(D3D9State.stages[0].colourOp, D3DTOP_ADD);
  int draws = 0;
  const std::vector<uint8_t> got = Draw([&] { draws = DrawMesh(model); });
  EXPECT_EQ(draws, 2) << "one draw a list";
  EXPECT_FLOAT_EQ(Register(0, 2, 88)[0], 1.0f) << "set for shaders";
  EXPECT_FLOAT_EQ(Register(0, 2, 89)[1], 1.0f) << "set for shaders";
  EXPECT_EQ(D3D9State.stages[0].colourOp, D3DTOP_MODULATE) << "then for the fixed-function path";
  EXPECT_EQ(D3D9State.stages[0].alphaOp, D3DTOP_MODULATE);
  EXPECT_EQ(D3D9State.vertexShader, nullptr);
  EXPECT_EQ(D3D9State.pixelShader, nullptr);
  // The free-bone segments (4 to 8) at rest, lit flat; the pixels of the
  // shader-drawn segments are not judged.
  const V3 colour = D9Lit({0, 0, -1}), kShaderDrawn{-1, -1, -1};
  std::vector<ScreenTriangle> triangles;
  for (int c = 0; c < rig.bones; ++c) {
    const int* q = &quads[c * 4];
    const V3 s[4] = {D9Screen(positions[q[0]]), D9Screen(positions[q[1]]), D9Screen(positions[q[2]]),
                     D9Screen(positions[q[3]])};
    const V3 fill = c < 4 ? kShaderDrawn : colour;
    triangles.push_back({s[0], s[1], s[2], fill});
    triangles.push_back({s[0], s[2], s[3], fill});
  }
  Reference want = D9Render(triangles, kD9Clear);
  int judged = 0;
  for (int i = 0; i < kD9W * kD9H; ++i) {
    if (want.colour[i] == kShaderDrawn) want.judged[i] = 0;
    judged += want.colour[i] == colour && want.judged[i];
  }
  EXPECT_GT(judged, 50);
  std::string report;
  EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
  MV1_DeleteModel(model);
}

TEST_F(ModelD3D9DrawState, OutlineWidthsOnScreen) {
  // The cube's frame sits 10 in front of the eye: w units span
  // w x kFocal / 10 x kD9W / 2 pixels.
  const double pixelsPerUnit = kFocal / 10 * kD9W / 2;
  struct Case {
    const char* what;
    double pixels;
    float minimum;
    double factor;
  };
  const Case cases[] = {
      {"0.2 pixels widened to the minimum 1.125", 0.2, 1.125f, 5.625},
      {"2 pixels kept", 2.0, 1.125f, 1.0},
      {"minimum 0 counts as 1.125", 0.5, 0.0f, 2.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double width = c.pixels / pixelsPerUnit;
    const int model = Cube(1, float(width), c.minimum);
    ASSERT_GE(model, 0);
    EXPECT_EQ(DrawMesh(model), 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(Register(0, 2, 42)[k], width * c.factor, width * c.factor * 1e-4);
    MV1_DeleteModel(model);
  }
}

// The shader path of a batched base, with the user's shaders in place of the
// model set: a placement in buffers of the device, 25 pending instances and
// 10 instances a draw make draws of 10, 10 and 5, each with its instances'
// rows from register 94.
TEST_F(ModelD3D9DrawState, BatchedShaderDrawsInRuns) {
  ASSERT_EQ(GraphicsSystem.shaderSupport, 1);
  UseUserShaders();

  const int model = Quad(1);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ModelBaseHandleData* b = md->BaseData;
  ASSERT_EQ(b->BatchDrawEnabled, 1);
  ASSERT_GE(b->BatchDrawMaxCount, 25);
  b->BatchDrawMaxCount = 25;
  ModelBaseTriangleList& list = b->TriangleLists[0];
  list.BatchDrawCount = 10;

  DevicePlacement placed(graphics_.Device(), &list);

  const int calls = GraphicsSystem.drawCallCounter;
  for (int i = 0; i < 25; ++i) {
    MV1_SetPosition(model, Vector3F{float(i), 0, 0});
    EXPECT_EQ(MV1_RenderModel(model), 0);
  }
  MV1_FlushBatchedDraw();
  Graphics_D3D9_FlushQueuedDraws();
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 3) << "10, 10 and 5";
  // The last run's five world matrices: instances 20 to 24, moved by their x.
  for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(Register(0, 0, 94 + 3 * k)[3], float(20 + k)) << k;

}

// With the user-shader setting on and only a user pixel shader, the library
// still binds its own vertex program for the list's codes and no pixel
// program of its own: the user's program (the lit colour, opaque) draws the
// cube as the lighting equations give it.
TEST_F(ModelD3D9DrawState, AUserPixelShaderAlone) {
  static int32_t decoded = 0;
  static int64_t decodedSize = 0;
  int64_t size = 0;
  uint8_t* image = ShaderArchive_Unpack(KvShaderPack_D3D9Test, &decoded, &decodedSize, false, &size);
  ASSERT_NE(image, nullptr);
  ArchiveReader reader;
  Archive_Prepare(&reader);
  ASSERT_EQ(Archive_OpenImage(&reader, image, static_cast<int32_t>(size), 0, 0, nullptr, nullptr), 0);
  uint32_t offset = 0, bytes = 0;
  ASSERT_EQ(Archive_GetEntryLocation(&reader, KV_ENCODING_ASCII, "modelcolour.pso", &offset, &bytes), 0);
  GraphicsSystem.userPixelShader =
      CreatePixelShaderFromMemory(Archive_GetMemoryImage(&reader) + offset, static_cast<int>(bytes));
  Archive_Close(&reader);
  KV_FREE(image);
  ASSERT_GT(GraphicsSystem.userPixelShader, 0);
  GraphicsSystem.userVertexShader = 0;
  ModelSystem.UseUserShader = 1;

  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
  const std::vector<V3> corners = CubeCorners();
  const std::vector<V3> normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  Mesh(&rm, frame, corners, normals, kD9CubeQuads, 4);
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  const M4 world = AsFloat(Mul(RotationY(0.6), RotationX(0.45)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  int vertexSlot = -1;
  for (int i = 0; i < KV_D3D9_MODEL_SLOTS; ++i) {
    EXPECT_NE(static_cast<void*>(D3D9Shaders.objectsModel[i]), static_cast<void*>(D3D9State.pixelShader)) << i;
    if (D3D9Shaders.objectsModel[i] != nullptr &&
        static_cast<void*>(D3D9Shaders.objectsModel[i]) == static_cast<void*>(D3D9State.vertexShader))
      vertexSlot = i;
  }
  EXPECT_GE(vertexSlot, 0) << "the model set's vertex program";
  EXPECT_LT(vertexSlot, 3840) << "lit per vertex";
  EXPECT_NE(D3D9State.pixelShader, nullptr);
  std::vector<ScreenTriangle> triangles;
  for (int f = 0; f < 6; ++f) {
    V3 sc[4];
    for (int c = 0; c < 4; ++c) sc[c] = D9Screen(Point(corners[kD9CubeQuads[f * 4 + c]], world));
    const V3 n = Direction(normals[f], world);
    if (Dot(n, Add(V3{0, 0, -10}, Scale(Point(normals[f], world), -1.0))) <= 0) continue;
    triangles.push_back({sc[0], sc[1], sc[2], D9Lit(n)});
    triangles.push_back({sc[0], sc[2], sc[3], D9Lit(n)});
  }
  const Reference want = D9Render(triangles, kD9Clear);
  EXPECT_GT(D9Covered(want, kD9Clear), 200);
  std::string report;
  EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
}

// In double precision without a shadow map, a shader draw takes the world
// matrix with the view folded in (on the CPU, in double) and draws with the
// identity view, which it puts back afterwards.
TEST_F(ModelD3D9DrawState, DoublePrecisionShaderDrawFoldsTheView) {
  UseUserShaders();
  GraphicsSystem.modelMatrixDouble = 1;
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ModelBaseTriangleList& list = MV1_LookupModel(model)->BaseData->TriangleLists[0];
  DevicePlacement placed(graphics_.Device(), &list);
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{1e5f, 2, 3}), 0);
  EXPECT_EQ(DrawMesh(model), 1);
  // The eye at (0, 0, -10): the view moves by +10 in z; the view itself is
  // the camera's again after the draw.
  EXPECT_FLOAT_EQ(Register(0, 0, 94)[3], 1e5f);
  EXPECT_FLOAT_EQ(Register(0, 0, 95)[3], 2.0f);
  EXPECT_FLOAT_EQ(Register(0, 0, 96)[3], 13.0f);
  EXPECT_EQ(std::memcmp(&D3D9State.view, &GraphicsSystem.viewF, sizeof(D3DMATRIX)), 0);
}

// ---------------------------------------------------------------------------
// Instance limits

TEST(ModelD3D9Limits, InstancesPerDraw) {
  struct Case {
    const char* what;
    int kind, vertices, indices, outline, bones;
    int want;
  };
  const Case cases[] = {
      {"rigid: 54 matrices", 0, 24, 36, 0, 0, 54},
      {"four-bone with 20 bones", 1, 100, 300, 300, 20, 2},
      {"by vertices", 1, 30000, 60, 0, 1, 2},
      {"by indices and outline indices", 2, 40, 20000, 12000, 2, 2},
      {"no vertices: not drawn", 0, 0, 36, 0, 0, 0},
      {"no indices: not drawn", 1, 24, 0, 0, 4, 0},
      {"skinned without bones: not drawn", 1, 24, 36, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelBaseTriangleList list{};
    list.VertexType = static_cast<uint16_t>(c.kind);
    list.VertexCount = c.vertices;
    list.IndexCount = static_cast<uint16_t>(c.indices);
    list.OutlineIndexCount = static_cast<uint16_t>(c.outline);
    list.UseBoneCount = c.bones;
    list.BatchDrawCount = -7;
    ModelBaseHandleData base{};
    base.TriangleListCount = 1;
    base.TriangleLists = &list;
    base.BatchMinVertexCount = c.vertices;
    base.BatchMinIndexCount = c.indices + c.outline;
    base.BatchMinBoneCount = c.kind == 0 ? 1 : c.bones;
    MV1_D3D9_SetupBatchDrawLimits(&base);
    EXPECT_EQ(list.BatchDrawCount, c.want);
    EXPECT_EQ(base.BatchDrawMaxCount, c.want);
  }
  // Free-bone lists are never batched but keep room for one copy.
  ModelBaseTriangleList free{};
  free.VertexType = 3;
  free.VertexCount = 10;
  free.IndexCount = 30;
  free.BatchDrawCount = -7;
  ModelBaseHandleData base{};
  base.TriangleListCount = 1;
  base.TriangleLists = &free;
  MV1_D3D9_SetupBatchDrawLimits(&base);
  EXPECT_EQ(free.BatchDrawCount, 1);
  free.BatchDrawCount = 3;
  MV1_D3D9_SetupBatchDrawLimits(&base);
  EXPECT_EQ(free.BatchDrawCount, 3);
}

}  // namespace
