// DirectDraw 7 through ole32's class registry: creation, COM reference
// counting and QueryInterface, the calls the library makes, and vertical
// blanks paced on a fake clock at the display's refresh rate.
#include "ddraw/Ddraw.h"
#include "ole32/Ole32.h"
#include "user32/User32.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

constexpr DWORD kClsctxAll = 0x17;
constexpr DWORD kClsctxLocalServer = 0x4;
// {6C14DB80-A733-11CE-A521-0020AF0BE560}: the first DirectDraw interface, not offered.
constexpr IID kIidDirectDraw = {0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

IDirectDraw7* CreateDirectDraw() {
  void* object = nullptr;
  EXPECT_EQ(ole32::CoCreateInstance(CLSID_DirectDraw7, nullptr, kClsctxAll, IID_IDirectDraw7, &object), S_OK);
  return static_cast<IDirectDraw7*>(object);
}

TEST(DirectDraw, CreatedThroughTheClassRegistryWithComReferenceCounting) {
  IDirectDraw7* dd = CreateDirectDraw();
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dd->AddRef(), 2u);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(dd->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(dd)) << "one identity";
  EXPECT_EQ(unknown->Release(), 2u);
  void* older = reinterpret_cast<void*>(1);
  EXPECT_EQ(dd->QueryInterface(kIidDirectDraw, &older), E_NOINTERFACE);
  EXPECT_EQ(older, nullptr);
  EXPECT_EQ(dd->QueryInterface(IID_IDirectDraw7, nullptr), E_POINTER);
  EXPECT_EQ(dd->Release(), 1u);
  EXPECT_EQ(dd->Release(), 0u);  // freed: the sanitizer build checks nothing leaks or lingers

  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(ole32::CoCreateInstance(CLSID_DirectDraw7, nullptr, kClsctxAll, kIidDirectDraw, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);
  EXPECT_EQ(ole32::CoCreateInstance(CLSID_DirectDraw7, outer, kClsctxAll, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(ole32::CoCreateInstance(CLSID_DirectDraw7, nullptr, kClsctxLocalServer, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG)
      << "an in-process server only";
  EXPECT_EQ(object, nullptr);
}

TEST(DirectDraw, UnknownClassesStayUnregistered) {
  // {CACAF262-9370-4615-A13B-9F5539DA4C0A} (the imaging factory) and a one-bit change of DirectDraw's id.
  CLSID imaging = {0xCACAF262, 0x9370, 0x4615, {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};
  CLSID near = CLSID_DirectDraw7;
  near.Data4[7] ^= 1;
  for (const CLSID& clsid : {imaging, near}) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(ole32::CoCreateInstance(clsid, nullptr, kClsctxAll, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
  }
}

TEST(DirectDraw, InitialiseCooperateAndReportVideoMemory) {
  IDirectDraw7* dd = CreateDirectDraw();
  ASSERT_NE(dd, nullptr);
  BOOL inBlank = FALSE;
  DDSCAPS2 caps{DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM, 0, 0, {0}};
  DWORD total = 0, free = 0;
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DDERR_NOTINITIALIZED);
  EXPECT_EQ(dd->GetVerticalBlankStatus(&inBlank), DDERR_NOTINITIALIZED);
  EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, &free), DDERR_NOTINITIALIZED);
  GUID someDevice = IID_IUnknown;
  EXPECT_EQ(dd->Initialize(&someDevice), DDERR_INVALIDDIRECTDRAWGUID);
  ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
  EXPECT_EQ(dd->Initialize(nullptr), DDERR_ALREADYINITIALIZED);

  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_FPUPRESERVE), DD_OK);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, 0), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_SETFOCUSWINDOW), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->SetCooperativeLevel(reinterpret_cast<HWND>(0x7777), DDSCL_NORMAL), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_UNSUPPORTED);

  ASSERT_EQ(dd->GetAvailableVidMem(&caps, &total, &free), DD_OK);
  int width = 0, height = 0, refresh = 0;
  user32::User32_ScreenSize(&width, &height, &refresh);
  EXPECT_EQ(total, ddraw::kDdrawVideoMemory);
  EXPECT_EQ(free, total - static_cast<DWORD>(width * height * 4)) << "less the desktop's primary surface";
  EXPECT_EQ(dd->GetAvailableVidMem(&caps, nullptr, &free), DD_OK);
  EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, &free), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->GetAvailableVidMem(&caps, nullptr, nullptr), DDERR_INVALIDPARAMS);
  caps.dwCaps = DDSCAPS_SYSTEMMEMORY;
  EXPECT_EQ(dd->GetAvailableVidMem(&caps, &total, &free), DDERR_INVALIDCAPS);

  // What the library never calls says so.
  EXPECT_EQ(dd->CreateSurface(nullptr, nullptr, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd->SetDisplayMode(640, 480, 32, 0, 0), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd->GetCaps(nullptr, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd->EvaluateMode(0, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd->WaitForVerticalBlank(8, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->GetVerticalBlankStatus(nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->Release(), 0u);
}

// A clock that stands still until slept on; every sleep is recorded.
struct FakeClock {
  static uint64_t Time;
  static int Sleeps;
  static uint64_t Now() { return Time; }
  static void SleepUntil(uint64_t time) {
    ++Sleeps;
    if (time > Time) Time = time;
  }
};
uint64_t FakeClock::Time = 0;
int FakeClock::Sleeps = 0;

class DirectDrawBlank : public ::testing::Test {
 protected:
  void SetUp() override {
    static const ddraw::DdrawClock clock = {FakeClock::Now, FakeClock::SleepUntil};
    ddraw::Ddraw_SetClock(&clock);
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(user32::EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    period_ = 1000000000u / mode.dmDisplayFrequency;
    blank_ = period_ * 45 / 1125;
    dd_ = CreateDirectDraw();
    ASSERT_NE(dd_, nullptr);
    ASSERT_EQ(dd_->Initialize(nullptr), DD_OK);
  }
  void TearDown() override {
    if (dd_ != nullptr) dd_->Release();
    ddraw::Ddraw_SetClock(nullptr);
  }
  bool InBlank() {
    BOOL in = 2;
    EXPECT_EQ(dd_->GetVerticalBlankStatus(&in), DD_OK);
    return in == TRUE;
  }
  IDirectDraw7* dd_ = nullptr;
  uint64_t period_ = 0;
  uint64_t blank_ = 0;
};

TEST_F(DirectDrawBlank, WaitsEndAtTheBlanksOfTheRefreshRate) {
  FakeClock::Time = 3 * period_ + 100;
  ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  EXPECT_EQ(FakeClock::Time, 4 * period_);
  EXPECT_TRUE(InBlank());
  ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  EXPECT_EQ(FakeClock::Time, 5 * period_) << "a blank that has begun is not waited for again";

  FakeClock::Time = 5 * period_ + blank_ - 1;
  EXPECT_TRUE(InBlank());
  FakeClock::Time = 5 * period_ + blank_;
  EXPECT_FALSE(InBlank());

  FakeClock::Time = 5 * period_ + 10;  // inside a blank: to its end
  ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr), DD_OK);
  EXPECT_EQ(FakeClock::Time, 5 * period_ + blank_);
  ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKEND, nullptr), DD_OK);  // outside: to the next one's end
  EXPECT_EQ(FakeClock::Time, 6 * period_ + blank_);
  EXPECT_FALSE(InBlank());
}

// A frame loop like the library's: work, then wait for the blank. Frames
// shorter than the period come exactly one period apart; a frame that
// overruns it misses one blank.
TEST_F(DirectDrawBlank, AFrameLoopIsPacedAtTheRefreshRate) {
  FakeClock::Time = 1000 * period_ + 12345;
  ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  const uint64_t work[6] = {period_ / 3, period_ / 2, period_ - 1, period_ / 10, period_ + 5, 0};
  const uint64_t expected[6] = {1, 1, 1, 1, 2, 1};
  for (int frame = 0; frame < 6; ++frame) {
    uint64_t start = FakeClock::Time;
    FakeClock::Time += work[frame];
    ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    EXPECT_EQ(FakeClock::Time - start, expected[frame] * period_) << "frame " << frame;
  }
}

// The swap chains' pacing: each frame waits for the blank after the one the
// frame before went out on; a frame that comes after that blank goes out at
// once, rather than a whole refresh late, and the next is paced from it.
TEST_F(DirectDrawBlank, SwapChainFramesPaceFromTheFrameBefore) {
  const uint64_t p = period_;
  struct Frame {
    uint64_t work;        // time spent since the previous frame went out
    unsigned count;       // sync interval
    uint64_t outAt;       // when the frame goes out (relative to the start)
    bool slept;           // whether it slept for it
  };
  // The first frame: the first blank from now. Short frames: the next blank.
  // A frame that overruns its blank by a little goes out at once; the one
  // after it waits for the next blank only. Interval 0 goes at once; 2 waits
  // for the second blank after the last frame's.
  const Frame frames[] = {
      {0, 1, p, true},                          // from 0.25 p: the blank at 1 p
      {p / 2, 1, 2 * p, true},                  // at 1.5 p: the blank at 2 p
      {p + p / 10, 1, 3 * p + p / 10, false},   // at 3.1 p, its blank (3 p) gone: at once
      {p / 2, 1, 4 * p, true},                  // at 3.6 p: the blank at 4 p
      {p / 3, 0, 4 * p + p / 3, false},         // interval 0: at once
      {p / 3, 2, 6 * p, true},                  // from 4.33 p: the second blank after it
      {5 * p, 1, 11 * p, false},                // long after: at once
  };
  const uint64_t start = 500 * p;
  FakeClock::Time = start + p / 4;
  uint64_t last = 0;
  for (size_t i = 0; i < sizeof frames / sizeof frames[0]; ++i) {
    const Frame& f = frames[i];
    FakeClock::Time += f.work;
    const int sleepsBefore = FakeClock::Sleeps;
    ddraw::Ddraw_WaitForBlanksAfter(&last, f.count);
    EXPECT_EQ(FakeClock::Time - start, f.outAt) << "frame " << i;
    EXPECT_EQ(last, FakeClock::Time) << "frame " << i;
    EXPECT_EQ(FakeClock::Sleeps > sleepsBefore, f.slept) << "frame " << i;
  }
  // A time from another clock (ahead of this one) counts as no frame before.
  last = FakeClock::Time + 100 * p;
  ddraw::Ddraw_WaitForBlanksAfter(&last, 1);
  EXPECT_EQ(FakeClock::Time - start, 12 * p);
}

TEST(DirectDrawClock, TheSystemClockBlocksLessThanAFrame) {
  IDirectDraw7* dd = CreateDirectDraw();
  ASSERT_NE(dd, nullptr);
  ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
  ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);  // the display is read: video starts
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  clock_gettime(CLOCK_MONOTONIC, &after);
  double waited = static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_LT(waited, 1.0) << "one frame at most, and scheduling";
  dd->Release();
}

}  // namespace
