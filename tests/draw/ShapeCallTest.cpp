// The 2D shape calls of the drawing front end: pixel-exact results of the
// software path on the 32-bit software screen, and with the recording back
// end what the device path hands to a device (operations, arguments, the
// subtract-emulation bracket, scaled vertex copies, the gauge's triangles).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "DrawTestSupport.h"
#include "KvBaseImage.h"
#include "KvDrawShape.h"
#include "KvGraphicsGraphLoad.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// The graphics system starts once for the suite (its start-up measures the
// display's refresh); every test begins with plain settings and a black
// screen.
class ShapeCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_.Start("kvshapes"); }
  static void TearDownTestSuite() { suite_.Stop(); }
  void SetUp() override { Reset(); }
  // Runs before each test and again between the cases that share one test, since the cases leave
  // their blending, brightness, clip rectangle and pixels behind.
  void Reset() {
    SetBlending(0, 255);
    SetBrightness(255, 255, 255);
    SetCullingMode(0);
    ASSERT_EQ(0, SetClipRect(0, 0, GraphicsSystem.targetWidth, GraphicsSystem.targetHeight));
    GraphicsSystem.nativeSubtract = 0;
    ClearScreen(0);
  }

  // A 64 x 48 graph of one colour.
  static int MakeGraph() {
    // Three bytes per pixel with one value throughout, so neither channel order nor row order can
    // affect a test.
    std::vector<uint8_t> rows(64 * 48 * 3, 0x80);
    return CreateGraphFromRgbData(64, 48, 0, rows.data(), nullptr, -1);
  }
  static MEMIMG& Screen() { return GraphicsSystem.softwareScreen; }
  // The top byte is masked off; comparisons are on red, green and blue alone.
  static uint32_t ScreenPixel(int x, int y) { return MemImg_ReadPixel(&Screen(), x, y) & 0x00FFFFFFu; }
  // The fill must ignore the blending and brightness in force, because cases clear the screen
  // after setting them.
  static void ClearScreen(uint32_t rgb) { MemImg_FillRaw(&Screen(), nullptr, rgb); }
  static RECT DrawArea() { return GraphicsSystem.drawArea; }

  // The cases, grouped into a few tests below (every process of a test
  // starts the graphics system once).
  void RectangleOutlineCoversItsBorderOnceWhateverTheThickness();
  void OnePixelLinesOmitTheirEnd();
  void ThickAxisAlignedLinesAreRectangles();
  void PointsAndPointBatches();
  void BatchesDrawEveryRecord();
  void CirclesAndEllipses();
  void SoftwareRingsDrawTheirSpanTables();
  void RingsStayInTheDrawArea();
  void EmptyDrawAreaDrawsNothing();
  void AllocationMapDrawsRedAndGreenBlocks();
  void DeviceOperationsAndArguments();
  void SubtractEmulationBracketsTheClampedRectangle();
  void ScreenVertexColoursAreScaledInACopy();
  void PrimitivesDrawNothingWithoutADevice();
  void SimpleVerticesMapOntoTheGraphsPartOfItsTexture();
  void GaugeWedgeCullingAndDrawArea();

  static drawtest::SuiteGraphics suite_;

  // Hit counts: add at 255 with blue 1 on the black screen.
  static void CountMode() { SetBlending(2, 255); }
  static uint32_t One() { return MakeScreenColor(0, 0, 1); }
  // Under CountMode each write adds 1 to blue, so a pixel covered twice reads 2. That is how a
  // seam or corner drawn twice becomes visible.
  static int Hits(int x, int y) { return static_cast<int>(ScreenPixel(x, y) & 0xFF); }
  // Looks at the top left 64 x 64 pixels unless told otherwise, so the software cases keep their
  // shapes there. A pixel drawn in black counts as not drawn.
  static Pixels Drawn(int w = 64, int h = 64) {
    Pixels s;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (ScreenPixel(x, y) != 0) s.insert({x, y});
    return s;
  }
  static int MaxHits(int w = 64, int h = 64) {
    int m = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) m = std::max(m, Hits(x, y));
    return m;
  }
  static Pixels Box(int x1, int y1, int x2, int y2) {  // half-open
    Pixels s;
    for (int y = y1; y < y2; y++)
      for (int x = x1; x < x2; x++) s.insert({x, y});
    return s;
  }
};
drawtest::SuiteGraphics ShapeCallTest::suite_;

// ---------------------------------------------------------------------------
// Software path

void ShapeCallTest::RectangleOutlineCoversItsBorderOnceWhateverTheThickness() {
  CountMode();
  // The corners in every order name the same frame: each axis is put in
  // order on its own.
  const int corners[4][4] = {{3, 4, 13, 11}, {13, 4, 3, 11}, {3, 11, 13, 4}, {13, 11, 3, 4}};
  // The right and bottom corners are exclusive, so the frame is columns 3 to 12 and rows 4 to 10.
  // Taking out the box one pixel further in leaves a border one pixel wide.
  Pixels want = Box(3, 4, 13, 11);
  for (auto p : Box(4, 5, 12, 10)) want.erase(p);
  for (const auto& c : corners) {
    // On the software screen a thickness of 5 must give the same one-pixel frame as 1.
    for (int thickness : {1, 5}) {
      ClearScreen(0);
      EXPECT_EQ(0, DrawRectangle(c[0], c[1], c[2], c[3], One(), 0, thickness));
      EXPECT_EQ(want, Drawn()) << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ": " << thickness;
      EXPECT_EQ(1, MaxHits()) << thickness;
    }
  }
  ClearScreen(0);
  // A fill argument other than 1 still fills, and the thickness of 9 has no effect on a filled
  // rectangle.
  EXPECT_EQ(0, DrawRectangle(3, 4, 13, 11, One(), 7, 9));
  EXPECT_EQ(Box(3, 4, 13, 11), Drawn());
}

void ShapeCallTest::OnePixelLinesOmitTheirEnd() {
  CountMode();
  // Zero and negative thicknesses fall back to the one-pixel line, which covers x = 2 to 11 and
  // leaves out 12.
  for (int thickness : {0, 1, -1}) {
    ClearScreen(0);
    EXPECT_EQ(0, DrawLineSegment(2, 3, 12, 3, One(), thickness));
    Pixels want;
    for (int x = 2; x < 12; x++) want.insert({x, 3});
    EXPECT_EQ(want, Drawn()) << thickness;
  }
}

void ShapeCallTest::ThickAxisAlignedLinesAreRectangles() {
  const uint32_t c = MakeScreenColor(200, 100, 50);
  // A thickness of 3 around x = 10 covers columns 9 to 11. The length still leaves out its end, so
  // the rows are 5 to 19.
  EXPECT_EQ(0, DrawLineSegment(10, 5, 10, 20, c, 3));
  EXPECT_EQ(Box(9, 5, 12, 20), Drawn());
  ClearScreen(0);
  // A thickness of 5 puts two rows on each side of y = 30, which makes rows 28 to 32.
  EXPECT_EQ(0, DrawLineSegment(4, 30, 40, 30, c, 5));
  EXPECT_EQ(Box(4, 28, 40, 33), Drawn());
  ClearScreen(0);
  EXPECT_EQ(0, DrawLineSegment(7, 7, 7, 7, c, 4));  // no direction
  EXPECT_TRUE(Drawn().empty());
}

void ShapeCallTest::PointsAndPointBatches() {
  // Additive blending and half brightness are set so that a batch which obeyed either of them
  // would store other values than those in its records.
  SetBlending(2, 255);
  SetBrightness(128, 128, 128);
  // The second point lies left of the screen and has to be dropped without failing the batch. The
  // 99 in the last record must not change its colour.
  const PointRecord records[3] = {{1, 1, 0x00ABCDEF, 0}, {-5, 2, 0x00FFFFFF, 0}, {3, 1, 0x00010203, 99}};
  EXPECT_EQ(0, DrawPointBatch(records, 3));
  EXPECT_EQ(0xABCDEFu, ScreenPixel(1, 1));  // raw values: no bright, no blending
  EXPECT_EQ(0x010203u, ScreenPixel(3, 1));
  EXPECT_EQ(2u, Drawn().size());
  SetBrightness(255, 255, 255);
  // Two additive draws of 0x10 per channel give 0x20; brightness is white again, so nothing scales
  // the colour first.
  EXPECT_EQ(0, DrawPoint(5, 5, 0x101010));
  EXPECT_EQ(0, DrawPoint(5, 5, 0x101010));
  EXPECT_EQ(0x202020u, ScreenPixel(5, 5));  // a single point blends
}

void ShapeCallTest::BatchesDrawEveryRecord() {
  const RectangleRecord rects[2] = {{0, 0, 2, 2, 0x00FF0000, 0}, {10, 10, 12, 11, 0x0000FF00, 0}};
  const LineRecord lines[1] = {{20, 20, 24, 20, 0x000000FF, 0}};
  EXPECT_EQ(0, DrawRectangleBatch(rects, 2));
  EXPECT_EQ(0, DrawLineBatch(lines, 1));
  Pixels want = Box(0, 0, 2, 2);
  for (auto p : Box(10, 10, 12, 11)) want.insert(p);
  // The line runs from x = 20 to 24 without its end, which as a half-open box is four pixels on
  // row 20.
  for (auto p : Box(20, 20, 24, 21)) want.insert(p);
  EXPECT_EQ(want, Drawn());
  EXPECT_EQ(0x00FF00u, ScreenPixel(11, 10));
}

void ShapeCallTest::CirclesAndEllipses() {
  CountMode();
  // A negative radius is not an error: the call answers 0 and draws nothing.
  EXPECT_EQ(0, DrawCircleShape(20, 20, -1, One(), 1, 1));
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(0, DrawCircleShape(20, 20, 0, One(), 1, 1));  // radius 0 is drawn: the centre
  EXPECT_EQ(Pixels({{20, 20}}), Drawn());
  ClearScreen(0);
  // Unlike a circle of radius 0, an ellipse with one radius at 0 draws nothing at all.
  EXPECT_EQ(0, DrawEllipseShape(20, 20, 0, 5, One(), 1, 1));
  EXPECT_EQ(0, DrawEllipseShape(20, 20, 5, -2, One(), 1, 1));
  // 46341 squared is beyond a signed 32-bit value. The filled circle answers 0 here, whereas the
  // ring builders answer -1 for a radius that large.
  EXPECT_EQ(0, DrawCircleShape(20, 20, 46341, One(), 1, 1));
  EXPECT_TRUE(Drawn().empty());
  // The ellipse in a rectangle covers exactly the rectangle's rows and columns.
  for (auto box : {RECT{0, 0, 10, 10}, RECT{3, 2, 14, 9}, RECT{5, 5, 12, 20}, RECT{1, 1, 2, 2}}) {
    ClearScreen(0);
    EXPECT_EQ(0, DrawEllipseInRect(box.left, box.top, box.right, box.bottom, One(), 1));
    Pixels drawn = Drawn();
    ASSERT_FALSE(drawn.empty());
    // The starting values lie outside the 64 x 64 pixels searched, so the first pixel found
    // replaces all four.
    int minX = 99, minY = 99, maxX = -1, maxY = -1;
    for (auto p : drawn) {
      minX = std::min(minX, p.first), maxX = std::max(maxX, p.first);
      minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
    }
    EXPECT_EQ(box.left, minX);
    EXPECT_EQ(box.right - 1, maxX);
    EXPECT_EQ(box.top, minY);
    EXPECT_EQ(box.bottom - 1, maxY);
    EXPECT_EQ(1, MaxHits());
  }
  ClearScreen(0);
  // An empty width and a reversed height both draw nothing; the corners are not put in order as
  // DrawRectangle does.
  EXPECT_EQ(0, DrawEllipseInRect(10, 10, 10, 20, One(), 1));
  EXPECT_EQ(0, DrawEllipseInRect(10, 20, 20, 10, One(), 1));
  EXPECT_TRUE(Drawn().empty());
}

// The pixels of a ring as its span table says, drawn by the rule of the table.
Pixels RingFromTable(const std::vector<RingSpanRow>& table) {
  Pixels s;
  for (size_t y = 0; y < table.size(); y++) {
    int left[2], right[2];
    int n = RingSpanRow_Spans(table[y], left, right);
    for (int i = 0; i < n; i++)
      for (int x = left[i]; x <= right[i]; x++) s.insert({x, static_cast<int>(y)});
  }
  return s;
}

void ShapeCallTest::SoftwareRingsDrawTheirSpanTables() {
  CountMode();
  for (int t : {2, 3, 4, 7}) {
    ClearScreen(0);
    ASSERT_EQ(0, DrawCircleShape(30, 30, 10, One(), 0, t));
    // The builder indexes the table by screen row, so it needs a row for every y below the bottom
    // of the draw area, not just for the height of the ring.
    std::vector<RingSpanRow> table(GraphicsSystem.drawArea.bottom, RingSpanRow{});
    ASSERT_EQ(0, Graphics_CircleRingSpans(30, 30, 10, t, table.data()));
    EXPECT_EQ(RingFromTable(table), Drawn()) << t;
    EXPECT_EQ(1, MaxHits()) << t;
    ClearScreen(0);
    // The fill argument is 1 here, yet a ring is expected: a thickness above 1 takes precedence
    // over filling.
    ASSERT_EQ(0, DrawEllipseShape(30, 30, 14, 8, One(), 1, t));
    // The circle reaches two rows further up and down than the oval, so its rows have to be
    // cleared before the second build.
    std::fill(table.begin(), table.end(), RingSpanRow{});
    ASSERT_EQ(0, Graphics_OvalRingSpans(30, 30, 14, 8, t, table.data()));
    EXPECT_EQ(RingFromTable(table), Drawn()) << t;
  }
  // Refused rings draw nothing: a thickness of 0 or less, too small radii.
  ClearScreen(0);
  EXPECT_EQ(-1, DrawCircleShape(30, 30, 10, One(), 0, 0));
  EXPECT_EQ(-1, DrawCircleShape(30, 30, 10, One(), 0, -1));
  // The thickness 8 gives inner radii 5 - 4 + 1 = 2 and 3 - 4 + 1 = 0, and an inner radius below 1
  // refuses the oval.
  EXPECT_EQ(-1, DrawEllipseShape(30, 30, 5, 3, One(), 0, 8));
  EXPECT_TRUE(Drawn().empty());
}

void ShapeCallTest::RingsStayInTheDrawArea() {
  CountMode();
  ASSERT_EQ(0, SetClipRect(20, 25, 40, 33));
  // The outer radius is 14, so the ring spans 16 to 44 on both axes and the clip rectangle cuts it
  // on all four sides.
  ASSERT_EQ(0, DrawCircleShape(30, 30, 12, One(), 0, 5));
  for (auto p : Drawn()) {
    EXPECT_GE(p.first, 20);
    EXPECT_LT(p.first, 40);
    EXPECT_GE(p.second, 25);
    EXPECT_LT(p.second, 33);
  }
  EXPECT_FALSE(Drawn().empty());
  // Rows of the table outside the draw area were never written.
  const auto* table = static_cast<const RingSpanRow*>(GraphicsSystem.scratchBuffer[1]);
  ASSERT_NE(table, nullptr);
  for (int y = 0; y < 25; y++) EXPECT_EQ(0, table[y].flags) << y;
}

void ShapeCallTest::EmptyDrawAreaDrawsNothing() {
  // Left equals right, so the area has rows but no columns; that is enough to set the empty flag.
  ASSERT_EQ(0, SetClipRect(10, 10, 10, 30));
  ASSERT_TRUE(GraphicsSystem.emptyDrawArea);
  EXPECT_EQ(0, DrawFilledRectangle(0, 0, 50, 50, 0xFFFFFF));
  EXPECT_EQ(0, DrawCircleShape(10, 10, 5, 0xFFFFFF, 1, 1));
  // A thickness of 0 answers -1 in a normal draw area. Here the answer is 0, so the empty area has
  // to be tested before the thickness.
  EXPECT_EQ(0, DrawCircleShape(10, 10, 5, 0xFFFFFF, 1, 0));
  EXPECT_EQ(0, DrawPoint(10, 10, 0xFFFFFF));
  EXPECT_TRUE(Drawn().empty());
}

void ShapeCallTest::AllocationMapDrawsRedAndGreenBlocks() {
  std::vector<void*> blocks;
  // Sizes rise from 1000 to 4783 bytes, and freeing every third block leaves gaps between live
  // ones, so the map has both kinds of block to show.
  for (int i = 0; i < 40; i++) blocks.push_back(KV_ALLOC(1000 + 97 * i));
  for (int i = 0; i < 40; i += 3) {
    KV_FREE(blocks[i]);
    // Cleared so that the loop at the end does not free the same block twice.
    blocks[i] = nullptr;
  }
  // Unusual settings serve two checks: the map's colours must come out pure in spite of them, and
  // the caller must find them unchanged afterwards.
  SetBlending(3, 77);
  SetBrightness(10, 20, 30);
  RECT before = DrawArea();
  ClearScreen(0x404040);
  EXPECT_EQ(0, DrawAllocationMap(8, 8, 48, 32));
  int red = 0, green = 0;
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      uint32_t p = ScreenPixel(x, y);
      // The last two arguments are a width and a height, not a corner: the map covers x = 8 to 55
      // and y = 8 to 39.
      bool inside = x >= 8 && x < 56 && y >= 8 && y < 40;
      if (!inside) {
        ASSERT_EQ(0x404040u, p) << x << "," << y;
        continue;
      }
      red += p == 0xFF0000u;
      green += p == 0x00FF00u;
      ASSERT_TRUE(p == 0xFF0000u || p == 0x00FF00u || p == 0xFFFF00u || p == 0) << std::hex << p;
    }
  }
  EXPECT_GT(red, 0);
  EXPECT_GT(green, 0);
  int mode, param, r, g, b;
  GetBlending(&mode, &param);
  GetBrightness(&r, &g, &b);
  EXPECT_EQ(3, mode);
  EXPECT_EQ(77, param);
  EXPECT_EQ(10, r);
  EXPECT_EQ(30, b);
  RECT after = DrawArea();
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  for (void* p : blocks) KV_FREE(p);
}

// ---------------------------------------------------------------------------
// Device path, through the recording back end

void ShapeCallTest::DeviceOperationsAndArguments() {
  // While the scope lives, draws go to the recorder instead of the software screen.
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  // Tells the recorder to copy the array in argument 0, whose element count is argument 1, at the
  // time of the call. Copy can then read the records back later.
  rec.CopyArray("DrawRectBatch", 0, 1, sizeof(RectangleRecord));
  const RectangleRecord rects[2] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  EXPECT_EQ(0, DrawRectangle(1, 2, 30, 40, 0x123456, 1, 3));
  EXPECT_EQ(0, DrawRectangle(1, 2, 30, 40, 0x123456, 0, 3));
  EXPECT_EQ(0, DrawRectangleBatch(rects, 2));
  EXPECT_EQ(0, DrawLineSegment(1, 2, 3, 4, 0xABCDEF, 1));
  EXPECT_EQ(0, DrawLineSegment(10, 5, 10, 20, 0xABCDEF, 2));
  EXPECT_EQ(0, DrawPoint(9, 8, 7));
  EXPECT_EQ(0, DrawCircleShape(50, 60, 7, 0x111111, 1, 1));
  EXPECT_EQ(0, DrawCircleShape(50, 60, 7, 0x111111, 1, 3));
  EXPECT_EQ(0, DrawEllipseShape(50, 60, 7, 4, 0x222222, 0, 1));
  EXPECT_EQ(0, DrawEllipseInRect(0, 0, 10, 7, 0x333333, 1));
  // The order follows the calls above. Thickness picks the operation: a line of 1 stays a line
  // while 2 becomes a quadrangle, and a circle of 3 goes to the thick variant even with fill set.
  EXPECT_EQ(std::vector<std::string>({"DrawRectFilled", "DrawRectOutline", "DrawRectBatch", "DrawLine", "DrawQuadF",
                                      "DrawPixel", "DrawCircle", "DrawCircleThick", "DrawEllipse", "DrawEllipse"}),
            rec.DrawNames());
  auto outline = rec.Named("DrawRectOutline")[0];
  EXPECT_EQ(30, outline.Int(2));
  // The device receives the real thickness, although the software screen draws the outline one
  // pixel wide.
  EXPECT_EQ(3, outline.Int(5));
  auto batch = rec.Named("DrawRectBatch")[0];
  EXPECT_EQ(2, batch.Int(1));
  EXPECT_EQ(12, batch.Copy<RectangleRecord>(0).at(1).alpha);
  // The thickness-2 vertical line: a quadrangle one pixel each side.
  auto quad = rec.Named("DrawQuadF")[0];
  // Half the thickness is 1, so the corners lie at x = 10 + 1 and 10 - 1, while y keeps the ends 5
  // and 20 of the line.
  const double corners[8] = {11, 5, 11, 20, 9, 20, 9, 5};
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(corners[i], quad.Float(i)) << i;
  EXPECT_EQ(1, quad.Int(9));
  auto circle = rec.Named("DrawCircle")[0];
  EXPECT_EQ(std::vector<int64_t>({50, 60, 7, 0x111111, 1, 0, 0}),
            (std::vector<int64_t>{circle.Int(0), circle.Int(1), circle.Int(2), circle.Int(3), circle.Int(4),
                                  circle.Int(5), circle.Int(6)}));
  auto thick = rec.Named("DrawCircleThick")[0];
  EXPECT_FLOAT_EQ(7, thick.Float(2));
  EXPECT_FLOAT_EQ(3, thick.Float(4));
  // The ellipse in (0, 0, 10, 7): radii 5 and 3, centre (5, 3), width even.
  auto inRect = rec.Named("DrawEllipse")[1];
  EXPECT_EQ(std::vector<int64_t>({5, 3, 5, 3, 0x333333, 1, 1, 0}),
            (std::vector<int64_t>{inRect.Int(0), inRect.Int(1), inRect.Int(2), inRect.Int(3), inRect.Int(4),
                                  inRect.Int(5), inRect.Int(6), inRect.Int(7)}));
  // A device without its device answers -1, passed on unchanged.
  rec.SetResult("DrawLine", -1);
  EXPECT_EQ(-1, DrawLineSegment(1, 2, 3, 4, 0, 1));
}

void ShapeCallTest::SubtractEmulationBracketsTheClampedRectangle() {
  ASSERT_EQ(0, SetClipRect(10, 10, 100, 90));
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  GraphicsSystem.nativeSubtract = 0;
  SetBlending(3, 200);
  // Forgets whatever was recorded while the settings were made, so that the list below belongs to
  // a single draw.
  rec.Clear();
  EXPECT_EQ(0, DrawFilledRectangle(0, 20, 50, 200, 0x00FF00));
  std::vector<std::string> names = rec.DrawNames();
  // The order is invert, draw, invert. An addition between two inversions is a subtraction: 200
  // inverts to 55, adding 50 gives 105, and inverting again gives 150, which is 200 - 50.
  ASSERT_EQ(std::vector<std::string>({"DrawRectFilled", "DrawRectFilled", "DrawRectFilled"}), names);
  auto fills = rec.Named("DrawRectFilled");
  // The inversions cover the bracket clamped to the draw area.
  for (int i : {0, 2}) {
    // The rectangle (0, 20) to (50, 200) meets the clip rectangle (10, 10) to (100, 90) in (10,
    // 20) to (50, 90).
    EXPECT_EQ(10, fills[i].Int(0));
    EXPECT_EQ(20, fills[i].Int(1));
    EXPECT_EQ(50, fills[i].Int(2));
    EXPECT_EQ(90, fills[i].Int(3));
  }
  EXPECT_EQ(0x00FF00, fills[1].Int(4));
  EXPECT_EQ(0, fills[1].Int(0));  // the draw itself keeps its own rectangle
  // The circle's bracket is its box widened by one.
  rec.Clear();
  EXPECT_EQ(0, DrawCircleShape(50, 50, 5, 0x00FF00, 1, 1));
  auto inverts = rec.Named("DrawRectFilled");
  // The circle itself is recorded under another name, so the filled rectangles are the two
  // inversions only.
  ASSERT_EQ(2u, inverts.size());
  // Centre 50 and radius 5 give 45 to 55; one more pixel on each side makes 44 and 56.
  EXPECT_EQ(44, inverts[0].Int(0));
  EXPECT_EQ(56, inverts[0].Int(3));
  int mode, param;
  // The bracket needs other blend modes while it draws, so the caller's mode and parameter have to
  // be back in place afterwards.
  GetBlending(&mode, &param);
  EXPECT_EQ(3, mode);
  EXPECT_EQ(200, param);
  // With native subtraction no bracket is drawn.
  GraphicsSystem.nativeSubtract = 1;
  rec.Clear();
  EXPECT_EQ(0, DrawPoint(50, 50, 1));
  EXPECT_EQ(std::vector<std::string>({"DrawPixel"}), rec.DrawNames());
}

void ShapeCallTest::ScreenVertexColoursAreScaledInACopy() {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.CopyArray("DrawVertexList2D", 0, 1, sizeof(ScreenVertex));
  // The alphas 0xFF, 0x80 and 0x00 give a full, a middle and a zero value to scale.
  ScreenVertex v[3] = {{1, 2, 0, 1, 0xFF804020, 0, 0}, {3, 4, 0, 1, 0x80FFFFFF, 1, 0}, {5, 6, 0, 1, 0x00112233, 0, 1}};
  ScreenVertex original[3];
  std::memcpy(original, v, sizeof v);
  // Mode 0 with parameter 128 and a white bright: the caller's array as it is.
  SetBlending(0, 128);
  EXPECT_EQ(0, DrawScreenTriangles(v, 1, KV_PRIMITIVE_NO_GRAPH, 0));
  auto plain = rec.Named("DrawVertexList2D").at(0);
  // The same pointer proves that no copy was made: mode 0 ignores its parameter, so there is
  // nothing to scale.
  EXPECT_EQ(static_cast<const void*>(v), plain.Ptr(0));
  EXPECT_EQ(3, plain.Int(1));
  EXPECT_EQ(4, plain.Int(2));
  // Mode 1 at 128: alpha 128 x a / 255 in a copy.
  SetBlending(1, 128);
  EXPECT_EQ(0, DrawScreenVertices(v, 3, KV_PRIMITIVE_TRIANGLE_LIST, KV_PRIMITIVE_NO_GRAPH, 0));
  // The recorder keeps calls in order and is not cleared in between, so the index counts the draws
  // made so far in this case.
  auto scaled = rec.Named("DrawVertexList2D").at(1);
  EXPECT_NE(static_cast<const void*>(v), scaled.Ptr(0));
  std::vector<ScreenVertex> copy = scaled.Copy<ScreenVertex>(0);
  ASSERT_EQ(3u, copy.size());
  for (int i = 0; i < 3; i++) {
    // The division truncates: alpha 255 becomes 128, alpha 128 becomes 16384 / 255 = 64, and 0
    // stays 0.
    uint32_t a = original[i].color >> 24;
    EXPECT_EQ(((128 * a / 255) << 24) | (original[i].color & 0xFFFFFF), copy[i].color) << i;
    EXPECT_EQ(original[i].x, copy[i].x);
  }
  // The caller's vertices must never be scaled in place, or drawing the same array twice would
  // fade it twice.
  EXPECT_EQ(0, std::memcmp(original, v, sizeof v));
  // Bright (255, 128, 0) in mode 0: red kept, green 128 g / 255, blue 0.
  SetBlending(0, 255);
  SetBrightness(255, 128, 0);
  EXPECT_EQ(0, DrawScreenVertices(v, 3, KV_PRIMITIVE_TRIANGLE_LIST, KV_PRIMITIVE_NO_GRAPH, 0));
  copy = rec.Named("DrawVertexList2D").at(2).Copy<ScreenVertex>(0);
  // The green term is 128 * 64 / 255 = 32, or 0x20, which the constant on the left already holds;
  // both parts describe the same colour 0xFF802000.
  EXPECT_EQ(0xFF802000u | (128 * 0x40 / 255) << 8, copy[0].color);
  SetBrightness(255, 255, 255);
  // Graphs: none (-5) draws, the screen values and -1 are refused.
  for (int graph : {-1, -2, -4}) {
    EXPECT_EQ(-1, DrawScreenVertices(v, 3, 4, graph, 0)) << graph;
    // No array and a count of 0 are passed, so the -1 can only be down to the graph handle.
    EXPECT_EQ(-1, DrawSimpleTriangles2D(nullptr, 0, graph, 0, 0)) << graph;
  }
  // Refused counts, before anything is copied.
  rec.Clear();
  EXPECT_EQ(-1, DrawScreenVertices(v, -1, 4, KV_PRIMITIVE_NO_GRAPH, 0));
  // Three vertices for each of 0x30000000 triangles make 0x90000000, more than a signed 32-bit
  // count can hold.
  EXPECT_EQ(-1, DrawScreenTriangles(v, 0x30000000, KV_PRIMITIVE_NO_GRAPH, 0));
  EXPECT_EQ(-1, DrawScreenVerticesIndexed(v, 3, nullptr, -3, 4, KV_PRIMITIVE_NO_GRAPH, 0));
  EXPECT_EQ(-1, DrawVertices2DToShader(v, -2, 4));
  EXPECT_TRUE(rec.DrawNames().empty());
}

void ShapeCallTest::PrimitivesDrawNothingWithoutADevice() {
  ScreenVertex v[3] = {};
  // No recorder exists in this case. Vertex draws have no software version, so they answer 0 and
  // leave the screen black.
  EXPECT_EQ(0, DrawScreenTriangles(v, 1, KV_PRIMITIVE_NO_GRAPH, 0));
  EXPECT_EQ(0, DrawVertices2DToShader(v, 3, 4));
  int graph = MakeGraph();
  ASSERT_GE(graph, 0);
  EXPECT_EQ(0, DrawScreenTriangles(v, 1, graph, 0));
  EXPECT_EQ(0, DrawGraphCircleGauge(20, 20, 50, graph, 0, 1.0, 0, 0));
  // A bad graph handle is still an error without a device, so the handle is checked first.
  EXPECT_EQ(-1, DrawGraphCircleGauge(20, 20, 50, -1, 0, 1.0, 0, 0));
  // Searches 640 x 480 pixels instead of the usual corner, since a gauge could land anywhere
  // around its centre.
  EXPECT_TRUE(Drawn(640, 480).empty());
  DeleteGraphHandle(graph);
}

void ShapeCallTest::SimpleVerticesMapOntoTheGraphsPartOfItsTexture() {
  int graph = MakeGraph();
  ASSERT_GE(graph, 0);
  GraphHandleData* data = Graph_Lookup(graph, 0);
  ASSERT_NE(data, nullptr);
  // The graph as a device lays it out: a 64 x 48 cut at (32, 16) of a
  // 128 x 64 texture.
  GraphTexturePiece texture{};
  texture.textureWidth = 128;
  texture.textureHeight = 64;
  // The piece is about to point at a local variable, so the original piece and count are kept and
  // put back before the graph is deleted.
  const int savedCount = data->drawPieceCount;
  const GraphDrawPiece savedPiece = data->drawPieces[0];
  data->drawPieceCount = 1;
  data->drawPieces[0] = GraphDrawPiece{};
  data->drawPieces[0].piece = &texture;
  data->drawPieces[0].srcXF = 32;
  data->drawPieces[0].srcYF = 16;
  data->drawPieces[0].width = 64;
  data->drawPieces[0].height = 48;
  data->drawPieces[0].widthF = 64;
  data->drawPieces[0].heightF = 48;
  {
    kvtest::RecorderScope scope;
    auto& rec = scope.recorder;
    // The graph was made before the recorder took over, so it has to be declared as one the device
    // holds a texture for.
    rec.MarkDeviceTextured(graph);
    rec.CopyArray("DrawPolygons2D", 0, 1, sizeof(ScreenVertex));
    const SimpleVertex2D v[3] = {{10, 20, 0, 0, 0xFFFFFFFF}, {30, 20, 1, 0, 0xFFFFFFFF}, {10, 40, 0.5f, 1, 0xFFFFFFFF}};
    // The last argument asks for the mapping onto the texture; the second call passes 0 and must
    // hand u and v on unchanged.
    EXPECT_EQ(0, DrawSimpleTriangles2D(v, 1, graph, 1, 1));
    EXPECT_EQ(0, DrawSimpleTriangles2D(v, 1, graph, 1, 0));
    auto calls = rec.Named("DrawPolygons2D");
    ASSERT_EQ(2u, calls.size());
    std::vector<ScreenVertex> mapped = calls[0].Copy<ScreenVertex>(0), unmapped = calls[1].Copy<ScreenVertex>(0);
    ASSERT_EQ(3u, mapped.size());
    // u becomes (32 + 64 u) / 128, so 0, 1 and 0.5 turn into 0.25, 0.75 and 0.5. v becomes (16 +
    // 48 v) / 64, so 0 and 1 turn into 0.25 and 1.
    const float wantU[3] = {0.25f, 0.75f, 0.5f}, wantV[3] = {0.25f, 0.25f, 1.0f};
    for (int i = 0; i < 3; i++) {
      EXPECT_FLOAT_EQ(wantU[i], mapped[i].u) << i;
      EXPECT_FLOAT_EQ(wantV[i], mapped[i].v) << i;
      EXPECT_FLOAT_EQ(v[i].u, unmapped[i].u) << i;
      // The simple vertex carries neither depth nor rhw; the conversion fills them with the
      // current 2D depth and 1.
      EXPECT_FLOAT_EQ(GraphicsSystem.depth2D, mapped[i].z);
      EXPECT_FLOAT_EQ(1.0f, mapped[i].rhw);
    }
    EXPECT_EQ(3, calls[0].Int(1));
    EXPECT_EQ(4, calls[0].Int(2));
    EXPECT_EQ(1, calls[0].Int(4));
    // A graph filling its one texture is not mapped.
    texture.textureWidth = 64;
    texture.textureHeight = 48;
    EXPECT_EQ(0, DrawSimpleTriangles2D(v, 1, graph, 1, 1));
    std::vector<ScreenVertex> whole = rec.Named("DrawPolygons2D").at(2).Copy<ScreenVertex>(0);
    EXPECT_FLOAT_EQ(0.5f, whole[2].u);
  }
  data->drawPieceCount = savedCount;
  data->drawPieces[0] = savedPiece;
  DeleteGraphHandle(graph);
}

void ShapeCallTest::GaugeWedgeCullingAndDrawArea() {
  int graph = MakeGraph();
  ASSERT_GE(graph, 0);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.MarkDeviceTextured(graph);
  rec.CopyArray("DrawPolygons2D", 0, 1, sizeof(ScreenVertex));
  // A mode other than the default, so that a gauge which changed culling and did not put it back
  // would be noticed.
  SetCullingMode(2);
  RECT before = DrawArea();
  rec.Clear();
  // From -10 to 10 percent: one 72-degree wedge about 12 o'clock, in the two
  // quarters on either side of it.
  EXPECT_EQ(0, DrawGraphCircleGauge(100, 100, 10, graph, -10, 1.0, 0, 0));
  auto calls = rec.Named("DrawPolygons2D");
  // The wedge is split at 12 o'clock, where two quarters meet, and each part is sent as a triangle
  // of its own.
  ASSERT_EQ(2u, calls.size());
  // Rim points lie 48 pixels from the centre, 0.75 of the graph's width of 64.
  const float B = 64 * 0.75f;
  // Screen positions are moved by half a pixel unless the system already works with half-pixel
  // centres.
  const float o = GraphicsSystem.halfPixelCentres ? 0.0f : 0.5f;
  // Ten percent of a turn is 36 degrees, so the start point lies 28.2 pixels to the left of the
  // centre and 38.8 above it.
  const double a = 2 * M_PI * 0.1;
  std::vector<ScreenVertex> first = calls[0].Copy<ScreenVertex>(0), second = calls[1].Copy<ScreenVertex>(0);
  ASSERT_EQ(3u, first.size());
  // Each triangle lists the centre, then the rim point where its part begins, then the one where
  // it ends, going clockwise.
  EXPECT_FLOAT_EQ(100 + o, first[0].x);  // the centre
  EXPECT_NEAR(100 + o - std::sin(a) * B, first[1].x, 1e-3);  // the start point
  EXPECT_NEAR(100 + o - std::cos(a) * B, first[1].y, 1e-3);
  EXPECT_FLOAT_EQ(100 + o, first[2].x);  // 12 o'clock
  EXPECT_FLOAT_EQ(100 + o - B, first[2].y);
  EXPECT_FLOAT_EQ(100 + o - B, second[1].y);
  EXPECT_NEAR(100 + o + std::sin(a) * B, second[2].x, 1e-3);  // the end point
  EXPECT_FLOAT_EQ(0.5f, first[0].u);
  // This is -0.25: the rim point lies outside the 0 to 1 range of the texture.
  EXPECT_FLOAT_EQ(0.5f - 0.75f, first[2].v);
  EXPECT_EQ(1, calls[0].Int(4));  // transparent
  EXPECT_EQ(2, GraphicsSystem.cullMode);
  RECT after = DrawArea();
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
  // Equal ends draw nothing; a range over 100 draws the whole turn.
  rec.Clear();
  // The third argument is the end percentage and the one after the graph is the start; both are 25
  // here.
  EXPECT_EQ(0, DrawGraphCircleGauge(100, 100, 25, graph, 25, 1.0, 0, 0));
  EXPECT_TRUE(rec.Named("DrawPolygons2D").empty());
  // The quarters k = 0 to 5 touch [0, 2 pi]; those at its two ends have both
  // rim points at 12 o'clock (empty triangles).
  EXPECT_EQ(0, DrawGraphCircleGauge(100, 100, 150, graph, 0, 1.0, 0, 0));
  EXPECT_EQ(6u, rec.Named("DrawPolygons2D").size());
  EXPECT_EQ(2, GraphicsSystem.cullMode);
  SetCullingMode(0);
  DeleteGraphHandle(graph);
}

// ---------------------------------------------------------------------------
// The tests

TEST_F(ShapeCallTest, SoftwareRectanglesLinesAndPoints) {
  // A trace lasts until the end of the test, so a failure in a later case also lists the cases
  // before it. The case that failed is the latest of them.
  SCOPED_TRACE("RectangleOutlineCoversItsBorderOnceWhateverTheThickness");
  RectangleOutlineCoversItsBorderOnceWhateverTheThickness();
  Reset();
  SCOPED_TRACE("OnePixelLinesOmitTheirEnd");
  OnePixelLinesOmitTheirEnd();
  Reset();
  SCOPED_TRACE("ThickAxisAlignedLinesAreRectangles");
  ThickAxisAlignedLinesAreRectangles();
  Reset();
  SCOPED_TRACE("PointsAndPointBatches");
  PointsAndPointBatches();
  Reset();
  SCOPED_TRACE("BatchesDrawEveryRecord");
  BatchesDrawEveryRecord();
  Reset();
  // This case leaves an empty clip rectangle behind; the set-up of the next test restores the full
  // one.
  SCOPED_TRACE("EmptyDrawAreaDrawsNothing");
  EmptyDrawAreaDrawsNothing();
}

TEST_F(ShapeCallTest, SoftwareCirclesEllipsesAndRings) {
  SCOPED_TRACE("CirclesAndEllipses");
  CirclesAndEllipses();
  Reset();
  SCOPED_TRACE("SoftwareRingsDrawTheirSpanTables");
  SoftwareRingsDrawTheirSpanTables();
  Reset();
  SCOPED_TRACE("RingsStayInTheDrawArea");
  RingsStayInTheDrawArea();
}

TEST_F(ShapeCallTest, AllocationMap) {
  SCOPED_TRACE("AllocationMapDrawsRedAndGreenBlocks");
  AllocationMapDrawsRedAndGreenBlocks();
}

TEST_F(ShapeCallTest, DeviceShapes) {
  SCOPED_TRACE("DeviceOperationsAndArguments");
  DeviceOperationsAndArguments();
  Reset();
  SCOPED_TRACE("SubtractEmulationBracketsTheClampedRectangle");
  SubtractEmulationBracketsTheClampedRectangle();
}

TEST_F(ShapeCallTest, DevicePrimitives) {
  SCOPED_TRACE("ScreenVertexColoursAreScaledInACopy");
  ScreenVertexColoursAreScaledInACopy();
  // The recorder of the previous case ended with that case, so from here on there is no device,
  // which the next case depends on.
  Reset();
  SCOPED_TRACE("PrimitivesDrawNothingWithoutADevice");
  PrimitivesDrawNothingWithoutADevice();
  Reset();
  SCOPED_TRACE("SimpleVerticesMapOntoTheGraphsPartOfItsTexture");
  SimpleVerticesMapOntoTheGraphsPartOfItsTexture();
}

TEST_F(ShapeCallTest, DeviceGauge) {
  SCOPED_TRACE("GaugeWedgeCullingAndDrawArea");
  GaugeWedgeCullingAndDrawArea();
}

}  // namespace
