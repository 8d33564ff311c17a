// Transformed drawing by the running library into its software back screen,
// presented on a real X display (Xvfb in scripts/test): images made by
// ImageMagick drawn as turned quads through the triangle pair, solid
// triangles, and alpha sprites at eight angles with the turn flags; the
// window, read back with xwd, equals the same calls made on an offscreen image.
#include <cmath>

#include "../imageload/ImageLoadTestSupport.h"
#include "MemImgDisplaySupport.h"

namespace transformdisplaytest {

namespace {

constexpr int kW = 200, kH = 150;

std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

class TransformDisplay : public memimg_test::MemImgDisplay {
 protected:
  void Background(MEMIMG* img) {
    RECT all{0, 0, img->width, img->height};
    MemImg_SetClipRect(&all);
    MemImg_SetColorScale(0xFFFFFF);
    MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
    MemImg_RenderFilledBox(img, 0, 0, kW, kH, 0x203040);
    MemImg_RenderFilledBox(img, 0, kH / 2, kW, kH, 0xB0A070);
  }

  FixtureFolder folder;
};

TEST_F(TransformDisplay, TurnedQuadsAndSolidTriangles) {
  ASSERT_FALSE(Convert().empty()) << "ImageMagick is needed (scripts/setup installs it)";
  ASSERT_TRUE(folder.Run(Convert() + " -size 48x40 gradient:orange-navy -fill white -draw 'circle 24,20 24,10' "
                                     "-define png:color-type=2 quad.png"));
  ASSERT_EQ(LibraryStartup(), 0);
  MEMIMG image{};
  ASSERT_EQ(0, MemImg_LoadImageFile(Wide(folder / "quad.png").c_str(), &image, 0xFFFFFF, MEMIMG_COLOR_XRGB8, 0));
  DrawBothAndCheck(kW, kH, "TransformQuads", [&](MEMIMG* img) {
    Background(img);
    // The image turned by 0.5 radians about (60, 70), scaled by 1.5, keyed.
    const float a = 0.5f, c = std::cos(a), s = std::sin(a);
    const float hw = 36.0f, hh = 30.0f;
    const float dx[4] = {-hw, hw, -hw, hw}, dy[4] = {-hh, -hh, hh, hh};
    const int u[4] = {0, 48, 0, 48}, v[4] = {0, 0, 40, 40};
    MemImgVertex q[4];
    for (int i = 0; i < 4; i++)
      q[i] = MemImgVertex{static_cast<int>(std::floor(60 + dx[i] * c - dy[i] * s)),
                          static_cast<int>(std::floor(70 + dx[i] * s + dy[i] * c)), u[i], v[i]};
    MemImgVertex first[3] = {q[0], q[1], q[2]}, second[3] = {q[1], q[2], q[3]};
    MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 170);
    MemImg_RasterTrianglePair(img, &image, first, second, 1, nullptr, 0);
    // The same image on free corners, tinted, added.
    POINT corners[4] = {{120, 10}, {190, 25}, {110, 60}, {180, 70}};
    MemImg_SetBlendState(MEMIMG_BLEND_ADD, 200);
    MemImg_SetColorScale(0x80C0FF);
    MemImg_BlitQuad(img, &image, corners, 0, nullptr);
    MemImg_SetColorScale(0xFFFFFF);
    // Solid triangles: copied, alpha-blended, a translucent quad as a pair.
    MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
    MemImgVertex t1[3] = {{130, 90, 0, 0}, {190, 100, 0, 0}, {140, 140, 0, 0}};
    MemImg_RasterTriangle(img, nullptr, t1, 0, nullptr, 0x20C040);
    MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 128);
    MemImgVertex t2[3] = {{100, 80, 0, 0}, {170, 120, 0, 0}, {110, 148, 0, 0}};
    MemImg_RasterTriangle(img, nullptr, t2, 0, nullptr, 0xF04080);
    MemImgVertex p1[3] = {{5, 110, 0, 0}, {90, 100, 0, 0}, {10, 145, 0, 0}};
    MemImgVertex p2[3] = {{90, 100, 0, 0}, {10, 145, 0, 0}, {95, 140, 0, 0}};
    MemImg_SetColorScale(0xFFFF80);
    MemImg_RasterTrianglePair(img, nullptr, p1, p2, 0, nullptr, 0xFFFFFF);
  });
  MemImg_Release(&image);
}

TEST_F(TransformDisplay, SpritesAtEightAnglesWithTurnFlags) {
  ASSERT_FALSE(Convert().empty()) << "ImageMagick is needed (scripts/setup installs it)";
  ASSERT_TRUE(folder.Run(Convert() + " -size 32x24 xc:none -fill 'rgba(255,128,0,0.8)' "
                                     "-draw 'roundrectangle 2,2 29,21 6,6' -fill blue -draw 'rectangle 4,4 12,10' "
                                     "-define png:color-type=6 sprite.png"));
  ASSERT_EQ(LibraryStartup(), 0);
  MEMIMG sprite{};
  ASSERT_EQ(0, MemImg_LoadImageFile(Wide(folder / "sprite.png").c_str(), &sprite, 0, MEMIMG_COLOR_XRGB8, 0));
  ASSERT_EQ(1, sprite.store->useAlpha);
  DrawBothAndCheck(kW, kH, "TransformSprites", [&](MEMIMG* img) {
    Background(img);
    MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 128);
    for (int i = 0; i < 8; i++) {
      float angle = 0.785398f * static_cast<float>(i);
      int cx = 25 + (i % 4) * 50, cy = 40 + (i / 4) * 70;
      MemImg_BlitRotated(img, &sprite, cx, cy, angle, 1.25f, 1.25f, 1, i & 1, (i >> 1) & 1, nullptr);
    }
  });
  MemImg_Release(&sprite);
}

}  // namespace

}  // namespace transformdisplaytest
