// The model wire view without a device, its line draws recorded: batches of
// 150 lines, normals before polygon edges, the collision grid's planes and
// rows, and what the call leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KvDraw3D.h"
#include "ModelMv1Fixtures.h"

namespace {

// Checks the debug wire drawing by capturing its vertices and comparing counts and positions. The
// fixture's hook appends one entry to this list per draw call, and each test builds a strip model,
// calls MV1_RenderModelDebug and reads the list back. Two vertices make a line, so an entry of 300
// is 150 lines. The list is static because a lambda passed as a plain function pointer cannot
// capture the fixture; it outlives each test, so SetUp empties it.
std::vector<std::vector<ColorVertex3D>>& DebugDraws() {
  static std::vector<std::vector<ColorVertex3D>> draws;
  return draws;
}

class DebugView : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    DebugDraws().clear();
    // The vertices are copied, so the record does not depend on the caller's buffer after the draw
    // returns.
    previous_ = ModelTest_SetDebugDrawHook(
        [](const ColorVertex3D* v, int count) { DebugDraws().push_back(std::vector<ColorVertex3D>(v, v + count)); });
  }
  void TearDown() override {
    ModelTest_SetDebugDrawHook(previous_);
    Mv1Env::TearDown();
  }
  static std::vector<int> Counts() {
    std::vector<int> out;
    for (const auto& d : DebugDraws()) out.push_back(int(d.size()));
    return out;
  }
  // A flat strip of the given number of triangles in z = 0.
  int Strip(int triangles) {
    mv1w::Model m;
    m.frames.resize(1);
    m.frames[0].name = "strip";
    m.frames[0].normals = {{0, 0, 1}};
    m.materials.resize(1);
    m.materials[0].name = "m";
    mv1w::Mesh mesh;
    mv1w::List list;
    for (uint32_t i = 0; i < uint32_t(triangles) + 2; i++) {
      // Integer division pairs the vertices into columns: 0 to 3 land at (0,0), (0,1), (1,0) and
      // (1,1), so n triangles need n + 2 vertices.
      m.frames[0].positions.push_back(mv1test::V(float(i / 2), float(i % 2), 0));
      mv1w::MeshVertex v;
      v.position = i;
      v.uv = {0, 0};
      mesh.vertices.push_back(v);
      list.meshVertices.push_back(i);
    }
    // Each triangle reuses the last two vertices of the one before, so the winding alternates.
    for (uint32_t t = 0; t < uint32_t(triangles); t++) list.indices.insert(list.indices.end(), {t, t + 1, t + 2});
    mesh.lists.push_back(list);
    m.meshes.push_back(mesh);
    const int base = Read(m);
    return base < 0 ? -1 : MakeModelOf(base);
  }
  ModelDebugDrawHook previous_ = nullptr;
};

TEST_F(DebugView, PolygonEdgesGoOutHundredAndFiftyLinesAtATime) {
  const int model = Strip(151);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_RenderModelDebug(model, 0xFFFFFF, 0, 1.0f, 1, 0), 0);
  // 151 triangles give 453 edges, shared ones drawn twice: three full batches and 3 lines left
  // over, which are 6 vertices.
  EXPECT_EQ(Counts(), (std::vector<int>{300, 300, 300, 6}));
  // The first polygon's edges: 0-1, 1-2, 2-0.
  const auto& first = DebugDraws()[0];
  EXPECT_EQ(first[0].position.x, first[5].position.x);
  EXPECT_EQ(first[1].position.x, first[2].position.x);
  // The colour passed in has a zero top byte, yet the vertices come out opaque.
  for (const ColorVertex3D& v : first) EXPECT_EQ(v.color >> 24, 0xFFu);
}

TEST_F(DebugView, NormalsComeBeforeTheEdges) {
  const int model = Strip(4);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_RenderModelDebug(model, 0xFF0000, 1, 2.5f, 1, 0), 0);
  // Normals are drawn per triangle corner, not per vertex: 4 triangles make 12 lines, and the 12
  // edges start a batch of their own.
  ASSERT_EQ(Counts(), (std::vector<int>{24, 24}));
  // Every normal line runs 2.5 along the strip's normal from its vertex.
  for (size_t i = 0; i < 24; i += 2) {
    const Vector3F a = DebugDraws()[0][i].position, b = DebugDraws()[0][i + 1].position;
    EXPECT_FLOAT_EQ(b.x, a.x);
    EXPECT_FLOAT_EQ(b.y, a.y);
    EXPECT_FLOAT_EQ(std::fabs(b.z - a.z), 2.5f);
  }
  for (const ColorVertex3D& v : DebugDraws()[1]) EXPECT_EQ(v.position.z, 0.0f);
}

TEST_F(DebugView, TheGridDrawsItsPlanesThenItsRowsAlongZ) {
  const int model = Strip(8);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetupCollisionInfo(model, -1, 32, 8, 32, -1), 0);
  const ModelCollisionInfo& g = *Model(model)->CollisionInfo;
  ASSERT_EQ(MV1_RenderModelDebug(model, 0xFFFFFF, 0, 1.0f, 0, 1), 0);
  std::vector<ColorVertex3D> all;
  for (const auto& d : DebugDraws()) all.insert(all.end(), d.begin(), d.end());
  // 33 planes of 33 + 9 lines make 1386, and 33 x 9 rows along z add 297: 1683 lines.
  ASSERT_EQ(all.size(), 2u * 1683);
  for (size_t i = 0; i + 1 < DebugDraws().size(); i++) EXPECT_EQ(DebugDraws()[i].size(), 300u);
  // Plane 0: 33 lines along y, then 9 along x; the rows along z come last.
  EXPECT_FLOAT_EQ(all[0].position.x, g.MinPosition.x);
  EXPECT_FLOAT_EQ(all[0].position.y, g.MinPosition.y);
  EXPECT_FLOAT_EQ(all[1].position.y, g.MaxPosition.y);
  EXPECT_FLOAT_EQ(all[2 * 33].position.x, g.MinPosition.x);
  EXPECT_FLOAT_EQ(all[2 * 33 + 1].position.x, g.MaxPosition.x);
  const size_t rows = 2 * 42 * 33;
  EXPECT_FLOAT_EQ(all[rows].position.z, g.MinPosition.z);
  EXPECT_FLOAT_EQ(all[rows + 1].position.z, g.MaxPosition.z);
  // The last row lies 32 cells along x from the first, at the grid's far side.
  EXPECT_FLOAT_EQ(all.back().position.x, all[rows].position.x + 32 * g.CellSize.x);
}

TEST_F(DebugView, HiddenModelsDrawAndTheWorldMatrixComesBack) {
  const int model = Strip(2);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetVisible(model, 0), 0);
  Matrix4F world;
  Mat_MakeIdentity(&world);
  world.m[3][0] = 7.0f;
  ASSERT_EQ(LoadWorldMatrix(&world), 0);
  ASSERT_EQ(MV1_RenderModelDebug(model, 0xFFFFFF, 0, 1.0f, 1, 0), 0);
  EXPECT_EQ(Counts(), std::vector<int>{12});
  EXPECT_EQ(GetWorldMatrix().m[3][0], 7.0f);
  // Nothing wanted: nothing drawn, the reference mesh still made.
  DebugDraws().clear();
  ASSERT_EQ(MV1_RenderModelDebug(model, 0xFFFFFF, 0, 1.0f, 0, 0), 0);
  EXPECT_TRUE(DebugDraws().empty());
  // An invalid handle fails before any line goes out, even with every kind of line asked for.
  EXPECT_EQ(MV1_RenderModelDebug(-1, 0, 1, 1.0f, 1, 1), -1);
  EXPECT_TRUE(DebugDraws().empty());
}

}  // namespace
