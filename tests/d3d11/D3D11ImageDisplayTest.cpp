// Images through the Direct3D 11 back end started by the library on the GL
// stand-in in a real window (Xvfb in scripts/test): a PNG made by
// ImageMagick loaded into a graph texture, drawn, read back through a lock
// of the draw target and through xwd (an independent X client), against
// ImageMagick's own decode blended by the alpha formula; and the vertices
// the image drawers leave in the batch, against the placements worked out
// here from the graph's pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(KV_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvCommandOutput.h"
#include "KvDrawImage.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvScreenDump.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "D3D11LibraryFixture.h"
#include "d3d11/D3D11TestHooks.h"

namespace {

// Channels are ints in 0 to 255, so differences can go negative before std::abs, and an alpha of
// -1 can mark a value no check looks at.
struct Rgba {
  int r, g, b, a;
};

// The tests below share one order: write the PNGs, call Start, load the graphs, draw, then either
// read the draw target back or look at the vertices in the batch.
class D3D11ImageDisplay : public kvtest::D3D11LibraryTest {
 protected:
  D3D11ImageDisplay() : D3D11LibraryTest("kvd3d11image") {}
  // Has to run before any graph is loaded or drawn, as it starts the library and its back end. It
  // returns void because gtest's fatal assertions leave the function with a plain return.
  void Start(int width, int height) {
    SetScreenMode(width, height, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
    // The waiting window messages are handled before the client origin is read, because that
    // position is kept for the rest of the test.
    for (int i = 0; i < 10; ++i) PumpMessages();
    POINT origin{0, 0};
    ASSERT_TRUE(WinApi.ClientToScreen(GetAppWindow(), &origin));
    origin_ = origin;
  }
  // A PNG made by ImageMagick and its own RGBA decode.
  bool MakePng(const std::string& command, const std::string& name, int width, int height, std::vector<Rgba>* out) {
    // Each call overwrites path_, so it names only the newest file. Tests with several images
    // build their paths from the temporary directory instead.
    path_ = temp_->Path() + "/" + name;
    // The command goes through the shell, which is why the callers escape or quote parentheses and
    // colours. The PNG32 prefix makes ImageMagick write 8-bit RGBA even where the image is opaque
    // or grey.
    if (std::system((command + " PNG32:" + path_).c_str()) != 0) return false;
    std::string raw = kvtest::CommandOutput("convert " + path_ + " -depth 8 rgba:-");
    // The decode must hold exactly four bytes per pixel, 12,288 for 64 x 48. This also catches a
    // convert that failed and printed nothing, before the loop below indexes into the data.
    if (raw.size() != static_cast<size_t>(width) * height * 4) return false;
    out->resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < out->size(); ++i) {
      // The bytes are read as unsigned. Through a plain char that is signed, a channel above 127
      // would come out negative.
      const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i * 4;
      (*out)[i] = Rgba{p[0], p[1], p[2], p[3]};
    }
    return true;
  }
  // The vertices appended to the batch since it was last submitted.
  static std::vector<D3D11Vertex2DTex> BatchVertices() {
    // Copies the mapped vertices out, so the result stays usable after the batch is flushed and
    // filled again.
    std::vector<D3D11Vertex2DTex> out(static_cast<size_t>(D3D11Batch.vertexCount));
    // An empty vector may have a null data pointer, and memcpy must not be given one even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), D3D11Batch.mappedData, out.size() * sizeof out[0]);
    return out;
  }

  // The PNG written by the latest MakePng call.
  std::string path_;
  // Screen position of the client area's top left pixel. It is added to window coordinates when
  // the X server's picture is read.
  POINT origin_{};
};

// Alpha blended over the background: the value a float blend stores in 8 bits.
int Blend(int source, int alpha, int background) {
  // Source 255 at alpha 128 over 48 gives (32640 + 6096) / 255 = 151.9, stored as 152. Alpha 255
  // returns the source and alpha 0 the background, both without rounding.
  return static_cast<int>(std::lround((source * alpha + background * (255 - alpha)) / 255.0));
}

TEST_F(D3D11ImageDisplay, AlphaGradientPngDrawnAtAPositionMatchesImageMagicksBlend) {
  std::vector<Rgba> image;
  // The colour gradient runs down the image. The grey one is made 48 x 64 and turned to 64 x 48,
  // so that its brightness, copied into the alpha, runs across. Rows and columns therefore vary
  // independently, and a swap or flip of the axes would show.
  ASSERT_TRUE(MakePng("convert -size 64x48 gradient:#FF8000-#2040FF \\( -size 48x64 gradient:white-black -rotate -90 \\) "
                      "-compose CopyOpacity -composite",
                      "sprite.png", 64, 48, &image));
  Start(160, 120);
  if (D3D11Shaders.textured[0] == nullptr) GTEST_SKIP() << "the library shader set is not made at start-up yet";
  SetClearColor(0x30, 0x50, 0x70, 0);
  ASSERT_EQ(ClearScreen(), 0);
  const int graph = LoadGraphFile(path_.c_str(), 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(DrawGraphAt(10, 20, graph, 1), 0);

  const Rgba background{0x30, 0x50, 0x70, 255};
  // Works out the colour a window pixel should have and returns whether it must match exactly. The
  // image covers x 10 to 73 and y 20 to 67; outside that the clear colour is expected.
  auto expected = [&](int x, int y, Rgba* out) {
    if (x < 10 || x >= 74 || y < 20 || y >= 68) {
      *out = background;
      return true;
    }
    // Window coordinates are moved back by the draw position: pixel (12, 25) reads image entry 5 x
    // 64 + 2 = 322. Partly transparent pixels get -1 as alpha, since only the three colours are
    // compared.
    const Rgba& s = image[static_cast<size_t>(y - 20) * 64 + (x - 10)];
    *out = Rgba{Blend(s.r, s.a, background.r), Blend(s.g, s.a, background.g), Blend(s.b, s.a, background.b),
                s.a == 255 ? 255 : -1};
    // At both ends of the alpha range the blend does no rounding. In between, the GPU's float
    // result and the formula may round to neighbouring values, which the callers allow for with a
    // tolerance of 1.
    return s.a == 255 || s.a == 0;  // exact
  };

  // Through a lock of the draw target.
  RECT rect{0, 0, 100, 80};
  BASEIMAGE locked;
  // The locked 100 x 80 area reaches past the image on all four sides, so the comparison also
  // proves that nothing was drawn outside it.
  ASSERT_EQ(Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0), 0);
  int checked = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      int r, g, b, a;
      ReadBaseImagePixel(&locked, x, y, &r, &g, &b, &a);
      Rgba want;
      const bool exact = expected(x, y, &want);
      const int tolerance = exact ? 0 : 1;
      ASSERT_LE(std::abs(r - want.r), tolerance) << x << "," << y;
      ASSERT_LE(std::abs(g - want.g), tolerance) << x << "," << y;
      ASSERT_LE(std::abs(b - want.b), tolerance) << x << "," << y;
      ++checked;
    }
  }
  // The lock of the draw target is given back before the screen is presented below.
  Graphics_UnlockRenderTarget();
  // 100 x 80 pixels: the count shows that the loops really went over the whole area.
  EXPECT_EQ(checked, 8000);

  // And on the X server after presenting.
  ASSERT_EQ(PresentScreen(), 0);
  kvtest::ScreenDump screen;
  ASSERT_TRUE(screen.Take());
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      Rgba want;
      const bool exact = expected(x, y, &want);
      const int tolerance = exact ? 0 : 1;
      // The dump is a picture of the whole screen, hence the window origin. A pixel is packed as
      // 0xRRGGBB; red is taken by the shift alone, so the top byte has to be zero.
      const uint32_t got = screen.Rgb(origin_.x + x, origin_.y + y);
      ASSERT_LE(std::abs(static_cast<int>(got >> 16) - want.r), tolerance) << x << "," << y;
      ASSERT_LE(std::abs(static_cast<int>((got >> 8) & 0xFF) - want.g), tolerance) << x << "," << y;
      ASSERT_LE(std::abs(static_cast<int>(got & 0xFF) - want.b), tolerance) << x << "," << y;
    }
  }
}

// A blend image over a drawn image: the cross-fade mixes the two by its ratio
// (the blend image's share is ratio / 255); the alpha mask multiplies the
// image's alpha by the blend image's, and the result is alpha blended; a
// wipe without a border band draws the image, unblended, where the blend
// image's alpha reaches the border value and nothing elsewhere.
TEST_F(D3D11ImageDisplay, CrossFadeWipeAndMaskBlendImagesMixAsTheirEquationsSay) {
  std::vector<Rgba> main, fade, mask;
  // One flat opaque colour, so that differences between pixels of the results come from the blend
  // images alone.
  ASSERT_TRUE(MakePng("convert -size 32x32 xc:'rgb(200,40,60)'", "main.png", 32, 32, &main));
  ASSERT_TRUE(MakePng("convert -size 32x32 gradient:'rgb(0,250,20)'-'rgb(240,10,180)'", "fade.png", 32, 32, &fade));
  // The colour stays white and only the alpha falls off; the turn by 90 degrees makes it change
  // along x. Each row thus holds the full range from opaque to transparent.
  ASSERT_TRUE(MakePng("convert -size 32x32 gradient:'rgb(255,255,255)'-'rgba(255,255,255,0)' -rotate 90", "mask.png",
                      32, 32, &mask));
  Start(160, 120);
  if (D3D11Shaders.textured[0] == nullptr) GTEST_SKIP() << "the library shader set is not made at start-up yet";
  std::string dir = temp_->Path() + "/";
  const int image = LoadGraphFile((dir + "main.png").c_str(), 0);
  const int fadeGraph = LoadGraphFile((dir + "fade.png").c_str(), 0);
  const int maskGraph = LoadGraphFile((dir + "mask.png").c_str(), 0);
  ASSERT_GE(image, 0);
  ASSERT_GE(fadeGraph, 0);
  ASSERT_GE(maskGraph, 0);
  const Rgba background{0x30, 0x50, 0x70, 255};
  SetClearColor(background.r, background.g, background.b, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // Both ends and a middle value: 0 must leave the image as it is, 255 must show only the blend
  // image, and 100 gives it a share of 100 / 255 = 0.392.
  const int ratios[] = {0, 100, 255};
  for (int i = 0; i < 3; ++i) {
    // The setting applies to the draws that follow it, so it is made anew before each copy. The
    // copies stand at x 4, 44 and 84, with 8 pixels of background between them.
    ASSERT_EQ(SetBlendImageParam(fadeGraph, 0, ratios[i], 0), 0);
    ASSERT_EQ(DrawGraphAt(4 + 40 * i, 4, image, 0), 0);
  }
  // The second argument picks the equation: 0 was the cross-fade above, 2 is the alpha mask. The
  // draw that follows passes 1 as its last argument, since the masked alpha is to be blended with
  // the background.
  ASSERT_EQ(SetBlendImageParam(maskGraph, 2, 0, 0), 0);
  ASSERT_EQ(DrawGraphAt(4, 44, image, 1), 0);
  // Border value 128 with a band of 0, the hard-edged wipe: pixels are either drawn whole or left
  // out.
  ASSERT_EQ(SetBlendImage(maskGraph, 128, 0), 0);
  ASSERT_EQ(DrawGraphAt(4, 84, image, 0), 0);
  ASSERT_EQ(SetBlendImageParam(-1, 0, 0, 0), 0);

  RECT rect{0, 0, 160, 120};
  BASEIMAGE locked;
  ASSERT_EQ(Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0), 0);
  // Uses EXPECT and not ASSERT, so one wrong pixel does not hide the others and the code goes on
  // to the unlock. One step of difference per channel is allowed for rounding; alpha is read but
  // not compared.
  auto expect = [&](const char* what, int x, int y, const Rgba& want) {
    int r, g, b, a;
    ReadBaseImagePixel(&locked, x, y, &r, &g, &b, &a);
    EXPECT_LE(std::abs(r - want.r), 1) << what << " at " << x << "," << y << " red";
    EXPECT_LE(std::abs(g - want.g), 1) << what << " at " << x << "," << y << " green";
    EXPECT_LE(std::abs(b - want.b), 1) << what << " at " << x << "," << y << " blue";
  };
  for (int i = 0; i < 3; ++i) {
    const double share = ratios[i] / 255.0;
    // Every third pixel is enough for smooth gradients: 11 x 11 samples in each copy.
    for (int y = 0; y < 32; y += 3) {
      for (int x = 0; x < 32; x += 3) {
        const Rgba& m = main[static_cast<size_t>(y) * 32 + x];
        const Rgba& f = fade[static_cast<size_t>(y) * 32 + x];
        auto mix = [share](int over, int under) {
          // With ratio 100, a red of 0 in the fade image over the image's 200 gives 0 x 0.392 +
          // 200 x 0.608 = 121.6, so 122.
          return static_cast<int>(std::lround(over * share + under * (1.0 - share)));
        };
        expect("cross-fade", 4 + 40 * i + x, 4 + y, Rgba{mix(f.r, m.r), mix(f.g, m.g), mix(f.b, m.b), 255});
      }
    }
  }
  for (int y = 0; y < 32; y += 3) {
    for (int x = 0; x < 32; x += 3) {
      const Rgba& m = main[static_cast<size_t>(y) * 32 + x];
      // The image is opaque, so the product is the mask's own alpha. At a mask alpha of 128, red
      // becomes (200 x 128 + 48 x 127) / 255 = 124.
      const int alpha = static_cast<int>(std::lround(m.a * mask[static_cast<size_t>(y) * 32 + x].a / 255.0));
      expect("mask", 4 + x, 44 + y,
             Rgba{Blend(m.r, alpha, background.r), Blend(m.g, alpha, background.g), Blend(m.b, alpha, background.b), 255});
    }
  }
  int drawn = 0, left = 0;
  for (int y = 0; y < 32; y += 3) {
    // Here x goes in single steps, because the border is crossed along x and the alpha changes by
    // about 8 from one column to the next.
    for (int x = 0; x < 32; ++x) {
      const int a = mask[static_cast<size_t>(y) * 32 + x].a;
      if (std::abs(a - 128) <= 2) continue;  // the border itself: left to the rounding of the comparison
      const bool shows = a >= 128;
      (shows ? drawn : left) += 1;
      // A pixel that shows is expected in the image's full colour, although the blend image's
      // alpha there may be little over 128: the alpha decides whether to draw and is not mixed in.
      expect("wipe", 4 + x, 84 + y, shows ? main[static_cast<size_t>(y) * 32 + x] : background);
    }
  }
  // Without pixels on both sides of the border, the loop above would pass while proving only half
  // of the rule.
  EXPECT_GT(drawn, 0);
  EXPECT_GT(left, 0);
  Graphics_UnlockRenderTarget();
}

// A wipe with a border band: where the blend image's alpha nears the border
// value the image fades in over a band whose width the border size sets
// (narrowest up to 64, then up to 128, widest above). The expected alpha
// follows the fixed-function description of the wipe: the blend image's
// alpha plus or minus the texture factor's alpha (saturated), multiplied by
// 4, 2 or 1 and by the image's alpha (saturated), then blended. A border of
// 255 draws nothing.
TEST_F(D3D11ImageDisplay, AWipeWithABorderBandFadesTheImageInAcrossTheBand) {
  std::vector<Rgba> main, mask;
  ASSERT_TRUE(MakePng("convert -size 32x32 xc:'rgb(200,40,60)'", "main.png", 32, 32, &main));
  ASSERT_TRUE(MakePng("convert -size 32x32 gradient:'rgb(255,255,255)'-'rgba(255,255,255,0)' -rotate 90", "mask.png",
                      32, 32, &mask));
  Start(160, 120);
  if (D3D11Shaders.textured[0] == nullptr) GTEST_SKIP() << "the library shader set is not made at start-up yet";
  std::string dir = temp_->Path() + "/";
  const int image = LoadGraphFile((dir + "main.png").c_str(), 0);
  const int maskGraph = LoadGraphFile((dir + "mask.png").c_str(), 0);
  ASSERT_GE(image, 0);
  ASSERT_GE(maskGraph, 0);
  const Rgba background{0x30, 0x50, 0x70, 255};
  SetClearColor(background.r, background.g, background.b, 0);
  ASSERT_EQ(ClearScreen(), 0);
  // One wipe to draw and check: the border value, the border size, and the place of the copy in
  // the window.
  struct Band {
    int border, size, x, y;
  };
  // The sizes cover the three ranges and touch their limits: 32 and 64 are narrow, 100 is the
  // middle range, and 129 and 200 are wide. The positions keep clear of each other and of (44, 4),
  // which the border of 255 uses.
  const Band bands[] = {{100, 32, 4, 4}, {128, 100, 4, 44}, {160, 200, 4, 84}, {60, 64, 44, 44}, {200, 129, 44, 84}};
  for (const Band& b : bands) {
    ASSERT_EQ(SetBlendImage(maskGraph, b.border, b.size), 0);
    ASSERT_EQ(DrawGraphAt(b.x, b.y, image, 0), 0);
  }
  // The mask has pixels of alpha 255 too, so a plain test of alpha against the border would still
  // draw some. The check at the end expects none at all.
  ASSERT_EQ(SetBlendImage(maskGraph, 255, 32), 0);
  ASSERT_EQ(DrawGraphAt(44, 4, image, 0), 0);
  ASSERT_EQ(SetBlendImageParam(-1, 0, 0, 0), 0);

  RECT rect{0, 0, 160, 120};
  BASEIMAGE locked;
  ASSERT_EQ(Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0), 0);
  auto expect = [&](const char* what, int x, int y, const Rgba& want) {
    int r, g, b, a;
    ReadBaseImagePixel(&locked, x, y, &r, &g, &b, &a);
    EXPECT_LE(std::abs(r - want.r), 1) << what << " at " << x << "," << y << " red";
    EXPECT_LE(std::abs(g - want.g), 1) << what << " at " << x << "," << y << " green";
    EXPECT_LE(std::abs(b - want.b), 1) << what << " at " << x << "," << y << " blue";
  };
  for (const Band& b : bands) {
    // The fixed-function stage values of the border size's range.
    const int scale = b.size <= 64 ? 1280 : b.size <= 128 ? 768 : 512;
    const int threshold = b.size <= 64 ? 1024 : b.size <= 128 ? 512 : 256;
    const int gain = b.size <= 64 ? 64 : b.size <= 128 ? 128 : 255;
    const double multiply = b.size <= 64 ? 4.0 : b.size <= 128 ? 2.0 : 1.0;
    // For border 100 and size 32 this is 1280 - 128000 / 255 = 1280 - 501 = 779. The integer
    // divisions here and in the next line cut off the fraction; done in floating point they would
    // give slightly different expected colours.
    const int d = scale - b.border * scale / 255;
    // Below the threshold the factor is subtracted from the mask's alpha: 779 gives -(255 - 193) /
    // 255 = -62 / 255. The five bands listed all fall on this side. The other side adds, for
    // borders close to 0: border 0 with size 32 gives 64 / 255, which times 4 saturates, so the
    // whole image shows.
    const double factor = d < threshold ? -(255 - d * 255 / threshold) / 255.0 : ((d - threshold) * gain / 256) / 255.0;
    int partial = 0;
    for (int y = 0; y < 32; y += 5) {
      for (int x = 0; x < 32; ++x) {
        const Rgba& m = main[static_cast<size_t>(y) * 32 + x];
        // The sum is cut to 0..1 before it is multiplied, as the first stage saturates its result.
        // Masks of 62 or less thus give nothing in the example above.
        const double stage0 = std::clamp(mask[static_cast<size_t>(y) * 32 + x].a / 255.0 + factor, 0.0, 1.0);
        // The second saturation ends the band: with factor -62 / 255 and a gain of 4, the image is
        // fully opaque from a mask alpha of 126 on. At 90 the alpha is 4 x 28 / 255 = 0.44, and
        // red comes out as 115 between 48 and 200.
        const double alpha = std::clamp(multiply * stage0 * (m.a / 255.0), 0.0, 1.0);
        auto mix = [alpha](int over, int under) {
          return static_cast<int>(std::lround(over * alpha + under * (1.0 - alpha)));
        };
        // Counts the pixels clearly inside the band. If there were none, the wipe would look
        // hard-edged and the comparison would say nothing about the fade.
        if (alpha > 0.02 && alpha < 0.98) ++partial;
        expect("wipe band", b.x + x, b.y + y,
               Rgba{mix(m.r, background.r), mix(m.g, background.g), mix(m.b, background.b), 255});
      }
    }
    EXPECT_GT(partial, 0) << "border " << b.border << ", size " << b.size << ": no pixel inside the band";
  }
  for (int y = 0; y < 32; y += 4) {
    for (int x = 0; x < 32; x += 4) expect("border 255", 44 + x, 4 + y, background);
  }
  Graphics_UnlockRenderTarget();
}

// An opaque image drawn four times in one frame, the settings changed
// between the draws without any draw of their own: plain; with a colour
// added (each channel image + added, at most 255); dimmed by the draw
// brightness (image x brightness / 255); and plain again. Each copy shows its
// own settings, whichever shader the back end drew it with.
TEST_F(D3D11ImageDisplay, SettingsChangedBetweenDrawsOfOneImageShowInEachCopy) {
  std::vector<Rgba> image;
  ASSERT_TRUE(MakePng("convert -size 16x16 gradient:#F08010-#2070D0", "opaque.png", 16, 16, &image));
  Start(160, 120);
  if (D3D11Shaders.textured[0] == nullptr) GTEST_SKIP() << "the library shader set is not made at start-up yet";
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  const int graph = LoadGraphFile(path_.c_str(), 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
  SetAddColor(60, 0, 120);
  ASSERT_EQ(DrawGraphAt(20, 0, graph, 0), 0);
  // The added colour is taken back before the brightness is set, so the third copy shows the
  // dimming alone.
  SetAddColor(0, 0, 0);
  SetBrightness(128, 64, 255);
  ASSERT_EQ(DrawGraphAt(40, 0, graph, 0), 0);
  // 255 in each channel leaves the image unchanged, which the fourth copy needs to match the
  // first.
  SetBrightness(255, 255, 255);
  ASSERT_EQ(DrawGraphAt(60, 0, graph, 0), 0);

  // What one copy should look like. The expectation is a plain function pointer, which the lambdas
  // in the table convert to because they capture nothing.
  struct Copy {
    const char* what;
    int left;
    // The plain copies must match exactly; those whose colours are calculated may be one step off.
    int tolerance;
    Rgba (*expect)(const Rgba& s);
  };
  const Copy copies[] = {
      {"plain", 0, 0, [](const Rgba& s) { return s; }},
      {"colour added", 20, 1,
       [](const Rgba& s) { return Rgba{std::min(s.r + 60, 255), s.g, std::min(s.b + 120, 255), 255}; }},
      {"dimmed", 40, 1,
       [](const Rgba& s) {
         // The top row's red of 240 at brightness 128 gives 120.5 and is expected as 120; its
         // green of 128 at 64 gives 32. Blue is drawn at 255 and so stays as it is.
         auto scaled = [](int v, int by) { return static_cast<int>(std::lround(v * by / 255.0)); };
         return Rgba{scaled(s.r, 128), scaled(s.g, 64), s.b, 255};
       }},
      {"plain again", 60, 0, [](const Rgba& s) { return s; }},
  };
  RECT rect{0, 0, 80, 16};
  BASEIMAGE locked;
  ASSERT_EQ(Graphics_LockRenderTarget(&rect, &locked, -1, -1, -1, 1, 0), 0);
  for (const Copy& c : copies) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        int r, g, b, a;
        ReadBaseImagePixel(&locked, c.left + x, y, &r, &g, &b, &a);
        const Rgba want = c.expect(image[static_cast<size_t>(y) * 16 + x]);
        ASSERT_LE(std::abs(r - want.r), c.tolerance) << c.what << " " << x << "," << y;
        ASSERT_LE(std::abs(g - want.g), c.tolerance) << c.what << " " << x << "," << y;
        ASSERT_LE(std::abs(b - want.b), c.tolerance) << c.what << " " << x << "," << y;
      }
    }
  }
  Graphics_UnlockRenderTarget();
}

// Draws one image of 100 x 50 at several places and compares the six vertices of each quad with
// positions and texture coordinates worked out here. Only the batch is read and no pixels, so this
// test does not depend on the textured shaders.
TEST_F(D3D11ImageDisplay, PlacementsOfThePlainAndStretchedDrawsAsVertexTables) {
  std::vector<Rgba> image;
  ASSERT_TRUE(MakePng("convert -size 100x50 xc:#C08040", "plain.png", 100, 50, &image));
  // The expected clipping below relies on this size: the right edge is at x 640.
  Start(640, 480);
  const int handle = LoadGraphFile(path_.c_str(), 0);
  ASSERT_GE(handle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  ASSERT_NE(graph, nullptr);
  // A single piece means a single quad, so each draw that shows anything leaves exactly six
  // vertices.
  ASSERT_EQ(graph->drawPieceCount, 1);
  const GraphDrawPiece& piece = graph->drawPieces[0];
  // The texture's own width, which can be larger than the image's 100. Steps of one texel in u
  // have to be divided by this one.
  const float texW = static_cast<float>(piece.piece->textureWidth);
  // A piece keeps its corners in the order top left, top right, bottom left, bottom right.
  // Vertices 0 and 1 therefore give the two u values, and 0 and 2 the two v values.
  const float uL = piece.vertex[0].u, uR = piece.vertex[1].u, vT = piece.vertex[0].v, vB = piece.vertex[2].v;
  // A depth chosen for this test, so that the z check below shows the vertices take it from here.
  GraphicsSystem.depth2D = 0.25f;

  // The expected box after clipping. Only the left u is listed, because no case cuts the image on
  // another side.
  struct Case {
    const char* what;
    int x, y;
    bool draws;
    float left, top, right, bottom, uLeft;
  };
  // At x -40 the image spans -40 to 60. The 40 pixels outside are cut off, the left edge moves to
  // 0, and u moves on by 40 texels so that the rest is not squeezed. At 540 the image ends exactly
  // at 640 and stays whole; at 640 no column is visible and nothing may reach the batch.
  const Case cases[] = {
      {"inside", 10, 20, true, 10, 20, 110, 70, uL},
      {"clipped at the left", -40, 20, true, 0, 20, 60, 70, uL + 40 / texW},
      {"ending at the right edge", 540, 20, true, 540, 20, 640, 70, uL},
      {"starting at the right edge", 640, 20, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Empties the batch, so that what is read afterwards belongs to this draw alone.
    Backend_FlushVertices(0);
    ASSERT_EQ(Backend_DrawImage(c.x, c.y, static_cast<float>(c.x), static_cast<float>(c.y), graph, nullptr, 1, 1), 0);
    std::vector<D3D11Vertex2DTex> v = BatchVertices();
    if (!c.draws) {
      EXPECT_TRUE(v.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(v.size(), 6u) << c.what;
    const float xs[4] = {c.left, c.right, c.left, c.right}, ys[4] = {c.top, c.top, c.bottom, c.bottom};
    const float us[4] = {c.uLeft, uR, c.uLeft, uR}, vs[4] = {vT, vT, vB, vB};
    // Two triangles, 0-1-2 and 3-2-1, which share the diagonal from top right to bottom left. The
    // first four entries of the batch are thus the four corners in order, which other checks make
    // use of.
    const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(v[i].x, xs[order[i]]) << c.what << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].y, ys[order[i]]) << c.what << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].u, us[order[i]]) << c.what << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].v, vs[order[i]]) << c.what << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].z, 0.25f);
      EXPECT_FLOAT_EQ(v[i].rhw, 1.0f);
    }
  }

  // The 2D transform turns the draw's own clipping off.
  Backend_FlushVertices(0);
  // With the transform on, a position outside the window may still end up inside it, so vertex 0
  // has to keep x -40 and the unclipped u. The flag is cleared right after the draw to keep the
  // later ones clipped.
  GraphicsSystem.transform2DOn = 1;
  ASSERT_EQ(Backend_DrawImage(-40, 20, -40.0f, 20.0f, graph, nullptr, 1, 1), 0);
  GraphicsSystem.transform2DOn = 0;
  std::vector<D3D11Vertex2DTex> v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, -40.0f);
  EXPECT_FLOAT_EQ(v[0].u, uL);

  // A stretched draw given mirrored: corners swap, clipping uses the ordered box.
  Backend_FlushVertices(0);
  ASSERT_EQ(Backend_DrawImageStretched(200, 100, 100, 50, 200, 100, 100, 50, graph, nullptr, 1, 1), 0);
  v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  // Vertex 0 stays at the corner given first, (200, 100), and vertex 3 at the opposite one, (100,
  // 50). The box is not sorted in the output, which is what mirrors the picture.
  EXPECT_FLOAT_EQ(v[0].x, 200.0f);
  EXPECT_FLOAT_EQ(v[0].y, 100.0f);
  EXPECT_FLOAT_EQ(v[3].x, 100.0f);
  EXPECT_FLOAT_EQ(v[3].y, 50.0f);
  // Left and right are both 5: a box without width is refused and not drawn as an empty quad.
  EXPECT_EQ(Backend_DrawImageStretched(5, 5, 5, 60, 5, 5, 5, 60, graph, nullptr, 1, 1), -1);
  Backend_FlushVertices(0);
}

TEST_F(D3D11ImageDisplay, GraphLockReadsTheUploadedPixelsAndWritesBack) {
  std::vector<Rgba> image;
  ASSERT_TRUE(MakePng("convert -size 100x60 gradient:#10E020-#F01080", "grad.png", 100, 60, &image));
  Start(160, 120);
  const int handle = LoadGraphFile(path_.c_str(), 0);
  ASSERT_GE(handle, 0);
  BASEIMAGE view;
  ASSERT_TRUE(kvtest::LockGraphView(handle, &view));
  for (int y = 0; y < 60; y += 7) {
    for (int x = 0; x < 100; x += 9) {
      int r, g, b, a;
      ReadBaseImagePixel(&view, x, y, &r, &g, &b, &a);
      const Rgba& want = image[static_cast<size_t>(y) * 100 + x];
      // Equality without a tolerance, as the pixels are only copied to the texture and back, with
      // no blending between.
      ASSERT_EQ(r, want.r) << x << "," << y;
      ASSERT_EQ(g, want.g) << x << "," << y;
      ASSERT_EQ(b, want.b) << x << "," << y;
    }
  }
  WriteBaseImagePixel(&view, 3, 4, 1, 2, 3, 255);
  // The write went into the locked view. Unlocking and locking again fetches the pixels anew, so
  // the check below proves that the change reached the graph.
  ASSERT_EQ(UnlockGraphPixels(handle), 0);
  ASSERT_TRUE(kvtest::LockGraphView(handle, &view));
  int r, g, b, a;
  ReadBaseImagePixel(&view, 3, 4, &r, &g, &b, &a);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 2);
  EXPECT_EQ(b, 3);
  ASSERT_EQ(UnlockGraphPixels(handle), 0);
}

}  // namespace

namespace {

// Adds to the fixture a maker of one-colour graphs by size and a check of the quad in the batch,
// for tests that compare corner positions and not pixels.
class D3D11ImageTables : public D3D11ImageDisplay {
 protected:
  // A graph of one colour and the given size, loaded from a PNG.
  GraphHandleData* Graph(int width, int height) {
    std::vector<Rgba> image;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // EXPECT is needed here because ASSERT returns without a value, which a function with a result
    // cannot do. The size in the file name keeps the graphs of one test in separate files.
    EXPECT_TRUE(MakePng("convert -size " + size + " xc:#4080C0", "g" + size + ".png", width, height, &image));
    const int handle = LoadGraphFile(path_.c_str(), 0);
    EXPECT_GE(handle, 0);
    return Graph_Lookup(handle, 0);
  }
  // The four corners (TL, TR, BL, BR) of the quad the batch holds.
  static void ExpectCorners(const char* what, const float (&want)[4][2], float tolerance = 1e-4f) {
    std::vector<D3D11Vertex2DTex> v = BatchVertices();
    ASSERT_EQ(v.size(), 6u) << what;
    // The batch holds the corners in the order 0, 1, 2, 3, 2, 1, so the first four vertices are
    // all that is needed.
    const int at[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(v[at[k]].x, want[k][0], tolerance) << what << " corner " << k;
      EXPECT_NEAR(v[at[k]].y, want[k][1], tolerance) << what << " corner " << k;
    }
    // Leaves the batch empty, so the next draw of the test again starts from vertex 0. Anything a
    // test wants from the vertices themselves has to be read before this call.
    Backend_FlushVertices(0);
  }
};

TEST_F(D3D11ImageTables, RotatedPlacements) {
  Start(320, 240);
  GraphHandleData* g31 = Graph(31, 31);
  GraphHandleData* g32 = Graph(32, 32);
  GraphHandleData* g3132 = Graph(31, 32);
  ASSERT_TRUE(g31 && g32 && g3132);
  Backend_FlushVertices(0);
  GraphicsSystem.drawMode = 0;
  ASSERT_EQ(Backend_DrawImageRotated(100, 100, 100, 100, 1.0, 0.0, g31, nullptr, 1, 0, 0, 1), 0);
  // An odd size cannot be halved in whole pixels. The 31 x 31 image puts 16 pixels left of the
  // centre and 15 right of it; the 31 x 32 image further down does the reverse in x, 85 to 116.
  // Even sizes lie evenly, 16 on each side.
  ExpectCorners("31x31", {{84, 84}, {115, 84}, {84, 115}, {115, 115}});
  ASSERT_EQ(Backend_DrawImageRotated(100, 100, 100, 100, 1.0, 0.0, g32, nullptr, 1, 0, 0, 1), 0);
  ExpectCorners("32x32", {{84, 84}, {116, 84}, {84, 116}, {116, 116}});
  ASSERT_EQ(Backend_DrawImageRotated(100, 100, 100, 100, 1.0, 0.0, g3132, nullptr, 1, 0, 0, 1), 0);
  ExpectCorners("31x32", {{85, 84}, {116, 84}, {85, 116}, {116, 116}});
  // A quarter turn from the integer entry: the x values pair up on whole
  // numbers and move by half a pixel.
  const double quarter = 3.14159265358979323846 / 2;
  ASSERT_EQ(Backend_DrawImageRotated(100, 100, 100, 100, 1.0, quarter, g3132, nullptr, 1, 0, 0, 1), 0);
  ExpectCorners("31x32 turned", {{115.5f, 85}, {115.5f, 116}, {83.5f, 85}, {83.5f, 116}});
  // A fractional position through the float entry with the point filter.
  ASSERT_EQ(Backend_DrawImageRotated(100, 50, 100.25f, 50.0f, 1.0, 0.0, g32, nullptr, 1, 0, 0, 0), 0);
  ExpectCorners("fractional, point", {{84.5f, 34.5f}, {116.5f, 34.5f}, {84.5f, 66.5f}, {116.5f, 66.5f}});
  // The same draw as before with the filter changed. With the point filter, the left edge 100.25 -
  // 16 = 84.25 went to 84.5 and the top from 34 to 34.5; now the fraction is expected to stay as
  // given.
  GraphicsSystem.drawMode = 1;
  ASSERT_EQ(Backend_DrawImageRotated(100, 50, 100.25f, 50.0f, 1.0, 0.0, g32, nullptr, 1, 0, 0, 0), 0);
  ExpectCorners("fractional, bilinear", {{84.25f, 34}, {116.25f, 34}, {84.25f, 66}, {116.25f, 66}});
  GraphicsSystem.drawMode = 0;
  // Turned on x and doubled.
  ASSERT_EQ(Backend_DrawImageRotated(100, 100, 100, 100, 2.0, 0.0, g32, nullptr, 1, 1, 0, 1), 0);
  // Doubled, the image is 64 wide and reaches 32 to each side of 100. Being turned, its first
  // corner is the right one at 132.
  ExpectCorners("turned x, scale 2", {{132, 68}, {68, 68}, {132, 132}, {68, 132}});
  // A scale of 0 is refused, and the check that follows makes sure no vertices were left behind.
  EXPECT_EQ(Backend_DrawImageRotated(100, 100, 100, 100, 0.0, 0.0, g32, nullptr, 1, 0, 0, 1), -1);
  EXPECT_EQ(D3D11Batch.vertexCount, 0);

  // The fast form: the sine table for 0.5 radians (index 5215, cosine at
  // 21599), the trigonometric call for 20.
  auto fastCorners = [](float sine, float cosine, float (&out)[4][2]) {
    const float gx[4] = {-16, 16, -16, 16}, gy[4] = {-16, -16, 16, 16};
    for (int k = 0; k < 4; ++k) {
      out[k][0] = 100 + gx[k] * cosine - gy[k] * sine;
      out[k][1] = 100 + gx[k] * sine + gy[k] * cosine;
    }
  };
  float want[4][2];
  // The indices fit a table of 65,536 steps per turn: 0.5 / (2 pi) x 65,536 = 5,215.2, and the
  // cosine lies a quarter turn, 16,384 entries, further on at 21,599.
  fastCorners(SineTable[5215], SineTable[21599], want);
  ASSERT_EQ(Backend_DrawImageRotatedFast(0, 0, 100, 100, 1.0f, 0.5f, g32, nullptr, 1, 0, 0, 0), 0);
  // A wider tolerance than the default, since both the sine and the products are rounded to float
  // on the way.
  ExpectCorners("fast 0.5", want, 1e-3f);
  float s20, c20;
  SineCosineF(20.0f, &s20, &c20);
  fastCorners(s20, c20, want);
  ASSERT_EQ(Backend_DrawImageRotatedFast(0, 0, 100, 100, 1.0f, 20.0f, g32, nullptr, 1, 0, 0, 0), 0);
  ExpectCorners("fast 20", want, 1e-3f);
}

// The shape of the four corners decides how a quad is drawn: as a stretched box, as one
// parallelogram, or as a grid of small cells. Each part gives one such shape and looks for the
// signs of its path.
TEST_F(D3D11ImageTables, FreeCornerPaths) {
  Start(320, 240);
  GraphHandleData* g = Graph(32, 32);
  ASSERT_NE(g, nullptr);
  const GraphDrawPiece& piece = g->drawPieces[0];
  const float texW = static_cast<float>(piece.piece->textureWidth);
  Backend_FlushVertices(0);
  // An axis-aligned rectangle takes the stretched path: no inset.
  ASSERT_EQ(Backend_DrawImageQuad(10, 10, 110, 10, 10, 60, 110, 60, g, nullptr, 1, 0), 0);
  std::vector<D3D11Vertex2DTex> v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  // The u of the piece itself, unchanged, tells this path from the parallelogram below, which
  // moves its coordinates inwards.
  EXPECT_FLOAT_EQ(v[0].u, piece.vertex[0].u);
  ExpectCorners("stretched", {{10, 10}, {110, 10}, {10, 60}, {110, 60}});
  // A rotated square: one parallelogram with the sixteenth-texel inset.
  ASSERT_EQ(Backend_DrawImageQuad(50, 0, 100, 50, 0, 50, 50, 100, g, nullptr, 1, 0), 0);
  v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  // 0.0625 is a sixteenth of a texel, and dividing by the texture width turns it into u. The left
  // side moves right and the right side moves left, so the sampled strip gets narrower on both
  // sides.
  EXPECT_FLOAT_EQ(v[0].u, piece.vertex[0].u + 0.0625f / texW);
  EXPECT_FLOAT_EQ(v[1].u, piece.vertex[1].u - 0.0625f / texW);
  ExpectCorners("rotated square", {{50, 0}, {100, 50}, {0, 50}, {50, 100}});
  // Mirrored corners: the triangle order flips (P0, P2, P1, P3, P1, P2).
  ASSERT_EQ(Backend_DrawImageQuadF(100, 0, 0, 0, 110, 50, 10, 50, g, nullptr, 1, 0), 0);
  v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  // P1 lies left of P0 here, so the usual order P0, P1, P2 would run the other way round. Swapping
  // P1 and P2 gives both triangles the same winding as an unmirrored quad.
  const float order[6][2] = {{100, 0}, {110, 50}, {0, 0}, {10, 50}, {0, 0}, {110, 50}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, order[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, order[i][1]) << i;
  }
  Backend_FlushVertices(0);
  // A trapezoid: an 8 x 8 grid in one indexed draw of its own.
  const int calls = GraphicsSystem.drawCallCounter;
  // The top side is 100 long and the bottom side 140, so no single parallelogram fits. Two plain
  // triangles would bend the picture along their diagonal; the grid keeps that small.
  ASSERT_EQ(Backend_DrawImageQuad(0, 0, 100, 0, -20, 100, 120, 100, g, nullptr, 1, 0), 0);
  EXPECT_EQ(D3D11Batch.vertexCount, 0);
  // The batch was flushed before the counter was read, so the one added call is the grid's own.
  EXPECT_EQ(GraphicsSystem.drawCallCounter, calls + 1);
  // A grid only one vertex wide has no cells to draw, and there are no vertices either: the call
  // has to report failure.
  EXPECT_EQ(Graphics_D3D11_DrawVertexGrid(nullptr, 1, 8), -1);
}

TEST_F(D3D11ImageTables, UploadCopiesTheLastColumnAndRowIntoTheTexturesSpareEdge) {
  std::vector<Rgba> image;
  ASSERT_TRUE(MakePng("convert -size 100x60 gradient:#10E020-#F01080", "edge.png", 100, 60, &image));
  Start(160, 120);
  const int handle = LoadGraphFile(path_.c_str(), 0);
  ASSERT_GE(handle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  // The image into a 128 x 64 texture of which it uses 100 x 60.
  const ColorFormat* rgba = Graphics_D3D11_RGBA8ColorFormat();
  ASSERT_NE(rgba, nullptr);
  std::vector<uint8_t> bytes(100 * 60 * 4);
  for (size_t i = 0; i < image.size(); ++i) {
    // The pixel is packed by the same format description that the source image carries below, so
    // the test does not assume a channel order of its own.
    uint32_t packed = PackColorForFormat(rgba, image[i].r, image[i].g, image[i].b, image[i].a);
    std::memcpy(&bytes[i * 4], &packed, 4);
  }
  BASEIMAGE source{};
  source.colorFormat = *rgba;
  source.width = 100;
  source.height = 60;
  // 100 pixels of 4 bytes, with no padding between the rows.
  source.pitch = 400;
  source.pixels = bytes.data();
  D3D11_TEXTURE2D_DESC desc{128, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &texture), S_OK);
  const RECT imageRect{0, 0, 100, 60};
  ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(graph->shared, &imageRect, &imageRect, texture, 128,
                                                                 64, 100, 60, &source, nullptr, rgba, 0, 0, 0),
            0);
  BASEIMAGE mapped;
  ID3D11Texture2D* staging = nullptr;
  // The texture has default usage without CPU access and cannot be mapped itself. It is read
  // through a staging texture, which is handed back here and must be released separately.
  ASSERT_EQ(Graphics_D3D11_Texture_MapForRead(texture, nullptr, 0, 0, nullptr, &mapped, &staging), 0);
  auto pixel = [&](int x, int y) {
    int r, g, b, a;
    ReadBaseImagePixel(&mapped, x, y, &r, &g, &b, &a);
    return Rgba{r, g, b, a};
  };
  for (int y = 0; y < 60; y += 5) {
    // Column 100, the first outside the image, must repeat column 99. A bilinear sample at the
    // image's right edge mixes in that neighbour, and other contents there would show as a seam.
    const Rgba want = image[static_cast<size_t>(y) * 100 + 99];
    const Rgba got = pixel(100, y);
    EXPECT_EQ(got.r, want.r) << y;
    EXPECT_EQ(got.g, want.g) << y;
    EXPECT_EQ(got.b, want.b) << y;
  }
  for (int x = 0; x < 101; x += 5) {
    // Row 60 repeats row 59 in the same way. The loop goes up to x 100, so the spare corner at
    // (100, 60) is included; std::min gives it the image's last pixel, (99, 59).
    const Rgba want = image[59 * 100 + std::min(x, 99)];
    const Rgba got = pixel(x, 60);
    EXPECT_EQ(got.r, want.r) << x;
    EXPECT_EQ(got.g, want.g) << x;
    EXPECT_EQ(got.b, want.b) << x;
  }
  Graphics_D3D11_Texture_ReleaseStaging(staging);
  D3D11Tex2D_Release(texture);
}

}  // namespace

namespace {

// Gathers the index lists that are handed to the callback one by one. Each list is copied, so it
// does not matter how long the caller's buffer lives, and the last argument carries the target
// vector through to the lambda.
std::vector<std::vector<uint16_t>> GridLists(int columns, int rows) {
  std::vector<std::vector<uint16_t>> lists;
  Graphics_D3D11_VertexGrid_Strips(
      columns, rows,
      [](void* self, const uint16_t* list, int count) {
        static_cast<std::vector<std::vector<uint16_t>>*>(self)->emplace_back(list, list + count);
      },
      &lists);
  return lists;
}

TEST(D3D11VertexGrid, StripIndicesJoinRowPairsWithDegenerateTriangles) {
  // Vertices are numbered row by row, so 0 and 1 are the upper row and 2 and 3 the lower. The
  // strip goes lower, upper, lower, upper.
  EXPECT_EQ(GridLists(2, 2), (std::vector<std::vector<uint16_t>>{{2, 0, 3, 1}}));
  // The second row pair is 4, 2, 5, 3. The repeated 1 and 4 before it form triangles with two
  // equal corners, which cover no area and so draw nothing between the strips.
  EXPECT_EQ(GridLists(2, 3), (std::vector<std::vector<uint16_t>>{{2, 0, 3, 1, 1, 4, 4, 2, 5, 3}}));
  const auto eight = GridLists(8, 8);
  ASSERT_EQ(eight.size(), 1u);
  // Seven row pairs of 16 indices are 112, and the six joins of two indices each make it 124.
  EXPECT_EQ(eight[0].size(), 124u);
  // A wide grid splits into lists of at most 1,000 indices, each whole row pairs.
  const auto wide = GridLists(300, 6);
  // One row pair of 300 columns needs 600 indices. Two of them with their join would be 1,202,
  // over the limit, so the five row pairs cannot share a list.
  ASSERT_GT(wide.size(), 1u);
  size_t total = 0;
  for (const auto& list : wide) {
    EXPECT_LE(list.size(), 1000u);
    total += list.size();
  }
  EXPECT_GE(total, 5u * 600u);
  EXPECT_EQ(Graphics_D3D11_VertexGrid_Strips(1, 8, [](void*, const uint16_t*, int) {}, nullptr), -1);
}

TEST_F(D3D11ImageTables, MipLevelsOfACubeMapLandInTheirSubresources) {
  Start(160, 120);
  // A 5-level 64 x 64 cube texture and a 64 x 64 image of six faces, each
  // face its own colour: the conversion path builds the levels by halving.
  D3D11_TEXTURE2D_DESC desc{64, 64, 5, 6, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_TEXTURECUBE};
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &texture), S_OK);
  const ColorFormat* rgba = Graphics_D3D11_RGBA8ColorFormat();
  std::vector<uint32_t> faces(64 * 64 * 6);
  for (int f = 0; f < 6; ++f) {
    const uint32_t packed = PackColorForFormat(rgba, 40 * f, 255 - 40 * f, 7 * f, 255);
    // The faces lie one after another in memory, 64 x 64 = 4,096 pixels each.
    std::fill(faces.begin() + f * 4096, faces.begin() + (f + 1) * 4096, packed);
  }
  BASEIMAGE image{};
  image.colorFormat = *rgba;
  image.width = 64;
  // The size is that of one face; the image count below says how many follow each other in the
  // buffer.
  image.height = 64;
  image.pitch = 256;
  image.pixels = faces.data();
  image.imageCount = 6;
  // A description filled in by hand, with no loaded graph behind it. It has to agree with the
  // texture made above: a cube map with 5 levels.
  GraphSharedImage shared{};
  shared.format.cubeMap = 1;
  shared.mipCount = 5;
  const RECT whole{0, 0, 64, 64};
  ASSERT_EQ(Graphics_D3D11_Texture_MipMapTransfer(&shared, &whole, &whole, texture, 64, 64, &image, nullptr, rgba, 0, 0,
                                                  0),
            0);
  // Level 2 of face 3 is subresource 2 + 3 x 5 = 17: 16 x 16 of face 3's colour.
  BASEIMAGE mapped;
  ID3D11Texture2D* staging = nullptr;
  ASSERT_EQ(Graphics_D3D11_Texture_MapForRead(texture, nullptr, 3, 2, nullptr, &mapped, &staging), 0);
  // Level 2 is 64 halved twice. The face has a single colour, so averaging leaves it unchanged: 40
  // x 3 = 120, 255 - 120 = 135 and 7 x 3 = 21.
  EXPECT_EQ(mapped.width, 16);
  int r, g, b, a;
  ReadBaseImagePixel(&mapped, 15, 15, &r, &g, &b, &a);
  EXPECT_EQ(r, 120);
  EXPECT_EQ(g, 135);
  EXPECT_EQ(b, 21);
  Graphics_D3D11_Texture_ReleaseStaging(staging);

  // A 1 x 1 rectangle at (10, 10) still reaches every level, one pixel each.
  const uint32_t white = PackColorForFormat(rgba, 255, 255, 255, 255);
  for (int f = 0; f < 6; ++f) faces[f * 4096] = white;
  // Takes just the pixel at the face's top left corner, the one made white, and puts it at (10,
  // 10).
  const RECT one{0, 0, 1, 1}, at{10, 10, 11, 11};
  ASSERT_EQ(Graphics_D3D11_Texture_MipMapTransfer(&shared, &one, &at, texture, 64, 64, &image, nullptr, rgba, 0, 0, 0),
            0);
  for (int level = 0; level < 5; ++level) {
    ASSERT_EQ(Graphics_D3D11_Texture_MapForRead(texture, nullptr, 0, level, nullptr, &mapped, &staging), 0);
    // Halving the position as well gives 10, 5, 2, 1 and 0 for the five levels.
    const int x = 10 >> level;
    ReadBaseImagePixel(&mapped, x, x, &r, &g, &b, &a);
    // Face 0 was (0, 255, 0) before, so red is the channel that proves the white pixel arrived,
    // and arrived undiluted by the old colour.
    EXPECT_EQ(r, 255) << "level " << level;
    EXPECT_EQ(g, 255) << "level " << level;
    Graphics_D3D11_Texture_ReleaseStaging(staging);
  }
  D3D11Tex2D_Release(texture);
}

TEST_F(D3D11ImageTables, AQueuedLoadUploadsThroughItsOwnBlockAndTheMainThread) {
  std::vector<Rgba> image;
  ASSERT_TRUE(MakePng("convert -size 300x200 gradient:#FF0000-#0000FF", "async.png", 300, 200, &image));
  Start(160, 120);
  // Frees the common buffer first, so its block is null before the load starts. If it is set
  // afterwards, the load must have used it.
  Graphics_D3D11_Texture_TerminateCommonBuffer();
  SetAsyncLoadMode(1);
  const int handle = LoadGraphFile(path_.c_str(), 0);
  // The mode is needed only while the load is being queued. The handle is returned at once, before
  // the image is ready.
  SetAsyncLoadMode(0);
  ASSERT_GE(handle, 0);
  // The main thread has to keep serving the calls that the worker passes to it. Merely waiting for
  // the count to fall would leave such a call unanswered and the load unfinished.
  while (GetPendingLoadCount() > 0) {
    ServeMainThreadCalls();
    PumpMessages();
  }
  // The worker's upload never touched the main thread's common buffer.
  EXPECT_EQ(D3D11Transfer.block, nullptr);
  BASEIMAGE view;
  ASSERT_TRUE(kvtest::LockGraphView(handle, &view));
  for (int y = 0; y < 200; y += 37) {
    int r, g, b, a;
    // The gradient runs from red to blue down the image, so one column is enough. Green is 0
    // throughout and would add nothing to the check.
    ReadBaseImagePixel(&view, 150, y, &r, &g, &b, &a);
    EXPECT_EQ(r, image[static_cast<size_t>(y) * 300 + 150].r) << y;
    EXPECT_EQ(b, image[static_cast<size_t>(y) * 300 + 150].b) << y;
  }
  UnlockGraphPixels(handle);
}

}  // namespace

namespace {

TEST_F(D3D11ImageTables, ATwoPieceGraphDrawsItsPiecesInTwoBatches) {
  std::vector<Rgba> image;
  ASSERT_TRUE(MakePng("convert -size 128x50 xc:#30A050", "two.png", 128, 50, &image));
  Start(320, 240);
  // A limit of 64 makes the 128 pixel wide image load as two pieces side by side; its height of 50
  // fits in one. The limit matters only during the load and is set back right after it.
  GraphLayer.maxTextureSize = 64;
  const int handle = LoadGraphFile(path_.c_str(), 0);
  GraphLayer.maxTextureSize = 0;
  ASSERT_GE(handle, 0);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  ASSERT_EQ(graph->drawPieceCount, 2);
  // Separate textures are what this test rests on: quads in one batch share a texture, so the
  // change between the pieces has to send the first quad off.
  ASSERT_NE(graph->drawPieces[0].piece->texture, graph->drawPieces[1].piece->texture);
  // Where the second piece begins, measured from the image's left edge.
  const float split = graph->drawPieces[1].vertex[0].x;
  Backend_FlushVertices(0);
  const int calls = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(Backend_DrawImage(10, 20, 10.0f, 20.0f, graph, nullptr, 1, 1), 0);
  // The first quad went out when the second piece's texture was bound.
  EXPECT_EQ(GraphicsSystem.drawCallCounter, calls + 1);
  std::vector<D3D11Vertex2DTex> v = BatchVertices();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0].x, 10.0f + split);
  // Only the second quad is still in the batch, and its right side is the right side of the whole
  // image, 10 + 128.
  EXPECT_FLOAT_EQ(v[1].x, 138.0f);
  Backend_FlushVertices(0);
}

}  // namespace
