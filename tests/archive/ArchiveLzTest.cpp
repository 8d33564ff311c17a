// The archive LZ coder: round trips, packed bytes the format fixes, the
// packer's choices (escape byte, gain ties, window) and damaged streams.
#include "ArchiveTestSupport.h"
#include "KvArchive_Codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace archivelztest {

namespace {

using archivetest::Bytes;
using archivetest::Random;

Bytes Pack(const Bytes& in) {
  Bytes out(Archive_LzPackBound(in.size()));
  int64_t n = LzPack(in.data(), (uint32_t)in.size(), out.data());
  EXPECT_GE(n, 9);
  out.resize((size_t)n);
  return out;
}

// Unpacks from an exact-size copy, so any read past the stream is caught.
int64_t Unpack(const Bytes& packed, Bytes* out, uint64_t capacity) {
  Bytes exact(packed);
  out->assign(capacity, 0xCD);
  return Archive_LzUnpackSized(exact.data(), exact.size(), out->data(), out->size());
}

Bytes RoundTrip(const Bytes& in) {
  Bytes packed = Pack(in);
  EXPECT_LE(packed.size(), Archive_LzPackBound(in.size()));
  Bytes out;
  EXPECT_EQ(Unpack(packed, &out, in.size()), (int64_t)in.size());
  EXPECT_TRUE(out == in);
  // The trusting form reads the same stream the same way.
  Bytes out2(in.size());
  EXPECT_EQ(LzUnpack(packed.data(), out2.data()), (int64_t)in.size());
  EXPECT_TRUE(out2 == in);
  return packed;
}

struct Token {
  bool match;
  uint8_t literal;
  uint32_t length;
  uint32_t distance;
};

// Reads the body of a well-formed stream into tokens.
std::vector<Token> Tokens(const Bytes& p) {
  std::vector<Token> t;
  uint8_t e = p[8];
  for (size_t i = 9; i < p.size();) {
    if (p[i] != e) { t.push_back({false, p[i], 1, 0}); i++; continue; }
    if (p[i + 1] == e) { t.push_back({false, e, 1, 0}); i += 2; continue; }
    uint32_t c = p[i + 1] > e ? p[i + 1] - 1u : p[i + 1];
    i += 2;
    uint32_t len = (c >> 3) + 4;
    if (c & 4) len += (uint32_t)p[i++] << 5;
    uint32_t d = 0;
    for (uint32_t k = 0; k <= (c & 3); k++) d |= (uint32_t)p[i++] << (8 * k);
    t.push_back({true, 0, len, d + 1});
  }
  return t;
}

Bytes Seq(int from, int to) {  // from..to inclusive
  Bytes b;
  for (int v = from; v <= to; v++) b.push_back((uint8_t)v);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

TEST(ArchiveLz, PackedBytesOfSmallInputs) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes packed;
  } cases[] = {
      // All counts 0: the highest value, 255, is the escape byte.
      {"empty", {}, {0, 0, 0, 0, 9, 0, 0, 0, 0xFF}},
      {"four bytes stay literals", Str("abcd"), {4, 0, 0, 0, 13, 0, 0, 0, 0xFF, 'a', 'b', 'c', 'd'}},
      // One literal, then length 7 at distance 1: code (3 << 3), distance byte 0.
      {"run", Str("aaaaaaaa"), {8, 0, 0, 0, 13, 0, 0, 0, 0xFF, 'a', 0xFF, 0x18, 0x00}},
      // Length 35 at distance 255, no extension byte; escape 0, so the code 0xF8 is stored as 0xF9.
      {"length 35", Cat(Seq(1, 255), Seq(1, 35)),
       Cat(Cat({0x22, 1, 0, 0, 0x0B, 1, 0, 0, 0x00}, Seq(1, 255)), {0x00, 0xF9, 0xFE})},
      // Length 36 needs the extension byte: code (0 << 3 | 4) + 1, extension 1.
      {"length 36", Cat(Seq(1, 255), Seq(1, 36)),
       Cat(Cat({0x23, 1, 0, 0, 0x0C, 1, 0, 0, 0x00}, Seq(1, 255)), {0x00, 0x05, 0x01, 0xFE})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packed = RoundTrip(c.input);
    EXPECT_EQ(packed, c.packed);
  }
}

TEST(ArchiveLz, EscapeByteIsRarestHighestOnTies) {
  // Every value once: 255 is escaped and costs two bytes.
  Bytes all = Seq(0, 255);
  Bytes packed = RoundTrip(all);
  EXPECT_EQ(packed[8], 0xFF);
  EXPECT_EQ(packed.size(), 9u + 257u);
  EXPECT_EQ(packed[packed.size() - 1], 0xFF);
  EXPECT_EQ(packed[packed.size() - 2], 0xFF);

  // 0x40 and 0x41 absent, the rest present: the higher one escapes.
  Bytes in;
  for (int v = 0; v < 256; v++)
    if (v != 0x40 && v != 0x41) in.push_back((uint8_t)v);
  EXPECT_EQ(RoundTrip(in)[8], 0x41);

  // Lowest count wins over a higher value with more occurrences.
  Bytes skewed = Cat(Seq(0, 255), Seq(0, 254));  // 255 occurs once, the rest twice
  EXPECT_EQ(RoundTrip(skewed)[8], 0xFF);
  Bytes skewed2 = Cat(Seq(0, 255), Seq(1, 255));  // 0 occurs once
  EXPECT_EQ(RoundTrip(skewed2)[8], 0x00);
}

TEST(ArchiveLz, CodeByteNeverEqualsEscape) {
  // Escape 0x00 (the only absent value), so every match code is stored shifted by one.
  std::mt19937 rng(7);
  Bytes in = Seq(1, 255);
  for (int i = 0; i < 20000; i++) in.push_back((uint8_t)(1 + rng() % 8));
  Bytes packed = RoundTrip(in);
  ASSERT_EQ(packed[8], 0x00);
  size_t matches = 0;
  for (const Token& t : Tokens(packed)) matches += t.match;
  EXPECT_GT(matches, 100u);
}

TEST(ArchiveLz, RunPacksToLiteralAndDistanceOneMatches) {
  for (size_t n : {6u, 36u, 8196u, 8200u, 100000u}) {
    SCOPED_TRACE(n);
    Bytes run(n, 'x');
    std::vector<Token> t = Tokens(RoundTrip(run));
    ASSERT_GE(t.size(), 2u);
    EXPECT_FALSE(t[0].match);
    uint64_t covered = 1;
    for (size_t i = 1; i < t.size(); i++) {
      if (!t[i].match) { covered++; continue; }
      EXPECT_EQ(t[i].distance, 1u);
      EXPECT_LE(t[i].length, 8195u);
      covered += t[i].length;
    }
    EXPECT_EQ(covered, n);
    EXPECT_TRUE(t[1].match);
    EXPECT_EQ(t[1].length, n - 1 < 8195 ? n - 1 : 8195);
  }
}

TEST(ArchiveLz, FarShortMatchIsNotWorthIt) {
  // "WXYZ" recurs 65,536 bytes later: length 4 at distance >= 65,536 has
  // gain -1 and stays literal; with one more matching byte (gain 0) it is used.
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Bytes head = Str(extra ? "WXYZQ" : "WXYZR");
    Bytes filler = Random(65536 - head.size(), 3, 16);
    for (auto& b : filler) b = (uint8_t)('a' + b);
    Bytes in = Cat(Cat(Cat(head, filler), Str("WXYZQ")), Str("12345"));
    std::vector<Token> t = Tokens(RoundTrip(in));
    bool farMatch = false;
    for (const Token& k : t)
      if (k.match && k.distance == 65536) {
        farMatch = true;
        EXPECT_EQ(k.length, 5u);
      }
    EXPECT_EQ(farMatch, extra == 1);
  }
}

TEST(ArchiveLz, NearerCandidateWinsTies) {
  // "abcdX" at 0 and at 10: at 20 both give length 4 at distances below 256;
  // the nearer (distance 10) wins the equal gain.
  Bytes in = Str("abcdX12345abcdX67890abcdY");
  std::vector<Token> t = Tokens(RoundTrip(in));
  std::vector<Token> matches;
  for (const Token& k : t)
    if (k.match) matches.push_back(k);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].distance, 10u);
  EXPECT_EQ(matches[0].length, 5u);
  EXPECT_EQ(matches[1].distance, 10u);
  EXPECT_EQ(matches[1].length, 4u);
}

TEST(ArchiveLz, RoundTripsAtSizeBoundaries) {
  std::mt19937 rng(11);
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 255u, 256u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 8195u, 8196u,
                   65535u, 65536u, 65537u, 102399u, 102400u}) {
    SCOPED_TRACE(n);
    RoundTrip(Random(n, (uint32_t)n));
    RoundTrip(Random(n, (uint32_t)n + 1, 3));  // very repetitive
    Bytes text;
    while (text.size() < n) {
      static const char* words[] = {"local ", "function ", "end\n", "DrawImage(", "x, y", ")\n", "if ", "then "};
      const char* w = words[rng() % 8];
      text.insert(text.end(), w, w + strlen(w));
    }
    text.resize(n);
    RoundTrip(text);
  }
  for (int v = 0; v < 256; v += 51) RoundTrip(Bytes(1, (uint8_t)v));
  RoundTrip(Seq(0, 255));
}

TEST(ArchiveLz, LargeInputsUseTheFullPool) {
  // 3 MiB and above gives every two-byte value a sub-table; both sides of the
  // threshold round-trip and compress repetitive data.
  for (size_t n : {3145727u, 3145728u}) {
    SCOPED_TRACE(n);
    Bytes in = Random(n, 5);
    for (size_t i = 50000; i + 1024 < n; i += 4096) memcpy(&in[i], &in[i - 50000], 1024);
    Bytes packed = RoundTrip(in);
    EXPECT_LT(packed.size(), n * 4 / 5);
  }
}

TEST(ArchiveLz, WindowForgetsPositionsAfterTheRing) {
  // Above 2^20 bytes the ring holds 2^20 positions: a repeat at distance 2^20
  // is found, one at 2^20 + 1 is not.
  const uint32_t ring = 1u << 20;
  for (uint32_t distance : {ring, ring + 1}) {
    SCOPED_TRACE(distance);
    Bytes in = Random(ring + 5000, 9);
    memcpy(&in[distance + 1000], &in[1000], 2000);
    std::vector<Token> t = Tokens(RoundTrip(in));
    uint32_t longest = 0;
    for (const Token& k : t) {
      if (!k.match) continue;
      EXPECT_LE(k.distance, ring);
      if (k.distance == distance && k.length > longest) longest = k.length;
    }
    if (distance == ring) EXPECT_GE(longest, 1000u);
    else EXPECT_EQ(longest, 0u);
  }
}

TEST(ArchiveLz, NullOutputGivesSizeOnly) {
  Bytes packed = Pack(Str("hello hello hello"));
  EXPECT_EQ(LzUnpack(packed.data(), nullptr), 17);
  EXPECT_EQ(Archive_LzUnpackSized(packed.data(), packed.size(), nullptr, 0), 17);
}

TEST(ArchiveLz, DamagedStreamsAreRefused) {
  auto stream = [](uint32_t unpacked, Bytes body, int packedDelta = 0) {
    Bytes s = {(uint8_t)unpacked, (uint8_t)(unpacked >> 8), 0, 0, 0, 0, 0, 0, 0xF0};
    uint32_t packed = (uint32_t)(9 + body.size() + packedDelta);
    for (int i = 0; i < 4; i++) s[4 + i] = (uint8_t)(packed >> (8 * i));
    return Cat(s, body);
  };
  struct Case {
    const char* name;
    Bytes packed;
    uint64_t capacity;
  } cases[] = {
      {"header shorter than 9 bytes", Bytes{1, 0, 0, 0, 8, 0, 0}, 16},
      {"packed size below 9", stream(0, {}, -1), 16},
      {"packed size beyond the data", stream(1, {'a'}, 1), 16},
      {"unpacked size beyond the output", stream(20, {'a'}), 16},
      {"escape as the last byte", stream(2, {'a', 0xF0}), 16},
      {"code with three distance bytes plus one", stream(8, {'a', 0xF0, 0x03, 0, 0, 0, 0}), 16},
      {"distance before the output start", stream(8, {'a', 0xF0, 0x18, 0x01}), 16},
      {"match longer than the output", stream(5, {'a', 0xF0, 0x18, 0x00}), 16},
      {"missing extension byte", stream(40, {'a', 0xF0, 0x04}), 64},
      {"missing distance bytes", stream(8, {'a', 0xF0, 0x1A, 0x00}), 16},
      {"literals beyond the output", stream(2, {'a', 'b', 'c'}), 16},
      {"escaped literal beyond the output", stream(1, {'a', 0xF0, 0xF0}), 16},
      {"body ends short of the unpacked size", stream(4, {'a', 'b'}), 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(Unpack(c.packed, &out, c.capacity), -1);
  }
  // The trusting form refuses the same damaged tokens.
  Bytes out(16);
  Bytes bad = stream(8, {'a', 0xF0, 0x18, 0x01});
  EXPECT_EQ(LzUnpack(bad.data(), out.data()), -1);
}

TEST(ArchiveLz, TruncatedAndFlippedStreamsNeverOverrun) {
  Bytes in = Cat(Str("The quick brown fox jumps over the lazy dog. The quick brown fox. "), Bytes(300, 'z'));
  Bytes packed = Pack(in);
  for (size_t cut = 0; cut < packed.size(); cut++) {
    Bytes part(packed.begin(), packed.begin() + (long)cut);
    Bytes out;
    EXPECT_EQ(Unpack(part, &out, in.size()), -1) << cut;
  }
  for (size_t i = 0; i < packed.size(); i++) {
    for (uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes damaged = packed;
      damaged[i] ^= flip;
      Bytes out;
      int64_t r = Unpack(damaged, &out, in.size() + 64);
      EXPECT_TRUE(r == -1 || (r >= 0 && (uint64_t)r <= in.size() + 64));
    }
  }
}

TEST(ArchiveLz, UnpackerHandlesLongDistancesAndOverlaps) {
  // Hand-made stream: 3-byte distance 70,000 and an overlapping distance-3 match.
  Bytes lit = Random(70000, 21);
  for (auto& b : lit) if (b == 0xF0) b = 0xF1;
  Bytes body = lit;
  // length 100 at distance 70000: code (96 & 31) << 3 | 4 | 2 = 6, ext 3.
  uint32_t d = 70000 - 1;
  Bytes m1 = {0xF0, 0x06, 0x03, (uint8_t)d, (uint8_t)(d >> 8), (uint8_t)(d >> 16)};
  // length 10 at distance 3: code 6 << 3 = 0x30.
  Bytes m2 = {0xF0, 0x30, 0x02};
  body = Cat(Cat(body, m1), m2);
  uint32_t unpacked = 70000 + 100 + 10;
  uint32_t packedSize = (uint32_t)(9 + body.size());
  Bytes s = {(uint8_t)unpacked, (uint8_t)(unpacked >> 8), (uint8_t)(unpacked >> 16), 0,
             (uint8_t)packedSize, (uint8_t)(packedSize >> 8), (uint8_t)(packedSize >> 16), 0, 0xF0};
  s = Cat(s, body);
  Bytes out;
  ASSERT_EQ(Unpack(s, &out, unpacked), (int64_t)unpacked);
  Bytes expect = lit;
  for (int i = 0; i < 100; i++) expect.push_back(expect[expect.size() - 70000]);
  for (int i = 0; i < 10; i++) expect.push_back(expect[expect.size() - 3]);
  EXPECT_TRUE(out == expect);
}

}  // namespace

}  // namespace archivelztest
