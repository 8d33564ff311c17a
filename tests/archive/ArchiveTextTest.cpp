// CRC32 and the text forms of data blocks (Base64 and 128-character blobs).
// Reference values: CRC32 from Python's zlib.crc32 (python3 -c "import zlib;
// print(hex(zlib.crc32(b'...')))"); Base64 data text from coreutils
// (printf 'Korvan' | base64 -> S29ydmFu; printf '\x06\x00\x00' | base64 -> BgAA).
#include "ArchiveTestSupport.h"
#include "KvArchive_Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace archivetexttest {

namespace {

using archivetest::Bytes;
using archivetest::Random;

TEST(ArchiveCrc32, KnownValues) {
  struct Case {
    std::string data;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43},
      {"abc", 0x352441C2},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc32(c.data.data(), c.data.size()), c.crc) << c.data;
  Bytes all;
  for (int v = 0; v < 256; v++) all.push_back((uint8_t)v);
  EXPECT_EQ(Crc32(all.data(), all.size()), 0x29058C73u);
}

TEST(ArchiveCrc32, PiecesEqualTheWhole) {
  Bytes data = Random(1000, 4);
  uint32_t whole = Crc32(data.data(), data.size());
  for (size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
    uint32_t crc = Crc32(data.data(), cut);
    EXPECT_EQ(Archive_Crc32Update(crc, data.data() + cut, data.size() - cut), whole) << cut;
  }
  // Every alignment and tail length of the eight-byte loop against a bitwise CRC.
  for (size_t start = 0; start < 8; start++) {
    for (size_t n = 0; n < 40; n++) {
      uint32_t c = 0xFFFFFFFF;
      for (size_t i = 0; i < n; i++) {
        c ^= data[start + i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      }
      EXPECT_EQ(Crc32(data.data() + start, n), ~c);
    }
  }
}

// Measures, then writes the text of a blob.
std::string EncodeWith(uint64_t (*encode)(const void*, uint32_t, char*), const Bytes& data) {
  uint64_t n = encode(data.data(), (uint32_t)data.size(), nullptr);
  std::string text(n, '?');
  EXPECT_EQ(encode(data.data(), (uint32_t)data.size(), text.data()), n);
  return text;
}

std::string Base64(const Bytes& data) { return EncodeWith(EncodeBase64Blob, data); }
std::string Text128(const Bytes& data) { return EncodeWith(EncodeText128Blob, data); }

TEST(ArchiveBase64Blob, MatchesCoreutilsWithSizePrefix) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", "AAAAAA"},
      {"Korvan", "BgAAAA" "S29ydmFu"},
      {"ab", "AgAAAA" "YWI"},
      {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\xfe\xff", 13), "DQAAAA" "AAECAwQFBgcICQr+/w"},
  };
  for (const Case& c : cases) {
    Bytes data(c.data.begin(), c.data.end());
    EXPECT_EQ(Base64(data), c.text);
    Bytes out(data.size() + 1, 0xEE);
    EXPECT_EQ(DecodeBase64Blob(c.text.c_str(), out.data()), (int64_t)data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE);
  }
}

TEST(ArchiveBase64Blob, Lengths) {
  struct Case {
    uint32_t size;
    uint64_t length;
  } cases[] = {{0, 6}, {1, 8}, {2, 9}, {3, 10}, {4, 12}, {1000, 6 + 4 * 333 + 2}, {0xFFFFFFFFu, 6 + 4ull * 0x55555555}};
  for (const Case& c : cases) EXPECT_EQ(EncodeBase64Blob(nullptr, c.size, nullptr), c.length) << c.size;
}

TEST(ArchiveBase64Blob, RoundTripsAndDecodesInPlace) {
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 255u, 4097u}) {
    SCOPED_TRACE(n);
    Bytes data = Random(n, (uint32_t)n);
    std::string text = Base64(data);
    EXPECT_EQ(Archive_DecodeBase64BlobSized(text.data(), text.size(), nullptr, 0), (int64_t)n);
    // In place, as the library's users decode their built-in texts.
    std::vector<char> buffer(text.begin(), text.end());
    ASSERT_EQ(Archive_DecodeBase64BlobSized(buffer.data(), buffer.size(), buffer.data(), buffer.size()), (int64_t)n);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), (const uint8_t*)buffer.data()));
  }
}

TEST(ArchiveBase64Blob, ShortTextsAndOutputsAreRefused) {
  std::string text = Base64(Random(100, 1));
  Bytes out(200);
  // Sized: a text shorter than its size implies, or too small an output.
  EXPECT_EQ(Archive_DecodeBase64BlobSized(text.data(), text.size() - 1, out.data(), out.size()), -1);
  EXPECT_EQ(Archive_DecodeBase64BlobSized(text.data(), text.size(), out.data(), 99), -1);
  EXPECT_EQ(Archive_DecodeBase64BlobSized(text.data(), 5, nullptr, 0), -1);
  // The size query of a sized text that cannot hold the data it announces
  // fails too: a caller would allocate by the size.
  EXPECT_EQ(Archive_DecodeBase64BlobSized(text.data(), text.size() - 1, nullptr, 0), -1);
  // Zero-terminated: the terminator ends the text.
  std::string cut = text.substr(0, 50);
  EXPECT_EQ(DecodeBase64Blob(cut.c_str(), out.data()), -1);
  EXPECT_EQ(DecodeBase64Blob("AAA", nullptr), -1);
  // With a null output only the 6 size characters are read (exact-size buffer, no terminator).
  std::vector<char> sizeOnly(text.begin(), text.begin() + 6);
  EXPECT_EQ(DecodeBase64Blob(sizeOnly.data(), nullptr), 100);
  // Characters outside the alphabet count as 0.
  EXPECT_EQ(DecodeBase64Blob("BAAAAA!!!!!!", out.data()), 4);
  EXPECT_EQ(out[0], 0);
}

TEST(ArchiveText128Blob, LengthsAndLayout) {
  struct Case {
    uint32_t size;
    uint64_t length;
  } cases[] = {{0, 5}, {1, 7}, {6, 12}, {7, 13}, {8, 15}, {14, 21}, {700, 805}};
  for (const Case& c : cases) EXPECT_EQ(EncodeText128Blob(nullptr, c.size, nullptr), c.length) << c.size;
  // Size 1: bits 00000001 then zeros cut into 7-bit values 0, 64, 0, 0, 0;
  // the byte 0xFF gives 127 and then 1 followed by six fill bits (64).
  EXPECT_EQ(Text128({}), "11111");
  EXPECT_EQ(Text128({0xFF}), "1q111\xC2q");
}

TEST(ArchiveText128Blob, AlphabetIsSingleByteCodePage932) {
  Bytes data;
  for (int i = 0; i < 7 * 128; i++) data.push_back((uint8_t)(i * 37 + i / 7));
  std::string text = Text128(data);
  for (unsigned char c : text) {
    EXPECT_GT(c, 0x20);             // no control character, no space
    EXPECT_NE(c, 0x7F);
    EXPECT_FALSE(c >= 0x81 && c <= 0x9F);  // no lead byte
    EXPECT_FALSE(c >= 0xE0);
  }
}

TEST(ArchiveText128Blob, RoundTripsAndRefusesShortTexts) {
  for (size_t n : {0u, 1u, 6u, 7u, 8u, 13u, 14u, 1000u}) {
    SCOPED_TRACE(n);
    Bytes data = Random(n, (uint32_t)n + 9);
    std::string text = Text128(data);
    std::vector<char> buffer(text.begin(), text.end());
    ASSERT_EQ(Archive_DecodeText128BlobSized(buffer.data(), buffer.size(), buffer.data(), buffer.size()), (int64_t)n);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), (const uint8_t*)buffer.data()));
    Bytes out(n + 1);
    EXPECT_EQ(DecodeText128Blob(text.c_str(), out.data()), (int64_t)n);
    if (n > 0) {
      EXPECT_EQ(Archive_DecodeText128BlobSized(text.data(), text.size() - 1, out.data(), out.size()), -1);
      EXPECT_EQ(Archive_DecodeText128BlobSized(text.data(), text.size() - 1, nullptr, 0), -1);
      EXPECT_EQ(DecodeText128Blob(text.substr(0, text.size() - 1).c_str(), out.data()), -1);
    }
  }
}

}  // namespace

}  // namespace archivetexttest
