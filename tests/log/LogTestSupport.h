// Helpers for the log tests: each test runs in a fresh temporary directory
// (the log's default folder is the current directory) with the log stopped
// and its settings back at their defaults.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KvLog.h"
#include "KvWinAPI.h"

namespace logtest {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline void ResetLog() {
  LogStop();
  LogSetFolderWide(u"");
  LogSetFileNameWide(u"");
  LogSetDatedName(0);
  LogSetOutput(1);
  LogSetLibraryMessages(1);
  LogSetTimeStamps(1);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    char pattern[] = "/tmp/kvlogtest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    previous_ = previous;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ResetLog();
  }
  void TearDown() override {
    ResetLog();
    WinApi.WideApiUsable = 1;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string LogBytes() const { return ReadBytes(Path("Log.txt")); }

  std::string dir_;
  std::string previous_;
};

constexpr const char* kBom = "\xEF\xBB\xBF";

}  // namespace logtest
