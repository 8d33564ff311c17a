// Korvan platform layer: blend, depth-stencil, rasterizer and sampler states
// and input layouts of the Direct3D 11 stand-in. Each description is checked
// as Direct3D checks it (E_INVALIDARG, nothing made) and turned into GL
// values once; samplers are GL sampler objects. Input layouts match their
// elements to the vertex shader blob's inputs by semantic name and index.
#include "d3d11/D3D11State.h"

#include <cmath>
#include <cstring>
#include <new>

#include "d3d11/D3D11Child.h"

namespace d3d11 {

namespace {

using namespace glcore;

// Turns Direct3D state descriptions into COM objects that carry ready GL values. The create
// functions clear a given out pointer, finish their checks and only then allocate the object, so a
// refused description leaves nothing behind; a null out pointer ends after the checks with
// S_FALSE. The converters mark a bad value with kInvalid, or with 0 for comparisons, and their
// callers decide whether it matters, since some values are ignored while their feature is off.
// Each object is at once an interface and a data struct, and the D3D11_...Of functions cross from
// the first to the second. Only the sampler owns a GL object, which goes with its wrapper.
class BlendState final : public Child<ID3D11BlendState, BlendData> {
 public:
  using Child::Child;
  // Returns the description as it was passed in, not as it was applied: with
  // IndependentBlendEnable off, targets 1 to 7 come back untouched although target 0 was used for
  // all eight.
  void STDMETHODCALLTYPE GetDesc(D3D11_BLEND_DESC* desc) override {
    if (desc != nullptr) *desc = Desc;
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11BlendState); }
};

// The converted values are checked only where their test is on. With DepthEnable or StencilEnable
// off in Desc they may hold 0 or kInvalid and must not be handed to GL.
class DepthStencilState final : public Child<ID3D11DepthStencilState, DepthStencilData> {
 public:
  using Child::Child;
  void STDMETHODCALLTYPE GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) override {
    if (desc != nullptr) *desc = Desc;
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11DepthStencilState); }
};

// Holds no converted values: the checked description is all the data there is, so whoever applies
// this state converts the fill, cull and bias fields itself.
class RasterizerState final : public Child<ID3D11RasterizerState, RasterizerData> {
 public:
  using Child::Child;
  void STDMETHODCALLTYPE GetDesc(D3D11_RASTERIZER_DESC* desc) override {
    if (desc != nullptr) *desc = Desc;
  }

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11RasterizerState); }
};

// Owns the GL sampler in Name from the moment creation succeeds.
class SamplerState final : public Child<ID3D11SamplerState, SamplerData> {
 public:
  using Child::Child;
  // MaxAnisotropy comes back as requested even where the GL has no anisotropic filtering and it
  // was never set on the sampler.
  void STDMETHODCALLTYPE GetDesc(D3D11_SAMPLER_DESC* desc) override {
    if (desc != nullptr) *desc = Desc;
  }

 private:
  // The GL sampler lives exactly as long as this object, so a copy of Name must not be used after
  // the object is gone.
  ~SamplerState() override { GlCore_DeleteSampler(Name); }
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11SamplerState); }
};

// Has no GetDesc because ID3D11InputLayout offers none; the elements are reached through
// D3D11_LayoutOf.
class InputLayout final : public Child<ID3D11InputLayout, LayoutData> {
 public:
  using Child::Child;

 private:
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_ID3D11InputLayout); }
};

// ---- conversions (kInvalid: not a valid value; GL_ZERO is 0)

constexpr GLenum kInvalid = 0xFFFFFFFFu;

// Direct3D forbids colour factors in the alpha equation, so with alpha set those cases give
// kInvalid. The constant factor is the one that splits instead: BLEND_FACTOR becomes
// GL_CONSTANT_COLOR for colour and GL_CONSTANT_ALPHA for alpha.
GLenum Blend_Factor(D3D11_BLEND b, bool alpha) {
  switch (b) {
    case D3D11_BLEND_ZERO: return GL_ZERO;
    case D3D11_BLEND_ONE: return GL_ONE;
    case D3D11_BLEND_SRC_COLOR: return alpha ? kInvalid : GL_SRC_COLOR;
    case D3D11_BLEND_INV_SRC_COLOR: return alpha ? kInvalid : GL_ONE_MINUS_SRC_COLOR;
    case D3D11_BLEND_SRC_ALPHA: return GL_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_ALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3D11_BLEND_DEST_ALPHA: return GL_DST_ALPHA;
    case D3D11_BLEND_INV_DEST_ALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return alpha ? kInvalid : GL_DST_COLOR;
    case D3D11_BLEND_INV_DEST_COLOR: return alpha ? kInvalid : GL_ONE_MINUS_DST_COLOR;
    case D3D11_BLEND_SRC_ALPHA_SAT: return GL_SRC_ALPHA_SATURATE;
    case D3D11_BLEND_BLEND_FACTOR: return alpha ? GL_CONSTANT_ALPHA : GL_CONSTANT_COLOR;
    case D3D11_BLEND_INV_BLEND_FACTOR: return alpha ? GL_ONE_MINUS_CONSTANT_ALPHA : GL_ONE_MINUS_CONSTANT_COLOR;
    case D3D11_BLEND_SRC1_COLOR: return alpha ? kInvalid : GL_SRC1_COLOR;
    case D3D11_BLEND_INV_SRC1_COLOR: return alpha ? kInvalid : GL_ONE_MINUS_SRC1_COLOR;
    case D3D11_BLEND_SRC1_ALPHA: return GL_SRC1_ALPHA;
    case D3D11_BLEND_INV_SRC1_ALPHA: return GL_ONE_MINUS_SRC1_ALPHA;
  }
  // Reached by numbers outside the enum, which a caller can put in the description. The switch has
  // no default, so a compiler can still warn about an enumerator left out.
  return kInvalid;
}

GLenum Blend_Op(D3D11_BLEND_OP op) {
  switch (op) {
    case D3D11_BLEND_OP_ADD: return GL_FUNC_ADD;
    case D3D11_BLEND_OP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3D11_BLEND_OP_REV_SUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3D11_BLEND_OP_MIN: return GL_MIN;
    case D3D11_BLEND_OP_MAX: return GL_MAX;
  }
  return kInvalid;
}

// Tells whether a factor reads the constant blend colour, which is set apart from the blend state;
// D3D11_CreateBlendState gathers the answer in UsesFactor.
bool Blend_UsesFactor(D3D11_BLEND b) { return b == D3D11_BLEND_BLEND_FACTOR || b == D3D11_BLEND_INV_BLEND_FACTOR; }

// The names cross over between the APIs: Direct3D's plain INCR wraps from 255 to 0 and maps to
// GL_INCR_WRAP, while INCR_SAT stops at 255 and maps to GL_INCR. The DECR pair works the same way.
GLenum Stencil_Op(D3D11_STENCIL_OP op) {
  switch (op) {
    case D3D11_STENCIL_OP_KEEP: return GL_KEEP;
    case D3D11_STENCIL_OP_ZERO: return GL_ZERO;
    case D3D11_STENCIL_OP_REPLACE: return GL_REPLACE;
    case D3D11_STENCIL_OP_INCR_SAT: return GL_INCR;
    case D3D11_STENCIL_OP_DECR_SAT: return GL_DECR;
    case D3D11_STENCIL_OP_INVERT: return GL_INVERT;
    case D3D11_STENCIL_OP_INCR: return GL_INCR_WRAP;
    case D3D11_STENCIL_OP_DECR: return GL_DECR_WRAP;
  }
  return kInvalid;
}

GLenum Sampler_Address(D3D11_TEXTURE_ADDRESS_MODE mode) {
  switch (mode) {
    case D3D11_TEXTURE_ADDRESS_WRAP: return GL_REPEAT;
    case D3D11_TEXTURE_ADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3D11_TEXTURE_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE: return GL_MIRROR_CLAMP_TO_EDGE;
  }
  return kInvalid;
}

// Accepts a filter only if its bits form a known combination. Bit 0x80 marks a comparison filter
// and the low seven bits hold the basic filter, so 0x94 is the comparison form of 0x14. Anything
// above 0xFF, such as the minimum and maximum reduction filters, is refused.
bool Sampler_KnownFilter(D3D11_FILTER f) {
  int basic = f & 0x7F;
  if ((f & ~0xFF) != 0 || ((f & 0x80) != 0 && (f & 0x40) != 0 && basic != 0x55)) return false;
  switch (basic) {
    // The first eight values are every mix of linear minification (0x10), magnification (0x04) and
    // mip (0x01); 0x55 is the anisotropic filter, which adds 0x40 to all three.
    case 0x00: case 0x01: case 0x04: case 0x05: case 0x10: case 0x11: case 0x14: case 0x15: case 0x55:
      return true;
  }
  return false;
}

// The vertex element formats: components, GL type, normalised, integer.
struct VertexFormat {
  DXGI_FORMAT Format;
  // Component count, or GL_BGRA, which GL takes in place of a count for four bytes stored blue
  // first. Never use it in arithmetic without the test in Layout_Bytes.
  GLint Size;
  GLenum Type;
  GLboolean Normalised;
  // Integer inputs have to be set up through GL's integer attribute call, or the shader would
  // receive them converted to float.
  bool Integer;
};
// This table is also the list of formats accepted: a layout naming any other is refused. Every
// entry takes a multiple of 4 bytes, so appended elements stay 4-byte aligned after an aligned
// one.
const VertexFormat kVertexFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 4, GL_FLOAT, GL_FALSE, false},
    {DXGI_FORMAT_R32G32B32A32_UINT, 4, GL_UNSIGNED_INT, GL_FALSE, true},
    {DXGI_FORMAT_R32G32B32_FLOAT, 3, GL_FLOAT, GL_FALSE, false},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 4, GL_HALF_FLOAT, GL_FALSE, false},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 4, GL_UNSIGNED_SHORT, GL_TRUE, false},
    {DXGI_FORMAT_R32G32_FLOAT, 2, GL_FLOAT, GL_FALSE, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, GL_UNSIGNED_BYTE, GL_TRUE, false},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, GL_UNSIGNED_BYTE, GL_FALSE, true},
    {DXGI_FORMAT_R16G16_FLOAT, 2, GL_HALF_FLOAT, GL_FALSE, false},
    {DXGI_FORMAT_R16G16_UNORM, 2, GL_UNSIGNED_SHORT, GL_TRUE, false},
    {DXGI_FORMAT_R32_FLOAT, 1, GL_FLOAT, GL_FALSE, false},
    {DXGI_FORMAT_R32_UINT, 1, GL_UNSIGNED_INT, GL_FALSE, true},
    {DXGI_FORMAT_B8G8R8A8_UNORM, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, false},
};

const VertexFormat* Layout_Format(DXGI_FORMAT format) {
  for (const VertexFormat& v : kVertexFormats) {
    if (v.Format == format) return &v;
  }
  return nullptr;
}

// Size of one element in bytes, used to place appended elements. R32G32B32_FLOAT gives 3 * 4 = 12
// and B8G8R8A8_UNORM gives 4 * 1 = 4. Types not named here count as 2 bytes, which fits the half
// floats and unsigned shorts of the table; a new type of another width needs its own case.
UINT Layout_Bytes(const VertexFormat& v) {
  UINT components = v.Size == GL_BGRA ? 4 : static_cast<UINT>(v.Size);
  UINT bytes = v.Type == GL_FLOAT || v.Type == GL_UNSIGNED_INT ? 4 : v.Type == GL_UNSIGNED_BYTE ? 1 : 2;
  return components * bytes;
}

// Semantic names match without regard to ASCII case, so "Position" equals "POSITION". The index is
// not part of the name here and is compared by the callers. The first argument must not be null.
bool SameName(const char* a, const std::string& b) {
  size_t n = std::strlen(a);
  // Equal lengths also keep the loop below within both strings.
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Last step of the create functions that need no GL cleanup. A failed allocation arrives as null
// and becomes E_OUTOFMEMORY, with the out pointer still null from the start of the caller. The out
// pointer itself must not be null.
template <typename Object, typename Out>
HRESULT HandMade(Object* made, Out** out) {
  if (made == nullptr) return E_OUTOFMEMORY;
  *out = made;
  return S_OK;
}

}  // namespace

const D3D11_BLEND_DESC& D3D11_DefaultBlend() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const D3D11_BLEND_DESC desc = [] {
    D3D11_BLEND_DESC d{};
    // All eight targets are filled although independent blending is off, since a zeroed target
    // would hold blend factors and operations that are not valid enum values, and a write mask of
    // 0.
    for (auto& t : d.RenderTarget) {
      t = D3D11_RENDER_TARGET_BLEND_DESC{FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                         D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                         D3D11_COLOR_WRITE_ENABLE_ALL};
    }
    return d;
  }();
  return desc;
}

const D3D11_DEPTH_STENCIL_DESC& D3D11_DefaultDepthStencil() {
  static const D3D11_DEPTH_STENCIL_DESC desc = {
      TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, FALSE, 0xFF, 0xFF,
      {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS},
      {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS}};
  return desc;
}

const D3D11_RASTERIZER_DESC& D3D11_DefaultRasterizer() {
  static const D3D11_RASTERIZER_DESC desc = {D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f,
                                             TRUE, FALSE, FALSE, FALSE};
  return desc;
}

// Returns 0, not kInvalid, for an unknown function; no GL comparison has that value, as GL_NEVER
// is 0x0200. Callers must test for 0.
GLenum D3D11_GlCompare(D3D11_COMPARISON_FUNC func) {
  switch (func) {
    case D3D11_COMPARISON_NEVER: return GL_NEVER;
    case D3D11_COMPARISON_LESS: return GL_LESS;
    case D3D11_COMPARISON_EQUAL: return GL_EQUAL;
    case D3D11_COMPARISON_LESS_EQUAL: return GL_LEQUAL;
    case D3D11_COMPARISON_GREATER: return GL_GREATER;
    case D3D11_COMPARISON_NOT_EQUAL: return GL_NOTEQUAL;
    case D3D11_COMPARISON_GREATER_EQUAL: return GL_GEQUAL;
    case D3D11_COMPARISON_ALWAYS: return GL_ALWAYS;
  }
  return 0;
}

bool D3D11_SameBlendFuncs(const BlendData::Target& a, const BlendData::Target& b) {
  return a.Src == b.Src && a.Dst == b.Dst && a.Op == b.Op && a.SrcAlpha == b.SrcAlpha && a.DstAlpha == b.DstAlpha &&
         a.OpAlpha == b.OpAlpha;
}

// The write mask counts even when blending is off, because it still limits what is written.
// Factors left invalid on a target that does not blend therefore cannot make two targets differ.
bool D3D11_SameBlendTarget(const BlendData::Target& a, const BlendData::Target& b) {
  return a.Enable == b.Enable && (!a.Enable || D3D11_SameBlendFuncs(a, b)) &&
         std::memcmp(a.Mask, b.Mask, sizeof a.Mask) == 0;
}

// These five casts go sideways, from the interface to the data struct that the same object also
// derives from. A null pointer or an object without that struct gives null, so callers must check
// the result.
BlendData* D3D11_BlendOf(ID3D11BlendState* state) { return dynamic_cast<BlendData*>(state); }
DepthStencilData* D3D11_DepthStencilOf(ID3D11DepthStencilState* state) { return dynamic_cast<DepthStencilData*>(state); }
RasterizerData* D3D11_RasterizerOf(ID3D11RasterizerState* state) { return dynamic_cast<RasterizerData*>(state); }
SamplerData* D3D11_SamplerOf(ID3D11SamplerState* state) { return dynamic_cast<SamplerData*>(state); }
LayoutData* D3D11_LayoutOf(ID3D11InputLayout* layout) { return dynamic_cast<LayoutData*>(layout); }

HRESULT D3D11_CreateBlendState(Device* device, const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) {
  // Cleared before any check, so the caller never keeps a stale pointer after a failure.
  if (out != nullptr) *out = nullptr;
  if (desc == nullptr) return E_INVALIDARG;
  BlendData data;
  data.Desc = *desc;
  for (int i = 0; i < 8; ++i) {
    // Without independent blending target 0 describes all eight, and whatever the others hold is
    // neither read nor checked.
    const D3D11_RENDER_TARGET_BLEND_DESC& s = desc->RenderTarget[desc->IndependentBlendEnable ? i : 0];
    BlendData::Target& t = data.Targets[i];
    t.Enable = s.BlendEnable != FALSE;
    // Checked whether or not the target blends, since the mask always applies; only the four
    // channel bits may be set.
    if ((s.RenderTargetWriteMask & ~0xF) != 0) return E_INVALIDARG;
    // Bit c of the mask is channel c in the order red, green, blue, alpha: a mask of 0x5 gives
    // true, false, true, false.
    for (int c = 0; c < 4; ++c) t.Mask[c] = (s.RenderTargetWriteMask >> c & 1) != 0 ? GL_TRUE : GL_FALSE;
    t.Src = Blend_Factor(s.SrcBlend, false);
    t.Dst = Blend_Factor(s.DestBlend, false);
    t.SrcAlpha = Blend_Factor(s.SrcBlendAlpha, true);
    t.DstAlpha = Blend_Factor(s.DestBlendAlpha, true);
    t.Op = Blend_Op(s.BlendOp);
    t.OpAlpha = Blend_Op(s.BlendOpAlpha);
    // Bad factors or operations are refused only on a target that blends. On the others kInvalid
    // may stay in the data, so Enable must be looked at before the values are used.
    if (t.Enable && (t.Src == kInvalid || t.Dst == kInvalid || t.SrcAlpha == kInvalid || t.DstAlpha == kInvalid ||
                     t.Op == kInvalid || t.OpAlpha == kInvalid)) {
      return E_INVALIDARG;
    }
    // Only blending targets count, so a factor named by a switched-off target does not set
    // UsesFactor.
    if (t.Enable && (Blend_UsesFactor(s.SrcBlend) || Blend_UsesFactor(s.DestBlend) ||
                     Blend_UsesFactor(s.SrcBlendAlpha) || Blend_UsesFactor(s.DestBlendAlpha))) {
      data.UsesFactor = true;
    }
  }
  // Comparing each target with the first is enough, since being alike carries over from one to the
  // next. Without independent blending this always ends true.
  data.Uniform = true;
  for (const BlendData::Target& t : data.Targets) {
    if (!D3D11_SameBlendTarget(t, data.Targets[0])) data.Uniform = false;
  }
  // Direct3D lets a caller test a description by passing no out pointer; S_FALSE says it is valid
  // and nothing was made.
  if (out == nullptr) return S_FALSE;
  BlendState* made = new (std::nothrow) BlendState(device);
  // Assigns only the BlendData part of the object, leaving the interface part set up by the
  // constructor as it is.
  if (made != nullptr) static_cast<BlendData&>(*made) = data;
  return HandMade(static_cast<ID3D11BlendState*>(made), out);
}

HRESULT D3D11_CreateDepthStencilState(Device* device, const D3D11_DEPTH_STENCIL_DESC* desc,
                                      ID3D11DepthStencilState** out) {
  if (out != nullptr) *out = nullptr;
  if (desc == nullptr) return E_INVALIDARG;
  DepthStencilData data;
  data.Desc = *desc;
  // Unlike the comparison below, the write mask must be valid even with the depth test off.
  if (desc->DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ZERO && desc->DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ALL) {
    return E_INVALIDARG;
  }
  data.DepthFunc = D3D11_GlCompare(desc->DepthFunc);
  if (desc->DepthEnable && data.DepthFunc == 0) return E_INVALIDARG;
  // Pairs each described face with its converted one, so that front and back go through the same
  // checks.
  const D3D11_DEPTH_STENCILOP_DESC* faces[2] = {&desc->FrontFace, &desc->BackFace};
  DepthStencilData::Face* outFaces[2] = {&data.Front, &data.Back};
  for (int i = 0; i < 2; ++i) {
    DepthStencilData::Face& f = *outFaces[i];
    f = {Stencil_Op(faces[i]->StencilFailOp), Stencil_Op(faces[i]->StencilDepthFailOp),
         Stencil_Op(faces[i]->StencilPassOp), D3D11_GlCompare(faces[i]->StencilFunc)};
    // Operations fail as kInvalid but the function as 0, because for an operation 0 is GL_ZERO, a
    // valid result.
    if (desc->StencilEnable && (f.Fail == kInvalid || f.DepthFail == kInvalid || f.Pass == kInvalid || f.Func == 0)) {
      return E_INVALIDARG;
    }
  }
  if (out == nullptr) return S_FALSE;
  DepthStencilState* made = new (std::nothrow) DepthStencilState(device);
  if (made != nullptr) static_cast<DepthStencilData&>(*made) = data;
  return HandMade(static_cast<ID3D11DepthStencilState*>(made), out);
}

HRESULT D3D11_CreateRasterizerState(Device* device, const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** out) {
  if (out != nullptr) *out = nullptr;
  if (desc == nullptr) return E_INVALIDARG;
  // The cull modes are consecutive, so a range test covers them. The bias clamp may be infinite
  // but not NaN, while the slope-scaled bias must be finite.
  if ((desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) ||
      desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK || std::isnan(desc->DepthBiasClamp) ||
      !std::isfinite(desc->SlopeScaledDepthBias)) {
    return E_INVALIDARG;
  }
  if (out == nullptr) return S_FALSE;
  RasterizerState* made = new (std::nothrow) RasterizerState(device);
  if (made != nullptr) made->Desc = *desc;
  return HandMade(static_cast<ID3D11RasterizerState*>(made), out);
}

HRESULT D3D11_CreateSamplerState(Device* device, const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) {
  if (out != nullptr) *out = nullptr;
  if (desc == nullptr || !Sampler_KnownFilter(desc->Filter)) return E_INVALIDARG;
  GLenum wrap[3] = {Sampler_Address(desc->AddressU), Sampler_Address(desc->AddressV), Sampler_Address(desc->AddressW)};
  if (wrap[0] == kInvalid || wrap[1] == kInvalid || wrap[2] == kInvalid) return E_INVALIDARG;
  bool anisotropic = (desc->Filter & 0x7F) == 0x55;
  bool comparison = (desc->Filter & 0x80) != 0;
  // More than 16 is refused for every filter, but 0 only for an anisotropic one, as the others do
  // not use the value.
  if (desc->MaxAnisotropy > 16 || (anisotropic && desc->MaxAnisotropy < 1)) return E_INVALIDARG;
  if (comparison && D3D11_GlCompare(desc->ComparisonFunc) == 0) return E_INVALIDARG;
  // The bias test is written as a negated range so that NaN fails it too. The LODs need their own
  // NaN tests, because MinLOD > MaxLOD is false when either is NaN and would let it through.
  if (!(desc->MipLODBias >= -16.0f && desc->MipLODBias <= 15.99f) || std::isnan(desc->MinLOD) ||
      std::isnan(desc->MaxLOD) || desc->MinLOD > desc->MaxLOD) {
    return E_INVALIDARG;
  }
  for (float c : desc->BorderColor) {
    if (std::isnan(c)) return E_INVALIDARG;
  }
  // Returns before the GL sampler is made, so a call that only tests the description creates
  // nothing.
  if (out == nullptr) return S_FALSE;
  GLuint name = GlCore_NewSampler();
  if (name == 0) return E_OUTOFMEMORY;
  // Takes the filter apart by its bits: 0x14 has 0x10 and 0x04 but not 0x01, so it minifies and
  // magnifies linearly and picks the nearest mip, giving GL_LINEAR_MIPMAP_NEAREST and GL_LINEAR.
  bool minLinear = (desc->Filter & 0x10) != 0 || anisotropic;
  bool magLinear = (desc->Filter & 0x04) != 0 || anisotropic;
  bool mipLinear = (desc->Filter & 0x01) != 0 || anisotropic;
  GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                               : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  gl.glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  gl.glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap[0]));
  gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap[1]));
  gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap[2]));
  gl.glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, desc->MipLODBias);
  gl.glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, desc->MinLOD);
  gl.glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, desc->MaxLOD);
  gl.glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, desc->BorderColor);
  if (comparison) {
    gl.glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl.glSamplerParameteri(name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(D3D11_GlCompare(desc->ComparisonFunc)));
  }
  // Where the GL lacks anisotropic filtering the sampler is still made and works as a trilinear
  // one, from the linear filters set above.
  if (anisotropic && GlCore_Caps().Anisotropy) {
    gl.glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY, static_cast<GLfloat>(desc->MaxAnisotropy));
  }
  // Reads and drops a recorded GL error, so a parameter the driver refused does not fail the
  // creation.
  gl.glGetError();
  SamplerState* made = new (std::nothrow) SamplerState(device);
  if (made == nullptr) {
    // No wrapper exists yet whose destructor would delete the sampler, so it has to be done here.
    GlCore_DeleteSampler(name);
    return E_OUTOFMEMORY;
  }
  made->Desc = *desc;
  made->Name = name;
  *out = made;
  return S_OK;
}

HRESULT D3D11_CreateInputLayout(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                const void* code, SIZE_T size, ID3D11InputLayout** out) {
  if (out != nullptr) *out = nullptr;
  // A null array is accepted with a count of 0, which suits a shader that reads no vertex data.
  if ((elements == nullptr && count > 0) || count > 32) return E_INVALIDARG;
  ProgramBlob blob;
  if (D3D11_ReadProgramBlob(code, size, &blob) != kBlobRead || blob.Stage != kVertexStage) return E_INVALIDARG;
  LayoutData data;
  // For each slot, the byte just after the element last declared in it, which is where an appended
  // element goes.
  UINT next[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    const VertexFormat* f = Layout_Format(e.Format);
    // The slot is checked here before it indexes next, and the name before SameName measures it.
    // Per-vertex data must have a step rate of 0.
    if (e.SemanticName == nullptr || f == nullptr || e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT ||
        (e.InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA && e.InputSlotClass != D3D11_INPUT_PER_INSTANCE_DATA) ||
        (e.InputSlotClass == D3D11_INPUT_PER_VERTEX_DATA && e.InstanceDataStepRate != 0)) {
      return E_INVALIDARG;
    }
    // Two elements with the same name and index would both claim one shader input. Elements before
    // i have passed the checks above, so their names are not null.
    for (UINT j = 0; j < i; ++j) {
      if (SameName(elements[j].SemanticName, e.SemanticName) && elements[j].SemanticIndex == e.SemanticIndex) {
        return E_INVALIDARG;
      }
    }
    // Appending counts within the slot alone. In slot 0, R32G32B32_FLOAT at 0 leaves next at 12,
    // so an appended R8G8B8A8_UNORM lands at 12 and the one after it at 16. An explicit offset
    // moves next as well.
    UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
    if (offset > 2048) return E_INVALIDARG;
    next[e.InputSlot] = offset + Layout_Bytes(*f);
    data.Elements.push_back(LayoutData::Element{e.SemanticName, e.SemanticIndex, e.InputSlot, offset, f->Size, f->Type,
                                                f->Normalised, f->Integer,
                                                e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA ? e.InstanceDataStepRate : 0});
  }
  // Every input of the shader needs an element.
  for (const ProgramEntry& entry : blob.Entries) {
    // Inputs whose names start with SV_, such as SV_VertexID, are produced by the pipeline and
    // need no element. rfind with position 0 tests only the start of the string.
    if (entry.Kind != kInputEntry || entry.Semantic.rfind("SV_", 0) == 0) continue;
    bool found = false;
    for (const LayoutData::Element& e : data.Elements) {
      if (SameName(e.Semantic.c_str(), entry.Semantic) && e.Index == entry.Slot) found = true;
    }
    // The check runs one way: a shader input without an element is refused, while an element the
    // shader does not read is kept.
    if (!found) return E_INVALIDARG;
  }
  if (out == nullptr) return S_FALSE;
  InputLayout* made = new (std::nothrow) InputLayout(device);
  if (made != nullptr) made->Elements = std::move(data.Elements);
  return HandMade(static_cast<ID3D11InputLayout*>(made), out);
}

}  // namespace d3d11
