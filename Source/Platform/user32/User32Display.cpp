// Korvan platform layer: displays, monitors and display modes from SDL.
// Every SDL display is one display device ("\\.\DISPLAYn", n from 1) with one
// monitor; display 0 is the primary. An exclusive mode set by
// ChangeDisplaySettings is one SDL offers for the primary display: the main
// window shows full screen in it, and the display reports it until the
// desktop's mode is restored. Any other mode fails as on Windows.
#include "gdi32/Gdi32.h"
#include "user32/User32State.h"
#include "user32/User32TestHooks.h"

namespace user32 {

namespace {

constexpr uint64_t kMonitorBase = 0x00650001;  // HMONITOR of display 0; the others follow

struct DisplayState {
  std::mutex Lock;
  bool Forced = false;  // a mode other than the desktop's is in force on the primary display
  User32DisplayMode Mode{};
  HWND FullScreen = nullptr;  // the window shown full screen in that mode (null: none yet)
};

DisplayState& Display_State() {
  static DisplayState* state = new DisplayState();  // lives as long as the process
  return *state;
}

// The displays a test set in place of SDL's (User32TestHooks.h).
std::mutex g_testDisplaysLock;
std::vector<SdlDisplay> g_testDisplays;

// The displays; without any SDL reading, one 1920 x 1080 desktop (the common
// one) stands for the machine, as Windows always has a display.
std::vector<SdlDisplay> Display_List() {
  std::vector<SdlDisplay> displays;
  {
    std::lock_guard<std::mutex> hold(g_testDisplaysLock);
    if (!g_testDisplays.empty()) return g_testDisplays;
  }
  if (Sdl_Displays(&displays)) return displays;
  SdlDisplay d;
  d.Bounds = d.Usable = RECT{0, 0, 1920, 1080};
  d.Desktop = User32DisplayMode{1920, 1080, 32, 60};
  d.Modes.push_back(d.Desktop);
  displays.push_back(d);
  return displays;
}

// Applies the mode in force to a display's reading: its size and origin.
void Display_ApplyForced(int index, SdlDisplay* d) {
  DisplayState& s = Display_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (index != 0 || !s.Forced) return;
  d->Desktop = s.Mode;
  d->Bounds = d->Usable = RECT{d->Bounds.left, d->Bounds.top, d->Bounds.left + s.Mode.Width, d->Bounds.top + s.Mode.Height};
}

bool Display_Get(int index, SdlDisplay* display) {
  std::vector<SdlDisplay> displays = Display_List();
  if (index < 0 || static_cast<size_t>(index) >= displays.size()) return false;
  *display = displays[static_cast<size_t>(index)];
  Display_ApplyForced(index, display);
  return true;
}

bool Display_SameMode(const User32DisplayMode& a, const User32DisplayMode& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Bits == b.Bits && a.Refresh == b.Refresh;
}

// Copies text into a fixed array, cut to fit and always terminated.
template <typename Char, size_t N>
void Display_Copy(Char (&to)[N], const std::u16string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<Char>(text[i]);
  to[n] = 0;
}

std::u16string Display_DeviceName(int index) {
  return User32_Utf16(("\\\\.\\DISPLAY" + std::to_string(index + 1)).c_str());
}

HMONITOR Display_Monitor(int index) { return reinterpret_cast<HMONITOR>(kMonitorBase + static_cast<uint64_t>(index)); }

int Display_IndexOfMonitor(HMONITOR monitor) {
  uint64_t value = reinterpret_cast<uint64_t>(monitor);
  if (value < kMonitorBase || value - kMonitorBase >= static_cast<uint64_t>(User32_DisplayCount())) return -1;
  return static_cast<int>(value - kMonitorBase);
}

bool Display_Intersect(RECT* r, const RECT& with) {
  if (with.left > r->left) r->left = with.left;
  if (with.top > r->top) r->top = with.top;
  if (with.right < r->right) r->right = with.right;
  if (with.bottom < r->bottom) r->bottom = with.bottom;
  return r->left < r->right && r->top < r->bottom;
}

// Leaves a full-screen mode: the desktop's mode is in force again.
void Display_Restore() {
  DisplayState& s = Display_State();
  HWND window;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    if (!s.Forced) return;
    window = s.FullScreen;
    s.Forced = false;
    s.FullScreen = nullptr;
  }
  if (window == nullptr) return;
  Sdl_SetFullscreenMode(User32_SdlWindowOf(window), nullptr);
  User32_AfterExclusiveFullScreen(window);
}

// Tells every top-level window of the process about the new mode.
void Display_Announce(const User32DisplayMode& mode) {
  std::vector<HWND> windows;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    for (auto& entry : s.Windows) {
      Window* w = entry.second;
      if (w->Parent == nullptr && w->Class != nullptr && !w->MessageOnly && !w->Destroying) windows.push_back(w->Handle);
    }
  }
  for (HWND window : windows) {
    SendMessageW(window, WM_DISPLAYCHANGE, static_cast<WPARAM>(mode.Bits), MAKELPARAM(mode.Width, mode.Height));
  }
}

// The common part of ChangeDisplaySettingsA and W on the primary display:
// fields the mode does not name keep their current values; a refresh rate of
// 0 or 1 means the display's default.
template <typename Mode>
LONG Display_Change(const Mode* mode, DWORD flags) {
  if (mode == nullptr) {
    bool wasForced;
    {
      std::lock_guard<std::mutex> hold(Display_State().Lock);
      wasForced = Display_State().Forced;
    }
    Display_Restore();
    SdlDisplay primary;
    if (wasForced && Display_Get(0, &primary)) Display_Announce(primary.Desktop);
    return DISP_CHANGE_SUCCESSFUL;
  }
  SdlDisplay primary;
  if (!Display_Get(0, &primary)) return DISP_CHANGE_FAILED;
  User32DisplayMode wanted = primary.Desktop;
  if (mode->dmFields & DM_PELSWIDTH) wanted.Width = static_cast<int>(mode->dmPelsWidth);
  if (mode->dmFields & DM_PELSHEIGHT) wanted.Height = static_cast<int>(mode->dmPelsHeight);
  if (mode->dmFields & DM_BITSPERPEL) wanted.Bits = static_cast<int>(mode->dmBitsPerPel);
  bool anyRefresh = (mode->dmFields & DM_DISPLAYFREQUENCY) == 0 || mode->dmDisplayFrequency <= 1;
  if (!anyRefresh) wanted.Refresh = static_cast<int>(mode->dmDisplayFrequency);
  const User32DisplayMode* found = nullptr;
  for (const User32DisplayMode& offered : primary.Modes) {
    if (offered.Width != wanted.Width || offered.Height != wanted.Height || offered.Bits != wanted.Bits) continue;
    if (offered.Refresh == wanted.Refresh) {
      found = &offered;
      break;
    }
    if (anyRefresh && found == nullptr) found = &offered;
  }
  if (found == nullptr) return DISP_CHANGE_BADMODE;
  if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  User32DisplayMode chosen = *found;

  std::vector<SdlDisplay> displays = Display_List();
  if (Display_SameMode(chosen, displays[0].Desktop)) {
    Display_Restore();
  } else {
    DisplayState& s = Display_State();
    HWND window;
    {
      User32State& u = User32_State();
      std::lock_guard<std::mutex> hold(u.Lock);
      window = User32_MainWindowLocked();
    }
    void* sdl = window == nullptr ? nullptr : User32_SdlWindowOf(window);
    if (sdl != nullptr && !Sdl_SetFullscreenMode(sdl, &chosen)) return DISP_CHANGE_FAILED;
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Forced = true;
    s.Mode = chosen;
    s.FullScreen = sdl != nullptr ? window : nullptr;  // else the next window to get an SDL window takes the mode
  }
  if (!Display_SameMode(chosen, primary.Desktop)) Display_Announce(chosen);
  return DISP_CHANGE_SUCCESSFUL;
}

}  // namespace

void User32_SetTestDisplays(const std::vector<RECT>* bounds) {
  std::lock_guard<std::mutex> hold(g_testDisplaysLock);
  g_testDisplays.clear();
  if (bounds == nullptr) return;
  for (const RECT& r : *bounds) {
    SdlDisplay d;
    d.Bounds = d.Usable = r;
    d.Name = "Test display";
    d.Driver = "test";
    d.Desktop = User32DisplayMode{r.right - r.left, r.bottom - r.top, 32, 60};
    d.Modes.push_back(d.Desktop);
    g_testDisplays.push_back(d);
  }
}

// ---------------------------------------------------------------- for the other modules

int User32_DisplayCount() { return static_cast<int>(Display_List().size()); }

BOOL User32_DisplayInfo(int index, RECT* bounds, RECT* work, User32DisplayMode* mode) {
  SdlDisplay d;
  if (!Display_Get(index, &d)) return FALSE;
  if (bounds != nullptr) *bounds = d.Bounds;
  if (work != nullptr) *work = d.Usable;
  if (mode != nullptr) *mode = d.Desktop;
  return TRUE;
}

int User32_DisplayIndexOfName(LPCWSTR name) {
  if (name == nullptr) return -1;
  int count = User32_DisplayCount();
  for (int i = 0; i < count; ++i) {
    if (User32_SameName(Display_DeviceName(i), name)) return i;
  }
  return -1;
}

void User32_OnSdlWindowRealized(HWND window, void* sdl) {
  User32_ApplyShape(window);
  DisplayState& s = Display_State();
  User32DisplayMode mode;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    if (!s.Forced || (s.FullScreen != nullptr && IsWindow(s.FullScreen))) return;
    mode = s.Mode;
  }
  if (!Sdl_SetFullscreenMode(sdl, &mode)) return;
  std::lock_guard<std::mutex> hold(s.Lock);
  s.FullScreen = window;
}

// ---------------------------------------------------------------- exports

// Monitors in desktop coordinates; with a DC, only the parts inside the DC's
// window, in the DC's coordinates. FALSE when the callback stops early.
BOOL WINAPI EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data) {
  if (callback == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  POINT origin{0, 0};
  RECT visible{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  if (dc != nullptr) {
    HWND window = nullptr;
    if (!gdi32::Gdi32_WindowOfDC(dc, &window)) {
      User32_SetError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (window != nullptr) {
      if (!User32_ClientRectOnScreen(window, &visible)) return FALSE;
      origin = POINT{visible.left, visible.top};
    }
  }
  if (clip != nullptr) {
    RECT onScreen{clip->left + origin.x, clip->top + origin.y, clip->right + origin.x, clip->bottom + origin.y};
    if (!Display_Intersect(&visible, onScreen)) return TRUE;
  }
  int count = User32_DisplayCount();
  for (int i = 0; i < count; ++i) {
    RECT r{};
    if (!User32_DisplayInfo(i, &r, nullptr, nullptr) || !Display_Intersect(&r, visible)) continue;
    r = RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
    if (!callback(Display_Monitor(i), dc, &r, data)) return FALSE;
  }
  return TRUE;
}

// MONITORINFO (cbSize 40) or MONITORINFOEXW (104, with the device name).
BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  int index = Display_IndexOfMonitor(monitor);
  if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (index < 0 || !User32_DisplayInfo(index, &info->rcMonitor, &info->rcWork, nullptr)) {
    User32_SetError(ERROR_INVALID_HANDLE);  // Windows' "invalid monitor handle"
    return FALSE;
  }
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXW)) Display_Copy(static_cast<MONITORINFOEXW*>(info)->szDevice, Display_DeviceName(index));
  return TRUE;
}

// Without a device: the display adapters by index. With an adapter's name:
// its one monitor (index 0).
BOOL WINAPI EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD) {
  if (info == nullptr || info->cb < offsetof(DISPLAY_DEVICEW, DeviceID)) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int display = device == nullptr ? static_cast<int>(index) : User32_DisplayIndexOfName(device);
  SdlDisplay d;
  if (display < 0 || (device != nullptr && index != 0) || !Display_Get(display, &d)) return FALSE;
  bool full = info->cb >= sizeof(DISPLAY_DEVICEW);
  if (device == nullptr) {
    Display_Copy(info->DeviceName, Display_DeviceName(display));
    Display_Copy(info->DeviceString, User32_Utf16(("SDL " + d.Driver + " display").c_str()));
    info->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (display == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
  } else {
    Display_Copy(info->DeviceName, Display_DeviceName(display) + u"\\Monitor0");
    Display_Copy(info->DeviceString, User32_Utf16(d.Name.c_str()));
    info->StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED;
  }
  if (full) {
    info->DeviceID[0] = 0;
    info->DeviceKey[0] = 0;
  }
  return TRUE;
}

// The mode in force (ENUM_CURRENT_SETTINGS), the desktop's own mode
// (ENUM_REGISTRY_SETTINGS), or the display's modes by index.
BOOL WINAPI EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* devMode) {
  if (devMode == nullptr) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int display = device == nullptr ? 0 : User32_DisplayIndexOfName(device);
  std::vector<SdlDisplay> displays = Display_List();
  if (display < 0 || static_cast<size_t>(display) >= displays.size()) return FALSE;
  SdlDisplay& d = displays[static_cast<size_t>(display)];
  User32DisplayMode chosen;
  if (mode == ENUM_CURRENT_SETTINGS) {
    Display_ApplyForced(display, &d);
    chosen = d.Desktop;
  } else if (mode == ENUM_REGISTRY_SETTINGS) {
    chosen = d.Desktop;
  } else if (mode < d.Modes.size()) {
    chosen = d.Modes[mode];
  } else {
    return FALSE;
  }
  *devMode = DEVMODEW{};
  Display_Copy(devMode->dmDeviceName, User32_Utf16(("SDL " + d.Driver + " display").c_str()));
  devMode->dmSpecVersion = DM_SPECVERSION;
  devMode->dmSize = sizeof(DEVMODEW);
  devMode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  devMode->dmPosition = POINTL{d.Bounds.left, d.Bounds.top};
  devMode->dmBitsPerPel = static_cast<DWORD>(chosen.Bits);
  devMode->dmPelsWidth = static_cast<DWORD>(chosen.Width);
  devMode->dmPelsHeight = static_cast<DWORD>(chosen.Height);
  devMode->dmDisplayFrequency = static_cast<DWORD>(chosen.Refresh);
  return TRUE;
}

LONG WINAPI ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags) { return Display_Change(mode, flags); }
LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) { return Display_Change(mode, flags); }

}  // namespace user32
