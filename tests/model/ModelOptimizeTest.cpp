// Position optimisation: identical positions (bits and weights) merge, then
// the mesh vertices and list vertices they make identical; shapes follow,
// the triangles keep their positions, and near-identical data stays apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ModelMv1Fixtures.h"

namespace {

using mv1test::V;

// A quad of two triangles, each with its own three positions (two pairs
// repeat), one mesh vertex and one list vertex per position; a shape moves
// mesh vertex 4 (a repeat of 2). Frame 1 has no meshes.
mv1w::Model QuadModel(mv1w::V3 sixth = V(1, 1, 0)) {
  mv1w::Model m;
  m.frames.resize(2);
  m.frames[0].name = "quad";
  m.frames[0].positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 0, 0), V(0, 1, 0), sixth};
  m.frames[0].normals = {{0, 0, 1}};
  m.frames[1].name = "empty";
  m.materials.resize(1);
  m.materials[0].name = "m";
  mv1w::Mesh mesh;
  for (uint32_t i = 0; i < 6; i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.uv = {0, 0};
    mesh.vertices.push_back(v);
  }
  mv1w::List list;
  list.meshVertices = {0, 1, 2, 3, 4, 5};
  list.indices = {0, 1, 2, 3, 5, 4};
  mesh.lists.push_back(list);
  m.meshes.push_back(mesh);
  mv1w::Shape s;
  s.name = "lift";
  s.frame = 0;
  mv1w::ShapeMesh sm;
  sm.mesh = 0;
  sm.vertices = {{4, V(0, 0, 0.5f), V(0, 0, 0)}};
  s.meshes.push_back(sm);
  m.shapes.push_back(s);
  return m;
}

using Triangle = std::array<float, 9>;

class Optimize : public mv1test::Mv1Env {
 protected:
  // The model's triangles by position, sorted.
  std::vector<Triangle> Triangles(int base) {
    int model = MakeModelOf(base);
    EXPECT_GE(model, 0);
    ModelReferenceMesh r = MV1_GetReferenceMesh(model, -1, 0, 0, -1);
    std::vector<Triangle> out;
    for (int p = 0; p < r.PolygonCount; p++) {
      Triangle t;
      for (int k = 0; k < 3; k++) {
        const Vector3F& v = r.Vertices[r.Polygons[p].VertexIndex[k]].Position;
        t[3 * k] = v.x, t[3 * k + 1] = v.y, t[3 * k + 2] = v.z;
      }
      out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;  // the model stays: deleting a base's last model deletes the base

  }
};

TEST_F(Optimize, RepeatedPositionsMergeWithTheirVerticesAndShapes) {
  int base = Read(QuadModel());
  ASSERT_GE(base, 0);
  const std::vector<Triangle> before = Triangles(base);
  ModelBaseHandleData* b = Base(base);
  const int positionFill = b->PositionFill, meshVertexFill = b->MeshVertexFill;
  ASSERT_EQ(MV1_OptimizeBasePositions(base), 0);
  const ModelBaseFrame& f = b->Frames[0];
  EXPECT_EQ(f.PositionCount, 4);
  EXPECT_EQ(b->PositionFill, positionFill - 2 * f.PositionStride);
  const ModelBaseMesh& mesh = f.Meshes[0];
  EXPECT_EQ(mesh.VertexCount, 4);
  EXPECT_EQ(b->MeshVertexFill, meshVertexFill - 2 * mesh.VertexStride);
  const ModelBaseTriangleList& list = mesh.TriangleLists[0];
  EXPECT_EQ(list.VertexCount, 4);
  const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
  for (int i = 0; i < 6; i++) EXPECT_EQ(list.Indices[i], indices[i]) << i;
  const uint32_t faces[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (int fc = 0; fc < 2; fc++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(mesh.Faces[fc].VertexIndex[k], faces[fc][k]);
  // The shape moved mesh vertex 4, a repeat of vertex 2: now vertex 2.
  EXPECT_EQ(f.Shapes[0].ShapeMeshes[0].Vertices[0].TargetMeshVertex, 2);
  EXPECT_EQ(Triangles(base), before);
  // The model made before lost its reference meshes; made again, they list
  // the same triangles.
  ModelHandleData* first = b->FirstModel;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->RefMeshes[0], nullptr);
}

TEST_F(Optimize, NearlyIdenticalDataStaysApart) {
  struct Case {
    const char* what;
    mv1w::Model model;
    int positions;
  };
  mv1w::Model weights = QuadModel();
  weights.skinBones.resize(2);
  weights.skinBones[0].frame = 0;
  weights.skinBones[1].frame = 1;
  mv1w::Frame& f = weights.frames[0];
  f.weights = true;
  f.maxBlend = 1;
  f.useSkinBones = {0, 1};
  // Position 3 repeats 1 on another bone; position 4 repeats 2 on the same.
  f.weightCodes = {{{0, 255}}, {{0, 255}}, {{0, 255}}, {{1, 255}}, {{0, 255}}, {{0, 255}}};
  mv1w::Model negativeZero = QuadModel();
  negativeZero.frames[0].positions[3] = V(1, -0.0f, 0);
  negativeZero.frames[0].positions[4] = V(-0.0f, 1, 0);
  Case cases[] = {{"bones differ", weights, 5}, {"-0 and 0", negativeZero, 6}};
  for (Case& c : cases) {
    int base = Read(c.model);
    ASSERT_GE(base, 0) << c.what;
    ASSERT_EQ(MV1_OptimizeBasePositions(base), 0) << c.what;
    EXPECT_EQ(Base(base)->Frames[0].PositionCount, c.positions) << c.what;
  }
  // All positions different: nothing changes, not even byte-identical mesh
  // vertices.
  mv1w::Model distinct = QuadModel(V(1, 1, 0));
  distinct.frames[0].positions = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 0.5f, 0), V(0.5f, 1, 0), V(1, 1, 0)};
  distinct.meshes[0].vertices[3].position = 1;  // a byte copy of vertex 1
  int base = Read(distinct);
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_OptimizeBasePositions(base), 0);
  EXPECT_EQ(Base(base)->Frames[0].PositionCount, 6);
  EXPECT_EQ(Base(base)->Frames[0].Meshes[0].VertexCount, 6);
}

TEST_F(Optimize, FrameFormAndTheLoadSetting) {
  int base = Read(QuadModel());
  ASSERT_GE(base, 0);
  EXPECT_EQ(MV1_OptimizeBaseFramePositions(base, 1), -1) << "a frame without meshes";
  EXPECT_EQ(MV1_OptimizeBaseFramePositions(base, 2), -1);
  EXPECT_EQ(MV1_OptimizeBaseFramePositions(-1, 0), -1);
  EXPECT_EQ(MV1_OptimizeBaseFramePositions(base, 0), 0);
  EXPECT_EQ(Base(base)->Frames[0].PositionCount, 4);

  source_.Settings.OptimizePositions = 1;
  int loaded = Read(QuadModel());
  source_.Settings.OptimizePositions = 0;
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Base(loaded)->Frames[0].PositionCount, 4);
  EXPECT_EQ(Triangles(loaded), Triangles(base));
}

}  // namespace
