// Collision grids and hit tests: random segments, spheres, capsules and
// triangles on a height-field terrain and on the posed skinned fixture give
// the hits of a brute-force pass over every triangle with the same vector
// math tests; the grid's edge cases as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CollisionFixtures.h"
#include "KvHitReference.h"
#include "ModelMv1Fixtures.h"

namespace {

Vector3F Sub(Vector3F a, Vector3F b) { return Vector3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
float LengthSq(Vector3F v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
Vector3F Mid(Vector3F a, Vector3F b) { return Vector3F{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f}; }

// The world triangles of a target, three corners each, as the brute force
// sees them.
using Corners = std::vector<Vector3F>;

std::set<int> Indices(const CollResultList& list) {
  std::set<int> out;
  for (int i = 0; i < list.hitCount; i++) out.insert(list.polygons[i].polygonIndex);
  return out;
}

class Collision : public mv1test::Mv1Env {
 protected:
  int LoadModel(const mv1w::Model& desc) {
    int base = Read(desc);
    return base < 0 ? -1 : MakeModelOf(base);
  }

  // Every query kind over n random shapes inside (and a little around) the
  // box, against brute force over the corners.
  void CompareWithBruteForce(int model, int frame, int mesh, const Corners& c, Vector3F lo, Vector3F hi, int n,
                             float reach) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> ux(lo.x - 1, hi.x + 1), uy(lo.y - 1, hi.y + 1), uz(lo.z - 1, hi.z + 1);
    std::uniform_real_distribution<float> step(-reach, reach), radius(0.05f, reach * 0.5f);
    const int triangles = int(c.size() / 3);
    // The nearest-hit query leaves out polygons with an edge this short or
    // shorter (squared): 1e-10 of the squared diagonal of the target's box.
    const float shortEdgeSq = 1e-10f * LengthSq(Sub(hi, lo));
    for (int q = 0; q < n; q++) {
      const Vector3F a{ux(rng), uy(rng), uz(rng)};
      const Vector3F b{a.x + step(rng), a.y + step(rng), a.z + step(rng)};
      const Vector3F e{a.x + step(rng), a.y + step(rng), a.z + step(rng)};
      const float r = radius(rng);
      std::set<int> line, sphere, capsule, triangle;
      float best = -1;
      for (int t = 0; t < triangles; t++) {
        const Vector3F &p0 = c[3 * t], &p1 = c[3 * t + 1], &p2 = c[3 * t + 2];
        if (HitCheck_SegmentTriangle(a, b, p0, p1, p2).HitFlag == 1) line.insert(t);
        if (LengthSq(Sub(Triangle_PointNearest(a, p0, p1, p2), a)) <= r * r) sphere.insert(t);
        if (Segment_TriangleDistanceSq(a, b, p0, p1, p2) <= r * r) capsule.insert(t);
        if (HitCheck_TriangleTriangle(a, b, e, p0, p1, p2) != 0) triangle.insert(t);
        SegmentHitResult hit;
        float w[3];
        Segment_TriangleIntersect(&hit, a, b, p0, p1, p2, &w[0], &w[1], &w[2], 1);
        if (hit.HitFlag == 1 && LengthSq(Sub(p0, p1)) > shortEdgeSq && LengthSq(Sub(p0, p2)) > shortEdgeSq &&
            LengthSq(Sub(p1, p2)) > shortEdgeSq) {
          const float d = LengthSq(Sub(hit.Position, a));
          if (best < 0 || d < best) best = d;
        }
      }
      CollResultList l = MV1_CheckCollisionLineArray(model, frame, a, b, mesh);
      CollResultList s = MV1_CheckCollisionSphere(model, frame, a, r, mesh);
      CollResultList k = MV1_CheckCollisionCapsule(model, frame, a, b, r, mesh);
      CollResultList t = MV1_CheckCollisionTriangle(model, frame, a, b, e, mesh);
      EXPECT_EQ(Indices(l), line) << "segment " << q;
      EXPECT_EQ(Indices(s), sphere) << "sphere " << q;
      EXPECT_EQ(Indices(k), capsule) << "capsule " << q;
      EXPECT_EQ(Indices(t), triangle) << "triangle " << q;
      EXPECT_EQ(int(Indices(s).size()), s.hitCount) << "each polygon once";
      CollResultPolygon nearest = MV1_CheckCollisionLine(model, frame, a, b, mesh);
      EXPECT_EQ(nearest.hitFlag, best >= 0 ? 1 : 0) << "nearest " << q;
      if (nearest.hitFlag == 1 && best >= 0) {
        EXPECT_EQ(LengthSq(Sub(nearest.hitPosition, a)), best) << "nearest " << q;
        const float sum = nearest.positionWeights[0] + nearest.positionWeights[1] + nearest.positionWeights[2];
        EXPECT_NEAR(sum, 1.0f, 1e-4f);
      }
      for (CollResultList* list : {&l, &s, &k, &t}) MV1_ReleaseCollResultList(list);
      if (HasFailure()) return;
    }
  }
};

// The sanitizer pass (every line of the test's brute force unoptimised and
// checked) runs a tenth of the random queries through the same paths.
#if defined(KV_SANITIZED)
constexpr int kTerrainQueries = 200;
#else
constexpr int kTerrainQueries = 2000;
#endif

TEST_F(Collision, TerrainQueriesEqualBruteForce) {
  mv1test::Terrain terrain = mv1test::MakeTerrain(40, 0.5f);
  int model = LoadModel(terrain.desc);
  ASSERT_GE(model, 0);
  CompareWithBruteForce(model, -1, -1, terrain.corners, terrain.lo, terrain.hi, kTerrainQueries, 3.0f);
  // The default grid of an implicit set-up.
  const ModelCollisionInfo* info = Model(model)->CollisionInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->DivisionX, 32);
  EXPECT_EQ(info->DivisionY, 8);
  EXPECT_EQ(info->DivisionZ, 32);
}

TEST_F(Collision, SkinnedModelQueriesEqualBruteForceOnItsWorldMesh) {
  int model = LoadModel(mv1test::SkinnedModel());
  ASSERT_GE(model, 0);
  ModelReferenceMesh ref = MV1_GetReferenceMesh(model, -1, 1, 1, -1);
  ASSERT_EQ(ref.PolygonCount, 3);
  Corners c;
  for (int p = 0; p < ref.PolygonCount; p++)
    for (int k = 0; k < 3; k++) c.push_back(ref.Vertices[ref.Polygons[p].VertexIndex[k]].Position);
  CompareWithBruteForce(model, -1, -1, c, ref.MinPosition, ref.MaxPosition, 300, 6.0f);
}

TEST_F(Collision, AMovedModelAnswersForTheOldPoseUntilRefreshed) {
  mv1test::Terrain terrain = mv1test::MakeTerrain(8, 1.0f, true);
  int model = LoadModel(terrain.desc);
  ASSERT_GE(model, 0);
  const Vector3F down[2] = {{3.3f, 5, 3.6f}, {3.3f, -5, 3.6f}};
  EXPECT_EQ(MV1_CheckCollisionLine(model, -1, down[0], down[1], -1).hitFlag, 1);
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{0, 100, 0}), 0);
  CollResultPolygon old = MV1_CheckCollisionLine(model, -1, down[0], down[1], -1);
  EXPECT_EQ(old.hitFlag, 1);
  EXPECT_NEAR(old.hitPosition.y, 0.5f, 1e-5);
  ASSERT_EQ(MV1_RefreshCollisionInfo(model, -1, -1), 0);
  EXPECT_EQ(MV1_CheckCollisionLine(model, -1, down[0], down[1], -1).hitFlag, 0);
  CollResultPolygon moved = MV1_CheckCollisionLine(model, -1, Vector3F{3.3f, 105, 3.6f}, Vector3F{3.3f, 95, 3.6f}, -1);
  EXPECT_EQ(moved.hitFlag, 1);
  EXPECT_NEAR(moved.hitPosition.y, 100.5f, 1e-4);
  EXPECT_NEAR(moved.normal.y, 1.0f, 1e-5);  // counter-clockwise seen from above... up
}

TEST_F(Collision, GridEdgeCases) {
  // The plane y = 0.5: cell size 1 along y and every polygon in row 0.
  mv1test::Terrain flat = mv1test::MakeTerrain(8, 1.0f, true);
  int model = LoadModel(flat.desc);
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_RefreshCollisionInfo(model, -1, -1), 0);
  const ModelCollisionInfo* info = Model(model)->CollisionInfo;
  EXPECT_EQ(info->CellSize.y, 1.0f);
  int entries = 0;
  for (int z = 0; z < 32; z++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 32; x++)
        for (ModelCollisionNode* n = info->Cells[x + y * 32 + z * 256]; n != nullptr; n = n->Next) {
          EXPECT_EQ(y, 0);
          entries++;
        }
  // 128 triangles on a 32 x 32 floor of 8 x 8 units: more entries than
  // 2 x polygons, so an extra block was added.
  EXPECT_GT(entries, 256);
  ASSERT_NE(info->FirstBlock->Next, nullptr);
  const ModelCollisionNodeBlock* end = info->FirstBlock;
  while (end->Next != nullptr) end = end->Next;
  EXPECT_EQ(info->LastBlock, end);
  EXPECT_EQ(info->FirstBlock->Next->Capacity, 128);
  // A second rebuild reuses the blocks.
  ModelCollisionNodeBlock* extra = info->FirstBlock->Next;
  Model(model)->CollisionUpToDate = 0;
  ASSERT_EQ(MV1_RefreshCollisionInfo(model, -1, -1), 0);
  EXPECT_EQ(info->FirstBlock->Next, extra);

  // A polygon whose maximum lies on the grid's maximum goes into the last
  // cell: the corner triangle of (8, 8) is in cell (31, 0, 31).
  bool found = false;
  for (ModelCollisionNode* n = info->Cells[31 + 31 * 256]; n != nullptr; n = n->Next) {
    if (n->Polygon->MaxPosition.x == 8 && n->Polygon->MaxPosition.z == 8) found = true;
  }
  EXPECT_TRUE(found);

  struct {
    const char* what;
    Vector3F a, b;
    int hit;
  } lines[] = {
      {"1e-11 long on the plane", {4.1f, 0.5f, 4.1f}, {4.1f + 3e-6f, 0.5f, 4.1f}, 0},
      {"starts outside, points away", {-1, 1, 4}, {-5, 0, 4}, 0},
      {"enters through the x face", {-1, 1, 4.2f}, {3, 0, 4.2f}, 1},
      {"starts on the maximum x face", {8, 0.5f + 1e-3f, 4.2f}, {6, -1, 4.2f}, 1},
      {"starts on the maximum z face", {4.2f, 1, 8}, {4.2f, -1, 7}, 1},
  };
  for (const auto& c : lines) {
    EXPECT_EQ(MV1_CheckCollisionLine(model, -1, c.a, c.b, -1).hitFlag, c.hit) << c.what;
    CollResultList l = MV1_CheckCollisionLineArray(model, -1, c.a, c.b, -1);
    EXPECT_EQ(l.hitCount > 0 ? 1 : 0, c.hit) << c.what;
    MV1_ReleaseCollResultList(&l);
  }
  // A sphere touching the floor from above at exactly its radius, and one
  // whose box only touches the grid's box.
  CollResultList touching = MV1_CheckCollisionSphere(model, -1, Vector3F{2.25f, 1.5f, 2.75f}, 1.0f, -1);
  EXPECT_GT(touching.hitCount, 0);
  MV1_ReleaseCollResultList(&touching);
  CollResultList edge = MV1_CheckCollisionSphere(model, -1, Vector3F{9, 0.5f, 4}, 1.0f, -1);
  EXPECT_GT(edge.hitCount, 0);
  MV1_ReleaseCollResultList(&edge);

  // More than 1,000 hits: the list grows and keeps each polygon once.
  mv1test::Terrain big = mv1test::MakeTerrain(30, 1.0f, true);
  int large = LoadModel(big.desc);
  ASSERT_GE(large, 0);
  CollResultList all = MV1_CheckCollisionSphere(large, -1, Vector3F{15, 0.5f, 15}, 30, -1);
  EXPECT_EQ(all.hitCount, 1800);
  EXPECT_EQ(Indices(all).size(), 1800u);
  CollResultPolygon last = MV1_GetCollisionResultPolygon(all, 1799);
  EXPECT_EQ(last.hitFlag, 1);
  EXPECT_EQ(MV1_GetCollisionResultPolygon(all, 1800).hitFlag, 0);
  EXPECT_EQ(MV1_GetCollisionResultPolygon(all, -1).hitFlag, 0);
  MV1_ReleaseCollResultList(&all);
  EXPECT_EQ(all.polygons, nullptr);
  EXPECT_EQ(MV1_GetCollisionResultPolygon(all, 0).hitFlag, 0);
  MV1_ReleaseCollResultList(&all);
}

TEST_F(Collision, SetUpRefreshTerminateAndElements) {
  int model = LoadModel(mv1test::SkinnedModel());
  ASSERT_GE(model, 0);
  ModelHandleData* m = Model(model);
  struct {
    int x, y, z;
    int result;
  } divisions[] = {{0, 8, 8, -1}, {4, -1, 4, -1}, {4, 4, 0, -1}, {4, 2, 4, 0}, {16, 16, 16, 0}};
  for (const auto& d : divisions) EXPECT_EQ(MV1_SetupCollisionInfo(model, -1, d.x, d.y, d.z, -1), d.result);
  ASSERT_NE(m->CollisionInfo, nullptr);
  EXPECT_EQ(m->CollisionInfo->DivisionY, 16);
  EXPECT_EQ(m->CollisionUpToDate, 1);

  // Frame index = frame count with mesh 1 is the model's mesh 1 (the prop).
  ASSERT_EQ(MV1_RefreshCollisionInfo(model, 4, 1), 0);
  EXPECT_NE(m->Meshes[1].CollisionInfo, nullptr);
  CollResultPolygon hit = MV1_CheckCollisionLine(model, 4, Vector3F{-3.5f, 0.4f, 5}, Vector3F{-3.5f, 0.4f, -5}, 1);
  EXPECT_EQ(hit.hitFlag, 1);
  EXPECT_EQ(hit.meshIndex, 1);
  EXPECT_EQ(hit.frameIndex, 3);
  EXPECT_EQ(hit.positionFrames[0], 3);

  // Bad elements and handles.
  EXPECT_EQ(MV1_SetupCollisionInfo(model, 4, 8, 8, 8, -1), -1);
  EXPECT_EQ(MV1_RefreshCollisionInfo(model, 2, 1), -1);
  EXPECT_EQ(MV1_TerminateCollisionInfo(-1, -1, -1), -1);
  EXPECT_EQ(MV1_CheckCollisionLine(model, 9, Vector3F{0, 0, 0}, Vector3F{1, 1, 1}, -1).hitFlag, 0);
  EXPECT_EQ(MV1_CheckCollisionSphere(-1, -1, Vector3F{0, 0, 0}, 1, -1).polygons, nullptr);

  // An element without polygons: sentinel bounds, nothing found.
  ASSERT_EQ(MV1_RefreshCollisionInfo(model, 0, -1), 0);
  EXPECT_EQ(m->Frames[0].CollisionInfo->MinPosition.x, -1e13f);
  EXPECT_EQ(m->Frames[0].CollisionInfo->CellSize.x, 1.0f);
  EXPECT_EQ(MV1_CheckCollisionSphere(model, 0, Vector3F{-1e13f, -1e13f, -1e13f}, 1, -1).hitCount, 0);

  // Terminate clears the flag, and a set-up afterwards rebuilds.
  EXPECT_EQ(MV1_TerminateCollisionInfo(model, -1, -1), 0);
  EXPECT_EQ(m->CollisionInfo, nullptr);
  EXPECT_EQ(MV1_TerminateCollisionInfo(model, -1, -1), 0);
  EXPECT_EQ(MV1_SetupCollisionInfo(model, -1, 4, 4, 4, -1), 0);
  EXPECT_EQ(m->CollisionUpToDate, 1);
  // Terminating the reference mesh a grid is built on takes the grid along.
  EXPECT_EQ(MV1_TerminateReferenceMesh(model, -1, 1, 1, -1), 0);
  EXPECT_EQ(m->CollisionInfo, nullptr);
  EXPECT_EQ(MV1_TerminateReferenceMesh(model, 4, 1, 0, 1), 0);
  EXPECT_EQ(m->Meshes[1].CollisionInfo, nullptr);
}

TEST_F(Collision, TheWorkBufferServesAgainAfterARestart) {
  void* first = MV1_ReserveCollisionWorkBuffer(10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MV1_ReserveCollisionWorkBuffer(5), first);
  EXPECT_EQ(ModelSystem.CollisionWorkBufferSize, 10u + 0x100000u);
  MV1_TerminateModelSystem();
  EXPECT_EQ(ModelSystem.CollisionWorkBuffer, nullptr);
  ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
  EXPECT_NE(MV1_ReserveCollisionWorkBuffer(10), nullptr);
  mv1test::Terrain flat = mv1test::MakeTerrain(4, 1.0f, true);
  int model = LoadModel(flat.desc);
  ASSERT_GE(model, 0);
  EXPECT_EQ(MV1_CheckCollisionLine(model, -1, Vector3F{1.2f, 2, 1.7f}, Vector3F{1.2f, -2, 1.7f}, -1).hitFlag, 1);
}

// The world triangles of the whole model as its collision queries see them.
Corners WorldCorners(int model) {
  EXPECT_EQ(MV1_RefreshCollisionInfo(model, -1, -1), 0);
  const ModelReferenceMesh ref = MV1_GetReferenceMesh(model, -1, 1, 1, -1);
  Corners c;
  for (int p = 0; p < ref.PolygonCount; p++)
    for (int k = 0; k < 3; k++) c.push_back(ref.Vertices[ref.Polygons[p].VertexIndex[k]].Position);
  return c;
}

// Segments aimed at the corners and at the middles of the edges that the
// terrain's triangles share (the grid lines and each square's diagonal),
// tilted up to about 30 degrees: the nearest-hit query and the all-hits
// query must both stop at the surface there, never slip through to a
// farther polygon or to none.
void ExpectAimedSegmentsStop(int model, int n, const char* where) {
  const Corners c = WorldCorners(model);
  ASSERT_EQ(int(c.size()), 6 * n * n);
  // The grid's points in world space, from the corners of its squares'
  // first triangles (a, c, b) and the last row and column's second ones.
  auto point = [&](int x, int z) {
    const int sx = x < n ? x : n - 1, sz = z < n ? z : n - 1;
    const size_t square = 6 * (size_t(sz) * n + sx);
    if (x < n && z < n) return c[square];
    if (x == n && z < n) return c[square + 2];
    if (x < n) return c[square + 1];
    return c[square + 5];
  };
  std::mt19937 rng(116);
  std::uniform_real_distribution<float> tilt(-0.3f, 0.3f), reach(0.2f, 0.6f);
  int aimed = 0;
  for (int z = 1; z < n; z++)
    for (int x = 1; x < n; x++) {
      const Vector3F v = point(x, z);
      const Vector3F targets[4] = {v, Mid(v, point(x + 1, z)), Mid(v, point(x, z + 1)), Mid(point(x + 1, z), point(x, z + 1))};
      for (const Vector3F& target : targets) {
        const float r = reach(rng), tx = tilt(rng), tz = tilt(rng);
        const Vector3F s{target.x + tx * r, target.y + r, target.z + tz * r};
        const Vector3F e{target.x - tx * r, target.y - r, target.z - tz * r};
        const long double rate = kvref::NearestCrossingRate(c, s, e);
        ASSERT_GE(rate, 0) << "the aimed segment meets the surface";
        const Vector3F at{float(s.x + (e.x - s.x) * rate), float(s.y + (e.y - s.y) * rate),
                          float(s.z + (e.z - s.z) * rate)};
        const float tolerance = 2e-6f * (1 + std::fabs(at.x) + std::fabs(at.y) + std::fabs(at.z));
        aimed++;
        const CollResultPolygon hit = MV1_CheckCollisionLine(model, -1, s, e, -1);
        EXPECT_EQ(hit.hitFlag, 1) << where << ": segment at grid point " << x << ", " << z;
        if (hit.hitFlag == 1)
          EXPECT_LT(std::sqrt(LengthSq(Sub(hit.hitPosition, at))), tolerance)
              << where << ": segment at grid point " << x << ", " << z;
        CollResultList all = MV1_CheckCollisionLineArray(model, -1, s, e, -1);
        bool there = false;
        for (int i = 0; i < all.hitCount; i++)
          there = there || std::sqrt(LengthSq(Sub(all.polygons[i].hitPosition, at))) < tolerance;
        EXPECT_TRUE(there) << where << ": all hits of the segment at grid point " << x << ", " << z;
        MV1_ReleaseCollResultList(&all);
        if (::testing::Test::HasFailure()) return;
      }
    }
  EXPECT_EQ(aimed, 4 * (n - 1) * (n - 1));
}

TEST_F(Collision, SegmentsThroughSharedEdgesAndCornersStopThere) {
  const int n = 24;
  mv1test::Terrain terrain = mv1test::MakeTerrain(n, 0.5f);
  int model = LoadModel(terrain.desc);
  ASSERT_GE(model, 0);
  ExpectAimedSegmentsStop(model, n, "at the origin");
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{1234.5f, -310.25f, -2047.75f}), 0);
  ExpectAimedSegmentsStop(model, n, "far from the origin");
}

// A polygon a millimetre across has a cross product of 1e-12 squared: its
// normal is still its direction, as the corners give it in long double.
TEST_F(Collision, SmallPolygonsKeepTheirNormals) {
  mv1test::Terrain terrain = mv1test::MakeTerrain(8, 0.001f, true);
  int model = LoadModel(terrain.desc);
  ASSERT_GE(model, 0);
  auto expectNormal = [&](const CollResultPolygon& hit, const char* query) {
    ASSERT_GE(hit.polygonIndex, 0);
    const Vector3F* p = &terrain.corners[3 * size_t(hit.polygonIndex)];
    const kvref::P3 n = kvref::UnitNormal(p[0], p[1], p[2]);
    EXPECT_NEAR(hit.normal.x, double(n.x), 1e-6) << query << " polygon " << hit.polygonIndex;
    EXPECT_NEAR(hit.normal.y, double(n.y), 1e-6) << query << " polygon " << hit.polygonIndex;
    EXPECT_NEAR(hit.normal.z, double(n.z), 1e-6) << query << " polygon " << hit.polygonIndex;
  };
  const CollResultPolygon line =
      MV1_CheckCollisionLine(model, -1, Vector3F{0.0031f, 1, 0.0047f}, Vector3F{0.0031f, -1, 0.0047f}, -1);
  ASSERT_EQ(line.hitFlag, 1);
  expectNormal(line, "line");
  CollResultList sphere = MV1_CheckCollisionSphere(model, -1, Vector3F{0.004f, 0.5f, 0.004f}, 0.002f, -1);
  ASSERT_GT(sphere.hitCount, 0);
  for (int i = 0; i < sphere.hitCount; i++) expectNormal(sphere.polygons[i], "sphere");
  MV1_ReleaseCollResultList(&sphere);
}

// ---------------------------------------------------------------- scaled scenes

// A model made of the given triangles (three corners each), one mesh, one
// list, so that polygon n is triangle n.
mv1w::Model TriangleSoup(const Corners& corners) {
  mv1w::Model m;
  m.frames.resize(1);
  m.frames[0].name = "soup";
  m.frames[0].normals = {{0, 1, 0}};
  m.materials.resize(1);
  m.materials[0].name = "soup";
  mv1w::Mesh mesh;
  mesh.frame = 0;
  mesh.positionWidth = 3;
  mv1w::List list;
  list.vertexWidth = 2;
  list.indexWidth = 1;
  for (uint32_t i = 0; i < corners.size(); i++) {
    m.frames[0].positions.push_back(mv1w::V3{corners[i].x, corners[i].y, corners[i].z});
    mv1w::MeshVertex v;
    v.position = i;
    v.uv = {0, 0};
    mesh.vertices.push_back(v);
    list.meshVertices.push_back(i);
    list.indices.push_back(i);
  }
  mesh.lists.push_back(list);
  m.meshes.push_back(mesh);
  return m;
}

// Long double references over one triangle: squared distances from a point
// and from a segment, and where a segment crosses it (rate -1: nowhere).
using kvref::LD;
using kvref::P3;
LD PointSegmentSqL(P3 p, P3 a, P3 b) {
  const P3 d = kvref::Minus(b, a);
  const LD dd = kvref::DotP(d, d);
  const LD t = dd > 0 ? std::clamp<LD>(kvref::DotP(kvref::Minus(p, a), d) / dd, 0, 1) : 0;
  const P3 q = kvref::Minus(kvref::Plus(a, kvref::Times(d, t)), p);
  return kvref::DotP(q, q);
}
LD PointTriangleSqL(P3 p, const P3* t) {
  const P3 n = kvref::CrossP(kvref::Minus(t[1], t[0]), kvref::Minus(t[2], t[0]));
  bool inside = true;
  for (int i = 0; i < 3; i++) {
    const P3 edge = kvref::Minus(t[(i + 1) % 3], t[i]);
    inside = inside && kvref::DotP(kvref::CrossP(edge, kvref::Minus(p, t[i])), n) >= 0;
  }
  if (inside) {
    const LD h = kvref::DotP(n, kvref::Minus(p, t[0]));
    return h * h / kvref::DotP(n, n);
  }
  return std::min({PointSegmentSqL(p, t[0], t[1]), PointSegmentSqL(p, t[1], t[2]), PointSegmentSqL(p, t[2], t[0])});
}
// Two segments: the nearer of their ends' distances to the other segment,
// and of the lines' nearest pair when it lies inside both.
LD SegmentSegmentSqL(P3 a0, P3 a1, P3 b0, P3 b1) {
  LD best = std::min({PointSegmentSqL(a0, b0, b1), PointSegmentSqL(a1, b0, b1), PointSegmentSqL(b0, a0, a1),
                      PointSegmentSqL(b1, a0, a1)});
  const P3 u = kvref::Minus(a1, a0), v = kvref::Minus(b1, b0), w = kvref::Minus(a0, b0);
  const LD a = kvref::DotP(u, u), b = kvref::DotP(u, v), c = kvref::DotP(v, v), d = kvref::DotP(u, w),
           e = kvref::DotP(v, w), den = a * c - b * b;
  if (den > 1e-30L * a * c) {
    const LD s = (b * e - c * d) / den, t = (a * e - b * d) / den;
    if (s > 0 && s < 1 && t > 0 && t < 1) {
      const P3 q = kvref::Minus(kvref::Plus(a0, kvref::Times(u, s)), kvref::Plus(b0, kvref::Times(v, t)));
      best = std::min(best, kvref::DotP(q, q));
    }
  }
  return best;
}
LD CrossingRateL(Vector3F s, Vector3F e, const Vector3F* t) {
  return kvref::NearestCrossingRate(Corners(t, t + 3), s, e);
}
LD SegmentTriangleSqL(Vector3F s, Vector3F e, const Vector3F* t) {
  if (CrossingRateL(s, e, t) >= 0) return 0;
  const P3 p[3] = {kvref::ToP(t[0]), kvref::ToP(t[1]), kvref::ToP(t[2])};
  const P3 ps = kvref::ToP(s), pe = kvref::ToP(e);
  return std::min({PointTriangleSqL(ps, p), PointTriangleSqL(pe, p), SegmentSegmentSqL(ps, pe, p[0], p[1]),
                   SegmentSegmentSqL(ps, pe, p[1], p[2]), SegmentSegmentSqL(ps, pe, p[2], p[0])});
}

Vector3F Times(Vector3F v, float k) { return Vector3F{v.x * k, v.y * k, v.z * k}; }

// The scene at scale 1: a floor of two triangles (y = 0, 10 x 10), a wall,
// a small level triangle (legs of 0.06), a small tilted one, a tiny one
// (legs of 1e-5, a millionth of the scene) that the nearest-hit query
// leaves out as a sliver, and a ramp (the plane y = x - 1).
const Corners kScene = {
    {0, 0, 0},       {0, 0, 10},         {10, 0, 0},         {10, 0, 0},      {0, 0, 10},        {10, 0, 10},
    {8, 0, 1},       {8, 3, 1},          {8, 0, 4},          {2, 1, 2},       {2.06f, 1, 2},     {2, 1, 2.06f},
    {5, 2, 5},       {5.05f, 2.03f, 5},  {5, 2.02f, 5.06f},  {0.3f, 0.5f, 0.3f}, {0.30001f, 0.5f, 0.3f},
    {0.3f, 0.5f, 0.30001f}, {1, 0, 6},     {4, 3, 6},          {1, 0, 9}};
constexpr int kTiny = 5;

// The ramp's unit normal times h, added to points on it: a segment at
// height h over it.
Vector3F OverRamp(float x, float z, float h) {
  const float n = h / std::sqrt(2.0f);
  return Vector3F{x - n, x - 1 + n, z};
}

struct ScaledQuery {
  const char* name;
  enum Kind { kLine, kSphere, kCapsule, kTriangle } kind;
  Vector3F p[3];
  float radius;
};

const ScaledQuery kScaledQueries[] = {
    {"down through the small level triangle", ScaledQuery::kLine, {{2.01f, 1.5f, 2.01f}, {2.01f, -0.5f, 2.01f}}, 0},
    {"a long shot through the small tilted triangle", ScaledQuery::kLine,
     {{5.016f + 6, 2.017f + 20, 5.02f + 4}, {5.016f - 6, 2.017f - 20, 5.02f - 4}}, 0},
    {"a short segment through the small tilted triangle", ScaledQuery::kLine,
     {{5.016f, 2.1f, 5.02f}, {5.02f, 1.9f, 5.021f}}, 0},
    {"through the wall", ScaledQuery::kLine, {{6, 1.5f, 2}, {10, 1.5f, 2.5f}}, 0},
    {"along the ramp at 0.003", ScaledQuery::kLine, {OverRamp(2, 7, 0.003f), OverRamp(2.6f, 7.3f, 0.003f)}, 0},
    {"along the ramp at 1e-4", ScaledQuery::kLine, {OverRamp(2, 7, 1e-4f), OverRamp(2.6f, 7.3f, 1e-4f)}, 0},
    {"through the tiny triangle", ScaledQuery::kLine, {{0.300003f, 0.6f, 0.300003f}, {0.300003f, 0.4f, 0.300003f}}, 0},
    {"a sphere on the small level triangle", ScaledQuery::kSphere, {{2.03f, 1.02f, 2.02f}}, 0.05f},
    {"a sphere resting on the floor", ScaledQuery::kSphere, {{5, 0.5f, 5}}, 0.6f},
    {"a capsule beside an edge of the small triangle", ScaledQuery::kCapsule,
     {{2.03f, 0.9f, 1.985f}, {2.03f, 1.1f, 1.985f}}, 0.02f},
    {"a capsule a little further off that edge", ScaledQuery::kCapsule,
     {{2.03f, 0.9f, 1.975f}, {2.03f, 1.1f, 1.975f}}, 0.02f},
    {"a capsule level over the small triangle", ScaledQuery::kCapsule,
     {{2.01f, 1.015f, 2.01f}, {2.02f, 1.015f, 2.02f}}, 0.02f},
    {"a triangle through the small level triangle", ScaledQuery::kTriangle,
     {{2.02f, 0.9f, 2.02f}, {2.02f, 1.1f, 2.02f}, {2.04f, 1.0f, 2.01f}}, 0},
    {"a triangle just above the small level triangle", ScaledQuery::kTriangle,
     {{2.01f, 1.01f, 2.01f}, {2.04f, 1.01f, 2.01f}, {2.01f, 1.03f, 2.01f}}, 0},
};

// What a query must find, from the long double references over the scaled
// corners; each answer must be clear of its bound by a thousandth of the
// query's size, so that float's rounding cannot tip it.
std::set<int> ExpectedHits(const ScaledQuery& q, const Vector3F* p, float radius, const Corners& c) {
  std::set<int> hits;
  for (int t = 0; t < int(c.size() / 3); t++) {
    const Vector3F* tri = &c[3 * size_t(t)];
    bool hit = false;
    if (q.kind == ScaledQuery::kLine) {
      // A crossing, or both ends over the face and the nearer one touching
      // it: within 1e-4 of the triangle's longest edge.
      hit = CrossingRateL(p[0], p[1], tri) >= 0;
      const P3 v[3] = {kvref::ToP(tri[0]), kvref::ToP(tri[1]), kvref::ToP(tri[2])};
      const P3 n = kvref::CrossP(kvref::Minus(v[1], v[0]), kvref::Minus(v[2], v[0]));
      const LD area = kvref::Length(n);
      LD longest = 0, height[2];
      bool over = true;
      for (int i = 0; i < 3; i++) longest = std::max(longest, kvref::Length(kvref::Minus(v[(i + 1) % 3], v[i])));
      for (int end = 0; end < 2; end++) {
        const P3 x = kvref::ToP(p[end]);
        height[end] = std::fabs(kvref::DotP(n, kvref::Minus(x, v[0]))) / area;
        for (int i = 0; i < 3; i++)
          over = over && kvref::DotP(kvref::CrossP(kvref::Minus(v[(i + 1) % 3], v[i]), kvref::Minus(x, v[i])), n) > 0;
      }
      const LD nearer = std::min(height[0], height[1]), touch = 1e-4L * longest;
      if (over && !hit) {
        EXPECT_TRUE(nearer < touch / 2 || nearer > touch * 2) << q.name << ": triangle " << t << " too close to call";
        hit = nearer < touch;
      }
    } else if (q.kind == ScaledQuery::kTriangle) {
      const double gap = kvref::SeparatingGap(p, tri);
      EXPECT_GT(std::fabs(gap), 1e-4 * std::fabs(double(radius))) << q.name << ": triangle " << t << " too close to call";
      hit = gap < 0;
    } else {
      const LD d = std::sqrt(q.kind == ScaledQuery::kSphere ? PointTriangleSqL(kvref::ToP(p[0]), std::array<P3, 3>{
                                                                  kvref::ToP(tri[0]), kvref::ToP(tri[1]),
                                                                  kvref::ToP(tri[2])}.data())
                                                            : SegmentTriangleSqL(p[0], p[1], tri));
      EXPECT_GT(std::fabs(double(d - radius)), 1e-3 * radius) << q.name << ": triangle " << t << " too close to call";
      hit = d <= radius;
    }
    if (hit) hits.insert(t);
  }
  return hits;
}

TEST_F(Collision, ScaledScenesGiveTheSameHitsAtEveryScale) {
  const int model = LoadModel(TriangleSoup(kScene));
  ASSERT_GE(model, 0);
  for (float k : {0.001f, 0.01f, 1.0f, 1000.0f}) {
    ASSERT_EQ(MV1_SetScale(model, Vector3F{k, k, k}), 0);
    ASSERT_EQ(MV1_RefreshCollisionInfo(model, -1, -1), 0);
    Corners c;
    for (const Vector3F& v : kScene) c.push_back(Times(v, k));
    for (const ScaledQuery& q : kScaledQueries) {
      SCOPED_TRACE(std::string(q.name) + " at scale " + std::to_string(k));
      const Vector3F p[3] = {Times(q.p[0], k), Times(q.p[1], k), Times(q.p[2], k)};
      // The triangle query's size for its margin: its longest corner
      // coordinate difference, which the gap is measured against.
      const float size = q.kind == ScaledQuery::kTriangle ? 0.02f * k : q.radius * k;
      const std::set<int> expected = ExpectedHits(q, p, size, c);
      CollResultList list{};
      switch (q.kind) {
        case ScaledQuery::kLine: {
          list = MV1_CheckCollisionLineArray(model, -1, p[0], p[1], -1);
          // The nearest hit: the nearest crossing among the triangles the
          // list finds, the tiny one left out.
          int nearest = -1;
          LD nearestRate = 2;
          for (int t : expected) {
            const LD rate = CrossingRateL(p[0], p[1], &c[3 * size_t(t)]);
            if (t != kTiny && rate >= 0 && rate < nearestRate) nearest = t, nearestRate = rate;
          }
          const CollResultPolygon hit = MV1_CheckCollisionLine(model, -1, p[0], p[1], -1);
          EXPECT_EQ(hit.hitFlag, nearest >= 0 ? 1 : 0) << "nearest hit";
          if (hit.hitFlag == 1 && nearest >= 0) {
            EXPECT_EQ(hit.polygonIndex, nearest) << "nearest hit";
            const Vector3F at{float(p[0].x + (p[1].x - p[0].x) * nearestRate),
                              float(p[0].y + (p[1].y - p[0].y) * nearestRate),
                              float(p[0].z + (p[1].z - p[0].z) * nearestRate)};
            EXPECT_LT(std::sqrt(LengthSq(Sub(hit.hitPosition, at))), 1e-5f * k) << "nearest hit";
          }
          break;
        }
        case ScaledQuery::kSphere:
          list = MV1_CheckCollisionSphere(model, -1, p[0], q.radius * k, -1);
          break;
        case ScaledQuery::kCapsule:
          list = MV1_CheckCollisionCapsule(model, -1, p[0], p[1], q.radius * k, -1);
          break;
        case ScaledQuery::kTriangle:
          list = MV1_CheckCollisionTriangle(model, -1, p[0], p[1], p[2], -1);
          break;
      }
      EXPECT_EQ(Indices(list), expected);
      MV1_ReleaseCollResultList(&list);
    }
    // Degenerate at every scale: a segment in the floor's plane is no
    // crossing for the nearest-hit query, though the floor triangle under
    // its start lists it; a zero-length segment finds nothing.
    const Vector3F in[2] = {Times(Vector3F{1, 0, 1}, k), Times(Vector3F{3, 0, 2}, k)};
    EXPECT_EQ(MV1_CheckCollisionLine(model, -1, in[0], in[1], -1).hitFlag, 0) << "in the floor, scale " << k;
    CollResultList inPlane = MV1_CheckCollisionLineArray(model, -1, in[0], in[1], -1);
    EXPECT_EQ(Indices(inPlane), std::set<int>{0}) << "in the floor, scale " << k;
    MV1_ReleaseCollResultList(&inPlane);
    EXPECT_EQ(MV1_CheckCollisionLine(model, -1, in[0], in[0], -1).hitFlag, 0) << "zero length, scale " << k;
    CollResultList none = MV1_CheckCollisionLineArray(model, -1, in[0], in[0], -1);
    EXPECT_EQ(none.hitCount, 0) << "zero length, scale " << k;
    MV1_ReleaseCollResultList(&none);
    if (HasFailure()) return;
  }
}

}  // namespace
