// Graph records and set-up: the cutting of large images into texture
// pieces, draw pieces and record growth, the texture format table, derived
// graphs over one shared image, and the handle kind's terminate step.
#include <vector>

#include "GraphTestSupport.h"

namespace {

// One dimension of an image, the device's largest texture size, the power-of-two and block flags,
// and the texture sizes expected in order.
struct SizeCase {
  int size, maximum, pow2, block;
  std::vector<int> pieces;
};

TEST_F(GraphTest, TextureSizesOfOneDimension) {
  // Full-size pieces come first, then the remainder is either rounded up to a power of two or
  // split. For 1000 at 512 the remaining 488 becomes one 512 piece; for 700 the remaining 188
  // becomes 128, and the last 60 is rounded up to 64. A size within the maximum stays one piece:
  // unchanged by default, raised to a power of two when pow2 is set (700 to 1024), or to a
  // multiple of 4 when block is set (1001 to 1004).
  const SizeCase cases[] = {
      {1000, 512, 0, 0, {512, 512}},  {700, 512, 0, 0, {512, 128, 64}}, {600, 512, 0, 0, {512, 64, 16, 8}},
      {513, 512, 0, 0, {512, 1}},     {5000, 4096, 0, 0, {4096, 1024}}, {1000, 2048, 1, 0, {1024}},
      {700, 2048, 1, 0, {1024}},      {1000, 2048, 0, 0, {1000}},       {1001, 2048, 0, 1, {1004}},
      {13, 2048, 0, 1, {16}},         {3, 2048, 1, 1, {4}},
  };
  for (const SizeCase& c : cases) {
    GraphicsSystem.maxTextureSize = c.maximum;
    GraphicsSystem.pow2Only = c.pow2;
    int16_t sizes[32];
    int count = Graph_ListTextureSizes(c.size, 0, c.block, sizes);
    // The count must be asserted before the loop, which indexes both lists by it.
    ASSERT_EQ(count, static_cast<int>(c.pieces.size())) << c.size << " at " << c.maximum;
    for (int i = 0; i < count; i++) EXPECT_EQ(sizes[i], c.pieces[i]) << c.size << " piece " << i;
  }
  // The settings' maximum overrides the device's.
  GraphicsSystem.maxTextureSize = 4096;
  GraphicsSystem.pow2Only = 0;
  int16_t sizes[32];
  // The second argument was 0 above, which takes the device's limit. Here 512 cuts 1000 into two
  // pieces, although the device would hold it in one.
  EXPECT_EQ(Graph_ListTextureSizes(1000, 512, 0, sizes), 2);
}

TEST_F(GraphTest, LargeImageBecomesSixPiecesAndAnEnlargedRecord) {
  // At a limit of 512 the width 1000 is cut into 512 + 512 and the height 700 into 512 + 128 + 64,
  // which gives 2 x 3 pieces.
  UseDevice(512);
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  int handle = Graph_CreateBlank(&settings, 1000, 700, 0, 0, 0, 0);
  ASSERT_GT(handle, 0);
  GraphHandleData* graph = Graph(handle);
  ASSERT_TRUE(Graph_IsHardware(graph));
  const GraphSharedImage* shared = graph->shared;
  ASSERT_EQ(shared->pieceCount, 6);
  // The columns are x, y, used width, used height, texture width and texture height, with pieces
  // listed row by row. The used size stops at the image edge: 1000 - 512 = 488 and 700 - 640 = 60,
  // while the textures stay 512 and 64.
  const int expect[6][6] = {{0, 0, 512, 512, 512, 512},   {512, 0, 488, 512, 512, 512},
                            {0, 512, 512, 128, 512, 128}, {512, 512, 488, 128, 512, 128},
                            {0, 640, 512, 60, 512, 64},   {512, 640, 488, 60, 512, 64}};
  for (int i = 0; i < 6; i++) {
    const GraphTexturePiece& p = shared->pieces[i];
    EXPECT_EQ(p.x, expect[i][0]) << i;
    EXPECT_EQ(p.y, expect[i][1]) << i;
    EXPECT_EQ(p.usedWidth, expect[i][2]) << i;
    EXPECT_EQ(p.usedHeight, expect[i][3]) << i;
    EXPECT_EQ(p.textureWidth, expect[i][4]) << i;
    EXPECT_EQ(p.textureHeight, expect[i][5]) << i;
  }
  EXPECT_EQ(graph->drawPieceCount, 6);
  // The base record has room for four draw pieces, so six need space for two more. Code that
  // copies or walks such records must go by RecordSize, not by sizeof.
  EXPECT_EQ(graph->header.RecordSize, static_cast<int>(sizeof(GraphHandleData) + 2 * sizeof(GraphDrawPiece)));
  // The last piece: bottom-right corner of the graph, texture coordinates
  // over its used part.
  const GraphDrawPiece& last = graph->drawPieces[5];
  EXPECT_EQ(last.destX, 512);
  EXPECT_EQ(last.destY, 640);
  EXPECT_EQ(last.width, 488);
  EXPECT_EQ(last.height, 60);
  // Vertex 3 is the bottom-right corner. Its coordinates end at the used part, 488 of 512 and 60
  // of 64; a value of 1.0 would draw the unused texture border too.
  EXPECT_FLOAT_EQ(last.vertex[3].u, 488.0f / 512.0f);
  EXPECT_FLOAT_EQ(last.vertex[3].v, 60.0f / 64.0f);
  EXPECT_EQ(last.onOrAboveDiagonal[0], 0);  // (512, 640) lies below the diagonal
  EXPECT_EQ(graph->drawPieces[0].onOrAboveDiagonal[0], 1);
  int w, h;
  // The reported size is that of the first texture piece, not the 1000 x 700 of the graph.
  EXPECT_EQ(GetGraphTextureDimensions(handle, &w, &h), 0);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 512);

  // A graph cut from the image keeps only the pieces it overlaps.
  int derived = Graph_CreateDerived(0, 500, 500.0f, 630, 630.0f, 20, 20.0f, 20, 20.0f, handle, 0);
  ASSERT_GT(derived, 0);
  EXPECT_EQ(Graph(derived)->drawPieceCount, 4);
  EXPECT_EQ(Graph(handle)->shared->refCount, 2);
}

TEST_F(GraphTest, DeviceDemandsAndRenderTargetLimits) {
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  // The second argument demands power-of-two textures. Both sides are rounded up to 1024, while
  // the used size keeps the real 1000 x 700.
  UseDevice(2048, 1);
  int pow2 = Graph_CreateBlank(&settings, 1000, 700, 0, 0, 0, 0);
  ASSERT_GT(pow2, 0);
  const GraphSharedImage* shared = Graph(pow2)->shared;
  ASSERT_EQ(shared->pieceCount, 1);
  EXPECT_EQ(shared->pieces[0].textureWidth, 1024);
  EXPECT_EQ(shared->pieces[0].textureHeight, 1024);
  EXPECT_EQ(shared->pieces[0].usedWidth, 1000);
  EXPECT_EQ(shared->pieces[0].usedHeight, 700);

  // The third argument demands square textures. The shorter side sets the piece size, so 256 x 64
  // becomes four 64 x 64 pieces side by side.
  UseDevice(2048, 0, 1);
  int square = Graph_CreateBlank(&settings, 256, 64, 0, 0, 0, 0);
  ASSERT_GT(square, 0);
  shared = Graph(square)->shared;
  ASSERT_EQ(shared->pieceCount, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(shared->pieces[i].x, i * 64);
    EXPECT_EQ(shared->pieces[i].textureWidth, 64);
    EXPECT_EQ(shared->pieces[i].textureHeight, 64);
  }

  UseDevice(512);
  // A render target must fit one texture. At a limit of 512 a width of 600 would need a second
  // piece and is refused, while 512 x 100 is accepted.
  settings.renderTarget = 1;
  int count = CountGraphHandles();
  EXPECT_EQ(Graph_CreateBlank(&settings, 600, 100, 0, 0, 0, 0), -1);
  EXPECT_EQ(CountGraphHandles(), count);  // the failed handle is gone
  int target = Graph_CreateBlank(&settings, 512, 100, 0, 0, 0, 0);
  ASSERT_GT(target, 0);
  EXPECT_EQ(Graph(target)->shared->textureFormat, 36);  // 32-bit render target on a 32-bit screen
  EXPECT_EQ(Graph(target)->shared->hasDepthBuffer, 1);
}

TEST_F(GraphTest, TextureFormatNumbers) {
  struct Case {
    TextureFormatDesc desc;
    int number;
  };
  // The arguments follow the order of the descriptor fields assigned below; fields left out stay
  // zero.
  auto desc = [](int depth, int alpha, int alphaTest, int target, int channels, int channelBits, int isFloat,
                 int kind) {
    TextureFormatDesc d{};
    d.colorBitDepth = uint8_t(depth);
    d.alpha = uint8_t(alpha);
    d.alphaTest = uint8_t(alphaTest);
    d.renderTarget = uint8_t(target);
    d.channelCount = uint8_t(channels);
    d.channelBitDepth = uint8_t(channelBits);
    d.floatFlag = uint8_t(isFloat);
    d.formatKind = uint8_t(kind);
    return d;
  };
  // The rows cover each choice the index depends on. At 16 bits, for example, no alpha gives 6 and
  // alpha test gives 10. A format kind decides by itself here: kind 5 gives 16 and kind 11 gives
  // 22, each 11 above the kind.
  const Case cases[] = {
      {desc(32, 1, 0, 1, 0, 0, 0, 0), 37}, {desc(16, 0, 1, 0, 0, 0, 0, 0), 10}, {desc(16, 0, 0, 1, 2, 16, 1, 0), 47},
      {desc(8, 1, 0, 0, 0, 0, 0, 0), 3},   {desc(4, 0, 1, 0, 0, 0, 0, 0), 4},   {desc(8, 0, 0, 0, 0, 0, 0, 0), 1},
      {desc(16, 0, 0, 0, 0, 0, 0, 0), 6},  {desc(32, 0, 0, 0, 0, 0, 0, 0), 7},  {desc(24, 1, 0, 0, 0, 0, 0, 0), 9},
      {desc(32, 0, 0, 0, 0, 0, 0, 5), 16}, {desc(32, 0, 0, 0, 0, 0, 0, 11), 22}, {desc(64, 0, 0, 0, 0, 16, 0, 0), 24},
      {desc(64, 0, 0, 0, 0, 0, 1, 0), 25}, {desc(128, 0, 0, 0, 0, 0, 1, 0), 26}, {desc(8, 0, 0, 0, 1, 0, 0, 0), 27},
      {desc(16, 0, 0, 0, 1, 0, 0, 0), 28}, {desc(0, 0, 0, 0, 1, 16, 1, 0), 29}, {desc(0, 0, 0, 0, 2, 0, 1, 0), 33},
      {desc(32, 0, 0, 0, 2, 0, 0, 0), 32}, {desc(16, 0, 0, 1, 0, 0, 0, 0), 35}, {desc(64, 0, 0, 1, 0, 16, 0, 0), 38},
      {desc(64, 0, 0, 1, 0, 0, 1, 0), 39}, {desc(0, 0, 0, 1, 0, 32, 1, 0), 40}, {desc(0, 0, 0, 1, 1, 8, 0, 0), 41},
  };
  for (const Case& c : cases) EXPECT_EQ(TextureFormatIndexFromDesc(&c.desc), c.number) << c.number;

  // The colour format table.
  const ColorFormat* f = GetTextureFormatColorFormat(6);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->redMask, 0xF800u);
  EXPECT_EQ(f->greenMask, 0x07E0u);
  EXPECT_EQ(f->blueMask, 0x001Fu);
  EXPECT_EQ(GetTextureFormatColorFormat(10)->alphaMask, 0x8000u);
  EXPECT_EQ(GetTextureFormatColorFormat(37)->alphaMask, 0xFF000000u);
  EXPECT_EQ(GetTextureFormatColorFormat(12)->formatKind, 1);
  EXPECT_EQ(GetTextureFormatColorFormat(12)->colorDepth, 4);
  EXPECT_EQ(GetTextureFormatColorFormat(13)->colorDepth, 8);
  EXPECT_EQ(GetTextureFormatColorFormat(23)->bytesPerPixel, 0);  // not assigned
  EXPECT_EQ(GetTextureFormatColorFormat(30)->floatFlag, 1);
  EXPECT_EQ(GetTextureFormatColorFormat(30)->bitsPerChannel, 32);
  // Numbers outside the table give null, but an unassigned number inside it, such as 23, gives an
  // entry with zero bytes per pixel. Callers have to allow for both.
  EXPECT_EQ(GetTextureFormatColorFormat(49), nullptr);
  EXPECT_EQ(GetTextureFormatColorFormat(-1), nullptr);
  // The pointers themselves are compared, so the flag form must return the table's own entry and
  // not a copy.
  EXPECT_EQ(GetTextureColorFormat(1, 0, 1, 1), GetTextureFormatColorFormat(37));
  EXPECT_EQ(GetTextureColorFormat(0, 0, 0, 0), GetTextureFormatColorFormat(6));
}

TEST_F(GraphTest, MipLevelSizes) {
  int w = 0, h = 0;
  // Each level halves the size and rounds down, but never below 1: at level 2, 5 gives 1, and 3
  // would give 0 but is held at 1. Either output may matter alone, so a null height is accepted.
  Graph_MipLevelSize(5, 3, 2, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  Graph_MipLevelSize(5, 3, 0, &w, &h);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  Graph_MipLevelSize(64, 16, 3, &w, nullptr);
  EXPECT_EQ(w, 8);
}

TEST_F(GraphTest, SoftwareGraphFromImageAndDerivedGraphsShareThePixels) {
  BASEIMAGE image = PatternImage(40, 20, 7);
  int handle = NewGraphFromBaseImage(&image, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_FALSE(Graph_IsHardware(Graph(handle)));
  EXPECT_EQ(Graph(handle)->shared->textureFormat, KV_TEXFMT_SOFT_32);
  EXPECT_EQ(GraphPixel(handle, 13, 5), 0x0D0507u);

  // Derived: clipped to its parent, positions added up, the store shared.
  int sub = Graph_CreateDerived(0, 30, 30.0f, 4, 4.0f, 50, 50.0f, 8, 8.0f, handle, 0);
  ASSERT_GT(sub, 0);
  int x, y, w, h;
  EXPECT_EQ(GetGraphAreaInSharedImage(sub, &x, &y, &w, &h), 0);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(GraphPixel(sub, 0, 0), GraphPixel(handle, 30, 4));
  int subSub = Graph_CreateDerived(0, 2, 2.0f, 2, 2.0f, 3, 3.0f, 3, 3.0f, sub, 0);
  ASSERT_GT(subSub, 0);
  // Positions are stored relative to the shared image, not to the direct parent: 30 + 2 = 32 and 4
  // + 2 = 6.
  EXPECT_EQ(Graph(subSub)->x, 32);
  EXPECT_EQ(Graph(subSub)->srcY, 6);
  ASSERT_EQ(FillGraphColor(sub, 255, 0, 0, 255), 0);
  EXPECT_EQ(GraphPixel(handle, 30, 4), 0xFF0000u);  // writing one shows in the other
  EXPECT_EQ(GraphPixel(handle, 29, 4), 0x1D0407u);  // only the sub-graph's rectangle
  EXPECT_EQ(Graph(handle)->shared->refCount, 3);

  // Refused rectangles leave no handle behind.
  int count = CountGraphHandles();
  // Only an overhang on the far side is clipped. A start at the right edge, a negative start, and
  // a zero or negative size are refused.
  EXPECT_EQ(Graph_CreateDerived(0, 40, 40.0f, 0, 0.0f, 5, 5.0f, 5, 5.0f, handle, 0), -1);
  EXPECT_EQ(Graph_CreateDerived(0, -1, -1.0f, 0, 0.0f, 5, 5.0f, 5, 5.0f, handle, 0), -1);
  EXPECT_EQ(Graph_CreateDerived(0, 0, 0.0f, 0, 0.0f, 0, 0.0f, 5, 5.0f, handle, 0), -1);
  EXPECT_EQ(Graph_CreateDerived(0, 0, 0.0f, 0, 0.0f, 5, 5.0f, -3, -3.0f, handle, 0), -1);
  EXPECT_EQ(CountGraphHandles(), count);

  // Deleting the parent keeps the image for the others; the last one frees it.
  EXPECT_EQ(DeleteGraphHandle(handle), 0);
  // The count drops from 3 to 2. A cut graph refers to the shared image itself, so parents and
  // children can be deleted in any order.
  EXPECT_EQ(Graph(sub)->shared->refCount, 2);
  EXPECT_EQ(GraphPixel(sub, 0, 0), 0xFF0000u);
  EXPECT_EQ(DeleteGraphHandle(sub), 0);
  EXPECT_EQ(DeleteGraphHandle(subSub), 0);
  EXPECT_EQ(CountGraphHandles(), 0);
  DiscardBaseImage(&image);
}

TEST_F(GraphTest, DeletingTheDrawTargetSelectsTheFrontScreenAndNotifies) {
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  int handle = Graph_CreateBlank(&settings, 16, 16, 0, 0, 0, 0);
  ASSERT_GT(handle, 0);
  // The starting value is neither 0 nor 1, so the reset at registration and the later notice both
  // show. The graph keeps the address of this variable, which must therefore outlive it.
  int32_t lost = 5;
  EXPECT_EQ(SetGraphLostNotify(handle, &lost), 0);
  EXPECT_EQ(lost, 0);
  GraphicsSystem.targetHandle[0] = handle;  // as the target selection leaves it
  EXPECT_EQ(DeleteGraphHandle(handle), 0);
  EXPECT_EQ(GetRenderTarget(), KV_TARGET_FRONT_SCREEN);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(Graph_IsValidHandle(handle), 0);
  EXPECT_EQ(DeleteGraphHandle(handle), -1);
}

TEST_F(GraphTest, TheKeepRuleOfDeleteAll) {
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  int plain = Graph_CreateBlank(&settings, 4, 4, 0, 0, 0, 0);
  // The flag reaches a graph only through settings captured after it is changed, which is why the
  // settings are captured again and the first graph stays deletable.
  SetNewGraphDeleteAllFlag(0);
  CaptureGraphCreateSettings(&settings);
  int kept = Graph_CreateBlank(&settings, 4, 4, 0, 0, 0, 0);
  // The keep flag is cleared so that the internal mark alone has to protect the third graph.
  settings.keepOnDeleteAll = 0;
  settings.internal = 1;
  int internal = Graph_CreateBlank(&settings, 4, 4, 0, 0, 0, 0);
  ASSERT_GT(plain, 0);
  ASSERT_GT(kept, 0);
  ASSERT_GT(internal, 0);
  EXPECT_EQ(DeleteAllHandles(KV_HANDLE_KIND_GRAPH, Graph_KeptByDeleteAll), 0);
  EXPECT_EQ(Graph_IsValidHandle(plain), 0);
  EXPECT_EQ(Graph_IsValidHandle(kept), 1);
  EXPECT_EQ(Graph_IsValidHandle(internal), 1);
  // While the library is terminating, a user's keep request no longer counts, but internal graphs
  // are still kept. The flag is put back because GraphicsSystem is shared state.
  GraphicsSystem.terminating = 1;
  EXPECT_EQ(Graph_KeptByDeleteAll(&Graph(kept)->header), 0);
  EXPECT_EQ(Graph_KeptByDeleteAll(&Graph(internal)->header), 1);
  GraphicsSystem.terminating = 0;
}

}  // namespace
