// Shared set-up of the asynchronous-load tests: the test thread is the main
// thread; helpers queue small requests and wait as the main thread would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "KvASyncLoad.h"
#include "KvMemory.h"
#include "KvSystem.h"

// A request whose process function runs a std::function kept by the test.
struct TestJob {
  std::function<void()> Body;
  std::atomic<int> Ran{0};
  std::atomic<uint32_t> Thread{0};
  int Slot = -1;
};

inline int TestJob_Process(LoadRequest* request) {
  int32_t cursor = 0;
  auto* job = static_cast<TestJob*>(UnpackLoadArgPointer(GetLoadRequestArgs(request), &cursor));
  job->Thread = CurrentThreadId();
  if (job->Body) job->Body();
  job->Ran = 1;
  return 0;
}

// Queues the job and records its slot in it. 0 or -1.
inline int QueueTestJob(TestJob* job) {
  int32_t count = 0;
  PackLoadArgPointer(nullptr, &count, job);
  LoadRequest* request = AllocLoadRequest(count);
  if (request == nullptr) return -1;
  int32_t cursor = 0;
  PackLoadArgPointer(GetLoadRequestArgs(request), &cursor, job);
  request->Process = TestJob_Process;
  job->Slot = QueueLoadRequest(request);  // the request may be gone already
  if (job->Slot < 0) {
    TrackedFree(request);
    return -1;
  }
  return 0;
}

// Serves as the main thread until the condition holds or the time is up.
template <typename Condition>
bool ServeUntil(Condition condition, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ServeMainThreadCalls();
    SleepMs(1);
  }
  return true;
}

class LoadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    baselineBlocks_ = GetLiveBlockCount();
    LoadSystem.AllowedWorkers = 0;
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(ServeUntil([] { return GetPendingLoadCount() == 0; }));
    StopLoadThreads();
    for (const LoadWorker& worker : LoadSystem.Threads) EXPECT_EQ(IsThreadValid(&worker.Thread), 0);
    TermLoadSystem();
    EXPECT_EQ(GetLiveBlockCount(), baselineBlocks_) << "requests leaked";
  }
  // Starts the pool with the given number of threads allowed at once.
  static void Start(int allowed) {
    SetLoadThreadCount(allowed);
    ASSERT_EQ(StartLoadThreads(8), 0);
  }

  int baselineBlocks_ = 0;
};
