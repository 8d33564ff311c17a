// Lit 3D drawing through the Direct3D 11 back end against raw GL, in one
// run: a mesh of 100,000 triangles (lit vertices) with three lights (one
// directional, one spot, one point) and linear fog, drawn into a 256 x 256
// target. Ours: the lit-vertex list path (the common vertex buffer, the 3D
// draw set-up choosing the 3D pack's shaders, the state commit). Raw: the
// same two GLSL texts taken from the 3D pack, the same constants in uniform
// buffers, the same vertices uploaded and drawn with glDrawArrays. Each
// iteration ends with glFinish. Target: ours at least 0.7 times the raw
// triangles per second (raw time / ours at least 0.7).
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D11Lit3DBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchGlslPeer.h"
#include "BenchRatioReporter.h"
#include "KvGraphicsD3D11.h"
#include "d3d11.h"
#include "glcore/Glcore.h"

namespace d3d11 {
// Draws one lit, fogged mesh through the library's D3D11 back end and again through plain GL, then
// prints the ratio of the two speeds. Each benchmark builds a Rig, which points the library's
// global state at a headless device, loads matrices, lights and fog, and puts the old device
// globals back when it ends. The raw side also needs the Rig: it asks the library which shaders
// that state selects and copies the library's constant buffers into its own uniform buffers. Mesh
// supplies identical vertices to both, and main compares the times the reporter collected.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

using glcore::gl;

constexpr int kColumns = 250, kRows = 200;  // 2 triangles a cell: 100,000
constexpr int kTriangles = kColumns * kRows * 2;
constexpr int kSize = 256;

// Handed to the library as raw memory, so order and size matter: position at byte 0, normal at 12,
// the two colours at 24 and 28, texture coordinates at 32 and 40. The raw side spells out the same
// offsets in its attribute pointers.
struct LitVertex {
  float x, y, z, nx, ny, nz;
  uint8_t diffuse[4], specular[4];  // blue, green, red, alpha
  float u, v, su, sv;
};
static_assert(sizeof(LitVertex) == 48);

// Builds a plain triangle list with no shared vertices: 300,000 vertices of 48 bytes, 14.4 million
// bytes in all.
std::vector<LitVertex> Mesh() {
  std::vector<LitVertex> out;
  out.reserve(static_cast<size_t>(kTriangles) * 3);
  // Grid point to vertex: column 0 lies at x = -1 and column 250 at x = 1, so the mesh fills the
  // target. Depth 5 + 0.5xy bends the sheet between 4.5 and 5.5, and the normals lean slightly
  // outwards while facing the viewer; they are not unit length.
  auto at = [](int c, int r) {
    const float x = -1.0f + 2.0f * c / kColumns, y = -1.0f + 2.0f * r / kRows;
    return LitVertex{x, y, 5.0f + 0.5f * x * y, 0.1f * x, 0.1f * y, -1.0f, {200, 150, 100, 255},
                     {255, 255, 255, 255}, 0, 0, 0, 0};
  };
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      // a and b are the upper corners of the cell, d and e the lower ones. The triangles a, b, d
      // and e, d, b share the diagonal and are both clockwise with y up.
      const LitVertex a = at(c, r + 1), b = at(c + 1, r + 1), d = at(c, r), e = at(c + 1, r);
      for (const LitVertex& v : {a, b, d, e, d, b}) out.push_back(v);
    }
  return out;
}

// Type follows Direct3D 9: 1 is a point light, 2 a spot, 3 directional. Fields a type has no use
// for are filled in all the same. With these attenuation terms the strength at distance d is 1 /
// (1 + 0.1d), for example 0.8 at 2.5.
D3DLIGHT9 Light(int type, float px, float py, float pz, float dx, float dy, float dz) {
  D3DLIGHT9 l{};
  l.Type = type;
  l.Diffuse = {0.6f, 0.5f, 0.4f, 1};
  l.Specular = {0.3f, 0.3f, 0.3f, 1};
  l.Ambient = {0.1f, 0.1f, 0.1f, 1};
  l.Position = {px, py, pz};
  l.Direction = {dx, dy, dz};
  l.Range = 100;
  l.Falloff = 1;
  l.Attenuation0 = 1;
  l.Attenuation1 = 0.1f;
  l.Theta = 0.5f;
  l.Phi = 1.2f;
  return l;
}

// The headless device as the back end's device with the library's buffers,
// shaders, layouts and state, three lights and linear fog.
struct Rig {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11Texture2D* white = nullptr;
  ID3D11ShaderResourceView* whiteView = nullptr;
  // Copied before the constructor's body overwrites the global, so the destructor can put it back.
  DirectXObjects saved = DirectX;
  // Set only at the constructor's very end. An early return leaves it false with some members
  // still null, which is why the destructor tests the pointers.
  bool ready = false;

  Rig() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    D3D_FEATURE_LEVEL level{};
    if (d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                 &level, &context) != S_OK)
      return;
    // The library calls below work on these globals, so they are set before the first of them.
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    D3D11Settings.featureLevel = level;
    // Starts from an empty cache, so nothing remembered from an earlier Rig is taken as already
    // set on this new device.
    D3D11State = D3D11StateCache{};
    if (Graphics_D3D11_ConstBuffer_InitializeLibrary() != 0 || Graphics_D3D11_Shader_CreateLibrarySet() != 0 ||
        Graphics_D3D11_InputLayout_Standard_Create() != 0)
      return;
    D3D11_TEXTURE2D_DESC td{kSize, kSize, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_RENDER_TARGET, 0, 0};
    device->CreateTexture2D(&td, nullptr, &target);
    if (target == nullptr || device->CreateRenderTargetView(target, nullptr, &rtv) != S_OK) return;
    // Reuses the description for a single white texel; the row pitch of 4 below is one RGBA8
    // pixel.
    td.Width = td.Height = 1;
    td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const uint32_t texel = 0xFFFFFFFFu;
    D3D11_SUBRESOURCE_DATA data{&texel, 4, 0};
    device->CreateTexture2D(&td, &data, &white);
    if (white == nullptr || device->CreateShaderResourceView(white, nullptr, &whiteView) != S_OK) return;
    GraphicsSystem.screenWidth = GraphicsSystem.screenHeight = kSize;
    Graphics_D3D11_StateCache_SetInitialValues(target, rtv);
    Graphics_D3D11_StateCache_Resend();
    Graphics_D3D11_StateCache_BindTextureViews(0, 1, &whiteView);
    GraphicsSystem.viewF = KV_MATRIX_IDENTITY;
    // A flat projection: x and y pass through, w stays 1, and depth is scaled by 0.1, which puts
    // the mesh's 4.5 to 5.5 at 0.45 to 0.55, inside the 0..1 clip range.
    Matrix4F projection{};
    projection.m[0][0] = projection.m[1][1] = 1.0f;
    projection.m[2][2] = 0.1f;
    projection.m[3][3] = 1.0f;
    Graphics_D3D11_StateCache_LoadProjectionMatrix(&projection);
    Graphics_D3D11_StateCache_LoadViewMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_LoadWorldMatrix(&KV_MATRIX_IDENTITY);
    const D3DLIGHT9 lights[3] = {Light(3, 0, 0, 0, 0.3f, -0.4f, 1.0f), Light(2, 0, 0, 2, 0.1f, 0.1f, 1.0f),
                                 Light(1, 0.5f, 0.5f, 3, 0, 0, 1)};
    for (int i = 0; i < 3; ++i) {
      Graphics_D3D11_StateCache_LoadLight(i, &lights[i]);
      Graphics_D3D11_StateCache_EnableLight(i, 1);
    }
    // Kept by hand in step with the three lights enabled in the loop above.
    GraphicsSystem.lightEnabledCount = 3;
    Graphics_D3D11_StateCache_EnableFog(1);
    Graphics_D3D11_StateCache_SetFogMode(3);
    Graphics_D3D11_StateCache_SetFogColor(0x4080C0);
    // Linear fog keeps (10 - z) / (10 - 2) of the lit colour: 0.625 at depth 5, so the fog visibly
    // takes part across the mesh.
    Graphics_D3D11_StateCache_SetFogStartEnd(2.0f, 10.0f);
    ready = true;
  }
  // Order matters: unbind first, then let the library free its objects while the device still
  // exists, then release views before their textures and the device last. The globals are reset at
  // the end so they keep no pointers to released objects.
  ~Rig() {
    if (context != nullptr) context->ClearState();
    if (device != nullptr) {
      Graphics_D3D11_InputLayout_Standard_Release();
      Graphics_D3D11_Shader_ReleaseAll();
      Graphics_D3D11_SharedVertexBuffer_Release();
      Graphics_D3D11_StateCache_ReleaseBlendStates();
      Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
      Graphics_D3D11_StateCache_ReleaseRasterizerStates();
      Graphics_D3D11_StateCache_ReleaseSamplerStates();
      Graphics_D3D11_ConstBuffer_TerminateLibrary();
    }
    for (IUnknown* o : std::initializer_list<IUnknown*>{whiteView, white, rtv, target, context, device})
      if (o != nullptr) o->Release();
    D3D11State = D3D11StateCache{};
    DirectX = saved;
  }
};

void BM_Lit3D_Ours(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no headless device");
  const std::vector<LitVertex> mesh = Mesh();
  const int count = static_cast<int>(mesh.size());
  // One draw outside the timing reports a failure early and keeps first-use work out of the
  // measured iterations.
  if (Graphics_D3D11_SharedBuffer_Draw(5, 4, mesh.data(), count, 1) != 0) return state.SkipWithError("draw failed");
  gl.glFinish();
  for (auto _ : state) {
    Graphics_D3D11_SharedBuffer_Draw(5, 4, mesh.data(), count, 1);
    gl.glFinish();
  }
  // The rate form multiplies by the iteration count and divides by the measured time: 10 ms an
  // iteration gives 10 million triangles per second.
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(kTriangles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Lit3D_Ours)->Unit(benchmark::kMillisecond);

using benchglsl::Compile;
using benchglsl::TextOf;

void BM_Lit3D_RawGl(benchmark::State& state) {
  Rig rig;  // the same constants, and the slots the set-up chooses
  if (!rig.ready || Graphics_D3D11_ShaderPack_Open3D() != 1) return state.SkipWithError("no headless device");
  int vertexSlot = 0, pixelSlot = 0;
  // The choice depends on the state the Rig has loaded, so changing its lights or fog can change
  // which shader texts are compiled here.
  Graphics_D3D11_Shader_Select3D(&vertexSlot, &pixelSlot);
  GLuint vs = Compile(GL_VERTEX_SHADER, TextOf(D3D11Packs.shader3D[vertexSlot]));
  GLuint ps = Compile(GL_FRAGMENT_SHADER, TextOf(D3D11Packs.shader3D[pixelSlot]));
  GLuint program = glcore::GlCore_NewProgram();
  gl.glAttachShader(program, vs);
  gl.glAttachShader(program, ps);
  const char* inputs[5] = {"POSITION0", "NORMAL0", "COLOR0", "COLOR1", "TEXCOORD0"};
  // Ties each name to the index used by the attribute pointers further down; it must happen before
  // linking.
  for (GLuint i = 0; i < 5; ++i) gl.glBindAttribLocation(program, i, inputs[i]);
  gl.glBindFragDataLocation(program, 0, "SV_Target0");
  gl.glLinkProgram(program);
  GLint linked = 0;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) return state.SkipWithError("link failed");
  gl.glUseProgram(program);
  // The library buffers' contents in uniform buffers at the blocks' names.
  struct Block {
    const char* name;
    int buffer;
  };
  const Block blocks[] = {{"VS_b0", 0}, {"VS_b1", 1}, {"VS_b2", 2}, {"PS_b0", 0}, {"PS_b1", 4}, {"PS_b2", 5}};
  std::vector<GLuint> ubos;
  GLuint binding = 40;
  for (const Block& b : blocks) {
    const GLuint index = gl.glGetUniformBlockIndex(program, b.name);
    // A block the linked program does not use has no index. It is skipped without using up a
    // binding number, so the numbers stay consecutive from 40.
    if (index == GL_INVALID_INDEX) continue;
    GLuint ubo = glcore::GlCore_NewBuffer();
    gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    const D3D11ConstBuffer* cb = D3D11Backend.libraryBuffers[b.buffer];
    // A one-time copy: constants the library changes after this point do not reach the raw draw.
    gl.glBufferData(GL_UNIFORM_BUFFER, cb->size, cb->system, GL_STATIC_DRAW);
    gl.glUniformBlockBinding(program, index, binding);
    gl.glBindBufferRange(GL_UNIFORM_BUFFER, binding, ubo, 0, cb->size);
    ++binding;
    ubos.push_back(ubo);
  }
  GLuint texture = glcore::GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 46);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  const uint32_t texel = 0xFFFFFFFFu;
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  // The default minifying filter expects mipmaps. With one level only, the texture would be
  // incomplete and not sample as white.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // The sampler holds the unit number, which must equal the 46 passed to glActiveTexture above.
  gl.glUniform1i(gl.glGetUniformLocation(program, "PS_t0"), 46);
  GLuint target = glcore::GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, target);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint fbo = glcore::GlCore_NewFramebuffer();
  glcore::GlCore_BindFramebuffers(fbo, fbo);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  gl.glViewport(0, 0, kSize, kSize);
  gl.glDisable(GL_CULL_FACE);
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_DEPTH_TEST);
  const std::vector<LitVertex> mesh = Mesh();
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(mesh.size() * sizeof(LitVertex));
  GLuint vao = glcore::GlCore_NewVertexArray(), vb = glcore::GlCore_NewBuffer();
  gl.glBindVertexArray(vao);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vb);
  gl.glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
  const GLsizei stride = sizeof(LitVertex);
  gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(12));
  // GL_BGRA as the size swaps the stored blue, green, red order, so bytes 200, 150, 100 arrive as
  // red 100, green 150, blue 200, scaled to 0..1.
  gl.glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(24));
  gl.glVertexAttribPointer(3, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(28));
  gl.glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(32));
  for (GLuint i = 0; i < 5; ++i) gl.glEnableVertexAttribArray(i);
  for (auto _ : state) {
    // Uploads the whole mesh again in every iteration, since the library's draw is also handed the
    // vertices from memory each time.
    gl.glBufferData(GL_ARRAY_BUFFER, bytes, mesh.data(), GL_STREAM_DRAW);
    gl.glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.size()));
    gl.glFinish();
  }
  state.counters["triangles/s"] = benchmark::Counter(static_cast<double>(kTriangles), benchmark::Counter::kIsIterationInvariantRate);
  uint8_t centre[4] = {};
  // Runs after the timed loop and before the framebuffer is unbound, as it reads from the bound
  // one.
  gl.glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  state.counters["centre red"] = centre[0];  // the mesh was drawn: not the cleared 0
  glcore::GlCore_BindFramebuffers(0, 0);
  gl.glBindVertexArray(0);
  gl.glUseProgram(0);
  glcore::GlCore_DeleteFramebuffer(fbo);
  glcore::GlCore_DeleteTexture(target);
  glcore::GlCore_DeleteTexture(texture);
  for (GLuint ubo : ubos) glcore::GlCore_DeleteBuffer(ubo);
  glcore::GlCore_DeleteBuffer(vb);
  glcore::GlCore_DeleteVertexArray(vao);
  glcore::GlCore_DeleteProgram(program);
  glcore::GlCore_DeleteShader(vs);
  glcore::GlCore_DeleteShader(ps);
}
BENCHMARK(BM_Lit3D_RawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered benchmarks exactly.
  const double ours = reporter.Time("BM_Lit3D_Ours"), raw = reporter.Time("BM_Lit3D_RawGl");
  // Both sides draw the same number of triangles, so the speed ratio is the inverted time ratio:
  // raw 7 ms against ours 10 ms gives 0.70. The test also avoids dividing by zero. The result is
  // only printed; the exit code stays 0.
  if (ours > 0 && raw > 0)
    std::printf("triangles per second, ours / raw GL: %.2f (target at least 0.70)\n", raw / ours);
  benchmark::Shutdown();
  return 0;
}
