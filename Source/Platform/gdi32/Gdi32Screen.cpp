// Korvan platform layer: the screen's pixels from the X server: the root
// window's image, which holds what every mapped window shows. A connection of
// its own per read, so any thread may read and SDL's connection is untouched.
#include "gdi32/Gdi32Screen.h"
#include "user32/User32XGuard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gdi32 {

namespace {

// Position and width of a mask's run of bits.
void GdiScreen_Channel(unsigned long mask, int* shift, int* width) {
  *shift = 0;
  *width = 0;
  // A zero mask has no set bit for the next loop to stop at, so it leaves here with width 0, which
  // GdiScreen_To8 turns into 0.
  if (mask == 0) return;
  // For the 5-6-5 red mask 0xF800 this loop counts a shift of 11 and the next one a width of 5.
  while (!(mask & 1ul)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1ul) {
    mask >>= 1;
    ++*width;
  }
}

// Narrow channels are stretched so that full intensity becomes 255: with 5 bits, 31 gives 255 and
// 16 gives 4080 / 31 = 131. Wider ones keep their top 8 bits: with 10 bits, 1023 >> 2 is 255.
uint32_t GdiScreen_To8(unsigned long value, int width) {
  if (width >= 8) return static_cast<uint32_t>(value >> (width - 8)) & 0xFFu;
  return width > 0 ? static_cast<uint32_t>(value * 255 / ((1ul << width) - 1)) : 0;
}

}  // namespace

// The output parameters are written only once an image has been fetched; on failure the caller's
// values stay as they were.
bool GdiScreen_Read(std::vector<uint32_t>* pixels, int* width, int* height) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // From here on there is no early return: each path must reach XGuard_ForgetConnection and then
  // XCloseDisplay at the end.
  user32::XGuard_OwnConnection(display);
  const int screen = DefaultScreen(display);
  const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
  XImage* image = w > 0 && h > 0 ? XGetImage(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(w),
                                            static_cast<unsigned>(h), AllPlanes, ZPixmap)
                                 : nullptr;
  bool read = false;
  if (image != nullptr) {
    int shifts[3], widths[3];
    GdiScreen_Channel(image->red_mask, &shifts[0], &widths[0]);
    GdiScreen_Channel(image->green_mask, &shifts[1], &widths[1]);
    GdiScreen_Channel(image->blue_mask, &shifts[2], &widths[2]);
    pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long v = XGetPixel(image, x, y);
        uint32_t rgb = 0;
        // Red goes in first and is pushed up by the next two rounds, so it ends in bits 16-23. A
        // 5-6-5 pixel 0xF800 becomes 0x00FF0000.
        for (int c = 0; c < 3; ++c) rgb = (rgb << 8) | GdiScreen_To8((v >> shifts[c]) & ((1ul << widths[c]) - 1), widths[c]);
        (*pixels)[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = rgb;
      }
    }
    *width = w;
    *height = h;
    read = true;
    XDestroyImage(image);
  }
  user32::XGuard_ForgetConnection(display);
  XCloseDisplay(display);
  return read;
}

bool GdiScreen_PutOnWindow(void* sdlWindow, int screenX, int screenY, int width, int height, const uint32_t* pixels,
                           int pitch) {
  if (sdlWindow == nullptr || width <= 0 || height <= 0 || pixels == nullptr) return false;
  SDL_SysWMinfo info;
  // SDL reads this version to learn which layout of the struct the caller was built with, so it
  // must be filled before the query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  const ::Window xwindow = info.info.x11.window;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  user32::XGuard_OwnConnection(display);
  bool put = false;
  XWindowAttributes attributes{};
  int windowX = 0, windowY = 0;
  ::Window child = 0;
  // With these masks the caller's 0x00RRGGBB words are already the window's pixel format and go
  // out unconverted. The translation gives the screen point relative to the window; it may be
  // negative, and X clips what falls outside.
  if (XGetWindowAttributes(display, xwindow, &attributes) != 0 && attributes.visual != nullptr &&
      (attributes.depth == 24 || attributes.depth == 32) && attributes.visual->red_mask == 0xFF0000 &&
      attributes.visual->green_mask == 0xFF00 && attributes.visual->blue_mask == 0xFF &&
      XTranslateCoordinates(display, attributes.root, xwindow, screenX, screenY, &windowX, &windowY, &child)) {
    // The image wraps the caller's memory without a copy. Xlib wants the row length in bytes,
    // hence pitch * 4.
    XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, pitch * 4);
    if (image != nullptr) {
      image->byte_order = LSBFirst;  // the pixels are host-order words
      GC context = XCreateGC(display, xwindow, 0, nullptr);
      XPutImage(display, xwindow, context, image, 0, 0, windowX, windowY, static_cast<unsigned>(width),
                static_cast<unsigned>(height));
      XFreeGC(display, context);
      // Waits until the server has handled the requests, so any error they raise arrives while
      // this connection is still open.
      XSync(display, False);
      // XDestroyImage frees the data it finds, which would release the caller's buffer.
      image->data = nullptr;  // the caller's
      XDestroyImage(image);
      put = true;
    }
  }
  user32::XGuard_ForgetConnection(display);
  XCloseDisplay(display);
  return put;
}

}  // namespace gdi32
