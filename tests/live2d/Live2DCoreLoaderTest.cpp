// The loader's way to a Linux shared object: the Cubism Core by name, and any
// library by a Linux, drive or relative path, or by a ".dll" path with a
// "lib<stem>.so" beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Live2DCoreSupport.h"
#include "kernel32/Kernel32.h"

namespace {

using live2dtest::FakeCoreFile;
using live2dtest::Wide;

// The tests load the fake Core through LoadLibraryW under different spellings of its path, look up
// entries in the module, and check handles and the last error. Loads are counted, so each one is
// paired with a FreeLibrary; a reference left over would break the later checks that
// GetModuleHandleW finds nothing. Failures are judged by a null handle together with the error
// code.
std::u16string DrivePath(const std::string& linuxPath) {
  std::u16string path = u"Z:";
  // "/tmp/x" becomes "Z:\tmp\x". Each byte is widened by itself, which is right for ASCII paths
  // only.
  for (char c : linuxPath) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return path;
}

// A failed ASSERT leaves this helper but not the calling test. The unknown entry is looked up
// last, so that the error code read after it belongs to that lookup.
void ExpectCoreModule(HMODULE module) {
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "csmGetVersion"), nullptr);
  EXPECT_NE(GetProcAddress(module, "csmResetDrawableDynamicFlags"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "csmNoSuchEntry"), nullptr);
  EXPECT_EQ(kernel32::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST(Live2DCoreLoader, LoadsTheSharedObjectByEveryFormOfPath) {
  std::string file = FakeCoreFile();
  std::string folder = std::filesystem::path(file).parent_path().string();
  const std::u16string paths[] = {
      Wide(file),                             // Linux
      DrivePath(file),                        // Z:\...
      DrivePath(folder) + u"\\Live2DCubismCore.dll",  // a missing ".dll" beside lib<stem>.so
      Wide(folder) + u"/LIVE2DCUBISMCORE.DLL",        // any case
  };
  for (const std::u16string& path : paths) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    // Freed again in each round, so the next spelling has to load the file itself instead of
    // meeting a module that is still loaded.
    HMODULE module = LoadLibraryW(path.c_str());
    ExpectCoreModule(module);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(Live2DCoreLoader, RelativeAndUnicodePaths) {
  kvtest::ScopedTempDir temp("kvcoreload");
  // Written as UTF-8 bytes for the file system calls; the wide literals below have to spell the
  // same folder. The name mixes two scripts and a space.
  const std::string folder = "\xE3\x82\xB3\xE3\x82\xA2 \xD0\xAF\xD0\xB4\xD1\x80\xD0\xBE";  // "コア Ядро"
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(FakeCoreFile(), folder + "/libLive2DCubismCore.so");
  // No such ".dll" exists in the folder, so the load has to turn to the shared object beside it.
  HMODULE module = LoadLibraryW(u"コア Ядро\\Live2DCubismCore.dll");
  ExpectCoreModule(module);
  HMODULE same = LoadLibraryW(u".\\コア Ядро/libLive2DCubismCore.so");
  EXPECT_EQ(same, module) << "the same object shares its handle";
  // One handle but two loads, hence two releases.
  FreeLibrary(same);
  FreeLibrary(module);
}

TEST(Live2DCoreLoader, MissingFilesGiveModNotFound) {
  const char16_t* paths[] = {u"/no/such/folder/libLive2DCubismCore.so", u"Z:\\no\\such\\Live2DCubismCore.dll",
                             u"missing\\Live2DCubismCore.dll", u"C:\\Live2DCubismCore.dll"};
  for (const char16_t* path : paths) {
    // Cleared first, so that a code left by an earlier round cannot pass for this one's.
    kernel32::Kernel32_SetLastError(0);
    EXPECT_EQ(LoadLibraryW(path), nullptr);
    EXPECT_EQ(kernel32::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  // A file that is no shared object.
  kvtest::ScopedTempDir temp("kvcoreload");
  { std::ofstream("libLive2DCubismCore.so") << "not a library"; }
  // The inner braces above closed the stream, so the text is on disk by now. The file is found but
  // cannot be opened as a library, and the error is the same as for a missing one.
  EXPECT_EQ(LoadLibraryW(u".\\Live2DCubismCore.dll"), nullptr);
  EXPECT_EQ(kernel32::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Live2DCoreLoader, ModuleHandleWhileLoadedOnly) {
  std::string folder = std::filesystem::path(FakeCoreFile()).parent_path().string();
  std::u16string path = Wide(folder) + u"/Live2DCubismCore.dll";
  // Holds only if the tests before this one released their loads.
  EXPECT_EQ(kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"), nullptr);
  HMODULE first = LoadLibraryW(path.c_str());
  HMODULE second = LoadLibraryW(path.c_str());
  ASSERT_NE(first, nullptr);
  // The lookup ignores case and does without the extension.
  EXPECT_EQ(kernel32::GetModuleHandleW(u"live2dcubismcore"), first);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"), first) << "one reference left";
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"), nullptr);
  // The old handle is recognised as released: the lookup gives null and a further free reports
  // failure.
  EXPECT_EQ(GetProcAddress(first, "csmGetVersion"), nullptr) << "released";
  EXPECT_FALSE(FreeLibrary(first));
}

TEST(Live2DCoreLoader, OtherAbsentDllsStayAbsent) {
  EXPECT_EQ(LoadLibraryW(u"xaudio2_9.dll"), nullptr);
  EXPECT_EQ(kernel32::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Run by its own CTest entry with the fake's folder on LD_LIBRARY_PATH.
TEST(Live2DCoreByName, FoundThroughTheLibraryPath) {
  // The variable tells that the folder is on the search path; without it a load by bare name has
  // nothing to find.
  if (std::getenv("KV_FAKE_CORE_ON_PATH") == nullptr) GTEST_SKIP() << "needs the fake on LD_LIBRARY_PATH";
  const char16_t* names[] = {u"Live2DCubismCore.dll", u"live2dcubismcore", u"LIVE2DCUBISMCORE.DLL"};
  for (const char16_t* name : names) {
    HMODULE module = LoadLibraryW(name);
    ExpectCoreModule(module);
    EXPECT_EQ(kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"), module);
    EXPECT_TRUE(FreeLibrary(module));
    // The module is gone after each round, so each spelling is tested with a fresh load.
    EXPECT_EQ(kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"), nullptr);
  }
  live2dtest::LogCapture log;
  // With no path stored the binding uses the plain name, so it takes the same route as the loads
  // above.
  EXPECT_EQ(0, BindCubismCore()) << "the default name binds";
  EXPECT_EQ(0, Live2D_UnbindCoreLibrary());
}

}  // namespace
