// The 3D pack on the headless device: every slot compiles and links with a
// partner, and lit quads drawn through the 3D draw set-up match the classic
// fixed-function lighting model and fog computed here in double precision
// (directional, point and spot lights, three lights per vertex with
// Gouraud interpolation, six per pixel, specular on and off, vertex colours
// as material, fog modes 1-3).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvGraphicsD3D11.h"
#include "d3d11.h"

namespace d3d11 {
// Renders small scenes through the back end's 3D draw set-up, reads the pixels back and compares
// them with lighting, fog and shadow results computed on the CPU. A test fills a Scene, and
// ExpectScene passes it both to Draw, which writes the library constants, picks the shaders and
// reads the target, and to Expected, which evaluates the model per pixel or per corner. The
// fixture points the global back-end records at its own device, so that device must exist before
// the library objects are made and outlive their release. The shadow and shader-pack tests run
// their own passes on the same fixture.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11shader3dtest {

namespace {

// Initialised before main runs, so the variable is in the environment before a test creates a
// device. setenv returns 0 on success, and SetUp asserts the flag.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// Takes the pointer by reference and nulls it, so a second call does nothing. The null test lets
// TearDown run after a SetUp that stopped half way.
template <typename T>
void SafeRelease(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

using V3 = std::array<double, 3>;
V3 Add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 Sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Mul(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// Component by component, which is how a light's colour is filtered by a material's.
V3 Mul(V3 a, V3 b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
double Dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Needs a vector of non-zero length: a zero vector would give NaN components.
V3 Norm(V3 a) { return Mul(a, 1.0 / std::sqrt(Dot(a, a))); }
// A NaN comes out as 0, because std::max keeps its first argument when the comparison fails.
double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
V3 Clamp01(V3 a) { return {Clamp01(a[0]), Clamp01(a[1]), Clamp01(a[2])}; }

constexpr int kSize = 8;
constexpr double kDepth = 5.0;  // the quad's view-space depth

// The one description that both sides read: Apply writes it into the library constants and
// Expected computes from it. A test changes just the fields it is about and leaves the rest at
// these defaults.
struct Scene {
  std::vector<D3DLIGHT9> lights;
  // Red, green and blue differ within each colour, so mixed-up channels change the result.
  MaterialValues material{{0.8f, 0.7f, 0.6f, 1.0f}, {0.2f, 0.3f, 0.4f, 1.0f}, {0.5f, 0.6f, 0.7f, 1.0f},
                          {0.05f, 0.0f, 0.1f, 0.0f}, 12.0f};
  float ambient[4] = {0.3f, 0.2f, 0.1f, 1.0f};
  int specular = 1;
  // When set, the vertex colour replaces the material's colour; for diffuse that includes the
  // alpha.
  int vertexDiffuse = 0, vertexSpecular = 0;
  uint8_t diffuseColour[4] = {200, 100, 50, 255};  // r, g, b, a
  uint8_t specularColour[4] = {40, 220, 120, 255};
  int fogMode = 0;  // 0 off
  float fogStart = 2, fogEnd = 10, fogDensity = 0.1f;
  uint32_t fogColour = 0x0080FF;
  int lighting = 1;
  // Selects the shading in the back end only. The perPixel argument of ExpectScene selects the
  // reference, so the two must be given the same meaning in a test.
  int perPixel = 0;  // model shading switch
};

// Type 1 is a point light, 2 a spot and 3 directional. Theta, Phi and the two higher attenuation
// terms stay 0, so within its range a point light has weight 1 until a test sets them, and a spot
// needs its cone set by the test.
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

V3 Rgb(const D3DCOLORVALUE& c) { return {c.r, c.g, c.b}; }
V3 Rgb(const float* c) { return {c[0], c[1], c[2]}; }
V3 Rgb8(const uint8_t* c) { return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0}; }

// Colour and specular stay apart because each is clamped and interpolated on its own; Expected
// adds them afterwards.
struct Lit {
  V3 colour, specular;
  double alpha;
};

// The fixed-function model at view-space point p with normal n. Returns
// false when p lies too close to a spot cone's edge to be judged.
bool Reference(const Scene& s, const std::vector<D3DLIGHT9>& lights, V3 p, V3 n, Lit* out) {
  const MaterialValues& m = s.material;
  V3 vd = s.vertexDiffuse ? Rgb8(s.diffuseColour) : Rgb(m.diffuse);
  // Alpha comes from the diffuse source alone; no light changes it.
  double alpha = s.vertexDiffuse ? s.diffuseColour[3] / 255.0 : m.diffuse[3];
  V3 vs = s.vertexSpecular ? Rgb8(s.specularColour) : Rgb(m.specular);
  // The part that needs no light: global ambient filtered by the material, plus emissive. Each
  // light adds its own ambient to this sum below.
  V3 ambient = Add(Mul(Rgb(s.ambient), Rgb(m.ambient)), Rgb(m.emissive));
  V3 diffuse{}, specular{};
  bool judged = true;
  for (const D3DLIGHT9& l : lights) {
    V3 toLight;
    double weight = 1.0;
    V3 dir = Norm({l.Direction.x, l.Direction.y, l.Direction.z});
    // A directional light has no position, so the way to it is its direction reversed and its
    // weight stays 1.
    if (l.Type == 3) {
      toLight = Mul(dir, -1.0);
    } else {
      V3 delta = Sub({l.Position.x, l.Position.y, l.Position.z}, p);
      double d = std::sqrt(Dot(delta, delta));
      toLight = Mul(delta, 1.0 / d);
      // Beyond the range the light adds nothing; inside it the weight falls with the distance d.
      // The point p must not coincide with the light, or the division by d above fails.
      weight = d > l.Range ? 0.0 : 1.0 / (l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d);
      if (l.Type == 2) {
        // The cosine of the angle between the spot's axis and the line from the light to p, so a
        // larger rho means nearer to the axis.
        double rho = Dot(dir, Mul(toLight, -1.0));
        // Theta and Phi are full cone angles, hence the halves.
        double cosTheta = std::cos(l.Theta / 2.0), cosPhi = std::cos(l.Phi / 2.0);
        // This near to a cone edge the shader's single precision may fall on the other side, so
        // the point is reported as not judged. The values are still computed.
        if (std::abs(rho - cosPhi) < 1e-3 || std::abs(rho - cosTheta) < 1e-3) judged = false;
        // Full inside the inner cone, nothing outside the outer, a power ramp between. With Theta
        // 0.3, Phi 1.0 and Falloff 2 the cosines are 0.989 and 0.878, so rho = 0.95 gives about
        // 0.65 squared, or 0.42. When the angles are equal one of the first two cases always
        // applies, so the ramp never divides by zero.
        weight *= rho > cosTheta ? 1.0 : rho <= cosPhi ? 0.0 : std::pow((rho - cosPhi) / (cosTheta - cosPhi), l.Falloff);
      }
    }
    double nl = std::max(Dot(n, toLight), 0.0);
    // The half vector between the way to the light and the way to the eye. The eye is the origin
    // of view space, so the second is -p, normalised per point.
    V3 h = Norm(Add(toLight, Norm(Mul(p, -1.0))));
    double nh = std::max(Dot(n, h), 0.0);
    diffuse = Add(diffuse, Mul(Mul(vd, Rgb(l.Diffuse)), nl * weight));
    // The floor on the power keeps pow(0, 0) = 1 from lighting a point whose nh is 0: with a tiny
    // positive exponent the result is 0.
    specular = Add(specular, Mul(Mul(vs, Rgb(l.Specular)), std::pow(nh, std::max(m.power, 1e-11f)) * weight));
    // The light's ambient carries the same weight, so range and spot cone cut it off too.
    ambient = Add(ambient, Mul(Mul(Rgb(m.ambient), Rgb(l.Ambient)), weight));
  }
  // Clamped once, after all the lights are summed. Clamping per light would give a darker result
  // wherever a partial sum passes 1.
  out->colour = Clamp01(Add(ambient, diffuse));
  out->specular = s.specular ? Clamp01(specular) : V3{};
  out->alpha = alpha;
  return judged;
}

// Returns the share of the scene colour that remains, 1 meaning no fog. With the default values at
// depth 5, mode 1 gives exp(-0.5) = 0.607, mode 2 exp(-0.25) = 0.779 and mode 3 (10 - 5) / (10 -
// 2) = 0.625.
double FogFactor(const Scene& s, double depth) {
  switch (s.fogMode) {
    case 1: return Clamp01(std::exp(-depth * s.fogDensity));
    case 2: return Clamp01(std::exp(-(depth * s.fogDensity) * (depth * s.fogDensity)));
    case 3: return Clamp01((s.fogEnd - depth) / (s.fogEnd - s.fogStart));
    default: return 1.0;
  }
}

// Plain ints, so differences can go negative and an alpha of -1 can mark a pixel that is not
// judged.
struct Rgba {
  int r, g, b, a;
};

// The headless device as the back end's device, with the library buffers,
// the base set and the standard input layouts.
class Shader3DRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_software);
    // The copies are taken before anything global changes, since TearDown writes them back even if
    // a later assertion ends SetUp early.
    saved_ = DirectX;
    savedSettings_ = D3D11Settings;
    savedSystem_ = GraphicsSystem;
    D3D_FEATURE_LEVEL level{};
    ASSERT_EQ(d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       &device_, &level, &context_),
              S_OK);
    DirectX.Device11 = device_;
    DirectX.Context11 = context_;
    D3D11Settings.featureLevel = level;
    // Starts from an empty cache, so no value remembered from another device can make a state look
    // already set.
    D3D11State = D3D11StateCache{};
    D3D11Draw = D3D11DrawSettings{};
    ASSERT_EQ(Graphics_D3D11_ConstBuffer_InitializeLibrary(), 0);
    ASSERT_EQ(Graphics_D3D11_Shader_CreateLibrarySet(), 0);
    ASSERT_EQ(Graphics_D3D11_InputLayout_Standard_Create(), 0);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = kSize;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &target_), S_OK);
    ASSERT_EQ(device_->CreateRenderTargetView(target_, nullptr, &targetView_), S_OK);
    // The description is reused for a single white texel. Draws bind it at texture slot 0, where
    // multiplying by it leaves a lit colour unchanged.
    desc.Width = desc.Height = 1;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const uint32_t white = 0xFFFFFFFFu;
    D3D11_SUBRESOURCE_DATA data{&white, 4, 0};
    ASSERT_EQ(device_->CreateTexture2D(&desc, &data, &white_), S_OK);
    ASSERT_EQ(device_->CreateShaderResourceView(white_, nullptr, &whiteView_), S_OK);
    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = D3D11_FILL_SOLID;
    // With culling off the winding does not matter. The shadow test depends on this: it uses the
    // same corner order for opposite faces of its box, so half of them face the other way.
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    ASSERT_EQ(device_->CreateRasterizerState(&raster, &raster_), S_OK);
    D3D11_BUFFER_DESC buffer{};
    // Six vertices of 48 bytes, the stride that Draw binds.
    buffer.ByteWidth = 6 * 48;
    buffer.Usage = D3D11_USAGE_DEFAULT;
    buffer.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    ASSERT_EQ(device_->CreateBuffer(&buffer, nullptr, &vertexBuffer_), S_OK);
  }
  void TearDown() override {
    // Drops the context's own references first, so that the releases below are not held up by
    // objects still bound.
    if (context_ != nullptr) context_->ClearState();
    SafeRelease(vertexBuffer_);
    SafeRelease(raster_);
    SafeRelease(whiteView_);
    SafeRelease(white_);
    SafeRelease(targetView_);
    SafeRelease(target_);
    Graphics_D3D11_InputLayout_Standard_Release();
    // The library's shaders and constant buffers belong to this device, so they go while it still
    // exists, and only if it was created.
    if (device_ != nullptr) Graphics_D3D11_Shader_ReleaseAll();
    if (device_ != nullptr) Graphics_D3D11_ConstBuffer_TerminateLibrary();
    // This switch is not among the saved records, so it is put back by hand; otherwise per-pixel
    // shading would carry over into the next test.
    D3D11Backend.modelShading = 0;
    SafeRelease(context_);
    SafeRelease(device_);
    DirectX = saved_;
    D3D11Settings = savedSettings_;
    GraphicsSystem = savedSystem_;
    D3D11State = D3D11StateCache{};
  }

  // Writes the scene into the library constants through the state cache.
  void Apply(const Scene& s) {
    GraphicsSystem.viewF = KV_MATRIX_IDENTITY;
    Matrix4F projection{};  // view x, y as they are, depth over 0-10
    projection.m[0][0] = 1.0f;
    projection.m[1][1] = 1.0f;
    // Depth 5 becomes 0.5, inside the 0 to 1 clip range. Since w stays 1 the projection is
    // orthographic, and values interpolate linearly over the screen, as the per-vertex reference
    // assumes.
    projection.m[2][2] = 0.1f;
    projection.m[3][3] = 1.0f;
    Graphics_D3D11_StateCache_LoadProjectionMatrix(&projection);
    // With world and view both identity, the scene's positions and light directions are already in
    // view space, where Reference works.
    Graphics_D3D11_StateCache_LoadWorldMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_LoadViewMatrix(&KV_MATRIX_IDENTITY);
    Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
    Graphics_D3D11_StateCache_UploadTextureMatrix();
    Graphics_D3D11_StateCache_EnableLighting(s.lighting);
    // Lights fill the slots from 0 without gaps. Nothing here switches off a slot left on by an
    // earlier Apply in the same test, so a later scene should not have fewer lights.
    for (size_t i = 0; i < s.lights.size(); ++i) {
      Graphics_D3D11_StateCache_LoadLight(static_cast<int>(i), &s.lights[i]);
      Graphics_D3D11_StateCache_EnableLight(static_cast<int>(i), 1);
    }
    GraphicsSystem.lightEnabledCount = static_cast<int>(s.lights.size());
    // Has to be set before the draw set-up runs, because the set-up chooses the shaders.
    D3D11Backend.modelShading = s.perPixel;
    Graphics_D3D11_StateCache_LoadMaterial(&s.material, nullptr);
    Graphics_D3D11_StateCache_SetAmbientLight(s.ambient);
    Graphics_D3D11_StateCache_EnableSpecular(s.specular);
    Graphics_D3D11_StateCache_UseVertexDiffuse(s.vertexDiffuse);
    Graphics_D3D11_StateCache_UseVertexSpecular(s.vertexSpecular);
    Graphics_D3D11_StateCache_EnableFog(s.fogMode != 0);
    Graphics_D3D11_StateCache_SetFogMode(s.fogMode);
    Graphics_D3D11_StateCache_SetFogColor(s.fogColour);
    Graphics_D3D11_StateCache_SetFogDensity(s.fogDensity);
    Graphics_D3D11_StateCache_SetFogStartEnd(s.fogStart, s.fogEnd);
  }

  // Draws the quad x, y in [-1, 1] at depth 5 facing the eye, through the 3D
  // draw set-up; the pixels row by row.
  std::vector<Rgba> Draw(const Scene& s) {
    Apply(s);
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that has a
    // result.
    EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
    // Each vertex holds the position at byte 0, the normal at 12, diffuse at 24 and specular at
    // 28; the last 16 bytes stay zero.
    uint8_t bytes[6 * 48] = {};
    // Two triangles that share the diagonal from top right to bottom left. Expected splits the
    // quad along the same line, so changing the order here means changing its interpolation.
    const float corners[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {-1, -1}, {1, 1}};
    for (int i = 0; i < 6; ++i) {
      uint8_t* v = bytes + i * 48;
      const float position[6] = {corners[i][0], corners[i][1], float(kDepth), 0.0f, 0.0f, -1.0f};
      std::memcpy(v, position, sizeof position);
      // The colour bytes go in as blue, green, red, alpha, while the Scene keeps them as red,
      // green, blue, alpha.
      const uint8_t diffuse[4] = {s.diffuseColour[2], s.diffuseColour[1], s.diffuseColour[0], s.diffuseColour[3]};
      const uint8_t specular[4] = {s.specularColour[2], s.specularColour[1], s.specularColour[0],
                                   s.specularColour[3]};
      std::memcpy(v + 24, diffuse, 4);
      std::memcpy(v + 28, specular, 4);
    }
    context_->UpdateSubresource(vertexBuffer_, 0, nullptr, bytes, 0, 0);
    // Comes after Apply and the set-up, so the draw reads the constants of this scene and not
    // those of the one before.
    for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i) Graphics_D3D11_ConstBuffer_Upload(D3D11Backend.libraryBuffers[i]);
    // The two stages share buffer 0 and differ in the others: the vertex shader gets 1 and 2, the
    // pixel shader 4 and 5, in its slots 1 and 2.
    ID3D11Buffer* vs[3] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[1]->buffer,
                           D3D11Backend.libraryBuffers[2]->buffer};
    ID3D11Buffer* ps[3] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[4]->buffer,
                           D3D11Backend.libraryBuffers[5]->buffer};
    context_->VSSetConstantBuffers(0, 3, vs);
    context_->PSSetConstantBuffers(0, 3, ps);
    context_->PSSetShaderResources(0, 1, &whiteView_);
    context_->OMSetRenderTargets(1, &targetView_, nullptr);
    D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
    context_->RSSetViewports(1, &viewport);
    context_->RSSetState(raster_);
    // The null state is the default one with blending off, so the target holds the shader's alpha
    // unchanged and it can be compared.
    context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    context_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->IASetInputLayout(D3D11Backend.standardLayouts[5]);
    const UINT stride = 48, offset = 0;
    context_->IASetVertexBuffers(0, 1, &vertexBuffer_, &stride, &offset);
    const float clear[4] = {0, 0, 0, 0};
    context_->ClearRenderTargetView(targetView_, clear);
    context_->Draw(6, 0);
    return Read();
  }

  // A render target cannot be mapped, so its contents go through a staging copy. A failure returns
  // too few pixels, which the size check in ExpectScene reports. The target is left as it is, so a
  // test may read it again after a draw.
  std::vector<Rgba> Read() {
    D3D11_TEXTURE2D_DESC desc{};
    target_->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    std::vector<Rgba> out;
    if (device_->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return out;
    context_->CopyResource(staging, target_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
      for (int y = 0; y < kSize; ++y) {
        // Rows are RowPitch bytes apart, which may be more than the 32 bytes that eight pixels
        // take.
        const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
        for (int x = 0; x < kSize; ++x) out.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]});
      }
      context_->Unmap(staging, 0);
    }
    staging->Release();
    return out;
  }

  // Expected pixels: per pixel (model at the pixel centre), or per vertex
  // (model at the quad's corners, interpolated over the two triangles).
  // Pixels not judged get alpha -1.
  std::vector<Rgba> Expected(const Scene& s, bool perPixel) {
    const V3 n{0, 0, -1};
    std::vector<Rgba> out;
    Lit corner[4];  // top-left, top-right, bottom-left, bottom-right
    const V3 corners[4] = {{-1, 1, kDepth}, {1, 1, kDepth}, {-1, -1, kDepth}, {1, -1, kDepth}};
    // One corner too near a cone edge makes the whole quad unjudged, because its value spreads
    // into the interpolated pixels.
    bool cornersJudged = true;
    if (s.lighting && !perPixel)
      for (int i = 0; i < 4; ++i) cornersJudged &= Reference(s, s.lights, corners[i], n, &corner[i]);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Pixel centres, with v running down while view-space y runs up: pixel (0, 0) has u = v =
        // 0.0625 and lies at (-0.875, 0.875).
        double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
        V3 p{u * 2 - 1, 1 - v * 2, kDepth};
        Lit lit{};
        bool judged = true;
        // Without lighting the vertex diffuse colour passes straight through and no specular is
        // added.
        if (!s.lighting) {
          lit.colour = Rgb8(s.diffuseColour);
          lit.alpha = s.diffuseColour[3] / 255.0;
        } else if (perPixel) {
          judged = Reference(s, s.lights, p, n, &lit);
        } else {
          judged = cornersJudged;
          // Interpolates one member of Lit over the triangle that holds the pixel; the line u + v
          // = 1 is the shared diagonal. At u = v = 0.25 the result is half the top-left corner
          // plus a quarter each of top right and bottom left. Bilinear mixing of all four corners
          // would not match what the rasteriser does.
          auto mix = [&](auto member) {
            if (u + v <= 1.0)
              return Add(corner[0].*member,
                         Add(Mul(Sub(corner[1].*member, corner[0].*member), u),
                             Mul(Sub(corner[2].*member, corner[0].*member), v)));
            return Add(corner[3].*member, Add(Mul(Sub(corner[2].*member, corner[3].*member), 1 - u),
                                              Mul(Sub(corner[1].*member, corner[3].*member), 1 - v)));
          };
          lit.colour = mix(&Lit::colour);
          lit.specular = mix(&Lit::specular);
          // The corners share one alpha, since it depends on the material or the vertex colour and
          // not on position.
          lit.alpha = corner[0].alpha;
        }
        // The sum is clamped before fog is mixed in, so an overbright pixel fades from 1 and not
        // from its unclamped value.
        V3 c = Clamp01(Add(lit.colour, lit.specular));
        double f = FogFactor(s, kDepth);
        // Red sits in bits 16 to 23: 0x0080FF gives 0, 128 / 255 and 1.
        V3 fog{(s.fogColour >> 16 & 0xFF) / 255.0, (s.fogColour >> 8 & 0xFF) / 255.0, (s.fogColour & 0xFF) / 255.0};
        // Fog mixes colour only; alpha is left out of it.
        c = Add(Mul(fog, 1 - f), Mul(c, f));
        auto q = [](double value) { return static_cast<int>(std::lround(Clamp01(value) * 255.0)); };
        out.push_back({q(c[0]), q(c[1]), q(c[2]), judged ? q(lit.alpha) : -1});
      }
    }
    return out;
  }

  void ExpectScene(const Scene& s, bool perPixel) {
    std::vector<Rgba> got = Draw(s), want = Expected(s, perPixel);
    ASSERT_EQ(got.size(), want.size());
    int judged = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (want[i].a < 0) continue;
      ++judged;
      const Rgba& g = got[i];
      const Rgba& w = want[i];
      // Two steps of 255 allow for single precision and rounding in the shader against double
      // here.
      ASSERT_TRUE(std::abs(g.r - w.r) <= 2 && std::abs(g.g - w.g) <= 2 && std::abs(g.b - w.b) <= 2 &&
                  std::abs(g.a - w.a) <= 2)
          << "pixel (" << i % kSize << ", " << i / kSize << "): got (" << g.r << ", " << g.g << ", " << g.b << ", "
          << g.a << "), want (" << w.r << ", " << w.g << ", " << w.b << ", " << w.a << ")";
    }
    // More than 32 of the 64 pixels must have been compared, so a scene full of cone edges cannot
    // pass by skipping them.
    EXPECT_GT(judged, kSize * kSize / 2);
  }

  graphicstest::LogScope log_;
  DirectXObjects saved_;
  D3D11DeviceSettings savedSettings_;
  GraphicsSystemState savedSystem_;
  // From here on each pointer is a reference the fixture owns, null until SetUp creates the object
  // and given up in TearDown.
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ID3D11Texture2D* target_ = nullptr;
  ID3D11RenderTargetView* targetView_ = nullptr;
  ID3D11Texture2D* white_ = nullptr;
  ID3D11ShaderResourceView* whiteView_ = nullptr;
  ID3D11RasterizerState* raster_ = nullptr;
  ID3D11Buffer* vertexBuffer_ = nullptr;
};

TEST_F(Shader3DRig, DirectionalLightPerVertex) {
  Scene s;
  // A positive z shines away from the eye onto the quad, whose normal is (0, 0, -1). Here nl is 1
  // / sqrt(1.34), about 0.86.
  s.lights = {Light(3, {}, {0.3, -0.5, 1.0})};
  ExpectScene(s, false);
}

TEST_F(Shader3DRig, PointLightAttenuatesPerVertex) {
  Scene s;
  D3DLIGHT9 l = Light(1, {0.5, 0.5, 3.0}, {0, 0, 1});
  // The weight changes from corner to corner: at (1, 1) d is 2.12 and the weight 0.94, at (-1, -1)
  // d is 2.92 and the weight 0.67.
  l.Attenuation0 = 0.2f;
  l.Attenuation1 = 0.3f;
  l.Attenuation2 = 0.05f;
  s.lights = {l};
  ExpectScene(s, false);
}

TEST_F(Shader3DRig, SpotLightWithThetaEqualPhiCutsAHardConePerPixel) {
  Scene s;
  D3DLIGHT9 l = Light(2, {0.0, 0.0, 2.0}, {0.1, 0.05, 1.0});
  // Equal angles leave no ramp, so a pixel is either fully lit by the spot or not at all.
  l.Theta = l.Phi = 0.6f;
  s.lights = {l};
  s.perPixel = 1;
  ExpectScene(s, true);
  // Both sides of the cone's edge are on the target.
  std::vector<Rgba> got = Read();
  // The axis meets the quad at (0.3, 0.15) and the cone is about 0.93 wide there in radius. Pixel
  // (0, 0) lies about 1.4 away from that point, pixel (4, 4) about 0.3.
  EXPECT_NE(got[0].r, got[kSize / 2 * kSize + kSize / 2].r);
}

TEST_F(Shader3DRig, SpotLightFalloffPerPixel) {
  Scene s;
  D3DLIGHT9 l = Light(2, {0.2, -0.1, 1.0}, {0.0, 0.0, 1.0});
  // At distance 4 the inner cone has a radius of about 0.6 and the outer about 2.2, so the pixels
  // fall in the full part and in the ramp.
  l.Theta = 0.3f;
  l.Phi = 1.0f;
  l.Falloff = 2.0f;
  s.lights = {l};
  s.perPixel = 1;
  ExpectScene(s, true);
}

TEST_F(Shader3DRig, ThreeLightsPerVertex) {
  Scene s;
  D3DLIGHT9 spot = Light(2, {-0.5, 0.5, 1.0}, {0.1, -0.1, 1.0});
  // A half angle of 1 radian puts all four corners well inside the inner cone. A corner near an
  // edge would leave every pixel unjudged.
  spot.Theta = 2.0f;
  spot.Phi = 2.5f;
  D3DLIGHT9 point = Light(1, {1.0, -1.0, 4.0}, {0, 0, 1});
  point.Attenuation1 = 0.4f;
  s.lights = {Light(3, {}, {-0.4, 0.2, 1.0}), spot, point};
  ExpectScene(s, false);
}

TEST_F(Shader3DRig, SixLightsPerPixel) {
  Scene s;
  D3DLIGHT9 spot1 = Light(2, {-0.5, 0.5, 1.0}, {0.1, -0.1, 1.0});
  spot1.Theta = 0.5f;
  spot1.Phi = 1.5f;
  D3DLIGHT9 spot2 = Light(2, {0.5, 0.0, 2.0}, {-0.1, 0.0, 1.0});
  spot2.Theta = 0.4f;
  spot2.Phi = 1.0f;
  spot2.Falloff = 0.5f;
  D3DLIGHT9 point1 = Light(1, {1.0, -1.0, 4.0}, {0, 0, 1});
  point1.Attenuation1 = 0.4f;
  D3DLIGHT9 point2 = Light(1, {-1.0, -0.5, 4.5}, {0, 0, 1});
  point2.Attenuation2 = 0.8f;
  point2.Diffuse = {0.2f, 0.4f, 0.9f, 1.0f};
  // Six lights add up before the clamp, and a sum above 1 would hide an error in any one of them.
  // The lower values bring the sums down. This must happen before the lights are copied into the
  // scene on the way below.
  for (D3DLIGHT9* l : {&spot1, &spot2, &point1, &point2}) l->Diffuse.r *= 0.3f, l->Diffuse.g *= 0.3f;
  s.material.ambient[0] = 0.05f;
  s.lights = {Light(3, {}, {-0.4, 0.2, 1.0}), Light(3, {}, {0.4, 0.4, 1.0}), spot1, spot2, point1, point2};
  // Works on the scene's copies, so the directional lights created in the list are reached as
  // well.
  for (D3DLIGHT9& l : s.lights) l.Specular = {0.1f, 0.1f, 0.1f, 1.0f};
  ExpectScene(s, true);
}

TEST_F(Shader3DRig, SpecularOffLeavesOnlyDiffuse) {
  Scene s;
  // The light falls straight along the normal, so nl is 1 over the whole quad.
  s.lights = {Light(3, {}, {0.0, 0.0, 1.0})};
  s.specular = 0;
  ExpectScene(s, false);
}

TEST_F(Shader3DRig, VertexColoursAsMaterial) {
  Scene s;
  s.lights = {Light(3, {}, {0.2, 0.2, 1.0})};
  s.vertexDiffuse = 1;
  s.vertexSpecular = 1;
  // Neither the default 255 nor the material's full alpha, so the alpha compared shows which
  // source was used.
  s.diffuseColour[3] = 180;
  ExpectScene(s, false);
  s.perPixel = 1;
  ExpectScene(s, true);
}

TEST_F(Shader3DRig, FogModesAtAKnownDepth) {
  for (int mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE("fog mode " + std::to_string(mode));
    Scene s;
    // Each mode is drawn unlit first, where only the vertex colour and the fog count, and then
    // with a light.
    s.fogMode = mode;
    s.lighting = 0;
    ExpectScene(s, false);
    s.lighting = 1;
    s.lights = {Light(3, {}, {0.3, -0.5, 1.0})};
    ExpectScene(s, false);
  }
}

// A box floating over a plane, lit by a directional light: the box is drawn
// into a shadow map from the light (the map's own shaders), the map is bound
// to slot 0, and the plane is drawn from above with the per-vertex lighting
// and shadow test. Pixels whose plane point sees the box on its way to the
// light (a ray test in double) show only the ambient and emissive parts; the
// others the lit colour; pixels within one pixel of the shadow's edge are not
// judged.
TEST_F(Shader3DRig, BoxShadowOnAPlane) {
  constexpr int kMap = 128;
  const V3 light = Norm({0.3, -1.0, 0.2});
  const V3 boxLo{-1, 1, -1}, boxHi{1, 2, 1};
  // The light's axes and the orthographic view of the scene box
  // [-4, 4] x [0, 2] x [-4, 4]: a = (0, 1, 0) x d, b = d x a.
  const V3 a = Norm({light[2], 0, -light[0]});
  const V3 b{light[1] * a[2] - light[2] * a[1], light[2] * a[0] - light[0] * a[2], light[0] * a[1] - light[1] * a[0]};
  double lo[3] = {1e8, 1e8, 1e8}, hi[3] = {-1e8, -1e8, -1e8};
  // The bits of i pick the corner: i = 5 gives x = 4, y = 0, z = 4. The bounds start inside out,
  // so the first corner sets both ends.
  for (int i = 0; i < 8; ++i) {
    const V3 p{(i & 1) ? 4.0 : -4.0, (i & 2) ? 2.0 : 0.0, (i & 4) ? 4.0 : -4.0};
    const double q[3] = {Dot(p, a), Dot(p, b), Dot(p, light)};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], q[k]), hi[k] = std::max(hi[k], q[k]);
  }
  Matrix4F lightView{}, lightProjection{};
  // Points are row vectors multiplied from the left, so the axes fill the columns and the offset
  // goes into row 3.
  for (int r = 0; r < 3; ++r) {
    lightView.m[r][0] = float(a[r]);
    lightView.m[r][1] = float(b[r]);
    lightView.m[r][2] = float(light[r]);
  }
  // Centres the bounds on 0 across the light and moves the nearest depth to 0. The projection then
  // scales them to -1 to 1 and 0 to 1.
  lightView.m[3][0] = float(-(hi[0] + lo[0]) / 2);
  lightView.m[3][1] = float(-(hi[1] + lo[1]) / 2);
  lightView.m[3][2] = float(-lo[2]);
  lightView.m[3][3] = 1;
  lightProjection.m[0][0] = float(2 / (hi[0] - lo[0]));
  lightProjection.m[1][1] = float(2 / (hi[1] - lo[1]));
  lightProjection.m[2][2] = float(1 / (hi[2] - lo[2]));
  lightProjection.m[3][3] = 1;
  Matrix4F viewProjection{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) viewProjection.m[r][c] += lightView.m[r][k] * lightProjection.m[k][c];

  // The map: one 16-bit float channel.
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = desc.Height = kMap;
  desc.MipLevels = desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R16_FLOAT;
  desc.SampleDesc.Count = 1;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  ID3D11Texture2D* map = nullptr;
  ID3D11RenderTargetView* mapTarget = nullptr;
  ID3D11ShaderResourceView* mapView = nullptr;
  ID3D11SamplerState* sampler = nullptr;
  ID3D11Buffer* mesh = nullptr;
  ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &map), S_OK);
  ASSERT_EQ(device_->CreateRenderTargetView(map, nullptr, &mapTarget), S_OK);
  ASSERT_EQ(device_->CreateShaderResourceView(map, nullptr, &mapView), S_OK);
  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MaxLOD = 1000;
  ASSERT_EQ(device_->CreateSamplerState(&sd, &sampler), S_OK);
  D3D11_BUFFER_DESC bd{};
  // Room for the box: six faces of two triangles. The plane uses the first six vertices.
  bd.ByteWidth = 36 * 48;
  bd.Usage = D3D11_USAGE_DEFAULT;
  bd.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  ASSERT_EQ(device_->CreateBuffer(&bd, nullptr, &mesh), S_OK);

  // Lit vertices of triangles given by their corners, one normal each.
  auto upload = [&](const std::vector<V3>& corners, V3 normal) {
    // The whole buffer is replaced: room for its 36 vertices, the unused ones zero.
    std::vector<uint8_t> bytes(std::max<size_t>(corners.size(), 36) * 48);
    for (size_t i = 0; i < corners.size(); ++i) {
      const float v[6] = {float(corners[i][0]), float(corners[i][1]), float(corners[i][2]),
                          float(normal[0]),     float(normal[1]),     float(normal[2])};
      std::memcpy(&bytes[i * 48], v, sizeof v);
      const uint8_t white[4] = {255, 255, 255, 255};
      std::memcpy(&bytes[i * 48 + 24], white, 4);
      std::memcpy(&bytes[i * 48 + 28], white, 4);
    }
    context_->UpdateSubresource(mesh, 0, nullptr, bytes.data(), 0, 0);
  };
  // Binds what both passes share, and uploads the constants first, so the matrices and parameters
  // of a pass must be written before this call.
  auto bindCommon = [&](ID3D11RenderTargetView* target, int size) {
    for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i)
      Graphics_D3D11_ConstBuffer_Upload(D3D11Backend.libraryBuffers[i]);
    ID3D11Buffer* vs[3] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[1]->buffer,
                           D3D11Backend.libraryBuffers[2]->buffer};
    ID3D11Buffer* ps[3] = {D3D11Backend.libraryBuffers[0]->buffer, D3D11Backend.libraryBuffers[4]->buffer,
                           D3D11Backend.libraryBuffers[5]->buffer};
    context_->VSSetConstantBuffers(0, 3, vs);
    context_->PSSetConstantBuffers(0, 3, ps);
    context_->PSSetShaderResources(0, 1, &whiteView_);
    context_->OMSetRenderTargets(1, &target, nullptr);
    D3D11_VIEWPORT viewport{0, 0, float(size), float(size), 0, 1};
    context_->RSSetViewports(1, &viewport);
    context_->RSSetState(raster_);
    context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    context_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->IASetInputLayout(D3D11Backend.standardLayouts[5]);
    const UINT stride = 48, offset = 0;
    context_->IASetVertexBuffers(0, 1, &mesh, &stride, &offset);
  };

  // Pass 1: the box from the light into the map, cleared to the far depth.
  Scene scene;
  scene.lights = {Light(3, {}, light)};
  scene.specular = 0;
  Apply(scene);
  // Apply loads identity matrices, so the light's own have to come after it.
  Graphics_D3D11_StateCache_LoadViewMatrix(&lightView);
  Graphics_D3D11_StateCache_LoadProjectionMatrix(&lightProjection);
  // Raised while the set-up chooses the shaders and lowered after the draw, so the second pass
  // gets ordinary ones.
  GraphicsSystem.shadowMapDrawing = 1;
  ASSERT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
  std::vector<V3> box;
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      V3 c[4];
      for (int k = 0; k < 4; ++k) {
        V3 p{};
        // One coordinate is fixed to a side of the box and two bits of k run through the other
        // two, giving the face's four corners. They form the triangles 0, 1, 2 and 3, 2, 1.
        p[axis] = side ? boxHi[axis] : boxLo[axis];
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        p[u] = (k & 1) ? boxHi[u] : boxLo[u];
        p[w] = (k & 2) ? boxHi[w] : boxLo[w];
        c[k] = p;
      }
      for (int k : {0, 1, 2, 3, 2, 1}) box.push_back(c[k]);
    }
  }
  upload(box, {0, 1, 0});
  bindCommon(mapTarget, kMap);
  const float far[4] = {1, 1, 1, 1};
  context_->ClearRenderTargetView(mapTarget, far);
  context_->Draw(36, 0);
  GraphicsSystem.shadowMapDrawing = 0;
  // The map must leave the output stage before it is read as a texture; Direct3D 11 does not let a
  // resource be bound for both at once.
  context_->OMSetRenderTargets(0, nullptr, nullptr);

  // Pass 2: the plane from above (view x = x, y = z, depth = 10 - y) with the
  // map in use in slot 0.
  Matrix4F cameraView{};
  cameraView.m[0][0] = 1;
  cameraView.m[2][1] = 1;
  cameraView.m[1][2] = -1;
  cameraView.m[3][2] = 10;
  cameraView.m[3][3] = 1;
  Matrix4F cameraProjection{};
  // The plane's corner (4, 0, 4) becomes (4, 4, 10) in view space and (1, 1, 0.5) here, so the
  // plane fills the target exactly.
  cameraProjection.m[0][0] = 0.25f;
  cameraProjection.m[1][1] = 0.25f;
  cameraProjection.m[2][2] = 0.05f;
  cameraProjection.m[3][3] = 1;
  Graphics_D3D11_StateCache_LoadViewMatrix(&cameraView);
  Graphics_D3D11_StateCache_LoadProjectionMatrix(&cameraProjection);
  GraphicsSystem.shadowMapSlotCount = 1;
  float* matrices = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_TEXTURE);
  float* params = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_SHADOW);
  // Stored transposed, so each group of four floats is a column of the matrix and gives one
  // coordinate when dotted with a row-vector point.
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) matrices[j * 4 + k] = viewProjection.m[k][j];
  const float slot0[5] = {0.002f, 0.0007f, 1, 1, 1};
  std::memcpy(params, slot0, sizeof slot0);
  for (int i = 1; i < 3; ++i) params[8 * i] = 1.0f;  // empty slots never shadow
  // The floats were written directly and not through the state cache, so the buffers are marked as
  // changed by hand before bindCommon uploads them.
  D3D11Backend.libraryBuffers[KV_D3D11_CB_TEXTURE]->changed = 1;
  D3D11Backend.libraryBuffers[KV_D3D11_CB_SHADOW]->changed = 1;
  ASSERT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
  GraphicsSystem.shadowMapSlotCount = 0;
  upload({{-4, 0, 4}, {4, 0, 4}, {-4, 0, -4}, {4, 0, -4}, {-4, 0, -4}, {4, 0, 4}}, {0, 1, 0});
  bindCommon(targetView_, kSize * 4);
  D3D11_TEXTURE2D_DESC td{};
  td.Width = td.Height = kSize * 4;
  td.MipLevels = td.ArraySize = 1;
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.SampleDesc.Count = 1;
  td.BindFlags = D3D11_BIND_RENDER_TARGET;
  ID3D11Texture2D* big = nullptr;
  ID3D11RenderTargetView* bigView = nullptr;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, &big), S_OK);
  ASSERT_EQ(device_->CreateRenderTargetView(big, nullptr, &bigView), S_OK);
  // Replaces the fixture's 8 by 8 target set by bindCommon. The viewport already has the size of
  // this larger one.
  context_->OMSetRenderTargets(1, &bigView, nullptr);
  // Bound after bindCommon; shadow slot 0 uses texture and sampler register 8, apart from the
  // white texture in register 0.
  context_->PSSetShaderResources(8, 1, &mapView);
  context_->PSSetSamplers(8, 1, &sampler);
  const float clear[4] = {0, 0, 0, 0};
  context_->ClearRenderTargetView(bigView, clear);
  context_->Draw(6, 0);
  std::swap(target_, big);
  const std::vector<Rgba> got = [&] {
    constexpr int n = kSize * 4;
    D3D11_TEXTURE2D_DESC sdesc = td;
    sdesc.Usage = D3D11_USAGE_STAGING;
    sdesc.BindFlags = 0;
    sdesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    std::vector<Rgba> out;
    if (device_->CreateTexture2D(&sdesc, nullptr, &staging) != S_OK) return out;
    context_->CopyResource(staging, target_);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
      for (int y = 0; y < n; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
        for (int x = 0; x < n; ++x) out.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]});
      }
      context_->Unmap(staging, 0);
    }
    staging->Release();
    return out;
  }();
  // Undoes the swap before anything is released, so TearDown still finds its own target. No
  // assertion may return between the two swaps.
  std::swap(target_, big);
  big->Release();
  bigView->Release();

  // The reference: lit and shadowed colours of the plane (view-space normal
  // (0, 0, -1), the light's direction turned into view space), and the ray
  // test per pixel.
  constexpr int n = kSize * 4;
  Scene viewScene = scene;
  // The same turn as the camera's: view x is x, view y is z and depth runs against y.
  const V3 viewLight{light[0], light[2], -light[1]};
  viewScene.lights = {Light(3, {}, viewLight)};
  Lit lit{}, dark{};
  // A directional light without specular gives one colour over the whole plane, so a single point
  // at its centre is enough.
  Reference(viewScene, viewScene.lights, {0, 0, 10}, {0, 0, -1}, &lit);
  // In shadow the light's ambient part stays.
  D3DLIGHT9 ambientOnly = viewScene.lights[0];
  ambientOnly.Diffuse = ambientOnly.Specular = D3DCOLORVALUE{0, 0, 0, 0};
  Reference(viewScene, {ambientOnly}, {0, 0, 10}, {0, 0, -1}, &dark);
  auto shadowed = [&](int px, int py) {
    // 8 units over 32 pixels is 0.25 per pixel, with z falling as rows go down: pixel (0, 0) is
    // the plane point (-3.875, 0, 3.875).
    const V3 p{(px + 0.5) / n * 8 - 4, 0, 4 - (py + 0.5) / n * 8};
    const V3 toward = Mul(light, -1.0);
    // The ray is narrowed by the box's extent on each axis in turn and hits if something is left.
    // From (0, 0, 0) the y axis allows 1.06 to 2.13 and the others allow more, so the point is in
    // shadow. Starting at 0 ignores anything behind the point.
    double enter = 0, leave = 1e9;
    for (int k = 0; k < 3; ++k) {
      // A ray parallel to these two faces never crosses them, so it misses if it starts outside
      // them; dividing would not work here.
      if (std::abs(toward[k]) < 1e-12) {
        if (p[k] < boxLo[k] || p[k] > boxHi[k]) return false;
        continue;
      }
      double t0 = (boxLo[k] - p[k]) / toward[k], t1 = (boxHi[k] - p[k]) / toward[k];
      if (t0 > t1) std::swap(t0, t1);
      enter = std::max(enter, t0);
      leave = std::min(leave, t1);
    }
    return enter <= leave;
  };
  auto quantise = [](V3 c) {
    auto q = [](double v) { return static_cast<int>(std::lround(Clamp01(v) * 255.0)); };
    return Rgba{q(c[0]), q(c[1]), q(c[2]), 255};
  };
  const Rgba litColour = quantise(lit.colour), darkColour = quantise(dark.colour);
  // If the two colours were close, the tolerance of 2 would accept a lit pixel in place of a
  // shadowed one.
  ASSERT_GT(litColour.r - darkColour.r, 20) << "the light makes a visible difference";
  ASSERT_EQ(got.size(), static_cast<size_t>(n * n));
  int judged = 0, inShadow = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const bool s = shadowed(x, y);
      bool edge = false;
      // Neighbours off the target are left out, so the border alone does not make a pixel an edge.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (x + dx >= 0 && x + dx < n && y + dy >= 0 && y + dy < n && shadowed(x + dx, y + dy) != s) edge = true;
      if (edge) continue;
      ++judged;
      inShadow += s;
      const Rgba& want = s ? darkColour : litColour;
      const Rgba& g = got[static_cast<size_t>(y * n + x)];
      ASSERT_TRUE(std::abs(g.r - want.r) <= 2 && std::abs(g.g - want.g) <= 2 && std::abs(g.b - want.b) <= 2)
          << "pixel (" << x << ", " << y << ") " << (s ? "in shadow" : "lit") << ": got (" << g.r << ", " << g.g
          << ", " << g.b << "), want (" << want.r << ", " << want.g << ", " << want.b << ")";
    }
  }
  // Guards against an empty comparison: some pixels must be in shadow, and more than 768 of the
  // 1024 must have been judged.
  EXPECT_GT(inShadow, 20);
  EXPECT_GT(judged, n * n * 3 / 4);
  context_->ClearState();
  SafeRelease(mesh);
  SafeRelease(sampler);
  SafeRelease(mapView);
  SafeRelease(mapTarget);
  SafeRelease(map);
}

// Every slot holds a shader that compiles, and links with its partners.
// Linking a program means drawing with it, which on the software rasteriser
// costs about a tenth of a second: by default every vertex shader and every
// pixel shader of groups C-H is drawn in a pair, and of group B every stage
// set and alpha test with a spread of light combinations and both shadow
// flags; KV_SHADER_SWEEP=1 draws every pixel shader of B as well.
TEST_F(Shader3DRig, EverySlotCompilesAndLinksWithItsPartner) {
  const bool sweep = std::getenv("KV_SHADER_SWEEP") != nullptr && std::string(std::getenv("KV_SHADER_SWEEP")) == "1";
  ASSERT_EQ(Graphics_D3D11_ShaderPack_Open3D(), 1);
  const D3D11ShaderCode* code = D3D11Packs.shader3D;
  auto first = [](int group) { return D3D11Groups3DFirst[group]; };
  for (int i = 0; i < KV_D3D11_3D_SLOTS; ++i) ASSERT_GT(code[i].size, 0) << "slot " << i;
  std::vector<std::pair<int, int>> pairs;
  // B with A of the same shadow flag (fog cycling), H with E of the same
  // shadow flag (fog and lights cycling), F with C, G with D.
  for (int i = 0; i < 2352; ++i) {
    // Takes i apart as s * 1176 + l * 14 + ka: i = 1200 gives s = 1, l = 1 and ka = 10.
    const int s = i / (84 * 14), l = i / 14 % 84, ka = i % 14;
    // Sampled: light combinations 0, 83 and every seventh, each with one
    // stage set and alpha test (turning with the combination), plus all
    // fourteen on combination 83.
    const bool sampled = l == 83 || ((l % 7 == 0 || l == 0) && ka == (l / 7) % 14);
    if (sweep || sampled) pairs.push_back({first(KV_3D_A) + s * 4 + i % 4, first(KV_3D_B) + i});
  }
  for (int i = 0; i < 280; ++i) {
    int s = i / 140;
    // Both halves carry the same shadow flag: i = 150 has s = 1 and pairs slot 80 + 70 of E with
    // slot 150 of H.
    pairs.push_back({first(KV_3D_E) + s * 80 + i % 80, first(KV_3D_H) + i});
  }
  for (int i = 0; i < 160; ++i) pairs.push_back({first(KV_3D_E) + i, first(KV_3D_H) + (i / 80) * 140 + i % 140});
  pairs.push_back({first(KV_3D_C), first(KV_3D_F)});
  pairs.push_back({first(KV_3D_C) + 1, first(KV_3D_F) + 1});
  for (int i = 0; i < 14; ++i) pairs.push_back({first(KV_3D_D) + i % 4, first(KV_3D_G) + i});
  context_->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->IASetInputLayout(D3D11Backend.standardLayouts[5]);
  const UINT stride = 48, offset = 0;
  context_->IASetVertexBuffers(0, 1, &vertexBuffer_, &stride, &offset);
  context_->OMSetRenderTargets(1, &targetView_, nullptr);
  D3D11_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
  context_->RSSetViewports(1, &viewport);
  // Indexed by slot and null until created, so pairs that share a shader reuse it.
  std::vector<ID3D11VertexShader*> vertex(KV_D3D11_3D_SLOTS);
  std::vector<ID3D11PixelShader*> pixel(KV_D3D11_3D_SLOTS);
  int failures = 0;
  // Every slot compiles.
  for (int i = 0; i < KV_D3D11_3D_SLOTS && failures <= 5; ++i) {
    // Vertex shaders are group A and groups C to E, which relies on the groups lying in letter
    // order.
    const bool isVertex = (i >= first(KV_3D_A) && i < first(KV_3D_B)) || (i >= first(KV_3D_C) && i < first(KV_3D_F));
    HRESULT hr = isVertex ? device_->CreateVertexShader(code[i].code, code[i].size, nullptr, &vertex[i])
                          : device_->CreatePixelShader(code[i].code, code[i].size, nullptr, &pixel[i]);
    EXPECT_EQ(hr, S_OK) << "slot " << i;
    if (hr != S_OK) ++failures;
  }
  const char* savedSwitch = std::getenv("KV_DEBUG_OUTPUT");
  // Copied before setenv, which may invalidate the pointer. The pointer itself is later tested
  // only for null, to tell an unset variable from an empty one.
  const std::string savedValue = savedSwitch != nullptr ? savedSwitch : "";
  setenv("KV_DEBUG_OUTPUT", "1", 1);  // the stand-in reports GLSL errors there
  ::testing::internal::CaptureStderr();
  for (const auto& [v, p] : pairs) {
    // Catches slots the loop above left empty, whether they failed or it stopped after too many
    // failures.
    if (vertex[v] == nullptr)
      EXPECT_EQ(device_->CreateVertexShader(code[v].code, code[v].size, nullptr, &vertex[v]), S_OK) << "slot " << v;
    if (pixel[p] == nullptr)
      EXPECT_EQ(device_->CreatePixelShader(code[p].code, code[p].size, nullptr, &pixel[p]), S_OK) << "slot " << p;
    if (vertex[v] == nullptr || pixel[p] == nullptr) {
      if (++failures > 5) break;
      continue;
    }
    context_->VSSetShader(vertex[v], nullptr, 0);
    context_->PSSetShader(pixel[p], nullptr, 0);
    // Three vertices are enough, since the draw itself is what makes the program link; the pixels
    // are not looked at.
    context_->Draw(3, 0);
  }
  context_->ClearState();
  const std::string debug = ::testing::internal::GetCapturedStderr();
  if (savedSwitch != nullptr)
    setenv("KV_DEBUG_OUTPUT", savedValue.c_str(), 1);
  else
    unsetenv("KV_DEBUG_OUTPUT");
  // A link error does not show in a return value here, so the captured text is searched for it.
  EXPECT_EQ(debug.find("GLSL"), std::string::npos) << debug.substr(0, 2000);
  for (auto* s : vertex) SafeRelease(s);
  for (auto* s : pixel) SafeRelease(s);
  EXPECT_EQ(failures, 0);
}

}  // namespace

}  // namespace d3d11shader3dtest
