// Eight threads create, look up and delete handles of two kinds while their
// loads run on the pool and post calls to the main thread, which purges and
// serves meanwhile. Afterwards no record may be left or freed twice.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "HandleTestSupport.h"
#include "KvSystem.h"

namespace {

// The threads work until this many handles were made between them (and at
// least one load ran), however long a loaded machine takes to get there.
#if defined(KV_SANITIZED)
constexpr int kCreations = 2000;  // the sanitizer pass runs on two slow cores
#else
constexpr int kCreations = 12000;
#endif
constexpr int kThreads = 8;
constexpr int kMaxOwned = 150;
constexpr int kKindMax = 2048;

struct StressCounters {
  std::atomic<int> Errors{0};
  std::atomic<int> Created{0};
  std::atomic<int> LoadsQueued{0};
  std::atomic<int> LoadsRun{0};
  std::atomic<int> Posted{0};
  std::atomic<int> Served{0};
  std::atomic<int> Finished{0};
};
StressCounters g_stress;

int64_t Marker(int handle, int owner) { return static_cast<int64_t>(handle) << 8 | owner; }

int Stress_ServeOnMain(MainThreadRequest*) {
  if (IsMainThread() == 0) ++g_stress.Errors;
  ++g_stress.Served;
  return 5;
}

int Stress_Load(LoadRequest* request) {
  int32_t cursor = 0;
  const uint8_t* args = GetLoadRequestArgs(request);
  int handle = UnpackLoadArgInt(args, &cursor);
  int post = UnpackLoadArgByte(args, &cursor);
  ++g_stress.LoadsRun;
  if (post != 0) {
    MainThreadRequest call{};
    call.Function = Stress_ServeOnMain;
    ++g_stress.Posted;
    if (CallOnMainThread(&call) != 5) ++g_stress.Errors;
  }
  // A running load's handle cannot go away under it.
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr || record->LoadCount == 0) {
    ++g_stress.Errors;
    return -1;
  }
  record->LoadResult = 7;
  if (EndHandleLoad(handle) != 0) ++g_stress.Errors;
  return 0;
}

struct Rng {
  uint32_t State;
  uint32_t Next() {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
  }
};

// Queues a load for a new loading handle, as an owner does: queue and
// record the request under the kind's lock, then end the creation's share.
void Stress_QueueLoad(int kind, int handle, int post) {
  int32_t count = 0;
  PackLoadArgInt(nullptr, &count, handle);
  PackLoadArgByte(nullptr, &count, static_cast<uint8_t>(post));
  LoadRequest* request = AllocLoadRequest(count);
  if (request != nullptr) {
    int32_t cursor = 0;
    PackLoadArgInt(GetLoadRequestArgs(request), &cursor, handle);
    PackLoadArgByte(GetLoadRequestArgs(request), &cursor, static_cast<uint8_t>(post));
    request->Process = Stress_Load;
    EnterLock(&HandleManagers[kind].Lock, __FILE__, __LINE__);
    int slot = QueueLoadRequest(request);
    if (slot >= 0) {
      ++g_stress.LoadsQueued;
      BeginHandleLoad(handle, slot);
    } else {
      TrackedFree(request);
    }
    LeaveLock(&HandleManagers[kind].Lock);
  }
  if (EndHandleLoad(handle) != 0) ++g_stress.Errors;
}

bool Stress_Done() { return g_stress.Created.load() >= kCreations && g_stress.LoadsRun.load() > 0; }

void Stress_Thread(int index) {
  Rng rng{0x9E3779B9u * static_cast<uint32_t>(index + 1)};
  std::vector<int> owned;
  auto takeOwned = [&] {
    size_t at = rng.Next() % owned.size();
    int handle = owned[at];
    owned[at] = owned.back();
    owned.pop_back();
    return handle;
  };
  auto check = [&](int handle) {
    HandleHeader* record = LookupHandle(handle);
    if (record == nullptr || record->Handle != handle ||
        reinterpret_cast<TestRecord*>(record)->Payload != Marker(handle, index)) {
      ++g_stress.Errors;
    }
  };
  while (!Stress_Done()) {
    uint32_t op = rng.Next() % 10;
    if (owned.size() >= kMaxOwned) op = 8;
    if (owned.empty() && op >= 5) op = 0;
    int kind = (rng.Next() & 1) != 0 ? kKindA : kKindB;
    if (op <= 4) {
      int loading = op >= 3 ? 1 : 0;
      int handle = NewHandle(kind, loading, -1);
      if (handle == -1) continue;  // the kind is full for now
      ++g_stress.Created;
      auto* record = reinterpret_cast<TestRecord*>(LookupHandle(handle));
      record->Payload = Marker(handle, index);
      record->Owner = index;
      owned.push_back(handle);
      if (loading != 0) Stress_QueueLoad(kind, handle, (rng.Next() % 4) == 0 ? 1 : 0);
    } else if (op <= 7) {
      check(owned[rng.Next() % owned.size()]);
    } else if (op == 8) {
      int handle = takeOwned();
      check(handle);
      uint32_t mode = rng.Next() % 3;
      int result = mode == 0 ? DeleteHandle(handle, 1, 0) : mode == 1 ? DeleteHandle(handle, 0, 0) : DeleteHandleNow(handle);
      if (result != 0) ++g_stress.Errors;
      if (mode != 0) {
        // Gone now: the value must not reach a record of ours again.
        int stale = handle;
        HandleManager& manager = HandleManagers[(stale >> KV_HANDLE_KIND_SHIFT) & 31];
        EnterLock(&manager.Lock, __FILE__, __LINE__);
        HandleHeader* record = LookupHandle(stale);
        if (record != nullptr && reinterpret_cast<TestRecord*>(record)->Owner == index) ++g_stress.Errors;
        LeaveLock(&manager.Lock);
      }
    } else {
      int handle = owned[rng.Next() % owned.size()];
      if (IsHandleLoading(handle) < 0) ++g_stress.Errors;
    }
  }
  for (int handle : owned) {
    if (DeleteHandle(handle, 0, 0) != 0) ++g_stress.Errors;
  }
  ++g_stress.Finished;
}

using HandleStressTest = HandleFixture;

TEST_F(HandleStressTest, EightThreadsTwoKindsWithLoadsNeitherLoseNorDoubleFree) {
  g_stress.Errors = 0;
  g_stress.Created = 0;
  g_stress.LoadsQueued = 0;
  g_stress.LoadsRun = 0;
  g_stress.Posted = 0;
  g_stress.Served = 0;
  g_stress.Finished = 0;
  ASSERT_EQ(InitKind(kKindA, kKindMax), 0);
  ASSERT_EQ(InitKind(kKindB, kKindMax), 0);
  SetLoadThreadCount(4);
  ASSERT_EQ(StartLoadThreads(8), 0);

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(Stress_Thread, i);

  // The main thread does what its message pump would.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (g_stress.Finished.load() < kThreads) {
    if (std::chrono::steady_clock::now() > giveUp) {
      std::fprintf(stderr, "handle stress: threads still running after five minutes: deadlock\n");
      std::abort();
    }
    PurgeQueuedHandles(0);
    ServeMainThreadCalls();
    SleepMs(1);
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE([] {
    for (int i = 0; i < 10000 && GetPendingLoadCount() > 0; ++i) {
      ServeMainThreadCalls();
      SleepMs(1);
    }
    return GetPendingLoadCount() == 0;
  }());
  EXPECT_EQ(PurgeQueuedHandles(1), 0);

  EXPECT_EQ(g_stress.Errors.load(), 0);
  EXPECT_GE(g_stress.Created.load(), kCreations);
  EXPECT_GT(g_stress.LoadsRun.load(), 0);
  EXPECT_LE(g_stress.LoadsRun.load(), g_stress.LoadsQueued.load());
  EXPECT_EQ(g_stress.Served.load(), g_stress.Posted.load());
  for (int kind : {kKindA, kKindB}) {
    EXPECT_EQ(GetHandleCount(kind), 0);
    EXPECT_EQ(HandleManagers[kind].DeleteCount, 0);
    HandleManager& manager = HandleManagers[kind];
    EXPECT_EQ(manager.LiveHead.Next, &manager.LiveTail);
  }
  std::printf("created %d handles, ran %d of %d loads, served %d calls\n", g_stress.Created.load(),
              g_stress.LoadsRun.load(), g_stress.LoadsQueued.load(), g_stress.Served.load());
}

}  // namespace
