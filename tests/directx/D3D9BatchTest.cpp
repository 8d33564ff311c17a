// The Direct3D 9 back end's draw preparation and vertex batch on a recording
// device: equal draws prepare once and share a submission, the image-alpha
// flags, the depth rules of 2D and 3D draws, primitive counts, empty and
// discarded submissions, the wipe that skips a submission but not an
// in-place one, and the vertex format chosen with and without a 2D transform.
#include <gtest/gtest.h>

#include "D3D9BatchFixture.h"
#include "KvSystem.h"

namespace {

class D3D9BatchTest : public D3D9BatchFixture {
 protected:
  // A shape-like draw: prepare when needed, append a triangle of 2D
  // untextured vertices.
  void ShapeDraw() {
    Graphics_D3D9_PrepareIfNeeded(D3D9PREP_SHAPE_2D);
    uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_UNTEXTURED, D3DPT_TRIANGLELIST, 3);
    ASSERT_NE(at, nullptr);
    for (int i = 0; i < 3; ++i) {
      D3D9Vertex2D v{static_cast<float>(i), 1.0f, 0.0f, 1.0f, 0xFF00FF00u};
      std::memcpy(at + i * sizeof v, &v, sizeof v);
    }
  }
};

TEST_F(D3D9BatchTest, TwoEqualShapeDrawsPrepareOnceAndShareOneSubmission) {
  ShapeDraw();
  EXPECT_FALSE(Graphics_D3D9_PrepareNeeded(D3D9PREP_SHAPE_2D));
  Reset();
  ShapeDraw();
  EXPECT_EQ(Calls("SetRenderState"), 0u);
  EXPECT_TRUE(device_.draws.empty());
  const int before = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
  ASSERT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(device_.draws[0].primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(device_.draws[0].count, 2);
  EXPECT_EQ(device_.draws[0].stride, 20);
  EXPECT_EQ(device_.Vertex<D3D9Vertex2D>(0, 5).x, 2.0f);
  EXPECT_EQ(GraphicsSystem.drawCallCounter, before + 1);
  // A core setting change prepares again.
  GraphicsSystem.drawSettingsChanged = 1;
  EXPECT_TRUE(Graphics_D3D9_PrepareNeeded(D3D9PREP_SHAPE_2D));
}

TEST_F(D3D9BatchTest, ImageAlphaFlagsFollowTransparencyBlendModeAndFilter) {
  const uint32_t image = D3D9PREP_IMAGE | D3D9PREP_TRANS;
  struct Case {
    uint32_t flags;
    int blendMode, drawMode;
    int alphaBlend, alphaTest;
  } cases[] = {
      // Point filtering, alpha channel: blended.
      {image | D3D9PREP_IMAGE_ALPHA, 0, 0, 1, 0},
      // Bilinear at a non-integer position with only a colour key: blended
      // instead of tested.
      {image | D3D9PREP_IMAGE_COLOUR_KEY, 0, 1, 1, 0},
      // The same at an integer position: tested.
      {image | D3D9PREP_INTEGER | D3D9PREP_IMAGE_COLOUR_KEY, 0, 1, 0, 1},
      // Point filtering, colour key only: tested.
      {image | D3D9PREP_IMAGE_COLOUR_KEY, 0, 0, 0, 1},
      // Blend mode 1 always blends; mode 8 does not force it.
      {image | D3D9PREP_INTEGER | D3D9PREP_IMAGE_COLOUR_KEY, 1, 0, 1, 0},
      {image | D3D9PREP_INTEGER | D3D9PREP_IMAGE_COLOUR_KEY, 8, 0, 0, 1},
      // Without transparency, or without image alpha, neither.
      {D3D9PREP_IMAGE | D3D9PREP_IMAGE_ALPHA, 1, 1, 0, 0},
      {image, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    GraphicsSystem.blendMode = c.blendMode;
    GraphicsSystem.drawMode = c.drawMode;
    Graphics_D3D9_PrepareDraw(c.flags);
    EXPECT_EQ(D3D9Draw.textureAlphaBlend, c.alphaBlend) << std::hex << c.flags << " mode " << c.blendMode;
    EXPECT_EQ(D3D9Draw.textureAlphaTest, c.alphaTest) << std::hex << c.flags << " mode " << c.blendMode;
    EXPECT_EQ(D3D9Draw.blendMode, c.blendMode);
  }
}

TEST_F(D3D9BatchTest, ZEnableZeroTurnsTestAndWriteOffIn2DButOnlyTheTestIn3D) {
  struct Case {
    uint32_t flags;
    int zWriteAfter;
  } cases[] = {{D3D9PREP_SHAPE_2D, 0}, {D3D9PREP_LINE_3D, 1}};
  for (const Case& c : cases) {
    D3D9State.zEnable = 1;
    D3D9State.zWrite = 1;
    GraphicsSystem.depthTest2D = GraphicsSystem.depthTest3D = 0;
    GraphicsSystem.depthWrite2D = GraphicsSystem.depthWrite3D = 1;
    Reset();
    Graphics_D3D9_PrepareDraw(c.flags);
    EXPECT_EQ(D3D9State.zEnable, 0);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), 0);
    EXPECT_EQ(D3D9State.zWrite, c.zWriteAfter);
    EXPECT_EQ(RenderState(D3DRS_ZWRITEENABLE), c.zWriteAfter ? -1 : 0);
  }
}

TEST_F(D3D9BatchTest, SevenVerticesMakeThePrimitivesOfTheirType) {
  struct Case {
    int primitive;
    int expected;  // 0: no draw call
  } cases[] = {{D3DPT_LINELIST, 3}, {D3DPT_TRIANGLESTRIP, 5}, {D3DPT_LINESTRIP, 6}, {D3DPT_TRIANGLELIST, 2},
               {D3DPT_POINTLIST, 7}, {0, 0}};
  for (const Case& c : cases) {
    Reset();
    ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_UNTEXTURED, c.primitive, 7), nullptr);
    ASSERT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
    if (c.expected == 0) {
      EXPECT_TRUE(device_.draws.empty()) << c.primitive;
    } else {
      ASSERT_EQ(device_.draws.size(), 1u) << c.primitive;
      EXPECT_EQ(device_.draws[0].count, c.expected) << c.primitive;
    }
    EXPECT_EQ(D3D9Batch.count, 0);
  }
}

TEST_F(D3D9BatchTest, EmptyFlushMakesNoCallAndTheEndRequestEmptiesTheBatch) {
  EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
  EXPECT_TRUE(device_.Calls.empty());
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_TEXTURED, D3DPT_TRIANGLELIST, 6), nullptr);
  LibraryState.quitRequested = 1;
  EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
  LibraryState.quitRequested = 0;
  EXPECT_TRUE(device_.draws.empty());
  EXPECT_EQ(D3D9Batch.count, 0);
  EXPECT_EQ(D3D9Batch.writePos, D3D9Batch.arrays[0][KV_D3D9_BATCH_TEXTURED]);
  // Without a device the batch stays as it is.
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_TEXTURED, D3DPT_TRIANGLELIST, 6), nullptr);
  DirectX.Device9 = nullptr;
  EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), -1);
  EXPECT_EQ(D3D9Batch.count, 6);
  DirectX.Device9 = &device_;
}

TEST_F(D3D9BatchTest, WipeAtBorder255DiscardsAtFlushButNotInPlace) {
  auto* image = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
  auto* blend = reinterpret_cast<IDirect3DBaseTexture9*>(0x2000);
  ASSERT_EQ(Graphics_D3D9_SetTexture(image), 0);
  ASSERT_EQ(Graphics_D3D9_SetBlendTexture(blend, 64, 64), 0);
  const int wipe[2] = {255, 1};
  ASSERT_EQ(Graphics_D3D9_SetBlendTextureParams(1, wipe), 0);
  ASSERT_EQ(Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, 1), 0);
  ASSERT_EQ(D3D9Draw.drawSkip, 1);
  ASSERT_EQ(D3D9Draw.batchFormat, KV_D3D9_BATCH_BLEND);
  Reset();
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_BLEND, D3DPT_TRIANGLELIST, 6), nullptr);
  EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
  EXPECT_TRUE(device_.draws.empty());
  EXPECT_EQ(D3D9Batch.count, 0);
  // Filled to the capacity, the next quad submits the run in place.
  const int capacity = Graphics_D3D9_VertexBatch_Capacity(0, KV_D3D9_BATCH_BLEND);
  EXPECT_EQ(capacity, 1638);
  const int quads = (capacity - 1) / 6;
  for (int i = 0; i < quads; ++i)
    ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_BLEND, D3DPT_TRIANGLELIST, 6), nullptr);
  EXPECT_TRUE(device_.draws.empty());
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_BLEND, D3DPT_TRIANGLELIST, 6), nullptr);
  ASSERT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(device_.draws[0].count, quads * 2);
  EXPECT_EQ(device_.draws[0].stride, 40);
  EXPECT_EQ(D3D9Batch.count, 6);
}

TEST_F(D3D9BatchTest, Without2DTransformEvery2DFormatUsesItsFVF) {
  GraphicsSystem.shaderSupport = 1;
  struct Case {
    int index;
    uint32_t fvf;
  } cases[] = {{0, 0x144}, {1, 0x044}, {2, 0x144}, {3, 0x2C4}, {4, 0x2C4}, {9, 0x844}};
  for (const Case& c : cases) {
    Reset();
    Graphics_D3D9_SelectVertexFormat(c.index);
    auto sent = device_.CallsOf("SetFVF");
    ASSERT_EQ(sent.size(), 1u) << c.index;
    EXPECT_EQ(sent[0].Args[0], c.fvf);
    EXPECT_EQ(Calls("SetVertexShader"), 0u);
  }
  // With a user 2D transform the 2D formats go through their declarations,
  // the 3D ones keep their FVF.
  GraphicsSystem.transform2DOn = 1;
  auto* decl = reinterpret_cast<IDirect3DVertexDeclaration9*>(0x3000);
  D3D9VertexDecls savedDecls = D3D9Decls;
  D3D9Decls.base[2] = decl;
  Reset();
  Graphics_D3D9_SelectVertexFormat(2);
  EXPECT_EQ(Calls("SetFVF"), 0u);
  auto declarations = device_.CallsOf("SetVertexDeclaration");
  ASSERT_EQ(declarations.size(), 1u);
  EXPECT_EQ(declarations[0].Args[0], static_cast<double>(reinterpret_cast<uintptr_t>(decl)));
  Reset();
  Graphics_D3D9_SelectVertexFormat(6);
  ASSERT_EQ(Calls("SetFVF"), 1u);
  EXPECT_EQ(device_.CallsOf("SetFVF")[0].Args[0], 0x142);
  D3D9Decls = savedDecls;
}

TEST_F(D3D9BatchTest, ChangingPrimitiveTypeOr3DFlagSubmitsInPlace) {
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_UNTEXTURED, D3DPT_LINELIST, 4), nullptr);
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_UNTEXTURED, D3DPT_TRIANGLELIST, 3), nullptr);
  ASSERT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(device_.draws[0].primitive, D3DPT_LINELIST);
  ASSERT_NE(Graphics_D3D9_VertexBatch_Reserve(1, KV_D3D9_BATCH_UNTEXTURED, D3DPT_TRIANGLELIST, 3), nullptr);
  ASSERT_EQ(device_.draws.size(), 2u);
  EXPECT_EQ(device_.draws[1].stride, 20);
  EXPECT_EQ(D3D9Batch.is3D, 1);
  // A 3D blend format does not exist; a run longer than the capacity never fits.
  EXPECT_EQ(Graphics_D3D9_VertexBatch_Reserve(1, KV_D3D9_BATCH_BLEND, D3DPT_TRIANGLELIST, 3), nullptr);
  EXPECT_EQ(Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_TEXTURED, D3DPT_TRIANGLELIST, 2340), nullptr);
  EXPECT_EQ(D3D9Batch.count, 3);
}

}  // namespace
