// Shared set-up of the graph tests: a software graphics system on a clean
// record, images filled with known pixels, the log of a temporary folder,
// and a stand-in device (hardware flag and capabilities) for the piece tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvTempDir.h"

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    GraphicsSystem.colorBitDepth = 32;
    ASSERT_EQ(Graphics_StartSystem(), 0);
  }
  void TearDown() override {
    // A stand-in device never outlives its test: the graphs are deleted as
    // software graphs would be, with no back end to call.
    Backend.kind = KV_BACKEND_SOFTWARE;
    EXPECT_EQ(Graphics_EndSystem(), 0);
    GraphicsSystem.hardwareRendering = 0;
  }

  // Pretends a device of the given maximum texture size draws from now on.
  static void UseDevice(int maxTexture, int pow2Only = 0, int squareOnly = 0) {
    GraphicsSystem.hardwareRendering = 1;
    GraphicsSystem.maxTextureSize = maxTexture;
    GraphicsSystem.pow2Only = pow2Only;
    GraphicsSystem.squareTexturesOnly = squareOnly;
  }

  // An XRGB8 image whose pixel (x, y) is colour (x, y, seed).
  static BASEIMAGE PatternImage(int width, int height, int seed) {
    BASEIMAGE image;
    EXPECT_EQ(NewBaseImageXRGB8(width, height, &image), 0);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) WriteBaseImagePixel(&image, x, y, x & 0xFF, y & 0xFF, seed & 0xFF, 255);
    return image;
  }

  static GraphHandleData* Graph(int handle) { return Graph_Lookup(handle, 0); }

  // The pixel (x, y) of a software graph as 0x00RRGGBB.
  static uint32_t GraphPixel(int handle, int x, int y) {
    GraphHandleData* graph = Graph(handle);
    if (graph == nullptr) return 0xFFFFFFFFu;
    uint32_t raw = MemImg_ReadPixel(&graph->memImg, x, y);
    int r, g, b, a;
    UnpackColorForFormat(graph->memImg.store->format, raw, &r, &g, &b, &a);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
  }
};

// Reads the log of the current folder (after stopping it, so it is complete).
inline std::string ReadLogHere() {
  LogStop();
  std::ifstream in("Log.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
