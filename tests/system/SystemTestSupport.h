// Helpers for the shell's tests. Every test process runs in a temporary
// directory of its own (so "Log.txt" lands there) and with a window directory
// of its own, so that the second-copy test (FindWindowW looks across the
// user's processes) never sees a window of a test running beside it.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "KvSystem.h"
#include "KvTempDir.h"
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

inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// What a start-up refused for another instance on the display says on
// standard error (the library's default window class).
inline std::string DoubleStartRefusedLine() {
  return std::string(program_invocation_short_name) +
         ": not started: another instance runs on this display (a window of class \"K123987V\" is open); "
         "AllowDoubleStart(1) before LibraryStartup() allows a second one\n";
}

class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvsystemtest");
    dir_ = temp_->Path();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directory(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
  }

  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    temp_.reset();
  }

  std::string Log() const { return ReadFile(dir_ + "/Log.txt"); }

  // A window of a class of its own making, as another part of the program
  // (or another copy) would have.
  static HWND MakeWindowOfClass(const char16_t* className) {
    EnsureWinApiTable();
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = WinApi.DefWindowProcW;
    info.lpszClassName = className;
    if (WinApi.RegisterClassExW(&info) == 0) return nullptr;
    return WinApi.CreateWindowExW(0, className, u"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  std::string dir_;
};

}  // namespace systemtest
