// Korvan platform layer: child controls that draw themselves (comctl32's
// toolbar). A control has no SDL window of its own: it hands user32 its
// pixels, and user32 shows them in its top-level parent's surface at its
// place, shows them again whenever the parent's surface is exposed or
// resized, and puts them back over whatever a GDI draw on the parent wrote
// there (the parent's DCs clip the control out). Mouse input over a control
// goes to the control, in its own client coordinates.
#include "user32/User32State.h"
#include "user32/User32XGuard.h"

#include <SDL.h>

namespace user32 {

namespace {

// The control's rectangle in its parent's SDL surface (the menu bar's rows
// come first); false when it is no shown control of a top-level window.
bool Control_PlaceLocked(const Window* control, const Window** parentOut, RECT* inSurface) {
  if (control->Parent == nullptr || (control->Style & WS_VISIBLE) == 0 || control->Destroying ||
      control->Painted.empty()) {
    return false;
  }
  const Window* parent = User32_WindowLocked(control->Parent);
  if (parent == nullptr || parent->Parent != nullptr) return false;
  int bar = User32_BarHeightLocked(parent);
  *inSurface = RECT{control->Rect.left, control->Rect.top + bar, control->Rect.left + control->PaintedWidth,
                    control->Rect.top + bar + control->PaintedHeight};
  if (parentOut != nullptr) *parentOut = parent;
  return true;
}

// Writes the images of a window's controls into its (locked) surface; the
// rectangles written, in surface coordinates, go to `written`.
void Control_WriteLocked(const Window* parent, SDL_Surface* surface, std::vector<SDL_Rect>* written) {
  User32State& s = User32_State();
  for (auto& entry : s.Windows) {
    const Window* c = entry.second;
    RECT at{};
    if (c->Parent != parent->Handle || !Control_PlaceLocked(c, nullptr, &at)) continue;
    int left = at.left < 0 ? 0 : at.left, top = at.top < 0 ? 0 : at.top;
    int right = at.right > surface->w ? surface->w : at.right;
    int bottom = at.bottom > surface->h ? surface->h : at.bottom;
    if (left >= right || top >= bottom) continue;
    const uint32_t* from = c->Painted.data() + static_cast<size_t>(top - at.top) * c->PaintedWidth + (left - at.left);
    uint8_t* to = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(surface->pitch) * top +
                  static_cast<ptrdiff_t>(left) * surface->format->BytesPerPixel;
    SDL_ConvertPixels(right - left, bottom - top, SDL_PIXELFORMAT_RGB888, from, c->PaintedWidth * 4,
                      surface->format->format, to, surface->pitch);
    if (written != nullptr) written->push_back(SDL_Rect{left, top, right - left, bottom - top});
  }
}

}  // namespace

void User32_SetControlImage(HWND control, std::vector<uint32_t> pixels, int width, int height) {
  User32State& s = User32_State();
  HWND parent = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(control);
    if (w == nullptr) return;
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) {
      w->Painted.clear();
      w->PaintedWidth = w->PaintedHeight = 0;
    } else {
      w->Painted = std::move(pixels);
      w->PaintedWidth = width;
      w->PaintedHeight = height;
    }
    parent = w->Parent;
  }
  if (parent != nullptr) Controls_Present(parent);
}

void Controls_Present(HWND window) {
  // A GL swap chain owns the window's pixels and draws the controls itself.
  if (!Sdl_OnSdlThread() || User32_IsGlPresented(window)) return;
  User32State& s = User32_State();
  SDL_Window* sdl;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w == nullptr || w->Sdl == nullptr || w->Minimized) return;
    sdl = static_cast<SDL_Window*>(w->Sdl);
  }
  if (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return;
  SDL_Surface* surface = nullptr;
  if (!XGuard_Run([&] { surface = SDL_GetWindowSurface(sdl); })) return;
  if (surface == nullptr || surface->format->BytesPerPixel < 2) return;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  std::vector<SDL_Rect> written;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    Window* w = User32_WindowLocked(window);
    if (w != nullptr) Control_WriteLocked(w, surface, &written);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (!written.empty()) {
    const SDL_Rect* rects = written.data();
    const int count = static_cast<int>(written.size());
    XGuard_Run([sdl, rects, count] { SDL_UpdateWindowSurfaceRects(sdl, rects, count); });
  }
}

void User32_ClipControls(HWND window, void* surface) {
  if (surface == nullptr) return;
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto found = s.Windows.find(reinterpret_cast<uint64_t>(window));
  if (found == s.Windows.end() || found->second->Parent != nullptr) return;
  Control_WriteLocked(found->second, static_cast<SDL_Surface*>(surface), nullptr);
}

BOOL User32_ControlImages(HWND window, std::vector<User32ControlImage>* images) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  if (w == nullptr) return FALSE;
  images->clear();
  for (auto& entry : s.Windows) {
    const Window* c = entry.second;
    RECT at{};
    if (c->Parent != window || !Control_PlaceLocked(c, nullptr, &at)) continue;
    images->push_back(User32ControlImage{c->Handle, at, c->Painted});
  }
  return TRUE;
}

HWND User32_ControlAtLocked(const Window* parent, int x, int y, POINT* local) {
  if (parent->Parent != nullptr) return nullptr;
  User32State& s = User32_State();
  const Window* best = nullptr;
  for (auto& entry : s.Windows) {
    const Window* c = entry.second;
    if (c->Parent != parent->Handle || (c->Style & WS_VISIBLE) == 0 || c->Destroying) continue;
    if (x < c->Rect.left || x >= c->Rect.right || y < c->Rect.top || y >= c->Rect.bottom) continue;
    if (best == nullptr || c->Order > best->Order) best = c;  // the newest lies on top
  }
  if (best == nullptr) return nullptr;
  RECT client = User32_ClientRectLocked(best);  // in the parent's client coordinates
  local->x = x - client.left;
  local->y = y - client.top;
  return best->Handle;
}

}  // namespace user32
