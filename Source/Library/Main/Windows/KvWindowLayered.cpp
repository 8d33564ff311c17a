// Korvan: the window's shape and its layered drawing. The window region that
// shapes the main window, built from an image's pixels that differ from a key
// colour; the layered window fed from an image (per-pixel alpha, or the
// transparent colour cut out) through a cached 32-bit DIB section; the
// transparent-colour window's region from the draw target. Leans on the
// WinApiTable's GDI and user32 functions and the image area.
#include <cstring>
#include <vector>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Two groups of resources live in this shared record between calls: the window region with its
// given flag, and the DIB section with its pixel pointer and size. The fields of a group change
// together, because later calls decide from them whether to free or reuse the object.
WindowSystemStateRecord& W = WindowSystemState;

bool Layered_HasCaption() {
  // WS_CAPTION is two style bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a
  // window with a border alone must not count as captioned. Without a main window the style reads
  // as 0 and the answer is false.
  DWORD style = W.mainWindow != nullptr ? static_cast<DWORD>(WinApi.GetWindowLongW(W.mainWindow, GWL_STYLE)) : 0;
  return (style & WS_CAPTION) == WS_CAPTION;
}

// The graphics core's transparent colour (0x00RRGGBB) as a COLORREF.
COLORREF Layered_KeyColorRef() {
  uint32_t key = static_cast<uint32_t>(GraphicsSystem.create.transparentColor) & 0xFFFFFFu;
  // COLORREF keeps red in the low byte, so red and blue trade places while green stays: 0x112233
  // becomes 0x332211.
  return ((key >> 16) & 0xFF) | (key & 0xFF00) | ((key & 0xFF) << 16);
}

// An exact match of depth and all four masks is what allows the update to read pixels as plain
// integers. An alpha mask of 0 tells XRGB apart from ARGB at the same depth.
bool Layered_IsMasks(const ColorFormat& f, int bits, uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return f.colorDepth == bits && f.alphaMask == a && f.redMask == r && f.greenMask == g && f.blueMask == b;
}

// ULW_ALPHA blending expects colours already multiplied by their alpha. The shift divides by 256
// instead of 255, so 0x80FFFFFF gives 0x807F7F7F. Alpha 255 returns early because 255 * 255 >> 8
// is 254, which would darken opaque pixels.
uint32_t Layered_Premultiply(uint32_t p) {
  uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  uint32_t r = (((p >> 16) & 0xFF) * a) >> 8, g = (((p >> 8) & 0xFF) * a) >> 8, b = ((p & 0xFF) * a) >> 8;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// The image converted to 32-bit ARGB in `rows` (the DIB's pixel rows).
void Layered_ToArgb(const BASEIMAGE* image, uint8_t* rows, int pitch, bool keyToAlpha, uint32_t key) {
  ColorFormat argb{};
  InitColorFormatFromMasks(&argb, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, 0, 0);
  TranscodePixelRect(rows, pitch, &argb, image->pixels, image->pitch, &image->colorFormat, nullptr, 0, nullptr,
                     PixelPoint{0, 0}, RECT{0, 0, image->width, image->height}, 0, keyToAlpha ? 1 : 0,
                     static_cast<int>(key), 0, 0, 0, 0, 0);
}

// Makes the cached DIB section fit the image (plus the caption rows).
bool Layered_EnsureBitmap(int width, int height) {
  // Only an exact size match reuses the section, and its old pixels then remain until the caller
  // overwrites them.
  if (W.layeredBitmap != nullptr && W.layeredWidth == width && W.layeredHeight == height) return true;
  if (W.layeredBitmap != nullptr) WinApi.DeleteObject(W.layeredBitmap);
  // Cleared before the new section is made, so a failure below leaves no dangling handle. The old
  // width and height may stay, as the reuse test asks for a bitmap first.
  W.layeredBitmap = nullptr;
  W.layeredPixels = nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down: row 0 is the top one, and row y starts at y * width
  // * 4.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = WinApi.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return false;
  // Zero is fully transparent under ULW_ALPHA. This matters for the caption rows, which the alpha
  // conversions do not write.
  std::memset(bits, 0, static_cast<size_t>(width) * 4 * height);
  W.layeredBitmap = bitmap;
  W.layeredPixels = bits;
  W.layeredWidth = width;
  W.layeredHeight = height;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- window shape

// A region of the runs of pixels for which `inside` holds, row by row from
// the top. The runs' rectangles, already in the region's banded order, go to
// the platform in one call (adding them one by one costs a region object and
// a union per run). `Bytes` above 0 fixes the pixel size at compile time; 0
// takes `bytes`. A region the platform cannot make comes back empty.
template <int Bytes, typename Inside>
static HRGN Shape_RegionFromRuns(int width, int height, const uint8_t* bits, int pitch, int bytes, Inside inside) {
  // With a size of 0 the step is 0 and p never moves. That works only because the predicate used
  // for that case does not read the pixel.
  const ptrdiff_t step = Bytes > 0 ? Bytes : bytes;
  std::vector<RECT> runs;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = bits + static_cast<ptrdiff_t>(pitch) * y;
    int x = 0;
    // Each pass skips the pixels outside, then measures one run. A row of 0 1 1 0 1 0 gives the
    // runs 1 to 3 and 4 to 5, the right edge being exclusive as in any region rectangle.
    while (x < width) {
      while (x < width && !inside(p)) {
        ++x;
        p += step;
      }
      // The row ended in pixels outside the region, so there is no run left to record.
      if (x == width) break;
      int start = x;
      while (x < width && inside(p)) {
        ++x;
        p += step;
      }
      runs.push_back(RECT{start, y, x, y + 1});
    }
  }
  // RGNDATA is a header followed directly by its rectangles, built here in one byte buffer. Three
  // runs take 32 + 3 * 16 = 80 bytes.
  std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
  auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
  header->dwSize = sizeof(RGNDATAHEADER);
  header->iType = RDH_RECTANGLES;
  header->nCount = static_cast<DWORD>(runs.size());
  header->nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
  header->rcBound = RECT{0, 0, width, height};
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!runs.empty()) std::memcpy(data.data() + sizeof(RGNDATAHEADER), runs.data(), runs.size() * sizeof(RECT));
  HRGN region = WinApi.ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
  return region != nullptr ? region : WinApi.CreateRectRgn(0, 0, 0, 0);
}

HRGN CreateRegionFromImage(const BASEIMAGE* image, int red, int green, int blue) {
  EnsureWinApiTable();
  // Both functions are checked here because the run scanner calls them without a test of its own.
  if (WinApi.CreateRectRgn == nullptr || WinApi.ExtCreateRegion == nullptr || image == nullptr) return nullptr;
  const ColorFormat& f = image->colorFormat;
  BASEIMAGE copy{};
  const BASEIMAGE* work = image;
  // An image without alpha whose masks are the plain 8-bit ones is scanned in place. Any other
  // format is first drawn into an XRGB copy, so the predicates below can rely on the byte order
  // blue, green, red.
  bool temporary = f.alphaMask != 0 || f.redMask != 0xFF0000u || f.greenMask != 0xFF00u || f.blueMask != 0xFFu;
  if (temporary) {
    if (NewBaseImageXRGB8(image->width, image->height, &copy) != 0) return nullptr;
    CopyBaseImageAt(0, 0, const_cast<BASEIMAGE*>(image), &copy);
    work = &copy;
  }
  // The top byte is masked off because the predicates compare only the three colour bytes.
  uint32_t key = PackColorForFormat(&work->colorFormat, static_cast<unsigned>(red), static_cast<unsigned>(green),
                                    static_cast<unsigned>(blue), 255) & 0xFFFFFFu;
  // Exactly three bytes are read, so the last pixel of a 24-bit image is not overrun.
  auto differs = [key](const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) != key; };
  auto differs4 = [key](const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return (value & 0xFFFFFFu) != key;  // the first three bytes, little-endian
  };
  const auto* pixels = static_cast<const uint8_t*>(work->pixels);
  HRGN region = work->colorFormat.bytesPerPixel == 4
                    ? Shape_RegionFromRuns<4>(work->width, work->height, pixels, work->pitch, 4, differs4)
                    : Shape_RegionFromRuns<0>(work->width, work->height, pixels, work->pitch,
                                              work->colorFormat.bytesPerPixel, differs);
  if (temporary) DiscardBaseImage(&copy);
  return region;
}

HRGN CreateRegionFromPixels(int width, int height, const void* bits, int pitch, int bytesPerPixel) {
  EnsureWinApiTable();
  if (WinApi.CreateRectRgn == nullptr || WinApi.ExtCreateRegion == nullptr || bits == nullptr) return nullptr;
  auto rows = static_cast<const uint8_t*>(bits);
  switch (bytesPerPixel) {
    case 0:  // a bit count below 8: every pixel
      return Shape_RegionFromRuns<0>(width, height, rows, pitch, 0, [](const uint8_t*) { return true; });
    case 1:
      // The raw byte is tested and no palette is consulted: value 0 is outside whatever colour it
      // stands for.
      return Shape_RegionFromRuns<1>(width, height, rows, pitch, 1, [](const uint8_t* p) { return p[0] != 0; });
    case 2:
      return Shape_RegionFromRuns<2>(width, height, rows, pitch, 2, [](const uint8_t* p) { return (p[0] | p[1]) != 0; });
    case 3:
      return Shape_RegionFromRuns<3>(width, height, rows, pitch, 3,
                                  [](const uint8_t* p) { return (p[0] | p[1] | p[2]) != 0; });
    default:
      // The fourth byte counts too, so 0xFF000000 lies inside and only a pixel of four zero bytes
      // is left out.
      return Shape_RegionFromRuns<0>(width, height, rows, pitch, bytesPerPixel,
                                  [](const uint8_t* p) { return (p[0] | p[1] | p[2] | p[3]) != 0; });
  }
}

int SetWindowShapeFromFileW(const char16_t* path) {
  EnsureWinApiTable();
  if (path == nullptr) return WindowShape_Remove();
  HBITMAP bitmap = LoadDIBGraphFromFileW(reinterpret_cast<const WCHAR*>(path), 0, nullptr);
  if (bitmap == nullptr) return -1;
  BITMAP info{};
  // GetObject reports a pixel pointer only for a DIB section. Without one there is nothing to
  // scan, so the bitmap is freed and the stored shape is left alone.
  if (WinApi.GetObjectW == nullptr || WinApi.GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmBits == nullptr) {
    WinApi.DeleteObject(bitmap);
    return -1;
  }
  // DIB rows are padded to four bytes: a 24-bit row of 5 pixels has 15 bytes of colour and a pitch
  // of 16.
  int pitch = (info.bmWidthBytes + 3) & ~3;
  // Bit counts of 1 and 4 divide to 0, which selects the whole rectangle.
  HRGN region = CreateRegionFromPixels(info.bmWidth, info.bmHeight, info.bmBits, pitch, info.bmBitsPixel / 8);
  // The pixels belong to the bitmap, so it can go only after the region has been built from them.
  WinApi.DeleteObject(bitmap);
  return Window_SetRegion(region, 1);
}

int SetWindowShapeFromFileN(const char* path, int length) {
  // Null means "remove the shape" and has to be passed on before any text conversion.
  if (path == nullptr) return SetWindowShapeFromFileW(nullptr);
  WideText wide(path, length);
  return wide.Ok() ? SetWindowShapeFromFileW(wide.Text) : -1;
}

int SetWindowShapeFromFile(const char* path) { return SetWindowShapeFromFileN(path, -1); }

int Window_SetRegion(HRGN region, int redraw) {
  EnsureWinApiTable();
  if (W.windowRegion != nullptr && !W.windowRegionGiven && WinApi.DeleteObject != nullptr) {
    WinApi.DeleteObject(W.windowRegion);
  }
  W.windowRegion = region;
  W.windowRegionGiven = 0;
  if (region != nullptr && W.mainWindow != nullptr && WinApi.SetWindowRgn != nullptr) {
    // A successful SetWindowRgn hands the region to the system, which from then on frees it. After
    // a failure, or with no window yet, the flag stays 0 and the next change of shape deletes the
    // region here.
    W.windowRegionGiven = WinApi.SetWindowRgn(W.mainWindow, region, redraw ? TRUE : FALSE) != 0 ? 1 : 0;
  }
  return 0;
}

int WindowShape_Remove() {
  EnsureWinApiTable();
  if (W.windowRegion != nullptr && !W.windowRegionGiven && WinApi.DeleteObject != nullptr) {
    WinApi.DeleteObject(W.windowRegion);
  }
  W.windowRegion = nullptr;
  W.windowRegionGiven = 0;
  return 0;
}

// Answers from the record, so a region stored before the window exists already counts.
int HasWindowShape() { return W.windowRegion != nullptr ? 1 : 0; }

// ---------------------------------------------------------------- layered window

int UpdateLayeredWindowImage(BASEIMAGE* image, const RECT* rect, HDC dc, int perPixelAlpha, int premultiplied) {
  // A device context goes straight to the platform with the colour key. An image is converted into
  // the cached DIB section, which is then shown through a memory DC.
  EnsureWinApiTable();
  HWND window = GetOutputWindow();
  if (window == nullptr || WinApi.UpdateLayeredWindow == nullptr) return 0;
  int screenWidth = 640, screenHeight = 480;
  GetScreenSize(&screenWidth, &screenHeight);
  POINT point{W.windowRect.left, W.windowRect.top};
  POINT origin{0, 0};
  COLORREF keyRef = Layered_KeyColorRef();
  uint32_t key = static_cast<uint32_t>(GraphicsSystem.create.transparentColor) & 0xFFFFFFu;
  bool caption = Layered_HasCaption();
  // The layered bitmap covers the title bar as well, so the image starts below it. With a frameTop
  // of 30, a 640 x 480 image needs a 640 x 510 bitmap.
  int captionRows = caption ? W.frameTop : 0;

  if (dc != nullptr) {
    SIZE size{screenWidth, screenHeight};
    HDC screen = WinApi.GetDC(nullptr);
    WinApi.UpdateLayeredWindow(window, screen, &point, &size, dc, &origin, keyRef, nullptr, ULW_COLORKEY);
    if (screen != nullptr) WinApi.ReleaseDC(nullptr, screen);
    return 0;
  }
  if (image == nullptr) return -1;
  // Declared outside the block because image points to it for the rest of the function.
  BASEIMAGE part;
  if (rect != nullptr) {
    if (DeriveBaseImage(image, rect->left, rect->top, rect->right, rect->bottom, &part) != 0) return -1;
    image = &part;
  }
  int width = image->width, height = image->height;
  if (!Layered_EnsureBitmap(width, height + captionRows)) return -1;
  auto* rows = static_cast<uint8_t*>(W.layeredPixels) + static_cast<size_t>(width) * 4 * captionRows;
  int pitch = width * 4;
  const ColorFormat& f = image->colorFormat;
  // Chooses how an image without per-pixel alpha becomes transparent: by colour key below this
  // value, by alpha from it on. The pixel conversion and the final update call must follow the
  // same choice.
  bool vistaOrLater = W.osVersion >= 264;

  if (perPixelAlpha) {
    if (Layered_IsMasks(f, 32, 0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu)) {
      for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image->pixels) +
                                                           static_cast<ptrdiff_t>(image->pitch) * y);
        auto* out = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(pitch) * y);
        for (int x = 0; x < width; ++x) {
          uint32_t p = in[x];
          // The key is compared without the alpha byte, so a pixel of that colour is cut out
          // whatever its alpha. With transparentColorWindow set, such pixels are kept like the
          // others.
          if (!W.transparentColorWindow && (p & 0xFFFFFFu) == key) {
            out[x] = 0;
          } else {
            out[x] = premultiplied ? p : Layered_Premultiply(p);
          }
        }
      }
    } else {
      // Other formats are converted first, with the key passed on under the same condition as
      // above, and then multiplied in place.
      Layered_ToArgb(image, rows, pitch, !W.transparentColorWindow, key);
      if (!premultiplied) {
        for (int y = 0; y < height; ++y) {
          auto* out = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(pitch) * y);
          for (int x = 0; x < width; ++x) out[x] = Layered_Premultiply(out[x]);
        }
      }
    }
  } else if (!vistaOrLater) {
    // The colour key carries the transparency: caption rows take the key.
    uint32_t keyPixel = key;
    for (int y = 0; y < captionRows; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(W.layeredPixels) + static_cast<size_t>(pitch) * y);
      for (int x = 0; x < width; ++x) out[x] = keyPixel;
    }
    ColorFormat xrgb{};
    InitColorFormatFromMasks(&xrgb, 32, 0xFF0000u, 0xFF00u, 0xFFu, 0, 0, 0, 0);
    TranscodePixelRect(rows, pitch, &xrgb, image->pixels, image->pitch, &f, nullptr, 0, nullptr, PixelPoint{0, 0},
                       RECT{0, 0, width, height}, 0, 0, 0, 0, 0, 0, 0, 0);
  } else if (Layered_IsMasks(f, 32, 0, 0xFF0000u, 0xFF00u, 0xFFu)) {
    for (int y = 0; y < height; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image->pixels) +
                                                         static_cast<ptrdiff_t>(image->pitch) * y);
      auto* out = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(pitch) * y);
      for (int x = 0; x < width; ++x) {
        uint32_t p = in[x] & 0xFFFFFFu;
        // The unused top byte is replaced: 0x12345678 becomes 0xFF345678. With alpha only 0 or
        // 255, no premultiplication is needed.
        out[x] = p == key ? 0 : p | 0xFF000000u;
      }
    }
  } else if (Layered_IsMasks(f, 16, 0, 0xF800u, 0x07E0u, 0x001Fu)) {
    // The key loses the same low bits as the 16-bit pixels, so the two compare directly: 0xFF00FF
    // becomes 0xF81F.
    uint32_t key565 = ((key >> 8) & 0xF800u) | ((key >> 5) & 0x07E0u) | ((key >> 3) & 0x001Fu);
    for (int y = 0; y < height; ++y) {
      const auto* in = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(image->pixels) +
                                                         static_cast<ptrdiff_t>(image->pitch) * y);
      auto* out = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(pitch) * y);
      for (int x = 0; x < width; ++x) {
        uint32_t p = in[x];
        // Each channel moves to the top of its byte and the low bits stay zero, so white 0xFFFF
        // comes out as 0xFFF8FCF8.
        out[x] = p == key565 ? 0
                             : 0xFF000000u | ((p & 0xF800u) << 8) | ((p & 0x07E0u) << 5) | ((p & 0x001Fu) << 3);
      }
    }
  } else {
    // Converted without the key, which is tested afterwards on the 24-bit colour; the source's own
    // alpha is overwritten.
    Layered_ToArgb(image, rows, pitch, false, 0);
    for (int y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(pitch) * y);
      for (int x = 0; x < width; ++x) out[x] = (out[x] & 0xFFFFFFu) == key ? 0 : (out[x] | 0xFF000000u);
    }
  }

  HDC screen = WinApi.GetDC(nullptr);
  HDC memory = WinApi.CreateCompatibleDC(screen);
  HGDIOBJ previous = memory != nullptr ? WinApi.SelectObject(memory, W.layeredBitmap) : nullptr;
  SIZE size{screenWidth, screenHeight + captionRows};
  if (memory != nullptr) {
    if (perPixelAlpha || vistaOrLater) {
      // The constant alpha is 255, which leaves the transparency to the pixels' own alpha.
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      WinApi.UpdateLayeredWindow(window, screen, &point, &size, memory, &origin, 0, &blend, ULW_ALPHA);
    } else {
      WinApi.UpdateLayeredWindow(window, screen, &point, &size, memory, &origin, keyRef, nullptr, ULW_COLORKEY);
    }
    // The cached bitmap outlives this DC and must be deselected, since GDI does not delete a
    // bitmap that is still selected.
    WinApi.SelectObject(memory, previous);
    WinApi.DeleteDC(memory);
  }
  if (screen != nullptr) WinApi.ReleaseDC(nullptr, screen);
  return 0;
}

int UpdateTransparentColorRegion() {
  EnsureWinApiTable();
  int width = 640, height = 480;
  GetScreenSize(&width, &height);
  BASEIMAGE image;
  // When no image can be made, the previous region stays in force.
  if (NewBaseImageXRGB8(width, height, &image) != 0) return 0;
  ReadRenderTargetRect(0, 0, width, height, &image);
  uint32_t key = static_cast<uint32_t>(GraphicsSystem.create.transparentColor);
  HRGN region = CreateRegionFromImage(&image, (key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
  // The record or the window now owns the region, so only the image is discarded here.
  Window_SetRegion(region, 1);
  DiscardBaseImage(&image);
  return 0;
}

// Releases the layered update's DIB section (window termination).
void Window_ReleaseLayeredCache() {
  if (W.layeredBitmap != nullptr && WinApi.DeleteObject != nullptr) WinApi.DeleteObject(W.layeredBitmap);
  // The pixel pointer dies with the bitmap, so both are cleared; the next update then makes a new
  // section.
  W.layeredBitmap = nullptr;
  W.layeredPixels = nullptr;
  W.layeredWidth = 0;
  W.layeredHeight = 0;
}
