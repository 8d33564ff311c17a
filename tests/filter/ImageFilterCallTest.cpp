// The filter calls' dispatcher: clipping, argument conversion, refusals and
// the request each pass's operation receives.
#include <climits>

#include "FilterTestSupport.h"
#include "KvImageFilterTestHooks.h"
#include "KvSystem.h"

namespace {

// The requests and parameters the operations of the last call received.
std::vector<ImageFilterRequest> Requests;
// Runs parallel to Requests: Record appends to both, so the same index describes the same
// operation. A test that clears only one of them loses that match.
std::vector<ImageFilterParams> Params;

// Stores copies, so the tests can look at them after the filter call has returned.
void Record(const ImageFilterRequest* request, const ImageFilterParams* params) {
  Requests.push_back(*request);
  Params.push_back(*params);
}

// The hook observes an operation without replacing it: BackScreenDestination expects inverted
// pixels while it is installed.
class FilterCallTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    Requests.clear();
    Params.clear();
    ImageFilter_OperationHook = Record;
  }
  void TearDown() override {
    // The hook is a global pointer, so it is removed here to stop tests of other fixtures from
    // recording.
    ImageFilter_OperationHook = nullptr;
    FilterTest::TearDown();
  }
};

// The exact round trip underlies the other tests that compare ReadGraph with the pixels they put
// in.
TEST_F(FilterCallTest, GraphsKeepTheirAlpha) {
  Pixels pixels = RandomPixels(12, 1);
  EXPECT_EQ(ReadGraph(MakeGraph(4, 3, pixels)), pixels);
}

TEST_F(FilterCallTest, ClippingOfRectanglesAndPositions) {
  // The sizes explain the expected cuts. In the third case only 50 - 45 = 5 columns and 20 - 12 =
  // 8 rows of the destination remain, so the source rectangle 30,20 ends at 35,28.
  const int source = MakeGraph(40, 30, Pixels(1200, 0xFF102030u));
  const int dest = MakeGraph(50, 20, Pixels(1000, 0));
  struct Case {
    int x1, y1, x2, y2, dx, dy;
    // A rectangle that clipping reduces to nothing succeeds with 0 and no operation, while one
    // that is already empty or reversed as given returns -1.
    int result;
    int calls;
    int32_t rect[4];
    int32_t pos[2];
  } cases[] = {
      // Source x1 -10: cut at 0, destination 10 further right; the same on y.
      {-10, -10, 20, 10, 5, 5, 0, 1, {0, 0, 20, 5}, {15, 15}},
      // Destination -10: the source starts 10 further right and down.
      {0, 0, 20, 20, -10, -10, 0, 1, {10, 10, 20, 20}, {0, 0}},
      // Past the source's far edge and the destination's far edge.
      {30, 20, 60, 60, 45, 12, 0, 1, {30, 20, 35, 28}, {45, 12}},
      // Positions at or beyond the destination: nothing to do.
      {0, 0, 10, 10, 50, 0, 0, 0, {}, {}},
      {0, 0, 10, 10, 0, 20, 0, 0, {}, {}},
      // Wholly outside the source.
      {40, 0, 50, 10, 0, 0, 0, 0, {}, {}},
      // Extreme coordinates clip without overflowing.
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0, {}, {}},
      {-5, -5, INT_MAX, INT_MAX, 0, 0, 0, 1, {0, 0, 40, 15}, {5, 5}},
      {0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0, 0, {}, {}},
      // Empty rectangles given by the caller are refused.
      {10, 0, 10, 10, 0, 0, -1, 0, {}, {}},
      {0, 10, 10, 5, 0, 0, -1, 0, {}, {}},
  };
  for (const Case& c : cases) {
    Requests.clear();
    EXPECT_EQ(FilterGraphRectTo(source, dest, c.x1, c.y1, c.x2, c.y2, c.dx, c.dy, KV_FILTER_INVERT), c.result)
        << c.x1 << "," << c.y1 << " at " << c.dx << "," << c.dy;
    // This has to be fatal, since Requests[0] is read below whenever a call is expected.
    ASSERT_EQ(static_cast<int>(Requests.size()), c.calls);
    if (c.calls == 0) continue;
    for (int i = 0; i < 4; i++) EXPECT_EQ(Requests[0].srcRect[i], c.rect[i]) << i;
    EXPECT_EQ(Requests[0].destPos[0], c.pos[0]);
    EXPECT_EQ(Requests[0].destPos[1], c.pos[1]);
  }
}

TEST_F(FilterCallTest, RefusedKindsAndHandles) {
  const int graph = MakeGraph(8, 8, Pixels(64, 0xFF000000u));
  // Kinds are refused on both sides of their range. For blends 36 is the first refused value, as
  // 35 is accepted in BlendRatiosAndPositions.
  EXPECT_EQ(FilterGraph(graph, 29), -1);
  EXPECT_EQ(FilterGraph(graph, -1), -1);
  EXPECT_EQ(BlendGraph(graph, graph, 255, 36), -1);
  EXPECT_EQ(BlendGraph(graph, graph, 255, -1), -1);
  // The number after the only graph created here serves as a handle without a graph; it is tried
  // as source, destination and blend graph.
  EXPECT_EQ(FilterGraph(graph + 1, KV_FILTER_INVERT), -1);
  EXPECT_EQ(FilterGraphTo(graph, graph + 1, KV_FILTER_INVERT), -1);
  EXPECT_EQ(BlendGraph(graph, graph + 1, 255, 0), -1);
  // The refusals come before any operation has started, so nothing can have been partly drawn.
  EXPECT_TRUE(Requests.empty());
}

TEST_F(FilterCallTest, BlendRatiosAndPositions) {
  const int source = MakeGraph(16, 16, Pixels(256, 0xFF808080u));
  const int blend = MakeGraph(32, 32, Pixels(1024, 0xFFFFFFFFu));
  // Ratios are limited to 0..255 before division by 255, so 300 gives 1 and -5 gives 0.
  for (auto [ratio, expected] : {std::pair{300, 1.0f}, {-5, 0.0f}, {128, 128 / 255.0f}}) {
    Requests.clear();
    Params.clear();
    BlendGraph(source, blend, ratio, 0);
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_FLOAT_EQ(Requests[0].blendRatio, expected);
    EXPECT_EQ(Requests[0].isBlend, 1);
    EXPECT_EQ(Requests[0].useBlendPos, 0);
  }
  // A stretched blend rectangle twice the source's size moves its corners
  // twice as far when clipping cuts the source.
  Requests.clear();
  // The source is 10 wide and the blend rectangle 20. Cutting 2 columns at the left of the source
  // moves the blend's left edge by 2 x 20 / 10 = 4, and the right edge stays at 20.
  BlendGraphRectScaledTo(source, blend, source, -2, 0, 8, 4, 0, 0, 20, 8, 0, 0, 255, 0);
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].blendX1, 4);
  EXPECT_EQ(Requests[0].blendX2, 20);
  EXPECT_EQ(Requests[0].scaleBlend, 1);
  // Selectors of the RGBA select mix.
  Requests.clear();
  Params.clear();
  BlendGraph(source, blend, 255, 1, 0, 1, 2, 7);
  ASSERT_EQ(Params.size(), 1u);
  EXPECT_EQ(Params[0].selector[3], 7);
  EXPECT_EQ(Params[0].pma, 0);
  Params.clear();
  // The premultiplied flag does not simply follow from a high kind number: 35 leaves it clear and
  // 19 sets it.
  BlendGraph(source, blend, 255, 35);
  EXPECT_EQ(Params[0].pma, 0);
  Params.clear();
  BlendGraph(source, blend, 255, 19);
  EXPECT_EQ(Params[0].pma, 1);
}

TEST_F(FilterCallTest, DownScaleDivisors) {
  const int graph = MakeGraph(16, 16, Pixels(256, 0xFF808080u));
  const int dest = MakeGraph(64, 64, Pixels(4096, 0));
  // The divisor is rounded up to 1, 2, 4 or 8 and capped there: 3 becomes 4, 7 becomes 8, and 9 is
  // brought down to 8. The 64 x 64 destination is large enough that it never limits the source.
  for (auto [given, used] : {std::pair{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {7, 8}, {9, 8}}) {
    Requests.clear();
    EXPECT_EQ(FilterGraphTo(graph, dest, KV_FILTER_DOWN_SCALE, given), 0);
    ASSERT_EQ(Requests.size(), 1u);
    EXPECT_EQ(Requests[0].divisor, used) << given;
    EXPECT_EQ(Requests[0].clearSourceAfter, 1);
  }
  // The destination limits the source to what fits after the division.
  Requests.clear();
  // Three destination pixels at divisor 4 take 12 source pixels, so the 16-pixel source is cut to
  // 12 in each direction.
  const int small = MakeGraph(3, 3, Pixels(9, 0));
  EXPECT_EQ(FilterGraphTo(graph, small, KV_FILTER_DOWN_SCALE, 4), 0);
  EXPECT_EQ(Requests[0].srcRect[2], 12);
  EXPECT_EQ(Requests[0].srcRect[3], 12);
}

TEST_F(FilterCallTest, ChromaGraphSizes) {
  const int luma = MakeGraph(24, 12, Pixels(288, 0xFF808080u));
  // Width and height are judged separately, each having to equal the luma size or half of it: 12 x
  // 12 luma-to-chroma mixes such as 6 x 12 aside, 24 or 12 wide and 12 or 6 high pass, while 8
  // wide or 5 high is refused.
  for (auto [w, h, result] : {std::tuple{24, 12, 0}, {12, 6, 0}, {6, 12, 0}, {8, 12, -1}, {24, 5, -1}}) {
    const int uv = MakeGraph(w, h, Pixels(size_t(w * h), 0xFF808080u));
    Requests.clear();
    EXPECT_EQ(FilterGraph(luma, KV_FILTER_YUV_TO_RGB_UV, uv), result) << w << "x" << h;
    EXPECT_EQ(Requests.size(), result == 0 ? 1u : 0u);
  }
}

TEST_F(FilterCallTest, OutputBlendSettingAndEqualHandles) {
  const int a = MakeGraph(4, 4, Pixels(16, 0));
  const int b = MakeGraph(4, 4, Pixels(16, 0));
  EXPECT_EQ(SetGraphFilterOutputBlend(1), 0);
  EXPECT_EQ(SetGraphFilterOutputBlend(2), -1);
  FilterGraphTo(a, b, KV_FILTER_INVERT);
  FilterGraph(a, KV_FILTER_INVERT);
  // The list is not cleared again in this test, so the two blends further down are entries 2 and
  // 3.
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].outputBlend, 1);  // mode 2 left 1 in force
  EXPECT_EQ(Requests[1].outputBlend, 0);  // equal handles always overwrite
  EXPECT_EQ(SetGraphBlendBilinear(0), 0);
  BlendGraph(a, b, 255, 0);
  EXPECT_EQ(Requests[2].blendSampling, 0);
  // Also leaves the setting at 1 for later tests; FilterTest::SetUp resets only the output blend.
  SetGraphBlendBilinear(1);
  BlendGraph(a, b, 255, 0);
  EXPECT_EQ(Requests[3].blendSampling, 1);
}

TEST_F(FilterCallTest, ConvertedArguments) {
  const int g = MakeGraph(4, 4, Pixels(16, 0xFF000000u));
  FilterGraph(g, KV_FILTER_MONO, 255, -51);
  FilterGraph(g, KV_FILTER_GAUSS, 16, 250);
  FilterGraph(g, KV_FILTER_BRIGHT_CLIP, 5, 128, 1, 0x00FF8000, 51);
  FilterGraph(g, KV_FILTER_HSB, 1, 120, 255, -255);
  FilterGraph(g, KV_FILTER_LEVEL, 10, 200, 150, 5, 250);
  FilterGraph(g, KV_FILTER_PMA_FIRST + 5, 0, 0, 0, 0, 0);  // kind 26: two colours on premultiplied colour
  FilterGraph(g, KV_FILTER_FLOAT_COLOR_SCALE, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0);
  // One entry per call, in call order, so the index in each check below is the position of its
  // call above.
  ASSERT_EQ(Params.size(), 7u);
  // Mono tints and HSB saturation are rescaled from 255 to 100, so 255 gives 100 and -51 gives
  // -20.
  EXPECT_FLOAT_EQ(Params[0].monoCb, 100.0f);
  EXPECT_FLOAT_EQ(Params[0].monoCr, -20.0f);
  EXPECT_EQ(Params[1].gaussWidth, 16);
  // Gauss strength and level gamma arrive in hundredths: 250 becomes 2.5 and 150 becomes 1.5.
  EXPECT_FLOAT_EQ(Params[1].gaussStrength, 2.5f);
  EXPECT_EQ(Params[2].clipCompare, 5);
  // The colour 0x00FF8000 is split into fractions of 255, and its alpha comes from the separate
  // argument: 51/255 = 0.2.
  EXPECT_FLOAT_EQ(Params[2].clipColor.red, 1.0f);
  EXPECT_FLOAT_EQ(Params[2].clipColor.green, 128 / 255.0f);
  EXPECT_FLOAT_EQ(Params[2].clipColor.alpha, 0.2f);
  EXPECT_EQ(Params[3].hsbMode, 1);
  EXPECT_FLOAT_EQ(Params[3].hsbSaturation, 100.0f);
  EXPECT_FLOAT_EQ(Params[4].levelGamma, 1.5f);
  EXPECT_EQ(Params[5].pma, 1);
  EXPECT_EQ(Requests[5].kind, KV_FILTER_PMA_FIRST + 5);
}

TEST_F(FilterCallTest, DeviceOnlyKindsDoNothingInSoftware) {
  const Pixels pixels = RandomPixels(64, 3);
  const int g = MakeGraph(8, 8, pixels);
  // These calls report success although nothing is drawn, so a caller cannot tell from the result
  // that the image is unchanged.
  EXPECT_EQ(FilterGraph(g, KV_FILTER_BICUBIC, 16, 16), 0);
  EXPECT_EQ(FilterGraph(g, KV_FILTER_LANCZOS3, 16, 16), 0);
  EXPECT_EQ(FilterGraph(g, KV_FILTER_SSAO, g, 1.0, 1.0, 1.0, 1.0, 0, 1.0), 0);
  EXPECT_EQ(FilterGraph(g, KV_FILTER_FLOAT_COLOR_SCALE, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0), 0);
  EXPECT_EQ(ReadGraph(g), pixels);
}

TEST_F(FilterCallTest, FailedOperationsFailTheCall) {
  const Pixels pixels = RandomPixels(16, 4);
  const int g = MakeGraph(4, 4, pixels);
  EXPECT_EQ(FilterGraph(g, KV_FILTER_BRIGHT_CLIP, 3, 100, 0), -1);  // compare mode 3
  EXPECT_EQ(FilterGraph(g, KV_FILTER_YUV_TO_RGB), -1);              // no chroma graph in software
  EXPECT_EQ(FilterGraph(g, KV_FILTER_GRADIENT_MAP, 12345, 0), -1);   // no such gradient graph
  // None of the three failed calls may have altered a pixel of the graph.
  EXPECT_EQ(ReadGraph(g), pixels);
}

TEST_F(FilterCallTest, BackScreenDestination) {
  const int g = MakeGraph(4, 4, Pixels(16, 0xFF204060u));
  const int running = LibraryState.running;
  // Set only around this one call and put back before the first ASSERT, which could otherwise
  // leave the test early with the flag still changed.
  LibraryState.running = 1;
  EXPECT_EQ(FilterGraphTo(g, KV_TARGET_BACK_SCREEN, KV_FILTER_INVERT), 0);
  LibraryState.running = running;
  BASEIMAGE screen;
  ASSERT_EQ(NewBaseImageXRGB8(4, 4, &screen), 0);
  ASSERT_EQ(ReadRenderTargetRect(0, 0, 4, 4, &screen), 0);
  int r, gr, b, a;
  // Reads the far corner of the 4 x 4 area, which shows that the whole graph arrived. Inverting
  // takes each channel from 255: 0x20 gives 0xDF, 0x40 gives 0xBF and 0x60 gives 0x9F.
  ReadBaseImagePixel(&screen, 3, 3, &r, &gr, &b, &a);
  EXPECT_EQ(r, 0xDF);
  EXPECT_EQ(gr, 0xBF);
  EXPECT_EQ(b, 0x9F);
  DiscardBaseImage(&screen);
}

}  // namespace
