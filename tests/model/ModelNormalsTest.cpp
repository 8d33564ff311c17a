// Normal recomputation of model bases read from the test-side MV1 writer,
// device-free: flat and smoothed cubes, a smooth fan, flipped and
// back-to-back faces, faces without area, tangents, shape offsets, loads
// that ask for it, and allocation failures. Expected normals are computed
// here from the positions (cross products, unweighted sums).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "KvMemoryTestHooks.h"
#include "ModelMv1Fixtures.h"

namespace {

// Checks normal recomputation by building small surfaces in memory, writing them as models,
// loading them and comparing the results with normals worked out here in double precision. A test
// describes a Surface, Describe turns it into a one-mesh model, the fixture's Read gives a base
// handle, and the recompute call changes that base in place. Corners then copies out position and
// normal per face corner, and TriangleOf leads from a face back to its source triangle. Corners
// has to run after the recompute, because it reads whatever the base holds at that moment.
struct P3 {
  double x, y, z;
};
P3 Sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 Unit(P3 v) {
  const double l = std::sqrt(Dot(v, v));
  // A zero vector comes back unchanged instead of being divided by zero, so a triangle without
  // area yields a zero normal and no NaN.
  return l == 0 ? v : P3{v.x / l, v.y / l, v.z / l};
}

struct Surface {
  std::vector<P3> positions;
  // Indices into positions. Their order sets the facing: rotating the three keeps the normal,
  // swapping two negates it.
  std::vector<std::array<int, 3>> triangles;
  std::vector<std::array<float, 2>> uvs;  // per position, or empty
};

// Needs uvs to be empty or as long as positions, since it is indexed by position.
mv1w::Model Describe(const Surface& s) {
  mv1w::Model m;
  m.frames.resize(1);
  m.frames[0].name = "surface";
  for (const P3& p : s.positions) m.frames[0].positions.push_back(mv1test::V(float(p.x), float(p.y), float(p.z)));
  // One placeholder normal for the whole surface. On a cube it fits only the +z side, so the cube
  // tests can't pass on the normals they loaded.
  m.frames[0].normals = {{0, 0, 1}};
  m.materials.resize(1);
  m.materials[0].name = "m";
  mv1w::Mesh mesh;
  mv1w::List list;
  // Mesh vertex i refers to position i, and the list maps its entry i to mesh vertex i. That is
  // why triangle indices can be written below as list indices without translation.
  for (uint32_t i = 0; i < s.positions.size(); i++) {
    mv1w::MeshVertex v;
    v.position = i;
    v.uv = s.uvs.empty() ? std::vector<float>{0, 0} : std::vector<float>{s.uvs[i][0], s.uvs[i][1]};
    mesh.vertices.push_back(v);
    list.meshVertices.push_back(i);
  }
  for (const auto& t : s.triangles)
    for (int k : t) list.indices.push_back(uint32_t(k));
  // push_back copies, so the list must be complete before it goes into the mesh, and the mesh
  // before it goes into the model.
  mesh.lists.push_back(list);
  m.meshes.push_back(mesh);
  return m;
}

// Unit length makes each triangle count the same in a sum, whatever its area.
P3 FaceNormal(const Surface& s, const std::array<int, 3>& t) {
  return Unit(Cross(Sub(s.positions[t[1]], s.positions[t[0]]), Sub(s.positions[t[2]], s.positions[t[0]])));
}

// A unit cube of 12 triangles, every one facing out.
Surface Cube() {
  Surface s;
  // The bits of the index are the coordinates: bit 0 is x, bit 1 is y, bit 2 is z. Index 5 is
  // therefore (1, 0, 1).
  for (int i = 0; i < 8; i++) s.positions.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  for (int axis = 0; axis < 3; axis++) {
    for (int side = 0; side < 2; side++) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      int q[4];
      const int cycle[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      // Walks round one side by setting the bit of the fixed axis and varying the other two. Axis
      // 0 with side 0 gives 0, 2, 6, 4.
      for (int c = 0; c < 4; c++) q[c] = side << axis | cycle[c][0] << u | cycle[c][1] << v;
      P3 out{0, 0, 0};
      (axis == 0 ? out.x : axis == 1 ? out.y : out.z) = side ? 1 : -1;
      // Both triangles contain the diagonal q[0] to q[2], so those two corners are touched twice
      // on this side and the other two once.
      for (const std::array<int, 3>& t0 : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
        std::array<int, 3> t = t0;
        // The walk has the same sense on both sides of an axis, so one of them faces inward. For
        // axis 0, side 0, triangle 0, 2, 6 has normal +x while out is -x, and the swap makes it 0,
        // 6, 2.
        if (Dot(FaceNormal(s, t), out) < 0) std::swap(t[1], t[2]);
        s.triangles.push_back(t);
      }
    }
  }
  return s;
}

class Normals : public mv1test::Mv1Env {
 protected:
  // The normal of each corner of each mesh face, with the face's positions.
  struct Corner {
    int position;
    P3 normal;
  };
  // Reads only the first mesh of frame 0, which is all that Describe produces. Corner order within
  // a face is kept, because TriangleOf relies on it.
  std::vector<std::array<Corner, 3>> Corners(int base) {
    std::vector<std::array<Corner, 3>> out;
    const ModelBaseFrame& f = Base(base)->Frames[0];
    const ModelBaseMesh& mesh = f.Meshes[0];
    for (int i = 0; i < mesh.FaceFill; i++) {
      std::array<Corner, 3> face;
      for (int k = 0; k < 3; k++) {
        // Steps by VertexStride in bytes, since a vertex record need not have the size of
        // ModelBaseMeshVertex.
        const auto* v = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh.Vertices) +
                                                                     size_t(mesh.Faces[i].VertexIndex[k]) * mesh.VertexStride);
        const Vector3F n = f.Normals[v->NormalIndex].Normal;
        face[k] = Corner{v->PositionIndex, P3{n.x, n.y, n.z}};
      }
      out.push_back(face);
    }
    return out;
  }
  static ::testing::AssertionResult Near(P3 want, P3 got) {
    // A NaN component fails every comparison and so counts as a mismatch.
    if (std::fabs(want.x - got.x) < 1e-5 && std::fabs(want.y - got.y) < 1e-5 && std::fabs(want.z - got.z) < 1e-5)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") not (" << want.x
                                         << ", " << want.y << ", " << want.z << ")";
  }
  // The triangle of the surface with the positions of a mesh face (same cycle).
  static int TriangleOf(const Surface& s, const std::array<Corner, 3>& face) {
    // Tries the three rotations of each triangle. Face 2, 0, 1 matches triangle 0, 1, 2 at r = 2,
    // while 0, 2, 1 matches at no rotation, so opposite windings stay distinct. The result is -1
    // when nothing fits.
    for (size_t t = 0; t < s.triangles.size(); t++)
      for (int r = 0; r < 3; r++)
        if (s.triangles[t][r] == face[0].position && s.triangles[t][(r + 1) % 3] == face[1].position &&
            s.triangles[t][(r + 2) % 3] == face[2].position)
          return int(t);
    return -1;
  }
};

TEST_F(Normals, ACubeAtHalfARadianStaysFlat) {
  const Surface cube = Cube();
  const int base = Read(Describe(cube));
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 0.5f, 0), 0);
  const ModelBaseFrame& f = Base(base)->Frames[0];
  // Sides meet at about 1.57 radians, above the limit of 0.5, so only the two triangles within a
  // side join: 6 sides with 4 corners each make 24.
  EXPECT_EQ(f.NormalCount, 24);
  EXPECT_EQ(f.NormalsRecomputed, 1);
  EXPECT_FLOAT_EQ(f.SmoothingAngle, 0.5f);
  EXPECT_EQ(f.Meshes[0].VertexCount, 24);
  const auto corners = Corners(base);
  ASSERT_EQ(corners.size(), 12u);
  for (const auto& face : corners) {
    const int t = TriangleOf(cube, face);
    ASSERT_GE(t, 0);
    for (const Corner& c : face) EXPECT_TRUE(Near(FaceNormal(cube, cube.triangles[t]), c.normal));
  }
}

TEST_F(Normals, ACubeAtTwoRadiansSumsTheTrianglesAtEachCorner) {
  const Surface cube = Cube();
  const int base = Read(Describe(cube));
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 2.0f, 0), 0);
  // With 2.0 above the right angle, all triangles round a corner join, leaving one normal per
  // position.
  EXPECT_EQ(Base(base)->Frames[0].NormalCount, 8);
  EXPECT_EQ(Base(base)->Frames[0].Meshes[0].VertexCount, 8);
  for (const auto& face : Corners(base)) {
    for (const Corner& c : face) {
      // The sum is not simply the cube's diagonal, because a side counts once or twice depending
      // on its split. Position 1 lies in two +x triangles, one -y and one -z, giving (2, -1, -1)
      // before scaling.
      P3 sum{0, 0, 0};
      for (const auto& t : cube.triangles)
        if (t[0] == c.position || t[1] == c.position || t[2] == c.position) {
          const P3 n = FaceNormal(cube, t);
          sum = P3{sum.x + n.x, sum.y + n.y, sum.z + n.z};
        }
      EXPECT_TRUE(Near(Unit(sum), c.normal)) << c.position;
    }
  }
}

TEST_F(Normals, ASmoothFanSharesOneNormalAtItsCentre) {
  Surface fan;
  fan.positions.push_back({0, 0, 0.2});
  const int n = 6;
  for (int i = 0; i < n; i++) {
    const double a = 2 * M_PI * i / n;
    // The alternating rim height tilts the six faces differently, so the shared normal at the
    // centre differs from each face's own.
    fan.positions.push_back({std::cos(a), std::sin(a), 0.1 * (i % 2)});
  }
  for (int i = 0; i < n; i++) fan.triangles.push_back({0, 1 + i, 1 + (i + 1) % n});
  const int base = Read(Describe(fan));
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 1.0f, 0), 0);
  P3 sum{0, 0, 0};
  for (const auto& t : fan.triangles) {
    const P3 fn = FaceNormal(fan, t);
    sum = P3{sum.x + fn.x, sum.y + fn.y, sum.z + fn.z};
  }
  int centres = 0;
  for (const auto& face : Corners(base))
    for (const Corner& c : face)
      if (c.position == 0) {
        centres++;
        EXPECT_TRUE(Near(Unit(sum), c.normal));
      }
  // Each triangle has one corner at the centre. The count proves that the comparison above ran for
  // all six.
  EXPECT_EQ(centres, n);
}

// Two triangles on one plane across the edge 1-2; the second in the given order.
Surface Pair(bool flipped) {
  Surface s;
  s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Edge 1-2 runs from 1 to 2 in the first triangle. A consistent neighbour runs it from 2 to 1,
  // as 2, 1, 3 does; 1, 2, 3 repeats the direction and faces -z.
  s.triangles = {{0, 1, 2}, flipped ? std::array<int, 3>{1, 2, 3} : std::array<int, 3>{2, 1, 3}};
  return s;
}

TEST_F(Normals, AFlippedFaceIsNotJoinedEvenWhenTheAngleWouldAllowIt) {
  struct Row {
    bool flipped;
    int normals;
  };
  // Joined, the pair has one normal for each of its 4 positions, even though all are +z. Kept
  // apart, each triangle has its own 3, which makes 6.
  for (const Row& row : {Row{false, 4}, Row{true, 6}}) {
    SCOPED_TRACE(row.flipped);
    const int base = Read(Describe(Pair(row.flipped)));
    ASSERT_GE(base, 0);
    // cos(pi) is -1: only the orientation can stop the walk.
    ASSERT_EQ(MV1_RecomputeBaseNormals(base, float(M_PI), 0), 0);
    EXPECT_EQ(Base(base)->Frames[0].NormalCount, row.normals);
    MV1_DeleteAllModelBases();
  }
}

TEST_F(Normals, BackToBackCopiesLetTheWalkTakeTheConsistentOne) {
  Surface s = Pair(false);
  s.triangles.push_back({1, 2, 3});  // the second triangle reversed, sharing its positions
  const int base = Read(Describe(s));
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 1.0f, 0), 0);
  for (const auto& face : Corners(base)) {
    // The second and third triangles use the same positions, so only the winding tells which one a
    // face came from.
    const int t = TriangleOf(s, face);
    ASSERT_GE(t, 0);
    // The first two share the plane's normal (+z); the reversed copy keeps -z.
    for (const Corner& c : face) EXPECT_TRUE(Near(P3{0, 0, t == 2 ? -1.0 : 1.0}, c.normal)) << t;
  }
}

TEST_F(Normals, FacesWithoutAreaGiveZeroNormalsAndNoNaN) {
  Surface s = Pair(false);
  s.triangles.push_back({0, 0, 1});  // two corners on one position
  s.triangles.push_back({0, 1, 1});
  s.positions.push_back({2, 0, 0});
  // Uses index 4, the position added just before. Its corners are distinct, unlike those of the
  // two faces above, yet the cross product is still zero.
  s.triangles.push_back({0, 1, 4});  // collinear
  const int base = Read(Describe(s));
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 1.0f, 0), 0);
  for (const auto& face : Corners(base)) {
    const int t = TriangleOf(s, face);
    for (const Corner& c : face) {
      ASSERT_TRUE(std::isfinite(c.normal.x) && std::isfinite(c.normal.y) && std::isfinite(c.normal.z));
      if (t >= 2) EXPECT_TRUE(Near(P3{0, 0, 0}, c.normal));
      // The sound triangles must keep +z although faces without area share their edge 0-1.
      if (t < 2) EXPECT_TRUE(Near(P3{0, 0, 1}, c.normal));
    }
  }
}

TEST_F(Normals, TangentsFollowThePlanarMapping) {
  Surface s = Pair(false);
  // With u = x and v = y, the direction of growing u is +x and that of growing v is +y, which are
  // the tangent and binormal expected below.
  for (const P3& p : s.positions) s.uvs.push_back({float(p.x), float(p.y)});
  const int base = Read(Describe(s));
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 1.0f, 0), 0);
  const ModelBaseFrame& f = Base(base)->Frames[0];
  for (int i = 0; i < f.NormalCount; i++) {
    const ModelBaseNormal& r = f.Normals[i];
    EXPECT_TRUE(Near(P3{1, 0, 0}, P3{r.Tangent.x, r.Tangent.y, r.Tangent.z})) << i;
    EXPECT_TRUE(Near(P3{0, 1, 0}, P3{r.Binormal.x, r.Binormal.y, r.Binormal.z})) << i;
  }
}

TEST_F(Normals, ShapeOffsetsFollowTheirPositions) {
  const int base = Read(mv1test::ShapesAndPhysicsModel());
  ASSERT_GE(base, 0);
  ASSERT_EQ(MV1_RecomputeBaseNormals(base, 2.0f, 0), 0);
  const ModelBaseShapeMesh& sm = Base(base)->Shapes[0].ShapeMeshes[0];
  const ModelBaseMesh* mesh = sm.TargetMesh;
  int atPosition2 = 0;
  for (int v = 0; v < mesh->VertexCount; v++) {
    const auto* vertex = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                                      size_t(v) * mesh->VertexStride);
    // The expected count is taken from the recomputed mesh, because one position can belong to
    // several vertices and each needs its own shape entry.
    atPosition2 += vertex->PositionIndex == 2;
  }
  ASSERT_EQ(sm.VertexCount, atPosition2);
  for (int i = 0; i < sm.VertexCount; i++) {
    EXPECT_FLOAT_EQ(sm.Vertices[i].Position.y, 0.5f);
    EXPECT_EQ(sm.Vertices[i].Normal.z, 0.0f);
  }
}

TEST_F(Normals, BadHandlesAndFramesAreRefused) {
  const int base = Read(mv1test::SkinnedModel());
  ASSERT_GE(base, 0);
  EXPECT_EQ(MV1_RecomputeBaseNormals(-1, 1.0f, 0), -1);
  EXPECT_EQ(MV1_RecomputeBaseFrameNormals(base, 0, 1.0f), -1);  // no meshes
  EXPECT_EQ(MV1_RecomputeBaseFrameNormals(base, 4, 1.0f), -1);
  EXPECT_EQ(MV1_RecomputeBaseFrameNormals(base, 3, 1.0f), 0);
  EXPECT_EQ(Base(base)->Frames[3].NormalsRecomputed, 1);
  // Recomputing frame 3 alone must leave the mark on its neighbour unset.
  EXPECT_EQ(Base(base)->Frames[2].NormalsRecomputed, 0);
}

TEST_F(Normals, LoadsThatAskForItRecomputeEveryFrame) {
  // The settings have to be in place before Read, as the load itself does the recomputation here.
  // The 24 normals match the explicit call with the same angle.
  source_.Settings.RecalcNormals = 1;
  source_.Settings.SmoothingAngle = 0.5f;
  const int base = Read(Describe(Cube()));
  ASSERT_GE(base, 0);
  EXPECT_EQ(Base(base)->Frames[0].NormalsRecomputed, 1);
  EXPECT_EQ(Base(base)->Frames[0].NormalCount, 24);
}

TEST_F(Normals, AllocationFailuresLeakNothing) {
  const mv1w::Model cube = Describe(Cube());
  for (int n = 0;; n++) {
    // Loads a fresh base each round, before the failure is armed, so that only allocations of the
    // recompute can fail.
    const int base = Read(cube);
    ASSERT_GE(base, 0);
    Memory_FailAllocation(n);
    const int result = MV1_RecomputeBaseNormals(base, 2.0f, 0);
    // Disarmed before anything else runs, so the next round's load is not hit.
    Memory_FailAllocation(-1);
    MV1_DeleteAllModelBases();  // the fixture's end counts the blocks left
    // Success means that n has passed the last allocation the call makes, so each earlier one has
    // failed once. The bound below stops the loop if success never comes.
    if (result == 0) break;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
