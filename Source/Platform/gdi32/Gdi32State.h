// Korvan platform layer: what gdi32's files share: bitmap pixels, the
// resolution of a DC into what it draws on, and the window surfaces.
#pragma once

#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Pixels.h"

#include <cstdlib>
#include <memory>

namespace gdi32 {

// A bitmap's pixels. Draws in flight hold them, so a DeleteObject racing a
// draw on another thread never frees pixels under it.
struct GdiBitmapData {
  GdiDibLayout Layout;
  BITMAPINFOHEADER Header{};  // as GetObject reports it
  uint8_t* Bits = nullptr;    // zero-filled, as Windows hands out a new DIB section
  bool Section = true;        // false for the 1 x 1 monochrome bitmap a new memory DC starts with
  ~GdiBitmapData() { std::free(Bits); }
};

// What a DC draws on, read under gdi32's lock.
struct GdiTarget {
  enum class Kind { Window, Bitmap, Device } Kind = Kind::Device;  // Device: the screen or a whole display
  HWND Window = nullptr;
  std::shared_ptr<GdiBitmapData> Bitmap;
  bool HasBrush = false;  // false for the null brush
  COLORREF BrushColor = 0;
  COLORREF TextColor = 0;
  COLORREF BkColor = 0x00FFFFFFu;
  int BkMode = OPAQUE;
};

// FALSE (ERROR_INVALID_HANDLE) for a handle that is not a DC.
BOOL Gdi32_Target(HDC dc, GdiTarget* target);

// The image of a bitmap, rows from the top.
GdiImage Gdi32_BitmapImage(const GdiBitmapData& bitmap);

// ---- drawing onto what a DC shows (Gdi32Draw.cpp)
struct GdiCanvas {
  GdiImage Image;
  void* Token = nullptr;                  // an open window surface
  std::shared_ptr<GdiBitmapData> Bitmap;  // held while drawing
  std::vector<uint32_t> Screen;           // the screen's pixels, read for a copy from it
  void* PresentedSdl = nullptr;           // drawing on a GL-presented window: its SDL window,
  HWND PresentedWindow = nullptr;         // the window,
  int PresentedLeft = 0, PresentedTop = 0;  // and the screen position of the image's first pixel
};
// 1 with the canvas open; 0 when the target shows nothing (the draw succeeds
// without effect); -1 on failure, with the last error set.
int Gdi32_OpenCanvas(const GdiTarget& target, bool write, GdiCanvas* canvas);
// Ends the drawing; the `dirty` rectangle reaches the screen.
void Gdi32_CloseCanvas(GdiCanvas* canvas, const RECT& dirty);

// ---- window surfaces (Gdi32Sdl.cpp), on the SDL thread only
// 1 with the window's client area open as `image`; 0 when the window shows
// nothing to draw on (hidden, or of another thread); -1 when it cannot be
// reached (off the SDL thread, or SDL fails).
int GdiSdl_OpenWindow(HWND window, GdiImage* image, void** token);
// Ends the access; the `dirty` rectangle (may be empty) reaches the screen.
void GdiSdl_CloseWindow(void* token, const RECT& dirty);

}  // namespace gdi32
