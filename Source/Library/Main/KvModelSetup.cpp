// Korvan: the set-up every freshly built model base goes through: the rest
// pose of each frame as matrices, each mesh's opacity verdict, the limits of
// batched drawing, the triangle-list vertex arrays in the layouts the back
// ends upload, the toon outline triangles, and the tangents and binormals
// of normal-mapped meshes.
#include <cstring>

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
  const int stride = list->VertexType == 0 ? 32 : list->VertexType == 1 ? 48 : list->VertexType == 2 ? 64
                                                                                : list->VertexStride;
  const float one = 1.0f, zero = 0.0f;
  for (int i = 0; i < list->VertexCount; i++, out += stride) {
    const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                                  size_t(list->MeshVertexIndices[i]) * mesh->VertexStride);
    const auto* p = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame->Positions) +
                                                               size_t(mv->PositionIndex) * frame->PositionStride);
    const ModelBaseNormal& n = frame->Normals[mv->NormalIndex];
    // Types 0-2 write every byte below; a free-bone vertex has padding.
    if (list->VertexType > 2) std::memset(out, 0, stride);
    switch (list->VertexType) {
      case 0:
        PutFloats(out, &p->Position.x, 3);
        PutFloats(out + 12, &one, 1);
        PutFloats(out + 16, &n.Normal.x, 3);
        PutFloats(out + 28, &zero, 1);
        break;
      case 1:
      case 2: {
        const bool eight = list->VertexType == 2;
        const int limit = eight ? 8 : 4;
        float weights[8] = {};
        uint8_t slots[8] = {};
        for (int j = 0; j < limit && j < frame->UseSkinBoneCount && j < frame->MaxBoneBlendCount; j++) {
          const ModelBaseBoneWeight& w = p->Weights[j];
          if (w.Bone == -1) break;
          int k = 0;
          while (k < list->UseBoneCount && list->UseBone[k] != w.Bone) k++;
          weights[j] = w.Weight;
          slots[j] = uint8_t(k);
        }
        if (!eight) {
          PutFloats(out, weights, 4);
          PutFloats(out + 16, &p->Position.x, 3);
          PutFloats(out + 28, &one, 1);
          PutFloats(out + 32, &n.Normal.x, 3);
          std::memcpy(out + 44, slots, 4);
        } else {
          PutFloats(out, weights, 8);
          PutFloats(out + 32, &n.Normal.x, 3);
          std::memcpy(out + 44, slots, 4);
          PutFloats(out + 48, &p->Position.x, 3);
          std::memcpy(out + 60, slots + 4, 4);
        }
        break;
      }
      default: {
        PutFloats(out, &p->Position.x, 3);
        PutFloats(out + 12, &one, 1);
        PutFloats(out + 16, &n.Normal.x, 3);
        PutFloats(out + 28, &zero, 1);
        auto* pairs = reinterpret_cast<ModelBaseBoneWeight*>(out + 32);
        int j = 0;
        for (; j < list->MaxBoneBlendCount && j < frame->MaxBoneBlendCount; j++) {
          if (p->Weights[j].Bone == -1) break;
          pairs[j] = p->Weights[j];
        }
        for (; j < list->MaxBoneBlendCount; j++) pairs[j] = ModelBaseBoneWeight{-1, 0.0f};
        break;
      }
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
  int count = 0;
  for (int t = 0; t + 2 < list->IndexCount; t += 3) {
    bool keep = true;
    for (int c = 0; c < 3; c++) {
      int meshVertex = list->MeshVertexIndices[list->Indices[t + c]];
      const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                                    size_t(meshVertex) * mesh->VertexStride);
      if (mv->OutlineScale < 0.0001f) keep = false;
    }
    if (!keep) continue;
    for (int c = 0; c < 3; c++) list->OutlineIndices[count + c] = list->Indices[t + c];
    count += 3;
  }
  list->OutlineIndexCount = uint16_t(count);
}

// ---------------------------------------------------------------- tangents

// Vec_Norm's normalisation, inlined for the per-record loop.
static inline Vector3F Unit(const Vector3F& v) {
  return kvmath::NormalizeOr<float>(v, MathTwin<float>::kNormEpsilon);
}

static const ModelBaseMeshVertex* MeshVertex(const ModelBaseMesh* mesh, uint32_t index) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                      size_t(index) * mesh->VertexStride);
}

int MV1_BuildMeshTangents(ModelBaseMesh* mesh) {
  ModelBaseFrame* frame = mesh->Container;
  const int normalCount = frame->NormalCount;
  uint8_t* marks = static_cast<uint8_t*>(KV_MODEL_ALLOC(normalCount > 0 ? normalCount : 1));
  if (marks == nullptr) {
    LogWriteUtf16(u"頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
    return -1;
  }
  std::memset(marks, 0, normalCount > 0 ? normalCount : 1);
  for (int v = 0; v < mesh->VertexCount; v++) marks[MeshVertex(mesh, v)->NormalIndex] = 1;
  for (int n = 0; n < normalCount; n++) {
    if (!marks[n]) continue;
    frame->Normals[n].Tangent = Vector3F{0, 0, 0};
    frame->Normals[n].Binormal = Vector3F{0, 0, 0};
  }
  auto position = [frame](const ModelBaseMeshVertex* v) {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame->Positions) +
                                                      size_t(v->PositionIndex) * frame->PositionStride)
        ->Position;
  };
  for (int f = 0; f < mesh->FaceFill; f++) {
    const ModelBaseMeshFace& face = mesh->Faces[f];
    const ModelBaseMeshVertex* a = MeshVertex(mesh, face.VertexIndex[0]);
    const ModelBaseMeshVertex* b = MeshVertex(mesh, face.VertexIndex[1]);
    const ModelBaseMeshVertex* c = MeshVertex(mesh, face.VertexIndex[2]);
    // Meshes without texture coordinates map every corner to (0, 0).
    const bool uv = mesh->UVSetCount > 0 && mesh->UVUnitCount >= 2;
    const float ua = uv ? a->UVs[0] : 0, va = uv ? a->UVs[1] : 0;
    const float du1 = (uv ? b->UVs[0] : 0) - ua, dv1 = (uv ? b->UVs[1] : 0) - va;
    const float du2 = (uv ? c->UVs[0] : 0) - ua, dv2 = (uv ? c->UVs[1] : 0) - va;
    const float h = du1 * dv2 - du2 * dv1;
    const Vector3F pa = position(a), pb = position(b), pc = position(c);
    const float ea[3] = {pb.x - pa.x, pb.y - pa.y, pb.z - pa.z};
    const float eb[3] = {pc.x - pa.x, pc.y - pa.y, pc.z - pa.z};
    float tangent[3], binormal[3];
    for (int k = 0; k < 3; k++) {
      const float e1 = ea[k], e2 = eb[k];
      const float i = e2 * dv1 - dv2 * e1, j = du2 * e1 - e2 * du1;
      tangent[k] = 1.0f;
      binormal[k] = 0.0f;
      // h = 0 would divide by zero: such a component counts as failed.
      if (h != 0.0f && h * h + i * i + j * j >= 1e-7f) {
        tangent[k] = -i / h;
        binormal[k] = -j / h;
      }
    }
    for (const ModelBaseMeshVertex* corner : {a, b, c}) {
      ModelBaseNormal& n = frame->Normals[corner->NormalIndex];
      n.Tangent.x += tangent[0];
      n.Tangent.y += tangent[1];
      n.Tangent.z += tangent[2];
      n.Binormal.x += binormal[0];
      n.Binormal.y += binormal[1];
      n.Binormal.z += binormal[2];
    }
  }
  for (int n = 0; n < normalCount; n++) {
    if (!marks[n]) continue;
    ModelBaseNormal& record = frame->Normals[n];
    const Vector3F t = Unit(record.Tangent);
    const Vector3F nn = Unit(kvmath::Cross(t, record.Binormal));
    record.Tangent = t;
    record.Binormal = Unit(kvmath::Cross(nn, t));
  }
  TrackedFree(marks);
  return 0;
}
