// The fixture of the tests that run the whole library on the Direct3D 11
// back end in a real window (Xvfb in scripts/test), and a graph's pixels
// seen through a lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "../graphics/GraphicsTestSupport.h"
#include "d3d11/D3D11TestHooks.h"

namespace kvtest {

class D3D11LibraryTest : public ::testing::Test {
 protected:
  explicit D3D11LibraryTest(const char* tempName) : tempName_(tempName) {}
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (scripts/test runs these under Xvfb)";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#if defined(KV_SANITIZED)
    // The GLX driver a window's GL context loads keeps blocks of its own.
    __lsan_disable();
    lsanDisabled_ = true;
#endif
    temp_.emplace(tempName_);
    // The log opens in the folder of its first write: a log another test left
    // open is closed, so that this test's log is written in its own directory.
    LogStop();
    LogSetFolderWide(u"");
    UsePrivateWindowDirectory();  // another process's library window does not count as a second copy
    GraphicsSystem = GraphicsSystemState{};
    d3d11::D3D11_TestReset();
    ChangeWindowMode(1);
    SetVSyncWait(0);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    ChooseD3DApiLevel(3);
    d3d11::D3D11_TestReset();
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    LogStop();
    LogSetFolderWide(u"");
    temp_.reset();
#if defined(KV_SANITIZED)
    if (lsanDisabled_) __lsan_enable();
#endif
  }

  std::optional<ScopedTempDir> temp_;
  bool lsanDisabled_ = false;

 private:
  const char* tempName_;
};

// The three ways the library draws: the two devices and the software
// renderer.
enum class BackEnd { kDirect3D11, kDirect3D9, kSoftware };

inline std::string BackEndName(const ::testing::TestParamInfo<BackEnd>& info) {
  return info.param == BackEnd::kDirect3D11 ? "Direct3D11" : info.param == BackEnd::kDirect3D9 ? "Direct3D9" : "Software";
}

// A test run once on each back end (its parameter), with files made by
// command-line tools in its temporary folder.
class BackEndLibraryTest : public D3D11LibraryTest, public ::testing::WithParamInterface<BackEnd> {
 protected:
  using D3D11LibraryTest::D3D11LibraryTest;
  // Starts the library on the parameter's back end with a 160 x 120 screen.
  void StartOnBackEnd() {
    switch (GetParam()) {
      case BackEnd::kDirect3D11: ChooseD3DApiLevel(3); break;
      case BackEnd::kDirect3D9: ChooseD3DApiLevel(1); break;
      case BackEnd::kSoftware: SetHardwareAcceleration(0); break;
    }
    SetScreenMode(160, 120, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0) << Text("Log.txt");
    if (GetParam() == BackEnd::kDirect3D11) ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
    if (GetParam() == BackEnd::kDirect3D9) ASSERT_EQ(Backend.kind, KV_BACKEND_D3D9);
  }
  // Runs a command in the temporary folder, its output dropped; true when it succeeds.
  bool Run(const std::string& command) {
    return std::system(("cd '" + temp_->Path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  // A file of the temporary folder, whole.
  std::string Text(const std::string& name) {
    std::ifstream in(temp_->Path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// A locked graph's pixels described as an image; false when the lock fails.
// The caller unlocks.
inline bool LockGraphView(int graph, BASEIMAGE* view, int option = 0) {
  int pitch = 0;
  void* pixels = nullptr;
  const ColorFormat* format = nullptr;
  if (LockGraphPixels(graph, &pitch, &pixels, &format, option) != 0) return false;
  *view = BASEIMAGE{};
  view->colorFormat = *format;
  GetGraphDimensions(graph, &view->width, &view->height);
  view->pitch = pitch;
  view->pixels = pixels;
  return true;
}

// A graph's pixels as 0xAARRGGBB, row by row; empty when the lock fails.
inline std::vector<uint32_t> GraphPixelsArgb(int graph) {
  BASEIMAGE view;
  std::vector<uint32_t> out;
  if (!LockGraphView(graph, &view)) return out;
  for (int y = 0; y < view.height; y++)
    for (int x = 0; x < view.width; x++) {
      int r, g, b, a;
      ReadBaseImagePixel(&view, x, y, &r, &g, &b, &a);
      out.push_back(uint32_t(a << 24 | r << 16 | g << 8 | b));
    }
  UnlockGraphPixels(graph);
  return out;
}

// The pixel (x, y) of an image as 0xRRGGBB.
inline uint32_t ViewRgb(BASEIMAGE* view, int x, int y) {
  int r, g, b, a;
  ReadBaseImagePixel(view, x, y, &r, &g, &b, &a);
  return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// 3D drawing lit from a white material alone (diffuse and ambient 1, no
// vertex colours).
inline void UseWhiteMaterial() {
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  EXPECT_EQ(SetMaterial(&material), 0);
  EXPECT_EQ(SetMaterialUseVertexDiffuse(0), 0);
  EXPECT_EQ(SetMaterialUseVertexSpecular(0), 0);
}

// The draw target's top-left width x height pixels as 0xRRGGBB, row by row,
// read through the library; empty when the read fails.
inline std::vector<uint32_t> ReadTargetRgb(int width, int height) {
  std::vector<uint32_t> out;
  BASEIMAGE read;
  if (NewBaseImageXRGB8(width, height, &read) != 0) return out;
  if (ReadRenderTargetRect(0, 0, width, height, &read) == 0)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(ViewRgb(&read, x, y));
  DiscardBaseImage(&read);
  return out;
}

}  // namespace kvtest
