// One table of scenes drawn by the whole library on each of its three back
// ends (Direct3D 11 and Direct3D 9 on the GL stand-ins, the software
// renderer), each chosen before start-up in a real window (Xvfb in
// scripts/test), the back screen read back after each scene; every pair of
// back ends that draws a scene must agree within 2 per channel. Where the
// library's rules let the back ends draw a scene differently the scene names
// that rule and how far it lets them differ. A scene is a row of the table:
// a name, the back ends that draw it, the draw calls, and its allowances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "D3D11LibraryFixture.h"
#include "KvBaseImage.h"
#include "KvDraw3D.h"
#include "KvDrawImage.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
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
};

// What a pair of back ends may differ by in one scene: at most `share` of
// the drawn pixels beyond 2 per channel, and none beyond `limit` (a limit
// above 255 bounds nothing). `rule` quotes the rule that allows it.
struct Allowance {
  unsigned pair;  // the two back ends it covers (a mask of two)
  double share;
  int limit;
  const char* rule;
};

struct Scene {
  const char* name;
  unsigned backEnds;
  std::function<void(const Graphs&)> draw;
  std::vector<Allowance> allowances;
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
      // The software renderer draws an outline from its first corner as given
      // (its frame of reversed corners lies one pixel further out): the two
      // devices put each axis in order.
      {"outlines with corners in every order", kDirect3D,
       [](const Graphs&) {
         const int c[4][4] = {{8, 8, 48, 38}, {108, 8, 68, 38}, {8, 88, 48, 58}, {108, 88, 68, 58}};
         for (const auto& r : c) DrawRectangleOutline(r[0], r[1], r[2], r[3], Colour(255, 255, 255), 1);
         DrawRectangleOutline(150, 70, 120, 110, Colour(255, 200, 0), 3);
       },
       {}},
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
         SetClipRect(20, 15, 130, 95);
         DrawFilledRectangle(0, 0, kWidth, kHeight, Colour(40, 60, 80));
         DrawGraphStretched(0, 0, 64, 48, g.checker, 0);
         DrawGraphAt(110, 80, g.gradient, 0);
         DrawRectangleOutline(10, 5, 140, 110, Colour(255, 255, 255), 1);
         DrawTriangleShape(0, 100, 150, 90, 60, 119, Colour(200, 40, 160), 1);
       },
       {{kAllThree, 0.05, 256, kTriangleRule}}},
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
      {"3D shapes", kDirect3D,
       [](const Graphs&) {
         SetCameraLookAtD({0, 60, -200}, {0, 0, 0}, {0, 1, 0});
         SetCameraClipRangeD(1, 1000);
         DrawBoxShape3D({-60, -20, -20}, {-20, 20, 20}, Colour(200, 80, 40), 0, 1);
         DrawTriangleShape3D({10, -30, 0}, {70, -30, 0}, {40, 30, 0}, Colour(40, 200, 120), 1);
         DrawSegment3D({-80, -40, 0}, {80, -40, 0}, Colour(255, 255, 255));
       },
       // Direct3D 9 puts the pixel centres of its viewport on integers,
       // Direct3D 11 half a pixel further: the same projection's edges lie
       // half a pixel apart.
       {{kDirect3D, 0.15, 256, "3D: pixel centres on the viewport's integers (Direct3D 9) or half-integers (Direct3D 11)"}}},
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
    EXPECT_GE(g.gradient, 0);
    EXPECT_GE(g.checker, 0);
    EXPECT_GE(g.bordered, 0);
    EXPECT_GE(g.alpha, 0);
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

TEST_F(BackEndAgreement, EveryPairOfBackEndsDrawsEveryScene) {
  ASSERT_TRUE(MakePngs());
  const std::vector<Scene>& scenes = Scenes();
  // shots[back end][scene]
  std::map<unsigned, std::vector<std::vector<uint32_t>>> shots;
  // The software renderer first: it starts from the state a fresh process has.
  for (unsigned b : {kSoftware, kDirect3D9, kDirect3D11}) {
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
    }
    ASSERT_EQ(LibraryShutdown(), 0);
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
        int drawn = 0, over = 0, worst = 0;
        std::string first;
        for (size_t k = 0; k < p.size(); ++k) {
          if (p[k] != 0x203040u || q[k] != 0x203040u) ++drawn;
          const int d = Difference(p[k], q[k]);
          worst = std::max(worst, d);
          if (d > 2 && over++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "(%d, %d) %06X against %06X", static_cast<int>(k % kWidth),
                          static_cast<int>(k / kWidth), p[k], q[k]);
            first = text;
          }
        }
        const Allowance* allowed = nullptr;
        for (const Allowance& w : s.allowances)
          if ((w.pair & (a | b)) == (a | b)) allowed = &w;
        const std::string what = std::string(s.name) + ": " + NameOf(a) + " against " + NameOf(b);
        EXPECT_GT(drawn, 0) << what << ": the scene draws something";
        if (allowed == nullptr) {
          EXPECT_EQ(over, 0) << what << ": " << over << " pixels differ by more than 2 (worst " << worst
                             << "), first at " << first;
        } else {
          EXPECT_LE(over, static_cast<int>(allowed->share * std::max(drawn, 1)))
              << what << " (allowed: " << allowed->rule << "), worst " << worst << ", first at " << first;
          EXPECT_LE(worst, allowed->limit) << what;
        }
      }
  }
  EXPECT_GE(pairs, 3 * 13 + 3) << "every pair of every scene compared";
}

}  // namespace backendagreement
