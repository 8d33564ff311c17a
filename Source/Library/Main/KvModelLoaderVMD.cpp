// Korvan: what the PMX and PMD readers share beside their ReadModel: the
// bone matrices of their working records and the split of the morphed faces
// into a skin mesh.
#include <cstring>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelLoaderPmx.h"

namespace {

void MatrixFromPose(Matrix4F* out, const QuaternionF& q, const Vector3F& t) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  out->m[0][0] = 1.0f - 2.0f * (y * y + z * z);
  out->m[0][1] = 2.0f * (x * y + z * w);
  out->m[0][2] = 2.0f * (x * z - y * w);
  out->m[0][3] = 0.0f;
  out->m[1][0] = 2.0f * (x * y - z * w);
  out->m[1][1] = 1.0f - 2.0f * (z * z + x * x);
  out->m[1][2] = 2.0f * (y * z + x * w);
  out->m[1][3] = 0.0f;
  out->m[2][0] = 2.0f * (x * z + y * w);
  out->m[2][1] = 2.0f * (y * z - x * w);
  out->m[2][2] = 1.0f - 2.0f * (x * x + y * y);
  out->m[2][3] = 0.0f;
  out->m[3][0] = t.x;
  out->m[3][1] = t.y;
  out->m[3][2] = t.z;
  out->m[3][3] = 1.0f;
}

// out = a x b for row-vector affine matrices (a applied first).
void MultiplyAffine(Matrix4F* out, const Matrix4F& a, const Matrix4F& b) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out->m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    out->m[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j)
    out->m[3][j] = a.m[3][0] * b.m[0][j] + a.m[3][1] * b.m[1][j] + a.m[3][2] * b.m[2][j] + b.m[3][j];
  out->m[3][3] = 1.0f;
}

template <typename Bone>
void UpdateMatrices(Bone* bones, int count, int useRestPose, int skipIkDriven) {
  for (int i = 0; i < count; ++i) {
    Bone& b = bones[i];
    b.MatrixDone = 0;
    if (skipIkDriven && b.IkDriven) continue;
    const QuaternionF& q = useRestPose ? b.RestRotate : b.PoseRotate;
    const Vector3F& t = useRestPose ? b.RestTranslate : b.PoseTranslate;
    b.WorkRotate = q;
    MatrixFromPose(&b.LocalMatrix, q, t);
  }
  // Parents first, pass after pass; a pass that places nothing ends the
  // walk (a parent chain that never reaches the top).
  for (;;) {
    int pending = 0, placed = 0;
    for (int i = 0; i < count; ++i) {
      Bone& b = bones[i];
      if (b.MatrixDone) continue;
      if (skipIkDriven && b.IkDriven) {
        b.MatrixDone = 1;
        ++placed;
        continue;
      }
      ReadModelFrame* parent = b.Frame->Parent;
      if (parent == nullptr || parent->LoaderData == nullptr) {
        b.WorldMatrix = b.LocalMatrix;
        b.MatrixDone = 1;
        ++placed;
        continue;
      }
      auto* pb = static_cast<Bone*>(parent->LoaderData);
      if (!pb->MatrixDone) {
        ++pending;
        continue;
      }
      MultiplyAffine(&b.WorldMatrix, b.LocalMatrix, pb->WorldMatrix);
      b.MatrixDone = 1;
      ++placed;
    }
    if (pending == 0 || placed == 0) break;
  }
}

}  // namespace

void PmxLoadBone_UpdateMatrices(PmxLoadBone* bones, int count, int useRestPose, int skipIkDriven) {
  UpdateMatrices(bones, count, useRestPose, skipIkDriven);
}

// ------------------------------------------------------- morph mesh split
void ModelLoader_FreeMorphSplit(MorphMeshSplit* split) {
  if (split->Block != nullptr) TrackedFree(split->Block);
  std::memset(split, 0, sizeof(*split));
}

int ModelLoader_SplitMorphMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh, int materialCount,
                               const int32_t* morphVertices, int morphVertexCount, const char16_t* prefix,
                               MorphMeshSplit* split) {
  auto fail = [&](const char16_t* message) {
    LogPrintfUtf16(u"%s%s", prefix, message);
    return -1;
  };
  auto alloc = [&](uint64_t bytes) { return ModelAllocChain_Alloc(bytes == 0 ? 1 : bytes, &model->AllocChain, nullptr, 0); };
  std::memset(split, 0, sizeof(*split));
  ReadModelMesh* skin = ReadModel_NewMesh(model, frame);
  if (skin == nullptr) return fail(u"スキンメッシュオブジェクトの追加に失敗しました\n");
  split->SkinMesh = skin;
  const uint64_t nm = static_cast<uint64_t>(materialCount), nf = mesh->FaceCount, nv = mesh->PositionCount;
  const uint64_t total = (nm + nf + nv) * 2;
  split->Block = static_cast<int32_t*>(TrackedAlloc(sizeof(int32_t) * (total == 0 ? 1 : total), __FILE__, __LINE__));
  if (split->Block == nullptr) return fail(u"一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  std::memset(split->Block, 0xFF, sizeof(int32_t) * total);
  split->VertexNew = split->Block;
  split->VertexSource = split->VertexNew + nv;
  split->FaceNew = split->VertexSource + nv;
  split->FaceSource = split->FaceNew + nf;
  split->MaterialNew = split->FaceSource + nf;
  split->MaterialSource = split->MaterialNew + nm;

  const uint32_t m = static_cast<uint32_t>(morphVertexCount);
  for (uint32_t i = 0; i < m; ++i) {
    split->VertexSource[i] = morphVertices[i];
    split->VertexNew[morphVertices[i]] = static_cast<int32_t>(i);
  }
  uint32_t vertices = m, faces = 0, materials = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    bool moves = false;
    for (int k = 0; k < 3; ++k) moves = moves || static_cast<uint32_t>(split->VertexNew[face.PositionIndices[k]]) < m;
    if (!moves) continue;
    const int32_t slot = face.MaterialIndex;
    if (slot >= 0 && static_cast<uint64_t>(slot) < nm && split->MaterialNew[slot] < 0) {
      split->MaterialSource[materials] = slot;
      split->MaterialNew[slot] = static_cast<int32_t>(materials++);
    }
    split->FaceSource[faces] = static_cast<int32_t>(f);
    split->FaceNew[f] = static_cast<int32_t>(faces++);
    for (int k = 0; k < 3; ++k) {
      const int32_t v = face.PositionIndices[k];
      if (split->VertexNew[v] >= 0) continue;
      split->VertexSource[vertices] = v;
      split->VertexNew[v] = static_cast<int32_t>(vertices++);
    }
  }
  for (uint32_t i = 0; i < materials; ++i) skin->Materials[i] = mesh->Materials[split->MaterialSource[i]];
  skin->MaterialCount = materials;

  if (ReadModel_PrepareMeshFaces(model, skin, faces, 3) < 0)
    return fail(u"表情データの面情報を保存するメモリ領域の確保に失敗しました\n");
  auto* positions = static_cast<uint8_t*>(alloc((sizeof(Vector3F) + sizeof(float)) * vertices));
  if (positions == nullptr) return fail(u"表情データの頂点座標を保存するメモリ領域の確保に失敗しました\n");
  skin->Positions = reinterpret_cast<Vector3F*>(positions);
  skin->OutlineScales = reinterpret_cast<float*>(positions + sizeof(Vector3F) * vertices);
  skin->PositionCount = vertices;
  skin->Normals = static_cast<Vector3F*>(alloc(sizeof(Vector3F) * vertices));
  if (skin->Normals == nullptr) return fail(u"表情データの頂点法線を保存するメモリ領域の確保に失敗しました\n");
  skin->NormalCount = vertices;
  skin->UVs[0] = static_cast<float(*)[4]>(alloc(sizeof(float) * 4 * vertices));
  if (skin->UVs[0] == nullptr) return fail(u"表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
  skin->UVCount[0] = vertices;
  for (uint32_t i = 0; i < vertices; ++i) {
    const int32_t s = split->VertexSource[i];
    skin->Positions[i] = mesh->Positions[s];
    skin->Normals[i] = mesh->Normals[s];
    skin->OutlineScales[i] = mesh->OutlineScales != nullptr ? mesh->OutlineScales[s] : 0.0f;
    if (mesh->UVs[0] != nullptr) std::memcpy(skin->UVs[0][i], mesh->UVs[0][s], sizeof(float) * 4);
  }
  for (uint32_t i = 0; i < faces; ++i) {
    const ReadModelFace& from = mesh->Faces[split->FaceSource[i]];
    ReadModelFace& to = skin->Faces[i];
    to.CornerCount = 3;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = split->VertexNew[from.PositionIndices[k]];
      to.PositionIndices[k] = v;
      to.NormalIndices[k] = v;
      to.UVIndices[0][k] = v;
    }
    to.MaterialIndex = from.MaterialIndex >= 0 && static_cast<uint64_t>(from.MaterialIndex) < nm
                           ? split->MaterialNew[from.MaterialIndex]
                           : from.MaterialIndex;
  }
  // The main mesh keeps its other faces, in order, and all its vertices.
  uint32_t kept = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    if (split->FaceNew[f] >= 0) continue;
    if (kept != f) {
      ReadModelFace& to = mesh->Faces[kept];
      const ReadModelFace& from = mesh->Faces[f];
      to.CornerCount = from.CornerCount;
      to.MaterialIndex = from.MaterialIndex;
      for (int k = 0; k < 3; ++k) {
        to.PositionIndices[k] = from.PositionIndices[k];
        to.NormalIndices[k] = from.NormalIndices[k];
        to.UVIndices[0][k] = from.UVIndices[0][k];
      }
    }
    ++kept;
  }
  mesh->FaceCount = kept;

  for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
    const ReadModelSkinWeight* from = mesh->SkinWeights[w];
    int32_t count = 0;
    for (int32_t e = 0; e < from->Count; ++e) count += split->VertexNew[from->Entries[e].PositionIndex] >= 0;
    if (count == 0) continue;
    if (skin->SkinWeightCount >= static_cast<uint32_t>(KV_READMODEL_MESH_SKINWEIGHTS))
      return fail(u"表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    ReadModelSkinWeight* to = ReadModel_NewSkinWeight(model);
    if (to != nullptr)
      to->Entries = static_cast<ReadModelSkinWeightEntry*>(alloc(sizeof(ReadModelSkinWeightEntry) * count));
    if (to == nullptr || to->Entries == nullptr)
      return fail(u"表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    to->BindMatrix = from->BindMatrix;
    to->FrameIndex = from->FrameIndex;
    for (int32_t e = 0; e < from->Count; ++e) {
      const int32_t v = split->VertexNew[from->Entries[e].PositionIndex];
      if (v < 0) continue;
      to->Entries[to->Count].PositionIndex = v;
      to->Entries[to->Count].Weight = from->Entries[e].Weight;
      ++to->Count;
    }
    skin->SkinWeights[skin->SkinWeightCount++] = to;
  }
  // The main mesh's weights drop their morph vertices but never become empty.
  auto isMorph = [&](int32_t v) { return static_cast<uint32_t>(split->VertexNew[v]) < m; };
  for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
    ReadModelSkinWeight* weight = mesh->SkinWeights[w];
    if (weight->Count <= 1) continue;
    int32_t keep = 0;
    for (int32_t e = 0; e + 1 < weight->Count; ++e)
      if (!isMorph(weight->Entries[e].PositionIndex)) weight->Entries[keep++] = weight->Entries[e];
    const ReadModelSkinWeightEntry last = weight->Entries[weight->Count - 1];
    if (keep == 0 || !isMorph(last.PositionIndex)) weight->Entries[keep++] = last;
    weight->Count = keep;
  }
  return 0;
}

// ------------------------------------------------------------------ motions
// Not built yet: motion files beside a model are not looked for, so a PMX
// model loads without animation sets.
void ModelLoader_RunPmxMotions(const ModelLoadSource*, ReadModel*, PmxLoadBone*, int, PmxLoadIk*, PmxBakePhysics*) {}
