// Models on the Direct3D 11 back end (the GL stand-in in a real window,
// Xvfb in scripts/test): whole-model and frame draws culled by a real
// camera, clones whose textures are new graphs of the same pictures, a
// simple model with a graph as its texture, and the wire view's polygon
// edges on the pixels a projection computed here gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../d3d11/D3D11LibraryFixture.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"
#include "ModelMv1Fixtures.h"

namespace {

// Renders models on a real device and checks which meshes reach the draw hook, which graphs the
// textures hold and which screen pixels light up. The hook installed by Start appends drawn meshes
// to one static list, and Take turns that list into mesh indices and empties it, so a test sees
// just the draws since its last Take. Tests call Start first, because the constructor does not
// start the library. TearDown puts the former hook back before the base class tears down.
std::vector<const ModelMesh*>& CloneDisplayDrawn() {
  static std::vector<const ModelMesh*> drawn;
  return drawn;
}

class ModelCloneDisplay : public kvtest::D3D11LibraryTest {
 protected:
  ModelCloneDisplay() : D3D11LibraryTest("kvmodelclone") {}
  void Start() {
    SetScreenMode(160, 120, 32, 0);
    ASSERT_EQ(LibraryStartup(), 0);
    ASSERT_EQ(Backend.kind, KV_BACKEND_D3D11);
    ASSERT_EQ(ModelSystem.Initialized, 1);
    // The list is static and outlives a test, so meshes left over from an earlier one would
    // otherwise show up in the first Take, as pointers into a deleted model.
    CloneDisplayDrawn().clear();
    previous_ = ModelTest_SetDrawMeshHook([](const ModelMesh* mesh, int) { CloneDisplayDrawn().push_back(mesh); });
  }
  void TearDown() override {
    ModelTest_SetDrawMeshHook(previous_);
    // The flag is global, so resetting it here keeps a shadow pass switched on by one test out of
    // the next.
    GraphicsSystem.shadowMapDrawing = 0;
    D3D11LibraryTest::TearDown();
  }
  std::string Dir() const { return temp_->Path(); }
  // Mesh indices drawn since the last call.
  std::vector<int> Take(int model) {
    // Gets an index by subtracting the model's mesh array from the recorded pointer. That holds
    // only if the meshes recorded since the last call belong to this model, so Take must run
    // between draws of different models and while the model is alive.
    std::vector<int> out;
    const ModelHandleData* m = MV1_LookupModel(model);
    for (const ModelMesh* mesh : CloneDisplayDrawn()) out.push_back(int(mesh - m->Meshes));
    CloneDisplayDrawn().clear();
    return out;
  }
  static std::vector<uint32_t> Pixels(int graph) { return kvtest::GraphPixelsArgb(graph); }
  int LoadFixture(const mv1w::Model& m) {
    const std::string path = Dir() + "/model.mv1";
    const std::vector<uint8_t> file = mv1w::PackFile(mv1w::BuildImage(m));
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the load opens it. A second call overwrites the same file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return MV1_LoadModel(path.c_str());
  }
  ModelDrawMeshHook previous_ = nullptr;
};

TEST_F(ModelCloneDisplay, FramesOutsideTheViewAreSkippedUnlessSkinnedOrInTheShadowPass) {
  Start();
  const int model = LoadFixture(mv1test::SkinnedModel());
  ASSERT_GE(model, 0);
  ASSERT_EQ(SetCameraClipRange(1.0f, 1000.0f), 0);
  ASSERT_EQ(SetCameraLookAtUpY(Vector3F{0, 0, -30}, Vector3F{0, 0, 0}), 0);
  // In view: the skinned hand (mesh 0) and the rigid prop (mesh 1).
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), (std::vector<int>{0, 1}));
  // Frame 3 carries the prop, so drawing that frame alone gives mesh 1 without the hand.
  EXPECT_EQ(MV1_RenderFrame(model, 3), 0);
  EXPECT_EQ(Take(model), std::vector<int>{1});

  // Far to the left, beyond the left plane: the prop's frame is skipped, the
  // skinned frame never is.
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{-200, 0, 0}), 0);
  // The camera stands 30 units from the origin, so x = -200 is about 81 degrees off its axis.
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), std::vector<int>{0});
  // A culled frame draw reports -1, while the whole-model draw above returned 0 although it left
  // the prop out.
  EXPECT_EQ(MV1_RenderFrame(model, 3), -1);
  EXPECT_EQ(Take(model), std::vector<int>{});
  EXPECT_EQ(MV1_RenderFrame(model, 2), 0);
  EXPECT_EQ(Take(model), std::vector<int>{0});
  // The mesh draw does not cull.
  EXPECT_EQ(MV1_RenderMesh(model, 1), 0);
  EXPECT_EQ(Take(model), std::vector<int>{1});
  // The shadow-map pass draws everything.
  GraphicsSystem.shadowMapDrawing = 1;
  // The model still stands at -200, so the flag alone brings the prop back.
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), (std::vector<int>{0, 1}));
  EXPECT_EQ(MV1_RenderFrame(model, 3), 0);
  EXPECT_EQ(Take(model), std::vector<int>{1});
  GraphicsSystem.shadowMapDrawing = 0;
  MV1_DeleteModel(model);
}

TEST_F(ModelCloneDisplay, ClonesDecodeTheirTexturesIntoNewGraphs) {
  Start();
  // The picture must exist before the model loads, which names it relative to its own folder. Its
  // rows differ in colour, so a blank or flipped copy would fail the pixel comparisons.
  ASSERT_EQ(std::system(("convert -size 6x4 gradient:'rgb(250,10,10)'-'rgb(0,64,255)' PNG24:" + Dir() + "/skin.png").c_str()), 0);
  mv1w::Model m = mv1test::SkinnedModel();
  m.textures.push_back({"tex0", "skin.png"});
  m.materials[0].diffuseTextures = {0};
  const int source = LoadFixture(m);
  ASSERT_GE(source, 0);
  const int sourceGraph = MV1_GetTextureGraphHandle(source, 0);
  ASSERT_GT(sourceGraph, 0);
  const std::vector<uint32_t> picture = Pixels(sourceGraph);
  // Without this check two empty pixel lists would compare equal below and prove nothing.
  ASSERT_FALSE(picture.empty());

  // A duplicate shares the graph; a clone has a new one with the same pixels.
  const int dup = MV1_DuplicateModel(source);
  ASSERT_GE(dup, 0);
  EXPECT_EQ(MV1_GetTextureGraphHandle(dup, 0), sourceGraph);
  const int clone = MV1_CloneModel(source);
  ASSERT_GE(clone, 0);
  const int cloneGraph = MV1_GetTextureGraphHandle(clone, 0);
  ASSERT_GT(cloneGraph, 0);
  EXPECT_NE(cloneGraph, sourceGraph);
  EXPECT_EQ(Pixels(cloneGraph), picture);

  // The source goes with its base; a clone of the clone still decodes.
  MV1_DeleteModel(dup);
  MV1_DeleteModel(source);
  // Both models of the first base are deleted by now, so this clone has to get its picture from
  // what the first clone carries.
  const int second = MV1_CloneModel(clone);
  ASSERT_GE(second, 0);
  MV1_DeleteModel(clone);
  const int secondGraph = MV1_GetTextureGraphHandle(second, 0);
  ASSERT_GT(secondGraph, 0);
  EXPECT_EQ(Pixels(secondGraph), picture);
  EXPECT_EQ(MV1_RenderModel(second), 0);
  MV1_DeleteModel(second);
}

TEST_F(ModelCloneDisplay, ASimpleModelShowsItsGraphAsTextureZeroOfMaterialZero) {
  Start();
  // Passed to the library as raw memory, so the field order and sizes are part of the call: 24
  // bytes of floats, 8 of colours and 16 of coordinates, 48 in all without padding.
  struct Vertex {
    float p[3], n[3];
    uint8_t c[4], s[4];
    float u, v, su, sv;
  };
  const Vertex v[3] = {{{0, 0, 0}, {0, 0, -1}, {255, 255, 255, 255}, {}, 0, 0, 0, 0},
                       {{1, 0, 0}, {0, 0, -1}, {255, 255, 255, 255}, {}, 1, 0, 0, 0},
                       {{0, 1, 0}, {0, 0, -1}, {255, 255, 255, 255}, {}, 0, 1, 0, 0}};
  const int32_t indices[3] = {0, 1, 2};
  const float material[17] = {1, 1, 1, 1, 0.2f, 0.2f, 0.2f, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  ASSERT_EQ(std::system(("convert -size 4x4 xc:'rgb(1,2,3)' PNG24:" + Dir() + "/g.png").c_str()), 0);
  const int graph = MV1_LoadTexture((Dir() + "/g.png").c_str());
  ASSERT_GT(graph, 0);
  const int model = MV1CreateSimpleModel(v, 3, indices, 3, material, graph);
  ASSERT_GE(model, 0);
  const ModelBaseHandleData* base = MV1_LookupModel(model)->BaseData;
  ASSERT_EQ(base->TextureCount, 1);
  EXPECT_EQ(std::u16string(base->Textures[0].NameW), u"Texture");
  EXPECT_EQ(base->Textures[0].ColorImage, nullptr);
  // The model shows the caller's own graph, not a copy, so the test deletes that graph itself
  // after the model.
  EXPECT_EQ(MV1_GetTextureGraphHandle(model, 0), graph);
  const ModelMaterial& mat = MV1_LookupModel(model)->Materials[0];
  EXPECT_GE(mat.DiffuseLayerCount, 1);
  // This is an index into the base's texture list, not a graph handle.
  EXPECT_EQ(mat.DiffuseLayers[0].Texture, 0);
  MV1_DeleteModel(model);
  DeleteGraphHandle(graph);
}

TEST_F(ModelCloneDisplay, WireViewEdgesLandWhereTheProjectionPutsThem) {
  Start();
  struct Vertex {
    float p[3], n[3];
    uint8_t c[4], s[4];
    float u, v, su, sv;
  };
  std::vector<Vertex> v(8);
  // The bits of i are the cube corner's coordinates: 5 is binary 101 and gives (1, 0, 1).
  for (int i = 0; i < 8; i++) v[i] = Vertex{{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)}, {0, 1, 0}, {255, 255, 255, 255}, {}, 0, 0, 0, 0};
  // Two triangles per side (no orientation needed for the wire view).
  const int32_t sides[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  std::vector<int32_t> indices;
  // Corners run around a side's outline, so both triangles share the diagonal from q[0] to q[2].
  // The first side gives 0, 1, 3 and 0, 3, 2.
  for (const auto& q : sides) indices.insert(indices.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  const float material[17] = {1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const int model = MV1CreateSimpleModel(v.data(), 8, indices.data(), int(indices.size()), material, -5);
  ASSERT_GE(model, 0);
  ASSERT_EQ(SetCameraClipRange(0.5f, 100.0f), 0);
  ASSERT_EQ(SetCameraLookAtUpY(Vector3F{2.5f, 2.0f, -3.0f}, Vector3F{0.5f, 0.5f, 0.5f}), 0);
  // Clearing to black lets lit count any non-zero colour as part of a line.
  SetClearColor(0, 0, 0, 0);
  ASSERT_EQ(ClearScreen(), 0);
  ASSERT_EQ(MV1_RenderModelDebug(model, MakeScreenColor(255, 255, 255), 0, 0.0f, 1, 0), 0);

  // Row vectors through view, projection and viewport, in double.
  const Matrix4D view = GetViewMatrixD(), projection = GetProjectionMatrixD(), viewport = GetViewportMatrixD();
  // The output is written while the input is still being read, so the two arrays must be different
  // ones.
  auto through = [](const double in[4], const Matrix4D& m, double out[4]) {
    for (int c = 0; c < 4; c++) out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
  };
  // Divides by w once, after the viewport matrix, which works because that matrix is applied to
  // homogeneous coordinates too.
  auto screen = [&](double x, double y, double z, double* sx, double* sy) {
    double a[4] = {x, y, z, 1}, b[4], c[4], d[4];
    through(a, view, b);
    through(b, projection, c);
    through(c, viewport, d);
    *sx = d[0] / d[3];
    *sy = d[1] / d[3];
  };
  // Accepts a hit in the 3 x 3 block around the pixel, since line rasterisation may round to a
  // neighbour of the computed position. The mask ignores the top byte.
  auto lit = [](int x, int y) {
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++)
        if ((uint32_t(ReadScreenPixel(x + dx, y + dy)) & 0xFFFFFF) != 0) return true;
    return false;
  };
  int checked = 0;
  for (size_t t = 0; t < indices.size(); t += 3)
    for (int e = 0; e < 3; e++) {
      const Vertex& a = v[indices[t + e]];
      const Vertex& b = v[indices[t + (e + 1) % 3]];
      for (double f : {0.5}) {
        double sx, sy;
        // Takes the middle of the edge: from (0, 0, 0) to (1, 0, 0) it is (0.5, 0, 0).
        screen(a.p[0] + f * (b.p[0] - a.p[0]), a.p[1] + f * (b.p[1] - a.p[1]), a.p[2] + f * (b.p[2] - a.p[2]), &sx, &sy);
        EXPECT_TRUE(lit(int(std::floor(sx)), int(std::floor(sy)))) << t << " " << e << " " << f << " at " << sx << ", " << sy;
        checked++;
      }
    }
  // 12 triangles with 3 edges each; shared edges are checked twice, and the diagonals and the
  // cube's far sides count as well.
  EXPECT_EQ(checked, 36);
  // Away from every edge the screen stays clear.
  EXPECT_EQ(uint32_t(ReadScreenPixel(2, 2)) & 0xFFFFFF, 0u);
  MV1_DeleteModel(model);
}

}  // namespace
