// Direct3D 9 model vertex buffers against a recording device whose buffers
// keep their bytes: chains by skinning kind, tangents and set count, strides
// and vertex codes, the bytes written (and the spare bytes of the plain
// layout left alone), batched bone slots, block splits, the device and
// shader-support conditions, building twice and a failed creation or lock
// undoing the build.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "FakeDirectX.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"
#include "ModelBufferTestBase.h"

namespace {

// Builds vertex and index buffers from small hand-made model bases and reads back the bytes the
// build wrote, all in memory. The fake device hands out buffers backed by byte vectors, the test
// base describes the meshes and lists, and the fixture points the library's global state at that
// device and puts it back afterwards. A test adds lists, calls Ready, builds, follows a list's
// placement to its block and checks the bytes there, then releases and asks the device whether
// anything is still held. New buffers are filled with the value below, which is how the tests
// recognise bytes that were left alone.
constexpr uint8_t kD9Untouched = 0xCD;

// A buffer whose Lock hands out its own bytes (filled with 0xCD first).
template <class Fake>
struct D9MemoryBuffer : Fake {
  std::vector<uint8_t> bytes;
  // Only locks that succeed are counted, so after a failed lock the two counts still match unless
  // the build also unlocks a buffer it never got.
  int locks = 0, unlocks = 0;
  // An index buffer has no vertex code, so the device stores its index format in fvf instead.
  DWORD usage = 0, fvf = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  // Points at the device's own result field and is read at each Lock, so a test can change the
  // outcome for buffers that already exist.
  HRESULT* lockResult = nullptr;
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override {
    // The base fake is called first, so a lock that is about to fail still passes through it.
    Fake::Lock(offset, size, data, flags);
    if (lockResult != nullptr && *lockResult != D3D_OK) return *lockResult;
    ++locks;
    *data = bytes.data() + offset;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    Fake::Unlock();
    ++unlocks;
    return D3D_OK;
  }
};
using D9MemoryVB = D9MemoryBuffer<Fake_IDirect3DVertexBuffer9>;
using D9MemoryIB = D9MemoryBuffer<Fake_IDirect3DIndexBuffer9>;

// Owns every buffer it makes through unique_ptr while the library sees plain pointers. A released
// buffer therefore stays alive, and its reference count, lock counts and bytes can still be read
// after the release.
struct D9BufferDevice : Fake_IDirect3DDevice9Ex {
  std::vector<std::unique_ptr<D9MemoryVB>> vertexBuffers;
  std::vector<std::unique_ptr<D9MemoryIB>> indexBuffers;
  HRESULT vertexLock = D3D_OK, indexLock = D3D_OK;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer9** buffer, HANDLE* shared) override {
    // The base fake decides the result; on failure the function returns before a memory buffer is
    // made, so a refused creation adds nothing to the list that AllReleased walks.
    const HRESULT r = Fake_IDirect3DDevice9Ex::CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
    if (r != D3D_OK) return r;
    auto made = std::make_unique<D9MemoryVB>();
    made->bytes.assign(length, kD9Untouched);
    made->usage = usage, made->fvf = fvf, made->pool = pool, made->lockResult = &vertexLock;
    *buffer = made.get();
    vertexBuffers.push_back(std::move(made));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer9** buffer, HANDLE* shared) override {
    const HRESULT r = Fake_IDirect3DDevice9Ex::CreateIndexBuffer(length, usage, format, pool, buffer, shared);
    if (r != D3D_OK) return r;
    auto made = std::make_unique<D9MemoryIB>();
    made->bytes.assign(length, kD9Untouched);
    made->usage = usage, made->fvf = static_cast<DWORD>(format), made->pool = pool, made->lockResult = &indexLock;
    *buffer = made.get();
    indexBuffers.push_back(std::move(made));
    return D3D_OK;
  }
  // Every buffer made so far released, and every lock unlocked.
  bool AllReleased() const {
    // The vectors are not emptied between builds, so this also covers buffers from earlier cases
    // of the same test.
    for (const auto& b : vertexBuffers)
      if (b->Refs != 0 || b->locks != b->unlocks) return false;
    for (const auto& b : indexBuffers)
      if (b->Refs != 0 || b->locks != b->unlocks) return false;
    return true;
  }
};

struct D9TestBase : ModelBufferTestBase {
  using ModelBufferTestBase::ModelBufferTestBase;
  std::vector<uint8_t> threeSets;
  // Meshes 0 and 1 get three coordinate sets: set k of vertex i = (i + k / 10, k).
  void GiveThreeSets() {
    // 20 bytes ahead of the coordinates plus three sets of two floats: 20 + 24 = 44 bytes a
    // vertex.
    const int stride = 20 + 4 * 3 * 2;
    threeSets.assign(4 * stride, 0);
    for (int i = 0; i < 4; ++i) {
      // The source vertices are 28 bytes apart and hold one set; only the 20 bytes before it are
      // taken over, and the loop below fills in the three new sets.
      std::memcpy(&threeSets[i * stride], &meshVertices[i * 28], 20);
      auto* v = reinterpret_cast<ModelBaseMeshVertex*>(&threeSets[i * stride]);
      for (int k = 0; k < 3; ++k) v->UVs[2 * k] = float(i) + 0.1f * float(k), v->UVs[2 * k + 1] = float(k);
    }
    // Both meshes share the one array, which must keep its size while they point into it. Count,
    // stride and pointer have to change together, or the build would step through the data
    // wrongly.
    for (int m = 0; m < 2; ++m) {
      meshes[m].UVSetCount = 3;
      meshes[m].VertexStride = stride;
      meshes[m].Vertices = reinterpret_cast<ModelBaseMeshVertex*>(threeSets.data());
    }
  }
  const D3D9ListPlacement* Placement(int i) const {
    // This is the raw pointer, null for a list without a placement record. A record may also exist
    // with a null block, a case that MV1_D3D9_PlacementOf reports as null, so tests use this one
    // to tell the two apart.
    return static_cast<const D3D9ListPlacement*>(flat[i].BackendVertexBuffer);
  }
};

class ModelD3D9BufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedObjects_ = DirectX;
    // Copies the whole global state, so a test may change any field of it without affecting the
    // tests that run later.
    savedGraphics_ = std::make_unique<GraphicsSystemState>(GraphicsSystem);
    savedInfo_ = D3D9Device;
    DirectX.Device9 = &device_;
    GraphicsSystem.hardwareRendering = 1;
    GraphicsSystem.shaderSupport = 1;
    D3D9Device.hardwareVertexProcessing = 1;
    D3D9Device.vertexShader20 = 1;
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the global device pointer is off device_
    // before that object goes away.
    D3D9Device = savedInfo_;
    GraphicsSystem = *savedGraphics_;
    DirectX = savedObjects_;
  }
  // The downcast holds because each buffer in a block came from device_, which makes nothing but
  // memory buffers.
  D9MemoryVB* VertexBufferOf(const D3D9ListPlacement* p) { return static_cast<D9MemoryVB*>(p->block->vertexBuffer); }
  D9MemoryIB* IndexBufferOf(const D3D9ListPlacement* p) { return static_cast<D9MemoryIB*>(p->block->indexBuffer); }
  static float FloatAt(const std::vector<uint8_t>& bytes, size_t at) {
    float v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  // Number of blocks in one chain: s is the skinning kind, t is 1 with tangents, and g is the
  // coordinate set count, where a single set is counted as 2.
  static int Chain(const ModelBaseHandleData* base, int s, int t, int g) {
    return base->BackendVertexBuffers.Count[s][t][g];
  }

  graphicstest::LogScope log_;
  D9BufferDevice device_;
  DirectXObjects savedObjects_;
  std::unique_ptr<GraphicsSystemState> savedGraphics_;
  D3D9DeviceInfo savedInfo_{};
};

TEST_F(ModelD3D9BufferTest, StridesAndVertexCodesAtThreeSets) {
  D9TestBase t;
  t.GiveThreeSets();
  // The order of adding matters: mesh 0 without tangents gives lists 0 to 2 and mesh 1 with
  // tangents gives 3 to 5, so the loop below recovers the layout from i / 3 and i % 3.
  for (int mesh = 0; mesh < 2; ++mesh)
    for (int type = 0; type < 3; ++type) t.Add(mesh, type, 4, 3).UseBoneCount = 3;
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(base->BackendVertexBuffers.Ready, 1);
  // Each stride ends in 3 x 16 = 48 bytes of coordinates. Without tangents the part before them is
  // 32, 52 or 72 bytes, with tangents 56, 76 or 96. The first layout adds 32 spare bytes: 32 + 48
  // + 32 = 112.
  const int strides[2][3] = {{112, 100, 120}, {104, 124, 144}};
  // The code describes only 80 bytes: position 12, normal 12, two colours of 4 and three sets of
  // four floats. The stride of 112 is larger by the spare bytes.
  const uint32_t plainCode = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 3u << D3DFVF_TEXCOUNT_SHIFT |
                             D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1) | D3DFVF_TEXCOORDSIZE4(2);
  for (int i = 0; i < 6; ++i) {
    const int tangent = i / 3, s = i % 3;
    SCOPED_TRACE("layout s" + std::to_string(s) + " t" + std::to_string(tangent));
    const D3D9ListPlacement* p = t.Placement(i);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->block, nullptr);
    EXPECT_EQ(Chain(base, s, tangent, 3), 1);
    EXPECT_EQ(p->block->stride, strides[tangent][s]);
    const D9MemoryVB* vb = VertexBufferOf(p);
    EXPECT_EQ(vb->bytes.size(), size_t(strides[tangent][s]) * 4);
    EXPECT_EQ(vb->fvf, s == 0 && tangent == 0 ? plainCode : 0u);
    EXPECT_EQ(vb->usage, DWORD(D3DUSAGE_WRITEONLY));
    EXPECT_EQ(vb->pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(vb->locks, 1);
    EXPECT_EQ(vb->unlocks, 1);
    const D9MemoryIB* ib = IndexBufferOf(p);
    EXPECT_EQ(ib->bytes.size(), 3u * 2);
    EXPECT_EQ(ib->fvf, DWORD(D3DFMT_INDEX16));
    // The three sets of vertex 2 close each record (u, v, 1, 1); the plain
    // layout's 32 spare bytes after them are never written.
    const int spare = s == 0 && tangent == 0 ? 32 : 0;
    // Start of the sets in vertex 2, counted back from the end of its record. For the plain layout
    // that is 224 + 112 - 32 - 48 = 256, for four bones 200 + 100 - 48 = 252.
    const size_t sets = size_t(2) * strides[tangent][s] + strides[tangent][s] - spare - 48;
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(FloatAt(vb->bytes, sets + 16 * k), 2.0f + 0.1f * k);
      EXPECT_EQ(FloatAt(vb->bytes, sets + 16 * k + 4), float(k));
      EXPECT_EQ(FloatAt(vb->bytes, sets + 16 * k + 8), 1.0f);
      EXPECT_EQ(FloatAt(vb->bytes, sets + 16 * k + 12), 1.0f);
    }
    for (int v = 0; v < 4; ++v)
      for (int b = 0; b < spare; ++b)
        EXPECT_EQ(vb->bytes[size_t(v + 1) * strides[tangent][s] - spare + b], kD9Untouched) << v << " " << b;
  }
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  EXPECT_TRUE(device_.AllReleased());
}

// Fields by layout: a four-bone vertex (s1 t0) and a normal-mapped rigid one
// (s0 t1), one coordinate set counted as two.
TEST_F(ModelD3D9BufferTest, FieldsOfTheLayouts) {
  D9TestBase t;
  ModelBaseTriangleList& skinned = t.Add(0, 1, 4, 3);
  skinned.UseBoneCount = 4;
  uint8_t* v = t.vertexData.data();
  // A skinned source vertex takes 48 bytes here: four weights first, the position at 16 and four
  // bone bytes at 44. The written vertex has another order, with position, slots and then weights,
  // so a plain copy would fail the checks below.
  for (int i = 0; i < 4; ++i) {
    const float w[4] = {0.5f, 0.25f, 0.25f, 0};
    const float position[3] = {float(i), 7, 8};
    std::memcpy(v + i * 48, w, 16);
    std::memcpy(v + i * 48 + 16, position, 12);
    v[i * 48 + 44] = 0, v[i * 48 + 45] = 1, v[i * 48 + 46] = 2, v[i * 48 + 47] = 3;
  }
  // Mesh 1 has the normal map, so this rigid list lands in the layout with tangents and in a
  // different block from the skinned one.
  t.Add(1, 0, 2, 3);
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(Chain(base, 1, 0, 2), 1) << "one set lands in G = 2";
  const std::vector<uint8_t>& s = VertexBufferOf(t.Placement(0))->bytes;
  const size_t at = 2 * 84;  // vertex 2, stride 52 + 32
  EXPECT_EQ(FloatAt(s, at), 2.0f);
  EXPECT_EQ(FloatAt(s, at + 8), 8.0f);
  // Bone numbers are stored times three: 0, 1, 2, 3 become 0, 3, 6, 9.
  const uint8_t slots[4] = {0, 3, 6, 9};
  EXPECT_EQ(std::memcmp(&s[at + 12], slots, 4), 0);
  EXPECT_EQ(FloatAt(s, at + 16), 0.5f);
  EXPECT_EQ(FloatAt(s, at + 20), 0.25f);
  // The normal starts at 32, after position (12), slots (4) and weights (16), and its z is 8
  // further on.
  EXPECT_EQ(FloatAt(s, at + 32 + 8), -3.0f) << "normal of vertex 2";
  const uint8_t colours[8] = {0x12, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  EXPECT_EQ(std::memcmp(&s[at + 44], colours, 8), 0) << "colours as stored";
  const float sets[8] = {0.5f, 0.5f, 1, 1, 0.5f, 0.5f, 1, 1};
  EXPECT_EQ(std::memcmp(&s[at + 52], sets, 32), 0) << "set 1 repeats set 0";
  // Tangent, binormal, normal at 12, 24, 36 of the s0 t1 layout.
  const std::vector<uint8_t>& r = VertexBufferOf(t.Placement(1))->bytes;
  ASSERT_EQ(r.size(), size_t(2) * (56 + 32));
  // Vertex 1 begins at byte 88. The three checks read tangent x (12), binormal y (24 + 4) and
  // normal z (36 + 8), so swapped vectors would show up.
  EXPECT_EQ(FloatAt(r, 88 + 12), 1.0f);
  EXPECT_EQ(FloatAt(r, 88 + 28), 1.0f);
  EXPECT_EQ(FloatAt(r, 88 + 44), -2.0f);
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  EXPECT_TRUE(device_.AllReleased());
}

TEST_F(ModelD3D9BufferTest, BatchedCopiesMoveBoneSlotsAndIndices) {
  D9TestBase t;
  // Two vertices, three triangle indices and three outline indices, to be repeated three times
  // with five bones per copy.
  ModelBaseTriangleList& l = t.Add(0, 1, 2, 3, 3);
  l.UseBoneCount = 5;
  l.BatchDrawCount = 3;
  uint8_t* v = t.vertexData.data();
  for (int i = 0; i < 2; ++i) v[i * 48 + 44] = 0, v[i * 48 + 45] = 1, v[i * 48 + 46] = 4, v[i * 48 + 47] = 0;
  t.Add(0, 0, 2, 3).BatchDrawCount = 2;
  t.base.BatchDrawEnabled = 1;
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  ASSERT_EQ(t.Placement(0)->block, t.Placement(1)->block) << "a batched rigid list takes the four-weight layout";
  const std::vector<uint8_t>& bytes = VertexBufferOf(t.Placement(0))->bytes;
  const size_t stride = 84;
  // Copy k adds 5k to each slot before tripling, even to slots whose weight is zero. Slot 4 in
  // copy 2 becomes (4 + 10) x 3 = 42. The vertex looked at is the second one of each copy.
  for (int k = 0; k < 3; ++k) {
    const uint8_t want[4] = {uint8_t(5 * k * 3), uint8_t((1 + 5 * k) * 3), uint8_t((4 + 5 * k) * 3),
                             uint8_t(5 * k * 3)};
    EXPECT_EQ(std::memcmp(&bytes[(k * 2 + 1) * stride + 12], want, 4), 0) << "copy " << k;
  }
  EXPECT_EQ(bytes[5 * stride + 13], 33) << "copy 2 maps slot 1 to (1 + 10) x 3";
  // The rigid list follows the 3 x 2 = 6 vertices of the first. It has no bones of its own, so
  // copy k is bound to bone k alone with weight 1, stored as 3k.
  for (int k = 0; k < 2; ++k) {
    const size_t at = (6 + k * 2) * stride;
    EXPECT_EQ(bytes[at + 12], 3 * k);
    EXPECT_EQ(FloatAt(bytes, at + 16), 1.0f);
    EXPECT_EQ(FloatAt(bytes, at + 20), 0.0f);
  }
  // Triangle copies, then outline copies, each k x 2 further on.
  const std::vector<uint8_t>& idx = IndexBufferOf(t.Placement(0))->bytes;
  // Three copies of three triangle indices come first, so the outline copies start at 9.
  EXPECT_EQ(t.Placement(0)->firstOutlineIndex, 9);
  // Both read copy 2, whose indices are raised by 2 x 2 = 4: source indices 0 and 2 give 4 and 6,
  // and outline index 1 gives 5.
  uint16_t third[3], outline[3];
  std::memcpy(third, &idx[6 * 2], 6);
  std::memcpy(outline, &idx[(9 + 6) * 2], 6);
  EXPECT_EQ(third[0], 4);
  EXPECT_EQ(third[2], 6);
  EXPECT_EQ(outline[1], 5);
  // The first list takes 9 triangle and 9 outline indices.
  EXPECT_EQ(t.Placement(1)->firstIndex, 18);
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  EXPECT_TRUE(device_.AllReleased());
}

// No buffers at all: a base of free-bone lists, a device without
// shader-capable vertex processing and vertex shader 2.0, software drawing.
TEST_F(ModelD3D9BufferTest, BasesAndDevicesThatGetNoBuffers) {
  struct Case {
    const char* what;
    int listType, hardwareVP, vs20, hardware;
  };
  const Case cases[] = {
      {"all free-bone lists", 3, 1, 1, 1},
      {"neither vertex processing nor vertex shader 2.0", 0, 0, 0, 1},
      {"software drawing", 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D9TestBase t;
    t.Add(0, c.listType, 4, 3);
    t.Add(1, c.listType, 4, 3);
    ModelBaseHandleData* base = t.Ready();
    D3D9Device.hardwareVertexProcessing = c.hardwareVP;
    D3D9Device.vertexShader20 = c.vs20;
    GraphicsSystem.hardwareRendering = c.hardware;
    // Only the free-bone case gets as far as walking the lists. In the other two the device
    // conditions stop the build first, which is shown by passing handle 0 and still getting 0
    // back.
    if (c.hardware && (c.hardwareVP || c.vs20))
      EXPECT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
    else
      EXPECT_EQ(MV1_D3D9_BuildBaseBuffers(0, 1, 0), 0) << "0 before the handle is looked at";
    EXPECT_TRUE(device_.vertexBuffers.empty());
    EXPECT_EQ(t.Placement(0), nullptr);
    MV1_D3D9_ReleaseBaseBuffersOf(base);
  }
}

TEST_F(ModelD3D9BufferTest, WithoutShaderSupportOnlyThePlainLayoutStays) {
  GraphicsSystem.shaderSupport = 0;
  D9TestBase t;
  t.Add(0, 0, 4, 3);
  // Lists 1 to 3 each need something the plain layout lacks: four bone weights, tangents from mesh
  // 1, and eight weights.
  t.Add(0, 1, 4, 3).UseBoneCount = 2;
  t.Add(1, 0, 4, 3);
  t.Add(0, 2, 4, 3).UseBoneCount = 2;
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(device_.vertexBuffers.size(), 1u);
  EXPECT_EQ(device_.indexBuffers.size(), 1u);
  ASSERT_NE(MV1_D3D9_PlacementOf(&t.flat[0]), nullptr);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(MV1_D3D9_PlacementOf(&t.flat[i]), nullptr) << i;
    // The record exists but has no block, unlike an empty list, which gets no record at all.
    EXPECT_EQ(t.Placement(i)->block, nullptr) << i;
  }
  EXPECT_EQ(Chain(base, 1, 0, 2) + Chain(base, 0, 1, 2) + Chain(base, 2, 0, 2), 0);
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  EXPECT_TRUE(device_.AllReleased());
}

TEST_F(ModelD3D9BufferTest, BlocksSplitAtTheirLimitsAndAnOversizedListStandsAlone) {
  // The arguments size the shared source data: 400,000 vertices and 4 indices, enough for the
  // largest list below.
  D9TestBase t(400000, 4);
  t.Add(0, 0, 200000, 3);
  t.Add(0, 0, 193215, 3);  // 393,215 in the block: still fits
  t.Add(0, 0, 1, 3);       // would reach 393,216: a new block
  t.Add(0, 0, 400000, 3);  // too large for any block: one of its own
  t.Add(0, 0, 1, 3);
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  // The blocks hold lists 0 and 1, then 2, then 3, then 4. The last list needs a new one because
  // nothing is added after an oversized list.
  EXPECT_EQ(Chain(base, 0, 0, 2), 4);
  EXPECT_EQ(t.Placement(1)->block, t.Placement(0)->block);
  EXPECT_EQ(t.Placement(1)->firstVertex, 200000);
  EXPECT_NE(t.Placement(2)->block, t.Placement(1)->block);
  EXPECT_EQ(t.Placement(2)->firstVertex, 0);
  EXPECT_NE(t.Placement(3)->block, t.Placement(2)->block);
  // 96 bytes is the plain stride with two sets: 32 + 32 + 32 spare.
  EXPECT_EQ(VertexBufferOf(t.Placement(3))->bytes.size(), size_t(400000) * 96);
  EXPECT_NE(t.Placement(4)->block, t.Placement(3)->block);
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  // By indices: twelve lists of 65,000 fill 780,000; the thirteenth would
  // reach 845,000.
  D9TestBase u(4, 65000);
  // One vertex per list keeps the vertex limit out of play, so only the index count can cause the
  // split.
  for (int i = 0; i < 13; ++i) u.Add(0, 0, 1, 65000);
  base = u.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(Chain(base, 0, 0, 2), 2);
  EXPECT_EQ(u.Placement(11)->firstIndex, 11 * 65000);
  EXPECT_EQ(u.Placement(12)->firstIndex, 0);
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  EXPECT_TRUE(device_.AllReleased());
}

TEST_F(ModelD3D9BufferTest, BuildingTwiceAndReleasingWithoutBuffers) {
  D9TestBase t;
  t.Add(0, 0, 4, 3);
  ModelBaseHandleData* base = t.Ready();
  EXPECT_EQ(MV1_D3D9_ReleaseBaseBuffersOf(base), 0) << "nothing built";
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  // Taken after the first build; an equal count later shows that the second build made no further
  // recorded call on the device.
  const size_t calls = device_.Calls.size();
  EXPECT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(device_.Calls.size(), calls) << "the second build touches nothing";
  EXPECT_EQ(MV1_D3D9_ReleaseBaseBuffersOf(base), 0);
  EXPECT_EQ(base->BackendVertexBuffers.Ready, 0);
  EXPECT_EQ(t.flat[0].BackendVertexBuffer, nullptr);
  EXPECT_EQ(MV1_D3D9_ReleaseBaseBuffersOf(base), 0);
  EXPECT_TRUE(device_.AllReleased());
}

// A failed creation or lock, or a size the device cannot take, undoes the
// whole build: every buffer unlocked and released, no list placed (so every
// list draws on the fixed-function path); a later build succeeds.
TEST_F(ModelD3D9BufferTest, AFailureUndoesTheBuild) {
  struct Case {
    const char* what;
    const char* failingCreate;
    // A pointer to the device's result field, so one table can choose which kind of lock fails.
    HRESULT D9BufferDevice::*failingLock;
    bool oversized;
  };
  const Case cases[] = {
      {"vertex buffer creation", "CreateVertexBuffer", nullptr, false},
      {"index buffer creation", "CreateIndexBuffer", nullptr, false},
      {"vertex buffer lock", nullptr, &D9BufferDevice::vertexLock, false},
      {"index buffer lock", nullptr, &D9BufferDevice::indexLock, false},
      {"more bytes than a buffer holds", nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D9TestBase t;
    t.Add(0, 0, 4, 3);
    t.Add(0, 1, 4, 3).UseBoneCount = 2;
    if (c.oversized) {
      ModelBaseTriangleList& big = t.Add(0, 2, 60000, 3);
      big.UseBoneCount = 1;
      // 60,000,000 x 104 is 6,240,000,000 bytes, more than the 32-bit length of a Direct3D 9
      // buffer can express.
      big.BatchDrawCount = 1000;  // 60,000,000 vertices of 104 bytes
      t.base.BatchDrawEnabled = 1;
      // With batching on for the whole base, lists left at zero copies are raised to one, so the
      // oversized list is the only unusual one.
      for (ModelBaseTriangleList& l : t.lists) l.BatchDrawCount = l.BatchDrawCount > 0 ? l.BatchDrawCount : 1;
    }
    ModelBaseHandleData* base = t.Ready();
    if (c.failingCreate != nullptr) device_.Results[c.failingCreate] = D3DERR_OUTOFVIDEOMEMORY;
    if (c.failingLock != nullptr) device_.*c.failingLock = D3DERR_INVALIDCALL;
    EXPECT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), -1);
    EXPECT_EQ(base->BackendVertexBuffers.Ready, 0);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(Chain(base, s, 0, 2), 0);
    for (size_t i = 0; i < t.flat.size(); ++i) EXPECT_EQ(MV1_D3D9_PlacementOf(&t.flat[i]), nullptr);
    EXPECT_TRUE(device_.AllReleased());
    device_.Results.clear();
    // The results stay set until changed, so both must be cleared before the retry and before the
    // next case.
    device_.vertexLock = device_.indexLock = D3D_OK;
    // The oversized base would fail again, since its size is the cause and not a result set on the
    // device.
    if (!c.oversized) {
      EXPECT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
      EXPECT_NE(MV1_D3D9_PlacementOf(&t.flat[1]), nullptr);
    }
    MV1_D3D9_ReleaseBaseBuffersOf(base);
    EXPECT_TRUE(device_.AllReleased());
  }
}

// Empty lists get no block space (and no instance copies).
TEST_F(ModelD3D9BufferTest, EmptyListsGetNoSpace) {
  D9TestBase t;
  t.Add(0, 2, 0, 0);
  t.Add(0, 0, 4, 3);
  // Has four vertices but no indices, so it counts as empty in spite of its five copies.
  t.Add(0, 0, 4, 0).BatchDrawCount = 5;
  ModelBaseHandleData* base = t.Ready();
  ASSERT_EQ(MV1_D3D9_BuildBaseBuffersOf(base, 0), 0);
  EXPECT_EQ(Chain(base, 2, 0, 2), 0);
  EXPECT_EQ(t.Placement(0), nullptr);
  EXPECT_EQ(t.Placement(2), nullptr);
  // Exactly the four vertices of list 1; the vertices of list 2, once or five times, would make
  // the buffer larger.
  EXPECT_EQ(VertexBufferOf(t.Placement(1))->bytes.size(), 4u * 96);
  MV1_D3D9_ReleaseBaseBuffersOf(base);
  EXPECT_TRUE(device_.AllReleased());
}

}  // namespace
