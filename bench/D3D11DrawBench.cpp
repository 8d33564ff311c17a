// Draws of the Direct3D 11 stand-in against the same sequence of raw GL calls
// on the same GL core, in one run: 10,000 draws of one small triangle into a
// 64 x 64 target, the blend state switching between opaque and alpha
// blending before every other draw. Each iteration ends with glFinish on
// both sides. Target: ours at most 1.3 times the raw time.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_D3D11DrawBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "D3D11TestBlob.h"
#include "d3d11.h"
#include "glcore/Glcore.h"

namespace d3d11 {
// Times the same 10,000 small draws twice, once through a Direct3D 11 device and once through
// direct GL calls, so the difference is the cost of the layer between. Both benchmarks first build
// a Stand, whose device brings up the GL core that the raw side needs too. They share the shader
// texts, the triangle and the blend schedule, which must stay equal on both sides for the
// comparison to hold. Objects are made and bound before the timed loop; only blend changes, draws
// and the closing glFinish are inside it.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

using glcore::gl;

constexpr int kDraws = 10000;

// The input names are semantic plus index. The D3D11 side repeats them in its blob and the raw
// side in glBindAttribLocation, so a rename has to be made in all three places.
const char* kVertex =
    "#version 330 core\nin vec4 POSITION0;\nin vec4 COLOR0;\nout vec4 v_colour;\n"
    "void main() { gl_Position = POSITION0; v_colour = COLOR0; }\n";
const char* kPixel = "#version 330 core\nin vec4 v_colour;\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = v_colour; }\n";

// 20 bytes: four floats, then the colour at byte 16. That offset is written by hand in the input
// layout and again in glVertexAttribPointer.
struct Vertex {
  float x, y, z, w;
  uint8_t rgba[4];
};
// Clockwise with y up, the front face under Direct3D's default rasterizer state. The corners at
// plus and minus 0.5 span pixels 16 to 48 of the 64, and alpha 128 gives a blend weight of about
// 0.5.
const Vertex kTriangle[3] = {{-0.5f, 0.5f, 0.5f, 1, {255, 0, 0, 128}},
                             {0.5f, 0.5f, 0.5f, 1, {0, 255, 0, 128}},
                             {-0.5f, -0.5f, 0.5f, 1, {0, 0, 255, 128}}};

struct Stand {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  Stand() {
    // Has to come before the device, as Mesa reads it when the driver loads; the final 0 keeps a
    // value the user has already set.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                             nullptr, &context);
  }
  ~Stand() {
    if (context != nullptr) {
      // Unbinds everything first, so the context gives up its references before it is released.
      context->ClearState();
      context->Release();
    }
    if (device != nullptr) device->Release();
  }
};

void BM_Draws_Ours(benchmark::State& state) {
  Stand s;
  if (s.device == nullptr) return state.SkipWithError("no device");
  std::vector<uint8_t> vsBlob = kvtest::Blob(0, kVertex, {{2, 0, "POSITION0", "POSITION"}, {2, 0, "COLOR0", "COLOR"}});
  std::vector<uint8_t> psBlob = kvtest::Blob(1, kPixel, {{3, 0, "SV_Target0", "SV_Target"}});
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  s.device->CreateVertexShader(vsBlob.data(), vsBlob.size(), nullptr, &vs);
  s.device->CreatePixelShader(psBlob.data(), psBlob.size(), nullptr, &ps);
  D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ID3D11InputLayout* layout = nullptr;
  s.device->CreateInputLayout(elements, 2, vsBlob.data(), vsBlob.size(), &layout);
  D3D11_BUFFER_DESC bd{sizeof kTriangle, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{kTriangle, 0, 0};
  ID3D11Buffer* vb = nullptr;
  s.device->CreateBuffer(&bd, &init, &vb);
  D3D11_TEXTURE2D_DESC td{64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
  ID3D11Texture2D* target = nullptr;
  s.device->CreateTexture2D(&td, nullptr, &target);
  ID3D11RenderTargetView* rtv = nullptr;
  s.device->CreateRenderTargetView(target, nullptr, &rtv);
  D3D11_BLEND_DESC opaque{}, alpha{};
  opaque.RenderTarget[0] = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                            D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  // Colour becomes src * a + dst * (1 - a) and alpha a + dst * (1 - a); the raw loop passes the
  // same factors.
  alpha.RenderTarget[0] = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                           D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  ID3D11BlendState* states[2] = {};
  s.device->CreateBlendState(&opaque, &states[0]);
  s.device->CreateBlendState(&alpha, &states[1]);
  if (vs == nullptr || ps == nullptr || layout == nullptr || vb == nullptr || rtv == nullptr || states[1] == nullptr) {
    return state.SkipWithError("set-up failed");
  }
  UINT stride = sizeof(Vertex), offset = 0;
  s.context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  s.context->IASetInputLayout(layout);
  s.context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  s.context->VSSetShader(vs, nullptr, 0);
  s.context->PSSetShader(ps, nullptr, 0);
  s.context->OMSetRenderTargets(1, &rtv, nullptr);
  D3D11_VIEWPORT viewport{0, 0, 64, 64, 0, 1};
  s.context->RSSetViewports(1, &viewport);
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      // Draws 0 and 1 are opaque, 2 and 3 blended, 4 and 5 opaque again, which makes 5,000 state
      // changes an iteration.
      if ((i & 1) == 0) s.context->OMSetBlendState(states[(i >> 1) & 1], nullptr, D3D11_DEFAULT_SAMPLE_MASK);
      s.context->Draw(3, 0);
    }
    // Waits for the GL to finish, so the time covers the rendering and not just the queuing of
    // calls.
    gl.glFinish();
  }
  s.context->ClearState();
  for (auto* b : states) b->Release();
  rtv->Release();
  target->Release();
  vb->Release();
  layout->Release();
  vs->Release();
  ps->Release();
}
BENCHMARK(BM_Draws_Ours)->Unit(benchmark::kMillisecond);

GLuint Compile(GLenum type, const char* text) {
  GLuint s = glcore::GlCore_NewShader(type);
  gl.glShaderSource(s, 1, &text, nullptr);
  gl.glCompileShader(s);
  return s;
}

void BM_Draws_RawGl(benchmark::State& state) {
  Stand s;  // keeps the core alive
  if (s.device == nullptr) return state.SkipWithError("no device");
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), ps = Compile(GL_FRAGMENT_SHADER, kPixel);
  GLuint program = glcore::GlCore_NewProgram();
  gl.glAttachShader(program, vs);
  gl.glAttachShader(program, ps);
  // Locations take effect at link time, so these calls must precede glLinkProgram; 0 and 1 are the
  // indices of the attribute pointers below.
  gl.glBindAttribLocation(program, 0, "POSITION0");
  gl.glBindAttribLocation(program, 1, "COLOR0");
  gl.glBindFragDataLocation(program, 0, "SV_Target0");
  gl.glLinkProgram(program);
  GLuint vao = glcore::GlCore_NewVertexArray(), vb = glcore::GlCore_NewBuffer();
  gl.glBindVertexArray(vao);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vb);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
  // The pointer calls record the buffer bound to GL_ARRAY_BUFFER at that moment, so vb must
  // already be bound.
  gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  // GL_TRUE scales the bytes to 0..1, as the UNORM format does on the other side: 128 becomes
  // about 0.502.
  gl.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(16));
  gl.glEnableVertexAttribArray(0);
  gl.glEnableVertexAttribArray(1);
  GLuint texture = glcore::GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint fbo = glcore::GlCore_NewFramebuffer();
  glcore::GlCore_BindFramebuffers(fbo, fbo);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl.glUseProgram(program);
  gl.glViewport(0, 0, 64, 64);
  // The triangle is clockwise, a back face by GL's default, so culling would drop it.
  gl.glDisable(GL_CULL_FACE);
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      if ((i & 1) == 0) {
        if ((i >> 1) & 1) {
          gl.glEnable(GL_BLEND);
          gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
          gl.glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        } else {
          gl.glDisable(GL_BLEND);
        }
      }
      gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    gl.glFinish();
  }
  glcore::GlCore_BindFramebuffers(0, 0);
  gl.glBindVertexArray(0);
  glcore::GlCore_DeleteFramebuffer(fbo);
  glcore::GlCore_DeleteTexture(texture);
  glcore::GlCore_DeleteBuffer(vb);
  glcore::GlCore_DeleteVertexArray(vao);
  glcore::GlCore_DeleteProgram(program);
  glcore::GlCore_DeleteShader(vs);
  glcore::GlCore_DeleteShader(ps);
}
BENCHMARK(BM_Draws_RawGl)->Unit(benchmark::kMillisecond);

}  // namespace
