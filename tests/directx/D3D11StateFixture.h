// A Direct3D 11 back-end state cache over recording fakes: a device whose
// creates hand out fake objects (and record the descriptions), a context
// that keeps the arrays it is given, and the back-end recorder counting the
// pending-draw flushes. Each test starts from the device initialise's values
// with the seven library constant buffers made.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "FakeDirectX.h"
#include "KvBackendRecorder.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"

namespace d3d11test {

// Gives an address as a number for comparison with recorded call arguments. A double holds whole
// numbers exactly up to 2 to the 53rd, which covers the 47-bit user addresses of 64-bit Windows.
inline double Ptr(const void* p) { return static_cast<double>(reinterpret_cast<uintptr_t>(p)); }

// Creates hand out a new fake object on S_OK (a test sets another result to
// make a create fail) and keep the description they were given.
struct StateDevice : Fake_ID3D11Device {
  // Deques, because adding at the end leaves existing elements where they are. A vector would move
  // the fakes as it grows and break the pointers already handed out. The device owns the fakes, so
  // they live as long as it does.
  std::deque<Fake_ID3D11Buffer> buffers;
  std::deque<Fake_ID3D11SamplerState> samplers;
  std::deque<Fake_ID3D11RasterizerState> rasters;
  std::deque<Fake_ID3D11DepthStencilState> depths;
  std::deque<Fake_ID3D11BlendState> blends;
  // Runs in step with its pool: entry n describes object n, and a failed create adds to neither.
  // Buffers made during SetUp are in here before a test begins.
  std::vector<D3D11_BUFFER_DESC> bufferDescs;
  std::vector<D3D11_SAMPLER_DESC> samplerDescs;
  std::vector<D3D11_RASTERIZER_DESC> rasterDescs;
  std::vector<D3D11_DEPTH_STENCIL_DESC> depthDescs;
  std::vector<D3D11_BLEND_DESC> blendDescs;
  std::deque<Fake_ID3D11Texture2D> textures;
  std::deque<Fake_ID3D11DepthStencilView> depthViews;
  std::vector<D3D11_TEXTURE2D_DESC> textureDescs;
  std::vector<D3D11_DEPTH_STENCIL_VIEW_DESC> depthViewDescs;
  std::deque<Fake_ID3D11InputLayout> layouts;
  std::vector<std::vector<D3D11_INPUT_ELEMENT_DESC>> layoutElements;

  // Shared end of the creates. The base class call stands in the argument list, so it has recorded
  // the call and chosen the result before this runs. On success desc must point to a description,
  // which is copied, and the new fake goes into the pool. On failure the caller gets a null
  // object.
  template <typename Fake, typename Desc, typename Out>
  static HRESULT Hand(HRESULT hr, std::deque<Fake>& pool, std::vector<Desc>& descs, const Desc* desc, Out** out) {
    *out = nullptr;
    // Compared with S_OK itself, so a success code such as S_FALSE also yields no object.
    if (hr != S_OK) return hr;
    descs.push_back(*desc);
    *out = &pool.emplace_back();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                         ID3D11Buffer** out) override {
    return Hand(Fake_ID3D11Device::CreateBuffer(desc, data, out), buffers, bufferDescs, desc, out);
  }
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** out) override {
    return Hand(Fake_ID3D11Device::CreateSamplerState(desc, out), samplers, samplerDescs, desc, out);
  }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                  ID3D11RasterizerState** out) override {
    return Hand(Fake_ID3D11Device::CreateRasterizerState(desc, out), rasters, rasterDescs, desc, out);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                                    ID3D11DepthStencilState** out) override {
    return Hand(Fake_ID3D11Device::CreateDepthStencilState(desc, out), depths, depthDescs, desc, out);
  }
  // Does not use Hand, because a layout is described by an array and its count. The order is the
  // same: record, null the output, stop on failure, then keep the elements and hand out a fake.
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                              SIZE_T size, ID3D11InputLayout** out) override {
    HRESULT hr = Fake_ID3D11Device::CreateInputLayout(elements, count, code, size, out);
    *out = nullptr;
    if (hr != S_OK) return hr;
    // Copies the element structures, but their semantic names stay pointers to the caller's
    // strings, which must still exist when a test reads them.
    layoutElements.emplace_back(elements, elements + count);
    *out = &layouts.emplace_back();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture2D** out) override {
    return Hand(Fake_ID3D11Device::CreateTexture2D(desc, data, out), textures, textureDescs, desc, out);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                                   ID3D11DepthStencilView** out) override {
    return Hand(Fake_ID3D11Device::CreateDepthStencilView(resource, desc, out), depthViews, depthViewDescs, desc, out);
  }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** out) override {
    return Hand(Fake_ID3D11Device::CreateBlendState(desc, out), blends, blendDescs, desc, out);
  }
};

// Keeps copies of the arrays the binders pass (the recorded arguments are
// only their addresses).
struct StateContext : Fake_ID3D11DeviceContext {
  // One inner list for each call, in call order, so the outer size counts calls and the inner size
  // is the count that was passed.
  std::vector<std::vector<ID3D11ShaderResourceView*>> psViews;
  std::vector<std::vector<ID3D11RenderTargetView*>> targetViews;
  std::vector<D3D11_VIEWPORT> viewports;
  std::vector<std::vector<ID3D11Buffer*>> vsBuffers, psBuffers;
  std::vector<uint8_t> mapping;               // what Map hands out
  std::vector<std::vector<uint8_t>> unmapped;  // its contents at each Unmap

  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                D3D11_MAPPED_SUBRESOURCE* mapped) override {
    HRESULT hr = Fake_ID3D11DeviceContext::Map(resource, subresource, type, flags, mapped);
    // Refills one megabyte with 0xCD at each Map, so bytes the caller did not write can be told
    // from written zeros. The one buffer serves any resource, so a second Map before the Unmap
    // would overwrite the first mapping's contents.
    mapping.assign(1 << 20, 0xCD);
    *mapped = D3D11_MAPPED_SUBRESOURCE{hr == S_OK ? mapping.data() : nullptr, 0, 0};
    return hr;
  }
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override {
    Fake_ID3D11DeviceContext::Unmap(resource, subresource);
    // Copied here because the next Map refills the buffer and the written bytes would be lost.
    unmapped.push_back(mapping);
  }

  void STDMETHODCALLTYPE PSSetShaderResources(UINT start, UINT count,
                                              ID3D11ShaderResourceView* const* views) override {
    Fake_ID3D11DeviceContext::PSSetShaderResources(start, count, views);
    // The caller's array may be gone or changed after the call, so the pointers in it are copied
    // now. A count of 0 gives an empty list.
    psViews.emplace_back(views, views + count);
  }
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                            ID3D11DepthStencilView* depth) override {
    Fake_ID3D11DeviceContext::OMSetRenderTargets(count, views, depth);
    targetViews.emplace_back(views, views + count);
  }
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D11_VIEWPORT* list) override {
    Fake_ID3D11DeviceContext::RSSetViewports(count, list);
    // Keeps the first viewport, so the list must have at least one entry. Further ones show only
    // in the recorded count.
    viewports.push_back(list[0]);
  }
  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* list) override {
    Fake_ID3D11DeviceContext::VSSetConstantBuffers(start, count, list);
    vsBuffers.emplace_back(list, list + count);
  }
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* list) override {
    Fake_ID3D11DeviceContext::PSSetConstantBuffers(start, count, list);
    psBuffers.emplace_back(list, list + count);
  }
  // The method names in call order, for tests that check a sequence and not the arguments.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const FakeCall& call : Calls) names.push_back(call.Method);
    return names;
  }
};

// A texture of a given size, and a render-target view of one mip level.
struct SizedTexture : Fake_ID3D11Texture2D {
  D3D11_TEXTURE2D_DESC desc{};
  // Other fields of the description stay zero. MipLevels is 1 even where a test pairs the texture
  // with a view of a higher level, since the view carries the level.
  SizedTexture(UINT width, UINT height) {
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
  }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* out) override { *out = desc; }
};
struct MipView : Fake_ID3D11RenderTargetView {
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
  explicit MipView(UINT mip = 0, D3D11_RTV_DIMENSION dimension = D3D11_RTV_DIMENSION_TEXTURE2D) {
    desc.ViewDimension = dimension;
    // Also serves the array dimension: the two structures share a union and both begin with
    // MipSlice. A multisampled view has no such field, so the value is there but means nothing.
    desc.Texture2D.MipSlice = mip;
  }
  void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* out) override { *out = desc; }
};

// The code under test works on globals, so SetUp points them at the fakes and TearDown puts them
// back. Two such tests must not run at the same time in one process.
class StateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the fakes go in, as the last steps of TearDown copy these values back.
    savedObjects_ = DirectX;
    savedBackend_ = Backend;
    DirectX.Device11 = &device_;
    DirectX.Context11 = &context_;
    Backend.kind = KV_BACKEND_SOFTWARE;
    Backend_Recorder = &recorder_;
    // Starts from zeroed caches, so a value recorded by an earlier test cannot make a setter look
    // like a repeat.
    D3D11State = D3D11StateCache{};
    D3D11Backend = D3D11BackendState{};
    // Creates buffers through Device11, so the fake device must be in place already. If this
    // fails, the test body is skipped but TearDown still runs.
    ASSERT_EQ(Graphics_D3D11_ConstBuffer_InitializeLibrary(), 0);
    Graphics_D3D11_StateCache_SetInitialValues(&backBuffer_, &backView_);
    // Initial values leave work pending. Committing it here and then clearing the recordings keeps
    // it from being counted against the first setter of a test.
    Graphics_D3D11_StateCache_CommitPending();
    Reset();
  }
  void TearDown() override {
    // Releases come before the globals are restored, while the caches still belong to the fakes of
    // this test.
    Graphics_D3D11_StateCache_ReleaseBlendStates();
    Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
    Graphics_D3D11_StateCache_ReleaseRasterizerStates();
    Graphics_D3D11_StateCache_ReleaseSamplerStates();
    Graphics_D3D11_ConstBuffer_TerminateLibrary();
    // A count above 0 means that a constant buffer made during the test was not given back.
    EXPECT_EQ(D3D11Backend.constBufferCount, 0);
    // The recorder is a member and dies with the fixture, so the global must not keep its address.
    Backend_Recorder = nullptr;
    Backend = savedBackend_;
    DirectX = savedObjects_;
  }
  // Forgets what was recorded so far.
  void Reset() {
    context_.Calls.clear();
    context_.psViews.clear();
    context_.targetViews.clear();
    context_.viewports.clear();
    context_.vsBuffers.clear();
    context_.psBuffers.clear();
    context_.unmapped.clear();
    // Drops the calls alone. The created objects must stay because the cache may still hold them,
    // and the kept descriptions stay with them, so tests on descriptions have to allow for earlier
    // entries.
    device_.Calls.clear();
    recorder_.Clear();
  }
  // The log so far (the log is stopped; the next write starts it anew).
  static std::string LogText() {
    LogStop();
    // Binary mode hands over line ends as they were written. If the file cannot be opened, the
    // result is an empty string.
    std::ifstream in("Log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Counts since the last Reset.
  size_t Flushes() const { return recorder_.Named("FlushVertices").size(); }
  float* Floats(int which) { return Graphics_D3D11_ConstBuffer_LibraryFloats(which); }
  int32_t IntAt(int which, int index) {
    int32_t value;
    // Copies the bytes of one four-byte slot, since a slot can hold an integer and reading it
    // through a cast pointer would break the aliasing rules. The index counts slots, not bytes.
    std::memcpy(&value, &Floats(which)[index], sizeof value);
    return value;
  }

  // Declared first, so it is built before the fakes and destroyed after them.
  graphicstest::LogScope log_;
  DirectXObjects savedObjects_;
  BackendSettings savedBackend_;
  StateDevice device_;
  StateContext context_;
  kvtest::BackendRecorder recorder_;
  // The tests rely on this size: their full viewport and the size check against other targets both
  // use 640 x 480.
  SizedTexture backBuffer_{640, 480};
  MipView backView_;
};

}  // namespace d3d11test
