// Draws of the Direct3D 11 stand-in on the headless device, with GL's 4.x
// paths (clip control, per-target blending) and with the 3.3 fallbacks.
// Every expected image is worked out here from Direct3D's documented rules:
// blend equations, depth comparisons, culling by screen-space winding,
// viewport and scissor rectangles, pixel-centre coverage. Edges lie on pixel
// boundaries or well away from pixel centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "D3D11TestBlob.h"
#include "d3d11.h"
#include "glcore/Glcore.h"

namespace d3d11 {
// Draws small scenes through a Direct3D 11 implementation that runs on GL and compares the pixels
// with images computed on the CPU. Rig owns the device, a plain colour pipeline and the helpers
// that carry vertices in and pixels back out; Textured adds a second pipeline for sampled quads on
// the same context. Several tests give each combination of states its own pixel by moving a 1 x 1
// viewport, then compare the whole target at once. What a test creates must be released before its
// Rig is destroyed, because the destructor compares the number of live GL objects with the number
// at the start.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}

namespace d3d11drawtest {

namespace {

using kvtest::Blob;

// Set during static initialisation, so the variable is in place before a test creates a device and
// Mesa reads it. setenv returns 0 on success; BlendFactorsAndOperations asserts the result.
const bool g_software = setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) == 0;

// The memory layout is what Rig's input elements describe: four floats at offset 0, then the
// colour bytes at offset 16, 20 bytes in all. Moving or adding a field means changing those
// elements too, while the stride follows sizeof.
struct Vertex {
  float x, y, z, w;
  uint8_t rgba[4];
};

// Four bytes without padding, in the order of R8G8B8A8. Read relies on this when it copies mapped
// rows straight into a vector of these.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

const char* kColourVS =
    "#version 330 core\nin vec4 POSITION0;\nin vec4 COLOR0;\nout vec4 v_colour;\n"
    "void main() { gl_Position = POSITION0; v_colour = COLOR0; }\n";
const char* kColourPS =
    "#version 330 core\nin vec4 v_colour;\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = v_colour; }\n";
// The entries tie GLSL names to what Direct3D binds by. The first number is 2 for a vertex input,
// 3 for a pixel output, 1 for a texture and 0 for a constant block; the second is the semantic
// index or slot. The GLSL name must match the shader text exactly.
const std::vector<kvtest::BlobEntry> kColourInputs = {{2, 0, "POSITION0", "POSITION"}, {2, 0, "COLOR0", "COLOR"}};
const std::vector<kvtest::BlobEntry> kTargetOutput = {{3, 0, "SV_Target0", "SV_Target"}};

template <typename T>
void SafeRelease(T*& p) {
  // Accepts null, which is what Rig's pointers hold when its constructor stopped early, and clears
  // the caller's pointer so that a second call does nothing.
  if (p != nullptr) p->Release();
  p = nullptr;
}

// Pixel edges to clip space: 0 becomes -1 and the full width becomes 1, so in a width of 8 the
// edge 2 becomes -0.5. NY runs the other way because clip space has y up and pixel rows count
// down. Fractions are allowed; pixel centres lie at .5.
float NX(double px, int w) { return static_cast<float>(-1.0 + 2.0 * px / w); }
float NY(double py, int h) { return static_cast<float>(1.0 - 2.0 * py / h); }

// Two clockwise triangles (as seen on screen) covering pixels [x0, x1) x [y0, y1).
std::vector<Vertex> Quad(double x0, double y0, double x1, double y1, int w, int h, Rgba c, float z = 0.5f) {
  Vertex tl{NX(x0, w), NY(y0, h), z, 1, {c.r, c.g, c.b, c.a}};
  Vertex tr{NX(x1, w), NY(y0, h), z, 1, {c.r, c.g, c.b, c.a}};
  Vertex bl{NX(x0, w), NY(y1, h), z, 1, {c.r, c.g, c.b, c.a}};
  Vertex br{NX(x1, w), NY(y1, h), z, 1, {c.r, c.g, c.b, c.a}};
  // Both triangles are clockwise, so they survive the default rasterizer state, which culls back
  // faces. The four distinct corners are at indices 0, 1, 2 and 4, which DrawIndexedWithBaseVertex
  // relies on. Quad(0, 0, 1, 1, 1, 1, c) spans all of clip space and so fills whatever viewport is
  // set.
  return {tl, tr, bl, tr, br, bl};
}

class Rig {
 public:
  explicit Rig(bool limit33) {
    // The limit goes in before the device is created and is lifted again in the destructor, so
    // that it does not carry over to the next test. The live count is also taken before creation,
    // which makes the device's own objects part of the check.
    glcore::GlCore_TestLimitTo33(limit33);
    live_ = glcore::GlCore_LiveObjects();
    ok_ = d3d11::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   &device, nullptr, &context) == S_OK;
    // The remaining pointers stay null here. Tests stop at their ASSERT_TRUE(rig.Ok()), and the
    // destructor copes with the nulls.
    if (!ok_) return;
    vs = VertexShader(kColourVS, kColourInputs);
    ps = PixelShader(kColourPS);
    D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    // CreateInputLayout matches the elements against the inputs declared in the vertex shader's
    // bytecode, so it is given the same blob that VertexShader built. The colour element's offset
    // 16 is the size of the four position floats.
    std::vector<uint8_t> code = Blob(0, kColourVS, kColourInputs);
    ok_ = vs != nullptr && ps != nullptr &&
          device->CreateInputLayout(elements, 2, code.data(), code.size(), &layout) == S_OK;
  }
  ~Rig() {
    // The context holds references to what is bound, including buffers and states that tests have
    // already released. Unbinding first lets the releases below bring the counts to zero;
    // otherwise objects could still be alive when the count is compared.
    if (context != nullptr) context->ClearState();
    SafeRelease(layout);
    SafeRelease(vs);
    SafeRelease(ps);
    SafeRelease(context);
    SafeRelease(device);
    glcore::GlCore_TestLimitTo33(false);
    EXPECT_EQ(glcore::GlCore_LiveObjects(), live_);
  }
  bool Ok() const { return ok_; }

  // The creation helpers use EXPECT because ASSERT cannot be used in a function that returns a
  // value. A failure is recorded and the initial null is returned, so callers that go on to use
  // the object check it themselves. The caller owns the reference.
  ID3D11VertexShader* VertexShader(const std::string& text, const std::vector<kvtest::BlobEntry>& entries) {
    std::vector<uint8_t> b = Blob(0, text, entries);
    ID3D11VertexShader* s = nullptr;
    EXPECT_EQ(device->CreateVertexShader(b.data(), b.size(), nullptr, &s), S_OK);
    return s;
  }
  ID3D11PixelShader* PixelShader(const std::string& text, std::vector<kvtest::BlobEntry> entries = {}) {
    // The first colour output is appended here, so callers list just their textures, constant
    // blocks and further outputs. The vector is taken by value, which leaves the caller's list
    // unchanged.
    entries.insert(entries.end(), kTargetOutput.begin(), kTargetOutput.end());
    std::vector<uint8_t> b = Blob(1, text, entries);
    ID3D11PixelShader* s = nullptr;
    EXPECT_EQ(device->CreatePixelShader(b.data(), b.size(), nullptr, &s), S_OK);
    return s;
  }

  // A render-target texture (also a shader resource when asked) and its RTV.
  ID3D11Texture2D* Texture(int w, int h, DXGI_FORMAT format, UINT bind, UINT samples = 1) {
    // One mip level and one array slice, without initial data, so the contents have to come from a
    // clear, a draw or a copy. More than one sample makes a multisampled texture, which Read
    // cannot copy until it is resolved.
    D3D11_TEXTURE2D_DESC d{static_cast<UINT>(w), static_cast<UINT>(h), 1, 1, format, {samples, 0},
                           D3D11_USAGE_DEFAULT, bind, 0, 0};
    ID3D11Texture2D* t = nullptr;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, &t), S_OK);
    return t;
  }
  // A depth-stencil texture of the format and its view.
  ID3D11DepthStencilView* Dsv(int w, int h, DXGI_FORMAT format, ID3D11Texture2D** texture) {
    *texture = Texture(w, h, format, D3D11_BIND_DEPTH_STENCIL);
    ID3D11DepthStencilView* v = nullptr;
    EXPECT_EQ(device->CreateDepthStencilView(*texture, nullptr, &v), S_OK);
    return v;
  }
  ID3D11RenderTargetView* Rtv(ID3D11Texture2D* t) {
    ID3D11RenderTargetView* v = nullptr;
    EXPECT_EQ(device->CreateRenderTargetView(t, nullptr, &v), S_OK);
    return v;
  }
  ID3D11Buffer* Buffer(UINT bind, const void* data, UINT size) {
    // An immutable buffer takes its contents at creation, so data must hold size bytes by then and
    // the tests make a new buffer for each set of values.
    D3D11_BUFFER_DESC d{size, D3D11_USAGE_IMMUTABLE, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ID3D11Buffer* b = nullptr;
    EXPECT_EQ(device->CreateBuffer(&d, &init, &b), S_OK);
    return b;
  }

  // Target, shaders, layout, topology and a whole-target viewport.
  void Bind(ID3D11RenderTargetView* rtv, int w, int h, ID3D11DepthStencilView* dsv = nullptr) {
    // Blend, depth and rasterizer states are left as they are, as is the geometry stage. In a
    // fresh Rig that means Direct3D's defaults: blending off, depth test LESS with writes on, and
    // back faces culled with clockwise as front.
    context->OMSetRenderTargets(1, &rtv, dsv);
    context->IASetInputLayout(layout);
    context->VSSetShader(vs, nullptr, 0);
    context->PSSetShader(ps, nullptr, 0);
    context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Viewport(0, 0, w, h);
  }
  void Viewport(float x, float y, float w, float h) {
    // The depth range is fixed at 0 to 1, so with w = 1 a vertex's z is the depth that is tested
    // and stored.
    D3D11_VIEWPORT v{x, y, w, h, 0.0f, 1.0f};
    context->RSSetViewports(1, &v);
  }
  void Draw(const std::vector<Vertex>& vertices, D3D11_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST) {
    // Makes a buffer for this one draw. Releasing it at the end is fine while it is still bound,
    // since the context keeps its own reference until another is set. The topology is set on each
    // call, replacing the one from Bind; layout and shaders are whatever was bound last.
    ID3D11Buffer* b = Buffer(D3D11_BIND_VERTEX_BUFFER, vertices.data(), static_cast<UINT>(vertices.size() * sizeof(Vertex)));
    UINT stride = sizeof(Vertex), offset = 0;
    context->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    context->IASetPrimitiveTopology(topology);
    context->Draw(static_cast<UINT>(vertices.size()), 0);
    b->Release();
  }
  void Clear(ID3D11RenderTargetView* rtv, Rgba c) {
    // A byte divided by 255 converts back to the same byte in an 8-bit UNORM target, so clears can
    // be compared without tolerance.
    const FLOAT colour[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    context->ClearRenderTargetView(rtv, colour);
  }

  // The texture's first subresource, read through a staging copy.
  std::vector<Rgba> Read(ID3D11Texture2D* t) {
    // A default-usage texture cannot be mapped for reading, so the description is reused for a
    // staging texture: no bind flags, CPU read access, one sample. CopyResource needs both
    // textures to agree in size, format and sample count. The Rgba copy also assumes four bytes
    // per texel.
    D3D11_TEXTURE2D_DESC d{};
    t->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d.SampleDesc = {1, 0};
    ID3D11Texture2D* staging = nullptr;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, &staging), S_OK);
    std::vector<Rgba> out(d.Width * d.Height);
    if (staging == nullptr) return out;
    context->CopyResource(staging, t);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    for (UINT y = 0; m.pData != nullptr && y < d.Height; ++y) {
      // Copied row by row because RowPitch may be larger than Width * 4. If the map fails pData
      // stays null, the loop does not run and the image remains zeros.
      std::memcpy(&out[y * d.Width], static_cast<uint8_t*>(m.pData) + y * m.RowPitch, d.Width * 4);
    }
    context->Unmap(staging, 0);
    staging->Release();
    return out;
  }

  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;

 private:
  bool ok_ = false;
  int live_ = 0;
};

// Compares images; names the first differing pixel. Tolerance per channel.
::testing::AssertionResult SameImage(const std::vector<Rgba>& actual, const std::vector<Rgba>& expected, int w,
                                     int tolerance = 0) {
  // Walks the expected image, so actual must hold at least as many pixels. The index splits into
  // column i % w and row i / w; in a width of 16, index 17 is reported as (1, 1).
  for (size_t i = 0; i < expected.size(); ++i) {
    const Rgba& a = actual[i];
    const Rgba& e = expected[i];
    if (std::abs(a.r - e.r) > tolerance || std::abs(a.g - e.g) > tolerance || std::abs(a.b - e.b) > tolerance ||
        std::abs(a.a - e.a) > tolerance) {
      char text[200];
      std::snprintf(text, sizeof text, "first difference at (%d, %d): actual %d,%d,%d,%d expected %d,%d,%d,%d",
                    static_cast<int>(i % w), static_cast<int>(i / w), a.r, a.g, a.b, a.a, e.r, e.g, e.b, e.a);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// The parameter goes to Rig as limit33: false runs a test with GL's 4.x features, true with the
// 3.3 fallbacks. Each TEST_P here therefore runs twice and has to give the same image both times.
class D3D11DrawTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Paths, D3D11DrawTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl33" : "Gl4x"; });

const Rgba kBlack{0, 0, 0, 255};
const Rgba kClear{0, 0, 0, 0};

// ---- blending: every factor on each side, every operation, two colour pairs

double Factor(D3D11_BLEND f, const double s[4], const double d[4], const double k[4], int c) {
  // Returns the multiplier for channel c, with 3 meaning alpha. SRC_ALPHA_SAT is the one factor
  // that differs by channel in kind: 1 for alpha, otherwise the smaller of source alpha and the
  // room left in destination alpha. For alphas 180 over 90 that is min(0.706, 0.647) = 0.647.
  switch (f) {
    case D3D11_BLEND_ZERO: return 0;
    case D3D11_BLEND_ONE: return 1;
    case D3D11_BLEND_SRC_COLOR: return s[c];
    case D3D11_BLEND_INV_SRC_COLOR: return 1 - s[c];
    case D3D11_BLEND_SRC_ALPHA: return s[3];
    case D3D11_BLEND_INV_SRC_ALPHA: return 1 - s[3];
    case D3D11_BLEND_DEST_ALPHA: return d[3];
    case D3D11_BLEND_INV_DEST_ALPHA: return 1 - d[3];
    case D3D11_BLEND_DEST_COLOR: return d[c];
    case D3D11_BLEND_INV_DEST_COLOR: return 1 - d[c];
    case D3D11_BLEND_SRC_ALPHA_SAT: return c == 3 ? 1 : std::min(s[3], 1 - d[3]);
    case D3D11_BLEND_BLEND_FACTOR: return k[c];
    case D3D11_BLEND_INV_BLEND_FACTOR: return 1 - k[c];
    default: return 0;
  }
}

// The alpha channel takes the alpha form of a colour factor.
D3D11_BLEND AlphaForm(D3D11_BLEND f) {
  // Direct3D refuses colour factors in the alpha fields, as InvalidDescriptionsAreRefused checks,
  // so descriptions are built with this mapping. The expected alpha goes through it as well, to
  // keep both sides the same.
  switch (f) {
    case D3D11_BLEND_SRC_COLOR: return D3D11_BLEND_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_COLOR: return D3D11_BLEND_INV_SRC_ALPHA;
    case D3D11_BLEND_DEST_COLOR: return D3D11_BLEND_DEST_ALPHA;
    case D3D11_BLEND_INV_DEST_COLOR: return D3D11_BLEND_INV_DEST_ALPHA;
    default: return f;
  }
}

TEST_P(D3D11DrawTest, BlendFactorsAndOperations) {
  ASSERT_TRUE(g_software);
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 16, H = 16;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  const D3D11_BLEND factors[] = {
      D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_SRC_ALPHA,
      D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_DEST_COLOR,
      D3D11_BLEND_INV_DEST_COLOR, D3D11_BLEND_SRC_ALPHA_SAT, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_INV_BLEND_FACTOR};
  const D3D11_BLEND_OP ops[] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT, D3D11_BLEND_OP_REV_SUBTRACT,
                                D3D11_BLEND_OP_MIN, D3D11_BLEND_OP_MAX};
  const FLOAT constant[4] = {0.25f, 0.5f, 0.75f, 0.4f};
  // In each pair the first colour is the source and the second the destination. The first pair has
  // middling values; the second adds 0 and 255, where results reach the ends of the range and
  // clamp.
  const Rgba pairs[2][2] = {{{200, 100, 50, 180}, {60, 120, 240, 90}}, {{255, 0, 128, 64}, {10, 250, 128, 255}}};
  for (const auto& pair : pairs) {
    std::vector<Rgba> expected(W * H, kClear);
    rig.Clear(rtv, kClear);
    // Cells run row by row: 13 factors, 2 sides and 5 operations make 130, and the write mask
    // takes one more, which fits in the 256 pixels of the target. Cell 17 is the pixel (1, 1).
    int cell = 0;
    for (D3D11_BLEND f : factors) {
      for (int side = 0; side < 2; ++side) {
        for (D3D11_BLEND_OP op : ops) {
          int x = cell % W, y = cell / W;
          ++cell;
          // The factor under test sits on one side while the other side keeps an ordinary alpha
          // blend factor, so a mix-up of source and destination shows in the result.
          D3D11_BLEND src = side == 0 ? f : D3D11_BLEND_SRC_ALPHA;
          D3D11_BLEND dst = side == 0 ? D3D11_BLEND_INV_SRC_ALPHA : f;
          D3D11_BLEND_DESC desc{};
          desc.RenderTarget[0] = {TRUE, src, dst, op, AlphaForm(src), AlphaForm(dst), op, D3D11_COLOR_WRITE_ENABLE_ALL};
          ID3D11BlendState* blend = nullptr;
          ASSERT_EQ(rig.device->CreateBlendState(&desc, &blend), S_OK);
          rig.Viewport(static_cast<float>(x), static_cast<float>(y), 1, 1);
          // The null state turns blending off, so the destination colour is stored exactly as
          // given. The second draw then blends the source over it under the state being tested.
          rig.context->OMSetBlendState(nullptr, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
          rig.Draw(Quad(0, 0, 1, 1, 1, 1, pair[1]));
          rig.context->OMSetBlendState(blend, constant, D3D11_DEFAULT_SAMPLE_MASK);
          rig.Draw(Quad(0, 0, 1, 1, 1, 1, pair[0]));
          blend->Release();
          double s[4] = {pair[0].r / 255.0, pair[0].g / 255.0, pair[0].b / 255.0, pair[0].a / 255.0};
          double d[4] = {pair[1].r / 255.0, pair[1].g / 255.0, pair[1].b / 255.0, pair[1].a / 255.0};
          double k[4] = {constant[0], constant[1], constant[2], constant[3]};
          uint8_t out[4];
          for (int c = 0; c < 4; ++c) {
            // For the first pair's red with SRC_ALPHA and INV_SRC_ALPHA, the source term is 200 *
            // 180 / 255 = 141.2 and the destination term 60 * 75 / 255 = 17.6. ADD gives 159,
            // SUBTRACT 124, and REV_SUBTRACT is negative and clamps to 0.
            double fs = Factor(c == 3 ? AlphaForm(src) : src, s, d, k, c);
            double fd = Factor(c == 3 ? AlphaForm(dst) : dst, s, d, k, c);
            double v = 0;
            switch (op) {
              case D3D11_BLEND_OP_ADD: v = s[c] * fs + d[c] * fd; break;
              case D3D11_BLEND_OP_SUBTRACT: v = s[c] * fs - d[c] * fd; break;
              case D3D11_BLEND_OP_REV_SUBTRACT: v = d[c] * fd - s[c] * fs; break;
              // MIN and MAX compare the raw colours and ignore both factors, so red gives 60 and
              // 200 whatever factor the cell is for.
              case D3D11_BLEND_OP_MIN: v = std::min(s[c], d[c]); break;
              case D3D11_BLEND_OP_MAX: v = std::max(s[c], d[c]); break;
            }
            out[c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
          }
          expected[y * W + x] = {out[0], out[1], out[2], out[3]};
        }
      }
    }
    // One more cell: a write mask of red and alpha keeps green and blue.
    int x = cell % W, y = cell / W;
    D3D11_BLEND_DESC masked{};
    masked.RenderTarget[0] = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                              D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                              D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_ALPHA};
    ID3D11BlendState* mask = nullptr;
    ASSERT_EQ(rig.device->CreateBlendState(&masked, &mask), S_OK);
    rig.Viewport(static_cast<float>(x), static_cast<float>(y), 1, 1);
    rig.context->OMSetBlendState(nullptr, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    rig.Draw(Quad(0, 0, 1, 1, 1, 1, pair[1]));
    rig.context->OMSetBlendState(mask, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    rig.Draw(Quad(0, 0, 1, 1, 1, 1, pair[0]));
    mask->Release();
    // Blending is off here, so red and alpha are plain copies of the source while green and blue
    // keep the destination. The first pair gives (200, 120, 240, 180).
    expected[y * W + x] = {pair[0].r, pair[1].g, pair[1].b, pair[0].a};
    // One step of tolerance per channel, because the rasterizer may round a blended value
    // differently from lround.
    EXPECT_TRUE(SameImage(rig.Read(target), expected, W, 1));
  }
  rtv->Release();
  target->Release();
}

// The result of one target's description for source s over destination d
// (additive operations only), its write mask applied.
Rgba Blended(const D3D11_RENDER_TARGET_BLEND_DESC& t, Rgba src, Rgba dst) {
  const double s[4] = {src.r / 255.0, src.g / 255.0, src.b / 255.0, src.a / 255.0};
  const double d[4] = {dst.r / 255.0, dst.g / 255.0, dst.b / 255.0, dst.a / 255.0};
  // The blend constant is zero, so descriptions passed here should not use the BLEND_FACTOR kinds.
  // The check on the operation below likewise holds callers to additive blending.
  const double k[4] = {};
  const uint8_t in[4] = {dst.r, dst.g, dst.b, dst.a};
  uint8_t out[4];
  for (int c = 0; c < 4; ++c) {
    double v = s[c];
    if (t.BlendEnable) {
      EXPECT_EQ(c == 3 ? t.BlendOpAlpha : t.BlendOp, D3D11_BLEND_OP_ADD);
      v = s[c] * Factor(c == 3 ? t.SrcBlendAlpha : t.SrcBlend, s, d, k, c) +
          d[c] * Factor(c == 3 ? t.DestBlendAlpha : t.DestBlend, s, d, k, c);
    }
    // Bit c of the mask belongs to channel c, red being bit 0 and alpha bit 3; the shift binds
    // tighter than the &. A channel that is masked out returns the destination byte itself, with
    // no conversion or rounding.
    out[c] = (t.RenderTargetWriteMask >> c & 1) != 0 ? static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0))
                                                      : in[c];
  }
  return {out[0], out[1], out[2], out[3]};
}

// Two targets under descriptions whose targets differ, between descriptions
// whose targets are all alike, and a second target bound under a description
// set while only the first was: each target blends and writes as its own
// description says. The blending targets of one description share their
// factors, which is all that GL 3.3 can do.
TEST_P(D3D11DrawTest, TwoTargetsBlendEachByItsOwnDescription) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 6, H = 1;
  ID3D11Texture2D* textures[2] = {rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET),
                                  rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET)};
  ID3D11RenderTargetView* rtvs[2] = {rig.Rtv(textures[0]), rig.Rtv(textures[1])};
  // Both outputs get the same colour, so a difference between the two targets can come only from
  // their blend descriptions.
  ID3D11PixelShader* both = rig.PixelShader(
      "#version 330 core\nin vec4 v_colour;\nout vec4 SV_Target0;\nout vec4 SV_Target1;\n"
      "void main() { SV_Target0 = v_colour; SV_Target1 = v_colour; }\n",
      {{3, 1, "SV_Target1", "SV_Target"}});
  ASSERT_NE(both, nullptr);
  rig.Bind(rtvs[0], W, H);
  // Bind sets a single target and the plain pixel shader; this call and the next replace them, so
  // they have to follow it.
  rig.context->OMSetRenderTargets(2, rtvs, nullptr);
  rig.context->PSSetShader(both, nullptr, 0);
  const Rgba clear{40, 80, 120, 160}, src{200, 100, 50, 180}, dst{60, 120, 240, 90};
  for (ID3D11RenderTargetView* rtv : rtvs) rig.Clear(rtv, clear);

  const D3D11_BLEND O = D3D11_BLEND_ONE, Z = D3D11_BLEND_ZERO, SA = D3D11_BLEND_SRC_ALPHA,
                    ISA = D3D11_BLEND_INV_SRC_ALPHA;
  const D3D11_BLEND_OP ADD = D3D11_BLEND_OP_ADD;
  const UINT8 all = D3D11_COLOR_WRITE_ENABLE_ALL;
  D3D11_BLEND_DESC added{}, over{}, second{};
  added.IndependentBlendEnable = TRUE;  // the first adds, the second copies red and alpha
  added.RenderTarget[0] = {TRUE, O, O, ADD, O, O, ADD, all};
  added.RenderTarget[1] = {FALSE, O, Z, ADD, O, Z, ADD, D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_ALPHA};
  over.RenderTarget[0] = {TRUE, SA, ISA, ADD, SA, ISA, ADD, all};  // every target alike
  second.IndependentBlendEnable = TRUE;  // the first copies, the second adds
  second.RenderTarget[0] = {FALSE, O, Z, ADD, O, Z, ADD, all};
  second.RenderTarget[1] = {TRUE, O, O, ADD, O, O, ADD, all};
  ID3D11BlendState* states[3] = {};
  const D3D11_BLEND_DESC* descs[3] = {&added, &over, &second};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.device->CreateBlendState(descs[i], &states[i]), S_OK);

  std::vector<Rgba> expected[2] = {std::vector<Rgba>(W * H, clear), std::vector<Rgba>(W * H, clear)};
  // Cells 0-3: the destination drawn as a copy, then the source under added,
  // over, second, over.
  const int order[4] = {0, 1, 2, 1};
  for (int x = 0; x < 4; ++x) {
    const D3D11_BLEND_DESC& d = *descs[order[x]];
    rig.Viewport(static_cast<float>(x), 0, 1, 1);
    rig.context->OMSetBlendState(nullptr, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    rig.Draw(Quad(0, 0, 1, 1, 1, 1, dst));
    rig.context->OMSetBlendState(states[order[x]], nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    rig.Draw(Quad(0, 0, 1, 1, 1, 1, src));
    // Without IndependentBlendEnable Direct3D applies target 0's description to every target, so
    // the second target reads entry 0 as well. Under added, the first target gives 200 + 60, 100 +
    // 120, 50 + 240 and 180 + 90, clamped to (255, 220, 255, 255); the second keeps green and blue
    // and gives (200, 120, 240, 180).
    for (int t = 0; t < 2; ++t) expected[t][x] = Blended(d.RenderTarget[d.IndependentBlendEnable ? t : 0], src, dst);
  }
  // Cell 4: second, with only the first target bound; cell 5: both bound again
  // under the same state.
  rig.context->OMSetRenderTargets(1, rtvs, nullptr);
  rig.Viewport(4, 0, 1, 1);
  rig.context->OMSetBlendState(states[2], nullptr, D3D11_DEFAULT_SAMPLE_MASK);
  rig.Draw(Quad(0, 0, 1, 1, 1, 1, src));
  // The first target copies the source. The second is unbound for this draw, so its cell 4 keeps
  // the clear colour that expected was filled with.
  expected[0][4] = Blended(second.RenderTarget[0], src, clear);
  rig.context->OMSetRenderTargets(2, rtvs, nullptr);
  rig.Viewport(5, 0, 1, 1);
  rig.Draw(Quad(0, 0, 1, 1, 1, 1, src));
  // The blend state is not set again after the second target returns, so its adding has to take
  // effect from the state already bound. Over the clear colour the second target gives (240, 180,
  // 170, 255).
  for (int t = 0; t < 2; ++t) expected[t][5] = Blended(second.RenderTarget[t], src, clear);

  for (int t = 0; t < 2; ++t) EXPECT_TRUE(SameImage(rig.Read(textures[t]), expected[t], W, 1)) << "target " << t;
  for (ID3D11BlendState* state : states) state->Release();
  both->Release();
  for (int t = 0; t < 2; ++t) {
    rtvs[t]->Release();
    textures[t]->Release();
  }
}

TEST_P(D3D11DrawTest, DepthFunctions) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 6, H = 2;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  ID3D11Texture2D* depth = rig.Texture(W, H, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11DepthStencilView* dsv = nullptr;
  ASSERT_EQ(rig.device->CreateDepthStencilView(depth, nullptr, &dsv), S_OK);
  rig.Bind(rtv, W, H, dsv);
  // Below, equal to and above the cleared 0.5. The three values are exact in binary floating
  // point, so EQUAL and NOT_EQUAL are decided without rounding.
  const float depths[3] = {0.25f, 0.5f, 0.75f};
  const Rgba white{255, 255, 255, 255};
  // The comparison functions are numbered consecutively from NEVER to ALWAYS, so the loop covers
  // all eight.
  for (int func = D3D11_COMPARISON_NEVER; func <= D3D11_COMPARISON_ALWAYS; ++func) {
    D3D11_DEPTH_STENCIL_DESC desc{};
    desc.DepthEnable = TRUE;
    desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    desc.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(func);
    ID3D11DepthStencilState* state = nullptr;
    ASSERT_EQ(rig.device->CreateDepthStencilState(&desc, &state), S_OK);
    rig.context->OMSetDepthStencilState(state, 0);
    rig.Clear(rtv, kBlack);
    rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
    std::vector<Rgba> expected(W * H, kBlack);
    for (int i = 0; i < 3; ++i) {
      // Each depth has its own band two pixels wide: columns 0-1, 2-3 and 4-5. The bands do not
      // overlap, so a depth written by one quad cannot affect the next, and each one is compared
      // with the cleared value.
      rig.Draw(Quad(2 * i, 0, 2 * i + 2, H, W, H, white, depths[i]));
      double z = depths[i], ref = 0.5;
      bool pass = false;
      switch (func) {
        case D3D11_COMPARISON_NEVER: pass = false; break;
        case D3D11_COMPARISON_LESS: pass = z < ref; break;
        case D3D11_COMPARISON_EQUAL: pass = z == ref; break;
        case D3D11_COMPARISON_LESS_EQUAL: pass = z <= ref; break;
        case D3D11_COMPARISON_GREATER: pass = z > ref; break;
        case D3D11_COMPARISON_NOT_EQUAL: pass = z != ref; break;
        case D3D11_COMPARISON_GREATER_EQUAL: pass = z >= ref; break;
        case D3D11_COMPARISON_ALWAYS: pass = true; break;
      }
      for (int y = 0; y < H; ++y) {
        for (int x = 2 * i; x < 2 * i + 2; ++x) expected[y * W + x] = pass ? white : kBlack;
      }
    }
    EXPECT_TRUE(SameImage(rig.Read(target), expected, W)) << "depth function " << func;
    state->Release();
  }
  dsv->Release();
  depth->Release();
  rtv->Release();
  target->Release();
}

// Draws with the depth test off leave the depth buffer as it was, and the
// test works again once it is back on: the left half is drawn with the test
// on (its depth becomes 0.25), the right half with it off over a 0.9 quad
// (its depth stays 0.5), and a last quad at 0.3 with the test on passes only
// on the right. Clears after depth was written, by a draw or a copy, clear.
TEST_P(D3D11DrawTest, DepthTestOffLeavesTheDepthBufferAlone) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 4, H = 2;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  ID3D11Texture2D* depth = nullptr;
  ID3D11DepthStencilView* dsv = rig.Dsv(W, H, DXGI_FORMAT_D24_UNORM_S8_UINT, &depth);
  ASSERT_NE(dsv, nullptr);
  rig.Bind(rtv, W, H, dsv);
  D3D11_DEPTH_STENCIL_DESC desc{};
  // The state still asks for depth writes and an ALWAYS comparison. Only DepthEnable being FALSE
  // keeps the buffer unchanged, which is the rule being tested: switching the test off switches
  // the writes off too.
  desc.DepthEnable = FALSE;
  desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  desc.DepthFunc = D3D11_COMPARISON_ALWAYS;
  ID3D11DepthStencilState* off = nullptr;
  ASSERT_EQ(rig.device->CreateDepthStencilState(&desc, &off), S_OK);
  desc.DepthEnable = TRUE;
  desc.DepthFunc = D3D11_COMPARISON_LESS;
  ID3D11DepthStencilState* on = nullptr;
  ASSERT_EQ(rig.device->CreateDepthStencilState(&desc, &on), S_OK);
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255}, green{0, 255, 0, 255};
  rig.Clear(rtv, kBlack);
  rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
  rig.context->OMSetDepthStencilState(off, 0);
  // Had this quad stored its 0.25, the blue quad at the same depth would fail LESS on the left and
  // the final green one at 0.3 would fail on the right, leaving red showing.
  rig.Draw(Quad(0, 0, W, H, W, H, red, 0.25f));
  rig.context->OMSetDepthStencilState(on, 0);
  rig.Draw(Quad(0, 0, W, H, W, H, white, 0.75f));      // fails everywhere: 0.75 is not below 0.5
  rig.Draw(Quad(0, 0, W / 2, H, W, H, blue, 0.25f));   // passes on the left, writes 0.25
  rig.context->OMSetDepthStencilState(off, 0);
  rig.Draw(Quad(W / 2, 0, W, H, W, H, white, 0.9f));   // drawn, writes nothing
  rig.context->OMSetDepthStencilState(on, 0);
  rig.Draw(Quad(0, 0, W, H, W, H, green, 0.3f));       // below 0.5 on the right only
  std::vector<Rgba> expected(W * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) expected[y * W + x] = x < W / 2 ? blue : green;
  }
  // The left half keeps blue because 0.3 is not below the 0.25 stored there. The right half turns
  // green because the 0.9 quad left its depth at 0.5.
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  // A clear after draws that wrote depth clears again: at 0.5 everywhere, a
  // 0.3 quad passes on both halves.
  rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
  rig.Draw(Quad(0, 0, W, H, W, H, red, 0.3f));
  EXPECT_TRUE(SameImage(rig.Read(target), std::vector<Rgba>(W * H, red), W));
  // So does one after a copy into the depth texture: cleared to 0.5 (twice),
  // then 0.1 copied in from another depth texture, then cleared to 0.5 again.
  ID3D11Texture2D* other = nullptr;
  ID3D11DepthStencilView* otherDsv = rig.Dsv(W, H, DXGI_FORMAT_D24_UNORM_S8_UINT, &other);
  ASSERT_NE(otherDsv, nullptr);
  rig.context->ClearDepthStencilView(otherDsv, D3D11_CLEAR_DEPTH, 0.1f, 0);
  rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
  // The repeated clear makes 0.5 the last value cleared to, twice over. If the clear after the
  // copy were dropped as a repeat, the copied 0.1 would remain and the white quad at 0.3 would
  // fail.
  rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
  rig.context->CopyResource(depth, other);
  rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 0.5f, 0);
  rig.Draw(Quad(0, 0, W, H, W, H, white, 0.3f));
  EXPECT_TRUE(SameImage(rig.Read(target), std::vector<Rgba>(W * H, white), W));
  otherDsv->Release();
  other->Release();
  on->Release();
  off->Release();
  dsv->Release();
  depth->Release();
  rtv->Release();
  target->Release();
}

// One big triangle per cell, covering the cell's 1 x 1 viewport, in either winding.
TEST_P(D3D11DrawTest, CullModesWindingsAndFrontFace) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 12, H = 1;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  rig.Clear(rtv, kBlack);
  std::vector<Rgba> expected(W * H, kBlack);
  const Rgba red{255, 0, 0, 255};
  int cell = 0;
  // Three cull modes, two front-face settings and two windings make 12 cells, one for each column.
  // The cull modes are consecutive values, so the loop can count through them.
  for (int cull = D3D11_CULL_NONE; cull <= D3D11_CULL_BACK; ++cull) {
    for (BOOL ccwFront = FALSE; ccwFront <= TRUE; ++ccwFront) {
      for (int reversed = 0; reversed < 2; ++reversed) {
        D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, static_cast<D3D11_CULL_MODE>(cull), ccwFront, 0, 0, 0,
                                   TRUE, FALSE, FALSE, FALSE};
        ID3D11RasterizerState* state = nullptr;
        ASSERT_EQ(rig.device->CreateRasterizerState(&desc, &state), S_OK);
        rig.context->RSSetState(state);
        rig.Viewport(static_cast<float>(cell), 0, 1, 1);
        // The three corners reach past clip space, so the long edge just touches the corner (1, 1)
        // and the triangle covers the entire viewport. In the order a, b, c it runs up the left
        // side and then down to the right, clockwise on screen.
        Vertex a{-1, -1, 0.5f, 1, {255, 0, 0, 255}}, b{-1, 3, 0.5f, 1, {255, 0, 0, 255}}, c{3, -1, 0.5f, 1, {255, 0, 0, 255}};
        std::vector<Vertex> tri = reversed ? std::vector<Vertex>{a, c, b} : std::vector<Vertex>{a, b, c};
        rig.Draw(tri);
        state->Release();
        // Screen space has y down: a positive cross product is clockwise.
        auto sx = [](const Vertex& v) { return static_cast<double>(v.x); };
        auto sy = [](const Vertex& v) { return -static_cast<double>(v.y); };
        // With y negated, the order a, b, c gives 0 * 0 - (-4) * 4 = 16, clockwise; swapping the
        // last two gives -16. The expected result thus comes from the vertices and not from the
        // reversed flag.
        double cross = (sx(tri[1]) - sx(tri[0])) * (sy(tri[2]) - sy(tri[0])) -
                       (sy(tri[1]) - sy(tri[0])) * (sx(tri[2]) - sx(tri[0]));
        bool clockwise = cross > 0;
        bool front = ccwFront ? !clockwise : clockwise;
        // Culling removes the named side, so BACK keeps front faces and FRONT keeps back faces.
        bool drawn = cull == D3D11_CULL_NONE || (cull == D3D11_CULL_BACK && front) || (cull == D3D11_CULL_FRONT && !front);
        expected[cell] = drawn ? red : kBlack;
        ++cell;
      }
    }
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  rtv->Release();
  target->Release();
}

TEST_P(D3D11DrawTest, ViewportOffsetAndScissor) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 8, H = 8;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  rig.Clear(rtv, kBlack);
  const Rgba green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  // A whole-clip-space quad into the viewport (2, 3) 4 x 2; its top half red.
  rig.Viewport(2, 3, 4, 2);
  rig.Draw(Quad(0, 0, 4, 2, 4, 2, green));
  // The quad is in units of the 4 x 2 viewport, so its upper half becomes row 3 of the target: the
  // viewport's top, y = 3, plus row 0. A viewport counted from the bottom, as GL does, would put
  // it elsewhere.
  rig.Draw(Quad(0, 0, 4, 1, 4, 2, {255, 0, 0, 255}));
  std::vector<Rgba> expected(W * H, kBlack);
  for (int y = 3; y < 5; ++y) {
    for (int x = 2; x < 6; ++x) expected[y * W + x] = y == 3 ? Rgba{255, 0, 0, 255} : green;
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  // The scissor cuts a whole-target quad; the scissor is ignored when the state leaves it off.
  D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
  ID3D11RasterizerState* scissor = nullptr;
  ASSERT_EQ(rig.device->CreateRasterizerState(&desc, &scissor), S_OK);
  rig.context->RSSetState(scissor);
  rig.Viewport(0, 0, W, H);
  // The fields are left, top, right and bottom, with right and bottom exclusive: columns 1 to 6
  // and rows 5 to 6 turn blue. The rows drawn through the earlier viewport lie above and stay as
  // they were.
  D3D11_RECT rect{1, 5, 7, 7};
  rig.context->RSSetScissorRects(1, &rect);
  rig.Draw(Quad(0, 0, W, H, W, H, blue));
  for (int y = 5; y < 7; ++y) {
    for (int x = 1; x < 7; ++x) expected[y * W + x] = blue;
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  // A clear ignores the scissor.
  rig.Clear(rtv, green);
  EXPECT_TRUE(SameImage(rig.Read(target), std::vector<Rgba>(W * H, green), W));
  rig.context->RSSetState(nullptr);
  scissor->Release();
  rtv->Release();
  target->Release();
}

const char* kTexturedVS =
    "#version 330 core\nin vec4 POSITION0;\nin vec2 TEXCOORD0;\nout vec2 v_uv;\n"
    "void main() { gl_Position = POSITION0; v_uv = TEXCOORD0; }\n";

// Position in the first 16 bytes and texture coordinates in the next 8. The elements in Textured
// describe this layout and its Draw takes the stride from sizeof.
struct TexVertex {
  float x, y, z, w, u, v;
};

// A whole-target quad with texture coordinates (0, 0) at the top left.
std::vector<TexVertex> TexturedQuad(float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
  // The top corners get v0 and the bottom ones v1, so row 0 of a texture appears at the top of the
  // target. Equal coordinates at all corners sample a single point over the whole quad.
  TexVertex tl{-1, 1, 0.5f, 1, u0, v0}, tr{1, 1, 0.5f, 1, u1, v0}, bl{-1, -1, 0.5f, 1, u0, v1}, br{1, -1, 0.5f, 1, u1, v1};
  return {tl, tr, bl, tr, br, bl};
}

// A pipeline for textured quads on a Rig's device and context. It keeps a reference to the Rig, so
// it must be declared after it and destroyed first. Shaders it releases may still be bound; the
// Rig's ClearState drops those references.
struct Textured {
  explicit Textured(Rig& rig, const char* pixel, std::vector<kvtest::BlobEntry> textures) : rig_(rig) {
    std::vector<kvtest::BlobEntry> inputs = {{2, 0, "POSITION0", "POSITION"}, {2, 0, "TEXCOORD0", "TEXCOORD"}};
    vs = rig.VertexShader(kTexturedVS, inputs);
    ps = rig.PixelShader(pixel, textures);
    D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    std::vector<uint8_t> code = Blob(0, kTexturedVS, inputs);
    EXPECT_EQ(rig.device->CreateInputLayout(elements, 2, code.data(), code.size(), &layout), S_OK);
  }
  ~Textured() {
    SafeRelease(layout);
    SafeRelease(vs);
    SafeRelease(ps);
  }
  void Draw(const std::vector<TexVertex>& quad) {
    // Sets its own layout and shaders but no target or viewport, so Rig::Bind has to come first.
    // These bindings stay, and a later Rig::Draw would use them until Bind or separate calls
    // restore the colour pipeline.
    rig_.context->IASetInputLayout(layout);
    rig_.context->VSSetShader(vs, nullptr, 0);
    rig_.context->PSSetShader(ps, nullptr, 0);
    rig_.context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ID3D11Buffer* b = rig_.Buffer(D3D11_BIND_VERTEX_BUFFER, quad.data(), static_cast<UINT>(quad.size() * sizeof(TexVertex)));
    UINT stride = sizeof(TexVertex), offset = 0;
    rig_.context->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    rig_.context->Draw(static_cast<UINT>(quad.size()), 0);
    b->Release();
  }
  Rig& rig_;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
};

// Clamping keeps linear filtering at the borders from mixing in the opposite edge. The caller owns
// the returned sampler.
ID3D11SamplerState* MakeSampler(Rig& rig, D3D11_FILTER filter) {
  D3D11_SAMPLER_DESC d{filter, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                       0, 1, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
  ID3D11SamplerState* s = nullptr;
  EXPECT_EQ(rig.device->CreateSamplerState(&d, &s), S_OK);
  return s;
}

// A pixel stage that copies slot 0's texel, and slot 0 bound to a view with
// a point sampler (the caller releases the sampler).
const char kCopyPS[] =
    "#version 330 core\nuniform sampler2D PS_t0;\nin vec2 v_uv;\nout vec4 SV_Target0;\n"
    "void main() { SV_Target0 = texture(PS_t0, v_uv); }\n";
ID3D11SamplerState* BindPointSampled(Rig& rig, ID3D11ShaderResourceView* srv) {
  ID3D11SamplerState* point = MakeSampler(rig, D3D11_FILTER_MIN_MAG_MIP_POINT);
  rig.context->PSSetShaderResources(0, 1, &srv);
  rig.context->PSSetSamplers(0, 1, &point);
  return point;
}

// Rendered rows reach the texture with row 0 on top; sampling it with v = 0
// at the top brings them back in the same order, copied and scaled channel
// by channel.
TEST_P(D3D11DrawTest, RenderToTextureThenSample) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 8, H = 8;
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, green{0, 255, 0, 255};
  ID3D11Texture2D* inner = rig.Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  ID3D11RenderTargetView* innerRtv = rig.Rtv(inner);
  rig.Bind(innerRtv, 4, 4);
  rig.Clear(innerRtv, blue);
  rig.Draw(Quad(0, 0, 4, 1, 4, 4, red));   // row 0
  rig.Draw(Quad(0, 1, 1, 2, 4, 4, green));  // (0, 1)
  std::vector<Rgba> innerExpected(16, blue);
  for (int x = 0; x < 4; ++x) innerExpected[x] = red;
  innerExpected[4] = green;
  // The rendered texture is checked directly before it is sampled. A wrong row order in rendering
  // fails here, and one in sampling fails at the next comparison.
  EXPECT_TRUE(SameImage(rig.Read(inner), innerExpected, 4));

  ID3D11Texture2D* outer = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* outerRtv = rig.Rtv(outer);
  // Binding the outer target also takes the inner texture off the output stage. Direct3D does not
  // allow a texture to be a render target and a shader input at the same time, so this has to
  // precede the shader resource binding.
  rig.Bind(outerRtv, W, H);
  ID3D11ShaderResourceView* srv = nullptr;
  ASSERT_EQ(rig.device->CreateShaderResourceView(inner, nullptr, &srv), S_OK);
  ID3D11SamplerState* point = BindPointSampled(rig, srv);
  Textured textured(rig, kCopyPS, {{1, 0, "PS_t0", ""}});
  textured.Draw(TexturedQuad());
  std::vector<Rgba> expected(W * H);
  for (int y = 0; y < H; ++y) {
    // The target is twice the texture's size, so every texel covers 2 x 2 pixels. The green texel
    // (0, 1) appears at columns 0-1 of rows 2-3.
    for (int x = 0; x < W; ++x) expected[y * W + x] = innerExpected[(y / 2) * 4 + x / 2];
  }
  EXPECT_TRUE(SameImage(rig.Read(outer), expected, W));
  // A shader that does more than copy: each channel scaled by its own factor.
  Textured scaling(rig,
                   "#version 330 core\nuniform sampler2D PS_t0;\nin vec2 v_uv;\nout vec4 SV_Target0;\n"
                   "void main() { SV_Target0 = texture(PS_t0, v_uv) * vec4(0.8, 0.6, 0.4, 1.0); }\n",
                   {{1, 0, "PS_t0", ""}});
  scaling.Draw(TexturedQuad());
  for (Rgba& p : expected) {
    // The full channels 255 become 204 for red, 153 for green and 102 for blue; the comparison
    // allows one step for the shader's rounding.
    p = Rgba{static_cast<uint8_t>(std::lround(p.r * 0.8)), static_cast<uint8_t>(std::lround(p.g * 0.6)),
             static_cast<uint8_t>(std::lround(p.b * 0.4)), p.a};
  }
  EXPECT_TRUE(SameImage(rig.Read(outer), expected, W, 1));
  srv->Release();
  point->Release();
  outerRtv->Release();
  outer->Release();
  innerRtv->Release();
  inner->Release();
}

// Slot i's view is sampled with slot i's sampler: one unit filters by point,
// the other linearly, and swapping the samplers swaps the results.
TEST_P(D3D11DrawTest, ShaderResourceSlotsTakeTheirSamplers) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  ID3D11Texture2D* target = rig.Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, 1, 1);
  const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};  // black, white
  D3D11_TEXTURE2D_DESC d{2, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  D3D11_SUBRESOURCE_DATA init{texels, 8, 8};
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(rig.device->CreateTexture2D(&d, &init, &texture), S_OK);
  ID3D11ShaderResourceView* srv = nullptr;
  ASSERT_EQ(rig.device->CreateShaderResourceView(texture, nullptr, &srv), S_OK);
  ID3D11SamplerState* point = MakeSampler(rig, D3D11_FILTER_MIN_MAG_MIP_POINT);
  ID3D11SamplerState* linear = MakeSampler(rig, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
  Textured textured(rig,
                    "#version 330 core\nuniform sampler2D PS_t2;\nuniform sampler2D PS_t5;\nin vec2 v_uv;\n"
                    "out vec4 SV_Target0;\n"
                    "void main() { SV_Target0 = vec4(texture(PS_t2, v_uv).r, texture(PS_t5, v_uv).r, 0.0, 1.0); }\n",
                    {{1, 2, "PS_t2", ""}, {1, 5, "PS_t5", ""}});
  // Four consecutive slots starting at 2, so index 0 is slot 2 and index 3 is slot 5, with the two
  // between unbound. Both used slots see the same texture, which leaves the sampler as the only
  // difference.
  ID3D11ShaderResourceView* views[4] = {srv, nullptr, nullptr, srv};
  rig.context->PSSetShaderResources(2, 4, views);
  // u = 0.375 lies a quarter of the way from texel 0's centre to texel 1's.
  const int linearValue = static_cast<int>(std::lround(0.25 * 255));
  for (int swap = 0; swap < 2; ++swap) {
    ID3D11SamplerState* samplers[4] = {swap ? linear : point, nullptr, nullptr, swap ? point : linear};
    rig.context->PSSetSamplers(2, 4, samplers);
    textured.Draw(TexturedQuad(0.375f, 0.5f, 0.375f, 0.5f));
    Rgba got = rig.Read(target)[0];
    // Red carries slot 2 and green slot 5, so after the swap the two expected values change
    // channels. A sampler tied to the wrong slot fails in both rounds.
    int pointChannel = swap ? got.g : got.r, linearChannel = swap ? got.r : got.g;
    EXPECT_EQ(pointChannel, 0) << "swap " << swap;
    EXPECT_NEAR(linearChannel, linearValue, 2) << "swap " << swap;
  }
  point->Release();
  linear->Release();
  srv->Release();
  texture->Release();
  rtv->Release();
  target->Release();
}

// An 8 x 8 texture point-sampled over a 12 x 12 target: pixel x's centre
// x + 0.5 lies at texel (x + 0.5) * 8 / 12 = (2x + 1) / 3, on a texel
// boundary for x = 1, 4, 7 and 10. Direct3D takes the coordinate in fixed
// point (8 bits below the texel) and there picks the texel that starts at
// the boundary: texel (2x + 1) / 3 rounded down, exactly, in every pixel.
TEST_P(D3D11DrawTest, NearestSamplesOnATexelBoundaryTakeTheTexelThatStartsThere) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 12, T = 8;
  ID3D11Texture2D* target = rig.Texture(W, W, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, W);
  std::vector<uint8_t> texels(T * T * 4);
  for (int y = 0; y < T; ++y) {
    for (int x = 0; x < T; ++x) {
      uint8_t* t = &texels[(y * T + x) * 4];
      // Red names the column and green the row in steps of 32, with 7 * 32 = 224 as the largest.
      // Picking a neighbouring texel therefore misses by 32 in one channel and cannot pass as
      // rounding.
      t[0] = static_cast<uint8_t>(x * 32), t[1] = static_cast<uint8_t>(y * 32), t[2] = 0, t[3] = 255;
    }
  }
  D3D11_TEXTURE2D_DESC d{T, T, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE,
                         D3D11_BIND_SHADER_RESOURCE, 0, 0};
  D3D11_SUBRESOURCE_DATA init{texels.data(), T * 4, 0};
  ID3D11Texture2D* texture = nullptr;
  ASSERT_EQ(rig.device->CreateTexture2D(&d, &init, &texture), S_OK);
  ID3D11ShaderResourceView* srv = nullptr;
  ASSERT_EQ(rig.device->CreateShaderResourceView(texture, nullptr, &srv), S_OK);
  ID3D11SamplerState* point = BindPointSampled(rig, srv);
  Textured textured(rig, kCopyPS, {{1, 0, "PS_t0", ""}});
  textured.Draw(TexturedQuad());
  std::vector<Rgba> expected(W * W);
  for (int y = 0; y < W; ++y) {
    for (int x = 0; x < W; ++x) {
      // Integer division gives the texel columns 0 1 1 2 3 3 4 5 5 6 7 7 for the twelve pixels.
      // Pixel 1 lies exactly on the boundary, at 3 / 3, and must take texel 1, not texel 0.
      const int tx = (2 * x + 1) / 3, ty = (2 * y + 1) / 3;
      expected[y * W + x] = Rgba{static_cast<uint8_t>(tx * 32), static_cast<uint8_t>(ty * 32), 0, 255};
    }
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  point->Release();
  srv->Release();
  texture->Release();
  rtv->Release();
  target->Release();
}

TEST_P(D3D11DrawTest, VertexColoursInRgbaAndBgraOrder) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  ID3D11Texture2D* target = rig.Texture(2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, 2, 1);
  D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  std::vector<uint8_t> code = Blob(0, kColourVS, kColourInputs);
  ID3D11InputLayout* bgra = nullptr;
  ASSERT_EQ(rig.device->CreateInputLayout(elements, 2, code.data(), code.size(), &bgra), S_OK);
  // Read as B8G8R8A8, the first byte 10 is blue and the third, 30, is red, so the right pixel
  // comes out as (30, 20, 10, 40). Green and alpha are in the same place in both formats.
  const Rgba bytes{10, 20, 30, 40};  // as laid out in memory
  rig.Draw(Quad(0, 0, 1, 1, 2, 1, bytes));
  // Rig::Draw does not set a layout, so this one holds for the next draw. The shader and vertex
  // bytes stay the same; only the interpretation of the colour changes.
  rig.context->IASetInputLayout(bgra);
  rig.Draw(Quad(1, 0, 2, 1, 2, 1, bytes));
  EXPECT_TRUE(SameImage(rig.Read(target), {{10, 20, 30, 40}, {30, 20, 10, 40}}, 2));
  bgra->Release();
  rtv->Release();
  target->Release();
}

// Each stage sums its 14 constant blocks into the colour; one slot at a time
// holds a value, the others zeros.
TEST_P(D3D11DrawTest, ConstantBufferAtEachStageAndSlot) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  // Writes one stage's 14 uniform blocks and a function that sums them, and adds an entry of kind
  // 0 with its slot for each. Direct3D has 14 constant buffer slots per stage, so this fills the
  // range.
  auto blocks = [](const char* stage, std::vector<kvtest::BlobEntry>* entries) {
    std::string text, sum = "vec4(0.0)";
    for (int s = 0; s < 14; ++s) {
      std::string name = std::string(stage) + "_b" + std::to_string(s);
      // Members of a block without an instance name share the shader's global scope, so the value
      // carries the block's name to stay unique.
      text += "layout(std140) uniform " + name + " { vec4 " + name + "_value; };\n";
      sum += " + " + name + "_value";
      entries->push_back({0, static_cast<uint8_t>(s), name, ""});
    }
    return text + "vec4 " + stage + "_sum() { return " + sum + "; }\n";
  };
  std::vector<kvtest::BlobEntry> vsEntries = {{2, 0, "POSITION0", "POSITION"}}, gsEntries, psEntries;
  std::string vsText = "#version 330 core\n" + blocks("VS", &vsEntries) +
                       "in vec4 POSITION0;\nout vec4 v_colour;\nvoid main() { gl_Position = POSITION0; v_colour = VS_sum(); }\n";
  std::string gsText = "#version 330 core\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n" +
                       blocks("GS", &gsEntries) +
                       "in vec4 v_colour[];\nout vec4 g_colour;\nvoid main() {\n"
                       "  for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; g_colour = v_colour[i] + GS_sum(); EmitVertex(); }\n"
                       "  EndPrimitive();\n}\n";
  std::string psText = "#version 330 core\n" + blocks("PS", &psEntries) +
                       "in vec4 g_colour;\nout vec4 SV_Target0;\nvoid main() { SV_Target0 = g_colour + PS_sum(); }\n";
  ID3D11VertexShader* vs = rig.VertexShader(vsText, vsEntries);
  std::vector<uint8_t> gsBlob = Blob(2, gsText, gsEntries);
  ID3D11GeometryShader* gs = nullptr;
  ASSERT_EQ(rig.device->CreateGeometryShader(gsBlob.data(), gsBlob.size(), nullptr, &gs), S_OK);
  ID3D11PixelShader* ps = rig.PixelShader(psText, psEntries);
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  D3D11_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  std::vector<uint8_t> vsBlob = Blob(0, vsText, vsEntries);
  ID3D11InputLayout* layout = nullptr;
  ASSERT_EQ(rig.device->CreateInputLayout(&element, 1, vsBlob.data(), vsBlob.size(), &layout), S_OK);

  const int W = 8, H = 6;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  rig.context->IASetInputLayout(layout);
  rig.context->VSSetShader(vs, nullptr, 0);
  rig.context->GSSetShader(gs, nullptr, 0);
  rig.context->PSSetShader(ps, nullptr, 0);
  rig.Clear(rtv, kClear);
  const float zero[4] = {0, 0, 0, 0};
  ID3D11Buffer* zeros = rig.Buffer(D3D11_BIND_CONSTANT_BUFFER, zero, 16);
  std::vector<Rgba> expected(W * H, kClear);
  std::vector<float> quad;
  // The vertex shader takes only a position, so the colour is dropped and each vertex is four
  // floats, matching the stride of 16. The buffer size below is the number of floats times 4
  // bytes.
  for (const Vertex& v : Quad(0, 0, 1, 1, 1, 1, kBlack)) quad.insert(quad.end(), {v.x, v.y, v.z, v.w});
  ID3D11Buffer* vb = rig.Buffer(D3D11_BIND_VERTEX_BUFFER, quad.data(), static_cast<UINT>(quad.size() * 4));
  UINT stride = 16, offset = 0;
  rig.context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  for (int stage = 0; stage < 3; ++stage) {
    for (int slot = 0; slot < 14; ++slot) {
      int cell = stage * 14 + slot;
      // Distinct for each cell: red grows by 5 up to 210, green follows the slot up to 130, and
      // blue is 20, 80 or 140 by stage. Stage 1, slot 3 is cell 17, the pixel (1, 2), and expects
      // (90, 30, 80).
      Rgba want{static_cast<uint8_t>(5 * (cell + 1)), static_cast<uint8_t>(10 * slot), static_cast<uint8_t>(60 * stage + 20), 255};
      const float value[4] = {want.r / 255.0f, want.g / 255.0f, want.b / 255.0f, 1.0f};
      ID3D11Buffer* buffer = rig.Buffer(D3D11_BIND_CONSTANT_BUFFER, value, 16);
      ID3D11Buffer* set[14];
      for (auto& b : set) b = zeros;
      for (int s = 0; s < 3; ++s) {
        // The entry is rewritten for each of the three stages, so only the tested one sees the
        // value and the other two get zeros in that slot. The numbers 0, 1 and 2 mean vertex,
        // pixel and geometry here, in the cell order too. A value reaching the wrong stage or slot
        // would change the sum.
        set[slot] = s == stage ? buffer : zeros;
        if (s == 0) rig.context->VSSetConstantBuffers(0, 14, set);
        if (s == 1) rig.context->PSSetConstantBuffers(0, 14, set);
        if (s == 2) rig.context->GSSetConstantBuffers(0, 14, set);
      }
      rig.Viewport(static_cast<float>(cell % W), static_cast<float>(cell / W), 1, 1);
      rig.context->Draw(6, 0);
      buffer->Release();
      expected[(cell / W) * W + cell % W] = want;
    }
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W, 1));
  rig.context->GSSetShader(nullptr, nullptr, 0);
  vb->Release();
  zeros->Release();
  layout->Release();
  vs->Release();
  gs->Release();
  ps->Release();
  rtv->Release();
  target->Release();
}

TEST_P(D3D11DrawTest, DrawIndexedWithBaseVertex) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 4, H = 2;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255};
  // Vertices 0-3: a red quad on the left; 4-7: a green quad on the right.
  std::vector<Vertex> left = Quad(0, 0, 2, H, W, H, red), right = Quad(2, 0, 4, H, W, H, green);
  // Takes the four distinct corners out of each quad, skipping indices 3 and 5, which repeat
  // others. Each group is then top-left, top-right, bottom-left, bottom-right.
  std::vector<Vertex> vertices = {left[0], left[1], left[2], left[4], right[0], right[1], right[2], right[4]};
  ID3D11Buffer* vb = rig.Buffer(D3D11_BIND_VERTEX_BUFFER, vertices.data(), static_cast<UINT>(vertices.size() * sizeof(Vertex)));
  UINT stride = sizeof(Vertex), offset = 0;
  rig.context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  // After the start index 2 come the triangles 0 1 2 and 1 3 2, both clockwise. The index 9 lies
  // past the eight vertices, so it belongs to no quad; starting at 0 would shift the triangles and
  // spoil the image.
  const uint16_t indices16[] = {9, 9, 0, 1, 2, 1, 3, 2};  // two unused indices first
  const uint32_t indices32[] = {0, 1, 2, 1, 3, 2};
  ID3D11Buffer* ib16 = rig.Buffer(D3D11_BIND_INDEX_BUFFER, indices16, sizeof indices16);
  ID3D11Buffer* ib32 = rig.Buffer(D3D11_BIND_INDEX_BUFFER, indices32, sizeof indices32);
  struct Case {
    ID3D11Buffer* buffer;
    DXGI_FORMAT format;
    UINT start;
    INT base;
    bool leftDrawn, rightDrawn;
  } cases[] = {{ib16, DXGI_FORMAT_R16_UINT, 2, 4, false, true},
               {ib16, DXGI_FORMAT_R16_UINT, 2, 0, true, false},
               {ib32, DXGI_FORMAT_R32_UINT, 0, 4, false, true}};
  for (const Case& c : cases) {
    rig.Clear(rtv, kBlack);
    rig.context->IASetIndexBuffer(c.buffer, c.format, 0);
    // The base is added to each index after it is read: with base 4 the indices 0 to 3 pick
    // vertices 4 to 7 and draw the green quad, with base 0 the red one. The 16-bit and 32-bit
    // buffers have to agree on this.
    rig.context->DrawIndexed(6, c.start, c.base);
    std::vector<Rgba> expected(W * H, kBlack);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        if (x < 2 && c.leftDrawn) expected[y * W + x] = red;
        if (x >= 2 && c.rightDrawn) expected[y * W + x] = green;
      }
    }
    EXPECT_TRUE(SameImage(rig.Read(target), expected, W)) << "start " << c.start << " base " << c.base;
  }
  ib16->Release();
  ib32->Release();
  vb->Release();
  rtv->Release();
  target->Release();
}

// Points cover the pixel holding them; lines the pixels whose diamond they
// leave; a strip of four vertices a rectangle.
TEST_P(D3D11DrawTest, PointsLinesAndStrips) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 8, H = 8;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  rig.Clear(rtv, kBlack);
  const Rgba white{255, 255, 255, 255};
  // Takes target pixels, with centres at .5, so (1.5, 0.5) is the centre of column 1 in row 0.
  auto at = [&](double x, double y) { return Vertex{NX(x, W), NY(y, H), 0.5f, 1, {255, 255, 255, 255}}; };
  std::vector<Rgba> expected(W * H, kBlack);
  // Points.
  rig.Draw({at(1.5, 0.5), at(6.5, 1.5)}, D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
  expected[0 * W + 1] = expected[1 * W + 6] = white;
  // A line list: one horizontal line 0.2 below row 2's centres, from x 0 to 6.
  rig.Draw({at(0.0, 2.7), at(6.0, 2.7)}, D3D_PRIMITIVE_TOPOLOGY_LINELIST);
  for (int x = 0; x < 6; ++x) expected[2 * W + x] = white;
  // A line strip down column 7, 0.2 right of its centres.
  rig.Draw({at(7.7, 2.0), at(7.7, 5.0)}, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP);
  for (int y = 2; y < 5; ++y) expected[y * W + 7] = white;
  // A triangle strip: the rectangle [1, 5) x [4, 7).
  rig.Draw({at(1, 4), at(5, 4), at(1, 7), at(5, 7)}, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  for (int y = 4; y < 7; ++y) {
    for (int x = 1; x < 5; ++x) expected[y * W + x] = white;
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  // No topology: nothing is drawn.
  rig.context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
  rig.Clear(rtv, kBlack);
  // Calls the context directly because Rig::Draw would set a topology of its own. The strip's
  // buffer of four vertices is still bound, so there is something that could be drawn.
  rig.context->Draw(4, 0);
  EXPECT_TRUE(SameImage(rig.Read(target), std::vector<Rgba>(W * H, kBlack), W));
  rtv->Release();
  target->Release();
}

// Direct3D's top-left rule: a pixel whose centre lies on a shape's left or
// top edge is drawn, one whose centre lies on its right or bottom edge is not.
// A rectangle with every edge through pixel centres, [1.5, 5.5] x [2.5, 6.5],
// covers columns 1 to 4 and rows 2 to 5; a triangle's slanted edge through
// centres keeps them on its left (top) side only.
TEST_P(D3D11DrawTest, EdgesThroughPixelCentresFollowTheTopLeftRule) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 8, H = 8;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  rig.Clear(rtv, kBlack);
  const Rgba white{255, 255, 255, 255};
  rig.Draw(Quad(1.5, 2.5, 5.5, 6.5, W, H, white));
  std::vector<Rgba> expected(W * H, kBlack);
  for (int y = 2; y < 6; ++y) {
    for (int x = 1; x < 5; ++x) expected[y * W + x] = white;
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  // The lower-left half of [0.5, 7.5] x [0.5, 7.5] (clockwise on screen):
  // the diagonal is a right edge, so centre (x, x) is outside; the left edge
  // at 0.5 and the bottom edge at 7.5 take column 0 and leave row 7.
  rig.Clear(rtv, kBlack);
  auto at = [&](double x, double y) { return Vertex{NX(x, W), NY(y, H), 0.5f, 1, {255, 255, 255, 255}}; };
  // Listed clockwise as top-left, bottom-right, bottom-left, so culling leaves it in place.
  rig.Draw({at(0.5, 0.5), at(7.5, 7.5), at(0.5, 7.5)});
  std::fill(expected.begin(), expected.end(), kBlack);
  for (int y = 0; y < 7; ++y) {
    // Row y keeps the columns left of the diagonal: none in row 0, columns 0 to 2 in row 3, and 0
    // to 5 in row 6. That makes 21 pixels.
    for (int x = 0; x < y; ++x) expected[y * W + x] = white;
  }
  EXPECT_TRUE(SameImage(rig.Read(target), expected, W));
  rtv->Release();
  target->Release();
}

// Nothing is drawn outside the viewport, also by lines that cross its edges
// where a pixel boundary meets them halfway between two centres (GL clips a
// line at the viewport and may still light the pixel just past it).
TEST_P(D3D11DrawTest, LinesStayInsideTheViewport) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  // The 8 x 8 viewport starts at (8, 8) of a 24 x 24 target, which leaves a border 8 pixels wide
  // on each side to show a pixel that strays out.
  const int W = 24, H = 24, V0 = 8, V = 8;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  rig.Bind(rtv, W, H);
  rig.Clear(rtv, kBlack);
  rig.Viewport(V0, V0, V, V);
  // Vertices at centres of the viewport's pixels (x + 0.5, y + 0.5), lines
  // of slopes 1/3, 1/2, 1, 2 and 3 in all four directions through points
  // next to each edge.
  auto at = [&](double x, double y) { return Vertex{NX(x + 0.5, V), NY(y + 0.5, V), 0.5f, 1, {255, 255, 255, 255}}; };
  std::vector<Vertex> lines;
  const int slopes[][2] = {{3, 1}, {2, 1}, {1, 1}, {1, 2}, {1, 3}};
  const int through[][2] = {{0, 3}, {V - 1, 4}, {4, 0}, {3, V - 1}};
  for (const auto& s : slopes)
    for (int sx : {1, -1})
      for (int sy : {1, -1})
        for (const auto& t : through) {
          const int a = s[0] * sx, b = s[1] * sy;
          // Each line runs from two steps before its point to three steps after it. Slope (3, 1)
          // through (0, 3) goes from (-6, 1) to (9, 6) and so crosses the viewport's left and
          // right edges. Five slopes, four directions and four points make 80 lines.
          lines.insert(lines.end(), {at(t[0] - 2 * a, t[1] - 2 * b), at(t[0] + 3 * a, t[1] + 3 * b)});
        }
  rig.Draw(lines, D3D_PRIMITIVE_TOPOLOGY_LINELIST);
  const std::vector<Rgba> got = rig.Read(target);
  int inside = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool drawn = got[y * W + x].r != 0;
      if (x >= V0 && x < V0 + V && y >= V0 && y < V0 + V) {
        inside += drawn;
      } else {
        EXPECT_FALSE(drawn) << "(" << x << ", " << y << ")";
      }
    }
  }
  // Without this the test would also pass if no line were drawn at all.
  EXPECT_GT(inside, 0);
  rtv->Release();
  target->Release();
}

TEST_P(D3D11DrawTest, DepthBiasAndDepthClamp) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  const int W = 4, H = 1;
  ID3D11Texture2D* target = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* rtv = rig.Rtv(target);
  ID3D11Texture2D* depth = rig.Texture(W, H, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ID3D11DepthStencilView* dsv = nullptr;
  ASSERT_EQ(rig.device->CreateDepthStencilView(depth, nullptr, &dsv), S_OK);
  rig.Bind(rtv, W, H, dsv);
  const Rgba white{255, 255, 255, 255};
  // The stored depth is cleared to clearDepth and the quad drawn at z. No depth state is set, so
  // Direct3D's default applies, which tests with LESS. The clip field is DepthClipEnable: TRUE
  // clips at the near and far planes, FALSE clamps the depth instead.
  struct Case {
    INT bias;
    BOOL clip;
    float z, clearDepth;
    bool drawn;
    const char* what;
  } cases[] = {
      {0, TRUE, 0.5f, 0.5f, false, "z equal to the stored depth fails LESS"},
      {-1000, TRUE, 0.5f, 0.5f, true, "a negative bias brings it nearer"},
      {1000, TRUE, 0.25f, 0.25f + 500.0f / 16777216.0f, false, "a positive bias pushes it behind"},
      {0, TRUE, 1.5f, 1.0f, false, "beyond the far plane: clipped"},
      {0, FALSE, 1.5f, 1.0f, false, "clamped to 1.0, not LESS than 1.0"},
      {0, TRUE, -0.5f, 1.0f, false, "before the near plane: clipped"},
      {0, FALSE, -0.5f, 1.0f, true, "clamped to 0"},
  };
  // In a 24-bit depth buffer one unit of bias is 1 / 16777216. In the third case the quad moves
  // from 0.25 to 1000 units behind it while the stored value is just 500 units behind, so it
  // fails; without the bias it would pass.
  for (const Case& c : cases) {
    D3D11_RASTERIZER_DESC desc{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, c.bias, 0, 0, c.clip, FALSE, FALSE, FALSE};
    ID3D11RasterizerState* state = nullptr;
    ASSERT_EQ(rig.device->CreateRasterizerState(&desc, &state), S_OK);
    rig.context->RSSetState(state);
    rig.Clear(rtv, kBlack);
    rig.context->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, c.clearDepth, 0);
    rig.Draw(Quad(0, 0, W, H, W, H, white, c.z));
    EXPECT_TRUE(SameImage(rig.Read(target), std::vector<Rgba>(W * H, c.drawn ? white : kBlack), W)) << c.what;
    state->Release();
  }
  rig.context->RSSetState(nullptr);
  dsv->Release();
  depth->Release();
  rtv->Release();
  target->Release();
}

// A triangle over the upper-left half of a 4-sample target: pixels wholly
// inside or outside resolve to the exact colours, pixels on the edge between.
TEST_P(D3D11DrawTest, FourSampleTargetResolves) {
  Rig rig(GetParam());
  ASSERT_TRUE(rig.Ok());
  UINT levels = 0;
  ASSERT_EQ(rig.device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
  // The skip returns from the test at this point, before textures are made, and the Rig is still
  // torn down and checked.
  if (levels == 0) GTEST_SKIP() << "no 4-sample targets on this GL";
  const int W = 8, H = 8;
  ID3D11Texture2D* ms = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 4);
  ID3D11RenderTargetView* rtv = rig.Rtv(ms);
  // A single-sample texture to resolve into. Read cannot copy the multisampled one, because its
  // staging texture has one sample.
  ID3D11Texture2D* resolved = rig.Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  rig.Bind(rtv, W, H);
  rig.Clear(rtv, kBlack);
  const Rgba white{255, 255, 255, 255};
  Vertex a{-1, 1, 0.5f, 1, {255, 255, 255, 255}}, b{1, 1, 0.5f, 1, {255, 255, 255, 255}}, c{-1, -1, 0.5f, 1, {255, 255, 255, 255}};
  rig.Draw({a, b, c});
  rig.context->ResolveSubresource(resolved, 0, ms, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  std::vector<Rgba> got = rig.Read(resolved);
  int partial = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const Rgba& p = got[y * W + x];
      // The slanted edge is the line x + y = 8 in pixel units. A pixel is wholly inside if its far
      // corner (x + 1, y + 1) is not past it, and wholly outside if its near corner (x, y) has
      // reached it. What remains is the diagonal x + y = 7, which the edge cuts through.
      if (x + y + 2 <= W) {
        EXPECT_EQ(p, white) << x << "," << y;
      } else if (x + y >= W) {
        EXPECT_EQ(p, kBlack) << x << "," << y;
      } else if (p.r > 0 && p.r < 255) {
        ++partial;
      }
    }
  }
  // At least one cut pixel must hold a blend of black and white. The exact value is left open, as
  // it depends on where the samples lie.
  EXPECT_GT(partial, 0);
  rtv->Release();
  ms->Release();
  resolved->Release();
}

// ---- bindings: what is set reads back; targets of different sizes bind nothing

TEST(D3D11PipelineTest, BindingsReadBackAndMismatchedTargetsBindNothing) {
  Rig rig(false);
  ASSERT_TRUE(rig.Ok());
  ID3D11Texture2D* a = rig.Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11Texture2D* b = rig.Texture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ID3D11RenderTargetView* views[2] = {rig.Rtv(a), rig.Rtv(b)};
  rig.context->OMSetRenderTargets(1, views, nullptr);
  ID3D11RenderTargetView* got[2] = {};
  // The getter adds a reference to each view it returns, so got[0] is released below. The second
  // slot was not set and comes back null.
  rig.context->OMGetRenderTargets(2, got, nullptr);
  EXPECT_EQ(got[0], views[0]);
  EXPECT_EQ(got[1], nullptr);
  SafeRelease(got[0]);
  rig.context->OMSetRenderTargets(2, views, nullptr);
  rig.context->OMGetRenderTargets(2, got, nullptr);
  // The mismatched call also removes the view bound before it: the 4 x 4 and 8 x 4 targets are
  // refused together and both slots read back empty.
  EXPECT_EQ(got[0], nullptr);
  EXPECT_EQ(got[1], nullptr);
  rig.context->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINESTRIP);
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  rig.context->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP);
  D3D11_VIEWPORT viewport{1, 2, 3, 4, 0, 1};
  rig.context->RSSetViewports(1, &viewport);
  UINT count = 0;
  // With a null array the call just reports how many viewports are bound.
  rig.context->RSGetViewports(&count, nullptr);
  EXPECT_EQ(count, 1u);
  for (auto* v : views) v->Release();
  a->Release();
  b->Release();
}

// ---- state objects: invalid descriptions make nothing

TEST(D3D11StateTest, InvalidDescriptionsAreRefused) {
  Rig rig(false);
  ASSERT_TRUE(rig.Ok());
  D3D11_BLEND_DESC blend{};
  blend.RenderTarget[0] = {TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                           D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  // Each case changes a description that was accepted unchanged just before the loop, so a refusal
  // is due to that change alone. Factor 12 falls in a gap of the enumeration, operations end at 5,
  // and the write mask has four bits.
  const std::vector<std::pair<std::function<void(D3D11_BLEND_DESC&)>, const char*>> blendCases = {
      {[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].SrcBlend = static_cast<D3D11_BLEND>(12); }, "factor 12"},
      {[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_SRC_COLOR; }, "colour factor for alpha"},
      {[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].BlendOp = static_cast<D3D11_BLEND_OP>(6); }, "op 6"},
      {[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].RenderTargetWriteMask = 0x10; }, "mask bit 4"},
      {[](D3D11_BLEND_DESC& d) { d.IndependentBlendEnable = TRUE; d.RenderTarget[3] = d.RenderTarget[0];
                                 // The entry starts as a valid copy of target 0, so the zero
                                 // factor is its one bad field. It counts because
                                 // IndependentBlendEnable makes the entries after the first
                                 // matter.
                                 d.RenderTarget[3].DestBlend = static_cast<D3D11_BLEND>(0); }, "target 3 factor 0"},
  };
  ID3D11BlendState* bs = nullptr;
  ASSERT_EQ(rig.device->CreateBlendState(&blend, &bs), S_OK);
  bs->Release();
  for (const auto& c : blendCases) {
    D3D11_BLEND_DESC d = blend;
    c.first(d);
    // Starts from a value that is not null, so that the check below proves the failed call cleared
    // the pointer itself.
    bs = reinterpret_cast<ID3D11BlendState*>(1);
    EXPECT_EQ(rig.device->CreateBlendState(&d, &bs), E_INVALIDARG) << c.second;
    EXPECT_EQ(bs, nullptr) << c.second;
  }
  D3D11_DEPTH_STENCIL_DESC depth{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, static_cast<D3D11_COMPARISON_FUNC>(9), FALSE, 0xFF, 0xFF, {}, {}};
  ID3D11DepthStencilState* ds = nullptr;
  EXPECT_EQ(rig.device->CreateDepthStencilState(&depth, &ds), E_INVALIDARG);
  // Each step repairs the field refused before and breaks the next one, so the order matters.
  // Comparison 9 and stencil operation 9 both lie just past the last valid value, 8. With the last
  // repair the same description is accepted.
  depth.DepthFunc = D3D11_COMPARISON_LESS;
  depth.StencilEnable = TRUE;
  depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, static_cast<D3D11_STENCIL_OP>(9), D3D11_COMPARISON_ALWAYS};
  depth.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  EXPECT_EQ(rig.device->CreateDepthStencilState(&depth, &ds), E_INVALIDARG);
  depth.FrontFace.StencilPassOp = D3D11_STENCIL_OP_INCR;
  EXPECT_EQ(rig.device->CreateDepthStencilState(&depth, &ds), S_OK);
  SafeRelease(ds);
  // Fill modes start at 2, so 1 is below the range. The wireframe mode set next is valid, which
  // leaves cull mode 4, one past BACK, as the reason for the second refusal.
  D3D11_RASTERIZER_DESC raster{static_cast<D3D11_FILL_MODE>(1), D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  ID3D11RasterizerState* rs = nullptr;
  EXPECT_EQ(rig.device->CreateRasterizerState(&raster, &rs), E_INVALIDARG);
  raster.FillMode = D3D11_FILL_WIREFRAME;
  raster.CullMode = static_cast<D3D11_CULL_MODE>(4);
  EXPECT_EQ(rig.device->CreateRasterizerState(&raster, &rs), E_INVALIDARG);
  // The filter is anisotropic so that MaxAnisotropy is taken into account; its range is 1 to 16,
  // and the cases try 0 and 17. The comparison case switches to a comparison filter for the same
  // reason, as the function has no use under the others.
  D3D11_SAMPLER_DESC sampler{D3D11_FILTER_ANISOTROPIC, D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_MIRROR,
                             D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, 0, 16, D3D11_COMPARISON_NEVER, {0, 0, 0, 0}, 0, D3D11_FLOAT32_MAX};
  const std::vector<std::pair<std::function<void(D3D11_SAMPLER_DESC&)>, const char*>> samplerCases = {
      {[](D3D11_SAMPLER_DESC& d) { d.Filter = static_cast<D3D11_FILTER>(0x2); }, "filter 2"},
      {[](D3D11_SAMPLER_DESC& d) { d.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(6); }, "address 6"},
      {[](D3D11_SAMPLER_DESC& d) { d.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(0); }, "address 0"},
      {[](D3D11_SAMPLER_DESC& d) { d.MaxAnisotropy = 17; }, "anisotropy 17"},
      {[](D3D11_SAMPLER_DESC& d) { d.MaxAnisotropy = 0; }, "anisotropy 0"},
      {[](D3D11_SAMPLER_DESC& d) { d.Filter = D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR; d.ComparisonFunc = static_cast<D3D11_COMPARISON_FUNC>(0); }, "comparison 0"},
      {[](D3D11_SAMPLER_DESC& d) { d.MinLOD = 3; d.MaxLOD = 2; }, "LOD range reversed"},
      {[](D3D11_SAMPLER_DESC& d) { d.MipLODBias = 16; }, "LOD bias 16"},
  };
  ID3D11SamplerState* ss = nullptr;
  ASSERT_EQ(rig.device->CreateSamplerState(&sampler, &ss), S_OK);
  SafeRelease(ss);
  for (const auto& c : samplerCases) {
    D3D11_SAMPLER_DESC d = sampler;
    c.first(d);
    ss = reinterpret_cast<ID3D11SamplerState*>(1);
    EXPECT_EQ(rig.device->CreateSamplerState(&d, &ss), E_INVALIDARG) << c.second;
    EXPECT_EQ(ss, nullptr) << c.second;
  }
  // Every one of the 18 filters is taken.
  const int filters[] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x55,
                         0x80, 0x81, 0x84, 0x85, 0x90, 0x91, 0x94, 0x95, 0xD5};
  for (int f : filters) {
    D3D11_SAMPLER_DESC d = sampler;
    d.Filter = static_cast<D3D11_FILTER>(f);
    d.ComparisonFunc = D3D11_COMPARISON_LESS_EQUAL;
    EXPECT_EQ(rig.device->CreateSamplerState(&d, &ss), S_OK) << f;
    SafeRelease(ss);
  }
  // Input layouts: an unknown format, a duplicated element, an input of the shader left out.
  std::vector<uint8_t> code = Blob(0, kColourVS, kColourInputs);
  // Position and colour together match the shader's two inputs and are the layout the Rig itself
  // creates, so each case below differs from an accepted one by a single element.
  D3D11_INPUT_ELEMENT_DESC position{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  D3D11_INPUT_ELEMENT_DESC colour{"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0};
  D3D11_INPUT_ELEMENT_DESC odd = colour;
  odd.Format = DXGI_FORMAT_BC1_UNORM;
  const std::vector<std::pair<std::vector<D3D11_INPUT_ELEMENT_DESC>, const char*>> layoutCases = {
      {{position, odd}, "block-compressed element"},
      {{position, colour, colour}, "COLOR 0 twice"},
      {{position}, "COLOR 0 missing"},
  };
  for (const auto& c : layoutCases) {
    // As with the states above, the pointer starts as a value other than null to show that a
    // refused call clears it.
    ID3D11InputLayout* l = reinterpret_cast<ID3D11InputLayout*>(1);
    EXPECT_EQ(rig.device->CreateInputLayout(c.first.data(), static_cast<UINT>(c.first.size()), code.data(), code.size(), &l),
              E_INVALIDARG) << c.second;
    EXPECT_EQ(l, nullptr) << c.second;
  }
}

}  // namespace

}  // namespace d3d11drawtest
