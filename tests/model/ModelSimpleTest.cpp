// Models built from plain vertex, index and material arrays, without a
// device: refusals before anything is built, the frame, material and mesh
// they make, the vertex colours and the ignored second colour.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <cstring>
#include <vector>

#include "KvModelSave.h"
#include "ModelMv1Fixtures.h"

namespace {

// Feeds a small quad and a material to MV1CreateSimpleModel and inspects the base data behind the
// handle it returns. The fixture swaps in its own shader check hook for each test and puts the
// earlier one back afterwards. Quad and Material supply the shared input, so a test varies only
// the indices, their count or the second colour. The counts of live model and base handles show
// whether a refused or deleted model left something registered. The last test sends the geometry
// through a saved file and a second load, then compares it corner by corner.
struct InputVertex {
  float position[3];
  float normal[3];
  uint8_t diffuse[4];  // b, g, r, a
  uint8_t second[4];
  float u, v, su, sv;
};
// The vertices are handed over by address and count, with no stride, so padding would shift every
// vertex after the first: 12 + 12 + 4 + 4 + 16 = 48 bytes.
static_assert(sizeof(InputVertex) == 48);

struct InputMaterial {
  float diffuse[4], ambient[4], specular[4], emissive[4];
  float power;
};

class SimpleModel : public mv1test::Mv1Env {
 protected:
  void SetUp() override {
    Mv1Env::SetUp();
    // Installed after Mv1Env::SetUp, so previous_ holds whatever hook was in place once the
    // environment was up.
    previous_ = ModelTest_SetShaderCheckHook([] { return 0; });
  }
  void TearDown() override {
    ModelTest_SetShaderCheckHook(previous_);
    Mv1Env::TearDown();
  }
  // These count every handle of the kind, not just those of one test, so expecting 0 needs an
  // environment that starts without models.
  static int Models() { return GetHandleCount(KV_HANDLEKIND_MODEL); }
  static int Bases() { return GetHandleCount(KV_HANDLEKIND_MODELBASE); }
  // A unit quad in z = 0 of four vertices with coloured corners.
  static std::vector<InputVertex> Quad(uint8_t secondByte = 0) {
    std::vector<InputVertex> v(4);
    const float xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
      // Each corner's u, v equals its x, y, so a mixed-up corner shows in the coordinates too.
      // secondByte reaches only the first two bytes of the second colour; the other two stay 7 and
      // 9.
      v[i] = InputVertex{{xy[i][0], xy[i][1], 0}, {0, 0, -1}, {0, 128, 255, 255}, {secondByte, secondByte, 7, 9},
                         xy[i][0], xy[i][1], 0.5f, 0.25f};
    }
    return v;
  }
  static InputMaterial Material() {
    return InputMaterial{{0.5f, 0.25f, 1, 1}, {0.1f, 0.2f, 0.3f, 1}, {0, 0, 0, 0}, {0.05f, 0, 0, 1}, 12.0f};
  }
  ModelShaderCheckHook previous_ = nullptr;
};

TEST_F(SimpleModel, RefusalsLeaveNoHandle) {
  const std::vector<InputVertex> v = Quad();
  const InputMaterial mat = Material();
  struct Row {
    const char* what;
    std::vector<int32_t> indices;
    int count;
  };
  // Each row breaks one rule only. The count -3 is divisible by 3, so its sign alone must refuse
  // it, and index 4 is the first one past four vertices.
  const Row rows[] = {
      {"count not a multiple of 3", {0, 1, 2, 0}, 4},
      {"negative count", {0, 1, 2}, -3},
      {"index past the vertices", {0, 1, 4}, 3},
      {"negative index", {0, -1, 2}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(MV1CreateSimpleModel(v.data(), 4, row.indices.data(), row.count, &mat, -5), -1);
    // Counted after each row, so a handle left behind is reported under the row that caused it.
    EXPECT_EQ(Models(), 0);
    EXPECT_EQ(Bases(), 0);
  }
  EXPECT_EQ(MV1CreateSimpleModel(v.data(), 4, nullptr, 3, &mat, -5), -1);
  // The first row's array is fine with a count of 3, as 0, 1, 2 are all in range; the null
  // material is the sole reason to refuse.
  EXPECT_EQ(MV1CreateSimpleModel(v.data(), 4, rows[0].indices.data(), 3, nullptr, -5), -1);
}

TEST_F(SimpleModel, AQuadBecomesOneFrameMaterialAndMesh) {
  const std::vector<InputVertex> v = Quad();
  const int32_t indices[6] = {0, 1, 2, 0, 2, 3};
  const InputMaterial mat = Material();
  const int model = MV1CreateSimpleModel(v.data(), 4, indices, 6, &mat, -5);
  ASSERT_GE(model, 0);
  const ModelBaseHandleData* b = Model(model)->BaseData;
  ASSERT_EQ(b->FrameCount, 1);
  EXPECT_STREQ(b->Frames[0].NameA, "Frame");
  EXPECT_EQ(b->Frames[0].Parent, nullptr);
  ASSERT_EQ(b->MaterialCount, 1);
  EXPECT_STREQ(b->Materials[0].NameA, "Material");
  EXPECT_EQ(b->Materials[0].DiffuseLayerCount, 0);
  EXPECT_EQ(b->TextureCount, 0);
  EXPECT_FLOAT_EQ(b->Materials[0].DiffuseColor.g, 0.25f);
  EXPECT_FLOAT_EQ(b->Materials[0].AmbientColor.b, 0.3f);
  EXPECT_FLOAT_EQ(b->Materials[0].EmissiveColor.r, 0.05f);
  EXPECT_FLOAT_EQ(b->Materials[0].SpecularPower, 12.0f);
  ASSERT_EQ(b->MeshCount, 1);
  const ModelBaseMesh& mesh = b->Meshes[0];
  EXPECT_EQ(mesh.FaceCount, 2);
  // Every mesh vertex is a corner of the quad, coloured (r, g, b, a) =
  // (1, 128/255, 0, 1) and stored as bytes.
  const auto byteOf = [](float c) { return uint32_t(int(c * 255.0f)); };
  const uint32_t colour = 0xFFu << 24 | 255u << 16 | byteOf(128 / 255.0f) << 8 | 0u;
  // Four different corners need at least four vertices; more are accepted, since corners may be
  // split.
  ASSERT_GE(mesh.VertexCount, 4);
  for (int i = 0; i < mesh.VertexCount; i++) {
    // Stepped in bytes by the mesh's own stride; indexing by the struct's size would go wrong
    // wherever the two differ.
    const auto* vertex = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh.Vertices) +
                                                                      size_t(i) * mesh.VertexStride);
    EXPECT_EQ(vertex->DiffuseColor, colour) << i;
  }
  // The frame holds the four positions of the input.
  ASSERT_EQ(b->Frames[0].PositionCount, 4);
  for (int i = 0; i < 4; i++) {
    const auto* at = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(b->Frames[0].Positions) +
                                                                size_t(i) * b->Frames[0].PositionStride);
    EXPECT_FLOAT_EQ(at->Position.x, v[i].position[0]) << i;
    EXPECT_FLOAT_EQ(at->Position.y, v[i].position[1]) << i;
  }
  EXPECT_EQ(MV1_DeleteModel(model), 0);
  EXPECT_EQ(Bases(), 0);  // the model held the base's only use
}

TEST_F(SimpleModel, TheSecondColourChangesNothing) {
  const int32_t indices[6] = {0, 1, 2, 0, 2, 3};
  const InputMaterial mat = Material();
  const std::vector<InputVertex> a = Quad(0), b = Quad(200);
  const int ma = MV1CreateSimpleModel(a.data(), 4, indices, 6, &mat, -5);
  const int mb = MV1CreateSimpleModel(b.data(), 4, indices, 6, &mat, -5);
  ASSERT_GE(ma, 0);
  ASSERT_GE(mb, 0);
  const ModelBaseMesh& x = Model(ma)->BaseData->Meshes[0];
  const ModelBaseMesh& y = Model(mb)->BaseData->Meshes[0];
  // Equal counts and strides come first, because the length of the memcmp is taken from x alone
  // and must also fit y.
  ASSERT_EQ(x.VertexCount, y.VertexCount);
  ASSERT_EQ(x.VertexStride, y.VertexStride);
  EXPECT_EQ(std::memcmp(x.Vertices, y.Vertices, size_t(x.VertexCount) * x.VertexStride), 0);
}

TEST_F(SimpleModel, NoIndicesIsAMultipleOfThree) {
  const std::vector<InputVertex> v = Quad();
  const InputMaterial mat = Material();
  // A mesh without faces: whatever the conversion decides, nothing is left
  // half made.
  const int model = MV1CreateSimpleModel(v.data(), 4, nullptr, 0, &mat, -5);
  // Both outcomes are accepted: a model with one faceless mesh, deleted here, or a refusal. Either
  // way the counts below must be 0.
  if (model >= 0) {
    EXPECT_EQ(Model(model)->BaseData->MeshCount, 1);
    EXPECT_EQ(Model(model)->BaseData->Meshes[0].FaceCount, 0);
    MV1_DeleteModel(model);
  }
  EXPECT_EQ(Models(), 0);
  EXPECT_EQ(Bases(), 0);
}

// Saved as MV1 and read back, a simple model keeps its triangles: every
// face's corners are the input positions its indices name, with the input's
// texture coordinates (within the file's 16-bit steps) and colours.
TEST_F(SimpleModel, SavedAsMv1ItReloadsWithTheSameGeometry) {
  const std::vector<InputVertex> v = Quad();
  const int32_t indices[6] = {0, 1, 2, 0, 2, 3};
  const InputMaterial mat = Material();
  const int model = MV1CreateSimpleModel(v.data(), 4, indices, 6, &mat, -5);
  ASSERT_GE(model, 0);
  // The process id keeps test processes running at the same time from sharing a file.
  const std::string path = ::testing::TempDir() + "kv_simple_" + std::to_string(::getpid()) + ".mv1";
  // Widens char by char, which is right only for an ASCII path.
  const std::u16string wide(path.begin(), path.end());
  ASSERT_EQ(MV1_SaveModelToMV1FileW(model, reinterpret_cast<const WCHAR*>(wide.c_str()), 3, -1, 0, 0, 0, 0, 0), 0);
  std::ifstream in(path, std::ios::binary);
  file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  // The image points into file_ and is no copy, so file_ must stay unchanged while the load reads
  // it.
  source_.FileImage = file_.data();
  source_.FileSize = int32_t(file_.size());
  const int reloaded = MV1_LoadMv1Image(&source_, 0);
  ASSERT_GE(reloaded, 0);
  const ModelBaseHandleData* b = Base(reloaded);
  ASSERT_EQ(b->FrameCount, 1);
  ASSERT_EQ(b->MeshCount, 1);
  EXPECT_FLOAT_EQ(b->Materials[0].DiffuseColor.g, 0.25f);
  const ModelBaseFrame& frame = b->Frames[0];
  const ModelBaseMesh& mesh = b->Meshes[0];
  ASSERT_EQ(mesh.FaceCount, 2);
  const uint32_t colour = 0xFFu << 24 | 255u << 16 | uint32_t(int(128 / 255.0f * 255.0f)) << 8;
  for (int f = 0; f < 2; f++) {
    for (int c = 0; c < 3; c++) {
      // Follows each face through its vertex to the position and normal, so renumbered vertices
      // still pass but a changed corner order does not. Face 1, corner 1 reads indices[4] = 2, the
      // input corner (1, 1, 0).
      const InputVertex& want = v[size_t(indices[3 * f + c])];
      const auto* vertex = reinterpret_cast<const ModelBaseMeshVertex*>(
          reinterpret_cast<const uint8_t*>(mesh.Vertices) + size_t(mesh.Faces[f].VertexIndex[c]) * mesh.VertexStride);
      const auto* at = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame.Positions) +
                                                                  size_t(vertex->PositionIndex) * frame.PositionStride);
      SCOPED_TRACE("face " + std::to_string(f) + " corner " + std::to_string(c));
      EXPECT_EQ(at->Position.x, want.position[0]);
      EXPECT_EQ(at->Position.y, want.position[1]);
      EXPECT_EQ(at->Position.z, want.position[2]);
      // The tolerance is one step of a signed 16-bit value, while the positions above must match
      // exactly.
      EXPECT_NEAR(frame.Normals[vertex->NormalIndex].Normal.z, want.normal[2], 1.0 / 32767);
      EXPECT_NEAR(vertex->UVs[0], want.u, 1.0 / 65535);
      EXPECT_NEAR(vertex->UVs[1], want.v, 1.0 / 65535);
      EXPECT_EQ(vertex->DiffuseColor, colour);
    }
  }
  // The reloaded base has no model to take it along, so it needs its own call.
  MV1_DiscardModelBase(reloaded);
  MV1_DeleteModel(model);
}

}  // namespace
