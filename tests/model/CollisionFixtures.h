// A height-field terrain for the collision tests and benchmark: an n x n
// grid of squares, two triangles each, in lists of at most 20,000 triangles,
// with the world triangles kept beside the description for brute force.
#pragma once

#include <cmath>
#include <vector>

#include "KvVectorMath.h"
#include "Mv1TestWriter.h"

namespace mv1test {

struct Terrain {
  mv1w::Model desc;
  std::vector<Vector3F> corners;  // three per triangle, in reference-mesh order
  Vector3F lo{}, hi{};
};

// Heights from a fixed formula; flat gives the plane y = 0.5.
inline Terrain MakeTerrain(int n, float cell, bool flat = false) {
  Terrain t;
  mv1w::Model& m = t.desc;
  m.frames.resize(1);
  m.frames[0].name = "terrain";
  m.materials.resize(1);
  m.materials[0].name = "ground";
  m.frames[0].normals = {{0, 1, 0}};
  auto height = [&](int x, int z) {
    return flat ? 0.5f : 2.0f * std::sin(0.37f * float(x)) * std::cos(0.23f * float(z)) + 0.01f * float(x + z);
  };
  std::vector<Vector3F> points;
  for (int z = 0; z <= n; z++)
    for (int x = 0; x <= n; x++) {
      Vector3F p{float(x) * cell, height(x, z), float(z) * cell};
      points.push_back(p);
      m.frames[0].positions.push_back(mv1w::V3{p.x, p.y, p.z});
    }
  // One mesh per band of rows, so that every list stays within 16-bit
  // indices; each mesh holds the vertices its rows use.
  const int rowsPerMesh = 20000 / (2 * n) > 0 ? 20000 / (2 * n) : 1;
  for (int z0 = 0; z0 < n; z0 += rowsPerMesh) {
    const int z1 = z0 + rowsPerMesh < n ? z0 + rowsPerMesh : n;
    mv1w::Mesh mesh;
    mesh.frame = 0;
    for (int z = z0; z <= z1; z++)
      for (int x = 0; x <= n; x++) {
        mv1w::MeshVertex v;
        v.position = uint32_t(z * (n + 1) + x);
        v.uv = {0, 0};
        mesh.vertices.push_back(v);
      }
    mesh.positionWidth = 3;
    mv1w::List list;
    list.vertexWidth = 2;
    list.indexWidth = 1;
    for (uint32_t i = 0; i < mesh.vertices.size(); i++) list.meshVertices.push_back(i);
    auto local = [&](int x, int z) { return uint32_t((z - z0) * (n + 1) + x); };
    for (int z = z0; z < z1; z++)
      for (int x = 0; x < n; x++) {
        const uint32_t a = local(x, z), b = local(x + 1, z), c = local(x, z + 1), d = local(x + 1, z + 1);
        for (uint32_t i : {a, c, b, b, c, d}) list.indices.push_back(i);
        for (uint32_t i : {a, c, b, b, c, d}) {
          const int gx = int(i % uint32_t(n + 1)), gz = int(i / uint32_t(n + 1)) + z0;
          t.corners.push_back(points[size_t(gz) * (n + 1) + gx]);
        }
      }
    mesh.lists.push_back(list);
    m.meshes.push_back(mesh);
  }
  t.lo = t.hi = points[0];
  for (const Vector3F& p : points) {
    t.lo = Vector3F{std::fmin(t.lo.x, p.x), std::fmin(t.lo.y, p.y), std::fmin(t.lo.z, p.z)};
    t.hi = Vector3F{std::fmax(t.hi.x, p.x), std::fmax(t.hi.y, p.y), std::fmax(t.hi.z, p.z)};
  }
  return t;
}

}  // namespace mv1test
