// The glyph store: source codings turned into cells of software and texture
// caches, supersampling, edges, metrics and registration.
#include <random>

#include "FontTestSupport.h"

namespace {

using StoreTest = FontTest;

// The pointer goes into the font's own slot array, so tests can compare it by address with what
// the code map and the wide list hold. The index has to name an existing slot.
GlyphCacheEntry* Slot(FontHandleData* font, int i) { return &font->cache.slots[i]; }

// The level that a coverage source gives in a software cache (0-16), as the
// glyph store's tables define it, computed here independently.
int SoftwareLevel(int format, int v) {
  switch (format) {
    // A 4-bit source skips level 1: value 1 gives 2 and value 15 gives 16, so both ends of the
    // range are reached.
    case 4: return v == 0 ? 0 : v + 1;
    case 6: return v;
    // 65 source values fall onto 17 levels, rounding down: 3 gives 0, 4 gives 1 and only 64 gives
    // 16.
    case 7: return v / 4;
    // Integer division keeps faint coverage at 0: 15 gives 240 / 255 = 0, 16 gives 256 / 255 = 1,
    // and only 255 reaches 16.
    case 8: return v * 16 / 255;
    default: return v ? 1 : 0;
  }
}

TEST_F(StoreTest, Type0CellHoldsTheSourceBits) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  ASSERT_NE(font, nullptr);
  // The loops below read a 16 x 16 cell, so the cell size has to be exactly that for them to cover
  // it without running into the next one.
  ASSERT_EQ(font->metrics.maxWidth, 16);
  // A fixed seed gives the same pattern on each run, so a failing pixel can be reproduced.
  std::mt19937 random(7);
  BitImage bits(13, 15);
  for (int y = 0; y < 15; y++)
    for (int x = 0; x < 13; x++)
      if (random() & 1) bits.Set(x, y);
  // Leave the old contents of the cell behind first: a second store clears it.
  BitImage full(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) full.Set(x, y);
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'B', 0, 0, 0, full.bytes.data(), 16, 16, full.pitch, 0, 0, 16, 0), 0);
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'A', 0, 0, 0, bits.bytes.data(), 13, 15, bits.pitch, 1, 2, 14, 0), 0);
  // The whole cell is read, not just the 13 x 15 glyph: a pixel left over from 'B' would show in
  // columns 13 to 15 or in row 15.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      ASSERT_EQ(SoftCell(font, 0, x, y), (x < 13 && y < 15) ? bits.Get(x, y) : 0) << x << "," << y;
  GlyphCacheEntry* entry = Slot(font, 0);
  EXPECT_EQ(entry->valid, 1);
  EXPECT_EQ(entry->drawX, 1);
  EXPECT_EQ(entry->drawY, 2);
  EXPECT_EQ(entry->width, 13);
  EXPECT_EQ(entry->height, 15);
  EXPECT_EQ(entry->advance, 14);
  EXPECT_EQ(font->cache.codeMap['A'].entry, entry);
  EXPECT_EQ(font->cache.codeMap['B'].cached, 0);  // the slot's former character is gone
}

// Software cells hold 17 levels in the values 0 to 15 by storing level - 1. Levels 0 and 1
// therefore both read back as 0.
TEST_F(StoreTest, AntialiasedSoftwareCellsStoreLevelMinusOne) {
  struct Case {
    int format, maxValue;
  } cases[] = {{4, 15}, {6, 16}, {7, 64}, {8, 255}};
  for (const Case& c : cases) {
    FontHandleData* font = MakeFont(KV_FONTTYPE_ANTIALIASING, 16, 16);
    ASSERT_NE(font, nullptr);
    ByteImage source(9, 7);
    std::mt19937 random(c.format);
    std::vector<int> values(9 * 7);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 9; x++) values[y * 9 + x] = static_cast<int>(random() % (c.maxValue + 1));
    if (c.format == 4) {
      // Nine pixels at two to a byte need five bytes a row. The left pixel of a pair is the high
      // nibble, so x = 8 sits alone in the high nibble of byte 4.
      source = ByteImage(5, 7);
      for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++)
          source.At(x / 2, y) |= static_cast<uint8_t>((x & 1) ? values[y * 9 + x] : values[y * 9 + x] << 4);
    } else {
      for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++) source.At(x, y) = static_cast<uint8_t>(values[y * 9 + x]);
    }
    // The width stays 9 pixels for the packed coding too; only the pitch tells how many bytes a
    // row takes. Slot 1 is used so that the cell's offset within the cache matters.
    ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 1), 0x3042, 0, 0, c.format, source.bytes.data(), 9, 7, source.pitch,
                              0, 0, 10, 0),
              0);
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 9; x++) {
        const int level = SoftwareLevel(c.format, values[y * 9 + x]);
        // For example, 4-bit value 1 is level 2 and is stored as 1, while value 64 of format 7 is
        // level 16 and is stored as 15.
        ASSERT_EQ(SoftCell(font, 1, x, y), level > 0 ? level - 1 : 0) << "format " << c.format << " " << x << "," << y;
      }
    DeleteFontHandle(font->header.Handle);
  }
}

TEST_F(StoreTest, SupersampledBlocksAreCountedAndOffsetsRoundDown) {
  // 4x: each output pixel counts the set bits of its 4 x 4 block.
  FontHandleData* font = MakeFont(KV_FONTTYPE_ANTIALIASING_4X4, 16, 16);
  ASSERT_NE(font, nullptr);
  std::mt19937 random(3);
  // Neither side is a multiple of 4, so the last output column and row are built from partly
  // missing blocks.
  BitImage bits(22, 19);
  for (int y = 0; y < 19; y++)
    for (int x = 0; x < 22; x++)
      if (random() % 3 == 0) bits.Set(x, y);
  // Draw y 6 at 4x: row offset 1 with 2 blank source rows above the first.
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'g', 0, 0, 1, bits.bytes.data(), 22, 19, bits.pitch, -5, 6, 41, 0), 0);
  GlyphCacheEntry* entry = Slot(font, 0);
  EXPECT_EQ(entry->drawX, -1);  // (-5 + 1) / 4 rounded towards minus infinity
  EXPECT_EQ(entry->drawY, 1);
  EXPECT_EQ(entry->width, 6);   // (22 + 3) / 4
  EXPECT_EQ(entry->height, 6);  // (19 + 2 + 3) / 4
  EXPECT_EQ(entry->advance, 10);  // (41 + 1) / 4
  for (int oy = 0; oy < 6; oy++)
    for (int ox = 0; ox < 6; ox++) {
      int sum = 0;
      // The two blank rows shift the blocks: output row 0 covers source rows -2 to 1, and row 5
      // covers 18 to 21, of which only 18 exists. Positions outside the source count as unset
      // bits, as do columns 22 and 23 in the last block.
      for (int sy = oy * 4 - 2; sy < oy * 4 + 2; sy++)
        for (int sx = ox * 4; sx < ox * 4 + 4; sx++)
          if (sy >= 0 && sy < 19 && sx < 22) sum += bits.Get(sx, sy);
      // A block with one set bit stores 0, the same as an empty one; a block with all 16 set
      // stores 15.
      ASSERT_EQ(SoftCell(font, 0, ox, oy), sum > 0 ? sum - 1 : 0) << ox << "," << oy;
    }
}

// All 256 bits of the block are set, and they shrink to a single output pixel. The same source
// goes into three kinds of cache to compare how each one stores full coverage.
TEST_F(StoreTest, FullSixteenBlockIs255InA32BitTextureAnd16Otherwise) {
  BitImage bits(16, 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) bits.Set(x, y);
  FontHandleData* soft = MakeFont(KV_FONTTYPE_ANTIALIASING_16X16, 16, 16);
  ASSERT_NE(soft, nullptr);
  ASSERT_EQ(Font_StoreGlyph(soft, Slot(soft, 0), 'x', 0, 0, 3, bits.bytes.data(), 16, 16, bits.pitch, 0, 0, 16, 0), 0);
  EXPECT_EQ(SoftCell(soft, 0, 0, 0), 15);  // level 16, stored as 16 - 1

  FontHandleData* texture = MakeFont(KV_FONTTYPE_ANTIALIASING_16X16, 16, 16);
  ASSERT_NE(texture, nullptr);
  // The cache is switched before the store, because the store writes in the layout of the cache it
  // finds.
  UseTextureCache(texture, 256, 32, 0);
  ASSERT_EQ(Font_StoreGlyph(texture, Slot(texture, 0), 'x', 0, 0, 3, bits.bytes.data(), 16, 16, bits.pitch, 0, 0, 16,
                            0),
            0);
  // The count of 256 has no place in a palette index of 0 to 255, so full coverage is expected at
  // the last entry. The pixel is read at (1, 1) because a texture cell begins one pixel in.
  EXPECT_EQ(TexturePixel(texture, 1, 1), 255u);  // level 255 through the 256-entry palette

  FontHandleData* texture16 = MakeFont(KV_FONTTYPE_ANTIALIASING_16X16, 16, 16);
  ASSERT_NE(texture16, nullptr);
  UseTextureCache(texture16, 16, 16, 0);
  ASSERT_EQ(Font_StoreGlyph(texture16, Slot(texture16, 0), 'x', 0, 0, 3, bits.bytes.data(), 16, 16, bits.pitch, 0, 0,
                            16, 0),
            0);
  EXPECT_EQ(TexturePixel(texture16, 1, 1), 15u);  // level 16 in a 16-entry palette
}

TEST_F(StoreTest, EdgeOfSizeOneTakesFourNeighboursInSoftwareAndEightInTextures) {
  BitImage dot(1, 1);
  dot.Set(0, 0);
  FontHandleData* soft = MakeFont(KV_FONTTYPE_EDGE, 8, 8, 1);
  ASSERT_NE(soft, nullptr);
  ASSERT_EQ(Font_StoreGlyph(soft, Slot(soft, 0), '.', 0, 0, 0, dot.bytes.data(), 1, 1, dot.pitch, 0, 0, 2, 0), 0);
  // The dot lies at (1, 1) of the cell: body 1, its four neighbours edge 2.
  const int expected[3][3] = {{0, 2, 0}, {2, 1, 2}, {0, 2, 0}};
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(SoftCell(soft, 0, x, y), expected[y][x]) << x << "," << y;
  // The edge adds its size on both sides, to the width (1 + 2 = 3) as well as to the advance (2 +
  // 2 = 4).
  EXPECT_EQ(Slot(soft, 0)->width, 3);
  EXPECT_EQ(Slot(soft, 0)->advance, 4);

  FontHandleData* texture = MakeFont(KV_FONTTYPE_EDGE, 8, 8, 1);
  ASSERT_NE(texture, nullptr);
  UseTextureCache(texture, 16, 16, 0);
  ASSERT_EQ(Font_StoreGlyph(texture, Slot(texture, 0), '.', 0, 0, 0, dot.bytes.data(), 1, 1, dot.pitch, 0, 0, 2, 0),
            0);
  // Texture cells start one pixel in: the dot lies at (2, 2); all 8 around it are edge.
  for (int y = 1; y <= 3; y++)
    for (int x = 1; x <= 3; x++) {
      const bool centre = x == 2 && y == 2;
      // The last argument chooses between two images, 0 for the body and 1 for the edge. The
      // centre is set only in the first and its neighbours only in the second.
      EXPECT_EQ(TexturePixel(texture, x, y, 0), centre ? 15u : 0u) << x << "," << y;
      EXPECT_EQ(TexturePixel(texture, x, y, 1), centre ? 0u : 15u) << x << "," << y;
    }
}

TEST_F(StoreTest, AntialiasedEdgeNibbles) {
  // Type 0x03, E = 2: body level in the low nibble, the largest neighbouring
  // level in the high nibble, over the fixed 5 x 5 mask without its corners.
  FontHandleData* font = MakeFont(KV_FONTTYPE_ANTIALIASING_EDGE, 16, 16, 2);
  ASSERT_NE(font, nullptr);
  ByteImage source(2, 1);
  source.At(0, 0) = 16;
  source.At(1, 0) = 9;
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'q', 0, 0, 6, source.bytes.data(), 2, 1, source.pitch, 0, 0, 3, 0), 0);
  // Only the four corners of the 5 x 5 square fail this, which leaves 21 positions.
  auto masked = [](int dx, int dy) { return !(std::abs(dx) == 2 && std::abs(dy) == 2); };
  // The 2 x 1 source with an edge of 2 covers 6 x 5 pixels. The loops go one column and one row
  // further, where the cell has to be 0.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 7; x++) {
      int high = 0, low = 0;
      const int levels[2] = {16, 9};
      for (int p = 0; p < 2; p++) {
        // The edge size moves the body 2 pixels right and down within the cell.
        const int px = 2 + p, py = 2;
        if (x == px && y == py) low |= levels[p] - 1;
        const int dx = x - px, dy = y - py;
        // A body pixel counts as its own neighbour. At (3, 2) the low nibble is 9 - 1 = 8 and the
        // high one 16 - 1 = 15 from the pixel to its left, giving 0xF8; at (5, 2) only the second
        // pixel reaches, giving 0x80.
        if (std::abs(dx) <= 2 && std::abs(dy) <= 2 && masked(dx, dy) && levels[p] - 1 > high) high = levels[p] - 1;
      }
      EXPECT_EQ(SoftCell(font, 0, x, y), (high << 4) | low) << x << "," << y;
    }
}

TEST_F(StoreTest, TextureCellsFollowTheLevelTables) {
  // Level image 6 (bytes 0-16) and 7 (0-64) into each texture layout.
  const int levels6[] = {0, 1, 5, 15, 16};
  // 3, 4 and 5 lie around the first step of the division by 4 used for 16-entry palettes; 63 and
  // 64 lie around full coverage.
  const int levels7[] = {0, 3, 4, 5, 33, 63, 64};
  // A palette of 0 stands for a texture that holds colours directly instead of palette indices.
  struct Layout {
    int palette, bits, premultiplied;
  } layouts[] = {{16, 16, 0}, {256, 16, 0}, {0, 32, 1}, {0, 32, 0}, {0, 16, 0}};
  for (const Layout& layout : layouts) {
    for (int kind : {6, 7}) {
      const int* values = kind == 6 ? levels6 : levels7;
      const int count = kind == 6 ? 5 : 7;
      FontHandleData* font = MakeFont(KV_FONTTYPE_ANTIALIASING, 16, 16);
      ASSERT_NE(font, nullptr);
      UseTextureCache(font, layout.palette, layout.bits, layout.premultiplied);
      ByteImage source(count, 1);
      for (int i = 0; i < count; i++) source.At(i, 0) = static_cast<uint8_t>(values[i]);
      ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'w', 0, 0, kind, source.bytes.data(), count, 1, source.pitch, 0,
                                0, count, 0),
                0);
      // The expected colours are built from the masks and shifts of the texture actually made, so
      // the test does not assume one channel order or width.
      const ColorFormat* f = &font->cache.image.colorFormat;
      const uint32_t white = f->redMask | f->greenMask | f->blueMask, all = white | f->alphaMask;
      const int bits = kind == 6 ? 4 : 6, full = kind == 6 ? 16 : 64;
      for (int i = 0; i < count; i++) {
        const uint32_t L = static_cast<uint32_t>(values[i]);
        uint32_t expected;
        if (layout.palette == 16) {
          // For kind 7, levels up to 7 all end at index 0: 5 / 4 - 1 = 0, while 33 gives 7 and 64
          // gives 15.
          expected = kind == 6 ? (L ? L - 1 : 0) : (L <= 4 ? 0 : L / 4 - 1);
        } else if (layout.palette == 256) {
          // Both scales end on the last index: 16 * 16 - 1 and 4 * 64 - 1 are 255. Level 0 is kept
          // apart because the formula would give -1.
          expected = L == 0 ? 0 : (kind == 6 ? 16 * L - 1 : 4 * L - 1);
        } else if (layout.premultiplied) {
          if (L == 0) {
            expected = 0;
          } else if (static_cast<int>(L) == full) {
            // Full coverage needs one bit more than the level field has (16 in 4 bits, 64 in 6),
            // so shifting it would spill out of the channel.
            expected = all;
          } else {
            // The level goes into the top bits of each channel, colour and alpha alike. In an
            // 8-bit channel, level 5 of kind 6 becomes 5 << 4 = 80 and level 33 of kind 7 becomes
            // 33 << 2 = 132.
            expected = (L << (f->redShift + f->redWidth - bits)) | (L << (f->greenShift + f->greenWidth - bits)) |
                       (L << (f->blueShift + f->blueWidth - bits)) | (L << (f->alphaShift + f->alphaWidth - bits));
          }
        } else {
          // The colour stays white and only alpha carries the level. With 8 alpha bits at bit 24,
          // level 16 gives 16 << 28, which needs more than 32 bits until 1 is taken off and
          // 0xFFFFFFFF remains; hence the 64-bit step. Level 5 gives 0x4FFFFFFF, an alpha of 0x4F.
          expected = L == 0 ? white
                            : static_cast<uint32_t>(((uint64_t{L} << (f->alphaShift + f->alphaWidth - bits)) - 1) | white);
          if (f->bytesPerPixel == 2) expected &= 0xFFFF;
        }
        EXPECT_EQ(TexturePixel(font, 1 + i, 1), expected)
            << "palette " << layout.palette << " bits " << layout.bits << " premultiplied " << layout.premultiplied
            << " kind " << kind << " level " << L;
      }
      DeleteFontHandle(font->header.Handle);
    }
  }
}

TEST_F(StoreTest, GlyphLargerThanItsCellIsCutToTheCell) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, 8, 8);
  ASSERT_NE(font, nullptr);
  BitImage big(40, 30);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) big.Set(x, y);
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'M', 0, 0, 0, big.bytes.data(), 40, 30, big.pitch, 0, 0, 40, 0), 0);
  // The entry records the size after the cut, so a draw based on it stays within the cell.
  EXPECT_EQ(Slot(font, 0)->width, 8);
  EXPECT_EQ(Slot(font, 0)->height, 8);
  EXPECT_EQ(SoftCell(font, 1, 0, 0), 0);  // the next cell is untouched
}

TEST_F(StoreTest, UnsupportedCodingLeavesTheEntryUnregistered) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, 16, 16);
  ASSERT_NE(font, nullptr);
  ByteImage source(3, 3);
  source.At(1, 1) = 9;
  // Format 6 carries levels, which a font of the plain type does not take. The failed store must
  // leave neither a valid entry nor a code map link behind.
  EXPECT_EQ(Font_StoreGlyph(font, Slot(font, 0), 'z', 0, 0, 6, source.bytes.data(), 3, 3, source.pitch, 0, 0, 4, 0),
            -1);
  EXPECT_EQ(Slot(font, 0)->valid, 0);
  EXPECT_EQ(font->cache.codeMap['z'].cached, 0);
}

TEST_F(StoreTest, SpacesKeepTheirAdvanceAndWideCharactersUseTheWideList) {
  FontHandleData* font = MakeFont(KV_FONTTYPE_EDGE, 16, 16, 2);
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 0), 0x20, 0, 1, 0, nullptr, 0, 0, 0, 3, 3, 7, 0), 0);
  EXPECT_EQ(Slot(font, 0)->width, 0);
  // Even without a bitmap the edge of 2 widens the advance on both sides: 7 + 4 = 11.
  EXPECT_EQ(Slot(font, 0)->advance, 7 + 4);
  EXPECT_EQ(font->cache.codeMap[0x20].entry, Slot(font, 0));
  // A character with a selector and one above U+FFFF go to the wide list.
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 1), 0x845B, 0xE0100, 1, 0, nullptr, 0, 0, 0, 0, 0, 16, 0), 0);
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 2), 0x20B9F, 0, 1, 0, nullptr, 0, 0, 0, 0, 0, 16, 0), 0);
  EXPECT_EQ(font->cache.wideCount, 2);
  // The variant must not take the map place of the plain character, or a lookup of U+845B without
  // a selector would find the wrong glyph.
  EXPECT_EQ(font->cache.codeMap[0x845B].cached, 0);
  // Reusing a slot takes its wide entry out of the list.
  ASSERT_EQ(Font_StoreGlyph(font, Slot(font, 1), 'a', 0, 1, 0, nullptr, 0, 0, 0, 0, 0, 8, 0), 0);
  EXPECT_EQ(font->cache.wideCount, 1);
  // The remaining entry is found at index 0, so a removal leaves no gap in the list.
  EXPECT_EQ(font->cache.wideList[0], Slot(font, 2));
}

TEST_F(StoreTest, TheWideListDropsItsOldestEntryWhenFull) {
  // The loop stores into 1025 different slots, so the font needs at least that many. No slot is
  // reused, and an entry can only be lost to the limit of the list.
  FontHandleData* font = MakeFont(KV_FONTTYPE_NORMAL, 8, 8, 0, 2024);
  ASSERT_NE(font, nullptr);
  for (int i = 0; i < 1025; i++)
    ASSERT_EQ(Font_StoreGlyph(font, Slot(font, i), 0x20000 + i, 0, 1, 0, nullptr, 0, 0, 0, 0, 0, 8, 0), 0);
  EXPECT_EQ(font->cache.wideCount, 1024);
  // The entry pushed out is invalidated too, not just unlinked. The others move down by one, so
  // slot 1 is first and the newest, slot 1024, is at index 1023.
  EXPECT_EQ(Slot(font, 0)->valid, 0);
  EXPECT_EQ(font->cache.wideList[0], Slot(font, 1));
  EXPECT_EQ(font->cache.wideList[1023], Slot(font, 1024));
}

}  // namespace
