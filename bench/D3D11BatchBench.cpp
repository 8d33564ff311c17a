// The Direct3D 11 vertex batch: 100,000 textured 2D quads (six 28-byte
// vertices, 168 bytes each) appended through the batch's append step and
// submitted whenever the 64 KiB buffer fills, against a context whose map
// hands out a plain 64 KiB block and whose draw does nothing, so that the
// time is the batch's own. The peer, in the same run, copies the same 168
// bytes per quad into a block mapped from the same context, mapping again
// whenever it fills. Target: the batch takes at most 2 times the peer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "FakeDirectX.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsWin.h"

namespace {

constexpr int kQuads = 100000;
constexpr int kQuadBytes = 6 * 28;

// A context that records nothing: map gives its block, the rest is a no-op.
struct QuietContext : Fake_ID3D11DeviceContext {
  std::vector<uint8_t> block = std::vector<uint8_t>(KV_D3D11_BATCH_BYTES);
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE* mapped) override {
    *mapped = D3D11_MAPPED_SUBRESOURCE{block.data(), 0, 0};
    return S_OK;
  }
  void STDMETHODCALLTYPE Unmap(ID3D11Resource*, UINT) override {}
  void STDMETHODCALLTYPE Draw(UINT, UINT) override {}
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT, UINT, ID3D11Buffer* const*, const UINT*, const UINT*) override {}
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout*) override {}
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) override {}
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader*, ID3D11ClassInstance* const*, UINT) override {}
};

// Six vertices a quad, as an image draw writes them: x, y, z, rhw, colour, u, v.
std::vector<uint8_t> Quads() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kQuads) * kQuadBytes);
  for (int q = 0; q < kQuads; ++q) {
    const float x = static_cast<float>(q % 640), y = static_cast<float>(q / 640 % 480);
    const float corners[6][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}, {0, 16}, {16, 0}};
    for (int v = 0; v < 6; ++v) {
      uint8_t* at = &bytes[static_cast<size_t>(q) * kQuadBytes + v * 28];
      const float position[4] = {x + corners[v][0], y + corners[v][1], 0.0f, 1.0f};
      const uint32_t colour = 0xFFFFFFFFu;
      const float uv[2] = {corners[v][0] / 16, corners[v][1] / 16};
      std::memcpy(at, position, 16);
      std::memcpy(at + 16, &colour, 4);
      std::memcpy(at + 20, uv, 8);
    }
  }
  return bytes;
}

struct Rig {
  Fake_ID3D11Device device;
  QuietContext context;
  Fake_ID3D11Buffer buffer;
  DirectXObjects saved = DirectX;
  Rig() {
    DirectX.Device11 = &device;
    DirectX.Context11 = &context;
    Backend.kind = KV_BACKEND_D3D11;
    D3D11Batch = VertexBatch{};
    D3D11Batch.vertexBuffer = &buffer;
    D3D11Batch.vertexKind = 1;
    D3D11Batch.topology = 4;
    Graphics_D3D11_FlushVertexBatch(0, 0);
  }
  ~Rig() {
    D3D11Batch = VertexBatch{};
    DirectX = saved;
  }
};

void BatchAppend(benchmark::State& state) {
  const std::vector<uint8_t> quads = Quads();
  Rig rig;
  for (auto _ : state) {
    for (int q = 0; q < kQuads; ++q) {
      uint8_t* at = Graphics_D3D11_VertexBatch_Reserve(0, 4, 6);
      if (at == nullptr) {
        state.SkipWithError("the batch refused vertices");
        return;
      }
      std::memcpy(at, &quads[static_cast<size_t>(q) * kQuadBytes], kQuadBytes);
    }
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kQuads} * kQuadBytes);
}

void MappedMemcpyPeer(benchmark::State& state) {
  const std::vector<uint8_t> quads = Quads();
  Rig rig;
  for (auto _ : state) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    rig.context.Map(&rig.buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
    size_t used = 0;
    for (int q = 0; q < kQuads; ++q) {
      if (used + kQuadBytes > KV_D3D11_BATCH_BYTES) {
        rig.context.Unmap(&rig.buffer, 0);
        rig.context.Map(&rig.buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
        used = 0;
      }
      std::memcpy(static_cast<uint8_t*>(mapped.pData) + used, &quads[static_cast<size_t>(q) * kQuadBytes], kQuadBytes);
      used += kQuadBytes;
    }
    rig.context.Unmap(&rig.buffer, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kQuads} * kQuadBytes);
}

BENCHMARK(BatchAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(MappedMemcpyPeer)->Unit(benchmark::kMillisecond);

}  // namespace
