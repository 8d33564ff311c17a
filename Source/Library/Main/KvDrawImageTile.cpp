// Korvan: the tiled draw: a rectangle filled with copies of a graph on a
// lattice offset, scaled and turned about the rectangle's centre. The draw
// area becomes the rectangle (within the draw target) for the tiles and the
// caller's again afterwards. Only the tiles that can touch the rectangle are
// issued, so the work follows what is visible, not the lattice's size.
#include <cmath>

#include "KvBaseFunction.h"
#include "KvDrawImageFrame.h"

using namespace kvdraw;

namespace {

struct Vec2 {
  double x, y;
};

// The tiles of the lattice P0 + k u + i v (0 <= i, k < n) that can touch
// the rectangle area, as index ranges; false when none can.
bool VisibleTiles(const RECT& area, Vec2 p0, Vec2 u, Vec2 v, int64_t n, int64_t* k0, int64_t* k1, int64_t* i0,
                  int64_t* i1) {
  const double det = u.x * v.y - u.y * v.x;
  if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
  double aMin = INFINITY, aMax = -INFINITY, bMin = INFINITY, bMax = -INFINITY;
  const double xs[2] = {static_cast<double>(area.left), static_cast<double>(area.right)};
  const double ys[2] = {static_cast<double>(area.top), static_cast<double>(area.bottom)};
  for (double qx : xs)
    for (double qy : ys) {
      const double dx = qx - p0.x, dy = qy - p0.y;
      const double a = (dx * v.y - dy * v.x) / det, b = (u.x * dy - u.y * dx) / det;
      aMin = std::min(aMin, a);
      aMax = std::max(aMax, a);
      bMin = std::min(bMin, b);
      bMax = std::max(bMax, b);
    }
  // One tile of margin on each side for the truncation of the corners.
  const double limit = static_cast<double>(n);
  *k0 = static_cast<int64_t>(std::clamp(std::floor(aMin) - 1, 0.0, limit));
  *k1 = static_cast<int64_t>(std::clamp(std::ceil(aMax) + 1, 0.0, limit));
  *i0 = static_cast<int64_t>(std::clamp(std::floor(bMin) - 1, 0.0, limit));
  *i1 = static_cast<int64_t>(std::clamp(std::ceil(bMax) + 1, 0.0, limit));
  return *k0 < *k1 && *i0 < *i1;
}

}  // namespace

int DrawGraphTiled(int x1, int y1, int x2, int y2, int tx, int ty, double scale, double angle, int graph,
                   int transparent) {
  GraphicsSystemState& g = GraphicsSystem;
  WaitIfInactive();
  FrameDraw d;
  d.graph = CheckGraph(graph);
  if (d.graph == nullptr) return -1;
  if (x1 == x2 || y1 == y2) return 0;
  const int w = d.graph->width, h = d.graph->height;
  // Nothing to draw: no scale, or tiles under one pixel on their smaller side.
  if (!(scale > 0) || !(static_cast<double>(std::min(w, h)) * static_cast<float>(scale) >= 1.0)) return 0;
  d.blend = g.blendGraph > 0 ? CheckGraph(g.blendGraph) : nullptr;
  d.hardware = Graph_IsHardware(d.graph);
  return BracketedDraw(
      d,
      [&](const FrameDraw& f) {
        const float s = static_cast<float>(scale);
        const int left = std::min(x1, x2), right = std::max(x1, x2);
        const int top = std::min(y1, y2), bottom = std::max(y1, y2);
        const int ox0 = tx % w, oy0 = ty % h;
        float sa, ca;
        const float a = static_cast<float>(angle);
        SineCosineF(a, &sa, &ca);
        // Along a row the graph's top edge, from row to row its left edge:
        // the top edge turned by exactly a quarter (cos and sin of a + pi/2
        // in float leave a drift that shifts lower rows by a pixel).
        const Vec2 u{static_cast<float>(w) * s * ca, static_cast<float>(w) * s * sa};
        const Vec2 v{static_cast<float>(h) * s * -sa, static_cast<float>(h) * s * ca};
        const float dh = static_cast<float>(bottom) - static_cast<float>(top);
        const float dw = static_cast<float>(right) - static_cast<float>(left);
        const float diagonal = SquareRootF(dh * dh + dw * dw);
        const double count = diagonal / (std::min(w, h) * static_cast<double>(s)) + 2.0;
        int64_t n = static_cast<int64_t>(std::min(count, 4.0e18));
        if (n % 2 == 0) n++;
        const double cx = (static_cast<double>(right) - left) * 0.5 + left;
        const double cy = (static_cast<double>(bottom) - top) * 0.5 + top;
        // The first tile's corner: the lattice origin moved so that the
        // middle tile sits on the centre.
        const double ox = -static_cast<double>(ox0) - static_cast<double>((n * w) / 2);
        const double oy = -static_cast<double>(oy0) - static_cast<double>((n * h) / 2);
        const Vec2 p0{cx + (ox * s * ca - oy * s * sa), cy + (ox * s * sa + oy * s * ca)};

        const RECT saved = g.requestedDrawArea;
        SetClipRect(left, top, right, bottom);
        if (Graphics_IsHardwareMode()) Graphics_Enter2DState();
        int64_t k0, k1, i0, i1;
        if (!g.emptyDrawArea && VisibleTiles(g.drawArea, p0, u, v, n, &k0, &k1, &i0, &i1)) {
          const MEMIMG* blend = f.blend ? SoftBlend() : nullptr;
          const bool soft = !f.hardware && SoftReady();
          for (int64_t i = i0; i < i1; i++) {
            for (int64_t k = k0; k < k1; k++) {
              const double px = p0.x + k * u.x + i * v.x, py = p0.y + k * u.y + i * v.y;
              const float fx = static_cast<float>(px), fy = static_cast<float>(py);
              const float ux = fx + static_cast<float>(u.x), uy = fy + static_cast<float>(u.y);
              const float vx = fx + static_cast<float>(v.x), vy = fy + static_cast<float>(v.y);
              const float wx = ux + static_cast<float>(v.x), wy = uy + static_cast<float>(v.y);
              if (f.hardware) {
                Backend_DrawImageQuadF(fx, fy, ux, uy, vx, vy, wx, wy, f.graph, f.blend, transparent, 1);
              } else if (soft && a != 0) {
                Graphics_SoftGraphQuad(Trunc(fx), Trunc(fy), Trunc(ux), Trunc(uy), Trunc(vx), Trunc(vy), Trunc(wx),
                                       Trunc(wy), f.graph, transparent);
              } else if (soft) {
                MemImg_BlitScaledCoords(SoftTarget(), &f.graph->memImg, Trunc(fx), Trunc(fy), Trunc(ux), Trunc(vy),
                                        transparent, blend);
              }
            }
          }
        }
        SetClipRect(saved.left, saved.top, saved.right, saved.bottom);
        if (Graphics_IsHardwareMode()) Graphics_Enter2DState();
        return 0;
      },
      [&](const FrameDraw&) { return RECT{x1, y1, x2, y2}; });
}
