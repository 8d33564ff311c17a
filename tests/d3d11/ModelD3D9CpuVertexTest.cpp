// The Direct3D 9 fixed-function vertex path on hand-made lists: the CPU
// copy's layout, skinning by bone slots and free-bone pairs against sums
// computed here, the toon coordinates of a vertex lit along its normal, and
// the brightness normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KvGraphics.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"

namespace {

// A one-mesh list of `count` vertices of a kind, with n coordinate sets.
struct D9CpuFixture {
  ModelBaseMaterial material{};
  ModelBaseMesh mesh{};
  ModelBaseFrame baseFrame{};
  ModelFrame frame{};
  ModelBaseTriangleList list{};
  std::vector<uint8_t> meshVertices;
  std::vector<int32_t> meshIndices;
  std::vector<uint8_t> listVertices;
  // The frame gets pointers into this vector through slots, so it must not grow or be reassigned
  // once Bones has run.
  std::vector<ModelMatrixSlot> matrices;
  std::vector<ModelMatrixSlot*> slots;

  // The structs point at each other and into the vectors held here, so a copied fixture would
  // still refer to the object it came from.
  D9CpuFixture(int kind, int count, int sets, int stride) {
    mesh.Container = &baseFrame;
    mesh.Material = &material;
    mesh.UVSetCount = sets;
    mesh.UVUnitCount = 2;
    // Twenty bytes of fixed fields, then two floats a coordinate set: 36 bytes with two sets.
    mesh.VertexStride = 20 + 8 * sets;
    mesh.VertexCount = count;
    meshVertices.assign(static_cast<size_t>(mesh.VertexStride) * count, 0);
    mesh.Vertices = reinterpret_cast<ModelBaseMeshVertex*>(meshVertices.data());
    for (int v = 0; v < count; ++v) {
      ModelBaseMeshVertex* mv = Vertex(v);
      mv->DiffuseColor = 0xFF336699u;
      mv->SpecularColor = 0xFF102030u;
      // The values differ by set and by axis, so a mixed-up set or a swapped u and v shows: set 0
      // is (0.25, 0.75), set 1 is (1.25, 1.75).
      for (int k = 0; k < sets; ++k) mv->UVs[2 * k] = 0.25f + k, mv->UVs[2 * k + 1] = 0.75f + k;
      // List vertex v takes its colours and coordinates from mesh vertex v.
      meshIndices.push_back(v);
    }
    list.Container = &mesh;
    list.VertexType = static_cast<uint16_t>(kind);
    list.VertexStride = static_cast<uint16_t>(stride);
    list.VertexCount = count;
    list.MeshVertexIndices = meshIndices.data();
    listVertices.assign(static_cast<size_t>(stride) * count + 16, 0);
    list.VertexData = listVertices.data();
    frame.BaseFrame = &baseFrame;
  }
  // Frees the CPU copy the library hung on the list. This body runs before the member vectors go,
  // so the list is still whole here.
  ~D9CpuFixture() { MV1_D3D9_FreeTriangleListCpuVertices(&list); }
  ModelBaseMeshVertex* Vertex(int v) {
    return reinterpret_cast<ModelBaseMeshVertex*>(meshVertices.data() + static_cast<size_t>(v) * mesh.VertexStride);
  }
  uint8_t* ListVertex(int v) { return MV1_TriangleListVertices(&list) + static_cast<size_t>(v) * list.VertexStride; }
  // n bone matrices: matrix i scales by (i + 2) and moves by (i + 1, 10 (i + 1), 100 (i + 1)).
  void Bones(int n) {
    // Sized in one step before any address is taken below. Call this once a fixture, since slots
    // is appended to and not cleared.
    matrices.assign(n, ModelMatrixSlot{});
    for (int i = 0; i < n; ++i) {
      Matrix34T& m = matrices[i].F;
      for (int r = 0; r < 3; ++r) m.m[r][r] = float(i + 2);
      m.m[0][3] = float(i + 1), m.m[1][3] = float(10 * (i + 1)), m.m[2][3] = float(100 * (i + 1));
    }
    for (auto& m : matrices) slots.push_back(&m);
    frame.SkinBoneMatrixPointers = slots.data();
    baseFrame.UseSkinBoneCount = n;
  }
  // The expected position on one axis, without a matrix product: the bones are diagonal, so the
  // axes do not mix. Bone 3 on x = 2 gives 5 x 2 + 4 = 14.
  static double Applied(int bone, double p, int axis) {
    const double move[3] = {double(bone + 1), 10.0 * (bone + 1), 100.0 * (bone + 1)};
    return (bone + 2) * p + move[axis];
  }
  // Needs MV1_D3D9_EnsureCpuVertices first. Counted in floats, a copied vertex holds its position
  // at 0, normal at 3, diffuse colour at 6, specular colour at 7 and coordinate set k at 8 + 4k.
  const float* Copy(int v) {
    const D3D9ListCpuVertices* c = MV1_D3D9_CpuVerticesOf(&list);
    return reinterpret_cast<const float*>(c->vertices + static_cast<size_t>(v) * c->stride);
  }
};

TEST(ModelD3D9CpuVertices, CopyLayoutAndStride) {
  struct Case {
    const char* what;
    int sets, materialKind;
    int stride, coordinateSets;
  };
  // A stride is 32 bytes for position, normal and two colours, plus 16 a coordinate set: 32 + 4 x
  // 16 = 96, 32 + 2 x 16 = 64, 32 + 3 x 16 = 80.
  const Case cases[] = {
      {"two sets", 2, 0, 96, 4},
      {"no sets", 0, 0, 64, 2},
      {"a toon material without sets keeps room for set 2", 0, 1, 80, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two vertices, with the second one checked, so that a wrong stride in the list or in the copy
    // shows.
    D9CpuFixture f(0, 2, c.sets, 32);
    // Set before the copy is made, because the material's type has a say in how many coordinate
    // sets it gets.
    f.material.Type = c.materialKind;
    const float p[3] = {1, 2, 3}, n[3] = {0, 0, -1};
    std::memcpy(f.ListVertex(1), p, 12);
    std::memcpy(f.ListVertex(1) + 16, n, 12);
    ASSERT_EQ(MV1_D3D9_EnsureCpuVertices(&f.list), 1);
    const D3D9ListCpuVertices* copy = MV1_D3D9_CpuVerticesOf(&f.list);
    EXPECT_EQ(copy->stride, c.stride);
    EXPECT_EQ(copy->coordinateSets, c.coordinateSets);
    uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (c.coordinateSets << 8);
    // Each set has two format bits from bit 16 up, and the value 2 there means four floats. Four
    // sets give 0x00AA0000, next to the count 4 in bits 8 and up.
    for (int k = 0; k < c.coordinateSets; ++k) fvf |= 2u << (k * 2 + 16);
    EXPECT_EQ(MV1_D3D9_CpuVertexCode(copy), fvf);
    const float* v = f.Copy(1);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[2], 3.0f);
    EXPECT_EQ(v[5], -1.0f);
    uint32_t colours[2];
    // The colours are packed integers lying in float positions, so their bits are copied out
    // instead of being read as floats.
    std::memcpy(colours, v + 6, 8);
    EXPECT_EQ(colours[0], 0xFF336699u);
    EXPECT_EQ(colours[1], 0xFF102030u);
    // Just the sets the mesh really has are compared. The two floats after u and v are filled with
    // 1.
    for (int k = 0; k < c.sets; ++k) {
      EXPECT_EQ(v[8 + 4 * k], 0.25f + k);
      EXPECT_EQ(v[8 + 4 * k + 1], 0.75f + k);
      EXPECT_EQ(v[8 + 4 * k + 2], 1.0f);
      EXPECT_EQ(v[8 + 4 * k + 3], 1.0f);
    }
    // Made once.
    EXPECT_EQ(MV1_D3D9_EnsureCpuVertices(&f.list), 1);
    // The same pointer means the second call kept the existing copy instead of building another.
    EXPECT_EQ(MV1_D3D9_CpuVerticesOf(&f.list), copy);
    ASSERT_EQ(MV1_D3D9_EnsureCpuOutlineVertices(&f.list), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->outline) % 16, 0u);
  }
}

TEST(ModelD3D9CpuVertices, FourBoneWeights) {
  struct Case {
    const char* what;
    float weights[4];
    uint8_t slots[4];
  };
  const Case cases[] = {
      {"slot 0 alone", {1, 0, 0, 0}, {0, 1, 2, 3}},
      {"slots 0 and 2", {0.5f, 0, 0.5f, 0}, {0, 1, 2, 3}},
      {"slots named by the vertex", {0.25f, 0.75f, 0, 0}, {3, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D9CpuFixture f(1, 1, 0, 48);
    f.Bones(4);
    f.list.UseBoneCount = 4;
    // Slot i names bone i, which lets the sums below use a vertex's slot number directly as its
    // bone number.
    for (int i = 0; i < 4; ++i) f.list.UseBone[i] = i;
    const float p[3] = {1, -2, 3}, n[3] = {0, 1, 0};
    // A vertex of this kind is 48 bytes: four weights at 0, position at 16, normal at 32 and the
    // four slot bytes at 44, right behind the normal.
    std::memcpy(f.ListVertex(0), c.weights, 16);
    std::memcpy(f.ListVertex(0) + 16, p, 12);
    std::memcpy(f.ListVertex(0) + 32, n, 12);
    std::memcpy(f.ListVertex(0) + 44, c.slots, 4);
    ASSERT_EQ(MV1_D3D9_EnsureCpuVertices(&f.list), 1);
    EXPECT_EQ(MV1_D3D9_SkinCpuVertices(&f.list, &f.frame, MV1_TriangleListVertices(&f.list), 1), 1)
        << "scaled bones are not orthonormal";
    const float* v = f.Copy(0);
    // The blend is diagonal: the normal goes through its inverse (the
    // inverse transpose) and is made unit length.
    double normal[3], length = 0;
    for (int axis = 0; axis < 3; ++axis) {
      double want = 0, scale = 0;
      for (int j = 0; j < 4; ++j) {
        // For the third case on x: 0.25 x (5 x 1 + 4) + 0.75 x (3 x 1 + 2) = 6, with a blended
        // scale of 0.25 x 5 + 0.75 x 3 = 3.5.
        want += c.weights[j] * D9CpuFixture::Applied(c.slots[j], p[axis], axis);
        scale += c.weights[j] * (c.slots[j] + 2);
      }
      EXPECT_NEAR(v[axis], want, 1e-4) << axis;
      // The scale is equal on all three axes, so after normalising the expected normal is the
      // input one again; a normal left at its scaled length would fail.
      normal[axis] = n[axis] / scale;
      length += normal[axis] * normal[axis];
    }
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(v[3 + axis], normal[axis] / std::sqrt(length), 1e-5) << axis;
  }
}

TEST(ModelD3D9CpuVertices, FreeBonePairsNameFrameBones) {
  D9CpuFixture f(3, 1, 0, 64);
  f.Bones(6);
  f.list.MaxBoneBlendCount = 4;
  const float p[3] = {2, 1, -1}, n[3] = {1, 0, 0};
  std::memcpy(f.ListVertex(0), p, 12);
  std::memcpy(f.ListVertex(0) + 16, n, 12);
  // The index -1 ends the pairs, so bone 1 with its 0.9 must not count. The indices go straight to
  // the frame's bones, which is why UseBone stays unset here. On x the sum is 0.7 x 14 + 0.3 x 20
  // = 15.8.
  const ModelBaseBoneWeight pairs[4] = {{3, 0.7f}, {5, 0.3f}, {-1, 0}, {1, 0.9f}};  // the last is past the end
  std::memcpy(f.ListVertex(0) + 32, pairs, sizeof pairs);
  ASSERT_EQ(MV1_D3D9_EnsureCpuVertices(&f.list), 1);
  MV1_D3D9_SkinCpuVertices(&f.list, &f.frame, MV1_TriangleListVertices(&f.list), 0);
  const float* v = f.Copy(0);
  for (int axis = 0; axis < 3; ++axis)
    EXPECT_NEAR(v[axis], 0.7 * D9CpuFixture::Applied(3, p[axis], axis) + 0.3 * D9CpuFixture::Applied(5, p[axis], axis),
                1e-4);
}

TEST(ModelD3D9CpuVertices, ColorToMaxBrightness) {
  struct Case {
    float in[3], want[3];
  };
  // Each channel is divided by the largest one, as in 0.2 / 0.8 = 0.25. Black has no largest
  // channel to divide by and is expected to become white.
  const Case cases[] = {
      {{0.2f, 0.4f, 0.8f}, {0.25f, 0.5f, 1.0f}},
      {{0.5f, 0.5f, 0.5f}, {1, 1, 1}},
      {{0, 0, 0}, {1, 1, 1}},
      {{0.0f, 0.3f, 0.6f}, {0.0f, 0.5f, 1.0f}},
  };
  for (const Case& c : cases) {
    float out[3];
    ColorToMaxBrightness(c.in[0], c.in[1], c.in[2], &out[0], &out[1], &out[2]);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

// A toon kind 2 vertex lit straight along its normal by one directional
// light: its gradation coordinate (set 1, in place of the mesh's own set 1)
// is (1, 1).
TEST(ModelD3D9CpuVertices, ToonCoordinatesOfAVertexLitAlongItsNormal) {
  // The lighting reads these globals, so they are kept here and put back at the end for the tests
  // that follow.
  const D3D9StateCache saved = D3D9State;
  const Matrix4F savedView = GraphicsSystem.viewF;
  Matrix4F identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  // With an identity view, normals and light directions have the same numbers in world and view
  // space.
  GraphicsSystem.viewF = identity;
  D3D9State = D3D9StateCache{};
  D3D9State.lights[0].Type = D3DLIGHT_DIRECTIONAL;
  D3D9State.lights[0].Direction = {0, 0, 1};
  D3D9State.lights[0].Diffuse = {1, 1, 1, 1};
  D3D9State.lightEnabled[0] = 1;
  // Zero still takes in light 0, whose contribution the checks below depend on.
  D3D9State.maxLight = 0;
  D3D9State.material.Diffuse = {0.8f, 0.6f, 0.4f, 1};
  D3D9State.material.Power = 10;
  D9CpuFixture f(0, 1, 2, 32);
  f.material.Type = 2;
  // The normal is the exact reverse of the light's direction, so N.L is 1.
  const float p[3] = {0, 0, 5}, n[3] = {0, 0, -1};
  std::memcpy(f.ListVertex(0), p, 12);
  std::memcpy(f.ListVertex(0) + 16, n, 12);
  ASSERT_EQ(MV1_D3D9_EnsureCpuVertices(&f.list), 1);
  // Float 12 is 8 + 4 x 1, the u of set 1. Checking it first proves that the lighting call is what
  // changes it.
  EXPECT_EQ(f.Copy(0)[12], 1.25f) << "the mesh's own set 1 before lighting";
  MV1_D3D9_ComputeCpuToonCoords(&f.list, 0, nullptr);
  const float* v = f.Copy(0);
  EXPECT_FLOAT_EQ(v[12], 1.0f);
  EXPECT_FLOAT_EQ(v[13], 1.0f);
  EXPECT_EQ(v[8], 0.25f) << "set 0 stays";
  // Diffuse: material byte x light diffuse product (the material's colour,
  // not the vertex's: the mesh does not use vertex colours).
  uint8_t bgra[4];
  std::memcpy(bgra, v + 6, 4);
  // Byte 2 is red. The material byte is 204, and 204 x 0.8 = 163.2 is cut to 163; green gives 153
  // x 0.6 = 91.8, cut to 91. No ambient is set, so nothing is added.
  EXPECT_EQ(bgra[2], static_cast<int>(std::min(254.9999, int(0.8f * 255) * 0.8)));
  EXPECT_EQ(bgra[1], static_cast<int>(std::min(254.9999, int(0.6f * 255) * 0.6)));
  EXPECT_EQ(bgra[3], static_cast<int>(1.0f * 255));
  D3D9State = saved;
  GraphicsSystem.viewF = savedView;
}

// A toon kind 1 vertex under a tilted directional light: its colours and
// gradation coordinates as the lighting equations give them, worked out
// here in double.
TEST(ModelD3D9CpuVertices, ToonKindOneLighting) {
  const D3D9StateCache saved = D3D9State;
  const Matrix4F savedView = GraphicsSystem.viewF;
  Matrix4F identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  GraphicsSystem.viewF = identity;
  D3D9State = D3D9StateCache{};
  D3DLIGHT9& light = D3D9State.lights[0];
  light.Type = D3DLIGHT_DIRECTIONAL;
  // Already unit length (0.36 + 0.64 = 1), so the products below need no normalising.
  light.Direction = {0.6f, 0, 0.8f};
  light.Diffuse = {0.5f, 0.7f, 0.9f, 1};
  light.Ambient = {0.1f, 0.1f, 0.1f, 1};
  light.Specular = {1, 1, 1, 1};
  D3D9State.lightEnabled[0] = 1;
  D3D9State.maxLight = 0;
  D3D9State.ambient[0] = D3D9State.ambient[1] = D3D9State.ambient[2] = 0.2f;
  D3DMATERIAL9& m = D3D9State.material;
  m.Diffuse = {0.8f, 0.6f, 0.4f, 1};
  m.Ambient = {1, 1, 1, 1};
  m.Specular = {0.5f, 0.5f, 0.5f, 1};
  m.Power = 4;
  // The mesh brings one set; the lighting writes the diffuse gradation to set 1 (floats 12 and 13)
  // and the specular one to set 2 (floats 16 and 17).
  D9CpuFixture f(0, 1, 1, 32);
  f.material.Type = 1;
  const float p[3] = {0, 0, 5}, n[3] = {0, 0, -1};
  std::memcpy(f.ListVertex(0), p, 12);
  std::memcpy(f.ListVertex(0) + 16, n, 12);
  ASSERT_EQ(MV1_D3D9_EnsureCpuVertices(&f.list), 1);
  MV1_D3D9_ComputeCpuToonCoords(&f.list, 0, nullptr);
  const float* v = f.Copy(0);

  const double nl = 0.8;  // the normal faces the light's reverse direction at 0.8
  const double ld[3] = {0.5, 0.7, 0.9}, md[3] = {0.8f, 0.6f, 0.4f};
  double lit[3], high = 0;
  for (int c = 0; c < 3; ++c) {
    // The lit channels come to 0.32, 0.336 and 0.288. Green is the brightest, so the gradation
    // coordinate is 0.336 + 0.3 = 0.636.
    lit[c] = nl * ld[c] * md[c];
    high = std::max(high, nl * ld[c] * md[c] + 0.1 + 0.2);  // + light ambient and global ambient
  }
  // The half vector between the eye (0, 0, -1) and the light's reverse
  // (-0.6, 0, -0.8), against the normal.
  const double h = 1.8 / std::sqrt(0.36 + 3.24);
  const double specular = std::pow(h, 4) * 0.5;
  EXPECT_NEAR(v[12], high, 1e-5);
  EXPECT_NEAR(v[13], high, 1e-5);
  EXPECT_NEAR(v[16], specular, 1e-5);
  EXPECT_NEAR(v[17], specular, 1e-5);
  const double brightest = std::max(lit[0], std::max(lit[1], lit[2]));
  uint8_t bgra[4];
  std::memcpy(bgra, v + 6, 4);
  for (int c = 0; c < 3; ++c) {
    const int materialByte = static_cast<int>(float(md[c]) * 255.0f);
    // The brightest channel keeps the material's byte and the others shrink in proportion, without
    // ambient: red 204 x 0.32 / 0.336 is about 194, green stays 153, blue is about 87.
    EXPECT_NEAR(bgra[2 - c], materialByte * lit[c] / brightest, 1.0) << c;
  }
  // A grey specular sum keeps the material's specular bytes.
  std::memcpy(bgra, v + 7, 4);
  // 127.5 is cut to 127, not rounded.
  EXPECT_EQ(bgra[2], static_cast<int>(0.5f * 255.0f));
  D3D9State = saved;
  GraphicsSystem.viewF = savedView;
}

}  // namespace
