// Writing images into Direct3D 9 textures on the headless Direct3D 9
// stand-in: the extra column and row at the used size's edge (for every pixel
// size), the pooled path into DEFAULT textures and the direct path into
// managed ones, and DXT textures taking only whole DXT images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvThreadLayer.h"
#include "d3d9/D3D9Device.h"
#include "user32/User32.h"

namespace {

// Runs during static initialisation, before a test can create a device, because Mesa reads this
// variable when its GL driver loads. setenv returns 0 on success, so the flag is true only if the
// switch was really set, and SetUp asserts it.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;
const char16_t* kClass = u"KvD3D9TransferTest";

// Puts x * 2 in red and y * 4 in green. Within 100 x 60 the largest values are 198 and 236, so
// neither channel overflows and each pixel has a colour of its own. Pixel (99, 59) is 0xFFC6EC33.
uint32_t Source(int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(y * 4) << 8 | 0x33u; }

// Swaps the global DirectX record and the main thread id for the length of one test, with a
// window, a plain Direct3D 9 device and a 100 x 60 source image behind them. Tests that change
// other globals, such as D3D9Device, save and restore those themselves.
class D3D9TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    savedObjects_ = DirectX;
    savedMain_ = LoadSystem.MainThreadId;
    // The thread running the test has to count as the library's main thread, whatever thread id an
    // earlier test left there.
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
    // A fresh record leaves the 9Ex and Direct3D 11 pointers empty, so the library sees a plain
    // Direct3D 9 device. The assignments below take no reference; TearDown releases through
    // object_ and device_.
    DirectX = DirectXObjects{};
    DirectX.D3D9Object = object_;
    DirectX.Device9 = device_;
    ASSERT_EQ(NewBaseImageARGB8(100, 60, &image_), 0);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 100; ++x) {
        uint32_t c = Source(x, y);
        // Rows are addressed by the image's pitch, not by width * 4, since the pitch may be larger
        // than the pixels of a row.
        std::memcpy(static_cast<uint8_t*>(image_.pixels) + y * image_.pitch + x * 4, &c, 4);
      }
    }
    shared_ = GraphSharedImage{};
  }
  void TearDown() override {
    // The pooled surfaces belong to the current device, so they go first, while DirectX still
    // names that device and before it is released.
    Graphics_D3D9_SysMemPools_Empty();
    DiscardBaseImage(&image_);
    DirectX = savedObjects_;
    LoadSystem.MainThreadId = savedMain_;
    // googletest runs TearDown even when an ASSERT stopped SetUp halfway, so either pointer may
    // still be null. The device goes before the object that made it, and the window only after
    // both.
    if (device_ != nullptr) device_->Release();
    if (object_ != nullptr) object_->Release();
    user32::DestroyWindow(window_);
    // A window class can be unregistered only once its windows are gone, and the next test's SetUp
    // registers the same name again.
    user32::UnregisterClassW(kClass, nullptr);
  }
  // Level 0 of a texture as bytes (width x height x pixel bytes): render
  // targets through GetRenderTargetData, others through a lock.
  std::vector<uint8_t> Level(IDirect3DTexture9* texture, int pixelBytes) {
    IDirect3DSurface9* level = nullptr;
    // GetSurfaceLevel adds a reference to the surface, which the Release before the return gives
    // back.
    texture->GetSurfaceLevel(0, &level);
    D3DSURFACE_DESC desc{};
    level->GetDesc(&desc);
    IDirect3DSurface9* source = level;
    IDirect3DSurface9* copy = nullptr;
    if ((desc.Usage & D3DUSAGE_RENDERTARGET) != 0) {
      // A render target in the DEFAULT pool can't be locked for reading. GetRenderTargetData needs
      // a system-memory surface of the same size and format, so the copy is made from the level's
      // own description.
      device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
      EXPECT_EQ(device_->GetRenderTargetData(level, copy), D3D_OK);
      source = copy;
    }
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(source->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The result has no row padding, whatever the locked pitch is: pixel (x, y) starts at byte (y
    // * width + x) * pixelBytes, which the callers' lambdas rely on.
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
  std::string Log() { return log_.Text(); }
  // A 9Ex object and a small device of it on the test window.
  void MakeExDevice(IDirect3D9Ex** ex, IDirect3DDevice9Ex** device) {
    // The ASSERTs here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. On success the caller owns both objects and releases the device before the
    // object.
    ASSERT_EQ(d3d9::Direct3DCreate9Ex(D3D_SDK_VERSION, ex), D3D_OK);
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = p.BackBufferHeight = 16;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = window_;
    p.Windowed = TRUE;
    ASSERT_EQ((*ex)->CreateDeviceEx(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr, device),
              D3D_OK);
  }

  graphicstest::LogScope log_;
  DirectXObjects savedObjects_;
  uint32_t savedMain_ = 0;
  HWND window_ = nullptr;
  IDirect3D9* object_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  // Filled with Source() by SetUp and freed by TearDown; tests only read it.
  BASEIMAGE image_{};
  // An image record without pieces, enough for the write calls, which get their texture as a
  // separate argument.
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
  // The 1 after the rectangles selects the path through a pooled system-memory surface, needed
  // because this texture can't be locked. 128 x 64 is the texture's size and 100 x 60 the used
  // part, whose right and bottom edges get the extra column and row.
  ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &rect, &rect, 1, texture, 128, 64, 100, 60, &image_, nullptr, format,
                                           0, 0, 0),
            0);
  std::vector<uint8_t> bytes = Level(texture, 4);
  auto at = [&](int x, int y) {
    uint32_t c;
    std::memcpy(&c, &bytes[(y * 128 + x) * 4], 4);
    return c;
  };
  // Checks the image itself along with its repeated column, so a copy that shifted the whole
  // picture by one would fail too. at(100, 0), for example, must be Source(99, 0), which is
  // 0xFFC60033.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, y), Source(x, y)) << x << "," << y;
    ASSERT_EQ(at(100, y), Source(99, y)) << "column 100, row " << y;
  }
  for (int x = 0; x < 100; ++x) ASSERT_EQ(at(x, 60), Source(x, 59)) << "row 60, column " << x;
  // The corner belongs to neither loop above. It comes out right only if the extra row is also
  // extended by the extra column.
  EXPECT_EQ(at(100, 60), Source(99, 59));
  EXPECT_EQ(SysMemSurfacePool.UsedCount, 1) << "the pooled surface stays for reuse";
  // Not in use means the write handed the surface back, so the next write can take the same entry
  // instead of adding a second one.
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
  // The 0 after the rectangles selects the direct path: a managed texture can be locked, so no
  // pooled surface is needed. The ARGB8 source is converted to four 16-bit floats per pixel on the
  // way.
  ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &rect, &rect, 0, texture, 128, 64, 100, 60, &image_, nullptr, format,
                                           0, 0, 0),
            0);
  std::vector<uint8_t> bytes = Level(texture, 8);
  // Compares the eight raw bytes of a pixel, so the half floats never have to be decoded: a
  // repeated pixel must match bit for bit.
  auto px = [&](int x, int y) { return std::vector<uint8_t>(&bytes[(y * 128 + x) * 8], &bytes[(y * 128 + x) * 8] + 8); };
  for (int y = 0; y < 60; ++y) ASSERT_EQ(px(100, y), px(99, y)) << "row " << y;
  for (int x = 0; x < 100; ++x) ASSERT_EQ(px(x, 60), px(x, 59)) << "column " << x;
  EXPECT_EQ(px(100, 60), px(99, 59));
  // Without this check a texture left entirely at zero would pass all the equality tests above.
  // The two source pixels differ in red and green, so their converted bytes must differ as well.
  EXPECT_NE(px(99, 59), px(0, 0)) << "the image reached the texture";
  texture->Release();
}

// A refused transfer still returns 0, so the return value can't tell it from a successful one. The
// test therefore looks at the texture's blocks and at the log.
TEST_F(D3D9TransferTest, DxtTexturesTakeOnlyWholeDxtImages) {
  IDirect3DTexture9* texture = nullptr;
  // D3DUSAGE_DYNAMIC makes a DEFAULT texture lockable, which the checks below need. Creation fails
  // where the GL driver has no S3TC compression, and the test is then skipped rather than failed.
  if (device_->CreateTexture(16, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_DXT1, D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK) {
    GTEST_SKIP() << "GL without S3TC";
  }
  // A DXT1 image: 4 x 2 blocks of 8 bytes.
  std::vector<uint8_t> blocks(64);
  // Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, the 64 bytes are all different, so a
  // swapped or misplaced block shows up.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 7 + 1);
  BASEIMAGE dxt{};
  dxt.colorFormat.formatKind = 1;
  // Four bits per pixel: 16 x 8 pixels take 64 bytes, the size of the block buffer.
  dxt.colorFormat.colorDepth = 4;
  dxt.width = 16;
  dxt.height = 8;
  // The pitch of a DXT image is the length of one row of blocks, 4 blocks of 8 bytes, and covers
  // four pixel rows.
  dxt.pitch = 32;
  // The image only borrows the vector's memory, so it must not go to DiscardBaseImage.
  dxt.pixels = blocks.data();
  RECT whole{0, 0, 16, 8};
  // Source and texture have the same DXT format and the rectangle covers the whole image, so the
  // blocks are copied as they are and no colour format is passed.
  ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &whole, &whole, 1, texture, 16, 8, 16, 8, &dxt, nullptr, nullptr, 0,
                                           0, 0),
            0);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int row = 0; row < 2; ++row) {
    // Eight pixel rows are two rows of blocks. The locked pitch also counts per block row and may
    // exceed 32, so each row is compared on its own.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch, &blocks[row * 32], 32), 0) << row;
  }
  texture->UnlockRect(0);

  // A part of it, or a plain image: refused, the texture keeps its blocks.
  RECT part{0, 0, 8, 8};
  // The left half lies on block borders and is refused all the same: what counts is that the
  // rectangle is the whole image, not its alignment.
  EXPECT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &part, &part, 1, texture, 16, 8, 16, 8, &dxt, nullptr, nullptr, 0, 0,
                                           0),
            0);
  const ColorFormat* argb = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  // The rectangle fits inside the 100 x 60 image, so the plain pixel format alone is the ground
  // for this refusal.
  EXPECT_EQ(Graphics_D3D9_WriteTextureRect(&shared_, &whole, &whole, 1, texture, 16, 8, 16, 8, &image_, nullptr, argb, 0,
                                           0, 0),
            0);
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(locked.pBits, blocks.data(), 32), 0);
  texture->UnlockRect(0);
  std::string log = Log();
  size_t first = log.find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません");
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 demands a second occurrence of the message; a single logged refusal
  // would not satisfy it.
  EXPECT_NE(log.find("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません", first + 1),
            std::string::npos)
      << "both refusals logged";
  texture->Release();
}

// A one-level 300 x 200 region into a mip-mapped texture: every level is the
// region, zero-padded to 512 x 256, halved by a 2 x 2 box filter per level
// (a reference computed here), written at the region's rectangle shifted by
// the level.
TEST_F(D3D9TransferTest, MissingLevelsAreBoxFilteredFromPowerOfTwoBuffers) {
  BASEIMAGE region{};
  ASSERT_EQ(NewBaseImageARGB8(300, 200, &region), 0);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      // Red and green wrap within the region: red is 255 at x = 51 and 4 at x = 52. Such jumps
      // make a filter that reads the wrong neighbours visible, and the alpha of 0x80 shows that
      // alpha is averaged too.
      uint32_t c = 0x80000000u | static_cast<uint32_t>((x * 5) & 0xFF) << 16 | static_cast<uint32_t>((y * 3) & 0xFF) << 8 |
                   static_cast<uint32_t>((x + y) & 0xFF);
      std::memcpy(static_cast<uint8_t*>(region.pixels) + y * region.pitch + x * 4, &c, 4);
    }
  }
  IDirect3DTexture9* texture = nullptr;
  // Zero levels asks for the complete chain. From 512 down to 1 the larger side is halved nine
  // times, which makes 10 levels.
  ASSERT_EQ(device_->CreateTexture(512, 256, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  const int levels = static_cast<int>(texture->GetLevelCount());
  ASSERT_EQ(levels, 10);
  RECT rect{0, 0, 300, 200};
  const ColorFormat* format = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  ASSERT_EQ(Graphics_D3D9_WriteTextureMips(&shared_, &rect, &rect, 1, texture, 512, 256, &region, nullptr, format, 0, 0,
                                           levels, 0),
            0);
  // The reference: channels averaged with truncation, 2 x 2 (or 2 x 1 once a
  // side is 1).
  int w = 512, h = 256;
  std::vector<uint32_t> ref(static_cast<size_t>(w) * h, 0);
  // 1200 is 300 pixels of 4 bytes. The remaining columns and rows of the 512 x 256 buffer keep the
  // zeros from the constructor, which are the padding.
  for (int y = 0; y < 200; ++y) std::memcpy(&ref[y * 512], static_cast<uint8_t*>(region.pixels) + y * region.pitch, 1200);
  for (int level = 0; level < levels; ++level) {
    if (level > 0) {
      // The sides halve independently and stop at 1: the height reaches 1 at level 8 while the
      // width is still 2, so the last step averages two pixels instead of four.
      int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
      std::vector<uint32_t> next(static_cast<size_t>(nw) * nh);
      for (int y = 0; y < nh; ++y) {
        for (int x = 0; x < nw; ++x) {
          uint32_t out = 0;
          for (int shift = 0; shift < 32; shift += 8) {
            uint32_t sum = 0, n = 0;
            for (int dy = 0; dy < (h > 1 ? 2 : 1); ++dy) {
              // n counts the pixels really added, so the division below fits both cases. Channels
              // of 4, 5, 5 and 5 add up to 19 and give 4, since the rest is dropped.
              for (int dx = 0; dx < (w > 1 ? 2 : 1); ++dx, ++n) sum += ref[(y * 2 + dy) * w + x * 2 + dx] >> shift & 0xFF;
            }
            out |= (sum / n) << shift;
          }
          next[y * nw + x] = out;
        }
      }
      ref = next;
      w = nw;
      h = nh;
    }
    // Level() reads level 0 only, so the copy to system memory is repeated here for each level.
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(static_cast<UINT>(level), &surface), D3D_OK);
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->GetRenderTargetData(surface, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Only the region's share of a level is compared. Level 3 gives 37 x 25, leaving out column
    // 37, which the region covers by half. At the small levels the shift reaches 0 (200 >> 8), and
    // max keeps one pixel.
    int right = std::max(300 >> level, 1), bottom = std::max(200 >> level, 1);
    for (int y = 0; y < bottom; ++y) {
      for (int x = 0; x < right; ++x) {
        uint32_t got;
        std::memcpy(&got, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        // The padding counts here too: pixel (0, 0) of level 8 averages 256 x 256 pixels, of which
        // rows 200 to 255 are zero.
        ASSERT_EQ(got, ref[y * w + x]) << "level " << level << " at " << x << "," << y;
      }
    }
    copy->UnlockRect();
    copy->Release();
    surface->Release();
  }
  texture->Release();
  DiscardBaseImage(&region);
}

// An image of pieces with their back-end records, as the graph core lays
// them out.
struct PiecedImage {
  // image points into pieces, and the pieces point into records. Copying the struct would leave
  // the copy's pointers aimed at the original's vectors, so tests build one in place and pass the
  // address of its image.
  GraphSharedImage image{};
  std::vector<GraphTexturePiece> pieces;
  std::vector<GraphBackendTexture> records;
  // records gets its full size before the loop takes addresses of its elements, and must not grow
  // afterwards.
  PiecedImage(std::initializer_list<std::pair<int, int>> sizes) : records(sizes.size()) {
    std::memset(records.data(), 0, records.size() * sizeof(GraphBackendTexture));
    int i = 0;
    for (auto [w, h] : sizes) {
      pieces.push_back(GraphTexturePiece{&records[i++], 0, 0, w, h, w, h});
    }
    image.format.hardware = 1;
    image.pieceCount = static_cast<int32_t>(pieces.size());
    // Taken only after the last push_back, since growing the vector may move its elements.
    image.pieces = pieces.data();
    // An index into D3D9Device.formats, not a D3DFORMAT. The tests using this struct put the
    // format they want into that entry.
    image.textureFormat = 9;
    image.movie = -1;
  }
};

// Walks through four kinds of image in turn: plain managed pieces, a cube map, a target with its
// own depth buffer and a format the device can't provide. Each successful create is paired with a
// release before the next begins.
TEST_F(D3D9TransferTest, ImageTexturesAreMadeAndReleasedPieceByPiece) {
  // The format tables are global, so the whole record is saved before entries are overwritten and
  // put back at the end.
  D3D9DeviceInfo saved = D3D9Device;
  D3D9Device.formats[9] = D3DFMT_A8R8G8B8;
  D3D9Device.depthFormats[0] = D3DFMT_D16;
  PiecedImage plain({{64, 32}, {32, 32}});
  plain.image.format.managed = 1;
  ASSERT_EQ(Graphics_D3D9_CreateImageTextures(&plain.image, 0), 0);
  for (GraphTexturePiece& piece : plain.pieces) {
    D3D9TextureData* t = D3D9TextureOf(piece);
    ASSERT_NE(t->texture, nullptr);
    ASSERT_NE(t->surfaces[0], nullptr);
    // Outside cube maps only the first of the surface slots is filled.
    EXPECT_EQ(t->surfaces[1], nullptr);
    D3DSURFACE_DESC desc{};
    t->surfaces[0]->GetDesc(&desc);
    EXPECT_EQ(desc.Width, static_cast<UINT>(piece.textureWidth));
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED) << "the plain object keeps the managed pool";
  }
  Graphics_D3D9_ReleaseImageTextures(&plain.image);
  // The release also clears the pointer, so the record can be used for another create.
  EXPECT_EQ(D3D9TextureOf(plain.pieces[0])->texture, nullptr);

  // A render-target cube map: six face surfaces, cleared.
  PiecedImage cube({{16, 16}});
  cube.image.format.cubeMap = 1;
  cube.image.format.renderTarget = 1;
  // The chosen format wins over textureFormat: entry 9 still holds A8R8G8B8, yet the faces below
  // must be X8R8G8B8.
  cube.image.format.chosenFormat = 3;  // X8R8G8B8
  ASSERT_EQ(Graphics_D3D9_CreateImageTextures(&cube.image, 0), 0);
  D3D9TextureData* t = D3D9TextureOf(cube.pieces[0]);
  for (IDirect3DSurface9* face : t->surfaces) {
    ASSERT_NE(face, nullptr);
    D3DSURFACE_DESC desc{};
    face->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
  }
  EXPECT_EQ(t->depth, nullptr) << "no depth of its own asked";
  Graphics_D3D9_ReleaseImageTextures(&cube.image);

  // A render target with its own depth buffer.
  PiecedImage target({{32, 16}});
  target.image.format.renderTarget = 1;
  // This flag alone makes the difference from the cube above, which got no depth surface. The new
  // surface has the piece's size and the format from depthFormats[0].
  target.image.hasDepthBuffer = 1;
  ASSERT_EQ(Graphics_D3D9_CreateImageTextures(&target.image, 0), 0);
  ASSERT_NE(D3D9TextureOf(target.pieces[0])->depth, nullptr);
  D3DSURFACE_DESC depth{};
  D3D9TextureOf(target.pieces[0])->depth->GetDesc(&depth);
  EXPECT_EQ(depth.Format, D3DFMT_D16);
  EXPECT_EQ(depth.Width, 32u);
  Graphics_D3D9_ReleaseImageTextures(&target.image);

  // No usable format: refused and logged.
  PiecedImage none({{8, 8}});
  none.image.textureFormat = 24;
  D3D9Device.formats[24] = D3DFMT_UNKNOWN;
  EXPECT_EQ(Graphics_D3D9_CreateImageTextures(&none.image, 0), -1);
  EXPECT_NE(Log().find("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした"), std::string::npos);
  D3D9Device = saved;
}

// Direct3D 9Ex devices don't support the managed pool, so a request for it has to end in a DEFAULT
// texture instead of a failed create.
TEST_F(D3D9TransferTest, On9ExImagesAreNeverManaged) {
  IDirect3D9Ex* ex = nullptr;
  IDirect3DDevice9Ex* device = nullptr;
  ASSERT_NO_FATAL_FAILURE(MakeExDevice(&ex, &device));
  // Both the plain and the Ex fields name the same object, and likewise the device, so plain calls
  // reach the Ex device as well.
  DirectX.D3D9Object = DirectX.D3D9ExObject = ex;
  DirectX.Device9 = DirectX.Device9Ex = device;
  D3D9DeviceInfo saved = D3D9Device;
  D3D9Device.formats[9] = D3DFMT_A8R8G8B8;
  PiecedImage image({{16, 16}});
  image.image.format.managed = 1;
  ASSERT_EQ(Graphics_D3D9_CreateImageTextures(&image.image, 0), 0);
  // The flag in the image itself is cleared, which matters to callers that pick the write path by
  // it: a DEFAULT texture needs the pooled path.
  EXPECT_EQ(image.image.format.managed, 0);
  D3DSURFACE_DESC desc{};
  D3D9TextureOf(image.pieces[0])->surfaces[0]->GetDesc(&desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  Graphics_D3D9_ReleaseImageTextures(&image.image);
  D3D9Device = saved;
  // The record goes back to the fixture's device before the Ex objects are released, so it never
  // holds pointers to released objects.
  DirectX.D3D9Object = object_;
  DirectX.D3D9ExObject = nullptr;
  DirectX.Device9 = device_;
  DirectX.Device9Ex = nullptr;
  device->Release();
  ex->Release();
}

// The answers depend on the format found in the device table under the texture's index, compared
// with the kind of each image, colour and alpha apart.
TEST_F(D3D9TransferTest, OnlyTheTexturesOwnDxtFormatSkipsDecompression) {
  D3D9DeviceInfo saved = D3D9Device;
  D3D9Device.formats[12] = D3DFMT_DXT1;
  D3D9Device.formats[14] = D3DFMT_A8R8G8B8;  // a device without DXT3
  shared_.format.hardware = 1;
  shared_.textureFormat = 12;
  // Neither answer can be -1, so an output the call forgot to write would fail the first checks.
  int source = -1, alpha = -1;
  Graphics_D3D9_NeedsDecompression(&shared_, 1, 3, &source, &alpha);
  EXPECT_EQ(source, 0) << "DXT1 into a DXT1 texture";
  EXPECT_EQ(alpha, 1) << "DXT3 into it";
  shared_.textureFormat = 14;
  Graphics_D3D9_NeedsDecompression(&shared_, 3, 0, &source, &alpha);
  EXPECT_EQ(source, 1) << "the DXT3 entry holds a plain format";
  EXPECT_EQ(alpha, 0) << "plain images never";
  // Each answer is 0 or 1, so a sum of 2 means that both images need decompression.
  Graphics_D3D9_NeedsDecompression(&shared_, 6, 7, &source, &alpha);
  EXPECT_EQ(source + alpha, 2) << "kinds 6 and 7 always";
  shared_.format.hardware = 0;
  Graphics_D3D9_NeedsDecompression(&shared_, 1, 0, &source, &alpha);
  EXPECT_EQ(source, 1) << "software images take no blocks";
  D3D9Device = saved;
}

}  // namespace

namespace {

// The pixels of a PNG as ImageMagick decodes them, B, G, R, A per pixel.
std::vector<uint8_t> D9LockMagickBgra(const std::string& path, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  FILE* pipe = popen(("convert " + path + " BGRA:-").c_str(), "r");
  if (pipe == nullptr) return {};
  // A failed convert or an image of another size gives fewer bytes. The buffer is then emptied,
  // and the caller's check of the size catches it.
  const size_t got = fread(out.data(), 1, bytes, pipe);
  pclose(pipe);
  if (got != bytes) out.clear();
  return out;
}

// A PNG written by ImageMagick, decoded by the library, goes into a graph of
// two pieces (64 + 32 columns) and comes back equal through the graph lock:
// by locking managed textures on the plain object, through device copies for
// render targets and on the 9Ex object. What the lock buffer holds at the
// unlock reaches the textures.
TEST_F(D3D9TransferTest, LockedGraphsHoldTheDecodedPngAndWriteItBack) {
  // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char folder[] = "/tmp/kvd3d9lockXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/lock.png";
  // The gradient runs from top to bottom; turned by 90 degrees and stretched back to 96 x 32 it
  // runs across the columns, so exchanged or shifted pieces would show. PNG32 keeps the alpha
  // channel, which falls from 1 to 0.5.
  ASSERT_EQ(std::system(("convert -size 96x32 gradient:'rgba(250,120,10,1)'-'rgba(20,60,240,0.5)' -rotate 90 "
                         "-resize 96x32! PNG32:" + path).c_str()),
            0);
  const std::vector<uint8_t> expected = D9LockMagickBgra(path, 96 * 32 * 4);
  ASSERT_EQ(expected.size(), 96u * 32 * 4);
  std::ifstream in(path, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BASEIMAGE decoded{};
  ASSERT_EQ(ReadImageMem(png.data(), static_cast<int64_t>(png.size()), &decoded, 0), 0);
  ASSERT_EQ(decoded.width, 96);

  IDirect3D9Ex* ex = nullptr;
  IDirect3DDevice9Ex* exDevice = nullptr;
  ASSERT_NO_FATAL_FAILURE(MakeExDevice(&ex, &exDevice));
  D3D9DeviceInfo saved = D3D9Device;
  D3D9Device.formats[9] = D3DFMT_A8R8G8B8;
  const ColorFormat* argb = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  struct Case {
    const char* name;
    bool managed, target, onEx;
  };
  for (const Case& c : {Case{"managed", true, false, false}, Case{"render target", false, true, false},
                        Case{"9Ex", false, false, true}}) {
    if (c.onEx) {
      DirectX.D3D9Object = DirectX.D3D9ExObject = ex;
      DirectX.Device9 = DirectX.Device9Ex = exDevice;
    }
    PiecedImage image({{64, 32}, {32, 32}});
    image.image.format.managed = c.managed ? 1 : 0;
    image.image.format.renderTarget = c.target ? 1 : 0;
    ASSERT_EQ(Graphics_D3D9_CreateImageTextures(&image.image, 0), 0) << c.name;
    GraphHandleData graph{};
    graph.shared = &image.image;
    graph.width = 96, graph.height = 32;
    graph.drawPieceCount = 2;
    for (int i = 0; i < 2; ++i) {
      GraphTexturePiece& piece = image.pieces[i];
      // The second piece takes columns 64 to 95 of the picture, but writes them at column 0 of its
      // own 32-pixel texture.
      const int x0 = i * 64;
      const RECT from{x0, 0, x0 + piece.usedWidth, 32}, to{0, 0, piece.usedWidth, 32};
      ASSERT_EQ(Graphics_D3D9_WriteTextureRect(&image.image, &from, &to, image.image.format.managed ? 0 : 1,
                                               D3D9TextureOf(piece)->texture, piece.textureWidth, piece.textureHeight,
                                               piece.usedWidth, piece.usedHeight, &decoded, nullptr, argb, 0, 0, 0),
                0)
          << c.name;
      GraphDrawPiece& d = graph.drawPieces[i];
      // Tells the graph where the piece lies in the picture, so the lock can join both textures
      // into one buffer.
      d.destX = x0, d.width = piece.usedWidth, d.height = 32;
      d.piece = &piece;
    }
    const ColorFormat* format = nullptr;
    ASSERT_EQ(Graphics_D3D9_LockGraph(&graph, &format, 0), 0) << c.name;
    ASSERT_EQ(format, argb);
    // One row spans both pieces without padding, 384 bytes, which lets the comparison below treat
    // the buffer as one run of bytes.
    ASSERT_EQ(graph.lockPitch, 96 * 4);
    auto* bytes = static_cast<uint8_t*>(graph.lockBuffer);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes)) << c.name;
    // 255 - b never equals b, because 255 is odd. Every byte therefore changes, and no part left
    // unwritten can pass the second comparison.
    for (size_t i = 0; i < expected.size(); ++i) bytes[i] = static_cast<uint8_t>(255 - expected[i]);
    EXPECT_EQ(Graphics_D3D9_UnlockGraph(&graph), 0) << c.name;
    EXPECT_EQ(graph.lockBuffer, nullptr);
    // The unlock dropped the buffer, so this lock has to fetch the pixels from the textures again.
    ASSERT_EQ(Graphics_D3D9_LockGraph(&graph, &format, 0), 0) << c.name;
    bytes = static_cast<uint8_t*>(graph.lockBuffer);
    // Counting reports one failure with the number of wrong bytes instead of one failure per byte.
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) differing += bytes[i] != static_cast<uint8_t>(255 - expected[i]);
    EXPECT_EQ(differing, 0u) << c.name;
    EXPECT_EQ(Graphics_D3D9_UnlockGraph(&graph), 0);
    // Textures and pooled surfaces are freed while DirectX still names the device that made them;
    // the fixture's device comes back only afterwards.
    Graphics_D3D9_ReleaseImageTextures(&image.image);
    Graphics_D3D9_SysMemPools_Empty();  // pooled surfaces belong to their device
    DirectX.D3D9Object = object_;
    DirectX.D3D9ExObject = nullptr;
    DirectX.Device9 = device_;
    DirectX.Device9Ex = nullptr;
  }
  Graphics_D3D9_SysMemPools_Empty();
  D3D9Device = saved;
  DiscardBaseImage(&decoded);
  exDevice->Release();
  ex->Release();
  std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace

namespace {

// The full-brightness volume: a 128-cube DEFAULT texture on the stand-in; its
// texels are colour (2x, 2y, 2z) scaled until the largest channel is 255
// (hue and saturation kept), greys white, the darkest 8-cube white.
TEST_F(D3D9TransferTest, TheFullBrightnessVolumeScalesEachColourToFullValue) {
  ASSERT_EQ(Graphics_D3D9_MaxBrightnessTexture_Create(), 0);
  IDirect3DVolumeTexture9* volume = D3D9Device.maxBrightnessTexture;
  ASSERT_NE(volume, nullptr);
  D3DVOLUME_DESC desc{};
  ASSERT_EQ(volume->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Height, 128u);
  EXPECT_EQ(desc.Depth, 128u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  // The test frees the texture itself and clears the global pointer, so nothing later uses a
  // volume whose device is gone.
  volume->Release();
  D3D9Device.maxBrightnessTexture = nullptr;

  std::vector<uint8_t> texels(128u * 128 * 128 * 4);
  // The contents are checked in ordinary memory, since the DEFAULT volume can't be locked. 512 is
  // a row of 128 texels of 4 bytes, and 65536 a slice of 128 such rows.
  FillMaxBrightnessVolume(texels.data(), 512, 65536);
  struct Case {
    int x, y, z;
  };
  for (const Case& c : {Case{100, 50, 10}, Case{127, 0, 0}, Case{9, 30, 120}, Case{64, 64, 64}, Case{3, 5, 7},
                        Case{0, 0, 100}, Case{60, 61, 8}}) {
    const uint8_t* t = &texels[(static_cast<size_t>(c.z) * 128 * 128 + c.y * 128 + c.x) * 4];
    const int r = 2 * c.x, g = 2 * c.y, b = 2 * c.z;
    const int top = std::max({r, g, b});
    const bool white = (c.x < 8 && c.y < 8 && c.z < 8) || (r == g && g == b);
    // For (100, 50, 10) the colour is 200, 100, 20 and top is 200, which gives 255, 127 and 25.
    // White cases never reach the division, so a top of 0 at the origin would do no harm.
    const int want[3] = {white ? 255 : r * 255 / top, white ? 255 : g * 255 / top, white ? 255 : b * 255 / top};
    // The conversion goes through 8-bit hue and saturation: a few units off
    // the exact scaling.
    EXPECT_NEAR(t[2], want[0], 3) << c.x << "," << c.y << "," << c.z;
    // X8R8G8B8 lies in memory as blue, green, red, X, so index 2 is red and index 0 is blue.
    EXPECT_NEAR(t[1], want[1], 3) << c.x << "," << c.y << "," << c.z;
    EXPECT_NEAR(t[0], want[2], 3) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(t[3], 255);
  }
  DirectX.Device9 = nullptr;
  EXPECT_EQ(Graphics_D3D9_MaxBrightnessTexture_Create(), -1);
  DirectX.Device9 = device_;
}

// The adapters of the stand-in, listed through d3d9.dll without a running
// library: one adapter with a stable GUID, chosen by it; a GUID of no
// adapter is refused and leaves the choice alone.
TEST(D3D9AdapterTest, AdaptersAreListedOnceAndChosenByTheirGuid) {
  // Starts from an empty list, so the result doesn't depend on adapters an earlier test had
  // listed; the last line empties it again.
  D3D9Adapters = D3D9AdapterListRecord{};
  const int savedSet = GraphicsSystem.displayIndexSet, savedIndex = GraphicsSystem.displayIndex;
  GraphicsSystem.displayIndexSet = 0;
  ASSERT_EQ(Graphics_D3D9_Adapter_GetCount(), 1);
  char text[512] = {};
  EXPECT_EQ(Graphics_D3D9_Adapter_GetDescription(0, text), 0);
  EXPECT_GT(std::strlen(text), 0u);
  EXPECT_EQ(Graphics_D3D9_Adapter_GetDescription(1, text), -1);
  EXPECT_EQ(Graphics_D3D9_Adapter_GetDescription(-1, text), -1);
  const GUID* guid = Graphics_D3D9_Adapter_GetGuid(0);
  ASSERT_NE(guid, nullptr);
  EXPECT_EQ(Graphics_D3D9_Adapter_GetGuid(1), nullptr);
  // A second object names the adapter by the same GUID.
  IDirect3D9* object = d3d9::Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(object, nullptr);
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(object->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  object->Release();
  EXPECT_EQ(std::memcmp(&id.DeviceIdentifier, guid, sizeof(GUID)), 0);
  GUID unknown = *guid;
  // XOR with a value other than zero always changes Data1, so the GUID can't match the single
  // adapter listed here.
  unknown.Data1 ^= 0x5A5A5A5Au;
  EXPECT_EQ(Graphics_D3D9_Adapter_SelectByGuid(&unknown), -1);
  EXPECT_EQ(GraphicsSystem.displayIndexSet, 0);
  EXPECT_EQ(Graphics_D3D9_Adapter_SelectByGuid(nullptr), -1);
  // The GUID comes from the second object, at another address than the listed one, so the match
  // must be made by value.
  EXPECT_EQ(Graphics_D3D9_Adapter_SelectByGuid(&id.DeviceIdentifier), 0);
  EXPECT_EQ(GraphicsSystem.displayIndexSet, 1);
  EXPECT_EQ(GraphicsSystem.displayIndex, 0);
  GraphicsSystem.displayIndexSet = savedSet, GraphicsSystem.displayIndex = savedIndex;
  D3D9Adapters = D3D9AdapterListRecord{};
}

}  // namespace
