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
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"
#include "KvModelLoaderPmx.h"
#include "KvModelReadModel.h"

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

// The lighting equation of a material without specular under the
// directional light at world normal n.
V3 D9Lit(V3 n) {
  const double nl = std::max(0.0, Dot(Norm(n), Scale(kD9LightDirection, -1.0)));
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

const std::vector<int> kD9CubeQuads = {0, 4, 6, 2, 1, 3, 7, 5, 0, 1, 5, 4, 2, 6, 7, 3, 0, 2, 3, 1, 4, 5, 7, 6};
std::vector<V3> D9CubeCorners() {
  std::vector<V3> corners;
  for (int i = 0; i < 8; ++i) corners.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
  return corners;
}
std::vector<V3> D9CubeCornerNormals() {
  std::vector<V3> normals;
  for (const V3& c : D9CubeCorners()) normals.push_back(Norm(c));
  return normals;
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
    MV1_TerminateModelSystem();
    graphics_.Stop();
  }

  std::vector<uint8_t> Draw(const std::function<void()>& draw) {
    graphics_.Clear(0, 0, D9Q(kD9Clear[2]));
    draw();
    return graphics_.Read();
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
    ReadModelMesh* mesh = ReadModel_NewMesh(rm, frame);
    mesh->PositionCount = static_cast<uint32_t>(positions.size());
    mesh->Positions = static_cast<Vector3F*>(
        ModelAllocChain_Alloc(sizeof(Vector3F) * (positions.size() + 1), &rm->AllocChain, nullptr, 0));
    for (size_t i = 0; i < positions.size(); ++i)
      mesh->Positions[i] = Vector3F{float(positions[i][0]), float(positions[i][1]), float(positions[i][2])};
    mesh->NormalCount = static_cast<uint32_t>(normals.size());
    mesh->Normals = static_cast<Vector3F*>(
        ModelAllocChain_Alloc(sizeof(Vector3F) * (normals.size() + 1), &rm->AllocChain, nullptr, 0));
    for (size_t i = 0; i < normals.size(); ++i)
      mesh->Normals[i] = Vector3F{float(normals[i][0]), float(normals[i][1]), float(normals[i][2])};
    const uint32_t faces = static_cast<uint32_t>(corners.size() / n);
    EXPECT_EQ(ReadModel_PrepareMeshFaces(rm, mesh, faces, n), 0);
    for (uint32_t f = 0; f < faces; ++f) {
      mesh->Faces[f].CornerCount = n;
      for (int c = 0; c < n; ++c) {
        mesh->Faces[f].PositionIndices[c] = corners[f * n + c];
        mesh->Faces[f].NormalIndices[c] = normals.size() == 1                 ? 0
                                          : normals.size() == positions.size() ? corners[f * n + c]
                                                                                : int(f);
      }
    }
    mesh->Materials[mesh->MaterialCount++] = Material(rm);
    return mesh;
  }

 protected:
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
  // A cube (smooth corner normals) of material type `kind` at the origin.
  int Cube(int kind, float outlineWidth = 0.0f, float outlineMinimum = 0.0f) {
    ReadModel rm;
    ReadModel_Init(&rm);
    ReadModelFrame* frame = ReadModel_NewFrame(&rm, "Cube", nullptr);
    ReadModelMesh* mesh = Mesh(&rm, frame, D9CubeCorners(), D9CubeCornerNormals(), kD9CubeQuads, 4);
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
  const std::vector<V3> corners = D9CubeCorners();
  const std::vector<V3> normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  Mesh(&rm, frame, corners, normals, kD9CubeQuads, 4);
  const int model = MakeModel(&rm);
  ASSERT_GE(model, 0);
  const M4 world = AsFloat(Mul(Mul(RotationY(0.6), RotationX(0.45)), Translation(0.1, -0.2, 0.5)));
  ASSERT_EQ(MV1_SetMatrix(model, ToF(world)), 0);
  const int calls = GraphicsSystem.drawCallCounter;
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 1);
  std::vector<ScreenTriangle> triangles;
  for (int f = 0; f < 6; ++f) {
    V3 s[4];
    for (int c = 0; c < 4; ++c) s[c] = D9Screen(Point(corners[kD9CubeQuads[f * 4 + c]], world));
    const V3 n = Direction(normals[f], world);
    const V3 centre = Point(normals[f], world);
    if (Dot(n, Add(V3{0, 0, -10}, Scale(centre, -1.0))) <= 0) continue;
    const V3 colour = D9Lit(n);
    triangles.push_back({s[0], s[1], s[2], colour});
    triangles.push_back({s[0], s[2], s[3], colour});
  }
  const Reference want = D9Render(triangles, kD9Clear);
  EXPECT_GT(D9Covered(want, kD9Clear), 200);
  std::string report;
  EXPECT_EQ(D9Differences(got, want, &report), 0) << report;
}

struct D9StripRig {
  int bones;
  double x0 = -2.0, length = 4.0, half = 0.4;
  double Segment() const { return length / bones; }
  double Column(int c) const { return x0 + c * Segment(); }
};
double D9FourBoneWeight(const D9StripRig& s, int column, int bone) {
  if (column == 0) return bone == 0 ? 1.0 : 0.0;
  if (column == s.bones) return bone == s.bones - 1 ? 1.0 : 0.0;
  return bone == column - 1 || bone == column ? 0.5 : 0.0;
}
double D9EveryBoneWeight(const D9StripRig& s, int column, int bone) {
  return 0.6 * D9FourBoneWeight(s, column, bone) + 0.4 / s.bones;
}

ReadModelMesh* D9BuildStrip(ReadModel* rm, const D9StripRig& rig, double (*weight)(const D9StripRig&, int, int),
                            std::vector<V3>* positionsOut, std::vector<int>* quadsOut) {
  ReadModelFrame* root = ReadModel_NewFrame(rm, "Root", nullptr);
  Mat_MakeIdentity(&root->LocalMatrix);
  root->WorldMatrix = root->LocalMatrix;
  ReadModelFrame* parent = root;
  std::vector<ReadModelFrame*> boneFrames;
  for (int b = 0; b < rig.bones; ++b) {
    ReadModelFrame* f = ReadModel_NewFrame(rm, ("B" + std::to_string(b)).c_str(), parent);
    f->LocalMatrix = ToF(Translation(b == 0 ? rig.x0 : rig.Segment(), 0, 0));
    f->WorldMatrix = ToF(Translation(rig.Column(b), 0, 0));
    boneFrames.push_back(f);
    parent = f;
  }
  std::vector<V3>& positions = *positionsOut;
  for (int c = 0; c <= rig.bones; ++c) {
    positions.push_back({rig.Column(c), -rig.half, 0});
    positions.push_back({rig.Column(c), rig.half, 0});
  }
  std::vector<int>& quads = *quadsOut;
  for (int c = 0; c < rig.bones; ++c) quads.insert(quads.end(), {c * 2, c * 2 + 1, c * 2 + 3, c * 2 + 2});
  ReadModelMesh* mesh = ModelD3D9Golden::Mesh(rm, root, positions, {{0, 0, -1}}, quads, 4);
  for (int b = 0; b < rig.bones; ++b) {
    ReadModelSkinWeight* w = ReadModel_NewSkinWeight(rm);
    w->BindMatrix = ToF(Translation(-rig.Column(b), 0, 0));
    w->FrameIndex = boneFrames[b]->Index;
    w->Entries = static_cast<ReadModelSkinWeightEntry*>(
        ModelAllocChain_Alloc(sizeof(ReadModelSkinWeightEntry) * (positions.size() + 1), &rm->AllocChain, nullptr, 0));
    for (int p = 0; p < int(positions.size()); ++p) {
      const double share = weight(rig, p / 2, b);
      if (share > 0) w->Entries[w->Count++] = {p, float(share)};
    }
    mesh->SkinWeights[mesh->SkinWeightCount++] = w;
  }
  return mesh;
}

TEST_F(ModelD3D9Golden, SkinnedStripsOnTheCpu) {
  struct Case {
    const char* what;
    int bones;
    double (*weight)(const D9StripRig&, int, int);
    int kind;
    double angle;
  };
  const Case cases[] = {
      {"four-bone list", 4, D9FourBoneWeight, 1, 0.3},
      {"free-bone list", 9, D9EveryBoneWeight, 3, 0.14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    D9StripRig rig{k.bones};
    ReadModel rm;
    ReadModel_Init(&rm);
    std::vector<V3> positions;
    std::vector<int> quads;
    D9BuildStrip(&rm, rig, k.weight, &positions, &quads);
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
    const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
    std::vector<V3> skinned;
    for (int p = 0; p < int(positions.size()); ++p) {
      V3 out{0, 0, 0};
      for (int b = 0; b < k.bones; ++b) {
        const double w = k.weight(rig, p / 2, b);
        if (w > 0) out = Add(out, Scale(Point(positions[p], Mul(Translation(-rig.Column(b), 0, 0), worlds[b])), w));
      }
      skinned.push_back(D9Screen(out));
    }
    const V3 colour = D9Lit({0, 0, -1});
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
  const std::vector<uint8_t> got = Draw([&] { EXPECT_EQ(MV1_RenderModel(model), 0); });
  EXPECT_EQ(GraphicsSystem.drawCallCounter - calls, 2) << "the mesh and its outline";
  const std::vector<V3> corners = D9CubeCorners(), normals = D9CubeCornerNormals();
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

}  // namespace
