// Writing images into Direct3D 9 textures on the headless Direct3D 9
// stand-in: the extra column and row at the used size's edge (for every pixel
// size), the pooled path into DEFAULT textures and the direct path into
// managed ones, and DXT textures taking only whole DXT images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvThreadLayer.h"
#include "d3d9/D3D9Device.h"
#include "user32/User32.h"

namespace {

const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;
const char16_t* kClass = u"KvD3D9TransferTest";

uint32_t Source(int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(y * 4) << 8 | 0x33u; }

class D3D9TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    savedObjects_ = DirectX;
    savedMain_ = LoadSystem.MainThreadId;
    LoadSystem.MainThreadId = CurrentThreadId();
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = user32::DefWindowProcW;
    info.lpszClassName = kClass;
    ASSERT_NE(user32::RegisterClassExW(&info), 0);
    window_ = user32::CreateWindowExW(0, kClass, u"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    object_ = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(object_, nullptr);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 64;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window_;
    p.Windowed = TRUE;
    ASSERT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device_), D3D_OK);
    DirectX = DirectXObjects{};
    DirectX.D3D9Object = object_;
    DirectX.Device9 = device_;
    ASSERT_EQ(NewBaseImageARGB8(100, 60, &image_), 0);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 100; ++x) {
        uint32_t c = Source(x, y);
        std::memcpy(static_cast<uint8_t*>(image_.pixels) + y * image_.pitch + x * 4, &c, 4);
      }
    }
    shared_ = GraphSharedImage{};
  }
  void TearDown() override {
    Graphics_D3D9_SysMemPools_Empty();
    DiscardBaseImage(&image_);
    DirectX = savedObjects_;
    LoadSystem.MainThreadId = savedMain_;
    if (device_ != nullptr) device_->Release();
    if (object_ != nullptr) object_->Release();
    user32::DestroyWindow(window_);
    user32::UnregisterClassW(kClass, nullptr);
  }
  // Level 0 of a texture as bytes (width x height x pixel bytes): render
  // targets through GetRenderTargetData, others through a lock.
  std::vector<uint8_t> Level(IDirect3DTexture9* texture, int pixelBytes) {
    IDirect3DSurface9* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    D3DSURFACE_DESC desc{};
    level->GetDesc(&desc);
    IDirect3DSurface9* source = level;
    IDirect3DSurface9* copy = nullptr;
    if ((desc.Usage & D3DUSAGE_RENDERTARGET) != 0) {
      device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
      EXPECT_EQ(device_->GetRenderTargetData(level, copy), D3D_OK);
      source = copy;
    }
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(source->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    size_t row = desc.Width * static_cast<size_t>(pixelBytes);
    std::vector<uint8_t> bytes(row * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      std::memcpy(&bytes[y * row], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, row);
    }
    source->UnlockRect();
    if (copy != nullptr) copy->Release();
    level->Release();
    return bytes;
  }
  std::string Log() {
    LogStop();
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  graphicstest::LogScope log_;
  DirectXObjects savedObjects_;
  uint32_t savedMain_ = 0;
  HWND window_ = nullptr;
  IDirect3D9* object_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  BASEIMAGE image_{};
  GraphSharedImage shared_{};
};

// A 100 x 60 image in a 128 x 64 DEFAULT texture through the pool: column
// 100 repeats column 99, row 60 repeats row 59, pixel (100, 60) is (99, 59).
TEST_F(D3D9TransferTest, TheUsedSizesEdgeIsRepeatedThroughThePool) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(128, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  RECT rect{0, 0, 100, 60};
  const ColorFormat* format = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &rect, &rect, 1, texture, 128, 64, 100, 60, &image_, nullptr, format,
                                           0, 0, 0),
            0);
  std::vector<uint8_t> bytes = Level(texture, 4);
  auto at = [&](int x, int y) {
    uint32_t c;
    std::memcpy(&c, &bytes[(y * 128 + x) * 4], 4);
    return c;
  };
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, y), Source(x, y)) << x << "," << y;
    ASSERT_EQ(at(100, y), Source(99, y)) << "column 100, row " << y;
  }
  for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, 60), Source(x, 59)) << "row 60, column " << x;
  EXPECT_EQ(at(100, 60), Source(99, 59));
  EXPECT_EQ(SysMemSurfacePool.UsedCount, 1) << "the pooled surface stays for reuse";
  EXPECT_EQ(SysMemSurfacePool.Entries[0].InUse, 0);
  texture->Release();
}

// Eight-byte pixels get their extra column and row too (managed texture,
// written by locking it).
TEST_F(D3D9TransferTest, EveryPixelSizeGetsItsEdgeDirectly) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(128, 64, 1, 0, D3DFMT_A16B16G16R16F, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  RECT rect{0, 0, 100, 60};
  const ColorFormat* format = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A16B16G16R16F);
  ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &rect, &rect, 0, texture, 128, 64, 100, 60, &image_, nullptr, format,
                                           0, 0, 0),
            0);
  std::vector<uint8_t> bytes = Level(texture, 8);
  auto px = [&](int x, int y) { return std::vector<uint8_t>(&bytes[(y * 128 + x) * 8], &bytes[(y * 128 + x) * 8] + 8); };
  for (int y = 0; y < 60; ++y) ASSERT_EQ(px(100, y), px(99, y)) << "row " << y;
  for (int x = 0; x < 100; ++x) ASSERT_EQ(px(x, 60), px(x, 59)) << "column " << x;
  EXPECT_EQ(px(100, 60), px(99, 59));
  EXPECT_NE(px(99, 59), px(0, 0)) << "the image reached the texture";
  texture->Release();
}

TEST_F(D3D9TransferTest, DxtTexturesTakeOnlyWholeDxtImages) {
  IDirect3DTexture9* texture = nullptr;
  if (device_->CreateTexture(16, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_DXT1, D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK) {
    GTEST_SKIP() << "GL without S3TC";
  }
  // A DXT1 image: 4 x 2 blocks of 8 bytes.
  std::vector<uint8_t> blocks(64);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 7 + 1);
  BASEIMAGE dxt{};
  dxt.colorFormat.formatKind = 1;
  dxt.colorFormat.colorDepth = 4;
  dxt.width = 16;
  dxt.height = 8;
  dxt.pitch = 32;
  dxt.pixels = blocks.data();
  RECT whole{0, 0, 16, 8};
  ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &whole, &whole, 1, texture, 16, 8, 16, 8, &dxt, nullptr, nullptr, 0,
                                           0, 0),
            0);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch, &blocks[row * 32], 32), 0) << row;
  }
  texture->UnlockRect(0);

  // A part of it, or a plain image: refused, the texture keeps its blocks.
  RECT part{0, 0, 8, 8};
  EXPECT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &part, &part, 1, texture, 16, 8, 16, 8, &dxt, nullptr, nullptr, 0, 0,
                                           0),
            0);
  const ColorFormat* argb = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  EXPECT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &whole, &whole, 1, texture, 16, 8, 16, 8, &image_, nullptr, argb, 0,
                                           0, 0),
            0);
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(locked.pBits, blocks.data(), 32), 0);
  texture->UnlockRect(0);
  std::string log = Log();
  size_t first = log.find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません", first + 1),
            std::string::npos)
      << "both refusals logged";
  texture->Release();
}

}  // namespace
