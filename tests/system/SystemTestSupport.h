// Helpers for the shell's tests. Every test process runs in a temporary
// directory of its own (so "Log.txt" lands there) and with a window directory
// of its own, so that the second-copy test (FindWindowW looks across the
// user's processes) never sees a window of a test running beside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace systemtest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvsystemtestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    original_ = std::filesystem::current_path();
    std::filesystem::create_directory(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  void TearDown() override {
    if (dir_.empty()) return;  // skipped before the set-up ran
    if (IsLibraryRunning()) LibraryShutdown();
    std::filesystem::current_path(original_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Log() const { return ReadFile(dir_ + "/Log.txt"); }

  std::string dir_;
  std::filesystem::path original_;
};

}  // namespace systemtest
