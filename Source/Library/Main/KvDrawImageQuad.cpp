// Korvan: graphs mapped onto four free corners: the corner cores that the
// public calls, the rotated draws and the tiled draws end in, and the
// software renderer's drawing of a graph onto four corners as two textured
// triangles.
#include "KvDrawImageFrame.h"
#include "KvGraphicsGraphLoad.h"

using namespace kvdraw;

// Corners are expected in strip order (top-left, top-right, bottom-left, bottom-right), not
// clockwise. A null graph passes a null source and a texture size of 0.
int Graphics_SoftGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                           const GraphHandleData* graph, int transparent) {
  if (!SoftReady()) return 0;
  const MEMIMG* source = graph != nullptr ? &graph->memImg : nullptr;
  int w = graph != nullptr ? graph->width : 0, h = graph != nullptr ? graph->height : 0;
  // Top-left, top-right, bottom-left; then top-right, bottom-left, bottom-right.
  const MemImgVertex first[3] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}};
  // Both triangles share the edge from top-right to bottom-left. Texture coordinates are in graph
  // pixels, not 0-1: a 64x32 graph gives (64, 0), (0, 32) and (64, 32) here.
  const MemImgVertex second[3] = {{x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
  MemImg_RasterTrianglePair(SoftTarget(), source, first, second, transparent, SoftBlend(), 0);
  return 0;
}

namespace {

// The smallest and largest coordinates are taken, so the order of the corners does not matter and
// mirrored or turned quads still give left <= right and top <= bottom. The frame clamps the box to
// the draw area afterwards.
RECT CornerBox(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  return RECT{std::min({x1, x2, x3, x4}), std::min({y1, y2, y3, y4}), std::max({x1, x2, x3, x4}),
              std::max({y1, y2, y3, y4})};
}

}  // namespace

int DrawImage_QuadCore(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int graph, int transparent,
                       int rotatedCorners) {
  return RunImageFrame<kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        // Caller's order is clockwise (top-left, top-right, bottom-right,
        // bottom-left); drawers take top-left, top-right, bottom-left,
        // bottom-right.
        if (d.hardware)
          return Backend_DrawImageQuad(x1, y1, x2, y2, x4, y4, x3, y3, d.graph, d.blend, transparent,
                                       rotatedCorners);
        // The third and fourth corners change places, as in the device call; passed on clockwise,
        // the two triangles would no longer tile the quad.
        return Graphics_SoftGraphQuad(x1, y1, x2, y2, x4, y4, x3, y3, d.graph, transparent);
      },
      [&](const FrameDraw&) { return CornerBox(x1, y1, x2, y2, x3, y3, x4, y4); });
}

int DrawImage_QuadCoreF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                        int transparent, int rotatedCorners) {
  // The software renderer and the bounding box share these truncated corners, 10.9 becoming 10 and
  // -1.5 becoming -1, while the device gets the float values.
  const int i1 = Trunc(x1), j1 = Trunc(y1), i2 = Trunc(x2), j2 = Trunc(y2);
  const int i3 = Trunc(x3), j3 = Trunc(y3), i4 = Trunc(x4), j4 = Trunc(y4);
  return RunImageFrame<kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        if (d.hardware)
          return Backend_DrawImageQuadF(x1, y1, x2, y2, x4, y4, x3, y3, d.graph, d.blend, transparent,
                                        rotatedCorners);
        return Graphics_SoftGraphQuad(i1, j1, i2, j2, i4, j4, i3, j3, d.graph, transparent);
      },
      [&](const FrameDraw&) { return CornerBox(i1, j1, i2, j2, i3, j3, i4, j4); });
}

int DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int graph, int transparent) {
  return DrawImage_QuadCore(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent, 0);
}

int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int transparent) {
  return DrawImage_QuadCoreF(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent, 0);
}

int DrawGraphPartQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int sx, int sy, int width,
                      int height, int graph, int transparent) {
  if (width <= 0 || height <= 0) return -1;
  // The part becomes a graph of its own, so the quad core needs no source rectangle: its texture
  // corners run from 0 to the size of the part. A negative handle from CreateSubGraph ends the
  // call with -1 before anything is drawn.
  return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph), [&](int sub) {
    DrawImage_QuadCore(x1, y1, x2, y2, x3, y3, x4, y4, sub, transparent, 0);
  });
}

int DrawGraphPartQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int sx,
                       int sy, int width, int height, int graph, int transparent) {
  // Tested before the sub-graph is made, so an empty or negative size costs no handle.
  if (width <= 0 || height <= 0) return -1;
  return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph), [&](int sub) {
    DrawImage_QuadCoreF(x1, y1, x2, y2, x3, y3, x4, y4, sub, transparent, 0);
  });
}
