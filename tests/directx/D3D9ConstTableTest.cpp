// The Direct3D 9 back end's shader constant table against a recording
// device: layers own registers by priority, only changed runs are sent (one
// call per run), inactive layers and registers nobody uses stay off the
// device, and the used-range lists merge and split. Also the blend rows,
// the custom factor map and the stage table against their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "FakeDirectX.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"

namespace {

// A device that keeps what each float constant send carried.
struct ConstDevice : Fake_IDirect3DDevice9Ex {
  // One constant call as it arrived. start and count are in registers, and values holds four
  // floats for each of them.
  struct Send {
    bool pixel;
    UINT start, count;
    std::vector<float> values;
  };
  std::vector<Send> sends;
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    // Copies the floats, because the caller's buffer need not outlive the call, then passes the
    // call on so the base fake still handles it.
    sends.push_back({false, start, count, std::vector<float>(data, data + count * 4)});
    return Fake_IDirect3DDevice9Ex::SetVertexShaderConstantF(start, data, count);
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    sends.push_back({true, start, count, std::vector<float>(data, data + count * 4)});
    return Fake_IDirect3DDevice9Ex::SetPixelShaderConstantF(start, data, count);
  }
};

class D3D9ConstTableTest : public ::testing::Test {
 protected:
  // Builds a table of its own instead of using the global one and makes the recording device the
  // current one. Shader support has to be on, since without it the table updates its image and
  // sends nothing.
  void SetUp() override {
    saved_ = DirectX;
    savedShaders_ = GraphicsSystem.shaderSupport;
    DirectX = DirectXObjects{};
    DirectX.Device9 = &device_;
    GraphicsSystem.shaderSupport = 1;
    table_ = new D3D9ShaderConstantTable;
    Graphics_D3D9_ConstTable_Init(table_);
    // The layer argument is a bit mask: 1 activates layer 0, 9 activates layers 0 and 3.
    ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 1), 0);
    // Drops whatever the set-up sent, so the counts in the tests cover their own calls alone.
    device_.sends.clear();
  }
  void TearDown() override {
    delete table_;
    // device_ dies with the fixture, so the global must stop pointing at it.
    DirectX = saved_;
    GraphicsSystem.shaderSupport = savedShaders_;
  }
  // Fills whole registers, four equal floats each, from register first on. Kind 0 reaches the
  // device as vertex shader constants and kind 3 as pixel shader constants.
  void Set(int kind, int layer, int first, float value, int count = 1) {
    std::vector<float> v(static_cast<size_t>(count) * 4, value);
    Graphics_D3D9_ConstTable_SetValues(table_, kind, layer, first, v.data(), count, 1);
  }
  // VS float register r as the device image holds it.
  float Image(int kind, int r) {
    float f;
    // A register takes 16 bytes in the image, so r * 16 is its x component. Set writes equal
    // components, which makes the first one enough to check.
    std::memcpy(&f, table_->device[kind].values + r * 16, 4);
    return f;
  }

  ConstDevice device_;
  D3D9ShaderConstantTable* table_ = nullptr;
  DirectXObjects saved_;
  int32_t savedShaders_ = 0;
};

TEST_F(D3D9ConstTableTest, AHigherActiveLayerWinsAndSelectingBackResendsTheLowerValue) {
  // Layer 0 is active, so the write goes out at once, without waiting for a layer selection.
  Set(0, 0, 10, 1.0f);
  ASSERT_EQ(device_.sends.size(), 1u);
  EXPECT_EQ(device_.sends[0].start, 10u);
  EXPECT_FLOAT_EQ(device_.sends[0].values[0], 1.0f);
  // Layer 3 is inactive: nothing reaches the device.
  Set(0, 3, 10, 3.0f);
  EXPECT_EQ(device_.sends.size(), 1u);
  EXPECT_FLOAT_EQ(Image(0, 10), 1.0f);
  // Mask 9 adds layer 3, whose stored 3.0 now covers layer 0's 1.0 in register 10. Switching the
  // layer on is enough to send it, with no further write.
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 9), 0);
  ASSERT_EQ(device_.sends.size(), 2u);
  EXPECT_FLOAT_EQ(device_.sends[1].values[0], 3.0f);
  // Layer 0 writing under layer 3 sends layer 3's value.
  Set(0, 0, 10, 2.0f);
  EXPECT_FLOAT_EQ(device_.sends.back().values[0], 3.0f);
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 1), 0);
  // The 2.0 was written while layer 3 covered the register. Getting it back shows that a covered
  // layer still stores its values.
  EXPECT_FLOAT_EQ(device_.sends.back().values[0], 2.0f);
  // The same mask again costs nothing.
  size_t before = device_.sends.size();
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 1), 0);
  EXPECT_EQ(device_.sends.size(), before);
}

TEST_F(D3D9ConstTableTest, ClearingTheApplicationsRangeGivesRegistersBackToTheLibrary) {
  // Registers 4 to 6 of the pixel shader floats get a value in layer 0, which the clear further
  // down must bring back.
  Set(3, 0, 4, 0.5f, 3);
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 9), 0);
  Set(3, 3, 4, 7.0f, 3);
  device_.sends.clear();
  // Arguments are kind 3, layer 3, first register 4, count 3. Clearing takes the registers from
  // layer 3, and layer 0 is the highest active layer left that uses them.
  Graphics_D3D9_ConstTable_ClearRange(table_, 3, 3, 4, 3);
  ASSERT_EQ(device_.sends.size(), 1u);
  EXPECT_TRUE(device_.sends[0].pixel);
  EXPECT_EQ(device_.sends[0].start, 4u);
  EXPECT_EQ(device_.sends[0].count, 3u);
  // Three registers make twelve floats, and all of them must be layer 0's 0.5 rather than layer
  // 3's 7.
  for (float v : device_.sends[0].values) EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST_F(D3D9ConstTableTest, RegistersNoActiveLayerUsesKeepTheirDeviceValue) {
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 9), 0);
  Set(0, 3, 20, 9.0f);
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 1), 0);
  // Register 20 belongs to nobody now: no send, the image keeps 9.
  EXPECT_EQ(device_.sends.size(), 1u);
  EXPECT_FLOAT_EQ(Image(0, 20), 9.0f);
  EXPECT_EQ(table_->owner[0][20], KV_D3D9_CONST_NO_OWNER);
}

TEST_F(D3D9ConstTableTest, ChangedRunsGoOutInOneCallEach) {
  // With no layer active the two writes below are stored without an owner, so the later selection
  // has to send both ranges itself.
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 0), 0);
  Set(0, 0, 2, 1.0f, 4);   // 2-5
  Set(0, 0, 10, 1.0f, 2);  // 10-11
  device_.sends.clear();
  ASSERT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 1), 0);
  // Registers 6 to 9 lie between the runs and have no owner. Joining the runs would give a single
  // call from 2 with count 10 and overwrite them.
  ASSERT_EQ(device_.sends.size(), 2u);
  EXPECT_EQ(device_.sends[0].start, 2u);
  EXPECT_EQ(device_.sends[0].count, 4u);
  EXPECT_EQ(device_.sends[1].start, 10u);
  EXPECT_EQ(device_.sends[1].count, 2u);
}

TEST_F(D3D9ConstTableTest, WithoutShadersTheImageIsKeptButTheDeviceIsNotCalled) {
  GraphicsSystem.shaderSupport = 0;
  float v[4] = {4, 4, 4, 4};
  // Missing shader support is not an error: the call returns 0 and the image still takes the
  // values. A missing device, below, is one and returns -1.
  ASSERT_EQ(Graphics_D3D9_ConstTable_Send(table_, 0, 30, v, 1), 0);
  EXPECT_TRUE(device_.sends.empty());
  EXPECT_FLOAT_EQ(Image(0, 30), 4.0f);
  DirectX.Device9 = nullptr;
  EXPECT_EQ(Graphics_D3D9_ConstTable_Send(table_, 0, 30, v, 1), -1);
  // Mask 3 differs from the active 1, so the unchanged activeMask shows that a failed selection is
  // not taken over.
  EXPECT_EQ(Graphics_D3D9_ConstTable_SelectLayers(table_, 3), -1);
  EXPECT_EQ(table_->activeMask, 1);
}

TEST_F(D3D9ConstTableTest, UsedRangesMergeSplitAndDrop) {
  D3D9ConstRanges r;
  // Ranges are half-open pairs kept in ascending order. In the calls below the second argument is
  // 1 to add and 0 to remove, followed by the first register and the count.
  Graphics_D3D9_ConstTable_InitRanges(&r, 256);
  auto pairs = [&] {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < r.count; ++i) out.push_back({r.pairs[i][0], r.pairs[i][1]});
    return out;
  };
  using P = std::vector<std::pair<int, int>>;
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 1, 10, 5);  // [10, 15)
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 1, 20, 5);  // [20, 25)
  EXPECT_EQ(pairs(), (P{{10, 15}, {20, 25}}));
  // Adds [15, 17). It shares no register with [10, 15) but starts where that one ends, so the two
  // become [10, 17) instead of standing side by side.
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 1, 15, 2);  // touches the first
  EXPECT_EQ(pairs(), (P{{10, 17}, {20, 25}}));
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 1, 2, 3);  // before everything
  EXPECT_EQ(pairs(), (P{{2, 5}, {10, 17}, {20, 25}}));
  // [16, 21) overlaps the end of [10, 17) and the start of [20, 25), so the three join into [10,
  // 25) and the list gets one entry shorter.
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 1, 16, 5);  // bridges two
  EXPECT_EQ(pairs(), (P{{2, 5}, {10, 25}}));
  // Taking [12, 15) out of the middle of [10, 25) leaves a piece on either side, so a removal can
  // lengthen the list.
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 0, 12, 3);  // splits
  EXPECT_EQ(pairs(), (P{{2, 5}, {10, 12}, {15, 25}}));
  // Removing [0, 11) covers all of [2, 5) and the first register of [10, 12), which leaves [11,
  // 12).
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 0, 0, 11);  // drops one, shortens one
  EXPECT_EQ(pairs(), (P{{11, 12}, {15, 25}}));
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&r, 1, 30, 0);  // count 0: nothing
  EXPECT_EQ(pairs(), (P{{11, 12}, {15, 25}}));
  uint8_t map[256] = {};
  // Writes 7 for registers 11 and 15 to 24. The ends are exclusive, so 12 and 25 stay 0.
  Graphics_D3D9_ConstTable_MarkRangesInMap(&r, map, 7);
  EXPECT_EQ(map[11], 7);
  EXPECT_EQ(map[12], 0);
  EXPECT_EQ(map[24], 7);
  EXPECT_EQ(map[25], 0);
}

// ---- blend data

TEST(D3D9BlendTableTest, RowsFactorMapAndRefusedModes) {
  // 38 and -1 lie just outside the table at either end and give a null pointer instead of a row.
  EXPECT_EQ(Graphics_D3D9_BlendRow(38), nullptr);
  EXPECT_EQ(Graphics_D3D9_BlendRow(-1), nullptr);
  // Row 16 computes destination minus source times source alpha. The golden grids also use it as
  // the expected row for mode 3.
  const D3D9BlendRow* r16 = Graphics_D3D9_BlendRow(16);
  ASSERT_NE(r16, nullptr);
  EXPECT_EQ(r16->op, D3DBLENDOP_REVSUBTRACT);
  EXPECT_EQ(r16->src, D3DBLEND_SRCALPHA);
  EXPECT_EQ(r16->dest, D3DBLEND_ONE);
  // Row 0 has blending off, so the source replaces the destination.
  EXPECT_EQ(Graphics_D3D9_BlendRow(0)->blend, 0);
  EXPECT_EQ(Graphics_D3D9_BlendRow(26)->separate, 1);
  // Custom factors 4, 5, 0: SRCALPHA, INVSRCALPHA and the operation ADD.
  EXPECT_EQ(Graphics_D3D9_CustomFactor(4), D3DBLEND_SRCALPHA);
  EXPECT_EQ(Graphics_D3D9_CustomFactor(5), D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(Graphics_D3D9_CustomFactor(0), D3DBLENDOP_ADD);
  // Factors and operations come out of one map as plain numbers, and the two enums overlap:
  // D3DBLENDOP_REVSUBTRACT and D3DBLEND_SRCCOLOR are both 3. The caller has to know which of the
  // two it asked for.
  EXPECT_EQ(Graphics_D3D9_CustomFactor(2), D3DBLENDOP_REVSUBTRACT);
  EXPECT_EQ(Graphics_D3D9_CustomFactor(10), D3DBLEND_SRCALPHASAT);
  // 10 is the last number the map accepts; the one after it is refused with -1.
  EXPECT_EQ(Graphics_D3D9_CustomFactor(11), -1);
}

// The first five fields address an entry of the stage table, count is the number of stages that
// entry must have, and the rest describe one record of it. A -1 stands for an argument the
// operation does not use.
struct StageExpect {
  int set, kind, colour, alpha, variant;
  int count;
  int stage;  // the record checked
  int coord, colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
};

constexpr int T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
// Tn and Cn are the inverted texture and current colour. Da spreads the vertex alpha over all
// channels, which lets a colour operation multiply by alpha.
constexpr int Tn = T | D3DTA_COMPLEMENT, Cn = C | D3DTA_COMPLEMENT, Da = D | D3DTA_ALPHAREPLICATE;

// Entries read off the rules of each texture kind.
const StageExpect kStageCases[] = {
    // Single texture: set 0 without flags selects the texture; alpha variant 0 takes the diffuse alpha.
    {0, 0, 0, 0, 0, 1, 0, 0, D3DTOP_SELECTARG1, T, -1, D3DTOP_SELECTARG2, -1, D},
    {0, 0, 1, 1, 1, 1, 0, 0, D3DTOP_MODULATE, T, D, D3DTOP_MODULATE, T, D},
    {2, 0, 1, 0, 2, 1, 0, 0, D3DTOP_MODULATE, Tn, D, D3DTOP_SELECTARG1, T, -1},
    {3, 0, 0, 0, 0, 1, 0, 0, D3DTOP_MODULATE4X, T, D, D3DTOP_SELECTARG2, -1, D},
    {1, 0, 0, 0, 0, 2, 1, 1, D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, -1},
    {4, 0, 0, 1, 1, 1, 0, 0, D3DTOP_MODULATE, T, Da, D3DTOP_MODULATE, T, D},
    {4, 0, 1, 1, 1, 2, 1, 0, D3DTOP_MODULATE, C, Da, D3DTOP_SELECTARG1, C, -1},
    {6, 0, 0, 1, 0, 2, 0, 0, D3DTOP_MODULATE4X, T, D, D3DTOP_SELECTARG2, -1, D},
    // Two-texture kinds have no entries for set 1.
    {1, 1, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1},
    // Cross-fade.
    {0, 1, 0, 0, 0, 2, 1, 1, D3DTOP_BLENDFACTORALPHA, C, T, D3DTOP_BLENDFACTORALPHA, C, T},
    {2, 1, 0, 0, 0, 3, 2, 0, D3DTOP_MODULATE, Cn, D, D3DTOP_MODULATE, C, D},
    {3, 1, 1, 1, 2, 5, 4, 0, D3DTOP_MODULATE4X, C, D, D3DTOP_MODULATE, C, D},
    {6, 1, 0, 1, 0, 6, 5, 0, D3DTOP_MODULATE, C, Da, D3DTOP_SELECTARG1, C, -1},
    {5, 1, 0, 1, 0, 3, 2, 0, D3DTOP_MODULATE, Cn, Da, D3DTOP_MODULATE, C, D},
    // Alpha mask.
    {0, 3, 0, 0, 0, 2, 1, 0, D3DTOP_SELECTARG1, C, -1, D3DTOP_MODULATE, C, T},
    {3, 3, 0, 0, 0, 2, 1, 1, D3DTOP_MODULATE4X, C, D, D3DTOP_MODULATE, C, T},
    {4, 3, 0, 1, 0, 3, 0, 1, D3DTOP_MODULATE, T, Da, D3DTOP_SELECTARG1, T, -1},
    {6, 3, 1, 1, 0, 4, 3, 0, D3DTOP_MODULATE, C, Da, D3DTOP_SELECTARG1, C, -1},
    // Wipe: B first; sets 0 and 4 without flags in variant 0 modulate the factor's alpha.
    {0, 2, 0, 0, 0, 2, 0, 0, D3DTOP_SELECTARG2, -1, D, D3DTOP_MODULATE, T, F},
    {0, 2, 1, 0, 0, 2, 0, 0, D3DTOP_SELECTARG2, -1, D, D3DTOP_ADD, T, F},
    {0, 2, 1, 0, 0, 2, 1, 1, D3DTOP_MODULATE, T, D, D3DTOP_MODULATE, C, D},
    {6, 2, 0, 1, 0, 3, 2, 0, D3DTOP_MODULATE, C, Da, D3DTOP_SELECTARG1, C, -1},
    {4, 2, 0, 1, 1, 4, 1, 1, D3DTOP_SELECTARG1, C, -1, D3DTOP_MODULATE, D3DTA_SPECULAR, C},
    {4, 2, 0, 1, 1, 4, 2, 1, D3DTOP_MODULATE, T, Da, D3DTOP_MODULATE, T, C},
    {5, 2, 1, 1, 2, 3, 2, 1, D3DTOP_MODULATE, C, Da, D3DTOP_MODULATE, D, C},
};

TEST(D3D9BlendTableTest, StageTableEntriesFollowTheirRules) {
  for (const StageExpect& e : kStageCases) {
    SCOPED_TRACE(testing::Message() << "set " << e.set << " kind " << e.kind << " colour " << e.colour << " alpha "
                                    << e.alpha << " variant " << e.variant);
    const D3D9StageRecord* r = Graphics_D3D9_StageTableEntry(e.set, e.kind, e.colour, e.alpha, e.variant);
    ASSERT_NE(r, nullptr);
    // The first record's texture field carries the number of stages in the entry, so it does not
    // name a texture there.
    EXPECT_EQ(static_cast<int>(r[0].texture), e.count);
    // An entry without stages holds no record worth checking; its case gives -1 for the remaining
    // fields.
    if (e.count == 0) continue;
    const D3D9StageRecord& s = r[e.stage];
    EXPECT_EQ(s.texCoordIndex, e.coord);
    EXPECT_EQ(s.resultTemp, 0);
    EXPECT_EQ(s.colourOp, e.colourOp);
    EXPECT_EQ(s.colourArg1, e.colourArg1);
    EXPECT_EQ(s.colourArg2, e.colourArg2);
    EXPECT_EQ(s.alphaOp, e.alphaOp);
    EXPECT_EQ(s.alphaArg1, e.alphaArg1);
    EXPECT_EQ(s.alphaArg2, e.alphaArg2);
  }
  // Set 7 and variant 3 are one past the highest values used in the cases above, 6 and 2.
  EXPECT_EQ(Graphics_D3D9_StageTableEntry(7, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(Graphics_D3D9_StageTableEntry(0, 0, 0, 0, 3), nullptr);
}

}  // namespace

namespace {

TEST(D3D9ShaderSetTest, LightTablesNumberTheNonIncreasingCombinations) {
  Graphics_D3D9_ShaderArchive_BuildLightTables();
  const D3D9LightTables& t = D3D9Lights;
  // Returns the highest number in a table plus one, which equals the count of combinations when
  // numbering starts at 0 without gaps.
  auto largest = [](const uint16_t* table, int n) {
    int m = 0;
    for (int i = 0; i < n; ++i) m = std::max(m, static_cast<int>(table[i]));
    return m + 1;
  };
  // The sizes are 4^6, 4^3 and 3^3, one index for each combination of digits. Keeping the
  // non-increasing ones leaves 84 for six digits of 0 to 3, 20 for three such digits and 10 for
  // three digits of 0 to 2.
  EXPECT_EQ(largest(t.six, 4096), 84);
  EXPECT_EQ(largest(t.three, 64), 20);
  EXPECT_EQ(largest(t.kinds, 27), 10);
  // (3, 3, 2, 1, 0, 0) is non-increasing; its number gives it back.
  int n = t.six[3 * 1024 + 3 * 256 + 2 * 64 + 1 * 16];
  const uint8_t want[6] = {3, 3, 2, 1, 0, 0};
  EXPECT_EQ(std::memcmp(t.sixTypes[n], want, 6), 0);
  EXPECT_EQ(t.six[0 * 1024 + 1 * 256], 0);  // increasing: left at 0
  // (3, 3, 3) is the last index, 63, and gets the last of the 20 numbers.
  EXPECT_EQ(t.three[3 * 16 + 3 * 4 + 3], 19);
}

TEST(D3D9ShaderSetTest, VariantNamesPutTheDigitsInPlace) {
  char name[64];
  ASSERT_TRUE(Graphics_D3D9_BaseShaderName_Untextured(6, 1, name));
  EXPECT_STREQ(name, "ps_nonetex_type6_ach1.pso");
  // The digits appear in the name in the order of the arguments: blend 3, type 5, then the three
  // flags 1, 0, 1.
  ASSERT_TRUE(Graphics_D3D9_BaseShaderName_Textured(3, 5, 1, 0, 1, name));
  EXPECT_STREQ(name, "ps_blend3_type5_igcolor1_igtalpha0_ach1.pso");
  // Type 7 and blend 4 are refused through the return value, so callers must check it before using
  // the name.
  EXPECT_FALSE(Graphics_D3D9_BaseShaderName_Untextured(7, 0, name));
  EXPECT_FALSE(Graphics_D3D9_BaseShaderName_Textured(4, 0, 0, 0, 0, name));
}

}  // namespace

namespace {

// Shader code with a constant table of the given entries (name, register).
std::vector<uint32_t> CodeWithTable(const std::vector<std::pair<std::string, int>>& constants) {
  // Layout of the table: a 28-byte header, 20 bytes for each constant, then the names. Offsets
  // stored in it count from the start of the table, not of the code.
  std::vector<uint8_t> table(28 + constants.size() * 20);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&table[at], &v, 4); };
  put32(0, 28);
  put32(12, static_cast<uint32_t>(constants.size()));
  put32(16, 28);
  for (size_t i = 0; i < constants.size(); ++i) {
    // The name goes to the current end of the table, so its offset is taken before the text is
    // appended. With two constants the first name starts at 28 + 40 = 68, and after the 9 bytes of
    // "g_colour" the second starts at 77.
    put32(28 + i * 20, static_cast<uint32_t>(table.size()));
    uint16_t reg = static_cast<uint16_t>(constants[i].second), one = 1;
    std::memcpy(&table[28 + i * 20 + 6], &reg, 2);
    std::memcpy(&table[28 + i * 20 + 8], &one, 2);
    table.insert(table.end(), constants[i].first.begin(), constants[i].first.end());
    table.push_back(0);
  }
  while (table.size() % 4 != 0) table.push_back(0);
  // The comment token holds its length in words in the upper half, with the tag counted and the
  // token itself not. Two 8-letter names give 86 bytes, padded to 88, so the length is (88 + 4) /
  // 4 = 23.
  std::vector<uint32_t> code = {0xFFFF0300u, 0xFFFEu | static_cast<uint32_t>((table.size() + 4) / 4) << 16};
  code.push_back(0x42415443u);  // "CTAB"
  for (size_t i = 0; i < table.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, &table[i], 4);
    code.push_back(w);
  }
  code.push_back(0x0000FFFFu);  // end token
  return code;
}

TEST(D3D9ConstantInfoTest, NamesAreFoundAndBadTablesRefused) {
  std::vector<uint32_t> code = CodeWithTable({{"g_colour", 5}, {"g_matrix", 10}});
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(code.data());
  size_t size = code.size() * 4;
  const D3D9ConstantInfo* found = Graphics_D3D9_ConstantTable_Find(bytes, size, u"g_matrix");
  ASSERT_NE(found, nullptr);
  // The second constant is asked for, so the search has to step past the first record and follow
  // the second name offset.
  EXPECT_EQ(found->registerIndex, 10);
  EXPECT_EQ(Graphics_D3D9_ConstantTable_Find(bytes, size, u"G_MATRIX"), nullptr);  // case-sensitive
  EXPECT_EQ(Graphics_D3D9_ConstantTable_Find(bytes, size, u"missing"), nullptr);
  // Code cut short of its comment block, a wrong tag, a count past the block.
  int count = 0;
  const D3D9ConstantInfo* first = nullptr;
  // 40 bytes are 10 words, while the comment block reaches to word 24, so its stated length runs
  // past the data.
  EXPECT_FALSE(Graphics_D3D9_ConstantTable_Read(bytes, 40, &count, &first));
  std::vector<uint32_t> bad = code;
  bad[2] = 0x42415444u;
  EXPECT_FALSE(Graphics_D3D9_ConstantTable_Read(reinterpret_cast<const uint8_t*>(bad.data()), size, &count, &first));
  bad = code;
  // The table begins at word 3, after version, comment token and tag; three words further is byte
  // 12, the count. A thousand records of 20 bytes cannot fit into 88.
  bad[3 + 3] = 1000;  // constant count
  EXPECT_FALSE(Graphics_D3D9_ConstantTable_Read(reinterpret_cast<const uint8_t*>(bad.data()), size, &count, &first));
  // The refused reads leave both outputs at the values set before the first call.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(first, nullptr);
  // A name offset past the table gives no name.
  bad = code;
  // Word 7 of the table is byte 28, the first record's name offset. 5000 points far beyond the 88
  // bytes, so the lookup must fail instead of reading there.
  bad[3 + 7] = 5000;
  EXPECT_EQ(Graphics_D3D9_ConstantTable_Find(reinterpret_cast<const uint8_t*>(bad.data()), size, u"g_colour"), nullptr);
  // No comment token after the version.
  std::vector<uint32_t> plain = {0xFFFF0300u, 0x0000FFFFu, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(Graphics_D3D9_ConstantTable_Read(reinterpret_cast<const uint8_t*>(plain.data()), plain.size() * 4,
                                                &count, &first));
}

}  // namespace
