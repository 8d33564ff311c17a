// The Direct3D 9 back end's shader sets: unpacking once (and again from the
// decoded text after a free), the size-table layout with empty slots, the
// names and groups the generator laid out, the constant table the project's
// programs carry, the model shader codes' slots and variant parts, and the
// base set's objects made on the stand-in device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../platform/D3D9Fixture.h"
#include "KvArchive_.h"
#include "KvChar.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsShader.h"
#include "KvMemory.h"
#include "KvShaderArchive.h"
#include "KvShaderPacks.h"

namespace {

class D3D9ShaderSetArchiveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Graphics_D3D9_ShaderArchive_FreeBase();
    Graphics_D3D9_ShaderArchive_FreeBase3D();
    Graphics_D3D9_ShaderArchive_FreeModel();
    // One test switches vertex shader 3.0 on and another fills the lights and fog, so both are
    // cleared here; otherwise the next test would compute different slots.
    D3D9Device.vertexShader30 = D3D9Device.pixelShader30 = 0;
    D3D9State = D3D9StateCache{};
  }
};

TEST_F(D3D9ShaderSetArchiveTest, BaseSetUnpacksOnceAndAgainFromTheDecodedText) {
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase(), 1);
  uint8_t* first = D3D9Sets.blockA;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Graphics_D3D9_ShaderArchive_InitBase(), 1);
  // The same pointer proves that the second call did no new unpacking, which would also leave
  // earlier code pointers dangling.
  EXPECT_EQ(D3D9Sets.blockA, first) << "a second call keeps the set";
  EXPECT_EQ(Graphics_D3D9_ShaderArchive_FreeBase(), 1);
  EXPECT_EQ(D3D9Sets.baseDone, 0);
  EXPECT_EQ(Graphics_D3D9_ShaderArchive_FindA("Base2DVertexShader.vso", nullptr), nullptr);
  // The texts stay decoded: a second decode of the binary bytes would fail.
  EXPECT_EQ(D3D9Sets.decoded[0], 1);
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase(), 1);
  EXPECT_NE(Graphics_D3D9_ShaderArchive_FindA("Base2DVertexShader.vso", nullptr), nullptr);
}

TEST_F(D3D9ShaderSetArchiveTest, BlockAHoldsEveryNamedProgram) {
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase(), 1);
  // The list is built from the same name functions the library offers, so a name that the
  // generator and those functions spell differently fails as a null lookup.
  std::vector<std::string> names = {"Base2DVertexShader.vso", "ps_mask_blend.pso"};
  for (const char* c : {"cha", "chr", "chg", "chb"}) {
    names.push_back(std::string("ps_mask_blend_use_grhandle_") + c + ".pso");
    names.push_back(std::string("ps_mask_blend_use_grhandle_") + c + "_reverse.pso");
  }
  char name[64];
  // For each of 7 types and 2 ach values there is one untextured name and 4 x 2 x 2 = 16 textured
  // ones, which gives 14 and 224.
  for (int type = 0; type < 7; ++type) {
    for (int ach = 0; ach < 2; ++ach) {
      ASSERT_TRUE(Graphics_D3D9_BaseShaderName_Untextured(type, ach, name));
      names.push_back(name);
      for (int blend = 0; blend < 4; ++blend) {
        for (int colour = 0; colour < 2; ++colour) {
          for (int alpha = 0; alpha < 2; ++alpha) {
            ASSERT_TRUE(Graphics_D3D9_BaseShaderName_Textured(blend, type, colour, alpha, ach, name));
            names.push_back(name);
          }
        }
      }
    }
  }
  // The terms are the two fixed names, 4 channels x 2 directions, then 14 and 224: 248 in all. The
  // check catches a loop that silently skipped some names.
  ASSERT_EQ(names.size(), 1u + 1u + 8u + 14u + 224u);
  for (const std::string& n : names) {
    int32_t size = 0;
    const uint8_t* code = Graphics_D3D9_ShaderArchive_FindA(n.c_str(), &size);
    ASSERT_NE(code, nullptr) << n;
    EXPECT_EQ(std::memcmp(code, "KVG9", 4), 0) << n;
    EXPECT_GT(size, 40) << n;
  }
  // Types run from 0 to 6, so type 7 is the first name outside the set and must give null rather
  // than a neighbour's code.
  EXPECT_EQ(Graphics_D3D9_ShaderArchive_FindA("ps_nonetex_type7_ach0.pso", nullptr), nullptr);
  // Block B: the 512 programs of the channel-mix table; block C: the filters' named files.
  for (int i = 0; i < KV_D3D9_BASE_B_SLOTS; ++i) {
    ASSERT_NE(D3D9Sets.codeB[i], nullptr) << i;
    EXPECT_EQ(std::memcmp(D3D9Sets.codeB[i], "KVG9", 4), 0) << i;
  }
  for (const char* n : {"Gauss_16Pixel_PS.pso", "Hsb_RGB_TO_HSB_PMA.pso", "Hsb_HSB_TO_RGB.pso", "Lanczos3.pso",
                        "BasBF_Mask_PMA.pso", "RGBAMix_Base.pso", "Y2uv1ToRgb_RRA.pso"}) {
    int32_t size = 0;
    const uint8_t* code = Graphics_D3D9_ShaderArchive_FindC(n, &size);
    ASSERT_NE(code, nullptr) << n;
    EXPECT_EQ(std::memcmp(code, "KVG9", 4), 0) << n;
  }
  EXPECT_EQ(Graphics_D3D9_ShaderArchive_FindC("SSAO.pso", nullptr), nullptr);
}

TEST_F(D3D9ShaderSetArchiveTest, PlainAndModelSetsLayOutTheirSlots) {
  int at = 0;
  for (int g = 0; g < KV_D3D9_3D_GROUPS; ++g) {
    // The first slot of a group is the sum of the counts before it. Walking the sum finds both
    // gaps and overlaps between groups, and the total must fill the slot range exactly.
    EXPECT_EQ(D3D9Groups3DFirst[g], at) << "group " << g + 1;
    at += D3D9Groups3DCount[g];
  }
  EXPECT_EQ(at, KV_D3D9_3D_SLOTS);
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase3D(), 1);
  int missing = 0;
  // The plain 3D set may have no empty slot, unlike the model set below, for which the test asks
  // only that some programs are there.
  for (int i = 0; i < KV_D3D9_3D_SLOTS; ++i) missing += D3D9Sets.code3D[i] == nullptr ? 1 : 0;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(Graphics_D3D9_ShaderArchive_InitBase3D(), 1);
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitModel(), 1);
  int present = 0;
  for (int i = 0; i < KV_D3D9_MODEL_SLOTS; ++i) present += D3D9Sets.codeModel[i] != nullptr ? 1 : 0;
  EXPECT_GT(present, 0) << "model drawing's programs (their positions are checked with the model set)";
}

TEST(D3D9ShaderArchiveLayout, EmptySlotsTakeNoBytes) {
  // Sizes 3, 0, 2, then the programs back to back.
  const uint8_t block[] = {3, 0, 0, 0, 2, 0, 'a', 'b', 'c', 'd', 'e'};
  // Each size is a 16-bit value with the low byte first, so three slots take a table of 6 bytes
  // and the code begins at offset 6.
  ShaderArchiveCode slots[3];
  ASSERT_TRUE(ShaderArchive_LayOut(block, sizeof block, 3, slots));
  EXPECT_EQ(slots[0].code, block + 6);
  EXPECT_EQ(slots[0].size, 3);
  // An empty slot gets a null pointer and not the address of the next program, so callers can test
  // the pointer alone.
  EXPECT_EQ(slots[1].code, nullptr);
  EXPECT_EQ(slots[1].size, 0);
  // The third program starts at 6 + 3 + 0 = 9, and its 2 bytes end exactly at the block's 11.
  EXPECT_EQ(slots[2].code, block + 9);
  EXPECT_EQ(slots[2].size, 2);
  // With 10 bytes the last program would lose its final byte. With 5 bytes not even the 6-byte
  // size table is complete.
  EXPECT_FALSE(ShaderArchive_LayOut(block, sizeof block - 1, 3, slots)) << "a short block is refused";
  EXPECT_FALSE(ShaderArchive_LayOut(block, 5, 3, slots)) << "a short table is refused";
}

// The test program's constant table as the generator wrote it from the
// declarations in TestConstants.frag.glsl.
TEST(D3D9ProjectProgram, CarriesItsConstantTable) {
  // Static, because the unpacker keeps the decoding state in these two; a repeated run in the same
  // process must hand back what the first one left.
  static int32_t decoded = 0;
  static int64_t decodedSize = 0;
  int64_t size = 0;
  // The caller owns the unpacked image and releases it with KV_FREE further down, after the
  // archive reader on top of it has been closed.
  uint8_t* image = ShaderArchive_Unpack(KvShaderPack_D3D9Test, &decoded, &decodedSize, false, &size);
  ASSERT_NE(image, nullptr);
  ArchiveReader reader;
  Archive_Prepare(&reader);
  ASSERT_EQ(Archive_OpenImage(&reader, image, static_cast<int32_t>(size), 0, 0, nullptr, nullptr), 0);
  uint32_t offset = 0, bytes = 0;
  ASSERT_EQ(Archive_GetEntryLocation(&reader, KV_ENCODING_ASCII, "constants.pso", &offset, &bytes), 0);
  // Rounded up to whole words, so 10 bytes would take 3 words. The copy gives the code word
  // alignment and keeps it valid after the image is freed.
  std::vector<uint32_t> words((bytes + 3) / 4);
  std::memcpy(words.data(), Archive_GetMemoryImage(&reader) + offset, bytes);
  Archive_Close(&reader);
  KV_FREE(image);
  const uint8_t* code = reinterpret_cast<const uint8_t*>(words.data());

  struct Row {
    const char16_t* name;
    int set, index, count;
    std::vector<float> defaults;
  };
  // The set numbers follow the Direct3D register sets: 0 bool, 1 integer, 2 float, 3 sampler. The
  // first row covers c4 and c5, hence eight default floats; an empty list means the entry must
  // have no default.
  const Row rows[] = {{u"g_colour", 2, 4, 2, {1, 0.5f, 0.25f, 1, 0, 0, 0, 0}},
                      {u"g_scale", 2, 9, 1, {}},
                      {u"PS_i2", 1, 2, 1, {}},
                      {u"PS_b3", 0, 3, 2, {}},
                      {u"PS_t1", 3, 1, 1, {}}};
  for (const Row& r : rows) {
    const D3D9ConstantInfo* e = Graphics_D3D9_ConstantTable_Find(code, bytes, r.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->registerSet, r.set);
    EXPECT_EQ(e->registerIndex, r.index);
    EXPECT_EQ(e->registerCount, r.count);
    // An offset of 0 in the entry marks a missing default, so both sides are reduced to yes or no
    // before they are compared.
    EXPECT_EQ(e->defaultValue != 0, !r.defaults.empty());
  }
  EXPECT_EQ(Graphics_D3D9_ConstantTable_Find(code, bytes, u"g_missing"), nullptr);

  // The same through a "Shader" record, as the core's constant queries ask.
  ShaderHandleData record{};
  // The record only points at the vector's memory here, so the vector has to outlive the queries
  // below.
  record.code = words.data();
  record.codeSize = static_cast<int32_t>(bytes);
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstRegister(u"g_colour", &record), 4);
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstCount(u"g_colour", &record), 2);
  const float* values = Graphics_D3D9_Shader_GetConstDefault(u"g_colour", &record);
  ASSERT_NE(values, nullptr);
  // Two registers of four floats each give 8 values, laid out one register after the other.
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(values[i], rows[0].defaults[static_cast<size_t>(i)]);
  // The constant exists but has no default, which gives null. An unknown name gives -1 for its
  // register, so the two cases stay distinct.
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstDefault(u"g_scale", &record), nullptr);
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstRegister(u"g_missing", &record), -1);
}

TEST(D3D9ProjectProgram, CodeWithoutCommentTokenHasNoConstants) {
  // The first word is the version token of a 3.0 pixel shader. A comment token has 0xFFFE in its
  // low half and the second word does not, so the search has no table to read.
  uint32_t words[16] = {0xFFFF0300u, 0x12345678u};
  ShaderHandleData record{};
  record.code = words;
  record.codeSize = sizeof words;
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstCount(u"g_colour", &record), -1);
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstRegister(u"g_colour", &record), -1);
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstDefault(u"g_colour", &record), nullptr);
}

TEST_F(D3D9ShaderSetArchiveTest, ModelVertexCodesForceTheModelDigitOnShaderModel3) {
  // Kind 0 with e != 0: every digit below the kind picks the program.
  const int code = 1 + 2 * 5 + 40 * 2 + 320 * 1;  // bit 1, e 5, m 2, x320 digit 1, x1920 digit 0
  D3D9Device.vertexShader30 = 0;
  // The code is 1 + 10 + 80 + 320 = 411 and, without shader model 3, is used unchanged as the
  // slot. Adding 1920 selects the other half of the kind's 3840 codes: 2331.
  const int plain = Graphics_D3D9_ModelShader_VertexSlot(code);
  const int withDigit = Graphics_D3D9_ModelShader_VertexSlot(code + 1920);
  EXPECT_EQ(plain, code);
  EXPECT_EQ(withDigit, code + 1920);
  D3D9Device.vertexShader30 = 1;
  // On shader model 3 a code without the 1920 digit is moved to the one with it. A code that
  // already has it stays as it is, so the digit is not added twice.
  EXPECT_EQ(Graphics_D3D9_ModelShader_VertexSlot(code), code + 1920);
  EXPECT_EQ(Graphics_D3D9_ModelShader_VertexSlot(code + 1920), code + 1920);
  // Kind 0 with e = 0, kinds 1 and 2: the small groups by (x320 digit, m).
  D3D9Device.vertexShader30 = 0;
  // Worked through: digit 2 and m 3 give 3840 + 8 + 3 = 3851, the slot just before kind 1 begins
  // at 3852. Kind 1 ignores m, and kind 2 starts at 3855 and again uses four slots per digit.
  EXPECT_EQ(Graphics_D3D9_ModelShader_VertexSlot(40 * 3 + 320 * 2), 3840 + 2 * 4 + 3);
  EXPECT_EQ(Graphics_D3D9_ModelShader_VertexSlot(3840 + 320 * 2), 3852 + 2);
  EXPECT_EQ(Graphics_D3D9_ModelShader_VertexSlot(2 * 3840 + 40 + 320), 3855 + 4 + 1);
  EXPECT_EQ(Graphics_D3D9_ModelShader_VertexSlot(-1), -1);
  // Lighting codes: both forms of the top digit stay inside their ranges.
  EXPECT_EQ(Graphics_D3D9_ModelShader_LightingPixelSlot(0), 3963);
  // Here 16128 x 4 + 80640 equals 16128 x 9, so the program lies in the tenth block of 672. With
  // 671 as the last entry of that block, the result is the last slot before 3963 + 6720.
  EXPECT_EQ(Graphics_D3D9_ModelShader_LightingPixelSlot(671 + 16128 * 4 + 80640), 3963 + 671 + 672 * 9);
  // From 161280 on the second form applies. Digit 23 plus 24 for the 80640 part gives block 47,
  // counted from where the first form's 6720 slots end.
  EXPECT_EQ(Graphics_D3D9_ModelShader_LightingPixelSlot(161280 + 671 + 672 * 23 + 80640), 3963 + 6720 + 671 + 672 * 47);
  // 16128 is 672 x 24, one step past the largest digit 23, so the code has no slot.
  EXPECT_EQ(Graphics_D3D9_ModelShader_LightingPixelSlot(161280 + 16128), -1);
}

TEST_F(D3D9ShaderSetArchiveTest, ModelVariantPartsFollowLightsFogAndShadows) {
  // The light tables must exist before the variant codes are refreshed, and the expected values
  // below are looked up in them too.
  Graphics_D3D9_ShaderArchive_BuildLightTables();
  D3D9StateCache& c = D3D9State;
  c.lighting = 1;
  // Lights 0, 1 and 4 are on. Light 4 lies beyond the first three, so the three-light tables
  // cannot describe it and the six-light table and the high-light flag come into play.
  c.lightEnabled[0] = c.lightEnabled[1] = c.lightEnabled[4] = 1;
  c.lights[0].Type = D3DLIGHT_DIRECTIONAL;
  c.lights[1].Type = D3DLIGHT_POINT;
  c.lights[4].Type = D3DLIGHT_SPOT;
  c.fogEnable = 1;
  c.fogMode = 3;
  // These two globals lie outside the cache that TearDown clears, so they are saved here and put
  // back right after the refresh, before any check can fail.
  const int32_t savedSlot = GraphicsSystem.shadowMapSlots[1], savedDrawing = GraphicsSystem.shadowMapDrawing;
  GraphicsSystem.shadowMapSlots[1] = 5;
  GraphicsSystem.shadowMapDrawing = 1;
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  GraphicsSystem.shadowMapSlots[1] = savedSlot;
  GraphicsSystem.shadowMapDrawing = savedDrawing;
  const D3D9LightTables& t = D3D9Lights;
  // The index reads light types as base 4 digits, light 0 first: directional 3, point 1, off 0
  // gives 52. The kinds table uses base 3 in the same order: 18 + 3 + 0 = 21.
  const int l3 = t.three[3 * 16 + 1 * 4 + 0], k3 = t.kinds[2 * 9 + 1 * 3 + 0];
  // Six base 4 digits for lights 0 to 5 are 3, 1, 0, 0, 2, 0, where 2 is the spot light at
  // position 4. That makes index 3336.
  const int l6 = t.six[3 * 1024 + 1 * 256 + 0 * 64 + 0 * 16 + 2 * 4 + 0];
  const int m = 1 + 4;
  // The parts are nested as mixed digits: light entry, then 20 times the fog mode 3, then 24 times
  // m. With m = 5 this is 2 x (l3 + 20 x 123).
  EXPECT_EQ(D3D9Shaders.modelVariant[0], 2 * (l3 + 20 * (3 + 24 * m)));
  EXPECT_EQ(D3D9Shaders.modelVariant[1], 2 * (k3 + 9600 * m));
  EXPECT_EQ(D3D9Shaders.modelVariant[2], 3 + 24 * 1);
  EXPECT_EQ(D3D9Shaders.modelVariant[3], 2 * (l6 + 40320 * 1));
  EXPECT_EQ(D3D9Shaders.modelHighLight, 1);
}

// ---- the base set's objects on the stand-in device

class D3D9ShaderSetDeviceTest : public d3d9test::D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    // The base class makes the device. Without one the test body must not run, since DirectX would
    // be given a null device.
    ASSERT_NE(device_, nullptr);
    savedObjects_ = DirectX;
    savedInfo_ = D3D9Device;
    savedShaders_ = GraphicsSystem.shaderSupport;
    DirectX.Device9 = device_;
    DirectX.D3D9Object = object_;
    D3D9State = D3D9StateCache{};
  }
  void TearDown() override {
    // Shutting down comes first, while DirectX still points at the device that made the objects.
    // Only then are the globals restored and the device itself torn down by the base class.
    Graphics_D3D9_ShutDown();
    DirectX = savedObjects_;
    D3D9Device = savedInfo_;
    GraphicsSystem.shaderSupport = savedShaders_;
    D3D9State = D3D9StateCache{};
    D3D9Test::TearDown();
  }
  DirectXObjects savedObjects_;
  D3D9DeviceInfo savedInfo_{};
  int32_t savedShaders_ = 0;
};

TEST_F(D3D9ShaderSetDeviceTest, BaseSetObjectsAreMadeWithShaderModel2) {
  // Both flags are needed: vertex and pixel shader 2.0 together let the create call make the
  // library's shaders.
  D3D9Device.vertexShader20 = D3D9Device.pixelShader20 = 1;
  EXPECT_EQ(Graphics_D3D9_ShaderSet_Create(), 1);
  EXPECT_EQ(GraphicsSystem.shaderSupport, 1);
  // A reference to the global, not a copy, so the check after the release sees the cleared
  // pointers.
  const D3D9ShaderObjects& o = D3D9Shaders;
  EXPECT_NE(o.base2DVertex, nullptr);
  EXPECT_EQ(Graphics_D3D9_BaseShader_Vertex2D(), o.base2DVertex);
  // Seven types with two colour forms and three variants make 42 textured programs, besides one
  // untextured program per type.
  for (int type = 0; type < 7; ++type) {
    EXPECT_NE(Graphics_D3D9_BaseShader_Untextured(type), nullptr) << type;
    for (int colour = 0; colour < 2; ++colour) {
      for (int variant = 0; variant < 3; ++variant) {
        EXPECT_NE(Graphics_D3D9_BaseShader_Textured(type, colour, variant), nullptr) << type;
      }
    }
  }
  EXPECT_NE(o.maskBlend, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(o.maskChannel[i], nullptr);
    EXPECT_NE(o.maskChannelReverse[i], nullptr);
  }
  EXPECT_EQ(Graphics_D3D9_ShaderSet_Release(), 0);
  EXPECT_EQ(o.base2DVertex, nullptr);
  // After the release the lookup must return null instead of a pointer to a released shader.
  EXPECT_EQ(Graphics_D3D9_BaseShader_Untextured(0), nullptr);
}

TEST_F(D3D9ShaderSetDeviceTest, BelowShaderModel2NoLibraryShaders) {
  D3D9Device.vertexShader20 = 1;
  D3D9Device.pixelShader20 = 0;
  // Creation still reports 1, because missing shader support is a valid state in which drawing
  // goes without these shaders. Callers have to look at shaderSupport, not at this result.
  EXPECT_EQ(Graphics_D3D9_ShaderSet_Create(), 1);
  EXPECT_EQ(GraphicsSystem.shaderSupport, 0);
  EXPECT_EQ(D3D9Shaders.base2DVertex, nullptr);
  EXPECT_EQ(Graphics_D3D9_BaseShader_Untextured(0), nullptr);
}

TEST_F(D3D9ShaderSetDeviceTest, EveryPlainThreeDProgramCompiles) {
  // One program of each group and each lighting path (the whole set would
  // cost too much compile time); they all come from two templates.
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase3D(), 1);
  // Each pair is a group index from 0 and a slot within that group; the group's first slot is
  // added below to get the place in the whole set.
  const int pick[][2] = {{0, 7}, {1, 2351}, {2, 0}, {3, 3}, {4, 639}, {5, 0}, {6, 6}, {7, 559}};
  for (const auto& p : pick) {
    const int slot = D3D9Groups3DFirst[p[0]] + p[1];
    // Groups 1, 5, 6 and 7 by index hold pixel programs and the others vertex programs. The wrong
    // create function would refuse the code.
    const bool pixel = p[0] == 1 || p[0] >= 5;
    // Shader code is whole words; programs in the set need not start on one.
    std::vector<DWORD> words((static_cast<size_t>(D3D9Sets.size3D[slot]) + 3) / 4);
    std::memcpy(words.data(), D3D9Sets.code3D[slot], static_cast<size_t>(D3D9Sets.size3D[slot]));
    IUnknown* made = nullptr;
    HRESULT r = pixel ? device_->CreatePixelShader(words.data(), reinterpret_cast<IDirect3DPixelShader9**>(&made))
                      : device_->CreateVertexShader(words.data(), reinterpret_cast<IDirect3DVertexShader9**>(&made));
    EXPECT_EQ(r, D3D_OK) << "group " << p[0] + 1 << " slot " << slot;
    // The pointer stays null when creation fails. A shader that was made holds a reference to the
    // device, so it is released before the fixture lets the device go.
    if (made != nullptr) made->Release();
  }
}

}  // namespace
