// Shader-compiler loaders (no compiler DLL exists on this platform) and
// CoCreateInstance from a load worker through the main thread.
#include <cstring>

#include "AsyncTestSupport.h"
#include "KvWinAPI.h"
#include "KvWinAPIShader.h"

namespace {

// Both name lists end in a null entry, so the count walks to it; 42 is the two lists together. The
// second round repeats the loads after a failed first one: each must again return 0 and leave its
// module and function pointers null.
TEST(ShaderCompilerTest, NoCompilerDllLeavesBothGroupsNull) {
  EnsureWinApiTable();
  int names = 0;
  for (const char* const* name = D3DX9CompilerDllNames; *name != nullptr; ++name) ++names;
  for (const char* const* name = D3DCompilerDllNames; *name != nullptr; ++name) ++names;
  EXPECT_EQ(names, 42);
  EXPECT_STREQ(D3DX9CompilerDllNames[0], "d3dx9_50.dll");
  EXPECT_STREQ(D3DCompilerDllNames[14], "D3DCompiler_33.dll");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(LoadD3DX9Compiler(), 0);
    EXPECT_EQ(LoadD3DCompiler(), 0);
    EXPECT_EQ(WinApi.D3DX9Module, nullptr);
    EXPECT_EQ(WinApi.D3DXCompileShader, nullptr);
    EXPECT_EQ(WinApi.D3DCompilerModule, nullptr);
    EXPECT_EQ(WinApi.D3DCompile, nullptr);
  }
}

// A stand-in for the table's CoCreateInstance that records what reached it.
struct ComCall {
  GUID ClassId;
  GUID InterfaceId;
  IUnknown* Outer;
  DWORD Context;
  LPVOID* Object;
  uint32_t Thread;
  int Calls;
};
ComCall g_comCall;

HRESULT WINAPI RecordingCoCreate(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId, LPVOID* object) {
  // The fields follow ComCall's order, not the parameters', so interfaceId moves to second place.
  // The old Calls is read before the assignment overwrites it, so the count grows while the rest
  // is replaced.
  g_comCall = {classId, interfaceId, outer, context, object, CurrentThreadId(), g_comCall.Calls + 1};
  *object = &g_comCall;
  // A failure code together with a written object lets the tests check that the result and the out
  // pointer both come back.
  return static_cast<HRESULT>(0x80040154);
}

// A GUID is 16 bytes without padding (4 + 2 + 2 + 8), so comparing raw memory is exact.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ComCreateTest : public LoadFixture {
 protected:
  void SetUp() override {
    LoadFixture::SetUp();
    EnsureWinApiTable();
    saved_ = WinApi.CoCreateInstance;
    WinApi.CoCreateInstance = RecordingCoCreate;
    g_comCall = {};
  }
  // The table is shared by the whole process, so the real entry must go back for tests such as
  // NoClassIsRegistered.
  void TearDown() override {
    WinApi.CoCreateInstance = saved_;
    LoadFixture::TearDown();
  }
  decltype(WinApi.CoCreateInstance) saved_ = nullptr;
};

const GUID kClass = {0xFEDCBA98, 0xFFFF, 0x8001, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
const GUID kInterface = {0x00000001, 0x1234, 0xABCD, {0x80, 0x01, 0x02, 0x7F, 0xFE, 0x00, 0x10, 0xC3}};

TEST_F(ComCreateTest, AWorkerCallReachesCoCreateInstanceOnTheMainThreadUnchanged) {
  Start(2);
  void* object = nullptr;
  // The address needs more than 32 bits: cut to 32 it would be 0x567890AB and fail the Outer
  // check. It is only stored and compared, never dereferenced.
  auto* outer = reinterpret_cast<IUnknown*>(uintptr_t{0x1234567890AB});
  std::atomic<HRESULT> result{0};
  TestJob job;
  job.Body = [&] { result = CoCreateInstance_AnyThread(kClass, outer, 0x17, kInterface, &object, 1); };
  ASSERT_EQ(QueueTestJob(&job), 0);
  // The worker's call runs on this thread from inside the wait. Ran turns 1 after Body returns, so
  // result and g_comCall are complete below.
  ASSERT_TRUE(ServeUntil([&] { return job.Ran.load() == 1; }));
  EXPECT_EQ(result.load(), static_cast<HRESULT>(0x80040154));
  EXPECT_EQ(g_comCall.Calls, 1);
  EXPECT_EQ(g_comCall.Thread, CurrentThreadId());
  EXPECT_TRUE(SameGuid(g_comCall.ClassId, kClass));
  EXPECT_TRUE(SameGuid(g_comCall.InterfaceId, kInterface));
  EXPECT_EQ(g_comCall.Outer, outer);
  EXPECT_EQ(g_comCall.Context, 0x17u);
  EXPECT_EQ(g_comCall.Object, &object);
  EXPECT_EQ(object, &g_comCall);
}

TEST_F(ComCreateTest, WithoutTheWorkerFlagTheCallStaysOnTheCallingThread) {
  Start(2);
  void* object = nullptr;
  std::atomic<uint32_t> worker{0};
  TestJob job;
  job.Body = [&] {
    worker = CurrentThreadId();
    CoCreateInstance_AnyThread(kClass, nullptr, 1, kInterface, &object, 0);
  };
  ASSERT_EQ(QueueTestJob(&job), 0);
  ASSERT_TRUE(ServeUntil([&] { return job.Ran.load() == 1; }));
  EXPECT_EQ(g_comCall.Calls, 1);
  EXPECT_EQ(g_comCall.Thread, worker.load());
  EXPECT_NE(g_comCall.Thread, CurrentThreadId());
}

// No pool is started here, so the main thread itself asks for the hand-over and gets -1 before the
// table entry is reached.
TEST_F(ComCreateTest, TheWorkerFlagOffThePoolIsRefused) {
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance_AnyThread(kClass, nullptr, 1, kInterface, &object, 1), -1);
  EXPECT_EQ(g_comCall.Calls, 0);
}

TEST(ComPlatformTest, NoClassIsRegistered) {
  EnsureWinApiTable();
  if (WinApi.CoCreateInstance == nullptr) GTEST_SKIP() << "the platform's ole32 has no CoCreateInstance yet";
  // Starts as a non-null pointer to itself, so the null check below proves the call cleared it.
  void* object = &object;
  EXPECT_EQ(CoCreateInstance_AnyThread(kClass, nullptr, 1, kInterface, &object, 0), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
