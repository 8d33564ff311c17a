// Automatic normals and tangents: smoothing groups against the frame's angle,
// flipped and coincident neighbours, winding, a sphere against its analytic
// normals, tangents of a mapped plane, and degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ReadModelTestSupport.h"

namespace {

using readmodeltest::ReadModelTest;

// The fixture builds meshes that come without normals, so any normal a test reads afterwards was
// made by the pass under test.
class ReadModelNormals : public ReadModelTest {
 protected:
  // Takes three floats per position and three indices per triangle; the angle is in radians and
  // goes on a new frame, since smoothing is set per frame and not per mesh.
  ReadModelMesh* Surface(const std::vector<float>& positions, const std::vector<int>& triangles, float angle) {
    ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
    frame->SmoothingAngle = angle;
    ReadModelMesh* mesh = Mesh(frame, positions, triangles);
    // Count and pointer are cleared together, so NormalCount read after ReadModel_MakeNormals is
    // the pass's own result.
    mesh->NormalCount = 0;
    mesh->Normals = nullptr;
    return mesh;
  }
  // The cross product of the edges from corner 0, normalised in double and narrowed at the end. A
  // counter-clockwise triangle points at the viewer: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1). The
  // triangle must have an area, because a zero length would divide 0 by 0 and give NaN.
  static Vector3F FaceNormal(const ReadModelMesh* mesh, uint32_t f) {
    const ReadModelFace& face = mesh->Faces[f];
    Vector3F a = mesh->Positions[face.PositionIndices[0]], b = mesh->Positions[face.PositionIndices[1]],
             c = mesh->Positions[face.PositionIndices[2]];
    double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    return Vector3F{static_cast<float>(nx / length), static_cast<float>(ny / length), static_cast<float>(nz / length)};
  }
  // The tolerance holds for each component, not for the distance between the vectors. A NaN
  // component fails the check, and a tolerance of 0 asks for equal values.
  static void ExpectNear(Vector3F a, Vector3F b, double tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
  }
};

// Turns degrees into radians, the unit of SmoothingAngle.
constexpr float kDegree = 3.14159265f / 180.0f;

// A unit cube of twelve outward triangles.
void Cube(std::vector<float>* positions, std::vector<int>* triangles) {
  // Bits 0, 1 and 2 of the index choose the sign of x, y and z, so corner 5 (binary 101) lies at
  // (1, -1, 1). The quads below rely on this numbering.
  for (int i = 0; i < 8; ++i)
    positions->insert(positions->end(), {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  // Quads counter-clockwise seen from outside.
  int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // The cut runs from q[0] to q[2], so those two corners touch both triangles of a side and the
  // other two touch one. This decides how often a side counts in the summed normals of the
  // smoothed cube.
  for (auto& q : quads) triangles->insert(triangles->end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
}

TEST_F(ReadModelNormals, FlatGridHasOneNormalPerPosition) {
  const int n = 6;
  std::vector<float> positions;
  std::vector<int> triangles;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) positions.insert(positions.end(), {static_cast<float>(x), static_cast<float>(y), 0});
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // a and b are the lower edge of the cell, c lies diagonally opposite a, and d is above a.
      // The first cell gives 0, 1, 8, 7, and both of its triangles run counter-clockwise seen from
      // +z.
      int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
      triangles.insert(triangles.end(), {a, b, c, a, c, d});
    }
  ReadModelMesh* mesh = Surface(positions, triangles, 0.5f);
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  // The 72 triangles have 216 corners but stand on 49 positions; in a flat grid all corners on a
  // position must end up with one normal.
  EXPECT_EQ(mesh->NormalCount, static_cast<uint32_t>((n + 1) * (n + 1)));
  for (uint32_t i = 0; i < mesh->NormalCount; ++i) ExpectNear(mesh->Normals[i], Vector3F{0, 0, 1}, 1e-6);
  // Corners on one position share one normal.
  for (uint32_t f = 0; f < mesh->FaceCount; ++f)
    for (uint32_t g = 0; g < mesh->FaceCount; ++g)
      for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d)
          if (mesh->Faces[f].PositionIndices[c] == mesh->Faces[g].PositionIndices[d]) {
            // A fatal check, so the first mismatch ends the test instead of reporting many of the
            // 46656 corner pairs.
            ASSERT_EQ(mesh->Faces[f].NormalIndices[c], mesh->Faces[g].NormalIndices[d]);
          }
}

TEST_F(ReadModelNormals, CubeNormalsFollowTheSmoothingAngle) {
  struct Case {
    float angle;
    // The sides meet at 90 degrees. At 80 nothing is smoothed across an edge and six sides keep
    // four normals each, 24 in all; at 100 each of the eight positions has one. A negative angle
    // still gives 24 and not 36, so the two coplanar triangles of a side share even then.
    uint32_t normals;
  } cases[] = {{80 * kDegree, 24}, {100 * kDegree, 8}, {-1.0f, 24}};
  for (const Case& c : cases) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    std::vector<float> positions;
    std::vector<int> triangles;
    Cube(&positions, &triangles);
    ReadModelMesh* mesh = Surface(positions, triangles, c.angle);
    ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
    EXPECT_EQ(mesh->NormalCount, c.normals) << c.angle;
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
      for (int k = 0; k < 3; ++k) {
        int p = mesh->Faces[f].PositionIndices[k];
        Vector3F expected;
        // Without smoothing across edges a corner has the normal of its own triangle, and the
        // second triangle of the side has the same one.
        if (c.normals == 24) {
          expected = FaceNormal(mesh, f);
        } else {
          // The normalised sum of the face normals of the triangles on the position.
          double sx = 0, sy = 0, sz = 0;
          // Each triangle counts once, so a side cut through this position counts twice. Position
          // 3 has two triangles of the -z side and one each of +x and +y: the sum is (1, 1, -2),
          // not the even diagonal.
          for (uint32_t g = 0; g < mesh->FaceCount; ++g)
            for (int d = 0; d < 3; ++d)
              if (mesh->Faces[g].PositionIndices[d] == p) {
                Vector3F n = FaceNormal(mesh, g);
                sx += n.x;
                sy += n.y;
                sz += n.z;
              }
          double length = std::sqrt(sx * sx + sy * sy + sz * sz);
          expected = Vector3F{static_cast<float>(sx / length), static_cast<float>(sy / length),
                              static_cast<float>(sz / length)};
        }
        ExpectNear(mesh->Normals[mesh->Faces[f].NormalIndices[k]], expected, 1e-5);
      }
    }
  }
}

TEST_F(ReadModelNormals, FlippedNeighboursNeverShare) {
  // Both faces run along the edge 0 -> 1: B is flipped against A.
  ReadModelMesh* mesh = Surface({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 0, 1, 3}, 1.5f);
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  // Both face normals are (0, 0, 1), so the angle between the faces is 0 and well inside the
  // limit. The direction of the shared edge alone keeps them apart, and all six corners get their
  // own normal.
  EXPECT_EQ(mesh->NormalCount, 6u);
}

TEST_F(ReadModelNormals, CoincidentOppositeTrianglesFollowTheConsistentOne) {
  // A = (0, 1, 2); X = (1, 0, 3) is wound like A across the edge; Y = (0, 1, 3)
  // lies on X with the opposite winding. X comes first in the mesh, so Y is
  // met first on the position lists (they run from the last face back).
  ReadModelMesh* mesh =
      Surface({0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5f, -1, 0}, {0, 1, 2, 1, 0, 3, 0, 1, 3}, 1.5f);
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  const ReadModelFace* f = mesh->Faces;
  // X runs along the edge from 1 to 0, so its corner 1 stands on position 0 and its corner 0 on
  // position 1; hence the crossed indices.
  EXPECT_EQ(f[0].NormalIndices[0], f[1].NormalIndices[1]);  // position 0 of A and X
  EXPECT_EQ(f[0].NormalIndices[1], f[1].NormalIndices[0]);  // position 1
  EXPECT_NE(f[0].NormalIndices[0], f[2].NormalIndices[0]);
  ExpectNear(mesh->Normals[f[0].NormalIndices[0]], Vector3F{0, 0, 1}, 1e-6);
  ExpectNear(mesh->Normals[f[2].NormalIndices[0]], Vector3F{0, 0, -1}, 1e-6);
}

TEST_F(ReadModelNormals, ReverseWindingTurnsTheNormals) {
  ReadModelMesh* mesh = Surface({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, 1.0f);
  // The flag has to be set before the normals are made. The triangle is counter-clockwise and
  // would point to +z; with the flag both the face normal and the corner normals point to -z.
  model()->ReverseWinding = 1;
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  ASSERT_EQ(mesh->NormalCount, 3u);
  ExpectNear(mesh->Faces[0].Normal, Vector3F{0, 0, -1}, 1e-6);
  ExpectNear(mesh->Normals[0], Vector3F{0, 0, -1}, 1e-6);
}

TEST_F(ReadModelNormals, SphereNormalsMatchTheAnalyticOnes) {
  const int rings = 32, segments = 64;
  std::vector<float> positions;
  std::vector<int> triangles;
  const double pi = 3.14159265358979;
  // One position at each pole, rings of positions between.
  positions.insert(positions.end(), {0, 0, 1});
  for (int r = 1; r < rings; ++r) {
    double theta = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      double phi = 2 * pi * s / segments;
      positions.insert(positions.end(), {static_cast<float>(std::sin(theta) * std::cos(phi)),
                                         static_cast<float>(std::sin(theta) * std::sin(phi)),
                                         static_cast<float>(std::cos(theta))});
    }
  }
  positions.insert(positions.end(), {0, 0, -1});
  // Index of the lower pole: 1 + 31 * 64 = 1985, right after the last ring.
  const int bottom = 1 + (rings - 1) * segments;
  // Maps a ring and a segment to a position. At a pole every segment gives the same index, and the
  // modulo leads segment 64 back to 0, so the sphere closes without doubled positions.
  auto at = [&](int r, int s) { return r == 0 ? 0 : r == rings ? bottom : 1 + (r - 1) * segments + s % segments; };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      int a = at(r, s), b = at(r, s + 1), c = at(r + 1, s), d = at(r + 1, s + 1);
      // At the upper pole a and b are one position and at the lower pole c and d are, so the
      // triangle that would have no area is left out there. Both windings face outwards, as the
      // comparison with the position needs.
      if (r < rings - 1) triangles.insert(triangles.end(), {b, c, d});
      if (r > 0) triangles.insert(triangles.end(), {a, c, b});
    }
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Mesh(frame, positions, triangles);
  mesh->NormalCount = 0;
  ModelLoadSettings settings = Settings();
  // About 89.5 degrees. The frame gets its angle from the settings during planning, which is why
  // this test does not use Surface().
  settings.SmoothingAngle = 1.5620697f;
  WCHAR folder[3076 / 2];
  // Through the conversion's planning: a mesh without normals gets them.
  ASSERT_EQ(ReadModel_PlanConversion(&settings, model(), nullptr, folder), 0);
  EXPECT_EQ(frame->SmoothingAngle, 1.5620697f);
  for (uint32_t f = 0; f < mesh->FaceCount; ++f)
    for (int c = 0; c < 3; ++c) {
      // On a unit sphere around the origin the position is the normal. The tolerance allows for
      // the flat triangles, whose rings are pi / 32, about 0.098 radians, apart.
      Vector3F p = mesh->Positions[mesh->Faces[f].PositionIndices[c]];
      Vector3F n = mesh->Normals[mesh->Faces[f].NormalIndices[c]];
      // Poles: the position itself is the analytic normal there too.
      ExpectNear(n, p, 0.02);
    }
}

TEST_F(ReadModelNormals, TangentsOfAMappedPlane) {
  ReadModelMesh* mesh = Surface({0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {0, 1, 2, 0, 2, 3}, 1.0f);
  mesh->UVCount[0] = 4;
  // A UV entry has four floats, so four entries take 64 bytes.
  mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(64, &model()->AllocChain, nullptr, 0));
  for (int i = 0; i < 4; ++i) {
    // Halving maps the 2 by 2 plane onto 0 to 1, with u growing along x and v along y. The tangent
    // must therefore be +x and the binormal +y.
    mesh->UVs[0][i][0] = mesh->Positions[i].x * 0.5f;
    mesh->UVs[0][i][1] = mesh->Positions[i].y * 0.5f;
  }
  for (uint32_t f = 0; f < 2; ++f)
    for (int c = 0; c < 3; ++c) mesh->Faces[f].UVIndices[0][c] = mesh->Faces[f].PositionIndices[c];
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  ASSERT_TRUE(ReadModel_MakeTangents(model(), mesh));
  // Tangents and binormals are stored per normal and share its index, so the normals have to be
  // made first.
  for (uint32_t n = 0; n < mesh->NormalCount; ++n) {
    Vector3F t = mesh->Tangents[n], b = mesh->Binormals[n], normal = mesh->Normals[n];
    ExpectNear(t, Vector3F{1, 0, 0}, 1e-5);
    ExpectNear(b, Vector3F{0, 1, 0}, 1e-5);
    EXPECT_NEAR(Vec_Dot(t, b), 0.0f, 1e-5);
    EXPECT_NEAR(Vec_Dot(t, normal), 0.0f, 1e-5);
    EXPECT_NEAR(Vec_Dot(b, normal), 0.0f, 1e-5);
  }
}

TEST_F(ReadModelNormals, EqualTexCoordsGiveTheUnitDiagonal) {
  ReadModelMesh* mesh = Surface({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, 1.0f);
  // With a single UV entry all corners have equal coordinates, so the UV edges are zero and give
  // no direction. The pass then falls back to (1, 1, 1) normalised, about 0.577 per component.
  mesh->UVCount[0] = 1;
  mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(16, &model()->AllocChain, nullptr, 0));
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  ASSERT_TRUE(ReadModel_MakeTangents(model(), mesh));
  float k = 1.0f / std::sqrt(3.0f);
  ExpectNear(mesh->Tangents[0], Vector3F{k, k, k}, 1e-6);
}

TEST_F(ReadModelNormals, ZeroAreaFacesLeaveNoNaN) {
  // A quad and a degenerate triangle on its edge.
  ReadModelMesh* mesh =
      Surface({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0, 0}, {0, 1, 2, 0, 2, 3, 0, 4, 1}, 1.5f);
  // The single UV entry makes the tangents degenerate too, so one mesh covers both a zero-length
  // face normal and missing UV directions.
  mesh->UVCount[0] = 1;
  mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(16, &model()->AllocChain, nullptr, 0));
  ASSERT_TRUE(ReadModel_MakeNormals(model(), mesh));
  ASSERT_TRUE(ReadModel_MakeTangents(model(), mesh));
  // Positions 0, 4 and 1 lie on one line, so the cross product is zero and must stay zero instead
  // of being divided by its length.
  ExpectNear(mesh->Faces[2].Normal, Vector3F{0, 0, 0}, 0);
  for (uint32_t n = 0; n < mesh->NormalCount; ++n) {
    for (float v : {mesh->Normals[n].x, mesh->Normals[n].y, mesh->Normals[n].z, mesh->Tangents[n].x,
                    mesh->Tangents[n].y, mesh->Binormals[n].z})
      EXPECT_FALSE(std::isnan(v)) << n;
  }
  // The quad's corners on position 0 still share their normal.
  EXPECT_EQ(mesh->Faces[0].NormalIndices[0], mesh->Faces[1].NormalIndices[0]);
  // The zero normal of the degenerate triangle, which also stands on position 0, must not tilt the
  // quad's normal.
  ExpectNear(mesh->Normals[mesh->Faces[0].NormalIndices[0]], Vector3F{0, 0, 1}, 1e-6);
}

}  // namespace
