// Korvan: one glyph drawn through the image draws: a cell of the font's cache
// texture (the edge from the edge plane first, in the edge colour, then the
// body in the text colour) or an image glyph's own graph; unscaled, scaled,
// vertical and rotated.
#include "KvDrawImage.h"
#include "KvFont.h"
#include "KvFontDraw.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoad.h"

namespace {

struct Corner {
  float x, y;
};

// A quad of the cache texture: corners top-left, top-right, bottom-left,
// bottom-right of the texture rectangle (u0, v0)-(u1, v1), in texels.
int DrawCacheQuad(const FontHandleData* font, int graph, const Corner c[4], float u0, float v0, float u1, float v1,
                  float uShift) {
  const float iw = font->cache.textureWidthInv, ih = font->cache.textureHeightInv;
  QuadVertex vertices[4] = {
      {c[0].x, c[0].y, u0 * iw + uShift, v0 * ih},
      {c[1].x, c[1].y, u1 * iw + uShift, v0 * ih},
      {c[2].x, c[2].y, u0 * iw + uShift, v1 * ih},
      {c[3].x, c[3].y, u1 * iw + uShift, v1 * ih},
  };
  TexturedQuadBatch batch{1, vertices, graph, 1};
  return DrawTexturedQuads(&batch);
}

}  // namespace

int Font_DrawGlyphTextured(const FontGlyphDraw* job) {
  GraphicsSystemState& g = GraphicsSystem;
  const FontHandleData* font = job->font;
  const GlyphCacheEntry* entry = job->entry;
  const bool image = entry->imageFlag != 0;
  // A blend graph placed with the draw position would move with every glyph:
  // it is switched off for the glyph and set back after it.
  const int blendGraph = g.blendGraph;
  const bool blendOff = blendGraph > 0 && g.blendGraphPositionMode == 0;
  const int borderParam = g.blendGraphBorderParam, borderSize = g.blendGraphBorderSize;
  if (blendOff) SetBlendImage(-1, 0, 0);

  const bool drawEdge = !image && (font->type & KV_FONTTYPE_EDGE) && (job->drawParts == 0 || job->drawParts == 2);
  const bool drawBody = job->drawParts == 0 || job->drawParts == 1;
  const int S = font->metrics.maxWidth;
  const int cx = entry->column * S + 1, cy = entry->row * S + 1;
  const int dx = entry->drawX, dy = entry->drawY, w = entry->width, h = entry->height;
  const int H = font->metrics.height;
  const double rx = job->rateX, ry = job->rateY;
  const double P = job->pen, L = job->line;
  const float a = job->pixelOffset;
  const float edgeShift = font->cache.planeWidth * font->cache.textureWidthInv;

  auto drawOne = [&](bool edge) {
    const int graph = image ? entry->slot : (edge ? font->cache.edgeGraph : font->cache.graph);
    const int quadGraph = image ? entry->slot : font->cache.graph;
    const float uShift = edge ? edgeShift : 0.0f;
    if (job->rotate) {
      if (image) return;  // image glyphs on free corners come with the free-corner draws
      double bx0, by0, sx, sy;
      if (!job->vertical) {
        bx0 = P / rx + dx - 1, by0 = L / ry + dy - 1, sx = rx, sy = ry;
      } else {
        bx0 = P / ry + dx - 1, by0 = L / rx + dy - 1, sx = ry, sy = rx;
      }
      const double xs[4] = {bx0, bx0 + w + 2, bx0, bx0 + w + 2};
      const double ys[4] = {by0, by0, by0 + h + 2, by0 + h + 2};
      const float baseX = job->intPosition ? job->bx + a : job->bxF;
      const float baseY = job->intPosition ? job->by + a : job->byF;
      Corner c[4];
      for (int k = 0; k < 4; k++) {
        const double px = (xs[k] - job->centreX) * sx, py = (ys[k] - job->centreY) * sy;
        c[k].x = static_cast<float>(px * job->cosine - py * job->sine) + baseX;
        c[k].y = static_cast<float>(px * job->sine + py * job->cosine) + baseY;
      }
      DrawCacheQuad(font, quadGraph, c, static_cast<float>(cx - 1), static_cast<float>(cy - 1),
                    static_cast<float>(cx + w + 1), static_cast<float>(cy + h + 1), uShift);
      return;
    }
    if (job->vertical) {
      if (image) return;  // as above: turned image glyphs need the free-corner draws
      const double Pv = job->intPosition ? static_cast<int>(P) : P;
      const double Lv = job->intPosition ? static_cast<int>(L) : L;
      const double bx = job->intPosition ? job->bx : job->bxF, by = job->intPosition ? job->by : job->byF;
      double xr, yt, along, across;
      if (!job->scale) {
        xr = bx - Lv + H - (dy - 1);
        yt = by + Pv + (dx - 1);
        along = w + 2;
        across = h + 2;
      } else {
        xr = (H - dy + 1) * rx + bx - Lv;
        yt = (dx - 1) * ry + by + Pv;
        along = (w + 2) * ry;
        across = (h + 2) * rx;
      }
      // A quarter turn clockwise: the glyph's x runs down, its y runs left.
      const Corner c[4] = {
          {static_cast<float>(xr) + a, static_cast<float>(yt) + a},
          {static_cast<float>(xr) + a, static_cast<float>(yt + along) + a},
          {static_cast<float>(xr - across) + a, static_cast<float>(yt) + a},
          {static_cast<float>(xr - across) + a, static_cast<float>(yt + along) + a},
      };
      DrawCacheQuad(font, quadGraph, c, static_cast<float>(cx - 1), static_cast<float>(cy - 1),
                    static_cast<float>(cx + w + 1), static_cast<float>(cy + h + 1), uShift);
      return;
    }
    if (job->scale) {
      if (image) {
        const float x1 = static_cast<float>(job->bxF + P + dx * rx), y1 = static_cast<float>(job->byF + L + dy * ry);
        DrawGraphStretchedF(x1, y1, x1 + static_cast<float>(w * rx), y1 + static_cast<float>(h * ry), graph, 1);
      } else {
        const float x1 = static_cast<float>((dx - 1) * rx + job->bxF + P);
        const float y1 = static_cast<float>((dy - 1) * ry + job->byF + L);
        DrawGraphPartStretchedF(x1, y1, x1 + static_cast<float>((w + 2) * rx), y1 + static_cast<float>((h + 2) * ry),
                                cx - 1, cy - 1, w + 2, h + 2, graph, 1);
      }
      return;
    }
    if (image) {
      if (job->intPosition)
        DrawGraphAt(job->bx + static_cast<int>(P) + dx, job->by + static_cast<int>(L) + dy, graph, 1);
      else
        DrawGraphAtF(static_cast<float>(job->bxF + P + dx), static_cast<float>(job->byF + L + dy), graph, 1);
    } else if (job->intPosition) {
      DrawGraphPart(job->bx + static_cast<int>(P) + dx, job->by + static_cast<int>(L) + dy, cx, cy, w, h, graph, 1, 0,
                    0);
    } else {
      DrawGraphPartF(static_cast<float>(job->bxF + P + dx - 1), static_cast<float>(job->byF + L + dy - 1), cx - 1,
                     cy - 1, w + 2, h + 2, graph, 1, 0, 0);
    }
  };

  if (drawEdge) {
    Font_SetIgnoreImageColour(1);
    Font_SetDrawBright(job->edgeBright);
    drawOne(true);
  }
  if (drawBody) {
    Font_SetIgnoreImageColour(image ? job->callerIgnoreColour : 1);
    Font_SetDrawBright(job->bodyBright);
    drawOne(false);
  }
  if (blendOff) SetBlendImage(blendGraph, borderParam, borderSize);
  return 0;
}
