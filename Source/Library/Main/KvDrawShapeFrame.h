// Korvan: the shape frame that every 2D shape call runs: the empty-area test,
// the choice of path (device or software renderer), the wait while the window
// is inactive, the call's own checks, the 2D state, and the draw bracketed by
// the mask steps and the subtract emulation when they apply. Internal to the
// drawing front end.
#pragma once

#include <algorithm>
#include <cstdint>

#include "KvDrawImageFrame.h"
#include "KvGraphics.h"

namespace kvdraw {

// A bracket rectangle from wide values, saturated to the int range (the
// clamp to the draw area follows in the frame).
inline RECT WideRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  auto sat = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return RECT{sat(left), sat(top), sat(right), sat(bottom)};
}

// Steps 1 to 3: false when the draw area is empty (nothing waited for);
// otherwise the path is settled in *hardware and the wait is done.
inline bool ShapeFrameBegin(bool* hardware) {
  if (GraphicsSystem.emptyDrawArea) return false;
  *hardware = Graphics_IsHardwareMode();
  WaitIfInactive();
  return true;
}

// Steps 5 to 12: the device operation hw() or, on the software path, sw()
// when the software renderer has a target (its result is 0 either way unless
// sw() reports a refusal); bracket is the drawn rectangle before clamping.
template <class Hw, class Sw>
inline int ShapeFrameDraw(bool hardware, const RECT& bracket, Hw&& hw, Sw&& sw) {
  if (hardware && GraphicsSystem.state2DSet == 0) Graphics_Enter2DState();
  FrameDraw d{nullptr, nullptr, hardware};
  return BracketedDraw(
      d, [&](const FrameDraw&) { return hardware ? hw() : (SoftReady() ? sw() : 0); },
      [&](const FrameDraw&) { return bracket; });
}

// The whole frame for calls without checks of their own.
template <class Hw, class Sw>
inline int RunShapeFrame(const RECT& bracket, Hw&& hw, Sw&& sw) {
  bool hardware;
  if (!ShapeFrameBegin(&hardware)) return 0;
  return ShapeFrameDraw(hardware, bracket, hw, sw);
}

}  // namespace kvdraw
