// Korvan: text put into memory and transformed text: the 1:1 rendering of a
// text into a font work image, text painted into a caller's base image, and
// the scaled, rotated and free-quad text calls (through the cache texture, or
// on the software path by transforming the work image).
#include <cmath>
#include <cstring>

#include "KvBaseFunction.h"
#include "KvCharDefault.h"
#include "KvDrawImage.h"
#include "KvFont.h"
#include "KvFontDraw.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemImg.h"
#include "KvMemory.h"

// ---------------------------------------------------------------------------
// The work image

int Font_DrawTextToWorkImage(FontHandleData* font, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor,
                             int vertical, MEMIMG** workOut, int* sizeOut, RECT* textRect, RECT* savedArea,
                             uint32_t* savedBright) {
  // Measures the text, clears that part of a shared work image and draws the text there. It leaves
  // the clip areas set to the text rectangle and the draw bright at full, so the caller must put
  // both back from savedArea and savedBright.
  GraphicsSystemState& g = GraphicsSystem;
  int size[2] = {0, 0};
  // The leading 0 makes this a measuring pass: no target is given and only size is filled.
  Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, nullptr, 1,
                         font, edgeColor, length, vertical, size, nullptr, nullptr, 0, nullptr, 0,
                         FontSystem.textDrawParts);
  const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
  // Anti-aliased and plain fonts have separate work images. The image belongs to the graphics
  // state, so the next text of the same sort overwrites it.
  MEMIMG* work = &g.textWorkImage[aa ? 1 : 0];
  *workOut = work;
  sizeOut[0] = size[0];
  sizeOut[1] = size[1];
  *savedArea = g.drawArea;
  *savedBright = g.drawBright & 0x00FFFFFFu;
  // Without a valid work image the limits are 0, which makes the text rectangle empty. Callers
  // test for that rather than for the return value.
  const int screenW = MemImg_IsValid(work) ? work->width : 0, screenH = MemImg_IsValid(work) ? work->height : 0;
  auto clamp = [](int v, int high) { return v < 0 ? 0 : (v > high ? high : v); };
  *textRect = RECT{0, 0, clamp(size[0], screenW), clamp(size[1], screenH)};
  // The library's clip area and that of the memory images are separate states, and both are set so
  // that they agree.
  SetClipRect(0, 0, textRect->right, textRect->bottom);
  MemImg_SetClipRect(textRect);
  if (!MemImg_IsValid(work)) return 0;
  const uint32_t transparent = Font_PickWorkTransparent(work, aa, color, edgeColor);
  // Clears 4 pixels beyond the text as well. The scaled blit's clip area reaches a little past the
  // text, where leftovers of an earlier text could otherwise show.
  const RECT clear{0, 0, clamp(textRect->right + 4, screenW), clamp(textRect->bottom + 4, screenH)};
  MemImg_FillRaw(work, &clear, transparent);
  // Vertical text starts at its rightmost column. With a measured width of 48 and a font height of
  // 24, the first column is drawn at x = 24 and further ones have room to its left.
  const int x = vertical ? size[0] - font->metrics.height : 0;
  Font_DrawOrMeasureText(1, x, 0, static_cast<float>(x), 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, work,
                         textRect, 1, font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0, nullptr, 0,
                         FontSystem.textDrawParts);
  g.drawBright = 0x00FFFFFFu;
  return 0;
}

namespace {

// Blend modes of the free-quad text: the render pass draws the glyphs with
// their colour times their coverage and the coverage accumulated as alpha (a
// premultiplied image, so the coverage stays straight in the target); the
// mapping then blends that image as premultiplied.
constexpr int kBlendIntoPremultiplied = 28;
constexpr int kBlendPremultipliedAlpha = 17, kBlendPremultipliedAdd = 18, kBlendPremultipliedSub = 19;

// Sets the premultiplied counterpart of the caller's blend mode for the
// mapping (no blending is alpha blending at full strength); modes without
// one (and the premultiplied modes themselves) stay.
void SetPremultipliedBlend(int mode, int param) {
  // Modes without a counterpart are set again with their own parameter, so after this call the
  // blend state no longer depends on what the render pass left behind.
  switch (mode) {
    case KV_BLEND_NONE: SetBlending(kBlendPremultipliedAlpha, 255); break;
    case KV_BLEND_ALPHA: SetBlending(kBlendPremultipliedAlpha, param); break;
    case KV_BLEND_ADD: SetBlending(kBlendPremultipliedAdd, param); break;
    case KV_BLEND_SUB: SetBlending(kBlendPremultipliedSub, param); break;
    default: SetBlending(mode, param);
  }
}

// Software drawing goes to the selected target image, or to the software screen when none is
// selected.
MEMIMG* SoftwareTarget() {
  GraphicsSystemState& g = GraphicsSystem;
  return g.softwareDrawTarget != nullptr ? g.softwareDrawTarget : &g.softwareScreen;
}

// Puts back both clip states that Font_DrawTextToWorkImage changed. Restoring one alone would
// leave later drawing cut to the text rectangle.
void RestoreArea(const RECT& area) {
  SetClipRect(area.left, area.top, area.right, area.bottom);
  MemImg_SetClipRect(&area);
}

// The bright is likewise held twice, in the graphics state and as the memory images' colour scale.
void RestoreBright(uint32_t bright) {
  GraphicsSystem.drawBright = bright;
  MemImg_SetColorScale(bright);
}

// The text rendered 1:1 into the work image for a software transform.
struct WorkText {
  // Borrowed from the graphics state, so it is not released here, unlike view below.
  MEMIMG* work = nullptr;
  int size[2] = {0, 0};
  RECT rect{}, savedArea{};
  uint32_t savedBright = 0;
  MEMIMG view{};
  bool Render(FontHandleData* font, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor, int vertical) {
    Font_DrawTextToWorkImage(font, text, length, color, edgeColor, vertical, &work, size, &rect, &savedArea,
                             &savedBright);
    // The text already carries the draw bright: the blit runs at full bright.
    MemImg_SetColorScale(0x00FFFFFFu);
    // False means there is nothing to blit. The clip area and bright have been changed even then,
    // so callers restore them whatever the result.
    return MemImg_IsValid(work) && rect.right > 0 && rect.bottom > 0;
  }
  // A view of the text rectangle, with the caller's draw area back.
  bool MakeView() {
    // Restored before the checks, so that a failed view still leaves the caller with the right
    // clip area.
    RestoreArea(savedArea);
    if (!MemImg_IsValid(work) || rect.right <= 0 || rect.bottom <= 0) return false;
    // The work image can be far larger than the text. The view ends at the text rectangle, so a
    // transform has just the text as its source.
    MemImg_MakeView(&view, work, 0, 0, rect.right, rect.bottom);
    return MemImg_IsValid(&view) != 0;
  }
  ~WorkText() {
    if (MemImg_IsValid(&view)) MemImg_Release(&view);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Scaled, rotated and free-quad paths

int Font_DrawScaledTextTextured(int x, int y, float xF, float yF, int intPosition, double rateX, double rateY,
                                const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                                uint32_t edgeColor, int vertical) {
  // A font without a texture cache draws nothing here and reports success. Its texts take the
  // software function instead, as the frames' Draw chooses.
  if (!font->cache.textureMode) return 0;
  Font_CreateCacheGraph(font, 0);
  const RECT area = GraphicsSystem.drawArea;
  // The transform is done glyph by glyph: the layout routine gets the rates and draws each
  // character from the cache texture, so no work image is needed.
  Font_DrawOrMeasureText(1, x, y, xF, yF, intPosition, 1, rateX, rateY, 0, 0.0f, 0.0f, 0.0, text, color, nullptr,
                         &area, 1, font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0, nullptr, 0,
                         FontSystem.textDrawParts);
  return 0;
}

int Font_DrawScaledTextSoftware(int x, int y, double rateX, double rateY, const WCHAR* text, int length,
                                uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical) {
  // In hardware mode there is no software screen to blit to, so the text goes to the device
  // through a texture instead.
  if (Graphics_IsHardwareMode())
    return Font_DrawScaledTextOnDevice(x, y, rateX, rateY, text, length, color, font, edgeColor, vertical);
  WorkText t;
  const bool drawn = t.Render(font, text, length, color, edgeColor, vertical);
  const int w = t.size[0], H = font->metrics.height;
  // Shifts vertical text left so that its first, rightmost column starts at x. With x = 100, a
  // width of 48, a height of 24 and a rate of 2, L is 100 - 48 = 52, and the first column begins
  // 24 * 2 = 48 to the right of it.
  const int L = vertical ? static_cast<int>(std::floor(x - (w - H) * rateX)) : x;
  // The rectangle the text may touch, with 3 pixels of slack for rounding. It is then cut to the
  // caller's draw area, which Render replaced and saved.
  RECT area{L, y, L + 3 + static_cast<int>(std::floor(t.rect.right * rateX)),
            y + 3 + static_cast<int>(std::floor(t.rect.bottom * rateY))};
  ClampRectToArea(&area, &t.savedArea);
  SetClipRect(area.left, area.top, area.right, area.bottom);
  MemImg_SetClipRect(&area);
  if (drawn && area.right > area.left && area.bottom > area.top) {
    // The destination is that of the whole work image, not of the text alone, because the whole
    // image is the blit's source. The clip area set above limits the output to the text.
    const RECT dest{L, y, L + 3 + static_cast<int>(std::floor(t.work->width * rateX)),
                    y + 3 + static_cast<int>(std::floor(t.work->height * rateY))};
    MemImg_BlitScaled(SoftwareTarget(), t.work, &dest, 1, GraphicsSystem.softwareBlendGraph);
  }
  // Done outside the test above, since the area and bright were changed even when nothing was
  // blitted.
  RestoreArea(t.savedArea);
  RestoreBright(t.savedBright);
  return 0;
}

int Font_DrawRotatedTextTextured(int x, int y, float xF, float yF, int intPosition, double rateX, double rateY,
                                 double centreX, double centreY, double angle, const WCHAR* text, int length,
                                 uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical) {
  if (!font->cache.textureMode) return 0;
  Font_CreateCacheGraph(font, 0);
  const RECT area = GraphicsSystem.drawArea;
  // As in the scaled version, but with the rotation switch set to 1 and the centre and angle
  // passed along, so each glyph is placed and turned by the layout routine.
  Font_DrawOrMeasureText(1, x, y, xF, yF, intPosition, 1, rateX, rateY, 1, static_cast<float>(centreX),
                         static_cast<float>(centreY), angle, text, color, nullptr, &area, 1, font, edgeColor, length,
                         vertical, nullptr, nullptr, nullptr, 0, nullptr, 0, FontSystem.textDrawParts);
  return 0;
}

int Font_DrawRotatedTextSoftware(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                 double angle, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                                 uint32_t edgeColor, int vertical) {
  if (Graphics_IsHardwareMode())
    return Font_DrawRotatedTextOnDevice(x, y, rateX, rateY, centreX, centreY, angle, text, length, color, font,
                                        edgeColor, vertical);
  WorkText t;
  // The result is not needed: MakeView repeats the same checks and also restores the draw area, so
  // it has to run either way.
  t.Render(font, text, length, color, edgeColor, vertical);
  if (t.MakeView()) {
    MEMIMG* target = SoftwareTarget();
    const MEMIMG* blend = GraphicsSystem.softwareBlendGraph;
    // The measured size, which can exceed the view when the text is larger than the work image.
    // The view itself is cut to that image.
    const double w = t.size[0], h = t.size[1];
    if (angle != 0.0 || std::isnan(angle)) {
      // The vector from the turning point to the middle of the text, scaled. It is turned below to
      // find where that middle lands, which is the position the rotating blit is given. For a 100
      // x 20 text with centre (0, 0), rates 1 and a quarter turn, (50, 10) becomes (-10, 50), so
      // cx = x - 10 and cy = y + 50.
      const double a = (w * 0.5 - centreX) * rateX, b = (h * 0.5 - centreY) * rateY;
      float sine, cosine;
      SineCosineF(static_cast<float>(angle), &sine, &cosine);
      const int cx = static_cast<int>(std::floor(cosine * a - sine * b + x));
      const int cy = static_cast<int>(std::floor(sine * a + cosine * b + y));
      MemImg_BlitRotated(target, &t.view, cx, cy, static_cast<float>(angle), static_cast<float>(rateX),
                         static_cast<float>(rateY), 1, 0, 0, blend);
    } else if (rateX == 1.0 && rateY == 1.0) {
      // At original size and without rotation the text is copied pixel for pixel, with its centre
      // point placed at (x, y).
      MemImg_BlitImage(target, &t.view, static_cast<int>(std::floor(x - centreX)),
                       static_cast<int>(std::floor(y - centreY)), 1, blend);
    } else {
      // The centre is given in unscaled text pixels, so it is multiplied by the rate. With x =
      // 100, rateX = 2 and centreX = 10, L is 80, and a text 50 wide ends at 180.
      const int L = static_cast<int>(std::floor(x - rateX * centreX));
      const int T = static_cast<int>(std::floor(y - rateY * centreY));
      const RECT dest{L, T, static_cast<int>(std::floor(w * rateX + L)), static_cast<int>(std::floor(h * rateY + T))};
      MemImg_BlitScaled(target, &t.view, &dest, 1, blend);
    }
  }
  // Only the bright is left to restore, as MakeView has already put the draw area back.
  RestoreBright(t.savedBright);
  return 0;
}

int Font_DrawQuadTextSoftware(const int* corners, const WCHAR* text, int length, uint32_t color,
                              FontHandleData* font, uint32_t edgeColor, int vertical) {
  if (Graphics_IsHardwareMode())
    return Font_DrawQuadTextOnDevice(corners, text, length, color, font, edgeColor, vertical);
  WorkText t;
  t.Render(font, text, length, color, edgeColor, vertical);
  if (t.MakeView()) {
    const int R = t.rect.right, B = t.rect.bottom;
    // The corners run top left, top right, bottom right, bottom left. The two triangles share the
    // diagonal from top right to bottom left, and both must name the same two points for it, or a
    // gap or overlap would appear along it.
    const MemImgVertex first[3] = {{corners[0], corners[1], 0, 0}, {corners[2], corners[3], R, 0},
                                   {corners[6], corners[7], 0, B}};
    const MemImgVertex second[3] = {{corners[2], corners[3], R, 0}, {corners[6], corners[7], 0, B},
                                    {corners[4], corners[5], R, B}};
    MEMIMG* target = SoftwareTarget();
    MemImg_RasterTriangle(target, &t.view, first, 1, GraphicsSystem.softwareBlendGraph, 0);
    MemImg_RasterTriangle(target, &t.view, second, 1, GraphicsSystem.softwareBlendGraph, 0);
  }
  RestoreBright(t.savedBright);
  return 0;
}

// Draws the text unscaled into off-screen graphs, then maps those onto the four corners. Graphs
// are kept per font and orientation and reused while they are large enough, so repeated texts
// create only the small sub graphs.
int Font_DrawQuadTextTextured(const int* corners, const float* cornersF, int intPosition, const WCHAR* text,
                              int length, uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical) {
  if (!font->cache.textureMode) return 0;
  Font_CreateCacheGraph(font, 0);
  // The glyphs' ink boxes give the render size.
  int count = 0;
  // With no array given, this pass only counts the characters. The second one below fills an array
  // of that size.
  Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, nullptr, 1,
                         font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0, &count, 1,
                         FontSystem.textDrawParts);
  // Texts of up to 256 characters use the stack. Longer ones allocate, and the memory is freed
  // before any later return.
  TextCharInfo local[256];
  TextCharInfo* infos = local;
  if (count > 256) {
    infos = static_cast<TextCharInfo*>(KV_ALLOC(static_cast<uint64_t>(count) * sizeof(TextCharInfo)));
    if (infos == nullptr) return -1;
  }
  const uint64_t capacity = count > 256 ? static_cast<uint64_t>(count) : 256;
  int filled = 0;
  Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, nullptr, 1,
                         font, edgeColor, length, vertical, nullptr, nullptr, infos, capacity, &filled, 1,
                         FontSystem.textDrawParts);
  // The size is the farthest right and bottom reach of any character from the origin. Starting at
  // 0 means that ink left of or above the origin does not enlarge it.
  int w = 0, h = 0;
  for (int i = 0; i < filled && i < static_cast<int>(capacity); i++) {
    const int right = static_cast<int>(std::floor(infos[i].x + infos[i].width));
    const int bottom = static_cast<int>(std::floor(infos[i].y + infos[i].height));
    if (right > w) w = right;
    if (bottom > h) h = bottom;
  }
  if (infos != local) KV_FREE(infos);
  // Text without visible extent has nothing to map, and a graph of size 0 could not be rendered
  // to.
  if (w <= 0 || h <= 0) return -1;
  // The orientation's pair of render graphs, grown when too small.
  int32_t* slotA = &font->scratchGraphs[vertical ? 2 : 0];
  // Horizontal text uses slots 0 and 1, vertical text 2 and 3. The first of a pair takes the
  // edges, or the whole text for a premultiplied cache, and the second takes the character bodies.
  int32_t* slotB = &font->scratchGraphs[vertical ? 3 : 1];
  int oldW = 0, oldH = 0;
  // Only the first graph is checked, since the two are created and replaced together at one size.
  const bool readable = *slotA >= 0 && GetGraphDimensions(*slotA, &oldW, &oldH) == 0;
  if (!readable || oldW < w || oldH < h) {
    if (!readable) oldW = oldH = 0;
    if (*slotA >= 0) {
      DeleteGraphHandle(*slotA);
      if (*slotB >= 0) DeleteGraphHandle(*slotB);
    }
    *slotA = *slotB = -1;
    // Neither dimension shrinks on replacement. A pair of 200 x 40 asked for 100 x 60 becomes 200
    // x 60, so texts that alternate in shape soon stop causing new graphs.
    const int newW = oldW > w ? oldW : w, newH = oldH > h ? oldH : h;
    GraphCreateSettings settings;
    InitScreenGraphSettings(&settings, 32, 1);
    const int a = Graph_CreateBlank(&settings, newW, newH, 0, 0, 0, 0);
    if (a < 0) return -1;
    *slotA = a;
    const int b = Graph_CreateBlank(&settings, newW, newH, 0, 0, 0, 0);
    if (b < 0) {
      // The pair must exist as a whole. If the second graph fails, the first is deleted and its
      // slot set back to -1, so that the next call starts afresh.
      DeleteGraphHandle(a);
      *slotA = -1;
      return -1;
    }
    *slotB = b;
    // Registers the slot variables with their handles, so that a slot becomes -1 once its graph is
    // gone. The slots must therefore stay at the same address while the graphs live.
    SetHandleLostFlag(*slotA, slotA);
    SetHandleLostFlag(*slotB, slotB);
    SetGraphDropOnDeviceLoss(*slotA, 1);
    SetGraphDropOnDeviceLoss(*slotB, 1);
  }
  DrawStateSnapshot saved;
  // Rendering the layers changes the target, clear colour, blend mode and clip area. They are
  // saved here, ahead of the first change.
  Graphics_SaveDrawState(&saved);
  // 0 draws body and edge, 1 the body alone and 2 the edge alone, as the tests below show.
  const int parts = FontSystem.textDrawParts;
  int edgeSub = -1, bodySub = -1;
  // Clears a graph to transparent and draws one layer at the origin. Layer 0 is the whole text
  // through the public call; 1 and 2 pass the layer as the part to draw.
  auto renderLayer = [&](int graph, int layer) {
    SelectRenderTarget(graph);
    SetClearColor(0, 0, 0, 0);
    ClearRenderTarget(nullptr);
    // A premultiplied cache already holds colour times coverage. Other caches need a blend that
    // multiplies while drawing, so that the graph ends up premultiplied either way and one mapping
    // step serves both.
    SetBlending(font->cache.premultiplied ? kBlendPremultipliedAlpha : kBlendIntoPremultiplied, 255);
    if (layer == 0) {
      DrawTextWithFontW(0, 0, text, length, color, font->header.Handle, edgeColor, vertical);
    } else {
      // Read after the target was switched, so this is the area of the scratch graph and not that
      // of the caller's screen.
      const RECT area = GraphicsSystem.drawArea;
      Font_DrawOrMeasureText(1, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, &area, 1,
                             font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0, nullptr, 0, layer);
    }
  };
  // A premultiplied cache needs just one graph. Otherwise edge and body go to separate graphs, and
  // each is made only when the selected parts include it.
  if (font->cache.premultiplied) {
    renderLayer(*slotA, 0);
    SelectRenderTarget(saved.drawTarget);
    // The scratch graph may be larger than this text, so a sub graph of exactly w x h is mapped.
    // Using the full graph would squeeze the text into part of the quad.
    bodySub = CreateSubGraph(0, 0, w, h, *slotA);
  } else {
    if (parts == 0 || parts == 2) renderLayer(*slotA, 2);
    if (parts == 0 || parts == 1) renderLayer(*slotB, 1);
    SelectRenderTarget(saved.drawTarget);
    if (parts == 0 || parts == 2) edgeSub = CreateSubGraph(0, 0, w, h, *slotA);
    if (parts == 0 || parts == 1) bodySub = CreateSubGraph(0, 0, w, h, *slotB);
  }
  // The target is the caller's again, but its clip area and blend mode have to be set before the
  // mapping, which runs ahead of the full restore below.
  SetClipRect(saved.drawArea[0], saved.drawArea[1], saved.drawArea[2], saved.drawArea[3]);
  SetPremultipliedBlend(saved.blendMode, saved.blendParam);
  // The edge is drawn first so that the character bodies lie over it. An index of -1 marks a layer
  // that is absent.
  for (int sub : {edgeSub, bodySub}) {
    if (sub < 0) continue;
    if (intPosition)
      DrawGraphQuad(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                    sub, 1);
    else
      DrawGraphQuadF(cornersF[0], cornersF[1], cornersF[2], cornersF[3], cornersF[4], cornersF[5], cornersF[6],
                     cornersF[7], sub, 1);
    // Deletes just the sub graph. The scratch graph behind it stays in its slot for the next text.
    DeleteGraphHandle(sub);
  }
  Graphics_RestoreDrawState(&saved);
  return 0;
}

// ---------------------------------------------------------------------------
// Text of fonts without a cache texture on a device

namespace {

// The graph that such text reaches the device through: one for the library,
// grown to the largest text drawn; -1 until made and after it is deleted
// (with all graphs, or when the device is lost).
int32_t DeviceTextGraph = -1;

// A graph of width x height at least, or -1.
int DeviceTextGraphOfSize(int width, int height) {
  // Reuses the shared graph while both dimensions are large enough. Because every such text goes
  // through this one graph, a text must be drawn before the next one is written.
  int oldW = 0, oldH = 0;
  if (DeviceTextGraph >= 0 && GetGraphDimensions(DeviceTextGraph, &oldW, &oldH) == 0 && oldW >= width &&
      oldH >= height)
    return DeviceTextGraph;
  if (DeviceTextGraph >= 0) DeleteGraphHandle(DeviceTextGraph);
  // Reset before the creation, so that a failure leaves -1 and not the number of a deleted graph.
  DeviceTextGraph = -1;
  GraphCreateSettings settings;
  InitTextureGraphSettings(&settings, 32, 1, 0);
  settings.managed = 1;
  // Takes the larger of old and new for each dimension. Going from 300 x 30 to a text of 100 x 50
  // makes 300 x 50.
  const int graph = Graph_CreateBlank(&settings, width > oldW ? width : oldW, height > oldH ? height : oldH, 0, 0, 0, 0);
  if (graph < 0) return -1;
  DeviceTextGraph = graph;
  // Ties the variable to the handle, so that it returns to -1 when the graph is deleted elsewhere
  // and the next text makes a new one.
  SetHandleLostFlag(graph, &DeviceTextGraph);
  SetGraphDropOnDeviceLoss(graph, 1);
  return graph;
}

// The text rendered 1:1 from the font's software cache into a 32-bit image
// with straight alpha (its colours already carry the draw bright), laid out
// as the work image holds it (vertical text shifted right by its width less
// the font height), and written into the device text graph; `sub` is a graph
// of the text rectangle (0, 0, R, B).
struct DeviceText {
  // The graph to draw, or -1 while there is none. Render creates it and the destructor deletes it,
  // so a DeviceText should not be copied.
  int sub = -1;
  int size[2] = {0, 0};
  // R and B are the text size cut to the screen. shift is the distance from the image's left side
  // to the first column, 0 for horizontal text.
  int R = 0, B = 0, shift = 0;
  bool Render(FontHandleData* font, const WCHAR* text, int length, uint32_t color, uint32_t edgeColor,
              int vertical) {
    // The size is needed before any image can be created, so the text is laid out once for
    // measuring and a second time for drawing.
    Font_DrawOrMeasureText(0, 0, 0, 0.0f, 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text, color, nullptr, nullptr, 1,
                           font, edgeColor, length, vertical, size, nullptr, nullptr, 0, nullptr, 0,
                           FontSystem.textDrawParts);
    const GraphicsSystemState& g = GraphicsSystem;
    auto clamp = [](int v, int high) { return v < 0 ? 0 : (v > high ? high : v); };
    // Cutting to the screen bounds the memory used by very long texts. What lies beyond the limit
    // is left out of the image, even if a later transform would shrink it into view.
    R = clamp(size[0], g.screenWidth);
    B = clamp(size[1], g.screenHeight);
    if (R <= 0 || B <= 0) return false;
    // Uses the measured width and not the cut R, so the layout matches the work image. A width of
    // 72 with a height of 24 gives 48.
    shift = vertical ? size[0] - font->metrics.height : 0;
    // One blank column and row beyond the text, so that filtering at its
    // edges reads nothing of an earlier text.
    MEMIMG image{};
    if (MemImg_Create(&image, R + 1, B + 1, -1, 0, MEMIMG_COLOR_XRGB8, 0, 1, 0, nullptr) != 0) return false;
    // Plain fonts write their colours as they are: the background is a value
    // neither of them takes, turned transparent below. Anti-aliased fonts
    // write their coverage as alpha over a clear background.
    const bool aa = (font->type & KV_FONTTYPE_ANTIALIASING) != 0;
    // The search takes at most two steps, as there are two colours to avoid. If color is
    // 0x01000000 and edgeColor 0x01000001, the key ends as 0x01000002.
    uint32_t key = 0x01000000u;
    while (key == color || key == edgeColor) key++;
    MemImg_FillRaw(&image, nullptr, aa ? 0u : key);
    // Drawing is limited to R x B, which keeps the extra column and row blank.
    const RECT rect{0, 0, R, B};
    Font_DrawOrMeasureText(1, shift, 0, static_cast<float>(shift), 0.0f, 1, 0, 1.0, 1.0, 0, 0.0f, 0.0f, 0.0, text,
                           color, &image, &rect, 1, font, edgeColor, length, vertical, nullptr, nullptr, nullptr, 0,
                           nullptr, 0, FontSystem.textDrawParts);
    const int pitch = image.store->pitch;
    if (!aa) {
      // Runs through B and R inclusive, so the blank margin is converted too. Untouched pixels
      // still equal the key and become fully transparent, and the others get alpha 255, because
      // plain text has no partial coverage.
      for (int y = 0; y <= B; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(image.pixels + static_cast<int64_t>(y) * pitch);
        for (int x = 0; x <= R; x++) row[x] = row[x] == key ? 0u : (row[x] | 0xFF000000u);
      }
    }
    // Describes the image's pixels for the graph writer without copying them. It owns nothing, so
    // image has to live until the write is done.
    BASEIMAGE view{};
    view.colorFormat = *image.store->format;
    view.width = R + 1;
    view.height = B + 1;
    view.pitch = pitch;
    view.pixels = image.pixels;
    const RECT whole{0, 0, R + 1, B + 1};
    const int graph = DeviceTextGraphOfSize(R + 1, B + 1);
    // The write is skipped when there is no graph. Its result is kept so that the image can be
    // released on both outcomes before returning.
    const bool written = graph >= 0 && Graph_WriteBaseImageRect(&view, nullptr, &whole, 0, 0, graph, 0, 0) == 0;
    MemImg_Release(&image);
    if (!written) return false;
    // Covers the text without the margin. The shared graph may be larger still and hold parts of
    // earlier texts outside the written area.
    sub = CreateSubGraph(0, 0, R, B, graph);
    return sub >= 0;
  }
  // Runs draw(sub) at full bright with the image's own colours.
  template <typename DrawCall>
  void Draw(DrawCall draw) {
    // Saves the two settings that would tint the image, neutralises them for the call and puts
    // them back. The text was drawn with the bright applied, so leaving it on would darken it
    // twice.
    const uint32_t bright = GraphicsSystem.drawBright & 0x00FFFFFFu;
    const int ignore = GraphicsSystem.ignoreImageColor;
    Font_SetDrawBright(0x00FFFFFFu);
    Font_SetIgnoreImageColour(0);
    draw(sub);
    Font_SetIgnoreImageColour(ignore);
    Font_SetDrawBright(bright);
  }
  // Deletes the sub graph only. The shared device graph remains for the next text.
  ~DeviceText() {
    if (sub >= 0) DeleteGraphHandle(sub);
  }
};

// The image's (u, v) corners (0, 0), (R, 0), (R, B), (0, B) through map.
template <typename Map>
void DrawMapped(const DeviceText& t, Map map) {
  // Works out the four corners first and draws them as one quad, so any mapping from text position
  // to screen position can be used. The corner order is the one the quad call expects, clockwise
  // from the top left.
  float x[4], y[4];
  const double u[4] = {0.0, static_cast<double>(t.R), static_cast<double>(t.R), 0.0};
  const double v[4] = {0.0, 0.0, static_cast<double>(t.B), static_cast<double>(t.B)};
  for (int i = 0; i < 4; i++) map(u[i], v[i], &x[i], &y[i]);
  DrawGraphQuadF(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], t.sub, 1);
}

}  // namespace

// Returns 0 even when Render fails, for instance on an empty text, in which case nothing is drawn.
int Font_DrawTextOnDevice(int x, int y, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                          uint32_t edgeColor, int vertical) {
  DeviceText t;
  if (t.Render(font, text, length, color, edgeColor, vertical))
    t.Draw([&](int graph) { DrawGraphAt(x - t.shift, y, graph, 1); });
  return 0;
}

int Font_DrawScaledTextOnDevice(int x, int y, double rateX, double rateY, const WCHAR* text, int length,
                                uint32_t color, FontHandleData* font, uint32_t edgeColor, int vertical) {
  DeviceText t;
  if (t.Render(font, text, length, color, edgeColor, vertical)) {
    // The shift is scaled along with the text. With x = 100, shift = 24 and rateX = 2 the left
    // side is at 52, so the first vertical column lands at 100. Only this side is floored; the
    // right side keeps its fraction.
    const double left = std::floor(x - t.shift * rateX);
    t.Draw([&](int graph) {
      DrawGraphStretchedF(static_cast<float>(left), static_cast<float>(y), static_cast<float>(left + t.R * rateX),
                          static_cast<float>(y + t.B * rateY), graph, 1);
    });
  }
  return 0;
}

int Font_DrawRotatedTextOnDevice(int x, int y, double rateX, double rateY, double centreX, double centreY,
                                 double angle, const WCHAR* text, int length, uint32_t color, FontHandleData* font,
                                 uint32_t edgeColor, int vertical) {
  DeviceText t;
  if (t.Render(font, text, length, color, edgeColor, vertical)) {
    // Set to no rotation before the call that fills them.
    float sine = 0.0f, cosine = 1.0f;
    SineCosineF(static_cast<float>(angle), &sine, &cosine);
    t.Draw([&](int) {
      DrawMapped(t, [&](double u, double v, float* px, float* py) {
        // Measures each corner from the centre, scales, turns and then moves it to (x, y). With
        // centreX = 10, rateX = 2, no angle and x = 100, the left side gives a = -20 and lands at
        // 80. Results stay fractional, where the software path floors to whole pixels.
        const double a = (u - centreX) * rateX, b = (v - centreY) * rateY;
        *px = static_cast<float>(x + cosine * a - sine * b);
        *py = static_cast<float>(y + sine * a + cosine * b);
      });
    });
  }
  return 0;
}

int Font_DrawQuadTextOnDevice(const int* corners, const WCHAR* text, int length, uint32_t color,
                              FontHandleData* font, uint32_t edgeColor, int vertical) {
  // The quad call does the whole mapping, so the text only has to be rendered; shift is not needed
  // because the corners already give the outline of the full text image.
  DeviceText t;
  if (t.Render(font, text, length, color, edgeColor, vertical))
    t.Draw([&](int graph) {
      DrawGraphQuad(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                    graph, 1);
    });
  return 0;
}

// ---------------------------------------------------------------------------
// Frames of the three families

namespace {

// Cuts toward zero, so -1.5 becomes -1 and not -2. It supplies the whole-pixel position that goes
// with a fractional one.
int Trunc(float v) { return static_cast<int>(v); }

// Carries the arguments of one call through Font_RunTextFrame. The text, its length, the colours
// and the direction are members of the base, and the placement is added here.
struct ScaledFrame final : FontTextFrame {
  int x, y;
  // The same position with its fraction. Only the textured path receives it; software drawing
  // works on whole pixels.
  float xF, yF;
  int intPosition;
  double rateX, rateY;
  int Draw(FontHandleData* font, bool textured) override {
    return textured ? Font_DrawScaledTextTextured(x, y, xF, yF, intPosition, rateX, rateY, text, length, color, font,
                                                  edgeColor, vertical)
                    : Font_DrawScaledTextSoftware(x, y, rateX, rateY, text, length, color, font, edgeColor,
                                                  vertical);
  }
  // Not clamped: the brackets clamp it themselves.
  bool Bracket(FontHandleData* font, RECT* rect) override {
    // Text that starts at or beyond the right side of the draw area needs no bracket. Otherwise
    // the rectangle runs along the text direction to the end of the area, because the text is not
    // measured here.
    const RECT& area = GraphicsSystem.drawArea;
    if (x >= area.right) return false;
    // Thickness of the line after scaling, with the same 3 pixels of slack as the software blit. A
    // height of 24 at rate 1.5 gives 3 + 36 = 39.
    const int extent = 3 + static_cast<int>(std::floor(font->metrics.height * rateY));
    *rect = vertical ? RECT{x, y, x + extent, area.bottom} : RECT{x, y, area.right, y + extent};
    return true;
  }
};

// Like ScaledFrame with the turning point and angle added. The centre is in unscaled text pixels
// and lands on (x, y).
struct RotatedFrame final : FontTextFrame {
  int x, y;
  float xF, yF;
  int intPosition;
  double rateX, rateY, centreX, centreY, angle;
  int Draw(FontHandleData* font, bool textured) override {
    return textured ? Font_DrawRotatedTextTextured(x, y, xF, yF, intPosition, rateX, rateY, centreX, centreY, angle,
                                                   text, length, color, font, edgeColor, vertical)
                    : Font_DrawRotatedTextSoftware(x, y, rateX, rateY, centreX, centreY, angle, text, length, color,
                                                   font, edgeColor, vertical);
  }
  // Turned text can extend from its point in any direction, so the whole draw area is claimed
  // instead of a computed box.
  bool Bracket(FontHandleData*, RECT* rect) override {
    *rect = GraphicsSystem.drawArea;
    return true;
  }
};

// Has no single position: the four corners replace it, as x, y pairs running from the top left by
// way of the top right and bottom right to the bottom left.
struct QuadFrame final : FontTextFrame {
  int corners[8];
  float cornersF[8];
  int intPosition;
  // The textured path gets both corner sets and picks by intPosition. The software path knows only
  // the whole-pixel ones.
  int Draw(FontHandleData* font, bool textured) override {
    return textured ? Font_DrawQuadTextTextured(corners, cornersF, intPosition, text, length, color, font, edgeColor,
                                                vertical)
                    : Font_DrawQuadTextSoftware(corners, text, length, color, font, edgeColor, vertical);
  }
  // The corners may form any shape, so here too the whole draw area is used.
  bool Bracket(FontHandleData*, RECT* rect) override {
    *rect = GraphicsSystem.drawArea;
    return true;
  }
};

// All scaled calls end here. The frame lives on the stack, so it is valid just while
// Font_RunTextFrame runs.
int ScaledCore(int x, int y, float xF, float yF, int intPosition, double rateX, double rateY, const WCHAR* text,
               int length, uint32_t color, int font, uint32_t edgeColor, int vertical) {
  ScaledFrame frame;
  frame.x = x, frame.y = y, frame.xF = xF, frame.yF = yF, frame.intPosition = intPosition;
  frame.rateX = rateX, frame.rateY = rateY, frame.text = text, frame.length = length;
  frame.color = color, frame.edgeColor = edgeColor, frame.vertical = vertical;
  return Font_RunTextFrame(font, &frame);
}

// The common end of the rotated calls. Text and length come last, matching the order of that
// family's public functions.
int RotatedCore(int x, int y, float xF, float yF, int intPosition, double rateX, double rateY, double centreX,
                double centreY, double angle, uint32_t color, int font, uint32_t edgeColor, int vertical,
                const WCHAR* text, int length) {
  RotatedFrame frame;
  frame.x = x, frame.y = y, frame.xF = xF, frame.yF = yF, frame.intPosition = intPosition;
  frame.rateX = rateX, frame.rateY = rateY, frame.centreX = centreX, frame.centreY = centreY, frame.angle = angle;
  frame.text = text, frame.length = length, frame.color = color, frame.edgeColor = edgeColor;
  frame.vertical = vertical;
  return Font_RunTextFrame(font, &frame);
}

// Takes float corners for both kinds of caller and derives the integer set itself, so the two
// cannot disagree by more than the cut fraction.
int QuadCore(const float* corners, int intPosition, uint32_t color, int font, uint32_t edgeColor, int vertical,
             const WCHAR* text, int length) {
  QuadFrame frame;
  for (int i = 0; i < 8; i++) {
    frame.cornersF[i] = corners[i];
    frame.corners[i] = Trunc(corners[i]);
  }
  frame.intPosition = intPosition, frame.text = text, frame.length = length;
  frame.color = color, frame.edgeColor = edgeColor, frame.vertical = vertical;
  return Font_RunTextFrame(font, &frame);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scaled text

int DrawScaledTextWithFontW(int x, int y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color,
                            int font, uint32_t edgeColor, int vertical) {
  // Whole-pixel position: the float copies equal the integers, and the 1 selects integer
  // placement.
  return ScaledCore(x, y, static_cast<float>(x), static_cast<float>(y), 1, rateX, rateY, text, length, color, font,
                    edgeColor, vertical);
}
int DrawScaledTextWithFontFW(float x, float y, double rateX, double rateY, const WCHAR* text, int length,
                             uint32_t color, int font, uint32_t edgeColor, int vertical) {
  // Fractional position: the 0 tells the textured path to use x and y as given, while the
  // truncated copies serve the software path and the bracket.
  return ScaledCore(Trunc(x), Trunc(y), x, y, 0, rateX, rateY, text, length, color, font, edgeColor, vertical);
}
int DrawScaledTextWithFontN(int x, int y, double rateX, double rateY, const char* text, int64_t length,
                            uint32_t color, int font, uint32_t edgeColor, int vertical) {
  // Converts the narrow text to wide characters and runs the draw on the result. The font is
  // passed by address and captured by reference, so the draw uses whatever handle the call leaves
  // in it. wide is used only inside the lambda.
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawScaledTextWithFontW(x, y, rateX, rateY, wide, units, color, font, edgeColor, vertical);
  });
}
int DrawScaledTextWithFontFN(float x, float y, double rateX, double rateY, const char* text, int64_t length,
                             uint32_t color, int font, uint32_t edgeColor, int vertical) {
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawScaledTextWithFontFW(x, y, rateX, rateY, wide, units, color, font, edgeColor, vertical);
  });
}
int DrawScaledTextWithFont(int x, int y, double rateX, double rateY, const char* text, uint32_t color, int font,
                           uint32_t edgeColor, int vertical) {
  // The callers of this form give no length, and -1 is passed in its place.
  return DrawScaledTextWithFontN(x, y, rateX, rateY, text, -1, color, font, edgeColor, vertical);
}
int DrawScaledTextWithFontF(float x, float y, double rateX, double rateY, const char* text, uint32_t color, int font,
                            uint32_t edgeColor, int vertical) {
  return DrawScaledTextWithFontFN(x, y, rateX, rateY, text, -1, color, font, edgeColor, vertical);
}

// The Default and Vertical members: font -2 and vertical 0 or 1.
#define KV_SCALED_FORWARDS(Name, FontArg, FontParam, Vertical)                                                     \
  int Name(int x, int y, double rateX, double rateY, const char* text, uint32_t color FontParam,                  \
           uint32_t edgeColor) {                                                                                   \
    return DrawScaledTextWithFont(x, y, rateX, rateY, text, color, FontArg, edgeColor, Vertical);                 \
  }                                                                                                                \
  int Name##F(float x, float y, double rateX, double rateY, const char* text, uint32_t color FontParam,           \
              uint32_t edgeColor) {                                                                                \
    return DrawScaledTextWithFontF(x, y, rateX, rateY, text, color, FontArg, edgeColor, Vertical);                \
  }                                                                                                                \
  int Name##N(int x, int y, double rateX, double rateY, const char* text, int64_t length,                         \
              uint32_t color FontParam, uint32_t edgeColor) {                                                      \
    return DrawScaledTextWithFontN(x, y, rateX, rateY, text, length, color, FontArg, edgeColor, Vertical);        \
  }                                                                                                                \
  int Name##FN(float x, float y, double rateX, double rateY, const char* text, int64_t length,                    \
               uint32_t color FontParam, uint32_t edgeColor) {                                                     \
    return DrawScaledTextWithFontFN(x, y, rateX, rateY, text, length, color, FontArg, edgeColor, Vertical);       \
  }                                                                                                                \
  int Name##W(int x, int y, double rateX, double rateY, const WCHAR* text, int length, uint32_t color FontParam,  \
              uint32_t edgeColor) {                                                                                \
    return DrawScaledTextWithFontW(x, y, rateX, rateY, text, length, color, FontArg, edgeColor, Vertical);        \
  }                                                                                                                \
  int Name##FW(float x, float y, double rateX, double rateY, const WCHAR* text, int length,                       \
               uint32_t color FontParam, uint32_t edgeColor) {                                                     \
    return DrawScaledTextWithFontFW(x, y, rateX, rateY, text, length, color, FontArg, edgeColor, Vertical);       \
  }
// A bare comma inside a macro argument would split it in two. This name lets one argument carry ",
// int font", while the Default members pass an empty one and so have no font parameter.
#define KV_COMMA ,
// Each line defines six functions: the plain name and those ending in F, N, FN, W and FW. They add
// only the font and the direction, so a change to the scaled calls above reaches them all.
KV_SCALED_FORWARDS(DrawScaledTextDefault, -2, , 0)
KV_SCALED_FORWARDS(DrawScaledVerticalTextDefault, -2, , 1)
KV_SCALED_FORWARDS(DrawScaledVerticalTextWithFont, font, KV_COMMA int font, 1)
#undef KV_SCALED_FORWARDS

// ---------------------------------------------------------------------------
// Rotated text

int DrawRotatedTextWithFontW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle,
                             uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* text,
                             int length) {
  // As with scaled text, integer calls pass the position twice and set the integer switch.
  return RotatedCore(x, y, static_cast<float>(x), static_cast<float>(y), 1, rateX, rateY, centreX, centreY, angle,
                     color, font, edgeColor, vertical, text, length);
}
int DrawRotatedTextWithFontFW(float x, float y, double rateX, double rateY, double centreX, double centreY,
                              double angle, uint32_t color, int font, uint32_t edgeColor, int vertical,
                              const WCHAR* text, int length) {
  // The truncated position is for software drawing. The centre stays a double on both paths.
  return RotatedCore(Trunc(x), Trunc(y), x, y, 0, rateX, rateY, centreX, centreY, angle, color, font, edgeColor,
                     vertical, text, length);
}
int DrawRotatedTextWithFontN(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle,
                             uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text,
                             int64_t length) {
  // The angle and centre need no conversion, so the narrow form differs from the wide one by the
  // text alone.
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawRotatedTextWithFontW(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical,
                                    wide, units);
  });
}
int DrawRotatedTextWithFontFN(float x, float y, double rateX, double rateY, double centreX, double centreY,
                              double angle, uint32_t color, int font, uint32_t edgeColor, int vertical,
                              const char* text, int64_t length) {
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawRotatedTextWithFontFW(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical,
                                     wide, units);
  });
}
int DrawRotatedTextWithFont(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle,
                            uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text) {
  // No length is given here, so -1 goes to the N form.
  return DrawRotatedTextWithFontN(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical, text,
                                  -1);
}
int DrawRotatedTextWithFontF(float x, float y, double rateX, double rateY, double centreX, double centreY,
                             double angle, uint32_t color, int font, uint32_t edgeColor, int vertical,
                             const char* text) {
  return DrawRotatedTextWithFontFN(x, y, rateX, rateY, centreX, centreY, angle, color, font, edgeColor, vertical,
                                   text, -1);
}
int DrawRotatedTextDefault(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle,
                           uint32_t color, uint32_t edgeColor, int vertical, const char* text) {
  // The Default members fix the font to -2 and otherwise pass everything on. Unlike the scaled
  // family, the direction remains a parameter, so there are no separate vertical names.
  return DrawRotatedTextWithFont(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text);
}
int DrawRotatedTextDefaultF(float x, float y, double rateX, double rateY, double centreX, double centreY,
                            double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* text) {
  return DrawRotatedTextWithFontF(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text);
}
int DrawRotatedTextDefaultN(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle,
                            uint32_t color, uint32_t edgeColor, int vertical, const char* text, int64_t length) {
  return DrawRotatedTextWithFontN(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text,
                                  length);
}
int DrawRotatedTextDefaultFN(float x, float y, double rateX, double rateY, double centreX, double centreY,
                             double angle, uint32_t color, uint32_t edgeColor, int vertical, const char* text,
                             int64_t length) {
  return DrawRotatedTextWithFontFN(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text,
                                   length);
}
int DrawRotatedTextDefaultW(int x, int y, double rateX, double rateY, double centreX, double centreY, double angle,
                            uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text, int length) {
  // Wide text needs no conversion, so this goes straight to the W form without Font_NarrowCall.
  return DrawRotatedTextWithFontW(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text,
                                  length);
}
int DrawRotatedTextDefaultFW(float x, float y, double rateX, double rateY, double centreX, double centreY,
                             double angle, uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text,
                             int length) {
  return DrawRotatedTextWithFontFW(x, y, rateX, rateY, centreX, centreY, angle, color, -2, edgeColor, vertical, text,
                                   length);
}

// ---------------------------------------------------------------------------
// Free-quad text

int DrawQuadTextWithFontW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font,
                          uint32_t edgeColor, int vertical, const WCHAR* text, int length) {
  // The core takes floats, and it truncates them back to integers. The round trip is exact for
  // coordinates up to 16777216 in size, the range in which a float holds every whole number.
  const float corners[8] = {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                            static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                            static_cast<float>(x4), static_cast<float>(y4)};
  return QuadCore(corners, 1, color, font, edgeColor, vertical, text, length);
}
int DrawQuadTextWithFontFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                           uint32_t color, int font, uint32_t edgeColor, int vertical, const WCHAR* text, int length) {
  const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  // The 0 keeps the fractions of the corners on the textured path. The software path still uses
  // the truncated ones that QuadCore derives.
  return QuadCore(corners, 0, color, font, edgeColor, vertical, text, length);
}
int DrawQuadTextWithFontN(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font,
                          uint32_t edgeColor, int vertical, const char* text, int64_t length) {
  // Same scheme as the other families: convert once, then call the W form with the converted text
  // and its length in wide units.
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawQuadTextWithFontW(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, wide, units);
  });
}
int DrawQuadTextWithFontFN(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                           uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text,
                           int64_t length) {
  return Font_NarrowCall(text, length, &font, [&](const WCHAR* wide, int units) {
    return DrawQuadTextWithFontFW(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, wide, units);
  });
}
int DrawQuadTextWithFont(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color, int font,
                         uint32_t edgeColor, int vertical, const char* text) {
  // The chain for narrow text is this call, then the N form, the W form and QuadCore. The corners
  // stay integers until the W form.
  return DrawQuadTextWithFontN(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, text, -1);
}
int DrawQuadTextWithFontF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                          uint32_t color, int font, uint32_t edgeColor, int vertical, const char* text) {
  return DrawQuadTextWithFontFN(x1, y1, x2, y2, x3, y3, x4, y4, color, font, edgeColor, vertical, text, -1);
}
int DrawQuadTextDefault(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                        uint32_t edgeColor, int vertical, const char* text) {
  // Goes through the WithFont member with -2 as the font, so default and explicit fonts share one
  // path from there on.
  return DrawQuadTextWithFont(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text);
}
int DrawQuadTextDefaultF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                         uint32_t color, uint32_t edgeColor, int vertical, const char* text) {
  return DrawQuadTextWithFontF(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text);
}
int DrawQuadTextDefaultN(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                         uint32_t edgeColor, int vertical, const char* text, int64_t length) {
  // Keeps the caller's length, so text that is not terminated at that point can be drawn in part.
  return DrawQuadTextWithFontN(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text, length);
}
int DrawQuadTextDefaultFN(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                          uint32_t color, uint32_t edgeColor, int vertical, const char* text, int64_t length) {
  return DrawQuadTextWithFontFN(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text, length);
}
int DrawQuadTextDefaultW(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, uint32_t color,
                         uint32_t edgeColor, int vertical, const WCHAR* text, int length) {
  return DrawQuadTextWithFontW(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text, length);
}
int DrawQuadTextDefaultFW(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                          uint32_t color, uint32_t edgeColor, int vertical, const WCHAR* text, int length) {
  // The shortest route of the family: neither text conversion nor integer corners, just the fixed
  // font before QuadCore.
  return DrawQuadTextWithFontFW(x1, y1, x2, y2, x3, y3, x4, y4, color, -2, edgeColor, vertical, text, length);
}
