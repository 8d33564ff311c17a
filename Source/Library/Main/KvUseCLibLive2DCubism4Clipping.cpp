// Korvan: the Live2D renderer's clipping masks: contexts (one per mask set),
// their layout in the channels and tiles of the mask buffer, their matrices,
// the mask pass, and the off-screen frames that hold the buffer.
#include <cfloat>

#include "KvUseCLibLive2DCubism4Renderer.h"

// ---------------------------------------------------------------------------
// Off-screen frame

bool MaskFrameCreate(D_CubismOffscreenFrame_Korvan* frame, int width, int height) {
  // A frame can be created again with another size. The graph it already holds is deleted first,
  // so its handle is not lost. A colorBuffer of -1 means the frame holds none.
  if (frame->colorBuffer != -1) Live2DGraphics.DeleteGraph(frame->colorBuffer);
  frame->colorBuffer = Live2DGraphics.CreateRenderTargetGraph(width, height, 1);
  frame->width = width;
  frame->height = height;
  // Failure is brought down to the one value -1, because the functions below test for exactly that
  // and not for negative handles in general. The width and height keep the requested size even
  // then.
  if (frame->colorBuffer < 0) {
    if (frame->colorBuffer != -1) Live2DGraphics.DeleteGraph(frame->colorBuffer);
    frame->colorBuffer = -1;
    return false;
  }
  return true;
}

// The handle goes back to -1, so a second release does nothing.
void MaskFrameRelease(D_CubismOffscreenFrame_Korvan* frame) {
  if (frame->colorBuffer != -1) Live2DGraphics.DeleteGraph(frame->colorBuffer);
  frame->colorBuffer = -1;
}

void MaskFrameBegin(D_CubismOffscreenFrame_Korvan* frame) {
  if (frame->colorBuffer == -1) return;
  // There is one slot for the caller's target, so a second begin on the same frame before its end
  // would overwrite what MaskFrameEnd has to restore.
  frame->savedTarget = Live2DGraphics.GetRenderTarget();
  Live2DGraphics.SelectRenderTarget(frame->colorBuffer);
}

void MaskFrameEnd(D_CubismOffscreenFrame_Korvan* frame) {
  if (frame->colorBuffer == -1) return;
  Live2DGraphics.SelectRenderTarget(frame->savedTarget);
}

void MaskFrameClear(D_CubismOffscreenFrame_Korvan* frame, float r, float g, float b, float a) {
  if (frame->colorBuffer == -1) return;
  // Both the target and the clear colour are global drawing state, so they are read here and put
  // back at the end. That lets the call stand inside or outside a begin and end pair.
  const int target = Live2DGraphics.GetRenderTarget();
  int cr = 0, cg = 0, cb = 0, ca = 0;
  Live2DGraphics.GetClearColor(&cr, &cg, &cb, &ca);
  Live2DGraphics.SelectRenderTarget(frame->colorBuffer);
  // Channels from 0 to 1 become whole numbers from 0 to 255, cut off and not rounded: 1 gives 255
  // and 0.5 gives 127.
  Live2DGraphics.SetClearColor(static_cast<int>(r * 255), static_cast<int>(g * 255), static_cast<int>(b * 255),
                               static_cast<int>(a * 255));
  Live2DGraphics.ClearRenderTarget(nullptr);
  Live2DGraphics.SetClearColor(cr, cg, cb, ca);
  Live2DGraphics.SelectRenderTarget(target);
}

// ---------------------------------------------------------------------------
// Clipping context

D_CubismClippingContext::D_CubismClippingContext(D_CubismClippingManager_Korvan* manager, const int* ids, int count)
    : maskIds(ids), maskCount(count), owner(manager) {
  // A constructor cannot report a failed allocation, so AssignContexts checks these three pointers
  // before it accepts the context.
  layoutBounds = NewFrameworkObject<D_csmRectF>();
  clippedBounds = NewFrameworkObject<D_csmRectF>();
  clippedDrawables = NewFrameworkObject<D_csmVector<int>>();
}

D_CubismClippingContext::~D_CubismClippingContext() {
  DeleteFrameworkObject(layoutBounds);
  DeleteFrameworkObject(clippedBounds);
  DeleteFrameworkObject(clippedDrawables);
}

// The result is the length of the list after the append, not the position of the new entry.
int D_CubismClippingContext::AddClippedDrawable(int index) {
  clippedDrawables->AddLast(index);
  return clippedDrawables->count();
}

// ---------------------------------------------------------------------------
// Clipping manager

D_CubismClippingManager_Korvan::D_CubismClippingManager_Korvan() {
  static const float kSelectors[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const auto& s : kSelectors) {
    auto* color = NewFrameworkObject<D_CubismRenderer::CubismTextureColor>(s[0], s[1], s[2], s[3]);
    // A colour that could not be listed has no owner and is deleted here. The list then stays
    // short of four, which makes AssignContexts refuse to work.
    if (color != nullptr && !channels_.AddLast(color)) DeleteFrameworkObject(color);
  }
}

// contexts_ owns the contexts. drawContexts_ only points at the same objects, often several times
// at one of them, so deleting through it would free them twice.
D_CubismClippingManager_Korvan::~D_CubismClippingManager_Korvan() {
  for (D_CubismClippingContext* context : contexts_) DeleteFrameworkObject(context);
  for (D_CubismRenderer::CubismTextureColor* color : channels_) DeleteFrameworkObject(color);
  contexts_.DiscardAll();
  drawContexts_.DiscardAll();
  channels_.DiscardAll();
}

// Gives drawContexts_ one entry per drawable, with drawables that share a mask set pointing at one
// context. If drawables 1 and 2 use the same masks and drawable 0 uses none, the list is null, A,
// A. The lists are appended to and not emptied first. After a false result they may be partly
// filled, and the destructor frees what they hold.
bool D_CubismClippingManager_Korvan::AssignContexts(D_CubismModel* model, int drawableCount, const int** maskIds,
                                                    const int* maskCounts) {
  (void)model;
  if (channels_.count() != 4 || maskIds == nullptr || maskCounts == nullptr) return false;
  for (int d = 0; d < drawableCount; ++d) {
    if (maskCounts[d] <= 0) {
      // The null entry keeps the list in step with the drawable indices.
      if (!drawContexts_.AddLast(nullptr)) return false;
      continue;
    }
    D_CubismClippingContext* context = FindMatchingContext(maskIds[d], maskCounts[d]);
    if (context == nullptr) {
      context = NewFrameworkObject<D_CubismClippingContext>(this, maskIds[d], maskCounts[d]);
      if (context == nullptr) return false;
      // The append is tested last, so an incomplete context never enters contexts_. Until it is in
      // that list nothing else owns it, hence the delete here.
      if (context->layoutBounds == nullptr || context->clippedBounds == nullptr ||
          context->clippedDrawables == nullptr || !contexts_.AddLast(context)) {
        DeleteFrameworkObject(context);
        return false;
      }
    }
    context->AddClippedDrawable(d);
    if (!drawContexts_.AddLast(context)) return false;
  }
  return true;
}

// Compares the mask lists as sets, so 3, 7 matches 7, 3. Equal counts are required first, then
// each id of the context is looked up in the given list. This relies on a list naming each
// drawable once.
D_CubismClippingContext* D_CubismClippingManager_Korvan::FindMatchingContext(const int* maskIds, int count) {
  for (D_CubismClippingContext* context : contexts_) {
    if (context->maskCount != count) continue;
    int found = 0;
    for (int i = 0; i < context->maskCount; ++i) {
      for (int j = 0; j < count; ++j) {
        if (maskIds[j] == context->maskIds[i]) {
          ++found;
          break;
        }
      }
    }
    if (found == count) return context;
  }
  return nullptr;
}

// Measures the drawables that are clipped, not the masks that clip them, since the mask buffer
// only has to cover the area where the result is used.
void D_CubismClippingManager_Korvan::MeasureContext(D_CubismModel* model, D_CubismClippingContext* context) {
  const float F = FLT_MAX;
  // The extremes start reversed, so the first vertex replaces them. A minimum still at FLT_MAX
  // later means that nothing was measured.
  float minX = F, minY = F, maxX = -F, maxY = -F;
  const int drawables = model->CountDrawables();
  for (int index : *context->clippedDrawables) {
    if (index < 0 || index >= drawables) continue;
    const int count = model->DrawableVertexCount(index);
    const csmVector2* positions = model->DrawablePositions(index);
    if (count <= 0 || positions == nullptr) continue;
    float x0 = F, y0 = F, x1 = -F, y1 = -F;
    for (int v = 0; v < count; ++v) {
      const float x = positions[v].X, y = positions[v].Y;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
    if (x0 == F) continue;
    if (x0 < minX) minX = x0;
    if (y0 < minY) minY = y0;
    if (x1 > maxX) maxX = x1;
    if (y1 > maxY) maxY = y1;
  }
  D_csmRectF& bounds = *context->clippedBounds;
  if (minX == F) {
    bounds = D_csmRectF(0, 0, 0, 0);
    // PrepareMasks neither counts nor draws a context without measurable vertices, so it takes up
    // no tile.
    context->inUse = false;
  } else {
    bounds = D_csmRectF(minX, minY, maxX - minX, maxY - minY);
    context->inUse = true;
  }
}

// Spreads the contexts in use over the four channels and then over tiles within each channel.
// inUse must be the number of contexts whose flag is set, as PrepareMasks counts them after
// measuring. Zero or less gives every context the whole area of channel 0.
void D_CubismClippingManager_Korvan::AssignLayout(int inUse) {
  if (inUse <= 0) {
    for (D_CubismClippingContext* context : contexts_) {
      context->layoutChannel = 0;
      *context->layoutBounds = D_csmRectF(0, 0, 1, 1);
      context->thirdsRow = false;
    }
    return;
  }
  // Only the contexts in use take part, in creation order.
  const int q = inUse / 4, r = inUse % 4;
  // Runs on across the channels, so each context in use is placed once.
  int next = 0;
  for (int channel = 0; channel < 4; ++channel) {
    // The first r channels take one context more than the others: six in use give 2, 2, 1 and 1.
    const int k = channel < r ? q + 1 : q;
    for (int i = 0; i < k; ++i) {
      while (next < contexts_.count() && !contexts_[next]->inUse) ++next;
      if (next >= contexts_.count()) return;
      D_CubismClippingContext* context = contexts_[next++];
      D_csmRectF& l = *context->layoutBounds;
      context->layoutChannel = channel;
      context->thirdsRow = false;
      if (k == 1) {
        l = D_csmRectF(0, 0, 1, 1);
      } else if (k == 2) {
        l = D_csmRectF(0.5f * static_cast<float>(i % 2), 0, 0.5f, 1);
      } else if (k <= 4) {
        // Two by two quarters, filled row by row. With three contexts the last quarter stays
        // empty.
        l = D_csmRectF(0.5f * static_cast<float>(i % 2), 0.5f * static_cast<float>(i / 2), 0.5f, 0.5f);
      } else if (k <= 9) {
        // Three by three tiles: i = 5 is column 2 of row 1 and starts at 2/3, 1/3.
        l = D_csmRectF(static_cast<float>(i % 3) / 3.0f, static_cast<float>(i / 3) / 3.0f, 0.33333334f, 0.33333334f);
        // Row 0 starts at 0 and needs no correction. ComputeMatrices reads this flag for the other
        // two rows.
        context->thirdsRow = i / 3 != 0;
      } else {
        // A channel gets more than nine contexts from 37 in use upwards. There is no grid for
        // that, so each of them gets the whole of channel 0.
        context->layoutChannel = 0;
        l = D_csmRectF(0, 0, 1, 1);
      }
    }
  }
}

// Maps the clipped bounds onto the context's tile, so MeasureContext and AssignLayout must have
// run for this frame.
void D_CubismClippingManager_Korvan::ComputeMatrices(D_CubismClippingContext* context) {
  const D_csmRectF& b = *context->clippedBounds;
  const D_csmRectF& l = *context->layoutBounds;
  // Adds a margin of 5 percent on each side, which keeps the drawables off the tile's edge: x 0
  // with width 2 becomes x -0.1 with width 2.2.
  workRect_ = D_csmRectF(b.x - 0.05f * b.width, b.y - 0.05f * b.height, b.width + 2 * 0.05f * b.width,
                         b.height + 2 * 0.05f * b.height);
  const D_csmRectF& t = workRect_;
  const float sx = l.width / t.width, sy = l.height / t.height;
  float* m = work_[0].ElementArray();
  for (int i = 0; i < 16; ++i) m[i] = 0.0f;
  // Takes model coordinates to the -1 to 1 range of the render target. For bounds from -0.1 to 2.1
  // and a tile at x 0.5 of width 0.5, the left edge lands on 0 and the right edge on 1.
  m[0] = 2 * sx;
  m[5] = 2 * sy;
  m[10] = m[15] = 1;
  m[12] = 2 * (l.x - sx * t.x) - 1;
  m[13] = 2 * (l.y - sy * t.y) - 1;
  context->maskMatrix.CopyElements(m);
  // The draw matrix reads the buffer as a texture (row 0 at the top), where
  // the mask matrix's row at L.y lies at 1 - L.y (0 and 0.5 agree through
  // the wrap; the rows at 1/3 and 2/3 do not).
  const float rowY = context->thirdsRow ? 1.0f - l.y : l.y;
  float* d = work_[1].ElementArray();
  for (int i = 0; i < 16; ++i) d[i] = 0.0f;
  // Takes the same bounds to texture coordinates from 0 to 1. The y scale is negative because rows
  // count downwards: for a tile at 1/3, y runs from 2/3 at the bottom of the bounds to 1/3 at the
  // top.
  d[0] = sx;
  d[5] = -sy;
  d[10] = d[15] = 1;
  d[12] = l.x - sx * t.x;
  d[13] = rowY + sy * t.y;
  context->drawMatrix.CopyElements(d);
}

void D_CubismClippingManager_Korvan::DrawContextMasks(D_CubismModel* model, D_CubismRenderer_Korvan* renderer,
                                                      D_CubismClippingContext* context) {
  const int drawables = model->CountDrawables();
  for (int i = 0; i < context->maskCount; ++i) {
    const int m = context->maskIds[i];
    if (m < 0 || m >= drawables) continue;  // names no drawable
    if (!model->PositionsChanged(m)) continue;
    // Culling belongs to each mask drawable, so it is set again before every mesh.
    renderer->SetCullingEnabled(model->BackFaceCulling(m) != 0);
    renderer->SetMaskPassContext(context);
    renderer->SubmitMesh(m, model->DrawableTexture(m), model->DrawableIndexCount(m), model->DrawableVertexCount(m),
                         model->DrawableIndexList(m), model->DrawablePositions(m), model->DrawableUvs(m),
                         model->EffectiveMultiplyColor(m), model->EffectiveScreenColor(m), model->DrawableOpacity(m),
                         0, false);
  }
}

// Runs in a fixed order: all contexts are measured first because their number decides the layout,
// the layout sets the tiles the matrices need, and the matrices must be ready before the masks are
// drawn.
void D_CubismClippingManager_Korvan::PrepareMasks(D_CubismModel* model, D_CubismRenderer_Korvan* renderer,
                                                  D_CubismOffscreenFrame_Korvan* frame) {
  int inUse = 0;
  for (D_CubismClippingContext* context : contexts_) {
    MeasureContext(model, context);
    if (context->inUse) ++inUse;
  }
  // Leaves before the viewport or the render target has been touched.
  if (inUse == 0) return;
  const bool precision = renderer->IsPrecisionMasking();
  // Without a colour buffer there is nothing to draw the masks into.
  const bool pass = !precision && frame != nullptr && MaskFrameValid(frame);
  if (pass) {
    const float size = static_cast<float>(size_);
    RenderStateInstance()->ApplyViewport(0, 0, size, size, 0, 1, false);
    MaskFrameBegin(frame);
    // MaskFrameClear restores the target it finds, which is the mask buffer here, so the masks
    // drawn next still go into it.
    MaskFrameClear(frame, 1, 1, 1, 1);
  }
  // Precision masking draws no shared buffer, so no tiles are needed and each context gets the
  // full area.
  AssignLayout(precision ? 0 : inUse);
  for (D_CubismClippingContext* context : contexts_) {
    if (!context->inUse) continue;
    // The matrices are computed even when there is no mask pass.
    ComputeMatrices(context);
    if (pass) DrawContextMasks(model, renderer, context);
  }
  if (pass) {
    MaskFrameEnd(frame);
    // Ends the mask pass state that DrawContextMasks left set on the renderer.
    renderer->SetMaskPassContext(nullptr);
  }
}
