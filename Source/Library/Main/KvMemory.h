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

// Writes the totals line (live bytes and blocks) to the log.
int LogAllocationTotals();
// Writes every live block to the log, then the totals line.
void DumpAllocations();
// Checks both heaps; a damaged heap stops the process, so the result is 0.
int CheckAllocations();
int CheckAllocationsNoLock();
// Switches; each returns the previous value. Trap size: negative traces every
// block, otherwise blocks of exactly that size.
int SetAllocHeapCheck(int check);
int SetAllocTraceAll(int trace);
int SetAllocTotalsLine(int totals);
int64_t SetAllocTrapSize(int64_t size);
// Draws both heaps' allocation maps into the rectangle. 0.
int DrawAllocationMap(int x, int y, int width, int height);
// Writes count bytes at address to the log, 16 a line, in hex and as text.
void DumpMemoryBytes(const void* address, int count);

// The allocator's lock, for the log writer. The allocator writes to the log
// while it holds this lock (traces, dumps), and the log allocates while it
// holds its own; the log therefore takes this lock first, so that the two are
// always taken in one order: allocator, then log.
void Memory_Lock(const char* file, int line);
void Memory_Unlock();

// Creates the two heaps; the first allocation runs it. 0.
int InitMemory();
// Hands the heaps the current time in seconds; the message pump calls it.
// 0, or -1 when the platform tick hook fails.
int TickMemory();
// Gives every region back to the system. 0.
int TerminateMemory();

// The caller's file and line, for every allocation site.
#define KV_ALLOC(size) TrackedAlloc((size), __FILE__, __LINE__)
#define KV_CALLOC(size) TrackedCalloc((size), __FILE__, __LINE__)
#define KV_REALLOC(block, size) TrackedRealloc((block), (size), __FILE__, __LINE__)
#define KV_FREE(block) TrackedFree(block)
