// Korvan: the Direct3D 11 back end's state objects: the sampler, rasterizer,
// depth-stencil and blend builders with their caches, the library's blend
// table, the commit before every draw call and the resend of the whole state
// cache. Leans on the state cache, the constant buffers and the call layer.
#include <cfloat>
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"

// ---------------------------------------------------------------------------
// Blend table

namespace {
constexpr D3D11_BLEND Z = D3D11_BLEND_ZERO, O = D3D11_BLEND_ONE, SC = D3D11_BLEND_SRC_COLOR,
                      ISC = D3D11_BLEND_INV_SRC_COLOR, SA = D3D11_BLEND_SRC_ALPHA, ISA = D3D11_BLEND_INV_SRC_ALPHA,
                      DA = D3D11_BLEND_DEST_ALPHA, IDA = D3D11_BLEND_INV_DEST_ALPHA, DC = D3D11_BLEND_DEST_COLOR,
                      IDC = D3D11_BLEND_INV_DEST_COLOR;
// RSUB computes destination x its factor minus source x its factor, so the rows that use it darken
// what is already in the target.
constexpr D3D11_BLEND_OP ADD = D3D11_BLEND_OP_ADD, RSUB = D3D11_BLEND_OP_REV_SUBTRACT;

// Packs one table row. The blend description takes enable first, then the colour factors and
// operation, then the alpha ones. The write mask is fixed at 0x0F, so all four channels are
// written in every mode.
constexpr D3D11BlendModeRow Row(int kind, int enable, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op,
                                D3D11_BLEND srcA, D3D11_BLEND dstA, D3D11_BLEND_OP opA, int alphaTest) {
  return D3D11BlendModeRow{kind, {enable, src, dst, op, srcA, dstA, opA, 0x0F}, alphaTest};
}
}  // namespace

const D3D11BlendModeRow D3D11BlendModeTable[KV_D3D11_BLEND_MODES] = {
    Row(0, 0, O, Z, ADD, O, Z, ADD, 1),          // 0
    Row(0, 1, SA, ISA, ADD, SA, ISA, ADD, 1),    // 1
    Row(0, 1, SA, O, ADD, SA, O, ADD, 1),        // 2
    Row(0, 1, IDC, Z, ADD, IDA, Z, ADD, 1),      // 3
    Row(0, 1, Z, SC, ADD, Z, SA, ADD, 0),        // 4
    Row(0, 1, SA, O, ADD, SA, O, ADD, 1),        // 5
    Row(0, 0, O, Z, ADD, O, Z, ADD, 1),          // 6
    Row(0, 0, O, Z, ADD, O, Z, ADD, 1),          // 7
    Row(0, 1, Z, O, ADD, Z, O, ADD, 0),          // 8
    Row(0, 1, IDC, Z, ADD, IDA, Z, ADD, 0),      // 9
    Row(2, 1, SA, ISA, ADD, SA, ISA, ADD, 1),    // 10
    Row(1, 1, Z, SC, ADD, Z, SA, ADD, 1),        // 11
    Row(3, 1, SA, ISA, ADD, SA, ISA, ADD, 1),    // 12
    Row(3, 1, SA, O, ADD, SA, O, ADD, 1),        // 13
    Row(0, 1, O, Z, ADD, O, Z, ADD, 0),          // 14
    Row(0, 1, O, ISA, ADD, O, ISA, ADD, 0),      // 15
    Row(0, 1, SA, O, RSUB, SA, O, RSUB, 1),      // 16
    Row(4, 1, O, ISA, ADD, O, ISA, ADD, 1),      // 17
    Row(4, 1, O, O, ADD, O, O, ADD, 1),          // 18
    Row(4, 1, O, O, RSUB, O, O, RSUB, 1),        // 19
    Row(5, 1, O, ISA, ADD, O, ISA, ADD, 1),      // 20
    Row(6, 1, O, ISA, ADD, O, ISA, ADD, 1),      // 21
    Row(6, 1, O, O, ADD, O, O, ADD, 1),          // 22
    Row(0, 1, Z, Z, ADD, Z, Z, ADD, 0),          // 23
    Row(0, 1, O, ISA, ADD, O, ISA, ADD, 0),      // 24
    Row(0, 1, O, O, ADD, Z, O, ADD, 0),          // 25
    Row(0, 1, DC, ISA, ADD, Z, O, ADD, 0),       // 26
    Row(0, 1, Z, ISC, ADD, Z, ISA, ADD, 0),      // 27
    Row(0, 1, SA, ISA, ADD, O, ISA, ADD, 0),     // 28
    Row(0, 1, SA, O, ADD, O, O, ADD, 0),         // 29
    Row(0, 1, DC, ISA, ADD, ISA, ISA, ADD, 0),   // 30
    Row(0, 1, O, ISC, ADD, ISA, ISA, ADD, 0),    // 31 (alpha factors take no colour)
    Row(0, 1, SA, ISA, ADD, SA, ISA, ADD, 0),    // 32 (user factors; only its alpha test is read)
    Row(0, 1, Z, O, ADD, O, Z, ADD, 0),          // 33
    Row(0, 1, Z, O, ADD, IDA, Z, ADD, 0),        // 34
    Row(0, 1, Z, O, ADD, Z, SA, ADD, 0),         // 35
    Row(0, 1, Z, SA, ADD, IDA, Z, ADD, 0),       // 36
    Row(0, 1, Z, SA, ADD, Z, SA, ADD, 0),        // 37
};

// Translates the factor codes held in blendKey for mode 32. The array position is the code: 4
// gives SRC_ALPHA, 5 gives INV_SRC_ALPHA. Codes outside 0 to 10 give 0, which is not a member of
// D3D11_BLEND, whose values start at 1.
D3D11_BLEND Graphics_D3D11_BlendFactorOfCode(int code) {
  static const D3D11_BLEND factors[11] = {Z, O, SC, ISC, SA, ISA, DC, IDC, DA, IDA, D3D11_BLEND_SRC_ALPHA_SAT};
  return code >= 0 && code < 11 ? factors[code] : static_cast<D3D11_BLEND>(0);
}

// Works as the factor lookup does, for codes 0 to 4. Other codes give 0, which is not a
// D3D11_BLEND_OP value either.
D3D11_BLEND_OP Graphics_D3D11_BlendOpOfCode(int code) {
  static const D3D11_BLEND_OP ops[5] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT,
                                        D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX};
  return code >= 0 && code < 5 ? ops[code] : static_cast<D3D11_BLEND_OP>(0);
}

// ---------------------------------------------------------------------------
// Builders

static bool NoDevice() { return D3D11Dev_Exists() == 0; }
// While this holds, the four builders ignore their changed flags and bind again.
// Graphics_D3D11_StateCache_Resend switches it on for its own duration.
static bool Forcing() { return D3D11State.forceRefresh != 0; }

// The index of each of the 18 filters the sampler cache knows, -1 for others.
static int FilterIndex(D3D11_FILTER filter) {
  // D3D11_FILTER values are sparse, so they are packed into 0 to 17 by position: 0x55 becomes 8,
  // 0xD5 becomes 17. The order decides the cache slots, and a longer list needs a larger
  // samplerCache.
  static const int32_t filters[18] = {0, 1, 4, 5, 0x10, 0x11, 0x14, 0x15, 0x55,
                                      0x80, 0x81, 0x84, 0x85, 0x90, 0x91, 0x94, 0x95, 0xD5};
  for (int i = 0; i < 18; ++i)
    if (filters[i] == filter) return i;
  return -1;
}

// The cache slot of a sampler description, -1 when it gets an object of its own.
static int SamplerKey(const D3D11_SAMPLER_DESC& d) {
  // Returns a slot only if every field left out of the key has its default value. Otherwise two
  // different descriptions would land on the same slot and share one object.
  int filter = FilterIndex(d.Filter);
  // Only the anisotropy values 1, 2 and 16 have a place in the key; any other value sends the
  // sampler to an object of its own.
  int anisotropy = d.MaxAnisotropy == 1 ? 0 : d.MaxAnisotropy == 2 ? 1 : d.MaxAnisotropy == 16 ? 2 : -1;
  auto address = [](D3D11_TEXTURE_ADDRESS_MODE m) { return m >= 0 && m < 6; };
  if (filter < 0 || anisotropy < 0 || !address(d.AddressU) || !address(d.AddressV) || !address(d.AddressW) ||
      d.MipLODBias != 0.0f || d.ComparisonFunc != D3D11_COMPARISON_ALWAYS || d.BorderColor[0] != 0.0f ||
      d.BorderColor[1] != 0.0f || d.BorderColor[2] != 0.0f || d.BorderColor[3] != 0.0f || d.MinLOD != -FLT_MAX ||
      d.MaxLOD != FLT_MAX)
    return -1;
  // Mixed-radix number: 18 filters x 6 x 6 x 6 address modes x 3 anisotropies, so keys run from 0
  // to 11663. Filter 0x15 has index 7; with CLAMP (3) on all axes and anisotropy 1 the steps are
  // 45, 273, 1641 and then 1641 x 3 + 0 = 4923.
  return (((filter * 6 + d.AddressU) * 6 + d.AddressV) * 6 + d.AddressW) * 3 + anisotropy;
}

// Rebuilds the dirty sampler slots and binds them to the pixel stage in contiguous runs. Returns 0
// on success or when nothing changed, -1 without a device or when a creation fails.
int Graphics_D3D11_StateCache_BuildSamplerStates() {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (!c.samplerChanged && !Forcing()) return 0;
  c.samplerChanged = 0;
  int runStart = -1;
  // Binds the slots from runStart up to, but not including, end and closes the run. With no open
  // run it does nothing, so it can be called at every clean slot.
  auto bindRun = [&](int end) {
    if (runStart < 0) return;
    D3D11Ctx_PSSetSamplers(static_cast<UINT>(runStart), static_cast<UINT>(end - runStart), &c.samplers[runStart]);
    runStart = -1;
  };
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    if (!c.samplerDirty[i] && !Forcing()) {
      // A clean slot ends the run. With slots 0, 1 and 3 dirty, the calls are start 0 count 2,
      // then start 3 count 1.
      bindRun(i);
      continue;
    }
    c.samplerDirty[i] = 0;
    if (c.samplers[i] != nullptr) {
      // Only an object made for this slot alone is released. A cached one may be in use by several
      // slots and belongs to samplerCache, so here just the pointer is dropped.
      if (c.samplerOwned[i]) D3D11SamplerSt_Release(reinterpret_cast<IUnknown*>(c.samplers[i]));
      c.samplers[i] = nullptr;
      c.samplerOwned[i] = 0;
    }
    int key = SamplerKey(c.samplerDescs[i]);
    if (key < 0) {
      ID3D11SamplerState* own = nullptr;
      if (D3D11Dev_CreateSamplerState(&c.samplerDescs[i], &own) != S_OK || own == nullptr) {
        LogWriteUtf16(u"ID3D11SamplerState の作成に失敗しました　箇所１\n");
        return -1;
      }
      c.samplers[i] = own;
      c.samplerOwned[i] = 1;
    } else {
      // A cache slot is filled on first use and then reused by each sampler whose description
      // gives the same key. A forced refresh binds the cached object again but does not recreate
      // it.
      if (c.samplerCache[key] == nullptr &&
          (D3D11Dev_CreateSamplerState(&c.samplerDescs[i], &c.samplerCache[key]) != S_OK ||
           c.samplerCache[key] == nullptr)) {
        // The slot goes back to null, so a later build with this key tries the creation again
        // instead of using a leftover pointer.
        c.samplerCache[key] = nullptr;
        LogWriteUtf16(u"ID3D11SamplerState の作成に失敗しました　箇所２\n");
        return -1;
      }
      c.samplers[i] = c.samplerCache[key];
    }
    if (runStart < 0) runStart = i;
  }
  // Closes a run that reaches the last slot, which no clean slot has ended inside the loop.
  bindRun(KV_D3D11_SAMPLER_COUNT);
  return 0;
}

// Picks or creates the object for rasterDesc and binds it. The previous object is let go first:
// released when owned, only forgotten when it came from the cache.
int Graphics_D3D11_StateCache_BuildRasterizerState() {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (!c.rasterChanged && !Forcing()) return 0;
  // Cleared before the work, so after a failure CommitPending does not retry on every draw; it
  // waits until the flag is set again.
  c.rasterChanged = 0;
  if (c.raster != nullptr && c.rasterOwned) D3D11RasterSt_Release(reinterpret_cast<IUnknown*>(c.raster));
  c.raster = nullptr;
  c.rasterOwned = 0;
  const D3D11_RASTERIZER_DESC& d = c.rasterDesc;
  // Values the 64 slots have no room for get an object of their own too.
  bool cacheable = d.FrontCounterClockwise == 0 && d.DepthBias == 0 && d.DepthBiasClamp == 0.0f &&
                   d.SlopeScaledDepthBias == 0.0f && d.ScissorEnable == 0 && d.AntialiasedLineEnable == 0 &&
                   (d.FillMode == D3D11_FILL_WIREFRAME || d.FillMode == D3D11_FILL_SOLID) && d.CullMode >= 1 &&
                   d.CullMode <= 3 && (d.DepthClipEnable == 0 || d.DepthClipEnable == 1) &&
                   (d.MultisampleEnable == 0 || d.MultisampleEnable == 1);
  if (!cacheable) {
    ID3D11RasterizerState* own = nullptr;
    if (D3D11Dev_CreateRasterizerState(&d, &own) != S_OK || own == nullptr) {
      LogWriteUtf16(u"ID3D11RasterizerState の作成に失敗しました　箇所１\n");
      return -1;
    }
    c.raster = own;
    c.rasterOwned = 1;
  } else {
    // The fields occupy separate bits: multisample bit 0, depth clip bit 1, fill mode (2 or 3)
    // bits 2 and 3, cull mode (1 to 3) bits 4 and 5. Solid fill, back culling, depth clip on and
    // multisample off give 2 + 48 + 12 + 0 = 62; the highest key is 63.
    int key = d.DepthClipEnable * 2 + d.CullMode * 16 + d.FillMode * 4 + d.MultisampleEnable;
    if (c.rasterCache[key] == nullptr &&
        (D3D11Dev_CreateRasterizerState(&d, &c.rasterCache[key]) != S_OK || c.rasterCache[key] == nullptr)) {
      c.rasterCache[key] = nullptr;
      LogWriteUtf16(u"ID3D11RasterizerState の作成に失敗しました　箇所２\n");
      return -1;
    }
    c.raster = c.rasterCache[key];
  }
  D3D11Ctx_RSSetState(c.raster);
  return 0;
}

// True for a face whose stencil settings change nothing. The depth key has no room for stencil
// fields, so both faces must pass before the cache may be used.
static bool DefaultFace(const D3D11_DEPTH_STENCILOP_DESC& f) {
  return f.StencilFailOp == D3D11_STENCIL_OP_KEEP && f.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
         f.StencilPassOp == D3D11_STENCIL_OP_KEEP && f.StencilFunc == D3D11_COMPARISON_ALWAYS;
}

// Follows the same steps as the rasterizer builder, for depthDesc: drop the old object, choose
// between cache and own object, then bind.
int Graphics_D3D11_StateCache_BuildDepthStencilState() {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (!c.depthChanged && !Forcing()) return 0;
  c.depthChanged = 0;
  if (c.depth != nullptr && c.depthOwned) D3D11DepthSt_Release(reinterpret_cast<IUnknown*>(c.depth));
  c.depth = nullptr;
  c.depthOwned = 0;
  const D3D11_DEPTH_STENCIL_DESC& d = c.depthDesc;
  bool cacheable = d.StencilEnable == 0 && d.StencilReadMask == 0xFF && d.StencilWriteMask == 0xFF &&
                   DefaultFace(d.FrontFace) && DefaultFace(d.BackFace) && (d.DepthEnable == 0 || d.DepthEnable == 1) &&
                   (d.DepthWriteMask == 0 || d.DepthWriteMask == 1) && d.DepthFunc >= 0 && d.DepthFunc <= 8;
  if (!cacheable) {
    ID3D11DepthStencilState* own = nullptr;
    if (D3D11Dev_CreateDepthStencilState(&d, &own) != S_OK || own == nullptr) {
      LogWriteUtf16(u"ID3D11DepthStencilState の作成に失敗しました　箇所１\n");
      return -1;
    }
    c.depth = own;
    c.depthOwned = 1;
  } else {
    // Two on/off fields and a comparison function from 0 to 8 give 4 x 9 = 36 keys. Depth test on,
    // writes on and LESS_EQUAL (4) give (1 x 2 + 1) x 9 + 4 = 31.
    int key = (d.DepthEnable * 2 + d.DepthWriteMask) * 9 + d.DepthFunc;
    if (c.depthCache[key] == nullptr &&
        (D3D11Dev_CreateDepthStencilState(&d, &c.depthCache[key]) != S_OK || c.depthCache[key] == nullptr)) {
      c.depthCache[key] = nullptr;
      LogWriteUtf16(u"ID3D11DepthStencilState の作成に失敗しました　箇所２\n");
      return -1;
    }
    c.depth = c.depthCache[key];
  }
  // The stencil reference is fixed at 0 for cached and own objects alike.
  D3D11Ctx_OMSetDepthStencilState(c.depth, 0);
  return 0;
}

// The destination's alpha survives the draw: alpha = 0 x source + 1 x
// destination. A description that copies (blending off) would write the
// source alpha too, so it blends as a copy of the colour instead.
static void KeepDestinationAlpha(D3D11_RENDER_TARGET_BLEND_DESC& target) {
  if (!target.BlendEnable) {
    target.BlendEnable = TRUE;
    target.SrcBlend = D3D11_BLEND_ONE;
    target.DestBlend = D3D11_BLEND_ZERO;
    target.BlendOp = D3D11_BLEND_OP_ADD;
  }
  target.SrcBlendAlpha = D3D11_BLEND_ZERO;
  target.DestBlendAlpha = D3D11_BLEND_ONE;
  target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
}

// Chooses by blendKey[0]: -1 takes customBlend as it stands, 32 builds a description from the
// codes in the key, and the other modes in range come from the table through the cache. Own
// objects are made for the first two, because their contents are not determined by the mode
// number.
int Graphics_D3D11_StateCache_BuildBlendState() {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (!c.blendChanged && !Forcing()) return 0;
  c.blendChanged = 0;
  if (c.blend != nullptr && c.blendOwned) D3D11BlendSt_Release(reinterpret_cast<IUnknown*>(c.blend));
  c.blend = nullptr;
  c.blendOwned = 0;
  const int32_t* k = c.blendKey;
  int mode = k[0];
  if (mode == -1 || mode == 32) {
    D3D11_BLEND_DESC desc = c.customBlend;
    if (mode == 32) {
      desc = D3D11_BLEND_DESC{};
      // For example, the key entries 1 to 7 holding 1, 4, 5, 0, 1, 5, 0 mean blending on, colour
      // SRC_ALPHA / INV_SRC_ALPHA / ADD and alpha ONE / INV_SRC_ALPHA / ADD.
      D3D11_RENDER_TARGET_BLEND_DESC target{k[1],
                                            Graphics_D3D11_BlendFactorOfCode(k[2]),
                                            Graphics_D3D11_BlendFactorOfCode(k[3]),
                                            Graphics_D3D11_BlendOpOfCode(k[4]),
                                            Graphics_D3D11_BlendFactorOfCode(k[5]),
                                            Graphics_D3D11_BlendFactorOfCode(k[6]),
                                            Graphics_D3D11_BlendOpOfCode(k[7]),
                                            0x0F};
      if (k[8] != 0) KeepDestinationAlpha(target);
      // All render targets get the same description. IndependentBlendEnable stays zero from the
      // empty initialisation, so Direct3D applies the first entry to every target.
      for (D3D11_RENDER_TARGET_BLEND_DESC& t : desc.RenderTarget) t = target;
    }
    ID3D11BlendState* own = nullptr;
    if (D3D11Dev_CreateBlendState(&desc, &own) != S_OK || own == nullptr) {
      LogWriteUtf16(mode == 32 ? u"ID3D11BlendState の作成に失敗しました　箇所３\n"
                               : u"ID3D11BlendState の作成に失敗しました　箇所１\n");
      return -1;
    }
    c.blend = own;
    c.blendOwned = 1;
  } else if (mode >= 0 && mode < KV_D3D11_BLEND_MODES) {
    int keep = k[8] != 0 ? 1 : 0;
    // Each mode has two neighbouring slots, the plain one and the one that keeps the destination's
    // alpha: mode 1 uses 2 and 3. Without the second slot, whichever variant was built first would
    // serve both.
    int slot = mode * 2 + keep;
    if (c.blendCache[slot] == nullptr) {
      D3D11_BLEND_DESC desc{};
      // A copy of the row, because KeepDestinationAlpha edits its argument and the table is
      // constant.
      D3D11_RENDER_TARGET_BLEND_DESC target = D3D11BlendModeTable[mode].blend;
      if (keep) KeepDestinationAlpha(target);
      for (D3D11_RENDER_TARGET_BLEND_DESC& t : desc.RenderTarget) t = target;
      if (D3D11Dev_CreateBlendState(&desc, &c.blendCache[slot]) != S_OK || c.blendCache[slot] == nullptr) {
        c.blendCache[slot] = nullptr;
        LogWriteUtf16(u"ID3D11BlendState の作成に失敗しました　箇所２\n");
        return -1;
      }
    }
    c.blend = c.blendCache[slot];
  } else {
    return -1;  // the selection refuses such modes; nothing to build
  }
  const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // None of the table rows or factor codes uses the constant blend factor, so the zeros could
  // matter only to a customBlend description that asks for it. The mask of all ones leaves every
  // sample enabled.
  D3D11Ctx_OMSetBlendState(c.blend, factor, 0xFFFFFFFFu);
  return 0;
}

// ---------------------------------------------------------------------------
// Base state, commit, resend

int Graphics_D3D11_StateCache_SetBaseState() {
  if (NoDevice()) return -1;
  // Queued draws go out first, before the shader stages and state objects below are changed under
  // them.
  Graphics_D3D11_FlushQueuedDraws();
  // Hull, domain and compute shaders are unbound; a hull shader left bound would make ordinary
  // triangle or line draws invalid, since it needs patch topologies.
  D3D11Ctx_HSSetShader(nullptr, nullptr, 0);
  D3D11Ctx_DSSetShader(nullptr, nullptr, 0);
  D3D11Ctx_CSSetShader(nullptr, nullptr, 0);
  int result = 0;
  // Each builder runs even if an earlier one failed, so one bad description does not keep the
  // other states from being bound. One failure is enough for a result of -1.
  if (Graphics_D3D11_StateCache_BuildSamplerStates() != 0) result = -1;
  if (Graphics_D3D11_StateCache_BuildRasterizerState() != 0) result = -1;
  if (Graphics_D3D11_StateCache_BuildDepthStencilState() != 0) result = -1;
  if (Graphics_D3D11_StateCache_BuildBlendState() != 0) result = -1;
  return result;
}

// Calls a builder only when its changed flag is set, then passes every existing library constant
// buffer to the upload, so that state and constants are both up to date before the draw.
void Graphics_D3D11_StateCache_CommitPending() {
  D3D11StateCache& c = D3D11State;
  // A failed builder logged why; the draw goes ahead with what is bound.
  if (c.samplerChanged) Graphics_D3D11_StateCache_BuildSamplerStates();
  if (c.rasterChanged) Graphics_D3D11_StateCache_BuildRasterizerState();
  if (c.depthChanged) Graphics_D3D11_StateCache_BuildDepthStencilState();
  if (c.blendChanged) Graphics_D3D11_StateCache_BuildBlendState();
  for (D3D11ConstBuffer* record : D3D11Backend.libraryBuffers)
    if (record != nullptr) Graphics_D3D11_ConstBuffer_Upload(record);
}

// Returns 0 even when a builder failed, in line with letting the draw go ahead.
int Graphics_D3D11_StateCache_Commit() {
  Graphics_D3D11_StateCache_CommitPending();
  return 0;
}

// Sends the whole cached state to the device context again. The setters are fed the cache's own
// values, and forceRefresh is on so that the builders do not skip states that look unchanged. The
// order matters: pending draws first, render targets after the shaders and buffers, constant
// buffers last.
void Graphics_D3D11_StateCache_Resend() {
  if (NoDevice()) return;
  D3D11StateCache& c = D3D11State;
  // 1. Forcing on; submit what is pending under the old state.
  int fogEnable = c.fogEnable;
  c.forceRefresh = 1;
  c.drawSetupDirty = 1;
  Graphics_D3D11_FlushQueuedDraws();
  // The value read before the flush is put back, so the steps below work with the fog setting the
  // caller had, whatever submitting the queue did to it.
  c.fogEnable = fogEnable;
  c.drawSetupDirty = 1;
  // 2-6. Viewport, draw texture, state objects, draw mode, normal set-up.
  D3D11_VIEWPORT viewport = c.viewport;
  // Passes a local copy, so the argument does not point into the cache that the call works on. The
  // material values below are copied for the same reason.
  Graphics_D3D11_StateCache_SetViewport(&viewport);
  Graphics_D3D11_DrawSet_Texture(D3D11Draw.texture, D3D11Draw.textureView);
  Graphics_D3D11_StateCache_SetBaseState();
  // A negative draw mode means none is selected, so there is nothing to send.
  if (c.drawMode >= 0) Graphics_D3D11_StateCache_SetDrawMode(c.drawMode);
  Graphics_D3D11_Shader_NormalDraw_Setup();
  // 7. Depth, rasterizer and material values.
  Graphics_D3D11_StateCache_EnableDepthTest(c.depthDesc.DepthEnable);
  Graphics_D3D11_StateCache_EnableDepthWrite(c.depthDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
  Graphics_D3D11_StateCache_SetDepthFunc(c.depthDesc.DepthFunc);
  Graphics_D3D11_StateCache_SetDepthBias(c.rasterDesc.DepthBias);
  Graphics_D3D11_StateCache_SetFillMode(c.rasterDesc.FillMode);
  // Converts the Direct3D cull mode back to the setter's own numbering: D3D11_CULL_BACK (3)
  // becomes 1, D3D11_CULL_FRONT (2) becomes 2, and anything else becomes 0.
  Graphics_D3D11_StateCache_SetCulling(c.rasterDesc.CullMode == D3D11_CULL_FRONT  ? 2
                                       : c.rasterDesc.CullMode == D3D11_CULL_BACK ? 1
                                                                                  : 0);
  MaterialValues material = c.material;
  float extra[4];
  std::memcpy(extra, c.materialExtra, sizeof extra);
  Graphics_D3D11_StateCache_LoadMaterial(&material, extra);
  Graphics_D3D11_StateCache_EnableSpecular(c.specularEnable);
  Graphics_D3D11_StateCache_UseVertexDiffuse(c.vertexDiffuse);
  Graphics_D3D11_StateCache_UseVertexSpecular(c.vertexSpecular);
  // 8-12. Input assembler and shaders.
  D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(c.topology));
  // A null input layout or index buffer is skipped, leaving the context's binding as it is. The
  // geometry shader below is passed even when null, which unbinds that stage.
  if (c.inputLayout != nullptr) D3D11Ctx_IASetInputLayout(c.inputLayout);
  c.drawSetupDirty = 1;
  Graphics_D3D11_StateCache_BindVertexShader(c.vertexShader, c.vertexShaderNormal);
  if (c.indexBuffer != nullptr) D3D11Ctx_IASetIndexBuffer(c.indexBuffer, c.indexFormat, 0);
  D3D11Ctx_GSSetShader(c.geometryShader, nullptr, 0);
  // Marked dirty again before the pixel shader, as before the vertex shader, so neither bind
  // depends on what the calls in between did to the flag.
  c.drawSetupDirty = 1;
  Graphics_D3D11_StateCache_BindPixelShader(c.pixelShader, c.pixelShaderNormal);
  Graphics_D3D11_StateCache_BindVertexBuffer(c.vertexBuffer, c.vertexStride);
  // 13. Output.
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  // Read only after the render targets are applied, so the context ends up with the viewport the
  // cache holds at that point.
  D3D11_VIEWPORT again = c.viewport;
  D3D11Ctx_RSSetViewports(1, &again);
  // 14-15. Library constant buffers: upload all, bind to their slots.
  for (D3D11ConstBuffer* record : D3D11Backend.libraryBuffers) {
    if (record == nullptr) continue;
    // Marked changed so the contents are sent even if no value has moved since the last upload.
    record->changed = 1;
    Graphics_D3D11_ConstBuffer_Upload(record);
  }
  D3D11ConstBuffer* const* lib = D3D11Backend.libraryBuffers;
  // Both stages share buffer 0 in slot 0. Slots 1 to 3 differ: the vertex stage gets buffers 1 to
  // 3 and the pixel stage 4 to 6, so pixel slot 2 holds buffer 5.
  D3D11ConstBuffer* vertexStage[4] = {lib[0], lib[1], lib[2], lib[3]};
  D3D11ConstBuffer* pixelStage[4] = {lib[0], lib[4], lib[5], lib[6]};
  Graphics_D3D11_ConstBuffer_BindVS(0, 4, vertexStage);
  Graphics_D3D11_ConstBuffer_BindPS(0, 4, pixelStage);
  // 16.
  c.forceRefresh = 0;
}

// ---------------------------------------------------------------------------
// Release at terminate

template <typename T, typename Release>
static void ReleaseCache(T** current, int32_t* owned, int32_t* changed, T** cache, int count, Release release) {
  *changed = 0;
  // Only an owned object is released here. A current object that came from the cache is released
  // once by the loop below; releasing it here as well would drop one reference too many.
  if (*current != nullptr && *owned) release(reinterpret_cast<IUnknown*>(*current));
  *current = nullptr;
  *owned = 0;
  for (int i = 0; i < count; ++i) {
    if (cache[i] != nullptr) release(reinterpret_cast<IUnknown*>(cache[i]));
    cache[i] = nullptr;
  }
}

// The three functions for blend, depth-stencil and rasterizer states hand their fields to
// ReleaseCache. The count passed must match the length of the cache array.
void Graphics_D3D11_StateCache_ReleaseBlendStates() {
  D3D11StateCache& c = D3D11State;
  ReleaseCache(&c.blend, &c.blendOwned, &c.blendChanged, c.blendCache, KV_D3D11_BLEND_CACHE, D3D11BlendSt_Release);
}

void Graphics_D3D11_StateCache_ReleaseDepthStencilStates() {
  D3D11StateCache& c = D3D11State;
  ReleaseCache(&c.depth, &c.depthOwned, &c.depthChanged, c.depthCache, KV_D3D11_DEPTH_CACHE, D3D11DepthSt_Release);
}

void Graphics_D3D11_StateCache_ReleaseRasterizerStates() {
  D3D11StateCache& c = D3D11State;
  ReleaseCache(&c.raster, &c.rasterOwned, &c.rasterChanged, c.rasterCache, KV_D3D11_RASTER_CACHE,
               D3D11RasterSt_Release);
}

// Does the work of ReleaseCache by hand, because samplers have an array of current objects, each
// with its own dirty and owned flags, instead of a single one.
void Graphics_D3D11_StateCache_ReleaseSamplerStates() {
  D3D11StateCache& c = D3D11State;
  c.samplerChanged = 0;
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    c.samplerDirty[i] = 0;
    if (c.samplers[i] != nullptr && c.samplerOwned[i])
      D3D11SamplerSt_Release(reinterpret_cast<IUnknown*>(c.samplers[i]));
    c.samplers[i] = nullptr;
    c.samplerOwned[i] = 0;
  }
  // Runs after the slots have let go of their pointers. Several slots may have shared one cached
  // sampler, yet it is released just once, here.
  for (ID3D11SamplerState*& cached : c.samplerCache) {
    if (cached != nullptr) D3D11SamplerSt_Release(reinterpret_cast<IUnknown*>(cached));
    cached = nullptr;
  }
}
