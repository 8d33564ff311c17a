// Filling and releasing the run-time Win32 table.
#include "KvWinAPI.h"
#include "shcore/Shcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each group list applies the macro it is given to its entries, so every entry adds 1 to the
// leading 0 and the total is known at compile time.
#define KV_COUNT_ENTRY(ret, name, params) +1
constexpr int kGroupEntries =
    0 KV_WINAPI_WS2_32(KV_COUNT_ENTRY) KV_WINAPI_IMM32(KV_COUNT_ENTRY) KV_WINAPI_WINMM(KV_COUNT_ENTRY)
        KV_WINAPI_KERNEL32(KV_COUNT_ENTRY) KV_WINAPI_OLE32(KV_COUNT_ENTRY) KV_WINAPI_OLEAUT32(KV_COUNT_ENTRY)
            KV_WINAPI_COMCTL32(KV_COUNT_ENTRY) KV_WINAPI_USER32(KV_COUNT_ENTRY) KV_WINAPI_GDI32(KV_COUNT_ENTRY)
                KV_WINAPI_ADVAPI32(KV_COUNT_ENTRY) KV_WINAPI_SHELL32(KV_COUNT_ENTRY) KV_WINAPI_NTDLL(KV_COUNT_ENTRY)
                    KV_WINAPI_MFPLAT(KV_COUNT_ENTRY) KV_WINAPI_MFREADWRITE(KV_COUNT_ENTRY)
                        KV_WINAPI_PROPSYS(KV_COUNT_ENTRY) KV_WINAPI_USP10(KV_COUNT_ENTRY)
                            KV_WINAPI_SHCORE(KV_COUNT_ENTRY) KV_WINAPI_OLE32_EXTRA(KV_COUNT_ENTRY)
                                KV_WINAPI_DWMAPI(KV_COUNT_ENTRY);
#undef KV_COUNT_ENTRY

// The record holds two flags, 21 module handles (19 loaded groups and the two
// shader compilers) and 368 + 2 function entries.
static_assert(kGroupEntries == 368, "the 19 loaded groups hold 368 entries");
// Eight bytes of flags and 391 pointers of eight bytes give 8 + 3128 = 3136 bytes, which holds
// only for 64-bit pointers. Adding an entry to a list means changing these counts too.
static_assert(sizeof(WinApiTable) == 8 + (21 + 370) * 8);
static_assert(offsetof(WinApiTable, Ws2_32Module) == 8);
static_assert(offsetof(WinApiTable, Ole32ExtraModule) > offsetof(WinApiTable, D3DCompile));

// Scans byte by byte, so a single module handle or function left behind is enough to return false.
// The tests check Loaded on its own because the flags are skipped here.
bool TableIsEmpty() {
  const char* bytes = reinterpret_cast<const char*>(&WinApi) + 8;  // past the two flags
  for (size_t i = 0; i < sizeof(WinApiTable) - 8; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The table is shared by the whole process. Releasing it before each test gives an empty start,
// and releasing it afterwards keeps planted entries, such as the stub further down, from reaching
// other tests.
class WinApiTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseWin32Functions(); }
  void TearDown() override { ReleaseWin32Functions(); }
};

TEST_F(WinApiTableTest, FirstUseFillsAndRequestsDpiOnce) {
  ASSERT_EQ(WinApi.Loaded, 0);
  ASSERT_TRUE(TableIsEmpty());
  // The counter runs on across releases, so the tests compare it with an earlier reading instead
  // of a fixed number.
  int requests = shcore::Shcore_DpiRequestCount();

  EnsureWinApiTable();
  EXPECT_EQ(WinApi.Loaded, 1);
  EXPECT_EQ(WinApi.WideApiUsable, 1);
  EXPECT_EQ(shcore::Shcore_DpiRequestCount(), requests + 1);
  EXPECT_NE(WinApi.Kernel32Module, nullptr);
  EXPECT_NE(WinApi.CreateThread, nullptr);
  EXPECT_NE(WinApi.timeGetTime, nullptr);
  EXPECT_EQ(WinApi.D3DX9Module, nullptr) << "the shader compilers are loaded on request only";

  void* createThread = reinterpret_cast<void*>(WinApi.CreateThread);
  EnsureWinApiTable();
  EXPECT_EQ(LoadWin32Functions(), 0);
  EXPECT_EQ(shcore::Shcore_DpiRequestCount(), requests + 1) << "a second use does not ask again";
  EXPECT_EQ(reinterpret_cast<void*>(WinApi.CreateThread), createThread);
}

TEST_F(WinApiTableTest, ConcurrentFirstUseSeesAWholeTable) {
  for (int round = 0; round < 20; ++round) {
    // Emptying the table again at the start of each round makes the eight threads compete for a
    // real first fill 20 times, not just once.
    ReleaseWin32Functions();
    int requests = shcore::Shcore_DpiRequestCount();
    std::atomic<int> incomplete{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&incomplete] {
        EnsureWinApiTable();
        // The three functions come from different DLLs: kernel32, winmm and shcore. A thread let
        // through in the middle of the fill would probably find at least one of them still null.
        if (WinApi.MultiByteToWideChar == nullptr || WinApi.timeGetTime == nullptr ||
            WinApi.SetProcessDpiAwareness == nullptr)
          incomplete.fetch_add(1);
      });
    }
    // All threads must be done before the counters are read and before the next round releases the
    // table under them.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(incomplete.load(), 0) << "a thread went on before the table was whole";
    EXPECT_EQ(shcore::Shcore_DpiRequestCount(), requests + 1) << "one fill, one request";
  }
}

TEST_F(WinApiTableTest, ReleaseClearsEverythingAndTheNextUseRefills) {
  EnsureWinApiTable();
  // Read after the first fill, so the one extra request expected at the end belongs to the refill
  // alone.
  int requests = shcore::Shcore_DpiRequestCount();
  EXPECT_EQ(ReleaseWin32Functions(), 0);
  EXPECT_EQ(WinApi.Loaded, 0);
  EXPECT_TRUE(TableIsEmpty());
  EXPECT_EQ(ReleaseWin32Functions(), 0) << "releasing an empty table does nothing";

  EnsureWinApiTable();
  EXPECT_EQ(WinApi.Loaded, 1);
  EXPECT_NE(WinApi.GetCurrentThreadId, nullptr);
  EXPECT_EQ(shcore::Shcore_DpiRequestCount(), requests + 1);
}

TEST_F(WinApiTableTest, AbsentFunctionsStayNullBesidePresentOnes) {
  LoadWin32Functions();
  // Present DLL, function not provided yet: the entry is null and users test it.
  EXPECT_NE(WinApi.User32Module, nullptr);
  EXPECT_EQ(WinApi.MessageBoxW, nullptr);
  EXPECT_NE(WinApi.CreateWindowExW, nullptr);
  // Both this function and SetProcessDpiAwareness belong to shcore, so one missing entry does not
  // stop the rest of its group from being filled.
  EXPECT_EQ(WinApi.GetDpiForMonitor, nullptr);
  EXPECT_NE(WinApi.SetProcessDpiAwareness, nullptr);
}

// A wide GetCurrentDirectoryW that does nothing, as on a system whose wide
// functions are stubs.
DWORD WINAPI StubCurrentDirectory(DWORD, LPWSTR) { return 0; }

TEST_F(WinApiTableTest, LoadedGroupsAreKeptAndTheWideTestReadsTheBuffer) {
  // A group whose module handle is already set is neither loaded nor looked up.
  WinApi.Kernel32Module = LoadLibraryA("kernel32.dll");
  // Planted before the load so that the check for usable wide functions calls it. It returns 0 and
  // writes nothing to the buffer, which must give WideApiUsable 0.
  WinApi.GetCurrentDirectoryW = StubCurrentDirectory;
  LoadWin32Functions();
  EXPECT_EQ(WinApi.GetCurrentDirectoryW, &StubCurrentDirectory);
  // CreateThread is also a kernel32 function. It stays null because the handle set above made the
  // load skip that whole group.
  EXPECT_EQ(WinApi.CreateThread, nullptr);
  EXPECT_EQ(WinApi.WideApiUsable, 0);
  EXPECT_NE(WinApi.timeGetTime, nullptr) << "other groups are filled";
}

}  // namespace
