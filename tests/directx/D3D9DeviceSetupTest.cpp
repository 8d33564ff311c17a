// The Direct3D 9 back end's per-device choices against scripted capability
// profiles: the format table and depth formats from the formats a fake
// object accepts, the capability record, the back-buffer lock test's square
// and the colour formats of Direct3D 9 formats.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "../graphics/GraphicsLogScope.h"
#include "FakeDirectX.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsDirectX.h"

namespace {

// An object that accepts the (usage, format) pairs of its profile.
struct ProfileObject : Fake_IDirect3D9Ex {
  // Usage and format pairs that pass the check; an empty set refuses everything. Adapter, device
  // type, adapter format and resource type are not part of the key, so a test cannot make an
  // answer depend on them.
  std::set<std::pair<DWORD, D3DFORMAT>> accepted;
  // The base version runs first and its result is dropped; the answer comes from accepted alone.
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
    Fake_IDirect3D9Ex::CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
    return accepted.count({usage, format}) != 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Adds to what is already accepted and removes nothing, so a test that wants a smaller profile
  // has to erase pairs or clear the set first.
  void Accept(DWORD usage, std::initializer_list<D3DFORMAT> formats) {
    for (D3DFORMAT f : formats) accepted.insert({usage, f});
  }
};

// Everything a capable card offers.
void FullProfile(ProfileObject& o) {
  // Usage 0 stands for plain textures. L8, A8L8 and L16 are missing here and listed only as render
  // targets, so a plain query for them is refused.
  o.Accept(0, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5,
               D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5, D3DFMT_A16B16G16R16,
               D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_G16R16, D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_R32F,
               D3DFMT_G32R32F});
  o.Accept(D3DUSAGE_RENDERTARGET, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
                                   D3DFMT_A16B16G16R16, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_L8,
                                   D3DFMT_A8L8, D3DFMT_L16, D3DFMT_G16R16, D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_R32F,
                                   D3DFMT_G32R32F});
  o.Accept(D3DUSAGE_DEPTHSTENCIL, {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32});
  // One format only, so that the log has both a usable line (A8R8G8B8) and an unusable one
  // (X8R8G8B8) to look for.
  o.Accept(D3DUSAGE_QUERY_VERTEXTEXTURE, {D3DFMT_A8R8G8B8});
}

// Swaps the library's global DirectX objects, device record and colour depth for blank ones around
// each test, with object_ in the place of the Direct3D object. The format tests fill object_ first
// and then call Graphics_D3D9_ChooseFormats, which leaves its choices in D3D9Device and its
// reasons in the log.
class D3D9DeviceSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedObjects_ = DirectX;
    savedDepth_ = GraphicsSystem.colorBitDepth;
    savedInfo_ = D3D9Device;
    // Clearing comes after the saves above. It also leaves Device9 null, so a test that needs a
    // device has to put its own there.
    DirectX = DirectXObjects{};
    DirectX.D3D9Object = &object_;
    D3D9Device = D3D9DeviceInfo{};
    // The default for the tests; a 16-bit test overrides it before it chooses formats, since
    // entries 0 to 5 of the table depend on it.
    GraphicsSystem.colorBitDepth = 32;
  }
  // D3D9Object points at a member of this fixture, so it has to be put back before the fixture is
  // destroyed or the global would dangle.
  void TearDown() override {
    DirectX = savedObjects_;
    GraphicsSystem.colorBitDepth = savedDepth_;
    D3D9Device = savedInfo_;
  }
  std::string Log() { return log_.Text(); }

  graphicstest::LogScope log_;
  ProfileObject object_;
  DirectXObjects savedObjects_;
  int32_t savedDepth_ = 0;
  D3D9DeviceInfo savedInfo_{};
};

// Entries 0, 2 and 4 follow the screen depth: at 32 bits they equal entries 7, 9 and 11, while the
// 16-bit test below finds the formats of entries 6, 8 and 10 there.
TEST_F(D3D9DeviceSetupTest, ACapableCardGetsEveryFirstCandidate) {
  FullProfile(object_);
  ASSERT_EQ(Graphics_D3D9_ChooseFormats(D3DFMT_X8R8G8B8), 0);
  const D3DFORMAT* t = D3D9Device.formats;
  struct Expect {
    // Index into D3D9Device.formats; the failure message prints it, since the bare format values
    // would not tell which entry went wrong.
    int Number;
    D3DFORMAT Format;
  } expected[] = {
      {6, D3DFMT_R5G6B5},          {7, D3DFMT_X8R8G8B8},      {8, D3DFMT_A4R4G4B4},       {9, D3DFMT_A8R8G8B8},
      {10, D3DFMT_A1R5G5B5},       {11, D3DFMT_A8R8G8B8},     {0, D3DFMT_X8R8G8B8},       {2, D3DFMT_A8R8G8B8},
      {4, D3DFMT_A8R8G8B8},        {12, D3DFMT_DXT1},         {16, D3DFMT_DXT5},          {17, D3DFMT_A8R8G8B8},
      {24, D3DFMT_A16B16G16R16},   {26, D3DFMT_A32B32G32R32F}, {27, D3DFMT_A8R8G8B8},     {29, D3DFMT_R16F},
      {34, D3DFMT_G32R32F},        {35, D3DFMT_X1R5G5B5},     {36, D3DFMT_X8R8G8B8},      {37, D3DFMT_A8R8G8B8},
      {41, D3DFMT_L8},             {42, D3DFMT_L16},          {45, D3DFMT_A8L8},          {48, D3DFMT_G32R32F},
      {49, D3DFMT_X8R8G8B8},       {50, D3DFMT_A8R8G8B8},
  };
  for (const Expect& e : expected) EXPECT_EQ(t[e.Number], e.Format) << "entry " << e.Number;
  // These stay unknown even with the full profile, so code that reads the table cannot take it for
  // granted that an entry is filled.
  for (int i = 19; i <= 23; ++i) EXPECT_EQ(t[i], D3DFMT_UNKNOWN) << "entry " << i;
  // Index 0 is the 16-bit depth format, 1 the 24-bit one and 2 the 32-bit one.
  EXPECT_EQ(D3D9Device.depthFormats[0], D3DFMT_D16);
  EXPECT_EQ(D3D9Device.depthFormats[1], D3DFMT_D24X8);
  EXPECT_EQ(D3D9Device.depthFormats[2], D3DFMT_D32);
  std::string log = Log();
  EXPECT_NE(log.find("画面のフォーマットは D3DFMT_X8R8G8B8 です"), std::string::npos);
  EXPECT_NE(log.find("ＤＸＴ１テクスチャフォーマットはD3DFMT_DXT1 です"), std::string::npos);
  EXPECT_NE(log.find("描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です"), std::string::npos)
      << "render-target lines name X1R5G5B5 by its older name";
  EXPECT_NE(log.find("32bit Zバッファフォーマットは D3DFMT_D32 です"), std::string::npos);
  EXPECT_NE(log.find("A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます"), std::string::npos);
  EXPECT_NE(log.find("X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません"), std::string::npos);
}

// Both the screen depth and the back buffer's format are 16-bit here. The depth steers entries 0
// to 5, and the back buffer's format decides which 16-bit format comes first for entry 35:
// X1R5G5B5 with an X8R8G8B8 back buffer, R5G6B5 with this one.
TEST_F(D3D9DeviceSetupTest, SixteenBitScreensAndTheR5G6B5BackBuffer) {
  FullProfile(object_);
  GraphicsSystem.colorBitDepth = 16;
  ASSERT_EQ(Graphics_D3D9_ChooseFormats(D3DFMT_R5G6B5), 0);
  const D3DFORMAT* t = D3D9Device.formats;
  EXPECT_EQ(t[0], t[6]);
  EXPECT_EQ(t[1], t[6]);
  EXPECT_EQ(t[2], D3DFMT_A4R4G4B4);
  EXPECT_EQ(t[3], D3DFMT_A4R4G4B4);
  EXPECT_EQ(t[4], D3DFMT_A1R5G5B5);
  EXPECT_EQ(t[5], D3DFMT_A1R5G5B5);
  EXPECT_EQ(t[35], D3DFMT_R5G6B5) << "the back buffer's own 16-bit format first";
  // Entries 49 and 50 change with the 16-bit set-up too: X8R8G8B8 and A8R8G8B8 in the test above,
  // here R5G6B5 and A1R5G5B5. The profile accepts the latter for usage 0 only.
  EXPECT_EQ(t[49], t[35]);
  EXPECT_EQ(t[50], t[10]);
}

TEST_F(D3D9DeviceSetupTest, WithoutDxtTheBlockEntriesFallBackAndSaySo) {
  FullProfile(object_);
  // All five have to go; if one stayed accepted, a block entry might still find a compressed
  // format and not fall back.
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5}) object_.accepted.erase({0, f});
  ASSERT_EQ(Graphics_D3D9_ChooseFormats(D3DFMT_X8R8G8B8), 0);
  const D3DFORMAT* t = D3D9Device.formats;
  EXPECT_EQ(t[12], t[10]) << "DXT1 takes the 16-bit alpha-test format";
  // With the rest of the profile intact entry 9 is A8R8G8B8, so the entries that would hold a
  // compressed format with alpha keep full alpha at a larger size.
  for (int i = 13; i <= 16; ++i) EXPECT_EQ(t[i], t[9]) << "entry " << i;
  std::string log = Log();
  EXPECT_NE(log.find("ＤＸＴ１テクスチャフォーマットは使えません"), std::string::npos);
  EXPECT_NE(log.find("ＤＸＴ５テクスチャフォーマットは使えません"), std::string::npos);
}

// Runs the choice twice: first with the least that still succeeds, then with a profile that has no
// alpha format at all. Required kinds take a substitute or fail the call, while optional kinds are
// left as D3DFMT_UNKNOWN and the call still returns 0.
TEST_F(D3D9DeviceSetupTest, AMissingRequiredKindFailsAndOptionalOnesBecomeZero) {
  object_.Accept(0, {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8});
  ASSERT_EQ(Graphics_D3D9_ChooseFormats(D3DFMT_X8R8G8B8), 0) << "A8R8G8B8 serves every alpha kind";
  EXPECT_EQ(D3D9Device.formats[7], D3DFMT_R5G6B5) << "no X8R8G8B8: entry 6's format";
  EXPECT_EQ(D3D9Device.formats[24], D3DFMT_UNKNOWN);
  // No render-target pair was accepted at all, so this entry has nothing to choose from.
  EXPECT_EQ(D3D9Device.formats[36], D3DFMT_UNKNOWN);
  EXPECT_EQ(D3D9Device.depthFormats[1], D3DFMT_D16) << "24 bits without a passing candidate: D16 unchecked";
  EXPECT_EQ(D3D9Device.depthFormats[2], D3DFMT_D16) << "32 bits: the 24-bit entry's format";
  std::string log = Log();
  EXPECT_NE(log.find("32bit カラーフォーマットは D3DFMT_R5G6B5 です"), std::string::npos);
  EXPECT_NE(log.find("使用できるABGR整数16ビット型カラーフォーマットがありませんでした"), std::string::npos);

  // Accept only adds, so without the clear A8R8G8B8 would still serve the alpha kinds and the call
  // would succeed.
  object_.accepted.clear();
  object_.Accept(0, {D3DFMT_X1R5G5B5});
  // X1R5G5B5 can serve as plain colour but carries no alpha, so the 16-bit alpha kind finds no
  // candidate. D3D9Device still holds entries from the first run, so only the result and the log
  // are checked.
  EXPECT_EQ(Graphics_D3D9_ChooseFormats(D3DFMT_X8R8G8B8), -1);
  EXPECT_NE(Log().find("使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした"), std::string::npos);
}

TEST_F(D3D9DeviceSetupTest, AnUnknownBackBufferFormatIsLoggedByNumber) {
  FullProfile(object_);
  // The result is ignored because only the log matters here. D3DFMT_A2R10G10B10 has the
  // enumeration value 35, the number the message prints.
  Graphics_D3D9_ChooseFormats(D3DFMT_A2R10G10B10);
  EXPECT_NE(Log().find("バックバッファが対応していないフォーマット 35 です"), std::string::npos);
}

// Records three sets of capabilities in turn: mixed shader versions with out-of-range limits, full
// 3.0 with shaders switched off, and full 3.0 with them on.
TEST_F(D3D9DeviceSetupTest, CapabilitiesAreRecorded) {
  D3DCAPS9 caps{};
  // The low word holds the version: 0x0300 is 3.0, and the 0x0200 below is 2.0. The high word
  // tells vertex shaders (0xFFFE) from pixel shaders (0xFFFF).
  caps.VertexShaderVersion = 0xFFFE0300;
  caps.PixelShaderVersion = 0xFFFF0200;
  // TSSARGTEMP has to show up as tempRegister and BLENDOP as nativeSubtract.
  caps.PrimitiveMiscCaps = D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP;
  caps.TextureCaps = D3DPTEXTURECAPS_POW2;
  // Above the eight slots the library keeps, so renderTargetSlotCount has to come out as 8.
  caps.NumSimultaneousRTs = 12;
  caps.MaxTextureWidth = 0;
  caps.MaxTextureHeight = 4096;
  caps.MaxTextureBlendStages = 8;
  Graphics_D3D9_RecordCaps(caps);
  // References to the globals, not copies, so the checks after the later Graphics_D3D9_RecordCaps
  // calls see the new values.
  const D3D9DeviceInfo& d = D3D9Device;
  const GraphicsSystemState& g = GraphicsSystem;
  EXPECT_EQ(d.vertexShader20, 1);
  EXPECT_EQ(d.pixelShader20, 1);
  EXPECT_EQ(d.vertexShader30, 0) << "pixel shaders are only 2.0";
  EXPECT_EQ(d.pixelShader30, 0);
  EXPECT_EQ(d.tempRegister, 1);
  EXPECT_EQ(g.nativeSubtract, 1);
  EXPECT_EQ(g.pow2Only, 1);
  EXPECT_EQ(g.renderTargetSlotCount, 8);
  EXPECT_EQ(g.maxTextureWidth, 256) << "0 reads as 256";
  // The correction reaches the stored capabilities as well as GraphicsSystem, and the logged size
  // below shows 256 too.
  EXPECT_EQ(d.caps.MaxTextureWidth, 256u);
  // With 256 by 4096 the single size limit is the smaller side.
  EXPECT_EQ(g.maxTextureSize, 256);
  Graphics_D3D9_LogCaps();
  EXPECT_NE(Log().find("最大テクスチャサイズ　幅:256 高さ:4096"), std::string::npos);

  // Both versions are 3.0 now, so the zeros below can only come from shadersOff.
  caps.PixelShaderVersion = 0xFFFF0300;
  D3D9Device.shadersOff = 1;
  Graphics_D3D9_RecordCaps(caps);
  EXPECT_EQ(d.vertexShader20 + d.pixelShader20 + d.vertexShader30 + d.pixelShader30, 0) << "shaders switched off";
  D3D9Device.shadersOff = 0;
  Graphics_D3D9_RecordCaps(caps);
  EXPECT_EQ(d.vertexShader30, 1);
  EXPECT_EQ(d.pixelShader30, 1);
}

// A surface whose lock hands out memory the test supplies, so the code under test can really read
// and write pixels.
struct LockSurface : Fake_IDirect3DSurface9 {
  // Not owned; it has to point at a buffer of 256 rows of 1024 bytes before the surface is locked.
  uint8_t* bits = nullptr;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    Fake_IDirect3DSurface9::LockRect(locked, rect, flags);
    // The rectangle is ignored: a lock gets the start of the buffer whatever part was asked for.
    locked->pBits = bits;
    locked->Pitch = 256 * 4;
    return D3D_OK;
  }
};

// A device whose back buffer and surfaces lock, recording the square sizes.
struct LockDevice : Fake_IDirect3DDevice9Ex {
  // Owns the surfaces handed out, which therefore live as long as the device.
  std::vector<std::unique_ptr<LockSurface>> made;
  // One buffer of 262144 bytes shared by the surfaces made here, so what is written through one is
  // seen through the others. A 64 by 64 square at a pitch of 1024 needs less than 65536 bytes of
  // it.
  std::vector<uint8_t> bits = std::vector<uint8_t>(256 * 256 * 4);
  IDirect3DSurface9* Make(IDirect3DSurface9** surface);
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                        IDirect3DSurface9** surface, HANDLE* shared) override {
    Fake_IDirect3DDevice9Ex::CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
    // Replaces whatever the base call left in the output pointer with a surface that can be
    // locked.
    Make(surface);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE type,
                                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                               HANDLE* shared) override {
    Fake_IDirect3DDevice9Ex::CreateRenderTarget(width, height, format, type, quality, lockable, surface, shared);
    Make(surface);
    return D3D_OK;
  }
};

IDirect3DSurface9* LockDevice::Make(IDirect3DSurface9** surface) {
  auto s = std::make_unique<LockSurface>();
  s->bits = bits.data();
  *surface = s.get();
  // The move leaves s empty, so the raw pointer has to be stored before it. Growth of the vector
  // moves the owners and not the surfaces, so pointers handed out earlier stay valid.
  made.push_back(std::move(s));
  return *surface;
}

TEST_F(D3D9DeviceSetupTest, TheLockTestUsesSquaresThatFitTheScreen) {
  LockDevice device;
  LockSurface back;
  back.bits = device.bits.data();
  DirectX.Device9 = &device;
  D3D9Device.backBuffer = &back;
  D3D9Device.backBufferFormat = D3DFMT_X8R8G8B8;
  GraphicsSystemState& g = GraphicsSystem;
  // The fixture does not save these three fields of GraphicsSystem, so the test puts them back
  // itself.
  int savedW = g.screenWidth, savedH = g.screenHeight, savedMs = g.multiSampleCount;
  // The height of 100 is the tighter limit: 64 fits in it and 128 would not.
  g.screenWidth = 200;
  g.screenHeight = 100;
  // Without multisampling the timing runs; the second half of the test shows that with it the lock
  // is refused.
  g.multiSampleCount = 0;
  Graphics_D3D9_TestBackBufferLock();
  auto plain = device.CallsOf("CreateOffscreenPlainSurface");
  ASSERT_EQ(plain.size(), 6u) << "two system-memory surfaces in each of three passes";
  for (const FakeCall& c : plain) {
    EXPECT_EQ(c.Args[0], 64.0);
    EXPECT_EQ(c.Args[1], 64.0);
  }
  // One copy in each of the three passes.
  EXPECT_EQ(device.CallsOf("StretchRect").size(), 3u);
  EXPECT_NE(Log().find("バックバッファロック転送の時間:"), std::string::npos);

  g.multiSampleCount = 4;
  // Set to 1 beforehand, so the 0 below proves that the call itself turned locking off.
  D3D9Device.backBufferLock = 1;
  Graphics_D3D9_TestBackBufferLock();
  EXPECT_EQ(D3D9Device.backBufferLock, 0);
  EXPECT_NE(Log().find("フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません"), std::string::npos);
  g.screenWidth = savedW;
  g.screenHeight = savedH;
  g.multiSampleCount = savedMs;
}

// Covers an ordinary 32-bit format, a packed 16-bit one, a two-channel float one and two formats
// that have no colour description.
TEST_F(D3D9DeviceSetupTest, ColourFormatsOfDirect3D9Formats) {
  const ColorFormat* argb = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_A8R8G8B8);
  ASSERT_NE(argb, nullptr);
  EXPECT_EQ(argb->bytesPerPixel, 4);
  EXPECT_EQ(argb->redMask, 0xFF0000u);
  EXPECT_EQ(argb->alphaMask, 0xFF000000u);
  const ColorFormat* r565 = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_R5G6B5);
  ASSERT_NE(r565, nullptr);
  EXPECT_EQ(r565->bytesPerPixel, 2);
  // Green takes the six middle bits, 5 to 10, which gives 0x7E0.
  EXPECT_EQ(r565->greenMask, 0x7E0u);
  const ColorFormat* rg16f = Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_G16R16F);
  ASSERT_NE(rg16f, nullptr);
  EXPECT_EQ(rg16f->channelCount, 2);
  EXPECT_EQ(rg16f->bitsPerChannel, 16);
  EXPECT_EQ(rg16f->floatFlag, 1);
  // Two channels of 16 bits make 32 bits, or 4 bytes.
  EXPECT_EQ(rg16f->bytesPerPixel, 4);
  // Compressed and depth formats yield null, so a caller has to check the result before it reads a
  // mask.
  EXPECT_EQ(Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_DXT1), nullptr);
  EXPECT_EQ(Graphics_D3D9_ColorFormatFromD3DFormat(D3DFMT_D16), nullptr);
}

}  // namespace
