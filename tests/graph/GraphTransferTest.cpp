// Writing pixels into graphs: empty and clipped rectangles, cube-map
// mismatches, the piece clipping of the back ends' uploads, the fill of a
// graph cut from a larger image, divided writes and the copy from the screen.
#include "GraphTestSupport.h"

namespace {

TEST_F(GraphTest, TransferRectanglesAndRefusals) {
  BASEIMAGE image = PatternImage(16, 16, 2);
  int graph = NewGraphFromBaseImage(&image, nullptr, 0);
  ASSERT_GT(graph, 0);
  // Zeroing the graph first means any pixel that is later non-zero must come from a transfer.
  FillGraphColor(graph, 0, 0, 0, 0);
  // Left equals right, so there is nothing to copy; that counts as success and leaves the graph as
  // it was.
  RECT empty{5, 0, 5, 4};
  EXPECT_EQ(Graph_TransferImage(&empty, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
  EXPECT_EQ(GraphPixel(graph, 0, 0), 0u);
  // A rectangle that reaches past the graph is clipped, not refused.
  RECT rect{4, 4, 16, 16};
  EXPECT_EQ(Graph_TransferImage(&rect, 10, 10, graph, &image, nullptr, 0, 0, 0, 0), 0);
  // The 12 x 12 source lands at (10, 10) of a 16 x 16 graph, so only 6 x 6 pixels fit: the last
  // one, (15, 15), comes from source (9, 9).
  EXPECT_EQ(GraphPixel(graph, 10, 10), 0x040402u);
  EXPECT_EQ(GraphPixel(graph, 15, 15), 0x090902u);
  EXPECT_EQ(GraphPixel(graph, 9, 9), 0u);
  // This plain struct copy shares its pixels with image, so only image is discarded at the end.
  BASEIMAGE cube = image;
  cube.imageCount = 6;
  EXPECT_EQ(Graph_TransferImage(&rect, 0, 0, graph, &cube, nullptr, 0, 0, 0, 0), -1);
  EXPECT_EQ(Graph_TransferImage(&rect, 0, 0, graph + 1, &image, nullptr, 0, 0, 0, 0), -1);
  // The writers record the source position.
  RECT part{3, 2, 7, 6};
  EXPECT_EQ(Graph_WriteBaseImageRect(&image, nullptr, &part, 1, 1, graph, 0, 0), 0);
  // The recorded position is the source corner minus the destination, 3 - 1 and 2 - 1: the image
  // point that would fall on the graph's (0, 0).
  EXPECT_EQ(Graph(graph)->srcX, 2);
  EXPECT_EQ(Graph(graph)->srcY, 1);
  EXPECT_EQ(GraphPixel(graph, 1, 1), 0x030202u);
  DiscardBaseImage(&image);
}

TEST_F(GraphTest, PieceClipping) {
  GraphDrawPiece piece{};
  piece.destX = 100;
  piece.destY = 0;
  piece.width = 50;
  piece.height = 50;
  piece.srcX = 8;
  piece.srcY = 0;
  RECT tex, src;
  // A rectangle of 80 x 20 at (90, 10) from source origin (1, 1).
  ASSERT_EQ(Graph_ClipTileRect(&piece, 80, 20, 90, 10, PixelPoint{1, 1}, &tex, &src, 0), 0);
  // In x the piece spans 100 to 150 and the rectangle 90 to 170. The overlap starts at the piece's
  // own left edge, hence texture column 8, and 10 columns into the rectangle, hence source column
  // 1 + 10 = 11.
  EXPECT_EQ(tex.left, 8);
  EXPECT_EQ(tex.right, 58);
  EXPECT_EQ(tex.top, 10);
  EXPECT_EQ(tex.bottom, 30);
  EXPECT_EQ(src.left, 11);
  EXPECT_EQ(src.right, 61);
  EXPECT_EQ(src.top, 1);
  EXPECT_EQ(src.bottom, 21);
  // Right edges are exclusive: a rectangle starting at 150, or ending at 100 as in the next call,
  // only touches the piece and yields -1.
  EXPECT_EQ(Graph_ClipTileRect(&piece, 10, 10, 150, 0, PixelPoint{0, 0}, &tex, &src, 0), -1);
  EXPECT_EQ(Graph_ClipTileRect(&piece, 10, 10, 90, 0, PixelPoint{0, 0}, &tex, &src, 0), -1);
  GraphTexturePiece texture{};
  texture.x = 0;
  texture.y = 0;
  texture.usedWidth = 13;
  texture.usedHeight = 13;
  ASSERT_EQ(Graph_ClipTextureRect(&texture, 9, 9, 1, 1, PixelPoint{0, 0}, &tex, &src, 1), 0);
  EXPECT_EQ(tex.left, 4);  // rounded up to 4
  // The span 1 to 10 has both ends rounded up to a multiple of 4, giving 4 to 12, within the 13
  // used columns.
  EXPECT_EQ(tex.right, 12);
  EXPECT_EQ(src.right, 12);
}

TEST_F(GraphTest, FillOfAGraphCutFromALargerImage) {
  BASEIMAGE image = PatternImage(20, 10, 5);
  int parent = NewGraphFromBaseImage(&image, nullptr, 0);
  int part = Graph_CreateDerived(0, 5, 5.0f, 2, 2.0f, 4, 4.0f, 3, 3.0f, parent, 0);
  ASSERT_GT(part, 0);
  EXPECT_EQ(FillGraphColor(part, 300, -4, 255, 255), 0);  // clamped
  // The part covers columns 5 to 8 and rows 2 to 4 of the parent and shares its pixels, so the
  // fill shows there; (9, 4) and (5, 5) lie just outside.
  EXPECT_EQ(GraphPixel(parent, 5, 2), 0xFF00FFu);
  EXPECT_EQ(GraphPixel(parent, 8, 4), 0xFF00FFu);
  EXPECT_EQ(GraphPixel(parent, 9, 4), 0x090405u);
  EXPECT_EQ(GraphPixel(parent, 5, 5), 0x050505u);
  DiscardBaseImage(&image);
}

TEST_F(GraphTest, DividedWritesAndScreenCopies) {
  BASEIMAGE image = PatternImage(32, 16, 6);
  int base = NewGraphFromBaseImage(&image, nullptr, 0);
  ASSERT_GT(base, 0);
  int32_t pieces[2];
  pieces[0] = Graph_CreateDerived(0, 0, 0.0f, 0, 0.0f, 16, 16.0f, 16, 16.0f, base, 0);
  pieces[1] = Graph_CreateDerived(0, 16, 16.0f, 0, 0.0f, 16, 16.0f, 16, 16.0f, base, 0);
  // The pieces keep the shared pixels usable after the base handle is gone.
  DeleteGraphHandle(base);
  FillGraphColor(pieces[0], 0, 0, 0, 0);
  FillGraphColor(pieces[1], 0, 0, 0, 0);
  GraphDivideGeometry geometry{};
  geometry.count = 2;
  geometry.columns = 2;
  geometry.rows = 1;
  geometry.pieceWidth = geometry.pieceHeight = 16;
  geometry.pieceWidthF = geometry.pieceHeightF = 16.0f;
  EXPECT_EQ(Graph_WriteDivided(&image, nullptr, &geometry, pieces, 1, 0, 0), 0);
  EXPECT_EQ(Graph(pieces[0])->srcX, 16);  // mirrored order: piece 0 takes the right cell
  EXPECT_EQ(Graph(pieces[1])->srcX, 0);
  // Mirroring changes only the recorded positions here: piece 1 still shows column 16 + 3 = 19
  // (0x13), although its srcX is 0.
  EXPECT_EQ(GraphPixel(pieces[1], 3, 0), 0x130006u);  // one image: written once, whole
  // Three pieces do not match 2 columns by 1 row.
  geometry.count = 3;
  EXPECT_EQ(Graph_WriteDivided(&image, nullptr, &geometry, pieces, 0, 0, 0), -1);

  RECT dot{2, 3, 3, 4};
  MemImg_FillRaw(&GraphicsSystem.softwareScreen, &dot, 0x00ABCDEFu);
  int graph = CreateBlankGraph(99, 99, 0);
  EXPECT_EQ(Graph_CopyFromTarget(-1, 0, 0, 0, 0, 100, 100, 0, 0, graph), -1);
  EXPECT_EQ(Graph_CopyFromTarget(-1, 0, 0, 2, 3, 10, 10, 0, 0, graph), 0);
  EXPECT_EQ(GraphPixel(graph, 0, 0), 0xABCDEFu);
  // Unlike Graph_TransferImage, this copy refuses an empty rectangle.
  EXPECT_EQ(Graph_CopyFromTarget(-1, 0, 0, 5, 5, 5, 9, 0, 0, graph), -1);
  DiscardBaseImage(&image);
}

}  // namespace
