// The Live2D renderer and its clipping masks seen through a recorder of the
// graphics-core calls, on models of the fake Core: draw order and the skip
// rules, blend modes, program pairs, the constant block, the render state
// cache, the settings given back after a model, buffer sets, the callback,
// mask contexts and their layout and matrices, user shaders.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KvShaderPacks.h"
#include "Live2DCoreSupport.h"
#include "Live2DGraphicsRecorder.h"

namespace live2drenderertest {

namespace {

using live2dtest::CoreModelTest;
using live2dtest::GraphicsRecorder;
using live2dtest::RecordedDraw;

// A drawable over the square [x0, x1] x [y0, y1] as two triangles, with
// extra JSON members.
std::string Quad(const std::string& id, float x0, float y0, float x1, float y1, const std::string& extra = "") {
  // The finished object must fit in 511 characters; snprintf cuts off anything longer, which would
  // leave the JSON unclosed.
  char text[512];
  std::snprintf(text, sizeof text,
                R"({"id": "%s", "vertices": [%g, %g, %g, %g, %g, %g, %g, %g], "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                    "indices": [0, 1, 2, 0, 2, 3]%s%s})",
                id.c_str(), x0, y0, x1, y0, x1, y1, x0, y1, extra.empty() ? "" : ", ", extra.c_str());
  return text;
}
// A drawable's place in the list is its index: the "masks" members, the context table and the
// bad-table doubles refer to drawables by that number.
std::string Model(const std::vector<std::string>& drawables) {
  std::string list;
  for (const std::string& d : drawables) list += (list.empty() ? "" : ", ") + d;
  return R"({"drawables": [)" + list + "]}";
}

// Doubles of two of the Core's drawable tables that hand out what no valid
// moc holds: drawable kBadDrawable's mask list and index list are replaced.
int g_badDrawable = -1;
// No model here has anywhere near 99 drawables, so this id lies past the end of each of them.
const int kBadMasks[1] = {99};
// BadIndex has the three vertices 0 to 2, so index 3 is the first one past its end.
const uint16_t kBadIndices[3] = {0, 1, 3};
// The entries found in the binding before a double replaced them; the doubles call through these
// to get the tables they alter.
CubismCoreFn_csmGetDrawableMasks g_realMasks = nullptr;
CubismCoreFn_csmGetDrawableIndices g_realIndices = nullptr;
// The table is static because the caller reads it after the return. The mask counts are not
// replaced, so the chosen drawable must declare as many masks in its JSON as kBadMasks holds,
// which is one.
const int** BadMasks(const csmModel* model) {
  static const int* table[64];
  const int** real = g_realMasks(model);
  const int count = KV_CORE(csmGetDrawableCount)(model);
  for (int i = 0; i < count && i < 64; ++i) table[i] = i == g_badDrawable ? kBadMasks : real[i];
  return table;
}
// Works like BadMasks. The index count still comes from the JSON, so the chosen drawable needs
// exactly three indices to match kBadIndices.
const uint16_t** BadIndices(const csmModel* model) {
  static const uint16_t* table[64];
  const uint16_t** real = g_realIndices(model);
  const int count = KV_CORE(csmGetDrawableCount)(model);
  for (int i = 0; i < count && i < 64; ++i) table[i] = i == g_badDrawable ? kBadIndices : real[i];
  return table;
}
// Puts a double in (the binding's release clears the tables).
void UseBadMasks(int drawable) {
  // The current entry is saved before it is overwritten; in the other order BadMasks would call
  // itself without end. A second call in the same test would have the same effect. g_badDrawable
  // is shared with UseBadIndices, so both doubles act on one drawable.
  g_badDrawable = drawable;
  g_realMasks = KV_CORE(csmGetDrawableMasks);
  CubismCoreApi.plain[kCore_csmGetDrawableMasks] = reinterpret_cast<void (*)()>(BadMasks);
}
void UseBadIndices(int drawable) {
  g_badDrawable = drawable;
  g_realIndices = KV_CORE(csmGetDrawableIndices);
  CubismCoreApi.plain[kCore_csmGetDrawableIndices] = reinterpret_cast<void (*)()>(BadIndices);
}

// Fixture that owns what its tests create: Renderer() enters each moc, model and renderer in a
// list, and TearDown disposes of them, so a test may stop at a failed assertion without cleaning
// up.
class RendererTest : public CoreModelTest {
 protected:
  // The recorder is in place before anything touches the graphics library, and the shader pack is
  // decoded before BeginFrame, which loads the programs from it. The handles are read last and
  // kept by slot, so that tests can name the program a draw should have used.
  void SetUp() override {
    CoreModelTest::SetUp();
    recorder_ = std::make_unique<GraphicsRecorder>();
    Live2DSystemState.direct3D11 = 1;
    ASSERT_EQ(0, Live2D_SetupShaderPack(&Live2DSystemState.packDecoded[1], KvShaderPack_Live2D));
    D_CubismRenderer_Korvan::BeginFrame(64, 64);
    D_CubismShader_Korvan* shader = ExistingShaderInstance();
    ASSERT_NE(nullptr, shader);
    for (int i = 0; i < 3; ++i) vertex_[i] = shader->VertexProgram(i);
    for (int i = 0; i < 7; ++i) pixel_[i] = shader->PixelProgram(i);
    for (int h : vertex_) ASSERT_GE(h, 0);
    for (int h : pixel_) ASSERT_GE(h, 0);
  }
  // Takes things down in reverse order of dependence: renderers before the models they draw,
  // models before their mocs, then the shared renderer statics and the shader pack. The recorder
  // goes after these, so it is still there when they release their graphics handles. The global
  // state is put back because it outlives the test.
  void TearDown() override {
    for (D_CubismRenderer_Korvan* r : renderers_) D_CubismRenderer_Korvan::DisposeRenderer(r);
    renderers_.clear();
    // Model i was made from moc i. The loop is bounded by own_ because a moc whose instantiation
    // failed has no model.
    for (size_t i = 0; i < own_.size(); ++i) mocs_[i]->DisposeModel(own_[i]);
    for (D_CubismMoc* moc : mocs_) D_CubismMoc::DisposeMoc(moc);
    own_.clear();
    mocs_.clear();
    D_CubismRenderer_Korvan::ReleaseRendererStatics();
    Live2D_ReleaseShaderPack();
    Live2DSystemState.direct3D11 = 0;
    Live2DSystemState.drawCallback = nullptr;
    for (int& s : Live2DSystemState.userShaders) s = 0;
    recorder_.reset();
    CoreModelTest::TearDown();
  }

  // A renderer set up for a model of the description, updated once, with
  // texture 0 bound to graph 7 and texture 1 to graph 8.
  D_CubismRenderer_Korvan* Renderer(const std::string& description) {
    std::vector<uint8_t> bytes = live2dtest::FakeMocWriter::Write(description);
    D_CubismMoc* moc = D_CubismMoc::ReviveMoc(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // On failure the caller gets null and must assert on it; whatever was made so far is already
    // in the lists for TearDown.
    if (moc == nullptr) return nullptr;
    mocs_.push_back(moc);
    D_CubismModel* model = moc->InstantiateModel();
    if (model == nullptr) return nullptr;
    own_.push_back(model);
    model->EvaluateCore();
    D_CubismRenderer_Korvan* r = D_CubismRenderer_Korvan::NewRenderer();
    renderers_.push_back(r);
    r->Setup(model, 0);
    r->BindTextureGraph(0, 7);
    r->BindTextureGraph(1, 8);
    return r;
  }
  void Paint(D_CubismRenderer_Korvan* r) {
    // Clearing first drops the calls made while the renderer was set up, so counts and indices in
    // the tests refer to this one paint.
    recorder_->Clear();
    r->PaintModel();
  }
  // The x of a draw's first vertex (the tests place each drawable apart).
  static float FirstX(const RecordedDraw& d) { return d.vertices.empty() ? NAN : d.vertices[0]; }

  std::unique_ptr<GraphicsRecorder> recorder_;
  std::vector<D_CubismRenderer_Korvan*> renderers_;
  std::vector<D_CubismMoc*> mocs_;
  std::vector<D_CubismModel*> own_;
  // Program handles by slot, as loaded in SetUp: three vertex and seven pixel programs.
  int vertex_[3] = {}, pixel_[7] = {};
};

// Each skipped drawable has its own reason: zero opacity, no indices, a texture number with no
// graph bound, order 12 among ten drawables, an order shared by two (neither is drawn), and an
// index past the vertices.
TEST_F(RendererTest, DrawsInRenderOrderAndSkipsWhatCannotBeDrawn) {
  UseBadIndices(9);  // BadIndex's indices become {0, 1, 3}
  // x tells the drawables apart; orders 4, 0, 3 are drawn as 0 (x 10), 3 (x 30), 4 (x 0).
  D_CubismRenderer_Korvan* r = Renderer(Model({
      Quad("A", 0, 0, 1, 1, R"("order": 4)"),
      Quad("B", 10, 0, 11, 1, R"("order": 0)"),
      Quad("Invisible", 20, 0, 21, 1, R"("order": 1, "opacity": 0)"),
      Quad("C", 30, 0, 31, 1, R"("order": 3)"),
      R"({"id": "NoIndices", "vertices": [40, 0, 41, 0, 41, 1], "order": 2})",
      Quad("NoGraph", 50, 0, 51, 1, R"("order": 5, "texture": 5)"),
      Quad("OutOfRange", 60, 0, 61, 1, R"("order": 12)"),
      Quad("Twice1", 70, 0, 71, 1, R"("order": 6)"),
      Quad("Twice2", 80, 0, 81, 1, R"("order": 6)"),
      R"({"id": "BadIndex", "vertices": [90, 0, 91, 0, 91, 1], "uvs": [0, 0, 1, 0, 1, 1], "indices": [0, 1, 2],
          "order": 7})",
  }));
  ASSERT_NE(nullptr, r);
  Paint(r);
  std::vector<float> order;
  // A draw without vertices would add NAN, which equals nothing, so the comparison below would
  // fail.
  for (const RecordedDraw& d : recorder_->draws) order.push_back(FirstX(d));
  EXPECT_EQ((std::vector<float>{10, 30, 0}), order);
  // The absent texture number was looked up and now holds 0.
  ASSERT_TRUE(r->TextureTable().Contains(5));
  EXPECT_EQ(0, r->TextureTable()[5]);
  // Vertices go as written: positions at 0 (z 0), texture coordinates at 72.
  const RecordedDraw& first = recorder_->draws[0];
  // Four floats for each vertex, x, y, u, v, in the corner order written by Quad: the second
  // corner is 11, 0 with texture coordinates 1, 0.
  EXPECT_EQ((std::vector<float>{10, 0, 0, 0, 11, 0, 1, 0, 11, 1, 1, 1, 10, 1, 0, 1}), first.vertices);
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), first.indices);
}

TEST_F(RendererTest, BlendModesProgramsAndAdditiveWins) {
  // vertexIndex and pixelIndex are slots in vertex_ and pixel_. In the table below, flags 7 sets
  // both the additive and the multiplicative bit and still gives 25, the additive mode. Flags 12
  // is 8 + 4, so the mask is inverted and pixel slot 3 replaces 2. Premultiplied colour moves the
  // pixel slot up by three: 1 to 4, 2 to 5, 3 to 6.
  struct Case {
    const char* extra;
    bool premultiplied;
    int blendMode, vertexIndex, pixelIndex;
  };
  // flags: bit 0 additive, bit 1 multiplicative, bit 3 inverted mask.
  const Case cases[] = {
      {R"("flags": 4)", false, 24, 1, 1},
      {R"("flags": 5)", false, 25, 1, 1},
      {R"("flags": 6)", false, 26, 1, 1},
      {R"("flags": 7)", false, 25, 1, 1},
      {R"("flags": 4)", true, 24, 1, 4},
      {R"("flags": 4, "masks": [1])", false, 24, 2, 2},
      {R"("flags": 12, "masks": [1])", false, 24, 2, 3},
      {R"("flags": 4, "masks": [1])", true, 24, 2, 5},
      {R"("flags": 12, "masks": [1])", true, 24, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extra) + (c.premultiplied ? " premultiplied" : ""));
    // D is drawable 0 and M drawable 1, hence "masks": [1]. M starts at x 5, which tells its mask
    // draw from D's.
    D_CubismRenderer_Korvan* r = Renderer(Model({Quad("D", 0, 0, 1, 1, c.extra), Quad("M", 5, 5, 6, 6)}));
    ASSERT_NE(nullptr, r);
    r->SetPremultiplied(c.premultiplied);
    Paint(r);
    bool masked = std::string(c.extra).find("masks") != std::string::npos;
    // Masked: the mask pass first (programs 0, 0, mode 27), then D and M.
    ASSERT_EQ(masked ? 3u : 2u, recorder_->draws.size());
    if (masked) {
      const RecordedDraw& mask = recorder_->draws[0];
      EXPECT_EQ(vertex_[0], mask.vertexShader);
      EXPECT_EQ(pixel_[0], mask.pixelShader);
      EXPECT_EQ(27, mask.blendMode);
      EXPECT_EQ(5.0f, FirstX(mask));
    }
    // The mask pass puts one draw in front, so D moves from place 0 to place 1.
    const RecordedDraw& d = recorder_->draws[masked ? 1 : 0];
    EXPECT_EQ(0.0f, FirstX(d));
    EXPECT_EQ(c.blendMode, d.blendMode);
    EXPECT_EQ(vertex_[c.vertexIndex], d.vertexShader);
    EXPECT_EQ(pixel_[c.pixelIndex], d.pixelShader);
    EXPECT_EQ(7, d.texture0);
    if (masked) EXPECT_EQ(r->MaskFrame(0)->colorBuffer, d.texture1);
  }
}

TEST_F(RendererTest, ConstantBlockHoldsTransposedMatricesAndColours) {
  D_CubismRenderer_Korvan* r = Renderer(Model({
      Quad("D", 0, 0, 1, 1, R"("opacity": 0.5, "multiply": [0.5, 0.25, 1, 1], "screen": [0.1, 0.2, 0.3, 1])"),
      Quad("Clipped", 0, 0, 2, 4, R"("masks": [0])"),
  }));
  ASSERT_NE(nullptr, r);
  D_CubismMatrix44 m;
  float* e = m.ElementArray();
  // Sixteen different values, so that a swapped row, column or register shows up.
  for (int i = 0; i < 16; ++i) e[i] = static_cast<float>(i + 1);
  r->SetDrawMatrix(m);
  r->SetBaseColor(0.8f, 0.6f, 0.4f, 1.0f);
  r->SetPremultiplied(true);
  Paint(r);
  ASSERT_EQ(3u, recorder_->draws.size());  // mask of Clipped (D), D, Clipped
  const std::vector<float>& b = recorder_->draws[1].block;
  // Twelve registers of four floats: 0 to 3 the matrix, 4 to 7 the clip matrix, 8 the base colour
  // or, in the mask pass, the rectangle, 9 the multiply colour, 10 the screen colour, 11 the
  // channel selector.
  ASSERT_EQ(48u, b.size());
  // A register takes every fourth element of the matrix. For register 1 and component 2, element 1
  // + 4 * 2 = 9, which holds 10, must stand at block[6].
  for (int reg = 0; reg < 4; ++reg)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(e[reg + 4 * c], b[reg * 4 + c]) << reg << "," << c;
  // Colour premultiplied by a' = base alpha x opacity.
  const float a = 0.5f;
  EXPECT_FLOAT_EQ(0.8f * a, b[32]);
  EXPECT_FLOAT_EQ(0.6f * a, b[33]);
  EXPECT_FLOAT_EQ(0.4f * a, b[34]);
  EXPECT_FLOAT_EQ(a, b[35]);
  EXPECT_EQ((std::vector<float>{0.5f, 0.25f, 1, 1, 0.1f, 0.2f, 0.3f, 1}), std::vector<float>(b.begin() + 36, b.begin() + 44));

  // The mask pass: the context's mask matrix, its rectangle in clip space
  // (one context: the whole buffer) and channel 0's selector.
  D_CubismClippingContext* context = r->ClippingManager()->DrawContextTable()[1];
  ASSERT_NE(nullptr, context);
  const std::vector<float>& mask = recorder_->draws[0].block;
  const float* mm = context->maskMatrix.ElementArray();
  for (int reg = 0; reg < 4; ++reg)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mm[reg + 4 * c], mask[reg * 4 + c]);
  // Left, bottom, right and top as 2 * v - 1 of the layout: 0 becomes -1 and 1 becomes 1.
  EXPECT_EQ((std::vector<float>{-1, -1, 1, 1}), std::vector<float>(mask.begin() + 32, mask.begin() + 36));
  EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), std::vector<float>(mask.begin() + 44, mask.begin() + 48));
  // The clipped draw: the clip registers hold the context's draw matrix.
  const std::vector<float>& clipped = recorder_->draws[2].block;
  // The clip matrix is transposed in the same way, starting at float 16, which is register 4.
  const float* dm = context->drawMatrix.ElementArray();
  for (int reg = 0; reg < 4; ++reg)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dm[reg + 4 * c], clipped[16 + reg * 4 + c]);
  EXPECT_EQ((std::vector<float>{1, 0, 0, 0}), std::vector<float>(clipped.begin() + 44, clipped.begin() + 48));
}

TEST_F(RendererTest, RenderStateCache) {
  D_CubismRenderState_Korvan* state = RenderStateInstance();
  // Resetting makes the cache forget what it last sent, so the next call of each kind goes through
  // whatever ran before this test.
  state->ResetForFrame();
  recorder_->Clear();
  state->ApplyBlend(6, nullptr, -1, false);
  EXPECT_EQ(0, recorder_->Count("SetBlending"));
  state->ApplyCulling(0, false);
  // Argument 0 reaches the library as mode 1. The same call again, just below, adds nothing to the
  // list.
  EXPECT_EQ((std::vector<std::string>{"SetCullingMode(1)"}), recorder_->calls);
  state->ApplyCulling(0, false);
  state->ApplyViewport(0, 0, 64, 32, 0, 1, false);
  state->ApplyViewport(0, 0, 64, 32, 0, 1, false);
  EXPECT_EQ((std::vector<std::string>{"SetCullingMode(1)", "SetClipRect(0,0,64,32)"}), recorder_->calls);
  // The third identical viewport is sent again only because of this reset, which brings the count
  // to two.
  state->ResetForFrame();
  state->ApplyViewport(0, 0, 64, 32, 0, 1, false);
  EXPECT_EQ(2, recorder_->Count("SetClipRect"));
  // Consecutive drawables with the same blend and culling reach the library once.
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("A", 0, 0, 1, 1, R"("flags": 4)"),
                                               Quad("B", 2, 0, 3, 1, R"("flags": 4)")}));
  ASSERT_NE(nullptr, r);
  Paint(r);
  EXPECT_EQ(2u, recorder_->draws.size());
  // One entry of 24 serves both draws; the second entry is the earlier setting coming back after
  // the model.
  EXPECT_EQ((std::vector<std::string>{"SetBlending(24,255)", "SetBlending(0,255)"}), recorder_->Matching("SetBlending"));
  EXPECT_EQ((std::vector<std::string>{"SetCullingMode(0)", "SetCullingMode(1)"}), recorder_->Matching("SetCullingMode"));
}

TEST_F(RendererTest, LibrarySettingsComeBackAfterAModelWithDepthOff) {
  // B has a mask, so the paint also switches the render target, and the check of g.target below
  // has something to prove.
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("A", 0, 0, 1, 1), Quad("B", 2, 0, 3, 1, R"("masks": [0])")}));
  ASSERT_NE(nullptr, r);
  GraphicsRecorder& g = *recorder_;
  g.blendMode = 3, g.blendParam = 128, g.culling = 1, g.filter = 0, g.anisotropy = 4, g.alphaMode = 5, g.alphaRef = 9;
  g.area = RECT{1, 2, 30, 40};
  // Depth is the exception among these settings: it goes in as 1 and is expected to be 0
  // afterwards.
  g.depth = 1;
  Paint(r);
  EXPECT_EQ(3, g.blendMode);
  EXPECT_EQ(128, g.blendParam);
  EXPECT_EQ(1, g.culling);
  EXPECT_EQ(0, g.filter);
  EXPECT_EQ(4, g.anisotropy);
  EXPECT_EQ(5, g.alphaMode);
  EXPECT_EQ(9, g.alphaRef);
  EXPECT_EQ(1, g.area.left);
  EXPECT_EQ(40, g.area.bottom);
  EXPECT_EQ(0, g.depth);
  EXPECT_EQ(-2, g.target);
  // The draws ran with every pixel passing the alpha test.
  EXPECT_EQ("SetAlphaTest(8,0)", g.Matching("SetAlphaTest").front());
  // Without a model nothing changes.
  D_CubismRenderer_Korvan* empty = D_CubismRenderer_Korvan::NewRenderer();
  renderers_.push_back(empty);
  Paint(empty);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(RendererTest, CallbackOncePerDrawnMeshMasksIncluded) {
  // Static because the callback is a lambda without captures, which can still reach a static
  // local. It is cleared since it would keep its entries if the test ran again in the same
  // process.
  static std::vector<std::pair<int, int>> seen;
  seen.clear();
  Live2DSystemState.drawCallback = [](int model, int texture, intptr_t data) {
    seen.push_back({model, texture});
    EXPECT_EQ(42, data);
  };
  Live2DSystemState.drawCallbackData = 42;
  Live2DSystemState.modelBeingDrawn = 1234;
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("M", 0, 0, 1, 1, R"("texture": 1, "opacity": 0)"),
                                               Quad("D", 2, 0, 3, 1, R"("masks": [0])"),
                                               Quad("Hidden", 4, 0, 5, 1, R"("opacity": 0)")}));
  ASSERT_NE(nullptr, r);
  Paint(r);
  // TearDown does not reset this field, so the test does it itself.
  Live2DSystemState.modelBeingDrawn = 0;
  // The invisible mask M is drawn into the buffer (texture 1), then D (texture 0).
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1234, 1}, {1234, 0}}), seen);
  // Hidden causes neither a draw nor a callback, so the two counts agree.
  EXPECT_EQ(2u, recorder_->draws.size());
}

TEST_F(RendererTest, BufferSetsAlternate) {
  const std::string model = Model({Quad("A", 0, 0, 1, 1)});
  D_CubismRenderer_Korvan* one = Renderer(model);
  // The count is a static setting that a renderer takes over when it is made: it is 2 only while
  // the second renderer is created, yet that renderer goes on alternating. It returns to 1 before
  // the assertions, so a failure cannot carry it into later tests.
  D_CubismRenderer_Korvan::SetBufferSetCount(2);
  D_CubismRenderer_Korvan* two = Renderer(model);
  D_CubismRenderer_Korvan::SetBufferSetCount(1);
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, two);
  std::vector<int> used;
  for (int i = 0; i < 3; ++i) {
    Paint(one);
    used.push_back(recorder_->draws.at(0).vertexBuffer);
  }
  EXPECT_EQ(used[0], used[1]);
  EXPECT_EQ(used[0], used[2]);
  used.clear();
  for (int i = 0; i < 3; ++i) {
    Paint(two);
    used.push_back(recorder_->draws.at(0).vertexBuffer);
  }
  // Three paints use sets 0, 1, 0, so the first and third share a buffer and the second uses that
  // of set 1.
  EXPECT_NE(used[0], used[1]);
  EXPECT_EQ(used[0], used[2]);
  EXPECT_EQ(two->VertexBufferOf(1, 0), used[1]);
}

TEST_F(RendererTest, BaseColourClamps) {
  D_CubismRenderer_Korvan r;
  // Each component is held to the range 0 to 1: -1 becomes 0, 2 and 3 become 1, and 0.5 stays.
  r.SetBaseColor(-1, 2, 0.5f, 3);
  D_CubismRenderer::CubismTextureColor c = r.GetBaseColor();
  EXPECT_EQ(0.0f, c.R);
  EXPECT_EQ(1.0f, c.G);
  EXPECT_EQ(0.5f, c.B);
  EXPECT_EQ(1.0f, c.A);
}

TEST_F(RendererTest, MaskSetsShareContextsWhateverTheirOrder) {
  UseBadMasks(6);  // Bad's mask list becomes {99}
  D_CubismRenderer_Korvan* r = Renderer(Model({
      Quad("A", 0, 0, 1, 1, R"("masks": [3, 5])"), Quad("B", 0, 0, 1, 1, R"("masks": [5, 3])"),
      Quad("C", 0, 0, 1, 1, R"("masks": [3])"), Quad("M3", 0, 0, 1, 1), Quad("E", 0, 0, 1, 1, R"("masks": [3, 5])"),
      Quad("M5", 0, 0, 1, 1), Quad("Bad", 0, 0, 1, 1, R"("masks": [0])")}));
  ASSERT_NE(nullptr, r);
  D_CubismClippingManager_Korvan* m = r->ClippingManager();
  ASSERT_NE(nullptr, m);
  auto& table = m->DrawContextTable();
  // A, B and E name the same two masks, B in reverse order, and share one context. C uses only
  // mask 3 and gets its own.
  EXPECT_EQ(table[0], table[1]);
  EXPECT_EQ(table[0], table[4]);
  EXPECT_NE(table[0], table[2]);
  // M3 has no masks, so its entry is null; code reading the table must expect that.
  EXPECT_EQ(nullptr, table[3]);
  // The sets are {3, 5}, {3} and Bad's {99}. The unusable id still gets a context.
  EXPECT_EQ(3, m->Contexts().count());
  EXPECT_EQ((std::vector<int>{0, 1, 4}),
            std::vector<int>(table[0]->clippedDrawables->begin(), table[0]->clippedDrawables->end()));
  // A mask id beyond the drawables is never drawn.
  Paint(r);
  for (const RecordedDraw& d : recorder_->draws) EXPECT_FALSE(d.vertices.empty());
}

TEST_F(RendererTest, MaskMatrixMapsTheWidenedBoundsOntoTheLayout) {
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("M", 0, 0, 1, 1), Quad("D", -3, 2, -1, 6, R"("masks": [0])")}));
  ASSERT_NE(nullptr, r);
  Paint(r);
  D_CubismClippingContext* c = r->ClippingManager()->DrawContextTable()[1];
  ASSERT_TRUE(c->inUse);
  // The bounds come from the clipped drawable D, not from its mask M, which covers 0 to 1.
  EXPECT_FLOAT_EQ(-3, c->clippedBounds->x);
  EXPECT_FLOAT_EQ(-1 - -3, c->clippedBounds->width);
  // D lies wholly left of zero, so a search for the right edge that began at 0 would report width
  // 3 instead of 2.
  EXPECT_LT(c->clippedBounds->x + c->clippedBounds->width, 0.0f);
  // The bounds grow by 5% of their size on each side: x from -3.1 to -0.9 and y from 1.8 to 6.2.
  const float tx = -3 - 0.05f * 2, ty = 2 - 0.05f * 4, tw = 2 * 1.1f, th = 4 * 1.1f;
  const D_csmRectF& l = *c->layoutBounds;
  const D_CubismMatrix44& mm = c->maskMatrix;
  // The mask matrix leads to clip space, where a layout position v lies at 2 * v - 1. A single
  // context has the whole buffer, so -3.1 maps to -1 and -0.9 to 1.
  EXPECT_NEAR(2 * l.x - 1, mm.MapX(tx), 1e-5);
  EXPECT_NEAR(2 * (l.x + l.width) - 1, mm.MapX(tx + tw), 1e-5);
  EXPECT_NEAR(2 * l.y - 1, mm.MapY(ty), 1e-5);
  EXPECT_NEAR(2 * (l.y + l.height) - 1, mm.MapY(ty + th), 1e-5);
  const D_CubismMatrix44& dm = c->drawMatrix;
  // The draw matrix leads to positions in the mask buffer, with y running the other way: 1.8 maps
  // to 0 and 6.2 to -1.
  EXPECT_NEAR(l.x, dm.MapX(tx), 1e-5);
  EXPECT_NEAR(l.y, dm.MapY(ty), 1e-5);
  EXPECT_NEAR(l.y - l.height, dm.MapY(ty + th), 1e-5);
  // A context whose drawables have no area still has bounds, but one with
  // no vertex at all is not in use; with none in use the buffer is untouched.
  D_CubismRenderer_Korvan* none = Renderer(Model({Quad("M", 0, 0, 1, 1),
                                                  R"({"id": "V", "masks": [0], "order": 1})"}));
  ASSERT_NE(nullptr, none);
  Paint(none);
  D_CubismClippingContext* unused = none->ClippingManager()->DrawContextTable()[1];
  EXPECT_FALSE(unused->inUse);
  EXPECT_EQ(0.0f, unused->clippedBounds->width);
  EXPECT_EQ(0, recorder_->Count("ClearRenderTarget"));
  EXPECT_EQ(0, recorder_->Count("SelectRenderTarget"));
}

// Layouts for n contexts in use: (channel, x, y, width, height) of each.
TEST_F(RendererTest, LayoutsByContextCount) {
  struct Expect {
    int channel;
    float x, y, w, h;
  };
  auto layout = [](int n) {
    D_CubismClippingManager_Korvan manager;
    static const int ids[1] = {0};
    for (int i = 0; i < n; ++i) {
      auto* c = NewFrameworkObject<D_CubismClippingContext>(&manager, ids, 1);
      c->inUse = true;
      manager.Contexts().AddLast(c);
    }
    // One context not in use in the middle takes no part.
    auto* idle = NewFrameworkObject<D_CubismClippingContext>(&manager, ids, 1);
    manager.Contexts().AddLast(idle);
    // The argument counts the contexts in use, so the idle one is not part of n. It is also left
    // out when the results are gathered, and index i below means the i-th context in use.
    manager.AssignLayout(n);
    std::vector<Expect> out;
    for (D_CubismClippingContext* c : manager.Contexts()) {
      if (!c->inUse) continue;
      const D_csmRectF& l = *c->layoutBounds;
      out.push_back({c->layoutChannel, l.x, l.y, l.width, l.height});
    }
    return out;
  };
  const float t = 1.0f / 3, u = 0.33333334f;
  auto check = [](const std::vector<Expect>& got, int index, Expect want) {
    SCOPED_TRACE(index);
    // A failed assertion leaves this lambda only, which is enough to keep got[index] from being
    // read past the end.
    ASSERT_LT(static_cast<size_t>(index), got.size());
    EXPECT_EQ(want.channel, got[index].channel);
    EXPECT_NEAR(want.x, got[index].x, 1e-6);
    EXPECT_NEAR(want.y, got[index].y, 1e-6);
    EXPECT_NEAR(want.w, got[index].w, 1e-6);
    EXPECT_NEAR(want.h, got[index].h, 1e-6);
  };
  auto one = layout(1);
  check(one, 0, {0, 0, 0, 1, 1});
  auto three = layout(3);
  for (int i = 0; i < 3; ++i) check(three, i, {i, 0, 0, 1, 1});
  // Contexts are spread over four channels and the remainder goes to the first ones: 5 is one each
  // plus one more, so channel 0 is split into two halves and contexts 2 to 4 have channels 1 to 3
  // whole.
  auto five = layout(5);
  check(five, 0, {0, 0, 0, 0.5f, 1});
  check(five, 1, {0, 0.5f, 0, 0.5f, 1});
  for (int i = 2; i < 5; ++i) check(five, i, {i - 1, 0, 0, 1, 1});
  // Here the remainder is two, so channels 0 and 1 are halved.
  auto six = layout(6);
  check(six, 0, {0, 0, 0, 0.5f, 1});
  check(six, 1, {0, 0.5f, 0, 0.5f, 1});
  check(six, 2, {1, 0, 0, 0.5f, 1});
  check(six, 3, {1, 0.5f, 0, 0.5f, 1});
  check(six, 4, {2, 0, 0, 1, 1});
  check(six, 5, {3, 0, 0, 1, 1});
  // Three to a channel use quarters, and the fourth quarter stays empty. Context 5 has channel 5 /
  // 3 = 1 and place 2 in it, so x is 0 and y is 0.5.
  auto twelve = layout(12);
  for (int i = 0; i < 12; ++i) check(twelve, i, {i / 3, 0.5f * (i % 3 % 2), 0.5f * (i % 3 / 2), 0.5f, 0.5f});
  // Seven to a channel use a grid of three by three. Context 12 has channel 1 and place 5, which
  // is column 2, row 1.
  auto many = layout(28);
  for (int i = 0; i < 28; ++i) check(many, i, {i / 7, (i % 7 % 3) * t, (i % 7 / 3) * t, u, u});
  // Ten to a channel would not fit the nine cells, so each context is given the whole of channel
  // 0.
  auto forty = layout(40);
  for (int i = 0; i < 40; ++i) check(forty, i, {0, 0, 0, 1, 1});
}

TEST_F(RendererTest, UserShaderReplacesTheBuiltInProgramOfItsSlot) {
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("M", 0, 0, 1, 1), Quad("D", 2, 0, 3, 1, R"("masks": [0])"),
                                               Quad("I", 2, 0, 3, 1, R"("masks": [0], "flags": 8)")}));
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(0, SetLive2DUserShader(kLive2DPixelMasked, 555));
  Paint(r);
  ASSERT_EQ(4u, recorder_->draws.size());
  EXPECT_EQ(pixel_[0], recorder_->draws[0].pixelShader);
  EXPECT_EQ(pixel_[1], recorder_->draws[1].pixelShader);
  EXPECT_EQ(555, recorder_->draws[2].pixelShader);
  EXPECT_EQ(pixel_[3], recorder_->draws[3].pixelShader);
  // Handle 0 gives the slot back to the built-in program.
  ASSERT_EQ(0, SetLive2DUserShader(kLive2DPixelMasked, 0));
  Paint(r);
  EXPECT_EQ(pixel_[2], recorder_->draws[2].pixelShader);
}

TEST_F(RendererTest, LostProgramsAreLoadedAgainAtTheNextFrame) {
  D_CubismShader_Korvan* shader = ExistingShaderInstance();
  for (int h : vertex_) recorder_->Lose(h);
  for (int h : pixel_) recorder_->Lose(h);
  // A lost handle is reported as -1 until a later BeginFrame has loaded the program again.
  EXPECT_EQ(-1, shader->VertexProgram(0));
  recorder_->Clear();
  D_CubismRenderer_Korvan::BeginFrame(64, 64);
  // Three vertex and seven pixel programs. The second BeginFrame below finds them alive and loads
  // nothing.
  EXPECT_EQ(10, recorder_->Count("ShaderNew"));
  for (int i = 0; i < 3; ++i) EXPECT_GE(shader->VertexProgram(i), 0);
  for (int i = 0; i < 7; ++i) EXPECT_GE(shader->PixelProgram(i), 0);
  recorder_->Clear();
  D_CubismRenderer_Korvan::BeginFrame(64, 64);
  EXPECT_EQ(0, recorder_->Count("ShaderNew"));
}

TEST_F(RendererTest, Direct3D9SetsRegistersAndReleasesThem) {
  Live2DSystemState.direct3D11 = 0;
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("A", 0, 0, 1, 1, R"("multiply": [0.5, 0.5, 0.5, 1])")}));
  ASSERT_NE(nullptr, r);
  // Without Direct3D 11 the constants go to shader registers, so no constant buffer exists and its
  // handle is -1.
  EXPECT_EQ(-1, r->ConstantBufferOf(0, 0));
  Paint(r);
  ASSERT_EQ(1u, recorder_->draws.size());
  EXPECT_EQ(0, recorder_->Count("BindConstantBuffer"));
  EXPECT_EQ(0.5f, recorder_->draws[0].block[36]);
  // The two ranges together cover the twelve registers of the block: 0 to 7 for the vertex program
  // and 8 to 11 for the pixel program.
  EXPECT_EQ(1, recorder_->Count("ReleaseVertexShaderFloat4Range(0,8)"));
  EXPECT_EQ(1, recorder_->Count("ReleasePixelShaderFloat4Range(8,4)"));
}

TEST_F(RendererTest, MaskBufferWithoutColourBufferSkipsTheMaskPass) {
  // Set before the renderer is made, so that no mask colour buffer can be had at any point.
  recorder_->failRenderTargets = 1;
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("M", 0, 0, 1, 1), Quad("D", 2, 0, 3, 1, R"("masks": [0])")}));
  ASSERT_NE(nullptr, r);
  Paint(r);
  // Only M and D themselves are drawn. D is not dropped; it goes to the normal target with no mask
  // texture.
  ASSERT_EQ(2u, recorder_->draws.size());
  EXPECT_EQ(-1, recorder_->draws[1].texture1);
  EXPECT_EQ(-2, recorder_->draws[0].target);
  EXPECT_EQ(0, recorder_->Count("ClearRenderTarget"));
}

TEST_F(RendererTest, HighPrecisionDrawsEachContextsMasksBeforeItsDrawable) {
  D_CubismRenderer_Korvan* r = Renderer(Model({Quad("M", 0, 0, 1, 1), Quad("D", 2, 0, 3, 1, R"("masks": [0])"),
                                               Quad("N", 4, 0, 5, 1), Quad("E", 6, 0, 7, 1, R"("masks": [2])")}));
  ASSERT_NE(nullptr, r);
  r->SetPrecisionMasking(true);
  Paint(r);
  std::vector<float> order;
  for (const RecordedDraw& d : recorder_->draws) order.push_back(FirstX(d));
  // M itself, then M as D's mask and D, then N itself, N as E's mask and E. Without this mode the
  // mask draws come first, before any drawable.
  EXPECT_EQ((std::vector<float>{0, 0, 2, 4, 4, 6}), order);
  const int buffer = r->MaskFrame(0)->colorBuffer;
  EXPECT_EQ(buffer, recorder_->draws[1].target);
  EXPECT_EQ(-2, recorder_->draws[2].target);
  // One clear for each of the two contexts, since both draw into the same buffer.
  EXPECT_EQ(2, recorder_->Count("ClearRenderTarget(" + std::to_string(buffer) + ")"));
  // The buffer is drawn anew for each clipped drawable, so contexts need not share it and each has
  // all of channel 0.
  for (D_CubismClippingContext* c : r->ClippingManager()->Contexts()) {
    EXPECT_EQ(0, c->layoutChannel);
    EXPECT_EQ(1.0f, c->layoutBounds->width);
  }
}

}  // namespace

}  // namespace live2drenderertest
