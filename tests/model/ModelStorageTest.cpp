// The model core's storage helpers: allocation chains, bit-set tables,
// change-bit runs, the vertex hash and data signatures. Every test checks
// that the tracked allocator ends where it started.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KvMemory.h"
#include "KvMemoryTestHooks.h"
#include "KvModel.h"

namespace {

// Runs the storage helpers on small inputs whose results can be worked out by hand. The chain in
// the fixture is shared by the chain and table tests: blocks and tables are allocated on it, and
// TearDown frees whatever is still linked before it compares the live block count. A test may
// therefore leave blocks on the chain, but a block that has dropped off it unfreed fails the
// count. The change-bit, hash and signature tests work on local arrays instead.
class ModelStorage : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = GetLiveBlockCount(); }
  void TearDown() override {
    // Must also cope with an empty chain, since a test that frees everything itself leaves chain_
    // null.
    ModelAllocChain_FreeAll(&chain_);
    EXPECT_EQ(GetLiveBlockCount(), baseline_);
  }
  // The link header sits directly in front of the data, so one ModelAllocLink back reaches it.
  // Only pointers returned by ModelAllocChain_Alloc may be passed.
  static ModelAllocLink* LinkOf(void* data) { return static_cast<ModelAllocLink*>(data) - 1; }
  // Points at the newest block's link; Next leads to older blocks and Prev to newer ones.
  ModelAllocChain chain_ = nullptr;
  int baseline_ = 0;
};

// ---------------------------------------------------------------- chains

TEST_F(ModelStorage, ChainBlocksAreZeroedAndKeepRunningTotals) {
  auto* first = static_cast<uint8_t*>(ModelAllocChain_Alloc(40, &chain_, "test", 1));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(chain_, LinkOf(first));
  EXPECT_EQ(chain_->RunningTotal, 40);
  for (int i = 0; i < 40; i++) ASSERT_EQ(first[i], 0);
  void* second = ModelAllocChain_Alloc(7, &chain_, "test", 2);
  EXPECT_EQ(chain_, LinkOf(second));
  // The total adds the requested sizes, 40 + 7, without headers or rounding.
  EXPECT_EQ(chain_->RunningTotal, 47);
  EXPECT_EQ(chain_->Next, LinkOf(first));
  EXPECT_EQ(LinkOf(first)->Prev, chain_);
  EXPECT_EQ(GetLiveBlockCount(), baseline_ + 2);
  EXPECT_EQ(ModelAllocChain_FreeAll(&chain_), 0);
  EXPECT_EQ(chain_, nullptr);
}

TEST_F(ModelStorage, FreeingSingleBlocksRelinksTheChain) {
  void* oldest = ModelAllocChain_Alloc(8, &chain_, "test", 1);
  void* middle = ModelAllocChain_Alloc(8, &chain_, "test", 2);
  void* newest = ModelAllocChain_Alloc(8, &chain_, "test", 3);
  // Freeing null counts as success; the steps below rely on all three blocks still being linked.
  EXPECT_EQ(ModelAllocChain_Free(&chain_, nullptr), 0);
  EXPECT_EQ(ModelAllocChain_Free(&chain_, newest), 0);
  EXPECT_EQ(chain_, LinkOf(middle)) << "the middle block becomes the newest";
  EXPECT_EQ(LinkOf(middle)->Prev, nullptr);
  // The chain is now again, middle, oldest, so freeing middle covers a block with a neighbour on
  // both sides.
  void* again = ModelAllocChain_Alloc(8, &chain_, "test", 4);
  EXPECT_EQ(ModelAllocChain_Free(&chain_, middle), 0);
  EXPECT_EQ(LinkOf(again)->Next, LinkOf(oldest)) << "the outer two are linked";
  EXPECT_EQ(LinkOf(oldest)->Prev, LinkOf(again));
  EXPECT_EQ(GetLiveBlockCount(), baseline_ + 2);
}

TEST_F(ModelStorage, FailedChainAllocationLeavesTheChainAlone) {
  void* kept = ModelAllocChain_Alloc(8, &chain_, "test", 1);
  // An argument of 0 makes the next allocation fail and -1 ends the failing, so each failure is
  // confined to the one call under test.
  Memory_FailAllocation(0);
  EXPECT_EQ(ModelAllocChain_Alloc(8, &chain_, "test", 2), nullptr);
  Memory_FailAllocation(-1);
  EXPECT_EQ(chain_, LinkOf(kept));
  BitSetTable table;
  Memory_FailAllocation(0);
  EXPECT_EQ(BitSetTable_Init(&table, 8, 4, &chain_), -1);
  Memory_FailAllocation(-1);
  EXPECT_EQ(table.Entries, nullptr);
}

// ---------------------------------------------------------------- bit-set tables

TEST_F(ModelStorage, TableGeometryAndBitLists) {
  BitSetTable table;
  ASSERT_EQ(BitSetTable_Init(&table, 9, 4, &chain_), 0);
  // Nine bits need two data bytes, and one flag byte follows them.
  EXPECT_EQ(table.BytesPerEntry, 3);
  EXPECT_EQ(table.UsedCount, 0);
  // Set up a second time without freeing: the first storage stays on chain_ and goes with it in
  // TearDown.
  ASSERT_EQ(BitSetTable_Init(&table, 12, 4, &chain_), 0);
  // Bit n lies in byte n / 8 at position n % 8: bit 0 gives 0x01 in byte 0, bits 8 and 10 give
  // 0x01 | 0x04 = 0x05 in byte 1.
  for (int bit : {0, 8, 10}) BitSetTable_SetBit(&table, 2, bit);
  uint16_t bits[12];
  ASSERT_EQ(BitSetTable_ListBits(&table, 2, bits), 3);
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(bits[1], 8);
  EXPECT_EQ(bits[2], 10);
  uint8_t image[3];
  BitSetTable_ReadEntry(&table, 2, image);
  EXPECT_EQ(image[0], 0x01);
  EXPECT_EQ(image[1], 0x05);
  EXPECT_EQ(image[2], 0) << "the read image carries a zero flag byte";
  // The size passed includes the flag byte, which is not counted: 8 + 2 = 10, where counting all
  // three bytes would give 18.
  const uint8_t counted[] = {0xFF, 0x03, 0xFF};
  EXPECT_EQ(CountBitsInBytes(counted, 3), 10) << "the last byte is left out";
}

TEST_F(ModelStorage, SetBitFlagsAnEntryOnce) {
  BitSetTable table;
  ASSERT_EQ(BitSetTable_Init(&table, 16, 2, &chain_), 0);
  BitSetTable_SetBit(&table, 1, 9);
  // Entry 1 starts at byte 3, as each entry takes two data bytes and a flag.
  const uint8_t* entry = table.Entries + 3;
  EXPECT_EQ(entry[0], 0);
  EXPECT_EQ(entry[1], 0x02);
  EXPECT_EQ(entry[2], 1);
  EXPECT_EQ(table.UsedCount, 1);
  // The flag is already set, so the entry is not counted again; bit 3 only adds 0x08 to byte 0.
  BitSetTable_SetBit(&table, 1, 3);
  EXPECT_EQ(table.UsedCount, 1);
  EXPECT_EQ(entry[0], 0x08);
  uint8_t buffer[3] = {0x10, 0x00, 0xEE};
  BitSetTable_OrIntoBuffer(&table, 1, buffer);
  EXPECT_EQ(buffer[0], 0x18);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(buffer[2], 0xEE) << "the buffer's flag byte is not touched";
}

TEST_F(ModelStorage, AddMergesEqualSetsAndRefusesWhenFull) {
  BitSetTable table;
  ASSERT_EQ(BitSetTable_Init(&table, 8, 2, &chain_), 0);
  // One data byte each, with no flag byte, as Add and Search take them.
  const uint8_t a[] = {0x21}, b[] = {0x42}, c[] = {0x84};
  EXPECT_EQ(BitSetTable_Add(&table, a, 2), 0);
  EXPECT_EQ(BitSetTable_Add(&table, a, 5), 0);
  EXPECT_EQ(table.UsedCount, 1);
  // The equal set shares entry 0 and its value grows: 2 + 5 = 7.
  EXPECT_EQ(table.Values[0], 7);
  EXPECT_EQ(BitSetTable_Add(&table, b, 1), 0);
  EXPECT_EQ(BitSetTable_Add(&table, c, 3), -1) << "a full table takes no new set";
  EXPECT_EQ(table.UsedCount, 2);
  EXPECT_EQ(table.Values[1], 1);
  // Add answers 0 for success, not the entry's index: b sits in entry 1, as the Search below
  // shows. Its value becomes 1 + 3 = 4.
  EXPECT_EQ(BitSetTable_Add(&table, b, 3), 0) << "an equal set still merges";
  EXPECT_EQ(table.Values[1], 4);
  EXPECT_EQ(BitSetTable_Search(&table, c), -1);
  EXPECT_EQ(BitSetTable_Search(&table, b), 1);
}

TEST_F(ModelStorage, TablesOfOtherWidthsAreRefused) {
  BitSetTable narrow, wide;
  ASSERT_EQ(BitSetTable_Init(&narrow, 8, 2, &chain_), 0);
  ASSERT_EQ(BitSetTable_Init(&wide, 16, 2, &chain_), 0);
  BitSetTable_SetBit(&wide, 0, 1);
  EXPECT_EQ(BitSetTable_SearchEntry(&narrow, &wide, 0), -1);
  EXPECT_EQ(BitSetTable_AddFromTable(&narrow, &wide, 0, 1), -1);
  EXPECT_EQ(narrow.UsedCount, 0);
  BitSetTable other;
  ASSERT_EQ(BitSetTable_Init(&other, 16, 2, &chain_), 0);
  EXPECT_EQ(BitSetTable_AddFromTable(&other, &wide, 0, 6), 0);
  EXPECT_EQ(BitSetTable_SearchEntry(&other, &wide, 0), 0);
  EXPECT_EQ(BitSetTable_EntriesDiffer(&other, 0, &wide, 0), 0);
  // Entry 1 of wide was never set, so it lacks the bit that both entries 0 hold.
  EXPECT_EQ(BitSetTable_EntriesDiffer(&other, 0, &wide, 1), 1);
}

TEST_F(ModelStorage, SearchesNeverWalkPastTheCapacity) {
  // An empty table answers -1 even for all-zero bytes.
  BitSetTable table;
  ASSERT_EQ(BitSetTable_Init(&table, 8, 1, &chain_), 0);
  const uint8_t zero[] = {0};
  EXPECT_EQ(BitSetTable_Search(&table, zero), -1);
  // Writing an image with a zero flag byte twice counts the entry twice; the
  // count then exceeds the entries in use. The bytes behind the entries (the
  // values) are made to look like a used entry with the sought bits.
  const uint8_t image[] = {0x55, 0x00};
  BitSetTable_WriteEntry(&table, 0, image);
  BitSetTable_WriteEntry(&table, 0, image);
  EXPECT_EQ(table.UsedCount, 2);
  // In little-endian memory this value starts with 0x55, 0x01: the sought bits and then a set
  // flag. A search that trusted the count of 2 would find it as entry 1.
  table.Values[0] = 0x0155;
  const uint8_t sought[] = {0x55};
  EXPECT_EQ(BitSetTable_Search(&table, sought), -1);
  BitSetTable pressed;
  ASSERT_EQ(BitSetTable_Press(&pressed, &table, &chain_), 0);
  // Press goes by the flag bytes and not by UsedCount, so the over-counted entry is not listed.
  EXPECT_EQ(pressed.UsedCount, 0);
  EXPECT_EQ(table.Values[0], -1) << "the entry's flag byte says unused";
  EXPECT_EQ(BitSetTable_Add(&table, sought, 1), -1) << "the over-counted table is full";
}

TEST_F(ModelStorage, PressListsDistinctSetsWithTheirUsers) {
  BitSetTable in, out;
  ASSERT_EQ(BitSetTable_Init(&in, 12, 5, &chain_), 0);
  // Set a has 4 + 1 = 5 bits and b has one. Entries 2 and 4 are never written and must come out as
  // unused.
  const uint8_t a[] = {0x0F, 0x01, 0x01}, b[] = {0x00, 0x08, 0x01};
  BitSetTable_WriteEntry(&in, 0, a);
  BitSetTable_WriteEntry(&in, 1, b);
  BitSetTable_WriteEntry(&in, 3, a);
  ASSERT_EQ(BitSetTable_Press(&out, &in, &chain_), 0);
  // The result gets the input's capacity, which is enough even if every set is distinct.
  EXPECT_EQ(out.Capacity, 5);
  EXPECT_EQ(out.BitsPerEntry, 12);
  EXPECT_EQ(out.UsedCount, 2);
  EXPECT_EQ(std::memcmp(out.Entries, a, 2), 0);
  EXPECT_EQ(out.Entries[2], 5) << "the flag byte holds the set-bit count";
  EXPECT_EQ(out.Values[0], 2);
  EXPECT_EQ(std::memcmp(out.Entries + 3, b, 2), 0);
  EXPECT_EQ(out.Entries[5], 1);
  EXPECT_EQ(out.Values[1], 1);
  // Press also writes to its input: each used entry's value becomes the index of its set in out,
  // and an unused entry gets -1.
  EXPECT_EQ(in.Values[0], 0);
  EXPECT_EQ(in.Values[1], 1);
  EXPECT_EQ(in.Values[2], -1);
  EXPECT_EQ(in.Values[3], 0);
  EXPECT_EQ(in.Values[4], -1);
}

// ---------------------------------------------------------------- change bits

TEST_F(ModelStorage, ChangeBitRunsAcrossWords) {
  // The first word starts full to show that Setup clears the words before setting bits. Bits 30 to
  // 34 fall as 30 and 31 in word 0 and 32 to 34 in word 1.
  uint32_t words[2] = {0xFFFFFFFF, 0};
  ChangeBitRange range;
  EXPECT_EQ(ChangeBitRange_Setup(&range, words, 30, 5), 0);
  EXPECT_EQ(range.FirstWord, 0);
  EXPECT_EQ(range.FirstMask, 1u << 30);
  EXPECT_EQ(range.WordCount, 2);
  EXPECT_EQ(words[0], 0xC0000000u);
  EXPECT_EQ(words[1], 0x7u);
  ChangeBitRange counted;
  // Without a word array Setup answers how many words are needed. Bit 70 is bit 6 of word 2, so 40
  // + 6 bits take 77 / 32 = 2 words.
  EXPECT_EQ(ChangeBitRange_Setup(&counted, nullptr, 70, 40), (40 + 6 + 31) / 32);
  EXPECT_EQ(counted.FirstWord, 2);
  EXPECT_EQ(ChangeBitRange_Setup(&counted, words, 3, 0), 1) << "no bits: the word count";

  uint32_t model[3] = {0, 0, 0};
  ChangeBitReference ref{&range, &model[0]};
  ChangeBitRange_Mark(&ref);
  EXPECT_EQ(model[0], 0xC0000000u);
  EXPECT_EQ(model[1], 0x7u);
  // Bit 30 of model[0] is still set, and Mark looks at that first bit only, so the emptied second
  // word is not refilled.
  model[1] = 0;
  ChangeBitRange_Mark(&ref);
  EXPECT_EQ(model[1], 0u) << "an element already flagged is left as it is";
  // Clear removes the range's own bits alone: 0x1F without 0x07 leaves 0x18.
  model[1] = 0x1F;
  ChangeBitRange_Clear(&ref);
  EXPECT_EQ(model[0], 0u);
  EXPECT_EQ(model[1], 0x18u);

  ChangeBitRange single;
  // A range of one bit works without a word array. Bit 33 is bit 1 of word 1, so marking turns
  // 0x18 into 0x1A. The reference must point at the word FirstWord names.
  ChangeBitRange_Setup(&single, nullptr, 33, 1);
  ChangeBitReference singleRef{&single, &model[single.FirstWord]};
  ChangeBitRange_Mark(&singleRef);
  EXPECT_EQ(model[1], 0x1Au);
  ChangeBitRange_Clear(&singleRef);
  EXPECT_EQ(model[1], 0x18u);
}

// ---------------------------------------------------------------- vertex hash

TEST_F(ModelStorage, VertexHashFindsEqualVertices) {
  struct Vertex {
    float x, y, z;
  };
  std::vector<Vertex> vertices = {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}};
  VertexHashNode* buckets[4] = {};
  VertexHashNode nodes[3];
  int32_t used = 0;
  // An answer of -1 means the vertex was new and took a node; otherwise the answer is the index of
  // the equal vertex. All three go to bucket 1, so only their contents tell them apart.
  EXPECT_EQ(VertexHash_FindOrAdd(buckets, nodes, &used, vertices.data(), sizeof(Vertex), 0, 1, &vertices[0]), -1);
  EXPECT_EQ(VertexHash_FindOrAdd(buckets, nodes, &used, vertices.data(), sizeof(Vertex), 1, 1, &vertices[1]), 0);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(VertexHash_FindOrAdd(buckets, nodes, &used, vertices.data(), sizeof(Vertex), 2, 1, &vertices[2]), -1);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(buckets[1]->Index, 2) << "new nodes go in front of the bucket";
  EXPECT_EQ(buckets[1]->Next->Index, 0);
}

// ---------------------------------------------------------------- signatures

TEST_F(ModelStorage, SignaturesSumWordsThenTailBytes) {
  uint8_t data[33];
  // The bytes wrap after 0xFF, so data[32] is 0x10. Lane 0 starts as 0xF3F2F1F0, and 0xF0 + 0x10
  // overflows its byte without a carry, giving 0xF3F2F100.
  for (int i = 0; i < 33; i++) data[i] = static_cast<uint8_t>(0xF0 + i);
  DataCompareInfo info;
  MV1_MakeDataCompareInfo(&info, data, 33);
  EXPECT_EQ(info.Size, 33);
  for (int lane = 0; lane < 8; lane++) {
    uint32_t word = data[lane * 4] | data[lane * 4 + 1] << 8 | data[lane * 4 + 2] << 16 |
                    static_cast<uint32_t>(data[lane * 4 + 3]) << 24;
    uint32_t expected = lane == 0 ? (word & ~0xFFu) | ((word + data[32]) & 0xFF) : word;
    EXPECT_EQ(info.Lanes[lane], expected) << lane;
  }
  // Two blocks wrap modulo 2^32; a tail byte wraps without carry.
  uint8_t two[66];
  std::memset(two, 0xFF, sizeof two);
  MV1_MakeDataCompareInfo(&info, two, 66);
  // 2 x 0xFFFFFFFF = 0xFFFFFFFE; then 0xFE + 0xFF and 0xFF + 0xFF, each kept to its byte.
  EXPECT_EQ(info.Lanes[0], 0xFFFFFEFDu);
  // Both tail bytes went to lane 0, so lane 1 shows the plain sum of the two blocks.
  EXPECT_EQ(info.Lanes[1], 0xFFFFFFFEu);
  DataCompareInfo same, other;
  MV1_MakeDataCompareInfo(&same, two, 66);
  EXPECT_EQ(MV1_CheckDataCompareInfo(&info, &same), 1);
  two[5] = 0;
  MV1_MakeDataCompareInfo(&other, two, 66);
  EXPECT_EQ(MV1_CheckDataCompareInfo(&info, &other), 0);
  MV1_MakeDataCompareInfo(&other, two, 65);
  EXPECT_EQ(MV1_CheckDataCompareInfo(&same, &other), 0);
}

}  // namespace
