// Korvan: the Direct3D 11 back end's draw preparation: brings the device
// state in line with the graphics core's draw settings for the kind of draw
// a flags word describes, for library shaders and for the user's shaders.
// Leans on the state cache, the draw-settings setters and the normal draw
// set-up; every change goes through a setter that submits the batch first.
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"

namespace {

// Records a state off directly (the batch drawn first) and marks its state
// object for rebuilding.
void DropDirectly(int32_t* changed) {
  // Draws already queued belong to the old state, so they go out before it changes. For the same
  // reason callers write the new value into the description only after this returns.
  Graphics_D3D11_FlushQueuedDraws();
  *changed = 1;
  D3D11State.drawSetupDirty = 1;
}

// The core's culling setting the cache's Direct3D cull mode stands for.
int CullSetting(D3D11_CULL_MODE mode) { return mode == D3D11_CULL_FRONT ? 2 : mode == D3D11_CULL_BACK ? 1 : 0; }

}  // namespace

// Compares each cached state with the core's setting and calls a setter only where they differ,
// because a setter submits the batch: needless calls would break up batches.
void Graphics_D3D11_PrepareDraw(uint32_t flags) {
  GraphicsSystemState& g = GraphicsSystem;
  D3D11StateCache& c = D3D11State;
  D3D11DrawSettings& d = D3D11Draw;
  const bool device = D3D11Dev_Exists() != 0;
  // Both marks are cleared before the checks, not after, since changes made further down raise
  // drawSetupDirty again and that must survive this call.
  c.drawSetupDirty = 0;
  g.drawSettingsChanged = 0;

  if ((flags & DRAWPREP_LIGHTING) && !g.lightingOff) {
    if (g.lightsChanged)
      Graphics_ApplyLights();
    else if (!c.lightingEnable)
      Graphics_D3D11_StateCache_EnableLighting(1);
  } else if (c.lightingEnable && device) {
    Graphics_D3D11_FlushQueuedDraws();
    c.lightingEnable = 0;
    c.drawSetupDirty = 1;
  }
  if (g.materialChanged) {
    g.materialChanged = 0;
    Graphics_D3D11_StateCache_LoadMaterial(&g.material, nullptr);
  }
  // The core keeps these as "off" switches and the cache as "on" switches, hence the negation; the
  // comparison relies on the cache holding 0 or 1.
  if (c.vertexDiffuse != !g.vertexDiffuseOff) Graphics_D3D11_StateCache_UseVertexDiffuse(!g.vertexDiffuseOff);
  if (c.vertexSpecular != !g.vertexSpecularOff) Graphics_D3D11_StateCache_UseVertexSpecular(!g.vertexSpecularOff);
  int specular = !g.noSpecular && (flags & DRAWPREP_SPECULAR) ? 1 : 0;
  if (c.specularEnable != specular) Graphics_D3D11_StateCache_EnableSpecular(specular);

  // 2D and 3D draws keep separate depth settings; the flag selects which set is compared with the
  // single cached state.
  const bool depth3D = (flags & DRAWPREP_DEPTH_3D) != 0;
  int depthEnable = depth3D ? g.depthTest3D : g.depthTest2D;
  if (depthEnable != 0) {
    int write = depth3D ? g.depthWrite3D : g.depthWrite2D;
    int func = depth3D ? g.depthFunc3D : g.depthFunc2D;
    int bias = depth3D ? g.depthBias3D : g.depthBias2D;
    if (!c.depthDesc.DepthEnable) Graphics_D3D11_StateCache_EnableDepthTest(1);
    bool writing = c.depthDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
    // Both sides are reduced to a bool first, as the core's value is an integer and the cache's a
    // Direct3D write mask.
    if ((write != 0) != writing) Graphics_D3D11_StateCache_EnableDepthWrite(write);
    if (static_cast<int>(c.depthDesc.DepthFunc) != func) Graphics_D3D11_StateCache_SetDepthFunc(func);
    if (c.rasterDesc.DepthBias != bias) Graphics_D3D11_StateCache_SetDepthBias(bias);
  } else {
    // With the test off, the depth function and bias stay as cached; they are compared again once
    // a draw turns the test on.
    if (c.depthDesc.DepthEnable) Graphics_D3D11_StateCache_EnableDepthTest(0);
    if (c.depthDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL && device) {
      DropDirectly(&c.depthChanged);
      c.depthDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    }
  }
  if (static_cast<int>(c.rasterDesc.FillMode) != g.fillMode) Graphics_D3D11_StateCache_SetFillMode(g.fillMode);
  int fog = (flags & DRAWPREP_FOG) ? g.fogEnable : 0;
  if (c.fogEnable != fog) Graphics_D3D11_StateCache_EnableFog(fog);
  Graphics_D3D11_StateCache_SyncFogModeWord();

  // Draws with the user's shaders skip this block; Graphics_D3D11_PrepareUserShaderDraw sets
  // blending and the alpha test itself after calling here.
  if (!(flags & DRAWPREP_USER_SHADER)) {
    int alphaBlendNeeded = 0, alphaTestUsable = 0;
    if ((flags & DRAWPREP_TEXTURED) && (flags & DRAWPREP_TRANS) &&
        (flags & (DRAWPREP_IMAGE_ALPHA | DRAWPREP_IMAGE_ALPHA_TEST))) {
      // Blend mode 0 on a pixel-aligned draw whose image has only the alpha-test flag gives
      // alphaTestUsable 1 and alphaBlendNeeded 0. The same draw unaligned with draw mode 1 gives 0
      // and 1, so it is blended instead.
      if ((g.blendMode != 0 && g.blendMode != 8) || (!(flags & DRAWPREP_PIXEL_ALIGNED) && g.drawMode == 1)) {
        alphaBlendNeeded = 1;
      } else {
        alphaTestUsable = (flags & DRAWPREP_IMAGE_ALPHA_TEST) ? 1 : 0;
        alphaBlendNeeded = (flags & DRAWPREP_IMAGE_ALPHA) ? 1 : 0;
      }
    }
    if (d.ignoreImageColor != g.ignoreImageColor) Graphics_D3D11_DrawSet_IgnoreImageColor(g.ignoreImageColor);
    if (d.keepDestAlpha != g.keepDestAlpha) Graphics_D3D11_DrawSet_KeepDestAlpha(g.keepDestAlpha);
    bool paramsDiffer = false;
    // The seven custom parameters can change while the blend mode stays the same, so they are
    // compared as well.
    for (int i = 0; i < 7; ++i) paramsDiffer = paramsDiffer || d.blendParams[i] != g.customBlend[i];
    if (d.blendMode != g.blendMode || paramsDiffer || d.alphaTestUsable != alphaTestUsable ||
        d.alphaBlendNeeded != alphaBlendNeeded)
      Graphics_D3D11_DrawSet_BlendMode(g.blendMode, g.customBlend, alphaTestUsable, alphaBlendNeeded);
    if (d.alphaTestMode != g.alphaTestMode || d.alphaTestRef != g.alphaTestRef)
      Graphics_D3D11_DrawSet_AlphaTest(g.alphaTestMode, g.alphaTestRef);
    // A missing pixel shader, or one not marked as normal, also calls for the set-up, even if no
    // draw setting changed.
    if (d.shaderSelectionDirty || d.textureChanged || (g.shaderSupport && !(c.pixelShader && c.pixelShaderNormal)))
      Graphics_D3D11_Shader_NormalDraw_Setup();
  }

  if (c.drawMode != g.drawMode) Graphics_D3D11_StateCache_SetDrawMode(g.drawMode);
  if (c.commonAnisotropy != g.maxAnisotropy) Graphics_D3D11_StateCache_SetMaxAnisotropy(g.maxAnisotropy, -1);
  if (flags & DRAWPREP_CULLING) {
    if (CullSetting(c.rasterDesc.CullMode) != g.cullMode) Graphics_D3D11_StateCache_SetCulling(g.cullMode);
  } else if (c.rasterDesc.CullMode != D3D11_CULL_NONE && device) {
    // A draw without the culling flag is forced to no culling, whatever the core's setting; the
    // next draw with the flag restores it through the comparison above.
    DropDirectly(&c.rasterChanged);
    c.rasterDesc.CullMode = D3D11_CULL_NONE;
  }
  if (!g.textureTransformSent) {
    Graphics_D3D11_StateCache_SetTextureMatrix(g.textureTransformUse, &g.textureTransform);
    g.textureTransformSent = 1;
    c.drawSetupDirty = 1;
  }
  // Bounded by both counts, as the loop indexes the core's stages and the cache's samplers
  // together.
  for (int i = 0; i < KV_TEXTURE_STAGES && i < KV_D3D11_SAMPLER_COUNT; ++i) {
    const D3D11_SAMPLER_DESC& s = c.samplerDescs[i];
    if (flags & DRAWPREP_ADDRESS_MODES) {
      int u = g.textureAddressU[i], v = g.textureAddressV[i];
      if (u == v) {
        if (static_cast<int>(s.AddressU) != u || static_cast<int>(s.AddressV) != v)
          Graphics_D3D11_StateCache_SetAddressModeUVW(u, i);
      } else {
        if (static_cast<int>(s.AddressU) != u) Graphics_D3D11_StateCache_SetAddressModeU(u, i);
        if (static_cast<int>(s.AddressV) != v) Graphics_D3D11_StateCache_SetAddressModeV(v, i);
      }
    } else if (i < 4 && (s.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || s.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)) {
      // Without the address-mode flag only the first four stages return to clamping; later ones
      // keep their modes.
      Graphics_D3D11_StateCache_SetAddressModeUVW(D3D11_TEXTURE_ADDRESS_CLAMP, i);
    }
  }
  // Kept so that Graphics_D3D11_PrepareUserShaderDraw can skip this work when the flags repeat and
  // nothing is marked changed.
  d.lastFlags = flags;
}

// Returns -1 without a device or without a user pixel shader. The latter is found last, so
// blending, textures and the other stages have already been changed by then.
int Graphics_D3D11_PrepareUserShaderDraw(uint32_t flags, int is2D) {
  GraphicsSystemState& g = GraphicsSystem;
  D3D11StateCache& c = D3D11State;
  D3D11DrawSettings& d = D3D11Draw;
  if (!D3D11Dev_Exists()) return -1;
  // Forgets the library's current texture, since the user's shader textures are about to be bound;
  // the raised marks make the next library draw select its texture and shader again.
  if (d.texture != nullptr) {
    if (!c.forceRefresh) Graphics_D3D11_FlushQueuedDraws();
    d.textureChanged = 1;
    d.shaderSelectionDirty = 1;
    d.texture = nullptr;
    d.textureView = nullptr;
    c.drawSetupDirty = 1;
  }
  // The bits are added, not or-ed, so the caller must not pass any of them already set: a sum
  // would carry into other flags.
  flags += is2D ? 0x5500u : 0x5D00u;
  if (g.drawSettingsChanged || c.drawSetupDirty || flags != d.lastFlags) Graphics_D3D11_PrepareDraw(flags);
  if (g.alphaTestMode == -1) {
    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    Graphics_D3D11_StateCache_SetAlphaTestFunc(5);
  } else {
    Graphics_D3D11_StateCache_SetAlphaTestRef(g.alphaTestRef);
    Graphics_D3D11_StateCache_SetAlphaTestFunc(g.alphaTestMode);
  }
  const int* p = g.customBlend;
  // Mode 3 is replaced by 16 for the user's shaders; other modes pass through unchanged.
  int mode = g.blendMode == 3 ? 16 : g.blendMode;
  Graphics_D3D11_StateCache_SelectBlend(mode, p[0], p[1], p[2], p[3], p[4], p[5], p[6], g.keepDestAlpha);

  // The shader textures go to the pixel stage, and to the vertex and the
  // geometry stage while the user's shaders of those stages are set.
  ID3D11VertexShader* vertex = Graphics_D3D11_UserVertexShader();
  ID3D11GeometryShader* geometry = Graphics_D3D11_UserGeometryShader();
  Graphics_D3D11_StateCache_ShareTextureViews(vertex != nullptr, geometry != nullptr);
  ID3D11ShaderResourceView* views[KV_TEXTURE_STAGES] = {};
  int highest = -1;
  for (int i = 0; i < KV_TEXTURE_STAGES; ++i) {
    views[i] = Graphics_D3D11_ShaderTextureView(g.shaderTextures[i]);
    if (views[i] != nullptr) highest = i;
  }
  // Binds up to the highest texture in use, gaps included: textures at stages 0 and 2 bind three
  // views, with a null at stage 1. With no texture set, nothing is bound here.
  if (highest >= 0) Graphics_D3D11_StateCache_BindTextureViews(0, highest + 1, views);

  if (vertex != nullptr) {
    Graphics_D3D11_StateCache_BindVertexShader(vertex, 0);
  } else {
    ID3D11VertexShader* standard = D3D11Backend.baseVertexShaders[is2D ? 7 : 6];
    if (c.vertexShader != standard || c.forceRefresh) {
      // Set on the context directly, so the cache has to be updated by hand; otherwise the
      // comparison above would work from a stale shader.
      D3D11Ctx_VSSetShader(standard, nullptr, 0);
      c.vertexShader = standard;
      c.vertexShaderNormal = 1;
      c.drawSetupDirty = 1;
    }
  }
  if (geometry != nullptr) {
    Graphics_D3D11_StateCache_BindGeometryShader(geometry);
  } else if (c.geometryShader != nullptr) {
    // A geometry shader left from an earlier draw would still process this one's primitives, so it
    // is removed.
    D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
    c.geometryShader = nullptr;
    c.drawSetupDirty = 1;
  }
  ID3D11PixelShader* pixel = Graphics_D3D11_UserPixelShader();
  if (pixel == nullptr) return -1;
  Graphics_D3D11_StateCache_BindPixelShader(pixel, 0);
  return 0;
}
