// What the user-shader tests read: the blobs the build made from
// shader/glsl and the log of a test's folder.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KvLog.h"

namespace shadertest {

// <name>.blob of the build's blob folder ("user_mesh.pixel", or
// "user_mesh.pixel.d3d9" for the Direct3D 9 program).
inline std::string BlobPath(const std::string& name) { return std::string(KV_SHADER_BLOBS) + "/" + name + ".blob"; }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log of `folder`, complete (the log is stopped first).
inline std::string ReadLog(const std::string& folder) {
  LogStop();
  std::ifstream in(folder + "/Log.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace shadertest
