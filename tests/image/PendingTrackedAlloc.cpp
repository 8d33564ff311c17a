// Test-only stand-in for the tracked allocator until the library's own lands;
// delete this file once KvMemory.cpp is on main.
#include <cstdlib>

#include "KvMemory.h"

static int LiveBlocks = 0;

void* TrackedAlloc(uint64_t size, const char*, int) {
  void* p = std::malloc(size ? size : 1);
  if (p) LiveBlocks++;
  return p;
}

int TrackedFree(void* block) {
  if (block) {
    LiveBlocks--;
    std::free(block);
  }
  return 0;
}

int GetLiveBlockCount() { return LiveBlocks; }
