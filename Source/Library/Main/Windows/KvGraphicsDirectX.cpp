// Korvan: the DirectX call layer: the one place that loads the Direct3D and
// DXGI modules, creates their factory and objects, counts the live Direct3D
// 11 objects and keeps the Direct3D 9 present timer. Each opening step writes
// its line to the log and ends it with "成功" or "失敗". Leans on the
// platform's module loader, the log, the window record and the shell.
//
// On a platform without "d3d11.dll", "dxgi.dll" or "d3d9.dll" the openings
// stop at their first step and report why.
#include "KvGraphicsDirectX.h"

#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "dxgi.h"

#include <algorithm>
#include <string>

// Loads the Direct3D and DXGI modules, creates objects through their entry points and keeps them
// in the shared DirectX record. For Direct3D 11 the modules come first, then DXGIFac_Open, then
// D3D11Dev_Open, which passes the entry point to D3D11Dev_OpenWith; that picks an adapter, lists
// feature levels and stores device and contexts. Results are stored as they arrive, so that the
// failure path can release a half-finished open. Direct3D 9 gets its module and root object here,
// the Ex form tried first, along with a timer that renews itself to copy the back screen to the
// front. Closing goes the other way: objects before the modules that hold their code.
DirectXObjects DirectX = [] {
  DirectXObjects objects{};
  objects.MeasuredVBlankInterval = -1;  // nothing measured yet
  return objects;
}();

// An entry point looked up by name, as the function type it has.
template <typename Fn>
static Fn EntryAs(FARPROC proc) {
  // Nothing checks Fn against the export, so the typedef must match the real signature. The step
  // through void* avoids the warning some compilers give for a cast between unlike function types.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

// ---------------------------------------------------------------------------
// Object access

IUnknown* D3D11Dev_Instance() { return DirectX.Device11; }
IUnknown* D3D11Ctx_Instance() { return DirectX.Context11; }
IUnknown* D3D11Ctx_DeferredInstance() { return DirectX.DeferredContext11; }
IUnknown* D3D9Dev_Instance() { return DirectX.Device9; }
IDirectDraw7* DDraw7_Instance() { return DirectX.DDrawObject; }
int D3D11Dev_Exists() { return DirectX.Device11 != nullptr; }
int D3D9Obj_Exists() { return DirectX.D3D9Object != nullptr; }
int D3D9Dev_Exists() { return DirectX.Device9 != nullptr; }
int DXGIFac_Exists() { return DirectX.Factory != nullptr; }
int DXGIFac_Has6() { return DirectX.Factory6 != nullptr; }
// The null test matters: with no object at all both fields are null and would compare equal.
int D3D9Obj_IsEx() { return DirectX.D3D9Object != nullptr && DirectX.D3D9Object == DirectX.D3D9ExObject; }

// Releases an object held in a field of the record and clears the field.
static void ReleaseField(IUnknown** field) {
  // An empty field is skipped, so a close function may run twice or after a partial open.
  if (*field == nullptr) return;
  (*field)->Release();
  *field = nullptr;
}

ULONG D3D11Unk_Release(IUnknown* object) { return object->Release(); }
ULONG D3D9Unk_Release(IUnknown* object) { return object->Release(); }

// Lowers the count on each call, whatever references remain, so it belongs once to each creation
// counted by D3D11_CountCreated. The object must not be null.
ULONG D3D11_ReleaseCounted(D3D11LiveKind kind, IUnknown* object) {
  DirectX.D3D11LiveCounts[kind]--;
  return object->Release();
}

void D3D11_CountCreated(D3D11LiveKind kind, HRESULT result) {
  // Only S_OK counts; another success code such as S_FALSE leaves the count alone.
  if (result == S_OK) DirectX.D3D11LiveCounts[kind]++;
}

void D3D11_DumpLiveObjects() {
  // The geometry-shader count is kept like the others but not reported.
  static const struct {
    D3D11LiveKind kind;
    // A format with exactly one %d, filled with the kind's count.
    const char16_t* line;
  } Lines[] = {
      {KV_D3D11_BUFFER, u"ID3D11Buffer : %d"},
      {KV_D3D11_TEXTURE1D, u"ID3D11Texture1D : %d"},
      {KV_D3D11_TEXTURE2D, u"ID3D11Texture2D : %d"},
      {KV_D3D11_TEXTURE3D, u"ID3D11Texture3D : %d"},
      {KV_D3D11_SRV, u"ID3D11ShaderResourceView : %d"},
      {KV_D3D11_RTV, u"ID3D11RenderTargetView : %d"},
      {KV_D3D11_DSV, u"ID3D11DepthStencilView : %d"},
      {KV_D3D11_INPUTLAYOUT, u"ID3D11InputLayout : %d"},
      {KV_D3D11_VS, u"ID3D11VertexShader : %d"},
      {KV_D3D11_PS, u"ID3D11PixelShader : %d"},
      {KV_D3D11_BLENDSTATE, u"ID3D11BlendState : %d"},
      {KV_D3D11_DEPTHSTATE, u"ID3D11DepthStencilState : %d"},
      {KV_D3D11_RASTERSTATE, u"ID3D11RasterizerState : %d"},
      {KV_D3D11_SAMPLERSTATE, u"ID3D11SamplerState : %d"},
  };
  LogWriteUtf16(u"Direct3D11 のオブジェクト数を出力\n");
  int total = 0;
  for (const auto& l : Lines) {
    int count = DirectX.D3D11LiveCounts[l.kind];
    // Kinds at zero or below get no line and do not lower the total.
    if (count <= 0) continue;
    LogPrintfUtf16(l.line, count);
    total += count;
  }
  LogPrintfUtf16(u"Direct3D11 のオブジェクト合計数 : %d", total);
}

// ---------------------------------------------------------------------------
// Direct3D 11 and DXGI

int D3D11_OpenDll() {
  LogWriteUtf16(u"d3d11.dll の読み込み.... ");
  DirectX.D3D11Module = LoadLibraryW(u"d3d11.dll");
  if (DirectX.D3D11Module == nullptr) {
    LogWriteUtf16(u"失敗\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

// Objects created through the module must be released before this, as their code is unloaded with
// it.
int D3D11_CloseDll() {
  if (DirectX.D3D11Module != nullptr) {
    LogWriteUtf16(u"d3d11.dll の解放 1\n");
    FreeLibrary(DirectX.D3D11Module);
    DirectX.D3D11Module = nullptr;
  }
  return 0;
}

int DXGI_OpenDll(int log) {
  if (log) LogWriteUtf16(u"dxgi.dll の読み込み.... ");
  DirectX.DxgiModule = LoadLibraryW(u"dxgi.dll");
  if (DirectX.DxgiModule == nullptr) {
    // The Direct3D 9 attempt that follows starts from a clean state.
    if (DirectX.D3D11Module != nullptr) FreeLibrary(DirectX.D3D11Module);
    DirectX.D3D11Module = nullptr;
    if (log) LogWriteUtf16(u"失敗\n");
    return -1;
  }
  if (log) LogWriteUtf16(u"成功\n");
  return 0;
}

int DXGI_CloseDll(int log) {
  if (DirectX.DxgiModule != nullptr) {
    if (log) LogWriteUtf16(u"dxgi.dll の解放 1\n");
    FreeLibrary(DirectX.DxgiModule);
    DirectX.DxgiModule = nullptr;
  }
  return 0;
}

// CreateDXGIFactory2 takes a flags argument that the two older entry points lack; `withFlags` in
// TryFactory selects between these types.
typedef HRESULT (*CreateFactory2Fn)(UINT flags, REFIID iid, void** factory);
typedef HRESULT (*CreateFactoryFn)(REFIID iid, void** factory);

static void LogIf(int log, const char16_t* text) {
  if (log) LogWriteUtf16(text);
}

// One attempt of the factory creation: looks the entry point up and creates
// the factory with it. The created object lands in *out.
static void TryFactory(int log, const char16_t* lookupLine, const char* entry, const char16_t* createLine,
                       REFIID iid, int withFlags, IUnknown** out) {
  LogIf(log, lookupLine);
  // A module that was never loaded is treated like a missing entry point, so *out keeps its value
  // and the caller moves on to the next attempt.
  FARPROC proc = DirectX.DxgiModule != nullptr ? GetProcAddress(DirectX.DxgiModule, entry) : nullptr;
  if (proc == nullptr) {
    LogIf(log, u"失敗\n");
    return;
  }
  LogIf(log, u"成功\n");
  LogIf(log, createLine);
  void* object = nullptr;
  HRESULT hr = withFlags ? EntryAs<CreateFactory2Fn>(proc)(0, iid, &object)
                         : EntryAs<CreateFactoryFn>(proc)(iid, &object);
  if (hr >= 0 && object != nullptr) {
    *out = static_cast<IUnknown*>(object);
    LogIf(log, u"成功\n");
  } else {
    LogIf(log, u"失敗\n");
  }
}

// Tries the entry points from newest to oldest and stops at the first that yields a factory; -1
// only when all three fail. Any earlier factory is closed first.
int DXGIFac_Open(int log) {
  DXGIFac_Close();
  TryFactory(log, u"API CreateDXGIFactory2 のアドレスを取得します.... ", "CreateDXGIFactory2",
             u"IDXGIFactory2 を作成します.... ", IID_IDXGIFactory2, 1, &DirectX.Factory2);
  // Factory and Factory2 now share one reference. DXGIFac_Close therefore releases Factory and
  // merely clears the numbered field.
  DirectX.Factory = DirectX.Factory2;
  if (DirectX.Factory == nullptr) {
    TryFactory(log, u"API CreateDXGIFactory1 のアドレスを取得します.... ", "CreateDXGIFactory1",
               u"IDXGIFactory1 を作成します.... ", IID_IDXGIFactory1, 0, &DirectX.Factory1);
    DirectX.Factory = DirectX.Factory1;
  }
  if (DirectX.Factory == nullptr) {
    TryFactory(log, u"API CreateDXGIFactory のアドレスを取得します.... ", "CreateDXGIFactory",
               u"IDXGIFactory を作成します.... ", IID_IDXGIFactory, 0, &DirectX.Factory);
    if (DirectX.Factory == nullptr) return -1;
  }
  LogIf(log, u"API CreateDXGIFactory6 のアドレスを取得します.... ");
  void* factory6 = nullptr;
  // Factory6 comes from QueryInterface on the factory just made, not from an entry point, and owns
  // a reference of its own. Lacking it is no failure: the device open then enumerates adapters the
  // older way.
  if (DirectX.Factory->QueryInterface(IID_IDXGIFactory6, &factory6) >= 0 && factory6 != nullptr) {
    DirectX.Factory6 = static_cast<IUnknown*>(factory6);
    LogIf(log, u"成功\n");
  } else {
    LogIf(log, u"失敗\n");
  }
  return 0;
}

int DXGIFac_Close() {
  ReleaseField(&DirectX.Factory);
  // Aliases of Factory, or null already; a Release here would drop the same reference twice.
  DirectX.Factory1 = nullptr;
  DirectX.Factory2 = nullptr;
  ReleaseField(&DirectX.Factory6);
  return 0;
}

static void ReleaseAdapters() {
  // Each field holds its own reference from enumeration or QueryInterface, so unlike the factory
  // aliases all five are released.
  IUnknown** adapters[] = {&DirectX.Adapter, &DirectX.Adapter1, &DirectX.Adapter2, &DirectX.Adapter3,
                           &DirectX.Adapter4};
  for (IUnknown** field : adapters) ReleaseField(field);
}

// Releases what a device open obtained, in the order of the failure path.
static void ReleaseDevice11Objects() {
  ReleaseField(&DirectX.DeferredContext11);
  ReleaseField(&DirectX.Context11);
  ReleaseField(&DirectX.Device11);
  ReleaseAdapters();
  ReleaseField(&DirectX.DxgiDevice1);
}

D3D11DeviceSettings D3D11Settings{};
D3D11AdapterTable D3D11Adapters{};

static bool Contains(const RECT& outer, const RECT& inner) {
  // Edges are inclusive: a window exactly as large as the output counts as contained.
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

static bool HasOutputContaining(const D3D11AdapterEntry& adapter, const RECT& window) {
  // The second bound keeps the walk inside the array should outputCount exceed the entries it can
  // hold.
  for (int i = 0; i < adapter.outputCount && i < KV_D3D11_MAX_OUTPUTS; ++i) {
    if (Contains(adapter.outputs[i].desktop, window)) return true;
  }
  return false;
}

// Picks the adapter for a window in three steps: the current one if an output of it holds the
// whole window, else the first adapter with such an output, else the one with the largest overlap.
// With an empty table or no overlap, `current` comes back unchanged, even when it lies outside the
// table.
int D3D11_ChooseAdapter(const D3D11AdapterTable& table, const RECT& window, int current) {
  int count = table.adapterCount < KV_D3D11_MAX_ADAPTERS ? table.adapterCount : KV_D3D11_MAX_ADAPTERS;
  // Checked before the others so that a window fitting on several adapters does not switch away
  // from the one in use.
  if (current >= 0 && current < count && HasOutputContaining(table.adapters[current], window)) return current;
  for (int a = 0; a < count; ++a) {
    if (HasOutputContaining(table.adapters[a], window)) return a;
  }
  int best = current;
  int64_t bestArea = 0;
  for (int a = 0; a < count; ++a) {
    const D3D11AdapterEntry& adapter = table.adapters[a];
    // Stays empty for an adapter without attached outputs; the overlap below can then never be
    // positive and the adapter is passed over.
    RECT last{0, 0, 0, 0};
    for (int i = 0; i < adapter.outputCount && i < KV_D3D11_MAX_OUTPUTS; ++i) {
      if (adapter.outputs[i].attached) last = adapter.outputs[i].desktop;
    }
    // Widened to 64 bits before subtracting and multiplying, so large coordinates can't overflow.
    // A desktop of 0-1920 and a window of 1800-2000 overlap by 120; with 600 shared rows the area
    // is 72000.
    int64_t width = (int64_t)std::min(last.right, window.right) - std::max(last.left, window.left);
    int64_t height = (int64_t)std::min(last.bottom, window.bottom) - std::max(last.top, window.top);
    if (width <= 0 || height <= 0) continue;
    // Strictly greater, so on equal areas the lower adapter index wins.
    if (width * height > bestArea) {
      bestArea = width * height;
      best = a;
    }
  }
  return best;
}

// Asks the adapter for one newer interface into *field (cleared first); the
// next is asked only when this one was obtained.
static bool QueryNewer(IUnknown* from, REFIID iid, const char16_t* line, IUnknown** field) {
  *field = nullptr;
  LogWriteUtf16(line);
  void* object = nullptr;
  // The result is owned by the field and released later by ReleaseAdapters.
  if (from != nullptr && from->QueryInterface(iid, &object) == S_OK && object != nullptr) {
    *field = static_cast<IUnknown*>(object);
    LogWriteUtf16(u"成功\n");
    return true;
  }
  LogWriteUtf16(u"失敗\n");
  return false;
}

// Highest first, because D3D11CreateDevice tries the levels in array order and takes the first one
// that works.
static const D3D_FEATURE_LEVEL FeatureLevelTable[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1,
};

// Completes the log line of the step that was under way, then releases what the open has stored so
// far. The DXGI factory is left open.
static int D3D11Dev_OpenFailed() {
  LogWriteUtf16(u"失敗\n");
  ReleaseDevice11Objects();
  return -1;
}

// Needs D3D11_OpenDll to have succeeded; without the module it returns -1 and logs nothing.
int D3D11Dev_Open() {
  if (DirectX.D3D11Module == nullptr) return -1;
  // Desktop composition is touched only for a windowed run or when actualFullScreenMode is 0:
  // setting 2 turns it off, any other value asks for it on.
  if (WindowSystemState.windowMode != 0 || GraphicsSystem.actualFullScreenMode == 0) {
    SetDesktopComposition(Backend.desktopComposition == 2 ? 0 : 1);
  }
  LogWriteUtf16(u"API D3D11CreateDevice のアドレスを取得します.... ");
  FARPROC create = GetProcAddress(DirectX.D3D11Module, "D3D11CreateDevice");
  if (create == nullptr) {
    LogWriteUtf16(u"失敗\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  return D3D11Dev_OpenWith(EntryAs<PFN_D3D11_CREATE_DEVICE>(create));
}

// Needs an open DXGI factory. The record's fields are overwritten without a release, so an earlier
// device has to be closed first.
int D3D11Dev_OpenWith(PFN_D3D11_CREATE_DEVICE create) {
  LogWriteUtf16(u"IDXGIAdapter を取得します.... ");
  // The choice is written back, so the next open begins with this adapter and keeps it while the
  // window still fits there.
  D3D11Settings.adapterIndex =
      D3D11_ChooseAdapter(D3D11Adapters, WindowSystemState.clientRectScreen, D3D11Settings.adapterIndex);
  if (DirectX.Factory == nullptr) return D3D11Dev_OpenFailed();
  void* adapter = nullptr;
  // With Factory6 the index counts through adapters sorted by performance, highest first; without
  // it, through the plain enumeration order.
  HRESULT found = DirectX.Factory6 != nullptr
                      ? DXGIFac_EnumAdapterByGpuPreference((UINT)D3D11Settings.adapterIndex,
                                                           DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_IDXGIAdapter,
                                                           &adapter)
                      : DXGIFac_EnumAdapters((UINT)D3D11Settings.adapterIndex, reinterpret_cast<IDXGIAdapter**>(&adapter));
  if (found < 0 || adapter == nullptr) return D3D11Dev_OpenFailed();
  DirectX.Adapter = static_cast<IUnknown*>(adapter);
  LogWriteUtf16(u"成功\n");

  // Cleared up front because the chain below stops at the first refusal: if Adapter3 is refused,
  // Adapter4 is never asked for and must not keep an old pointer.
  DirectX.Adapter1 = DirectX.Adapter2 = DirectX.Adapter3 = DirectX.Adapter4 = nullptr;
  QueryNewer(DirectX.Adapter, IID_IDXGIAdapter1, u"IDXGIAdapter1 を取得します.... ", &DirectX.Adapter1) &&
      QueryNewer(DirectX.Adapter, IID_IDXGIAdapter2, u"IDXGIAdapter2 を取得します.... ", &DirectX.Adapter2) &&
      QueryNewer(DirectX.Adapter, IID_IDXGIAdapter3, u"IDXGIAdapter3 を取得します.... ", &DirectX.Adapter3) &&
      QueryNewer(DirectX.Adapter, IID_IDXGIAdapter4, u"IDXGIAdapter4 を取得します.... ", &DirectX.Adapter4);

  D3D_FEATURE_LEVEL levels[7];
  UINT levelCount = 0;
  if (D3D11Settings.minFeatureLevel <= 0 && !D3D11Settings.useWarp) {
    LogWriteUtf16(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
    levels[levelCount++] = D3D_FEATURE_LEVEL_11_1;
    levels[levelCount++] = D3D_FEATURE_LEVEL_11_0;
  } else {
    // Reached with 0 only for WARP, which then accepts 10_0 and up: 11_1, 11_0, 10_1 and 10_0,
    // four levels. The value stays in the settings for later opens.
    if (D3D11Settings.minFeatureLevel == 0) D3D11Settings.minFeatureLevel = D3D_FEATURE_LEVEL_10_0;
    LogWriteUtf16(u"指定の Direct3D 11 FeatureLevel 以上を対象とします\n");
    for (D3D_FEATURE_LEVEL level : FeatureLevelTable) {
      if (level >= D3D11Settings.minFeatureLevel) levels[levelCount++] = level;
    }
  }

  LogWriteUtf16(u"ID3D11Device オブジェクトを取得します.... ");
  // The single-threaded flag must be absent when multiThread is set, since Direct3D refuses
  // deferred contexts on a device created with it.
  UINT flags = Backend.multiThread ? 0 : D3D11_CREATE_DEVICE_SINGLETHREADED;
  if (D3D11Settings.bgraSupport == 1) flags |= D3D11_CREATE_DEVICE_BGRA_SUPPORT;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL obtained = D3D_FEATURE_LEVEL_9_1;
  HRESULT created = create(
      D3D11Settings.useWarp ? nullptr : static_cast<IDXGIAdapter*>(DirectX.Adapter),
      D3D11Settings.useWarp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels, levelCount,
      D3D11_SDK_VERSION, &device, &obtained, &context);
  // Stored before the result is checked, so that D3D11Dev_OpenFailed can release whatever was
  // handed back.
  DirectX.Device11 = device;
  DirectX.Context11 = context;
  if (created != S_OK) return D3D11Dev_OpenFailed();
  D3D11Settings.featureLevel = obtained;
  LogWriteUtf16(u"成功\n");

  if (Backend.multiThread) {
    LogWriteUtf16(u"ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... ");
    ID3D11DeviceContext* deferred = nullptr;
    HRESULT made = device->CreateDeferredContext(0, &deferred);
    // Also stored ahead of its check; a failure here gives up the whole device, not just the
    // deferred context.
    DirectX.DeferredContext11 = deferred;
    if (made != S_OK) return D3D11Dev_OpenFailed();
    LogWriteUtf16(u"成功\n");
  }

  LogWriteUtf16(u"IDXGIDevice1 を取得します.... ");
  void* dxgiDevice = nullptr;
  // Optional: without IDXGIDevice1 the open still succeeds and the frame latency stays at its
  // default.
  if (device->QueryInterface(IID_IDXGIDevice1, &dxgiDevice) == S_OK && dxgiDevice != nullptr) {
    DirectX.DxgiDevice1 = static_cast<IUnknown*>(dxgiDevice);
    LogWriteUtf16(u"成功\n");
    // At most one frame may wait in the queue, which shortens the delay between drawing and
    // display.
    static_cast<IDXGIDevice1*>(DirectX.DxgiDevice1)->SetMaximumFrameLatency(1);
    LogWriteUtf16(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
  } else {
    LogWriteUtf16(u"失敗\n");
  }
  return 0;
}

// A context is left without bound state and with its queued work submitted.
static void CloseContext(IUnknown** field) {
  if (*field == nullptr) return;
  auto* context = static_cast<ID3D11DeviceContext*>(*field);
  // Unbinding comes first, since Direct3D 11 can put off destroying objects until they are unbound
  // and the context is flushed.
  context->ClearState();
  context->Flush();
  ReleaseField(field);
}

// Contexts go before the device they came from. Unlike the failure path this also closes the DXGI
// factory, so DXGIFac_Open must run again before another device open.
int D3D11Dev_Close() {
  CloseContext(&DirectX.DeferredContext11);
  CloseContext(&DirectX.Context11);
  ReleaseField(&DirectX.DxgiDevice1);
  ReleaseField(&DirectX.Device11);
  ReleaseAdapters();
  DXGIFac_Close();
  return 0;
}

// ---------------------------------------------------------------------------
// Direct3D 9

int D3D9_OpenDll() {
  DirectX.D3D9Module = LoadLibraryW(u"d3d9.dll");
  if (DirectX.D3D9Module == nullptr) {
    LogWriteUtf16(u"d3d9.dll の読み込みに失敗しました\n");
    return -1;
  }
  return 0;
}

// Writes a text supplied by the named module to the log, passed on as Shift-JIS. A module that
// won't load, lacks the export or reports length 0 logs nothing.
void DirectX_LogShaderCompilerMessage(const char16_t* moduleName) {
  HMODULE module = LoadLibraryW(moduleName);
  if (module == nullptr) return;
  typedef UINT(WINAPI * MessageFn)(char* buffer, UINT size);
  auto message = reinterpret_cast<MessageFn>(GetProcAddress(module, "Korvan_GetShaderCompilerMessage"));
  // Called with no buffer the export gives the length alone; the second call gets one byte more
  // for the terminator, which the resize then cuts off.
  const UINT length = message != nullptr ? message(nullptr, 0) : 0;
  if (length > 0) {
    std::string text(length + 1, '\0');
    message(text.data(), length + 1);
    text.resize(length);
    if (text.back() != '\n') text += '\n';
    LogWriteShiftJis(text.c_str());
  }
  // Only after the text has been copied into the string, as the export's code goes away with the
  // module.
  FreeLibrary(module);
}

int D3D9_CloseDll() {
  if (DirectX.D3D9Module != nullptr) {
    LogWriteUtf16(u"d3d9.dll の解放 1\n");
    FreeLibrary(DirectX.D3D9Module);
    DirectX.D3D9Module = nullptr;
  }
  return 0;
}

typedef HRESULT (*Direct3DCreate9ExFn)(UINT sdkVersion, void** object);
typedef void* (*Direct3DCreate9Fn)(UINT sdkVersion);

// Replaces any earlier object. The Ex interface is tried unless D3D9ExFailed is set, and the plain
// one serves as fallback; -1 when neither can be had.
int D3D9Obj_Open() {
  ReleaseField(&DirectX.D3D9Object);
  DirectX.D3D9ExObject = nullptr;
  HMODULE module = DirectX.D3D9Module;
  if (!DirectX.D3D9ExFailed) {
    LogWriteUtf16(u"IDirect3D9Ex オブジェクトを取得します.... ");
    FARPROC create = module != nullptr ? GetProcAddress(module, "Direct3DCreate9Ex") : nullptr;
    if (create != nullptr) {
      void* object = nullptr;
      if (EntryAs<Direct3DCreate9ExFn>(create)(32, &object) == S_OK && object != nullptr) {
        DirectX.D3D9ExObject = static_cast<IUnknown*>(object);
        // One reference in two fields: D3D9Object is the one that gets released, D3D9ExObject is
        // only cleared.
        DirectX.D3D9Object = DirectX.D3D9ExObject;
      }
    }
  }
  if (DirectX.D3D9Object == nullptr) {
    LogWriteUtf16(u"IDirect3D9 オブジェクトを取得します.... ");
    FARPROC create = module != nullptr ? GetProcAddress(module, "Direct3DCreate9") : nullptr;
    if (create == nullptr) {
      LogWriteUtf16(u"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
      return -1;
    }
    void* object = EntryAs<Direct3DCreate9Fn>(create)(32);
    if (object == nullptr) {
      LogWriteUtf16(u"IDirect3D9 オブジェクトの取得に失敗しました\n");
      return -1;
    }
    DirectX.D3D9Object = static_cast<IUnknown*>(object);
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

// Returns the references still held elsewhere after this release, so anything above 0 means that
// something keeps the object alive; 0 also when there was none.
int D3D9Obj_Close() {
  if (DirectX.D3D9Object == nullptr) return 0;
  ULONG count = DirectX.D3D9Object->Release();
  DirectX.D3D9Object = nullptr;
  DirectX.D3D9ExObject = nullptr;
  return (int)count;
}

int D3D9Dev_Close() {
  // The swap chain goes before the device that it belongs to.
  ReleaseField(&DirectX.SwapChain9);
  if (DirectX.Device9 != nullptr) {
    LogWriteUtf16(u"Direct3DDevice9 の解放 2\n");
    // Device9 and Device9Ex are one object when the Ex device was created.
    ReleaseField(&DirectX.Device9);
    DirectX.Device9Ex = nullptr;
  }
  return 0;
}

constexpr UINT_PTR kPresentTimerId = 0x7FFF;

// Arms the 32 ms timer when `flag` is set. A zero flag does nothing; a running timer is not
// stopped.
int D3D9_StartPresentTimer(int flag) {
  EnsureWinApiTable();
  if (flag && WinApi.SetTimer != nullptr) {
    WinApi.SetTimer(WindowSystemState.mainWindow, kPresentTimerId, 32, D3D9_PresentTimerProc);
  }
  return 0;
}

// Runs once per arming: it kills the timer, then sets it again only if presenting still applies.
// Once a check returns early the timer stays off until D3D9_StartPresentTimer is called again.
void CALLBACK D3D9_PresentTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  HWND main = WindowSystemState.mainWindow;
  if (WinApi.KillTimer != nullptr) WinApi.KillTimer(main, kPresentTimerId);
  const GraphicsSystemState& g = GraphicsSystem;
  // Goes on only while the front screen itself is the draw target.
  if (g.targetHandle[0] != KV_TARGET_FRONT_SCREEN || g.targetSurface[0] != 0) return;
  if (WindowSystemState.layeredWindow || WindowSystemState.transparentColorWindow) return;
  // An inactive window skips the copy but still renews the timer, so presenting resumes when the
  // window becomes active.
  if (WindowSystemState.active) CopyBackToFront();
  if (WinApi.SetTimer != nullptr) WinApi.SetTimer(main, kPresentTimerId, 32, D3D9_PresentTimerProc);
}
