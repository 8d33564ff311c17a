// The handle manager: handle bits and counters, slot choice, validation,
// deletion now and queued, terminate callbacks, load counters and lists.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "HandleTestSupport.h"
#include "KvLog.h"

namespace {

using HandleTest = HandleFixture;

TEST_F(HandleTest, FirstGraphHandleCarriesKindCounterOneAndSlotZero) {
  HandleManagers[KV_HANDLEKIND_GRAPH].NextCheck = 0;
  ASSERT_EQ(InitHandleKind(KV_HANDLEKIND_GRAPH, sizeof(TestRecord), 262144, nullptr, nullptr, nullptr, u"Graph"), 0);
  int handle = NewHandle(KV_HANDLEKIND_GRAPH, 0, -1);
  EXPECT_EQ(handle, 1 << 26 | 1 << 18);
  HandleHeader* record = LookupHandle(handle);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Handle, handle);
  EXPECT_EQ(record->CheckCounter, 1);
  EXPECT_EQ(record->RecordSize, static_cast<int>(sizeof(TestRecord)));
  EXPECT_EQ(record->LoadRequestSlot, -1);
  EXPECT_EQ(record->LoadCount, 0);
  EXPECT_EQ(std::u16string(HandleManagers[KV_HANDLEKIND_GRAPH].NameUtf16), u"Graph");
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_GRAPH), 1);
  EXPECT_EQ(GetHandleMax(KV_HANDLEKIND_GRAPH), 262144);
  EXPECT_EQ(TermHandleKind(KV_HANDLEKIND_GRAPH), 0);
  EXPECT_EQ(LookupHandle(handle), nullptr);
  EXPECT_EQ(GetHandleCount(32), -1);
  EXPECT_EQ(GetHandleMax(-1), -1);
}

TEST_F(HandleTest, CountersSkip255AndContinueAcrossTerminateAndReinitialise) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  std::vector<int> counters;
  for (int i = 0; i < 254; ++i) {
    int handle = NewHandle(kKindA, 0, -1);
    counters.push_back(Counter(handle));
    ASSERT_EQ(DeleteHandle(handle, 0, 0), 0);
  }
  EXPECT_EQ(counters.front(), 1);
  EXPECT_EQ(counters.back(), 254);
  int wrapped = NewHandle(kKindA, 0, -1);
  EXPECT_EQ(Counter(wrapped), 0);
  int next = NewHandle(kKindA, 0, -1);
  EXPECT_EQ(Counter(next), 1);

  // An old handle must not validate against the records of the new set-up.
  ASSERT_EQ(TermHandleKind(kKindA), 0);
  EXPECT_EQ(HandleManagers[kKindA].NextCheck, 1);
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  int fresh = NewHandle(kKindA, 0, -1);
  EXPECT_EQ(Counter(fresh), 2);
  EXPECT_EQ(Slot(fresh), Slot(wrapped));
  EXPECT_EQ(LookupHandle(wrapped), nullptr);
  EXPECT_NE(LookupHandle(fresh), nullptr);
}

TEST_F(HandleTest, SlotChoiceGrowsUpwardThenFillsBelow) {
  constexpr int kMax = 16;
  ASSERT_EQ(InitKind(kKindA, kMax), 0);
  std::vector<int> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(NewHandle(kKindA, 0, -1));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Slot(handles[i]), i);

  // A hole below the highest slot is not reused while the top has room.
  ASSERT_EQ(DeleteHandleNow(handles[3]), 0);
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 10);
  for (int slot = 11; slot < kMax; ++slot) EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), slot);

  // Top reached: below the lowest slot while that is above 0 ...
  for (int i = 0; i < 5; ++i) {
    if (i != 3) {
      ASSERT_EQ(DeleteHandleNow(handles[i]), 0);
    }
  }
  EXPECT_EQ(HandleManagers[kKindA].LowestSlot, 5);
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 4);
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 3);
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 2);
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 1);
  // ... and with the lowest slot at 1, the first free slot from 0.
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 0);
  EXPECT_EQ(GetHandleCount(kKindA), kMax);
}

TEST_F(HandleTest, ReuseValueTakesItsSlotWhenFreeAndAlwaysItsCounter) {
  ASSERT_EQ(InitKind(kKindA, 16), 0);
  int first = NewHandle(kKindA, 0, -1);
  int second = NewHandle(kKindA, 0, -1);
  ASSERT_EQ(DeleteHandleNow(second), 0);
  EXPECT_EQ(NewHandle(kKindA, 0, second), second);  // free slot: exactly that value

  int reused = NewHandle(kKindA, 0, first);  // occupied slot: another slot, same counter
  EXPECT_NE(Slot(reused), Slot(first));
  EXPECT_EQ(Counter(reused), Counter(first));

  // A reuse value beyond the kind's slots, or with the counter 255, is
  // ignored instead of indexing past the table.
  struct Case {
    int reuse;
  } cases[] = {{kKindA << 26 | 7 << 18 | 100}, {kKindA << 26 | 255 << 18 | 5}, {-7}};
  for (const Case& c : cases) {
    int handle = NewHandle(kKindA, 0, c.reuse);
    ASSERT_NE(handle, -1);
    EXPECT_LT(Slot(handle), 16);
    EXPECT_NE(Counter(handle), 255);
    EXPECT_EQ(LookupHandle(handle)->Handle, handle);
  }
}

TEST_F(HandleTest, StaleForeignAndMalformedHandlesAreRejected) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  ASSERT_EQ(InitKind(kKindB, 8), 0);
  int a = NewHandle(kKindA, 0, -1);
  ASSERT_EQ(DeleteHandleNow(NewHandle(kKindB, 0, -1)), 0);
  int b = NewHandle(kKindB, 0, -1);  // slot 0 again, counter 2
  int stale = NewHandle(kKindA, 0, -1);
  ASSERT_EQ(DeleteHandleNow(stale), 0);
  int foreign = (a & ~KV_HANDLE_KIND_MASK) | kKindB << KV_HANDLE_KIND_SHIFT;  // b's kind, a's slot and counter
  ASSERT_NE(foreign, b);
  int candidates[] = {
      -1,
      stale,
      foreign,
      kKindA << 26 | 1 << 18 | 8,     // slot at the maximum
      kKindA << 26 | 1 << 18 | 5,     // slot never used
      23 << 26 | 1 << 18,             // kind never set up
      static_cast<int>(0xC0000000u | static_cast<uint32_t>(a)),  // negative
  };
  for (int handle : candidates) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(LookupHandle(handle), nullptr);
    EXPECT_EQ(IsHandleLoading(handle), -1);
    EXPECT_EQ(ReadHandleLoadResult(handle), -1);
    EXPECT_EQ(BeginHandleLoad(handle, -1), -1);
    EXPECT_EQ(EndHandleLoad(handle), -1);
    EXPECT_EQ(SetHandleLostFlag(handle, nullptr), -1);
    EXPECT_EQ(ResizeHandleRecord(handle, 256), -1);
    EXPECT_EQ(DeleteHandle(handle, 1, 0), -1);
    EXPECT_EQ(DeleteHandleNow(handle), -1);
  }
  EXPECT_EQ(GetHandleCount(kKindA), 1);
  EXPECT_EQ(GetHandleCount(kKindB), 1);
  EXPECT_EQ(NewHandle(23, 0, -1), -1);
}

TEST_F(HandleTest, KindSetUpRefusesBadArgumentsAndASecondInit) {
  EXPECT_EQ(InitHandleKind(32, sizeof(TestRecord), 8, nullptr, nullptr, nullptr, u"x"), -1);
  EXPECT_EQ(InitHandleKind(kKindA, sizeof(HandleHeader) - 1, 8, nullptr, nullptr, nullptr, u"x"), -1);
  EXPECT_EQ(InitHandleKind(kKindA, sizeof(TestRecord), 0, nullptr, nullptr, nullptr, u"x"), -1);
  EXPECT_EQ(InitHandleKind(kKindA, sizeof(TestRecord), KV_HANDLE_SLOT_LIMIT + 1, nullptr, nullptr, nullptr, u"x"), -1);
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  int handle = NewHandle(kKindA, 0, -1);
  EXPECT_EQ(InitKind(kKindA, 4), -1);
  EXPECT_EQ(GetHandleMax(kKindA), 8);
  EXPECT_NE(LookupHandle(handle), nullptr);
  EXPECT_EQ(TermHandleKind(kKindA), 0);
  EXPECT_EQ(TermHandleKind(kKindA), -1);
  EXPECT_EQ(LogHandleList(kKindA), -1);
}

std::vector<int> g_dumped;
void DumpRecord(HandleHeader* record) { g_dumped.push_back(record->Handle); }

TEST_F(HandleTest, LogHandleListDumpsEveryLiveRecordInSlotOrder) {
  ASSERT_EQ(InitHandleKind(kKindA, sizeof(TestRecord), 8, nullptr, nullptr, DumpRecord, u"Test"), 0);
  std::vector<int> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(NewHandle(kKindA, 0, -1));
  ASSERT_EQ(DeleteHandleNow(handles[1]), 0);
  g_dumped.clear();
  EXPECT_EQ(LogHandleList(kKindA), 0);
  EXPECT_EQ(g_dumped, (std::vector<int>{handles[0], handles[2], handles[3]}));
  EXPECT_EQ(LogHandleList(-1), -1);
}

TEST_F(HandleTest, FullKindRefusesUntilOneIsDeleted) {
  ASSERT_EQ(InitKind(kKindA, 4), 0);
  int handles[4];
  for (int& handle : handles) handle = NewHandle(kKindA, 0, -1);
  EXPECT_EQ(NewHandle(kKindA, 0, -1), -1);
  EXPECT_EQ(GetHandleCount(kKindA), 4);
  ASSERT_EQ(DeleteHandleNow(handles[2]), 0);
  EXPECT_EQ(Slot(NewHandle(kKindA, 0, -1)), 2);
}

TEST_F(HandleTest, AFullKindSaysSoInTheLog) {
  char folder[] = "/tmp/kvhandlelog-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder), 0);
  LogStop();
  LogSetFolderWide(u"");
  ASSERT_EQ(InitKind(kKindA, 2), 0);
  NewHandle(kKindA, 0, -1);
  NewHandle(kKindA, 0, -1);
  EXPECT_EQ(NewHandle(kKindA, 0, -1), -1);
  LogStop();
  std::ifstream in(std::string(folder) + "/Log.txt", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("Testハンドルの数が限界数( 2 )に達していて新たなハンドルを作成できません\r\n"), std::string::npos)
      << log.str();
  ASSERT_EQ(chdir(previous), 0);
  LogSetFolderWide(u"");
  std::filesystem::remove_all(folder);
}

TEST_F(HandleTest, QueuedDeletionStaysValidUntilThePurge) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  int lost[3] = {0, 0, 0};
  int handles[3];
  for (int i = 0; i < 3; ++i) {
    handles[i] = NewHandle(kKindA, 0, -1);
    SetHandleLostFlag(handles[i], &lost[i]);
  }
  EXPECT_EQ(DeleteHandle(handles[0], 1, 0), 0);
  EXPECT_EQ(DeleteHandle(handles[1], 0, 1), 0);
  EXPECT_EQ(DeleteHandle(handles[0], 1, 0), -1);  // already queued
  EXPECT_EQ(DeleteHandle(handles[0], 0, 0), -1);
  EXPECT_NE(LookupHandle(handles[0]), nullptr);
  EXPECT_EQ(IsHandleLoading(handles[0]), 0);
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 2);

  // Off the main thread the purge refuses.
  int offMain = 0;
  std::thread([&] { offMain = PurgeQueuedHandles(1); }).join();
  EXPECT_EQ(offMain, -1);
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 2);

  // A call stops once the millisecond clock has moved on by 2, but always
  // deletes the oldest ready record first; a slow machine may leave the rest
  // for the next frames' calls.
  EXPECT_EQ(PurgeQueuedHandles(0), 0);
  EXPECT_EQ(LookupHandle(handles[0]), nullptr);
  for (int call = 0; call < 8 && HandleManagers[kKindA].DeleteCount > 0; ++call) EXPECT_EQ(PurgeQueuedHandles(0), 0);
  EXPECT_EQ(LookupHandle(handles[1]), nullptr);
  EXPECT_EQ(lost[0], -1);
  EXPECT_EQ(lost[1], -1);
  EXPECT_EQ(lost[2], 0);
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 0);
  EXPECT_EQ(GetHandleCount(kKindA), 1);
  ASSERT_EQ(DeleteHandleNow(handles[2]), 0);  // before its lost flag goes out of scope
  EXPECT_EQ(lost[2], -1);
}

TEST_F(HandleTest, PurgePassesOverLoadingRecordsAndDeletesThemOnceLoaded) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  int loading = NewHandle(kKindA, 1, -1);
  int idle = NewHandle(kKindA, 0, -1);
  ASSERT_EQ(DeleteHandle(loading, 1, 0), 0);
  ASSERT_EQ(DeleteHandle(idle, 1, 0), 0);
  EXPECT_EQ(PurgeQueuedHandles(1), 0);  // no load pending anywhere: it cannot wait for one
  EXPECT_NE(LookupHandle(loading), nullptr);
  EXPECT_EQ(LookupHandle(idle), nullptr);
  ASSERT_EQ(EndHandleLoad(loading), 0);
  EXPECT_EQ(PurgeQueuedHandles(0), 0);
  EXPECT_EQ(LookupHandle(loading), nullptr);
}

TEST_F(HandleTest, DeleteWhenLoadedQueuesAtTheLastEnd) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  int handle = NewHandle(kKindA, 1, -1);
  ASSERT_EQ(BeginHandleLoad(handle, -1), 0);
  ASSERT_EQ(SetHandleDeleteWhenLoaded(handle), 0);
  EXPECT_EQ(GetHandleDeleteWhenLoaded(handle), 1);
  ASSERT_EQ(EndHandleLoad(handle), 0);
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 0);
  ASSERT_EQ(EndHandleLoad(handle), 0);
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 1);
  EXPECT_NE(LookupHandle(handle), nullptr);
  PurgeQueuedHandles(0);
  EXPECT_EQ(LookupHandle(handle), nullptr);

  // Not loading: deleted at once.
  int idle = NewHandle(kKindA, 0, -1);
  ASSERT_EQ(SetHandleDeleteWhenLoaded(idle), 0);
  EXPECT_EQ(LookupHandle(idle), nullptr);
}

struct CallbackLog {
  int calls = 0;
  int handle = -1;
  uint64_t data = 0;
};
CallbackLog g_callbacks;

void RecordCallback(int handle, uint64_t data) {
  ++g_callbacks.calls;
  g_callbacks.handle = handle;
  g_callbacks.data = data;
}

TEST_F(HandleTest, LoadCountersAndLoadedCallback) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  g_callbacks = {};
  int handle = NewHandle(kKindA, 1, -1);
  EXPECT_EQ(IsHandleLoading(handle), 1);
  ASSERT_EQ(SetHandleLoadedCallback(handle, RecordCallback, 0x1234567890ull), 0);
  EXPECT_EQ(g_callbacks.calls, 0);
  LookupHandle(handle)->LoadResult = 42;
  ASSERT_EQ(EndHandleLoad(handle), 0);
  EXPECT_EQ(g_callbacks.calls, 1);
  EXPECT_EQ(g_callbacks.handle, handle);
  EXPECT_EQ(g_callbacks.data, 0x1234567890ull);
  EXPECT_EQ(IsHandleLoading(handle), 0);
  EXPECT_EQ(ReadHandleLoadResult(handle), 42);

  // An end without a begin leaves the count at 0.
  EXPECT_EQ(EndHandleLoad(handle), -1);
  EXPECT_EQ(LookupHandle(handle)->LoadCount, 0);

  // Loaded already: the callback runs before the call returns.
  ASSERT_EQ(SetHandleLoadedCallback(handle, RecordCallback, 7), 0);
  EXPECT_EQ(g_callbacks.calls, 2);
  EXPECT_EQ(g_callbacks.data, 7u);
}

// Keeps every record whose payload is nonzero.
int g_termCalls = 0;
int KeepMarked(HandleHeader* record) {
  ++g_termCalls;
  return reinterpret_cast<TestRecord*>(record)->Payload != 0 ? 1 : 0;
}

TEST_F(HandleTest, KeptRecordStaysLiveAndLeavesTheQueue) {
  ASSERT_EQ(InitKind(kKindA, 8, KeepMarked), 0);
  g_termCalls = 0;
  int lost = 0;
  int kept = NewHandle(kKindA, 0, -1);
  reinterpret_cast<TestRecord*>(LookupHandle(kept))->Payload = 1;
  SetHandleLostFlag(kept, &lost);
  int plain = NewHandle(kKindA, 0, -1);

  EXPECT_EQ(DeleteHandleNow(kept), 0);
  EXPECT_NE(LookupHandle(kept), nullptr);
  EXPECT_EQ(GetHandleCount(kKindA), 2);
  EXPECT_EQ(lost, 0);

  ASSERT_EQ(DeleteHandle(kept, 1, 0), 0);
  ASSERT_EQ(DeleteHandle(plain, 1, 0), 0);
  EXPECT_EQ(PurgeQueuedHandles(1), 0);  // finishes although the callback keeps one
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 0);
  EXPECT_EQ(LookupHandle(plain), nullptr);
  EXPECT_NE(LookupHandle(kept), nullptr);
  EXPECT_EQ(lost, 0);

  // Deleting everything finishes too, asking each kept record once a pass.
  g_termCalls = 0;
  EXPECT_EQ(DeleteAllHandles(kKindA, nullptr), 0);
  EXPECT_EQ(g_termCalls, 1);
  EXPECT_NE(LookupHandle(kept), nullptr);
  // Terminating the kind frees what the callback still keeps.
  EXPECT_EQ(TermHandleKind(kKindA), 0);
  EXPECT_EQ(lost, -1);
}

int KeepOddSlots(HandleHeader* record) { return (record->Handle & KV_HANDLE_SLOT_MASK) % 2; }

TEST_F(HandleTest, DeleteAllHandlesSparesWhatTheFilterKeeps) {
  ASSERT_EQ(InitKind(kKindA, 16), 0);
  std::vector<int> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(NewHandle(kKindA, 0, -1));
  ASSERT_EQ(DeleteHandle(handles[2], 1, 0), 0);  // queued ones go too
  EXPECT_EQ(DeleteAllHandles(kKindA, KeepOddSlots), 0);
  for (int handle : handles) EXPECT_EQ(LookupHandle(handle) != nullptr, Slot(handle) % 2 == 1) << Slot(handle);
  EXPECT_EQ(GetHandleCount(kKindA), 5);
  EXPECT_EQ(HandleManagers[kKindA].DeleteCount, 0);
  EXPECT_EQ(DeleteAllHandles(kKindA, nullptr), 0);
  EXPECT_EQ(GetHandleCount(kKindA), 0);
  EXPECT_EQ(HandleManagers[kKindA].LowestSlot, 0);
  EXPECT_EQ(HandleManagers[kKindA].HighestSlot, 0);
  EXPECT_EQ(DeleteAllHandles(kKindB, nullptr), -1);
}

// Walks the live list from the newest entry, checking the links both ways.
std::vector<int> LiveList(int kind) {
  std::vector<int> handles;
  HandleManager& manager = HandleManagers[kind];
  for (HandleListNode* node = manager.LiveHead.Next; node != &manager.LiveTail; node = node->Next) {
    EXPECT_EQ(node->Next->Prev, node);
    EXPECT_EQ(static_cast<HandleHeader*>(node->Data)->Handle, node->Handle);
    handles.push_back(node->Handle);
  }
  return handles;
}

TEST_F(HandleTest, ResizeKeepsContentsAndRepairsBothLists) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  int older = NewHandle(kKindA, 0, -1);
  int handle = NewHandle(kKindA, 0, -1);
  int newer = NewHandle(kKindA, 0, -1);
  reinterpret_cast<TestRecord*>(LookupHandle(handle))->Payload = 0x5EED;
  ASSERT_EQ(DeleteHandle(older, 1, 0), 0);
  ASSERT_EQ(DeleteHandle(handle, 1, 0), 0);
  ASSERT_EQ(DeleteHandle(newer, 1, 0), 0);

  HandleHeader* before = LookupHandle(handle);
  EXPECT_EQ(ResizeHandleRecord(handle, sizeof(TestRecord)), 0);
  EXPECT_EQ(LookupHandle(handle), before);
  EXPECT_EQ(ResizeHandleRecord(handle, 64), -1);  // smaller than the header
  ASSERT_EQ(ResizeHandleRecord(handle, 200000), 0);  // large enough to move to the other heap
  HandleHeader* after = LookupHandle(handle);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->RecordSize, 200000);
  EXPECT_EQ(reinterpret_cast<TestRecord*>(after)->Payload, 0x5EED);
  EXPECT_EQ(ResizeHandleRecord(handle, 200000), 0);
  EXPECT_EQ(LookupHandle(handle), after);
  EXPECT_EQ(LiveList(kKindA), (std::vector<int>{newer, handle, older}));

  // The deletion queue runs through the moved record: the purge must reach
  // all three and leave the lists consistent.
  EXPECT_EQ(PurgeQueuedHandles(1), 0);
  EXPECT_EQ(GetHandleCount(kKindA), 0);
  EXPECT_TRUE(LiveList(kKindA).empty());
}

TEST_F(HandleTest, WaitUntilLoadedEndsWhenTheHandleIsFreedMeanwhile) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  // Queued but never run (no load threads): deleting the handle elsewhere
  // cancels the request and frees the record under the waiting main thread.
  int handle = NewHandle(kKindA, 1, -1);
  LoadRequest* request = AllocLoadRequest(0);
  request->Process = [](LoadRequest*) { return 0; };
  int slot = QueueLoadRequest(request);
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(BeginHandleLoad(handle, slot), 0);
  ASSERT_EQ(EndHandleLoad(handle), 0);
  std::atomic<int> deleted{-5};
  std::thread other([&] {
    SleepMs(30);
    deleted = DeleteHandleNow(handle);
  });
  EXPECT_EQ(WaitUntilLoaded(handle), -1);
  other.join();
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(GetPendingLoadCount(), 0);

  int offMain = 0;
  int live = NewHandle(kKindA, 0, -1);
  std::thread([&] { offMain = WaitUntilLoaded(live); }).join();
  EXPECT_EQ(offMain, -1);
  EXPECT_EQ(WaitUntilLoaded(live), 0);
}

std::atomic<int> g_processRuns{0};
int CountRun(LoadRequest*) {
  ++g_processRuns;
  return 0;
}

TEST_F(HandleTest, DeletingTheLastHandleOfAnUnstartedRequestCancelsIt) {
  ASSERT_EQ(InitKind(kKindA, 8), 0);
  g_processRuns = 0;
  // One request fills two handles; no load thread runs, so it never starts.
  int first = NewHandle(kKindA, 1, -1);
  int second = NewHandle(kKindA, 1, -1);
  LoadRequest* request = AllocLoadRequest(0);
  request->Process = CountRun;
  int slot = QueueLoadRequest(request);
  ASSERT_EQ(slot, 0);
  for (int handle : {first, second}) {
    ASSERT_EQ(BeginHandleLoad(handle, slot), 0);
    ASSERT_EQ(EndHandleLoad(handle), 0);
    EXPECT_EQ(IsHandleLoading(handle), 1);
  }
  // The other handle still waits on it: the request stays.
  ASSERT_EQ(DeleteHandleNow(first), 0);
  EXPECT_EQ(LookupHandle(first), nullptr);
  EXPECT_EQ(GetPendingLoadCount(), 1);
  EXPECT_EQ(IsHandleLoading(second), 1);
  // The last one cancels it; a request queued afterwards may take the slot
  // without being touched by the deleted handles.
  ASSERT_EQ(DeleteHandle(second, 0, 0), 0);
  EXPECT_EQ(GetPendingLoadCount(), 0);
  LoadRequest* next = AllocLoadRequest(0);
  next->Process = CountRun;
  EXPECT_EQ(QueueLoadRequest(next), slot);
  EXPECT_EQ(DeleteHandleNow(second), -1);
  EXPECT_EQ(GetPendingLoadCount(), 1);
  EXPECT_EQ(DeleteLoadRequest(slot, 1), 0);
  EXPECT_EQ(g_processRuns.load(), 0);
}

TEST(HandleListTest, NodesInsertNewestFirstAndRelinkAfterMoving) {
  HandleListNode head, tail, a, b, c;
  SetupHandleNodeList(&head, &tail);
  EXPECT_EQ(head.Next, &tail);
  EXPECT_EQ(tail.Prev, &head);
  EXPECT_EQ(head.Handle, -1);
  InsertHandleNode(&head, &a, 1, &a);
  InsertHandleNode(&head, &b, 2, &b);
  InsertHandleNode(&head, &c, 3, &c);
  EXPECT_EQ(head.Next, &c);
  EXPECT_EQ(tail.Prev, &a);
  UnlinkHandleNode(&b);
  EXPECT_EQ(c.Next, &a);
  EXPECT_EQ(a.Prev, &c);
  EXPECT_EQ(b.Prev, nullptr);
  EXPECT_EQ(b.Next, nullptr);

  HandleListNode moved = c;
  RelinkHandleNode(&moved, &moved);
  EXPECT_EQ(head.Next, &moved);
  EXPECT_EQ(a.Prev, &moved);
  EXPECT_EQ(moved.Data, &moved);

  DataListNode dhead, dtail, x, y;
  SetupDataNodeList(&dhead, &dtail);
  InsertDataNode(&dhead, &x, &x);
  InsertDataNode(&dhead, &y, &y);
  EXPECT_EQ(dhead.Next, &y);
  UnlinkDataNode(&y);
  EXPECT_EQ(dhead.Next, &x);
  EXPECT_EQ(y.Next, &x);  // the removed node keeps its own links
  DataListNode xMoved = x;
  RelinkDataNode(&xMoved, &xMoved);
  EXPECT_EQ(dhead.Next, &xMoved);
  EXPECT_EQ(dtail.Prev, &xMoved);
}

}  // namespace
