// Reads 1,000 small files (4 to 64 KiB) through the archive path layer, the
// default path stream table: once from an unkeyed archive of plain entries
// (DATA.KVA, so DATA\Fnnnn.BIN resolves into it), once from the same files on
// disk (PLAIN\Fnnnn.BIN, where every folder level is first tried as an
// archive). Both read every byte; the archive should not be the slower.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KvArchive_.h"
#include "KvWinAPI.h"
#include "KvaTestWriter.h"

namespace {

// Makes one temporary tree holding the same random files twice, loose and in an archive, and times
// reading each set through the same open, read and close calls. The tree is built on first use,
// before the timed loop, and lists both sets of paths in the same order. ReadAll checks each pass
// against the byte total recorded while building.
constexpr int kFiles = 1000;

struct Tree {
  std::string root;
  std::vector<std::u16string> archived, plain;
  uint64_t bytes = 0;

  Tree() {
    EnsureWinApiTable();
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kvbenchXXXXXX";
    // mkdtemp fills in the X characters in place, so root may be taken from pattern only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    root = pattern;
    std::filesystem::create_directories(root + "/PLAIN");
    std::mt19937 rng(7);
    std::vector<kvatest::File> files;
    for (int i = 0; i < kFiles; i++) {
      char name[32];
      snprintf(name, sizeof name, "F%04d.BIN", i);
      // The remainder runs from 0 to 61440, giving sizes from 4096 to 65536 bytes.
      std::vector<uint8_t> data(4096 + rng() % (60 * 1024 + 1));
      for (auto& b : data) b = (uint8_t)rng();
      bytes += data.size();
      // The temporary stream closes at the end of the statement, so the file is written out before
      // the next step.
      std::ofstream(root + "/PLAIN/" + name, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
      files.push_back({name, data, false, false});
      archived.push_back(Z("/DATA/" + std::string(name)));
      plain.push_back(Z("/PLAIN/" + std::string(name)));
    }
    kvatest::Options o;
    o.scrambled = false;
    std::vector<uint8_t> image = kvatest::BuildKva(files, o);
    std::ofstream(root + "/DATA.KVA", std::ios::binary).write((const char*)image.data(), (std::streamsize)image.size());
  }
  ~Tree() {
    // The archive layer is shut down before the folder holding its archive is deleted.
    ArchiveLayer_Term();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  // Turns a path below root into a Z: path with backslashes, so /tmp/x/PLAIN/F0007.BIN becomes
  // Z:\tmp\x\PLAIN\F0007.BIN. The cast through unsigned char keeps bytes above 127 from being
  // sign-extended.
  std::u16string Z(const std::string& relative) const {
    std::u16string path = u"Z:";
    for (char c : root + relative) path.push_back(c == '/' ? u'\\' : (char16_t)(unsigned char)c);
    return path;
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void ReadAll(benchmark::State& state, const std::vector<std::u16string>& paths) {
  // Larger than the biggest file, 65536 bytes, so one read call has room for a whole file. Raise
  // it together with the size range in Tree.
  std::vector<uint8_t> buffer(64 * 1024 + 16);
  for (auto _ : state) {
    uint64_t total = 0;
    for (const std::u16string& path : paths) {
      uint64_t s = PathStream_Open(path.c_str(), 0, 1, 0);
      if (s == 0) {
        state.SkipWithError("a file did not open");
        return;
      }
      total += PathStream_Read(buffer.data(), 1, buffer.size(), s);
      PathStream_Close(s);
    }
    // Compares sums only: it notices missing bytes, not wrong ones.
    if (total != TheTree().bytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)TheTree().bytes);
  // kIsRate divides the total by the elapsed time, so this shows files per second.
  state.counters["files"] = benchmark::Counter((double)paths.size() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void BM_ThousandFilesFromArchive(benchmark::State& state) { ReadAll(state, TheTree().archived); }
void BM_ThousandFilesFromPlainFiles(benchmark::State& state) { ReadAll(state, TheTree().plain); }

BENCHMARK(BM_ThousandFilesFromArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandFilesFromPlainFiles)->Unit(benchmark::kMillisecond);

}  // namespace
