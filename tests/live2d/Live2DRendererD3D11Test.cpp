// The Live2D renderer on the Direct3D 11 back end over the headless device:
// the shader pack and its programs, and 64 x 64 renders of fake-Core models
// with textures made by ImageMagick. Every expected pixel is worked out here
// from the vertices (identity draw matrix: model space is clip space), the
// factors of blend modes 24-27, the colour rule (texel x colour, x multiply,
// then screen) and the mask rule (the buffer keeps the product of one minus
// each mask's alpha); pixels within 1.5 mask texels of a mask edge are not
// judged, nor, where a screen pixel spans several mask texels, pixels whose
// filter footprint (the anisotropic filter over the texels under one pixel)
// reaches a mask edge: those within 0.75 pixel of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeMocWriter.h"
#include "KvD3D11Headless.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvLog.h"
#include "KvShaderPacks.h"
#include "KvTempDir.h"
#include "KvUseCLibLive2DCubism4Renderer.h"
#include "Live2DCoreSupport.h"

namespace {

constexpr int W = 64, H = 64;

struct Rgba {
  double r, g, b, a;  // 0-255
};

// Clip-space edges on pixel boundaries: pixel i spans [-1 + i/32, -1 + (i+1)/32].
float Px(int i) { return -1.0f + static_cast<float>(i) / 32.0f; }
float Py(int j) { return 1.0f - static_cast<float>(j) / 32.0f; }

std::string Quad(const std::string& id, float x0, float y0, float x1, float y1, const std::string& extra = "") {
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"id": "%s", "vertices": [%.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g, %.9g],
                    "uvs": [0, 0, 1, 0, 1, 1, 0, 1], "indices": [0, 1, 2, 0, 2, 3], "flags": 4%s%s})",
                id.c_str(), x0, y0, x1, y0, x1, y1, x0, y1, extra.empty() ? "" : ", ", extra.c_str());
  return text;
}
// The quad over pixels [i0, i1) x [j0, j1) (rows from the top).
std::string PixelQuad(const std::string& id, int i0, int j0, int i1, int j1, const std::string& extra = "") {
  return Quad(id, Px(i0), Py(j1), Px(i1), Py(j0), extra);
}
std::string Model(const std::vector<std::string>& drawables) {
  std::string list;
  for (const std::string& d : drawables) list += (list.empty() ? "" : ", ") + d;
  return R"({"drawables": [)" + list + "]}";
}

// Source colour of the pixel programs (premultiplied) from a straight texel
// (0-1), the opacity, multiply and screen colours.
Rgba Shade(Rgba texel, double opacity, const double* multiply, const double* screen) {
  double a = texel.a * opacity;
  double c[3] = {texel.r * multiply[0], texel.g * multiply[1], texel.b * multiply[2]};
  for (int i = 0; i < 3; ++i) c[i] = c[i] + screen[i] - c[i] * screen[i];
  return {c[0] * a, c[1] * a, c[2] * a, a};
}
// Blend modes 24 (normal), 25 (additive), 26 (multiplicative); colours 0-1.
Rgba Blend(int mode, Rgba s, Rgba d) {
  auto sat = [](double v) { return v > 1 ? 1.0 : v; };
  if (mode == 24) return {s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), s.a + d.a * (1 - s.a)};
  if (mode == 25) return {sat(s.r + d.r), sat(s.g + d.g), sat(s.b + d.b), d.a};
  return {s.r * d.r + d.r * (1 - s.a), s.g * d.g + d.g * (1 - s.a), s.b * d.b + d.b * (1 - s.a), d.a};
}
Rgba To255(Rgba c) { return {c.r * 255, c.g * 255, c.b * 255, c.a * 255}; }
Rgba To1(Rgba c) { return {c.r / 255, c.g / 255, c.b / 255, c.a / 255}; }

const Rgba kBackground{60, 90, 120, 255};
constexpr double kFootprint = 0.75;  // pixels
const double kWhite[3] = {1, 1, 1}, kBlack[3] = {0, 0, 0};

class RendererD3D11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvlive2dd3d11");
    ASSERT_EQ(nullptr, rig_.Start(W, H));
    ASSERT_EQ(0, StartJsonStatics());
    Live2DSystemState.idRegistry = CreateIdRegistry();
    std::u16string path = live2dtest::Wide(live2dtest::FakeCoreFile());
    ASSERT_EQ(0, SetLive2DCoreLibraryPathW(path.c_str()));
    ASSERT_EQ(0, BindCubismCore());
    Live2DSystemState.direct3D11 = 1;
    ASSERT_EQ(0, Live2D_SetupShaderPack(&Live2DSystemState.packDecoded[1], KvShaderPack_Live2D));
    D_CubismRenderer_Korvan::BeginFrame(W, H);
  }
  void TearDown() override {
    for (D_CubismRenderer_Korvan* r : renderers_) D_CubismRenderer_Korvan::DisposeRenderer(r);
    for (size_t i = 0; i < models_.size(); ++i) mocs_[i]->DisposeModel(models_[i]);
    for (D_CubismMoc* moc : mocs_) D_CubismMoc::DisposeMoc(moc);
    D_CubismRenderer_Korvan::ReleaseRendererStatics();
    Live2D_ReleaseShaderPack();
    Live2DSystemState.direct3D11 = 0;
    live2dtest::ResetCoreBinding();
    DestroyIdRegistry(Live2DSystemState.idRegistry);
    Live2DSystemState.idRegistry = nullptr;
    StopJsonStatics();
    rig_.Stop();
    LogStop();
    dir_.reset();
  }

  // A graph from a PNG that ImageMagick makes of the arguments.
  int Texture(const std::string& name, const std::string& arguments) {
    const std::string file = dir_->Path() + "/" + name + ".png";
    const std::string command = "convert " + arguments + " PNG32:" + file;
    if (std::system(command.c_str()) != 0) return -1;
    return LoadGraphFile(file.c_str(), 0);
  }
  D_CubismRenderer_Korvan* Renderer(const std::string& description, int texture0, int texture1 = -1) {
    std::vector<uint8_t> bytes = live2dtest::FakeMocWriter::Write(description);
    D_CubismMoc* moc = D_CubismMoc::ReviveMoc(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (moc == nullptr) return nullptr;
    mocs_.push_back(moc);
    D_CubismModel* model = moc->InstantiateModel();
    models_.push_back(model);
    if (model == nullptr) return nullptr;
    model->EvaluateCore();
    D_CubismRenderer_Korvan* r = D_CubismRenderer_Korvan::NewRenderer();
    renderers_.push_back(r);
    r->Setup(model, 0);
    r->BindTextureGraph(0, texture0);
    if (texture1 >= 0) r->BindTextureGraph(1, texture1);
    return r;
  }
  void Draw(D_CubismRenderer_Korvan* r) {
    rig_.Clear(static_cast<int>(kBackground.r), static_cast<int>(kBackground.g), static_cast<int>(kBackground.b),
               static_cast<int>(kBackground.a));
    D_CubismRenderer_Korvan::BeginFrame(W, H);
    r->PaintModel();
  }
  std::vector<Rgba> ReadGraph(int graph, int* w, int* h) {
    std::vector<Rgba> out;
    GraphHandleData* data = Graph_Lookup(graph, 0);
    if (data == nullptr) return out;
    ID3D11Texture2D* texture = D3D11TextureOf(*data->drawPieces[0].piece)->texture;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    *w = static_cast<int>(desc.Width);
    *h = static_cast<int>(desc.Height);
    const bool bgra = desc.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
    std::vector<uint8_t> bytes = rig_.Device().ReadTexture(texture);
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
      out.push_back(bgra ? Rgba{double(bytes[i + 2]), double(bytes[i + 1]), double(bytes[i]), double(bytes[i + 3])}
                         : Rgba{double(bytes[i]), double(bytes[i + 1]), double(bytes[i + 2]), double(bytes[i + 3])});
    return out;
  }
  // Compares the screen with expect(i, j) (0-255; alpha < 0: not judged).
  ::testing::AssertionResult ScreenIs(const std::function<Rgba(int, int)>& expect, double tolerance = 1.0) {
    std::vector<uint8_t> got = rig_.Read();
    if (got.size() != static_cast<size_t>(W * H * 4)) return ::testing::AssertionFailure() << "no read-back";
    int bad = 0;
    std::string first;
    for (int j = 0; j < H; ++j)
      for (int i = 0; i < W; ++i) {
        Rgba e = expect(i, j);
        if (e.a < 0) continue;
        const uint8_t* g = &got[(j * W + i) * 4];
        const double d[4] = {e.r - g[0], e.g - g[1], e.b - g[2], e.a - g[3]};
        bool ok = true;
        for (double v : d) ok = ok && std::fabs(v) <= tolerance + 0.5;
        if (ok) continue;
        if (bad++ == 0) {
          char text[160];
          std::snprintf(text, sizeof text, "(%d, %d) want %.1f,%.1f,%.1f,%.1f got %d,%d,%d,%d", i, j, e.r, e.g, e.b,
                        e.a, g[0], g[1], g[2], g[3]);
          first = text;
        }
      }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ, first " << first;
  }
  static bool Inside(int i, int j, int i0, int j0, int i1, int j1) { return i >= i0 && i < i1 && j >= j0 && j < j1; }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  kvtest::D3D11HeadlessGraphics rig_;
  std::vector<D_CubismRenderer_Korvan*> renderers_;
  std::vector<D_CubismMoc*> mocs_;
  std::vector<D_CubismModel*> models_;
};

TEST_F(RendererD3D11Test, BlendModesColoursStraightAndPremultiplied) {
  // A straight texture with alpha 0.4 and an opaque one (which the
  // premultiplied programs read alike).
  const int straight = Texture("straight", "-size 8x8 xc:\"rgba(200,100,50,0.4)\"");
  const int opaque = Texture("opaque", "-size 8x8 xc:\"rgb(40,160,220)\"");
  ASSERT_GE(straight, 0);
  ASSERT_GE(opaque, 0);
  struct Case {
    int flags, mode;
    bool premultiplied;
    double opacity;
    double multiply[3], screen[3];
  };
  const Case cases[] = {
      {4, 24, false, 1.0, {1, 1, 1}, {0, 0, 0}},        {4, 24, false, 0.5, {0.5, 1, 0.25}, {0.2, 0, 0.6}},
      {5, 25, false, 0.75, {1, 0.5, 1}, {0, 0.3, 0}},   {6, 26, false, 1.0, {0.8, 0.8, 0.4}, {0.1, 0.1, 0.1}},
      {4, 24, true, 0.5, {0.5, 1, 0.25}, {0.2, 0, 0.6}}, {5, 25, true, 0.75, {1, 0.5, 1}, {0, 0.3, 0}},
      {6, 26, true, 0.6, {0.8, 0.8, 0.4}, {0.1, 0.4, 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.premultiplied ? " premultiplied" : " straight"));
    char extra[256];
    std::snprintf(extra, sizeof extra,
                  R"("flags": %d, "opacity": %g, "multiply": [%g, %g, %g, 1], "screen": [%g, %g, %g, 1])", c.flags,
                  c.opacity, c.multiply[0], c.multiply[1], c.multiply[2], c.screen[0], c.screen[1], c.screen[2]);
    std::string quad = PixelQuad("Q", 8, 16, 40, 56);
    quad.replace(quad.find("\"flags\": 4"), 10, extra);
    D_CubismRenderer_Korvan* r = Renderer(Model({quad}), c.premultiplied ? opaque : straight);
    ASSERT_NE(nullptr, r);
    r->SetPremultiplied(c.premultiplied);
    Draw(r);
    const Rgba texel = c.premultiplied ? Rgba{40 / 255.0, 160 / 255.0, 220 / 255.0, 1}
                                       : Rgba{200 / 255.0, 100 / 255.0, 50 / 255.0, 102 / 255.0};
    const Rgba inside = To255(Blend(c.mode, Shade(texel, c.opacity, c.multiply, c.screen), To1(kBackground)));
    EXPECT_TRUE(ScreenIs([&](int i, int j) { return Inside(i, j, 8, 16, 40, 56) ? inside : kBackground; }));
  }
}

TEST_F(RendererD3D11Test, TwoColourTextureIsUpright) {
  const int graph = Texture("two", "-size 16x8 xc:\"rgb(255,0,0)\" -size 16x8 xc:\"rgb(0,0,255)\" -append");
  ASSERT_GE(graph, 0);
  D_CubismRenderer_Korvan* r = Renderer(Model({PixelQuad("Q", 0, 0, 64, 64)}), graph);
  ASSERT_NE(nullptr, r);
  Draw(r);
  // 4 pixels a texel: filtering mixes only near the middle and the wrapped edges.
  EXPECT_TRUE(ScreenIs([](int, int j) {
    if (j < 4 || j >= 60 || (j >= 28 && j < 36)) return Rgba{0, 0, 0, -1};
    return j < 32 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
  }));
}

// A clipped quad over pixels [8, 56) x [8, 56) and its mask over [16, 40) x
// [24, 48): the drawn part is the mask's inside (outside when inverted).
TEST_F(RendererD3D11Test, ClippedQuadInsideAndOutsideItsMask) {
  const int graph = Texture("green", "-size 8x8 xc:\"rgb(30,200,90)\"");
  ASSERT_GE(graph, 0);
  for (bool inverted : {false, true}) {
    for (bool premultiplied : {false, true}) {
      SCOPED_TRACE(std::string(inverted ? "inverted" : "masked") + (premultiplied ? " premultiplied" : ""));
      D_CubismRenderer_Korvan* r =
          Renderer(Model({PixelQuad("M", 16, 24, 40, 48, R"("opacity": 0)"),
                          PixelQuad("D", 8, 8, 56, 56, inverted ? R"("masks": [0], "flags": 12)" : R"("masks": [0])")}),
                   graph);
      ASSERT_NE(nullptr, r);
      r->SetPremultiplied(premultiplied);
      Draw(r);
      // Mask texels: the clipped bounds (48 px) widened by 10 % over 256 texels.
      const double texel = 48 * 1.1 / 256, margin = std::max(1.5 * texel, kFootprint);
      auto near = [&](double x, double e) { return std::fabs(x - e) < margin; };
      EXPECT_TRUE(ScreenIs([&](int i, int j) {
        const double x = i + 0.5, y = j + 0.5;
        if (near(x, 16) || near(x, 40) || near(y, 24) || near(y, 48)) return Rgba{0, 0, 0, -1};
        bool inMask = x > 16 && x < 40 && y > 24 && y < 48;
        if (!Inside(i, j, 8, 8, 56, 56) || inMask == inverted) return kBackground;
        return Rgba{30, 200, 90, 255};
      }));
    }
  }
}

// Two half-transparent masks of one mask set overlap: the buffer's channel
// holds (1 - a)^2 there, and the clipped quad is drawn with alpha 1 - that.
TEST_F(RendererD3D11Test, TwoMasksMultiplyInOneChannelAndTheBufferReadsBack) {
  const int half = Texture("half", "-size 8x8 xc:\"rgba(255,255,255,0.4)\"");
  const int white = Texture("white", "-size 8x8 xc:\"rgb(255,255,255)\"");
  ASSERT_GE(half, 0);
  ASSERT_GE(white, 0);
  D_CubismRenderer_Korvan* r = Renderer(Model({PixelQuad("M1", 8, 8, 40, 56, R"("opacity": 0, "texture": 1)"),
                                               PixelQuad("M2", 24, 8, 56, 56, R"("opacity": 0, "texture": 1)"),
                                               PixelQuad("D", 8, 8, 56, 56, R"("masks": [0, 1])")}),
                                        white, half);
  ASSERT_NE(nullptr, r);
  Draw(r);
  const double a = 102 / 255.0;
  const double one = std::round(255 * (1 - a)) / 255, two = std::round(255 * one * (1 - a)) / 255;
  const double texel = 48 * 1.1 / 256, margin = std::max(1.5 * texel, kFootprint);
  auto near = [&](double x, double e) { return std::fabs(x - e) < margin; };
  EXPECT_TRUE(ScreenIs([&](int i, int j) {
    const double x = i + 0.5, y = j + 0.5;
    if (near(x, 8) || near(x, 24) || near(x, 40) || near(x, 56) || near(y, 8) || near(y, 56))
      return Rgba{0, 0, 0, -1};
    if (!Inside(i, j, 8, 8, 56, 56)) return kBackground;
    const double buffer = x < 24 || x > 40 ? one : two;
    const double cover = 1 - buffer;
    return To255(Blend(24, Rgba{cover, cover, cover, cover}, To1(kBackground)));
  }));
  // The buffer: one context in use, channel 0 (red) over the whole buffer.
  // The bounds [8, 56) widened by 10 % on each side span the 256 texels.
  int w = 0, h = 0;
  std::vector<Rgba> buffer = ReadGraph(r->MaskFrame(0)->colorBuffer, &w, &h);
  ASSERT_EQ(256u * 256u, buffer.size());
  // Pixels [8, 56) widened by 10 % on each side: 52.8 pixels from 5.6 over 256 texels.
  auto texelOf = [](double px) { return (px - 5.6) / 52.8 * 256; };
  for (int y = 4; y < 256; y += 12) {
    for (int x = 0; x < 256; ++x) {
      const Rgba& p = buffer[y * 256 + x];
      EXPECT_EQ(255, p.g);
      EXPECT_EQ(255, p.b);
      EXPECT_EQ(255, p.a);
      const double x0 = texelOf(8), x1 = texelOf(24), x2 = texelOf(40), x3 = texelOf(56);
      const double c = x + 0.5, cy = y + 0.5;
      if (std::fabs(c - x0) < 1 || std::fabs(c - x1) < 1 || std::fabs(c - x2) < 1 || std::fabs(c - x3) < 1) continue;
      if (std::fabs(cy - x0) < 1 || std::fabs(cy - x3) < 1) continue;
      const bool outside = c < x0 || c > x3 || cy < x0 || cy > x3;
      const double want = outside ? 1 : (c > x1 && c < x2 ? two : one);
      ASSERT_NEAR(want * 255, p.r, 1.5) << x << "," << y;
    }
  }
}

// n clipped quads in a grid, each with its own mask over one half of it
// (left, right or top by the quad's number): every context finds its own.
class ManyContextsTest : public RendererD3D11Test, public ::testing::WithParamInterface<int> {};

TEST_P(ManyContextsTest, EachContextFindsItsOwnMask) {
  const int n = GetParam();
  const int columns = n <= 5 ? 5 : 7, cellW = n <= 5 ? 12 : 8, cellH = 16;
  const int graph = Texture("white", "-size 8x8 xc:\"rgb(255,255,255)\"");
  ASSERT_GE(graph, 0);
  std::vector<std::string> drawables;
  struct Cell {
    int i0, j0, i1, j1, m0, k0, m1, k1;
  };
  std::vector<Cell> cells;
  for (int q = 0; q < n; ++q) {
    const int i0 = (q % columns) * cellW + 2, j0 = (q / columns) * cellH, i1 = i0 + cellW - 2, j1 = j0 + cellH - 2;
    Cell c{i0, j0, i1, j1, i0, j0, i1, j1};
    const int mid = (i0 + i1) / 2, midJ = (j0 + j1) / 2;
    if (q % 3 == 0) c.m1 = mid;
    if (q % 3 == 1) c.m0 = mid;
    if (q % 3 == 2) c.k1 = midJ;
    cells.push_back(c);
    drawables.push_back(PixelQuad("M" + std::to_string(q), c.m0, c.k0, c.m1, c.k1, R"("opacity": 0)"));
  }
  for (int q = 0; q < n; ++q) {
    const Cell& c = cells[q];
    drawables.push_back(PixelQuad("D" + std::to_string(q), c.i0, c.j0, c.i1, c.j1,
                                  "\"masks\": [" + std::to_string(q) + "]"));
  }
  D_CubismRenderer_Korvan* r = Renderer(Model(drawables), graph);
  ASSERT_NE(nullptr, r);
  Draw(r);
  // Each context's tile is a third (or half, or all) of the buffer: its texel
  // in screen pixels is the widened cell over the tile's texels.
  EXPECT_TRUE(ScreenIs([&](int i, int j) {
    const double x = i + 0.5, y = j + 0.5;
    for (const Cell& c : cells) {
      if (!Inside(i, j, c.i0, c.j0, c.i1, c.j1)) continue;
      const double tile = n <= 5 ? 128 : 85;
      const double margin = std::max(1.5 * (c.i1 - c.i0) * 1.1 / tile, kFootprint);
      const double marginY = std::max(1.5 * (c.j1 - c.j0) * 1.1 / tile, kFootprint);
      if (std::fabs(x - c.m0) < margin || std::fabs(x - c.m1) < margin || std::fabs(y - c.k0) < marginY ||
          std::fabs(y - c.k1) < marginY)
        return Rgba{0, 0, 0, -1};
      return x > c.m0 && x < c.m1 && y > c.k0 && y < c.k1 ? Rgba{255, 255, 255, 255} : kBackground;
    }
    return kBackground;
  }));
  // Every context in its channel and tile: the buffer holds 0 at the centre
  // of its mask's part of its tile, in its channel only.
  int w = 0, h = 0;
  std::vector<Rgba> buffer = ReadGraph(r->MaskFrame(0)->colorBuffer, &w, &h);
  ASSERT_EQ(static_cast<size_t>(w * h), buffer.size());
  for (int q = 0; q < n; ++q) {
    D_CubismClippingContext* context = r->ClippingManager()->DrawContextTable()[n + q];
    ASSERT_NE(nullptr, context);
    const Cell& c = cells[q];
    // The mask's centre in model space through the mask matrix into the buffer.
    const float mx = (Px(c.m0) + Px(c.m1)) / 2, my = (Py(c.k0) + Py(c.k1)) / 2;
    const float cx = context->maskMatrix.MapX(mx), cy = context->maskMatrix.MapY(my);
    const int tx = static_cast<int>((cx + 1) / 2 * w), ty = static_cast<int>((1 - cy) / 2 * h);
    const D_csmRectF& l = *context->layoutBounds;
    EXPECT_GE((cx + 1) / 2, l.x);
    EXPECT_LE((cx + 1) / 2, l.x + l.width);
    const Rgba& p = buffer[ty * w + tx];
    const double channels[4] = {p.r, p.g, p.b, p.a};
    EXPECT_EQ(0, channels[context->layoutChannel]) << q;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyContextsTest, ::testing::Values(5, 28));

TEST_F(RendererD3D11Test, PackProgramsAndTheirReload) {
  D_CubismShader_Korvan* shader = ExistingShaderInstance();
  ASSERT_NE(nullptr, shader);
  std::vector<int> before;
  for (int i = 0; i < 3; ++i) before.push_back(shader->VertexProgram(i));
  for (int i = 0; i < 7; ++i) before.push_back(shader->PixelProgram(i));
  for (int h : before) EXPECT_GT(h, 0);
  EXPECT_EQ(1, Live2DSystemState.packDecoded[1]);
  // Every shader handle deleted: the next frame loads all ten again.
  ASSERT_EQ(0, DeleteAllShaders());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, shader->VertexProgram(i));
  D_CubismRenderer_Korvan::BeginFrame(W, H);
  for (int i = 0; i < 3; ++i) EXPECT_GT(shader->VertexProgram(i), 0);
  for (int i = 0; i < 7; ++i) EXPECT_GT(shader->PixelProgram(i), 0);
  // The pack is reopened from the bytes decoded in place before.
  Live2D_ReleaseShaderPack();
  EXPECT_EQ(nullptr, Live2DSystemState.shaderPackImage);
  ASSERT_EQ(0, Live2D_SetupShaderPack(&Live2DSystemState.packDecoded[1], KvShaderPack_Live2D));
  EXPECT_GE(Live2D_LoadShaderFromPack("Live2DShader_PixelMasked.pso", 1), 0);
  EXPECT_EQ(-1, Live2D_LoadShaderFromPack("Live2DShader_Nothing.pso", 1));
}

TEST_F(RendererD3D11Test, PlatformStartOnTheSoftwareRendererFailsAfterBinding) {
  live2dtest::ResetCoreBinding();
  std::u16string path = live2dtest::Wide(live2dtest::FakeCoreFile());
  ASSERT_EQ(0, SetLive2DCoreLibraryPathW(path.c_str()));
  const int32_t kind = Backend.kind;
  Backend.kind = KV_BACKEND_SOFTWARE;
  EXPECT_EQ(-1, Live2D_StartPlatform());
  EXPECT_NE(nullptr, Live2DSystemState.coreModule);
  Backend.kind = kind;
  EXPECT_EQ(0, Live2D_StartPlatform());
  EXPECT_EQ(1, Live2DSystemState.direct3D11);
  EXPECT_EQ(0, Live2D_StopPlatform());
  EXPECT_EQ(nullptr, Live2DSystemState.coreModule);
}

}  // namespace
