// Korvan platform layer: the windows a GL swap chain presents to.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "user32/User32.h"

namespace user32 {

namespace {
std::mutex g_lock;
std::set<HWND>& Presented() {
  static auto* windows = new std::set<HWND>();  // lives as long as the process
  return *windows;
}
std::map<HWND, std::pair<User32GlImageDrawn, void*>>& Images() {
  static auto* images = new std::map<HWND, std::pair<User32GlImageDrawn, void*>>();
  return *images;
}
}  // namespace

void User32_SetGlPresented(HWND window, bool presented) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (presented) {
    Presented().insert(window);
  } else {
    Presented().erase(window);
  }
}

bool User32_IsGlPresented(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Presented().count(window) != 0;
}

void User32_SetGlWindowImage(HWND window, User32GlImageDrawn drawn, void* data) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (drawn != nullptr) {
    Images()[window] = {drawn, data};
  } else {
    Images().erase(window);
  }
}

void User32_GlWindowDrawn(HWND window, int screenX, int screenY, int width, int height, const uint32_t* rows,
                          int pitch) {
  std::pair<User32GlImageDrawn, void*> image{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto found = Images().find(window);
    if (found == Images().end()) return;
    image = found->second;
  }
  POINT origin{0, 0};
  if (!ClientToScreen(window, &origin)) return;
  // The image is called without the lock: it may ask user32 again.
  image.first(image.second, screenX - origin.x, screenY - origin.y, width, height, rows, pitch);
}

}  // namespace user32
