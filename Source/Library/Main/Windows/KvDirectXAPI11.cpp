// Korvan: the DirectX call layer's wrappers of the Direct3D 11 and DXGI
// methods: each a load of the object and a call through its method table.
// The counted creates raise the created kind's live count on exactly S_OK;
// the counted releases lower it whatever Release returns.
#include "KvDirectXAPIPost.h"
#include "KvGraphicsDirectX.h"

// These three read the shared DirectX state at every call, so a re-created object is picked up
// without any refresh here. They do not test for null: the object must exist before a wrapper
// built on them is called.
static ID3D11DeviceContext* Ctx() { return static_cast<ID3D11DeviceContext*>(DirectX.Context11); }
static ID3D11Device* Dev() { return static_cast<ID3D11Device*>(DirectX.Device11); }
static IDXGIFactory* Fac() { return static_cast<IDXGIFactory*>(DirectX.Factory); }

// params and args are whole parenthesised lists, one for the declaration and one for the call. For
// example, (void, Flush, (), ()) defines D3D11Ctx_Flush, which calls Flush on the context.
#define KV_DX_CTX(R, Method, params, args) \
  R D3D11Ctx_##Method params { return Ctx()->Method args; }
#define KV_DX_CTX_ANY(R, Method, params, args) \
  KV_DX_CTX(R, Method, params, args)           \
  KV_DX_DEFINE_ANY(R, D3D11Ctx_##Method, params, args)
#define KV_DX_DEV11(R, Method, params, args) \
  R D3D11Dev_##Method params { return Dev()->Method args; }
#define KV_DX_DEV11_ANY(R, Method, params, args) \
  KV_DX_DEV11(R, Method, params, args)           \
  KV_DX_DEFINE_ANY(R, D3D11Dev_##Method, params, args)
// The result is kept so that D3D11_CountCreated can see it, and is then returned unchanged.
#define KV_DX_DEV11_COUNT(Method, kind, params, args) \
  HRESULT D3D11Dev_##Method params {                  \
    HRESULT result = Dev()->Method args;              \
    D3D11_CountCreated(kind, result);                 \
    return result;                                    \
  }
#define KV_DX_DEV11_COUNT_ANY(Method, kind, params, args) \
  KV_DX_DEV11_COUNT(Method, kind, params, args)           \
  KV_DX_DEFINE_ANY(HRESULT, D3D11Dev_##Method, params, args)
// The parameter list must itself declare the object under the name self, because the body calls
// through it.
#define KV_DX_GIVEN(R, Name, Iface, Method, params, args) \
  R Name params { return self->Method args; }
// The kind has to match the one counted at creation, or one count stays too high and another drops
// too low.
#define KV_DX_RELEASE(Name, kind)                                              \
  ULONG Name(IUnknown* object) { return D3D11_ReleaseCounted(kind, object); } \
  KV_DX_DEFINE_ANY(ULONG, Name, (IUnknown * object), (object))
#include "KvDirectXAPIList.h"

KV_DX_DEFINE_ANY(ULONG, D3D11Unk_Release, (IUnknown * object), (object))

// ---------------------------------------------------------------------------
// DXGI

HRESULT DXGIFac_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
  return Fac()->CreateSwapChain(DirectX.Device11, desc, swapChain);
}
HRESULT DXGIFac_EnumAdapters(UINT index, IDXGIAdapter** adapter) { return Fac()->EnumAdapters(index, adapter); }
HRESULT DXGIFac_MakeWindowAssociation(HWND window, UINT flags) { return Fac()->MakeWindowAssociation(window, flags); }
HRESULT DXGIFac_CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                       const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                       IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) {
  // Uses the separate Factory2 pointer, which must be set, and takes the device from the caller,
  // while DXGIFac_CreateSwapChain always passes DirectX.Device11.
  return static_cast<IDXGIFactory2*>(DirectX.Factory2)
      ->CreateSwapChainForHwnd(device, window, desc, fullscreenDesc, restrictToOutput, swapChain);
}
HRESULT DXGIFac_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid, void** adapter) {
  return static_cast<IDXGIFactory6*>(DirectX.Factory6)->EnumAdapterByGpuPreference(index, preference, iid, adapter);
}

HRESULT DXGIAdp_QueryAdapter3(IDXGIAdapter* adapter, IDXGIAdapter3** adapter3) {
  // On success the caller holds a reference of its own on *adapter3 and has to release it.
  return adapter->QueryInterface(IID_IDXGIAdapter3, reinterpret_cast<void**>(adapter3));
}

HRESULT DXGIAdp_GetDescOfDevice(DXGI_ADAPTER_DESC* desc) {
  // A missing adapter gives -1, which is negative and so counts as a failed HRESULT; desc is not
  // written.
  if (DirectX.Adapter == nullptr) return -1;
  return static_cast<IDXGIAdapter*>(DirectX.Adapter)->GetDesc(desc);
}

HRESULT DXGIAdp_QueryVideoMemoryInfoOfDevice(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                             DXGI_QUERY_VIDEO_MEMORY_INFO* info) {
  if (DirectX.Adapter3 == nullptr) return -1;
  return static_cast<IDXGIAdapter3*>(DirectX.Adapter3)->QueryVideoMemoryInfo(node, group, info);
}

HRESULT DXGISwap_GetBuffer(IDXGISwapChain* swapChain, UINT index, REFIID iid, void** surface) {
  HRESULT result = swapChain->GetBuffer(index, iid, surface);
  // GetBuffer hands out a new reference to the back buffer, so it is counted as a created texture
  // to balance its later counted release.
  D3D11_CountCreated(KV_D3D11_TEXTURE2D, result);
  return result;
}

// ---------------------------------------------------------------------------
// Multisample fitting

// Lowers *count until the format reports quality levels for it (count 1 is
// not asked). False when the exact flag forbids lowering.
static bool FitCountFor(DXGI_FORMAT format, UINT* count, UINT* levels, int exact) {
  // Example: if 8 is asked for and 4 is the highest supported count, 8, 7, 6 and 5 are refused and
  // 4 returns. When the count reaches 1 the loop ends with true and levels at 0.
  while (*count > 1) {
    *levels = 0;
    // S_OK alone is not enough, since an unsupported count can succeed with zero quality levels.
    if (Dev()->CheckMultisampleQualityLevels(format, *count, levels) == S_OK && *levels > 0) return true;
    if (exact) return false;
    --*count;
  }
  return true;
}

// Fits count and quality in place for a colour format and a D16 depth buffer used together. It
// returns -1 only with the exact flag, and count then still holds the requested value.
int D3D11Dev_FitMultiSample(DXGI_FORMAT format, UINT* count, UINT* quality, int exact) {
  if (*count <= 1) {
    *quality = 0;
    return 0;
  }
  UINT colourLevels = 0;
  UINT depthLevels = 0;
  // The depth format is asked starting from the count that the colour format settled on, so it can
  // only lower it further.
  if (!FitCountFor(format, count, &colourLevels, exact) ||
      (*count > 1 && !FitCountFor(DXGI_FORMAT_D16_UNORM, count, &depthLevels, exact))) {
    *quality = 0;
    return -1;
  }
  if (*count > 1) {
    // The colour levels were asked for a count the depth check may have
    // lowered since; the smaller figure is the safe one either way.
    UINT allowed = (colourLevels < depthLevels ? colourLevels : depthLevels) - 1;
    // Both level figures are at least 1 when count is still above 1, so the subtraction cannot
    // wrap. With 4 colour levels and 2 depth levels the highest quality is 1, and a requested 3
    // becomes 1.
    if (*quality > allowed) *quality = allowed;
  } else {
    *quality = 0;
  }
  return 0;
}

KV_DX_DEFINE_ANY(int, D3D11Dev_FitMultiSample, (DXGI_FORMAT format, UINT* count, UINT* quality, int exact),
                 (format, count, quality, exact))
