// Korvan platform layer: gdi32's only contact with SDL2. A window's client
// area is its SDL window surface (plain X11 memory: user32 turns SDL's
// framebuffer acceleration off), written in place and pushed to the screen
// with SDL_UpdateWindowSurfaceRects at the end of each GDI call, as GDI
// draws at once. SDL is reached on the SDL (main) thread only.
#include "gdi32/Gdi32State.h"
#include "user32/User32.h"

#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gdi32 {

namespace {

struct OpenSurface {
  SDL_Window* Window;
  SDL_Surface* Surface;
};

bool GdiSdl_OnSdlThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

}  // namespace

int GdiSdl_OpenWindow(HWND window, GdiImage* image, void** token) {
  *token = nullptr;
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(window));
  if (sdl == nullptr) return user32::IsWindow(window) ? 0 : -1;
  if (!GdiSdl_OnSdlThread()) return -1;
  if (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return 0;
  SDL_Surface* surface = SDL_GetWindowSurface(sdl);
  if (surface == nullptr) return -1;
  const SDL_PixelFormat* f = surface->format;
  if (f->BytesPerPixel < 2 || (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)) return -1;
  *image = GdiImage{};
  image->Top = static_cast<uint8_t*>(surface->pixels);
  image->Pitch = surface->pitch;
  image->Width = surface->w;
  image->Height = surface->h;
  image->Format.Bits = f->BytesPerPixel * 8;
  image->Format.Masks[0] = f->Rmask;
  image->Format.Masks[1] = f->Gmask;
  image->Format.Masks[2] = f->Bmask;
  image->Format.Opaque = f->Amask;
  *token = new OpenSurface{sdl, surface};
  return 1;
}

void GdiSdl_CloseWindow(void* token, const RECT& dirty) {
  auto* open = static_cast<OpenSurface*>(token);
  if (open == nullptr) return;
  if (SDL_MUSTLOCK(open->Surface)) SDL_UnlockSurface(open->Surface);
  if (dirty.left < dirty.right && dirty.top < dirty.bottom) {
    SDL_Rect rect{dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top};
    SDL_UpdateWindowSurfaceRects(open->Window, &rect, 1);
  }
  delete open;
}

}  // namespace gdi32
