// The text layout core in measure and software draw modes, over fonts whose
// glyphs are solid boxes stored by hand: extents, lines, kerning, records,
// vertical text, the pixels written into memory images and the draw parts.
#include <string>

#include "FontTestSupport.h"
#include "KvChar.h"
#include "KvMemoryTestHooks.h"

namespace {

using LayoutTest = FontTest;

// Stores a solid w x h glyph for the code into the font's next cell.
void AddBox(FontHandleData* font, uint32_t code, int w, int h, int dx, int dy, int advance) {
  // Taking the cell advances nextSlot, so successive calls fill successive cells and the font
  // needs a free cell for each call. A failed ASSERT in here leaves this helper, not the test that
  // called it.
  GlyphCacheEntry* entry = &font->cache.slots[font->cache.nextSlot++];
  const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
  // A glyph without area has no bitmap to hand over: the data is null, the size and pitch are 0
  // and the fifth argument is 1 instead of 0. What it brings to the layout is its advance, 5 for
  // the space below.
  if (w == 0 || h == 0) {
    ASSERT_EQ(Font_StoreGlyph(font, entry, code, 0, 1, 0, nullptr, 0, 0, 0, 0, 0, advance, 0), 0);
    return;
  }
  if (aa) {
    ByteImage levels(w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) levels.At(x, y) = 16;
    ASSERT_EQ(Font_StoreGlyph(font, entry, code, 0, 0, 6, levels.bytes.data(), w, h, levels.pitch, dx, dy, advance, 0),
              0);
  } else {
    BitImage bits(w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) bits.Set(x, y);
    ASSERT_EQ(Font_StoreGlyph(font, entry, code, 0, 0, 0, bits.bytes.data(), w, h, bits.pitch, dx, dy, advance, 0), 0);
  }
}

// A 16-pixel font with A, B, V, space and the ideographic space.
FontHandleData* BoxFont(int type = KV_FONTTYPE_NORMAL, int edge = 0) {
  FontHandleData* font = FontTest::MakeFont(type, 16, 18, edge);
  if (font == nullptr) return nullptr;
  // A nonzero extra height makes two effects visible in the results: a line measures height - 2,
  // and the start point moves by 2 / 2 = 1.
  font->metrics.extraHeight = 2;
  // The advance of 8 differs from the box width of 6, so a result built from the wrong one of the
  // two shows up. The box itself starts 1 to the right of the pen and 3 below the line's top.
  AddBox(font, 'A', 6, 9, 1, 3, 8);
  AddBox(font, 'B', 5, 9, 1, 3, 7);
  AddBox(font, 'V', 7, 9, 0, 3, 8);
  AddBox(font, ' ', 0, 0, 0, 0, 5);
  return font;
}

// The outputs of one measuring call, gathered so that a test can check them side by side; result
// is the core's return value.
struct Measure {
  int result, width, height, lines, count;
};

// Runs the core in measuring mode at the origin, unscaled and unrotated. A length of -1 takes the
// text to its terminator, and infos with its capacity is passed on as it is, so the caller's array
// must hold that many records.
Measure Layout(FontHandleData* font, const char16_t* text, int length = -1, int vertical = 0, TextCharInfo* infos = nullptr,
            uint64_t capacity = 0) {
  Measure m{};
  // The size starts at -7 so that a value the core leaves unwritten cannot pass for a measured 0.
  int size[2] = {-7, -7};
  // The first argument, 0, asks for measuring where Draw further down passes 1; that is why the
  // image and the clip rectangle can be null here.
  m.result = Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, 0, nullptr,
                                    nullptr, 0, font, 0, length, vertical, size, &m.lines, infos, capacity, &m.count,
                                    0, 0);
  m.width = size[0];
  m.height = size[1];
  return m;
}

TEST_F(LayoutTest, LinesSpacesAndLengths) {
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  // The spacing follows every character, the last one included: "AB" measures 8 + 1 + 7 + 1 = 17,
  // not 16.
  font->spacing = 1;
  const int H = font->metrics.height, A = font->metrics.extraHeight, D = H - A;
  // In "A\nB" the wider line, 8 + 1 = 9, gives the width, and the line feed is counted as a
  // character, which makes 3. When line feeds are ignored the same text becomes one line of 17 and
  // the count falls to 2. A length of 0 still gives one line's height here, unlike the public
  // calls tested below.
  struct Case {
    const char16_t* text;
    int length, ignoreLineFeeds;
    int width, height, lines, count;
  } cases[] = {
      {u"A\nB", -1, 0, 8 + 1, D + (H - A), 2, 3},
      {u"A\nB", -1, 1, 8 + 1 + 7 + 1, H - A, 1, 2},
      {u"   ", -1, 0, 3 * (5 + 1), H - A, 1, 3},
      {u"AB", 0, 0, 0, H - A, 1, 0},
      {u"ABAB", 2, 0, 8 + 1 + 7 + 1, H - A, 1, 2},
  };
  for (const Case& c : cases) {
    // This switch belongs to the library and not to the font, so it outlives the loop and is put
    // back to 0 before the last measurement.
    SetTextIgnoreLineFeeds(c.ignoreLineFeeds);
    Measure m = Layout(font, c.text, c.length);
    EXPECT_EQ(m.result, c.width) << static_cast<int>(c.text[0]) << " " << c.length;
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    EXPECT_EQ(m.lines, c.lines);
    EXPECT_EQ(m.count, c.count);
  }
  SetTextIgnoreLineFeeds(0);
  // With the flag set, the 30 replaces D as the step from the first line to the second. The last
  // line still adds its own H - A, so the height is 30 plus one line.
  font->lineSpacingSet = 1;
  font->lineSpacing = 30;
  EXPECT_EQ(Layout(font, u"A\nB").height, 30 + (H - A));
}

TEST_F(LayoutTest, KerningMovesThePenBetweenPairsOnly) {
  FontHandleData* font = FontTest::MakeFont(KV_FONTTYPE_NORMAL, 16, 18);
  ASSERT_NE(font, nullptr);
  // The font receives the pointer itself, not a copy made here, so the table comes from the
  // library's allocator and has to stay in place while the font is measured.
  KerningPair* pairs = static_cast<KerningPair*>(KV_ALLOC(sizeof(KerningPair) * 2));
  // A pair is ordered: A before V closes up by 2, while V before A has no entry and keeps the full
  // 8 + 8 = 16. In "AVV" both entries apply, one after the other, which gives 24 - 2 - 1 = 21.
  pairs[0] = KerningPair{'A', 'V', -2, 0};
  pairs[1] = KerningPair{'V', 'V', -1, 0};
  font->kerning = pairs;
  // The count has to match the entries filled in above, as the table has no end mark.
  font->metrics.kerningCount = 2;
  AddBox(font, 'A', 6, 9, 1, 3, 8);
  AddBox(font, 'V', 7, 9, 0, 3, 8);
  EXPECT_EQ(Layout(font, u"AV").width, 8 + 8 - 2);
  EXPECT_EQ(Layout(font, u"VA").width, 16);
  EXPECT_EQ(Layout(font, u"AVV").width, 24 - 2 - 1);
  EXPECT_EQ(Layout(font, u"A").width, 8);  // no pair after the last character
  // The 99 is neither a kerning amount of this font nor 0, so the -2 below must have been written
  // by the call.
  int amount = 99;
  EXPECT_EQ(GetKerningPairAmountWithFontW(u"AV", &amount, font->header.Handle), 0);
  EXPECT_EQ(amount, -2);
  // One character forms no pair, so there is nothing to look up and the call reports -1.
  EXPECT_EQ(GetKerningPairAmountWithFontW(u"A", &amount, font->header.Handle), -1);
}

TEST_F(LayoutTest, RecordsStopAtTheCapacityButCountEveryCharacter) {
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  TextCharInfo infos[3];
  // The array has one record more than the capacity passed below. The 0x7F pattern in that third
  // record shows whether the core writes past the limit.
  std::memset(infos, 0x7F, sizeof infos);
  Measure m = Layout(font, u"ABABA", -1, 0, infos, 2);
  EXPECT_EQ(m.count, 5);
  const int D = font->metrics.height - font->metrics.extraHeight;
  EXPECT_STREQ(infos[0].text, "A");
  EXPECT_EQ(infos[0].byteCount, 1);
  EXPECT_FLOAT_EQ(infos[1].x, 8.0f);
  EXPECT_FLOAT_EQ(infos[1].y, -1.0f);  // the start point moves up by half the extra height
  // The record's width is the advance of B, 7, and not its box width of 5; likewise x is the
  // advance of the A before it.
  EXPECT_FLOAT_EQ(infos[1].width, 7.0f);
  EXPECT_FLOAT_EQ(infos[1].height, static_cast<float>(D));
  EXPECT_EQ(static_cast<unsigned char>(infos[2].text[0]), 0x7Fu);  // beyond the capacity: untouched
}

// The public measuring calls over the box font (A 8, B 7 wide): a narrow
// limit counts code units (negative: all), a wide length of 0 takes the text
// to its terminator capped by the limit while a nonzero length stands, and an
// N length is exact.
TEST_F(LayoutTest, PublicCallsFollowTheirLimitAndLengthRules) {
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  // The narrow calls read their text in the font's encoding. The letters used here take one byte
  // each in UTF-8, so the limits and the character numbers agree.
  font->textEncoding = KV_ENCODING_UTF8;
  const int h = font->header.Handle, D = font->metrics.height - font->metrics.extraHeight;
  const int prefix[] = {0, 8, 15, 23, 30, 38};  // widths of the first n characters of "ABABA"
  struct Narrow {
    int limit, n;
  } narrow[] = {{-1, 5}, {3, 3}, {0, 0}, {9, 5}};
  // A limit of 9 runs past the five characters and is stopped by the terminator, so it gives the
  // same 38 as -1. A limit of 0 means no text, not the whole text.
  for (const Narrow& c : narrow) {
    EXPECT_EQ(MeasureTextWithFont("ABABA", c.limit, h, 0), prefix[c.n]) << c.limit;
    int w = -7, ht = -7, lines = -7;
    EXPECT_EQ(MeasureTextSizeWithFont(&w, &ht, &lines, "ABABA", c.limit, h, 0), prefix[c.n]) << c.limit;
    EXPECT_EQ(w, prefix[c.n]);
    EXPECT_EQ(ht, c.n > 0 ? D : 0);  // an empty text has no line
    EXPECT_EQ(lines, c.n > 0 ? 1 : 0);
    // The array holds two records while up to five characters are measured: the return value is
    // the number of characters in the text, not of records stored.
    TextCharInfo infos[2];
    EXPECT_EQ(GetTextCharInfoWithFont(infos, 2, "ABABA", c.limit, h, 0), c.n) << c.limit;
  }
  struct Wide {
    int length, limit, n;
  } wide[] = {{0, -1, 5}, {0, 2, 2}, {4, 2, 4}, {4, -1, 4}, {0, 0, 0}};
  // The row {4, 2, 4} shows which argument wins: the length of 4 stands and the limit of 2 is
  // passed over. With length 0 the limit of 2 decides, and a limit of 0 then leaves nothing.
  for (const Wide& c : wide) {
    EXPECT_EQ(MeasureTextWithFontW(u"ABABA", c.length, c.limit, h, 0), prefix[c.n]) << c.length << " " << c.limit;
    int w = -7;
    EXPECT_EQ(MeasureTextSizeWithFontW(&w, nullptr, nullptr, u"ABABA", c.length, c.limit, h, 0), prefix[c.n]);
    EXPECT_EQ(w, prefix[c.n]);
    // A null array with capacity 0 turns the call into a plain character count.
    EXPECT_EQ(GetTextCharInfoWithFontW(nullptr, 0, u"ABABA", c.length, c.limit, h, 0), c.n);
  }
  // Here 0 really means no characters, in contrast to the wide calls, where a length of 0 hands
  // over to the terminator and the limit.
  for (int n : {0, 2, 4}) {
    EXPECT_EQ(MeasureTextWithFontN("ABABA", n, h, 0), prefix[n]) << n;
    int w = -7;
    EXPECT_EQ(MeasureTextSizeWithFontN(&w, nullptr, nullptr, "ABABA", n, h, 0), prefix[n]) << n;
    EXPECT_EQ(w, prefix[n]);
    EXPECT_EQ(GetTextCharInfoWithFontN(nullptr, 0, "ABABA", n, h, 0), n);
  }
  // A core that refuses the measurement (scaling with a software cache)
  // leaves the zeros it starts from.
  int w = -7, ht = -7;
  EXPECT_EQ(MeasureScaledTextSizeWithFontW(&w, &ht, nullptr, 2.0, 2.0, u"AB", 0, -1, h, 0), -1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(ht, 0);
}

// A call refused for a bad font, an encoding that cannot be read or a failed
// scratch allocation returns -1 and leaves every out as it was.
TEST_F(LayoutTest, RefusedMeasuringCallsLeaveTheOutsAlone) {
  FontHandleData* odd = BoxFont();
  ASSERT_NE(odd, nullptr);
  odd->textEncoding = 9999;  // no such encoding
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  font->textEncoding = KV_ENCODING_UTF8;
  // The handle carries the font kind but an index for which this test makes no font, so it has to
  // be refused for the index and not for its kind.
  const int bad = (KV_HANDLEKIND_FONT << KV_HANDLE_KIND_SHIFT) | 77;
  const std::string longText(600, 'A');  // converted in an allocated block
  struct Case {
    const char* what;
    int handle;
    const char* text;
    bool failAllocation;
  } cases[] = {
      {"bad font", bad, "AB", false},
      {"unknown encoding", odd->header.Handle, "AB", false},
      {"failed allocation", font->header.Handle, longText.c_str(), true},
  };
  for (const Case& c : cases) {
    // Runs one call against fresh outputs of -7 and checks the result and the outputs. Each caller
    // passes on the pointers its function takes; the others stay at -7 by themselves, so one set
    // of checks serves calls of different shapes.
    auto refused = [&](auto call) {
      int w = -7, ht = -7, lines = -7, amount = -7;
      // The failure is armed directly before the call and switched off directly after it, ahead of
      // the checks, so that it hits the call under test and no library allocation that follows.
      if (c.failAllocation) Memory_FailAllocation(0);
      int result = call(&w, &ht, &lines, &amount);
      Memory_FailAllocation(-1);
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_EQ(w, -7) << c.what;
      EXPECT_EQ(ht, -7) << c.what;
      EXPECT_EQ(lines, -7) << c.what;
      EXPECT_EQ(amount, -7) << c.what;
    };
    refused([&](int* w, int* ht, int* lines, int*) {
      return MeasureTextSizeWithFont(w, ht, lines, c.text, -1, c.handle, 0);
    });
    refused([&](int* w, int* ht, int* lines, int*) {
      return MeasureTextSizeWithFontN(w, ht, lines, c.text, static_cast<int64_t>(std::strlen(c.text)), c.handle, 0);
    });
    refused([&](int*, int*, int*, int* amount) { return GetKerningPairAmountWithFont(c.text, amount, c.handle); });
    // The wide calls take text that needs no conversion, so neither the encoding nor the scratch
    // block can stop them; the bad handle is the one case that applies.
    if (c.handle == bad) {
      refused([&](int* w, int* ht, int* lines, int*) {
        return MeasureTextSizeWithFontW(w, ht, lines, u"AB", 0, -1, c.handle, 0);
      });
      refused([&](int* w, int* ht, int* lines, int*) {
        return MeasureScaledTextSizeWithFontW(w, ht, lines, 2.0, 2.0, u"AB", 0, -1, c.handle, 0);
      });
      refused([&](int*, int*, int*, int* amount) { return GetKerningPairAmountWithFontW(u"AV", amount, c.handle); });
    }
  }
}

TEST_F(LayoutTest, VerticalTextExchangesTheAxes) {
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  TextCharInfo infos[2];
  const int H = font->metrics.height, A = font->metrics.extraHeight;
  // In the column the advances add up downwards, 8 + 7 = 15, and the line's thickness H - A
  // becomes the width.
  Measure m = Layout(font, u"AB", -1, 1, infos, 2);
  EXPECT_EQ(m.width, H - A);
  EXPECT_EQ(m.height, 15);
  // Half the extra height, 1, is now taken from x, where horizontal text takes it from y.
  EXPECT_FLOAT_EQ(infos[1].x, -1.0f);
  EXPECT_FLOAT_EQ(infos[1].y, 8.0f);
  EXPECT_FLOAT_EQ(infos[1].width, static_cast<float>(H - A));
  EXPECT_FLOAT_EQ(infos[1].height, 7.0f);
}

TEST_F(LayoutTest, ScaleOrRotationWithASoftwareCacheIsRefused) {
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  // The seventh argument is 1 where Layout passes 0 and brings the factors of 2.0 into force. The
  // refusal already holds for measuring, with no image involved.
  EXPECT_EQ(Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 1, 2.0, 2.0, 0, 0.0f, 0.0f, 0.0, u"A", 0, nullptr, nullptr,
                                   0, font, 0, -1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0),
            -1);
  // Here the scale is off and the tenth argument is 1, which brings in the angle of 0.5.
  EXPECT_EQ(Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 1, 0.0f, 0.0f, 0.5, u"A", 0, nullptr, nullptr,
                                   0, font, 0, -1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0),
            -1);
}

// Draws into a 40 x 30 XRGB8 image filled with `background`.
struct Canvas {
  MEMIMG image{};
  Canvas(uint32_t background) {
    MemImg_Create(&image, 40, 30, -1, 0, MEMIMG_COLOR_XRGB8, 0, 0, 0, nullptr);
    MemImg_FillRaw(&image, nullptr, background);
  }
  // The image is released with the canvas, also when a failed ASSERT leaves the test early.
  ~Canvas() { MemImg_Release(&image); }
  // The top byte of an XRGB8 pixel carries no colour, so it is masked off before comparing.
  uint32_t At(int x, int y) const { return MemImg_ReadPixel(&image, x, y) & 0xFFFFFFu; }
};

int Draw(FontHandleData* font, MEMIMG* dest, const RECT* clip, int x, int y, const char16_t* text, uint32_t colour,
         uint32_t edge, int keep, int vertical = 0, int parts = 0) {
  // The position goes in twice, as integers and as floats, and the two must agree. The length of
  // -1 draws to the terminator, and the outputs of a measurement are left null.
  return Font_DrawOrMeasureText(1, x, y, static_cast<float>(x), static_cast<float>(y), 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f,
                                0.0, text, colour, dest, clip, keep, font, edge, -1, vertical, nullptr, nullptr,
                                nullptr, 0, nullptr, 0, parts);
}

TEST_F(LayoutTest, Type0SetsExactlyTheGlyphBits) {
  FontHandleData* font = BoxFont();
  ASSERT_NE(font, nullptr);
  Canvas canvas(0x123456);
  const RECT clip{0, 0, 40, 30};
  // Drawing returns the same extent as measuring: the advance of 8, not the 6 pixels of ink.
  EXPECT_EQ(Draw(font, &canvas.image, &clip, 2, 4, u"A", 0xFF8040, 0, 1), 8);
  // Box of A: (2 + 1, 4 - 1 + 3) with 6 x 9 pixels.
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const bool ink = x >= 3 && x < 9 && y >= 6 && y < 15;
      ASSERT_EQ(canvas.At(x, y), ink ? 0xFF8040u : 0x123456u) << x << "," << y;
    }
  // Keep-background 0 writes 0 to the box's pixels without ink.
  FontHandleData* dotted = FontTest::MakeFont(KV_FONTTYPE_NORMAL, 16, 18);
  ASSERT_NE(dotted, nullptr);
  // Two opposite corners are set, so the 4 x 2 box holds both ink and empty pixels, which a solid
  // box could not show.
  BitImage checker(4, 2);
  checker.Set(0, 0);
  checker.Set(3, 1);
  ASSERT_EQ(Font_StoreGlyph(dotted, &dotted->cache.slots[0], 'c', 0, 0, 0, checker.bytes.data(), 4, 2, checker.pitch, 0,
                            0, 5, 0),
            0);
  Canvas second(0x123456);
  Draw(dotted, &second.image, &clip, 10, 10, u"c", 0x00FF00, 0, 0);
  EXPECT_EQ(second.At(10, 10), 0x00FF00u);
  // (11, 10) lies in the box without ink and is cleared to 0, while (14, 11) is one pixel right of
  // the box and keeps the background.
  EXPECT_EQ(second.At(11, 10), 0u);
  EXPECT_EQ(second.At(13, 11), 0x00FF00u);
  EXPECT_EQ(second.At(14, 11), 0x123456u);
}

TEST_F(LayoutTest, EdgeTypesPutTheEdgeColourAroundAndDrawPartsChooseWhatIsDrawn) {
  FontHandleData* font = FontTest::MakeFont(KV_FONTTYPE_EDGE, 16, 18, 1);
  ASSERT_NE(font, nullptr);
  // With an edge of 1 the single dot grows to a 3 x 3 cell, so drawing at 5 puts the body at 6.
  // The corner (5, 5) stays empty, because the edge reaches the four direct neighbours and not the
  // diagonals.
  AddBox(font, 'o', 1, 1, 0, 0, 2);
  const RECT clip{0, 0, 40, 30};
  // Parts 0 draws body and edge, 1 the body alone, 2 the edge alone and 3 neither.
  for (int parts = 0; parts <= 3; parts++) {
    Canvas canvas(0);
    Draw(font, &canvas.image, &clip, 5, 5, u"o", 0xFFFFFF, 0x0000FF, 1, 0, parts);
    // The dot at (6, 6): its four neighbours are edge.
    EXPECT_EQ(canvas.At(6, 6), (parts <= 1) ? 0xFFFFFFu : 0u) << parts;
    EXPECT_EQ(canvas.At(5, 6), (parts == 0 || parts == 2) ? 0x0000FFu : 0u) << parts;
    EXPECT_EQ(canvas.At(6, 7), (parts == 0 || parts == 2) ? 0x0000FFu : 0u) << parts;
    EXPECT_EQ(canvas.At(5, 5), 0u);
  }
  FontHandleData* plain = BoxFont();
  Canvas canvas(0);
  // A font without an edge has nothing to draw when the edge alone is asked for, so the canvas
  // stays at 0.
  Draw(plain, &canvas.image, &clip, 0, 0, u"A", 0xFFFFFF, 0, 1, 0, 2);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) ASSERT_EQ(canvas.At(x, y), 0u);
}

TEST_F(LayoutTest, AntialiasedTypesWriteAlphaOfSixteenPerLevel) {
  FontHandleData* font = FontTest::MakeFont(KV_FONTTYPE_ANTIALIASING, 16, 18);
  ASSERT_NE(font, nullptr);
  ByteImage levels(3, 1);
  // Storing lowers each of these source levels by one: 16, 8 and 1 become 15, 7 and 0. The
  // faintest source level therefore leaves no ink.
  levels.At(0, 0) = 16;
  levels.At(1, 0) = 8;
  levels.At(2, 0) = 1;
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'a', 0, 0, 6, levels.bytes.data(), 3, 1, levels.pitch, 0, 0,
                            4, 0),
            0);
  MEMIMG work{};
  // The eighth argument is 1 where Canvas passes 0, and the checks below compare the whole pixel,
  // top byte included, because that is where the coverage lands. The colour beside it is written
  // unblended.
  ASSERT_EQ(MemImg_Create(&work, 20, 10, -1, 0, MEMIMG_COLOR_XRGB8, 0, 1, 0, nullptr), 0);
  MemImg_FillRaw(&work, nullptr, 0);
  const RECT clip{0, 0, 20, 10};
  Draw(font, &work, &clip, 0, 1, u"a", 0x204060, 0, 1);
  EXPECT_EQ(MemImg_ReadPixel(&work, 0, 1), (240u << 24) | 0x204060u);  // level 15 (stored 16 - 1) gives 240
  EXPECT_EQ(MemImg_ReadPixel(&work, 1, 1), (112u << 24) | 0x204060u);  // level 7
  EXPECT_EQ(MemImg_ReadPixel(&work, 2, 1), 0u);                        // level 0: no ink
  MemImg_Release(&work);
}

TEST_F(LayoutTest, VerticalGlyphsClippedAtTheRightLoseTheirTopRows) {
  FontHandleData* font = FontTest::MakeFont(KV_FONTTYPE_NORMAL, 16, 18);
  ASSERT_NE(font, nullptr);
  // A 3 x 4 glyph whose rows are told apart: row r has r + 1 pixels set.
  BitImage rows(3, 4);
  // The glyph's width caps the pattern: rows 0 to 3 hold 1, 2, 3 and 3 pixels.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c <= r && c < 3; c++) rows.Set(c, r);
  ASSERT_EQ(Font_StoreGlyph(font, &font->cache.slots[0], 'r', 0, 0, 0, rows.bytes.data(), 3, 4, rows.pitch, 0, 0, 4, 0),
            0);
  const int H = font->metrics.height;
  const int A = font->metrics.extraHeight;
  // Unclipped: the box runs from x = bx + H - 4 to bx + H, the top row at the right.
  for (int cutRight : {0, 1, 2}) {
    Canvas canvas(0);
    const int bx = 5 - A / 2;
    const int right = bx + H;
    const RECT clip{0, 0, right - cutRight, 30};
    Draw(font, &canvas.image, &clip, 5, 5, u"r", 0xFFFFFF, 0, 1, 1);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++) {
        // The glyph lies turned a quarter clockwise: its columns run down from y = 5 and its rows
        // run leftwards from the right side. With cutRight 1 the column right - 1 is outside the
        // clip, so row 0 vanishes and row 1 at right - 2 stays.
        const int x = right - 1 - r, y = 5 + c;
        const bool ink = rows.Get(c, r) && x < right - cutRight;
        EXPECT_EQ(canvas.At(x, y), ink ? 0xFFFFFFu : 0u) << "cut " << cutRight << " row " << r << " col " << c;
      }
  }
  // Clipped at the left: the bottom rows go.
  Canvas canvas(0);
  const int bx = 5;
  const int right = bx + H;
  // The clip starts two pixels before the right side, which leaves room for rows 0 and 1; rows 2
  // and 3 fall to its left.
  const RECT clip{right - 2, 0, 40, 30};
  Draw(font, &canvas.image, &clip, 5, 5, u"r", 0xFFFFFF, 0, 1, 1);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) {
      const int x = right - 1 - r, y = 5 + c;
      EXPECT_EQ(canvas.At(x, y), (rows.Get(c, r) && r < 2) ? 0xFFFFFFu : 0u) << r << "," << c;
    }
}

}  // namespace
