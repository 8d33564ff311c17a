// Korvan: the Direct3D 9 back end's operations that do not draw: clearing
// the draw target and depth buffer, choosing render targets and depth
// buffers, the draw area and projection, the draw colour, the settings
// passed on to the state cache, fills and copies of graphs, reading the draw
// target and presenting.
#include <algorithm>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9Mask.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvMovie.h"
#include "KvMovieTheora.h"
#include "KvShadowMap.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "KvVectorMath.h"
#include "KvWindow.h"

namespace {

// Entries that would touch the device ask this first, because the library can hold settings before
// a device exists.
bool OpsNoDevice() { return DirectX.Device9 == nullptr; }

// Draws what is pending and closes the scene.
void OpsFlushAndEndScene() {
  // Queued vertices go out before the scene is ended, since Direct3D 9 accepts draw calls only
  // between BeginScene and EndScene.
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneEnded();
}

// Returns null for a null graph, one whose pixels are not held in hardware, or one with no pieces.
// Callers can therefore pass an unchecked graph and test just the result. Only piece 0 counts, so
// a graph split over several textures is represented by its first one.
D3D9TextureData* OpsFirstTexture(GraphHandleData* graph) {
  if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.hardware || graph->shared->pieceCount < 1)
    return nullptr;
  return D3D9TextureOf(graph->shared->pieces[0]);
}

// The surface drawn to for a graph and surface index: its multisample
// surface when it has one, else the face's level 0.
IDirect3DSurface9* OpsTargetSurfaceOf(GraphHandleData* graph, int surface) {
  D3D9TextureData* t = OpsFirstTexture(graph);
  if (t == nullptr) return nullptr;
  if (t->multisample != nullptr) return t->multisample;
  // An index outside 0 to 5 falls back to face 0, so a plain graph and a bad cube face both give a
  // valid array access.
  return t->surfaces[surface >= 0 && surface < 6 ? surface : 0];
}

IDirect3DSurface9* OpsScreenSurface() {
  // When a sub back buffer exists, it stands for the screen in drawing, clearing and reading
  // alike, so code here must not use D3D9Device.backBuffer directly for that.
  return D3D9Present.subBackBuffer != nullptr ? D3D9Present.subBackBuffer : D3D9Device.backBuffer;
}

// The live graph a render-target slot holds (screens and empty slots: null).
GraphHandleData* OpsSlotGraph(int handle) {
  // Past this test the handle is positive. The null result for screens is what the callers take as
  // "draw to the screen", or as "clear the slot" for the extra slots.
  if (handle == 0 || handle == KV_TARGET_BACK_SCREEN || handle == KV_TARGET_FRONT_SCREEN || handle == -3 ||
      handle == -16 || handle < 0)
    return nullptr;
  return Graph_Lookup(handle, 0);
}

// Gives the depth of the far plane. With reversed depth the far end is 0.0, but shadow maps keep
// the usual direction, so while one is being drawn the value stays 1.0.
float OpsClearDepth() {
  const GraphicsSystemState& g = GraphicsSystem;
  return g.reverseDepth && !g.shadowMapDrawing ? 0.0f : 1.0f;
}

void OpsViewport(int left, int top, int right, int bottom) {
  // The viewport goes through the state cache rather than straight to the device, so the cache's
  // record of it stays true.
  Graphics_D3D9_StateCache_SetViewportRect(left, top, right, bottom);
}

void OpsResolve(D3D9TextureData* t, int surface) { Graphics_D3D9_ResolveMultisample(t, surface); }

// Unbinds the draw texture as the texture setter does with none.
void OpsDropDrawTexture() {
  D3D9DrawSettings& d = D3D9Draw;
  // Nothing bound means nothing to undo, except during a forced refresh, when the state has to be
  // marked for sending again regardless.
  if (d.mainTexture == nullptr && !D3D9State.forceRefresh) return;
  // Vertices already queued were meant for the old texture, so they must be drawn before
  // mainTexture changes.
  if (!D3D9State.forceRefresh) Graphics_D3D9_FlushQueuedDraws();
  d.textureChanged = 1;
  // The blend setup is marked stale only when a texture really goes away; going from none to none
  // leaves it valid.
  if (d.mainTexture != nullptr) d.blendStale = 1;
  d.mainTexture = nullptr;
  D3D9State.drawSetupDirty = 1;
}

// Rounds up by doubling: 800 gives 1024, 1024 stays 1024, and 1 or less gives 1. The stop at 1 <<
// 30 keeps the shift from overflowing a signed int, so a larger n gets 1 << 30.
int OpsPowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// The one read of the draw target that may be open.
struct OpsReadLock {
  // Set when the screen surface itself is locked. At most one of direct and pooled is non-null,
  // and that tells the unlock which way to undo the lock.
  IDirect3DSurface9* direct;
  // Set when the pixels were copied into a system-memory surface borrowed from the pool.
  IDirect3DSurface9* pooled;
  // Pool entry to give back along with pooled; -1 when nothing is borrowed.
  int poolIndex;
};
// Both pointers null means no read is open, which Graphics_D3D9_LockDrawTarget requires before it
// starts one.
OpsReadLock g_opsRead = {nullptr, nullptr, -1};

}  // namespace

// ---------------------------------------------------------------------------
// Draw colour

void Graphics_D3D9_RefreshDrawColour() {
  const GraphicsSystemState& g = GraphicsSystem;
  // The blend parameter counts as alpha only with a blend mode set or when blendParamAsAlpha asks
  // for it; otherwise the colour is opaque whatever blendParam holds.
  const uint32_t alpha = g.blendMode != 0 || g.blendParamAsAlpha ? static_cast<uint32_t>(g.blendParam) & 255u : 255u;
  // The mask keeps the top byte of drawBright out of the alpha. For example, a blend mode with
  // parameter 128 and brightness 0xFF8040 gives 0x80FF8040.
  D3D9DrawMore.drawColour = alpha << 24 | (g.drawBright & 0xFFFFFFu);
}

// The floats are stored red, green, blue, alpha, while the result is packed with alpha on top. The
// cast drops the fraction, so 1.0 becomes 255 and 0.5 becomes 127. Components are expected to lie
// between 0 and 1.
uint32_t Graphics_D3D9_AmbientArgb() {
  const float* a = D3D9State.ambient;
  return static_cast<uint32_t>(static_cast<int>(a[3] * 255.0f) & 255) << 24 |
         static_cast<uint32_t>(static_cast<int>(a[0] * 255.0f) & 255) << 16 |
         static_cast<uint32_t>(static_cast<int>(a[1] * 255.0f) & 255) << 8 |
         static_cast<uint32_t>(static_cast<int>(a[2] * 255.0f) & 255);
}

// ---------------------------------------------------------------------------
// Clearing

void Graphics_D3D9_ClearTarget(const RECT* rect) {
  if (OpsNoDevice()) return;
  GraphicsSystemState& g = GraphicsSystem;
  GraphHandleData* graph = OpsSlotGraph(g.targetHandle[0]);
  OpsFlushAndEndScene();
  // This surface matters only while a mask is in effect. Without one, the clear goes to whatever
  // render target is already bound.
  IDirect3DSurface9* surface = nullptr;
  if (g.shadowMapDrawing) {
    // Masked drawing into a shadow map: the map's surface, not the screen's.
    surface = Graphics_D3D9_ShadowMap_TargetSurface(ShadowMap_Lookup(g.targetHandle[0], 0));
  } else if (graph != nullptr) {
    D3D9TextureData* t = OpsFirstTexture(graph);
    const int face = g.targetSurface[0] >= 0 && g.targetSurface[0] < 6 ? g.targetSurface[0] : 0;
    surface = t != nullptr ? t->surfaces[face] : nullptr;
  } else {
    surface = OpsScreenSurface();
  }
  // With a mask in effect, slot 0 holds the mask's own target. The clear has to reach the real
  // target, so that is bound for the clear and the mask's target is selected again afterwards.
  const bool masked = MaskSystem.effective && Graphics_D3D9_Mask_SelectRenderTarget() == 0;
  if (masked && surface != nullptr) Graphics_D3D9_StateCache_BindRenderTarget(surface, 0);
  const int width = g.targetWidth > 0 ? g.targetWidth : g.screenWidth;
  const int height = g.targetHeight > 0 ? g.targetHeight : g.screenHeight;
  // Direct3D 9 clips Clear to the viewport, so it is opened to the whole target first; otherwise a
  // small draw area would leave the rest uncleared.
  OpsViewport(0, 0, width, height);
  const D3DCOLOR colour = static_cast<uint32_t>(g.backgroundAlpha & 255) << 24 |
                          static_cast<uint32_t>(g.backgroundRed & 255) << 16 |
                          static_cast<uint32_t>(g.backgroundGreen & 255) << 8 |
                          static_cast<uint32_t>(g.backgroundBlue & 255);
  // A count of 0 with a null rectangle makes Direct3D clear the whole viewport.
  const DWORD count = rect != nullptr ? 1 : 0;
  // RECT and D3DRECT are both four LONGs in the order left, top, right, bottom, which is what
  // allows the cast.
  const D3DRECT* r = reinterpret_cast<const D3DRECT*>(rect);
  D3D9Dev_Clear(count, r, D3DCLEAR_TARGET, colour, OpsClearDepth(), 0);
  // Depth is cleared in a call of its own. Direct3D 9 fails a Clear that asks for depth when no
  // depth surface is bound, and in a combined call that would lose the colour clear too.
  if (D3D9Device.depthBuffer != nullptr) D3D9Dev_Clear(count, r, D3DCLEAR_ZBUFFER, 0, OpsClearDepth(), 0);
  if (masked) Graphics_D3D9_Mask_SelectRenderTarget();
  const RECT& a = g.drawArea;
  // Puts back the viewport of the draw area. An empty area is not sent, and the full-target
  // viewport then stays.
  if (a.right > a.left && a.bottom > a.top) OpsViewport(a.left, a.top, a.right, a.bottom);
}

void Graphics_D3D9_ClearDepth(const RECT* rect) {
  if (OpsNoDevice()) return;
  // The pending draws must be tested against the old depth values, so they go out before the
  // clear.
  OpsFlushAndEndScene();
  if (D3D9Device.depthBuffer == nullptr) return;
  const GraphicsSystemState& g = GraphicsSystem;
  // Widened for the same reason as in Graphics_D3D9_ClearTarget, and narrowed to the draw area
  // again below.
  OpsViewport(0, 0, g.targetWidth > 0 ? g.targetWidth : g.screenWidth,
              g.targetHeight > 0 ? g.targetHeight : g.screenHeight);
  // The clear acts on the depth surface now bound, which can be a graph's own rather than the
  // screen's.
  D3D9Dev_Clear(rect != nullptr ? 1 : 0, reinterpret_cast<const D3DRECT*>(rect), D3DCLEAR_ZBUFFER, 0, OpsClearDepth(),
                0);
  const RECT& a = g.drawArea;
  if (a.right > a.left && a.bottom > a.top) OpsViewport(a.left, a.top, a.right, a.bottom);
}

// ---------------------------------------------------------------------------
// Render targets and depth buffers

void Graphics_D3D9_SetupDepthBuffer() {
  if (OpsNoDevice()) return;
  const GraphicsSystemState& g = GraphicsSystem;
  // A shadow map draws with its own depth surface (of its own size).
  if (ShadowMapHandleData* map = ShadowMap_Lookup(g.targetHandle[0], 0)) {
    D3D9Dev_SetDepthStencilSurface(Graphics_D3D9_ShadowMap_DepthSurface(map));
    return;
  }
  GraphHandleData* target = OpsSlotGraph(g.targetHandle[0]);
  // The depth target is an optional graph whose depth surface should be used in place of the usual
  // one.
  GraphHandleData* depth = g.depthTarget != 0 ? Graph_Lookup(g.depthTarget, 0) : nullptr;
  D3D9TextureData* z = OpsFirstTexture(depth);
  IDirect3DSurface9* surface = nullptr;
  if (target == nullptr) {
    const int w = g.targetWidth > 0 ? g.targetWidth : g.screenWidth, h = g.targetHeight > 0 ? g.targetHeight : g.screenHeight;
    // Direct3D 9 needs a depth surface at least as large as the render target in both directions,
    // so a chosen depth graph that is too small is passed over for the screen's depth buffer.
    if (z != nullptr && z->depth != nullptr && depth->width >= w && depth->height >= h) surface = z->depth;
    else surface = D3D9Device.depthBuffer;
  } else {
    D3D9TextureData* t = OpsFirstTexture(target);
    // For a graph target the order of choice is the chosen depth graph, then the target's own
    // depth surface, then the screen's depth buffer, with the first and last taken only if large
    // enough.
    if (z != nullptr && z->depth != nullptr && depth->width >= target->width && depth->height >= target->height) {
      surface = z->depth;
    } else if (t != nullptr && t->depth != nullptr) {
      surface = t->depth;
    } else if (D3D9Device.depthWidth >= target->width && D3D9Device.depthHeight >= target->height) {
      // If this fails too, surface stays null and the graph is drawn without depth. For example, a
      // 1024x1024 target with no depth of its own cannot use a 1024x512 screen depth buffer.
      surface = D3D9Device.depthBuffer;
    }
  }
  // A null surface here unbinds depth altogether, so a surface left from an earlier, differently
  // sized target cannot stay bound.
  D3D9Dev_SetDepthStencilSurface(surface);
}

int Graphics_D3D9_SetDepthBufferFormat(int width, int height, int bits) {
  D3D9DeviceInfo& d = D3D9Device;
  // A width or height of 0 or less leaves the size as it was; bits of 0 or less does the same for
  // the depth format.
  if (width > 0 && height > 0) {
    // The size is rounded up to powers of two, so 1280x720 gives a 2048x1024 depth buffer.
    d.depthWidth = OpsPowerOfTwoAtLeast(width);
    d.depthHeight = OpsPowerOfTwoAtLeast(height);
    d.userDepthSize = 1;
  }
  if (bits > 0) {
    if (bits != 16 && bits != 24 && bits != 32) return -1;
    d.depthBits = bits;
    d.userDepthBits = 1;
  }
  // With no device yet, the request is only stored and counts as a success.
  if (OpsNoDevice()) return 0;
  IDirect3DSurface9* bound = nullptr;
  bool wasBound = false;
  // GetDepthStencilSurface adds a reference to what it returns, so bound must be released below
  // whether or not it is our buffer.
  if (D3D9Dev_GetDepthStencilSurface(&bound) == D3D_OK && bound != nullptr) {
    if (bound == d.depthBuffer) {
      // The device holds a reference of its own to a bound depth surface. Unless it is unbound
      // first, the old buffer would stay alive after the releases below.
      D3D9Dev_SetDepthStencilSurface(nullptr);
      wasBound = true;
    }
    D3D9Unk_Release(bound);
  }
  if (d.depthBuffer != nullptr) D3D9Unk_Release(d.depthBuffer);
  // Cleared before the new surface is made, so a failure leaves null behind and not a pointer to a
  // released surface.
  d.depthBuffer = nullptr;
  // Maps the stored bits to the index the maker takes: 24 gives 1, 32 gives 2 and anything else,
  // 16 included, gives 0.
  if (Graphics_D3D9_MakeScreenDepthSurface(d.depthBits == 24 ? 1 : d.depthBits == 32 ? 2 : 0) != 0) return -1;
  IDirect3DSurface9* surface = d.depthBuffer;
  // The new buffer is bound only if the old one was. When a graph's or shadow map's depth surface
  // is in use, the binding is left alone.
  if (wasBound) {
    D3D9Dev_SetDepthStencilSurface(surface);
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  }
  return 0;
}

int Graphics_D3D9_SelectRenderTarget(GraphHandleData* graph, GraphHandleData* previousGraph, int previousSurface,
                                     ShadowMapHandleData* shadowMap) {
  if (OpsNoDevice()) return -1;
  OpsFlushAndEndScene();
  // A texture cannot be sampled while it is the render target, and the new target may be the graph
  // last drawn from, so the draw texture is dropped before the switch.
  OpsDropDrawTexture();
  // The drawing so far may exist only in the multisample surface. It is copied down to the texture
  // now, so that the graph shows it when used as an image. A graph without a multisample surface
  // passes through unchanged.
  if (previousGraph != nullptr) OpsResolve(OpsFirstTexture(previousGraph), previousSurface);
  // While a mask is in effect, drawing goes to the mask's target and the requested surface is not
  // bound here; just the depth buffer still has to be chosen.
  if (MaskSystem.effective && Graphics_D3D9_Mask_SelectRenderTarget() == 0) {
    Backend_SetupDepthBuffer();
    return 0;
  }
  IDirect3DSurface9* surface = nullptr;
  if (shadowMap != nullptr) {
    surface = Graphics_D3D9_ShadowMap_TargetSurface(shadowMap);
    // Fails before anything is bound, so the earlier render target stays in slot 0.
    if (surface == nullptr) return -1;
  } else if (graph != nullptr) {
    // The face is read from GraphicsSystem and is not an argument, so the caller must store the
    // new targetSurface[0] before calling.
    surface = OpsTargetSurfaceOf(graph, GraphicsSystem.targetSurface[0]);
  } else {
    surface = OpsScreenSurface();
  }
  Graphics_D3D9_StateCache_BindRenderTarget(surface, 0);
  // The depth buffer depends on the size of the target, so it has to be chosen again after each
  // change of target.
  Backend_SetupDepthBuffer();
  return 0;
}

int Graphics_D3D9_BindRenderTargetSlot(int slot, int handle, int surface) {
  GraphicsSystemState& g = GraphicsSystem;
  // Targets beyond slot 0 are offered only with shader support, since it takes a pixel shader to
  // write separate colours to them.
  if (!g.shaderSupport || OpsNoDevice()) return -1;
  // Slot 0 is refused because it also needs the mask and depth handling of
  // Graphics_D3D9_SelectRenderTarget.
  if (slot < 1 || slot >= KV_RENDER_TARGET_SLOTS) return -1;
  OpsFlushAndEndScene();
  OpsDropDrawTexture();
  GraphHandleData* old = OpsSlotGraph(g.targetHandle[slot]);
  // Resolves what the slot held before its surface is replaced, using the face still recorded for
  // the old graph.
  if (old != nullptr) OpsResolve(OpsFirstTexture(old), g.targetSurface[slot]);
  GraphHandleData* graph = OpsSlotGraph(handle);
  if (graph != nullptr) {
    if (graph->shared == nullptr || !graph->shared->format.renderTarget) return -1;
    // targetHandle and targetSurface are not written on this path; only the clearing path below
    // changes them.
    Graphics_D3D9_StateCache_BindRenderTarget(OpsTargetSurfaceOf(graph, surface), slot);
    return 0;
  }
  g.targetHandle[slot] = 0;
  g.targetSurface[slot] = 0;
  // Direct3D 9 allows a null surface in the slots above 0, which switches that output off.
  Graphics_D3D9_StateCache_BindRenderTarget(nullptr, slot);
  return 0;
}

void Graphics_D3D9_RefreshTargetAlphaFlag() {
  GraphicsSystemState& g = GraphicsSystem;
  int flag = 0;
  bool extra = false;
  // One extra target in use is enough to leave the flag at 0, whatever slot 0 holds.
  for (int slot = 1; slot < KV_RENDER_TARGET_SLOTS; ++slot) extra = extra || g.targetHandle[slot] != 0;
  // With slot 0 alone, the flag is set for a hardware graph with an alpha channel. Screens give a
  // null graph and so leave it at 0.
  if (!extra) {
    GraphHandleData* graph = OpsSlotGraph(g.targetHandle[0]);
    if (graph != nullptr && graph->shared != nullptr && graph->shared->format.alpha)
      flag = graph->shared->format.hardware;
  }
  // Blending is marked for a new setup only on a real change, so calling this repeatedly costs
  // nothing.
  if (flag != D3D9Draw.targetHasAlpha) {
    D3D9Draw.targetHasAlpha = flag;
    D3D9Draw.blendStale = 1;
    g.drawSettingsChanged = 1;
  }
}

// ---------------------------------------------------------------------------
// Draw area and transforms

void Graphics_D3D9_RefreshProjection() {
  const GraphicsSystemState& g = GraphicsSystem;
  Matrix4F a;
  // A 2D transform that has been set replaces the camera's projection and 3D viewport entirely.
  if (g.state2DSet) {
    a = g.transform2DF;
  } else {
    // The 3D viewport (the camera's centre and the 3D draw scale), which the
    // inverse draw-area viewport below takes back to the device's clip space.
    Mat_MakeProduct(&a, &g.projectionF, &g.viewport3DF);
  }
  Matrix4F m;
  Mat_MakeProduct(&m, &a, &g.areaViewportInverseF);
  if (OpsNoDevice()) return;
  // Vertices in the queue belong to the old projection and must be drawn before the new one is
  // sent.
  Graphics_D3D9_FlushQueuedDraws();
  D3DMATRIX dm;
  std::memcpy(dm.m, m.m, sizeof dm.m);
  // The fixed pipeline gets the matrix here in its own row order; the shaders get the same matrix
  // through the constant table below.
  D3D9Dev_SetTransform(D3DTS_PROJECTION, &dm);
  // Transposed for the shader, where each constant register holds one column of m, so that each
  // output component is one dot product with the position.
  float t[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[r][c] = m.m[c][r];
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 0, 2, t, 4, 1);
}

int Graphics_D3D9_ApplyDrawArea() {
  if (OpsNoDevice()) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  const RECT& a = g.drawArea;
  // An empty area has no usable viewport, so it is refused and the previous one stays in force.
  if (a.right == a.left || a.bottom == a.top) return -1;
  OpsViewport(a.left, a.top, a.right, a.bottom);
  // The viewport scales and places the drawing, while the scissor rectangle cuts off pixels
  // outside the area; both must follow the same rectangle.
  Graphics_D3D9_StateCache_SetScissorRect(&a);
  // The projection includes the inverse of the draw-area viewport, so it has to be worked out
  // again whenever the area moves.
  Graphics_D3D9_RefreshProjection();
  g.projectionSent = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Fills and copies

int Graphics_D3D9_FillImageColor(GraphHandleData* graph, int red, int green, int blue, int alpha, int worker) {
  if (OpsNoDevice()) return -1;
  // The result 2 is kept apart from the -1 of failure: it marks a graph that is no render target
  // and so is not filled this way.
  if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.renderTarget) return 2;
  Backend_FlushVertices(worker);
  // The model batch and the scene are handled only when not on a worker; a worker leaves both
  // alone.
  if (!worker) {
    MV1_FlushBatchedDraw();
    Graphics_D3D9_EnsureSceneEnded();
  }
  const D3DCOLOR colour = static_cast<uint32_t>(alpha & 255) << 24 | static_cast<uint32_t>(red & 255) << 16 |
                          static_cast<uint32_t>(green & 255) << 8 | static_cast<uint32_t>(blue & 255);
  int result = 0;
  // A graph may be spread over several textures, so each piece gets a fill of its own, limited to
  // the part of the texture it covers.
  for (int i = 0; i < graph->drawPieceCount; ++i) {
    const GraphDrawPiece& p = graph->drawPieces[i];
    if (p.piece == nullptr) continue;
    IDirect3DSurface9* face = D3D9TextureOf(*p.piece)->surfaces[0];
    if (face == nullptr) continue;
    const RECT r{p.srcX, p.srcY, p.srcX + p.width, p.srcY + p.height};
    // One failed piece does not stop the others; they are still filled and the whole call reports
    // -1.
    if (D3D9Dev_ColorFill_AnyThread(face, &r, colour, worker) != D3D_OK) result = -1;
  }
  return result;
}

int Graphics_D3D9_CopyDepthImage(GraphHandleData* dest, GraphHandleData* source) {
  if (OpsNoDevice()) return -1;
  D3D9TextureData* d = OpsFirstTexture(dest);
  D3D9TextureData* s = OpsFirstTexture(source);
  // Direct3D 9 copies depth surfaces only whole and unscaled, so both must have equal texture
  // sizes and no multisampling. The sizes compared are those of the textures, not of the images in
  // them.
  if (d == nullptr || s == nullptr || !dest->shared->format.renderTarget || !source->shared->format.renderTarget ||
      dest->shared->format.multiSampleCount != 0 || source->shared->format.multiSampleCount != 0 ||
      d->depth == nullptr || s->depth == nullptr ||
      dest->shared->pieces[0].textureWidth != source->shared->pieces[0].textureWidth ||
      dest->shared->pieces[0].textureHeight != source->shared->pieces[0].textureHeight) {
    return -1;
  }
  // StretchRect between depth surfaces is not allowed inside a scene, so ending it here is
  // required and not just tidy.
  OpsFlushAndEndScene();
  if (D3D9Dev_StretchRect(s->depth, nullptr, d->depth, nullptr, D3DTEXF_NONE) != D3D_OK) {
    LogWriteUtf16(u"Zバッファーイメージの転送に失敗しました\n");
    return -1;
  }
  return 0;
}

int Graphics_D3D9_CopyTargetToImage(GraphHandleData* dest, GraphHandleData* source, int target, int surface, int mip,
                                    int left, int top, int right, int bottom, int x, int y) {
  if (OpsNoDevice() || dest == nullptr || dest->shared == nullptr) return -1;
  OpsFlushAndEndScene();
  // A render-target destination is copied on the graphics card. Any other graph takes the slower
  // way below, through a lock that brings the pixels into system memory.
  if (dest->shared->format.renderTarget) {
    IDirect3DSurface9* from = source != nullptr ? OpsTargetSurfaceOf(source, surface) : OpsScreenSurface();
    D3D9TextureData* t = OpsFirstTexture(dest);
    IDirect3DSurface9* to = t != nullptr ? t->surfaces[0] : nullptr;
    // If either surface is missing, nothing is copied and the call still counts as done.
    if (from == nullptr || to == nullptr) return 0;
    const RECT s{left, top, right, bottom};
    // The destination has the size of the source, so nothing is scaled: copying (10,20)-(110,70)
    // to (5,5) writes (5,5)-(105,55).
    const RECT d{x, y, x + right - left, y + bottom - top};
    if (D3D9Dev_StretchRect(from, &s, to, &d, D3DTEXF_NONE) != D3D_OK) return -1;
    return 0;
  }
  BASEIMAGE image{};
  const RECT s{left, top, right, bottom};
  if (Graphics_LockRenderTarget(&s, &image, target, surface, mip, 1, 0) != 0) return -1;
  // The locked image holds just the requested rectangle, so its coordinates start at 0,0 and not
  // at left, top.
  const RECT whole{0, 0, image.width, image.height};
  Graph_TransferImage(&whole, x, y, dest->header.Handle, &image, nullptr, 0, 0, 0, 0);
  // Must follow the transfer, since image.pixels points into the locked surface, and must be
  // reached so that later locks are not refused.
  Graphics_UnlockRenderTarget();
  return 0;
}

int Graphics_D3D9_LockDrawTarget(const RECT* rect, BASEIMAGE* image, GraphHandleData* graph, int surface,
                                 int readOnly, int textureIndex) {
  if (OpsNoDevice() || rect == nullptr || image == nullptr) return -1;
  // Only one read can be open at a time, because g_opsRead has room for one. A second lock fails
  // until Graphics_D3D9_UnlockDrawTarget is called.
  if (g_opsRead.direct != nullptr || g_opsRead.pooled != nullptr) return -1;
  OpsFlushAndEndScene();
  const int width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (width <= 0 || height <= 0) return -1;
  IDirect3DSurface9* from = nullptr;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  bool direct = false;
  if (graph != nullptr) {
    if (graph->shared == nullptr || textureIndex < 0 || textureIndex >= graph->shared->pieceCount) return -1;
    D3D9TextureData* t = D3D9TextureOf(graph->shared->pieces[textureIndex]);
    // The multisample surface is preferred because it holds the newest drawing, perhaps not yet
    // resolved into the face.
    from = t->multisample != nullptr ? t->multisample : t->surfaces[surface >= 0 && surface < 6 ? surface : 0];
    format = Graphics_D3D9_FormatOfImage(graph->shared);
  } else {
    from = OpsScreenSurface();
    format = D3D9Device.backBufferFormat;
    // Only the screen can be locked in place, and only when the back buffer was found lockable.
    // Graphs are read through a copy.
    direct = D3D9Device.backBufferLock != 0;
  }
  const ColorFormat* colour = Graphics_D3D9_ColorFormatFromD3DFormat(format);
  if (from == nullptr || colour == nullptr) return -1;
  const DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
  D3DLOCKED_RECT locked{};
  // A direct lock that fails is not an error; the code goes on to the copying route.
  if (direct && D3D9Surf_LockRect(from, &locked, rect, flags) == D3D_OK) {
    g_opsRead.direct = from;
  } else {
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a source without multisampling and of the same size and format as
    // its destination. This temporary target provides that: StretchRect into it both cuts out the
    // rectangle and resolves the samples.
    if (D3D9Dev_CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), format, D3DMULTISAMPLE_NONE, 0,
                                   FALSE, &copy, nullptr) != D3D_OK ||
        copy == nullptr) {
      LogWriteUtf16(u"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
      return -1;
    }
    int index;
    // The pool may have no surface to give just now. The loop waits a millisecond at a time and
    // keeps the window's messages running, and gives up only when the message pump returns
    // non-zero.
    while ((index = Graphics_D3D9_SysMemSurface_Get(width, height, format, 0)) < 0) {
      if (RunMessagePump() != 0) {
        LogWriteUtf16(u"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        D3D9Unk_Release(copy);
        return -1;
      }
      SleepMs(1);
    }
    IDirect3DSurface9* pooled = SysMemSurfacePool.Entries[index].Surface;
    if (D3D9Dev_StretchRect(from, rect, copy, nullptr, D3DTEXF_NONE) != D3D_OK) {
      D3D9Unk_Release(copy);
      Graphics_D3D9_SysMemSurface_Release(index, 0);
      return -1;
    }
    D3D9Dev_GetRenderTargetData(copy, pooled);
    // The pixels are in system memory by now, so the temporary target is no longer needed.
    D3D9Unk_Release(copy);
    // Locked in full, because the pooled surface holds only the requested rectangle, starting at
    // its corner.
    if (D3D9Surf_LockRect(pooled, &locked, nullptr, flags) != D3D_OK) {
      Graphics_D3D9_SysMemSurface_Release(index, 0);
      return -1;
    }
    g_opsRead.pooled = pooled;
    g_opsRead.poolIndex = index;
  }
  // Zeroed first so that fields not set below have a defined value.
  std::memset(image, 0, sizeof *image);
  image->colorFormat = *colour;
  image->width = width;
  image->height = height;
  // The pitch comes from the driver and may exceed width times the pixel size, so rows must be
  // stepped by it. The pixel pointer is valid only until the unlock.
  image->pitch = locked.Pitch;
  image->pixels = locked.pBits;
  return 0;
}

// Ends the open read, and does nothing if there is none. Nothing is copied back, so changes made
// to a pooled copy do not reach the draw target.
void Graphics_D3D9_UnlockDrawTarget() {
  if (g_opsRead.pooled != nullptr) {
    // Unlocked before it goes back to the pool, as the next user may take the surface at once.
    D3D9Surf_UnlockRect(g_opsRead.pooled);
    if (g_opsRead.poolIndex >= 0) Graphics_D3D9_SysMemSurface_Release(g_opsRead.poolIndex, 0);
    g_opsRead.poolIndex = -1;
    g_opsRead.pooled = nullptr;
  } else if (g_opsRead.direct != nullptr) {
    D3D9Surf_UnlockRect(g_opsRead.direct);
    g_opsRead.direct = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Blend image and settings

int Graphics_D3D9_SetBlendImage(GraphHandleData* graph, int kind, const int* params) {
  if (OpsNoDevice()) return -1;
  if (graph != nullptr && graph->shared != nullptr && graph->shared->format.hardware && graph->drawPieceCount > 0 &&
      graph->drawPieces[0].piece != nullptr) {
    // Only the first piece serves as the blend image, and its texture size, not the image size,
    // goes along with it.
    const GraphDrawPiece& first = graph->drawPieces[0];
    Graphics_D3D9_SetBlendTexture(D3D9TextureOf(*first.piece)->texture, first.piece->textureWidth,
                                  first.piece->textureHeight);
    Graphics_D3D9_SetBlendTextureParams(kind, params);
    return 0;
  }
  // A null or unsuitable graph means "no blend image", which is recorded as -1, and the call
  // succeeds.
  GraphicsSystem.blendGraph = -1;
  D3D9DrawSettings& d = D3D9Draw;
  const bool forcing = D3D9State.forceRefresh != 0;
  if (!forcing && d.blendTexture == nullptr) return 0;
  // The same order as in OpsDropDrawTexture: queued vertices still need the old blend texture.
  if (!forcing) Graphics_D3D9_FlushQueuedDraws();
  d.textureChanged = 1;
  if (d.blendTexture != nullptr) d.blendStale = 1;
  D3D9State.drawSetupDirty = 1;
  d.blendTexture = nullptr;
  return 0;
}

int Graphics_D3D9_ResyncDeviceState() {
  if (OpsNoDevice()) return -1;
  Graphics_D3D9_StateCache_Resend();
  // While this is set, the setters skip their "nothing changed" tests, so the settings reach the
  // device even where the records already match.
  D3D9State.forceRefresh = 1;
  const D3D9DrawSettings d = D3D9Draw;
  Graphics_D3D9_SetDrawBlendMode(d.blendMode, D3D9DrawMore.customBlend, d.textureAlphaTest, d.textureAlphaBlend);
  Graphics_D3D9_PrepareDraw(0);
  // Must be cleared again, or later setters would go on resending unchanged state and skipping the
  // flush of queued draws.
  D3D9State.forceRefresh = 0;
  return 0;
}

int Graphics_D3D9_GetMultiSampleQuality(int samples) {
  // 16 samples is the highest type Direct3D 9 defines.
  samples = std::min(samples, 16);
  // Asks only for the Direct3D object, not the device, so the query also works without a device.
  if (DirectX.D3D9Object == nullptr) return -1;
  GraphCreateSettings settings{};
  CaptureGraphCreateSettings(&settings);
  // The current creation settings are bent to describe a render target. Managed is turned off
  // because Direct3D 9 allows render targets only in the default pool.
  settings.renderTarget = 1;
  settings.managed = 0;
  TextureFormatDesc desc{};
  // The 256x256 size does not limit the answer: just the format number is taken from the
  // description.
  Graph_BuildTextureFormat(&settings, 256, 256, settings.renderTargetAlpha, 0, 0, 0, 0, &desc);
  Graph_ReleaseCapturedSettings(&settings);
  const int number = TextureFormatIndexFromDesc(&desc);
  if (number < 0 || number >= KV_D3D9_TEXTURE_FORMATS || D3D9Device.formats[number] == D3DFMT_UNKNOWN) return -1;
  D3DMULTISAMPLE_TYPE type = static_cast<D3DMULTISAMPLE_TYPE>(std::max(samples, 0));
  DWORD quality = 10000;
  // Type and quality are passed by address, and the quality held after the call is what the caller
  // gets.
  if (D3D9Obj_FitMultiSample_AnyThread(D3D9Device.formats[number], &type, &quality, 1, 0) != 0) return -1;
  return static_cast<int>(quality);
}

int Graphics_D3D9_PresentScreen() {
  const WindowSystemStateRecord& w = WindowSystemState;
  // While the window is inactive and a pause image is loaded, frames are not presented unless that
  // image is itself being drawn. Skipping counts as success.
  if (!w.active && !w.drawingPauseImage && w.pauseImageLoaded) return 0;
  const GraphicsSystemState& g = GraphicsSystem;
  // The one case that presents without the sub back buffer step is full-screen mode 2 with no
  // display area set and no user screen image.
  if (w.windowMode != 0 || g.actualFullScreenMode != 2 || g.graphDisplayAreaSet || g.userScreenImage != nullptr)
    Graphics_D3D9_PrepareSubBackBuffer();
  return D3D9Dev_PresentFrame();
}

void Graphics_D3D9_PrepareScreenCopy() {
  const GraphicsSystemState& g = GraphicsSystem;
  if (WindowSystemState.windowMode == 0 && g.actualFullScreenMode != 0) Graphics_D3D9_PrepareSubBackBuffer();
}

const ColorFormat* Graphics_D3D9_GetBackBufferColorFormat() {
  return Graphics_D3D9_ColorFormatFromD3DFormat(D3D9Device.backBufferFormat);
}

// ---------------------------------------------------------------------------
// Multisampling, movie frames and depth images

int Graphics_D3D9_ResolveMultisample(D3D9TextureData* texture, int surface) {
  // Accepts null, so callers can hand over the result of OpsFirstTexture unchecked. They must
  // flush the pending draws first, or those would be missing from the copy.
  if (texture == nullptr || texture->multisample == nullptr) return 0;
  IDirect3DSurface9* face = texture->surfaces[surface >= 0 && surface < 6 ? surface : 0];
  // StretchRect from a multisampled surface to a plain one averages the samples.
  if (face != nullptr) D3D9Dev_StretchRect(texture->multisample, nullptr, face, nullptr, D3DTEXF_NONE);
  return 0;
}

int Graphics_D3D9_CopyMovieFrame(TheoraDecoder* decoder, GraphHandleData* graph) {
  if (OpsNoDevice()) return -1;
  D3D9TextureData* t = OpsFirstTexture(graph);
  auto* frame = decoder != nullptr ? static_cast<IDirect3DSurface9*>(MovieYuvSurface_GetImage(decoder)) : nullptr;
  // No texture or no decoded frame is not an error; the graph simply keeps its earlier picture.
  if (t == nullptr || frame == nullptr) return 0;
  const GraphTexturePiece& piece = graph->shared->pieces[0];
  IDirect3DSurface9* level = nullptr;
  // GetSurfaceLevel adds a reference, which the release below balances on each frame.
  if (D3D9Tex_GetSurfaceLevel(static_cast<IDirect3DTexture9*>(t->texture), 0, &level) != D3D_OK || level == nullptr)
    return 0;
  const RECT used{0, 0, piece.usedWidth, piece.usedHeight};
  // StretchRect also converts the decoder's YUV pixels to the texture's RGB format. Only the used
  // part is copied, as the texture may be larger than the frame.
  D3D9Dev_StretchRect(frame, &used, level, &used, D3DTEXF_NONE);
  D3D9Unk_Release(level);
  return 0;
}

// The decoder's YUV surface of the movie that feeds the graph, copied into
// the graph's texture.
int D3D9_UpdateMovieTexture(GraphHandleData* graph) {
  if (graph == nullptr || graph->shared == nullptr) return -1;
  MovieHandleData* movie = MovieHandle_Lookup(graph->shared->movie);
  // Only Theora movies keep their frames in a surface that can be copied this way; others report
  // -1.
  if (movie == nullptr || !movie->isTheora) return -1;
  return Graphics_D3D9_CopyMovieFrame(movie->theora, graph);
}

int Graphics_D3D9_CheckDepthImage(GraphHandleData* graph) {
  // Null stands for "no depth target", which is a valid choice.
  if (graph == nullptr) return 0;
  D3D9TextureData* t = OpsFirstTexture(graph);
  return graph->shared->format.renderTarget && t != nullptr && t->depth != nullptr ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Switches

void Graphics_D3D9_SetFixedFunctionDrawing(int flag) {
  // The sense is reversed: flag 0 turns fixed-function drawing on and any other value turns it
  // off.
  const int fixed = flag == 0 ? 1 : 0;
  // Before start-up there is nothing queued or cached, so the choice is just stored.
  if (!GraphicsSystem.initialised) {
    D3D9Device.fixedFunctionDrawing = fixed;
    return;
  }
  if (fixed == D3D9Device.fixedFunctionDrawing) return;
  // Queued vertices were prepared for the old way of drawing and must go out before the switch.
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneEnded();
  D3D9Device.fixedFunctionDrawing = fixed;
  GraphicsSystem.drawSettingsChanged = 1;
  D3D9Batch.lastFlags = 1;
  // The two ways of drawing rely on different device state, so the cached state is sent again in
  // full.
  Graphics_D3D9_StateCache_Resend();
}

int Graphics_D3D9_SetUseShaders(int flag) {
  // Can be chosen only before start-up; afterwards the call is refused and nothing changes.
  if (GraphicsSystem.initialised) return -1;
  D3D9Device.shadersOff = flag == 0 ? 1 : 0;
  return 0;
}

int Graphics_D3D9_SetPerPixelLighting(int flag) {
  D3D9Device.perPixelLighting = flag;
  return 0;
}

const ColorFormat* Graphics_D3D9_GetScreenColorFormat() {
  // An unset depth of 0 is treated as 16 bits, and every depth other than 16 gets the 32-bit
  // format.
  const int depth = GraphicsSystem.colorBitDepth == 0 ? 16 : GraphicsSystem.colorBitDepth;
  return Graphics_D3D9_ColorFormatFromD3DFormat(depth == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8);
}

// ---------------------------------------------------------------------------
// The graphics core's entries

void D3D9_ClearDrawScreen(const RECT* rect) { Graphics_D3D9_ClearTarget(rect); }
void D3D9_ClearDepthBuffer(const RECT* rect) { Graphics_D3D9_ClearDepth(rect); }
int D3D9_SelectRenderTarget(int, int previousSurface, int, GraphHandleData* graph, GraphHandleData* previousGraph,
                            ShadowMapHandleData* shadowMap, ShadowMapHandleData*) {
  return Graphics_D3D9_SelectRenderTarget(graph, previousGraph, previousSurface, shadowMap);
}
int D3D9_BindRenderTarget(int slot, int target, int surface, int) {
  if (slot == 0) {
    GraphHandleData* graph = OpsSlotGraph(target);
    return Graphics_D3D9_SelectRenderTarget(graph, nullptr, 0, nullptr);
  }
  return Graphics_D3D9_BindRenderTargetSlot(slot, target, surface);
}
void D3D9_SetupDepthBuffer() { Graphics_D3D9_SetupDepthBuffer(); }
void D3D9_RefreshTargetAlphaState() { Graphics_D3D9_RefreshTargetAlphaFlag(); }
// The arguments are ignored: the area is read from GraphicsSystem.drawArea, so the core must store
// it there before calling. The projection entries below likewise read their matrices from
// GraphicsSystem.
int D3D9_SetDrawArea(int, int, int, int) { return Graphics_D3D9_ApplyDrawArea(); }
int D3D9_ApplyProjection(const Matrix4F*) {
  Graphics_D3D9_RefreshProjection();
  return 0;
}
int D3D9_SetProjectionMatrix(const Matrix4F*) {
  Graphics_D3D9_RefreshProjection();
  return 0;
}
void D3D9_RefreshProjection() { Graphics_D3D9_RefreshProjection(); }
int D3D9_LoadViewMatrix(const Matrix4F* matrix) { return Graphics_D3D9_StateCache_LoadViewMatrix(matrix); }
int D3D9_LoadWorldMatrix(const Matrix4F* matrix) { return Graphics_D3D9_StateCache_LoadWorldMatrix(matrix); }
void D3D9_SetViewTransform() { Graphics_D3D9_StateCache_LoadViewMatrix(&GraphicsSystem.viewF); }
void D3D9_SetWorldTransform() { Graphics_D3D9_StateCache_LoadWorldMatrix(&GraphicsSystem.worldF); }
// Blend mode, blend parameter and brightness are all packed into one draw colour, so a change to
// any of them rebuilds the whole value.
void D3D9_AlphaTestChanged() { Graphics_D3D9_RefreshDrawColour(); }
int D3D9_BlendModeChanged() {
  Graphics_D3D9_RefreshDrawColour();
  return 0;
}
void D3D9_DrawBrightChanged() { Graphics_D3D9_RefreshDrawColour(); }
void D3D9_BrightnessChanged() { Graphics_D3D9_RefreshDrawColour(); }
void D3D9_CustomBlendChanged() { Graphics_D3D9_RefreshDrawColour(); }
int D3D9_SetAddColor(int, int, int) {
  if (OpsNoDevice()) return -1;
  if (!D3D9State.forceRefresh) Graphics_D3D9_FlushQueuedDraws();
  const float* c = GraphicsSystem.addColorF;
  // The added colour fills the last three components; the first stays 0.
  const float value[4] = {0.0f, c[0], c[1], c[2]};
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 22, value, 1, 1);
  return 0;
}
int D3D9_SetBlendImage(GraphHandleData* graph, int kind, const int* params) {
  return Graphics_D3D9_SetBlendImage(graph, kind, params);
}
int D3D9_SetTextureFilter(int mode) { return Graphics_D3D9_StateCache_SetDrawMode(mode); }
int D3D9_SetMaxAnisotropy(int value) { return Graphics_D3D9_StateCache_SetMaxAnisotropy(value, -1); }
void D3D9_SetTextureAddressModeUV(int modeU, int modeV, int stage) {
  Graphics_D3D9_StateCache_SetAddressU(modeU, stage);
  Graphics_D3D9_StateCache_SetAddressV(modeV, stage);
}
int D3D9_SetTextureAddressMode(int mode, int stage) { return Graphics_D3D9_StateCache_SetAddressMode(mode, stage); }
int D3D9_SetTextureTransform(int use, const Matrix4F* matrix, int stage) {
  return Graphics_D3D9_StateCache_SetTextureTransform(use, matrix, stage);
}
int D3D9_SyncFogState() {
  const GraphicsSystemState& g = GraphicsSystem;
  // Sends only the switches that differ from the cached state, so a repeated call has no cost on
  // the device.
  if (D3D9State.fogEnable != g.fogEnable) Graphics_D3D9_StateCache_EnableFog(g.fogEnable);
  if (D3D9State.fog2Enable != g.heightFogEnable) Graphics_D3D9_StateCache_EnableSecondFog(g.heightFogEnable);
  return 0;
}
void D3D9_SetFogColor(uint32_t color) { Graphics_D3D9_StateCache_SetFogColor(color); }
void D3D9_SetFogDensity(float density) { Graphics_D3D9_StateCache_SetFogDensity(density); }
void D3D9_EnableFog(int flag) { Graphics_D3D9_StateCache_EnableFog(flag); }
void D3D9_SetFogMode(int mode) { Graphics_D3D9_StateCache_SetFogMode(mode); }
void D3D9_SetFogRange(float start, float end) { Graphics_D3D9_StateCache_SetFogRange(start, end); }
void D3D9_SetVerticalFogColor(uint32_t color) { Graphics_D3D9_StateCache_SetSecondFogColor(color); }
void D3D9_SetVerticalFogDensity(float first, float density) {
  Graphics_D3D9_StateCache_SetSecondFogDensity(first, density);
}
int D3D9_EnableVerticalFog(int flag) { return Graphics_D3D9_StateCache_EnableSecondFog(flag); }
int D3D9_SetVerticalFogMode(int mode) { return Graphics_D3D9_StateCache_SetSecondFogMode(mode); }
int D3D9_SetVerticalFogRange(float start, float end) { return Graphics_D3D9_StateCache_SetSecondFogRange(start, end); }
int D3D9_SetAmbientLight(const float* color) {
  if (color == nullptr) return -1;
  // Packed as 0x00RRGGBB with alpha left at 0, so (1.0, 0.5, 0.0) gives 0x00FF7F00.
  const uint32_t argb = static_cast<uint32_t>(static_cast<int>(color[0] * 255.0f) & 255) << 16 |
                        static_cast<uint32_t>(static_cast<int>(color[1] * 255.0f) & 255) << 8 |
                        static_cast<uint32_t>(static_cast<int>(color[2] * 255.0f) & 255);
  return Graphics_D3D9_StateCache_SetAmbient(argb);
}
int D3D9_EnableLight(int slot, int enable) { return Graphics_D3D9_StateCache_EnableLight(slot, enable); }
int D3D9_SetLight(int slot, const D3DLIGHT9* light) { return Graphics_D3D9_StateCache_SetLight(slot, light); }
int D3D9_SetLighting(int enable) { return Graphics_D3D9_StateCache_EnableLighting(enable); }
// Flag B is the shader lighting (pixel-shader c24, and the plain-3D shaders
// for lit lists); flag A the shadow-map switch (c21.w).
int D3D9_SetShaderFlagA(int flag) { return Graphics_D3D9_SetShadowMapSwitch(flag); }
int D3D9_SetShaderFlagB(int flag) { return Graphics_D3D9_SetShaderLightingFlag(flag); }
// The shadow constants carry which of the first three lights each slot shadows.
void D3D9_RefreshShadowLightFlags() { Graphics_D3D9_ShadowMap_SendParams(); }
int D3D9_SetIntegerQuadPath(int flag) {
  D3D9Device.integerQuad = flag;
  return 0;
}
int D3D9_NotifyDrawSettingChanged() { return 0; }
int D3D9_GetPaintMode() { return 2; }
int D3D9_FillGraph(GraphHandleData* graph, int red, int green, int blue, int alpha, int worker) {
  return Graphics_D3D9_FillImageColor(graph, red, green, blue, alpha, worker);
}
int D3D9_CopyDepthImage(GraphHandleData* dest, GraphHandleData* source) {
  return Graphics_D3D9_CopyDepthImage(dest, source);
}
int D3D9_CopyTargetToGraph(GraphHandleData* dest, GraphHandleData* source, int sourceTarget, int surface, int mip, int,
                           int, int x1, int y1, int x2, int y2, int destX, int destY) {
  return Graphics_D3D9_CopyTargetToImage(dest, source, sourceTarget, surface, mip, x1, y1, x2, y2, destX, destY);
}
int D3D9_LockRenderTarget(const RECT* rect, BASEIMAGE* image, int, GraphHandleData* graph, int surface, int,
                          int readOnly, int textureIndex) {
  return Graphics_D3D9_LockDrawTarget(rect, image, graph, surface, readOnly, textureIndex);
}
void D3D9_UnlockRenderTarget() { Graphics_D3D9_UnlockDrawTarget(); }
int D3D9_GetMultiSampleQuality(int samples) { return Graphics_D3D9_GetMultiSampleQuality(samples); }
void D3D9_CopyScreenPrepare() { Graphics_D3D9_PrepareScreenCopy(); }
const ColorFormat* D3D9_GetScreenColorFormat() { return Graphics_D3D9_GetScreenColorFormat(); }
const ColorFormat* D3D9_GetDisplayColorFormat() { return Graphics_D3D9_GetBackBufferColorFormat(); }
// Only checks that the graph can serve. The surface is bound later by
// Graphics_D3D9_SetupDepthBuffer, which finds it through GraphicsSystem.depthTarget.
int D3D9_SetDepthTarget(GraphHandleData* graph) { return Graphics_D3D9_CheckDepthImage(graph); }
int D3D9_SetExtraLightShaders(int flag) { return Graphics_D3D9_SetPerPixelLighting(flag); }
void D3D9_ReleaseUploadTextures() { Graphics_D3D9_SysMemPools_Empty(); }
int D3D9_SetSoftwareVertexOnly(int flag) {
  DirectX.D3D9SoftwareVertexOnly = flag;
  return 0;
}
int D3D9_BlitBackScreenToWindow(HWND window, const RECT* source, const RECT* dest) {
  return D3D9Dev_CopyToWindow(window, source, dest);
}
// The two reversals cancel out: fixedOn of 1 passes flag 0, which stores fixedFunctionDrawing as
// 1.
void D3D9_SetShaderSwitch(int fixedOn) { Graphics_D3D9_SetFixedFunctionDrawing(fixedOn == 0); }
// The waiting is done through DirectDraw 7, not through the Direct3D 9 device.
int D3D9_WaitVBlank(int count) { return DDraw7_WaitVBlanks(count); }
int D3D9_ResyncDeviceState() { return Graphics_D3D9_ResyncDeviceState(); }
int D3D9_Present() { return Graphics_D3D9_PresentScreen(); }
