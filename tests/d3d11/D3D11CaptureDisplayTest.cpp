// Screen and window capture and the platform textures behind graphs, with
// the library running in a real window (Xvfb in scripts/test): the desktop
// captured into a graph and into memory, refusals, the Direct3D 11 getters
// and a graph made around an application's texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "D3D11LibraryFixture.h"
#include "d3d11/D3D11TestHooks.h"

namespace {

// Runs the capture and texture-sharing calls against a live window and checks the results pixel by
// pixel, through a graph lock or by reading the screen back. The fixture only fixes the screen
// mode at 160 x 120. Each test starts the library itself, so a test that needs the software
// renderer can turn hardware acceleration off before startup. Tests that depend on a particular
// back end assert its kind right after startup, since the textures, views and desktop copy they
// inspect belong to that back end.
class D3D11CaptureDisplay : public kvtest::D3D11LibraryTest {
 protected:
  D3D11CaptureDisplay() : D3D11LibraryTest("kvd3d11capture") {}
  void SetUp() override {
    D3D11LibraryTest::SetUp();
    SetScreenMode(160, 120, 32, 0);
  }
  // The pixel (x, y) of a graph as 0xRRGGBB, through a lock.
  static uint32_t GraphPixel(int graph, int x, int y) {
    BASEIMAGE view;
    // A failed lock gives a value with the top byte set, which no 0xRRGGBB expectation can equal,
    // so an equality check on it fails.
    if (!kvtest::LockGraphView(graph, &view)) return 0xFFFFFFFFu;
    const uint32_t rgb = kvtest::ViewRgb(&view, x, y);
    UnlockGraphPixels(graph);
    return rgb;
  }
};

TEST_F(D3D11CaptureDisplay, RefusalsAndCapturesOnTheSoftwareRenderer) {
  EXPECT_EQ(CopyBackScreenToWindow(nullptr, 0, 0), -1);  // the library does not run
  SetHardwareAcceleration(0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  SetClearColor(0, 0, 0, 0);
  ClearScreen();
  PresentScreen();
  const int graph = CreateBlankGraph(200, 20, 0);
  ASSERT_GE(graph, 0);
  // On the software renderer a valid graph has no Direct3D 11 objects behind it, so the getters
  // answer null.
  EXPECT_EQ(GetGraphD3D11TextureObject(graph), nullptr);
  EXPECT_EQ(GetGraphD3D11TargetView(graph), nullptr);
  EXPECT_EQ(GetGraphD3D11DepthView(graph), nullptr);
  // Empty rectangles are refused: here left equals right (10), in the next call top equals bottom
  // (5).
  EXPECT_EQ(CaptureDesktopIntoGraph(10, 0, 10, 20, graph, 0, 0), -1);
  EXPECT_EQ(CaptureDesktopIntoGraph(0, 5, 10, 5, graph, 0, 0), -1);

  // Half of the rectangle lies left of the virtual screen: 50 columns land at x 50.
  ASSERT_EQ(FillGraphColor(graph, 255, 0, 255, 255), 0);
  // The rectangle is 100 columns wide, from -50 to 50. Graph columns 0-49 would come from left of
  // the screen and stay magenta, columns 50-99 receive desktop columns 0-49, and columns from 100
  // on lie past the rectangle.
  ASSERT_EQ(CaptureDesktopIntoGraph(-50, 0, 50, 20, graph, 0, 0), 0);
  for (int x : {0, 49, 100, 150, 199}) EXPECT_EQ(GraphPixel(graph, x, 10), 0xFF00FFu) << x;
  int changed = 0;
  for (int x = 50; x < 100; ++x) changed += GraphPixel(graph, x, 10) != 0xFF00FFu;
  // Every one of the 50 columns must have lost the magenta fill, which relies on the desktop
  // itself showing none along that row.
  EXPECT_EQ(changed, 50);

  int w = 0, h = 0, pitch = 0;
  // 16 bits a pixel is refused with null; 24 and 32 are accepted.
  EXPECT_EQ(CaptureDesktopToMemory(0, 0, 3, 2, &w, &h, &pitch, 16), nullptr);
  ASSERT_NE(CaptureDesktopToMemory(0, 0, 3, 2, &w, &h, &pitch, 32), nullptr);
  EXPECT_EQ(pitch, 12);
  ASSERT_NE(CaptureDesktopToMemory(0, 0, 3, 2, &w, &h, &pitch, 24), nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(pitch, 12);  // (24 x 3 / 8 + 3) / 4 x 4
  ASSERT_NE(CaptureDesktopToMemory(0, 0, 101, 50, &w, &h, &pitch, 24), nullptr);
  // 101 pixels of 3 bytes make 303 bytes, rounded up to the next multiple of 4.
  EXPECT_EQ(pitch, 304);
  // This rectangle lies wholly left of the virtual screen, so nothing is left after clipping and
  // the result is null.
  EXPECT_EQ(CaptureDesktopToMemory(-100, 0, -10, 10, &w, &h, &pitch, 32), nullptr);
}

TEST_F(D3D11CaptureDisplay, AGraphAroundAnApplicationsTextureDrawsIt) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  // A 4 x 2 texture: left half red, right half blue.
  std::vector<uint32_t> texels(8);
  // i % 4 is the column in a row of four texels, so columns 0 and 1 are red and columns 2 and 3
  // blue in both rows.
  for (int i = 0; i < 8; ++i) texels[i] = (i % 4) < 2 ? 0xFF0000FFu : 0xFFFF0000u;  // R8G8B8A8 in memory
  D3D11_TEXTURE2D_DESC desc{4, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // The row pitch is 16 bytes: 4 texels of 4 bytes.
  D3D11_SUBRESOURCE_DATA data{texels.data(), 16, 0};
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, &data, &texture), S_OK);
  const int graph = CreateGraphFromD3D11Texture(texture);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(GetGraphD3D11TextureObject(graph), texture);
  // The texture was made with the shader resource binding alone, so the graph has no target view.
  EXPECT_EQ(GetGraphD3D11TargetView(graph), nullptr);
  EXPECT_EQ(GraphPixel(graph, 0, 0), 0xFF0000u);
  EXPECT_EQ(GraphPixel(graph, 3, 1), 0x0000FFu);
  // The drawing part runs only when the textured shader exists; the lock checks above do not need
  // it.
  if (D3D11Shaders.textured[0] != nullptr) {
    SetClearColor(0, 0, 0, 0);
    ClearScreen();
    // The 4 x 2 texture is stretched tenfold to 40 x 20: red covers x 10-29 and blue x 30-49. The
    // probes at 15 and 45 stay well away from the seam, where filtering could mix the colours, and
    // (5, 5) lies outside the quad.
    ASSERT_EQ(DrawGraphStretched(10, 10, 50, 30, graph, 0), 0);
    EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(15, 15)) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(45, 25)) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(5, 5)) & 0xFFFFFF, 0u);
  }
  DeleteHandleNow(graph);
  // The application's texture outlives the graph.
  D3D11_TEXTURE2D_DESC after{};
  D3D11Tex2D_GetDesc(texture, &after);
  EXPECT_EQ(after.Width, 4u);
  D3D11Tex2D_Release(texture);

  // A format without a colour format makes no graph and leaves no handle.
  const int before = GetHandleCount(KV_HANDLE_KIND_GRAPH);
  D3D11_TEXTURE2D_DESC odd{4, 4, 1, 1, DXGI_FORMAT_R32G32B32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                           D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture2D* unsupported = nullptr;
  // A device may refuse to create this format at all; the check is then skipped.
  if (D3D11Dev_CreateTexture2D(&odd, nullptr, &unsupported) == S_OK) {
    EXPECT_EQ(CreateGraphFromD3D11Texture(unsupported), -1);
    EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_GRAPH), before);
    D3D11Tex2D_Release(unsupported);
  }
}

}  // namespace

#include <chrono>

#include "KvWinAPI.h"

namespace {

TEST_F(D3D11CaptureDisplay, DesktopDuplicationGivesOneFrameAtATimeAtMostOncePerRefresh) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  IDXGIOutput1* output = D3D11Backend.targets[0].output1;
  ASSERT_NE(output, nullptr);
  IDXGIOutputDuplication* duplication = nullptr;
  ASSERT_EQ(output->DuplicateOutput(D3D11Dev_Instance(), &duplication), S_OK);
  DXGI_OUTDUPL_DESC desc{};
  duplication->GetDesc(&desc);
  EXPECT_EQ(desc.ModeDesc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  DXGI_OUTDUPL_FRAME_INFO info{};
  IDXGIResource* frame = nullptr;
  ASSERT_EQ(duplication->AcquireNextFrame(0, &info, &frame), S_OK);
  IDXGIResource* second = nullptr;
  // While a frame is held, a second acquire is an invalid call, not a timeout, and hands out no
  // resource.
  EXPECT_EQ(duplication->AcquireNextFrame(0, &info, &second), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(second, nullptr);
  ID3D11Texture2D* texture = nullptr;
  // QueryInterface adds a reference, so texture and frame are each released below.
  ASSERT_EQ(frame->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)), S_OK);
  D3D11_TEXTURE2D_DESC td{};
  texture->GetDesc(&td);
  EXPECT_EQ(td.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(td.Width, desc.ModeDesc.Width);
  EXPECT_EQ(td.Height, desc.ModeDesc.Height);
  texture->Release();
  frame->Release();
  // Taken before the release, so the measured time covers both the release and the next acquire.
  const auto released = std::chrono::steady_clock::now();
  EXPECT_EQ(duplication->ReleaseFrame(), S_OK);
  EXPECT_EQ(duplication->ReleaseFrame(), DXGI_ERROR_INVALID_CALL);
  const HRESULT soon = duplication->AcquireNextFrame(0, &info, &frame);
  // The timeout is demanded only if less than 10 ms passed; on a slow run a refresh may have come
  // in between and a new frame is then correct.
  if (std::chrono::steady_clock::now() - released < std::chrono::milliseconds(10)) {
    EXPECT_EQ(soon, DXGI_ERROR_WAIT_TIMEOUT);
  }
  // A frame that did arrive has to be given back, or the acquire below would fail as an invalid
  // call.
  if (soon == S_OK) {
    frame->Release();
    duplication->ReleaseFrame();
  }
  ASSERT_EQ(duplication->AcquireNextFrame(100, &info, &frame), S_OK);  // waits for the next refresh
  frame->Release();
  EXPECT_EQ(duplication->ReleaseFrame(), S_OK);
  duplication->Release();
}

TEST_F(D3D11CaptureDisplay, AWindowWithKnownPixelsIsCapturedThroughTheDesktopCopy) {
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
  for (int i = 0; i < 10; ++i) PumpMessages();
  POINT origin{0, 0};
  // The capture calls take desktop coordinates, so the client area's origin is translated first.
  ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
  // Three different channel values, so that swapped red and blue would show.
  SetClearColor(0x12, 0x9A, 0xE4, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(PresentScreen(), 0);
  const int graph = CreateBlankGraph(40, 30, 0);
  ASSERT_GE(graph, 0);
  // Calls the back end's capture directly. The rectangle is 40 x 30, the size of the graph, and
  // lies inside the window's client area.
  ASSERT_EQ(Graphics_D3D11_Desktop_CaptureToGraph(origin.x + 20, origin.y + 10, origin.x + 60, origin.y + 40, graph,
                                                  0, 0),
            0);
  ID3D11Texture2D* copy = D3D11Backend.targets[0].desktopCopy;
  ASSERT_NE(copy, nullptr);
  for (int y = 0; y < 30; y += 7) {
    for (int x = 0; x < 40; x += 9) EXPECT_EQ(GraphPixel(graph, x, y), 0x129AE4u) << x << "," << y;
  }
  // A second capture right away finds no new frame and keeps the copy.
  ASSERT_EQ(CaptureDesktopIntoGraph(origin.x, origin.y, origin.x + 40, origin.y + 30, graph, 0, 0), 0);
  EXPECT_EQ(D3D11Backend.targets[0].desktopCopy, copy);
  EXPECT_EQ(GraphPixel(graph, 5, 5), 0x129AE4u);
  int w = 0, h = 0, pitch = 0;
  auto* pixels = static_cast<const uint8_t*>(
      CaptureDesktopToMemory(origin.x, origin.y, origin.x + 101, origin.y + 50, &w, &h, &pitch, 24));
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pitch, 304);
  // 24 bits: three bytes a pixel, blue first, the next pixel right behind;
  // 32 bits: ARGB, four bytes a pixel with the desktop's opaque alpha.
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8),
            (std::vector<uint8_t>{0xE4, 0x9A, 0x12, 0xE4, 0x9A, 0x12, 0xE4, 0x9A}));
  pixels = static_cast<const uint8_t*>(
      CaptureDesktopToMemory(origin.x, origin.y, origin.x + 101, origin.y + 50, &w, &h, &pitch, 32));
  ASSERT_NE(pixels, nullptr);
  // 101 pixels of 4 bytes make 404, already a multiple of 4, so no padding is added.
  EXPECT_EQ(pitch, 404);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8),
            (std::vector<uint8_t>{0xE4, 0x9A, 0x12, 0xFF, 0xE4, 0x9A, 0x12, 0xFF}));
}

// The back screen copied into the window 100 pixels left of its client
// area: the window's left columns show the back screen from column 100 on,
// one to one, and the rest of the window is left as it was.
TEST_F(D3D11CaptureDisplay, CopyBackScreenToWindowClipsAtTheClientEdge) {
  SetHardwareAcceleration(0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  for (int i = 0; i < 10; ++i) PumpMessages();
  ASSERT_EQ(SelectRenderTarget(KV_TARGET_BACK_SCREEN), 0);
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // Puts black into the window before the bars are drawn. The bars are never presented, so any
  // colour found in the window later came from the copy.
  ASSERT_EQ(PresentScreen(), 0);
  ASSERT_EQ(DrawFilledRectangle(0, 0, 100, 120, MakeScreenColor(255, 0, 0)), 0);
  ASSERT_EQ(DrawFilledRectangle(100, 0, 130, 120, MakeScreenColor(0, 0, 255)), 0);
  ASSERT_EQ(DrawFilledRectangle(130, 0, 160, 120, MakeScreenColor(0, 255, 0)), 0);
  // Shifted left by 100, the red bar falls outside the client area, blue (100-129) lands on
  // columns 0-29 and green (130-159) on 30-59. Columns from 60 on keep the black presented
  // earlier.
  ASSERT_EQ(CopyBackScreenToWindow(GetAppWindow(), -100, 0), 0);
  const int graph = CreateBlankGraph(160, 120, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(CaptureWindowIntoGraph(GetAppWindow(), 0, 0, 160, 120, graph, 0, 0), 0);
  // The columns probed are the first and last of each band, so a shift by a single pixel fails.
  for (int y : {0, 60, 119}) {
    EXPECT_EQ(GraphPixel(graph, 0, y), 0x0000FFu) << y;
    EXPECT_EQ(GraphPixel(graph, 29, y), 0x0000FFu) << y;
    EXPECT_EQ(GraphPixel(graph, 30, y), 0x00FF00u) << y;
    EXPECT_EQ(GraphPixel(graph, 59, y), 0x00FF00u) << y;
    EXPECT_EQ(GraphPixel(graph, 60, y), 0x000000u) << y;
    EXPECT_EQ(GraphPixel(graph, 159, y), 0x000000u) << y;
  }
}

}  // namespace

#include "KvMovie.h"

namespace {

TEST_F(D3D11CaptureDisplay, PlayingAStillImageFullScreenClearsTheBackScreen) {
  const std::string png = temp_->Path() + "/still.png";
  // Needs ImageMagick's convert on the path; the PNG24 prefix forces a plain 24-bit RGB file.
  ASSERT_EQ(std::system(("convert -size 16x16 xc:#FF0000 PNG24:" + png).c_str()), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  SetClearColor(0x40, 0x40, 0x40, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // Changes only the colour for later clears; the screen stays grey, as the next check shows.
  // Black after playback therefore proves that the call itself cleared.
  SetClearColor(0, 0, 0, 0);
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(5, 5)) & 0xFFFFFF, 0x404040u);
  // Counted before the failing call too, so a handle left behind by the missing file would also be
  // noticed.
  const int graphs = GetHandleCount(KV_HANDLE_KIND_GRAPH);
  EXPECT_EQ(PlayMovieFullScreen((temp_->Path() + "/missing.ogv").c_str(), 1, 0), -1);
  ASSERT_EQ(PlayMovieFullScreen(png.c_str(), 1, 0), 0);
  // Neither the earlier grey nor the red of the image may remain.
  EXPECT_EQ(static_cast<uint32_t>(ReadScreenPixel(5, 5)) & 0xFFFFFF, 0u);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_GRAPH), graphs);  // the graph is gone again
}

}  // namespace
