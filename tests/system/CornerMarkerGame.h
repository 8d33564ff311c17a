// The game of the display tests that check where a window shows: a 320 x 240
// screen on a grey background with a coloured square marker in each corner,
// drawn and presented every frame on the back end chosen, so that a
// screenshot tells where the picture lies and the mouse over a marker tells
// where the library maps the pointer from. Include KvXInput.h first.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvWindow.h"
#include "KvWindowState.h"
#include "user32/User32.h"

namespace systemtest::markergame {

constexpr int kScreenWidth = 320, kScreenHeight = 240;
constexpr int kMarker = 24;  // the corner markers' side, in screen pixels
constexpr uint32_t kBackground = 0x606060u;
// Top-left, top-right, bottom-left, bottom-right (0x00RRGGBB).
constexpr uint32_t kMarkerColour[4] = {0xE02020u, 0x20C040u, 0x2040E0u, 0xE0C020u};

inline int MarkerCentreX(int i) { return i % 2 == 0 ? kMarker / 2 : kScreenWidth - kMarker / 2; }
inline int MarkerCentreY(int i) { return i / 2 == 0 ? kMarker / 2 : kScreenHeight - kMarker / 2; }

inline uint32_t ScreenColour(uint32_t c) {
  return MakeScreenColor(static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF));
}

// The game's frame: the pump, the picture, the present.
inline void Frame() {
  PumpMessages();
  DrawFilledRectangle(0, 0, kScreenWidth, kScreenHeight, ScreenColour(kBackground));
  for (int i = 0; i < 4; ++i) {
    const int x = MarkerCentreX(i) - kMarker / 2, y = MarkerCentreY(i) - kMarker / 2;
    DrawFilledRectangle(x, y, x + kMarker, y + kMarker, ScreenColour(kMarkerColour[i]));
  }
  Graphics_PresentFrame();
  SDL_Delay(1);
}

// Runs frames until `done` holds, for at most `milliseconds`.
inline bool FramesUntil(const std::function<bool()>& done, uint64_t milliseconds) {
  const uint64_t deadline = SDL_GetTicks64() + milliseconds;
  while (SDL_GetTicks64() < deadline) {
    Frame();
    if (done()) return true;
  }
  return false;
}

// The X window of the game's window.
inline unsigned long XWindow() {
  return xin::XWindowOf(static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow())));
}

// The library's records of the client area, for a failure's message.
inline std::string Records() {
  const RECT& c = WindowSystemState.clientRectScreen;
  int width = 0, height = 0;
  GetWindowClientSize(&width, &height);
  return "the library records (" + std::to_string(c.left) + ", " + std::to_string(c.top) + ") " +
         std::to_string(c.right - c.left) + " x " + std::to_string(c.bottom - c.top) + ", client size " +
         std::to_string(width) + " x " + std::to_string(height);
}

// A back end, chosen before start-up (KV_BACKEND_...), printed by name.
struct BackEnd {
  const char* name;
  int kind;
};
inline void PrintTo(const BackEnd& b, std::ostream* out) { *out << b.name; }

}  // namespace systemtest::markergame
