// Shared set-up of the handle tests: the load system with the test thread as
// the main thread, a fresh counter for the kinds used, and a leak check.
#pragma once

#include <gtest/gtest.h>

#include "KvASyncLoad.h"
#include "KvHandle.h"
#include "KvMemory.h"

// Kinds no subsystem uses, so the tests own them.
constexpr int kKindA = 21;
constexpr int kKindB = 22;

struct TestRecord {
  HandleHeader Header;
  int64_t Payload;
  int32_t Owner;
};

class HandleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    baselineBlocks_ = GetLiveBlockCount();
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    for (int kind : {kKindA, kKindB}) HandleManagers[kind].NextCheck = 0;
  }
  void TearDown() override {
    for (int kind : {kKindA, kKindB}) {
      if (HandleManagers[kind].SetUp != 0) TermHandleKind(kind);
    }
    StopLoadThreads();
    TermLoadSystem();
    EXPECT_EQ(GetLiveBlockCount(), baselineBlocks_) << "records or requests leaked";
  }
  static int InitKind(int kind, int maxCount, HandleTermCallback term = nullptr, int recordSize = sizeof(TestRecord)) {
    return InitHandleKind(kind, recordSize, maxCount, nullptr, term, nullptr, u"Test");
  }
  static int Slot(int handle) { return handle & KV_HANDLE_SLOT_MASK; }
  static int Counter(int handle) { return (handle & KV_HANDLE_CHECK_MASK) >> KV_HANDLE_CHECK_SHIFT; }

  int baselineBlocks_ = 0;
};
