// Korvan: the archive LZ coder (ArchiveLzCodec): escape-byte LZ77 streams.
// Leans on the tracked allocator (the packer's work area) only.
#include "KvArchive_Codec.h"
#include "KvMemory.h"

#include <cstring>

namespace {

const uint32_t kNil = 0xFFFFFFFFu;
const uint32_t kPairCount = 65536;     // two-byte values
const uint32_t kMaxRing = 1u << 20;

uint32_t ReadU32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Copies a match of `length` bytes from `distance` bytes back. An overlapping
// match repeats the last `distance` bytes; it is copied in doubling chunks,
// each a plain block copy, which gives the byte-by-byte result.
inline void CopyMatch(uint8_t* dst, uint64_t distance, uint64_t length) {
  if (distance >= length) {
    memcpy(dst, dst - distance, length);
    return;
  }
  if (distance == 1) {
    memset(dst, dst[-1], length);
    return;
  }
  uint64_t chunk = distance;
  memcpy(dst, dst - distance, chunk);
  uint64_t done = chunk;
  while (length - done > chunk) {
    memcpy(dst + done, dst, chunk);  // [dst, dst+chunk) repeats the period
    done += chunk;
    chunk *= 2;
  }
  memcpy(dst + done, dst, length - done);
}

// The packer's work area. Chain heads live in one array: the 65,536 head
// slots of the two-byte values first, then the pooled sub-tables of 256
// heads (by the third byte). A node's back link is either a node index (below
// ringSize) or ringSize + the index of the head that points at it.
struct LzPacker {
  const uint8_t* in;
  uint32_t size;
  uint32_t* subTableOf;   // per two-byte value: 0 = none, else sub-table number + 1
  uint32_t* heads;        // kPairCount + poolCount * 256
  uint32_t* nodeNext;
  uint32_t* nodePrev;
  uint32_t* nodePos;      // kNil while the node is free
  uint32_t poolCount;
  uint32_t poolUsed;
  uint32_t ringSize;
  uint32_t ringCursor;
};

// The chain head of position k (k + 2 < size).
uint32_t ChainHead(LzPacker* pk, uint32_t k) {
  uint32_t pair = pk->in[k] | (uint32_t)pk->in[k + 1] << 8;
  uint32_t sub = pk->subTableOf[pair];
  if (sub == 0) {
    if (pk->poolUsed == pk->poolCount) return pair;  // matched on two bytes only
    sub = ++pk->poolUsed;
    pk->subTableOf[pair] = sub;
    memset(pk->heads + kPairCount + (uint64_t)(sub - 1) * 256, 0xFF, 256 * sizeof(uint32_t));
  }
  return kPairCount + (sub - 1) * 256 + pk->in[k + 2];
}

void InsertPosition(LzPacker* pk, uint32_t k) {
  uint32_t head = ChainHead(pk, k);
  uint32_t node = pk->ringCursor;
  pk->ringCursor = (pk->ringCursor + 1) & (pk->ringSize - 1);
  if (pk->nodePos[node] != kNil) {  // forget the oldest position
    uint32_t next = pk->nodeNext[node];
    uint32_t prev = pk->nodePrev[node];
    if (next != kNil) pk->nodePrev[next] = prev;
    if (prev < pk->ringSize) pk->nodeNext[prev] = next;
    else pk->heads[prev - pk->ringSize] = next;
  }
  uint32_t first = pk->heads[head];
  pk->nodeNext[node] = first;
  pk->nodePrev[node] = pk->ringSize + head;
  if (first != kNil) pk->nodePrev[first] = node;
  pk->heads[head] = node;
  pk->nodePos[node] = k;
}

// Length of the common prefix of a and b, at most limit.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y) return n + (uint32_t)(__builtin_ctzll(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

}  // namespace

uint64_t Archive_LzPackBound(uint64_t size) {
  return KV_ARCHIVE_LZ_HEADER_SIZE + size + size / 256;
}

uint64_t Archive_LzPackedMax(uint64_t size) {
  return size > (UINT64_MAX - KV_ARCHIVE_LZ_HEADER_SIZE) / 2 ? UINT64_MAX : KV_ARCHIVE_LZ_HEADER_SIZE + 2 * size;
}

uint64_t Archive_LzUnpackBound(uint64_t packedSize) {
  if (packedSize <= KV_ARCHIVE_LZ_HEADER_SIZE) return 0;
  return (packedSize - KV_ARCHIVE_LZ_HEADER_SIZE + 2) / 3 * KV_ARCHIVE_LZ_MAX_MATCH;
}

int64_t LzPack(const void* data, uint32_t size, void* out) {
  const uint8_t* in = (const uint8_t*)data;
  uint8_t* dst = (uint8_t*)out;
  if (Archive_LzPackBound(size) > 0xFFFFFFFFu) return -1;

  // The escape byte is the rarest value, the highest one on ties.
  uint64_t counts[256] = {};
  for (uint32_t i = 0; i < size; i++) counts[in[i]]++;
  uint32_t escape = 0;
  for (uint32_t v = 0; v < 256; v++)
    if (counts[v] <= counts[escape]) escape = v;

  LzPacker pk = {};
  pk.in = in;
  pk.size = size;
  pk.poolCount = size < 102400 ? 1 : size < 3145728 ? 21845 : 65536;
  pk.ringSize = 512;
  while (pk.ringSize <= size && pk.ringSize < kMaxRing) pk.ringSize *= 2;
  uint64_t words = (uint64_t)kPairCount * 2 + (uint64_t)pk.poolCount * 256 + (uint64_t)pk.ringSize * 3;
  uint32_t* area = (uint32_t*)KV_ALLOC(words * sizeof(uint32_t));
  if (area == nullptr) return -1;
  pk.subTableOf = area;
  pk.heads = area + kPairCount;
  pk.nodeNext = pk.heads + kPairCount + (uint64_t)pk.poolCount * 256;
  pk.nodePrev = pk.nodeNext + pk.ringSize;
  pk.nodePos = pk.nodePrev + pk.ringSize;
  // Only the two-byte values that occur are ever looked up: small inputs
  // clear just those rather than both 65,536-entry tables. Pooled sub-tables
  // are cleared when handed out.
  if (size < kPairCount) {
    for (uint32_t k = 0; k + 2 < size; k++) {
      uint32_t pair = in[k] | (uint32_t)in[k + 1] << 8;
      pk.subTableOf[pair] = 0;
      pk.heads[pair] = kNil;
    }
  } else {
    memset(pk.subTableOf, 0, kPairCount * sizeof(uint32_t));
    memset(pk.heads, 0xFF, kPairCount * sizeof(uint32_t));
  }
  memset(pk.nodePos, 0xFF, (uint64_t)pk.ringSize * sizeof(uint32_t));

  WriteU32(dst, size);
  dst[8] = (uint8_t)escape;
  uint8_t* w = dst + KV_ARCHIVE_LZ_HEADER_SIZE;

  uint32_t k = 0;
  while (k < size) {
    if ((uint64_t)k + 4 >= size) {  // too close to the end to start a match
      *w++ = in[k];
      if (in[k] == escape) *w++ = in[k];
      k++;
      continue;
    }
    // Nearest candidates first; a farther one must gain strictly more.
    uint32_t limit = size - k < KV_ARCHIVE_LZ_MAX_MATCH ? size - k : KV_ARCHIVE_LZ_MAX_MATCH;
    uint32_t limitCost = limit - (limit >= 36 ? 1 : 0);  // best m - X any candidate can reach
    int64_t bestGain = -1;
    uint32_t bestLength = 0, bestDistance = 0, bestA = 0, bestX = 0;
    uint32_t head = ChainHead(&pk, k);
    for (uint32_t node = pk.heads[head]; node != kNil; node = pk.nodeNext[node]) {
      uint32_t d = k - pk.nodePos[node];
      uint32_t a = d < 256 ? 0 : d < 65536 ? 1 : 2;
      uint32_t m = MatchLength(in + k, in + k - d, limit);
      if (m >= KV_ARCHIVE_LZ_MIN_MATCH) {
        uint32_t x = m >= 36 ? 1 : 0;
        int64_t gain = (int64_t)m - (3 + a + x);
        if (gain > bestGain) {
          bestGain = gain;
          bestLength = m;
          bestDistance = d;
          bestA = a;
          bestX = x;
        }
      }
      // Later candidates lie farther back (same or larger A): stop once none can win.
      if (bestGain >= (int64_t)limitCost - 3 - a) break;
    }
    InsertPosition(&pk, k);

    if (bestGain < 0) {
      *w++ = in[k];
      if (in[k] == escape) *w++ = in[k];
      k++;
      continue;
    }
    uint32_t code = ((bestLength - 4) & 31) << 3 | bestX << 2 | bestA;
    if (code >= escape) code++;
    *w++ = (uint8_t)escape;
    *w++ = (uint8_t)code;
    if (bestX) *w++ = (uint8_t)((bestLength - 4) >> 5);
    uint32_t distanceCode = bestDistance - 1;
    for (uint32_t i = 0; i <= bestA; i++) *w++ = (uint8_t)(distanceCode >> (8 * i));
    for (uint32_t j = k + 1; j < k + bestLength && size - j >= 3; j++) InsertPosition(&pk, j);
    k += bestLength;
  }

  uint64_t packedSize = (uint64_t)(w - dst);
  WriteU32(dst + 4, (uint32_t)packedSize);
  KV_FREE(area);
  return (int64_t)packedSize;
}

int64_t Archive_LzUnpackSized(const void* packed, uint64_t packedAvailable, void* out, uint64_t outCapacity) {
  const uint8_t* src = (const uint8_t*)packed;
  if (src == nullptr || packedAvailable < KV_ARCHIVE_LZ_HEADER_SIZE) return -1;
  uint32_t unpackedSize = ReadU32(src);
  uint32_t packedSize = ReadU32(src + 4);
  if (packedSize < KV_ARCHIVE_LZ_HEADER_SIZE || packedSize > packedAvailable) return -1;
  if (out == nullptr) return unpackedSize;
  if (unpackedSize > outCapacity) return -1;

  const uint8_t escape = src[8];
  const uint8_t* s = src + KV_ARCHIVE_LZ_HEADER_SIZE;
  const uint8_t* sEnd = src + packedSize;
  uint8_t* const dStart = (uint8_t*)out;
  uint8_t* d = dStart;
  uint8_t* const dEnd = dStart + unpackedSize;

  while (s < sEnd) {
    uint8_t b = *s;
    if (b != escape) {
      // A run of literals up to the next escape byte.
      uint64_t room = (uint64_t)(dEnd - d);
      uint64_t avail = (uint64_t)(sEnd - s);
      uint64_t n = avail < room ? avail : room;
      const uint8_t* runEnd = (const uint8_t*)memchr(s, escape, n);
      uint64_t run = runEnd ? (uint64_t)(runEnd - s) : n;
      if (run == 0) return -1;  // output full
      memcpy(d, s, run);
      d += run;
      s += run;
      continue;
    }
    if (sEnd - s < 2) return -1;
    uint32_t c = s[1];
    if (c == escape) {
      if (d == dEnd) return -1;
      *d++ = escape;
      s += 2;
      continue;
    }
    if (c > escape) c--;
    s += 2;
    uint64_t length = (c >> 3) + KV_ARCHIVE_LZ_MIN_MATCH;
    if (c & 4) {
      if (s == sEnd) return -1;
      length += (uint64_t)*s++ << 5;
    }
    uint32_t distanceBytes = (c & 3) + 1;
    if (distanceBytes == 4 || (uint64_t)(sEnd - s) < distanceBytes) return -1;
    uint64_t distance = 0;
    for (uint32_t i = 0; i < distanceBytes; i++) distance |= (uint64_t)s[i] << (8 * i);
    distance += 1;
    s += distanceBytes;
    if (distance > (uint64_t)(d - dStart) || length > (uint64_t)(dEnd - d)) return -1;
    CopyMatch(d, distance, length);
    d += length;
  }
  if (d != dEnd) return -1;  // the stream ended short of its announced size
  return unpackedSize;
}

int64_t LzUnpack(const void* packed, void* out) {
  const uint8_t* src = (const uint8_t*)packed;
  if (src == nullptr) return -1;
  return Archive_LzUnpackSized(packed, ReadU32(src + 4), out, ReadU32(src));
}
