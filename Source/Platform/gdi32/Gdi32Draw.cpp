// Korvan platform layer: gdi32's drawing: DIBs (StretchDIBits,
// SetDIBitsToDevice), bitmaps between DCs (BitBlt) and rectangles, onto a
// window's client area or into the DIB section selected into a memory DC.
// A window that shows nothing (hidden, minimised) clips every draw away, as on
// Windows; the screen and display DCs are not drawn on, but BitBlt reads the
// screen from them and from the desktop window's DC.
// Raster operations: SRCCOPY, and BLACKNESS and WHITENESS for BitBlt; others
// fail with ERROR_NOT_SUPPORTED. Stretching takes the nearest source pixel.
#include "gdi32/Gdi32Screen.h"
#include "gdi32/Gdi32State.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <climits>

namespace gdi32 {

namespace {

void Draw_SetError(DWORD error) { kernel32::Kernel32_SetLastError(error); }

using Canvas = GdiCanvas;

// The screen as a source: what the desktop window's DC and the screen DC show.
int Draw_OpenScreen(Canvas* canvas) {
  int width = 0, height = 0;
  if (!GdiScreen_Read(&canvas->Screen, &width, &height)) {
    Draw_SetError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  canvas->Image = GdiImage{};
  canvas->Image.Top = reinterpret_cast<uint8_t*>(canvas->Screen.data());
  canvas->Image.Pitch = static_cast<ptrdiff_t>(width) * 4;
  canvas->Image.Width = width;
  canvas->Image.Height = height;
  canvas->Image.Format.Bits = 32;
  canvas->Image.Format.Masks[0] = 0x00FF0000u;
  canvas->Image.Format.Masks[1] = 0x0000FF00u;
  canvas->Image.Format.Masks[2] = 0x000000FFu;
  return 1;
}

// A window a GL swap chain presents to: its client area as the X server
// shows it (SDL does not let its surface be used beside GL).
int Draw_OpenPresented(HWND window, Canvas* canvas) {
  RECT client{};
  if (!user32::User32_ClientRectOnScreen(window, &client)) {
    Draw_SetError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  int opened = Draw_OpenScreen(canvas);
  if (opened <= 0) return opened;
  GdiImage& image = canvas->Image;
  LONG left = client.left < 0 ? 0 : client.left, top = client.top < 0 ? 0 : client.top;
  LONG right = client.right > image.Width ? image.Width : client.right;
  LONG bottom = client.bottom > image.Height ? image.Height : client.bottom;
  if (left >= right || top >= bottom) return 0;
  image.Top += static_cast<ptrdiff_t>(top) * image.Pitch + static_cast<ptrdiff_t>(left) * 4;
  image.Width = right - left;
  image.Height = bottom - top;
  canvas->PresentedLeft = left;
  canvas->PresentedTop = top;
  return 1;
}

}  // namespace

int Gdi32_OpenCanvas(const GdiTarget& target, bool write, GdiCanvas* canvas) {
  const bool screen = target.Kind == GdiTarget::Kind::Device ||
                      (target.Kind == GdiTarget::Kind::Window && target.Window == user32::GetDesktopWindow());
  if (screen && !write) return Draw_OpenScreen(canvas);
  switch (target.Kind) {
    case GdiTarget::Kind::Window: {
      // A window a swap chain owns: drawn on as the X server shows it, the
      // changed rectangle put back on the window at the close (the next
      // frame presented covers it, as on Windows).
      if (user32::User32_IsGlPresented(target.Window)) {
        int opened = Draw_OpenPresented(target.Window, canvas);
        if (opened > 0 && write) {
          canvas->PresentedSdl = user32::User32_SdlWindowOf(target.Window);
          canvas->PresentedWindow = target.Window;
        }
        return opened;
      }
      int opened = GdiSdl_OpenWindow(target.Window, &canvas->Image, &canvas->Token);
      if (opened < 0) Draw_SetError(ERROR_NOT_SUPPORTED);
      return opened;
    }
    case GdiTarget::Kind::Bitmap:
      canvas->Bitmap = target.Bitmap;
      canvas->Image = Gdi32_BitmapImage(*target.Bitmap);
      if (write && !Pixels_Writable(canvas->Image.Format)) {
        Draw_SetError(ERROR_NOT_SUPPORTED);  // a palette bitmap without a colour table
        return -1;
      }
      return 1;
    default:
      Draw_SetError(ERROR_NOT_SUPPORTED);
      return -1;
  }
}

void Gdi32_CloseCanvas(GdiCanvas* canvas, const RECT& dirty) {
  if (canvas->Token != nullptr) GdiSdl_CloseWindow(canvas->Token, dirty);
  canvas->Token = nullptr;
  if (canvas->PresentedSdl != nullptr) {
    const GdiImage& image = canvas->Image;
    LONG left = dirty.left < 0 ? 0 : dirty.left, top = dirty.top < 0 ? 0 : dirty.top;
    LONG right = dirty.right > image.Width ? image.Width : dirty.right;
    LONG bottom = dirty.bottom > image.Height ? image.Height : dirty.bottom;
    if (left < right && top < bottom) {
      const auto* first = reinterpret_cast<const uint32_t*>(image.Top + static_cast<ptrdiff_t>(top) * image.Pitch) + left;
      GdiScreen_PutOnWindow(canvas->PresentedSdl, canvas->PresentedLeft + left, canvas->PresentedTop + top,
                            right - left, bottom - top, first, static_cast<int>(image.Pitch / 4));
      // A swap chain that keeps its own image of the window keeps this too.
      user32::User32_GlWindowDrawn(canvas->PresentedWindow, canvas->PresentedLeft + left,
                                   canvas->PresentedTop + top, right - left, bottom - top, first,
                                   static_cast<int>(image.Pitch / 4));
    }
    canvas->PresentedSdl = nullptr;
    canvas->PresentedWindow = nullptr;
  }
}

namespace {

int Draw_Open(const GdiTarget& target, bool write, Canvas* canvas) { return Gdi32_OpenCanvas(target, write, canvas); }
void Draw_Close(Canvas* canvas, const RECT& dirty) { Gdi32_CloseCanvas(canvas, dirty); }

uint32_t Draw_Rgb(COLORREF color) { return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu); }

// Draws rows of a DIB onto a DC: the common part of StretchDIBits and
// SetDIBitsToDevice. `firstRow` and `rows` name the memory rows that `bits`
// holds; the source rectangle's y counts from the DIB's origin: the bottom
// row of a bottom-up DIB, the top row of a top-down one.
bool Draw_Dib(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, const void* bits,
              const GdiDibLayout& layout, int firstRow, int rows) {
  GdiTarget target;
  if (!Gdi32_Target(dc, &target)) return false;
  Canvas canvas;
  int opened = Draw_Open(target, true, &canvas);
  if (opened <= 0) return opened == 0;
  int topRow = 0;
  GdiImage source = Pixels_DibView(layout, bits, firstRow, rows, &topRow);
  int top = (layout.TopDown ? sy : layout.Height - sy - sh) - topRow;
  RECT dirty{};
  Pixels_Stretch(source, sx, top, sw, sh, canvas.Image, dx, dy, dw, dh, &dirty);
  Draw_Close(&canvas, dirty);
  return true;
}

}  // namespace

// Returns the number of source rows, 0 on failure.
int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  GdiDibLayout layout;
  if (bits == nullptr || !Pixels_ParseDib(info, usage, &layout)) {
    Draw_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (rop != SRCCOPY) {
    Draw_SetError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
  if (!Draw_Dib(dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, bits, layout, 0, layout.Height)) {
    return 0;
  }
  return srcHeight < 0 ? -srcHeight : srcHeight;
}

// `bits` holds `lines` rows from memory row `startScan` on; only those are
// drawn. Returns the number of rows supplied, 0 on failure.
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                             UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  GdiDibLayout layout;
  if (bits == nullptr || !Pixels_ParseDib(info, usage, &layout) || width > INT_MAX || height > INT_MAX) {
    Draw_SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lines == 0 || startScan >= static_cast<UINT>(layout.Height)) return 0;
  int rows = static_cast<int>(lines < layout.Height - startScan ? lines : layout.Height - startScan);
  int w = static_cast<int>(width), h = static_cast<int>(height);
  if (w == 0 || h == 0) return rows;
  if (!Draw_Dib(dc, xDest, yDest, w, h, xSrc, ySrc, w, h, bits, layout, static_cast<int>(startScan), rows)) return 0;
  return rows;
}

BOOL WINAPI BitBlt(HDC dc, int x, int y, int cx, int cy, HDC source, int x1, int y1, DWORD rop) {
  if (rop != SRCCOPY && rop != BLACKNESS && rop != WHITENESS) {
    Draw_SetError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  GdiTarget target, from;
  if (!Gdi32_Target(dc, &target) || (rop == SRCCOPY && !Gdi32_Target(source, &from))) return FALSE;
  Canvas canvas;
  int opened = Draw_Open(target, true, &canvas);
  if (opened <= 0) return opened == 0 ? TRUE : FALSE;
  RECT dirty{};
  if (rop != SRCCOPY) {
    RECT area{cx < 0 ? x + cx + 1 : x, cy < 0 ? y + cy + 1 : y, cx < 0 ? x + 1 : x + cx, cy < 0 ? y + 1 : y + cy};
    Pixels_Fill(canvas.Image, area, rop == WHITENESS ? 0x00FFFFFFu : 0, &dirty);
    Draw_Close(&canvas, dirty);
    return TRUE;
  }
  bool sameWindow = from.Kind == GdiTarget::Kind::Window && target.Kind == GdiTarget::Kind::Window &&
                    from.Window == target.Window;
  Canvas reading;
  int readable = sameWindow ? 1 : Draw_Open(from, false, &reading);
  if (readable > 0) {
    // Equal extents of the same sign: no mirroring, whatever their signs.
    Pixels_Stretch(sameWindow ? canvas.Image : reading.Image, x1, y1, cx, cy, canvas.Image, x, y, cx, cy, &dirty);
  }
  Draw_Close(&reading, RECT{});
  Draw_Close(&canvas, dirty);
  return readable >= 0 ? TRUE : FALSE;
}

// Outlined with the default pen (solid black, one pixel) and filled with the
// DC's brush; the right and bottom edges are outside, as GDI draws rectangles.
BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom) {
  GdiTarget target;
  if (!Gdi32_Target(dc, &target)) return FALSE;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  Canvas canvas;
  int opened = Draw_Open(target, true, &canvas);
  if (opened <= 0) return opened == 0 ? TRUE : FALSE;
  RECT dirty{};
  if (right > left && bottom > top) {
    if (target.HasBrush) Pixels_Fill(canvas.Image, RECT{left + 1, top + 1, right - 1, bottom - 1}, Draw_Rgb(target.BrushColor), &dirty);
    const RECT edges[4] = {{left, top, right, top + 1}, {left, bottom - 1, right, bottom}, {left, top, left + 1, bottom},
                           {right - 1, top, right, bottom}};
    for (const RECT& edge : edges) Pixels_Fill(canvas.Image, edge, 0, &dirty);
  }
  Draw_Close(&canvas, dirty);
  return TRUE;
}

}  // namespace gdi32

namespace gdi32 {

BOOL Gdi32_FillRect(HDC dc, const RECT& rect, COLORREF color) {
  GdiTarget target;
  if (!Gdi32_Target(dc, &target)) return FALSE;
  if (rect.left >= rect.right || rect.top >= rect.bottom) return TRUE;
  Canvas canvas;
  int opened = Draw_Open(target, true, &canvas);
  if (opened <= 0) return opened == 0 ? TRUE : FALSE;
  RECT dirty{};
  Pixels_Fill(canvas.Image, rect, Draw_Rgb(color), &dirty);
  Draw_Close(&canvas, dirty);
  return TRUE;
}

BOOL Gdi32_ReadPixels(HDC dc, int x, int y, int width, int height, std::vector<uint32_t>* argb) {
  GdiTarget target;
  if (width <= 0 || height <= 0 || !Gdi32_Target(dc, &target)) return FALSE;
  Canvas canvas;
  if (Draw_Open(target, false, &canvas) <= 0) return FALSE;
  argb->assign(static_cast<size_t>(width) * height, 0);
  const GdiImage& image = canvas.Image;
  bool plain32 = image.Format.Bits == 32 && image.Format.Masks[0] == 0x00FF0000u && image.Format.Masks[1] == 0x0000FF00u &&
                 image.Format.Masks[2] == 0x000000FFu;
  if (plain32) {
    // The alpha byte as it stands (a 32-bit DIB section keeps it).
    for (int row = 0; row < height; ++row) {
      int sy = y + row;
      if (sy < 0 || sy >= image.Height) continue;
      const auto* line = reinterpret_cast<const uint32_t*>(image.Top + image.Pitch * sy);
      for (int column = 0; column < width; ++column) {
        int sx = x + column;
        if (sx >= 0 && sx < image.Width) (*argb)[static_cast<size_t>(row) * width + column] = line[sx];
      }
    }
  } else {
    GdiImage out{};
    out.Top = reinterpret_cast<uint8_t*>(argb->data());
    out.Pitch = static_cast<ptrdiff_t>(width) * 4;
    out.Width = width;
    out.Height = height;
    out.Format.Bits = 32;
    out.Format.Masks[0] = 0x00FF0000u;
    out.Format.Masks[1] = 0x0000FF00u;
    out.Format.Masks[2] = 0x000000FFu;
    out.Format.Opaque = 0xFF000000u;
    RECT dirty{};
    Pixels_Stretch(image, x, y, width, height, out, 0, 0, width, height, &dirty);
  }
  Draw_Close(&canvas, RECT{});
  return TRUE;
}

}  // namespace gdi32
