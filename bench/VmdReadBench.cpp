// Reading a VMD motion of 200,000 bone keys (100 bones of 2,000 keys, in
// the usual order of the file) against a plain loop that decodes the same
// records into a flat array, in the same run (target: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvModelLoaderVMD.h"
#include "VmdTestWriter.h"

namespace {

const std::string& Image() {
  static const std::string image = [] {
    vmdtest::Motion m;
    m.bones.reserve(200000);
    for (int b = 0; b < 100; ++b)
      for (int k = 0; k < 2000; ++k) {
        vmdtest::BoneKey key{"bone" + std::to_string(b), static_cast<uint32_t>(k * 2)};
        key.position = {float(k), 0, float(b)};
        key.curves[0] = vmdtest::Curve{20, 30, 90, 100};
        m.bones.push_back(key);
      }
    return vmdtest::Write(m);
  }();
  return image;
}

void BM_Vmd_ReadMotionData(benchmark::State& state) {
  const std::string& image = Image();
  for (auto _ : state) {
    VmdMotionData motion;
    if (Vmd_ReadMotionData(&motion, image.data(), image.size()) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(motion.BoneKeys);
    state.PauseTiming();
    Vmd_ReleaseMotionData(&motion);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Vmd_ReadMotionData)->Unit(benchmark::kMillisecond);

// The peer: every record decoded into a flat array (name, frame, position,
// rotation, the sixteen curve bytes as floats), the array allocated per
// read like the reader's.
void BM_Peer_DecodeRecords(benchmark::State& state) {
  const std::string& image = Image();
  struct Key {
    char name[16];
    uint32_t frame;
    float position[3], rotation[4], curves[16];
  };
  for (auto _ : state) {
    const char* p = image.data() + 50;
    uint32_t count;
    std::memcpy(&count, p, 4);
    p += 4;
    std::vector<Key> keys(count);  // the array is made per read, as the reader makes its own
    for (uint32_t i = 0; i < count; ++i, p += 111) {
      Key& k = keys[i];
      std::memcpy(k.name, p, 15);
      k.name[15] = 0;
      std::memcpy(&k.frame, p + 15, 4);
      std::memcpy(k.position, p + 19, 28);
      for (int c = 0; c < 16; ++c) k.curves[c] = static_cast<int8_t>(p[47 + 4 * c]) / 127.0f * 3.0f;
    }
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_Peer_DecodeRecords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double read = reporter.Time("BM_Vmd_ReadMotionData"), peer = reporter.Time("BM_Peer_DecodeRecords");
  if (read > 0 && peer > 0) std::printf("VMD read / record decode: %.2fx (target <= 3x)\n", read / peer);
  benchmark::Shutdown();
  return 0;
}
