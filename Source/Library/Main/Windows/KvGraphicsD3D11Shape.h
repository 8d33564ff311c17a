// Korvan: the Direct3D 11 back end's untextured 2D shapes and the colour
// words their vertices carry. Leans on KvGraphicsD3D11Texture.h.
#pragma once

#include <cstdint>

#include "KvGraphicsD3D11Texture.h"

struct RectangleRecord;
struct LineRecord;
struct PointRecord;

// The untextured 2D vertex (layout 0).
struct D3D11Vertex2D {
  float x, y, z, rhw;
  uint32_t color;
};
static_assert(sizeof(D3D11Vertex2D) == 20);

// A single shape's vertex colour: the colour value split by the screen
// format and scaled by the prepared draw colour (draw bright and alpha).
uint32_t Graphics_D3D11_Shape_Color(uint32_t color);
// A batch record's vertex colour: no draw bright, the record's alpha on top.
uint32_t Graphics_D3D11_Shape_BatchColor(const ColorFormat* screenFormat, uint32_t color, int alpha);

int Graphics_D3D11_Shape_RectFilled(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_Shape_RectOutline(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
int Graphics_D3D11_Shape_Line(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_Shape_Pixel(int x, int y, uint32_t color);
int Graphics_D3D11_Shape_Triangle(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int Graphics_D3D11_Shape_Quad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                              int fill);
int Graphics_D3D11_Shape_QuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               uint32_t color, int fill);
int Graphics_D3D11_Shape_RectBatch(const RectangleRecord* rects, int count);
int Graphics_D3D11_Shape_LineBatch(const LineRecord* lines, int count);
int Graphics_D3D11_Shape_PixelBatch(const PointRecord* points, int count);

// Circles and ellipses: outlines as points, fills and thick outlines as
// spans, drawn through the common buffers.
int Graphics_D3D11_Shape_Circle(int cx, int cy, int r, uint32_t color, int fill, int rightShrink, int bottomShrink);
int Graphics_D3D11_Shape_CircleThick(int cx, int cy, int r, uint32_t color, int thickness);
int Graphics_D3D11_Shape_Ellipse(int cx, int cy, int rx, int ry, uint32_t color, int fill, int rightShrink,
                                 int bottomShrink);
int Graphics_D3D11_Shape_EllipseThick(int cx, int cy, int rx, int ry, uint32_t color, int thickness);
// The outline points of a circle (rx = ry) or an ellipse, in the order the
// stepping makes them (repeats included), as x, y pairs: up to capacity
// pairs are written; the count of all is returned.
int Graphics_D3D11_Shape_OutlinePoints(int cx, int cy, int rx, int ry, int rightShrink, int bottomShrink, int* xy,
                                       int capacity);
