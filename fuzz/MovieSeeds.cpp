// Seeds of the movie fuzz target, made by ffmpeg: small Ogg Theora movies
// (one with a Vorbis stream first, one with a picture inside a larger
// frame) and cut copies of each.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

void WriteMovieSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  const char* commands[] = {
      "ffmpeg -y -nostdin -f lavfi -i 'testsrc=s=32x16:r=10:d=0.6' -c:v libtheora -q:v 4 -g 3 plain.ogv",
      "ffmpeg -y -nostdin -f lavfi -i 'sine=frequency=440:sample_rate=8000:duration=0.3' -f lavfi "
      "-i 'testsrc=s=16x16:r=5:d=0.6' -map 0:a -map 1:v -c:v libtheora -c:a libvorbis audiofirst.ogv",
      "ffmpeg -y -nostdin -f lavfi -i 'testsrc=s=18x10:r=10:d=0.3' -c:v libtheora picture.ogv",
  };
  for (const char* command : commands)
    if (std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) != 0) return;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(entry.path().string() + ".cut", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 2 / 3));
  }
}
