// MV1_RefreshMatrices of a 200-frame model with two blended attachments
// (quaternion and translation keys on every frame, rates 0.5 and 0.5) whose
// times advance every step, against a plain reference loop in the same run
// that does the same work with the vector math's 4x4 float matrices: the
// keys found from the previous step, slerp and linear interpolation, the
// local matrices composed, blended with the rest pose, the axes made
// orthonormal and the world matrices multiplied down the tree.
// Target: the refresh takes at most 1.2 times the reference loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "Mv1TestWriter.h"

namespace {

// Compares the library's matrix refresh with a handwritten loop fed from the same description.
// Setup builds the scene once, for whichever benchmark asks first, and both then share it: one
// drives the model through its handle and two attachments, the other reads the rest pose and keys
// straight from desc. Both advance a time of their own by the same step, so they sample the same
// sequence of poses. main runs them through one reporter and divides the two times.
constexpr int kFrames = 200, kKeys = 60;
// The fractional step makes nearly every sample fall between two keys. About 159 steps reach
// 58.83; the next would pass 59, so the time returns to 0.
constexpr float kTotal = float(kKeys - 1), kStep = 0.37f;

// The description is kept after loading because the reference loop takes its keys and parents from
// it.
struct Scene {
  mv1w::Model desc;
  int model = -1;
  int slots[2] = {-1, -1};
};

// The seed is fixed, so each run measures the same model. The order in which key sets are appended
// is a contract with BM_ReferenceLoop, which finds them by arithmetic alone.
mv1w::Model Describe() {
  std::mt19937 rng(71);
  std::uniform_real_distribution<float> angle(-0.6f, 0.6f), offset(-1, 1);
  mv1w::Model m;
  for (int i = 0; i < kFrames; i++) {
    mv1w::Frame f;
    f.name = "b" + std::to_string(i);
    // Frames 1 to 3 hang under 0, 4 to 6 under 1, and 199 under 66. A parent's index is always
    // below its child's, which lets the reference loop finish the tree in one forward pass.
    f.parent = i == 0 ? -1 : (i - 1) / 3;  // a tree three wide
    // The height is the constant 1, and the reference loop writes that 1 out again when it builds
    // its rest matrices; change both together.
    f.translate = {offset(rng), 1, offset(rng)};
    m.frames.push_back(f);
  }
  for (int set = 0; set < 2; set++) {
    m.animSets.push_back({set ? "b" : "a", kTotal, 4});
    for (int i = 0; i < kFrames; i++) {
      // The index is taken before the two pushes below, so it names the rotation set, with the
      // translation set right after it. Set 1, frame 5 gets 410 and 411, that is (1 * 200 + 5) * 2
      // and the next.
      mv1w::Anim a{set, i, int(m.keySets.size()), 2};
      mv1w::KeySet q;
      q.type = 7;
      q.dataType = 22;
      q.flags = 8;
      q.count = kKeys;
      q.unit = 1;
      for (int k = 0; k < kKeys; k++) {
        // Half the rotation angle, as a quaternion needs. The axis (0.6, 0.8, 0) has length 1,
        // since 0.36 + 0.64 = 1, so every key is a unit quaternion.
        const float h = angle(rng) * 0.5f;
        q.values.insert(q.values.end(), {std::sin(h) * 0.6f, std::sin(h) * 0.8f, 0, std::cos(h)});
      }
      // Copying carries over the flags, count and unit. The 240 rotation floats that come along
      // must be cleared before the 180 translation floats go in.
      mv1w::KeySet t = q;
      t.type = 1;
      t.dataType = 10;
      t.values.clear();
      for (int k = 0; k < kKeys; k++) t.values.insert(t.values.end(), {offset(rng), 1, offset(rng)});
      m.keySets.push_back(q);
      m.keySets.push_back(t);
      m.anims.push_back(a);
    }
  }
  return m;
}

Scene& Setup() {
  static Scene scene = [] {
    Scene s;
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    s.desc = Describe();
    std::vector<uint8_t> image = mv1w::BuildImage(s.desc);
    ModelLoadSource source = {};
    source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source.FilePath = u"";
    source.ModelName = u"";
    int base = ModelTest_LoadMv1Unpacked(&source, image.data() + 4, image.size() - 4);
    s.model = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    MV1MakeModel(s.model, base, 0);
    // Attachment i plays animation set i, and the rate of 0.5 reappears as a literal in the
    // reference loop's blend.
    for (int i = 0; i < 2; i++) {
      s.slots[i] = MV1_AttachAnimation(s.model, i, -1, 0);
      MV1_SetAttachedAnimationBlendRate(s.model, s.slots[i], 0.5f);
    }
    return s;
  }();
  return scene;
}

void BM_MV1_RefreshMatrices(benchmark::State& state) {
  Scene& s = Setup();
  ModelHandleData* model = MV1_LookupModel(s.model);
  float t = 0;
  for (auto _ : state) {
    t += kStep;
    if (t >= kTotal) t = 0;
    MV1_SetAttachedAnimationTime(s.model, s.slots[0], t);
    // The second attachment runs backwards (58.63 when the first is at 0.37), so key searches are
    // exercised in both directions.
    MV1_SetAttachedAnimationTime(s.model, s.slots[1], kTotal - t);
    MV1_RefreshMatrices(model, 0);
    benchmark::DoNotOptimize(model->Frames[kFrames - 1].WorldMatrix.F.m[0][3]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MV1_RefreshMatrices)->UseRealTime();

// The same frames, keys and blend in a loop of its own.
void BM_ReferenceLoop(benchmark::State& state) {
  Scene& s = Setup();
  const mv1w::Model& d = s.desc;
  std::vector<Matrix4F> rest(kFrames), world(kFrames);
  for (int i = 0; i < kFrames; i++) rest[i] = Mat_Translate(Vector3F{d.frames[i].translate.x, 1, d.frames[i].translate.z});
  // One remembered key per set and frame, kept between steps. A step below one key moves it by at
  // most one place, except at the wrap, where it crosses nearly the whole track.
  std::vector<int> cursor(2 * kFrames, 0);
  float t = 0;
  for (auto _ : state) {
    t += kStep;
    if (t >= kTotal) t = 0;
    const float times[2] = {t, kTotal - t};
    for (int i = 0; i < kFrames; i++) {
      Matrix4F sum = Mat_MulScalar(rest[i], 0.0f);
      for (int a = 0; a < 2; a++) {
        const mv1w::KeySet& q = d.keySets[size_t(a * kFrames + i) * 2];
        const mv1w::KeySet& tr = d.keySets[size_t(a * kFrames + i) * 2 + 1];
        int& j = cursor[a * kFrames + i];
        while (j > 0 && float(j) > times[a]) j--;
        while (j < kKeys - 1 && float(j + 1) <= times[a]) j++;
        // At time 12.4 this blends keys 12 and 13 with a weight of 0.4. On the last key there is
        // no successor, so key 0 stands in with weight 0 and the index stays in range.
        const int n = j < kKeys - 1 ? j + 1 : 0;
        const float f = j < kKeys - 1 ? times[a] - float(j) : 0.0f;
        QuaternionF slerped;
        QuaternionF_Slerp(reinterpret_cast<const QuaternionF*>(&q.values[4 * j]),
                          reinterpret_cast<const QuaternionF*>(&q.values[4 * n]), f, &slerped);
        const float* p0 = &tr.values[3 * j];
        const float* p1 = &tr.values[3 * n];
        const Vector3F position{p0[0] + (p1[0] - p0[0]) * f, p0[1] + (p1[1] - p0[1]) * f, p0[2] + (p1[2] - p0[2]) * f};
        const float x = slerped.x, y = slerped.y, z = slerped.z, w = slerped.w;
        Matrix4F local = Mat_Identity();
        local.m[0][0] = 1 - 2 * y * y - 2 * z * z, local.m[1][0] = 2 * x * y - 2 * w * z, local.m[2][0] = 2 * x * z + 2 * w * y;
        local.m[0][1] = 2 * x * y + 2 * w * z, local.m[1][1] = 1 - 2 * x * x - 2 * z * z, local.m[2][1] = 2 * y * z - 2 * w * x;
        local.m[0][2] = 2 * x * z - 2 * w * y, local.m[1][2] = 2 * y * z + 2 * w * x, local.m[2][2] = 1 - 2 * x * x - 2 * y * y;
        local.m[3][0] = position.x, local.m[3][1] = position.y, local.m[3][2] = position.z;
        // Adds half of this attachment's difference from the rest pose. With the rest added back
        // after the loop, a rest x of 0.2 and animated values 0.6 and 1.0 give 0.2 + 0.2 + 0.4 =
        // 0.8.
        sum = Mat_Sum(sum, Mat_MulScalar(Mat_Sum(local, Mat_MulScalar(rest[i], -1.0f)), 0.5f));
      }
      Matrix4F blended = Mat_Sum(sum, rest[i]);
      // A sum of rotations is generally no longer a rotation, so the axes are rebuilt: the third
      // keeps its direction, the first is made perpendicular to it, and the second follows from
      // both. That last cross product needs no normalising because its inputs are perpendicular
      // unit vectors. Row 3, the translation, is left alone.
      Vector3F c2 = Vec_Norm(Vector3F{blended.m[0][2], blended.m[1][2], blended.m[2][2]});
      Vector3F c1{blended.m[0][1], blended.m[1][1], blended.m[2][1]}, c0, c1n;
      Vec_MakeCross(&c0, c1, c2);
      c0 = Vec_Norm(c0);
      Vec_MakeCross(&c1n, c2, c0);
      for (int r = 0; r < 3; r++) {
        blended.m[r][0] = (&c0.x)[r], blended.m[r][1] = (&c1n.x)[r], blended.m[r][2] = (&c2.x)[r];
      }
      const int parent = d.frames[i].parent;
      // world[parent] already holds this step's value because parents come first in the frame
      // order.
      world[i] = parent >= 0 ? Mat_Product(blended, world[parent]) : blended;
    }
    benchmark::DoNotOptimize(world[kFrames - 1].m[3][0]);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ReferenceLoop)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double refresh = reporter.Time("BM_MV1_RefreshMatrices"), loop = reporter.Time("BM_ReferenceLoop");
  // Both times must be positive, which also keeps the division away from zero.
  if (refresh > 0 && loop > 0) {
    std::printf("MV1_RefreshMatrices / reference loop time ratio (200 frames, two blended attachments): %.2f\n",
                refresh / loop);
  }
  benchmark::Shutdown();
  return 0;
}
