// Shared set-up of the image draw tests: the test thread is the main thread;
// the graphics system runs on the software renderer with a 32-bit screen, so
// drawn pixels keep their exact colours; the library counts as running. The
// sprite is an asymmetric 64 x 48 image made by ImageMagick (plasma with a
// fixed seed); its pixels as ImageMagick reads them are the expected source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvBackendRecorder.h"
#include "KvCommandOutput.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvTempDir.h"

namespace drawtest {

constexpr int kSpriteW = 64, kSpriteH = 48;
constexpr uint32_t kBackground = 0x123456;

// An image file made by ImageMagick and its pixels as ImageMagick reads them
// (0x00RRGGBB, row after row).
struct MagickImage {
  std::string path;
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

inline bool MakeMagickImage(const std::string& command, const std::string& path, int width, int height,
                            MagickImage* out) {
  if (std::system((command + path).c_str()) != 0) return false;
  std::string raw = kvtest::CommandOutput("convert " + path + " -depth 8 rgb:-");
  if (raw.size() != static_cast<size_t>(width) * height * 3) return false;
  out->path = path;
  out->width = width;
  out->height = height;
  out->rgb.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < out->rgb.size(); i++) {
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i * 3;
    out->rgb[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  return true;
}

// MakeMagickImage made once a process for each command: later calls write
// the first run's file to `path` and give its pixels.
inline bool SharedMagickImage(const std::string& command, const std::string& path, int width, int height,
                              MagickImage* out) {
  struct Made {
    std::string file;
    MagickImage image;
  };
  static std::map<std::string, Made> made;
  auto found = made.find(command);
  if (found == made.end()) {
    Made m;
    if (!MakeMagickImage(command, path, width, height, &m.image)) return false;
    std::ifstream in(path, std::ios::binary);
    m.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (m.file.empty()) return false;
    found = made.emplace(command, std::move(m)).first;
  } else {
    std::ofstream file(path, std::ios::binary);
    if (!file.write(found->second.file.data(), static_cast<std::streamsize>(found->second.file.size())) ||
        !file.flush()) {
      return false;
    }
  }
  if (found->second.image.width != width || found->second.image.height != height) return false;
  *out = found->second.image;
  out->path = path;
  return true;
}

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = GetLiveBlockCount();
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvdraw");
    LogSetFolder(dir_->Path().c_str());
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    GraphicsSystem.colorBitDepth = 32;
    MemImg_SetScreenPixelType(MEMIMG_COLOR_XRGB8);
    ASSERT_EQ(Graphics_StartSystem(), 0);
    BuildSineTable();  // start-up builds it before any draw
    savedRunning_ = LibraryState.running;
    LibraryState.running = 1;
    ASSERT_TRUE(SharedMagickImage("convert -seed 7 -size 64x48 plasma: -depth 8 -type TrueColor PNG24:",
                                  Path("sprite.png"), kSpriteW, kSpriteH, &sprite_));
    ClearScreen(kBackground);
  }
  void TearDown() override {
    LibraryState.running = savedRunning_;
    SetAsyncLoadMode(0);
    for (int waited = 0; GetPendingLoadCount() > 0 && waited < 10000; waited++) {
      ServeMainThreadCalls();
      SleepMs(1);
    }
    PurgeQueuedHandles(1);
    EXPECT_EQ(Graphics_EndSystem(), 0);
    StopLoadThreads();
    TermLoadSystem();
    LogStop();
    LogSetFolder("");
    dir_.reset();
    EXPECT_EQ(GetLiveBlockCount(), baseline_) << "graphs leaked";
  }

  std::string Path(const std::string& name) const { return dir_->Path() + "/" + name; }
  int LoadSprite() { return LoadGraphFile(sprite_.path.c_str(), 0); }

  static MEMIMG& Screen() { return GraphicsSystem.softwareScreen; }
  static uint32_t ScreenPixel(int x, int y) { return MemImg_ReadPixel(&Screen(), x, y) & 0x00FFFFFFu; }
  static void ClearScreen(uint32_t rgb) { MemImg_FillRaw(&Screen(), nullptr, rgb); }

  // Compares the screen's rectangle (0, 0, w, h) with expect(x, y); reports
  // the first few differences. expect returns the background where nothing
  // is drawn.
  static ::testing::AssertionResult ScreenEquals(int w, int h, const std::function<uint32_t(int, int)>& expect) {
    int bad = 0;
    std::string report;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t want = expect(x, y), got = ScreenPixel(x, y);
        if (want == got) continue;
        if (++bad <= 5) {
          char line[96];
          std::snprintf(line, sizeof line, " (%d,%d) want %06X got %06X", x, y, want, got);
          report += line;
        }
      }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ:" << report;
  }

  // The sprite drawn with its image pixel (sx, sy) at screen (x, y) for
  // source(x, y) inside the sprite, the background elsewhere.
  std::function<uint32_t(int, int)> Mapped(const std::function<bool(int, int, int*, int*)>& source) const {
    return [this, source](int x, int y) {
      int sx, sy;
      if (!source(x, y, &sx, &sy)) return kBackground;
      return sprite_.At(sx, sy);
    };
  }

  MagickImage sprite_;
  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  int baseline_ = 0;
  int savedRunning_ = 0;
};

// The draw area as a RECT.
inline RECT DrawArea() { return GraphicsSystem.drawArea; }

// The graphics system started once for a whole test suite (its start-up
// measures the display's refresh) on the 32-bit software screen, the log in
// a temporary folder, the library counted as running.
struct SuiteGraphics {
  kvtest::ScopedTempDir* dir = nullptr;
  int savedRunning = 0;

  void Start(const char* name) {
    dir = new kvtest::ScopedTempDir(name);
    LogSetFolder(dir->Path().c_str());
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    GraphicsSystem.colorBitDepth = 32;
    MemImg_SetScreenPixelType(MEMIMG_COLOR_XRGB8);
    ASSERT_EQ(Graphics_StartSystem(), 0);
    BuildSineTable();  // start-up builds it before any draw
    savedRunning = LibraryState.running;
    LibraryState.running = 1;
  }
  void Stop() {
    LibraryState.running = savedRunning;
    PurgeQueuedHandles(1);
    EXPECT_EQ(Graphics_EndSystem(), 0);
    StopLoadThreads();
    TermLoadSystem();
    LogStop();
    LogSetFolder("");
    delete dir;
    dir = nullptr;
  }
};

}  // namespace drawtest
