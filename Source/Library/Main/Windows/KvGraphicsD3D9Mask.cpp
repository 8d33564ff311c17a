// Korvan: the Direct3D 9 mask layer. The mask image texture always mirrors
// the mask bytes (each byte in the alpha of its texel); the mask screen
// texture's level 0 is the render target while masking is effective.
#include "KvGraphicsD3D9Mask.h"

#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvShadowMap.h"

// Keeps a masked draw off the pixels the mask hides by drawing into a separate screen texture
// first. Graphics_D3D9_Mask_PrepareBeforeDraw copies the real target's rectangle there and
// remembers that target; Graphics_D3D9_Mask_CompositeAfterDraw draws the result back through the
// mask bytes or a mask graph, so the two run as a pair around the draw. On a resize the order is
// save, create, carry over: creation fills only empty fields, and the old screen's content is
// copied before it is released. This object owns the textures and the screen surface, while
// drawSurface is merely borrowed.
D3D9MaskSurfaces D3D9Mask;

namespace {

// Nulling after the release makes a second drop harmless and tells
// Graphics_D3D9_Mask_CreateSurfaces that the object has to be made again.
template <typename T>
void MaskDrop9(T*& object) {
  if (object != nullptr) D3D9Unk_Release(reinterpret_cast<IUnknown*>(object));
  object = nullptr;
}

int MaskFail9(const char16_t* message) {
  LogWriteUtf16(message);
  return -1;
}

// The smallest power of two that is at least n: 640 gives 1024, 512 stays 512, and 0 or less gives
// 1. The bound of 1 << 30 keeps the shift from overflowing.
int MaskPowerOfTwo9(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// Writes the mask bytes of a rectangle (inside the mask) into locked texels
// whose first row and column are the rectangle's top-left.
void MaskWriteTexels9(uint8_t* bits, int pitch, D3DFORMAT format, const RECT& r) {
  const MaskSystemState& m = MaskSystem;
  const int texel = Graphics_D3D9_Mask_TexelBytes(format);
  // A format without a known texel size, or a mask without bytes, writes nothing.
  if (texel == 0 || m.bytes == nullptr) return;
  for (int y = r.top; y < r.bottom; ++y) {
    const uint8_t* source = m.bytes + static_cast<size_t>(y) * m.pitch;
    uint8_t* row = bits + static_cast<size_t>(y - r.top) * pitch;
    if (texel == 4) {
      // In A8R8G8B8 the alpha is the last of the four bytes in memory; the colour bytes are left
      // alone.
      for (int x = r.left; x < r.right; ++x) row[(x - r.left) * 4 + 3] = source[x];
    } else {
      // In the 16-bit formats the alpha sits at the top of the second byte. A4R4G4B4 keeps the
      // mask byte's upper four bits as alpha, A1R5G5B5 the top bit alone; the lower bits fall into
      // the colour, which the composite does not read.
      for (int x = r.left; x < r.right; ++x) row[(x - r.left) * 2 + 1] = source[x];
    }
  }
}

// The real draw target's surface: a graph's multisample surface or its face
// surface, else the sub back buffer or the back buffer.
IDirect3DSurface9* MaskRealTarget9() {
  const GraphicsSystemState& g = GraphicsSystem;
  const int handle = g.targetHandle[0];
  if (g.shadowMapDrawing) {
    ShadowMapHandleData* map = ShadowMap_Lookup(handle, 1);
    return map != nullptr ? Graphics_D3D9_ShadowMap_TargetSurface(map) : nullptr;
  }
  if (handle != KV_TARGET_BACK_SCREEN && handle != KV_TARGET_FRONT_SCREEN && handle > 0) {
    GraphHandleData* graph = Graph_Lookup(handle, 0);
    if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.hardware ||
        graph->shared->pieceCount < 1)
      return nullptr;
    D3D9TextureData* t = D3D9TextureOf(graph->shared->pieces[0]);
    if (t->multisample != nullptr) return t->multisample;
    // A face index outside 0 to 5 falls back to face 0.
    const int face = g.targetSurface[0] >= 0 && g.targetSurface[0] < 6 ? g.targetSurface[0] : 0;
    return t->surfaces[face];
  }
  return D3D9Present.subBackBuffer != nullptr ? D3D9Present.subBackBuffer : D3D9Device.backBuffer;
}

// Binding a render target makes Direct3D 9 reset the viewport to the whole surface, which a state
// cache may not notice. The raised forceRefresh makes the draw area go out even if it looks
// unchanged; counting up and down, instead of setting 0, keeps a refresh that a caller already
// forces.
void MaskForcedViewport9() {
  const RECT& a = GraphicsSystem.drawArea;
  D3D9State.forceRefresh++;
  Graphics_D3D9_StateCache_SetViewportRect(a.left, a.top, a.right, a.bottom);
  D3D9State.forceRefresh--;
}

// Builds one texture stage. An argument of -1 goes with operations that read a single argument; a
// stage that wants a second colour argument sets colourArg2 afterwards.
D3D9StageRecord MaskStage9(IDirect3DBaseTexture9* texture, int coordinates, int alphaArg1, int alphaArg2, int alphaOp,
                           int colourArg1, int colourOp) {
  D3D9StageRecord r{};
  r.texture = reinterpret_cast<uint64_t>(texture);
  r.texCoordIndex = coordinates;
  r.resultTemp = -1;
  r.alphaArg1 = static_cast<int16_t>(alphaArg1);
  r.alphaArg2 = static_cast<int16_t>(alphaArg2);
  r.alphaOp = static_cast<int16_t>(alphaOp);
  r.colourArg1 = static_cast<int16_t>(colourArg1);
  r.colourArg2 = -1;
  r.colourOp = static_cast<int16_t>(colourOp);
  return r;
}

// Gives the size of the graph's first texture, not of its image, because the composite divides
// pixel positions by it to get texture coordinates.
int MaskGraphTextureOfGraph9(int handle, IDirect3DBaseTexture9** texture, int* width, int* height) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.hardware ||
      graph->shared->pieceCount < 1)
    return -1;
  const GraphTexturePiece& piece = graph->shared->pieces[0];
  *texture = D3D9TextureOf(graph->shared->pieces[0])->texture;
  *width = piece.textureWidth;
  *height = piece.textureHeight;
  return *texture != nullptr && *width > 0 && *height > 0 ? 0 : -1;
}

}  // namespace

// The composite reaches the lookup through this pointer, so it can be replaced. A replacement has
// to return 0 only with a texture and sizes above zero, since the composite divides by them.
int (*Graphics_D3D9_Mask_GraphTexture)(int, IDirect3DBaseTexture9**, int*, int*) = MaskGraphTextureOfGraph9;

int Graphics_D3D9_Mask_TexelBytes(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return 4;
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4: return 2;
    default: return 0;
  }
}

// Moves the current objects into the old fields and empties the current ones, so that creation
// builds new ones. The old fields are overwritten without a release and therefore have to be empty
// by then.
int Graphics_D3D9_Mask_SaveOldSurfaces() {
  D3D9MaskSurfaces& s = D3D9Mask;
  s.oldImageTexture = s.imageTexture;
  s.oldScreenTexture = s.screenTexture;
  s.oldScreenSurface = s.screenSurface;
  s.imageTexture = nullptr;
  s.screenTexture = nullptr;
  s.screenSurface = nullptr;
  return 0;
}

// Each object is created only when its field is null, so a call after a partial failure continues
// with what is still needed.
int Graphics_D3D9_Mask_CreateSurfaces(int width, int height) {
  D3D9MaskSurfaces& s = D3D9Mask;
  const D3D9DeviceInfo& d = D3D9Device;
  if (d.maskColorFormat == D3DFMT_UNKNOWN) {
    return MaskFail9(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
  }
  if (d.maskAlphaFormat == D3DFMT_UNKNOWN) {
    return MaskFail9(u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
  }
  s.textureWidth = MaskPowerOfTwo9(width);
  s.textureHeight = MaskPowerOfTwo9(height);
  if (s.imageTexture == nullptr) {
    if (D3D9Dev_CreateTexture(static_cast<UINT>(s.textureWidth), static_cast<UINT>(s.textureHeight), 1,
                              D3DUSAGE_DYNAMIC, d.maskAlphaFormat, D3DPOOL_DEFAULT, &s.imageTexture,
                              nullptr) != D3D_OK) {
      s.imageTexture = nullptr;
      return MaskFail9(u"マスク用イメージテクスチャの作成に失敗しました");
    }
    // Zero, then the bytes the mask already holds: the texture mirrors them.
    D3DLOCKED_RECT locked{};
    // A failed lock does not fail the creation; the texture then has undefined content until the
    // mask bytes are written again.
    if (D3D9Tex_LockRect(s.imageTexture, 0, &locked, nullptr, 0) == D3D_OK) {
      const size_t row = static_cast<size_t>(Graphics_D3D9_Mask_TexelBytes(d.maskAlphaFormat)) * s.textureWidth;
      auto* bits = static_cast<uint8_t*>(locked.pBits);
      for (int y = 0; y < s.textureHeight; ++y) std::memset(bits + static_cast<size_t>(y) * locked.Pitch, 0, row);
      const MaskSystemState& m = MaskSystem;
      // The texture is usually larger than the mask. A 640 by 480 mask fills that corner of a 1024
      // by 512 texture and the rest stays zero.
      const RECT whole{0, 0, m.width < s.textureWidth ? m.width : s.textureWidth,
                       m.height < s.textureHeight ? m.height : s.textureHeight};
      MaskWriteTexels9(bits, locked.Pitch, d.maskAlphaFormat, whole);
      D3D9Tex_UnlockRect(s.imageTexture, 0);
    }
  }
  if (s.screenTexture == nullptr) {
    if (D3D9Dev_CreateTexture(static_cast<UINT>(s.textureWidth), static_cast<UINT>(s.textureHeight), 1,
                              D3DUSAGE_RENDERTARGET, d.maskColorFormat, D3DPOOL_DEFAULT, &s.screenTexture,
                              nullptr) != D3D_OK) {
      s.screenTexture = nullptr;
      return MaskFail9(u"マスク用スクリーンテクスチャの作成に失敗しました");
    }
  }
  // Without the surface the call still returns 0; the users of screenSurface test it for null and
  // leave masking out.
  if (s.screenSurface == nullptr && D3D9Tex_GetSurfaceLevel(s.screenTexture, 0, &s.screenSurface) != D3D_OK) {
    s.screenSurface = nullptr;
  }
  return 0;
}

int Graphics_D3D9_Mask_CarryOverSurfaces(int oldWidth, int oldHeight) {
  D3D9MaskSurfaces& s = D3D9Mask;
  const RECT old{0, 0, oldWidth, oldHeight};
  Graphics_D3D9_Mask_UpdateRect(&old);
  MaskDrop9(s.oldImageTexture);
  if (s.oldScreenSurface != nullptr && s.screenSurface != nullptr) {
    // Queued draws may still aim at the old screen surface, so they have to land there before it
    // is copied.
    Graphics_D3D9_FlushQueuedDraws();
    D3D9Dev_StretchRect(s.oldScreenSurface, &old, s.screenSurface, &old, D3DTEXF_NONE);
    for (int slot = 0; slot < 8; ++slot) {
      if (D3D9State.renderTargets[slot] == s.oldScreenSurface) {
        // Slots that still hold the old surface move to the new one before the release below, so
        // the cache keeps no pointer to a freed object.
        Graphics_D3D9_StateCache_BindRenderTarget(s.screenSurface, slot);
      }
    }
  }
  MaskDrop9(s.oldScreenSurface);
  MaskDrop9(s.oldScreenTexture);
  return 0;
}

int Graphics_D3D9_Mask_PrepareBeforeDraw(const RECT* rect) {
  D3D9MaskSurfaces& s = D3D9Mask;
  if (MaskSystem.effective == 0 || s.screenSurface == nullptr) return 0;
  // Stored for the composite, which draws back into this same surface even though the mask screen
  // is the bound target by then.
  s.drawSurface = MaskRealTarget9();
  if (s.drawSurface == nullptr || rect->left >= rect->right || rect->top >= rect->bottom) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  // The mask screen starts as a copy of the real target, so blending in the masked draw sees the
  // pixels that are really behind it.
  D3D9Dev_StretchRect(s.drawSurface, rect, s.screenSurface, rect, D3DTEXF_NONE);
  return 0;
}

int Graphics_D3D9_Mask_CompositeAfterDraw(const RECT* rect) {
  D3D9MaskSurfaces& s = D3D9Mask;
  MaskSystemState& m = MaskSystem;
  if (m.effective == 0 || s.screenSurface == nullptr || s.drawSurface == nullptr) return 0;
  if (rect->left >= rect->right || rect->top >= rect->bottom) return 0;
  IDirect3DBaseTexture9* graphTexture = nullptr;
  int graphWidth = 0, graphHeight = 0;
  if (m.screenGraph != 0) {
    if (Graph_Lookup(m.screenGraph, 0) == nullptr) {
      // A mask graph that no longer exists is forgotten for good. One that exists but has no
      // usable texture keeps its handle, and this composite uses the mask bytes instead.
      m.screenGraph = 0;
    } else if (Graphics_D3D9_Mask_GraphTexture(m.screenGraph, &graphTexture, &graphWidth, &graphHeight) != 0) {
      graphTexture = nullptr;
    }
  }
  const bool useGraph = graphTexture != nullptr;
  D3D9StateCache& c = D3D9State;
  // The mask screen texture is sampled below and must not be the render target at the same time.
  Graphics_D3D9_StateCache_BindRenderTarget(s.drawSurface, 0);
  Graphics_D3D9_EnsureSceneBegun();
  // Remembered because the quad is drawn without depth testing; it is put back before returning.
  const int depthTest = c.zEnable;
  Graphics_D3D9_StateCache_EnableDepthTest(0);
  Graphics_D3D9_StateCache_ClearVertexShader(0);
  Graphics_D3D9_StateCache_ClearPixelShader(0);
  // DrawPrimitiveUP leaves stream 0 unbound on the device, so the cache is brought to the same
  // state beforehand.
  Graphics_D3D9_StateCache_BindVertexBuffer(nullptr, 0);
  Graphics_D3D9_StateCache_BindIndexBuffer(nullptr);
  MaskForcedViewport9();
  // Texel for pixel: point sampling of untransformed coordinates on every
  // stage the passes below read, whatever the masked draw left set.
  const D3D9ScreenQuadState quadState(0, D3D9ScreenQuadState::kSamplers, D3D9ScreenQuadState::kSamplers);

  // Without a mask graph the alpha test on the mask alpha picks the pixels,
  // which leaves that alpha as the written one. A target with an alpha
  // channel then gets the drawn alpha by a second pass: the first clears the
  // alpha where it writes, the second adds the mask screen's alpha there
  // (the mask alpha made 0 or 1 by saturating stages).
  const D3D9DeviceInfo& d = D3D9Device;
  // The second pass needs up to seven stages: one reading the mask, three more multiplying, one
  // complementing, one reading the screen and the disabled one that ends the chain.
  const bool keepAlpha = !useGraph && D3D9Draw.targetHasAlpha && d.textureBlendStages >= 7 &&
                         (d.caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0;
  D3D9BlendDescription desc{};
  desc.alphaTestEnable = useGraph ? 0 : 1;
  desc.alphaRef = 0;
  // Not reversed, pixels whose mask alpha is 0 are drawn back; reversed, those with any other
  // value.
  desc.alphaFunc = m.reverse != 0 ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
  desc.alphaBlendEnable = useGraph || keepAlpha ? 1 : 0;
  desc.separateAlphaEnable = keepAlpha ? 1 : 0;
  desc.textureFactor = 0xFFFFFFFFu;
  // A mask graph blends gradually by its alpha. With keepAlpha the colour is replaced (one, zero)
  // while the target's alpha is multiplied by zero for the second pass.
  desc.srcBlend = useGraph ? D3DBLEND_SRCALPHA : keepAlpha ? D3DBLEND_ONE : -1;
  desc.destBlend = useGraph ? D3DBLEND_INVSRCALPHA : keepAlpha ? D3DBLEND_ZERO : -1;
  desc.blendOp = useGraph || keepAlpha ? D3DBLENDOP_ADD : -1;
  desc.srcBlendAlpha = keepAlpha ? D3DBLEND_ZERO : -1;
  desc.destBlendAlpha = keepAlpha ? D3DBLEND_ZERO : -1;
  desc.blendOpAlpha = keepAlpha ? D3DBLENDOP_ADD : -1;
  desc.stageCount = 3;
  // Stage 0 supplies the mask screen's colour; stage 1 passes it on and replaces the alpha with
  // the mask's.
  desc.stages[0] = MaskStage9(s.screenTexture, 0, D3DTA_CURRENT, -1, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                              D3DTOP_SELECTARG1);
  if (!useGraph) {
    desc.stages[1] = MaskStage9(s.imageTexture, 1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                                D3DTOP_SELECTARG1);
  } else if (m.reverse != 0) {
    desc.stages[1] = MaskStage9(graphTexture, 1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                                D3DTOP_SELECTARG1);
  } else {
    // The texture factor is all ones, so this yields 1 minus the graph's alpha: an alpha of 0.25
    // draws back 75 percent of the mask screen and keeps 25 percent of the target.
    desc.stages[1] = MaskStage9(graphTexture, 1, D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTOP_SUBTRACT, D3DTA_CURRENT,
                                D3DTOP_SELECTARG1);
  }
  desc.stages[2] = MaskStage9(nullptr, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTOP_DISABLE);
  desc.stages[2].colourArg2 = D3DTA_DIFFUSE;
  Graphics_D3D9_StateCache_ApplyUserBlend(&desc, 0, 0, 0);
  // Channel 0 is served by the stages above. Channels 1 to 3 need a pixel shader; when it is
  // missing the stages stay in use.
  const int channel = m.graphChannel & 3;
  if (useGraph && GraphicsSystem.shaderSupport && channel != 0) {
    IDirect3DPixelShader9* shader =
        m.reverse != 0 ? D3D9Shaders.maskChannelReverse[channel] : D3D9Shaders.maskChannel[channel];
    if (shader != nullptr) Graphics_D3D9_StateCache_BindPixelShader(shader, 0);
  }
  // The positions are already in screen space, so no matrix applies. The field order and the 40
  // bytes of MaskVertex9 have to match this format.
  Graphics_D3D9_StateCache_UseFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);

  struct MaskVertex9 {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u0, v0, u1, v1;
  };
  static_assert(sizeof(MaskVertex9) == 40);
  const float tw = static_cast<float>(s.textureWidth), th = static_cast<float>(s.textureHeight);
  // The second coordinate set is scaled by the graph's texture when there is one, else by the mask
  // texture, which has the same size as the screen texture.
  const float gw = useGraph ? static_cast<float>(graphWidth) : tw, gh = useGraph ? static_cast<float>(graphHeight) : th;
  MaskVertex9 quad[4];
  const int xs[4] = {rect->left, rect->right, rect->left, rect->right};
  const int ys[4] = {rect->top, rect->top, rect->bottom, rect->bottom};
  for (int i = 0; i < 4; ++i) {
    const float x = static_cast<float>(xs[i]), y = static_cast<float>(ys[i]);
    // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. With the
    // shift, pixel 0 of a 1024 wide texture samples u = 0.5 / 1024, the centre of texel 0.
    quad[i] = MaskVertex9{x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, x / tw, y / th, x / gw, y / gh};
  }
  Graphics_D3D9_EnsureSceneBegun();
  D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(MaskVertex9));
  // For a mask byte of 1, 1/255 × 256 is above 1 and saturates to 1, and 0 stays 0; so w is
  // exactly 0 or 1.
  if (keepAlpha) {
    // Black with alpha = mask screen alpha × w, added: w = min(1, 256 × mask
    // alpha) (four × 4 stages), complemented unless reversed.
    D3D9BlendDescription add{};
    add.alphaTestEnable = 0;
    add.alphaRef = 0;
    add.alphaFunc = D3DCMP_ALWAYS;
    add.alphaBlendEnable = 1;
    add.separateAlphaEnable = 0;
    add.textureFactor = 0xFFFFFFFFu;
    // Adding with factors of one leaves the colour alone, as the source is black, and fills the
    // alpha that the first pass cleared. Elsewhere w is 0 and nothing is added.
    add.srcBlend = D3DBLEND_ONE;
    add.destBlend = D3DBLEND_ONE;
    add.blendOp = D3DBLENDOP_ADD;
    add.srcBlendAlpha = add.destBlendAlpha = add.blendOpAlpha = -1;
    int n = 0;
    // The diffuse alpha is 1, so multiplying by it leaves just the factor of 4 from MODULATE4X.
    add.stages[n++] = MaskStage9(s.imageTexture, 1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE4X, D3DTA_DIFFUSE,
                                 D3DTOP_SELECTARG1);
    for (int i = 0; i < 3; ++i)
      add.stages[n++] = MaskStage9(nullptr, 0, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_MODULATE4X, D3DTA_CURRENT,
                                   D3DTOP_SELECTARG1);
    // Not reversed, the drawn pixels are those with mask alpha 0, so w is turned into 1 - w to be
    // 1 there.
    if (m.reverse == 0)
      add.stages[n++] = MaskStage9(nullptr, 0, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SUBTRACT, D3DTA_CURRENT,
                                   D3DTOP_SELECTARG1);
    add.stages[n++] = MaskStage9(s.screenTexture, 0, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT,
                                 D3DTOP_SELECTARG1);
    add.stages[n] = MaskStage9(nullptr, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTOP_DISABLE);
    add.stages[n].colourArg2 = D3DTA_DIFFUSE;
    add.stageCount = n + 1;
    // Stages past the base state's first four may still hold the device's
    // defaults while the cache holds zeros: these are sent, not compared.
    for (int i = 0; i <= n; ++i) {
      D3D9StageRecord& cached = D3D9State.stages[i];
      // No stage built here contains -2, so every compared field differs and is sent.
      cached.texCoordIndex = cached.alphaOp = cached.alphaArg1 = cached.alphaArg2 = -2;
      cached.colourOp = cached.colourArg1 = cached.colourArg2 = -2;
    }
    Graphics_D3D9_StateCache_ApplyUserBlend(&add, 0, 0, 0);
    // Opaque black: the alpha of 1 feeds the multiplying stages and the black keeps the colour sum
    // unchanged.
    for (MaskVertex9& v : quad) v.diffuse = 0xFF000000u;
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(MaskVertex9));
  }
  ++GraphicsSystem.drawCallCounter;
  Graphics_D3D9_EnsureSceneEnded();
  Graphics_D3D9_EnsureSceneBegun();
  Graphics_D3D9_StateCache_EnableDepthTest(depthTest);
  // The mask screen becomes the target again, so that following draws keep going through the mask;
  // the viewport has to follow the binding.
  Graphics_D3D9_StateCache_BindRenderTarget(s.screenSurface, 0);
  MaskForcedViewport9();
  return 0;
}

// The fill value goes unused, as the texture is refreshed from the bytes. With a target height of
// 480 and a mask height of 512, rows 0 to 479 are written.
int Graphics_D3D9_Mask_FillScreen(int) {
  // The bytes already hold the fill, over the rows ClearMaskScreen covered:
  // those rows are written again so that the texture keeps mirroring them.
  const MaskSystemState& m = MaskSystem;
  int rows = GraphicsSystem.targetHeight;
  if (rows > m.height) rows = m.height;
  const RECT r{0, 0, m.width, rows};
  Graphics_D3D9_Mask_UpdateRect(&r);
  return 0;
}

int Graphics_D3D9_Mask_ReleaseSurfaces() {
  D3D9MaskSurfaces& s = D3D9Mask;
  // This has to come before the drops below, which null screenSurface and would leave nothing to
  // compare with.
  for (int slot = 0; slot < 8; ++slot) {
    // A released surface must not stay in the cache as if still bound.
    if (s.screenSurface != nullptr && D3D9State.renderTargets[slot] == s.screenSurface) {
      D3D9State.renderTargets[slot] = nullptr;
    }
  }
  MaskDrop9(s.imageTexture);
  MaskDrop9(s.screenSurface);
  MaskDrop9(s.screenTexture);
  // Only the reference is forgotten; the real target belongs to its graph or to the device.
  s.drawSurface = nullptr;
  return 0;
}

// Chooses between the mask screen and the real target. Waiting vertices and model draws go out
// first, since they were meant for the target bound until now.
int Graphics_D3D9_Mask_SelectRenderTarget() {
  D3D9MaskSurfaces& s = D3D9Mask;
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  IDirect3DSurface9* surface =
      MaskSystem.effective == 1 && s.screenSurface != nullptr ? s.screenSurface : MaskRealTarget9();
  // With no usable surface the current target stays bound and the call still returns 0.
  if (surface == nullptr) return 0;
  Graphics_D3D9_StateCache_BindRenderTarget(surface, 0);
  Backend_SetupDepthBuffer();
  // Last, because binding the target resets the viewport.
  MaskForcedViewport9();
  return 0;
}

// Copies changed mask bytes into the image texture. Without a texture nothing is lost, because its
// creation writes all the bytes held by then.
int Graphics_D3D9_Mask_UpdateRect(const RECT* rect) {
  D3D9MaskSurfaces& s = D3D9Mask;
  const MaskSystemState& m = MaskSystem;
  if (s.imageTexture == nullptr || m.bytes == nullptr) return 0;
  // Clipped to the mask (and the texture): the texture mirrors every byte.
  RECT r = *rect;
  // A rectangle from -10 to 50 becomes 0 to 50; one that lies wholly outside ends up empty and
  // returns 0 without a lock.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > m.width) r.right = m.width;
  if (r.bottom > m.height) r.bottom = m.height;
  if (r.right > s.textureWidth) r.right = s.textureWidth;
  if (r.bottom > s.textureHeight) r.bottom = s.textureHeight;
  if (r.left >= r.right || r.top >= r.bottom) return 0;
  D3DLOCKED_RECT locked{};
  // Locking just the rectangle makes pBits its top-left texel, which is the origin
  // MaskWriteTexels9 expects.
  if (D3D9Tex_LockRect(s.imageTexture, 0, &locked, &r, 0) != D3D_OK) return -1;
  MaskWriteTexels9(static_cast<uint8_t*>(locked.pBits), locked.Pitch, D3D9Device.maskAlphaFormat, r);
  D3D9Tex_UnlockRect(s.imageTexture, 0);
  return 0;
}
