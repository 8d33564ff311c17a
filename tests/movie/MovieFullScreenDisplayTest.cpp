// The whole-screen movie player in a real window (Xvfb in scripts/test) on
// the software renderer, with SDL's disk audio driver: a grey-ramp Theora
// movie with a sine track plays magnified in the window's centre while a
// helper thread moves the platform's clock to two moments and reads the
// window back through ImageMagick's `import`; each moment shows its frame's
// studio-range grey, the player returns once the movie has ended, and the
// audio file holds the track.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvMovie.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "MovieTestSupport.h"
#include "kernel32/Kernel32Clock.h"
#include "../graphics/GraphicsTestSupport.h"

namespace {

using kvmovietest::MakeRampMovie;
using kvmovietest::MovieFolder;
using kvmovietest::RampLuma;
using kvmovietest::StudioGrey;

// The red, green and blue of one pixel of the X screen; -1 when `import` fails.
int MovieScreenGrey(int x, int y, int* green, int* blue) {
  const std::string command = "import -silent -window root -crop 1x1+" + std::to_string(x) + "+" +
                              std::to_string(y) + " -depth 8 rgb:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  unsigned char rgb[3];
  const size_t got = std::fread(rgb, 1, 3, pipe);
  pclose(pipe);
  if (got != 3) return -1;
  *green = rgb[1];
  *blue = rgb[2];
  return rgb[0];
}

class MovieFullScreenDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    temp_.emplace("kvmoviefull");
    UsePrivateWindowDirectory();
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver != nullptr) driver_ = driver;
    audioFile_ = temp_->Path() + "/audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", audioFile_.c_str(), 1);
    ChangeWindowMode(1);
    SetVSyncWait(0);
    SetHardwareAcceleration(0);  // the image path: studio-range XRGB frames
    SetScreenMode(640, 480, 32, 0);  // full colour: no 16-bit rounding of the greys
  }
  void TearDown() override {
    kernel32::Kernel32_SetFakeClockNs(-1);
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    GraphicsSystem = GraphicsSystemState{};  // the screen mode set here
    unsetenv("SDL_DISKAUDIOFILE");
    if (driver_.empty()) {
      unsetenv("SDL_AUDIODRIVER");
    } else {
      setenv("SDL_AUDIODRIVER", driver_.c_str(), 1);
    }
    temp_.reset();
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  std::string audioFile_;
  std::string driver_;
};

TEST_F(MovieFullScreenDisplay, FramesShowAtTheirMomentsAndTheTrackLandsInTheAudioFile) {
  MovieFolder folder;
  ASSERT_TRUE(MakeRampMovie(folder, "ramp.ogv", 20, 64, 48, 1.5));
  ASSERT_EQ(LibraryStartup(), 0);
  POINT origin{0, 0};
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  // 640 x 480 screen, the 64 x 48 movie magnified twice: (256, 192) to (384, 288).
  const int x = origin.x + 320, y = origin.y + 240;

  const int64_t start = 5000000000000;
  kernel32::Kernel32_SetFakeClockNs(start);
  struct Moment {
    int64_t ms;
    int frame;
  };
  const Moment moments[] = {{350, 3}, {1250, 12}};
  int seen[2] = {-1, -1};
  std::atomic<bool> done{false};
  // The window shows a grey screen first; the player's first pass draws frame 0 (black).
  SetClearColor(0x40, 0x40, 0x40, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  std::thread watcher([&] {
    // The movie's clock starts with the play: the clock moves on only once frame 0 shows.
    bool started = false;
    for (int tries = 0; tries < 60 && !done && !started; ++tries) {
      int g = 0, b = 0;
      const int r = MovieScreenGrey(x, y, &g, &b);
      started = r >= 0 && r <= 3 && g <= 3 && b <= 3;
    }
    for (int i = 0; i < 2 && started; ++i) {
      kernel32::Kernel32_SetFakeClockNs(start + moments[i].ms * 1000000);
      const int expected = StudioGrey(RampLuma(moments[i].frame));
      // The window shows the frame once the player's next pass drew it.
      for (int tries = 0; tries < 60 && !done; ++tries) {
        int g = 0, b = 0;
        const int r = MovieScreenGrey(x, y, &g, &b);
        if (r >= 0 && std::abs(r - expected) <= 3 && std::abs(g - expected) <= 3 && std::abs(b - expected) <= 3) {
          seen[i] = r;
          break;
        }
      }
    }
    kernel32::Kernel32_SetFakeClockNs(start + 10000000000);  // past the end
  });
  const std::string path = folder.Path() + "/ramp.ogv";
  const int result = PlayMovieFullScreen(path.c_str(), 2, 1);
  done = true;
  watcher.join();
  EXPECT_EQ(result, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(seen[i], 0) << "frame " << moments[i].frame << " was not seen";
  }
  kernel32::Kernel32_SetFakeClockNs(-1);
  LibraryShutdown();  // the disk driver's file is complete

  FILE* file = std::fopen(audioFile_.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  float peak = 0.0f;
  float block[4096];
  size_t got;
  while ((got = std::fread(block, sizeof(float), 4096, file)) > 0)
    for (size_t i = 0; i < got; ++i) peak = std::max(peak, std::fabs(block[i]));
  std::fclose(file);
  EXPECT_GT(peak, 0.05f) << "the audio file is silent";
}

}  // namespace
