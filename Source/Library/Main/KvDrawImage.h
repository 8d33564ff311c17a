// Korvan: the drawing front end's image draws. Graphs drawn unscaled,
// stretched, mirrored, in parts, onto free corners, rotated, tiled, as cell
// maps and through a blend graph; batches of textured quads and triangles;
// the rectangle fill of a graph. Every call runs the image draw frame
// (KvDrawImageFrame.h) and hands its geometry to the active back end (graphs
// with a device texture) or to the software renderer (all others).
// Leans on the graphics core, the graph records, the software renderer and
// the back-end dispatch. Main thread only.
#pragma once

#include <cstdint>

struct BASEIMAGE;
struct GraphHandleData;

// One corner of a textured quad or triangle: position in draw-target pixels,
// texture coordinates (0-1) over the whole texture of the graph's first piece.
struct QuadVertex {
  float x, y;
  float u, v;
};

// Quads of one graph, four vertices each in strip order (the back end draws
// (first, second, third) and (fourth, third, second)). The caller owns the
// vertices; the draw only reads them.
struct TexturedQuadBatch {
  int32_t count;
  const QuadVertex* vertices;
  int32_t graph;
  int32_t transparent;
};

// Triangles of one graph, three vertices each.
struct TexturedTriangleBatch {
  int32_t count;
  const QuadVertex* vertices;
  int32_t graph;
  int32_t transparent;
};

// ---------------------------------------------------------------------------
// Unscaled draws and the frame's companions (KvDrawImage.cpp)
//
// Results: 0 when drawn by the software renderer or when the draw area is
// empty; the back end's result (0, or -1 without a device) for graphs with a
// device texture; -1 for an invalid graph, an unusable blend graph, or (the
// calls that test it) a library that is not running.

int DrawGraphAt(int x, int y, int graph, int transparent);
// The float position goes to the back end as it is (integer flag 0); the
// software renderer and the mask rectangle use it truncated toward zero.
int DrawGraphAtF(float x, float y, int graph, int transparent);
// 0 when the current blend graph can be drawn with this graph, else -1.
int Graph_CheckBlendGraph(const GraphHandleData* graph);
// Draws an image through a temporary graph (transparent when the image has
// alpha). -1 when the graph cannot be made or drawn, else 0.
int DrawBaseImageDirect(int x, int y, BASEIMAGE* image);
// Submits the back end's pending vertices and the batched model draws. 0.
int FlushDrawBatch();

// ---------------------------------------------------------------------------
// Stretched, mirrored, turned and part draws (KvDrawImageStretch.cpp)

// Reversed edges mirror the image.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int transparent);
int DrawGraphMirrored(int x, int y, int graph, int transparent, int mirrorX, int mirrorY);
int DrawGraphMirroredF(float x, float y, int graph, int transparent, int mirrorX, int mirrorY);
// Mirrored left to right.
int DrawGraphTurned(int x, int y, int graph, int transparent);
int DrawGraphTurnedF(float x, float y, int graph, int transparent);
// The rectangle (sx, sy, width, height) of the graph drawn at (x, y). A
// width or height not above 0 gives -1 (the float-rectangle forms pass them
// on). The routes through a temporary sub-graph return 0 whatever the draw
// returned.
int DrawGraphPart(int x, int y, int sx, int sy, int width, int height, int graph, int transparent, int mirrorX,
                  int mirrorY);
int DrawGraphPartF(float x, float y, int sx, int sy, int width, int height, int graph, int transparent,
                   int mirrorX, int mirrorY);
int DrawGraphPartFloatRect(float x, float y, float sx, float sy, float width, float height, int graph,
                           int transparent, int mirrorX, int mirrorY);
int DrawGraphPartStretched(int x1, int y1, int x2, int y2, int sx, int sy, int width, int height, int graph,
                           int transparent);
int DrawGraphPartStretchedF(float x1, float y1, float x2, float y2, int sx, int sy, int width, int height,
                            int graph, int transparent);
int DrawGraphPartStretchedFloatRect(float x1, float y1, float x2, float y2, float sx, float sy, float width,
                                    float height, int graph, int transparent);

// ---------------------------------------------------------------------------
// Textured batches (KvDrawImageBatch.cpp)

// One frame and one back-end call for the whole batch. Only graphs in a
// device texture are drawn (the software renderer returns 0 without
// drawing). -1 for a null batch, a negative count, missing vertices or the
// frame's failures.
int DrawTexturedQuads(const TexturedQuadBatch* batch);
int DrawTexturedTriangles(const TexturedTriangleBatch* batch);

// ---------------------------------------------------------------------------
// Blend-graph draws, tiled draws, cell maps, graph fill (KvDrawImageTile.cpp)

// DrawGraphAt with a blend graph set for this one draw; the previous blend
// graph (and position) is put back. -1 when the graph or the blend graph is
// not valid, else 0 (the draw's own result is not returned).
int DrawGraphWithBlendGraph(int x, int y, int graph, int transparent, int blendGraph, int borderParam,
                            int borderRange);
int DrawGraphWithBlendGraphF(float x, float y, int graph, int transparent, int blendGraph, int borderParam,
                             int borderRange);
int DrawGraphWithBlendGraphAt(int x, int y, int graph, int transparent, int blendX, int blendY, int blendGraph,
                              int borderParam, int borderRange);
// Fills (x1, y1)-(x2, y2) with copies of the graph offset by (tx, ty) graph
// pixels, scaled and turned (radians) about the rectangle's centre. The
// rectangle is drawn whole within the draw target whatever the draw area;
// the draw area is the caller's again afterwards. A scale of 0 or less, or
// tiles under one pixel, draw nothing.
int DrawGraphTiled(int x1, int y1, int x2, int y2, int tx, int ty, double scale, double angle, int graph,
                   int transparent);
// A grid of cells (row after row, pitch values apart): -1 is an empty cell,
// 0 to chipCount - 1 an index into chips, all drawn at the first chip's
// size. Any other value, or an invalid chip, stops the drawing with -1.
int DrawCellMap(int x, int y, int columns, int rows, const int* cells, int chipCount, int pitch, const int* chips,
                int transparent);
// The window (startColumn, startRow, columns, rows) of a mapWidth x
// mapHeight map drawn at (screenX, screenY); parts left of or above the map
// are skipped, moving the first real cell right or down.
int DrawCellMapRegion(int mapWidth, int mapHeight, const int* cells, int chipCount, const int* chips,
                      int transparent, int startColumn, int startRow, int columns, int rows, int screenX,
                      int screenY);
// A second entry of DrawCellMapRegion.
int DrawCellMapWindow(int mapWidth, int mapHeight, const int* cells, int chipCount, const int* chips,
                      int transparent, int startColumn, int startRow, int columns, int rows, int screenX,
                      int screenY);
// Fills (x, y, width, height) of a graph with one colour and alpha (alpha
// where the graph's pixels have it). -1 for an invalid graph, a rectangle
// reaching outside it, a negative size or a failed allocation; 0 otherwise
// (a zero size draws nothing).
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
