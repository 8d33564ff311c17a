// Korvan: the archive Huffman coder: a static byte coder whose tree both sides
// rebuild from 256 scaled weights in the block header. Allocates nothing.
#include "KvArchive_Codec.h"

#include <cstring>

namespace {

const int kLeafCount = 256;
const int kNodeCount = 511;
const int kRoot = 510;
const int kTableBits = 9;
const uint64_t kBitByBitTail = 17;  // the last bytes decoded bit by bit from the root

struct HuffmanNode {
  uint64_t weight;
  int16_t parent;     // -1 while the node has none
  int16_t child[2];   // -1 for leaves
  uint16_t codeLength;
  uint64_t code[4];   // bit i = the i-th step from the root
};

struct HuffmanTree {
  HuffmanNode node[kNodeCount];
};

// Builds the tree from the leaf weights: 255 times, join the two lightest
// parentless nodes (lowest index first on ties), the first becoming child 0.
// Then gives every node its code, walking down from the root.
void BuildTree(HuffmanTree* tree, const uint16_t weights[kLeafCount]) {
  HuffmanNode* n = tree->node;
  for (int i = 0; i < kNodeCount; i++) {
    n[i].weight = i < kLeafCount ? weights[i] : 0;
    n[i].parent = -1;
    n[i].child[0] = n[i].child[1] = -1;
  }
  // The lightest parentless node, lowest index on ties, is the front of one
  // of two queues: the leaves sorted by (weight, index), and the inner nodes
  // in creation order, whose weights never decrease. On equal weights the
  // leaf wins, its index being the lower.
  int16_t leaves[kLeafCount];
  for (int i = 0; i < kLeafCount; i++) {  // stable insertion sort by weight
    int j = i;
    for (; j > 0 && n[leaves[j - 1]].weight > n[i].weight; j--) leaves[j] = leaves[j - 1];
    leaves[j] = (int16_t)i;
  }
  int leafFront = 0, innerFront = kLeafCount;
  for (int made = kLeafCount; made < kNodeCount; made++) {
    int pick[2];
    for (int p = 0; p < 2; p++) {
      bool leafLeft = leafFront < kLeafCount, innerLeft = innerFront < made;
      if (leafLeft && (!innerLeft || n[leaves[leafFront]].weight <= n[innerFront].weight)) pick[p] = leaves[leafFront++];
      else pick[p] = innerFront++;
    }
    n[made].weight = n[pick[0]].weight + n[pick[1]].weight;
    n[made].child[0] = (int16_t)pick[0];
    n[made].child[1] = (int16_t)pick[1];
    n[pick[0]].parent = (int16_t)made;
    n[pick[1]].parent = (int16_t)made;
  }
  n[kRoot].codeLength = 0;
  memset(n[kRoot].code, 0, sizeof n[kRoot].code);
  for (int i = kRoot; i >= kLeafCount; i--) {  // parents come after their children
    for (int bit = 0; bit < 2; bit++) {
      HuffmanNode* c = &n[n[i].child[bit]];
      memcpy(c->code, n[i].code, sizeof c->code);
      c->codeLength = (uint16_t)(n[i].codeLength + 1);
      if (bit) c->code[n[i].codeLength >> 6] |= 1ull << (n[i].codeLength & 63);
    }
  }
}

int BitLength(uint64_t v) {
  return v == 0 ? 1 : 64 - __builtin_clzll(v);
}

// MSB-first writer of the header; counts bits when there is no output.
struct HeaderWriter {
  uint8_t* out;
  uint64_t bits;
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; i--, bits++) {
      if (out == nullptr) continue;
      uint8_t mask = (uint8_t)(0x80 >> (bits & 7));
      if ((value >> i) & 1) out[bits >> 3] |= mask;
      else out[bits >> 3] &= (uint8_t)~mask;
    }
  }
};

// The header for `size` bytes coded into `dataBytes` bytes; returns its length in bytes.
uint64_t WriteHeader(uint8_t* out, uint64_t size, uint64_t dataBytes, const uint16_t weights[kLeafCount]) {
  HeaderWriter w = {out, 0};
  int sizeBits = BitLength(size);
  w.Put((uint64_t)(sizeBits - 1), 6);
  w.Put(size, sizeBits);
  int countBits = BitLength(dataBytes);  // stored with one leading 0 bit
  w.Put((uint64_t)countBits, 6);
  w.Put(dataBytes, countBits + 1);
  for (int i = 0; i < kLeafCount; i++) {
    int32_t delta = i == 0 ? weights[0] : (int32_t)weights[i] - (int32_t)weights[i - 1];
    uint32_t magnitude = (uint32_t)(delta < 0 ? -delta : delta);
    int n = (BitLength(magnitude) + 1) / 2 - 1;
    w.Put((uint64_t)n, 3);
    w.Put(delta < 0 ? 1 : 0, 1);
    w.Put(magnitude, 2 * (n + 1));
  }
  if (out != nullptr && (w.bits & 7)) out[w.bits >> 3] &= (uint8_t)(0xFF00 >> (w.bits & 7));
  return (w.bits + 7) / 8;
}

// MSB-first reader of the header within `limit` bytes.
struct HeaderReader {
  const uint8_t* in;
  uint64_t limitBits;
  uint64_t bits;
  bool failed;
  uint64_t Get(int count) {
    if (failed || limitBits - bits < (uint64_t)count) {
      failed = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < count; i++, bits++) v = v << 1 | ((in[bits >> 3] >> (7 - (bits & 7))) & 1);
    return v;
  }
};

// LSB-first reader of the coded data, refusing to read past its end.
struct DataReader {
  const uint8_t* in;
  uint64_t endBits;
  uint64_t bits;
  // Up to 57 bits starting at the cursor; bits past the end read as 0.
  uint64_t Peek(int count) const {
    uint64_t byte = bits >> 3;
    uint64_t endByte = (endBits + 7) >> 3;
    uint64_t v = 0;
    if (endByte - byte >= 8) {
      memcpy(&v, in + byte, 8);  // little-endian host
    } else {
      for (uint64_t i = 0; byte + i < endByte; i++) v |= (uint64_t)in[byte + i] << (8 * i);
    }
    v >>= bits & 7;
    return v & ((1ull << count) - 1);
  }
};

// Walks from `node` to a leaf bit by bit; -1 when the data ends first.
int WalkToLeaf(const HuffmanTree* tree, DataReader* r, int node) {
  while (node >= kLeafCount) {
    if (r->bits >= r->endBits) return -1;
    int bit = (r->in[r->bits >> 3] >> (r->bits & 7)) & 1;
    r->bits++;
    node = tree->node[node].child[bit];
  }
  return node;
}

}  // namespace

uint64_t HuffmanEncode(const void* data, uint64_t size, void* out) {
  const uint8_t* in = (const uint8_t*)data;
  uint64_t counts[kLeafCount] = {};
  for (uint64_t i = 0; i < size; i++) counts[in[i]]++;
  uint16_t weights[kLeafCount] = {};
  if (size != 0)
    for (int i = 0; i < kLeafCount; i++)
      weights[i] = (uint16_t)((unsigned __int128)counts[i] * 65535 / size);

  HuffmanTree tree;
  BuildTree(&tree, weights);

  uint64_t dataBits = 0;
  for (int i = 0; i < kLeafCount; i++) dataBits += counts[i] * tree.node[i].codeLength;
  uint64_t dataBytes = dataBits == 0 ? 1 : (dataBits + 7) / 8;
  uint64_t headerBytes = WriteHeader((uint8_t*)out, size, dataBytes, weights);
  if (out == nullptr) return headerBytes + dataBytes;

  uint8_t* dst = (uint8_t*)out + headerBytes;
  memset(dst, 0, dataBytes);
  uint64_t bitPos = 0;
  for (uint64_t i = 0; i < size; i++) {
    const HuffmanNode* leaf = &tree.node[in[i]];
    for (int word = 0, left = leaf->codeLength; left > 0; word++, left -= 64) {
      int count = left < 64 ? left : 64;
      uint64_t bits = leaf->code[word];
      for (int done = 0; done < count;) {  // at most 8 bits per byte touched
        uint64_t byte = bitPos >> 3;
        int shift = (int)(bitPos & 7);
        int take = 8 - shift < count - done ? 8 - shift : count - done;
        dst[byte] |= (uint8_t)(((bits >> done) & ((1u << take) - 1)) << shift);
        bitPos += (uint64_t)take;
        done += take;
      }
    }
  }
  return headerBytes + dataBytes;
}

int64_t Archive_HuffmanDecodeSized(const void* coded, uint64_t codedAvailable, void* out, uint64_t outCapacity) {
  const uint8_t* in = (const uint8_t*)coded;
  if (in == nullptr || codedAvailable == 0) return -1;
  uint64_t limitBits = codedAvailable > (UINT64_MAX >> 3) ? UINT64_MAX : codedAvailable * 8;
  HeaderReader h = {in, limitBits, 0, false};
  int sizeBits = (int)h.Get(6) + 1;
  uint64_t size = h.Get(sizeBits);
  if (h.failed || size > (uint64_t)INT64_MAX) return -1;
  if (out == nullptr) return (int64_t)size;
  if (size > outCapacity) return -1;

  int countBits = (int)h.Get(6) + 1;
  uint64_t dataBytes = h.Get(countBits);
  uint16_t weights[kLeafCount];
  uint16_t previous = 0;
  for (int i = 0; i < kLeafCount; i++) {
    int n = (int)h.Get(3);
    uint64_t negative = h.Get(1);
    uint16_t magnitude = (uint16_t)h.Get(2 * (n + 1));
    previous = i == 0 ? magnitude : negative ? (uint16_t)(previous - magnitude) : (uint16_t)(previous + magnitude);
    weights[i] = previous;
  }
  if (h.failed) return -1;
  uint64_t headerBytes = (h.bits + 7) / 8;
  if (dataBytes > codedAvailable - headerBytes || dataBytes > (UINT64_MAX >> 4)) return -1;
  if (size > dataBytes * 8) return -1;  // every code takes at least one bit
  if (size == 0) return 0;

  HuffmanTree tree;
  BuildTree(&tree, weights);

  // For every 9-bit value, the node its bits lead to from the root (stopping at a leaf).
  struct TableEntry { int16_t node; uint8_t length; };
  TableEntry table[1 << kTableBits];
  for (int x = 0; x < (1 << kTableBits); x++) {
    int node = kRoot, length = 0;
    while (node >= kLeafCount && length < kTableBits) node = tree.node[node].child[(x >> length++) & 1];
    table[x].node = (int16_t)node;
    table[x].length = (uint8_t)length;
  }

  DataReader r = {in + headerBytes, dataBytes * 8, 0};
  uint8_t* dst = (uint8_t*)out;
  uint64_t tableEnd = size > kBitByBitTail ? size - kBitByBitTail : 0;
  for (uint64_t i = 0; i < tableEnd; i++) {
    const TableEntry& e = table[r.Peek(kTableBits)];
    if (r.endBits - r.bits < e.length) return -1;
    r.bits += e.length;
    int leaf = WalkToLeaf(&tree, &r, e.node);
    if (leaf < 0) return -1;
    dst[i] = (uint8_t)leaf;
  }
  for (uint64_t i = tableEnd; i < size; i++) {
    int leaf = WalkToLeaf(&tree, &r, kRoot);
    if (leaf < 0) return -1;
    dst[i] = (uint8_t)leaf;
  }
  return (int64_t)size;
}

int64_t HuffmanDecode(const void* coded, void* out) {
  // The header's own data byte count is the only extent the caller vouches for.
  return Archive_HuffmanDecodeSized(coded, UINT64_MAX, out, UINT64_MAX);
}
