// Writes the seed corpora of the fuzz targets into <folder>/<target>/
// (FuzzSeeds.cpp and the seed files of each format), and adds the inputs that
// once broke a reader (tests/fixtures/hostile/<target>-<what>.bin) to their
// target's seeds, so that every run and the seed replays go through them.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// Every target's seeds, or only the slow-to-make ones of the target named.
void WriteFuzzSeeds(const fs::path& root, const std::string& only);  // FuzzSeeds.cpp

static bool AddFoundInputs(const fs::path& root) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(KV_FUZZ_FOUND_INPUTS, error)) {
    const std::string name = entry.path().filename().string();
    const size_t dash = name.find('-');
    if (!entry.is_regular_file() || dash == std::string::npos) continue;
    const fs::path folder = root / name.substr(0, dash);
    if (!fs::is_directory(folder)) continue;
    fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing, error);
    if (error) return std::fprintf(stderr, "%s not copied: %s\n", name.c_str(), error.message().c_str()), false;
  }
  if (error) std::fprintf(stderr, "%s: %s\n", KV_FUZZ_FOUND_INPUTS, error.message().c_str());
  return !error;
}

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: %s folder\n", argv[0]), 2;
  WriteFuzzSeeds(argv[1], "");
  return AddFoundInputs(argv[1]) ? 0 : 1;
}
