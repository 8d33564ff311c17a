// The fixture of the shell's display tests: a real X display (Xvfb in
// scripts/test) reached through KvXInput.h, window mode, and pumping for a
// number of passes or until a condition holds. Include KvXInput.h first.
#pragma once

#include <SDL.h>

#include <functional>

#include "SystemTestSupport.h"

namespace systemtest {

class DisplayTest : public SystemTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    SystemTest::SetUp();
    ASSERT_TRUE(xin::Open());
    ChangeWindowMode(1);
    WindowSystemState.ending = 0;  // an earlier test's shut-down in this process left it set
  }
  void TearDown() override {
    SystemTest::TearDown();
    xin::Close();
  }

  // Pumps until `done` holds, for at most two seconds.
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      PumpMessages();
      if (done()) return true;
      SDL_Delay(1);
    }
    return false;
  }
  static void PumpFor(int passes) {
    for (int i = 0; i < passes; ++i) {
      PumpMessages();
      SDL_Delay(1);
    }
  }
};

}  // namespace systemtest
