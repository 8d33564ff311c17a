// MV1_SaveModelToMV1FileW of the 100,000-vertex skinned model against its
// peer in the same run: LzPack of the same unpacked image plus one write of
// the packed bytes to a new file. The writer encodes every record and vertex
// run, packs and writes. Target: the writer takes at most 1.5 times the peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatioReporter.h"
#include "KvASyncLoad.h"
#include "KvArchive_Codec.h"
#include "KvBaseFunction.h"
#include "KvFile.h"
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelSave.h"
#include "KvModelTestHooks.h"
#include "Mv1BenchModel.h"

namespace {

// Saves one shared model repeatedly to a path made from the process id, which is the same string
// at every call. The peer first saves that model itself, reads the file back and unpacks it, so
// its timed loop packs exactly the image the writer produced. Both benchmarks overwrite the same
// file, and main removes it after they have finished.
std::string SavePath() { return "/tmp/kv_mv1save_bench_" + std::to_string(::getpid()) + ".mv1"; }
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The model, read once from the test-side writer's file.
int SavedModel() {
  // Runs once, on first use, and the result is kept: a failure stays -1 and makes both benchmarks
  // skip. The set-up calls come before the load, and the model handle is then built on the loaded
  // base.
  static int model = [] {
    BuildSineTable();
    InitLoadSystem(CurrentThreadId());
    ModelTest_StartWithoutDevice();
    // Static, so the packed bytes that source.FileImage points to stay valid for the rest of the
    // process.
    static std::vector<uint8_t> file = mv1w::PackFile(mv1w::BuildImage(Mv1BenchSkinnedModel()));
    ModelLoadSource source = {};
    source.Settings.SmoothingAngle = KV_MODEL_DEFAULT_SMOOTHING_ANGLE;
    source.FileImage = file.data();
    source.FileSize = int32_t(file.size());
    source.FilePath = u"";
    source.ModelName = u"";
    const int base = MV1_LoadMv1Image(&source, 0);
    if (base < 0) return -1;
    const int handle = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
    if (handle < 0 || MV1MakeModel(handle, base, 0) != 0) return -1;
    return handle;
  }();
  return model;
}

void BM_MV1_SaveModelToMV1FileW(benchmark::State& state) {
  const int model = SavedModel();
  const std::u16string path = Wide(SavePath());
  for (auto _ : state) {
    // The model is tested first, so a failed load never reaches the save call.
    if (model < 0 ||
        MV1_SaveModelToMV1FileW(model, reinterpret_cast<const WCHAR*>(path.c_str()), 3, -1, 0, 0, 0, 0, 0) != 0) {
      state.SkipWithError("the model did not save");
      break;
    }
  }
}
BENCHMARK(BM_MV1_SaveModelToMV1FileW)->Unit(benchmark::kMillisecond)->UseRealTime();

// The writer's own unpacked image, packed and written as one block.
void BM_LzPackAndWrite(benchmark::State& state) {
  const int model = SavedModel();
  const std::string name = SavePath();
  const std::u16string path = Wide(name);
  // Saving here as well lets this benchmark run alone, without a file left by the other one.
  if (model < 0 ||
      MV1_SaveModelToMV1FileW(model, reinterpret_cast<const WCHAR*>(path.c_str()), 3, -1, 0, 0, 0, 0, 0) != 0) {
    state.SkipWithError("the model did not save");
    return;
  }
  std::vector<uint8_t> file;
  if (FILE* in = std::fopen(name.c_str(), "rb")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) file.insert(file.end(), chunk, chunk + n);
    std::fclose(in);
  }
  // The packed data starts after the 4-byte tag. With a null destination the call yields the
  // unpacked size, which the second call needs for its buffer; a file of 4 bytes or fewer has no
  // packed data and counts as a failure.
  const int64_t size = file.size() > 4 ? LzUnpack(file.data() + 4, nullptr) : -1;
  if (size < 0) {
    state.SkipWithError("the saved file did not unpack");
    return;
  }
  std::vector<uint8_t> image(static_cast<size_t>(size));
  LzUnpack(file.data() + 4, image.data());
  // Sized for the packer's bound plus the tag and allocated before the loop, so neither allocation
  // nor unpacking is timed.
  std::vector<uint8_t> packed(4 + Archive_LzPackBound(image.size()));
  for (auto _ : state) {
    // Copies the four letters without the string's terminating zero; the packed data begins right
    // behind them.
    std::memcpy(packed.data(), "MV11", 4);
    const int64_t bytes = LzPack(image.data(), uint32_t(image.size()), packed.data() + 4);
    HANDLE out = OutFile_Open(reinterpret_cast<const WCHAR*>(path.c_str()));
    // LzPack's count leaves out the tag, hence + 4: 1,000 packed bytes make a write of 1,004.
    OutFile_Write(out, packed.data(), uint64_t(bytes) + 4, nullptr);
    OutFile_Close(out);
  }
}
BENCHMARK(BM_LzPackAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double writer = reporter.Time("BM_MV1_SaveModelToMV1FileW"), peer = reporter.Time("BM_LzPackAndWrite");
  if (writer > 0 && peer > 0) {
    std::printf("MV1_SaveModelToMV1FileW / (LzPack + one write) time ratio (100,000 skinned vertices): %.2f\n",
                writer / peer);
  }
  // Comes after both benchmarks, because each of them writes this path.
  std::remove(SavePath().c_str());
  benchmark::Shutdown();
  return 0;
}
