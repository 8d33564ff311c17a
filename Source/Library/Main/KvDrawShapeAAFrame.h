// Korvan: what the anti-aliased shapes share: the set-up and restore around
// each shape (bilinear filtering, the blend substitutions, the colour carried
// in the draw bright), the coverage texture of the blend mode, the pixel
// convention and the batch builders. Internal to the drawing front end.
#pragma once

#include <cstdint>

#include "KvDrawImage.h"
#include "KvGraphics.h"

namespace kvdraw {

// What the set-up changed, for the restore.
struct AAFrame {
  uint32_t savedBright;
  int32_t savedDrawMode;  // -1: the draw mode was left alone
  int32_t substituted;    // a blend mode was substituted
  int32_t savedBlendMode, savedBlendParam;
};

// Set-up: bilinear filtering and the blend substitution (outside an
// anti-aliased bracket), then the colour decoded, scaled by the draw bright,
// inverted for the inverted-colour blend modes and stored as the draw bright.
void AAFrameBegin(AAFrame* frame, uint32_t color);
// Restore in the reverse order.
void AAFrameEnd(const AAFrame* frame);
// 1 when the blend mode in force draws premultiplied (17 to 22): the coverage
// textures are then fetched with the coverage in every channel.
int AACoverageFlag();
// The pixel-centre flag of the device: pixel (x, y) covers [x, x + 1].
inline bool AAPixelCentres() { return GraphicsSystem.halfPixelCentres != 0; }

struct Point2F {
  float x, y;
};

// Appends vertices to a caller-owned fixed array.
struct VertexSink {
  QuadVertex* out;
  int32_t used = 0;
  void Put(Point2F p, float u, float v) { out[used++] = QuadVertex{p.x, p.y, u, v}; }
  // A quad in strip order.
  void Quad(Point2F a, float ua, float va, Point2F b, float ub, float vb, Point2F c, float uc, float vc, Point2F d,
            float ud, float vd) {
    Put(a, ua, va);
    Put(b, ub, vb);
    Put(c, uc, vc);
    Put(d, ud, vd);
  }
  // The same quad as its two triangles (a, b, c) and (d, c, b).
  void QuadAsTriangles(Point2F a, float ua, float va, Point2F b, float ub, float vb, Point2F c, float uc, float vc,
                       Point2F d, float ud, float vd) {
    Put(a, ua, va);
    Put(b, ub, vb);
    Put(c, uc, vc);
    Put(d, ud, vd);
    Put(c, uc, vc);
    Put(b, ub, vb);
  }
};

// Draws the sink's vertices as quads or triangles of the coverage graph.
inline void AADrawQuads(const VertexSink& sink, int graph) {
  const TexturedQuadBatch batch{sink.used / 4, sink.out, graph, 1};
  DrawTexturedQuads(&batch);
}
inline void AADrawTriangles(const VertexSink& sink, int graph) {
  const TexturedTriangleBatch batch{sink.used / 3, sink.out, graph, 1};
  DrawTexturedTriangles(&batch);
}

}  // namespace kvdraw
