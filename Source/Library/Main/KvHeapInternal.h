// Korvan: what the heap's files share (KvHeap and its diagnostics KvHeapDiag):
// the block layout with tags in front, the TLSF classes and the stop.
// Not for other areas.
#pragma once

#include <cstdint>
#include <cstring>

#include "KvHeap.h"

constexpr uint64_t kTagSize = sizeof(MemTag);                   // 112
constexpr uint64_t kGuardSize = 16;                             // 0xAA on both sides
constexpr uint64_t kUserOffsetMin = kTagSize + kGuardSize + 4;  // tag, front guard, back offset
constexpr uint8_t kGuardByte = 0xAA;

inline int Heap_HighestBit(uint64_t value) { return value == 0 ? -1 : 63 - __builtin_clzll(value); }

// The TLSF class of a free block's size: its highest set bit and the next
// five bits below it.
inline void Heap_TlsfClass(uint64_t size, int* fli, int* sli) {
  int f = Heap_HighestBit(size);
  *fli = f;
  *sli = f < 5 ? 0 : static_cast<int>((size & ~(1ull << f)) >> (f - 5));
}

inline uint8_t* Heap_BlockStart(const HeapState* heap, MemTag* tag) {
  return heap->UseSeparateInfo ? tag->AllocAddress : reinterpret_cast<uint8_t*>(tag);
}

inline bool Heap_IsUsed(const MemTag* tag) { return (tag->Flags & KV_MEMTAG_USED) != 0; }

inline bool Heap_HasMagic(const MemTag* tag) { return std::memcmp(tag->MagicID, "DMEM", 4) == 0; }

// Tags in front: both 16-byte guards of the block hold only 0xAA.
inline bool Heap_VerifyGuards(const MemTag* tag) {
  const auto* start = reinterpret_cast<const uint8_t*>(tag);
  const uint8_t* rear = start + tag->Size - kGuardSize;
  for (uint64_t i = 0; i < kGuardSize; ++i) {
    if (start[kTagSize + i] != kGuardByte || rear[i] != kGuardByte) return false;
  }
  return true;
}

// Corruption is not recoverable: the message is in the log, the process ends
// at once with an access fault and without clean-up.
[[noreturn]] inline void Heap_Stop() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
  __builtin_trap();
}
