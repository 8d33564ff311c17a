// A million model transforms: Matrix34T_Multiply of two frame matrices and
// Matrix34T_TransformVector of a point through the product, against the
// vector math's Mat_MakeProduct and Vec_MakeTransformPoint on the same
// transforms (the same matrices as 4x4 row-vector matrices) in the same run.
// Rates are transforms per second (items_per_second). Target: the three-row
// pair takes at most 0.8 times the time of the 4x4 pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "KvModel.h"

namespace {

constexpr int kTransforms = 1000000;
constexpr int kMatrices = 1024;  // reused in turn, so the matrices stay in cache for both

struct Transforms {
  std::vector<Matrix34T> rows;
  std::vector<Matrix4F> full;
  std::vector<Vector3F> points;
};

const Transforms& Data() {
  static Transforms data = [] {
    std::mt19937 rng(69);
    std::uniform_real_distribution<float> angle(-3, 3), offset(-100, 100);
    Transforms out;
    for (int i = 0; i < kMatrices; i++) {
      Matrix34T m;
      Matrix34T_FromRotationZXY(&m, angle(rng), angle(rng), angle(rng));
      m.m[0][3] = offset(rng), m.m[1][3] = offset(rng), m.m[2][3] = offset(rng);
      Matrix4F f;
      Matrix34TF_ToMatrix(&f, &m);
      out.rows.push_back(m);
      out.full.push_back(f);
    }
    for (int i = 0; i < kTransforms; i++) out.points.push_back(Vector3F{offset(rng), offset(rng), offset(rng)});
    return out;
  }();
  return data;
}

void BM_Matrix34T_MultiplyAndTransform(benchmark::State& state) {
  const Transforms& d = Data();
  ModelMatrixSlot product;
  Vector3F sum{0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < kTransforms; i++) {
      Matrix34T_Multiply(&product.F, &d.rows[i & (kMatrices - 1)], &d.rows[(i + 1) & (kMatrices - 1)]);
      Vector3F out;
      Matrix34T_TransformVector(&out, &d.points[i], &product);
      sum.x += out.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTransforms);
}
BENCHMARK(BM_Matrix34T_MultiplyAndTransform)->Unit(benchmark::kMillisecond);

void BM_Mat4_ProductAndTransformPoint(benchmark::State& state) {
  const Transforms& d = Data();
  Matrix4F product;
  Vector3F sum{0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < kTransforms; i++) {
      Mat_MakeProduct(&product, &d.full[i & (kMatrices - 1)], &d.full[(i + 1) & (kMatrices - 1)]);
      Vector3F out;
      Vec_MakeTransformPoint(&out, d.points[i], &product);
      sum.x += out.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTransforms);
}
BENCHMARK(BM_Mat4_ProductAndTransformPoint)->Unit(benchmark::kMillisecond);

}  // namespace
