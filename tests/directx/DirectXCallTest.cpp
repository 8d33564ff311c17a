// The DirectX call layer's wrappers against recording fakes: arguments reach
// the right method unchanged, live counts follow only exact S_OK creates and
// counted releases, any-thread calls from a load worker run on the main
// thread, and the multisample fitting lowers counts the way devices accept.
#include <gtest/gtest.h>

#include <atomic>

#include "../async/AsyncTestSupport.h"
#include "FakeDirectX.h"
#include "KvGraphicsDirectX.h"
#include "KvWindow.h"

namespace {

// Gives each test a clean call-layer record and puts the old one back.
class DirectXRecord {
 public:
  // The old record is copied in the initialiser list, before the body overwrites it. As a local or
  // a member, the object restores it even when an ASSERT leaves the test early.
  DirectXRecord() : saved_(DirectX) {
    DirectX = DirectXObjects{};
    DirectX.MeasuredVBlankInterval = -1;
  }
  ~DirectXRecord() { DirectX = saved_; }

 private:
  DirectXObjects saved_;
};

// record_ is built with the fixture, before SetUp runs, so the pointers to the fakes go into the
// fresh record and disappear with it. The fakes belong to the fixture, so no test has to release
// them.
class DirectXCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DirectX.Context11 = &context_;
    DirectX.Device11 = &device_;
    DirectX.D3D9Object = &d3d9_;
    DirectX.Device9 = &device9_;
  }
  DirectXRecord record_;
  Fake_ID3D11DeviceContext context_;
  Fake_ID3D11Device device_;
  Fake_IDirect3D9Ex d3d9_;
  Fake_IDirect3DDevice9Ex device9_;
};

// The fakes record arguments as doubles, so expected pointers are turned into doubles too. The
// conversion is exact for addresses up to 2^53.
double Ptr(const void* p) { return static_cast<double>(reinterpret_cast<uintptr_t>(p)); }

TEST_F(DirectXCallTest, PlainWrappersForwardTheirArgumentsToTheirMethod) {
  Fake_ID3D11DeviceContext resource;  // any object serves as the resource
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // A failure code set in the fake shows that the wrapper returns the method's own result instead
  // of replacing it.
  context_.Results["Map"] = static_cast<HRESULT>(0x887A0005);
  // The cast is harmless because the fake only records the address and never uses the object as a
  // resource.
  EXPECT_EQ(D3D11Ctx_Map(reinterpret_cast<ID3D11Resource*>(&resource), 3, D3D11_MAP_WRITE_DISCARD, 0x100000, &mapped),
            static_cast<HRESULT>(0x887A0005));
  D3D11Ctx_ClearDepthStencilView(nullptr, D3D11_CLEAR_DEPTH, 0.25f, 7);
  D3D11Ctx_ClearState();
  D3D11Ctx_Flush();
  D3D11Ctx_ResolveSubresource(nullptr, 1, nullptr, 2, DXGI_FORMAT_B8G8R8A8_UNORM);

  // The exact number also proves that no wrapper made an additional call.
  ASSERT_EQ(context_.Calls.size(), 5u);
  EXPECT_EQ(context_.Calls[0].Method, "Map");
  // Enum arguments are recorded as their numbers: D3D11_MAP_WRITE_DISCARD is 4, and
  // DXGI_FORMAT_B8G8R8A8_UNORM below is 87.
  EXPECT_EQ(context_.Calls[0].Args, (std::vector<double>{Ptr(&resource), 3, 4, 0x100000, Ptr(&mapped)}));
  EXPECT_EQ(context_.Calls[1].Method, "ClearDepthStencilView");
  EXPECT_EQ(context_.Calls[1].Args, (std::vector<double>{0, 1, 0.25, 7}));
  EXPECT_EQ(context_.Calls[2].Method, "ClearState");
  EXPECT_EQ(context_.Calls[3].Method, "Flush");
  EXPECT_EQ(context_.Calls[4].Args, (std::vector<double>{0, 1, 0, 2, 87}));

  D3DRECT rect{1, 2, 3, 4};
  EXPECT_EQ(D3D9Dev_Clear(1, &rect, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), S_OK);
  EXPECT_EQ(D3D9Obj_GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  ASSERT_EQ(device9_.CallsOf("Clear").size(), 1u);
  EXPECT_EQ(device9_.CallsOf("Clear")[0].Args, (std::vector<double>{1, Ptr(&rect), 1, 0xFF102030u, 1.0, 0}));
  EXPECT_EQ(d3d9_.CallsOf("GetAdapterModeCount")[0].Args, (std::vector<double>{0, 23}));
}

TEST_F(DirectXCallTest, CountedCreatesCountOnlyExactSuccess) {
  // S_FALSE is the telling row: the SUCCEEDED macro accepts it, but the live count must not rise.
  const struct {
    HRESULT result;
    int counted;
  } cases[] = {{S_OK, 1}, {S_FALSE, 0}, {E_FAIL, 0}, {E_OUTOFMEMORY, 0}};
  for (const auto& c : cases) {
    DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D] = 0;
    DirectX.D3D11LiveCounts[KV_D3D11_BLENDSTATE] = 0;
    device_.Results["CreateTexture2D"] = c.result;
    device_.Results["CreateBlendState"] = c.result;
    D3D11_TEXTURE2D_DESC desc{};
    ID3D11Texture2D* texture = nullptr;
    ID3D11BlendState* blend = nullptr;
    EXPECT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &texture), c.result);
    // The last argument 0 says that the caller is not a load worker, so the call is made directly
    // on this thread.
    EXPECT_EQ(D3D11Dev_CreateTexture2D_AnyThread(&desc, nullptr, &texture, 0), c.result);
    EXPECT_EQ(D3D11Dev_CreateBlendState(nullptr, &blend), c.result);
    // Two texture creates ran in this round, the plain and the any-thread form, so success counts
    // 2 here but only 1 for the blend state.
    EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D], 2 * c.counted) << std::hex << c.result;
    EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_BLENDSTATE], c.counted) << std::hex << c.result;
  }
  Fake_IDXGISwapChain swapChain;
  DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D] = 0;
  void* buffer = nullptr;
  // GetBuffer hands out a reference to a texture, so it counts as a live 2D texture like a create.
  // The failed second call must leave the count at 1.
  EXPECT_EQ(DXGISwap_GetBuffer(&swapChain, 0, IID_ID3D11Texture2D, &buffer), S_OK);
  swapChain.Results["GetBuffer"] = E_FAIL;
  EXPECT_EQ(DXGISwap_GetBuffer(&swapChain, 0, IID_ID3D11Texture2D, &buffer), E_FAIL);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D], 1);
}

TEST_F(DirectXCallTest, CountedReleasesLowerTheirKindWhateverReleaseReturns) {
  Fake_IDirect3DSurface9 object;  // stands for any Direct3D 11 object
  // Three references and three releases give 2, 1 and 0 as results, while the live count starts at
  // 2. The two numbers are deliberately out of step.
  object.Refs = 3;
  DirectX.D3D11LiveCounts[KV_D3D11_SRV] = 2;
  EXPECT_EQ(D3D11SRV_Release(&object), 2u);
  EXPECT_EQ(D3D11SRV_Release_AnyThread(&object, 0), 1u);
  EXPECT_EQ(D3D11SRV_Release(&object), 0u);
  // Each release lowers the count by one, even while references remain, and nothing stops it at 0:
  // 2 - 3 = -1.
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_SRV], -1);
  EXPECT_EQ(object.CallsOf("Release").size(), 3u);
  // Makes sure the releases touched no other kind's count.
  for (int kind = 0; kind < KV_D3D11_LIVE_KINDS; ++kind) {
    if (kind != KV_D3D11_SRV) {
      EXPECT_EQ(DirectX.D3D11LiveCounts[kind], 0) << kind;
    }
  }
  // The uncounted release leaves the count alone.
  object.Refs = 1;
  EXPECT_EQ(D3D11Unk_Release(&object), 0u);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_SRV], -1);
}

TEST_F(DirectXCallTest, DeviceAdapterQueriesFailWithoutTheAdapter) {
  DXGI_ADAPTER_DESC desc{};
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  // The record starts without adapters, so both queries must answer -1 before anything is called.
  EXPECT_EQ(DXGIAdp_GetDescOfDevice(&desc), -1);
  EXPECT_EQ(DXGIAdp_QueryVideoMemoryInfoOfDevice(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info), -1);
  Fake_IDXGIAdapter4 adapter;
  adapter.Results["QueryVideoMemoryInfo"] = S_FALSE;
  // One fake stands behind both fields: the description is read through Adapter and the memory
  // query goes through Adapter3.
  DirectX.Adapter = &adapter;
  DirectX.Adapter3 = &adapter;
  EXPECT_EQ(DXGIAdp_GetDescOfDevice(&desc), S_OK);
  EXPECT_EQ(DXGIAdp_QueryVideoMemoryInfoOfDevice(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &info), S_FALSE);
  EXPECT_EQ(adapter.CallsOf("QueryVideoMemoryInfo")[0].Args, (std::vector<double>{0, 1, Ptr(&info)}));
}

// These two functions turn the HRESULT into 0 or -1, unlike the other wrappers, which pass it on.
// Even S_FALSE becomes -1, as the vertex buffer shows.
TEST_F(DirectXCallTest, BufferCreatesForWorkersAnswerZeroOrMinusOne) {
  IDirect3DIndexBuffer9* indices = nullptr;
  IDirect3DVertexBuffer9* vertices = nullptr;
  EXPECT_EQ(D3D9Dev_CreateIndexBuffer_AnyThread(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, 0), 0);
  device9_.Results["CreateVertexBuffer"] = S_FALSE;
  EXPECT_EQ(D3D9Dev_CreateVertexBuffer_AnyThread(64, 0, 0x144, D3DPOOL_DEFAULT, &vertices, 0), -1);
  ASSERT_EQ(device9_.CallsOf("CreateIndexBuffer").size(), 1u);
  EXPECT_EQ(device9_.CallsOf("CreateIndexBuffer")[0].Args, (std::vector<double>{64, 0, 101, 1, Ptr(&indices), 0}));
  DirectX.Device9 = nullptr;  // no device: refused, nothing called
  EXPECT_EQ(D3D9Dev_CreateIndexBuffer_AnyThread(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, 0), -1);
  EXPECT_EQ(D3D9Dev_CreateVertexBuffer_AnyThread(64, 0, 0x144, D3DPOOL_DEFAULT, &vertices, 0), -1);
  // Still the one call from the start of the test: the refusal came before the device was reached.
  EXPECT_EQ(device9_.CallsOf("CreateIndexBuffer").size(), 1u);
}

// A device that accepts sample counts up to a limit per format, with a number
// of quality levels for each accepted count.
struct SampleLimitDevice : Fake_ID3D11Device {
  UINT colourMax = 8, depthMax = 8, colourLevels = 4, depthLevels = 4;
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT* levels) override {
    // The base version records the call, which lets a test see whether the device was asked at
    // all.
    Fake_ID3D11Device::CheckMultisampleQualityLevels(format, count, levels);
    bool depth = format == DXGI_FORMAT_D16_UNORM;
    *levels = count <= (depth ? depthMax : colourMax) ? (depth ? depthLevels : colourLevels) : 0;
    // An unsupported count is reported through zero levels and not through the result, so a caller
    // that looks only at the HRESULT would accept it.
    return S_OK;
  }
};

TEST(DirectXMultiSampleTest, D3D11FitLowersTheCountUntilColourAndDepthAcceptIt) {
  DirectXRecord record;
  // count and quality go in as the request and come back changed. In the fourth row depth refuses
  // 8, so the count falls to 4, and quality 5 is cut to 3 levels - 1 = 2. In exact mode a refusal
  // keeps the count but still sets the quality to 0.
  const struct {
    UINT colourMax, depthMax, colourLevels, depthLevels;
    UINT count, quality;
    int exact;
    int result;
    UINT wantCount, wantQuality;
  } cases[] = {
      {8, 8, 4, 4, 4, 2, 0, 0, 4, 2},    // accepted as asked
      {8, 8, 4, 2, 4, 9, 0, 0, 4, 1},    // quality clamped to the smaller level count - 1
      {2, 8, 4, 4, 8, 0, 0, 0, 2, 0},    // colour limits the count
      {8, 4, 3, 3, 8, 5, 0, 0, 4, 2},    // depth limits the count
      {1, 8, 4, 4, 8, 3, 0, 0, 1, 0},    // nothing above 1: no multisampling
      {2, 8, 4, 4, 8, 3, 1, -1, 8, 0},   // exact: the count stays as asked
      {8, 2, 4, 4, 4, 3, 1, -1, 4, 0},   // exact also for depth
  };
  for (const auto& c : cases) {
    SampleLimitDevice device;
    device.colourMax = c.colourMax;
    device.depthMax = c.depthMax;
    device.colourLevels = c.colourLevels;
    device.depthLevels = c.depthLevels;
    DirectX.Device11 = &device;
    UINT count = c.count, quality = c.quality;
    EXPECT_EQ(D3D11Dev_FitMultiSample(DXGI_FORMAT_B8G8R8A8_UNORM, &count, &quality, c.exact), c.result);
    EXPECT_EQ(count, c.wantCount) << c.colourMax << "/" << c.depthMax << " count " << c.count;
    EXPECT_EQ(quality, c.wantQuality) << c.colourMax << "/" << c.depthMax << " count " << c.count;
  }
  SampleLimitDevice device;
  DirectX.Device11 = &device;
  UINT count = 1, quality = 5;
  // A count of 1 succeeds even in exact mode, and the quality of 5 is reset to 0.
  EXPECT_EQ(D3D11Dev_FitMultiSample(DXGI_FORMAT_B8G8R8A8_UNORM, &count, &quality, 1), 0);
  EXPECT_EQ(quality, 0u);
  EXPECT_TRUE(device.Calls.empty()) << "a count of 1 asks nothing";
}

// Direct3D 9 refuses a sample type with an error code, where the Direct3D 11 fake above answers
// with zero levels. colourMax applies to every format except D16.
struct MultiSampleTypeObject : Fake_IDirect3D9Ex {
  int colourMax = 8, depthMax = 8;
  DWORD levels = 3;
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                                       D3DMULTISAMPLE_TYPE multiSample, DWORD* quality) override {
    Fake_IDirect3D9Ex::CheckDeviceMultiSampleType(adapter, type, format, windowed, multiSample, quality);
    if (multiSample > (format == D3DFMT_D16 ? depthMax : colourMax)) return D3DERR_NOTAVAILABLE;
    *quality = levels;
    return S_OK;
  }
};

TEST(DirectXMultiSampleTest, D3D9FitLowersTheTypeUntilTheColourFormatAndD16AcceptIt) {
  DirectXRecord record;
  int savedWindowMode = WindowSystemState.windowMode;
  // The fit passes the window mode on as the windowed argument, the 1 expected in the recorded
  // calls. DirectXRecord doesn't cover this global, so the test restores it itself.
  WindowSystemState.windowMode = 1;
  MultiSampleTypeObject object;
  object.depthMax = 2;  // the colour format takes 4 samples, D16 only 2
  DirectX.D3D9Object = &object;
  D3DMULTISAMPLE_TYPE type = static_cast<D3DMULTISAMPLE_TYPE>(4);
  DWORD quality = 7;
  EXPECT_EQ(D3D9Obj_FitMultiSample(D3DFMT_X8R8G8B8, &type, &quality, 0), 0);
  EXPECT_EQ(type, 2);
  // The requested 7 is cut to the highest level offered, 3 - 1 = 2.
  EXPECT_EQ(quality, 2u);
  auto calls = object.CallsOf("CheckDeviceMultiSampleType");
  ASSERT_EQ(calls.size(), 4u);  // colour 4, then D16 at 4, 3 and 2
  // The last argument is the address of a variable inside the fit, unknown to the test, so it is
  // compared with itself.
  EXPECT_EQ(calls[0].Args, (std::vector<double>{0, D3DDEVTYPE_HAL, 22, 1, 4, calls[0].Args[5]}));
  // 80 is D3DFMT_D16. The colour format had already accepted 4, so the lower types are asked only
  // for D16.
  EXPECT_EQ(calls[1].Args[2], 80);
  EXPECT_EQ(calls[3].Args[4], 2);

  // Accepted with no quality levels: the quality becomes 0, not unbounded.
  object.levels = 0;
  type = static_cast<D3DMULTISAMPLE_TYPE>(2);
  quality = 5;
  EXPECT_EQ(D3D9Obj_FitMultiSample(D3DFMT_X8R8G8B8, &type, &quality, 0), 0);
  EXPECT_EQ(quality, 0u);
  WindowSystemState.windowMode = savedWindowMode;
}

// The any-thread forms with the asynchronous-load system running.
class DirectXAnyThreadTest : public LoadFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first; the fakes are then entered into the record that record_
    // cleared on construction.
    LoadFixture::SetUp();
    DirectX.Context11 = &context_;
    DirectX.Device11 = &device_;
    DirectX.Device9 = &device9_;
  }
  DirectXRecord record_;
  Fake_ID3D11DeviceContext context_;
  Fake_ID3D11Device device_;
  Fake_IDirect3DDevice9Ex device9_;
};

TEST_F(DirectXAnyThreadTest, AWorkerCallIsReplayedOnTheMainThreadWithItsArguments) {
  Start(2);
  const uint32_t mainThread = CurrentThreadId();
  // The worker writes these and the main thread reads them, hence the atomics. The start values
  // differ from all the results expected below, so a call that never ran can't pass.
  std::atomic<HRESULT> created{1};
  std::atomic<int> buffer{1};
  std::atomic<ULONG> released{99};
  ID3D11Texture2D* texture = nullptr;
  IDirect3DVertexBuffer9* vertices = nullptr;
  Fake_IDirect3DSurface9 object;
  object.Refs = 2;
  DirectX.D3D11LiveCounts[KV_D3D11_DSV] = 1;
  TestJob job;
  job.Body = [&] {
    D3D11_TEXTURE2D_DESC desc{};
    // The final 1 marks a call from a load worker. It returns only after the main thread has made
    // the call, so passing addresses of the worker's local variables is fine.
    created = D3D11Dev_CreateTexture2D_AnyThread(&desc, nullptr, &texture, 1);
    D3D11Ctx_ClearDepthStencilView_AnyThread(nullptr, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.75f, 255, 1);
    buffer = D3D9Dev_CreateVertexBuffer_AnyThread(128, 0, 0x144, D3DPOOL_MANAGED, &vertices, 1);
    released = D3D11DSV_Release_AnyThread(&object, 1);
  };
  ASSERT_EQ(QueueTestJob(&job), 0);
  // The main thread has to keep serving requests here; if it simply waited for the job, the
  // worker's first call would never be answered.
  ASSERT_TRUE(ServeUntil([&] { return job.Ran.load() == 1; }));
  EXPECT_NE(job.Thread.load(), mainThread);

  EXPECT_EQ(created.load(), S_OK);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D], 1);
  ASSERT_EQ(device_.CallsOf("CreateTexture2D").size(), 1u);
  EXPECT_EQ(device_.CallsOf("CreateTexture2D")[0].Thread, mainThread);
  // The out pointer arrives unchanged, so the main thread writes the result straight to the
  // variable the worker named.
  EXPECT_EQ(device_.CallsOf("CreateTexture2D")[0].Args[2], Ptr(&texture));

  auto clears = context_.CallsOf("ClearDepthStencilView");
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].Thread, mainThread);
  EXPECT_EQ(clears[0].Args, (std::vector<double>{0, 3, 0.75, 255}));

  EXPECT_EQ(buffer.load(), 0);
  EXPECT_EQ(device9_.CallsOf("CreateVertexBuffer")[0].Thread, mainThread);
  EXPECT_EQ(device9_.CallsOf("CreateVertexBuffer")[0].Args, (std::vector<double>{128, 0, 0x144, 1, Ptr(&vertices), 0}));

  EXPECT_EQ(released.load(), 1u);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_DSV], 0);
  EXPECT_EQ(object.CallsOf("Release")[0].Thread, mainThread);
}

// With the worker flag set, the any-thread forms expect to be off the main thread. On it they
// answer -1 before reaching a method, so neither the fakes nor the live counts change.
TEST_F(DirectXAnyThreadTest, TheWorkerFlagOnTheMainThreadIsRefusedWithoutACall) {
  Start(1);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(D3D11Ctx_Map_AnyThread(nullptr, 0, D3D11_MAP_READ, 0, &mapped, 1), -1);
  D3D11_TEXTURE2D_DESC desc{};
  ID3D11Texture2D* texture = nullptr;
  EXPECT_EQ(D3D11Dev_CreateTexture2D_AnyThread(&desc, nullptr, &texture, 1), -1);
  IDirect3DIndexBuffer9* indices = nullptr;
  EXPECT_EQ(D3D9Dev_CreateIndexBuffer_AnyThread(16, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, 1), -1);
  EXPECT_TRUE(context_.Calls.empty());
  EXPECT_TRUE(device_.Calls.empty());
  EXPECT_TRUE(device9_.Calls.empty());
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_TEXTURE2D], 0);
}

}  // namespace
