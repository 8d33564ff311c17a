// The Direct3D 11 model shader choice against raw GL, in one run: 10,000
// triangle-list set-ups, each followed by a small draw (one triangle into a
// 64 x 64 target), cycling through 16 material variants (four second-texture
// blends, alpha test on and off, ordinary and toon kind 2) under one
// directional light. Ours: `MV1_D3D11_ShaderSetup` choosing, binding the
// shader pair and the input layout, then the context's Draw. Raw: the same
// 16 GLSL pairs from the model pack linked once, switched with glUseProgram
// before each glDrawArrays. Each iteration ends with glFinish. Target: ours
// at most 1.5 times the raw time.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_ModelShaderSetupBench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchGlslPeer.h"
#include "BenchRatioReporter.h"
#include "KvD3D11Headless.h"
#include "KvModel.h"
#include "KvModelD3D11.h"
#include "glcore/Glcore.h"

namespace {

using glcore::gl;

// The draws go round the 16 variants 625 times an iteration, and each draw takes a different
// variant from the one before, so a shader pair is never asked for twice running by the same
// variant.
constexpr int kDraws = 10000;
constexpr int kVariants = 16;
constexpr int kSize = 64;

// One triangle of model vertices (64 bytes: position, normal, two colours,
// two coordinate sets).
struct ModelVertex {
  // Byte offsets are 0, 12, 24, 28, 32 and 48. The attribute pointers in the raw run repeat them
  // by hand, so a change here must be made there too.
  float position[3], normal[3];
  uint8_t colour0[4], colour1[4];
  float uv0[4], uv1[4];
};
static_assert(sizeof(ModelVertex) == 64);
const ModelVertex kTriangle[3] = {
    {{-0.2f, 0.2f, 5}, {0, 0, -1}, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0.2f, 0.2f, 5}, {0, 0, -1}, {255, 255, 255, 255}, {255, 255, 255, 255}, {1, 0, 0, 0}, {1, 0, 0, 0}},
    {{-0.2f, -0.2f, 5}, {0, 0, -1}, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 1, 0, 0}, {0, 1, 0, 0}}};

// The headless device, the render target and one mesh whose material is rewritten for each
// variant. Both benchmarks build their own. The constructor returns at the first failure with
// `ready` still false, so callers must test it before using anything else.
struct Rig {
  kvtest::D3D11HeadlessGraphics graphics;
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11Buffer* vertices = nullptr;
  ID3D11ShaderResourceView* white = nullptr;
  ModelBaseMaterial base{};
  ModelMaterial material{};
  ModelMesh mesh{};
  bool ready = false;

  Rig() {
    // Start reports success with a null pointer, while opening the model shader pack reports it
    // with 1.
    if (graphics.Start(kSize, kSize) != nullptr || Graphics_D3D11_ShaderPack_OpenModel() != 1) return;
    ID3D11Device* device = graphics.Device().device;
    ID3D11DeviceContext* context = graphics.Device().context;
    target = graphics.Device().Texture(kSize, kSize, D3D11_BIND_RENDER_TARGET);
    if (target == nullptr || device->CreateRenderTargetView(target, nullptr, &rtv) != S_OK) return;
    const uint32_t texel = 0xFFFFFFFFu;
    ID3D11Texture2D* whiteTexture = graphics.Device().Texture(1, 1, D3D11_BIND_SHADER_RESOURCE, &texel);
    if (whiteTexture == nullptr || device->CreateShaderResourceView(whiteTexture, nullptr, &white) != S_OK) return;
    // The view holds its own reference to the texture, so the one from creation can go now.
    whiteTexture->Release();
    D3D11_BUFFER_DESC bd{sizeof kTriangle, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data{kTriangle, 0, 0};
    if (device->CreateBuffer(&bd, &data, &vertices) != S_OK) return;
    GraphicsSystem.viewF = KV_MATRIX_IDENTITY;
    // x and y pass through unchanged and w stays 1. The triangle's z of 5 becomes 0.5, inside the
    // 0 to 1 depth range.
    Matrix4F projection{};
    projection.m[0][0] = projection.m[1][1] = 1.0f;
    projection.m[2][2] = 0.1f;
    projection.m[3][3] = 1.0f;
    Graphics_D3D11_StateCache_LoadProjectionMatrix(&projection);
    Graphics_D3D11_StateCache_LoadViewMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_LoadWorldMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_EnableLighting(1);
    D3DLIGHT9 light{};
    light.Type = 3;
    light.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    // The light travels towards +z while the triangle's normals point to -z, so the lit side is
    // the one being shaded.
    light.Direction = {0.2f, -0.3f, 1};
    Graphics_D3D11_StateCache_LoadLight(0, &light);
    Graphics_D3D11_StateCache_EnableLight(0, 1);
    Graphics_D3D11_StateCache_SetModulateRGBA(1, 1, 1, 1);
    // This comes after the matrix, light and colour calls above, so that the buffers carry their
    // values. The raw run later copies the `system` side of the same buffers.
    for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i) {
      D3D11Backend.libraryBuffers[i]->changed = 1;
      Graphics_D3D11_ConstBuffer_Upload(D3D11Backend.libraryBuffers[i]);
    }
    ID3D11Buffer* vs[4] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[1]->buffer,
                           D3D11Backend.libraryBuffers[2]->buffer, D3D11Backend.libraryBuffers[3]->buffer};
    // Pixel slots 0, 1 and 2 take library buffers 0, 4 and 5, while the vertex slots take 0 to 3
    // in order. `blockBuffers` in the raw run holds the same table, and the two must stay in step.
    ID3D11Buffer* ps[3] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[4]->buffer,
                           D3D11Backend.libraryBuffers[5]->buffer};
    context->VSSetConstantBuffers(0, 4, vs);
    context->PSSetConstantBuffers(0, 3, ps);
    // One white texel serves every bound slot, so texture contents and sizes play no part in the
    // timing. Slot 6 is left empty.
    ID3D11ShaderResourceView* views[8] = {white, white, white, white, white, white, nullptr, white};
    context->PSSetShaderResources(0, 8, views);
    context->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
    context->RSSetViewports(1, &viewport);
    context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const UINT stride = sizeof(ModelVertex), offset = 0;
    context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
    // The mesh points at the Rig's own members. Variant can therefore change the material in
    // place, but a copied Rig would still point into the first one.
    material.BaseData = &base;
    material.SphereMapTexture = -1;
    mesh.Material = &material;
    ready = true;
  }
  ~Rig() {
    // Clearing the context drops its hold on the views and buffers before they are released. The
    // null checks here and below let a Rig that stopped halfway through construction be torn down
    // as well.
    if (graphics.Device().context != nullptr) graphics.Device().context->ClearState();
    for (IUnknown* o : std::initializer_list<IUnknown*>{white, vertices, rtv, target})
      if (o != nullptr) o->Release();
    Graphics_D3D11_InputLayout_Model_Release();
    // The device goes last, after everything that was created from it.
    graphics.Stop();
  }
  // Variant v: second-texture blend v % 4, alpha test (v / 4) % 2, toon kind
  // 2 for v >= 8.
  void Variant(int v) {
    // Variant 13, for example: 13 % 4 = 1 gives two layers with LayerValue 0, (13 / 4) % 2 = 1
    // turns the alpha test on, and 13 >= 8 selects type 2. When v % 4 is 0, LayerValue becomes -1
    // but the layer count of 1 leaves the second layer out.
    material.DiffuseLayerCount = v % 4 != 0 ? 2 : 1;
    material.DiffuseLayers[1].LayerValue = v % 4 - 1;
    material.AlphaTestEnable = (v / 4) % 2;
    material.AlphaTestMode = 7;
    material.AlphaTestParameter = 0;
    base.Type = v >= 8 ? 2 : 0;
  }
};

void BM_ModelShaderSetup_Ours(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no headless device");
  ID3D11DeviceContext* context = rig.graphics.Device().context;
  // The return value is checked in this pass only; the timed loop repeats the same 16 set-ups
  // without testing it.
  for (int v = 0; v < kVariants; ++v) {  // every variant made once
    rig.Variant(v);
    if (MV1_D3D11_ShaderSetup(&rig.mesh, 0, 0) != 1) return state.SkipWithError("set-up failed");
    context->Draw(3, 0);
  }
  // Drains the warm-up draws so that their cost does not fall into the first timed iteration.
  gl.glFinish();
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      rig.Variant(i % kVariants);
      MV1_D3D11_ShaderSetup(&rig.mesh, 0, 0);
      context->Draw(3, 0);
    }
    // GL may queue draws, so the wait belongs inside the timing; without it an iteration could end
    // with its work still pending.
    gl.glFinish();
  }
  // The library multiplies this by the iteration count and divides by the time: 10,000 draws in 20
  // ms show as 500,000 draws/s.
  state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
  const std::vector<uint8_t> pixels = rig.graphics.Device().ReadTexture(rig.target);
  // Byte (32 x 64 + 27) x 4 = 8300 is the red of column 27, row 32. The triangle spans about
  // columns 26 to 38, and this pixel lies on its filled side whichever way up the rows are stored.
  state.counters["drawn red"] = pixels.size() > 0 ? pixels[(32 * kSize + 27) * 4] : 0;  // inside the triangle
}
BENCHMARK(BM_ModelShaderSetup_Ours)->Unit(benchmark::kMillisecond);

using benchglsl::Compile;
using benchglsl::TextOf;

// The Rig supplies the constant data and the shader choice for each variant; buffers, textures,
// programs and framebuffer are then made again as plain GL objects. All of that happens before the
// timed loop, which is left with a program switch and a draw.
void BM_ModelShaderSetup_RawGl(benchmark::State& state) {
  Rig rig;  // the same constants, and the pairs the choice takes
  if (!rig.ready) return state.SkipWithError("no headless device");
  std::vector<GLuint> programs, shaders;
  // A name's position in this array is its attribute location, and the vertex pointers below use
  // the same numbers.
  const char* inputs[6] = {"POSITION0", "NORMAL0", "COLOR0", "COLOR1", "TEXCOORD0", "TEXCOORD1"};
  // Library buffer for each stage and slot, vertex stage first; -1 means the stage has no block in
  // that slot.
  const int blockBuffers[2][4] = {{0, 1, 2, 3}, {0, 4, 5, -1}};
  std::vector<GLuint> ubos;
  for (int b = 0; b < KV_D3D11_CB_LIBRARY_COUNT; ++b) {
    GLuint ubo = glcore::GlCore_NewBuffer();
    gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    const D3D11ConstBuffer* cb = D3D11Backend.libraryBuffers[b];
    gl.glBufferData(GL_UNIFORM_BUFFER, cb->size, cb->system, GL_STATIC_DRAW);
    // Library buffer b sits at binding point 40 + b, and the block bindings below add the same 40.
    gl.glBindBufferRange(GL_UNIFORM_BUFFER, 40 + b, ubo, 0, cb->size);
    ubos.push_back(ubo);
  }
  GLuint texture = glcore::GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 46);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  const uint32_t texel = 0xFFFFFFFFu;
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
  // incomplete and not sample as white.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  for (int v = 0; v < kVariants; ++v) {
    rig.Variant(v);
    ModelShaderChoice choice{};
    // Asks for the choice without binding it, so the raw programs are linked from the shader pairs
    // picked for the same material settings.
    MV1_D3D11_ShaderChoice(&rig.mesh, 0, 0, &choice);
    GLuint vs = Compile(GL_VERTEX_SHADER, TextOf(D3D11Packs.model[choice.vertexSlot]));
    GLuint ps = Compile(GL_FRAGMENT_SHADER, TextOf(D3D11Packs.model[choice.pixelSlot]));
    GLuint program = glcore::GlCore_NewProgram();
    gl.glAttachShader(program, vs);
    gl.glAttachShader(program, ps);
    // Attribute and output locations take effect at link time, so they must be set before
    // glLinkProgram.
    for (GLuint i = 0; i < 6; ++i) gl.glBindAttribLocation(program, i, inputs[i]);
    gl.glBindFragDataLocation(program, 0, "SV_Target0");
    gl.glLinkProgram(program);
    GLint linked = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) return state.SkipWithError("link failed");
    // glUniform1i writes to the current program, so the program must be in use before its samplers
    // are set.
    gl.glUseProgram(program);
    for (int stage = 0; stage < 2; ++stage) {
      for (int slot = 0; slot < 4; ++slot) {
        if (blockBuffers[stage][slot] < 0) continue;
        const std::string name = std::string(stage == 0 ? "VS_b" : "PS_b") + std::to_string(slot);
        const GLuint index = gl.glGetUniformBlockIndex(program, name.c_str());
        // The linker may drop a block the shader does not use, and its index is then invalid.
        // Samplers below are skipped for the same reason when their location is negative.
        if (index != GL_INVALID_INDEX) gl.glUniformBlockBinding(program, index, 40 + blockBuffers[stage][slot]);
      }
    }
    for (int t = 0; t < 8; ++t) {
      const std::string name = "PS_t" + std::to_string(t);
      GLint location = gl.glGetUniformLocation(program, name.c_str());
      // All the samplers read the white texture on unit 46, so no texture has to be bound between
      // draws.
      if (location >= 0) gl.glUniform1i(location, 46);
    }
    programs.push_back(program);
    shaders.push_back(vs);
    shaders.push_back(ps);
  }
  GLuint target = glcore::GlCore_NewTexture();
  // The target is bound on a unit of its own, so that the white texture stays bound on 46.
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, target);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint fbo = glcore::GlCore_NewFramebuffer();
  glcore::GlCore_BindFramebuffers(fbo, fbo);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  gl.glViewport(0, 0, kSize, kSize);
  // Culling, blending and depth testing are switched off explicitly, so the draws do not depend on
  // state left by the Rig's set-up.
  gl.glDisable(GL_CULL_FACE);
  gl.glDisable(GL_BLEND);
  gl.glDisable(GL_DEPTH_TEST);
  GLuint vao = glcore::GlCore_NewVertexArray(), vb = glcore::GlCore_NewBuffer();
  gl.glBindVertexArray(vao);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vb);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
  const GLsizei stride = sizeof(ModelVertex);
  gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
  gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(12));
  // Colours are normalised, so a byte of 255 reaches the shader as 1.0.
  gl.glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(24));
  gl.glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(28));
  gl.glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(32));
  gl.glVertexAttribPointer(5, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(48));
  for (GLuint i = 0; i < 6; ++i) gl.glEnableVertexAttribArray(i);
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      // The same order of variants as in our run, so both sides switch shaders equally often by
      // variant.
      gl.glUseProgram(programs[i % kVariants]);
      gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    gl.glFinish();
  }
  state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
  uint8_t centre[4] = {};
  gl.glReadPixels(27, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  state.counters["drawn red"] = centre[0];  // the triangle was drawn: not the cleared 0
  // Unbound before deletion, since GL keeps a program that is still current alive until it is
  // replaced. The Rig is destroyed after these calls, so its device is still there for them.
  glcore::GlCore_BindFramebuffers(0, 0);
  gl.glBindVertexArray(0);
  gl.glUseProgram(0);
  glcore::GlCore_DeleteFramebuffer(fbo);
  glcore::GlCore_DeleteTexture(target);
  glcore::GlCore_DeleteTexture(texture);
  for (GLuint ubo : ubos) glcore::GlCore_DeleteBuffer(ubo);
  glcore::GlCore_DeleteBuffer(vb);
  glcore::GlCore_DeleteVertexArray(vao);
  for (GLuint p : programs) glcore::GlCore_DeleteProgram(p);
  for (GLuint s : shaders) glcore::GlCore_DeleteShader(s);
}
BENCHMARK(BM_ModelShaderSetup_RawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_ModelShaderSetup_Ours"), raw = reporter.Time("BM_ModelShaderSetup_RawGl");
  // Here a lower figure is better: 30 ms for ours against 20 ms raw prints 1.50. Both times must
  // be positive, which also guards the division.
  if (ours > 0 && raw > 0) std::printf("time, ours / raw GL: %.2f (target at most 1.50)\n", ours / raw);
  benchmark::Shutdown();
  return 0;
}
