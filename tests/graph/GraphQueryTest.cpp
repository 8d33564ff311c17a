// Graph queries, the colour key, palettes of software graphs, pixel reads of
// the draw target, locking (a failed back-end lock leaves no lock behind) and
// the creation-setting setters.
#include "GraphTestSupport.h"

namespace {

TEST_F(GraphTest, DimensionsOfScreensAndGraphs) {
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphDimensions(KV_TARGET_BACK_SCREEN, &w, &h), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Each output is optional, so a caller that needs only the width may pass null for the height.
  EXPECT_EQ(GetGraphDimensions(KV_TARGET_FRONT_SCREEN, &w, nullptr), 0);
  EXPECT_EQ(GetGraphDimensions(-3, &w, &h), -1);
  float fw, fh;
  EXPECT_EQ(GetGraphDimensionsF(KV_TARGET_BACK_SCREEN, &fw, &fh), 0);
  EXPECT_EQ(fw, 640.0f);
  int graph = CreateBlankGraph(30, 20, 0);
  ASSERT_GT(graph, 0);
  EXPECT_EQ(GetGraphDimensions(graph, &w, &h), 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(GetGraphDimensionsF(graph, &fw, &fh), 0);
  EXPECT_EQ(fh, 20.0f);
  EXPECT_EQ(GetGraphTextureDimensions(graph, &w, &h), 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(GetGraphMipLevelCount(graph), 1);
  // The next value is not a live handle; the count below confirms that this test has made just one
  // graph.
  EXPECT_EQ(GetGraphMipLevelCount(graph + 1), -1);
  EXPECT_EQ(CountGraphHandles(), 1);
  EXPECT_EQ(Graph_IsMultisampleTarget(graph), 0);
  EXPECT_EQ(GetRenderTargetMultiSampleQuality(4), -1);  // no device
}

TEST_F(GraphTest, ColorKeyAndCreationSetters) {
  // Components are masked to eight bits, not clamped: 0x1FF becomes 0xFF, but 0x180 becomes 0x80,
  // where clamping would give 0xFF. Packed with red on top they make 0xFF0080.
  EXPECT_EQ(SetColorKey(0x1FF, 0, 0x180), 0);
  int r, g, b;
  EXPECT_EQ(GetColorKey(&r, &g, &b), 0);
  EXPECT_EQ(r, 0xFF);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0x80);
  EXPECT_EQ(ImageLoadGlobals.transColor, 0xFF0080u);
  // A sample count above the limit is cut, here from 32 to 16.
  EXPECT_EQ(SetNewRenderTargetMultiSample(32, 3), 0);
  EXPECT_EQ(GraphicsSystem.create.multiSampleCount, 16);
  SetNewRenderTargetDepthBits(24);
  EXPECT_EQ(GraphLayer.depthBitDepth, 24);
  // A depth that is not supported falls back to 16 and does not keep the 24 set just before.
  SetNewRenderTargetDepthBits(20);
  EXPECT_EQ(GraphLayer.depthBitDepth, 16);
  SetNewRenderTargetMipLevels(-2);
  EXPECT_EQ(GraphLayer.renderTargetMipLevels, 1);
  SetNewGraphCubeMapFlag(7);
  EXPECT_EQ(GraphLayer.cubeMap, 1);
  // Switched off again, because the settings captured below would otherwise ask for a cube map.
  SetNewGraphCubeMapFlag(0);
  SetNewGraphColorDepth(16);
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  EXPECT_EQ(settings.colorBitDepth, 16);
  EXPECT_EQ(settings.transparentColor, 0xFF0080u);
  EXPECT_EQ(settings.managed, 1);
  EXPECT_EQ(settings.renderTargetDepthBuffer, 1);
  int graph = Graph_CreateBlank(&settings, 8, 8, 0, 0, 0, 0);
  ASSERT_GT(graph, 0);
  EXPECT_EQ(Graph(graph)->shared->textureFormat, KV_TEXFMT_SOFT_16);

  // The reserved divided handles are copied by the capture.
  int32_t reserved[3] = {1, 2, 3};
  GraphicsSystem.create.dividedHandles = reserved;
  GraphicsSystem.create.dividedCount = 3;
  CaptureGraphCreateSettings(&settings);
  // The global points to an array on this test's stack, so it is cleared right after the capture,
  // before any later creation could follow it.
  GraphicsSystem.create.dividedHandles = nullptr;
  GraphicsSystem.create.dividedCount = 0;
  ASSERT_NE(settings.nextDividedHandles, nullptr);
  EXPECT_NE(settings.nextDividedHandles, reserved);
  EXPECT_EQ(settings.nextDividedHandles[2], 3);
  // The captured settings hold their own copy of the handle array, which has to be given back
  // through this call.
  Graph_ReleaseCapturedSettings(&settings);

  // A preset handle value is taken when free.
  int freed = CreateBlankGraph(4, 4, 0);
  // Creating and deleting a graph yields a handle value that is well formed and known to be free.
  ASSERT_GT(freed, 0);
  ASSERT_EQ(DeleteGraphHandle(freed), 0);
  SetNewGraphHandleValue(freed);
  EXPECT_EQ(CreateBlankGraph(4, 4, 0), freed);
  // Takes the preset away, so that later creations do not ask for the same value again.
  SetNewGraphHandleValue(0);
}

TEST_F(GraphTest, RenderTargetGraphsInSoftware) {
  EXPECT_EQ(CreateRenderTargetGraph(64, 64, 1), -1);
  int target = CreateRenderTargetGraph(64, 64, 0);
  EXPECT_GT(target, 0);
  EXPECT_EQ(CopyGraphDepthImage(target, target), -1);  // not hardware graphs
}

TEST_F(GraphTest, ScreenPixelReads) {
  // Right and bottom are exclusive, so the rectangle covers only the pixel at 639, 0, the last
  // column of the first row.
  RECT last{639, 0, 640, 1};
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, &last, 0x00123456u);
  EXPECT_EQ(ReadScreenPixel(640, 0), -1);
  EXPECT_EQ(ReadScreenPixel(0, -1), -1);
  EXPECT_EQ(ReadScreenPixel(639, 0), 0x123456);
  FloatColor colour;
  // The function returns the caller's pointer even outside the screen, so failure shows only in
  // the four components of -1.
  EXPECT_EQ(ReadScreenPixelF(&colour, 640, 0), &colour);
  EXPECT_EQ(colour.red, -1.0f);
  EXPECT_EQ(colour.green, -1.0f);
  EXPECT_EQ(colour.blue, -1.0f);
  EXPECT_EQ(colour.alpha, -1.0f);
  ReadScreenPixelF(&colour, 639, 0);
  // Bytes are scaled by 1/255, so 0x12, which is 18, becomes about 0.0706.
  EXPECT_FLOAT_EQ(colour.red, 0x12 / 255.0f);
  EXPECT_FLOAT_EQ(colour.blue, 0x56 / 255.0f);
}

TEST_F(GraphTest, PalettesOfSoftwareGraphs) {
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImagePAL8(4, 4, &image, 0), 0);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) WriteBaseImagePaletteIndex(&image, x, y, y * 4 + x);
  // The last valid index gets a known colour. The pixels use only indices 0 to 15, so this entry
  // is reachable through the palette functions alone.
  SetBaseImagePaletteEntry(&image, 255, 1, 2, 3, 0);
  int graph = NewGraphFromBaseImage(&image, nullptr, 0);
  ASSERT_GT(graph, 0);
  ASSERT_EQ(Graph(graph)->memImg.store->usePalette, 1);
  int r, g, b;
  EXPECT_EQ(GetGraphPaletteEntry(graph, 256, &r, &g, &b), -1);
  EXPECT_EQ(GetGraphPaletteEntry(graph, -1, &r, &g, &b), -1);
  ASSERT_EQ(GetGraphPaletteEntry(graph, 255, &r, &g, &b), 0);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
  int er, eg, eb, ea;
  // Entry 5 of the source image is the reference for both the untouched original palette and the
  // state after the revert.
  GetBaseImagePaletteEntry(&image, 5, &er, &eg, &eb, &ea);
  ASSERT_EQ(GetGraphPaletteEntry(graph, 5, &r, &g, &b), 0);
  EXPECT_EQ(r, er);
  EXPECT_EQ(g, eg);
  EXPECT_EQ(b, eb);

  ASSERT_EQ(SetGraphPaletteEntry(graph, 5, MakeScreenColor(10, 20, 30)), 0);
  ASSERT_EQ(GetGraphPaletteEntry(graph, 5, &r, &g, &b), 0);
  EXPECT_EQ(r, 10);
  EXPECT_EQ(g, 20);
  EXPECT_EQ(b, 30);
  // Setting an entry changes only the current palette. The original one keeps the first colour and
  // is what RevertGraphPalette copies back.
  ASSERT_EQ(GetGraphOriginalPaletteEntry(graph, 5, &r, &g, &b), 0);
  EXPECT_EQ(r, er);
  EXPECT_EQ(RevertGraphPalette(graph), 0);
  ASSERT_EQ(GetGraphPaletteEntry(graph, 5, &r, &g, &b), 0);
  EXPECT_EQ(g, eg);

  int plain = CreateBlankGraph(4, 4, 0);
  EXPECT_EQ(GetGraphPaletteEntry(plain, 0, &r, &g, &b), -1);
  EXPECT_EQ(SetGraphPaletteEntry(plain, 0, 0), -1);
  EXPECT_EQ(RevertGraphPalette(plain), -1);
  // With a device in use the next blank graph is made in hardware, where there is no palette to
  // read.
  UseDevice(2048);
  int hardware = CreateBlankGraph(4, 4, 0);
  ASSERT_GT(hardware, 0);
  EXPECT_EQ(GetGraphPaletteEntry(hardware, 0, &r, &g, &b), -1);
  DiscardBaseImage(&image);
}

TEST_F(GraphTest, LockingSoftwareGraphsAndScreens) {
  int graph = CreateBlankGraph(8, 8, 0);
  ASSERT_GT(graph, 0);
  int pitch = 0;
  void* pixels = nullptr;
  const ColorFormat* format = nullptr;
  ASSERT_EQ(LockGraphPixels(graph, &pitch, &pixels, &format, 0), 0);
  EXPECT_EQ(pixels, Graph(graph)->memImg.pixels);  // no copy
  EXPECT_EQ(pitch, Graph(graph)->memImg.store->pitch);
  EXPECT_EQ(format, Graph(graph)->memImg.store->format);
  // Locks do not nest: a second lock is refused while the first is held, so one unlock ends it and
  // another unlock fails.
  EXPECT_EQ(LockGraphPixels(graph, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(UnlockGraphPixels(graph), 0);
  EXPECT_EQ(UnlockGraphPixels(graph), -1);
  ASSERT_EQ(LockGraphPixels(KV_TARGET_BACK_SCREEN, &pitch, &pixels, nullptr, 0), 0);
  EXPECT_EQ(pixels, GraphicsSystem.softwareScreen.pixels);
  EXPECT_EQ(LockGraphPixels(graph + 1, nullptr, nullptr, nullptr, 0), -1);
}

TEST_F(GraphTest, AFailedBackEndLockLeavesTheGraphUnlocked) {
  UseDevice(2048);
  int graph = CreateBlankGraph(8, 8, 0);
  ASSERT_GT(graph, 0);
  // Makes sure that the lock below has to go through the back end, since a software graph would
  // hand out its own pixels without it.
  ASSERT_TRUE(Graph_IsHardware(Graph(graph)));
  EXPECT_EQ(LockGraphPixels(KV_TARGET_FRONT_SCREEN, nullptr, nullptr, nullptr, 0), -1);  // screens only in software
  // Changed only after the graph exists, so its creation succeeds and the lock alone fails.
  Backend.kind = KV_BACKEND_D3D11;  // whose graph lock fails until the back end exists
  EXPECT_EQ(LockGraphPixels(graph, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(Graph(graph)->locked, 0);
  EXPECT_EQ(UnlockGraphPixels(graph), -1);  // nothing to unlock, nothing owed to the back end
  EXPECT_EQ(LockGraphPixels(graph, nullptr, nullptr, nullptr, 0), -1);  // tried again, not refused as locked
  EXPECT_EQ(Graph(graph)->locked, 0);
}

TEST_F(GraphTest, DropFlagAndLostNotification) {
  int graph = CreateBlankGraph(4, 4, 0);
  // Any nonzero flag is stored as 1.
  EXPECT_EQ(SetGraphDropOnDeviceLoss(graph, 5), 0);
  EXPECT_EQ(Graph(graph)->dropOnDeviceLoss, 1);
  // Starts at a value that is neither 0 nor 1, so the 1 found later must have been written by the
  // deletion. The graph keeps this address, so the variable has to outlive it.
  int32_t lost = -7;
  EXPECT_EQ(SetGraphLostNotify(graph, &lost), 0);
  EXPECT_EQ(DeleteGraphsMarkedForDeviceLoss(), 0);
  EXPECT_EQ(lost, 1);
  // The handle died with the deletion above, so both setters now refuse it.
  EXPECT_EQ(SetGraphDropOnDeviceLoss(graph, 1), -1);
  EXPECT_EQ(SetGraphLostNotify(graph, &lost), -1);
}

}  // namespace
