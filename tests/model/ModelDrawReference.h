// What the model drawing tests compute for themselves: row-vector matrices
// in double, the camera every test sets (eye at (0, 0, -10) looking along
// +z, a perspective of scale kFocal), projection to a w x h screen, pixel
// coverage with the top-left rule, and the PMX leg rig with its motion.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelLoaderPmx.h"
#include "KvModelReadModel.h"
#include "PmxTestWriter.h"
#include "VmdTestWriter.h"

namespace modeldrawref {

constexpr double kNear = 1.0, kFar = 100.0, kFocal = 2.5;  // projection scale

using V3 = std::array<double, 3>;
inline V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 Scale(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 Norm(V3 a) { return Scale(a, 1.0 / std::sqrt(Dot(a, a))); }

// Row-vector 4 x 4 matrices in double (p' = p M).
struct M4 {
  double m[4][4];
};
inline M4 Identity() {
  M4 r{};
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
  return r;
}
inline M4 Mul(const M4& a, const M4& b) {
  M4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
inline M4 Translation(double x, double y, double z) {
  M4 r = Identity();
  r.m[3][0] = x, r.m[3][1] = y, r.m[3][2] = z;
  return r;
}
inline M4 RotationZ(double a) {
  M4 r = Identity();
  r.m[0][0] = std::cos(a), r.m[0][1] = std::sin(a);
  r.m[1][0] = -std::sin(a), r.m[1][1] = std::cos(a);
  return r;
}
inline M4 RotationX(double a) {
  M4 r = Identity();
  r.m[1][1] = std::cos(a), r.m[1][2] = std::sin(a);
  r.m[2][1] = -std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}
inline M4 RotationY(double a) {
  M4 r = Identity();
  r.m[0][0] = std::cos(a), r.m[0][2] = -std::sin(a);
  r.m[2][0] = std::sin(a), r.m[2][2] = std::cos(a);
  return r;
}
inline std::array<double, 4> Apply(V3 p, const M4& m) {
  std::array<double, 4> r{};
  for (int j = 0; j < 4; ++j) r[j] = p[0] * m.m[0][j] + p[1] * m.m[1][j] + p[2] * m.m[2][j] + m.m[3][j];
  return r;
}
inline V3 Point(V3 p, const M4& m) {
  auto r = Apply(p, m);
  return {r[0], r[1], r[2]};
}
inline V3 Direction(V3 n, const M4& m) {
  return {n[0] * m.m[0][0] + n[1] * m.m[1][0] + n[2] * m.m[2][0], n[0] * m.m[0][1] + n[1] * m.m[1][1] + n[2] * m.m[2][1],
          n[0] * m.m[0][2] + n[1] * m.m[1][2] + n[2] * m.m[2][2]};
}
inline M4 Scaling(double x, double y, double z) {
  M4 r = Identity();
  r.m[0][0] = x, r.m[1][1] = y, r.m[2][2] = z;
  return r;
}
// A surface normal carried by m: the normal times the transpose of the
// inverse of m's 3 x 3 part (row vectors), made unit length. It stays square
// to the surface however m stretches it.
inline V3 NormalDirection(V3 n, const M4& m) {
  const double(*a)[4] = m.m;
  double inverse[3][3];
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // inverse[i][j] = cofactor of a[j][i] / det
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inverse[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
    }
  // Row vector n times the inverse's transpose: out_j = sum_i n_i inverse[j][i].
  V3 out;
  for (int j = 0; j < 3; ++j) out[j] = n[0] * inverse[j][0] + n[1] * inverse[j][1] + n[2] * inverse[j][2];
  return Norm(out);
}
inline Matrix4F ToF(const M4& m) {
  Matrix4F r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(m.m[i][j]);
  return r;
}
// The matrix as the library will hold it (floats), back in double.
inline M4 AsFloat(const M4& m) {
  M4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = static_cast<float>(m.m[i][j]);
  return r;
}

// The camera of every test: the eye at (0, 0, -10) looking along +z, and a
// perspective projection of scale kFocal (left-handed, depth 0 to 1).
inline M4 View() { return Translation(0, 0, 10); }
inline M4 Projection() {
  M4 p{};
  p.m[0][0] = kFocal;
  p.m[1][1] = kFocal;
  p.m[2][2] = kFar / (kFar - kNear);
  p.m[2][3] = 1;
  p.m[3][2] = -kNear * kFar / (kFar - kNear);
  return p;
}
// World point to screen pixels (x right, y down) and depth.
inline V3 ToScreen(V3 world, int w, int h) {
  auto c = Apply(Point(world, View()), Projection());
  return {(c[0] / c[3] + 1) * w / 2, (1 - c[1] / c[3]) * h / 2, c[2] / c[3]};
}

// One triangle on screen with a flat colour.
struct ScreenTriangle {
  V3 a, b, c;
  V3 colour;
};

// Coverage of a pixel centre: 1 covered, 0 not, -1 too close to an edge to
// judge. Top-left rule for y-down screens with clockwise front faces;
// either winding is accepted here (the caller culls).
inline int Covers(const ScreenTriangle& t, double x, double y) {
  V3 p[3] = {t.a, t.b, t.c};
  const double area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
  if (area == 0) return 0;
  if (area < 0) std::swap(p[1], p[2]);
  bool near = false;
  for (int e = 0; e < 3; ++e) {
    const V3& s = p[e];
    const V3& f = p[(e + 1) % 3];
    const double dx = f[0] - s[0], dy = f[1] - s[1];
    const double w = dx * (y - s[1]) - dy * (x - s[0]);
    const double length = std::sqrt(dx * dx + dy * dy);
    if (std::fabs(w) / length < 1.0 / 256) {
      near = true;
      continue;
    }
    if (w < 0) return 0;
  }
  return near ? -1 : 1;
}

// The reference image: the nearest covering triangle's colour, or the clear
// colour; -1 marks pixels not judged.
struct Reference {
  std::vector<V3> colour;
  std::vector<int> judged;
};
inline Reference Render(const std::vector<ScreenTriangle>& triangles, V3 clear, int w, int h) {
  Reference r;
  r.colour.assign(w * h, clear);
  r.judged.assign(w * h, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double best = 1e30;
      for (const ScreenTriangle& t : triangles) {
        const int c = Covers(t, x + 0.5, y + 0.5);
        if (c < 0) r.judged[y * w + x] = 0;
        if (c <= 0) continue;
        const double depth = (t.a[2] + t.b[2] + t.c[2]) / 3;
        if (depth < best) {
          best = depth;
          r.colour[y * w + x] = t.colour;
        }
      }
    }
  }
  return r;
}

inline int ReadMotionFile(const char* path, void** data, int* size, void* user) {
  auto* files = static_cast<std::map<std::string, std::string>*>(user);
  auto it = files->find(path);
  if (it == files->end()) return -1;
  *data = it->second.data();
  *size = static_cast<int>(it->second.size());
  return 0;
}

// hip, knee, ankle (the IK target), toe, leg IK and the lower body; a strip
// of skin down the leg in the y-z plane (hip to knee, knee to ankle, two
// bones at the knee), a toon material and a morph that widens the foot.
inline pmxtest::Model LegRig() {
  pmxtest::Model m = pmxtest::LegBones();
  const float rows[5] = {2.0f, 1.5f, 1.0f, 0.5f, 0.0f};
  for (int r = 0; r < 5; ++r) {
    for (int side = 0; side < 2; ++side) {
      pmxtest::Vertex v;
      v.position = {0, rows[r], side ? 0.3f : -0.3f};
      v.normal = {-1, 0, 0};
      if (r < 2) {
        v.bones = {0, -1, -1, -1};
      } else if (r == 2) {
        v.type = 1;
        v.bones = {0, 1, -1, -1};
        v.weights = {0.5f, 0.5f, 0, 0};
      } else {
        v.bones = {1, -1, -1, -1};
      }
      m.vertices.push_back(v);
    }
  }
  for (uint32_t r = 0; r < 4; ++r) {
    const uint32_t a = r * 2, b = r * 2 + 1, c = r * 2 + 3, d = r * 2 + 2;
    m.faceIndices.insert(m.faceIndices.end(), {a, b, c, a, c, d});
  }
  m.materials.resize(1);
  m.materials[0].faceIndexCount = static_cast<int32_t>(m.faceIndices.size());
  m.materials[0].flags = 0x01;  // both sides, no outline
  m.materials[0].diffuse = {0.8f, 0.6f, 0.5f, 1.0f};
  m.materials[0].ambient = {0.3f, 0.3f, 0.3f};
  m.materials[0].sharedToon = 1;
  m.materials[0].toon = 0;
  pmxtest::Morph wide;
  wide.name = u"wide";
  wide.kind = 1;
  wide.offsets = {pmxtest::VertexOffset(8, 0, 0, -0.4f), pmxtest::VertexOffset(9, 0, 0, 0.4f)};
  m.morphs = {wide};
  return m;
}

// The leg rig's vertices skinned as the model is posed (the bones' world
// matrices from the model) with the morph at `morphRate`, on a w x h screen:
// its triangles, all in `mark`.
inline std::vector<ScreenTriangle> LegRigOnScreen(int model, const pmxtest::Model& pmx, double morphRate, V3 mark,
                                                  int w, int h) {
  const char16_t* names[2] = {u"hip", u"knee"};
  M4 skin[2];
  for (int i = 0; i < 2; ++i) {
    const Matrix4F world = MV1_GetFrameWorldMatrix(model, MV1_SearchFrameW(model, names[i]));
    M4 m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.m[r][c] = world.m[r][c];
    const auto& p = pmx.bones[i].position;
    skin[i] = Mul(Translation(-p[0], -p[1], -p[2]), m);
  }
  std::vector<V3> screen;
  for (int v = 0; v < int(pmx.vertices.size()); ++v) {
    const pmxtest::Vertex& x = pmx.vertices[v];
    V3 p{x.position[0], x.position[1], x.position[2]};
    for (const pmxtest::MorphOffset& o : pmx.morphs[0].offsets)
      if (o.index == v) p = Add(p, Scale({o.values[0], o.values[1], o.values[2]}, morphRate));
    V3 out{0, 0, 0};
    if (x.type == 0) {
      out = Point(p, skin[x.bones[0]]);
    } else {
      for (int k = 0; k < 2; ++k)
        if (x.bones[k] >= 0 && x.weights[k] > 0) out = Add(out, Scale(Point(p, skin[x.bones[k]]), x.weights[k]));
    }
    screen.push_back(ToScreen(out, w, h));
  }
  std::vector<ScreenTriangle> triangles;
  for (size_t f = 0; f + 2 < pmx.faceIndices.size(); f += 3)
    triangles.push_back({screen[pmx.faceIndices[f]], screen[pmx.faceIndices[f + 1]], screen[pmx.faceIndices[f + 2]],
                         mark});
  return triangles;
}

// The rig's motion file: the leg IK rising and coming forward over 30
// frames, the morph from 0 to 1.
inline std::string LegRigMotion() {
  vmdtest::Motion motion;
  vmdtest::BoneKey a{"legIK", 0}, b{"legIK", 30};
  b.position = {0, 0.8f, 0.5f};
  motion.bones = {a, b};
  motion.faces = {vmdtest::FaceKey{"wide", 0, 0.0f}, vmdtest::FaceKey{"wide", 30, 1.0f}};
  return vmdtest::Write(motion);
}

// The rig read with its motion beside it ("leg000.vmd", baked while
// reading) and any other files it names (a texture by its name), converted,
// its buffers built and a model made of it: the model handle, or -1.
inline int LoadLegRig(const pmxtest::Model& pmx, std::map<std::string, std::string> files = {}) {
  files["leg000.vmd"] = LegRigMotion();
  const std::string image = pmxtest::Write(pmx);
  ModelFileReadCallbacks callbacks{ReadMotionFile, nullptr, &files};
  ModelLoadSource source{};
  source.Settings.PhysicsMode = 1;
  source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
  source.Settings.MaxBonesPerList = 54;
  source.FileImage = image.data();
  source.FileSize = static_cast<int32_t>(image.size());
  source.FilePath = u"";
  source.ModelName = u"leg";
  source.FileCallbacks = &callbacks;
  ReadModel rm;
  ReadModel_Init(&rm);
  const int read = ModelLoader_ReadPmxModel(&source, &rm);
  const int base = read == 0 ? ReadModel_ConvertToModelBase(&source.Settings, &rm, nullptr, &callbacks, 0) : -1;
  ReadModel_Release(&rm);
  if (base < 0 || MV1_Backend_CreateBaseVertexBuffers(base, 1, 0) != 0) return -1;
  const int model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  if (model < 0 || MV1MakeModel(model, base, 0) != 0) return -1;
  return model;
}


// A mesh of the frame without its material: positions, normals (one, one a
// position or one a face), faces of n corners; null when the faces cannot
// be made.
inline ReadModelMesh* MeshGeometry(ReadModel* rm, ReadModelFrame* frame, const std::vector<V3>& positions,
                                   const std::vector<V3>& faceNormals, const std::vector<int>& corners, int n) {
  ReadModelMesh* mesh = ReadModel_NewMesh(rm, frame);
  mesh->PositionCount = static_cast<uint32_t>(positions.size());
  mesh->Positions = static_cast<Vector3F*>(
      ModelAllocChain_Alloc(sizeof(Vector3F) * (positions.size() + 1), &rm->AllocChain, nullptr, 0));
  for (size_t i = 0; i < positions.size(); ++i)
    mesh->Positions[i] = Vector3F{float(positions[i][0]), float(positions[i][1]), float(positions[i][2])};
  mesh->NormalCount = static_cast<uint32_t>(faceNormals.size());
  mesh->Normals = static_cast<Vector3F*>(
      ModelAllocChain_Alloc(sizeof(Vector3F) * (faceNormals.size() + 1), &rm->AllocChain, nullptr, 0));
  for (size_t i = 0; i < faceNormals.size(); ++i)
    mesh->Normals[i] = Vector3F{float(faceNormals[i][0]), float(faceNormals[i][1]), float(faceNormals[i][2])};
  const uint32_t faces = static_cast<uint32_t>(corners.size() / n);
  if (ReadModel_PrepareMeshFaces(rm, mesh, faces, n) != 0) return nullptr;
  for (uint32_t f = 0; f < faces; ++f) {
    mesh->Faces[f].CornerCount = n;
    for (int c = 0; c < n; ++c) {
      mesh->Faces[f].PositionIndices[c] = corners[f * n + c];
      mesh->Faces[f].NormalIndices[c] = faceNormals.size() == 1                 ? 0
                                        : faceNormals.size() == positions.size() ? corners[f * n + c]
                                                                                 : int(f);
    }
  }
  return mesh;
}
// A test's mesh maker: the geometry with the test's material.
using MeshMaker = ReadModelMesh* (*)(ReadModel*, ReadModelFrame*, const std::vector<V3>&, const std::vector<V3>&,
                                     const std::vector<int>&, int);

// The cube [-1, 1]^3: corner i takes x from bit 0, y from bit 1 and z from
// bit 2; its faces -x, +x, -y, +y, -z, +z as quads of corners.
inline const std::vector<int>& CubeQuads() {
  static const std::vector<int> quads = {0, 4, 6, 2, 1, 3, 7, 5, 0, 1, 5, 4, 2, 6, 7, 3, 0, 2, 3, 1, 4, 5, 7, 6};
  return quads;
}
inline std::vector<V3> CubeCorners() {
  std::vector<V3> corners;
  for (int i = 0; i < 8; ++i) corners.push_back({i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0});
  return corners;
}
// The faces of the cube (one normal a face, in `normals`) posed by `world`
// that face the eye at (0, 0, -10), as triangles on the screen through
// `screen`, each in the colour `colourOf` gives its unit world normal.
inline std::vector<ScreenTriangle> FlatCubeFaces(const M4& world, const std::vector<V3>& normals,
                                                 const std::function<V3(V3)>& colourOf,
                                                 const std::function<V3(V3)>& screen) {
  const std::vector<V3> corners = CubeCorners();
  std::vector<ScreenTriangle> triangles;
  for (int f = 0; f < 6; ++f) {
    V3 s[4];
    for (int c = 0; c < 4; ++c) s[c] = screen(Point(corners[CubeQuads()[f * 4 + c]], world));
    const V3 n = NormalDirection(normals[f], world);
    const V3 onFace = Point(corners[CubeQuads()[f * 4]], world);
    if (Dot(n, Add(V3{0, 0, -10}, Scale(onFace, -1.0))) <= 0) continue;
    const V3 colour = colourOf(n);
    triangles.push_back({s[0], s[1], s[2], colour});
    triangles.push_back({s[0], s[2], s[3], colour});
  }
  return triangles;
}
// A cube posed by a model's scale and turn (MV1_SetScale, then
// MV1_SetRotationXYZ) after a turn by `meshTurn` about y inside its mesh,
// lit by a directional light along `light`: scales that differ by axis
// lean its faces, rotations and uniform scales only turn them.
struct Stretch {
  const char* what;
  double meshTurn;
  V3 scale, turn, light;
};
inline const std::vector<Stretch>& Stretches() {
  static const std::vector<Stretch> cases = {
      {"turned in its mesh, scaled (3, 1, 1), light ahead", 0.7853981633974483, {3, 1, 1}, {0, 0, 0}, {0, 0, 1}},
      {"turned in its mesh, scaled (3, 1, 1), light aslant", 0.7853981633974483, {3, 1, 1}, {0, 0, 0}, {1, -0.3, 0.5}},
      {"turned in its mesh and by (0.4, 0.3, 0), scaled (1.6, 1.6, 4)", 0.7853981633974483, {1.6, 1.6, 4}, {0.4, 0.3, 0},
       {0.2, -0.4, 1}},
      {"mirrored in x and stretched", 0.3, {-2.4, 1.6, 1}, {0.2, -0.5, 0}, {0.3, -0.4, 1}},
      {"uniform scale 2 and a turn", 0.3, {2, 2, 2}, {0.2, -0.5, 0.1}, {0.3, -0.4, 1}},
  };
  return cases;
}
// The mesh's own shrink and turn, then the model's scale and its turns
// about x, y and z in that order.
inline M4 StretchInMesh(const Stretch& s) { return Mul(Scaling(0.6, 0.6, 0.6), RotationY(s.meshTurn)); }
inline M4 StretchModelMatrix(const Stretch& s) {
  return Mul(Mul(Mul(Scaling(s.scale[0], s.scale[1], s.scale[2]), RotationX(s.turn[0])), RotationY(s.turn[1])),
             RotationZ(s.turn[2]));
}
// The cube's mesh, with flat faces, for Stretch s (made by `mesh`).
inline ReadModelMesh* StretchedCubeMesh(ReadModel* rm, const Stretch& s, MeshMaker mesh) {
  const M4 inMesh = StretchInMesh(s);
  std::vector<V3> corners;
  for (const V3& c : CubeCorners()) corners.push_back(Point(c, inMesh));
  const V3 faces[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  std::vector<V3> normals;
  for (const V3& n : faces) normals.push_back(NormalDirection(n, inMesh));
  return mesh(rm, ReadModel_NewFrame(rm, "Cube", nullptr), corners, normals, CubeQuads(), 4);
}
// Sets the model's scale and turn; the model's matrix as it holds it (its
// sines from a table), with in *worst its largest difference from the one
// expected of the scale and turn.
inline M4 PoseStretched(int model, const Stretch& s, double* worst) {
  MV1_SetScale(model, Vector3F{float(s.scale[0]), float(s.scale[1]), float(s.scale[2])});
  MV1_SetRotationXYZ(model, Vector3F{float(s.turn[0]), float(s.turn[1]), float(s.turn[2])});
  const Matrix4F got = MV1_GetMatrix(model);
  const M4 want = StretchModelMatrix(s);
  M4 held{};
  *worst = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      held.m[r][c] = got.m[r][c];
      *worst = std::max(*worst, std::fabs(got.m[r][c] - want.m[r][c]));
    }
  return held;
}
inline std::vector<V3> CubeFaceNormals() { return {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}; }

// One normal a corner, pointing away from the centre.
inline std::vector<V3> CubeCornerNormals() {
  std::vector<V3> normals;
  for (const V3& c : CubeCorners()) normals.push_back(Norm(c));
  return normals;
}

// A strip along x of `bones` equal segments, two rows of vertices, in frame
// Root; bone frames chained from Root, bone i resting at the start of
// segment i. weight(column, bone) gives each vertex column's weights.
struct StripRig {
  int bones;
  double x0 = -2.0, length = 4.0, half = 0.4;
  double Segment() const { return length / bones; }
  double Column(int c) const { return x0 + c * Segment(); }
};

inline double FourBoneWeight(const StripRig& s, int column, int bone) {
  if (column == 0) return bone == 0 ? 1.0 : 0.0;
  if (column == s.bones) return bone == s.bones - 1 ? 1.0 : 0.0;
  return bone == column - 1 || bone == column ? 0.5 : 0.0;
}
// Every bone takes a share: more weights a vertex than the GPU forms hold.
inline double EveryBoneWeight(const StripRig& s, int column, int bone) {
  return 0.6 * FourBoneWeight(s, column, bone) + 0.4 / s.bones;
}

// Builds the strip rig into the ReadModel: its frames, its mesh in Root and
// the bones' skin weights; the rest positions and the quads' corners out.
inline ReadModelMesh* BuildStrip(ReadModel* rm, const StripRig& rig, double (*weight)(const StripRig&, int, int),
                                 MeshMaker mesh, std::vector<V3>* positionsOut, std::vector<int>* quadsOut) {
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
  ReadModelMesh* made = mesh(rm, root, positions, {{0, 0, -1}}, quads, 4);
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
    made->SkinWeights[made->SkinWeightCount++] = w;
  }
  return made;
}

}  // namespace modeldrawref
