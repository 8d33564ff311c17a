// Korvan platform layer: gdi32 objects. Every object lives in one table keyed
// by its handle value; handles are never reused, so a stale one is refused.
// Stock objects are permanent and DeleteObject leaves them alone, as on Windows.
#include "gdi32/Gdi32.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <atomic>
#include <map>
#include <mutex>

namespace gdi32 {
namespace {

enum class ObjectKind { WindowDC, Brush };

struct GdiObject {
  ObjectKind Kind;
  HWND Window = nullptr;  // WindowDC: the window, or null for the screen
  COLORREF Color = 0;     // Brush
  bool Null = false;      // the null (hollow) brush
  bool Stock = false;
};

struct GdiState {
  std::mutex Lock;
  std::map<uint64_t, GdiObject> Objects;
  uint64_t NextHandle = 0x210000;
  HGDIOBJ Stock[6] = {};
};

GdiState& Gdi_State() {
  static GdiState* state = new GdiState();  // lives as long as the process
  return *state;
}

HGDIOBJ Gdi_AddLocked(const GdiObject& object) {
  GdiState& s = Gdi_State();
  uint64_t value = s.NextHandle;
  s.NextHandle += 4;
  s.Objects[value] = object;
  return reinterpret_cast<HGDIOBJ>(value);
}

GdiObject* Gdi_FindLocked(HGDIOBJ handle) {
  GdiState& s = Gdi_State();
  auto it = s.Objects.find(reinterpret_cast<uint64_t>(handle));
  return it == s.Objects.end() ? nullptr : &it->second;
}

}  // namespace

HGDIOBJ WINAPI GetStockObject(int index) {
  static const COLORREF kBrushColors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                           RGB(0, 0, 0)};
  if (index < WHITE_BRUSH || index > NULL_BRUSH) return nullptr;  // pens, fonts and palettes come with their areas
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  if (s.Stock[index] == nullptr) {
    GdiObject brush{ObjectKind::Brush};
    brush.Stock = true;
    if (index == NULL_BRUSH) {
      brush.Null = true;
    } else {
      brush.Color = kBrushColors[index];
    }
    s.Stock[index] = Gdi_AddLocked(brush);
  }
  return s.Stock[index];
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject brush{ObjectKind::Brush};
  brush.Color = color & 0x00FFFFFFu;
  return static_cast<HBRUSH>(Gdi_AddLocked(brush));
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject* found = Gdi_FindLocked(object);
  if (found == nullptr || found->Kind == ObjectKind::WindowDC) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!found->Stock) s.Objects.erase(reinterpret_cast<uint64_t>(object));
  return TRUE;
}

BOOL Gdi32_BrushColor(HBRUSH brush, COLORREF* color) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject* found = Gdi_FindLocked(brush);
  if (found == nullptr || found->Kind != ObjectKind::Brush || found->Null) return FALSE;
  if (color != nullptr) *color = found->Color;
  return TRUE;
}

HDC Gdi32_CreateWindowDC(HWND window) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject dc{ObjectKind::WindowDC};
  dc.Window = window;
  return static_cast<HDC>(Gdi_AddLocked(dc));
}

BOOL Gdi32_ReleaseWindowDC(HDC dc) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (found == nullptr || found->Kind != ObjectKind::WindowDC) return FALSE;
  s.Objects.erase(reinterpret_cast<uint64_t>(dc));
  return TRUE;
}

BOOL Gdi32_WindowOfDC(HDC dc, HWND* window) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (found == nullptr || found->Kind != ObjectKind::WindowDC) return FALSE;
  if (window != nullptr) *window = found->Window;
  return TRUE;
}

namespace {
std::atomic<int> g_forcedBitsPerPixel{0};
}  // namespace

void Gdi32_ForceDisplayBitsPerPixel(int bits) { g_forcedBitsPerPixel.store(bits); }

// The display is reported as 32 bits per pixel at 96 DPI whatever the X
// server's visual: the desktop of the system the library targets, and SDL
// converts to the real visual when it presents.
int WINAPI GetDeviceCaps(HDC dc, int index) {
  if (!Gdi32_WindowOfDC(dc, nullptr)) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  int width = 0, height = 0, refresh = 0;
  user32::User32_ScreenSize(&width, &height, &refresh);
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZSIZE: return width * 254 / 960;  // millimetres at 96 DPI
    case VERTSIZE: return height * 254 / 960;
    case HORZRES: case DESKTOPHORZRES: return width;
    case VERTRES: case DESKTOPVERTRES: return height;
    case BITSPIXEL: return g_forcedBitsPerPixel.load() != 0 ? g_forcedBitsPerPixel.load() : 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case SIZEPALETTE: return 0;
    case COLORRES: return 24;
    case VREFRESH: return refresh;
    default: return 0;
  }
}

}  // namespace gdi32
