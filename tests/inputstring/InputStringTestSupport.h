// Shared by the text-input tests: a fixture that starts the text-input area
// alone in a temporary directory (its log lands there) and checks that every
// tracked block it made is gone again, and helpers that feed the character
// buffer and run the per-frame step.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "KvChar.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"

namespace inputstringtest {

class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvinputstring");
    LogSetFolder(temp_->Path().c_str());  // the log of this test lands in its own directory
    EnsureWinApiTable();
    ASSERT_EQ(GetNarrowEncoding(), KV_ENCODING_SHIFTJIS) << "the narrow encoding these cases are written for";
    blocks_ = GetLiveBlockCount();
    ASSERT_EQ(TextInput_Initialize(), 0);
  }

  void TearDown() override {
    TextInput_DeleteAllKeyInputs();
    TextInput_Terminate();
    EXPECT_EQ(GetLiveBlockCount(), blocks_) << "every block of the text-input area is freed";
    temp_.reset();
  }

  static void Queue(const std::u16string& units) {
    for (char16_t unit : units) ASSERT_EQ(QueueInputCharW(unit), 0);
  }

  // Queues the units and lets the per-frame step apply them.
  static void Type(const std::u16string& units) {
    Queue(units);
    EXPECT_EQ(TextInput_ProcessFrame(), 0);
  }

  static std::u16string Text(int handle) {
    char16_t buffer[1100] = {};
    EXPECT_EQ(GetKeyInputTextW(buffer, handle), 0);
    return buffer;
  }

  // A new, active key input.
  static int Active(int maximum, int cancel = 1, int single = 0, int number = 0, int dbcs = 0, int newline = 0) {
    int handle = CreateKeyInput(maximum, cancel, single, number, dbcs, newline);
    EXPECT_NE(handle, -1);
    EXPECT_EQ(ActivateKeyInput(handle), 0);
    return handle;
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  int blocks_ = 0;
};

}  // namespace inputstringtest
