// Korvan platform layer: the Direct3D 9 device on the GL core. It owns the
// swap chain's back buffer (a GL texture) and the automatic depth buffer,
// makes surfaces, textures and buffers by Direct3D 9's rules, clears, fills
// and copies between them with GL framebuffer blits and transfers, and
// presents the back buffer into the window through the core. State setters
// record their values; draws go to the drawer (D3D9Pipeline.h) with them.
#include "d3d9/D3D9Device.h"

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "d3d9/D3D9Pipeline.h"
#include "d3d9/D3D9ShaderData.h"
#include "d3d9/D3D9TestHooks.h"
#include "ddraw/Ddraw.h"
#include "user32/User32.h"

namespace d3d9 {

namespace {

using namespace glcore;

// Turns Direct3D 9 device calls into work on GL textures and framebuffers. State setters check and
// store values, and RunDraw gathers them into one DrawView for the drawer. Clears, fills and
// copies look up the Store behind a surface and let its owner, pool, format and sample count
// decide whether the call is taken; the GL ones share two framebuffers, emptied before use.
// Creation and reset both run MakeSwapBuffers and then ResetState. A present blits the back buffer
// into the kept front_ image, which then reaches the window either read out as rows or blitted by
// PresentDraw.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x88760866);  // D3DERR_NOTFOUND
constexpr UINT kTargets = 4;
// Sixteen pixel samplers plus five more give 21 slots. SamplerSlot does the mapping, and both
// textures_ and samplerStates_ are sized by this, so the three must change together.
constexpr UINT kSamplerSlots = 21;  // 0-15 and the vertex samplers 256-260

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A rectangle inside a sub of the given size (null: the whole of it).
bool RectIn(const RECT* r, UINT width, UINT height, RECT* out) {
  RECT whole{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  if (r == nullptr) {
    *out = whole;
    return true;
  }
  // Right and bottom are exclusive, so empty and inverted rectangles fail here too. On a 640 x 480
  // sub {0, 0, 640, 480} is accepted, while {0, 0, 641, 480} fails the next check; nothing is
  // clipped to fit.
  if (r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom) return false;
  if (r->right > whole.right || r->bottom > whole.bottom) return false;
  *out = *r;
  return true;
}

}  // namespace

// Bound surfaces, textures and buffers are kept through D3D9_Hold and D3D9_Drop, which keep the
// object without keeping the device; declarations and shaders use plain AddRef and Release.
// Setters take the new reference before giving up the old one, so binding what is already bound
// cannot destroy it in between. The count starts at 1 for the creator, and the last Release runs
// the destructor.
class Device final : public IDirect3DDevice9Ex {
 public:
  static HRESULT Create(IDirect3D9* object, bool ex, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                        D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** out);

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The 9Ex interface is given out only by a device created as one, so a caller can tell the two
    // kinds apart by asking for it.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirect3DDevice9) ||
        (ex_ && IsEqualIID(iid, IID_IDirect3DDevice9Ex))) {
      AddRef();
      *object = static_cast<IDirect3DDevice9Ex*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because refs_ is gone once the object deletes itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- device
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override { return cooperative_; }
  // A fixed answer: 512 << 20 is 536870912 bytes, whatever has been allocated.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override { return 512u << 20; }
  HRESULT STDMETHODCALLTYPE EvictManagedResources() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** object) override {
    if (object == nullptr) return D3DERR_INVALIDCALL;
    // The caller receives a reference of its own and must release it; the device's reference on
    // the same object stays until the destructor.
    object_->AddRef();
    *object = object_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) override {
    if (caps == nullptr) return D3DERR_INVALIDCALL;
    D3D9_FillCaps(caps);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override {
    if (swapChain != 0 || mode == nullptr) return D3DERR_INVALIDCALL;
    return object_->GetAdapterDisplayMode(0, mode);
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  void STDMETHODCALLTYPE SetCursorPosition(int, int, DWORD) override {}
  BOOL STDMETHODCALLTYPE ShowCursor(BOOL) override { return FALSE; }
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** chain) override {
    if (chain != nullptr) *chain = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetSwapChain(UINT, IDirect3DSwapChain9** chain) override {
    if (chain != nullptr) *chain = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return 1; }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* parameters) override { return ResetWith(parameters, nullptr); }
  HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA*) override {
    return PresentWith(source, dest, window);
  }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                          IDirect3DSurface9** surface) override {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // One back buffer exists, so index 0 is the one accepted even when the parameters asked for
    // more. The pointer is null after a reset that failed to make new buffers.
    if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || backBuffer_ == nullptr) {
      return D3DERR_INVALIDCALL;
    }
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) override {
    // Dialogs show over a lockable back buffer only, as on Windows.
    if (enable && (params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) == 0) return D3DERR_INVALIDCALL;
    dialogBoxMode_ = enable != FALSE;
    return D3D_OK;
  }
  void STDMETHODCALLTYPE SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
  void STDMETHODCALLTYPE GetGammaRamp(UINT, D3DGAMMARAMP*) override {}

  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override {
    return MakeTexture(D3DRTYPE_TEXTURE, width, height, 1, levels, usage, format, pool, reinterpret_cast<void**>(texture),
                       shared);
  }
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                                D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                                HANDLE* shared) override {
    return MakeTexture(D3DRTYPE_VOLUMETEXTURE, width, height, depth, levels, usage, format, pool,
                       reinterpret_cast<void**>(texture), shared);
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DCubeTexture9** texture, HANDLE* shared) override {
    return MakeTexture(D3DRTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool,
                       reinterpret_cast<void**>(texture), shared);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer9** buffer, HANDLE* shared) override {
    return MakeBuffer(false, length, usage, fvf, pool, reinterpret_cast<void**>(buffer), shared);
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) override {
    // The format is checked here because MakeBuffer receives it as a plain DWORD, in the same
    // argument that carries an FVF code for vertex buffers.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) {
      if (buffer != nullptr) *buffer = nullptr;
      return D3DERR_INVALIDCALL;
    }
    return MakeBuffer(true, length, usage, format, pool, reinterpret_cast<void**>(buffer), shared);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                               HANDLE* shared) override {
    if (surface != nullptr) *surface = nullptr;
    const FormatSupport* support = D3D9_SupportOf(format);
    if (support == nullptr || !support->Target) return D3DERR_INVALIDCALL;
    // Multisampled surfaces are never lockable on Direct3D 9.
    if (lockable && multiSample != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
    return MakeSurface(width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample, quality,
                       lockable != FALSE, surface, shared);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                      D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL,
                                                      IDirect3DSurface9** surface, HANDLE* shared) override {
    if (surface != nullptr) *surface = nullptr;
    const FormatSupport* support = D3D9_SupportOf(format);
    if (support == nullptr || !support->DepthTarget) return D3DERR_INVALIDCALL;
    const FormatInfo* f = D3D9_FindFormat(format);
    // Whether the surface can be locked follows from the format's table entry and not from an
    // argument. Multisampling rules it out whatever the format says.
    return MakeSurface(width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample, quality,
                       f->Lockable && multiSample == D3DMULTISAMPLE_NONE, surface, shared);
  }
  HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                          IDirect3DSurface9* destination, const POINT* destPoint) override;
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) override;
  HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;
  HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
  HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) override;
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                        IDirect3DSurface9** surface, HANDLE* shared) override {
    if (surface != nullptr) *surface = nullptr;
    const FormatSupport* support = D3D9_SupportOf(format);
    // FindFormat can be dereferenced because a support entry was found first, and support entries
    // run parallel to the format table. Depth formats are turned away even where GL could make a
    // texture of them.
    if (support == nullptr || !support->Texture || D3D9_FindFormat(format)->Kind == kDepth) return D3DERR_INVALIDCALL;
    if (pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    // Offscreen plain surfaces lock in every pool.
    return MakeSurface(width, height, format, 0, pool, D3DMULTISAMPLE_NONE, 0, true, surface, shared);
  }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override {
    if (surface == nullptr || index >= kTargets) return D3DERR_INVALIDCALL;
    *surface = targets_[index];
    if (*surface == nullptr) return kNotFound;
    (*surface)->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* surface) override {
    if (surface != nullptr) {
      Store* s = D3D9_SurfaceStore(surface, nullptr);
      // The depth usage flag is tested, not the format, so a surface that has a depth format but
      // was made in system memory is refused. Null skips the checks and unbinds the depth surface.
      if (s == nullptr || s->Owner != this || (s->Usage & D3DUSAGE_DEPTHSTENCIL) == 0) return D3DERR_INVALIDCALL;
      D3D9_Hold(surface);
    }
    if (depth_ != nullptr) D3D9_Drop(depth_);
    depth_ = surface;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** surface) override {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = depth_;
    if (depth_ == nullptr) return kNotFound;
    depth_->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginScene() override {
    // Scenes do not nest. The flag also gates PresentWith, which refuses to show anything between
    // BeginScene and EndScene.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE EndScene() override {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    // Hands the queued commands to GL so they start running; it does not wait for them to finish.
    gl.glFlush();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                                  DWORD stencil) override;

  // ---- recorded state
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    if (matrix == nullptr) return D3DERR_INVALIDCALL;
    transforms_[static_cast<int>(state)] = *matrix;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
    if (matrix == nullptr) return D3DERR_INVALIDCALL;
    // Matrices live in a map keyed by the state number, and one that was not set reads as
    // identity. RunDraw relies on this to fill its matrices without asking which were set.
    auto found = transforms_.find(static_cast<int>(state));
    *matrix = found != transforms_.end() ? found->second : Identity();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    if (matrix == nullptr) return D3DERR_INVALIDCALL;
    D3DMATRIX a{};
    GetTransform(state, &a);
    D3DMATRIX product{};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) sum += matrix->m[r][k] * a.m[k][c];
        // The product is the given matrix times the current one. Direct3D multiplies row vectors
        // from the left, so the new matrix acts first: with a translation set and a scale given, a
        // vertex is scaled and then moved.
        product.m[r][c] = sum;
      }
    }
    transforms_[static_cast<int>(state)] = product;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) override {
    if (viewport == nullptr || viewport->Width == 0 || viewport->Height == 0) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    targets_[0]->GetDesc(&desc);
    // The sums are made in 64 bits so that they cannot wrap. X = 0xFFFFFFFF with Width = 2 would
    // come out as 1 in 32 bits and pass. Clear depends on this check when it adds the same values
    // in 32 bits.
    if (static_cast<uint64_t>(viewport->X) + viewport->Width > desc.Width ||
        static_cast<uint64_t>(viewport->Y) + viewport->Height > desc.Height) {
      return D3DERR_INVALIDCALL;
    }
    viewport_ = *viewport;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* viewport) override {
    if (viewport == nullptr) return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* material) override {
    if (material == nullptr) return D3DERR_INVALIDCALL;
    material_ = *material;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* material) override {
    if (material == nullptr) return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9* light) override {
    if (light == nullptr || light->Type < 1 || light->Type > 3) return D3DERR_INVALIDCALL;
    // Replaces the light but leaves its Enabled flag, so changing a lit light keeps it on. An
    // index seen for the first time gets a value-initialised slot, which is off.
    lights_[index].Light = *light;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9* light) override {
    auto found = lights_.find(index);
    if (light == nullptr || found == lights_.end()) return D3DERR_INVALIDCALL;
    *light = found->second.Light;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override {
    auto found = lights_.find(index);
    if (found == lights_.end()) {
      // Enabling a light never set gives it Direct3D 9's default light.
      D3DLIGHT9 light{};
      light.Type = 3;
      light.Diffuse = {1, 1, 1, 0};
      light.Direction = {0, 0, 1};
      found = lights_.emplace(index, LightSlot{light, false}).first;
    }
    // By now the slot exists, either found or just added with the default light. Switching off an
    // unknown index therefore also creates it, and GetLight succeeds for it afterwards.
    found->second.Enabled = enable != FALSE;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, BOOL* enable) override {
    auto found = lights_.find(index);
    if (enable == nullptr || found == lights_.end()) return D3DERR_INVALIDCALL;
    *enable = found->second.Enabled ? TRUE : FALSE;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float* plane) override {
    // Six planes of four floats, the shape of clipPlanes_; the index is checked because it goes
    // straight into the array.
    if (plane == nullptr || index >= 6) return D3DERR_INVALIDCALL;
    std::memcpy(clipPlanes_[index], plane, sizeof(clipPlanes_[index]));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD index, float* plane) override {
    if (plane == nullptr || index >= 6) return D3DERR_INVALIDCALL;
    std::memcpy(plane, clipPlanes_[index], sizeof(clipPlanes_[index]));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    // The value is recorded without being judged, but the state number indexes renderStates_, so
    // it must stay within its 256 entries whatever the caller cast to the enum.
    if (state < 0 || state >= 256) return D3DERR_INVALIDCALL;
    renderStates_[state] = value;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    if (value == nullptr || state < 0 || state >= 256) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** block) override {
    if (block != nullptr) *block = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override { return D3DERR_NOTAVAILABLE; }
  HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** block) override {
    if (block != nullptr) *block = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
    int slot = SamplerSlot(stage);
    if (texture == nullptr || slot < 0) return D3DERR_INVALIDCALL;
    *texture = textures_[slot];
    // The getter adds a reference for the caller. An empty slot succeeds with null, unlike
    // GetRenderTarget and GetDepthStencilSurface, which answer kNotFound.
    if (*texture != nullptr) (*texture)->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    int slot = SamplerSlot(stage);
    if (slot < 0) return D3DERR_INVALIDCALL;
    if (texture != nullptr) {
      Store* s = D3D9_TextureStore(texture);
      // The texture must belong to this device and have a GL object to sample. Stores that live in
      // memory alone have no GL name and are refused; their texels get to the GPU through
      // UpdateTexture.
      if (s == nullptr || s->Owner != this || !s->InGl()) return D3DERR_INVALIDCALL;
      D3D9_Hold(texture);
    }
    if (textures_[slot] != nullptr) D3D9_Drop(textures_[slot]);
    textures_[slot] = texture;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
    // Types are numbered from 1, so each row of stageStates_ has 33 entries and entry 0 is not
    // reachable from here.
    if (value == nullptr || stage >= 8 || type < 1 || type > 32) return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    if (stage >= 8 || type < 1 || type > 32) return D3DERR_INVALIDCALL;
    stageStates_[stage][type] = value;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
    int slot = SamplerSlot(sampler);
    // Same scheme as the stage states: types 1 to 13 index a row of 14 entries. The slot was
    // mapped first, so sampler 257 reads row 17.
    if (value == nullptr || slot < 0 || type < 1 || type > 13) return D3DERR_INVALIDCALL;
    *value = samplerStates_[slot][type];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    int slot = SamplerSlot(sampler);
    if (slot < 0 || type < 1 || type > 13) return D3DERR_INVALIDCALL;
    samplerStates_[slot][type] = value;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* passes) override {
    if (passes != nullptr) *passes = 1;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) override {
    if (rect == nullptr) return D3DERR_INVALIDCALL;
    scissor_ = *rect;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* rect) override {
    if (rect == nullptr) return D3DERR_INVALIDCALL;
    *rect = scissor_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL software) override {
    softwareVertices_ = software != FALSE;
    return D3D_OK;
  }
  BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override { return softwareVertices_ ? TRUE : FALSE; }
  HRESULT STDMETHODCALLTYPE SetNPatchMode(float) override { return D3DERR_INVALIDCALL; }
  float STDMETHODCALLTYPE GetNPatchMode() override { return 0.0f; }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    DrawCall c{};
    c.Type = type, c.PrimitiveCount = count, c.FirstVertex = start;
    return RunDraw(c);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                                 UINT startIndex, UINT count) override {
    DrawCall c{};
    c.Type = type, c.PrimitiveCount = count, c.BaseVertex = baseVertex, c.MinIndex = minIndex;
    c.VertexCount = vertexCount, c.Indexed = true, c.StartIndex = startIndex;
    return RunDraw(c);
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices,
                                            UINT stride) override {
    // The vertices come from the caller's memory, so without a pointer and a stride there is
    // nothing to step through. The stride is not taken from the bound stream.
    if (vertices == nullptr || stride == 0) return D3DERR_INVALIDCALL;
    DrawCall c{};
    c.Type = type, c.PrimitiveCount = count, c.Vertices = vertices, c.Stride = stride;
    // Direct3D 9 leaves stream 0 unset after a draw from user memory.
    SetStreamSource(0, nullptr, 0, 0);
    // The stream binding is already gone when the draw runs; the vertices reach the drawer through
    // the pointer in the call. A later DrawPrimitive needs SetStreamSource again.
    return RunDraw(c);
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT count,
                                                   const void* indices, D3DFORMAT format, const void* vertices,
                                                   UINT stride) override {
    if (vertices == nullptr || indices == nullptr || stride == 0) return D3DERR_INVALIDCALL;
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    DrawCall c{};
    c.Type = type, c.PrimitiveCount = count, c.Vertices = vertices, c.Stride = stride, c.MinIndex = minIndex;
    // Index32 records the width of the caller's indices, which the earlier format check has
    // narrowed to 16 or 32 bits.
    c.VertexCount = vertexCount, c.Indexed = true, c.IndexData = indices, c.Index32 = format == D3DFMT_INDEX32;
    SetStreamSource(0, nullptr, 0, 0);
    // The index buffer is unbound along with stream 0, so a later DrawIndexedPrimitive needs both
    // set again. The order against RunDraw is free because the call carries both user pointers.
    SetIndices(nullptr);
    return RunDraw(c);
  }
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*,
                                            DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                    IDirect3DVertexDeclaration9** out) override {
    return D3D9_NewDeclaration(this, elements, out);
  }
  HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
    // A declaration whose elements cannot be found was not made by this layer and is refused
    // before its reference count is touched.
    if (declaration != nullptr && D3D9_DeclarationElements(declaration) == nullptr) return D3DERR_INVALIDCALL;
    if (declaration != nullptr) declaration->AddRef();
    if (declaration_ != nullptr) declaration_->Release();
    declaration_ = declaration;
    // Declaration and FVF code exclude each other: setting one clears the other, so RunDraw passes
    // at most one of them. A null declaration clears both.
    fvf_ = 0;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override {
    if (declaration == nullptr) return D3DERR_INVALIDCALL;
    *declaration = declaration_;
    if (declaration_ != nullptr) declaration_->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override {
    // An FVF code stands in place of the declaration.
    if (declaration_ != nullptr) declaration_->Release();
    declaration_ = nullptr;
    fvf_ = fvf;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) override {
    if (fvf == nullptr) return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override {
    return D3D9_NewShader(this, false, function, reinterpret_cast<void**>(shader));
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) override {
    return Bind(vertexShader_, shader);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** shader) override {
    if (shader == nullptr) return D3DERR_INVALIDCALL;
    *shader = vertexShader_;
    if (vertexShader_ != nullptr) vertexShader_->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    return SetConstants(vsFloat_, 256, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float* data, UINT count) override {
    return GetConstants(vsFloat_, 256, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
    return SetConstants(vsInt_, 16, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT start, int* data, UINT count) override {
    return GetConstants(vsInt_, 16, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    return SetBools(vsBool_, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {
    return GetBools(vsBool_, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                            UINT stride) override {
    if (stream >= 16) return D3DERR_INVALIDCALL;
    // Null unbinds the stream. Offset and stride are stored as given, without comparing them with
    // the buffer's length.
    if (buffer != nullptr) D3D9_Hold(buffer);
    if (streams_[stream].Buffer != nullptr) D3D9_Drop(streams_[stream].Buffer);
    streams_[stream] = StreamSlot{buffer, offset, stride};
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                                            UINT* stride) override {
    if (stream >= 16 || buffer == nullptr || offset == nullptr || stride == nullptr) return D3DERR_INVALIDCALL;
    *buffer = streams_[stream].Buffer;
    if (*buffer != nullptr) (*buffer)->AddRef();
    *offset = streams_[stream].Offset;
    *stride = streams_[stream].Stride;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT stream, UINT setting) override {
    if (stream >= 16) return D3DERR_INVALIDCALL;
    frequency_[stream] = setting;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT stream, UINT* setting) override {
    if (stream >= 16 || setting == nullptr) return D3DERR_INVALIDCALL;
    *setting = frequency_[stream];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* indices) override {
    if (indices != nullptr) D3D9_Hold(indices);
    if (indices_ != nullptr) D3D9_Drop(indices_);
    indices_ = indices;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** indices) override {
    if (indices == nullptr) return D3DERR_INVALIDCALL;
    *indices = indices_;
    if (indices_ != nullptr) indices_->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override {
    return D3D9_NewShader(this, true, function, reinterpret_cast<void**>(shader));
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* shader) override {
    return Bind(pixelShader_, shader);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** shader) override {
    if (shader == nullptr) return D3DERR_INVALIDCALL;
    *shader = pixelShader_;
    if (pixelShader_ != nullptr) pixelShader_->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    return SetConstants(psFloat_, 224, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float* data, UINT count) override {
    return GetConstants(psFloat_, 224, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
    return SetConstants(psInt_, 16, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT start, int* data, UINT count) override {
    return GetConstants(psInt_, 16, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    return SetBools(psBool_, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {
    return GetBools(psBool_, start, data, count);
  }
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** query) override {
    if (query != nullptr) *query = nullptr;
    return D3DERR_NOTAVAILABLE;
  }

  // ---- 9Ex
  HRESULT STDMETHODCALLTYPE SetConvolutionMonoKernel(UINT, UINT, float*, float*) override { return D3DERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE ComposeRects(IDirect3DSurface9*, IDirect3DSurface9*, IDirect3DVertexBuffer9*, UINT,
                                         IDirect3DVertexBuffer9*, D3DCOMPOSERECTSOP, int, int) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE PresentEx(const RECT* source, const RECT* dest, HWND window, const RGNDATA*,
                                      DWORD) override {
    return PresentWith(source, dest, window);
  }
  HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT* priority) override {
    if (priority == nullptr) return D3DERR_INVALIDCALL;
    *priority = gpuPriority_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT priority) override {
    if (priority < -7 || priority > 7) return D3DERR_INVALIDCALL;
    gpuPriority_ = priority;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE WaitForVBlank(UINT swapChain) override {
    if (swapChain != 0) return D3DERR_INVALIDCALL;
    // Blocks the calling thread until the next vertical blank begins, on the clock that the
    // DirectDraw layer keeps.
    ddraw::Ddraw_WaitForBlankBegin();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckResourceResidency(IDirect3DResource9**, UINT) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override {
    if (latency > 16) return D3DERR_INVALIDCALL;
    return D3D_OK;
  }

  // ---- stand-in internals
  void CountDefault(int delta) { defaultCount_ += delta; }
  // Lets a test put the device into a lost state. TestCooperativeLevel then reports the value, and
  // presents refuse while it is not D3D_OK.
  void SetCooperative(HRESULT state) { cooperative_ = state; }
  // Passes on the serial of a shader so that the drawer drops what it keeps under that number.
  void ForgetShader(uint64_t serial) { drawer_.ForgetShader(serial); }

 private:
  struct LightSlot {
    D3DLIGHT9 Light;
    bool Enabled;
  };
  struct StreamSlot {
    IDirect3DVertexBuffer9* Buffer;
    UINT Offset, Stride;
  };

  // Private, so that Create is the way to a device. The reference taken here keeps the IDirect3D9
  // object alive for the later CheckDeviceMultiSampleType and display mode calls, and the
  // destructor gives it back.
  Device(IDirect3D9* object, bool ex) : object_(object), ex_(ex) { object_->AddRef(); }
  ~Device();

  static D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
  }
  static int SamplerSlot(DWORD sampler) {
    if (sampler < 16) return static_cast<int>(sampler);
    // Numbers 256 to 260 continue after the pixel samplers: 256 becomes slot 16 and 260 becomes
    // slot 20. Numbers in the gap or above fall through to -1, which callers must test before
    // indexing.
    if (sampler >= 256 && sampler <= 260) return static_cast<int>(sampler - 256 + 16);
    return -1;
  }
  template <typename T>
  static HRESULT SetConstants(T (*table)[4], UINT size, UINT start, const T* data, UINT count) {
    // Written as a subtraction so that a huge count cannot wrap past the check. With size 256 and
    // start 250, six registers are left and a count of 10 is refused. Testing start first keeps
    // size - start from going below zero.
    if (data == nullptr || start > size || count > size - start) return D3DERR_INVALIDCALL;
    // The count is in registers of four components, so five float registers move 80 bytes.
    std::memcpy(table[start], data, sizeof(T) * 4 * count);
    return D3D_OK;
  }
  template <typename T>
  static HRESULT GetConstants(T (*table)[4], UINT size, UINT start, T* data, UINT count) {
    if (data == nullptr || start > size || count > size - start) return D3DERR_INVALIDCALL;
    std::memcpy(data, table[start], sizeof(T) * 4 * count);
    return D3D_OK;
  }
  static HRESULT SetBools(BOOL* table, UINT start, const BOOL* data, UINT count) {
    // Boolean registers hold one BOOL each, not four, which is why they do not go through
    // SetConstants. The bound of 16 is the size of vsBool_ and psBool_.
    if (data == nullptr || start > 16 || count > 16 - start) return D3DERR_INVALIDCALL;
    std::memcpy(table + start, data, sizeof(BOOL) * count);
    return D3D_OK;
  }
  static HRESULT GetBools(BOOL* table, UINT start, BOOL* data, UINT count) {
    if (data == nullptr || start > 16 || count > 16 - start) return D3DERR_INVALIDCALL;
    std::memcpy(data, table + start, sizeof(BOOL) * count);
    return D3D_OK;
  }
  HRESULT RunDraw(const DrawCall& call);
  template <typename T>
  static HRESULT Bind(T*& slot, T* shader) {
    // Shared by both shader kinds. A shader that has no program here comes from elsewhere and is
    // refused with the old one still bound; null unbinds and leaves the fixed-function path to the
    // drawer.
    if (shader != nullptr && D3D9_ShaderProgram(shader) == nullptr) return D3DERR_INVALIDCALL;
    if (shader != nullptr) shader->AddRef();
    if (slot != nullptr) slot->Release();
    slot = shader;
    return D3D_OK;
  }

  static HRESULT CheckParameters(bool ex, HWND focus, D3DPRESENT_PARAMETERS* p);
  HRESULT MakeSwapBuffers(D3DPRESENT_PARAMETERS* p);
  void DropSwapBuffers();
  void ResetState();
  void DefaultStates();
  HRESULT ResetWith(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode);
  HRESULT ApplyFullscreen(bool fullscreen, UINT width, UINT height);
  HRESULT PresentWith(const RECT* source, const RECT* dest, HWND window);
  static void PresentDraw(void* data, int width, int height);
  void UpdateFront(int width, int clientH);
  bool ShowFrontImage(SDL_Window* sdl);
  static void ReadFrontRows(void* data, void* rows);
  static void OnWindowDrawn(void* data, int x, int y, int width, int height, const uint32_t* rows, int pitch);
  static void WaitBlanks(void* data);
  HRESULT MakeTexture(D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, void** out, HANDLE* shared);
  HRESULT MakeSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool, D3DMULTISAMPLE_TYPE samples,
                      DWORD quality, bool lockable, IDirect3DSurface9** out, HANDLE* shared);
  HRESULT MakeBuffer(bool index, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool, void** out, HANDLE* shared);
  Store* NewStore(D3DRESOURCETYPE type, const FormatInfo* f, D3DPOOL pool, DWORD usage, UINT width, UINT height,
                  UINT depth, UINT levels, UINT samples, DWORD quality, bool lockable);
  // Folds three refusals into one null result: no surface, a surface of another implementation,
  // and a surface of another device. Callers can then test the store alone. `sub` may be null when
  // the caller does not need the level or face.
  Store* OwnSurface(IDirect3DSurface9* surface, UINT* sub) {
    Store* s = surface != nullptr ? D3D9_SurfaceStore(surface, sub) : nullptr;
    return s != nullptr && s->Owner == this ? s : nullptr;
  }
  void ClearAttachments(GLuint fbo);

  std::atomic<ULONG> refs_{1};
  IDirect3D9* object_;
  bool ex_;
  HWND window_ = nullptr;
  // Fixed at creation: the window has a place on a display and the device has registered itself
  // with it. The destructor uses it to decide whether there is a registration to undo.
  bool presentable_ = false;
  bool fullscreen_ = false;
  // The parameters as completed by MakeSwapBuffers, so sizes of 0 and an unknown format have
  // already been replaced. ResetState and PresentWith read from here.
  D3DPRESENT_PARAMETERS params_{};
  // D3D_OK in normal use. A refused or failed reset sets D3DERR_DEVICENOTRESET, which a later
  // reset may clear; with D3DERR_DEVICELOST, ResetWith returns at once.
  HRESULT cooperative_ = D3D_OK;
  // Moved up and down through D3D9_CountDefault. A plain device refuses to reset while it is above
  // 0; a 9Ex device does not look at it.
  int defaultCount_ = 0;
  // Scratch framebuffers for clears, fills and blits. In a blit fbo_[0] is the draw side and
  // fbo_[1] the read side, the argument order of GlCore_BindFramebuffers.
  GLuint fbo_[2] = {0, 0};
  // The device's own reference on the surface, separate from the hold taken when it is bound as
  // target 0. Binding another target therefore does not lose the back buffer.
  IDirect3DSurface9* backBuffer_ = nullptr;
  IDirect3DSurface9* autoDepth_ = nullptr;
  IDirect3DSurface9* targets_[kTargets] = {};
  IDirect3DSurface9* depth_ = nullptr;
  IDirect3DBaseTexture9* textures_[kSamplerSlots] = {};
  StreamSlot streams_[16] = {};
  UINT frequency_[16] = {};
  IDirect3DIndexBuffer9* indices_ = nullptr;
  D3DVIEWPORT9 viewport_{};
  RECT scissor_{};
  D3DMATERIAL9 material_{};
  std::map<DWORD, LightSlot> lights_;
  std::map<int, D3DMATRIX> transforms_;
  float clipPlanes_[6][4] = {};
  DWORD renderStates_[256] = {};
  DWORD stageStates_[8][33] = {};
  DWORD samplerStates_[kSamplerSlots][14] = {};
  float vsFloat_[256][4] = {};
  int vsInt_[16][4] = {};
  BOOL vsBool_[16] = {};
  float psFloat_[224][4] = {};
  int psInt_[16][4] = {};
  BOOL psBool_[16] = {};
  DWORD fvf_ = 0;
  bool inScene_ = false;
  bool softwareVertices_ = false;
  bool dialogBoxMode_ = false;
  IDirect3DVertexDeclaration9* declaration_ = nullptr;
  IDirect3DVertexShader9* vertexShader_ = nullptr;
  IDirect3DPixelShader9* pixelShader_ = nullptr;
  Drawer drawer_;
  INT gpuPriority_ = 0;
  // What the window shows, kept between presents so that a present of a part
  // leaves the rest of the window as it was.
  GLuint front_ = 0;
  // The size front_ was made with. UpdateFront compares it with the window to decide on a new
  // texture, and OnWindowDrawn clips against it.
  int frontWidth_ = 0, frontHeight_ = 0;
  // One present's request, for PresentDraw.
  Store* presentSource_ = nullptr;
  // Copies of the request's rectangles, since PresentDraw runs as a callback and sees nothing but
  // the device. presentTo_ has a meaning only while presentWhole_ is false.
  RECT presentFrom_{}, presentTo_{};
  bool presentWhole_ = true;
  HWND presentWindow_ = nullptr;
  bool presentPaced_ = false;  // a present keeps the interval itself (software GL)
  unsigned presentBlanks_ = 0;  // the vertical blanks it waits for
  uint64_t lastOut_ = 0;        // when the last paced frame went out, on the pacing clock
};

IDirect3DDevice9* D3D9_DeviceFace(Device* device) { return device; }
void D3D9_CountDefault(Device* device, int delta) { device->CountDefault(delta); }

// The cast yields null for a null pointer or another implementation's device, and the call then
// does nothing.
void D3D9_ForgetShader(IDirect3DDevice9* device, uint64_t serial) {
  if (auto* d = dynamic_cast<Device*>(device)) d->ForgetShader(serial);
}

void D3D9_TestSetCooperativeLevel(IDirect3DDevice9* device, HRESULT state) {
  if (auto* d = dynamic_cast<Device*>(device)) d->SetCooperative(state);
}

// ---- creation and lifetime

HRESULT Device::CheckParameters(bool ex, HWND focus, D3DPRESENT_PARAMETERS* p) {
  if (p == nullptr) return D3DERR_INVALIDCALL;
  // The device window wins over the focus window. Create repeats this choice after the check, so
  // the two must stay the same.
  HWND window = p->hDeviceWindow != nullptr ? p->hDeviceWindow : focus;
  if (window == nullptr || !user32::IsWindow(window)) return D3DERR_INVALIDCALL;
  if (p->BackBufferCount > 3 || p->SwapEffect < D3DSWAPEFFECT_DISCARD) return D3DERR_INVALIDCALL;
  if (p->SwapEffect > (ex ? 5 : D3DSWAPEFFECT_COPY)) return D3DERR_INVALIDCALL;
  // A multisampled back buffer goes with the discard effect alone, and the next check denies it
  // the lockable flag: its samples cannot be handed out as plain rows.
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE && p->SwapEffect != D3DSWAPEFFECT_DISCARD) return D3DERR_INVALIDCALL;
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE && (p->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0) {
    return D3DERR_INVALIDCALL;
  }
  // Full screen needs a real size, because ApplyFullscreen looks for a display mode with exactly
  // these dimensions. A windowed device may leave sizes at 0 and the format unknown;
  // MakeSwapBuffers fills them in.
  if (!p->Windowed && (p->BackBufferWidth == 0 || p->BackBufferHeight == 0 || !D3D9_BackBufferFormat(p->BackBufferFormat))) {
    return D3DERR_INVALIDCALL;
  }
  if (p->Windowed && p->BackBufferFormat != D3DFMT_UNKNOWN && !D3D9_BackBufferFormat(p->BackBufferFormat)) {
    return D3DERR_INVALIDCALL;
  }
  if (p->EnableAutoDepthStencil) {
    // Checked before anything is created, so that MakeSwapBuffers can use the format's table entry
    // without testing it again.
    const FormatSupport* depth = D3D9_SupportOf(p->AutoDepthStencilFormat);
    if (depth == nullptr || !depth->DepthTarget) return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::Create(IDirect3D9* object, bool ex, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                       D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** out) {
  *out = nullptr;
  constexpr DWORD kProcessing =
      D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING;
  DWORD processing = behaviour & kProcessing;
  // Exactly one of the three flags must be set. The masked value is compared with each flag whole,
  // so none at all or two combined match nothing and are refused.
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_MIXED_VERTEXPROCESSING) {
    return D3DERR_INVALIDCALL;
  }
  HRESULT checked = CheckParameters(ex, focus, parameters);
  if (FAILED(checked)) return checked;
  // GlCore_Acquire comes last in the test, so a failed probe leaves nothing to give back. From
  // here until the Device exists, early exits must call GlCore_Release themselves; afterwards the
  // destructor does.
  if (!D3D9_Probe().Available || !GlCore_Acquire()) return D3DERR_NOTAVAILABLE;
  // A window that is shown but has no window on the display (one of another
  // thread, or one the display refused) could never be presented to: no
  // device for it, as DXGI makes it no swap chain. A hidden window still gets
  // its device: nothing shows while it is hidden.
  HWND window = parameters->hDeviceWindow != nullptr ? parameters->hDeviceWindow : focus;
  if (!GlCore_Caps().Headless && (user32::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0 &&
      user32::User32_SdlWindowOf(window) == nullptr) {
    GlCore_Release();
    return D3DERR_NOTAVAILABLE;
  }
  Device* device = new (std::nothrow) Device(object, ex);
  if (device == nullptr) {
    GlCore_Release();
    return E_OUTOFMEMORY;
  }
  device->softwareVertices_ = processing == D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  device->window_ = window;
  // A hidden window without a display window gives a working device that is not registered for
  // presents. PresentWith looks the window up again at each call and does not rely on this flag.
  device->presentable_ = !GlCore_Caps().Headless && user32::User32_SdlWindowOf(device->window_) != nullptr;
  device->fbo_[0] = GlCore_NewFramebuffer();
  device->fbo_[1] = GlCore_NewFramebuffer();
  // Works on the caller's structure directly, so the application sees the sizes, format and buffer
  // count that were filled in.
  HRESULT made = device->MakeSwapBuffers(parameters);
  if (SUCCEEDED(made) && !parameters->Windowed) {
    made = device->ApplyFullscreen(true, parameters->BackBufferWidth, parameters->BackBufferHeight);
  }
  (void)mode;
  if (FAILED(made)) {
    // The count is still 1, so this deletes the device. The destructor copes with a half-made one
    // because it tests each pointer, and it also gives back the GL reference.
    device->Release();
    return made;
  }
  if (device->presentable_) {
    user32::User32_SetGlPresented(device->window_, true);
    // The window keeps a bare pointer to the device and no reference, so the destructor has to
    // take it back before the object goes away.
    user32::User32_SetGlWindowImage(device->window_, &Device::OnWindowDrawn, device);
  }
  *out = device;
  return D3D_OK;
}

Device::~Device() {
  // GL objects have to go while the GL core is still held, which is why GlCore_Release is the last
  // call. Bindings are dropped first, since a dropped hold may be the last reference and free a
  // texture.
  DropSwapBuffers();
  for (IDirect3DBaseTexture9*& t : textures_) {
    if (t != nullptr) D3D9_Drop(t);
    t = nullptr;
  }
  for (StreamSlot& s : streams_) {
    if (s.Buffer != nullptr) D3D9_Drop(s.Buffer);
    s.Buffer = nullptr;
  }
  if (indices_ != nullptr) D3D9_Drop(indices_);
  if (declaration_ != nullptr) declaration_->Release();
  if (vertexShader_ != nullptr) vertexShader_->Release();
  if (pixelShader_ != nullptr) pixelShader_->Release();
  drawer_.Release();
  // Leaves full screen while window_ is still registered, so the desktop mode is back before the
  // window is handed back to ordinary drawing.
  if (fullscreen_) ApplyFullscreen(false, 0, 0);
  if (presentable_) {
    // The callback is removed before front_ is deleted below; otherwise drawing on the window
    // could call OnWindowDrawn with a deleted texture and a dying device.
    user32::User32_SetGlWindowImage(window_, nullptr, nullptr);
    user32::User32_SetGlPresented(window_, false);
  }
  GlCore_DeleteTexture(front_);
  GlCore_DeleteFramebuffer(fbo_[0]);
  GlCore_DeleteFramebuffer(fbo_[1]);
  object_->Release();
  GlCore_Release();
}

Store* Device::NewStore(D3DRESOURCETYPE type, const FormatInfo* f, D3DPOOL pool, DWORD usage, UINT width, UINT height,
                        UINT depth, UINT levels, UINT samples, DWORD quality, bool lockable) {
  // Returns a bare pointer the caller owns. It is either handed to D3D9_NewSurface or
  // D3D9_NewTexture, or, for a temporary resolve target, freed with D3D9_FreeStore and then
  // deleted.
  Store* s = new (std::nothrow) Store();
  if (s == nullptr) return nullptr;
  s->Owner = this;
  s->Type = type;
  s->Info = f;
  s->Pool = pool;
  s->Usage = usage;
  s->Width = width;
  s->Height = height;
  s->Depth = depth;
  s->Levels = levels;
  // Six faces make a cube's subs run face by face: with 9 levels, face 2 level 1 is sub 19.
  s->Faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  s->Samples = samples;
  s->Quality = quality;
  s->Lockable = lockable;
  // A failed D3D9_MakeStore has kept nothing, so deleting the struct is enough. Callers report the
  // null as D3DERR_OUTOFVIDEOMEMORY.
  if (!D3D9_MakeStore(*s)) {
    delete s;
    return nullptr;
  }
  return s;
}

HRESULT Device::MakeSwapBuffers(D3DPRESENT_PARAMETERS* p) {
  RECT client{};
  user32::GetClientRect(window_, &client);
  // An empty client area, as a minimised window can have, still gives a 1 x 1 buffer, because a
  // texture of size 0 could not be rendered to.
  if (p->BackBufferWidth == 0) p->BackBufferWidth = client.right > 0 ? static_cast<UINT>(client.right) : 1;
  if (p->BackBufferHeight == 0) p->BackBufferHeight = client.bottom > 0 ? static_cast<UINT>(client.bottom) : 1;
  if (p->BackBufferFormat == D3DFMT_UNKNOWN) p->BackBufferFormat = D3DFMT_X8R8G8B8;
  if (p->BackBufferCount == 0) p->BackBufferCount = 1;
  UINT samples = 1;
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE) {
    DWORD levels = 0;
    // The call returns how many quality levels the format has, and valid qualities run from 0 to
    // that number less one. With 1 level, quality 0 passes and 1 is refused.
    if (FAILED(object_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, p->BackBufferFormat, p->Windowed,
                                                   p->MultiSampleType, &levels)) ||
        p->MultiSampleQuality >= levels) {
      return D3DERR_INVALIDCALL;
    }
    // The non-maskable type names no count and gets 4; the others carry the count as their value.
    // The result is then cut to what GL offers, so a request for 8 on a limit of 4 gives 4.
    samples = p->MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? 4 : static_cast<UINT>(p->MultiSampleType);
    if (static_cast<int>(samples) > GlCore_Caps().MaxSamples) samples = static_cast<UINT>(GlCore_Caps().MaxSamples);
  }
  UINT maxSize = static_cast<UINT>(D3D9_Probe().MaxTexture);
  if (p->BackBufferWidth > maxSize || p->BackBufferHeight > maxSize) return D3DERR_INVALIDCALL;
  const FormatInfo* f = D3D9_FindFormat(p->BackBufferFormat);
  Store* back = NewStore(D3DRTYPE_SURFACE, f, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, p->BackBufferWidth,
                         p->BackBufferHeight, 1, 1, samples, p->MultiSampleQuality,
                         (p->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  if (back == nullptr) return D3DERR_OUTOFVIDEOMEMORY;
  // Made as an implicit surface, which keeps no reference on the device. Otherwise device and back
  // buffer would hold each other and neither count could reach 0.
  backBuffer_ = D3D9_NewSurface(this, back, true);
  if (p->EnableAutoDepthStencil) {
    const FormatInfo* df = D3D9_FindFormat(p->AutoDepthStencilFormat);
    // Same size and sample count as the back buffer, because GL treats a framebuffer with
    // attachments of unequal sample counts as incomplete.
    Store* depth = NewStore(D3DRTYPE_SURFACE, df, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, p->BackBufferWidth,
                            p->BackBufferHeight, 1, 1, samples, p->MultiSampleQuality, df->Lockable && samples == 1);
    if (depth == nullptr) return D3DERR_OUTOFVIDEOMEMORY;
    autoDepth_ = D3D9_NewSurface(this, depth, true);
  }
  // Must come before ResetState, which takes the viewport, the scissor and the depth test default
  // from params_.
  params_ = *p;
  ResetState();
  return D3D_OK;
}

void Device::DropSwapBuffers() {
  // Bindings go first and the device's own references after them. Pointers are set to null along
  // the way, so the method may run again, as it does when a device is destroyed after a failed
  // reset.
  for (IDirect3DSurface9*& t : targets_) {
    if (t != nullptr) D3D9_Drop(t);
    t = nullptr;
  }
  if (depth_ != nullptr) D3D9_Drop(depth_);
  depth_ = nullptr;
  if (backBuffer_ != nullptr) backBuffer_->Release();
  backBuffer_ = nullptr;
  if (autoDepth_ != nullptr) autoDepth_->Release();
  autoDepth_ = nullptr;
}

// The state a new or reset device starts with: the back buffer as target 0,
// the automatic depth buffer, the viewport and scissor over the back buffer.
void Device::ResetState() {
  for (IDirect3DSurface9*& t : targets_) {
    if (t != nullptr) D3D9_Drop(t);
    t = nullptr;
  }
  // Held a second time for the binding, on top of the reference in backBuffer_, so that
  // SetRenderTarget can drop target 0 like any other.
  D3D9_Hold(backBuffer_);
  targets_[0] = backBuffer_;
  if (depth_ != nullptr) D3D9_Drop(depth_);
  depth_ = autoDepth_;
  if (depth_ != nullptr) D3D9_Hold(depth_);
  viewport_ = D3DVIEWPORT9{0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
  scissor_ = RECT{0, 0, static_cast<LONG>(params_.BackBufferWidth), static_cast<LONG>(params_.BackBufferHeight)};
  DefaultStates();
  inScene_ = false;
}

// Direct3D 9's initial render, stage and sampler states.
void Device::DefaultStates() {
  // Render states are DWORDs, and float-valued ones hold the float's bit pattern: 1.0f is stored
  // as 0x3F800000, not as 1.
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  DWORD* rs = renderStates_;
  // Clears the table first, so states without a line below start at 0.
  std::memset(renderStates_, 0, sizeof(renderStates_));
  // Depth testing starts on only when there is an automatic depth buffer to test against.
  rs[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? 1u : 0u;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = 1;
  rs[D3DRS_LASTPIXEL] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGEND] = bits(1.0f);
  rs[D3DRS_FOGDENSITY] = bits(1.0f);
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = 1;
  rs[D3DRS_LIGHTING] = 1;
  rs[D3DRS_COLORVERTEX] = 1;
  rs[D3DRS_LOCALVIEWER] = 1;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_POINTSIZE] = bits(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_COLORWRITEENABLE1] = 0xF;
  rs[D3DRS_COLORWRITEENABLE2] = 0xF;
  rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  std::memset(stageStates_, 0, sizeof(stageStates_));
  for (DWORD i = 0; i < 8; ++i) {
    DWORD* ts = stageStates_[i];
    // Stage 0 multiplies texture and current colour; the later stages start disabled, which ends
    // the cascade after the first.
    ts[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts with the texture coordinate set of its own number, so stage 3 reads set 3.
    ts[D3DTSS_TEXCOORDINDEX] = i;
    ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  std::memset(samplerStates_, 0, sizeof(samplerStates_));
  // Covers all 21 slots, the ones past the 16 pixel samplers included.
  for (auto& ss : samplerStates_) {
    ss[D3DSAMP_ADDRESSU] = ss[D3DSAMP_ADDRESSV] = ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    ss[D3DSAMP_MAGFILTER] = ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    ss[D3DSAMP_MAXANISOTROPY] = 1;
  }
}

HRESULT Device::RunDraw(const DrawCall& call) {
  // Target 0 is missing after a reset that failed to make buffers; no draw can run until a reset
  // succeeds.
  if (targets_[0] == nullptr) return D3DERR_INVALIDCALL;
  DrawView v{};
  v.Targets = targets_;
  v.Depth = depth_;
  v.Textures = textures_;
  v.RenderStates = renderStates_;
  v.StageStates = stageStates_;
  v.SamplerStates = samplerStates_;
  v.Viewport = viewport_;
  v.Scissor = scissor_;
  v.Material = material_;
  // The map is ordered by index, so when more than eight lights are on, the eight with the lowest
  // indices are used. With lights 0 to 9 enabled, 8 and 9 are left out.
  for (const auto& entry : lights_) {
    if (entry.second.Enabled && v.Lights.size() < 8) v.Lights.push_back(DrawLight{entry.first, entry.second.Light});
  }
  GetTransform(D3DTS_WORLD, &v.World);
  GetTransform(D3DTS_VIEW, &v.View);
  GetTransform(D3DTS_PROJECTION, &v.Projection);
  for (int i = 0; i < 8; ++i) GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i), &v.Texture[i]);
  v.Fvf = fvf_;
  v.Declaration = declaration_;
  v.VertexShader = vertexShader_;
  v.PixelShader = pixelShader_;
  // Pointers into the device's tables, not copies, as with the state tables above. They show the
  // values at the moment of the draw and must not outlive the Draw call.
  v.VsFloat = vsFloat_, v.VsInt = vsInt_, v.VsBool = vsBool_;
  v.PsFloat = psFloat_, v.PsInt = psInt_, v.PsBool = psBool_;
  v.Stream = streams_[0].Buffer;
  v.StreamOffset = streams_[0].Offset;
  v.StreamStride = streams_[0].Stride;
  v.Indices = indices_;
  return drawer_.Draw(v, call);
}

HRESULT Device::ResetWith(D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode) {
  (void)mode;
  if (cooperative_ == D3DERR_DEVICELOST) return D3DERR_DEVICELOST;
  HRESULT checked = CheckParameters(ex_, window_, parameters);
  if (FAILED(checked)) return checked;
  // A plain device resets only when the application holds no DEFAULT-pool
  // resource and no reference to the swap chain's surfaces.
  if (!ex_ && (defaultCount_ > 0 || D3D9_OutsideReferences(backBuffer_) > 1 ||
               (autoDepth_ != nullptr && D3D9_OutsideReferences(autoDepth_) > 1))) {
    // The limit of 1 in the test leaves room for the device's own reference on each surface; a
    // second one belongs to the application. Bindings do not count, and the state set here is what
    // TestCooperativeLevel reports until a reset succeeds.
    cooperative_ = D3DERR_DEVICENOTRESET;
    return D3DERR_INVALIDCALL;
  }
  // Textures are unbound before the buffers go. Nothing has been released up to this point, so the
  // refusals above leave the device as it was apart from cooperative_.
  for (IDirect3DBaseTexture9*& t : textures_) {
    if (t != nullptr) D3D9_Drop(t);
    t = nullptr;
  }
  DropSwapBuffers();
  // A copy is filled in and written back only when the buffers were made, so a failed reset leaves
  // the caller's structure unchanged.
  D3DPRESENT_PARAMETERS p = *parameters;
  if (p.hDeviceWindow == nullptr) p.hDeviceWindow = window_;
  HRESULT made = MakeSwapBuffers(&p);
  if (FAILED(made)) {
    // The old buffers are already gone here, so the device has nothing to draw to and must stay
    // marked until a later reset works.
    cooperative_ = D3DERR_DEVICENOTRESET;
    return made;
  }
  *parameters = p;
  made = ApplyFullscreen(!p.Windowed, p.BackBufferWidth, p.BackBufferHeight);
  if (FAILED(made)) return made;
  cooperative_ = D3D_OK;
  return D3D_OK;
}

// Full screen in a display mode of the back buffer's size, as the DXGI swap
// chain does; back to windowed when asked.
HRESULT Device::ApplyFullscreen(bool fullscreen, UINT width, UINT height) {
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(window_));
  if (!fullscreen) {
    // Acts only when this device had switched the display itself; the calls around SDL let the
    // window layer save and restore the window's place.
    if (fullscreen_ && sdl != nullptr) {
      user32::User32_BeforeExclusiveFullScreen(window_);
      SDL_SetWindowFullscreen(sdl, 0);
      // The desktop's mode is back: the window stands where it is to.
      user32::User32_AfterExclusiveFullScreen(window_);
    }
    fullscreen_ = false;
    return D3D_OK;
  }
  if (sdl == nullptr) return D3DERR_NOTAVAILABLE;
  int display = SDL_GetWindowDisplayIndex(sdl);
  // Takes the first mode with exactly the wanted width and height. Several modes can share a size
  // and differ in refresh rate, so when SDL refuses one the loop goes on to the next; running out
  // means the size is not available.
  for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
    if (static_cast<UINT>(m.w) != width || static_cast<UINT>(m.h) != height) continue;
    user32::User32_BeforeExclusiveFullScreen(window_);
    if (SDL_SetWindowDisplayMode(sdl, &m) == 0 && SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) == 0) {
      fullscreen_ = true;
      return D3D_OK;
    }
  }
  return D3DERR_NOTAVAILABLE;
}

// ---- resources

HRESULT Device::MakeTexture(D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                            D3DFORMAT format, D3DPOOL pool, void** out, HANDLE* shared) {
  // The pointer is tested first and then set to null, so later refusals leave the caller with null
  // and not with a stale pointer.
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared != nullptr || width == 0 || height == 0 || depth == 0) return D3DERR_INVALIDCALL;
  const FormatSupport* support = D3D9_SupportOf(format);
  if (support == nullptr) return D3DERR_INVALIDCALL;
  const FormatInfo* f = D3D9_FindFormat(format);
  constexpr DWORD kKnown = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
  if ((usage & ~kKnown) != 0) return D3DERR_INVALIDCALL;  // AUTOGENMIPMAP among them: levels are the caller's
  bool target = (usage & D3DUSAGE_RENDERTARGET) != 0, depthUse = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
  if (target && depthUse) return D3DERR_INVALIDCALL;
  // Something the GPU renders to must live in GL, so render target and depth use go with the
  // DEFAULT pool alone.
  if ((target || depthUse) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) != 0 && (pool == D3DPOOL_MANAGED || pool == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  if (pool == D3DPOOL_MANAGED && ex_) return D3DERR_INVALIDCALL;  // 9Ex has no managed pool
  if (pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  bool supported = type == D3DRTYPE_TEXTURE ? support->Texture
                   : type == D3DRTYPE_CUBETEXTURE ? support->Cube
                                                  : support->Volume;
  // Volumes can be neither render targets nor depth buffers here. A depth format without depth
  // usage is taken only in the two memory pools, where it is plain storage.
  if (!supported || (target && (!support->Target || type == D3DRTYPE_VOLUMETEXTURE)) ||
      (depthUse && (!support->DepthTarget || type == D3DRTYPE_VOLUMETEXTURE)) ||
      (f->Kind == kDepth && !depthUse && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH)) {
    return D3DERR_INVALIDCALL;
  }
  UINT maxSize = static_cast<UINT>(type == D3DRTYPE_VOLUMETEXTURE ? D3D9_Probe().MaxVolume : D3D9_Probe().MaxTexture);
  if (width > maxSize || height > maxSize || depth > maxSize) return D3DERR_INVALIDCALL;
  UINT largest = width > height ? width : height;
  if (depth > largest) largest = depth;
  UINT chain = 1;
  // Counts the full mip chain by halving the largest side down to 1. For 256 x 64 that is 256,
  // 128, 64, 32, 16, 8, 4, 2, 1, so 9 levels; the shorter side stays at 1 once it gets there.
  while (largest > 1) {
    largest >>= 1;
    ++chain;
  }
  // 0 asks for the whole chain. A larger number than the chain is refused and not cut down.
  if (levels == 0) levels = chain;
  if (levels > chain) return D3DERR_INVALIDCALL;
  // Locks: memory pools always; DEFAULT only with DYNAMIC.
  bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0;
  Store* s = NewStore(type, f, pool, usage, width, height, depth, levels, 1, 0, lockable);
  if (s == nullptr) return D3DERR_OUTOFVIDEOMEMORY;
  // The texture takes over the store, so this method does not free it.
  return D3D9_NewTexture(this, s, out);
}

HRESULT Device::MakeSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                            D3DMULTISAMPLE_TYPE multiSample, DWORD quality, bool lockable, IDirect3DSurface9** out,
                            HANDLE* shared) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared != nullptr || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  if (pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Surfaces are bound by the texture limit because their GL side is a texture as well. The limit
  // applies to memory pools too, so a surface made there can have a counterpart in GL.
  UINT maxSize = static_cast<UINT>(D3D9_Probe().MaxTexture);
  if (width > maxSize || height > maxSize) return D3DERR_INVALIDCALL;
  UINT samples = 1;
  if (multiSample != D3DMULTISAMPLE_NONE) {
    DWORD levels = 0;
    // Asks the IDirect3D9 object, so a surface and a back buffer accept the same types and
    // qualities. Windowed is passed as TRUE, since a separate surface is not tied to the swap
    // chain's mode.
    if (FAILED(object_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, TRUE, multiSample, &levels)) ||
        quality >= levels) {
      return D3DERR_INVALIDCALL;
    }
    samples = multiSample == D3DMULTISAMPLE_NONMASKABLE ? 4 : static_cast<UINT>(multiSample);
    if (static_cast<int>(samples) > GlCore_Caps().MaxSamples) samples = static_cast<UINT>(GlCore_Caps().MaxSamples);
  }
  const FormatInfo* f = D3D9_FindFormat(format);
  Store* s = NewStore(D3DRTYPE_SURFACE, f, pool, usage, width, height, 1, 1, samples, quality, lockable);
  if (s == nullptr) return D3DERR_OUTOFVIDEOMEMORY;
  *out = D3D9_NewSurface(this, s, false);
  return D3D_OK;
}

HRESULT Device::MakeBuffer(bool index, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool, void** out,
                           HANDLE* shared) {
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (shared != nullptr || length == 0 || pool < D3DPOOL_DEFAULT || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Unlike MakeTexture, this accepts a dynamic buffer in the SCRATCH pool; MANAGED with DYNAMIC is
  // refused in both.
  if ((usage & D3DUSAGE_DYNAMIC) != 0 && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (pool == D3DPOOL_MANAGED && ex_) return D3DERR_INVALIDCALL;
  return D3D9_NewBuffer(this, index, length, usage, fvfOrFormat, pool, out);
}

// ---- render targets, clears and fills

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  // Target 0 can be replaced but not removed, which lets SetViewport read its size. The other
  // targets take null to unbind.
  if (index >= kTargets || (index == 0 && surface == nullptr)) return D3DERR_INVALIDCALL;
  if (surface != nullptr) {
    Store* s = OwnSurface(surface, nullptr);
    if (s == nullptr || !s->IsTarget()) return D3DERR_INVALIDCALL;
    // Held before the old target is dropped, so setting the same surface again cannot free it.
    D3D9_Hold(surface);
  }
  if (targets_[index] != nullptr) D3D9_Drop(targets_[index]);
  targets_[index] = surface;
  if (index == 0) {
    // Target 0 sets the viewport and scissor to its whole surface.
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    // An application that wants a smaller viewport has to set it after the target, because
    // changing target 0 discards the old one.
    viewport_ = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
    scissor_ = RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
  }
  return D3D_OK;
}

void Device::ClearAttachments(GLuint fbo) {
  // Leaves `fbo` bound for both drawing and reading. Clear and ColorFill attach to GL_FRAMEBUFFER
  // straight afterwards and count on that, while the blit paths must bind their pair again.
  GlCore_BindFramebuffers(fbo, fbo);
  for (UINT i = 0; i < kTargets; ++i) {
    // A leftover attachment would join the next operation: GL limits rendering to the area common
    // to all attachments, so a small one from an earlier call could cut a larger clear short.
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
  }
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
  if ((count > 0 && rects == nullptr) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
    return D3DERR_INVALIDCALL;
  }
  // Null when no depth surface is bound. That is an error only if the flags ask for depth or
  // stencil, and the next test must stay ahead of the one that reads depth->Info.
  Store* depth = OwnSurface(depth_, nullptr);
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0 && depth == nullptr) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) != 0 && !depth->Info->Stencil) return D3DERR_INVALIDCALL;
  if (z < 0.0f || z > 1.0f) return D3DERR_INVALIDCALL;
  // The area: the viewport, the scissor rectangle when its test is on, and
  // each given rectangle.
  RECT area{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
            static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
  // The scissor can shrink the viewport's area but not extend it, and the given rectangles then
  // shrink it further.
  if (renderStates_[D3DRS_SCISSORTESTENABLE] != 0) {
    if (scissor_.left > area.left) area.left = scissor_.left;
    if (scissor_.top > area.top) area.top = scissor_.top;
    if (scissor_.right < area.right) area.right = scissor_.right;
    if (scissor_.bottom < area.bottom) area.bottom = scissor_.bottom;
  }
  std::vector<RECT> parts;
  if (count == 0) {
    parts.push_back(area);
  } else {
    for (DWORD i = 0; i < count; ++i) {
      // Each rectangle is cut to the area. With an area 640 wide, x from 600 to 700 becomes 600 to
      // 640; x from 700 to 800 becomes 700 to 640, an inverted range that the loop below skips.
      RECT r{rects[i].x1 > area.left ? rects[i].x1 : area.left, rects[i].y1 > area.top ? rects[i].y1 : area.top,
             rects[i].x2 < area.right ? rects[i].x2 : area.right, rects[i].y2 < area.bottom ? rects[i].y2 : area.bottom};
      parts.push_back(r);
    }
  }
  ClearAttachments(fbo_[0]);
  GLenum buffers[kTargets] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
  if ((flags & D3DCLEAR_TARGET) != 0) {
    for (UINT i = 0; i < kTargets; ++i) {
      UINT sub = 0;
      Store* t = OwnSurface(targets_[i], &sub);
      if (t == nullptr) continue;
      D3D9_Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, *t, sub);
      // Draw buffer i points at attachment i, so the index given to glClearBufferfv matches the
      // target's number. Unbound targets stay GL_NONE, which keeps gaps such as targets 0 and 2 in
      // their places.
      buffers[i] = GL_COLOR_ATTACHMENT0 + i;
    }
  }
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
    D3D9_Attach(GL_FRAMEBUFFER, D3D9_AttachmentOf(depth->Info), *depth, 0);
  }
  gl.glDrawBuffers(kTargets, buffers);
  // GL clears obey the colour, depth and stencil write masks, while a Direct3D clear does not. The
  // masks are opened here and put back once the parts are done.
  GlCore_OpenWriteMasks();
  gl.glEnable(GL_SCISSOR_TEST);
  // A D3DCOLOR holds alpha, red, green and blue from the top byte down, and GL wants red first.
  // 0x80FF0000 becomes red 1.0, green 0, blue 0 and alpha 128 / 255, about 0.5.
  float c[4] = {D3D9_Channel(colour, 16), D3D9_Channel(colour, 8), D3D9_Channel(colour, 0), D3D9_Channel(colour, 24)};
  for (const RECT& r : parts) {
    // Must skip empty parts, because glScissor rejects a negative size and would leave the
    // previous rectangle in force for the clear.
    if (r.left >= r.right || r.top >= r.bottom) continue;
    // The top edge is passed without flipping: these textures keep their top row at GL row 0, so
    // Direct3D's y is GL's y. The flip is made once, in PresentDraw.
    gl.glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    for (UINT i = 0; i < kTargets; ++i) {
      if (buffers[i] != GL_NONE) gl.glClearBufferfv(GL_COLOR, static_cast<GLint>(i), c);
    }
    if ((flags & D3DCLEAR_ZBUFFER) != 0 && (flags & D3DCLEAR_STENCIL) != 0) {
      // Depth and stencil are cleared in one call when both are asked for. Stencil values are cut
      // to the 8 bits the buffer holds.
      gl.glClearBufferfi(GL_DEPTH_STENCIL, 0, z, static_cast<GLint>(stencil & 0xFFu));
    } else if ((flags & D3DCLEAR_ZBUFFER) != 0) {
      gl.glClearBufferfv(GL_DEPTH, 0, &z);
    } else if ((flags & D3DCLEAR_STENCIL) != 0) {
      GLint s = static_cast<GLint>(stencil & 0xFFu);
      gl.glClearBufferiv(GL_STENCIL, 0, &s);
    }
  }
  // The scissor test would clip later framebuffer blits as well, so it must not stay on.
  gl.glDisable(GL_SCISSOR_TEST);
  GlCore_RestoreWriteMasks();
  ClearAttachments(fbo_[0]);
  GlCore_BindFramebuffers(0, 0);
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) {
  UINT sub = 0;
  Store* s = OwnSurface(surface, &sub);
  // Fills work on stores that live in GL, so memory-pool surfaces are refused, as are depth
  // surfaces, which are cleared through Clear.
  if (s == nullptr || s->Pool != D3DPOOL_DEFAULT || s->IsDepth()) return D3DERR_INVALIDCALL;
  const FormatSupport* support = D3D9_SupportOf(s->Info->Format);
  // The fill is a framebuffer clear, so GL must be able to render to the format even when the
  // surface was not made as a render target.
  if (support == nullptr || !support->Target) return D3DERR_INVALIDCALL;
  const SubLayout& l = s->Subs[sub];
  RECT r{};
  if (!RectIn(rect, l.Width, l.Height, &r)) return D3DERR_INVALIDCALL;
  ClearAttachments(fbo_[0]);
  if (s->Samples > 1) {
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, s->Name, 0);
  } else {
    D3D9_Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, *s, sub);
  }
  GLenum buffer = GL_COLOR_ATTACHMENT0;
  gl.glDrawBuffers(1, &buffer);
  GlCore_OpenWriteMasks();
  gl.glEnable(GL_SCISSOR_TEST);
  // glClearBufferfv has no rectangle of its own; the scissor is what keeps the fill inside `r`.
  gl.glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  float c[4] = {D3D9_Channel(colour, 16), D3D9_Channel(colour, 8), D3D9_Channel(colour, 0), D3D9_Channel(colour, 24)};
  gl.glClearBufferfv(GL_COLOR, 0, c);
  gl.glDisable(GL_SCISSOR_TEST);
  GlCore_RestoreWriteMasks();
  ClearAttachments(fbo_[0]);
  GlCore_BindFramebuffers(0, 0);
  return D3D_OK;
}

// ---- copies

HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                              const POINT* destPoint) {
  UINT fromSub = 0, toSub = 0;
  Store* from = OwnSurface(source, &fromSub);
  Store* to = OwnSurface(destination, &toSub);
  if (from == nullptr || to == nullptr || from->Pool != D3DPOOL_SYSTEMMEM || to->Pool != D3DPOOL_DEFAULT) {
    return D3DERR_INVALIDCALL;
  }
  // Info points into the shared format table, so equal pointers mean equal formats. The bytes are
  // copied unchanged, hence no conversion between formats.
  if (from->Info != to->Info || to->Samples > 1 || to->IsDepth()) return D3DERR_INVALIDCALL;
  const SubLayout& fl = from->Subs[fromSub];
  const SubLayout& tl = to->Subs[toSub];
  RECT r{};
  if (!RectIn(sourceRect, fl.Width, fl.Height, &r)) return D3DERR_INVALIDCALL;
  LONG x = destPoint != nullptr ? destPoint->x : 0, y = destPoint != nullptr ? destPoint->y : 0;
  LONG w = r.right - r.left, h = r.bottom - r.top;
  if (x < 0 || y < 0 || x + w > static_cast<LONG>(tl.Width) || y + h > static_cast<LONG>(tl.Height)) {
    return D3DERR_INVALIDCALL;
  }
  const FormatInfo* f = from->Info;
  // Compressed data moves in whole 4 x 4 blocks, so corners must be multiples of 4. A size that is
  // not must end exactly at the destination's edge: width 6 at x = 8 is valid on a level 14 wide,
  // where the last block is partial.
  if (f->Kind == kCompressed && (r.left % 4 != 0 || r.top % 4 != 0 || x % 4 != 0 || y % 4 != 0 ||
                                 (w % 4 != 0 && x + w != static_cast<LONG>(tl.Width)) ||
                                 (h % 4 != 0 && y + h != static_cast<LONG>(tl.Height)))) {
    return D3DERR_INVALIDCALL;
  }
  // The row and byte helpers also turn a position into an offset. With 8-byte blocks and a row
  // pitch of 512, left 8 and top 4 give 1 * 512 + 16 = 528 bytes past the sub's start.
  const uint8_t* bits = from->Memory.data() + fl.Offset +
                        static_cast<size_t>(D3D9_RowCount(f, static_cast<UINT>(r.top))) * fl.RowPitch +
                        D3D9_RowBytes(f, static_cast<UINT>(r.left));
  D3D9_WriteBox(*to, toSub, static_cast<UINT>(x), static_cast<UINT>(y), 0, static_cast<UINT>(w), static_cast<UINT>(h), 1,
                bits, fl.RowPitch, fl.SlicePitch);
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
  Store* from = source != nullptr ? D3D9_TextureStore(source) : nullptr;
  Store* to = destination != nullptr ? D3D9_TextureStore(destination) : nullptr;
  if (from == nullptr || to == nullptr || from->Owner != this || to->Owner != this) return D3DERR_INVALIDCALL;
  if (from->Pool != D3DPOOL_SYSTEMMEM || to->Pool != D3DPOOL_DEFAULT || from->Type != to->Type ||
      from->Info != to->Info) {
    return D3DERR_INVALIDCALL;
  }
  // The source level whose size is the destination's top level.
  UINT skip = 0;
  // Lets a source with a longer chain feed a smaller texture. From 256 x 256 with 9 levels to 64 x
  // 64 with 7 levels, the loop stops at skip = 2.
  while (skip < from->Levels && (D3D9_MipSize(from->Width, skip) != to->Width ||
                                 D3D9_MipSize(from->Height, skip) != to->Height ||
                                 D3D9_MipSize(from->Depth, skip) != to->Depth)) {
    ++skip;
  }
  // Two failures: no source level had the right size, or too few levels follow it. In the example
  // 9 - 2 = 7 levels remain, just enough for 7.
  if (skip >= from->Levels || from->Levels - skip < to->Levels) return D3DERR_INVALIDCALL;
  for (UINT face = 0; face < to->Faces; ++face) {
    for (UINT level = 0; level < to->Levels; ++level) {
      // The two stores number their subs with different level counts, so each index is built from
      // its own store. Face 1 level 0 is sub 9 + 2 = 11 in the source and sub 7 in the
      // destination.
      const SubLayout& fl = from->Subs[face * from->Levels + level + skip];
      D3D9_WriteBox(*to, face * to->Levels + level, 0, 0, 0, fl.Width, fl.Height, fl.Depth, from->Memory.data() + fl.Offset,
                    fl.RowPitch, fl.SlicePitch);
    }
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
  UINT fromSub = 0, toSub = 0;
  Store* from = OwnSurface(renderTarget, &fromSub);
  Store* to = OwnSurface(destination, &toSub);
  if (from == nullptr || to == nullptr || !from->IsTarget() || from->Pool != D3DPOOL_DEFAULT ||
      to->Pool != D3DPOOL_SYSTEMMEM || from->Info != to->Info) {
    return D3DERR_INVALIDCALL;
  }
  const SubLayout& fl = from->Subs[fromSub];
  const SubLayout& tl = to->Subs[toSub];
  // The whole sub is read straight into the destination's memory. Equal size and format make the
  // natural pitches equal, which is what allows that without a second copy.
  if (fl.Width != tl.Width || fl.Height != tl.Height) return D3DERR_INVALIDCALL;
  if (!D3D9_ReadSub(this, *from, fromSub, to->Memory.data() + tl.Offset)) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  UINT fromSub = 0, toSub = 0;
  Store* from = OwnSurface(source, &fromSub);
  Store* to = OwnSurface(destination, &toSub);
  // Copying a sub onto itself is refused, but two different levels or faces of one texture may be
  // source and destination.
  if (from == nullptr || to == nullptr || (from == to && fromSub == toSub)) return D3DERR_INVALIDCALL;
  if (from->Pool != D3DPOOL_DEFAULT || to->Pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  const FormatInfo* ff = from->Info;
  const FormatInfo* tf = to->Info;
  if (ff->Kind == kCompressed || tf->Kind == kCompressed) return D3DERR_INVALIDCALL;
  bool depth = ff->Kind == kDepth;
  // Depth copies to depth and colour to colour; GL cannot blit between the two kinds.
  if (depth != (tf->Kind == kDepth)) return D3DERR_INVALIDCALL;
  // Colour: the destination is a render target or a plain surface; the source
  // may also be a level of any DEFAULT-pool texture (copies out of textures
  // are how the library reads them on 9Ex, where they cannot be locked).
  if (!depth) {
    const FormatSupport* fs = D3D9_SupportOf(ff->Format);
    const FormatSupport* ts = D3D9_SupportOf(tf->Format);
    // The source needs render support as well, since it is read through a framebuffer attachment
    // and not sampled.
    if (fs == nullptr || ts == nullptr || !fs->Target || !ts->Target) return D3DERR_INVALIDCALL;
    if (to->Type != D3DRTYPE_SURFACE && !to->IsTarget()) return D3DERR_INVALIDCALL;
  }
  // Multisampled destinations take no copies here.
  if (to->Samples > 1) return D3DERR_INVALIDCALL;
  const SubLayout& fl = from->Subs[fromSub];
  const SubLayout& tl = to->Subs[toSub];
  RECT fr{}, tr{};
  if (!RectIn(sourceRect, fl.Width, fl.Height, &fr) || !RectIn(destRect, tl.Width, tl.Height, &tr)) {
    return D3DERR_INVALIDCALL;
  }
  bool stretched = fr.right - fr.left != tr.right - tr.left || fr.bottom - fr.top != tr.bottom - tr.top;
  // Depth copies must keep format and size, because there is no meaningful conversion or filtering
  // of packed depth values.
  if (depth && (ff != tf || stretched)) return D3DERR_INVALIDCALL;
  GLbitfield mask = depth ? GL_DEPTH_BUFFER_BIT | (ff->Stencil ? GL_STENCIL_BUFFER_BIT : 0u) : GL_COLOR_BUFFER_BIT;
  GLenum attachment = D3D9_AttachmentOf(ff);
  // GL accepts linear filtering for colour blits alone, and without stretching it would gain
  // nothing, so unstretched copies stay exact with nearest.
  GLenum glFilter = filter == D3DTEXF_LINEAR && stretched && !depth ? GL_LINEAR : GL_NEAREST;

  // A multisampled source is resolved at its own size first when the copy
  // stretches or moves (GL resolves only between equal rectangles).
  Store* read = from;
  UINT readSub = fromSub;
  Store* resolved = nullptr;
  // A multisampled source copied between the same rectangles and in the same format is resolved by
  // the final blit itself. Reading {0, 0, 64, 64} into {32, 0, 96, 64} moves the pixels, so that
  // goes through a single-sample copy first.
  if (from->Samples > 1 && (stretched || !SameRect(fr, tr) || ff != tf)) {
    // Takes the source's usage so that the temporary can be attached the same way. This is the
    // last step that can fail, and no framebuffer has been touched yet.
    resolved = NewStore(D3DRTYPE_SURFACE, ff, D3DPOOL_DEFAULT, from->Usage, from->Width, from->Height, 1, 1, 1, 0, false);
    if (resolved == nullptr) return D3DERR_OUTOFVIDEOMEMORY;
    ClearAttachments(fbo_[0]);
    ClearAttachments(fbo_[1]);
    GlCore_BindFramebuffers(fbo_[0], fbo_[1]);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D_MULTISAMPLE, from->Name, 0);
    D3D9_Attach(GL_DRAW_FRAMEBUFFER, attachment, *resolved, 0);
    // Read and draw buffers select colour attachments; a depth blit is steered by its mask and
    // needs neither.
    if (!depth) {
      gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
      GLenum buffer = GL_COLOR_ATTACHMENT0;
      gl.glDrawBuffers(1, &buffer);
    }
    GlCore_OpenWriteMasks();
    gl.glBlitFramebuffer(0, 0, static_cast<GLint>(from->Width), static_cast<GLint>(from->Height), 0, 0,
                         static_cast<GLint>(from->Width), static_cast<GLint>(from->Height), mask, GL_NEAREST);
    GlCore_RestoreWriteMasks();
    // The second blit now reads the resolved copy, whose single sub is 0 whatever sub the source
    // had.
    read = resolved;
    readSub = 0;
  }
  // Emptied again after a resolve, because the pair may still hold the multisampled source and the
  // temporary from the first blit.
  ClearAttachments(fbo_[0]);
  ClearAttachments(fbo_[1]);
  GlCore_BindFramebuffers(fbo_[0], fbo_[1]);
  if (read->Samples > 1) {
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D_MULTISAMPLE, read->Name, 0);
  } else {
    D3D9_Attach(GL_READ_FRAMEBUFFER, attachment, *read, readSub);
  }
  D3D9_Attach(GL_DRAW_FRAMEBUFFER, D3D9_AttachmentOf(tf), *to, toSub);
  if (!depth) {
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLenum buffer = GL_COLOR_ATTACHMENT0;
    gl.glDrawBuffers(1, &buffer);
  }
  GlCore_OpenWriteMasks();
  gl.glBlitFramebuffer(fr.left, fr.top, fr.right, fr.bottom, tr.left, tr.top, tr.right, tr.bottom, mask, glFilter);
  GlCore_RestoreWriteMasks();
  ClearAttachments(fbo_[0]);
  ClearAttachments(fbo_[1]);
  GlCore_BindFramebuffers(0, 0);
  // The attachments were cleared just above, so the temporary store is no longer part of a
  // framebuffer when it is freed.
  if (resolved != nullptr) {
    D3D9_FreeStore(*resolved);
    delete resolved;
  }
  return D3D_OK;
}

// ---- present

HRESULT Device::PresentWith(const RECT* source, const RECT* dest, HWND window) {
  // A device waiting for a reset reports itself as lost here; TestCooperativeLevel tells the two
  // states apart.
  if (cooperative_ != D3D_OK) return D3DERR_DEVICELOST;
  if (inScene_) return D3DERR_INVALIDCALL;
  HWND target = window != nullptr ? window : window_;
  auto* sdl = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(target));
  // Nothing shows: headless, or the window is hidden or minimised.
  if (GlCore_Caps().Headless || sdl == nullptr ||
      (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) {
    return S_PRESENT_OCCLUDED;
  }
  UINT sub = 0;
  Store* back = OwnSurface(backBuffer_, &sub);
  RECT from{};
  if (!RectIn(source, back->Width, back->Height, &from)) return D3DERR_INVALIDCALL;
  presentFrom_ = from;
  // Without a destination the image fills the client area, whose size is known only when the
  // window is drawn, so the choice is recorded and settled in UpdateFront.
  presentWhole_ = dest == nullptr;
  if (dest != nullptr) presentTo_ = *dest;
  presentWindow_ = target;
  Store* resolved = nullptr;
  presentSource_ = back;
  // Resolved into a plain copy at full size first, since UpdateFront may stretch or move the image
  // and a multisample resolve can do neither.
  if (back->Samples > 1) {
    resolved = NewStore(D3DRTYPE_SURFACE, back->Info, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, back->Width, back->Height,
                        1, 1, 1, 0, false);
    if (resolved == nullptr) return D3DERR_OUTOFVIDEOMEMORY;
    ClearAttachments(fbo_[0]);
    ClearAttachments(fbo_[1]);
    GlCore_BindFramebuffers(fbo_[0], fbo_[1]);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, back->Name, 0);
    D3D9_Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, *resolved, 0);
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLenum buffer = GL_COLOR_ATTACHMENT0;
    gl.glDrawBuffers(1, &buffer);
    GlCore_OpenWriteMasks();
    gl.glBlitFramebuffer(0, 0, static_cast<GLint>(back->Width), static_cast<GLint>(back->Height), 0, 0,
                         static_cast<GLint>(back->Width), static_cast<GLint>(back->Height), GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    GlCore_RestoreWriteMasks();
    presentSource_ = resolved;
  }
  // The immediate flag gives an interval of 0; other settings count as one vertical blank.
  int interval = (params_.PresentationInterval & D3DPRESENT_INTERVAL_IMMEDIATE) != 0 ? 0 : 1;
  // A software GL swaps at once: the interval is slept through here, after
  // the frame is read out, so that one finished before a blank goes out on
  // it; one that comes late goes out at once.
  presentPaced_ = GlCore_SoftwareRenderer();
  presentBlanks_ = presentPaced_ ? static_cast<unsigned>(interval) : 0;
  // The blanks are then waited for by WaitBlanks, so the core is told not to wait a second time.
  if (presentPaced_) interval = 0;
  bool shown = ShowFrontImage(sdl);
  if (!shown) {
    // The direct path was not taken, so the wait happens here before the core draws. It returns at
    // once when GL keeps the interval itself.
    WaitBlanks(this);
    shown = GlCore_PresentTo(sdl, interval, &Device::PresentDraw, this);
  }
  if (resolved != nullptr) {
    D3D9_FreeStore(*resolved);
    delete resolved;
  }
  // The pointer would otherwise outlive the temporary resolve copy that was just deleted.
  presentSource_ = nullptr;
  return shown ? D3D_OK : D3DERR_DEVICELOST;
}

// The present goes into the kept window image (top row first), of the
// client area's width and height below any menu bar. Write masks are left
// open.
void Device::UpdateFront(int width, int clientH) {
  GlCore_OpenWriteMasks();
  // A new window size starts from a black image, so what earlier presents and GDI drawing left
  // there is lost. With an unchanged size the texture stays, and a partial present covers just its
  // own rectangle.
  if (front_ == 0 || frontWidth_ != width || frontHeight_ != clientH) {
    GlCore_DeleteTexture(front_);
    front_ = GlCore_NewTexture();
    gl.glActiveTexture(GL_TEXTURE0 + 47);
    gl.glBindTexture(GL_TEXTURE_2D, front_);
    std::vector<uint8_t> black(static_cast<size_t>(width) * static_cast<size_t>(clientH) * 4, 0);
    // Rows of 4-byte pixels satisfy an alignment of 4 at any width. The upload also expects an
    // unpack row length of 0, which is why the other uploads put that value back.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, clientH, 0, GL_BGRA, GL_UNSIGNED_BYTE, black.data());
    // The texture has level 0 alone; without this limit GL would count the missing mip levels and
    // treat it as incomplete for sampling.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    frontWidth_ = width;
    frontHeight_ = clientH;
  }
  RECT to = presentWhole_ ? RECT{0, 0, width, clientH} : presentTo_;
  const RECT& from = presentFrom_;
  // Equal sizes copy pixel for pixel; a stretched present is smoothed with linear filtering.
  bool same = from.right - from.left == to.right - to.left && from.bottom - from.top == to.bottom - to.top;
  ClearAttachments(fbo_[0]);
  ClearAttachments(fbo_[1]);
  GlCore_BindFramebuffers(fbo_[0], fbo_[1]);
  // Attaches presentSource_, not the back buffer, so that a resolved copy is used when there is
  // one. PresentWith must have set it before this runs.
  D3D9_Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, *presentSource_, 0);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, front_, 0);
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  GLenum buffer = GL_COLOR_ATTACHMENT0;
  gl.glDrawBuffers(1, &buffer);
  gl.glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom,
                       GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
}

// On a software GL, a window without menu bar or controls gets the kept
// image through an X shared image, without drawing it into the window's
// drawable first; false when that cannot be done.
bool Device::ShowFrontImage(SDL_Window* sdl) {
  // Menu bars and child controls need the drawable path, because this one sends the client image
  // alone. Returning false before UpdateFront leaves GL untouched for PresentWith's fallback.
  if (!GlCore_SoftwareRenderer() || user32::User32_BarHeight(presentWindow_) > 0) return false;
  std::vector<user32::User32ControlImage> controls;
  if (user32::User32_ControlImages(presentWindow_, &controls) && !controls.empty()) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  if (width <= 0 || height <= 0) return false;
  UpdateFront(width, height);
  // UpdateFront leaves the write masks open, so each of its two callers has to restore them.
  GlCore_RestoreWriteMasks();
  // The rows are read first and the blanks waited for afterwards, both through callbacks. If the
  // core refuses, PresentDraw repeats the blit into front_, which gives the same image.
  return GlCore_PresentImage(sdl, width, height, &Device::ReadFrontRows, &Device::WaitBlanks, this);
}

// GDI drew on the window (the client area around a present's destination):
// the kept image takes it, so the presents that follow show it beside their
// destination, as Windows keeps it.
void Device::OnWindowDrawn(void* data, int x, int y, int width, int height, const uint32_t* rows, int pitch) {
  auto* self = static_cast<Device*>(data);
  // Nothing to update before the first present has made the image. The pitch counts pixels, not
  // bytes, so one smaller than the width cannot describe these rows.
  if (self->front_ == 0 || rows == nullptr || pitch < width) return;
  // Clips the drawn rectangle to the kept image. With x = -10 and width = 100, columns 0 to 90 are
  // updated.
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + width, self->frontWidth_), bottom = std::min(y + height, self->frontHeight_);
  if (left >= right || top >= bottom) return;
  // Steps the source by what was clipped off at the top and left; for x = -10 the first pixel used
  // is the eleventh of its row.
  const uint32_t* first = rows + static_cast<ptrdiff_t>(top - y) * pitch + (left - x);
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, self->front_);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The row length lets GL step over the rest of each source row, so a clipped part uploads
  // without a copy. It goes back to 0 afterwards for uploads that expect tight rows.
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch);
  gl.glTexSubImage2D(GL_TEXTURE_2D, 0, left, top, right - left, bottom - top, GL_BGRA, GL_UNSIGNED_BYTE, first);
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void Device::WaitBlanks(void* data) {
  auto* self = static_cast<Device*>(data);
  // lastOut_ is passed by address so that the wait can measure from the previous frame and record
  // this one. With an interval of 0 it is asked for no blanks.
  if (self->presentPaced_) ddraw::Ddraw_WaitForBlanksAfter(&self->lastOut_, self->presentBlanks_);
}

void Device::ReadFrontRows(void* data, void* rows) {
  auto* self = static_cast<Device*>(data);
  // Reads at the size front_ was made with; `rows` must have room for that many 4-byte pixels.
  GlCore_ReadTextureBgra(self->front_, static_cast<unsigned>(self->frontWidth_),
                         static_cast<unsigned>(self->frontHeight_), rows);
}

// Framebuffer 0 is the window's drawable: the kept image is shown there
// mirrored into GL's bottom-up rows, below any menu bar.
void Device::PresentDraw(void* data, int width, int height) {
  auto* self = static_cast<Device*>(data);
  int bar = user32::User32_BarHeight(self->presentWindow_);
  // A bar taller than the window leaves no client area, and the next check then returns without
  // drawing.
  if (bar > height) bar = height;
  int clientH = height - bar;
  if (width <= 0 || clientH <= 0) return;
  self->UpdateFront(width, clientH);
  // The kept image to the drawable, mirrored.
  self->ClearAttachments(self->fbo_[0]);
  GlCore_BindFramebuffers(0, self->fbo_[1]);
  self->ClearAttachments(self->fbo_[1]);
  // Bound again because ClearAttachments leaves its framebuffer on both sides. The draw side must
  // be 0, the window, and the read side fbo_[1].
  GlCore_BindFramebuffers(0, self->fbo_[1]);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, self->front_, 0);
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Framebuffer 0 has no colour attachments; its back buffer is named GL_BACK_LEFT in a draw
  // buffer list.
  const GLenum back = GL_BACK_LEFT;
  gl.glDrawBuffers(1, &back);
  // The destination's y runs from clientH down to 0, which flips the image. In a window 620 high
  // with a bar of 20, clientH is 600: the image's top row lands in GL row 599, just under the bar,
  // whose rows 600 to 619 are left alone.
  gl.glBlitFramebuffer(0, 0, width, clientH, 0, clientH, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // Closes what UpdateFront opened, after the last blit, because blits to the window obey the
  // colour mask too.
  GlCore_RestoreWriteMasks();
}

HRESULT D3D9_CreateDevice(IDirect3D9* object, bool ex, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                          D3DDISPLAYMODEEX* fullscreenMode, IDirect3DDevice9Ex** out) {
  // Create writes through `out` without testing it, so the test has to be made here.
  if (out == nullptr) return D3DERR_INVALIDCALL;
  return Device::Create(object, ex, focus, behaviour, parameters, fullscreenMode, out);
}

}  // namespace d3d9
