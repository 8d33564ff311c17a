// Korvan: the library heap (address list and TLSF over regions of memory).
// Leans on the locks of KvThreadLayer; reaches the system only through the
// callbacks its owner gives it.
#include "KvHeap.h"
#include "KvHeapInternal.h"

#include "KvLog.h"
#include "KvMemoryTestHooks.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr uint64_t kRegionRecordSpace = 128;           // HeapMemInfo raised to 16
// The sum of the two neighbouring constants, 128 for the region record and 192 for one tag, so a
// region of exactly this size starts as a single free block of 192 bytes.
constexpr uint64_t kMinRegionSize = 320;               // tags in front
constexpr uint64_t kMinFrontTag = 192;                 // smallest tag split off, tags in front
constexpr uint64_t kMinSeparateTag = 16;               // same, separate tags
// Bytes a block needs on top of the rounded request when tags lie in front: a request rounded to
// 256 fits only a free block of at least 404.
constexpr uint64_t kTopSlack = kUserOffsetMin + kGuardSize;  // 148: tag, guards, back offset
constexpr uint64_t kMiB = 0x100000;
// IDs are stored as 8 high and 16 low bits in the tag, so 24 bits are the limit before
// Heap_StampTag starts again at 0.
constexpr uint32_t kMaxId = 0xFFFFFF;
// Requests beyond these bounds (sizes from damaged data) are refused, so that
// no size or address computation below can overflow.
constexpr uint64_t kMaxRequest = 1ull << 60;
// Also keeps the distance from a tag to its user bytes within the 32-bit back offset that
// Heap_Carve stores.
constexpr uint64_t kMaxAlignment = 1ull << 30;

// While set, it receives the heap's messages in place of the log; null means the normal log.
HeapLogSink g_logSink;

// ---------------------------------------------------------------- arithmetic

uint64_t RaiseTo(uint64_t x, uint64_t a) {
  // Uses the remainder rather than a bit mask because alignments here may be values such as 48:
  // RaiseTo(100, 48) gives 100 + (48 - 4) = 144. The divisor must not be 0.
  uint64_t r = x % a;
  return r == 0 ? x : x + (a - r);
}

uint64_t LowerTo(uint64_t x, uint64_t a) { return x - x % a; }

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

template <typename T>
T* At(uintptr_t address) {
  return reinterpret_cast<T*>(address);
}

// The builtin is undefined for 0, so an empty bit set gets its own answer, -1.
int Heap_LowestBit(uint64_t value) { return value == 0 ? -1 : __builtin_ctzll(value); }

// The alignment of one request: at least 16 and a multiple of 16, and still a
// multiple of what was asked for (alignments need not be powers of two).
uint64_t Heap_RequestAlignment(const HeapState* heap, uint64_t alignment) {
  // Heap_Initialize has already raised this default to a multiple of 16, so it needs no further
  // work.
  if (alignment == 0) return heap->Aligned;
  uint64_t a = alignment < 16 ? 16 : alignment;
  if (a % 16 != 0) {
    // Euclid's algorithm: g ends as the greatest common divisor of 16 and a, and the line after
    // the loop forms their least common multiple. For 24 the divisor is 8 and the result 24 / 8 *
    // 16 = 48; for 20 it is 4 and 80.
    uint64_t g = 16;
    for (uint64_t x = a; x != 0;) {
      uint64_t t = g % x;
      g = x;
      x = t;
    }
    a = a / g * 16;
  }
  return a;
}

// ---------------------------------------------------------------- stopping

[[noreturn]] void Heap_StopWithBlock(MemTag* tag, const char16_t* message) {
  // The message goes out before the block's details, so the reason is already logged if reading a
  // damaged tag fails. A heap with separate tags names its blocks by tag, the other kind by user
  // address, hence the same test for both arguments.
  Heap_WriteLog(HeapLog_FormatLine, message);
  Heap_LogBlockInfo(tag->Heap != nullptr && tag->Heap->UseSeparateInfo ? static_cast<void*>(tag) : tag->UserAddress,
                    tag->Heap != nullptr && tag->Heap->UseSeparateInfo);
  Heap_Stop();
}

// ---------------------------------------------------------------- tags

void Heap_FillGuards(MemTag* tag) {
  // Size covers the whole block, tag included, and must be final before this call: the rear guard
  // is placed by it. One guard follows the tag directly, the other fills the last bytes of the
  // block.
  auto* start = reinterpret_cast<uint8_t*>(tag);
  std::memset(start + kTagSize, kGuardByte, kGuardSize);
  std::memset(start + tag->Size - kGuardSize, kGuardByte, kGuardSize);
}

// A free block split off the end of another keeps that block's rear guard.
void Heap_FillFrontGuard(MemTag* tag) {
  std::memset(reinterpret_cast<uint8_t*>(tag) + kTagSize, kGuardByte, kGuardSize);
}

// Magic, name, line, owner, next ID and time; the caller sets the flags.
void Heap_StampTag(HeapState* heap, MemTag* tag, const char* name, int line) {
  std::memcpy(tag->MagicID, "DMEM", 4);
  // Keeps the end of a long path, where the file name is: "Source/Library/Main/KvHeap.cpp" has 30
  // characters and is stored as "y/Main/KvHeap.cpp". The bytes behind the name are zeroed, so
  // nothing of an earlier name stays.
  size_t length = std::strlen(name);
  const char* tail = length > 17 ? name + length - 17 : name;
  size_t count = length > 17 ? 17 : length;
  std::memcpy(tag->Name, tail, count);
  std::memset(tag->Name + count, 0, sizeof tag->Name - count);
  if (line < 0) line = 0;
  // The line is divided between LineLow and the bits of Flags under KV_MEMTAG_LINE_HIGH;
  // Heap_TagLine joins them again. The other flags are kept, so callers that assign Flags whole
  // must do so before stamping if the line matters.
  tag->LineLow = static_cast<uint16_t>(line & 0xFFFF);
  tag->Flags = static_cast<uint8_t>((tag->Flags & ~KV_MEMTAG_LINE_HIGH) | ((line >> 16) & KV_MEMTAG_LINE_HIGH));
  tag->Heap = heap;
  // IDs run upward per heap and return to 0 after kMaxId, so two blocks can share one after a
  // wrap. ID 0x012345 is stored as 0x01 and 0x2345.
  uint32_t id = heap->NextID;
  heap->NextID = id >= kMaxId ? 0 : id + 1;
  tag->IDHigh = static_cast<uint8_t>(id >> 16);
  tag->IDLow = static_cast<uint16_t>(id & 0xFFFF);
  tag->Time = heap->Time;
}

// Free tags carry the MagicID too, so passing Heap_FindTag does not prove that a block is in use;
// callers test Heap_IsUsed themselves.
void Heap_StampFree(HeapState* heap, MemTag* tag) { Heap_StampTag(heap, tag, "Free", 0); }

// The tag of a block, after the MagicID test; a foreign or damaged block stops.
MemTag* Heap_FindTag(void* block, int isTag, const char16_t* prefixedMessage) {
  MemTag* tag = nullptr;
  // With isTag the caller already holds the tag; otherwise it is found through the 4-byte distance
  // Heap_Carve wrote just before the user bytes. This happens before any lock is taken, because
  // the heap, and with it the lock, is known only from the tag.
  if (isTag) {
    tag = static_cast<MemTag*>(block);
  } else {
    uint32_t offset;
    std::memcpy(&offset, static_cast<uint8_t*>(block) - 4, 4);
    // A real back offset spans at least the tag and its front guard.
    if (offset >= kUserOffsetMin) tag = reinterpret_cast<MemTag*>(static_cast<uint8_t*>(block) - offset);
  }
  // The order matters: null and alignment are ruled out before Heap_HasMagic reads through the
  // pointer.
  if (tag == nullptr || Addr(tag) % 16 != 0 || !Heap_HasMagic(tag)) {
    Heap_WriteLog(HeapLog_FormatLine, prefixedMessage);
    Heap_Stop();
  }
  return tag;
}

// ---------------------------------------------------------------- lists

// The list of all tags: tag goes directly after `after`.
void Heap_LinkAfter(HeapState* heap, MemTag* after, MemTag* tag) {
  // This list keeps the blocks of one region together in address order, because splits link the
  // new tag right behind the one it came from and new regions go in at the front. Next may
  // therefore belong to another region; only the ADJACENT flags say that two tags touch in memory.
  tag->Prev = after;
  tag->Next = after->Next;
  if (after->Next != nullptr) {
    after->Next->Prev = tag;
  } else {
    heap->LastTag = tag;
  }
  after->Next = tag;
}

void Heap_Unlink(HeapState* heap, MemTag* tag) {
  // The tag's own Prev and Next are left as they were; only its neighbours and the ends of the
  // list change.
  if (tag->Prev != nullptr) {
    tag->Prev->Next = tag->Next;
  } else {
    heap->FirstTag = tag->Next;
  }
  if (tag->Next != nullptr) {
    tag->Next->Prev = tag->Prev;
  } else {
    heap->LastTag = tag->Prev;
  }
}

void Heap_TlsfInsert(HeapState* heap, MemTag* tag) {
  int fli, sli;
  // The class follows from Size, so Size must be final here. It is noted in FLI and SLI, and
  // Heap_TlsfRemove relies on that note instead of computing the class again.
  Heap_TlsfClass(tag->Size, &fli, &sli);
  tag->FLI = static_cast<uint8_t>(fli);
  tag->SLI = static_cast<uint8_t>(sli);
  MemTag*& head = heap->TlsfLists[fli][sli];
  // New entries go to the head of their class, so the block freed last is the first one found
  // again.
  tag->ListPrev = nullptr;
  tag->ListNext = head;
  if (head != nullptr) head->ListPrev = tag;
  head = tag;
  // A set bit means a list that is not empty, and a first-level bit means a second-level word that
  // is not 0. The search in Heap_AllocLocked picks lists from these bits alone.
  heap->TlsfFirstLevel |= 1ull << fli;
  heap->TlsfSecondLevel[fli] |= 1u << sli;
}

void Heap_TlsfRemove(HeapState* heap, MemTag* tag) {
  int fli = tag->FLI, sli = tag->SLI;
  if (tag->ListPrev != nullptr) {
    tag->ListPrev->ListNext = tag->ListNext;
  } else {
    heap->TlsfLists[fli][sli] = tag->ListNext;
  }
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag->ListPrev;
  tag->ListPrev = tag->ListNext = nullptr;
  // Clears the bits from the bottom up: the sub-level bit once its list is empty, and the level
  // bit only when no sub-level is left. A bit left behind would lead the search to a null head.
  if (heap->TlsfLists[fli][sli] == nullptr) {
    heap->TlsfSecondLevel[fli] &= ~(1u << sli);
    if (heap->TlsfSecondLevel[fli] == 0) heap->TlsfFirstLevel &= ~(1ull << fli);
  }
}

// Generic doubly linked list through ListPrev/ListNext (free, used lists).
void Heap_ListInsertAfter(MemTag** first, MemTag** last, MemTag* after, MemTag* tag) {
  // A null `after` puts the tag at the front. This lets callers pass the ListPrev they saved from
  // a removed tag, even when that tag was the first one.
  tag->ListPrev = after;
  tag->ListNext = after != nullptr ? after->ListNext : *first;
  if (tag->ListNext != nullptr) {
    tag->ListNext->ListPrev = tag;
  } else {
    *last = tag;
  }
  if (after != nullptr) {
    after->ListNext = tag;
  } else {
    *first = tag;
  }
}

void Heap_ListRemove(MemTag** first, MemTag** last, MemTag* tag) {
  if (tag->ListPrev != nullptr) {
    tag->ListPrev->ListNext = tag->ListNext;
  } else {
    *first = tag->ListNext;
  }
  if (tag->ListNext != nullptr) {
    tag->ListNext->ListPrev = tag->ListPrev;
  } else {
    *last = tag->ListPrev;
  }
  // Clearing the links means that a caller needing the old position has to read ListPrev before
  // the removal, as Heap_Carve and Heap_Release do.
  tag->ListPrev = tag->ListNext = nullptr;
}

void Heap_FreeListRemove(HeapState* heap, MemTag* tag) {
  Heap_ListRemove(&heap->FirstFreeTag, &heap->LastFreeTag, tag);
}

// Address list: after the nearest free tag before it in the list of all tags.
void Heap_FreeListInsert(HeapState* heap, MemTag* tag) {
  // Keeps the free list in the same order as the list of all tags. The walk passes every used tag
  // up to the nearest free one, so it gets slower with long runs of used blocks; Heap_Release
  // avoids it when a free neighbour already marks the place.
  MemTag* before = tag->Prev;
  while (before != nullptr && Heap_IsUsed(before)) before = before->Prev;
  Heap_ListInsertAfter(&heap->FirstFreeTag, &heap->LastFreeTag, before, tag);
}

// After the nearest used tag before it in the list of all tags. Free tags are
// never adjacent, so this walk is short.
void Heap_UsedListInsert(HeapState* heap, MemTag* tag) {
  MemTag* before = tag->Prev;
  while (before != nullptr && !Heap_IsUsed(before)) before = before->Prev;
  Heap_ListInsertAfter(&heap->FirstUseTag, &heap->LastUseTag, before, tag);
}

void Heap_FreeStructureInsert(HeapState* heap, MemTag* tag) {
  // A heap uses just one of the two structures: with TLSF the address-ordered free list stays
  // empty, while the used list is kept either way.
  if (heap->Strategy == KV_HEAP_TLSF) {
    Heap_TlsfInsert(heap, tag);
  } else {
    Heap_FreeListInsert(heap, tag);
  }
}

void Heap_FreeStructureRemove(HeapState* heap, MemTag* tag) {
  if (heap->Strategy == KV_HEAP_TLSF) {
    Heap_TlsfRemove(heap, tag);
  } else {
    Heap_FreeListRemove(heap, tag);
  }
}

// Separate tags: spare tag records are chained through the list links, spare
// region records through Prev/Next.
MemTag* Heap_TakeTagRecord(HeapState* heap) {
  // Null when the caller's tag array is used up. Heap_Carve then gives up the split, and
  // Heap_AddMemory tests for a spare record before it starts.
  MemTag* tag = heap->FirstSpareTag;
  if (tag == nullptr) return nullptr;
  heap->FirstSpareTag = tag->ListNext;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = nullptr;
  std::memset(tag, 0, sizeof *tag);
  heap->SepTagArrayUseNum += 1;
  return tag;
}

void Heap_ReturnTagRecord(HeapState* heap, MemTag* tag) {
  // Wiping the record also removes the MagicID, so a caller still holding this tag is stopped by
  // Heap_FindTag until the record is used again.
  std::memset(tag, 0, sizeof *tag);
  tag->ListNext = heap->FirstSpareTag;
  if (tag->ListNext != nullptr) tag->ListNext->ListPrev = tag;
  heap->FirstSpareTag = tag;
  heap->SepTagArrayUseNum -= 1;
}

HeapMemInfo* Heap_TakeHeapMemRecord(HeapState* heap) {
  // The region records work like the tag records but are chained through Prev and Next, the links
  // they also use while in service.
  HeapMemInfo* info = heap->FirstSpareHeapMem;
  if (info == nullptr) return nullptr;
  heap->FirstSpareHeapMem = info->Next;
  if (info->Next != nullptr) info->Next->Prev = nullptr;
  std::memset(info, 0, sizeof *info);
  heap->SepHeapMemArrayUseNum += 1;
  return info;
}

void Heap_ReturnHeapMemRecord(HeapState* heap, HeapMemInfo* info) {
  std::memset(info, 0, sizeof *info);
  info->Next = heap->FirstSpareHeapMem;
  if (info->Next != nullptr) info->Next->Prev = info;
  heap->FirstSpareHeapMem = info;
  heap->SepHeapMemArrayUseNum -= 1;
}

// ---------------------------------------------------------------- carving

// Makes a used block of `size` bytes at user address u out of the free tag.
// Never fails: with separate tags and no spare record left, the rest simply
// stays with the used block instead of being split off.
MemTag* Heap_Carve(HeapState* heap, MemTag* tag, uintptr_t u, uint64_t size, uint64_t need, uint64_t alignment,
                   int fromTop, const char* file, int line, int hidden) {
  // The caller holds the lock and has already checked that need bytes fit at u inside this free
  // tag. With separate tags the block holds user bytes alone, so tag, guard and back offset steps
  // are skipped throughout.
  const bool separate = heap->UseSeparateInfo != 0;
  HeapMemInfo* region = tag->UseHeapMem;
  uintptr_t start = Addr(Heap_BlockStart(heap, tag));
  uintptr_t end = start + tag->Size;
  MemTag* used = nullptr;

  // Taking from the top cuts the used block off the end and leaves the free tag where it is, only
  // shorter. That works without a new TLSF class because only the address-list search passes
  // fromTop on as 1.
  if (fromTop) {
    // With tags in front, t is where the new tag goes. Lowering it to the alignment, a multiple of
    // 16, keeps the tag on a 16-byte boundary; the distance to u may then exceed kUserOffsetMin,
    // which the stored back offset allows for.
    uintptr_t t = separate ? u : LowerTo(u - kUserOffsetMin, alignment);
    uint64_t threshold = separate ? kMinSeparateTag : kMinFrontTag;
    MemTag* upper = nullptr;
    // If too little would remain in front, or no tag record is left, `upper` stays null and the
    // code below turns the whole free tag into the used block, with the gap before u belonging to
    // it. In front-tag heaps 176 bytes stay, 192 are split off.
    if (t >= start && t - start >= threshold) {
      upper = separate ? Heap_TakeTagRecord(heap) : At<MemTag>(t);
    }
    if (upper != nullptr) {
      if (!separate) std::memset(upper, 0, sizeof *upper);
      if (separate) upper->AllocAddress = At<uint8_t>(t);
      upper->Size = end - t;
      // The new block touches the shortened one before it and takes over whatever relation the old
      // block had to its follower.
      upper->Flags = static_cast<uint8_t>(KV_MEMTAG_PREV_ADJACENT | (tag->Flags & KV_MEMTAG_NEXT_ADJACENT));
      upper->UseHeapMem = region;
      Heap_LinkAfter(heap, tag, upper);
      tag->Size = t - start;
      tag->Flags |= KV_MEMTAG_NEXT_ADJACENT;
      // The shortened part has a new end, so it needs a rear guard there; the guards of the used
      // block follow at the end of the function.
      if (!separate) Heap_FillGuards(tag);  // the free front part stays in the free list
      used = upper;
    }
  }

  if (used == nullptr) {
    // The free tag itself becomes the used tag; the rest after the user bytes
    // is split off when it is large enough.
    used = tag;
    // Read before the removal clears it: the remainder then takes the free tag's old place in the
    // address list without a walk.
    MemTag* listBefore = tag->ListPrev;
    Heap_FreeStructureRemove(heap, tag);
    // First address after the used block. With tags in front the rear guard is included and the
    // result raised to 16, because the next tag starts there.
    uintptr_t n = separate ? u + need : RaiseTo(u + need + kGuardSize, 16);
    uint64_t threshold = separate ? kMinSeparateTag : kMinFrontTag;
    MemTag* rest = nullptr;
    // The comparison comes first so that the unsigned difference cannot wrap.
    if (end >= n && end - n >= threshold) {
      rest = separate ? Heap_TakeTagRecord(heap) : At<MemTag>(n);
    }
    if (rest != nullptr) {
      if (!separate) std::memset(rest, 0, sizeof *rest);
      // Stamping first is fine here, since a free tag's line is 0 and the assignment to Flags
      // below loses nothing.
      Heap_StampFree(heap, rest);
      if (separate) rest->AllocAddress = At<uint8_t>(n);
      rest->Size = end - n;
      rest->Flags = static_cast<uint8_t>(KV_MEMTAG_PREV_ADJACENT | (tag->Flags & KV_MEMTAG_NEXT_ADJACENT));
      rest->UseHeapMem = region;
      Heap_LinkAfter(heap, tag, rest);
      tag->Flags |= KV_MEMTAG_NEXT_ADJACENT;
      tag->Size = n - start;
      if (heap->Strategy == KV_HEAP_TLSF) {
        Heap_TlsfInsert(heap, rest);
      } else {
        Heap_ListInsertAfter(&heap->FirstFreeTag, &heap->LastFreeTag, listBefore, rest);
      }
      if (!separate) Heap_FillFrontGuard(rest);  // its rear guard is the free tag's
    } else {
      // Without a remainder one free tag disappears; with one, the remainder takes its place and
      // the count stays as it was.
      heap->FreeTagNum -= 1;
    }
  }

  used->UserAddress = At<uint8_t>(u);
  used->UserSize = size;
  if (!separate) {
    // This is what Heap_FindTag reads to get from a user address back to the tag. It lies behind
    // the front guard, so Heap_FillGuards below does not overwrite it.
    uint32_t offset = static_cast<uint32_t>(u - Addr(used));
    std::memcpy(At<uint8_t>(u - 4), &offset, 4);
  }
  // Keeps the neighbour flags alone, which drops an old hidden mark and old line bits. It has to
  // precede Heap_StampTag, which adds the high line bits to Flags.
  used->Flags = static_cast<uint8_t>((used->Flags & (KV_MEMTAG_NEXT_ADJACENT | KV_MEMTAG_PREV_ADJACENT)) |
                                     KV_MEMTAG_USED | (hidden ? KV_MEMTAG_HIDDEN : 0));
  Heap_StampTag(heap, used, file != nullptr ? file : "NoName", line);
  used->FLI = used->SLI = 0;
  Heap_UsedListInsert(heap, used);
  if (!separate) Heap_FillGuards(used);

  heap->UseTagNum += 1;
  region->UseMemTagCount += 1;
  // Moves the whole block, with tag, guards and padding, from one total to the other, so their sum
  // changes only when regions are added or removed.
  heap->TotalFreeSize -= used->Size;
  heap->TotalUseSize += used->Size;
  return used;
}

// Returns a used tag to the free structures, merging it with free physical
// neighbours (the preceding one only when keep is clear). An obtained region
// whose last block this was goes back to the system unless keep is set.
void Heap_Release(HeapState* heap, MemTag* tag, int keep) {
  const bool separate = heap->UseSeparateInfo != 0;
  const bool tlsf = heap->Strategy == KV_HEAP_TLSF;
  HeapMemInfo* region = tag->UseHeapMem;
  // The counts first treat the tag as a free block of its own; each merge below takes one away
  // again. Freeing a block between two free ones gives +1 - 1 - 1, two free tags turned into one.
  heap->UseTagNum -= 1;
  region->UseMemTagCount -= 1;
  heap->FreeTagNum += 1;
  heap->TotalUseSize -= tag->Size;
  heap->TotalFreeSize += tag->Size;
  tag->Flags &= static_cast<uint8_t>(~KV_MEMTAG_USED);
  Heap_ListRemove(&heap->FirstUseTag, &heap->LastUseTag, tag);

  MemTag* current = tag;
  bool placed = false;  // address list: the current tag already has its place in the free list
  // The flag is tested first because Prev may be null or lie in another region. With keep set this
  // merge is left out: the tag would move to a lower address, and ReallocMemory needs it to stay
  // in front of the same user bytes.
  if (!keep && (current->Flags & KV_MEMTAG_PREV_ADJACENT) && !Heap_IsUsed(current->Prev)) {
    MemTag* before = current->Prev;
    // The predecessor leaves its class before it grows; the merged block is filed again by its new
    // size at the end.
    if (tlsf) Heap_TlsfRemove(heap, before);
    before->Size += current->Size;
    before->Flags = static_cast<uint8_t>((before->Flags & ~KV_MEMTAG_NEXT_ADJACENT) |
                                         (current->Flags & KV_MEMTAG_NEXT_ADJACENT));
    Heap_Unlink(heap, current);
    if (separate) Heap_ReturnTagRecord(heap, current);
    heap->FreeTagNum -= 1;
    current = before;
    // In the address list the predecessor already stands in the right place, and a larger size
    // does not change that.
    placed = !tlsf;
  }
  if ((current->Flags & KV_MEMTAG_NEXT_ADJACENT) && !Heap_IsUsed(current->Next)) {
    MemTag* after = current->Next;
    if (tlsf) {
      Heap_TlsfRemove(heap, after);
    } else if (placed) {
      Heap_FreeListRemove(heap, after);
    } else {
      // The free follower marks the right place in the free list, so the released tag takes it
      // over and the walk in Heap_FreeListInsert is saved.
      MemTag* listBefore = after->ListPrev;
      Heap_FreeListRemove(heap, after);
      Heap_ListInsertAfter(&heap->FirstFreeTag, &heap->LastFreeTag, listBefore, current);
      placed = true;
    }
    current->Size += after->Size;
    // The merged block ends where the follower ended, so the follower's relation to the next block
    // becomes its own.
    current->Flags = static_cast<uint8_t>((current->Flags & ~KV_MEMTAG_NEXT_ADJACENT) |
                                          (after->Flags & KV_MEMTAG_NEXT_ADJACENT));
    Heap_Unlink(heap, after);
    if (separate) Heap_ReturnTagRecord(heap, after);
    heap->FreeTagNum -= 1;
  }
  if (tlsf) {
    Heap_TlsfInsert(heap, current);
  } else if (!placed) {
    Heap_FreeListInsert(heap, current);
  }
  // The guards are already in place: the released block's were verified, and
  // a merged block begins with its free predecessor's front guard and ends with
  // the rear guard of its last part. Left as they are, a free neighbour damaged
  // since it was freed is still found by the next check.

  if (!keep && region->UseMemTagCount == 0 && (region->Flags & KV_HEAPMEM_OBTAINED)) {
    SubHeapMemory(heap, region->Address);
  }
}

// ---------------------------------------------------------------- allocation

void* Heap_AllocLocked(HeapState* heap, uint64_t size, uint64_t alignment, int fromTop, const char* file, int line,
                       int hidden, bool mayGrow);

// Search size of a TLSF request and the class where the search starts: one
// above the search size's own, so the head of any list found is large enough.
uint64_t Heap_TlsfSearchSize(const HeapState* heap, uint64_t need, uint64_t a) {
  // The extra alignment leaves room to move the user bytes up to a boundary inside the block
  // found. With tags in front, need 256 and alignment 16 give 448 + 31 = 479, lowered to 464; with
  // separate tags 272.
  uint64_t base = heap->UseSeparateInfo ? need : need + kMinFrontTag;
  return LowerTo(base + 2 * a - 1, a);
}

void Heap_TlsfStartClass(uint64_t searchSize, int* fli, int* sli) {
  Heap_TlsfClass(searchSize, fli, sli);
  *sli += 1;
  // Past the last sub-level the next size up is the first sub-level of the following level.
  if (*sli == KV_HEAP_TLSF_SUBLEVELS) {
    *sli = 0;
    *fli += 1;
  }
}

void* Heap_Grow(HeapState* heap, uint64_t size, uint64_t need, uint64_t a, const char* file, int line, int hidden) {
  if (!heap->GrowsOnItsOwn) return nullptr;
  uint64_t f = need;
  if (heap->Strategy == KV_HEAP_TLSF) {
    int startFli, startSli;
    Heap_TlsfStartClass(Heap_TlsfSearchSize(heap, need, a), &startFli, &startSli);
    for (;;) {
      // Grows by 1 percent, but at least 1 MiB a step: 50 MiB gains 1 MiB, 200 MiB gains 2 MiB.
      uint64_t step = f / 100 > kMiB ? f / 100 : kMiB;
      f += step;
      int fli, sli;
      Heap_TlsfClass(f, &fli, &sli);
      if (fli > startFli || sli >= startSli) break;
    }
  }
  // Whatever the alignment, the new region must hold the request.
  uint64_t floor = need + 2 * a + kRegionRecordSpace + 2 * kMinFrontTag;
  // For the address list f is still the bare need, so the floor applies each time. A need of 1 MiB
  // with alignment 16 becomes 1048576 + 32 + 128 + 384 = 1049120 bytes.
  if (f < floor) f = floor;

  // GrowthUnit is extra space on top of the request, so that later allocations need no new region.
  // It is halved after each failure: 16 MiB is tried as 16, 8, 4, 2 and 1 MiB before giving up. A
  // unit below 1 MiB gets a single try.
  uint64_t unit = heap->GrowthUnit;
  for (;;) {
    if (unit <= ~0ull - f && Heap_AddMemory(heap, nullptr, unit + f) == 0) break;
    unit /= 2;
    if (unit < kMiB) return nullptr;
  }
  // mayGrow is false so that a failed search cannot come back here and grow without end. The block
  // is taken from the bottom even if the caller asked for the top.
  void* result = Heap_AllocLocked(heap, size, a, 0, file, line, hidden, false);
  if (result == nullptr) {
    // Cannot happen with the floor above; never keep an empty region around.
    HeapMemInfo* region = heap->FirstHeapMem;
    // Heap_AddMemory links new regions at the front, so the first one is the region just obtained.
    if (region != nullptr && region->UseMemTagCount == 0 && (region->Flags & KV_HEAPMEM_OBTAINED)) {
      SubHeapMemory(heap, region->Address);
    }
  }
  return result;
}

// Carving touches, besides the free tag, its neighbours in the TLSF list and
// in the list of all tags, the tag before it (the used list's walk), the rest
// split off after the user bytes and the tag's own far fields: all are asked
// for at once, so that their misses overlap.
// Asks for a cache line in the state for writing (PREFETCHW, which processors
// without it run as a no-op): a later store then finds the line ready instead
// of waiting for it inside the lock.
inline void Heap_PrefetchForWrite(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw (%0)" : : "r"(p));  // a hint: never faults, not even for null
#else
  __builtin_prefetch(p, 1);
#endif
}

void Heap_PrefetchCarve(HeapState* heap, MemTag* tag, uintptr_t u, uint64_t need) {
  Heap_PrefetchForWrite(tag->ListNext);
  Heap_PrefetchForWrite(tag->Next);
  __builtin_prefetch(tag->Prev, 0);
  Heap_PrefetchForWrite(reinterpret_cast<uint8_t*>(tag) + 96);
  // The same computation as n in Heap_Carve for tags in front. If the two drift apart nothing
  // breaks, but the wrong lines are fetched.
  uintptr_t rest = RaiseTo(u + need + kGuardSize, 16);
  if (rest < Addr(tag) + tag->Size) {
    Heap_PrefetchForWrite(At<uint8_t>(rest - kGuardSize));
    Heap_PrefetchForWrite(At<uint8_t>(rest));
    Heap_PrefetchForWrite(At<uint8_t>(rest + 64));
    int fli, sli;  // the rest goes to the head of its class, before the present head
    Heap_TlsfClass(Addr(tag) + tag->Size - rest, &fli, &sli);
    Heap_PrefetchForWrite(heap->TlsfLists[fli][sli]);
  }
}

void* Heap_Result(const HeapState* heap, MemTag* used) {
  // Callers of a separate-tag heap receive the tag as their block, and must pass isTag as nonzero
  // from then on and ask GetAllocMemoryAddress for the bytes.
  return heap->UseSeparateInfo ? static_cast<void*>(used) : static_cast<void*>(used->UserAddress);
}

void* Heap_AllocLocked(HeapState* heap, uint64_t size, uint64_t a, int fromTop, const char* file, int line,
                       int hidden, bool mayGrow) {
  const bool separate = heap->UseSeparateInfo != 0;
  // The caller holds the lock and passes an alignment from Heap_RequestAlignment. Size 100 with
  // alignment 48 needs 144 bytes; the tag still records 100 as UserSize.
  uint64_t need = RaiseTo(size, a);

  if (heap->Strategy == KV_HEAP_ADDRESS_LIST) {
    if (fromTop) {
      // First fit from the end of the free list, so the highest fitting block of the oldest region
      // comes first, since newer regions stand in front.
      for (MemTag* tag = heap->LastFreeTag; tag != nullptr; tag = tag->ListPrev) {
        uintptr_t start = Addr(Heap_BlockStart(heap, tag));
        if (separate) {
          if (tag->Size < need) continue;
          uintptr_t u = LowerTo(start + tag->Size - need, a);
          if (u < start) continue;
          return Heap_Result(heap, Heap_Carve(heap, tag, u, size, need, a, 1, file, line, hidden));
        }
        // Tested before the subtraction below, which could otherwise go below the block's start.
        if (tag->Size < need + kTopSlack) continue;
        uintptr_t u = LowerTo(start + tag->Size - kGuardSize - need, a);
        // Lowering u to a large alignment can take away the room for the tag and front guard, even
        // though the size test passed.
        if (u < start + kUserOffsetMin) continue;
        return Heap_Result(heap, Heap_Carve(heap, tag, u, size, need, a, 1, file, line, hidden));
      }
    } else {
      for (MemTag* tag = heap->FirstFreeTag; tag != nullptr; tag = tag->ListNext) {
        uintptr_t start = Addr(Heap_BlockStart(heap, tag));
        uintptr_t u = RaiseTo(separate ? start : start + kUserOffsetMin, a);
        uintptr_t end = start + tag->Size - (separate ? 0 : kGuardSize);
        // The first comparison keeps end - u from wrapping when aligning has pushed u past the end
        // of the block.
        if (end <= u || LowerTo(end - u, a) < need) continue;
        return Heap_Result(heap, Heap_Carve(heap, tag, u, size, need, a, 0, file, line, hidden));
      }
    }
  } else {
    int fli, sli;
    // fromTop has no effect with TLSF: blocks found here are carved from the bottom.
    Heap_TlsfStartClass(Heap_TlsfSearchSize(heap, need, a), &fli, &sli);
    MemTag* found = nullptr;
    if (heap->TlsfLists[fli][sli] != nullptr) {
      found = heap->TlsfLists[fli][sli];
    } else {
      // Masks out the classes below the start. With sub-levels 1 and 5 filled and a start at 3,
      // only bit 5 remains and its list is used.
      uint32_t word = heap->TlsfSecondLevel[fli] & (~0u << sli);
      if (word != 0) {
        found = heap->TlsfLists[fli][Heap_LowestBit(word)];
      } else if (fli + 1 < KV_HEAP_TLSF_LEVELS) {
        // Goes on to larger levels only, so whatever is found is large enough without walking a
        // list; the lowest bit picks the smallest such level.
        uint64_t levels = heap->TlsfFirstLevel & (~0ull << (fli + 1));
        if (levels != 0) {
          int level = Heap_LowestBit(levels);
          // A set level bit guarantees a second-level word that is not 0, so the inner call cannot
          // return -1 here.
          found = heap->TlsfLists[level][Heap_LowestBit(heap->TlsfSecondLevel[level])];
        }
      } else {
        return nullptr;  // beyond the largest class
      }
    }
    if (found != nullptr) {
      uintptr_t start = Addr(Heap_BlockStart(heap, found));
      uintptr_t u = RaiseTo(separate ? start : start + kUserOffsetMin, a);
      if (!separate) Heap_PrefetchCarve(heap, found, u, need);
      uint64_t room = start + found->Size > u ? start + found->Size - u : 0;
      // The start class promises enough room, so a block that is too small means the lists or the
      // tag's Size no longer agree, and going on would carve beyond the block.
      if (room < need + (separate ? 0 : kGuardSize)) {
        Heap_WriteLog(HeapLog_FormatLine,
                      separate ? u"TLSF カテゴリ構造エラー 1  MemTag->Size %d" : u"TLSF カテゴリ構造エラー 2  MemTag->Size %d",
                      static_cast<int>(found->Size));
        Heap_Stop();
      }
      return Heap_Result(heap, Heap_Carve(heap, found, u, size, need, a, 0, file, line, hidden));
    }
  }
  if (!mayGrow) return nullptr;
  return Heap_Grow(heap, size, need, a, file, line, hidden);
}

}  // namespace

// ---------------------------------------------------------------- interface

uint32_t Heap_TagId(const MemTag* tag) { return (static_cast<uint32_t>(tag->IDHigh) << 16) | tag->IDLow; }

int Heap_TagLine(const MemTag* tag) { return ((tag->Flags & KV_MEMTAG_LINE_HIGH) << 16) | tag->LineLow; }

int Heap_Initialize(HeapState* heap, int strategy, uint64_t alignment, int growsOnItsOwn, uint64_t growthUnit,
                    int callbackParameter, HeapSysAllocFunction sysAlloc, HeapSysAddressFunction sysAddress,
                    HeapSysSizeFunction sysSize, HeapSysFreeFunction sysFree, void* initialAddress,
                    uint64_t initialSize, int useSeparateInfo, int tagArrayLength, MemTag* tagArray,
                    int heapMemArrayLength, HeapMemInfo* heapMemArray) {
  // Everything in the state is wiped, the lock included, so this must not be called on a heap that
  // still has regions or users.
  std::memset(static_cast<void*>(heap), 0, sizeof *heap);
  InitLock(&heap->Lock);
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  // The default alignment becomes a multiple of 16: 0 gives 16 and 20 gives 32.
  heap->Aligned = alignment == 0 ? 16 : RaiseTo(alignment, 16);
  // The strategy, callbacks and separate records must be in place before Heap_AddMemory below,
  // which uses them for the first region.
  heap->Strategy = strategy;
  heap->GrowsOnItsOwn = growsOnItsOwn;
  heap->GrowthUnit = growthUnit;
  heap->CallbackParameter = callbackParameter;
  heap->SysAlloc = sysAlloc;
  heap->SysAddress = sysAddress;
  heap->SysSize = sysSize;
  heap->SysFree = sysFree;
  if (useSeparateInfo) {
    if (tagArray == nullptr || heapMemArray == nullptr || tagArrayLength <= 0 || heapMemArrayLength <= 0) {
      LeaveLock(&heap->Lock);
      return -1;
    }
    heap->UseSeparateInfo = 1;
    // The heap keeps pointers into both arrays and does not copy them, so they must outlive it.
    // The tag array limits how many blocks, used and free together, can exist, the other one how
    // many regions.
    heap->SepTagArray = tagArray;
    heap->SepTagArrayLength = tagArrayLength;
    heap->SepHeapMemArray = heapMemArray;
    heap->SepHeapMemArrayLength = heapMemArrayLength;
    std::memset(static_cast<void*>(tagArray), 0, sizeof(MemTag) * static_cast<size_t>(tagArrayLength));
    std::memset(static_cast<void*>(heapMemArray), 0, sizeof(HeapMemInfo) * static_cast<size_t>(heapMemArrayLength));
    for (int i = 0; i < tagArrayLength; ++i) {
      tagArray[i].ListPrev = i > 0 ? &tagArray[i - 1] : nullptr;
      tagArray[i].ListNext = i + 1 < tagArrayLength ? &tagArray[i + 1] : nullptr;
    }
    for (int i = 0; i < heapMemArrayLength; ++i) {
      heapMemArray[i].Prev = i > 0 ? &heapMemArray[i - 1] : nullptr;
      heapMemArray[i].Next = i + 1 < heapMemArrayLength ? &heapMemArray[i + 1] : nullptr;
    }
    heap->FirstSpareTag = tagArray;
    heap->FirstSpareHeapMem = heapMemArray;
  }
  // The first region is optional. Without it the heap starts empty and, if it may grow, obtains
  // memory at the first allocation.
  if (initialAddress != nullptr && initialSize != 0 && Heap_AddMemory(heap, initialAddress, initialSize) != 0) {
    LeaveLock(&heap->Lock);
    return -1;
  }
  LeaveLock(&heap->Lock);
  return 0;
}

int Heap_Terminate(HeapState* heap) {
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  // Blocks still in use are not looked at; all pointers into the heap are invalid afterwards.
  // Memory the caller supplied is not passed to SysFree.
  for (HeapMemInfo* region = heap->FirstHeapMem; region != nullptr;) {
    HeapMemInfo* next = region->Next;  // the record may lie in the region itself
    if (region->Flags & KV_HEAPMEM_OBTAINED) {
      // A copy, because with tags in front the record lies in the very memory being given back.
      SysMemBlock block = region->SysBlock;
      heap->SysFree(heap->CallbackParameter, &block);
    }
    region = next;
  }
  LeaveLock(&heap->Lock);
  DeleteLock(&heap->Lock);
  std::memset(static_cast<void*>(heap), 0, sizeof *heap);
  return 0;
}

int Heap_AddMemory(HeapState* heap, void* address, uint64_t size) {
  const bool separate = heap->UseSeparateInfo != 0;
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  SysMemBlock block{};
  bool obtained = false;
  int result = -1;
  if (address != nullptr) {
    // Refuses an empty range and one whose end would pass the top of the address space.
    if (size == 0 || size > ~0ull - Addr(address)) goto done;
  } else {
    if (!heap->GrowsOnItsOwn || size > kMaxRequest) goto done;
    // At least 1 MiB, and 16 bytes more to make up for what aligning both ends may cut off. A size
    // of 3000000 asks for 3000016, the smallest request is 1048592.
    uint64_t request = RaiseTo((size > kMiB ? size : kMiB) + 16, 16);
    if (heap->SysAlloc(heap->CallbackParameter, &block, request) < 0) {
      Heap_WriteLog(HeapLog_FormatLine, u"ヒープ用メモリの確保に失敗しました");
      goto done;
    }
    // Address and size come from the callbacks, so the region covers what they report and not what
    // was asked for.
    address = heap->SysAddress(heap->CallbackParameter, &block);
    size = heap->SysSize(heap->CallbackParameter, &block);
    obtained = true;
  }
  {
    // Rounds inward to 16 at both ends: address 0x1008 with size 0x1000 gives 0x1010 to 0x2000,
    // which is 0xFF0 bytes.
    uintptr_t alignedAddress = RaiseTo(Addr(address), 16);
    uintptr_t alignedEnd = LowerTo(Addr(address) + size, 16);
    uint64_t alignedSize = alignedEnd > alignedAddress ? alignedEnd - alignedAddress : 0;
    if (!separate && alignedSize < kMinRegionSize) {
      Heap_WriteLog(HeapLog_FormatLine, u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です",
                    static_cast<int>(alignedSize), static_cast<int>(kMinRegionSize));
      goto giveBack;
    }
    // A tag must cover at least one 16-byte unit.
    if (separate && alignedSize == 0) goto giveBack;
    // Separate tags need both a region record and a tag record: check both
    // before linking anything, so no region is ever left without its tag.
    if (separate && (heap->FirstSpareHeapMem == nullptr || heap->FirstSpareTag == nullptr)) goto giveBack;

    // With tags in front the region's own first 128 bytes hold its record, and the first tag
    // follows directly behind.
    HeapMemInfo* region = separate ? Heap_TakeHeapMemRecord(heap) : At<HeapMemInfo>(alignedAddress);
    std::memset(static_cast<void*>(region), 0, sizeof *region);
    if (obtained) {
      // Marks memory that came through SysAlloc. Heap_Release may give such a region back by
      // itself, while a region supplied by the caller stays until SubHeapMemory is called for it.
      region->Flags |= KV_HEAPMEM_OBTAINED;
      region->SysBlock = block;
    }
    region->Address = static_cast<uint8_t*>(address);
    region->Size = size;
    region->AlignedAddress = At<uint8_t>(alignedAddress);
    region->AlignedSize = alignedSize;
    uintptr_t tagArea = separate ? alignedAddress : alignedAddress + kRegionRecordSpace;
    region->TagAreaAddress = At<uint8_t>(tagArea);
    region->TagAreaSize = alignedEnd - tagArea;
    region->Prev = nullptr;
    region->Next = heap->FirstHeapMem;
    if (region->Next != nullptr) region->Next->Prev = region;
    heap->FirstHeapMem = region;

    MemTag* tag = separate ? Heap_TakeTagRecord(heap) : At<MemTag>(tagArea);
    std::memset(static_cast<void*>(tag), 0, sizeof *tag);
    if (separate) tag->AllocAddress = At<uint8_t>(tagArea);
    Heap_StampFree(heap, tag);
    // No neighbour flags, since one tag covers the whole area. As splits set the flags only
    // between their own parts, a merge cannot cross into another region.
    tag->Flags = 0;
    tag->Size = region->TagAreaSize;
    tag->UseHeapMem = region;
    // Stays valid for the life of the region: splits link new tags behind the old one and merges
    // keep the lower tag, so the tag at the lowest address does not change.
    region->FirstTag = tag;
    if (!separate) Heap_FillGuards(tag);

    tag->Prev = nullptr;
    tag->Next = heap->FirstTag;
    if (tag->Next != nullptr) {
      tag->Next->Prev = tag;
    } else {
      heap->LastTag = tag;
    }
    heap->FirstTag = tag;
    heap->FreeTagNum += 1;
    heap->TotalFreeSize += tag->Size;
    Heap_FreeStructureInsert(heap, tag);
    result = 0;
    goto done;
  }
giveBack:
  // Reached when the memory cannot be used, before anything was linked into the heap. Only memory
  // obtained above is handed back.
  if (obtained) heap->SysFree(heap->CallbackParameter, &block);
done:
  LeaveLock(&heap->Lock);
  return result;
}

int SubHeapMemory(HeapState* heap, void* address) {
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  const bool separate = heap->UseSeparateInfo != 0;
  HeapMemInfo* region = nullptr;
  for (HeapMemInfo* r = heap->FirstHeapMem; r != nullptr; r = r->Next) {
    // With tags in front the record itself sits at the aligned start, so the address is rounded up
    // the same way as in Heap_AddMemory.
    bool match = separate ? r->Address == address : Addr(r) == RaiseTo(Addr(address), 16);
    if (match) {
      region = r;
      break;
    }
  }
  if (region == nullptr) {
    Heap_WriteLog(HeapLog_FormatLine,
                  u"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x%016llx",
                  static_cast<unsigned long long>(Addr(address)));
    Heap_Stop();
  }
  // Misuse ends in a stop, not an error code: blocks in use would lose their memory. The checks
  // that follow confirm that the region is a single free tag belonging to it.
  if (region->UseMemTagCount != 0) {
    Heap_WriteLog(HeapLog_FormatLine,
                  u"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  "
                  u"HeapMemInfo->UseMemTagCount:%d",
                  static_cast<int>(region->UseMemTagCount));
    Heap_Stop();
  }
  MemTag* tag = region->FirstTag;
  if (Heap_IsUsed(tag)) {
    Heap_StopWithBlock(tag, u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした");
  }
  if (tag->UseHeapMem != region) {
    Heap_WriteLog(HeapLog_FormatLine,
                  u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません "
                  u"MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                  static_cast<unsigned long long>(Addr(tag->UseHeapMem)), static_cast<unsigned long long>(Addr(region)));
    Heap_LogBlockInfo(separate ? static_cast<void*>(tag) : tag->UserAddress, separate);
    Heap_Stop();
  }
  if (tag->Flags & KV_MEMTAG_NEXT_ADJACENT) {
    Heap_StopWithBlock(tag, u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります");
  }
  heap->TotalFreeSize -= tag->Size;
  heap->FreeTagNum -= 1;
  Heap_Unlink(heap, tag);
  Heap_FreeStructureRemove(heap, tag);
  if (region->Prev != nullptr) {
    region->Prev->Next = region->Next;
  } else {
    heap->FirstHeapMem = region->Next;
  }
  if (region->Next != nullptr) region->Next->Prev = region->Prev;
  // Both are copied before the records are returned, which wipes them, and before SysFree, which
  // takes the memory holding them when tags lie in front.
  bool obtained = (region->Flags & KV_HEAPMEM_OBTAINED) != 0;
  SysMemBlock block = region->SysBlock;
  if (separate) {
    Heap_ReturnTagRecord(heap, tag);
    Heap_ReturnHeapMemRecord(heap, region);
  }
  if (obtained) heap->SysFree(heap->CallbackParameter, &block);
  LeaveLock(&heap->Lock);
  return 0;
}

void* Heap_Alloc(HeapState* heap, uint64_t size, uint64_t alignment, int fromTop, const char* file, int line,
                 int hidden) {
  // An empty request returns null without taking the lock, as do sizes and alignments beyond the
  // limits two lines below.
  if (size == 0) return nullptr;
  uint64_t a = Heap_RequestAlignment(heap, alignment);
  if (size > kMaxRequest || a > kMaxAlignment) return nullptr;
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  void* result = Heap_AllocLocked(heap, size, a, fromTop, file, line, hidden, true);
  LeaveLock(&heap->Lock);
  return result;
}

int FreeMemory(void* block, int isTag) {
  // Null is accepted and does nothing. The heap is not a parameter because each tag names its own.
  if (block == nullptr) return 0;
  MemTag* tag = Heap_FindTag(block, isTag,
                             u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                             u"メモリが破壊されています");
  HeapState* heap = tag->Heap;
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  // Separate tags have no guards to test. An overrun is reported here, when the block is freed,
  // and not when it happened.
  if (!heap->UseSeparateInfo && !Heap_VerifyGuards(tag)) {
    Heap_StopWithBlock(tag, u"FreeMemory Error : デバッグ領域の破壊を確認しました、"
                            u"メモリの不正なアクセスが発生したことが考えられます");
  }
  // Catches a second free as long as the old tag bytes are intact: merging leaves them in memory
  // with the used flag cleared.
  if (!Heap_IsUsed(tag)) {
    Heap_StopWithBlock(tag, u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました");
  }
  Heap_Release(heap, tag, 0);
  LeaveLock(&heap->Lock);
  return 0;
}

void Heap_PrefetchRelease(void* block) {
  // Meant for use before FreeMemory, without the lock, on user addresses with the tag in front.
  // Doubtful input makes it return quietly; stopping is left to FreeMemory.
  if (block == nullptr) return;
  uint32_t offset;
  std::memcpy(&offset, static_cast<uint8_t*>(block) - 4, 4);
  // Equal remainders mean that block - offset is a multiple of 16, which a tag address has to be.
  if (offset < kUserOffsetMin || offset % 16 != Addr(block) % 16) return;
  MemTag* tag = reinterpret_cast<MemTag*>(static_cast<uint8_t*>(block) - offset);
  if (!Heap_HasMagic(tag)) return;
  // Other threads may relink these fields meanwhile: each is read once, whole, as a hint.
  Heap_PrefetchForWrite(__atomic_load_n(&tag->Prev, __ATOMIC_RELAXED));
  Heap_PrefetchForWrite(__atomic_load_n(&tag->Next, __ATOMIC_RELAXED));
  Heap_PrefetchForWrite(__atomic_load_n(&tag->ListPrev, __ATOMIC_RELAXED));
  Heap_PrefetchForWrite(__atomic_load_n(&tag->ListNext, __ATOMIC_RELAXED));
  Heap_PrefetchForWrite(reinterpret_cast<uint8_t*>(tag) + 96);
}

void* ReallocMemory(void* block, int isTag, uint64_t newSize, uint64_t alignment, const char* file, int line) {
  // Null in gives null out; unlike the C library's realloc, nothing is allocated.
  if (block == nullptr) return nullptr;
  MemTag* tag = Heap_FindTag(block, isTag,
                             u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                             u"メモリが破壊されています");
  HeapState* heap = tag->Heap;
  EnterLock(&heap->Lock, __FILE__, __LINE__);
  const bool separate = heap->UseSeparateInfo != 0;
  void* result = nullptr;
  // The block is checked before anything touches it, also for the same size.
  if (!separate && !Heap_VerifyGuards(tag)) {
    Heap_StopWithBlock(tag, u"ReallocMemory Error : デバッグ領域の破壊を確認しました、"
                            u"メモリの不正なアクセスが発生したことが考えられます");
  }
  if (!Heap_IsUsed(tag)) {
    Heap_StopWithBlock(tag, u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました");
  }
  uint64_t a = Heap_RequestAlignment(heap, alignment);
  uintptr_t u = Addr(tag->UserAddress);
  // A new size of 0 does not free the block. In this branch the old block stays in use and
  // unchanged, and the caller still owns it.
  if (newSize == 0 || newSize > kMaxRequest || a > kMaxAlignment) {
    result = nullptr;
  } else if (newSize == tag->UserSize && u % a == 0) {
    // Nothing moves, but the block counts as newly allocated: it gets a new ID, time, name and
    // line, and loses its hidden mark.
    tag->Flags &= static_cast<uint8_t>(~KV_MEMTAG_HIDDEN);
    Heap_StampTag(heap, tag, file != nullptr ? file : "NoName", line);
    result = block;
  } else {
    uint64_t need = RaiseTo(newSize, a);
    uintptr_t end = Addr(Heap_BlockStart(heap, tag)) + tag->Size - (separate ? 0 : kGuardSize);
    // Room from the user address to the rear guard, counted in alignment steps. With 256 bytes
    // here and a free follower of 512, a new size of 700 (704 rounded) fits in place, because the
    // follower's tag and guards become usable too.
    uint64_t space = end > u ? LowerTo(end - u, a) : 0;
    uint64_t following = 0;
    if ((tag->Flags & KV_MEMTAG_NEXT_ADJACENT) && !Heap_IsUsed(tag->Next)) following = tag->Next->Size;
    if (u % a == 0 && space + following >= need) {
      // Releases and carves again at the same user address, which also serves shrinking. The
      // contents survive because a release leaves user bytes alone, keep = 1 holds the tag and
      // region in place, and the carve writes outside the bytes that are kept.
      Heap_Release(heap, tag, 1);
      Heap_Carve(heap, tag, u, newSize, need, a, 0, file, line, 0);
      result = block;
    } else {
      // Allocates before releasing, so a failure returns null with the old block untouched. Both
      // blocks exist for a while, and the heap must have room for both.
      void* moved = Heap_AllocLocked(heap, newSize, a, 0, file, line, 0, true);
      if (moved != nullptr) {
        uint8_t* target = separate ? static_cast<MemTag*>(moved)->UserAddress : static_cast<uint8_t*>(moved);
        // Copies the smaller of the two sizes; bytes gained by growing are not initialised.
        std::memcpy(target, tag->UserAddress, tag->UserSize < newSize ? tag->UserSize : newSize);
        Heap_Release(heap, tag, 0);
        result = moved;
      }
    }
  }
  LeaveLock(&heap->Lock);
  return result;
}

uint64_t GetAllocSize(void* block, int isTag) {
  MemTag* tag = Heap_FindTag(block, isTag,
                             u"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                             u"メモリが破壊されています");
  if (!Heap_IsUsed(tag)) {
    Heap_StopWithBlock(tag, u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
  }
  // The size asked for, without the rounding, guards or tag that the block also occupies.
  return tag->UserSize;
}

void* GetAllocMemoryAddress(void* block, int isTag) {
  MemTag* tag = Heap_FindTag(block, isTag,
                             u"GetAllocMemoryAddress Error : メモリタグの MagicID が不正です、"
                             u"誤ったメモリアドレスが渡されたか、メモリが破壊されています");
  if (!Heap_IsUsed(tag)) {
    Heap_StopWithBlock(tag, u"GetAllocMemoryAddress Error : 解放済みのメモリに対してメモリアドレスの取得を行おうとしました");
  }
  // For a separate-tag heap this is how a caller gets from the tag it was given to its memory;
  // with tags in front it returns the user address itself.
  return tag->UserAddress;
}

MemTag* GetAllocMemTag(void* block, int isTag) {
  MemTag* tag = Heap_FindTag(block, isTag,
                             u"GetAllocMemTag Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、"
                             u"メモリが破壊されています");
  if (!Heap_IsUsed(tag)) {
    Heap_StopWithBlock(tag, u"GetAllocMemTag Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました");
  }
  return tag;
}

// Counts tags, guards and padding of every block, but not the 128-byte region records that
// front-tag heaps keep in their regions.
uint64_t Heap_TotalSize(HeapState* heap) { return heap->TotalUseSize + heap->TotalFreeSize; }

int Heap_SetTime(HeapState* heap, int time) {
  // Keeps the low 16 bits, so 70000 is stored as 4464. Only blocks stamped from now on carry the
  // new value.
  heap->Time = static_cast<uint16_t>(time & 0xFFFF);
  return 0;
}

// ---------------------------------------------------------------- log

void Heap_WriteLog(HeapLogForm form, const char16_t* text, ...) {
  if (g_logSink != nullptr) {
    // The sink gets the bare text: for the formatted kinds this is the pattern with its % signs,
    // and the arguments are dropped.
    g_logSink(text);
    return;
  }
  // Plain text skips the formatter, so a % in it is written as it stands.
  if (form == HeapLog_Text) {
    LogWriteWide(text);
    return;
  }
  va_list args;
  va_start(args, text);
  Log_VPrintfWide(text, args, form == HeapLog_FormatLine ? 1 : 0);
  va_end(args);
}

HeapLogSink Heap_SetLogSink(HeapLogSink sink) {
  // Returning the former sink lets the caller put it back later; passing null returns output to
  // the log.
  HeapLogSink previous = g_logSink;
  g_logSink = sink;
  return previous;
}
