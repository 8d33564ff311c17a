// The graphics core inside the library's start-up on a real X display (Xvfb
// in scripts/test, 1920 x 1080): the back-end choice takes Direct3D 11 where
// its device opens and the software renderer with hardware turned off; the
// start-up's target selections leave the camera reset for the screen; the
// monitor list reads the X screen; a screen too large to show fails the
// start-up with a line on standard error, one as large as the largest
// texture starts and presents.
#include <SDL.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvStderrCapture.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "user32/User32.h"

namespace {

class GraphicsStartupDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    temp_.emplace("kvgraphicsstartup");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    ChangeWindowMode(1);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    temp_.reset();
  }
  std::string Log() const {
    std::ifstream in(temp_->Path() + "/Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

// Puts the screen settings back as they were (start-up and its failure leave
// the requested size behind for the next test of the process), and has the
// log written in the current folder, this test's, whatever started before in
// the process (the log keeps the folder it first found).
class ScreenSettingsKept {
 public:
  ScreenSettingsKept()
      : width_(GraphicsSystem.screenWidth),
        height_(GraphicsSystem.screenHeight),
        depth_(GraphicsSystem.colorBitDepth),
        refresh_(GraphicsSystem.refreshRate) {
    LogSetFolderWide(u"");
  }
  ~ScreenSettingsKept() {
    LogSetFolderWide(u"");
    Graphics_SetScreenSizeValues(width_, height_);
    GraphicsSystem.colorBitDepth = depth_;
    GraphicsSystem.refreshRate = refresh_;
    MemImg_SetScreenPixelType(depth_ == 32 ? 1 : 0);
  }

 private:
  int width_, height_, depth_, refresh_;
};

// The lines of text that begin with this program's name: what the library
// and the platform say to the person who ran it.
int LinesFromThisProgram(const std::string& text, std::string* last) {
  const std::string prefix = std::string(program_invocation_short_name) + ": ";
  int count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.compare(0, prefix.size(), prefix) == 0) {
      ++count;
      *last = line;
    }
    at = end + 1;
  }
  return count;
}

// Frames reach a real, shown window: the pump goes on and every present
// succeeds.
void ExpectFramesPresented() {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(Graphics_PresentFrame(), 0) << "frame " << i;
  }
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
  ASSERT_NE(sdl, nullptr) << "a window on the display";
  EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN, 0u);
}

TEST_F(GraphicsStartupDisplay, ChoosesDirect3D11WhereItsDeviceOpens) {
  ASSERT_EQ(LibraryStartup(), 0);
  const GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(g.initialised, 1);
  EXPECT_EQ(Backend.kind, KV_BACKEND_D3D11);
  EXPECT_EQ(g.hardwareRendering, 1);
  EXPECT_EQ(QueryD3DApiLevel(), KV_D3D_11);
  EXPECT_FALSE(MemImg_IsValid(&g.softwareScreen)) << "the device keeps the back screen";
  EXPECT_NE(DirectX.Device11, nullptr);
  std::string log = Log();
  EXPECT_NE(log.find("使用する機能レベル:D3D_FEATURE_LEVEL_11_0"), std::string::npos) << log;
  EXPECT_EQ(log.find("d3d9.dll"), std::string::npos) << "Direct3D 9 is not tried";
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(DirectX.Device11, nullptr);
}

TEST_F(GraphicsStartupDisplay, ChoosesTheSoftwareBackEndWithHardwareOff) {
  ASSERT_EQ(SetHardwareAcceleration(0), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  const GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(g.initialised, 1);
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  EXPECT_EQ(g.hardwareRendering, 0);
  EXPECT_EQ(QueryD3DApiLevel(), KV_D3D_NONE);
  EXPECT_TRUE(MemImg_IsValid(&g.softwareScreen));
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_FRONT_SCREEN);
  std::string log = Log();
  EXPECT_EQ(log.find("D3D_FEATURE_LEVEL"), std::string::npos) << "no device is tried\n" << log;
  EXPECT_EQ(DirectX.Device11, nullptr);

  // The selections of the back and the front screen at the end of start-up
  // reset camera and projection for the 640 x 480 screen.
  float d = 240.0f / 0.57735026f;
  EXPECT_DOUBLE_EQ(g.camera.eye.x, 320.0);
  EXPECT_DOUBLE_EQ(g.camera.eye.y, 240.0);
  EXPECT_DOUBLE_EQ(g.camera.eye.z, -(double)d);
  EXPECT_DOUBLE_EQ(g.camera.target.z, (double)(1.0f - d));
  EXPECT_DOUBLE_EQ(g.camera.up.y, 1.0);
  EXPECT_DOUBLE_EQ(g.projNear, (double)(d * 0.1f));
  EXPECT_DOUBLE_EQ(g.projFar, (double)(d + 20000.0f));
  EXPECT_DOUBLE_EQ(g.fieldOfView, 1.0471975803375244);
  RECT area;
  GetClipRect(&area);
  EXPECT_EQ(area.right, 640);
  EXPECT_EQ(area.bottom, 480);

  // Settings that only start-up reads are refused while the library runs.
  EXPECT_EQ(ChooseD3DApiLevel(3), -1);
  EXPECT_EQ(AllowDirect3D11(1), -1);
  EXPECT_EQ(SetHardwareAcceleration(1), -1);
  EXPECT_EQ(Backend_SetD3D9HardwareVertexProcessing(1), -1);
  EXPECT_EQ(Backend_GetRefreshRate(), 60);

  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(GraphicsSystem.initialised, 0);
  EXPECT_EQ(GraphicsSystem.monitors, nullptr);
}

TEST_F(GraphicsStartupDisplay, MonitorListReadsTheXScreen) {
  ASSERT_EQ(GetMonitorCount(), 1);
  int left, top, width, height, primary, rate;
  ASSERT_EQ(GetMonitorDetails(0, &left, &top, &width, &height, &primary, &rate), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(primary, 1);
  const MonitorDesc& m = GraphicsSystem.monitors[0];
  EXPECT_EQ(m.colorBits, 32);  // a 24-bit X visual reads as 32 bits per pixel
  EXPECT_EQ(m.desktopWidth, 1920);
  bool desktopListed = false;
  for (int i = 0; i < GetMonitorDisplayModeCount(0); i++) {
    DisplayMode mode;
    GetMonitorDisplayMode(&mode, i, 0);
    desktopListed |= mode.width == 1920 && mode.height == 1080 && mode.colorBits == 32;
  }
  EXPECT_TRUE(desktopListed);
  int maxWidth = 0, maxHeight = 0;
  EXPECT_EQ(GetMonitorMaxResolution(&maxWidth, &maxHeight, 0), 0);
  EXPECT_GE(maxWidth, 1920);
  EXPECT_GE(maxHeight, 1080);
  EXPECT_EQ(SelectDisplay(-1), 0);  // the cursor is on the only monitor
  EXPECT_EQ(GraphicsSystem.displayIndex, 0);
  Graphics_FreeMonitorList();
  GraphicsSystem.displayIndexSet = 0;
}

// Windows and the device's textures go up to 16384 pixels a side. A screen
// beyond that in window mode either comes up and presents, or its start-up
// fails as the start-up failure rules say, with one line on standard error
// naming the size and the limit: never a start-up with nothing to present.
TEST_F(GraphicsStartupDisplay, AScreenTooLargeToShowPresentsOrFailsWithALine) {
  ScreenSettingsKept kept;
  const struct {
    int width, height;
  } sizes[] = {{16385, 100}, {100, 16385}, {20000, 100}, {32768, 32768}};
  for (const auto& size : sizes) {
    const std::string named = std::to_string(size.width) + " x " + std::to_string(size.height);
    SCOPED_TRACE(named);
    ASSERT_EQ(SetScreenMode(size.width, size.height, 32, 60), 0);
    kvtest::StderrCapture capture;
    ASSERT_TRUE(capture.Active());
    const int started = LibraryStartup();
    const std::string said = capture.Text();
    if (started == 0) {
      ExpectFramesPresented();
      EXPECT_EQ(LibraryShutdown(), 0);
      continue;
    }
    EXPECT_EQ(started, -1);
    EXPECT_EQ(IsLibraryRunning(), 0);
    EXPECT_EQ(GetAppWindow(), nullptr);
    EXPECT_EQ(GetLastErrorCode(), 0x01010003) << "the window could not be made";
    EXPECT_NE(Log().find("ＫＶライブラリの初期化処理失敗"), std::string::npos);
    std::string line;
    EXPECT_EQ(LinesFromThisProgram(said, &line), 1) << said;
    EXPECT_NE(line.find(named), std::string::npos) << line;
    EXPECT_NE(line.find("16384"), std::string::npos) << "the limit: " << line;
  }
}

TEST_F(GraphicsStartupDisplay, AScreenAsLargeAsTheLargestTextureStartsAndPresents) {
  ScreenSettingsKept kept;
  ASSERT_EQ(SetScreenMode(16384, 100, 32, 60), 0);
  kvtest::StderrCapture capture;
  ASSERT_TRUE(capture.Active());
  ASSERT_EQ(LibraryStartup(), 0);
  const std::string said = capture.Text();
  std::string line;
  EXPECT_EQ(LinesFromThisProgram(said, &line), 0) << said;
  EXPECT_EQ(GraphicsSystem.hardwareRendering, 1);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_EQ(width, 16384) << "the screen asked for";
  EXPECT_EQ(height, 100);
  ExpectFramesPresented();
  EXPECT_EQ(LibraryShutdown(), 0);
}

// A change to a screen too large to show once the library runs is not
// reported as done, and frames still reach the window afterwards; the graphs
// went with the rebuilt graphics system.
TEST_F(GraphicsStartupDisplay, AChangeToAScreenTooLargeToShowIsNotDoneAndFramesGoOn) {
  ScreenSettingsKept kept;
  ASSERT_EQ(LibraryStartup(), 0);
  const int graph = CreateBlankGraph(32, 32, 0);
  ASSERT_NE(graph, -1);
  EXPECT_NE(SetScreenMode(16385, 100, 32, 60), 0);
  EXPECT_EQ(IsLibraryRunning(), 1);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  EXPECT_LE(width, 16384) << "a screen the device holds";
  EXPECT_LE(height, 16384);
  int graphWidth = 0, graphHeight = 0;
  EXPECT_EQ(GetGraphDimensions(graph, &graphWidth, &graphHeight), -1) << "released by the change";
  ExpectFramesPresented();
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
