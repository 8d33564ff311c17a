// The Core binding: loading by the stored path or the plain name, the two
// entry tables, the log lines, the path setters and the user shader table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Live2DCoreSupport.h"
#include "KvUseCLibLive2DCubism4Core.h"
#include "kernel32/Kernel32.h"
#include "loader/LoaderTestHooks.h"

namespace {

using live2dtest::FakeCoreFile;
using live2dtest::LogCapture;
using live2dtest::Wide;

// Each test stores a path or leaves it empty, calls BindCubismCore, then judges the outcome from
// the return code, the module handle in Live2DSystemState, the two tables of CubismCoreApi and the
// captured log. All of that state is process-wide, so the fixture unbinds and empties the path
// after each test. The path has to be stored before the bind, because the setters accept a name
// without opening it. LogCapture has to be alive before the bind whose lines are read.
constexpr char kLoaded[] = "Live2DCubismCore.dll の読み込みに成功しました";
constexpr char kFailed[] = "Live2DCubismCore.dll の読み込みに失敗しました";

class Live2DBinding : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT as well, so no module or path reaches the next test. It leaves the
  // user shaders and drawing flags alone; tests that change those put them back themselves.
  void TearDown() override { live2dtest::ResetCoreBinding(); }
};

// AllSet and AllClear are not opposites: a table filled in part fails both, so a half-done bind or
// unbind is caught.
bool AllSet(void (*const* table)()) {
  for (int i = 0; i < kCubismCoreEntryCount; ++i)
    if (table[i] == nullptr) return false;
  return true;
}
bool AllClear(void (*const* table)()) {
  for (int i = 0; i < kCubismCoreEntryCount; ++i)
    if (table[i] != nullptr) return false;
  return true;
}

TEST_F(Live2DBinding, DefaultNameAbsentFailsWithoutALogLine) {
  // With the fake on the library path the plain name would be found and the bind would succeed.
  if (std::getenv("KV_FAKE_CORE_ON_PATH") != nullptr) GTEST_SKIP() << "the fake is on the library path";
  LogCapture log;
  EXPECT_EQ(-1, BindCubismCore());
  EXPECT_EQ(nullptr, Live2DSystemState.coreModule);
  // Both log messages contain the file name, so this one search rules out the success line and the
  // failure line.
  EXPECT_EQ(std::string::npos, log.Read().find("Live2DCubismCore.dll"));
}

TEST_F(Live2DBinding, WrongPathFailsWithTheLine) {
  LogCapture log;
  // Returns 0 although the file does not exist; the bad path shows only when the bind tries to
  // load it.
  ASSERT_EQ(0, SetLive2DCoreLibraryPath("/no/such/Live2DCubismCore.dll"));
  EXPECT_EQ(-1, BindCubismCore());
  EXPECT_EQ(nullptr, Live2DSystemState.coreModule);
  EXPECT_NE(std::string::npos, log.Read().find(kFailed));
}

TEST_F(Live2DBinding, BothNarrowSettersBindByPath) {
  using Setter = int (*)(const char*);
  // Both setters share one signature, so the same steps run for each through a function pointer.
  Setter setters[] = {SetLive2DCoreLibraryPath, SetLive2DCorePath};
  for (Setter set : setters) {
    LogCapture log;
    ASSERT_EQ(0, set(FakeCoreFile().c_str()));
    EXPECT_EQ(0, BindCubismCore());
    EXPECT_EQ(0, BindCubismCore()) << "bound already";
    // The fake exports plain names, so the lookup fills the first table and the decorated one
    // stays empty.
    EXPECT_TRUE(AllSet(CubismCoreApi.plain));
    EXPECT_TRUE(AllClear(CubismCoreApi.decorated));
    EXPECT_EQ(0x05000000u, KV_CORE(csmGetVersion)());
    std::string text = log.Read();
    EXPECT_NE(std::string::npos, text.find(kLoaded));
    // Equal first and last positions mean the line occurs once, so the second bind loaded nothing.
    // Two misses would be equal too, which is why the line's presence is checked first.
    EXPECT_EQ(text.find(kLoaded), text.rfind(kLoaded)) << "one load";
    // Without this the next setter's bind would find the Core bound already and prove nothing
    // about its path.
    EXPECT_EQ(0, Live2D_UnbindCoreLibrary());
  }
  std::string path = FakeCoreFile();
  EXPECT_EQ(0, SetLive2DCorePathWithLength(path.c_str(), static_cast<int>(path.size())));
  EXPECT_EQ(0, BindCubismCore());
}

TEST_F(Live2DBinding, PathLengthLimitAndNullText) {
  // 1023 characters is the longest path taken and 1024 the first refused, in the wide, narrow and
  // counted setters alike.
  std::u16string longest(1023, u'a');
  EXPECT_EQ(0, SetLive2DCoreLibraryPathW(longest.c_str()));
  EXPECT_EQ(longest, std::u16string(Live2DSystemState.corePath));
  std::u16string tooLong(1024, u'b');
  EXPECT_EQ(-1, SetLive2DCoreLibraryPathW(tooLong.c_str()));
  std::string narrowTooLong(1024, 'c');
  EXPECT_EQ(-1, SetLive2DCoreLibraryPath(narrowTooLong.c_str()));
  EXPECT_EQ(-1, SetLive2DCorePathWithLength(narrowTooLong.c_str(), 1024));
  EXPECT_EQ(longest, std::u16string(Live2DSystemState.corePath)) << "a refused path keeps the old one";
  // Null is refused and keeps the stored path, unlike the empty string below, which is accepted
  // and clears it.
  EXPECT_EQ(-1, SetLive2DCoreLibraryPath(nullptr));
  EXPECT_EQ(-1, SetLive2DCorePathWithLength(nullptr, 3));
  EXPECT_EQ(-1, SetLive2DCoreLibraryPathW(nullptr));
  EXPECT_EQ(longest, std::u16string(Live2DSystemState.corePath));
  // The length decides, not the terminator: 3 of "abcdef" stores "abc".
  EXPECT_EQ(0, SetLive2DCorePathWithLength("abcdef", 3));
  EXPECT_EQ(u"abc", std::u16string(Live2DSystemState.corePath));
  EXPECT_EQ(0, SetLive2DCoreLibraryPath(""));
  EXPECT_EQ(0, Live2DSystemState.corePath[0]) << "empty: the plain name again";
}

TEST_F(Live2DBinding, AMissingEntryIsLoggedAndTheLibraryStaysUntilUnbind) {
  LogCapture log;
  // This build of the fake lacks one entry, csmGetDrawableScreenColors, so loading succeeds and
  // the entry lookup fails.
  std::u16string path = Wide(FakeCoreFile(KV_FAKE_CORE_NOSCREEN_DIR));
  ASSERT_EQ(0, SetLive2DCoreLibraryPathW(path.c_str()));
  EXPECT_EQ(-1, BindCubismCore());
  // A bind that returns -1 can still hold the library, so the caller has to unbind after this
  // failure too.
  EXPECT_NE(nullptr, Live2DSystemState.coreModule);
  EXPECT_NE(nullptr, kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"));
  std::string text = log.Read();
  EXPECT_NE(std::string::npos, text.find(kLoaded));
  // The message starts at the tab stop after the longest decorated name.
  EXPECT_NE(std::string::npos, text.find("Error : Live2D API _csmGetDrawableScreenColors@4\tを取得できませんでした\r\n"))
      << text;
  EXPECT_EQ(0, Live2D_UnbindCoreLibrary());
  EXPECT_EQ(nullptr, Live2DSystemState.coreModule);
  EXPECT_EQ(nullptr, kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"));
  EXPECT_TRUE(AllClear(CubismCoreApi.plain));
}

TEST_F(Live2DBinding, MissingEntryLinesLineUp) {
  // Every decorated name: prefix + name + tabs ends on one tab stop.
  int column = -1;
  // The longest name, _csmGetDrawableScreenColors@4, has 29 characters; with the 19 of the prefix
  // it ends at 48, and a tab from there goes to 56, since a full multiple of 8 moves on to the
  // next stop. _csmGetVersion@0 ends at 35, so its first stop is 40 and it needs more tabs to
  // reach 56.
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    char name[64];
    CubismCore_DecoratedName(i, name, sizeof name);
    int end = static_cast<int>(std::strlen("Error : Live2D API ") + std::strlen(name));
    int stop = (end / 8 + 1) * 8;
    column = std::max(column, stop);
  }
  EXPECT_EQ(56, column);
  char name[64];
  CubismCore_DecoratedName(kCore_csmGetVersion, name, sizeof name);
  // The number after @ is the size of the arguments in bytes on 32-bit stdcall: none gives 0, four
  // of 4 bytes give 16, three give 12.
  EXPECT_STREQ("_csmGetVersion@0", name);
  CubismCore_DecoratedName(kCore_csmReadCanvasInfo, name, sizeof name);
  EXPECT_STREQ("_csmReadCanvasInfo@16", name);
  CubismCore_DecoratedName(kCore_csmInitializeModelInPlace, name, sizeof name);
  EXPECT_STREQ("_csmInitializeModelInPlace@12", name);
}

// A Core that exports only decorated names, registered with the loader.
TEST_F(Live2DBinding, DecoratedNamesOnlyBindThroughTheSecondTable) {
  std::u16string path = Wide(FakeCoreFile());
  // This handle supplies the real addresses and keeps the code behind them loaded until the end of
  // the test.
  HMODULE fake = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, fake);
  // Sized in advance: the exports keep c_str() pointers into these strings, and a growing vector
  // could move the strings and leave the pointers dangling.
  std::vector<std::string> names(kCubismCoreEntryCount);
  std::vector<PlatformExport> exports;
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    char name[64];
    CubismCore_DecoratedName(i, name, sizeof name);
    names[i] = name;
    exports.push_back(PlatformExport{names[i].c_str(), GetProcAddress(fake, CubismCore_EntryName(i))});
    ASSERT_NE(nullptr, exports.back().Proc);
  }
  // Taken after the last push_back, because the module points into the vector's storage.
  PlatformModule module{"live2dcubismcore", exports.data(), exports.size()};
  ASSERT_TRUE(Loader_RegisterTestModule(&module));
  LogCapture log;
  // No path is stored here, so the bind goes by the plain name, which the registered module
  // answers.
  EXPECT_EQ(0, BindCubismCore());
  EXPECT_TRUE(AllClear(CubismCoreApi.plain));
  EXPECT_TRUE(AllSet(CubismCoreApi.decorated));
  EXPECT_EQ(0x05000000u, KV_CORE(csmGetVersion)()) << "calls take the decorated entry";
  EXPECT_EQ(0, Live2D_UnbindCoreLibrary());
  EXPECT_TRUE(AllClear(CubismCoreApi.decorated));
  // The lookup by name gives the shared object again, which is still held by the handle taken at
  // the start.
  EXPECT_EQ(fake, kernel32::GetModuleHandleW(u"Live2DCubismCore.dll")) << "the registered module is released";
  Loader_UnregisterTestModule(&module);
  FreeLibrary(fake);
  EXPECT_EQ(nullptr, kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"));
}

TEST_F(Live2DBinding, UnbindClearsAndRebindWorks) {
  std::u16string path = Wide(FakeCoreFile());
  ASSERT_EQ(0, SetLive2DCoreLibraryPathW(path.c_str()));
  LogCapture log;
  ASSERT_EQ(0, BindCubismCore());
  HMODULE module = Live2DSystemState.coreModule;
  EXPECT_EQ(module, kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"));
  EXPECT_EQ(0, Live2D_UnbindCoreLibrary());
  EXPECT_TRUE(AllClear(CubismCoreApi.plain));
  EXPECT_EQ(nullptr, Live2DSystemState.coreModule);
  EXPECT_EQ(nullptr, kernel32::GetModuleHandleW(u"Live2DCubismCore.dll"));
  EXPECT_EQ(0, Live2D_UnbindCoreLibrary()) << "unbinding twice is harmless";
  // The unbind keeps the stored path, so binding again needs no new setter call.
  EXPECT_EQ(0, BindCubismCore());
  EXPECT_TRUE(AllSet(CubismCoreApi.plain));
}

TEST_F(Live2DBinding, UserShaderSlots) {
  // Slots 0 to 9 are valid, with -1 and 10 just outside. The handle is not checked: -3 is stored
  // as given.
  struct Case {
    int slot, handle, result;
  } cases[] = {{-1, 5, -1}, {10, 5, -1}, {0, 7, 0}, {9, 8, 0}, {5, -3, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.result, SetLive2DUserShader(c.slot, c.handle)) << c.slot;
  EXPECT_EQ(7, Live2DSystemState.userShaders[0]);
  EXPECT_EQ(8, Live2DSystemState.userShaders[9]);
  EXPECT_EQ(-3, Live2DSystemState.userShaders[5]);
  // The table outlives the fixture's reset, so the used slots are emptied by hand.
  for (int slot : {0, 5, 9}) SetLive2DUserShader(slot, 0);
}

TEST_F(Live2DBinding, ProcessWideFieldsSurviveStopAndStart) {
  std::u16string path = Wide(FakeCoreFile());
  ASSERT_EQ(0, SetLive2DCoreLibraryPathW(path.c_str()));
  ASSERT_EQ(0, SetLive2DUserShader(3, 42));
  Live2DSystemState.pixelUnitScaling = 1;
  Live2DSystemState.downwardY = 1;
  Live2DSystemState.drawCallbackData = 77;
  LogCapture log;
  // Two rounds, so that a field cleared by either the bind or the unbind would show afterwards.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(0, BindCubismCore());
    ASSERT_EQ(0, Live2D_UnbindCoreLibrary());
  }
  EXPECT_EQ(path, std::u16string(Live2DSystemState.corePath));
  EXPECT_EQ(42, Live2DSystemState.userShaders[3]);
  EXPECT_EQ(1, Live2DSystemState.pixelUnitScaling);
  EXPECT_EQ(1, Live2DSystemState.downwardY);
  EXPECT_EQ(77, Live2DSystemState.drawCallbackData);
  SetLive2DUserShader(3, 0);
  Live2DSystemState.pixelUnitScaling = 0;
  Live2DSystemState.downwardY = 0;
  Live2DSystemState.drawCallbackData = 0;
}

}  // namespace
