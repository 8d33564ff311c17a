// Text painted into base images: from a font's software cache in a colour
// (clipping, vertical columns, 8-bit masks, the anti-aliased composition in
// 5-6-5, 5-5-5 and 32-bit pixels), from a cache texture image with the edge
// into a second image, and font data files written from a cache texture.
#include <cstdio>
#include <string>
#include <vector>

#include "../platform/FontTestSupport.h"
#include "FontDataSupport.h"
#include "FontTestSupport.h"
#include "KvArchive_Codec.h"
#include "KvBackendRecorder.h"
#include "KvSoftImage.h"
#include "KvTempDir.h"

namespace {

using PaintTest = FontTest;

// Reads a pixel's raw value in the image's own format, without converting it to a colour, so
// expected values must be packed the same way. The caller keeps x and y inside the image.
uint32_t Pixel(const BASEIMAGE& image, int x, int y) {
  // The pitch is in bytes, so the row is found on a byte pointer before it is read as 16-bit or
  // 32-bit pixels.
  const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + static_cast<int64_t>(y) * image.pitch;
  switch (image.colorFormat.bytesPerPixel) {
    case 1: return row[x];
    case 2: return reinterpret_cast<const uint16_t*>(row)[x];
    default: return reinterpret_cast<const uint32_t*>(row)[x];
  }
}

// Writes the same raw value to each pixel; narrower formats keep its low 8 or 16 bits. It goes row
// by row through the pitch, so padding at a row's end is not touched.
void Fill(BASEIMAGE& image, uint32_t value) {
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++) {
      uint8_t* row = static_cast<uint8_t*>(image.pixels) + static_cast<int64_t>(y) * image.pitch;
      switch (image.colorFormat.bytesPerPixel) {
        case 1: row[x] = static_cast<uint8_t>(value); break;
        case 2: reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value); break;
        default: reinterpret_cast<uint32_t*>(row)[x] = value;
      }
    }
}

// A 1-bit font with a w x h block glyph for `code`.
FontHandleData* BlockFont(uint32_t code, int w, int h, int drawX, int drawY, int advance) {
  FontHandleData* font = FontTest::MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  if (font == nullptr) return nullptr;
  BitImage block(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) block.Set(x, y);
  // The glyph goes straight into slot 0, bypassing nextSlot, and a test that needs the stored box
  // can read it back from there.
  Font_StoreGlyph(font, &font->cache.slots[0], code, 0, 0, 0, block.bytes.data(), w, h, block.pitch, drawX, drawY,
                  advance, 0);
  return font;
}

TEST_F(PaintTest, AGlyphAtTheCornerIsClippedToTheImage) {
  FontHandleData* font = BlockFont('W', 16, 16, 0, 0, 16);
  ASSERT_NE(font, nullptr);
  BASEIMAGE image{};
  ASSERT_EQ(NewBaseImageXRGB8(16, 16, &image), 0);
  Fill(image, 0x123456);
  int size[2] = {-1, -1};
  // From (10, 10) just 6 x 6 of the glyph's 16 x 16 pixels fit into the image. The return value
  // and the size still report the full 16, since clipping affects the pixels and not the layout.
  EXPECT_EQ(Font_PaintTextToBaseImage(10, 10, u"W", -1, 0xABCDEF, 0, &image, nullptr, font->header.Handle, 0, size), 16);
  EXPECT_EQ(size[0], 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      ASSERT_EQ(Pixel(image, x, y) & 0xFFFFFF, x >= 10 && y >= 10 ? 0xABCDEFu : 0x123456u) << x << "," << y;
  // A clip rectangle reaching outside the image is cut to it.
  Fill(image, 0);
  const RECT clip{-50, -50, 500, 500};
  // Starting at (-8, 12) the glyph spans x from -8 to 7 and y from 12 to 27, so the part inside is
  // x below 8 and y from 12 on. The oversized clip must not let the rest through.
  EXPECT_EQ(Font_PaintTextToBaseImage(-8, 12, u"W", -1, 0x111111, 0, &image, &clip, font->header.Handle, 0, nullptr),
            16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(Pixel(image, x, y) & 0xFFFFFF, x < 8 && y >= 12 ? 0x111111u : 0u);
  // Empty text: 0, untouched; a bad font handle: -1.
  EXPECT_EQ(Font_PaintTextToBaseImage(0, 0, u"", -1, 1, 0, &image, nullptr, font->header.Handle, 0, size), 0);
  EXPECT_EQ(Font_PaintTextToBaseImage(0, 0, u"W", -1, 1, 0, &image, nullptr, 12345, 0, size), -1);
  DiscardBaseImage(&image);
}

TEST_F(PaintTest, VerticalColumnsRunRightToLeft) {
  FontHandleData* font = BlockFont('A', 3, 5, 1, 0, 6);
  ASSERT_NE(font, nullptr);
  const int D = font->metrics.height - font->metrics.extraHeight;
  BASEIMAGE image{};
  ASSERT_EQ(NewBaseImageXRGB8(64, 64, &image), 0);
  Fill(image, 0);
  int size[2];
  // The first column stands at x = 40 and the second one D further left. The glyph stays upright
  // here: its block covers x 41 to 43 and y 10 to 14.
  EXPECT_EQ(Font_PaintTextToBaseImage(40, 10, u"A\nAA", -1, 0xFFFFFF, 0, &image, nullptr, font->header.Handle, 1,
                                      size),
            12);  // the last column's length
  // The width is one column step D plus 4, the reach of the block in the first column: offset 1
  // and width 3. The height is that of the longer column, two advances of 6.
  EXPECT_EQ(size[0], D + 4);
  EXPECT_EQ(size[1], 12);
  auto inked = [&](int x, int y) { return (Pixel(image, x, y) & 0xFFFFFF) != 0; };
  EXPECT_TRUE(inked(41, 10));
  EXPECT_TRUE(inked(43, 14));
  EXPECT_TRUE(inked(41 - D, 10));
  // The second A of the second column starts one advance lower, at 10 + 6 = 16. The first column
  // has one A, so the same row is empty there, as checked below.
  EXPECT_TRUE(inked(41 - D, 16));
  // The draw offset of 1 leaves the pixel at the pen position itself empty.
  EXPECT_FALSE(inked(40, 10));
  EXPECT_FALSE(inked(41, 16));
  DiscardBaseImage(&image);
}

TEST_F(PaintTest, EdgeFontIntoAnEightBitMask) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 1);
  ASSERT_NE(font, nullptr);
  BitImage bar(2, 4);
  for (int y = 0; y < 4; y++) bar.Set(0, y), bar.Set(1, y);
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'I', 0, 0, 0, bar.bytes.data(), 2, 4, bar.pitch, 0, 0, 4, 0),
            0);
  // Storing widens the box by the edge and may shift its offsets, so the expected area is taken
  // from the stored entry and not from the 2 x 4 bar.
  const GlyphCacheEntry* entry = &font->cache.slots[0];
  BASEIMAGE mask{};
  ASSERT_EQ(NewBaseImagePAL8(20, 20, &mask, 0), 0);
  Fill(mask, 7);
  // Body and edge are painted with the same 255, so a cell with either of them must give 255. The
  // fill of 7 tells pixels left alone from pixels cleared to 0.
  ASSERT_GE(Font_PaintTextToBaseImage(5, 5, u"I", -1, 255, 255, &mask, nullptr, font->header.Handle, 0, nullptr), 0);
  int inked = 0;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 20; x++) {
      const int cx = x - 5 - entry->drawX, cy = y - 5 - entry->drawY;
      const bool in = cx >= 0 && cy >= 0 && cx < entry->width && cy < entry->height && SoftCell(font, 0, cx, cy) != 0;
      ASSERT_EQ(Pixel(mask, x, y), in ? 255u : 7u) << x << "," << y;
      inked += in;
    }
  // 8 pixels of body, 4 on each long side and 2 at each short end make 20; four filled corners
  // would make 24.
  EXPECT_EQ(inked, 2 * 4 + 2 * 4 + 2 * 2);  // the bar and its edge of 1 (a disc: no corners)
  DiscardBaseImage(&mask);
}

// A font whose cells live in a cache texture paints from the coverage its
// cache image holds, in every layout of that image: the body in the colour,
// its edge of 1 in the edge colour, nothing elsewhere.
TEST_F(PaintTest, TextureCachedFontsPaintIntoAMaskInEveryCacheLayout) {
  // The rows cover palettes of 16 and 256 entries and direct pixels of 16 and 32 bits, with
  // premultiplied variants. The expected mask is the same for all of them, because the painter has
  // to bring each layout back to coverage.
  struct Layout {
    int palette, bits, premultiplied;
  } layouts[] = {{16, 16, 0}, {256, 16, 0}, {0, 16, 0}, {0, 32, 0}, {0, 32, 1}, {16, 16, 1}};
  for (int type : {KV_FONTTYPE_NORMAL, KV_FONTTYPE_EDGE}) {
    for (const Layout& l : layouts) {
      SCOPED_TRACE(testing::Message() << "type " << type << " palette " << l.palette << " bits " << l.bits
                                      << " premultiplied " << l.premultiplied);
      FontHandleData* font = MakeFont(type, 16, 16, 1);
      ASSERT_NE(font, nullptr);
      // The cache is switched before the glyph is stored, so that the store already writes the
      // layout under test.
      UseTextureCache(font, l.palette, l.bits, l.premultiplied);
      BitImage bar(2, 4);
      for (int y = 0; y < 4; y++) bar.Set(0, y), bar.Set(1, y);
      ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'I', 0, 0, 0, bar.bytes.data(), 2, 4, bar.pitch, 0, 0, 4,
                                0),
                0);
      const GlyphCacheEntry* entry = &font->cache.slots[0];
      // MakeFont gets an edge of 1 for both types, but a normal font is expected to ignore it,
      // hence E = 0 there.
      const int E = type == KV_FONTTYPE_EDGE ? 1 : 0;
      BASEIMAGE mask{};
      ASSERT_EQ(NewBaseImagePAL8(20, 20, &mask, 0), 0);
      Fill(mask, 7);
      // The edge widens the advance on both sides: 4 for the normal font, 4 + 2 = 6 for the edge
      // font.
      EXPECT_EQ(Font_PaintTextToBaseImage(5, 5, u"I", -1, 100, 200, &mask, nullptr, font->header.Handle, 0, nullptr),
                4 + 2 * E);
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
          // The bar at (E, E) of the glyph box; its edge of 1 the ring of
          // pixels round it (a texture cache's edge takes the corners too).
          const int bx = x - 5 - entry->drawX - E, by = y - 5 - entry->drawY - E;
          const bool body = bx >= 0 && bx < 2 && by >= 0 && by < 4;
          // The ring reaches one pixel out in both directions, corners included: bx = -1 with by =
          // -1 is edge here, whereas the software cache above leaves it empty.
          const bool edge = E != 0 && !body && bx >= -1 && bx <= 2 && by >= -1 && by <= 4;
          ASSERT_EQ(Pixel(mask, x, y), body ? 100u : edge ? 200u : 7u) << x << "," << y;
        }
      DiscardBaseImage(&mask);
      // Each round makes its own font, so it is deleted before the next layout is set up.
      DeleteFontHandle(font->header.Handle);
    }
  }
}

// The composition of anti-aliased levels: full body writes the colour value;
// partial coverage w gives dst + ((src - dst) * w >> 8) per channel, with
// the software cache's levels of 0-15 taken as w = 16 l (15: full).
TEST_F(PaintTest, AntialiasedCompositionInEachLayout) {
  // Describes where the channels sit in each format. Blue needs no shift entry, as it occupies the
  // lowest bits in all three.
  struct Layout {
    const char* name;
    int (*make)(int, int, BASEIMAGE*);
    int redBits, greenBits, blueBits, redShift, greenShift;
  } layouts[] = {{"5-6-5", NewBaseImageR5G6B5, 5, 6, 5, 11, 5},
                 {"5-5-5", NewBaseImageX1R5G5B5, 5, 5, 5, 10, 5},
                 {"32", NewBaseImageXRGB8, 8, 8, 8, 16, 8}};
  for (int type : {KV_FONTTYPE_ANTIALIASING, KV_FONTTYPE_ANTIALIASING_EDGE}) {
    DeleteAllHandles(KV_HANDLEKIND_FONT, nullptr);
    FontHandleData* font = MakeFont(type, 16, 16, 1);
    ASSERT_NE(font, nullptr);
    // The ramp rises by 36 per column and 3 per row, so it gives empty, partial and full levels in
    // one glyph. At x = 7 the rows give 252, 255 and 258, and the cast wraps the last to 2.
    ByteImage ramp(8, 3);
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 8; x++) ramp.At(x, y) = static_cast<uint8_t>(x * 36 + y * 3);
    ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'R', 0, 0, 8, ramp.bytes.data(), 8, 3, ramp.pitch, 0, 0, 9,
                              0),
              0);
    const GlyphCacheEntry* entry = &font->cache.slots[0];
    for (const Layout& l : layouts) {
      BASEIMAGE image{};
      ASSERT_EQ(l.make(16, 16, &image), 0);
      const int rmax = (1 << l.redBits) - 1, gmax = (1 << l.greenBits) - 1, bmax = (1 << l.blueBits) - 1;
      // Background (r, g, b) = (10, 20, 30) of each channel's range; text colour full red with a little blue,
      // edge full green.
      auto pack = [&](int r, int g, int b) {
        return static_cast<uint32_t>((r << l.redShift) | (g << l.greenShift) | b);
      };
      // The fractions are scaled to each format with integer division. In 5-6-5 this gives (10,
      // 20, 30), in 5-5-5 the green becomes 31 * 20 / 63 = 9, and with 8 bits the three are 82, 80
      // and 246.
      const int bgR = rmax * 10 / 31, bgG = gmax * 20 / 63, bgB = bmax * 30 / 31;
      Fill(image, pack(bgR, bgG, bgB));
      const uint32_t colour = pack(rmax, 0, bmax / 4), edge = pack(0, gmax, 0);
      ASSERT_GE(Font_PaintTextToBaseImage(2, 2, u"R", -1, colour, edge, &image, nullptr, font->header.Handle, 0,
                                          nullptr),
                0);
      // 8-bit sources of the two colours, reduced to the channel widths.
      const int cR = 255, cG = 0, cB = (bmax / 4) * 255 / bmax, eR = 0, eG = 255, eB = 0;
      auto reduce = [](int v, int bits) { return v >> (8 - bits); };
      for (int y = 0; y < entry->height; y++)
        for (int x = 0; x < entry->width; x++) {
          const int v = SoftCell(font, 0, x, y);
          // A software cache cell keeps the body level in its low four bits and the edge level in
          // the high four. For a type without an edge the high bits are not looked at.
          const int b = v & 15, e = (type & KV_FONTTYPE_EDGE) ? v >> 4 : 0;
          // The bits that a format does not use are dropped before comparing: 5-5-5 has 15
          // meaningful bits and the 32-bit image 24.
          const uint32_t got = Pixel(image, 2 + entry->drawX + x, 2 + entry->drawY + y) &
                               (l.redBits == 8 ? 0xFFFFFFu : (l.greenBits == 6 ? 0xFFFFu : 0x7FFFu));
          uint32_t want;
          // Full body wins before the edge is considered, so the given colour value appears
          // unchanged even where the edge level is not 0.
          if (b == 15) {
            want = colour;
          } else if (b == 0 && e == 0) {
            want = pack(bgR, bgG, bgB);
          } else {
            // The body level is 14 at most here, so 16 per level stays below 256. A full edge
            // level is raised to 255 rather than 240.
            const int wb = b * 16, we = e == 15 ? 255 : e * 16;
            int sr, sg, sb, w;
            if (e == 0) {
              sr = cR, sg = cG, sb = cB, w = wb;
            } else if (b == 0) {
              sr = eR, sg = eG, sb = eB, w = we;
            } else {
              // The body lies over the edge, and the edge fills part of what the body leaves open.
              // For b = 8 and e = 15, wb is 128 and we 255, so w = 128 + (255 * 128 >> 8) = 255.
              w = wb + ((we * (256 - wb)) >> 8);
              // The body's share of the joint coverage decides the mixed source colour. In the
              // same example s = 128 * 256 / 255 = 128, red is 255 * 128 >> 8 = 127, and green is
              // 255 - 128 = 127, because the shift rounds the negative product down.
              const int s = wb * 256 / w;
              sr = eR + (((cR - eR) * s) >> 8), sg = eG + (((cG - eG) * s) >> 8), sb = eB + (((cB - eB) * s) >> 8);
            }
            // The source is reduced to the channel width before it is blended, which matters for
            // the rounding. In 5 bits, red 31 over 10 at w = 128 gives 10 + (21 * 128 >> 8) = 20.
            auto mix = [w](int d, int src) { return d + (((src - d) * w) >> 8); };
            want = pack(mix(bgR, l.redBits == 8 ? sr : reduce(sr, l.redBits)),
                        mix(bgG, l.greenBits == 8 ? sg : reduce(sg, l.greenBits)),
                        mix(bgB, l.blueBits == 8 ? sb : reduce(sb, l.blueBits)));
          }
          ASSERT_EQ(got, want) << l.name << " type " << type << " at " << x << "," << y << " level " << v;
        }
      DiscardBaseImage(&image);
    }
  }
}

// From the cache texture image: the body into the image, the edge plane into
// the edge image, glyph by glyph clipped.
TEST_F(PaintTest, TextIntoBaseImagesFromTheCacheTexture) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 1);
  ASSERT_NE(font, nullptr);
  UseTextureCache(font, 0, 32, 0);
  BitImage bar(3, 5);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 3; x++) bar.Set(x, y);
  kvtest::RecorderScope scope;
  // Slot 1 is used rather than slot 0, so the copy has to work out the cell from the entry's
  // column and row.
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[1], 'A', 0, 0, 0, bar.bytes.data(), 3, 5, bar.pitch, 1, 2, 6, 0),
            0);
  const GlyphCacheEntry* entry = &font->cache.slots[1];
  BASEIMAGE body{}, edge{}, narrow{};
  ASSERT_EQ(NewBaseImageARGB8(12, 12, &body), 0);
  ASSERT_EQ(NewBaseImageARGB8(12, 12, &edge), 0);
  ASSERT_EQ(NewBaseImageARGB8(11, 12, &narrow), 0);
  Fill(body, 0x01020304);
  Fill(edge, 0x01020304);
  // The edge image is 11 wide against 12 for the body image. The call has to find this before it
  // writes, which the loop below checks on the body image.
  EXPECT_EQ(DrawTextToBaseImageWithFontW(0, 0, u"A", -1, &body, &narrow, font->header.Handle, 0), -1);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) ASSERT_EQ(Pixel(body, x, y), 0x01020304u);
  // Starting left of the image: the glyph is cut, its pixels converted.
  const int x0 = -2, y0 = 3;
  // The start at x = -2 pushes part of the glyph box over the left side, so the copy must skip
  // source columns and not just shift the glyph.
  EXPECT_EQ(DrawTextToBaseImageWithFontW(x0, y0, u"A", -1, &body, &edge, font->header.Handle, 0), 0);
  // The same cell size S is the step for columns and for rows in the cache image.
  const int S = font->metrics.maxWidth;
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) {
      const int gx = x - x0 - entry->drawX, gy = y - y0 - entry->drawY;
      const bool in = gx >= 0 && gy >= 0 && gx < entry->width && gy < entry->height;
      // The cell's pixels begin one pixel inside it, hence the + 1. Each pixel of the glyph box
      // replaces the target, empty ones too: there is no blending, so the fill value survives
      // outside the box and nowhere else.
      const uint32_t wantBody =
          in ? ConvertPixelValue(&body.colorFormat, &font->cache.image.colorFormat,
                                 TexturePixel(font, entry->column * S + 1 + gx, entry->row * S + 1 + gy, 0))
             : 0x01020304u;
      // The edge comes from the same cell position in plane 1, where the body was read from plane
      // 0.
      const uint32_t wantEdge =
          in ? ConvertPixelValue(&edge.colorFormat, &font->cache.image.colorFormat,
                                 TexturePixel(font, entry->column * S + 1 + gx, entry->row * S + 1 + gy, 1))
             : 0x01020304u;
      ASSERT_EQ(Pixel(body, x, y), wantBody) << x << "," << y;
      ASSERT_EQ(Pixel(edge, x, y), wantEdge) << x << "," << y;
    }
  // Soft images print through the same copy: the same pixels land in them,
  // and an edge image of another size is refused.
  const bool startedSoftImages = SoftImage_Initialize() == 0;
  const int softBody = NewSoftImage(12, 12), softEdge = NewSoftImage(12, 12), softNarrow = NewSoftImage(11, 12);
  ASSERT_GE(softBody, 0);
  ASSERT_GE(softEdge, 0);
  ASSERT_GE(softNarrow, 0);
  // Painting with 2, 3, 4 and alpha 1 gives the same start value as the 0x01020304 fill above, so
  // the two sets of images can be compared pixel by pixel.
  for (int h : {softBody, softEdge}) ASSERT_EQ(PaintSoftImage(h, 2, 3, 4, 1), 0);
  EXPECT_EQ(PrintToSoftImageWithFontW(x0, y0, u"A", softBody, softNarrow, font->header.Handle, 0), -1);
  EXPECT_EQ(PrintToSoftImageWithFontW(x0, y0, u"A", softBody, softEdge, font->header.Handle, 0), 0);
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 12; x++) {
      int r = 0, g = 0, b = 0, a = 0;
      PeekSoftImageARGB8(softBody, x, y, &r, &g, &b, &a);
      // The four channels are packed back as alpha, red, green, blue, the order in which the base
      // images hold them.
      ASSERT_EQ(static_cast<uint32_t>(a << 24 | r << 16 | g << 8 | b), Pixel(body, x, y)) << x << "," << y;
      PeekSoftImageARGB8(softEdge, x, y, &r, &g, &b, &a);
      ASSERT_EQ(static_cast<uint32_t>(a << 24 | r << 16 | g << 8 | b), Pixel(edge, x, y)) << x << "," << y;
    }
  // The handles go before the soft image system is shut down, and that happens only if this test
  // was the one to start it.
  for (int h : {softBody, softEdge, softNarrow}) ReleaseSoftImage(h);
  if (startedSoftImages) SoftImage_Terminate();
  // A software-cache font has no cache image to copy from.
  FontHandleData* soft = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  EXPECT_EQ(DrawTextToBaseImageWithFontW(0, 0, u"A", -1, &body, nullptr, soft->header.Handle, 0), -1);
  DiscardBaseImage(&body);
  DiscardBaseImage(&edge);
  DiscardBaseImage(&narrow);
}

// Font data files written from a font's cache texture (the hardware flag
// forced on over the recording back end).
class WriterTest : public FontTest {
 public:
  static void SetUpTestSuite() {
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUpTestSuite();
  }
  // The font folder is chosen ahead of the base fixture's set-up, here for each test and above for
  // the suite, because the tests below ask for a font by its name.
  void SetUp() override {
    fonttest::FontFolder::Get().UseFonts();
    FontTest::SetUp();
  }
};

// The top byte is cast to unsigned before the shift; as an int, a value of 128 or more would run
// into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Reads a signed 16-bit value, so the bytes FF FF give -1. The draw offsets in a record need this,
// as they can be negative.
int Le16s(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

TEST_F(WriterTest, RecordsCarryTheCacheImagesBitmaps) {
  kvtest::ScopedTempDir dir("kv-fontwrite");
  kvtest::RecorderScope scope;
  for (int depth : {0, 1, 2}) {
    const std::string path = dir.Path() + "/font" + std::to_string(depth) + ".fntf";
    // The A appears twice in the text but must yield one record. The records are expected in the
    // order of first appearance, A, g, %, which is not the order of their codes.
    ASSERT_EQ(WriteFontDataFile(path.c_str(), "DejaVu Sans", 16, depth, -1, 0, -1, "AgA%"), 0) << depth;
    const std::vector<uint8_t> file = fontdata::ReadFile(path);
    ASSERT_GT(file.size(), 24u);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "FNTF");
    // The bitmaps start at this offset; the position in each record is relative to it and not to
    // the start of the file.
    const uint32_t areaAt = Le32(&file[8]);
    // The first 24 bytes are stored plain and the rest of the header is packed. Unpacking behind a
    // copy of those 24 lets all header offsets below count from the start of the file.
    std::vector<uint8_t> header(24);
    std::copy(file.begin(), file.begin() + 24, header.begin());
    // With a null destination the call just returns the unpacked size, which sizes the buffer for
    // the second call.
    const int64_t unpacked = LzUnpack(&file[24], nullptr);
    // The records begin at offset 412, which is 412 - 24 = 388 bytes into the unpacked part, so a
    // shorter block could not hold one.
    ASSERT_GT(unpacked, 388);
    header.resize(24 + static_cast<size_t>(unpacked));
    ASSERT_EQ(LzUnpack(&file[24], &header[24]), unpacked);
    EXPECT_EQ(header[344], depth);
    // The same font as the writer makes it, its glyphs cached in a texture.
    SetFontCacheCharCount(16);
    // The cache settings are library-wide, so they are set just for the creation that follows and
    // put back right after it.
    SetFontCacheBitDepth(depth == 0 ? 16 : 32);
    // Depths 1 and 2 are both compared with a font of the 8 x 8 type; for depth 1 its levels are
    // cut to four bits further down.
    const int same = CreateFontToHandle("DejaVu Sans", 16, -1, depth == 0 ? KV_FONTTYPE_NORMAL
                                                                          : KV_FONTTYPE_ANTIALIASING_8X8, -1, 0, 0, -1);
    SetFontCacheCharCount(0);
    SetFontCacheBitDepth(16);
    FontHandleData* font = Font_CheckHandle(same);
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(font->cache.textureMode);
    const uint32_t codes[] = {'A', 'g', '%'};
    // The three glyphs are cached together first, so the lookups in the loop should find entries
    // that are already in the texture.
    Font_CacheGlyphs(3, codes, nullptr, font, 0);
    const uint32_t count = Le32(&header[16]);
    ASSERT_EQ(count, 3u) << "A once, g and %";
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* record = &header[412 + 32 * i];
      ASSERT_EQ(Le32(record), codes[i]);
      FontHandleData* holder = nullptr;
      // The lookup also reports which font holds the glyph, and the cell size and cache image are
      // taken from that font further down.
      const GlyphCacheEntry* entry = Font_FindGlyph(font, codes[i], 0, &holder, nullptr, nullptr, 0);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(Le16s(record + 6), entry->drawX);
      EXPECT_EQ(Le16s(record + 8), entry->drawY);
      EXPECT_EQ(Le16s(record + 10), entry->advance);
      const int w = entry->width, h = entry->height;
      EXPECT_EQ(Le16s(record + 12), w);
      EXPECT_EQ(Le16s(record + 14), h);
      const uint32_t rowBytes = Le32(record + 20);
      std::vector<uint8_t> bitmap(static_cast<size_t>(rowBytes) * h);
      const uint8_t* stored = &file[areaAt + Le32(record + 16)];
      // A 1 in this byte marks a packed bitmap; otherwise the rows lie in the file as they are.
      // Both end up as rowBytes * h bytes.
      if (record[4] == 1) {
        ASSERT_EQ(LzUnpack(stored, bitmap.data()), static_cast<int64_t>(bitmap.size()));
      } else {
        std::copy(stored, stored + bitmap.size(), bitmap.begin());
      }
      const BASEIMAGE& image = holder->cache.image;
      const int S = holder->metrics.maxWidth;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const ColorFormat& f = image.colorFormat;
          const uint32_t pixel = TexturePixel(holder, entry->column * S + 1 + x, entry->row * S + 1 + y);
          // The cache's alpha is stretched to 0 to 255 whatever its width: with a 4-bit mask an
          // alpha of 8 becomes 8 * 255 / 15 = 136.
          const int level = static_cast<int>(((pixel & f.alphaMask) >> f.alphaShift) * 255 / (f.alphaMask >> f.alphaShift));
          const uint8_t* row = &bitmap[static_cast<size_t>(y) * rowBytes];
          // One-bit rows start at the highest bit, so x = 10 is bit 5 of byte 1. In four-bit rows
          // the even x takes the high half of the byte and the odd x the low half.
          const int got = depth == 0 ? (row[x >> 3] >> (7 - (x & 7))) & 1
                          : depth == 1 ? ((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4)
                                       : row[x];
          // One bit means any coverage at all, and four bits keep the upper half of the level, so
          // 136 becomes 8.
          const int want = depth == 0 ? level != 0 : depth == 1 ? level >> 4 : level;
          ASSERT_EQ(got, want) << "depth " << depth << " code " << codes[i] << " at " << x << "," << y;
        }
    }
    // The comparison font is removed before the file is loaded, so the load cannot lean on it.
    DeleteFontHandle(same);
    // The file loads as a font of its format.
    const int loaded = LoadFontData(path.c_str(), 0);
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Font_CheckHandle(loaded)->type,
              depth == 0 ? KV_FONTTYPE_NORMAL : depth == 1 ? KV_FONTTYPE_ANTIALIASING_4X4
                                                           : KV_FONTTYPE_ANTIALIASING_8X8);
    DeleteFontHandle(loaded);
  }
}

TEST_F(WriterTest, WithoutTextureCachesNoFileIsMade) {
  kvtest::ScopedTempDir dir("kv-fontwrite");
  const std::string path = dir.Path() + "/none.fntf";
  // The test above writes a file with depth 2 in the same way, but it holds a RecorderScope.
  // Without that scope the writer has no cache texture to read from and must give up.
  EXPECT_EQ(WriteFontDataFile(path.c_str(), "DejaVu Sans", 16, 2, -1, 0, -1, "A"), -1);
  // A null from fopen shows that no file is left behind at the path, not even an empty one.
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

}  // namespace
