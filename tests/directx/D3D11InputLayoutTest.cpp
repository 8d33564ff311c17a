// The Direct3D 11 input layouts against recording fakes: the element lists
// of the standard formats with the colour format of the device's level,
// the copy and model lists, and the failures while shader code is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {

// The tests create the input layouts on a fake device that records the element lists, then compare
// counts, formats, offsets and semantics with tables. Dummy shader code is put into the global
// code slots first, because a layout is refused while its code is empty. The teardown releases the
// layouts while the fake device is still set and restores the feature level, which decides the
// colour format.
class InputLayoutTest : public StateCacheTest {
 protected:
  void SetUp() override {
    StateCacheTest::SetUp();
    savedLevel_ = D3D11Settings.featureLevel;
    for (D3D11ShaderCode& c : D3D11Backend.baseVertexCode) c = {code_, sizeof code_};
    D3D11Backend.copyVertexCode = {code_, sizeof code_};
    D3D11Backend.copy8VertexCode = {code_, sizeof code_};
  }
  void TearDown() override {
    // Release needs a device and returns -1 without one, so both releases come before the base
    // teardown.
    Graphics_D3D11_InputLayout_Standard_Release();
    Graphics_D3D11_InputLayout_Model_Release();
    D3D11Settings.featureLevel = savedLevel_;
    StateCacheTest::TearDown();
  }
  const uint8_t code_[8] = {'K', 'V', 'G', 'L', 1, 0, 0, 0};
  int savedLevel_ = 0;
};

TEST_F(InputLayoutTest, StandardColourElementsFollowTheDeviceLevel) {
  // A 9_x device first, then a 10_0 one in the same process.
  const struct {
    int level;
    DXGI_FORMAT colour;
  } devices[] = {{D3D_FEATURE_LEVEL_9_3, DXGI_FORMAT_R8G8B8A8_UNORM},
                 {D3D_FEATURE_LEVEL_10_0, DXGI_FORMAT_B8G8R8A8_UNORM},
                 {D3D_FEATURE_LEVEL_9_1, DXGI_FORMAT_R8G8B8A8_UNORM}};
  // Entries 0 to 7 are standard formats, 8 is the plain copy layout and 9 is the copy layout with
  // eight texture coordinates. The two copy layouts carry no colour, hence the zeros at the end of
  // the next table.
  const int counts[10] = {2, 3, 5, 2, 3, 6, 9, 5, 3, 9};
  const int colours[10] = {1, 1, 2, 1, 1, 2, 2, 2, 0, 0};
  for (const auto& d : devices) {
    SCOPED_TRACE(d.level);
    D3D11Settings.featureLevel = d.level;
    device_.layoutElements.clear();
    // The layouts are created again without a release in between, and ten new ones must still be
    // made.
    ASSERT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
    ASSERT_EQ(device_.layoutElements.size(), 10u);
    for (int i = 0; i < 10; ++i) {
      const auto& list = device_.layoutElements[i];
      EXPECT_EQ(static_cast<int>(list.size()), counts[i]) << i;
      int found = 0;
      for (const D3D11_INPUT_ELEMENT_DESC& e : list) {
        EXPECT_EQ(e.InputSlot, 0u);
        EXPECT_EQ(e.InputSlotClass, D3D11_INPUT_PER_VERTEX_DATA);
        if (std::string(e.SemanticName) == "COLOR") {
          EXPECT_EQ(e.Format, d.colour) << i;
          ++found;
        }
      }
      EXPECT_EQ(found, colours[i]) << i;
    }
    for (int f = 0; f < KV_D3D11_VERTEX_LAYOUTS; ++f) EXPECT_NE(D3D11Backend.standardLayouts[f], nullptr);
  }
  // Offsets of the largest format and of the copy layouts.
  D3D11Settings.featureLevel = D3D_FEATURE_LEVEL_11_0;
  device_.layoutElements.clear();
  ASSERT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
  // The steps between offsets are the sizes of the elements: 12 and 16 bytes for the float
  // vectors, and two steps of 4 from 64 to 72 that fit the two packed colours.
  const UINT format6[9] = {0, 12, 28, 40, 52, 64, 68, 72, 80};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(device_.layoutElements[6][i].AlignedByteOffset, format6[i]);
  EXPECT_EQ(device_.layoutElements[9][8].AlignedByteOffset, 64u);
  // Semantic indices count from 0, so the eighth texture coordinate has index 7.
  EXPECT_EQ(device_.layoutElements[9][8].SemanticIndex, 7u);
  EXPECT_NE(LogText().find("各種 ID3D11InputLayout の作成.... 成功"), std::string::npos);
}

TEST_F(InputLayoutTest, MissingCodeFailsWithTheStepsMessage) {
  // The second message is also the end of the third, so a log that already held the third would
  // satisfy a search for the second. The shorter one therefore has to be checked first.
  const struct {
    D3D11ShaderCode* slot;
    const char* message;
  } cases[] = {
      {&D3D11Backend.baseVertexCode[3], "標準描画用の ID3D11InputLayout の作成に失敗"},
      {&D3D11Backend.copyVertexCode, "単純転送用の ID3D11InputLayout の作成に失敗"},
      {&D3D11Backend.copy8VertexCode, "テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    D3D11ShaderCode kept = *c.slot;
    *c.slot = D3D11ShaderCode{nullptr, 0};
    EXPECT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), -1);
    EXPECT_NE(LogText().find(c.message), std::string::npos);
    *c.slot = kept;
  }
  // With the code slots filled again, the refusal now comes from the device itself.
  device_.Results["CreateInputLayout"] = E_INVALIDARG;
  EXPECT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), -1);
  DirectX.Device11 = nullptr;
  EXPECT_EQ(Graphics_D3D11_InputLayout_Standard_Release(), -1);
  EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(0, 0), -1);
  // The device has to be back before TearDown, whose releases depend on it.
  DirectX.Device11 = &device_;
}

TEST_F(InputLayoutTest, ModelElementListsGrowWithTangentsAndSkinning) {
  // The base list has 6 elements, and tangents add 2, as does each skinning step. The base ends at
  // byte 64, so tangent and binormal sit at 64 and 76. Skinning adds 4 bytes of indices and 16 of
  // weights: without tangents the weights lie at 68 and 88, and with tangents, 24 bytes later, at
  // 92 and 112.
  const struct {
    int tangent, skinning, count;
    const char* last;
    UINT lastIndex, lastOffset;
  } cases[] = {{0, 0, 6, "TEXCOORD", 1, 48},    {1, 0, 8, "BINORMAL", 0, 76},    {0, 1, 8, "BLENDWEIGHT", 0, 68},
               {1, 1, 10, "BLENDWEIGHT", 0, 92}, {0, 2, 10, "BLENDWEIGHT", 1, 88}, {1, 2, 12, "BLENDWEIGHT", 1, 112}};
  for (const auto& c : cases) {
    // Twelve is the longest list, 6 + 2 + 4, so the caller's array needs that much room.
    D3D11_INPUT_ELEMENT_DESC list[12];
    ASSERT_EQ(Graphics_D3D11_InputLayout_ModelElements(c.tangent, c.skinning, list), c.count);
    const D3D11_INPUT_ELEMENT_DESC& last = list[c.count - 1];
    EXPECT_STREQ(last.SemanticName, c.last);
    EXPECT_EQ(last.SemanticIndex, c.lastIndex);
    EXPECT_EQ(last.AlignedByteOffset, c.lastOffset);
    EXPECT_EQ(list[2].Format, DXGI_FORMAT_R8G8B8A8_UNORM) << "model colours are RGBA on every device";
    if (c.skinning > 0) {
      // The element before the last weights holds the bone indices, which the shader reads as
      // integers and not as normalised values.
      EXPECT_EQ(list[c.count - 2].Format, DXGI_FORMAT_R8G8B8A8_UINT);
    }
  }
  D3D11_INPUT_ELEMENT_DESC list[12];
  // Tangent accepts 0 or 1 and skinning 0 to 2. Anything beyond is refused with -1.
  EXPECT_EQ(Graphics_D3D11_InputLayout_ModelElements(2, 0, list), -1);
  EXPECT_EQ(Graphics_D3D11_InputLayout_ModelElements(0, 3, list), -1);
  // A signature shader the device refuses: the message, no layout.
  device_.Results["CreateVertexShader"] = E_INVALIDARG;
  EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(1, 2), -1);
  EXPECT_NE(LogText().find("Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました"),
            std::string::npos);
}

}  // namespace
}  // namespace d3d11test
