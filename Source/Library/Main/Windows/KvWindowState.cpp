// Korvan: read-only questions about the main window and the machine: the
// window's place, size, frame and state, what the window procedure recorded,
// the facts collected at start-up, a monitor's DPI and the last system
// character. Before start-up they read zeros.
#include <cstring>

#include "KvChar.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowState.h"

namespace {

// Answers questions about the window and the machine, largely from the shared record W that
// start-up and the window procedure fill in. Place, client size and frame bounds are instead asked
// of Windows at the time of the call, through the WinApi table, which EnsureWinApiTable must have
// prepared. Functions that take a latched event also clear it, so such an event reaches one reader
// only. Texts go out as they are or converted to the current narrow encoding.
WindowSystemStateRecord& W = WindowSystemState;

constexpr int kLibraryVersion = 100;

// The output's size is unknown here and nothing is cut, so the text must be terminated and the
// caller's buffer large enough for its converted form.
void State_ToNarrow(const char16_t* text, char* out) {
  if (out != nullptr) Text_ConvertUnbounded(KV_ENCODING_UTF16LE, text, GetNarrowEncoding(), out);
}

void State_CopyWide(const char16_t* text, char16_t* out) {
  if (out == nullptr) return;
  int n = 0;
  while (text[n] != 0) ++n;
  // One unit more than the length, to take the terminator along: "abc" copies 4 units, 8 bytes.
  std::memcpy(out, text, (n + 1) * sizeof(char16_t));
}

// The numbers of the machine description; memory in MB.
void State_Numbers(int* mhz, double* freeMemory, double* totalMemory, double* figureA, double* figureB) {
  if (mhz != nullptr) *mhz = W.cpuMHz;
  // Dividing by a double keeps the fraction: 1572864 bytes give 1.5.
  if (freeMemory != nullptr) *freeMemory = W.freePhysicalMemory / 1048576.0;
  if (totalMemory != nullptr) *totalMemory = W.totalPhysicalMemory / 1048576.0;
  if (figureA != nullptr) *figureA = W.figureA / 1048576.0;
  if (figureB != nullptr) *figureB = W.figureB / 1048576.0;
}

}  // namespace

int GetWindowPos(int* x, int* y) {
  EnsureWinApiTable();
  // Starts as zeros, so a missing function yields 0, 0 instead of stray values. The place is in
  // screen coordinates and that of the whole window, frame included.
  RECT rect{};
  if (WinApi.GetWindowRect != nullptr) WinApi.GetWindowRect(W.mainWindow, &rect);
  if (x != nullptr) *x = rect.left;
  if (y != nullptr) *y = rect.top;
  return 0;
}

int GetWindowClientSize(int* width, int* height) {
  EnsureWinApiTable();
  // The child counts only in user-window mode; a child recorded without a user window is passed
  // over in favour of the main window.
  HWND window = W.userWindowMode && W.userChildWindow != nullptr ? W.userChildWindow : W.mainWindow;
  RECT client{};
  if (WinApi.GetClientRect != nullptr) WinApi.GetClientRect(window, &client);
  if (width != nullptr) *width = client.right - client.left;
  if (height != nullptr) *height = client.bottom - client.top;
  return 0;
}

int GetWindowFrameBounds(RECT* bounds) {
  EnsureWinApiTable();
  if (bounds == nullptr) return 0;
  RECT frame{};
  // The composition's bounds leave out the invisible resize borders that a window rectangle can
  // include, so the two sources may differ by some pixels. The result is 0 either way and does not
  // tell which was used.
  if (WinApi.DwmGetWindowAttribute != nullptr &&
      WinApi.DwmGetWindowAttribute(W.mainWindow, DWMWA_EXTENDED_FRAME_BOUNDS, &frame, sizeof frame) == S_OK) {
    *bounds = frame;
  } else {
    *bounds = W.windowRect;
  }
  return 0;
}

int GetWindowFrameThickness(int* left, int* right, int* top, int* bottom) {
  if (left != nullptr) *left = W.frameMargins.left;
  if (right != nullptr) *right = W.frameMargins.right;
  if (top != nullptr) *top = W.frameMargins.top;
  if (bottom != nullptr) *bottom = W.frameMargins.bottom;
  return 0;
}

int IsWindowMaximized() { return W.maximized; }
int IsWindowMinimized() { return W.minimized; }
int IsWindowActive() { return IsAppActive(); }
int IsWindowClosePosted() { return W.closingPosted; }
int IsQuitMessageReceived() { return W.quitMessage; }

// Reading always clears, without a reset argument, so two callers would take the event from each
// other.
int TakePaintSeen() {
  int seen = W.paintSeen;
  W.paintSeen = 0;
  return seen;
}

int TakeInactiveWait(int reset) {
  int waited = W.waitingInactive;
  if (reset == 1) W.waitingInactive = 0;
  return waited;
}

HINSTANCE GetAppInstance() { return W.instance; }
int IsPerfCounterUsed() { return W.perfCounterAvailable; }
int GetOsVersionCode() { return W.osVersion; }

int GetLibraryVersionInfo(int* libraryVersion, int* directXVersion, int* osVersion) {
  if (libraryVersion != nullptr) *libraryVersion = kLibraryVersion;
  if (directXVersion != nullptr) *directXVersion = W.directXVersion;
  if (osVersion != nullptr) *osVersion = W.osVersion;
  return 0;
}

int HasMmx() { return W.hasMmx; }
int HasSse() { return W.hasSse; }
int HasSse2() { return W.hasSse2; }

int GetDisplayDpi(int* dpiX, int* dpiY, int monitorIndex) {
  // The list is built on the first question. It is tested again below because building it may
  // leave it null.
  if (GraphicsSystem.monitors == nullptr) SetupMonitorList();
  const MonitorDesc* monitor = nullptr;
  if (monitorIndex < 0) {
    monitor = Graphics_MonitorInUse();
  } else if (GraphicsSystem.monitors != nullptr && monitorIndex < GraphicsSystem.monitorCount) {
    monitor = &GraphicsSystem.monitors[monitorIndex];
  }
  if (monitor == nullptr) return -1;
  if (dpiX != nullptr) *dpiX = monitor->dpiX;
  if (dpiY != nullptr) *dpiY = monitor->dpiY;
  return 0;
}

int GetMachineInfo(char* os, char* graphicsApi, char* cpu, int* mhz, double* freeMemory, double* totalMemory,
                   char* driver, char* device, double* figureA, double* figureB) {
  char16_t texts[6][256];
  // Copies the full 256 units, 512 bytes, whatever the text's length, so each source field must be
  // at least that long.
  std::memcpy(texts[0], W.osDescription, sizeof texts[0]);
  std::memcpy(texts[1], W.graphicsApiName, sizeof texts[1]);
  std::memcpy(texts[2], W.cpuName, sizeof texts[2]);
  std::memcpy(texts[3], W.graphicsDriverName, sizeof texts[3]);
  std::memcpy(texts[4], W.graphicsDeviceName, sizeof texts[4]);
  // Guarantees an end within the copy before the unbounded conversion; a text that fills its field
  // loses its last unit.
  for (auto& text : texts) text[255] = 0;
  State_ToNarrow(texts[0], os);
  State_ToNarrow(texts[1], graphicsApi);
  State_ToNarrow(texts[2], cpu);
  State_ToNarrow(texts[3], driver);
  State_ToNarrow(texts[4], device);
  State_Numbers(mhz, freeMemory, totalMemory, figureA, figureB);
  return 0;
}

int GetMachineInfoW(char16_t* os, char16_t* graphicsApi, char16_t* cpu, int* mhz, double* freeMemory,
                    double* totalMemory, char16_t* driver, char16_t* device, double* figureA, double* figureB) {
  // Copied straight from the record, so these fields must be terminated there.
  State_CopyWide(W.osDescription, os);
  State_CopyWide(W.graphicsApiName, graphicsApi);
  State_CopyWide(W.cpuName, cpu);
  State_CopyWide(W.graphicsDriverName, driver);
  State_CopyWide(W.graphicsDeviceName, device);
  State_Numbers(mhz, freeMemory, totalMemory, figureA, figureB);
  return 0;
}

// Points into the record itself: the caller must not free it, and it changes if the record does.
const char16_t* GetOsDescriptionW() { return W.osDescription; }

int TakeSystemChar(int reset) {
  // Converted before the reset clears it. TakeSystemCharW reads the same field, so a reset through
  // either form empties both.
  int c = static_cast<int>(Text_ConvertChar(W.lastSysChar, KV_ENCODING_UTF16LE, GetNarrowEncoding()));
  if (reset != 0) W.lastSysChar = 0;
  return c;
}

int TakeSystemCharW(int reset) {
  int c = W.lastSysChar;
  if (reset != 0) W.lastSysChar = 0;
  return c;
}
