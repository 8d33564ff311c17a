// A damaged heap found by the allocator's check stops the process after its
// message and the block's information line have gone through the real log
// (seen here on the debugger output, which the platform sends to standard
// error when KV_DEBUG_OUTPUT is set).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "KvMemory.h"
#include "LogTestSupport.h"

namespace {

using logtest::LogTest;

TEST_F(LogTest, DamagedTrackedHeapStopsAfterItsLogLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("KV_DEBUG_OUTPUT", "1", 1);
  uint8_t* block = static_cast<uint8_t*>(KV_CALLOC(40));
  block[48] = 0x11;  // the rear guard
  EXPECT_DEATH(CheckAllocations(),
               "[0-9]+:HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考え"
               "られます\r\n[0-9]+:\tsize: +[0-9]+\\( +[0-9.]+kb\\)  user size: +40\\( +0\\.039kb\\)  time:[0-9]{5}  "
               "file:.*  data:\\[00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\\]\r\n");
  block[48] = 0xAA;
  KV_FREE(block);
  unsetenv("KV_DEBUG_OUTPUT");
}

}  // namespace
