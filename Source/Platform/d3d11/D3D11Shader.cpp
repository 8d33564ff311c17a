// Korvan platform layer: vertex, pixel and geometry shaders of the Direct3D
// 11 stand-in. They take GLSL program blobs (D3D11Blob.h) and compile the
// stage's text at once; compiled HLSL (DXBC, Direct3D 9 tokens) is refused
// with a debug-log line, a compile error with GL's info log. Programs are
// linked from these shaders when they are first drawn with.
#include <new>

#include "d3d11/D3D11.h"
#include "d3d11/D3D11Blob.h"
#include "d3d11/D3D11Child.h"
#include "kernel32/Kernel32.h"

namespace d3d11 {

namespace {

struct ShaderData {
  GLuint Name = 0;
  ProgramBlob Program;
};

template <typename Interface>
class Shader final : public Child<Interface, ShaderData> {
 public:
  Shader(Device* device, const IID& iid) : Child<Interface, ShaderData>(device), iid_(iid) {}

 private:
  ~Shader() override { glcore::GlCore_DeleteShader(this->Name); }
  bool Answers(REFIID iid) const override { return IsEqualIID(iid, iid_); }
  IID iid_;
};

const GLenum kStageTypes[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER};

}  // namespace

HRESULT D3D11_CreateShader(Device* device, int stage, const void* code, SIZE_T size, void** out) {
  if (out != nullptr) *out = nullptr;
  ProgramBlob blob;
  BlobResult read = D3D11_ReadProgramBlob(code, size, &blob);
  if (read == kBlobCompiledHlsl) {
    kernel32::OutputDebugStringA("d3d11: compiled HLSL (DXBC or Direct3D 9 tokens) is not supported; "
                                 "shaders are GLSL program blobs\n");
    return E_INVALIDARG;
  }
  if (read != kBlobRead || blob.Stage != stage) return E_INVALIDARG;
  using namespace glcore;
  GLuint name = GlCore_NewShader(kStageTypes[stage]);
  if (name == 0) return E_OUTOFMEMORY;
  const GLchar* text = blob.Text.c_str();
  gl.glShaderSource(name, 1, &text, nullptr);
  gl.glCompileShader(name);
  GLint compiled = GL_FALSE;
  gl.glGetShaderiv(name, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    GLint length = 0;
    gl.glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    gl.glGetShaderInfoLog(name, static_cast<GLsizei>(log.size()), nullptr, log.data());
    kernel32::OutputDebugStringA(("d3d11: GLSL compile error:\n" + std::string(log.c_str()) + "\n").c_str());
    GlCore_DeleteShader(name);
    return E_INVALIDARG;
  }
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
  made->Program = std::move(blob);
  *out = face;
  return S_OK;
}

}  // namespace d3d11
