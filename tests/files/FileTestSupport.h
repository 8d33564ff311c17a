// Helpers for the file-area tests: every test runs in a fresh temporary tree
// that is also the working directory, with the default path stream table
// installed; afterwards the tree is removed, the working directory restored
// and the tracked allocator checked for blocks the test left behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KvFile.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvWinAPI.h"

namespace filetest {

inline std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string Ascii(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? (char)*text : '?');
  return out;
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    LogSetOutput(0);  // no Log.txt in the test folders
    InitFileSystem();  // once per process; its handle table is no leak of a test
    ChangePathStreamTable(nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kvfilesXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    liveBlocks_ = GetLiveBlockCount();
  }

  void TearDown() override {
    EXPECT_EQ(GetLiveBlockCount(), liveBlocks_) << "tracked blocks left behind";
    ChangePathStreamTable(nullptr);
    SetUseArchive(1);
    if (chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot restore the working directory";
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Linux(const std::string& relative = "") const { return relative.empty() ? root_ : root_ + "/" + relative; }

  // The path in the drive namespace: Z:\...\relative.
  std::u16string Z(const std::string& relative = "") const {
    std::u16string path = u"Z:";
    for (char c : Linux(relative)) path.push_back(c == '/' ? u'\\' : (char16_t)(unsigned char)c);
    return path;
  }

  void Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Linux(relative)).parent_path());
    std::ofstream(Linux(relative), std::ios::binary) << bytes;
  }

  std::string Read(const std::string& relative) const {
    std::ifstream in(Linux(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A fixture made by an independent tool (tests/fixtures/...).
  static std::string Fixture(const std::string& relative) {
    std::ifstream in(std::string(KV_TEST_FIXTURES) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string root_;
  std::string savedCwd_;
  int liveBlocks_ = 0;
};

}  // namespace filetest
