// Shared set-up of the Live2D framework tests: the JSON reader's shared
// values and an id registry for the test's life, and a leak check.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KvLive2DCubism4.h"
#include "KvMemory.h"
#include "KvMemoryTestHooks.h"
#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Json.h"

namespace live2dtest {

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = GetLiveBlockCount();
    ASSERT_EQ(0, StartJsonStatics());
    Live2DSystemState.idRegistry = CreateIdRegistry();
    ASSERT_NE(nullptr, Live2DSystemState.idRegistry);
  }
  void TearDown() override {
    Memory_FailAllocation(-1);
    DestroyIdRegistry(Live2DSystemState.idRegistry);
    Live2DSystemState.idRegistry = nullptr;
    StopJsonStatics();
    EXPECT_EQ(blocks_, GetLiveBlockCount()) << "framework blocks left behind";
  }
  CubismIdRegistry* Registry() { return Live2DSystemState.idRegistry; }

  int blocks_ = 0;
};

inline const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }
inline int Size(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace live2dtest
