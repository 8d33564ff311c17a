// Collision queries on public model files: segments aimed through the edges
// that neighbouring polygons share stop at the surface there, small polygons
// report their own normals, and triangle queries on a model placed far from
// the origin find exactly the polygons they meet. Expected values come from
// the model's world triangles worked in long double (kvref: the nearest
// crossing of a segment, the separating axis test, unit normals).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "CorpusSession.h"
#include "KvCommandOutput.h"
#include "KvHitReference.h"
#include "KvModel.h"

namespace corpus_collision {

using kvref::LD;
using kvref::P3;

struct World {
  std::vector<Vector3F> corners;  // three per polygon, in polygon order
};

// The whole model's world triangles as its collision queries see them.
World WorldOf(int model) {
  World w;
  EXPECT_EQ(MV1_RefreshCollisionInfo(model, -1, -1), 0);
  const ModelReferenceMesh ref = MV1_GetReferenceMesh(model, -1, 1, 1, -1);
  for (int p = 0; p < ref.PolygonCount; p++)
    for (int k = 0; k < 3; k++) w.corners.push_back(ref.Vertices[ref.Polygons[p].VertexIndex[k]].Position);
  return w;
}

int LoadCorpusModel(const std::string& name) {
  const std::string path = std::string(corpus::kModels) + "/" + name;
  return MV1_LoadModel(path.c_str());
}

Vector3F ToF(P3 p) { return Vector3F{float(p.x), float(p.y), float(p.z)}; }
float Largest(Vector3F v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

// The squared edge length at or below which the nearest-hit query leaves a
// polygon out: 1e-10 of the squared diagonal of the triangles' box.
LD ShortEdgeSq(const std::vector<Vector3F>& corners) {
  P3 lo = kvref::ToP(corners[0]), hi = lo;
  for (const Vector3F& v : corners) {
    lo = P3{std::min<LD>(lo.x, v.x), std::min<LD>(lo.y, v.y), std::min<LD>(lo.z, v.z)};
    hi = P3{std::max<LD>(hi.x, v.x), std::max<LD>(hi.y, v.y), std::max<LD>(hi.z, v.z)};
  }
  const P3 d = kvref::Minus(hi, lo);
  return 1e-10L * kvref::DotP(d, d);
}

class CorpusCollision : public corpus::Session {
 protected:
  // The nearest-hit query of the segment stops where the reference's nearest
  // crossing lies. False when it does not.
  bool ExpectStopsAtNearestCrossing(int model, const World& w, Vector3F s, Vector3F e, const std::string& what) {
    const LD rate = kvref::NearestCrossingRate(w.corners, s, e, ShortEdgeSq(w.corners));
    EXPECT_GE(rate, 0) << what << ": the segment meets the surface";
    if (rate < 0) return false;
    const P3 at = kvref::Plus(kvref::ToP(s), kvref::Times(kvref::Minus(kvref::ToP(e), kvref::ToP(s)), rate));
    const double tolerance = 4e-6 * (1 + Largest(ToF(at)));
    const CollResultPolygon hit = MV1_CheckCollisionLine(model, -1, s, e, -1);
    EXPECT_EQ(hit.hitFlag, 1) << what << ": no hit";
    if (hit.hitFlag != 1) return false;
    const double off = double(kvref::Length(kvref::Minus(kvref::ToP(hit.hitPosition), at)));
    EXPECT_LT(off, tolerance) << what << ": hit polygon " << hit.polygonIndex << " is " << off
                              << " beyond the nearest crossing";
    return off < tolerance;
  }
};

// Polygon pairs that share an edge (the same two corner positions), with
// the edge's two positions.
struct SharedEdge {
  int p, q;
  Vector3F a, b;
};
using Key = std::array<float, 6>;
std::vector<SharedEdge> SharedEdges(const World& w) {
  std::map<Key, std::vector<int>> byEdge;
  std::map<Key, std::pair<Vector3F, Vector3F>> edgeEnds;
  const int polygons = int(w.corners.size() / 3);
  for (int p = 0; p < polygons; p++)
    for (int k = 0; k < 3; k++) {
      Vector3F a = w.corners[3 * p + k], b = w.corners[3 * p + (k + 1) % 3];
      Key ka{a.x, a.y, a.z, b.x, b.y, b.z}, kb{b.x, b.y, b.z, a.x, a.y, a.z};
      const Key key = std::min(ka, kb);
      byEdge[key].push_back(p);
      edgeEnds[key] = {a, b};
    }
  std::vector<SharedEdge> out;
  for (const auto& [key, list] : byEdge)
    if (list.size() == 2) out.push_back(SharedEdge{list[0], list[1], edgeEnds[key].first, edgeEnds[key].second});
  return out;
}

// The segment through the middle of a shared edge along the two polygons'
// mean normal turned by `tilt`, reaching `reach` to either side. False for a
// pair that gives no clear crossing: a fold (the two polygons on one side of
// the edge seen along the segment, which then only grazes the ridge), or
// polygons too small for the query's signed volumes to count (below 1e-7:
// the segment's length times twice a polygon's area).
bool AimThroughEdge(const World& w, const SharedEdge& edge, P3 tilt, LD reach, Vector3F* s, Vector3F* e) {
  const Vector3F* p = &w.corners[3 * size_t(edge.p)];
  const Vector3F* q = &w.corners[3 * size_t(edge.q)];
  auto cross = [](const Vector3F* v) {
    return kvref::Length(kvref::CrossP(kvref::Minus(kvref::ToP(v[1]), kvref::ToP(v[0])),
                                       kvref::Minus(kvref::ToP(v[2]), kvref::ToP(v[0]))));
  };
  P3 n = kvref::Plus(kvref::UnitNormal(p[0], p[1], p[2]), kvref::UnitNormal(q[0], q[1], q[2]));
  const LD length = kvref::Length(n);
  if (length < 0.5L || 2 * reach * std::min(cross(p), cross(q)) < 1e-5L) return false;
  n = kvref::Plus(kvref::Times(n, 1 / length), tilt);
  n = kvref::Times(n, reach / kvref::Length(n));
  const P3 a = kvref::ToP(edge.a), along = kvref::Minus(kvref::ToP(edge.b), a);
  auto side = [&](const Vector3F* v) {
    LD most = 0;
    for (int j = 0; j < 3; j++) {
      const LD x = kvref::DotP(n, kvref::CrossP(along, kvref::Minus(kvref::ToP(v[j]), a)));
      if (std::fabs(x) > std::fabs(most)) most = x;
    }
    return most / (kvref::Length(n) * kvref::Length(along));
  };
  const LD sp = side(p), sq = side(q);
  if (!(sp * sq < 0 && std::min(std::fabs(sp), std::fabs(sq)) > 1e-3L * kvref::Length(along))) return false;
  const P3 middle = kvref::Times(kvref::Plus(a, kvref::ToP(edge.b)), 0.5L);
  *s = ToF(kvref::Plus(middle, n));
  *e = ToF(kvref::Minus(middle, n));
  return true;
}

std::string EdgeName(const SharedEdge& edge) {
  return "edge of polygons " + std::to_string(edge.p) + " and " + std::to_string(edge.q);
}

TEST_F(CorpusCollision, SegmentsThroughListedSharedEdgesStopThere) {
  {
    const int model = LoadCorpusModel("pmd/Len_Kagamine.pmd");
    ASSERT_GE(model, 0);
    const World w = WorldOf(model);
    ExpectStopsAtNearestCrossing(model, w, Vector3F{2.04740238f, -0.698516905f, 0.122979999f},
                                 Vector3F{2.04740238f, 15.0254011f, 0.122979999f}, "the upward segment");
    EXPECT_EQ(MV1_DeleteModel(model), 0);
  }
  const struct {
    const char* file;
    int p, q;
  } listed[] = {{"pmd/Len_Kagamine.pmd", 7571, 7576}, {"pmx/matcap_sample.pmx", 1563, 1662}};
  for (const auto& c : listed) {
    SCOPED_TRACE(c.file);
    const int model = LoadCorpusModel(c.file);
    ASSERT_GE(model, 0);
    const World w = WorldOf(model);
    bool found = false;
    for (const SharedEdge& edge : SharedEdges(w)) {
      if (std::min(edge.p, edge.q) != std::min(c.p, c.q) || std::max(edge.p, edge.q) != std::max(c.p, c.q)) continue;
      found = true;
      Vector3F s, e;
      ASSERT_TRUE(AimThroughEdge(w, edge, P3{0, 0, 0}, 0.05L, &s, &e));
      ExpectStopsAtNearestCrossing(model, w, s, e, EdgeName(edge));
    }
    EXPECT_TRUE(found) << "the two polygons share an edge";
    EXPECT_EQ(MV1_DeleteModel(model), 0);
  }
}

// Segments aimed through the middle of random shared edges, tilted a little,
// reaching 0.05 to either side.
TEST_F(CorpusCollision, SegmentsThroughSharedEdgesStopThere) {
  const char* const files[] = {"pmd/Len_Kagamine.pmd", "pmd/KAITO.pmd",      "pmd/Miku_Hatsune.pmd",
                               "pmx/matcap_sample.pmx", "pmx/Alicia_blade.pmx", "x/Testwuson.X",
                               "mqo/miku01.mqo",        "mqo/ninja.mqo"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const int model = LoadCorpusModel(file);
    ASSERT_GE(model, 0);
    const World w = WorldOf(model);
    const std::vector<SharedEdge> edges = SharedEdges(w);
    ASSERT_GT(edges.size(), 100u);
    std::mt19937 rng(116);
    std::uniform_real_distribution<float> tilt(-0.2f, 0.2f);
    int aimed = 0;
    for (int i = 0; i < 300; i++) {
      const SharedEdge& edge = edges[rng() % edges.size()];
      Vector3F s, e;
      if (!AimThroughEdge(w, edge, P3{tilt(rng), tilt(rng), tilt(rng)}, 0.05L, &s, &e)) continue;
      aimed++;
      if (!ExpectStopsAtNearestCrossing(model, w, s, e, EdgeName(edge))) break;
    }
    EXPECT_GT(aimed, 100);
    EXPECT_EQ(MV1_DeleteModel(model), 0);
  }
}

// Every hit's normal is the unit normal of its polygon's corners in long
// double: a polygon a few centimetres across (a cross product below 1e-7
// squared) included.
TEST_F(CorpusCollision, SmallPolygonsReportTheirNormals) {
  const struct {
    const char* file;
    int polygon;
  } listed[] = {{"x/Testwuson.X", 738}, {"pmd/KAITO.pmd", 13061}};
  for (const auto& c : listed) {
    SCOPED_TRACE(c.file);
    const int model = LoadCorpusModel(c.file);
    ASSERT_GE(model, 0);
    const World w = WorldOf(model);
    auto expectNormal = [&](const CollResultPolygon& hit, const char* query) {
      ASSERT_GE(hit.polygonIndex, 0);
      const Vector3F* p = &w.corners[3 * size_t(hit.polygonIndex)];
      const P3 n = kvref::UnitNormal(p[0], p[1], p[2]);
      EXPECT_NEAR(hit.normal.x, double(n.x), 1e-6) << query << " polygon " << hit.polygonIndex;
      EXPECT_NEAR(hit.normal.y, double(n.y), 1e-6) << query << " polygon " << hit.polygonIndex;
      EXPECT_NEAR(hit.normal.z, double(n.z), 1e-6) << query << " polygon " << hit.polygonIndex;
    };
    // Every polygon small enough to have lost its normal before, the listed
    // one first: a short segment through its centre along its normal.
    std::vector<int> small{c.polygon};
    for (int p = 0; p < int(w.corners.size() / 3) && small.size() < 200; p++) {
      const Vector3F* v = &w.corners[3 * size_t(p)];
      const P3 n = kvref::CrossP(kvref::Minus(kvref::ToP(v[1]), kvref::ToP(v[0])),
                                 kvref::Minus(kvref::ToP(v[2]), kvref::ToP(v[0])));
      if (p != c.polygon && kvref::DotP(n, n) < 1e-7L && kvref::DotP(n, n) > 1e-14L) small.push_back(p);
    }
    int ownHits = 0;
    for (int p : small) {
      const Vector3F* v = &w.corners[3 * size_t(p)];
      const P3 centre = kvref::Times(kvref::Plus(kvref::Plus(kvref::ToP(v[0]), kvref::ToP(v[1])), kvref::ToP(v[2])),
                                     1 / LD(3));
      const P3 reach = kvref::Times(kvref::UnitNormal(v[0], v[1], v[2]), 1e-3L);
      const CollResultPolygon hit =
          MV1_CheckCollisionLine(model, -1, ToF(kvref::Plus(centre, reach)), ToF(kvref::Minus(centre, reach)), -1);
      if (hit.hitFlag != 1) continue;  // a polygon with an edge too short for the query
      ownHits += hit.polygonIndex == p ? 1 : 0;
      if (p == c.polygon) EXPECT_EQ(hit.polygonIndex, c.polygon);
      expectNormal(hit, "line");
      CollResultList near = MV1_CheckCollisionSphere(model, -1, ToF(centre), 2e-3f, -1);
      for (int i = 0; i < near.hitCount; i++) expectNormal(near.polygons[i], "sphere");
      MV1_ReleaseCollResultList(&near);
      if (HasFailure()) break;
    }
    EXPECT_GT(ownHits, 0);
    EXPECT_EQ(MV1_DeleteModel(model), 0);
  }
}

// The dice turned and moved about 1,000 units out by a matrix: query
// triangles crossing its faces, lying just off them and parallel to them at
// about a unit, each against the separating axis test of every polygon.
TEST_F(CorpusCollision, TriangleQueriesFarFromTheOrigin) {
  const int model = LoadCorpusModel("mqo/dice.mqo");
  ASSERT_GE(model, 0);
  Matrix4F turn, place, m;
  Mat_MakeRotationXYZ(&turn, 0.3f, -0.7f, 0.2f);
  Mat_MakeTranslation(&place, 1003.25f, 996.5f, -1001.75f);
  Mat_MakeProduct(&m, &turn, &place);
  ASSERT_EQ(MV1_SetMatrix(model, m), 0);
  const World w = WorldOf(model);
  const int polygons = int(w.corners.size() / 3);
  ASSERT_GT(polygons, 0);
  Vector3F lo = w.corners[0], hi = w.corners[0];
  for (const Vector3F& v : w.corners) {
    lo = Vector3F{std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = Vector3F{std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
  }
  const float size = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  std::mt19937 rng(1161);
  std::uniform_real_distribution<float> unit(-1, 1), away(0.5f, 1.5f);
  int decided = 0, hitSome = 0;
  for (int q = 0; q < 400; q++) {
    // Near a point of a random polygon: around it, or a copy of a patch of
    // the face lifted off it along its normal.
    const int p = int(rng() % unsigned(polygons));
    const Vector3F* v = &w.corners[3 * size_t(p)];
    const P3 centre = kvref::Times(kvref::Plus(kvref::Plus(kvref::ToP(v[0]), kvref::ToP(v[1])), kvref::ToP(v[2])),
                                   1 / LD(3));
    Vector3F t[3];
    if (q % 2 == 0) {
      for (Vector3F& c : t)
        c = ToF(kvref::Plus(centre, P3{unit(rng) * 0.2L * size, unit(rng) * 0.2L * size, unit(rng) * 0.2L * size}));
    } else {
      const P3 lift = kvref::Times(kvref::UnitNormal(v[0], v[1], v[2]), away(rng) * (q % 4 == 1 ? 1 : -1));
      for (int k = 0; k < 3; k++)
        t[k] = ToF(kvref::Plus(kvref::Plus(centre, kvref::Times(kvref::Minus(kvref::ToP(v[k]), centre), 0.5L)), lift));
    }
    std::vector<int> expected;
    bool close = false;
    for (int i = 0; i < polygons; i++) {
      const double gap = kvref::SeparatingGap(t, &w.corners[3 * size_t(i)]);
      close = close || std::fabs(gap) < 1e-3;
      if (gap < 0) expected.push_back(i);
    }
    if (close) continue;  // too close to contact to call
    decided++;
    hitSome += expected.empty() ? 0 : 1;
    CollResultList list = MV1_CheckCollisionTriangle(model, -1, t[0], t[1], t[2], -1);
    std::vector<int> got;
    for (int i = 0; i < list.hitCount; i++) got.push_back(list.polygons[i].polygonIndex);
    MV1_ReleaseCollResultList(&list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << "query " << q << " near polygon " << p;
    if (HasFailure()) break;
  }
  EXPECT_GT(decided, 300);
  EXPECT_GT(hitSome, 100);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
}

// A PMD file's triangles as the independent reader (model_facts.py) gives
// them, three corners each, scaled by `scale`: the model's world triangles
// at rest under that scale. Empty when the reader cannot run.
std::vector<Vector3F> ReaderTriangles(const std::string& name, LD scale) {
  const std::string path = std::string(corpus::kModels) + "/" + name;
  const nlohmann::json triangles = nlohmann::json::parse(
      kvtest::CommandOutput(std::string("'") + KV_PYTHON3 + "' '" + KV_CORPUS_READER + "' --triangles '" + path + "'"),
      nullptr, false);
  std::vector<Vector3F> corners;
  if (!triangles.is_array()) return corners;
  for (const auto& t : triangles)
    for (const auto& c : t)
      corners.push_back(ToF(P3{c[0].get<double>() * scale, c[1].get<double>() * scale, c[2].get<double>() * scale}));
  return corners;
}

// A model brought from its own units into a hundredth of them (its feet's
// triangles a few millimetres across): the nearest-hit query finds what a
// long double brute force over the reader's triangles finds, for the
// segment through a foot triangle listed below and for short segments
// aimed through random triangles.
TEST_F(CorpusCollision, AModelScaledToAHundredthKeepsItsHits) {
  const LD scale = 0.01L;
  const std::vector<Vector3F> corners = ReaderTriangles("pmd/Miku_Hatsune.pmd", scale);
  ASSERT_GT(corners.size(), 3000u) << "the independent reader's triangles";
  const int model = LoadCorpusModel("pmd/Miku_Hatsune.pmd");
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1_SetScale(model, Vector3F{0.01f, 0.01f, 0.01f}), 0);
  ASSERT_EQ(MV1_SetupCollisionInfo(model, -1, 32, 8, 32, -1), 0);
  const LD shortEdgeSq = ShortEdgeSq(corners);
  // The nearest crossing in the brute force, and the query's hit there.
  auto expectNearestHit = [&](Vector3F s, Vector3F e, const std::string& what, int* polygon) {
    const LD rate = kvref::NearestCrossingRate(corners, s, e, shortEdgeSq);
    if (rate < 0) return false;
    const P3 at = kvref::Plus(kvref::ToP(s), kvref::Times(kvref::Minus(kvref::ToP(e), kvref::ToP(s)), rate));
    const CollResultPolygon hit = MV1_CheckCollisionLine(model, -1, s, e, -1);
    EXPECT_EQ(hit.hitFlag, 1) << what << ": no hit";
    if (hit.hitFlag != 1) return true;
    const LD length = kvref::Length(kvref::Minus(kvref::ToP(e), kvref::ToP(s)));
    const double off = double(kvref::Length(kvref::Minus(kvref::ToP(hit.hitPosition), at)));
    EXPECT_LT(off, 1e-4 * double(length)) << what << ": the hit is " << off << " from the nearest crossing";
    if (polygon != nullptr) *polygon = hit.polygonIndex;
    return true;
  };

  // The listed segment crosses the foot triangle (-0.003953, 0.002818,
  // -0.012667), (-0.003953, 0.002133, -0.012667), (-0.003688, 0.002133,
  // -0.017376) inside, 0.00323 from its start.
  const Vector3F s{-0.00689119f, 0.00127982f, -0.0142427f}, e{-0.00335128f, 0.00231183f, -0.0148597f};
  const LD rate = kvref::NearestCrossingRate(corners, s, e, shortEdgeSq);
  ASSERT_GE(rate, 0);
  EXPECT_NEAR(double(rate * kvref::Length(kvref::Minus(kvref::ToP(e), kvref::ToP(s)))), 0.00323, 1e-5);
  int polygon = -1;
  EXPECT_TRUE(expectNearestHit(s, e, "the listed segment", &polygon));
  const CollResultPolygon listed = MV1_CheckCollisionLine(model, -1, s, e, -1);
  if (listed.hitFlag == 1) {
    const Vector3F foot[3] = {{-0.003953f, 0.002818f, -0.012667f},
                              {-0.003953f, 0.002133f, -0.012667f},
                              {-0.003688f, 0.002133f, -0.017376f}};
    for (const Vector3F& corner : foot) {
      bool found = false;
      for (const Vector3F& p : listed.positions)
        found = found || kvref::Length(kvref::Minus(kvref::ToP(p), kvref::ToP(corner))) < 1e-6L;
      EXPECT_TRUE(found) << "the hit polygon " << polygon << " is the foot triangle";
    }
  }

  // Short segments through the middles of random triangles, along their
  // normals tilted a little, reaching twice the triangle's longest edge to
  // either side.
  std::mt19937 rng(138);
  std::uniform_real_distribution<float> tilt(-0.3f, 0.3f);
  const size_t triangles = corners.size() / 3;
  int aimed = 0;
  for (int i = 0; i < 400 && aimed < 200; i++) {
    const Vector3F* v = &corners[3 * (rng() % triangles)];
    LD longest = 0;
    for (int k = 0; k < 3; k++) longest = std::max(longest, kvref::Length(kvref::Minus(kvref::ToP(v[(k + 1) % 3]), kvref::ToP(v[k]))));
    const P3 n = kvref::UnitNormal(v[0], v[1], v[2]);
    if (longest * longest <= 100 * shortEdgeSq || kvref::DotP(n, n) < 0.5L) continue;
    const P3 centre =
        kvref::Times(kvref::Plus(kvref::Plus(kvref::ToP(v[0]), kvref::ToP(v[1])), kvref::ToP(v[2])), 1 / LD(3));
    P3 d = kvref::Plus(n, P3{tilt(rng), tilt(rng), tilt(rng)});
    d = kvref::Times(d, 2 * longest / kvref::Length(d));
    aimed++;
    EXPECT_TRUE(expectNearestHit(ToF(kvref::Plus(centre, d)), ToF(kvref::Minus(centre, d)),
                                 "segment " + std::to_string(aimed), nullptr))
        << "the aimed segment meets the surface";
    if (HasFailure()) break;
  }
  EXPECT_EQ(aimed, 200);
  EXPECT_EQ(MV1_DeleteModel(model), 0);
}

}  // namespace corpus_collision
