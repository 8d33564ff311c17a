// The back end's shader packs and the library shader set on the headless
// device: the size-table walk, the light-combination tables, opening and
// re-opening the packs, the shader list functions, and the library set made
// from the base pack (its 259 objects, its log line, its release).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "D3D11TestBlob.h"
#include "KvGraphicsD3D11.h"
#include "KvShaderPacks.h"
#include "d3d11.h"

namespace d3d11 {
// It has the parameter list of the Direct3D function of the same name, and the namespace keeps it
// apart from a global one. DeviceScope calls it directly.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11baseshadertest {

namespace {

// Set during static initialisation, before a device can be made. The tests that create a device
// assert it; the pack tests work on bytes and need none.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// The log is stopped before its file is read, so call this after the step whose line is wanted.
// The path is relative to the current folder, and a missing file gives an empty string, in which a
// search finds nothing.
std::string LogText() {
  LogStop();
  std::ifstream in("Log.txt", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A headless device handed to the call layer as the back end's device.
class DeviceScope {
 public:
  // The globals are saved before they are replaced. Creation may fail, so a test must assert ok
  // before using the device; the destructor copes with null pointers.
  DeviceScope() {
    saved_ = DirectX;
    ok = d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                  &device, &level, &context) == S_OK;
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    // Starts with an empty state cache, since entries recorded for an earlier device say nothing
    // about this one.
    D3D11State = D3D11StateCache{};
  }
  // The library shaders must go first, while DirectX.Device11 is still set: without a device,
  // ReleaseAll returns -1 and does nothing. The context and device follow, and the saved globals
  // are restored last.
  ~DeviceScope() {
    Graphics_D3D11_Shader_ReleaseAll();
    Graphics_D3D11_ShaderPack_CloseBase();
    if (context != nullptr) context->Release();
    if (device != nullptr) device->Release();
    DirectX = saved_;
  }
  bool ok = false;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  D3D_FEATURE_LEVEL level{};

 private:
  DirectXObjects saved_;
};

TEST(D3D11ShaderPackLayout, ZeroSizeLeavesTheSlotEmptyAndTakesNoBytes) {
  // Sizes 3, 0, 2 then the bytes of the two shaders.
  const uint8_t block[] = {3, 0, 0, 0, 2, 0, 'a', 'b', 'c', 'd', 'e'};
  // The sizes are 16-bit little-endian values, so the table takes 3 * 2 = 6 bytes and the first
  // shader starts at offset 6. The slots point into the block, which must therefore outlive them.
  D3D11ShaderCode slots[3];
  ASSERT_TRUE(Graphics_D3D11_ShaderPack_LayOut(block, sizeof block, 3, slots));
  EXPECT_EQ(slots[0].code, block + 6);
  EXPECT_EQ(slots[0].size, 3);
  EXPECT_EQ(slots[1].code, nullptr);
  EXPECT_EQ(slots[1].size, 0);
  // 6 + 3 + 0 = 9: the empty slot doesn't move the next shader.
  EXPECT_EQ(slots[2].code, block + 9);
  EXPECT_EQ(slots[2].size, 2);
  // A table that announces more than the block holds is refused.
  EXPECT_FALSE(Graphics_D3D11_ShaderPack_LayOut(block, sizeof block - 1, 3, slots));
  // Five bytes end inside the size table itself, before any shader.
  EXPECT_FALSE(Graphics_D3D11_ShaderPack_LayOut(block, 5, 3, slots));
}

// Non-increasing type sequences numbered in ascending order of their index
// (the first type the most significant base-4 or base-3 digit).
template <int Length>
int CheckTable(const uint16_t* table, const uint8_t (*records)[Length], int radix) {
  // Walks each possible index, radix to the power of Length, and counts the valid sequences in
  // next, which is also the number expected in the table. The count is returned for the caller to
  // check.
  int size = 1;
  for (int i = 0; i < Length; ++i) size *= radix;
  int next = 0;
  for (int index = 0; index < size; ++index) {
    int digits[Length];
    bool nonIncreasing = true;
    // Digits are taken from the last light back to the first. With radix 4 and three lights, index
    // 37 is 2, 1, 1, which is non-increasing; index 27 is 1, 2, 3, which is not.
    for (int i = Length - 1, rest = index; i >= 0; --i, rest /= radix) digits[i] = rest % radix;
    for (int i = 1; i < Length; ++i) nonIncreasing = nonIncreasing && digits[i] <= digits[i - 1];
    if (!nonIncreasing) {
      // Rejected indices hold 0, the same as the sequence of zeros, so a lookup means something
      // only for types already sorted.
      EXPECT_EQ(table[index], 0) << "index " << index;
      continue;
    }
    // Index 37 must give 6, after 000, 100, 110, 111, 200 and 210.
    EXPECT_EQ(table[index], next) << "index " << index;
    for (int i = 0; i < Length; ++i) {
      // The reduced table has types 0, 1 and 3, so its digit 2 stands for type 3 in the records.
      int type = radix == 3 && digits[i] == 2 ? 3 : digits[i];
      EXPECT_EQ(records[next][i], type) << "number " << next << " light " << i;
    }
    ++next;
  }
  return next;
}

TEST(D3D11ShaderPackLayout, LightCombinationTables) {
  Graphics_D3D11_ShaderPack_BuildLightTables();
  // The totals are combinations with repetition: six lights of four types give C(9, 6) = 84, three
  // of four C(6, 3) = 20, and three of three C(5, 3) = 10.
  EXPECT_EQ(CheckTable<6>(D3D11Packs.sixLights, D3D11Packs.sixLightTypes, 4), 84);
  EXPECT_EQ(CheckTable<3>(D3D11Packs.threeLights, D3D11Packs.threeLightTypes, 4), 20);
  EXPECT_EQ(CheckTable<3>(D3D11Packs.reducedLights, D3D11Packs.reducedLightTypes, 3), 10);
}

TEST(D3D11ShaderPacks, BaseOpensOnceAndReopensWithoutDecodingAgain) {
  ASSERT_EQ(Graphics_D3D11_ShaderPack_OpenBase(), 1);
  const uint8_t* block = D3D11Packs.baseBlock;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Graphics_D3D11_ShaderPack_OpenBase(), 1);
  EXPECT_EQ(D3D11Packs.baseBlock, block);  // not unpacked again
  // The slots' bytes are copied here because the pack is closed below, and the comparison after
  // reopening needs them.
  std::vector<std::vector<uint8_t>> slots;
  for (const D3D11ShaderCode& s : D3D11Packs.base) {
    ASSERT_GT(s.size, 0);
    slots.emplace_back(static_cast<const uint8_t*>(s.code), static_cast<const uint8_t*>(s.code) + s.size);
  }
  for (const D3D11ShaderCode& s : D3D11Packs.channelMix) EXPECT_GT(s.size, 0);  // the select-mix programs
  ASSERT_NE(Graphics_D3D11_ShaderPack_FilterArchive(), nullptr);

  // The text was overwritten by its decoded bytes; a second decode would
  // read those as Base64 and fail.
  std::vector<char> text(KvShaderPack_Base, KvShaderPack_Base + 64);
  // Closing takes back the ready flag and the filter archive, but the decoded text stays where it
  // is.
  EXPECT_EQ(Graphics_D3D11_ShaderPack_CloseBase(), 1);
  EXPECT_EQ(D3D11Packs.baseReady, 0);
  EXPECT_EQ(Graphics_D3D11_ShaderPack_FilterArchive(), nullptr);
  ASSERT_EQ(Graphics_D3D11_ShaderPack_OpenBase(), 1);
  EXPECT_EQ(std::vector<char>(KvShaderPack_Base, KvShaderPack_Base + 64), text);
  // Sizes and bytes must match slot by slot, which shows that the second opening unpacked the same
  // shaders from the text decoded the first time.
  for (int i = 0; i < KV_D3D11_BASE_SLOTS; ++i) {
    const D3D11ShaderCode& s = D3D11Packs.base[i];
    ASSERT_EQ(static_cast<size_t>(s.size), slots[i].size());
    EXPECT_EQ(std::memcmp(s.code, slots[i].data(), slots[i].size()), 0) << "slot " << i;
  }
  EXPECT_EQ(Graphics_D3D11_ShaderPack_CloseBase(), 1);
}

TEST(D3D11ShaderPacks, LatePacksLayOutTheirGroups) {
  ASSERT_EQ(Graphics_D3D11_ShaderPack_Open3D(), 1);
  ASSERT_EQ(Graphics_D3D11_ShaderPack_OpenModel(), 1);
  int total = 0;
  // The groups lie one after another without gaps: each first index is the sum of the counts
  // before it, and the final sum fills the slot array.
  for (int g = 0; g < KV_3D_GROUPS; ++g) {
    EXPECT_EQ(D3D11Groups3DFirst[g], total);
    total += D3D11Groups3DCount[g];
  }
  EXPECT_EQ(total, KV_D3D11_3D_SLOTS);
  for (const D3D11ShaderCode& s : D3D11Packs.shader3D) EXPECT_GT(s.size, 0);  // every 3D slot holds a shader
  int empty = 0;  // sixteen model slots stay empty (see the model pack's own test)
  for (const D3D11ShaderCode& s : D3D11Packs.model) empty += s.size == 0 ? 1 : 0;
  EXPECT_EQ(empty, 16);
  EXPECT_EQ(Graphics_D3D11_ShaderPack_Close3D(), 1);
  EXPECT_EQ(Graphics_D3D11_ShaderPack_CloseModel(), 1);
  EXPECT_EQ(D3D11Packs.block3D, nullptr);
  EXPECT_EQ(Graphics_D3D11_ShaderPack_Open3D(), 1);  // again from the decoded bytes
  EXPECT_EQ(Graphics_D3D11_ShaderPack_Close3D(), 1);
}

TEST(D3D11ShaderList, StopsAtTheFirstFailureAndReportsItsIndex) {
  ASSERT_TRUE(g_software);
  DeviceScope scope;
  ASSERT_TRUE(scope.ok);
  std::vector<uint8_t> good = kvtest::Blob(
      1, "#version 330 core\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = vec4(1.0); }\n",
      {{3, 0, "SV_Target0", "SV_Target"}});
  // The blob has the right opening tag but nothing usable after it, so creation has to fail.
  const uint8_t bad[] = {'D', 'X', 'B', 'C', 0, 0, 0, 0};
  // The good blob after the bad one shows that the list stops: its object must stay null.
  D3D11ShaderCode code[3] = {{good.data(), static_cast<int32_t>(good.size())},
                             {bad, static_cast<int32_t>(sizeof bad)},
                             {good.data(), static_cast<int32_t>(good.size())}};
  ID3D11PixelShader* objects[3] = {};
  // A failure is reported as minus the index plus one, so index 1 gives -2, and a failure at index
  // 0 gives -1 and not 0.
  EXPECT_EQ(Graphics_D3D11_CreatePixelShaderList(code, objects, 3), -2);
  EXPECT_NE(objects[0], nullptr);
  EXPECT_EQ(objects[1], nullptr);
  EXPECT_EQ(objects[2], nullptr);
  // The object made before the failure stays with the caller, who has to release it through the
  // counting function.
  D3D11_ReleaseCounted(KV_D3D11_PS, objects[0]);
  ID3D11VertexShader* vertex[1] = {};
  EXPECT_EQ(Graphics_D3D11_CreateVertexShaderList(code, vertex, 1), -1);  // a pixel blob is no vertex shader
}

TEST(D3D11LibraryShaderSet, MakesTheBaseSetAndLogsSuccess) {
  ASSERT_TRUE(g_software);
  // Declared before the device scope and so destroyed after it, which keeps the log's own folder
  // in place while the shaders are released.
  graphicstest::LogScope log;
  DeviceScope scope;
  ASSERT_TRUE(scope.ok);
  // Cleared first, so that the 1 checked below can only come from this call.
  GraphicsSystem.shaderSupport = 0;
  ASSERT_EQ(Graphics_D3D11_Shader_CreateLibrarySet(), 0);
  EXPECT_EQ(GraphicsSystem.shaderSupport, 1);
  EXPECT_NE(LogText().find("シェーダーコード関係の初期化.... 成功"), std::string::npos);
  for (ID3D11VertexShader* s : D3D11Backend.baseVertexShaders) EXPECT_NE(s, nullptr);
  for (ID3D11PixelShader* s : D3D11Shaders.untextured) EXPECT_NE(s, nullptr);
  for (ID3D11PixelShader* s : D3D11Shaders.textured) EXPECT_NE(s, nullptr);
  for (ID3D11PixelShader* s : D3D11Shaders.maskGraph) EXPECT_NE(s, nullptr);
  for (ID3D11PixelShader* s : D3D11Shaders.reverseMaskGraph) EXPECT_NE(s, nullptr);
  EXPECT_NE(D3D11Shaders.mask, nullptr);
  EXPECT_NE(D3D11Shaders.reverseMask, nullptr);
  EXPECT_NE(D3D11Shaders.copyVertex, nullptr);
  EXPECT_NE(D3D11Shaders.copy8Vertex, nullptr);
  EXPECT_NE(D3D11Shaders.copyPixel, nullptr);
  // Ten vertex shaders include the two copy shaders. The 249 pixel shaders are 14 untextured, 4 *
  // 56 = 224 textured, 4 + 4 mask graph, 2 mask and 1 copy shader.
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_VS], 10);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_PS], 249);
  // The input layouts take the base pack's vertex codes as signatures.
  EXPECT_EQ(D3D11Backend.baseVertexCode[1].code, D3D11Packs.base[1].code);
  // Pointers are compared, not contents: the back end refers to the pack's bytes without copying
  // them, so the pack has to stay open while layouts are made from them.
  EXPECT_EQ(D3D11Backend.copy8VertexCode.code, D3D11Packs.base[257].code);

  // With a device present the release returns 0, sets the slots to null and brings both live
  // counts back to zero.
  EXPECT_EQ(Graphics_D3D11_Shader_ReleaseAll(), 0);
  EXPECT_EQ(D3D11Shaders.textured[100], nullptr);
  EXPECT_EQ(D3D11Backend.baseVertexShaders[0], nullptr);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_VS], 0);
  EXPECT_EQ(DirectX.D3D11LiveCounts[KV_D3D11_PS], 0);
}

TEST(D3D11LibraryShaderSet, ReleaseWithoutDeviceDoesNothing) {
  // The whole structure is saved because the test clears the device pointer in the shared globals;
  // the later tests get it back unchanged.
  DirectXObjects saved = DirectX;
  DirectX.Device11 = nullptr;
  EXPECT_EQ(Graphics_D3D11_Shader_ReleaseAll(), -1);
  DirectX = saved;
}

}  // namespace

}  // namespace d3d11baseshadertest
