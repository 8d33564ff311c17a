// Korvan platform layer: the Direct3D 11 device. It reports the first asked
// feature level at or below 11_0 and, per format, what GL really does with it
// (render targets probed once per device on a 1 x 1 texture); it makes
// buffers, textures, views and shaders (from GLSL program blobs). Input
// layouts and state objects are not made yet: their creators answer
// E_NOTIMPL.
#include "d3d11/D3D11.h"
#include "d3d11/D3D11State.h"
#include "d3d11/D3D11TestHooks.h"
#include "dxgi/Dxgi.h"

#include <mutex>

namespace d3d11 {

namespace {

// Process-wide switches for tests. Cap and Refuse are read when a device is asked for, Hidden
// while it probes its formats, so they must be set before the device is created. Cap 0 means no
// cap.
struct Hooks {
  D3D_FEATURE_LEVEL Cap = static_cast<D3D_FEATURE_LEVEL>(0);
  bool Hidden[128] = {};
  bool Refuse = false;
};
Hooks g_hooks;

// The abilities shared by every texture format in Probe. Sampling is a separate set because depth
// and typeless formats get the first without the second.
constexpr UINT kTextureBits = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURECUBE | D3D11_FORMAT_SUPPORT_MIP;
constexpr UINT kSampleBits = D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;

// Asks GL by trying: a 1 x 1 texture of the format is attached to a throwaway framebuffer, and
// completeness is the answer. A format that GL can store may still fail as a render target, which
// the format table alone cannot tell.
bool Device_Renderable(const FormatInfo& f) {
  using namespace glcore;
  GLuint texture = GlCore_NewTexture();
  GLuint fbo = GlCore_NewFramebuffer();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.Internal), 1, 1, 0, f.PixelFormat, f.Type, nullptr);
  GlCore_BindFramebuffers(fbo, fbo);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, D3D11_AttachmentOf(&f), GL_TEXTURE_2D, texture, 0);
  // A refused glTexImage2D shows up only as a GL error, so that is looked at first; the
  // framebuffer status is asked for only when no error is found.
  bool complete = gl.glGetError() == GL_NO_ERROR && gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  // The bindings go back to 0 before the objects are deleted, so the framebuffer is not deleted
  // while in use.
  GlCore_BindFramebuffers(0, 0);
  GlCore_DeleteFramebuffer(fbo);
  GlCore_DeleteTexture(texture);
  return complete;
}

}  // namespace

void D3D11_TestCapFeatureLevel(D3D_FEATURE_LEVEL cap) { g_hooks.Cap = cap; }
void D3D11_TestHideFormat(DXGI_FORMAT format, bool hidden) {
  // The table has 128 entries; a format numbered above it is ignored, just as Support answers 0
  // for it.
  if (format < 128) g_hooks.Hidden[format] = hidden;
}
void D3D11_TestRefuseDevices(bool refuse) { g_hooks.Refuse = refuse; }
// Devices already made keep the format support they probed; only later ones see the reset.
void D3D11_TestReset() { g_hooks = Hooks{}; }

Device* Device::Create(IDXGIAdapter* adapter, D3D_FEATURE_LEVEL level, UINT flags) {
  // GL has to be acquired before anything below can create an object. On failure nothing has been
  // made yet, so null can be returned with no cleanup.
  if (!glcore::GlCore_Acquire()) return nullptr;
  Device* device = new Device();
  device->level_ = level;
  device->flags_ = flags;
  if (adapter != nullptr) {
    // The device keeps a reference to a given adapter. One made here already carries its own, and
    // the destructor releases either kind in the same way.
    adapter->AddRef();
    device->adapter_ = adapter;
  } else {
    device->adapter_ = dxgi::Dxgi_NewAdapter(nullptr);
  }
  // These are the work framebuffers for the context's blits and clears; two are needed because a
  // blit has a read and a draw side at once.
  device->fbo_[0] = glcore::GlCore_NewFramebuffer();
  device->fbo_[1] = glcore::GlCore_NewFramebuffer();
  // Probing needs level_, set above, because some formats depend on the feature level.
  device->Probe();
  device->context_ = D3D11_NewImmediateContext(device);
  device->dxgiFacet_ = D3D11_NewDxgiFacet(device);
  return device;
}

Device::~Device() {
  // The context and the facet hold plain pointers to this device, so they go first. GL is released
  // last, since deleting the framebuffers still needs it.
  D3D11_DeleteImmediateContext(context_);
  D3D11_DeleteDxgiFacet(dxgiFacet_);
  glcore::GlCore_BindFramebuffers(0, 0);
  glcore::GlCore_DeleteFramebuffer(fbo_[0]);
  glcore::GlCore_DeleteFramebuffer(fbo_[1]);
  if (adapter_ != nullptr) adapter_->Release();
  glcore::GlCore_Release();
}

// What the device does with each format of the table, at its feature level
// and with what GL offers.
void Device::Probe() {
  const glcore::GlCaps& caps = glcore::GlCore_Caps();
  bool multisample = caps.MaxSamples > 1;
  size_t count = 0;
  const FormatInfo* formats = D3D11_Formats(&count);
  for (size_t i = 0; i < count; ++i) {
    const FormatInfo& f = formats[i];
    UINT bits = 0;
    switch (f.Kind) {
      case kColour:
        bits = kTextureBits | kSampleBits | D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
        if (f.VertexInput) bits |= D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER | D3D11_FORMAT_SUPPORT_BUFFER;
        // Rendering, blending and multisampling hang on the live probe. Multisampling is added on
        // top only when GL offers more than one sample.
        if (Device_Renderable(f)) {
          bits |= D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_BLENDABLE | D3D11_FORMAT_SUPPORT_MIP_AUTOGEN;
          if (multisample) {
            bits |= D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE |
                    D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
          }
        }
        break;
      case kCompressed: {
        bool bc7 = f.Format == DXGI_FORMAT_BC7_UNORM || f.Format == DXGI_FORMAT_BC7_UNORM_SRGB;
        // BC7 needs both GL's BPTC support and feature level 11_0, so a device at 10_1 reports
        // nothing for it even where GL could do it. The other compressed formats need S3TC, at any
        // level.
        bool have = bc7 ? caps.Bptc && level_ >= D3D_FEATURE_LEVEL_11_0 : caps.S3tc;
        if (have) bits = kTextureBits | kSampleBits | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
        break;
      }
      // The depth kinds share the texture bits and differ in use: this one can be bound as a depth
      // buffer, the typeless one needs a view to give it meaning, and the view kind is the one
      // shaders sample.
      case kDepth:
        bits = kTextureBits | D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
        if (multisample) bits |= D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET;
        break;
      case kDepthTypeless:
        bits = kTextureBits;
        break;
      case kDepthView:
        bits = kTextureBits | kSampleBits;
        break;
      case kIndex:
        bits = D3D11_FORMAT_SUPPORT_BUFFER | D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
        break;
    }
    if (f.Format < 128 && !g_hooks.Hidden[f.Format]) support_[f.Format] = bits;
  }
  // Trying formats may leave an error behind. Reading it here clears it, so a later check does not
  // blame an unrelated call.
  glcore::gl.glGetError();
}

// The bound keeps larger format numbers out of the table; 0 means the format is not supported at
// all.
UINT Device::Support(DXGI_FORMAT format) const { return format < 128 ? support_[format] : 0; }

// The limits follow the feature level and not what GL reports. The levels are ordered numbers, so
// 10_1 fails the first test, passes the second and gets 8192.
UINT Device::MaxTexture2D() const {
  if (level_ >= D3D_FEATURE_LEVEL_11_0) return 16384;
  if (level_ >= D3D_FEATURE_LEVEL_10_0) return 8192;
  return level_ >= D3D_FEATURE_LEVEL_9_3 ? 4096 : 2048;
}

UINT Device::MaxTexture3D() const { return level_ >= D3D_FEATURE_LEVEL_10_0 ? 2048 : 256; }

// The device and its DXGI face are two objects with one identity: both answer from here and share
// one count. IUnknown gives the same pointer whichever face is asked, as COM requires.
HRESULT Device::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ID3D11Device)) {
    *object = static_cast<ID3D11Device*>(this);
  } else if (IsEqualIID(iid, IID_IDXGIObject) || IsEqualIID(iid, IID_IDXGIDevice) || IsEqualIID(iid, IID_IDXGIDevice1)) {
    *object = dxgiFacet_;
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Device::AddRef() { return ++refs_; }

ULONG Device::Release() {
  // The count is copied to a local because refs_ is gone once the object has deleted itself.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer) {
  return D3D11_CreateBuffer(this, desc, data, buffer);
}
HRESULT Device::CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture1D** texture) {
  if (texture != nullptr) *texture = nullptr;
  return E_NOTIMPL;
}
HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture2D** texture) {
  // One creator serves 2D and 3D textures; the dimension tells it which description to read, and
  // the other is passed as null.
  return D3D11_CreateTexture(this, D3D11_RESOURCE_DIMENSION_TEXTURE2D, desc, nullptr, data, reinterpret_cast<void**>(texture));
}
HRESULT Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Texture3D** texture) {
  return D3D11_CreateTexture(this, D3D11_RESOURCE_DIMENSION_TEXTURE3D, nullptr, desc, data, reinterpret_cast<void**>(texture));
}
HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ID3D11ShaderResourceView** view) {
  return D3D11_CreateSRV(this, resource, desc, view);
}
HRESULT Device::CreateUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC*, ID3D11UnorderedAccessView** view) {
  if (view != nullptr) *view = nullptr;
  return E_NOTIMPL;
}
HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** view) {
  return D3D11_CreateRTV(this, resource, desc, view);
}
HRESULT Device::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc, ID3D11DepthStencilView** view) {
  return D3D11_CreateDSV(this, resource, desc, view);
}

// Not made yet: every creator below answers E_NOTIMPL and hands out nothing.
template <typename T>
static HRESULT NotMade(T** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T size, ID3D11InputLayout** layout) {
  return D3D11_CreateInputLayout(this, elements, count, code, size, layout);
}
HRESULT Device::CreateVertexShader(const void* code, SIZE_T size, ID3D11ClassLinkage*, ID3D11VertexShader** shader) {
  // The number selects the stage: 0 is vertex, 1 pixel and 2 geometry. The class linkage has no
  // name in the signature because it is not used.
  return D3D11_CreateShader(this, 0, code, size, reinterpret_cast<void**>(shader));
}
HRESULT Device::CreateGeometryShader(const void* code, SIZE_T size, ID3D11ClassLinkage*, ID3D11GeometryShader** shader) {
  return D3D11_CreateShader(this, 2, code, size, reinterpret_cast<void**>(shader));
}
HRESULT Device::CreateGeometryShaderWithStreamOutput(const void*, SIZE_T, const D3D11_SO_DECLARATION_ENTRY*, UINT, const UINT*, UINT, UINT, ID3D11ClassLinkage*, ID3D11GeometryShader** shader) { return NotMade(shader); }
HRESULT Device::CreatePixelShader(const void* code, SIZE_T size, ID3D11ClassLinkage*, ID3D11PixelShader** shader) {
  return D3D11_CreateShader(this, 1, code, size, reinterpret_cast<void**>(shader));
}
HRESULT Device::CreateHullShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11HullShader** shader) { return NotMade(shader); }
HRESULT Device::CreateDomainShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11DomainShader** shader) { return NotMade(shader); }
HRESULT Device::CreateComputeShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11ComputeShader** shader) { return NotMade(shader); }
HRESULT Device::CreateClassLinkage(ID3D11ClassLinkage** linkage) { return NotMade(linkage); }
HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
  return D3D11_CreateBlendState(this, desc, state);
}
HRESULT Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) {
  return D3D11_CreateDepthStencilState(this, desc, state);
}
HRESULT Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
  return D3D11_CreateRasterizerState(this, desc, state);
}
HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  return D3D11_CreateSamplerState(this, desc, state);
}
HRESULT Device::CreateQuery(const D3D11_QUERY_DESC*, ID3D11Query** query) { return NotMade(query); }
HRESULT Device::CreatePredicate(const D3D11_QUERY_DESC*, ID3D11Predicate** predicate) { return NotMade(predicate); }
HRESULT Device::CreateCounter(const D3D11_COUNTER_DESC*, ID3D11Counter** counter) { return NotMade(counter); }

// One immediate context only: deferred command lists are not offered.
HRESULT Device::CreateDeferredContext(UINT, ID3D11DeviceContext** context) {
  if (context != nullptr) *context = nullptr;
  return DXGI_ERROR_UNSUPPORTED;
}

HRESULT Device::OpenSharedResource(HANDLE, REFIID, void** object) {
  if (object != nullptr) *object = nullptr;
  return E_INVALIDARG;
}

HRESULT Device::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
  if (support == nullptr) return E_INVALIDARG;
  *support = Support(format);
  // A format without any support fails, so a caller can test the result alone; *support is then 0.
  return *support != 0 ? S_OK : E_FAIL;
}

// Sample counts are the powers of two up to what GL offers, with one quality
// level each.
HRESULT Device::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) {
  if (levels == nullptr) return E_INVALIDARG;
  *levels = 0;
  UINT bits = Support(format);
  // An unsupported format or a count outside 1 to 32 is an error. Within that range, a count that
  // is not offered succeeds with 0 levels.
  if (bits == 0 || sampleCount == 0 || sampleCount > 32) return E_FAIL;
  if (sampleCount == 1) {
    *levels = 1;
    return S_OK;
  }
  // A power of two has one bit set, so n & (n - 1) is 0: 4 & 3 = 0, but 6 & 5 = 4. With a
  // MaxSamples of 8, a renderable format gets one level for 4, none for 6 and none for 16, all
  // with S_OK.
  bool pow2 = (sampleCount & (sampleCount - 1)) == 0;
  if ((bits & D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET) != 0 && pow2 &&
      sampleCount <= static_cast<UINT>(glcore::GlCore_Caps().MaxSamples)) {
    *levels = 1;
  }
  return S_OK;
}

// ---- the IDXGIDevice1 face

class DxgiFacet final : public IDXGIDevice1 {
 public:
  explicit DxgiFacet(Device* device) : device_(device) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override { return device_->QueryInterface(iid, object); }
  ULONG STDMETHODCALLTYPE AddRef() override { return device_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return device_->Release(); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    if (parent == nullptr) return E_INVALIDARG;
    // The parent of a DXGI device is its adapter, and the adapter's own QueryInterface decides
    // which interfaces can be had.
    return device_->Adapter()->QueryInterface(iid, parent);
  }
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override {
    if (adapter == nullptr) return E_INVALIDARG;
    *adapter = device_->Adapter();
    (*adapter)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSurface(const DXGI_SURFACE_DESC*, UINT, DXGI_USAGE, const DXGI_SHARED_RESOURCE*, IDXGISurface** surface) override {
    if (surface != nullptr) *surface = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryResourceResidency(IUnknown* const*, DXGI_RESIDENCY*, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT priority) override {
    // The accepted range is -7 to 7. The value is stored for the getter and does not reach GL.
    if (priority < -7 || priority > 7) return E_INVALIDARG;
    priority_ = priority;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT* priority) override {
    if (priority == nullptr) return E_INVALIDARG;
    *priority = priority_;
    return S_OK;
  }
  // GL queues at most what the driver decides; the setting is kept and read back.
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override {
    if (latency > 16) return E_INVALIDARG;
    // 0 asks for the default, which is 3, so the getter returns 3 after a call with 0. Values
    // above 16 are refused and leave the old setting in place.
    latency_ = latency == 0 ? 3 : latency;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* latency) override {
    if (latency == nullptr) return E_INVALIDARG;
    *latency = latency_;
    return S_OK;
  }

 private:
  Device* device_;
  INT priority_ = 0;
  UINT latency_ = 3;
};

// The device hands this pointer out as IDXGIDevice1, so the conversion runs through that
// interface, and the delete below takes the same path back to the concrete class.
IUnknown* D3D11_NewDxgiFacet(Device* device) { return static_cast<IDXGIDevice1*>(new DxgiFacet(device)); }
void D3D11_DeleteDxgiFacet(IUnknown* facet) { delete static_cast<DxgiFacet*>(static_cast<IDXGIDevice1*>(facet)); }

// ---- the export

namespace {

// Separates a level that is valid but too high, which is passed over, from a number that is no
// known level, which fails the whole call.
bool Device_KnownLevel(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: case D3D_FEATURE_LEVEL_9_2: case D3D_FEATURE_LEVEL_9_3:
    case D3D_FEATURE_LEVEL_10_0: case D3D_FEATURE_LEVEL_10_1: case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1:
      return true;
  }
  return false;
}

// Used when the caller gives no list. It runs from high to low because the first match wins.
const D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                            D3D_FEATURE_LEVEL_9_3, D3D_FEATURE_LEVEL_9_2, D3D_FEATURE_LEVEL_9_1};

}  // namespace

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context) {
  // Outputs are cleared before any check, so a failed call leaves no stale pointers to release.
  if (device != nullptr) *device = nullptr;
  if (context != nullptr) *context = nullptr;
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  // Only these two flags are accepted; any other, such as the debug layer, fails the call.
  if ((flags & ~(D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_BGRA_SUPPORT)) != 0) return E_INVALIDARG;
  if (adapter != nullptr) {
    // With an explicit adapter the driver type must be UNKNOWN, as in Direct3D, and the adapter
    // must come from this layer's own DXGI.
    if (driverType != D3D_DRIVER_TYPE_UNKNOWN || !dxgi::Dxgi_IsAdapter(adapter)) return E_INVALIDARG;
  } else if (driverType == D3D_DRIVER_TYPE_SOFTWARE) {
    if (software == nullptr) return E_INVALIDARG;
    return DXGI_ERROR_UNSUPPORTED;
  } else if (driverType != D3D_DRIVER_TYPE_HARDWARE && driverType != D3D_DRIVER_TYPE_WARP) {
    // UNKNOWN without an adapter names nothing and is a bad argument. Other types are not
    // available here.
    return driverType == D3D_DRIVER_TYPE_UNKNOWN ? E_INVALIDARG : DXGI_ERROR_UNSUPPORTED;
  }
  if (levels == nullptr) {
    levels = kDefaultLevels;
    levelCount = sizeof(kDefaultLevels) / sizeof(kDefaultLevels[0]);
  } else if (levelCount == 0) {
    return E_INVALIDARG;
  }
  if (g_hooks.Refuse) return DXGI_ERROR_UNSUPPORTED;
  D3D_FEATURE_LEVEL cap = D3D_FEATURE_LEVEL_11_0;
  // The test cap can lower the ceiling of 11_0 but not raise it.
  if (g_hooks.Cap != 0 && g_hooks.Cap < cap) cap = g_hooks.Cap;
  D3D_FEATURE_LEVEL chosen = static_cast<D3D_FEATURE_LEVEL>(0);
  for (UINT i = 0; i < levelCount; ++i) {
    // The loop runs on after a choice is made, so an unknown level anywhere in the list still
    // fails the call.
    if (!Device_KnownLevel(levels[i])) return E_INVALIDARG;
    // The caller's order decides, not the highest value. {11_1, 10_1, 9_3} gives 10_1, since 11_1
    // lies above the cap, while {9_1, 11_0} gives 9_1.
    if (chosen == 0 && levels[i] <= cap) chosen = levels[i];
  }
  if (chosen == 0) return DXGI_ERROR_UNSUPPORTED;
  // With neither output wanted this is just a question about the level. It is answered with
  // S_FALSE and no device is built.
  if (device == nullptr && context == nullptr) {
    if (obtained != nullptr) *obtained = chosen;
    return S_FALSE;
  }
  Device* made = Device::Create(adapter, chosen, flags);
  if (made == nullptr) return DXGI_ERROR_UNSUPPORTED;
  if (obtained != nullptr) *obtained = chosen;
  if (context != nullptr) {
    // Each pointer handed out needs its own reference, and the context counts on the device. The
    // device pointer takes over the reference from creation.
    made->AddRef();
    *context = made->ImmediateContext();
  }
  if (device != nullptr) {
    *device = made;
  } else {
    // Nobody takes the creation reference, so it is given up. The one added for the context
    // remains, and the device lives until the context is released.
    made->Release();
  }
  return S_OK;
}

}  // namespace d3d11
