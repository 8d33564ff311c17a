// The conversion of a ReadModel and its automatic normals, each against a
// plain loop over the same mesh in the same run:
// - planning and writing the model base of a 200,000-triangle grid skinned by
//   60 bones (four per vertex, no optional passes) against a loop that writes
//   position, normal and UV per corner into an array (target: at most 30x);
// - automatic normals of a 1,000,000-triangle grid against an area-weighted
//   vertex-normal loop (target: at most 40x), and the same at a quarter of
//   the triangles (four times the triangles: at most 4.5x the time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvModel.h"
#include "KvModelReadModel.h"
#include "KvModelTestHooks.h"

namespace {

struct Grid {
  int columns, rows;
  int Positions() const { return (columns + 1) * (rows + 1); }
  int Triangles() const { return 2 * columns * rows; }
};

// A grid mesh on frame "Skin" below 60 bone frames; skinned when asked.
void BuildGrid(ReadModel* model, Grid grid, bool skinned, bool normals) {
  ReadModel_Init(model);
  ReadModelFrame* root = ReadModel_NewFrame(model, "Root", nullptr);
  if (skinned)
    for (int b = 0; b < 60; ++b) ReadModel_NewFrame(model, "Bone", root);
  ReadModelFrame* frame = ReadModel_NewFrame(model, "Skin", root);
  ReadModelMesh* mesh = ReadModel_NewMesh(model, frame);
  const int positions = grid.Positions();
  mesh->PositionCount = positions;
  mesh->Positions = static_cast<Vector3F*>(
      ModelAllocChain_Alloc(sizeof(Vector3F) * positions, &model->AllocChain, nullptr, 0));
  mesh->UVCount[0] = positions;
  mesh->UVs[0] = static_cast<float(*)[4]>(ModelAllocChain_Alloc(16ull * positions, &model->AllocChain, nullptr, 0));
  for (int y = 0; y <= grid.rows; ++y)
    for (int x = 0; x <= grid.columns; ++x) {
      int p = y * (grid.columns + 1) + x;
      mesh->Positions[p] = Vector3F{static_cast<float>(x), static_cast<float>(y), 0.01f * static_cast<float>((x * y) % 7)};
      mesh->UVs[0][p][0] = static_cast<float>(x) / grid.columns;
      mesh->UVs[0][p][1] = static_cast<float>(y) / grid.rows;
    }
  if (normals) {
    mesh->NormalCount = 1;
    mesh->Normals = static_cast<Vector3F*>(ModelAllocChain_Alloc(sizeof(Vector3F), &model->AllocChain, nullptr, 0));
    mesh->Normals[0] = Vector3F{0, 0, 1};
  }
  ReadModel_PrepareMeshFaces(model, mesh, grid.Triangles(), 3);
  int f = 0;
  for (int y = 0; y < grid.rows; ++y)
    for (int x = 0; x < grid.columns; ++x) {
      int a = y * (grid.columns + 1) + x, b = a + 1, c = a + grid.columns + 2, d = a + grid.columns + 1;
      int tris[2][3] = {{a, b, c}, {a, c, d}};
      for (auto& t : tris) {
        ReadModelFace& face = mesh->Faces[f++];
        face.CornerCount = 3;
        for (int k = 0; k < 3; ++k) {
          face.PositionIndices[k] = t[k];
          face.UVIndices[0][k] = t[k];
        }
      }
    }
  if (skinned) {
    for (int bone = 0; bone < 60; ++bone) {
      ReadModelSkinWeight* weight = ReadModel_NewSkinWeight(model);
      Mat_MakeIdentity(&weight->BindMatrix);
      weight->FrameIndex = 1 + bone;
      mesh->SkinWeights[mesh->SkinWeightCount++] = weight;
    }
    // Position p is moved by the bones p, p + 1, p + 2 and p + 3 (mod 60).
    std::vector<int> counts(60, 0);
    for (int p = 0; p < positions; ++p)
      for (int k = 0; k < 4; ++k) ++counts[(p + k) % 60];
    for (int bone = 0; bone < 60; ++bone) {
      ReadModelSkinWeight* weight = mesh->SkinWeights[bone];
      weight->Entries = static_cast<ReadModelSkinWeightEntry*>(ModelAllocChain_Alloc(
          sizeof(ReadModelSkinWeightEntry) * counts[bone], &model->AllocChain, nullptr, 0));
    }
    for (int p = 0; p < positions; ++p)
      for (int k = 0; k < 4; ++k) {
        ReadModelSkinWeight* weight = mesh->SkinWeights[(p + k) % 60];
        weight->Entries[weight->Count++] = ReadModelSkinWeightEntry{p, 0.25f};
      }
  }
}

const Grid kSkinGrid{400, 250};  // 200,000 triangles

void BM_ReadModel_ConvertSkinnedGrid(benchmark::State& state) {
  ModelTest_StartWithoutDevice();
  auto model = std::make_unique<ReadModel>();
  ModelLoadSettings settings{};
  settings.SmoothingAngle = 1.0f;
  for (auto _ : state) {
    state.PauseTiming();
    BuildGrid(model.get(), kSkinGrid, true, true);
    state.ResumeTiming();
    WCHAR folder[3076 / 2];
    int handle = -1;
    if (ReadModel_PlanConversion(&settings, model.get(), nullptr, folder) == 0)
      handle = ReadModel_BuildModelBase(&settings, model.get(), nullptr, nullptr, 0);
    state.PauseTiming();
    if (handle < 0) state.SkipWithError("conversion failed");
    else MV1_DiscardModelBase(handle);
    ReadModel_Release(model.get());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadModel_ConvertSkinnedGrid)->Unit(benchmark::kMillisecond);

// The peer: position, normal and UV of every corner into one array.
void BM_Peer_CornerLoop(benchmark::State& state) {
  auto model = std::make_unique<ReadModel>();
  BuildGrid(model.get(), kSkinGrid, false, true);
  const ReadModelMesh* mesh = model->FirstMesh;
  std::vector<float> out(static_cast<size_t>(mesh->FaceCount) * 3 * 8);
  for (auto _ : state) {
    float* w = out.data();
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
      const ReadModelFace& face = mesh->Faces[f];
      for (int c = 0; c < 3; ++c) {
        const Vector3F& p = mesh->Positions[face.PositionIndices[c]];
        const Vector3F& n = mesh->Normals[face.NormalIndices[c]];
        const float* uv = mesh->UVs[0][face.UVIndices[0][c]];
        w[0] = p.x, w[1] = p.y, w[2] = p.z, w[3] = n.x, w[4] = n.y, w[5] = n.z, w[6] = uv[0], w[7] = uv[1];
        w += 8;
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  ReadModel_Release(model.get());
}
BENCHMARK(BM_Peer_CornerLoop)->Unit(benchmark::kMillisecond);

void NormalsOf(benchmark::State& state, Grid grid) {
  auto model = std::make_unique<ReadModel>();
  // One conversion before the timed ones: the 1,000,000-triangle run takes
  // a single iteration, the quarter several, so without it the larger one
  // alone would pay the first mapping of its working memory and the two
  // would not compare like with like.
  BuildGrid(model.get(), grid, false, false);
  model->FirstMesh->Frame->SmoothingAngle = 1.0f;
  if (!ReadModel_MakeNormals(model.get(), model->FirstMesh)) state.SkipWithError("normals failed");
  ReadModel_Release(model.get());
  for (auto _ : state) {
    state.PauseTiming();
    BuildGrid(model.get(), grid, false, false);
    ReadModelMesh* mesh = model->FirstMesh;
    mesh->Frame->SmoothingAngle = 1.0f;
    state.ResumeTiming();
    if (!ReadModel_MakeNormals(model.get(), mesh)) state.SkipWithError("normals failed");
    state.PauseTiming();
    ReadModel_Release(model.get());
    state.ResumeTiming();
  }
}
const Grid kMillion{1000, 500}, kQuarter{500, 250};
void BM_ReadModel_MakeNormals_1M(benchmark::State& state) { NormalsOf(state, kMillion); }
void BM_ReadModel_MakeNormals_250k(benchmark::State& state) { NormalsOf(state, kQuarter); }
// Two seconds each: the larger grid then runs several times too, and a
// passing load on the machine weighs less in either figure.
BENCHMARK(BM_ReadModel_MakeNormals_1M)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadModel_MakeNormals_250k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The peer: area-weighted vertex normals (face cross products summed per
// position, then normalised).
void BM_Peer_AreaWeightedNormals_1M(benchmark::State& state) {
  auto model = std::make_unique<ReadModel>();
  BuildGrid(model.get(), kMillion, false, false);
  const ReadModelMesh* mesh = model->FirstMesh;
  std::vector<Vector3F> normals(mesh->PositionCount);
  for (auto _ : state) {
    std::fill(normals.begin(), normals.end(), Vector3F{0, 0, 0});
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
      const ReadModelFace& face = mesh->Faces[f];
      Vector3F a = mesh->Positions[face.PositionIndices[0]], b = mesh->Positions[face.PositionIndices[1]],
               c = mesh->Positions[face.PositionIndices[2]];
      Vector3F u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
      Vector3F n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      for (int k = 0; k < 3; ++k) {
        Vector3F& s = normals[face.PositionIndices[k]];
        s.x += n.x, s.y += n.y, s.z += n.z;
      }
    }
    for (Vector3F& n : normals) n = Vec_Norm(n);
    benchmark::DoNotOptimize(normals.data());
  }
  ReadModel_Release(model.get());
}
BENCHMARK(BM_Peer_AreaWeightedNormals_1M)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double convert = reporter.Time("BM_ReadModel_ConvertSkinnedGrid"), corners = reporter.Time("BM_Peer_CornerLoop");
  double million = reporter.Time("BM_ReadModel_MakeNormals_1M"), quarter = reporter.Time("BM_ReadModel_MakeNormals_250k");
  double peer = reporter.Time("BM_Peer_AreaWeightedNormals_1M");
  if (convert > 0 && corners > 0) std::printf("conversion / corner loop: %.1fx (target <= 30x)\n", convert / corners);
  if (million > 0 && peer > 0) std::printf("normals / area-weighted loop: %.1fx (target <= 40x)\n", million / peer);
  if (million > 0 && quarter > 0) std::printf("normals 1M / 250k: %.2fx (target <= 4.5x)\n", million / quarter);
  benchmark::Shutdown();
  return 0;
}
