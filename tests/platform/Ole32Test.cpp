// ole32 apartments and class ids, dwmapi and comctl32 through the loader.
#include "kernel32/Kernel32.h"
#include "ole32/Ole32.h"
#include "winmm/Winmm.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace ole32;

// Checks COM start-up, class creation and class id parsing, then the module and timer queries made
// when a program starts. Apartment state belongs to a thread, so that test runs on a thread of its
// own and leaves the test runner's thread untouched. The module tests load DLLs by name, look
// functions up in them and give each reference back.
TEST(Ole32, ApartmentsBalanceAndRefuseAModelChange) {
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Two calls are needed: the S_FALSE result counted as an initialisation, while the refused
    // model change did not.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "free to choose again once balanced";
    CoUninitialize();
  }).join();
}

TEST(Ole32, NoClassIsRegistered) {
  CLSID clsid{};
  // Starts out non-null so that the check below proves the failed call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 1, clsid, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, 1, clsid, nullptr), E_POINTER);
  void* memory = CoTaskMemAlloc(16);
  ASSERT_NE(memory, nullptr);
  CoTaskMemFree(memory);
}

TEST(Ole32, ClassIdFromString) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(u"{25E609E4-B259-11CF-BFC7-444553540000}", &clsid), S_OK);
  EXPECT_EQ(clsid.Data1, 0x25E609E4u);
  EXPECT_EQ(clsid.Data2, 0xB259);
  EXPECT_EQ(clsid.Data3, 0x11CF);
  // Data4 keeps the last two groups as bytes in written order: BF, C7, then 44 to 00.
  EXPECT_EQ(clsid.Data4[0], 0xBF);
  EXPECT_EQ(clsid.Data4[7], 0x00);
  // In turn: no text, one digit short, a non-hex last digit, and no braces.
  for (const char16_t* bad : {u"", u"{25E609E4-B259-11CF-BFC7-44455354000}", u"{25E609E4-B259-11CF-BFC7-44455354000G}",
                              u"25E609E4-B259-11CF-BFC7-444553540000"}) {
    EXPECT_EQ(CLSIDFromString(bad, &clsid), CO_E_CLASSSTRING);
  }
}

TEST(PlatformModules, WindowServicesAreReachableByName) {
  for (const char* dll : {"comctl32.dll", "dwmapi", "ntdll.dll", "User32.dll", "gdi32", "ole32"}) {
    HMODULE module = LoadLibraryA(dll);
    ASSERT_NE(module, nullptr) << dll;
    FreeLibrary(module);
  }
  HMODULE comctl = LoadLibraryA("comctl32.dll");
  EXPECT_NE(GetProcAddress(comctl, "InitCommonControls"), nullptr);
  FreeLibrary(comctl);
  HMODULE user = LoadLibraryA("user32");
  for (const char* name : {"CreateWindowExW", "PeekMessageW", "GetKeyboardState", "FindWindowW", "AdjustWindowRectEx"}) {
    EXPECT_NE(GetProcAddress(user, name), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(user, "MessageBoxW"), nullptr) << "not offered";
  FreeLibrary(user);
}

TEST(PlatformModules, StartupQueriesOfModuleAndTimer) {
  HMODULE program = kernel32::GetModuleHandleW(nullptr);
  EXPECT_NE(program, nullptr);
  EXPECT_EQ(kernel32::GetModuleHandleA(nullptr), program);
  // The lookup is tied to the handle: user32 offers this name, but the program's own handle does
  // not.
  EXPECT_EQ(GetProcAddress(program, "CreateWindowExW"), nullptr) << "the program exports nothing";
  HMODULE user = LoadLibraryA("user32.dll");
  // Looking up a loaded module takes no reference, so the single FreeLibrary below balances the
  // load.
  EXPECT_EQ(kernel32::GetModuleHandleW(u"USER32"), user) << "a loaded DLL, named any way";
  FreeLibrary(user);
  EXPECT_EQ(kernel32::GetModuleHandleA("nosuch.dll"), nullptr);

  TIMECAPS caps{};
  ASSERT_EQ(winmm::timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(winmm::timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(winmm::timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
  EXPECT_EQ(winmm::timeBeginPeriod(0), TIMERR_NOCANDO);
  // Four bytes cannot hold the two 32-bit fields of TIMECAPS.
  EXPECT_EQ(winmm::timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);
}

}  // namespace
