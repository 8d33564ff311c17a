// Models on the Direct3D 11 back end (the GL stand-in in a real window,
// Xvfb in scripts/test): whole-model and frame draws culled by a real
// camera, clones whose textures are new graphs of the same pictures, and a
// simple model with a graph as its texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../d3d11/D3D11LibraryFixture.h"
#include "KvDraw3D.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelTestHooks.h"
#include "ModelMv1Fixtures.h"

namespace {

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
    CloneDisplayDrawn().clear();
    previous_ = ModelTest_SetDrawMeshHook([](const ModelMesh* mesh, int) { CloneDisplayDrawn().push_back(mesh); });
  }
  void TearDown() override {
    ModelTest_SetDrawMeshHook(previous_);
    GraphicsSystem.shadowMapDrawing = 0;
    D3D11LibraryTest::TearDown();
  }
  std::string Dir() const { return temp_->Path(); }
  // Mesh indices drawn since the last call.
  std::vector<int> Take(int model) {
    std::vector<int> out;
    const ModelHandleData* m = MV1_LookupModel(model);
    for (const ModelMesh* mesh : CloneDisplayDrawn()) out.push_back(int(mesh - m->Meshes));
    CloneDisplayDrawn().clear();
    return out;
  }
  static std::vector<uint32_t> Pixels(int graph) {
    BASEIMAGE view;
    std::vector<uint32_t> out;
    if (!kvtest::LockGraphView(graph, &view)) return out;
    for (int y = 0; y < view.height; y++)
      for (int x = 0; x < view.width; x++) {
        int r, g, b, a;
        ReadBaseImagePixel(&view, x, y, &r, &g, &b, &a);
        out.push_back(uint32_t(a << 24 | r << 16 | g << 8 | b));
      }
    UnlockGraphPixels(graph);
    return out;
  }
  int LoadFixture(const mv1w::Model& m) {
    const std::string path = Dir() + "/model.mv1";
    const std::vector<uint8_t> file = mv1w::PackFile(mv1w::BuildImage(m));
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
  EXPECT_EQ(MV1_RenderFrame(model, 3), 0);
  EXPECT_EQ(Take(model), std::vector<int>{1});

  // Far to the left, beyond the left plane: the prop's frame is skipped, the
  // skinned frame never is.
  ASSERT_EQ(MV1_SetPosition(model, Vector3F{-200, 0, 0}), 0);
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), std::vector<int>{0});
  EXPECT_EQ(MV1_RenderFrame(model, 3), -1);
  EXPECT_EQ(Take(model), std::vector<int>{});
  EXPECT_EQ(MV1_RenderFrame(model, 2), 0);
  EXPECT_EQ(Take(model), std::vector<int>{0});
  // The mesh draw does not cull.
  EXPECT_EQ(MV1_RenderMesh(model, 1), 0);
  EXPECT_EQ(Take(model), std::vector<int>{1});
  // The shadow-map pass draws everything.
  GraphicsSystem.shadowMapDrawing = 1;
  EXPECT_EQ(MV1_RenderModel(model), 0);
  EXPECT_EQ(Take(model), (std::vector<int>{0, 1}));
  EXPECT_EQ(MV1_RenderFrame(model, 3), 0);
  EXPECT_EQ(Take(model), std::vector<int>{1});
  GraphicsSystem.shadowMapDrawing = 0;
  MV1_DeleteModel(model);
}

TEST_F(ModelCloneDisplay, ClonesDecodeTheirTexturesIntoNewGraphs) {
  Start();
  ASSERT_EQ(std::system(("convert -size 6x4 gradient:'rgb(250,10,10)'-'rgb(0,64,255)' PNG24:" + Dir() + "/skin.png").c_str()), 0);
  mv1w::Model m = mv1test::SkinnedModel();
  m.textures.push_back({"tex0", "skin.png"});
  m.materials[0].diffuseTextures = {0};
  const int source = LoadFixture(m);
  ASSERT_GE(source, 0);
  const int sourceGraph = MV1_GetTextureGraphHandle(source, 0);
  ASSERT_GT(sourceGraph, 0);
  const std::vector<uint32_t> picture = Pixels(sourceGraph);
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
  EXPECT_EQ(MV1_GetTextureGraphHandle(model, 0), graph);
  const ModelMaterial& mat = MV1_LookupModel(model)->Materials[0];
  EXPECT_GE(mat.DiffuseLayerCount, 1);
  EXPECT_EQ(mat.DiffuseLayers[0].Texture, 0);
  MV1_DeleteModel(model);
  DeleteGraphHandle(graph);
}

}  // namespace
