// Helpers for the memory tests: a full walk of a heap's invariants, a log
// capture and system-memory callbacks over malloc that count their calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KvHeap.h"
#include "KvMemoryTestHooks.h"

namespace heaptest {

// Converts UTF-16 to UTF-8 one code point per pass, so log texts can be compared with plain string
// literals. A surrogate without its partner is not rejected: it takes the three-byte branch like
// other values below 0x10000.
inline std::string Utf8(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    uint32_t c = *text;
    // Looking at text[1] stays inside the string, because the current unit is not the terminator
    // and the next one is at worst the terminator itself.
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which leaves below as
      // F0 9F 98 80. The extra increment skips the second half, which is already consumed.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Collects every text sent to the log while alive.
class LogCapture {
 public:
  // The lines are static and shared by all captures, so starting one discards what an earlier one
  // collected. The old sink is kept so that the destructor can put it back; nested captures must
  // therefore end in reverse order.
  LogCapture() {
    Lines().clear();
    previous_ = Heap_SetLogSink(&LogCapture::Sink);
  }
  ~LogCapture() { Heap_SetLogSink(previous_); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Counts whole-line matches only; a line that merely contains the text does not count.
  static int Count(const std::string& text) {
    int n = 0;
    for (const auto& line : Lines()) n += line == text ? 1 : 0;
    return n;
  }
  static void Clear() { Lines().clear(); }

 private:
  // Static because the sink is a plain function pointer without an object to carry, which is also
  // why the lines live in a static.
  static void Sink(const char16_t* text) { Lines().push_back(Utf8(text)); }
  HeapLogSink previous_;
};

// For death tests: the message goes to standard error, where EXPECT_DEATH looks.
inline void StderrSink(const char16_t* text) {
  std::string line = Utf8(text);
  std::fputs(line.c_str(), stderr);
  std::fputs("\n", stderr);
}

// System-memory callbacks over malloc, counting calls; the parameter is unused.
struct SysCounters {
  int Allocs = 0;
  int Frees = 0;
  int Live = 0;
  // While set, TestSysAlloc answers -1 without touching the block or the success counters.
  bool Fail = false;
  // Sizes asked for, in call order, including requests that were then refused, so it can be longer
  // than Allocs.
  std::vector<uint64_t> Requests;
};

// One instance for the whole test program: counts and the Fail switch carry over from test to test
// until someone resets them.
inline SysCounters& Sys() {
  static SysCounters counters;
  return counters;
}

inline int TestSysAlloc(int, SysMemBlock* block, uint64_t size) {
  Sys().Requests.push_back(size);
  if (Sys().Fail) return -1;
  void* memory = std::malloc(size);
  if (memory == nullptr) return -1;
  block->Address = reinterpret_cast<uint64_t>(memory);
  block->Size = size;
  Sys().Allocs += 1;
  Sys().Live += 1;
  return 0;
}

inline void* TestSysAddress(int, SysMemBlock* block) { return reinterpret_cast<void*>(block->Address); }

inline uint64_t TestSysSize(int, SysMemBlock* block) { return block->Size; }

inline int TestSysFree(int, SysMemBlock* block) {
  std::free(reinterpret_cast<void*>(block->Address));
  Sys().Frees += 1;
  Sys().Live -= 1;
  return 0;
}

// With separate info the tag record lies outside the block and points to it; otherwise the tag is
// the block's own header, so both start at the same address.
inline uint8_t* BlockStart(const HeapState* heap, MemTag* tag) {
  return heap->UseSeparateInfo ? tag->AllocAddress : reinterpret_cast<uint8_t*>(tag);
}

// Only valid for tags stored inside their block. Size counts from the tag itself, so the guards
// are bytes 112 to 127 and the last 16 bytes of the block.
inline bool GuardsIntact(MemTag* tag) {
  auto* p = reinterpret_cast<uint8_t*>(tag);
  for (int i = 0; i < 16; ++i) {
    if (p[112 + i] != 0xAA || p[tag->Size - 16 + i] != 0xAA) return false;
  }
  return true;
}

// First-level index, the position of the highest set bit. Size must not be 0, for which the
// builtin is undefined.
inline int TlsfFli(uint64_t size) { return 63 - __builtin_clzll(size); }
// Second-level index: the five bits below the highest one, so 0 to 31. For 1000 the first level is
// 9, the rest is 488, and 488 >> 4 gives 30. Sizes below 32 have too few bits and all use 0.
inline int TlsfSli(uint64_t size) {
  int f = TlsfFli(size);
  return f < 5 ? 0 : static_cast<int>((size & ~(1ull << f)) >> (f - 5));
}

// Walks every list of the heap and checks the invariants the heap promises.
inline ::testing::AssertionResult HeapConsistent(const HeapState* heap) {
  const bool separate = heap->UseSeparateInfo != 0;
  std::map<const MemTag*, int> order;
  std::map<const HeapMemInfo*, uint64_t> usedPerRegion;
  uint64_t total = 0, usedSize = 0, freeSize = 0;
  int usedCount = 0, freeCount = 0, index = 0;
  const MemTag* previous = nullptr;
  // previous takes the current tag before the step to Next, so after the loop it holds the last
  // tag, or null for an empty heap.
  for (MemTag* tag = heap->FirstTag; tag != nullptr; previous = tag, tag = tag->Next) {
    // The position gives the later list checks their order. The index is already raised when a
    // message prints it, so messages count from 1.
    order[tag] = index++;
    if (std::memcmp(tag->MagicID, "DMEM", 4) != 0) return ::testing::AssertionFailure() << "bad magic at tag " << index;
    if (tag->Prev != previous) return ::testing::AssertionFailure() << "broken Prev link at tag " << index;
    if (tag->Heap != heap) return ::testing::AssertionFailure() << "foreign owner at tag " << index;
    uint8_t* start = BlockStart(heap, tag);
    const HeapMemInfo* region = tag->UseHeapMem;
    if (start < region->TagAreaAddress || start + tag->Size > region->TagAreaAddress + region->TagAreaSize)
      return ::testing::AssertionFailure() << "tag outside its region at " << index;
    if (reinterpret_cast<uintptr_t>(start) % 16 != 0) return ::testing::AssertionFailure() << "unaligned tag";
    // Adjacency must be recorded on both sides and match the addresses. Two free neighbours must
    // not remain, since they should have been merged into one.
    if ((tag->Flags & KV_MEMTAG_NEXT_ADJACENT) != 0) {
      if (tag->Next == nullptr || BlockStart(heap, tag->Next) != start + tag->Size ||
          (tag->Next->Flags & KV_MEMTAG_PREV_ADJACENT) == 0)
        return ::testing::AssertionFailure() << "next-adjacent link wrong at " << index;
      if ((tag->Flags & KV_MEMTAG_USED) == 0 && (tag->Next->Flags & KV_MEMTAG_USED) == 0)
        return ::testing::AssertionFailure() << "two adjacent free tags at " << index;
    } else if (tag->Next != nullptr && (tag->Next->Flags & KV_MEMTAG_PREV_ADJACENT) != 0) {
      return ::testing::AssertionFailure() << "prev-adjacent flag without neighbour after " << index;
    }
    // A tag with no adjacent predecessor can only be the start of a region.
    if ((tag->Flags & KV_MEMTAG_PREV_ADJACENT) == 0 && region->FirstTag != tag)
      return ::testing::AssertionFailure() << "region start is not its first tag at " << index;
    if (!separate && !GuardsIntact(tag)) return ::testing::AssertionFailure() << "guard damaged at " << index;
    total += tag->Size;
    if (tag->Flags & KV_MEMTAG_USED) {
      usedCount += 1;
      usedSize += tag->Size;
      usedPerRegion[region] += 1;
      uint8_t* user = tag->UserAddress;
      // Rounds up to 16: a UserSize of 20 occupies 32 bytes.
      uint64_t rounded = (tag->UserSize + 15) / 16 * 16;
      if (reinterpret_cast<uintptr_t>(user) % heap->Aligned != 0)
        return ::testing::AssertionFailure() << "user address not aligned at " << index;
      // Inline blocks must also leave the last 16 bytes to the tail guard.
      if (user < start || user + rounded > start + tag->Size - (separate ? 0 : 16))
        return ::testing::AssertionFailure() << "user bytes outside the block at " << index;
      if (!separate) {
        uint32_t offset;
        // The four bytes before the user address hold its distance from the block start, the way
        // back from a user pointer to its tag.
        std::memcpy(&offset, user - 4, 4);
        if (user - offset != start) return ::testing::AssertionFailure() << "back offset wrong at " << index;
      }
    } else {
      freeCount += 1;
      freeSize += tag->Size;
    }
  }
  if (heap->LastTag != previous) return ::testing::AssertionFailure() << "LastTag wrong";
  if (usedCount != heap->UseTagNum || usedSize != heap->TotalUseSize)
    return ::testing::AssertionFailure() << "used totals " << usedCount << "/" << usedSize << " vs "
                                         << heap->UseTagNum << "/" << heap->TotalUseSize;
  if (freeCount != heap->FreeTagNum || freeSize != heap->TotalFreeSize)
    return ::testing::AssertionFailure() << "free totals " << freeCount << "/" << freeSize << " vs "
                                         << heap->FreeTagNum << "/" << heap->TotalFreeSize;
  uint64_t regionTotal = 0;
  for (const HeapMemInfo* region = heap->FirstHeapMem; region != nullptr; region = region->Next) {
    regionTotal += region->TagAreaSize;
    // A region without used tags has no map entry yet; the lookup creates one with 0, which is the
    // count expected then.
    if (region->UseMemTagCount != usedPerRegion[region])
      return ::testing::AssertionFailure() << "region use count " << region->UseMemTagCount << " vs "
                                           << usedPerRegion[region];
    if (region->FirstTag->UseHeapMem != region) return ::testing::AssertionFailure() << "region first tag foreign";
  }
  // Equal sums mean no part of a region is left without a tag.
  if (regionTotal != total) return ::testing::AssertionFailure() << "region sizes " << regionTotal << " vs " << total;

  // The used list: every used tag, in the order of the list of all tags.
  int listed = 0, last = -1;
  for (MemTag* tag = heap->FirstUseTag; tag != nullptr; tag = tag->ListNext) {
    if ((tag->Flags & KV_MEMTAG_USED) == 0) return ::testing::AssertionFailure() << "free tag in the used list";
    // Positions must strictly rise, which also catches a repeated tag or a loop. With no repeats,
    // the count check below shows that no used tag is missing.
    if (order[tag] <= last) return ::testing::AssertionFailure() << "used list out of order";
    last = order[tag];
    listed += 1;
  }
  if (listed != usedCount) return ::testing::AssertionFailure() << "used list holds " << listed;

  int freeListed = 0;
  if (heap->Strategy == KV_HEAP_ADDRESS_LIST) {
    last = -1;
    for (MemTag* tag = heap->FirstFreeTag; tag != nullptr; tag = tag->ListNext) {
      if (tag->Flags & KV_MEMTAG_USED) return ::testing::AssertionFailure() << "used tag in the free list";
      if (order[tag] <= last) return ::testing::AssertionFailure() << "free list out of order";
      last = order[tag];
      freeListed += 1;
    }
  } else {
    for (int i = 0; i < KV_HEAP_TLSF_LEVELS; ++i) {
      bool levelBit = (heap->TlsfFirstLevel >> i) & 1;
      // A level's bit must be set exactly when its second-level mask is not zero, and below, each
      // mask bit exactly when its list has a tag.
      if (levelBit != (heap->TlsfSecondLevel[i] != 0)) return ::testing::AssertionFailure() << "level bit " << i;
      for (int j = 0; j < KV_HEAP_TLSF_SUBLEVELS; ++j) {
        bool bit = (heap->TlsfSecondLevel[i] >> j) & 1;
        if (bit != (heap->TlsfLists[i][j] != nullptr)) return ::testing::AssertionFailure() << "list bit " << i << "," << j;
        for (MemTag* tag = heap->TlsfLists[i][j]; tag != nullptr; tag = tag->ListNext) {
          if (tag->Flags & KV_MEMTAG_USED) return ::testing::AssertionFailure() << "used tag in a TLSF list";
          // The list must fit the size, and the indexes stored in the tag must agree: a free tag
          // of size 1000 belongs in list 9,30.
          if (TlsfFli(tag->Size) != i || TlsfSli(tag->Size) != j || tag->FLI != i || tag->SLI != j)
            return ::testing::AssertionFailure() << "tag of size " << tag->Size << " in list " << i << "," << j;
          freeListed += 1;
        }
      }
    }
  }
  if (freeListed != freeCount) return ::testing::AssertionFailure() << "free structures hold " << freeListed;

  if (separate) {
    int spare = 0;
    for (MemTag* tag = heap->FirstSpareTag; tag != nullptr; tag = tag->ListNext) spare += 1;
    // Records are either in use or on the spare list, so the two must add up to the array length.
    if (spare != heap->SepTagArrayLength - heap->SepTagArrayUseNum)
      return ::testing::AssertionFailure() << "spare tags " << spare;
    // index now equals the number of tags walked, used and free, each of which takes one record.
    if (heap->SepTagArrayUseNum != index) return ::testing::AssertionFailure() << "tag records in use";
    int spareRegions = 0, regions = 0;
    for (HeapMemInfo* r = heap->FirstSpareHeapMem; r != nullptr; r = r->Next) spareRegions += 1;
    for (HeapMemInfo* r = heap->FirstHeapMem; r != nullptr; r = r->Next) regions += 1;
    if (spareRegions != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum ||
        regions != heap->SepHeapMemArrayUseNum)
      return ::testing::AssertionFailure() << "region records " << spareRegions << "/" << regions;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace heaptest
