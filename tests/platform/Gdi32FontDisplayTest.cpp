// gdi32's text on a real X display (Xvfb in scripts/test): TextOutW onto a
// shown window reaches the X server's screen (read back with xwd) exactly
// where the test's own FreeType rendering puts the ink.
#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"
#include "user32/User32.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "DisplayWindowFixture.h"
#include "FontTestSupport.h"
#include "KvScreenDump.h"

namespace {

using namespace user32;

// The name handed to the base is the same string the test gives CreateWindowExW as its class name,
// so the two must change together.
class Gdi32FontDisplay : public DisplayWindowTest {
 protected:
  Gdi32FontDisplay() : DisplayWindowTest(u"KvGdiFontDisplayTest") {}
};

TEST_F(Gdi32FontDisplay, TextOutReachesTheScreenWhereFreeTypePutsTheInk) {
  ASSERT_TRUE(fonttest::FontFolder::Get().Ready());
  fonttest::FontFolder::Get().UseFonts();
  constexpr int kWidth = 200, kHeight = 40, kLeft = 1300, kTop = 300;
  window_ = CreateWindowExW(0, u"KvGdiFontDisplayTest", u"text", WS_POPUP, kLeft, kTop, kWidth, kHeight, nullptr, nullptr,
                            nullptr, nullptr);
  ASSERT_NE(window_, nullptr);
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  // Messages already queued are dispatched before drawing, so that a pending paint or erase cannot
  // run over the text afterwards.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  RECT client{};
  ASSERT_TRUE(User32_ClientRectOnScreen(window_, &client));
  HDC dc = GetDC(window_);
  ASSERT_NE(dc, nullptr);
  // The comparison expects pure white wherever there is no ink, so the whole client area is
  // whitened first.
  ASSERT_TRUE(gdi32::BitBlt(dc, 0, 0, kWidth, kHeight, nullptr, 0, 0, WHITENESS));
  // A negative height asks for an em of 20 pixels, which is what FT_Set_Pixel_Sizes gets below.
  // Non-antialiased quality keeps the text to two colours.
  HFONT font = gdi32::CreateFontW(-20, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, u"ＭＳ ゴシック");
  ASSERT_NE(font, nullptr);
  HGDIOBJ old = gdi32::SelectObject(dc, font);
  TEXTMETRICW tm{};
  ASSERT_TRUE(gdi32::GetTextMetricsW(dc, &tm));
  const std::u16string text = u"Korvan 日本語";
  constexpr int kX = 4, kY = 6;
  ASSERT_TRUE(gdi32::TextOutW(dc, kX, kY, text.data(), static_cast<int>(text.size())));

  // FreeType's own rendering: advances of the default load, mono glyphs.
  fonttest::FtFace face(fonttest::kIpaGothic);
  FT_Set_Pixel_Sizes(face.Get(), 0, 20);
  std::vector<bool> ink(static_cast<size_t>(kWidth * kHeight), false);
  int pen = kX;
  for (char16_t c : text) {
    FT_UInt glyph = FT_Get_Char_Index(face.Get(), c);
    FT_Load_Glyph(face.Get(), glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    // The advance is in 1/64 pixel, and adding 32 rounds it: 672 (10.5 px) gives 704 >> 6 = 11. It
    // is read here because the next load overwrites the glyph slot.
    const int advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    FT_Load_Glyph(face.Get(), glyph, FT_LOAD_TARGET_MONO);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (int j = 0; j < static_cast<int>(b.rows); ++j) {
      for (int i = 0; i < static_cast<int>(b.width); ++i) {
        // kY is the top of the cell, so the baseline lies tmAscent below it; bitmap_top counts
        // upwards from the baseline to the bitmap's first row.
        int x = pen + face->glyph->bitmap_left + i, y = kY + tm.tmAscent - face->glyph->bitmap_top + j;
        if ((b.buffer[j * b.pitch + (i >> 3)] & (0x80 >> (i & 7))) && x < kWidth && y < kHeight) {
          ink[static_cast<size_t>(y * kWidth + x)] = true;
        }
      }
    }
    pen += advance;
  }

  kvtest::ScreenDump screen;
  ASSERT_TRUE(screen.Take()) << "xwd -root";
  int inked = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool set = ink[static_cast<size_t>(y * kWidth + x)];
      // Both directions are checked: missing ink and stray ink each fail, at the pixel named.
      ASSERT_EQ(screen.Rgb(client.left + x, client.top + y), set ? 0x000000u : 0xFFFFFFu) << x << "," << y;
      inked += set;
    }
  }
  // Two blank images would match as well, so a minimum of ink proves that text was really
  // compared.
  EXPECT_GT(inked, 200);
  // The font has to leave the DC before it can be deleted.
  gdi32::SelectObject(dc, old);
  gdi32::DeleteObject(font);
  ReleaseDC(window_, dc);
}

}  // namespace
