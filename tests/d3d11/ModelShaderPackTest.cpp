// The model pack on the headless device: every slot with code compiles and
// links with a partner the shader choice pairs it with, the empty slots are
// the sixteen the tables leave out, and 16 x 16 quads drawn with chosen pairs
// and constants set here match what is computed here in double: lighting
// per vertex and per pixel, skinning, fog, alpha test, second textures, the
// pixel constants, toon materials, sphere maps, outlines and extra targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "D3D11TestBlob.h"
#include "KvD3D11Headless.h"
#include "KvModel.h"
#include "KvModelD3D11.h"

namespace modelshaderpacktest {

namespace {

using V3 = std::array<double, 3>;
V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 Sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Mul(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
V3 Mul(V3 a, V3 b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 Norm(V3 a) { return Mul(a, 1.0 / std::sqrt(Dot(a, a))); }
double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
V3 Clamp01(V3 a) { return {Clamp01(a[0]), Clamp01(a[1]), Clamp01(a[2])}; }
double Brightest(V3 a) { return std::max(a[0], std::max(a[1], a[2])); }
V3 Rgb(const float* c) { return {c[0], c[1], c[2]}; }
V3 Rgb(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b}; }

constexpr int kSize = 16;
constexpr double kDepth = 5.0;

int Slot(int table, int index) { return ModelShaderTableFirst[table] + index; }

struct Rgba {
  int r, g, b, a;
};

// One model vertex before it is laid out for a (tangent, skinning) kind.
struct Vertex {
  float position[3];
  float normal[3] = {0, 0, -1};
  uint8_t colour0[4] = {255, 255, 255, 255}, colour1[4] = {255, 255, 255, 255};
  float uv0[4] = {0, 0, 0, 0}, uv1[4] = {0, 0, 0, 0};
  float tangent[3] = {1, 0, 0}, binormal[3] = {0, 1, 0};
  uint8_t index0[4] = {}, index1[4] = {};
  float weight0[4] = {1, 0, 0, 0}, weight1[4] = {};
};

int Stride(int tangent, int skinning) { return 64 + (tangent ? 24 : 0) + (skinning >= 1 ? 20 : 0) + (skinning == 2 ? 20 : 0); }

void LayOut(const Vertex& v, int tangent, int skinning, uint8_t* out) {
  std::memcpy(out, v.position, 12);
  std::memcpy(out + 12, v.normal, 12);
  std::memcpy(out + 24, v.colour0, 4);
  std::memcpy(out + 28, v.colour1, 4);
  std::memcpy(out + 32, v.uv0, 16);
  std::memcpy(out + 48, v.uv1, 16);
  int at = 64;
  if (tangent) {
    std::memcpy(out + 64, v.tangent, 12);
    std::memcpy(out + 76, v.binormal, 12);
    at = 88;
  }
  if (skinning >= 1) {
    std::memcpy(out + at, v.index0, 4);
    std::memcpy(out + at + 4, v.weight0, 16);
  }
  if (skinning == 2) {
    std::memcpy(out + at + 20, v.index1, 4);
    std::memcpy(out + at + 24, v.weight1, 16);
  }
}

// The quad x, y in [-1, 1] at depth 5 facing the eye, as two triangles.
std::vector<Vertex> Quad() {
  const float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {-1, -1}, {1, 1}};
  std::vector<Vertex> out(6);
  for (int i = 0; i < 6; ++i) {
    out[i].position[0] = corners[i][0];
    out[i].position[1] = corners[i][1];
    out[i].position[2] = float(kDepth);
    out[i].uv0[0] = out[i].uv1[0] = (corners[i][0] + 1) / 2;
    out[i].uv0[1] = out[i].uv1[1] = (1 - corners[i][1]) / 2;
  }
  return out;
}

D3DLIGHT9 Light(int type, V3 position, V3 direction) {
  D3DLIGHT9 l{};
  l.Type = type;
  l.Diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
  l.Specular = {0.6f, 0.5f, 0.9f, 1.0f};
  l.Ambient = {0.2f, 0.25f, 0.3f, 1.0f};
  l.Position = {float(position[0]), float(position[1]), float(position[2])};
  l.Direction = {float(direction[0]), float(direction[1]), float(direction[2])};
  l.Range = 100.0f;
  l.Falloff = 1.0f;
  l.Attenuation0 = 1.0f;
  return l;
}

struct Scene {
  std::vector<D3DLIGHT9> lights;
  MaterialValues material{{0.8f, 0.7f, 0.6f, 1.0f}, {0.2f, 0.3f, 0.4f, 1.0f}, {0.5f, 0.6f, 0.7f, 1.0f},
                          {0.05f, 0.0f, 0.1f, 0.0f}, 12.0f};
  float ambient[4] = {0.3f, 0.2f, 0.1f, 1.0f};
  int specular = 1;
  int lighting = 1;
  int fogMode = 0;
  float fogStart = 2, fogEnd = 10, fogDensity = 0.1f;
  uint32_t fogColour = 0x0080FF;
};

// The parts of the fixed-function model at view-space point p, normal n:
// per light the diffuse light (Ld x N.L x w), specular light, Lambert term;
// the ambient sum; the sum of the lights' diffuse colours.
struct Parts {
  V3 diffuse{}, specular{}, ambient{}, lightSum{};
  double lambert = 0;
};

Parts Light(const Scene& s, V3 p, V3 n) {
  const MaterialValues& m = s.material;
  Parts out;
  out.ambient = Add(Mul(Rgb(s.ambient), Rgb(m.ambient)), Rgb(m.emissive));
  for (const D3DLIGHT9& l : s.lights) {
    V3 toLight;
    double weight = 1.0;
    V3 dir = Norm({l.Direction.x, l.Direction.y, l.Direction.z});
    if (l.Type == 3) {
      toLight = Mul(dir, -1.0);
    } else {
      V3 delta = Sub({l.Position.x, l.Position.y, l.Position.z}, p);
      double d = std::sqrt(Dot(delta, delta));
      toLight = Mul(delta, 1.0 / d);
      weight = d > l.Range ? 0.0 : 1.0 / (l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d);
      if (l.Type == 2) {
        double rho = Dot(dir, Mul(toLight, -1.0));
        double cosTheta = std::cos(l.Theta / 2.0), cosPhi = std::cos(l.Phi / 2.0);
        weight *= rho > cosTheta ? 1.0 : rho <= cosPhi ? 0.0 : std::pow((rho - cosPhi) / (cosTheta - cosPhi), l.Falloff);
      }
    }
    double nl = std::max(Dot(n, toLight), 0.0);
    V3 h = Norm(Add(toLight, Norm(Mul(p, -1.0))));
    double nh = std::max(Dot(n, h), 0.0);
    out.diffuse = Add(out.diffuse, Mul(Rgb(l.Diffuse), nl * weight));
    out.specular = Add(out.specular, Mul(Rgb(l.Specular), std::pow(nh, std::max(m.power, 1e-11f)) * weight));
    out.ambient = Add(out.ambient, Mul(Mul(Rgb(m.ambient), Rgb(l.Ambient)), weight));
    out.lightSum = Add(out.lightSum, Rgb(l.Diffuse));
    out.lambert += nl * weight;
  }
  return out;
}

// An ordinary material's colour from the parts (texture white).
V3 Ordinary(const Scene& s, const Parts& p, V3 texture = {1, 1, 1}) {
  V3 lit = Clamp01(Add(p.ambient, Mul(p.diffuse, Rgb(s.material.diffuse))));
  V3 spec = s.specular ? Clamp01(Mul(p.specular, Rgb(s.material.specular))) : V3{};
  return Clamp01(Add(Mul(texture, lit), spec));
}

int Q(double v) { return static_cast<int>(std::lround(Clamp01(v) * 255.0)); }

class ModelShaderRig : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* failed = graphics_.Start(kSize, kSize);
    ASSERT_EQ(failed, nullptr) << failed;
    device_ = graphics_.Device().device;
    context_ = graphics_.Device().context;
    ASSERT_EQ(Graphics_D3D11_ShaderPack_OpenModel(), 1);
    for (int i = 0; i < 3; ++i) {
      targets_[i] = graphics_.Device().Texture(kSize, kSize, D3D11_BIND_RENDER_TARGET, nullptr,
                                               i == 2 ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM);
      ASSERT_NE(targets_[i], nullptr);
      ASSERT_EQ(device_->CreateRenderTargetView(targets_[i], nullptr, &targetViews_[i]), S_OK);
    }
    const uint32_t white = 0xFFFFFFFFu;
    white_ = Texture(1, 1, &white);
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    ASSERT_EQ(device_->CreateRasterizerState(&raster, &raster_), S_OK);
    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.MaxLOD = 1000;
    ASSERT_EQ(device_->CreateSamplerState(&sd, &sampler_), S_OK);
    D3D11_BUFFER_DESC bd{};
    bd.ByteWidth = 6 * 128;
    bd.Usage = D3D11_USAGE_DEFAULT;
    bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    ASSERT_EQ(device_->CreateBuffer(&bd, nullptr, &vertexBuffer_), S_OK);
    ASSERT_EQ(Graphics_D3D11_BrightnessVolume_Create(), 0);
  }
  void TearDown() override {
    if (context_ != nullptr) context_->ClearState();
    for (ID3D11ShaderResourceView*& v : views_) kvtest::SafeRelease(v);
    for (int i = 0; i < 3; ++i) {
      kvtest::SafeRelease(targetViews_[i]);
      kvtest::SafeRelease(targets_[i]);
    }
    kvtest::SafeRelease(raster_);
    kvtest::SafeRelease(sampler_);
    kvtest::SafeRelease(vertexBuffer_);
    if (device_ != nullptr) {
      Graphics_D3D11_BrightnessVolume_Release();
      Graphics_D3D11_InputLayout_Model_Release();
    }
    graphics_.Stop();
  }

  // A w x h RGBA8 texture and its view (kept until the test ends).
  ID3D11ShaderResourceView* Texture(int w, int h, const void* texels) {
    ID3D11Texture2D* t = graphics_.Device().Texture(w, h, D3D11_BIND_SHADER_RESOURCE, texels);
    ID3D11ShaderResourceView* v = nullptr;
    if (t != nullptr) device_->CreateShaderResourceView(t, nullptr, &v);
    kvtest::SafeRelease(t);
    views_.push_back(v);
    return v;
  }
  ID3D11ShaderResourceView* Colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t texel[4] = {r, g, b, a};
    return Texture(1, 1, texel);
  }

  // Writes the scene into the library constants through the state cache.
  void Apply(const Scene& s) {
    GraphicsSystem.viewF = KV_MATRIX_IDENTITY;
    Matrix4F projection{};
    projection.m[0][0] = 1.0f;
    projection.m[1][1] = 1.0f;
    projection.m[2][2] = 0.1f;
    projection.m[3][3] = 1.0f;
    Graphics_D3D11_StateCache_LoadProjectionMatrix(&projection);
    Graphics_D3D11_StateCache_LoadWorldMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_LoadViewMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
    Graphics_D3D11_StateCache_UploadTextureMatrix();
    Graphics_D3D11_StateCache_EnableLighting(s.lighting);
    for (int i = 0; i < KV_D3D11_LIGHT_SLOTS; ++i) {
      if (i < static_cast<int>(s.lights.size())) Graphics_D3D11_StateCache_LoadLight(i, &s.lights[i]);
      Graphics_D3D11_StateCache_EnableLight(i, i < static_cast<int>(s.lights.size()) ? 1 : 0);
    }
    Graphics_D3D11_StateCache_LoadMaterial(&s.material, nullptr);
    Graphics_D3D11_StateCache_SetAmbientLight(s.ambient);
    Graphics_D3D11_StateCache_EnableSpecular(s.specular);
    Graphics_D3D11_StateCache_UseVertexDiffuse(0);
    Graphics_D3D11_StateCache_UseVertexSpecular(0);
    Graphics_D3D11_StateCache_EnableFog(s.fogMode != 0);
    Graphics_D3D11_StateCache_SetFogMode(s.fogMode);
    Graphics_D3D11_StateCache_SetFogColor(s.fogColour);
    Graphics_D3D11_StateCache_SetFogDensity(s.fogDensity);
    Graphics_D3D11_StateCache_SetFogStartEnd(s.fogStart, s.fogEnd);
    Graphics_D3D11_StateCache_SetModulateRGBA(1, 1, 1, 1);
    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    Graphics_D3D11_StateCache_SetAlphaTestFunc(5);
  }

  // Bone slot `slot` of buffer 3 = a translation.
  void Bone(int slot, V3 t) {
    float* rows = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_MODEL) + slot * 12;
    const float m[12] = {1, 0, 0, float(t[0]), 0, 1, 0, float(t[1]), 0, 0, 1, float(t[2])};
    std::memcpy(rows, m, sizeof m);
    D3D11Backend.libraryBuffers[KV_D3D11_CB_MODEL]->changed = 1;
  }

  // Draws the vertices with the pack's slots; texture slots as given (slot 0
  // white when not). Targets: 1 to 3 bound. The first target's pixels.
  std::vector<Rgba> Draw(int vertexSlot, int pixelSlot, int tangent, int skinning, const std::vector<Vertex>& vertices,
                         std::map<int, ID3D11ShaderResourceView*> textures = {}, int targets = 1) {
    auto* vs = static_cast<ID3D11VertexShader*>(Graphics_D3D11_ModelShader(vertexSlot, 1));
    auto* ps = static_cast<ID3D11PixelShader*>(Graphics_D3D11_ModelShader(pixelSlot, 0));
    EXPECT_NE(vs, nullptr) << "vertex slot " << vertexSlot;
    EXPECT_NE(ps, nullptr) << "pixel slot " << pixelSlot;
    EXPECT_EQ(Graphics_D3D11_InputLayout_Model_Create(tangent, skinning), 0);
    const int stride = Stride(tangent, skinning);
    std::vector<uint8_t> bytes(6 * 128);
    for (size_t i = 0; i < vertices.size() && i < 6; ++i) LayOut(vertices[i], tangent, skinning, &bytes[i * stride]);
    context_->UpdateSubresource(vertexBuffer_, 0, nullptr, bytes.data(), 0, 0);
    for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i) {
      D3D11Backend.libraryBuffers[i]->changed = 1;
      Graphics_D3D11_ConstBuffer_Upload(D3D11Backend.libraryBuffers[i]);
    }
    ID3D11Buffer* vsBuffers[4] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[1]->buffer,
                                  D3D11Backend.libraryBuffers[2]->buffer, D3D11Backend.libraryBuffers[3]->buffer};
    ID3D11Buffer* psBuffers[3] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[4]->buffer,
                                  D3D11Backend.libraryBuffers[5]->buffer};
    context_->VSSetShader(vs, nullptr, 0);
    context_->PSSetShader(ps, nullptr, 0);
    context_->GSSetShader(nullptr, nullptr, 0);
    context_->VSSetConstantBuffers(0, 4, vsBuffers);
    context_->PSSetConstantBuffers(0, 3, psBuffers);
    ID3D11ShaderResourceView* views[11] = {white_, nullptr, white_};  // the white fallbacks
    for (const auto& t : textures) views[t.first] = t.second;
    if (textures.count(6) == 0) views[6] = D3D11Backend.brightnessView;
    context_->PSSetShaderResources(0, 11, views);
    ID3D11SamplerState* samplers[11];
    for (ID3D11SamplerState*& s : samplers) s = sampler_;
    context_->PSSetSamplers(0, 11, samplers);
    context_->OMSetRenderTargets(targets, targetViews_, nullptr);
    D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
    context_->RSSetViewports(1, &viewport);
    context_->RSSetState(rasterOverride_ != nullptr ? rasterOverride_ : raster_);
    context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    context_->OMSetDepthStencilState(nullptr, 0);
    context_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->IASetInputLayout(D3D11Backend.modelLayouts[tangent + 2 * skinning]);
    const UINT strideU = static_cast<UINT>(stride), offset = 0;
    context_->IASetVertexBuffers(0, 1, &vertexBuffer_, &strideU, &offset);
    const float clear[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) context_->ClearRenderTargetView(targetViews_[i], clear);
    context_->Draw(static_cast<UINT>(std::min<size_t>(vertices.size(), 6)), 0);
    return Read(0);
  }

  std::vector<Rgba> Read(int target) {
    std::vector<uint8_t> bytes = graphics_.Device().ReadTexture(targets_[target]);
    std::vector<Rgba> out;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
    return out;
  }
  float ReadFloat(int x, int y) {
    std::vector<uint8_t> bytes = graphics_.Device().ReadTexture(targets_[2]);
    float f = 0;
    std::memcpy(&f, &bytes[(y * kSize + x) * 4], 4);
    return f;
  }

  // Every pixel equals want within the tolerance.
  static void ExpectAll(const std::vector<Rgba>& got, Rgba want, int tolerance, const char* what) {
    ASSERT_EQ(got.size(), size_t(kSize * kSize));
    for (size_t i = 0; i < got.size(); ++i) {
      const Rgba& g = got[i];
      ASSERT_TRUE(std::abs(g.r - want.r) <= tolerance && std::abs(g.g - want.g) <= tolerance &&
                  std::abs(g.b - want.b) <= tolerance && std::abs(g.a - want.a) <= tolerance)
          << what << ": pixel (" << i % kSize << ", " << i / kSize << ") got (" << g.r << ", " << g.g << ", " << g.b
          << ", " << g.a << "), want (" << want.r << ", " << want.g << ", " << want.b << ", " << want.a << ")";
    }
  }
  static Rgba Of(V3 c, double alpha) { return {Q(c[0]), Q(c[1]), Q(c[2]), Q(alpha)}; }

  graphicstest::LogScope log_;
  kvtest::D3D11HeadlessGraphics graphics_;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* targets_[3] = {};
  ID3D11RenderTargetView* targetViews_[3] = {};
  ID3D11ShaderResourceView* white_ = nullptr;
  std::vector<ID3D11ShaderResourceView*> views_;
  ID3D11RasterizerState* raster_ = nullptr;
  ID3D11RasterizerState* rasterOverride_ = nullptr;
  ID3D11SamplerState* sampler_ = nullptr;
  ID3D11Buffer* vertexBuffer_ = nullptr;
};

// Per-vertex slots of table 11 (shadow 0, rigid, no tangent, fog 0) and
// table 18 for a light pattern of 20 and of 10.
int PerVertexVS(int pattern20, int skin = 0, int fog = 0) { return Slot(11, ((skin * 2) * 4 + fog) * 20 + pattern20); }
int PerVertexPS(int pattern10, int second = 0, int a = 0) { return Slot(18, ((second * 2) * 10 + pattern10) * 2 + a); }
int PerPixelVS(int fog = 0) { return Slot(2, fog); }
int PerPixelPS(int lights, int second = 0, int a = 0) { return Slot(5, ((second * 2) * 6 + lights - 1) * 2 + a); }
int UnlitVS(int skin = 0, int fog = 0) { return Slot(10, (skin * 2) * 4 + fog); }
int UnlitPS(int second = 0, int a = 0) { return Slot(15, second * 2 + a); }

TEST_F(ModelShaderRig, EverySlotCompilesAndLinksWithAPartner) {
  const bool sweep = std::getenv("KV_SHADER_SWEEP") != nullptr && std::string(std::getenv("KV_SHADER_SWEEP")) == "1";
  const D3D11ShaderCode* code = D3D11Packs.model;
  // The empty slots: 14 of table 12 and 2 of table 14.
  std::vector<int> empty;
  for (int i = 0; i < KV_D3D11_MODEL_SLOTS; ++i)
    if (code[i].size == 0) empty.push_back(i);
  std::vector<int> want;
  for (int i = 0; i < 24; ++i) {
    const int toon = i / 12, sphere = i / 4 % 3, d = i / 2 % 2;
    if ((toon == 0 && sphere != 0) || (toon == 1 && d != 0)) want.push_back(Slot(12, i));
  }
  want.push_back(Slot(14, 6));
  want.push_back(Slot(14, 7));
  EXPECT_EQ(empty, want);
  // Every distinct text compiled once.
  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, int> distinct;
  for (int i = 0; i < KV_D3D11_MODEL_SLOTS; ++i) {
    if (code[i].size == 0) continue;
    std::string blob(reinterpret_cast<const char*>(code[i].code), static_cast<size_t>(code[i].size));
    if (distinct.count(blob) != 0) continue;
    distinct[blob] = i;
    const bool vertex = (i >= Slot(2, 0) && i < Slot(3, 0)) || (i >= Slot(7, 0) && i < Slot(12, 0));
    ASSERT_NE(Graphics_D3D11_ModelShader(i, vertex ? 1 : 0), nullptr) << "slot " << i;
  }
  const double compileSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("model pack: %d slots with code, %zu distinct texts compiled in %.2f s\n",
              KV_D3D11_MODEL_SLOTS - static_cast<int>(empty.size()), distinct.size(), compileSeconds);
  RecordProperty("distinct_texts", static_cast<int>(distinct.size()));

  // Partners: every pixel slot with the vertex shader the choice pairs it
  // with (skinning and fog cycling), and every vertex slot with one of its
  // pixel partners. Linking means drawing, about a quarter of a second a pair
  // on the software rasteriser: by default the first, middle and last entry
  // of each table (all of tables up to 8 entries), KV_SHADER_SWEEP=1 all.
  struct Pair {
    int vertex, pixel, tangent, skinning;
  };
  std::vector<Pair> pairs;
  auto add = [&](int vertex, int pixel, int t, int k, int index, int tableSize) {
    if (sweep || tableSize <= 8 || index == 0 || index == tableSize / 2 || index == tableSize - 1)
      pairs.push_back({vertex, pixel, t, k});
  };
  // Table 1 with table 2 (shadow 0, fog 0).
  for (int t = 0; t < 2; ++t) add(Slot(2, t * 4), Slot(1, t), t, 0, t, 2);
  for (int i = 0; i < 192; ++i) {  // table 3: s d p t n a
    const int s = i / 96, t = i / 12 % 2, k = i % 3;
    add(Slot(2, ((s * 3 + k) * 2 + t) * 4 + i % 4), Slot(3, i), t, k, i, 192);
  }
  for (int i = 0; i < 72; ++i) {  // table 4: s m n a
    const int s = i / 36, k = i % 3;
    add(Slot(2, ((s * 3 + k) * 2) * 4 + i % 4), Slot(4, i), 0, k, i, 72);
  }
  for (int i = 0; i < 240; ++i) {  // table 5: s b t n a
    const int s = i / 120, t = i / 12 % 2, k = i % 3;
    add(Slot(2, ((s * 3 + k) * 2 + t) * 4 + i % 4), Slot(5, i), t, k, i, 240);
  }
  for (int i = 0; i < 48; ++i) {  // table 2 with table 5 of the same shadow and tangent
    const int s = i / 24, t = i / 4 % 2, k = i / 8 % 3;
    add(Slot(2, i), Slot(5, ((s * 5) * 2 + t) * 12), t, k, i, 48);
  }
  for (int i = 0; i < 18; ++i) add(Slot(10, (i % 3) * 8), Slot(6, i), 0, i % 3, i, 18);
  for (int i = 0; i < 6; ++i) add(Slot(7, i), Slot(13, i % 2), i % 2, i / 2, i, 6);
  for (int i = 0; i < 24; ++i) add(Slot(8, i), Slot(15, i % 2), i / 4 % 2, i / 8, i, 24);
  for (int i = 0; i < 6; ++i) add(Slot(9, i), Slot(13, i % 2), i % 2, i / 2, i, 6);
  for (int i = 0; i < 24; ++i) add(Slot(10, i), Slot(15, i % 10), i / 4 % 2, i / 8, i, 24);
  for (int i = 0; i < 24; ++i)
    if (code[Slot(12, i)].size > 0) add(Slot(9, (i % 3) * 2), Slot(12, i), 0, i % 3, i, 24);
  for (int i = 0; i < 8; ++i)
    if (code[Slot(14, i)].size > 0) add(Slot(10, (i % 3) * 8 + i % 4), Slot(14, i), 0, i % 3, i, 8);
  for (int i = 0; i < 960; ++i) {  // table 11 with table 18 of the same shadow and tangent
    const int s = i / 480, k = i / 160 % 3, t = i / 80 % 2;
    add(Slot(11, i), Slot(18, (((s * 5 + i % 5) * 2 + t) * 10 + i % 10) * 2), t, k, i, 960);
  }
  for (int i = 0; i < 320; ++i) {  // table 16: s d p t r a
    const int s = i / 160, t = i / 20 % 2, k = i % 3;
    add(Slot(11, (((s * 3 + k) * 2 + t) * 4 + i % 4) * 20 + i % 20), Slot(16, i), t, k, i, 320);
  }
  for (int i = 0; i < 120; ++i) {  // table 17: s m r a
    const int s = i / 60, k = i % 3;
    add(Slot(11, (((s * 3 + k) * 2) * 4 + i % 4) * 20 + i % 20), Slot(17, i), 0, k, i, 120);
  }
  for (int i = 0; i < 400; ++i) {  // table 18: s b t r a
    const int s = i / 200, t = i / 20 % 2, k = i % 3;
    add(Slot(11, (((s * 3 + k) * 2 + t) * 4 + i % 4) * 20 + i % 20), Slot(18, i), t, k, i, 400);
  }
  Scene scene;
  scene.lights = {Light(3, {}, {0, 0, 1})};
  Apply(scene);
  const auto linkStart = std::chrono::steady_clock::now();
  for (const Pair& p : pairs) {
    SCOPED_TRACE("vertex slot " + std::to_string(p.vertex) + ", pixel slot " + std::to_string(p.pixel));
    log_.Text();
    std::vector<Rgba> got = Draw(p.vertex, p.pixel, p.tangent, p.skinning, Quad(), {}, 3);
    // A program that does not link draws nothing and says so.
    ASSERT_EQ(log_.Text().find("link error"), std::string::npos);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  std::printf("model pack: %zu pairs linked in %.2f s\n", pairs.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - linkStart).count());
}

// Expected lit pixels of an ordinary white-textured material: per pixel at
// the pixel centres, per vertex interpolated from the corners over the two
// triangles (the parts clamp before they are interpolated).
void ExpectLit(const std::vector<Rgba>& got, const Scene& s, bool perPixel, const char* what) {
  const V3 n{0, 0, -1};
  const V3 corners[4] = {{-1, 1, kDepth}, {1, 1, kDepth}, {-1, -1, kDepth}, {1, -1, kDepth}};
  V3 lit[4], spec[4];
  for (int i = 0; i < 4; ++i) {
    Parts p = Light(s, corners[i], n);
    lit[i] = Clamp01(Add(p.ambient, Mul(p.diffuse, Rgb(s.material.diffuse))));
    spec[i] = s.specular ? Clamp01(Mul(p.specular, Rgb(s.material.specular))) : V3{};
  }
  ASSERT_EQ(got.size(), size_t(kSize * kSize));
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
      V3 c;
      if (perPixel) {
        c = Ordinary(s, Light(s, {u * 2 - 1, 1 - v * 2, kDepth}, n));
      } else {
        auto mix = [&](const V3* a) {
          if (u + v <= 1.0) return Add(a[0], Add(Mul(Sub(a[1], a[0]), u), Mul(Sub(a[2], a[0]), v)));
          return Add(a[3], Add(Mul(Sub(a[2], a[3]), 1 - u), Mul(Sub(a[1], a[3]), 1 - v)));
        };
        c = Clamp01(Add(mix(lit), mix(spec)));
      }
      const Rgba& g = got[y * kSize + x];
      ASSERT_TRUE(std::abs(g.r - Q(c[0])) <= 2 && std::abs(g.g - Q(c[1])) <= 2 && std::abs(g.b - Q(c[2])) <= 2)
          << what << " (" << x << ", " << y << ") got " << g.r << " " << g.g << " " << g.b << " want " << Q(c[0])
          << " " << Q(c[1]) << " " << Q(c[2]);
    }
  }
}

TEST_F(ModelShaderRig, DirectionalLightPerVertexAndPerPixel) {
  Scene s;
  s.lights = {Light(3, {}, {0.3, -0.5, 1.0})};
  Apply(s);
  ExpectLit(Draw(PerVertexVS(10), PerVertexPS(4), 0, 0, Quad()), s, false, "per vertex");
  ExpectLit(Draw(PerPixelVS(), PerPixelPS(1), 0, 0, Quad()), s, true, "per pixel");
}

TEST_F(ModelShaderRig, PointAndSpotLights) {
  Scene s;
  D3DLIGHT9 point = Light(1, {0.5, 0.5, 3.0}, {0, 0, 1});
  point.Attenuation0 = 0.2f;
  point.Attenuation1 = 0.3f;
  point.Attenuation2 = 0.05f;
  D3DLIGHT9 spot = Light(2, {0.2, -0.1, 1.0}, {0.0, 0.0, 1.0});
  spot.Theta = 0.3f;
  spot.Phi = 1.0f;
  spot.Falloff = 2.0f;
  s.lights = {point};
  Apply(s);
  ExpectLit(Draw(PerPixelVS(), PerPixelPS(1), 0, 0, Quad()), s, true, "point per pixel");
  ExpectLit(Draw(PerVertexVS(1), PerVertexPS(1), 0, 0, Quad()), s, false, "point per vertex");
  s.lights = {spot};
  Apply(s);
  ExpectLit(Draw(PerPixelVS(), PerPixelPS(1), 0, 0, Quad()), s, true, "spot per pixel");
  // Two lights per pixel: a directional one and the point light.
  s.lights = {Light(3, {}, {0.3, -0.5, 1.0}), point};
  Apply(s);
  ExpectLit(Draw(PerPixelVS(), PerPixelPS(2), 0, 0, Quad()), s, true, "two per pixel");
}

// Two bones translating by (0.5, 0) and (0, 0), weights 0.5 and 0.5: the
// quad [-0.5, 0.5] lands on [-0.25, 0.75] x [-0.5, 0.5]; the second weight
// comes from the first set (four bones) or from the second set (eight).
TEST_F(ModelShaderRig, SkinningBlendsTwoBonesHalfAndHalf) {
  Scene s;
  s.lighting = 0;
  Apply(s);
  Bone(0, {0.5, 0, 0});
  Bone(1, {0, 0, 0});
  for (int skin = 1; skin <= 2; ++skin) {
    SCOPED_TRACE(skin == 1 ? "four bones" : "eight bones");
    std::vector<Vertex> quad = Quad();
    for (Vertex& v : quad) {
      v.position[0] *= 0.5f;
      v.position[1] *= 0.5f;
      v.index0[0] = 0;
      v.weight0[0] = 0.5f;
      if (skin == 1) {
        v.index0[1] = 3;
        v.weight0[1] = 0.5f;
      } else {
        v.index1[0] = 3;
        v.weight1[0] = 0.5f;
      }
    }
    std::vector<Rgba> got = Draw(UnlitVS(skin), UnlitPS(), 0, skin, quad);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double cx = (x + 0.5) / kSize * 2 - 1, cy = 1 - (y + 0.5) / kSize * 2;
        const bool inside = cx > -0.25 && cx < 0.75 && cy > -0.5 && cy < 0.5;
        EXPECT_EQ(got[y * kSize + x].a, inside ? 255 : 0) << "(" << x << ", " << y << ")";
      }
    }
  }
}

TEST_F(ModelShaderRig, FogModes) {
  Scene s;
  s.lighting = 0;
  const V3 fog{0, 128 / 255.0, 1};
  const V3 diffuse = Rgb(s.material.diffuse);
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE(mode);
    s.fogMode = mode;
    Apply(s);
    double f = mode == 1 ? std::exp(-kDepth * s.fogDensity)
               : mode == 2 ? std::exp(-(kDepth * s.fogDensity) * (kDepth * s.fogDensity))
                           : (s.fogEnd - kDepth) / (s.fogEnd - s.fogStart);
    ExpectAll(Draw(UnlitVS(0, mode), UnlitPS(), 0, 0, Quad()), Of(Add(Mul(fog, 1 - f), Mul(diffuse, f)), 1.0), 2,
              "fog");
  }
}

TEST_F(ModelShaderRig, AlphaTestAndPixelConstants) {
  Scene s;
  s.lighting = 0;
  s.material.diffuse[3] = 0.5f;
  Apply(s);
  const V3 diffuse = Rgb(s.material.diffuse);
  // Default test ("greater") against reference 100: alpha 128 passes.
  Graphics_D3D11_StateCache_SetAlphaTestRef(100);
  ExpectAll(Draw(UnlitVS(), UnlitPS(0, 0), 0, 0, Quad()), Of(diffuse, 0.5), 1, "passes");
  // Comparison "less" with the non-default shader: fails everywhere.
  Graphics_D3D11_StateCache_SetAlphaTestFunc(2);
  ExpectAll(Draw(UnlitVS(), UnlitPS(0, 1), 0, 0, Quad()), {0, 0, 0, 0}, 0, "fails");
  // The colour factor, add colour and multiply-by-alpha.
  Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
  Graphics_D3D11_StateCache_SetAlphaTestFunc(5);
  Graphics_D3D11_StateCache_SetModulateRGBA(0.5f, 1.0f, 1.0f, 0.5f);
  ExpectAll(Draw(UnlitVS(), UnlitPS(), 0, 0, Quad()), Of(Mul(diffuse, V3{0.5, 1, 1}), 0.25), 1, "factor");
  float* pixel = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_PIXEL);
  pixel[16] = 0.1f;
  pixel[17] = 0.2f;
  pixel[18] = 0.0f;
  Graphics_D3D11_StateCache_SetMulAlphaColor(1);
  const V3 added = Clamp01(Add(Mul(diffuse, V3{0.5, 1, 1}), V3{0.1, 0.2, 0.0}));
  ExpectAll(Draw(UnlitVS(), UnlitPS(), 0, 0, Quad()), Of(Mul(added, 0.25), 0.25), 1, "add colour, alpha");
  pixel[16] = pixel[17] = 0.0f;
  Graphics_D3D11_StateCache_SetMulAlphaColor(0);
}

TEST_F(ModelShaderRig, SecondTextureBlends) {
  Scene s;
  s.lighting = 0;
  s.material.diffuse[0] = s.material.diffuse[1] = s.material.diffuse[2] = 1.0f;
  Apply(s);
  ID3D11ShaderResourceView* base = Colour(200, 100, 50, 255);
  ID3D11ShaderResourceView* sub = Colour(60, 120, 240, 128);
  const V3 t{200 / 255.0, 100 / 255.0, 50 / 255.0}, u{60 / 255.0, 120 / 255.0, 240 / 255.0};
  const double ua = 128 / 255.0;
  const std::pair<V3, double> want[5] = {
      {t, 1.0},
      {Add(Mul(t, 1 - ua), Mul(u, ua)), 1.0},
      {Clamp01(Add(t, u)), 1.0},
      {Mul(t, u), ua},
      {Clamp01(Mul(Mul(t, u), 2.0)), ua},
  };
  for (int b = 0; b < 5; ++b) {
    SCOPED_TRACE(b);
    ExpectAll(Draw(UnlitVS(), UnlitPS(b), 0, 0, Quad(), {{0, base}, {7, sub}}), Of(want[b].first, want[b].second), 2,
              "second texture");
  }
  // The lit per-vertex form lays it over the same way (modulate here).
  s.lighting = 1;
  s.specular = 0;
  s.lights = {Light(3, {}, {0, 0, 1})};
  Apply(s);
  Parts p = Light(s, {0, 0, kDepth}, {0, 0, -1});
  ExpectAll(Draw(PerVertexVS(10), PerVertexPS(4, 3), 0, 0, Quad(), {{0, base}, {7, sub}}),
            Of(Ordinary(s, p, Mul(t, u)), ua), 2, "lit, modulate");
}

// Toon kind 1 per vertex: a directional light along the normal; the
// gradations are 4 x 1 textures read with point sampling.
TEST_F(ModelShaderRig, ToonKinds) {
  Scene s;
  s.lights = {Light(3, {}, {0, 0, 1})};
  s.lights[0].Diffuse = {0.5f, 0.3f, 0.2f, 1.0f};
  s.material.power = 0;  // specular alike over the quad (power 1e-11)
  Apply(s);
  Parts p = Light(s, {0, 0, kDepth}, {0, 0, -1});
  const uint8_t grad[16] = {40, 40, 40, 255, 90, 60, 30, 128, 160, 150, 140, 64, 250, 240, 230, 255};
  const uint8_t specGrad[16] = {0, 0, 0, 0, 30, 40, 50, 255, 60, 70, 80, 255, 90, 100, 110, 255};
  ID3D11ShaderResourceView* diffuseGrad = Texture(4, 1, grad);
  ID3D11ShaderResourceView* specularGrad = Texture(4, 1, specGrad);
  auto texel = [](const uint8_t* t, double u) {
    int i = std::min(3, std::max(0, static_cast<int>(std::floor(u * 4))));
    return std::array<double, 4>{t[i * 4] / 255.0, t[i * 4 + 1] / 255.0, t[i * 4 + 2] / 255.0, t[i * 4 + 3] / 255.0};
  };
  const V3 dsrc = Rgb(s.material.diffuse);
  const V3 litD = Clamp01(Mul(p.diffuse, dsrc));
  // The brightness volume holds the conversion at (2x, 2y, 2z) bytes.
  V3 scale{};
  {
    V3 v{};
    for (int k = 0; k < 3; ++k) v[k] = 2.0 * std::floor(litD[k] * 127.5 + 0.5) / 255.0;
    const double top = Brightest(v), low = std::min(v[0], std::min(v[1], v[2]));
    scale = v[0] + v[1] + v[2] < 0.00001 || top - low < 0.00001 ? V3{1, 1, 1} : Mul(v, 1.0 / top);
    if (std::floor(litD[0] * 127.5 + 0.5) < 8 && std::floor(litD[1] * 127.5 + 0.5) < 8 &&
        std::floor(litD[2] * 127.5 + 0.5) < 8)
      scale = {1, 1, 1};
    for (int k = 0; k < 3; ++k) scale[k] = std::floor(scale[k] * 255.0) / 255.0;
  }
  const V3 specular = Mul(p.specular, Rgb(s.material.specular));
  for (int d = 0; d < 2; ++d) {
    for (int sp = 0; sp < 2; ++sp) {
      SCOPED_TRACE("toon 1, flags " + std::to_string(d) + std::to_string(sp));
      V3 c = Mul(dsrc, scale);
      auto g = texel(grad, Clamp01(Brightest(Add(litD, p.ambient))));
      c = d ? Mul(c, V3{g[0], g[1], g[2]}) : Add(Mul(c, 1 - g[3]), Mul(V3{g[0], g[1], g[2]}, g[3]));
      auto sg = texel(specGrad, Clamp01(Brightest(Clamp01(specular))));
      c = sp ? Add(c, V3{sg[0], sg[1], sg[2]}) : Add(Mul(c, 1 - sg[3]), Mul(V3{sg[0], sg[1], sg[2]}, sg[3]));
      const int pixel = Slot(16, ((((0 * 2 + d) * 2 + sp) * 2 + 0) * 10 + 4) * 2);
      ExpectAll(Draw(PerVertexVS(10), pixel, 0, 0, Quad(), {{3, diffuseGrad}, {4, specularGrad}}),
                Of(Clamp01(c), 1.0), 2, "toon 1");
    }
  }
  // Toon kind 2 and its sphere modes: the sphere map is 2 x 2, the view
  // normal (0, 0, -1) reads it at (0.5, 0.5): texel (1, 1). Its colours are
  // those of Direct3D 9's toon lighting: the diffuse source x the lights'
  // diffuse x the material's diffuse plus ambient, the specular source x
  // the specular light x the material's specular.
  const uint8_t sphere[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 100, 50, 200, 255};
  ID3D11ShaderResourceView* sphereMap = Texture(2, 2, sphere);
  const V3 sph{100 / 255.0, 50 / 255.0, 200 / 255.0};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE("toon 2, sphere mode " + std::to_string(m));
    auto g = texel(grad, Clamp01(p.lambert));
    V3 c = Mul(Clamp01(Add(Mul(Mul(dsrc, p.lightSum), dsrc), p.ambient)), V3{g[0], g[1], g[2]});
    if (m == 1) c = Mul(c, sph);
    if (m == 2) c = Add(c, sph);
    c = Clamp01(Add(c, Clamp01(Mul(specular, Rgb(s.material.specular)))));
    ExpectAll(Draw(PerVertexVS(10), Slot(17, (m * 10 + 4) * 2), 0, 0, Quad(), {{3, diffuseGrad}, {5, sphereMap}}),
              Of(c, 1.0), 2, "toon 2");
  }
}

// The outline moves each vertex along its unit world normal by the width
// and draws the outline colour unlit: a quad of half size with normals
// (1, 0, 0) and width 0.25 covers [-0.25, 0.75].
TEST_F(ModelShaderRig, OutlineOffsetAndColour) {
  Scene s;
  s.lighting = 0;
  Apply(s);
  Graphics_D3D11_StateCache_SetOutlineWidth(0.25f);
  std::vector<Vertex> quad = Quad();
  for (Vertex& v : quad) {
    v.position[0] *= 0.5f;
    v.position[1] *= 0.5f;
    v.normal[0] = 3;  // not unit: the shader makes it so
    v.normal[2] = 0;
  }
  std::vector<Rgba> got = Draw(Slot(8, 0), Slot(15, 0), 0, 0, quad);
  const Rgba colour = Of(Rgb(s.material.diffuse), 1.0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double cx = (x + 0.5) / kSize * 2 - 1, cy = 1 - (y + 0.5) / kSize * 2;
      const bool inside = cx > -0.25 && cx < 0.75 && cy > -0.5 && cy < 0.5;
      const Rgba& g = got[y * kSize + x];
      EXPECT_EQ(g.a, inside ? 255 : 0) << "(" << x << ", " << y << ")";
      if (inside) EXPECT_LE(std::abs(g.r - colour.r) + std::abs(g.g - colour.g) + std::abs(g.b - colour.b), 3);
    }
  }
  Graphics_D3D11_StateCache_SetOutlineWidth(0.0f);
}

// Per-pixel shaders write the view normal to target 1 and the view depth to
// target 2; the fixed shader mode texture x diffuse and the normal.
TEST_F(ModelShaderRig, ExtraTargets) {
  Scene s;
  s.specular = 0;
  s.lights = {Light(3, {}, {0, 0, 1})};
  Apply(s);
  Draw(PerPixelVS(), PerPixelPS(1), 0, 0, Quad(), {}, 3);
  ExpectAll(Read(1), {128, 128, 0, 255}, 1, "normal");
  EXPECT_NEAR(ReadFloat(3, 7), kDepth, 1e-4);
  ExpectAll(Draw(Slot(2, 0), Slot(1, 0), 0, 0, Quad(), {}, 2), Of(Rgb(s.material.diffuse), 1.0), 1, "fixed mode");
  ExpectAll(Read(1), {128, 128, 0, 255}, 1, "fixed mode normal");
  // A normal map of (0.5 + 0.5 x, ...) = tangent-space (1, 0, 0): with
  // tangent (1, 0, 0) the view normal is (1, 0, 0).
  ID3D11ShaderResourceView* normalMap = Colour(255, 128, 128, 255);
  Draw(Slot(2, 4), Slot(1, 1), 1, 0, Quad(), {{1, normalMap}}, 2);
  ExpectAll(Read(1), {255, 128, 128, 255}, 1, "normal-mapped");
  // With only one target bound the extra outputs go nowhere.
  ExpectAll(Draw(PerPixelVS(), PerPixelPS(1), 0, 0, Quad(), {}, 1),
            Of(Ordinary(s, Light(s, {0, 0, kDepth}, {0, 0, -1})), 1.0), 2, "one target");
}

// Shadows: map 0 holds one stored depth for the whole scene, its matrix
// hands the world position on with the depth scaled by a tenth (the quad at
// depth 5 lies at 0.5 in the map), light 0 ignores maps 1 and 2. A stored
// depth of 0.9 leaves the quad lit, one of 0.1 puts it in full shadow
// (factor 1): only ambient and emissive remain; a factor of 0.25 leaves
// three quarters of the light's diffuse part.
TEST_F(ModelShaderRig, ShadowOnAndOff) {
  Scene s;
  s.specular = 0;
  s.lights = {Light(3, {}, {0.3, -0.5, 1.0})};
  Apply(s);
  GraphicsSystem.shadowMapSlotCount = 1;
  float* rows = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_TEXTURE);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 4; ++c) rows[r * 4 + c] = (r < 4 && r == c) ? (r == 2 ? 0.1f : 1.0f) : 0.0f;
  float* shadow = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_SHADOW);
  for (int i = 0; i < 24; ++i) shadow[i] = 0.0f;
  Parts p = Light(s, {0, 0, kDepth}, {0, 0, -1});
  const V3 dsrc = Rgb(s.material.diffuse);
  const int perVertexVS = Slot(11, (((1 * 3 + 0) * 2 + 0) * 4 + 0) * 20 + 10);
  const int perVertexPS = Slot(18, ((1 * 5 * 2) * 10 + 4) * 2);
  const int perPixelVS = Slot(2, ((1 * 3 + 0) * 2 + 0) * 4);
  const int perPixelPS = Slot(5, ((1 * 5 * 2) * 6 + 0) * 2);
  struct Case {
    float stored, factor;
    double lightShare;
  };
  for (const Case& c : {Case{0.9f, 1.0f, 1.0}, Case{0.1f, 1.0f, 0.0}, Case{0.1f, 0.25f, 0.75}}) {
    SCOPED_TRACE("stored " + std::to_string(c.stored) + ", factor " + std::to_string(c.factor));
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 1;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R32_FLOAT;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA data{&c.stored, 4, 0};
    ID3D11Texture2D* map = nullptr;
    ID3D11ShaderResourceView* mapView = nullptr;
    ASSERT_EQ(device_->CreateTexture2D(&desc, &data, &map), S_OK);
    ASSERT_EQ(device_->CreateShaderResourceView(map, nullptr, &mapView), S_OK);
    kvtest::SafeRelease(map);
    views_.push_back(mapView);
    shadow[2] = c.factor;  // map 0's factor for light 0
    D3D11Backend.libraryBuffers[KV_D3D11_CB_SHADOW]->changed = 1;
    const V3 want = Clamp01(Add(p.ambient, Mul(Mul(p.diffuse, dsrc), c.lightShare)));
    ExpectAll(Draw(perVertexVS, perVertexPS, 0, 0, Quad(), {{8, mapView}}), Of(want, 1.0), 2, "per vertex");
    ExpectAll(Draw(perPixelVS, perPixelPS, 0, 0, Quad(), {{8, mapView}}), Of(want, 1.0), 2, "per pixel");
  }
  GraphicsSystem.shadowMapSlotCount = 0;
}

// The specular map scales the specular part; a normal map turned to
// tangent-space (1, 0, 0) with the tangent along x lights the quad as if it
// faced +x, per vertex (tangent-space light directions) and per pixel.
TEST_F(ModelShaderRig, SpecularAndNormalMaps) {
  Scene s;
  s.material.power = 0;  // specular alike over the quad
  s.lights = {Light(3, {}, {-1.0, 0.0, 1.0})};
  Apply(s);
  Parts p = Light(s, {0, 0, kDepth}, {0, 0, -1});
  const V3 dsrc = Rgb(s.material.diffuse);
  ID3D11ShaderResourceView* specularMap = Colour(128, 255, 0, 255);
  V3 spec = Mul(Clamp01(Mul(p.specular, Rgb(s.material.specular))), V3{128 / 255.0, 1, 0});
  ExpectAll(Draw(PerVertexVS(10), PerVertexPS(4), 0, 0, Quad(), {{2, specularMap}}),
            Of(Clamp01(Add(Clamp01(Add(p.ambient, Mul(p.diffuse, dsrc))), spec)), 1.0), 2, "specular map");
  // Normal along +x (the map's 0.5 steps give about 0.004 of tilt).
  s.specular = 0;
  Apply(s);
  ID3D11ShaderResourceView* normalMap = Colour(255, 128, 128, 255);
  const V3 toLight = Norm({1.0, 0.0, -1.0});
  // In view space the mapped normal is x t + y b + z n with n = (0, 0, -1).
  const V3 mapped = Norm({1.0, 1 / 255.0, -1 / 255.0});
  const V3 lit = Clamp01(Add(p.ambient, Mul(Mul(Rgb(s.lights[0].Diffuse), std::max(0.0, Dot(mapped, toLight))), dsrc)));
  const int pvVS = Slot(11, ((0 * 2 + 1) * 4) * 20 + 10), pvPS = Slot(18, ((0 * 2 + 1) * 10 + 4) * 2);
  const int ppVS = Slot(2, (0 * 2 + 1) * 4), ppPS = Slot(5, ((0 * 2 + 1) * 6) * 2);
  ExpectAll(Draw(pvVS, pvPS, 1, 0, Quad(), {{1, normalMap}}), Of(lit, 1.0), 2, "normal map per vertex");
  ExpectAll(Draw(ppVS, ppPS, 1, 0, Quad(), {{1, normalMap}}), Of(lit, 1.0), 2, "normal map per pixel");
}

// User shaders: with both set the set-up binds them and none of its own;
// with the pixel handle naming a vertex shader it falls back to its pair.
TEST_F(ModelShaderRig, UserShadersBoundOrFallingBack) {
  const std::vector<uint8_t> vs = kvtest::Blob(
      0, "#version 330 core\nin vec3 POSITION0;\nvoid main() { gl_Position = vec4(POSITION0, 1.0); }\n",
      {{2, 0, "POSITION0", "POSITION"}});
  const std::vector<uint8_t> ps = kvtest::Blob(
      1, "#version 330 core\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = vec4(1.0); }\n",
      {{3, 0, "SV_Target0", "SV_Target"}});
  const int vertex = CreateVertexShaderFromMemory(vs.data(), static_cast<int>(vs.size()));
  const int pixel = CreatePixelShaderFromMemory(ps.data(), static_cast<int>(ps.size()));
  ASSERT_GT(vertex, 0);
  ASSERT_GT(pixel, 0);
  const ModelSystemState saved = ModelSystem;
  ModelSystem.UseUserShader = 1;
  ModelSystem.DrawShaderMode = 0;
  ModelBaseMaterial base{};
  ModelMaterial material{};
  material.BaseData = &base;
  material.SphereMapTexture = -1;
  ModelMesh mesh{};
  mesh.Material = &material;
  GraphicsSystem.userVertexShader = vertex;
  GraphicsSystem.userPixelShader = pixel;
  GraphicsSystem.userGeometryShader = 0;
  EXPECT_EQ(MV1_D3D11_ShaderSetup(&mesh, 0, 0), 1);
  EXPECT_EQ(D3D11State.vertexShader, Graphics_D3D11_UserVertexShader());
  EXPECT_EQ(D3D11State.pixelShader, Graphics_D3D11_UserPixelShader());
  EXPECT_EQ(D3D11State.inputLayout, D3D11Backend.modelLayouts[0]);
  GraphicsSystem.userPixelShader = vertex;  // a shader of the wrong stage
  EXPECT_EQ(MV1_D3D11_ShaderSetup(&mesh, 0, 0), 1);
  ModelShaderChoice choice{};
  MV1_D3D11_ShaderChoice(&mesh, 0, 0, &choice);
  EXPECT_EQ(static_cast<void*>(D3D11State.pixelShader), D3D11Shaders.model[choice.pixelSlot].object);
  EXPECT_EQ(static_cast<void*>(D3D11State.vertexShader), D3D11Shaders.model[choice.vertexSlot].object);
  GraphicsSystem.userVertexShader = GraphicsSystem.userPixelShader = 0;
  ModelSystem = saved;
}

// A wire-frame rasterizer state draws the edges of the model's triangles
// and leaves their insides alone.
TEST_F(ModelShaderRig, WireFrameDrawsEdgesOnly) {
  Scene s;
  s.lighting = 0;
  Apply(s);
  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_WIREFRAME;
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  ASSERT_EQ(device_->CreateRasterizerState(&raster, &rasterOverride_), S_OK);
  std::vector<Vertex> quad = Quad();
  for (Vertex& v : quad) {
    v.position[0] *= 0.75f;
    v.position[1] *= 0.75f;
  }
  std::vector<Rgba> got = Draw(UnlitVS(), UnlitPS(), 0, 0, quad);
  kvtest::SafeRelease(rasterOverride_);
  int drawn = 0;
  for (const Rgba& p : got) drawn += p.a != 0;
  EXPECT_GT(drawn, 0);
  EXPECT_LT(drawn, kSize * kSize / 2);
  // A pixel inside a triangle, away from every edge, stays clear; the
  // corners' pixels are drawn.
  EXPECT_EQ(got[5 * kSize + 4].a, 0);
  EXPECT_EQ(got[10 * kSize + 11].a, 0);
  EXPECT_EQ(got[2 * kSize + 2].a, 255);
  EXPECT_EQ(got[13 * kSize + 13].a, 255);
}

}  // namespace

}  // namespace modelshaderpacktest
