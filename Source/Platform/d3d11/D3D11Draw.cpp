// Korvan platform layer: the pipeline of the Direct3D 11 stand-in's immediate
// context (D3D11Pipeline.h): bindings, getters and draws on GL.
//
// Coordinates: every pre-raster shader carries an epilogue that mirrors y,
// which puts row 0 of every target on top under GL's lower-left origin and
// inverts the winding GL sees; with glClipControl(LOWER_LEFT, ZERO_TO_ONE)
// depth stays Direct3D's, without it the epilogue also maps z to [-w, w].
// The origin stays GL's own because Mesa's rasterisers break the tie of a
// pixel centre on an edge by it: under the lower-left origin, with rows
// mirrored, a centre on a top or left edge is inside and one on a bottom or
// right edge outside, Direct3D's top-left rule; under the upper-left origin
// top and bottom change places.
#include "d3d11/D3D11Pipeline.h"

#include <algorithm>
#include <cstring>

#include "kernel32/Kernel32.h"

namespace d3d11 {

using namespace glcore;

namespace {

// Swaps what a binding slot holds and keeps the reference counts right: a slot owns one reference
// to its object. The new object is referenced before the old one is released, so a release that
// tears down the old object cannot take the new one with it. Holding the same object again leaves
// its count alone.
template <typename T>
void Hold(T*& slot, T* object) {
  if (slot == object) return;
  if (object != nullptr) object->AddRef();
  if (slot != nullptr) slot->Release();
  slot = object;
}

// Gives a caller of a getter its own reference, which the caller must release. A null out pointer
// skips the call, and an empty slot is handed out as null.
template <typename T>
void Hand(T* object, T** out) {
  if (out == nullptr) return;
  if (object != nullptr) object->AddRef();
  *out = object;
}

constexpr GLenum kNoMode = 0xFFFFFFFFu;  // GL_POINTS is 0
constexpr GLenum kUnknownFactor = 0xFFFFFFFFu;  // no GL blend factor has this value

// Lists with adjacency and patch lists fall to kNoMode. Prepare refuses to draw with that value,
// so the draw methods pass this result to GL unchecked once Prepare has returned true.
GLenum Topology_Mode(D3D11_PRIMITIVE_TOPOLOGY t) {
  switch (t) {
    case D3D_PRIMITIVE_TOPOLOGY_POINTLIST: return GL_POINTS;
    case D3D_PRIMITIVE_TOPOLOGY_LINELIST: return GL_LINES;
    case D3D_PRIMITIVE_TOPOLOGY_LINESTRIP: return GL_LINE_STRIP;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST: return GL_TRIANGLES;
    case D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return kNoMode;
  }
}

void SetCap(GLenum cap, bool on) {
  if (on) {
    gl.glEnable(cap);
  } else {
    gl.glDisable(cap);
  }
}

// Compares semantic names without regard to case, as Direct3D does: "TexCoord" equals "TEXCOORD".
// Only ASCII letters are folded, 'a' (97) to 'A' (65), so the locale has no say in it.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// First GL texture unit of each stage, in the stage order vertex, pixel, geometry. Texture slot 3
// is unit 19 in the vertex shader, 3 in the pixel shader and 35 in the geometry shader.
// LinkProgram points the GLSL samplers at these units and ApplyTextures fills them, so both must
// use the same table.
constexpr GLuint kUnitBase[kStageCount] = {16, 0, 32};
// Texture slots of a stage that get a unit. The ranges must not overlap: pixel takes units 0 to
// 15, vertex 16 to 31 and geometry 32 to 46.
constexpr UINT kUnitsOfStage[kStageCount] = {16, 16, 15};

}  // namespace

Pipeline::Pipeline(Device* device) : device_(device) {
  framebuffer_ = GlCore_NewFramebuffer();
  vertexArray_ = GlCore_NewVertexArray();
  defaultSampler_ = GlCore_NewSampler();
  // No factors have been sent to GL yet, so the record starts with a value that no real blend
  // state can match, and the first target that blends gets its factors sent.
  for (BlendData::Target& t : appliedTargets_) t.Src = kUnknownFactor;
  // This sampler stands in wherever a sampler slot is empty. Linear filtering with clamped edges
  // is what Direct3D gives a null sampler.
  gl.glSamplerParameteri(defaultSampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.glSamplerParameteri(defaultSampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glSamplerParameteri(defaultSampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glSamplerParameteri(defaultSampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glSamplerParameteri(defaultSampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

// The bindings are released first, then the GL objects go. A GL context must still be current for
// the deletions.
Pipeline::~Pipeline() {
  ClearState();
  for (auto& entry : programs_) GlCore_DeleteProgram(entry.second.Name);
  programs_.clear();
  // Unbinding through GlCore keeps the shadow from naming a framebuffer that is about to be
  // deleted. The read binding is passed back unchanged, since it may belong to someone else.
  if (GlCore_Shadow().DrawFramebuffer == framebuffer_) GlCore_BindFramebuffers(0, GlCore_Shadow().ReadFramebuffer);
  gl.glBindVertexArray(0);
  GlCore_DeleteFramebuffer(framebuffer_);
  GlCore_DeleteVertexArray(vertexArray_);
  GlCore_DeleteSampler(defaultSampler_);
}

// Drops every linked program that contains the shader with this serial, in whichever stage. In the
// keys 0 stands for an empty stage, so a serial of 0 would match the programs linked without a
// geometry or pixel shader.
void Pipeline::ForgetShader(uint64_t serial) {
  for (auto it = programs_.begin(); it != programs_.end();) {
    const auto& key = it->first;
    if (std::get<0>(key) == serial || std::get<1>(key) == serial || std::get<2>(key) == serial) {
      // program_ points into the map, so it has to be cleared before its entry is erased. Erasing
      // other entries leaves the pointer valid.
      if (&it->second == program_) program_ = nullptr;
      GlCore_DeleteProgram(it->second.Name);
      it = programs_.erase(it);
    } else {
      ++it;
    }
  }
  dirty_ |= kDirtyProgram;
}

// Keeps a message that would come with every draw down to one per pipeline. The number picks the
// message's flag: 0 is the topology, 1 the missing vertex shader, 2 the missing index buffer.
void Pipeline::LogOnce(int which, const char* text) {
  if (logged_[which]) return;
  logged_[which] = true;
  kernel32::OutputDebugStringA(text);
}

// ---- setters

void Pipeline::SetConstants(int stage, UINT start, UINT count, ID3D11Buffer* const* buffers) {
  // A range that does not fit is ignored as a whole, with no slot changed. Testing start first
  // keeps the subtraction from wrapping, where start + count could overflow and pass.
  if (start >= kBindingsPerStage || count > kBindingsPerStage - start) return;
  for (UINT i = 0; i < count; ++i) {
    ID3D11Buffer* b = buffers != nullptr ? buffers[i] : nullptr;
    BufferData* data = b != nullptr ? D3D11_BufferOf(b) : nullptr;
    // A buffer created without the constant buffer flag empties the slot instead of leaving the
    // earlier buffer in it.
    if (data != nullptr && (data->Bind & D3D11_BIND_CONSTANT_BUFFER) == 0) b = nullptr;
    Hold(stages_[stage].Constants[start + i], b);
  }
  dirty_ |= kDirtyConstants;
}

void Pipeline::SetViews(int stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
  // With Direct3D's 128 slots, start 120 and count 8 pass, while count 9 is more than the 8 slots
  // left and the whole call is ignored. A null array empties the slots in the range.
  if (start >= D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT || count > D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT - start) return;
  for (UINT i = 0; i < count; ++i) Hold(stages_[stage].Views[start + i], views != nullptr ? views[i] : nullptr);
  dirty_ |= kDirtyTextures;
}

void Pipeline::SetSamplers(int stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
  if (start >= D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT || count > D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT - start) return;
  for (UINT i = 0; i < count; ++i) Hold(stages_[stage].Samplers[start + i], samplers != nullptr ? samplers[i] : nullptr);
  dirty_ |= kDirtyTextures;
}

void Pipeline::SetShader(int stage, ID3D11DeviceChild* shader) {
  // An object that is not a shader of this stage leaves the binding as it was. The getters depend
  // on this, because they cast the stored pointer back to the stage's interface without a check.
  // Null is let through and empties the stage.
  if (shader != nullptr && D3D11_ShaderOf(shader, stage) == nullptr) return;
  if (stages_[stage].Shader == shader) return;
  Hold(stages_[stage].Shader, shader);
  dirty_ |= kDirtyProgram;
  if (stage == kGS) dirty_ |= kDirtyViewport;  // lines are moved only without a geometry shader
}

void Pipeline::VSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) { SetConstants(kVS, s, n, b); }
void Pipeline::PSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) { SetConstants(kPS, s, n, b); }
void Pipeline::GSSetConstantBuffers(UINT s, UINT n, ID3D11Buffer* const* b) { SetConstants(kGS, s, n, b); }
void Pipeline::VSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) { SetViews(kVS, s, n, v); }
void Pipeline::PSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) { SetViews(kPS, s, n, v); }
void Pipeline::GSSetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView* const* v) { SetViews(kGS, s, n, v); }
void Pipeline::VSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) { SetSamplers(kVS, s, n, v); }
void Pipeline::PSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) { SetSamplers(kPS, s, n, v); }
void Pipeline::GSSetSamplers(UINT s, UINT n, ID3D11SamplerState* const* v) { SetSamplers(kGS, s, n, v); }
void Pipeline::VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) { SetShader(kVS, s); }
void Pipeline::PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) { SetShader(kPS, s); }
void Pipeline::GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT) { SetShader(kGS, s); }
// Hull, domain and compute shaders are not offered: only null is taken.
void Pipeline::HSSetShader(ID3D11HullShader*, ID3D11ClassInstance* const*, UINT) {}
void Pipeline::DSSetShader(ID3D11DomainShader*, ID3D11ClassInstance* const*, UINT) {}
void Pipeline::CSSetShader(ID3D11ComputeShader*, ID3D11ClassInstance* const*, UINT) {}

// Only a change of layout marks the input dirty, because ApplyInput then sets up every vertex
// attribute again.
void Pipeline::IASetInputLayout(ID3D11InputLayout* layout) {
  if (layout != nullptr && D3D11_LayoutOf(layout) == nullptr) return;
  if (layout == layout_) return;
  Hold(layout_, layout);
  dirty_ |= kDirtyInput;
}

void Pipeline::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                  const UINT* offsets) {
  if (start >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || count > D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT - start) return;
  for (UINT i = 0; i < count; ++i) {
    ID3D11Buffer* b = buffers != nullptr ? buffers[i] : nullptr;
    // Without a stride or offset array the values are 0, so a call with only null arrays empties
    // the slots and resets their numbers.
    UINT stride = strides != nullptr ? strides[i] : 0, offset = offsets != nullptr ? offsets[i] : 0;
    // Slots that stay the same are passed over, so a game that binds the same buffers before every
    // draw causes no new attribute setup.
    if (vertexBuffers_[start + i] == b && strides_[start + i] == stride && offsets_[start + i] == offset) continue;
    Hold(vertexBuffers_[start + i], b);
    strides_[start + i] = stride;
    offsets_[start + i] = offset;
    dirty_ |= kDirtyInput;
  }
}

void Pipeline::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  // Any other index format is refused while a buffer is given. DrawIndexedInstanced relies on it:
  // it takes whatever is not R16 for 32-bit indices.
  if (buffer != nullptr && format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT) return;
  if (buffer == indexBuffer_ && format == indexFormat_ && offset == indexOffset_) return;
  Hold(indexBuffer_, buffer);
  // Without a buffer the format and offset mean nothing and are stored as unknown and 0, which is
  // also what IAGetIndexBuffer then reports.
  indexFormat_ = buffer != nullptr ? format : DXGI_FORMAT_UNKNOWN;
  indexOffset_ = buffer != nullptr ? offset : 0;
  dirty_ |= kDirtyInput;
}

bool Topology_IsLines(D3D11_PRIMITIVE_TOPOLOGY t) {
  return t == D3D_PRIMITIVE_TOPOLOGY_LINELIST || t == D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
}

bool Topology_IsTriangles(D3D11_PRIMITIVE_TOPOLOGY t) {
  return t == D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST || t == D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
}

// Lines, and the edges of triangles drawn as a wire frame, which Direct3D
// draws by its line rule.
bool Pipeline::DrawsLines() const {
  if (Topology_IsLines(topology_)) return true;
  // A null rasterizer state counts with Direct3D's default values, here as in ApplyViewport and
  // ApplyRaster.
  const D3D11_RASTERIZER_DESC& r = raster_ != nullptr ? D3D11_RasterizerOf(raster_)->Desc : D3D11_DefaultRasterizer();
  return r.FillMode == D3D11_FILL_WIREFRAME && Topology_IsTriangles(topology_);
}

void Pipeline::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  // The old answer has to be taken before topology_ changes. The mode itself is read afresh at
  // each draw. GL state depends on the topology only through the small shift ApplyViewport gives
  // to lines, so going from a triangle list to a line list marks the viewport, and from a triangle
  // list to a strip marks nothing.
  const bool lines = DrawsLines();
  topology_ = topology;
  if (DrawsLines() != lines) dirty_ |= kDirtyViewport;
}

// Targets of different sizes bind nothing, as Direct3D does.
void Pipeline::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) {
  if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) return;
  UINT w = 0, h = 0;
  bool mismatch = false;
  auto check = [&](ID3D11View* v) {
    ViewData* d = v != nullptr ? D3D11_ViewOf(v) : nullptr;
    if (d == nullptr) return;
    // A view's size is that of its own mip level: mip 1 of a 256 by 256 texture goes together with
    // a 128 by 128 target.
    UINT vw = D3D11_MipSize(d->Texture->Width, d->FirstMip), vh = D3D11_MipSize(d->Texture->Height, d->FirstMip);
    // A width of 0 means no view has been seen yet, so the first bound view sets the size the
    // others are measured against. Empty slots do not take part.
    if (w == 0) {
      w = vw, h = vh;
    } else if (vw != w || vh != h) {
      mismatch = true;
    }
  };
  for (UINT i = 0; i < count; ++i) check(views != nullptr ? views[i] : nullptr);
  check(depth);
  // The loop runs over every slot and not just the first count ones, so targets left from an
  // earlier call beyond count are released, as in Direct3D.
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    Hold(targets_[i], !mismatch && i < count && views != nullptr ? views[i] : nullptr);
  }
  Hold(depthView_, mismatch ? nullptr : depth);
  targetHeight_ = mismatch ? 0 : h;
  // Depth and blend depend on the targets too: ApplyDepth switches its tests off without a depth
  // view, and ApplyBlend sends separate target states only up to the last bound target.
  dirty_ |= kDirtyFramebuffer | kDirtyViewport | kDirtyDepth | kDirtyBlend;
}

void Pipeline::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) {
  if (state != nullptr && D3D11_BlendOf(state) == nullptr) return;
  Hold(blend_, state);
  // A null factor means 1 in all four channels, the same as after ClearState.
  for (int i = 0; i < 4; ++i) blendFactor_[i] = factor != nullptr ? factor[i] : 1.0f;
  sampleMask_ = sampleMask;
  dirty_ |= kDirtyBlend;
}

void Pipeline::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
  if (state != nullptr && D3D11_DepthStencilOf(state) == nullptr) return;
  Hold(depth_, state);
  // The reference value is kept whole for the getter. ApplyDepth cuts it to eight bits on the way
  // to GL.
  stencilRef_ = stencilRef;
  dirty_ |= kDirtyDepth;
}

void Pipeline::RSSetState(ID3D11RasterizerState* state) {
  if (state != nullptr && D3D11_RasterizerOf(state) == nullptr) return;
  if (state == raster_) return;
  Hold(raster_, state);
  // The viewport is marked as well because ApplyViewport reads two fields of this state: the
  // scissor switch, and the fill mode that decides whether triangles are drawn as lines.
  dirty_ |= kDirtyRaster | kDirtyViewport;
}

// All viewports are kept for RSGetViewports, but ApplyViewport draws with the first one only. A
// count of 0 is allowed and makes draws produce nothing; old entries stay in the array, hidden by
// the count.
void Pipeline::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && viewports == nullptr)) return;
  viewportCount_ = count;
  if (count > 0) std::memcpy(viewports_, viewports, count * sizeof(D3D11_VIEWPORT));
  dirty_ |= kDirtyViewport;
}

// A rectangle set here has an effect only while the rasterizer state switches its scissor test on,
// and then only the first one counts.
void Pipeline::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && rects == nullptr)) return;
  scissorCount_ = count;
  if (count > 0) std::memcpy(scissors_, rects, count * sizeof(D3D11_RECT));
  dirty_ |= kDirtyViewport;
}

// Releases every binding and returns to Direct3D's defaults. Linked programs stay in the cache, so
// binding the same shaders again needs no new link. With all flags set, the next draw that passes
// Prepare sends the whole state to GL.
void Pipeline::ClearState() {
  for (Stage& s : stages_) {
    // The casts are needed because Hold deduces its type from both arguments, and a bare nullptr
    // has no object type to deduce.
    Hold(s.Shader, static_cast<ID3D11DeviceChild*>(nullptr));
    for (auto& b : s.Constants) Hold(b, static_cast<ID3D11Buffer*>(nullptr));
    for (auto& v : s.Views) Hold(v, static_cast<ID3D11ShaderResourceView*>(nullptr));
    for (auto& v : s.Samplers) Hold(v, static_cast<ID3D11SamplerState*>(nullptr));
  }
  Hold(layout_, static_cast<ID3D11InputLayout*>(nullptr));
  for (UINT i = 0; i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i) {
    Hold(vertexBuffers_[i], static_cast<ID3D11Buffer*>(nullptr));
    strides_[i] = offsets_[i] = 0;
  }
  Hold(indexBuffer_, static_cast<ID3D11Buffer*>(nullptr));
  indexFormat_ = DXGI_FORMAT_UNKNOWN;
  indexOffset_ = 0;
  topology_ = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  for (auto& t : targets_) Hold(t, static_cast<ID3D11RenderTargetView*>(nullptr));
  Hold(depthView_, static_cast<ID3D11DepthStencilView*>(nullptr));
  Hold(blend_, static_cast<ID3D11BlendState*>(nullptr));
  for (float& f : blendFactor_) f = 1.0f;
  sampleMask_ = D3D11_DEFAULT_SAMPLE_MASK;
  Hold(depth_, static_cast<ID3D11DepthStencilState*>(nullptr));
  stencilRef_ = 0;
  Hold(raster_, static_cast<ID3D11RasterizerState*>(nullptr));
  viewportCount_ = scissorCount_ = 0;
  targetHeight_ = 0;
  program_ = nullptr;
  dirty_ = kDirtyAll;
}

// ---- getters

void Pipeline::GetConstants(int stage, UINT start, UINT count, ID3D11Buffer** out) {
  for (UINT i = 0; out != nullptr && i < count; ++i) {
    // Each entry is cleared first, so slots past the last one read as null and the caller never
    // sees what its array held before. References handed out belong to the caller.
    out[i] = nullptr;
    if (start + i < kBindingsPerStage) Hand(stages_[stage].Constants[start + i], &out[i]);
  }
}
void Pipeline::GetViews(int stage, UINT start, UINT count, ID3D11ShaderResourceView** out) {
  for (UINT i = 0; out != nullptr && i < count; ++i) {
    out[i] = nullptr;
    if (start + i < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) Hand(stages_[stage].Views[start + i], &out[i]);
  }
}
void Pipeline::GetSamplers(int stage, UINT start, UINT count, ID3D11SamplerState** out) {
  for (UINT i = 0; out != nullptr && i < count; ++i) {
    out[i] = nullptr;
    if (start + i < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT) Hand(stages_[stage].Samplers[start + i], &out[i]);
  }
}
void Pipeline::VSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) { GetConstants(kVS, s, n, b); }
void Pipeline::PSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) { GetConstants(kPS, s, n, b); }
void Pipeline::GSGetConstantBuffers(UINT s, UINT n, ID3D11Buffer** b) { GetConstants(kGS, s, n, b); }
void Pipeline::VSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) { GetViews(kVS, s, n, v); }
void Pipeline::PSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) { GetViews(kPS, s, n, v); }
void Pipeline::GSGetShaderResources(UINT s, UINT n, ID3D11ShaderResourceView** v) { GetViews(kGS, s, n, v); }
void Pipeline::VSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) { GetSamplers(kVS, s, n, v); }
void Pipeline::PSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) { GetSamplers(kPS, s, n, v); }
void Pipeline::GSGetSamplers(UINT s, UINT n, ID3D11SamplerState** v) { GetSamplers(kGS, s, n, v); }

void Pipeline::VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance**, UINT* count) {
  // Class instances are not kept by the setters, so their number is reported as 0.
  if (count != nullptr) *count = 0;
  // The cast back is sound because the vertex slot is filled only by VSSetShader, which takes
  // nothing but this interface. The pixel and geometry getters rest on the same rule.
  Hand(static_cast<ID3D11VertexShader*>(stages_[kVS].Shader), shader);
}
void Pipeline::PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance**, UINT* count) {
  if (count != nullptr) *count = 0;
  Hand(static_cast<ID3D11PixelShader*>(stages_[kPS].Shader), shader);
}
void Pipeline::GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance**, UINT* count) {
  if (count != nullptr) *count = 0;
  Hand(static_cast<ID3D11GeometryShader*>(stages_[kGS].Shader), shader);
}
void Pipeline::IAGetInputLayout(ID3D11InputLayout** layout) { Hand(layout_, layout); }
void Pipeline::IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) {
  for (UINT i = 0; i < count; ++i) {
    // Slots past the end read as a null buffer with stride and offset 0. Each of the three arrays
    // may be left out on its own.
    bool in = start + i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
    if (buffers != nullptr) {
      buffers[i] = nullptr;
      if (in) Hand(vertexBuffers_[start + i], &buffers[i]);
    }
    if (strides != nullptr) strides[i] = in ? strides_[start + i] : 0;
    if (offsets != nullptr) offsets[i] = in ? offsets_[start + i] : 0;
  }
}
void Pipeline::IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) {
  Hand(indexBuffer_, buffer);
  if (format != nullptr) *format = indexFormat_;
  if (offset != nullptr) *offset = indexOffset_;
}
void Pipeline::IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) {
  if (topology != nullptr) *topology = topology_;
}
void Pipeline::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) {
  for (UINT i = 0; views != nullptr && i < count; ++i) {
    views[i] = nullptr;
    if (i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) Hand(targets_[i], &views[i]);
  }
  Hand(depthView_, depth);
}
void Pipeline::OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sampleMask) {
  Hand(blend_, state);
  for (int i = 0; factor != nullptr && i < 4; ++i) factor[i] = blendFactor_[i];
  if (sampleMask != nullptr) *sampleMask = sampleMask_;
}
void Pipeline::OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) {
  Hand(depth_, state);
  if (stencilRef != nullptr) *stencilRef = stencilRef_;
}
void Pipeline::RSGetState(ID3D11RasterizerState** state) { Hand(raster_, state); }
void Pipeline::RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) {
  if (count == nullptr) return;
  if (viewports != nullptr) {
    // With an array, the count is the caller's capacity and stays as it is; entries beyond the
    // bound viewports are zeroed. With one viewport bound and a count of 3, entry 0 is copied and
    // entries 1 and 2 are zero. Without an array the count receives the number bound.
    for (UINT i = 0; i < *count; ++i) viewports[i] = i < viewportCount_ ? viewports_[i] : D3D11_VIEWPORT{};
  } else {
    *count = viewportCount_;
  }
}
void Pipeline::RSGetScissorRects(UINT* count, D3D11_RECT* rects) {
  if (count == nullptr) return;
  if (rects != nullptr) {
    // The same convention as for viewports: fill the caller's array to its full length, or report
    // only the number when there is no array.
    for (UINT i = 0; i < *count; ++i) rects[i] = i < scissorCount_ ? scissors_[i] : D3D11_RECT{};
  } else {
    *count = scissorCount_;
  }
}

// ---- programs

void Pipeline::LinkProgram(Program& p, ShaderData* vs, ShaderData* gs, ShaderData* ps) {
  // The position epilogue may run only once, in the last stage before the rasteriser. With a
  // geometry shader behind it the vertex shader is therefore taken in its plain form, or y would
  // be mirrored twice.
  GLuint vertex = gs != nullptr ? D3D11_PlainVertexShader(*vs) : vs->Name;
  if (vertex == 0) {
    p.Failed = true;
    return;
  }
  p.Name = GlCore_NewProgram();
  gl.glAttachShader(p.Name, vertex);
  if (gs != nullptr) gl.glAttachShader(p.Name, gs->Name);
  if (ps != nullptr) gl.glAttachShader(p.Name, ps->Name);
  // An input's position in p.Inputs is its attribute location, which is how ApplyInput finds it
  // again. The bindings count only from the next link on, so they must come before glLinkProgram.
  // Inputs keeps pointers into the shader's entries, so the program must be dropped through
  // ForgetShader before the shader data goes away.
  for (const ProgramEntry& e : vs->Program.Entries) {
    if (e.Kind != kInputEntry) continue;
    gl.glBindAttribLocation(p.Name, static_cast<GLuint>(p.Inputs.size()), e.Name.c_str());
    p.Inputs.push_back(&e);
  }
  if (ps != nullptr) {
    for (const ProgramEntry& e : ps->Program.Entries) {
      // Ties each pixel shader output to the draw buffer of its slot, the same index
      // ApplyFramebuffer uses for the render targets. This too has to happen before the link.
      if (e.Kind == kOutputEntry && e.Slot < 8) gl.glBindFragDataLocation(p.Name, e.Slot, e.Name.c_str());
    }
  }
  gl.glLinkProgram(p.Name);
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(p.Name, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    gl.glGetProgramiv(p.Name, GL_INFO_LOG_LENGTH, &length);
    // GL may report a length of 0, and the buffer still needs one character for the terminator.
    // Passing the log on through c_str() below cuts off unused zeros at its end.
    std::string log(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    gl.glGetProgramInfoLog(p.Name, static_cast<GLsizei>(log.size()), nullptr, log.data());
    kernel32::OutputDebugStringA(("d3d11: GLSL link error; draws with these shaders draw nothing:\n" +
                                  std::string(log.c_str()) + "\n").c_str());
    // The entry stays in the cache marked as failed, so the message appears once and later draws
    // return early instead of linking again.
    GlCore_DeleteProgram(p.Name);
    p.Name = 0;
    p.Failed = true;
    return;
  }
  // glUniform1i writes to the program in use, so this one has to be current before the sampler
  // units are set.
  gl.glUseProgram(p.Name);
  // The order must match the stage numbers, because the index also picks the constant buffer range
  // and the texture units.
  ShaderData* shaders[kStageCount] = {vs, ps, gs};
  for (int stage = 0; stage < kStageCount; ++stage) {
    if (shaders[stage] == nullptr) continue;
    for (const ProgramEntry& e : shaders[stage]->Program.Entries) {
      if (e.Kind == kConstantBufferEntry && e.Slot < kBindingsPerStage) {
        GLuint block = gl.glGetUniformBlockIndex(p.Name, e.Name.c_str());
        // Each stage owns a run of kBindingsPerStage binding points, and ApplyConstants binds the
        // buffers by the same formula. A block the linker removed as unused has no index and is
        // skipped.
        if (block != GL_INVALID_INDEX) gl.glUniformBlockBinding(p.Name, block, stage * kBindingsPerStage + e.Slot);
      } else if (e.Kind == kTextureEntry && e.Slot < kUnitsOfStage[stage]) {
        GLint location = gl.glGetUniformLocation(p.Name, e.Name.c_str());
        // Vertex shader slot 2, for example, reads from unit 18. The value is stored in the
        // program, so it is set once here and not for each draw. A sampler that the linker removed
        // has location -1.
        if (location >= 0) gl.glUniform1i(location, static_cast<GLint>(kUnitBase[stage] + e.Slot));
      }
    }
  }
  // Takes an error these calls may have left, so that a later check elsewhere does not mistake it
  // for its own.
  gl.glGetError();
}

// Returns null only when no vertex shader is bound; a failed link comes back as an entry with
// Failed set. Geometry and pixel shader are optional.
Pipeline::Program* Pipeline::FindProgram() {
  ShaderData* vs = stages_[kVS].Shader != nullptr ? D3D11_ShaderOf(stages_[kVS].Shader, kVS) : nullptr;
  ShaderData* ps = stages_[kPS].Shader != nullptr ? D3D11_ShaderOf(stages_[kPS].Shader, kPS) : nullptr;
  ShaderData* gs = stages_[kGS].Shader != nullptr ? D3D11_ShaderOf(stages_[kGS].Shader, kGS) : nullptr;
  if (vs == nullptr) return nullptr;
  // The key uses serials and not addresses, since a new shader may be created at the address of a
  // deleted one. A missing optional stage counts as 0.
  auto key = std::make_tuple(vs->Serial, gs != nullptr ? gs->Serial : 0, ps != nullptr ? ps->Serial : 0);
  auto found = programs_.find(key);
  if (found != programs_.end()) return &found->second;
  // The entry is created first and linked in place, so the pointer returned is the cached object
  // itself and program_ may keep it between draws.
  Program& p = programs_[key];
  LinkProgram(p, vs, gs, ps);
  return &p;
}

// ---- carrying state to GL

void Pipeline::ApplyFramebuffer() {
  GlCore_BindFramebuffers(framebuffer_, GlCore_Shadow().ReadFramebuffer);
  GLenum buffers[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  GLsizei used = 0;
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    ViewData* v = targets_[i] != nullptr ? D3D11_ViewOf(targets_[i]) : nullptr;
    GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
    if (v != nullptr) {
      D3D11_Attach(GL_DRAW_FRAMEBUFFER, attachment, *v->Texture, v->FirstMip, v->FirstSlice);
      // Gaps are filled with GL_NONE so that output numbers stay in step with slots. With targets
      // 0 and 2 bound the list is attachment 0, none, attachment 2, and used is 3.
      buffers[i] = attachment;
      used = static_cast<GLsizei>(i + 1);
    } else {
      // Empty slots are detached explicitly. A texture left from the previous targets would
      // otherwise stay part of the framebuffer.
      gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
      buffers[i] = GL_NONE;
    }
  }
  // Depth and stencil are both detached first, because the next view may use only one of the two
  // points and the other would keep the old texture.
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  depthAttached_ = false;
  if (ViewData* d = DepthInUse() ? D3D11_ViewOf(depthView_) : nullptr) {
    D3D11_Attach(GL_DRAW_FRAMEBUFFER, D3D11_AttachmentOf(d->Texture->Info), *d->Texture, d->FirstMip, d->FirstSlice);
    depthAttached_ = true;
  }
  // A pass that writes depth alone still needs a valid list, so one entry of GL_NONE switches
  // colour output off.
  if (used == 0) {
    buffers[0] = GL_NONE;
    used = 1;
  }
  gl.glDrawBuffers(used, buffers);
}

// The depth view goes into the framebuffer when a draw may test or write it.
// With both tests off GL leaves depth and stencil alone, and a software GL
// draws faster into a framebuffer without them; a hardware GL keeps it
// attached, so that switching tests on and off does not change framebuffers.
bool Pipeline::DepthInUse() const {
  if (depthView_ == nullptr) return false;
  if (!GlCore_Caps().Software) return true;
  const DepthStencilData* d = depth_ != nullptr ? D3D11_DepthStencilOf(depth_) : nullptr;
  // A null state is judged by its default description, so a depth view bound without a state is
  // treated the way Direct3D would.
  const D3D11_DEPTH_STENCIL_DESC& desc = d != nullptr ? d->Desc : D3D11_DefaultDepthStencil();
  return desc.DepthEnable != FALSE || desc.StencilEnable != FALSE;
}

void Pipeline::ApplyViewport() {
  if (viewportCount_ == 0) {
    // Without a viewport both the GL viewport and the scissor rectangle below are empty, so a draw
    // leaves no pixels.
    gl.glViewport(0, 0, 0, 0);
  } else {
    const D3D11_VIEWPORT& v = viewports_[0];
    // TopLeftY goes to GL without being flipped, because the epilogue puts row 0 at GL's lower
    // edge. Fractions are cut off: 10.7 becomes 10.
    gl.glViewport(static_cast<GLint>(v.TopLeftX), static_cast<GLint>(v.TopLeftY), static_cast<GLsizei>(v.Width),
                  static_cast<GLsizei>(v.Height));
    // Lines whose ends lie exactly on pixel centres are where GL's line rule
    // decides by the line's direction whether the first and the last pixel
    // are drawn. Moved by 1/64 pixel right and 1/256 up (rows run down),
    // every end lies inside its pixel's diamond and off every tie: the first
    // pixel is drawn and the last is not, in every direction, as Direct3D's
    // rule has it (the Direct3D 9 stand-in moves its lines alike). A line
    // along a pixel boundary lands on the pixels above it or right of it.
    if (DrawsLines() && stages_[kGS].Shader == nullptr && gl.glViewportIndexedf != nullptr) {
      // This has to follow glViewport, which would overwrite it. A viewport at (10, 20) becomes
      // (10.015625, 19.99609375); y gets smaller because up on the screen is towards row 0. Where
      // GL lacks the function, the whole-pixel viewport stands.
      gl.glViewportIndexedf(0, static_cast<GLfloat>(static_cast<GLint>(v.TopLeftX)) + 0.015625f,
                            static_cast<GLfloat>(static_cast<GLint>(v.TopLeftY)) - 0.00390625f,
                            static_cast<GLfloat>(static_cast<GLsizei>(v.Width)),
                            static_cast<GLfloat>(static_cast<GLsizei>(v.Height)));
    }
    gl.glDepthRange(v.MinDepth, v.MaxDepth);
  }
  // Direct3D draws nothing outside the viewport, where GL's lines may reach
  // a pixel past its edge (a line's end clipped to the viewport can still
  // enter the next pixel's diamond): the viewport is a scissor rectangle as
  // well, cut by the rasterizer state's own while that is on.
  D3D11_RECT s{0, 0, 0, 0};
  if (viewportCount_ > 0) {
    const D3D11_VIEWPORT& v = viewports_[0];
    s.left = static_cast<GLint>(v.TopLeftX);
    s.top = static_cast<GLint>(v.TopLeftY);
    s.right = s.left + static_cast<GLsizei>(v.Width);
    s.bottom = s.top + static_cast<GLsizei>(v.Height);
  }
  const D3D11_RASTERIZER_DESC& r = raster_ != nullptr ? D3D11_RasterizerOf(raster_)->Desc : D3D11_DefaultRasterizer();
  if (r.ScissorEnable != FALSE) {
    // With the scissor test on and no rectangle set, the empty rectangle cuts everything away.
    const D3D11_RECT c = scissorCount_ > 0 ? scissors_[0] : D3D11_RECT{0, 0, 0, 0};
    s = D3D11_RECT{std::max(s.left, c.left), std::max(s.top, c.top), std::min(s.right, c.right),
                   std::min(s.bottom, c.bottom)};
  }
  GlShadow& shadow = GlCore_Shadow();
  // The scissor test is on for every draw, since the viewport is cut this way even when the
  // rasterizer state asks for no scissor. The shadow records it for other code that shares the GL
  // state.
  shadow.Scissor = true;
  SetCap(GL_SCISSOR_TEST, true);
  // Rectangles that do not meet give a right edge left of the left one: a viewport from 0 to 100
  // and a scissor from 200 to 300 give left 200 and right 100. The width becomes 0, because
  // glScissor rejects negative sizes and would keep the old rectangle.
  LONG w = s.right > s.left ? s.right - s.left : 0, h = s.bottom > s.top ? s.bottom - s.top : 0;
  gl.glScissor(s.left, s.top, w, h);
}

void Pipeline::ApplyRaster() {
  const D3D11_RASTERIZER_DESC& r = raster_ != nullptr ? D3D11_RasterizerOf(raster_)->Desc : D3D11_DefaultRasterizer();
  gl.glPolygonMode(GL_FRONT_AND_BACK, r.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
  SetCap(GL_CULL_FACE, r.CullMode != D3D11_CULL_NONE);
  if (r.CullMode != D3D11_CULL_NONE) gl.glCullFace(r.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
  // The epilogue's flip mirrors the winding: Direct3D's clockwise is GL's
  // counter-clockwise.
  const bool ccw = r.FrontCounterClockwise == FALSE;
  gl.glFrontFace(ccw ? GL_CCW : GL_CW);
  bool bias = r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f;
  // GL has one offset switch for each polygon mode, so all of them follow the bias and it holds
  // for wire frames as well as for filled triangles.
  SetCap(GL_POLYGON_OFFSET_FILL, bias);
  SetCap(GL_POLYGON_OFFSET_LINE, bias);
  SetCap(GL_POLYGON_OFFSET_POINT, bias);
  if (bias) {
    // The slope factor comes first and the constant bias second in both calls. The function with a
    // clamp is not in every GL, and without it the bias goes out unclamped.
    if (r.DepthBiasClamp != 0.0f && gl.glPolygonOffsetClamp != nullptr) {
      gl.glPolygonOffsetClamp(r.SlopeScaledDepthBias, static_cast<GLfloat>(r.DepthBias), r.DepthBiasClamp);
    } else {
      gl.glPolygonOffset(r.SlopeScaledDepthBias, static_cast<GLfloat>(r.DepthBias));
    }
  }
  // The sense is inverted: Direct3D names the clipping, while GL's switch replaces clipping with
  // clamping.
  SetCap(GL_DEPTH_CLAMP, r.DepthClipEnable == FALSE);
}

void Pipeline::ApplyDepth() {
  const DepthStencilData* d = depth_ != nullptr ? D3D11_DepthStencilOf(depth_) : nullptr;
  // Built once, on the first call, and used while no state is bound: depth test with less, stencil
  // operations that keep what is there.
  static const DepthStencilData kDefault = [] {
    DepthStencilData data;
    data.Desc = D3D11_DefaultDepthStencil();
    data.DepthFunc = GL_LESS;
    data.Front = data.Back = {GL_KEEP, GL_KEEP, GL_KEEP, GL_ALWAYS};
    return data;
  }();
  if (d == nullptr) d = &kDefault;
  GlShadow& shadow = GlCore_Shadow();
  // Both tests need a depth view. The rest of the state is sent regardless, and OMSetRenderTargets
  // marks depth dirty so that a view bound later switches the tests on.
  bool hasDepth = depthView_ != nullptr;
  SetCap(GL_DEPTH_TEST, hasDepth && d->Desc.DepthEnable);
  // The mask is noted in the shadow as well as sent, so that code which changes it, for a clear
  // for instance, can tell what the pipeline had set.
  shadow.DepthMask = d->Desc.DepthEnable && d->Desc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? GL_TRUE : GL_FALSE;
  gl.glDepthMask(shadow.DepthMask);
  gl.glDepthFunc(d->DepthFunc);
  SetCap(GL_STENCIL_TEST, hasDepth && d->Desc.StencilEnable);
  // Stencil values have eight bits, so a reference of 0x1FF is compared as 0xFF.
  GLint ref = static_cast<GLint>(stencilRef_ & 0xFF);
  gl.glStencilFuncSeparate(GL_FRONT, d->Front.Func, ref, d->Desc.StencilReadMask);
  gl.glStencilOpSeparate(GL_FRONT, d->Front.Fail, d->Front.DepthFail, d->Front.Pass);
  gl.glStencilFuncSeparate(GL_BACK, d->Back.Func, ref, d->Desc.StencilReadMask);
  gl.glStencilOpSeparate(GL_BACK, d->Back.Fail, d->Back.DepthFail, d->Back.Pass);
  shadow.StencilMask = d->Desc.StencilEnable ? d->Desc.StencilWriteMask : 0;
  gl.glStencilMask(shadow.StencilMask);
}

void Pipeline::ApplyBlend() {
  // The state used while none is bound: no blending and all channels written. It is marked
  // uniform, so it takes the path with single calls.
  static const BlendData kDefault = [] {
    BlendData data;
    data.Desc = D3D11_DefaultBlend();
    for (auto& t : data.Targets) {
      t = BlendData::Target{false, GL_ONE, GL_ZERO, GL_FUNC_ADD, GL_ONE, GL_ZERO, GL_FUNC_ADD,
                            {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}};
    }
    data.Uniform = true;
    return data;
  }();
  const BlendData* b = blend_ != nullptr ? D3D11_BlendOf(blend_) : &kDefault;
  // Only what differs from the state GL holds is sent. A state whose targets
  // all blend alike goes out in single calls that set every draw buffer;
  // otherwise each target is sent on its own, up to the last bound one (the
  // others write nothing, and binding targets brings the blend state here
  // again).
  if (b->Uniform) {
    ApplyUniformBlend(b->Targets[0]);
  } else {
    // Starts at 1 so that target 0 is sent even with no colour target bound.
    UINT used = 1;
    for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
      if (targets_[i] != nullptr) used = i + 1;
    }
    bool perTarget = GlCore_Caps().BlendPerTarget;
    for (GLuint i = 0; i < used; ++i) ApplyTargetBlend(i, b->Targets[i], perTarget);
    // Without per-target factors every target that blends blends with those
    // of the first one that does.
    for (GLuint i = 0; !perTarget && i < used; ++i) {
      if (b->Targets[i].Enable) {
        ApplySharedBlendFuncs(b->Targets[i]);
        break;
      }
    }
  }
  // The shadow has room for one colour mask and takes that of target 0.
  std::memcpy(GlCore_Shadow().ColorMask, b->Targets[0].Mask, sizeof(GLboolean) * 4);
  if (!blendKnown_ || std::memcmp(appliedFactor_, blendFactor_, sizeof blendFactor_) != 0) {
    gl.glBlendColor(blendFactor_[0], blendFactor_[1], blendFactor_[2], blendFactor_[3]);
    std::memcpy(appliedFactor_, blendFactor_, sizeof blendFactor_);
  }
  bool coverage = b->Desc.AlphaToCoverageEnable != FALSE;
  if (!blendKnown_ || coverage != appliedCoverage_) SetCap(GL_SAMPLE_ALPHA_TO_COVERAGE, coverage);
  // The mask test is switched off for the default mask, which has all bits set and would let every
  // sample through anyway.
  if (!blendKnown_ || sampleMask_ != appliedSampleMask_) {
    SetCap(GL_SAMPLE_MASK, sampleMask_ != D3D11_DEFAULT_SAMPLE_MASK);
    gl.glSampleMaski(0, sampleMask_);
  }
  appliedCoverage_ = coverage;
  appliedSampleMask_ = sampleMask_;
  // Set only after all comparisons above. Until then the applied values do not describe what GL
  // holds, and everything is sent.
  blendKnown_ = true;
}

// GL holds target i's enable and write mask now, and its factors and
// operations when they were sent to it alone.
void Pipeline::NoteTargetBlend(GLuint i, const BlendData::Target& t, bool funcsSent) {
  BlendData::Target& was = appliedTargets_[i];
  was.Enable = t.Enable;
  std::memcpy(was.Mask, t.Mask, sizeof t.Mask);
  // Factors that were not sent must not be noted. The record would otherwise claim GL has them,
  // and the call would be skipped when the target starts to blend.
  if (funcsSent) {
    was.Src = t.Src, was.Dst = t.Dst, was.Op = t.Op;
    was.SrcAlpha = t.SrcAlpha, was.DstAlpha = t.DstAlpha, was.OpAlpha = t.OpAlpha;
  }
  targetKnown_[i] = true;
}

// The factors and operations of t for every target, in one call each.
void Pipeline::ApplySharedBlendFuncs(const BlendData::Target& t) {
  bool same = true;
  // The calls below set every draw buffer, so they can be saved only if all targets already have
  // these factors. One target that was last given others is enough to send them again.
  for (const BlendData::Target& was : appliedTargets_) same = same && D3D11_SameBlendFuncs(t, was);
  if (same) return;
  gl.glBlendFuncSeparate(t.Src, t.Dst, t.SrcAlpha, t.DstAlpha);
  gl.glBlendEquationSeparate(t.Op, t.OpAlpha);
  for (BlendData::Target& was : appliedTargets_) {
    was.Src = t.Src, was.Dst = t.Dst, was.Op = t.Op;
    was.SrcAlpha = t.SrcAlpha, was.DstAlpha = t.DstAlpha, was.OpAlpha = t.OpAlpha;
  }
}

void Pipeline::ApplyUniformBlend(const BlendData::Target& t) {
  bool enable = false, mask = false;
  for (GLuint i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    const BlendData::Target& was = appliedTargets_[i];
    bool known = targetKnown_[i];
    // One target that is unknown or differs is enough to send the call, since it covers all of
    // them at once.
    enable = enable || !known || was.Enable != t.Enable;
    mask = mask || !known || std::memcmp(t.Mask, was.Mask, sizeof t.Mask) != 0;
  }
  if (enable) SetCap(GL_BLEND, t.Enable);
  if (t.Enable) ApplySharedBlendFuncs(t);  // a target that does not blend keeps the factors GL has
  if (mask) gl.glColorMask(t.Mask[0], t.Mask[1], t.Mask[2], t.Mask[3]);
  // The factors are passed as not sent because ApplySharedBlendFuncs has already noted them
  // itself, or left them out for a state that does not blend.
  for (GLuint i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) NoteTargetBlend(i, t, false);
}

void Pipeline::ApplyTargetBlend(GLuint i, const BlendData::Target& t, bool perTarget) {
  // This is a reference into the record, so NoteTargetBlend must run last; earlier, the
  // comparisons below would find the state equal to itself.
  const BlendData::Target& was = appliedTargets_[i];
  bool known = targetKnown_[i];
  if (!known || t.Enable != was.Enable) {
    if (t.Enable) {
      gl.glEnablei(GL_BLEND, i);
    } else {
      gl.glDisablei(GL_BLEND, i);
    }
  }
  // Needs no test of known, because an unknown target carries kUnknownFactor and so differs from
  // any real state. Without per-target support the factors are left to ApplyBlend, which sends one
  // set for all.
  bool funcs = perTarget && t.Enable && !D3D11_SameBlendFuncs(t, was);
  if (funcs) {
    gl.glBlendFuncSeparatei(i, t.Src, t.Dst, t.SrcAlpha, t.DstAlpha);
    gl.glBlendEquationSeparatei(i, t.Op, t.OpAlpha);
  }
  if (!known || std::memcmp(t.Mask, was.Mask, sizeof t.Mask) != 0) {
    gl.glColorMaski(i, t.Mask[0], t.Mask[1], t.Mask[2], t.Mask[3]);
  }
  NoteTargetBlend(i, t, funcs);
}

void Pipeline::ApplyInput(const Program& p) {
  gl.glBindVertexArray(vertexArray_);
  const LayoutData* layout = layout_ != nullptr ? D3D11_LayoutOf(layout_) : nullptr;
  // All 16 locations are visited, not just those the program uses, so arrays enabled for an
  // earlier program are switched off.
  for (GLuint location = 0; location < 16; ++location) {
    const LayoutData::Element* element = nullptr;
    if (location < p.Inputs.size() && layout != nullptr) {
      for (const LayoutData::Element& e : layout->Elements) {
        // A shader input is paired with a layout element by semantic name and index, not by
        // position: the input TEXCOORD 1 finds the element "texcoord" with index 1 wherever it
        // stands in the layout.
        if (SameName(e.Semantic, p.Inputs[location]->Semantic) && e.Index == p.Inputs[location]->Slot) element = &e;
      }
    }
    BufferData* vb = element != nullptr && vertexBuffers_[element->Slot] != nullptr
                         ? D3D11_BufferOf(vertexBuffers_[element->Slot]) : nullptr;
    if (vb == nullptr || vb->Name == 0) {
      // A disabled array feeds the shader GL's constant current value for that attribute instead
      // of reading memory.
      gl.glDisableVertexAttribArray(location);
      continue;
    }
    // GL takes the buffer for an attribute from this binding at the moment of the pointer call, so
    // it has to be bound first for each element.
    gl.glBindBuffer(GL_ARRAY_BUFFER, vb->Name);
    // With a buffer bound, the pointer argument is a byte offset into it: a slot offset of 32 and
    // an element offset of 12 give 44.
    const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(offsets_[element->Slot]) + element->Offset);
    GLsizei stride = static_cast<GLsizei>(strides_[element->Slot]);
    if (element->Integer) {
      // Integer inputs need this call, since the other one would convert the values to floats.
      gl.glVertexAttribIPointer(location, element->Size, element->Type, stride, at);
    } else {
      gl.glVertexAttribPointer(location, element->Size, element->Type, element->Normalised, stride, at);
    }
    // A divisor of 0 advances the attribute with each vertex, and n advances it after n instances.
    gl.glVertexAttribDivisor(location, element->Step);
    gl.glEnableVertexAttribArray(location);
  }
  gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
  BufferData* ib = indexBuffer_ != nullptr ? D3D11_BufferOf(indexBuffer_) : nullptr;
  // The index buffer binding is part of the vertex array object, so it must be set while
  // vertexArray_ is bound.
  gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib != nullptr ? ib->Name : 0);
}

void Pipeline::ApplyTextures() {
  for (int stage = 0; stage < kStageCount; ++stage) {
    for (UINT slot = 0; slot < kUnitsOfStage[stage]; ++slot) {
      GLuint unit = kUnitBase[stage] + slot;
      ViewData* v = stages_[stage].Views[slot] != nullptr ? D3D11_ViewOf(stages_[stage].Views[slot]) : nullptr;
      TextureData* t = v != nullptr ? v->Texture : nullptr;
      GLuint name = t != nullptr ? t->Name : 0;
      // For an empty slot the unit's last target is kept, so that binding name 0 clears the
      // texture from the target it sits on.
      GLenum target = t != nullptr ? t->Target : boundTargets_[unit];
      // The mip range of a view is stored in the GL texture and not in the binding. Two views of
      // one texture have the same name, so the range has to be compared too, or the second view
      // would sample the levels of the first.
      if (name != boundTextures_[unit] || (t != nullptr && target != boundTargets_[unit]) ||
          (t != nullptr && (t->ViewBase != v->FirstMip || t->ViewTop != v->FirstMip + v->MipCount - 1))) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        // A unit can hold one texture for each target at the same time. The old target is cleared
        // when the kind of texture changes, so that no stale texture stays behind.
        if (boundTargets_[unit] != 0 && boundTargets_[unit] != target) gl.glBindTexture(boundTargets_[unit], 0);
        if (target != 0) gl.glBindTexture(target, name);
        if (t != nullptr && target != GL_TEXTURE_2D_MULTISAMPLE &&
            (t->ViewBase != v->FirstMip || t->ViewTop != v->FirstMip + v->MipCount - 1)) {
          t->ViewBase = v->FirstMip;
          // The top level is inclusive: a view with FirstMip 2 and MipCount 3 shows levels 2 to 4.
          // Multisample textures have no mip levels and skip this.
          t->ViewTop = v->FirstMip + v->MipCount - 1;
          gl.glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(t->ViewBase));
          gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t->ViewTop));
        }
        boundTextures_[unit] = name;
        boundTargets_[unit] = target;
      }
      ID3D11SamplerState* s = slot < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT ? stages_[stage].Samplers[slot] : nullptr;
      SamplerData* sd = s != nullptr ? D3D11_SamplerOf(s) : nullptr;
      // The sampler in slot n goes with the texture in slot n. A sampler object overrides the
      // texture's own filter and wrap settings, so an empty slot needs the default one.
      gl.glBindSampler(unit, sd != nullptr ? sd->Name : defaultSampler_);
    }
  }
}

void Pipeline::ApplyConstants() {
  for (int stage = 0; stage < kStageCount; ++stage) {
    for (UINT slot = 0; slot < kBindingsPerStage; ++slot) {
      BufferData* b = stages_[stage].Constants[slot] != nullptr ? D3D11_BufferOf(stages_[stage].Constants[slot]) : nullptr;
      GLuint binding = stage * kBindingsPerStage + slot;
      if (b != nullptr && b->Name != 0) {
        // Uses the same stage and slot formula as the block bindings in LinkProgram. Empty slots
        // are unbound below, so a buffer from an earlier draw does not stay visible to the shader.
        gl.glBindBufferRange(GL_UNIFORM_BUFFER, binding, b->Name, 0, b->ByteWidth);
      } else {
        gl.glBindBufferRange(GL_UNIFORM_BUFFER, binding, 0, 0, 0);
      }
    }
  }
}

// Brings GL in line with the bindings before a draw and returns false if the draw must not take
// place. Setters only store values and set dirty flags; the GL work for them happens here.
bool Pipeline::Prepare() {
  if (Topology_Mode(topology_) == kNoMode) {
    LogOnce(0, "d3d11: draw with no or an unsupported primitive topology draws nothing\n");
    return false;
  }
  GlShadow& shadow = GlCore_Shadow();
  // If the epoch has moved since this pipeline's last draw, or another pipeline holds the GL
  // state, the records of what GL has are no longer believed and everything is sent again.
  if (shadow.Epoch != epoch_ || shadow.Owner != this) {
    dirty_ = kDirtyAll;
    for (GLuint& t : boundTextures_) t = ~0u;  // unknown: bind again
    blendKnown_ = false;
    for (GLuint i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
      targetKnown_[i] = false;
      appliedTargets_[i].Src = kUnknownFactor;  // the factors are sent again as well
    }
    shadow.Owner = this;
  }
  if ((dirty_ & kDirtyProgram) != 0 || program_ == nullptr) {
    program_ = FindProgram();
    if (program_ == nullptr) {
      LogOnce(1, "d3d11: draw with no vertex shader draws nothing\n");
      return false;
    }
    // Returns with the program flag still set, so the next draw looks the program up again and
    // takes up new shaders bound in between.
    if (program_->Failed) return false;
    gl.glUseProgram(program_->Name);
    // Attribute locations belong to the program, so a new program needs its inputs matched to the
    // layout again even if the layout and buffers are the same.
    dirty_ = (dirty_ & ~kDirtyProgram) | kDirtyInput;
  }
  if (program_->Failed) return false;
  // Besides new targets, two things call for this: other code bound its own framebuffer, or a
  // change of depth state altered whether the depth view has to be attached.
  if ((dirty_ & kDirtyFramebuffer) != 0 || shadow.DrawFramebuffer != framebuffer_ || DepthInUse() != depthAttached_) {
    ApplyFramebuffer();
  }
  if ((dirty_ & kDirtyViewport) != 0) ApplyViewport();
  if ((dirty_ & kDirtyRaster) != 0) ApplyRaster();
  if ((dirty_ & kDirtyDepth) != 0) ApplyDepth();
  if ((dirty_ & kDirtyBlend) != 0) ApplyBlend();
  if ((dirty_ & kDirtyInput) != 0) ApplyInput(*program_);
  if ((dirty_ & kDirtyTextures) != 0) ApplyTextures();
  if ((dirty_ & kDirtyConstants) != 0) ApplyConstants();
  // Flags are cleared only after everything has been sent. The early returns above leave them set,
  // so nothing is lost when a draw is given up.
  dirty_ = 0;
  epoch_ = shadow.Epoch;
  if (ViewData* d = depthAttached_ ? D3D11_ViewOf(depthView_) : nullptr) D3D11_TextureWritten(*d->Texture);  // the draw may write it
  return true;
}

void Pipeline::Draw(UINT vertexCount, UINT startVertex) { DrawInstanced(vertexCount, 1, startVertex, 0); }

void Pipeline::DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) {
  // Empty draws and draws with a start instance other than 0 end here, before any GL state is
  // touched.
  if (vertexCount == 0 || instanceCount == 0 || startInstance != 0 || !Prepare()) return;
  GLenum mode = Topology_Mode(topology_);
  if (instanceCount == 1) {
    gl.glDrawArrays(mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
  } else {
    gl.glDrawArraysInstanced(mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount),
                             static_cast<GLsizei>(instanceCount));
  }
}

void Pipeline::DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
  DrawIndexedInstanced(indexCount, 1, startIndex, baseVertex, 0);
}

void Pipeline::DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex,
                                    UINT startInstance) {
  if (indexCount == 0 || instanceCount == 0 || startInstance != 0) return;
  // Tested before Prepare, so that a draw without indices costs no state changes. GL would
  // otherwise take the offset below for a memory address.
  if (indexBuffer_ == nullptr) {
    LogOnce(2, "d3d11: indexed draw with no index buffer draws nothing\n");
    return;
  }
  if (!Prepare()) return;
  GLenum type = indexFormat_ == DXGI_FORMAT_R16_UINT ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  UINT size = indexFormat_ == DXGI_FORMAT_R16_UINT ? 2 : 4;
  // A byte offset into the bound index buffer: with 16-bit indices, a buffer offset of 64 and a
  // start index of 6 give 64 + 6 * 2 = 76. The start index is widened before the multiplication,
  // so a large one does not wrap at 32 bits on a 64-bit build.
  const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset_) + static_cast<uintptr_t>(startIndex) * size);
  GLenum mode = Topology_Mode(topology_);
  if (instanceCount == 1) {
    // baseVertex is added to each index after it is read and may be negative.
    gl.glDrawElementsBaseVertex(mode, static_cast<GLsizei>(indexCount), type, at, baseVertex);
  } else {
    gl.glDrawElementsInstancedBaseVertex(mode, static_cast<GLsizei>(indexCount), type, at,
                                         static_cast<GLsizei>(instanceCount), baseVertex);
  }
}

// Gives null for a null context and for one that is not a Pipeline, so callers have to test the
// result.
Pipeline* D3D11_PipelineOf(ID3D11DeviceContext* context) { return dynamic_cast<Pipeline*>(context); }

}  // namespace d3d11
