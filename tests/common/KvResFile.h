// Test helper: compiles a resource script with windres (binutils-mingw-w64)
// into a .res file and registers its resources (types and names by id) with
// kernel32 for a module, as a linker would have put them into the program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel32/Kernel32.h"

namespace kvtest {

inline const char* WindresPath() {
  static const char* kPath = "/usr/bin/x86_64-w64-mingw32-windres";
  std::ifstream probe(kPath);
  return probe.good() ? kPath : nullptr;
}

// Writes `script` to dir/name.rc and compiles it to dir/name.res; the bytes,
// or empty when windres is missing or fails.
inline std::vector<uint8_t> CompileResources(const std::string& dir, const std::string& name, const std::string& script) {
  const char* windres = WindresPath();
  if (windres == nullptr) return {};
  std::string rc = dir + "/" + name + ".rc", res = dir + "/" + name + ".res";
  std::ofstream(rc) << script;
  std::string command = std::string(windres) + " --preprocessor=cpp -i " + rc + " -O res -o " + res + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(res, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Registers every resource of a .res image whose type and name are ids;
// the number registered, -1 for a malformed image.
inline int RegisterResFile(HMODULE module, const std::vector<uint8_t>& res) {
  auto word = [&](size_t at) { return static_cast<uint32_t>(res[at] | (res[at + 1] << 8)); };
  auto dword = [&](size_t at) { return word(at) | (word(at + 2) << 16); };
  int count = 0;
  size_t at = 0;
  while (at + 32 <= res.size()) {
    uint32_t dataSize = dword(at), headerSize = dword(at + 4);
    if (headerSize < 32 || at + headerSize + dataSize > res.size()) return -1;
    bool ids = word(at + 8) == 0xFFFF && word(at + 12) == 0xFFFF;
    uint32_t type = word(at + 10), name = word(at + 14);
    if (ids && dataSize > 0) {
      if (!kernel32::Resource_Register(module, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(name), res.data() + at + headerSize,
                                       dataSize)) {
        return -1;
      }
      ++count;
    }
    at += headerSize + ((dataSize + 3) & ~3u);
  }
  return count;
}

}  // namespace kvtest
