// Seeds of the sound fuzz target, made by sox, oggenc and opusenc: short
// RIFF WAVE files of every sample layout, Ogg Vorbis with loop comments,
// Opus, and cut copies of each.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

void WriteSoundSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  const char* commands[] = {
      "sox -n -r 8000 -c 1 -b 8 -t wavpcm u8.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 2 -b 16 -t wavpcm s16.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 2 -b 24 -t wavpcm s24.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 1 -e floating-point -b 32 -t wavpcm f32.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 1 -b 16 -t wavpcm loop.wav synth 0.3 sine 440",
      "oggenc -Q -c LOOPSTART=100 -c LOOPLENGTH=200 -o loop.ogg loop.wav",
      "opusenc --quiet loop.wav loop.opus",
      "rm -f loop.wav",
  };
  for (const char* command : commands)
    if (std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) != 0) return;
  // Cut copies end inside a chunk or an Ogg page.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(entry.path().string() + ".cut", std::ios::binary);
    out.write(bytes.data(), (std::streamsize)(bytes.size() * 2 / 3));
  }
}
