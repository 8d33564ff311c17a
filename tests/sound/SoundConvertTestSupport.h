// Helpers for the sound tests: fixtures made at test time by sox, ffmpeg,
// oggenc and opusenc in a private folder, reference decodes by the same
// tools, hand-built RIFF WAVE files, and decoding a byte block through the
// converter on a memory stream.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "KvMemory.h"
#include "KvSoundConvert.h"

namespace kvconvtest {

using Bytes = std::vector<uint8_t>;

// Skip flags that leave the platform decoders (ACM, MP3, DirectShow, Media
// Foundation) out, for tests of the library's own readers.
constexpr int kNoPlatformDecoders =
    KV_SOUNDSKIP_ACM | KV_SOUNDSKIP_ACM_MP3 | KV_SOUNDSKIP_DIRECTSHOW_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION;

class SoundFolder {
 public:
  SoundFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("kv_sound_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~SoundFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }
  // Runs a shell command inside the folder; true on exit status 0.
  bool Run(const std::string& command) const {
    return std::system(("cd '" + path_.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
  }

 private:
  std::filesystem::path path_;
  static inline int counter_ = 0;
};

inline void PutLE16(Bytes& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}
inline void PutLE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline void AppendLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void AppendChunk(Bytes& b, const char* id, const Bytes& contents, int64_t claimedSize = -1) {
  b.insert(b.end(), id, id + 4);
  AppendLE32(b, claimedSize >= 0 ? (uint32_t)claimedSize : (uint32_t)contents.size());
  b.insert(b.end(), contents.begin(), contents.end());
  if (contents.size() & 1) b.push_back(0);
}
// A "fmt " chunk's contents: 16 bytes, or 18 with the extra size.
inline Bytes FmtContents(int tag, int channels, int rate, int blockAlign, int bits, bool eighteen = false) {
  Bytes f(eighteen ? 18 : 16, 0);
  PutLE16(f, 0, tag);
  PutLE16(f, 2, channels);
  PutLE32(f, 4, rate);
  PutLE32(f, 8, (uint32_t)rate * (uint32_t)blockAlign);
  PutLE16(f, 12, blockAlign);
  PutLE16(f, 14, bits);
  return f;
}
// A RIFF WAVE file of the given chunks (after "WAVE").
inline Bytes RiffFile(const Bytes& chunks) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  b.insert(b.end(), chunks.begin(), chunks.end());
  PutLE32(b, 4, (uint32_t)(b.size() - 8));
  return b;
}
// A "smpl" chunk's contents with one loop (60 bytes), or only the 36-byte head.
inline Bytes SmplContents(uint32_t start, uint32_t end, bool withLoop = true) {
  Bytes s(withLoop ? 60 : 36, 0);
  if (withLoop) {
    PutLE32(s, 28, 1);
    PutLE32(s, 44, start);
    PutLE32(s, 48, end);
  }
  return s;
}

// A converter over a memory stream of a copy of the bytes (the copy is
// exactly as long as the input, so the sanitizer sees any read past it).
class Conversion {
 public:
  explicit Conversion(const Bytes& bytes, int skipFlags = 0) : copy_(bytes) {
    memory_ = MemoryStream_Open(copy_.data(), (int64_t)copy_.size());
    stream_.ops = *GetMemoryStreamOps();
    stream_.data = (uint64_t)memory_;
    memset(&state_, 0, sizeof state_);
    result_ = SoundConvert_Setup(&state_, &stream_, skipFlags, 2, 0);
  }
  ~Conversion() {
    if (result_ == 0) SoundConvert_Release(&state_);
    MemoryStream_Close((uint64_t)memory_);
  }
  int Result() const { return result_; }
  SoundConvertState* State() { return &state_; }
  int64_t StreamPosition() { return MemoryStream_Tell((uint64_t)memory_); }
  // The whole sound; false when DecodeAll fails.
  bool DecodeAll(WaveFormat* format, Bytes* pcm) {
    void* block = nullptr;
    uint64_t size = 0;
    if (SoundConvert_DecodeAll(&state_, format, &block, &size) != 0) return false;
    pcm->assign((uint8_t*)block, (uint8_t*)block + size);
    TrackedFree(block);
    return true;
  }

 private:
  Bytes copy_;
  MemoryStreamData* memory_;
  StreamInterface stream_;
  SoundConvertState state_;
  int result_;
};

inline std::vector<int16_t> AsInt16(const Bytes& b) {
  std::vector<int16_t> v(b.size() / 2);
  memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}
inline std::vector<float> AsFloat(const Bytes& b) {
  std::vector<float> v(b.size() / 4);
  memcpy(v.data(), b.data(), v.size() * 4);
  return v;
}

}  // namespace kvconvtest
