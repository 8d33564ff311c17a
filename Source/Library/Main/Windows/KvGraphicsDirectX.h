// Korvan: the DirectX call layer: the record of every platform graphics
// object (DirectXObjects), the counts of live Direct3D 11 objects, and the
// opening and closing of the Direct3D 11, DXGI and Direct3D 9 modules,
// factory, objects and devices. The only caller of those platform objects.
#pragma once

#include <cstdint>

#include "windows.h"
#include "unknwn.h"

struct IDirectDraw7;

// The fifteen kinds of Direct3D 11 object whose live count is kept.
enum D3D11LiveKind : int32_t {
  KV_D3D11_BUFFER, KV_D3D11_TEXTURE1D, KV_D3D11_TEXTURE2D, KV_D3D11_TEXTURE3D, KV_D3D11_SRV, KV_D3D11_RTV,
  KV_D3D11_DSV, KV_D3D11_INPUTLAYOUT, KV_D3D11_VS, KV_D3D11_GS, KV_D3D11_PS, KV_D3D11_BLENDSTATE,
  KV_D3D11_DEPTHSTATE, KV_D3D11_RASTERSTATE, KV_D3D11_SAMPLERSTATE, KV_D3D11_LIVE_KINDS
};

// One global record, zero at load. The Direct3D and DXGI objects are held by
// their IUnknown; each field names the interface it stands for.
struct DirectXObjects {
  IDirectDraw7* DDrawObject;
  int64_t MeasuredVBlankInterval;  // performance-counter ticks, -1 when none was measured
  int64_t LastVBlankTime;
  HMODULE D3D9Module;
  IUnknown* D3D9Object;    // IDirect3D9 in use (the Ex object when one was made)
  IUnknown* D3D9ExObject;  // IDirect3D9Ex
  IUnknown* Device9;       // IDirect3DDevice9
  IUnknown* Device9Ex;     // IDirect3DDevice9Ex
  IUnknown* SwapChain9;    // IDirect3DSwapChain9
  HMODULE D3D11Module;
  HMODULE DxgiModule;
  IUnknown* DxgiDevice1;
  IUnknown* Adapter;
  IUnknown* Adapter1;
  IUnknown* Adapter2;
  IUnknown* Adapter3;
  IUnknown* Adapter4;
  IUnknown* Factory;   // whichever factory was created, as IDXGIFactory
  IUnknown* Factory1;  // the same object when created as IDXGIFactory1
  IUnknown* Factory2;  // the same object when created as IDXGIFactory2
  IUnknown* Factory6;
  IUnknown* Device11;
  IUnknown* Context11;
  IUnknown* DeferredContext11;
  int32_t D3D11LiveCounts[KV_D3D11_LIVE_KINDS];
  int32_t D3D9ExFailed;
  int32_t D3D9SoftwareVertexOnly;
  int32_t D3D9HardwareVertex;
  uint32_t D3D9VertexShaderVersion;
};
extern DirectXObjects DirectX;

// Object access: the pointer (null when none) or whether it exists.
IUnknown* D3D11Dev_Instance();
IUnknown* D3D11Ctx_Instance();
IUnknown* D3D11Ctx_DeferredInstance();
IUnknown* D3D9Dev_Instance();
IDirectDraw7* DDraw7_Instance();
int D3D11Dev_Exists();
int D3D9Obj_Exists();
int D3D9Dev_Exists();
int DXGIFac_Exists();
int DXGIFac_Has6();
int D3D9Obj_IsEx();

// Releases: the plain one (no counting) and the counted ones, which lower the
// kind's live count whatever Release returns. Each returns the new count.
ULONG D3D11Unk_Release(IUnknown* object);
ULONG D3D9Unk_Release(IUnknown* object);
ULONG D3D11_ReleaseCounted(D3D11LiveKind kind, IUnknown* object);
// Raises a kind's live count after a create that returned exactly S_OK.
void D3D11_CountCreated(D3D11LiveKind kind, HRESULT result);
// Logs the live counts above 0 and their total.
void D3D11_DumpLiveObjects();

// Direct3D 11 and DXGI opening (each step logged, ending "成功" or "失敗").
int D3D11_OpenDll();
int D3D11_CloseDll();
// A failure also frees d3d11.dll.
int DXGI_OpenDll(int log);
int DXGI_CloseDll(int log);
int DXGIFac_Open(int log);
int DXGIFac_Close();
int D3D11Dev_Open();
int D3D11Dev_Close();

// After a shader the device would not make: the GL compiler's message
// about it (the platform's Korvan_GetShaderCompilerMessage of the module,
// u"d3d11.dll" or u"d3d9.dll"), when there is one, goes into the log.
void DirectX_LogShaderCompilerMessage(const char16_t* module);

// Direct3D 9 opening and presenting.
int D3D9_OpenDll();
int D3D9_CloseDll();
int D3D9Obj_Open();
int D3D9Obj_Close();
// 0; -1 format not supported or the plain device failed; -2 the Ex device failed.
int D3D9Dev_Open();
int D3D9Dev_Close();
int D3D9Dev_PresentFrame();
int D3D9Dev_CopyToWindow(HWND window, const RECT* source, const RECT* dest);
int D3D9_TransferSubBackBuffer(const RECT* source);
int D3D9_StartPresentTimer(int flag);
void CALLBACK D3D9_PresentTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

// ---------------------------------------------------------------------------
// Method wrappers. Each calls its method on the calling thread at once (the
// plain form), without testing that the object exists. The forms that
// asynchronous-load workers need also come as `_AnyThread` (a last worker
// flag: non-zero has the call made on the main thread through
// CallOnMainThread, -1 when refused) and `_Replay` (the main thread's side).
// Counted creates raise the created kind's live count only on exactly S_OK.
#include "d3d11.h"
#include "d3d9.h"

struct MainThreadRequest;

#define KV_WITH_WORKER(...) (__VA_ARGS__, int worker)
#define KV_DX_DECLARE_ANY(R, name, params) \
  R name##_AnyThread KV_WITH_WORKER params; \
  int name##_Replay(MainThreadRequest* request);
#define KV_DX_CTX(R, Method, params, args) R D3D11Ctx_##Method params;
#define KV_DX_CTX_ANY(R, Method, params, args) \
  R D3D11Ctx_##Method params;                  \
  KV_DX_DECLARE_ANY(R, D3D11Ctx_##Method, params)
#define KV_DX_DEV11(R, Method, params, args) R D3D11Dev_##Method params;
#define KV_DX_DEV11_ANY(R, Method, params, args) \
  R D3D11Dev_##Method params;                    \
  KV_DX_DECLARE_ANY(R, D3D11Dev_##Method, params)
#define KV_DX_DEV11_COUNT(Method, kind, params, args) HRESULT D3D11Dev_##Method params;
#define KV_DX_DEV11_COUNT_ANY(Method, kind, params, args) \
  HRESULT D3D11Dev_##Method params;                       \
  KV_DX_DECLARE_ANY(HRESULT, D3D11Dev_##Method, params)
#define KV_DX_GIVEN(R, Name, Iface, Method, params, args) R Name params;
#define KV_DX_GIVEN_ANY(R, Name, Iface, Method, params, args, all) \
  R Name params;                                                   \
  KV_DX_DECLARE_ANY(R, Name, params)
#define KV_DX_D3D9OBJ(R, Method, params, args) R D3D9Obj_##Method params;
#define KV_DX_D3D9DEV(R, Method, params, args) R D3D9Dev_##Method params;
#define KV_DX_D3D9DEV_ANY(R, Method, params, args) \
  R D3D9Dev_##Method params;                       \
  KV_DX_DECLARE_ANY(R, D3D9Dev_##Method, params)
#define KV_DX_RELEASE(Name, kind) \
  ULONG Name(IUnknown* object);   \
  KV_DX_DECLARE_ANY(ULONG, Name, (IUnknown * object))
#include "KvDirectXAPIList.h"
#undef KV_DX_DECLARE_ANY

ULONG D3D11Unk_Release_AnyThread(IUnknown* object, int worker);
int D3D11Unk_Release_Replay(MainThreadRequest* request);
ULONG D3D9Unk_Release_AnyThread(IUnknown* object, int worker);
int D3D9Unk_Release_Replay(MainThreadRequest* request);

// DXGI: the factory of DirectXObjects, the device's adapter.
HRESULT DXGIFac_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain);  // on Device11
HRESULT DXGIFac_EnumAdapters(UINT index, IDXGIAdapter** adapter);
HRESULT DXGIFac_MakeWindowAssociation(HWND window, UINT flags);
HRESULT DXGIFac_CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                       const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                       IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain);
HRESULT DXGIFac_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID iid, void** adapter);
HRESULT DXGIAdp_QueryAdapter3(IDXGIAdapter* adapter, IDXGIAdapter3** adapter3);
// -1 when the device's adapter (or its IDXGIAdapter3) is not there.
HRESULT DXGIAdp_GetDescOfDevice(DXGI_ADAPTER_DESC* desc);
HRESULT DXGIAdp_QueryVideoMemoryInfoOfDevice(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                             DXGI_QUERY_VIDEO_MEMORY_INFO* info);
// Counts a Texture2D on S_OK.
HRESULT DXGISwap_GetBuffer(IDXGISwapChain* swapChain, UINT index, REFIID iid, void** surface);

// Direct3D 9 buffers: the any-thread form and the replay give 0 on success,
// -1 on failure or without a device (no shared handle is passed).
HRESULT D3D9Dev_CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared);
int D3D9Dev_CreateIndexBuffer_AnyThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DIndexBuffer9** buffer, int worker);
int D3D9Dev_CreateIndexBuffer_Replay(MainThreadRequest* request);
HRESULT D3D9Dev_CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* shared);
int D3D9Dev_CreateVertexBuffer_AnyThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                         IDirect3DVertexBuffer9** buffer, int worker);
int D3D9Dev_CreateVertexBuffer_Replay(MainThreadRequest* request);
// 1 when TestCooperativeLevel does not report S_OK.
int D3D9Dev_IsLost();

// Multisample fitting: lowers the count (type) until both the colour format
// and a 16-bit depth format accept it and clamps the quality; with the exact
// flag an unsupported count fails (-1, quality 0). 0 on success.
int D3D11Dev_FitMultiSample(DXGI_FORMAT format, UINT* count, UINT* quality, int exact);
int D3D11Dev_FitMultiSample_AnyThread(DXGI_FORMAT format, UINT* count, UINT* quality, int exact, int worker);
int D3D11Dev_FitMultiSample_Replay(MainThreadRequest* request);
int D3D9Obj_FitMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int exact);
int D3D9Obj_FitMultiSample_AnyThread(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int exact,
                                     int worker);
int D3D9Obj_FitMultiSample_Replay(MainThreadRequest* request);

// What opening the Direct3D 11 device reads and records: the settings made
// before start-up and the feature level obtained.
struct D3D11DeviceSettings {
  int32_t adapterIndex;       // chosen adapter, updated by the adapter choice
  int32_t minFeatureLevel;    // a D3D_FEATURE_LEVEL; 0 or less: none requested
  int32_t useWarp;            // 1: create the device on the WARP rasteriser
  int32_t bgraSupport;        // 1: D3D11_CREATE_DEVICE_BGRA_SUPPORT
  int32_t featureLevel;       // obtained by the last successful open
};
extern D3D11DeviceSettings D3D11Settings;

// The adapters of the DXGI factory, in the factory's order, with each output's
// desktop rectangle and attached flag (the Direct3D 11 back end fills it).
constexpr int KV_D3D11_MAX_ADAPTERS = 16;
constexpr int KV_D3D11_MAX_OUTPUTS = 32;
struct D3D11AdapterOutput {
  WCHAR deviceName[32];
  RECT desktop;
  BOOL attached;
};
struct D3D11AdapterEntry {
  DXGI_ADAPTER_DESC desc;
  int32_t outputCount;
  D3D11AdapterOutput outputs[KV_D3D11_MAX_OUTPUTS];
};
struct D3D11AdapterTable {
  int32_t listed;  // listed once a process
  int32_t adapterCount;
  D3D11AdapterEntry adapters[KV_D3D11_MAX_ADAPTERS];
};
extern D3D11AdapterTable D3D11Adapters;

// The adapter that shows the window area `window` (desktop coordinates): the
// current index when one of its outputs contains the area, else the first
// adapter with such an output, else the adapter whose last attached output
// overlaps the area most (the first on a tie), else the current index.
int D3D11_ChooseAdapter(const D3D11AdapterTable& table, const RECT& window, int current);
// D3D11Dev_Open's steps after the entry point was found: the adapter, its
// newer interfaces, the device and contexts. 0, or -1 with all of it released.
int D3D11Dev_OpenWith(PFN_D3D11_CREATE_DEVICE create);

// The Direct3D 9 back end's surfaces that presenting reads (its back end owns
// and fills them): the back buffer, the sub back buffer the screen is drawn
// into when it differs from the back buffer (a plain surface, or a texture's
// level 0), whether a scene is open, and the border repaints still due after
// the main window was painted.
struct D3D9PresentState {
  IDirect3DSurface9* backBuffer;
  IDirect3DSurface9* subBackBuffer;
  IDirect3DTexture9* subBackBufferTexture;
  int32_t subWidth, subHeight;
  D3DFORMAT subFormat;
  int32_t sceneOpen;
  int32_t borderRepaints;
};
extern D3D9PresentState D3D9Present;
// The main window was painted: its borders are repainted by the next presents.
void D3D9_OnMainWindowPaint();
// Converts the user screen image into the sub back buffer through a
// system-memory surface of the back end's pool. Not available until the
// Direct3D 9 back end provides its pools: -1.
int D3D9_UploadUserScreenImage();
