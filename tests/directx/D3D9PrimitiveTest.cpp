// The Direct3D 9 back end's user primitives on the recording device: one
// device call each with the primitive count of its vertices or indices, the
// pending batch submitted first, buffer draws from device buffers or from
// the system copies, range checks, the lit forms' white image and shader
// path, the user-shader forms' refusal without the library's shaders, and
// the quad-coordinate rewrite.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D9BatchFixture.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"

// Calls the drawing functions with small vertex and index arrays and checks what the recording
// device was given: primitive counts, strides, index formats and data pointers. The tests share
// the global state the fixture prepares, above all the pending batch, the state cache and the
// device pointer, so what they change outside it is put back by hand. Reset separates the phases
// of a test, so that later checks look at new calls only. The two functions declared here are the
// public shader switches, whose effect is read from the constant table and from the vertex format
// the next draw selects.
int SetShaderFlagA(int flag);
int SetShaderFlagB(int flag);

namespace {

// A one-piece image built without loading anything. The members point at one another, so a copied
// object would still refer to the original; keep it in place and alive for the whole draw.
struct PrimImage {
  GraphSharedImage shared{};
  GraphTexturePiece piece{};
  GraphBackendTexture texture{};
  GraphHandleData graph{};
  PrimImage() {
    shared.format.hardware = 1;
    graph.shared = &shared;
    graph.drawPieceCount = 1;
    piece.texture = &texture;
    // The address is made up and only has to be non-null and recognisable; it must not be
    // dereferenced.
    D3D9TextureOf(piece)->texture = reinterpret_cast<IDirect3DBaseTexture9*>(static_cast<uintptr_t>(0x2000));
    GraphDrawPiece& d = graph.drawPieces[0];
    d.piece = &piece;
    // Corners are stored top left, top right, bottom left, bottom right as x, y, u, v. The piece
    // is 8 x 8 with u from 0.125 to 0.75 and v from 0.25 to 0.5, four different values so that a
    // mixed-up corner can be noticed.
    d.vertex[0] = {0, 0, 0.125f, 0.25f};
    d.vertex[1] = {8, 0, 0.75f, 0.25f};
    d.vertex[2] = {0, 8, 0.125f, 0.5f};
    d.vertex[3] = {8, 8, 0.75f, 0.5f};
  }
};

class D3D9PrimitiveTest : public D3D9BatchFixture {
 protected:
  int DrawCalls(const char* method) { return static_cast<int>(Calls(method)); }
  // Puts one pending line into the batch.
  void PendLine() {
    uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_UNTEXTURED, D3DPT_LINELIST, 2);
    // A fatal assertion leaves only this helper, not the test that called it, so it guards the
    // memset below and nothing more.
    ASSERT_NE(at, nullptr);
    std::memset(at, 0, 2 * sizeof(D3D9Vertex2D));
  }
};

TEST_F(D3D9PrimitiveTest, ListsDrawOnceByTheirVertexOrIndexCount) {
  ScreenVertex v[7] = {};
  // The counter is global and keeps running across draws, so the test compares the difference:
  // three successful calls must add 3.
  const int before = GraphicsSystem.drawCallCounter;
  ASSERT_EQ(D3D9_DrawVertexList2D(v, 5, D3DPT_TRIANGLELIST, nullptr, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(device_.draws.size(), 1u);
  // 5 / 3 rounds down to 1, and the two left-over vertices are ignored rather than refused.
  EXPECT_EQ(device_.draws[0].count, 1) << "5 vertices make one triangle";
  EXPECT_EQ(device_.draws[0].stride, 28);
  const uint16_t indices[7] = {0, 1, 1, 2, 2, 3, 3};
  ASSERT_EQ(D3D9_DrawIndexedList2D(v, 4, indices, 7, D3DPT_LINELIST, nullptr, 0), 0);
  std::vector<FakeCall> indexed = device_.CallsOf("DrawIndexedPrimitiveUP");
  ASSERT_EQ(indexed.size(), 1u);
  // Argument 3 of DrawIndexedPrimitiveUP is the primitive count and argument 5 the index format. 7
  // / 2 rounds down to 3 lines.
  EXPECT_EQ(indexed[0].Args[3], 3) << "7 indices make three lines";
  EXPECT_EQ(indexed[0].Args[5], D3DFMT_INDEX16);
  const uint32_t wide[3] = {0, 1, 2};
  ASSERT_EQ(D3D9_DrawIndexed32List2D(v, 3, wide, 3, D3DPT_TRIANGLELIST, nullptr, 0), 0);
  EXPECT_EQ(device_.CallsOf("DrawIndexedPrimitiveUP")[1].Args[5], D3DFMT_INDEX32);
  EXPECT_EQ(GraphicsSystem.drawCallCounter - before, 3);
}

TEST_F(D3D9PrimitiveTest, QueuedBatchGoesFirst) {
  PendLine();
  ScreenVertex v[3] = {};
  ASSERT_EQ(D3D9_DrawVertexList2D(v, 3, D3DPT_TRIANGLELIST, nullptr, 0, 0, 0, 0, 0), 0);
  // Two draws for one call: the batch is flushed by the list draw itself. If it went later, the
  // older line would cover the newer triangle.
  ASSERT_EQ(device_.draws.size(), 2u);
  EXPECT_EQ(device_.draws[0].primitive, D3DPT_LINELIST) << "the batch's line is drawn beneath";
  EXPECT_EQ(device_.draws[1].primitive, D3DPT_TRIANGLELIST);
}

TEST_F(D3D9PrimitiveTest, UserShaderListsNeedTheLibrarysShaders) {
  PendLine();
  ScreenVertex v[3] = {};
  // Clearing the support flag makes both user-shader forms refuse before they touch the batch, so
  // its two line vertices stay queued.
  GraphicsSystem.shaderSupport = 0;
  EXPECT_EQ(D3D9_DrawVertexList2DShader(v, 3, D3DPT_TRIANGLELIST), -1);
  EXPECT_EQ(D3D9_DrawVertexList3DShader(v, 3, D3DPT_TRIANGLELIST), -1);
  EXPECT_TRUE(device_.draws.empty()) << "the pending batch is not submitted";
  EXPECT_EQ(D3D9Batch.count, 2);
  DirectX.Device9 = nullptr;
  EXPECT_EQ(D3D9_DrawVertexList2D(v, 3, D3DPT_TRIANGLELIST, nullptr, 0, 0, 0, 0, 0), -1) << "no device";
  // Put back within the test so that whatever runs afterwards finds the device again.
  DirectX.Device9 = &device_;
}

TEST_F(D3D9PrimitiveTest, BufferDrawsFromTheSystemCopyAndRangeChecks) {
  PrimImage image;
  std::vector<LitVertex> copy(4);
  // Each vertex carries its own index in x, so the x of a drawn vertex tells which element of the
  // copy it came from.
  for (int i = 0; i < 4; ++i) copy[static_cast<size_t>(i)].position = {static_cast<float>(i), 0, 0};
  // The zeroed areas hold no device buffers, which sends the draws to the system copies.
  GraphicsBackendArea vbArea{}, ibArea{};
  VertexBufferHandleData vb{};
  vb.type = 0;
  vb.elementSize = 48;
  vb.count = 4;
  vb.system = copy.data();
  vb.backend = &vbArea;
  ASSERT_EQ(D3D9_DrawVertexBuffer3D(&vb, D3DPT_TRIANGLELIST, 1, 3, &image.graph, 0), 0);
  ASSERT_EQ(device_.draws.size(), 1u);
  EXPECT_EQ(device_.draws[0].stride, 48);
  EXPECT_EQ(device_.Vertex<LitVertex>(0, 0).position.x, 1.0f) << "from copy + start x size";
  EXPECT_EQ(device_.Vertex<LitVertex>(0, 2).position.x, 3.0f);
  struct Case {
    int start, count;
  } bad[] = {{2, 3}, {-1, 2}, {0, 5}, {4, 1}};
  // With 4 vertices in the buffer, 2 + 3 = 5 and 4 + 1 = 5 run past the end, a count of 5 is too
  // large by itself, and a start of -1 lies before the first vertex.
  for (const Case& c : bad) {
    EXPECT_EQ(D3D9_DrawVertexBuffer3D(&vb, D3DPT_POINTLIST, c.start, c.count, &image.graph, 0), -1) << c.start;
  }
  std::vector<uint16_t> indices = {0, 1, 2, 3, 1, 2};
  IndexBufferHandleData ib{};
  ib.type = 0;
  ib.elementSize = 2;
  ib.count = 6;
  ib.system = indices.data();
  ib.backend = &ibArea;
  Reset();
  // Three indices are taken from position 3, namely 3, 1, 2. They make one triangle, and the
  // pointer handed to the device must be the copy's start plus 3 elements.
  ASSERT_EQ(D3D9_DrawIndexedBuffer3D(&vb, &ib, D3DPT_TRIANGLELIST, 0, 0, 4, 3, 3, &image.graph, 0), 0);
  std::vector<FakeCall> drawn = device_.CallsOf("DrawIndexedPrimitiveUP");
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].Args[3], 1);
  EXPECT_EQ(drawn[0].Args[4], static_cast<double>(reinterpret_cast<uintptr_t>(indices.data() + 3)));
  // Start 4 plus 3 indices needs 7 entries, but the buffer holds 6.
  EXPECT_EQ(D3D9_DrawIndexedBuffer3D(&vb, &ib, D3DPT_TRIANGLELIST, 0, 0, 4, 4, 3, &image.graph, 0), -1)
      << "indices past the index buffer";
  // The index range itself fits here; the refusal depends on the index values, since 3 + 1 = 4 is
  // one past the last vertex, 3.
  EXPECT_EQ(D3D9_DrawIndexedBuffer3D(&vb, &ib, D3DPT_TRIANGLELIST, 1, 0, 4, 0, 6, &image.graph, 0), -1)
      << "index 3 + base 1 reaches past the vertices";
}

TEST_F(D3D9PrimitiveTest, LitListsUseShadersWhileShaderLightingIsOn) {
  PrimImage image;
  LitVertex v[3] = {};
  ASSERT_EQ(D3D9_DrawVertexList3D(v, 3, D3DPT_TRIANGLELIST, &image.graph, 0), 0);
  // 0x2D2 adds up position 0x002, normal 0x010, diffuse 0x040, specular 0x080 and two coordinate
  // sets 0x200. In bytes that is 12 + 12 + 4 + 4 + 16 = 48, the stride checked below.
  EXPECT_EQ(static_cast<uint32_t>(D3D9State.fvf), 0x2D2u) << "the fixed-function lit format";
  EXPECT_EQ(device_.draws.back().stride, 48);
  // The public switch turns shader lighting on: pixel-shader c24 = (1, 0, 0,
  // 0) and, where shaders exist, lit lists take the plain-3D shaders with the
  // lit declaration; switched off again, the fixed-function format returns.
  GraphicsSystemState& g = GraphicsSystem;
  g.shaderSupport = 1;
  g.shaderSwitchB = 0;
  auto* const litDecl = reinterpret_cast<IDirect3DVertexDeclaration9*>(static_cast<uintptr_t>(0x7000));
  // The declaration table is global, so the old entry is kept and put back once the shader path
  // has been checked.
  IDirect3DVertexDeclaration9* const savedDecl = D3D9Decls.base[7];
  D3D9Decls.base[7] = litDecl;
  const auto c24 = [] { return reinterpret_cast<const float*>(D3D9ConstTable.layers[4 * 3].values + 16 * 24); };
  // The argument 7 must end up as 1 in the constant, so any such non-zero flag is reduced to on
  // rather than stored as given.
  ASSERT_EQ(SetShaderFlagB(7), 0);
  EXPECT_EQ(std::vector<float>(c24(), c24() + 4), (std::vector<float>{1, 0, 0, 0}));
  Reset();
  ASSERT_EQ(D3D9_DrawVertexList3D(v, 3, D3DPT_TRIANGLELIST, &image.graph, 0), 0);
  EXPECT_EQ(D3D9State.vertexDecl, litDecl) << "the plain-3D shader path";
  // A vertex declaration and a fixed-function format exclude each other on the device, so the
  // cache must show 0 for the format while the declaration is in use.
  EXPECT_EQ(D3D9State.fvf, 0u);
  ASSERT_EQ(SetShaderFlagB(0), 0);
  EXPECT_EQ(std::vector<float>(c24(), c24() + 4), (std::vector<float>{0, 0, 0, 0}));
  ASSERT_EQ(D3D9_DrawVertexList3D(v, 3, D3DPT_TRIANGLELIST, &image.graph, 0), 0);
  EXPECT_EQ(static_cast<uint32_t>(D3D9State.fvf), 0x2D2u);
  // Flag A is the inverted shadow-map switch, c21.w.
  const auto c21w = [] { return reinterpret_cast<const float*>(D3D9ConstTable.layers[4 * 3].values + 16 * 21)[3]; };
  g.shaderSwitchA = 0;
  // One register takes 16 bytes, so element 3 at 16 x 21 is the w part of c21. It holds the
  // opposite of the flag: 0 writes 1.0 and 1 writes 0.0.
  ASSERT_EQ(SetShaderFlagA(0), 0);
  EXPECT_FLOAT_EQ(c21w(), 1.0f);
  ASSERT_EQ(SetShaderFlagA(1), 0);
  EXPECT_FLOAT_EQ(c21w(), 0.0f);
  D3D9Decls.base[7] = savedDecl;
  g.shaderSupport = 0;
  // Without an image the white image is taken; here none can be made.
  Reset();
  EXPECT_EQ(D3D9_DrawVertexList3D(v, 3, D3DPT_TRIANGLELIST, nullptr, 0), -1);
  EXPECT_TRUE(device_.draws.empty());
}

TEST_F(D3D9PrimitiveTest, QuadCoordinatesRewriteWholeGroupsOfSix) {
  PrimImage image;
  ScreenVertex v[7];
  // The coordinates start at -1, a value the piece does not contain, so a vertex that was not
  // rewritten can be told apart.
  for (ScreenVertex& x : v) x = ScreenVertex{0, 0, 0, 1, 0, -1.0f, -1.0f};
  ASSERT_EQ(Graphics_D3D9_DrawVertexArray2D(v, 7, D3DPT_TRIANGLELIST, &image.graph, 0, 1, 0, 1, 0, 0, 0), 0);
  // Mirrored in u: uL and uR change places.
  const float us[6] = {0.75f, 0.125f, 0.75f, 0.125f, 0.75f, 0.125f}, vs[6] = {0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.25f};
  // The six corners run top left, top right, bottom left, then bottom right, bottom left, top
  // right. Mirroring swaps only u, so v keeps its normal order.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].u, us[i]) << i;
    EXPECT_EQ(v[i].v, vs[i]) << i;
  }
  EXPECT_EQ(v[6].u, -1.0f) << "the seventh vertex keeps its coordinates";
  ASSERT_EQ(device_.draws.size(), 1u);
  // The rewrite covers 7 / 6 = 1 whole group, while the draw counts 7 / 3 = 2 triangles.
  EXPECT_EQ(device_.draws[0].count, 2) << "all 7 vertices drawn as the type says";
}

}  // namespace
