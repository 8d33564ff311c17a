// What the base pack's shaders compute, drawn on the headless device: one
// quad per pixel shader of the normal draw set-up over known texels, vertex
// colour and blend texel, compared with the stage formulas of the blend
// modes' stage sets (the modulating forms, since every library vertex
// carries a colour): the stage set's colour operation on the sampled (or
// inverted) colour times the vertex colour, times 4 for sets 3 and 6,
// premultiplied by the vertex alpha for sets 4-6, pulled toward white by the
// alpha for set 1; the alpha from the vertex, the texel, the cross-fade,
// the wipe border or the mask; the alpha test. The mask shaders and the
// texture blit are drawn the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvGraphicsD3D11.h"
#include "KvD3D11Headless.h"
#include "d3d11.h"

namespace {

// Static initialisation runs before main, so the variable is in place before any test makes a
// device. The last argument overwrites a value already in the environment, and setenv returns 0 on
// success, which SetUp asserts.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

struct Rgba {
  int r, g, b, a;
};

std::string Show(const Rgba& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

using kvtest::SafeRelease;

// The headless device as the back end's device, with the library shader set,
// the input layouts and the blit's objects.
class GoldenRig : public ::testing::Test {
 protected:
  // Side length of the target in pixels. The screen matrix, the quad's corners, the viewport and
  // the pixel indexing in the tests are derived from it.
  static constexpr int kSize = 4;

  // The globals are copied before anything else is set up so that TearDown can put them back. Each
  // step that can fail is asserted, since drawing with a missing shader, layout or view would only
  // show up later as wrong pixels. TearDown also runs after a failed assertion here.
  void SetUp() override {
    ASSERT_TRUE(g_software);
    saved_ = DirectX;
    savedSettings_ = D3D11Settings;
    headless_ = std::make_unique<kvtest::D3D11HeadlessDevice>();
    ASSERT_TRUE(headless_->Ok());
    device_ = headless_->device;
    context_ = headless_->context;
    ASSERT_EQ(Graphics_D3D11_Shader_CreateLibrarySet(), 0);
    ASSERT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
    ASSERT_EQ(Graphics_D3D11_BlitTexture_Initialize(), 0);
    target_ = Texture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                      nullptr);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, nullptr, &targetView_), S_OK);
    // The sizes match what is uploaded: 64 floats are 256 bytes, 72 floats are 288, and
    // PixelConstants is 80. UpdateSubresource without a box reads as many bytes as the buffer
    // holds, so a shorter source array would be read past its end.
    vsTransform_ = Constants(256);
    vsTexture_ = Constants(288);
    psPixel_ = Constants(80);
    // Screen matrix columns: pixels to clip space.
    float transform[64] = {};
    // Each row of four is dotted with (x, y, z, 1) to give one clip coordinate. Pixel x = 0 gives
    // -1 and x = 4 gives 2 / 4 * 4 - 1 = 1; y is negated, so y = 0 gives 1, the top edge, and y =
    // 4 gives -1.
    const float columns[4][4] = {{2.0f / kSize, 0, 0, -1}, {0, -2.0f / kSize, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::memcpy(transform, columns, sizeof columns);
    context_->UpdateSubresource(vsTransform_, 0, nullptr, transform, 0, 0);
    float texture[72] = {};
    // Float 48 is the x of register 12 and float 53 the y of register 13, so u and v pass through
    // unchanged. Left at zero, both coordinates would collapse to 0.
    texture[48] = 1.0f;  // first column of the texture-coordinate matrix: identity
    texture[53] = 1.0f;
    context_->UpdateSubresource(vsTexture_, 0, nullptr, texture, 0, 0);
    // Six vertices of 40 bytes, the size of format 2, whose second coordinate pair ends at byte
    // 40. The narrower formats use the front of the same buffer.
    vertexBuffer_ = Buffer(6 * 40, D3D11_BIND_VERTEX_BUFFER);
  }
  // The order matters: the context lets go of its bindings, then the rig's objects and the back
  // end's are released while the device still exists, then the device goes, and the saved globals
  // come back last. The context is null when SetUp stopped before the device was ready.
  void TearDown() override {
    if (context_ != nullptr) context_->ClearState();  // bindings hold their objects
    SafeRelease(vertexBuffer_);
    SafeRelease(vsTransform_);
    SafeRelease(vsTexture_);
    SafeRelease(psPixel_);
    SafeRelease(targetView_);
    SafeRelease(target_);
    Graphics_D3D11_BlitTexture_Terminate();
    Graphics_D3D11_InputLayout_Standard_Release();
    Graphics_D3D11_Shader_ReleaseAll();
    Graphics_D3D11_SharedVertexBuffer_Release();
    headless_.reset();
    context_ = nullptr;
    device_ = nullptr;
    DirectX = saved_;
    D3D11Settings = savedSettings_;
  }

  // Makes a texture with one mip level and returns a reference the caller must release. With null
  // texels the contents are undefined until cleared or drawn. A pitch of 0 means tightly packed
  // four-byte texels; the one-byte mask has to pass its own.
  ID3D11Texture2D* Texture(int w, int h, DXGI_FORMAT format, UINT bind, const void* texels, int pitch = 0) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(w);
    desc.Height = static_cast<UINT>(h);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    D3D11_SUBRESOURCE_DATA data{texels, static_cast<UINT>(pitch != 0 ? pitch : w * 4), 0};
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture2D(&desc, texels != nullptr ? &data : nullptr, &texture), S_OK);
    return texture;
  }
  ID3D11ShaderResourceView* View(ID3D11Texture2D* texture) {
    ID3D11ShaderResourceView* view = nullptr;
    EXPECT_EQ(device_->CreateShaderResourceView(texture, nullptr, &view), S_OK);
    return view;
  }
  // Contents start undefined, so each buffer is filled by UpdateSubresource before a draw reads
  // it.
  ID3D11Buffer* Buffer(UINT bytes, UINT bind) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = bytes;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    ID3D11Buffer* buffer = nullptr;
    EXPECT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    return buffer;
  }
  ID3D11Buffer* Constants(UINT bytes) { return Buffer(bytes, D3D11_BIND_CONSTANT_BUFFER); }

  void Clear(const Rgba& c) {
    // The target is an 8-bit normalised format, so a channel such as 10 becomes 10 / 255 here and
    // is stored as 10 again. An untouched pixel can therefore be compared with the same Rgba.
    const float colour[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    context_->ClearRenderTargetView(targetView_, colour);
  }
  // The target's pixels, row by row.
  std::vector<Rgba> Read(ID3D11Texture2D* texture, int w, int h) {
    // The texture's own width, not w, gives the row length of the bytes read back, so a region
    // smaller than the texture is still indexed correctly.
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const std::vector<uint8_t> bytes = headless_->ReadTexture(texture);
    std::vector<Rgba> out;
    // A short read-back gives an empty vector instead of reading beyond the bytes. Callers index
    // the result directly and so depend on the full size.
    if (bytes.size() < static_cast<size_t>(desc.Width) * desc.Height * 4) return out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * desc.Width + x) * 4];
        out.push_back({p[0], p[1], p[2], p[3]});
      }
    return out;
  }

  // One quad over the whole target in vertex format 0, 1 or 2 (colour in
  // memory as blue, green, red, alpha), drawn with the library's vertex
  // shader of the format and the given pixel shader.
  void DrawQuad(int format, const Rgba& colour, ID3D11PixelShader* shader) {
    // Two triangles, upper left and lower right, sharing a diagonal. Both run clockwise on screen,
    // so the default back-face culling keeps them both.
    static const float corners[6][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}, {0, kSize}, {kSize, 0}};
    // The stride comes from the library's own layout table, so the vertices are packed as the
    // input layout bound below expects.
    const int stride = D3D11VertexLayouts[format].stride;
    std::vector<uint8_t> bytes(6 * 40);  // the whole vertex buffer, whatever the format
    for (int i = 0; i < 6; ++i) {
      uint8_t* v = &bytes[static_cast<size_t>(i * stride)];
      const float position[4] = {corners[i][0], corners[i][1], 0.0f, 1.0f};
      std::memcpy(v, position, sizeof position);
      const uint8_t bgra[4] = {static_cast<uint8_t>(colour.b), static_cast<uint8_t>(colour.g),
                               static_cast<uint8_t>(colour.r), static_cast<uint8_t>(colour.a)};
      std::memcpy(v + 16, bgra, 4);
      // Coordinates run from 0 to 1 across the quad, whatever the size of the texture.
      const float uv[2] = {corners[i][0] / kSize, corners[i][1] / kSize};
      if (format == 1) std::memcpy(v + 20, uv, sizeof uv);
      // Format 2 has a second colour at byte 20, which moves the coordinates to byte 24, and a
      // second pair at byte 32. Both pairs are equal, so image and blend texture are sampled at
      // the same place.
      if (format == 2) {
        std::memcpy(v + 20, bgra, 4);
        std::memcpy(v + 24, uv, sizeof uv);
        std::memcpy(v + 32, uv, sizeof uv);
      }
    }
    context_->UpdateSubresource(vertexBuffer_, 0, nullptr, bytes.data(), 0, 0);
    context_->OMSetRenderTargets(1, &targetView_, nullptr);
    D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
    context_->RSSetViewports(1, &viewport);
    // A null state turns blending off and writes all channels. The target then holds the shader's
    // own output, which the stage formulas describe; with blending on, the cleared colour would be
    // mixed in.
    context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    context_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->IASetInputLayout(D3D11Backend.standardLayouts[format]);
    const UINT strides[1] = {static_cast<UINT>(stride)}, offsets[1] = {0};
    context_->IASetVertexBuffers(0, 1, &vertexBuffer_, strides, offsets);
    ID3D11Buffer* vs[2] = {vsTransform_, vsTexture_};
    // The transform goes to vertex slot 1 and the texture matrix to slot 2; the pixel constants
    // use slot 1 of the pixel stage, which is numbered separately.
    context_->VSSetConstantBuffers(1, 2, vs);
    context_->PSSetConstantBuffers(1, 1, &psPixel_);
    context_->VSSetShader(D3D11Backend.baseVertexShaders[format], nullptr, 0);
    context_->PSSetShader(shader, nullptr, 0);
    context_->Draw(6, 0);
  }

  graphicstest::LogScope log_;  // the set-ups log; the log's folder is this test's own
  // Copies of the globals as they were before SetUp, written back at the end of TearDown.
  DirectXObjects saved_;
  D3D11DeviceSettings savedSettings_;
  std::unique_ptr<kvtest::D3D11HeadlessDevice> headless_;
  // Device and context are borrowed from headless_ and not released here; the objects below them
  // are owned by the rig and released in TearDown.
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* target_ = nullptr;
  ID3D11RenderTargetView* targetView_ = nullptr;
  ID3D11Buffer* vsTransform_ = nullptr;
  ID3D11Buffer* vsTexture_ = nullptr;
  ID3D11Buffer* psPixel_ = nullptr;
  ID3D11Buffer* vertexBuffer_ = nullptr;
};

// The pixel constant buffer's layout.
struct PixelConstants {
  // Each line of this struct fills one 16-byte register, 80 bytes in all, the size of psPixel_. A
  // member added or moved would shift what the shaders read. For the cross-fade, w holds the
  // ratio; for the wipe, z holds the scale and w the offset.
  float factor[4];
  // The reference is a fraction, 120 / 255 for 120, while Passes compares whole 8-bit values.
  float mulAlpha, reference, unused[2];
  // func uses the same numbers as the cases of Passes.
  int32_t func, switch1, switch2, unused2;
  float ignore[4];
  float add[4];
};

// Alpha-test comparison on 8-bit values.
bool Passes(int func, int alpha, int reference) {
  // The numbers follow Direct3D's comparison functions, from 1 for never to 8 for always, which
  // falls to the default.
  switch (func) {
    case 1: return false;
    case 2: return alpha < reference;
    case 3: return alpha == reference;
    case 4: return alpha <= reference;
    case 5: return alpha > reference;
    case 6: return alpha != reference;
    case 7: return alpha >= reference;
    default: return true;
  }
}

// Wipe border values: scale s and offset w of the border size's row.
void Wipe(int p, int n, double* s, double* w) {
  // Border sizes fall into three rows: up to 64, up to 128, and above.
  int scale = n <= 64 ? 1280 : n <= 128 ? 768 : 512;
  int threshold = n <= 64 ? 1024 : n <= 128 ? 512 : 256;
  int gain = n <= 64 ? 64 : n <= 128 ? 128 : 255;
  *s = n <= 64 ? 4.0 : n <= 128 ? 2.0 : 1.0;
  // The divisions are on integers and truncate, so their order must stay. For p = 100 and n = 32,
  // q = 1280 - 501 = 779, below 1024, and the offset is (255 - 193) / -255 = -62 / 255. For n =
  // 200, q = 512 - 200 = 312, and the offset is 56 * 255 / 256 = 55, so 55 / 255. At p = 255, q is
  // 0 and the offset -1, which hides everything; at p = 0 the scaled offset alone reaches 1.
  int q = scale - scale * p / 255;
  *w = q >= threshold ? ((q - threshold) * gain / 256) / 255.0 : (255 - q * 255 / threshold) / -255.0;
}

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// The channels are fractions of 1, not yet rounded. When drawn is false they are ignored and the
// cleared colour is expected.
struct Expectation {
  bool drawn;
  double r, g, b, a;
};

// group -1: untextured. Texel t, blend texel bt, vertex colour d (0-1).
Expectation Expect(int group, int k, int ignore, int noAlpha, int test, const double* t, const double* bt,
                   const double* d, double ratio, double wipeScale, double wipeOffset, int func, int reference) {
  // Group 0 is a single texture, 1 the cross-fade, 2 the wipe and 3 the mask by the blend texel's
  // alpha; k is the stage set. With the test's inputs, group 0 and k = 0 give red 200 * 128 / 255
  // = 100 and alpha 160 * 200 / 255 = 125.
  double c[3], alpha;
  bool inverted = k == 2 || k == 5;
  if (group < 0) {
    for (int i = 0; i < 3; ++i) c[i] = inverted ? 1.0 - d[i] : d[i];
    alpha = d[3];
  } else {
    double x[4];
    for (int i = 0; i < 4; ++i) x[i] = t[i];
    // The cross-fade mixes all four channels before the stage set applies. With a ratio of 96 /
    // 255, red goes from 200 to about 211 and alpha from 160 to about 134.
    if (group == 1)
      for (int i = 0; i < 4; ++i) x[i] = t[i] * (1.0 - ratio) + bt[i] * ratio;
    if (group == 3) x[3] = t[3] * bt[3];
    // Ignoring the texel colour takes precedence over inverting it: the factor is then 1 and the
    // vertex colour alone remains.
    for (int i = 0; i < 3; ++i) c[i] = (ignore ? 1.0 : inverted ? 1.0 - x[i] : x[i]) * d[i];
    // noAlpha drops the texel's alpha for groups 0 and 2; groups 1 and 3 use x[3] regardless,
    // since it carries the fade or the mask.
    if (group == 0)
      alpha = noAlpha ? d[3] : x[3] * d[3];
    else if (group == 2)
      alpha = Clamp01(Clamp01(bt[3] + wipeOffset) * wipeScale) * d[3] * (noAlpha ? 1.0 : t[3]);
    else
      alpha = x[3] * d[3];
  }
  // The order counts. For k = 6, red 100 times 4 is clamped to 255 and then multiplied by 200 /
  // 255, giving 200; premultiplying first would end at 255. Sets 4-6 use the vertex alpha, while
  // set 1 uses the combined alpha: red 100 at alpha 125 is pulled to about 179.
  for (int i = 0; i < 3; ++i) {
    if (k == 3 || k == 6) c[i] = std::min(1.0, 4.0 * c[i]);
    if (k >= 4) c[i] *= d[3];
    if (k == 1) c[i] = 1.0 + (c[i] - 1.0) * alpha;
  }
  int a8 = static_cast<int>(std::lround(alpha * 255.0));
  // Without the test flag the comparison is fixed at greater, still against the reference. Alpha
  // 125 against 120 is thus drawn with test 0, but dropped with test 1 and function 2, less.
  bool drawn = Passes(test ? func : 5, a8, reference);
  return {drawn, c[0], c[1], c[2], alpha};
}

// One step per channel is allowed, because the shader's float arithmetic and the double formulas
// may round to neighbouring 8-bit values.
bool Near(const Rgba& got, const Rgba& want) {
  return std::abs(got.r - want.r) <= 1 && std::abs(got.g - want.g) <= 1 && std::abs(got.b - want.b) <= 1 &&
         std::abs(got.a - want.a) <= 1;
}

// For each pass the pixel constants are written once, then the shaders of that group are drawn one
// by one over a fresh background and compared with Expect.
TEST_F(GoldenRig, EveryNormalPixelShaderComputesItsStageSet) {
  const Rgba texel{200, 100, 50, 160}, blendTexel{230, 180, 220, 90}, vertex{128, 192, 255, 200}, dest{10, 20, 30, 40};
  const double t[4] = {200 / 255.0, 100 / 255.0, 50 / 255.0, 160 / 255.0};
  const double bt[4] = {230 / 255.0, 180 / 255.0, 220 / 255.0, 90 / 255.0};
  const double d[4] = {128 / 255.0, 192 / 255.0, 255 / 255.0, 200 / 255.0};
  const uint8_t texelBytes[4] = {200, 100, 50, 160}, blendBytes[4] = {230, 180, 220, 90};
  // One-texel textures give the same sample at any coordinate, so filtering and addressing can't
  // affect the results.
  ID3D11Texture2D* image = Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texelBytes);
  ID3D11Texture2D* blend = Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, blendBytes);
  ID3D11ShaderResourceView* views[2] = {View(image), View(blend)};
  // Slot 0 is the image and slot 1 the blend texture. DrawQuad doesn't touch these slots, so
  // binding them once is enough.
  context_->PSSetShaderResources(0, 2, views);
  // The reference 120 lies between the alphas that occur, such as 125 for the plain texture and
  // 105 for the cross-fade, so both outcomes of the test are seen.
  const int ratio8 = 96, border = 100, testFunc = 2, testRef = 120;
  int checked = 0;
  // Group 2 runs once per wipe border size.
  struct Pass {
    int group, borderSize;
  };
  // Border size 1 keeps scale 1 and offset 0, so the blend alpha is used as it is; 32, 100 and 200
  // each take a different row of Wipe.
  const Pass passes[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {2, 32}, {2, 100}, {2, 200}, {3, 0}};
  for (const Pass& pass : passes) {
    PixelConstants constants{};
    double ratio = 0, wipeScale = 1, wipeOffset = 0;
    if (pass.group == 1) {
      ratio = ratio8 / 255.0;
      const float f[4] = {1, 1, 1, static_cast<float>(ratio8 / 255.0)};
      std::memcpy(constants.factor, f, sizeof f);
    } else if (pass.group == 2) {
      if (pass.borderSize > 1) Wipe(border, pass.borderSize, &wipeScale, &wipeOffset);
      const float f[4] = {0, 0, static_cast<float>(wipeScale), static_cast<float>(wipeOffset)};
      std::memcpy(constants.factor, f, sizeof f);
    }
    constants.reference = testRef / 255.0f;
    constants.func = testFunc;
    context_->UpdateSubresource(psPixel_, 0, nullptr, &constants, 0, 0);
    for (int k = 0; k < 7; ++k) {
      for (int ignore = 0; ignore < 2; ++ignore) {
        for (int noAlpha = 0; noAlpha < 2; ++noAlpha) {
          for (int test = 0; test < 2; ++test) {
            // Untextured shaders have no texel to ignore, so they run for one combination of these
            // two flags: 7 * 2 = 14 draws.
            if (pass.group < 0 && (ignore || noAlpha)) continue;
            // A textured group holds 7 * 2 * 2 * 2 = 56 shaders, with the test flag varying
            // fastest. Group 2, k = 3, ignore 1, noAlpha 0, test 1 is 112 + 29 = 141.
            ID3D11PixelShader* shader =
                pass.group < 0 ? D3D11Shaders.untextured[k * 2 + test]
                               : D3D11Shaders.textured[pass.group * 56 + ((k * 2 + ignore) * 2 + noAlpha) * 2 + test];
            Expectation e = Expect(pass.group, k, ignore, noAlpha, test, t, bt, d, ratio, wipeScale, wipeOffset,
                                   testFunc, test ? testRef : testRef);
            // Clearing before each draw makes a dropped pixel show dest instead of the previous
            // shader's output.
            Clear(dest);
            // Groups 1 to 3 sample a second texture and need the second coordinate pair of format
            // 2.
            DrawQuad(pass.group < 0 ? 0 : pass.group == 0 ? 1 : 2, vertex, shader);
            // Index 5 is pixel (1, 1), away from the edges. The quad is uniform, so one pixel
            // speaks for it.
            Rgba got = Read(target_, kSize, kSize)[kSize + 1];
            Rgba want = e.drawn ? Rgba{static_cast<int>(std::lround(e.r * 255)), static_cast<int>(std::lround(e.g * 255)),
                                       static_cast<int>(std::lround(e.b * 255)), static_cast<int>(std::lround(e.a * 255))}
                                : dest;
            EXPECT_TRUE(Near(got, want)) << "group " << pass.group << " border " << pass.borderSize << " k " << k
                                         << " i " << ignore << " n " << noAlpha << " a " << test << ": got "
                                         << Show(got) << ", expected " << Show(want);
            ++checked;
          }
        }
      }
    }
  }
  // One untextured pass and seven textured ones, 406 draws; this fails if a loop or the skip above
  // leaves some out.
  EXPECT_EQ(checked, 14 + 56 * 7);
  for (ID3D11ShaderResourceView*& v : views) SafeRelease(v);
  SafeRelease(image);
  SafeRelease(blend);
}

TEST_F(GoldenRig, MaskShadersKeepOrDropByTheMask) {
  // Drawn colours 2 x 2, the mask bytes 0, 1, 128, 255 over them.
  const uint8_t drawn[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  const uint8_t maskBytes[4] = {0, 1, 128, 255};
  const Rgba dest{10, 20, 30, 40};
  ID3D11Texture2D* source = Texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, drawn);
  // One byte per texel, so the pitch is 2 and not the default of 8.
  ID3D11Texture2D* mask = Texture(2, 2, DXGI_FORMAT_R8_UNORM, D3D11_BIND_SHADER_RESOURCE, maskBytes, 2);
  ID3D11ShaderResourceView* sourceView = View(source);
  ID3D11ShaderResourceView* maskView = View(mask);
  // The target is as large as the source, so each texel lands on one pixel and i indexes source,
  // mask and result alike.
  ID3D11Texture2D* small = Texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, nullptr);
  ID3D11RenderTargetView* smallView = nullptr;
  ASSERT_EQ(device_->CreateRenderTargetView(small, nullptr, &smallView), S_OK);
  for (int reverse = 0; reverse < 2; ++reverse) {
    const float colour[4] = {dest.r / 255.0f, dest.g / 255.0f, dest.b / 255.0f, dest.a / 255.0f};
    context_->ClearRenderTargetView(smallView, colour);
    Graphics_D3D11_BlitTexture(source, sourceView, nullptr, small, smallView, nullptr, 0, 0, nullptr,
                               reverse ? D3D11Shaders.reverseMask : D3D11Shaders.mask, mask, maskView, nullptr,
                               nullptr, nullptr, nullptr, 0);
    std::vector<Rgba> got = Read(small, 2, 2);
    for (int i = 0; i < 4; ++i) {
      // A mask byte of 0 keeps the drawn colour and any other value, even 1, drops it; the reverse
      // shader swaps the two.
      bool keep = (maskBytes[i] == 0) != (reverse != 0);
      Rgba want = keep ? Rgba{drawn[i * 4], drawn[i * 4 + 1], drawn[i * 4 + 2], drawn[i * 4 + 3]} : dest;
      EXPECT_TRUE(Near(got[i], want)) << "reverse " << reverse << " pixel " << i << ": " << Show(got[i]);
    }
  }
  // Mask graphs: the channel (alpha, red, green, blue) gives the alpha,
  // mixed over the target by the alpha blend.
  const uint8_t graphBytes[16] = {0, 64, 128, 255, 255, 128, 64, 0, 32, 96, 160, 224, 200, 100, 50, 10};
  ID3D11Texture2D* graph = Texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, graphBytes);
  ID3D11ShaderResourceView* graphView = View(graph);
  for (int reverse = 0; reverse < 2; ++reverse) {
    for (int channel = 0; channel < 4; ++channel) {
      const float colour[4] = {dest.r / 255.0f, dest.g / 255.0f, dest.b / 255.0f, dest.a / 255.0f};
      context_->ClearRenderTargetView(smallView, colour);
      ID3D11PixelShader* shader =
          reverse ? D3D11Shaders.reverseMaskGraph[channel] : D3D11Shaders.maskGraph[channel];
      Graphics_D3D11_BlitTexture(source, sourceView, nullptr, small, smallView, nullptr, 0, 1, nullptr, shader, graph,
                                 graphView, nullptr, nullptr, nullptr, nullptr, 0);
      std::vector<Rgba> got = Read(small, 2, 2);
      // Byte position of each channel number within a texel stored as red, green, blue, alpha.
      static const int kByte[4] = {3, 0, 1, 2};  // alpha, red, green, blue
      for (int i = 0; i < 4; ++i) {
        double ch = graphBytes[i * 4 + kByte[channel]] / 255.0;
        // As with the byte mask, 0 in the plain form means fully drawn, so the opacity is 1 - ch.
        // For green 64 in pixel 0, a is 191 / 255 and red becomes 191 + 2.5, about 194.
        double a = reverse ? ch : 1.0 - ch;
        const int dd[4] = {dest.r, dest.g, dest.b, dest.a};
        int w[4];
        for (int j = 0; j < 3; ++j) w[j] = static_cast<int>(std::lround(drawn[i * 4 + j] * a + dd[j] * (1.0 - a)));
        // The blend multiplies the source's alpha by itself too, hence a * a. In the same example
        // this is 143 + 10 = 153.
        w[3] = static_cast<int>(std::lround((a * a + (1.0 - a) * (dd[3] / 255.0)) * 255.0));
        Rgba want{w[0], w[1], w[2], w[3]};
        EXPECT_TRUE(Near(got[i], want)) << "reverse " << reverse << " channel " << channel << " pixel " << i
                                        << ": got " << Show(got[i]) << ", expected " << Show(want);
      }
    }
  }
  SafeRelease(graphView);
  SafeRelease(graph);
  SafeRelease(smallView);
  SafeRelease(small);
  SafeRelease(sourceView);
  SafeRelease(maskView);
  SafeRelease(source);
  SafeRelease(mask);
}

TEST_F(GoldenRig, BlitScalesTheWholeSourceAndBlendsAlpha) {
  // A 2 x 2 source onto the 4 x 4 target: each texel covers a 2 x 2 block.
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 64};
  ID3D11Texture2D* source = Texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texels);
  ID3D11ShaderResourceView* view = View(source);
  Clear({0, 0, 0, 0});
  EXPECT_EQ(Graphics_D3D11_BlitTexture(source, view, nullptr, target_, targetView_, nullptr, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            0);
  std::vector<Rgba> got = Read(target_, kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Pixel (3, 1) reads texel 1. Within a tolerance of one step this holds only for point
      // sampling, as linear filtering would mix neighbours. With blending off, the texel of alpha
      // 0 is copied like the others.
      const uint8_t* s = &texels[((y / 2) * 2 + x / 2) * 4];
      Rgba want{s[0], s[1], s[2], s[3]};
      EXPECT_TRUE(Near(got[y * kSize + x], want)) << x << ", " << y << ": " << Show(got[y * kSize + x]);
    }
  }
  // With the alpha blend over a target of (40, 80, 120, 200): colour a s +
  // (1 - a) d, alpha a a + (1 - a) d.
  const Rgba dest{40, 80, 120, 200};
  Clear(dest);
  Graphics_D3D11_BlitTexture(source, view, nullptr, target_, targetView_, nullptr, 0, 1, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  got = Read(target_, kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* s = &texels[((y / 2) * 2 + x / 2) * 4];
      // For texel 1, alpha 128, green becomes 128 + 80 * 127 / 255, about 168, and alpha 64 + 100,
      // about 164.
      double a = s[3] / 255.0;
      const int dd[4] = {dest.r, dest.g, dest.b, dest.a};
      int w[4];
      for (int j = 0; j < 3; ++j) w[j] = static_cast<int>(std::lround(s[j] * a + dd[j] * (1.0 - a)));
      w[3] = static_cast<int>(std::lround((a * a + (1.0 - a) * dd[3] / 255.0) * 255.0));
      Rgba want{w[0], w[1], w[2], w[3]};
      EXPECT_TRUE(Near(got[y * kSize + x], want)) << x << ", " << y << ": got " << Show(got[y * kSize + x])
                                                  << ", expected " << Show(want);
    }
  }
  // Explicit corners: the eight-coordinate path, here the left half of the
  // source stretched over the target.
  float corners[4 * 21] = {};
  // Each corner takes 21 floats: x and y at 0 and 1, and eight coordinate pairs from 5 to 20.
  // Floats 2 to 4 stay zero.
  const float xy[4][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}};
  const float uv[4][2] = {{0, 0}, {0.5f, 0}, {0, 1}, {0.5f, 1}};
  for (int i = 0; i < 4; ++i) {
    corners[i * 21] = xy[i][0];
    corners[i * 21 + 1] = xy[i][1];
    // The eight pairs are filled alike, so the result doesn't depend on which of them is sampled.
    for (int k = 0; k < 8; ++k) {
      corners[i * 21 + 5 + k * 2] = uv[i][0];
      corners[i * 21 + 6 + k * 2] = uv[i][1];
    }
  }
  Clear({0, 0, 0, 0});
  Graphics_D3D11_BlitTexture(source, view, nullptr, target_, targetView_, nullptr, 0, 0, nullptr, nullptr, nullptr,
                             nullptr, nullptr, corners, nullptr, nullptr, 0);
  got = Read(target_, kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // x no longer matters: even at x = 3, u is 3.5 / 4 * 0.5 = 0.44, still inside the left
      // texel. Only the row changes, so y = 3 reads texel 2.
      const uint8_t* s = &texels[((y / 2) * 2) * 4];
      Rgba want{s[0], s[1], s[2], s[3]};
      EXPECT_TRUE(Near(got[y * kSize + x], want)) << x << ", " << y << ": " << Show(got[y * kSize + x]);
    }
  }
  // Destination rectangles wholly outside the target draw nothing.
  const RECT outside[] = {{kSize, 0, kSize + 4, kSize}, {-6, -6, -2, -2}, {0, kSize + 1, kSize, kSize + 5}};
  for (const RECT& r : outside) {
    Clear(dest);
    Graphics_D3D11_BlitTexture(source, view, nullptr, target_, targetView_, &r, 0, 0, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    got = Read(target_, kSize, kSize);
    for (int i = 0; i < kSize * kSize; ++i) {
      EXPECT_TRUE(Near(got[i], dest)) << "rectangle " << r.left << ", " << r.top << " pixel " << i << ": "
                                      << Show(got[i]);
    }
  }
  SafeRelease(view);
  SafeRelease(source);
}

}  // namespace
