// Helpers for the log tests: each test runs in a fresh temporary directory
// (the log's default folder is the current directory) with the log stopped
// and its settings back at their defaults.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "KvLog.h"
#include "KvTempDir.h"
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
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvlogtest");
    ResetLog();
  }
  void TearDown() override {
    ResetLog();
    WinApi.WideApiUsable = 1;
    dir_.reset();
  }
  std::string Path(const std::string& name) const { return dir_->Path() + "/" + name; }
  std::string LogBytes() const { return ReadBytes(Path("Log.txt")); }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
};

constexpr const char* kBom = "\xEF\xBB\xBF";

}  // namespace logtest
