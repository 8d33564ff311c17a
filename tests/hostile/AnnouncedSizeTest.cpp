// Readers given files whose counts and sizes announce far more than the file
// holds. Each fuzz target's seeds are written afresh; then, at each byte
// offset in turn, a 32-bit field is made large (0x0FFFFFF0: below the plain
// "at most 2^30" limits a reader might keep, far above anything a small file
// holds) and the result goes through the target's entry point, renamed
// HostileEntry_<name>.
// A reader must refuse such a file or read what is there: the largest block
// it asks for stays within a few times the file (or the codec's largest
// expansion of it), never the size the file announces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AllocationProbe.h"
#include "KvLog.h"
#include "KvTempDir.h"

namespace fs = std::filesystem;

// The seeds, those of outside programs only for the target named (fuzz/FuzzSeeds.cpp).
void WriteFuzzSeeds(const fs::path& root, const std::string& only);

#define KV_HOSTILE_ENTRIES(X)                                                                                        \
  X(image) X(sound) X(mp3) X(mp3tags) X(mv1) X(mqo) X(pmx) X(pmd) X(vmd) X(xtext) X(xbin) X(fontdata) X(font) \
  X(movie) X(live2djson) X(live2dmotion) X(netburst) X(glblob) X(d3d9ctab) X(movierender) X(archive_image) X(kva) \
  X(lz) X(huffman) X(blob)

#define KV_HOSTILE_DECLARE(name) extern "C" int HostileEntry_##name(const uint8_t* data, size_t size);
KV_HOSTILE_ENTRIES(KV_HOSTILE_DECLARE)
#undef KV_HOSTILE_DECLARE

namespace {

typedef int (*Entry)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

#define KV_HOSTILE_TARGET(name) Target{#name, HostileEntry_##name},
const Target kTargets[] = {KV_HOSTILE_ENTRIES(KV_HOSTILE_TARGET)};
#undef KV_HOSTILE_TARGET

// The largest block a file of the given size may make its reader ask for: a
// few times the file, above a floor for fixed tables and codec states. The
// image target decodes images of up to 4M pixels (it only measures larger
// ones), and an image may rightly be that large however small its file: the
// end-of-bitmap code of an RLE bitmap leaves every pixel after it blank, and
// its delta code skips 255 rows in four bytes. Its readers may ask for the
// pixels of such an image (4 bytes each, and a converted copy) besides.
// An MV1 image keeps triangle-list vertices as a few bytes each that the
// reader expands into whole vertex records; it allows its vertex buffer 128
// times the image.
int64_t Allowed(const Target& target, size_t bytes) {
  const int64_t few = hostile::AllowedAllocation(bytes);
  const std::string name = target.name;
  if (name == "image") return (int64_t{1} << 22) * 4 * 2 + few;
  if (name == "mv1") return 128 * static_cast<int64_t>(bytes) + few;
  return few;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class AnnouncedSize : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvhostile");
    LogSetOutput(0);
    WriteFuzzSeeds(dir_->Path() + "/seeds", GetParam().name);
  }
  void TearDown() override { dir_.reset(); }
  // The target's seed files; the font data target's are the font tests'
  // generated files.
  std::vector<fs::path> Seeds(const std::string& name) const {
    fs::path folder = name == "fontdata" ? fs::path(KV_TEST_FONTDATA) : fs::path(dir_->Path()) / "seeds" / name;
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  std::unique_ptr<kvtest::ScopedTempDir> dir_;
};

constexpr uint32_t kLarge = 0x0FFFFFF0;

// Where the large value goes, as (seed, offset) pairs: every offset of each
// seed's first 128 bytes (the headers and the tables of counts lie up front),
// then every second one up to 4 KiB (a write there reaches the upper bytes of
// any field) and every seventh after that. Each part is thinned evenly, the
// later offsets first, so that a target makes about 1500 runs (a CTest entry
// of its own, under the sanitizers).
std::vector<std::pair<size_t, size_t>> Offsets(const std::vector<std::vector<uint8_t>>& files) {
  constexpr size_t kDense = 128, kRuns = 1500;
  std::vector<std::pair<size_t, size_t>> dense, rest, chosen;
  for (size_t f = 0; f < files.size(); ++f)
    for (size_t at = 0; at + 4 <= files[f].size(); at += at < 512 ? 1 : at < 4096 ? 2 : 7)
      (at < kDense ? dense : rest).emplace_back(f, at);
  auto thin = [&chosen](const std::vector<std::pair<size_t, size_t>>& from, size_t room) {
    const size_t step = room == 0 ? from.size() + 1 : (from.size() + room - 1) / room;
    for (size_t i = 0; i < from.size(); i += step > 0 ? step : 1) chosen.push_back(from[i]);
  };
  thin(dense, kRuns);
  thin(rest, kRuns > chosen.size() ? kRuns - chosen.size() : 0);
  return chosen;
}

TEST_P(AnnouncedSize, NoBlockBeyondWhatTheInputHolds) {
  const Target& target = GetParam();
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> files;
  for (const fs::path& seed : Seeds(target.name)) {
    std::vector<uint8_t> bytes = ReadFile(seed);
    if (bytes.size() < 4 || bytes.size() > (64u << 10)) continue;
    names.push_back(seed.filename().string());
    files.push_back(std::move(bytes));
  }
  ASSERT_FALSE(files.empty()) << "no seeds for " << target.name;
  // One run first: the targets set up their tables (handle kinds, platform
  // layers) on their first input, whatever it holds.
  target.entry(files[0].data(), files[0].size());
  std::ostringstream faults;
  int faultCount = 0;
  const std::vector<std::pair<size_t, size_t>> offsets = Offsets(files);
  for (const auto& [f, at] : offsets) {
    std::vector<uint8_t> file = files[f];
    std::memcpy(file.data() + at, &kLarge, 4);
    const int64_t largest = hostile::LargestAllocation([&] { target.entry(file.data(), file.size()); });
    if (largest > Allowed(target, file.size()) && faultCount++ < 8)
      faults << names[f] << " (" << file.size() << " bytes), offset " << at << ": a block of " << largest
             << " bytes\n";
  }
  EXPECT_EQ(faultCount, 0) << target.name << ", " << offsets.size() << " runs:\n" << faults.str();
}

INSTANTIATE_TEST_SUITE_P(EveryReader, AnnouncedSize, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
