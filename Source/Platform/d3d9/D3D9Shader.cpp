// Korvan platform layer: vertex and pixel shaders of the Direct3D 9
// stand-in. They take the project's GLSL program blobs (d3d11/D3D11Blob.h)
// with Direct3D 9's register ranges; Direct3D 9 byte code is refused with a
// log line. A vertex shader's text is wrapped so that its position gets
// Direct3D 9's pixel centres in GL's own clip space (rows mirrored), a pixel
// shader's so that Direct3D 9's alpha test follows it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>

#include "d3d9/D3D9Pipeline.h"
#include "d3d9/D3D9ShaderData.h"

namespace d3d9 {

using namespace glcore;

namespace {

std::atomic<uint64_t> g_serial{0};

size_t Le32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<size_t>(p[3]) << 24; }

// Blob sizes come from the blob's own header: "KVGL", version, stage, 0,
// total size. The project's Direct3D 9 programs put "KVG9" and a comment
// token (its length in words in the high half; the constant table) before
// that blob: *skip is the blob's offset in the code.
size_t BlobSize(const DWORD* function, size_t* skip) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(function);
  *skip = 0;
  if (std::memcmp(p, "KVG9", 4) == 0) {
    if ((function[1] & 0xFFFFu) != 0xFFFEu) return 0;
    *skip = 8 + static_cast<size_t>(function[1] >> 16) * 4;
    p += *skip;
  }
  if (std::memcmp(p, "KVGL", 4) != 0) return 0;
  size_t size = Le32At(p + 8);
  return size == 0 ? 0 : *skip + size;
}

template <typename Interface>
class Shader final : public Interface, public ShaderProgram {
 public:
  explicit Shader(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
      this->AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFunction(void* data, UINT* size) override {
    if (size == nullptr) return D3DERR_INVALIDCALL;
    if (data != nullptr) std::memcpy(data, Function.data(), Function.size());
    *size = static_cast<UINT>(Function.size());
    return D3D_OK;
  }

 private:
  ~Shader() {
    D3D9_ForgetShader(device_, Serial);
    if (Name != 0) GlCore_DeleteShader(Name);
    for (auto& row : FixedVertexNames)
      for (GLuint name : row)
        if (name != 0) GlCore_DeleteShader(name);
    device_->Release();
  }
  std::atomic<ULONG> refs_{1};
  IDirect3DDevice9* device_;
};

}  // namespace

GLuint D3D9_CompileStage(GLenum type, const std::string& text) {
  GLuint name = GlCore_NewShader(type);
  if (name == 0) return 0;
  const GLchar* source = text.c_str();
  gl.glShaderSource(name, 1, &source, nullptr);
  gl.glCompileShader(name);
  GLint ok = GL_FALSE;
  gl.glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    gl.glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    gl.glGetShaderInfoLog(name, static_cast<GLsizei>(log.size()), nullptr, log.data());
    D3D9_Log(("d3d9: GLSL compile error:\n" + std::string(log.c_str()) + "\n").c_str());
    GlCore_SetShaderMessage(log.c_str());
    GlCore_DeleteShader(name);
    return 0;
  }
  return name;
}

// Triangles and points move exactly half a pixel, so that textures are
// sampled where Direct3D 9 samples them. A centre that then lies on an edge
// is GL's tie to break, which Mesa's rasterisers break by the clip origin:
// under the lower-left origin, with rows mirrored by the vertex stages, a
// centre on a left or top edge is inside and one on a right or bottom edge
// outside, Direct3D 9's top-left rule; under the upper-left origin top and
// bottom change places. So the stand-in's draws run under the lower-left
// origin. Lines move 1/64 pixel more than half to the right and 1/256 less
// than half down: a horizontal span from l - 0.5 to r + 0.5 then starts just
// outside the diamond of pixel l - 1 and ends just past the diamond of pixel
// r, so it lights l to r whatever GL's rounding (Direct3D 9's diamond rule at
// the corners), where an exact half pixel would put both ends on a diamond's
// edge.
void D3D9_PixelNudge(D3DPRIMITIVETYPE type, float* nudge) {
  const bool line = type == D3DPT_LINELIST || type == D3DPT_LINESTRIP;
  nudge[0] = line ? 1.03125f : 1.0f;
  nudge[1] = line ? 0.9921875f : 1.0f;
}

std::string D3D9_VertexWrapper(const std::string& text) {
  static const std::regex kMain(R"(\bvoid\s+main\s*\()");
  std::string s = std::regex_replace(text, kMain, "void kv_main(", std::regex_constants::format_first_only);
  s += "\nuniform vec4 uKvViewport;\nuniform vec4 uKvNudge;\nvoid main() {\n  kv_main();\n"
       "  gl_Position.x += gl_Position.w * uKvNudge.x / uKvViewport.z;\n"
       "  gl_Position.y -= gl_Position.w * uKvNudge.y / uKvViewport.w;\n"
       "  gl_Position.y = -gl_Position.y;\n  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
  s += "}\n";
  return s;
}

std::string D3D9_FogBlendText(int table, const std::string& colour) {
  std::string s = "  {\n";
  if (table != 0) {
    s += "    float kvSpan = uFog.y - uFog.x;\n"
         "    if (abs(kvSpan) < 1e-6) kvSpan = kvSpan < 0.0 ? -1e-6 : 1e-6;\n"
         "    float kvDepth = vDepth;\n";
    if (table == D3DFOG_LINEAR) s += "    float kvFog = (uFog.y - kvDepth) / kvSpan;\n";
    else if (table == D3DFOG_EXP) s += "    float kvFog = exp(-kvDepth * uFog.z);\n";
    else s += "    float kvFog = exp(-(kvDepth * uFog.z) * (kvDepth * uFog.z));\n";
    s += "    kvFog = clamp(kvFog, 0.0, 1.0);\n";
  } else {
    s += "    float kvFog = clamp(vFog, 0.0, 1.0);\n";
  }
  s += "    " + colour + ".rgb = mix(uFogColour.rgb, " + colour + ".rgb, kvFog);\n  }\n";
  return s;
}

std::string D3D9_PixelWrapper(const std::string& text, const d3d11::ProgramBlob& blob, int fog) {
  // Colour 0: the blob's output of slot 0, else the output at location 0,
  // else the first vec4 output (GL puts a lone output at location 0).
  std::string colour;
  for (const d3d11::ProgramEntry& e : blob.Entries) {
    if (e.Kind == d3d11::kOutputEntry && e.Slot == 0) colour = e.Name;
  }
  static const std::regex kLocationZero(R"(layout\s*\(\s*location\s*=\s*0\s*\)\s*out\s+vec4\s+(\w+))");
  static const std::regex kAnyOutput(R"((^|[;\n}])\s*(layout\s*\([^)]*\)\s*)?out\s+vec4\s+(\w+))");
  std::smatch m;
  if (colour.empty() && std::regex_search(text, m, kLocationZero)) colour = m[1].str();
  if (colour.empty() && std::regex_search(text, m, kAnyOutput)) colour = m[3].str();
  static const std::regex kMain(R"(\bvoid\s+main\s*\()");
  if (colour.empty() || !std::regex_search(text, kMain)) return d3d11::D3D11_WithTexelSteps(text);
  std::string s = std::regex_replace(text, kMain, "void kv_main(", std::regex_constants::format_first_only);
  s += "\nuniform int uKvAlphaFunc;\nuniform int uKvAlphaRef;\n";
  if (fog != 0) s += "in float vFog;\nin float vDepth;\nuniform vec4 uFog;\nuniform vec4 uFogColour;\n";
  s += "void main() {\n  kv_main();\n";
  if (fog != 0) s += D3D9_FogBlendText(fog - 1, colour);
  s += "  int f = uKvAlphaFunc;\n"
       "  if (f != 0 && f != 8) {\n"
       "    int a8 = int(floor(clamp(" + colour + ".a, 0.0, 1.0) * 255.0 + 0.5));\n"
       "    int r = uKvAlphaRef;\n"
       "    bool pass = f == 2 ? a8 < r : f == 3 ? a8 == r : f == 4 ? a8 <= r : f == 5 ? a8 > r :\n"
       "                f == 6 ? a8 != r : f == 7 ? a8 >= r : false;\n"
       "    if (!pass) discard;\n  }\n}\n";
  return d3d11::D3D11_WithTexelSteps(s);
}

HRESULT D3D9_NewShader(IDirect3DDevice9* device, bool pixel, const DWORD* function, void** out) {
  if (out != nullptr) *out = nullptr;
  GlCore_SetShaderMessage(std::string());
  if (function == nullptr || out == nullptr) return D3DERR_INVALIDCALL;
  if ((function[0] & 0xFFFF0000u) == 0xFFFE0000u || (function[0] & 0xFFFF0000u) == 0xFFFF0000u) {
    D3D9_Log("d3d9: Direct3D 9 shader byte code is not run by this device; shaders are GLSL program blobs\n");
    return D3DERR_INVALIDCALL;
  }
  size_t skip = 0;
  size_t size = BlobSize(function, &skip);
  d3d11::ProgramBlob blob;
  if (size == 0 ||
      d3d11::D3D11_ReadProgramBlob(reinterpret_cast<const uint8_t*>(function) + skip, size - skip, &blob, true) !=
          d3d11::kBlobRead ||
      blob.Stage != (pixel ? d3d11::kPixelStage : d3d11::kVertexStage)) {
    D3D9_Log("d3d9: a shader that is not a GLSL program blob of its stage is refused\n");
    return D3DERR_INVALIDCALL;
  }
  // Direct3D 9 applies the alpha test after any pixel shader: the pixel
  // stage carries it.
  GLuint name = D3D9_CompileStage(pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER,
                                  pixel ? D3D9_PixelWrapper(blob.Text, blob) : D3D9_VertexWrapper(blob.Text));
  if (name == 0) return D3DERR_INVALIDCALL;
  ShaderProgram* program = nullptr;
  if (pixel) {
    auto* s = new (std::nothrow) Shader<IDirect3DPixelShader9>(device);
    program = s;
    *out = static_cast<IDirect3DPixelShader9*>(s);
  } else {
    auto* s = new (std::nothrow) Shader<IDirect3DVertexShader9>(device);
    program = s;
    *out = static_cast<IDirect3DVertexShader9*>(s);
  }
  if (program == nullptr) {
    GlCore_DeleteShader(name);
    return E_OUTOFMEMORY;
  }
  program->Name = name;
  program->Pixel = pixel;
  program->Serial = ++g_serial;
  program->Program = std::move(blob);
  program->Function.assign(reinterpret_cast<const uint8_t*>(function),
                           reinterpret_cast<const uint8_t*>(function) + size);
  if (pixel) {
    static const std::regex kCoordInput(R"(\bin\s+(float|vec2|vec3|vec4)\s+TEXCOORD([0-7])\s*;)");
    const std::string& text = program->Program.Text;
    for (std::sregex_iterator m(text.begin(), text.end(), kCoordInput), end; m != end; ++m) {
      const std::string type = (*m)[1].str();
      program->CoordSizes[(*m)[2].str()[0] - '0'] = static_cast<uint8_t>(type == "float" ? 1 : type[3] - '0');
    }
  }
  for (const d3d11::ProgramEntry& e : program->Program.Entries) {
    if (e.Kind >= d3d11::kFloatRegisterEntry) {
      int count = e.Semantic.empty() ? 1 : std::atoi(e.Semantic.c_str());
      program->Registers.push_back({e.Kind, e.Slot, count > 0 ? count : 1, e.Name});
    }
  }
  return D3D_OK;
}

GLuint D3D9_FixedVertexPixelStage(ShaderProgram* program, bool flat, int fog) {
  if (fog < 0 || fog > 4) fog = 0;
  if (!flat && fog == 0) return program->Name;
  GLuint& name = program->FixedVertexNames[flat ? 1 : 0][fog];
  if (name == 0) {
    static const std::regex kColourInputs(R"((^|\n)(\s*)(in\s+vec4\s+COLOR[01]\b))");
    const std::string& text = program->Program.Text;
    name = D3D9_CompileStage(GL_FRAGMENT_SHADER,
                             D3D9_PixelWrapper(flat ? std::regex_replace(text, kColourInputs, "$1$2flat $3") : text,
                                               program->Program, fog));
  }
  return name;
}

ShaderProgram* D3D9_ShaderProgram(IUnknown* shader) {
  if (shader == nullptr) return nullptr;
  if (auto* s = dynamic_cast<Shader<IDirect3DPixelShader9>*>(shader)) return s;
  if (auto* s = dynamic_cast<Shader<IDirect3DVertexShader9>*>(shader)) return s;
  return nullptr;
}

}  // namespace d3d9
