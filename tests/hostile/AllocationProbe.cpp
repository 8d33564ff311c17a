// operator new replaced for the hostile-input tests: it records the largest
// request made while a probe runs, then takes the block from malloc.
#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "KvMemoryTestHooks.h"

namespace {

// Constant-initialized, so it is already valid when static constructors elsewhere in the program
// call operator new. It is shared by all threads, so a probe also counts what other threads
// request meanwhile.
std::atomic<size_t> g_largestNew{0};

// Notes the size before trying malloc, so a huge request that fails still counts.
void* Allocate(size_t size) {
  size_t seen = g_largestNew.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has recorded one at least as large.
  while (size > seen && !g_largestNew.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would be mistaken for exhaustion here, so an empty request
  // takes one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  size_t seen = g_largestNew.load(std::memory_order_relaxed);
  while (size > seen && !g_largestNew.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  const size_t align = static_cast<size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment: 20 bytes at 16 become 32, and 0 becomes 16.
  // The maximum above keeps the unrounded size.
  const size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  if (void* block = std::aligned_alloc(align, rounded)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
// The nothrow forms must report failure as null, so the bad_alloc from the shared helper stops
// here.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
// Blocks from malloc and aligned_alloc both go back through free, so every delete form can ignore
// size and alignment.
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }

namespace hostile {

int64_t LargestAllocation(const std::function<void()>& code) {
  // The result is dropped: only requests made from here on should count.
  Memory_TakeLargestRequest();
  g_largestNew.store(0);
  code();
  const int64_t tracked = Memory_TakeLargestRequest();
  const int64_t fromNew = static_cast<int64_t>(g_largestNew.exchange(0));
  // The larger of the two, not their sum: 4096 tracked and 1000 from new give 4096.
  return tracked > fromNew ? tracked : fromNew;
}

}  // namespace hostile
