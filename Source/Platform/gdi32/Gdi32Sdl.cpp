// Korvan platform layer: gdi32's only contact with SDL2. A window's client
// area is its SDL window surface (plain X11 memory: user32 turns SDL's
// framebuffer acceleration off), written in place and pushed to the screen
// with SDL_UpdateWindowSurfaceRects at the end of each GDI call, as GDI
// draws at once. A window with a menu shows the bar in its surface's top rows
// (user32 draws it): the client area, and so the DC, starts below them. Child
// controls that draw themselves (the toolbar) are clipped out: user32 puts
// their pixels back over each draw before it reaches the screen. SDL is
// reached on the SDL (main) thread only.
#include "gdi32/Gdi32State.h"
#include "user32/User32.h"
#include "user32/User32XGuard.h"

#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace gdi32 {

namespace {

struct OpenSurface {
  SDL_Window* Window;
  SDL_Surface* Surface;
  HWND Handle;
  int Top;  // the client area's first row in the surface
};

// A layered window with a colour key: the pixels of another colour shape it.
void GdiSdl_KeyShape(HWND window, SDL_Surface* surface) {
  COLORREF key = 0;
  if (!user32::User32_LayeredColorKey(window, &key)) return;
  Uint8 keyR = key & 0xFF, keyG = (key >> 8) & 0xFF, keyB = (key >> 16) & 0xFF;
  const SDL_PixelFormat* f = surface->format;
  std::vector<RECT> rects;
  for (int y = 0; y < surface->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(surface->pitch) * y;
    int start = -1;
    for (int x = 0; x <= surface->w; ++x) {
      bool shows = false;
      if (x < surface->w) {
        Uint32 value = 0;
        std::memcpy(&value, row + x * f->BytesPerPixel, f->BytesPerPixel);
        Uint8 r, g, b;
        SDL_GetRGB(value, f, &r, &g, &b);
        shows = r != keyR || g != keyG || b != keyB;
      }
      if (shows && start < 0) start = x;
      if (!shows && start >= 0) {
        rects.push_back(RECT{start, y, x, y + 1});
        start = -1;
      }
    }
  }
  user32::User32_SetLayeredShape(window, std::move(rects));
}

bool GdiSdl_OnSdlThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

int GdiSdl_OpenWindow(HWND window, GdiImage* image, void** token) {
  *token = nullptr;
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(window));
  if (sdl == nullptr) return user32::IsWindow(window) ? 0 : -1;
  if (!GdiSdl_OnSdlThread()) return -1;
  if (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return 0;
  SDL_Surface* surface = nullptr;
  if (!user32::XGuard_Run([&] { surface = SDL_GetWindowSurface(sdl); })) return -1;
  if (surface == nullptr) return -1;
  const SDL_PixelFormat* f = surface->format;
  if (f->BytesPerPixel < 2 || (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)) return -1;
  int bar = user32::User32_BarHeight(window);
  if (bar > surface->h) bar = surface->h;
  *image = GdiImage{};
  image->Top = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(surface->pitch) * bar;
  image->Pitch = surface->pitch;
  image->Width = surface->w;
  image->Height = surface->h - bar;
  image->Format.Bits = f->BytesPerPixel * 8;
  image->Format.Masks[0] = f->Rmask;
  image->Format.Masks[1] = f->Gmask;
  image->Format.Masks[2] = f->Bmask;
  image->Format.Opaque = f->Amask;
  *token = new OpenSurface{sdl, surface, window, bar};
  return 1;
}

void GdiSdl_CloseWindow(void* token, const RECT& dirty) {
  auto* open = static_cast<OpenSurface*>(token);
  if (open == nullptr) return;
  bool drawn = dirty.left < dirty.right && dirty.top < dirty.bottom;
  if (drawn) {
    user32::User32_ClipControls(open->Handle, open->Surface);  // the window's controls stay on top
    GdiSdl_KeyShape(open->Handle, open->Surface);
  }
  if (SDL_MUSTLOCK(open->Surface)) SDL_UnlockSurface(open->Surface);
  if (drawn) {
    SDL_Rect rect{dirty.left, dirty.top + open->Top, dirty.right - dirty.left, dirty.bottom - dirty.top};
    SDL_Window* sdl = open->Window;
    user32::XGuard_Run([sdl, &rect] { SDL_UpdateWindowSurfaceRects(sdl, &rect, 1); });
  }
  delete open;
}

}  // namespace gdi32
