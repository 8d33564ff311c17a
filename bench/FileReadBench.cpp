// Reads a 256 MiB file in 64 KiB pieces through a file handle (the path
// stream table, the read-only file layer and the platform's ReadFile) and
// with plain read(); prints both rates in MB/s and their ratio. The file is
// written once to the temporary folder and read from the page cache by both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KvFile.h"
#include "KvLog.h"

namespace {

constexpr int64_t kFileBytes = 256ll << 20;
constexpr int64_t kPieceBytes = 64 << 10;

std::string g_linuxPath;

// Creates the file once (random-looking bytes) and warms the page cache.
bool PrepareFile() {
  if (!g_linuxPath.empty()) return true;
  std::string path = std::filesystem::temp_directory_path().string() + "/kvfilereadXXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return false;
  std::vector<uint8_t> piece(kPieceBytes);
  uint64_t state = 88172645463325252ull;
  for (int64_t done = 0; done < kFileBytes; done += kPieceBytes) {
    for (uint8_t& byte : piece) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      byte = (uint8_t)state;
    }
    if (write(fd, piece.data(), piece.size()) != (ssize_t)piece.size()) {
      close(fd);
      return false;
    }
  }
  close(fd);
  g_linuxPath = path;
  return true;
}

void PlainRead(benchmark::State& state) {
  if (!PrepareFile()) return state.SkipWithError("cannot write the file");
  std::vector<uint8_t> buffer(kPieceBytes);
  for (auto _ : state) {
    int fd = open(g_linuxPath.c_str(), O_RDONLY);
    int64_t total = 0;
    for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) total += got;
    close(fd);
    if (total != kFileBytes) return state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void FileHandleRead(benchmark::State& state) {
  if (!PrepareFile()) return state.SkipWithError("cannot write the file");
  const std::string path = "Z:" + g_linuxPath;  // '/' separators are fine in the drive namespace
  std::vector<uint8_t> buffer(kPieceBytes);
  for (auto _ : state) {
    int handle = FileHandle_Open(path.c_str(), 0);
    if (handle <= 0) return state.SkipWithError("open failed");
    int64_t total = 0;
    for (int64_t got; (got = FileHandle_Read(buffer.data(), kPieceBytes, handle)) > 0;) total += got;
    FileHandle_Close(handle);
    if (total != kFileBytes) return state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

BENCHMARK(PlainRead)->Name("Read256MiB/read")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FileHandleRead)->Name("Read256MiB/FileHandle_Read")->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, remembering each run's bytes per second.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && rate != run.counters.end())
        rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Rate(const std::string& prefix) const {
    for (const auto& [name, rate] : rates_)
      if (name.rfind(prefix, 0) == 0) return rate;
    return 0;
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LogSetOutput(0);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.Rate("Read256MiB/read");
  const double handle = reporter.Rate("Read256MiB/FileHandle_Read");
  if (plain > 0 && handle > 0) {
    std::printf("64 KiB reads of 256 MiB: FileHandle_Read %.0f MB/s, read() %.0f MB/s, time ratio %.2f\n",
                handle / 1e6, plain / 1e6, plain / handle);
  }
  if (!g_linuxPath.empty()) std::remove(g_linuxPath.c_str());
  benchmark::Shutdown();
  return 0;
}
