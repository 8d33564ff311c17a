// The mask area on the software renderer: the mask screen's growth and fill,
// mask handles made blank, from ImageMagick-made images and as tiles (now and
// queued), the byte writes into the mask screen, mask text, the draw brackets
// with nesting, the reverse flag and the pending after-step, a masked draw of
// a PNG graph checked against the mask rule, a rebuild after a device loss,
// and refusals of bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../draw/DrawTestSupport.h"
#include "KvFont.h"
#include "KvMask.h"
#include "KvMaskTestHooks.h"
#include "KvWinAPI.h"

using namespace drawtest;

namespace {

// Runs the mask calls on small known byte patterns and compares what lands in mask masks, the mask
// screen and the visible screen. The tests share the global MaskSystem record: they fill its bytes
// directly or through the mask calls, then read them back. With the mask screen open, a draw goes
// into MaskSystem.workImage between a prepare step and an after-step, and the after-step copies to
// the screen what the mask bytes let through. Masks are reached through handles, so their bytes
// are read back through a base image. Direct reads of mask screen bytes need an earlier successful
// OpenMaskScreen.
class MaskTest : public DrawTest {
 protected:
  // The reset must come before the base set-up, because resetting afterwards would throw away what
  // that set-up records in MaskSystem, and the check on initialized depends on it.
  void SetUp() override {
    MaskSystem = MaskSystemState{};  // the record outlives the graphics system, as at process start
    DrawTest::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so the failure has to be
    // looked for here before going on.
    if (HasFatalFailure()) return;
    ASSERT_EQ(MaskSystem.initialized, 1);
  }

  // Rows are pitch bytes apart, which need not equal the width. There is no bounds check, and
  // bytes is null once the mask screen is closed or its surfaces are freed.
  static uint8_t ScreenByte(int x, int y) { return MaskSystem.bytes[static_cast<size_t>(y) * MaskSystem.pitch + x]; }
  // Writes whole rows including any padding, and covers the mask's full height whatever the
  // current target is, which ClearMaskScreen does not do.
  static void FillScreenBytes(uint8_t v) {
    std::memset(MaskSystem.bytes, v, static_cast<size_t>(MaskSystem.pitch) * MaskSystem.height);
  }
  // The data is w * h bytes, row after row with no padding, since WriteMaskData is given no pitch.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value, so a
  // failed creation still returns its handle.
  static int BlankMask(int w, int h, const std::vector<uint8_t>& data) {
    int mask = CreateBlankMask(w, h);
    EXPECT_GT(mask, 0);
    EXPECT_EQ(WriteMaskData(w, h, data.data(), mask), 0);
    return mask;
  }
  // Reads one byte per pixel at the base image's own pitch. On a mask whose load is still queued,
  // the result is the finished byte, so a test needs no wait of its own.
  static uint8_t MaskByte(int mask, int x, int y) {
    BASEIMAGE image;
    EXPECT_EQ(GetMaskAsBaseImage(&image, mask), 0);
    return static_cast<const uint8_t*>(image.pixels)[static_cast<size_t>(y) * image.pitch + x];
  }
  // A w x h PNG made by ImageMagick from raw RGB bytes.
  std::string RawToImage(const std::vector<uint8_t>& rgb, int w, int h, const std::string& name,
                         const std::string& options = "") {
    std::string raw = Path(name + ".rgb");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the converter opens the file.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    std::string out = Path(name);
    // Raw RGB has no header, so size and depth must stand before the input name. The caller's
    // options follow the input and so shape the written image.
    std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 rgb:" + raw +
                          " " + options + " " + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
};

// The mask screen follows the target upwards only: 640 x 480 becomes 800 x 600 for the larger
// graph and stays there for the 320 x 240 one.
TEST_F(MaskTest, ScreenGrowsWithTheTargetAndKeepsItsBytes) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  EXPECT_EQ(MaskSystem.width, 640);
  EXPECT_EQ(MaskSystem.height, 480);
  EXPECT_EQ(IsMaskScreenInUse(), 1);
  // The pattern changes along both axes, so a copy made with the wrong pitch shows up. At (0, 240)
  // it gives 240, the value the fill check below looks for.
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) MaskSystem.bytes[static_cast<size_t>(y) * MaskSystem.pitch + x] = (x * 7 + y) & 0xFF;
  int big = CreateRenderTargetGraph(800, 600, 0);
  ASSERT_GT(big, 0);
  ASSERT_EQ(SelectRenderTarget(big), 0);
  EXPECT_EQ(MaskSystem.width, 800);
  EXPECT_EQ(MaskSystem.height, 600);
  EXPECT_EQ(MaskSystem.workImage.width, 800);
  int bad = 0;
  for (int y = 0; y < 600; y++)
    for (int x = 0; x < 800; x++) {
      // The old area keeps its pattern, so (639, 479) holds 4952 & 0xFF = 88, while the added
      // area, such as (640, 0), must be zero and let drawing through.
      uint8_t want = x < 640 && y < 480 ? (x * 7 + y) & 0xFF : 0;
      bad += ScreenByte(x, y) != want;
    }
  EXPECT_EQ(bad, 0);
  // Growth may replace the work image, so drawing must be directed at the current one or masked
  // draws would miss the composite.
  EXPECT_EQ(GraphicsSystem.softwareDrawTarget, &MaskSystem.workImage);
  int small = CreateRenderTargetGraph(320, 240, 0);
  ASSERT_EQ(SelectRenderTarget(small), 0);
  EXPECT_EQ(MaskSystem.width, 800);
  EXPECT_EQ(MaskSystem.height, 600);
  // The fill covers the target's rows, never more than the mask's.
  ASSERT_EQ(ClearMaskScreen(1), 0);
  EXPECT_EQ(ScreenByte(0, 239), 255);
  EXPECT_EQ(ScreenByte(0, 240), 240);  // untouched below the target
  SelectRenderTarget(KV_TARGET_BACK_SCREEN);
  EXPECT_EQ(CloseMaskScreen(), 0);
  EXPECT_EQ(IsMaskScreenInUse(), 0);
  EXPECT_EQ(MaskSystem.bytes, nullptr);
  // Enabling does not open a mask screen by itself; with none present it fails.
  EXPECT_EQ(Mask_EnableScreen(1), -1);
}

TEST_F(MaskTest, DrawMaskAtCombinesByMode) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  const std::vector<uint8_t> data = {0x0F, 0xF0, 0x00, 0xFF, 0x3C, 0xC3};  // 3 x 2
  int mask = BlankMask(3, 2, data);
  // Pairs a mode with the byte rule expected of it, where d is the byte already on the mask screen
  // and s the mask's byte.
  struct Case {
    int mode;
    uint8_t (*op)(uint8_t d, uint8_t s);
  } cases[] = {
      {0, [](uint8_t d, uint8_t s) -> uint8_t { return d & s; }},
      {1, [](uint8_t d, uint8_t s) -> uint8_t { return d | s; }},
      {2, [](uint8_t, uint8_t s) -> uint8_t { return s; }},
      {3, [](uint8_t d, uint8_t) -> uint8_t { return d; }},
  };
  for (const Case& c : cases) {
    // 0x5A has bits set in both halves, so the modes can be told apart: with the mask byte 0x0F
    // they give 0x0A, 0x5F, 0x0F and 0x5A in order.
    FillScreenBytes(0x5A);
    EXPECT_EQ(DrawMaskAt(10, 20, mask, c.mode), 0);
    // The loop takes in a border one pixel wide around the 3 x 2 mask, so a write past any edge is
    // caught.
    for (int y = 19; y < 23; y++)
      for (int x = 9; x < 14; x++) {
        bool inside = x >= 10 && x < 13 && y >= 20 && y < 22;
        uint8_t want = inside ? c.op(0x5A, data[(y - 20) * 3 + (x - 10)]) : 0x5A;
        EXPECT_EQ(ScreenByte(x, y), want) << "mode " << c.mode << " at " << x << "," << y;
      }
  }
  // Clipped to the draw area: the part left of x = 0 is cut off.
  FillScreenBytes(0);
  // Mask column 0 falls at x = -1, so screen (0, 0) takes column 1 of row 0, 0xF0, and (1, 1)
  // takes column 2 of row 1, 0xC3.
  EXPECT_EQ(DrawMaskAt(-1, 0, mask, 2), 0);
  EXPECT_EQ(ScreenByte(0, 0), 0xF0);
  EXPECT_EQ(ScreenByte(1, 1), 0xC3);
}

TEST_F(MaskTest, TiledMaskIsAnchoredAtItsCorner) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2
  int mask = BlankMask(4, 2, data);
  FillScreenBytes(0);
  // The pattern starts at the given corner even when that lies off the screen, and the right and
  // bottom edges are exclusive. Starting it at the clipped edge would put 1 instead of 4 at x = 0.
  ASSERT_EQ(TileMaskOnScreen(-3, 0, 10, 4, mask), 0);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 11; x++) {
      uint8_t want = x < 10 && y < 4 ? data[(y % 2) * 4 + (x + 3) % 4] : 0;
      EXPECT_EQ(ScreenByte(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(ScreenByte(0, 0), 4);  // column 0 takes mask column 3
  // The data form makes, uses and deletes its own mask.
  FillScreenBytes(0);
  ASSERT_EQ(TileMaskDataOnScreen(2, 2, 6, 3, 4, 2, data.data()), 0);
  EXPECT_EQ(ScreenByte(2, 2), 1);
  EXPECT_EQ(ScreenByte(5, 2), 4);
  // Only the mask made at the top is left; a second handle would mean the temporary one was not
  // deleted.
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MASK), 1);
}

TEST_F(MaskTest, RawBlocksByTransparencyMode) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  const std::vector<uint8_t> block = {0, 255, 100, 7};  // 2 x 2
  // The predicate says which source bytes are skipped, leaving the screen byte as it was. Mode 0
  // skips 255, mode 1 skips 0, mode 2 skips nothing, and the out-of-range 9 acts as mode 1.
  struct Case {
    int mode;
    bool (*keeps)(uint8_t s);
  } cases[] = {
      {0, [](uint8_t s) { return s == 255; }},
      {1, [](uint8_t s) { return s == 0; }},
      {2, [](uint8_t) { return false; }},
      {9, [](uint8_t s) { return s == 0; }},
  };
  for (const Case& c : cases) {
    FillScreenBytes(42);
    ASSERT_EQ(DrawMaskDataAt(5, 6, 2, 2, block.data(), c.mode), 0);
    for (int i = 0; i < 4; i++) {
      // For the block 0, 255, 100, 7 over 42, mode 0 leaves 0, 42, 100, 7 and mode 1 leaves 42,
      // 255, 100, 7.
      uint8_t want = c.keeps(block[i]) ? 42 : block[i];
      EXPECT_EQ(ScreenByte(5 + i % 2, 6 + i / 2), want) << "mode " << c.mode << " byte " << i;
    }
  }
  // A null block is accepted and reported as success, unlike a bad handle.
  EXPECT_EQ(DrawMaskDataAt(5, 6, 2, 2, nullptr, 2), 0);
}

TEST_F(MaskTest, TextSetsOrClearsOnlyGlyphBytes) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  FillScreenBytes(0);
  int width = DrawTextToMask(10, 10, 1, "Mask");
  ASSERT_GT(width, 0);
  std::vector<uint8_t> lit(static_cast<size_t>(MaskSystem.pitch) * MaskSystem.height);
  // The whole buffer is copied, padding included, so that one index serves both the copy and the
  // live bytes later.
  std::memcpy(lit.data(), MaskSystem.bytes, lit.size());
  int on = 0, stray = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      uint8_t v = lit[static_cast<size_t>(y) * MaskSystem.pitch + x];
      if (v == 255) on++;
      if (v != 0 && v != 255) stray++;
      // The returned width bounds the text: a lit byte left of or above the start, or at x = 10 +
      // width and beyond, counts as stray.
      if (v != 0 && (x < 10 || y < 10 || x >= 10 + width)) stray++;
    }
  EXPECT_GT(on, 20);
  EXPECT_EQ(stray, 0);
  // Flag 0 over an all-255 screen clears exactly the same pixels.
  FillScreenBytes(255);
  ASSERT_EQ(DrawTextToMask(10, 10, 0, "Mask"), width);
  int bad = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      size_t i = static_cast<size_t>(y) * MaskSystem.pitch + x;
      bad += MaskSystem.bytes[i] != (lit[i] == 255 ? 0 : 255);
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(DrawFormattedTextToMask(10, 10, 1, "%s", "Mask"), width);
  // Outside the draw area nothing is written.
  FillScreenBytes(0);
  // The right edge is exclusive, so columns 10 to 14 may take glyph bytes and column 15 is the
  // first that must stay zero.
  SetClipRect(0, 0, 15, 480);
  DrawTextToMask(10, 10, 1, "Mask");
  int outside = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 15; x < 640; x++) outside += ScreenByte(x, y) != 0;
  EXPECT_EQ(outside, 0);
}

TEST_F(MaskTest, BlueChannelOfEveryImageKind) {
  // Pixels: opaque red, white, grey 77, grey 200 (2 x 2).
  const std::vector<uint8_t> rgb = {255, 0, 0, 255, 255, 255, 77, 77, 77, 200, 200, 200};
  // These are the blue values. The red pixel tells the channels apart, since taking its red byte
  // would give 255 instead of 0.
  const uint8_t want[4] = {0, 255, 77, 200};
  struct Kind {
    const char* name;
    const char* options;
  } kinds[] = {
      {"argb.png", "-alpha set -define png:color-type=6"},
      {"rgb565.bmp", "-define bmp:subtype=RGB565"},
      {"palette.png", "-define png:color-type=3"},
      {"plain.bmp", "-type TrueColor"},
  };
  for (const Kind& k : kinds) {
    std::string path = RawToImage(rgb, 2, 2, k.name, k.options);
    int mask = LoadMaskImage(path.c_str());
    ASSERT_GT(mask, 0) << k.name;
    int w = 0, h = 0;
    ASSERT_EQ(GetMaskDimensions(&w, &h, mask), 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    for (int i = 0; i < 4; i++) {
      // 5-6-5 keeps five bits of blue: within one step of 8 of v.
      EXPECT_NEAR(MaskByte(mask, i % 2, i / 2), want[i], std::string(k.name) == "rgb565.bmp" ? 8 : 0)
          << k.name << " pixel " << i;
    }
    // The same file from memory gives the same bytes.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int fromMemory = CreateMaskFromMemory(file.data(), static_cast<int>(file.size()));
    ASSERT_GT(fromMemory, 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(MaskByte(fromMemory, i % 2, i / 2), MaskByte(mask, i % 2, i / 2));
    DeleteMaskHandle(mask);
    DeleteMaskHandle(fromMemory);
  }
}

TEST_F(MaskTest, TilesAreCutRowByRowAndATooNarrowImageIsRefused) {
  // 6 x 4: tile (c, r) of 2 x 2 has blue 10 * (r * 3 + c) + 1.
  std::vector<uint8_t> rgb(6 * 4 * 3);
  // Index 2 is the blue byte, the one a mask takes. Tile column 2 of row 1 gets 10 * (3 + 2) + 1 =
  // 51.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) rgb[(y * 6 + x) * 3 + 2] = static_cast<uint8_t>(10 * ((y / 2) * 3 + x / 2) + 1);
  std::string path = RawToImage(rgb, 6, 4, "tiles.png");
  int handles[5];
  // Five of the six tiles are asked for, so the count may stop short of the grid. The fourth tile
  // is the first of the second row and holds 31.
  ASSERT_EQ(LoadMaskTiles(path.c_str(), 5, 3, 2, 2, 2, handles), 0);
  for (int k = 0; k < 5; k++) {
    int w = 0, h = 0;
    ASSERT_EQ(GetMaskDimensions(&w, &h, handles[k]), 0);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(MaskByte(handles[k], 1, 1), 10 * k + 1) << "tile " << k;
  }
  // Taken while the five good tiles are alive, so the later comparison shows that a refused call
  // leaves no handles behind.
  const int before = GetHandleCount(KV_HANDLEKIND_MASK);
  int refused[4];
  EXPECT_EQ(LoadMaskTiles(path.c_str(), 4, 2, 2, 3, 2, refused), 0);  // exactly 6 wide
  for (int k = 0; k < 4; k++) DeleteMaskHandle(refused[k]);
  // Two rows of height 3 need 6 pixel rows and the image has 4; the width of 6 would fit.
  EXPECT_EQ(LoadMaskTiles(path.c_str(), 4, 2, 2, 3, 3, refused), -1);   // 6 rows needed
  EXPECT_EQ(LoadMaskTiles(path.c_str(), 3, 1, 3, 7, 1, refused), -1);   // one pixel too narrow
  // A refused call leaves -1 in the slots it was asked to fill, so the deleted handles from the
  // earlier success are not mistaken for new ones.
  for (int k = 0; k < 3; k++) EXPECT_EQ(refused[k], -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MASK), before);
  // From memory, queued: handles at once, bytes after the wait.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(StartLoadThreads(2), 0);
  SetAsyncLoadMode(1);
  int queued[6];
  ASSERT_EQ(CreateMaskTilesFromMemory(file.data(), static_cast<int>(file.size()), 6, 3, 2, 2, 2, queued), 0);
  // Turning the mode off does not cancel what is already queued; it only makes later calls run at
  // once.
  SetAsyncLoadMode(0);
  for (int k = 0; k < 6; k++) EXPECT_EQ(MaskByte(queued[k], 0, 0), 10 * k + 1);
}

// The handle is valid before the mask is built, so asking for its size has to wait for the queued
// work. Pixel (32, 16) is the last of the 33 x 17 mask.
TEST_F(MaskTest, QueuedBlankMaskReportsItsSizeAfterTheWait) {
  ASSERT_EQ(StartLoadThreads(2), 0);
  SetAsyncLoadMode(1);
  int mask = CreateBlankMask(33, 17);
  SetAsyncLoadMode(0);
  ASSERT_GT(mask, 0);
  int w = 0, h = 0;
  ASSERT_EQ(GetMaskDimensions(&w, &h, mask), 0);
  EXPECT_EQ(w, 33);
  EXPECT_EQ(h, 17);
  EXPECT_EQ(MaskByte(mask, 32, 16), 0);
}

TEST_F(MaskTest, BracketsNestReverseTwoActsAsZeroAndDeferredStepsClose) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  FillScreenBytes(0);
  for (int x = 0; x < 8; x++) MaskSystem.bytes[x] = 255;  // row 0, x 0-7 blocked
  MEMIMG& work = MaskSystem.workImage;
  // Plays the part of a draw inside a bracket. It fills the whole work image, so what reaches the
  // screen is decided by the bracket's rectangle and the mask bytes alone.
  auto drawInto = [&](uint32_t colour) { MemImg_FillRaw(&work, nullptr, colour); };
  // Nested: only the outer pair copies and composites.
  RECT r{0, 0, 16, 2};
  Mask_PrepareBeforeDraw(&r);
  RECT inner{0, 0, 16, 2};
  Mask_PrepareBeforeDraw(&inner);
  drawInto(0xABCDEF);
  // Closing the inner pair must leave the screen alone, because the outer draw is not finished
  // yet.
  Mask_CompositeAfterDraw(&inner);
  EXPECT_EQ(ScreenPixel(9, 0), kBackground);  // not yet composited
  RECT outer{0, 0, 16, 2};
  Mask_CompositeAfterDraw(&outer);
  // Column 9 has mask byte 0 and takes the colour; column 3 has 255 and keeps the background.
  EXPECT_EQ(ScreenPixel(9, 0), 0xABCDEFu);
  EXPECT_EQ(ScreenPixel(3, 0), kBackground);
  EXPECT_EQ(MaskSystem.nesting, 0);
  // Reverse 2 behaves as 0 in software; reverse 1 lets the blocked bytes through.
  for (int reverse : {2, 1}) {
    // Without this clear, pixels left by the previous round could pass for the result of this one.
    ClearScreen(kBackground);
    SetMaskReversed(reverse);
    RECT a{0, 0, 16, 1}, b{0, 0, 16, 1};
    Mask_PrepareBeforeDraw(&a);
    drawInto(0x111111);
    Mask_CompositeAfterDraw(&b);
    EXPECT_EQ(ScreenPixel(3, 0), reverse == 1 ? 0x111111u : kBackground) << reverse;
    EXPECT_EQ(ScreenPixel(9, 0), reverse == 1 ? kBackground : 0x111111u) << reverse;
  }
  SetMaskReversed(0);
  // An unbalanced after-step leaves nesting at 0.
  RECT z{0, 0, 1, 1};
  Mask_CompositeAfterDraw(&z);
  EXPECT_EQ(MaskSystem.nesting, 0);
  // A pending bracket is closed by the next prepare step...
  ClearScreen(kBackground);
  RECT whole = GraphicsSystem.drawArea;
  Mask_PrepareBeforeDraw(&whole);
  // Set by hand to imitate a draw that has left its after-step for later.
  MaskSystem.pendingAfter = 1;
  drawInto(0x222222);
  RECT next{0, 0, 1, 1};
  // This must first composite the pending bracket over the whole area and then open its own. Pixel
  // (100, 100) lies outside the new 1 x 1 rectangle, so its colour can only come from the pending
  // one.
  Mask_PrepareBeforeDraw(&next);
  EXPECT_EQ(MaskSystem.pendingAfter, 0);
  EXPECT_EQ(ScreenPixel(100, 100), 0x222222u);
  RECT done{0, 0, 1, 1};
  Mask_CompositeAfterDraw(&done);
  EXPECT_EQ(MaskSystem.nesting, 0);
  // ...and by a present.
  ClearScreen(kBackground);
  RECT again = GraphicsSystem.drawArea;
  Mask_PrepareBeforeDraw(&again);
  MaskSystem.pendingAfter = 1;
  drawInto(0x333333);
  // The pending composite has to happen before the frame is shown, or the last masked draw would
  // be missing from it.
  Graphics_PresentFrame();
  EXPECT_EQ(MaskSystem.pendingAfter, 0);
  EXPECT_EQ(MaskSystem.nesting, 0);
  EXPECT_EQ(ScreenPixel(200, 100), 0x333333u);
  // Dropped while masking is off, the bracket still closes.
  RECT off = GraphicsSystem.drawArea;
  Mask_PrepareBeforeDraw(&off);
  MaskSystem.pendingAfter = 1;
  // Switching masking off must still bring nesting back to 0; a count left at 1 would make the
  // next draw look nested and never composite.
  Mask_EnableScreen(0);
  EXPECT_EQ(MaskSystem.nesting, 0);
}

// The mask rule over a draw: where the mask lets drawing through (byte 0, or
// non-zero when reversed) the unmasked draw's pixel, elsewhere the old one.
static std::vector<uint32_t> Expected(const std::vector<uint32_t>& unmasked, const std::vector<uint32_t>& old,
                                      const std::vector<uint8_t>& bytes, int reverse, int w, int h) {
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < out.size(); i++) {
    // Only the value 1 reverses, in line with reverse 2 acting as 0 on this renderer. A byte of
    // 255 gives the old pixel with reverse 0 and the unmasked one with reverse 1.
    bool through = reverse == 1 ? bytes[i] != 0 : bytes[i] == 0;
    out[i] = through ? unmasked[i] : old[i];
  }
  return out;
}

TEST_F(MaskTest, MaskedDrawOfAGraphFollowsTheMaskRule) {
  const int W = 200, H = 120;
  int g = LoadSprite();
  ASSERT_GT(g, 0);
  auto grab = [&] {
    std::vector<uint32_t> px(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) px[static_cast<size_t>(y) * W + x] = ScreenPixel(x, y);
    return px;
  };
  // The old target: a gradient; the unmasked draw over it.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) MemImg_RenderPixel(&Screen(), x, y, (x * 3) << 16 | (y * 2) << 8 | 0x40);
  const std::vector<uint32_t> old = grab();
  // Drawn before the mask screen is opened, so it goes straight to the screen and serves as the
  // unmasked reference.
  ASSERT_EQ(DrawGraphAt(20, 30, g, 0), 0);
  const std::vector<uint32_t> unmasked = grab();
  // The mask: text and a tile.
  ASSERT_EQ(OpenMaskScreen(), 0);
  ASSERT_GT(DrawTextToMask(22, 35, 1, "KV"), 0);
  const std::vector<uint8_t> tile = {255, 0, 0, 255};
  int chequer = BlankMask(2, 2, tile);
  // The tile starts at (50, 40), so (50, 40) is blocked and (51, 40) is open, alternating row by
  // row. Single-pixel steps reveal an offset of one between mask and draw.
  ASSERT_EQ(TileMaskOnScreen(50, 40, 90, 70, chequer), 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) bytes[static_cast<size_t>(y) * W + x] = ScreenByte(x, y);
  for (int reverse = 0; reverse < 2; reverse++) {
    // Puts the old target back directly on the screen, past the mask. Otherwise pixels let through
    // with reverse 0 would still be there with reverse 1 and be taken for old ones.
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) MemImg_RenderPixel(&Screen(), x, y, old[static_cast<size_t>(y) * W + x]);
    SetMaskReversed(reverse);
    ASSERT_EQ(DrawGraphAt(20, 30, g, 0), 0);
    std::vector<uint32_t> want = Expected(unmasked, old, bytes, reverse, W, H);
    std::vector<uint32_t> got = grab();
    int bad = 0;
    for (size_t i = 0; i < got.size(); i++) bad += got[i] != want[i];
    EXPECT_EQ(bad, 0) << "reverse " << reverse;
  }
}

TEST_F(MaskTest, RebuildAfterDeviceLossStartsFromZeroAndStaysMasked) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  FillScreenBytes(255);
  // Frees the buffers but not the wish to mask: the rebuild below turns masking on again without
  // another OpenMaskScreen.
  ASSERT_EQ(Mask_FreeSurfaces(), 0);
  EXPECT_EQ(MaskSystem.bytes, nullptr);
  EXPECT_EQ(Mask_EnableScreen(1), -1);
  int g = LoadSprite();
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);  // no mask screen: nothing is composited, nothing breaks
  // The 255 bytes from before are gone, so a caller has to draw its mask again after a rebuild;
  // until then everything is let through.
  ASSERT_EQ(Mask_RebuildSurfaces(), 0);
  ASSERT_NE(MaskSystem.bytes, nullptr);
  int nonzero = 0;
  for (int y = 0; y < MaskSystem.height; y++)
    for (int x = 0; x < MaskSystem.width; x++) nonzero += ScreenByte(x, y) != 0;
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(MaskSystem.effective, 1);
  EXPECT_EQ(GraphicsSystem.softwareDrawTarget, &MaskSystem.workImage);
  // Still masked: a blocked byte keeps the background.
  ClearScreen(kBackground);
  // Blocks the whole target, so if the sprite shows at (5, 5) the rebuilt work image is not being
  // masked.
  ASSERT_EQ(ClearMaskScreen(1), 0);
  ASSERT_EQ(DrawGraphAt(0, 0, g, 0), 0);
  EXPECT_EQ(ScreenPixel(5, 5), kBackground);
}

TEST_F(MaskTest, BadInputIsRefusedCleanly) {
  ASSERT_EQ(OpenMaskScreen(), 0);
  int mask = CreateBlankMask(4, 4);
  ASSERT_GT(mask, 0);
  // The number is kept after the deletion, so the calls below must notice that its mask no longer
  // exists.
  ASSERT_EQ(DeleteMaskHandle(mask), 0);
  // Stale handles.
  int w, h;
  EXPECT_EQ(GetMaskDimensions(&w, &h, mask), -1);
  EXPECT_EQ(DrawMaskAt(0, 0, mask, 0), -1);
  EXPECT_EQ(TileMaskOnScreen(0, 0, 8, 8, mask), -1);
  EXPECT_EQ(WriteMaskData(4, 4, nullptr, mask), -1);
  EXPECT_EQ(CopyMaskScreenToMask(0, 0, 4, 4, mask), -1);
  EXPECT_EQ(DeleteMaskHandle(mask), -1);
  EXPECT_EQ(DrawMaskAt(0, 0, 0x12345678, 0), -1);
  // Regions leaving their images.
  int live = CreateBlankMask(4, 4);
  EXPECT_EQ(WriteMaskData(4, 5, nullptr, live), -1);
  // A region partly off the mask screen is refused, not filled in part. This one loses two
  // columns; the next still has four after clamping, but its left edge has moved from -2 to 0.
  EXPECT_EQ(CopyMaskScreenToMask(-2, 0, 2, 4, live), -1);  // clamped to 2 wide
  EXPECT_EQ(CopyMaskScreenToMask(-2, 0, 4, 4, live), -1);  // 4 wide once clamped, but moved
  FillScreenBytes(9);
  // With exclusive right and bottom edges this is exactly the last 4 x 4 block, so touching the
  // border is allowed.
  EXPECT_EQ(CopyMaskScreenToMask(636, 476, 640, 480, live), 0);
  EXPECT_EQ(MaskByte(live, 3, 3), 9);
  BASEIMAGE image;
  ASSERT_EQ(NewBaseImageRGB8(3, 3, &image), 0);
  // The position is where reading starts in the image, and the mask's full size is taken from
  // there. A 3 x 3 image cannot supply 4 x 4 pixels even from (0, 0).
  EXPECT_EQ(Mask_BlitBaseImage(&image, 0, 0, live), -1);
  EXPECT_EQ(Mask_BlitBaseImage(&image, -1, 0, live), -1);
  DiscardBaseImage(&image);
  // Truncated images in memory.
  std::vector<uint8_t> rgb(8 * 8 * 3, 0x80);
  std::string path = RawToImage(rgb, 8, 8, "whole.png");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cuts are an empty buffer, the eight-byte PNG signature alone, half the file, and all but
  // the last byte. Two 4 x 4 tiles would fit the whole 8 x 8 image, so only the cut can cause the
  // refusal.
  for (size_t cut : {size_t{0}, size_t{8}, file.size() / 2, file.size() - 1}) {
    EXPECT_EQ(CreateMaskFromMemory(file.data(), static_cast<int>(cut)), -1) << cut;
    int tiles[2];
    EXPECT_EQ(CreateMaskTilesFromMemory(file.data(), static_cast<int>(cut), 2, 2, 1, 4, 4, tiles), -1) << cut;
  }
  EXPECT_EQ(LoadMaskImage(Path("missing.png").c_str()), -1);
  EXPECT_EQ(SelectMaskGraphChannel(4), -1);
  EXPECT_EQ(UseGraphAsMaskScreen(LoadSprite()), -1);  // not a device render target
  // A graph of -1 means no graph and succeeds, leaving screenGraph at 0.
  EXPECT_EQ(UseGraphAsMaskScreen(-1), 0);
  EXPECT_EQ(MaskSystem.screenGraph, 0);
}

// A DIB section of the given depth, bottom-up, its bytes numbered.
static HBITMAP NumberedSection(int w, int h, int bits, void** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A positive height makes the section bottom-up, so its first row in memory is the bottom row of
  // the picture.
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bits);
  info.bmiHeader.biCompression = BI_RGB;
  HBITMAP section = WinApi.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, pixels, nullptr, 0);
  if (section != nullptr) {
    // Rows are padded to a multiple of 4 bytes: five pixels take 15 bytes padded to 16 at 24 bits,
    // 20 at 32 bits, and 10 padded to 12 at 16 bits.
    const int stride = (w * bits / 8 + 3) / 4 * 4;
    // Since 13 is odd, the byte values do not repeat within 256 bytes, more than any section here
    // holds, so reading from a wrong offset always shows.
    for (int i = 0; i < stride * h; i++) static_cast<uint8_t*>(*pixels)[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  return section;
}

TEST_F(MaskTest, BitmapsGiveTheFirstByteOfEachPixel) {
  // NumberedSection calls through the WinApi table, so the table has to be filled first.
  EnsureWinApiTable();
  int mask = CreateBlankMask(3, 2);
  for (int bits : {24, 32}) {
    void* pixels = nullptr;
    HBITMAP section = NumberedSection(5, 4, bits, &pixels);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(BlitBitmapToMask(section, 1, 2, mask), 0) << bits;
    const int stride = (5 * bits / 8 + 3) / 4 * 4, step = bits / 8;
    for (int r = 0; r < 2; r++)
      for (int c = 0; c < 3; c++) {
        // Rows as they lie in memory.
        const uint8_t want = static_cast<const uint8_t*>(pixels)[(2 + r) * stride + (1 + c) * step];
        EXPECT_EQ(MaskByte(mask, c, r), want) << bits << " bits at " << c << "," << r;
      }
    // Columns 3 to 5 are needed and the last is 4. The next call needs rows 3 and 4 of a section
    // whose last row is 3.
    EXPECT_EQ(BlitBitmapToMask(section, 3, 0, mask), -1);  // one column past the edge
    EXPECT_EQ(BlitBitmapToMask(section, 0, 3, mask), -1);
    WinApi.DeleteObject(section);
  }
  void* pixels = nullptr;
  HBITMAP shallow = NumberedSection(5, 4, 16, &pixels);
  ASSERT_NE(shallow, nullptr);
  // The section is large enough for the mask, so the 16-bit depth alone is the reason for the
  // refusal.
  EXPECT_EQ(BlitBitmapToMask(shallow, 0, 0, mask), -1);
  WinApi.DeleteObject(shallow);
  EXPECT_EQ(BlitBitmapToMask(nullptr, 0, 0, mask), -1);
}

}  // namespace
