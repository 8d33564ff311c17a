// The 3D draw calls against the recording back end: the vertex lists and
// their colour scaling, the buffer draws, the shapes' meshes (vertex and
// index counts and patterns computed here from the shapes' construction),
// the box batch, the CPU-placed image draws (corners placed by the view's
// axes and projected by matrices built here), the billboards' state entry,
// and the depth bracket; then the software path, where all of them draw
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DrawTestSupport.h"
#include "KvMask.h"
#include "KvMaskTestHooks.h"
#include "KvDraw3D.h"
#include "KvDrawDepth.h"
#include "KvDrawShape.h"
#include "KvFont.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphics.h"
#include "ViewMathTestSupport.h"

namespace {

using kvtest::RecordedCall;

// The suite starts once and its tests share one GraphicsSystem. SetUp therefore puts back the
// globals that the tests change most: render target, blending, brightness, lighting and local
// origin. State it does not reset, such as the world matrix, alpha test and depth settings, has to
// be put back by the test that changes it.
class Draw3DCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_.Start("kv3dcalls"); }
  static void TearDownTestSuite() { suite_.Stop(); }
  void SetUp() override {
    ASSERT_EQ(0, SelectRenderTarget(KV_TARGET_BACK_SCREEN));
    SetBlending(0, 255);
    SetBrightness(255, 255, 255);
    EnableLighting(1);
    GraphicsSystem.localOrigin = 0;
    GraphicsSystem.nativeSubtract = 1;
    // A known non-black fill, so that a white or coloured shape drawn by the software path would
    // change the pixels that SoftwarePathDrawsNothing samples.
    MemImg_FillRaw(&GraphicsSystem.softwareScreen, nullptr, 0x123456);
  }

  // A width x height graph of one colour.
  static int MakeGraph(int width, int height) {
    // Three bytes a pixel, so an 8 x 8 graph takes 192 bytes. The rows are a local, alive only
    // until the create call returns.
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 3, 0x80);
    return CreateGraphFromRgbData(width, height, 0, rows.data(), nullptr, -1);
  }

  static drawtest::SuiteGraphics suite_;
};
// The static member needs this definition outside the class. It is static because SetUpTestSuite
// and TearDownTestSuite run without a fixture object.
drawtest::SuiteGraphics Draw3DCallTest::suite_;

// The lit meshes of the shapes as the device receives them.
struct MeshCall {
  std::vector<LitVertex> vertices;
  std::vector<uint16_t> indices;
  int primitive = 0;
};
// Reads the recorded indexed draws back in call order, so meshes[0] belongs to the first shape
// drawn since the last Clear. CopyMeshes must have been called on the same recorder before the
// draws, because the contents come from the arrays it captured and not from the caller's memory.
std::vector<MeshCall> Meshes(const kvtest::BackendRecorder& rec) {
  std::vector<MeshCall> out;
  for (const RecordedCall& c : rec.Named("DrawIndexedList3D"))
    out.push_back({c.Copy<LitVertex>(0), c.Copy<uint16_t>(2), static_cast<int>(c.Int(4))});
  return out;
}
// Tells the recorder which arguments are arrays, as pointer position, count position and element
// size: vertices at 0 counted by 1, indices at 2 counted by 3. The contents have to be captured
// during the call, since the drawing code may pass a temporary copy.
void CopyMeshes(kvtest::BackendRecorder& rec) {
  rec.CopyArray("DrawIndexedList3D", 0, 1, sizeof(LitVertex));
  rec.CopyArray("DrawIndexedList3D", 2, 3, sizeof(uint16_t));
}

// ---------------------------------------------------------------------------
// Lists and buffers

TEST_F(Draw3DCallTest, LitColoursAreScaledInACopy) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.CopyArray("DrawIndexedList3D", 0, 1, sizeof(LitVertex));
  LitVertex v[2] = {{{1, 2, 3}, {0, 1, 0}, 0xFFFFFFFF, 0x80FF4020, 0.5f, 0.25f, 0, 0},
                    {{4, 5, 6}, {1, 0, 0}, 0x40102030, 0x00FFFFFF, 1, 1, 0, 0}};
  LitVertex original[2];
  // Kept to show two things: the expected colours are worked out from it, and the final memcmp
  // proves that the caller's array was not scaled in place.
  std::memcpy(original, v, sizeof v);
  const uint16_t indices[3] = {0, 1, 0};
  SetBrightness(128, 128, 128);
  // Cleared first, so that finding it set after the draw proves the draw itself entered the 3D
  // state.
  GraphicsSystem.state3DSet = 0;
  EXPECT_EQ(0, DrawLitVertices3DIndexed(v, 2, indices, 3, KV_PRIMITIVE_LINE_STRIP, KV_PRIMITIVE_NO_GRAPH, 1));
  auto call = rec.Named("DrawIndexedList3D").at(0);
  EXPECT_NE(static_cast<const void*>(v), call.Ptr(0));
  auto copy = call.Copy<LitVertex>(0);
  ASSERT_EQ(2u, copy.size());
  // Integer division rounds down. For 0x80FF4020 the channels 255, 64 and 32 become 128, 32 and
  // 16, which gives 0x80802010.
  auto scaled = [](uint32_t c) {  // rgb by 128 / 255, alpha kept in mode 0
    uint32_t out = c & 0xFF000000u;
    for (int shift : {0, 8, 16}) out |= (128 * ((c >> shift) & 0xFF) / 255) << shift;
    return out;
  };
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(scaled(original[i].diffuse), copy[i].diffuse) << i;
    EXPECT_EQ(scaled(original[i].specular), copy[i].specular) << i;
    EXPECT_EQ(original[i].u, copy[i].u);
    EXPECT_EQ(original[i].position.z, copy[i].position.z);
  }
  EXPECT_EQ(0x80u, copy[0].diffuse & 0xFF);  // 255 becomes 128
  EXPECT_EQ(0, std::memcmp(original, v, sizeof v));
  // The 3D state was entered before the draw.
  EXPECT_EQ(1, GraphicsSystem.state3DSet);
  EXPECT_EQ(3, call.Int(3));
  EXPECT_EQ(KV_PRIMITIVE_LINE_STRIP, call.Int(4));
}

// Each public form is called once in a fixed order, so the list of recorded names shows which
// device entry each form ends in. The second half feeds counts and handles that must be refused.
TEST_F(Draw3DCallTest, ListFormsAndTheirRefusals) {
  int graph = MakeGraph(8, 8);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  // Makes the recorder treat the graph as one that has a device texture. The textured call can
  // then be told from the call with KV_PRIMITIVE_NO_GRAPH by its texture pointer.
  rec.MarkDeviceTextured(graph);
  ColorVertex3D cv[6] = {};
  LitVertex lv[6] = {};
  ShaderVertex3D sv[3] = {};
  const uint16_t i16[3] = {0, 1, 2};
  const uint32_t i32[3] = {0, 1, 2};
  EXPECT_EQ(0, DrawSimpleTriangles3D(cv, 2, graph, 1));
  EXPECT_EQ(0, DrawSimpleTriangleList3D(cv, 1, KV_PRIMITIVE_NO_GRAPH, 0));
  EXPECT_EQ(0, DrawSimpleVertices3DIndexed(cv, 3, i16, 3, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1));
  EXPECT_EQ(0, DrawSimpleVertices3DIndexed32(cv, 3, i32, 3, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1));
  EXPECT_EQ(0, DrawLitTriangles3D(lv, 2, graph, 1));
  EXPECT_EQ(0, DrawLitTriangles3DIndexed(lv, 3, i16, 1, graph, 1));
  EXPECT_EQ(0, DrawLitTriangles3DIndexed32(lv, 3, i32, 1, graph, 1));
  EXPECT_EQ(0, DrawTriangles3DToShader(sv, 1));
  EXPECT_EQ(0, DrawTriangles3DIndexedToShader(sv, 3, i16, 1));
  EXPECT_EQ(0, DrawTriangles3DIndexed32ToShader(sv, 3, i32, 1));
  EXPECT_EQ(
      std::vector<std::string>({"DrawPolygons3D", "DrawPolygons3D", "DrawIndexedPolygons3D", "DrawIndexed32Polygons3D",
                                "DrawVertexList3D", "DrawIndexedList3D", "DrawIndexed32List3D",
                                "DrawVertexList3DShader", "DrawIndexedList3DShader", "DrawIndexed32List3DShader"}),
      [&] {
        // The lambda is called on the spot. It keeps the names that begin with "Draw", so other
        // recorded calls do not disturb the comparison of order.
        std::vector<std::string> names;
        for (const std::string& n : rec.DrawNames())
          if (n.rfind("Draw", 0) == 0) names.push_back(n);
        return names;
      }());
  // Polygon counts become 3n vertices or indices of a triangle list.
  auto polygons = rec.Named("DrawPolygons3D");
  // Two triangles were asked for, so 2 * 3 = 6 vertices reach the device.
  EXPECT_EQ(6, polygons[0].Int(1));
  EXPECT_EQ(KV_PRIMITIVE_TRIANGLE_LIST, polygons[0].Int(2));
  EXPECT_NE(nullptr, polygons[0].Ptr(3));
  EXPECT_EQ(nullptr, polygons[1].Ptr(3));
  EXPECT_EQ(3, rec.Named("DrawIndexedList3D")[0].Int(3));
  EXPECT_EQ(3, rec.Named("DrawIndexedList3DShader")[0].Int(3));
  // Refusals before anything reaches the device.
  rec.Clear();
  EXPECT_EQ(-1, DrawLitVertices3D(lv, -1, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1));
  // The first count whose size at 48 bytes a vertex no longer fits a signed 32-bit int: 44,739,243
  // * 48 = 2,147,483,664. The array holds six vertices, so the refusal has to come before any
  // vertex is read.
  EXPECT_EQ(-1, DrawLitVertices3D(lv, 0x7FFFFFFF / 48 + 1, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1));
  EXPECT_EQ(-1, DrawLitVertices3DIndexed(lv, 3, i16, -3, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1));
  // The same edge for 32-bit indices: 536,870,912 indices of 4 bytes are exactly 2^31 bytes, one
  // more than an int holds.
  EXPECT_EQ(-1, DrawSimpleVertices3DIndexed32(cv, 3, i32, 0x7FFFFFFF / 4 + 1, 4, graph, 1));
  // Here the vertex count, 715,827,882 * 3 = 2,147,483,646, still fits an int, but its size in
  // bytes does not. A check of the multiplication by three alone would let it through.
  EXPECT_EQ(-1, DrawLitTriangles3D(lv, 0x7FFFFFFF / 3, graph, 1));
  EXPECT_EQ(-1, DrawSimpleVertices3D(cv, 3, 4, graph + 1, 1));
  EXPECT_EQ(-1, DrawVertices3DToShader(sv, -1, 4));
  EXPECT_TRUE(rec.Named("DrawVertexList3D").empty());
  EXPECT_TRUE(rec.Named("DrawIndexedList3D").empty());
  EXPECT_TRUE(rec.Named("DrawPolygons3D").empty());
  // The device's result comes back.
  rec.SetResult("DrawVertexList3D", -1);
  EXPECT_EQ(-1, DrawLitVertices3D(lv, 3, KV_PRIMITIVE_TRIANGLE_LIST, graph, 1));
  DeleteHandle(graph, 0, 0);
}

TEST_F(Draw3DCallTest, BufferDrawsWithoutBuffersReturnMinusOne) {
  int graph = MakeGraph(8, 8);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.MarkDeviceTextured(graph);
  // No buffer handle can exist yet: every handle is refused, the graph's
  // failure first.
  for (int handle : {-1, 0, 1, 0x3C000001, graph}) {
    EXPECT_EQ(-1, DrawVertexBuffer3D(handle, 4, graph, 1));
    // This form is called without a graph, so its -1 can only come from the buffer handle.
    EXPECT_EQ(-1, DrawVertexBuffer3DRange(handle, 4, 0, 3, KV_PRIMITIVE_NO_GRAPH, 1));
    EXPECT_EQ(-1, DrawVertexBufferTriangles3D(handle, graph, 1));
    EXPECT_EQ(-1, DrawIndexedBuffers3D(handle, handle, 4, graph, 1));
    EXPECT_EQ(-1, DrawIndexedBuffers3DRange(handle, handle, 4, 0, 0, 3, 0, 3, graph, 1));
    EXPECT_EQ(-1, DrawIndexedBufferTriangles3D(handle, handle, graph, 1));
    EXPECT_EQ(-1, DrawVertexBuffer3DToShader(handle, 4));
    EXPECT_EQ(-1, DrawVertexBufferTriangles3DToShader(handle));
    EXPECT_EQ(-1, DrawIndexedBuffers3DToShader(handle, handle, 4));
    EXPECT_EQ(-1, DrawIndexedBufferTriangles3DToShader(handle, handle));
  }
  EXPECT_EQ(-1, DrawVertexBuffer3D(1, 4, graph + 1, 1));
  EXPECT_TRUE(rec.Named("DrawVertexBuffer3D").empty());
  EXPECT_TRUE(rec.Named("DrawIndexedBuffer3D").empty());
  EXPECT_TRUE(rec.Named("DrawVertexBuffer3DShader").empty());
  // The range forms of the shader draws pass the handles on unchecked.
  EXPECT_EQ(0, DrawVertexBuffer3DRangeToShader(5, 4, 1, 2));
  EXPECT_EQ(0, DrawIndexedBuffers3DRangeToShader(5, 6, 4, 0, 1, 2, 3, 4));
  auto range = rec.Named("DrawIndexedBuffer3DShader").at(0);
  EXPECT_EQ(5, range.Int(0));
  EXPECT_EQ(6, range.Int(1));
  // The last of the eight arguments, which shows that the range values were passed on to the end
  // of the list.
  EXPECT_EQ(4, range.Int(7));
  EXPECT_EQ(1u, rec.Named("DrawVertexBuffer3DShader").size());
  DeleteHandle(graph, 0, 0);
}

// Slots -1 and 16 lie just outside the accepted range. A refused call returns -1, while a graph of
// -1 is a valid request that empties the slot, and an empty slot holds 0 and not -1.
TEST_F(Draw3DCallTest, ShaderTextureSlots) {
  int graph = MakeGraph(8, 8);
  EXPECT_EQ(-1, BindShaderTexture(16, graph));
  EXPECT_EQ(-1, BindShaderTexture(-1, graph));
  EXPECT_EQ(-1, BindShaderTexture(2, graph + 1));
  EXPECT_EQ(0, BindShaderTexture(3, graph));
  EXPECT_EQ(graph, GraphicsSystem.shaderTextures[3]);
  EXPECT_EQ(0, BindShaderTexture(3, -1));
  EXPECT_EQ(0, GraphicsSystem.shaderTextures[3]);
  DeleteHandle(graph, 0, 0);
}

// ---------------------------------------------------------------------------
// Shapes

// The number of vertices and indices each mesh has for division d, from its
// construction: n = d + 4 segments.
struct ShapeCase {
  const char* name;
  // Takes the caller's division d, whereas the three count functions below take the segment count
  // n. MeshCountsAndIndexRanges converts between them with n = d + 4.
  std::function<int(int d, int fill)> draw;
  std::function<int(int n)> vertices, fillIndices, lineIndices;
};

std::vector<ShapeCase> Shapes() {
  const uint32_t white = 0xFFFFFF;
  // A flat polygon of n corners splits into n - 2 triangles. Cone and cylinder add these for their
  // caps. The guard keeps the count from going negative for a small n.
  auto cap = [](int n) { return n > 2 ? n - 2 : 0; };
  // The lambdas capture by value because the returned functions outlive the locals white and cap.
  return {
      {"sphere",
       [=](int d, int fill) {
         // A sphere has R = n - 3 rings of n vertices and two poles. Its surface is 2nR triangles,
         // and its wires are n(R + 1) segments from pole to pole plus nR along the rings. For n =
         // 5 that is 12 vertices, 60 fill indices and 50 line indices.
         return DrawSphereShape3DD({1, 2, 3}, 5, d, white, 0, fill);
       },
       [](int n) { return (n - 3) * n + 2; }, [](int n) { return 6 * (n - 3) * n; },
       [](int n) { return 2 * n * (2 * (n - 3) + 1); }},
      {"capsule",
       [=](int d, int fill) {
         // The sphere's counts with R = 2(n - 2) rings, half of them for each rounded end. For n =
         // 4 that is 18 vertices, 96 fill indices and 72 line indices.
         return DrawCapsuleShape3DD({1, 2, 3}, {1, 12, 3}, 2, d, white, 0, fill);
       },
       [](int n) { return 2 * (n - 2) * n + 2; }, [](int n) { return 12 * (n - 2) * n; },
       [](int n) { return 2 * n * (4 * (n - 2) + 1); }},
      {"cone",
       [=](int d, int fill) {
         // The apex is the first point and the base centre the second. The 3n vertices are the
         // base ring, one apex copy for each side and a second base ring for the cap.
         return DrawConeShape3DD({0, 10, 0}, {0, 0, 0}, 3, d, white, 0, fill);
       },
       [](int n) { return 3 * n; }, [=](int n) { return 3 * n + 3 * cap(n); }, [](int n) { return 4 * n; }},
      {"cylinder",
       [=](int d, int fill) {
         // Two rings serve the side and two more the caps, because the same corner needs a
         // different normal on each. The wires are two rings and n side lines, 3n segments or 6n
         // indices.
         return DrawCylinderShape3DD({0, 10, 0}, {0, 0, 0}, 3, d, white, 0, fill);
       },
       [](int n) { return 4 * n; }, [=](int n) { return 6 * n + 6 * cap(n); }, [](int n) { return 6 * n; }},
      {"tube",
       [=](int d, int fill) {
         // Four walls of n quads each: outer, inner and the two flat ends. Each wall has its own
         // 2n vertices and 6n fill indices, so n = 4 gives 32 vertices and 96 indices.
         return DrawTubeShape3DD({0, 0, 10}, {0, 0, 0}, 2, 3, d, white, 0, fill);
       },
       [](int n) { return 8 * n; }, [](int n) { return 24 * n; }, [](int n) { return 16 * n; }},
  };
}

TEST_F(Draw3DCallTest, MeshCountsAndIndexRanges) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  CopyMeshes(rec);
  for (const ShapeCase& shape : Shapes()) {
    // The values give n = 3, 4, 5, 6 and 11. At d = -1 the sphere has no rings, so its filled mesh
    // has 2 vertices and 0 indices, and the test still expects one draw to be recorded for it.
    for (int d : {-1, 0, 1, 2, 7}) {
      for (int fill : {0, 1}) {
        rec.Clear();
        SCOPED_TRACE(std::string(shape.name) + " d=" + std::to_string(d) + " fill=" + std::to_string(fill));
        ASSERT_EQ(0, shape.draw(d, fill));
        auto meshes = Meshes(rec);
        ASSERT_EQ(1u, meshes.size());
        const int n = d + 4;
        EXPECT_EQ(static_cast<size_t>(shape.vertices(n)), meshes[0].vertices.size());
        EXPECT_EQ(static_cast<size_t>(fill ? shape.fillIndices(n) : shape.lineIndices(n)), meshes[0].indices.size());
        EXPECT_EQ(fill ? KV_PRIMITIVE_TRIANGLE_LIST : KV_PRIMITIVE_LINE_LIST, meshes[0].primitive);
        // An index equal to or above the vertex count would make the device read past the end of
        // the vertex array.
        for (uint16_t i : meshes[0].indices) ASSERT_LT(i, meshes[0].vertices.size());
        for (const LitVertex& v : meshes[0].vertices) {
          ASSERT_EQ(0xFFFFFFFFu, v.diffuse);
          ASSERT_EQ(0u, v.specular);
          ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.normal.y));
          // Lighting relies on unit normals, so the length is checked on each vertex, the poles
          // and caps included. A normal left at zero would fail here.
          ASSERT_NEAR(1.0, std::sqrt(v.normal.x * v.normal.x + v.normal.y * v.normal.y + v.normal.z * v.normal.z),
                      1e-5);
        }
      }
    }
    // Divisions below -3 and meshes beyond 16-bit indices are refused.
    rec.Clear();
    // d = -4 gives n = 0, a shape without segments.
    EXPECT_EQ(-1, shape.draw(-4, 1)) << shape.name;
    // Even the cone, with the fewest vertices for so large an n, would need 3 * 30,004 = 90,012
    // vertices, while a 16-bit index reaches 65,535.
    EXPECT_EQ(-1, shape.draw(30000, 1)) << shape.name;
    // Here d + 4 still fits an int, but multiples of n overflow it. In wrapped 32-bit arithmetic
    // 4n would come out as -48, so the limit must be tested before such a product is used.
    EXPECT_EQ(-1, shape.draw(0x7FFFFFF0, 0)) << shape.name;
    EXPECT_TRUE(Meshes(rec).empty());
  }
}

TEST_F(Draw3DCallTest, MeshPatternsOfThePartsExamples) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  CopyMeshes(rec);
  // Sphere d = 0: 4 segments, one ring on the equator, the poles 4 and 5.
  ASSERT_EQ(0, DrawSphereShape3DD({1, 2, 3}, 5, 0, 0xFFFFFF, 0, 1));
  ASSERT_EQ(0, DrawSphereShape3DD({1, 2, 3}, 5, 0, 0xFFFFFF, 0, 0));
  auto meshes = Meshes(rec);
  ASSERT_EQ(2u, meshes.size());
  EXPECT_EQ(6u, meshes[0].vertices.size());
  // The first four triangles join the ring to the upper pole 4 and the last four join it to the
  // lower pole 5. The second group walks the ring backwards, (1, 5, 0) against (0, 4, 1), which
  // keeps the winding facing outwards on both halves.
  EXPECT_EQ(std::vector<uint16_t>({0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0, 1, 5, 0, 2, 5, 1, 3, 5, 2, 0, 5, 3}),
            meshes[0].indices);
  // For each ring vertex one line comes from the upper pole and one goes to the lower pole. The
  // ring's own edges follow, and 3, 0 closes it.
  EXPECT_EQ(std::vector<uint16_t>({4, 0, 0, 5, 4, 1, 1, 5, 4, 2, 2, 5, 4, 3, 3, 5, 0, 1, 1, 2, 2, 3, 3, 0}),
            meshes[1].indices);
  for (int k = 0; k < 4; k++) {
    const LitVertex& v = meshes[0].vertices[k];
    // The ring starts on +x and turns toward +z. Vertex 1 is at 90 degrees, so it lies at (1, 2, 3
    // + 5) = (1, 2, 8).
    const double a = 2 * M_PI * k / 4;
    EXPECT_NEAR(1 + 5 * std::cos(a), v.position.x, 1e-5) << k;
    EXPECT_NEAR(2, v.position.y, 1e-5) << k;
    EXPECT_NEAR(3 + 5 * std::sin(a), v.position.z, 1e-5) << k;
  }
  EXPECT_FLOAT_EQ(7, meshes[0].vertices[4].position.y);
  EXPECT_FLOAT_EQ(-3, meshes[0].vertices[5].position.y);
  // Cylinder d = 2: 24 vertices, 60 and 36 indices.
  rec.Clear();
  // With d = 2 there are n = 6 segments: 4 * 6 vertices, 6 * 6 side indices plus 6 * 4 cap indices
  // when filled, and 6 * 6 indices for the wires.
  ASSERT_EQ(0, DrawCylinderShape3DD({0, 10, 0}, {0, 0, 0}, 3, 2, 0xFFFFFF, 0, 1));
  ASSERT_EQ(0, DrawCylinderShape3DD({0, 10, 0}, {0, 0, 0}, 3, 2, 0xFFFFFF, 0, 0));
  meshes = Meshes(rec);
  EXPECT_EQ(24u, meshes[0].vertices.size());
  EXPECT_EQ(60u, meshes[0].indices.size());
  EXPECT_EQ(36u, meshes[1].indices.size());
  // Cone d = 0 from apex (0, 10, 0) to base (0, 0, 0): sides and the base
  // zig-zag.
  rec.Clear();
  ASSERT_EQ(0, DrawConeShape3DD({0, 10, 0}, {0, 0, 0}, 3, 0, 0xFFFFFF, 0, 1));
  meshes = Meshes(rec);
  EXPECT_EQ(12u, meshes[0].vertices.size());
  // Vertices 0 to 3 are the base ring, 4 to 7 the apex repeated once for each side, and 8 to 11
  // the cap's own ring. The cap's four corners make the two triangles (8, 9, 11) and (11, 9, 10).
  EXPECT_EQ(std::vector<uint16_t>({0, 4, 1, 1, 5, 2, 2, 6, 3, 3, 7, 0, 8, 9, 11, 11, 9, 10}), meshes[0].indices);
  for (int k = 0; k < 4; k++) {
    const LitVertex& base = meshes[0].vertices[k];
    EXPECT_NEAR(0, base.position.y, 1e-5);
    EXPECT_NEAR(3, std::hypot(base.position.x, base.position.z), 1e-5);
    EXPECT_NEAR(10, meshes[0].vertices[4 + k].position.y, 1e-5);
    // The side normal leans toward the apex by radius : height.
    EXPECT_NEAR(3 / std::hypot(10.0, 3.0), base.normal.y, 1e-5);
    // The cap's ring repeats the base positions because its normals point straight down, away from
    // the apex.
    EXPECT_NEAR(-1, meshes[0].vertices[8 + k].normal.y, 1e-5);
  }
}

TEST_F(Draw3DCallTest, BoxesAndTheBoxBatch) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  CopyMeshes(rec);
  ASSERT_EQ(0, DrawBoxShape3D({0, 0, 0}, {1, 2, 3}, 0xFF0000, 0x00FF00, 1));
  ASSERT_EQ(0, DrawBoxShape3D({0, 0, 0}, {1, 2, 3}, 0xFF0000, 0x00FF00, 0));
  EnableLighting(0);
  ASSERT_EQ(0, DrawBoxShape3D({0, 0, 0}, {1, 2, 3}, 0xFF0000, 0x00FF00, 1));
  EnableLighting(1);
  auto meshes = Meshes(rec);
  ASSERT_EQ(3u, meshes.size());
  // A lit solid box needs four vertices for each of its six faces, since a corner has a different
  // normal on each of the three faces it touches. The wire and unlit forms below share 8 corners,
  // as they need no face normals.
  EXPECT_EQ(24u, meshes[0].vertices.size());
  EXPECT_EQ(36u, meshes[0].indices.size());
  EXPECT_EQ(KV_PRIMITIVE_TRIANGLE_LIST, meshes[0].primitive);
  EXPECT_EQ(0xFFFF0000u, meshes[0].vertices[0].diffuse);
  EXPECT_EQ(0x0000FF00u, meshes[0].vertices[0].specular);
  // Each face's four vertices lie on the face its normal points out of.
  for (int i = 0; i < 24; i++) {
    const LitVertex& v = meshes[0].vertices[i];
    const float n[3] = {v.normal.x, v.normal.y, v.normal.z}, p[3] = {v.position.x, v.position.y, v.position.z};
    const float high[3] = {1, 2, 3};
    for (int axis = 0; axis < 3; axis++)
      if (n[axis] != 0) {
        // The box runs from 0 to 1, 2 and 3 along the axes. A normal of +y therefore requires y =
        // 2 and a normal of -y requires y = 0.
        EXPECT_EQ(n[axis] > 0 ? high[axis] : 0.0f, p[axis]) << i;
      }
  }
  EXPECT_EQ(8u, meshes[1].vertices.size());
  EXPECT_EQ(24u, meshes[1].indices.size());
  EXPECT_EQ(KV_PRIMITIVE_LINE_LIST, meshes[1].primitive);
  EXPECT_EQ(8u, meshes[2].vertices.size());
  EXPECT_EQ(36u, meshes[2].indices.size());
  // 10,000 lit solid boxes: four draws of 2730, 2730, 2730 and 1810 boxes.
  std::vector<BoxShapeData> boxes(10000);
  // Each box carries its own number in its x position and in its colour, so that a vertex found in
  // any draw can be traced back to its box.
  for (size_t i = 0; i < boxes.size(); i++)
    boxes[i] = {{float(i), 0, 0}, {float(i) + 0.5f, 1, 1}, 0xFF000000u | static_cast<uint32_t>(i), 0};
  rec.Clear();
  ASSERT_EQ(0, DrawBoxShapeSet3D(boxes.data(), 10000, 1));
  meshes = Meshes(rec);
  ASSERT_EQ(4u, meshes.size());
  // 2730 is 65,535 / 24 rounded down, the number of 24-vertex boxes that 16-bit indices can
  // address in one draw. Three full draws take 8,190 boxes and leave 1,810.
  const int expected[4] = {2730, 2730, 2730, 1810};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(static_cast<size_t>(expected[i]) * 24, meshes[i].vertices.size());
    EXPECT_EQ(static_cast<size_t>(expected[i]) * 36, meshes[i].indices.size());
  }
  // The last draw's last box is box 9,999, its indices shifted by 24 a box.
  const LitVertex& last = meshes[3].vertices[1809 * 24];
  EXPECT_FLOAT_EQ(9999, last.position.x);
  EXPECT_EQ(0xFF000000u | 9999u, last.diffuse);
  // The indices restart for each draw and not for each box. Box 1809 of this draw begins at vertex
  // 1809 * 24 = 43,416, so its fourth index is 43,419.
  EXPECT_EQ(1809 * 24 + 3, meshes[3].indices[1809 * 36 + 3]);
  // The 8-corner forms, 8191 boxes a draw.
  rec.Clear();
  ASSERT_EQ(0, DrawBoxShapeSet3D(boxes.data(), 10000, 0));
  meshes = Meshes(rec);
  ASSERT_EQ(2u, meshes.size());
  // With 8 corners a box the limit is 65,535 / 8 = 8,191 boxes, and 10,000 - 8,191 = 1,809 remain
  // for the second draw.
  EXPECT_EQ(8191u * 8, meshes[0].vertices.size());
  EXPECT_EQ(1809u * 24, meshes[1].indices.size());
  EXPECT_EQ(KV_PRIMITIVE_LINE_LIST, meshes[1].primitive);
  EXPECT_EQ(-1, DrawBoxShapeSet3D(boxes.data(), -1, 1));
}

TEST_F(Draw3DCallTest, LocalOriginLeavesWorldAndViewAsTheyWere) {
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  CopyMeshes(rec);
  ASSERT_EQ(0, SetCameraLookAtD({100, 50, -300}, {90, 40, 0}, {0, 1, 0}));
  Matrix4D world;
  // A world matrix other than the identity, so that code which put back a default instead of the
  // saved matrix would be noticed.
  Mat_MakeTranslationD(&world, 5, 6, 7);
  ASSERT_EQ(0, LoadWorldMatrixD(&world));
  const Matrix4D view = GetViewMatrixD();
  // With this flag on, coordinates reach the device relative to the shape's first point. World and
  // view may change during the draw, but they must be bit for bit the same afterwards, which is
  // why the matrices are compared with memcmp.
  GraphicsSystem.localOrigin = 1;
  ASSERT_EQ(0, DrawSphereShape3DD({1000, 2000, 3000}, 2, 0, 0xFFFFFF, 0, 1));
  ASSERT_EQ(0, DrawSegment3DD({1000, 2000, 3000}, {1001, 2000, 3000}, 0xFFFFFF));
  ASSERT_EQ(0, DrawBoxShape3DD({1000, 2000, 3000}, {1001, 2001, 3001}, 0xFFFFFF, 0, 0));
  GraphicsSystem.localOrigin = 0;
  EXPECT_EQ(0, std::memcmp(&world, &GraphicsSystem.world, sizeof world));
  EXPECT_EQ(0, std::memcmp(&view, &GraphicsSystem.view, sizeof view));
  // The shapes were built around their first point.
  auto meshes = Meshes(rec);
  ASSERT_EQ(2u, meshes.size());
  // The upper pole is at the radius, y = 2, and not at 2002, because the centre was subtracted.
  EXPECT_NEAR(2, meshes[0].vertices[4].position.y, 1e-6);
  EXPECT_EQ(0.0f, meshes[1].vertices[7].position.x);  // corner 7 is the first corner
  // Argument 1 is the segment's second end: 1001 - 1000 leaves x = 1, and y becomes 0.
  auto line = rec.Named("DrawLine3D").at(0).Copy<Vector3F>(1);
  ASSERT_EQ(1u, line.size());
  EXPECT_EQ(1.0f, line[0].x);
  EXPECT_EQ(0.0f, line[0].y);
  // SetUp does not reset the world matrix, so the translation would otherwise carry over into
  // later tests.
  ASSERT_EQ(0, LoadWorldMatrixD(&KV_MATRIX_IDENTITY_D));
}

TEST_F(Draw3DCallTest, SegmentTriangleAndPoint) {
  int blend = MakeGraph(8, 8);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  EXPECT_EQ(0, DrawSegment3D({1, 2, 3}, {4, 5, 6}, 0x112233));
  EXPECT_EQ(0, DrawTriangleShape3D({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 0x112233, 7));
  EXPECT_EQ(0, DrawPoint3D({1, 2, 3}, 0x112233));
  auto triangle = rec.Named("DrawTriangle3D").at(0);
  EXPECT_EQ(7, triangle.Int(4));
  EXPECT_EQ(1, triangle.Int(5));
  EXPECT_EQ(nullptr, triangle.Ptr(6));
  EXPECT_EQ(1u, rec.Named("DrawPixel3D").size());
  rec.SetResult("DrawLine3D", -1);
  EXPECT_EQ(-1, DrawSegment3D({1, 2, 3}, {4, 5, 6}, 0));
  // Empties the record so that the checks below see just the calls made with a blend image set.
  // DrawLine3D was told to fail a moment ago, so for the segment it is the empty record, and not
  // the -1, that shows the device was not reached.
  rec.Clear();
  ASSERT_EQ(0, SetBlendImage(blend, 0, 0));
  EXPECT_EQ(-1, DrawSegment3D({1, 2, 3}, {4, 5, 6}, 0));
  EXPECT_EQ(-1, DrawPoint3DD({1, 2, 3}, 0));
  EXPECT_EQ(-1, DrawTriangleShape3DD({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 0, 1));
  SetBlendImage(-1, 0, 0);
  EXPECT_TRUE(rec.Named("DrawLine3D").empty());
  EXPECT_TRUE(rec.Named("DrawPixel3D").empty());
  EXPECT_TRUE(rec.Named("DrawTriangle3D").empty());
  // The flag belongs to the whole library. It is saved and put back because the cleanup below and
  // the later tests need a running library.
  const int running = LibraryState.running;
  LibraryState.running = 0;
  EXPECT_EQ(-1, DrawPoint3D({1, 2, 3}, 0));
  LibraryState.running = running;
  DeleteHandle(blend, 0, 0);
}

// ---------------------------------------------------------------------------
// 3D image draws and billboards

// The camera-facing corners of a draw at p as the back end receives them:
// p + ox x (first row of the billboard) + oy x (second row), projected by
// view x projection x viewport built here.
struct Placement {
  Matrix4D full;
  Vector3D right, up;
  Placement() {
    const Matrix4D view = GetViewMatrixD();
    full = viewmath::Mul(viewmath::Mul(view, GetProjectionMatrixD()), GetViewportMatrixD());
    // Points are row vectors multiplied from the left, so the camera's axes in world space are the
    // columns of the view matrix: the first points right on the screen, the second up.
    right = {view.m[0][0], view.m[1][0], view.m[2][0]};
    up = {view.m[0][1], view.m[1][1], view.m[2][1]};
  }
  Vector3D Screen(Vector3D p, double ox, double oy) const {
    return viewmath::Project(
        full, {p.x + ox * right.x + oy * up.x, p.y + ox * right.y + oy * up.y, p.z + ox * right.z + oy * up.z});
  }
};

::testing::AssertionResult CornersAre(const std::vector<ScreenVertex>& v, const Placement& place, Vector3D p,
                                      const double (&offsets)[4][2]) {
  if (v.size() != 6) return ::testing::AssertionFailure() << v.size() << " vertices";
  // Corners are numbered top left, top right, bottom left, bottom right. The six vertices form the
  // triangles (0, 1, 2) and (3, 2, 1), which share the diagonal from 1 to 2.
  const int corner[6] = {0, 1, 2, 3, 2, 1};
  for (int i = 0; i < 6; i++) {
    const Vector3D want = place.Screen(p, offsets[corner[i]][0], offsets[corner[i]][1]);
    if (std::fabs(want.x - v[i].x) > 2e-3 || std::fabs(want.y - v[i].y) > 2e-3 || std::fabs(want.z - v[i].z) > 1e-5)
      return ::testing::AssertionFailure() << "vertex " << i << " at (" << v[i].x << ", " << v[i].y << ", " << v[i].z
                                           << ") not (" << want.x << ", " << want.y << ", " << want.z << ")";
    // Bit 0 of the corner number is u and bit 1 is v, so corner 2 expects (0, 1) and corner 3
    // expects (1, 1). These are exact values, while the positions above are allowed a small
    // rounding error.
    if (v[i].u != static_cast<float>(corner[i] & 1) || v[i].v != static_cast<float>(corner[i] >> 1))
      return ::testing::AssertionFailure() << "texture coordinates of vertex " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Draw3DCallTest, CpuPlacedImageDraws) {
  int graph = MakeGraph(64, 32);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.MarkDeviceTextured(graph);
  rec.CopyArray("DrawPolygons2D", 0, 1, sizeof(ScreenVertex));
  // The camera stands off the axes and its up vector is tilted, so that a mix-up of the view's
  // rows and columns would move the corners.
  ASSERT_EQ(0, SetCameraLookAtD({40, 80, -500}, {0, 0, 0}, {0.2, 1, 0}));
  const Placement place;
  const Vector3D p{10, 20, 30};
  auto last = [&] { return rec.Named("DrawPolygons2D").back(); };
  SetBrightness(10, 20, 30);
  SetBlending(1, 99);
  ASSERT_EQ(0, DrawGraph3DAt(10, 20, 30, graph, 1));
  EXPECT_TRUE(CornersAre(last().Copy<ScreenVertex>(0), place, p, {{-32, 16}, {32, 16}, {-32, -16}, {32, -16}}));
  // Alpha is the blend parameter 99 = 0x63 and the colour is the brightness 10, 20, 30 = 0x0A,
  // 0x14, 0x1E.
  EXPECT_EQ(0x630A141Eu, last().Copy<ScreenVertex>(0)[0].color);
  // Expected values for arguments 1 to 10 of the recorded call, beginning with the six vertices.
  // Entry 2 is a placeholder that the loop skips.
  const int64_t args[10] = {6, 4, 0, 1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < 10; i++)
    if (i != 2) {
      EXPECT_EQ(args[i], last().Int(i + 1)) << i;
    }
  SetBrightness(255, 255, 255);
  SetBlending(0, 255);
  ASSERT_EQ(0, DrawGraphStretched3D(10, 20, 30, 2, 0.5, graph, 1));
  EXPECT_TRUE(CornersAre(last().Copy<ScreenVertex>(0), place, p, {{-64, 8}, {64, 8}, {-64, -8}, {64, -8}}));
  // Rotated: mirror flag 1 mirrors, 2 does not.
  const double a = 0.3, c = std::cos(a), s = std::sin(a);
  auto turned = [&](double x, double y) { return std::vector<double>{x * c - y * s, x * s + y * c}; };
  for (int mirror : {0, 1, 2}) {
    ASSERT_EQ(0, DrawGraphRotated3D(10, 20, 30, 1.5, a, graph, 1, mirror, 0));
    // Half of 64 * 1.5 is 48 and half of 32 * 1.5 is 24. Mirroring negates the half width before
    // the turn, which swaps the left and right corners while the texture coordinates keep their
    // order.
    const double hw = mirror == 1 ? -48 : 48, hh = 24;
    const auto c0 = turned(-hw, hh), c1 = turned(hw, hh), c2 = turned(-hw, -hh), c3 = turned(hw, -hh);
    EXPECT_TRUE(CornersAre(last().Copy<ScreenVertex>(0), place, p,
                           {{c0[0], c0[1]}, {c1[0], c1[1]}, {c2[0], c2[1]}, {c3[0], c3[1]}}))
        << mirror;
  }
  // RotatedAbout with cy = 0: the bottom edge on the point; cy = H: the top.
  ASSERT_EQ(0, DrawGraphRotatedAbout3D(10, 20, 30, 32, 0, 1, 1, 0, graph, 1, 0, 0));
  EXPECT_TRUE(CornersAre(last().Copy<ScreenVertex>(0), place, p, {{-32, 32}, {32, 32}, {-32, 0}, {32, 0}}));
  ASSERT_EQ(0, DrawGraphRotatedAbout3D(10, 20, 30, 0, 32, 1, 1, 0, graph, 1, 0, 0));
  EXPECT_TRUE(CornersAre(last().Copy<ScreenVertex>(0), place, p, {{0, 0}, {64, 0}, {0, -32}, {64, -32}}));
  ASSERT_EQ(0, DrawGraphRotatedAbout3D(10, 20, 30, 0, 32, 1, 1, 0, graph, 1, 3, 0));  // any non-zero mirrors
  EXPECT_TRUE(CornersAre(last().Copy<ScreenVertex>(0), place, p, {{64, 0}, {0, 0}, {64, -32}, {0, -32}}));
  EXPECT_EQ(-1, DrawGraph3DAt(0, 0, 0, graph + 1, 1));
  DeleteHandle(graph, 0, 0);
}

TEST_F(Draw3DCallTest, BillboardsEnterThe3DStateOrWithABlendGraphThe2DState) {
  int graph = MakeGraph(16, 16), blend = MakeGraph(16, 16);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.MarkDeviceTextured(graph);
  // Both flags start at the opposite of what the billboard must leave, so the checks after the
  // draw cannot pass by chance.
  GraphicsSystem.state3DSet = 0;
  GraphicsSystem.state2DSet = 1;
  ASSERT_EQ(0, DrawGraphBillboard({1, 2, 3}, 0.5f, 0.25f, 10, 0.5f, graph, 1, 1, 0));
  EXPECT_EQ(1, GraphicsSystem.state3DSet);
  EXPECT_EQ(0, GraphicsSystem.state2DSet);
  auto call = rec.Named("DrawBillboard").at(0);
  EXPECT_FLOAT_EQ(0.5f, call.Float(1));
  EXPECT_FLOAT_EQ(10, call.Float(3));
  EXPECT_EQ(nullptr, call.Ptr(6));
  EXPECT_EQ(1, call.Int(8));
  EXPECT_EQ(1, call.Int(10));
  EXPECT_EQ(nullptr, call.Ptr(11));
  ASSERT_EQ(0, SetBlendImage(blend, 0, 0));
  ASSERT_EQ(0, DrawGraphBillboardQuad({1, 2, 3}, 0, 0, 1, 0, 1, 1, 0, 1, graph, 1));
  EXPECT_EQ(1, GraphicsSystem.state2DSet);
  auto quad = rec.Named("DrawBillboardQuad").at(0);
  EXPECT_NE(nullptr, quad.Ptr(10));
  SetBlendImage(-1, 0, 0);
  // With a mask in use the bracket covers the whole draw area.
  ASSERT_EQ(0, SetClipRect(5, 6, 100, 90));
  // Set by hand to act as a mask in use, and cleared again straight after the draw.
  MaskSystem.effective = 1;
  // The trace may already hold earlier counts, so the test looks for a rise of one and not for a
  // fixed number.
  const int prepared = MaskTrace.prepareCount;
  ASSERT_EQ(0, DrawGraphBillboard({1, 2, 3}, 0.5f, 0.5f, 10, 0, graph, 1, 0, 0));
  MaskSystem.effective = 0;
  EXPECT_EQ(prepared + 1, MaskTrace.prepareCount);
  EXPECT_EQ(5, MaskTrace.lastPrepared.left);
  EXPECT_EQ(90, MaskTrace.lastPrepared.bottom);
  // A graph without a device texture draws nothing.
  rec.Clear();
  // The blend graph was never marked as device textured. That is a successful call without a draw,
  // unlike the unknown handle below, which returns -1.
  EXPECT_EQ(0, DrawGraphBillboard({1, 2, 3}, 0.5f, 0.5f, 10, 0, blend, 1, 0, 0));
  EXPECT_TRUE(rec.Named("DrawBillboard").empty());
  EXPECT_EQ(-1, DrawGraphBillboard({1, 2, 3}, 0.5f, 0.5f, 10, 0, graph + 1, 1, 0, 0));
  DeleteHandle(graph, 0, 0);
  DeleteHandle(blend, 0, 0);
}

TEST_F(Draw3DCallTest, ShaderBillboardBuildsSixVertices) {
  int graph = MakeGraph(40, 20);
  kvtest::RecorderScope scope;
  auto& rec = scope.recorder;
  rec.MarkDeviceTextured(graph);
  rec.CopyArray("DrawVertexList3DShader", 0, 1, sizeof(ShaderVertex3D));
  // One piece covering the graph, texture coordinates 0.1 to 0.6 and 0.2 to 0.7.
  GraphHandleData* data = Graph_Lookup(graph, 0);
  // The piece is written straight into the graph's data. Texture coordinates other than 0 and 1
  // show that the vertices take them from the piece.
  data->drawPieceCount = 1;
  GraphDrawPiece& piece = data->drawPieces[0];
  piece.destXF = piece.destYF = 0;
  piece.widthF = 40;
  piece.heightF = 20;
  piece.vertex[0].u = piece.vertex[2].u = 0.1f;
  piece.vertex[1].u = piece.vertex[3].u = 0.6f;
  piece.vertex[0].v = piece.vertex[1].v = 0.2f;
  piece.vertex[2].v = piece.vertex[3].v = 0.7f;
  ASSERT_EQ(0, SetCameraLookAtD({0, 0, -100}, {0, 0, 0}, {0, 1, 0}));
  ASSERT_EQ(0, DrawGraphBillboardShader({5, 6, 7}, 0.5f, 0, 10, 0, graph, 0, 1, 0));
  EXPECT_EQ(graph, GraphicsSystem.shaderTextures[0]);
  auto v = rec.Named("DrawVertexList3DShader").at(0).Copy<ShaderVertex3D>(0);
  ASSERT_EQ(6u, v.size());
  // 10 units wide, 5 high, anchored at the bottom centre; mirrored in u.
  const float want[6][4] = {{0, 11, 0.6f, 0.2f}, {10, 11, 0.1f, 0.2f}, {0, 6, 0.6f, 0.7f},
                            {10, 6, 0.1f, 0.7f}, {0, 6, 0.6f, 0.7f},   {10, 11, 0.1f, 0.2f}};
  for (int i = 0; i < 6; i++) {
    EXPECT_NEAR(want[i][0], v[i].position.x, 1e-5) << i;
    EXPECT_NEAR(want[i][1], v[i].position.y, 1e-5) << i;
    EXPECT_NEAR(7, v[i].position.z, 1e-5) << i;
    EXPECT_EQ(want[i][2], v[i].u) << i;
    EXPECT_EQ(want[i][3], v[i].v) << i;
    EXPECT_EQ(0xFFFFFFFFu, v[i].diffuse);
  }
  rec.SetResult("HasDevice", 0);
  EXPECT_EQ(-1, DrawGraphBillboardShader({5, 6, 7}, 0.5f, 0, 10, 0, graph, 0, 0, 0));
  // Empties the slot that the billboard filled, before the graph it names is deleted.
  BindShaderTexture(0, -1);
  // Takes the hand-made piece out of the graph again before it is deleted.
  data->drawPieceCount = 0;
  DeleteHandle(graph, 0, 0);
}

// ---------------------------------------------------------------------------
// The depth bracket

struct DepthSettings {
  int blendMode, blendParam, alphaMode, alphaRef, write2D, write3D, func2D, func3D;
  float depth2D;
  static DepthSettings Now() {
    const GraphicsSystemState& g = GraphicsSystem;
    return {g.blendMode,    g.blendParam,  g.alphaTestMode, g.alphaTestRef, g.depthWrite2D,
            g.depthWrite3D, g.depthFunc2D, g.depthFunc3D,   g.depth2D};
  }
  // Comparing bytes works because all nine members are four bytes wide and leave no padding. A
  // member of another size could bring in padding bytes with arbitrary contents.
  bool operator==(const DepthSettings& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// A recorder that keeps the settings in force at each image or shape draw.
class SettingsSpy : public kvtest::BackendRecorder {
 public:
  std::vector<DepthSettings> seen;
  int DrawImage(int x, int y, float xF, float yF, GraphHandleData* graph, GraphHandleData* blendGraph, int transparent,
                int integer) override {
    seen.push_back(DepthSettings::Now());
    return BackendRecorder::DrawImage(x, y, xF, yF, graph, blendGraph, transparent, integer);
  }
  int DrawRectFilled(int left, int top, int right, int bottom, uint32_t color) override {
    seen.push_back(DepthSettings::Now());
    return BackendRecorder::DrawRectFilled(left, top, right, bottom, color);
  }
};

TEST_F(Draw3DCallTest, DepthBracketSetsAndRestoresEverything) {
  int graph = MakeGraph(8, 8);
  SettingsSpy spy;
  BackendRecorderHook* saved = Backend_Recorder;
  // Installed by hand because this test needs its own recorder class. The spy is a local object,
  // so the old pointer must be back in place before the test returns.
  Backend_Recorder = &spy;
  GraphicsSystem.hardwareRendering = 1;
  spy.MarkDeviceTextured(graph);
  // The values chosen here differ from the bracket's own, except for the 3D depth write, so a
  // setting that was not restored shows up in the comparison with before.
  SetBlending(2, 77);
  SetAlphaTest(3, 40);
  UseDepthWrite(0);
  UseDepthWrite3D(1);
  SetDepthFunc(4);
  SetDepthFunc3D(6);
  SetDraw2DDepth(0.3f);
  const DepthSettings before = DepthSettings::Now();
  EXPECT_EQ(0, DrawGraphAtIntoDepth(10, 10, graph, 0));
  EXPECT_EQ(0, DrawBoxIntoDepth(1, 2, 30, 40, 1, 5));
  EXPECT_EQ(-1, DrawGraphAtIntoDepth(10, 10, graph + 1, 1));  // the bracket runs all the same
  EXPECT_EQ(0, DrawTextDefaultIntoDepth(10, 10, "", 1));
  EXPECT_EQ(0, DrawScaledTextDefaultIntoDepth(10, 10, 2, 2, "x", 1));  // its draw fails
  EXPECT_EQ(0, DrawRotatedFormattedTextDefaultIntoDepth(10, 10, 1, 1, 0, 0, 0.5, 1, 0, "%d", 5));
  EXPECT_TRUE(DepthSettings::Now() == before);
  ASSERT_EQ(2u, spy.seen.size());
  // The two states differ just in depth: 0.0 for the graph drawn with a last argument of 0 and 0.9
  // for the box drawn with 5.
  const DepthSettings during0{8, 255, 5, 0, 1, 1, 8, 8, 0.0f}, during1{8, 255, 5, 0, 1, 1, 8, 8, 0.9f};
  EXPECT_TRUE(spy.seen[0] == during0);
  EXPECT_TRUE(spy.seen[1] == during1);
  EXPECT_EQ(1, spy.Named("DrawImage").at(0).Int(6));  // drawn transparent
  EXPECT_EQ(MakeScreenColor(255, 255, 255), spy.Named("DrawRectFilled").at(0).Int(4));
  // The 3D settings come back on their own when they differed from 2D's.
  UseDepthWrite(1);
  SetDepthFunc(8);
  UseDepthWrite3D(0);
  SetDepthFunc3D(3);
  const DepthSettings mixed = DepthSettings::Now();
  ZBufferDraw_Begin(1);
  EXPECT_EQ(8, GraphicsSystem.depthFunc3D);
  EXPECT_EQ(1, GraphicsSystem.depthWrite3D);
  ZBufferDraw_End();
  EXPECT_TRUE(DepthSettings::Now() == mixed);
  // SetUp resets blending but not the alpha test or the depth settings, so they are put back here
  // for the tests that follow.
  SetBlending(0, 255);
  SetAlphaTest(-1, 0);
  UseDepthWrite(0);
  SetDepthFunc(0);
  SetDraw2DDepth(0.2f);
  spy.UnmarkAll();
  GraphicsSystem.hardwareRendering = 0;
  Backend_Recorder = saved;
  DeleteHandle(graph, 0, 0);
}

// ---------------------------------------------------------------------------
// Software path

TEST_F(Draw3DCallTest, SoftwarePathDrawsNothing) {
  int graph = MakeGraph(16, 16), blend = MakeGraph(16, 16);
  MEMIMG& screen = GraphicsSystem.softwareScreen;
  auto snapshot = [&] {
    std::vector<uint32_t> pixels;
    // Samples each third pixel both ways, 214 by 160 points, which is quick and still dense enough
    // to meet the large shapes drawn below.
    for (int y = 0; y < 480; y += 3)
      for (int x = 0; x < 640; x += 3) pixels.push_back(MemImg_ReadPixel(&screen, x, y));
    return pixels;
  };
  const std::vector<uint32_t> before = snapshot();
  ColorVertex3D cv[3] = {
      {{0, 0, 0}, 0xFFFFFFFF, 0, 0}, {{100, 0, 0}, 0xFFFFFFFF, 0, 0}, {{0, 100, 0}, 0xFFFFFFFF, 0, 0}};
  LitVertex lv[3] = {};
  std::vector<BoxShapeData> boxes(5, BoxShapeData{{0, 0, 0}, {10, 10, 10}, 0xFFFFFFFF, 0});
  // The draws run while this array is being initialised, in the order written. The index printed
  // on a failure is therefore the position of the call in the list.
  const int results[] = {
      DrawSimpleTriangles3D(cv, 1, KV_PRIMITIVE_NO_GRAPH, 0),
      DrawLitTriangles3D(lv, 1, graph, 0),
      DrawSegment3D({0, 0, 0}, {300, 300, 0}, 0xFFFFFF),
      DrawTriangleShape3D({0, 0, 0}, {300, 0, 0}, {0, 300, 0}, 0xFFFFFF, 1),
      DrawPoint3D({320, 240, 0}, 0xFFFFFF),
      DrawSphereShape3D({320, 240, 0}, 100, 4, 0xFFFFFF, 0, 1),
      DrawCapsuleShape3D({320, 240, 0}, {320, 300, 0}, 50, 4, 0xFFFFFF, 0, 1),
      DrawConeShape3D({320, 240, 0}, {320, 300, 0}, 50, 4, 0xFFFFFF, 0, 1),
      DrawCylinderShape3D({320, 240, 0}, {320, 300, 0}, 50, 4, 0xFFFFFF, 0, 1),
      DrawTubeShape3D({320, 240, 0}, {320, 300, 0}, 50, 30, 4, 0xFFFFFF, 0, 1),
      DrawBoxShape3D({300, 200, 0}, {340, 280, 40}, 0xFFFFFF, 0, 1),
      DrawBoxShapeSet3D(boxes.data(), 5, 1),
      DrawGraph3DAt(320, 240, 0, graph, 0),
      DrawGraphRotated3D(320, 240, 0, 2, 0.5, graph, 0, 0, 0),
      DrawGraphBillboard({320, 240, 0}, 0.5f, 0.5f, 100, 0, graph, 0, 0, 0),
      DrawGraphBillboardQuad({320, 240, 0}, 0, 0, 50, 0, 50, 50, 0, 50, graph, 0),
      DrawGraphAtIntoDepth(10, 10, graph, 0),
      DrawBoxIntoDepth(0, 0, 200, 200, 1, 1),
      DrawCircleShapeIntoDepth(100, 100, 50, 1, 0),
      DrawTriangleShapeIntoDepth(0, 0, 100, 0, 0, 100, 1, 0),
      DrawRoundedRectangleIntoDepth(10, 10, 200, 100, 10, 10, 1, 0),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; i++) EXPECT_EQ(0, results[i]) << i;
  EXPECT_TRUE(snapshot() == before);
  // The shader billboard needs a device.
  EXPECT_EQ(-1, DrawGraphBillboardShader({0, 0, 0}, 0.5f, 0.5f, 1, 0, graph, 0, 0, 0));
  BindShaderTexture(0, -1);
  // A blend graph refuses the point and the segment.
  ASSERT_EQ(0, SetBlendImage(blend, 0, 0));
  EXPECT_EQ(-1, DrawPoint3D({320, 240, 0}, 0xFFFFFF));
  EXPECT_EQ(-1, DrawSegment3D({0, 0, 0}, {300, 300, 0}, 0xFFFFFF));
  SetBlendImage(-1, 0, 0);
  DeleteHandle(graph, 0, 0);
  DeleteHandle(blend, 0, 0);
}

}  // namespace
