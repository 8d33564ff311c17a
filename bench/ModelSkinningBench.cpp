// CPU skinning of free-bone vertices against a plain reference loop, in one
// run: 100,000 vertices of six bones each (weights 0.3, 0.2, 0.2, 0.1, 0.1,
// 0.1 over 40 bones), the position transformed by the blended matrix and
// the normal by its inverse transpose up to a positive factor (the blend's
// cofactors). Ours: `MV1_D3D11_SkinFreeBoneList` on a free-bone triangle list
// (stride 96: position, normal, eight pairs ending at -1) into its cached
// 64-byte model vertex copy, the copy marked stale before each run as a
// mesh draw does (the list lies in no block: nothing is uploaded). Reference: the same blend and transforms over
// flat arrays (six indices and weights a vertex, float3 in and out), no
// upload in either. Target: ours at least 0.7 times the reference's
// vertices per second.
// Run: build/bench/bench_ModelSkinningBench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvModel.h"
#include "KvModelD3D11.h"

namespace {

constexpr int kVertices = 100000;
constexpr int kBones = 40;
constexpr int kPairs = 6;
constexpr float kWeights[kPairs] = {0.3f, 0.2f, 0.2f, 0.1f, 0.1f, 0.1f};

std::vector<Matrix34T> Bones() {
  std::vector<Matrix34T> bones(kBones);
  for (int b = 0; b < kBones; ++b) {
    const float s = 1.0f + 0.01f * b;
    bones[b] = Matrix34T{{{s, 0.01f * b, 0, 0.1f * b}, {-0.01f * b, s, 0, 0.2f}, {0, 0, s, -0.05f * b}}};
  }
  return bones;
}

int BoneOf(int vertex, int pair) { return (vertex * 7 + pair * 5) % kBones; }

void BM_Skinning_Ours(benchmark::State& state) {
  constexpr int stride = 96;  // 32 + 8 pairs of 8 bytes
  std::vector<uint8_t> vertices(static_cast<size_t>(kVertices) * stride);
  for (int i = 0; i < kVertices; ++i) {
    uint8_t* v = &vertices[static_cast<size_t>(i) * stride];
    const float head[8] = {0.001f * i, 1.0f, -0.5f, 1.0f, 0.0f, 0.6f, 0.8f, 0.0f};
    std::memcpy(v, head, 32);
    for (int p = 0; p < 8; ++p) {
      const int32_t index = p < kPairs ? BoneOf(i, p) : -1;
      const float weight = p < kPairs ? kWeights[p] : 0.0f;
      std::memcpy(v + 32 + p * 8, &index, 4);
      std::memcpy(v + 36 + p * 8, &weight, 4);
    }
  }
  // One mesh vertex (no coordinates) and one normal serve every list vertex.
  ModelBaseNormal normal{{0, 0.6f, 0.8f}, {1, 0, 0}, {0, 1, 0}};
  ModelBaseFrame baseFrame{};
  baseFrame.Normals = &normal;
  baseFrame.NormalCount = 1;
  baseFrame.UseSkinBoneCount = kBones;
  std::vector<uint8_t> meshVertex(20, 0);
  ModelBaseMaterial material{};
  ModelBaseMesh mesh{};
  mesh.Container = &baseFrame;
  mesh.Material = &material;
  mesh.VertexStride = 20;
  mesh.Vertices = reinterpret_cast<ModelBaseMeshVertex*>(meshVertex.data());
  std::vector<int32_t> meshIndices(kVertices, 0);
  ModelBaseTriangleList list{};
  list.Container = &mesh;
  list.VertexType = 3;
  list.VertexStride = stride;
  list.VertexCount = kVertices;
  list.MaxBoneBlendCount = 8;
  list.MeshVertexIndices = meshIndices.data();
  list.VertexData = vertices.data();
  mesh.TriangleListCount = 1;
  mesh.TriangleLists = &list;
  const std::vector<Matrix34T> bones = Bones();
  std::vector<ModelMatrixSlot> slots(kBones);
  std::vector<ModelMatrixSlot*> pointers(kBones);
  for (int b = 0; b < kBones; ++b) {
    slots[b].F = bones[b];
    pointers[b] = &slots[b];
  }
  ModelFrame frame{};
  frame.SkinBoneMatrixPointers = pointers.data();
  if (MV1_D3D11_SkinFreeBoneList(&baseFrame, &list, &frame, nullptr) != 0) return state.SkipWithError("no copy");
  for (auto _ : state) {
    MV1_D3D11_InvalidateCpuSkinning(&mesh);
    MV1_D3D11_SkinFreeBoneList(&baseFrame, &list, &frame, nullptr);
    benchmark::DoNotOptimize(list.BackendTempVertices);
  }
  state.counters["vertices/s"] = benchmark::Counter(kVertices, benchmark::Counter::kIsIterationInvariantRate);
  MV1_D3D11_FreeTriangleListCpuVertices(&list);
}
BENCHMARK(BM_Skinning_Ours)->Unit(benchmark::kMillisecond);

void BM_Skinning_Reference(benchmark::State& state) {
  std::vector<float> positions(static_cast<size_t>(kVertices) * 3), normals(static_cast<size_t>(kVertices) * 3);
  std::vector<int32_t> indices(static_cast<size_t>(kVertices) * kPairs);
  std::vector<float> weights(static_cast<size_t>(kVertices) * kPairs);
  for (int i = 0; i < kVertices; ++i) {
    positions[i * 3] = 0.001f * i, positions[i * 3 + 1] = 1.0f, positions[i * 3 + 2] = -0.5f;
    normals[i * 3] = 0.0f, normals[i * 3 + 1] = 0.6f, normals[i * 3 + 2] = 0.8f;
    for (int p = 0; p < kPairs; ++p) {
      indices[i * kPairs + p] = BoneOf(i, p);
      weights[i * kPairs + p] = kWeights[p];
    }
  }
  const std::vector<Matrix34T> bones = Bones();
  std::vector<float> outPositions(positions.size()), outNormals(normals.size());
  for (auto _ : state) {
    for (int i = 0; i < kVertices; ++i) {
      float m[3][4] = {};
      for (int p = 0; p < kPairs; ++p) {
        const Matrix34T& b = bones[indices[i * kPairs + p]];
        const float w = weights[i * kPairs + p];
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 4; ++c) m[r][c] += w * b.m[r][c];
      }
      const float* p = &positions[i * 3];
      const float* n = &normals[i * 3];
      for (int r = 0; r < 3; ++r)
        outPositions[i * 3 + r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
      // The cofactors of the 3 x 3 part (its inverse transpose times its
      // determinant, turned round where that is negative) applied to n.
      float q[3];
      for (int r = 0; r < 3; ++r) {
        const int a = (r + 1) % 3, b = (r + 2) % 3;
        q[r] = 0;
        for (int c = 0; c < 3; ++c) {
          const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
          q[r] += (m[a][c1] * m[b][c2] - m[a][c2] * m[b][c1]) * n[c];
        }
      }
      const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                        m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                        m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      for (int r = 0; r < 3; ++r) outNormals[i * 3 + r] = det < 0 ? -q[r] : q[r];
    }
    benchmark::DoNotOptimize(outPositions.data());
    benchmark::DoNotOptimize(outNormals.data());
  }
  state.counters["vertices/s"] = benchmark::Counter(kVertices, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Skinning_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_Skinning_Ours"), reference = reporter.Time("BM_Skinning_Reference");
  if (ours > 0 && reference > 0)
    std::printf("vertices per second, ours / reference: %.2f (target at least 0.70)\n", reference / ours);
  benchmark::Shutdown();
  return 0;
}
