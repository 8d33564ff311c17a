// Korvan: the tracked allocator. Every block the library uses comes from here,
// tagged with the caller's source file and line; small blocks (up to 64 KiB)
// and large blocks are served by two library heaps under one lock.
#pragma once

#include <cstddef>
#include <cstdint>

void* TrackedAlloc(uint64_t size, const char* file, int line);
void* TrackedAllocAligned(uint64_t size, uint64_t alignment, const char* file, int line);
void* TrackedAllocEx(uint64_t size, uint64_t alignment, const char* file, int line, int hidden);
void* TrackedCalloc(uint64_t size, const char* file, int line);
void* TrackedCallocAligned(uint64_t size, uint64_t alignment, const char* file, int line);
void* TrackedRealloc(void* block, uint64_t size, const char* file, int line);
void* TrackedReallocAligned(void* block, uint64_t size, uint64_t alignment, const char* file, int line);
void* TrackedReallocEx(void* block, uint64_t size, uint64_t alignment, const char* file, int line);
int TrackedFree(void* block);

int GetLiveBlockCount();
int64_t GetLiveBlockBytes();

// The caller's file and line, for every allocation site.
#define KV_ALLOC(size) TrackedAlloc((size), __FILE__, __LINE__)
#define KV_CALLOC(size) TrackedCalloc((size), __FILE__, __LINE__)
#define KV_REALLOC(block, size) TrackedRealloc((block), (size), __FILE__, __LINE__)
#define KV_FREE(block) TrackedFree(block)
