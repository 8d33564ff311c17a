// The filter archive's pixel shaders on the headless Direct3D 11 device: each
// drawn through the texture blit over a small image with the constants its
// pass lays out, against the software kernel's result on the same image
// (within 2 levels, 3 for the blur), and the resampling shaders against
// ImageMagick's Catmull-Rom and Lanczos enlargements.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "../graphics/GraphicsLogScope.h"
#include "FilterTestSupport.h"
#include "KvArchive_.h"
#include "KvCommandOutput.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "d3d11.h"

namespace d3d11 {
// Each test draws an image through one pixel shader on a real device, reads the render target
// back, and compares it channel by channel with a reference image. SetUp points the library's
// global Direct3D state at a private device and turns shader support off, so the ordinary filter
// calls made for the reference run in software. Pass uploads constants, draws and reads back;
// Software, direct filter calls, arithmetic in the test or an external command supply the
// expectation; Worst reduces the two images to one largest difference. TearDown puts the saved
// globals back, which later tests in the same process depend on.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace {

// Runs during static initialisation, before a test can create a device, because Mesa reads this
// variable when its driver is loaded. SetUp asserts that setenv returned 0.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// Takes the pointer by reference and leaves it null, so a second call does nothing and a pointer
// that was never filled is accepted.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Where the shader's output may differ from the software kernel's.
int Worst(const Pixels& a, const Pixels& b, int width, int margin) {
  // Height comes from the size of a, and b must hold at least as many pixels. An empty a gives
  // height 0 and the result 0, so a Pass that could not load its shader is reported by the
  // expectations in Shader, not by this comparison. A margin of half the width or height or more
  // likewise compares nothing.
  int worst = 0;
  const int height = int(a.size()) / width;
  for (int y = margin; y < height - margin; y++)
    for (int x = margin; x < width - margin; x++) {
      const uint32_t p = a[size_t(y * width + x)], q = b[size_t(y * width + x)];
      // The four byte lanes are compared separately, alpha included, so a difference in one
      // channel cannot carry into another.
      for (int s = 0; s < 32; s += 8) worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)));
    }
  return worst;
}

// The pixels must number width times height, since Texture hands them to Direct3D with only the
// dimensions to say how much to read.
struct Image {
  int width, height;
  Pixels pixels;
};

// GoogleTest still runs TearDown after a fatal failure in SetUp, so the device pointers start out
// null and the clean-up accepts a half-finished set-up.
class FilterShaderTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    ASSERT_TRUE(g_software);
    // The globals are copied before anything below overwrites them; TearDown writes these copies
    // back.
    saved_ = DirectX;
    savedSettings_ = D3D11Settings;
    savedShaderSupport_ = GraphicsSystem.shaderSupport;
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       &device_, &level, &context_),
              S_OK);
    // The library reaches the device through these globals, so they must be filled before the
    // shader, input layout and blit set-up calls below.
    DirectX.Device11 = device_;
    DirectX.Context11 = context_;
    D3D11Settings.featureLevel = level;
    // Starts from an empty state cache, since whatever was recorded for an earlier test's context
    // says nothing about this new one.
    D3D11State = D3D11StateCache{};
    ASSERT_EQ(Graphics_D3D11_Shader_CreateLibrarySet(), 0);
    ASSERT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
    ASSERT_EQ(Graphics_D3D11_BlitTexture_Initialize(), 0);
    // The software kernels give the expected images.
    GraphicsSystem.shaderSupport = 0;
    D3D11_BUFFER_DESC desc{};
    // This is 296 floats of 4 bytes, the exact size of the block Pass uploads. UpdateSubresource
    // reads the whole buffer's worth from that block, so the two sizes must change together.
    // Direct3D also requires a multiple of 16 here.
    desc.ByteWidth = 1184;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ASSERT_EQ(device_->CreateBuffer(&desc, nullptr, &constants_), S_OK);
  }
  void TearDown() override {
    // Unbinds everything first, so the context no longer holds references to objects released
    // below.
    if (context_ != nullptr) context_->ClearState();
    SafeRelease(constants_);
    // The library's own objects go while the device and the globals pointing to it still exist;
    // the device is released after them.
    Graphics_D3D11_BlitTexture_Terminate();
    Graphics_D3D11_InputLayout_Standard_Release();
    Graphics_D3D11_Shader_ReleaseAll();
    Graphics_D3D11_SharedVertexBuffer_Release();
    SafeRelease(context_);
    SafeRelease(device_);
    // From here the globals no longer point to the device just released.
    DirectX = saved_;
    D3D11Settings = savedSettings_;
    GraphicsSystem.shaderSupport = savedShaderSupport_;
    FilterTest::TearDown();
  }

  // Looks up the name with ".pso" appended and builds the shader straight from the archive's
  // memory image at the entry's offset. A failed lookup leaves size 0, so creation fails too and
  // null comes back. The caller owns the returned reference.
  ID3D11PixelShader* Shader(const std::string& name) {
    ArchiveReader* archive = Graphics_D3D11_ShaderPack_FilterArchive();
    EXPECT_NE(archive, nullptr);
    if (archive == nullptr) return nullptr;
    uint32_t offset = 0, size = 0;
    const std::string file = name + ".pso";
    EXPECT_EQ(Archive_GetEntryLocation(archive, KV_ENCODING_ASCII, file.c_str(), &offset, &size), 0) << file;
    ID3D11PixelShader* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(Archive_GetMemoryImage(archive) + offset, size, nullptr, &shader), S_OK)
        << file;
    return shader;
  }

  ID3D11Texture2D* Texture(const Image& image, UINT bind) {
    std::vector<uint8_t> bytes;
    // The format stores bytes in the order red, green, blue, alpha, whereas the pixels are
    // 0xAARRGGBB words, so each one is taken apart instead of copied whole.
    for (uint32_t p : image.pixels) bytes.insert(bytes.end(), {uint8_t(R(p)), uint8_t(G(p)), uint8_t(B(p)), uint8_t(A(p))});
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = UINT(image.width);
    desc.Height = UINT(image.height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    D3D11_SUBRESOURCE_DATA data{bytes.data(), UINT(image.width * 4), 0};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, &data, &texture), S_OK);
    return texture;
  }

  Pixels Read(ID3D11Texture2D* texture, int w, int h) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // A default-usage texture cannot be mapped for reading, so its contents go through a staging
    // copy. Size and format stay as described by the source because CopyResource requires them to
    // match; bind flags must be 0 for staging.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    Pixels out;
    if (staging == nullptr) return out;
    context_->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    for (int y = 0; y < h; ++y) {
      // Rows are stepped by RowPitch, which the driver may make larger than width times 4.
      const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
      for (int x = 0; x < w; ++x) out.push_back(Argb(row[x * 4 + 3], row[x * 4], row[x * 4 + 1], row[x * 4 + 2]));
    }
    context_->Unmap(staging, 0);
    staging->Release();
    return out;
  }

  // One pass: the source over the whole target (initially `target`), the
  // constants at slot 3, a second texture when given, explicit corners when given.
  Pixels Pass(const std::string& name, const Image& source, const std::vector<float>& floats, int bilinear,
              const Image& target, const Image* second = nullptr, const float* corners = nullptr,
              const RECT* sourceRect = nullptr) {
    ID3D11PixelShader* shader = Shader(name);
    if (shader == nullptr) return {};
    // Constants a test does not list are zero, so an empty list uploads a block of zeros. A list
    // may hold at most 296 floats, because the copy below does not check.
    std::vector<float> block(296, 0.0f);
    std::copy(floats.begin(), floats.end(), block.begin());
    context_->UpdateSubresource(constants_, 0, nullptr, block.data(), 0, 0);
    context_->PSSetConstantBuffers(3, 1, &constants_);
    ID3D11Texture2D* src = Texture(source, D3D11_BIND_SHADER_RESOURCE);
    // The target is uploaded with its starting pixels, so whatever a shader leaves undrawn keeps
    // them and shows up in the result.
    ID3D11Texture2D* dst = Texture(target, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* extra = second != nullptr ? Texture(*second, D3D11_BIND_SHADER_RESOURCE) : nullptr;
    ID3D11ShaderResourceView *srcView = nullptr, *extraView = nullptr;
    ID3D11RenderTargetView* dstView = nullptr;
    EXPECT_EQ(device_->CreateShaderResourceView(src, nullptr, &srcView), S_OK);
    EXPECT_EQ(device_->CreateRenderTargetView(dst, nullptr, &dstView), S_OK);
    if (extra != nullptr) EXPECT_EQ(device_->CreateShaderResourceView(extra, nullptr, &extraView), S_OK);
    Graphics_D3D11_BlitTexture(src, srcView, sourceRect, dst, dstView, nullptr, bilinear, 0, nullptr, shader, extra,
                               extraView, nullptr, corners, nullptr, nullptr, 0);
    Pixels out = Read(dst, target.width, target.height);
    // Each view holds a reference to its texture, so the texture is freed only once both have been
    // released.
    SafeRelease(extraView);
    SafeRelease(dstView);
    SafeRelease(srcView);
    SafeRelease(extra);
    SafeRelease(dst);
    SafeRelease(src);
    SafeRelease(shader);
    return out;
  }

  // The software kernel's result of a filter call on the image.
  template <class... Args>
  Pixels Software(const Image& image, int kind, Args... args) {
    // The filter works in place on a fresh graph, leaving the image untouched for further
    // comparisons. The graph stays alive until FilterTest::TearDown deletes all graph handles.
    const int graph = MakeGraph(image.width, image.height, image.pixels);
    EXPECT_EQ(FilterGraph(graph, kind, args...), 0);
    return ReadGraph(graph);
  }

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Buffer* constants_ = nullptr;
  DirectXObjects saved_{};
  D3D11DeviceSettings savedSettings_{};
  int32_t savedShaderSupport_ = 0;
  graphicstest::LogScope log_;
};

// The same seed gives the same image on every run, so a failure can be repeated. Alpha is random
// too unless opaque is set.
Image Random(int w, int h, unsigned seed, bool opaque = false) {
  Pixels pixels = FilterTest::RandomPixels(w * h, seed);
  if (opaque)
    for (uint32_t& p : pixels) p |= 0xFF000000u;
  return {w, h, pixels};
}

const std::vector<float> kLuma = {0.299f, 0.587f, 0.114f, 0.0f};

TEST_F(FilterShaderTest, PerPixelColourShaders) {
  const Image image = Random(8, 6, 50);
  const Image blank{8, 6, Pixels(48, 0)};
  // Mono, Cb 100 and Cr -60 (as fractions of 510).
  const float cb = 100 / 510.0f, cr = -60 / 510.0f;
  // The constants are the luma weights followed by the tint worked out per channel: red is 1.402 x
  // -60/510, about -0.165, and blue is 1.772 x 100/510, about 0.347. The software call takes the
  // plain 100 and -60.
  EXPECT_LE(Worst(Pass("Mono", image, {0.299f, 0.587f, 0.114f, 0, 1.402f * cr, 0.34414f * cb - 0.71414f * cr,
                                        1.772f * cb, 0},
                       0, blank),
                  Software(image, KV_FILTER_MONO, 100, -60), 8, 0),
            2);
  EXPECT_LE(Worst(Pass("Invert", image, {}, 0, blank), Software(image, KV_FILTER_INVERT), 8, 0), 2);
  // The premultiplied kinds are consecutive numbers from KV_FILTER_PMA_FIRST: in these tests +0 is
  // the bright clip, +1 brightness scale, +2 HSB, +3 invert, +4 level and +5 two colours.
  EXPECT_LE(Worst(Pass("Invert_PMA", image, {}, 0, blank), Software(image, KV_FILTER_PMA_FIRST + 3), 8, 0), 2);
  EXPECT_LE(Worst(Pass("PremultipliedAlpha", image, {}, 0, blank), Software(image, KV_FILTER_PREMULTIPLY_ALPHA), 8, 0),
            2);
  // Interpolation of valid premultiplied pixels (colour at most alpha).
  Image premul = image;
  // Integer division rounds down, so red 200 at alpha 128 becomes 100, and red 255 becomes exactly
  // the alpha.
  for (uint32_t& p : premul.pixels) p = Argb(A(p), R(p) * A(p) / 255, G(p) * A(p) / 255, B(p) * A(p) / 255);
  EXPECT_LE(Worst(Pass("InterpolatedAlpha", premul, {}, 0, blank), Software(premul, KV_FILTER_INTERPOLATE_ALPHA), 8, 0),
            2);
  // HSB, shift and lock, straight and premultiplied.
  struct Hsb {
    int mode, hue, sat, bright;
  } hsbs[] = {{0, 40, 60, -30}, {0, -90, -100, 50}, {1, 200, 30, 10}};
  for (const Hsb& h : hsbs)
    for (int pma = 0; pma < 2; pma++) {
      // Mode 0 shifts the hue and is limited to half a turn either way; mode 1 sets an absolute
      // hue within one full turn. The shader constant counts sixths of a turn: a shift of 40
      // degrees gives 0.667, one of -90 gives -1.5, and a locked hue of 200 gives 3.333.
      const float hue = h.mode == 0 ? std::clamp(h.hue / 360.0f, -0.5f, 0.5f) : std::clamp(h.hue / 360.0f, 0.0f, 1.0f);
      const float sat = h.sat / 255.0f, bright = h.bright / 255.0f;
      const std::string name = std::string(h.mode ? "Hsb_HSB_HLOCK" : "Hsb_HSB_BASE") + (pma ? "_PMA" : "");
      const Image& in = pma ? premul : image;
      // Only a positive saturation is multiplied by 5: 60 becomes 60/255 x 5, about 1.18, while
      // -100 stays at about -0.39.
      EXPECT_LE(Worst(Pass(name, in, {hue * 6, sat > 0 ? sat * 5 : sat, bright, 0, .5f, .5f, .5f, .5f, 1, 1, 1, 1}, 0,
                           blank),
                      Software(in, pma ? KV_FILTER_PMA_FIRST + 2 : KV_FILTER_HSB, h.mode, h.hue, h.sat, h.bright), 8,
                      0),
                2)
          << name << " " << h.hue;
    }
  // Float colour scale: per channel colour x first group + second group.
  const std::vector<float> groups = {0.5f, 1.5f, -1.0f, 1.0f, 0.1f, -0.2f, 1.0f, 0.0f};
  Pixels scaled;
  // The expected image is computed here because the software path leaves the pixels unchanged for
  // this kind. With these groups red 101 becomes 101 x 0.5 + 25.5 = 76, green 200 becomes 300 - 51
  // = 249, blue is inverted and alpha is kept.
  for (uint32_t p : image.pixels) {
    auto one = [&](int c, int i) {
      return int(std::lround(std::clamp(c / 255.0f * groups[size_t(i)] + groups[size_t(i + 4)], 0.0f, 1.0f) * 255));
    };
    scaled.push_back(Argb(one(A(p), 3), one(R(p), 0), one(G(p), 1), one(B(p), 2)));
  }
  EXPECT_LE(Worst(Pass("FloatColorScale", image, groups, 0, blank), scaled, 8, 0), 1);
  // Brightness scale 40..200.
  for (int pma = 0; pma < 2; pma++) {
    const Image& in = pma ? premul : image;
    // The constants are the lower bound and the reciprocal of the range, 255 / (200 - 40), about
    // 1.59; the software call takes the two bounds themselves.
    EXPECT_LE(Worst(Pass(pma ? "BrightnessScale_PMA" : "BrightnessScale", in, {40 / 255.0f, 255.0f / 160, 0, 0}, 0,
                         blank),
                    Software(in, pma ? KV_FILTER_PMA_FIRST + 1 : KV_FILTER_BRIGHTNESS_SCALE, 40, 200), 8, 0),
              2)
        << pma;
  }
}

TEST_F(FilterShaderTest, ThresholdShaders) {
  // Luminances well away from the threshold 128, so that the 12-bit and the
  // float luminance agree on the side.
  Image image = Random(8, 6, 51);
  for (uint32_t& p : image.pixels) {
    // The lowest bit picks the side. Dark pixels get 40 plus six random bits, 40 to 103, and
    // bright ones 200 plus five bits, 200 to 231. Green is 5 higher, which still leaves every
    // luminance more than 20 levels from 128.
    const int grey = (p & 1) ? 40 + int(p >> 26) : 200 + int(p >> 27);
    // The lowest alpha bit is set, so no pixel is fully transparent.
    p = Argb(A(p) | 1, grey, std::min(255, grey + 5), grey);
  }
  // Shader target and software destination both start with this content, so a pixel that either
  // leaves alone still has to match.
  const Image before = Random(8, 6, 52);
  const Image blank{8, 6, Pixels(48, 0)};
  // The same colours are spelt out channel by channel in the shader constants below, so both
  // places must be edited together. Their alphas, 200 and 100, are passed separately.
  const int low = 0x204080, high = 0xF0E0D0;
  for (int pma = 0; pma < 2; pma++)
    EXPECT_LE(Worst(Pass(pma ? "TwoColor_PMA" : "TwoColor", image,
                         {0.299f, 0.587f, 0.114f, 128 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f, 0x80 / 255.0f,
                          200 / 255.0f, 0xF0 / 255.0f, 0xE0 / 255.0f, 0xD0 / 255.0f, 100 / 255.0f},
                         0, blank),
                    Software(image, pma ? KV_FILTER_PMA_FIRST + 5 : KV_FILTER_TWO_COLOR, 128, low, 200, high, 100),
                    8, 0),
              2);
  // The order follows the bits of the index: bit 0 is premultiplied, bit 1 fill and bit 2 greater.
  // Index 6, binary 110, is therefore BrightClipFillGreater.
  const char* names[8] = {"BrightClipLess",    "BrightClipLess_PMA",    "BrightClipFillLess",    "BrightClipFillLess_PMA",
                          "BrightClipGreater", "BrightClipGreater_PMA", "BrightClipFillGreater", "BrightClipFillGreater_PMA"};
  for (int index = 0; index < 8; index++) {
    const int pma = index & 1, fill = (index >> 1) & 1, greater = index >> 2;
    const float t = 128 / 255.0f;
    const Pixels shaded = Pass(names[index], image, {t, t, t, t, 0.299f, 0.587f, 0.114f, 0, 0x20 / 255.0f,
                                                     0x40 / 255.0f, 0x80 / 255.0f, 200 / 255.0f},
                               0, before);
    const int source = MakeGraph(8, 6, image.pixels), dest = MakeGraph(8, 6, before.pixels);
    // Compare code 5 goes with the Greater shaders and 2 with the Less ones.
    EXPECT_EQ(FilterGraphTo(source, dest, pma ? KV_FILTER_PMA_FIRST : KV_FILTER_BRIGHT_CLIP, greater ? 5 : 2, 128,
                            fill, low, 200),
              0);
    EXPECT_LE(Worst(shaded, ReadGraph(dest), 8, 0), 2) << names[index];
  }
}

TEST_F(FilterShaderTest, LevelWithItsGammaTable) {
  const Image image = Random(8, 6, 53);
  const Image blank{8, 6, Pixels(48, 0)};
  const float gamma = 1.6f;
  // A 256 x 1 texture, bound as the second one, carries the gamma curve to the shader; the
  // software kernel gets the same gamma as 160, in hundredths.
  Image table{256, 1, {}};
  for (int i = 0; i < 256; i++) {
    // The result is truncated, not rounded: entry 64 is 255 x (64/255)^(1/1.6), about 107.5, and
    // is stored as 107.
    const int v = std::min(255, int(255.0f * std::pow(i / 255.0f, 1.0f / gamma)));
    table.pixels.push_back(Argb(v, v, v, v));
  }
  // The second pair has an empty range, where the reciprocal below would divide by zero; the
  // shader is then given 0 instead. For 20 to 220 it is 255/200 = 1.275.
  for (auto [low, high] : {std::pair{20, 220}, {90, 90}})
    for (int pma = 0; pma < 2; pma++) {
      const float range = (high - low) / 255.0f;
      const Pixels shaded = Pass(pma ? "Level_PMA" : "Level", image,
                                 {low / 255.0f, range > 0 ? 1 / range : 0.0f, 10 / 255.0f, 240 / 255.0f}, 1, blank,
                                 &table);
      EXPECT_LE(Worst(shaded, Software(image, pma ? KV_FILTER_PMA_FIRST + 4 : KV_FILTER_LEVEL, low, high, 160, 10, 240),
                      8, 0),
                2)
          << low << ".." << high << " pma " << pma;
    }
}

TEST_F(FilterShaderTest, YuvWithAChromaTexture) {
  // Chroma has half the luma size in both directions, so one chroma pixel serves a 2 x 2 block of
  // luma.
  Image luma{16, 8, {}}, chroma{8, 4, {}};
  const Pixels noise = RandomPixels(16 * 8 + 8 * 4, 54);
  // Luma sits in the blue channel and the two chroma values in green and blue. The noise is split
  // so that luma uses the first 128 values and chroma the 32 after them.
  for (int i = 0; i < 128; i++) luma.pixels.push_back(Argb(255, 0, 0, int(noise[size_t(i)] & 0xFF)));
  for (int i = 0; i < 32; i++) {
    const uint32_t n = noise[size_t(128 + i)];
    chroma.pixels.push_back(Argb(255, 0, int(n & 0xFF), int((n >> 8) & 0xFF)));
  }
  const Image blank{16, 8, Pixels(128, 0)};
  const Pixels shaded = Pass("Y2uv1ToRgb", luma, {1, 1, 0.5f, 0}, 0, blank, &chroma);
  const int y = MakeGraph(16, 8, luma.pixels), uv = MakeGraph(8, 4, chroma.pixels);
  ASSERT_EQ(FilterGraph(y, KV_FILTER_YUV_TO_RGB_UV, uv), 0);
  EXPECT_LE(Worst(shaded, ReadGraph(y), 16, 0), 2);
  // The RRA form: the left half drawn, its alpha from the right half.
  const Image half{8, 8, Pixels(64, 0)};
  const RECT left{0, 0, 8, 8};
  // The last constant, 0.5, is 8/16: the distance from the drawn half to the alpha half as a
  // fraction of the source width.
  const Pixels rra = Pass("Y2uv1ToRgb_RRA", luma, {1, 1, 0.5f, 0.5f}, 0, half, &chroma, nullptr, &left);
  const int y2 = MakeGraph(16, 8, luma.pixels), dest = MakeGraph(8, 8, half.pixels);
  ASSERT_EQ(FilterGraphRectTo(y2, dest, 0, 0, 8, 8, 0, 0, KV_FILTER_YUV_TO_RGB_UV_RRA, uv), 0);
  EXPECT_LE(Worst(rra, ReadGraph(dest), 8, 0), 2);
}

TEST_F(FilterShaderTest, GaussPasses) {
  const int w = 24, h = 20;
  // A smooth image: the bilinear pair samples and the integer pair sums agree.
  Image image{w, h, {}};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) image.pixels.push_back(Argb(255, x * 10, y * 12, (x * y) % 256));
  for (int kernel : {8, 16, 32}) {
    // Fills the global GaussWeightTable that the loop below reads, so it must run first for each
    // kernel size. The 2.0 here corresponds to the 200 passed to the software filter.
    const int width = ImageFilter_UpdateGaussWeights(kernel, 2.0f);
    // The first 16 floats are weights and the next 32 are 16 coordinate pairs. The horizontal pass
    // sets only the first of each pair, the vertical pass only the second; the rest stay zero.
    std::vector<float> horizontal(48), vertical(48);
    for (int j = 0; j < 16; j++) {
      horizontal[size_t(j)] = vertical[size_t(j)] = GaussWeightTable.weights[j];
      // Each sample after the first lies midway between two texels, so one bilinear read averages
      // both: j = 1 gives 1.5, between texels 1 and 2, and j = 3 gives 5.5. Dividing by the image
      // size turns texels into texture coordinates.
      const float offset = j == 0 ? 0.0f : 2.0f * j - 0.5f;
      horizontal[size_t(16 + 2 * j)] = offset / w;
      vertical[size_t(17 + 2 * j)] = offset / h;
    }
    ASSERT_EQ(width, kernel);
    const std::string name = kernel == 8 ? "Gauss_08Pixel_PS" : kernel == 16 ? "Gauss_16Pixel_PS" : "Gauss_32Pixel_PS";
    const Image blank{w, h, Pixels(size_t(w * h), 0)};
    // The blur is separable: the horizontal result becomes the source of the vertical pass.
    const Image first{w, h, Pass(name, image, horizontal, 1, blank)};
    const Pixels shaded = Pass(name, first, vertical, 1, blank);
    const Pixels software = Software(image, KV_FILTER_GAUSS, kernel, 200);
    // Away from the kernel's reach of the edges.
    const int reach = kernel - 2;
    // The margins come to 6, 9 and 9. The cap of 9 matters because the image is 20 rows high: at
    // 10 no row would be left and the comparison would pass without looking at anything.
    EXPECT_LE(Worst(shaded, software, w, std::min(reach, 9)), 3) << kernel;
  }
}

TEST_F(FilterShaderTest, DownScalePasses) {
  const Image image = Random(16, 16, 55);
  for (int d : {2, 4, 8}) {
    std::vector<float> offsets;
    // A single bilinear read at the centre of the target pixel falls on the corner shared by four
    // texels and averages the whole 2 x 2 block.
    if (d == 2) offsets = {0, 0};
    if (d == 4)
      for (int i = 0; i < 4; i++) offsets.insert(offsets.end(), {(i % 2 ? 1 : -1) / 16.0f, (i / 2 ? 1 : -1) / 16.0f});
    // Offsets of -3, -1, 1 and 3 texels from the centre of an 8 x 8 block put each of the 16 reads
    // on a corner of four texels, so together they cover all 64 once. The four reads for divisor 4
    // do the same with -1 and 1.
    if (d == 8)
      for (int i = 0; i < 16; i++) offsets.insert(offsets.end(), {(2 * (i % 4) - 3) / 16.0f, (2 * (i / 4) - 3) / 16.0f});
    const Image target{16 / d, 16 / d, Pixels(size_t(256 / d / d), 0)};
    const Pixels shaded =
        Pass(d == 2 ? "DownScaleX2" : d == 4 ? "DownScaleX4" : "DownScaleX8", image, offsets, 1, target);
    const int source = MakeGraph(16, 16, image.pixels), dest = MakeGraph(16 / d, 16 / d, target.pixels);
    ASSERT_EQ(FilterGraphTo(source, dest, KV_FILTER_DOWN_SCALE, d), 0);
    EXPECT_LE(Worst(shaded, ReadGraph(dest), 16 / d, 0), 2) << d;
  }
}

// Bicubic and Lanczos3 twice the size of a 64 x 64 image, against
// ImageMagick's enlargements with the same kernels, away from the edges.
TEST_F(FilterShaderTest, ResamplingAgainstImageMagick) {
  kvtest::ScopedTempDir dir("kvresample");
  const int n = 64;
  Image image{n, n, {}};
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++)
      image.pixels.push_back(Argb(255, int(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2)), int(128 + 100 * std::cos(x * 0.25 + y * 0.1)),
                                  int(128 + 120 * std::sin((x + y) * 0.15))));
  std::string raw;
  for (uint32_t p : image.pixels) raw += {char(R(p)), char(G(p)), char(B(p))};
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the command below opens it.
  std::ofstream(dir.Path() + "/in.rgb", std::ios::binary) << raw;
  struct Filter {
    const char* shader;
    const char* magick;
    bool lanczos;
  } filters[] = {{"Bicubic", "Catrom", false}, {"Lanczos3", "Lanczos", true}};
  for (const Filter& f : filters) {
    const std::string out = kvtest::CommandOutput("convert -size 64x64 -depth 8 rgb:" + dir.Path() +
                                                  "/in.rgb -filter " + f.magick + " -resize 200% rgb:-");
    // The output must be 128 x 128 pixels of three bytes. A command that is absent or fails gives
    // another size and stops the test before the bytes are read.
    ASSERT_EQ(out.size(), size_t(4 * n * n * 3));
    Pixels expected;
    // Going through uint8_t keeps bytes above 127 from becoming negative and spilling into the
    // other channels of Argb.
    for (size_t i = 0; i < out.size(); i += 3) expected.push_back(Argb(255, uint8_t(out[i]), uint8_t(out[i + 1]), uint8_t(out[i + 2])));
    // The corners as the pass builds them: positions, then eight pairs.
    static const float bicubic[8][2] = {{-1.5f, -1.5f}, {-1.5f, -0.5f}, {-1.5f, 0.5f}, {-1.5f, 1.5f},
                                        {-0.5f, -1.5f}, {-0.5f, -0.5f}, {-0.5f, 0.5f}, {-0.5f, 1.5f}};
    static const float lanczos[6][2] = {{-0.5f, -2.5f}, {-0.5f, -1.5f}, {-0.5f, -0.5f},
                                        {-0.5f, 0.5f},  {-0.5f, 1.5f},  {-0.5f, 2.5f}};
    // Each corner takes 21 floats: the position in 0 and 1, then coordinate pairs from 5 on. Eight
    // pairs fill it exactly, 5 + 16 = 21; the six Lanczos pairs leave the last four floats zero.
    float corners[4 * 21] = {};
    const float base[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; i++) {
      // Positions are in target pixels, 0 or 128, while the pairs are source texture coordinates
      // shifted by texel offsets: for the last corner, -1.5 texels gives 1 - 1.5/64, about 0.977.
      corners[i * 21] = base[i][0] * 2 * n;
      corners[i * 21 + 1] = base[i][1] * 2 * n;
      for (int p = 0; p < (f.lanczos ? 6 : 8); p++) {
        const float* o = f.lanczos ? lanczos[p] : bicubic[p];
        corners[i * 21 + 5 + 2 * p] = base[i][0] + o[0] / n;
        corners[i * 21 + 6 + 2 * p] = base[i][1] + o[1] / n;
      }
    }
    const Image target{2 * n, 2 * n, Pixels(size_t(4 * n * n), 0)};
    // The third constant is a step of two texels for bicubic and one for Lanczos. Two texels on
    // from the -1.5 and -0.5 columns of the table are 0.5 and 1.5, the other half of a 4 x 4
    // neighbourhood.
    const Pixels shaded = Pass(f.shader, image, {float(n), float(n), (f.lanczos ? 1.0f : 2.0f) / n, 0}, 0, target,
                               nullptr, corners);
    // A margin of 8 target pixels is 4 source pixels, more than the three-texel reach of the
    // Lanczos kernel, so edge handling does not enter the comparison.
    EXPECT_LE(Worst(shaded, expected, 2 * n, 8), 3) << f.shader;
  }
}

}  // namespace
