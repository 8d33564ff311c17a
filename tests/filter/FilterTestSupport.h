// Shared set-up of the graph filter tests: a software graphics system,
// graphs made from ARGB pixel lists and read back as such, and small random
// images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvImageFilter.h"
#include "KvMemImg.h"

// Pixels as 0xAARRGGBB, row by row.
using Pixels = std::vector<uint32_t>;

inline uint32_t Argb(int a, int r, int g, int b) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
inline int A(uint32_t p) { return int(p >> 24); }
inline int R(uint32_t p) { return int((p >> 16) & 0xFF); }
inline int G(uint32_t p) { return int((p >> 8) & 0xFF); }
inline int B(uint32_t p) { return int(p & 0xFF); }

class FilterTest : public ::testing::Test {
 protected:
  // One software graphics system for the whole suite (starting one takes a
  // while); every test deletes its graphs.
  static void SetUpTestSuite() {
    GraphicsSystem = GraphicsSystemState{};
    GraphLayer = GraphLayerState{};
    Backend = BackendSettings{};
    GraphicsSystem.colorBitDepth = 32;
    ASSERT_EQ(Graphics_StartSystem(), 0);
  }
  static void TearDownTestSuite() { EXPECT_EQ(Graphics_EndSystem(), 0); }
  void SetUp() override { SetGraphFilterOutputBlend(0); }
  void TearDown() override { DeleteAllHandles(KV_HANDLE_KIND_GRAPH, nullptr); }

 public:
  // A graph with an alpha channel holding the pixels.
  static int MakeGraph(int width, int height, const Pixels& pixels) {
    BASEIMAGE image;
    EXPECT_EQ(NewBaseImageARGB8(width, height, &image), 0);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        const uint32_t p = pixels[size_t(y) * width + x];
        WriteBaseImagePixel(&image, x, y, R(p), G(p), B(p), A(p));
      }
    const int graph = NewGraphFromBaseImage(&image, nullptr, 0);
    DiscardBaseImage(&image);
    EXPECT_GT(graph, 0);
    return graph;
  }

  static Pixels ReadGraph(int handle) {
    GraphHandleData* graph = Graph_Lookup(handle, 0);
    Pixels out;
    if (graph == nullptr) return out;
    for (int y = 0; y < graph->height; y++)
      for (int x = 0; x < graph->width; x++) {
        int r, g, b, a;
        UnpackColorForFormat(graph->memImg.store->format, MemImg_ReadPixel(&graph->memImg, x, y), &r, &g, &b, &a);
        out.push_back(Argb(a, r, g, b));
      }
    return out;
  }

  static Pixels RandomPixels(int count, unsigned seed) {
    std::mt19937 random(seed);
    Pixels out(static_cast<size_t>(count));
    for (uint32_t& p : out) p = random();
    return out;
  }
};
