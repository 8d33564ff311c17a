// The Direct3D 9 stand-in on a headless GL core (EGL surfaceless, Mesa's
// software rasteriser): the object's adapter, capabilities and format
// answers, every format's bytes through GL and back, Direct3D 9's lock
// rules, clears, fills, copies between surfaces, cube faces and a lost device
// brought back by Reset. Expected bytes are computed here from Direct3D 9's
// layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "D3D9Fixture.h"
#include "d3d9.h"
#include "d3d9/D3D9Device.h"
#include "d3d9/D3D9TestHooks.h"
#include "glcore/Glcore.h"
#include "user32/User32.h"
#include "user32/User32TestHooks.h"

using namespace d3d9test;

namespace {

// A test pattern of `bytes` bytes for a format: valid finite values for the
// float formats, every bit pattern but -128 for the signed V8U8, bytes
// otherwise.
std::vector<uint8_t> Pattern(D3DFORMAT format, size_t bytes, int seed = 0) {
  // The vector starts zeroed, so a tail too short for a whole element stays zero. The seed shifts
  // the sequence, which gives a second, different pattern for the same format.
  std::vector<uint8_t> out(bytes);
  if (format == D3DFMT_R16F || format == D3DFMT_G16R16F || format == D3DFMT_A16B16G16R16F) {
    for (size_t i = 0; i + 2 <= bytes; i += 2) {
      // 0x3C00 is 1.0 as a half float. Adding 0 to 0x3FE touches only the mantissa, so each value
      // lies from 1.0 to just under 2.0 and none is a NaN, an infinity or a denormal that a
      // conversion might change. With seed 0 the second element is 0x3C07.
      uint16_t half = static_cast<uint16_t>(0x3C00 + ((i / 2 * 7 + static_cast<size_t>(seed)) % 0x3FF));
      std::memcpy(&out[i], &half, 2);
    }
  } else if (format == D3DFMT_R32F || format == D3DFMT_G32R32F || format == D3DFMT_A32B32G32R32F) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      // Quarter steps from 0 to 249.75 are exact in a 32-bit float, so a byte comparison is fair.
      // With seed 5 the first value is 1.25.
      float f = static_cast<float>((i / 4 * 3 + static_cast<size_t>(seed)) % 1000) * 0.25f;
      std::memcpy(&out[i], &f, 4);
    }
  } else {
    for (size_t i = 0; i < bytes; ++i) {
      // Because 37 is odd, the sequence passes through all 256 byte values before it repeats. Seed
      // 0 starts 11, 48, 85 and seed 5 starts 16, 53, 90.
      out[i] = static_cast<uint8_t>((i * 37 + 11 + static_cast<size_t>(seed)) & 0xFF);
      // As signed normalised values, -128 and -127 both mean -1.0, so a trip through GL could not
      // tell which byte went in.
      if (format == D3DFMT_V8U8 && out[i] == 0x80) out[i] = 0x81;
    }
  }
  return out;
}

// One row of the round-trip table. Block decides how Bytes is scaled: a 12 pixel wide row takes 12
// * 4 = 48 bytes in A8R8G8B8, but (12 / 4) * 8 = 24 bytes in DXT1, where one row of blocks covers
// four pixel rows.
struct FormatCase {
  D3DFORMAT Format;
  UINT Bytes;  // per pixel, or per 4 x 4 block
  bool Block;
};

// Every format of the library's format table and colour-format records that
// Direct3D 9 textures hold.
const FormatCase kFormats[] = {
    {D3DFMT_R8G8B8, 3, false},        {D3DFMT_A8R8G8B8, 4, false},     {D3DFMT_X8R8G8B8, 4, false},
    {D3DFMT_R5G6B5, 2, false},        {D3DFMT_X1R5G5B5, 2, false},     {D3DFMT_A1R5G5B5, 2, false},
    {D3DFMT_A4R4G4B4, 2, false},      {D3DFMT_R3G3B2, 1, false},       {D3DFMT_X4R4G4B4, 2, false},
    {D3DFMT_A2B10G10R10, 4, false},   {D3DFMT_A8B8G8R8, 4, false},     {D3DFMT_X8B8G8R8, 4, false},
    {D3DFMT_G16R16, 4, false},        {D3DFMT_A2R10G10B10, 4, false},  {D3DFMT_A16B16G16R16, 8, false},
    {D3DFMT_L8, 1, false},            {D3DFMT_A8L8, 2, false},         {D3DFMT_V8U8, 2, false},
    {D3DFMT_L16, 2, false},           {D3DFMT_R16F, 2, false},         {D3DFMT_G16R16F, 4, false},
    {D3DFMT_A16B16G16R16F, 8, false}, {D3DFMT_R32F, 4, false},         {D3DFMT_G32R32F, 8, false},
    {D3DFMT_A32B32G32R32F, 16, false}, {D3DFMT_A8, 1, false},          {D3DFMT_DXT1, 8, true},
    {D3DFMT_DXT2, 16, true},          {D3DFMT_DXT3, 16, true},         {D3DFMT_DXT4, 16, true},
    {D3DFMT_DXT5, 16, true},
};

// Gives each position a colour that shows shifted or swapped coordinates: red follows x, green
// follows y and blue mixes both. Pixel (4, 2) is 0xFF39111E. Alpha is 0xFF, so no result equals a
// surface filled with 0. Red stays within its byte up to x = 19; the tests here go no further than
// 15.
uint32_t Gradient(UINT x, UINT y) { return 0xFF000000u | (x * 13 + 5) << 16 | (y * 7 + 3) << 8 | ((x ^ y) * 5); }

// Compares the answers of the plain object, the 9Ex object and the device with each other, then
// checks the capability values a caller would use to choose a rendering path.
TEST_F(D3D9Test, OneAdapterWithAStableIdentifierAndTheFixedProfile) {
  EXPECT_EQ(object_->GetAdapterCount(), 1u);
  D3DADAPTER_IDENTIFIER9 a{}, b{};
  ASSERT_EQ(object_->GetAdapterIdentifier(0, 0, &a), D3D_OK);
  ASSERT_EQ(objectEx_->GetAdapterIdentifier(0, 0, &b), D3D_OK);
  // The plain and the 9Ex object describe the same adapter, so a program that stores the
  // identifier must get the same one from either.
  EXPECT_TRUE(IsEqualGUID(a.DeviceIdentifier, b.DeviceIdentifier));
  EXPECT_FALSE(IsEqualGUID(a.DeviceIdentifier, GUID{}));
  EXPECT_STREQ(a.Description, glcore::GlCore_RendererName().c_str());
  // With a single adapter, ordinal 1 is the first one out of range.
  EXPECT_EQ(object_->GetAdapterIdentifier(1, 0, &a), D3DERR_INVALIDCALL);

  D3DCAPS9 caps{};
  ASSERT_EQ(object_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // The low 16 bits of a shader version hold major and minor, so 0x300 is 3.0. The high word marks
  // the shader kind and is masked off.
  EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0x300u);
  EXPECT_EQ(caps.PixelShaderVersion & 0xFFFF, 0x300u);
  EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
  EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
  EXPECT_NE(caps.PrimitiveMiscCaps & 0x400, 0u) << "TSSARGTEMP";
  EXPECT_NE(caps.PrimitiveMiscCaps & 0x800, 0u) << "BLENDOP";
  EXPECT_NE(caps.PrimitiveMiscCaps & 0x20000, 0u) << "SEPARATEALPHABLEND";
  // These bits announce restrictions, so they must be clear, whereas the PrimitiveMiscCaps bits
  // above announce abilities and must be set.
  EXPECT_EQ(caps.TextureCaps & (0x2 | 0x20 | 0x100), 0u) << "no power-of-two or square limits";
  EXPECT_GE(caps.MaxTextureWidth, 2048u);
  EXPECT_EQ(caps.MaxTextureWidth, caps.MaxTextureHeight);
  EXPECT_GE(caps.MaxAnisotropy, 1u);
  D3DCAPS9 fromDevice{};
  ASSERT_EQ(device_->GetDeviceCaps(&fromDevice), D3D_OK);
  // Both structures start zeroed, so a field that neither call fills still compares equal, and a
  // difference means that the object and the device disagree.
  EXPECT_EQ(std::memcmp(&caps, &fromDevice, sizeof caps), 0);
  EXPECT_NE(object_->GetAdapterMonitor(0), nullptr);
}

// Two monitors give two adapters, as on Windows: adapter n is monitor n (the
// primary first), with that display's device name, modes and current mode;
// an adapter past the last is refused everywhere.
TEST_F(D3D9Test, EachMonitorIsAnAdapter) {
  // A failed ASSERT returns from the test at once, so the reset of the display list sits in a
  // destructor. Without it the two made-up monitors would stay in place for the tests that run
  // afterwards.
  struct Restore {
    ~Restore() { user32::User32_SetTestDisplays(nullptr); }
  } restore;
  // The two monitors differ in width and height and the second begins where the first ends, so an
  // answer taken from the wrong adapter cannot pass.
  std::vector<RECT> displays{RECT{0, 0, 1024, 768}, RECT{1024, 0, 1024 + 1280, 1024}};
  user32::User32_SetTestDisplays(&displays);
  ASSERT_EQ(object_->GetAdapterCount(), 2u);
  for (UINT adapter = 0; adapter < 2; ++adapter) {
    SCOPED_TRACE(adapter);
    const RECT& r = displays[adapter];
    HMONITOR monitor = object_->GetAdapterMonitor(adapter);
    ASSERT_NE(monitor, nullptr);
    MONITORINFOEXW info{};
    // GetMonitorInfoW reads cbSize to learn which structure it was given, so it has to be set
    // before the call.
    info.cbSize = sizeof info;
    ASSERT_TRUE(user32::GetMonitorInfoW(monitor, &info));
    EXPECT_EQ(info.rcMonitor.left, r.left);
    EXPECT_EQ(info.rcMonitor.right, r.right);
    EXPECT_EQ((info.dwFlags & MONITORINFOF_PRIMARY) != 0, adapter == 0);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(object_->GetAdapterIdentifier(adapter, 0, &id), D3D_OK);
    // Device names count from 1 and adapters from 0, so adapter 0 is DISPLAY1 and adapter 1 is
    // DISPLAY2.
    EXPECT_EQ(std::string(id.DeviceName), "\\\\.\\DISPLAY" + std::to_string(adapter + 1));
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(object_->GetAdapterDisplayMode(adapter, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, static_cast<UINT>(r.right - r.left));
    EXPECT_EQ(mode.Height, static_cast<UINT>(r.bottom - r.top));
    // Each monitor lists exactly one mode, so index 0 below must be the current mode just read.
    ASSERT_EQ(object_->GetAdapterModeCount(adapter, D3DFMT_X8R8G8B8), 1u);
    D3DDISPLAYMODE listed{};
    ASSERT_EQ(object_->EnumAdapterModes(adapter, D3DFMT_X8R8G8B8, 0, &listed), D3D_OK);
    EXPECT_EQ(listed.Width, mode.Width);
    EXPECT_EQ(listed.Height, mode.Height);
    D3DCAPS9 caps{};
    ASSERT_EQ(object_->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps), D3D_OK);
    // The ordinal in the capabilities must follow the adapter asked for and not stay at 0.
    EXPECT_EQ(caps.AdapterOrdinal, adapter);
    EXPECT_EQ(object_->CheckDeviceType(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3D_OK);
  }
  // Ordinal 2 is the first past the end. The calls that return an HRESULT answer with an error,
  // while the monitor and mode-count queries have no error code and answer null and 0.
  D3DADAPTER_IDENTIFIER9 id{};
  EXPECT_EQ(object_->GetAdapterIdentifier(2, 0, &id), D3DERR_INVALIDCALL);
  EXPECT_EQ(object_->GetAdapterMonitor(2), nullptr);
  EXPECT_EQ(object_->GetAdapterModeCount(2, D3DFMT_X8R8G8B8), 0u);
  D3DDISPLAYMODE mode{};
  EXPECT_EQ(object_->GetAdapterDisplayMode(2, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(object_->CheckDeviceType(2, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_INVALIDCALL);
  D3DCAPS9 caps{};
  EXPECT_EQ(object_->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
  // Starts null so that the check after the call shows that a refused CreateDevice hands out no
  // device.
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS parameters{};
  parameters.Windowed = TRUE;
  EXPECT_EQ(object_->CreateDevice(2, D3DDEVTYPE_HAL, nullptr, 0, &parameters, &device), D3DERR_INVALIDCALL);
  EXPECT_EQ(device, nullptr);
}

// Asks about formats for a given usage and resource type, then about depth matching and sample
// counts. The sample limit is read from GL, because it depends on the driver the test runs on.
TEST_F(D3D9Test, FormatQueriesAnswerWhatGlDoes) {
  // Each row is one CheckDeviceFormat question. D16 and A8R8G8B8 both appear in an accepted and a
  // refused role, so an answer that looked at the format alone and ignored the usage would fail.
  struct Case {
    DWORD Usage;
    D3DRESOURCETYPE Type;
    D3DFORMAT Format;
    HRESULT Expected;
  } cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3D_OK},
      {0, D3DRTYPE_TEXTURE, static_cast<D3DFORMAT>(0x12345), D3DERR_NOTAVAILABLE},
      {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(object_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.Usage, c.Type, c.Format), c.Expected)
        << "format " << c.Format << " usage " << c.Usage;
  }
  // The third argument is the display format and the last one the format being asked about. Only
  // the display format is wrong here, as the first row of the table accepts the same texture
  // format.
  EXPECT_EQ(object_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE)
      << "A8R8G8B8 is no display format";
  EXPECT_EQ(object_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24X8), D3D_OK);
  EXPECT_EQ(object_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  // Starts at 9 so that the 1 expected below can only have been written by the call.
  DWORD levels = 9;
  EXPECT_EQ(object_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &levels),
            D3D_OK);
  EXPECT_EQ(levels, 1u);
  GLint samples = 0;
  glcore::gl.glGetIntegerv(GL_MAX_SAMPLES, &samples);
  // The enumeration's value is the sample count itself, so GL's maximum plus one is the smallest
  // count that must be refused. With a maximum of 4 this asks for 5.
  EXPECT_EQ(object_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                                static_cast<D3DMULTISAMPLE_TYPE>(samples + 1), &levels),
            D3DERR_NOTAVAILABLE)
      << "more samples than GL offers";
  // Four samples are tested only where GL offers them, so the test also runs on a driver with a
  // lower limit.
  if (samples >= 4) {
    EXPECT_EQ(object_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                                  static_cast<D3DMULTISAMPLE_TYPE>(4), &levels),
              D3D_OK);
  }
}

// Every format through GL and back: a DYNAMIC texture written by a lock and
// read by a lock, and for render-target formats a system-memory texture
// copied in by UpdateTexture and read out by GetRenderTargetData.
TEST_F(D3D9Test, EveryFormatRoundTripsByteExact) {
  // Both sides are multiples of 4, so the DXT formats cover whole blocks: 12 x 8 pixels are 3 x 2
  // blocks. The width is not a power of two, which keeps that case covered as well.
  const UINT w = 12, h = 8;
  int throughLocks = 0, throughTargets = 0;
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(testing::Message() << "format " << c.Format);
    // A missing format is tolerated only for block compression. Any uncompressed format that is
    // refused here fails the test, though the loop still goes on to the next one.
    if (object_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, c.Format) != D3D_OK) {
      EXPECT_TRUE(c.Block) << "only block formats may be missing (GL without S3TC)";
      continue;
    }
    // For the block formats a row means a row of blocks. DXT1 gives 24 bytes by 2 rows and DXT5
    // gives 48 bytes by 2 rows.
    UINT rowBytes = c.Block ? (w / 4) * c.Bytes : w * c.Bytes;
    UINT rows = c.Block ? h / 4 : h;
    std::vector<uint8_t> expected = Pattern(c.Format, static_cast<size_t>(rowBytes) * rows);

    IDirect3DTexture9* dynamic = nullptr;
    ASSERT_EQ(device_->CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, c.Format, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    // The pitch may be larger than the row, so the copies and comparisons below step by Pitch in
    // the texture and by rowBytes in the expected data, and leave padding out.
    ASSERT_GE(static_cast<UINT>(locked.Pitch), rowBytes);
    for (UINT y = 0; y < rows; ++y) {
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &expected[y * rowBytes], rowBytes);
    }
    ASSERT_EQ(dynamic->UnlockRect(0), D3D_OK);
    // The second lock has to hand back what the first one wrote. Only rowBytes of each row are
    // compared, since the padding has no defined content.
    ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < rows; ++y) {
      ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &expected[y * rowBytes], rowBytes), 0)
          << "row " << y << " through a lock";
    }
    dynamic->UnlockRect(0);
    dynamic->Release();
    ++throughLocks;

    // Formats that GL cannot render to have no GetRenderTargetData path, so they end with the lock
    // test.
    if (object_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                   c.Format) != D3D_OK) {
      continue;
    }
    // Seed 5 makes this data differ from the first half, so bytes left over from the dynamic
    // texture cannot pass for a correct result.
    std::vector<uint8_t> second = Pattern(c.Format, expected.size(), 5);
    IDirect3DTexture9* memory = nullptr;
    IDirect3DTexture9* target = nullptr;
    // UpdateTexture copies from a SYSTEMMEM texture to a DEFAULT one, so the pair is made in those
    // pools with equal size and format.
    ASSERT_EQ(device_->CreateTexture(w, h, 1, 0, c.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, c.Format, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
    ASSERT_EQ(memory->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < rows; ++y) {
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &second[y * rowBytes], rowBytes);
    }
    memory->UnlockRect(0);
    ASSERT_EQ(device_->UpdateTexture(memory, target), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    // GetRenderTargetData neither scales nor converts, so the receiving surface needs the target's
    // size and format and must be in system memory.
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(w, h, c.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(device_->GetRenderTargetData(level, copy), D3D_OK);
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < rows; ++y) {
      ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &second[y * rowBytes], rowBytes), 0)
          << "row " << y << " through UpdateTexture and GetRenderTargetData";
    }
    copy->UnlockRect();
    copy->Release();
    level->Release();
    target->Release();
    memory->Release();
    ++throughTargets;
  }
  // The table has 31 rows, 5 of them DXT, which leaves 26 that must pass even without S3TC. The
  // bound has to move when an uncompressed row is added or removed.
  EXPECT_GE(throughLocks, 26) << "every uncompressed format goes through GL";
  // This is a lower bound and not an exact count, because the set of renderable formats depends on
  // GL. It keeps the continue above from skipping the second half for most of the table unnoticed.
  EXPECT_GE(throughTargets, 20) << "the colour formats GL renders to";
  std::printf("%d formats through locks, %d through render targets\n", throughLocks, throughTargets);
}

// Creates each depth format and tries to lock it, then writes and reads back the one format that
// allows locks.
TEST_F(D3D9Test, DepthFormatsMakeSurfacesAndTheLockableOneRoundTrips) {
  for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32, D3DFMT_D24S8}) {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilSurface(16, 8, f, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr), D3D_OK) << f;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(depth->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "only D16_LOCKABLE locks";
    depth->Release();
  }
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 8, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            D3D_OK);
  // 16 x 8 pixels of 2 bytes are 256 bytes, or 32 per row, which is the stride used in the copies
  // below. A 16-bit depth value may hold any bit pattern, so plain bytes will do.
  std::vector<uint8_t> expected = Pattern(D3DFMT_D16_LOCKABLE, 16 * 8 * 2);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(depth->LockRect(&locked, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < 8; ++y) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &expected[y * 32], 32);
  ASSERT_EQ(depth->UnlockRect(), D3D_OK);
  ASSERT_EQ(depth->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < 8; ++y) {
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &expected[y * 32], 32), 0) << y;
  }
  depth->UnlockRect();
  depth->Release();
}

TEST_F(D3D9Test, LockRulesFollowDirect3D9) {
  // Each row pairs a usage and a pool with whether a texture made that way can be locked. In the
  // DEFAULT pool it takes DYNAMIC; the other pools lock with or without it.
  struct Case {
    DWORD Usage;
    D3DPOOL Pool;
    bool Locks;
  } cases[] = {
      {0, D3DPOOL_DEFAULT, false},
      {D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true},
      {D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false},
      {0, D3DPOOL_SYSTEMMEM, true},
      {D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true},
      {0, D3DPOOL_MANAGED, true},
      {0, D3DPOOL_SCRATCH, true},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, c.Usage, D3DFMT_A8R8G8B8, c.Pool, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), c.Locks ? D3D_OK : D3DERR_INVALIDCALL)
        << "usage " << c.Usage << " pool " << c.Pool;
    if (c.Locks) {
      // The first lock is still open at this point, and this refusal must leave it intact, because
      // the UnlockRect that follows has to succeed.
      EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "a level locks once";
      EXPECT_EQ(t->UnlockRect(0), D3D_OK);
      EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL) << "nothing to unlock";
      // The level is unlocked again by now, so these refusals come from the rectangle or the level
      // and not from an open lock. Here the right edge, 9, lies beyond the width of 8.
      RECT outside{4, 4, 9, 8};
      EXPECT_EQ(t->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
      // Left equals right, so the rectangle has no width. It is refused and not treated as a lock
      // of nothing.
      RECT empty{4, 4, 4, 8};
      EXPECT_EQ(t->LockRect(0, &locked, &empty, 0), D3DERR_INVALIDCALL);
      EXPECT_EQ(t->LockRect(1, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "no level 1";
    }
    t->Release();
  }
  IDirect3DSurface9* target = Target(8, 8);
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "not made lockable";
  target->Release();
  // The last argument asks for a lockable target, the one difference from the target refused
  // above.
  target = Target(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, TRUE);
  EXPECT_EQ(target->LockRect(&locked, nullptr, 0), D3D_OK);
  target->UnlockRect();
  target->Release();

  // DXT rectangles go by whole blocks.
  IDirect3DTexture9* dxt = nullptr;
  // DXT1 may be missing when GL has no S3TC, so a failed creation skips this part and does not
  // fail the test.
  if (device_->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &dxt, nullptr) == D3D_OK) {
    // The left edge, 2, falls inside a block, while the other three edges lie on multiples of 4.
    RECT unaligned{2, 0, 8, 4};
    EXPECT_EQ(dxt->LockRect(0, &locked, &unaligned, 0), D3DERR_INVALIDCALL);
    RECT aligned{4, 4, 12, 8};
    ASSERT_EQ(dxt->LockRect(0, &locked, &aligned, 0), D3D_OK);
    // The pitch is that of the whole level and not of the rectangle: 16 pixels are 4 blocks of 8
    // bytes, so 32, although the locked part is only 2 blocks wide.
    EXPECT_EQ(locked.Pitch, 4 * 8);
    dxt->UnlockRect(0);
    dxt->Release();
  }

  // The 9Ex device has no managed pool.
  SafeRelease(device_);
  MakeDevice(true);
  IDirect3DTexture9* managed = nullptr;
  EXPECT_EQ(deviceEx_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(managed, nullptr);
}

// A read-only lock writes nothing back; a locked rectangle writes only itself.
TEST_F(D3D9Test, ReadOnlyAndPartialLocks) {
  // The texture is DYNAMIC in the DEFAULT pool, so it can be locked more than once and each later
  // lock shows what the earlier ones left behind.
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
  for (int y = 0; y < 4; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0x11, 32);
  t->UnlockRect(0);
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Scribbles over the first row during a read-only lock. If the unlock wrote that back, row 0
  // would read 0x77 in the final check, where 0x11 is expected.
  std::memset(locked.pBits, 0x77, 32);
  t->UnlockRect(0);
  // Columns 2 to 4 and rows 1 to 2, as right and bottom are exclusive. That is 3 pixels or 12
  // bytes per row. Row 0 stays outside, so this write cannot hide a failure of the read-only step.
  RECT part{2, 1, 5, 3};
  ASSERT_EQ(t->LockRect(0, &locked, &part, 0), D3D_OK);
  // pBits points at the rectangle's top left pixel, while Pitch remains the distance between rows
  // of the level, so the writes start at offset 0 and not at the rectangle's position.
  for (int y = 0; y < 2; ++y) std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0x22, 12);
  t->UnlockRect(0);
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(static_cast<uint8_t*>(locked.pBits)[y * locked.Pitch + x * 4], inside ? 0x22 : 0x11) << x << "," << y;
    }
  }
  t->UnlockRect(0);
  t->Release();
}

// Stacks three clears on one back buffer and works out for each pixel which one reached it last,
// then checks how binding a new target resets the viewport.
TEST_F(D3D9Test, ClearsFollowViewportScissorAndRectangles) {
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // Runs before the viewport is set, so the whole buffer gets the base colour and any pixel a
  // later clear must not touch can be recognised.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
  D3DVIEWPORT9 view{8, 4, 40, 30, 0.0f, 1.0f};
  ASSERT_EQ(device_->SetViewport(&view), D3D_OK);
  // The viewport covers x 8 to 47 and y 4 to 33, and both rectangles reach beyond it. What should
  // be filled is x 8 to 15 with y 4 to 15, and x 30 to 47 with y 20 to 33.
  D3DRECT rects[2] = {{0, 0, 16, 16}, {30, 20, 64, 48}};
  ASSERT_EQ(device_->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
  RECT scissor{0, 0, 12, 48};
  device_->SetScissorRect(&scissor);
  device_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  // Without rectangles the clear covers the viewport cut by the scissor, which leaves x 8 to 11
  // and y 4 to 33.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
  std::vector<uint32_t> pixels = Read(back);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      bool inView = x >= 8 && x < 48 && y >= 4 && y < 34;
      bool inRects = (x < 16 && y < 16) || (x >= 30 && y >= 20);
      // The tests below follow the order of the clears, so the last match wins. Pixel (10, 5) is
      // first red and then green, (14, 5) stays red and (20, 5) keeps the base colour.
      uint32_t expected = 0x102030u;
      if (inView && inRects) expected = 0xFF0000u;
      if (inView && x < 12) expected = 0x00FF00u;
      // The mask leaves the alpha byte out of the comparison.
      ASSERT_EQ(pixels[y * 64 + x] & 0xFFFFFFu, expected) << x << "," << y;
    }
  }
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no depth buffer";
  // Target 0 sets the viewport to the whole new target.
  IDirect3DSurface9* target = Target(20, 10);
  // The viewport was 40 x 30 at (8, 4), so the values read below can only come from the change of
  // target.
  ASSERT_EQ(device_->SetRenderTarget(0, target), D3D_OK);
  D3DVIEWPORT9 now{};
  device_->GetViewport(&now);
  EXPECT_EQ(now.X, 0u);
  EXPECT_EQ(now.Width, 20u);
  EXPECT_EQ(now.Height, 10u);
  // Slot 0 cannot be emptied, because the device needs a main target.
  EXPECT_EQ(device_->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  IDirect3DSurface9* plain = Surface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
  EXPECT_EQ(device_->SetRenderTarget(1, plain), D3DERR_INVALIDCALL) << "a plain surface is no render target";
  plain->Release();
  target->Release();
  back->Release();
}

TEST_F(D3D9Test, ColorFillFillsTheRectangleOnly) {
  IDirect3DSurface9* target = Target(16, 8);
  ASSERT_EQ(device_->ColorFill(target, nullptr, 0xFF000000u), D3D_OK);
  RECT r{3, 2, 9, 7};
  // The four bytes all differ and alpha is not 0xFF, so swapped channels or a dropped alpha would
  // show in the full 32-bit comparison.
  ASSERT_EQ(device_->ColorFill(target, &r, 0x80C0A050u), D3D_OK);
  std::vector<uint32_t> pixels = Read(target);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 3 && x < 9 && y >= 2 && y < 7;
      ASSERT_EQ(pixels[y * 16 + x], inside ? 0x80C0A050u : 0xFF000000u) << x << "," << y;
    }
  }
  IDirect3DSurface9* memory = Surface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(device_->ColorFill(memory, nullptr, 0), D3DERR_INVALIDCALL) << "fills only DEFAULT surfaces";
  // One pixel too wide. The call must refuse the rectangle and not cut it to the surface.
  RECT outside{0, 0, 17, 8};
  EXPECT_EQ(device_->ColorFill(target, &outside, 0), D3DERR_INVALIDCALL);
  memory->Release();
  target->Release();
}

// Follows one gradient from system memory into a target, then through scaled and unscaled copies
// into a larger one, with a pixel check after each step. The refusals come last, so they cannot
// disturb that data.
TEST_F(D3D9Test, UpdateSurfaceStretchRectAndGetRenderTargetDataRoundTrip) {
  IDirect3DSurface9* memory = Surface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  Write(memory, 16, 16, Gradient);
  IDirect3DSurface9* a = Target(16, 16);
  IDirect3DSurface9* b = Target(32, 32);
  // Zero is a value Gradient never returns, so a pixel that the partial copy missed or wrongly
  // touched stands out.
  ASSERT_EQ(device_->ColorFill(a, nullptr, 0), D3D_OK);
  RECT from{4, 2, 12, 10};
  POINT at{6, 5};
  ASSERT_EQ(device_->UpdateSurface(memory, &from, a, &at), D3D_OK);
  std::vector<uint32_t> pixels = Read(a);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 6 && x < 14 && y >= 5 && y < 13;
      // Maps a destination pixel back to its source by taking off the destination corner and
      // adding the source corner. Pixel (6, 5) comes from (4, 2) and the last one, (13, 12), from
      // (11, 9).
      uint32_t expected = inside ? Gradient(static_cast<UINT>(x - 6 + 4), static_cast<UINT>(y - 5 + 2)) : 0u;
      ASSERT_EQ(pixels[y * 16 + x], expected) << x << "," << y;
    }
  }
  // Replaces the partial copy with the whole gradient, which the stretch tests below need in every
  // pixel of a.
  ASSERT_EQ(device_->UpdateSurface(memory, nullptr, a, nullptr), D3D_OK);

  // Point-filtered doubling: destination pixel (x, y) samples source pixel (x/2, y/2).
  ASSERT_EQ(device_->StretchRect(a, nullptr, b, nullptr, D3DTEXF_POINT), D3D_OK);
  pixels = Read(b);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(pixels[y * 32 + x], Gradient(static_cast<UINT>(x / 2), static_cast<UINT>(y / 2))) << x << "," << y;
    }
  }
  // An unstretched copy between rectangles.
  RECT part{1, 1, 5, 4}, there{20, 10, 24, 13};
  ASSERT_EQ(device_->StretchRect(a, &part, b, &there, D3DTEXF_NONE), D3D_OK);
  pixels = Read(b);
  // The two checks are opposite corners of the 4 x 3 copy: (20, 10) comes from (1, 1), and (23,
  // 12), the last pixel inside the exclusive edges, from (4, 3). A flipped or shifted copy would
  // miss at least one.
  EXPECT_EQ(pixels[10 * 32 + 20], Gradient(1, 1));
  EXPECT_EQ(pixels[12 * 32 + 23], Gradient(4, 3));
  // Linear filtering of one colour gives that colour.
  IDirect3DSurface9* one = Target(2, 2);
  device_->ColorFill(one, nullptr, 0xFF4080C0u);
  ASSERT_EQ(device_->StretchRect(one, nullptr, b, nullptr, D3DTEXF_LINEAR), D3D_OK);
  pixels = Read(b);
  for (uint32_t p : pixels) ASSERT_EQ(p, 0xFF4080C0u);

  // Refusals.
  EXPECT_EQ(device_->StretchRect(a, nullptr, a, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL) << "onto itself";
  EXPECT_EQ(device_->StretchRect(memory, nullptr, b, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL) << "from system memory";
  EXPECT_EQ(device_->StretchRect(a, nullptr, b, nullptr, D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->UpdateSurface(a, nullptr, b, nullptr), D3DERR_INVALIDCALL) << "source not in system memory";
  // The whole 16 x 16 source placed at (10, 10) would end at 26, beyond the 16 pixels of the
  // destination.
  POINT late{10, 10};
  EXPECT_EQ(device_->UpdateSurface(memory, nullptr, a, &late), D3DERR_INVALIDCALL) << "past the destination";
  IDirect3DSurface9* small = Surface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(device_->GetRenderTargetData(a, small), D3DERR_INVALIDCALL) << "sizes differ";
  small->Release();
  one->Release();
  b->Release();
  a->Release();
  memory->Release();
}

// Checks copies that are more than a plain blit: samples resolved to one value, with and without
// shrinking, and depth copied to depth. Both use uniform contents, so the result does not depend
// on how samples are weighted.
TEST_F(D3D9Test, MultisampleResolveAndDepthToDepth) {
  GLint samples = 0;
  glcore::gl.glGetIntegerv(GL_MAX_SAMPLES, &samples);
  if (samples >= 4) {
    IDirect3DSurface9* ms = Target(16, 8, D3DFMT_A8R8G8B8, static_cast<D3DMULTISAMPLE_TYPE>(4));
    IDirect3DSurface9* plain = Target(16, 8);
    IDirect3DSurface9* half = Target(8, 4);
    ASSERT_EQ(device_->ColorFill(ms, nullptr, 0xFF336699u), D3D_OK);
    ASSERT_EQ(device_->StretchRect(ms, nullptr, plain, nullptr, D3DTEXF_NONE), D3D_OK);
    for (uint32_t p : Read(plain)) ASSERT_EQ(p, 0xFF336699u);
    ASSERT_EQ(device_->StretchRect(ms, nullptr, half, nullptr, D3DTEXF_LINEAR), D3D_OK) << "resolve and shrink";
    for (uint32_t p : Read(half)) ASSERT_EQ(p, 0xFF336699u);
    // Resolving works in one direction only: a single-sample source cannot be copied into a
    // multisampled target.
    EXPECT_EQ(device_->StretchRect(plain, nullptr, ms, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    half->Release();
    plain->Release();
    ms->Release();
  }
  IDirect3DSurface9* d1 = nullptr;
  IDirect3DSurface9* d2 = nullptr;
  // Both surfaces use the lockable depth format, because the copied depth is read through a lock
  // further down.
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 8, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &d1, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 8, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &d2, nullptr),
            D3D_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(d1), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
  ASSERT_EQ(device_->SetDepthStencilSurface(d2), D3D_OK);
  // The destination is cleared to 1.0 first, so a depth of 0.25 can only have arrived through the
  // copy.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->StretchRect(d1, nullptr, d2, nullptr, D3DTEXF_NONE), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(d2->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      uint16_t z = 0;
      std::memcpy(&z, static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 2, 2);
      // 0.25 * 65535 is 16383.75, which a 16-bit depth value cannot hold. The tolerance of 1
      // accepts 16383 and 16384, so either rounding passes.
      ASSERT_NEAR(z, 0.25 * 65535.0, 1.0) << x << "," << y;
    }
  }
  d2->UnlockRect();
  IDirect3DSurface9* colour = Target(16, 8);
  EXPECT_EQ(device_->StretchRect(d1, nullptr, colour, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL) << "depth to colour";
  colour->Release();
  // d2 is still bound at this point. Unbinding it makes the device let go of the surface before
  // the test gives up its own reference.
  device_->SetDepthStencilSurface(nullptr);
  d2->Release();
  d1->Release();
}

// Fills six faces of two levels with a colour each, copies the whole cube in one call and reads
// every face and level back.
TEST_F(D3D9Test, CubeFacesAndLevelsCopyThroughUpdateTexture) {
  IDirect3DCubeTexture9* memory = nullptr;
  IDirect3DCubeTexture9* target = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &memory, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateCubeTexture(8, 2, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  // Red encodes the face and green the level, so the 12 colours all differ and a wrong pixel tells
  // where it came from. Face 5, level 1 is 0xFFD27807: 5 * 40 + 10 is 0xD2 and 100 + 20 is 0x78.
  auto colour = [](UINT face, UINT level) { return 0xFF000000u | (face * 40 + 10) << 16 | (level * 100 + 20) << 8 | 7u; };
  for (UINT face = 0; face < 6; ++face) {
    for (UINT level = 0; level < 2; ++level) {
      D3DLOCKED_RECT locked{};
      ASSERT_EQ(memory->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &locked, nullptr, 0), D3D_OK);
      // Each level has half the edge of the one above, so level 0 is 8 x 8 and level 1 is 4 x 4.
      UINT size = 8 >> level;
      for (UINT y = 0; y < size; ++y) {
        for (UINT x = 0; x < size; ++x) {
          uint32_t c = colour(face, level);
          std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
        }
      }
      memory->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
    }
  }
  ASSERT_EQ(device_->UpdateTexture(memory, target), D3D_OK);
  for (UINT face = 0; face < 6; ++face) {
    for (UINT level = 0; level < 2; ++level) {
      IDirect3DSurface9* s = nullptr;
      ASSERT_EQ(target->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &s), D3D_OK);
      D3DSURFACE_DESC desc{};
      s->GetDesc(&desc);
      EXPECT_EQ(desc.Width, 8u >> level);
      for (uint32_t p : Read(s)) ASSERT_EQ(p, colour(face, level)) << "face " << face << " level " << level;
      s->Release();
    }
  }
  IDirect3DSurface9* none = nullptr;
  // Faces are numbered 0 to 5, so 6 is the first invalid one.
  EXPECT_EQ(target->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(6), 0, &none), D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
  target->Release();
  memory->Release();
}

TEST_F(D3D9Test, UpdateTextureMatchesLevelsBySize) {
  IDirect3DTexture9* big = nullptr;
  IDirect3DTexture9* small = nullptr;
  // A level count of 0 asks for the full chain. From 16 that is 16, 8, 4, 2 and 1, hence the 5
  // levels checked next.
  ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &big, nullptr), D3D_OK);
  EXPECT_EQ(big->GetLevelCount(), 5u);
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &small, nullptr),
            D3D_OK);
  D3DLOCKED_RECT locked{};
  // Only level 1 is written, as it has the 8 x 8 size of the destination. If the copy started from
  // level 0, the gradient would be missing from the result.
  ASSERT_EQ(big->LockRect(1, &locked, nullptr, 0), D3D_OK);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint32_t c = Gradient(static_cast<UINT>(x), static_cast<UINT>(y));
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &c, 4);
    }
  }
  big->UnlockRect(1);
  ASSERT_EQ(device_->UpdateTexture(big, small), D3D_OK) << "the source's level 1 is the destination's top level";
  IDirect3DSurface9* level = nullptr;
  small->GetSurfaceLevel(0, &level);
  std::vector<uint32_t> pixels = Read(level);
  // The pixels come back row by row, so index 10 is x = 2, y = 1.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], Gradient(static_cast<UINT>(i % 8), static_cast<UINT>(i / 8)));
  level->Release();
  // With the arguments swapped, the source is in the DEFAULT pool and the destination in system
  // memory, which UpdateTexture does not accept.
  EXPECT_EQ(device_->UpdateTexture(small, big), D3DERR_INVALIDCALL);
  small->Release();
  big->Release();
}

// Walks the device from working to lost, to ready for a reset and back to working. A test hook
// sets the state, since a headless run has no display to lose.
TEST_F(D3D9Test, ALostDeviceRecoversThroughReset) {
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  d3d9::D3D9_TestSetCooperativeLevel(device_, D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // The size differs from the 64 x 48 back buffer of the other tests, so the description read
  // after the reset shows whether the new parameters took effect.
  D3DPRESENT_PARAMETERS p = Parameters(32, 24);
  EXPECT_EQ(device_->Reset(&p), D3DERR_DEVICELOST) << "not while the display is away";
  // This state means that the display is back and the device waits for Reset, so the refusals that
  // follow are due to held resources and no longer to the lost display.
  d3d9::D3D9_TestSetCooperativeLevel(device_, D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  IDirect3DTexture9* held = nullptr;
  // Creating a resource still works in this state, which lets the test hold a DEFAULT-pool texture
  // and see it block the reset.
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &held, nullptr), D3D_OK);
  EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL) << "a DEFAULT-pool texture is still held";
  held->Release();
  IDirect3DSurface9* back = nullptr;
  device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL) << "the back buffer is still held";
  // Each blocker is released before the next one is tried, so every refused Reset has a single
  // cause.
  back->Release();
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  ASSERT_EQ(device_->Reset(&p), D3D_OK) << "managed textures survive a reset";
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(desc.Height, 24u);
  // Clearing and reading back shows that the new back buffer can be used, and not only that its
  // description is right.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
  for (uint32_t px : Read(back)) ASSERT_EQ(px & 0xFFFFFFu, 0x00FF00u);
  back->Release();
  managed->Release();

  // 9Ex resets with DEFAULT-pool resources alive.
  SafeRelease(device_);
  MakeDevice(true);
  IDirect3DTexture9* kept = nullptr;
  ASSERT_EQ(deviceEx_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &kept, nullptr), D3D_OK);
  // The same state as before, but this time with a DEFAULT-pool texture held. The plain device
  // refused that reset and the 9Ex device must accept it.
  d3d9::D3D9_TestSetCooperativeLevel(deviceEx_, D3DERR_DEVICENOTRESET);
  EXPECT_EQ(deviceEx_->Reset(&p), D3D_OK);
  kept->Release();
}

TEST_F(D3D9Test, ScenesPresentAndRefusals) {
  // Scenes must alternate strictly: ending one that was not begun fails, and so does beginning a
  // second inside the first.
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), S_PRESENT_OCCLUDED) << "headless: nothing shows";
  EXPECT_EQ(device_->SetDialogBoxMode(TRUE), D3D_OK) << "the back buffer is lockable";

  // The same pointer goes through all five refused creations, so the single null check at the end
  // covers each of them.
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(device_->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3DERR_INVALIDCALL);
  // A 4 x 4 texture has the levels 4, 2 and 1, so three is the most it can have and four is
  // refused.
  EXPECT_EQ(device_->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3DERR_INVALIDCALL)
      << "more levels than the chain";
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, static_cast<D3DFORMAT>(0x12345), D3DPOOL_DEFAULT, &t, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(1u << 20, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
  IDirect3DVolumeTexture9* v = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(8, 8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &v, nullptr), D3D_OK);
  D3DLOCKED_BOX box{};
  // The box runs left, top, right, bottom, front, back: 4 x 4 pixels of the slices 2, 3 and 4, as
  // the back is exclusive.
  D3DBOX part{0, 0, 4, 4, 2, 5};
  ASSERT_EQ(v->LockBox(0, &box, &part, 0), D3D_OK);
  // Both pitches belong to the whole level and not to the box: a row is 8 * 4 = 32 bytes and a
  // slice 8 * 32 = 256.
  EXPECT_EQ(box.RowPitch, 32);
  EXPECT_EQ(box.SlicePitch, 256);
  v->UnlockBox(0);
  // The back, 9, lies beyond the depth of 8, and the other values are those of the box accepted
  // above.
  D3DBOX past{0, 0, 4, 4, 2, 9};
  EXPECT_EQ(v->LockBox(0, &box, &past, 0), D3DERR_INVALIDCALL);
  v->Release();

  const uint8_t vertices[64] = {};
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 16), D3DERR_INVALIDCALL) << "no drawing pipeline";
  // The smallest well-formed pixel shader: the version token for ps_3_0 followed directly by the
  // end token. The refusal is therefore not caused by a damaged header.
  const DWORD bytecode[] = {0xFFFF0300u, 0x0000FFFFu};
  IDirect3DPixelShader9* shader = nullptr;
  EXPECT_EQ(device_->CreatePixelShader(bytecode, &shader), D3DERR_INVALIDCALL);
  EXPECT_EQ(shader, nullptr);

  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void* data = nullptr;
  // Offset 0 with size 0 locks the whole buffer.
  EXPECT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
  // 60 + 8 is 68, beyond the 64 bytes of the buffer, although the start itself is inside.
  EXPECT_EQ(vb->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
  vb->Release();

  // Direct3DCreate9 returns null when the caller's SDK version does not match the library's.
  EXPECT_EQ(d3d9::Direct3DCreate9(D3D_SDK_VERSION + 1), nullptr);
  D3DPRESENT_PARAMETERS p = Parameters();
  // The window is missing both here and in the call's focus-window argument, so the device has
  // nothing to present to.
  p.hDeviceWindow = nullptr;
  IDirect3DDevice9* none = nullptr;
  EXPECT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &none),
            D3DERR_INVALIDCALL)
      << "no window";
  // Fresh parameters bring the window back, so the next refusal is due to the behaviour flags
  // alone. The last case then restores the flags and changes only the back buffer format.
  p = Parameters();
  EXPECT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &p, &none), D3DERR_INVALIDCALL) << "no vertex processing";
  p.BackBufferFormat = D3DFMT_DXT1;
  EXPECT_EQ(object_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &none),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
