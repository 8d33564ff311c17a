// The Direct3D 11 back end's draw-setting and device-access operations, the
// brightness conversion and its volume texture, against recording fakes:
// expected values come from the documented rules, computed here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D11StateFixture.h"
#include "KvSystem.h"

namespace d3d11test {
namespace {

// ---------------------------------------------------------------------------
// Brightness

struct Rgb {
  // The channels are int and not bytes, so a case can pass 300 and check input above the byte
  // range.
  int r, g, b;
};

TEST(D3D11Brightness, ConvertsToTheSameHueAtFullBrightness) {
  // Greys, black included, turn white because they have no hue to keep. The 300 row gives the same
  // result as a full red, and the rows with two equal channels cover ties for the largest and the
  // smallest.
  const struct {
    Rgb in, out;
  } cases[] = {
      {{0, 0, 0}, {255, 255, 255}},      {{128, 128, 128}, {255, 255, 255}}, {{254, 0, 0}, {255, 0, 0}},
      {{0, 10, 20}, {0, 127, 255}},      {{200, 100, 50}, {255, 128, 64}},   {{300, 0, 0}, {255, 0, 0}},
      {{100, 100, 50}, {255, 255, 128}}, {{100, 50, 50}, {255, 128, 128}},
  };
  for (const auto& c : cases) {
    uint8_t r, g, b;
    ConvertRgbToMaxBrightness(c.in.r, c.in.g, c.in.b, &r, &g, &b);
    EXPECT_EQ(r, c.out.r) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(g, c.out.g) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(b, c.out.b) << c.in.r << "," << c.in.g << "," << c.in.b;
  }
}

// The conversion written out from its definition: the largest channel goes
// to 255, the others in proportion of their distance from the smallest.
Rgb Expected(int red, int green, int blue) {
  // Black is caught first, since the largest channel is a divisor further down.
  if (red + green + blue == 0) return {255, 255, 255};
  int c[3] = {red, green, blue};
  int hi = 0, lo = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  // With no distance between largest and smallest, the second division would be by zero. Past this
  // line the two indices differ.
  if (c[hi] == c[lo]) return {255, 255, 255};
  // The three indices add up to 3, so what remains is the middle channel.
  int mid = 3 - hi - lo;
  int q1 = (c[hi] - c[lo]) * 255 / c[hi];
  // This value is zero or negative, and integer division cuts towards zero. For (200, 100, 50), q1
  // is 150 * 255 / 200 = 191 and q2 is -50 * 255 / 150 = -85, so the middle becomes 255 - 170 *
  // 191 / 255 = 128 and the smallest 255 - 191 = 64.
  int q2 = (c[lo] - c[mid]) * 255 / (c[hi] - c[lo]);
  int out[3];
  out[hi] = 255;
  out[mid] = 255 - (255 + q2) * q1 / 255;
  out[lo] = 255 - q1;
  return {out[0] & 0xFF, out[1] & 0xFF, out[2] & 0xFF};
}

// Keeps what the volume upload carried.
struct VolumeContext : StateContext {
  std::vector<uint8_t> uploaded;
  UINT rowPitch = 0, depthPitch = 0;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* destination, UINT sub, const D3D11_BOX* box,
                                           const void* data, UINT row, UINT depth) override {
    StateContext::UpdateSubresource(destination, sub, box, data, row, depth);
    rowPitch = row;
    depthPitch = depth;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The data pointer need only be valid during the call, so the bytes are copied. The size is
    // 128 * 128 * 128 texels of 4 bytes, and the caller must supply at least that much.
    uploaded.assign(bytes, bytes + 0x800000);
  }
};
// A minimal volume texture: the reference counting comes from FakeUnknown, and the remaining
// methods are stubs needed to make the class concrete.
struct FakeVolume : FakeUnknown<ID3D11Texture3D> {
  void STDMETHODCALLTYPE GetDevice(ID3D11Device**) override {}
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION*) override {}
  void STDMETHODCALLTYPE SetEvictionPriority(UINT) override {}
  UINT STDMETHODCALLTYPE GetEvictionPriority() override { return 0; }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC*) override {}
};
struct VolumeDevice : StateDevice {
  // A deque does not move its elements when it grows at the end, so the pointers handed out stay
  // valid.
  std::deque<FakeVolume> volumes;
  std::deque<Fake_ID3D11ShaderResourceView> views;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture3D** out) override {
    // The base fake decides the result, so a forced failure still works, and an object is handed
    // out only on S_OK.
    HRESULT hr = Fake_ID3D11Device::CreateTexture3D(desc, data, out);
    *out = hr == S_OK ? &volumes.emplace_back() : nullptr;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                     ID3D11ShaderResourceView** out) override {
    HRESULT hr = Fake_ID3D11Device::CreateShaderResourceView(resource, desc, out);
    *out = hr == S_OK ? &views.emplace_back() : nullptr;
    return hr;
  }
};

TEST(D3D11Brightness, TheVolumeHoldsTheConversionAndWhiteBelowSixteen) {
  // There is no fixture here, so the test saves and restores the global device pointers itself.
  DirectXObjects saved = DirectX;
  VolumeDevice device;
  VolumeContext context;
  DirectX.Device11 = &device;
  DirectX.Context11 = &context;
  D3D11Backend.brightnessVolume = nullptr;
  ASSERT_EQ(Graphics_D3D11_BrightnessVolume_Create(), 0);
  EXPECT_NE(D3D11Backend.brightnessView, nullptr);
  ASSERT_EQ(context.uploaded.size(), 0x800000u);
  // One row is 128 * 4 = 512 bytes and one slice is 512 * 128 = 65536.
  EXPECT_EQ(context.rowPitch, 512u);
  EXPECT_EQ(context.depthPitch, 65536u);
  int wrong = 0;
  for (int z = 0; z < 128; ++z) {
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        const uint8_t* t = &context.uploaded[(static_cast<size_t>(z) * 128 * 128 + y * 128 + x) * 4];
        // The volume samples every second colour value, so index 8 stands for 16 and the white
        // corner is where all three channels are below 16. X carries red, y green and z blue.
        Rgb want = x < 8 && y < 8 && z < 8 ? Rgb{255, 255, 255} : Expected(x * 2, y * 2, z * 2);
        // The bytes lie in the order blue, green, red, alpha. Mismatches are summed because the
        // loop visits 2097152 texels, and one expectation per texel could flood the output.
        wrong += t[0] != want.b || t[1] != want.g || t[2] != want.r || t[3] != 255;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // The volume belongs to the local fake device, so it is released before the saved pointers
  // return.
  Graphics_D3D11_BrightnessVolume_Release();
  EXPECT_EQ(D3D11Backend.brightnessVolume, nullptr);
  DirectX = saved;
}

TEST(D3D11Settings, AdapterLuidIsZeroBeforeAChoice) {
  D3D11Backend.adapterChosen = 0;
  LUID luid = GetD3D11AdapterLuid();
  EXPECT_EQ(luid.LowPart, 0u);
  EXPECT_EQ(luid.HighPart, 0);
}

// ---------------------------------------------------------------------------
// Draw settings on a device

class SettingsTest : public StateCacheTest {
 protected:
  void SetUp() override {
    StateCacheTest::SetUp();
    savedLevel_ = D3D11Settings.featureLevel;
    savedGraphics_ = GraphicsSystem;
  }
  void TearDown() override {
    D3D11Settings.featureLevel = savedLevel_;
    GraphicsSystem = savedGraphics_;
    StateCacheTest::TearDown();
  }
  int savedLevel_ = 0;
  GraphicsSystemState savedGraphics_;
};

TEST_F(SettingsTest, ShaderModelFollowsTheFeatureLevel) {
  const struct {
    int level, model;
  } cases[] = {{D3D_FEATURE_LEVEL_11_1, 500}, {D3D_FEATURE_LEVEL_11_0, 500}, {D3D_FEATURE_LEVEL_10_1, 400},
               {D3D_FEATURE_LEVEL_10_0, 400}, {D3D_FEATURE_LEVEL_9_3, 200},  {D3D_FEATURE_LEVEL_9_1, 200},
               {0xC000, 0}};
  // The last level is not one that the function maps, and the result for it is 0.
  for (const auto& c : cases) {
    D3D11Settings.featureLevel = c.level;
    EXPECT_EQ(Graphics_D3D11_GetShaderModel(), c.model) << std::hex << c.level;
  }
}

TEST_F(SettingsTest, DepthBitsAreStoredOnlyBeforeTheDevice) {
  D3D11Backend.depthBits = 0;
  D3D11Backend.depthBitsSet = 0;
  // With a device: nothing changes.
  EXPECT_EQ(Graphics_D3D11_SetDepthBufferBits(0, 0, 24), 0);
  EXPECT_EQ(D3D11Backend.depthBitsSet, 0);
  DirectX.Device11 = nullptr;
  // The rows run in order on one stored value. 40 is refused with -1 and leaves 24 in place, while
  // 0 and -3 return 0 but also leave it as it was.
  const struct {
    int bits, result, stored;
  } cases[] = {{24, 0, 24}, {40, -1, 24}, {0, 0, 24}, {-3, 0, 24}, {16, 0, 16}, {32, 0, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(Graphics_D3D11_SetDepthBufferBits(0, 0, c.bits), c.result) << c.bits;
    EXPECT_EQ(D3D11Backend.depthBits, c.stored) << c.bits;
  }
  EXPECT_EQ(D3D11Backend.depthBitsSet, 1);
}

TEST_F(SettingsTest, ADrawAreaWithoutWidthOrHeightIsRefused) {
  D3D11_VIEWPORT before = D3D11State.viewport;
  EXPECT_EQ(Graphics_D3D11_SetDrawArea(10, 10, 10, 50), -1);
  EXPECT_EQ(Graphics_D3D11_SetDrawArea(10, 10, 50, 10), -1);
  // A refused area must not leave a half-written viewport, so the whole structure is compared byte
  // by byte.
  EXPECT_EQ(std::memcmp(&before, &D3D11State.viewport, sizeof before), 0);
  EXPECT_EQ(Graphics_D3D11_SetDrawArea(10, 20, 110, 70), 0);
  EXPECT_EQ(D3D11State.viewport.TopLeftX, 10.0f);
  EXPECT_EQ(D3D11State.viewport.TopLeftY, 20.0f);
  // The arguments are corners, with width and height taken as differences: 110 - 10 = 100 and 70 -
  // 20 = 50.
  EXPECT_EQ(D3D11State.viewport.Width, 100.0f);
  EXPECT_EQ(D3D11State.viewport.Height, 50.0f);
}

TEST_F(SettingsTest, DrawColourAlphaComesFromTheBlendParameterOnlyWhenBlending) {
  D3D11Settings.featureLevel = D3D_FEATURE_LEVEL_11_0;
  // In mode 0 the parameter is ignored and alpha is 255, unless blendParamAsAlpha is set. In the
  // other modes listed, the parameter is the alpha either way.
  const struct {
    int mode, param, asAlpha;
    uint32_t alpha;
  } cases[] = {{0, 100, 0, 255}, {0, 100, 1, 100}, {1, 100, 0, 100}, {3, 7, 0, 7}};
  GraphicsSystem.drawBright = 0x102030;
  for (const auto& c : cases) {
    GraphicsSystem.blendMode = c.mode;
    GraphicsSystem.blendParam = c.param;
    GraphicsSystem.blendParamAsAlpha = c.asAlpha;
    Graphics_D3D11_RefreshDrawColor();
    // Alpha goes above the brightness colour, so a parameter of 100 gives 0x64102030.
    EXPECT_EQ(D3D11Batch.drawColor, c.alpha << 24 | 0x102030u) << c.mode << " " << c.param;
  }
  // Levels 9_x read red first.
  D3D11Settings.featureLevel = D3D_FEATURE_LEVEL_9_3;
  GraphicsSystem.blendMode = 0;
  GraphicsSystem.blendParamAsAlpha = 0;
  Graphics_D3D11_RefreshDrawColor();
  // Red and blue change places here, because the vertex layouts on 9_x levels declare their
  // colours as red first.
  EXPECT_EQ(D3D11Batch.drawColor, 0xFF302010u);
}

TEST_F(SettingsTest, ModelShadingStaysOffOnANineThreeDeviceWhileRunning) {
  D3D11Settings.featureLevel = D3D_FEATURE_LEVEL_9_3;
  LibraryState.running = 1;
  // The option call returns 0 even when the setting is not applied, so the check has to look at
  // modelShading itself.
  EXPECT_EQ(D3D11_SetOption(1), 0);
  EXPECT_EQ(D3D11Backend.modelShading, 0);
  D3D11Settings.featureLevel = D3D_FEATURE_LEVEL_10_0;
  EXPECT_EQ(D3D11_SetOption(1), 0);
  EXPECT_EQ(D3D11Backend.modelShading, 1);
  // This fixture's own code does not save LibraryState, so the flag is cleared by hand.
  LibraryState.running = 0;
}

TEST_F(SettingsTest, ASwitchOfTheDrawTargetUnbindsEveryTextureView) {
  Fake_ID3D11ShaderResourceView bound;
  ID3D11ShaderResourceView* views[3] = {&bound, &bound, &bound};
  Graphics_D3D11_StateCache_BindTextureViews(0, 3, views);
  // The switch needs a back buffer and its view to select, so the fakes are put into the first
  // output target and taken out again at the end.
  D3D11Backend.targets[0].backBuffer = &backBuffer_;
  D3D11Backend.targets[0].backBufferTarget = &backView_;
  Reset();
  ASSERT_EQ(Graphics_D3D11_SetDrawTarget(KV_TARGET_BACK_SCREEN, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr),
            0);
  // Direct3D 11 does not let a resource be read by a shader and written as a target at the same
  // time. Clearing the cached slots along with the device's keeps a later bind from being skipped
  // as unchanged.
  for (ID3D11ShaderResourceView* view : D3D11State.views) ASSERT_EQ(view, nullptr);
  bool cleared = false;
  for (const auto& list : context_.psViews) {
    // Any recorded call whose list starts with three empty views will do, so the test does not
    // depend on how many slots are cleared in one call.
    if (list.size() >= 3 && list[0] == nullptr && list[1] == nullptr && list[2] == nullptr) cleared = true;
  }
  EXPECT_TRUE(cleared) << "the device saw the views unbound";
  EXPECT_EQ(D3D11State.targets[0], &backBuffer_);
  D3D11Backend.targets[0] = D3D11OutputTarget{};
}

TEST_F(SettingsTest, ARestoreKeepsTheSecondFogRange) {
  ASSERT_EQ(Graphics_D3D11_StateCache_EnableFog2(1), 0);
  // The range and both densities differ from one another, so a restore that mixed up or reset one
  // of them would be noticed.
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2StartEnd(12.5f, 80.0f), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetFog2Density(0.25f, 0.75f), 0);
  ASSERT_EQ(Graphics_D3D11_RestoreDeviceState(), 0);
  EXPECT_EQ(D3D11State.fog2Start, 12.5f);
  EXPECT_EQ(D3D11State.fog2End, 80.0f);
  EXPECT_EQ(D3D11State.fog2Enable, 1);
  EXPECT_EQ(D3D11State.fog2Density1, 0.25f);
  EXPECT_EQ(D3D11State.fog2Density2, 0.75f);
  // The forced refresh must be off again after the restore, or later setters would keep sending
  // unchanged state.
  EXPECT_EQ(D3D11State.forceRefresh, 0);
  DirectX.Device11 = nullptr;
  EXPECT_EQ(Graphics_D3D11_RestoreDeviceState(), -1);
}

TEST_F(SettingsTest, ProjectionRegistersHoldTheTransposedProduct) {
  auto filled = [](float base) {
    Matrix4F m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.m[r][c] = base + r * 4 + c;
    return m;
  };
  auto product = [](const Matrix4F& a, const Matrix4F& b) {
    // The result starts zeroed because the inner loop adds into it.
    Matrix4F out{};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
  };
  GraphicsSystemState& g = GraphicsSystem;
  // The matrices are filled with different values, so a wrong factor or a wrong order of
  // multiplication changes the product.
  g.transform2DF = filled(1);
  g.projectionF = filled(2);
  g.viewport3DF = filled(-3);
  g.areaViewportInverseF = filled(0.5f);
  // In 2D the product is the 2D transform times the inverse area viewport. Otherwise it is
  // projection, then 3D viewport, then the same inverse. The order runs left to right because
  // vectors are rows.
  const struct {
    int in2D;
    Matrix4F expected;
  } cases[] = {{1, product(g.transform2DF, g.areaViewportInverseF)},
               {0, product(product(g.projectionF, g.viewport3DF), g.areaViewportInverseF)}};
  for (const auto& c : cases) {
    g.state2DSet = c.in2D;
    Graphics_D3D11_WriteProjectionMatrix();
    const float* f = Floats(KV_D3D11_CB_TRANSFORM);
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) EXPECT_FLOAT_EQ(f[16 + 4 * col + r], c.expected.m[r][col]) << c.in2D;
  }
}

}  // namespace
}  // namespace d3d11test
