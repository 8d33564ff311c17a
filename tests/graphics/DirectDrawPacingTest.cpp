// DirectDraw's services to the graphics core against a fake clock: the
// measurement of the blank interval, the paced wait (sleeping through the
// frame, blocking in the platform only for its last milliseconds), the
// counted waits, the opening failures and the video-memory figures. One fake
// time drives the platform's blanks (Ddraw_SetClock) and the library's
// performance counter and Sleep (its WinApiTable entries).
#include <gtest/gtest.h>

#include <ddraw.h>

#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "ddraw/Ddraw.h"

namespace {

constexpr uint64_t kMs = 1000000;  // nanoseconds, the fake counter's tick

struct FakeTime {
  static uint64_t Now;
  static uint64_t PollStep;     // added by every reading of the platform clock
  static uint64_t BlockedTotal;  // time spent blocked in the platform
  static int Sleep1Count;
  static int SleepCalls;
  static uint64_t ExtraOnSleep5[2];  // alternating extra time of Sleep(5)

  static uint64_t DdrawNow() {
    Now += PollStep;
    return Now;
  }
  static void DdrawSleepUntil(uint64_t time) {
    if (time > Now) {
      BlockedTotal += time - Now;
      Now = time;
    }
  }
  static BOOL WINAPI Counter(LARGE_INTEGER* count) {
    count->QuadPart = static_cast<LONGLONG>(Now);
    return TRUE;
  }
  static void WINAPI Sleep(DWORD ms) {
    if (ms == 1) ++Sleep1Count;
    if (ms == 5) Now += ExtraOnSleep5[SleepCalls++ % 2];
    Now += ms * kMs;
  }
};
uint64_t FakeTime::Now, FakeTime::PollStep, FakeTime::BlockedTotal, FakeTime::ExtraOnSleep5[2];
int FakeTime::Sleep1Count, FakeTime::SleepCalls;

class DirectDrawPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    savedCounter_ = WinApi.QueryPerformanceCounter;
    savedSleep_ = WinApi.Sleep;
    savedAvailable_ = WindowSystemState.perfCounterAvailable;
    savedFrequency_ = WindowSystemState.perfFrequency;
    WinApi.QueryPerformanceCounter = FakeTime::Counter;
    WinApi.Sleep = FakeTime::Sleep;
    WindowSystemState.perfCounterAvailable = 1;
    WindowSystemState.perfFrequency = 1000000000;
    static const ddraw::DdrawClock clock = {FakeTime::DdrawNow, FakeTime::DdrawSleepUntil};
    ddraw::Ddraw_SetClock(&clock);
    FakeTime::Now = 0;
    FakeTime::PollStep = 0;
    FakeTime::ExtraOnSleep5[0] = FakeTime::ExtraOnSleep5[1] = 0;
    Reset();
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(WinApi.EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    period_ = 1000000000u / (mode.dmDisplayFrequency > 0 ? mode.dmDisplayFrequency : 60);
    ASSERT_EQ(DDraw7_Open(), 0);
    ASSERT_NE(DDraw7_Instance(), nullptr);
  }
  void TearDown() override {
    DDraw7_Close();
    DirectX.MeasuredVBlankInterval = 0;
    DirectX.LastVBlankTime = 0;
    ddraw::Ddraw_SetClock(nullptr);
    WinApi.QueryPerformanceCounter = savedCounter_;
    WinApi.Sleep = savedSleep_;
    WindowSystemState.perfCounterAvailable = savedAvailable_;
    WindowSystemState.perfFrequency = savedFrequency_;
  }
  static void Reset() {
    FakeTime::BlockedTotal = 0;
    FakeTime::Sleep1Count = 0;
    FakeTime::SleepCalls = 0;
  }
  uint64_t period_ = 0;

 private:
  decltype(WinApi.QueryPerformanceCounter) savedCounter_;
  decltype(WinApi.Sleep) savedSleep_;
  int savedAvailable_;
  uint64_t savedFrequency_;
};

TEST_F(DirectDrawPacing, TenAgreeingIntervalsGiveTheRefreshPeriod) {
  FakeTime::Now = 1000 * period_ + 12345;
  DDraw7_MeasureVBlank();
  EXPECT_EQ(DirectX.MeasuredVBlankInterval, static_cast<int64_t>(period_));
  // The first interval (against 0) never counts: 1 + 1 + 10 waits, then the
  // closing paced wait ends on the next blank.
  EXPECT_EQ(FakeTime::Now % period_, 0u);
  EXPECT_EQ(DirectX.LastVBlankTime, static_cast<int64_t>(FakeTime::Now));
}

TEST_F(DirectDrawPacing, IntervalsThatNeverAgreeLeaveTheIntervalUnmeasured) {
  // Every second pause overruns a whole frame: intervals alternate between one
  // and two periods, 60 waits pass without ten agreeing.
  FakeTime::ExtraOnSleep5[1] = period_;
  FakeTime::Now = 50 * period_;
  DDraw7_MeasureVBlank();
  EXPECT_EQ(DirectX.MeasuredVBlankInterval, -1);
  EXPECT_EQ(FakeTime::SleepCalls, 59) << "one pause after each of the 59 waits after the first";

  // Unmeasured, the paced wait sleeps 4 ms after the last blank, then blocks.
  uint64_t blank = DirectX.LastVBlankTime;
  Reset();
  ASSERT_EQ(DDraw7_WaitVBlankPaced(), 0);
  EXPECT_EQ(FakeTime::Sleep1Count, 4);
  EXPECT_EQ(FakeTime::BlockedTotal, period_ - 4 * kMs);
  EXPECT_EQ(static_cast<uint64_t>(DirectX.LastVBlankTime), blank + period_);
}

// A frame loop: work, then the paced wait. Each frame ends exactly on the
// next blank (or the one after, for a frame that overran); the wait sleeps
// in 1 ms steps and blocks in the platform for at most the last 3 ms.
TEST_F(DirectDrawPacing, APacedFrameLoopSleepsThroughTheFrame) {
  FakeTime::Now = 200 * period_ + 777;
  DDraw7_MeasureVBlank();
  ASSERT_EQ(DirectX.MeasuredVBlankInterval, static_cast<int64_t>(period_));
  const uint64_t lead = period_ - 3 * kMs;
  struct Frame {
    uint64_t work;
    uint64_t blanks;  // blanks from the frame's start to its end
  } frames[] = {{0, 1}, {5 * kMs, 1}, {lead - kMs / 2, 1}, {lead, 1}, {period_ - 1, 1}, {period_ + 5, 2}};
  for (const Frame& f : frames) {
    uint64_t start = FakeTime::Now;
    ASSERT_EQ(start % period_, 0u);
    Reset();
    FakeTime::Now += f.work;
    ASSERT_EQ(DDraw7_WaitVBlankPaced(), 0);
    EXPECT_EQ(FakeTime::Now - start, f.blanks * period_) << "work " << f.work;
    EXPECT_EQ(static_cast<uint64_t>(DirectX.LastVBlankTime), FakeTime::Now);
    if (f.work < lead) {
      EXPECT_LE(FakeTime::BlockedTotal, 3 * kMs) << "work " << f.work;
      EXPECT_GT(FakeTime::Sleep1Count, 0) << "work " << f.work;
    } else {
      EXPECT_EQ(FakeTime::Sleep1Count, 0) << "late frames go straight to the platform wait";
    }
  }
}

TEST_F(DirectDrawPacing, CountedWaits) {
  FakeTime::PollStep = 10000;  // each status poll takes 10 us
  FakeTime::Now = 300 * period_ + period_ / 2;
  WindowSystemState.active = 0;  // the single wait neither pumps nor waits for activation
  EXPECT_EQ(DDraw7_WaitVBlanks(1), 0);
  uint64_t intoBlank = FakeTime::Now % period_;
  EXPECT_EQ(FakeTime::Now / period_, 301u);
  EXPECT_LT(intoBlank, 20000u) << "ends as the blank begins";
  EXPECT_EQ(DDraw7_WaitVBlanks(-3), 0) << "a negative count waits for nothing";

  DDraw7_Close();
  EXPECT_EQ(DDraw7_WaitVBlanks(1), 0);
  EXPECT_EQ(DDraw7_WaitVBlanks(2), -1);
  uint64_t before = FakeTime::Now;
  EXPECT_EQ(DDraw7_WaitVBlankPaced(), 0);
  EXPECT_EQ(FakeTime::Now, before) << "unpaced without DirectDraw";
}

TEST_F(DirectDrawPacing, VideoMemoryComesFromDirectDraw) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  ASSERT_TRUE(WinApi.EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  int width = static_cast<int>(mode.dmPelsWidth);
  int height = static_cast<int>(mode.dmPelsHeight);
  uint64_t total = 0, used = 0;
  ASSERT_EQ(Backend_QueryVideoMemory(&total, &used), 0) << "no DXGI here: DirectDraw answers";
  EXPECT_EQ(total, uint64_t{ddraw::kDdrawVideoMemory});
  EXPECT_EQ(used, static_cast<uint64_t>(width) * height * 4);
  int totalInt = 0, freeInt = 0;
  ASSERT_EQ(QueryVideoMemory(&totalInt, &freeInt), 0);
  EXPECT_EQ(static_cast<uint64_t>(totalInt), total);
  EXPECT_EQ(static_cast<uint64_t>(freeInt), total - used);
  ASSERT_EQ(Backend_QueryVideoMemory(nullptr, &used), 0);

  DDraw7_Close();
  EXPECT_EQ(Backend_QueryVideoMemory(&total, &used), -1);
  EXPECT_EQ(QueryVideoMemory(&totalInt, &freeInt), -1);
}

// ---------------------------------------------------------------------------
// Opening failures

IDirectDraw7* FakeObject;
HRESULT WINAPI FailingCreate(REFCLSID, IUnknown*, DWORD, REFIID, LPVOID* object) {
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}
HRESULT WINAPI AlreadyInitialisedCreate(REFCLSID, IUnknown*, DWORD, REFIID, LPVOID* object) {
  *object = FakeObject;
  return S_OK;
}

TEST(DirectDrawOpen, FailuresRecordTheirErrorAndKeepNoObject) {
  EnsureWinApiTable();
  auto saved = WinApi.CoCreateInstance;
  WinApi.CoCreateInstance = FailingCreate;
  EXPECT_EQ(DDraw7_Open(), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x01020001);
  EXPECT_EQ(DDraw7_Instance(), nullptr);

  // An object whose Initialize fails is released again.
  void* created = nullptr;
  ASSERT_EQ(ddraw::Ddraw_CreateDirectDraw7(IID_IDirectDraw7, &created), S_OK);
  FakeObject = static_cast<IDirectDraw7*>(created);
  ASSERT_EQ(FakeObject->Initialize(nullptr), DD_OK);
  FakeObject->AddRef();  // the test's own reference survives the library's release
  WinApi.CoCreateInstance = AlreadyInitialisedCreate;
  EXPECT_EQ(DDraw7_Open(), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x01020002);
  EXPECT_EQ(DDraw7_Instance(), nullptr);
  EXPECT_EQ(DDraw7_Close(), 0) << "a close after a failed open does nothing";
  EXPECT_EQ(FakeObject->Release(), 0u) << "the library released what it was given";
  WinApi.CoCreateInstance = saved;
}

}  // namespace
