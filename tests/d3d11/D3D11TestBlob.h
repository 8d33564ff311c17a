// GLSL program blobs built in tests by their documented layout: header,
// entries, entry strings, then the text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvtest {

// Blob lays out a zeroed 28-byte header and 6-byte entries, appends each entry's strings while
// patching their offsets back into the table, then adds the text. The Put helpers overwrite
// existing bytes, low byte first, and never grow the vector.
struct BlobEntry {
  uint8_t kind, slot;  // kind 0 constant buffer, 1 texture, 2 input, 3 output
  std::string name, semantic;
};

inline void BlobPut16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void BlobPut32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<uint8_t> Blob(uint8_t stage, const std::string& text, const std::vector<BlobEntry>& entries = {}) {
  std::vector<uint8_t> b(28 + entries.size() * 6);
  std::memcpy(b.data(), "KVGL", 4);
  BlobPut16(b, 4, 1);
  b[6] = stage;
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = 28 + i * 6;
    b[at] = entries[i].kind, b[at + 1] = entries[i].slot;
    // The offset counts from the blob's start and must be taken before the name is appended; with
    // one entry the first name lands at 28 + 6 = 34.
    BlobPut16(b, at + 2, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), entries[i].name.begin(), entries[i].name.end());
    b.push_back(0);
    // Without a semantic the offset field stays 0.
    if (!entries[i].semantic.empty()) {
      BlobPut16(b, at + 4, static_cast<uint32_t>(b.size()));
      b.insert(b.end(), entries[i].semantic.begin(), entries[i].semantic.end());
      b.push_back(0);
    }
  }
  // Text starts at the current end, so this precedes its insertion.
  BlobPut32(b, 12, static_cast<uint32_t>(b.size()));
  BlobPut32(b, 16, static_cast<uint32_t>(text.size()));
  BlobPut32(b, 20, static_cast<uint32_t>(entries.size()));
  BlobPut32(b, 24, 28);
  b.insert(b.end(), text.begin(), text.end());
  // Total size, known only once the text is in.
  BlobPut32(b, 8, static_cast<uint32_t>(b.size()));
  return b;
}

}  // namespace kvtest
