// Locks that remember their last locker, and threads that park until woken.
#include "KvThreadLayer.h"
#include "KvWinAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The cases sit on both sides of the limit: 511 is kept whole, 512 loses one byte, 600 loses 89,
// and length 0 records an empty string.
TEST(DebugCriticalSection, RecordsTheLastLockerCutAt511Bytes) {
  struct Case {
    size_t Length;
    size_t Recorded;
  };
  const Case cases[] = {{0, 0}, {10, 10}, {511, 511}, {512, 511}, {600, 511}};
  for (const Case& c : cases) {
    DebugCriticalSection lock;
    InitLock(&lock);
    std::string path(c.Length, 'p');
    EnterLock(&lock, path.c_str(), 77);
    EXPECT_EQ(std::string(lock.LastFile), path.substr(0, c.Recorded)) << c.Length;
    EXPECT_EQ(lock.LastFile[c.Recorded], 0);
    EXPECT_EQ(lock.LastLine, 77);
    EXPECT_EQ(lock.LastThreadId, CurrentThreadId());
    LeaveLock(&lock);
    DeleteLock(&lock);
  }
}

TEST(DebugCriticalSection, IsReentrantAndNamesTheInnerSite) {
  DebugCriticalSection lock;
  InitLock(&lock);
  EnterLock(&lock, "outer.cpp", 1);
  EnterLock(&lock, "inner.cpp", 2);
  EXPECT_STREQ(lock.LastFile, "inner.cpp");
  EXPECT_EQ(lock.LastLine, 2);

  // The second thread blocks in EnterLock while the first still holds the lock, so this flag shows
  // whether the lock has been given up.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterLock(&lock, "other.cpp", 3);
    entered = true;
    LeaveLock(&lock);
  });
  LeaveLock(&lock);
  // This gives the other thread time to get in if one leave were enough. A slow start could only
  // hide a failure, not cause one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load()) << "entered twice, left once: still held";
  LeaveLock(&lock);
  // Joining first makes the other thread's record visible here and keeps DeleteLock from running
  // while the lock is in use.
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_STREQ(lock.LastFile, "other.cpp") << "leaving keeps the last owner";
  DeleteLock(&lock);
}

// Shared by a test and its thread. It lives on the test's stack, so the thread has to end before
// the test returns.
struct Worker {
  ThreadRecord Record{};
  std::atomic<int> Runs{0};
  std::atomic<int> Release{0};
};

// Polling Release keeps the thread running instead of parked, the state in which a wake must
// report 0.
void CountAndWait(ThreadRecord*, void* userData) {
  auto* worker = static_cast<Worker*>(userData);
  worker->Runs.fetch_add(1);
  while (worker->Release.load() == 0) SleepMs(1);
}

// A wake that finds the thread not yet parked reports 0 and is not remembered, so a single early
// call could leave the thread parked for good.
void WakeUntilRunning(ThreadRecord* record) {
  while (WakeThread(record) == 0) SleepMs(0);
}

TEST(ThreadRecord, DoesNotRunBeforeItsFirstWake) {
  Worker worker;
  ASSERT_EQ(StartThread(&worker.Record, CountAndWait, &worker), 0);
  EXPECT_EQ(IsThreadValid(&worker.Record), 1);
  EXPECT_NE(GetThreadRecordId(&worker.Record), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(worker.Runs.load(), 0);

  WakeUntilRunning(&worker.Record);
  while (worker.Runs.load() == 0) SleepMs(1);
  // Running, not parked: a wake reports 0 and changes nothing.
  EXPECT_EQ(WakeThread(&worker.Record), 0);
  EXPECT_EQ(worker.Runs.load(), 1);

  worker.Release = 1;
  // The thread must have ended before its record is closed, because it still reads worker until
  // then.
  EXPECT_EQ(WinApi.WaitForSingleObject(worker.Record.OsThread, 5000), WAIT_OBJECT_0);
  CloseThread(&worker.Record);
  EXPECT_EQ(IsThreadValid(&worker.Record), 0);
}

// Runs is 1 before the park and 2 after it, so the value 2 proves that the thread came back from
// SuspendSelf.
void ParkTwice(ThreadRecord*, void* userData) {
  auto* worker = static_cast<Worker*>(userData);
  worker->Runs.fetch_add(1);
  SuspendSelf();
  worker->Runs.fetch_add(1);
}

TEST(ThreadRecord, SuspendSelfParksUntilWoken) {
  Worker worker;
  ASSERT_EQ(StartThread(&worker.Record, ParkTwice, &worker), 0);
  WakeUntilRunning(&worker.Record);
  while (worker.Runs.load() == 0) SleepMs(1);
  // Runs becomes 1 just before SuspendSelf, so the thread may not be parked yet; the retry covers
  // that gap.
  WakeUntilRunning(&worker.Record);
  EXPECT_EQ(WinApi.WaitForSingleObject(worker.Record.OsThread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(worker.Runs.load(), 2);
  CloseThread(&worker.Record);
}

TEST(ThreadRecord, LevelsOutsideZeroToThreeAreIgnored) {
  Worker worker;
  ASSERT_EQ(StartThread(&worker.Record, CountAndWait, &worker), 0);
  struct Case {
    int Level;
    int Priority;
  };
  // The order matters: each level outside the range follows a valid one and must leave its
  // priority in place. Level 4 keeps the LOWEST set by 0, and -1 keeps the BELOW_NORMAL set by 1.
  const Case cases[] = {{0, THREAD_PRIORITY_LOWEST}, {4, THREAD_PRIORITY_LOWEST},
                        {1, THREAD_PRIORITY_BELOW_NORMAL}, {-1, THREAD_PRIORITY_BELOW_NORMAL},
                        {3, THREAD_PRIORITY_HIGHEST}, {2, THREAD_PRIORITY_NORMAL}};
  for (const Case& c : cases) {
    SetThreadLevel(&worker.Record, c.Level);
    EXPECT_EQ(WinApi.GetThreadPriority(worker.Record.OsThread), c.Priority) << c.Level;
  }
  WakeUntilRunning(&worker.Record);
  worker.Release = 1;
  WinApi.WaitForSingleObject(worker.Record.OsThread, 5000);
  CloseThread(&worker.Record);
}

}  // namespace
