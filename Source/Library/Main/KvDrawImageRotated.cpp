// Korvan: rotated image draws. Rotated about the graph's centre (the frame
// hands the rotation to the back end or the software renderer whole), about
// a chosen point with one scale (reduced to a centre rotation, a stretch or
// a mirrored draw), and about a chosen point with two scales (reduced
// likewise, or drawn as four rotated corners). Precise forms take double
// scale and angle; fast forms take floats and read the sine table for small
// angles. Each has a part form through a temporary sub-graph.
#include "KvBaseFunction.h"
#include "KvDrawImageFrame.h"
#include "KvGraphicsGraphLoad.h"

using namespace kvdraw;

namespace {

// The rectangle of a rotated draw: the graph's four corners about its centre
// (an odd size puts the extra pixel right and below), turned and scaled,
// boxed and widened by 5 pixels. T is double for the precise forms and float
// for the fast ones.
template <class T>
RECT RotatedBox(int x, int y, int w, int h, T sine, T cosine, T scale) {
  // Integer halving puts the extra pixel of an odd size on the far side: a width of 5 gives
  // offsets -2 and 3, and a height of 3 gives -1 and 2. Drawn unturned at (10, 10) with scale 1,
  // the corners span 8 to 13 across and 9 to 12 down, and the margin widens that to 3..18 and
  // 4..17.
  const T dxs[2] = {static_cast<T>(-(w / 2)), static_cast<T>(w - w / 2)};
  const T dys[2] = {static_cast<T>(-(h / 2)), static_cast<T>(h - h / 2)};
  T left = 0, right = 0, top = 0, bottom = 0;
  // The first corner has to seed all four edges. Comparing it with the initial zeros instead would
  // stretch the box to the screen origin whenever the image lies wholly on one side of it.
  bool first = true;
  for (T dx : dxs)
    for (T dy : dys) {
      // The offset is turned first, then scaled, then moved to (x, y). With y growing downwards, a
      // positive angle turns the image clockwise on screen.
      T px = static_cast<T>(x) + (dx * cosine - dy * sine) * scale;
      T py = static_cast<T>(y) + (dx * sine + dy * cosine) * scale;
      if (first || px < left) left = px;
      if (first || px > right) right = px;
      if (first || py < top) top = py;
      if (first || py > bottom) bottom = py;
      first = false;
    }
  int32_t box[4];
  // Both branches subtract and add the margin in T before converting, so the fast forms stay in
  // float all the way to the four-value conversion.
  if constexpr (std::is_same_v<T, double>) {
    const double edges[4] = {left - 5, top - 5, right + 5, bottom + 5};
    DoublesToInts4(edges, box);
  } else {
    const float edges[4] = {left - 5, top - 5, right + 5, bottom + 5};
    FloatsToInts4(edges, box);
  }
  return RECT{box[0], box[1], box[2], box[3]};
}

// The position comes in twice: x and y serve the software renderer and the box, while the back end
// gets these together with xF and yF and the integer flag. RunImageFrame is handed two callbacks,
// one that draws and one that works out the rectangle the draw covers.
int RotatedFrame(int x, int y, float xF, float yF, double scale, double angle, int graph, int transparent,
                 int mirrorX, int mirrorY, int integer) {
  return RunImageFrame<kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        // The back end receives scale and angle in double. The software branch below narrows both
        // to float and passes the one scale for both axes.
        if (d.hardware)
          return Backend_DrawImageRotated(x, y, xF, yF, scale, angle, d.graph, d.blend, transparent, mirrorX,
                                          mirrorY, integer);
        // When the software renderer isn't ready nothing is drawn, and the callback still reports
        // 0, as it does after a software blit.
        if (SoftReady())
          MemImg_BlitRotated(SoftTarget(), &d.graph->memImg, x, y, static_cast<float>(angle),
                             static_cast<float>(scale), static_cast<float>(scale), transparent, mirrorX, mirrorY,
                             d.blend ? SoftBlend() : nullptr);
        return 0;
      },
      [&](const FrameDraw& d) {
        float s, c;
        SineCosineF(static_cast<float>(angle), &s, &c);
        // T is named explicitly because the arguments disagree: s and c are float and scale is
        // double, so deduction would fail. The box is therefore computed in double from a
        // single-precision sine and cosine.
        return RotatedBox<double>(x, y, d.graph->width, d.graph->height, s, c, scale);
      });
}

// Works like RotatedFrame, with float scale and angle throughout, so nothing is narrowed for the
// software blit, and with the fast back-end entry.
int RotatedFastFrame(int x, int y, float xF, float yF, float scale, float angle, int graph, int transparent,
                     int mirrorX, int mirrorY, int integer) {
  return RunImageFrame<kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        if (d.hardware)
          return Backend_DrawImageRotatedFast(x, y, xF, yF, scale, angle, d.graph, d.blend, transparent, mirrorX,
                                              mirrorY, integer);
        if (SoftReady())
          MemImg_BlitRotated(SoftTarget(), &d.graph->memImg, x, y, angle, scale, scale, transparent, mirrorX,
                             mirrorY, d.blend ? SoftBlend() : nullptr);
        return 0;
      },
      [&](const FrameDraw& d) {
        float s, c;
        // The sine and cosine come from the table routine here, where RotatedFrame uses
        // SineCosineF. The two frames can thus give slightly different boxes for the same angle.
        SineCosineTableF(angle, &s, &c);
        return RotatedBox<float>(x, y, d.graph->width, d.graph->height, s, c, scale);
      });
}

// The graph's size, or 0 x 0 for a handle the following draw refuses.
void GraphSize(int graph, int* w, int* h) {
  *w = 0;
  *h = 0;
  GetGraphDimensions(graph, w, h);
}

// The stretched draw that a rotation by 0 about (cx, cy) with scales sx, sy
// reduces to; the mirror flags exchange the edges.
int AboutStretched(float x, float y, float cx, float cy, float sx, float sy, int w, int h, int graph,
                   int transparent, int mirrorX, int mirrorY) {
  // The far edge is built from the near one, so the point (cx, cy) lands on (x, y). With x = 100,
  // cx = 10, w = 40 and sx = 2, x1 is 80 and x2 is 160, and column 10 falls at 80 + 20 = 100.
  float x1 = x - sx * cx, x2 = static_cast<float>(w) * sx + x1;
  float y1 = y - sy * cy, y2 = static_cast<float>(h) * sy + y1;
  // Exchanging the edges flips the image inside the same rectangle; in the example x1 becomes 160
  // and x2 becomes 80. The chosen point is thus measured on the rectangle as drawn and does not
  // move to the mirrored column.
  if (mirrorX) std::swap(x1, x2);
  if (mirrorY) std::swap(y1, y2);
  return DrawGraphStretchedF(x1, y1, x2, y2, graph, transparent);
}

// Rotated about (cx, cy) with one scale: where the graph's centre goes.
template <bool Fast>
int AboutCore(float x, float y, float cx, float cy, double scale, double angle, int graph, int transparent,
              int mirrorX, int mirrorY) {
  int w, h;
  GraphSize(graph, &w, &h);
  const float sf = static_cast<float>(scale);
  // Just an exact zero counts as unrotated. A full turn given in radians is not zero and still
  // goes through the rotated draw.
  if (angle != 0) {
    float s, c;
    if (Fast) SineCosineTableF(static_cast<float>(angle), &s, &c);
    else SineCosineF(static_cast<float>(angle), &s, &c);
    // The vector from the chosen point to the graph's centre is scaled and then turned, and added
    // to (x, y) it gives the centre for an ordinary rotated draw. For a 64 x 32 graph about (0, 0)
    // at scale 2, dc is 64 and dd is 32; a quarter turn (s = 1, c = 0) puts the centre at (x - 32,
    // y + 64).
    const float dc = (static_cast<float>(w) * 0.5f - cx) * sf;
    const float dd = (static_cast<float>(h) * 0.5f - cy) * sf;
    const float px = x + (c * dc - s * dd), py = y + (c * dd + s * dc);
    if (Fast)
      return DrawGraphRotatedFastF(px, py, sf, static_cast<float>(angle), graph, transparent, mirrorX, mirrorY);
    // The precise form hands on the caller's double scale and angle; the float copies above only
    // place the centre.
    return DrawGraphRotatedF(px, py, scale, angle, graph, transparent, mirrorX, mirrorY);
  }
  // Unrotated draws need no sine. With a scale other than 1 they become a stretch, and at scale 1
  // a plain or mirrored draw whose top-left corner is (x - cx, y - cy).
  if (scale != 1) return AboutStretched(x, y, cx, cy, sf, sf, w, h, graph, transparent, mirrorX, mirrorY);
  return DrawGraphMirroredF(x - cx, y - cy, graph, transparent, mirrorX, mirrorY);
}

// Rotated about (cx, cy) with two scales.
template <bool Fast>
int AboutXYCore(float x, float y, float cx, float cy, double scaleX, double scaleY, double angle, int graph,
                int transparent, int mirrorX, int mirrorY, int integer) {
  int w, h;
  GraphSize(graph, &w, &h);
  const float sx = static_cast<float>(scaleX), sy = static_cast<float>(scaleY);
  if (angle == 0) {
    // Reached from the float forms and from direct callers of the two DrawImage_ entry points; the
    // whole-number forms catch this case earlier so that it stays in integers.
    if (scaleX == 1 && scaleY == 1) return DrawGraphMirroredF(x - cx, y - cy, graph, transparent, mirrorX, mirrorY);
    return AboutStretched(x, y, cx, cy, sx, sy, w, h, graph, transparent, mirrorX, mirrorY);
  }
  float s, c;
  if (Fast) SineCosineTableF(static_cast<float>(angle), &s, &c);
  else SineCosineF(static_cast<float>(angle), &s, &c);
  // With both scales at 1 the draw is a pure rotation and can go through the centre-rotated frame,
  // with the centre found as in AboutCore. Equal scales other than 1 are not reduced and take the
  // four-corner path.
  if (scaleX == 1 && scaleY == 1) {
    const float dc = static_cast<float>(w) * 0.5f - cx, dd = static_cast<float>(h) * 0.5f - cy;
    const float px = x + (c * dc - s * dd), py = y + (c * dd + s * dc);
    if (Fast) return DrawGraphRotatedFastF(px, py, 1.0f, static_cast<float>(angle), graph, transparent, mirrorX, mirrorY);
    return DrawGraphRotatedF(px, py, 1.0, angle, graph, transparent, mirrorX, mirrorY);
  }
  // Edges are measured from the chosen point, which is the origin here, and are scaled before the
  // turn so that each scale follows the image's own axis. With w = 40, cx = 10 and sx = 2, left is
  // -20 and right is 60.
  const float left = -sx * cx, right = (static_cast<float>(w) - cx) * sx;
  const float top = -sy * cy, bottom = (static_cast<float>(h) - cy) * sy;
  // The image's corners: top-left, top-right, bottom-left, bottom-right.
  const float dx[4] = {left, right, left, right}, dy[4] = {top, top, bottom, bottom};
  float px[4], py[4];
  for (int i = 0; i < 4; i++) {
    // Each corner is turned about the origin and moved to (x, y). For edges -20, 60 across and 0,
    // 20 down and a quarter turn (s = 1, c = 0), the top-right corner (60, 0) lands at (x, y + 60)
    // and the bottom-right corner (60, 20) at (x - 20, y + 60).
    px[i] = x + dx[i] * c - dy[i] * s;
    py[i] = y + dy[i] * c + dx[i] * s;
  }
  // Mirroring exchanges which image corner lands where.
  int tl = 0, tr = 1, bl = 2, br = 3;
  // The computed positions stay put and only the indices move, so the outline on screen is
  // unchanged. With both flags set tl, tr, bl and br end as 3, 2, 1 and 0, which is the image
  // turned by half a turn within its outline.
  if (mirrorX) {
    std::swap(tl, tr);
    std::swap(bl, br);
  }
  if (mirrorY) {
    std::swap(tl, bl);
    std::swap(tr, br);
  }
  // Whole-number draws move back by half a pixel when halfPixelCentres is 0. Float draws pass
  // integer as 0 and keep the exact position they were given.
  if (integer == 1 && GraphicsSystem.halfPixelCentres == 0) {
    for (int i = 0; i < 4; i++) {
      px[i] -= 0.5f;
      py[i] -= 0.5f;
    }
  }
  // The corners go round the outline, so bottom-right comes before bottom-left, unlike the
  // row-by-row order of the arrays above.
  return DrawImage_QuadCoreF(px[tl], py[tl], px[tr], py[tr], px[br], py[br], px[bl], py[bl], graph, transparent, 1);
}

}  // namespace

// The float position is just the integer one converted, and the final 1 tells the frame that the
// caller gave whole pixels.
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirrorX,
                     int mirrorY) {
  return RotatedFrame(x, y, static_cast<float>(x), static_cast<float>(y), scale, angle, graph, transparent, mirrorX,
                      mirrorY, 1);
}

// The back end gets the fractional position, while the software renderer and the covered box work
// from the truncated one.
int DrawGraphRotatedF(float x, float y, double scale, double angle, int graph, int transparent, int mirrorX,
                      int mirrorY) {
  return RotatedFrame(Trunc(x), Trunc(y), x, y, scale, angle, graph, transparent, mirrorX, mirrorY, 0);
}

int DrawGraphRotatedFast(int x, int y, float scale, float angle, int graph, int transparent, int mirrorX,
                         int mirrorY) {
  return RotatedFastFrame(x, y, static_cast<float>(x), static_cast<float>(y), scale, angle, graph, transparent,
                          mirrorX, mirrorY, 1);
}

int DrawGraphRotatedFastF(float x, float y, float scale, float angle, int graph, int transparent, int mirrorX,
                          int mirrorY) {
  return RotatedFastFrame(Trunc(x), Trunc(y), x, y, scale, angle, graph, transparent, mirrorX, mirrorY, 0);
}

int DrawGraphRotatedAbout(int x, int y, int cx, int cy, double scale, double angle, int graph, int transparent,
                          int mirrorX, int mirrorY) {
  // The unturned, unscaled case is settled in integers. Anything else goes through AboutCore in
  // float, where even these whole-number forms end in float draws that pass integer as 0.
  if (angle == 0 && scale == 1) return DrawGraphMirrored(Sub(x, cx), Sub(y, cy), graph, transparent, mirrorX, mirrorY);
  return AboutCore<false>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                          static_cast<float>(cy), scale, angle, graph, transparent, mirrorX, mirrorY);
}

int DrawGraphRotatedAboutF(float x, float y, float cx, float cy, double scale, double angle, int graph,
                           int transparent, int mirrorX, int mirrorY) {
  return AboutCore<false>(x, y, cx, cy, scale, angle, graph, transparent, mirrorX, mirrorY);
}

int DrawGraphRotatedAboutFast(int x, int y, int cx, int cy, float scale, float angle, int graph, int transparent,
                              int mirrorX, int mirrorY) {
  if (angle == 0 && scale == 1) return DrawGraphMirrored(Sub(x, cx), Sub(y, cy), graph, transparent, mirrorX, mirrorY);
  return AboutCore<true>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                         static_cast<float>(cy), scale, angle, graph, transparent, mirrorX, mirrorY);
}

int DrawGraphRotatedAboutFastF(float x, float y, float cx, float cy, float scale, float angle, int graph,
                               int transparent, int mirrorX, int mirrorY) {
  return AboutCore<true>(x, y, cx, cy, scale, angle, graph, transparent, mirrorX, mirrorY);
}

int DrawGraphRotatedAboutXY(int x, int y, int cx, int cy, double scaleX, double scaleY, double angle, int graph,
                            int transparent, int mirrorX, int mirrorY) {
  // All three values must be neutral for the integer shortcut. Otherwise the trailing 1 lets
  // AboutXYCore apply its half-pixel shift on the four-corner path.
  if (angle == 0 && scaleX == 1 && scaleY == 1)
    return DrawGraphMirrored(Sub(x, cx), Sub(y, cy), graph, transparent, mirrorX, mirrorY);
  return DrawImage_RotatedAboutXYCore(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                                      static_cast<float>(cy), scaleX, scaleY, angle, graph, transparent, mirrorX,
                                      mirrorY, 1);
}

int DrawGraphRotatedAboutXYF(float x, float y, float cx, float cy, double scaleX, double scaleY, double angle,
                             int graph, int transparent, int mirrorX, int mirrorY) {
  return DrawImage_RotatedAboutXYCore(x, y, cx, cy, scaleX, scaleY, angle, graph, transparent, mirrorX, mirrorY, 0);
}

int DrawGraphRotatedAboutXYFast(int x, int y, int cx, int cy, float scaleX, float scaleY, float angle, int graph,
                                int transparent, int mirrorX, int mirrorY) {
  if (angle == 0 && scaleX == 1 && scaleY == 1)
    return DrawGraphMirrored(Sub(x, cx), Sub(y, cy), graph, transparent, mirrorX, mirrorY);
  return DrawImage_RotatedAboutXYFastCore(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                                          static_cast<float>(cy), scaleX, scaleY, angle, graph, transparent,
                                          mirrorX, mirrorY, 1);
}

int DrawGraphRotatedAboutXYFastF(float x, float y, float cx, float cy, float scaleX, float scaleY, float angle,
                                 int graph, int transparent, int mirrorX, int mirrorY) {
  return DrawImage_RotatedAboutXYFastCore(x, y, cx, cy, scaleX, scaleY, angle, graph, transparent, mirrorX, mirrorY,
                                          0);
}

// Gives code outside this file a way into the template, which is local to it. Callers choose the
// integer flag themselves.
int DrawImage_RotatedAboutXYCore(float x, float y, float cx, float cy, double scaleX, double scaleY, double angle,
                                 int graph, int transparent, int mirrorX, int mirrorY, int integer) {
  return AboutXYCore<false>(x, y, cx, cy, scaleX, scaleY, angle, graph, transparent, mirrorX, mirrorY, integer);
}

int DrawImage_RotatedAboutXYFastCore(float x, float y, float cx, float cy, float scaleX, float scaleY, float angle,
                                     int graph, int transparent, int mirrorX, int mirrorY, int integer) {
  return AboutXYCore<true>(x, y, cx, cy, scaleX, scaleY, angle, graph, transparent, mirrorX, mirrorY, integer);
}

// ---------------------------------------------------------------------------
// Part forms

#define KV_PART_FORM(sub, call)                                             \
  if (width <= 0 || height <= 0) return -1;                                 \
  return WithSubGraph(CreateSubGraph(sx, sy, width, height, graph), [&](int sub) { call; })

// The macro makes up the whole body and relies on the parameter names sx, sy, width, height and
// graph. An empty or negative size returns -1 before a sub-graph is created. The inner draw's
// result is dropped, so what comes back is the result of WithSubGraph.
int DrawGraphPartRotated(int x, int y, int sx, int sy, int width, int height, double scale, double angle,
                         int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotated(x, y, scale, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedF(float x, float y, int sx, int sy, int width, int height, double scale, double angle,
                          int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedF(x, y, scale, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedFast(int x, int y, int sx, int sy, int width, int height, float scale, float angle,
                             int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedFast(x, y, scale, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedFastF(float x, float y, int sx, int sy, int width, int height, float scale, float angle,
                              int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedFastF(x, y, scale, angle, sub, transparent, mirrorX, mirrorY));
}

// The chosen point is relative to the part, since the inner draw sees only the sub-graph. For a 32
// x 32 part taken at (32, 0), cx = 16 and cy = 16 turn it about its own middle, not about column
// 48 of the full graph.
int DrawGraphPartRotatedAbout(int x, int y, int sx, int sy, int width, int height, int cx, int cy, double scale,
                              double angle, int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedAbout(x, y, cx, cy, scale, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedAboutF(float x, float y, int sx, int sy, int width, int height, float cx, float cy,
                               double scale, double angle, int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedAboutF(x, y, cx, cy, scale, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedAboutFast(int x, int y, int sx, int sy, int width, int height, int cx, int cy, float scale,
                                  float angle, int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedAboutFast(x, y, cx, cy, scale, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedAboutFastF(float x, float y, int sx, int sy, int width, int height, float cx, float cy,
                                   float scale, float angle, int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedAboutFastF(x, y, cx, cy, scale, angle, sub, transparent, mirrorX, mirrorY));
}

// Going through the whole-number form keeps its integer shortcut and its half-pixel handling for
// parts as well.
int DrawGraphPartRotatedAboutXY(int x, int y, int sx, int sy, int width, int height, int cx, int cy, double scaleX,
                                double scaleY, double angle, int graph, int transparent, int mirrorX, int mirrorY) {
  KV_PART_FORM(sub,
               DrawGraphRotatedAboutXY(x, y, cx, cy, scaleX, scaleY, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedAboutXYF(float x, float y, int sx, int sy, int width, int height, float cx, float cy,
                                 double scaleX, double scaleY, double angle, int graph, int transparent, int mirrorX,
                                 int mirrorY) {
  KV_PART_FORM(sub,
               DrawGraphRotatedAboutXYF(x, y, cx, cy, scaleX, scaleY, angle, sub, transparent, mirrorX, mirrorY));
}

int DrawGraphPartRotatedAboutXYFast(int x, int y, int sx, int sy, int width, int height, int cx, int cy,
                                    float scaleX, float scaleY, float angle, int graph, int transparent, int mirrorX,
                                    int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedAboutXYFast(x, y, cx, cy, scaleX, scaleY, angle, sub, transparent, mirrorX,
                                                mirrorY));
}

// The source rectangle stays in whole pixels even in the float forms; only the position, the
// chosen point, the scales and the angle may be fractional.
int DrawGraphPartRotatedAboutXYFastF(float x, float y, int sx, int sy, int width, int height, float cx, float cy,
                                     float scaleX, float scaleY, float angle, int graph, int transparent, int mirrorX,
                                     int mirrorY) {
  KV_PART_FORM(sub, DrawGraphRotatedAboutXYFastF(x, y, cx, cy, scaleX, scaleY, angle, sub, transparent, mirrorX,
                                                 mirrorY));
}
#undef KV_PART_FORM
