// Seeds of the movie fuzz target, made by ffmpeg: small Ogg Theora movies
// (one with a Vorbis stream first, one with a picture inside a larger
// frame, a grey ramp with a key frame every 8 frames) and copies of each cut at four points.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

std::vector<fs::path> WholeSeeds(const fs::path& folder);  // SoundSeeds.cpp

void WriteMovieSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  const char* commands[] = {
      "ffmpeg -y -nostdin -f lavfi -i 'testsrc=s=32x16:r=10:d=0.6' -c:v libtheora -q:v 4 -g 3 plain.ogv",
      "ffmpeg -y -nostdin -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=0.3' -f lavfi "
      "-i 'testsrc=s=16x16:r=5:d=0.6' -map 0:a -map 1:v -c:v libtheora -c:a libvorbis audiofirst.ogv",
      "ffmpeg -y -nostdin -f lavfi -i 'testsrc=s=18x10:r=10:d=0.3' -c:v libtheora picture.ogv",
      "ffmpeg -y -nostdin -f lavfi -i 'color=c=black:s=64x48:r=10:d=2,format=yuv420p,geq=lum=16+8*N:cb=128:cr=128' "
      "-frames:v 20 -c:v libtheora -q:v 10 -g 8 ramp.ogv",
  };
  for (const char* command : commands)
    if (std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) != 0) return;
  // Truncated copies: cut inside the headers, at a third, at a half and at two thirds.
  for (const fs::path& path : WholeSeeds(folder)) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t cuts[] = {bytes.size() / 16, bytes.size() / 3, bytes.size() / 2, bytes.size() * 2 / 3};
    for (size_t cut : cuts) {
      std::ofstream out(path.string() + ".cut" + std::to_string(cut), std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(cut));
    }
  }
}

// Seeds of the movie renderer target: byte 0 the subtype, bytes 1-2 the
// format block's length, the block (a VIDEOINFOHEADER, with a colour table
// for RGB8), then one frame of samples.
void WriteMovieRenderSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  struct Seed {
    const char* name;
    uint8_t subtype;
    int32_t width, height;
    size_t table, sample;
  } seeds[] = {{"rgb24", 0, 5, 3, 0, 48}, {"rgb32up", 1, 4, -2, 0, 32}, {"yv12", 2, 8, 4, 0, 48},
               {"nv12", 3, 6, 4, 0, 36},  {"yuy2", 4, 6, 2, 0, 24},     {"nv11", 7, 8, 2, 0, 24},
               {"rgb8", 10, 4, 2, 1024, 8}, {"iyuv", 11, 4, 4, 0, 24}};
  for (const Seed& s : seeds) {
    std::vector<char> bytes(3 + 88 + s.table + s.sample, 0);
    const size_t block = 88 + s.table;
    bytes[0] = static_cast<char>(s.subtype);
    bytes[1] = static_cast<char>(block & 0xFF);
    bytes[2] = static_cast<char>(block >> 8);
    std::memcpy(&bytes[3 + 48 + 4], &s.width, 4);   // biWidth
    std::memcpy(&bytes[3 + 48 + 8], &s.height, 4);  // biHeight
    for (size_t i = 3 + block; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(folder / s.name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}
