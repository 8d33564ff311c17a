// Korvan: the Windows layer of the memory module. Heap regions come from
// VirtualAlloc and go back with VirtualFree.
#include "KvMemoryWin.h"

#include "KvMemoryTestHooks.h"
#include "KvWinAPI.h"

#include <atomic>

namespace {

std::atomic<int> g_failSysAlloc;

}  // namespace

int Heap_SysAlloc(int, SysMemBlock* block, uint64_t size) {
  EnsureWinApiTable();
  // Fails before a region exists, so there is nothing to give back.
  if (g_failSysAlloc.load(std::memory_order_relaxed) != 0) return -1;
  void* address = WinApi.VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE);
  if (address == nullptr) return -1;
  MEMORY_BASIC_INFORMATION information{};
  if (WinApi.VirtualQuery(address, &information, sizeof information) == 0) {
    // The block isn't filled in yet, so the region would leak if it weren't released here.
    // MEM_RELEASE requires a size of 0.
    WinApi.VirtualFree(address, 0, MEM_RELEASE);
    return -1;
  }
  block->Address = reinterpret_cast<uint64_t>(address);
  // Keeps the size in whole pages, which can exceed the request: 5000 bytes become 8192 with 4 KB
  // pages.
  block->Size = information.RegionSize;
  return 0;
}

void* Heap_SysAddress(int, SysMemBlock* block) { return reinterpret_cast<void*>(block->Address); }

uint64_t Heap_SysSize(int, SysMemBlock* block) { return block->Size; }

int Heap_SysFree(int, SysMemBlock* block) {
  EnsureWinApiTable();
  WinApi.VirtualFree(reinterpret_cast<void*>(block->Address), 0, MEM_RELEASE);
  return 0;
}

int Memory_PlatformDump() { return 0; }

int Memory_PlatformCheck() { return 0; }

int Memory_PlatformInit() { return 0; }

int Memory_PlatformTick() { return 0; }

int Memory_PlatformTerminate() { return 0; }

// Hands back the previous setting, so a caller can restore it.
int Memory_SetSysAllocFailure(int fail) { return g_failSysAlloc.exchange(fail); }
