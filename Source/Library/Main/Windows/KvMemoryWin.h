// Korvan: the Windows layer of the memory module: the page callbacks through
// which the tracked allocator's heaps obtain regions, and the platform hooks.
#pragma once

#include "KvHeap.h"

// VirtualAlloc (commit, read-write) and VirtualQuery of a region of size
// bytes into block; 0, or -1 when either fails.
int Heap_SysAlloc(int parameter, SysMemBlock* block, uint64_t size);
void* Heap_SysAddress(int parameter, SysMemBlock* block);
uint64_t Heap_SysSize(int parameter, SysMemBlock* block);
// Releases the region. 0.
int Heap_SysFree(int parameter, SysMemBlock* block);

// Platform hooks of the tracked allocator; each returns 0.
int Memory_PlatformDump();
int Memory_PlatformCheck();
int Memory_PlatformInit();
int Memory_PlatformTick();
int Memory_PlatformTerminate();
