// kernel32 memory, clocks, system information and the current directory.
#include "kernel32/Kernel32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace kernel32;

// Checks memory, clocks and system information against what the Linux host itself reports. The
// VirtualAlloc tests take a region, write to it, release it by its base address and, in two cases,
// ask again to see that nothing of the old contents shows. Page size, processor count and working
// directory are read through sysconf and getcwd, so the expected values follow the machine. The
// clock checks set lower bounds only, so a slow machine does not fail them.
TEST(Kernel32Memory, VirtualAllocQueryFree) {
  void* block = VirtualAlloc(nullptr, 100000, MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 100000);

  MEMORY_BASIC_INFORMATION info{};
  // An address inside the block must still lead to its base. The size is checked by a second query
  // at the base, because a region is measured from the page that was asked about.
  ASSERT_EQ(VirtualQuery(static_cast<char*>(block) + 5000, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.AllocationBase, block);
  EXPECT_EQ(info.State, MEM_COMMIT);
  SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 104095 / 4096 is 25, which gives 102400.
  SIZE_T whole = (100000 + page - 1) / page * page;
  ASSERT_EQ(VirtualQuery(block, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.RegionSize, whole);

  // The refused call must leave the block in place, since the next line releases it successfully.
  EXPECT_FALSE(VirtualFree(block, 100, MEM_RELEASE)) << "release takes size 0";
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE)) << "already released";
}

TEST(Kernel32Memory, ReserveThenCommit) {
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  // Commits one piece inside the reservation. The offset is a multiple of a 4096-byte page, so the
  // address comes back unrounded.
  char* pages = static_cast<char*>(VirtualAlloc(base + 8192, 4096, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(pages, base + 8192);
  pages[0] = 1;
  pages[4095] = 2;
  EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

// Released regions may be handed out again; whatever the previous owner wrote,
// a new commit reads as zero, is writable throughout and is exactly as large
// as asked.
TEST(Kernel32Memory, RecommittedMemoryIsZeroAndWholeAfterRelease) {
  const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  const SIZE_T big = 64 * page;
  for (int round = 0; round < 3; ++round) {
    auto* first = static_cast<unsigned char*>(VirtualAlloc(nullptr, big, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(first, nullptr);
    // The odd step moves the write to a different offset in each page it touches; with 4096-byte
    // pages it is 12305 bytes. The last byte is written separately, as the steps do not land on
    // it.
    for (SIZE_T at = 0; at < big; at += 3 * page + 17) first[at] = 0xA5;
    first[big - 1] = 0x5A;
    if (round == 2) {
      // Decommitted pages must never come back inaccessible.
      ASSERT_TRUE(VirtualFree(first + 4 * page, 2 * page, MEM_DECOMMIT));
    }
    ASSERT_TRUE(VirtualFree(first, 0, MEM_RELEASE));

    // Ten pages fewer than before, so a reused region that kept its old size would show in
    // RegionSize.
    const SIZE_T smaller = big - 10 * page;
    auto* second = static_cast<unsigned char*>(VirtualAlloc(nullptr, smaller, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(second, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(second, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.RegionSize, smaller);
    SIZE_T nonZero = 0;
    // Counts the bytes that are not zero, so a failure gives one message and not one for each
    // byte.
    for (SIZE_T at = 0; at < smaller; ++at) nonZero += second[at] != 0;
    EXPECT_EQ(nonZero, 0u) << "round " << round;
    std::memset(second, 0x11, smaller);
    ASSERT_TRUE(VirtualFree(second, 0, MEM_RELEASE));
  }
}

// A region whose pages were mostly read or written as zero, with a few
// written pages among them: on reuse every byte reads zero, and pages written
// anew keep what is written, in the zero stretches as in the written pages.
TEST(Kernel32Memory, RecommittedMemoryAfterZeroPagesIsZeroAndWritable) {
  const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  const SIZE_T big = 96 * page;
  for (int round = 0; round < 3; ++round) {
    auto* first = static_cast<unsigned char*>(VirtualAlloc(nullptr, big, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(first, nullptr);
    // Volatile keeps the compiler from dropping the reads that touch the odd pages.
    volatile unsigned char sink = 0;
    for (SIZE_T at = 0; at < big; at += page) {
      // Picks pages 7, 47 and 87 of the 96.
      if (at / page % 40 == 7) {
        first[at + page / 2] = 0xC3;  // a written page between long zero stretches
      } else if (at / page % 2 == 0) {
        first[at] = 0;  // written, still zero
      } else {
        sink = sink + first[at];  // only read
      }
    }
    ASSERT_TRUE(VirtualFree(first, 0, MEM_RELEASE));

    auto* second = static_cast<unsigned char*>(VirtualAlloc(nullptr, big, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(second, nullptr);
    SIZE_T nonZero = 0;
    for (SIZE_T at = 0; at < big; ++at) nonZero += second[at] != 0;
    EXPECT_EQ(nonZero, 0u) << "round " << round;
    // The step is two and a half pages plus 3 bytes, so it lands on pages 0, 2, 5, 7 and so on,
    // both zero and written ones. The values run from 1 to at most 96: a lost write would read as
    // 0 and be noticed.
    for (SIZE_T at = 0; at < big; at += 5 * page / 2 + 3) second[at] = static_cast<unsigned char>(at / page + 1);
    SIZE_T wrong = 0;
    // Reads back only after all the writes, so a page that shares memory with another shows the
    // wrong value.
    for (SIZE_T at = 0; at < big; at += 5 * page / 2 + 3) wrong += second[at] != static_cast<unsigned char>(at / page + 1);
    EXPECT_EQ(wrong, 0u) << "round " << round;
    ASSERT_TRUE(VirtualFree(second, 0, MEM_RELEASE));
  }
}

TEST(Kernel32Memory, GlobalBlocksKnowTheirSize) {
  // GHND asks for a movable, zeroed block, so it has to be locked to get an address. The size
  // reported is the 37 asked for, not a rounded one.
  HGLOBAL block = GlobalAlloc(GHND, 37);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 37u);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  for (int i = 0; i < 37; ++i) EXPECT_EQ(bytes[i], 0);
  GlobalUnlock(block);
  // GlobalFree returns null on success and the handle on failure.
  EXPECT_EQ(GlobalFree(block), nullptr);

  void* heapBlock = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64);
  ASSERT_NE(heapBlock, nullptr);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, heapBlock));
}

TEST(Kernel32System, ClocksAdvance) {
  LARGE_INTEGER frequency{}, first{}, second{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_GT(frequency.QuadPart, 0);
  QueryPerformanceCounter(&first);
  Sleep(2);
  QueryPerformanceCounter(&second);
  // Frequency / 1000 * 2 is the number of ticks in 2 ms: at 10,000,000 ticks per second, 20,000.
  EXPECT_GE(second.QuadPart - first.QuadPart, frequency.QuadPart / 1000 * 2);
  DWORD tick = GetTickCount();
  Sleep(11);
  // The unsigned difference stays right when the tick count wraps to 0. Asking for 10 after a
  // sleep of 11 leaves room for the millisecond rounding.
  EXPECT_GE(GetTickCount() - tick, 10u);
}

TEST(Kernel32System, SystemInfoCountsTheRealProcessors) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
}

TEST(Kernel32System, CurrentDirectoryIsOnDriveZ) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::u16string expected = u"Z:";
  // The cast through unsigned char keeps bytes above 0x7F from being sign-extended.
  for (const char* p = cwd; *p; ++p) expected.push_back(*p == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(*p)));
  // Leaves "Z:\" alone, because the root is the one folder that keeps its backslash.
  if (expected.size() > 3 && expected.back() == u'\\') expected.pop_back();

  WCHAR buffer[4096];
  DWORD length = GetCurrentDirectoryW(4096, buffer);
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(std::u16string(buffer, length), expected);
  // Too small: the size needed, terminator included, and nothing written.
  buffer[0] = 0xFFFF;
  // Two units cannot hold even "Z:\" and its terminator.
  EXPECT_EQ(GetCurrentDirectoryW(2, buffer), expected.size() + 1);
  EXPECT_EQ(buffer[0], 0xFFFF);
}

}  // namespace
