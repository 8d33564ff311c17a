// The benchmarks' 100,000-vertex skinned MV1 model, described for the
// test-side MV1 writer: one frame of 100,000 positions with four 8-bit
// weights each, byte normals, one mesh in two four-bone triangle lists.
// Scanned geometry compresses poorly: positions, normals, weights and
// coordinates come from a seeded generator.
#pragma once

#include <random>

#include "Mv1TestWriter.h"

constexpr int kMv1BenchVertices = 100000;

inline mv1w::Model Mv1BenchSkinnedModel() {
  constexpr int kVertices = kMv1BenchVertices;
  mv1w::Model m;
  m.frames.resize(2);
  m.frames[0].name = "root";
  m.frames[1].name = "body";
  m.frames[1].parent = 0;
  std::mt19937 rng(92);
  std::uniform_real_distribution<float> coord(-50, 50), unit(0, 1);
  std::uniform_int_distribution<int> byte(0, 255), normal(-127, 127), bone(0, 3);
  mv1w::Frame& f = m.frames[1];
  f.weights = true;
  f.maxBlend = 4;
  f.useSkinBones = {0, 1, 2, 3};
  f.normalForm = 1;
  for (int i = 0; i < kVertices; i++) {
    f.positions.push_back({coord(rng), coord(rng), coord(rng)});
    const uint32_t first = uint32_t(bone(rng)), w0 = uint32_t(byte(rng)) / 2, w1 = uint32_t(byte(rng)) / 4;
    f.weightCodes.push_back({{first, w0}, {(first + 1) % 4, w1}, {(first + 2) % 4, 255 - w0 - w1}, {(first + 3) % 4, 0}});
    f.normalCodes.push_back({normal(rng), normal(rng), normal(rng)});
  }
  m.materials.resize(1);
  m.materials[0].name = "skin";
  m.skinBones.resize(4);
  for (int b = 0; b < 4; b++) m.skinBones[b].frame = b < 2 ? 0 : 1;
  mv1w::Mesh mesh;
  mesh.frame = 1;
  mesh.positionWidth = 3;
  mesh.normalWidth = 3;
  mesh.uv16 = true;
  mesh.sharedColour = true;
  for (int i = 0; i < kVertices; i++) {
    mv1w::MeshVertex v;
    v.position = uint32_t(i);
    v.normal = uint32_t(i);
    v.uv16 = {uint16_t(unit(rng) * 65535), uint16_t(unit(rng) * 65535)};
    mesh.vertices.push_back(v);
  }
  for (int part = 0; part < 2; part++) {
    mv1w::List l;
    l.type = 1;
    l.bones = {0, 1, 2, 3};
    l.vertexWidth = 2;
    l.indexWidth = 1;
    const int first = part * (kVertices / 2);
    for (int i = 0; i < kVertices / 2; i++) l.meshVertices.push_back(uint32_t(first + i));
    for (int t = 0; t + 2 < kVertices / 2 && l.indices.size() + 3 <= 65535; t += 2) {
      l.indices.push_back(uint32_t(t));
      l.indices.push_back(uint32_t(t + 1));
      l.indices.push_back(uint32_t(t + 2));
    }
    mesh.lists.push_back(l);
  }
  m.meshes.push_back(mesh);
  return m;
}
