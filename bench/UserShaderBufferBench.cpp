// A user vertex buffer of 100,000 triangles (88-byte shader vertices) drawn
// with a user vertex and pixel shader through the library (graphics core,
// Direct3D 11 back end, GL stand-in, headless), against raw GL drawing the
// same bytes with the same GLSL on the same GL core, in one run. Triangles
// are small (about 2 pixels each) so that vertex work, not fill, dominates.
// Each iteration ends with glFinish on both sides. Target: ours at least 0.8
// times the raw triangles per second.
// Run headless: LIBGL_ALWAYS_SOFTWARE=1 build/bench/bench_UserShaderBufferBench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchRatioReporter.h"
#include "D3D11TestBlob.h"
#include "KvD3D11Headless.h"
#include "KvDraw3D.h"
#include "KvGraphicsShader.h"
#include "glcore/Glcore.h"

namespace {

using glcore::gl;

constexpr int kTriangles = 100000;
constexpr int kSize = 64;

// The names POSITION0, COLOR0 and VS_b4 are repeated in the blob entries and in the raw GL set-up,
// and have to stay the same in all three places.
const char* kVertex =
    "#version 330 core\n"
    "layout(std140) uniform VS_b4 { vec4 offset; } user;\n"
    "in vec3 POSITION0;\nin vec4 COLOR0;\nout vec4 v_colour;\n"
    "void main() { gl_Position = vec4(POSITION0.xy + user.offset.xy, 0.5, 1.0); v_colour = COLOR0; }\n";
const char* kPixel =
    "#version 330 core\nin vec4 v_colour;\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = v_colour; }\n";

// Small triangles spread over the target, in clip coordinates.
std::vector<ShaderVertex3D> Mesh() {
  std::vector<ShaderVertex3D> v(kTriangles * 3);
  const float pixel = 2.0f / kSize;
  for (int t = 0; t < kTriangles; ++t) {
    // One pixel is 2 / 64 = 0.03125 in clip units. Triangle 70 lands in column 6, row 1, at x =
    // -0.8125, y = 0.96875. The grid repeats after 4,096 triangles, so the mesh covers the target
    // about 24 times.
    const float x = -1.0f + pixel * static_cast<float>(t % kSize), y = 1.0f - pixel * static_cast<float>((t / kSize) % kSize);
    // A right triangle with legs of two pixels, so an area of two pixels.
    const float corners[3][2] = {{x, y}, {x + 2 * pixel, y}, {x, y - 2 * pixel}};
    for (int i = 0; i < 3; ++i) {
      ShaderVertex3D& out = v[t * 3 + i];
      out.position = Vector3F{corners[i][0], corners[i][1], 0};
      // The product wraps at 32 bits and the shift leaves 24 bits of colour below a full alpha:
      // triangle 1 gives 0x9E3779B1, so 0xFF9E3779.
      out.diffuse = 0xFF000000u | static_cast<uint32_t>(t * 2654435761u >> 8);
    }
  }
  return v;
}

void BM_UserBuffer_Ours(benchmark::State& state) {
  kvtest::D3D11HeadlessGraphics rig;
  // Start returns null on success and otherwise the text of the error.
  if (const char* failed = rig.Start(kSize, kSize)) return state.SkipWithError(failed);
  // The 4 beside VS_b4 is the slot that BindConstantBuffer fills below.
  std::vector<uint8_t> vs = kvtest::Blob(0, kVertex, {{0, 4, "VS_b4", ""}, {2, 0, "POSITION0", "POSITION"},
                                                      {2, 0, "COLOR0", "COLOR"}});
  std::vector<uint8_t> ps = kvtest::Blob(1, kPixel, {{3, 0, "SV_Target0", "SV_Target"}});
  const int vertexShader = CreateVertexShaderFromMemory(vs.data(), static_cast<int>(vs.size()));
  const int pixelShader = CreatePixelShaderFromMemory(ps.data(), static_cast<int>(ps.size()));
  const int buffer = CreateVertexBuffer(kTriangles * 3, 1);
  // 16 bytes hold the single vec4 of VS_b4.
  const int constants = CreateShaderConstantBuffer(16);
  std::vector<ShaderVertex3D> mesh = Mesh();
  // The tests run left to right and stop at the first failure, so nothing is written or bound
  // unless all four handles are valid.
  if (vertexShader < 0 || pixelShader < 0 || buffer < 0 || constants < 0 ||
      WriteVertexBuffer(0, mesh.data(), kTriangles * 3, buffer) != 0 || UseVertexShader(vertexShader) != 0 ||
      UsePixelShader(pixelShader) != 0 || BindConstantBuffer(constants, KV_SHADER_VERTEX, 4) != 0)
    return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    if (DrawVertexBufferTriangles3DToShader(buffer) != 0) return state.SkipWithError("draw failed");
    // Waits until the drawing is finished; without it the time would cover little more than
    // handing over the commands.
    gl.glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_UserBuffer_Ours)->Unit(benchmark::kMillisecond);

GLuint Compile(GLenum type, const char* text) {
  GLuint s = glcore::GlCore_NewShader(type);
  gl.glShaderSource(s, 1, &text, nullptr);
  gl.glCompileShader(s);
  return s;
}

void BM_UserBuffer_RawGl(benchmark::State& state) {
  kvtest::D3D11HeadlessDevice device;  // keeps the GL core alive
  if (!device.Ok()) return state.SkipWithError("no device");
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), ps = Compile(GL_FRAGMENT_SHADER, kPixel);
  GLuint program = glcore::GlCore_NewProgram();
  gl.glAttachShader(program, vs);
  gl.glAttachShader(program, ps);
  // Locations take effect only at link time, so they are set before glLinkProgram. 0 and 1 match
  // the glVertexAttribPointer calls below.
  gl.glBindAttribLocation(program, 0, "POSITION0");
  gl.glBindAttribLocation(program, 1, "COLOR0");
  gl.glBindFragDataLocation(program, 0, "SV_Target0");
  gl.glLinkProgram(program);
  // The block index exists only after linking. Binding point 4 is the one glBindBufferRange uses
  // below.
  gl.glUniformBlockBinding(program, gl.glGetUniformBlockIndex(program, "VS_b4"), 4);
  std::vector<ShaderVertex3D> mesh = Mesh();
  GLuint vao = glcore::GlCore_NewVertexArray(), vb = glcore::GlCore_NewBuffer(), ubo = glcore::GlCore_NewBuffer();
  gl.glBindVertexArray(vao);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vb);
  // Uploads 300,000 vertices of 88 bytes, 26.4 MB, once before timing.
  gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.size() * sizeof(ShaderVertex3D)), mesh.data(),
                  GL_STATIC_DRAW);
  gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(ShaderVertex3D), nullptr);
  // The colour is a 0xAARRGGBB value, stored as blue, green, red, alpha on a little-endian
  // machine; GL_BGRA puts the channels back in order and requires normalised input. The 64 is the
  // byte offset of the colour in the vertex and must follow any change to ShaderVertex3D.
  gl.glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ShaderVertex3D), reinterpret_cast<void*>(64));
  gl.glEnableVertexAttribArray(0);
  gl.glEnableVertexAttribArray(1);
  // A zero offset leaves the mesh where Mesh placed it.
  const float offset[4] = {};
  gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo);
  gl.glBufferData(GL_UNIFORM_BUFFER, sizeof offset, offset, GL_STATIC_DRAW);
  gl.glBindBufferRange(GL_UNIFORM_BUFFER, 4, ubo, 0, sizeof offset);
  GLuint texture = glcore::GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  // Only reserves storage; the texture serves as the render target.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint fbo = glcore::GlCore_NewFramebuffer();
  glcore::GlCore_BindFramebuffers(fbo, fbo);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl.glUseProgram(program);
  gl.glViewport(0, 0, kSize, kSize);
  // With culling, depth test and blending off, no triangle is dropped for its winding or depth,
  // and later ones simply overwrite earlier ones.
  gl.glDisable(GL_CULL_FACE);
  gl.glDisable(GL_DEPTH_TEST);
  gl.glDisable(GL_BLEND);
  for (auto _ : state) {
    gl.glDrawArrays(GL_TRIANGLES, 0, kTriangles * 3);
    gl.glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
  // Everything is unbound before it is deleted, since GL puts off deleting a program that is still
  // in use.
  glcore::GlCore_BindFramebuffers(0, 0);
  gl.glBindVertexArray(0);
  gl.glUseProgram(0);
  glcore::GlCore_DeleteFramebuffer(fbo);
  glcore::GlCore_DeleteTexture(texture);
  glcore::GlCore_DeleteBuffer(vb);
  glcore::GlCore_DeleteBuffer(ubo);
  glcore::GlCore_DeleteVertexArray(vao);
  glcore::GlCore_DeleteProgram(program);
  glcore::GlCore_DeleteShader(vs);
  glcore::GlCore_DeleteShader(ps);
}
BENCHMARK(BM_UserBuffer_RawGl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Keeps a value the caller has already set. It has to come before the benchmarks create a GL
  // context, which is when the variable is read.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Time("BM_UserBuffer_Ours"), raw = reporter.Time("BM_UserBuffer_RawGl");
  // Both times must be positive, which also guards the division. Each side draws the same number
  // of triangles per iteration, so the ratio of rates is the inverse ratio of times: ours at 10 ms
  // against raw at 9 ms prints 0.90.
  if (ours > 0 && raw > 0)
    std::printf("triangles per second, ours / raw GL = %.2f (target >= 0.8)\n", raw / ours);
  benchmark::Shutdown();
  return 0;
}
