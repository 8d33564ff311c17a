// Korvan platform layer: the pipeline half of the Direct3D 11 stand-in's
// immediate context: what is bound (each bound object referenced, as
// Direct3D does), the getters, and draws. State is recorded when set and
// carried to GL at the next draw, only where it changed; programs are linked
// per (vertex, geometry, pixel) shader triple at their first draw.
//
// GL texture units: pixel shader slot i is unit i, vertex shader slot i unit
// 16 + i, geometry shader slot i unit 32 + i (unit 47 is the device's own);
// sampler slot i goes with SRV slot i. Constant-buffer slot s of stage VS 0,
// PS 1, GS 2 is uniform-buffer binding stage x 14 + s.
#pragma once

#include <map>
#include <memory>
#include <tuple>

#include "d3d11/D3D11.h"
#include "d3d11/D3D11State.h"

namespace d3d11 {

// Declares the class that keeps Direct3D's bindings on one side and a record of what GL was last
// given on the other, so that a draw can send just the difference. The Set methods feed the
// recorded side, dirty_ holds one bit for each group of state, and Prepare with its Apply helpers
// stands between that record and GL. The enumerators index stages_ and also number the texture
// units and uniform bindings, so they must stay contiguous from 0, with kStageCount last.
enum PipelineStage { kVS = 0, kPS = 1, kGS = 2, kStageCount = 3 };
// Three stages of 16 units make the 48 entries of boundTextures_ and boundTargets_, so changing
// this number means resizing both. Geometry slot 5, for example, is unit 2 x 16 + 5 = 37.
constexpr UINT kUnitsPerStage = 16;
// The slot count doubles as the distance between stages, so ranges cannot overlap: geometry slot 3
// is binding 2 x 14 + 3 = 31, and the three stages together take bindings 0 to 41.
constexpr UINT kBindingsPerStage = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;

// Interface members without an override here, such as AddRef and Release, are left to a deriving
// class, which reaches the device through device_.
class Pipeline : public ID3D11DeviceContext {
 public:
  explicit Pipeline(Device* device);
  virtual ~Pipeline();

  // A shader is going away: programs made with it are deleted.
  void ForgetShader(uint64_t serial);

  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void STDMETHODCALLTYPE GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;
  void STDMETHODCALLTYPE VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void STDMETHODCALLTYPE GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
  void STDMETHODCALLTYPE VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void STDMETHODCALLTYPE PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void STDMETHODCALLTYPE GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
  void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
  // Hull, domain and compute shaders have no entry in PipelineStage, so this class has no field to
  // record them in and declares no getters for them.
  void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
  void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
  void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) override;
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) override;
  // The three arrays run in parallel: entry i of each describes slot start + i.
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides, const UINT* offsets) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) override;
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sampleMask) override;
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) override;
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* state) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
  void STDMETHODCALLTYPE Draw(UINT vertexCount, UINT startVertex) override;
  void STDMETHODCALLTYPE DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) override;
  void STDMETHODCALLTYPE DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) override;
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex, UINT startInstance) override;
  void STDMETHODCALLTYPE ClearState() override;

  // By COM convention a pointer handed out by a Get method carries a reference that the caller
  // must release.
  void STDMETHODCALLTYPE VSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void STDMETHODCALLTYPE PSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void STDMETHODCALLTYPE GSGetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override;
  void STDMETHODCALLTYPE VSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override;
  void STDMETHODCALLTYPE PSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override;
  void STDMETHODCALLTYPE GSGetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override;
  void STDMETHODCALLTYPE VSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override;
  void STDMETHODCALLTYPE PSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override;
  void STDMETHODCALLTYPE GSGetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override;
  void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** shader, ID3D11ClassInstance** instances, UINT* count) override;
  void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** shader, ID3D11ClassInstance** instances, UINT* count) override;
  void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** shader, ID3D11ClassInstance** instances, UINT* count) override;
  void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** layout) override;
  void STDMETHODCALLTYPE IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) override;
  void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) override;
  void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override;
  void STDMETHODCALLTYPE OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) override;
  void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sampleMask) override;
  void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencilRef) override;
  void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** state) override;
  void STDMETHODCALLTYPE RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) override;
  void STDMETHODCALLTYPE RSGetScissorRects(UINT* count, D3D11_RECT* rects) override;

 protected:
  Device* device_;

 private:
  // One cached link result for a shader triple. Failed lets the cache remember a link that did not
  // work, which a Name of 0 alone could not tell from an entry just created.
  struct Program {
    GLuint Name = 0;
    bool Failed = false;
    // These pointers are borrowed from the vertex shader, so a program must not outlive that
    // shader; ForgetShader is the call that ends it in time. The order matters too, since the
    // index is the attribute location.
    std::vector<const ProgramEntry*> Inputs;  // location i = Inputs[i] (entries of the vertex shader)
  };
  // The pointers are plain, so references are counted by hand: replacing one means taking the new
  // reference and releasing the old. Copying a Stage would duplicate pointers without adding
  // references.
  struct Stage {
    // The common base type lets one field serve vertex, pixel and geometry shaders; the stage
    // index is what tells which type to cast back to.
    ID3D11DeviceChild* Shader = nullptr;
    ID3D11Buffer* Constants[kBindingsPerStage] = {};
    // Direct3D's slot range is wider than the 16 units a stage has. Pixel slot 16 would fall on
    // unit 16, which belongs to vertex slot 0.
    ID3D11ShaderResourceView* Views[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT] = {};
    ID3D11SamplerState* Samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT] = {};
  };
  // Each flag is a separate power of two so that groups combine with a bitwise or. kDirtyAll is
  // their sum, 511; a tenth flag would be 512 and would need kDirtyAll raised to 1023.
  enum Dirty : uint32_t {
    kDirtyFramebuffer = 1, kDirtyViewport = 2, kDirtyRaster = 4, kDirtyDepth = 8, kDirtyBlend = 16,
    kDirtyInput = 32, kDirtyTextures = 64, kDirtyConstants = 128, kDirtyProgram = 256, kDirtyAll = 511,
  };

  // In this and the following helpers, stage is a PipelineStage value used as an index into
  // stages_, which lets the three stages share one implementation.
  void SetConstants(int stage, UINT start, UINT count, ID3D11Buffer* const* buffers);
  void SetViews(int stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views);
  void SetSamplers(int stage, UINT start, UINT count, ID3D11SamplerState* const* samplers);
  void SetShader(int stage, ID3D11DeviceChild* shader);
  void GetConstants(int stage, UINT start, UINT count, ID3D11Buffer** buffers);
  void GetViews(int stage, UINT start, UINT count, ID3D11ShaderResourceView** views);
  void GetSamplers(int stage, UINT start, UINT count, ID3D11SamplerState** samplers);
  // Carries the recorded state to GL; false when the draw must draw nothing.
  bool Prepare();
  Program* FindProgram();
  // The shaders come in the order of the program key, vertex, geometry, pixel, which differs from
  // the order of PipelineStage.
  void LinkProgram(Program& p, ShaderData* vs, ShaderData* gs, ShaderData* ps);
  void ApplyFramebuffer();
  bool DepthInUse() const;
  bool DrawsLines() const;
  void ApplyViewport();
  void ApplyRaster();
  void ApplyDepth();
  void ApplyBlend();
  void ApplyUniformBlend(const BlendData::Target& t);
  void ApplyTargetBlend(GLuint i, const BlendData::Target& t, bool perTarget);
  void ApplySharedBlendFuncs(const BlendData::Target& t);
  void NoteTargetBlend(GLuint i, const BlendData::Target& t, bool funcsSent);
  void ApplyInput(const Program& p);
  void ApplyTextures();
  void ApplyConstants();
  // which is an index into logged_, so it must lie between 0 and 7. Two messages sharing a number
  // would silence each other.
  void LogOnce(int which, const char* text);

  Stage stages_[kStageCount];
  ID3D11InputLayout* layout_ = nullptr;
  // Slot i of this array, strides_ and offsets_ describes one binding, so the three must be
  // changed together.
  ID3D11Buffer* vertexBuffers_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  UINT strides_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  UINT offsets_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  ID3D11Buffer* indexBuffer_ = nullptr;
  DXGI_FORMAT indexFormat_ = DXGI_FORMAT_UNKNOWN;
  UINT indexOffset_ = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology_ = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ID3D11RenderTargetView* targets_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  ID3D11DepthStencilView* depthView_ = nullptr;
  ID3D11BlendState* blend_ = nullptr;
  FLOAT blendFactor_[4] = {1, 1, 1, 1};
  UINT sampleMask_ = D3D11_DEFAULT_SAMPLE_MASK;
  ID3D11DepthStencilState* depth_ = nullptr;
  UINT stencilRef_ = 0;
  ID3D11RasterizerState* raster_ = nullptr;
  // Tells how many leading entries of viewports_ are in force; entries past it are not part of the
  // state. scissorCount_ does the same for scissors_.
  UINT viewportCount_ = 0;
  D3D11_VIEWPORT viewports_[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
  UINT scissorCount_ = 0;
  D3D11_RECT scissors_[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};

  // Starts with every bit set because nothing has been carried to GL yet, so the first draw has to
  // send each group.
  uint32_t dirty_ = kDirtyAll;
  unsigned epoch_ = ~0u;
  // GL does not generate the name 0, so a zero here or in the next two fields can stand for an
  // object not yet made.
  GLuint framebuffer_ = 0;
  GLuint vertexArray_ = 0;
  GLuint defaultSampler_ = 0;
  UINT targetHeight_ = 0;
  bool depthAttached_ = false;  // the framebuffer holds the depth view
  // Keyed by serial numbers instead of addresses, because a new shader can be allocated where a
  // freed one was and would then match the old program.
  std::map<std::tuple<uint64_t, uint64_t, uint64_t>, Program> programs_;
  // Points into programs_. Map entries stay in place when others are added, but erasing this entry
  // leaves the pointer dangling, so it must be reset along with the removal.
  Program* program_ = nullptr;
  GLuint boundTextures_[48] = {};
  // Kept beside the texture name because a GL unit has a separate binding for each target:
  // changing from one target to another leaves the earlier binding in place.
  GLenum boundTargets_[48] = {};
  bool logged_[8] = {};
  // The blend state GL holds: the factor, coverage and sample mask while
  // blendKnown_; each target's enable and write mask while its targetKnown_,
  // its factors unless its source factor is the unknown mark.
  bool blendKnown_ = false;
  // Kept per target so that one target's record can be dropped without resending the others. All
  // start false, since the zeros in appliedTargets_ are placeholders and not values read from GL.
  bool targetKnown_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  BlendData::Target appliedTargets_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
  FLOAT appliedFactor_[4] = {};
  bool appliedCoverage_ = false;
  UINT appliedSampleMask_ = 0;
};

// The pipeline of a device's immediate context.
Pipeline* D3D11_PipelineOf(ID3D11DeviceContext* context);

}  // namespace d3d11
