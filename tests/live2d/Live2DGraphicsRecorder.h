// Test support: a recorder in place of the Live2D renderer's graphics-core
// table. Every call is logged as text ("SetBlending(24,255)"); creations hand
// out increasing handles with system-memory blocks; each draw keeps the
// programs, textures, blend mode and a copy of the constant block in force
// at that moment. Getters answer what the setters last stored.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KvLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Renderer.h"

namespace live2dtest {

// Swaps the global Live2DGraphics table for one whose entries act on a GraphicsRecorder, for as
// long as that recorder lives. Setters log their arguments and store them, creations allocate
// plain memory that the renderer fills through returned pointers, and a draw copies the stored
// state into a RecordedDraw. Tests then read calls, draws and the public fields, or write those
// fields to choose what the getters answer. The entries find the recorder through one static
// pointer, so just one recorder may be alive at a time.
struct RecordedDraw {
  int vertexBuffer, indexBuffer;
  int vertexShader, pixelShader;
  int texture0, texture1;
  int blendMode;
  int target;
  std::vector<float> block;  // the 48 floats of the constant block (or registers on Direct3D 9)
  // Holds the whole index buffer as it stood at the draw, not only the part written last.
  std::vector<uint16_t> indices;
  std::vector<float> vertices;  // x, y, u, v per vertex
};

class GraphicsRecorder {
 public:
  GraphicsRecorder() {
    // The old table is saved first, and self_ is set before the new table goes in, because its
    // entries dereference self_.
    saved_ = Live2DGraphics;
    self_ = this;
    Live2DGraphics = Table();
  }
  ~GraphicsRecorder() {
    // The saved table goes back before self_ is cleared, so no installed entry is left pointing at
    // a null recorder.
    Live2DGraphics = saved_;
    self_ = nullptr;
  }
  // A copy would put the saved table back a second time and clear self_ under the recorder that
  // still needs it.
  GraphicsRecorder(const GraphicsRecorder&) = delete;
  GraphicsRecorder& operator=(const GraphicsRecorder&) = delete;

  std::vector<std::string> calls;
  std::vector<RecordedDraw> draws;
  // Library settings the getters answer.
  int blendMode = 0, blendParam = 255, culling = 0, filter = 1, anisotropy = 1, alphaMode = 0, alphaRef = 0;
  // No getter in the table answers this; tests read it directly.
  int depth = 0;
  RECT area{0, 0, 64, 64};
  int clear[4] = {0, 0, 0, 0};
  // GetRenderTarget answers this start value until the first SelectRenderTarget.
  int target = -2;
  int vertexShader = -1, pixelShader = -1;
  // Indexed by shader texture slot; a recorded draw keeps slots 0 and 1.
  int textures[16] = {};
  // Vertex and pixel shader writes share these twelve rows, so two writes to the same row
  // overwrite each other.
  float registers[12][4] = {};
  int failRenderTargets = 0;  // 1: render-target graphs cannot be made
  // A pointer handed out by the memory getters stays valid until the buffer is deleted: map nodes
  // do not move, and a block keeps its size once made.
  std::map<int, std::vector<uint8_t>> memory;     // vertex and constant buffers
  std::map<int, std::vector<uint16_t>> indexData;  // index buffers
  // These flags belong to the caller and are written through in Lose, so they must still exist
  // then.
  std::map<int, int32_t*> lostFlags;
  // One counter serves buffers, graphs and shaders alike, so a number names a single object: the
  // first three creations give 100, 101 and 102.
  int nextHandle = 100;
  int boundConstant = -1;

  // Forgets the log and the draws only. State, buffers and the handle counter stay, so a test can
  // look at a second frame alone.
  void Clear() {
    calls.clear();
    draws.clear();
  }
  // Searching backwards from position 0 can match only at the start, which makes this a
  // starts-with test. "SetTexture" counts both SetTextureFilter and SetTextureWrap; add the
  // parenthesis to count one call.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // The calls that start with the prefix, in order.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Simulates the graphics core deleting a handle: its lost flag turns -1.
  void Lose(int handle) {
    auto it = lostFlags.find(handle);
    // An unknown handle changes nothing, and since the entry is erased next, losing a handle twice
    // writes the flag once.
    if (it != lostFlags.end() && it->second != nullptr) *it->second = -1;
    lostFlags.erase(handle);
  }

 private:
  static GraphicsRecorder& R() { return *self_; }
  static void Log(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut, not overrun.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    R().calls.push_back(text);
  }
  static int New(int bytes) {
    int h = R().nextHandle++;
    // With 0 bytes the handle gets no block, and the memory getters answer nullptr for it.
    if (bytes > 0) R().memory[h].assign(static_cast<size_t>(bytes), 0);
    return h;
  }

  static Live2DGraphicsCalls Table() {
    Live2DGraphicsCalls t{};
    t.SetBlending = [](int m, int p) { Log("SetBlending(%d,%d)", m, p); R().blendMode = m, R().blendParam = p; return 0; };
    t.GetBlending = [](int* m, int* p) { *m = R().blendMode, *p = R().blendParam; return 0; };
    t.SetCullingMode = [](int m) { Log("SetCullingMode(%d)", m); R().culling = m; return 0; };
    t.GetCullingMode = []() { return R().culling; };
    t.UseDepthTest = [](int f) { Log("UseDepthTest(%d)", f); R().depth = f; return 0; };
    t.SetTextureFilter = [](int m) { Log("SetTextureFilter(%d)", m); R().filter = m; return 0; };
    t.GetTextureFilter = []() { return R().filter; };
    t.SetTextureWrap = [](int m, int s) { Log("SetTextureWrap(%d,%d)", m, s); return 0; };
    t.SetAlphaTest = [](int m, int r) { Log("SetAlphaTest(%d,%d)", m, r); R().alphaMode = m, R().alphaRef = r; return 0; };
    t.GetAlphaTest = [](int* m, int* r) { *m = R().alphaMode, *r = R().alphaRef; return 0; };
    t.SetClipRect = [](int l, int tp, int r, int b) { Log("SetClipRect(%d,%d,%d,%d)", l, tp, r, b); R().area = RECT{l, tp, r, b}; return 0; };
    t.GetClipRect = [](RECT* r) { *r = R().area; return 0; };
    t.SetAnisotropyLimit = [](int v) { Log("SetAnisotropyLimit(%d)", v); R().anisotropy = v; return 0; };
    t.GetAnisotropyLimit = []() { return R().anisotropy; };
    t.SetClearColor = [](int r, int g, int b, int a) {
      Log("SetClearColor(%d,%d,%d,%d)", r, g, b, a);
      R().clear[0] = r, R().clear[1] = g, R().clear[2] = b, R().clear[3] = a;
      return 0;
    };
    t.GetClearColor = [](int* r, int* g, int* b, int* a) {
      *r = R().clear[0], *g = R().clear[1], *b = R().clear[2], *a = R().clear[3];
      return 0;
    };
    // Logs the target in force instead of the rectangle, so a test can see which target was
    // cleared.
    t.ClearRenderTarget = [](const RECT*) { Log("ClearRenderTarget(%d)", R().target); return 0; };
    t.GetRenderTarget = []() { return R().target; };
    // Selecting a target also resets the clip rectangle to 64 by 64, so a rectangle set before the
    // switch is lost and has to be set again.
    t.SelectRenderTarget = [](int h) { Log("SelectRenderTarget(%d)", h); R().target = h; R().area = RECT{0, 0, 64, 64}; return 0; };
    t.CreateRenderTargetGraph = [](int w, int h, int a) {
      // The failing path takes no handle, so later creations keep their numbering.
      if (R().failRenderTargets) {
        Log("CreateRenderTargetGraph(%d,%d,%d)=-1", w, h, a);
        return -1;
      }
      int handle = New(0);
      Log("CreateRenderTargetGraph(%d,%d,%d)=%d", w, h, a, handle);
      return handle;
    };
    t.DeleteGraph = [](int h) { Log("DeleteGraph(%d)", h); return 0; };
    t.VertexBufferNew = [](int n, int type, int async) {
      // Each vertex takes 88 bytes, so 4 vertices get a zeroed block of 352.
      int h = New(n * 88);
      Log("VertexBufferNew(%d,%d,%d)=%d", n, type, async, h);
      return h;
    };
    t.IndexBufferNew = [](int n, int type, int async) {
      int h = New(0);
      R().indexData[h].assign(static_cast<size_t>(n), 0);
      Log("IndexBufferNew(%d,%d,%d)=%d", n, type, async, h);
      return h;
    };
    t.ConstantBufferNew = [](int size, int flag, int async) {
      int h = New(size);
      Log("ConstantBufferNew(%d,%d,%d)=%d", size, flag, async, h);
      return h;
    };
    t.VertexBufferMemory = [](int h) -> void* {
      auto it = R().memory.find(h);
      return it == R().memory.end() ? nullptr : it->second.data();
    };
    // Only logged: the draw reads the block directly, so a forgotten upload shows up in the log
    // and not in the vertices.
    t.UploadVertexBuffer = [](int h, int f, int n) { Log("UploadVertexBuffer(%d,%d,%d)", h, f, n); return 0; };
    t.WriteIndexBuffer = [](int f, const void* p, int n, int h) {
      Log("WriteIndexBuffer(%d,%d,%d)", f, n, h);
      auto& data = R().indexData[h];
      // f and n count 16-bit indices. Writing 3 from position 6 needs 9 entries, and a shorter
      // buffer grows to fit.
      if (data.size() < static_cast<size_t>(f + n)) data.resize(static_cast<size_t>(f + n));
      std::memcpy(data.data() + f, p, static_cast<size_t>(n) * 2);
      return 0;
    };
    t.ConstantBufferMemory = [](int h) -> void* {
      auto it = R().memory.find(h);
      return it == R().memory.end() ? nullptr : it->second.data();
    };
    t.UploadConstantBuffer = [](int h) { Log("UploadConstantBuffer(%d)", h); return 0; };
    t.BindConstantBuffer = [](int h, int s, int slot) {
      Log("BindConstantBuffer(%d,%d,%d)", h, s, slot);
      // The last bound handle counts for the next draw, whatever s and slot were.
      R().boundConstant = h;
      return 0;
    };
    t.DeleteVertexBuffer = [](int h) { Log("DeleteVertexBuffer(%d)", h); R().memory.erase(h); return 0; };
    t.DeleteIndexBuffer = [](int h) { Log("DeleteIndexBuffer(%d)", h); R().indexData.erase(h); return 0; };
    t.DeleteConstantBuffer = [](int h) { Log("DeleteConstantBuffer(%d)", h); R().memory.erase(h); return 0; };
    t.BindShaderTexture = [](int s, int g) { Log("BindShaderTexture(%d,%d)", s, g); R().textures[s] = g; return 0; };
    t.UseVertexShader = [](int h) { Log("UseVertexShader(%d)", h); R().vertexShader = h; return 0; };
    t.UsePixelShader = [](int h) { Log("UsePixelShader(%d)", h); R().pixelShader = h; return 0; };
    t.SetVertexShaderMatrix = [](int first, const Matrix4F* m) {
      Log("SetVertexShaderMatrix(%d)", first);
      // Copied as raw bytes from row first onwards, so the whole matrix has to fit in the rows
      // that remain.
      std::memcpy(R().registers[first], m->m, sizeof m->m);
      return 0;
    };
    t.SetPixelShaderFloat4 = [](int reg, const Vector4F* v) {
      Log("SetPixelShaderFloat4(%d)", reg);
      std::memcpy(R().registers[reg], v, sizeof *v);
      return 0;
    };
    t.ReleaseVertexShaderFloat4Range = [](int f, int n) { Log("ReleaseVertexShaderFloat4Range(%d,%d)", f, n); return 0; };
    t.ReleasePixelShaderFloat4Range = [](int f, int n) { Log("ReleasePixelShaderFloat4Range(%d,%d)", f, n); return 0; };
    t.DrawIndexedBufferTriangles = [](int vb, int ib) {
      Log("Draw(%d,%d)", vb, ib);
      GraphicsRecorder& r = R();
      RecordedDraw d{vb, ib, r.vertexShader, r.pixelShader, r.textures[0], r.textures[1], r.blendMode, r.target, {}, {}, {}};
      d.indices = r.indexData[ib];
      // Direct3D 11 constants live in the bound buffer, otherwise in the registers. A 192-byte
      // buffer gives 48 floats, as do 12 rows of 4.
      if (Live2DSystemState.direct3D11) {
        const std::vector<uint8_t>& c = r.memory[r.boundConstant];
        d.block.resize(c.size() / 4);
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!c.empty()) std::memcpy(d.block.data(), c.data(), c.size());
      } else {
        d.block.assign(&r.registers[0][0], &r.registers[0][0] + 48);
      }
      const std::vector<uint8_t>& v = r.memory[vb];
      // Position is read at offset 0 and texture coordinates at offset 72 of each vertex. A
      // 352-byte block is read at 0, 88, 176 and 264; a tail shorter than 88 bytes is ignored.
      for (size_t at = 0; at + 88 <= v.size(); at += 88) {
        float xy[2], uv[2];
        std::memcpy(xy, v.data() + at, 8);
        std::memcpy(uv, v.data() + at + 72, 8);
        d.vertices.insert(d.vertices.end(), {xy[0], xy[1], uv[0], uv[1]});
      }
      r.draws.push_back(d);
      return 0;
    };
    t.SetHandleLostFlag = [](int h, int32_t* flag) { R().lostFlags[h] = flag; return 0; };
    t.ShaderNewFromBinary = [](int kind, const void*, int size, int, int, int) {
      int h = New(0);
      // Records whether the shader binary had any bytes; the bytes themselves are not kept.
      Log("ShaderNew(%d,%d)=%d", kind, size > 0 ? 1 : 0, h);
      return h;
    };
    t.DeleteShaderHandle = [](int h) { Log("DeleteShader(%d)", h); return 0; };
    return t;
  }

  Live2DGraphicsCalls saved_{};
  static inline GraphicsRecorder* self_ = nullptr;
};

}  // namespace live2dtest
