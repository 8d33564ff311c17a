// The main window on the second of two displays at a non-zero origin (the
// platform's display list replaced through its test hook, on SDL's dummy
// video driver): the window-mode window is centred on that monitor, the
// desktop full-screen window covers it and its client rectangle is the
// monitor's rectangle.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "user32/User32TestHooks.h"

namespace monitorplacementtest {

namespace {

WindowSystemStateRecord& W = WindowSystemState;

const RECT kSecond{1024, 100, 1024 + 800, 100 + 600};

class SecondMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvmonitor");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    EnsureWinApiTable();
    std::vector<RECT> displays{RECT{0, 0, 1024, 768}, kSecond};
    user32::User32_SetTestDisplays(&displays);
    Graphics_FreeMonitorList();
    ASSERT_EQ(GetMonitorCount(), 2);
    ASSERT_EQ(SelectDisplay(1), 0);
    W.ending = 0;
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    ChangeWindowMode(1);
    user32::User32_SetTestDisplays(nullptr);
    Graphics_FreeMonitorList();
    GraphicsSystem.displayIndexSet = 0;
    GraphicsSystem.displayIndex = 0;
    temp_.reset();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(SecondMonitor, TheWindowIsCentredOnIt) {
  ChangeWindowMode(1);
  ASSERT_EQ(LibraryStartup(), 0);
  RECT window{};
  ASSERT_TRUE(WinApi.GetWindowRect(GetAppWindow(), &window));
  int width = window.right - window.left, height = window.bottom - window.top;
  // Centred on the monitor by the window's size (creation shifts it by the
  // frame's margins; the style step centres it again): within a frame's
  // margin of the middle either way.
  int frameLeft = W.clientRectScreen.left - window.left, frameTop = W.clientRectScreen.top - window.top;
  EXPECT_NEAR(window.left, kSecond.left + (800 - width) / 2, frameLeft);
  EXPECT_NEAR(window.top, kSecond.top + (600 - height) / 2, frameTop);
  EXPECT_GE(window.left, kSecond.left);
  EXPECT_GE(window.top, kSecond.top);
  EXPECT_GE(W.clientRectScreen.left, kSecond.left);
  EXPECT_LE(W.clientRectScreen.bottom, kSecond.bottom);
}

TEST_F(SecondMonitor, TheDesktopFullScreenWindowCoversIt) {
  ChangeWindowMode(0);
  SelectFullScreenResolutionMode(0);
  ASSERT_EQ(LibraryStartup(), 0);
  RECT window{};
  ASSERT_TRUE(WinApi.GetWindowRect(GetAppWindow(), &window));
  EXPECT_EQ(window.left, kSecond.left);
  EXPECT_EQ(window.top, kSecond.top);
  EXPECT_EQ(window.right, kSecond.right);
  EXPECT_EQ(window.bottom, kSecond.bottom);
  EXPECT_EQ(W.clientRectScreen.left, kSecond.left);
  EXPECT_EQ(W.clientRectScreen.top, kSecond.top);
  EXPECT_EQ(W.clientRectScreen.right, kSecond.right);
  EXPECT_EQ(W.clientRectScreen.bottom, kSecond.bottom);
}

}  // namespace

}  // namespace monitorplacementtest
