// Korvan host: the program's entry. Starts the library with a 1280 x 720
// window, runs the scripts of "src" once and then calls THINK_HOOK every
// frame until the window closes; without a readable "src" it shows the
// fallback screen and waits for a key. Exit code 0, -1 when the library
// cannot start, 2 when given arguments (it takes none).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "KvBaseImage.h"
#include "KvDrawImage.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"
#include "KvInput.h"
#include "KvSystem.h"
#include "KvWindow.h"
#include "ScriptHost.h"

// The game's Lua state. Never destroyed: it outlives the library, and the
// scripts' finalisers do not run when the program ends.
ScriptHost* TheScriptHost = nullptr;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
constexpr int kColorDepth = 32;
constexpr int kRefreshRate = 60;
constexpr const char* kFallbackImage = "resources/image/Placeholder.png";
constexpr const char* kScriptFolder = "src";
constexpr double kMicrosecondsPerSecond = 1000000.0;

// The fallback lines in Shift-JIS (code page 932, the library's default
// narrow encoding): "ソースコードが見つかりませんでした。" and
// "または、ヴァントルのエラーの可能性があります。".
constexpr const char kFallbackLine1[] =
    "\x83\x5C\x81\x5B\x83\x58\x83\x52\x81\x5B\x83\x68\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82"
    "\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42";
constexpr const char kFallbackLine2[] =
    "\x82\xDC\x82\xBD\x82\xCD\x81\x41\x83\x94\x83\x40\x83\x93\x83\x67\x83\x8B\x82\xCC\x83\x47\x83\x89\x81\x5B\x82"
    "\xCC\x89\xC2\x94\x5C\x90\xAB\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB7\x81\x42";

// The placeholder and the two lines, straight onto the front screen (the
// draw target start-up leaves), then a wait for any key.
void showFallbackScreen(int fallbackImage) {
  DrawGraphAt(50, 50, fallbackImage, 1);
  uint32_t white = MakeScreenColor(255, 255, 255);
  DrawTextDefault(50, 350, kFallbackLine1, white, 0);
  DrawTextDefault(50, 400, kFallbackLine2, white, 0);
  WaitForAnyInput();
}

void runFrameLoop(ScriptHost& host) {
  int64_t previous = ClockUs();
  while (PumpMessages() == 0) {
    ClearRenderTarget(nullptr);
    int64_t now = ClockUs();
    host.Think(static_cast<double>(now - previous) / kMicrosecondsPerSecond);
    previous = now;
    Graphics_PresentFrame();
  }
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    // The game is the current folder: a path given here would be ignored.
    std::fputs("korvan: takes no arguments: run it from the game's folder (the one that holds src)\n", stderr);
    return 2;
  }
  TheScriptHost = new ScriptHost();
  ScriptHost* host = TheScriptHost;
  if (!host->ready()) {
    std::fputs("korvan: cannot create the Lua state: not enough memory\n", stderr);
    return -1;
  }

  ChangeWindowMode(1);
  SetScreenMode(kScreenWidth, kScreenHeight, kColorDepth, kRefreshRate);
  if (LibraryStartup() == -1) return -1;

  int fallbackImage = LoadGraphFile(kFallbackImage, 1);

  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  std::fputs(current.string().c_str(), stdout);
  std::fflush(stdout);
  int scripts = host->runScriptFolder(current / kScriptFolder);

  uint8_t keys[256];
  GetAllKeyStates(keys);

  if (scripts == -1) {
    showFallbackScreen(fallbackImage);
  } else {
    runFrameLoop(*host);
  }
  LibraryShutdown();
  return 0;
}
