// Korvan platform layer: Direct3D 11 on the GL core. The device, its
// immediate context, buffers, 2D and 3D textures and their views; the DXGI
// format table (what GL stores behind each format and what the device can do
// with it); and the transfers between GL and the CPU memory of staging and
// dynamic resources.
#pragma once

#include <d3d11.h>

#include <atomic>
#include <vector>

#include "glcore/Glcore.h"

namespace d3d11 {

enum FormatKind : uint8_t { kColour, kCompressed, kDepth, kDepthTypeless, kDepthView, kIndex };

// One DXGI format as GL holds it.
struct FormatInfo {
  DXGI_FORMAT Format;
  FormatKind Kind;
  GLenum Internal;      // GL internal format (the compressed format for blocks)
  GLenum PixelFormat;   // transfer format
  GLenum Type;          // transfer type
  uint8_t Bytes;        // bytes per pixel, or per 4 x 4 block
  bool Swap24;          // D24S8: Direct3D keeps depth in the low 24 bits, GL in the high ones
  bool XOne;            // the fourth channel reads as 1
  bool VertexInput;     // usable as a vertex element
};

// The table entry of a format; null for one the stand-in does not know.
const FormatInfo* D3D11_FindFormat(DXGI_FORMAT format);
// The formats of the table, for the device's probe.
const FormatInfo* D3D11_Formats(size_t* count);

// Row bytes and row count of a level of the given size (block rows for
// block-compressed formats).
inline UINT D3D11_RowBytes(const FormatInfo* f, UINT width) {
  return f->Kind == kCompressed ? (width + 3) / 4 * f->Bytes : width * f->Bytes;
}
inline UINT D3D11_RowCount(const FormatInfo* f, UINT height) {
  return f->Kind == kCompressed ? (height + 3) / 4 : height;
}
inline UINT D3D11_MipSize(UINT size, UINT level) {
  UINT s = level < 32 ? size >> level : 0;
  return s > 0 ? s : 1;
}

class Device;

// One subresource in CPU memory (natural pitches).
struct SubLayout {
  size_t Offset;
  UINT Width, Height, Depth;
  UINT RowPitch, DepthPitch;
};

// What a buffer or texture object holds, apart from its COM face.
struct ResourceData {
  virtual ~ResourceData() = default;
  Device* Owner = nullptr;
  D3D11_RESOURCE_DIMENSION Dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  D3D11_USAGE Usage = D3D11_USAGE_DEFAULT;
  UINT Bind = 0, Cpu = 0, Misc = 0;
  GLuint Name = 0;                  // GL object; 0 for staging resources
  std::vector<uint8_t> Memory;      // staging contents, or the dynamic resource's write copy
  std::vector<D3D11_MAP> Mapped;    // per subresource, 0 when not mapped
};

struct BufferData : ResourceData {
  UINT ByteWidth = 0;
  UINT Stride = 0;
  bool GlMapped = false;  // the open map is GL's own store (a dynamic buffer), not the write copy
};

struct TextureData : ResourceData {
  UINT Width = 0, Height = 0, Depth = 1, MipLevels = 1, ArraySize = 1;
  UINT Samples = 1, Quality = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  const FormatInfo* Info = nullptr;
  GLenum Target = 0;  // GL_TEXTURE_2D, _CUBE_MAP, _2D_ARRAY, _2D_MULTISAMPLE, _3D
  std::vector<SubLayout> Subs;
  UINT ViewBase = 0, ViewTop = ~0u;  // the mip range last given to GL for a shader resource view
  // A depth texture of one subresource that holds its last clear's depth
  // (and stencil) everywhere: nothing has written it since. Kept on a
  // software GL only, where a clear is a pass over every texel; any write
  // forgets it (D3D11_TextureWritten).
  bool DepthKnown = false, StencilKnown = false;
  FLOAT KnownDepth = 0;
  UINT8 KnownStencil = 0;
  UINT SubCount() const { return MipLevels * ArraySize; }
};

// The resource data behind a resource of this stand-in; null for any other.
BufferData* D3D11_BufferOf(ID3D11Resource* resource);
TextureData* D3D11_TextureOf(ID3D11Resource* resource);

// Views: the resource (referenced) and the part of it they show.
struct ViewData {
  virtual ~ViewData() = default;
  ID3D11Resource* Resource = nullptr;
  TextureData* Texture = nullptr;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT FirstMip = 0, MipCount = 1, FirstSlice = 0, SliceCount = 1;
};
ViewData* D3D11_ViewOf(ID3D11View* view);

// The device: what the stand-in made at creation and the objects it shares.
class Device final : public ID3D11Device {
 public:
  // Creates the device (context made current) for the level; null when GL is
  // not available.
  static Device* Create(IDXGIAdapter* adapter, D3D_FEATURE_LEVEL level, UINT flags);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer) override;
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture1D** texture) override;
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** texture) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** texture) override;
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ID3D11ShaderResourceView** view) override;
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc, ID3D11UnorderedAccessView** view) override;
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** view) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, ID3D11DepthStencilView** view) override;
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T codeSize, ID3D11InputLayout** layout) override;
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* code, SIZE_T size, const D3D11_SO_DECLARATION_ENTRY* entries, UINT entryCount, const UINT* strides, UINT strideCount, UINT rasterizedStream, ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreateHullShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11HullShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11DomainShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* code, SIZE_T size, ID3D11ClassLinkage* linkage, ID3D11ComputeShader** shader) override;
  HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** linkage) override;
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override;
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override;
  HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* desc, ID3D11Predicate** predicate) override;
  HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* desc, ID3D11Counter** counter) override;
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) override;
  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE resource, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) override;

  ID3D11DeviceContext* ImmediateContext() { return context_; }
  IDXGIAdapter* Adapter() { return adapter_; }
  D3D_FEATURE_LEVEL Level() const { return level_; }
  // The support bits of a format on this device (0: unknown or hidden).
  UINT Support(DXGI_FORMAT format) const;
  // Two framebuffers for the device's own clears, copies and resolves.
  GLuint DrawFramebuffer() const { return fbo_[0]; }
  GLuint ReadFramebuffer() const { return fbo_[1]; }
  UINT MaxTexture2D() const;
  UINT MaxTexture3D() const;

 private:
  Device() = default;
  ~Device();
  void Probe();
  std::atomic<ULONG> refs_{1};
  ID3D11DeviceContext* context_ = nullptr;
  IUnknown* dxgiFacet_ = nullptr;
  IDXGIAdapter* adapter_ = nullptr;
  D3D_FEATURE_LEVEL level_ = D3D_FEATURE_LEVEL_11_0;
  UINT flags_ = 0;
  UINT support_[128] = {};
  GLuint fbo_[2] = {0, 0};
  friend class DxgiFacet;
};

// The immediate context of a device (its references are the device's).
ID3D11DeviceContext* D3D11_NewImmediateContext(Device* device);
void D3D11_DeleteImmediateContext(ID3D11DeviceContext* context);
// The IDXGIDevice1 face of a device (its references are the device's).
IUnknown* D3D11_NewDxgiFacet(Device* device);
void D3D11_DeleteDxgiFacet(IUnknown* facet);

// Resource creation (D3D11Resource.cpp), arguments checked there.
HRESULT D3D11_CreateBuffer(Device* device, const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer);
HRESULT D3D11_CreateTexture(Device* device, D3D11_RESOURCE_DIMENSION dimension, const D3D11_TEXTURE2D_DESC* desc2d,
                            const D3D11_TEXTURE3D_DESC* desc3d, const D3D11_SUBRESOURCE_DATA* data, void** texture);
HRESULT D3D11_CreateSRV(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ID3D11ShaderResourceView** view);
HRESULT D3D11_CreateRTV(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** view);
HRESULT D3D11_CreateDSV(Device* device, ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, ID3D11DepthStencilView** view);

// Shaders from GLSL program blobs (D3D11Shader.cpp): stage 0 vertex, 1 pixel,
// 2 geometry; *out is the stage's interface.
HRESULT D3D11_CreateShader(Device* device, int stage, const void* code, SIZE_T size, void** out);
// Exported by d3d11.dll and d3d9.dll (D3D11Exports.cpp says what it gives).
UINT WINAPI Korvan_GetShaderCompilerMessage(char* buffer, UINT size);

// Transfers (D3D11Transfer.cpp). Boxes are in texels of the subresource.
// Writes a box of a subresource from memory with the given pitches.
// Forgets what a texture was known to hold (before anything writes it).
inline void D3D11_TextureWritten(TextureData& t) { t.DepthKnown = t.StencilKnown = false; }
void D3D11_WriteBox(TextureData& t, UINT sub, UINT x, UINT y, UINT z, UINT w, UINT h, UINT d, const uint8_t* data,
                    UINT rowPitch, UINT depthPitch);
// Reads a whole subresource into memory with natural pitches; false for a
// multisampled texture.
bool D3D11_ReadSub(TextureData& t, UINT sub, uint8_t* out);
// Attaches a subresource of a texture to a framebuffer target.
void D3D11_Attach(GLenum target, GLenum attachment, const TextureData& t, UINT mip, UINT slice);
GLenum D3D11_AttachmentOf(const FormatInfo* f);

}  // namespace d3d11
