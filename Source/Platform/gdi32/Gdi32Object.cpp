// Korvan platform layer: gdi32 objects. Every object lives in one table keyed
// by its handle value; handles are never reused, so a stale one is refused.
// Stock objects are permanent and DeleteObject leaves them alone, as on Windows.
// An object selected into a DC is not deleted (DeleteObject fails), so a DC
// never draws with freed memory.
#include "gdi32/Gdi32Font.h"
#include "gdi32/Gdi32State.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace gdi32 {
namespace {

enum class ObjectKind { WindowDC, DisplayDC, MemoryDC, Brush, Bitmap, Font, Region };

struct GdiObject {
  ObjectKind Kind;
  HWND Window = nullptr;  // WindowDC: the window, or null for the screen
  int Display = 0;        // DisplayDC: the display's index
  COLORREF Color = 0;     // Brush
  bool Null = false;      // the null (hollow) brush
  bool Stock = false;
  HGDIOBJ Brush = nullptr;   // DCs: the selected brush
  HGDIOBJ Bitmap = nullptr;  // MemoryDC: the selected bitmap
  HGDIOBJ Font = nullptr;    // DCs: the selected font (null: the stock system font)
  COLORREF TextColor = 0;    // DCs: black text on white, drawn opaque
  COLORREF BkColor = 0x00FFFFFFu;
  int BkMode = OPAQUE;
  LOGFONTW Log{};                          // Font: as created
  std::shared_ptr<GdiFont> FontData{};     // Font (a stock font makes its own on first use)
  std::shared_ptr<GdiBitmapData> Pixels{};  // Bitmap
  HDC SelectedIn = nullptr;               // Bitmap: the memory DC holding it
  std::shared_ptr<std::vector<RECT>> Rects{};  // Region: banded rectangles
};

struct GdiState {
  std::mutex Lock;
  std::map<uint64_t, GdiObject> Objects;
  uint64_t NextHandle = 0x210000;
  HGDIOBJ Stock[DEFAULT_GUI_FONT + 1] = {};
  HGDIOBJ DefaultBitmap = nullptr;  // the 1 x 1 monochrome bitmap of new memory DCs
};

GdiState& Gdi_State() {
  static GdiState* state = new GdiState();  // lives as long as the process
  return *state;
}

HGDIOBJ Gdi_AddLocked(GdiObject object) {
  GdiState& s = Gdi_State();
  uint64_t value = s.NextHandle;
  s.NextHandle += 4;
  s.Objects.emplace_hint(s.Objects.end(), value, std::move(object));  // handles only grow
  return reinterpret_cast<HGDIOBJ>(value);
}

GdiObject* Gdi_FindLocked(HGDIOBJ handle) {
  GdiState& s = Gdi_State();
  auto it = s.Objects.find(reinterpret_cast<uint64_t>(handle));
  return it == s.Objects.end() ? nullptr : &it->second;
}

bool Gdi_IsDC(const GdiObject* object) {
  return object != nullptr &&
         (object->Kind == ObjectKind::WindowDC || object->Kind == ObjectKind::DisplayDC || object->Kind == ObjectKind::MemoryDC);
}

void Gdi_SetError(DWORD error) { kernel32::Kernel32_SetLastError(error); }

// The stock fonts: a face name, a height and a weight each.
LOGFONTW Gdi_StockFontLog(int index) {
  LOGFONTW log{};
  const char16_t* face = u"";
  log.lfHeight = 16;
  log.lfCharSet = DEFAULT_CHARSET;
  switch (index) {
    case SYSTEM_FONT: case DEVICE_DEFAULT_FONT: log.lfWeight = FW_BOLD; break;
    case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case SYSTEM_FIXED_FONT: face = u"ＭＳ ゴシック"; break;
    case ANSI_VAR_FONT: face = u"ＭＳ Ｐゴシック"; break;
    default: face = u"MS UI Gothic"; log.lfHeight = -12; break;  // DEFAULT_GUI_FONT
  }
  for (int i = 0; face[i] != 0; ++i) log.lfFaceName[i] = face[i];
  return log;
}

bool Gdi_IsStockFontIndex(int index) { return index >= OEM_FIXED_FONT && index <= DEFAULT_GUI_FONT && index != 15; }

HGDIOBJ Gdi_StockLocked(int index) {
  static const COLORREF kBrushColors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                           RGB(0, 0, 0)};
  GdiState& s = Gdi_State();
  if (s.Stock[index] == nullptr && Gdi_IsStockFontIndex(index)) {
    GdiObject font{ObjectKind::Font};
    font.Stock = true;
    font.Log = Gdi_StockFontLog(index);
    s.Stock[index] = Gdi_AddLocked(font);
  } else if (s.Stock[index] == nullptr) {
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

HGDIOBJ Gdi_DefaultBitmapLocked() {
  GdiState& s = Gdi_State();
  if (s.DefaultBitmap == nullptr) {
    auto pixels = std::make_shared<GdiBitmapData>();
    pixels->Section = false;
    pixels->Layout.Width = 1;
    pixels->Layout.Height = 1;
    pixels->Layout.TopDown = true;
    pixels->Layout.Stride = 4;
    pixels->Layout.Format.Bits = 1;
    pixels->Layout.Colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    pixels->Bits = static_cast<uint8_t*>(std::calloc(1, 4));
    GdiObject bitmap{ObjectKind::Bitmap};
    bitmap.Stock = true;
    bitmap.Pixels = pixels;
    s.DefaultBitmap = Gdi_AddLocked(bitmap);
  }
  return s.DefaultBitmap;
}

HDC Gdi_AddDCLocked(GdiObject dc) {
  dc.Brush = Gdi_StockLocked(WHITE_BRUSH);
  if (dc.Kind == ObjectKind::MemoryDC) dc.Bitmap = Gdi_DefaultBitmapLocked();
  return static_cast<HDC>(Gdi_AddLocked(dc));
}

// The display a DC reports on: its own for a display DC, the primary otherwise.
int Gdi_DisplayOfLocked(const GdiObject* dc) { return dc->Kind == ObjectKind::DisplayDC ? dc->Display : 0; }

bool Gdi_SelectedAnywhereLocked(HGDIOBJ object) {
  for (auto& entry : Gdi_State().Objects) {
    if (Gdi_IsDC(&entry.second) &&
        (entry.second.Brush == object || entry.second.Bitmap == object || entry.second.Font == object)) {
      return true;
    }
  }
  return false;
}

// "DISPLAY", in any case.
bool Gdi_IsDisplayDriver(LPCWSTR name) {
  static const char16_t kDisplay[] = u"DISPLAY";
  for (int i = 0;; ++i) {
    char16_t c = name[i] >= u'a' && name[i] <= u'z' ? static_cast<char16_t>(name[i] - u'a' + u'A') : name[i];
    if (c != kDisplay[i]) return false;
    if (c == 0) return true;
  }
}

}  // namespace

HGDIOBJ WINAPI GetStockObject(int index) {
  if (index < WHITE_BRUSH || (index > NULL_BRUSH && !Gdi_IsStockFontIndex(index))) return nullptr;  // no pens or palettes
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  return Gdi_StockLocked(index);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject brush{ObjectKind::Brush};
  brush.Color = color & 0x00FFFFFFu;
  return static_cast<HBRUSH>(Gdi_AddLocked(brush));
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject* found = Gdi_FindLocked(object);
  if (found == nullptr || Gdi_IsDC(found)) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (found->Stock) return TRUE;
  if (Gdi_SelectedAnywhereLocked(object)) return FALSE;
  s.Objects.erase(reinterpret_cast<uint64_t>(object));
  return TRUE;
}

HRGN Gdi32_NewRegion(std::vector<RECT> rects) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject region{ObjectKind::Region};
  region.Rects = std::make_shared<std::vector<RECT>>(std::move(rects));
  return static_cast<HRGN>(Gdi_AddLocked(std::move(region)));
}

BOOL Gdi32_RegionRects(HRGN region, std::vector<RECT>* rects) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(region);
  if (found == nullptr || found->Kind != ObjectKind::Region) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Gdi32_CloseLastBand(found->Rects.get());
  *rects = *found->Rects;
  return TRUE;
}

std::unique_lock<std::mutex> Gdi32_LockObjects() { return std::unique_lock<std::mutex>(Gdi_State().Lock); }

std::vector<RECT>* Gdi32_RegionRectsLocked(HRGN region) {
  GdiObject* found = Gdi_FindLocked(region);
  if (found == nullptr || found->Kind != ObjectKind::Region) return nullptr;
  return found->Rects.get();
}

BOOL Gdi32_SetRegionRects(HRGN region, std::vector<RECT> rects) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(region);
  if (found == nullptr || found->Kind != ObjectKind::Region) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *found->Rects = std::move(rects);
  return TRUE;
}

BOOL Gdi32_BrushColor(HBRUSH brush, COLORREF* color) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(brush);
  if (found == nullptr || found->Kind != ObjectKind::Brush || found->Null) return FALSE;
  if (color != nullptr) *color = found->Color;
  return TRUE;
}

HDC Gdi32_CreateWindowDC(HWND window) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject dc{ObjectKind::WindowDC};
  dc.Window = window;
  return Gdi_AddDCLocked(dc);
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
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (found == nullptr || found->Kind != ObjectKind::WindowDC) return FALSE;
  if (window != nullptr) *window = found->Window;
  return TRUE;
}

BOOL Gdi32_Target(HDC dc, GdiTarget* target) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (!Gdi_IsDC(found)) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = GdiTarget{};
  if (found->Kind == ObjectKind::WindowDC && found->Window != nullptr) {
    target->Kind = GdiTarget::Kind::Window;
    target->Window = found->Window;
  } else if (found->Kind == ObjectKind::MemoryDC) {
    target->Kind = GdiTarget::Kind::Bitmap;
    target->Bitmap = Gdi_FindLocked(found->Bitmap)->Pixels;
  }
  target->TextColor = found->TextColor;
  target->BkColor = found->BkColor;
  target->BkMode = found->BkMode;
  GdiObject* brush = Gdi_FindLocked(found->Brush);
  target->HasBrush = brush != nullptr && !brush->Null;
  target->BrushColor = brush != nullptr ? brush->Color : 0;
  return TRUE;
}

GdiImage Gdi32_BitmapImage(const GdiBitmapData& bitmap) {
  int top = 0;
  return Pixels_DibView(bitmap.Layout, bitmap.Bits, 0, bitmap.Layout.Height, &top);
}

// A memory DC compatible with the display (or with another DC, which reads
// the same here): it starts with the 1 x 1 monochrome bitmap and the white brush.
HDC WINAPI CreateCompatibleDC(HDC dc) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  if (dc != nullptr && !Gdi_IsDC(Gdi_FindLocked(dc))) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return Gdi_AddDCLocked(GdiObject{ObjectKind::MemoryDC});
}

// Display DCs only: "DISPLAY" for the primary display, or a display device's
// name ("\\.\DISPLAY1") as driver or device. Printers are not offered.
HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW*) {
  int display = -1;
  if (device != nullptr) {
    display = user32::User32_DisplayIndexOfName(device);
  } else if (driver != nullptr) {
    display = Gdi_IsDisplayDriver(driver) ? 0 : user32::User32_DisplayIndexOfName(driver);
  }
  if (display < 0) {
    Gdi_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject dc{ObjectKind::DisplayDC};
  dc.Display = display;
  return Gdi_AddDCLocked(dc);
}

// Memory and display DCs; a window's DC goes back with ReleaseDC.
BOOL WINAPI DeleteDC(HDC dc) {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (found == nullptr || (found->Kind != ObjectKind::MemoryDC && found->Kind != ObjectKind::DisplayDC)) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  GdiObject* bitmap = Gdi_FindLocked(found->Bitmap);
  if (bitmap != nullptr && bitmap->SelectedIn == dc) bitmap->SelectedIn = nullptr;
  s.Objects.erase(reinterpret_cast<uint64_t>(dc));
  return TRUE;
}

// Brushes into any DC; bitmaps into memory DCs only, and into one at a time.
// Returns the object it replaces, or null.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* target = Gdi_FindLocked(dc);
  GdiObject* selected = Gdi_FindLocked(object);
  if (!Gdi_IsDC(target) || selected == nullptr || Gdi_IsDC(selected)) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ previous;
  if (selected->Kind == ObjectKind::Brush) {
    previous = target->Brush;
    target->Brush = object;
    return previous;
  }
  if (selected->Kind == ObjectKind::Font) {
    previous = target->Font != nullptr ? target->Font : Gdi_StockLocked(SYSTEM_FONT);
    target->Font = object;
    return previous;
  }
  if (target->Kind != ObjectKind::MemoryDC || (selected->SelectedIn != nullptr && selected->SelectedIn != dc)) {
    return nullptr;
  }
  previous = target->Bitmap;
  GdiObject* old = Gdi_FindLocked(previous);
  if (old != nullptr && old->SelectedIn == dc) old->SelectedIn = nullptr;
  if (!selected->Stock) selected->SelectedIn = dc;
  target->Bitmap = object;
  return previous;
}

// DIB sections in process memory; file-mapping sections are not offered.
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  if (bits != nullptr) *bits = nullptr;
  auto pixels = std::make_shared<GdiBitmapData>();
  if (section != nullptr || !Pixels_ParseDib(info, usage, &pixels->Layout, true)) {
    Gdi_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t size = pixels->Layout.Stride * static_cast<size_t>(pixels->Layout.Height);
  pixels->Bits = static_cast<uint8_t*>(std::calloc(size, 1));
  if (pixels->Bits == nullptr) {
    Gdi_SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pixels->Header = info->bmiHeader;
  pixels->Header.biSize = sizeof(BITMAPINFOHEADER);
  pixels->Header.biSizeImage = static_cast<DWORD>(size);
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  if (dc != nullptr && !Gdi_IsDC(Gdi_FindLocked(dc))) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiObject bitmap{ObjectKind::Bitmap};
  bitmap.Pixels = pixels;
  if (bits != nullptr) *bits = pixels->Bits;
  return static_cast<HBITMAP>(Gdi_AddLocked(bitmap));
}

// Fonts: their LOGFONTW as created (as much as the buffer holds).
// Bitmaps: a DIBSECTION when the buffer holds one (DIB sections), else a
// BITMAP. Without a buffer, the size a full answer needs.
int WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(object);
  if (found != nullptr && found->Kind == ObjectKind::Font) {
    if (buffer == nullptr) return static_cast<int>(sizeof(LOGFONTW));
    int written = std::min(std::max(size, 0), static_cast<int>(sizeof(LOGFONTW)));
    std::memcpy(buffer, &found->Log, static_cast<size_t>(written));
    return written;
  }
  if (found == nullptr || found->Kind != ObjectKind::Bitmap) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const GdiBitmapData& p = *found->Pixels;
  int full = p.Section ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (buffer == nullptr) return full;
  if (size < static_cast<int>(sizeof(BITMAP))) {
    Gdi_SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DIBSECTION d{};
  d.dsBm.bmWidth = p.Layout.Width;
  d.dsBm.bmHeight = p.Layout.Height;
  d.dsBm.bmWidthBytes = p.Section ? static_cast<LONG>(p.Layout.Stride) : 2;  // a device bitmap's rows are WORD-aligned
  d.dsBm.bmPlanes = 1;
  d.dsBm.bmBitsPixel = static_cast<WORD>(p.Layout.Format.Bits);
  d.dsBm.bmBits = p.Section ? p.Bits : nullptr;
  d.dsBmih = p.Header;
  if (p.Header.biCompression == BI_BITFIELDS) {
    for (int i = 0; i < 3; ++i) d.dsBitfields[i] = p.Layout.Format.Masks[i];
  }
  int written = size >= full ? full : static_cast<int>(sizeof(BITMAP));
  std::memcpy(buffer, &d, static_cast<size_t>(written));
  return written;
}

// A font's LOGFONTA carries its face name in code page 932; a bitmap's
// description has no text and reads as in the wide form.
int WINAPI GetObjectA(HANDLE object, int size, LPVOID buffer) {
  LOGFONTW wide;
  bool font = false;
  {
    std::lock_guard<std::mutex> hold(Gdi_State().Lock);
    GdiObject* found = Gdi_FindLocked(object);
    font = found != nullptr && found->Kind == ObjectKind::Font;
    if (font) wide = found->Log;
  }
  if (!font) return GetObjectW(object, size, buffer);
  if (buffer == nullptr) return static_cast<int>(sizeof(LOGFONTA));
  LOGFONTA narrow{};
  std::memcpy(&narrow, &wide, offsetof(LOGFONTA, lfFaceName));
  int length = 0;
  while (length < LF_FACESIZE && wide.lfFaceName[length] != 0) ++length;
  if (length > 0) {
    kernel32::WideCharToMultiByte(932, 0, wide.lfFaceName, length, narrow.lfFaceName, LF_FACESIZE - 1, nullptr, nullptr);
  }
  int written = std::min(std::max(size, 0), static_cast<int>(sizeof(LOGFONTA)));
  std::memcpy(buffer, &narrow, static_cast<size_t>(written));
  return written;
}

HFONT Gdi32_AddFont(const std::shared_ptr<GdiFont>& font) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject object{ObjectKind::Font};
  object.Log = font->Log;
  object.FontData = font;
  return static_cast<HFONT>(Gdi_AddLocked(object));
}

std::shared_ptr<GdiFont> Gdi32_FontOfDC(HDC dc) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (!Gdi_IsDC(found)) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiObject* font = Gdi_FindLocked(found->Font != nullptr ? found->Font : Gdi_StockLocked(SYSTEM_FONT));
  if (font->FontData == nullptr) font->FontData = Font_Create(font->Log);  // a stock font's first use
  return font->FontData;
}

void Gdi32_ResetFonts() {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiState& s = Gdi_State();
  for (int i = OEM_FIXED_FONT; i <= DEFAULT_GUI_FONT; ++i) {
    GdiObject* stock = Gdi_FindLocked(s.Stock[i]);
    if (stock != nullptr) stock->FontData = nullptr;
  }
  Face_Reset();
}

namespace {
// Text state of a DC: the setter's previous value, or `failure` for a handle
// that is not a DC.
template <typename Value>
Value Gdi_SwapDCValue(HDC dc, Value GdiObject::*field, Value value, Value failure) {
  std::lock_guard<std::mutex> hold(Gdi_State().Lock);
  GdiObject* found = Gdi_FindLocked(dc);
  if (!Gdi_IsDC(found)) {
    Gdi_SetError(ERROR_INVALID_HANDLE);
    return failure;
  }
  Value previous = found->*field;
  found->*field = value;
  return previous;
}
}  // namespace

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color) {
  return Gdi_SwapDCValue<COLORREF>(dc, &GdiObject::TextColor, color & 0x00FFFFFFu, CLR_INVALID);
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF color) {
  return Gdi_SwapDCValue<COLORREF>(dc, &GdiObject::BkColor, color & 0x00FFFFFFu, CLR_INVALID);
}

int WINAPI SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) {
    Gdi_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Gdi_SwapDCValue<int>(dc, &GdiObject::BkMode, mode, 0);
}

namespace {
std::atomic<int> g_forcedBitsPerPixel{0};
}  // namespace

void Gdi32_ForceDisplayBitsPerPixel(int bits) { g_forcedBitsPerPixel.store(bits); }

size_t Gdi32_LiveObjectCount() {
  GdiState& s = Gdi_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  return s.Objects.size();
}

// Capabilities of the display a DC belongs to: its mode in force, 96 DPI.
int WINAPI GetDeviceCaps(HDC dc, int index) {
  int display;
  {
    std::lock_guard<std::mutex> hold(Gdi_State().Lock);
    GdiObject* found = Gdi_FindLocked(dc);
    if (!Gdi_IsDC(found)) {
      Gdi_SetError(ERROR_INVALID_HANDLE);
      return 0;
    }
    display = Gdi_DisplayOfLocked(found);
  }
  user32::User32DisplayMode mode{};
  if (!user32::User32_DisplayInfo(display, nullptr, nullptr, &mode)) user32::User32_DisplayInfo(0, nullptr, nullptr, &mode);
  switch (index) {
    case DRIVERVERSION: return 0x4000;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZSIZE: return mode.Width * 254 / 960;  // millimetres at 96 DPI
    case VERTSIZE: return mode.Height * 254 / 960;
    case HORZRES: case DESKTOPHORZRES: return mode.Width;
    case VERTRES: case DESKTOPVERTRES: return mode.Height;
    case BITSPIXEL: return g_forcedBitsPerPixel.load() != 0 ? g_forcedBitsPerPixel.load() : mode.Bits;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case SIZEPALETTE: return 0;
    case COLORRES: return 24;
    case VREFRESH: return mode.Refresh;
    default: return 0;
  }
}

}  // namespace gdi32
