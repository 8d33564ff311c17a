// Korvan: the set-up every freshly built model base goes through: the rest
// pose of each frame as matrices, each mesh's opacity verdict, the limits of
// batched drawing, the triangle-list vertex arrays in the layouts the back
// ends upload, the toon outline triangles, and the tangents and binormals
// of normal-mapped meshes.
#include <cmath>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "KvGraphics.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvVectorMathTwin.h"

static bool ScaleIsUnit(float s) { return !(s < 0.99999988f || s > 1.0000001f); }

void MV1_SetupBaseInitialMatrices(ModelBaseHandleData* base) {
  for (int i = 0; i < base->FrameCount; i++) {
    ModelBaseFrame& f = base->Frames[i];
    f.ScaleNotUnit = (ScaleIsUnit(f.Scale.x) && ScaleIsUnit(f.Scale.y) && ScaleIsUnit(f.Scale.z)) ? 0 : 1;
    const bool pre = (f.Flags & 4) != 0, post = (f.Flags & 8) != 0;
    Matrix34T local;
    if (pre || post || f.Rotate.x != 0.0f || f.Rotate.y != 0.0f || f.Rotate.z != 0.0f || f.ScaleNotUnit) {
      Matrix4F m;
      ReadModel_BuildFrameMatrix(pre ? &f.PreRotate : nullptr, &f.Rotate, post ? &f.PostRotate : nullptr, &f.Scale,
                                 &f.Translate, nullptr, &m, f.RotateOrder);
      Matrix_ToMatrix34TF(&local, &m);
      f.LocalMatrixType = 2;
    } else {
      Matrix4F m = Mat_Identity();
      Matrix_ToMatrix34TF(&local, &m);
      f.LocalMatrixType = 0;
      if (f.Translate.x != 0.0f || f.Translate.y != 0.0f || f.Translate.z != 0.0f) {
        local.m[0][3] = f.Translate.x;
        local.m[1][3] = f.Translate.y;
        local.m[2][3] = f.Translate.z;
        f.LocalMatrixType = 1;
      }
    }
    f.InitialLocalMatrix = local;
    if (f.Parent != nullptr) {
      Matrix34T_Multiply(&f.InitialWorldMatrix, &local, &f.Parent->InitialWorldMatrix);
    } else {
      f.InitialWorldMatrix = local;
    }
    Matrix4F world, inverse;
    Matrix34TF_ToMatrix(&world, &f.InitialWorldMatrix);
    if (Mat_MakeInverse(&inverse, &world) == 0) {
      Matrix_ToMatrix34TF(&f.InitialWorldInverseMatrix, &inverse);
    } else {
      f.InitialWorldInverseMatrix = f.InitialWorldMatrix;
    }
  }
}

void MV1_SetupBaseMeshTransparency(ModelBaseHandleData* base) {
  for (int i = 0; i < base->MeshCount; i++) {
    ModelBaseMesh& mesh = base->Meshes[i];
    const ModelBaseMaterial* mat = mesh.Material;
    mesh.SemiTransparent = 1;
    if (mat == nullptr || mat->DrawBlendMode != 1 || mat->DrawBlendParameter != 255) continue;
    if (mesh.UseVertexDiffuseColor ? mesh.VertexAlphaSemiTransparent != 0 : mat->DiffuseColor.a != 1.0f) continue;
    if (mat->DiffuseLayerCount != 0) {
      int texture = mat->DiffuseLayers[0].Texture;
      if (texture < 0 || texture >= base->TextureCount || base->Textures[texture].SemiTransparent != 0) continue;
    }
    mesh.SemiTransparent = 0;
  }
}

void MV1_SetupBaseBatchDrawInfo(ModelBaseHandleData* base) {
  if (base->TriangleListCount == 0 || !GraphicsSystem.shaderSupport || base->FreeVertexFill > 0 ||
      base->ShapeCount > 0) {
    base->BatchDrawEnabled = 0;
    return;
  }
  base->BatchMaxVertexCount = base->BatchMaxIndexCount = base->BatchMaxBoneCount = 0;
  base->BatchMinVertexCount = base->BatchMinIndexCount = base->BatchMinBoneCount = 2147483647;
  auto fold = [](int32_t value, int32_t& max, int32_t& min) {
    if (value > max) max = value;
    if (value < min) min = value;
  };
  for (int i = 0; i < base->TriangleListCount; i++) {
    const ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.VertexType == 3) continue;
    const int32_t indices = list.IndexCount + list.OutlineIndexCount;
    // A list without vertices or indices has no share in a batch's limits.
    if (list.VertexCount <= 0 || indices <= 0) continue;
    fold(list.VertexType == 0 ? 1 : list.UseBoneCount, base->BatchMaxBoneCount, base->BatchMinBoneCount);
    fold(indices, base->BatchMaxIndexCount, base->BatchMinIndexCount);
    fold(list.VertexCount, base->BatchMaxVertexCount, base->BatchMinVertexCount);
  }
  if (base->BatchMaxVertexCount != 0 && base->BatchMaxIndexCount != 0 && base->BatchMaxBoneCount != 0) {
    base->BatchDrawMaxCount = 0;
    MV1_Backend_SetupBatchDrawInfo(base);
    base->BatchDrawMatrixCount = base->SkinBoneCount + base->FrameCount;
    // No copy of the model fits one batched draw: nothing to batch.
    if (base->BatchDrawMaxCount <= 0) base->BatchDrawEnabled = 0;
  } else {
    base->BatchDrawEnabled = 0;
  }
}

static uint8_t* Aligned16(void* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

static void PutFloats(uint8_t* out, const float* values, int count) { std::memcpy(out, values, 4 * count); }

static void FillVertices(const ModelBaseTriangleList* list, uint8_t* out) {
  const ModelBaseMesh* mesh = list->Container;
  const ModelBaseFrame* frame = mesh->Container;
  const float one = 1.0f, zero = 0.0f;
  // The loops write bytes, which may alias anything: what they read of the
  // list, mesh and frame is taken into locals first.
  const auto* vertices = reinterpret_cast<const uint8_t*>(mesh->Vertices);
  const auto* positions = reinterpret_cast<const uint8_t*>(frame->Positions);
  const ModelBaseNormal* const normals = frame->Normals;
  const int32_t* const meshVertexIndices = list->MeshVertexIndices;
  const size_t vertexStride = size_t(mesh->VertexStride), positionStride = size_t(frame->PositionStride);
  const int vertexCount = list->VertexCount;
  auto source = [=](int i, const ModelBasePosition** p, const ModelBaseNormal** n) {
    const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(vertices + size_t(meshVertexIndices[i]) * vertexStride);
    *p = reinterpret_cast<const ModelBasePosition*>(positions + size_t(mv->PositionIndex) * positionStride);
    *n = &normals[mv->NormalIndex];
  };
  const ModelBasePosition* p;
  const ModelBaseNormal* n;
  switch (list->VertexType) {
    case 0:
      for (int i = 0; i < vertexCount; i++, out += 32) {
        source(i, &p, &n);
        PutFloats(out, &p->Position.x, 3);
        PutFloats(out + 12, &one, 1);
        PutFloats(out + 16, &n->Normal.x, 3);
        PutFloats(out + 28, &zero, 1);
      }
      break;
    case 1:
    case 2: {
      const bool eight = list->VertexType == 2;
      int limit = eight ? 8 : 4;
      if (limit > frame->UseSkinBoneCount) limit = frame->UseSkinBoneCount;
      if (limit > frame->MaxBoneBlendCount) limit = frame->MaxBoneBlendCount;
      // The list's slot of each bone (its first entry in UseBone, or
      // UseBoneCount when the list does not use it), by table for the
      // bones a list can name.
      uint8_t slotOf[256];
      std::memset(slotOf, uint8_t(list->UseBoneCount > 0 ? list->UseBoneCount : 0), sizeof slotOf);
      for (int k = list->UseBoneCount - 1; k >= 0; k--) {
        if (list->UseBone[k] >= 0 && list->UseBone[k] < 256) slotOf[list->UseBone[k]] = uint8_t(k);
      }
      auto slot = [&](int32_t bone) -> uint8_t {
        if (uint32_t(bone) < 256) return slotOf[bone];
        int k = 0;
        while (k < list->UseBoneCount && list->UseBone[k] != bone) k++;
        return uint8_t(k);
      };
      // The usual limits (four or eight) are constants of the loop, which is
      // then unrolled.
      auto fill = [&](auto fixedLimit) {
        const int walk = decltype(fixedLimit)::value > 0 ? int(decltype(fixedLimit)::value) : limit;
        for (int i = 0; i < vertexCount; i++, out += eight ? 64 : 48) {
          source(i, &p, &n);
#if defined(__SSE2__)
          if constexpr (decltype(fixedLimit)::value == 4) {
            // Four weights, none ending the list (the usual vertex): the
            // three 16-byte rows of the vertex built in registers.
            const auto* pairs = reinterpret_cast<const float*>(p->Weights);
            const __m128 pairs01 = _mm_loadu_ps(pairs), pairs23 = _mm_loadu_ps(pairs + 4);
            const __m128i bones = _mm_castps_si128(_mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0)));
            if (!eight && _mm_movemask_epi8(_mm_cmpeq_epi32(bones, _mm_set1_epi32(-1))) == 0) {
              const ModelBaseBoneWeight* w = p->Weights;
              const int32_t slotBytes = int32_t(uint32_t(slot(w[0].Bone)) | uint32_t(slot(w[1].Bone)) << 8 |
                                                uint32_t(slot(w[2].Bone)) << 16 | uint32_t(slot(w[3].Bone)) << 24);
              const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
              const __m128 position = _mm_and_ps(_mm_loadu_ps(&p->Position.x), xyz);
              const __m128 normal = _mm_and_ps(_mm_loadu_ps(&n->Normal.x), xyz);
              auto* row = reinterpret_cast<float*>(out);
              _mm_storeu_ps(row, _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1)));
              _mm_storeu_ps(row + 4, _mm_or_ps(position, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f)));
              _mm_storeu_ps(row + 8, _mm_or_ps(normal, _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, slotBytes))));
              continue;
            }
          }
#endif
          float weights[8] = {};
          uint8_t slots[8] = {};
          for (int j = 0; j < walk; j++) {
            const ModelBaseBoneWeight& w = p->Weights[j];
            if (w.Bone == -1) break;
            weights[j] = w.Weight;
            slots[j] = slot(w.Bone);
          }
          if (!eight) {
            PutFloats(out, weights, 4);
            PutFloats(out + 16, &p->Position.x, 3);
            PutFloats(out + 28, &one, 1);
            PutFloats(out + 32, &n->Normal.x, 3);
            std::memcpy(out + 44, slots, 4);
          } else {
            PutFloats(out, weights, 8);
            PutFloats(out + 32, &n->Normal.x, 3);
            std::memcpy(out + 44, slots, 4);
            PutFloats(out + 48, &p->Position.x, 3);
            std::memcpy(out + 60, slots + 4, 4);
          }
        }
      };
      if (limit == 4) {
        fill(std::integral_constant<int, 4>{});
      } else if (limit == 8) {
        fill(std::integral_constant<int, 8>{});
      } else {
        fill(std::integral_constant<int, 0>{});
      }
      break;
    }
    default: {
      const int stride = list->VertexStride;
      for (int i = 0; i < list->VertexCount; i++, out += stride) {
        source(i, &p, &n);
        // A free-bone vertex has padding.
        std::memset(out, 0, stride);
        PutFloats(out, &p->Position.x, 3);
        PutFloats(out + 12, &one, 1);
        PutFloats(out + 16, &n->Normal.x, 3);
        PutFloats(out + 28, &zero, 1);
        auto* pairs = reinterpret_cast<ModelBaseBoneWeight*>(out + 32);
        int j = 0;
        for (; j < list->MaxBoneBlendCount && j < frame->MaxBoneBlendCount; j++) {
          if (p->Weights[j].Bone == -1) break;
          pairs[j] = p->Weights[j];
        }
        for (; j < list->MaxBoneBlendCount; j++) pairs[j] = ModelBaseBoneWeight{-1, 0.0f};
      }
      break;
    }
  }
}

uint8_t* MV1_TriangleListVertices(const ModelBaseTriangleList* list) {
  return list->VertexData != nullptr ? Aligned16(list->VertexData) : nullptr;
}

int MV1_FillTriangleListVertices(ModelBaseTriangleList* list) {
  if (list->VertexData != nullptr) FillVertices(list, Aligned16(list->VertexData));
  return 0;
}

int MV1_FillModelTriangleListVertices(ModelTriangleList* list) {
  if (list->VertexData != nullptr) FillVertices(list->BaseTriangleList, Aligned16(list->VertexData));
  return 0;
}

void MV1_BuildOutlineTriangles(ModelBaseTriangleList* list) {
  const ModelBaseMesh* mesh = list->Container;
  // The index stores may alias the list and mesh: their fields are read once.
  const auto* const vertices = reinterpret_cast<const uint8_t*>(mesh->Vertices);
  const size_t vertexStride = size_t(mesh->VertexStride);
  const int32_t* const meshVertexIndices = list->MeshVertexIndices;
  const uint16_t* const indices = list->Indices;
  uint16_t* const outline = list->OutlineIndices;
  const int indexCount = list->IndexCount;
  int count = 0;
  for (int t = 0; t + 2 < indexCount; t += 3) {
    bool keep = true;
    for (int c = 0; c < 3; c++) {
      const int meshVertex = meshVertexIndices[indices[t + c]];
      const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(vertices + size_t(meshVertex) * vertexStride);
      if (mv->OutlineScale < 0.0001f) keep = false;
    }
    if (!keep) continue;
    for (int c = 0; c < 3; c++) outline[count + c] = indices[t + c];
    count += 3;
  }
  list->OutlineIndexCount = uint16_t(count);
}

// ---------------------------------------------------------------- tangents

// Vec_Norm's normalisation (the same float steps and the same square root,
// taken in double and rounded), inlined for the per-record loop.
static inline Vector3F Unit(const Vector3F& v) {
  const float lengthSq = kvmath::LengthSq(v);
  if (lengthSq < MathTwin<float>::kNormEpsilon) return kvmath::Degenerate3<Vector3F>();
  const float length = static_cast<float>(std::sqrt(static_cast<double>(lengthSq)));
  return Vector3F{v.x / length, v.y / length, v.z / length};
}

// A record's tangent and binormal from their sums: the unit tangent, then
// the binormal made perpendicular to it through the normal their cross
// product gives.
static inline void Setup_FinishTangents(ModelBaseNormal* record) {
  const Vector3F t = Unit(record->Tangent);
  const Vector3F nn = Unit(kvmath::Cross(t, record->Binormal));
  record->Tangent = t;
  record->Binormal = Unit(kvmath::Cross(nn, t));
}

#if defined(__SSE2__)
// Unit() on four vectors, one per lane: the same float products and sums,
// exact divisions. The float square root equals the double one rounded to
// float (a double carries more than twice a float's digits, so the second
// rounding never changes the first; checked over every float).
static inline void Setup_Unit4(__m128* x, __m128* y, __m128* z) {
  const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(*x, *x), _mm_mul_ps(*y, *y)), _mm_mul_ps(*z, *z));
  const __m128 degenerate = _mm_cmplt_ps(lengthSq, _mm_set1_ps(MathTwin<float>::kNormEpsilon));
  const __m128 length = _mm_sqrt_ps(lengthSq);
  const __m128 minusOne = _mm_and_ps(degenerate, _mm_set1_ps(-1.0f));
  *x = _mm_or_ps(minusOne, _mm_andnot_ps(degenerate, _mm_div_ps(*x, length)));
  *y = _mm_or_ps(minusOne, _mm_andnot_ps(degenerate, _mm_div_ps(*y, length)));
  *z = _mm_or_ps(minusOne, _mm_andnot_ps(degenerate, _mm_div_ps(*z, length)));
}

// Cross(a, b), one vector per lane.
static inline void Setup_Cross4(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz, __m128* x, __m128* y,
                          __m128* z) {
  *x = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
  *y = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
  *z = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
}

// Setup_FinishTangents on four records.
static void Setup_FinishTangents4(ModelBaseNormal* normals, const int* index) {
  // Each record's six floats (tangent, then binormal) are loaded as two
  // vectors and transposed in registers: lanes are records.
  ModelBaseNormal* r[4] = {&normals[index[0]], &normals[index[1]], &normals[index[2]], &normals[index[3]]};
  __m128 t[4], b[4];
  for (int l = 0; l < 4; l++) {
    t[l] = _mm_loadu_ps(&r[l]->Tangent.x);   // tangent x, y, z, binormal x
    b[l] = _mm_loadu_ps(&r[l]->Tangent.z);   // tangent z, binormal x, y, z
  }
  __m128 t01lo = _mm_unpacklo_ps(t[0], t[1]), t23lo = _mm_unpacklo_ps(t[2], t[3]);  // x0 x1 y0 y1 / x2 x3 y2 y3
  __m128 t01hi = _mm_unpackhi_ps(t[0], t[1]), t23hi = _mm_unpackhi_ps(t[2], t[3]);  // z0 z1 bx0 bx1 / ...
  __m128 b01hi = _mm_unpackhi_ps(b[0], b[1]), b23hi = _mm_unpackhi_ps(b[2], b[3]);  // by0 by1 bz0 bz1 / ...
  __m128 tx = _mm_movelh_ps(t01lo, t23lo), ty = _mm_movehl_ps(t23lo, t01lo);
  __m128 tz = _mm_movelh_ps(t01hi, t23hi), sx = _mm_movehl_ps(t23hi, t01hi);
  __m128 sy = _mm_movelh_ps(b01hi, b23hi), sz = _mm_movehl_ps(b23hi, b01hi);
  Setup_Unit4(&tx, &ty, &tz);
  __m128 nx, ny, nz, bx, by, bz;
  Setup_Cross4(tx, ty, tz, sx, sy, sz, &nx, &ny, &nz);
  Setup_Unit4(&nx, &ny, &nz);
  Setup_Cross4(nx, ny, nz, tx, ty, tz, &bx, &by, &bz);
  Setup_Unit4(&bx, &by, &bz);
  // Back to records: (tx, ty, tz, bx) and (by, bz) per lane.
  __m128 xy01 = _mm_unpacklo_ps(tx, ty), xy23 = _mm_unpackhi_ps(tx, ty);  // tx0 ty0 tx1 ty1 / tx2 ty2 tx3 ty3
  __m128 zb01 = _mm_unpacklo_ps(tz, bx), zb23 = _mm_unpackhi_ps(tz, bx);  // tz0 bx0 tz1 bx1 / ...
  __m128 yz01 = _mm_unpacklo_ps(by, bz), yz23 = _mm_unpackhi_ps(by, bz);  // by0 bz0 by1 bz1 / ...
  const __m128 first[4] = {_mm_movelh_ps(xy01, zb01), _mm_movehl_ps(zb01, xy01), _mm_movelh_ps(xy23, zb23),
                           _mm_movehl_ps(zb23, xy23)};
  const __m128 second[4] = {yz01, _mm_movehl_ps(yz01, yz01), yz23, _mm_movehl_ps(yz23, yz23)};
  for (int l = 0; l < 4; l++) {
    _mm_storeu_ps(&r[l]->Tangent.x, first[l]);
    _mm_storel_pi(reinterpret_cast<__m64*>(&r[l]->Binormal.y), second[l]);
  }
}
#else
static void Setup_FinishTangents4(ModelBaseNormal* normals, const int* index) {
  for (int l = 0; l < 4; l++) Setup_FinishTangents(&normals[index[l]]);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KV_SETUP_TANGENTS16 1
// Setup_FinishTangents on sixteen records, for processors with 512-bit
// vectors: lane by lane the same products, sums, tests, square roots and
// exact divisions as the four-lane form (degenerate lengths skip their
// division and give -1).
__attribute__((target("avx512f"))) static inline void Setup_Unit16(__m512* x, __m512* y, __m512* z) {
  const __m512 lengthSq =
      _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(*x, *x), _mm512_mul_ps(*y, *y)), _mm512_mul_ps(*z, *z));
  const __mmask16 fine = _mm512_cmp_ps_mask(lengthSq, _mm512_set1_ps(MathTwin<float>::kNormEpsilon), _CMP_NLT_UQ);
  const __m512 length = _mm512_maskz_sqrt_ps(0xFFFF, lengthSq), minusOne = _mm512_set1_ps(-1.0f);
  *x = _mm512_mask_div_ps(minusOne, fine, *x, length);
  *y = _mm512_mask_div_ps(minusOne, fine, *y, length);
  *z = _mm512_mask_div_ps(minusOne, fine, *z, length);
}

__attribute__((target("avx512f"))) static inline void Setup_Cross16(__m512 ax, __m512 ay, __m512 az, __m512 bx,
                                                                    __m512 by, __m512 bz, __m512* x, __m512* y,
                                                                    __m512* z) {
  *x = _mm512_sub_ps(_mm512_mul_ps(ay, bz), _mm512_mul_ps(az, by));
  *y = _mm512_sub_ps(_mm512_mul_ps(az, bx), _mm512_mul_ps(ax, bz));
  *z = _mm512_sub_ps(_mm512_mul_ps(ax, by), _mm512_mul_ps(ay, bx));
}

__attribute__((target("avx512f"))) static inline __m512 Setup_Gather16(__m512i at, const float* from) {
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, at, from, 4);
}

__attribute__((target("avx512f"))) static void Setup_FinishTangents16(ModelBaseNormal* normals, const int* index) {
  // Lanes are records: each of the six floats (tangent, binormal) gathered
  // from the 36-byte records, nine floats apart.
  const float* sums = &normals[0].Tangent.x;
  const __m512i at = _mm512_mullo_epi32(_mm512_loadu_si512(index), _mm512_set1_epi32(9));
  __m512 tx = Setup_Gather16(at, sums), ty = Setup_Gather16(at, sums + 1), tz = Setup_Gather16(at, sums + 2);
  __m512 sx = Setup_Gather16(at, sums + 3);
  const __m512 sy = Setup_Gather16(at, sums + 4), sz = Setup_Gather16(at, sums + 5);
  Setup_Unit16(&tx, &ty, &tz);
  __m512 nx, ny, nz, bx, by, bz;
  Setup_Cross16(tx, ty, tz, sx, sy, sz, &nx, &ny, &nz);
  Setup_Unit16(&nx, &ny, &nz);
  Setup_Cross16(nx, ny, nz, tx, ty, tz, &bx, &by, &bz);
  Setup_Unit16(&bx, &by, &bz);
  alignas(64) float out[6][16];
  _mm512_store_ps(out[0], tx);
  _mm512_store_ps(out[1], ty);
  _mm512_store_ps(out[2], tz);
  _mm512_store_ps(out[3], bx);
  _mm512_store_ps(out[4], by);
  _mm512_store_ps(out[5], bz);
  for (int l = 0; l < 16; l++) {
    ModelBaseNormal& r = normals[index[l]];
    r.Tangent = Vector3F{out[0][l], out[1][l], out[2][l]};
    r.Binormal = Vector3F{out[3][l], out[4][l], out[5][l]};
  }
}

static bool Setup_HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}
#endif

#if defined(__SSE2__)
// A face's tangent and binormal, the three axes in lanes: each axis's test
// fails to tangent 1 and binormal 0 (also when h is 0, which would divide by
// zero). Each lane takes the same products, sums, tests and exact divisions
// as the one-axis-at-a-time form below.
static inline void Setup_FaceTangents(const float* ea, const float* eb, float du1, float dv1, float du2, float dv2,
                                float h, float* tangent, float* binormal) {
  const __m128 e1 = _mm_setr_ps(ea[0], ea[1], ea[2], 0.0f), e2 = _mm_setr_ps(eb[0], eb[1], eb[2], 0.0f);
  const __m128 i = _mm_sub_ps(_mm_mul_ps(e2, _mm_set1_ps(dv1)), _mm_mul_ps(_mm_set1_ps(dv2), e1));
  const __m128 j = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(du2), e1), _mm_mul_ps(e2, _mm_set1_ps(du1)));
  const __m128 hv = _mm_set1_ps(h);
  const __m128 test = _mm_add_ps(_mm_add_ps(_mm_mul_ps(hv, hv), _mm_mul_ps(i, i)), _mm_mul_ps(j, j));
  const __m128 pass = _mm_and_ps(_mm_cmpneq_ps(hv, _mm_setzero_ps()), _mm_cmpge_ps(test, _mm_set1_ps(1e-7f)));
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 t = _mm_div_ps(_mm_xor_ps(i, sign), hv), b = _mm_div_ps(_mm_xor_ps(j, sign), hv);
  _mm_store_ps(tangent, _mm_or_ps(_mm_and_ps(pass, t), _mm_andnot_ps(pass, _mm_set1_ps(1.0f))));
  _mm_store_ps(binormal, _mm_and_ps(pass, b));
}
#else
static inline void Setup_FaceTangents(const float* ea, const float* eb, float du1, float dv1, float du2, float dv2,
                                float h, float* tangent, float* binormal) {
  for (int k = 0; k < 3; k++) {
    const float e1 = ea[k], e2 = eb[k];
    const float i = e2 * dv1 - dv2 * e1, j = du2 * e1 - e2 * du1;
    tangent[k] = 1.0f;
    binormal[k] = 0.0f;
    if (h != 0.0f && h * h + i * i + j * j >= 1e-7f) {
      tangent[k] = -i / h;
      binormal[k] = -j / h;
    }
  }
}
#endif

static int Setup_BuildMeshTangents(ModelBaseMesh* mesh, bool sumsAreZero) {
  ModelBaseFrame* frame = mesh->Container;
  const int normalCount = frame->NormalCount;
  uint8_t* marks = static_cast<uint8_t*>(KV_MODEL_ALLOC(normalCount > 0 ? normalCount : 1));
  if (marks == nullptr) {
    LogWriteUtf16(u"頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
    return -1;
  }
  std::memset(marks, 0, normalCount > 0 ? normalCount : 1);
  // The sums are stored through vector types, which may alias anything: what
  // the loops read of the mesh and frame is taken into locals first.
  const auto* const vertices = reinterpret_cast<const uint8_t*>(mesh->Vertices);
  const size_t vertexStride = size_t(mesh->VertexStride);
  const auto* const positions = reinterpret_cast<const uint8_t*>(frame->Positions);
  const size_t positionStride = size_t(frame->PositionStride);
  ModelBaseNormal* const normals = frame->Normals;
  const ModelBaseMeshFace* const faces = mesh->Faces;
  const int vertexCount = mesh->VertexCount, faceCount = mesh->FaceFill;
  auto meshVertex = [vertices, vertexStride](uint32_t index) {
    return reinterpret_cast<const ModelBaseMeshVertex*>(vertices + size_t(index) * vertexStride);
  };
  // The mesh's normal records start from zero sums.
  if (sumsAreZero) {
    for (int v = 0; v < vertexCount; v++) marks[meshVertex(uint32_t(v))->NormalIndex] = 1;
  } else {
    for (int v = 0; v < vertexCount; v++) {
      const int32_t n = meshVertex(uint32_t(v))->NormalIndex;
      if (marks[n]) continue;
      marks[n] = 1;
      normals[n].Tangent = Vector3F{0, 0, 0};
      normals[n].Binormal = Vector3F{0, 0, 0};
    }
  }
  auto position = [positions, positionStride](const ModelBaseMeshVertex* v) {
    return reinterpret_cast<const ModelBasePosition*>(positions + size_t(v->PositionIndex) * positionStride)->Position;
  };
  // Meshes without texture coordinates map every corner to (0, 0).
  const bool uv = mesh->UVSetCount > 0 && mesh->UVUnitCount >= 2;
  for (int f = 0; f < faceCount; f++) {
    const ModelBaseMeshFace& face = faces[f];
    const ModelBaseMeshVertex* a = meshVertex(face.VertexIndex[0]);
    const ModelBaseMeshVertex* b = meshVertex(face.VertexIndex[1]);
    const ModelBaseMeshVertex* c = meshVertex(face.VertexIndex[2]);
    const float ua = uv ? a->UVs[0] : 0, va = uv ? a->UVs[1] : 0;
    const float du1 = (uv ? b->UVs[0] : 0) - ua, dv1 = (uv ? b->UVs[1] : 0) - va;
    const float du2 = (uv ? c->UVs[0] : 0) - ua, dv2 = (uv ? c->UVs[1] : 0) - va;
    const float h = du1 * dv2 - du2 * dv1;
    const Vector3F pa = position(a), pb = position(b), pc = position(c);
    const float ea[3] = {pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
    const float eb[3] = {pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
    alignas(16) float tangent[4], binormal[4];
    Setup_FaceTangents(ea, eb, du1, dv1, du2, dv2, h, tangent, binormal);
#if defined(__SSE2__)
    // The six sums of a record as (tangent x, y, z, binormal x) and
    // (binormal y, z): lane by lane the same additions.
    const __m128 first = _mm_setr_ps(tangent[0], tangent[1], tangent[2], binormal[0]);
    const __m128 second = _mm_setr_ps(binormal[1], binormal[2], 0.0f, 0.0f);
    for (const ModelBaseMeshVertex* corner : {a, b, c}) {
      ModelBaseNormal& n = normals[corner->NormalIndex];
      _mm_storeu_ps(&n.Tangent.x, _mm_add_ps(_mm_loadu_ps(&n.Tangent.x), first));
      auto* yz = reinterpret_cast<__m64*>(&n.Binormal.y);
      _mm_storel_pi(yz, _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), yz), second));
    }
#else
    for (const ModelBaseMeshVertex* corner : {a, b, c}) {
      ModelBaseNormal& n = normals[corner->NormalIndex];
      n.Tangent.x += tangent[0];
      n.Tangent.y += tangent[1];
      n.Tangent.z += tangent[2];
      n.Binormal.x += binormal[0];
      n.Binormal.y += binormal[1];
      n.Binormal.z += binormal[2];
    }
#endif
  }
  // The sums become an orthonormal tangent and binormal: four records at a
  // time where the processor offers it, each lane with the same steps.
  int group[16], grouped = 0;
  int width = 4;
#if defined(KV_SETUP_TANGENTS16)
  if (Setup_HasAvx512()) width = 16;
#endif
  for (int n = 0; n < normalCount; n++) {
    if (!marks[n]) continue;
    group[grouped++] = n;
    if (grouped == width) {
#if defined(KV_SETUP_TANGENTS16)
      if (width == 16) {
        // The records a few groups on are asked for ahead of their turn.
        if (n + 48 < normalCount) {
          const char* ahead = reinterpret_cast<const char*>(&normals[n + 32]);
          for (int line = 0; line < 576; line += 64) __builtin_prefetch(ahead + line, 1);
        }
        Setup_FinishTangents16(normals, group);
        grouped = 0;
        continue;
      }
#endif
      Setup_FinishTangents4(normals, group);
      grouped = 0;
    }
  }
  int k = 0;
  for (; k + 4 <= grouped; k += 4) Setup_FinishTangents4(normals, group + k);
  for (; k < grouped; k++) Setup_FinishTangents(&normals[group[k]]);
  TrackedFree(marks);
  return 0;
}

int MV1_BuildMeshTangents(ModelBaseMesh* mesh) { return Setup_BuildMeshTangents(mesh, false); }

int MV1_BuildMeshTangentsFromZero(ModelBaseMesh* mesh) { return Setup_BuildMeshTangents(mesh, true); }
