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

// The whole seeds in a folder: its files but the cut copies, which are made
// again from them. Listed before any copy is written: writing the seeds again
// into the same folder (every CTest run does) makes the same copies again
// instead of copies of copies.
std::vector<fs::path> WholeSeeds(const fs::path& folder) {
  std::vector<fs::path> whole;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename().string().find(".cut") == std::string::npos)
      whole.push_back(entry.path());
  return whole;
}

void WriteSoundSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  const char* commands[] = {
      "sox -n -r 8000 -c 1 -b 8 -t wavpcm u8.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 2 -b 16 -t wavpcm s16.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 2 -b 24 -t wavpcm s24.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 1 -e floating-point -b 32 -t wavpcm f32.wav synth 0.02 sine 440",
      "sox -n -r 8000 -c 1 -b 16 -t wavpcm loop.wav synth 0.1 sine 440",
      "oggenc -Q -c LOOPSTART=100 -c LOOPLENGTH=200 -o loop.ogg loop.wav",
      "opusenc --quiet loop.wav loop.opus",
      "rm -f loop.wav",
  };
  for (const char* command : commands)
    if (std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) != 0) return;
  // Cut copies end inside a chunk or an Ogg page.
  for (const fs::path& path : WholeSeeds(folder)) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(path.string() + ".cut", std::ios::binary);
    out.write(bytes.data(), (std::streamsize)(bytes.size() * 2 / 3));
  }
}

// Seeds of the MP3 fuzz target, made by sox and lame: MPEG-1 and MPEG-2
// frames with and without lame's info frame, an ID3v2 and an ID3v1 tag,
// compressed RIFF WAVE (MS and IMA ADPCM, A-law, mu-law), and cut copies.
void WriteMp3Seeds(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  const char* commands[] = {
      "sox -n -r 22050 -c 1 -b 16 a.wav synth 0.2 sine 440",
      "sox -n -r 44100 -c 2 -b 16 b.wav synth 0.15 sine 440 sine 660",
      "lame --quiet -b 32 a.wav mpeg2.mp3",
      "lame --quiet -t -b 128 --tt Title --ta Artist --add-id3v2 b.wav mpeg1.mp3",
      "lame --quiet -V 5 --id3v1-only --tt Title b.wav vbr.mp3",
      "sox a.wav -e ms-adpcm msadpcm.wav",
      "sox b.wav -e ima-adpcm ima.wav",
      "sox a.wav -e a-law alaw.wav",
      "sox b.wav -e u-law ulaw.wav",
      "rm -f a.wav b.wav",
  };
  for (const char* command : commands)
    if (std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) != 0) return;
  for (const fs::path& path : WholeSeeds(folder)) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(path.string() + ".cut", std::ios::binary);
    out.write(bytes.data(), (std::streamsize)(bytes.size() * 2 / 3));
  }
}

// Seeds of the tag fuzz target: tags written by id3v2 (ID3v1 and v2.3) and
// eyeD3 (v2.4 with UTF-16, a comment and a picture) on a short MP3.
void WriteMp3TagSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string dir = folder.string();
  const char* commands[] = {
      "sox -n -r 8000 -c 1 -b 16 a.wav synth 0.05 sine 440 && lame --quiet -b 8 a.wav plain.mp3 && rm a.wav",
      "convert -size 2x2 xc:red p.png",
      "cp plain.mp3 v23.mp3 && id3v2 -t Title -a Artist -A Album -y 2001 -c Comment -T 3 -g 17 v23.mp3",
      "cp plain.mp3 v24.mp3 && eyeD3 --quiet --to-v2.4 --encoding utf16 -t Titel -c jpn:Note:Text "
      "--add-image p.png:FRONT_COVER v24.mp3",
      "cp plain.mp3 v1.mp3 && id3v2 -1 -t Old v1.mp3",
      "rm -f plain.mp3 p.png",
  };
  for (const char* command : commands)
    if (std::system(("cd '" + dir + "' && " + command + " >/dev/null 2>&1").c_str()) != 0) return;
}
