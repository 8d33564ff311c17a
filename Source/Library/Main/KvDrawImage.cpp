// Korvan: the unscaled image draws, the blend graph check of the frame, the
// draw of a base image through a temporary graph and the flush of batched
// draws.
#include "KvDrawImage.h"

#include "KvDrawImageFrame.h"
#include "KvGraphicsInternal.h"

using namespace kvdraw;

// The right and bottom edges are saturated sums: a graph 100 pixels wide at x = 2147483600 gets
// the right edge 2147483647 instead of wrapping to a negative one.
int DrawGraphAt(int x, int y, int graph, int transparent) {
  return RunImageFrame<kStartupTest | kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        if (d.hardware)
          return Backend_DrawImage(x, y, static_cast<float>(x), static_cast<float>(y), d.graph, d.blend, transparent,
                                   1);
        // Without a valid target nothing is drawn and the result is still 0. The blend image goes
        // along only when the frame found a blend graph.
        if (SoftReady())
          MemImg_BlitImage(SoftTarget(), &d.graph->memImg, x, y, transparent, d.blend ? SoftBlend() : nullptr);
        return 0;
      },
      [&](const FrameDraw& d) { return RECT{x, y, Add(x, d.graph->width), Add(y, d.graph->height)}; });
}

int DrawGraphAtF(float x, float y, int graph, int transparent) {
  int ix = Trunc(x), iy = Trunc(y);
  return RunImageFrame<kPlainFrame>(
      graph,
      [&](const FrameDraw& d) {
        if (d.hardware) return Backend_DrawImage(ix, iy, x, y, d.graph, d.blend, transparent, 0);
        if (SoftReady())
          MemImg_BlitImage(SoftTarget(), &d.graph->memImg, ix, iy, transparent, d.blend ? SoftBlend() : nullptr);
        return 0;
      },
      [&](const FrameDraw& d) { return RECT{ix, iy, Add(ix, d.graph->width), Add(iy, d.graph->height)}; });
}

int Graph_CheckBlendGraph(const GraphHandleData* graph) {
  const GraphicsSystemState& g = GraphicsSystem;
  // The tests below bind the software mode only; in hardware mode even an invalid blend graph
  // passes, and the frame draws with a null blend record.
  if (Graphics_IsHardwareMode()) return 0;
  if (g.blendGraphPositionMode != 0) return -1;
  const GraphHandleData* blend = CheckGraph(g.blendGraph);
  if (blend == nullptr) return -1;
  // The blend graph must cover the graph in both directions: 64x32 fails for a 64x64 graph because
  // 32 < 64.
  if (blend->width < graph->width || blend->height < graph->height) return -1;
  return 0;
}

int DrawBaseImageDirect(int x, int y, BASEIMAGE* image) {
  if (image == nullptr) return -1;
  int graph = NewGraphFromBaseImage(image, nullptr, 0);
  if (graph < 0) return -1;
  // Transparency follows the image's format: an alpha width of 8 passes 1, a width of 0 passes 0.
  DrawGraphAt(x, y, graph, image->colorFormat.alphaWidth != 0 ? 1 : 0);
  DeleteHandle(graph, 0, 0);
  return 0;
}

int FlushDrawBatch() {
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  return 0;
}
