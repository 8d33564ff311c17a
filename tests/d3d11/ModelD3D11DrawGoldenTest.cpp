// Models drawn on the headless Direct3D 11 device and read back, against a
// reference computed here: the test skins the vertices itself, projects
// them through the camera it set, decides coverage of each pixel centre with
// the top-left rule and lights in double. Coverage must match exactly
// (centres within 1/256 pixel of an edge are not judged), colours within 2.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "../model/ModelDrawReference.h"
#include "KvBaseFunction.h"
#include "KvD3D11Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D11.h"
#include "KvModelLoaderPmx.h"
#include "KvModelReadModel.h"

namespace {

constexpr int kW = 48, kH = 48;
using namespace modeldrawref;

V3 ToScreen(V3 world) { return modeldrawref::ToScreen(world, kW, kH); }
Reference Render(const std::vector<ScreenTriangle>& t, V3 clear) { return modeldrawref::Render(t, clear, kW, kH); }

int Q(double v) { return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); }

// Compares the read-back pixels with the reference; the number of judged
// pixels that differ, with the first few described.
int Differences(const std::vector<uint8_t>& got, const Reference& want, std::string* report) {
  int bad = 0;
  for (int i = 0; i < kW * kH; ++i) {
    if (!want.judged[i]) continue;
    for (int c = 0; c < 3; ++c) {
      const int expected = Q(want.colour[i][c]);
      if (std::abs(int(got[i * 4 + c]) - expected) > 2) {
        if (++bad <= 5)
          *report += "pixel (" + std::to_string(i % kW) + ", " + std::to_string(i / kW) + ") channel " +
                     std::to_string(c) + ": " + std::to_string(got[i * 4 + c]) + " want " + std::to_string(expected) +
                     "\n";
        break;
      }
    }
  }
  if (bad > 0 && std::getenv("KV_GOLDEN_DUMP") != nullptr) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int i = y * kW + x;
        const bool g = got[i * 4] > 0, w = Q(want.colour[i][0]) > 0;
        *report += g && w ? '#' : g ? 'g' : w ? 'w' : '.';
      }
      *report += '\n';
    }
  }
  return bad;
}

int Covered(const Reference& r, V3 clear) {
  int n = 0;
  for (int i = 0; i < kW * kH; ++i) n += r.colour[i] != clear ? 1 : 0;
  return n;
}

// The scene's light and material.
const V3 kLightDirection = Norm({0.3, -0.4, 1.0});
const LightColor kLightDiffuse{0.8f, 0.7f, 0.6f, 1.0f};
const LightColor kLightAmbient{0.1f, 0.15f, 0.2f, 1.0f};
const LightColor kGlobalAmbient{0.2f, 0.2f, 0.2f, 1.0f};
const ColorF kDiffuse{0.9f, 0.5f, 0.3f, 1.0f};
const ColorF kAmbient{0.5f, 0.6f, 0.7f, 1.0f};
const ColorF kEmissive{0.05f, 0.1f, 0.0f, 0.0f};

// Fixed-function lighting of a white-textured material without specular at
// world normal n under a directional light along `light` (the scene's
// unless given).
V3 LitBy(V3 n, V3 light) {
  const double nl = std::max(0.0, Dot(Norm(n), Scale(Norm(light), -1.0)));
  V3 out;
  const float* ld = &kLightDiffuse.r;
  const float* la = &kLightAmbient.r;
  const float* ga = &kGlobalAmbient.r;
  const float* md = &kDiffuse.r;
  const float* ma = &kAmbient.r;
  const float* me = &kEmissive.r;
  for (int c = 0; c < 3; ++c) {
    const double ambient = double(ga[c]) * ma[c] + me[c] + double(ma[c]) * la[c];
    out[c] = std::min(1.0, std::max(0.0, ambient + double(ld[c]) * nl * md[c]));
  }
  return out;
}
V3 Lit(V3 n) { return LitBy(n, kLightDirection); }

const V3 kClear{0.0, 0.0, 0.25};

// A cube of flat faces (one normal a face) posed by `world`: its faces that
// face the eye, each in the colour `colourOf` gives its unit world normal,
// against the image.
void ExpectFlatCube(const std::vector<uint8_t>& got, const M4& world, const std::vector<V3>& normals,
                    const std::function<V3(V3)>& colourOf) {
  const Reference want = Render(FlatCubeFaces(world, normals, colourOf, ToScreen), kClear);
  EXPECT_GT(Covered(want, kClear), 200);
  std::string report;
  EXPECT_EQ(Differences(got, want, &report), 0) << report;
}

class ModelD3D11Golden : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSineTable();  // the model core's rotations read it
    const char* failed = graphics_.Start(kW, kH);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(Graphics_D3D11_BrightnessVolume_Create(), 0);
    ASSERT_EQ(MV1_InitializeModelSystem(), 0);
    ASSERT_EQ(ModelSystem.Initialized, 1);
    ASSERT_EQ(Graphics_D3D11_InitModelShaders(), 0);
    ASSERT_EQ(SetCameraLookAt(Vector3F{0, 0, -10}, Vector3F{0, 0, 0}, Vector3F{0, 1, 0}), 0);
    const Matrix4F projection = ToF(Projection());
    ASSERT_EQ(SetCameraProjectionMatrix(&projection), 0);
    EnableLighting(1);
    SetDefaultLightToDirectional(Vector3F{float(kLightDirection[0]), float(kLightDirection[1]),
                                          float(kLightDirection[2])});
    SetDefaultLightDiffuse(kLightDiffuse);
    SetDefaultLightSpecular(LightColor{0, 0, 0, 0});
    SetDefaultLightAmbient(kLightAmbient);
    SetGlobalAmbient(kGlobalAmbient);
  }
  void TearDown() override {
    MV1_TerminateModelSystem();
    Graphics_D3D11_BrightnessVolume_Release();
    Graphics_D3D11_InputLayout_Model_Release();
    graphics_.Stop();
  }

  // Clears colour and depth, draws, reads back.
  std::vector<uint8_t> Draw(const std::function<void()>& draw) {
    graphics_.Clear(0, 0, Q(kClear[2]), 255);
    if (D3D11Backend.depthView != nullptr)
      graphics_.Device().context->ClearDepthStencilView(D3D11Backend.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    draw();
    return graphics_.Read();
  }


 public:
  // A ReadModel material with the scene's colours, no specular.
  static ReadModelMaterial* Material(ReadModel* rm, int doubleSided) {
    ReadModelMaterial* m = ReadModel_NewMaterial(rm, "M");
    m->Diffuse = kDiffuse;
    m->Ambient = kAmbient;
    m->Specular = ColorF{0, 0, 0, 0};
    m->Emissive = kEmissive;
    m->Power = 10;
    m->DoubleSided = doubleSided;
    return m;
  }
  // A mesh of the frame: positions, one normal a face, faces of n corners.
  static ReadModelMesh* Mesh(ReadModel* rm, ReadModelFrame* frame, const std::vector<V3>& positions,
                             const std::vector<V3>& faceNormals, const std::vector<int>& corners, int n) {
    ReadModelMesh* mesh = MeshGeometry(rm, frame, positions, faceNormals, corners, n);
    if (mesh == nullptr) return nullptr;
    mesh->Materials[mesh->MaterialCount++] = Material(rm, 0);
    mesh->Materials[0]->DoubleSided = 1;
    return mesh;
  }

 protected:
  // Converts the ReadModel and makes a model of it; the model handle or -1.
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

  graphicstest::LogScope log_;
  kvtest::D3D11HeadlessGraphics graphics_;
};

const std::vector<int>& kCubeQuads = CubeQuads();

// ---------------------------------------------------------------------------
// A rigid lit cube

TEST_F(ModelD3D11Golden, RigidLitCube) {
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
  const std::vector<V3> corners = CubeCorners();
  const std::vector<V3> normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  const std::vector<int>& quads = kCubeQuads;
  Mesh(&rm, frame, corners, normals, quads, 4);
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_NE(md, nullptr);
  ASSERT_EQ(md->BaseData->TriangleListCount, 1);
  EXPECT_EQ(md->BaseData->TriangleLists[0].VertexType, 0);
  const M4 world = AsFloat(Mul(Mul(RotationY(0.6), RotationX(0.45)), Translation(0.1, -0.2, 0.5)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const int calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 1);

  std::vector<ScreenTriangle> triangles;
  for (int f = 0; f < 6; ++f) {
    V3 s[4];
    for (int c = 0; c < 4; ++c) s[c] = ToScreen(Point(corners[quads[f * 4 + c]], world));
    // The cube is closed and convex: the faces turned to the eye are all that shows.
    const V3 n = Direction(normals[f], world);
    const V3 centre = Point(Scale(normals[f], 1.0), world);
    if (Dot(n, Add(V3{0, 0, -10}, Scale(centre, -1.0))) <= 0) continue;
    const V3 colour = Lit(n);
    triangles.push_back({s[0], s[1], s[2], colour});
    triangles.push_back({s[0], s[2], s[3], colour});
  }
  const Reference want = Render(triangles, kClear);
  EXPECT_GT(Covered(want, kClear), 200);
  std::string report;
  EXPECT_EQ(Differences(got, want, &report), 0) << report;
}

// A cube stretched by its model's scale: each face lit as the lighting
// equation lights its true normal (through the inverse transpose of the
// model's matrix).
TEST_F(ModelD3D11Golden, StretchedCubesLightTheirFacesByTheirTrueNormals) {
  for (const Stretch& k : Stretches()) {
    SCOPED_TRACE(k.what);
    ReadModel rm;
    ReadModel_Init(&rm);
    ASSERT_NE(StretchedCubeMesh(&rm, k, ModelD3D11Golden::Mesh), nullptr);
    const int model = MakeModel(&rm);
    ASSERT_GE(model, 0);
    double off = 0;
    const M4 held = PoseStretched(model, k, &off);
    EXPECT_LT(off, 1e-4) << "the model's matrix";
    SetDefaultLightToDirectional(Vector3F{float(k.light[0]), float(k.light[1]), float(k.light[2])});
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
    ExpectFlatCube(got, Mul(StretchInMesh(k), held), CubeFaceNormals(),
                   [&](V3 n) { return LitBy(n, k.light); });
    MV1_DeleteModel(model);
  }
}

// Without a light the lighting equation leaves ambient and emissive; with
// lighting off a model shows its current material's diffuse times its
// colour scale.
TEST_F(ModelD3D11Golden, NoLightAndLightingOffShowTheCurrentMaterial) {
  struct Case {
    const char* what;
    bool lighting;
    ColorF ambient, emissive, diffuse, scale;
    V3 want;
  };
  const ColorF none{0, 0, 0, 0}, file = kDiffuse, one{1, 1, 1, 1};
  const Case cases[] = {
      // global ambient (0.2, 0.3, 0.4) x material ambient (+ emissive)
      {"no light: ambient", true, {0.5f, 0.7f, 0.9f, 0}, none, file, one, {0.1, 0.21, 0.36}},
      {"no light: ambient and emissive", true, {0.5f, 0.7f, 0.9f, 0}, {0.1f, 0.2f, 0, 0}, file, one,
       {0.2, 0.41, 0.36}},
      // material diffuse x diffuse scale
      {"lighting off: diffuse scale", false, kAmbient, none, file, {0.5f, 1, 1, 1}, {0.45, 0.5, 0.3}},
      {"lighting off: current material", false, kAmbient, none, {0.2f, 0.9f, 0.5f, 1}, one, {0.2, 0.9, 0.5}},
  };
  SetGlobalAmbient(LightColor{0.2f, 0.3f, 0.4f, 1});
  SetDefaultLightEnabled(0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
    Mesh(&rm, frame, CubeCorners(), CubeFaceNormals(), kCubeQuads, 4);
    const int model = MakeModel(&rm);
    ASSERT_GE(model, 0);
    ASSERT_EQ(MV1_SetRotationXYZ(model, Vector3F{0.5f, 0.6f, 0}), 0);
    ASSERT_EQ(MV1_SetMaterialAmbientColor(model, 0, k.ambient), 0);
    ASSERT_EQ(MV1_SetMaterialEmissiveColor(model, 0, k.emissive), 0);
    ASSERT_EQ(MV1_SetMaterialDiffuseColor(model, 0, k.diffuse), 0);
    ASSERT_EQ(MV1_SetDiffuseColorScale(model, k.scale), 0);
    EnableLighting(k.lighting ? 1 : 0);
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
    ExpectFlatCube(got, AsFloat(Mul(RotationX(0.5), RotationY(0.6))), CubeFaceNormals(), [&](V3) { return k.want; });
    MV1_DeleteModel(model);
  }
}

// ---------------------------------------------------------------------------
// Skinned strips posed by turning their bones

TEST_F(ModelD3D11Golden, SkinnedStripsOnTheGpuAndOnTheCpu) {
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
    BuildStrip(&rm, rig, k.weight, ModelD3D11Golden::Mesh, &positions, &quads);
    const int model = MakeModel(&rm);
    ASSERT_GE(model, 0);
    ModelHandleData* md = MV1_LookupModel(model);
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(md->BaseData->TriangleListCount, 1);
    EXPECT_EQ(md->BaseData->TriangleLists[0].VertexType, k.kind);

    // Pose: each bone turns by the angle about z at its own origin.
    std::vector<M4> worlds;
    M4 above = Identity();
    for (int b = 0; b < k.bones; ++b) {
      const M4 local = AsFloat(Mul(RotationZ(k.angle), Translation(b == 0 ? rig.x0 : rig.Segment(), 0, 0)));
      const int frame = 1 + b;
      ASSERT_EQ(std::string(md->BaseData->Frames[frame].NameA), "B" + std::to_string(b));
      ASSERT_EQ(MV1_SetFrameUserLocalMatrix(model, frame, ToF(local)), 0);
      above = Mul(local, above);
      worlds.push_back(above);
    }
    ASSERT_EQ(MV1_SetMatrix(model, ToF(k.world)), 0);
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });

    std::vector<V3> skinned;
    for (int p = 0; p < int(positions.size()); ++p) {
      V3 out{0, 0, 0};
      for (int b = 0; b < k.bones; ++b) {
        const double w = k.weight(rig, p / 2, b);
        if (w > 0) out = Add(out, Scale(Point(positions[p], Mul(Translation(-rig.Column(b), 0, 0), worlds[b])), w));
      }
      skinned.push_back(ToScreen(Point(out, k.world)));
    }
    const V3 colour = Lit(NormalDirection({0, 0, -1}, k.world));
    std::vector<ScreenTriangle> triangles;
    for (int c = 0; c < k.bones; ++c) {
      const int* q = &quads[c * 4];
      triangles.push_back({skinned[q[0]], skinned[q[1]], skinned[q[2]], colour});
      triangles.push_back({skinned[q[0]], skinned[q[2]], skinned[q[3]], colour});
    }
    const Reference want = Render(triangles, kClear);
    EXPECT_GT(Covered(want, kClear), 100);
    std::string report;
    EXPECT_EQ(Differences(got, want, &report), 0) << report;
    MV1_DeleteModel(model);
  }
}

// ---------------------------------------------------------------------------
// A toon material with its outline

// The cube with one averaged normal a corner: the outline pass pushes every
// corner out along it and draws the back faces of that larger cube in the
// outline colour, around the cube itself.
TEST_F(ModelD3D11Golden, ToonMaterialWithItsOutline) {
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
  const std::vector<V3> corners = CubeCorners(), normals = CubeCornerNormals();
  const std::vector<int>& quads = kCubeQuads;
  ReadModelMesh* mesh = Mesh(&rm, frame, corners, normals, quads, 4);
  const double width = 0.3;
  const ColorF outline{0.1f, 0.9f, 0.2f, 1.0f};
  ReadModelMaterial* m = mesh->Materials[0];
  m->Type = 1;
  m->DoubleSided = 0;
  m->OutlineWidth = float(width);
  m->OutlineDotWidth = 0;
  m->OutlineColor = outline;
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_NE(md, nullptr);
  ASSERT_EQ(md->Materials[0].BaseData->Type, 1);
  ASSERT_GT(md->BaseData->TriangleLists[0].OutlineIndexCount, 0);
  const M4 world = AsFloat(Mul(RotationY(0.5), RotationX(0.4)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  // The width spans more than the smallest outline (1.125 pixels) at the
  // frame's origin, so it is drawn as it is.
  ASSERT_GT(width * kFocal / 10 * kW / 2, 1.125);
  const int calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 2) << "the mesh and its outline";

  // Reference: the larger cube's faces turned away from the eye in the
  // outline colour, the cube's faces turned to it in front (any colour).
  const V3 kAny{-1, -1, -1};
  std::vector<ScreenTriangle> triangles;
  const V3 eye{0, 0, -10};
  for (int f = 0; f < 6; ++f) {
    V3 inner[4], outer[4];
    V3 centre{0, 0, 0};
    for (int c = 0; c < 4; ++c) {
      const int k = quads[f * 4 + c];
      inner[c] = ToScreen(Point(corners[k], world));
      outer[c] = ToScreen(Point(Add(corners[k], Scale(normals[k], width)), world));
      centre = Add(centre, Scale(Point(corners[k], world), 0.25));
    }
    V3 n{0, 0, 0};
    n[f / 2] = f % 2 ? 1 : -1;
    const bool facing = Dot(Direction(n, world), Add(eye, Scale(centre, -1.0))) > 0;
    if (facing) {
      triangles.push_back({inner[0], inner[1], inner[2], kAny});
      triangles.push_back({inner[0], inner[2], inner[3], kAny});
    } else {
      const V3 colour{outline.r, outline.g, outline.b};
      // Behind every face of the cube itself.
      for (V3* o : {&outer[0], &outer[1], &outer[2], &outer[3]}) (*o)[2] += 1;
      triangles.push_back({outer[0], outer[1], outer[2], colour});
      triangles.push_back({outer[0], outer[2], outer[3], colour});
    }
  }
  Reference want = Render(triangles, kClear);
  int ring = 0, body = 0;
  for (int i = 0; i < kW * kH; ++i) {
    if (want.colour[i] == kAny) {
      // The toon shading itself is the shader pack's; here only that it covers.
      want.judged[i] = 0;
      EXPECT_FALSE(got[i * 4] == 0 && got[i * 4 + 1] == 0 && got[i * 4 + 2] == Q(kClear[2]))
          << "cube pixel " << i % kW << ", " << i / kW << " left clear";
      ++body;
    } else if (want.colour[i] != kClear) {
      ++ring;
    }
  }
  EXPECT_GT(ring, 40);
  EXPECT_GT(body, 150);
  std::string report;
  EXPECT_EQ(Differences(got, want, &report), 0) << report;
}

// ---------------------------------------------------------------------------
// A shaped mesh

// A quad whose shape moves its right edge 2 to the right: at rate 0.5 it is
// drawn one unit wider.
TEST_F(ModelD3D11Golden, ShapedMeshAtHalfRate) {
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
  // The normal offsets tilt the normals, which the draw must not follow.
  shape->Vertices[0] = {2, {2, 0, 0}, {5, 0, 0}};
  shape->Vertices[1] = {3, {2, 0, 0}, {5, 0, 0}};
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetShapeRate(model, 0, 0.5f, 0), 0);
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });

  std::vector<V3> s;
  for (const V3& p : positions) s.push_back(ToScreen(p[0] > 0 ? Add(p, {1, 0, 0}) : p));
  const V3 colour = Lit({0, 0, -1});
  const Reference want = Render({{s[0], s[1], s[2], colour}, {s[0], s[2], s[3], colour}}, kClear);
  std::string report;
  EXPECT_EQ(Differences(got, want, &report), 0) << report;

  // Shapes off: back to the base quad.
  ASSERT_EQ(MV1_SetUseShapes(model, 0), 0);
  const std::vector<uint8_t> plain = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  std::vector<V3> b;
  for (const V3& p : positions) b.push_back(ToScreen(p));
  const Reference base = Render({{b[0], b[1], b[2], colour}, {b[0], b[2], b[3], colour}}, kClear);
  report.clear();
  EXPECT_EQ(Differences(plain, base, &report), 0) << report;
}

// ---------------------------------------------------------------------------
// Batched instances

// Nine instances of a small quad, batched (the instance cap of the list is
// below nine, so it takes more than one run), draw the same image as nine
// draws of a model whose base is not batched.
TEST_F(ModelD3D11Golden, NineBatchedInstancesEqualNineSingleDraws) {
  int models[2] = {-1, -1};
  for (int batched = 0; batched < 2; ++batched) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
    Mesh(&rm, frame, {{-0.3, -0.3, 0}, {-0.3, 0.3, 0}, {0.3, 0.3, 0}, {0.3, -0.3, 0}}, {{0, 0, -1}}, {0, 1, 2, 3}, 4);
    ModelLoadSettings settings{};
    settings.SmoothingAngle = 0.5f;
    settings.MaxBonesPerList = 54;
    settings.PhysicsMode = 1;
    settings.BatchDraw = batched;
    const int base = ReadModel_ConvertToModelBase(&settings, &rm, nullptr, nullptr, 0);
    ReadModel_Release(&rm);
    ASSERT_GE(base, 0);
    ASSERT_EQ(MV1_Backend_CreateBaseVertexBuffers(base, 1, 0), 0);
    models[batched] = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    ASSERT_EQ(MV1MakeModel(models[batched], base, 0), 0);
  }
  ModelBaseHandleData* batchedBase = MV1_LookupModel(models[1])->BaseData;
  ASSERT_EQ(batchedBase->BatchDrawEnabled, 1);
  // Cap the list below nine so that the nine instances take runs of 4, 4, 1.
  batchedBase->TriangleLists[0].BatchDrawCount = 4;
  batchedBase->BatchDrawMaxCount = 9;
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
  const std::vector<uint8_t> batched = Draw([&] {
    drawNine(models[1]);
    MV1_FlushBatchedDraw();
  });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 3) << "runs of 4, 4 and 1";
  int covered = 0, differing = 0;
  for (int i = 0; i < kW * kH; ++i) {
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
// Draw state of a mesh: materials, texture slots, outline widths, matrices

class ModelD3D11DrawState : public ModelD3D11Golden {
 protected:
  // A cube (smooth corner normals) of material type `kind` at the origin.
  int Cube(int kind, float outlineWidth = 0.0f, float outlineMinimum = 0.0f) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
    ReadModelMesh* mesh = Mesh(&rm, frame, CubeCorners(), CubeCornerNormals(), kCubeQuads, 4);
    ReadModelMaterial* m = mesh->Materials[0];
    m->Type = kind;
    m->OutlineWidth = outlineWidth;
    m->OutlineDotWidth = outlineMinimum;
    return MakeModel(&rm);
  }
  // Draws one mesh (list index as given) between the model draw's brackets;
  // the number of indexed draws made.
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
  static float* Floats(int buffer) { return Graphics_D3D11_ConstBuffer_LibraryFloats(buffer); }
};

TEST_F(ModelD3D11DrawState, WhatAMeshDrawIssues) {
  const int toon = Cube(1, 0.2f);
  ASSERT_GE(toon, 0);
  EXPECT_EQ(DrawMesh(toon), 2) << "the mesh and its outline";
  EXPECT_EQ(DrawMesh(toon, 0), 2) << "its one list";
  EXPECT_EQ(DrawMesh(toon, 1), 0) << "a list the mesh does not have";
  ASSERT_EQ(MV1_SetMeshCategoryVisible(toon, 1, 0), 0);
  EXPECT_EQ(DrawMesh(toon), 1) << "outlines hidden";
  ASSERT_EQ(MV1_SetMeshCategoryVisible(toon, 1, 1), 0);
  // Fully transparent: no draw at all, not even the outline.
  ASSERT_EQ(MV1_SetMeshDiffuseColorScale(toon, 0, ColorF{1, 1, 1, 0.00000005f}), 0);
  EXPECT_EQ(DrawMesh(toon), 0);
  ASSERT_EQ(MV1_SetMeshDiffuseColorScale(toon, 0, ColorF{1, 1, 1, 1}), 0);
  // An ordinary material has no outline pass.
  const int plain = Cube(0, 0.2f);
  EXPECT_EQ(DrawMesh(plain), 1);
}

TEST_F(ModelD3D11DrawState, OutlineWidthsOnScreen) {
  // The cube's frame sits at the origin, 10 in front of the eye: a width w
  // spans w x kFocal / 10 x kW / 2 pixels.
  const double pixelsPerUnit = kFocal / 10 * kW / 2;
  struct Case {
    const char* what;
    float width, minimum;
    double want;
  };
  const Case cases[] = {
      {"half a pixel, the default minimum 1.125", float(0.5 / pixelsPerUnit), 0.0f, 0.5 / pixelsPerUnit * 2.25},
      {"two pixels stay", float(2.0 / pixelsPerUnit), 0.0f, 2.0 / pixelsPerUnit},
      {"a minimum of 4 pixels", float(2.0 / pixelsPerUnit), 4.0f, 4.0 / pixelsPerUnit},
      {"width 0 with a minimum stays 0", 0.0f, 2.0f, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int model = Cube(1, c.width, c.minimum);
    ASSERT_GE(model, 0);
    EXPECT_EQ(DrawMesh(model), 2);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(Floats(KV_D3D11_CB_TRANSFORM)[56 + k], c.want, 1e-5 + c.want * 1e-4);
    MV1_DeleteModel(model);
  }
}

TEST_F(ModelD3D11DrawState, ColourFactorAndBlend) {
  const int model = Cube(0);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ModelMesh* mesh = &md->Meshes[0];
  ASSERT_EQ(MV1_SetMeshOpacityRate(model, 0, 0.5f), 0);
  ASSERT_EQ(MV1_SetMeshDrawBlendParameter(model, 0, 255), 0);
  MV1_RefreshDrawMaterials(nullptr, mesh);
  ASSERT_TRUE(MV1_D3D11_SetupMeshMaterial(mesh));
  EXPECT_FLOAT_EQ(Floats(KV_D3D11_CB_PIXEL)[3], 0.5f);
  struct Case {
    int mode;
    uint8_t premultiplied;
    int want;  // -1: the blend state stays
  };
  const Case cases[] = {{0, 0, 0},  {1, 0, 1},   {1, 1, 17}, {2, 0, 2},   {2, 1, 18}, {3, 0, 16},
                        {4, 0, 4},  {10, 0, 10}, {14, 0, 14}, {5, 0, -1}, {9, 0, -1}, {13, 0, -1}, {15, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    md->UsePremultipliedAlpha = c.premultiplied;
    ASSERT_EQ(MV1_SetMeshDrawBlendMode(model, 0, c.mode), 0);
    ASSERT_EQ(Graphics_D3D11_StateCache_SelectBlend(6, 1, 0, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_TRUE(MV1_D3D11_SetupMeshMaterial(mesh));
    EXPECT_EQ(D3D11State.blendKey[0], c.want < 0 ? 6 : c.want);
  }
}

TEST_F(ModelD3D11DrawState, TextureSlots) {
  struct Case {
    const char* what;
    int kind;
    int userShaders;
  };
  const int plain = Cube(0), toon1 = Cube(1), toon2 = Cube(2);
  ASSERT_GE(plain, 0);
  ASSERT_GE(toon1, 0);
  ASSERT_GE(toon2, 0);
  ModelMesh* mesh = &MV1_LookupModel(plain)->Meshes[0];
  EXPECT_EQ(MV1_D3D11_SetupMeshTextures(mesh), 11);
  ID3D11ShaderResourceView* white = MV1_D3D11_WhiteTextureView();
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(D3D11State.views[0], white) << "no diffuse layer";
  EXPECT_EQ(D3D11State.views[2], white) << "no specular map";
  EXPECT_EQ(D3D11State.views[3], nullptr) << "not toon";
  // Toon kind 1 without a gradation texture reads the built-in one; kind 2 white.
  MV1_D3D11_SetupMeshTextures(&MV1_LookupModel(toon1)->Meshes[0]);
  ASSERT_GE(ModelSystem.ToonTextureHandles[0], 0);
  EXPECT_EQ(D3D11State.views[3], MV1_D3D11_GraphTextureView(ModelSystem.ToonTextureHandles[0]));
  EXPECT_NE(D3D11State.views[3], white);
  EXPECT_EQ(D3D11State.views[6], D3D11Backend.brightnessView);
  MV1_D3D11_SetupMeshTextures(&MV1_LookupModel(toon2)->Meshes[0]);
  EXPECT_EQ(D3D11State.views[3], white);
  // A user texture in slot 12 while user shaders are on: thirteen slots.
  ModelSystem.UseUserShader = 1;
  GraphicsSystem.shaderTextures[12] = ModelSystem.FallbackBlackTextureHandle;
  EXPECT_EQ(MV1_D3D11_SetupMeshTextures(mesh), 13);
  EXPECT_EQ(D3D11State.views[12], MV1_D3D11_BlackTextureView());
  GraphicsSystem.shaderTextures[12] = 0;
  ModelSystem.UseUserShader = 0;
  EXPECT_EQ(MV1_D3D11_SetupMeshTextures(mesh), 11);
}

// In double precision the view is folded into the world matrix (and the
// shaders' view becomes the identity) unless a shadow map is set.
TEST_F(ModelD3D11DrawState, DoublePrecisionFoldsTheView) {
  ModelMatrixSlot slot{};
  const double frame[3][4] = {{1, 0, 0, 1e6}, {0, 1, 0, 2}, {0, 0, 1, 3}};
  std::memcpy(slot.D.m, frame, sizeof frame);
  GraphicsSystem.modelMatrixDouble = 1;
  const float* t = Floats(KV_D3D11_CB_TRANSFORM);
  // The view: translation by (-1e6, 0, 10).
  M4 view = Translation(-1e6, 0, 10);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) GraphicsSystem.view.m[i][j] = view.m[i][j];
  GraphicsSystem.viewF = ToF(view);
  Graphics_D3D11_StateCache_LoadViewMatrix(&GraphicsSystem.viewF);
  MV1_D3D11_LoadFrameWorldMatrix(&slot, 0);
  // World x view: translation (0, 2, 13); the view register rows identity.
  EXPECT_FLOAT_EQ(t[11 * 4 + 3], 0.0f);
  EXPECT_FLOAT_EQ(t[12 * 4 + 3], 2.0f);
  EXPECT_FLOAT_EQ(t[13 * 4 + 3], 13.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t[(8 + r) * 4 + c], r == c ? 1.0f : 0.0f);
  // With a shadow map the frame matrix goes as it is and the view stays.
  Graphics_D3D11_StateCache_LoadViewMatrix(&GraphicsSystem.viewF);
  MV1_D3D11_LoadFrameWorldMatrix(&slot, 1);
  EXPECT_FLOAT_EQ(t[11 * 4 + 3], 1e6f);
  EXPECT_FLOAT_EQ(t[8 * 4 + 3], -1e6f);
  GraphicsSystem.modelMatrixDouble = 0;
}

// ---------------------------------------------------------------------------
// Shape updates

TEST_F(ModelD3D11DrawState, ShapeUpdates) {
  ReadModel rm;
  ReadModel_Init(&rm);
  ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Quad", nullptr);
  ReadModelMesh* mesh =
      Mesh(&rm, frame, {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}}, {{0, 0, -1}}, {0, 1, 2, 3}, 4);
  ReadModelShape* shape = ReadModel_NewShape(&rm, "S", frame);
  shape->Mesh = mesh;
  shape->VertexCount = 1;
  shape->HasNormals = 1;
  shape->Vertices =
      static_cast<ReadModelShapeVertex*>(ModelAllocChain_Alloc(sizeof(ReadModelShapeVertex), &rm.AllocChain, nullptr, 0));
  shape->Vertices[0] = {2, {0, 4, 0}, {0, 0, 2}};
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ModelMesh& m = md->Meshes[0];
  ASSERT_NE(m.ShapePositions, nullptr);
  // The shaped entry of the mesh vertex at position 2.
  int target = -1;
  for (int v = 0; v < m.BaseMesh->VertexCount; ++v) {
    const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(m.BaseMesh->Vertices) +
                                                                   size_t(v) * m.BaseMesh->VertexStride);
    const ModelBasePosition* p = reinterpret_cast<const ModelBasePosition*>(
        reinterpret_cast<const uint8_t*>(m.BaseMesh->Container->Positions) +
        size_t(mv->PositionIndex) * m.BaseMesh->Container->PositionStride);
    if (p->Position.x == 1 && p->Position.y == 1) target = v;
  }
  ASSERT_GE(target, 0);
  struct Case {
    float rate;
    float y, normalZ;
  };
  const Case cases[] = {{0.5f, 3.0f, 0.0f}, {0.00000005f, 1.0f, -1.0f}, {-1.0f, 1.0f, -1.0f}, {1.0f, 5.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(MV1_SetShapeRate(model, 0, c.rate, 0), 0);
    EXPECT_EQ(MV1_D3D11_UpdateShapeVertices(model), 0);
    EXPECT_FLOAT_EQ(m.ShapePositions[target].Position.y, c.y);
    EXPECT_FLOAT_EQ(m.ShapePositions[target].Normal.z, c.normalZ);
  }
  // Nothing changed since: the second update leaves even a spoiled entry.
  m.ShapePositions[target].Position.y = 42;
  EXPECT_EQ(MV1_D3D11_UpdateShapeVertices(model), 0);
  EXPECT_EQ(m.ShapePositions[target].Position.y, 42);
  // Shapes off: back to the base.
  ASSERT_EQ(MV1_SetUseShapes(model, 0), 0);
  EXPECT_EQ(MV1_D3D11_UpdateShapeVertices(model), 0);
  EXPECT_FLOAT_EQ(m.ShapePositions[target].Position.y, 1.0f);
  // The Direct3D 9 form writes the shaped positions into the lists' copies.
  ASSERT_EQ(MV1_SetUseShapes(model, 1), 0);
  ASSERT_NE(m.TriangleLists[0].VertexData, nullptr);
  EXPECT_EQ(MV1_D3D9_UpdateShapeVertices(model), 0);
  const ModelBaseTriangleList* list = m.TriangleLists[0].BaseTriangleList;
  auto* copy = reinterpret_cast<const float*>((reinterpret_cast<uintptr_t>(m.TriangleLists[0].VertexData) + 15) &
                                              ~uintptr_t{15});
  int moved = 0;
  for (int i = 0; i < list->VertexCount; ++i)
    if (list->MeshVertexIndices[i] == target) {
      EXPECT_FLOAT_EQ(copy[i * 8 + 1], 5.0f);
      ++moved;
    }
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(MV1_D3D11_UpdateShapeVertices(-1), -1);
  EXPECT_EQ(MV1_D3D9_UpdateShapeVertices(12345), -1);
}

// ---------------------------------------------------------------------------
// A PMX leg rig posed by its baked motion

TEST_F(ModelD3D11Golden, PmxLegRigPosedByItsBakedMotion) {
  const pmxtest::Model pmx = LegRig();
  const int model = LoadLegRig(pmx);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_NE(md, nullptr);
  const int toonKind = md->Materials[0].BaseData->Type;
  EXPECT_TRUE(toonKind == 1 || toonKind == 2) << toonKind;
  ASSERT_EQ(md->BaseData->ShapeCount, 1);

  // Turned a quarter about y so that the strip faces the eye, and brought
  // near it.
  const M4 turn = AsFloat(Mul(RotationY(-1.5707963267948966), Translation(0, -1, -6)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(turn)), 0);
  const int slot = MV1_AttachAnimation(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(MV1_SetAttachedAnimationTime(model, slot, 15.0f), 0);
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });

  // The knee bends at frame 15: the lower leg leaves the line of the upper.
  const Matrix4F hip = MV1_GetFrameWorldMatrix(model, MV1_SearchFrameW(model, u"hip"));
  const Matrix4F knee = MV1_GetFrameWorldMatrix(model, MV1_SearchFrameW(model, u"knee"));
  EXPECT_GT(std::fabs(knee.m[3][0] - hip.m[3][0]), 0.05);
  const V3 mark{1, 1, 1};
  const std::vector<ScreenTriangle> triangles = LegRigOnScreen(model, pmx, 0.5, mark, kW, kH);
  const Reference want = Render(triangles, kClear);
  // The silhouette: covered where the reference covers, clear elsewhere.
  int covered = 0, wrong = 0;
  std::string report;
  for (int i = 0; i < kW * kH; ++i) {
    if (!want.judged[i]) continue;
    const bool expect = want.colour[i] == mark;
    const bool drawn = !(got[i * 4] == 0 && got[i * 4 + 1] == 0 && got[i * 4 + 2] == Q(kClear[2]));
    covered += expect ? 1 : 0;
    if (expect != drawn && ++wrong <= 5)
      report += "pixel (" + std::to_string(i % kW) + ", " + std::to_string(i / kW) + ") " +
                (expect ? "left clear\n" : "drawn\n");
  }
  EXPECT_GT(covered, 150);
  EXPECT_EQ(wrong, 0) << report;
}

// A free-bone list of a shaped mesh: both back-end forms hand it the shaped
// positions (Direct3D 11 in its own positions, which its CPU skinning
// reads; Direct3D 9 in the list's shape-deformed copy).
TEST_F(ModelD3D11DrawState, FreeBoneListsOfShapedMeshes) {
  StripRig rig{9};
  ReadModel rm;
  ReadModel_Init(&rm);
  std::vector<V3> positions;
  std::vector<int> quads;
  ReadModelMesh* mesh = BuildStrip(&rm, rig, EveryBoneWeight, ModelD3D11Golden::Mesh, &positions, &quads);
  ReadModelShape* shape = ReadModel_NewShape(&rm, "Lift", rm.FirstFrame);
  shape->Mesh = mesh;
  shape->VertexCount = 1;
  shape->Vertices =
      static_cast<ReadModelShapeVertex*>(ModelAllocChain_Alloc(sizeof(ReadModelShapeVertex), &rm.AllocChain, nullptr, 0));
  shape->Vertices[0] = {1, {0, 2, 0}, {0, 0, 0}};  // the first column's upper corner up by 2
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  ModelHandleData* md = MV1_LookupModel(model);
  ASSERT_EQ(md->BaseData->TriangleLists[0].VertexType, 3);
  ASSERT_EQ(MV1_SetShapeRate(model, 0, 0.5f, 0), 0);
  ModelTriangleList& list = md->TriangleLists[0];
  const ModelBaseTriangleList* b = list.BaseTriangleList;
  // The list vertex of position 1: x at the strip's start, y = half.
  const ModelListShapeBuffers* own = MV1_D3D11_ShapeBuffersOf(&list);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->Positions, nullptr);
  EXPECT_EQ(MV1_D3D11_UpdateShapeVertices(model), 0);
  int lifted = 0;
  for (int i = 0; i < b->VertexCount; ++i) {
    const float* p = own->Positions + i * 3;
    const bool corner = p[0] == float(rig.x0) && p[1] > 0;
    EXPECT_FLOAT_EQ(p[1], corner ? float(rig.half + 1.0) : p[1] > 0 ? float(rig.half) : float(-rig.half));
    lifted += corner ? 1 : 0;
  }
  EXPECT_EQ(lifted, 1);
  ASSERT_NE(list.VertexData, nullptr);
  md->ShapeChanged = 1;
  md->Frames[0].ShapeChanged = 1;
  EXPECT_EQ(MV1_D3D9_UpdateShapeVertices(model), 0);
  const uint8_t* copy =
      reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(list.VertexData) + 15) & ~uintptr_t{15});
  lifted = 0;
  for (int i = 0; i < b->VertexCount; ++i) {
    float p[3];
    std::memcpy(p, copy + size_t(i) * b->VertexStride, 12);
    if (p[0] == float(rig.x0) && p[1] > rig.half + 0.5) ++lifted;
  }
  EXPECT_EQ(lifted, 1);
}

}  // namespace
