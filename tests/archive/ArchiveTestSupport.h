// Helpers for the archive reader, stream and path layer tests: sample data,
// an archive holding every coding case, whole reads through a stream, and a
// fixture that runs each test in a fresh temporary folder (also the working
// directory), then terminates the path layer and checks for leaked blocks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KvArchive_.h"
#include "KvMemory.h"
#include "KvWinAPI.h"
#include "KvTempTree.h"
#include "KvaTestWriter.h"

namespace archivetest {

using Bytes = std::vector<uint8_t>;

inline Bytes Random(size_t n, uint32_t seed, int range = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)(rng() % (uint32_t)range);
  return b;
}

inline Bytes Text(size_t n) {
  std::string line = "local sprite = LoadImage(\"IMG/RUN.PNG\") -- frame ";
  Bytes b;
  for (int i = 0; b.size() < n; i++) {
    std::string s = line + std::to_string(i % 97) + "\n";
    b.insert(b.end(), s.begin(), s.end());
  }
  b.resize(n);
  return b;
}

inline Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Huffman span of the coding archive: 2 KiB, so payloads above 4 KiB are coded partially.
constexpr uint8_t kSpan = 2;

// One file of every coding case, some inside folders (their names enter the file keys).
inline std::vector<kvatest::File> CodingFiles() {
  return {
      {"plain.bin", Random(5000, 1), false, false},
      {"lz.txt", Text(20000), true, false},
      {"huffman_whole.bin", Random(3000, 2, 16), false, true},
      {"huffman_partial.bin", Random(12000, 3, 16), false, true},
      {"lz_huffman_whole.txt", Text(30000), true, true},
      {"lz_huffman_partial.bin", Random(30000, 4, 16), true, true},
      {"empty.dat", {}, true, true},
      {"sub/deep/plain_inner.bin", Random(777, 5), false, false},
      {"sub/deep/coded_inner.txt", Text(9000), true, true},
      {"sub/Mixed Case.txt", Text(100), false, false},
  };
}

inline kvatest::Options CodingOptions(bool keyed, const std::string& key = "QMWTRPLY") {
  kvatest::Options o;
  o.scrambled = keyed;
  o.span = kSpan;
  o.key = key;
  return o;
}

// Reads the whole file through a stream, in pieces of `piece` bytes.
inline Bytes ReadAll(ArchiveStream* s, size_t piece = 1000) {
  Bytes out;
  std::vector<uint8_t> buffer(piece);
  while (true) {
    int n = ArchiveStream_Read(s, buffer.data(), piece);
    ArchiveStream_IsIdle(s);  // an asynchronous direct read is valid once idle
    if (n <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

// Opens the file in the reader and reads it whole; sets *ok to the open's success.
inline Bytes ReadFile(ArchiveReader* r, const std::string& path, int async = 0, bool* ok = nullptr) {
  ArchiveStream s;
  bool opened = ArchiveStream_Open(&s, r, path.c_str(), async) == 0;
  if (ok != nullptr) *ok = opened;
  if (!opened) return {};
  Bytes b = ReadAll(&s);
  ArchiveStream_Close(&s);
  return b;
}

using kvtest::Ascii;

class TempTree : public kvtest::TempTreeTest {
 protected:
  void SetUp() override {
    SetUseArchive(1);
    ChangePathStreamTable(nullptr);
    EnterTempTree("kvarch");
  }

  void TearDown() override {
    ArchiveLayer_Term();
    SetArchiveExtension("");
    SetArchiveKeyString(nullptr);
    SetArchivePlainFileFirst(0);
    ArchiveLayer_SetKeepCase(0);
    CheckBlocksAndLeave();
  }

  void Write(const std::string& relative, const Bytes& bytes) const { WriteBytes(relative, bytes.data(), bytes.size()); }

  // Opens the path through the current path stream table and reads it whole; empty when it cannot be opened.
  Bytes Load(const std::u16string& path, int async = 0, int* isArchive = nullptr) const {
    uint64_t s = PathStream_Open(path.c_str(), 0, 1, async);
    if (s == 0) return {};
    if (isArchive != nullptr) *isArchive = PathStream_IsArchive(s);
    Bytes out;
    uint8_t buffer[4096];
    while (true) {
      uint64_t n = PathStream_Read(buffer, 1, sizeof buffer, s);
      while (PathStream_IsIdle(s) == 0) {
      }
      if (n == 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    PathStream_Close(s);
    return out;
  }

};

}  // namespace archivetest
