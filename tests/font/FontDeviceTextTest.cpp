// Text of installed faces drawn by the library on each back end (the
// Direct3D 11 and 9 stand-ins over a headless GL core, and the software
// renderer) and read back, against FreeType's own rendering of the same
// glyphs: fonts whose glyph cache is not a texture draw on a device too, text
// goes into the mask screen with the default font, and free-quad text keeps
// the coverage of its glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../platform/FontTestSupport.h"
#include "KvD3D11Headless.h"
#include "KvD3D9Headless.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvMask.h"
#include "KvMemImg.h"
#include "KvSoftwareHeadless.h"
#include "KvSystem.h"

namespace {

constexpr int kW = 320, kH = 120;

// One back end running the graphics system on a kW x kH screen of 32-bit
// colour, its screen read back as 0xRRGGBB.
class DeviceUnderTest {
 public:
  virtual ~DeviceUnderTest() = default;
  virtual const char* Start() = 0;
  virtual void Clear() = 0;
  virtual std::vector<uint32_t> Screen() = 0;
};

class SoftwareDevice final : public DeviceUnderTest {
 public:
  const char* Start() override {
    if (const char* failed = graphics_.Start(kW, kH)) return failed;
    SetClipRect(0, 0, kW, kH);
    return nullptr;
  }
  void Clear() override { MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0); }
  std::vector<uint32_t> Screen() override {
    std::vector<uint32_t> out;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) out.push_back(MemImg_ReadPixel(&GraphicsSystem.softwareScreen, x, y) & 0xFFFFFF);
    return out;
  }

 private:
  kvtest::SoftwareHeadlessGraphics graphics_;
};

std::vector<uint32_t> Rgb(const std::vector<uint8_t>& rgba) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    out.push_back(uint32_t{rgba[i]} << 16 | uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  return out;
}

class D3D11Device final : public DeviceUnderTest {
 public:
  const char* Start() override { return graphics_.Start(kW, kH); }
  void Clear() override { graphics_.Clear(0, 0, 0, 255); }
  std::vector<uint32_t> Screen() override { return Rgb(graphics_.Read()); }

 private:
  kvtest::D3D11HeadlessGraphics graphics_;
};

class D3D9Device final : public DeviceUnderTest {
 public:
  const char* Start() override { return graphics_.Start(kW, kH); }
  void Clear() override { graphics_.Clear(0, 0, 0); }
  std::vector<uint32_t> Screen() override { return Rgb(graphics_.Read()); }

 private:
  kvtest::D3D9HeadlessGraphics graphics_;
};

enum class Kind { Software, D3D11, D3D9 };

std::string KindName(const testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Software ? "Software" : info.param == Kind::D3D11 ? "D3D11" : "D3D9";
}

class DeviceText : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fonttest::FontFolder::Get().Ready());
    fonttest::FontFolder::Get().UseFonts();
    switch (GetParam()) {
      case Kind::Software: device_ = std::make_unique<SoftwareDevice>(); break;
      case Kind::D3D11: device_ = std::make_unique<D3D11Device>(); break;
      case Kind::D3D9: device_ = std::make_unique<D3D9Device>(); break;
    }
    const char* failed = device_->Start();
    ASSERT_EQ(failed, nullptr) << failed;
    savedRunning_ = LibraryState.running;
    LibraryState.running = 1;
    FontSystem.defaultFont = -1;
  }
  void TearDown() override {
    SetFontCacheToTexture(1);
    SetDefaultFontThickness(-1);
    CloseMaskScreen();
    DeleteAllHandles(KV_HANDLEKIND_FONT, nullptr);
    FontSystem.defaultFont = -1;
    device_.reset();
    LibraryState.running = savedRunning_;
  }
  bool OnDevice() const { return GetParam() != Kind::Software; }

  std::unique_ptr<DeviceUnderTest> device_;
  int savedRunning_ = 0;
};

// FreeType's rendering of a text, pens advancing by the outline load's
// advance: mono (0 or 255) or grey (0-255), the first pen at column kMargin
// and the baseline at row kMargin + ppem of a canvas.
constexpr int kMargin = 24;
struct InkCanvas {
  int width = 0, height = 0;
  std::vector<int> value;
  int At(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : value[static_cast<size_t>(y * width + x)];
  }
};
InkCanvas FreeTypeText(FT_Face face, int ppem, const std::u16string& text, bool mono) {
  InkCanvas c;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem));
  int pen = kMargin;
  std::vector<int> pens;
  for (char16_t ch : text) {
    pens.push_back(pen);
    FT_Load_Glyph(face, FT_Get_Char_Index(face, ch), FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
    pen += static_cast<int>((face->glyph->advance.x + 32) >> 6);
  }
  c.width = pen + 2 * kMargin;
  c.height = ppem * 2 + 2 * kMargin;
  c.value.assign(static_cast<size_t>(c.width * c.height), 0);
  for (size_t i = 0; i < text.size(); i++) {
    const FT_UInt glyph = FT_Get_Char_Index(face, text[i]);
    FT_Load_Glyph(face, glyph, mono ? FT_LOAD_TARGET_MONO : (FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP));
    FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (int j = 0; j < static_cast<int>(b.rows); j++)
      for (int k = 0; k < static_cast<int>(b.width); k++) {
        const uint8_t* row = b.buffer + j * b.pitch;
        const int v = mono ? ((row[k >> 3] & (0x80 >> (k & 7))) ? 255 : 0) : row[k];
        const int x = pens[i] + face->glyph->bitmap_left + k, y = kMargin + ppem - face->glyph->bitmap_top + j;
        if (v != 0 && x >= 0 && y >= 0 && x < c.width && y < c.height) c.value[static_cast<size_t>(y * c.width + x)] = v;
      }
  }
  return c;
}

// Whether the screen's red channel inside `area` equals expect(canvas value)
// within `tolerance` for some placement of the canvas: canvas (0, 0) at
// (ox, oy) with ox in [x0, x1] and oy in [y0, y1]. Reports the worst pixel of
// the best placement.
struct Placement {
  bool found = false;
  int worst = 1 << 30, x = 0, y = 0, inked = 0;
};
Placement Match(const std::vector<uint32_t>& screen, const RECT& area, const InkCanvas& c, int x0, int x1, int y0,
                int y1, const std::function<int(int)>& expect) {
  Placement best;
  for (int oy = y0; oy <= y1; oy++)
    for (int ox = x0; ox <= x1; ox++) {
      int worst = 0, inked = 0;
      for (int y = area.top; y < area.bottom && worst < best.worst; y++)
        for (int x = area.left; x < area.right; x++) {
          const int got = static_cast<int>((screen[static_cast<size_t>(y * kW + x)] >> 16) & 0xFF);
          const int want = expect(c.At(x - ox, y - oy));
          worst = std::max(worst, std::abs(got - want));
          inked += want > 0;
        }
      if (worst < best.worst) best = Placement{false, worst, ox, oy, inked};
    }
  best.found = best.worst < (1 << 30);
  return best;
}

// The GDI height the library asked for the font, as FreeType's ppem.
int PpemOf(int handle, const fonttest::FtFace& face) {
  LOGFONTW log{};
  gdi32::GetObjectW(Font_CheckHandle(handle)->platform->font, sizeof log, &log);
  return face.PpemOf(log.lfHeight);
}

int Ink(const std::vector<uint32_t>& screen) {
  int n = 0;
  for (uint32_t p : screen) n += (p & 0xFFFFFF) != 0;
  return n;
}

// A font whose glyph cache is not a texture draws its text on every back end:
// plain and anti-aliased, at its place, scaled, mapped onto four corners and
// rotated, as FreeType renders the glyphs.
TEST_P(DeviceText, FontsWithoutACacheTextureDrawOnEveryBackEnd) {
  fonttest::FtFace dejavu(fonttest::kDejaVuSans);
  const std::u16string text = u"Kvg@";
  SetFontCacheToTexture(0);
  for (int type : {KV_FONTTYPE_NORMAL, KV_FONTTYPE_ANTIALIASING}) {
    SCOPED_TRACE(type);
    const int font = CreateFontToHandleW(u"DejaVu Sans", 20, 4, type, -1, -1, 0, -1);
    ASSERT_GE(font, 0);
    ASSERT_EQ(Font_CheckHandle(font)->cache.textureMode, 0u);
    const int ppem = PpemOf(font, dejavu);
    const bool aa = type == KV_FONTTYPE_ANTIALIASING;
    const InkCanvas canvas = FreeTypeText(dejavu.Get(), ppem, text, !aa);
    // Plain glyphs exactly; anti-aliased ones at the software cache's 16
    // levels (GDI's 0-16 grey, less one, as alpha 16 per level), white over
    // black.
    auto expect = [aa](int v) {
      if (!aa) return v;
      const int level = std::min(16, (v * 16 + 127) / 255);
      return 16 * (level > 0 ? level - 1 : 0);
    };
    const int tolerance = aa ? 2 : 0;
    const uint32_t white = 0xFFFFFFFFu;
    const RECT band{0, 0, kW, kH};

    device_->Clear();
    ASSERT_EQ(DrawTextWithFontW(40, 30, text.data(), static_cast<int>(text.size()), white, font, 0, 0), 0);
    const std::vector<uint32_t> plain = device_->Screen();
    const Placement at = Match(plain, band, canvas, 40 - kMargin - 4, 40 - kMargin + 4, 30 - kMargin - ppem - 4,
                               30 - kMargin + 8, expect);
    ASSERT_TRUE(at.found);
    EXPECT_LE(at.worst, tolerance);
    EXPECT_GT(at.inked, 100);

    // Twice the size: every pixel of the plain text doubled (on a device; the
    // software renderer stretches its whole work image 3 pixels further).
    device_->Clear();
    ASSERT_EQ(DrawScaledTextWithFontW(40, 20, 2.0, 2.0, text.data(), static_cast<int>(text.size()), white, font, 0, 0),
              0);
    const std::vector<uint32_t> scaled = device_->Screen();
    int scaledBad = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 40; x < kW; x++) {
        const int sx = 40 + (x - 40) / 2, sy = 30 + (y - 20) / 2;
        const int want = y < 20 ? 0 : expect(canvas.At(sx - at.x, sy - at.y));
        const int got = static_cast<int>((scaled[static_cast<size_t>(y * kW + x)] >> 16) & 0xFF);
        scaledBad += std::abs(got - want) > tolerance;
      }
    if (OnDevice()) EXPECT_EQ(scaledBad, 0);
    EXPECT_GT(Ink(scaled), Ink(plain) * 3);

    // Four corners on the text's own rectangle: the plain text again (on a
    // device; the software renderer's triangles sample a little apart).
    int size[2] = {0, 0};
    ASSERT_GE(MeasureTextSizeWithFontW(&size[0], &size[1], nullptr, text.data(), static_cast<int>(text.size()), -1,
                                       font, 0),
              0);
    device_->Clear();
    ASSERT_EQ(DrawQuadTextWithFontW(40, 30, 40 + size[0], 30, 40 + size[0], 30 + size[1], 40, 30 + size[1], white,
                                    font, 0, 0, text.data(), static_cast<int>(text.size())),
              0);
    const std::vector<uint32_t> quad = device_->Screen();
    if (OnDevice()) {
      const Placement mapped = Match(quad, band, canvas, at.x, at.x, at.y, at.y, expect);
      EXPECT_LE(mapped.worst, tolerance);
    }
    EXPECT_GT(Ink(quad), Ink(plain) * 3 / 4);

    // Turned a quarter round its top-left: as much ink, below and left of
    // the turning point.
    device_->Clear();
    ASSERT_EQ(DrawRotatedTextWithFontW(200, 10, 1.0, 1.0, 0.0, 0.0, 1.5707963267948966, white, font, 0, 0,
                                       text.data(), static_cast<int>(text.size())),
              0);
    const std::vector<uint32_t> turned = device_->Screen();
    const int plainInk = Ink(plain), turnedInk = Ink(turned);
    EXPECT_GT(turnedInk, plainInk * 3 / 4);
    EXPECT_LT(turnedInk, plainInk * 5 / 4);
    int misplaced = 0;
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        misplaced += (turned[static_cast<size_t>(y * kW + x)] != 0) && (x > 201 || y < 9);
    EXPECT_EQ(misplaced, 0);
    DeleteFontHandle(font);
  }
}

// Text goes into the mask screen with the default font on every back end
// (whose glyph cache is a texture on a device): the bytes of FreeType's mono
// rendering of the default face are set, no other.
TEST_P(DeviceText, TextIntoTheMaskScreenWithTheDefaultFont) {
  fonttest::FtFace ipa(fonttest::kIpaGothic);
  const std::u16string text = u"Mask 日本";
  ASSERT_EQ(OpenMaskScreen(), 0);
  SetDefaultFontThickness(4);  // GDI draws thickness 6 in a synthetic bold FreeType has no rule for
  const int font = EnsureDefaultFont();
  ASSERT_GE(font, 0);
  EXPECT_EQ(Font_CheckHandle(font)->cache.textureMode != 0, OnDevice());
  const int width = DrawTextToMaskW(20, 30, 1, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(width, MeasureTextWithFontW(text.data(), static_cast<int>(text.size()), -1, font, 0));
  ASSERT_GT(width, 0);
  std::vector<uint32_t> bytes;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++)
      bytes.push_back(uint32_t{MaskSystem.bytes[static_cast<size_t>(y) * MaskSystem.pitch + x]} << 16);
  const int ppem = PpemOf(font, ipa);
  const InkCanvas canvas = FreeTypeText(ipa.Get(), ppem, text, true);
  const Placement at = Match(bytes, RECT{0, 0, kW, kH}, canvas, 20 - kMargin - 4, 20 - kMargin + 4,
                             30 - kMargin - ppem - 16, 30 - kMargin + 16, [](int v) { return v; });
  EXPECT_EQ(at.worst, 0);
  EXPECT_GT(at.inked, 100);
}

// Anti-aliased free-quad text mapped onto its own rectangle shows each pixel
// at its glyph's coverage (the cache texture's 64 grey levels), white over
// black: the coverage is not compounded by the passes.
TEST_P(DeviceText, FreeQuadTextKeepsItsCoverage) {
  if (!OnDevice()) GTEST_SKIP() << "free-quad text through render targets is the device path";
  fonttest::FtFace dejavu(fonttest::kDejaVuSans);
  const std::u16string text = u"Sa@";
  const int font = CreateFontToHandleW(u"DejaVu Sans", 28, 4, KV_FONTTYPE_ANTIALIASING, -1, -1, 0, -1);
  ASSERT_GE(font, 0);
  FontHandleData* record = Font_CheckHandle(font);
  ASSERT_NE(record->cache.textureMode, 0u);
  ASSERT_EQ(record->cache.textureBits, 32u);
  // The render size as the free-quad text takes it: the glyphs' ink boxes.
  TextCharInfo infos[8];
  int count = 0;
  Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text.data(), 0, nullptr, nullptr, 1,
                         record, 0, static_cast<int>(text.size()), 0, nullptr, nullptr, infos, 8, &count, 1, 0);
  ASSERT_EQ(count, 3);
  int w = 0, h = 0;
  for (int i = 0; i < count; i++) {
    w = std::max(w, static_cast<int>(std::floor(infos[i].x + infos[i].width)));
    h = std::max(h, static_cast<int>(std::floor(infos[i].y + infos[i].height)));
  }
  device_->Clear();
  ASSERT_EQ(DrawQuadTextWithFontW(30, 20, 30 + w, 20, 30 + w, 20 + h, 30, 20 + h, 0xFFFFFFFFu, font, 0, 0, text.data(),
                                  static_cast<int>(text.size())),
            0);
  const std::vector<uint32_t> screen = device_->Screen();
  const int ppem = PpemOf(font, dejavu);
  const InkCanvas canvas = FreeTypeText(dejavu.Get(), ppem, text, false);
  // GDI's 0-64 grey level L is stored as alpha 4 L - 1.
  auto expect = [](int v) {
    const int level = std::min(64, (v * 64 + 127) / 255);
    return level > 0 ? 4 * level - 1 : 0;
  };
  const Placement at = Match(screen, RECT{0, 0, kW, kH}, canvas, 30 - kMargin - 4, 30 - kMargin + 4,
                             20 - kMargin - ppem - 4, 20 - kMargin + 8, expect);
  EXPECT_LE(at.worst, 2);
  int partial = 0;
  for (uint32_t p : screen) partial += ((p >> 16) & 0xFF) > 40 && ((p >> 16) & 0xFF) < 215;
  EXPECT_GT(partial, 40);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DeviceText, ::testing::Values(Kind::Software, Kind::D3D11, Kind::D3D9), KindName);

}  // namespace
