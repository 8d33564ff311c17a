// Korvan platform layer: the DirectDraw 7 object. It offers IDirectDraw7 (and
// IUnknown) only; the methods the library does not call answer
// DDERR_UNSUPPORTED. Surfaces, clippers, palettes and display modes are not
// DirectDraw's business here: presentation goes through GDI.
#include "ddraw/Ddraw.h"
#include "user32/User32.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>

namespace ddraw {

namespace {

uint64_t Clock_SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void Clock_SystemSleepUntil(uint64_t time) {
  timespec until{static_cast<time_t>(time / 1000000000u), static_cast<long>(time % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

const DdrawClock kSystemClock = {Clock_SystemNow, Clock_SystemSleepUntil};
std::atomic<const DdrawClock*> g_clock{&kSystemClock};

// The frame period and the blank's length, in nanoseconds, at the primary
// display's refresh rate.
struct BlankTiming {
  uint64_t Period;
  uint64_t Blank;
};

// Reading the display's mode asks the X server (a round trip or several,
// slow while the server is busy), too much for every frame's wait: a reading
// serves for a quarter of a second of the system's clock.
BlankTiming Ddraw_Timing() {
  constexpr uint64_t kFresh = 250000000u;
  static std::mutex lock;
  static uint64_t readAt = 0;
  static int refresh = 0;
  const uint64_t now = Clock_SystemNow();
  int rate = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (refresh > 0 && now - readAt < kFresh) rate = refresh;
  }
  if (rate == 0) {
    user32::User32_ScreenSize(nullptr, nullptr, &rate);
    if (rate <= 0) rate = 60;
    std::lock_guard<std::mutex> hold(lock);
    refresh = rate;
    readAt = now;
  }
  uint64_t period = 1000000000u / static_cast<uint64_t>(rate);
  return BlankTiming{period, period * 45 / 1125};
}

constexpr DWORD kNormalFlags = DDSCL_NORMAL | DDSCL_FPUPRESERVE | DDSCL_FPUSETUP | DDSCL_MULTITHREADED |
                               DDSCL_ALLOWREBOOT | DDSCL_NOWINDOWCHANGES;

class DirectDraw final : public IDirectDraw7 {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectDraw7)) {
      *object = static_cast<IDirectDraw7*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // IDirectDraw
  HRESULT STDMETHODCALLTYPE Compact() override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE CreateClipper(DWORD, LPDIRECTDRAWCLIPPER*, IUnknown*) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE CreatePalette(DWORD, LPPALETTEENTRY, LPDIRECTDRAWPALETTE*, IUnknown*) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2, LPDIRECTDRAWSURFACE7*, IUnknown*) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DuplicateSurface(LPDIRECTDRAWSURFACE7, LPDIRECTDRAWSURFACE7*) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE EnumDisplayModes(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMMODESCALLBACK2) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE EnumSurfaces(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMSURFACESCALLBACK7) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE FlipToGDISurface() override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDDCAPS, LPDDCAPS) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(LPDDSURFACEDESC2) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetFourCCCodes(LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetGDISurface(LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetMonitorFrequency(LPDWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetScanLine(LPDWORD) override { return DDERR_UNSUPPORTED; }

  HRESULT STDMETHODCALLTYPE GetVerticalBlankStatus(LPBOOL inBlank) override {
    if (!initialized_) return DDERR_NOTINITIALIZED;
    if (inBlank == nullptr) return DDERR_INVALIDPARAMS;
    BlankTiming t = Ddraw_Timing();
    *inBlank = g_clock.load()->Now() % t.Period < t.Blank ? TRUE : FALSE;
    return DD_OK;
  }

  // The primary display only: null, or the hardware-only and emulation-only
  // requests (1 and 2), which name no device.
  HRESULT STDMETHODCALLTYPE Initialize(GUID* driver) override {
    if (initialized_) return DDERR_ALREADYINITIALIZED;
    auto value = reinterpret_cast<uintptr_t>(driver);
    if (value > 2) return DDERR_INVALIDDIRECTDRAWGUID;
    initialized_ = true;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE RestoreDisplayMode() override { return DDERR_UNSUPPORTED; }

  // The normal (windowed) level; exclusive full screen would need display
  // modes and surfaces of DirectDraw's own, which are not offered.
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) override {
    if (!initialized_) return DDERR_NOTINITIALIZED;
    if (flags & DDSCL_EXCLUSIVE) return DDERR_UNSUPPORTED;
    if ((flags & DDSCL_NORMAL) == 0 || (flags & ~kNormalFlags) != 0) return DDERR_INVALIDPARAMS;
    if (window != nullptr && !user32::IsWindow(window)) return DDERR_INVALIDPARAMS;
    window_ = window;
    return DD_OK;
  }

  HRESULT STDMETHODCALLTYPE SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }

  // Blocks until the next blank begins (BLOCKBEGIN) or until the current or
  // next blank ends (BLOCKEND).
  HRESULT STDMETHODCALLTYPE WaitForVerticalBlank(DWORD flags, HANDLE) override {
    if (!initialized_) return DDERR_NOTINITIALIZED;
    if (flags == DDWAITVB_BLOCKBEGINEVENT) return DDERR_UNSUPPORTED;
    if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND) return DDERR_INVALIDPARAMS;
    const DdrawClock* clock = g_clock.load();
    uint64_t now = clock->Now();  // before the display is read: the blank due now is the one waited for
    BlankTiming t = Ddraw_Timing();
    uint64_t frameStart = now - now % t.Period;
    uint64_t until = frameStart + t.Period;
    if (flags == DDWAITVB_BLOCKEND) until = now - frameStart < t.Blank ? frameStart + t.Blank : until + t.Blank;
    clock->SleepUntil(until);
    return DD_OK;
  }

  // IDirectDraw2: video memory is ordinary memory here; the figure is a
  // fixed, plausible one, less the desktop's primary surface when free.
  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!initialized_) return DDERR_NOTINITIALIZED;
    if (caps == nullptr || (total == nullptr && free == nullptr)) return DDERR_INVALIDPARAMS;
    if (caps->dwCaps & DDSCAPS_SYSTEMMEMORY) return DDERR_INVALIDCAPS;
    int width = 0, height = 0, refresh = 0;
    user32::User32_ScreenSize(&width, &height, &refresh);
    uint64_t primary = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (total != nullptr) *total = kDdrawVideoMemory;
    if (free != nullptr) *free = primary < kDdrawVideoMemory ? static_cast<DWORD>(kDdrawVideoMemory - primary) : 0;
    return DD_OK;
  }

  // IDirectDraw4
  HRESULT STDMETHODCALLTYPE GetSurfaceFromDC(HDC, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE RestoreAllSurfaces() override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2, DWORD) override { return DDERR_UNSUPPORTED; }

  // IDirectDraw7
  HRESULT STDMETHODCALLTYPE StartModeTest(LPSIZE, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EvaluateMode(DWORD, DWORD*) override { return DDERR_UNSUPPORTED; }

 private:
  ~DirectDraw() = default;  // through Release only

  std::atomic<ULONG> refs_{1};
  bool initialized_ = false;
  HWND window_ = nullptr;  // the cooperative-level window
};

}  // namespace

void Ddraw_WaitForBlankBegin() { Ddraw_WaitForBlanks(1); }

void Ddraw_WaitForBlanks(unsigned count) {
  if (count == 0) return;
  const DdrawClock* clock = g_clock.load();
  uint64_t now = clock->Now();  // before the display is read: the blank due now is the one waited for
  BlankTiming t = Ddraw_Timing();
  clock->SleepUntil(now - now % t.Period + t.Period * count);
}

void Ddraw_WaitForBlanksAfter(uint64_t* last, unsigned count) {
  const DdrawClock* clock = g_clock.load();
  const uint64_t now = clock->Now();
  if (count == 0) {
    *last = now;
    return;
  }
  BlankTiming t = Ddraw_Timing();
  const uint64_t from = *last != 0 && *last <= now ? *last : now;
  const uint64_t due = from - from % t.Period + t.Period * count;
  if (due <= now) {
    *last = now;
    return;
  }
  clock->SleepUntil(due);
  *last = due;
}

void Ddraw_SetClock(const DdrawClock* clock) { g_clock.store(clock != nullptr ? clock : &kSystemClock); }

HRESULT Ddraw_CreateDirectDraw7(REFIID iid, void** object) {
  auto* created = new (std::nothrow) DirectDraw();
  if (created == nullptr) return E_OUTOFMEMORY;
  HRESULT result = created->QueryInterface(iid, object);
  created->Release();  // the caller's reference, if any, keeps it
  return result;
}

}  // namespace ddraw
