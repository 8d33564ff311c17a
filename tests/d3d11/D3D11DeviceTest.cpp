// The Direct3D 11 and DXGI stand-ins on a headless GL core (EGL surfaceless,
// Mesa's software rasteriser): device creation and feature levels, the
// adapter and its output, every format's upload and read-back, clears,
// resolves, cube and volume subresources, dynamic buffers and the refusal of
// bad arguments. Expected bytes are computed here from the Direct3D layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KvTempDir.h"
#include "d3d11.h"
#include "d3d11/D3D11.h"
#include "d3d11/D3D11TestHooks.h"
#include "glcore/Glcore.h"

namespace d3d11 {
// Declared by hand inside the namespace so that the tests can call it by its qualified name. The
// parameter types have to match the definition exactly, or the test program stops linking.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11devicetest {

namespace {

// Set while the program's globals are initialised, which is before a test can open a GL context.
// The last argument 1 overwrites a value inherited from the environment. setenv returns 0 on
// success, and SetUp asserts the result.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// Takes the pointer by reference so that it can set the caller's own variable to null. A second
// call on the same variable then does nothing, which lets a test release the fixture's device
// early and still go through TearDown.
template <typename T>
void SafeRelease(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Gives each test a fresh 11_0 device with its context and checks afterwards that the count of
// live GL objects is back where it began. A test that forgets one Release therefore fails in
// TearDown, even if its own expectations held.
class D3D11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    // The baseline is taken before the device exists, so the device's own GL objects count as
    // leaks too if they outlive the test.
    live_ = glcore::GlCore_LiveObjects();
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    // A fatal failure here skips the test body, but TearDown still runs. It then relies on the two
    // pointers having started as null.
    ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                       &device_, &obtained_, &context_),
              S_OK);
  }
  void TearDown() override {
    SafeRelease(context_);
    SafeRelease(device_);
    // Runs after each test because hooks outlast the device. HiddenFormatsAreRefused, for one,
    // does not turn its hook off itself.
    d3d11::D3D11_TestReset();
    EXPECT_EQ(glcore::GlCore_LiveObjects(), live_) << "every GL object is freed with its last reference";
  }

  // Makes a texture without initial data, so a test has to write its texels before it can expect
  // anything of them. The caller owns the returned reference. A failed creation is recorded
  // without ending the test, and the result is then null. The optional arguments run cpu, mips,
  // array, samples, misc, which is not the order of the descriptor.
  ID3D11Texture2D* Texture2D(UINT w, UINT h, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind, UINT cpu = 0,
                             UINT mips = 1, UINT array = 1, UINT samples = 1, UINT misc = 0) {
    // Positional initialisation: mips and array size come before the format, and the sample pair
    // is count and quality. Quality 0 is the one that exists whenever the sample count is
    // supported.
    D3D11_TEXTURE2D_DESC desc{w, h, mips, array, format, {samples, 0}, usage, bind, cpu, misc};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), S_OK) << "format " << format;
    return texture;
  }
  // A staging copy of a texture like `like`, for reading.
  ID3D11Texture2D* StagingLike(ID3D11Texture2D* like) {
    // Size, format, mip count and array size are taken over from the original, because
    // CopyResource needs both sides to match. The new texture holds no texels until the caller
    // copies them in, and the caller releases it.
    D3D11_TEXTURE2D_DESC desc;
    like->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    // A staging texture may not be bound to the pipeline. BadArgumentsCreateNothing expects
    // E_INVALIDARG for one that has a bind flag.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    // Keeps the cube flag if the original has it and drops every other flag, since those may
    // depend on the bind flags just cleared.
    desc.MiscFlags &= D3D11_RESOURCE_MISC_TEXTURECUBE;
    // Staging textures hold one sample per pixel, so a multisampled texture has to be resolved
    // first, as FourSampleClearResolvesToItsColour does.
    desc.SampleDesc = {1, 0};
    ID3D11Texture2D* staging = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    return staging;
  }
  // The rows of one subresource, read through a staging copy.
  std::vector<uint8_t> ReadBack(ID3D11Texture2D* texture, UINT sub, UINT rowBytes, UINT rows) {
    // The whole resource is copied, with all its subresources, and then one of them is mapped.
    // rowBytes and rows may be smaller than the level: ReadBack(target, 16, 4, 1) fetches just the
    // first RGBA pixel of subresource 16. For block-compressed data a row is a row of blocks.
    ID3D11Texture2D* staging = StagingLike(texture);
    context_->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    std::vector<uint8_t> bytes;
    EXPECT_EQ(context_->Map(staging, sub, D3D11_MAP_READ, 0, &mapped), S_OK);
    // If the map failed, pData is still null and an empty vector is returned. The caller's
    // comparison then fails without a null pointer being read.
    if (mapped.pData != nullptr) {
      for (UINT y = 0; y < rows; ++y) {
        // Rows are stepped by the mapped pitch, which may be larger than rowBytes. The padding is
        // left out, so the result is tightly packed whatever pitch the library chose.
        const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
        bytes.insert(bytes.end(), row, row + rowBytes);
      }
      context_->Unmap(staging, sub);
    }
    staging->Release();
    return bytes;
  }

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  D3D_FEATURE_LEVEL obtained_{};
  // Count of live GL objects before the device was made; ChildrenKeepTheDeviceAlive also compares
  // against it in mid-test.
  int live_ = 0;
};

// Bytes a format can take back unchanged: any bit pattern for integer
// formats; small exact values for float channels.
std::vector<uint8_t> Pattern(DXGI_FORMAT format, size_t bytes, unsigned seed) {
  // The seed shifts the sequence, so two uploads with different seeds can be told apart in the
  // result. The same arguments give the same bytes on each call.
  std::vector<uint8_t> out(bytes);
  bool f32 = format == DXGI_FORMAT_R32G32B32A32_FLOAT || format == DXGI_FORMAT_R32G32_FLOAT || format == DXGI_FORMAT_R32_FLOAT;
  bool f16 = format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_R16G16_FLOAT || format == DXGI_FORMAT_R16_FLOAT;
  // As 37 is odd, i * 37 passes through all 256 byte values before it repeats, and i >> 7 makes
  // the repeats differ. With seed 1, byte 0 is 11 and byte 256 is 13, where it would otherwise be
  // 11 again.
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 37 + seed * 11 + (i >> 7));
  if (f32) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
      // Multiples of a quarter from -8.0 to 16.0, each exact in a float. With seed 1 the first
      // value is 1 * 0.25 - 8 = -7.75.
      float v = static_cast<float>((i / 4 + seed) % 97) * 0.25f - 8.0f;
      std::memcpy(&out[i], &v, 4);
    }
  } else if (f16) {
    for (size_t i = 0; i + 2 <= bytes; i += 2) {
      // 0x3C00 is 1.0 as a half float, and each step of 16 adds 1/64. The largest value is 0x3C00
      // + 60 * 16 = 0x3FC0, or 1.9375, so the exponent bits stay untouched and no infinity or NaN
      // can arise.
      uint16_t h = static_cast<uint16_t>(0x3C00 + ((i / 2 + seed) % 61) * 16);  // 1.0 and up, exact halves
      std::memcpy(&out[i], &h, 2);
    }
  }
  return out;
}

TEST_F(D3D11Test, FeatureLevels) {
  // Sorted from highest to lowest, since the cases below cut ranges out of it by index: all + 1
  // starts at 11_0 and all + 4 at 9_3.
  const D3D_FEATURE_LEVEL all[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                   D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3, D3D_FEATURE_LEVEL_9_2,
                                   D3D_FEATURE_LEVEL_9_1};
  const struct {
    // Two pointers in braces pick the vector's range constructor, so {all + 4, all + 7} holds 9_3,
    // 9_2 and 9_1. The last case holds a single value instead.
    std::vector<D3D_FEATURE_LEVEL> asked;
    D3D_DRIVER_TYPE driver;
    // Highest level the device may report. The empty value sets no cap, as the cases that leave it
    // out still reach 11_0.
    D3D_FEATURE_LEVEL cap;
    // Two refusals are kept apart: DXGI_ERROR_UNSUPPORTED when the request is well formed but
    // cannot be met, as with 11_1 alone or a cap of 10_1 under {11_1, 11_0}, and E_INVALIDARG when
    // the request itself is malformed.
    HRESULT result;
    D3D_FEATURE_LEVEL level;
    const char* what;
  } cases[] = {
      {{all, all + 7}, D3D_DRIVER_TYPE_HARDWARE, {}, S_OK, D3D_FEATURE_LEVEL_11_0, "with 11_1: 11_0"},
      {{all + 1, all + 7}, D3D_DRIVER_TYPE_HARDWARE, {}, S_OK, D3D_FEATURE_LEVEL_11_0, "without 11_1"},
      {{all, all + 1}, D3D_DRIVER_TYPE_HARDWARE, {}, DXGI_ERROR_UNSUPPORTED, {}, "only 11_1"},
      {{all + 4, all + 7}, D3D_DRIVER_TYPE_HARDWARE, {}, S_OK, D3D_FEATURE_LEVEL_9_3, "only 9_x"},
      {{all, all + 7}, D3D_DRIVER_TYPE_HARDWARE, D3D_FEATURE_LEVEL_9_2, S_OK, D3D_FEATURE_LEVEL_9_2, "capped at 9_2"},
      {{all, all + 2}, D3D_DRIVER_TYPE_HARDWARE, D3D_FEATURE_LEVEL_10_1, DXGI_ERROR_UNSUPPORTED, {}, "capped below all"},
      {{all, all + 4}, D3D_DRIVER_TYPE_WARP, {}, S_OK, D3D_FEATURE_LEVEL_11_0, "WARP is the same device"},
      {{all, all + 7}, D3D_DRIVER_TYPE_REFERENCE, {}, DXGI_ERROR_UNSUPPORTED, {}, "no reference rasteriser"},
      {{all, all + 7}, D3D_DRIVER_TYPE_UNKNOWN, {}, E_INVALIDARG, {}, "UNKNOWN needs an adapter"},
      {{static_cast<D3D_FEATURE_LEVEL>(0x1234)}, D3D_DRIVER_TYPE_HARDWARE, {}, E_INVALIDARG, {}, "unknown level"},
  };
  for (const auto& c : cases) {
    // Set on each pass, including to the empty value, so that the cap of one case does not carry
    // over into the next.
    d3d11::D3D11_TestCapFeatureLevel(c.cap);
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level{};
    // This device lives beside the fixture's own, which stays open throughout the loop.
    HRESULT hr = d3d11::D3D11CreateDevice(nullptr, c.driver, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                          c.asked.data(), static_cast<UINT>(c.asked.size()), D3D11_SDK_VERSION, &device,
                                          &level, &context);
    EXPECT_EQ(hr, c.result) << c.what;
    // Compared with S_OK itself, so a case that expects a refusal but succeeds still has its
    // device checked and released.
    if (hr == S_OK) {
      EXPECT_EQ(level, c.level) << c.what;
      // BC7 only from 11_0, as Direct3D's levels have it.
      UINT support = 0;
      // The result code is not looked at. support starts at 0, so a level that refuses BC7
      // outright and one that merely reports no texture support look the same to the check below.
      device->CheckFormatSupport(DXGI_FORMAT_BC7_UNORM, &support);
      // Checked in both directions: 11_0 must offer BC7 textures, and 9_3 and 9_2 must not. It is
      // skipped if GL itself lacks BPTC compression, as 11_0 could not offer it then.
      if (glcore::GlCore_Caps().Bptc) EXPECT_EQ((support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0, c.level >= D3D_FEATURE_LEVEL_11_0) << c.what;
      // Starts as a non-null dummy so that the test can see the failing call write null into it.
      // The same trick is used for other out pointers in these tests.
      ID3D11DeviceContext* deferred = reinterpret_cast<ID3D11DeviceContext*>(1);
      EXPECT_EQ(device->CreateDeferredContext(0, &deferred), DXGI_ERROR_UNSUPPORTED);
      EXPECT_EQ(deferred, nullptr);
    } else {
      EXPECT_EQ(device, nullptr) << c.what;
    }
    // A refused case leaves both pointers null, which SafeRelease accepts.
    SafeRelease(context);
    SafeRelease(device);
  }
  d3d11::D3D11_TestReset();
}

TEST_F(D3D11Test, AdapterOutputAndDxgiDevice) {
  IDXGIDevice1* dxgiDevice = nullptr;
  // Each interface obtained in this test comes with a reference of its own, which the releases at
  // the end give back.
  ASSERT_EQ(device_->QueryInterface(IID_IDXGIDevice1, reinterpret_cast<void**>(&dxgiDevice)), S_OK);
  // DXGI's default latency is 3, so reading back 1 shows that the value was stored.
  EXPECT_EQ(dxgiDevice->SetMaximumFrameLatency(1), S_OK);
  UINT latency = 0;
  EXPECT_EQ(dxgiDevice->GetMaximumFrameLatency(&latency), S_OK);
  EXPECT_EQ(latency, 1u);
  IDXGIAdapter* adapter = nullptr;
  ASSERT_EQ(dxgiDevice->GetAdapter(&adapter), S_OK);
  DXGI_ADAPTER_DESC desc{};
  ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
  std::string name;
  // The description is a fixed array of 16-bit characters, ended early by a zero. Narrowing each
  // one to a char is enough for an ASCII name, which is then compared with GL's renderer string.
  for (WCHAR c : desc.Description) {
    if (c == 0) break;
    name += static_cast<char>(c);
  }
  EXPECT_EQ(name, glcore::GlCore_Caps().Renderer);
  // A dummy that must be replaced by null: code that looks for a newer interface may test the
  // pointer and not the result.
  void* newer = reinterpret_cast<void*>(1);
  EXPECT_EQ(adapter->QueryInterface(IID_IDXGIAdapter2, &newer), E_NOINTERFACE);
  EXPECT_EQ(newer, nullptr);
  IDXGIOutput* output = nullptr;
  ASSERT_EQ(adapter->EnumOutputs(0, &output), S_OK);
  DXGI_OUTPUT_DESC out{};
  ASSERT_EQ(output->GetDesc(&out), S_OK);
  EXPECT_EQ(std::u16string(out.DeviceName), u"\\\\.\\DISPLAY1");
  EXPECT_GT(out.DesktopCoordinates.right, out.DesktopCoordinates.left);
  EXPECT_TRUE(out.AttachedToDesktop);
  UINT modes = 0;
  // With a null array the call just reports how many modes there are, the first half of DXGI's
  // usual two-step query.
  EXPECT_EQ(output->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, 0, &modes, nullptr), S_OK);
  EXPECT_GE(modes, 1u);
  // The adapter has exactly one output. Callers enumerate until DXGI_ERROR_NOT_FOUND, so another
  // code here could keep such a loop from ending properly.
  IDXGIOutput* second = reinterpret_cast<IDXGIOutput*>(1);
  EXPECT_EQ(adapter->EnumOutputs(1, &second), DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(second, nullptr);
  output->Release();
  adapter->Release();
  dxgiDevice->Release();
}

// Every colour format: a whole upload with a row pitch above the row, a box
// update, a copy to staging and a byte-for-byte read-back; render targets
// clear, the others refuse a render-target view.
TEST_F(D3D11Test, ColourFormatsUploadReadBackAndClear) {
  const DXGI_FORMAT formats[] = {
      DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B5G6R5_UNORM,
      DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
      DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R16_UNORM,
      DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R16G16_UNORM,
      DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R32G32_FLOAT};
  // Odd sizes make rows whose length is not a multiple of four: an R8 row is 13 bytes. Wrong row
  // alignment in the GL transfer would then shift the later rows.
  const UINT w = 13, h = 7;
  for (DXGI_FORMAT format : formats) {
    SCOPED_TRACE(format);
    UINT support = 0;
    ASSERT_EQ(device_->CheckFormatSupport(format, &support), S_OK);
    const d3d11::FormatInfo* info = d3d11::D3D11_FindFormat(format);
    UINT bpp = info->Bytes;
    // Taken from the device's own answer, so the test checks that CheckFormatSupport and
    // CreateRenderTargetView agree with each other.
    bool renderable = (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) != 0;
    ID3D11Texture2D* texture = Texture2D(w, h, format, D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_SHADER_RESOURCE | (renderable ? D3D11_BIND_RENDER_TARGET : 0));
    ASSERT_NE(texture, nullptr);
    // Twelve bytes of padding per row: for RGBA8 the pitch is 13 * 4 + 12 = 64 against 52 bytes of
    // pixels. The padding carries pattern bytes too, so padding taken for pixels would show up.
    UINT pitch = w * bpp + 12;
    std::vector<uint8_t> source = Pattern(format, pitch * h, 1);
    context_->UpdateSubresource(texture, 0, nullptr, source.data(), pitch, 0);
    std::vector<uint8_t> expected;
    // Builds the packed image that ReadBack should return, taking w * bpp bytes from each row and
    // skipping the padding.
    for (UINT y = 0; y < h; ++y) expected.insert(expected.end(), &source[y * pitch], &source[y * pitch + w * bpp]);
    // A box (3,2)-(10,6) from another pattern with a pitch of its own.
    UINT bw = 7, bh = 4, bpitch = bw * bpp + 5;
    // Seed 2 makes the patch differ from the first upload. For RGBA8 its pitch is 28 + 5 = 33, so
    // not even a multiple of the pixel size.
    std::vector<uint8_t> patch = Pattern(format, bpitch * bh, 2);
    // Right, bottom and back are exclusive, so this is columns 3 to 9 and rows 2 to 5 of the
    // single slice. Even for a 2D texture the box needs a depth of 1, or it would be empty.
    D3D11_BOX box{3, 2, 0, 3 + bw, 2 + bh, 1};
    context_->UpdateSubresource(texture, 0, &box, patch.data(), bpitch, 0);
    for (UINT y = 0; y < bh; ++y) {
      // Puts the patch where the box says in the packed image. For RGBA8 its first row lands at
      // byte 2 * 52 + 3 * 4 = 116.
      std::memcpy(&expected[(2 + y) * w * bpp + 3 * bpp], &patch[y * bpitch], bw * bpp);
    }
    // One comparison covers both uploads: the box has the patch, and the texels around it still
    // have the first pattern.
    EXPECT_EQ(ReadBack(texture, 0, w * bpp, h), expected);

    ID3D11RenderTargetView* rtv = nullptr;
    HRESULT made = device_->CreateRenderTargetView(texture, nullptr, &rtv);
    if (!renderable) {
      // The texture was made without the render-target flag, and the view has to be refused. rtv
      // stays null, so there is nothing to release.
      EXPECT_EQ(made, E_INVALIDARG);
    } else {
      ASSERT_EQ(made, S_OK);
      const FLOAT colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};  // exact in every format
      context_->ClearRenderTargetView(rtv, colour);
      std::vector<uint8_t> cleared = ReadBack(texture, 0, w * bpp, h);
      // The first pixel as the format holds magenta (red and blue full, green 0, alpha 1).
      std::vector<uint8_t> pixel(bpp, 0);
      // Multi-byte values are written low byte first. Formats with fewer channels simply drop the
      // ones they lack, so R8 keeps the full red alone.
      switch (format) {
        case DXGI_FORMAT_R8G8B8A8_UNORM: case DXGI_FORMAT_B8G8R8A8_UNORM: case DXGI_FORMAT_B8G8R8X8_UNORM:
          // The same bytes serve the RGBA and BGRA orders because red and blue are equal. The
          // unused X byte is expected to read as 0xFF.
          pixel = {0xFF, 0x00, 0xFF, 0xFF}; break;
        // Red 31 << 11 plus blue 31 gives 0xF81F, stored as 1F F8.
        case DXGI_FORMAT_B5G6R5_UNORM: pixel = {0x1F, 0xF8}; break;
        // Alpha in bit 15, red 31 << 10 and blue 31 give 0xFC1F.
        case DXGI_FORMAT_B5G5R5A1_UNORM: pixel = {0x1F, 0xFC}; break;
        // Alpha, red, green and blue nibbles from the top down are F, F, 0, F, which makes 0xFF0F.
        case DXGI_FORMAT_B4G4R4A4_UNORM: pixel = {0x0F, 0xFF}; break;
        case DXGI_FORMAT_R16G16B16A16_UNORM: pixel = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}; break;
        // 1.0 is 0x3C00 as a half float and, in the next case, 0x3F800000 as a float.
        case DXGI_FORMAT_R16G16B16A16_FLOAT: pixel = {0, 0x3C, 0, 0, 0, 0x3C, 0, 0x3C}; break;
        case DXGI_FORMAT_R32G32B32A32_FLOAT: pixel = {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F}; break;
        case DXGI_FORMAT_R8_UNORM: pixel = {0xFF}; break;
        case DXGI_FORMAT_R16_UNORM: pixel = {0xFF, 0xFF}; break;
        case DXGI_FORMAT_R16_FLOAT: pixel = {0, 0x3C}; break;
        case DXGI_FORMAT_R32_FLOAT: pixel = {0, 0, 0x80, 0x3F}; break;
        case DXGI_FORMAT_R8G8_UNORM: pixel = {0xFF, 0x00}; break;
        case DXGI_FORMAT_R16G16_UNORM: pixel = {0xFF, 0xFF, 0, 0}; break;
        case DXGI_FORMAT_R16G16_FLOAT: pixel = {0, 0x3C, 0, 0}; break;
        case DXGI_FORMAT_R32G32_FLOAT: pixel = {0, 0, 0x80, 0x3F, 0, 0, 0, 0}; break;
        // Each format in the list has a case above. One added without a case would be compared
        // with zeros and fail, because the clear sets red to full.
        default: break;
      }
      std::vector<uint8_t> whole;
      for (UINT i = 0; i < w * h; ++i) whole.insert(whole.end(), pixel.begin(), pixel.end());
      EXPECT_EQ(cleared, whole);
      rtv->Release();
    }
    texture->Release();
  }
}

// A 3D box with row and depth pitches above the box's rows and slices.
TEST_F(D3D11Test, VolumeBoxAndTheBrightnessVolumePitches) {
  // A 9 x 5 x 4 volume with three different sides, so a mix-up of width, height and depth cannot
  // cancel out.
  D3D11_TEXTURE3D_DESC desc{9, 5, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture3D* volume = nullptr;
  ASSERT_EQ(device_->CreateTexture3D(&desc, nullptr, &volume), S_OK);
  std::vector<uint8_t> zero(9 * 5 * 4 * 4, 0);
  // Tight pitches: 9 * 4 = 36 bytes per row and 36 * 5 = 180 per slice. The zeros give the texels
  // outside the box a known value.
  context_->UpdateSubresource(volume, 0, nullptr, zero.data(), 36, 180);
  // The box is 7 x 3 x 2 texels. Its rows are 28 bytes in a pitch of 36, and its slices 3 * 36 +
  // 20 = 128 bytes apart, so a slice pitch derived from the row pitch would read the second slice
  // from the wrong place.
  const UINT rowPitch = 7 * 4 + 8, depthPitch = rowPitch * 3 + 20;
  std::vector<uint8_t> box = Pattern(DXGI_FORMAT_R8G8B8A8_UNORM, depthPitch * 2, 3);
  D3D11_BOX b{1, 1, 1, 8, 4, 3};
  context_->UpdateSubresource(volume, 0, &b, box.data(), rowPitch, depthPitch);
  std::vector<uint8_t> expected = zero;
  // Copies the box row by row into the packed volume. Row 0 of slice 0 goes to z 1, y 1, x 1, at
  // byte (1 * 5 + 1) * 36 + 4 = 220, and 28 bytes are taken each time.
  for (UINT z = 0; z < 2; ++z)
    for (UINT y = 0; y < 3; ++y)
      std::memcpy(&expected[((1 + z) * 5 + 1 + y) * 36 + 4], &box[z * depthPitch + y * rowPitch], 28);
  // The same descriptor is reused for the staging volume, so size and format are sure to match for
  // CopyResource.
  desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture3D* staging = nullptr;
  ASSERT_EQ(device_->CreateTexture3D(&desc, nullptr, &staging), S_OK);
  context_->CopyResource(staging, volume);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // The packed pitches matter to the comparison below, which reads the mapped memory as one
  // unbroken run.
  EXPECT_EQ(mapped.RowPitch, 36u);
  EXPECT_EQ(mapped.DepthPitch, 180u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(mapped.pData), static_cast<uint8_t*>(mapped.pData) + expected.size()), expected);
  context_->Unmap(staging, 0);
  // A box reaching past the volume changes nothing.
  D3D11_BOX beyond{5, 0, 0, 10, 1, 1};
  // The box ends at x 10 in a volume 9 wide. The update is dropped as a whole and not clipped to
  // the four columns that would fit.
  context_->UpdateSubresource(volume, 0, &beyond, box.data(), rowPitch, depthPitch);
  // Copied again, since staging still holds the state from before the refused update.
  context_->CopyResource(staging, volume);
  ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  EXPECT_EQ(std::memcmp(mapped.pData, expected.data(), expected.size()), 0);
  context_->Unmap(staging, 0);
  staging->Release();
  volume->Release();

  // The 128^3 volume as the brightness texture fills it: rows of 512 bytes,
  // slices of 65,536.
  D3D11_TEXTURE3D_DESC big{128, 128, 128, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ASSERT_EQ(device_->CreateTexture3D(&big, nullptr, &volume), S_OK);
  std::vector<uint8_t> texels(128u * 128u * 128u * 4u);
  // i * 7 alone would repeat in every row, as 512 * 7 is a multiple of 256. i >> 9 adds the row
  // number, and since slices two apart would still be equal, the last term adds three times the
  // slice number. A misplaced row or slice therefore shows.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 7 + (i >> 9) + (i >> 16) * 3);
  D3D11_BOX all{0, 0, 0, 128, 128, 128};
  // The box covers the whole volume and must act like a null box. The pitches are 128 * 4 = 512
  // and 512 * 128 = 65,536.
  context_->UpdateSubresource(volume, 0, &all, texels.data(), 512, 65536);
  ID3D11ShaderResourceView* view = nullptr;
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
  viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
  // Most detailed level 0, one level.
  viewDesc.Texture3D = {0, 1};
  EXPECT_EQ(device_->CreateShaderResourceView(volume, &viewDesc, &view), S_OK);
  big.Usage = D3D11_USAGE_STAGING, big.BindFlags = 0, big.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_EQ(device_->CreateTexture3D(&big, nullptr, &staging), S_OK);
  context_->CopyResource(staging, volume);
  ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  EXPECT_EQ(mapped.RowPitch, 512u);
  EXPECT_EQ(mapped.DepthPitch, 65536u);
  EXPECT_EQ(std::memcmp(mapped.pData, texels.data(), texels.size()), 0);
  context_->Unmap(staging, 0);
  // The view's creation was checked without ending the test, so it may be null here.
  SafeRelease(view);
  staging->Release();
  volume->Release();
}

// Subresource i of a 5-level 64 x 64 cube is level i % 5 of face i / 5.
TEST_F(D3D11Test, CubeSubresources) {
  ID3D11Texture2D* cube = Texture2D(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                                    0, 5, 6, 1, D3D11_RESOURCE_MISC_TEXTURECUBE);
  ASSERT_NE(cube, nullptr);
  for (UINT sub = 0; sub < 30; ++sub) {
    // Subresource 17 is level 17 % 5 = 2, so 64 >> 2 = 16 texels a side.
    UINT size = 64u >> (sub % 5);
    // One fill byte per subresource, from 1 up to 29 * 8 + 1 = 233. All thirty differ and fit in a
    // byte, so a level or face stored in the wrong place is recognised by its value.
    std::vector<uint8_t> texels(size * size * 4, static_cast<uint8_t>(sub * 8 + 1));
    context_->UpdateSubresource(cube, sub, nullptr, texels.data(), size * 4, 0);
  }
  ID3D11ShaderResourceView* view = nullptr;
  // With no descriptor the view covers the whole resource. The checks below read back what was
  // filled in: a cube, recognised by the texture's misc flag, with all five levels.
  EXPECT_EQ(device_->CreateShaderResourceView(cube, nullptr, &view), S_OK);
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
  view->GetDesc(&desc);
  EXPECT_EQ(desc.ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
  EXPECT_EQ(desc.TextureCube.MipLevels, 5u);
  ID3D11Texture2D* staging = StagingLike(cube);
  // One copy brings over all thirty subresources, which are then mapped one at a time.
  context_->CopyResource(staging, cube);
  for (UINT sub = 0; sub < 30; ++sub) {
    UINT size = 64u >> (sub % 5);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context_->Map(staging, sub, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(mapped.RowPitch, size * 4);
    const uint8_t* p = static_cast<const uint8_t*>(mapped.pData);
    // The first byte and, on the next line, the last one of the level: enough to catch a level
    // that was copied in part or at the wrong size.
    EXPECT_EQ(p[0], sub * 8 + 1) << sub;
    EXPECT_EQ(p[(size - 1) * mapped.RowPitch + size * 4 - 1], sub * 8 + 1) << sub;
    context_->Unmap(staging, sub);
  }
  // A render-target view of level 2 of face 3 clears only subresource 17.
  ID3D11Texture2D* target = Texture2D(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                      D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 5, 6, 1,
                                      D3D11_RESOURCE_MISC_TEXTURECUBE);
  // Gives the target the same known fills, so that a clear spilling into a neighbour can be seen.
  context_->CopyResource(target, cube);
  D3D11_RENDER_TARGET_VIEW_DESC rtvDesc{};
  rtvDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  rtvDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
  // Mip level 2, first slice 3, one slice: subresource 3 * 5 + 2 = 17.
  rtvDesc.Texture2DArray = {2, 3, 1};
  ID3D11RenderTargetView* rtv = nullptr;
  ASSERT_EQ(device_->CreateRenderTargetView(target, &rtvDesc, &rtv), S_OK);
  const FLOAT white[4] = {1, 1, 1, 1};
  context_->ClearRenderTargetView(rtv, white);
  EXPECT_EQ(ReadBack(target, 17, 16 * 4, 16), std::vector<uint8_t>(16 * 16 * 4, 0xFF));
  // Subresource 16 is level 1 of the same face and 22 is level 2 of the next face. Both must keep
  // their fills, 129 and 177.
  EXPECT_EQ(ReadBack(target, 16, 4, 1), std::vector<uint8_t>(4, 16 * 8 + 1));
  EXPECT_EQ(ReadBack(target, 22, 4, 1), std::vector<uint8_t>(4, 22 * 8 + 1));
  rtv->Release();
  target->Release();
  staging->Release();
  view->Release();
  cube->Release();
}

// Depth clears read back as the Direct3D layouts hold them, and each typeless
// depth texture takes its colour view.
TEST_F(D3D11Test, DepthClearsAndViews) {
  const struct {
    // A typeless texture can be seen as depth by one view and as colour by the other. The D16 case
    // is typed and has no shader view, because a typed depth texture may not be bound as a shader
    // resource.
    DXGI_FORMAT texture, dsv, srv;
    UINT bpp;
    // Low byte first. 0.5 becomes 0x8000 in 16 bits and 0x800000 in 24, each rounded up from a
    // half, and 0x3F000000 as a float. The stencil is the top byte of the D24S8 value; the other
    // two formats have nowhere to keep it.
    std::vector<uint8_t> pixel;  // depth 0.5, stencil 0x5A
  } cases[] = {
      {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_UNKNOWN, 2, {0x00, 0x80}},
      {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, 4, {0x00, 0x00, 0x80, 0x5A}},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT, 4, {0x00, 0x00, 0x00, 0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texture);
    UINT bind = D3D11_BIND_DEPTH_STENCIL | (c.srv != DXGI_FORMAT_UNKNOWN ? D3D11_BIND_SHADER_RESOURCE : 0);
    ID3D11Texture2D* depth = Texture2D(8, 8, c.texture, D3D11_USAGE_DEFAULT, bind);
    ASSERT_NE(depth, nullptr);
    D3D11_DEPTH_STENCIL_VIEW_DESC dsvDesc{};
    dsvDesc.Format = c.dsv;
    dsvDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    ID3D11DepthStencilView* dsv = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilView(depth, &dsvDesc, &dsv), S_OK);
    // Both flags are passed for each format, so clearing the stencil of a depth-only format must
    // be harmless to the depth.
    context_->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.5f, 0x5A);
    if (c.srv != DXGI_FORMAT_UNKNOWN) {
      D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
      srvDesc.Format = c.srv;
      srvDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      srvDesc.Texture2D = {0, 1};
      ID3D11ShaderResourceView* srv = nullptr;
      EXPECT_EQ(device_->CreateShaderResourceView(depth, &srvDesc, &srv), S_OK);
      SafeRelease(srv);
    }
    std::vector<uint8_t> whole;
    for (int i = 0; i < 64; ++i) whole.insert(whole.end(), c.pixel.begin(), c.pixel.end());
    // The staging copy keeps the texture's own format, typeless or not, so these are the raw
    // stored bits and not values converted by a view.
    EXPECT_EQ(ReadBack(depth, 0, 8 * c.bpp, 8), whole);
    dsv->Release();
    depth->Release();
  }
}

TEST_F(D3D11Test, FourSampleClearResolvesToItsColour) {
  UINT levels = 0;
  ASSERT_EQ(device_->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
  // Zero quality levels is Direct3D's way of saying that the sample count is unsupported, so the
  // test has nothing to try.
  if (levels == 0) GTEST_SKIP() << "GL offers no 4-sample targets";
  // One level means that quality 0 alone is valid, which is what the Texture2D helper passes.
  EXPECT_EQ(levels, 1u);
  ID3D11Texture2D* ms = Texture2D(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 1, 1, 4);
  ID3D11Texture2D* single = Texture2D(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
  ID3D11RenderTargetView* rtv = nullptr;
  ASSERT_EQ(device_->CreateRenderTargetView(ms, nullptr, &rtv), S_OK);
  const FLOAT colour[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  context_->ClearRenderTargetView(rtv, colour);
  // A clear gives all four samples of a pixel the same colour, so averaging them returns that
  // colour exactly.
  context_->ResolveSubresource(single, 0, ms, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16 * 8; ++i) {
    // Rounds to the nearest byte: 0.2, 0.4, 0.6 and 0.8 become 51, 102, 153 and 204.
    for (float v : colour) expected.push_back(static_cast<uint8_t>(v * 255.0f + 0.5f));
  }
  EXPECT_EQ(ReadBack(single, 0, 16 * 4, 8), expected);
  rtv->Release();
  single->Release();
  ms->Release();
}

TEST_F(D3D11Test, TwoDiscardMapsOfADynamicBufferEachReachAStagingCopy) {
  D3D11_BUFFER_DESC desc{256, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer* dynamic = nullptr;
  ASSERT_EQ(device_->CreateBuffer(&desc, nullptr, &dynamic), S_OK);
  D3D11_BUFFER_DESC stagingDesc{256, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ID3D11Buffer* staging = nullptr;
  ASSERT_EQ(device_->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
  // The second pass shows that a new discard map replaces what the first one wrote and that the
  // copy takes the newest contents.
  for (uint8_t fill : {uint8_t{0x11}, uint8_t{0xEE}}) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context_->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
    // The whole buffer is filled, because its old contents are undefined after a discard map.
    std::memset(mapped.pData, fill, 256);
    context_->Unmap(dynamic, 0);
    context_->CopyResource(staging, dynamic);
    ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(mapped.pData), static_cast<uint8_t*>(mapped.pData) + 256),
              std::vector<uint8_t>(256, fill));
    context_->Unmap(staging, 0);
  }
  // A default buffer's update box and a region copy land where they say.
  D3D11_BUFFER_DESC plainDesc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  // From here on staging holds 0xEE in every byte, left by the second pass. That serves as the
  // background for the region copy below.
  std::vector<uint8_t> initial(64, 7);
  D3D11_SUBRESOURCE_DATA init{initial.data(), 0, 0};
  ID3D11Buffer* plain = nullptr;
  ASSERT_EQ(device_->CreateBuffer(&plainDesc, &init, &plain), S_OK);
  const uint8_t four[4] = {1, 2, 3, 4};
  // For a buffer, left and right count bytes, here 10 to 13. The other sides have to span exactly
  // one row and one slice.
  D3D11_BOX box{10, 0, 0, 14, 1, 1};
  context_->UpdateSubresource(plain, 0, &box, four, 0, 0);
  D3D11_BOX part{8, 0, 0, 16, 1, 1};
  // Bytes 8 to 15 of plain go to offset 100 of staging and fill 100 to 107.
  context_->CopySubresourceRegion(staging, 0, 100, 0, 0, plain, 0, &part);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const uint8_t* p = static_cast<const uint8_t*>(mapped.pData);
  // Starts one byte before the copied region and ends nine after it. In between are two sevens
  // from bytes 8 and 9, the four updated bytes, and the sevens from bytes 14 and 15. The 0xEE on
  // both sides shows that nothing spilled over.
  EXPECT_EQ(std::vector<uint8_t>(p + 99, p + 117),
            (std::vector<uint8_t>{0xEE, 7, 7, 1, 2, 3, 4, 7, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  context_->Unmap(staging, 0);
  plain->Release();
  staging->Release();
  dynamic->Release();
}

TEST_F(D3D11Test, BadArgumentsCreateNothing) {
  const uint8_t bytes[64] = {};
  D3D11_SUBRESOURCE_DATA nullMemory{nullptr, 16, 0};
  // A row of the 4-texel RGBA8 textures below takes 16 bytes, so a pitch of 3 is too short.
  D3D11_SUBRESOURCE_DATA shortPitch{bytes, 3, 0};
  // Each entry is meant to break one rule and be valid otherwise, so that the refusal can be
  // pinned to it. A 4 x 4 texture has three mip levels (4, 2, 1), hence four are too many, and
  // 20,000 is above the 16,384 texels that level 11_0 allows.
  const struct {
    D3D11_TEXTURE2D_DESC desc;
    const D3D11_SUBRESOURCE_DATA* data;
    const char* what;
  } textures[] = {
      {{0, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "zero width"},
      {{4, 4, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "too many mips"},
      {{4, 4, 1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "no slices"},
      {{4, 4, 1, 1, DXGI_FORMAT_BC1_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0}, nullptr, "compressed target"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0}, nullptr, "colour depth"},
      {{4, 4, 1, 1, DXGI_FORMAT_D16_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "typed depth sampled"},
      {{4, 4, 1, 1, DXGI_FORMAT_R16_UINT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "index format"},
      {{4, 4, 1, 1, static_cast<DXGI_FORMAT>(3), {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "unknown format"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {0, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "no samples"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {4, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "multisampled, not a target"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {3, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0}, nullptr, "3 samples"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ, 0}, nullptr, "bound staging"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ, 0}, nullptr, "CPU access on default"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "immutable without data"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, &nullMemory, "null initial memory"},
      {{4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, &shortPitch, "pitch below a row"},
      {{4, 6, 1, 6, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_TEXTURECUBE}, nullptr, "cube not square"},
      {{20000, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0}, nullptr, "too wide"},
  };
  for (const auto& c : textures) {
    // A dummy that must come back as null, so a caller that ignores the result does not go on to
    // use a stale pointer.
    ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(1);
    EXPECT_EQ(device_->CreateTexture2D(&c.desc, c.data, &texture), E_INVALIDARG) << c.what;
    EXPECT_EQ(texture, nullptr) << c.what;
  }
  // 65,552 is 65,536 + 16, still a multiple of 16, so the size limit alone rejects it. 20 is well
  // under the limit but not a multiple of 16.
  const struct {
    D3D11_BUFFER_DESC desc;
    const D3D11_SUBRESOURCE_DATA* data;
    const char* what;
  } buffers[] = {
      {{0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, nullptr, "empty"},
      {{65552, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0}, nullptr, "constant buffer above 65,536"},
      {{20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}, nullptr, "constant buffer not of 16s"},
      {{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_READ, 0, 0}, nullptr, "dynamic read"},
      {{16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, &nullMemory, "null initial memory"},
  };
  for (const auto& c : buffers) {
    ID3D11Buffer* buffer = reinterpret_cast<ID3D11Buffer*>(1);
    EXPECT_EQ(device_->CreateBuffer(&c.desc, c.data, &buffer), E_INVALIDARG) << c.what;
    EXPECT_EQ(buffer, nullptr) << c.what;
  }
  // Views outside their texture; maps of what cannot be mapped.
  ID3D11Texture2D* texture = Texture2D(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 2);
  D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Starts at level 1 and asks for two levels, but the texture has just levels 0 and 1.
  srv.Texture2D = {1, 2};
  ID3D11ShaderResourceView* srvOut = reinterpret_cast<ID3D11ShaderResourceView*>(1);
  EXPECT_EQ(device_->CreateShaderResourceView(texture, &srv, &srvOut), E_INVALIDARG);
  EXPECT_EQ(srvOut, nullptr);
  D3D11_RENDER_TARGET_VIEW_DESC rtv{};
  rtv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  rtv.Texture2D.MipSlice = 2;
  ID3D11RenderTargetView* rtvOut = nullptr;
  EXPECT_EQ(device_->CreateRenderTargetView(texture, &rtv, &rtvOut), E_INVALIDARG);
  // The mip level is put back in range, so the format, which differs from the texture's, is the
  // one thing left to refuse.
  rtv.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  rtv.Texture2D.MipSlice = 0;
  EXPECT_EQ(device_->CreateRenderTargetView(texture, &rtv, &rtvOut), E_INVALIDARG) << "another format";
  ID3D11DepthStencilView* dsvOut = nullptr;
  // The texture has a colour format and no depth-stencil bind flag.
  EXPECT_EQ(device_->CreateDepthStencilView(texture, nullptr, &dsvOut), E_INVALIDARG);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // A default texture has no CPU access. pData must be null afterwards, as ReadBack relies on it
  // to tell a failed map.
  EXPECT_EQ(context_->Map(texture, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(mapped.pData, nullptr);
  ID3D11Texture2D* staging = StagingLike(texture);
  // StagingLike asks for read access alone, so mapping for writing is refused.
  EXPECT_EQ(context_->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG) << "read-only staging";
  // Two levels and one slice give subresources 0 and 1.
  EXPECT_EQ(context_->Map(staging, 2, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG) << "no subresource 2";
  EXPECT_EQ(context_->Map(nullptr, 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  // An input layout needs a vertex shader blob as its signature.
  ID3D11InputLayout* layout = reinterpret_cast<ID3D11InputLayout*>(1);
  // The 64 zero bytes are no shader blob, so there is no signature to match the layout against.
  EXPECT_EQ(device_->CreateInputLayout(nullptr, 0, bytes, sizeof(bytes), &layout), E_INVALIDARG);
  EXPECT_EQ(layout, nullptr);
  staging->Release();
  texture->Release();
}

// A hidden format is unknown to CheckFormatSupport and cannot be made.
TEST_F(D3D11Test, HiddenFormatsAreRefused) {
  // The fixture's device was made before the format was hidden. It is replaced by one made
  // afterwards, stored in the same members so that TearDown releases it.
  SafeRelease(context_);
  SafeRelease(device_);
  d3d11::D3D11_TestHideFormat(DXGI_FORMAT_B8G8R8X8_UNORM, true);
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                     &device_, nullptr, &context_),
            S_OK);
  // Starts at 1 so that the check below can see the failing call clear it.
  UINT support = 1;
  EXPECT_EQ(device_->CheckFormatSupport(DXGI_FORMAT_B8G8R8X8_UNORM, &support), E_FAIL);
  EXPECT_EQ(support, 0u);
  D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, DXGI_FORMAT_B8G8R8X8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  ID3D11Texture2D* texture = nullptr;
  EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
}

// Children keep the device alive; the last release frees the GL objects.
TEST_F(D3D11Test, ChildrenKeepTheDeviceAlive) {
  ID3D11Texture2D* texture = Texture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
  ID3D11ShaderResourceView* view = nullptr;
  ASSERT_EQ(device_->CreateShaderResourceView(texture, nullptr, &view), S_OK);
  // The local reference is gone, but the pointer's object lives on through the view, which is
  // asked for it again below.
  texture->Release();  // the view keeps it
  SafeRelease(context_);
  SafeRelease(device_);
  // The view holds the texture and the texture holds the device, so GL objects must still exist
  // after both fixture references are gone.
  EXPECT_GT(glcore::GlCore_LiveObjects(), live_);
  ID3D11Resource* resource = nullptr;
  // GetResource adds a reference, which has to be released separately from the view.
  view->GetResource(&resource);
  D3D11_RESOURCE_DIMENSION dimension{};
  resource->GetType(&dimension);
  EXPECT_EQ(dimension, D3D11_RESOURCE_DIMENSION_TEXTURE2D);
  resource->Release();
  view->Release();
  // Counted here and not left to TearDown, which calls the reset hook first: releasing the view
  // must be enough by itself to free everything.
  EXPECT_EQ(glcore::GlCore_LiveObjects(), live_);
}

// Block-compressed textures: DDS files made here by nvcompress go in and come
// back block for block. Debian's nvcompress has no BC7 encoder, so the BC7
// blocks are written here: mode-6 blocks (first byte 0x40) of varied bits.
TEST_F(D3D11Test, BlockCompressedRoundTrip) {
  kvtest::ScopedTempDir temp("kvd3d11bc");
  std::string png = temp.Path() + "/in.png";
  // The alpha ramps from left to right, so the encoders get varying alpha as well as colour.
  std::string make = "convert -size 16x12 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel '" + png + "' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const struct {
    const char* option;  // null: blocks made here
    DXGI_FORMAT format;
    UINT blockBytes;
  } cases[] = {{"-bc1a", DXGI_FORMAT_BC1_UNORM, 8}, {"-bc2", DXGI_FORMAT_BC2_UNORM, 16},
               {"-bc3", DXGI_FORMAT_BC3_UNORM, 16}, {nullptr, DXGI_FORMAT_BC7_UNORM, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    UINT support = 0;
    // A device that does not know the format must also refuse to create a texture in it. The round
    // trip is then skipped for this case, but the test goes on.
    if (device_->CheckFormatSupport(c.format, &support) != S_OK) {
      ID3D11Texture2D* none = nullptr;
      D3D11_TEXTURE2D_DESC desc{16, 12, 1, 1, c.format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
      EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &none), E_INVALIDARG);
      continue;
    }
    // A size in bytes, not a count of blocks: 16 x 12 texels are 4 x 3 blocks, which makes 96
    // bytes for BC1 and 192 for the others.
    const size_t blocks = 4 * 3 * c.blockBytes;
    std::vector<uint8_t> data;
    if (c.option != nullptr) {
      std::string dds = temp.Path() + "/out" + c.option + ".dds";
      std::string run = std::string("nvcompress -silent -nomips ") + c.option + " '" + png + "' '" + dds + "' >/dev/null 2>&1";
      ASSERT_EQ(std::system(run.c_str()), 0);
      std::ifstream in(dds, std::ios::binary);
      std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A DDS file starts with a 4-byte magic and a 124-byte header. The exact size shows that
      // just one level follows and that there is no extended header, so the blocks start at byte
      // 128.
      ASSERT_EQ(file.size(), 128 + blocks);
      data.assign(file.begin() + 128, file.end());
    } else {
      // The position of the lowest set bit in a BC7 block's first byte gives its mode, so 0x40
      // selects mode 6. The formula fills the other 15 bytes of each block.
      for (size_t i = 0; i < blocks; ++i) data.push_back(i % 16 == 0 ? 0x40 : static_cast<uint8_t>(i * 29 + 3));
    }
    D3D11_TEXTURE2D_DESC desc{16, 12, 1, 1, c.format, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The pitch counts one row of blocks, not of texels: 4 * 8 = 32 bytes for BC1 and 64 for the
    // rest.
    D3D11_SUBRESOURCE_DATA init{data.data(), 4 * c.blockBytes, 0};
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture2D(&desc, &init, &texture), S_OK);
    // Three rows of blocks. The bytes must be identical, so the library may not decode and
    // compress them again on the way.
    EXPECT_EQ(ReadBack(texture, 0, 4 * c.blockBytes, 3), data);
    texture->Release();
  }
}

// Copies between 2D textures and slices of a texture array, either way, in
// both 8-bit orders: whichever byte order GL keeps each texture in, the
// texels land where the box says.
TEST_F(D3D11Test, CopiesBetweenPlainTexturesAndArraySlices) {
  const UINT w = 7, h = 5;
  for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM}) {
    SCOPED_TRACE(format);
    std::vector<uint8_t> texels = Pattern(format, w * h * 4, 9);
    ID3D11Texture2D* plain =
        Texture2D(w, h, format, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    ID3D11Texture2D* array = Texture2D(w, h, format, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 1, 3);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(array, nullptr);
    std::vector<uint8_t> zero(w * h * 4, 0);
    // With one mip level per slice, the subresource index is the slice number.
    for (UINT slice = 0; slice < 3; ++slice) context_->UpdateSubresource(array, slice, nullptr, zero.data(), w * 4, 0);
    context_->UpdateSubresource(plain, 0, nullptr, texels.data(), w * 4, 0);
    // The plain texture's rows 1-3, columns 2-5, into slice 1 at (1, 0).
    D3D11_BOX box{2, 1, 0, 6, 4, 1};
    context_->CopySubresourceRegion(array, 1, 1, 0, 0, plain, 0, &box);
    std::vector<uint8_t> expected = zero;
    // Works out the same copy by hand. The first row takes 16 bytes from (1 * 7 + 2) * 4 = 36 in
    // the source to byte 4 of the slice.
    for (UINT y = 0; y < 3; ++y) std::memcpy(&expected[(y * w + 1) * 4], &texels[((1 + y) * w + 2) * 4], 4 * 4);
    EXPECT_EQ(ReadBack(array, 1, w * 4, h), expected);
    // Slice 0 must still be zero, which shows that the copy went to the requested slice and not to
    // the first one.
    EXPECT_EQ(ReadBack(array, 0, w * 4, h), zero);
    // Slice 1 whole back over the plain texture.
    context_->CopySubresourceRegion(plain, 0, 0, 0, 0, array, 1, nullptr);
    // The null box copies the full slice, zeros included, so nothing of the plain texture's first
    // contents may remain.
    EXPECT_EQ(ReadBack(plain, 0, w * 4, h), expected);
    array->Release();
    plain->Release();
  }
}

}  // namespace

namespace {

// Texture-to-texture copies with GL's 4.x copy turned off take the read and
// upload path and land the same texels.
TEST_F(D3D11Test, CopiesWithoutTheGl4Paths) {
  SafeRelease(context_);
  SafeRelease(device_);
  // All GL objects of the first device must be gone before the limit is set, so that the next
  // device starts from nothing.
  ASSERT_EQ(glcore::GlCore_LiveObjects(), live_);
  glcore::GlCore_TestLimitTo33(true);
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  HRESULT made = d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                          &device_, nullptr, &context_);
  // Lifted right after the call and before its result is asserted, so a failed creation does not
  // leave the limit on for later tests.
  glcore::GlCore_TestLimitTo33(false);
  ASSERT_EQ(made, S_OK);
  // The device keeps the capabilities found when it was made. Lifting the limit does not bring the
  // direct copy back, so the copies below have to do without it.
  EXPECT_FALSE(glcore::GlCore_Caps().CopyImage);
  const UINT w = 11, h = 9;
  std::vector<uint8_t> texels = Pattern(DXGI_FORMAT_R8G8B8A8_UNORM, w * h * 4, 5);
  D3D11_TEXTURE2D_DESC desc{w, h, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  D3D11_SUBRESOURCE_DATA init{texels.data(), w * 4, 0};
  ID3D11Texture2D* source = nullptr;
  ASSERT_EQ(device_->CreateTexture2D(&desc, &init, &source), S_OK);
  ID3D11Texture2D* target = Texture2D(w, h, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
  std::vector<uint8_t> zero(w * h * 4, 0);
  context_->UpdateSubresource(target, 0, nullptr, zero.data(), w * 4, 0);
  D3D11_BOX box{2, 1, 0, 9, 5, 1};
  // The 7 x 4 box goes to (3, 4) and so covers columns 3 to 9 and rows 4 to 7 of the 11 x 9
  // target.
  context_->CopySubresourceRegion(target, 0, 3, 4, 0, source, 0, &box);
  std::vector<uint8_t> expected = zero;
  // The first row goes from byte (1 * 11 + 2) * 4 = 52 of the source to byte (4 * 11 + 3) * 4 =
  // 188 of the target, 28 bytes long.
  for (UINT y = 0; y < 4; ++y) std::memcpy(&expected[((4 + y) * w + 3) * 4], &texels[((1 + y) * w + 2) * 4], 7 * 4);
  EXPECT_EQ(ReadBack(target, 0, w * 4, h), expected);
  // The whole-resource copy must overwrite both the box and the zeros around it.
  context_->CopyResource(target, source);
  EXPECT_EQ(ReadBack(target, 0, w * 4, h), texels);
  target->Release();
  source->Release();
}

}  // namespace

}  // namespace d3d11devicetest
