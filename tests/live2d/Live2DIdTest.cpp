// The Live2D framework's id registry: one id per name, lookups that add
// nothing, the full table and interning from several threads.
#include <string>
#include <thread>
#include <vector>

#include "Live2DTestSupport.h"

using live2dtest::FrameworkTest;

namespace {

// Checks that the registry gives each distinct name one pointer that stays the same, however the
// name is passed in, and what happens when the table is full, threads race or an allocation fails.
// The tests judge by comparing returned pointers and by exact values of IdCount(), so each one
// relies on starting with an empty registry. The full-table test writes the slots and the counter
// itself and then goes back to the public calls.
class IdTest : public FrameworkTest {};

TEST_F(IdTest, OneIdPerName) {
  CubismIdRegistry* r = Registry();
  const D_CubismId* a = r->InternId("ParamAngleX");
  EXPECT_NE(nullptr, a);
  EXPECT_EQ(a, r->InternId("ParamAngleX"));
  EXPECT_EQ(a, r->InternIdString(D_csmString("ParamAngleX")));
  EXPECT_EQ(a, r->FetchId("ParamAngleX"));
  // Names are case sensitive, so this is a new id.
  EXPECT_NE(a, r->InternId("paramAngleX"));
  EXPECT_NE(a, r->InternId("ParamAngleY"));
  const D_CubismId* empty = r->InternId("");
  EXPECT_NE(nullptr, empty);
  EXPECT_EQ(empty, r->InternId(""));
  EXPECT_EQ(0, empty->name.ByteLength());
  EXPECT_STREQ("ParamAngleX", a->name.Utf8Text());
  // ParamAngleX, paramAngleX, ParamAngleY and the empty name.
  EXPECT_EQ(4, r->IdCount());

  EXPECT_EQ(nullptr, r->LookUpId("Never"));
  EXPECT_FALSE(r->HasIdText("Never"));
  EXPECT_EQ(4, r->IdCount());
  EXPECT_EQ(a, r->LookUpId("ParamAngleX"));
  EXPECT_TRUE(r->HasIdString(D_csmString("ParamAngleY")));

  const char* names[] = {"One", "Two", "One"};
  r->InternIdArray(names, 3);
  // The repeated "One" adds nothing: 4 + 2 = 6.
  EXPECT_EQ(6, r->IdCount());
  D_csmVector<D_csmString> list;
  list.AddLast(D_csmString("Two"));
  list.AddLast(D_csmString("Three"));
  r->InternIdList(list);
  // "Two" is known from the array above, so only "Three" is new.
  EXPECT_EQ(7, r->IdCount());
  std::string longName(100, 'n');
  const D_CubismId* longId = r->InternId(longName.c_str());
  EXPECT_EQ(longId, r->LookUpId(longName.c_str()));
}

TEST_F(IdTest, FullTableRefusesTheNextName) {
  CubismIdRegistry* r = Registry();
  // Fill the slots directly (interning 65,536 names one by one walks the table each time).
  for (int i = 0; i < CubismIdRegistry::kSlotCount - 1; ++i) {
    D_CubismId* id = NewFrameworkObject<D_CubismId>();
    ASSERT_NE(nullptr, id);
    id->name = ("fill" + std::to_string(i)).c_str();
    r->idSlots[i] = id;
  }
  // The slots were filled behind the registry's back, so the count must follow by hand. It leaves
  // exactly one slot free.
  r->idCount.store(CubismIdRegistry::kSlotCount - 1);
  const D_CubismId* stored = r->InternId("the 65536th");
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(CubismIdRegistry::kSlotCount, r->IdCount());
  EXPECT_EQ(nullptr, r->InternId("the 65537th"));
  EXPECT_EQ(CubismIdRegistry::kSlotCount, r->IdCount());
  // A full table refuses new names only; names already stored are still found.
  EXPECT_EQ(stored, r->InternId("the 65536th"));
  EXPECT_NE(nullptr, r->InternId("fill12345"));
}

TEST_F(IdTest, ThreadsInterningOverlappingNames) {
  CubismIdRegistry* r = Registry();
  const int kThreads = 8, kNames = 300;
  std::vector<std::vector<const D_CubismId*>> seen(kThreads, std::vector<const D_CubismId*>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kNames; ++k) {
        // 7 shares no factor with 300, so each thread visits each name exactly once. Thread 1
        // starts with 13, 20, 27.
        int name = (k * 7 + t * 13) % kNames;  // each thread in its own order
        // Each thread writes its own row, so seen needs no lock.
        seen[t][name] = r->InternId(("Param" + std::to_string(name)).c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A race that stored a name twice would push the count above 300.
  EXPECT_EQ(kNames, r->IdCount());
  for (int name = 0; name < kNames; ++name) {
    ASSERT_NE(nullptr, seen[0][name]);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0][name], seen[t][name]);
  }
}

TEST_F(IdTest, NewRegistryStartsAtSlotZero) {
  Registry()->InternId("a");
  Registry()->InternId("b");
  DestroyIdRegistry(Live2DSystemState.idRegistry);
  Live2DSystemState.idRegistry = CreateIdRegistry();
  ASSERT_NE(nullptr, Registry());
  EXPECT_EQ(0, Registry()->IdCount());
  const D_CubismId* b = Registry()->InternId("b");
  // "b" was the second name in the old registry; slot 0 shows that nothing was carried over.
  EXPECT_EQ(b, Registry()->idSlots[0]);
  EXPECT_EQ(1, Registry()->IdCount());
}

TEST_F(IdTest, FailedAllocationLeavesTheTable) {
  for (int n = 0; n < 3; ++n) {
    Memory_FailAllocation(n);
    const D_CubismId* id = Registry()->InternId(std::string(80, 'k').c_str());
    // Switched off again before the checks, so that only the interning runs with a failing
    // allocation.
    Memory_FailAllocation(-1);
    if (id == nullptr) {
      EXPECT_EQ(0, Registry()->IdCount());
    } else {
      EXPECT_EQ(1, Registry()->IdCount());
      // Once the name is stored, another round would just find it and allocate nothing for it, so
      // the test is done.
      break;
    }
  }
}

}  // namespace
