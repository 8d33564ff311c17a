// Korvan: the monitor list: every monitor of the desktop with its geometry,
// colour depth, refresh rate, DPI and the display modes of its device, built
// on first use, logged once and freed when the back end shuts down. Leans on
// the WinApiTable's display functions and the process heap.
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvWinAPI.h"

// Entries filled by the callback while the list is being built.
static MonitorDesc* BuildingList;
// Size of BuildingList in entries, taken from the counting pass; MonitorEnumCallback stops at it
// so that it cannot write past the array.
static int BuildingCapacity;

static HANDLE ProcessHeap() { return WinApi.GetProcessHeap(); }

// Each mode array is a heap block of its own whose pointer lives in the list, so those blocks are
// freed before the list is. Without a list it returns at once, and the cleared pointer makes a
// repeated call harmless and the next EnsureList build afresh.
void Graphics_FreeMonitorList() {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.monitors == nullptr) return;
  EnsureWinApiTable();
  for (int i = 0; i < g.monitorCount; i++) {
    if (g.monitors[i].modes != nullptr) WinApi.HeapFree(ProcessHeap(), 0, g.monitors[i].modes);
  }
  WinApi.HeapFree(ProcessHeap(), 0, g.monitors);
  g.monitors = nullptr;
  g.monitorCount = 0;
}

static void LogMonitor(int index, const MonitorDesc& m, bool withDpi) {
  if (withDpi) {
    LogPrintfUtf16(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz  %dx%ddpi", index, m.deviceName, m.desktopWidth,
                   m.desktopHeight, m.colorBits, (int)m.refreshRate, m.dpiX, m.dpiY);
  } else {
    LogPrintfUtf16(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", index, m.deviceName, m.desktopWidth, m.desktopHeight,
                   m.colorBits, (int)m.refreshRate);
  }
}

// Size, depth and refresh rate of a monitor from its device's context.
static void ReadDeviceCaps(HDC dc, MonitorDesc* m) {
  m->width = WinApi.GetDeviceCaps(dc, HORZRES);
  m->height = WinApi.GetDeviceCaps(dc, VERTRES);
  m->desktopWidth = WinApi.GetDeviceCaps(dc, DESKTOPHORZRES);
  m->desktopHeight = WinApi.GetDeviceCaps(dc, DESKTOPVERTRES);
  // A device that reports no desktop size gets its plain resolution instead.
  if (m->desktopWidth <= 0 || m->desktopHeight <= 0) {
    m->desktopWidth = m->width;
    m->desktopHeight = m->height;
  }
  // Depth is planes times bits per plane: 1 plane of 32 bits gives 32.
  m->colorBits = WinApi.GetDeviceCaps(dc, PLANES) * WinApi.GetDeviceCaps(dc, BITSPIXEL);
  m->refreshRate = (uint32_t)WinApi.GetDeviceCaps(dc, VREFRESH);
}

// Serves two passes, told apart by BuildingList: while it is null only g.monitorCount grows; once
// it is set, each call fills the entry at that count before raising it. The caller therefore
// zeroes the count before each pass.
BOOL CALLBACK MonitorEnumCallback(HMONITOR monitor, HDC, RECT*, LPARAM) {
  GraphicsSystemState& g = GraphicsSystem;
  if (BuildingList != nullptr) {
    int index = g.monitorCount;
    if (index >= BuildingCapacity) return FALSE;  // a monitor that appeared after the count
    MonitorDesc* m = &BuildingList[index];
    MONITORINFOEXW info{};
    // The size of the extended structure, 40 bytes plus 32 wide characters of 2 bytes;
    // GetMonitorInfoW fills szDevice only when it is told this size.
    info.cbSize = 104;
    if (WinApi.GetMonitorInfoW(monitor, &info)) {
      m->primary = info.dwFlags & 1u;
      if (m->primary) g.primaryMonitor = index;
      m->left = info.rcMonitor.left;
      m->top = info.rcMonitor.top;
      m->right = info.rcMonitor.right;
      m->bottom = info.rcMonitor.bottom;
      int n = 0;
      // At most 31 characters are copied, so the terminator lands at index 31 at the latest.
      for (; n < 31 && info.szDevice[n] != 0; n++) m->deviceName[n] = info.szDevice[n];
      m->deviceName[n] = 0;
    }
    HDC dc = WinApi.CreateDCW(m->deviceName, nullptr, nullptr, nullptr);
    if (dc != nullptr) {
      ReadDeviceCaps(dc, m);
      WinApi.DeleteDC(dc);
    }
    m->monitor = monitor;
    // Older Windows lacks this function; the DPI fields then keep the zeros of the allocation and
    // stay out of the log line.
    if (WinApi.GetDpiForMonitor != nullptr) {
      UINT x = 0, y = 0;
      WinApi.GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y);
      m->dpiX = (int32_t)x;
      m->dpiY = (int32_t)y;
      LogMonitor(index, *m, true);
    } else {
      LogMonitor(index, *m, false);
    }
  }
  g.monitorCount++;
  return TRUE;
}

static bool SameName(const char16_t* a, const char16_t* b) {
  // Runs until both strings end, so a prefix does not match: "AB" against "ABC" compares the
  // terminator with 'C' and fails there, before either pointer passes its end.
  for (; *a != 0 || *b != 0; a++, b++) {
    if (*a != *b) return false;
  }
  return true;
}

// Appends the modes of more than 15 bits of one display device, each
// combination once. -1 when the mode array cannot be allocated.
static int ReadModes(const char16_t* device, MonitorDesc* m) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  int count = 0;
  for (DWORD i = 0; WinApi.EnumDisplaySettingsW(device, i, &mode); i++) {
    if (mode.dmBitsPerPel > 15) count++;
  }
  if (count == 0) return 0;
  // The count still includes duplicates, so it is an upper bound on the entries stored. The block
  // is not zeroed; only the first modeCount entries are ever filled.
  auto* modes = static_cast<DisplayMode*>(WinApi.HeapAlloc(ProcessHeap(), 0, sizeof(DisplayMode) * count));
  if (modes == nullptr) return -1;
  m->modes = modes;
  m->modeCount = 0;
  // The second enumeration could yield more modes than the first one counted, so it also stops
  // when the array is full.
  for (DWORD i = 0; WinApi.EnumDisplaySettingsW(device, i, &mode) && m->modeCount < count; i++) {
    if (mode.dmBitsPerPel <= 15) continue;
    DisplayMode d{(int32_t)mode.dmPelsWidth, (int32_t)mode.dmPelsHeight, (int32_t)mode.dmBitsPerPel,
                  (int32_t)mode.dmDisplayFrequency};
    bool known = false;
    // A mode is a duplicate only when all four fields agree: 1920x1080 at 32 bits is stored once
    // for 60 Hz and once more for 144 Hz.
    for (int k = 0; k < m->modeCount && !known; k++) {
      const DisplayMode& e = modes[k];
      known = e.width == d.width && e.height == d.height && e.colorBits == d.colorBits && e.refreshRate == d.refreshRate;
    }
    if (!known) modes[m->modeCount++] = d;
  }
  return 0;
}

// Counts monitors and devices, allocates the list, fills it, then attaches modes to the entries by
// device name. The old list is freed first, so a repeated call rebuilds everything.
int SetupMonitorList() {
  EnsureWinApiTable();
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_FreeMonitorList();
  LogPrintfUtf16(u"ディスプレイ情報のセットアップ開始");
  LogIndent();
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // A failed version query counts as an old system too, which takes the path with one monitor and
  // one device and no enumeration.
  bool oldSystem = !WinApi.GetVersionExA(&version) || version.dwPlatformId < VER_PLATFORM_WIN32_NT ||
                   version.dwMajorVersion < 5;
  int monitors = 1, devices = 1;
  if (!oldSystem) {
    g.monitorCount = 0;
    BuildingList = nullptr;
    WinApi.EnumDisplayMonitors(nullptr, nullptr, MonitorEnumCallback, 0);
    monitors = g.monitorCount;
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    // The count doubles as the index of the next device to ask for, and the first failed query
    // ends the loop.
    devices = 0;
    while (WinApi.EnumDisplayDevicesW(nullptr, (DWORD)devices, &device, 0)) devices++;
  }
  LogPrintfUtf16(u"モニターの数：%d  ディスプレイデバイスの数：%d", monitors, devices);
  // Back to zero because the filling pass uses the count as its write index.
  g.monitorCount = 0;
  auto* list = monitors > 0 ? static_cast<MonitorDesc*>(
                                  WinApi.HeapAlloc(ProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MonitorDesc) * monitors))
                            : nullptr;
  if (list == nullptr) {
    LogPrintfUtf16(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
    LogOutdent();
    return -1;
  }
  // Entry 0 stays the primary one if no monitor carries the primary flag.
  g.primaryMonitor = 0;
  if (oldSystem) {
    MonitorDesc& m = list[0];
    // The context of the whole screen stands for the single monitor; its handle field stays null
    // from the zeroed allocation.
    HDC dc = WinApi.GetDC(nullptr);
    if (dc != nullptr) {
      ReadDeviceCaps(dc, &m);
      WinApi.ReleaseDC(nullptr, dc);
    }
    m.primary = 1;
    m.desktopWidth = m.width;
    m.desktopHeight = m.height;
    m.right = m.width;
    m.bottom = m.height;
    const char16_t name[] = u"DISPLAY";
    // Eight characters: the seven letters and the terminator.
    for (int i = 0; i < 8; i++) m.deviceName[i] = name[i];
    g.monitorCount = 1;
    LogMonitor(0, m, false);
  } else {
    BuildingList = list;
    BuildingCapacity = monitors;
    WinApi.EnumDisplayMonitors(nullptr, nullptr, MonitorEnumCallback, 0);
    // Reset at once, because the list now belongs to g.monitors and a later counting pass relies
    // on null here.
    BuildingList = nullptr;
  }
  g.monitors = list;
  int result = 0;
  for (int d = 0; d < devices && result == 0; d++) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    MonitorDesc* target = nullptr;
    if (oldSystem) {
      target = &list[0];
      if (ReadModes(nullptr, target) != 0) result = -1;
      continue;
    }
    // Devices that drive no listed monitor find no target below and are skipped.
    if (!WinApi.EnumDisplayDevicesW(nullptr, (DWORD)d, &device, 0)) continue;
    for (int i = 0; i < g.monitorCount && target == nullptr; i++) {
      if (SameName(list[i].deviceName, device.DeviceName)) target = &list[i];
    }
    // Modes already read are kept, so a second device of the same name cannot overwrite the
    // pointer and leak the first array.
    if (target != nullptr && target->modes == nullptr && ReadModes(device.DeviceName, target) != 0) result = -1;
  }
  LogOutdent();
  if (result != 0) return -1;
  LogPrintfUtf16(u"ディスプレイ情報のセットアップ完了");
  return 0;
}

// Builds the list when it does not exist; false when that fails.
static bool EnsureList() { return GraphicsSystem.monitors != nullptr || SetupMonitorList() == 0; }

// The common entry check of the queries: it builds the list if needed and turns a failed build or
// an index outside 0 to monitorCount - 1 into null.
static const MonitorDesc* MonitorAt(int index) {
  if (!EnsureList() || index < 0 || index >= GraphicsSystem.monitorCount) return nullptr;
  return &GraphicsSystem.monitors[index];
}

int GetMonitorCount() { return EnsureList() ? GraphicsSystem.monitorCount : -1; }

int GetMonitorDetails(int index, int* left, int* top, int* width, int* height, int* primary, int* refreshRate) {
  const MonitorDesc* m = MonitorAt(index);
  if (m == nullptr) return -1;
  if (left != nullptr) *left = m->left;
  if (top != nullptr) *top = m->top;
  // The size comes from the desktop rectangle, not from the device: edges -1920 and 0 give a width
  // of 1920.
  if (width != nullptr) *width = m->right - m->left;
  if (height != nullptr) *height = m->bottom - m->top;
  if (primary != nullptr) *primary = (int)m->primary;
  if (refreshRate != nullptr) *refreshRate = (int)m->refreshRate;
  return 0;
}

int GetMonitorMaxResolution(int* width, int* height, int index) {
  const MonitorDesc* m = MonitorAt(index);
  if (m == nullptr) return -1;
  int bestW = 0, bestH = 0;
  // Starting below zero lets the first mode win whatever its area; equal areas keep the earlier
  // mode. A monitor without modes reports 0 x 0 and still succeeds.
  int64_t bestArea = -1;
  for (int i = 0; i < m->modeCount; i++) {
    int64_t area = (int64_t)m->modes[i].width * m->modes[i].height;
    if (area > bestArea) {
      bestArea = area;
      bestW = m->modes[i].width;
      bestH = m->modes[i].height;
    }
  }
  if (width != nullptr) *width = bestW;
  if (height != nullptr) *height = bestH;
  return 0;
}

int GetMonitorDisplayModeCount(int index) {
  const MonitorDesc* m = MonitorAt(index);
  return m == nullptr ? -1 : m->modeCount;
}

int GetMonitorDisplayMode(DisplayMode* mode, int modeIndex, int monitorIndex) {
  const MonitorDesc* m = MonitorAt(monitorIndex);
  if (m == nullptr || modeIndex < 0 || modeIndex >= m->modeCount) {
    *mode = DisplayMode{-1, -1, -1, -1};
    return -1;
  }
  *mode = m->modes[modeIndex];
  return 0;
}

int SelectDisplay(int index) {
  if (!EnsureList()) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  // A negative index asks for the monitor under the mouse cursor.
  if (index < 0) {
    POINT cursor{};
    if (!WinApi.GetCursorPos(&cursor)) return -1;
    index = -1;
    for (int i = 0; i < g.monitorCount && index < 0; i++) {
      const MonitorDesc& m = g.monitors[i];
      // Right and bottom edges are exclusive, so a cursor at x = 1920 between two monitors side by
      // side belongs only to the one that starts there.
      if (m.left <= cursor.x && cursor.x < m.right && m.top <= cursor.y && cursor.y < m.bottom) index = i;
    }
    if (index < 0) return -1;
  }
  if (index >= g.monitorCount) return -1;
  g.displayIndexSet = 1;
  g.displayIndex = index;
  return 0;
}
int SelectDisplayEx(int index) { return SelectDisplay(index); }

// Picks the monitor that shares the largest area with the rectangle, null when none overlaps. It
// does not build the list, so without one the answer is null too.
HMONITOR Graphics_FindMonitorForRect(const RECT* rect) {
  const GraphicsSystemState& g = GraphicsSystem;
  if (g.monitors == nullptr) return nullptr;
  HMONITOR best = nullptr;
  int64_t bestArea = 0;
  for (int i = 0; i < g.monitorCount; i++) {
    const MonitorDesc& m = g.monitors[i];
    // Overlap is the smaller right edge minus the larger left edge. A rectangle from 1800 to 2600
    // overlaps a monitor at 0 to 1920 by 120 and one at 1920 to 3840 by 680, so at equal heights
    // the second wins. 64-bit arithmetic keeps the differences and their product from overflowing.
    int64_t w = (int64_t)(rect->right < m.right ? rect->right : m.right) - (rect->left > m.left ? rect->left : m.left);
    int64_t h = (int64_t)(rect->bottom < m.bottom ? rect->bottom : m.bottom) - (rect->top > m.top ? rect->top : m.top);
    if (w <= 0 || h <= 0) continue;
    if (w * h > bestArea) {
      bestArea = w * h;
      best = m.monitor;
    }
  }
  return best;
}
