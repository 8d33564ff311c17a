// The library constant buffers and the shader-constant setters against
// recording fakes: register contents computed here from the documented
// layout (lights in view space, ambient products, fog terms, transposed
// matrices), the buffer objects' size rules and slot clearing on delete.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "D3D11StateFixture.h"

namespace d3d11test {
namespace {


// The tests call the shader-constant setters on a fake device and read the library buffers back as
// a flat float array, four floats to a register. Lights, material and fog land in the common
// buffer, matrices in the transform buffer, alpha test and colour factor in the pixel buffer.
// Expected values are worked out in the test bodies, so a moved register shows up as a wrong
// index. The later tests follow the buffer objects from creation through binding and upload to
// deletion. Lights depend on the global view matrix, which the fixture puts back after a test.
Matrix4F Identity() { return Matrix4F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// The channel values within a colour differ from one another, so a setter that swapped or shifted
// channels would fail the register checks. Theta and phi stay parameters because the cone terms
// are derived from them, including the case where both are equal.
D3DLIGHT9 SpotLight(float theta, float phi) {
  D3DLIGHT9 l{};
  l.Type = 2;
  l.Diffuse = {0.5f, 0.25f, 0.125f, 1.0f};
  l.Specular = {0.75f, 0.5f, 0.25f, 1.0f};
  l.Ambient = {0.2f, 0.4f, 0.6f, 0.8f};
  l.Position = {1.0f, 2.0f, 3.0f};
  l.Direction = {0.0f, 0.0f, 1.0f};
  l.Range = 10.0f;
  l.Falloff = 1.5f;
  l.Attenuation0 = 1.0f;
  l.Attenuation1 = 0.5f;
  l.Attenuation2 = 0.25f;
  l.Theta = theta;
  l.Phi = phi;
  return l;
}

// Light tests overwrite GraphicsSystem.viewF, which is global and would otherwise leak into later
// tests. The rest of the state is left to StateCacheTest.
class ConstantsTest : public StateCacheTest {
 protected:
  void TearDown() override {
    GraphicsSystem.viewF = savedView_;
    StateCacheTest::TearDown();
  }
  // The initialiser runs when the fixture is constructed, before a test body can replace the
  // matrix, so TearDown has the earlier view to restore.
  Matrix4F savedView_ = GraphicsSystem.viewF;
};

TEST_F(ConstantsTest, LightSlotsHoldTheLightInViewSpace) {
  // View: scale by 2, then move by (10, 20, 30) (row vectors: p' = p M).
  Matrix4F view = Identity();
  view.m[0][0] = view.m[1][1] = view.m[2][2] = 2.0f;
  view.m[3][0] = 10.0f;
  view.m[3][1] = 20.0f;
  view.m[3][2] = 30.0f;
  GraphicsSystem.viewF = view;
  const float theta = 0.5f, phi = 1.0f;
  D3DLIGHT9 light = SpotLight(theta, phi);
  // LoadLight takes the view from GraphicsSystem.viewF, so the matrix has to be in place before
  // this call.
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadLight(4, &light), 0);
  EXPECT_EQ(Flushes(), 1u);
  // A light takes 28 floats, or seven registers, so slot 4 starts at float 112. The pointer stays
  // in use after the view changes further down, because the setters rewrite the same memory.
  const float* f = Floats(KV_D3D11_CB_COMMON) + 4 * 28;
  EXPECT_EQ(IntAt(KV_D3D11_CB_COMMON, 4 * 28), 2);
  // The position goes through scale and translation: 1 * 2 + 10 = 12, 2 * 2 + 20 = 24, 3 * 2 + 30
  // = 36.
  EXPECT_FLOAT_EQ(f[4], 12.0f);
  EXPECT_FLOAT_EQ(f[5], 24.0f);
  EXPECT_FLOAT_EQ(f[6], 36.0f);
  // The range is stored squared, 10 * 10 = 100.
  EXPECT_FLOAT_EQ(f[7], 100.0f);
  EXPECT_FLOAT_EQ(f[8], 0.0f);
  EXPECT_FLOAT_EQ(f[10], 2.0f) << "directions take scale but no translation";
  EXPECT_FLOAT_EQ(f[11], 1.5f);
  EXPECT_FLOAT_EQ(f[12], 0.5f);
  EXPECT_FLOAT_EQ(f[14], 0.125f);
  // The fourth diffuse component does not carry the light's alpha of 1. It holds the cosine of
  // half the outer angle.
  EXPECT_NEAR(f[15], std::cos(phi / 2.0), 1e-6);
  EXPECT_FLOAT_EQ(f[16], 0.75f);
  // The fourth specular component holds the reciprocal of the cone's cosine span, so a shader can
  // multiply instead of divide. For 0.5 and 1.0 that is 1 / (0.9689 - 0.8776), about 10.95, and
  // the wider tolerance allows for float rounding in the small difference.
  EXPECT_NEAR(f[19], 1.0 / (std::cos(theta / 2.0) - std::cos(phi / 2.0)), 1e-3);
  EXPECT_FLOAT_EQ(f[24], 1.0f);
  EXPECT_FLOAT_EQ(f[25], 0.5f);
  EXPECT_FLOAT_EQ(f[26], 0.25f);
  EXPECT_EQ(f[20], 0.0f) << "ambient products only while the light is enabled";
  EXPECT_EQ(D3D11Backend.libraryBuffers[KV_D3D11_CB_COMMON]->changed, 1);

  D3DLIGHT9 narrow = SpotLight(0.75f, 0.75f);
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadLight(0, &narrow), 0);
  // Equal angles make the cosine span zero. The register gets the fixed value 100000 in place of a
  // division by zero.
  EXPECT_EQ(Floats(KV_D3D11_CB_COMMON)[19], 100000.0f);
  // Light slots run from 0 to 5, and an index on either side of that is refused with -1.
  EXPECT_EQ(Graphics_D3D11_StateCache_LoadLight(6, &narrow), -1);
  EXPECT_EQ(Graphics_D3D11_StateCache_LoadLight(-1, &narrow), -1);

  // A new view matrix moves every stored light again.
  Matrix4F moved = Identity();
  moved.m[3][2] = -3.0f;
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadViewMatrix(&moved), 0);
  // The position is 1 again, not a value built on the earlier 12, so the transform starts from the
  // light as it was loaded. GraphicsSystem.viewF still holds the scaled matrix, which shows that
  // the argument is what counts here.
  EXPECT_FLOAT_EQ(f[4], 1.0f);
  EXPECT_FLOAT_EQ(f[6], 0.0f);
  EXPECT_FLOAT_EQ(f[10], 1.0f);
}

// The steps share one state, so their order matters. Turning slot 4 off has to fall back to slot
// 1, which is still on, and with no slot on the result is 0. The last row passes flag 2, which
// succeeds but does not raise the highest slot.
TEST_F(ConstantsTest, HighestEnabledSlotFollowsEnableAndDisable) {
  const struct {
    int slot, flag, highest;
  } steps[] = {{3, 1, 3}, {3, 0, 0}, {1, 1, 1}, {4, 1, 4}, {4, 0, 1}, {1, 0, 0}, {5, 2, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(Graphics_D3D11_StateCache_EnableLight(s.slot, s.flag), 0);
    EXPECT_EQ(D3D11State.highestLight, s.highest) << s.slot << " " << s.flag;
  }
  EXPECT_EQ(Graphics_D3D11_StateCache_EnableLight(6, 1), -1);
}

// The material is loaded before the light, and the light is enabled last, so the products have to
// be brought up to date by later calls and not just by LoadMaterial.
TEST_F(ConstantsTest, AmbientTermsMultiplyMaterialAndLight) {
  MaterialValues m{{1, 1, 1, 1}, {0.5f, 0.25f, 1.0f, 0.5f}, {0, 0, 0, 0}, {0.125f, 0.0625f, 0, 0.5f}, 4.0f};
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadMaterial(&m, nullptr), 0);
  D3DLIGHT9 light = SpotLight(0.5f, 1.0f);
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadLight(2, &light), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_EnableLight(2, 1), 0);
  const float global[4] = {0.5f, 1.0f, 0.25f, 1.0f};
  ASSERT_EQ(Graphics_D3D11_StateCache_SetAmbientLight(global), 0);
  const float* f = Floats(KV_D3D11_CB_COMMON);
  const float lightAmbient[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  for (int k = 0; k < 4; ++k) {
    // Slot 2 starts at float 56, so its ambient product occupies floats 76 to 79. Alpha is
    // multiplied like the colour channels.
    EXPECT_FLOAT_EQ(f[2 * 28 + 20 + k], m.ambient[k] * lightAmbient[k]) << k;
    // Register 44 adds the emissive colour to the global product, so it does not depend on which
    // lights are on.
    EXPECT_FLOAT_EQ(f[176 + k], global[k] * m.ambient[k] + m.emissive[k]) << k;
  }
}

TEST_F(ConstantsTest, MaterialWritesDiffuseSpecularAndAPositivePower) {
  MaterialValues m{{0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}, {0.5f, 0.6f, 0.7f, 0.8f}, {0, 0, 0, 0}, 0.0f};
  const float extra[4] = {7, 8, 9, 10};
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadMaterial(&m, extra), 0);
  const float* f = Floats(KV_D3D11_CB_COMMON);
  EXPECT_EQ(f[168], 0.1f);
  EXPECT_EQ(f[171], 0.4f);
  EXPECT_EQ(f[172], 0.5f);
  EXPECT_EQ(f[175], 0.8f);
  // A power of 0 is replaced by a tiny positive number, which keeps the exponent above zero for
  // the shader.
  EXPECT_EQ(f[180], 1e-11f);
  // The power takes the first component of register 45, and the values behind the material follow
  // it from the second component on.
  EXPECT_EQ(f[181], 7.0f);
  EXPECT_EQ(f[183], 9.0f);
  // Only the four floats behind the material differ: still a change.
  Reset();
  // Just the fourth float changes, from 10 to 11. The register checks above do not look at that
  // value, so the flush is what proves that the comparison covers it.
  const float other[4] = {7, 8, 9, 11};
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadMaterial(&m, other), 0);
  EXPECT_EQ(Flushes(), 1u);
}

TEST_F(ConstantsTest, BothFogBlocks) {
  // The mode is set while fog is off. The word at 184 must stay 0 until EnableFog, while the
  // chosen mode is remembered for that moment.
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFogMode(3), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFogStartEnd(10.0f, 110.0f), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFogDensity(0.5f), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFogColor(0x336699), 0);
  EXPECT_EQ(IntAt(KV_D3D11_CB_COMMON, 184), 0) << "fog off";
  // Enabling writes the mode word at once.
  ASSERT_EQ(Graphics_D3D11_StateCache_EnableFog(1), 0);
  const float* f = Floats(KV_D3D11_CB_COMMON);
  EXPECT_EQ(IntAt(KV_D3D11_CB_COMMON, 184), 3);
  // The linear fog terms are end / (end - start) and -1 / (end - start), here 1.1 and -0.01.
  // Adding distance times the second to the first gives 1 at distance 10 and 0 at distance 110.
  EXPECT_FLOAT_EQ(f[188], 110.0f / 100.0f);
  EXPECT_FLOAT_EQ(f[189], -1.0f / 100.0f);
  EXPECT_EQ(f[190], 0.5f);
  EXPECT_EQ(f[191], 0.0f);
  EXPECT_FLOAT_EQ(f[192], static_cast<float>(std::exp(1.0)));
  // The colour word has red in its top byte, so 0x33 goes to the first component. The fourth is
  // fixed at 1.
  EXPECT_FLOAT_EQ(f[196], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(f[197], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(f[198], 0x99 / 255.0f);
  EXPECT_EQ(f[199], 1.0f);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFogMode(1), 0);
  EXPECT_EQ(IntAt(KV_D3D11_CB_COMMON, 184), 1);

  ASSERT_EQ(Graphics_D3D11_StateCache_EnableFog2(1), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2Mode(2), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2StartEnd(-4.0f, 4.0f), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2Density(0.25f, 0.75f), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2Color(0xFF0080), 0);
  EXPECT_EQ(IntAt(KV_D3D11_CB_COMMON, 200), 2);
  // The second block repeats the first one 16 floats later. A negative start works in the same
  // formula: 4 / (4 - -4) = 0.5 and -1 / 8 = -0.125.
  EXPECT_FLOAT_EQ(f[204], 4.0f / 8.0f);
  EXPECT_FLOAT_EQ(f[205], -1.0f / 8.0f);
  // The two densities are stored in swapped order: the second argument comes first, at 206, and
  // the first argument follows at 207.
  EXPECT_EQ(f[206], 0.75f);
  EXPECT_EQ(f[207], 0.25f);
  EXPECT_FLOAT_EQ(f[208], static_cast<float>(std::exp(1.0)));
  EXPECT_EQ(f[212], 1.0f);
  EXPECT_EQ(f[213], 0.0f);
  EXPECT_FLOAT_EQ(f[214], 0x80 / 255.0f);
  EXPECT_EQ(f[215], 1.0f);
  // A new first value with the same second value does nothing at all.
  Reset();
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2Density(0.5f, 0.75f), 0);
  EXPECT_EQ(Flushes(), 0u);
  EXPECT_EQ(f[207], 0.25f);
  // Start and end always flush, even unchanged.
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2StartEnd(-4.0f, 4.0f), 0);
  EXPECT_EQ(Flushes(), 1u);
}

TEST_F(ConstantsTest, MatricesAreStoredTransposed) {
  Matrix4F m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 10 + c);
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadScreenMatrix(&m), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadProjectionMatrix(&m), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadViewMatrix(&m), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_LoadWorldMatrix(&m), 0);
  EXPECT_EQ(Flushes(), 0u) << "the core compares and flushes before these";
  const float* f = Floats(KV_D3D11_CB_TRANSFORM);
  // The last two blocks keep three columns, leaving out the fourth. The blocks fill 4 + 4 + 3 + 3
  // = 14 registers, which is why the next value starts at float 56.
  const struct {
    int firstRegister, columns;
  } blocks[] = {{0, 4}, {4, 4}, {8, 3}, {11, 3}};
  // A register holds one matrix column, so column 2 of the block at register 8 starts at float 40
  // and its row 3 is float 43, with the value 32.
  for (const auto& b : blocks)
    for (int c = 0; c < b.columns; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_EQ(f[(b.firstRegister + c) * 4 + r], m.m[r][c]) << b.firstRegister;
  ASSERT_EQ(Graphics_D3D11_StateCache_SetOutlineWidth(2.5f), 0);
  // The width is repeated in all four components of register 14.
  for (int k = 56; k < 60; ++k) EXPECT_EQ(f[k], 2.5f);
  ASSERT_EQ(Graphics_D3D11_StateCache_UseVertexDiffuse(0), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_UseVertexSpecular(0), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_EnableSpecular(0), 0);
  EXPECT_EQ(f[60], 0.0f);
  EXPECT_EQ(f[61], 0.0f);
  EXPECT_EQ(f[62], 0.0f);
}

TEST_F(ConstantsTest, PixelBufferSwitches) {
  ASSERT_EQ(Graphics_D3D11_StateCache_SetAlphaTestFunc(5), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetAlphaTestRef(51), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetModulateRGBA(0.5f, 0.25f, 1.0f, 0.75f), 0);
  const float* f = Floats(KV_D3D11_CB_PIXEL);
  EXPECT_EQ(IntAt(KV_D3D11_CB_PIXEL, 8), 5);
  // The reference is scaled from the byte range to 0..1, so 51 becomes 51 / 255 = 0.2. The
  // function at index 8 stays an integer.
  EXPECT_FLOAT_EQ(f[5], 0.2f);
  EXPECT_EQ(f[0], 0.5f);
  EXPECT_EQ(f[3], 0.75f);
  Reset();
  ASSERT_EQ(Graphics_D3D11_StateCache_SetMulAlphaColor(1), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetMulAlphaColor(1), 0);
  // The same value set twice flushes twice, so this setter does not compare with the stored state
  // first.
  EXPECT_EQ(Flushes(), 2u);
  EXPECT_EQ(f[4], 1.0f);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetAlphaTestRef(-1), 0);
  // A reference of -1 is scaled like any other value and is not clamped to 0.
  EXPECT_FLOAT_EQ(f[5], -1.0f / 255.0f);
}

TEST_F(ConstantsTest, BufferSizesMustBeWholeRegistersWithinTheLimit) {
  const struct {
    int size;
    bool made;
  } cases[] = {{100, false}, {96, true}, {0, false}, {-16, false}, {65536, true}, {65552, false}, {16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    D3D11ConstBuffer* buffer = Graphics_D3D11_ConstBuffer_Create(c.size, 0);
    EXPECT_EQ(buffer != nullptr, c.made);
    if (buffer == nullptr) continue;
    EXPECT_EQ(device_.bufferDescs.back().ByteWidth, static_cast<UINT>(c.size));
    EXPECT_EQ(device_.bufferDescs.back().BindFlags, D3D11_BIND_CONSTANT_BUFFER);
    EXPECT_EQ(device_.bufferDescs.back().Usage, D3D11_USAGE_DEFAULT);
    // The system copy has to start zeroed, since it is what gets uploaded before a setter has
    // written to it.
    for (int i = 0; i < c.size; ++i) ASSERT_EQ(buffer->system[i], 0) << i;
    EXPECT_EQ(Graphics_D3D11_ConstBuffer_Delete(buffer), 0);
  }
  EXPECT_NE(LogText().find("定数バッファのサイズは１６の倍数である必要があります"), std::string::npos);
  device_.Results["CreateBuffer"] = E_OUTOFMEMORY;
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Create(64, 0), nullptr);
  EXPECT_NE(LogText().find("定数バッファ用の ID3D11Buffer の作成に失敗しました"), std::string::npos);
  // Refused, failed and deleted buffers must not stay in the count, which is back to the library's
  // own set.
  EXPECT_EQ(D3D11Backend.constBufferCount, KV_D3D11_CB_LIBRARY_COUNT);
}

TEST_F(ConstantsTest, ADeletedBufferLeavesNoBoundSlot) {
  D3D11ConstBuffer* buffer = Graphics_D3D11_ConstBuffer_Create(64, 0);
  ASSERT_NE(buffer, nullptr);
  // Delete disposes of the wrapper, so the device object's pointer is kept here for the checks
  // that follow.
  ID3D11Buffer* object = buffer->buffer;
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_BindPS(1, 1, &buffer), 0);
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_BindVS(13, 1, &buffer), 0);
  // Slot 13 is the last of the 14 constant-buffer slots a Direct3D 11 stage has, so two buffers
  // from there would run past the end.
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_BindVS(13, 2, &buffer), -1);
  EXPECT_EQ(D3D11State.psConstBuffers[1], object);
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_Delete(buffer), 0);
  EXPECT_EQ(D3D11State.psConstBuffers[1], nullptr);
  EXPECT_EQ(D3D11State.vsConstBuffers[13], nullptr);
  EXPECT_EQ(static_cast<Fake_ID3D11Buffer*>(object)->Refs, 0);
  // The same object handed out again binds again.
  D3D11ConstBuffer stand{};
  // Binding skips a buffer that the slot already records. Had Delete left the old pointer there, a
  // new buffer at the same address would look bound and the device call would be dropped.
  stand.buffer = object;
  D3D11ConstBuffer* list[1] = {&stand};
  Reset();
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_BindPS(1, 1, list), 0);
  EXPECT_EQ(context_.CallsOf("PSSetConstantBuffers").size(), 1u);
}

TEST_F(ConstantsTest, UploadOnlyWhatChangedOnce) {
  // This first commit drains the changes left by the fixture, so the upload counted below belongs
  // to the one setter call.
  Graphics_D3D11_StateCache_CommitPending();
  Reset();
  ASSERT_EQ(Graphics_D3D11_StateCache_SetAlphaTestFunc(7), 0);
  Graphics_D3D11_StateCache_CommitPending();
  auto uploads = context_.CallsOf("UpdateSubresource");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Args[0], Ptr(D3D11Backend.libraryBuffers[KV_D3D11_CB_PIXEL]->buffer));
  EXPECT_EQ(uploads[0].Args[2], 0) << "no box: the whole buffer";
  Reset();
  Graphics_D3D11_StateCache_CommitPending();
  EXPECT_TRUE(context_.Calls.empty());
}

TEST_F(ConstantsTest, LibrarySetFailsAsAWholeAndLogs) {
  // The fixture has already made the library set, so it has to go before creation can be tested
  // from the start.
  Graphics_D3D11_ConstBuffer_TerminateLibrary();
  // The fourth creation fails: the three made before are deleted again.
  struct FailFourth : StateDevice {
    int made = 0;
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                           ID3D11Buffer** out) override {
      // The counter runs over the calls, so three buffers succeed first. That is the state in
      // which the clean-up has something to delete.
      if (++made == 4) {
        *out = nullptr;
        return E_OUTOFMEMORY;
      }
      return StateDevice::CreateBuffer(desc, data, out);
    }
  } failing;
  DirectX.Device11 = &failing;
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_InitializeLibrary(), -1);
  EXPECT_EQ(D3D11Backend.constBufferCount, 0);
  // Reaching zero references shows that the three buffers were released, not merely dropped from
  // the table.
  for (auto& b : failing.buffers) EXPECT_EQ(b.Refs, 0);
  // The failing device is a local object, so the global pointer must leave it before the test
  // ends. The second attempt also shows that a failed one leaves nothing in the way.
  DirectX.Device11 = &device_;
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_InitializeLibrary(), 0);
  for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i)
    EXPECT_EQ(D3D11Backend.libraryBuffers[i]->size, D3D11LibraryBufferSizes[i]);
  std::string log = LogText();
  // The failed creation's own line interrupts the step's line, which ends in 失敗.
  size_t step = log.find("各種シェーダー用定数バッファの作成.... 定数バッファ用の ID3D11Buffer の作成に失敗しました");
  ASSERT_NE(step, std::string::npos) << log;
  // The search starts at the step's position, so a failure line written earlier in the log cannot
  // satisfy it.
  EXPECT_NE(log.find("失敗\r\n", step), std::string::npos) << log;
  EXPECT_NE(log.find("各種シェーダー用定数バッファの作成.... 成功"), std::string::npos);
}

}  // namespace
}  // namespace d3d11test
