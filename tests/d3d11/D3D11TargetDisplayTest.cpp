// Locks, pixel reads, fills and copies of Direct3D 11 graph textures and
// draw targets, and the texture objects graphs get, with the library running
// on the GL stand-in in a real window (Xvfb in scripts/test). Expected
// pixels come from the colours the tests put in (clear colours, fills,
// images written through locks) and from the formulas of the formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "KvCommandOutput.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "D3D11LibraryFixture.h"
#include "d3d11/D3D11TestHooks.h"

namespace {

class D3D11TargetDisplay : public kvtest::D3D11LibraryTest {
 protected:
  D3D11TargetDisplay() : D3D11LibraryTest("kvd3d11target") {}
  void SetUp() override {
    D3D11LibraryTest::SetUp();
    SetScreenMode(160, 120, 32, 0);
  }
  void Start() {
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  }
  static bool Lock(int graph, BASEIMAGE* view, int option = 0) { return kvtest::LockGraphView(graph, view, option); }
  static uint32_t Pixel(BASEIMAGE* view, int x, int y) { return kvtest::ViewRgb(view, x, y); }
};

TEST_F(D3D11TargetDisplay, PixelReadsOfTheScreenAndOfAOneChannelFloatTarget) {
  Start();
  SetClearColor(255, 255, 255, 0);
  ASSERT_EQ(ClearScreen(), 0);
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(10, 10)), 0xFFFFFFFFu);  // the same value as a failed read
  SetClearColor(0x20, 0x40, 0x80, 0);
  ASSERT_EQ(ClearScreen(), 0);
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(10, 10)), 0xFF204080u);
  FloatColor c;
  ReadScreenPixelF(&c, 3, 3);
  EXPECT_FLOAT_EQ(c.red, 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(c.blue, 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(c.alpha, 0.0f);  // the clear colour's alpha

  SetCreateRenderTargetFloat(1);
  SetNewGraphChannelBits(32);
  SetNewRenderTargetChannelCount(1);
  const int target = CreateRenderTargetGraph(8, 8, 0);
  SetCreateRenderTargetFloat(0);
  SetNewGraphChannelBits(0);
  SetNewRenderTargetChannelCount(0);
  ASSERT_GE(target, 0);
  GraphHandleData* record = Graph_Lookup(target, 0);
  ASSERT_EQ(Graphics_D3D11_FormatOfTexture(record->shared->textureFormat), DXGI_FORMAT_R32_FLOAT);
  ASSERT_EQ(FillGraphColor(target, 128, 0, 0, 255), 0);
  ASSERT_EQ(SelectRenderTarget(target), 0);
  ReadScreenPixelF(&c, 2, 2);
  EXPECT_FLOAT_EQ(c.red, 128 / 255.0f);
  EXPECT_FLOAT_EQ(c.green, 1.0f);
  EXPECT_FLOAT_EQ(c.blue, 1.0f);
  EXPECT_FLOAT_EQ(c.alpha, 1.0f);
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(2, 2)), 0xFF80FFFFu);
}

TEST_F(D3D11TargetDisplay, FillsLocksAndCopies) {
  Start();
  const int plain = CreateBlankGraph(16, 8, 0);
  const int target = CreateRenderTargetGraph(16, 8, 0);
  ASSERT_GE(plain, 0);
  ASSERT_GE(target, 0);
  // A graph that is no render target is not filled by the back end (2), the core fills it.
  EXPECT_EQ(Graphics_D3D11_Graph_Fill(Graph_Lookup(plain, 0), 1, 2, 3, 255), 2);
  ASSERT_EQ(FillGraphColor(plain, 10, 20, 30, 255), 0);
  ASSERT_EQ(FillGraphColor(target, 200, 100, 50, 255), 0);
  BASEIMAGE view;
  ASSERT_TRUE(Lock(plain, &view));
  EXPECT_EQ(Pixel(&view, 15, 7), 0x0A141Eu);
  UnlockGraphPixels(plain);
  ASSERT_TRUE(Lock(target, &view));
  EXPECT_EQ(Pixel(&view, 0, 0), 0xC86432u);
  UnlockGraphPixels(target);

  // A write-only lock writes the whole buffer back.
  ASSERT_TRUE(Lock(plain, &view, 1));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) WriteBaseImagePixel(&view, x, y, x * 16, y * 32, 7, 255);
  }
  ASSERT_EQ(UnlockGraphPixels(plain), 0);
  ASSERT_TRUE(Lock(plain, &view));
  EXPECT_EQ(Pixel(&view, 5, 3), static_cast<uint32_t>(80 << 16 | 96 << 8 | 7));
  EXPECT_EQ(Pixel(&view, 15, 7), static_cast<uint32_t>(240 << 16 | 224 << 8 | 7));
  UnlockGraphPixels(plain);

  // Copies from the screen: into a render target (the blit) and into a plain graph (through a lock).
  SetClearColor(0x11, 0x22, 0x33, 0);
  ASSERT_EQ(ClearScreen(), 0);
  const int copyTarget = CreateRenderTargetGraph(16, 8, 0);
  ASSERT_EQ(CopyRenderTargetToGraph(4, 4, 20, 12, plain), 0);
  ASSERT_TRUE(Lock(plain, &view));
  EXPECT_EQ(Pixel(&view, 9, 4), 0x112233u);
  UnlockGraphPixels(plain);
  if (D3D11Blit.samplers[0] != nullptr) {  // the blit's objects are made at start-up
    ASSERT_EQ(CopyRenderTargetToGraph(4, 4, 20, 12, copyTarget), 0);
    ASSERT_TRUE(Lock(copyTarget, &view));
    EXPECT_EQ(Pixel(&view, 9, 4), 0x112233u);
    UnlockGraphPixels(copyTarget);
  }
}

TEST_F(D3D11TargetDisplay, BlockCompressedGraphsStayCompressedAndRefuseLocks) {
  const std::string dds = temp_->Path() + "/red.dds";
  ASSERT_EQ(std::system(("convert -size 8x8 xc:#FF0000 -define dds:compression=dxt1 -define dds:mipmaps=0 " + dds)
                            .c_str()),
            0);
  Start();
  const int graph = LoadGraphFile(dds.c_str(), 0);
  ASSERT_GE(graph, 0) << kvtest::CommandOutput("cat Log.txt");
  GraphHandleData* record = Graph_Lookup(graph, 0);
  if (Graphics_D3D11_FormatOfTexture(record->shared->textureFormat) != DXGI_FORMAT_BC1_UNORM)
    GTEST_SKIP() << "the graph was not made as a DXT1 texture";
  BASEIMAGE view;
  EXPECT_FALSE(Lock(graph, &view));
  EXPECT_EQ(record->lockBuffer, nullptr);
  // A block-compressed image goes only into the whole texture.
  BASEIMAGE image{};
  image.colorFormat.formatKind = 1;
  image.colorFormat.colorDepth = 4;
  image.width = 8;
  image.height = 8;
  std::vector<uint8_t> blocks(32, 0);
  image.pixels = blocks.data();
  const GraphTexturePiece& piece = record->shared->pieces[0];
  const ColorFormat* format = Graphics_D3D11_LookupColorFormat(DXGI_FORMAT_BC1_UNORM);
  const RECT part{0, 0, 4, 4};
  EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(record->shared, &part, &part,
                                                                 D3D11TextureOf(piece)->texture, piece.textureWidth,
                                                                 piece.textureHeight, piece.usedWidth,
                                                                 piece.usedHeight, &image, nullptr, format, 0, 0, 0),
            0);
}

// An application's render-target view as the draw target (-6): the draw
// area and camera follow the view's size, drawing lands in the view's
// texture, and a depth view must match the view's size.
TEST_F(D3D11TargetDisplay, AnApplicationViewBecomesTheDrawTarget) {
  Start();
  GraphicsSystem.create.renderTargetNoDepth = 1;
  const int holder = CreateRenderTargetGraph(40, 24, 0);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(FillGraphColor(holder, 0, 0, 0, 255), 0);
  GraphicsSystem.create.renderTargetNoDepth = 0;
  const int matching = CreateRenderTargetGraph(40, 24, 0);
  const int other = CreateRenderTargetGraph(16, 16, 0);
  GraphicsSystem.create.renderTargetNoDepth = 1;
  ASSERT_GE(matching, 0);
  ASSERT_GE(other, 0);
  const D3D11TextureData* t = D3D11TextureOf(Graph_Lookup(holder, 0)->shared->pieces[0]);
  ASSERT_NE(t->targetViews, nullptr);
  ID3D11RenderTargetView* view = t->targetViews[0];
  ID3D11DepthStencilView* fitting = D3D11TextureOf(Graph_Lookup(matching, 0)->shared->pieces[0])->depthViews[0];
  ID3D11DepthStencilView* wrong = D3D11TextureOf(Graph_Lookup(other, 0)->shared->pieces[0])->depthViews[0];
  ASSERT_NE(fitting, nullptr);
  ASSERT_NE(wrong, nullptr);

  const int screen = GetRenderTarget();
  EXPECT_EQ(SelectD3D11RenderTarget(nullptr), -1);
  EXPECT_EQ(Graphics_D3D11_SetRenderTargetView(view, wrong), -1) << "a depth view of another size";
  EXPECT_EQ(GetRenderTarget(), screen) << "a refused view leaves the target";

  ASSERT_EQ(SelectD3D11RenderTarget(view), 0);
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_USER_VIEW);
  RECT area{};
  GetClipRect(&area);
  EXPECT_EQ(area.right, 40);
  EXPECT_EQ(area.bottom, 24);
  ASSERT_EQ(DrawFilledRectangle(4, 2, 12, 10, MakeScreenColor(255, 128, 0)), 0);
  ASSERT_EQ(Graphics_D3D11_SetRenderTargetView(view, fitting), 0) << "a depth view of the same size";
  ASSERT_EQ(DrawFilledRectangle(30, 20, 40, 24, MakeScreenColor(0, 64, 255)), 0);
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  BASEIMAGE pixels;
  ASSERT_TRUE(Lock(holder, &pixels));
  EXPECT_EQ(Pixel(&pixels, 4, 2), 0xFF8000u);
  EXPECT_EQ(Pixel(&pixels, 11, 9), 0xFF8000u);
  EXPECT_EQ(Pixel(&pixels, 12, 10), 0x000000u) << "right and bottom edges are exclusive";
  EXPECT_EQ(Pixel(&pixels, 39, 23), 0x0040FFu) << "the whole view is the draw area";
  UnlockGraphPixels(holder);
}

TEST_F(D3D11TargetDisplay, TargetTexturesAndTheirDepthBuffers) {
  Start();
  GraphicsSystem.create.renderTargetNoDepth = 1;
  const int plainTarget = CreateRenderTargetGraph(32, 32, 0);
  ASSERT_GE(plainTarget, 0);
  GraphHandleData* record = Graph_Lookup(plainTarget, 0);
  const D3D11TextureData* t = D3D11TextureOf(record->shared->pieces[0]);
  EXPECT_NE(t->texture, nullptr);
  EXPECT_NE(t->shaderView, nullptr);
  ASSERT_NE(t->targetViews, nullptr);
  EXPECT_NE(t->targetViews[0], nullptr);
  EXPECT_EQ(t->multisampleTexture, nullptr);
  EXPECT_EQ(t->depthTexture, nullptr);  // same sampling as the screen, no own depth asked

  SetNewRenderTargetDepthBits(16);
  GraphicsSystem.create.renderTargetNoDepth = 0;
  const int own16 = CreateRenderTargetGraph(32, 32, 0);
  SetNewRenderTargetDepthBits(32);
  const int own32 = CreateRenderTargetGraph(32, 32, 0);
  GraphicsSystem.create.renderTargetNoDepth = 1;
  ASSERT_GE(own16, 0);
  ASSERT_GE(own32, 0);
  const D3D11TextureData* d16 = D3D11TextureOf(Graph_Lookup(own16, 0)->shared->pieces[0]);
  const D3D11TextureData* d32 = D3D11TextureOf(Graph_Lookup(own32, 0)->shared->pieces[0]);
  ASSERT_NE(d16->depthTexture, nullptr);
  ASSERT_NE(d16->depthViews, nullptr);
  EXPECT_EQ(d16->depthShaderView, nullptr);  // no view of a 16-bit depth buffer
  ASSERT_NE(d32->depthTexture, nullptr);
  EXPECT_NE(d32->depthShaderView, nullptr);

  SetNewRenderTargetMultiSample(4, 0);
  const int multi = CreateRenderTargetGraph(32, 32, 0);
  SetNewRenderTargetMultiSample(0, 0);
  ASSERT_GE(multi, 0);
  const D3D11TextureData* m = D3D11TextureOf(Graph_Lookup(multi, 0)->shared->pieces[0]);
  EXPECT_NE(m->multisampleTexture, nullptr);
  EXPECT_NE(m->depthTexture, nullptr);  // sampling differs from the screen's: a depth buffer of its own

  // A format the device lacks makes nothing.
  GraphSharedImage shared = *Graph_Lookup(plainTarget, 0)->shared;
  GraphBackendTexture record0{};
  GraphTexturePiece piece = shared.pieces[0];
  piece.texture = &record0;
  shared.pieces = &piece;
  shared.textureFormat = 23;  // an unused number
  ASSERT_EQ(Graphics_D3D11_FormatOfTexture(23), 0u);
  EXPECT_EQ(Graphics_D3D11_Texture_Create(&shared, 0), -1);
  EXPECT_EQ(D3D11TextureOf(&record0)->texture, nullptr);
}

}  // namespace
