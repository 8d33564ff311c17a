// Korvan: stretched, mirrored, turned and part image draws. The stretched
// draw runs the frame itself; mirrored and turned draws are stretched draws
// with reversed edges; part draws narrow the draw area around the
// destination and draw the whole graph so that the part lands there, draw
// one textured quad (a graph in one device texture), or draw a temporary
// sub-graph that shares the image.
#include "KvDrawImageFrame.h"
#include "KvGraphicsGraphLoad.h"
#include "KvMask.h"

using namespace kvdraw;

namespace {

// DrawGraphStretched and its float twin: integer corners for the software
// renderer and the brackets, float corners for the back end.
int StretchedFrame(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, int graph,
                   int transparent, int integer) {
  return RunImageFrame<kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        // The corners are passed in the order given, here and to the software blit below. Reversed
        // edges are how the mirrored draws ask for a flip, so sorting them would lose the
        // mirroring.
        if (d.hardware)
          return Backend_DrawImageStretched(x1, y1, x2, y2, fx1, fy1, fx2, fy2, d.graph, d.blend, transparent,
                                            integer);
        if (SoftReady())
          MemImg_BlitScaledCoords(SoftTarget(), &d.graph->memImg, x1, y1, x2, y2, transparent,
                                  d.blend ? SoftBlend() : nullptr);
        return 0;
      },
      [&](const FrameDraw&) {
        // The covered rectangle does need sorted edges: a mirrored draw from 140 to 100 covers
        // 100..140.
        return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
      });
}

// The draw area narrowed for a part draw and put back afterwards.
class NarrowedDrawArea {
 public:
  NarrowedDrawArea() {
    GraphicsSystemState& g = GraphicsSystem;
    saved_ = g.drawArea;
    for (int i = 0; i < 4; i++) savedF_[i] = g.drawAreaF[i];
  }
  // Each edge of (left, top, right, bottom) clamped into the saved area; the
  // software clip rectangle follows on the software path, or always when
  // alwaysSoftClip is set.
  void Narrow(int left, int top, int right, int bottom, bool alwaysSoftClip) {
    GraphicsSystemState& g = GraphicsSystem;
    // The clamp reads the draw area from the shared state, so it has to run before the assignment
    // below replaces it. Call Narrow once per object; a second call would clamp against the
    // narrowed area.
    RECT r = ClampToDrawArea(left, top, right, bottom);
    g.drawArea = r;
    // The draw area is held in both integer and float form, and the two have to change together.
    g.drawAreaF[0] = static_cast<float>(r.left);
    g.drawAreaF[1] = static_cast<float>(r.top);
    g.drawAreaF[2] = static_cast<float>(r.right);
    g.drawAreaF[3] = static_cast<float>(r.bottom);
    if (alwaysSoftClip || !Graphics_IsHardwareMode()) MemImg_SetClipRect(&r);
  }
  // Back to the saved area; through SetClipRect while a mask is in use when
  // viaSetClipRect is set.
  void Restore(bool viaSetClipRect) {
    GraphicsSystemState& g = GraphicsSystem;
    if (viaSetClipRect && Mask_IsInUse()) {
      SetClipRect(saved_.left, saved_.top, saved_.right, saved_.bottom);
      return;
    }
    g.drawArea = saved_;
    // The software clip goes back whether or not Narrow changed it, so Restore needn't know which
    // path was taken.
    MemImg_SetClipRect(&saved_);
    for (int i = 0; i < 4; i++) g.drawAreaF[i] = savedF_[i];
  }

 private:
  RECT saved_;
  float savedF_[4];
};

// The graph's single device texture piece, or null when it has none or more.
const GraphDrawPiece* SinglePiece(const GraphHandleData* graph) {
  if (!Graph_IsHardware(graph) || graph->drawPieceCount != 1 || graph->drawPieces[0].piece == nullptr)
    return nullptr;
  return &graph->drawPieces[0];
}

// One textured quad of the part (u0, v0)-(u1, v1) with its corners at
// left/right, top/bottom (already exchanged for mirroring).
int PartQuad(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1, int graph,
             int transparent) {
  // Vertices run row by row: top-left, top-right, bottom-left, bottom-right. Texture coordinates
  // stay fixed to those names, so exchanging the positions before the call is enough to flip the
  // part.
  QuadVertex vertices[4] = {
      {left, top, u0, v0}, {right, top, u1, v0}, {left, bottom, u0, v1}, {right, bottom, u1, v1}};
  TexturedQuadBatch batch{1, vertices, graph, transparent};
  DrawTexturedQuads(&batch);
  return 0;
}

}  // namespace

int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent) {
  return StretchedFrame(x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                        static_cast<float>(y2), graph, transparent, 1);
}

int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int transparent) {
  return StretchedFrame(Trunc(x1), Trunc(y1), Trunc(x2), Trunc(y2), x1, y1, x2, y2, graph, transparent, 0);
}

// The flipped image fills the same rectangle as the plain one. At x = 100 with a width of 32,
// mirrorX draws from 132 to 100. The handle is checked first because the size is needed to find
// the far edges.
int DrawGraphMirrored(int x, int y, int graph, int transparent, int mirrorX, int mirrorY) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  int w = data->width, h = data->height;
  if (mirrorX) {
    if (mirrorY) return DrawGraphStretched(Add(x, w), Add(y, h), x, y, graph, transparent);
    return DrawGraphStretched(Add(x, w), y, x, Add(y, h), graph, transparent);
  }
  if (mirrorY) return DrawGraphStretched(x, Add(y, h), Add(x, w), y, graph, transparent);
  return DrawGraphAt(x, y, graph, transparent);
}

int DrawGraphMirroredF(float x, float y, int graph, int transparent, int mirrorX, int mirrorY) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  float w = data->widthF, h = data->heightF;
  if (mirrorX) {
    if (mirrorY) return DrawGraphStretchedF(x + w, y + h, x, y, graph, transparent);
    return DrawGraphStretchedF(x + w, y, x, y + h, graph, transparent);
  }
  if (mirrorY) return DrawGraphStretchedF(x, y + h, x + w, y, graph, transparent);
  return DrawGraphAtF(x, y, graph, transparent);
}

// A left-right flip only, giving the same edges as DrawGraphMirrored with mirrorX set and mirrorY
// clear.
int DrawGraphTurned(int x, int y, int graph, int transparent) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  return DrawGraphStretched(Add(x, data->width), y, x, Add(y, data->height), graph, transparent);
}

int DrawGraphTurnedF(float x, float y, int graph, int transparent) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  return DrawGraphStretchedF(x + data->widthF, y, x, y + data->heightF, graph, transparent);
}

int DrawGraphPart(int x, int y, int sx, int sy, int width, int height, int graph, int transparent, int mirrorX,
                  int mirrorY) {
  if (width <= 0 || height <= 0) return -1;
  // With the 2D transform on, the part is cut out as a sub-graph instead, so no narrowed draw area
  // is needed to hide the rest of the image.
  if (GraphicsSystem.transform2DOn) {
    return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph), [&](int sub) {
      if (mirrorX || mirrorY) DrawGraphMirrored(x, y, sub, transparent, mirrorX, mirrorY);
      else DrawGraphAt(x, y, sub, transparent);
    });
  }
  NarrowedDrawArea area;
  int right = Add(x, width), bottom = Add(y, height);
  // If Add yields an edge before the start, the area collapses to zero size there and doesn't
  // become inverted.
  area.Narrow(x, y, right < x ? x : right, bottom < y ? y : bottom, false);
  int result;
  if (!mirrorX && !mirrorY) {
    // The whole graph is shifted so that (sx, sy) falls on (x, y): for x = 100 and sx = 32 it is
    // drawn at 68, and the narrowed area hides the rest.
    result = DrawGraphAt(Sub(x, sx), Sub(y, sy), graph, transparent);
  } else {
    GraphHandleData* data = CheckGraph(graph);
    if (data == nullptr) {
      // Sets a result and does not return, so that the narrowed area is still put back below.
      result = -1;
    } else {
      int w = data->width, h = data->height;
      // A flipped graph shows column u at px + w - u, so the start is chosen to bring the part
      // back onto x. With x = 100, width = 32, sx = 64 and w = 256, px is -60; column 64 then
      // falls at 132 and column 96 at 100. The sum is made in 64 bits and clamped because its
      // terms together can exceed an int.
      int64_t px = mirrorX ? int64_t{x} + width + sx - w : int64_t{x} - sx;
      int64_t py = mirrorY ? int64_t{y} + height + sy - h : int64_t{y} - sy;
      result = DrawGraphMirrored(static_cast<int>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
                                 static_cast<int>(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX)), graph,
                                 transparent, mirrorX, mirrorY);
    }
  }
  area.Restore(true);
  return result;
}

int DrawGraphPartF(float x, float y, int sx, int sy, int width, int height, int graph, int transparent,
                   int mirrorX, int mirrorY) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  const GraphDrawPiece* piece = SinglePiece(data);
  if (piece == nullptr) {
    return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph), [&](int sub) {
      if (mirrorX || mirrorY) DrawGraphMirroredF(x, y, sub, transparent, mirrorX, mirrorY);
      else DrawGraphAtF(x, y, sub, transparent);
    });
  }
  float tw = static_cast<float>(piece->piece->textureWidth), th = static_cast<float>(piece->piece->textureHeight);
  // Texture coordinates are the part's pixels, offset by the piece's source position, over the
  // texture size. With sx = 32, width = 64, an offset of 0 and a texture 256 wide, u runs from
  // 0.125 to 0.375. The 64-bit sum keeps large values from overflowing before the conversion.
  float u0 = static_cast<float>(int64_t{sx} + piece->srcX) / tw;
  float v0 = static_cast<float>(int64_t{sy} + piece->srcY) / th;
  float u1 = static_cast<float>(int64_t{sx} + width + piece->srcX) / tw;
  float v1 = static_cast<float>(int64_t{sy} + height + piece->srcY) / th;
  float left = x, right = x + static_cast<float>(width), top = y, bottom = y + static_cast<float>(height);
  if (mirrorX) std::swap(left, right);
  if (mirrorY) std::swap(top, bottom);
  return PartQuad(left, top, right, bottom, u0, v0, u1, v1, graph, transparent);
}

int DrawGraphPartFloatRect(float x, float y, float sx, float sy, float width, float height, int graph,
                           int transparent, int mirrorX, int mirrorY) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  const GraphDrawPiece* piece = SinglePiece(data);
  // Software graphs and graphs split over several pieces come here. CreateSubGraphF takes the
  // source rectangle in fractions, as the quad path below does.
  if (piece == nullptr) {
    return WithSubGraph(CreateSubGraphF(sx, sy, width, height, graph), [&](int sub) {
      if (mirrorX || mirrorY) DrawGraphMirroredF(x, y, sub, transparent, mirrorX, mirrorY);
      else DrawGraphAtF(x, y, sub, transparent);
    });
  }
  float tw = static_cast<float>(piece->piece->textureWidth), th = static_cast<float>(piece->piece->textureHeight);
  float u0 = (sx + piece->srcXF) / tw, v0 = (sy + piece->srcYF) / th;
  float u1 = (sx + piece->srcXF + width) / tw, v1 = (sy + piece->srcYF + height) / th;
  float left = x, right = x + width, top = y, bottom = y + height;
  if (mirrorX) std::swap(left, right);
  if (mirrorY) std::swap(top, bottom);
  return PartQuad(left, top, right, bottom, u0, v0, u1, v1, graph, transparent);
}

int DrawGraphPartStretched(int x1, int y1, int x2, int y2, int sx, int sy, int width, int height, int graph,
                           int transparent) {
  if (width <= 0 || height <= 0) return -1;
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  int left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
  if (GraphicsSystem.transform2DOn) {
    return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph),
                        [&](int sub) { DrawGraphStretched(left, top, right, bottom, sub, transparent); });
  }
  NarrowedDrawArea area;
  area.Narrow(left, top, right, bottom, true);
  int w = data->width, h = data->height;
  // Screen pixels per source pixel. One operand becomes double before the subtraction so that
  // far-apart corners can't overflow, and the size check at the top keeps the divisor above zero.
  double fx = (static_cast<double>(right) - left) / width;
  double fy = (static_cast<double>(bottom) - top) / height;
  int X1, X2, Y1, Y2;
  // Finds where the whole graph must go for the part to fill left..right. With corners 100 and
  // 164, sx = 32, width = 32 and w = 128, fx is 2 and the graph spans 36 to 292. With the corners
  // reversed it runs from 228 to -28, so column 32 falls at 164 and column 64 at 100.
  if (x2 < x1) {
    X1 = Add(right, Trunc(sx * fx));
    X2 = Add(right, -Trunc((static_cast<double>(w) - sx) * fx));
  } else {
    X1 = Add(left, -Trunc(sx * fx));
    X2 = Add(left, Trunc((static_cast<double>(w) - sx) * fx));
  }
  if (y2 < y1) {
    Y1 = Add(bottom, Trunc(sy * fy));
    Y2 = Add(bottom, -Trunc((static_cast<double>(h) - sy) * fy));
  } else {
    Y1 = Add(top, -Trunc(sy * fy));
    Y2 = Add(top, Trunc((static_cast<double>(h) - sy) * fy));
  }
  int result = DrawGraphStretched(X1, Y1, X2, Y2, graph, transparent);
  area.Restore(false);
  return result;
}

// Uses a sub-graph in each case, so the float corners need no draw area, which could only cut at
// whole pixels. Reversed corners still mirror the part.
int DrawGraphPartStretchedF(float x1, float y1, float x2, float y2, int sx, int sy, int width, int height,
                            int graph, int transparent) {
  if (width <= 0 || height <= 0) return -1;
  return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph),
                      [&](int sub) { DrawGraphStretchedF(x1, y1, x2, y2, sub, transparent); });
}

int DrawGraphPartStretchedFloatRect(float x1, float y1, float x2, float y2, float sx, float sy, float width,
                                    float height, int graph, int transparent) {
  GraphHandleData* data = CheckGraph(graph);
  if (data == nullptr) return -1;
  const GraphDrawPiece* piece = SinglePiece(data);
  if (piece == nullptr) {
    return WithSubGraph(CreateSubGraphF(sx, sy, width, height, graph),
                        [&](int sub) { DrawGraphStretchedF(x1, y1, x2, y2, sub, transparent); });
  }
  float tw = static_cast<float>(piece->piece->textureWidth), th = static_cast<float>(piece->piece->textureHeight);
  float u0 = (sx + piece->srcXF) / tw, v0 = (sy + piece->srcYF) / th;
  float u1 = (sx + piece->srcXF + width) / tw, v1 = (sy + piece->srcYF + height) / th;
  // The corners go in unsorted, so a caller mirrors the part by giving x1 greater than x2 or y1
  // greater than y2.
  return PartQuad(x1, y1, x2, y2, u0, v0, u1, v1, graph, transparent);
}
