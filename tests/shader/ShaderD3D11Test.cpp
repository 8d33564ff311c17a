// User shaders, shader constant buffers, vertex and index buffers and the
// primitive draws on the Direct3D 11 back end over the headless device. The
// graphics system starts on the software renderer and then runs the back
// end's device objects on the headless device. User shaders are GLSL files
// made into blobs by the shader-pack generator's one-file mode. Every
// expected image is worked out here: pixel-centre coverage of rectangles
// with edges on pixel boundaries, the user shaders' arithmetic on known
// texels and constants, and the library shader's texel times vertex colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KvASyncLoad.h"
#include "KvD3D11Headless.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvThreadLayer.h"
#include "ShaderTestSupport.h"

namespace {

// At 32 pixels a side, clip-space distances used by the tests fall on whole pixels: 0.5 in clip
// space is 8 pixels and 1.0 is 16, so quad edges never run through a pixel centre.
constexpr int W = 32, H = 32;

// Channels are ints rather than bytes so that ScreenIs can subtract them and get a signed
// difference.
struct Rgba {
  int r, g, b, a;
};

using shadertest::BlobPath;
using shadertest::ReadFile;

// A colour as the front end stores it: blue, green, red, alpha in memory.
uint32_t Bgra(int r, int g, int b, int a = 255) {
  // Each channel is widened to uint32_t before its shift, because 255 << 24 does not fit a signed
  // int. Bgra(255, 0, 0) gives 0xFFFF0000, which lies in little-endian memory as 00 00 FF FF.
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
         static_cast<uint32_t>(b);
}

struct Vertex2DShader {  // the user-shader 2D vertex (40 bytes)
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v, su, sv;
};
// The draw call gets a pointer and a vertex count but no stride, so padding or an extra field here
// would shift every vertex after the first.
static_assert(sizeof(Vertex2DShader) == 40);

// Two triangles over the pixels [x0, x1) x [y0, y1).
template <class V, class Make>
std::vector<V> Rect(float x0, float y0, float x1, float y1, Make make) {
  // The corners go top-left, top-right, bottom-left, then top-right, bottom-right, bottom-left, so
  // both triangles wind the same way. The shared corners are made twice, giving the six vertices a
  // triangle list needs.
  return {make(x0, y0), make(x1, y0), make(x0, y1), make(x1, y0), make(x1, y1), make(x0, y1)};
}

// Gives each test its own log folder and a freshly started device. StartWith does the work, so a
// derived fixture can ask for another feature level by overriding SetUp alone.
class ShaderD3D11Test : public ::testing::Test {
 protected:
  // level: 0 the device's own, or a level to ask for.
  void StartWith(D3D_FEATURE_LEVEL level) {
    // The folder has to exist before the log is pointed at it, and the log is pointed there before
    // the rig starts, so that messages from the start land in the folder Log() reads.
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvshaderd3d11");
    LogSetFolder(dir_->Path().c_str());
    const char* failed = rig_.Start(W, H, level);
    // A fatal failure here leaves device_ null. GoogleTest then skips the test body but still runs
    // TearDown.
    ASSERT_EQ(failed, nullptr) << failed;
    device_ = &rig_.Device();
  }
  void SetUp() override { StartWith(static_cast<D3D_FEATURE_LEVEL>(0)); }
  // The order is the reverse of StartWith: graphics stop while the log still has its folder, the
  // log stops next, and the folder is given up last, when nothing writes to it.
  void TearDown() override {
    rig_.Stop();
    LogStop();
    LogSetFolder("");
    dir_.reset();
  }

  std::string Path(const std::string& name) const { return dir_->Path() + "/" + name; }
  std::string Log() { return shadertest::ReadLog(dir_->Path()); }

  void Clear(const Rgba& c) { rig_.Clear(c.r, c.g, c.b, c.a); }
  // Turns the read-back into one entry per pixel, four bytes each in the order red, green, blue,
  // alpha. An empty read-back gives an empty vector, which ScreenIs reports as a failure.
  std::vector<Rgba> Screen() {
    std::vector<uint8_t> bytes = rig_.Read();
    std::vector<Rgba> out;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
    return out;
  }
  // Compares the screen with expect(x, y) within tolerance per channel,
  // naming the first differing pixel.
  ::testing::AssertionResult ScreenIs(const std::function<Rgba(int, int)>& expect, int tolerance) {
    // The screen is read once and its size checked first, so that the index y * W + x below stays
    // inside the 1024 entries.
    std::vector<Rgba> got = Screen();
    if (got.size() != static_cast<size_t>(W * H)) return ::testing::AssertionFailure() << "no read-back";
    int bad = 0;
    std::string first;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Rgba e = expect(x, y), g = got[y * W + x];
        if (std::abs(e.r - g.r) <= tolerance && std::abs(e.g - g.g) <= tolerance && std::abs(e.b - g.b) <= tolerance &&
            std::abs(e.a - g.a) <= tolerance)
          continue;
        // Only the first mismatch is described, the topmost and then leftmost one as rows are
        // walked in order. The count goes on, which tells a stray edge pixel from a wholly wrong
        // image.
        if (bad++ == 0) {
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") want " + std::to_string(e.r) + "," +
                  std::to_string(e.g) + "," + std::to_string(e.b) + "," + std::to_string(e.a) + " got " +
                  std::to_string(g.r) + "," + std::to_string(g.g) + "," + std::to_string(g.b) + "," +
                  std::to_string(g.a);
        }
      }
    if (bad == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ, first " << first;
  }

  // A graph of one opaque colour (rows of blue, green, red).
  static int SolidGraph(int size, int r, int g, int b) {
    // Pixels are packed three bytes each with no padding between rows, so a graph of size 4 takes
    // 48 bytes.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < size * size; ++i) rgb.insert(rgb.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                                                 static_cast<uint8_t>(r)});
    return CreateGraphFromRgbData(size, size, 0, rgb.data(), nullptr, -1);
  }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  kvtest::D3D11HeadlessGraphics rig_;
  kvtest::D3D11HeadlessDevice* device_ = nullptr;
};

// The three colour channels differ, so swapped red and blue would show in pixels that no draw
// touched.
const Rgba kBackground{10, 20, 30, 255};

// ---------------------------------------------------------------------------
// User shaders

TEST_F(ShaderD3D11Test, PixelShaderMixesTwoShaderTexturesByAUserConstantBuffer) {
  // Both graphs are a single colour, so the sampled texels do not depend on the coordinates or on
  // filtering, and the result rests on the constants alone.
  const int t0 = SolidGraph(4, 200, 100, 50), t1 = SolidGraph(4, 20, 60, 120);
  ASSERT_GE(t0, 0);
  ASSERT_GE(t1, 0);
  ASSERT_EQ(BindShaderTexture(0, t0), 0);
  ASSERT_EQ(BindShaderTexture(1, t1), 0);
  const float tint[4] = {0.5f, 1.0f, 0.25f, 1.0f}, mix[4] = {1.0f, 0.5f, 0.75f, 0.0f};
  // 32 bytes are two registers of four floats: tint fills floats 0-3 and mix floats 4-7. The
  // writes go to the buffer's memory, and UploadConstantBuffer has to follow them before the draw
  // can use the values.
  const int constants = CreateShaderConstantBuffer(32);
  ASSERT_GE(constants, 0);
  auto* memory = static_cast<float*>(GetConstantBufferMemory(constants));
  ASSERT_NE(memory, nullptr);
  std::memcpy(memory, tint, sizeof tint);
  std::memcpy(memory + 4, mix, sizeof mix);
  ASSERT_EQ(UploadConstantBuffer(constants), 0);
  ASSERT_EQ(BindConstantBuffer(constants, KV_SHADER_PIXEL, 4), 0);
  const int pixel = LoadPixelShaderFile(BlobPath("user_tint.pixel").c_str());
  ASSERT_GE(pixel, 0);
  ASSERT_EQ(UsePixelShader(pixel), 0);

  Clear(kBackground);
  // With rhw 1 the positions are plain pixels. The edges at 8, 24, 4 and 28 lie between pixel
  // centres, so coverage is exactly x 8-23 and y 4-27.
  std::vector<Vertex2DShader> quad = Rect<Vertex2DShader>(8, 4, 24, 28, [](float x, float y) {
    return Vertex2DShader{x, y, 0, 1, Bgra(255, 255, 255), 0, x / W, y / H, 0, 0};
  });
  ASSERT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  // Works out texel 0 times tint plus texel 1 times mix, capped at 1 as the render target caps it.
  // Red is 200 * 0.5 + 20 * 1 = 120 and green 100 * 1 + 60 * 0.5 = 130. Blue is 50 * 0.25 + 120 *
  // 0.75 = 102.5, which can round either way, hence the tolerance of 1.
  auto channel = [&](int a, int b, int c) {
    const double v = a / 255.0 * tint[c] + b / 255.0 * mix[c];
    return static_cast<int>(std::lround(std::min(1.0, v) * 255));
  };
  const Rgba inside{channel(200, 20, 0), channel(100, 60, 1), channel(50, 120, 2), 255};
  EXPECT_TRUE(ScreenIs([&](int x, int y) { return x >= 8 && x < 24 && y >= 4 && y < 28 ? inside : kBackground; }, 1));
}

TEST_F(ShaderD3D11Test, ShadersComeFromMemoryAndFilesAtOnceAndQueued) {
  const std::vector<uint8_t> code = ReadFile(BlobPath("user_mesh.pixel"));
  ASSERT_FALSE(code.empty());
  // The same blob is made into a shader at once here and again in asynchronous mode below, so a
  // difference between the two paths cannot come from the code itself.
  const int now = CreatePixelShaderFromMemory(code.data(), static_cast<int>(code.size()));
  ASSERT_GE(now, 0);
  SetAsyncLoadMode(1);
  const int queued = CreatePixelShaderFromMemory(code.data(), static_cast<int>(code.size()));
  const int queuedFile = LoadVertexShaderFile(BlobPath("user_mesh.vertex").c_str());
  ASSERT_GE(queued, 0);
  ASSERT_GE(queuedFile, 0);
  // Selecting waits for the loads, whose device calls ran on this thread.
  EXPECT_EQ(UsePixelShader(queued), 0);
  EXPECT_EQ(UseVertexShader(queuedFile), 0);
  SetAsyncLoadMode(0);
  // A result of 0 from the Use calls only says the handles were accepted; these two checks show
  // that the back end really holds a device shader for each stage.
  EXPECT_NE(Graphics_D3D11_UserPixelShader(), nullptr);
  EXPECT_NE(Graphics_D3D11_UserVertexShader(), nullptr);
  // The record has to keep an exact copy of the blob, since device objects are rebuilt from the
  // kept code. The size is asserted first so that the memcmp stays within both buffers.
  ShaderHandleData* record = Shader_Lookup(queued, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->codeSize, static_cast<int>(code.size()));
  EXPECT_EQ(std::memcmp(record->code, code.data(), code.size()), 0);
  // Asking for a constant by name on a valid handle is not an error here: the count and the
  // register come back as 0 and the defaults as null, not -1.
  EXPECT_EQ(GetShaderConstRegisterCount("anything", queued), 0);
  EXPECT_EQ(GetShaderConstRegister("anything", queued), 0);
  EXPECT_EQ(GetShaderConstDefaultFloats("anything", queued), nullptr);
  const Vector4F v{1, 1, 1, 1};
  EXPECT_EQ(SetPixelShaderFloat4(3, &v), 0);  // accepted, and ignored by this back end
}

TEST_F(ShaderD3D11Test, CompiledHlslIsRefused) {
  // Compiled HLSL is recognisable by its leading DXBC tag, so 64 bytes with that tag and zeros
  // after it are enough. The pixel shader goes in through a file and the vertex shader through
  // memory, covering both ways in.
  std::vector<uint8_t> dxbc(64, 0);
  std::memcpy(dxbc.data(), "DXBC", 4);
  const std::string path = Path("shader.pso");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dxbc.data()), 64);
  EXPECT_EQ(LoadPixelShaderFile(path.c_str()), -1);
  EXPECT_EQ(CreateVertexShaderFromMemory(dxbc.data(), 64), -1);
  // A refused shader must give its handle back, or failed loads would slowly use up the handles.
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADER), 0);
  const std::string log = Log();
  // The two messages say that creating the pixel shader and creating the vertex shader failed, so
  // each stage has to log under its own name.
  EXPECT_NE(log.find("ピクセルシェーダーの作成に失敗しました"), std::string::npos);
  EXPECT_NE(log.find("頂点シェーダーの作成に失敗しました"), std::string::npos);
}

TEST_F(ShaderD3D11Test, ProgramsMadeForDirect3D9AreRefused) {
  EXPECT_EQ(LoadPixelShaderFile(BlobPath("user_flat.pixel.d3d9").c_str()), -1);
  // The blob is read here and checked for content first, so that the -1 below comes from the
  // program being refused and not from an empty buffer.
  const std::vector<uint8_t> vertex = ReadFile(BlobPath("user_uv.vertex.d3d9"));
  ASSERT_FALSE(vertex.empty());
  EXPECT_EQ(CreateVertexShaderFromMemory(vertex.data(), static_cast<int>(vertex.size())), -1);
  EXPECT_EQ(GetHandleCount(KV_HANDLE_KIND_SHADER), 0);
  // A line for each refusal saying whom the program was made for.
  EXPECT_TRUE(shadertest::TwoRefusalsLogged(Log(), "Direct3D 9 用に作られたシェーダーは Direct3D 11 では使えません"));
}

// The line naming a pixel-shader input that the library's vertex stage does
// not write is one line: one line end after it, not an empty line as well.
TEST_F(ShaderD3D11Test, TheLineNamingAnUnwrittenInputEndsOnce) {
  // Loading and selecting succeed, because the mismatch concerns the pair of stages. It comes to
  // light only when the draw joins this pixel shader to the library's vertex stage.
  const int pixel = LoadPixelShaderFile(BlobPath("user_unwritten.pixel").c_str());
  ASSERT_GE(pixel, 0);
  ASSERT_EQ(UsePixelShader(pixel), 0);
  const std::vector<ShaderVertex2D> quad = Rect<ShaderVertex2D>(0, 0, W, H, [](float x, float y) {
    return ShaderVertex2D{x, y, 0, 1, Bgra(255, 255, 255), 0, 0, 0, 0, 0};
  });
  // The draw is repeated on purpose: each failing draw logs its own line, which is why the count
  // below is 2. Two lines also let the check see what follows the first one.
  EXPECT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), -1);
  EXPECT_EQ(DrawVertices2DToShader(quad.data(), 6, KV_PRIMITIVE_TRIANGLE_LIST), -1);
  const std::string log = Log();
  const std::string line = "ピクセルシェーダーの入力 v_colour はライブラリの頂点シェーダーが出力しません";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    ++count;
    const size_t end = at + line.size();  // Log.txt ends its lines with CR LF
    EXPECT_EQ(log.compare(end, 2, "\r\n"), 0) << log;
    // If the line is the last in the log, end + 2 equals the log's length. compare accepts that
    // position and sees an empty remainder, which differs from a line end, so the check still
    // holds.
    EXPECT_NE(log.compare(end + 2, 2, "\r\n"), 0) << log;
  }
  EXPECT_EQ(count, 2u) << log;
}

// A user vertex shader, or a geometry shader behind a vertex shader that
// passes the coordinates on, reads shader texture 0 at each vertex's
// coordinates and paints the vertex in that texel: two quads whose
// coordinates all lie on one texel's centre come out in those texels. The
// second case finds the texture already bound from the first.
TEST_F(ShaderD3D11Test, VertexAndGeometryShadersReadShaderTextures) {
  // Red depends only on i and green only on j, so the 16 texels are all different and a wrong one
  // can be traced to its column and row. Every value stays within a byte; the lowest blue is 220 -
  // 120 - 60 = 40.
  auto texel = [](int i, int j) { return Rgba{20 + 60 * i, 30 + 50 * j, 220 - 40 * i - 20 * j, 255}; };
  std::vector<uint8_t> bgr;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const Rgba t = texel(i, j);
      bgr.insert(bgr.end(), {static_cast<uint8_t>(t.b), static_cast<uint8_t>(t.g), static_cast<uint8_t>(t.r)});
    }
  const int graph = CreateGraphFromRgbData(4, 4, 0, bgr.data(), nullptr, -1);
  ASSERT_GE(graph, 0);
  GraphHandleData* record = Graph_Lookup(graph, 0);
  ASSERT_NE(record, nullptr);
  // The graph's corners in its texture's coordinates.
  const GraphDrawPiece& piece = record->drawPieces[0];
  // Vertex 0 of the piece is its top-left corner and vertex 3 its bottom-right. The coordinates
  // come from the piece instead of being taken as 0 to 1, since the texture may be larger than the
  // graph.
  const float l = piece.vertex[0].u, t = piece.vertex[0].v, r = piece.vertex[3].u, b = piece.vertex[3].v;
  auto quad = [&](float x0, float x1, int i, int j, std::vector<ShaderVertex3D>* out) {
    // The half steps aim at the texel's centre, where neighbours have no weight. For texel (1, 2)
    // that is 1.5 / 4 = 0.375 of the way across and 2.5 / 4 = 0.625 of the way down.
    const float u = l + (r - l) * (i + 0.5f) / 4, v = t + (b - t) * (j + 0.5f) / 4;
    for (auto [x, y] : {std::pair{x0, 1.0f}, {x1, 1.0f}, {x0, -1.0f}, {x1, 1.0f}, {x1, -1.0f}, {x0, -1.0f}}) {
      ShaderVertex3D vertex{};
      vertex.position = Vector3F{x, y, 0};
      vertex.u = u;
      vertex.v = v;
      out->push_back(vertex);
    }
  };
  std::vector<ShaderVertex3D> vertices;
  // The left half of the screen takes texel (1, 2), which is (80, 130, 140), and the right half
  // texel (3, 0), which is (200, 30, 100).
  quad(-1, 0, 1, 2, &vertices);
  quad(0, 1, 3, 0, &vertices);
  const int ps = LoadPixelShaderFile(BlobPath("user_texel.pixel").c_str());
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  ASSERT_EQ(BindShaderTexture(0, graph), 0);

  struct Case {
    const char* vertex;
    const char* geometry;
  };
  for (const Case& c : {Case{"user_fetch.vertex", nullptr}, Case{"user_uv.vertex", "user_fetch.geometry"}}) {
    SCOPED_TRACE(c.geometry != nullptr ? c.geometry : c.vertex);
    const int vs = LoadVertexShaderFile(BlobPath(c.vertex).c_str());
    // Handle 0 stands for no geometry shader, so the first case passes it to UseGeometryShader and
    // runs with the vertex and pixel stages alone.
    const int gs = c.geometry != nullptr ? LoadGeometryShaderFile(BlobPath(c.geometry).c_str()) : 0;
    ASSERT_GE(vs, 0);
    ASSERT_GE(gs, 0);
    ASSERT_EQ(UseVertexShader(vs), 0);
    ASSERT_EQ(UseGeometryShader(gs), 0);
    Clear(kBackground);
    ASSERT_EQ(DrawVertices3DToShader(vertices.data(), static_cast<int>(vertices.size()), KV_PRIMITIVE_TRIANGLE_LIST),
              0);
    EXPECT_TRUE(ScreenIs([&](int x, int) { return x < W / 2 ? texel(1, 2) : texel(3, 0); }, 1));
  }
  ASSERT_EQ(UseGeometryShader(0), 0);
}

// ---------------------------------------------------------------------------
// Buffers

struct MeshVertices {
  std::vector<ShaderVertex3D> vertices;
  std::vector<uint16_t> indices;
};

// Vertices 0-9 fill the screen in red; 10-13 are the top-left quarter in
// green, 14-17 the bottom-right quarter in blue (clip coordinates). Indices
// 0-5 draw the red quad; 6-17 the two quarters from base vertex 10.
MeshVertices Mesh() {
  MeshVertices m;
  // Adds four corners, not six, in the order top-left, top-right, bottom-left, bottom-right. The
  // index pattern 0, 1, 2, 1, 3, 2 makes them into two triangles.
  auto quad = [&](float x0, float y0, float x1, float y1, uint32_t colour) {
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
      ShaderVertex3D v{};
      v.position = Vector3F{x, y, 0};
      v.diffuse = colour;
      m.vertices.push_back(v);
    }
  };
  quad(-1, 1, 1, -1, Bgra(255, 0, 0));
  quad(-1, 1, 1, -1, Bgra(255, 0, 0));
  quad(-1, 1, 1, -1, Bgra(255, 0, 0));
  // Three quads make 12 vertices; cutting back to 10 puts the green quad at an offset that is no
  // multiple of four. A draw that ignored the base vertex would pick up red corners.
  m.vertices.resize(10);
  quad(-1, 1, 0, 0, Bgra(0, 255, 0));
  quad(0, 0, 1, -1, Bgra(0, 0, 255));
  // The last twelve indices count from 0 again and rely on the base vertex: index 4 with base 10
  // is vertex 14, the first corner of the blue quad.
  m.indices = {0, 1, 2, 1, 3, 2, 0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
  return m;
}

TEST_F(ShaderD3D11Test, BufferHandlesDrawWithUserShadersAndSurviveADeviceRebuild) {
  MeshVertices mesh = Mesh();
  // Type 1 is the vertex type for user shaders, the counterpart of type 0 used for lit below.
  // Index type 0 holds 16-bit indices, matching the uint16_t array.
  const int vertices = CreateVertexBuffer(18, 1), indices = CreateIndexBuffer(18, 0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  ASSERT_EQ(WriteVertexBuffer(0, mesh.vertices.data(), 18, vertices), 0);
  ASSERT_EQ(WriteIndexBuffer(0, mesh.indices.data(), 18, indices), 0);
  const int vs = LoadVertexShaderFile(BlobPath("user_mesh.vertex").c_str());
  const int ps = LoadPixelShaderFile(BlobPath("user_mesh.pixel").c_str());
  ASSERT_GE(vs, 0);
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UseVertexShader(vs), 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  // Everything moves right by a quarter of the screen (0.5 in clip space).
  const int offset = CreateShaderConstantBuffer(16);
  ASSERT_GE(offset, 0);
  // Only the first float is set; the other three keep the zeros a new buffer holds, so the mesh
  // moves sideways and nowhere else.
  static_cast<float*>(GetConstantBufferMemory(offset))[0] = 0.5f;
  ASSERT_EQ(UploadConstantBuffer(offset), 0);
  ASSERT_EQ(BindConstantBuffer(offset, KV_SHADER_VERTEX, 4), 0);

  // The shift is 8 pixels. The green quarter moves from x 0-15 to 8-23, and the blue one from
  // 16-31 to 24-39, of which the part past 31 is clipped away.
  auto expect = [](int x, int y) {
    if (x >= 8 && x < 24 && y < 16) return Rgba{0, 255, 0, 255};
    if (x >= 24 && y >= 16) return Rgba{0, 0, 255, 255};
    return kBackground;
  };
  Clear(kBackground);
  // The numbers are base vertex 10, lowest index 0, 8 vertices, first index 6 and 12 indices. The
  // red quad is never drawn, so a red pixel would mean that one of the offsets was lost.
  ASSERT_EQ(DrawIndexedBuffers3DRangeToShader(vertices, indices, KV_PRIMITIVE_TRIANGLE_LIST, 10, 0, 8, 6, 12), 0);
  EXPECT_TRUE(ScreenIs(expect, 0));

  // The device objects go and come back from the kept code and system copies.
  Graphics_D3D11_ReleaseHandleObjects();
  Graphics_D3D11_RecreateHandleObjects();
  ASSERT_EQ(BindConstantBuffer(offset, KV_SHADER_VERTEX, 4), 0);  // bindings are the caller's to renew
  Clear(kBackground);
  ASSERT_EQ(DrawIndexedBuffers3DRangeToShader(vertices, indices, KV_PRIMITIVE_TRIANGLE_LIST, 10, 0, 8, 6, 12), 0);
  EXPECT_TRUE(ScreenIs(expect, 0));

  // Kinds Direct3D 11 does not have, ranges past the buffers, the wrong vertex type.
  EXPECT_EQ(DrawIndexedBuffers3DRangeToShader(vertices, indices, KV_PRIMITIVE_TRIANGLE_FAN, 0, 0, 4, 0, 6), -1);
  EXPECT_EQ(DrawIndexedBuffers3DRangeToShader(vertices, indices, KV_PRIMITIVE_TRIANGLE_LIST, 0, 0, 4, 12, 9), -1);
  EXPECT_EQ(DrawVertexBuffer3DRangeToShader(vertices, KV_PRIMITIVE_TRIANGLE_LIST, 12, 7), -1);
  EXPECT_EQ(DrawVertexBuffer3DRangeToShader(vertices, 7, 0, 3), -1);
  const int lit = CreateVertexBuffer(3, 0);
  ASSERT_GE(lit, 0);
  EXPECT_EQ(DrawVertexBuffer3DToShader(lit, KV_PRIMITIVE_TRIANGLE_LIST), -1);
  auto* userRecord = reinterpret_cast<VertexBufferHandleData*>(
      Graphics_LookupLoaded(vertices, KV_HANDLE_KIND_VERTEXBUFFER, 0));
  ASSERT_NE(userRecord, nullptr);
  // The reverse of the check on lit: a buffer of user-shader vertices is refused by the library's
  // own 3D draw, so neither path reads the other's vertex layout.
  EXPECT_EQ(Backend_DrawVertexBuffer3D(userRecord, KV_PRIMITIVE_TRIANGLE_LIST, 0, 3, nullptr, 0), -1);
}

TEST_F(ShaderD3D11Test, RangeWritesReachOnlyTheirBytes) {
  const int vertices = CreateVertexBuffer(4, 0), indices = CreateIndexBuffer(10, 0);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  const std::vector<uint8_t> zeros(4 * 48, 0);
  ASSERT_EQ(WriteVertexBuffer(0, zeros.data(), 4, vertices), 0);
  ASSERT_EQ(WriteIndexBuffer(0, zeros.data(), 10, indices), 0);
  // The bytes run from 1 to 48 and are never 0, so any byte written outside its range stands out
  // against the zero fill.
  std::vector<uint8_t> element(48);
  for (size_t i = 0; i < element.size(); ++i) element[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(WriteVertexBuffer(2, element.data(), 1, vertices), 0);
  const uint16_t three[3] = {0x0102, 0x0304, 0x0506};
  ASSERT_EQ(WriteIndexBuffer(5, three, 3, indices), 0);

  // Gets the device's own buffer, so that the read-back shows what reached the device and not
  // merely what the system copy holds.
  auto object = [](int handle, int kind) {
    auto* record = reinterpret_cast<VertexBufferHandleData*>(Graphics_LookupLoaded(handle, kind, 0));
    return static_cast<ID3D11Buffer*>(record->backend->object);
  };
  std::vector<uint8_t> v = device_->ReadBuffer(object(vertices, KV_HANDLE_KIND_VERTEXBUFFER));
  ASSERT_EQ(v.size(), 192u);
  // Vertex 2 of 48 bytes covers bytes 96-143. For the index buffer below, element 5 of 2 bytes
  // with 3 elements covers bytes 10-15, and each value appears low byte first.
  for (size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(v[i], i >= 96 && i < 144 ? element[i - 96] : 0) << "byte " << i;
  std::vector<uint8_t> ix = device_->ReadBuffer(object(indices, KV_HANDLE_KIND_INDEXBUFFER));
  ASSERT_EQ(ix.size(), 20u);
  const uint8_t written[6] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05};
  for (size_t i = 0; i < ix.size(); ++i) EXPECT_EQ(ix[i], i >= 10 && i < 16 ? written[i - 10] : 0) << "byte " << i;

  // 3 elements of 16 bytes from element 2 land in bytes 32-79 only.
  const std::vector<uint8_t> none(96, 0);
  D3D11_BUFFER_DESC desc{96, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{none.data(), 0, 0};
  ID3D11Buffer* buffer = nullptr;
  ASSERT_EQ(device_->device->CreateBuffer(&desc, &init, &buffer), S_OK);
  // This record is built by hand to call the back end's write without a handle. backend points
  // into the record itself, so the record must stay where it is while in use.
  VertexBufferHandleData record{};
  record.elementSize = 16;
  record.count = 6;
  record.backend = &record.backendArea;
  record.backendArea.object = buffer;
  std::vector<uint8_t> elements(48);
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<uint8_t>(0x80 + i);
  ASSERT_EQ(D3D11_WriteVertexBuffer(&record, 2, elements.data(), 3), 0);
  std::vector<uint8_t> back = device_->ReadBuffer(buffer);
  ASSERT_EQ(back.size(), 96u);
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], i >= 32 && i < 80 ? elements[i - 32] : 0) << "byte " << i;
  // No handle owns this buffer, so the test has to release the reference it got from CreateBuffer.
  buffer->Release();
}

// A user geometry shader doubles each triangle: the copy is moved by the
// offset of a constant buffer bound to geometry slot 4 and painted in its
// colour. A red quad over the top-left quarter comes out red there and in the
// buffer's blue over the bottom-right quarter (offset (1, -1) in clip space).
TEST_F(ShaderD3D11Test, GeometryShaderTwinsEachTriangleByItsConstantBuffer) {
  std::vector<ShaderVertex3D> quad;
  for (auto [x, y] : {std::pair{-1.0f, 1.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}}) {
    ShaderVertex3D v{};
    v.position = Vector3F{x, y, 0};
    v.diffuse = Bgra(255, 0, 0);
    quad.push_back(v);
  }
  const int vertices = CreateVertexBuffer(6, 1);
  ASSERT_GE(vertices, 0);
  ASSERT_EQ(WriteVertexBuffer(0, quad.data(), 6, vertices), 0);
  const int vs = LoadVertexShaderFile(BlobPath("user_pass.vertex").c_str());
  const int gs = LoadGeometryShaderFile(BlobPath("user_twin.geometry").c_str());
  const int ps = LoadPixelShaderFile(BlobPath("user_mesh.pixel").c_str());
  ASSERT_GE(vs, 0);
  ASSERT_GE(gs, 0);
  ASSERT_GE(ps, 0);
  ASSERT_EQ(UseVertexShader(vs), 0);
  ASSERT_EQ(UseGeometryShader(gs), 0);
  ASSERT_EQ(UsePixelShader(ps), 0);
  const int twin = CreateShaderConstantBuffer(32);
  ASSERT_GE(twin, 0);
  // The first register holds the offset (1, -1) and the second the colour blue as red, green,
  // blue, alpha floats. The quad spans x -1 to 0 and y 0 to 1, so its copy spans x 0 to 1 and y -1
  // to 0.
  const float values[8] = {1.0f, -1.0f, 0, 0, 0, 0, 1.0f, 1.0f};
  std::memcpy(GetConstantBufferMemory(twin), values, sizeof values);
  ASSERT_EQ(UploadConstantBuffer(twin), 0);
  ASSERT_EQ(BindConstantBuffer(twin, KV_SHADER_GEOMETRY, 4), 0);
  Clear(kBackground);
  ASSERT_EQ(DrawVertexBuffer3DToShader(vertices, KV_PRIMITIVE_TRIANGLE_LIST), 0);
  // Every channel drawn is 0 or 255, so nothing can be rounded and the tolerance can be 0.
  EXPECT_TRUE(ScreenIs(
      [](int x, int y) {
        if (x < W / 2 && y < H / 2) return Rgba{255, 0, 0, 255};
        if (x >= W / 2 && y >= H / 2) return Rgba{0, 0, 255, 255};
        return kBackground;
      },
      0));
  ASSERT_EQ(UseGeometryShader(0), 0);
}

TEST_F(ShaderD3D11Test, ConstantBuffersBindByStage) {
  const int buffer = CreateShaderConstantBuffer(48);
  ASSERT_GE(buffer, 0);
  auto* record = reinterpret_cast<ShaderConstantBufferHandleData*>(
      Graphics_LookupLoaded(buffer, KV_HANDLE_KIND_SHADERCONSTANTBUFFER, 0));
  ASSERT_NE(record, nullptr);
  ID3D11Buffer* object = static_cast<D3D11ConstBuffer*>(record->backend->object)->buffer;
  // Stage 2 is the geometry stage. The buffer is new, so finding it in slot 6 of the vertex or
  // pixel stage could only come from this call reaching too far.
  ASSERT_EQ(BindConstantBuffer(buffer, 2, 6), 0);
  EXPECT_EQ(D3D11State.gsConstBuffers[6], object);
  EXPECT_NE(D3D11State.vsConstBuffers[6], object);
  EXPECT_NE(D3D11State.psConstBuffers[6], object);
  // The whole cache is copied so that the next call can be shown to do nothing: stage 3 is none of
  // the three stages, and the call returns 0 while leaving every slot as it was.
  const D3D11StateCache before = D3D11State;
  EXPECT_EQ(BindConstantBuffer(buffer, 3, 7), 0);
  EXPECT_EQ(std::memcmp(before.vsConstBuffers, D3D11State.vsConstBuffers, sizeof before.vsConstBuffers), 0);
  EXPECT_EQ(std::memcmp(before.gsConstBuffers, D3D11State.gsConstBuffers, sizeof before.gsConstBuffers), 0);
  EXPECT_EQ(std::memcmp(before.psConstBuffers, D3D11State.psConstBuffers, sizeof before.psConstBuffers), 0);
  // 3 registers of 16 bytes from register 2 of a 6-register buffer.
  const int wide = CreateShaderConstantBuffer(96);
  auto* floats = static_cast<float*>(GetConstantBufferMemory(wide));
  ASSERT_NE(floats, nullptr);
  // Register 2 starts at float 8 and three registers end at float 19, which is bytes 32-79. The
  // floats around them must read back as 0.
  for (int i = 8; i < 20; ++i) floats[i] = static_cast<float>(i);
  ASSERT_EQ(UploadConstantBuffer(wide), 0);
  auto* wideRecord = reinterpret_cast<ShaderConstantBufferHandleData*>(
      Graphics_LookupLoaded(wide, KV_HANDLE_KIND_SHADERCONSTANTBUFFER, 0));
  std::vector<uint8_t> bytes = device_->ReadBuffer(static_cast<D3D11ConstBuffer*>(wideRecord->backend->object)->buffer);
  ASSERT_EQ(bytes.size(), 96u);
  for (int i = 0; i < 24; ++i) {
    float f;
    std::memcpy(&f, &bytes[i * 4], 4);
    EXPECT_EQ(f, i >= 8 && i < 20 ? static_cast<float>(i) : 0.0f) << "float " << i;
  }
  EXPECT_EQ(CreateShaderConstantBuffer(20), -1);  // not a multiple of 16
}

// ---------------------------------------------------------------------------
// Primitive lists

ScreenVertex Screen2D(float x, float y, uint32_t colour, float u = 0, float v = 0) {
  // With z 0 and rhw 1 the position is in pixels. The coordinates default to 0 for the draws that
  // take no graph.
  return ScreenVertex{x, y, 0, 1, colour, u, v};
}

TEST_F(ShaderD3D11Test, IndexedListsWithAGraphDrawTexelTimesColour) {
  const int graph = SolidGraph(4, 200, 100, 50);
  ASSERT_GE(graph, 0);
  const uint32_t colour = Bgra(255, 128, 64);
  // Vertices 0-3 are the top-left quarter and 4-7 the bottom-right. One array serves both draws,
  // and as each draw fills a quarter of its own, a failure of the 16-bit or the 32-bit path shows
  // separately.
  std::vector<ScreenVertex> v = {Screen2D(0, 0, colour, 0, 0),   Screen2D(16, 0, colour, 1, 0),
                                 Screen2D(0, 16, colour, 0, 1),  Screen2D(16, 16, colour, 1, 1),
                                 Screen2D(16, 16, colour, 0, 0), Screen2D(32, 16, colour, 1, 0),
                                 Screen2D(16, 32, colour, 0, 1), Screen2D(32, 32, colour, 1, 1)};
  const uint16_t first[6] = {0, 1, 2, 1, 3, 2};
  const uint32_t second[6] = {4, 5, 6, 5, 7, 6};
  Clear(kBackground);
  ASSERT_EQ(DrawScreenVerticesIndexed(v.data(), 8, first, 6, KV_PRIMITIVE_TRIANGLE_LIST, graph, 0), 0);
  ASSERT_EQ(DrawScreenVerticesIndexed32(v.data(), 8, second, 6, KV_PRIMITIVE_TRIANGLE_LIST, graph, 0), 0);
  // The product of two bytes is brought back to 0-255: 200 * 255 / 255 = 200, 100 * 128 / 255 =
  // 50.2 gives 50, and 50 * 64 / 255 = 12.5 and a little gives 13.
  auto scale = [](int t, int c) { return static_cast<int>(std::lround(t * c / 255.0)); };
  const Rgba drawn{scale(200, 255), scale(100, 128), scale(50, 64), 255};
  EXPECT_TRUE(ScreenIs(
      [&](int x, int y) { return (x < 16 && y < 16) || (x >= 16 && y >= 16) ? drawn : kBackground; }, 1));
}

TEST_F(ShaderD3D11Test, FansAreDrawnAsTriangleLists) {
  const uint32_t green = Bgra(0, 255, 0);
  // Direct3D 11 has no fan topology, so the corners must go round the outline in order: the fan
  // becomes the triangles (0, 1, 2) and (0, 2, 3), which together fill the rectangle.
  const ScreenVertex fan[4] = {Screen2D(4, 8, green), Screen2D(28, 8, green), Screen2D(28, 24, green),
                               Screen2D(4, 24, green)};
  Clear(kBackground);
  ASSERT_EQ(DrawScreenVertices(fan, 4, KV_PRIMITIVE_TRIANGLE_FAN, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  auto rect = [](int x, int y) { return x >= 4 && x < 28 && y >= 8 && y < 24 ? Rgba{0, 255, 0, 255} : kBackground; };
  EXPECT_TRUE(ScreenIs(rect, 0));
  // The same rectangle from another hub through 16-bit indices.
  const uint16_t indices[4] = {3, 0, 1, 2};
  Clear(kBackground);
  ASSERT_EQ(DrawScreenVerticesIndexed(fan, 4, indices, 4, KV_PRIMITIVE_TRIANGLE_FAN, KV_PRIMITIVE_NO_GRAPH, 0), 0);
  EXPECT_TRUE(ScreenIs(rect, 0));
  // 7 and 0 are not primitive kinds, and the back end itself has to refuse them, as these calls go
  // past the front end.
  EXPECT_EQ(Backend_DrawVertexList2D(fan, 4, 7, nullptr, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(Backend_DrawVertexList2D(fan, 4, 0, nullptr, 0, 0, 0, 0, 0), -1);
}

TEST_F(ShaderD3D11Test, ListsCopyIntoTheCommonBuffersOnce) {
  std::vector<ScreenVertex> v(300);
  // Colour and u change from vertex to vertex, so a copy that is shifted or repeats a vertex fails
  // the memcmp. 300 vertices of 28 bytes make the 8400 bytes compared below.
  for (size_t i = 0; i < v.size(); ++i) v[i] = Screen2D(0, 0, static_cast<uint32_t>(i * 7919u), i * 0.5f, 1.0f);
  // Every index is 0, so the triangles have no area and paint nothing; this test looks only at the
  // buffers and the state the draws leave behind.
  std::vector<uint16_t> i16(30, 0);
  std::vector<uint32_t> i32(30, 0);
  ASSERT_EQ(Backend_DrawIndexedList2D(v.data(), 300, i16.data(), 30, KV_PRIMITIVE_TRIANGLE_LIST, nullptr, 0), 0);
  EXPECT_EQ(D3D11State.indexBuffer, D3D11Backend.commonIndexBuffers[0]);
  EXPECT_EQ(D3D11State.indexFormat, DXGI_FORMAT_R16_UINT);
  // The read-back has to come before the 32-bit draw, which uses the common buffers again. The
  // buffer may be larger than the list, so only its first 8400 bytes are compared.
  std::vector<uint8_t> copied = device_->ReadBuffer(D3D11Backend.commonVertexBuffer);
  ASSERT_GE(copied.size(), 8400u);
  EXPECT_EQ(std::memcmp(copied.data(), v.data(), 8400), 0);
  ASSERT_EQ(Backend_DrawIndexed32List2D(v.data(), 300, i32.data(), 30, KV_PRIMITIVE_TRIANGLE_LIST, nullptr, 0), 0);
  EXPECT_EQ(D3D11State.indexBuffer, D3D11Backend.commonIndexBuffers[1]);
  EXPECT_EQ(D3D11State.indexFormat, DXGI_FORMAT_R32_UINT);
}

TEST_F(ShaderD3D11Test, PolygonFormsTakeTheWhiteGraphAndTheTileCorners) {
  // The zeroed vertices cover no pixels; what matters is the state the draw leaves in D3D11Draw.
  // Without a graph it must have set the white graph's texture and the textured flag, so that one
  // textured path serves both cases.
  const ColorVertex3D triangle[3] = {};
  ASSERT_EQ(Backend_DrawPolygons3D(triangle, 3, KV_PRIMITIVE_TRIANGLE_LIST, nullptr, 0), 0);
  GraphHandleData* white = Graph_Lookup(Graphics_GetWhiteTexture(), 0);
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(D3D11Draw.texture, D3D11TextureOf(*white->drawPieces[0].piece)->texture);
  EXPECT_NE(D3D11Draw.lastFlags & DRAWPREP_TEXTURED, 0u);

  const int graph = SolidGraph(4, 1, 2, 3);
  GraphHandleData* record = Graph_Lookup(graph, 0);
  ASSERT_NE(record, nullptr);
  const GraphDrawPiece& piece = record->drawPieces[0];
  const float l = piece.vertex[0].u, t = piece.vertex[0].v, r = piece.vertex[3].u, b = piece.vertex[3].v;
  // Bit 0 of turn flips left and right, bit 1 top and bottom, so the four rounds cover every
  // combination.
  for (int turn = 0; turn < 4; ++turn) {
    const bool turnX = turn & 1, turnY = turn & 2;
    // The draw writes coordinates into the caller's array in groups of six. The seventh vertex
    // belongs to no full group, and its marker value 9 must survive.
    ScreenVertex six[7] = {};
    six[6].u = 9;
    ASSERT_EQ(Backend_DrawPolygons2D(six, 7, KV_PRIMITIVE_TRIANGLE_LIST, record, 0, 1, 1, turnX, turnY, 0, 0), 0);
    const float ul = turnX ? r : l, ur = turnX ? l : r, vt = turnY ? b : t, vb = turnY ? t : b;
    // The corners go top-left, top-right, bottom-left, then bottom-right, bottom-left, top-right,
    // which is not the order Rect uses. With turnX set, ul takes the graph's right edge and ur its
    // left.
    const float want[6][2] = {{ul, vt}, {ur, vt}, {ul, vb}, {ur, vb}, {ul, vb}, {ur, vt}};
    for (int i = 0; i < 6; ++i) {
      // Exact comparison works because the corner values are copied from the piece and not
      // computed.
      EXPECT_EQ(six[i].u, want[i][0]) << "vertex " << i << " turn " << turn;
      EXPECT_EQ(six[i].v, want[i][1]) << "vertex " << i << " turn " << turn;
    }
    EXPECT_EQ(six[6].u, 9.0f);  // beyond the last full group of six
    EXPECT_EQ(D3D11Draw.lastFlags & DRAWPREP_CULLING, 0u);
  }
}

// On feature level 9_x the vertex colours are read red first: the library
// forms draw from a copy with their colours put in that order.
class ShaderD3D11Level9Test : public ShaderD3D11Test {
 protected:
  void SetUp() override { StartWith(D3D_FEATURE_LEVEL_9_3); }
};

TEST_F(ShaderD3D11Level9Test, ColoursReachTheDeviceInItsOrderAndTheCallersArrayIsKept) {
  // Everything below depends on the device taking red first; if it took blue first, the colours
  // would need no reordering and the test would prove nothing.
  ASSERT_EQ(Graphics_D3D11_VertexColorsBGRA(), 0);
  // Red and blue differ widely, so a missed or doubled reordering would come out as (30, 120,
  // 250).
  const uint32_t colour = Bgra(250, 120, 30);
  ScreenVertex v[4] = {Screen2D(0, 0, colour), Screen2D(32, 0, colour), Screen2D(0, 32, colour),
                       Screen2D(32, 32, colour)};
  const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
  ScreenVertex before[4];
  std::memcpy(before, v, sizeof v);
  Clear(kBackground);
  ASSERT_EQ(Backend_DrawIndexedList2D(v, 4, indices, 6, KV_PRIMITIVE_TRIANGLE_LIST, nullptr, 0), 0);
  // The reordering has to happen in a copy: if the caller's vertices were changed in place,
  // drawing the same array again would swap the colours back.
  EXPECT_EQ(std::memcmp(before, v, sizeof v), 0);
  EXPECT_TRUE(ScreenIs([](int, int) { return Rgba{250, 120, 30, 255}; }, 0));
}

}  // namespace
