// Korvan: the ring buffer. Storage comes from the tracked allocator.
#include "KvRingBuffer.h"

#include "KvLog.h"
#include "KvMemory.h"

#include <climits>
#include <cstring>

namespace {

// The ring buffer's failure messages, with the size concerned.
void RingBuffer_WriteLog(const char16_t* format, int size) { LogPrintfUtf16(format, size); }

// A position equal to the size stands for 0.
void RingBuffer_WrapPositions(RingBuffer* ring) {
  if (ring->ReadPosition == ring->Size) ring->ReadPosition = 0;
  if (ring->WritePosition == ring->Size) ring->WritePosition = 0;
}

}  // namespace

int RingBuffer_Setup(RingBuffer* ring) {
  std::memset(ring, 0, sizeof *ring);
  return 0;
}

int RingBuffer_Release(RingBuffer* ring) {
  if (ring->Data != nullptr) KV_FREE(ring->Data);
  std::memset(ring, 0, sizeof *ring);
  return 0;
}

int RingBuffer_ReserveUpTo(RingBuffer* ring, int count, int largest) {
  if (count < 0) return -1;
  RingBuffer_WrapPositions(ring);
  if (ring->Size - ring->Stored >= count) return 0;
  const int64_t needed = static_cast<int64_t>(ring->Stored) + count;
  if (needed > INT_MAX) {
    // No storage an int can count holds the stored bytes and the new ones.
    RingBuffer_WriteLog(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", INT_MAX);
    return -1;
  }
  int64_t newSize = static_cast<int64_t>(count) + static_cast<int64_t>(ring->Stored) * 3 / 2 + 1000;
  if (newSize > INT_MAX) {
    // Half again of what is stored passes what an int can count, though the
    // bytes themselves fit: the storage takes the caller's largest size
    // instead (never less than the bytes need).
    newSize = largest > needed ? largest : needed;
  }
  auto* data = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(newSize)));
  if (data == nullptr) {
    // The stored bytes stay where they are; only the growth failed.
    RingBuffer_WriteLog(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", static_cast<int>(newSize));
    return -1;
  }
  if (ring->Stored > 0) {
    if (static_cast<int64_t>(ring->ReadPosition) + ring->Stored > ring->Size) {
      int first = ring->Size - ring->ReadPosition;
      std::memcpy(data, ring->Data + ring->ReadPosition, static_cast<size_t>(first));
      std::memcpy(data + first, ring->Data, static_cast<size_t>(ring->Stored - first));
    } else {
      std::memcpy(data, ring->Data + ring->ReadPosition, static_cast<size_t>(ring->Stored));
    }
  }
  if (ring->Data != nullptr) KV_FREE(ring->Data);
  ring->Data = data;
  ring->Size = static_cast<int>(newSize);
  ring->WritePosition = ring->Stored;
  ring->ReadPosition = 0;
  return 0;
}

int RingBuffer_Reserve(RingBuffer* ring, int count) { return RingBuffer_ReserveUpTo(ring, count, INT_MAX); }

int RingBuffer_Put(RingBuffer* ring, const void* source, int count) {
  if (count < 0 || (count > 0 && source == nullptr)) return -1;
  RingBuffer_WrapPositions(ring);
  if (RingBuffer_Reserve(ring, count) != 0) {
    RingBuffer_WriteLog(u"リングバッファへのデータの追加に失敗しました(追加する長さ %d byte)", count);
    return -1;
  }
  if (count == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(source);
  if (static_cast<int64_t>(ring->WritePosition) + count > ring->Size) {
    int first = ring->Size - ring->WritePosition;
    std::memcpy(ring->Data + ring->WritePosition, bytes, static_cast<size_t>(first));
    std::memcpy(ring->Data, bytes + first, static_cast<size_t>(count - first));
    ring->WritePosition = count - first;
  } else {
    std::memcpy(ring->Data + ring->WritePosition, bytes, static_cast<size_t>(count));
    ring->WritePosition += count;
  }
  ring->Stored += count;
  return 0;
}

int RingBuffer_Take(RingBuffer* ring, void* destination, int count, int peek) {
  if (count < 0 || ring->Stored < count || (count > 0 && destination == nullptr)) return -1;
  RingBuffer_WrapPositions(ring);
  if (count == 0) return 0;
  auto* bytes = static_cast<uint8_t*>(destination);
  if (static_cast<int64_t>(ring->ReadPosition) + count > ring->Size) {
    int first = ring->Size - ring->ReadPosition;
    std::memcpy(bytes, ring->Data + ring->ReadPosition, static_cast<size_t>(first));
    std::memcpy(bytes + first, ring->Data, static_cast<size_t>(count - first));
    if (!peek) ring->ReadPosition = count - first;
  } else {
    std::memcpy(bytes, ring->Data + ring->ReadPosition, static_cast<size_t>(count));
    if (!peek) ring->ReadPosition += count;
  }
  if (!peek) ring->Stored -= count;
  return 0;
}

int RingBuffer_StoredBytes(const RingBuffer* ring) { return ring->Stored; }

int RingBuffer_FreeBytes(const RingBuffer* ring) { return ring->Size - ring->Stored; }
