// Korvan: the Direct3D 9 back end's draw preparation: the graphics core's
// draw settings and a draw's flags word become device state through the
// state cache and the draw-setting setters, each touched only when its value
// differs; and the preparation of draws with the caller's own shaders.
#include <cstring>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

namespace {

// The shared record of what the device was last given. Every direct device call here must be
// paired with its field, or later comparisons would skip a change that is needed.
D3D9StateCache& PS = D3D9State;

bool PrepHasDevice() { return DirectX.Device9 != nullptr; }

// Queued draws were prepared for the state the device has now, so they must go out before it
// changes. During a forced refresh they are left alone.
void PrepFlushUnlessForcing() {
  if (!PS.forceRefresh) Graphics_D3D9_FlushQueuedDraws();
}

D3DMATERIAL9 MaterialOfCore(const MaterialValues& m) {
  D3DMATERIAL9 out{};
  // 16 bytes are one D3DCOLORVALUE, four floats.
  std::memcpy(&out.Diffuse, m.diffuse, 16);
  std::memcpy(&out.Ambient, m.ambient, 16);
  std::memcpy(&out.Specular, m.specular, 16);
  std::memcpy(&out.Emissive, m.emissive, 16);
  out.Power = m.power;
  return out;
}

// Lights and material are brought up to date only for a draw that asks for lighting. An unlit draw
// leaves lightsChanged and materialChanged standing for the next lit one.
void PrepLighting(uint32_t flags) {
  GraphicsSystemState& g = GraphicsSystem;
  if ((flags & D3D9PREP_LIGHTING) && !g.lightingOff) {
    if (g.lightsChanged) {
      Graphics_ApplyLights();
    } else if (!PS.lighting) {
      Graphics_D3D9_StateCache_EnableLighting(1);
    }
    if (g.materialChanged) {
      g.materialChanged = 0;
      D3DMATERIAL9 m = MaterialOfCore(g.material);
      Graphics_D3D9_StateCache_LoadMaterial(&m, nullptr);
    }
    // The core stores these as "off" switches and the cache as "on" ones, hence the reversal
    // before comparing.
    const int diffuse = g.vertexDiffuseOff ? 0 : 1, specular = g.vertexSpecularOff ? 0 : 1;
    if (PS.diffuseFromVertex != diffuse) Graphics_D3D9_StateCache_SetDiffuseFromVertex(diffuse);
    if (PS.specularFromVertex != specular) Graphics_D3D9_StateCache_SetSpecularFromVertex(specular);
  } else if (PS.lighting && PrepHasDevice()) {
    PS.lighting = 0;
    PS.drawSetupDirty = 1;
    Graphics_D3D9_ModelShader_RefreshVariantCodes();
    D3D9Dev_SetRenderState(D3DRS_LIGHTING, FALSE);
  }
}

// Chooses the 3D or the 2D group of depth settings by the flags word. When the group's test is
// off, function and bias are left alone; their cache fields still tell what the device holds and
// are compared again at the next draw with the test on.
void PrepDepth(uint32_t flags) {
  const GraphicsSystemState& g = GraphicsSystem;
  const bool is3D = (flags & D3D9PREP_DEPTH_3D) != 0;
  const int enable = is3D ? g.depthTest3D : g.depthTest2D;
  if (enable != 0) {
    const int write = is3D ? g.depthWrite3D : g.depthWrite2D;
    const int func = is3D ? g.depthFunc3D : g.depthFunc2D;
    const int bias = is3D ? g.depthBias3D : g.depthBias2D;
    if (PS.zEnable != enable) Graphics_D3D9_StateCache_EnableDepthTest(enable);
    if (PS.zWrite != write) Graphics_D3D9_StateCache_EnableDepthWrite(write);
    if (PS.zFunc != func) Graphics_D3D9_StateCache_SetDepthFunc(func);
    if (PS.depthBias != bias) Graphics_D3D9_StateCache_SetDepthBias(bias);
    return;
  }
  // Without a device the cache must not change either, or it would record a state that was never
  // sent.
  if (!PrepHasDevice()) return;
  if (PS.zEnable) {
    PrepFlushUnlessForcing();
    D3D9Dev_SetRenderState(D3DRS_ZENABLE, 0);
    PS.zEnable = 0;
    PS.drawSetupDirty = 1;
  }
  // Only 2D draws also turn writing off; a 3D draw without the depth test leaves the write state
  // as it was.
  if (!is3D && PS.zWrite) {
    PrepFlushUnlessForcing();
    D3D9Dev_SetRenderState(D3DRS_ZWRITEENABLE, 0);
    PS.zWrite = 0;
    PS.drawSetupDirty = 1;
  }
}

// The blend settings; with the caller's blend only the shader-use test.
void PrepBlend(uint32_t flags, bool shadersUsable) {
  const GraphicsSystemState& g = GraphicsSystem;
  D3D9DrawSettings& d = D3D9Draw;
  const bool callerBlend = (flags & D3D9PREP_CALLER_BLEND) != 0;
  if (!callerBlend) {
    // Both stay 0 unless an image is drawn with transparency and has an alpha channel or a colour
    // key.
    int blendFlag = 0, testFlag = 0;
    if ((flags & D3D9PREP_IMAGE) && (flags & D3D9PREP_TRANS) &&
        (flags & (D3D9PREP_IMAGE_ALPHA | D3D9PREP_IMAGE_COLOUR_KEY))) {
      // In these cases blending replaces the colour-key test. A colour-key image in blend mode 0
      // and draw mode 0 gives blend 0, test 1; in blend mode 1 it gives blend 1, test 0.
      if ((g.blendMode != 0 && g.blendMode != 8) || (!(flags & D3D9PREP_INTEGER) && g.drawMode == 1)) {
        blendFlag = 1;
      } else {
        blendFlag = (flags & D3D9PREP_IMAGE_ALPHA) ? 1 : 0;
        testFlag = (flags & D3D9PREP_IMAGE_COLOUR_KEY) ? 1 : 0;
      }
    }
    // Only the low 24 bits of the brightness count: 0xFF808080 leaves 0x808080 and turns
    // modulation on, while 0xFFFFFF with any top byte needs none.
    const int colour = (flags & D3D9PREP_MODULATE_COLOUR) || (g.drawBright & 0xFFFFFFu) != 0xFFFFFFu ||
                               g.textInProgress
                           ? 1
                           : 0;
    const int alpha = (flags & D3D9PREP_MODULATE_ALPHA) || g.blendMode != 0 || g.blendParamAsAlpha ? 1 : 0;
    if (d.vertexColour != colour) Graphics_D3D9_SetModulateColor(colour);
    if (d.vertexAlpha != alpha) Graphics_D3D9_SetModulateAlpha(alpha);
    if (d.ignoreTextureColour != g.ignoreImageColor) Graphics_D3D9_SetIgnoreImageColor(g.ignoreImageColor);
    if (d.keepDestAlpha != g.keepDestAlpha) Graphics_D3D9_SetKeepDestinationAlpha(g.keepDestAlpha);
    bool differs = d.blendMode != g.blendMode || d.textureAlphaTest != testFlag || d.textureAlphaBlend != blendFlag;
    // The seven custom values are compared in every blend mode, so a change to them resends the
    // blend settings even when the mode is the same.
    for (int i = 0; i < 7; ++i) differs = differs || D3D9DrawMore.customBlend[i] != g.customBlend[i];
    if (differs) Graphics_D3D9_SetDrawBlendMode(g.blendMode, g.customBlend, testFlag, blendFlag);
    if (d.alphaTestFunc != g.alphaTestMode || d.alphaTestRef != g.alphaTestRef)
      Graphics_D3D9_SetAlphaTest(g.alphaTestMode, g.alphaTestRef);
  }
  // 0 only when the word has both the 3D depth and the specular flag, otherwise 1.
  const int use = !(flags & D3D9PREP_DEPTH_3D) || !(flags & D3D9PREP_SPECULAR) ? 1 : 0;
  const bool outOfStep =
      shadersUsable && ((PS.pixelShaderLibrary == 0 && use == 1) || (PS.pixelShaderLibrary == 1 && use == 0));
  // With the caller's own blend, stale blend marks are ignored and only a wrong shader choice
  // leads to a new apply. This comes after the setters above, so what they changed is covered.
  if (outOfStep || (!callerBlend && (d.blendStale || d.textureChanged)))
    Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, use);
}

// With the flag, eight samplers follow the core's modes; without it, the first four are clamped
// and the others keep what they have.
void PrepAddressModes(uint32_t flags) {
  const GraphicsSystemState& g = GraphicsSystem;
  if (!PrepHasDevice()) return;
  if (flags & D3D9PREP_ADDRESS_MODES) {
    for (int pass = 0; pass < 2; ++pass) {
      int32_t* cache = pass == 0 ? PS.addressU : PS.addressV;
      const int32_t* core = pass == 0 ? g.textureAddressU : g.textureAddressV;
      for (int i = 0; i < 8; ++i) {
        if (cache[i] == core[i]) continue;
        Graphics_D3D9_FlushQueuedDraws();
        // The core's value goes to the device unconverted, so it must already be a D3DTADDRESS
        // number.
        D3D9Dev_SetSamplerState(static_cast<DWORD>(i), pass == 0 ? D3DSAMP_ADDRESSU : D3DSAMP_ADDRESSV,
                                static_cast<DWORD>(core[i]));
        cache[i] = core[i];
        PS.drawSetupDirty = 1;
      }
    }
    return;
  }
  for (int i = 0; i < 4; ++i) {
    if (PS.addressU[i] == D3DTADDRESS_CLAMP && PS.addressV[i] == D3DTADDRESS_CLAMP) continue;
    Graphics_D3D9_FlushQueuedDraws();
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    PS.addressU[i] = PS.addressV[i] = PS.addressW[i] = D3DTADDRESS_CLAMP;
    PS.drawSetupDirty = 1;
  }
}

}  // namespace

// Brings the device in line with the core's settings for one flags word. Callers normally come
// through PrepareIfNeeded, which skips this when nothing has changed.
void Graphics_D3D9_PrepareDraw(uint32_t flags) {
  GraphicsSystemState& g = GraphicsSystem;
  PS.drawSetupDirty = 0;
  // Cleared before the steps and not again after them, so a change flagged while they run still
  // makes the next draw prepare.
  g.drawSettingsChanged = 0;
  const bool shadersUsable = g.shaderSupport != 0 && D3D9Device.shadersOff == 0;

  if (!(flags & D3D9PREP_KEEP_SHADERS)) {
    Graphics_D3D9_StateCache_ClearVertexShader(1);
    Graphics_D3D9_StateCache_ClearPixelShader(1);
  }
  // The cache forgets the bound buffers, so no later comparison can take the old ones for those of
  // the coming draw.
  PS.indexBuffer = nullptr;
  PS.vertexBuffer = nullptr;
  PS.vertexStride = 0;

  PrepLighting(flags);
  const int specular = (flags & D3D9PREP_SPECULAR) && !g.noSpecular ? 1 : 0;
  if (PS.specular != specular) Graphics_D3D9_StateCache_EnableSpecular(specular);
  PrepDepth(flags);
  if (PS.fillMode != g.fillMode) Graphics_D3D9_StateCache_SetFillMode(g.fillMode);
  const int fog = (flags & D3D9PREP_FOG) ? g.fogEnable : 0;
  if (PS.fogEnable != fog) Graphics_D3D9_StateCache_EnableFog(fog);

  PrepBlend(flags, shadersUsable);

  const int shade = (flags & D3D9PREP_GOURAUD) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
  if (PS.shadeMode != shade) Graphics_D3D9_StateCache_SetShadeMode(shade);
  if (PS.drawMode != g.drawMode) Graphics_D3D9_StateCache_SetDrawMode(g.drawMode);
  if (PS.allAnisotropy != g.maxAnisotropy) Graphics_D3D9_StateCache_SetMaxAnisotropy(g.maxAnisotropy, -1);

  // The cache uses the core's numbering, where 0 means no culling; it is not the D3DCULL_NONE
  // value sent to the device.
  if (flags & D3D9PREP_CULLING) {
    if (PS.cullMode != g.cullMode) Graphics_D3D9_StateCache_SetCullMode(g.cullMode);
  } else if (PS.cullMode != 0 && PrepHasDevice()) {
    PrepFlushUnlessForcing();
    D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    PS.cullMode = 0;
    PS.drawSetupDirty = 1;
  }

  if (!g.textureTransformSent) {
    Graphics_D3D9_StateCache_SetTextureTransform(g.textureTransformUse, &g.textureTransform, -1);
    g.textureTransformSent = 1;
    PS.drawSetupDirty = 1;
  }
  PrepAddressModes(flags);
  // What the steps above changed is what this word asks for: the next draw
  // with the same word need not prepare again.
  PS.drawSetupDirty = 0;
  // PrepareNeeded compares against this word, so a run of draws with equal flags and no changed
  // settings prepares once.
  D3D9Batch.lastFlags = static_cast<int32_t>(flags);
}

bool Graphics_D3D9_PrepareNeeded(uint32_t flags) {
  return GraphicsSystem.drawSettingsChanged || PS.drawSetupDirty || static_cast<int32_t>(flags) != D3D9Batch.lastFlags;
}

void Graphics_D3D9_PrepareIfNeeded(uint32_t flags) {
  // The library's own draws read the library's registers alone: the layers
  // of model drawing and of the application's shaders, which their draws
  // select, step aside again (what those draws left pending is drawn first).
  // The shader path selects its own layers.
  if (!(flags & D3D9PREP_KEEP_SHADERS) && D3D9ConstTable.activeMask != 1 && PrepHasDevice()) {
    Graphics_D3D9_FlushQueuedDraws();
    Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 1);
  }
  if (Graphics_D3D9_PrepareNeeded(flags)) Graphics_D3D9_PrepareDraw(flags);
}

// Prepares a draw with the caller's shaders. A userLayout from 0 up to KV_D3D9_USER_DECLS - 1
// selects a user vertex declaration; any other value falls back to the library's own format for 2D
// or 3D. The caller's shaders are bound last, because the preparation before may clear or replace
// them.
int Graphics_D3D9_PrepareShaderDraw(uint32_t flags, int userLayout, int is2D, int filter) {
  GraphicsSystemState& g = GraphicsSystem;
  D3D9DrawSettings& d = D3D9Draw;
  const bool device = PrepHasDevice();
  // Lets go of the library's image texture. The marks make PrepareIfNeeded run in full below and a
  // later image draw set its texture up again.
  if (device && d.mainTexture != nullptr) {
    PrepFlushUnlessForcing();
    d.textureChanged = 1;
    d.blendStale = 1;
    PS.drawSetupDirty = 1;
    d.mainTexture = nullptr;
  }
  flags |= D3D9PREP_SHADER_PATH;
  // Without a user vertex shader the device's own vertex processing feeds
  // the pixel shader the vertex colours as they are, as the Direct3D 11
  // back end's vertex shader does: no lighting.
  if (userLayout >= 0 && userLayout < KV_D3D9_USER_DECLS && g.userVertexShader <= 0) flags &= ~D3D9PREP_LIGHTING;
  Graphics_D3D9_PrepareIfNeeded(flags);
  // Both masks keep bit 0, the library's layer, and add one more: bit 1 for a filter (3), bit 3
  // otherwise (9).
  Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, filter ? 3 : 9);
  if (device) {
    if (PS.vertexDecl != nullptr || PS.forceRefresh) D3D9Dev_SetVertexDeclaration(nullptr);
    PS.vertexDecl = nullptr;
    PS.fvf = 0;
    PS.drawSetupDirty = 1;
  }

  D3D9BlendDescription desc{};
  // Mode -1 still tests, with "greater than 0": only pixels of alpha 0 are dropped, and alpha 1 of
  // 255 passes.
  if (g.alphaTestMode == -1) {
    desc.alphaTestEnable = 1, desc.alphaFunc = D3DCMP_GREATER, desc.alphaRef = 0;
  } else {
    desc.alphaTestEnable = 1, desc.alphaFunc = g.alphaTestMode, desc.alphaRef = g.alphaTestRef;
  }
  const D3D9BlendRow* row = Graphics_D3D9_BlendRow(g.blendMode);
  // Without a row the blend fields keep the zeros of the initialiser, so blending is off.
  if (row != nullptr) {
    desc.alphaBlendEnable = row->blend;
    desc.separateAlphaEnable = row->separate;
    desc.srcBlend = row->src, desc.destBlend = row->dest, desc.blendOp = row->op;
    desc.srcBlendAlpha = row->srcAlpha, desc.destBlendAlpha = row->destAlpha, desc.blendOpAlpha = row->opAlpha;
    // The device then subtracts by itself, destination minus source times alpha: 200 under a
    // source of 100 at alpha 0.5 becomes 150. The alpha channel's factors stay those of the row.
    if (g.blendMode == 3 && D3D9Device.nativeBlendOp) {
      desc.srcBlend = D3DBLEND_SRCALPHA, desc.destBlend = D3DBLEND_ONE, desc.blendOp = D3DBLENDOP_REVSUBTRACT;
    }
  }
  desc.textureFactor = 0xFFFFFFFFu;
  for (int i = 0; i < 16; ++i) {
    D3D9StageRecord& st = desc.stages[i];
    st = D3D9StageRecord{0, i, -1, -1, -1, -1, -1, -1, -1};
    const int handle = i < KV_TEXTURE_STAGES ? g.shaderTextures[i] : 0;
    st.texture = static_cast<uint32_t>(handle);
    // Ends as the highest stage with a texture plus one, gaps included: textures at 0 and 2 give
    // 3, none gives 0.
    if (handle != 0) desc.stageCount = i + 1;
  }
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_StateCache_ApplyBlendState(&desc, 1, 1, 1);
  // The state just applied belongs to the caller's shaders. These marks make the next library draw
  // prepare and apply its own blend again.
  d.blendStale = 1;
  d.textureChanged = 1;
  PS.drawSetupDirty = 1;

  const int stages = D3D9Device.textureBlendStages > 16 ? 16 : D3D9Device.textureBlendStages;
  for (int i = 0; i < stages && device; ++i) {
    // Each stage reads the coordinate set of its own number, and is sent again only when the cache
    // differs or a refresh is forced.
    if (PS.stages[i].texCoordIndex == i && !PS.forceRefresh) continue;
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(i));
    PS.stages[i].texCoordIndex = i;
  }

  if (userLayout < 0 || userLayout >= KV_D3D9_USER_DECLS) {
    if (device) {
      if (PS.vertexShader != nullptr || PS.forceRefresh) D3D9Dev_SetVertexShader(nullptr);
      if (PS.vertexDecl != nullptr || PS.forceRefresh) D3D9Dev_SetVertexDeclaration(nullptr);
      PS.vertexShader = nullptr;
      PS.vertexDecl = nullptr;
      PS.vertexShaderLibrary = 0;
      PS.fvf = 0;
      PS.drawSetupDirty = 1;
    }
    // The shader and declaration are cleared first, in both device and cache, so the library's
    // format 4 (2D) or 8 (3D) is selected from a clean start.
    Graphics_D3D9_SelectVertexFormat(is2D ? 4 : 8);
  } else {
    IDirect3DVertexDeclaration9* decl = D3D9Decls.user[userLayout];
    if (device) {
      if (PS.vertexDecl != decl || PS.forceRefresh) D3D9Dev_SetVertexDeclaration(decl);
      PS.vertexDecl = decl;
      // In Direct3D 9 a declaration replaces the FVF, so the cached FVF code no longer describes
      // the device.
      PS.fvf = 0;
      PS.drawSetupDirty = 1;
    }
    Graphics_D3D9_StateCache_BindVertexShaderHandle(g.userVertexShader);
  }
  // The function's result is that of the pixel shader's binding.
  return Graphics_D3D9_StateCache_BindPixelShaderHandle(g.userPixelShader);
}
