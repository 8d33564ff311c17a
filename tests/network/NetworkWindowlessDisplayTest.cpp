// A window-less game server on a desktop: with an X display there it keeps
// to that display (as it did before it could run without one) and serves,
// waits and reads as it does without one, without a word on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "WindowlessServerRun.h"

namespace {

TEST(WindowlessServerOnADesktop, KeepsToTheDisplay) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
  const nettest::ServerRun run =
      nettest::RunWindowlessServer("nosound", {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"}, {{"SDL_AUDIODRIVER", "dummy"}});
  EXPECT_EQ(run.Stdout, "started\nvideo: x11\nlistening\nplain peer served\ndialled peer served\nclock\nfile\nended\n");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
}

}  // namespace
