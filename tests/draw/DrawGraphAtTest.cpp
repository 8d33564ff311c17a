// The image draw frame on DrawGraphAt and DrawGraphAtF: software pixels,
// refused handles, the empty draw area, a graph still loading, the blend
// graph check, the subtract emulation and what a device receives (recording
// back end); the draws of base images, soft images and image files.
#include <cstring>

#include "DrawTestSupport.h"
#include "KvSoftImage.h"

using namespace drawtest;
using kvtest::RecorderScope;

namespace {

std::function<bool(int, int, int*, int*)> PlainAt(int left, int top) {
  return [=](int x, int y, int* sx, int* sy) {
    *sx = x - left;
    *sy = y - top;
    return *sx >= 0 && *sx < kSpriteW && *sy >= 0 && *sy < kSpriteH;
  };
}

}  // namespace

TEST_F(DrawTest, PlainAndFloatDrawsPutTheSpriteWhereTheyAreTold) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  EXPECT_EQ(DrawGraphAt(10, 20, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(10, 20))));

  // Truncated toward zero: (10.9, -0.5) draws at (10, 0).
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphAtF(10.9f, -0.5f, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(10, 0))));

  // Partly outside the screen: clipped, never out of bounds.
  ClearScreen(kBackground);
  EXPECT_EQ(DrawGraphAt(-30, -20, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(-30, -20))));
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, RefusedHandlesDrawNothing) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  int deleted = LoadSprite();
  ASSERT_GT(deleted, 0);
  DeleteGraphHandle(deleted);
  // The same slot reused with a new check counter makes the old value stale.
  int reused = LoadSprite();
  ASSERT_GT(reused, 0);
  int otherKind = (g & ~KV_HANDLE_KIND_MASK) | (KV_HANDLEKIND_SOFTIMAGE << KV_HANDLE_KIND_SHIFT);
  for (int bad : {0, -1, otherKind, deleted, INT32_MIN, g | KV_HANDLE_SLOT_MASK}) {
    EXPECT_EQ(DrawGraphAt(0, 0, bad, 0), -1) << bad;
    EXPECT_EQ(DrawGraphAtF(0, 0, bad, 0), -1) << bad;
  }
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));

  // An empty draw area returns 0 before the handle is looked at.
  SetClipRect(10, 10, 10, 50);
  ASSERT_TRUE(GraphicsSystem.emptyDrawArea);
  EXPECT_EQ(DrawGraphAt(0, 0, -1, 0), 0);
  EXPECT_EQ(DrawGraphAtF(0, 0, 12345, 0), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));
  ResetClipRect();

  // Before start-up has finished only DrawGraphAt tests the library.
  LibraryState.running = 0;
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), -1);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));
  EXPECT_EQ(DrawGraphAtF(0, 0, g, 0), 0);
  LibraryState.running = 1;
  DeleteGraphHandle(g);
  DeleteGraphHandle(reused);
}

TEST_F(DrawTest, AGraphStillLoadingIsFinishedAndDrawnInTheSameCall) {
  ASSERT_EQ(StartLoadThreads(2), 0);
  SetAsyncLoadMode(1);
  int g = LoadSprite();
  SetAsyncLoadMode(0);
  ASSERT_GT(g, 0);
  EXPECT_EQ(DrawGraphAt(5, 6, g, 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(5, 6))));
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, BlendGraphMustCoverTheGraphOnTheSoftwareRenderer) {
  int g = LoadSprite();
  int same = CreateBlankGraph(kSpriteW, kSpriteH, 0);
  int narrow = CreateBlankGraph(kSpriteW - 1, kSpriteH, 0);
  ASSERT_GT(g, 0);
  ASSERT_GT(same, 0);
  ASSERT_GT(narrow, 0);
  ASSERT_EQ(SetBlendImage(narrow, 128, 64), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), -1);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));
  ASSERT_EQ(SetBlendImage(same, 128, 64), 0);
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);
  // The position mode is not available to the software renderer.
  SetBlendImagePositionMode(1);
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), -1);
  SetBlendImagePositionMode(0);
  ASSERT_EQ(SetBlendImage(-1, 0, 0), 0);

  // A device draws with a blend graph of any size.
  ASSERT_EQ(SetBlendImage(narrow, 128, 64), 0);
  {
    RecorderScope scope;
    scope.recorder.MarkDeviceTextured(g);
    EXPECT_EQ(DrawGraphAt(3, 4, g, 0), 0);
    auto draws = scope.recorder.Named("DrawImage");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Ptr(5), Graph_Lookup(narrow, 0));
  }
  GraphicsSystem.blendGraph = -1;
  GraphicsSystem.softwareBlendGraph = nullptr;
  DeleteGraphHandle(g);
  DeleteGraphHandle(same);
  DeleteGraphHandle(narrow);
}

TEST_F(DrawTest, DeviceReceivesIntegerAndFloatPositions) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  EXPECT_EQ(DrawGraphAt(7, -3, g, 1), 0);
  EXPECT_EQ(DrawGraphAtF(10.9f, -0.5f, g, 0), 0);
  auto draws = scope.recorder.Named("DrawImage");
  ASSERT_EQ(draws.size(), 2u);
  // (x, y, x as float, y as float, graph, blend graph, transparent, integer flag)
  EXPECT_EQ(draws[0].Int(0), 7);
  EXPECT_EQ(draws[0].Int(1), -3);
  EXPECT_EQ(draws[0].Float(2), 7.0);
  EXPECT_EQ(draws[0].Float(3), -3.0);
  EXPECT_EQ(draws[0].Ptr(4), Graph_Lookup(g, 0));
  EXPECT_EQ(draws[0].Ptr(5), nullptr);
  EXPECT_EQ(draws[0].Int(6), 1);
  EXPECT_EQ(draws[0].Int(7), 1);
  EXPECT_EQ(draws[1].Int(0), 10);
  EXPECT_EQ(draws[1].Int(1), 0);
  EXPECT_EQ(draws[1].Float(2), static_cast<double>(10.9f));
  EXPECT_EQ(draws[1].Float(3), -0.5);
  EXPECT_EQ(draws[1].Int(7), 0);
  // The 2D state was entered once, before the first draw.
  EXPECT_EQ(scope.recorder.Named("ApplyProjection").size(), 1u);
  EXPECT_TRUE(ScreenEquals(100, 100, [](int, int) { return kBackground; }));

  // A device without a device object answers -1, which the draw returns.
  scope.recorder.SetResult("DrawImage", -1);
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), -1);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, SubtractIsEmulatedAroundTheClampedRectangle) {
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  SetClipRect(20, 10, 300, 200);
  RecorderScope scope;
  scope.recorder.MarkDeviceTextured(g);
  ASSERT_EQ(SetBlending(KV_BLEND_SUB, 200), 0);
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphAt(0, 5, g, 0), 0);
  std::vector<std::string> names = scope.recorder.DrawNames();
  ASSERT_EQ(names, (std::vector<std::string>{"DrawRectFilled", "DrawImage", "DrawRectFilled"}));
  for (const auto& fill : scope.recorder.Named("DrawRectFilled")) {
    // (0, 5, 64, 53) clamped into (20, 10, 300, 200).
    EXPECT_EQ(fill.Int(0), 20);
    EXPECT_EQ(fill.Int(1), 10);
    EXPECT_EQ(fill.Int(2), 64);
    EXPECT_EQ(fill.Int(3), 53);
  }
  // The caller's mode and parameter are in force again.
  EXPECT_EQ(GraphicsSystem.blendMode, KV_BLEND_SUB);
  EXPECT_EQ(GraphicsSystem.blendParam, 200);
  // A back end that subtracts by itself needs no emulation.
  GraphicsSystem.nativeSubtract = 1;
  scope.recorder.Clear();
  EXPECT_EQ(DrawGraphAt(0, 5, g, 0), 0);
  EXPECT_EQ(scope.recorder.DrawNames(), std::vector<std::string>{"DrawImage"});
  GraphicsSystem.nativeSubtract = 0;
  SetBlending(0, 255);
  DeleteGraphHandle(g);
}

TEST_F(DrawTest, BaseImagesSoftImagesAndFilesAreDrawnThroughTemporaryGraphs) {
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageXRGB8(kSpriteW, kSpriteH, &image), 0);
  for (int y = 0; y < kSpriteH; y++)
    for (int x = 0; x < kSpriteW; x++) {
      uint32_t c = sprite_.At(x, y);
      WriteBaseImagePixel(&image, x, y, (c >> 16) & 255, (c >> 8) & 255, c & 255, 255);
    }
  EXPECT_EQ(DrawBaseImageDirect(4, 8, &image), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(4, 8))));
  EXPECT_EQ(CountGraphHandles(), 0);
  DiscardBaseImage(&image);

  ClearScreen(kBackground);
  EXPECT_EQ(DrawImageFileAt(12, 3, sprite_.path.c_str(), 0), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(12, 3))));

  ClearScreen(kBackground);
  ASSERT_EQ(SoftImage_Initialize(), 0);
  int soft = LoadSoftImageFile(sprite_.path.c_str());
  ASSERT_GE(soft, 0);
  EXPECT_EQ(ShowSoftImage(20, 30, soft), 0);
  EXPECT_TRUE(ScreenEquals(100, 100, Mapped(PlainAt(20, 30))));
  ReleaseSoftImage(soft);
  SoftImage_Terminate();
  EXPECT_EQ(CountGraphHandles(), 0);
}

TEST_F(DrawTest, AnisotropyLimitMarksTheSettingsOnlyWhenItChanges) {
  int current = GraphicsSystem.maxAnisotropy;
  GraphicsSystem.drawSettingsChanged = 0;
  EXPECT_EQ(SetAnisotropyLimit(current), 0);
  EXPECT_EQ(GraphicsSystem.drawSettingsChanged, 0);
  EXPECT_EQ(SetAnisotropyLimit(current + 3), 0);
  EXPECT_EQ(GraphicsSystem.drawSettingsChanged, 1);
  EXPECT_EQ(GraphicsSystem.maxAnisotropy, current + 3);
  RecorderScope scope;
  EXPECT_EQ(SetAnisotropyLimit(8), 0);
  auto calls = scope.recorder.Named("SetMaxAnisotropy");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int(0), 8);
  EXPECT_EQ(FlushDrawBatch(), 0);
  EXPECT_EQ(scope.recorder.Named("FlushVertices").size(), 1u);
}
