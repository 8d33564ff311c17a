// Korvan: the Direct3D 9 back end's blend states. The current draw settings
// (or a caller's complete description) become the blend factors and
// operations, alpha test, texture factor, texture stages or one of the
// library's pixel shaders, and the stage textures; only what differs from
// the state cache reaches the device, unless the cache is being re-sent.
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvShadowMap.h"

// Turns these draw settings into device state in two steps: Derive fills a Plan from them without
// sending the blend states, then Apply compares the Plan with D3D9State and sends the differences.
// A caller's own description skips Derive and goes into the Plan as given. When neither the blend
// settings nor the cache call for a full pass, a changed texture is rebound by BindDrawTextures
// alone. Derive also writes batchFormat and drawSkip back here, and the blendStale and
// textureChanged flags decide which path the next call takes.
D3D9DrawSettings D3D9Draw = {0, 0, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, -1, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0};

IDirect3DBaseTexture9* Graphics_D3D9_TextureOfHandle(int handle) {
  // The kind bits in the handle pick the lookup: a shadow map yields its first backend texture,
  // and other values are tried as graphs.
  if (handle > 0 && (handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT == KV_HANDLEKIND_SHADOWMAP) {
    ShadowMapHandleData* map = ShadowMap_Lookup(handle, 0);
    return map != nullptr ? static_cast<IDirect3DBaseTexture9*>(map->backend[0]) : nullptr;
  }
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  // A graph is represented by the texture of its first draw piece, so a graph split over several
  // pieces yields one part of the image. The count is tested before the piece is indexed.
  if (graph == nullptr || graph->drawPieceCount < 1 || graph->drawPieces[0].piece == nullptr) return nullptr;
  if (!Graph_IsHardware(graph)) return nullptr;
  return D3D9TextureOf(*graph->drawPieces[0].piece)->texture;
}

namespace {

D3D9StateCache& S = D3D9State;

// What one application sets: the header states, the stage records with
// their textures, how far the stage walk goes, and the shader path.
struct Plan {
  D3D9BlendDescription d;
  IDirect3DBaseTexture9* textures[16];
  // Number of stages, counted from 0, that Apply visits; the ones beyond it lose their textures.
  int walk;
  // When set, Apply sends no texture-stage states and binds the shader at the end instead.
  bool shaderPath;
  bool shadows;  // shadow maps in use: the walk covers their samplers
  IDirect3DPixelShader9* shader;
};

// The -1 fields mean "leave as it is", so this record does not switch a stage off on the device.
// Apply uses kOff for that.
D3D9StageRecord Disabled() { return D3D9StageRecord{0, -1, 0, -1, -1, -1, -1, -1, -1}; }

// Binds one texture to a pixel sampler and, for stages 0 to 3, to the vertex sampler of the same
// number. One cache slot stands for both, so they must be set together. With compare false the
// call is sent even if the cache already holds the pointer.
void BindTexture(int stage, IDirect3DBaseTexture9* texture, bool compare) {
  IDirect3DBaseTexture9* cached = reinterpret_cast<IDirect3DBaseTexture9*>(S.stages[stage].texture);
  if (compare && cached == texture) return;
  D3D9Dev_SetTexture(static_cast<DWORD>(stage), texture);
  if (stage < 4) D3D9Dev_SetTexture(static_cast<DWORD>(D3DVERTEXTEXTURESAMPLER0 + stage), texture);
  S.stages[stage].texture = reinterpret_cast<uint64_t>(texture);
}

// The quick path's bindings for the current settings.
void BindDrawTextures() {
  const D3D9DrawSettings& s = D3D9Draw;
  // The stage numbers here must match the p.textures assignments in Derive, because this path
  // swaps textures under stage operations that an earlier full pass set up.
  if (s.blendTexture == nullptr) {
    BindTexture(0, s.mainTexture, false);
    return;
  }
  switch (s.blendTextureKind) {
    case 0:
      BindTexture(0, s.blendTexture, false);
      BindTexture(1, s.mainTexture, false);
      // The five-stage cross-fade of the stage table reads the main texture at stage 1 and again
      // at stage 3.
      BindTexture(3, s.mainTexture, false);
      break;
    case 1:
      BindTexture(0, s.blendTexture, false);
      // With texture alpha blending the wipe has an extra stage before the main texture, which
      // moves it from stage 1 to stage 2.
      BindTexture(s.textureAlphaBlend ? 2 : 1, s.mainTexture, false);
      break;
    case 2:
      BindTexture(0, s.mainTexture, false);
      BindTexture(1, s.blendTexture, false);
      break;
    default: break;
  }
}

void CopyStages(Plan& p, const D3D9StageRecord* entry) {
  // The table keeps the stage count in the texture field of the entry's first record. It is read
  // here and cleared below, so that it cannot be taken for a texture.
  int n = static_cast<int>(entry[0].texture);
  if (n > 16) n = 16;
  for (int i = 0; i < 16; ++i) p.d.stages[i] = i < n ? entry[i] : Disabled();
  p.d.stages[0].texture = 0;
  p.d.stageCount = n;
}

// The derivation from the draw settings (steps 3-8).
bool Derive(Plan& p, int useShaders) {
  const D3D9DrawSettings& s = D3D9Draw;
  // Zeroing makes all the texture pointers null, so a stage inside the walk that gets no texture
  // below is unbound by Apply.
  std::memset(&p, 0, sizeof(p));
  for (D3D9StageRecord& r : p.d.stages) r = Disabled();
  p.shaderPath = GraphicsSystem.shaderSupport == 1 && D3D9Device.shadersOff == 0 && useShaders != 0 &&
                 s.blendTexture == nullptr;
  int mode = s.blendMode;
  // Mode 0 is opaque drawing and gets replaced where that is not enough. A target with alpha takes
  // row 14 (ONE, ZERO), and a texture whose alpha matters takes row 1, which wins because it is
  // assigned later.
  if (mode == 0) {
    if (s.targetHasAlpha) mode = 14;
    if (s.mainTexture != nullptr) {
      if (s.textureAlphaBlend) mode = 1;
      if (s.blendTexture != nullptr && (s.blendTextureKind == 0 || s.blendTextureKind == 2) &&
          (s.textureAlphaBlend || s.textureAlphaTest)) {
        mode = 1;
      }
      if (s.blendTexture != nullptr && s.blendTextureKind == 1) mode = 1;
    }
  }
  const bool untexturedInvert = mode == 3;
  // Row 16 uses REVSUBTRACT, which gives destination minus source times alpha. Devices without the
  // operation stay on row 3, which multiplies the source by the inverted destination colour.
  if (mode == 3 && D3D9Device.nativeBlendOp) mode = 16;
  const D3D9BlendRow* row = Graphics_D3D9_BlendRow(mode);
  if (row == nullptr) return false;
  D3D9BlendDescription& d = p.d;
  d.srcBlend = row->src, d.destBlend = row->dest, d.blendOp = row->op;
  d.srcBlendAlpha = row->srcAlpha, d.destBlendAlpha = row->destAlpha, d.blendOpAlpha = row->opAlpha;
  d.alphaBlendEnable = row->blend;
  d.separateAlphaEnable = row->separate;
  if (mode == 32) {
    int* f[6] = {&d.srcBlend, &d.destBlend, &d.blendOp, &d.srcBlendAlpha, &d.destBlendAlpha, &d.blendOpAlpha};
    // Operations go through the factor map as well. This works because D3DBLENDOP runs from 1 to 5
    // like the first five mapped factors: index 0 gives 1 (ADD), index 2 gives 3 (REVSUBTRACT),
    // index 4 gives 5 (MAX). An index outside the map gives -1, which Factor leaves alone.
    for (int i = 0; i < 6; ++i) *f[i] = Graphics_D3D9_CustomFactor(s.customFactors[i]);
    d.alphaBlendEnable = s.customAlphaBlendEnable;
  }
  const int set = row->stageSet;
  d.textureFactor = 0xFFFFFFFFu;
  d.alphaTestEnable = 0;
  // Reference and function start from the cached values, so a draw without an alpha test causes no
  // needless device calls for them.
  d.alphaRef = S.alphaRef;
  d.alphaFunc = S.alphaFunc;
  const int colour = s.vertexColour ? 1 : 0, alpha = s.vertexAlpha ? 1 : 0;

  if (s.mainTexture == nullptr) {
    // Untextured.
    D3D9StageRecord& st = d.stages[0];
    st.texCoordIndex = 0;
    st.alphaOp = D3DTOP_SELECTARG2, st.alphaArg2 = D3DTA_DIFFUSE;
    d.stageCount = 1;
    if (untexturedInvert && !D3D9Device.nativeBlendOp) {
      st.colourOp = D3DTOP_SELECTARG1, st.colourArg1 = D3DTA_DIFFUSE;
    } else {
      switch (set) {
        case 0: st.colourOp = D3DTOP_SELECTARG2, st.colourArg2 = D3DTA_DIFFUSE; break;
        // Fades the colour towards the white texture factor as alpha falls. Under row 11, which
        // multiplies the destination by the source colour, alpha 0 then leaves the target as it
        // was.
        case 1: st.colourOp = D3DTOP_BLENDDIFFUSEALPHA, st.colourArg1 = D3DTA_DIFFUSE, st.colourArg2 = D3DTA_TFACTOR; break;
        case 2: st.colourOp = D3DTOP_SELECTARG1, st.colourArg1 = D3DTA_DIFFUSE | D3DTA_COMPLEMENT; break;
        case 4: st.colourOp = D3DTOP_MODULATE, st.colourArg1 = D3DTA_DIFFUSE, st.colourArg2 = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE; break;
        case 5:
          st.colourOp = D3DTOP_MODULATE, st.colourArg1 = D3DTA_DIFFUSE | D3DTA_COMPLEMENT;
          st.colourArg2 = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE;
          break;
        default:  // 3 and 6: times 4 through the white image
          st.colourOp = D3DTOP_MODULATE4X, st.colourArg1 = D3DTA_DIFFUSE, st.colourArg2 = D3DTA_TEXTURE;
          // MODULATE4X needs a second argument, and white is neutral: a diffuse value of 0.25
          // comes out as 1.0, and larger ones saturate there.
          p.textures[0] = Graphics_D3D9_TextureOfHandle(Graphics_GetWhiteTexture());
          if (set == 6) {
            D3D9StageRecord& s1 = d.stages[1];
            s1.texCoordIndex = 0;
            s1.colourOp = D3DTOP_MODULATE, s1.colourArg1 = D3DTA_CURRENT, s1.colourArg2 = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE;
            s1.alphaOp = D3DTOP_SELECTARG1, s1.alphaArg1 = D3DTA_CURRENT;
            d.stageCount = 2;
          }
          break;
      }
    }
    if (p.shaderPath) {
      p.shader = Graphics_D3D9_BaseShader_Untextured(set);
      // The shader replaces the stage operations. A count of 0 still gives a walk of 1 below, so
      // the texture of stage 0 is bound.
      d.stageCount = 0;
    }
    D3D9Draw.batchFormat = 0;
  } else if (s.blendTexture == nullptr) {
    // Single texture.
    int variant = !s.textureAlphaBlend && !s.textureAlphaTest && !S.zEnable ? 0 : s.textureAlphaBlend ? 1 : 2;
    // Variant 0 ignores the texture's alpha and is chosen only with depth off and neither texture
    // alpha flag set. With depth on, an opaque draw takes variant 2, so that its alpha comes from
    // the texture.
    CopyStages(p, Graphics_D3D9_StageTableEntry(set, 0, colour, alpha, variant));
    if (s.ignoreTextureColour) {
      if (d.stages[0].colourOp == D3DTOP_SELECTARG1) d.stages[0].colourOp = D3DTOP_SELECTARG2;
      if (d.stages[0].colourOp == D3DTOP_MODULATEALPHA_ADDCOLOR) d.stages[0].colourOp = D3DTOP_MODULATECOLOR_ADDALPHA;
    }
    p.textures[0] = s.mainTexture;
    if (s.textureAlphaTest) {
      // GREATER with 16 lets alpha 17 to 255 through. The branch below discards only pixels whose
      // alpha is 0.
      d.alphaTestEnable = 1, d.alphaFunc = D3DCMP_GREATER, d.alphaRef = 16;
    } else if (d.alphaBlendEnable && row->alphaTest) {
      d.alphaTestEnable = 1, d.alphaFunc = D3DCMP_GREATER, d.alphaRef = 0;
    }
    if (p.shaderPath) {
      p.shader = Graphics_D3D9_BaseShader_Textured(set, s.ignoreTextureColour ? 1 : 0, variant != 0 ? 1 : 0);
      d.stageCount = 0;
    }
    D3D9Draw.batchFormat = 1;
  } else {
    // Blend textures (never on the shader path).
    p.shaderPath = false;
    D3D9Draw.batchFormat = 2;
    // Cleared for each two-texture derivation; the wipe sets it again at border 255.
    D3D9Draw.drawSkip = 0;
    int variant = s.textureAlphaBlend ? 1 : s.textureAlphaTest ? 2 : 0;
    // Table kind 0 is the single-texture case, so the settings' kinds 0, 1 and 2 (cross-fade,
    // wipe, alpha mask) move up by one. Another kind makes the derivation fail before any blend
    // state is sent.
    static const int kKinds[3] = {1, 2, 3};
    int kind = s.blendTextureKind >= 0 && s.blendTextureKind <= 2 ? kKinds[s.blendTextureKind] : -1;
    if (kind < 0) return false;
    CopyStages(p, Graphics_D3D9_StageTableEntry(set, kind, colour, alpha, variant));
    if (s.blendTextureKind == 0) {
      // The ratio becomes the alpha of a white factor, so 128 gives 0x80FFFFFF. In the two-stage
      // cross-fade this alpha weights the blend texture and its complement weights the main one:
      // 255 shows the blend texture alone, 0 the main texture alone.
      d.textureFactor = (static_cast<uint32_t>(s.blendRatio & 255) << 24) | 0xFFFFFFu;
      p.textures[0] = s.blendTexture, p.textures[1] = s.mainTexture, p.textures[3] = s.mainTexture;
      if (s.textureAlphaTest || d.alphaBlendEnable || s.textureAlphaBlend) {
        d.alphaTestEnable = 1, d.alphaFunc = D3DCMP_GREATER, d.alphaRef = 0;
      }
      if (s.ignoreTextureColour) {
        // Only the colour side is redirected to the vertex colour. The alpha operations stay, so
        // the textures still shape the transparency.
        d.stages[0].colourOp = D3DTOP_SELECTARG1, d.stages[0].colourArg1 = D3DTA_DIFFUSE;
        int last = d.stageCount == 3 ? 2 : 1;
        for (int i = 1; i <= last; ++i) d.stages[i].colourOp = D3DTOP_SELECTARG1, d.stages[i].colourArg1 = D3DTA_CURRENT;
      }
    } else if (s.blendTextureKind == 1) {
      const int border = s.wipeBorder, range = s.wipeRange;
      if (border == 255) D3D9Draw.drawSkip = 1;
      const int mainStage = s.textureAlphaBlend ? 2 : 1;
      p.textures[0] = s.blendTexture;
      p.textures[mainStage] = s.mainTexture;
      if (range <= 1) {
        d.alphaTestEnable = 1, d.alphaFunc = D3DCMP_GREATEREQUAL;
        // A hard edge: pixels whose alpha reaches the border pass. At border 0 GREATEREQUAL would
        // pass everything, so a texture with alpha uses 1, which still drops its fully transparent
        // pixels.
        d.alphaRef = border == 0 && (s.textureAlphaBlend || s.textureAlphaTest) ? 1 : border;
        d.alphaBlendEnable = 0;
        d.textureFactor = 0x00FFFFFFu;
      } else {
        d.alphaTestEnable = 0;
        d.alphaBlendEnable = 1;
        int full, half, op1;
        // A soft edge comes in three ramp widths, made by multiplying alpha by 4, 2 or 1 in stage
        // 1: about 64, 128 or 256 mask levels. Here full is the distance the border travels, and
        // half is the part of it where the mask is lowered rather than raised.
        if (range <= 64) full = 1280, half = 1024, op1 = D3DTOP_MODULATE4X;
        else if (range <= 128) full = 768, half = 512, op1 = D3DTOP_MODULATE2X;
        else full = 512, half = 256, op1 = D3DTOP_MODULATE;
        d.stages[1].alphaOp = static_cast<int16_t>(op1);
        // For range 64 and border 128, e is 642 and dd is 638. That is below 1024, so 97 is
        // subtracted from the mask; times 4, mask 97 gives 0 and about 161 is opaque. At border 0,
        // dd is 1280, so 64 is added and even mask 0 becomes opaque. At border 255, dd is 0, and
        // subtracting 255 hides everything.
        int e = border * full / 255, dd = full - e;
        int factorAlpha;
        if (dd < half) {
          d.stages[0].alphaOp = D3DTOP_SUBTRACT;
          factorAlpha = 255 - dd * 255 / half;
        } else {
          d.stages[0].alphaOp = D3DTOP_ADD;
          factorAlpha = (dd - half) * (range <= 64 ? 64 : range <= 128 ? 128 : 255) / 256;
        }
        d.textureFactor = (static_cast<uint32_t>(factorAlpha & 255) << 24) | 0xFFFFFFu;
      }
      if (s.ignoreTextureColour) {
        D3D9StageRecord& m = d.stages[mainStage];
        if (m.colourArg1 == D3DTA_TEXTURE && m.colourOp == D3DTOP_SELECTARG1) {
          // Stage 0 of a wipe outputs the vertex colour, so CURRENT holds it here and can stand in
          // for the texture.
          m.colourArg1 = D3DTA_CURRENT;
        } else if (m.colourArg1 == D3DTA_TEXTURE && (m.colourOp == D3DTOP_MODULATE || m.colourOp == D3DTOP_MODULATE2X ||
                                                      m.colourOp == D3DTOP_MODULATE4X)) {
          // The second argument is the diffuse one, so selecting it drops the texture colour.
          m.colourOp = D3DTOP_SELECTARG2;
        } else if (m.colourArg1 == (D3DTA_TEXTURE | D3DTA_COMPLEMENT) && m.colourOp == D3DTOP_SELECTARG1) {
          m.colourArg1 = D3DTA_CURRENT | D3DTA_COMPLEMENT;
        }
      }
    } else {
      p.textures[0] = s.mainTexture, p.textures[1] = s.blendTexture;
      if (d.alphaBlendEnable) d.alphaTestEnable = 1, d.alphaFunc = D3DCMP_GREATER, d.alphaRef = 0;
      if (s.ignoreTextureColour) d.stages[0].colourArg1 = D3DTA_DIFFUSE;
    }
  }
  // Stage count bookkeeping.
  int count = d.stageCount;
  if (count != S.stagesInUse) {
    S.stagesInUse = count;
    int saved = S.forceRefresh;
    // The draw mode and anisotropy are set again with values the cache already holds, so the
    // refresh flag is raised for these calls. The old value is put back afterwards, because Apply
    // reads the same flag.
    S.forceRefresh = 1;
    if (S.drawMode >= 0 && S.drawMode <= 2) Graphics_D3D9_StateCache_SetDrawMode(S.drawMode);
    if (S.allAnisotropy > 0) Graphics_D3D9_StateCache_SetMaxAnisotropy(S.allAnisotropy, -1);
    S.forceRefresh = saved;
  }
  // One stage more than the count is visited so that Apply can write kOff there and end the
  // texture cascade. With three stages in use the walk is 4.
  p.walk = count + 1 > 16 ? 16 : count + 1;
  // Overrides.
  if (s.alphaTestFunc != -1) d.alphaTestEnable = 1, d.alphaFunc = s.alphaTestFunc, d.alphaRef = s.alphaTestRef;
  if (GraphicsSystem.shadowMapSlotCount > 0) {
    // The shadow maps in use go to samplers 8-10, clamped and linear.
    p.shadows = true;
    for (int j = 0; j < 3; ++j) {
      const int handle = GraphicsSystem.shadowMapSlots[j];
      IDirect3DBaseTexture9* map = handle > 0 ? Graphics_D3D9_TextureOfHandle(handle) : nullptr;
      if (map == nullptr) continue;
      const int sampler = 8 + j;
      p.textures[sampler] = map;
      Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
      Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      // The walk must reach the highest sampler used: a map in slot 1 alone goes to sampler 9 and
      // needs a walk of 10. Stages in between have null textures and are unbound.
      if (p.walk < sampler + 1) p.walk = sampler + 1;
    }
  }
  if (s.keepDestAlpha) {
    d.separateAlphaEnable = 1;
    // Source times 0 plus destination times 1 makes blending leave the target's alpha unchanged.
    // This comes last because it overrides the factors of the row and of mode 32.
    d.srcBlendAlpha = D3DBLEND_ZERO, d.destBlendAlpha = D3DBLEND_ONE, d.blendOpAlpha = D3DBLENDOP_ADD;
  }
  return true;
}

void Render(D3DRENDERSTATETYPE state, int32_t* cached, int32_t value, bool force) {
  if (!force && *cached == value) return;
  D3D9Dev_SetRenderState(state, static_cast<DWORD>(value));
  *cached = value;
}

// A blend factor or operation: -1 leaves it (forcing re-sends a cached value
// above 1).
void Factor(D3DRENDERSTATETYPE state, int32_t* cached, int32_t value, bool force) {
  // Rows with blending off carry -1 factors. Keeping the old factors then saves sending them again
  // when a blended mode returns.
  if (value == -1) {
    if (force && *cached > 1) D3D9Dev_SetRenderState(state, static_cast<DWORD>(*cached));
    return;
  }
  Render(state, cached, value, force);
}

void Stage(int i, D3DTEXTURESTAGESTATETYPE type, int16_t* cached, int value, bool force) {
  // Skipped even when forcing, so an argument that the operation does not read keeps its device
  // value.
  if (value == -1) return;
  if (!force && *cached == value) return;
  D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), type, static_cast<DWORD>(value));
  *cached = static_cast<int16_t>(value);
}

void StageOps(int i, const D3D9StageRecord& r, bool force) {
  D3D9StageRecord& c = S.stages[i];
  // The result argument is sent only if the device has the temporary register; -1 leaves it as it
  // is.
  if (D3D9Device.tempRegister && r.resultTemp != -1 && (force || c.resultTemp != r.resultTemp)) {
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_RESULTARG, r.resultTemp == 1 ? D3DTA_TEMP : D3DTA_CURRENT);
    c.resultTemp = r.resultTemp;
  }
  Stage(i, D3DTSS_ALPHAOP, &c.alphaOp, r.alphaOp, force);
  Stage(i, D3DTSS_ALPHAARG1, &c.alphaArg1, r.alphaArg1, force);
  Stage(i, D3DTSS_ALPHAARG2, &c.alphaArg2, r.alphaArg2, force);
  Stage(i, D3DTSS_COLOROP, &c.colourOp, r.colourOp, force);
  Stage(i, D3DTSS_COLORARG1, &c.colourArg1, r.colourArg1, force);
  Stage(i, D3DTSS_COLORARG2, &c.colourArg2, r.colourArg2, force);
}

// Written to stages past the last one in use. The DISABLE operations end the cascade there.
const D3D9StageRecord kOff = {0, -1, 0, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_DISABLE,
                              D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_DISABLE};

void Apply(const Plan& p, int keepStages) {
  const bool force = S.forceRefresh != 0;
  const D3D9BlendDescription& d = p.d;
  Render(D3DRS_ALPHAFUNC, &S.alphaFunc, d.alphaFunc, force);
  Render(D3DRS_ALPHAREF, &S.alphaRef, d.alphaRef, force);
  Render(D3DRS_ALPHATESTENABLE, &S.alphaTestEnable, d.alphaTestEnable, force);
  Render(D3DRS_ALPHABLENDENABLE, &S.alphaBlendEnable, d.alphaBlendEnable, force);
  if (!p.shaderPath && (force || S.textureFactor != d.textureFactor)) {
    D3D9Dev_SetRenderState(D3DRS_TEXTUREFACTOR, d.textureFactor);
  }
  S.textureFactor = d.textureFactor;
  const uint32_t f = d.textureFactor;
  // The factor is unpacked from the lowest byte up, leaving alpha last: 0x80FFFFFF becomes 1, 1, 1
  // and about 0.502.
  float floats[4] = {(f & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, ((f >> 16) & 255) / 255.0f, (f >> 24) / 255.0f};
  if (force || std::memcmp(floats, S.textureFactorF, sizeof(floats)) != 0) {
    std::memcpy(S.textureFactorF, floats, sizeof(floats));
    Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 5, floats, 1, 1);
  }
  Factor(D3DRS_SRCBLEND, &S.srcBlend, d.srcBlend, force);
  Factor(D3DRS_DESTBLEND, &S.destBlend, d.destBlend, force);
  Factor(D3DRS_BLENDOP, &S.blendOp, d.blendOp, force);
  Render(D3DRS_SEPARATEALPHABLENDENABLE, &S.separateAlphaEnable, d.separateAlphaEnable, force);
  Factor(D3DRS_SRCBLENDALPHA, &S.srcBlendAlpha, d.srcBlendAlpha, force);
  Factor(D3DRS_DESTBLENDALPHA, &S.destBlendAlpha, d.destBlendAlpha, force);
  Factor(D3DRS_BLENDOPALPHA, &S.blendOpAlpha, d.blendOpAlpha, force);
  // Stage states are limited to the blend stages the device reports, while textures are handled
  // for all 16 slots.
  const int deviceStages = D3D9Device.textureBlendStages > 16 ? 16 : D3D9Device.textureBlendStages;
  // A bound pixel shader overrides the fixed-function stages, so it has to go before their
  // operations can take effect.
  if (!keepStages && !p.shaderPath) Graphics_D3D9_StateCache_ClearPixelShader(0);
  if (force) {
    // A refresh cannot rely on the cache, so all 16 slots are sent, including null textures and
    // coordinate index 0 beyond the walk.
    for (int i = 0; i < 16; ++i) {
      if (i < p.walk) {
        BindTexture(i, p.textures[i], false);
        if (!p.shaderPath && i < deviceStages && d.stages[i].texCoordIndex != -1) {
          D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX,
                                       static_cast<DWORD>(d.stages[i].texCoordIndex));
          S.stages[i].texCoordIndex = d.stages[i].texCoordIndex;
        }
      } else {
        BindTexture(i, nullptr, false);
        if (i < deviceStages) {
          D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX, 0);
          S.stages[i].texCoordIndex = 0;
        }
      }
    }
    if (!keepStages && !p.shaderPath) {
      for (int i = 0; i < deviceStages; ++i) StageOps(i, i < d.stageCount && i < p.walk ? d.stages[i] : kOff, true);
    }
  } else {
    int i = 0;
    for (; i < p.walk; ++i) {
      // Stages 0 and 1 are visited whenever the walk includes them. After that the walk goes on
      // while the previous stage, just updated in the cache, is still enabled. Shadow maps and
      // keepStages lift this limit, because samplers may then matter beyond the last enabled
      // stage.
      bool go = i < 2 || p.shadows || keepStages ||
                (!p.shaderPath && i > 0 && S.stages[i - 1].alphaOp != D3DTOP_DISABLE);
      if (!go) break;
      BindTexture(i, p.textures[i], true);
      if (!p.shaderPath && i < deviceStages && d.stages[i].texCoordIndex != -1 &&
          S.stages[i].texCoordIndex != d.stages[i].texCoordIndex) {
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(i), D3DTSS_TEXCOORDINDEX,
                                     static_cast<DWORD>(d.stages[i].texCoordIndex));
        S.stages[i].texCoordIndex = d.stages[i].texCoordIndex;
      }
      if (!keepStages && !p.shaderPath && i < deviceStages) StageOps(i, i < d.stageCount ? d.stages[i] : kOff, false);
    }
    // Later stages lose their textures (stages 0-3 their vertex samplers too).
    for (; i < 16; ++i) BindTexture(i, nullptr, true);
  }
  if (!keepStages && p.shaderPath) Graphics_D3D9_StateCache_BindPixelShader(p.shader, 1);
}

}  // namespace

int Graphics_D3D9_StateCache_ApplyBlendState(const D3D9BlendDescription* description, int keepStages, int handles,
                                             int useShaders) {
  if (DirectX.Device9 == nullptr) return -1;
  D3D9DrawSettings& s = D3D9Draw;
  // The quick path is open only if no refresh is pending and the blend settings are unchanged. If
  // the texture is unchanged too, -1 reports that nothing was sent.
  if (description == nullptr && S.forceRefresh == 0 && s.blendStale == 0) {
    if (s.textureChanged == 0) return -1;
    BindDrawTextures();
    s.textureChanged = 0;
    S.drawSetupDirty = 1;
    return 0;
  }
  Plan p;
  if (description != nullptr) {
    std::memset(&p, 0, sizeof(p));
    p.d = *description;
    // The count is clamped to 0 to 16 because it bounds the loop over the fixed stage arrays
    // below.
    if (p.d.stageCount > 16) p.d.stageCount = 16;
    if (p.d.stageCount < 0) p.d.stageCount = 0;
    for (int i = 0; i < p.d.stageCount; ++i) {
      uint64_t t = p.d.stages[i].texture;
      // With handles set, the low 32 bits of the field are a library handle to look up; otherwise
      // the field holds the texture pointer itself.
      p.textures[i] = handles ? Graphics_D3D9_TextureOfHandle(static_cast<int>(static_cast<uint32_t>(t)))
                              : reinterpret_cast<IDirect3DBaseTexture9*>(t);
    }
    // The walk covers exactly the caller's stages; unlike Derive, no closing stage is added.
    p.walk = p.d.stageCount;
    p.shaderPath = false;
    Apply(p, keepStages);
    return 0;
  }
  // On failure the stale flags stay set, so the next call derives again.
  if (!Derive(p, useShaders)) return -1;
  Apply(p, keepStages);
  s.blendStale = 0;
  s.textureChanged = 0;
  S.drawSetupDirty = 1;
  return 0;
}

int Graphics_D3D9_StateCache_ApplyUserBlend(const D3D9BlendDescription* description, int keepStages, int handles,
                                            int useShaders) {
  // Queued draws belong to the old states and must go out before these change.
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_StateCache_ApplyBlendState(description, keepStages, handles, useShaders);
  // The device now holds the caller's states rather than those of the draw settings. Marking both
  // flags makes the next call without a description derive everything again.
  D3D9Draw.blendStale = 1;
  D3D9Draw.textureChanged = 1;
  S.drawSetupDirty = 1;
  return 0;
}
