// The Direct3D 11 model vertex writer, the model code's scratch memory and
// the CPU skinning of free-bone vertices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "KvModel.h"
#include "KvModelD3D11.h"
#include "KvVectorMath.h"

namespace {

TEST(ModelD3D11Vertex, SizesByTangentAndSkinning) {
  const int want[2][4] = {{64, 84, 104, 64}, {88, 108, 128, 88}};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(MV1_D3D11_VertexSize(t, k), want[t][k]) << t << " " << k;
}

float FloatAt(const uint8_t* p, int offset) {
  float f;
  std::memcpy(&f, p + offset, 4);
  return f;
}

TEST(ModelD3D11Vertex, WritesColoursCoordinatesAndBoneSlots) {
  uint8_t bytes[160];
  std::memset(bytes, 0xCD, sizeof bytes);
  const Vector3F position{1, 2, 3}, normal{0, 1, 0}, tangent{1, 0, 0}, binormal{0, 0, 1};
  const uint8_t diffuse[4] = {10, 20, 30, 40}, specular[4] = {50, 60, 70, 80};  // blue, green, red, alpha
  const float uv0[2] = {0.25f, 0.75f};
  const uint8_t slots0[4] = {0, 1, 2, 85}, slots1[4] = {4, 5, 6, 7};
  const float weights0[4] = {0.5f, 0.25f, 0.125f, 0.125f}, weights1[4] = {0, 0, 0, 0};
  uint8_t* end = MV1_D3D11_WriteVertex(bytes, &position, &normal, diffuse, specular, uv0, nullptr, &tangent,
                                       &binormal, slots0, weights0, slots1, weights1);
  EXPECT_EQ(end - bytes, MV1_D3D11_VertexSize(1, 2));
  EXPECT_EQ(FloatAt(bytes, 4), 2.0f);
  EXPECT_EQ(FloatAt(bytes, 16), 1.0f);
  const uint8_t rgba[8] = {30, 20, 10, 40, 70, 60, 50, 80};
  EXPECT_EQ(std::memcmp(bytes + 24, rgba, 8), 0);
  // Set 1 repeats set 0; both end in 1, 1.
  const float sets[8] = {0.25f, 0.75f, 1, 1, 0.25f, 0.75f, 1, 1};
  EXPECT_EQ(std::memcmp(bytes + 32, sets, 32), 0);
  EXPECT_EQ(FloatAt(bytes, 64), 1.0f);
  EXPECT_EQ(FloatAt(bytes, 84), 1.0f);
  const uint8_t indices0[4] = {0, 3, 6, 255}, indices1[4] = {12, 15, 18, 21};
  EXPECT_EQ(std::memcmp(bytes + 88, indices0, 4), 0);
  EXPECT_EQ(FloatAt(bytes, 92), 0.5f);
  EXPECT_EQ(std::memcmp(bytes + 108, indices1, 4), 0);
  EXPECT_EQ(bytes[128], 0xCD) << "nothing written past the vertex";
  // Without coordinates both sets are (0, 0, 1, 1); without tangents or bones
  // the vertex ends at 64.
  end = MV1_D3D11_WriteVertex(bytes, &position, &normal, diffuse, specular, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(end - bytes, 64);
  const float none[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(std::memcmp(bytes + 32, none, 32), 0);
  // Four bones without tangents: indices at 64.
  end = MV1_D3D11_WriteVertex(bytes, &position, &normal, diffuse, specular, uv0, uv0, nullptr, nullptr, slots0,
                              weights0, nullptr, nullptr);
  EXPECT_EQ(end - bytes, 84);
  EXPECT_EQ(std::memcmp(bytes + 64, indices0, 4), 0);
}

TEST(ModelD3D11CommonBuffer, GrowsWithSpareAndNeverShrinks) {
  graphicstest::LogScope log;
  MV1_D3D11_FreeCommonBuffer();
  EXPECT_EQ(MV1_D3D11_ReserveCommonBuffer(1), 0);
  EXPECT_EQ(MV1_D3D11_CommonBufferSize(), 16400);
  void* block = MV1_D3D11_CommonBuffer();
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(MV1_D3D11_ReserveCommonBuffer(16400), 0);
  EXPECT_EQ(MV1_D3D11_CommonBuffer(), block) << "a request that fits keeps the block";
  EXPECT_EQ(MV1_D3D11_ReserveCommonBuffer(16401), 0);
  EXPECT_EQ(MV1_D3D11_CommonBufferSize(), (16401 + 16384 + 15) / 16 * 16);
  // A size whose spare would overflow fails with the message and leaves nothing.
  EXPECT_EQ(MV1_D3D11_ReserveCommonBuffer(INT64_MAX - 10), -1);
  EXPECT_EQ(MV1_D3D11_CommonBufferSize(), 0);
  EXPECT_EQ(MV1_D3D11_CommonBuffer(), nullptr);
  EXPECT_NE(log.Text().find("モデル処理用の汎用バッファの作成に失敗しました"), std::string::npos);
  EXPECT_EQ(MV1_D3D11_EndModelDrawing(), 0);
  EXPECT_EQ(MV1_D3D11_CommonBufferSize(), 0);
}

// Free-bone vertices of stride 64: position, 1, normal, 0, four pairs.
struct FreeVertex {
  float position[4];
  float normal[4];
  struct {
    int32_t index;
    float weight;
  } pairs[4];
};
static_assert(sizeof(FreeVertex) == 64);

Matrix34T Translate(float x, float y, float z, float scale = 1) {
  return Matrix34T{{{scale, 0, 0, x}, {0, scale, 0, y}, {0, 0, scale, z}}};
}

struct Skinned {
  float position[3], normal[3];
};

TEST(ModelD3D11Skinning, FirstWeightOneAndHalfAndHalf) {
  const Matrix34T a = Translate(1, 0, 0, 2), b = Translate(0, 4, 0), c = Translate(0, 0, 100);
  const Matrix34T* bones[3] = {&a, &b, &c};
  FreeVertex v[3] = {};
  for (FreeVertex& x : v) {
    x.position[0] = 1, x.position[1] = 1, x.position[2] = 1, x.position[3] = 1;
    x.normal[0] = 0, x.normal[1] = 0, x.normal[2] = 1;
  }
  v[0].pairs[0] = {0, 1.0f};  // weight 1 ignores the rest
  v[0].pairs[1] = {2, 0.5f};
  v[1].pairs[0] = {0, 0.5f};  // the average of a and b
  v[1].pairs[1] = {1, 0.5f};
  v[1].pairs[2] = {-1, 0};
  v[1].pairs[3] = {2, 1.0f};  // after the end
  v[2].pairs[0] = {1, 0.5f};  // an index outside the table and a zero weight count for nothing
  v[2].pairs[1] = {7, 0.5f};
  v[2].pairs[2] = {2, 0.0f};
  v[2].pairs[3] = {0, 0.5f};
  Skinned out[3];
  MV1_D3D11_SkinFreeBoneVertices(reinterpret_cast<const uint8_t*>(v), 64, 3, 4, bones, 3, nullptr,
                                 reinterpret_cast<uint8_t*>(out), sizeof(Skinned));
  EXPECT_FLOAT_EQ(out[0].position[0], 3.0f);
  EXPECT_FLOAT_EQ(out[0].position[2], 2.0f);
  // Normals by the cofactors of the blend's 3 x 3 part (its inverse
  // transpose times its determinant): the vertex program makes them unit
  // length.
  EXPECT_FLOAT_EQ(out[0].normal[2], 4.0f);
  // (0.5 (2p + (1, 0, 0)) + 0.5 (p + (0, 4, 0))) at p = (1, 1, 1).
  EXPECT_FLOAT_EQ(out[1].position[0], 2.0f);
  EXPECT_FLOAT_EQ(out[1].position[1], 3.5f);
  EXPECT_FLOAT_EQ(out[1].position[2], 1.5f);
  EXPECT_FLOAT_EQ(out[1].normal[2], 1.5f * 1.5f);
  EXPECT_FLOAT_EQ(out[2].position[0], 2.0f);
  EXPECT_FLOAT_EQ(out[2].position[1], 3.5f);
  // Only two pairs read: the third vertex's last pair drops out.
  MV1_D3D11_SkinFreeBoneVertices(reinterpret_cast<const uint8_t*>(v + 2), 64, 1, 2, bones, 3, nullptr,
                                 reinterpret_cast<uint8_t*>(out), sizeof(Skinned));
  EXPECT_FLOAT_EQ(out[0].position[1], 2.5f);
  EXPECT_FLOAT_EQ(out[0].position[0], 0.5f);
}

TEST(ModelD3D11Skinning, ShapePositionsWithUnshapedNormalsAndDoubleBones) {
  const Matrix34TD a{{{1, 0, 0, 0.1}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const Matrix34TD b{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0.3}}};
  const Matrix34TD* bones[2] = {&a, &b};
  FreeVertex v{};
  v.position[0] = 1;
  v.position[3] = 1;
  v.normal[0] = 1;
  v.pairs[0] = {0, 0.25f};
  v.pairs[1] = {1, 0.75f};
  const float shaped[3] = {2, 0, 0};
  Skinned out{};
  MV1_D3D11_SkinFreeBoneVerticesD(reinterpret_cast<const uint8_t*>(&v), 64, 1, 4, bones, 2, shaped,
                                  reinterpret_cast<uint8_t*>(&out), sizeof out);
  // M = 0.25 a + 0.75 b; position from the shape, normal from the list. M's
  // 3 x 3 part turns and scales the x-y plane alike and keeps z: its
  // cofactors (rows (0.25, -0.75, 0), (0.75, 0.25, 0), (0, 0, 0.625)) carry
  // (1, 0, 0) to (0.25, 0.75, 0).
  EXPECT_NEAR(out.position[0], 0.25 * 2 + 0.25 * 0.1, 1e-6);
  EXPECT_NEAR(out.position[1], 0.75 * 2, 1e-6);
  EXPECT_NEAR(out.position[2], 0.75 * 0.3, 1e-6);
  EXPECT_NEAR(out.normal[0], 0.25, 1e-6);
  EXPECT_NEAR(out.normal[1], 0.75, 1e-6);
}

}  // namespace
