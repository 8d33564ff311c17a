// Korvan platform layer: vertex, pixel and geometry shaders of the Direct3D
// 11 stand-in. They take GLSL program blobs (D3D11Blob.h) and compile the
// stage's text at once; compiled HLSL (DXBC, Direct3D 9 tokens) is refused
// with a debug-log line, a compile error with GL's info log (which
// Korvan_GetShaderCompilerMessage gives the application too). Programs are
// linked from these shaders when they are first drawn with.
#include <atomic>
#include <new>
#include <regex>

#include "d3d11/D3D11.h"
#include "d3d11/D3D11Blob.h"
#include "d3d11/D3D11Child.h"
#include "d3d11/D3D11Pipeline.h"
#include "d3d11/D3D11State.h"
#include "kernel32/Kernel32.h"

namespace d3d11 {

namespace {

std::atomic<uint64_t> g_serial{0};

template <typename Interface>
class Shader final : public Child<Interface, ShaderData> {
 public:
  Shader(Device* device, const IID& iid) : Child<Interface, ShaderData>(device), iid_(iid) {}

 private:
  ~Shader() override {
    if (Pipeline* p = D3D11_PipelineOf(this->device_->ImmediateContext())) p->ForgetShader(this->Serial);
    if (this->PlainName != this->Name) glcore::GlCore_DeleteShader(this->PlainName);
    glcore::GlCore_DeleteShader(this->Name);
  }
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, iid_); }
  IID iid_;
};

const GLenum kStageTypes[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER};

// The last stage before the rasteriser moves Direct3D's clip space into GL's
// under GL's lower-left origin (D3D11Draw.cpp says why): y mirrored, so that
// row 0 stays on top; without clip control also z from [0, w] to [-w, w].
std::string Shader_WithEpilogue(int stage, const std::string& text) {
  static const std::regex kMain(R"(\bvoid\s+main\s*\()");
  static const std::regex kVersion(R"(^[ \t]*#[ \t]*version[^\n]*\n)");
  const std::string depth =
      glcore::GlCore_Caps().ClipControl ? "" : "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
  if (stage == kVertexStage) {
    return std::regex_replace(text, kMain, "void kv_main(", std::regex_constants::format_first_only) +
           "\nvoid main() {\n  kv_main();\n  gl_Position.y = -gl_Position.y;\n" + depth + "}\n";
  }
  const std::string emit =
      "void kv_emit() {\n  gl_Position.y = -gl_Position.y;\n" + depth +
      "  EmitVertex();\n}\n#define EmitVertex kv_emit\n";
  std::smatch version;
  if (!std::regex_search(text, version, kVersion)) return emit + text;
  size_t at = static_cast<size_t>(version.position(0) + version.length(0));
  return text.substr(0, at) + emit + text.substr(at);
}

// Compiles one stage; 0 (the info log written to the debug log) on failure.
GLuint Shader_Compile(int stage, const std::string& text) {
  using namespace glcore;
  GLuint name = GlCore_NewShader(kStageTypes[stage]);
  if (name == 0) return 0;
  const GLchar* source = text.c_str();
  gl.glShaderSource(name, 1, &source, nullptr);
  gl.glCompileShader(name);
  GLint compiled = GL_FALSE;
  gl.glGetShaderiv(name, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    GLint length = 0;
    gl.glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    gl.glGetShaderInfoLog(name, static_cast<GLsizei>(log.size()), nullptr, log.data());
    kernel32::OutputDebugStringA(("d3d11: GLSL compile error:\n" + std::string(log.c_str()) + "\n").c_str());
    GlCore_SetShaderMessage(log.c_str());
    GlCore_DeleteShader(name);
    return 0;
  }
  return name;
}

bool Shader_NeedsEpilogue(int stage) { return stage != kPixelStage; }

}  // namespace

ShaderData* D3D11_ShaderOf(ID3D11DeviceChild* shader, int stage) {
  ShaderData* data = dynamic_cast<ShaderData*>(shader);
  return data != nullptr && data->Stage == stage ? data : nullptr;
}

GLuint D3D11_PlainVertexShader(ShaderData& shader) {
  if (shader.PlainName == 0) shader.PlainName = Shader_Compile(kVertexStage, shader.Program.Text);
  return shader.PlainName;
}

HRESULT D3D11_CreateShader(Device* device, int stage, const void* code, SIZE_T size, void** out) {
  if (out != nullptr) *out = nullptr;
  glcore::GlCore_SetShaderMessage(std::string());
  ProgramBlob blob;
  BlobResult read = D3D11_ReadProgramBlob(code, size, &blob);
  if (read == kBlobCompiledHlsl) {
    kernel32::OutputDebugStringA("d3d11: compiled HLSL (DXBC or Direct3D 9 tokens) is not supported; "
                                 "shaders are GLSL program blobs\n");
    return E_INVALIDARG;
  }
  if (read != kBlobRead || blob.Stage != stage) return E_INVALIDARG;
  bool epilogue = Shader_NeedsEpilogue(stage);
  GLuint name = Shader_Compile(stage, epilogue               ? Shader_WithEpilogue(stage, blob.Text)
                                      : stage == kPixelStage ? D3D11_WithTexelSteps(blob.Text)
                                                             : blob.Text);
  if (name == 0) return E_INVALIDARG;
  using glcore::GlCore_DeleteShader;
  if (out == nullptr) {
    GlCore_DeleteShader(name);
    return S_FALSE;
  }
  ShaderData* made = nullptr;
  void* face = nullptr;
  if (stage == kVertexStage) {
    auto* s = new (std::nothrow) Shader<ID3D11VertexShader>(device, IID_ID3D11VertexShader);
    made = s, face = static_cast<ID3D11VertexShader*>(s);
  } else if (stage == kPixelStage) {
    auto* s = new (std::nothrow) Shader<ID3D11PixelShader>(device, IID_ID3D11PixelShader);
    made = s, face = static_cast<ID3D11PixelShader*>(s);
  } else {
    auto* s = new (std::nothrow) Shader<ID3D11GeometryShader>(device, IID_ID3D11GeometryShader);
    made = s, face = static_cast<ID3D11GeometryShader*>(s);
  }
  if (made == nullptr) {
    GlCore_DeleteShader(name);
    return E_OUTOFMEMORY;
  }
  made->Name = name;
  made->PlainName = epilogue ? 0 : name;
  made->Stage = stage;
  made->Serial = ++g_serial;
  made->Program = std::move(blob);
  *out = face;
  return S_OK;
}

}  // namespace d3d11
