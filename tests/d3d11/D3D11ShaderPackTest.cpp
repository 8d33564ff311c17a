// The shader packs kvshaderpack generates into the library: decoded with the
// library's own DecodeBase64Blob and LzUnpack, the size-table form's walk and
// the archive form's lookups give back exactly the blobs built here from the
// templates and the documented blob layout; every slot compiles on the
// headless device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "D3D11TestBlob.h"
#include "KvArchive_.h"
#include "KvArchive_Codec.h"
#include "KvChar.h"
#include "KvShaderPacks.h"
#include "d3d11.h"

namespace d3d11 {
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11shaderpacktest {

namespace {

const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

std::string Template(const char* name) {
  std::ifstream in(std::string(KV_TEST_FIXTURES) + "/../../Source/Library/Shaders/D3D11/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program's text as a blob carries it: every line without its comment
// and its surrounding blanks, empty lines left out.
std::string WithDefines(const std::string& source, const std::string& defines) {
  size_t end = source.find('\n', source.find("#version")) + 1;
  std::istringstream in(source.substr(0, end) + defines + source.substr(end));
  std::string line, out;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find("//"));
    const size_t first = line.find_first_not_of(" \t\r"), last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) continue;
    out += line.substr(first, last - first + 1) + "\n";
  }
  return out;
}

struct Expected {
  std::string name;
  uint8_t stage;
  std::vector<uint8_t> blob;  // empty for an empty slot
};

// The test pack's slots in order, from the manifest's groups: colour (tex 0-1),
// one empty slot, fill (k 0-2, a 0-1); entries as the templates declare them.
std::vector<Expected> TestPackSlots(bool withEmpty) {
  std::vector<Expected> slots;
  const std::string colour = Template("TestColour.vert.glsl"), fill = Template("TestFill.frag.glsl");
  for (int tex = 0; tex < 2; ++tex) {
    std::vector<kvtest::BlobEntry> entries = {{0, 0, "VS_b0", ""}, {2, 0, "POSITION0", "POSITION"}, {2, 0, "COLOR0", "COLOR"}};
    if (tex == 1) entries.push_back({2, 0, "TEXCOORD0", "TEXCOORD"});
    std::string text = WithDefines(colour, "#define TEX " + std::to_string(tex) + "\n");
    slots.push_back({"colour.tex" + std::to_string(tex), 0, kvtest::Blob(0, text, entries)});
  }
  if (withEmpty) slots.push_back({"", 0, {}});
  for (int k = 0; k < 3; ++k) {
    for (int a = 0; a < 2; ++a) {
      // A pixel shader's inputs are listed by name (the semantic: the name
      // without trailing digits, here the whole name).
      std::vector<kvtest::BlobEntry> entries = {{2, 0, "v_colour", "v_colour"}};
      if (k > 0) entries.push_back({1, 0, "PS_t0", ""}), entries.push_back({2, 0, "v_uv", "v_uv"});
      if (k == 2) entries.push_back({0, 1, "PS_b1", ""});
      entries.push_back({3, 0, "SV_Target0", "SV_Target"});
      std::string text = WithDefines(fill, "#define K " + std::to_string(k) + "\n#define A " + std::to_string(a) + "\n");
      slots.push_back({"fill.k" + std::to_string(k) + ".a" + std::to_string(a), 1, kvtest::Blob(1, text, entries)});
    }
  }
  return slots;
}

// A pack's text decoded and unpacked by the library's decoders (on a copy:
// the library's array stays as generated).
std::vector<uint8_t> Unpack(const char* pack) {
  std::string text(pack);
  int64_t packedSize = DecodeBase64Blob(text.data(), nullptr);
  EXPECT_GT(packedSize, 0);
  if (packedSize <= 0) return {};
  EXPECT_EQ(DecodeBase64Blob(text.data(), text.data()), packedSize);  // in place, as the library decodes
  int64_t size = LzUnpack(text.data(), nullptr);
  EXPECT_GT(size, 0);
  if (size <= 0) return {};
  std::vector<uint8_t> out(static_cast<size_t>(size));
  EXPECT_EQ(LzUnpack(text.data(), out.data()), size);
  return out;
}

TEST(D3D11ShaderPackTest, SizeTableFormGivesBackEverySlot) {
  std::vector<Expected> slots = TestPackSlots(true);
  ASSERT_EQ(static_cast<size_t>(KvShaderPack_Test_Slots), slots.size());
  std::vector<uint8_t> bytes = Unpack(KvShaderPack_Test);
  const size_t n = slots.size();
  ASSERT_GE(bytes.size(), n * 2);
  size_t at = n * 2;
  for (size_t i = 0; i < n; ++i) {
    size_t size = bytes[i * 2] | bytes[i * 2 + 1] << 8;
    EXPECT_EQ(size, slots[i].blob.size()) << "slot " << i;
    ASSERT_LE(at + size, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + size), slots[i].blob) << slots[i].name;
    at += size;
  }
  EXPECT_EQ(at, bytes.size());
}

TEST(D3D11ShaderPackTest, ArchiveFormFindsEntriesByName) {
  std::vector<Expected> slots = TestPackSlots(false);
  std::vector<uint8_t> image = Unpack(KvShaderPack_TestArchive);
  ASSERT_FALSE(image.empty());
  ArchiveReader reader;
  Archive_Prepare(&reader);
  ASSERT_EQ(Archive_OpenImage(&reader, image.data(), static_cast<int32_t>(image.size()), 0, 0, nullptr, nullptr), 0);
  const uint8_t* memory = Archive_GetMemoryImage(&reader);
  ASSERT_NE(memory, nullptr);
  for (const Expected& slot : slots) {
    std::string name = slot.name + (slot.stage == 0 ? ".vso" : ".pso");
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(Archive_GetEntryLocation(&reader, KV_ENCODING_ASCII, name.c_str(), &offset, &size), 0) << name;
    ASSERT_LE(static_cast<size_t>(offset) + size, image.size());
    EXPECT_EQ(std::vector<uint8_t>(memory + offset, memory + offset + size), slot.blob) << name;
  }
  uint32_t offset = 0, size = 0;
  EXPECT_NE(Archive_GetEntryLocation(&reader, KV_ENCODING_ASCII, "fill.k3.a0.pso", &offset, &size), 0);
  Archive_Dispose(&reader);
}

TEST(D3D11ShaderPackTest, EverySlotCompiles) {
  ASSERT_TRUE(g_software);
  ID3D11Device* device = nullptr;
  ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                     &device, nullptr, nullptr),
            S_OK);
  std::vector<uint8_t> bytes = Unpack(KvShaderPack_Test);
  const size_t n = KvShaderPack_Test_Slots;
  ASSERT_GE(bytes.size(), n * 2);
  size_t at = n * 2;
  int compiled = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t size = bytes[i * 2] | bytes[i * 2 + 1] << 8;
    ASSERT_LE(at + size, bytes.size());
    if (size == 0) continue;
    const uint8_t* blob = bytes.data() + at;
    at += size;
    ASSERT_GE(size, 28u);
    if (blob[6] == 0) {
      ID3D11VertexShader* s = nullptr;
      EXPECT_EQ(device->CreateVertexShader(blob, size, nullptr, &s), S_OK) << "slot " << i;
      if (s != nullptr) s->Release(), ++compiled;
    } else {
      ID3D11PixelShader* s = nullptr;
      EXPECT_EQ(device->CreatePixelShader(blob, size, nullptr, &s), S_OK) << "slot " << i;
      if (s != nullptr) s->Release(), ++compiled;
    }
  }
  EXPECT_EQ(compiled, static_cast<int>(n) - 1);
  device->Release();
}

}  // namespace

}  // namespace d3d11shaderpacktest
