// The asynchronous-load system: packed arguments, the request table, the
// worker pool's order and limit, the runner, and calls posted to the main thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncTestSupport.h"
#include "KvHandle.h"

namespace {

// ---------------------------------------------------------------- packing

TEST(PackTest, CountingAndWritingPassesAgreeAndRoundTrip) {
  // The fields are compared one by one after the round trip, because an int32_t followed by a
  // double usually leaves padding whose bytes carry no value.
  struct Blob {
    int32_t a;
    double b;
  } blob{-7, 2.5};
  // This is the longest text that still packs; ArgumentsTooLongForTheLengthFieldAreRefused shows
  // that one more character fails.
  std::u16string longest(KV_PACK_STRING_MAX_CHARS, u'x');
  int marker = 0;
  // One lambda drives the counting pass and both writing passes, so the sequence of arguments
  // cannot differ between them. With a null area the calls write nothing and just advance the
  // cursor.
  auto pack = [&](void* area, int32_t* cursor) {
    PackLoadArgByte(area, cursor, 0xAB);
    PackLoadArgString(area, cursor, u"日本語");  // after an odd cursor
    PackLoadArgInt(area, cursor, -123456);
    PackLoadArgString(area, cursor, nullptr);
    PackLoadArgString(area, cursor, u"");
    PackLoadArgFloat(area, cursor, 1.5f);
    PackLoadArgInt64(area, cursor, -0x123456789ABCll);
    PackLoadArgSize(area, cursor, 0xFEDCBA9876543210ull);
    PackLoadArgPointer(area, cursor, &marker);
    PackLoadArgStruct(area, cursor, &blob, sizeof blob);
    PackLoadArgString(area, cursor, longest.c_str());
  };
  int32_t counted = 0;
  pack(nullptr, &counted);
  LoadRequest* request = AllocLoadRequest(counted);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->ArgBytes, counted);
  // The counted size is used exactly, so a writing pass that needed even one byte more than the
  // counting pass would overwrite the 0xEE checked below.
  std::vector<uint8_t> area(static_cast<size_t>(counted) + 16, 0xEE);  // guard bytes behind
  int32_t written = 0;
  pack(area.data(), &written);
  EXPECT_EQ(written, counted);
  EXPECT_EQ(area[static_cast<size_t>(counted)], 0xEE);
  written = 0;
  // The third pass fills the request's own argument block, and that block is the one unpacked from
  // here on.
  pack(GetLoadRequestArgs(request), &written);

  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  // The reads must follow the packing order argument by argument, since each one starts where the
  // previous one left the cursor.
  EXPECT_EQ(UnpackLoadArgByte(args, &cursor), 0xAB);
  const WCHAR* text = UnpackLoadArgString(args, &cursor);
  ASSERT_NE(text, nullptr);
  // One byte was packed before this string, and its two-byte length field alone would leave the
  // text at an odd offset. The pointer must still be aligned, because the text is read in place as
  // WCHAR.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(text) % alignof(WCHAR), 0u);
  EXPECT_EQ(std::u16string(text), u"日本語");
  EXPECT_EQ(UnpackLoadArgInt(args, &cursor), -123456);
  // Null and empty strings stay distinct: null comes back as null, while the empty string comes
  // back as a pointer to its terminator.
  EXPECT_EQ(UnpackLoadArgString(args, &cursor), nullptr);
  const WCHAR* empty = UnpackLoadArgString(args, &cursor);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(UnpackLoadArgFloat(args, &cursor), 1.5f);
  EXPECT_EQ(UnpackLoadArgInt64(args, &cursor), -0x123456789ABCll);
  EXPECT_EQ(UnpackLoadArgSize(args, &cursor), 0xFEDCBA9876543210ull);
  EXPECT_EQ(UnpackLoadArgPointer(args, &cursor), &marker);
  Blob copy;
  // The struct's bytes follow a two-byte length field, so they may not be aligned for a double;
  // copying them out avoids reading through a misaligned pointer.
  std::memcpy(&copy, UnpackLoadArgStruct(args, &cursor), sizeof copy);
  EXPECT_EQ(copy.a, -7);
  EXPECT_EQ(copy.b, 2.5);
  EXPECT_EQ(std::u16string(UnpackLoadArgString(args, &cursor)), longest);
  EXPECT_EQ(cursor, counted);
  // This request was never put in the request table, so the test frees it directly instead of
  // going through DeleteLoadRequest.
  TrackedFree(request);
}

// A string's length covers the two-byte field, the characters and the terminator: u"ab" gives 2 +
// 3 * 2 = 8 and u"" gives 2 + 2 = 4. Null stores the field alone, 2, which is how it differs from
// an empty string.
TEST(PackTest, LengthFieldsCountThemselves) {
  uint8_t area[64];
  struct Case {
    const char16_t* text;
    int length;
  } cases[] = {{nullptr, 2}, {u"", 4}, {u"ab", 8}};
  for (const Case& c : cases) {
    int32_t cursor = 0;
    EXPECT_EQ(PackLoadArgString(area, &cursor, c.text), c.length);
    EXPECT_EQ(cursor, c.length);
    uint16_t stored;
    std::memcpy(&stored, area, 2);
    EXPECT_EQ(stored, c.length);
  }
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  int32_t cursor = 0;
  // Two bytes of length field plus five of data make 7, so the last data byte lands at index 6.
  EXPECT_EQ(PackLoadArgStruct(area, &cursor, bytes, 5), 7);
  EXPECT_EQ(area[6], 5);
  EXPECT_EQ(cursor, 7);
}

// Lengths are stored in 16 bits, so an argument whose length including the field exceeds 65535
// cannot be described. Refusal sets the cursor to -1, and that value survives later packing, so a
// caller can pack everything and find the failure once, when AllocLoadRequest returns null.
TEST(PackTest, ArgumentsTooLongForTheLengthFieldAreRefused) {
  std::u16string tooLong(KV_PACK_STRING_MAX_CHARS + 1, u'y');
  std::vector<uint8_t> block(KV_PACK_STRUCT_MAX_BYTES + 1);
  struct Case {
    const char* what;
    std::function<int(int32_t*)> pack;
  } cases[] = {
      {"string", [&](int32_t* cursor) { return PackLoadArgString(nullptr, cursor, tooLong.c_str()); }},
      {"struct", [&](int32_t* cursor) { return PackLoadArgStruct(nullptr, cursor, block.data(), static_cast<int>(block.size())); }},
      {"negative struct size", [&](int32_t* cursor) { return PackLoadArgStruct(nullptr, cursor, block.data(), -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t cursor = 0;
    // A valid argument goes first so that the cursor is above zero, which shows that a refusal
    // replaces the count already gathered.
    PackLoadArgInt(nullptr, &cursor, 1);
    EXPECT_EQ(c.pack(&cursor), -1);
    EXPECT_EQ(cursor, -1);
    PackLoadArgInt(nullptr, &cursor, 2);  // stays refused
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(AllocLoadRequest(cursor), nullptr);
  }
  int32_t cursor = 0;
  // The largest accepted struct fills the length field exactly: 65533 data bytes plus the 2 bytes
  // of the field.
  EXPECT_EQ(PackLoadArgStruct(nullptr, &cursor, block.data(), KV_PACK_STRUCT_MAX_BYTES), 65535);
}

// ---------------------------------------------------------------- the request table

using LoadTest = LoadFixture;

// TableEnd is one past the highest occupied slot, or 0 for an empty table. No thread is started
// here, so requests leave the table by deletion alone and the jobs must not have run.
TEST_F(LoadTest, TableEndFollowsTheHighestOccupiedSlot) {
  TestJob jobs[3];
  ASSERT_EQ(QueueTestJob(&jobs[0]), 0);
  EXPECT_EQ(jobs[0].Slot, 0);
  EXPECT_EQ(LoadSystem.TableEnd, 1);
  ASSERT_EQ(DeleteLoadRequest(0, 1), 0);
  EXPECT_EQ(LoadSystem.TableEnd, 0);
  EXPECT_EQ(DeleteLoadRequest(0, 0), -1);

  for (TestJob& job : jobs) ASSERT_EQ(QueueTestJob(&job), 0);
  EXPECT_EQ(GetPendingLoadCount(), 3);
  // Freeing a middle slot leaves a hole and TableEnd stays at 3, because slot 2 is still occupied.
  ASSERT_EQ(DeleteLoadRequest(1, 1), 0);
  EXPECT_EQ(LoadSystem.TableEnd, 3);
  // The end has to skip the hole at slot 1 as well, so it drops from 3 straight to 1.
  ASSERT_EQ(DeleteLoadRequest(2, 1), 0);
  EXPECT_EQ(LoadSystem.TableEnd, 1);
  int32_t done = 0;
  // Deleting a request sets its DoneFlag even though the job never ran, so a set flag means the
  // request is gone, not that its work was done.
  LoadSystem.Requests[0]->DoneFlag = &done;
  ASSERT_EQ(DeleteLoadRequest(0, 1), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(LoadSystem.TableEnd, 0);
  EXPECT_EQ(GetPendingLoadCount(), 0);
  EXPECT_EQ(DeleteLoadRequest(-1, 0), -1);
  EXPECT_EQ(DeleteLoadRequest(KV_LOAD_REQUEST_MAX, 0), -1);
  for (const TestJob& job : jobs) EXPECT_EQ(job.Ran.load(), 0);
}

TEST_F(LoadTest, FullTableRefusesAndTakesFreedSlotsFromTheBottom) {
  // Every request shares this one job, so its Slot holds the slot of the latest successful
  // queueing.
  static TestJob job;
  for (int i = 0; i < KV_LOAD_REQUEST_MAX; ++i) ASSERT_EQ(QueueTestJob(&job), 0);
  EXPECT_EQ(QueueTestJob(&job), -1);
  EXPECT_EQ(GetPendingLoadCount(), KV_LOAD_REQUEST_MAX);
  // Slot 7 is now the one free place in a full table, so the next request has to land there.
  ASSERT_EQ(DeleteLoadRequest(7, 0), 0);
  ASSERT_EQ(QueueTestJob(&job), 0);
  EXPECT_EQ(job.Slot, 7);
  for (int slot = 0; slot < KV_LOAD_REQUEST_MAX; ++slot) ASSERT_EQ(DeleteLoadRequest(slot, 1), 0);
}

TEST_F(LoadTest, WorkersTakeTheOldestRequestAndTheHigherSlotOnATie) {
  std::mutex mutex;
  std::vector<int> order;
  TestJob jobs[4];
  for (int i = 0; i < 4; ++i) {
    jobs[i].Body = [&, i] {
      std::lock_guard<std::mutex> guard(mutex);
      order.push_back(i);
    };
    ASSERT_EQ(QueueTestJob(&jobs[i]), 0);
  }
  // Before any thread exists, give them known queue times.
  int32_t times[4] = {500, 100, 100, 50};
  // The empty table gave the jobs slots 0 to 3. Time 50 runs first (job 3), the tie at 100 goes to
  // the higher slot (job 2, then job 1), and 500 comes last (job 0).
  for (int i = 0; i < 4; ++i) LoadSystem.Requests[jobs[i].Slot]->QueueTime = times[i];
  // With a single worker allowed the jobs cannot overlap, so the recorded order is the order in
  // which they were taken.
  Start(1);
  ASSERT_TRUE(ServeUntil([] { return GetPendingLoadCount() == 0; }));
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 0}));
}

TEST_F(LoadTest, NoMoreWorkersRunAtOnceThanAllowed) {
  for (int allowed : {1, 4}) {
    SCOPED_TRACE(allowed);
    Start(allowed);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::vector<TestJob> jobs(12);
    const auto overlapDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (TestJob& job : jobs) {
      job.Body = [&, allowed] {
        int now = ++running;
        // Raises the peak to this job's count without a lock. A failed exchange reloads seen, and
        // the loop ends once the peak is at least as high as now.
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        // With more than one worker allowed, the first jobs wait (10 s at
        // most in all) for a second one to run beside them: a busy machine
        // may otherwise finish each 5 ms job before the next worker wakes.
        while (allowed > 1 && peak.load() < 2 && std::chrono::steady_clock::now() < overlapDeadline) SleepMs(1);
        SleepMs(5);
        --running;
      };
      ASSERT_EQ(QueueTestJob(&job), 0);
    }
    ASSERT_TRUE(ServeUntil([] { return GetPendingLoadCount() == 0; }));
    for (const TestJob& job : jobs) EXPECT_EQ(job.Ran.load(), 1);
    EXPECT_LE(peak.load(), allowed);
    if (allowed > 1) {
      EXPECT_GE(peak.load(), 2);
    }
    EXPECT_LE(LoadSystem.RunningCount, allowed);
    // The pool must be stopped before the next round, because starting threads that already run is
    // refused.
    StopLoadThreads();
  }
}

TEST_F(LoadTest, ThreadCountIsClampedOnceTheSystemRuns) {
  struct Case {
    int requested;
    int allowed;
  } cases[] = {{0, 1}, {-5, 1}, {100, 32}, {6, 6}};
  Start(2);
  for (const Case& c : cases) {
    // Counts below 1 become 1 and counts above 32 become 32; 6 lies inside the range and is kept.
    SetLoadThreadCount(c.requested);
    EXPECT_EQ(LoadSystem.AllowedWorkers, c.allowed) << c.requested;
  }
}

// ---------------------------------------------------------------- CompleteLoadNow

// Holds a job on its worker until opened.
struct Gate {
  // Entered tells the main thread that the worker is now held, and Open lets the worker go on.
  std::atomic<int> Entered{0};
  std::atomic<int> Open{0};
  void Pass() {
    Entered = 1;
    while (Open.load() == 0) SleepMs(1);
  }
};

// Starts the pool with one worker allowed and keeps that worker busy with
// the blocker until the gate opens.
void OccupyTheOnlyWorker(Gate* gate, TestJob* blocker) {
  SetLoadThreadCount(1);
  ASSERT_EQ(StartLoadThreads(8), 0);
  blocker->Body = [gate] { gate->Pass(); };
  ASSERT_EQ(QueueTestJob(blocker), 0);
  // Returning only once the blocker is inside the gate guarantees that a request queued afterwards
  // finds no free worker. A failed ASSERT leaves just this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(ServeUntil([gate] { return gate->Entered.load() == 1; }));
}

TEST_F(LoadTest, CompleteLoadNowRunsAQueuedRequestOnTheRunner) {
  Gate gate;
  TestJob blocker;
  ASSERT_NO_FATAL_FAILURE(OccupyTheOnlyWorker(&gate, &blocker));

  TestJob wanted;
  ASSERT_EQ(QueueTestJob(&wanted), 0);
  // The one allowed worker is held at the gate, so the request can finish here only if the runner
  // takes it.
  EXPECT_EQ(CompleteLoadNow(wanted.Slot), 0);
  EXPECT_EQ(wanted.Ran.load(), 1);
  // The runner's record sits in the same array as the workers, directly behind the last of them.
  EXPECT_EQ(wanted.Thread.load(), GetThreadRecordId(&LoadSystem.Threads[KV_LOAD_WORKER_COUNT].Thread));
  EXPECT_EQ(LoadSystem.RunnerJobPending, 0);
  EXPECT_EQ(blocker.Ran.load(), 0);
  EXPECT_EQ(CompleteLoadNow(wanted.Slot), -1);  // gone
  gate.Open = 1;
  EXPECT_TRUE(ServeUntil([] { return GetPendingLoadCount() == 0; }));  // the jobs live in this frame
}

TEST_F(LoadTest, CompleteLoadNowWaitsForARequestAWorkerRuns) {
  Gate gate;
  TestJob running;
  ASSERT_NO_FATAL_FAILURE(OccupyTheOnlyWorker(&gate, &running));
  // The main thread is about to block in CompleteLoadNow, so another thread has to open the gate.
  std::thread opener([&] {
    SleepMs(30);
    gate.Open = 1;
  });
  EXPECT_EQ(CompleteLoadNow(running.Slot), 0);
  EXPECT_EQ(running.Ran.load(), 1);
  EXPECT_EQ(GetPendingLoadCount(), 0);
  opener.join();
}

// The runner executes outer, whose body posts a call; the main thread serves that call while it
// waits for outer and so enters CompleteLoadNow a second time. The runner is still busy with
// outer, which itself waits for the call, so waiting for the runner here would deadlock. The inner
// call returns -1 instead and leaves other queued.
TEST_F(LoadTest, NestedCompleteLoadNowDoesNotTakeTheRunner) {
  Gate gate;
  TestJob blocker;
  ASSERT_NO_FATAL_FAILURE(OccupyTheOnlyWorker(&gate, &blocker));

  TestJob other;  // stays queued: the only worker is blocked
  ASSERT_EQ(QueueTestJob(&other), 0);
  // Starts at a value that is neither success nor refusal, so -1 at the end proves that the posted
  // call ran.
  std::atomic<int> nested{-5};
  TestJob outer;
  outer.Body = [&] {
    // Posts a call that the main thread runs while it waits for this job.
    MainThreadRequest call{};
    // The function given to the request captures nothing, so its data travels as integers in
    // Params.
    call.Params[0] = reinterpret_cast<uint64_t>(&nested);
    call.Params[1] = static_cast<uint64_t>(other.Slot);
    call.Function = [](MainThreadRequest* r) {
      auto* result = reinterpret_cast<std::atomic<int>*>(r->Params[0]);
      *result = CompleteLoadNow(static_cast<int>(r->Params[1]));
      return 0;
    };
    CallOnMainThread(&call);
  };
  ASSERT_EQ(QueueTestJob(&outer), 0);
  EXPECT_EQ(CompleteLoadNow(outer.Slot), 0);
  EXPECT_EQ(outer.Ran.load(), 1);
  EXPECT_EQ(nested.load(), -1);
  EXPECT_EQ(other.Ran.load(), 0);
  gate.Open = 1;
  EXPECT_TRUE(ServeUntil([] { return GetPendingLoadCount() == 0; }));  // the jobs live in this frame
}

// ---------------------------------------------------------------- main-thread calls

int RunOnMain(MainThreadRequest* request) {
  // Recording the thread id lets a test check where the call ran, and a value still at 0 shows
  // that it did not run.
  request->Params[1] = CurrentThreadId();
  return static_cast<int>(request->Params[0]) * 2;
}

TEST_F(LoadTest, CallOnMainThreadRunsTheCallThereAndReturnsItsResult) {
  Start(2);
  MainThreadRequest call{};
  call.Function = RunOnMain;
  call.Params[0] = 21;
  std::atomic<int> result{-5};
  TestJob job;
  job.Body = [&] { result = CallOnMainThread(&call); };
  ASSERT_EQ(QueueTestJob(&job), 0);
  ASSERT_TRUE(ServeUntil([&] { return job.Ran.load() == 1; }));
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(call.Params[1], CurrentThreadId());
  EXPECT_EQ(call.Result, 42);
  // The caller's index must be that of a worker; the runner's index, KV_LOAD_WORKER_COUNT, lies
  // just outside this range.
  EXPECT_GE(call.WorkerIndex, 0);
  EXPECT_LT(call.WorkerIndex, KV_LOAD_WORKER_COUNT);
}

TEST_F(LoadTest, CallOnMainThreadIsRefusedOffThePool) {
  Start(2);
  MainThreadRequest call{};
  call.Function = RunOnMain;
  EXPECT_EQ(CallOnMainThread(&call), -1);  // the main thread itself
  int fromOther = 0;
  std::thread([&] { fromOther = CallOnMainThread(&call); }).join();
  EXPECT_EQ(fromOther, -1);
  // A refused call must leave nothing in the queue, so the serve that follows succeeds without
  // running anything.
  EXPECT_EQ(LoadSystem.MainQueueCount, 0);
  EXPECT_EQ(ServeMainThreadCalls(), 0);
  EXPECT_EQ(call.Params[1], 0u);  // never ran
}

TEST_F(LoadTest, MainThreadOnlyOperationsRefuseOtherThreads) {
  Start(1);
  TestJob job;
  ASSERT_EQ(QueueTestJob(&job), 0);
  // These start at the success value, so the -1 expected below has to come from the refused calls.
  int serve = 0;
  int complete = 0;
  int isMain = -1;
  std::thread([&] {
    serve = ServeMainThreadCalls();
    complete = CompleteLoadNow(job.Slot);
    isMain = IsMainThread();
  }).join();
  EXPECT_EQ(serve, -1);
  EXPECT_EQ(complete, -1);
  EXPECT_EQ(isMain, 0);
  EXPECT_EQ(IsMainThread(), 1);
  // The job lives on this stack: let it finish before the test returns.
  EXPECT_TRUE(ServeUntil([&] { return job.Ran.load() == 1; }));
}

// Posts one call from each of three workers, then serves them.
class ServeBudgetTest : public LoadFixture {
 protected:
  // Each posted call holds its worker until the main thread serves it, so three calls can wait
  // together only if at least three workers are allowed.
  void PostThree(std::function<void(int)> body) {
    Start(4);
    for (int i = 0; i < 3; ++i) {
      calls_[i] = MainThreadRequest{};
      calls_[i].Function = [](MainThreadRequest* r) {
        (*reinterpret_cast<std::function<void(int)>*>(r->Params[0]))(static_cast<int>(r->Params[1]));
        return 0;
      };
      // The address is taken before body_ is assigned, which works because the member stays in
      // place and the jobs that use it are queued after the assignment.
      calls_[i].Params[0] = reinterpret_cast<uint64_t>(&body_);
      calls_[i].Params[1] = static_cast<uint64_t>(i);
      jobs_[i].Body = [this, i] { CallOnMainThread(&calls_[i]); };
    }
    body_ = std::move(body);
    for (TestJob& job : jobs_) ASSERT_EQ(QueueTestJob(&job), 0);
    // Gather all three without serving; wake workers that a lost race left parked.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (__atomic_load_n(&LoadSystem.MainQueueCount, __ATOMIC_ACQUIRE) < 3) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      WakeLoadThreads(0);
      SleepMs(1);
    }
  }
  // Filled by the served calls, which run on the main thread, so it needs no lock.
  std::vector<int> ran_;
  std::function<void(int)> body_;
  MainThreadRequest calls_[3];
  TestJob jobs_[3];
};

TEST_F(ServeBudgetTest, CallsRunInPostingOrder) {
  PostThree([this](int index) { ran_.push_back(index); });
  std::vector<int> posted;
  // The workers race to post, so the order is read from the queue itself, and before serving,
  // which removes entries.
  for (int i = 0; i < 3; ++i) posted.push_back(static_cast<int>(LoadSystem.MainQueue[i]->Params[1]));
  // Quick calls normally all run in one serve; a busy machine may spread them.
  ASSERT_EQ(ServeMainThreadCalls(), 0);
  EXPECT_GE(ran_.size(), 1u);
  EXPECT_TRUE(ServeUntil([this] { return ran_.size() == 3; }));
  EXPECT_EQ(ran_, posted);
  // The calls have run, but their workers may still be finishing the jobs that posted them, and
  // those jobs belong to this fixture.
  EXPECT_TRUE(ServeUntil([this] { return jobs_[0].Ran + jobs_[1].Ran + jobs_[2].Ran == 3; }));
}

TEST_F(ServeBudgetTest, NoFurtherCallStartsOnceMoreThanTwoMillisecondsPassed) {
  int start = 0;
  PostThree([&](int index) {
    ran_.push_back(index);
    if (ran_.size() == 1) {
      // The first call spins until the clock shows at least 4 ms since start. Even if the serve
      // reads its own start time 1 ms later than the test, 3 ms have passed, which is over the
      // limit of 2.
      while (ClockMs() - start <= 3) {
      }
    }
  });
  std::vector<int> posted;
  for (int i = 0; i < 3; ++i) posted.push_back(static_cast<int>(LoadSystem.MainQueue[i]->Params[1]));
  // Taken after all three calls are gathered, so the time spent waiting for the workers does not
  // count.
  start = ClockMs();
  ASSERT_EQ(ServeMainThreadCalls(), 0);
  EXPECT_EQ(ran_, std::vector<int>{posted[0]});
  // An ASSERT, because the next lines read the first two queue entries, which must exist. The
  // calls left over move to the front and keep their order.
  ASSERT_EQ(LoadSystem.MainQueueCount, 2);
  EXPECT_EQ(static_cast<int>(LoadSystem.MainQueue[0]->Params[1]), posted[1]);
  EXPECT_EQ(static_cast<int>(LoadSystem.MainQueue[1]->Params[1]), posted[2]);
  EXPECT_TRUE(ServeUntil([this] { return ran_.size() == 3; }));
  EXPECT_EQ(ran_, posted);
  EXPECT_TRUE(ServeUntil([this] { return jobs_[0].Ran + jobs_[1].Ran + jobs_[2].Ran == 3; }));
}

TEST_F(LoadTest, WaitUntilAllLoadedReturnsOnceTheQueueDrains) {
  EXPECT_EQ(InitLoadSystem(CurrentThreadId()), -1);  // already initialised
  Start(2);
  TestJob jobs[4];
  for (TestJob& job : jobs) {
    // The short sleep makes it likely that work is still pending when WaitUntilAllLoaded is
    // called.
    job.Body = [] { SleepMs(3); };
    ASSERT_EQ(QueueTestJob(&job), 0);
  }
  int offMain = 0;
  std::thread([&] { offMain = WaitUntilAllLoaded(); }).join();
  EXPECT_EQ(offMain, -1);
  EXPECT_EQ(WaitUntilAllLoaded(), 0);
  EXPECT_EQ(GetPendingLoadCount(), 0);
  for (const TestJob& job : jobs) EXPECT_EQ(job.Ran.load(), 1);
}

TEST_F(LoadTest, ThreadsStopAndStartAgain) {
  // The second round shows that stopping leaves the system in a state from which it can start and
  // run jobs again.
  for (int round = 0; round < 2; ++round) {
    Start(2);
    TestJob job;
    ASSERT_EQ(QueueTestJob(&job), 0);
    ASSERT_TRUE(ServeUntil([&] { return job.Ran.load() == 1; }));
    EXPECT_EQ(StartLoadThreads(8), -1);  // already running
    ASSERT_EQ(StopLoadThreads(), 0);
    // The array holds the runner as well as the workers, so this checks that stopping ended both
    // kinds of thread.
    for (const LoadWorker& worker : LoadSystem.Threads) EXPECT_EQ(IsThreadValid(&worker.Thread), 0);
  }
}

}  // namespace
