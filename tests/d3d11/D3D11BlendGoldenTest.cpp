// The blend states the back end's blend table builds, drawn on the headless
// device: every blend mode 0-37, with and without keep-destination-alpha,
// one quad of a known colour (the generator's test pack: the colour vertex
// shader and the plain fill) over a cleared destination. The expected pixel
// comes from the blend modes' equations of the draw settings (source S with
// alpha As, destination D with alpha Ad), evaluated here in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvArchive_Codec.h"
#include "KvGraphicsD3D11.h"
#include "KvShaderPacks.h"
#include "KvD3D11Headless.h"
#include "d3d11.h"

namespace d3d11blendgoldentest {

namespace {

const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

struct Rgba {
  int r, g, b, a;
};

using kvtest::SafeRelease;

// One colour channel pair: source value s with source alpha as, destination
// value d with destination alpha ad, and the source colour channel cs and
// destination colour channel cd for the modes that weigh one channel by
// another's colour. All 0-1.
struct Channel {
  double s, as, d, ad;
};

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// The equations of blend modes 0-37 for the colour channels (alpha = false)
// or the alpha channel (alpha = true), "same" rows applying the colour
// equation to the alphas. s and d are the channel's source and destination
// values; as and ad the alphas.
double Equation(int mode, bool alpha, const Channel& c) {
  const double S = c.s, D = c.d, As = c.as, Ad = c.ad;
  switch (mode) {
    case 0:
    case 6:
    case 7:
      return S;
    case 1:
    case 10:
    case 12:
      return S * As + D * (1 - As);
    case 2:
    case 5:
    case 13:
      return S * As + D;
    case 3:
    case 9:
      return alpha ? S * (1 - Ad) : S * (1 - D);
    case 4:
    case 11:
      return alpha ? D * As : D * S;
    case 8:
      return D;
    case 14:
      return S;
    case 15:
    case 17:
    case 20:
    case 21:
    case 24:
      return S + D * (1 - As);
    case 16:
      return D - S * As;
    case 18:
    case 22:
      return S + D;
    case 19:
      return D - S;
    case 23:
      return 0;
    case 25:
      return alpha ? D : S + D;
    case 26:
      return alpha ? D : S * D + D * (1 - As);
    case 27:
      return alpha ? D * (1 - As) : D * (1 - S);
    case 28:
      return alpha ? S + D * (1 - As) : S * As + D * (1 - As);
    case 29:
      return alpha ? S + D : S * As + D;
    case 30:
      return alpha ? S * (1 - As) + D * (1 - As) : S * D + D * (1 - As);
    case 31:
      return alpha ? S * (1 - As) + D * (1 - As) : S + D * (1 - S);
    case 33:
      return alpha ? S : D;
    case 34:
      return alpha ? S * (1 - Ad) : D;
    case 35:
      return alpha ? D * As : D;
    case 36:
      return alpha ? S * (1 - Ad) : D * As;
    case 37:
      return D * As;
    default:
      return -1;
  }
}

// Mode 32's seven values in the library's numbering: blend enable, source
// and destination colour factor, colour operation, source and destination
// alpha factor, alpha operation.
struct Custom {
  int enable, source, dest, op, alphaSource, alphaDest, alphaOp;
};

double Factor(int code, bool alpha, const Channel& c, double cs, double cd) {
  switch (code) {
    case 0: return 0;
    case 1: return 1;
    case 2: return cs;
    case 3: return 1 - cs;
    case 4: return c.as;
    case 5: return 1 - c.as;
    case 6: return cd;
    case 7: return 1 - cd;
    case 8: return c.ad;
    case 9: return 1 - c.ad;
    case 10: return alpha ? 1 : std::min(c.as, 1 - c.ad);  // saturated source alpha
    default: return 0;
  }
}

double Operation(int op, double s, double d) {
  switch (op) {
    case 0: return s + d;
    case 1: return s - d;
    case 2: return d - s;
    case 3: return std::min(s, d);
    case 4: return std::max(s, d);
    default: return 0;
  }
}

double CustomEquation(const Custom& k, bool alpha, const Channel& c) {
  if (!k.enable) return c.s;
  int source = alpha ? k.alphaSource : k.source, dest = alpha ? k.alphaDest : k.dest, op = alpha ? k.alphaOp : k.op;
  // The colour factors of the alpha channel are its alphas.
  double s = c.s * Factor(source, alpha, c, c.s, c.d), d = c.d * Factor(dest, alpha, c, c.s, c.d);
  if (op == 3 || op == 4) s = c.s, d = c.d;  // minimum and maximum ignore the factors
  return Operation(op, s, d);
}

int ToByte(double v) { return static_cast<int>(std::lround(Clamp01(v) * 255.0)); }

Rgba Expect(int mode, int keep, const Custom& custom, const Rgba& src, const Rgba& dst) {
  const double as = src.a / 255.0, ad = dst.a / 255.0;
  auto channel = [&](int s, int d, bool alpha) {
    Channel c{s / 255.0, as, d / 255.0, ad};
    if (alpha && keep) return ToByte(c.d);
    return ToByte(mode == 32 ? CustomEquation(custom, alpha, c) : Equation(mode, alpha, c));
  };
  return Rgba{channel(src.r, dst.r, false), channel(src.g, dst.g, false), channel(src.b, dst.b, false),
              channel(src.a, dst.a, true)};
}

// The headless device as the back end's device; a 2 x 2 target.
class D3D11BlendGolden : public ::testing::Test {
 protected:
  static constexpr int kSize = 2;

  void SetUp() override {
    ASSERT_TRUE(g_software);
    saved_ = DirectX;
    savedState_ = D3D11State;
    headless_ = std::make_unique<kvtest::D3D11HeadlessDevice>();
    ASSERT_TRUE(headless_->Ok());
    device_ = headless_->device;
    context_ = headless_->context;

    // The test pack: slot 0 the colour vertex shader without texture
    // coordinates, slot 3 the fill pixel shader without texture or test.
    std::string text(KvShaderPack_Test);
    int64_t packed = DecodeBase64Blob(text.data(), text.data());
    ASSERT_GT(packed, 0);
    int64_t size = LzUnpack(text.data(), nullptr);
    ASSERT_GT(size, 0);
    pack_.resize(static_cast<size_t>(size));
    ASSERT_EQ(LzUnpack(text.data(), pack_.data()), size);
    std::vector<D3D11ShaderCode> slots(KvShaderPack_Test_Slots);
    ASSERT_TRUE(Graphics_D3D11_ShaderPack_LayOut(pack_.data(), size, KvShaderPack_Test_Slots, slots.data()));
    ASSERT_EQ(device_->CreateVertexShader(slots[0].code, static_cast<SIZE_T>(slots[0].size), nullptr, &vertex_), S_OK);
    ASSERT_EQ(device_->CreatePixelShader(slots[3].code, static_cast<SIZE_T>(slots[3].size), nullptr, &pixel_), S_OK);
    const D3D11_INPUT_ELEMENT_DESC elements[2] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ASSERT_EQ(device_->CreateInputLayout(elements, 2, slots[0].code, static_cast<SIZE_T>(slots[0].size), &layout_),
              S_OK);

    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = kSize;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &target_), S_OK);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, nullptr, &targetView_), S_OK);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &staging_), S_OK);
    D3D11_BUFFER_DESC buffer{};
    buffer.ByteWidth = 4 * 20;
    buffer.Usage = D3D11_USAGE_DEFAULT;
    buffer.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    ASSERT_EQ(device_->CreateBuffer(&buffer, nullptr, &vertices_), S_OK);
    buffer.ByteWidth = 16;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    const float zero[4] = {};
    D3D11_SUBRESOURCE_DATA data{zero, 0, 0};
    ASSERT_EQ(device_->CreateBuffer(&buffer, &data, &offset_), S_OK);

    context_->OMSetRenderTargets(1, &targetView_, nullptr);
    D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
    context_->RSSetViewports(1, &viewport);
    context_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    context_->IASetInputLayout(layout_);
    const UINT stride = 20, offset = 0;
    context_->IASetVertexBuffers(0, 1, &vertices_, &stride, &offset);
    context_->VSSetConstantBuffers(0, 1, &offset_);
    context_->VSSetShader(vertex_, nullptr, 0);
    context_->PSSetShader(pixel_, nullptr, 0);
  }
  void TearDown() override {
    if (context_ != nullptr) context_->ClearState();
    Graphics_D3D11_StateCache_ReleaseBlendStates();
    SafeRelease(vertices_);
    SafeRelease(offset_);
    SafeRelease(layout_);
    SafeRelease(vertex_);
    SafeRelease(pixel_);
    SafeRelease(staging_);
    SafeRelease(targetView_);
    SafeRelease(target_);
    headless_.reset();
    context_ = nullptr;
    device_ = nullptr;
    D3D11State = savedState_;
    DirectX = saved_;
  }

  // Clears to the destination, draws the source over the whole target and
  // reads the top-left pixel back.
  Rgba Draw(const Rgba& src, const Rgba& dst) {
    const float clear[4] = {dst.r / 255.0f, dst.g / 255.0f, dst.b / 255.0f, dst.a / 255.0f};
    context_->ClearRenderTargetView(targetView_, clear);
    struct Vertex {
      float x, y, z, w;
      uint8_t rgba[4];
    } quad[4];
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int i = 0; i < 4; ++i) {
      quad[i] = Vertex{corners[i][0], corners[i][1], 0.5f, 1.0f,
                       {static_cast<uint8_t>(src.r), static_cast<uint8_t>(src.g), static_cast<uint8_t>(src.b),
                        static_cast<uint8_t>(src.a)}};
    }
    context_->UpdateSubresource(vertices_, 0, nullptr, quad, 0, 0);
    context_->Draw(4, 0);
    context_->CopyResource(staging_, target_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    const uint8_t* p = static_cast<const uint8_t*>(mapped.pData);
    Rgba out{p[0], p[1], p[2], p[3]};
    context_->Unmap(staging_, 0);
    return out;
  }

  graphicstest::LogScope log_;
  DirectXObjects saved_;
  D3D11StateCache savedState_;
  std::vector<uint8_t> pack_;
  std::unique_ptr<kvtest::D3D11HeadlessDevice> headless_;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11VertexShader* vertex_ = nullptr;
  ID3D11PixelShader* pixel_ = nullptr;
  ID3D11InputLayout* layout_ = nullptr;
  ID3D11Texture2D* target_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  ID3D11RenderTargetView* targetView_ = nullptr;
  ID3D11Buffer* vertices_ = nullptr;
  ID3D11Buffer* offset_ = nullptr;
};

std::string Show(const Rgba& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

TEST_F(D3D11BlendGolden, EveryModeWithAndWithoutKeepingTheDestinationAlpha) {
  // Source and destination pairs: mid values, and values that push the sums
  // over 1 and the differences below 0.
  const struct {
    Rgba src, dst;
  } pairs[] = {
      {{200, 100, 40, 90}, {60, 130, 200, 150}},
      {{30, 220, 128, 200}, {250, 10, 100, 40}},
  };
  // Mode 32: destination colour times source colour plus the destination
  // times one minus source alpha; alpha the larger of both.
  const Custom custom{1, 6, 5, 0, 1, 1, 4};
  int checked = 0;
  for (int mode = 0; mode < KV_D3D11_BLEND_MODES; ++mode) {
    for (int keep = 0; keep < 2; ++keep) {
      const Custom& k = custom;
      ASSERT_EQ(Graphics_D3D11_StateCache_SelectBlend(mode, k.enable, k.source, k.dest, k.op, k.alphaSource,
                                                      k.alphaDest, k.alphaOp, keep),
                0)
          << "mode " << mode;
      ASSERT_EQ(Graphics_D3D11_StateCache_BuildBlendState(), 0) << "mode " << mode;
      for (const auto& pair : pairs) {
        Rgba got = Draw(pair.src, pair.dst);
        Rgba want = Expect(mode, keep, custom, pair.src, pair.dst);
        EXPECT_LE(std::abs(got.r - want.r), 1) << "mode " << mode << " keep " << keep << ": got " << Show(got)
                                               << ", expected " << Show(want);
        EXPECT_LE(std::abs(got.g - want.g), 1) << "mode " << mode << " keep " << keep << ": got " << Show(got)
                                               << ", expected " << Show(want);
        EXPECT_LE(std::abs(got.b - want.b), 1) << "mode " << mode << " keep " << keep << ": got " << Show(got)
                                               << ", expected " << Show(want);
        EXPECT_LE(std::abs(got.a - want.a), 1) << "mode " << mode << " keep " << keep << ": got " << Show(got)
                                               << ", expected " << Show(want);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 38 * 2 * 2);
}

}  // namespace

}  // namespace d3d11blendgoldentest
