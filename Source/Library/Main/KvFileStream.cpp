// Korvan: streams over blocks of memory. The stream reads the caller's block
// in place; only its small record comes from the tracked allocator. Reads
// deliver whole elements, exactly as a file stream does, so a loader reads a
// file the same way whether it came from disk or from memory.
#include <cstring>

#include "KvFile.h"
#include "KvFileInternal.h"
#include "KvMemory.h"

static const StreamOperations MemoryStreamOps = {
    MemoryStream_Tell, MemoryStream_Seek, MemoryStream_Read, MemoryStream_Eof, MemoryStream_IsIdle, MemoryStream_Close,
};

const StreamOperations* GetMemoryStreamOps() { return &MemoryStreamOps; }

static MemoryStreamData* AsMemoryStream(uint64_t stream) { return (MemoryStreamData*)(uintptr_t)stream; }

MemoryStreamData* MemoryStream_Open(const void* block, int64_t size) {
  MemoryStreamData* s = (MemoryStreamData*)KV_ALLOC(sizeof(MemoryStreamData));
  if (!s) return nullptr;
  s->block = block;
  s->size = size < 0 ? 0 : size;
  s->position = 0;
  s->endFlag = 0;
  return s;
}

int64_t MemoryStream_Tell(uint64_t stream) {
  MemoryStreamData* s = AsMemoryStream(stream);
  return s ? s->position : -1;
}

int File_SeekTarget(int64_t position, int64_t size, int64_t offset, int origin, int64_t* target) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position; break;
    case 2: base = size; break;
    default: return -1;
  }
  if (__builtin_add_overflow(base, offset, target)) *target = offset < 0 ? 0 : size;
  if (*target < 0) *target = 0;
  if (*target > size) *target = size;
  return 0;
}

int MemoryStream_Seek(uint64_t stream, int64_t offset, int origin) {
  MemoryStreamData* s = AsMemoryStream(stream);
  if (!s) return -1;
  int64_t target;
  if (File_SeekTarget(s->position, s->size, offset, origin, &target) != 0) target = 0;  // an unknown origin: the start
  s->endFlag = 0;
  s->position = target;
  return 0;
}

uint64_t MemoryStream_Read(void* destination, uint64_t elementSize, uint64_t count, uint64_t stream) {
  MemoryStreamData* s = AsMemoryStream(stream);
  if (!s || elementSize == 0) return 0;
  if (s->position == s->size) {
    s->endFlag = 1;
    return 0;
  }
  const uint64_t remaining = (uint64_t)(s->size - s->position);
  if (count > remaining / elementSize) count = remaining / elementSize;
  if (count == 0) {  // less than one element left: it stays unread
    s->endFlag = 1;
    return 0;
  }
  std::memcpy(destination, (const uint8_t*)s->block + s->position, elementSize * count);
  s->position += (int64_t)(elementSize * count);
  s->endFlag = 0;
  return count;
}

int MemoryStream_Eof(uint64_t stream) {
  MemoryStreamData* s = AsMemoryStream(stream);
  return s ? s->endFlag : 1;
}

int MemoryStream_IsIdle(uint64_t) { return 1; }

int MemoryStream_Close(uint64_t stream) {
  KV_FREE(AsMemoryStream(stream));
  return 0;
}
