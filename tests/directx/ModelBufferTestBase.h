// A hand-made model base for the model vertex buffer tests of both back
// ends: one frame with four normals, a plain and a normal-mapped material,
// three meshes and triangle lists added by the test.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "KvModel.h"

// A hand-made model base: one frame with four normals, a plain and a
// normal-mapped material, two meshes (one coordinate set of two floats, or
// none), and triangle lists added by the test.
struct ModelBufferTestBase {
  ModelBaseHandleData base{};
  ModelBaseFrame frame{};
  ModelBaseMaterial plain{}, mapped{};
  ModelBaseMesh meshes[3] = {};  // plain, mapped, plain without coordinates
  std::vector<ModelBaseNormal> normals;
  std::vector<uint8_t> meshVertices, bareVertices;
  std::vector<int32_t> meshIndices;
  std::vector<uint8_t> vertexData;
  std::vector<uint16_t> indices;
  std::deque<ModelBaseTriangleList> lists;
  std::vector<ModelBaseTriangleList> flat;

  explicit ModelBufferTestBase(int maxVertices = 8, int maxIndices = 6) {
    normals.resize(4);
    for (int i = 0; i < 4; ++i) normals[i] = ModelBaseNormal{{0, 0, -1.0f - i}, {1, 0, 0}, {0, 1, 0}};
    frame.Normals = normals.data();
    frame.NormalCount = 4;
    mapped.NormalLayerCount = 1;
    const int stride = 20 + 4 * 2;
    meshVertices.assign(4 * stride, 0);
    bareVertices.assign(4 * 20, 0);
    for (int i = 0; i < 4; ++i) {
      auto* v = reinterpret_cast<ModelBaseMeshVertex*>(&meshVertices[i * stride]);
      v->NormalIndex = i;
      v->DiffuseColor = 0x40302010u + i;  // bytes 0x10 + i, 0x20, 0x30, 0x40: blue, green, red, alpha
      v->SpecularColor = 0x80706050u;
      v->UVs[0] = 0.25f * i;
      v->UVs[1] = 0.5f;
      auto* b = reinterpret_cast<ModelBaseMeshVertex*>(&bareVertices[i * 20]);
      *b = ModelBaseMeshVertex{i, i, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    }
    for (int m = 0; m < 3; ++m) {
      meshes[m].Container = &frame;
      meshes[m].Material = m == 1 ? &mapped : &plain;
      meshes[m].UVSetCount = m == 2 ? 0 : 1;
      meshes[m].UVUnitCount = m == 2 ? 0 : 2;
      meshes[m].VertexStride = m == 2 ? 20 : stride;
      meshes[m].Vertices = reinterpret_cast<ModelBaseMeshVertex*>(m == 2 ? bareVertices.data() : meshVertices.data());
    }
    meshIndices.resize(static_cast<size_t>(maxVertices));
    for (int i = 0; i < maxVertices; ++i) meshIndices[i] = i % 4;
    vertexData.assign(static_cast<size_t>(maxVertices) * 96, 0);
    // Positions: rigid at 0 (stride 32), four-bone at 16 (48), eight-bone at
    // 48 (64), free at 0 (96): x = vertex number.
    for (int i = 0; i < maxVertices && i < 8; ++i) {
      const float x = float(i);
      std::memcpy(&vertexData[i * 32], &x, 4);
    }
    indices.resize(static_cast<size_t>(maxIndices));
    for (int i = 0; i < maxIndices; ++i) indices[i] = static_cast<uint16_t>(i % 3);
  }
  ModelBaseTriangleList& Add(int mesh, int type, int vertices, int indexCount, int outline = 0) {
    ModelBaseTriangleList& l = lists.emplace_back();
    l.Container = &meshes[mesh];
    l.VertexType = static_cast<uint16_t>(type);
    l.VertexStride = type == 3 ? 96 : 0;
    l.VertexCount = vertices;
    l.MeshVertexIndices = meshIndices.data();
    l.VertexData = vertexData.data();
    l.IndexCount = static_cast<uint16_t>(indexCount);
    l.Indices = indices.data();
    l.OutlineIndexCount = static_cast<uint16_t>(outline);
    l.OutlineIndices = indices.data();
    return l;
  }
  // Hands the lists to the base as one array (after every Add).
  ModelBaseHandleData* Ready() {
    flat.assign(lists.begin(), lists.end());
    base.TriangleLists = flat.data();
    base.TriangleListCount = static_cast<int>(flat.size());
    return &base;
  }
};
