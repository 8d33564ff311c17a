// Korvan: the Direct3D 9 back end's image drawers: a graph at a position,
// stretched, rotated (with the integer-mode centring and snapping that keeps
// odd-sized images on whole pixels), fast-rotated through the sine table, on
// four free corners (one quad for a parallelogram, an 8 x 8 vertex grid
// otherwise), as caller-made quads and triangles, and as billboards. 2D image
// vertices sit half a pixel up and left of the pixel grid, as Direct3D 9
// samples pixel centres.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KvBaseFunction.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"

namespace {

// One corner of a quad: screen position, image texture coordinates and
// blend-image coordinates.
struct D9Corner {
  // The coordinates bu and bv stay 0 in the one-texture format, where D9Append never writes them
  // out. Corners are kept in the order top-left, top-right, bottom-left, bottom-right, called A,
  // B, C and D below.
  float x, y, u, v, bu, bv;
};

// The upright box of one piece, in image pixels, with the matching texture coordinates. It can
// describe a piece only while its sides are parallel to the image's axes.
struct D9Edges {
  float left, top, right, bottom;
  float uLeft, vTop, uRight, vBottom;
};

D9Edges D9EdgesOf(const GraphDrawPiece& p) {
  // The right edge comes from vertex 1 and the bottom from vertex 2, so this relies on the piece
  // storing its vertices as top-left, top-right, bottom-left, bottom-right.
  return D9Edges{p.vertex[0].x, p.vertex[0].y, p.vertex[1].x, p.vertex[2].y,
                 p.vertex[0].u, p.vertex[0].v, p.vertex[1].u, p.vertex[2].v};
}

// Dereferences the piece pointer without a test, so callers run D9HasPieces first. That test looks
// at piece 0 alone; the later pieces are taken to be filled in whenever drawPieceCount counts
// them.
IDirect3DBaseTexture9* D9TextureOf(const GraphDrawPiece& p) { return D3D9TextureOf(*p.piece)->texture; }

bool D9HasDevice() { return DirectX.Device9 != nullptr; }

bool D9HasPieces(const GraphHandleData* graph) {
  // The tests run from the outside in, so each pointer is known to be non-null before the next one
  // is read through it. Drawers rely on this before touching graph->shared or the graph's sizes.
  return graph != nullptr && graph->shared != nullptr && graph->drawPieceCount > 0 &&
         graph->drawPieces[0].piece != nullptr;
}

uint32_t D9FlagsOf(const GraphHandleData* graph, int transparent, uint32_t extra) {
  // Reads graph->shared without a test, so D9HasPieces has to have passed. The extra bits are
  // merged in untouched, which is how the drawers ask for integer-mode preparation.
  uint32_t flags = (transparent ? D3D9PREP_TRANS : 0u) | D3D9PREP_IMAGE | extra;
  if (graph->shared->format.alpha) flags |= D3D9PREP_IMAGE_ALPHA;
  if (graph->shared->format.alphaTest) flags |= D3D9PREP_IMAGE_COLOUR_KEY;
  return flags;
}

// Common steps: the scene, the first piece's texture, the preparation.
void D9BindAndPrepare(const GraphHandleData* graph, uint32_t flags) {
  // Drawers read D3D9Draw.batchFormat only after this call, since the choice between one texture
  // and a blend texture has to be settled for the current draw before any vertex is laid out.
  Graphics_D3D9_EnsureSceneBegun();
  IDirect3DBaseTexture9* t = D9TextureOf(graph->drawPieces[0]);
  // A texture that is already current is not set again, so consecutive draws from the same graph
  // skip the rebinding.
  if (t != D3D9Draw.mainTexture) Graphics_D3D9_SetTexture(t);
  Graphics_D3D9_PrepareIfNeeded(flags);
}

const GraphDrawPiece& D9BlendPieceFor(const GraphHandleData* graph, const GraphHandleData* blend, int i) {
  // Pieces are paired by index only when both graphs are cut into the same number of pieces;
  // otherwise piece 0 of the blend graph serves throughout. With 4 image pieces and 1 blend piece,
  // pieces 0 to 3 all use blend piece 0.
  return blend->drawPieceCount == graph->drawPieceCount ? blend->drawPieces[i] : blend->drawPieces[0];
}

// The blend format's binding of one piece and its blend piece.
void D9BindBlendPiece(const GraphDrawPiece& piece, const GraphDrawPiece& blendPiece) {
  // Both textures have to be current before the piece's vertices are appended, so the drawers call
  // this ahead of D9Append and ahead of D9BlendCoords.
  Graphics_D3D9_SetTexture(D9TextureOf(piece));
  Graphics_D3D9_SetBlendTexture(D9TextureOf(blendPiece), blendPiece.piece->textureWidth,
                                blendPiece.piece->textureHeight);
  // The blend state is applied again only if setting the two textures marked a change, so pieces
  // that share their textures do not pay for it.
  if (D3D9Draw.textureChanged) Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, 1);
}

// Piece i's blend piece, bound with it, in the blend format; null otherwise.
const GraphDrawPiece* D9BindPieceWithBlend(const GraphHandleData* graph, const GraphHandleData* blend, int i,
                                           bool blended) {
  // The null result is never read: callers dereference it only under the same blended flag that
  // was passed in here.
  if (!blended) return nullptr;
  const GraphDrawPiece* blendPiece = &D9BlendPieceFor(graph, blend, i);
  D9BindBlendPiece(graph->drawPieces[i], *blendPiece);
  return blendPiece;
}

// The one-texture format's binding of a later piece.
void D9BindLaterPiece(const GraphDrawPiece& piece) {
  // Piece 0 is bound by D9BindAndPrepare, so the loops call this after appending piece i to get
  // piece i + 1 ready. Binding earlier would put the new texture in place while piece i is still
  // to be appended.
  Graphics_D3D9_SetTexture(D9TextureOf(piece));
  Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, 1);
}

// Blend-image coordinates of a corner written at (c->x, c->y) that shows
// image point (px, py), for a blend piece whose top-left is (bx, by).
void D9BlendCoords(D9Corner* c, float px, float py, float bx, float by) {
  const GraphicsSystemState& g = GraphicsSystem;
  const D3D9DrawExtra& m = D3D9DrawMore;
  // The offset has opposite signs in the two modes. In mode 1 it moves the blend image across the
  // screen, so it is subtracted; otherwise it moves the point read inside the blend image, so it
  // is added.
  const float ox = static_cast<float>(g.blendGraphX), oy = static_cast<float>(g.blendGraphY);
  if (g.blendGraphPositionMode == 1) {
    // Mode 1 reads the corner's position, so x and y must be final apart from clamping. With
    // blendGraphX 10, bx 0 and blendInvWidth 1/128, a corner at x = 74 gets (74 - 0 - 10) / 128 =
    // 0.5.
    c->bu = (c->x - bx - ox) * m.blendInvWidth;
    c->bv = (c->y - by - oy) * m.blendInvHeight;
  } else {
    // Here the blend image sticks to the drawn image: px and py are image pixels, so scaling or
    // rotating the graph carries the blend pattern along with it.
    c->bu = (px - bx + ox) * m.blendInvWidth;
    c->bv = (py - by + oy) * m.blendInvHeight;
  }
}

// Appends n corners (indices into c) as 2D vertices of the current format
// (one texture or blend texture); the draw colour in every vertex.
void D9Append(const D9Corner* c, const int* order, int n) {
  // Any current format other than the blend one is written as plain textured vertices, so a caller
  // can force that layout by setting batchFormat around the call, as Graphics_D3D9_DrawTextureQuad
  // does.
  const int kind = D3D9Draw.batchFormat == KV_D3D9_BATCH_BLEND ? KV_D3D9_BATCH_BLEND : KV_D3D9_BATCH_TEXTURED;
  uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(0, kind, D3DPT_TRIANGLELIST, n);
  // When no room can be reserved the corners are dropped without an error, and the calling drawer
  // still reports success.
  if (at == nullptr) return;
  // Depth and colour are read once per call and shared by its vertices. The fixed 1.0 after z is
  // the reciprocal w of an already projected vertex, which makes texture interpolation linear
  // across the screen.
  const float z = GraphicsSystem.depth2D;
  const uint32_t colour = D3D9DrawMore.drawColour;
  for (int i = 0; i < n; ++i) {
    const D9Corner& k = c[order[i]];
    if (kind == KV_D3D9_BATCH_BLEND) {
      // The second colour is the specular one, whose alpha carries the fog factor; all bits set
      // means no fog. This layout puts the blend coordinates ahead of the image's own, the reverse
      // of their order in D9Corner.
      D3D9Vertex2DBlend v{k.x, k.y, z, 1.0f, colour, 0xFFFFFFFFu, k.bu, k.bv, k.u, k.v};
      // The reserved space is raw bytes, so each vertex is built on the stack and copied. The step
      // must match the vertex size of the format reserved above.
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    } else {
      D3D9Vertex2DTex v{k.x, k.y, z, 1.0f, colour, k.u, k.v};
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    }
  }
}

// Triangles (A, B, C) and (D, C, B); flipped: (A, C, B) and (D, B, C).
constexpr int kD9QuadOrder[6] = {0, 1, 2, 3, 2, 1};
// The same two triangles with their winding reversed. The normal order runs clockwise on a screen
// whose y grows downwards when the corners are in their usual places; a mirrored quad needs this
// order to keep facing the same way.
constexpr int kD9QuadOrderFlipped[6] = {0, 2, 1, 3, 1, 2};
constexpr int kD9TriangleOrder[3] = {0, 1, 2};

// 0 inside the draw area (or unclipped under a 2D transform), 1 wholly
// outside, 2 straddling its edge.
int D9ClipState(int left, int top, int right, int bottom) {
  // Under a 2D transform these coordinates are not yet final screen positions, so comparing them
  // with the draw area would mean nothing; the image is passed on unclipped.
  if (GraphicsSystem.transform2DOn) return 0;
  const RECT& a = GraphicsSystem.drawArea;
  if (a.left <= left && a.top <= top && right <= a.right && bottom <= a.bottom) return 0;
  // Right and bottom are exclusive, so touching an edge counts as outside. For a draw area from 0
  // to 640, an image from 640 to 700 gives 1, one from 630 to 650 gives 2 and one from 600 to 640
  // gives 0.
  if (right <= a.left || bottom <= a.top || left >= a.right || top >= a.bottom) return 1;
  return 2;
}

// Clamps a corner into the draw area in vertex coordinates; the texture
// coordinates move by the clamped distance times their step per pixel.
void D9ClampCorner(D9Corner* c, float du, float dv, float dbu, float dbv) {
  const float* a = GraphicsSystem.drawAreaF;
  // The bounds get the same half-pixel shift as the vertices; without it a clipped image would end
  // half a pixel away from where an unclipped one does.
  const float left = a[0] - 0.5f, top = a[1] - 0.5f, right = a[2] - 0.5f, bottom = a[3] - 0.5f;
  float dx = 0, dy = 0;
  if (c->x < left) dx = left - c->x;
  if (c->x > right) dx = right - c->x;
  if (c->y < top) dy = top - c->y;
  if (c->y > bottom) dy = bottom - c->y;
  // With the left bound at -0.5, a corner at -10.5 moves by dx = 10, and for du = 1/64 its u grows
  // by 10/64, so the remaining texels stay where they were. A piece wholly beyond an edge
  // collapses onto it and covers nothing. This holds only for upright quads, where x affects u
  // alone and y affects v alone.
  c->x += dx, c->u += dx * du, c->bu += dx * dbu;
  c->y += dy, c->v += dy * dv, c->bv += dy * dbv;
}

// The body of the plain and stretched draws: every piece placed from a
// vertex origin by a scale, clipped when asked.
int D9DrawPlaced(const GraphHandleData* graph, const GraphHandleData* blend, float ox, float oy, float sx, float sy,
                 bool clip) {
  const bool blended = D3D9Draw.batchFormat == KV_D3D9_BATCH_BLEND;
  // In the blend format every vertex needs blend coordinates, so a missing blend graph means
  // nothing is drawn, though the call still returns 0.
  if (blended && !D9HasPieces(blend)) return 0;
  const GraphicsSystemState& g = GraphicsSystem;
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = D9BindPieceWithBlend(graph, blend, i, blended);
    const D9Edges e = D9EdgesOf(piece);
    const float px[4] = {e.left, e.right, e.left, e.right}, py[4] = {e.top, e.top, e.bottom, e.bottom};
    const float us[4] = {e.uLeft, e.uRight, e.uLeft, e.uRight}, vs[4] = {e.vTop, e.vTop, e.vBottom, e.vBottom};
    D9Corner c[4];
    for (int k = 0; k < 4; ++k) {
      // ox and oy already contain the half-pixel shift. A negative scale mirrors the piece about
      // the origin, and the texture coordinates stay with their corners.
      c[k] = D9Corner{ox + px[k] * sx, oy + py[k] * sy, us[k], vs[k], 0, 0};
      // The blend coordinates must be worked out before clamping. D9ClampCorner then shifts them
      // together with the position; in screen mode, doing it afterwards would count the clamped
      // distance twice.
      if (blended) D9BlendCoords(&c[k], px[k], py[k], blendPiece->vertex[0].x, blendPiece->vertex[0].y);
      if (clip) {
        // One screen pixel covers 1 / sx texels. For a texture 256 wide drawn at scale 2, u
        // changes by 1/512 per pixel. Under a negative scale the step is negative too, so clamping
        // still moves u the right way.
        const float du = 1.0f / (static_cast<float>(piece.piece->textureWidth) * sx);
        const float dv = 1.0f / (static_cast<float>(piece.piece->textureHeight) * sy);
        const D3D9DrawExtra& m = D3D9DrawMore;
        const bool screen = g.blendGraphPositionMode == 1;
        // In screen mode the blend image is not scaled with the graph, so its step per pixel is
        // just blendInvWidth. In image mode it is divided by the scale: at scale 2, 1/128 becomes
        // 1/256.
        const float dbu = blended ? (screen ? m.blendInvWidth : m.blendInvWidth / sx) : 0.0f;
        const float dbv = blended ? (screen ? m.blendInvHeight : m.blendInvHeight / sy) : 0.0f;
        D9ClampCorner(&c[k], du, dv, dbu, dbv);
      }
    }
    D9Append(c, kD9QuadOrder, 6);
    // The blend format binds both textures at the top of each pass instead, so only the
    // one-texture format needs the next piece made ready here.
    if (!blended && i + 1 < graph->drawPieceCount) D9BindLaterPiece(graph->drawPieces[i + 1]);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain and stretched

int Graphics_D3D9_DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blend,
                            int transparent, int integer) {
  if (!D9HasDevice() || !D9HasPieces(graph)) return -1;
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, integer ? D3D9PREP_INTEGER : 0u));
  // The whole pixels x and y serve only for this test against the whole image; the vertices are
  // placed from xF and yF.
  const int state = D9ClipState(x, y, x + graph->width, y + graph->height);
  // An image wholly outside counts as drawn. The scene and the drawing state have been prepared by
  // then, even though no vertex is added.
  if (state == 1) return 0;
  // Clamping is requested only when the image straddles the edge, so one that lies fully inside
  // skips the extra arithmetic at every corner.
  return D9DrawPlaced(graph, blend, xF - 0.5f, yF - 0.5f, 1.0f, 1.0f, state == 2);
}

int Graphics_D3D9_DrawImageStretched(int x1, int y1, int x2, int y2, float x1F, float y1F, float x2F, float y2F,
                                     GraphHandleData* graph, GraphHandleData* blend, int transparent, int integer) {
  if (!D9HasDevice() || !D9HasPieces(graph)) return -1;
  // A rectangle without width or height is refused, because its scale could be 0 and the texture
  // step per pixel in D9DrawPlaced divides by that scale.
  if (x1 == x2 || y1 == y2) return -1;
  const bool integerBit = integer && GraphicsSystem.drawMode != 1;
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, integerBit ? D3D9PREP_INTEGER : 0u));
  // The corners may come in either order, the reversed one giving a mirrored image, so they are
  // sorted for the clip test alone.
  const int state = D9ClipState(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  if (state == 1) return 0;
  // The sign carries the mirroring: for a graph 64 wide, going from x = 100 to x = 36 gives sx =
  // -1, and image column 64 lands at 36 before the half-pixel shift.
  const float sx = (x2F - x1F) / graph->widthF, sy = (y2F - y1F) / graph->heightF;
  return D9DrawPlaced(graph, blend, x1F - 0.5f, y1F - 0.5f, sx, sy, state == 2);
}

// ---------------------------------------------------------------------------
// Rotated

namespace {

struct D9Placement {
  // The image point (hw, hh) is the pivot and lands on the screen point (cx, cy). The scales carry
  // the mirroring in their signs. The pivot need not be the exact middle of the image; see the odd
  // and even cases in Graphics_D3D9_DrawImageRotated.
  float cx, cy, hw, hh, sx, sy, sine, cosine;
  bool rotated;
};

D9Corner D9Map(const D9Placement& p, float px, float py, float u, float v) {
  // The point is taken relative to the pivot, scaled, then turned and moved. With pivot (32, 32),
  // centre (99.5, 99.5), scale 1 and a quarter turn, image point (64, 32) has dx = 32 and lands at
  // (99.5, 131.5): positive angles turn clockwise on screen.
  const float dx = (px - p.hw) * p.sx, dy = (py - p.hh) * p.sy;
  if (!p.rotated) return D9Corner{dx + p.cx, dy + p.cy, u, v, 0, 0};
  return D9Corner{dx * p.cosine - dy * p.sine + p.cx, dy * p.cosine + dx * p.sine + p.cy, u, v, 0, 0};
}

// The four corners of a piece; direct: A and B mapped, C and D their
// reflections through the centre.
void D9MapPiece(const D9Placement& p, const GraphDrawPiece& piece, bool direct, D9Corner* c) {
  const D9Edges e = D9EdgesOf(piece);
  c[0] = D9Map(p, e.left, e.top, e.uLeft, e.vTop);
  c[1] = D9Map(p, e.right, e.top, e.uRight, e.vTop);
  if (direct) {
    // With the centre at (99.5, 99.5) and B at (131.5, 67.5), C becomes (67.5, 131.5). This is
    // right only for a piece that covers the whole image with the pivot in its middle; any other
    // piece must have all four corners mapped.
    c[2] = D9Corner{2 * p.cx - c[1].x, 2 * p.cy - c[1].y, e.uLeft, e.vBottom, 0, 0};
    c[3] = D9Corner{2 * p.cx - c[0].x, 2 * p.cy - c[0].y, e.uRight, e.vBottom, 0, 0};
  } else {
    c[2] = D9Map(p, e.left, e.bottom, e.uLeft, e.vBottom);
    c[3] = D9Map(p, e.right, e.bottom, e.uRight, e.vBottom);
  }
}

// The second half repeats the test with the sides exchanged, so the result does not depend on
// which value is passed first.
bool D9Within(float a, float b) { return (a >= b - 0.01f && a < b + 0.01f) || (b >= a - 0.01f && b < a + 0.01f); }

bool D9NearWhole(float v) {
  // The fraction may lie just above 0 or just below 1, so 10.0004 and 9.9996 both count as whole.
  // Taking the absolute value makes negative positions work the same way.
  const float f = std::fabs(v - std::trunc(v));
  return f < 0.001f || f > 0.999f;
}

// Moves all four corners half a pixel back on an axis whose corner A lies on
// a whole pixel and lines up with C or B.
void D9Snap(D9Corner* c, bool onX, bool onY) {
  // Corner A lines up with C when the sides are upright, as near 0 or 180 degrees, and with B
  // after a quarter turn. At other angles neither matches and nothing moves.
  if (onX && (D9Within(c[0].x, c[2].x) || D9Within(c[0].x, c[1].x) || c[0].x == c[2].x || c[0].x == c[1].x) &&
      D9NearWhole(c[0].x)) {
    // All four corners move together, so the quad keeps its size and shape. An upright edge at x =
    // 10 goes to 9.5, where it falls between two pixel centres instead of running through them.
    for (int k = 0; k < 4; ++k) c[k].x -= 0.5f;
  }
  if (onY && (D9Within(c[0].y, c[2].y) || D9Within(c[0].y, c[1].y) || c[0].y == c[2].y || c[0].y == c[1].y) &&
      D9NearWhole(c[0].y)) {
    for (int k = 0; k < 4; ++k) c[k].y -= 0.5f;
  }
}

bool D9NearAxisAngle(double angle) {
  const double r = 3.14159265358979323846 / 180.0;
  // The angle is in radians and is not reduced to one turn: anything below -4 or above 364 degrees
  // counts as near. The answer only permits snapping, since D9Snap still checks the corners
  // themselves.
  if (angle < -4 * r || angle > 364 * r) return true;
  // The window is 4 degrees either side of each multiple of a right angle, limits excluded: 87
  // degrees is near 90, while 45 degrees is near none of them.
  static const double centres[5] = {0, 90, 180, 270, 360};
  for (double c : centres)
    if (angle > (c - 4) * r && angle < (c + 4) * r) return true;
  return false;
}

// Draws the pieces of a placed, rotated graph; snapX/snapY ask for the
// one-texture format's snapping.
int D9DrawRotatedPieces(const GraphHandleData* graph, const GraphHandleData* blend, const D9Placement& p, bool direct,
                        bool snapX, bool snapY) {
  const bool blended = D3D9Draw.batchFormat == KV_D3D9_BATCH_BLEND;
  if (blended && !D9HasPieces(blend)) return 0;
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    D9Corner c[4];
    // The reflection shortcut is allowed only for a graph in one piece, because the separate
    // pieces of a larger graph are not centred on the pivot.
    D9MapPiece(p, piece, direct && graph->drawPieceCount == 1, c);
    if (blended) {
      const GraphDrawPiece& blendPiece = D9BlendPieceFor(graph, blend, i);
      D9BindBlendPiece(piece, blendPiece);
      const D9Edges e = D9EdgesOf(piece);
      const float px[4] = {e.left, e.right, e.left, e.right}, py[4] = {e.top, e.top, e.bottom, e.bottom};
      // The corners are mapped first because the screen mode of D9BlendCoords reads their
      // positions, while the image mode uses the unrotated image points in px and py.
      for (int k = 0; k < 4; ++k) D9BlendCoords(&c[k], px[k], py[k], blendPiece.vertex[0].x, blendPiece.vertex[0].y);
    } else if (p.rotated) {
      // Snapping is for rotated images in the one-texture format only. Corners in the blend
      // format, and those of unrotated images, stay exactly where D9Map put them.
      D9Snap(c, snapX, snapY);
    }
    D9Append(c, kD9QuadOrder, 6);
    if (!blended && i + 1 < graph->drawPieceCount) D9BindLaterPiece(graph->drawPieces[i + 1]);
  }
  return 0;
}

}  // namespace

int Graphics_D3D9_DrawImageRotated(int x, int y, float xF, float yF, double scale, double angle,
                                   GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX,
                                   int turnY, int integer) {
  if (!D9HasDevice() || !D9HasPieces(graph)) return -1;
  // A zero scale would shrink the image to a point, so it is refused. A negative one passes and
  // mirrors both axes.
  if (scale == 0.0) return -1;
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, 0u));
  D9Placement p{};
  // These are the values for no rotation, so the sine and cosine are computed only for a non-zero
  // angle.
  p.sine = 0.0f, p.cosine = 1.0f;
  p.rotated = angle != 0.0;
  if (p.rotated) SineCosineF(static_cast<float>(angle), &p.sine, &p.cosine);
  const int w = graph->width, h = graph->height;
  const bool oddW = (w & 1) != 0, oddH = (h & 1) != 0;
  bool direct = false, freeSnap = false, nearAxis = false;
  if (integer == 0 && GraphicsSystem.drawMode != 0) {
    // Free placement: the fractional position is kept and the pivot is the true middle of the
    // image, so the reflection shortcut holds.
    p.cx = xF - 0.5f, p.cy = yF - 0.5f;
    p.hw = graph->widthF * 0.5f, p.hh = graph->heightF * 0.5f;
    direct = true;
  } else {
    // Tells whether the fractional position is really a whole pixel. If it is not, the whole-pixel
    // position is used and D9Snap decides afterwards, axis by axis, whether the half-pixel shift
    // is needed.
    const bool agree = std::fabs(xF - static_cast<float>(x)) < 1e-5f && std::fabs(yF - static_cast<float>(y)) < 1e-5f;
    p.hw = static_cast<float>(w) * 0.5f, p.hh = static_cast<float>(h) * 0.5f;
    if (!agree) {
      p.cx = static_cast<float>(x), p.cy = static_cast<float>(y);
      freeSnap = true;
    } else if (scale != 1.0) {
      // A scaled image takes the usual half-pixel shift whether its size is odd or even; the
      // centring by parity below is for scale 1 only.
      p.cx = static_cast<float>(x) - 0.5f, p.cy = static_cast<float>(y) - 0.5f;
      direct = true;
    } else if (!oddW && !oddH) {
      // Two even sides: with x = 100 and width 64 the left edge is 99.5 - 32 = 67.5, between two
      // pixel centres as wanted.
      p.cx = static_cast<float>(x) - 0.5f, p.cy = static_cast<float>(y) - 0.5f;
      p.hw = static_cast<float>(w / 2), p.hh = static_cast<float>(h / 2);
    } else if (oddW && oddH) {
      // Two odd sides: half the width already ends in .5, so the centre gets no shift. With x =
      // 100 and width 33 the left edge is 100 - 16.5 = 83.5; shifting the centre as well would
      // give 83, right on a pixel centre.
      p.cx = static_cast<float>(x), p.cy = static_cast<float>(y);
      direct = true;
    } else {
      p.cx = static_cast<float>(x), p.cy = static_cast<float>(y);
      // With one odd side, the pivot moves half a pixel on the even axis instead of the centre.
      // For x = 100 and width 64, hw is 31.5 and the edges fall at 68.5 and 132.5. The pivot is
      // then off the middle, so direct must stay false.
      if (!oddW) p.hw -= 0.5f;
      if (!oddH) p.hh -= 0.5f;
    }
    // Catches odd sizes that a scale still leaves on whole pixels. At width 33, scale 3, x = 100
    // and 180 degrees, corner A lands at 99.5 + 49.5 = 149 and D9Snap moves it to 148.5. Only axes
    // with an odd size may snap.
    nearAxis = integer == 1 && agree && angle != 0.0 && (oddW || oddH) && D9NearAxisAngle(angle);
  }
  const float s = static_cast<float>(scale);
  // Mirroring negates the scale about the pivot and leaves the sine alone, so a mirrored image
  // still turns in the same direction.
  p.sx = turnX == 1 ? -s : s;
  p.sy = turnY == 1 ? -s : s;
  return D9DrawRotatedPieces(graph, blend, p, direct, freeSnap || (nearAxis && oddW), freeSnap || (nearAxis && oddH));
}

int Graphics_D3D9_DrawImageRotatedFast(int, int, float xF, float yF, float scale, float angle, GraphHandleData* graph,
                                       GraphHandleData* blend, int transparent, int turnX, int turnY) {
  if (!D9HasDevice() || !D9HasPieces(graph)) return -1;
  if (scale == 0.0f) return -1;
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, 0u));
  D9Placement p{};
  p.sine = 0.0f, p.cosine = 1.0f;
  p.rotated = angle != 0.0f;
  // The table lookup stands in for SineCosineF; the rest of the placement matches the free
  // placement of Graphics_D3D9_DrawImageRotated.
  if (p.rotated) SineCosineTableF(angle, &p.sine, &p.cosine);
  p.cx = xF - 0.5f, p.cy = yF - 0.5f;
  p.hw = graph->widthF * 0.5f, p.hh = graph->heightF * 0.5f;
  p.sx = turnX == 1 ? -scale : scale;
  p.sy = turnY == 1 ? -scale : scale;
  // The pivot is always the exact middle, so the reflection shortcut is allowed, and no snapping
  // is done. The two unnamed whole-pixel parameters play no part in the result.
  return D9DrawRotatedPieces(graph, blend, p, true, false, false);
}

// ---------------------------------------------------------------------------
// Free corners

namespace {

// Holds the 8 x 8 vertices of one free-cornered piece. It is shared and refilled for each such
// piece, so Graphics_D3D9_DrawVertexGrid must have used it up before the next one, and two threads
// must not draw through it at once.
D3D9Vertex2DTex D9GridScratch[64];

}  // namespace

int Graphics_D3D9_DrawVertexGrid(const D3D9Vertex2DTex* vertices, int columns, int rows) {
  if (!D9HasDevice()) return 0;
  if (columns < 2 || rows < 2 || vertices == nullptr) return -1;
  // This drawer bypasses the vertex batch, so whatever is already queued has to go out first;
  // otherwise earlier images would appear on top of this one.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  constexpr int kLimit = 1000;
  std::vector<uint16_t> indices;
  indices.reserve(kLimit + 2);
  auto draw = [&]() {
    // A strip needs three indices to form a triangle. Clearing the list on both ways out lets the
    // caller start a new strip straight away.
    if (indices.size() < 3) {
      indices.clear();
      return;
    }
    Graphics_D3D9_SelectVertexFormat(2);
    // The whole vertex array goes with every draw, so the indices count from the start of the
    // grid. They are 16 bits wide, which limits a grid to 65536 vertices. A strip of n indices
    // makes n - 2 triangles.
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, static_cast<UINT>(columns * rows),
                                   static_cast<UINT>(indices.size() - 2), indices.data(), D3DFMT_INDEX16, vertices,
                                   sizeof(D3D9Vertex2DTex));
    ++GraphicsSystem.drawCallCounter;
    indices.clear();
  };
  // A row pair longer than one draw goes in pieces of columns that overlap
  // by one, each a draw of its own.
  const int span = std::min(columns, kLimit / 2);
  for (int j = 0; j + 1 < rows; ++j) {
    for (int first = 0; first + 1 < columns; first += span - 1) {
      const int last = std::min(columns, first + span);
      const int n = 2 * (last - first);
      const bool whole = first == 0 && last == columns;
      // The extra 2 counts the joining indices added below. The 8 x 8 grid needs 16 + 6 * 18 = 124
      // indices, so it always goes out as one draw.
      if (!indices.empty() && (!whole || static_cast<int>(indices.size()) + n + 2 > kLimit)) draw();
      if (!indices.empty()) {
        // Repeating the last index and the next row's first one makes triangles without area,
        // which join the rows into one strip. Two joining indices, with an even count per row,
        // keep the alternating winding in step; an odd number would flip the whole next row.
        indices.push_back(indices.back());
        indices.push_back(static_cast<uint16_t>((j + 1) * columns + first));
      }
      for (int k = first; k < last; ++k) {
        // The lower vertex comes before the upper one, which gives the strip the same clockwise
        // winding as kD9QuadOrder on an unmirrored grid.
        indices.push_back(static_cast<uint16_t>((j + 1) * columns + k));
        indices.push_back(static_cast<uint16_t>(j * columns + k));
      }
      if (!whole) draw();
      if (last == columns) break;
    }
  }
  // Sends the rows still gathered after the loop; after a split row the list is already empty and
  // this does nothing.
  draw();
  return 0;
}

int Graphics_D3D9_DrawTextureQuad(float tlx, float tly, float trx, float try_, float blx, float bly, float brx,
                                  float bry, const GraphDrawPiece* piece, int singleQuad) {
  if (!D9HasDevice()) return -1;
  Graphics_D3D9_SetTexture(D9TextureOf(*piece));
  Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, 1);
  // Opposite sides must match to within a pixel on both axes. Two triangles map a texture exactly
  // only onto a parallelogram; on other shapes the image would bend visibly along the diagonal,
  // hence the grid. Corners (0,0), (100,0), (0,50) and (120,50) differ by 20 and take the grid.
  const bool parallelogram = std::fabs((trx - tlx) - (brx - blx)) < 1.0f && std::fabs((try_ - tly) - (bry - bly)) < 1.0f &&
                             std::fabs((blx - tlx) - (brx - trx)) < 1.0f && std::fabs((bly - tly) - (bry - try_)) < 1.0f;
  const D9Edges e = D9EdgesOf(*piece);
  if (parallelogram || singleQuad) {
    // Pulls the coordinates in by a sixteenth of a texel, 1/4096 for a texture 256 wide, so that
    // rounding at the quad's border does not reach texels beside the piece.
    const float iu = 1.0f / (16.0f * static_cast<float>(piece->piece->textureWidth));
    const float iv = 1.0f / (16.0f * static_cast<float>(piece->piece->textureHeight));
    D9Corner c[4] = {{tlx, tly, e.uLeft + iu, e.vTop + iv, 0, 0},
                     {trx, try_, e.uRight - iu, e.vTop + iv, 0, 0},
                     {blx, bly, e.uLeft + iu, e.vBottom - iv, 0, 0},
                     {brx, bry, e.uRight - iu, e.vBottom - iv, 0, 0}};
    const D9Corner &A = c[0], &B = c[1], &C = c[2], &D = c[3];
    // The order is reversed only when both triangles run anticlockwise, as in a mirrored quad.
    // With A (100,0), B (0,0), C (100,50) and D (0,50) both products are -5000. A crossed quad
    // with a single reversed triangle keeps the normal order.
    const bool flip = (C.y - A.y) * (B.x - A.x) - (B.y - A.y) * (C.x - A.x) <= 0 &&
                      (C.x - D.x) * (B.y - D.y) - (B.x - D.x) * (C.y - D.y) <= 0;
    // D9Append picks its vertex layout from the current format. This quad has no blend
    // coordinates, so the textured layout is forced for the one call and then put back.
    const int saved = D3D9Draw.batchFormat;
    D3D9Draw.batchFormat = KV_D3D9_BATCH_TEXTURED;
    D9Append(c, flip ? kD9QuadOrderFlipped : kD9QuadOrder, 6);
    D3D9Draw.batchFormat = saved;
    return 0;
  }
  // The 8 x 8 grid, its texture coordinates pulled in by a thousandth of the
  // piece's range per pixel except at the texture's own edges.
  const float uTL = piece->vertex[0].u, vTL = piece->vertex[0].v, uBR = piece->vertex[3].u, vBR = piece->vertex[3].v;
  const float xRange = piece->vertex[3].x - piece->vertex[0].x, yRange = piece->vertex[3].y - piece->vertex[0].y;
  // A piece edge that is also the texture's edge gets no inset, and a piece of zero width gets
  // none either, which avoids dividing by 0. For u from 0.5 to 1 over 128 pixels, a is 0.001 * 0.5
  // / 128 and b is 0.
  const float a = uTL < 1e-6f || xRange == 0 ? 0.0f : 0.001f * (uBR - uTL) / xRange;
  const float b = uBR > 0.99999f || xRange == 0 ? 0.0f : -0.001f * (uBR - uTL) / xRange;
  const float cc = vTL < 1e-6f || yRange == 0 ? 0.0f : 0.001f * (vBR - vTL) / yRange;
  const float d = vBR > 0.99999f || yRange == 0 ? 0.0f : -0.001f * (vBR - vTL) / yRange;
  const float u0 = uTL + a, u1 = uBR + b, v0 = vTL + cc, v1 = vBR + d;
  const float z = GraphicsSystem.depth2D;
  const uint32_t colour = D3D9DrawMore.drawColour;
  for (int j = 0; j < 8; ++j) {
    // Eight vertices span seven cells, so dividing by 7 makes the first and last rows meet the
    // quad's corners. Each row runs from a point on the left side to the point equally far down
    // the right side.
    const float t = static_cast<float>(j) / 7.0f;
    const float lx = tlx + (blx - tlx) * t, ly = tly + (bly - tly) * t;
    const float rx = trx + (brx - trx) * t, ry = try_ + (bry - try_) * t;
    for (int i = 0; i < 8; ++i) {
      const float s = static_cast<float>(i) / 7.0f;
      D9GridScratch[j * 8 + i] =
          D3D9Vertex2DTex{lx + (rx - lx) * s, ly + (ry - ly) * s, z, 1.0f, colour, u0 + (u1 - u0) * s, v0 + (v1 - v0) * t};
    }
  }
  // Unlike the single quad, which waits in the batch, the grid is drawn at once.
  return Graphics_D3D9_DrawVertexGrid(D9GridScratch, 8, 8);
}

// Declared ahead because the two quad drawers hand over to each other. Whole corners go to the
// float version only when blendGraph is below 1, and the float version hands back only when it is
// 1 or more, so the calls cannot circle.
int Graphics_D3D9_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphHandleData* graph, GraphHandleData* blend, int transparent);

int Graphics_D3D9_DrawImageQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphHandleData* graph,
                                GraphHandleData* blend, int transparent) {
  // (x1, y1) top-left, (x2, y2) top-right, (x3, y3) bottom-left, (x4, y4) bottom-right.
  if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4) {
    // An upright rectangle needs no free corners and goes to the stretched drawer, which also
    // clips it and returns -1 if it has no width or height.
    return Graphics_D3D9_DrawImageStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                            static_cast<float>(x4), static_cast<float>(y4), graph, blend, transparent, 1);
  }
  if (GraphicsSystem.blendGraph < 1 && !D3D9Device.integerQuad) {
    // The half-pixel shift is applied here because the float version uses its corners exactly as
    // given.
    return Graphics_D3D9_DrawImageQuadF(x1 - 0.5f, y1 - 0.5f, x2 - 0.5f, y2 - 0.5f, x3 - 0.5f, y3 - 0.5f, x4 - 0.5f,
                                        y4 - 0.5f, graph, blend, transparent);
  }
  if (!D9HasDevice() || !D9HasPieces(graph)) return -1;
  // Earlier queued drawing goes out before the texture and state are changed for this image.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, D3D9PREP_INTEGER));
  const bool blended = D3D9Draw.batchFormat == KV_D3D9_BATCH_BLEND;
  if (blended && !D9HasPieces(blend)) return 0;
  const float w = graph->widthF, h = graph->heightF;
  const float TLx = static_cast<float>(x1), TLy = static_cast<float>(y1), TRx = static_cast<float>(x2),
              TRy = static_cast<float>(y2), BLx = static_cast<float>(x3), BLy = static_cast<float>(y3),
              BRx = static_cast<float>(x4), BRy = static_cast<float>(y4);
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = D9BindPieceWithBlend(graph, blend, i, blended);
    D9Corner c[4];
    for (int k = 0; k < 4; ++k) {
      const GraphDrawVertex& gv = piece.vertex[k];
      float sx, sy;
      // The quad is mapped as two flat halves that meet on the diagonal from top-right to
      // bottom-left. Points on or above it are measured from the top-left corner, the others from
      // the bottom-right. On the diagonal both agree: image point (w, 0) gives the top-right
      // corner either way, so the pieces join up.
      if (piece.onOrAboveDiagonal[k]) {
        sx = TLx - 0.5f + gv.x * (TRx - TLx) / w + gv.y * (BLx - TLx) / h;
        sy = TLy - 0.5f + gv.x * (TRy - TLy) / w + gv.y * (BLy - TLy) / h;
      } else {
        sx = BRx - 0.5f + (w - gv.x) * (BLx - BRx) / w + (h - gv.y) * (TRx - BRx) / h;
        sy = BRy - 0.5f + (w - gv.x) * (BLy - BRy) / w + (h - gv.y) * (TRy - BRy) / h;
      }
      c[k] = D9Corner{sx, sy, gv.u, gv.v, 0, 0};
      if (blended) D9BlendCoords(&c[k], gv.x, gv.y, blendPiece->vertex[0].x, blendPiece->vertex[0].y);
    }
    const float cross = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
    // Exchanging B and C reverses the winding of both triangles. Each corner carries its own
    // texture coordinates, so the picture does not change.
    if (cross <= 0) std::swap(c[1], c[2]);
    D9Append(c, kD9QuadOrder, 6);
    if (!blended && i + 1 < graph->drawPieceCount) D9BindLaterPiece(graph->drawPieces[i + 1]);
  }
  return 0;
}

int Graphics_D3D9_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                 GraphHandleData* graph, GraphHandleData* blend, int transparent) {
  if (!D9HasDevice()) return -1;
  if (GraphicsSystem.blendGraph >= 1) {
    // The conversion drops the fractions, so with a blend graph the corners are drawn on whole
    // pixels.
    return Graphics_D3D9_DrawImageQuad(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                                       static_cast<int>(y2), static_cast<int>(x3), static_cast<int>(y3),
                                       static_cast<int>(x4), static_cast<int>(y4), graph, blend, transparent);
  }
  if (!D9HasPieces(graph)) return -1;
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, 0u));
  // A graph in one piece fills the quad, so the caller's corners serve as they are; a graph cut
  // into pieces must have a sub-quad worked out for each.
  if (graph->drawPieceCount == 1) return Graphics_D3D9_DrawTextureQuad(x1, y1, x2, y2, x3, y3, x4, y4, &graph->drawPieces[0], 0);
  const double w = graph->widthF, h = graph->heightF;
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    float out[8];
    for (int k = 0; k < 4; ++k) {
      const double px = piece.vertex[k].x, py = piece.vertex[k].y;
      // Goes down the left and right sides by py / h, then across by px / w. In a 128 x 200 graph,
      // the piece corner (64, 100) lands midway between the middles of the two sides. Pieces that
      // share an image corner get the same screen point, so their seams meet.
      const double lx = x1 + (x3 - x1) * py / h, ly = y1 + (y3 - y1) * py / h;
      const double rx = x2 + (x4 - x2) * py / h, ry = y2 + (y4 - y2) * py / h;
      out[2 * k] = static_cast<float>(lx + (rx - lx) * px / w);
      out[2 * k + 1] = static_cast<float>(ly + (ry - ly) * px / w);
    }
    // Each piece sets its own texture and is tested for the parallelogram shape separately, so one
    // image may mix single quads and grids.
    Graphics_D3D9_DrawTextureQuad(out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], &piece, 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Caller-made quads and triangles

namespace {

int D9DrawExplicit(int count, const QuadVertex* vertices, int transparent, GraphHandleData* graph,
                   GraphHandleData* blend, int n) {
  if (!D9HasDevice()) return -1;
  // The caller's texture coordinates refer to one texture, so a graph cut into several pieces is
  // refused.
  if (!D9HasPieces(graph) || graph->drawPieceCount != 1) return -1;
  // A null vertex array is accepted only with nothing to draw; the call then still prepares the
  // state and returns 0.
  if (count > 0 && vertices == nullptr) return -1;
  D9BindAndPrepare(graph, D9FlagsOf(graph, transparent, 0u));
  const bool blended = D3D9Draw.batchFormat == KV_D3D9_BATCH_BLEND;
  const GraphDrawPiece& piece = graph->drawPieces[0];
  const GraphDrawPiece* blendPiece = nullptr;
  if (blended) {
    if (!D9HasPieces(blend)) return 0;
    blendPiece = &blend->drawPieces[0];
    D9BindBlendPiece(piece, *blendPiece);
  }
  for (int q = 0; q < count; ++q) {
    D9Corner c[4];
    for (int k = 0; k < n; ++k) {
      // Vertices are packed n to a shape: with n = 4, corner 1 of quad 2 is element 9. Positions
      // are used as given, without a half-pixel shift.
      const QuadVertex& qv = vertices[q * n + k];
      c[k] = D9Corner{qv.x, qv.y, qv.u, qv.v, 0, 0};
      // In image mode the blend coordinates follow the graph's own corner k, not the caller's u
      // and v.
      if (blended) D9BlendCoords(&c[k], piece.vertex[k].x, piece.vertex[k].y, blendPiece->vertex[0].x, blendPiece->vertex[0].y);
    }
    // A quad grows to six vertices and a triangle stays at three; its fourth corner in c is never
    // read.
    D9Append(c, n == 4 ? kD9QuadOrder : kD9TriangleOrder, n == 4 ? 6 : 3);
  }
  return 0;
}

}  // namespace

int Graphics_D3D9_DrawImageQuadUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend) {
  // The batch's fields are read in the next statement, so null is turned away here; the vertex
  // pointer inside it is checked by D9DrawExplicit.
  if (batch == nullptr) return -1;
  return D9DrawExplicit(batch->count, batch->vertices, batch->transparent, graph, blend, 4);
}

int Graphics_D3D9_DrawImageTriangleUV(const TexturedTriangleBatch* batch, GraphHandleData* graph,
                                      GraphHandleData* blend) {
  if (batch == nullptr) return -1;
  return D9DrawExplicit(batch->count, batch->vertices, batch->transparent, graph, blend, 3);
}

// ---------------------------------------------------------------------------
// Billboards

namespace {

// World corners (TL, TR, BL, BR) of each piece are drawn as 3D vertices in
// the one-texture format, projected 2D vertices in the blend format.
struct D9WorldCorner {
  Vector3F p;
  // px and py keep the corner's place in the image, which the blend coordinates need once p holds
  // only a world position.
  float u, v, px, py;
};

bool D9Project(const Vector3F& p, float* x, float* y, float* z, float* rhw) {
  const float(*m)[4] = GraphicsSystem.fullTransformF.m;
  // The point is a row vector multiplied by the full transform, so each result comes from one
  // matrix column. A w of 0 has no projection; the outputs are then left unwritten and the caller
  // must skip the point.
  const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  if (w == 0.0f) return false;
  const float q = 1.0f / w;
  *x = (p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0]) * q;
  *y = (p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1]) * q;
  *z = (p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]) * q;
  *rhw = q;
  return true;
}

void D9AppendWorldQuad(const D9WorldCorner* c, const GraphDrawPiece* blendPiece) {
  const uint32_t colour = D3D9DrawMore.drawColour;
  if (blendPiece == nullptr) {
    // The first argument is 1 for these world-space vertices and 0 for the projected ones below.
    uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(1, KV_D3D9_BATCH_TEXTURED, D3DPT_TRIANGLELIST, 6);
    if (at == nullptr) return;
    for (int i : kD9QuadOrder) {
      D3D9Vertex3DTex v{c[i].p.x, c[i].p.y, c[i].p.z, colour, c[i].u, c[i].v};
      std::memcpy(at, &v, sizeof v);
      at += sizeof v;
    }
    return;
  }
  D3D9Vertex2DBlend v[4];
  for (int k = 0; k < 4; ++k) {
    D9Corner corner{0, 0, c[k].u, c[k].v, 0, 0};
    float z = 0, rhw = 1;
    // One corner that cannot be projected drops the whole quad. Projection comes before the
    // reservation, so giving up here leaves no reserved but unfilled vertices in the batch.
    if (!D9Project(c[k].p, &corner.x, &corner.y, &z, &rhw)) return;
    D9BlendCoords(&corner, c[k].px, c[k].py, blendPiece->vertex[0].x, blendPiece->vertex[0].y);
    // Projected here, the corners take their fog from their view depth.
    const uint32_t specular = Graphics_D3D9_ScreenVertexFogAlpha(1.0f / rhw) << 24 | 0xFFFFFFu;
    // The true rhw is stored instead of 1, so the texture keeps its perspective on a billboard
    // that leans away from the viewer.
    v[k] = D3D9Vertex2DBlend{corner.x, corner.y, z, rhw, colour, specular, corner.bu, corner.bv, c[k].u, c[k].v};
  }
  uint8_t* at = Graphics_D3D9_VertexBatch_Reserve(0, KV_D3D9_BATCH_BLEND, D3DPT_TRIANGLELIST, 6);
  if (at == nullptr) return;
  for (int i : kD9QuadOrder) {
    std::memcpy(at, &v[i], sizeof v[i]);
    at += sizeof v[i];
  }
}

// The rectangle around the projected corners of every piece (draw flag 0).
int D9BoundsOnly(const std::vector<Vector3F>& points, RECT* out) {
  if (out == nullptr) return 0;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool any = false;
  // Points without a projection are skipped, and the first usable one seeds all four limits so the
  // starting zeros do not count. The box is rounded outwards, so 10.3 to 20.2 becomes 10 to 21;
  // with no usable point it is all zeros.
  for (const Vector3F& p : points) {
    float x, y, z, rhw;
    if (!D9Project(p, &x, &y, &z, &rhw)) continue;
    if (!any) minX = maxX = x, minY = maxY = y;
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    any = true;
  }
  *out = any ? RECT{static_cast<LONG>(std::floor(minX)), static_cast<LONG>(std::floor(minY)),
                    static_cast<LONG>(std::ceil(maxX)), static_cast<LONG>(std::ceil(maxY))}
             : RECT{0, 0, 0, 0};
  return 0;
}

// Shared by both billboards: corner(piece, k) gives the world point of
// piece corner k (TL, TR, BL, BR).
template <typename CornerOf>
int D9DrawBillboardPieces(GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX, int turnY,
                          int draw, RECT* outRect, CornerOf cornerOf) {
  if (!D9HasDevice() || !D9HasPieces(graph)) return -1;
  // Measuring only computes points: no texture is bound, no state is changed and no vertex is
  // queued.
  if (!draw) {
    std::vector<Vector3F> points;
    for (int i = 0; i < graph->drawPieceCount; ++i)
      for (int k = 0; k < 4; ++k) points.push_back(cornerOf(graph->drawPieces[i], k));
    return D9BoundsOnly(points, outRect);
  }
  Graphics_D3D9_EnsureSceneBegun();
  IDirect3DBaseTexture9* first = D9TextureOf(graph->drawPieces[0]);
  if (first != D3D9Draw.mainTexture) Graphics_D3D9_SetTexture(first);
  Graphics_D3D9_PrepareIfNeeded(D9FlagsOf(graph, transparent, 0x1880u));
  const bool blended = D3D9Draw.batchFormat == KV_D3D9_BATCH_BLEND;
  if (blended && !D9HasPieces(blend)) return 0;
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    const GraphDrawPiece* blendPiece = blended ? &D9BlendPieceFor(graph, blend, i) : nullptr;
    // Each piece is bound at the top of its own pass in both formats, so nothing has to be made
    // ready for the next piece as in the 2D loops.
    Graphics_D3D9_SetTexture(D9TextureOf(piece));
    if (blendPiece != nullptr)
      Graphics_D3D9_SetBlendTexture(D9TextureOf(*blendPiece), blendPiece->piece->textureWidth,
                                    blendPiece->piece->textureHeight);
    if (D3D9Draw.textureChanged) Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, 1);
    const D9Edges e = D9EdgesOf(piece);
    float uL = e.uLeft, uR = e.uRight, vT = e.vTop, vB = e.vBottom;
    // Turning swaps texture coordinates and not corners, so the quad's shape and winding stay the
    // same for either side.
    if (turnX) std::swap(uL, uR);
    if (turnY) std::swap(vT, vB);
    const float us[4] = {uL, uR, uL, uR}, vs[4] = {vT, vT, vB, vB};
    D9WorldCorner c[4];
    for (int k = 0; k < 4; ++k) c[k] = D9WorldCorner{cornerOf(piece, k), us[k], vs[k], piece.vertex[k].x, piece.vertex[k].y};
    D9AppendWorldQuad(c, blendPiece);
  }
  return 0;
}

Vector3F D9OnBillboard(const Vector3F& position, float rx, float ry) {
  // rx runs along the first row of the billboard matrix and ry along the second, so the offset
  // stays in the billboard's plane, with ry pointing up it.
  const float(*b)[4] = GraphicsSystem.billboardF.m;
  return Vector3F{position.x + b[0][0] * rx + b[1][0] * ry, position.y + b[0][1] * rx + b[1][1] * ry,
                  position.z + b[0][2] * rx + b[1][2] * ry};
}

}  // namespace

int Graphics_D3D9_DrawBillboard(Vector3F position, float centreX, float centreY, float size, float angle,
                                GraphHandleData* graph, GraphHandleData* blend, int transparent, int turnX, int turnY,
                                int draw, RECT* outRect) {
  // Tested here as well as in D9DrawBillboardPieces, because the graph's sizes are read before
  // that call.
  if (!D9HasPieces(graph)) return -1;
  // size is the width in world units, and the one factor serves both axes, so the proportions
  // hold: a 128 x 64 graph with size 2 has s = 1/64 and is 1 unit high.
  const float s = size / graph->widthF;
  const float cx = centreX * graph->widthF, cy = centreY * graph->heightF, height = graph->heightF;
  float sine = 0.0f, cosine = 1.0f;
  if (angle != 0.0f) SineCosineF(angle, &sine, &cosine);
  auto cornerOf = [&](const GraphDrawPiece& piece, int k) {
    // Image y grows downwards and billboard y upwards, so y is turned over here and centreY counts
    // from the bottom. For a 128 x 64 graph, size 2 and both centres 0.5, the top-left corner is
    // at (-1, 0.5). The rotation then turns about the position itself.
    const float lx = (piece.vertex[k].x - cx) * s, ly = (height - cy - piece.vertex[k].y) * s;
    return D9OnBillboard(position, lx * cosine - ly * sine, ly * cosine + lx * sine);
  };
  return D9DrawBillboardPieces(graph, blend, transparent, turnX, turnY, draw, outRect, cornerOf);
}

int Graphics_D3D9_DrawBillboardQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3,
                                    float x4, float y4, GraphHandleData* graph, GraphHandleData* blend, int transparent,
                                    int draw, RECT* outRect) {
  // Corners given top-left, top-right, bottom-right, bottom-left.
  const float xs[4] = {x1, x2, x4, x3}, ys[4] = {y1, y2, y4, y3};
  auto cornerOf = [&](const GraphDrawPiece&, int k) { return D9OnBillboard(position, xs[k], ys[k]); };
  return D9DrawBillboardPieces(graph, blend, transparent, 0, 0, draw, outRect, cornerOf);
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D9_DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blend, int transparent,
                   int integer) {
  // This and the entries below only pass their arguments on, so the checks and return values are
  // those of the drawers above.
  return Graphics_D3D9_DrawImage(x, y, xF, yF, graph, blend, transparent, integer);
}
int D3D9_DrawImageStretched(int left, int top, int right, int bottom, float leftF, float topF, float rightF,
                            float bottomF, GraphHandleData* graph, GraphHandleData* blend, int transparent,
                            int integer) {
  return Graphics_D3D9_DrawImageStretched(left, top, right, bottom, leftF, topF, rightF, bottomF, graph, blend,
                                          transparent, integer);
}
int D3D9_DrawImageQuadUV(const TexturedQuadBatch* batch, GraphHandleData* graph, GraphHandleData* blend) {
  return Graphics_D3D9_DrawImageQuadUV(batch, graph, blend);
}
int D3D9_DrawImageTriangleUV(const TexturedTriangleBatch* batch, GraphHandleData* graph, GraphHandleData* blend) {
  return Graphics_D3D9_DrawImageTriangleUV(batch, graph, blend);
}
int D3D9_DrawImageRotated(int x, int y, float xF, float yF, double scale, double angle, GraphHandleData* graph,
                          GraphHandleData* blend, int transparent, int turnX, int turnY, int integer) {
  return Graphics_D3D9_DrawImageRotated(x, y, xF, yF, scale, angle, graph, blend, transparent, turnX, turnY, integer);
}
int D3D9_DrawImageRotatedFast(int x, int y, float xF, float yF, float scale, float angle, GraphHandleData* graph,
                              GraphHandleData* blend, int transparent, int turnX, int turnY, int) {
  // The trailing unnamed argument is dropped, as it is in both free-corner entries below; the
  // drawers behind them take no such setting.
  return Graphics_D3D9_DrawImageRotatedFast(x, y, xF, yF, scale, angle, graph, blend, transparent, turnX, turnY);
}
int D3D9_DrawImageQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GraphHandleData* graph,
                       GraphHandleData* blend, int transparent, int) {
  return Graphics_D3D9_DrawImageQuad(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent);
}
int D3D9_DrawImageQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                        GraphHandleData* graph, GraphHandleData* blend, int transparent, int) {
  return Graphics_D3D9_DrawImageQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent);
}
int D3D9_DrawBillboard(Vector3F position, float centreX, float centreY, float size, float angle, GraphHandleData* graph,
                       GraphHandleData* blend, int transparent, int turnX, int turnY, int draw, RECT* rect) {
  return Graphics_D3D9_DrawBillboard(position, centreX, centreY, size, angle, graph, blend, transparent, turnX, turnY,
                                     draw, rect);
}
int D3D9_DrawBillboardQuad(Vector3F position, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, GraphHandleData* graph, GraphHandleData* blend, int transparent, int draw,
                           RECT* rect) {
  return Graphics_D3D9_DrawBillboardQuad(position, x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transparent, draw,
                                         rect);
}
