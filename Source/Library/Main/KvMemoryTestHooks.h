// Korvan: test hooks of the memory module. Only tests include this header.
#pragma once

#include <cstdint>

// Receives every text that the heaps and the tracked allocator send to the
// log (formats unformatted) in place of the log file. Returns the previous
// sink; null switches it off and sends the texts to the log again.
typedef void (*HeapLogSink)(const char16_t* text);
HeapLogSink Heap_SetLogSink(HeapLogSink sink);

// 1: the tracked allocator's page callback refuses every new region, as when
// the system has no memory left. Returns the previous setting.
int Memory_SetSysAllocFailure(int fail);

// The n-th allocation of the tracked allocator from now on (0: the next)
// fails as when memory runs out; the others are served. -1 switches the
// refusal off. Returns the previous count.
int Memory_FailAllocation(int n);

// The largest size asked of the tracked allocator (allocations and
// reallocations, served or not) since the previous call, which starts the
// count again.
int64_t Memory_TakeLargestRequest();

// The tracked allocator's small-block heap (0) or large-block heap (1).
struct HeapState;
HeapState* Memory_GetHeap(int large);

// Receives every filled rectangle of the heaps' allocation maps (corners and
// colour), while no drawing front end exists. Returns the previous hook.
typedef void (*HeapMapRectHook)(int x1, int y1, int x2, int y2, int red, int green, int blue);
HeapMapRectHook Heap_SetMapRectHook(HeapMapRectHook hook);
