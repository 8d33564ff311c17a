// Korvan: the drawing front end's 2D shapes and primitives: rectangles,
// lines and points (one at a time or in batches), circles, ellipses and rings,
// the circle gauge, and the vertex-array calls that hand screen-space
// primitives to a graphics device. Every shape call runs the shape frame:
// empty-area test, the choice between the device and the software renderer,
// the wait while the window is inactive, the 2D state, and the mask and
// subtract-emulation brackets. Main thread only.
#pragma once

#include <cstdint>

#include "KvMemImg.h"    // RectangleRecord, LineRecord, PointRecord
#include "KvRingSpan.h"  // RingSpanRow and the span builders

struct GraphHandleData;

// ---------------------------------------------------------------------------
// Vertex formats of the 2D primitives. Colours are four bytes blue, green,
// red, alpha (0xAARRGGBB read as one little-endian word).

// The screen-space vertex the device back ends draw (28 bytes).
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(ScreenVertex) == 28, "screen vertices are 28 bytes");

// A 2D vertex that DrawSimpleVertices2D turns into a ScreenVertex (20 bytes).
struct SimpleVertex2D {
  float x, y;
  float u, v;
  uint32_t color;
};
static_assert(sizeof(SimpleVertex2D) == 20, "simple 2D vertices are 20 bytes");

// Primitive kinds of the vertex calls.
enum PrimitiveKind : int {
  KV_PRIMITIVE_POINT_LIST = 1,
  KV_PRIMITIVE_LINE_LIST = 2,
  KV_PRIMITIVE_LINE_STRIP = 3,
  KV_PRIMITIVE_TRIANGLE_LIST = 4,
  KV_PRIMITIVE_TRIANGLE_STRIP = 5,
  KV_PRIMITIVE_TRIANGLE_FAN = 6,
};
// The graph argument of the vertex calls that means "no texture".
constexpr int KV_PRIMITIVE_NO_GRAPH = -5;

// ---------------------------------------------------------------------------
// Rectangles, lines and points (KvDrawShape.cpp)
//
// Coordinates are draw-target pixels; rectangles are half-open. Colours are
// screen colour values (MakeScreenColor). Results: 0 when the software
// renderer drew or nothing had to be drawn, else the device's result (0, or
// -1 without a device).

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill, int thickness);
int DrawFilledRectangle(int x1, int y1, int x2, int y2, uint32_t color);
// The software renderer draws one-pixel outlines whatever the thickness.
int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int DrawRectangleBatch(const RectangleRecord* records, int count);
// Thickness 1 or less: a one-pixel line without its end point; 2 or more:
// a filled band (Graphics_DrawThickLine).
int DrawLineSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int DrawLineBatch(const LineRecord* records, int count);
int DrawPoint(int x, int y, uint32_t color);
// The software renderer stores each colour as the raw pixel value.
int DrawPointBatch(const PointRecord* records, int count);
// A band of the thickness around the line: axis-aligned bands of odd
// thickness as filled rectangles, others as quadrangles. Coinciding end
// points draw nothing. 0 (the rectangles' result for the axis-aligned ones).
int Graphics_DrawThickLine(int x1, int y1, int x2, int y2, uint32_t color, int thickness);

// The software renderer's forms, drawing on the software draw target. 0.
int Graphics_SoftFillRect(int x1, int y1, int x2, int y2, uint32_t color);
// The outline of the pixels [x1, x2 - 1] x [y1, y2 - 1], each drawn once.
int Graphics_SoftRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
// Corners in order around the shape; fill exactly 1 fills (two triangles),
// any other value draws the four edges.
int Graphics_SoftQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill);

// ---------------------------------------------------------------------------
// Circles, ellipses, rings and the gauge (KvDrawShapeRound.cpp)

// Thickness 1: outline or filled; any other: a ring of that thickness (fill
// ignored; 0 or less refused). A negative radius, or one above 46,340, draws
// nothing and returns 0.
int DrawCircleShape(int x, int y, int radius, uint32_t color, int fill, int thickness);
int DrawEllipseShape(int x, int y, int radiusX, int radiusY, uint32_t color, int fill, int thickness);
// The circle or ellipse covering exactly the pixels [x1, x2 - 1] x
// [y1, y2 - 1]; nothing when x1 >= x2 or y1 >= y2.
int DrawEllipseInRect(int x1, int y1, int x2, int y2, uint32_t color, int fill);
// The part of a round image between two percentages of a full turn
// (clockwise from 12 o'clock), drawn by a device. -1 for an invalid graph.
int DrawGraphCircleGauge(int x, int y, double percent, int graph, double startPercent, double scale, int turnX,
                         int turnY);
int DrawGraphCircleGaugeF(float x, float y, double percent, int graph, double startPercent, double scale, int turnX,
                          int turnY);
// Rings drawn by the software renderer from a span table in scratch buffer 1.
// -1 for a thickness of 0 or less, refused radii, or a scratch buffer that
// cannot grow; else 0.
int Graphics_SoftCircleRing(int x, int y, int radius, uint32_t color, int thickness);
int Graphics_SoftOvalRing(int x, int y, int radiusX, int radiusY, uint32_t color, int thickness);

// ---------------------------------------------------------------------------
// Triangles, four-cornered shapes and rounded rectangles (KvDrawShapePolygon.cpp)

// Corners in draw-target pixels, a four-cornered shape's in order around it.
// fill 1 fills; any other value draws the one-pixel outline. 0, or the
// device's result.
int DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int DrawQuadShape(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int fill);
// Rectangles and four quarter ellipses. Radii below 1 count as 1, radii above
// half the width or height are cut to it; the corners may come in any order.
// The draw area is the caller's again afterwards. While a 2D transform is in
// effect the anti-aliased form draws it (16 points a corner, thickness 1). 0.
int DrawRoundedRectangle(int x1, int y1, int x2, int y2, int radiusX, int radiusY, uint32_t color, int fill);
// The software renderer's triangle: fill exactly 1 fills, any other value
// draws the three edges as a line list. 0.
int Graphics_SoftTriangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);

// ---------------------------------------------------------------------------
// Anti-aliased shapes (KvDrawShapeAA.cpp, KvDrawShapeAARound.cpp)
//
// Drawn as textured quads or triangles over the small coverage textures with
// bilinear filtering; the colour travels in the draw bright. Only a device
// draws them: on the software renderer they draw nothing (except the small
// triangles and four-cornered shapes, which fall back to the plain shapes)
// and leave every setting as it was. Thickness up to 1 draws the thin form,
// any other value (NaN included) the thick one. Results are 0 unless said.

int DrawLineSegmentAntialiased(float x1, float y1, float x2, float y2, uint32_t color, float thickness);
int DrawRectangleAntialiased(float x1, float y1, float x2, float y2, uint32_t color, int fill, float thickness);
// Corners in any order around the shape. Shapes too small for the
// construction, or whose neighbouring edges are parallel, are drawn by
// DrawTriangleShape / DrawQuadShape with the corners truncated toward zero;
// the plain shape's result is returned then.
int DrawTriangleShapeAntialiased(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t color,
                                 int fill, float thickness);
int DrawQuadShapeAntialiased(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             uint32_t color, int fill, float thickness);
// segments: up to 256 (more are drawn as 256; 0 or less draws nothing).
// startAngle in radians; growing angles run clockwise on the screen.
int DrawCircleShapeAntialiased(float x, float y, float radius, int segments, uint32_t color, int fill,
                               float thickness, double startAngle);
int DrawEllipseShapeAntialiased(float x, float y, float radiusX, float radiusY, int segments, uint32_t color,
                                int fill, float thickness);
// pointsPerCorner clamped to 2-64; radii of 0 or less drawn as 1, radii above
// half the width or height cut to it.
int DrawRoundedRectangleAntialiased(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                                    int pointsPerCorner, uint32_t color, int fill, float thickness);

// ---------------------------------------------------------------------------
// 2D primitives (KvDrawPrimitive.cpp)
//
// Drawn only by a graphics device: without one (or with a graph that has no
// device texture) they draw nothing and return 0. graph is a "Graph" handle
// or KV_PRIMITIVE_NO_GRAPH. Vertex colours are scaled by the draw bright and
// (alpha) the blend parameter into a copy; the caller's array is never
// written. -1 for an invalid graph, a negative count, a count whose byte size
// overflows, or a failed allocation.

int DrawScreenVertices(const ScreenVertex* vertices, int vertexCount, int primitive, int graph, int transparent);
int DrawScreenTriangles(const ScreenVertex* vertices, int polygonCount, int graph, int transparent);
int DrawScreenVerticesIndexed(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                              int primitive, int graph, int transparent);
int DrawScreenTrianglesIndexed(const ScreenVertex* vertices, int vertexCount, const uint16_t* indices,
                               int polygonCount, int graph, int transparent);
int DrawScreenVerticesIndexed32(const ScreenVertex* vertices, int vertexCount, const uint32_t* indices,
                                int indexCount, int primitive, int graph, int transparent);
int DrawScreenTrianglesIndexed32(const ScreenVertex* vertices, int vertexCount, const uint32_t* indices,
                                 int polygonCount, int graph, int transparent);
// mapTexture: u, v in [0, 1] cover the graph's own part of its texture.
int DrawSimpleVertices2D(const SimpleVertex2D* vertices, int vertexCount, int primitive, int graph, int transparent,
                         int mapTexture);
int DrawSimpleTriangles2D(const SimpleVertex2D* vertices, int polygonCount, int graph, int transparent,
                          int mapTexture);
// The caller's vertices go to the caller's shaders untouched: an array of
// ShaderVertex2D (40 bytes each, KvDraw3D.h), passed as a pointer to its first.
int DrawVertices2DToShader(const void* vertices, int vertexCount, int primitive);
int DrawTriangles2DToShader(const void* vertices, int polygonCount);
int DrawVertices2DIndexedToShader(const void* vertices, int vertexCount, const uint16_t* indices, int indexCount,
                                  int primitive);
int DrawTriangles2DIndexedToShader(const void* vertices, int vertexCount, const uint16_t* indices, int polygonCount);
int DrawVertices2DIndexed32ToShader(const void* vertices, int vertexCount, const uint32_t* indices, int indexCount,
                                    int primitive);
int DrawTriangles2DIndexed32ToShader(const void* vertices, int vertexCount, const uint32_t* indices,
                                     int polygonCount);
