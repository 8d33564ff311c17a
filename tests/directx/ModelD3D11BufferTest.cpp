// Direct3D 11 model vertex buffers against recording fakes: chains by
// skinning kind and tangents, strides, block splits, the vertices written
// (colours, coordinate sets, batched bone slots), building twice, releasing
// and a failed creation undoing the build; the model back-end dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "D3D11StateFixture.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D11.h"
#include "ModelBufferTestBase.h"

namespace d3d11test {
namespace {

// Keeps the bytes each UpdateSubresource is given (the box's width) and the
// box's left edge.
struct CapturingContext : StateContext {
  std::vector<std::pair<ID3D11Resource*, std::vector<uint8_t>>> uploads;
  std::vector<UINT> lefts;
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* resource, UINT sub, const D3D11_BOX* box, const void* data,
                                           UINT rowPitch, UINT depthPitch) override {
    Fake_ID3D11DeviceContext::UpdateSubresource(resource, sub, box, data, rowPitch, depthPitch);
    const auto* p = static_cast<const uint8_t*>(data);
    uploads.push_back({resource, std::vector<uint8_t>(p, p + (box != nullptr ? box->right - box->left : 0))});
    lefts.push_back(box != nullptr ? box->left : 0);
  }
  const std::vector<uint8_t>* Of(ID3D11Buffer* buffer) const {
    for (const auto& u : uploads)
      if (u.first == buffer) return &u.second;
    return nullptr;
  }
};

// The shared test base with the Direct3D 11 blocks' views.
struct TestBase : ModelBufferTestBase {
  using ModelBufferTestBase::ModelBufferTestBase;
  ModelListPlacement* Placement(int i) { return static_cast<ModelListPlacement*>(flat[i].BackendVertexBuffer); }
  int Blocks(int skinning, int tangent) {
    int n = 0;
    for (auto* b = MV1_D3D11_FirstBlock(&base, skinning, tangent); b != nullptr; b = b->Next) ++n;
    return n;
  }
};

class ModelBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = DirectX;
    savedBackend_ = Backend;
    DirectX.Device11 = &device_;
    DirectX.Context11 = &context_;
  }
  void TearDown() override {
    DirectX = saved_;
    Backend = savedBackend_;
  }
  graphicstest::LogScope log_;
  DirectXObjects saved_;
  BackendSettings savedBackend_;
  StateDevice device_;
  CapturingContext context_;
};

TEST_F(ModelBufferTest, ChainsAndStridesByKindAndTangents) {
  TestBase t;
  t.Add(0, 0, 4, 3);  // rigid: kind 0
  t.Add(0, 1, 4, 3);  // four bones: kind 1
  t.Add(0, 2, 4, 3);  // eight bones: kind 2
  t.Add(1, 0, 4, 3);  // normal-mapped: the tangent chains
  t.Add(1, 1, 4, 3);
  t.Add(1, 2, 4, 3);
  t.Add(0, 3, 4, 3);  // free bones: kind 0
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(base->BackendVertexBuffers.Ready, 1);
  const int strides[2][3] = {{64, 84, 104}, {88, 108, 128}};
  for (int tangent = 0; tangent < 2; ++tangent) {
    for (int k = 0; k < 3; ++k) {
      ModelBufferBlock* b = MV1_D3D11_FirstBlock(base, k, tangent);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->Stride, strides[tangent][k]);
      EXPECT_EQ(b->Next, nullptr);
      EXPECT_EQ(base->BackendVertexBuffers.Count[k][tangent][2], 1);
      EXPECT_EQ(b->Vertices, nullptr) << "copies go once uploaded";
      const std::vector<uint8_t>* bytes = context_.Of(b->BackendPart.VertexBuffer);
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(bytes->size(), size_t(strides[tangent][k]) * b->VertexCount);
    }
  }
  // The free-bone list follows the rigid one in the same block.
  EXPECT_EQ(t.Placement(6)->Block, t.Placement(0)->Block);
  EXPECT_EQ(t.Placement(6)->FirstVertex, 4);
  EXPECT_EQ(t.Placement(6)->FirstIndex, 3);
  // Building twice does nothing; releasing twice returns 0.
  const size_t created = device_.bufferDescs.size();
  EXPECT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(device_.bufferDescs.size(), created);
  EXPECT_EQ(MV1_D3D11_ReleaseBaseBuffersOf(base), 0);
  EXPECT_EQ(base->BackendVertexBuffers.Ready, 0);
  EXPECT_EQ(MV1_D3D11_FirstBlock(base, 0, 0), nullptr);
  EXPECT_EQ(t.flat[0].BackendVertexBuffer, nullptr);
  EXPECT_EQ(MV1_D3D11_ReleaseBaseBuffersOf(base), 0);
}

TEST_F(ModelBufferTest, VerticesCarryColoursCoordinatesNormalsAndIndices) {
  TestBase t;
  t.Add(0, 0, 4, 6, 3);
  t.Add(2, 0, 2, 3);  // a mesh without coordinates
  t.Add(1, 0, 1, 3);  // tangents
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  ModelBufferBlock* b = MV1_D3D11_FirstBlock(base, 0, 0);
  const std::vector<uint8_t>& v = *context_.Of(b->BackendPart.VertexBuffer);
  auto f = [&](size_t at) {
    float x;
    std::memcpy(&x, &v[at], 4);
    return x;
  };
  // Vertex 2: position x 2, normal 2's, colours red-first, set 1 = set 0.
  EXPECT_EQ(f(2 * 64), 2.0f);
  EXPECT_EQ(f(2 * 64 + 20), -3.0f);
  const uint8_t colours[8] = {0x30, 0x20, 0x12, 0x40, 0x70, 0x60, 0x50, 0x80};
  EXPECT_EQ(std::memcmp(&v[2 * 64 + 24], colours, 8), 0);
  const float sets[8] = {0.5f, 0.5f, 1, 1, 0.5f, 0.5f, 1, 1};
  EXPECT_EQ(std::memcmp(&v[2 * 64 + 32], sets, 32), 0);
  // The second list (no coordinates) after the first: (0, 0, 1, 1) twice.
  const float none[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(std::memcmp(&v[5 * 64 + 32], none, 32), 0);
  // Indices: the triangles, then the outline, then the next list's.
  const std::vector<uint8_t>& i = *context_.Of(b->BackendPart.IndexBuffer);
  ASSERT_EQ(i.size(), size_t(6 + 3 + 3) * 2);
  EXPECT_EQ(t.Placement(0)->FirstOutlineIndex, 6);
  EXPECT_EQ(t.Placement(1)->FirstIndex, 9);
  // The tangent list: tangent and binormal at 64 and 76.
  ModelBufferBlock* tb = MV1_D3D11_FirstBlock(base, 0, 1);
  const std::vector<uint8_t>& tv = *context_.Of(tb->BackendPart.VertexBuffer);
  ASSERT_EQ(tv.size(), 88u);
  float tangent[6];
  std::memcpy(tangent, &tv[64], 24);
  EXPECT_EQ(tangent[0], 1.0f);
  EXPECT_EQ(tangent[4], 1.0f);
  MV1_D3D11_ReleaseBaseBuffersOf(base);
}

TEST_F(ModelBufferTest, BatchedCopiesShiftBoneSlotsAndIndices) {
  TestBase t;
  ModelBaseTriangleList& l = t.Add(0, 1, 2, 3);
  l.UseBoneCount = 3;
  l.BatchDrawCount = 3;
  uint8_t* v = t.vertexData.data();
  for (int i = 0; i < 2; ++i) {  // four-bone vertices: slots 0, 1, 2, 0 and weight 1
    const float w[4] = {1, 0, 0, 0};
    std::memcpy(v + i * 48, w, 16);
    v[i * 48 + 44] = 0, v[i * 48 + 45] = 1, v[i * 48 + 46] = 2, v[i * 48 + 47] = 0;
  }
  ModelBaseTriangleList& rigid = t.Add(0, 0, 2, 3);
  rigid.BatchDrawCount = 2;
  t.base.BatchDrawEnabled = 1;
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  // Both lists are kind 1 in a batched base.
  ModelBufferBlock* b = MV1_D3D11_FirstBlock(base, 1, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->VertexCount, 2 * 3 + 2 * 2);
  const std::vector<uint8_t>& bytes = *context_.Of(b->BackendPart.VertexBuffer);
  for (int k = 0; k < 3; ++k) {
    const uint8_t want[4] = {uint8_t((3 * k + 0) * 3), uint8_t((3 * k + 1) * 3), uint8_t((3 * k + 2) * 3),
                             uint8_t((3 * k + 0) * 3)};
    EXPECT_EQ(std::memcmp(&bytes[(k * 2 + 1) * 84 + 64], want, 4), 0) << "copy " << k;
  }
  // The rigid list's copies name their own instance slot with weight 1.
  for (int k = 0; k < 2; ++k) {
    const size_t at = (6 + k * 2) * 84;
    EXPECT_EQ(bytes[at + 64], k * 3);
    float w;
    std::memcpy(&w, &bytes[at + 68], 4);
    EXPECT_EQ(w, 1.0f);
  }
  // Index copies k add k x the vertex count.
  const std::vector<uint8_t>& idx = *context_.Of(b->BackendPart.IndexBuffer);
  uint16_t third[3];
  std::memcpy(third, &idx[6 * 2], 6);
  EXPECT_EQ(third[0], 4);
  EXPECT_EQ(third[1], 5);
  MV1_D3D11_ReleaseBaseBuffersOf(base);
}

TEST_F(ModelBufferTest, BlocksSplitAtTheirLimitsAndAnOversizedListStandsAlone) {
  TestBase t(400000, 65000);
  t.Add(0, 0, 200000, 3);
  t.Add(0, 0, 193215, 3);  // 393,215 in the block: still fits
  t.Add(0, 0, 1, 3);       // would reach 393,216: a new block
  t.Add(0, 0, 400000, 3);  // too large for any block: a new one of its own
  t.Add(0, 0, 1, 3);
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(t.Blocks(0, 0), 4);
  EXPECT_EQ(t.Placement(1)->Block, t.Placement(0)->Block);
  EXPECT_NE(t.Placement(2)->Block, t.Placement(1)->Block);
  EXPECT_NE(t.Placement(3)->Block, t.Placement(2)->Block);
  EXPECT_EQ(t.Placement(3)->Block->VertexCount, 400000);
  EXPECT_NE(t.Placement(4)->Block, t.Placement(3)->Block);
  MV1_D3D11_ReleaseBaseBuffersOf(base);
  // By indices: twelve lists of 65,000 fill 780,000; the thirteenth would
  // reach 845,000.
  TestBase u(4, 65000);
  for (int i = 0; i < 13; ++i) u.Add(0, 0, 1, 65000);
  base = u.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(u.Blocks(0, 0), 2);
  EXPECT_EQ(u.Placement(12)->FirstIndex, 0);
  MV1_D3D11_ReleaseBaseBuffersOf(base);
}

TEST_F(ModelBufferTest, AFailedCreationUndoesTheBuildAndALaterOneSucceeds) {
  TestBase t;
  t.Add(0, 0, 4, 3);
  t.Add(0, 1, 4, 3);
  ModelBaseHandleData* base = t.Ready();
  device_.Results["CreateBuffer"] = E_OUTOFMEMORY;
  EXPECT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), -1);
  EXPECT_EQ(base->BackendVertexBuffers.Ready, 0);
  EXPECT_EQ(MV1_D3D11_FirstBlock(base, 0, 0), nullptr);
  EXPECT_EQ(MV1_D3D11_FirstBlock(base, 1, 0), nullptr);
  EXPECT_EQ(t.flat[0].BackendVertexBuffer, nullptr);
  device_.Results.erase("CreateBuffer");
  EXPECT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_NE(MV1_D3D11_FirstBlock(base, 1, 0), nullptr);
  MV1_D3D11_ReleaseBaseBuffersOf(base);
}

TEST_F(ModelBufferTest, EmptyListsAndTheirBlockGo) {
  TestBase t;
  t.Add(0, 2, 0, 0);  // the conversion's planned empty list
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(MV1_D3D11_FirstBlock(base, 2, 0), nullptr);
  EXPECT_EQ(base->BackendVertexBuffers.Count[2][0][2], 0);
  EXPECT_EQ(t.Placement(0)->Block, nullptr);
  EXPECT_TRUE(device_.bufferDescs.empty());
  MV1_D3D11_ReleaseBaseBuffersOf(base);
}

TEST_F(ModelBufferTest, BatchLimitsOfEmptyAndFreeBoneLists) {
  TestBase t;
  t.Add(0, 0, 0, 0).BatchDrawCount = 9;
  t.Add(0, 3, 10, 3);
  t.Add(0, 1, 100, 90).UseBoneCount = 10;
  ModelBaseHandleData* base = t.Ready();
  for (int kind : {KV_BACKEND_D3D9, KV_BACKEND_D3D11}) {
    Backend.kind = kind;
    MV1_Backend_SetupBatchDrawInfo(base);
    EXPECT_EQ(t.flat[0].BatchDrawCount, 0) << "no vertices: no cap, never drawn";
    EXPECT_EQ(t.flat[1].BatchDrawCount, 1) << "free bones keep room for one copy";
    EXPECT_EQ(t.flat[2].BatchDrawCount, 5);
  }
}

TEST_F(ModelBufferTest, DispatchWithoutAHardwareBackEndDoesNothing) {
  Backend.kind = KV_BACKEND_SOFTWARE;
  EXPECT_EQ(MV1_Backend_CreateBaseVertexBuffers(12345, 1, 0), 0);
  EXPECT_EQ(MV1_Backend_ReleaseBaseVertexBuffers(12345), 0);
  EXPECT_EQ(MV1_Backend_CreateModelVertexBuffers(12345, 0), 0);
  EXPECT_EQ(MV1_Backend_EndRender(), 0);
  EXPECT_EQ(MV1_Backend_UpdateShapeVertices(12345), 0);
  EXPECT_TRUE(device_.Calls.empty());
  // Direct3D 9's end and every back end's base termination do nothing.
  Backend.kind = KV_BACKEND_D3D9;
  EXPECT_EQ(MV1_Backend_EndRender(), 0);
  MV1_Backend_TerminateModelBase(nullptr);
  // Direct3D 11 looks the base up: an unknown handle fails.
  Backend.kind = KV_BACKEND_D3D11;
  EXPECT_EQ(MV1_Backend_CreateBaseVertexBuffers(12345, 1, 0), -1);
  MV1_D3D11_ReserveCommonBuffer(10);
  MV1_Backend_Terminate();
  EXPECT_EQ(MV1_D3D11_CommonBufferSize(), 0);
}

// A free-bone list skinned on the CPU: its cached copy lands in its block
// region; a second call for the same draw does nothing, a new mesh draw
// skins again; shapes give positions but not normals.
TEST_F(ModelBufferTest, FreeBoneListSkinnedIntoItsRegion) {
  TestBase t;
  t.Add(0, 0, 2, 3);  // a rigid list first, so the free one starts at vertex 2
  ModelBaseTriangleList& l = t.Add(0, 3, 2, 3);
  l.MaxBoneBlendCount = 2;
  uint8_t* v = t.vertexData.data();
  for (int i = 0; i < 2; ++i) {
    const float head[8] = {1.0f + i, 0, 0, 1, 0, 0, -1, 0};
    std::memcpy(v + i * 96, head, 32);
    const int32_t bone0 = 0, bone1 = 1;
    const float half = 0.5f;
    std::memcpy(v + i * 96 + 32, &bone0, 4);
    std::memcpy(v + i * 96 + 36, &half, 4);
    std::memcpy(v + i * 96 + 40, &bone1, 4);
    std::memcpy(v + i * 96 + 44, &half, 4);
  }
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D11_BuildBaseBuffersOf(base, 0), 0);
  t.frame.UseSkinBoneCount = 2;
  t.meshes[0].TriangleListCount = 2;
  t.meshes[0].TriangleLists = t.flat.data();
  ModelMatrixSlot bones[2] = {};
  bones[0].F = Matrix34T{{{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  bones[1].F = Matrix34T{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 4}}};
  ModelMatrixSlot* pointers[2] = {&bones[0], &bones[1]};
  ModelFrame frame{};
  frame.SkinBoneMatrixPointers = pointers;
  ModelTriangleList modelList{};
  const int savedPrecision = GraphicsSystem.modelMatrixDouble;
  GraphicsSystem.modelMatrixDouble = 0;
  ModelBufferBlock* block = t.Placement(1)->Block;
  context_.uploads.clear();
  context_.lefts.clear();
  ASSERT_EQ(MV1_D3D11_SkinFreeBoneList(&t.frame, &t.flat[1], &frame, &modelList), 0);
  ASSERT_EQ(context_.uploads.size(), 1u);
  EXPECT_EQ(context_.uploads[0].first, block->BackendPart.VertexBuffer);
  const std::vector<uint8_t>& bytes = context_.uploads[0].second;
  EXPECT_EQ(context_.lefts[0], 2u * 64) << "the region starts after the rigid list's two vertices";
  ASSERT_EQ(bytes.size(), size_t(2 * 64));
  float got[6];
  std::memcpy(got, &bytes[0], 24);
  // 0.5 (p + (2, 0, 0)) + 0.5 (-y, x, z + 4) at p = (1, 0, 0): (1.5, 0.5, 2).
  EXPECT_FLOAT_EQ(got[0], 1.5f);
  EXPECT_FLOAT_EQ(got[1], 0.5f);
  EXPECT_FLOAT_EQ(got[2], 2.0f);
  // The normal by the blend's cofactors (its inverse transpose times its
  // determinant 0.5): z by the x-y part's determinant, 0.5.
  EXPECT_FLOAT_EQ(got[5], -0.5f);
  EXPECT_EQ(MV1_D3D11_SkinFreeBoneList(&t.frame, &t.flat[1], &frame, &modelList), 0);
  EXPECT_EQ(context_.uploads.size(), 1u) << "already skinned for this draw";
  // The next draw of the mesh skins again, from the shape positions.
  float shaped[6] = {3, 0, 0, 0, 0, 0};
  ModelListShapeBuffers own{shaped, nullptr};
  modelList.BackendVertexBuffer = &own;
  MV1_D3D11_InvalidateCpuSkinning(&t.meshes[0]);
  ASSERT_EQ(MV1_D3D11_SkinFreeBoneList(&t.frame, &t.flat[1], &frame, &modelList), 0);
  ASSERT_EQ(context_.uploads.size(), 2u);
  std::memcpy(got, &context_.uploads[1].second[0], 24);
  EXPECT_FLOAT_EQ(got[0], 2.5f);
  EXPECT_FLOAT_EQ(got[1], 1.5f);
  EXPECT_FLOAT_EQ(got[5], -0.5f);
  GraphicsSystem.modelMatrixDouble = savedPrecision;
  MV1_D3D11_FreeTriangleListCpuVertices(&t.flat[1]);
  EXPECT_EQ(t.flat[1].BackendTempVertices, nullptr);
  MV1_D3D11_ReleaseBaseBuffersOf(base);
}

}  // namespace
}  // namespace d3d11test
