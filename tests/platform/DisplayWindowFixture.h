// A test on a real X display (Xvfb in scripts/test) with a window class of
// its own: skipped without a display; afterwards the window in `window_` is
// destroyed and the class removed.
#pragma once

#include "user32/User32.h"

#include <gtest/gtest.h>

#include <cstdlib>

class DisplayWindowTest : public ::testing::Test {
 protected:
  explicit DisplayWindowTest(const char16_t* className) : className_(className) {}
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = className_;
    ASSERT_NE(user32::RegisterClassExW(&info), 0);
  }
  void TearDown() override {
    if (window_ != nullptr) user32::DestroyWindow(window_);
    user32::UnregisterClassW(className_, nullptr);
  }

  HWND window_ = nullptr;
  const char16_t* className_;
};
