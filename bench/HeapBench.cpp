// Mixed allocation workload (16 B to 1 MiB, log-uniform sizes, random frees,
// 4 threads) through the tracked allocator and through the C library's malloc;
// prints the time ratio of the two at the end.
#include <benchmark/benchmark.h>

#include "BenchRatioReporter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "KvMemory.h"

namespace {

constexpr int kSlots = 256;
constexpr int kOpsPerIteration = 256;

struct Random {
  uint64_t State;
  uint64_t Next() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  }
};

// 16 << k for k in 0..16, then a random amount within that octave, at most 1 MiB.
uint64_t PickSize(Random& random) {
  uint64_t base = 16ull << (random.Next() % 17);
  uint64_t size = base + random.Next() % base;
  return size > (1u << 20) ? (1u << 20) : size;
}

struct TrackedApi {
  static void* Alloc(uint64_t size) { return KV_ALLOC(size); }
  static void Free(void* block) { KV_FREE(block); }
};

struct MallocApi {
  static void* Alloc(uint64_t size) { return std::malloc(size); }
  static void Free(void* block) { std::free(block); }
};

template <typename Api>
void MixedWorkload(benchmark::State& state) {
  Random random{0x9E3779B97F4A7C15ull + static_cast<uint64_t>(state.thread_index()) * 7919};
  std::vector<uint8_t*> slots(kSlots, nullptr);
  std::vector<uint64_t> sizes(kSlots, 0);
  for (auto _ : state) {
    for (int op = 0; op < kOpsPerIteration; ++op) {
      size_t slot = random.Next() % kSlots;
      if (slots[slot] != nullptr) {
        Api::Free(slots[slot]);
        slots[slot] = nullptr;
      } else {
        uint64_t size = PickSize(random);
        auto* block = static_cast<uint8_t*>(Api::Alloc(size));
        if (block == nullptr) {
          state.SkipWithError("allocation failed");
          break;
        }
        block[0] = 1;  // touch both ends, as a user would
        block[size - 1] = 2;
        slots[slot] = block;
        sizes[slot] = size;
      }
    }
    benchmark::ClobberMemory();
  }
  for (uint8_t* block : slots) {
    if (block != nullptr) Api::Free(block);
  }
  state.SetItemsProcessed(state.iterations() * kOpsPerIteration);
}

BENCHMARK_TEMPLATE(MixedWorkload, MallocApi)->Name("Mixed/malloc")->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_TEMPLATE(MixedWorkload, TrackedApi)->Name("Mixed/TrackedAlloc")->ThreadRange(1, 4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double tracked = reporter.Time("Mixed/TrackedAlloc/real_time/threads:4");
  double libc = reporter.Time("Mixed/malloc/real_time/threads:4");
  if (tracked > 0 && libc > 0) {
    std::printf("TrackedAlloc / malloc time ratio (4 threads, 16 B - 1 MiB): %.2f\n", tracked / libc);
  }
  benchmark::Shutdown();
  return 0;
}
