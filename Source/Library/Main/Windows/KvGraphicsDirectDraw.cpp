// Korvan: the DirectX call layer's DirectDraw 7 part and the video-memory
// query of the back-end layer. DirectDraw serves two things only: waiting for
// the vertical blank (paced, so that a frame loop sleeps instead of spinning)
// and the size of video memory. Leans on the clocks of the shell, the
// WinApiTable (CoCreateInstance, Sleep) and the log.
#include <ddraw.h>

#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

static constexpr DWORD kClsctxAll = 0x17;
static constexpr DWORD kVideoMemoryCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;

int DDraw7_Open() {
  EnsureWinApiTable();
  DDraw7_Close();
  LogWriteUtf16(u"DirectDraw オブジェクトの取得を行います....  ");
  void* created = nullptr;
  if (WinApi.CoCreateInstance == nullptr ||
      FAILED(WinApi.CoCreateInstance(CLSID_DirectDraw7, nullptr, kClsctxAll, IID_IDirectDraw7, &created)) ||
      created == nullptr) {
    return LogErrorUtf16(0x01020001, u"オブジェクトの取得に失敗しました\n");
  }
  IDirectDraw7* object = static_cast<IDirectDraw7*>(created);
  LogWriteUtf16(u"成功\n");
  LogWriteUtf16(u"引き続き初期化処理... ");
  if (FAILED(object->Initialize(nullptr))) {
    LogErrorUtf16(0x01020002, u"DirectDrawオブジェクトの初期化に失敗しました\n");
    object->Release();
    return -1;
  }
  DirectX.DDrawObject = object;
  LogWriteUtf16(u"初期化に成功しました\n");
  DWORD level = DDSCL_NORMAL | (WindowSystemState.preserveFpu ? DDSCL_FPUPRESERVE : 0u);
  object->SetCooperativeLevel(WindowSystemState.mainWindow, level);  // the normal level needs no check
  if (Backend.desktopComposition == 2) SetDesktopComposition(0);
  return 0;
}

int DDraw7_Close() {
  if (DirectX.DDrawObject != nullptr) {
    DirectX.DDrawObject->Release();
    DirectX.DDrawObject = nullptr;
  }
  return 0;
}

int DDraw7_QueryVideoMemory(uint32_t* total, uint32_t* free) {
  if (DirectX.DDrawObject == nullptr) return -1;
  DDSCAPS2 caps{};
  caps.dwCaps = kVideoMemoryCaps;
  DWORD totalBytes = 0, freeBytes = 0;
  if (DirectX.DDrawObject->GetAvailableVidMem(&caps, &totalBytes, &freeBytes) != DD_OK) return -1;
  if (total != nullptr) *total = totalBytes;
  if (free != nullptr) *free = freeBytes;
  return 0;
}

static int64_t Now() { return static_cast<int64_t>(ClockTicks()); }

static void WaitBlankBegin() { DirectX.DDrawObject->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr); }

// Always 0: a display whose blanks never agree simply leaves the interval
// unmeasured.
int DDraw7_MeasureVBlank() {
  DirectX.MeasuredVBlankInterval = -1;
  if (DirectX.DDrawObject != nullptr) {
    EnsureWinApiTable();
    const int64_t tolerance = static_cast<int64_t>(MsToTicks(1));
    WaitBlankBegin();
    int64_t previousTime = Now();
    // The previous interval starts at 0: the first interval counts as stable
    // only when it is itself below the tolerance.
    int64_t previousInterval = 0, sum = 0;
    int stable = 0;
    for (int waits = 1; stable < 10 && waits < 60 && DirectX.DDrawObject != nullptr; ++waits) {
      WaitBlankBegin();
      int64_t time = Now();
      int64_t interval = time - previousTime;
      int64_t difference = interval - previousInterval;
      if (difference < 0) difference = -difference;
      if (difference < tolerance) {
        ++stable;
        sum += interval;
      } else {
        stable = 0;
        sum = 0;
      }
      previousInterval = interval;
      previousTime = time;
      if (stable >= 10) DirectX.MeasuredVBlankInterval = sum / stable;
      if (WinApi.Sleep != nullptr) WinApi.Sleep(5);
    }
  }
  DDraw7_WaitVBlankPaced();
  return 0;
}

// Always 0; without an object it returns at once.
int DDraw7_WaitVBlankPaced() {
  if (DirectX.DDrawObject == nullptr) return 0;
  EnsureWinApiTable();
  int64_t lead = DirectX.MeasuredVBlankInterval == -1
                     ? static_cast<int64_t>(MsToTicks(4))
                     : DirectX.MeasuredVBlankInterval - static_cast<int64_t>(MsToTicks(3));
  if (Now() - DirectX.LastVBlankTime >= lead) {
    WaitBlankBegin();
    DirectX.LastVBlankTime = Now();
    if (WinApi.Sleep != nullptr) WinApi.Sleep(0);
    return 0;
  }
  if (WinApi.Sleep != nullptr) {
    WinApi.Sleep(0);
    while (Now() - DirectX.LastVBlankTime < lead) WinApi.Sleep(1);
  }
  WaitBlankBegin();
  DirectX.LastVBlankTime = Now();
  return 0;
}

// Polls the blank status until it equals `inBlank`; false when the object
// went away or (pumping) the pump reported the end.
static bool PollBlank(bool inBlank, bool pump) {
  for (;;) {
    IDirectDraw7* object = DirectX.DDrawObject;
    if (object == nullptr) return false;
    BOOL status = FALSE;
    if (object->GetVerticalBlankStatus(&status) != DD_OK) return false;
    if ((status != FALSE) == inBlank) return true;
    if (pump && RunMessagePump() != 0) return false;
  }
}

int DDraw7_WaitVBlanks(int count) {
  if (count == 1) {
    // No pumping and no inactive wait: usable while the window is inactive.
    if (PollBlank(false, false)) PollBlank(true, false);
    return 0;
  }
  if (!IsAppActive()) WaitWhileInactive();
  if (DirectX.DDrawObject == nullptr) return -1;
  if (count == 0) {
    PollBlank(true, true);
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    if (PollBlank(false, true)) PollBlank(true, true);
    if (RunMessagePump() < 0) return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Video memory: Direct3D 11's adapter first, then DXGI by the monitor's
// device, DirectDraw last.

int Backend_QueryVideoMemory(uint64_t* total, uint64_t* used) {
  uint64_t d3dTotal = 0, d3dUsed = 0;
  if (D3D11_QueryVideoMemory(&d3dTotal, &d3dUsed) == 0) {
    if (total != nullptr) *total = d3dTotal;
    if (used != nullptr) *used = d3dUsed;
    return 0;
  }
  // The DXGI walk over the adapters by the monitor's device name needs
  // "dxgi.dll" and the Direct3D 11 back end's adapter table; neither exists
  // on this platform yet, so nothing is found there and DirectDraw answers
  // for both figures. A missing DXGI does not fail the query while DirectDraw
  // can still give them.
  uint32_t ddTotal = 0, ddFree = 0;
  if (DDraw7_QueryVideoMemory(&ddTotal, &ddFree) != 0) return -1;
  if (total != nullptr) *total = ddTotal;
  if (used != nullptr) *used = static_cast<uint32_t>(ddTotal - ddFree);
  return 0;
}
