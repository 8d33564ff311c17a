// The script API in-process on a running library: what UseIt records in the
// resource registry (names, paths, handles of real graphs made from files
// ImageMagick wrote), what Escape deletes, and the calls with names never
// registered.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <lua.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "KvCommandOutput.h"
#include "KvGraphicsGraph.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "ScriptApi.h"
#include "ScriptHost.h"

namespace {

class ScriptApiDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvscriptapi");
    std::filesystem::create_directory("run");
    std::filesystem::permissions("run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    ASSERT_EQ(LibraryStartup(), 0);
    host_.emplace();
    ASSERT_TRUE(host_->ready());
    // The registry and its flag live for the process: each test starts afresh.
    ResourceRegistry.clear();
    resourcesLoaded = false;
  }
  void TearDown() override {
    ResourceRegistry.clear();
    resourcesLoaded = false;
    host_.reset();
    if (IsLibraryRunning()) LibraryShutdown();
    temp_.reset();
  }
  // Runs Lua code in the host's state; its error text, or "" when it ran.
  std::string Run(const std::string& code) {
    lua_State* L = host_->state();
    if (luaL_dostring(L, code.c_str()) == LUA_OK) return "";
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
  // An image of a plain colour in a format ImageMagick chooses by the prefix.
  static void MakeImage(const std::string& path, int width, int height, const std::string& format = "png") {
    std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                          " xc:'#3060c0' " + format + ":'" + path + "' && echo made";
    ASSERT_EQ(kvtest::CommandOutput(command), "made\n") << command;
  }
  static void ExpectGraphSize(int handle, int width, int height) {
    int w = 0, h = 0;
    ASSERT_GE(handle, 0);
    EXPECT_EQ(GetGraphDimensions(handle, &w, &h), 0);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }
  static const ResourceEntry* Entry(const std::string& name) {
    auto it = ResourceRegistry.find(name);
    return it == ResourceRegistry.end() ? nullptr : &it->second;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  std::optional<ScriptHost> host_;
};

TEST_F(ScriptApiDisplay, UseItRecordsEveryPathUnderItsFileName) {
  MakeImage("a/hero.png", 4, 4);
  MakeImage("b/hero.png", 8, 2);
  MakeImage("title.PNG", 3, 3);
  MakeImage("data/logo", 5, 5);
  MakeImage("face.argb.tga", 6, 6, "tga");
  MakeImage("face.tga", 6, 6, "tga");
  MakeImage("img/win.png", 7, 7);
  ASSERT_EQ(Run("UseIt('a/hero.png', 'b/hero.png', 'title.PNG', 'data/logo', 'face.argb.tga', 'face.tga',"
                " 'img\\\\win.png', 12, true)"),
            "");
  EXPECT_TRUE(resourcesLoaded);
  EXPECT_EQ(ResourceRegistry.size(), 8u);

  // One entry for both hero.png files: the later one, with the later graph.
  const ResourceEntry* hero = Entry("hero.png");
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->path, "b/hero.png");
  ExpectGraphSize(hero->handle, 8, 2);

  struct Case {
    const char* name;
    const char* path;
    int width, height;  // 0: no handle (-1)
  };
  const Case cases[] = {
      {"title.PNG", "title.PNG", 0, 0},         // the extension test is case-sensitive: neither kind
      {"logo", "data/logo", 5, 5},              // no extension: an image, recognised by its content
      {"face.argb.tga", "face.argb.tga", 6, 6},  // the one TGA name an image may have
      {"face.tga", "face.tga", 0, 0},
      {"win.png", "img\\win.png", 7, 7},  // a Windows path: the name after '\', the path handed on as it is
      {"12", "12", 0, 0},                 // a number reads as its text: an image name that is no file
      {"", "", 0, 0},                     // no text form: an empty text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResourceEntry* entry = Entry(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, c.path);
    if (c.width == 0) {
      EXPECT_EQ(entry->handle, -1);
    } else {
      ExpectGraphSize(entry->handle, c.width, c.height);
    }
  }
}

// Scripts name files in Shift-JIS; the files on disk carry the same names in
// UTF-8. Characters whose second byte is 0x5C (表 95 5C, ソ 83 5C, 十 8F 5C,
// 能 94 5C, 予 97 5C) in folder and file names: each image loads and is
// registered under its whole file name. The Lua texts are long brackets, in
// which a 0x5C byte escapes nothing.
TEST_F(ScriptApiDisplay, ShiftJisFolderAndFileNames) {
  struct Case {
    const char* utf8Path;  // on disk
    const char* script;    // as the script names it, in Shift-JIS
    const char* name;      // the registry name, in Shift-JIS
    int size;
  };
  const Case cases[] = {
      {"表.png", "\x95\x5C.png", "\x95\x5C.png", 2},
      {"表/ソ.png", "\x95\x5C/\x83\x5C.png", "\x83\x5C.png", 3},
      {"十/能.png", "\x8F\x5C\\\x94\x5C.png", "\x94\x5C.png", 4},  // a Windows separator after 十
      {"予能/表十", "\x97\x5C\x94\x5C/\x95\x5C\x8F\x5C", "\x95\x5C\x8F\x5C", 5},
      {"ソ/予.bmp", "\x83\x5C/\x97\x5C.bmp", "\x97\x5C.bmp", 6},
  };
  std::string call = "UseIt(";
  for (const Case& c : cases) {
    MakeImage(c.utf8Path, c.size, c.size, std::string(c.utf8Path).ends_with(".bmp") ? "bmp" : "png");
    call += std::string(call.size() > 6 ? ", " : "") + "[[" + c.script + "]]";
  }
  ASSERT_EQ(Run(call + ")"), "");
  EXPECT_EQ(ResourceRegistry.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8Path);
    const ResourceEntry* entry = Entry(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->path, c.script);
    ExpectGraphSize(entry->handle, c.size, c.size);
  }
}

TEST_F(ScriptApiDisplay, OnlyTheFirstUseItLoadsAndEscapeDeletesForGood) {
  MakeImage("hero.png", 4, 4);
  MakeImage("other.png", 2, 2);
  ASSERT_EQ(Run("Escape() UseIt('hero.png', 'missing.png')"), "");  // Escape before UseIt does nothing
  ASSERT_EQ(ResourceRegistry.size(), 2u);
  const int hero = Entry("hero.png")->handle;
  ExpectGraphSize(hero, 4, 4);
  EXPECT_EQ(Entry("missing.png")->handle, -1);  // a failed load is recorded with -1

  ASSERT_EQ(Run("UseIt('other.png')"), "");
  EXPECT_EQ(Entry("other.png"), nullptr);
  EXPECT_EQ(ResourceRegistry.size(), 2u);

  ASSERT_EQ(Run("Escape()"), "");
  EXPECT_TRUE(ResourceRegistry.empty());
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphDimensions(hero, &w, &h), -1) << "the graph was deleted";

  // After Escape nothing is loaded again, and names never registered neither
  // draw nor play nor enter the registry.
  ASSERT_EQ(Run("UseIt('hero.png') DrawImage(0, 0, 'hero.png') PlaySoundHandle('hero.png', PLAY_NORMAL)"
                " PlaySoundHandle('bgm.ogg', PLAY_LOOP) Escape()"),
            "");
  EXPECT_TRUE(ResourceRegistry.empty());
  EXPECT_TRUE(resourcesLoaded);
}

TEST_F(ScriptApiDisplay, ArgumentsOfAnyTypeRaiseNoError) {
  // Missing and non-numeric integers read as 0, texts without a text form as
  // an empty text; nothing raises.
  EXPECT_EQ(Run("DrawString() DrawString({}, 'x', nil, 1.5, '7', true) DrawImage('a', {}, print)"
                " PlaySoundHandle({}, {}) assert(KeyCheck() == false or KeyCheck() == true)"
                " assert(KeyCheck({}) == KeyCheck(0)) assert(KeyCheck(1e300) == false)"),
            "");
  EXPECT_TRUE(ResourceRegistry.empty());
}

}  // namespace
