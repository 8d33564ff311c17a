// Modal line input and a drawn key input in the library's window on an X
// display (Xvfb in scripts/test), on the software back end. The modal calls
// run their own frame loop; a timer procedure of the window feeds them SDL
// text and key events while it runs, each step once the key input it is
// meant for is active. A key input with a selection and its cursor is drawn,
// presented and read back from the X server.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvScreenDump.h"
#include "KvSettleActive.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "user32/User32.h"

namespace {

// One step of the script: UTF-8 text, or a key pressed and released.
struct Step {
  const char* text;
  SDL_Scancode key;
  bool freshInput;  // wait for a key input other than the last step's
};

struct Script {
  std::vector<Step> steps;
  size_t next = 0;
  int lastInput = -1;
  SDL_Window* window = nullptr;
};
Script g_script;

void PushKey(SDL_Scancode key, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(g_script.window);
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = key;
  SDL_PushEvent(&e);
}

void CALLBACK FeedStep(HWND, UINT, UINT_PTR, DWORD) {
  Script& s = g_script;
  const int active = GetActiveKeyInput();
  if (s.next >= s.steps.size() || active == -1) return;
  const Step& step = s.steps[s.next];
  if (step.freshInput && active == s.lastInput) return;
  if (step.text != nullptr) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(s.window);
    SDL_strlcpy(e.text.text, step.text, sizeof e.text.text);
    SDL_PushEvent(&e);
  } else {
    PushKey(step.key, true);
    PushKey(step.key, false);
  }
  s.lastInput = active;
  ++s.next;
}

class KeyInputModalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvkeyinputmodal");
    LogSetFolder(temp_->Path().c_str());
    std::string run = temp_->Path() + "/run";
    mkdir(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    ChangeWindowMode(1);
    SetHardwareAcceleration(0);
    SetScreenMode(320, 240, 32, 60);
    ASSERT_EQ(LibraryStartup(), 0);
    g_script = Script{};
    g_script.window = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
    ASSERT_NE(g_script.window, nullptr);
    ASSERT_TRUE(kvtest::SettleAppWindowActive());
    SetCharRepeatFilter(0);
    ASSERT_NE(WinApi.SetTimer(GetAppWindow(), 7, 5, FeedStep), 0u);
  }
  void TearDown() override {
    if (IsLibraryRunning()) {
      WinApi.KillTimer(GetAppWindow(), 7);
      EXPECT_EQ(LibraryShutdown(), 0);
    }
    SetCharRepeatFilter(1);
    temp_.reset();
  }

  static void Feed(std::vector<Step> steps) {
    g_script.steps = std::move(steps);
    g_script.next = 0;
    g_script.lastInput = -1;
  }
  static Step Text(const char* text, bool fresh = false) { return {text, SDL_SCANCODE_UNKNOWN, fresh}; }
  static Step Key(SDL_Scancode key, bool fresh = false) { return {nullptr, key, fresh}; }

  static std::vector<uint32_t> SoftwareScreen() {
    const MEMIMG* screen = &GraphicsSystem.softwareScreen;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < screen->height; y++)
      for (int x = 0; x < screen->width; x++) pixels.push_back(MemImg_ReadPixel(screen, x, y) & 0xFFFFFF);
    return pixels;
  }
  // The window's client area as the X server shows it.
  static std::vector<uint32_t> Window(bool pump = true) {
    for (int i = 0; pump && i < 5; i++) PumpMessages();
    POINT origin{0, 0};
    EXPECT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    kvtest::ScreenDump dump;
    EXPECT_TRUE(dump.Take()) << "xwd -root";
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) pixels.push_back(dump.Rgb(origin.x + x, origin.y + y));
    return pixels;
  }

  // The front screen as the library reads it back, through a graph.
  static std::vector<uint32_t> FrontScreen() {
    const int graph = CreateBlankGraph(320, 240, 0);
    EXPECT_NE(graph, -1);
    SelectRenderTarget(KV_TARGET_FRONT_SCREEN);
    EXPECT_EQ(CopyRenderTargetToGraph(0, 0, 320, 240, graph), 0);
    SelectRenderTarget(KV_TARGET_BACK_SCREEN);
    std::vector<uint32_t> pixels;
    const MEMIMG* image = Graph_SoftwareImageOf(&Graph_Lookup(graph, 0)->header);
    for (int y = 0; y < 240; y++)
      for (int x = 0; x < 320; x++) pixels.push_back(MemImg_ReadPixel(image, x, y) & 0xFFFFFF);
    DeleteHandle(graph, 0, 0);
    return pixels;
  }

  void TwoPictures() {
    ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);  // drawing goes to the back screen, as in a game
    DrawFilledRectangle(0, 0, 320, 240, MakeScreenColor(10, 90, 10));
    DrawFilledRectangle(200, 150, 300, 230, MakeScreenColor(240, 240, 0));
    front_ = FrontScreen();
    back_ = SoftwareScreen();
  }
  void ScreensAsBefore() {
    EXPECT_TRUE(SoftwareScreen() == back_) << "the back screen";
    EXPECT_TRUE(FrontScreen() == front_) << "the front screen";
    EXPECT_EQ(GraphicsSystem.targetHandle[0], KV_TARGET_BACK_SCREEN) << "the draw target";
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  std::vector<uint32_t> front_, back_;
};

TEST_F(KeyInputModalDisplay, TextAndEnterGiveTheTextAndBothScreensComeBack) {
  TwoPictures();
  Feed({Text("a"), Text("b"), Text("c"), Key(SDL_SCANCODE_RETURN)});
  char16_t buffer[11] = u"unchanged";
  EXPECT_EQ(InputLineW(10, 10, 10, buffer, 1), 1);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  ScreensAsBefore();
  EXPECT_EQ(GetActiveKeyInput(), -1);
  EXPECT_EQ(TextInputState.keyInputImeSwitch, 0);
}

TEST_F(KeyInputModalDisplay, EscapeCancelsAndLeavesTheBuffer) {
  TwoPictures();
  Feed({Text("x"), Key(SDL_SCANCODE_ESCAPE)});
  char buffer[11] = "unchanged";
  EXPECT_EQ(InputLine(10, 10, 10, buffer, 1), 2);
  EXPECT_EQ(std::string(buffer), "unchanged");
  ScreensAsBefore();
}

TEST_F(KeyInputModalDisplay, NumbersHaveTheLongerTextsLengthAndAreAskedAgain) {
  // "0999": three characters fit (the maximum's "100" is the longer text).
  Feed({Text("0"), Text("9"), Text("9"), Text("9"), Key(SDL_SCANCODE_RETURN)});
  EXPECT_EQ(InputNumber(10, 10, 100, -5, 1), 99);
  // 200 lies outside: a fresh key input asks again, where 7 is taken.
  Feed({Text("2"), Text("0"), Text("0"), Key(SDL_SCANCODE_RETURN), Text("7", true), Key(SDL_SCANCODE_RETURN)});
  EXPECT_EQ(InputNumber(10, 10, 100, -5, 1), 7);
  Feed({Text("3"), Key(SDL_SCANCODE_ESCAPE)});
  EXPECT_EQ(InputNumber(10, 10, 100, -5, 1), 101) << "cancelled: the maximum + 1";
}

TEST_F(KeyInputModalDisplay, AKeyInputWithASelectionAndItsCursorReachesTheWindow) {
  DrawFilledRectangle(0, 0, 320, 240, MakeScreenColor(20, 40, 80));
  const int handle = CreateKeyInput(20, 1, 0, 0, 0, 0);
  ASSERT_NE(handle, -1);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  ASSERT_EQ(SetKeyInputTextW(u"select me", handle), 0);
  ASSERT_EQ(SetKeyInputSelection(0, 6, handle), 0);
  ASSERT_EQ(SetKeyInputCursor(8, handle), 0);
  const uint32_t cursor = MakeScreenColor(0, 255, 0), back = MakeScreenColor(0, 0, 255);
  SetKeyInputColorByIndex(2, static_cast<int>(cursor));
  SetKeyInputColorByIndex(5, static_cast<int>(back));
  ASSERT_EQ(DrawKeyInput(20, 30, handle, 0), 0);
  ASSERT_EQ(PresentScreen(), 0);
  const std::vector<uint32_t> screen = SoftwareScreen(), window = Window();
  EXPECT_TRUE(screen == window) << "the window shows the drawn frame";
  const int font = EnsureDefaultFont(), size = QueryFontSize(font);
  const int cursorX = 20 + MeasureTextWithFontW(u"select m", 8, -1, font, 0);
  const int selectionRight = 20 + MeasureTextWithFontW(u"select", 6, -1, font, 0);
  EXPECT_EQ(window[(30 + size / 2) * 320 + cursorX], cursor & 0xFFFFFF) << "the cursor";
  int selected = 0;
  for (int x = 20; x < selectionRight; x++) selected += window[(30 + size - 1) * 320 + x] == (back & 0xFFFFFF);
  EXPECT_GT(selected, (selectionRight - 20) / 2) << "the selection background along its bottom row";
  EXPECT_NE(window[(30 + size - 1) * 320 + selectionRight + 1], back & 0xFFFFFF);
  DestroyKeyInput(handle);
}

}  // namespace
