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
#include "KvTempTree.h"
#include "KvMemory.h"
#include "KvWinAPI.h"

namespace filetest {

inline std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

using kvtest::Ascii;

class FileTree : public kvtest::TempTreeTest {
 protected:
  void SetUp() override {
    // These tests drive the read-only file layer as the default table (their
    // stream values are its records); the archive tests cover the archive layer.
    SetUseArchive(0);
    EnsureWinApiTable();
    InitFileSystem();  // once per process; its handle table is no leak of a test
    ChangePathStreamTable(nullptr);
    EnterTempTree("kvfiles");
  }

  void TearDown() override {
    ChangePathStreamTable(nullptr);
    SetUseArchive(1);
    CheckBlocksAndLeave();
  }

  void Write(const std::string& relative, const std::string& bytes) const {
    WriteBytes(relative, bytes.data(), bytes.size());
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
};

}  // namespace filetest
