// Test support: a fixture that runs each test in a fresh temporary folder,
// which is also the working directory; afterwards the tracked allocator is
// checked for blocks the test left behind, the working directory restored
// and the folder removed. Paths are given relative to the folder, as Linux
// paths or in the drive namespace (Z:\...).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvWinAPI.h"

namespace kvtest {

inline std::string Ascii(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? (char)*text : '?');
  return out;
}

class TempTreeTest : public ::testing::Test {
 protected:
  // Creates the folder (its name starts with `prefix`) and enters it.
  void EnterTempTree(const char* prefix) {
    EnsureWinApiTable();
    LogSetOutput(0);  // no Log.txt in the test folders
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + prefix + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    liveBlocks_ = GetLiveBlockCount();
  }

  void CheckBlocksAndLeave() {
    EXPECT_EQ(GetLiveBlockCount(), liveBlocks_) << "tracked blocks left behind";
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

  void WriteBytes(const std::string& relative, const void* bytes, size_t size) const {
    std::filesystem::create_directories(std::filesystem::path(Linux(relative)).parent_path());
    std::ofstream(Linux(relative), std::ios::binary).write((const char*)bytes, (std::streamsize)size);
  }

  std::string root_;
  std::string savedCwd_;
  int liveBlocks_ = 0;
};

}  // namespace kvtest
