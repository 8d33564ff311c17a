// A fresh temporary folder per test for the kernel32 file tests, removed with
// all it holds afterwards; the working directory is restored too.
#pragma once

#include "kernel32/Kernel32.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class Kernel32Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kvfileXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    if (chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot restore the working directory";
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The Linux path of a name inside the folder.
  std::string Linux(const std::string& relative = "") const { return relative.empty() ? root_ : root_ + "/" + relative; }

  // The same path in the drive namespace: Z:\...\relative (relative may use '/').
  std::u16string Windows(const std::string& relative = "") const {
    std::u16string path = u"Z:";
    for (char c : Linux(relative)) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c)));
    return path;
  }

  void MakeFile(const std::string& relative, const std::string& content = "") const {
    std::ofstream(Linux(relative), std::ios::binary) << content;
  }

  void MakeFolder(const std::string& relative) const { std::filesystem::create_directories(Linux(relative)); }

  std::string Content(const std::string& relative) const {
    std::ifstream in(Linux(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& relative) const { return std::filesystem::exists(Linux(relative)); }

  std::string root_;
  std::string savedCwd_;
};
