// Writes the seed corpora of the fuzz targets into <folder>/<target>/
// (FuzzSeeds.cpp and the seed files of each format).
#include <cstdio>
#include <filesystem>

#include <string>

// Every target's seeds, or only the slow-to-make ones of the target named.
void WriteFuzzSeeds(const std::filesystem::path& root, const std::string& only);  // FuzzSeeds.cpp

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: %s folder\n", argv[0]), 2;
  WriteFuzzSeeds(argv[1], "");
  return 0;
}
