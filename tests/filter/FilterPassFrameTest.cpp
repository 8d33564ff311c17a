// The device pass frame's rules: the output and assembly slot of each pass,
// the work textures' size classes, the pass counts of each back end, and the
// shader cache's reset.
#include <gtest/gtest.h>

#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvImageFilter.h"
#include "KvImageFilterDevice.h"

namespace {

TEST(FilterPassFrame, PassRoutes) {
  struct Case {
    const char* what;
    ImageFilterRouteInput in;
    int output, assembly;
    bool assemble;
  } cases[] = {
      // In place on a render-target graph: work slot 1, copied back afterwards.
      {"in place", {true, false, true, true, 0, 0, 1, true}, 1, 0, false},
      {"shadow map in place", {false, false, true, true, 0, 0, 1, true}, 1, 0, false},
      {"shadow map to shadow map", {false, false, false, true, 0, 0, 1, true}, -1, 0, false},
      // Render target to render target, one pass: straight into the destination.
      {"target to target", {true, false, false, true, 0, 0, 1, true}, -1, 0, false},
      // A graph that is no render target cannot be drawn into.
      {"into a plain graph", {true, false, false, false, 0, 0, 1, true}, 1, 0, false},
      {"onto the back screen", {true, true, false, false, 0, 0, 1, true}, -1, 0, false},
      // Two-pass Gauss: pass 0 into work slot 0, pass 1 into the destination.
      {"gauss pass 0", {true, false, false, true, 1, 0, 2, true}, 0, 1, false},
      {"gauss pass 1", {true, false, false, true, 1, 1, 2, true}, -1, 0, false},
      // Three passes: the middle one ping-pongs.
      {"three passes, 1", {true, false, false, true, 1, 1, 3, true}, 0, 1, false},
      {"three passes, 2", {true, false, false, true, 1, 2, 3, true}, -1, 0, false},
      // A multi-piece source is assembled on pass 0 only.
      {"assembled", {true, false, false, true, 0, 0, 1, false}, -1, 0, true},
      {"assembled, ping-pong", {true, false, false, true, 1, 0, 2, false}, 0, 1, true},
      {"not on pass 1", {true, false, false, true, 1, 1, 2, false}, -1, 0, false},
  };
  for (const Case& c : cases) {
    const ImageFilterPassRoute route = ImageFilter_ChoosePassRoute(c.in);
    EXPECT_EQ(route.outputSlot, c.output) << c.what;
    EXPECT_EQ(route.assemble, c.assemble) << c.what;
    if (c.assemble) EXPECT_EQ(route.assemblySlot, c.assembly) << c.what;
  }
}

TEST(FilterPassFrame, WorkTextureSizeClasses) {
  // 300 x 200 uses a 512 x 256 work texture.
  EXPECT_EQ(1 << ImageFilter_SizeClass(300), 512);
  EXPECT_EQ(1 << ImageFilter_SizeClass(200), 256);
  for (auto [size, exponent] : {std::pair{1, 0}, {2, 1}, {3, 2}, {256, 8}, {257, 9}, {131072, 17}, {1 << 20, 17}})
    EXPECT_EQ(ImageFilter_SizeClass(size), exponent) << size;
}

TEST(FilterPassFrame, PassCounts) {
  const int saved = GraphicsSystem.shaderSupport;
  GraphicsSystem.shaderSupport = 1;
  ImageFilterRequest r{};
  ImageFilterParams p{};
  int useWork = -1;
  struct Case {
    int backend, isBlend, kind, hsbMode, moved;
    int count, work;
  } cases[] = {
      {KV_BACKEND_D3D11, 0, KV_FILTER_GAUSS, 0, 0, 2, 1},    {KV_BACKEND_D3D11, 0, KV_FILTER_SSAO, 0, 0, 3, 1},
      {KV_BACKEND_D3D11, 0, KV_FILTER_HSB, 0, 0, 1, 0},      {KV_BACKEND_D3D11, 0, KV_FILTER_INVERT, 0, 1, 1, 1},
      {KV_BACKEND_D3D11, 1, KV_FILTER_GAUSS, 0, 0, 1, 0},    {KV_BACKEND_D3D9, 0, KV_FILTER_GAUSS, 0, 0, 2, 1},
      {KV_BACKEND_D3D9, 0, KV_FILTER_HSB, 0, 0, 2, 1},       {KV_BACKEND_D3D9, 0, KV_FILTER_HSB + 18, 1, 0, 1, 1},
      {KV_BACKEND_D3D9, 0, KV_FILTER_INVERT, 0, 0, 1, 1},    {KV_BACKEND_SOFTWARE, 0, KV_FILTER_GAUSS, 0, 1, 1, 1},
      {KV_BACKEND_SOFTWARE, 0, KV_FILTER_GAUSS, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    r.isBlend = c.isBlend;
    r.kind = c.kind;
    r.srcRect[0] = 4;
    r.srcRect[1] = 4;
    r.destPos[0] = c.moved ? 5 : 4;
    r.destPos[1] = 4;
    p.hsbMode = c.hsbMode;
    EXPECT_EQ(ImageFilter_PassCount(c.backend, &r, &p, &useWork), c.count) << c.backend << " kind " << c.kind;
    EXPECT_EQ(useWork, c.work) << c.backend << " kind " << c.kind;
  }
  // Direct3D 9 without shader support runs one pass.
  GraphicsSystem.shaderSupport = 0;
  r.kind = KV_FILTER_GAUSS;
  EXPECT_EQ(ImageFilter_PassCount(KV_BACKEND_D3D9, &r, &p, &useWork), 1);
  GraphicsSystem.shaderSupport = saved;
}

TEST(FilterPassFrame, ShaderCacheReset) {
  for (int32_t& slot : ImageFilterShaderCache) slot = 7;
  ImageFilter_ResetShaderHandles();
  for (int32_t slot : ImageFilterShaderCache) ASSERT_EQ(slot, -1);
}

}  // namespace
