// One user pixel shader source, made into a Direct3D 11 blob and a Direct3D
// 9 blob, drawn over the library's own vertex stages on both back ends (the
// stand-ins over a headless GL core): what the 2D and the 3D vertex stage
// give the pixel shader comes under the same names on both, so the pictures
// are the same, and a name they do not write fails the draw with a log line;
// a shader that does not compile leaves the compiler's message in the log.
// A value reaches a pixel shader through a constant buffer on Direct3D 11
// and a register on Direct3D 9; a user vertex shader reads the shader
// textures under 3D draws on both, and 2D draws keep the library's.
// Every expected picture is worked out here from the shader's formula, with
// each back end's pixel centres (Direct3D 11 half a pixel in, Direct3D 9 on
// the integer coordinates).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KvD3D11Headless.h"
#include "KvD3D9Headless.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsShader.h"
#include "KvLog.h"
#include "KvTempDir.h"
#include "ShaderTestSupport.h"

namespace shaderbackendstest {
namespace {

constexpr int W = 32, H = 32;

using shadertest::Rgb;

// The back end under test and the blob suffix of its user shaders.
class BackEnd {
 public:
  virtual ~BackEnd() = default;
  virtual const char* Start() = 0;
  virtual void Clear(const Rgb& c) = 0;
  virtual std::vector<uint8_t> Read() = 0;  // RGBA, row after row
  virtual const char* BlobSuffix() const = 0;
  virtual double PixelCentre() const = 0;
};

class D3D11 final : public BackEnd {
 public:
  const char* Start() override { return rig_.Start(W, H); }
  void Clear(const Rgb& c) override { rig_.Clear(c.r, c.g, c.b, 255); }
  std::vector<uint8_t> Read() override { return rig_.Read(); }
  const char* BlobSuffix() const override { return ".blob"; }
  double PixelCentre() const override { return 0.5; }

 private:
  kvtest::D3D11HeadlessGraphics rig_;
};

class D3D9 final : public BackEnd {
 public:
  const char* Start() override { return rig_.Start(W, H); }
  void Clear(const Rgb& c) override { rig_.Clear(c.r, c.g, c.b); }
  std::vector<uint8_t> Read() override { return rig_.Read(); }
  const char* BlobSuffix() const override { return ".d3d9.blob"; }
  double PixelCentre() const override { return 0.0; }

 private:
  kvtest::D3D9HeadlessGraphics rig_;
};

// A colour as the front end stores it: blue, green, red, alpha in memory.
uint32_t Bgra(const Rgb& c) {
  return 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 |
         static_cast<uint32_t>(c.b);
}

// The quad over the pixels [kLeft, kRight) x [kTop, kBottom); its first
// coordinates run 0-1 left to right and top to bottom, its second ones
// right to left and top to bottom.
constexpr float kLeft = 4, kTop = 6, kRight = 28, kBottom = 26;
const Rgb kDiffuse{255, 128, 64}, kSpecular{64, 160, 255}, kBackground{10, 20, 30};
// Two 2 x 2 textures, texel (column, row).
const Rgb kTexture0[2][2] = {{{200, 40, 40}, {40, 200, 40}}, {{40, 40, 200}, {220, 220, 40}}};
const Rgb kTexture1[2][2] = {{{30, 90, 10}, {0, 20, 120}}, {{100, 0, 50}, {10, 10, 10}}};

double U(double x) { return (x - kLeft) / (kRight - kLeft); }
double V(double y) { return (y - kTop) / (kBottom - kTop); }

class ShaderBackEndsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvshaderbackends");
    LogSetFolder(dir_->Path().c_str());
    if (GetParam() == 0) backEnd_ = std::make_unique<D3D11>();
    else backEnd_ = std::make_unique<D3D9>();
    const char* failed = backEnd_->Start();
    ASSERT_EQ(failed, nullptr) << failed;
  }
  void TearDown() override {
    backEnd_.reset();
    LogStop();
    LogSetFolder("");
    dir_.reset();
  }

  std::string Blob(const std::string& name) const {
    return std::string(KV_SHADER_BLOBS) + "/" + name + backEnd_->BlobSuffix();
  }
  std::string Log() { return shadertest::ReadLog(dir_->Path()); }

  static int Texture(const Rgb (&texels)[2][2]) {
    std::vector<uint8_t> rgb;
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 2; ++column) {
        const Rgb& c = texels[column][row];
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)});
      }
    return CreateGraphFromRgbData(2, 2, 0, rgb.data(), nullptr, -1);
  }

  // shift moves the corners right and down, their coordinates stay.
  std::vector<ShaderVertex2D> Quad2D(float shift = 0) const {
    auto at = [shift](float x, float y) {
      return ShaderVertex2D{x + shift, y + shift, 0, 1, Bgra(kDiffuse), Bgra(kSpecular), static_cast<float>(U(x)),
                            static_cast<float>(V(y)), static_cast<float>(1 - U(x)), static_cast<float>(V(y))};
    };
    return {at(kLeft, kTop),  at(kRight, kTop),    at(kLeft, kBottom),
            at(kRight, kTop), at(kRight, kBottom), at(kLeft, kBottom)};
  }

  // The same quad in 3D: with the identity view and projection a world
  // point is its own clip point, which the screen spans from -1 to 1.
  std::vector<ShaderVertex3D> Quad3D() const {
    auto at = [](float x, float y) {
      ShaderVertex3D v{};
      v.position = {x / W * 2 - 1, 1 - y / H * 2, 0.5f};
      v.normal = {0, 0, -1};
      v.diffuse = Bgra(kDiffuse);
      v.specular = Bgra(kSpecular);
      v.u = static_cast<float>(U(x)), v.v = static_cast<float>(V(y));
      v.su = static_cast<float>(1 - U(x)), v.sv = static_cast<float>(V(y));
      return v;
    };
    return {at(kLeft, kTop),  at(kRight, kTop),    at(kLeft, kBottom),
            at(kRight, kTop), at(kRight, kBottom), at(kLeft, kBottom)};
  }

  static void IdentityCamera() {
    Matrix4F identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
    ASSERT_EQ(LoadCameraViewMatrix(&identity), 0);
    ASSERT_EQ(SetCameraProjectionMatrix(&identity), 0);
  }

  // Compares the screen with expect(x, y) within one step per channel.
  ::testing::AssertionResult ScreenIs(const std::function<Rgb(int, int)>& expect) {
    return shadertest::PictureIs(backEnd_->Read(), W, H, expect, 1);
  }

  // inside(x, y, u, v): the quad's colour at a pixel whose centre lies in it,
  // from its coordinates there; the background elsewhere.
  std::function<Rgb(int, int)> Picture(const std::function<Rgb(double, double)>& inside) const {
    const double centre = backEnd_->PixelCentre();
    return [=](int x, int y) {
      const double cx = x + centre, cy = y + centre;
      if (cx < kLeft || cx >= kRight || cy < kTop || cy >= kBottom) return kBackground;
      return inside(U(cx), V(cy));
    };
  }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  std::unique_ptr<BackEnd> backEnd_;
};

int Channel(double v) { return static_cast<int>(std::lround(std::min(1.0, v) * 255)); }

TEST_P(ShaderBackEndsTest, OnePixelShaderSourceReadsTheSameInputsFromThe2DAnd3DVertexStages) {
  const int t0 = Texture(kTexture0), t1 = Texture(kTexture1);
  ASSERT_GE(t0, 0);
  ASSERT_GE(t1, 0);
  ASSERT_EQ(BindShaderTexture(0, t0), 0);
  ASSERT_EQ(BindShaderTexture(1, t1), 0);
  const int ps = LoadPixelShaderFile(Blob("user_semantics.pixel").c_str());
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  // COLOR0 x texture 0 at TEXCOORD0 + COLOR1 x texture 1 at TEXCOORD1,
  // nearest texels.
  const auto expected = Picture([](double u, double v) {
    const int column = std::min(1, static_cast<int>(u * 2)), row = std::min(1, static_cast<int>(v * 2));
    const int column1 = std::min(1, static_cast<int>((1 - u) * 2));
    const Rgb& a = kTexture0[column][row];
    const Rgb& b = kTexture1[column1][row];
    auto mix = [](int d, int t, int s, int t1) { return Channel(d / 255.0 * t / 255.0 + s / 255.0 * t1 / 255.0); };
    return Rgb{mix(kDiffuse.r, a.r, kSpecular.r, b.r), mix(kDiffuse.g, a.g, kSpecular.g, b.g),
               mix(kDiffuse.b, a.b, kSpecular.b, b.b)};
  });

  backEnd_->Clear(kBackground);
  const std::vector<ShaderVertex2D> quad = Quad2D();
  ASSERT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(expected)) << "2D";

  backEnd_->Clear(kBackground);
  IdentityCamera();
  const std::vector<ShaderVertex3D> quad3D = Quad3D();
  ASSERT_EQ(DrawVertices3DToShader(quad3D.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(expected)) << "3D";
}

// The README's example of a pixel shader over the library's vertex stages.
TEST_P(ShaderBackEndsTest, TheDiffuseColourExampleDrawsIn2DAnd3D) {
  const int ps = LoadPixelShaderFile(Blob("user_mesh.pixel").c_str());
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  const auto expected = Picture([](double, double) { return kDiffuse; });
  backEnd_->Clear(kBackground);
  const std::vector<ShaderVertex2D> quad = Quad2D();
  ASSERT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(expected)) << "2D";
  backEnd_->Clear(kBackground);
  IdentityCamera();
  const std::vector<ShaderVertex3D> quad3D = Quad3D();
  ASSERT_EQ(DrawVertices3DToShader(quad3D.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(expected)) << "3D";
}

// The README's example of a value given to a pixel shader: Direct3D 11
// takes it in a constant buffer (the block PS_b4), Direct3D 9 in a pixel
// shader register (PS_c0), which Direct3D 11 leaves unset.
TEST_P(ShaderBackEndsTest, APixelShaderReadsAValueGivenTheWayOfItsBackEnd) {
  const Vector4F tint{0.25f, 0.5f, 0.75f, 1.0f};
  const auto expected = Picture([&](double, double) {
    return Rgb{Channel(kDiffuse.r / 255.0 * tint.x), Channel(kDiffuse.g / 255.0 * tint.y),
               Channel(kDiffuse.b / 255.0 * tint.z)};
  });
  const std::vector<ShaderVertex2D> quad = Quad2D();
  int ps = -1;
  if (GetParam() == 0) {
    const int buffer = CreateShaderConstantBuffer(sizeof tint);
    ASSERT_GE(buffer, 0);
    std::memcpy(GetConstantBufferMemory(buffer), &tint, sizeof tint);
    ASSERT_EQ(UploadConstantBuffer(buffer), 0);
    ASSERT_EQ(BindConstantBuffer(buffer, KV_SHADER_PIXEL, 4), 0);
    ps = LoadPixelShaderFile(Blob("user_value.pixel").c_str());
  } else {
    EXPECT_EQ(CreateShaderConstantBuffer(sizeof tint), -1);
    ASSERT_EQ(SetPixelShaderFloat4(0, &tint), 0);
    ps = LoadPixelShaderFile(Blob("user_value9.pixel").c_str());
  }
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  backEnd_->Clear(kBackground);
  ASSERT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(expected));
  if (GetParam() == 0) {  // the register form reads 0 here, whatever was set
    ASSERT_EQ(SetPixelShaderFloat4(0, &tint), 0);
    const int registers = LoadPixelShaderFile(Blob("user_value9.pixel").c_str());
    ASSERT_GE(registers, 0);
    ASSERT_EQ(UsePixelShader(registers), 0);
    backEnd_->Clear(kBackground);
    ASSERT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
    EXPECT_TRUE(ScreenIs(Picture([](double, double) { return Rgb{0, 0, 0}; })));
  }
}

// Direct3D 9 takes a pixel's attributes at its integer coordinates,
// Direct3D 11 half a pixel further right and down: the same vertices moved
// half a pixel up and left draw Direct3D 11's picture on Direct3D 9.
TEST_P(ShaderBackEndsTest, VerticesMovedHalfAPixelUpAndLeftDrawDirect3D11sPictureOnDirect3D9) {
  const int ps = LoadPixelShaderFile(Blob("user_coords.pixel").c_str());
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  backEnd_->Clear(kBackground);
  const std::vector<ShaderVertex2D> quad = Quad2D(GetParam() == 0 ? 0.0f : -0.5f);
  ASSERT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs([](int x, int y) {
    const double cx = x + 0.5, cy = y + 0.5;
    if (cx < kLeft || cx >= kRight || cy < kTop || cy >= kBottom) return kBackground;
    return Rgb{Channel(U(cx)), Channel(V(cy)), 0};
  }));
}

// A user vertex shader runs under the 3D shader draws and reads the shader
// textures there as VS_t0 on both back ends; a 2D shader draw keeps the
// library's vertex stage while one is selected.
TEST_P(ShaderBackEndsTest, AUserVertexShaderReadsShaderTexturesUnder3DDrawsAnd2DDrawsKeepTheLibrarys) {
  const int t0 = Texture(kTexture0);
  ASSERT_GE(t0, 0);
  ASSERT_EQ(BindShaderTexture(0, t0), 0);
  const int vs = LoadVertexShaderFile(Blob("user_fetch.vertex").c_str());
  const int texel = LoadPixelShaderFile(Blob("user_texel.pixel").c_str());
  const int diffuse = LoadPixelShaderFile(Blob("user_mesh.pixel").c_str());
  ASSERT_GE(vs, 0);
  ASSERT_GE(texel, 0);
  ASSERT_GE(diffuse, 0);
  ASSERT_EQ(UseVertexShader(vs), 0);
  ASSERT_EQ(UsePixelShader(texel), 0);
  std::vector<ShaderVertex3D> quad3D = Quad3D();  // clip coordinates, as the shader takes them
  for (ShaderVertex3D& v : quad3D) v.u = 0.75f, v.v = 0.25f;  // texel (1, 0)
  backEnd_->Clear(kBackground);
  ASSERT_EQ(DrawVertices3DToShader(quad3D.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(Picture([](double, double) { return kTexture0[1][0]; }))) << "3D";
  // The shader would take the 2D vertices' pixel positions for clip
  // coordinates and draw nothing on screen.
  ASSERT_EQ(UsePixelShader(diffuse), 0);
  backEnd_->Clear(kBackground);
  const std::vector<ShaderVertex2D> quad2D = Quad2D();
  ASSERT_EQ(DrawVertices2DToShader(quad2D.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  EXPECT_TRUE(ScreenIs(Picture([](double, double) { return kDiffuse; }))) << "2D";
  ASSERT_EQ(UseVertexShader(0), 0);
}

TEST_P(ShaderBackEndsTest, AnInputTheLibraryVertexStageDoesNotWriteFailsTheDrawWithALogLine) {
  const int ps = LoadPixelShaderFile(Blob("user_unwritten.pixel").c_str());
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  backEnd_->Clear(kBackground);
  const std::vector<ShaderVertex2D> quad = Quad2D();
  EXPECT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), -1);
  IdentityCamera();
  const std::vector<ShaderVertex3D> quad3D = Quad3D();
  EXPECT_EQ(DrawVertices3DToShader(quad3D.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), -1);
  EXPECT_TRUE(ScreenIs([](int, int) { return kBackground; }));
  const std::string log = Log();
  const std::string line = "ピクセルシェーダーの入力 v_colour はライブラリの頂点シェーダーが出力しません";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << log;
}

// A blob whose text does not compile (made here from a good one, past
// kvshaderpack's own compile): the load fails, and the GL compiler's
// message follows the failed-creation line in the log.
TEST_P(ShaderBackEndsTest, AShaderThatDoesNotCompileLeavesTheCompilersMessageInTheLog) {
  std::ifstream in(Blob("user_mesh.pixel"), std::ios::binary);
  std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string statement = "SV_Target0 = COLOR0;";
  const size_t at = code.find(statement);
  ASSERT_NE(at, std::string::npos);
  code[at + statement.size() - 1] = ' ';  // the same length, without its ';'
  EXPECT_EQ(CreatePixelShaderFromMemory(code.data(), static_cast<int>(code.size())), -1);
  const std::string log = Log();
  const size_t failed = log.find("ピクセルシェーダーの作成に失敗しました");
  ASSERT_NE(failed, std::string::npos) << log;
  EXPECT_NE(log.find("syntax error", failed), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ShaderBackEndsTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "Direct3D11" : "Direct3D9");
                         });

}  // namespace
}  // namespace shaderbackendstest
