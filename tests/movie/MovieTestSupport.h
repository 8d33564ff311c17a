// Helpers for the movie tests: Ogg Theora fixtures made at test time by
// ffmpeg (libtheora, libvorbis) in a private folder, and the colours that
// studio-range BT.601 gives for a flat grey frame.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvTempDir.h"

namespace kvmovietest {

using Bytes = std::vector<uint8_t>;

// A private folder for the fixtures, gone with the object.
class MovieFolder {
 public:
  bool Run(const std::string& command) const {
    return std::system(("cd '" + dir_.Path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  const std::string& Path() const { return dir_.Path(); }
  Bytes Read(const std::string& name) const {
    std::ifstream in(dir_.Path() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  kvtest::ScopedTempDir dir_{"kvmovie"};
};

// The luma of frame k of the grey-ramp fixtures.
inline int RampLuma(int k) { return 16 + 8 * k; }

// A movie of `frames` flat grey frames (frame k has luma RampLuma(k)) at
// 10 fps with a key frame every 8 frames; audio of `audioSeconds` (0: none)
// first in the file when audioFirst.
inline bool MakeRampMovie(const MovieFolder& folder, const std::string& name, int frames, int width = 64,
                          int height = 48, double audioSeconds = 0, bool audioFirst = false) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string video = "-f lavfi -i \"color=c=black:s=" + size + ":r=10:d=" + std::to_string(frames / 10.0) +
                            ",format=yuv420p,geq=lum='16+8*N':cb=128:cr=128\"";
  const std::string audio =
      "-f lavfi -i \"sine=frequency=440:sample_rate=22050:duration=" + std::to_string(audioSeconds) + "\"";
  std::string inputs, maps;
  if (audioSeconds <= 0) {
    inputs = video;
    maps = "-map 0:v";
  } else if (audioFirst) {
    inputs = audio + " " + video;
    maps = "-map 0:a -map 1:v";
  } else {
    inputs = video + " " + audio;
    maps = "-map 0:v -map 1:a";
  }
  return folder.Run("ffmpeg -y -nostdin " + inputs + " " + maps + " -frames:v " + std::to_string(frames) +
                    " -c:v libtheora -q:v 10 -g 8 -c:a libvorbis '" + name + "'");
}

// Studio-range BT.601 of a grey pixel: 1.164 (Y - 16), clamped.
inline int StudioGrey(int luma) {
  const double v = 1.164 * (luma - 16);
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// The pixel (x, y) of an XRGB image as blue, green, red.
inline void PixelAt(const BASEIMAGE* image, int x, int y, int* b, int* g, int* r) {
  const uint8_t* p = static_cast<const uint8_t*>(image->pixels) + static_cast<int64_t>(y) * image->pitch + 4 * x;
  *b = p[0], *g = p[1], *r = p[2];
}

inline ::testing::AssertionResult GreyNear(const BASEIMAGE* image, int x, int y, int expected, int tolerance = 3) {
  int b, g, r;
  PixelAt(image, x, y, &b, &g, &r);
  if (std::abs(b - expected) <= tolerance && std::abs(g - expected) <= tolerance && std::abs(r - expected) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << r << "," << g << "," << b
                                       << " (RGB), expected " << expected;
}

}  // namespace kvmovietest
