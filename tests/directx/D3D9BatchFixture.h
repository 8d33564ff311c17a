// A Direct3D 9 back end on a recording device for the draw-preparation,
// batch and image-draw tests: the device keeps every call and a copy of the
// vertices of every DrawPrimitiveUP; the back end is the active one, so the
// state setters' flushes reach the batch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeDirectX.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"

// Adds to the fake device a list of draws with their vertex bytes, so that tests can look at the
// vertices after the batch has reused its memory.
struct D3D9DrawRecordingDevice : Fake_IDirect3DDevice9Ex {
  struct Draw {
    int primitive;
    int count;
    int stride;
    std::vector<uint8_t> bytes;
  };
  std::vector<Draw> draws;
  // The call passes a primitive count and no vertex count, so the number of vertices to copy is
  // worked out from the type: a list of 2 triangles has 6, a strip of 5 has 7. Fans share the
  // default branch with triangle strips.
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices,
                                            UINT stride) override {
    int n = 0;
    switch (type) {
      case D3DPT_POINTLIST: n = static_cast<int>(count); break;
      case D3DPT_LINELIST: n = static_cast<int>(count) * 2; break;
      case D3DPT_LINESTRIP: n = static_cast<int>(count) + 1; break;
      case D3DPT_TRIANGLELIST: n = static_cast<int>(count) * 3; break;
      default: n = static_cast<int>(count) + 2; break;
    }
    const uint8_t* p = static_cast<const uint8_t*>(vertices);
    // The caller's memory is only sure to hold these vertices during the call, so the bytes are
    // copied.
    draws.push_back({static_cast<int>(type), static_cast<int>(count), static_cast<int>(stride),
                     std::vector<uint8_t>(p, p + static_cast<size_t>(n) * stride)});
    // The base class still handles the call, so it also shows up in Calls and its result is the
    // one returned.
    return Fake_IDirect3DDevice9Ex::DrawPrimitiveUP(type, count, vertices, stride);
  }
  // Vertex i of draw d as T.
  template <class T>
  T Vertex(size_t d, size_t i) const {
    // Copied out with memcpy, as the bytes carry no type or alignment for T. T must be as large as
    // the draw's stride. A missing draw throws through at(), but i is not checked.
    T v;
    std::memcpy(&v, draws.at(d).bytes.data() + i * sizeof(T), sizeof(T));
    return v;
  }
};

class D3D9BatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals are saved before anything is overwritten, and TearDown puts them back.
    savedObjects_ = DirectX;
    savedBackend_ = Backend;
    savedGraphics_ = new GraphicsSystemState(GraphicsSystem);
    savedInfo_ = D3D9Device;
    DirectX = DirectXObjects{};
    DirectX.Device9 = &device_;
    DirectX.D3D9Object = &object_;
    Backend.kind = KV_BACKEND_D3D9;
    GraphicsSystemState& g = GraphicsSystem;
    g.shaderSupport = 0;
    g.lightsChanged = 0;
    g.materialChanged = 0;
    g.drawSettingsChanged = 0;
    g.textureTransformSent = 1;
    g.drawBright = 0xFFFFFF;
    g.blendMode = 0;
    g.alphaTestMode = -1;
    g.drawMode = 0;
    g.maxAnisotropy = 1;
    g.transform2DOn = 0;
    g.state2DSet = 1;
    for (int i = 0; i < KV_TEXTURE_STAGES; ++i) g.textureAddressU[i] = g.textureAddressV[i] = D3DTADDRESS_CLAMP;
    D3D9State = D3D9StateCache{};
    // GraphicsSystem and D3D9State start with the same address mode and anisotropy, so these do
    // not differ at the first preparation.
    for (int i = 0; i < 16; ++i) D3D9State.addressU[i] = D3D9State.addressV[i] = D3DTADDRESS_CLAMP;
    D3D9State.allAnisotropy = 1;
    D3D9Draw = D3D9DrawSettings{};
    D3D9Draw.alphaTestFunc = -1;
    D3D9DrawMore = D3D9DrawExtra{};
    D3D9Device.textureBlendStages = 8;
    D3D9Device.caps.MaxAnisotropy = 16;
    Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
    // If this fails, SetUp ends here and the test body is skipped, but TearDown still runs.
    ASSERT_EQ(Graphics_D3D9_VertexBatch_Init(), 0);
    D3D9State.inScene = 1;
    // Comes last, so that calls made during the set-up do not count in a test.
    Reset();
  }
  void TearDown() override {
    // The batch is released while the test's device is still in place, before the globals are
    // restored.
    Graphics_D3D9_VertexBatch_Release();
    D3D9Batch = D3D9VertexBatch{};
    D3D9State = D3D9StateCache{};
    D3D9Draw = D3D9DrawSettings{};
    D3D9DrawMore = D3D9DrawExtra{};
    D3D9Device = savedInfo_;
    GraphicsSystem = *savedGraphics_;
    delete savedGraphics_;
    Backend = savedBackend_;
    DirectX = savedObjects_;
  }
  void Reset() {
    device_.Calls.clear();
    device_.draws.clear();
  }
  size_t Calls(const char* method) { return device_.CallsOf(method).size(); }
  // The value last sent for a render state; -1 when none was sent.
  int64_t RenderState(D3DRENDERSTATETYPE state) {
    // A state may be sent several times and the last value wins. The 64-bit type keeps -1 apart
    // from any 32-bit value.
    int64_t v = -1;
    for (const FakeCall& c : device_.CallsOf("SetRenderState"))
      if (c.Args[0] == state) v = static_cast<int64_t>(c.Args[1]);
    return v;
  }

  D3D9DrawRecordingDevice device_;
  Fake_IDirect3D9Ex object_;
  DirectXObjects savedObjects_;
  BackendSettings savedBackend_;
  GraphicsSystemState* savedGraphics_ = nullptr;
  D3D9DeviceInfo savedInfo_{};
};
