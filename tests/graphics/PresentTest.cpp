// Presentation on the software path, seen at its GDI calls (the WinApiTable's
// StretchDIBits, SetDIBitsToDevice and Rectangle are recorded): the six
// presents of start-up, the bitmap header, scaled and centred presents, the
// full-screen rectangle with its black clears, the graph display area and a
// user screen image; then clearing, reading and saving the screen (a PNG
// read back by ImageMagick equals the screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KvBaseImage.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "GraphicsTestSupport.h"
#include "KvCommandOutput.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

struct GdiCall {
  bool stretch = false;
  int x = 0, y = 0, width = 0, height = 0;           // destination
  int srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
  BITMAPINFOHEADER header{};
  DWORD masks[3] = {};
  const void* bits = nullptr;
};

struct GdiLog {
  static std::vector<GdiCall> Calls;
  static int Rectangles;
  static GdiCall Record(bool stretch, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                        const BITMAPINFO* info) {
    GdiCall call;
    call.stretch = stretch;
    call.x = x, call.y = y, call.width = w, call.height = h;
    call.srcX = sx, call.srcY = sy, call.srcWidth = sw, call.srcHeight = sh;
    call.header = info->bmiHeader;
    std::memcpy(call.masks, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER), sizeof call.masks);
    call.bits = bits;
    Calls.push_back(call);
    return call;
  }
  static int WINAPI Stretch(HDC, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                            const BITMAPINFO* info, UINT, DWORD) {
    Record(true, x, y, w, h, sx, sy, sw, sh, bits, info);
    return sh;
  }
  static int WINAPI ToDevice(HDC, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT, UINT lines, const void* bits,
                             const BITMAPINFO* info, UINT) {
    Record(false, x, y, static_cast<int>(w), static_cast<int>(h), sx, sy, static_cast<int>(w), static_cast<int>(h),
           bits, info);
    return static_cast<int>(lines);
  }
  static BOOL WINAPI Rect(HDC, int, int, int, int) {
    ++Rectangles;
    return TRUE;
  }
};
std::vector<GdiCall> GdiLog::Calls;
int GdiLog::Rectangles;

// A library started on the dummy video driver with its GDI output recorded.
// Each test sets what it needs before Start().
class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvpresent");
    UsePrivateWindowDirectory();
    GraphicsSystem = GraphicsSystemState{};
    Hook();
    GdiLog::Calls.clear();
    GdiLog::Rectangles = 0;
    ChangeWindowMode(1);
    SetVSyncWait(0);
    SetHardwareAcceleration(0);  // the software presents are what is checked
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    // Shut-down unloads the table; the next use loads the real functions again.
    if (WinApi.Loaded) {
      WinApi.StretchDIBits = saved_.StretchDIBits;
      WinApi.SetDIBitsToDevice = saved_.SetDIBitsToDevice;
      WinApi.Rectangle = saved_.Rectangle;
    }
    GraphicsSystem = GraphicsSystemState{};
    Backend = BackendSettings{};
    SetWindowScale(1.0, 1.0);
    ChangeWindowMode(1);
    temp_.reset();
  }
  // Records the GDI output from here on (shut-down unloads the table, so
  // every start-up needs it again).
  void Hook() {
    EnsureWinApiTable();
    if (WinApi.StretchDIBits != GdiLog::Stretch) {
      saved_.StretchDIBits = WinApi.StretchDIBits;
      saved_.SetDIBitsToDevice = WinApi.SetDIBitsToDevice;
      saved_.Rectangle = WinApi.Rectangle;
    }
    WinApi.StretchDIBits = GdiLog::Stretch;
    WinApi.SetDIBitsToDevice = GdiLog::ToDevice;
    WinApi.Rectangle = GdiLog::Rect;
  }
  void Start() {
    Hook();
    ASSERT_EQ(LibraryStartup(), 0);
    GdiLog::Calls.clear();
  }
  static const GdiCall& Present() {
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_FALSE(GdiLog::Calls.empty());
    static GdiCall none;
    return GdiLog::Calls.empty() ? none : GdiLog::Calls.back();
  }
  // Fills a rectangle of the software screen with a colour.
  static void Fill(int left, int top, int right, int bottom, int red, int green, int blue) {
    RECT rect{left, top, right, bottom};
    MEMIMG* screen = &GraphicsSystem.softwareScreen;
    MemImg_FillRaw(screen, &rect, PackColorForFormat(screen->store->format, red, green, blue, 255));
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  struct {
    decltype(WinApi.StretchDIBits) StretchDIBits;
    decltype(WinApi.SetDIBitsToDevice) SetDIBitsToDevice;
    decltype(WinApi.Rectangle) Rectangle;
  } saved_{};
};

TEST_F(PresentTest, StartUpPresentsSixTimesThroughSetDIBitsToDevice) {
  EXPECT_EQ(PresentScreen(), -1) << "nothing is presented before start-up";
  EXPECT_TRUE(GdiLog::Calls.empty());
  Hook();
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  // Six from the graphics system's initialisation, one more when start-up
  // leaves the front screen for the back screen (and then selects the front
  // screen again).
  ASSERT_EQ(GdiLog::Calls.size(), 7u);
  const GraphicsSystemState& g = GraphicsSystem;
  for (const GdiCall& call : GdiLog::Calls) {
    EXPECT_FALSE(call.stretch);
    EXPECT_EQ(call.x, 0);
    EXPECT_EQ(call.y, 0);
    EXPECT_EQ(call.width, 640);
    EXPECT_EQ(call.height, 480);
    EXPECT_EQ(call.bits, g.softwareScreen.pixels);
  }
  const BITMAPINFOHEADER& h = GdiLog::Calls[0].header;
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 640);
  EXPECT_EQ(h.biHeight, -480) << "top-down rows";
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 16);
  EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_BITFIELDS));
  EXPECT_EQ(GdiLog::Calls[0].masks[0], 0xF800u);
  EXPECT_EQ(GdiLog::Calls[0].masks[1], 0x07E0u);
  EXPECT_EQ(GdiLog::Calls[0].masks[2], 0x001Fu);
  EXPECT_GT(g.lastPresentTime, g.previousPresentTime);
  EXPECT_GT(GetFrameRate(), 0.0f) << "from the last two of the six presents";
  EXPECT_EQ(g.presenting, 0);
}

TEST_F(PresentTest, HeaderWidthCoversThePitch) {
  struct Case {
    int width, depth, headerWidth;
    DWORD red;
  } cases[] = {{642, 16, 648, 0xF800}, {642, 32, 644, 0x00FF0000}, {640, 32, 640, 0x00FF0000}};
  for (const Case& c : cases) {
    SetScreenMode(c.width, 480, c.depth, 0);
    Start();
    const GdiCall& call = Present();
    EXPECT_EQ(call.header.biWidth, c.headerWidth) << c.width << "x" << c.depth;
    EXPECT_EQ(call.header.biBitCount, c.depth);
    EXPECT_EQ(call.masks[0], c.red);
    EXPECT_EQ(call.width, c.width) << "only the screen is drawn";
    EXPECT_EQ(call.header.biWidth * c.depth / 8, GraphicsSystem.softwareScreen.store->pitch);
    LibraryShutdown();
  }
}

TEST_F(PresentTest, AScaledWindowGetsAStretchedPresentFromItsTopLeftCorner) {
  SetWindowScale(2.0, 2.0);
  Start();
  WindowSystemStateRecord& w = WindowSystemState;
  w.clientRectScreen = RECT{0, 0, 1280, 960};
  GdiCall call = Present();
  EXPECT_TRUE(call.stretch);
  EXPECT_EQ(call.x, 0);
  EXPECT_EQ(call.y, 0);
  EXPECT_EQ(call.width, 1280);
  EXPECT_EQ(call.height, 960);
  EXPECT_EQ(call.srcWidth, 640);
  EXPECT_EQ(call.srcHeight, 480);
  // A client area of another size keeps the picture at its top-left corner,
  // where the mouse positions map: cropped when smaller, with a margin on
  // the right and below when larger. Only a maximised window that fits the
  // screen to it (its scale the largest that fits, one pixel spare) centres
  // the picture, as the mouse positions do there.
  struct Client {
    RECT rect;
    int maximized, sizeNotFitted;
  };
  const Client clients[] = {
      {{100, 50, 100 + 1400, 50 + 1000}, 0, 0},
      {{100, 50, 100 + 1400, 50 + 1000}, 1, 1},
      {{0, 0, 1280, 733}, 0, 0},
      {{100, 50, 100 + 1400, 50 + 1000}, 1, 0},
  };
  for (const Client& c : clients) {
    w.clientRectScreen = c.rect;
    w.normalClientRect = RECT{0, 0, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top};
    w.maximized = c.maximized;
    w.sizeNotFitted = c.sizeNotFitted;
    int x = 0, y = 0, width = 1280, height = 960;
    if (c.maximized && !c.sizeNotFitted) {
      const int clientWidth = c.rect.right - c.rect.left, clientHeight = c.rect.bottom - c.rect.top;
      const double fit = std::min((clientWidth - 1) / 640.0, (clientHeight - 1) / 480.0);
      width = static_cast<int>(640 * fit);
      height = static_cast<int>(480 * fit);
      x = (clientWidth - width) / 2;
      y = (clientHeight - height) / 2;
    }
    call = Present();
    SCOPED_TRACE(testing::Message() << "maximised " << c.maximized << ", not fitted " << c.sizeNotFitted
                                    << ", client bottom " << c.rect.bottom);
    EXPECT_TRUE(call.stretch);
    EXPECT_EQ(call.x, x);
    EXPECT_EQ(call.y, y);
    EXPECT_EQ(call.width, width);
    EXPECT_EQ(call.height, height);
  }
  w.maximized = 0;
  w.sizeNotFitted = 0;
}

TEST_F(PresentTest, LowResolutionEmulationStretchesTo640x480) {
  SetLowResolutionEmulation(1);
  Start();
  const GdiCall& call = Present();
  EXPECT_TRUE(call.stretch);
  EXPECT_EQ(call.width, 640);
  EXPECT_EQ(call.height, 480);
  EXPECT_EQ(call.srcWidth, 320);
  EXPECT_EQ(call.srcHeight, 240);
}

TEST_F(PresentTest, FullScreenOnTheDesktopStretchesIntoTheFitRectangle) {
  ChangeWindowMode(0);
  SelectFullScreenResolutionMode(0);
  Start();
  Backend.blackClearCount = 2;
  for (int i = 0; i < 3; i++) Present();
  EXPECT_EQ(GdiLog::Rectangles, 2) << "the first presents after a display change paint the display black";
  EXPECT_EQ(Backend.blackClearCount, 0);
  Graphics_ComputeFullScreenRect();
  const RECT& r = GraphicsSystem.fullScreenRect;
  const GdiCall& call = GdiLog::Calls.back();
  EXPECT_TRUE(call.stretch);
  EXPECT_EQ(call.x, r.left);
  EXPECT_EQ(call.y, r.top);
  EXPECT_EQ(call.width, r.right - r.left);
  EXPECT_EQ(call.height, r.bottom - r.top);
  EXPECT_EQ(call.srcWidth, 640);
  EXPECT_GT(r.right - r.left, 0);
}

TEST_F(PresentTest, GraphDisplayAreaShowsItsPartScaledOverTheScreen) {
  EXPECT_EQ(SetScreenDisplayArea(100, 100, 50, 50), -1);
  EXPECT_EQ(GraphicsSystem.graphDisplayAreaSet, 0);
  EXPECT_EQ(SetScreenDisplayArea(0, 0, 320, 240), 0);
  SetScreenMode(640, 480, 32, 0);
  Start();
  EXPECT_EQ(SetScreenDisplayArea(0, 0, 10, 10), -1) << "only before start-up";
  Fill(0, 0, 640, 480, 0, 0, 0);
  Fill(160, 120, 320, 240, 255, 0, 0);  // the lower right quarter of the area
  SetBlending(KV_BLEND_ADD, 128);        // the application's settings do not reach the present
  const GdiCall& call = Present();
  EXPECT_EQ(call.bits, GraphicsSystem.workScreen.pixels);
  EXPECT_EQ(MemImg_ReadPixel(&GraphicsSystem.workScreen, 100, 100) & 0xFFFFFF, 0u);
  EXPECT_EQ(MemImg_ReadPixel(&GraphicsSystem.workScreen, 320, 240) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(MemImg_ReadPixel(&GraphicsSystem.workScreen, 639, 479) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(MemImgSystem.blendMode, KV_BLEND_ADD);
  // An area outside the screen is empty: nothing is shown.
  GraphicsSystem.graphDisplayArea = RECT{700, 0, 800, 100};
  GdiLog::Calls.clear();
  EXPECT_EQ(PresentScreen(), -1);
  EXPECT_TRUE(GdiLog::Calls.empty());
}

TEST_F(PresentTest, UserScreenImageOfFormat2IsShownFromItsMemory) {
  std::vector<uint16_t> pixels(640 * 480, 0x7C00);
  ASSERT_EQ(AttachUserScreenImage(pixels.data(), 2), 0);
  Start();
  const GdiCall& call = Present();
  EXPECT_EQ(call.bits, pixels.data());
  EXPECT_EQ(call.header.biBitCount, 16);
  EXPECT_EQ(call.header.biWidth, 640);
  EXPECT_EQ(call.masks[0], 0x7C00u);
  EXPECT_EQ(call.masks[1], 0x03E0u);
  EXPECT_EQ(call.masks[2], 0x001Fu);
}

TEST_F(PresentTest, ClearingFillsTheTargetWithTheBackground) {
  SetScreenMode(64, 48, 32, 0);
  Start();
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  SetClearColor(10, 20, 30, 0);
  RECT part{8, 8, 16, 16};
  ClearRenderTarget(&part);
  EXPECT_EQ(MemImg_ReadPixel(screen, 8, 8) & 0xFFFFFF, 0x0A141Eu);
  EXPECT_EQ(MemImg_ReadPixel(screen, 16, 16) & 0xFFFFFF, 0u);
  SetClearColor(200, 100, 50, 0);
  RECT negative{-1, 8, 16, 16};
  ClearRenderTarget(&negative);
  EXPECT_EQ(MemImg_ReadPixel(screen, 0, 0) & 0xFFFFFF, 0xC86432u) << "a negative left clears everything";
  EXPECT_EQ(MemImg_ReadPixel(screen, 63, 47) & 0xFFFFFF, 0xC86432u);
}

// Runs a command and returns its standard output.
std::string Output(const std::string& command) { return kvtest::CommandOutput(command); }

TEST_F(PresentTest, ScreenSavedAsPngReadsBackEqual) {
  SetScreenMode(40, 30, 32, 0);
  Start();
  MEMIMG* screen = &GraphicsSystem.softwareScreen;
  for (int y = 0; y < 30; y++) {
    for (int x = 0; x < 40; x++) Fill(x, y, x + 1, y + 1, x * 6, y * 8, (x * y) & 255);
  }
  ASSERT_EQ(SaveScreenImageAsPng(0, 0, 40, 30, "screen.png", 6), 0);
  ASSERT_EQ(SaveScreenImageAsPngW(10, 5, 30, 25, u"part.png", 9), 0);
  ASSERT_EQ(SaveScreenImageAsBmp(0, 0, 40, 30, "screen.bmp"), 0);
  ASSERT_EQ(SaveScreenImageAsJpegN(0, 0, 40, 30, "screen.jpgXX", 10, 90, 1), 0);
  EXPECT_TRUE(std::filesystem::exists("screen.jpg"));

  // ImageMagick reads the files: raw RGB bytes, row by row.
  struct File {
    const char* name;
    int left, top, width, height;
  } files[] = {{"screen.png", 0, 0, 40, 30}, {"part.png", 10, 5, 20, 20}, {"screen.bmp", 0, 0, 40, 30}};
  for (const File& f : files) {
    std::string rgb = Output(std::string("convert ") + f.name + " -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(f.width * f.height * 3)) << f.name;
    for (int y = 0; y < f.height; y++) {
      for (int x = 0; x < f.width; x++) {
        uint32_t want = MemImg_ReadPixel(screen, f.left + x, f.top + y) & 0xFFFFFF;
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (y * f.width + x) * 3;
        uint32_t got = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        ASSERT_EQ(got, want) << f.name << " at " << x << "," << y;
      }
    }
  }

  // Rectangles outside the screen and writers that fail give -1.
  EXPECT_EQ(SaveScreenImageAsPng(0, 0, 41, 30, "outside.png", 6), -1);
  EXPECT_EQ(SaveScreenImageAsPng(-1, 0, 10, 10, "outside.png", 6), -1);
  EXPECT_EQ(SaveScreenImageAsPng(5, 5, 5, 10, "outside.png", 6), -1);
  EXPECT_FALSE(std::filesystem::exists("outside.png"));
  for (int kind = 0; kind < 4; kind++) {
    EXPECT_EQ(SaveScreenImage(0, 0, 40, 30, "no-such-folder/screen.img", kind, 80, 1, 6), -1) << "kind " << kind;
  }
  EXPECT_EQ(SaveScreenImageAsDds(0, 0, 40, 30, "screen.dds"), 0);
  EXPECT_EQ(GraphicsSystem.drawScreenLocked, 0) << "every lock was undone";

  // Reading a rectangle into a base image.
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageXRGB8(12, 12, &image), 0);
  EXPECT_EQ(ReadRenderTargetRectAt(4, 4, 14, 14, &image, 2, 2), 0);
  uint32_t read = 0;
  std::memcpy(&read, static_cast<uint8_t*>(image.pixels) + 2 * image.pitch + 2 * 4, 4);
  EXPECT_EQ(read & 0xFFFFFF, MemImg_ReadPixel(screen, 4, 4) & 0xFFFFFF);
  EXPECT_EQ(ReadRenderTargetRectAt(4, 4, 15, 14, &image, 2, 2), -1) << "destination too small";
  EXPECT_EQ(ReadRenderTargetRect(30, 20, 41, 30, &image), -1) << "outside the screen";
  DiscardBaseImage(&image);
}

}  // namespace
