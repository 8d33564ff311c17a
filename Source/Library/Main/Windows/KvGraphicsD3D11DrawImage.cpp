// Korvan: the Direct3D 11 back end's image drawers: a graph at a position,
// stretched, as caller-made quads and triangles, rotated and scaled, and on
// four free corners. Each turns the graph's draw pieces into textured
// vertices in the vertex batch (with blend-image coordinates when a blend
// image is set) after binding the piece's texture and running the draw
// preparation. Leans on the vertex batch, the draw settings and the graph
// records.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "KvBaseFunction.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsWin.h"

namespace {

// Turns the pieces of a graph into corner quads and appends these to a shared vertex batch. A
// drawer checks the device and the graph, calls BindAndPrepare, and then reads
// D3D11Batch.vertexKind, which decides between plain textured vertices (1) and vertices that also
// carry blend-texture coordinates (2). BindAndPrepare covers the first piece's image texture, so
// the piece loops bind again for later pieces and for the blend texture. Quads keep their corners
// in the order top-left, top-right, bottom-left, bottom-right, which the index orders rely on. A
// distorted free-corner piece goes around the batch as an indexed vertex grid, after the queued
// draws are flushed. The D3D11_ functions at the end forward to these drawers.
constexpr int kTriangleList = 4;
// Both values match Direct3D's own primitive topology constants for a triangle list and a triangle
// strip.
constexpr int kTriangleStrip = 5;

// One corner of a quad: screen position, image texture coordinates and
// blend-texture coordinates.
struct Corner {
  float x, y, u, v, bu, bv;
};

// The edges of a draw piece in graph pixels and in its texture.
struct PieceEdges {
  float left, top, right, bottom;
  float uLeft, vTop, uRight, vBottom;
};

// Takes left and top from vertex 0, right from vertex 1 and bottom from vertex 2. Vertex 3 is not
// read, so a piece must be an upright rectangle for these edges to describe it.
PieceEdges EdgesOf(const GraphDrawPiece& p) {
  return PieceEdges{p.vertex[0].x, p.vertex[0].y, p.vertex[1].x, p.vertex[2].y,
                    p.vertex[0].u, p.vertex[0].v, p.vertex[1].u, p.vertex[2].v};
}

D3D11TextureData* TextureOfPiece(const GraphDrawPiece& p) { return D3D11TextureOf(*p.piece); }

// The result is also a cache key: BindAndPrepare compares it with the flags of the last
// preparation and runs a new one when any bit differs.
uint32_t FlagsOf(const GraphHandleData* graph, int transparent, bool pixelAligned) {
  uint32_t flags = (transparent ? DRAWPREP_TRANS : 0u) | DRAWPREP_TEXTURED;
  if (graph->shared->format.alpha) flags |= DRAWPREP_IMAGE_ALPHA;
  if (graph->shared->format.alphaTest) flags |= DRAWPREP_IMAGE_ALPHA_TEST;
  if (pixelAligned) flags |= DRAWPREP_PIXEL_ALIGNED;
  return flags;
}

// Binds the first piece's texture and prepares the draw when anything
// asks for it.
void BindAndPrepare(const GraphHandleData* graph, uint32_t flags) {
  // Reads the first piece without a test, so HasPieces must have accepted the graph before this is
  // called.
  D3D11TextureData* t = TextureOfPiece(graph->drawPieces[0]);
  if (t->texture != D3D11Draw.texture) Graphics_D3D11_DrawSet_Texture(t->texture, t->shaderView);
  // Preparation is skipped when settings, set-up and flags are as they were, so a run of similar
  // draws keeps filling the same batch. Code that changes draw state must raise one of the two
  // dirty marks, or the next draw goes out with the old set-up.
  if (GraphicsSystem.drawSettingsChanged || D3D11State.drawSetupDirty || flags != D3D11Draw.lastFlags)
    Graphics_D3D11_PrepareDraw(flags);
}

// The blend graph's piece that goes with piece i of the drawn graph.
const GraphDrawPiece& BlendPieceFor(const GraphHandleData* graph, const GraphHandleData* blend, int i) {
  return blend->drawPieceCount == graph->drawPieceCount ? blend->drawPieces[i] : blend->drawPieces[0];
}

// Binds a piece's texture and its blend piece's (kind 2).
void BindBlendPiece(const GraphDrawPiece& piece, const GraphDrawPiece& blendPiece) {
  D3D11TextureData* t = TextureOfPiece(piece);
  D3D11TextureData* b = TextureOfPiece(blendPiece);
  Graphics_D3D11_DrawSet_Texture(t->texture, t->shaderView);
  // Call this before computing corners: BlendCoords and ClampCorner read the reciprocal size of
  // the blend texture from D3D11Draw, and it has to belong to the texture bound here.
  Graphics_D3D11_DrawSet_BlendTexture(b->texture, b->shaderView, blendPiece.piece->textureWidth,
                                      blendPiece.piece->textureHeight);
  if (D3D11Draw.textureChanged) Graphics_D3D11_Shader_NormalDraw_Setup();
}

// Before a later piece of kind 1: its texture, then the normal set-up.
void BindLaterPiece(const GraphDrawPiece& piece) {
  D3D11TextureData* t = TextureOfPiece(piece);
  Graphics_D3D11_DrawSet_Texture(t->texture, t->shaderView);
  Graphics_D3D11_Shader_NormalDraw_Setup();
}

// Blend-texture coordinates of a vertex at screen (sx, sy) from graph point
// (gx, gy), for the blend piece with left and top (blx, bly).
void BlendCoords(Corner* c, float gx, float gy, float blx, float bly) {
  const GraphicsSystemState& g = GraphicsSystem;
  const float rw = D3D11Draw.blendTextureInvWidth, rh = D3D11Draw.blendTextureInvHeight;
  const float bx = static_cast<float>(g.blendGraphX), by = static_cast<float>(g.blendGraphY);
  // Mode 1 pins the blend image to the screen: with blend position 100, a corner at x 110 and a
  // 256-wide blend texture, bu is 10 / 256, whichever graph point is there. The other modes pin it
  // to the graph and add the position instead: graph point 10 gives 110 / 256.
  if (g.blendGraphPositionMode == 1) {
    c->bu = (c->x - blx - bx) * rw;
    c->bv = (c->y - bly - by) * rh;
  } else {
    c->bu = (gx - blx + bx) * rw;
    c->bv = (gy - bly + by) * rh;
  }
}

// Appends n corners (indices into c) as vertices of the batch's current
// kind; false when the batch has no room (nothing is written then).
bool Append(const Corner* c, const int* order, int n, int topology = kTriangleList) {
  const int kind = D3D11Batch.vertexKind;
  // Room for all n vertices is requested at once, so a shape is never left half written.
  uint8_t* at = Graphics_D3D11_VertexBatch_Reserve(0, topology, n);
  if (at == nullptr) return false;
  const float z = GraphicsSystem.depth2D;
  const uint32_t color = D3D11Batch.drawColor;
  for (int i = 0; i < n; ++i) {
    const Corner& k = c[order[i]];
    if (kind == 2) {
      // The blend layout holds the blend coordinates before the image coordinates, the reverse of
      // their order in Corner. Swapping the pairs would still compile and would sample each
      // texture with the other's coordinates.
      D3D11Vertex2DBlend v{k.x, k.y, z, 1.0f, color, 0, k.bu, k.bv, k.u, k.v};
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    } else {
      D3D11Vertex2DTex v{k.x, k.y, z, 1.0f, color, k.u, k.v};
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    }
  }
  return true;
}

// The triangles are top-left, top-right, bottom-left and bottom-right, bottom-left, top-right,
// which both run clockwise on a screen whose y grows downwards.
constexpr int kQuadOrder[6] = {0, 1, 2, 3, 2, 1};
// Swaps the last two corners of each triangle, which reverses the winding. A quad whose corners
// were given mirrored thus ends up facing the same way as a normal one.
constexpr int kQuadOrderFlipped[6] = {0, 2, 1, 3, 1, 2};

// The clip decision on an integer rectangle: 0 inside, 1 outside, 2 straddling.
int ClipState(int left, int top, int right, int bottom) {
  // Under a 2D transform these coordinates are not the final screen position, so comparing them
  // with the draw area would cull or cut the wrong parts.
  if (GraphicsSystem.transform2DOn) return 0;
  const RECT& a = GraphicsSystem.drawArea;
  if (a.left <= left && right <= a.right && a.top <= top && bottom <= a.bottom) return 0;
  if (right <= a.left || left >= a.right || bottom <= a.top || top >= a.bottom) return 1;
  return 2;
}

// Clamps a corner into the float draw area; u and v move by the clamped
// distance over the texel span of one screen pixel, the blend coordinates
// by the distance times the blend reciprocal.
void ClampCorner(Corner* c, float texelsX, float texelsY, bool blend) {
  const float* a = GraphicsSystem.drawAreaF;
  // The area is stored as left, top, right, bottom. std::clamp requires the lower bound not to
  // exceed the upper one.
  const float x = std::clamp(c->x, a[0], a[2]), y = std::clamp(c->y, a[1], a[3]);
  const float dx = x - c->x, dy = y - c->y;
  c->u += dx / texelsX;
  c->v += dy / texelsY;
  if (blend) {
    c->bu += dx * D3D11Draw.blendTextureInvWidth;
    c->bv += dy * D3D11Draw.blendTextureInvHeight;
  }
  c->x = x;
  c->y = y;
}

// Guards the dereferences in BindAndPrepare and FlagsOf. Only the first piece's texture record is
// tested; the loops take those of later pieces as present.
bool HasPieces(const GraphHandleData* graph) {
  return graph != nullptr && graph->shared != nullptr && graph->drawPieceCount > 0 &&
         graph->drawPieces[0].piece != nullptr;
}

// The pieces of a graph placed by a scale (sx, sy) from a screen origin
// (ox, oy), clipped when asked: the body of the plain and stretched draws.
int DrawPlaced(const GraphHandleData* graph, const GraphHandleData* blend, float ox, float oy, float sx, float sy,
               bool clip) {
  const int kind = D3D11Batch.vertexKind;
  if (kind != 1 && kind != 2) return 0;
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = nullptr;
    // Kind 2 binds for the first piece as well, because BindAndPrepare sets no blend texture. Kind
    // 1 can skip piece 0, which is already bound.
    if (kind == 2) {
      blendPiece = &BlendPieceFor(graph, blend, i);
      BindBlendPiece(piece, *blendPiece);
    } else if (i > 0) {
      BindLaterPiece(piece);
    }
    const PieceEdges e = EdgesOf(piece);
    const float gx[4] = {e.left, e.right, e.left, e.right}, gy[4] = {e.top, e.top, e.bottom, e.bottom};
    const float us[4] = {e.uLeft, e.uRight, e.uLeft, e.uRight}, vs[4] = {e.vTop, e.vTop, e.vBottom, e.vBottom};
    Corner c[4];
    for (int k = 0; k < 4; ++k) {
      // With origin 100 and scale 2, graph x 32 lands on 164. With scale -2 it lands on 36, so the
      // image grows to the left of its origin and appears mirrored, while the texture coordinates
      // stay with their corners.
      c[k] = Corner{ox + gx[k] * sx, oy + gy[k] * sy, us[k], vs[k], 0, 0};
      if (kind == 2) BlendCoords(&c[k], gx[k], gy[k], blendPiece->vertex[0].x, blendPiece->vertex[0].y);
      if (clip)
        ClampCorner(&c[k], static_cast<float>(piece.piece->textureWidth) * sx,
                    static_cast<float>(piece.piece->textureHeight) * sy, kind == 2);
    }
    // When the batch has no room, this piece is left out, the loop goes on and the call still
    // returns 0.
    Append(c, kQuadOrder, 6);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain, stretched and explicit quads

int Graphics_D3D11_DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blend,
                             int transparent, int integer) {
  if (!D3D11Dev_Exists()) return -1;
  if (!HasPieces(graph)) return -1;
  // Preparation comes before the clip test, so even a draw that turns out to lie off screen leaves
  // the texture and flags set up.
  BindAndPrepare(graph, FlagsOf(graph, transparent, integer == 1));
  const int state = ClipState(x, y, x + graph->width, y + graph->height);
  // Being fully outside counts as a successful draw of nothing, unlike a missing device or graph,
  // which gives -1.
  if (state == 1) return 0;
  // Blend vertices need a blend piece to take coordinates from. Without a usable blend graph
  // nothing is drawn, and the call still reports 0.
  if (D3D11Batch.vertexKind == 2 && !HasPieces(blend)) return 0;
  return DrawPlaced(graph, blend, xF, yF, 1.0f, 1.0f, state == 2);
}

int Graphics_D3D11_DrawImageStretched(int x1, int y1, int x2, int y2, float x1F, float y1F, float x2F, float y2F,
                                      GraphHandleData* graph, GraphHandleData* blend, int transparent, int integer) {
  if (!D3D11Dev_Exists()) return -1;
  // An empty rectangle is refused up front. Its scale would be zero, and ClampCorner divides by
  // texture size times scale.
  if (x1 == x2 || y1 == y2) return -1;
  if (!HasPieces(graph)) return -1;
  // Integer corners alone do not make the draw pixel-aligned here: drawMode 1 withholds the flag.
  BindAndPrepare(graph, FlagsOf(graph, transparent, integer == 1 && GraphicsSystem.drawMode != 1));
  // Corners may arrive in mirrored order, so they are sorted for the test only; the drawing below
  // keeps the caller's order to preserve the mirroring.
  const int state = ClipState(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  if (state == 1) return 0;
  if (D3D11Batch.vertexKind == 2 && !HasPieces(blend)) return 0;
  // A right edge left of the left edge gives a negative scale. With x1F 200, x2F 100 and a width
  // of 50, sx is -2 and the graph's right edge lands on 200 - 100 = 100.
  const float sx = (x2F - x1F) / graph->widthF, sy = (y2F - y1F) / graph->heightF;
  return DrawPlaced(graph, blend, x1F, y1F, sx, sy, state == 2);
}

namespace {

// The explicit quads and triangles: n corners per shape.
int DrawExplicit(int count, const QuadVertex* vertices, int transparent, GraphHandleData* graph,
                 GraphHandleData* blend, int n) {
  if (!D3D11Dev_Exists()) return -1;
  if (!HasPieces(graph) || graph->drawPieceCount != 1) return -1;
  BindAndPrepare(graph, FlagsOf(graph, transparent, false));
  const int kind = D3D11Batch.vertexKind;
  if (kind != 1 && kind != 2) return 0;
  const GraphDrawPiece& piece = graph->drawPieces[0];
  const GraphDrawPiece* blendPiece = nullptr;
  if (kind == 2) {
    if (!HasPieces(blend)) return 0;
    blendPiece = &blend->drawPieces[0];
    BindBlendPiece(piece, *blendPiece);
  }
  static constexpr int kTriangleOrder[3] = {0, 1, 2};
  for (int q = 0; q < count; ++q) {
    Corner c[4];
    for (int k = 0; k < n; ++k) {
      // Shapes lie one after another without sharing corners: for triangles, shape 2 reads
      // vertices 6 to 8. With n at 3, c[3] stays unset, and the triangle order does not touch it.
      const QuadVertex& qv = vertices[q * n + k];
      c[k] = Corner{qv.x, qv.y, qv.u, qv.v, 0, 0};
      // The graph point for corner k is the piece's own vertex k, not a point derived from the
      // caller's u and v. Unless the blend mode is 1, each shape therefore gets the same blend
      // coordinates.
      if (kind == 2)
        BlendCoords(&c[k], piece.vertex[k].x, piece.vertex[k].y, blendPiece->vertex[0].x, blendPiece->vertex[0].y);
    }
    if (n == 4)
      Append(c, kQuadOrder, 6);
    else
      Append(c, kTriangleOrder, 3);
  }
  return 0;
}

}  // namespace

// The batch is read before any check is made, so it must not be null even when there is no device.
int Graphics_D3D11_DrawImageQuadsUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend) {
  return DrawExplicit(batch->count, batch->vertices, batch->transparent, graph, blend, 4);
}

int Graphics_D3D11_DrawImageTrianglesUV(const TexturedTriangleBatch* batch, GraphHandleData* graph,
                                        GraphHandleData* blend) {
  return DrawExplicit(batch->count, batch->vertices, batch->transparent, graph, blend, 3);
}

// ---------------------------------------------------------------------------
// Blend image

int Graphics_D3D11_SetBlendImage(GraphHandleData* graph, int type, const int* params) {
  // Serves both to set and to clear. A null graph, one not flagged as hardware, or one without
  // pieces falls through to the clearing path and returns 0 like a successful call.
  if (!D3D11Dev_Exists()) return -1;
  if (graph != nullptr && graph->shared != nullptr && graph->shared->format.hardware && HasPieces(graph)) {
    const GraphDrawPiece& first = graph->drawPieces[0];
    D3D11TextureData* t = TextureOfPiece(first);
    Graphics_D3D11_DrawSet_BlendTexture(t->texture, t->shaderView, first.piece->textureWidth,
                                        first.piece->textureHeight);
    Graphics_D3D11_DrawSet_BlendImageType(type, params);
    return 0;
  }
  // Reset even when no blend texture is bound. DrawImageQuad and DrawImageQuadF choose their route
  // by this value.
  GraphicsSystem.blendGraph = -1;
  D3D11DrawSettings& d = D3D11Draw;
  const bool forcing = D3D11State.forceRefresh != 0;
  if (!forcing && d.blendTexture == nullptr) return 0;
  // Vertices already queued were built for the current blend texture, so they must be drawn before
  // it is taken away. A forced refresh skips both the early return and the flush.
  if (!forcing) Graphics_D3D11_FlushQueuedDraws();
  d.textureChanged = 1;
  // The shader choice is marked stale only if a blend texture really goes away, so this test has
  // to come before the pointer is cleared.
  if (d.blendTexture != nullptr) d.shaderSelectionDirty = 1;
  d.blendTexture = nullptr;
  d.blendTextureView = nullptr;
  // Makes the next BindAndPrepare run the preparation even if its flags are unchanged; without it
  // the blend set-up could stay in force.
  D3D11State.drawSetupDirty = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Rotated drawing

namespace {

// A mapping from graph pixels to the screen: the graph point (hw, hh) lands on (cx, cy), with kx
// and ky as scales that are negative for a mirrored axis. The point is usually half the graph
// size, but DrawImageRotated moves it by half a pixel for some odd sizes.
struct Placement {
  float cx, cy, hw, hh, kx, ky, sine, cosine;
  bool rotated;
};

// Scales about the pivot, then turns, then moves. With centre (100, 100), pivot (16, 16), scale 1
// and a quarter turn (sine 1, cosine 0), graph point (0, 0) gives a = b = -16 and lands on (116,
// 84). The top-left corner goes to the top right, so positive angles turn clockwise on screen.
Corner MapPoint(const Placement& p, float gx, float gy, float u, float v) {
  const float a = (gx - p.hw) * p.kx, b = (gy - p.hh) * p.ky;
  if (!p.rotated) return Corner{p.cx + a, p.cy + b, u, v, 0, 0};
  return Corner{p.cx + a * p.cosine - b * p.sine, p.cy + a * p.sine + b * p.cosine, u, v, 0, 0};
}

// Looks at the distance from either neighbouring whole number, as rounding can fall on both sides:
// 116.0004 and 115.9995 both pass, 115.5 does not. The absolute value makes negative coordinates
// work too.
bool NearWhole(float v) {
  const float f = std::fabs(v - std::trunc(v));
  return f < 0.001f || f > 0.999f;
}

// The four mapped corners of a piece (TL, TR, BL, BR).
void MapPiece(const Placement& p, const GraphDrawPiece& piece, Corner* c) {
  const PieceEdges e = EdgesOf(piece);
  c[0] = MapPoint(p, e.left, e.top, e.uLeft, e.vTop);
  c[1] = MapPoint(p, e.right, e.top, e.uRight, e.vTop);
  c[2] = MapPoint(p, e.left, e.bottom, e.uLeft, e.vBottom);
  c[3] = MapPoint(p, e.right, e.bottom, e.uRight, e.vBottom);
}

// A single piece mirrored through the centre: TL and TR mapped, BL and BR
// their reflections.
void MapMirrored(const Placement& p, const GraphDrawPiece& piece, Corner* c) {
  const PieceEdges e = EdgesOf(piece);
  c[0] = MapPoint(p, e.left, e.top, e.uLeft, e.vTop);
  c[1] = MapPoint(p, e.right, e.top, e.uRight, e.vTop);
  c[2] = Corner{2 * p.cx - c[1].x, 2 * p.cy - c[1].y, e.uLeft, e.vBottom, 0, 0};
  c[3] = Corner{2 * p.cx - c[0].x, 2 * p.cy - c[0].y, e.uRight, e.vBottom, 0, 0};
}

void Shift(Corner* c, float dx, float dy) {
  for (int k = 0; k < 4; ++k) {
    c[k].x += dx;
    c[k].y += dy;
  }
}

// Draws the pieces of a rotated graph: kind 1 through `kind1` (which maps
// and snaps one piece), kind 2 with every corner mapped as it is (or the
// mirrored single piece), blend coordinates added.
template <typename Kind1>
int DrawRotatedPieces(const GraphHandleData* graph, const GraphHandleData* blend, const Placement& p, bool mirrored,
                      Kind1 kind1) {
  const int kind = D3D11Batch.vertexKind;
  if (kind != 1 && kind != 2) return 0;
  if (kind == 2 && !HasPieces(blend)) return 0;
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    Corner c[4];
    if (kind == 1) {
      if (i > 0) BindLaterPiece(piece);
      kind1(piece, c);
    } else {
      const GraphDrawPiece& blendPiece = BlendPieceFor(graph, blend, i);
      BindBlendPiece(piece, blendPiece);
      if (mirrored)
        MapMirrored(p, piece, c);
      else
        MapPiece(p, piece, c);
      const PieceEdges e = EdgesOf(piece);
      const float gx[4] = {e.left, e.right, e.left, e.right}, gy[4] = {e.top, e.top, e.bottom, e.bottom};
      // Runs after the mapping because blend mode 1 needs the rotated screen positions. The other
      // modes use the unrotated graph points, so the blend image turns together with the graph.
      for (int k = 0; k < 4; ++k) BlendCoords(&c[k], gx[k], gy[k], blendPiece.vertex[0].x, blendPiece.vertex[0].y);
    }
    Append(c, kQuadOrder, 6);
  }
  return 0;
}

// Takes radians and tests a margin of 4 degrees around each quarter turn: 1.52 (about 87 degrees)
// passes, 1.5 (about 85.9) does not. Angles are not wrapped, and any below -4 or above 364 degrees
// count as near.
bool NearAxisAngle(double angle) {
  const double r = 3.14159265358979323846 / 180.0;
  if (angle < -4 * r || angle > 364 * r) return true;
  static const double centres[5] = {0, 90, 180, 270, 360};
  for (double c : centres) {
    if (angle > (c - 4) * r && angle < (c + 4) * r) return true;
  }
  return false;
}

}  // namespace

int Graphics_D3D11_DrawImageRotated(int x, int y, float xF, float yF, double scale, double angle,
                                    GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                    int turnY, int integer) {
  if (!D3D11Dev_Exists() || scale == 0.0) return -1;
  if (!HasPieces(graph)) return -1;
  BindAndPrepare(graph, FlagsOf(graph, transparent, false));
  Placement p{};
  p.sine = 0.0f;
  p.cosine = 1.0f;
  // An angle of exactly zero bypasses the sine and cosine entirely, so unrotated edges suffer no
  // rounding from them.
  p.rotated = angle != 0.0;
  if (p.rotated) SineCosineF(static_cast<float>(angle), &p.sine, &p.cosine);
  const int width = graph->width, height = graph->height;
  const bool oddW = width % 2 != 0, oddH = height % 2 != 0;
  bool symmetric = false, fractional = false, nearAxis = false;
  // Float placement uses the given centre and the true half size, with none of the pixel
  // adjustments of the other branch.
  if (integer == 0 && GraphicsSystem.drawMode != 0) {
    p.cx = xF;
    p.cy = yF;
    p.hw = graph->widthF * 0.5f;
    p.hh = graph->heightF * 0.5f;
    symmetric = true;
  } else {
    p.hw = static_cast<float>(width) * 0.5f;
    p.hh = static_cast<float>(height) * 0.5f;
    // Once the float position differs from the integer one, the centre becomes the middle of pixel
    // x, y and the fraction itself is not used: with x at 10, both 10.3 and 10.8 give a centre of
    // 10.5.
    if (std::fabs(xF - static_cast<float>(x)) >= 1e-5f || std::fabs(yF - static_cast<float>(y)) >= 1e-5f) {
      fractional = true;
      p.cx = static_cast<float>(x) + 0.5f;
      p.cy = static_cast<float>(y) + 0.5f;
    } else if (scale != 1.0) {
      p.cx = static_cast<float>(x);
      p.cy = static_cast<float>(y);
      // The pivot is still the true half size here, which is what lets a single piece be mirrored
      // through its centre.
      symmetric = true;
    } else if (oddW != oddH) {
      p.cx = static_cast<float>(x);
      p.cy = static_cast<float>(y);
      // Brings the odd side's pivot to a whole number so that unrotated edges fall on whole
      // pixels. A width of 15 at x 100 gets pivot 7 and spans 93 to 108. The pivot is then no
      // longer the middle, so symmetric stays false.
      if (oddW) p.hw -= 0.5f;
      if (oddH) p.hh -= 0.5f;
    } else if (oddW && oddH) {
      // With both sides odd the centre moves instead of the pivot: 15 wide at x 100 gives 99.5 -
      // 7.5 = 92 to 107, again whole. The pivot remains the exact middle, so mirroring is still
      // allowed.
      p.cx = static_cast<float>(x) - 0.5f;
      p.cy = static_cast<float>(y) - 0.5f;
      symmetric = true;
    } else {
      p.cx = static_cast<float>(x);
      p.cy = static_cast<float>(y);
      p.hw = static_cast<float>(width / 2);
      p.hh = static_cast<float>(height / 2);
    }
    // Limits the half-pixel shifts to whole positions, a rotated graph with an odd side, and
    // angles close to a quarter turn. The fractional case has its own condition in the callable
    // below.
    nearAxis = integer == 1 && !fractional && angle != 0.0 && (oddW || oddH) && NearAxisAngle(angle);
  }
  const float s = static_cast<float>(scale);
  p.kx = turnX == 1 ? -s : s;
  p.ky = turnY == 1 ? -s : s;
  // A piece of a split graph does not reflect onto itself through the graph's centre, so several
  // pieces are always mapped corner by corner.
  const bool mirrored = graph->drawPieceCount == 1 && symmetric;
  // Captures by reference, which is fine because DrawRotatedPieces runs it before this function
  // returns.
  auto kind1 = [&](const GraphDrawPiece& piece, Corner* c) {
    if (mirrored) {
      MapMirrored(p, piece, c);
      if (p.rotated && nearAxis) {
        // Corner 0 shares its x with corner 2 near 0 or 180 degrees and with corner 1 near 90 or
        // 270, so either match means an upright edge on screen. The 0.01 limit is far tighter than
        // the 4-degree margin: a 16-pixel edge passes only within about 0.036 degrees. The whole
        // quad shifts, so its shape is kept.
        if (oddW && (std::fabs(c[0].x - c[2].x) < 0.01f || std::fabs(c[0].x - c[1].x) < 0.01f)) Shift(c, -0.5f, 0);
        if (oddH && (std::fabs(c[0].y - c[1].y) < 0.01f || std::fabs(c[0].y - c[2].y) < 0.01f)) Shift(c, 0, -0.5f);
      }
      return;
    }
    MapPiece(p, piece, c);
    if (!p.rotated || !(fractional || nearAxis)) return;
    // Both pairings are measured before anything moves, and the test runs for each piece
    // separately.
    const bool xPaired = std::fabs(c[0].x - c[2].x) < 0.01f || std::fabs(c[0].x - c[1].x) < 0.01f;
    const bool yPaired = std::fabs(c[0].y - c[2].y) < 0.01f || std::fabs(c[0].y - c[1].y) < 0.01f;
    // A fractional position considers both axes, otherwise just an axis whose graph side is odd.
    const bool testX = fractional || oddW, testY = fractional || oddH;
    // Unlike the mirrored case, this also requires the edge to sit on a whole pixel: 116.0004
    // moves to 115.5004, while an edge already at 115.5 stays put.
    if (testX && xPaired && NearWhole(c[0].x)) Shift(c, -0.5f, 0);
    if (testY && yPaired && NearWhole(c[0].y)) Shift(c, 0, -0.5f);
  };
  return DrawRotatedPieces(graph, blend, p, mirrored, kind1);
}

// The integer position is ignored. The centre is the float position and the pivot the true half
// size, so any single-piece graph qualifies for mirroring, and no half-pixel shifts are made. Sine
// and cosine come from SineCosineTableF instead of the call used by the slower variant.
int Graphics_D3D11_DrawImageRotatedFast(int, int, float xF, float yF, float scale, float angle,
                                        GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                        int turnY) {
  if (!D3D11Dev_Exists() || scale == 0.0f) return -1;
  if (!HasPieces(graph)) return -1;
  BindAndPrepare(graph, FlagsOf(graph, transparent, false));
  Placement p{};
  p.sine = 0.0f;
  p.cosine = 1.0f;
  p.rotated = angle != 0.0f;
  if (p.rotated) SineCosineTableF(angle, &p.sine, &p.cosine);
  p.cx = xF;
  p.cy = yF;
  p.hw = graph->widthF * 0.5f;
  p.hh = graph->heightF * 0.5f;
  p.kx = turnX == 1 ? -scale : scale;
  p.ky = turnY == 1 ? -scale : scale;
  const bool mirrored = graph->drawPieceCount == 1;
  auto kind1 = [&](const GraphDrawPiece& piece, Corner* c) {
    if (mirrored)
      MapMirrored(p, piece, c);
    else
      MapPiece(p, piece, c);
  };
  return DrawRotatedPieces(graph, blend, p, mirrored, kind1);
}

// ---------------------------------------------------------------------------
// Free corners

namespace {

// 64 vertices of layout 1 for the grid of a distorted piece.
D3D11Vertex2DTex GridScratch[64];

}  // namespace

// Corners that form an upright rectangle go to the stretched draw, which can clip and also refuses
// an empty area. Other shapes continue below or in DrawImageQuadF.
int Graphics_D3D11_DrawImageQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                 GraphHandleData* graph, GraphHandleData* blend, int transparent) {
  // Corners: (x1, y1) top-left, (x2, y2) top-right, (x3, y3) bottom-left,
  // (x4, y4) bottom-right.
  if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
    return Graphics_D3D11_DrawImageStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                             static_cast<float>(x4), static_cast<float>(y4), graph, blend,
                                             transparent, 1);
  // The float variant hands over to this function only when blendGraph is 1 or more, and this line
  // hands over only when it is below 1. The two conditions must stay opposites, or the functions
  // would call each other without end.
  if (!D3D11Backend.fourCornerSwitch && GraphicsSystem.blendGraph < 1)
    return Graphics_D3D11_DrawImageQuadF(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                         static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                                         static_cast<float>(x4), static_cast<float>(y4), graph, blend, transparent);
  if (!D3D11Dev_Exists()) return -1;
  if (!HasPieces(graph)) return -1;
  BindAndPrepare(graph, FlagsOf(graph, transparent, true));
  const int kind = D3D11Batch.vertexKind;
  if (kind != 1 && kind != 2) return 0;
  if (kind == 2 && !HasPieces(blend)) return 0;
  const float w = graph->widthF, h = graph->heightF;
  const float TLx = static_cast<float>(x1), TLy = static_cast<float>(y1), TRx = static_cast<float>(x2),
              TRy = static_cast<float>(y2), BLx = static_cast<float>(x3), BLy = static_cast<float>(y3),
              BRx = static_cast<float>(x4), BRy = static_cast<float>(y4);
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = nullptr;
    if (kind == 2) {
      blendPiece = &BlendPieceFor(graph, blend, i);
      BindBlendPiece(piece, *blendPiece);
    } else if (i > 0) {
      BindLaterPiece(piece);
    }
    Corner c[4];
    for (int k = 0; k < 4; ++k) {
      const GraphDrawVertex& gv = piece.vertex[k];
      float sx, sy;
      // The quad is split along the line from top-right to bottom-left, and each half is mapped
      // linearly from its own outer corner. On the line both formulas give the same point, so the
      // halves meet. Graph point (0, 0) gives exactly the top-left corner, and (w, h) exactly the
      // bottom-right.
      if (piece.onOrAboveDiagonal[k]) {
        sx = TLx + gv.x * (TRx - TLx) / w + gv.y * (BLx - TLx) / h;
        sy = TLy + gv.x * (TRy - TLy) / w + gv.y * (BLy - TLy) / h;
      } else {
        sx = BRx + (gv.x - w) * (BRx - BLx) / w + (gv.y - h) * (BRx - TRx) / h;
        sy = BRy + (gv.x - w) * (BRy - BLy) / w + (gv.y - h) * (BRy - TRy) / h;
      }
      c[k] = Corner{sx, sy, gv.u, gv.v, 0, 0};
      if (kind == 2) BlendCoords(&c[k], gv.x, gv.y, blendPiece->vertex[0].x, blendPiece->vertex[0].y);
    }
    // The sign tells the winding. Top-left (0, 0), top-right (10, 0) and bottom-left (0, 10) give
    // 100 and the normal order; top-right at (-10, 0) gives -100 and the flipped one. A flat
    // result of 0 also takes the flipped order.
    const float cross = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
    Append(c, cross <= 0 ? kQuadOrderFlipped : kQuadOrder, 6);
  }
  return 0;
}

int Graphics_D3D11_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                  GraphHandleData* graph, GraphHandleData* blend, int transparent) {
  if (!D3D11Dev_Exists()) return -1;
  // The blended path works with integer corners, so fractions are cut towards zero here: 10.9
  // becomes 10.
  if (GraphicsSystem.blendGraph >= 1)
    return Graphics_D3D11_DrawImageQuad(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                                        static_cast<int>(y2), static_cast<int>(x3), static_cast<int>(y3),
                                        static_cast<int>(x4), static_cast<int>(y4), graph, blend, transparent);
  if (!HasPieces(graph)) return -1;
  BindAndPrepare(graph, FlagsOf(graph, transparent, false));
  if (graph->drawPieceCount == 1) {
    Graphics_D3D11_DrawImagePieceQuad(x1, y1, x2, y2, x3, y3, x4, y4, &graph->drawPieces[0]);
    return 0;
  }
  const double iw = 1.0 / static_cast<double>(graph->widthF), ih = 1.0 / static_cast<double>(graph->heightF);
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    float out[8];
    for (int k = 0; k < 4; ++k) {
      // Places the vertex bilinearly: first along the left and right sides by height, then between
      // those points by width. With left side 0 to 20 and right side 100 to 80, the middle of the
      // graph lands between 10 and 90, at 50. Neighbouring pieces that share a graph point get the
      // same screen point, so they join.
      const double s = piece.vertex[k].x * iw, r = piece.vertex[k].y * ih;
      const double lx = x1 + r * (x3 - x1), ly = y1 + r * (y3 - y1);
      const double rx = x2 + r * (x4 - x2), ry = y2 + r * (y4 - y2);
      out[k * 2] = static_cast<float>(lx + s * (rx - lx));
      out[k * 2 + 1] = static_cast<float>(ly + s * (ry - ly));
    }
    Graphics_D3D11_DrawImagePieceQuad(out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], &piece);
  }
  return 0;
}

// Expects a prior BindAndPrepare, but binds the piece's texture itself, so callers can run it for
// one piece after another.
void Graphics_D3D11_DrawImagePieceQuad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                                       const GraphDrawPiece* piece) {
  D3D11TextureData* t = TextureOfPiece(*piece);
  Graphics_D3D11_DrawSet_Texture(t->texture, t->shaderView);
  if (D3D11Draw.textureChanged) Graphics_D3D11_Shader_NormalDraw_Setup();
  const PieceEdges e = EdgesOf(*piece);
  // If opposite sides differ by less than one pixel in both axes, two triangles map the texture
  // evenly and the grid is not needed. With a larger difference, two triangles would show a
  // visible bend along the diagonal.
  const bool parallelogram = std::fabs((x1 - x0) - (x3 - x2)) < 1 && std::fabs((y1 - y0) - (y3 - y2)) < 1 &&
                             std::fabs((x2 - x0) - (x3 - x1)) < 1 && std::fabs((y2 - y0) - (y3 - y1)) < 1;
  if (parallelogram) {
    // A sixteenth of a texel: on a 256-wide texture about 0.000244. Pulling the edges in by this
    // amount keeps edge samples from reaching texels beside the piece.
    const float iu = 0.0625f / static_cast<float>(piece->piece->textureWidth);
    const float iv = 0.0625f / static_cast<float>(piece->piece->textureHeight);
    const Corner c[4] = {{x0, y0, e.uLeft + iu, e.vTop + iv, 0, 0},
                         {x1, y1, e.uRight - iu, e.vTop + iv, 0, 0},
                         {x2, y2, e.uLeft + iu, e.vBottom - iv, 0, 0},
                         {x3, y3, e.uRight - iu, e.vBottom - iv, 0, 0}};
    // The order flips only if the triangles at the top-left and at the bottom-right are both
    // reversed or flat.
    const bool flip = (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0) <= 0 &&
                      (x2 - x3) * (y1 - y3) - (x1 - x3) * (y2 - y3) <= 0;
    Append(c, flip ? kQuadOrderFlipped : kQuadOrder, 6);
    return;
  }
  // A distorted piece: an 8 x 8 grid placed bilinearly.
  const float uTL = piece->vertex[0].u, vTL = piece->vertex[0].v;
  // The grid relies on vertex 3 being the corner opposite vertex 0, and on the two differing in
  // both x and y, since the ratios below divide by those differences.
  const float uBR = piece->vertex[3].u, vBR = piece->vertex[3].v;
  const float xTL = piece->vertex[0].x, yTL = piece->vertex[0].y;
  const float xBR = piece->vertex[3].x, yBR = piece->vertex[3].y;
  const float ratioU = (uBR - uTL) / (xBR - xTL), ratioV = (vBR - vTL) / (yBR - yTL);
  // Edges inside the texture move in by a thousandth of a graph pixel, so samples stay off the
  // neighbouring content. Edges at the border of the texture have no neighbour there and stay
  // where they are.
  const float insetL = uTL < 1e-6f ? 0.0f : ratioU * 0.001f;
  const float insetR = uBR > 0.99999f ? 0.0f : ratioU * -0.001f;
  const float insetT = vTL < 1e-6f ? 0.0f : ratioV * 0.001f;
  const float insetB = vBR > 0.99999f ? 0.0f : ratioV * -0.001f;
  const float u0 = uTL + insetL, u1 = uBR + insetR, v0 = vTL + insetT, v1 = vBR + insetB;
  const float z = GraphicsSystem.depth2D;
  const uint32_t color = D3D11Batch.drawColor;
  float lx = x0, ly = y0, rx = x1, ry = y1, v = v0;
  // Eight points along a side make seven steps. The left side runs from corner 0 to 2 and the
  // right one from corner 1 to 3, and each row is then spaced evenly between the two.
  const float dlx = (x2 - x0) / 7, dly = (y2 - y0) / 7, drx = (x3 - x1) / 7, dry = (y3 - y1) / 7;
  const float du = (u1 - u0) / 7, dv = (v1 - v0) / 7;
  for (int j = 0; j < 8; ++j) {
    float px = lx, py = ly, u = u0;
    const float sx = (rx - lx) / 7, sy = (ry - ly) / 7;
    for (int i = 0; i < 8; ++i) {
      // Stored row by row, the layout the strip indices assume. The array is shared between calls,
      // so its contents last only until the next distorted piece, and two threads must not be here
      // at once.
      GridScratch[j * 8 + i] = D3D11Vertex2DTex{px, py, z, 1.0f, color, u, v};
      px += sx;
      py += sy;
      u += du;
    }
    lx += dlx;
    ly += dly;
    rx += drx;
    ry += dry;
    v += dv;
  }
  Graphics_D3D11_DrawVertexGrid(GridScratch, 8, 8);
}

// Joins the grid rows into triangle strips and hands them to draw in one or more lists. One row
// takes up to 2 * columns + 2 entries of the 1000, so up to 499 columns fit, and columns * rows
// must stay within 65536 for 16-bit indices. The list lives on the stack and is valid only during
// the callback.
int Graphics_D3D11_VertexGrid_Strips(int columns, int rows, void (*draw)(void* self, const uint16_t* list, int count),
                                     void* self) {
  if (columns < 2 || rows < 2) return -1;
  uint16_t list[1000];
  int n = 0;
  for (int r = 0; r + 1 < rows; ++r) {
    // Checked before a row is written, so a row is never split between lists. The new list then
    // starts without a joining index.
    if (n + 2 * columns + 2 > 1000) {
      draw(self, list, n);
      n = 0;
    } else if (n > 0) {
      // Repeats the index the new row begins with. Together with the repeat at the end of the
      // previous row, it forms triangles without area, which carry the strip to the next row
      // unseen. For 8 columns the join reads 15, 7, 7, 16, 16, 8. Two extra entries keep each row
      // at an even position, so the winding does not change.
      list[n++] = static_cast<uint16_t>((r + 1) * columns);
    }
    for (int k = 0; k < columns; ++k) {
      list[n++] = static_cast<uint16_t>((r + 1) * columns + k);
      list[n++] = static_cast<uint16_t>(r * columns + k);
    }
    // The last row needs no join. An 8 by 8 grid comes to 17 + 5 * 18 + 17 = 124 indices and goes
    // out in one list.
    if (r + 2 < rows) {
      list[n] = list[n - 1];
      ++n;
    }
  }
  if (n > 0) draw(self, list, n);
  return 0;
}

// Without a device this reports 0, where the image drawers return -1.
int Graphics_D3D11_DrawVertexGrid(const void* vertices, int columns, int rows) {
  if (!D3D11Dev_Exists()) return 0;
  if (columns < 2 || rows < 2) return -1;
  // The grid does not pass through the batch, so what was queued earlier must be drawn first to
  // keep the drawing order.
  Graphics_D3D11_FlushQueuedDraws();
  // The callback is a plain function pointer and cannot capture, so the vertices and their number
  // travel through the self pointer. The record lives on this stack frame, which is enough because
  // the lists are drawn before the call returns.
  struct Grid {
    const void* vertices;
    int total;
  } grid{vertices, columns * rows};
  return Graphics_D3D11_VertexGrid_Strips(
      columns, rows,
      [](void* self, const uint16_t* list, int count) {
        const Grid* g = static_cast<const Grid*>(self);
        Graphics_D3D11_SharedBuffer_DrawIndexed(1, kTriangleStrip, g->vertices, g->total, list, count,
                                                DXGI_FORMAT_R16_UINT, 1);
      },
      &grid);
}

// ---------------------------------------------------------------------------
// Billboards

namespace {

// A billboard corner: its world position, the graph point it shows and its
// image coordinates.
struct BillboardCorner {
  Vector3F world;
  float gx, gy, u, v;
};

// The world position of billboard-plane point (bx, by) around a position.
Vector3F OnBillboard(const Vector3F& position, float bx, float by) {
  const Matrix4F& b = GraphicsSystem.billboardF;
  return Vector3F{position.x + bx * b.m[0][0] + by * b.m[1][0], position.y + bx * b.m[0][1] + by * b.m[1][1],
                  position.z + bx * b.m[0][2] + by * b.m[1][2]};
}

// Binds a piece's texture (and its blend piece's) and runs the normal set-up
// when the texture changed.
void BindBillboardPiece(const GraphDrawPiece& piece, const GraphDrawPiece* blendPiece) {
  D3D11TextureData* t = TextureOfPiece(piece);
  Graphics_D3D11_DrawSet_Texture(t->texture, t->shaderView);
  if (blendPiece != nullptr) {
    D3D11TextureData* b = TextureOfPiece(*blendPiece);
    Graphics_D3D11_DrawSet_BlendTexture(b->texture, b->shaderView, blendPiece->piece->textureWidth,
                                        blendPiece->piece->textureHeight);
  }
  if (D3D11Draw.textureChanged) Graphics_D3D11_Shader_NormalDraw_Setup();
}

// Appends the quad of corners top-left, top-right, bottom-left, bottom-right:
// world vertices of layout 4, or with a blend image the corners projected to
// the screen (x, y over the top-left corner's w, which with its z serves all
// four: the quad faces the camera) as 2D blend vertices.
void AppendBillboard(const BillboardCorner* c, const GraphDrawPiece* blendPiece) {
  static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
  const uint32_t color = D3D11Batch.drawColor;
  if (D3D11Batch.vertexKind == 2 && blendPiece != nullptr) {
    const Matrix4F& m = GraphicsSystem.fullTransformF;
    auto project = [](const Vector3F& p, int column) {
      return p.x * m.m[0][column] + p.y * m.m[1][column] + p.z * m.m[2][column] + m.m[3][column];
    };
    const float w = project(c[0].world, 3);
    // A w of zero would make the division meaningless, so the corners are then used undivided.
    const float rw = w != 0.0f ? 1.0f / w : 1.0f;
    const float z = project(c[0].world, 2) * rw;
    Corner k[4];
    for (int i = 0; i < 4; ++i) {
      k[i] = Corner{project(c[i].world, 0) * rw, project(c[i].world, 1) * rw, c[i].u, c[i].v, 0, 0};
      // Needs the projected position set on the line above, because blend mode 1 measures from the
      // screen.
      BlendCoords(&k[i], c[i].gx, c[i].gy, blendPiece->vertex[0].x, blendPiece->vertex[0].y);
    }
    uint8_t* at = Graphics_D3D11_VertexBatch_Reserve(0, kTriangleList, 6);
    if (at == nullptr) return;
    for (int i : kOrder) {
      D3D11Vertex2DBlend v{k[i].x, k[i].y, z, rw, color, 0, k[i].bu, k[i].bv, k[i].u, k[i].v};
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    }
    return;
  }
  // The first argument is 1 for these world-space vertices and 0 for the 2D ones; it has to agree
  // with the vertex type copied below.
  uint8_t* at = Graphics_D3D11_VertexBatch_Reserve(1, kTriangleList, 6);
  if (at == nullptr) return;
  for (int i : kOrder) {
    D3D11Vertex3DTex v{c[i].world.x, c[i].world.y, c[i].world.z, color, c[i].u, c[i].v};
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
  }
}

uint32_t BillboardFlags(const GraphHandleData* graph, int transparent) {
  return FlagsOf(graph, transparent, false) | DRAWPREP_ADDRESS_MODES | DRAWPREP_DEPTH_3D | DRAWPREP_FOG;
}

// The blend piece of piece i, or null when no blend image is drawn.
const GraphDrawPiece* BillboardBlendPiece(const GraphHandleData* graph, const GraphHandleData* blend, int i) {
  return D3D11Batch.vertexKind == 2 ? &BlendPieceFor(graph, blend, i) : nullptr;
}

}  // namespace

int Graphics_D3D11_DrawBillboardImage(Vector3F position, float centreX, float centreY, float size, float angle,
                                      GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                      int turnY, int, RECT*) {
  if (!D3D11Dev_Exists()) return -1;
  if (!HasPieces(graph)) return -1;
  BindAndPrepare(graph, BillboardFlags(graph, transparent));
  if (D3D11Batch.vertexKind == 2 && !HasPieces(blend)) return 0;
  const float width = graph->widthF, height = graph->heightF;
  // The size is the width in the world, and the height follows from the graph's proportions: size
  // 2 for a graph of 100 by 50 gives a scale of 0.02 and a height of 1.
  const float s = size / width;
  const float cxp = centreX * width, cyp = centreY * height;
  float sine = 0.0f, cosine = 1.0f;
  if (angle != 0.0f) SineCosineF(angle, &sine, &cosine);
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = BillboardBlendPiece(graph, blend, i);
    BindBillboardPiece(piece, blendPiece);
    const PieceEdges e = EdgesOf(piece);
    float uLeft = e.uLeft, uRight = e.uRight, vTop = e.vTop, vBottom = e.vBottom;
    // Mirroring swaps texture coordinates rather than positions, so the pivot and the rotation
    // stay as they are. Any nonzero value counts, and the blend coordinates are not mirrored.
    if (turnX) std::swap(uLeft, uRight);
    if (turnY) std::swap(vTop, vBottom);
    const float gx[4] = {e.left, e.right, e.left, e.right}, gy[4] = {e.top, e.top, e.bottom, e.bottom};
    const float us[4] = {uLeft, uRight, uLeft, uRight}, vs[4] = {vTop, vTop, vBottom, vBottom};
    BillboardCorner c[4];
    for (int k = 0; k < 4; ++k) {
      // Graph y grows downwards and plane y upwards, so centreY is measured from the bottom edge.
      // For height 50, centreY 0 puts the bottom edge at the position itself, and 0.25 puts it
      // 12.5 graph pixels below, or 0.25 units at a scale of 0.02.
      const float x = (gx[k] - cxp) * s, y = (height - cyp - gy[k]) * s;
      const float bx = angle != 0.0f ? x * cosine - y * sine : x;
      const float by = angle != 0.0f ? x * sine + y * cosine : y;
      c[k] = BillboardCorner{OnBillboard(position, bx, by), gx[k], gy[k], us[k], vs[k]};
    }
    AppendBillboard(c, blendPiece);
  }
  return 0;
}

int Graphics_D3D11_DrawBillboardImageQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3,
                                          float y3, float x4, float y4, GraphHandleData* graph,
                                          GraphHandleData* blend, int transparent, int, RECT*) {
  if (!D3D11Dev_Exists()) return -1;
  if (!HasPieces(graph)) return -1;
  BindAndPrepare(graph, BillboardFlags(graph, transparent));
  if (D3D11Batch.vertexKind == 2 && !HasPieces(blend)) return 0;
  // The quad's corners in the billboard plane: top-left, top-right,
  // bottom-left, bottom-right. Each piece's corners are placed bilinearly
  // by their position in the graph, so several pieces tile the quad.
  const double qx[4] = {x1, x2, x4, x3}, qy[4] = {y1, y2, y4, y3};
  const double iw = 1.0 / static_cast<double>(graph->widthF), ih = 1.0 / static_cast<double>(graph->heightF);
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = BillboardBlendPiece(graph, blend, i);
    BindBillboardPiece(piece, blendPiece);
    const PieceEdges e = EdgesOf(piece);
    const float gx[4] = {e.left, e.right, e.left, e.right}, gy[4] = {e.top, e.top, e.bottom, e.bottom};
    const float us[4] = {e.uLeft, e.uRight, e.uLeft, e.uRight}, vs[4] = {e.vTop, e.vTop, e.vBottom, e.vBottom};
    BillboardCorner c[4];
    for (int k = 0; k < 4; ++k) {
      // Goes down the left and right sides first and then across, in double precision, so the
      // rounding to float happens once for each coordinate.
      const double sx = gx[k] * iw, sy = gy[k] * ih;
      const double lx = qx[0] + sy * (qx[2] - qx[0]), ly = qy[0] + sy * (qy[2] - qy[0]);
      const double rx = qx[1] + sy * (qx[3] - qx[1]), ry = qy[1] + sy * (qy[3] - qy[1]);
      c[k] = BillboardCorner{OnBillboard(position, static_cast<float>(lx + sx * (rx - lx)),
                                         static_cast<float>(ly + sx * (ry - ly))),
                             gx[k], gy[k], us[k], vs[k]};
    }
    AppendBillboard(c, blendPiece);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D11_DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blend, int transparent,
                    int integer) {
  return Graphics_D3D11_DrawImage(x, y, xF, yF, graph, blend, transparent, integer);
}
int D3D11_DrawImageStretched(int left, int top, int right, int bottom, float leftF, float topF, float rightF,
                             float bottomF, GraphHandleData* graph, GraphHandleData* blend, int transparent,
                             int integer) {
  return Graphics_D3D11_DrawImageStretched(left, top, right, bottom, leftF, topF, rightF, bottomF, graph, blend,
                                           transparent, integer);
}
int D3D11_DrawImageQuadUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend) {
  return Graphics_D3D11_DrawImageQuadsUV(batch, graph, blend);
}
int D3D11_DrawImageTriangleUV(const TexturedTriangleBatch* batch, GraphHandleData* graph, GraphHandleData* blend) {
  return Graphics_D3D11_DrawImageTrianglesUV(batch, graph, blend);
}
int D3D11_DrawImageRotated(int x, int y, float xF, float yF, double scale, double angle, GraphHandleData* graph,
                           GraphHandleData* blend, int transparent, int turnX, int turnY, int integer) {
  return Graphics_D3D11_DrawImageRotated(x, y, xF, yF, scale, angle, graph, blend, transparent, turnX, turnY,
                                         integer);
}
int D3D11_DrawImageRotatedFast(int x, int y, float xF, float yF, float scale, float angle, GraphHandleData* graph,
                               GraphHandleData* blend, int transparent, int turnX, int turnY, int) {
  // The last integer of this entry is dropped, as in the two free-corner entries below.
  return Graphics_D3D11_DrawImageRotatedFast(x, y, xF, yF, scale, angle, graph, blend, transparent, turnX, turnY);
}
int D3D11_DrawImageQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphHandleData* graph,
                        GraphHandleData* blend, int transparent, int) {
  return Graphics_D3D11_DrawImageQuad(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent);
}
int D3D11_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         GraphHandleData* graph, GraphHandleData* blend, int transparent, int) {
  return Graphics_D3D11_DrawImageQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent);
}
int D3D11_SetBlendImage(GraphHandleData* graph, int kind, const int* params) {
  return Graphics_D3D11_SetBlendImage(graph, kind, params);
}
int D3D11_DrawBillboard(Vector3F position, float centreX, float centreY, float size, float angle,
                        GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX, int turnY, int draw,
                        RECT* rect) {
  // The draw and rect arguments are passed along, but the billboard drawers leave those parameters
  // unnamed and do not use them.
  return Graphics_D3D11_DrawBillboardImage(position, centreX, centreY, size, angle, graph, blend, transparent, turnX,
                                           turnY, draw, rect);
}
int D3D11_DrawBillboardQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                            float y4, GraphHandleData* graph, GraphHandleData* blend, int transparent, int draw,
                            RECT* rect) {
  return Graphics_D3D11_DrawBillboardImageQuad(position, x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent,
                                               draw, rect);
}
