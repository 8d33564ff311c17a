// Korvan: the end of a frame and the clearing of the draw target: presenting
// with its frame timing and draw-call count, and the clear to the background
// colour. Leans on the platform present of the Windows layer.
#include "KvBaseImage.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvWinAPI.h"

int64_t Graphics_ClockTicks() {
  EnsureWinApiTable();
  LARGE_INTEGER count{};
  if (WinApi.QueryPerformanceCounter == nullptr || !WinApi.QueryPerformanceCounter(&count)) return 0;
  return count.QuadPart;
}

int64_t Graphics_ClockFrequency() {
  EnsureWinApiTable();
  LARGE_INTEGER frequency{};
  if (WinApi.QueryPerformanceFrequency == nullptr || !WinApi.QueryPerformanceFrequency(&frequency)) return 0;
  return frequency.QuadPart;
}

int Graphics_PresentFrame() {
  GraphicsSystemState& g = GraphicsSystem;
  g.presenting = 1;
  int result = -1;
  if (Graphics_ShellIsRunning() && !Graphics_ShellIsQuitRequested()) {
    result = Graphics_PlatformPresent();
    g.previousPresentTime = g.lastPresentTime;
    g.drawCallsLastFrame = g.drawCallCounter;
    g.drawCallCounter = 0;
    g.lastPresentTime = Graphics_ClockTicks();
  }
  g.presenting = 0;
  return result;
}

int PresentScreen() { return Graphics_PresentFrame(); }

float GetFrameRate() {
  int64_t span = GraphicsSystem.lastPresentTime - GraphicsSystem.previousPresentTime;
  if (span <= 0) return 0.0f;
  return (float)((double)Graphics_ClockFrequency() / (double)span);
}

int GetDrawCallCount() { return GraphicsSystem.drawCallsLastFrame; }

int ClearRenderTarget(const RECT* rect) {
  GraphicsSystemState& g = GraphicsSystem;
  if (rect != nullptr && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  if (Graphics_IsHardwareMode()) {
    Backend_ClearDrawScreen(rect);
    return 0;
  }
  // Graph targets join with the graph records; until then the screen.
  MEMIMG* target = &g.softwareScreen;
  if (!MemImg_IsValid(target)) return 0;
  uint32_t value = PackColorForFormat(target->store->format, g.backgroundRed, g.backgroundGreen, g.backgroundBlue,
                                      g.backgroundAlpha);
  MemImg_FillRaw(target, rect, value);
  return 0;
}

int ClearScreen() { return ClearRenderTarget(nullptr); }
