// Shared set-up of the graph-loading tests: the test thread is the main
// thread; the graphics system runs on the software renderer with a 32-bit
// screen (so graph pixels keep their exact colours); the log goes to a
// temporary folder that the tests read back; fixtures come from
// tests/fixtures/graphload (MAKE.sh made them with ImageMagick).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvTempDir.h"

namespace graphload {

inline std::string Fixture(const std::string& name) { return std::string(KV_TEST_FIXTURES) + "/graphload/" + name; }

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The colours of grid.png / grid.bmp: cell i (row-major, 4 x 2 cells of 16 x
// 16) has colour A on its left 8 columns and B on its right 8 columns.
inline uint32_t CellA(int i) { return (uint32_t)(10 + 30 * i) << 16 | 200u << 8 | 50u; }
inline uint32_t CellB(int i) { return (uint32_t)(10 + 30 * i) << 16 | 50u << 8 | 200u; }
// The grid colour at image pixel (x, y).
inline uint32_t GridAt(int x, int y) {
  const int cell = (y / 16) * 4 + x / 16;
  return (x % 16) < 8 ? CellA(cell) : CellB(cell);
}

// Serves as the main thread until no load request is left; false after 10 s.
inline bool ServeUntilLoaded() {
  for (int waited = 0; GetPendingLoadCount() > 0; waited++) {
    if (waited > 10000) return false;
    ServeMainThreadCalls();
    SleepMs(1);
  }
  return true;
}

// A graph's width and height; (-1, -1) for no graph.
inline std::pair<int, int> GraphSize(int graph) {
  int w = -1, h = -1;
  if (GetGraphDimensions(graph, &w, &h) != 0) return {-1, -1};
  return {w, h};
}

// A graph's pixel at (x, y) of the graph as 0x00RRGGBB (32-bit software graph).
inline uint32_t GraphRgb(int graph, int x, int y) {
  GraphHandleData* data = Graph_Lookup(graph, 0);
  if (data == nullptr) return 0xFFFFFFFFu;
  return MemImg_ReadPixel(&data->memImg, x, y) & 0x00FFFFFFu;
}

class GraphLoadFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = GetLiveBlockCount();
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvgraphload");
    LogSetFolder(dir_->Path().c_str());
    LogSetTimeStamps(0);
    ASSERT_EQ(InitLoadSystem(CurrentThreadId()), 0);
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    GraphicsSystem.colorBitDepth = 32;
    MemImg_SetScreenPixelType(MEMIMG_COLOR_XRGB8);
    ASSERT_EQ(Graphics_StartSystem(), 0);
  }
  void TearDown() override {
    SetAsyncLoadMode(0);
    EXPECT_TRUE(ServeUntilLoaded());
    PurgeQueuedHandles(1);
    EXPECT_EQ(Graphics_EndSystem(), 0);
    StopLoadThreads();
    TermLoadSystem();
    LogStop();
    LogSetFolder("");
    LogSetTimeStamps(1);
    dir_.reset();
    EXPECT_EQ(GetLiveBlockCount(), baseline_) << "graphs or requests leaked";
  }
  // Starts the load threads and switches the asynchronous-load mode on.
  static void StartAsync() {
    ASSERT_EQ(StartLoadThreads(8), 0);
    SetAsyncLoadMode(1);
  }
  std::string LogText() const { return ReadWhole(dir_->Path() + "/Log.txt"); }
  std::string Path(const std::string& name) const { return dir_->Path() + "/" + name; }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  int baseline_ = 0;
};

}  // namespace graphload
