// Shaders of the Direct3D 11 stand-in from GLSL program blobs: blobs built
// here by the documented layout compile for their stage; compiled HLSL,
// truncated and inconsistent blobs and GLSL that does not compile are
// refused with E_INVALIDARG and make nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d11.h"
#include "D3D11TestBlob.h"
#include "d3d11/D3D11Blob.h"
#include "glcore/Glcore.h"

namespace d3d11 {
// Declared by hand inside the namespace so the tests call this library's own entry point by its
// qualified name; the signature has to stay in step with the definition, or the link fails.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11shadertest {

namespace {

// Runs during static initialisation, before main and so before a test can create a device. setenv
// returns 0 on success, so true means the variable is in place; the device test asserts it first.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

using kvtest::Blob;
using Entry = kvtest::BlobEntry;
using kvtest::BlobPut32;

// The block VS_b0 and the input POSITION0 are the names that the entry lists below refer to.
const char* kVertex =
    "#version 330 core\nlayout(std140) uniform VS_b0 { vec4 offset; };\nin vec4 POSITION0;\n"
    "void main() { gl_Position = POSITION0 + offset; }\n";
const char* kPixel = "#version 330 core\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = vec4(1.0); }\n";
const char* kGeometry =
    "#version 330 core\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
    "void main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); }\n";

// Two entries of different kinds go in, and stage, text and entry order must come back unchanged.
// The constant block has no semantic, which reads back as an empty string.
TEST(D3D11BlobTest, ReadsTheDocumentedLayout) {
  std::vector<uint8_t> blob = Blob(0, kVertex, {{0, 0, "VS_b0", ""}, {2, 0, "POSITION0", "POSITION"}});
  d3d11::ProgramBlob program;
  ASSERT_EQ(d3d11::D3D11_ReadProgramBlob(blob.data(), blob.size(), &program), d3d11::kBlobRead);
  EXPECT_EQ(program.Stage, d3d11::kVertexStage);
  EXPECT_EQ(program.Text, kVertex);
  ASSERT_EQ(program.Entries.size(), 2u);
  EXPECT_EQ(program.Entries[0].Name, "VS_b0");
  EXPECT_EQ(program.Entries[0].Semantic, "");
  EXPECT_EQ(program.Entries[1].Kind, d3d11::kInputEntry);
  EXPECT_EQ(program.Entries[1].Semantic, "POSITION");
}

TEST(D3D11BlobTest, Refusals) {
  // The one entry starts at byte 28, right after the header: its kind is at byte 28 and its 16-bit
  // name offset at byte 30. The cases below patch these positions.
  const std::vector<uint8_t> good = Blob(1, kPixel, {{1, 3, "PS_t3", ""}});
  // Overwrites bytes in a copy and never grows it, so each patched case differs from the good blob
  // only in that field. The patch has to fit inside the blob.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  std::vector<uint8_t> dxbc = good;
  std::memcpy(dxbc.data(), "DXBC", 4);
  // Numbers are little-endian: 00 02 FE FF reads as 0xFFFE0200. The entry offset 0xFFFFFFFC
  // catches 32-bit sums, since adding 4 gives 0 and would pass a plain end check.
  const struct {
    std::vector<uint8_t> blob;
    d3d11::BlobResult result;
    const char* what;
  } cases[] = {
      {dxbc, d3d11::kBlobCompiledHlsl, "DXBC"},
      {{0x00, 0x02, 0xFE, 0xFF, 0, 0, 0, 0}, d3d11::kBlobCompiledHlsl, "vs_2_0 token"},
      {{0x00, 0x03, 0xFF, 0xFF, 0, 0, 0, 0}, d3d11::kBlobCompiledHlsl, "ps_3_0 token"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 20), d3d11::kBlobMalformed, "truncated header"},
      {std::vector<uint8_t>(good.begin(), good.end() - 1), d3d11::kBlobMalformed, "truncated text"},
      {with(4, {2, 0}), d3d11::kBlobMalformed, "version 2"},
      {with(6, {3}), d3d11::kBlobMalformed, "unknown stage"},
      {with(12, {0xFF, 0xFF, 0, 0}), d3d11::kBlobMalformed, "text offset past the end"},
      {with(16, {0xFF, 0xFF, 0xFF, 0xFF}), d3d11::kBlobMalformed, "text length past the end"},
      {with(20, {0xFF, 0xFF, 0xFF, 0x0F}), d3d11::kBlobMalformed, "entry count past the end"},
      {with(24, {0xFC, 0xFF, 0xFF, 0xFF}), d3d11::kBlobMalformed, "entry offset wrapping"},
      {with(28, {4}), d3d11::kBlobMalformed, "unknown entry kind"},
      {with(30, {0xF0, 0xFF}), d3d11::kBlobMalformed, "name offset past the end"},
      {with(30, {2, 0}), d3d11::kBlobMalformed, "name offset inside the header"},
      {with(0, {'K', 'V', 'G', 'X'}), d3d11::kBlobMalformed, "other magic"},
      {{}, d3d11::kBlobMalformed, "empty"},
  };
  for (const auto& c : cases) {
    d3d11::ProgramBlob program;
    EXPECT_EQ(d3d11::D3D11_ReadProgramBlob(c.blob.data(), c.blob.size(), &program), c.result) << c.what;
  }
  // A name that runs to the end without its terminator.
  std::vector<uint8_t> open = Blob(1, "", {{1, 0, "x", ""}});
  // With the last byte cut off, the offsets at 8 and 12 are set to the new length. The empty text
  // then still lies within the blob, leaving the unterminated string as the reason for refusal.
  open.resize(open.size() - 1);
  BlobPut32(open, 8, static_cast<uint32_t>(open.size()));
  BlobPut32(open, 12, static_cast<uint32_t>(open.size()));
  d3d11::ProgramBlob program;
  EXPECT_EQ(d3d11::D3D11_ReadProgramBlob(open.data(), open.size(), &program), d3d11::kBlobMalformed);
}

TEST(D3D11ShaderTest, StagesCompileAndBadBlobsMakeNothing) {
  ASSERT_TRUE(g_software);
  // Taken before the device exists, so the comparison at the end covers the device, the context
  // and every shader, refused ones included.
  int live = glcore::GlCore_LiveObjects();
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     &device, nullptr, &context),
            S_OK);
  std::vector<uint8_t> vs = Blob(0, kVertex, {{0, 0, "VS_b0", ""}});
  std::vector<uint8_t> ps = Blob(1, kPixel);
  std::vector<uint8_t> gs = Blob(2, kGeometry);
  ID3D11VertexShader* vertex = nullptr;
  ID3D11PixelShader* pixel = nullptr;
  ID3D11GeometryShader* geometry = nullptr;
  EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertex), S_OK);
  EXPECT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixel), S_OK);
  EXPECT_EQ(device->CreateGeometryShader(gs.data(), gs.size(), nullptr, &geometry), S_OK);
  ASSERT_NE(vertex, nullptr);
  void* same = nullptr;
  // A successful QueryInterface adds a reference, which the Release through IUnknown gives back;
  // otherwise the vertex shader would outlive its own Release below and upset the final count.
  EXPECT_EQ(vertex->QueryInterface(IID_ID3D11VertexShader, &same), S_OK);
  EXPECT_EQ(same, vertex);
  static_cast<IUnknown*>(same)->Release();

  // The blob layout is valid here and only the GLSL is wrong, so the refusal has to come from
  // compiling.
  std::vector<uint8_t> broken = Blob(1, "#version 330 core\nvoid main() { undefined_name = 1; }\n");
  std::vector<uint8_t> dxbc = ps;
  std::memcpy(dxbc.data(), "DXBC", 4);
  // The vertex blob was accepted above by CreateVertexShader, so only its stage can make
  // CreatePixelShader refuse it.
  const struct {
    const std::vector<uint8_t>* blob;
    const char* what;
  } refused[] = {{&broken, "does not compile"}, {&dxbc, "DXBC"}, {&vs, "a vertex blob"}};
  for (const auto& c : refused) {
    // Starts as a non-null dummy that is never dereferenced: finding null afterwards proves that
    // the failing call cleared the output itself.
    ID3D11PixelShader* shader = reinterpret_cast<ID3D11PixelShader*>(1);
    EXPECT_EQ(device->CreatePixelShader(c.blob->data(), c.blob->size(), nullptr, &shader), E_INVALIDARG) << c.what;
    EXPECT_EQ(shader, nullptr) << c.what;
  }
  geometry->Release();
  pixel->Release();
  vertex->Release();
  context->Release();
  device->Release();
  EXPECT_EQ(glcore::GlCore_LiveObjects(), live);
}

}  // namespace

}  // namespace d3d11shadertest
