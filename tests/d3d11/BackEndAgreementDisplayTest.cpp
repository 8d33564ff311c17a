// One table of scenes drawn by the whole library on each of its three back
// ends (Direct3D 11 and Direct3D 9 on the GL stand-ins, the software
// renderer), each chosen before start-up in a real window (Xvfb in
// scripts/test), the back screen read back after each scene; every pair of
// back ends that draws a scene must agree within 2 per channel. Where the
// library's rules let the back ends draw a scene differently the scene names
// that rule and how far it lets them differ (and which pixels, where the rule
// says). A scene is a row of the table: a name, the back ends that draw it,
// the draw calls, its allowances, and a check of the picture itself where
// the rules fix it. Each back end also saves a screen in every image format,
// read back by ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvBaseImage.h"
#include "KvCommandOutput.h"
#include "KvDraw3D.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsWin.h"
#include "KvImageFilter.h"
#include "KvMemImg.h"
#include "KvSoftImage.h"

namespace backendagreement {

constexpr int kWidth = 160, kHeight = 120;

enum BackEnd : unsigned { kSoftware = 1, kDirect3D9 = 2, kDirect3D11 = 4 };
constexpr unsigned kAllThree = kSoftware | kDirect3D9 | kDirect3D11;
constexpr unsigned kDirect3D = kDirect3D9 | kDirect3D11;

const char* NameOf(unsigned b) {
  return b == kSoftware ? "software" : b == kDirect3D9 ? "Direct3D 9" : "Direct3D 11";
}

// The graphs every scene may draw, loaded on each back end from the same
// PNG files (made by ImageMagick).
struct Graphs {
  int gradient = -1;  // 32 x 24, opaque, a diagonal gradient
  int checker = -1;   // 16 x 16, opaque, 4 x 4 squares of four colours
  int bordered = -1;  // 24 x 24, black border (the transparent colour) around a white-red square
  int alpha = -1;     // 24 x 24 with an alpha channel: opaque centre, half-transparent ring, transparent border
  int ramp = -1;      // 16 x 16, opaque, red rising by 16 a column and green by 16 a row: every texel its own
};

// What a pair of back ends may differ by in one scene: at most `share` of
// the drawn pixels beyond 2 per channel, and none beyond `limit` (a limit
// above 255 bounds nothing). `rule` quotes the rule that allows it. Where the
// rule says which pixels it moves, `where` names them and every other pixel
// must agree.
struct Allowance {
  unsigned pair;  // the two back ends it covers (a mask of two)
  double share;
  int limit;
  const char* rule;
  std::function<bool(int x, int y)> where = nullptr;  // null: anywhere
};

struct Scene {
  const char* name;
  unsigned backEnds;
  std::function<void(const Graphs&)> draw;
  std::vector<Allowance> allowances;
  // Where the rules fix the picture itself: checks one back end's shot.
  std::function<void(unsigned backEnd, const std::vector<uint32_t>& shot)> expect = nullptr;
};

uint32_t Colour(int r, int g, int b) { return MakeScreenColor(r, g, b); }

void Reset() {
  SetBlending(KV_BLEND_NONE, 255);
  SetBrightness(255, 255, 255);
  SetTextureFilter(KV_FILTER_NEAREST);
  SetClipRect(0, 0, kWidth, kHeight);
}

// Lines of slopes 1/3, 1 and 3 in twelve directions and along both axes,
// from one centre outwards.
void LinesEveryWay(int cx, int cy, int length, uint32_t colour) {
  const int steps[][2] = {{3, 1},  {1, 1},  {1, 3},   {-1, 3}, {-1, 1}, {-3, 1}, {-3, -1}, {-1, -1},
                          {-1, -3}, {1, -3}, {3, -1}, {1, -1}, {1, 0},  {-1, 0}, {0, 1},   {0, -1}};
  for (const auto& s : steps) {
    const int k = s[0] != 0 && s[1] != 0 ? length : 3 * length;
    DrawLineSegment(cx, cy, cx + s[0] * k, cy + s[1] * k, colour, 1);
  }
}

// Filled triangles and four-cornered shapes: Direct3D 11 takes their corners
// as pixel corners, Direct3D 9 and the software renderer as pixel centres, so
// their slanted edges lie half a pixel apart; and the software renderer walks
// its edges in fixed point by its own rule.
const char kTriangleRule[] =
    "filled triangles and quadrangles: corners on pixel corners (Direct3D 11) or on pixel centres (Direct3D 9, "
    "software, which walks its edges in fixed point)";

// Rectangle outlines given with their corners in every order: each axis is
// put in order on its own, so all four of a row draw the frame of the
// pixels [min x, max x - 1] x [min y, max y - 1].
const int kOutlineCorners[4][4] = {{8, 8, 48, 38}, {108, 8, 68, 38}, {8, 88, 48, 58}, {108, 88, 68, 58}};
const int kThickOutlineCorners[4][4] = {{60, 96, 100, 114}, {150, 70, 120, 110}, {10, 112, 50, 96}, {154, 40, 118, 6}};

// A device's frame of thickness 3 around the ordered rectangle [l, r) x
// [t, b): the band [l - 1, r + 1) x [t - 1, b + 1) less [l + 2, r - 2) x
// [t + 2, b - 2), one pixel outside and one inside the one-pixel frame.
// The software renderer draws only that one-pixel frame, the outermost
// pixels of [l, r) x [t, b): the rest of the band is where they differ.
bool InThickBandOnly(int x, int y) {
  for (const auto& c : kThickOutlineCorners) {
    const int l = std::min(c[0], c[2]), r = std::max(c[0], c[2]), t = std::min(c[1], c[3]), b = std::max(c[1], c[3]);
    const bool band = x >= l - 1 && x < r + 1 && y >= t - 1 && y < b + 1 &&
                      !(x >= l + 2 && x < r - 2 && y >= t + 2 && y < b - 2);
    const bool frame = x >= l && x < r && y >= t && y < b && (x == l || x == r - 1 || y == t || y == b - 1);
    if (band && !frame) return true;
  }
  return false;
}
const char kSoftOutlineRule[] = "rectangle outlines on the software renderer: \"the thickness is not used\"";

// Images at half and three-quarter pixel positions, plain (x2 < 0: the
// graph's own 16 x 16) and stretched to twice and three times the size.
// On both devices the image's top-left corner lies at the float position
// in pixel-boundary units (Direct3D 11: pixel x covers [x, x + 1]; Direct3D
// 9: the vertices at the position less 0.5 with pixel centres on integers,
// the same place), a pixel is drawn when its centre lies inside the image
// (a centre on the left or top edge counts, on the right or bottom edge it
// does not) and shows the texel under its centre. So the first column is
// the first whose centre x + 0.5 is at or right of the position: for
// 10.5 column 10, whose centre lies on the edge and on the boundary of the
// first texel; for 10.75 column 11. The software renderer truncates the
// floats toward zero and draws from there: column 10 for both.
struct FloatDraw {
  float x1, y1, x2, y2;
};
const FloatDraw kFloatDraws[] = {
    {4.5f, 4.0f, -1, -1},          {26.0f, 4.5f, -1, -1},          {48.5f, 4.5f, -1, -1},
    {70.75f, 4.0f, -1, -1},        {92.0f, 4.75f, -1, -1},         {114.75f, 4.75f, -1, -1},
    {4.5f, 26.5f, 36.5f, 58.5f},   {44.75f, 26.75f, 76.75f, 58.75f}, {84.5f, 26.0f, 116.5f, 58.0f},
    {124.0f, 26.75f, 156.0f, 58.75f}, {4.5f, 64.5f, 52.5f, 112.5f},  {60.75f, 64.5f, 108.75f, 112.5f},
    {116.5f, 64.75f, 148.5f, 96.75f},
};
void DrawFloatDraws(int graph) {
  for (const FloatDraw& f : kFloatDraws) {
    if (f.x2 < 0)
      DrawGraphAtF(f.x1, f.y1, graph, 0);
    else
      DrawGraphStretchedF(f.x1, f.y1, f.x2, f.y2, graph, 0);
  }
}
// Where the software renderer's truncated position differs from the
// devices' placement: the images placed at a fraction above one half on
// either axis, between the truncated corner and the devices' far edge.
bool InTruncatedImage(int x, int y) {
  for (const FloatDraw& f : kFloatDraws) {
    const float x2 = f.x2 < 0 ? f.x1 + 16 : f.x2, y2 = f.y2 < 0 ? f.y1 + 16 : f.y2;
    const bool moved = f.x1 - std::trunc(f.x1) > 0.5f || f.y1 - std::trunc(f.y1) > 0.5f;
    if (moved && x >= std::trunc(f.x1) && x <= std::trunc(x2) && y >= std::trunc(f.y1) && y <= std::trunc(y2))
      return true;
  }
  return false;
}
// On the devices every pixel of a float draw shows the ramp's texel under
// its centre: column x shows texel (x + 0.5 - x1) * 16 / (x2 - x1) rounded
// down, drawn while that lies in [0, 16) (the same for rows).
void ExpectTexelsUnderCentres(unsigned backEnd, const std::vector<uint32_t>& shot) {
  if (backEnd == kSoftware) return;
  int wrong = 0;
  for (const FloatDraw& f : kFloatDraws) {
    const double x2 = f.x2 < 0 ? f.x1 + 16.0 : f.x2, y2 = f.y2 < 0 ? f.y1 + 16.0 : f.y2;
    for (int y = 0; y < kHeight; ++y) {
      const double ty = std::floor((y + 0.5 - f.y1) * 16.0 / (y2 - f.y1));
      for (int x = 0; x < kWidth; ++x) {
        const double tx = std::floor((x + 0.5 - f.x1) * 16.0 / (x2 - f.x1));
        if (tx < 0 || tx >= 16 || ty < 0 || ty >= 16) continue;
        const uint32_t want = static_cast<uint32_t>(tx) * 16 << 16 | (static_cast<uint32_t>(ty) * 16 + 8) << 8 | 128;
        if (shot[static_cast<size_t>(y * kWidth + x)] != want && wrong++ == 0)
          ADD_FAILURE() << NameOf(backEnd) << ": pixel (" << x << ", " << y << ") shows " << std::hex
                        << shot[static_cast<size_t>(y * kWidth + x)] << std::dec << ", not texel (" << tx << ", "
                        << ty << ")";
      }
    }
  }
  EXPECT_EQ(wrong, 0) << NameOf(backEnd);
}
const char kTruncateRule[] =
    "float positions: a float call \"truncates them toward zero for the software renderer\"; the devices take "
    "the floats";

// The draw area of the scene "clipping", and lines across each of its
// edges in slopes 1/3, 2/5, 3/5, 1, 5/2 and 3, drawn inwards (from outside,
// crossing the edge between pixels) and outwards. A clipped line is the
// same line less its pixels outside the draw area: the devices cut their
// lines at the draw area pixel by pixel. (The slopes leave the line off
// every point halfway between two pixels, where the software renderer's
// error term and the devices' diamonds would each decide their own way.)
constexpr int kClipL = 20, kClipT = 15, kClipR = 130, kClipB = 95;
void LinesAcrossEdges() {
  const int slopes[][2] = {{3, 1}, {5, 2}, {5, 3}, {1, 1}, {2, 5}, {1, 3}};
  for (int i = 0; i < 6; ++i) {
    const int a = slopes[i][0], b = slopes[i][1];
    const uint32_t in = Colour(255, 255, 255), out = Colour(255, 140, 0);
    // Left and right edges: along them one line every 12 rows.
    const int y = kClipT + 4 + 12 * i;
    DrawLineSegment(kClipL - 1 - 2 * a, y, kClipL - 1 + 3 * a, y + 5 * b, in, 1);
    DrawLineSegment(kClipL + 2 * a, y + 5 * b, kClipL - 3 * a, y, out, 1);
    DrawLineSegment(kClipR + 2 * a, y, kClipR - 3 * a, y + 5 * b, in, 1);
    DrawLineSegment(kClipR - 1 - 2 * a, y + 5 * b, kClipR - 1 + 3 * a, y, out, 1);
    // Top and bottom edges: one line every 16 columns, steep and flat
    // alike (x and y exchanged).
    const int x = kClipL + 8 + 16 * i;
    DrawLineSegment(x, kClipT - 1 - 2 * a, x + 5 * b, kClipT - 1 + 3 * a, in, 1);
    DrawLineSegment(x + 5 * b, kClipT + 2 * a, x, kClipT - 3 * a, out, 1);
    DrawLineSegment(x, kClipB + 2 * a, x + 5 * b, kClipB - 3 * a, in, 1);
    DrawLineSegment(x + 5 * b, kClipB - 1 - 2 * a, x, kClipB - 1 + 3 * a, out, 1);
  }
}
// The clipping scene's triangle: its edges may differ by the triangle rule,
// so pixels whose centre lies within one pixel of an edge line.
const int kClipTriangle[3][2] = {{0, 100}, {150, 90}, {60, 119}};
bool NearClipTriangleEdge(int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  for (int i = 0; i < 3; ++i) {
    const double ax = kClipTriangle[i][0], ay = kClipTriangle[i][1];
    const double bx = kClipTriangle[(i + 1) % 3][0], by = kClipTriangle[(i + 1) % 3][1];
    const double ex = bx - ax, ey = by - ay;
    const double t = std::clamp(((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    if (std::hypot(px - ax - t * ex, py - ay - t * ey) <= 1.0) return true;
  }
  return false;
}

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"filled shapes", kAllThree,
       [](const Graphs&) {
         DrawFilledRectangle(10, 10, 50, 40, Colour(250, 200, 10));
         DrawFilledRectangle(90, 50, 60, 20, Colour(10, 200, 250));  // corners reversed
         DrawTriangleShape(20, 60, 70, 70, 30, 110, Colour(200, 40, 160), 1);
         DrawQuadShape(90, 70, 150, 64, 140, 110, 96, 100, Colour(60, 220, 90), 1);
         DrawPoint(150, 10, Colour(255, 255, 255));
         DrawPoint(152, 12, Colour(255, 255, 255));
       },
       {{kAllThree, 0.05, 256, kTriangleRule}}},
      {"lines in every direction", kAllThree,
       [](const Graphs&) {
         LinesEveryWay(40, 40, 7, Colour(255, 255, 255));
         LinesEveryWay(110, 60, 12, Colour(255, 160, 40));
         LinesEveryWay(40, 95, 3, Colour(80, 200, 255));
       },
       {}},
      {"outlines with corners in order", kAllThree,
       [](const Graphs&) {
         DrawRectangleOutline(8, 8, 48, 38, Colour(255, 255, 255), 1);
         DrawRectangleOutline(120, 70, 150, 110, Colour(255, 200, 0), 1);
       },
       {}},
      {"outlines with corners in every order", kAllThree,
       [](const Graphs&) {
         for (const auto& r : kOutlineCorners) DrawRectangleOutline(r[0], r[1], r[2], r[3], Colour(255, 255, 255), 1);
         for (const auto& r : kThickOutlineCorners)
           DrawRectangleOutline(r[0], r[1], r[2], r[3], Colour(255, 200, 0), 3);
       },
       // Both devices centre a thick frame on the one-pixel frame; the
       // software renderer draws that one-pixel frame alone.
       {{kSoftware | kDirect3D9, 1.0, 256, kSoftOutlineRule, InThickBandOnly},
        {kSoftware | kDirect3D11, 1.0, 256, kSoftOutlineRule, InThickBandOnly}}},
      {"images plain, mirrored and turned", kAllThree,
       [](const Graphs& g) {
         DrawGraphAt(4, 4, g.gradient, 0);
         DrawGraphMirrored(40, 4, g.gradient, 0, 1, 0);
         DrawGraphMirrored(76, 4, g.gradient, 0, 0, 1);
         DrawGraphMirrored(112, 4, g.gradient, 0, 1, 1);
         DrawGraphAt(4, 40, g.checker, 0);
         DrawGraphTurned(30, 40, g.gradient, 0);
       },
       {}},
      {"images scaled and at sub-pixel positions", kAllThree,
       [](const Graphs& g) {
         DrawGraphStretched(4, 4, 68, 52, g.checker, 0);  // four times, whole pixels per texel
         DrawGraphStretched(80, 4, 112, 28, g.checker, 0);
         DrawGraphAtF(10.25f, 70.25f, g.gradient, 0);
         DrawGraphAtF(60.25f, 90.25f, g.checker, 0);
       },
       {}},
      {"images at half and three-quarter pixel positions", kAllThree, [](const Graphs& g) { DrawFloatDraws(g.ramp); },
       {{kSoftware | kDirect3D9, 1.0, 256, kTruncateRule, InTruncatedImage},
        {kSoftware | kDirect3D11, 1.0, 256, kTruncateRule, InTruncatedImage}},
       ExpectTexelsUnderCentres},
      {"images rotated", kAllThree,
       [](const Graphs& g) {
         DrawGraphRotated(40, 40, 1.0, 3.14159265358979 / 2, g.gradient, 0, 0, 0);
         DrawGraphRotated(110, 40, 2.0, 3.14159265358979, g.checker, 0, 0, 0);
         DrawGraphRotated(40, 90, 1.5, 0.5, g.gradient, 0, 0, 0);
         DrawGraphRotatedAboutXY(110, 90, 16, 12, 2.0, 1.0, 0.5, g.gradient, 0, 0, 0);
       },
       // The two devices place the corners by the same rules and sample the
       // texel under each pixel centre; the software renderer rotates by its
       // own rules (its rotated blit walks source rows in fixed point).
       {{kSoftware | kDirect3D9, 0.45, 256, "rotated images: the software renderer's rotated blit has rules of its own"},
        {kSoftware | kDirect3D11, 0.45, 256,
         "rotated images: the software renderer's rotated blit has rules of its own"}}},
      {"transparent colour and alpha", kAllThree,
       [](const Graphs& g) {
         SetBlending(KV_BLEND_NONE, 255);
         DrawGraphAt(4, 4, g.bordered, 1);  // the black border is the transparent colour
         DrawGraphAt(40, 4, g.alpha, 1);
         SetBlending(KV_BLEND_ALPHA, 255);
         DrawGraphAt(76, 4, g.alpha, 1);
         SetBlending(KV_BLEND_ALPHA, 128);
         DrawGraphAt(112, 4, g.alpha, 1);
         DrawGraphAt(4, 40, g.bordered, 1);
       },
       {}},
      {"blend modes of all three", kAllThree,
       [](const Graphs& g) {
         DrawFilledRectangle(0, 0, kWidth, kHeight, Colour(90, 140, 200));
         const int modes[] = {KV_BLEND_NONE, KV_BLEND_ALPHA, KV_BLEND_ADD, KV_BLEND_SUB, KV_BLEND_MUL, 10, 11};
         int x = 2;
         for (int mode : modes) {
           SetBlending(mode, 160);
           DrawGraphAt(x, 4, g.gradient, 0);
           DrawGraphAt(x, 40, g.alpha, 1);
           DrawFilledRectangle(x, 80, x + 18, 110, Colour(220, 60, 30));
           x += 22;
         }
       },
       // Multiply with an image's fully transparent pixels: the software
       // renderer skips them (transparency flag set), the devices multiply
       // the destination by their colour.
       {{kSoftware | kDirect3D9, 0.04, 256, "multiply (mode 4): the software renderer skips alpha 0 pixels"},
        {kSoftware | kDirect3D11, 0.04, 256, "multiply (mode 4): the software renderer skips alpha 0 pixels"}}},
      {"blend modes of the two devices", kDirect3D,
       [](const Graphs& g) {
         DrawFilledRectangle(0, 0, kWidth, kHeight, Colour(90, 140, 200));
         // Premultiplied-alpha add (18) and its alpha-blended sibling.
         const int modes[] = {17, 18, 19, 20};
         int x = 2;
         for (int mode : modes) {
           SetBlending(mode, 200);
           DrawGraphAt(x, 4, g.alpha, 1);
           DrawGraphAt(x, 40, g.gradient, 0);
           x += 36;
         }
       },
       {}},
      {"draw bright", kAllThree,
       [](const Graphs& g) {
         SetBrightness(255, 128, 64);
         DrawGraphAt(4, 4, g.gradient, 0);
         DrawFilledRectangle(40, 4, 80, 40, Colour(200, 200, 200));
         SetBrightness(100, 200, 255);
         DrawGraphStretched(90, 4, 154, 52, g.checker, 0);
         SetBlending(KV_BLEND_ALPHA, 200);
         DrawGraphAt(4, 60, g.alpha, 1);
       },
       {}},
      {"bilinear filtering", kAllThree,
       [](const Graphs& g) {
         SetTextureFilter(KV_FILTER_BILINEAR);
         DrawGraphStretched(4, 4, 68, 52, g.checker, 0);
         DrawGraphStretched(80, 4, 150, 60, g.gradient, 0);
       },
       {{kSoftware | kDirect3D9, 0.6, 256,
         "bilinear filtering: the software renderer draws with nearest texels"},
        {kSoftware | kDirect3D11, 0.6, 256,
         "bilinear filtering: the software renderer draws with nearest texels"}}},
      {"text", kAllThree,
       [](const Graphs&) {
         DrawTextDefault(4, 4, "Korvan 123", Colour(255, 255, 255));
         DrawTextDefault(20, 40, "ABC xyz", Colour(255, 200, 40));
         SetBlending(KV_BLEND_ALPHA, 200);
         DrawTextDefault(8, 80, "text", Colour(60, 220, 255));
       },
       {}},
      {"clipping", kAllThree,
       [](const Graphs& g) {
         SetClipRect(kClipL, kClipT, kClipR, kClipB);
         DrawFilledRectangle(0, 0, kWidth, kHeight, Colour(40, 60, 80));
         DrawGraphStretched(0, 0, 64, 48, g.checker, 0);
         DrawGraphAt(110, 80, g.gradient, 0);
         DrawRectangleOutline(10, 5, 140, 110, Colour(255, 255, 255), 1);
         DrawRectangleOutline(140, 100, 24, 10, Colour(255, 255, 0), 1);  // reversed, its left edge inside
         LinesAcrossEdges();
         const auto& c = kClipTriangle;
         DrawTriangleShape(c[0][0], c[0][1], c[1][0], c[1][1], c[2][0], c[2][1], Colour(200, 40, 160), 1);
       },
       {{kAllThree, 1.0, 256, kTriangleRule, NearClipTriangleEdge}}},
      {"a render target", kAllThree,
       [](const Graphs& g) {
         const int target = CreateRenderTargetGraph(48, 40, 0);
         if (target < 0) return;
         SelectRenderTarget(target);
         SetClipRect(0, 0, 48, 40);
         DrawFilledRectangle(0, 0, 48, 40, Colour(30, 30, 30));
         DrawGraphAt(4, 4, g.gradient, 0);
         DrawRectangleOutline(2, 2, 46, 38, Colour(255, 255, 0), 1);
         SelectRenderTarget(KV_TARGET_BACK_SCREEN);
         SetClipRect(0, 0, kWidth, kHeight);
         DrawGraphAt(10, 10, target, 0);
         DrawGraphStretched(70, 10, 166, 90, target, 0);
         DeleteGraphHandle(target);
       },
       {}},
      // Direct3D 9 puts a pixel's centre on its integer position, Direct3D 11
      // half a pixel further, and the library's 3D projection is the same on
      // both (the device's viewport maps it to pixel positions): so a program
      // moves the camera's centre half a pixel up and left on Direct3D 9 (the
      // pixel-centre flag clear), and the two draw the same picture. The
      // centre lies off the middle, which both projections follow.
      {"3D shapes", kDirect3D,
       [](const Graphs&) {
         const double shift = GraphicsSystem.halfPixelCentres != 0 ? 0.0 : -0.5;
         SetCameraCenterD(kWidth * 0.5 - 12 + shift, kHeight * 0.5 + 8 + shift);
         SetCameraLookAtD({0, 60, -200}, {0, 0, 0}, {0, 1, 0});
         SetCameraClipRangeD(1, 1000);
         DrawBoxShape3D({-60, -20, -20}, {-20, 20, 20}, Colour(200, 80, 40), 0, 1);
         DrawTriangleShape3D({10, -30, 0}, {70, -30, 0}, {40, 30, 0}, Colour(40, 200, 120), 1);
         DrawSegment3D({-80, -40, 0}, {80, -40, 0}, Colour(255, 255, 255));
         SetCameraCenterD(kWidth * 0.5, kHeight * 0.5);
       },
       {}},
      // The anti-aliased shapes are textured quads and triangles over the
      // coverage textures, which only the two devices draw (on the software
      // renderer they draw nothing); each device moves the shapes by its own
      // pixel-centre rule, so both draw the same coverage. Blended by alpha,
      // the coverage shows; blend mode 0 keeps the alpha-tested core.
      {"anti-aliased lines, rectangles and round shapes", kDirect3D,
       [](const Graphs&) {
         SetBlending(KV_BLEND_ALPHA, 255);
         DrawLineSegmentAntialiased(4, 4, 50, 19, Colour(255, 255, 255), 1);
         DrawLineSegmentAntialiased(50.5f, 26.5f, 4.5f, 26.5f, Colour(255, 200, 40), 1);    // leftwards
         DrawLineSegmentAntialiased(8, 50, 44, 32, Colour(80, 200, 255), 4);                // thick, upwards
         DrawLineSegmentAntialiased(55.5f, 4.5f, 55.5f, 50.5f, Colour(200, 60, 220), 0.5f);  // vertical, thin
         DrawRectangleAntialiased(62, 4, 84, 20, Colour(250, 120, 10), 1, 1);
         DrawRectangleAntialiased(88.5f, 4.5f, 110.5f, 20.5f, Colour(60, 220, 90), 0, 1);
         DrawRectangleAntialiased(84, 46, 62, 26, Colour(240, 240, 60), 0, 5);  // corners reversed, thick
         DrawCircleShapeAntialiased(136, 18, 14, 48, Colour(80, 200, 255), 1, 1, 0);
         DrawCircleShapeAntialiased(100.5f, 38.5f, 10, 32, Colour(255, 255, 255), 0, 1, 0.3);
         DrawCircleShapeAntialiased(136, 50, 10, 64, Colour(255, 80, 80), 0, 3, 0);
         DrawEllipseShapeAntialiased(30.5f, 72.5f, 24, 10, 64, Colour(250, 200, 10), 1, 1);
         DrawEllipseShapeAntialiased(84, 76, 18, 12, 64, Colour(10, 200, 250), 0, 2);
         DrawRoundedRectangleAntialiased(112, 64, 156, 90, 8, 6, 8, Colour(200, 40, 160), 1, 1);
         DrawRoundedRectangleAntialiased(6.5f, 92.5f, 60.5f, 116.5f, 6, 6, 6, Colour(60, 220, 90), 0, 1);
         DrawRoundedRectangleAntialiased(66, 94, 120, 116, 10, 8, 12, Colour(255, 255, 255), 0, 4);
         SetBlending(KV_BLEND_NONE, 255);
         DrawCircleShapeAntialiased(140, 104, 12, 40, Colour(240, 120, 40), 1, 1, 0);
       },
       {}},
      {"anti-aliased triangles and four-cornered shapes", kDirect3D,
       [](const Graphs&) {
         SetBlending(KV_BLEND_ALPHA, 255);
         DrawTriangleShapeAntialiased(4, 4, 50, 10, 12, 50, Colour(250, 200, 10), 1, 1);
         // Corners counter-clockwise on the screen.
         DrawTriangleShapeAntialiased(60.5f, 50.5f, 100.5f, 6.5f, 104.5f, 48.5f, Colour(80, 200, 255), 1, 1);
         DrawTriangleShapeAntialiased(110, 6, 156, 8, 130, 52, Colour(255, 255, 255), 0, 1);
         DrawTriangleShapeAntialiased(8, 60, 56, 64, 20, 114, Colour(200, 60, 220), 0, 5);
         DrawQuadShapeAntialiased(64, 62, 104, 58, 110, 100, 60, 108, Colour(60, 220, 90), 1, 1);
         DrawQuadShapeAntialiased(116.5f, 60.5f, 154.5f, 60.5f, 154.5f, 112.5f, 116.5f, 112.5f, Colour(255, 80, 80), 0,
                                  1);
         DrawQuadShapeAntialiased(124, 70, 146, 72, 144, 102, 126, 100, Colour(240, 240, 60), 0, 4);
         SetBlending(KV_BLEND_ALPHA, 160);
         DrawQuadShapeAntialiased(30, 70, 48, 80, 40, 100, 24, 92, Colour(255, 255, 255), 1, 1);
       },
       {}},
  };
  return scenes;
}

class BackEndAgreement : public kvtest::D3D11LibraryTest {
 protected:
  BackEndAgreement() : D3D11LibraryTest("kvbackends") {}
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    ChooseD3DApiLevel(3);
    SetHardwareAcceleration(1);
    kvtest::D3D11LibraryTest::TearDown();
  }
  bool MakePngs() {
    const std::string d = temp_->Path() + "/";
    const std::string commands[] = {
        "convert -size 32x24 gradient:'rgb(250,120,10)'-'rgb(20,60,240)' -rotate 0 PNG24:" + d + "gradient.png",
        "convert -size 8x8 xc:'rgb(240,40,40)' \\( -size 8x8 xc:'rgb(40,240,40)' \\) +append \\( -size 8x8 "
        "xc:'rgb(40,40,240)' \\( -size 8x8 xc:'rgb(240,240,40)' \\) +append \\) -append -scale 16x16 "
        "-define png:color-type=2 PNG24:" + d + "checker.png",
        "convert -size 16x16 xc:'rgb(255,80,80)' -bordercolor black -border 4 PNG24:" + d + "bordered.png",
        "convert -size 8x8 xc:'rgba(255,255,255,1)' -bordercolor 'rgba(40,200,90,0.5)' -border 4 "
        "-bordercolor 'rgba(0,0,0,0)' -border 4 PNG32:" + d + "alpha.png",
        "convert -size 16x16 xc:'rgb(0,0,128)' -channel R -fx 'i*16/255' -channel G -fx '(j*16+8)/255' +channel "
        "-define png:color-type=2 PNG24:" + d + "ramp.png",
    };
    for (const std::string& c : commands)
      if (std::system(c.c_str()) != 0) return false;
    return true;
  }
  // Starts the library on one back end.
  void Start(unsigned b) {
    ASSERT_EQ(ChooseD3DApiLevel(b == kSoftware ? 0 : b == kDirect3D9 ? 1 : 3), 0);
    SetScreenMode(kWidth, kHeight, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    const int want = b == kSoftware ? KV_BACKEND_SOFTWARE : b == kDirect3D9 ? KV_BACKEND_D3D9 : KV_BACKEND_D3D11;
    ASSERT_EQ(Backend.kind, want) << NameOf(b);
    SelectRenderTarget(KV_TARGET_BACK_SCREEN);
  }
  Graphs Load() {
    const std::string d = temp_->Path() + "/";
    Graphs g;
    g.gradient = LoadGraphFile((d + "gradient.png").c_str(), 0);
    g.checker = LoadGraphFile((d + "checker.png").c_str(), 0);
    g.bordered = LoadGraphFile((d + "bordered.png").c_str(), 0);
    g.alpha = LoadGraphFile((d + "alpha.png").c_str(), 0);
    g.ramp = LoadGraphFile((d + "ramp.png").c_str(), 0);
    EXPECT_GE(g.gradient, 0);
    EXPECT_GE(g.checker, 0);
    EXPECT_GE(g.bordered, 0);
    EXPECT_GE(g.alpha, 0);
    EXPECT_GE(g.ramp, 0);
    return g;
  }
  // The back screen's pixels (0xRRGGBB): the software renderer's screen
  // image, or the device's back buffer through the library's lock.
  static std::vector<uint32_t> ReadBack() {
    std::vector<uint32_t> out;
    if (Backend.kind == KV_BACKEND_SOFTWARE) {
      const MEMIMG* screen = GraphicsSystem.softwareDrawTarget != nullptr ? GraphicsSystem.softwareDrawTarget
                                                                          : &GraphicsSystem.softwareScreen;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) out.push_back(MemImg_ReadPixel(screen, x, y) & 0xFFFFFFu);
      return out;
    }
    BASEIMAGE read;
    if (NewBaseImageXRGB8(kWidth, kHeight, &read) != 0) return out;
    if (ReadRenderTargetRect(0, 0, kWidth, kHeight, &read) == 0) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          int r, g, b, a;
          ReadBaseImagePixel(&read, x, y, &r, &g, &b, &a);
          out.push_back(static_cast<uint32_t>(r << 16 | g << 8 | b));
        }
    }
    DiscardBaseImage(&read);
    return out;
  }
};

int Difference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s : {0, 8, 16})
    worst = std::max(worst, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
  return worst;
}

// A saved screen shows what the window showed: opaque, whatever alpha the
// clear (background alpha 0) and the draws left in the back buffer, the same
// pixels on every back end and in every format, as ImageMagick reads the
// files (in `folder`). A graph as the draw target keeps its alpha. The
// first PNG's pixels (0xAARRGGBB) go to `png` for comparing back ends.
void ExpectSavedScreens(unsigned b, const std::string& folder, std::vector<uint32_t>* png) {
  SCOPED_TRACE("saved screens");
  // The scene on 16-pixel blocks (so that JPEG's blocks see flat colour): an
  // opaque rectangle and one blended at 128 over it and the background.
  const uint32_t background = 0x203040u, opaque = 0xFAC80Au, blended = 0x0AF0C8u;
  auto expected = [&](int x, int y) {
    uint32_t under = x >= 16 && x < 64 && y >= 16 && y < 48 ? opaque : background;
    if (!(x >= 48 && x < 112 && y >= 32 && y < 96)) return under;
    uint32_t mixed = 0;
    for (int s : {0, 8, 16}) {
      const double d = (under >> s) & 255, c = (blended >> s) & 255;
      mixed |= static_cast<uint32_t>(std::lround(d + (c - d) * 128.0 / 255.0)) << s;
    }
    return mixed;
  };
  // JPEG's colour blocks blur every edge by a pixel or two.
  auto nearEdge = [](int x, int y) {
    for (int e : {16, 48, 64, 112})
      if (std::abs(x - e) <= 2) return true;
    for (int e : {16, 32, 48, 96})
      if (std::abs(y - e) <= 2) return true;
    return false;
  };
  struct Save {
    const char* extension;
    std::function<int(const char*)> save;
    int tolerance;  // beyond the 2 the blending may differ by
    bool lossy;     // pixels next to an edge are not compared
  };
  const Save saves[] = {
      {"png", [](const char* f) { return SaveScreenImageAsPng(0, 0, kWidth, kHeight, f, -1); }, 0, false},
      {"png", [](const char* f) { return SaveScreenImage(0, 0, kWidth, kHeight, f, 2, 80, 1, 9); }, 0, false},
      {"bmp", [](const char* f) { return SaveScreenImageAsBmp(0, 0, kWidth, kHeight, f); }, 0, false},
      {"bmp", [](const char* f) { return SaveScreenImage(0, 0, kWidth, kHeight, f, 0, 80, 1, -1); }, 0, false},
      {"dds", [](const char* f) { return SaveScreenImageAsDds(0, 0, kWidth, kHeight, f); }, 0, false},
      {"dds", [](const char* f) { return SaveScreenImage(0, 0, kWidth, kHeight, f, 3, 80, 1, -1); }, 0, false},
      {"jpg", [](const char* f) { return SaveScreenImageAsJpeg(0, 0, kWidth, kHeight, f, 100, 1); }, 6, true},
  };
  auto read = [](const std::string& file, int width, int height) {
    const std::string rgba = kvtest::CommandOutput("convert '" + file + "' -depth 8 rgba:-");
    std::vector<uint32_t> out;
    if (rgba.size() != static_cast<size_t>(width * height * 4)) return out;
    const auto* p = reinterpret_cast<const uint8_t*>(rgba.data());
    for (int k = 0; k < width * height; ++k, p += 4)
      out.push_back(static_cast<uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2]);
    return out;
  };
  Reset();
  SetClearColor(0x20, 0x30, 0x40, 0);
  ASSERT_EQ(ClearScreen(), 0);
  DrawFilledRectangle(16, 16, 64, 48, Colour(0xFA, 0xC8, 0x0A));
  SetBlending(KV_BLEND_ALPHA, 128);
  DrawFilledRectangle(48, 32, 112, 96, Colour(0x0A, 0xF0, 0xC8));
  Reset();
  for (size_t i = 0; i < std::size(saves); ++i) {
    const Save& s = saves[i];
    const std::string file = folder + "/" + NameOf(b) + "-" + std::to_string(i) + "." + s.extension;
    SCOPED_TRACE(file);
    ASSERT_EQ(s.save(file.c_str()), 0);
    const std::vector<uint32_t> got = read(file, kWidth, kHeight);
    ASSERT_EQ(got.size(), static_cast<size_t>(kWidth * kHeight)) << "ImageMagick reads the file";
    int transparent = 0, wrong = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t g = got[y * kWidth + x];
        if (g >> 24 != 255) ++transparent;
        if (s.lossy && nearEdge(x, y)) continue;
        if (Difference(g & 0xFFFFFFu, expected(x, y)) > 2 + s.tolerance && wrong++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) %06X for %06X", x, y, g & 0xFFFFFFu, expected(x, y));
          first = text;
        }
      }
    EXPECT_EQ(transparent, 0) << "pixels saved with an alpha below 255";
    EXPECT_EQ(wrong, 0) << "first at " << first;
    if (i == 0) *png = got;
  }

  // On the devices (the software renderer makes no graph with alpha that can
  // be a draw target).
  if (b == kSoftware) return;
  const int kGraph = 32;
  const int graph = CreateRenderTargetGraph(kGraph, kGraph, 1);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(FillGraphColor(graph, 200, 100, 50, 96), 0);
  ASSERT_EQ(SelectRenderTarget(graph), 0);
  const std::string file = folder + "/" + NameOf(b) + "-graph.png";
  const int saved = SaveScreenImageAsPng(0, 0, kGraph, kGraph, file.c_str(), -1);
  SelectRenderTarget(KV_TARGET_BACK_SCREEN);
  DeleteGraphHandle(graph);
  ASSERT_EQ(saved, 0);
  const std::vector<uint32_t> got = read(file, kGraph, kGraph);
  ASSERT_EQ(got.size(), static_cast<size_t>(kGraph * kGraph)) << "ImageMagick reads the graph's file";
  int wrong = 0;
  for (uint32_t g : got)
    if (Difference(g, 0xC86432u) > 1 || std::abs(static_cast<int>(g >> 24) - 96) > 1) ++wrong;
  EXPECT_EQ(wrong, 0) << "pixels of the graph's file other than (200, 100, 50) at alpha 96, the first " << std::hex
                      << got[0];
}

// After its scenes each back end saves a screen in every format
// (ExpectSavedScreens); the saved PNGs of every pair agree too.
TEST_F(BackEndAgreement, EveryPairOfBackEndsDrawsEveryScene) {
  ASSERT_TRUE(MakePngs());
  const std::vector<Scene>& scenes = Scenes();
  // shots[back end][scene]
  std::map<unsigned, std::vector<std::vector<uint32_t>>> shots;
  // saved[back end]: its saved PNG's pixels
  std::map<unsigned, std::vector<uint32_t>> saved;
  // The devices first: the software renderer started after them must draw as
  // in a fresh process (a shut-down forgets the device).
  for (unsigned b : {kDirect3D11, kDirect3D9, kSoftware}) {
    SCOPED_TRACE(NameOf(b));
    Start(b);
    if (HasFatalFailure()) return;
    const Graphs graphs = Load();
    for (const Scene& s : scenes) {
      shots[b].emplace_back();
      if ((s.backEnds & b) == 0) continue;
      Reset();
      SetClearColor(0x20, 0x30, 0x40, 0);
      ASSERT_EQ(ClearScreen(), 0);
      s.draw(graphs);
      Reset();
      shots[b].back() = ReadBack();
      ASSERT_EQ(shots[b].back().size(), static_cast<size_t>(kWidth * kHeight)) << s.name;
      if (s.expect) s.expect(b, shots[b].back());
    }
    ExpectSavedScreens(b, temp_->Path(), &saved[b]);
    if (HasFatalFailure()) return;
    ASSERT_EQ(LibraryShutdown(), 0);
  }
  const unsigned pairsOfBackEnds[][2] = {{kDirect3D11, kDirect3D9}, {kDirect3D11, kSoftware}, {kDirect3D9, kSoftware}};
  for (const auto& p : pairsOfBackEnds) {
    const std::vector<uint32_t>& one = saved[p[0]];
    const std::vector<uint32_t>& other = saved[p[1]];
    ASSERT_EQ(one.size(), other.size());
    int over = 0;
    for (size_t k = 0; k < one.size(); ++k)
      if (one[k] >> 24 != other[k] >> 24 || Difference(one[k], other[k]) > 2) ++over;
    EXPECT_EQ(over, 0) << NameOf(p[0]) << " against " << NameOf(p[1]) << ": pixels of the saved PNGs apart";
  }
  int pairs = 0;
  for (size_t i = 0; i < scenes.size(); ++i) {
    const Scene& s = scenes[i];
    for (unsigned a : {kDirect3D11, kDirect3D9, kSoftware})
      for (unsigned b : {kDirect3D11, kDirect3D9, kSoftware}) {
        if (a >= b || (s.backEnds & a) == 0 || (s.backEnds & b) == 0) continue;
        ++pairs;
        const std::vector<uint32_t>& p = shots[a][i];
        const std::vector<uint32_t>& q = shots[b][i];
        const Allowance* allowed = nullptr;
        for (const Allowance& w : s.allowances)
          if ((w.pair & (a | b)) == (a | b)) allowed = &w;
        // Pixels beyond 2 per channel, inside and outside the pixels the
        // allowance names (all of them when it names none).
        int drawn = 0, over = 0, overElsewhere = 0, worst = 0;
        std::string first, firstElsewhere;
        for (size_t k = 0; k < p.size(); ++k) {
          if (p[k] != 0x203040u || q[k] != 0x203040u) ++drawn;
          const int d = Difference(p[k], q[k]);
          if (d <= 2) continue;
          const int x = static_cast<int>(k % kWidth), y = static_cast<int>(k / kWidth);
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) %06X against %06X", x, y, p[k], q[k]);
          if (allowed != nullptr && allowed->where && !allowed->where(x, y)) {
            if (overElsewhere++ == 0) firstElsewhere = text;
            continue;
          }
          worst = std::max(worst, d);
          if (over++ == 0) first = text;
        }
        const std::string what = std::string(s.name) + ": " + NameOf(a) + " against " + NameOf(b);
        EXPECT_GT(drawn, 0) << what << ": the scene draws something";
        if (allowed == nullptr) {
          EXPECT_EQ(over, 0) << what << ": " << over << " pixels differ by more than 2 (worst " << worst
                             << "), first at " << first;
        } else {
          EXPECT_EQ(overElsewhere, 0) << what << ": " << overElsewhere << " pixels differ outside those its rule ("
                                      << allowed->rule << ") lets differ, first at " << firstElsewhere;
          EXPECT_LE(over, static_cast<int>(allowed->share * std::max(drawn, 1)))
              << what << " (allowed: " << allowed->rule << "), worst " << worst << ", first at " << first;
          EXPECT_LE(worst, allowed->limit) << what;
        }
      }
  }
  EXPECT_GE(pairs, 3 * 15 + 4) << "every pair of every scene compared";
}

// Filled shapes whose edges run exactly through pixel centres: horizontal
// and vertical edges, and diagonals through pixel centres. Which pixels of
// such an edge are lit is each renderer's tie rule:
// - the two devices, Direct3D's top-left rule: a pixel is lit when its
//   centre lies inside the triangle, or on a top edge (horizontal, the
//   triangle below it) or a left edge (the triangle to its right); pixel
//   (x, y)'s centre is (x + 0.5, y + 0.5) on Direct3D 11 and (x, y) on
//   Direct3D 9;
// - the software renderer walks each triangle from its top vertex's row down
//   to the row above its bottom vertex's, every span from its left edge to
//   its right edge with both ends lit, pixel centres on the corners' integers
//   (exact for these edges, whose steps are whole pixels per row); it fills a
//   rectangle as the half-open [x1, x2) x [y1, y2), draws a four-cornered
//   shape as the triangles (1, 2, 4) and (3, 4, 2), lighting their shared
//   diagonal twice, and no screen-space vertices.
// Every shape is added to the background once per triangle that lights a
// pixel, so a pixel lit twice (or missing) shows.
struct Corner {
  double x, y;
};

// Twice the signed area: positive when a, b, c run clockwise on the screen.
double Cross(Corner a, Corner b, Corner c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool TopLeftCovers(Corner a, Corner b, Corner c, double px, double py) {
  if (Cross(a, b, c) == 0) return false;
  if (Cross(a, b, c) < 0) std::swap(b, c);
  const Corner p{px, py};
  const Corner edges[3][2] = {{a, b}, {b, c}, {c, a}};
  for (const auto& e : edges) {
    const double side = Cross(e[0], e[1], p);  // > 0 inside
    if (side > 0) continue;
    if (side < 0) return false;
    // On the edge: its inward normal is (-(dy), dx).
    const double nx = -(e[1].y - e[0].y), ny = e[1].x - e[0].x;
    const bool left = nx > 0, top = nx == 0 && ny > 0;
    if (!left && !top) return false;
  }
  return true;
}

bool SoftwareCovers(Corner a, Corner b, Corner c, int px, int py) {
  if (Cross(a, b, c) == 0) return false;
  if (Cross(a, b, c) < 0) std::swap(b, c);
  if (py >= std::max({a.y, b.y, c.y})) return false;
  const Corner p{static_cast<double>(px), static_cast<double>(py)};
  return Cross(a, b, p) >= 0 && Cross(b, c, p) >= 0 && Cross(c, a, p) >= 0;
}

TEST_F(BackEndAgreement, FilledShapesOnPixelCentresLightThePixelsOfTheFillRule) {
  const int add = 60;
  const uint32_t colour = Colour(add, add, add);
  // Corners as integers: pixel corners on Direct3D 11 (only the diagonals
  // pass through centres), pixel centres on Direct3D 9 and the software
  // renderer.
  const int triangles[][6] = {{4, 4, 24, 4, 4, 24},      // top, left and a right diagonal
                              {50, 4, 50, 24, 30, 24},   // right, bottom and a left diagonal
                              {56, 24, 76, 4, 76, 24}};  // a top vertex on the right
  const int diamond[8] = {96, 4, 110, 18, 96, 32, 82, 18};
  const int rectangle[4] = {116, 4, 132, 20};
  // Screen-space triangles on the devices, their corners named as pixel
  // centres and moved to the device's centres: a rectangle of two triangles
  // sharing a diagonal, two triangles sharing a horizontal and a vertical
  // edge, and slopes of 1/3 through centres.
  const double named[][6] = {{4, 50, 24, 50, 4, 66},    {24, 50, 24, 66, 4, 66},  {30, 60, 50, 60, 40, 50},
                             {30, 60, 50, 60, 40, 70},  {60, 60, 70, 50, 70, 70}, {70, 50, 80, 60, 70, 70},
                             {86, 50, 93, 71, 100, 50}, {110, 80, 120, 50, 130, 80}};
  for (unsigned b : {kDirect3D11, kDirect3D9, kSoftware}) {
    SCOPED_TRACE(NameOf(b));
    Start(b);
    if (HasFatalFailure()) return;
    Reset();
    SetClearColor(0x20, 0x30, 0x40, 0);
    ASSERT_EQ(ClearScreen(), 0);
    SetBlending(KV_BLEND_ADD, 255);
    const double c = GraphicsSystem.halfPixelCentres != 0 ? 0.5 : 0.0;  // the device's pixel centre
    for (const auto& t : triangles) DrawTriangleShape(t[0], t[1], t[2], t[3], t[4], t[5], colour, 1);
    const int* q = diamond;
    DrawQuadShape(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], colour, 1);
    DrawFilledRectangle(rectangle[0], rectangle[1], rectangle[2], rectangle[3], colour);
    std::vector<ScreenVertex> vertices;
    for (const auto& t : named)
      for (int k = 0; k < 3; ++k)
        vertices.push_back(ScreenVertex{static_cast<float>(t[2 * k] + c), static_cast<float>(t[2 * k + 1] + c), 0.0f,
                                        1.0f, 0xFF000000u | colour, 0.0f, 0.0f});
    DrawScreenVertices(vertices.data(), static_cast<int>(vertices.size()), KV_PRIMITIVE_TRIANGLE_LIST,
                       KV_PRIMITIVE_NO_GRAPH, 0);
    Reset();
    const std::vector<uint32_t> shot = ReadBack();
    ASSERT_EQ(shot.size(), static_cast<size_t>(kWidth * kHeight));
    ASSERT_EQ(LibraryShutdown(), 0);

    // How many triangles light each pixel, by the renderer's rule.
    std::vector<int> hits(kWidth * kHeight, 0);
    auto light = [&](Corner p1, Corner p2, Corner p3, double centre) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          if (b == kSoftware ? SoftwareCovers(p1, p2, p3, x, y) : TopLeftCovers(p1, p2, p3, x + centre, y + centre))
            ++hits[y * kWidth + x];
    };
    for (const auto& t : triangles)
      light({1.0 * t[0], 1.0 * t[1]}, {1.0 * t[2], 1.0 * t[3]}, {1.0 * t[4], 1.0 * t[5]}, c);
    const Corner d[4] = {
        {1.0 * q[0], 1.0 * q[1]}, {1.0 * q[2], 1.0 * q[3]}, {1.0 * q[4], 1.0 * q[5]}, {1.0 * q[6], 1.0 * q[7]}};
    light(d[0], d[1], d[3], c);
    light(d[2], d[3], d[1], c);
    const int* r = rectangle;
    if (b == kSoftware) {
      for (int y = r[1]; y < r[3]; ++y)
        for (int x = r[0]; x < r[2]; ++x) ++hits[y * kWidth + x];
    } else {
      light({1.0 * r[0], 1.0 * r[1]}, {1.0 * r[2], 1.0 * r[1]}, {1.0 * r[0], 1.0 * r[3]}, c);
      light({1.0 * r[2], 1.0 * r[3]}, {1.0 * r[0], 1.0 * r[3]}, {1.0 * r[2], 1.0 * r[1]}, c);
      for (const auto& t : named) light({t[0], t[1]}, {t[2], t[3]}, {t[4], t[5]}, 0.0);
    }

    int wrong = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int n = hits[y * kWidth + x];
        const uint32_t want = static_cast<uint32_t>(std::min(0x20 + n * add, 255) << 16 |
                                                    std::min(0x30 + n * add, 255) << 8 | std::min(0x40 + n * add, 255));
        const uint32_t got = shot[y * kWidth + x];
        if (Difference(got, want) > 2 && wrong++ < 8) {
          char text[96];
          std::snprintf(text, sizeof text, " (%d, %d) %06X, lit %d times by the rule", x, y, got, n);
          first += text;
        }
      }
    EXPECT_EQ(wrong, 0) << wrong << " pixels differ from the fill rule:" << first;
  }
}

// A start-up on the software renderer after a run on a device, in one
// process: the software renderer draws into its own screen (a rectangle
// where the rule puts it) and filters on its own (the inverted checker).
TEST_F(BackEndAgreement, SoftwareStartsAfterADeviceAsInAFreshProcess) {
  ASSERT_TRUE(MakePngs());
  for (unsigned device : {kDirect3D11, kDirect3D9}) {
    SCOPED_TRACE(NameOf(device));
    Start(device);
    if (HasFatalFailure()) return;
    DrawFilledRectangle(0, 0, 20, 20, Colour(255, 255, 255));
    ASSERT_EQ(LibraryShutdown(), 0);

    Start(kSoftware);
    if (HasFatalFailure()) return;
    Reset();
    SetClearColor(0x20, 0x30, 0x40, 0);
    ASSERT_EQ(ClearScreen(), 0);
    const Graphs g = Load();
    EXPECT_EQ(FilterGraph(g.checker, KV_FILTER_INVERT), 0);
    DrawGraphAt(100, 50, g.checker, 0);
    DrawFilledRectangle(10, 20, 50, 40, Colour(250, 200, 10));
    const std::vector<uint32_t> shot = ReadBack();
    ASSERT_EQ(LibraryShutdown(), 0);
    ASSERT_EQ(shot.size(), static_cast<size_t>(kWidth * kHeight));
    // The checker's quarters (8 x 8) of the colours the PNG was made with,
    // inverted.
    const uint32_t quarters[2][2] = {{0x0FD7D7u, 0xD70FD7u}, {0xD7D70Fu, 0x0F0FD7u}};
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint32_t want = 0x203040u;
        if (x >= 10 && x < 50 && y >= 20 && y < 40) want = 0xFAC80Au;
        if (x >= 100 && x < 116 && y >= 50 && y < 66) want = quarters[(y - 50) / 8][(x - 100) / 8];
        if (Difference(shot[y * kWidth + x], want) > 2 && wrong++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d) %06X against %06X", x, y, shot[y * kWidth + x], want);
          first = text;
        }
      }
    EXPECT_EQ(wrong, 0) << "first at " << first;
  }
}

}  // namespace backendagreement
