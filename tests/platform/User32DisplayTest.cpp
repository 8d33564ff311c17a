// user32 and gdi32 on a real X display (Xvfb in scripts/test): the display
// facts start-up depends on, real SDL windows placed where the frame model
// says, activation without a window manager, the clipboard, and FindWindowW
// finding the windows of other processes on the same display only.
#include "gdi32/Gdi32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DisplayWindowFixture.h"
#include "KvSecondXServer.h"
#include "KvTempDir.h"
#include "kernel32/Kernel32.h"

namespace {

using namespace user32;

class User32Display : public DisplayWindowTest {
 protected:
  User32Display() : DisplayWindowTest(u"KvDisplayTest") {}
};

TEST_F(User32Display, ScreenReports32BitsAt96Dpi) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  // Xvfb's visual is 24-bit; the desktop still reads as 32-bit, or start-up would refuse it.
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, BITSPIXEL) * gdi32::GetDeviceCaps(screen, PLANES), 32);
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, LOGPIXELSX), 96);
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(gdi32::GetDeviceCaps(screen, VERTRES), GetSystemMetrics(SM_CYSCREEN));
  EXPECT_GE(gdi32::GetDeviceCaps(screen, VREFRESH), 20);
  ReleaseDC(nullptr, screen);
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
}

TEST_F(User32Display, AShownWindowIsARealWindowWhereTheFrameModelPutsIt) {
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, 320, 240};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_WINDOWEDGE);
  window_ = CreateWindowExW(WS_EX_WINDOWEDGE, u"KvDisplayTest", u"表示テスト", style, 200, 100, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(User32_SdlWindowOf(window_), nullptr);
  ShowWindow(window_, SW_SHOW);
  auto* sdl = static_cast<SDL_Window*>(User32_SdlWindowOf(window_));
  ASSERT_NE(sdl, nullptr);
  EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u) << "ready for an OpenGL context";
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "表示テスト");
  EXPECT_EQ(GetForegroundWindow(), window_) << "with no window manager, showing activates";

  // Whatever the X server reports back is absorbed: the window stays active and in place.
  MSG m;
  for (int i = 0; i < 50; ++i) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    kernel32::Sleep(2);
  }
  EXPECT_EQ(GetForegroundWindow(), window_);
  RECT client{};
  ASSERT_TRUE(User32_ClientRectOnScreen(window_, &client));
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 240);

  // The X window is asked for the new size, and the SDL window has it once
  // X tells it so.
  MoveWindow(window_, 50, 60, r.right - r.left + 100, r.bottom - r.top, TRUE);
  for (int i = 0; i < 2500 && !(width == 420 && height == 240); ++i) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    SDL_GetWindowSize(sdl, &width, &height);
    if (!(width == 420 && height == 240)) kernel32::Sleep(2);
  }
  EXPECT_EQ(width, 420);
  EXPECT_EQ(height, 240);
}

TEST_F(User32Display, ClipboardRoundTripsUnicodeText) {
  const char16_t text[] = u"クリップボード text";
  HGLOBAL block = kernel32::GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  ASSERT_NE(block, nullptr);
  std::memcpy(kernel32::GlobalLock(block), text, sizeof text);
  kernel32::GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  ASSERT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT)) << "made from the Unicode text";
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr) << "the clipboard is closed";
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE read = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(kernel32::GlobalSize(read), sizeof text);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(kernel32::GlobalLock(read))), std::u16string(text));
  kernel32::GlobalUnlock(read);
  // CF_TEXT is the same text in the ANSI code page, 932 (code page 932's table).
  const std::string ansi = "\x83\x4e\x83\x8a\x83\x62\x83\x76\x83\x7b\x81\x5b\x83\x68 text";
  HANDLE narrow = GetClipboardData(CF_TEXT);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(kernel32::GlobalSize(narrow), ansi.size() + 1);
  EXPECT_EQ(std::string(static_cast<const char*>(kernel32::GlobalLock(narrow))), ansi);
  kernel32::GlobalUnlock(narrow);

  // And the other way: CF_TEXT given in the ANSI code page reads as Unicode.
  HGLOBAL ansiBlock = kernel32::GlobalAlloc(GMEM_MOVEABLE, ansi.size() + 1);
  ASSERT_NE(ansiBlock, nullptr);
  std::memcpy(kernel32::GlobalLock(ansiBlock), ansi.c_str(), ansi.size() + 1);
  kernel32::GlobalUnlock(ansiBlock);
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_TEXT, ansiBlock), ansiBlock);
  read = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(kernel32::GlobalLock(read))), std::u16string(text));
  kernel32::GlobalUnlock(read);
  EXPECT_TRUE(CloseClipboard());
}

// Another process of this user, started afresh from this program on an X
// display: it makes a window of one class (when given), then looks for
// windows of others and reports a '1' or '0' for each; its window lives until
// `Finish`.
class FindProcess {
 public:
  FindProcess(const std::string& display, const char* publish, const char* look) {
    int result[2], release[2];
    if (pipe2(result, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(result[1], 3);
      dup2(release[0], 0);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("KV_FIND_PUBLISH", publish, 1);
      setenv("KV_FIND_LOOK", look, 1);
      execl("/proc/self/exe", "find-process", "--gtest_filter=User32FindAcrossDisplays.OtherProcess",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(result[1]);
    close(release[0]);
    resultFd_ = result[0];
    releaseFd_ = release[1];
  }
  ~FindProcess() { Finish(); }

  // What it found, one character per class it looked for; empty when it
  // failed.
  std::string Found() {
    std::string text;
    char c;
    while (resultFd_ >= 0 && read(resultFd_, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  // Lets it end; true when it ended well.
  bool Finish() {
    if (pid_ <= 0) return false;
    close(releaseFd_);
    close(resultFd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int resultFd_ = -1, releaseFd_ = -1;
};

class User32FindAcrossDisplays : public DisplayWindowTest {
 protected:
  User32FindAcrossDisplays() : DisplayWindowTest(u"KvFindOnFirst") {}
};

// The other process's part of the test below; nothing when run by itself.
TEST_F(User32FindAcrossDisplays, OtherProcess) {
  const char* publish = std::getenv("KV_FIND_PUBLISH");
  const char* look = std::getenv("KV_FIND_LOOK");
  if (publish == nullptr || look == nullptr) GTEST_SKIP() << "started by WindowsOfOneDisplayOnly";
  std::u16string publishName(publish, publish + std::strlen(publish));
  HWND own = nullptr;
  if (!publishName.empty()) {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = DefWindowProcW;
    info.lpszClassName = publishName.c_str();
    ASSERT_NE(RegisterClassExW(&info), 0);
    own = CreateWindowExW(0, publishName.c_str(), u"other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
  }
  std::string found;
  std::string names = look;
  for (size_t start = 0; start < names.size();) {
    size_t end = std::min(names.find(',', start), names.size());
    std::u16string name(names.begin() + start, names.begin() + end);
    HWND window = FindWindowW(name.c_str(), nullptr);
    found.push_back(window != nullptr && window != own ? '1' : '0');
    start = end + 1;
  }
  found.push_back('\n');
  ASSERT_EQ(write(3, found.data(), found.size()), static_cast<ssize_t>(found.size()));
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  if (own != nullptr) DestroyWindow(own);
}

// Processes on one X server find each other's windows; on two servers they
// do not (two games on two displays run side by side).
TEST_F(User32FindAcrossDisplays, WindowsOfOneDisplayOnly) {
  kvtest::ScopedTempDir runtime("kvfinddisplays");
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);  // the user's runtime folder, of this test only
  kvtest::SecondXServer second;
  ASSERT_FALSE(second.Display().empty()) << "Xvfb did not start";
  const std::string first = std::getenv("DISPLAY");

  window_ = CreateWindowExW(0, u"KvFindOnFirst", u"first", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window_, nullptr);
  FindProcess onSecond(second.Display(), "KvFindOnSecond", "KvFindOnFirst");
  EXPECT_EQ(onSecond.Found(), "0") << "a window on the first display, looked for from the second";
  EXPECT_EQ(FindWindowW(u"KvFindOnSecond", nullptr), nullptr) << "a window on the second display";

  FindProcess alsoOnSecond(second.Display(), "", "KvFindOnFirst,KvFindOnSecond");
  EXPECT_EQ(alsoOnSecond.Found(), "01");
  // The same server named another way (screen number, "unix" host).
  FindProcess alsoOnFirst("unix" + first + ".0", "", "KvFindOnFirst,KvFindOnSecond");
  EXPECT_EQ(alsoOnFirst.Found(), "10");

  EXPECT_TRUE(alsoOnFirst.Finish());
  EXPECT_TRUE(alsoOnSecond.Finish());
  EXPECT_TRUE(onSecond.Finish());
  FindProcess afterwards(second.Display(), "", "KvFindOnSecond");
  EXPECT_EQ(afterwards.Found(), "0") << "gone with its process";
}

}  // namespace
