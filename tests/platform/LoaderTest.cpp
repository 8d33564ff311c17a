// LoadLibrary/GetProcAddress/FreeLibrary over our module registry.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Exercises module loading by name, function lookup and reference counting. Each successful load
// adds a reference that one FreeLibrary must give back, and the tests balance their loads because
// the registry is shared by the whole process. A handle is useful only while its module is loaded.
TEST(Loader, NamesMatchWithoutCaseAndWithOrWithoutExtension) {
  const char* names[] = {"kernel32.dll", "KERNEL32.DLL", "Kernel32", "kernel32.DLL"};
  HMODULE first = LoadLibraryA(names[0]);
  ASSERT_NE(first, nullptr);
  for (const char* name : names) {
    HMODULE module = LoadLibraryA(name);
    EXPECT_EQ(module, first) << name;
    EXPECT_TRUE(FreeLibrary(module));
  }
  // This load adds a second reference to the one taken before the loop, hence the two frees that
  // follow.
  EXPECT_EQ(LoadLibraryW(u"KERNEL32.dll"), first);
  FreeLibrary(first);
  EXPECT_TRUE(FreeLibrary(first));
}

TEST(Loader, UnknownDllsAndFunctionsGiveNull) {
  EXPECT_EQ(LoadLibraryA("d3dx9_43.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA("kernel32.dll.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(GetProcAddress(kernel, "CreateThread"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel, "createthread"), nullptr) << "function names are exact";
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
  // A small integer in place of a name pointer is an ordinal, so it must be recognised by value
  // and not read as a string.
  EXPECT_EQ(GetProcAddress(kernel, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(5))), nullptr);
  FreeLibrary(kernel);
}

TEST(Loader, ReferenceCountsAndForeignHandles) {
  HMODULE module = LoadLibraryA("winmm.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module)) << "freed more often than loaded";
  EXPECT_EQ(GetProcAddress(module, "timeGetTime"), nullptr) << "unloaded module";
  int local = 0;
  // An address that never came from LoadLibrary must be rejected, not treated as a module.
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&local)));
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&local), "x"), nullptr);
}

TEST(Loader, EveryDllOfTheTableIsKnown) {
  const char* dlls[] = {"ws2_32.dll", "Imm32.dll", "winmm.dll", "kernel32.dll", "ole32.dll",
                        "oleaut32.dll", "comctl32.dll", "Ole32.dll", "User32.dll", "gdi32.dll",
                        "advapi32.dll", "shell32.dll", "ntdll.dll", "Mfplat.dll", "Mfreadwrite.dll",
                        "Propsys.dll", "usp10.dll", "shcore.dll", "dwmapi.dll"};
  for (const char* dll : dlls) {
    HMODULE module = LoadLibraryA(dll);
    EXPECT_NE(module, nullptr) << dll;
    FreeLibrary(module);
  }
}

}  // namespace
