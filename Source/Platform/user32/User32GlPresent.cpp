// Korvan platform layer: the windows a GL swap chain presents to.
#include <mutex>
#include <set>

#include "user32/User32.h"

namespace user32 {

namespace {
std::mutex g_lock;
std::set<HWND>& Presented() {
  static auto* windows = new std::set<HWND>();  // lives as long as the process
  return *windows;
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

}  // namespace user32
