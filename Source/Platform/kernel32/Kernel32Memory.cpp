// Korvan platform layer: kernel32 virtual memory, process heap and global
// memory. VirtualAlloc regions are mmap'ed and remembered so that VirtualQuery
// and VirtualFree can answer for them.
#include "kernel32/Kernel32.h"

#include <sys/mman.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace kernel32 {
namespace {

struct Region {
  SIZE_T Size;        // whole reservation, page-rounded
  DWORD Protect;      // protection given at allocation
  bool Committed;     // committed as a whole at allocation
  bool Whole;         // still committed read-write throughout (may be kept after release)
};

std::mutex g_regionLock;
std::map<uintptr_t, Region>& Memory_Regions() {
  static std::map<uintptr_t, Region> regions;
  return regions;
}

SIZE_T Memory_PageSize() {
  static const SIZE_T size = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  return size;
}

SIZE_T Memory_RoundUp(SIZE_T size) {
  SIZE_T page = Memory_PageSize();
  return (size + page - 1) / page * page;
}

int Memory_PosixProtect(DWORD protect) {
  switch (protect) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return PROT_READ | PROT_WRITE;
  }
}

// Released read-write regions are kept mapped for a while and handed to the
// next commit they cover. A heap that gives an emptied region back and asks
// for one again a moment later then reuses pages that are already present,
// instead of taking a page fault on every page it touches anew. A reused
// region reads as zero like a new one: only the pages that are resident and
// not already zero are cleared. A model load frees a dozen large blocks at
// once (face buffers, temporary vertex blocks, bit tables): one of 100,000
// triangles gives back more than 100 MiB, which its next load asks for again.
struct ReleasedRegion {
  uintptr_t Address;
  SIZE_T Size;
};
constexpr SIZE_T kReleasedLimit = 256u << 20;  // bytes kept mapped in all
constexpr size_t kReleasedCount = 16;
ReleasedRegion g_released[kReleasedCount];
size_t g_releasedCount;
SIZE_T g_releasedBytes;

// Whether the 64 bytes at p (16-byte aligned) are all zero.
inline bool Memory_BlockIsZero(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_load_si128(v), _mm_load_si128(v + 1)),
                                   _mm_or_si128(_mm_load_si128(v + 2), _mm_load_si128(v + 3)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t words[8];
  std::memcpy(words, p, sizeof words);
  return (words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7]) == 0;
#endif
}

// Gives back runs of at least this many resident pages found all zero.
constexpr size_t kZeroRunPages = 16;

void Memory_ClearTouchedPages(uintptr_t address, SIZE_T size) {
  SIZE_T page = Memory_PageSize();
  size_t pages = size / page;
  unsigned char residency[4096];
  // Resident pages that were found zero: kept, they would be read through
  // again on every reuse of the region. Long runs of them are given back to
  // the system instead (they read as zero and are faulted in afresh when
  // written); the pages the region's user writes stay resident.
  unsigned char* zeroRun = nullptr;
  size_t zeroRunPages = 0;
  auto endZeroRun = [&]() {
    if (zeroRunPages >= kZeroRunPages) madvise(zeroRun, zeroRunPages * page, MADV_DONTNEED);
    zeroRunPages = 0;
  };
  for (size_t first = 0; first < pages; first += sizeof residency) {
    size_t count = pages - first < sizeof residency ? pages - first : sizeof residency;
    auto* at = reinterpret_cast<unsigned char*>(address + first * page);
    if (mincore(at, count * page, residency) != 0) {
      endZeroRun();
      std::memset(at, 0, count * page);
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      if ((residency[i] & 1) == 0) {
        endZeroRun();
        continue;
      }
      // Read 64 bytes at a time, cleared from the first block that is not zero.
      unsigned char* bytes = at + i * page;
      bool zero = true;
      for (size_t b = 0; b < page; b += 64) {
        if (!Memory_BlockIsZero(bytes + b)) {
          std::memset(bytes + b, 0, page - b);
          zero = false;
          break;
        }
      }
      if (!zero) {
        endZeroRun();
      } else if (zeroRunPages++ == 0) {
        zeroRun = bytes;
      }
    }
  }
  endZeroRun();
}

// A kept region of at least `size` bytes, cut to that size, or null.
void* Memory_TakeReleased(SIZE_T size) {
  size_t best = kReleasedCount;
  for (size_t i = 0; i < g_releasedCount; ++i) {
    if (g_released[i].Size >= size && (best == kReleasedCount || g_released[i].Size < g_released[best].Size)) best = i;
  }
  if (best == kReleasedCount) return nullptr;
  ReleasedRegion region = g_released[best];
  g_released[best] = g_released[--g_releasedCount];
  g_releasedBytes -= region.Size;
  if (region.Size > size) munmap(reinterpret_cast<void*>(region.Address + size), region.Size - size);
  Memory_ClearTouchedPages(region.Address, size);
  return reinterpret_cast<void*>(region.Address);
}

// Keeps a released region mapped when it fits the limits; false when the
// caller must unmap it.
bool Memory_KeepReleased(uintptr_t address, SIZE_T size) {
  if (size > kReleasedLimit) return false;
  while (g_releasedCount > 0 && (g_releasedCount == kReleasedCount || g_releasedBytes + size > kReleasedLimit)) {
    ReleasedRegion oldest = g_released[0];
    munmap(reinterpret_cast<void*>(oldest.Address), oldest.Size);
    g_releasedBytes -= oldest.Size;
    for (size_t i = 1; i < g_releasedCount; ++i) g_released[i - 1] = g_released[i];
    --g_releasedCount;
  }
  g_released[g_releasedCount++] = ReleasedRegion{address, size};
  g_releasedBytes += size;
  return true;
}

// Global memory blocks carry their size in a header ahead of the data.
struct GlobalHeader {
  SIZE_T Size;
  SIZE_T Magic;
};
constexpr SIZE_T kGlobalMagic = 0x474C4F42u;

GlobalHeader* Memory_GlobalHeader(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  auto* header = reinterpret_cast<GlobalHeader*>(memory) - 1;
  return header->Magic == kGlobalMagic ? header : nullptr;
}

int g_processHeap;  // its address is the process heap's handle

}  // namespace

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (size == 0) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_regionLock);
  auto& regions = Memory_Regions();
  if (address != nullptr) {
    // Committing pages of an existing reservation.
    auto it = regions.upper_bound(reinterpret_cast<uintptr_t>(address));
    if (it == regions.begin()) {
      Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    --it;
    uintptr_t start = reinterpret_cast<uintptr_t>(address) / Memory_PageSize() * Memory_PageSize();
    uintptr_t end = reinterpret_cast<uintptr_t>(address) + size;
    if (end > it->first + it->second.Size || (allocationType & MEM_COMMIT) == 0) {
      Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(start), Memory_RoundUp(end - start), Memory_PosixProtect(protect)) != 0) {
      Kernel32_SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return reinterpret_cast<LPVOID>(start);
  }
  if ((allocationType & (MEM_COMMIT | MEM_RESERVE)) == 0) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T rounded = Memory_RoundUp(size);
  bool commit = (allocationType & MEM_COMMIT) != 0;
  void* block = commit && protect == PAGE_READWRITE ? Memory_TakeReleased(rounded) : nullptr;
  if (block == nullptr) {
    block = mmap(nullptr, rounded, commit ? Memory_PosixProtect(protect) : PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | (commit ? 0 : MAP_NORESERVE), -1, 0);
  }
  if (block == MAP_FAILED) {
    Kernel32_SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  regions[reinterpret_cast<uintptr_t>(block)] = Region{rounded, protect, commit, commit && protect == PAGE_READWRITE};
  return block;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  std::lock_guard<std::mutex> guard(g_regionLock);
  auto& regions = Memory_Regions();
  if (freeType == MEM_RELEASE) {
    auto it = regions.find(reinterpret_cast<uintptr_t>(address));
    if (it == regions.end() || size != 0) {
      Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    const Region& region = it->second;
    bool keep = region.Whole && Memory_KeepReleased(reinterpret_cast<uintptr_t>(address), region.Size);
    if (!keep) munmap(address, region.Size);
    regions.erase(it);
    return TRUE;
  }
  if (freeType == MEM_DECOMMIT) {
    auto it = regions.upper_bound(reinterpret_cast<uintptr_t>(address));
    if (it == regions.begin() || size == 0) {
      Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    --it;
    uintptr_t start = reinterpret_cast<uintptr_t>(address) / Memory_PageSize() * Memory_PageSize();
    SIZE_T length = Memory_RoundUp(reinterpret_cast<uintptr_t>(address) + size - start);
    if (start + length > it->first + it->second.Size) {
      Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Give the pages back and make them inaccessible, keeping the reservation.
    it->second.Whole = false;
    mmap(reinterpret_cast<void*>(start), length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    return TRUE;
  }
  Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  if (buffer == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    Kernel32_SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(g_regionLock);
  auto& regions = Memory_Regions();
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t page = at / Memory_PageSize() * Memory_PageSize();
  std::memset(buffer, 0, sizeof(*buffer));
  buffer->BaseAddress = reinterpret_cast<PVOID>(page);
  auto it = regions.upper_bound(at);
  if (it != regions.begin()) {
    --it;
    if (at < it->first + it->second.Size) {
      buffer->AllocationBase = reinterpret_cast<PVOID>(it->first);
      buffer->AllocationProtect = it->second.Protect;
      buffer->RegionSize = it->first + it->second.Size - page;
      buffer->State = it->second.Committed ? MEM_COMMIT : MEM_RESERVE;
      buffer->Protect = it->second.Committed ? it->second.Protect : 0;
      buffer->Type = MEM_PRIVATE;
      return sizeof(MEMORY_BASIC_INFORMATION);
    }
  }
  // Not one of ours: report a free page.
  buffer->RegionSize = Memory_PageSize();
  buffer->State = MEM_FREE;
  buffer->Protect = PAGE_NOACCESS;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

HANDLE WINAPI GetProcessHeap() { return &g_processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != &g_processHeap) return nullptr;
  void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (heap != &g_processHeap) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::free(memory);
  return TRUE;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto* header = static_cast<GlobalHeader*>(std::malloc(sizeof(GlobalHeader) + (bytes ? bytes : 1)));
  if (header == nullptr) {
    Kernel32_SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  header->Size = bytes;
  header->Magic = kGlobalMagic;
  if (flags & GMEM_ZEROINIT) std::memset(header + 1, 0, bytes);
  return header + 1;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  GlobalHeader* header = Memory_GlobalHeader(memory);
  if (header == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  header->Magic = 0;
  std::free(header);
  return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  if (Memory_GlobalHeader(memory) == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  if (Memory_GlobalHeader(memory) == nullptr) Kernel32_SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;  // the lock count is now zero (blocks never move)
}

SIZE_T WINAPI GlobalSize(HGLOBAL memory) {
  GlobalHeader* header = Memory_GlobalHeader(memory);
  return header ? header->Size : 0;
}

}  // namespace kernel32
