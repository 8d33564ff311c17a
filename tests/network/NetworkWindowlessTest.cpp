// A window-less game server on a machine without a desktop: the server
// program runs as a user's does there, with no X display (DISPLAY unset, or
// naming a server that does not exist) and no video driver named. It asked
// for no window, so it needs no display: it starts without a word, takes
// SDL's driver without a screen, serves a plain socket peer and a connection
// it dials itself, waits and reads a file, with sound and without. A program
// that wants its window still refuses to start there, and says so in one
// line that begins with its own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "WindowlessServerRun.h"

namespace {

struct NoDesktop {
  const char* what;
  const char* display;  // null: DISPLAY unset
};
const NoDesktop kNoDesktops[] = {{"DISPLAY unset", nullptr}, {"DISPLAY naming no server", ":987"}};

nettest::ServerRun RunWithoutDesktop(const NoDesktop& desktop, const std::string& mode) {
  std::vector<std::string> unset = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"};
  std::vector<std::pair<std::string, std::string>> set = {{"SDL_AUDIODRIVER", "dummy"}};
  if (desktop.display == nullptr) {
    unset.push_back("DISPLAY");
  } else {
    set.emplace_back("DISPLAY", desktop.display);
  }
  return nettest::RunWindowlessServer(mode, unset, set);
}

TEST(WindowlessServer, ServesWithoutADisplay) {
  for (const NoDesktop& desktop : kNoDesktops) {
    for (const char* mode : {"nosound", "sound"}) {
      SCOPED_TRACE(std::string(desktop.what) + ", " + mode);
      const nettest::ServerRun run = RunWithoutDesktop(desktop, mode);
      EXPECT_EQ(run.Stdout,
                "started\nvideo: offscreen\nlistening\nplain peer served\ndialled peer served\nclock\nfile\nended\n");
      EXPECT_EQ(run.ExitCode, 0);
      EXPECT_EQ(run.Stderr, "") << "a program without a window is not told about displays";
    }
  }
}

TEST(WindowlessServer, AWindowedStartWithoutADisplayIsRefusedInOneLine) {
  const std::string expectedStart = nettest::WindowlessServerName() + ": no display: ";
  for (const NoDesktop& desktop : kNoDesktops) {
    SCOPED_TRACE(desktop.what);
    const nettest::ServerRun run = RunWithoutDesktop(desktop, "windowed");
    EXPECT_EQ(run.Stdout, "refused\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(std::count(run.Stderr.begin(), run.Stderr.end(), '\n'), 1) << run.Stderr;
    EXPECT_EQ(run.Stderr.compare(0, expectedStart.size(), expectedStart), 0) << run.Stderr;
    EXPECT_NE(run.Stderr.find("DISPLAY must name a running X server"), std::string::npos) << run.Stderr;
  }
}

}  // namespace
