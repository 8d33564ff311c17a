// The software path of the text drawing calls on the software screen: direct
// writes, the work image under blending, what a draw leaves as it found it,
// and the narrow conversion on and off the stack.
#include <string>
#include <vector>

#include "FontTestSupport.h"

namespace fontsoftwaredrawtest {

namespace {

using SoftwareDrawTest = FontTest;

MEMIMG* Screen() { return &GraphicsSystem.softwareScreen; }

std::vector<uint32_t> Snapshot() {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < Screen()->height; y++)
    for (int x = 0; x < Screen()->width; x++) pixels.push_back(MemImg_ReadPixel(Screen(), x, y) & 0xFFFFFFu);
  return pixels;
}

// A font whose 'i' is a 1 x 2 bar advancing by 1, and 'W' a 3 x 3 block.
FontHandleData* TinyFont() {
  FontHandleData* font = FontTest::MakeFont(KV_FONTTYPE_NORMAL, 8, 8);
  if (font == nullptr) return nullptr;
  BitImage bar(1, 2), block(3, 3);
  bar.Set(0, 0);
  bar.Set(0, 1);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) block.Set(x, y);
  Font_StoreGlyph(font, &font->cache.slots[0], 'i', 0, 0, 0, bar.bytes.data(), 1, 2, bar.pitch, 0, 1, 1, 0);
  Font_StoreGlyph(font, &font->cache.slots[1], 'W', 0, 0, 0, block.bytes.data(), 3, 3, block.pitch, 0, 0, 4, 0);
  return font;
}

TEST_F(SoftwareDrawTest, DirectDrawWritesTheTextColour) {
  FontHandleData* font = TinyFont();
  ASSERT_NE(font, nullptr);
  MemImg_FillRaw(Screen(), nullptr, 0);
  const uint32_t colour = MakeScreenColor(10, 200, 30);
  EXPECT_EQ(DrawTextWithFontW(20, 30, u"iW", -1, colour, font->header.Handle), 0);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 20, 31) & 0xFFFFFF, colour & 0xFFFFFF);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 20, 32) & 0xFFFFFF, colour & 0xFFFFFF);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 21, 30) & 0xFFFFFF, colour & 0xFFFFFF);  // W at pen 1
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 20, 30) & 0xFFFFFF, 0u);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 24, 30) & 0xFFFFFF, 0u);
}

TEST_F(SoftwareDrawTest, BlendedDrawsLeaveTheDrawStateAsTheyFoundIt) {
  FontHandleData* font = TinyFont();
  ASSERT_NE(font, nullptr);
  MemImg_FillRaw(Screen(), nullptr, 0);
  SetClipRect(5, 6, 300, 200);
  SetBrightness(200, 100, 50);
  SetBlending(KV_BLEND_ALPHA, 128);
  const RECT area = GraphicsSystem.drawArea;
  const RECT clip = MemImgSystem.clipRect;
  const uint32_t colour = MakeScreenColor(255, 255, 255);
  // The work image's transparent colour starts on the text colour: it moves on.
  MEMIMG* work = &GraphicsSystem.textWorkImage[0];
  ASSERT_TRUE(MemImg_IsValid(work));
  MemImg_SetTransparentColor(work, static_cast<int>(colour));
  EXPECT_EQ(DrawTextWithFontW(20, 30, u"W", -1, colour, font->header.Handle, colour + 1), 0);
  EXPECT_NE(static_cast<uint32_t>(work->store->transparentColor), colour);
  EXPECT_NE(static_cast<uint32_t>(work->store->transparentColor), colour + 1);
  // Half of (200, 100, 50) blended over black.
  const uint32_t drawn = MemImg_ReadPixel(Screen(), 21, 31) & 0xFFFFFF;
  EXPECT_NEAR(static_cast<int>((drawn >> 16) & 0xFF), 100, 2);
  EXPECT_NEAR(static_cast<int>((drawn >> 8) & 0xFF), 50, 2);
  EXPECT_NEAR(static_cast<int>(drawn & 0xFF), 25, 2);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 24, 31) & 0xFFFFFF, 0u);
  EXPECT_EQ(GraphicsSystem.drawArea.left, area.left);
  EXPECT_EQ(GraphicsSystem.drawArea.top, area.top);
  EXPECT_EQ(GraphicsSystem.drawArea.right, area.right);
  EXPECT_EQ(GraphicsSystem.drawArea.bottom, area.bottom);
  EXPECT_EQ(MemImgSystem.clipRect.left, clip.left);
  EXPECT_EQ(MemImgSystem.clipRect.bottom, clip.bottom);
  EXPECT_EQ(GraphicsSystem.drawBright & 0xFFFFFF, 0xC86432u);
  EXPECT_EQ(MemImgSystem.drawBright & 0xFFFFFF, 0xC86432u);
  SetBlending(KV_BLEND_NONE, 255);
  SetBrightness(255, 255, 255);
  ResetClipRect();
}

TEST_F(SoftwareDrawTest, NarrowTextsOnAndOffTheStackDrawAlike) {
  FontHandleData* font = TinyFont();
  ASSERT_NE(font, nullptr);
  const uint32_t colour = MakeScreenColor(255, 255, 255);
  for (int units : {504, 505}) {
    std::string narrow(static_cast<size_t>(units), 'i');
    std::u16string wide(static_cast<size_t>(units), u'i');
    MemImg_FillRaw(Screen(), nullptr, 0);
    EXPECT_EQ(DrawTextWithFontN(0, 10, narrow.c_str(), units, colour, font->header.Handle), 0);
    std::vector<uint32_t> fromNarrow = Snapshot();
    EXPECT_EQ(MemImg_ReadPixel(Screen(), units - 1, 11) & 0xFFFFFF, 0xFFFFFFu) << units;
    MemImg_FillRaw(Screen(), nullptr, 0);
    EXPECT_EQ(DrawTextWithFontW(0, 10, wide.c_str(), units, colour, font->header.Handle), 0);
    EXPECT_TRUE(fromNarrow == Snapshot()) << units;
  }
  // A length shorter than the text draws only that many units; 0 draws nothing.
  MemImg_FillRaw(Screen(), nullptr, 0);
  EXPECT_EQ(DrawTextWithFontN(0, 10, "iiii", 2, colour, font->header.Handle), 0);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 1, 11) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 2, 11) & 0xFFFFFF, 0u);
  EXPECT_EQ(DrawTextWithFontN(0, 20, "iiii", 0, colour, font->header.Handle), 0);
  EXPECT_EQ(MemImg_ReadPixel(Screen(), 0, 21) & 0xFFFFFF, 0u);
}

TEST_F(SoftwareDrawTest, FourByteUnitsConvertWhole) {
  FontHandleData* font = TinyFont();
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(SetFontTextEncoding(32766, font->header.Handle), 0);  // UTF-32LE
  // 300 units of U+20B9F need 600 wide units: more than the stack buffer holds.
  std::vector<uint32_t> text(300, 0x20B9F);
  text.push_back('i');
  text.push_back(0);
  int width = MeasureTextWithFontN(reinterpret_cast<const char*>(text.data()), 301, font->header.Handle, 0);
  // Each U+20B9F is one character (no glyph: no advance), then the 'i'.
  EXPECT_EQ(width, 1);
  TextCharInfo infos[302];
  EXPECT_EQ(GetTextCharInfoWithFontN(infos, 302, reinterpret_cast<const char*>(text.data()), 301,
                                     font->header.Handle, 0),
            301);
}

}  // namespace

}  // namespace fontsoftwaredrawtest
