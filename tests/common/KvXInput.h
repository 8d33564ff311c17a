// Test helper: X input through XTest and X queries (XFixes cursor image,
// the pointer, a window's shape), for display tests. Include it before any
// other header: Xlib's macros that clash with the test framework's names are
// undefined at its end.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

// X input and queries, kept apart from the test framework (Xlib's macros
// clash with its names).
namespace xin {

inline Display* g_display = nullptr;

inline bool Open() {
  g_display = XOpenDisplay(nullptr);
  return g_display != nullptr;
}
inline void Close() {
  if (g_display != nullptr) XCloseDisplay(g_display);
  g_display = nullptr;
}
inline void MoveTo(int x, int y) {
  XTestFakeMotionEvent(g_display, -1, x, y, 0);
  XFlush(g_display);
}
inline void Button() {
  XTestFakeButtonEvent(g_display, 1, True, 0);
  XTestFakeButtonEvent(g_display, 1, False, 0);
  XFlush(g_display);
}
// One button (X's numbering: 1 left, 2 middle, 3 right, 8 and 9 the side
// buttons) pressed or let go where the pointer is.
inline void ButtonOf(unsigned button, bool down) {
  XTestFakeButtonEvent(g_display, button, down ? True : False, 0);
  XFlush(g_display);
}
// The buttons and modifiers X holds down now (XQueryPointer's mask).
inline unsigned PointerMask() {
  Window root, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(g_display, DefaultRootWindow(g_display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return mask;
}
// A key, with a modifier key held around it when one is named.
inline void Key(const char* name, const char* modifier) {
  KeyCode mod = modifier == nullptr ? 0 : XKeysymToKeycode(g_display, XStringToKeysym(modifier));
  KeyCode code = XKeysymToKeycode(g_display, XStringToKeysym(name));
  if (mod != 0) XTestFakeKeyEvent(g_display, mod, True, 0);
  XTestFakeKeyEvent(g_display, code, True, 0);
  XTestFakeKeyEvent(g_display, code, False, 0);
  if (mod != 0) XTestFakeKeyEvent(g_display, mod, False, 0);
  XFlush(g_display);
}
// Returns once the X server has handled every request sent so far: the
// events XTest made are then on their way to the clients that get them.
inline void Sync() { XSync(g_display, False); }
// The key that gives the named key symbol on the layout in use (at any
// level), held or let go; false when no key gives it. The keymap is the one
// the server had when the connection opened.
inline bool KeyOfSymbol(const char* name, bool down) {
  KeySym symbol = XStringToKeysym(name);
  KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(g_display, symbol);
  if (code == 0) return false;
  XTestFakeKeyEvent(g_display, code, down ? True : False, 0);
  XFlush(g_display);
  return true;
}
// True when the cursor's image shows a pixel.
inline bool CursorVisible() {
  XFixesCursorImage* image = XFixesGetCursorImage(g_display);
  if (image == nullptr) return false;
  bool visible = false;
  for (int i = 0; i < image->width * image->height && !visible; ++i) visible = (image->pixels[i] >> 24) != 0;
  XFree(image);
  return visible;
}
inline void Pointer(int* x, int* y) {
  Window root, child;
  int winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(g_display, DefaultRootWindow(g_display), &root, &child, x, y, &winX, &winY, &mask);
}

// Moves the pointer as another client's warp does (xdotool mousemove): no
// device motion, only the pointer's new place.
inline void WarpTo(int x, int y) {
  XWarpPointer(g_display, 0, DefaultRootWindow(g_display), 0, 0, 0, 0, x, y);
  XSync(g_display, 0);
}
// Where a window's top-left pixel lies on the screen.
inline void WindowOrigin(unsigned long window, int* x, int* y) {
  Window child = 0;
  XTranslateCoordinates(g_display, window, DefaultRootWindow(g_display), 0, 0, x, y, &child);
}

// The X window behind an SDL window (0 when it has none).
inline unsigned long XWindowOf(SDL_Window* sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl == nullptr || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}
// The bounding shape of an X window as rectangles {x, y, width, height}.
inline std::vector<std::array<int, 4>> ShapeRectangles(unsigned long window) {
  std::vector<std::array<int, 4>> out;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(g_display, window, ShapeBounding, &count, &ordering);
  for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return out;
}
// The top-level window under the pointer (0: the root window itself).
inline unsigned long WindowUnderPointer() {
  Window root, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  XQueryPointer(g_display, DefaultRootWindow(g_display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return child;
}

}  // namespace xin

#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Always
#undef Success

