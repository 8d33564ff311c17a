// Korvan: the model core's storage helpers: allocation chains released in one
// step, bit-set tables that group vertices by their bones, the change-bit
// runs of frames and meshes, the vertex de-duplication hash and the short
// signatures that tell blocks of bytes apart. None takes a lock: each is used
// by the one thread that builds or draws a model.
#include <cstring>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"

// ---------------------------------------------------------------- allocation chains

void* ModelAllocChain_Alloc(uint64_t size, ModelAllocChain* chain, const char* file, int line) {
  // The link and the caller's bytes share one block, with the link in front. ModelAllocChain_Free
  // depends on this to find the link from the data pointer.
  auto* link = static_cast<ModelAllocLink*>(TrackedAlloc(size + sizeof(ModelAllocLink), file, line));
  if (link == nullptr) {
    LogWriteUtf16(u"メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  // Callers rely on the cleared memory: BitSetTable_Init, for one, needs its flag bytes to start
  // at zero.
  std::memset(link, 0, size + sizeof(ModelAllocLink));
  link->Data = link + 1;
  link->Prev = nullptr;
  // New links go in front, so *chain is the newest block and Next leads to older ones.
  link->Next = *chain;
  if (*chain != nullptr) {
    (*chain)->Prev = link;
    // The total counts requested bytes without the links: blocks of 100 and then 50 bytes carry
    // 100 and 150.
    link->RunningTotal = static_cast<int32_t>(size) + (*chain)->RunningTotal;
  } else {
    link->RunningTotal = static_cast<int32_t>(size);
  }
  *chain = link;
  return link->Data;
}

int ModelAllocChain_Free(ModelAllocChain* chain, void* data) {
  if (data == nullptr) return 0;
  // Steps back over the link, so data must be exactly a pointer that ModelAllocChain_Alloc
  // returned for this chain. Null is accepted and does nothing.
  ModelAllocLink* link = static_cast<ModelAllocLink*>(data) - 1;
  if (link->Next != nullptr) link->Next->Prev = link->Prev;
  if (link->Prev != nullptr) link->Prev->Next = link->Next;
  // When the newest block goes, the head moves on to the next older one.
  if (*chain == link) *chain = link->Next;
  TrackedFree(link);
  return 0;
}

int ModelAllocChain_FreeAll(ModelAllocChain* chain) {
  ModelAllocLink* link = *chain;
  while (link != nullptr) {
    // Next has to be read before the block that holds it is freed.
    ModelAllocLink* older = link->Next;
    TrackedFree(link);
    link = older;
  }
  *chain = nullptr;
  return 0;
}

// ---------------------------------------------------------------- bit-set tables

static uint8_t* Entry(const BitSetTable* table, int entry) {
  // Widened before multiplying so that a large table does not overflow an int.
  return table->Entries + static_cast<int64_t>(entry) * table->BytesPerEntry;
}

static uint8_t& FlagByte(const BitSetTable* table, int entry) {
  // The last byte of an entry is its flag, not part of the bit set; the comparisons below leave it
  // out.
  return Entry(table, entry)[table->BytesPerEntry - 1];
}

int BitSetTable_Init(BitSetTable* table, int bitsPerEntry, int capacity, ModelAllocChain* chain) {
  table->UsedCount = 0;
  table->Capacity = capacity;
  table->BitsPerEntry = bitsPerEntry;
  // Bits rounded up to bytes, plus the flag byte: 10 bits need 2 + 1 = 3 bytes.
  table->BytesPerEntry = (bitsPerEntry + 7) / 8 + 1;
  // The values follow the entries, at the next 4-byte boundary so that they
  // can be read as ints.
  uint64_t entryBytes = (static_cast<uint64_t>(capacity) * table->BytesPerEntry + 3) & ~uint64_t{3};
  // With 10 bits and capacity 3, the entries take 9 bytes, rounded to 12, and the values another
  // 12. The block comes zeroed, so the entries start out unused.
  auto* block = static_cast<uint8_t*>(
      ModelAllocChain_Alloc(entryBytes + static_cast<uint64_t>(capacity) * 4, chain, "KvModel", __LINE__));
  if (block == nullptr) {
    table->Entries = nullptr;
    table->Values = nullptr;
    LogWriteUtf16(u"ビットデータを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  table->Entries = block;
  table->Values = reinterpret_cast<int32_t*>(block + entryBytes);
  return 0;
}

int BitSetTable_WriteEntry(BitSetTable* table, int entry, const uint8_t* source) {
  // Tested before the copy, because the copy replaces the flag byte too. The source must therefore
  // be BytesPerEntry bytes long, flag included.
  if ((FlagByte(table, entry) & 1) == 0) table->UsedCount++;
  std::memcpy(Entry(table, entry), source, table->BytesPerEntry);
  return 0;
}

int BitSetTable_ReadEntry(const BitSetTable* table, int entry, uint8_t* out) {
  std::memcpy(out, Entry(table, entry), table->BytesPerEntry - 1);
  // The caller's buffer needs room for the flag byte as well, which is given back as 0.
  out[table->BytesPerEntry - 1] = 0;
  return 0;
}

namespace {

// Set bits of one 64-bit word, by halves, nibbles and bytes: the build
// targets processors without a population-count instruction, where the
// compiler's own count is a library call.
inline int BitSetTable_WordBits(uint64_t v) {
  // Traced for 0xFF: the pairs become 0xAA (2 each), the nibbles 0x44 (4 each), the byte 0x08. The
  // multiplication then sums the eight bytes into the top one, where the largest total, 64, still
  // fits.
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

}  // namespace

int BitSetTable_ListBits(const BitSetTable* table, int entry, uint16_t* out) {
  const uint8_t* bits = Entry(table, entry);
  const int bitCount = table->BitsPerEntry;
  int count = 0;
  // Byte by byte, skipping empty bytes; the bits of the last byte past the
  // entry's width are never listed.
  for (int byte = 0; byte * 8 < bitCount; byte++) {
    unsigned value = bits[byte];
    while (value != 0) {
      // The bit number is the byte's offset plus the lowest set bit: 0x05 in byte 1 lists 8, then
      // 10. Clearing the lowest bit afterwards makes the loop run once per set bit.
      const int n = byte * 8 + __builtin_ctz(value);
      if (n >= bitCount) break;
      out[count++] = static_cast<uint16_t>(n);
      value &= value - 1;
    }
  }
  return count;
}

int CountBitsInBytes(const uint8_t* data, int length) {
  int count = 0, i = 0;
  // The length includes the flag byte, which is not counted. For length 11, bytes 0 to 7 go as one
  // word, 8 and 9 singly, and 10 is left out.
  for (; i + 8 <= length - 1; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    count += BitSetTable_WordBits(word);
  }
  for (; i < length - 1; i++) count += BitSetTable_WordBits(data[i]);
  return count;
}

int BitSetTable_Search(const BitSetTable* table, const uint8_t* bits) {
  // Counting down the used entries ends the search early while still allowing unused entries in
  // between.
  int remaining = table->UsedCount;
  const int bitBytes = table->BytesPerEntry - 1;
  // A table whose count was raised twice for one entry must not send the
  // walk past its last entry.
  for (int i = 0; i < table->Capacity && remaining > 0; i++) {
    if ((FlagByte(table, i) & 1) == 0) continue;
    remaining--;
    if (std::memcmp(Entry(table, i), bits, bitBytes) == 0) return i;
  }
  return -1;
}

int BitSetTable_SearchEntry(const BitSetTable* table, const BitSetTable* other, int otherEntry) {
  // Sets of different byte widths cannot match, so this gives the same -1 as a set that is not
  // found.
  if (table->BytesPerEntry != other->BytesPerEntry) return -1;
  return BitSetTable_Search(table, Entry(other, otherEntry));
}

int BitSetTable_Add(BitSetTable* table, const uint8_t* bits, int32_t weight) {
  int found = BitSetTable_Search(table, bits);
  if (found >= 0) {
    // A set already present gets no second entry; its weights add up.
    table->Values[found] += weight;
    return 0;
  }
  if (table->UsedCount >= table->Capacity || table->UsedCount < 0) return -1;
  // The new entry goes at index UsedCount, so the table must be filled from the front without
  // gaps.
  int entry = table->UsedCount;
  std::memcpy(Entry(table, entry), bits, table->BytesPerEntry - 1);
  FlagByte(table, entry) |= 1;
  table->Values[entry] = weight;
  table->UsedCount++;
  return 0;
}

int BitSetTable_AddFromTable(BitSetTable* table, const BitSetTable* other, int otherEntry, int32_t weight) {
  if (table->BytesPerEntry != other->BytesPerEntry) return -1;
  return BitSetTable_Add(table, Entry(other, otherEntry), weight);
}

int BitSetTable_EntriesDiffer(const BitSetTable* table, int entry, const BitSetTable* other, int otherEntry) {
  // The width comes from the first table and is not checked against the other, so both must have
  // the same BytesPerEntry.
  return std::memcmp(Entry(table, entry), Entry(other, otherEntry), table->BytesPerEntry - 1) != 0 ? 1 : 0;
}

int BitSetTable_SetBit(BitSetTable* table, int entry, int bit) {
  uint8_t& flag = FlagByte(table, entry);
  if (flag == 0) {
    flag = 1;
    table->UsedCount++;
  }
  // Bit 10 is mask 0x04 in byte 1. The bit is not range-checked and must be below BitsPerEntry.
  Entry(table, entry)[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  return 0;
}

int BitSetTable_OrIntoBuffer(const BitSetTable* table, int entry, uint8_t* buffer) {
  const uint8_t* bits = Entry(table, entry);
  const int length = table->BytesPerEntry - 1;
  int i = 0;
  // Whole words first, then single bytes; memcpy is used because neither address need be aligned.
  // The buffer must hold BytesPerEntry - 1 bytes.
  for (; i + 8 <= length; i += 8) {
    uint64_t into, from;
    std::memcpy(&into, buffer + i, 8);
    std::memcpy(&from, bits + i, 8);
    into |= from;
    std::memcpy(buffer + i, &into, 8);
  }
  for (; i < length; i++) buffer[i] |= bits[i];
  return 0;
}

int BitSetTable_Press(BitSetTable* out, BitSetTable* in, ModelAllocChain* chain) {
  // The output has the same capacity as the input, so even a table of entirely different sets
  // fits.
  if (BitSetTable_Init(out, in->BitsPerEntry, in->Capacity, chain) != 0) return -1;
  const int bitBytes = in->BytesPerEntry - 1;
  int seen = 0;
  for (int i = 0; i < in->Capacity; i++) {
    if (FlagByte(in, i) == 0 || seen >= in->UsedCount) {
      if (FlagByte(in, i) == 0) in->Values[i] = -1;
      continue;
    }
    seen++;
    const uint8_t* bits = Entry(in, i);
    int k = 0;
    while (k < out->UsedCount && std::memcmp(Entry(out, k), bits, bitBytes) != 0) k++;
    if (k < out->UsedCount) {
      out->Values[k]++;
    } else {
      std::memcpy(Entry(out, k), bits, bitBytes);
      FlagByte(out, k) = static_cast<uint8_t>(CountBitsInBytes(bits, in->BytesPerEntry));
      out->Values[k] = 1;
      out->UsedCount++;
    }
    // The input's value is replaced by the index of its set in out. The sets A, B, A leave 0, 1, 0
    // here, while out holds A with value 2 and B with 1.
    in->Values[i] = k;
  }
  return 0;
}

// ---------------------------------------------------------------- change bits

int ChangeBitRange_Setup(ChangeBitRange* range, uint32_t* words, int32_t firstBit, int32_t bitCount) {
  range->FirstWord = firstBit / 32;
  range->Words = words;
  range->FirstMask = 1u << (firstBit % 32);
  // Counts the words the run touches: 5 bits from bit 30 give (5 + 30 + 31) / 32 = 2.
  range->WordCount = (bitCount + firstBit % 32 + 31) / 32;
  // Without storage only the size is worked out and returned, so a caller can reserve the words
  // and call again.
  if (words == nullptr || bitCount == 0) return range->WordCount;
  // Only the first word is cleared: the others come from a zeroed block.
  words[0] = 0;
  uint32_t* word = words;
  uint32_t mask = range->FirstMask;
  for (int32_t i = 0; i < bitCount; i++) {
    *word |= mask;
    mask <<= 1;
    // The mask shifts out to zero after bit 31 and the run goes on in the next word. For bits 30
    // to 34 the words become 0xC0000000 and 0x7.
    if (mask == 0) {
      mask = 1;
      word++;
    }
  }
  return 0;
}

void ChangeBitRange_Mark(const ChangeBitReference* target) {
  // FirstWord is not added here, so Word must already point at the word holding the run's first
  // bit.
  uint32_t* t = target->Word;
  const ChangeBitRange* r = target->Range;
  if (t[0] & r->FirstMask) return;  // the element and its dependents are flagged already
  if (r->Words == nullptr) {
    t[0] |= r->FirstMask;
    return;
  }
  for (int32_t i = 0; i < r->WordCount; i++) t[i] |= r->Words[i];
}

void ChangeBitRange_Clear(const ChangeBitReference* target) {
  uint32_t* t = target->Word;
  const ChangeBitRange* r = target->Range;
  if (r->Words == nullptr) {
    t[0] &= ~r->FirstMask;
    return;
  }
  // Clears exactly the bits that ChangeBitRange_Mark sets, including the first bit, so that the
  // next mark takes effect again.
  for (int32_t i = 0; i < r->WordCount; i++) t[i] &= ~r->Words[i];
}

// ---------------------------------------------------------------- vertex hash

int VertexHash_FindOrAdd(VertexHashNode** buckets, VertexHashNode* nodes, int32_t* usedCount, const void* vertexBase,
                         int stride, int32_t newIndex, int32_t bucket, const void* candidate) {
  const auto* base = static_cast<const uint8_t*>(vertexBase);
  for (VertexHashNode* node = buckets[bucket]; node != nullptr; node = node->Next) {
    // Vertices match byte for byte, so 0.0 and -0.0 count as different. The bytes are read at the
    // node's index, so the caller must have stored an added vertex at newIndex before a later
    // search of its bucket.
    if (std::memcmp(base + static_cast<int64_t>(stride) * node->Index, candidate, stride) == 0) return node->Index;
  }
  // There is no limit check; nodes must have a free element for each vertex that can be added.
  VertexHashNode* node = &nodes[(*usedCount)++];
  node->Index = newIndex;
  node->Next = buckets[bucket];
  buckets[bucket] = node;
  return -1;
}

// ---------------------------------------------------------------- data signatures

void MV1_MakeDataCompareInfo(DataCompareInfo* info, const void* data, int size) {
  std::memset(info, 0, sizeof *info);
  info->Size = size;
  const auto* bytes = static_cast<const uint8_t*>(data);
  int blocks = size / 32;
  for (int b = 0; b < blocks; b++, bytes += 32) {
    for (int lane = 0; lane < 8; lane++) {
      uint32_t word;
      std::memcpy(&word, bytes + lane * 4, 4);
      // Eight lanes sum the data's 32-byte blocks, wrapping on overflow. Sums do not depend on
      // block order, so different signatures prove different data, but equal ones do not prove
      // equal data.
      info->Lanes[lane] += word;
    }
  }
  // The tail adds byte-wise into the lanes' bytes, without carries.
  auto* laneBytes = reinterpret_cast<uint8_t*>(info->Lanes);
  // For size 70, two blocks are summed above and the last 6 bytes go into the first 6 lane bytes;
  // 0xFF + 1 becomes 0 there without touching its neighbour.
  for (int i = 0; i < size % 32; i++) laneBytes[i] = static_cast<uint8_t>(laneBytes[i] + bytes[i]);
}

int MV1_CheckDataCompareInfo(const DataCompareInfo* info, const DataCompareInfo* other) {
  if (info->Size != other->Size) return 0;
  for (int lane = 0; lane < 8; lane++) {
    if (info->Lanes[lane] != other->Lanes[lane]) return 0;
  }
  return 1;
}
