// Korvan: the ring buffer, a growable byte queue. Bytes are appended at the
// write position and taken from the read position, both wrapping at the end
// of the storage. It takes no lock: its owner serialises access.
#pragma once

#include <cstdint>

struct RingBuffer {
  uint8_t* Data;  // tracked storage owned by the record; null until the first growth
  int ReadPosition;
  int WritePosition;
  int Stored;
  int Size;
};

// Clears the record, without storage. 0.
int RingBuffer_Setup(RingBuffer* ring);
// Frees the storage and clears the record. 0.
int RingBuffer_Release(RingBuffer* ring);
// Appends count bytes. 0, or -1 (nothing appended, stored bytes kept) when the
// storage cannot grow or the count is negative.
int RingBuffer_Put(RingBuffer* ring, const void* source, int count);
// Copies count bytes, oldest first, and removes them unless peek is set. 0, or
// -1 (nothing changed) when fewer than count bytes are stored.
int RingBuffer_Take(RingBuffer* ring, void* destination, int count, int peek);
// Makes room for count more bytes; growth gives count + stored * 3 / 2 + 1000
// bytes, or INT_MAX where that passes what an int counts. 0, or -1 (stored
// bytes kept) when the storage cannot grow, also when stored + count passes
// INT_MAX.
int RingBuffer_Reserve(RingBuffer* ring, int count);
// The same, but where count + stored * 3 / 2 + 1000 passes INT_MAX the
// storage grows to largest instead (at least stored + count): for a user that
// knows how many bytes are still to come.
int RingBuffer_ReserveUpTo(RingBuffer* ring, int count, int largest);
int RingBuffer_StoredBytes(const RingBuffer* ring);
int RingBuffer_FreeBytes(const RingBuffer* ring);
