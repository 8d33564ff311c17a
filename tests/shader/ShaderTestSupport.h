// What the user-shader tests of both back ends share: the blobs the build
// made from shader/glsl, the log of a test's folder and the lines a refused
// program leaves in it, and the comparison of a screen with its expected
// picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Two refused programs, a pixel and a vertex shader: a line `why` for each,
// and after the first the failed creation's line of each kind.
inline ::testing::AssertionResult TwoRefusalsLogged(const std::string& log, const std::string& why) {
  const size_t first = log.find(why);
  if (first == std::string::npos) return ::testing::AssertionFailure() << "no line \"" << why << "\" in\n" << log;
  if (log.find(why, first + why.size()) == std::string::npos)
    return ::testing::AssertionFailure() << "one line \"" << why << "\" in\n" << log;
  for (const char* failed : {"ピクセルシェーダーの作成に失敗しました", "頂点シェーダーの作成に失敗しました"}) {
    if (log.find(failed, first) == std::string::npos)
      return ::testing::AssertionFailure() << "no line \"" << failed << "\" after it in\n" << log;
  }
  return ::testing::AssertionSuccess();
}

struct Rgb {
  int r, g, b;
};

// Compares a w x h screen read back as RGBA bytes, row after row, with
// expect(x, y) within tolerance per channel, naming the first differing
// pixel.
inline ::testing::AssertionResult PictureIs(const std::vector<uint8_t>& rgba, int w, int h,
                                            const std::function<Rgb(int, int)>& expect, int tolerance) {
  if (rgba.size() != static_cast<size_t>(w) * h * 4) return ::testing::AssertionFailure() << "no read-back";
  int bad = 0;
  std::string first;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb e = expect(x, y);
      const uint8_t* g = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      if (std::abs(e.r - g[0]) <= tolerance && std::abs(e.g - g[1]) <= tolerance && std::abs(e.b - g[2]) <= tolerance)
        continue;
      if (bad++ == 0)
        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") want " + std::to_string(e.r) + "," +
                std::to_string(e.g) + "," + std::to_string(e.b) + " got " + std::to_string(g[0]) + "," +
                std::to_string(g[1]) + "," + std::to_string(g[2]);
    }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ, first " << first;
}

}  // namespace shadertest
