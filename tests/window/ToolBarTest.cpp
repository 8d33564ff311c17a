// The toolbar on SDL's dummy video driver: set-up from a strip made by
// ImageMagick, the style kind and the window's growth, buttons and their
// states as the control holds them, the 64-item limit, the latched click,
// removal, refusals, and the pointer conversion below a toolbar (the way back
// through the real pointer is the display test's).
#include <commctrl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "KvGraphics.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowToolBar.h"

namespace toolbartest {

namespace {

WindowSystemStateRecord& W = WindowSystemState;

std::string ReadLog() {
  std::ifstream in("Log.txt", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class ToolBar : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvtoolbar");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
    W.ending = 0;
    // The log keeps the folder of its first start: this test's log goes to
    // this test's folder.
    LogSetFolder("");
    // 16 images of 16 x 16 side by side, each of its own colour.
    strip_ = temp_->Path() + "/strip.png";
    std::string command = "convert -size 16x16";
    for (int i = 0; i < 16; ++i) command += " xc:'rgb(" + std::to_string(i * 16) + ",128," + std::to_string(255 - i * 16) + ")'";
    command += " +append " + strip_;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetWindowStyleKind(0);
    temp_.reset();
  }
  static int WindowHeight() {
    RECT r{};
    WinApi.GetWindowRect(GetAppWindow(), &r);
    return r.bottom - r.top;
  }
  static LRESULT ControlState(int id) {
    return WinApi.SendMessageW(W.toolBarWindow, TB_GETSTATE, static_cast<WPARAM>(id + 1280), 0);
  }
  std::optional<kvtest::ScopedTempDir> temp_;
  std::string strip_;
};

TEST_F(ToolBar, NeedsTheWindow) {
  EXPECT_EQ(CreateToolBar(nullptr, 16, -1), 0) << "nothing to remove";
  EXPECT_EQ(CreateToolBar(strip_.c_str(), 16, -1), -1);
  EXPECT_EQ(W.toolBarInUse, 0);
  EXPECT_EQ(AppendToolBarButton(0, 0, 0, 1), -1);
  EXPECT_EQ(AppendToolBarSeparator(), -1);
  EXPECT_EQ(ReadToolBarButtonState(1), -1);
  EXPECT_EQ(ChangeToolBarButtonState(1, 0), -1);
  EXPECT_EQ(RemoveAllToolBarButtons(), -1);
  EXPECT_EQ(MeasureToolBar(), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  LibraryShutdown();
  EXPECT_NE(ReadLog().find("ツールバーウインドウの作成に失敗しました"), std::string::npos)
      << "the set-up before start-up was logged (the log file keeps it)";
}

TEST_F(ToolBar, SetUpSwitchesTheStyleAndGrowsTheWindow) {
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(W.styleMode, 0);
  int before = WindowHeight();
  ASSERT_EQ(CreateToolBar(strip_.c_str(), 16, -1), 0);
  EXPECT_EQ(W.toolBarInUse, 1);
  EXPECT_EQ(W.styleMode, 6) << "kind 0 keeps no toolbar";
  // 16 x 16 images: buttons 16 + 7 high, the bar 6 more.
  EXPECT_EQ(MeasureToolBar(), 16 + 7 + 6);
  EXPECT_EQ(WindowHeight(), before + MeasureToolBar());
  RECT client{}, bar{};
  WinApi.GetClientRect(GetAppWindow(), &client);
  WinApi.GetClientRect(W.toolBarWindow, &bar);
  EXPECT_EQ(client.bottom, 480 + MeasureToolBar()) << "the drawing keeps its 480 rows below the toolbar";
  EXPECT_EQ(bar.right, client.right) << "as wide as the client area";
  RECT draw{};
  GetDrawAreaScreenRect(&draw);
  EXPECT_EQ(draw.top, W.clientRectScreen.top + MeasureToolBar());

  // Replacing keeps the control and drops the buttons; a count below 1 and a
  // missing file leave the toolbar as it was.
  ASSERT_EQ(AppendToolBarButton(0, 0, 0, 1), 0);
  HWND control = W.toolBarWindow;
  EXPECT_EQ(CreateToolBar(strip_.c_str(), 0, -1), -1);
  EXPECT_EQ(CreateToolBar("missing.png", 16, -1), -1);
  EXPECT_NE(ReadLog().find("ツールバーのボタン用のビットマップファイルの読み込みに失敗しました"), std::string::npos);
  EXPECT_EQ(W.toolBarButtonCount, 1) << "a failed set-up changes nothing";
  ASSERT_EQ(CreateToolBar(strip_.c_str(), 8, -1), 0);
  EXPECT_EQ(W.toolBarWindow, control);
  EXPECT_EQ(W.toolBarButtonCount, 0);
  EXPECT_EQ(WinApi.SendMessageW(control, TB_BUTTONCOUNT, 0, 0), 0);

  // Removal: the window loses the toolbar's rows again.
  ASSERT_EQ(CreateToolBar(nullptr, 0, -1), 0);
  EXPECT_EQ(W.toolBarInUse, 0);
  EXPECT_FALSE(WinApi.IsWindow(control));
  EXPECT_EQ(MeasureToolBar(), 0);
  EXPECT_EQ(WindowHeight(), before);
}

TEST_F(ToolBar, AKindThatKeepsAToolbarStays) {
  ASSERT_EQ(SetWindowStyleKind(8), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(CreateToolBar(strip_.c_str(), 16, -1), 0);
  EXPECT_EQ(W.styleMode, 8);
}

TEST_F(ToolBar, NothingInExclusiveFullScreen) {
  ASSERT_EQ(LibraryStartup(), 0);
  int savedMode = GraphicsSystem.actualFullScreenMode;
  W.windowMode = 0;
  GraphicsSystem.actualFullScreenMode = 1;
  EXPECT_EQ(CreateToolBar(strip_.c_str(), 16, -1), 0);
  GraphicsSystem.actualFullScreenMode = savedMode;
  W.windowMode = 1;
  EXPECT_EQ(W.toolBarInUse, 0);
  EXPECT_EQ(W.toolBarWindow, nullptr);
}

TEST_F(ToolBar, ButtonsAndTheirStates) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(CreateToolBar(strip_.c_str(), 16, -1), 0);
  // The control's bits of each type and state as appended, and after a change.
  struct Case {
    int type, state;
    LRESULT appended, changed;
  };
  const Case cases[] = {
      {0, 0, TBSTATE_ENABLED, TBSTATE_ENABLED},
      {0, 1, TBSTATE_ENABLED, TBSTATE_ENABLED | TBSTATE_PRESSED},
      {0, 2, TBSTATE_INDETERMINATE, TBSTATE_INDETERMINATE},
      {0, 3, TBSTATE_PRESSED, TBSTATE_INDETERMINATE | TBSTATE_PRESSED},
      {1, 1, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTATE_ENABLED | TBSTATE_CHECKED},
      {2, 1, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTATE_ENABLED | TBSTATE_CHECKED},
      {1, 3, TBSTATE_CHECKED, TBSTATE_INDETERMINATE | TBSTATE_PRESSED},
      {2, 2, TBSTATE_INDETERMINATE, TBSTATE_INDETERMINATE},
  };
  int id = 10;
  for (const Case& c : cases) {
    ASSERT_EQ(AppendToolBarButton(c.type, c.state, 0, id), 0);
    EXPECT_EQ(ControlState(id), c.appended) << "type " << c.type << " state " << c.state;
    ASSERT_EQ(ChangeToolBarButtonState(id, c.state), 0);
    EXPECT_EQ(ControlState(id), c.changed) << "type " << c.type << " state " << c.state;
    ++id;
  }

  ASSERT_EQ(AppendToolBarSeparator(), 0);
  EXPECT_EQ(ToolBar_FindButton(0), -1) << "a separator is never found";
  EXPECT_EQ(AppendToolBarButton(4, 0, 0, 99), -1);
  EXPECT_EQ(AppendToolBarButton(0, -1, 0, 99), -1);
  EXPECT_EQ(ReadToolBarButtonState(77), -1);
  std::string log = ReadLog();
  EXPECT_NE(log.find("ツールバーのボタン追加関数において Type の値が不正な値 4 となっています"), std::string::npos);
  EXPECT_NE(log.find("ツールバーのボタン追加関数において State の値が不正な値 -1 となっています"), std::string::npos);
  EXPECT_NE(log.find("指定のＩＤ 77 を持ったツールバーのボタンがありませんでした"), std::string::npos);

  // A push button in state 0 reports a click once; in state 1 on every read.
  ASSERT_EQ(AppendToolBarButton(0, 0, 1, 40), 0);
  ASSERT_EQ(AppendToolBarButton(0, 1, 2, 41), 0);
  WinApi.SendMessageW(GetAppWindow(), WM_COMMAND, 40 + 1280, reinterpret_cast<LPARAM>(W.toolBarWindow));
  EXPECT_EQ(ReadToolBarButtonState(40), 1);
  EXPECT_EQ(ReadToolBarButtonState(40), 0);
  EXPECT_EQ(ReadToolBarButtonState(41), 1);
  EXPECT_EQ(ReadToolBarButtonState(41), 1);

  // A check button reports the control's bits, not the stored state.
  ASSERT_EQ(AppendToolBarButton(1, 0, 3, 42), 0);
  EXPECT_EQ(ReadToolBarButtonState(42), 0);
  WinApi.SendMessageW(W.toolBarWindow, TB_SETSTATE, 42 + 1280, MAKELPARAM(TBSTATE_ENABLED | TBSTATE_CHECKED, 0));
  EXPECT_EQ(ReadToolBarButtonState(42), 1);
  EXPECT_EQ(W.toolBarButtons[ToolBar_FindButton(42)].state, 0);

  ASSERT_EQ(RemoveAllToolBarButtons(), 0);
  EXPECT_EQ(W.toolBarButtonCount, 0);
  EXPECT_EQ(WinApi.SendMessageW(W.toolBarWindow, TB_BUTTONCOUNT, 0, 0), 0);
}

TEST_F(ToolBar, TheSixtyFifthItemIsRefused) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(CreateToolBar(strip_.c_str(), 16, -1), 0);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(i % 4 == 3 ? AppendToolBarSeparator() : AppendToolBarButton(0, 0, i % 16, i), 0) << i;
  }
  EXPECT_EQ(AppendToolBarButton(0, 0, 0, 100), -1);
  EXPECT_EQ(AppendToolBarSeparator(), -1);
  EXPECT_EQ(W.toolBarButtonCount, 64);
  std::string log = ReadLog();
  EXPECT_NE(log.find("ツールバーのボタンの数が最大数の 64 に達している為ボタンを追加できませんでした"), std::string::npos);
  EXPECT_NE(log.find("ツールバーのアイテムの数が最大数の 64 に達している為隙間を追加できませんでした"), std::string::npos);
}

TEST_F(ToolBar, PointerPositionsBelowTheToolbar) {
  // 640 x 480 at scale 2 under a 24-pixel toolbar (11-pixel images).
  std::string strip = temp_->Path() + "/eleven.png";
  ASSERT_EQ(std::system(("convert -size 22x11 xc:gray " + strip).c_str()), 0);
  ASSERT_EQ(SetWindowScale(2.0, 2.0), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(CreateToolBar(strip.c_str(), 2, -1), 0);
  ASSERT_EQ(MeasureToolBar(), 24);
  const RECT& client = W.clientRectScreen;
  int x = -1, y = -1;
  ASSERT_EQ(DesktopToScreenPoint(client.left + 100, client.top + 24 + 100, &x, &y), 0);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
}

}  // namespace

}  // namespace toolbartest
