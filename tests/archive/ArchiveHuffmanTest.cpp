// The archive Huffman coder: round trips, the header's bit layout and weights,
// the bit-by-bit tail, and damaged blocks.
#include "ArchiveTestSupport.h"
#include "KvArchive_Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace archivehuffmantest {

namespace {

using archivetest::Bytes;
using archivetest::Random;

Bytes Encode(const Bytes& in) {
  uint64_t size = HuffmanEncode(in.data(), in.size(), nullptr);
  Bytes out(size, 0xAB);  // stale bytes must not leak into the block
  EXPECT_EQ(HuffmanEncode(in.data(), in.size(), out.data()), size);
  return out;
}

// Decodes from an exact-size copy so that reads past the block are caught.
int64_t Decode(const Bytes& coded, Bytes* out, uint64_t capacity) {
  Bytes exact(coded);
  out->assign(capacity, 0xCD);
  return Archive_HuffmanDecodeSized(exact.data(), exact.size(), out->data(), out->size());
}

void RoundTrip(const Bytes& in) {
  Bytes coded = Encode(in);
  Bytes out;
  ASSERT_EQ(Decode(coded, &out, in.size()), (int64_t)in.size());
  EXPECT_TRUE(out == in);
  Bytes out2(in.size());
  EXPECT_EQ(HuffmanDecode(coded.data(), out2.data()), (int64_t)in.size());
  EXPECT_TRUE(out2 == in);
  EXPECT_EQ(HuffmanDecode(coded.data(), nullptr), (int64_t)in.size());
}

// MSB-first reader over the header.
struct BitReader {
  const Bytes& b;
  size_t pos = 0;
  uint64_t Get(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++, pos++) v = v << 1 | ((b[pos >> 3] >> (7 - (pos & 7))) & 1);
    return v;
  }
};

struct Header {
  uint64_t size, dataBytes;
  int sizeBits, countBits;
  uint16_t weights[256];
  size_t bits;
};

Header ParseHeader(const Bytes& coded) {
  Header h = {};
  BitReader r{coded};
  h.sizeBits = (int)r.Get(6) + 1;
  h.size = r.Get(h.sizeBits);
  h.countBits = (int)r.Get(6) + 1;
  h.dataBytes = r.Get(h.countBits);
  int previous = 0;
  for (int i = 0; i < 256; i++) {
    int n = (int)r.Get(3);
    int negative = (int)r.Get(1);
    int magnitude = (int)r.Get(2 * (n + 1));
    previous = i == 0 ? magnitude : previous + (negative ? -magnitude : magnitude);
    h.weights[i] = (uint16_t)previous;
  }
  h.bits = r.pos;
  return h;
}

TEST(ArchiveHuffman, RoundTrips) {
  RoundTrip({});
  for (int n = 1; n <= 4; n++) RoundTrip(Random((size_t)n, (uint32_t)n));
  for (size_t n : {16u, 17u, 18u, 19u, 100u, 4096u, 100000u}) {
    SCOPED_TRACE(n);
    RoundTrip(Random(n, (uint32_t)n));
    RoundTrip(Random(n, (uint32_t)n, 5));
    RoundTrip(Bytes(n, 'q'));
  }
  Bytes all;
  for (int v = 0; v < 256; v++) all.push_back((uint8_t)v);
  RoundTrip(all);
  // Very skewed weights give long codes (more than the 9-bit table resolves).
  Bytes skewed;
  for (int v = 0; v < 256; v++)
    for (int k = 0; k < (v < 20 ? (1 << (v / 2)) : 1); k++) skewed.push_back((uint8_t)v);
  std::shuffle(skewed.begin(), skewed.end(), std::mt19937(3));
  RoundTrip(skewed);
}

// The tree rule written out plainly: 255 times join the two lightest
// parentless nodes, scanning all nodes by index (lowest index wins ties).
// Returns the code bits of every byte value, root first.
std::vector<std::vector<int>> ReferenceCodes(const uint16_t weights[256]) {
  std::vector<uint64_t> w(weights, weights + 256);
  std::vector<int> parent(511, -1), bit(511, 0);
  for (int made = 256; made < 511; made++) {
    int a = -1, b = -1;
    for (int i = 0; i < made; i++)
      if (parent[i] == -1 && (a == -1 || w[i] < w[a])) a = i;
    for (int i = 0; i < made; i++)
      if (parent[i] == -1 && i != a && (b == -1 || w[i] < w[b])) b = i;
    w.push_back(w[a] + w[b]);
    parent[a] = parent[b] = made;
    bit[b] = 1;
  }
  std::vector<std::vector<int>> codes(256);
  for (int v = 0; v < 256; v++) {
    for (int n = v; parent[n] != -1; n = parent[n]) codes[v].insert(codes[v].begin(), bit[n]);
  }
  return codes;
}

TEST(ArchiveHuffman, DataBitsFollowTheTreeRule) {
  // Inputs with many equal weights exercise the tie rule.
  std::vector<Bytes> inputs = {Random(1000, 1, 4), Random(777, 2, 40), Random(5000, 3), Bytes{'a', 'b', 'b', 'c', 'c'}};
  Bytes pairs;
  for (int v = 0; v < 256; v += 2) pairs.insert(pairs.end(), {(uint8_t)v, (uint8_t)v, (uint8_t)(v + 1)});
  inputs.push_back(pairs);
  for (const Bytes& in : inputs) {
    Bytes coded = Encode(in);
    Header h = ParseHeader(coded);
    std::vector<std::vector<int>> codes = ReferenceCodes(h.weights);
    Bytes expect;
    size_t bits = 0;
    for (uint8_t v : in) {
      for (int b : codes[v]) {
        if (bits % 8 == 0) expect.push_back(0);
        expect.back() |= (uint8_t)(b << (bits % 8));
        bits++;
      }
    }
    size_t headerBytes = (h.bits + 7) / 8;
    ASSERT_EQ(coded.size(), headerBytes + expect.size());
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), coded.begin() + (long)headerBytes));
  }
}

TEST(ArchiveHuffman, OneByteBlockLayout) {
  // "A": weight 65535 for 0x41, 0 for the rest. The zero-weight subtree is
  // joined last as child 0, so 0x41's code is the single bit 1.
  Bytes coded = Encode({'A'});
  Header h = ParseHeader(coded);
  EXPECT_EQ(h.sizeBits, 1);
  EXPECT_EQ(h.size, 1u);
  // Data of 1 byte: 6 bits of value 1, then the bits 0 and 1.
  EXPECT_EQ(h.countBits, 2);
  EXPECT_EQ(h.dataBytes, 1u);
  for (int v = 0; v < 256; v++) EXPECT_EQ(h.weights[v], v == 'A' ? 65535 : 0) << v;
  // 7 + 8 size bits, 65 + 189 items of 6 zero bits, two items of 20 bits.
  EXPECT_EQ(h.bits, 15u + 254 * 6 + 2 * 20);
  EXPECT_EQ(coded.size(), (h.bits + 7) / 8 + 1);
  EXPECT_EQ(coded[0], 0x02);
  EXPECT_EQ(coded[1], 0x0A);
  EXPECT_EQ(coded.back(), 0x01);
}

TEST(ArchiveHuffman, WeightsAreScaledCounts) {
  Bytes in;
  for (int i = 0; i < 3; i++) in.push_back('a');
  in.push_back('b');
  Header h = ParseHeader(Encode(in));
  EXPECT_EQ(h.weights['a'], 3 * 65535 / 4);
  EXPECT_EQ(h.weights['b'], 65535 / 4);
  EXPECT_EQ(h.weights['c'], 0);
}

TEST(ArchiveHuffman, EqualNeighbouringWeightsTakeSixZeroBits) {
  Bytes coded = Encode({'x', 'x'});
  BitReader r{coded};
  r.Get(6 + 2);  // size 2: v = 1, then 2 bits
  int countBits = (int)r.Get(6) + 1;
  r.Get(countBits);
  // 3 bits n = 0, sign 0, 2 bits of magnitude 0.
  for (int v = 0; v < 'x'; v++) EXPECT_EQ(r.Get(6), 0u) << v;
  EXPECT_EQ(r.Get(4), 0xEu);  // n = 7, positive: 65535 needs 16 bits
  EXPECT_EQ(r.Get(16), 65535u);
}

TEST(ArchiveHuffman, EmptyInputGivesADefinedBlock) {
  Bytes coded = Encode({});
  Header h = ParseHeader(coded);
  EXPECT_EQ(h.size, 0u);
  EXPECT_EQ(h.dataBytes, 1u);
  Bytes out;
  EXPECT_EQ(Decode(coded, &out, 0), 0);
}

TEST(ArchiveHuffman, TailDecodingReadsNothingPastTheData) {
  // A block decoded from an exact-size buffer, for sizes around the
  // 17-byte bit-by-bit tail; ASan reports any read behind the block.
  for (size_t n = 1; n <= 40; n++) {
    SCOPED_TRACE(n);
    RoundTrip(Random(n, (uint32_t)(100 + n), 3));
  }
}

TEST(ArchiveHuffman, DamagedBlocksAreRefused) {
  Bytes in = Random(300, 1, 20);
  Bytes coded = Encode(in);
  Bytes out;
  for (size_t cut = 0; cut < coded.size(); cut++) {
    Bytes part(coded.begin(), coded.begin() + (long)cut);
    EXPECT_EQ(Decode(part, &out, in.size()), -1) << cut;
  }
  // Too small an output.
  EXPECT_EQ(Decode(coded, &out, in.size() - 1), -1);
  // A size beyond 2^63.
  Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Archive_HuffmanDecodeSized(huge.data(), huge.size(), nullptr, 0), -1);
  // Bit flips anywhere: a result or -1, never a read or write out of bounds.
  for (size_t i = 0; i < coded.size(); i++) {
    for (uint8_t flip : {0x01, 0x20, 0x80}) {
      Bytes damaged = coded;
      damaged[i] ^= flip;
      int64_t r = Decode(damaged, &out, 1000);
      EXPECT_TRUE(r == -1 || (r >= 0 && r <= 1000));
    }
  }
}

}  // namespace

}  // namespace archivehuffmantest
