// One-colour shapes drawn by the running library into its software back
// screen and presented on a real X display (Xvfb in scripts/test): the X
// server's screen, read back with xwd, equals the same calls made on an
// offscreen image. The capture is kept as a PNG (converted by ImageMagick).
#include "MemImgDisplaySupport.h"

namespace {

constexpr int kW = 160, kH = 120;  // the part of the screen the shapes cover

// The same sequence of draws for both targets, under several blend modes.
void DrawShapes(MEMIMG* img) {
  RECT all{0, 0, img->width, img->height};
  MemImg_SetClipRect(&all);
  MemImg_SetColorScale(0xFFFFFF);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_RenderFilledBox(img, 0, 0, kW, kH, 0x203040);
  MemImg_RenderFilledBox(img, 10, 10, 60, 40, 0xC08020);
  MemImg_SetBlendState(MEMIMG_BLEND_ALPHA, 128);
  MemImg_RenderFilledBox(img, 40, 25, 90, 70, 0x2080F0);
  MemImg_SetBlendState(MEMIMG_BLEND_ADD, 200);
  MemImg_RenderLine(img, 5, 100, 150, 60, 0x00FF40);
  MemImg_RenderLineBox(img, 100, 5, 150, 45, 0xFFFFFF);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_SetColorScale(0xFF8080);
  MemImg_RenderCircle(img, 120, 85, 22, 0xFFFFFF, 1, 0, 0);
  MemImg_SetColorScale(0xFFFFFF);
  MemImg_RenderCircle(img, 120, 85, 28, 0xFF00FF, 0, 0, 0);
  MemImg_SetBlendState(MEMIMG_BLEND_SUB, 255);
  MemImg_RenderOval(img, 40, 90, 30, 14, 0x101010, 1, 1, 0);
  MemImg_SetBlendState(MEMIMG_BLEND_NONE, 255);
  MemImg_RenderOval(img, 40, 90, 14, 25, 0xFFFF00, 0, 0, 1);
  for (int i = 0; i < 20; i++) MemImg_RenderPixel(img, 2 + i * 7, 115, 0xFF0000 + i * 10);
  PointRecord points[3] = {{1, 1, 0xFFFFFF, 0}, {2, 1, 0x00FF00, 0}, {3, 1, 0x0000FF, 0}};
  MemImg_RenderPixelList(img, points, 3);
}

using ShapeDisplay = memimg_test::MemImgDisplay;

TEST_F(ShapeDisplay, ShapesOnTheBackScreenReachTheWindow) {
  ASSERT_EQ(LibraryStartup(), 0);
  DrawBothAndCheck(kW, kH, "ShapeDisplay", DrawShapes);
}

}  // namespace
