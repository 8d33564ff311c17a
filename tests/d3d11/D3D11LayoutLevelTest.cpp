// The standard input layouts' vertex colours follow the device's feature
// level, also when devices of both kinds are made one after another in one
// process: bytes R, G, B, A on 9_x, B, G, R, A from 10_0. A quad of one
// vertex colour, packed by that rule, is drawn on each headless device with
// the library's shader set and layouts and must come back as that colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvGraphicsD3D11.h"
#include "d3d11.h"

namespace d3d11 {
// Redeclared here by hand, so the signature must stay in step with the definition in this
// namespace. Calls below qualify the name to reach this one and not a global function of the same
// name.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11layoutleveltest {

namespace {

// Initialised before main runs, so the variable is in the environment before any test makes a
// device. setenv returns 0 on success, and SetUp stops the test when it did not.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// Accepts null, so one cleanup path serves objects whose creation failed, and nulls the caller's
// pointer through the reference.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

class D3D11LayoutLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    // DrawOnLevel overwrites these globals, so TearDown puts the copies back. The state cache is
    // not saved, only reset to its default.
    saved_ = DirectX;
    savedSettings_ = D3D11Settings;
  }
  void TearDown() override {
    DirectX = saved_;
    D3D11Settings = savedSettings_;
    D3D11State = D3D11StateCache{};
  }

  // Draws a 4 x 4 quad of vertex format 0 on a new device of the level and
  // returns the top-left pixel (R, G, B, A bytes).
  std::vector<int> DrawOnLevel(D3D_FEATURE_LEVEL wanted, const uint8_t rgba[4], DXGI_FORMAT* colourFormat) {
    std::vector<int> out;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level{};
    // The list holds just the wanted level, so creation cannot settle on another one. EXPECT is
    // used because ASSERT cannot return from a function with a result; a failed creation gives an
    // empty vector, which the caller's comparison rejects.
    EXPECT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &wanted, 1, D3D11_SDK_VERSION,
                                       &device, &level, &context),
              S_OK);
    if (device == nullptr) return out;
    EXPECT_EQ(level, wanted);
    // The library calls below take no device argument, so the globals must name the new device
    // first. The cache is reset so that nothing recorded for the previous device carries over.
    DirectX.Device11 = device;
    DirectX.Context11 = context;
    D3D11Settings.featureLevel = level;
    D3D11State = D3D11StateCache{};
    EXPECT_EQ(Graphics_D3D11_Shader_CreateLibrarySet(), 0);
    EXPECT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
    D3D11_INPUT_ELEMENT_DESC elements[16];
    EXPECT_EQ(Graphics_D3D11_InputLayout_StandardElements(0, elements), 2);
    *colourFormat = elements[1].Format;

    constexpr int kSize = 4;
    D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_RENDER_TARGET, 0, 0};
    ID3D11Texture2D* target = nullptr;
    ID3D11Texture2D* staging = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &target), S_OK);
    // A default-usage texture cannot be mapped for this read, so the pixels go through a staging
    // copy of the same size and format. Staging textures may have no bind flags.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    if (target != nullptr) EXPECT_EQ(device->CreateRenderTargetView(target, nullptr, &view), S_OK);
    // Returns null when creation fails, which is checked before drawing. Constant buffer sizes
    // must be multiples of 16 bytes, as 256, 288 and 80 are.
    auto buffer = [&](UINT bytes, UINT bind, const void* data) {
      D3D11_BUFFER_DESC b{bytes, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
      D3D11_SUBRESOURCE_DATA init{data, 0, 0};
      ID3D11Buffer* made = nullptr;
      EXPECT_EQ(device->CreateBuffer(&b, &init, &made), S_OK);
      return made;
    };
    // Screen matrix columns (pixels to clip space), the texture transform's
    // identity, zero pixel constants (plain vertex colour, no test).
    float transform[64] = {};
    // Each row is dotted with (x, y, z, 1). With kSize 4, x = 0 gives -1 and x = 4 gives 0.5 * 4 -
    // 1 = 1, while y = 4 gives -0.5 * 4 + 1 = -1, so the quad fills the target.
    const float columns[4][4] = {{2.0f / kSize, 0, 0, -1}, {0, -2.0f / kSize, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(transform, columns, sizeof columns);
    float texture[72] = {};
    // At four floats to a register, these are x of register 12 and y of register 13, the diagonal
    // of the transform.
    texture[48] = texture[53] = 1.0f;
    const uint8_t pixel[80] = {};
    ID3D11Buffer* vs[2] = {buffer(256, D3D11_BIND_CONSTANT_BUFFER, transform),
                           buffer(288, D3D11_BIND_CONSTANT_BUFFER, texture)};
    ID3D11Buffer* ps = buffer(80, D3D11_BIND_CONSTANT_BUFFER, pixel);
    struct Vertex {
      float x, y, z, w;
      uint8_t colour[4];
    } quad[4];
    // Top left, top right, bottom left, bottom right: as a strip this makes two triangles,
    // clockwise on screen, which default back-face culling keeps.
    const float corners[4][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}};
    for (int i = 0; i < 4; ++i) quad[i] = Vertex{corners[i][0], corners[i][1], 0, 1, {rgba[0], rgba[1], rgba[2], rgba[3]}};
    // For 10, 200, 30, 255 the stored bytes become 30, 200, 10, 255; a B, G, R, A layout then
    // reads red as 10 again.
    if (level >= D3D_FEATURE_LEVEL_10_0) {
      for (Vertex& v : quad) std::swap(v.colour[0], v.colour[2]);  // B, G, R, A
    }
    ID3D11Buffer* vertices = buffer(sizeof quad, D3D11_BIND_VERTEX_BUFFER, quad);
    if (view != nullptr && staging != nullptr && vertices != nullptr && ps != nullptr && vs[0] != nullptr &&
        vs[1] != nullptr) {
      const float clear[4] = {0, 0, 0, 0};
      // A quad that never reaches the target leaves 0, 0, 0, 0, which differs from the expected
      // colour.
      context->ClearRenderTargetView(view, clear);
      context->OMSetRenderTargets(1, &view, nullptr);
      D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
      context->RSSetViewports(1, &viewport);
      context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
      context->IASetInputLayout(D3D11Backend.standardLayouts[0]);
      const UINT stride = sizeof(Vertex), offset = 0;
      context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
      // Both stages bind from slot 1: the screen matrix goes in vertex slot 1 and the texture
      // transform in slot 2.
      context->VSSetConstantBuffers(1, 2, vs);
      context->PSSetConstantBuffers(1, 1, &ps);
      context->VSSetShader(D3D11Backend.baseVertexShaders[0], nullptr, 0);
      context->PSSetShader(D3D11Shaders.untextured[0], nullptr, 0);
      context->Draw(4, 0);
      context->CopyResource(staging, target);
      D3D11_MAPPED_SUBRESOURCE mapped{};
      // Mapping for read without the do-not-wait flag blocks until the copy has finished.
      EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
      const uint8_t* p = static_cast<const uint8_t*>(mapped.pData);
      // The top-left pixel starts the mapped data, so the row pitch plays no part.
      out = {p[0], p[1], p[2], p[3]};
      context->Unmap(staging, 0);
    }
    // Unbinds everything first, so the context holds no references to the objects released below.
    // The library's layouts and shaders go while the device globals are still set, and the device
    // itself goes last.
    context->ClearState();
    Graphics_D3D11_InputLayout_Standard_Release();
    Graphics_D3D11_Shader_ReleaseAll();
    SafeRelease(vertices);
    SafeRelease(ps);
    SafeRelease(vs[0]);
    SafeRelease(vs[1]);
    SafeRelease(view);
    SafeRelease(staging);
    SafeRelease(target);
    SafeRelease(context);
    SafeRelease(device);
    DirectX.Device11 = nullptr;
    DirectX.Context11 = nullptr;
    return out;
  }

  graphicstest::LogScope log_;
  DirectXObjects saved_;
  D3D11DeviceSettings savedSettings_;
};

TEST_F(D3D11LayoutLevel, VertexColoursFollowEachDeviceInTurn) {
  const uint8_t colour[4] = {10, 200, 30, 255};
  // The levels alternate between the two kinds, so a format chosen once and kept would fail from
  // the second device on.
  const struct {
    D3D_FEATURE_LEVEL level;
    DXGI_FORMAT format;
  } devices[] = {{D3D_FEATURE_LEVEL_11_0, DXGI_FORMAT_B8G8R8A8_UNORM},
                 {D3D_FEATURE_LEVEL_9_3, DXGI_FORMAT_R8G8B8A8_UNORM},
                 {D3D_FEATURE_LEVEL_10_0, DXGI_FORMAT_B8G8R8A8_UNORM},
                 {D3D_FEATURE_LEVEL_9_1, DXGI_FORMAT_R8G8B8A8_UNORM}};
  for (const auto& d : devices) {
    // Stays unknown if no device is made, so the format check fails as well.
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    std::vector<int> got = DrawOnLevel(d.level, colour, &format);
    EXPECT_EQ(format, d.format) << "level 0x" << std::hex << d.level;
    // Red and blue differ, so a wrong byte order shows up as 30, 200, 10, 255.
    EXPECT_EQ(got, (std::vector<int>{10, 200, 30, 255})) << "level 0x" << std::hex << d.level;
  }
}

}  // namespace

}  // namespace d3d11layoutleveltest
