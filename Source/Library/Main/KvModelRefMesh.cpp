// Korvan: reference meshes: public copies of the triangles and vertices of a
// model, a frame or a mesh, in local or world space, with full vertices or
// positions only; the world forms are skinned from the current matrices.
#include <cstring>

#include "KvGraphics.h"
#include "KvLog.h"
#include "KvModel.h"

namespace {

// The element a reference mesh belongs to and its storage slots.
struct Element {
  // The pointers below aim at fields of the model, frame or mesh, so writing through them changes
  // the stored state directly. An Element is filled by Choose and is only good while that model
  // exists.
  ModelHandleData* model;
  ModelFrame* frame;  // null for the whole model and for a mesh
  ModelMesh* mesh;    // set for a mesh
  ModelReferenceMesh** slot;
  uint8_t* upToDate;
  uint8_t* collisionUpToDate;
  int world, positionsOnly;
};

// Resolves the public arguments to one element and its storage slots, returning false when an
// index is out of range. World and positionsOnly are reduced to 0 or 1 and form the variant: world
// full is 2 * 1 + 0 = 2, local positions-only is 2 * 0 + 1 = 1.
bool Choose(ModelHandleData* model, int frameIndex, int world, int positionsOnly, int meshIndex, Element* e) {
  const ModelBaseHandleData* base = model->BaseData;
  *e = Element{};
  e->model = model;
  e->world = world != 0 ? 1 : 0;
  e->positionsOnly = positionsOnly != 0 ? 1 : 0;
  const int variant = 2 * e->world + e->positionsOnly;
  const bool frameInRange = frameIndex >= 0 && frameIndex < base->FrameCount;
  // A mesh index takes priority over the frame. With a valid frame it counts within that frame's
  // meshes; with a frame index that is negative or too large it counts over all meshes of the
  // model.
  if (meshIndex >= 0) {
    if (frameInRange) {
      ModelFrame& frame = model->Frames[frameIndex];
      if (meshIndex >= frame.BaseFrame->MeshCount) return false;
      e->mesh = &frame.Meshes[meshIndex];
    } else {
      if (meshIndex >= base->MeshCount) return false;
      e->mesh = &model->Meshes[meshIndex];
    }
    // Clearing the flag here also sends Capacity, FillFromBase and TransformFrame down their
    // full-vertex paths for a mesh, whatever the caller asked for.
    e->positionsOnly = 0;  // meshes have the full form only
    e->slot = e->world ? &e->mesh->RefMeshWorld : &e->mesh->RefMeshLocal;
    e->upToDate = e->world ? &e->mesh->RefMeshWorldUpToDate : &e->mesh->RefMeshLocalUpToDate;
    e->collisionUpToDate = &e->mesh->CollisionUpToDate;
    return true;
  }
  // Without a mesh, only a negative frame index selects the whole model; one at or above
  // FrameCount fails below.
  if (frameIndex < 0) {
    e->slot = &model->RefMeshes[variant];
    e->upToDate = &model->RefMeshUpToDate[variant];
    e->collisionUpToDate = &model->CollisionUpToDate;
    return true;
  }
  if (!frameInRange) return false;
  e->frame = &model->Frames[frameIndex];
  e->slot = &e->frame->RefMeshes[variant];
  e->upToDate = &e->frame->RefMeshUpToDate[variant];
  e->collisionUpToDate = &e->frame->CollisionUpToDate;
  return true;
}

// Calls fn(modelFrame, baseMesh-or-null) for the element's frames (whole
// model, one frame) or its one mesh.
template <class Fn>
void ForEachPart(const Element& e, Fn fn) {
  if (e.mesh != nullptr) {
    // The containing frame is passed along with the mesh because its matrices and bone table are
    // needed to skin the mesh.
    ModelFrame* frame = e.mesh->Container;
    fn(frame, e.mesh->BaseMesh);
  } else if (e.frame != nullptr) {
    fn(e.frame, nullptr);
  } else {
    for (int f = 0; f < e.model->BaseData->FrameCount; f++) fn(&e.model->Frames[f], nullptr);
  }
}

// Rounds the stored pointer up to the next 16-byte boundary, where the vertices begin: an address
// ending in 0x09 moves to 0x10, one ending in 0x10 stays. Null is passed through so that callers
// can test for it.
const uint8_t* ListVertices(const ModelBaseTriangleList& list) {
  if (list.VertexData == nullptr) return nullptr;
  return reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(list.VertexData) + 15) & ~uintptr_t{15});
}
// Types 0, 1 and 2 have fixed sizes in bytes; any other type carries its own stride, since its
// number of bone pairs varies.
int ListStride(const ModelBaseTriangleList& list) {
  return list.VertexType == 0 ? 32 : list.VertexType == 1 ? 48 : list.VertexType == 2 ? 64 : list.VertexStride;
}
// Byte offsets within one vertex. Type 1 has four weights first, so its position starts at 16.
// Type 2 has eight weights in bytes 0 to 31, the normal at 32 and the position at 48. The other
// types start with the position and have the normal at 16.
int PositionOffset(int type) { return type == 1 ? 16 : type == 2 ? 48 : 0; }
int NormalOffset(int type) { return type == 1 || type == 2 ? 32 : 16; }
// The stride is in bytes and is set per mesh, so the records cannot be indexed as a plain array of
// the struct.
const ModelBaseMeshVertex* MeshVertex(const ModelBaseMesh& mesh, int index) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh.Vertices) +
                                                      size_t(index) * size_t(mesh.VertexStride));
}
const ModelBasePosition* PositionRecord(const ModelBaseFrame& frame, int index) {
  return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame.Positions) +
                                                    size_t(index) * size_t(frame.PositionStride));
}

// The meshes a full form covers for one part: the one mesh, or the frame's.
template <class Fn>
void ForEachMesh(ModelFrame* frame, const ModelBaseMesh* only, Fn fn) {
  if (only != nullptr) {
    fn(*only);
    return;
  }
  const ModelBaseFrame& bf = *frame->BaseFrame;
  for (int m = 0; m < bf.MeshCount; m++) fn(bf.Meshes[m]);
}

// Counts the polygons and vertices to allocate. FillFromBase and TransformFrame write without a
// bounds check, so these sums must follow the same loops. IndexCount / 3 agrees with the fill loop
// there: 8 indices give 2 triangles in both, and the last two are dropped.
void Capacity(const Element& e, int64_t* polygons, int64_t* vertices) {
  *polygons = *vertices = 0;
  ForEachPart(e, [&](ModelFrame* frame, const ModelBaseMesh* only) {
    if (e.positionsOnly) {
      ForEachMesh(frame, only, [&](const ModelBaseMesh& mesh) { *polygons += mesh.FaceCount; });
      *vertices += frame->BaseFrame->PositionCount;
      return;
    }
    ForEachMesh(frame, only, [&](const ModelBaseMesh& mesh) {
      for (int l = 0; l < mesh.TriangleListCount; l++) {
        *polygons += mesh.TriangleLists[l].IndexCount / 3;
        *vertices += mesh.TriangleLists[l].VertexCount;
      }
    });
  });
}

// Indices are recovered as distances from the start of the model's mesh and material arrays. A
// mesh without a material gets 0, the same value as the first material. Vertex indices and bounds
// start at zero and are filled in later.
ModelReferencePolygon MakePolygon(const ModelBaseHandleData* base, const ModelBaseMesh& mesh, int scope) {
  ModelReferencePolygon p{};
  p.FrameIndex = uint16_t(mesh.Container->Index);
  p.MeshIndex = uint16_t(&mesh - base->Meshes);
  p.MaterialIndex = mesh.Material != nullptr ? uint16_t(mesh.Material - base->Materials) : 0;
  p.Scope = uint16_t(scope);
  return p;
}

// Appends the element part's polygons, and for local forms its vertices.
void FillFromBase(const Element& e, ModelReferenceMesh* ref, ModelFrame* frame, const ModelBaseMesh* only, int scope) {
  // Appends at the current PolygonCount and VertexCount, so the parts of a whole model follow one
  // another in one pair of arrays. Both counts must be zero before the first part.
  const ModelBaseHandleData* base = e.model->BaseData;
  const ModelBaseFrame& bf = *frame->BaseFrame;
  if (e.positionsOnly) {
    // Polygon indices are shifted by the vertices already stored. If earlier frames hold 100
    // positions, position 5 of this frame becomes vertex 105.
    const int first = ref->VertexCount;
    ForEachMesh(frame, only, [&](const ModelBaseMesh& mesh) {
      for (int f = 0; f < mesh.FaceCount; f++) {
        ModelReferencePolygon p = MakePolygon(base, mesh, scope);
        for (int k = 0; k < 3; k++) {
          const uint32_t v = mesh.Faces[f].VertexIndex[k];
          // A face names a mesh vertex, which in turn names a position of the frame. The unsigned
          // comparison also catches values that would be negative as int; an index out of range
          // falls back to position 0.
          const int position = v < uint32_t(mesh.VertexCount) ? MeshVertex(mesh, int(v))->PositionIndex : 0;
          p.VertexIndex[k] = first + position;
        }
        ref->Polygons[ref->PolygonCount++] = p;
      }
    });
    // World forms leave the positions to TransformFrame, but VertexCount still advances below,
    // because the next part's polygon indices depend on it.
    if (!e.world) {
      for (int i = 0; i < bf.PositionCount; i++) {
        ModelReferenceVertex& v = ref->Vertices[first + i];
        v.Position = PositionRecord(bf, i)->Position;
        v.DominantIndex = bf.Index;
      }
    }
    ref->VertexCount += bf.PositionCount;
    return;
  }
  ForEachMesh(frame, only, [&](const ModelBaseMesh& mesh) {
    // At most the first two UV sets are copied; vertices of a mesh with fewer keep zeros from the
    // cleared allocation.
    const int uvSets = mesh.UVSetCount < 2 ? mesh.UVSetCount : 2;
    for (int l = 0; l < mesh.TriangleListCount; l++) {
      const ModelBaseTriangleList& list = mesh.TriangleLists[l];
      const int first = ref->VertexCount;
      for (int t = 0; t + 2 < list.IndexCount; t += 3) {
        ModelReferencePolygon p = MakePolygon(base, mesh, scope);
        // Indices in a triangle list are relative to that list's own vertices, so they are shifted
        // by the list's first vertex here.
        for (int k = 0; k < 3; k++) p.VertexIndex[k] = first + list.Indices[t + k];
        ref->Polygons[ref->PolygonCount++] = p;
      }
      const uint8_t* data = ListVertices(list);
      const int stride = ListStride(list);
      for (int i = 0; i < list.VertexCount; i++) {
        ModelReferenceVertex& v = ref->Vertices[first + i];
        // Only position, normal and dominant index depend on the space. Colours and UVs are copied
        // below for world forms too, and TransformFrame never touches them again.
        if (!e.world && data != nullptr) {
          std::memcpy(&v.Position, data + size_t(i) * stride + PositionOffset(list.VertexType), sizeof(Vector3F));
          std::memcpy(&v.Normal, data + size_t(i) * stride + NormalOffset(list.VertexType), sizeof(Vector3F));
          v.DominantIndex = bf.Index;
        }
        const int index = list.MeshVertexIndices != nullptr ? list.MeshVertexIndices[i] : -1;
        // A vertex without a matching mesh vertex keeps zero colours and UVs but still takes its
        // place in the array, so later indices stay right.
        if (index < 0 || index >= mesh.VertexCount) continue;
        const ModelBaseMeshVertex* mv = MeshVertex(mesh, index);
        v.DiffuseColor = mv->DiffuseColor;
        v.SpecularColor = mv->SpecularColor;
        for (int s = 0; s < uvSets; s++) {
          v.UV[s][0] = mv->UVs[2 * s];
          v.UV[s][1] = mv->UVs[2 * s + 1];
        }
      }
      ref->VertexCount += list.VertexCount;
    }
  });
}

// The 3x3 part of a matrix in the current precision applied to a normal.
Vector3F TransformNormal(const ModelMatrixSlot& m, const Vector3F& n) {
  // The slot is read as double or float according to the current mode. The fourth column is left
  // out because translation must not move a direction. The result is not normalised, so a scaling
  // matrix changes its length.
  if (Model_UsesDoubleMatrices()) {
    const auto& d = m.D.m;
    return Vector3F{float(d[0][0] * n.x + d[0][1] * n.y + d[0][2] * n.z),
                    float(d[1][0] * n.x + d[1][1] * n.y + d[1][2] * n.z),
                    float(d[2][0] * n.x + d[2][1] * n.y + d[2][2] * n.z)};
  }
  const auto& f = m.F.m;
  return Vector3F{f[0][0] * n.x + f[0][1] * n.y + f[0][2] * n.z, f[1][0] * n.x + f[1][1] * n.y + f[1][2] * n.z,
                  f[2][0] * n.x + f[2][1] * n.y + f[2][2] * n.z};
}

// Blends bone matrices by weight and transforms a position (and a normal):
// a first weight of exactly 1.0 takes that bone alone.
struct Skinner {
  // One Skinner serves one vertex: bones are gathered with Add, then Apply is called once. Apply
  // reads entry 0 unconditionally, so it needs a count of at least 1.
  Skinner(const ModelBaseHandleData* b, ModelFrame* f) : base(b), frame(f) {}
  const ModelBaseHandleData* base;
  ModelFrame* frame;
  int count = 0;
  int bones[256];
  float weights[256];

  // A use-skin-bone index of the frame, or -1 when it names none.
  int Valid(int bone) const { return bone >= 0 && bone < frame->BaseFrame->UseSkinBoneCount ? bone : -1; }
  void Add(int bone, float weight) {
    // Entries past the 256 slots are dropped silently.
    if (count < 256) {
      bones[count] = bone;
      weights[count] = weight;
      count++;
    }
  }
  // Writes the transformed position (and normal when given) and returns the
  // dominant skin bone's Index.
  int Apply(const Vector3F& p, Vector3F* outP, const Vector3F* n, Vector3F* outN) const {
    const ModelBaseFrame& bf = *frame->BaseFrame;
    int dominant = 0;
    // The strict comparison lets the earlier bone win a tie: weights 0.4, 0.4, 0.2 give the first
    // one.
    for (int i = 1; i < count; i++)
      if (weights[i] > weights[dominant]) dominant = i;
    // UseSkinBones holds pointers into the model's bone array, so the subtraction turns a
    // frame-local bone into a model-wide index.
    const int dominantIndex = int(bf.UseSkinBones[bones[dominant]] - base->SkinBones);
    // Tests the first bone that was added, and skips the matrix blend when it carries the full
    // weight; further entries are then ignored.
    if (weights[0] == 1.0f) {
      const ModelMatrixSlot* m = frame->SkinBoneMatrixPointers[bones[0]];
      Matrix34T_TransformVector(outP, &p, m);
      if (n != nullptr) *outN = TransformNormal(*m, *n);
      return dominantIndex;
    }
    const bool dbl = Model_UsesDoubleMatrices();
    ModelMatrixSlot sum;
    // The first matrix starts the sum, so only the remaining bones are added. Weights are used as
    // given and not rescaled to a total of 1.
    Matrix34T_MakeScaled(&sum, frame->SkinBoneMatrixPointers[bones[0]], weights[0]);
    for (int i = 1; i < count; i++) {
      if (weights[i] == 0.0f) continue;
      const ModelMatrixSlot* m = frame->SkinBoneMatrixPointers[bones[i]];
      if (dbl) {
        Matrix34TD_AddScaled(&sum.D, &m->D, weights[i]);
      } else {
        Matrix34T_AddScaled(&sum.F, &m->F, weights[i]);
      }
    }
    if (dbl) {
      Matrix34TD_TransformVector(outP, &p, &sum.D);
    } else {
      Matrix34T_TransformVector(outP, &p, &sum);
    }
    if (n != nullptr) *outN = TransformNormal(sum, *n);
    return dominantIndex;
  }
};

// Recomputes the world-space vertices of one element part, appending.
void TransformFrame(const Element& e, ModelReferenceMesh* ref, ModelFrame* frame, const ModelBaseMesh* only) {
  const ModelBaseFrame& bf = *frame->BaseFrame;
  // Without bone matrices or used bones, every vertex of the frame is moved by the frame's world
  // matrix alone.
  const bool canSkin = frame->SkinBoneMatrixPointers != nullptr && bf.UseSkinBoneCount > 0;
  if (e.positionsOnly) {
    // A position record is 12 bytes of position followed by 8-byte bone and weight pairs, so a
    // stride of 44 has room for (44 - 12) / 8 = 4 pairs.
    const int capacity = (bf.PositionStride - 12) / 8;
    for (int i = 0; i < bf.PositionCount; i++) {
      const ModelBasePosition* record = PositionRecord(bf, i);
      ModelReferenceVertex& v = ref->Vertices[ref->VertexCount + i];
      Skinner s{e.model->BaseData, frame};
      if (canSkin && capacity > 0) {
        for (int k = 0; k < capacity; k++) {
          ModelBaseBoneWeight pair;
          std::memcpy(&pair, &record->Weights[k], sizeof(pair));
          // A bone of -1 ends the list early, while another index that the frame does not have is
          // just skipped.
          if (pair.Bone == -1) break;
          if (s.Valid(pair.Bone) >= 0) s.Add(pair.Bone, pair.Weight);
        }
      }
      if (s.count == 0) {
        Matrix34T_TransformVector(&v.Position, &record->Position, &frame->WorldMatrix);
        // For a vertex moved rigidly, DominantIndex is the frame's index; for a skinned one it is
        // a skin bone index.
        v.DominantIndex = bf.Index;
      } else {
        v.DominantIndex = s.Apply(record->Position, &v.Position, nullptr, nullptr);
      }
    }
    ref->VertexCount += bf.PositionCount;
    return;
  }
  ForEachMesh(frame, only, [&](const ModelBaseMesh& mesh) {
    for (int l = 0; l < mesh.TriangleListCount; l++) {
      const ModelBaseTriangleList& list = mesh.TriangleLists[l];
      const uint8_t* data = ListVertices(list);
      const int stride = ListStride(list);
      // A list without vertex data writes nothing, yet its count is still added after the loop, to
      // stay in step with the polygon indices from FillFromBase.
      for (int i = 0; data != nullptr && i < list.VertexCount; i++) {
        const uint8_t* raw = data + size_t(i) * stride;
        ModelReferenceVertex& v = ref->Vertices[ref->VertexCount + i];
        Vector3F p, n;
        std::memcpy(&p, raw + PositionOffset(list.VertexType), sizeof(p));
        std::memcpy(&n, raw + NormalOffset(list.VertexType), sizeof(n));
        Skinner s{e.model->BaseData, frame};
        if (canSkin && (list.VertexType == 1 || list.VertexType == 2)) {
          const int slots = list.VertexType == 1 ? 4 : 8;
          for (int w = 0; w < slots; w++) {
            float weight;
            std::memcpy(&weight, raw + 4 * w, 4);
            // The bone slots are single bytes: four at offset 44, and for type 2 four more at 60,
            // so w = 5 reads byte 61. Each slot is looked up in the list's UseBone table to get
            // the frame's bone number.
            const int slot = list.VertexType == 1 ? raw[44 + w] : (w < 4 ? raw[44 + w] : raw[60 + w - 4]);
            const int bone = slot < list.UseBoneCount ? s.Valid(list.UseBone[slot]) : -1;
            if (bone >= 0) s.Add(bone, weight);
          }
        } else if (canSkin && list.VertexType == 3) {
          // Type 3 stores its bone and weight pairs after the first 32 bytes, up to
          // MaxBoneBlendCount of them, with -1 ending the list early.
          const auto* pairs = reinterpret_cast<const ModelBaseBoneWeight*>(raw + 32);
          for (int k = 0; k < list.MaxBoneBlendCount; k++) {
            ModelBaseBoneWeight pair;
            std::memcpy(&pair, pairs + k, sizeof(pair));
            if (pair.Bone == -1) break;
            if (s.Valid(pair.Bone) >= 0) s.Add(pair.Bone, pair.Weight);
          }
        }
        // A vertex with no bone of this frame (bad data) stays rigid.
        if (s.count == 0) {
          // This path also serves type 0 vertices and frames that cannot be skinned, not just
          // vertices whose bones were rejected.
          Matrix34T_TransformVector(&v.Position, &p, &frame->WorldMatrix);
          v.Normal = TransformNormal(frame->WorldMatrix, n);
          v.DominantIndex = bf.Index;
          continue;
        }
        v.DominantIndex = s.Apply(p, &v.Position, &n, &v.Normal);
      }
      ref->VertexCount += list.VertexCount;
    }
  });
}

// Sets each polygon's box and merges them into the mesh's box. Starting from a real vertex avoids
// a made-up initial value, and vertices that no polygon uses do not count. With no polygons it
// leaves the bounds alone; MV1_RefreshReferenceMesh sets them in that case.
void ComputeBounds(ModelReferenceMesh* ref) {
  if (ref->PolygonCount == 0) return;
  Vector3F lo = ref->Vertices[ref->Polygons[0].VertexIndex[0]].Position, hi = lo;
  for (int i = 0; i < ref->PolygonCount; i++) {
    ModelReferencePolygon& p = ref->Polygons[i];
    Vector3F pmin = ref->Vertices[p.VertexIndex[0]].Position, pmax = pmin;
    for (int k = 1; k < 3; k++) {
      const Vector3F& v = ref->Vertices[p.VertexIndex[k]].Position;
      pmin = Vector3F{v.x < pmin.x ? v.x : pmin.x, v.y < pmin.y ? v.y : pmin.y, v.z < pmin.z ? v.z : pmin.z};
      pmax = Vector3F{v.x > pmax.x ? v.x : pmax.x, v.y > pmax.y ? v.y : pmax.y, v.z > pmax.z ? v.z : pmax.z};
    }
    p.MinPosition = pmin;
    p.MaxPosition = pmax;
    lo = Vector3F{pmin.x < lo.x ? pmin.x : lo.x, pmin.y < lo.y ? pmin.y : lo.y, pmin.z < lo.z ? pmin.z : lo.z};
    hi = Vector3F{pmax.x > hi.x ? pmax.x : hi.x, pmax.y > hi.y ? pmax.y : hi.y, pmax.z > hi.z ? pmax.z : hi.z};
  }
  ref->MinPosition = lo;
  ref->MaxPosition = hi;
}

// Used for both minimum and maximum of a mesh without polygons.
constexpr float kNoBounds = -1e13f;

}  // namespace

int MV1_SetupReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  Element e;
  if (!Choose(model, frameIndex, world, positionsOnly, meshIndex, &e)) return -1;
  // An existing reference mesh is kept and only refreshed, so repeated setup calls do not allocate
  // again.
  if (*e.slot != nullptr) return MV1_RefreshReferenceMesh(modelHandle, frameIndex, world, positionsOnly, meshIndex);

  int64_t polygons, vertices;
  Capacity(e, &polygons, &vertices);
  // Header, polygons and vertices share one block, in that order, so a single free releases them
  // all.
  const size_t bytes = sizeof(ModelReferenceMesh) + size_t(polygons) * sizeof(ModelReferencePolygon) +
                       size_t(vertices) * sizeof(ModelReferenceVertex);
  auto* ref = static_cast<ModelReferenceMesh*>(KV_MODEL_ALLOC(bytes));
  if (ref == nullptr) {
    LogWriteUtf16(u"参照用ポリゴンを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // The fill step relies on this: it appends from zero counts and leaves fields it has no data for
  // untouched.
  std::memset(ref, 0, bytes);
  ref->Polygons = reinterpret_cast<ModelReferencePolygon*>(ref + 1);
  ref->Vertices = reinterpret_cast<ModelReferenceVertex*>(ref->Polygons + polygons);
  // Scope is 0 in polygons of a whole-model mesh and 1 for a frame or a single mesh.
  const int scope = e.mesh == nullptr && e.frame == nullptr ? 0 : 1;
  ForEachPart(e, [&](ModelFrame* frame, const ModelBaseMesh* only) { FillFromBase(e, ref, frame, only, scope); });
  // Local vertices do not change after the fill, so their bounds are computed once here. World
  // vertices do not exist yet and get theirs in the refresh.
  if (!e.world) ComputeBounds(ref);
  *e.slot = ref;
  *e.upToDate = 0;
  return MV1_RefreshReferenceMesh(modelHandle, frameIndex, world, positionsOnly, meshIndex);
}

int MV1_RefreshReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (GraphicsSystem.state3DSet == 0) Graphics_Enter3DState(0);
  // The matrices must be current before TransformFrame reads them.
  if (!model->MatricesUpToDate) MV1_RefreshMatrices(model, 0);
  Element e;
  if (!Choose(model, frameIndex, world, positionsOnly, meshIndex, &e)) return -1;
  // Setup and refresh call each other. This ends because setup stores the slot before it calls
  // back, and returns -1 itself if it cannot.
  if (*e.slot == nullptr) return MV1_SetupReferenceMesh(modelHandle, frameIndex, world, positionsOnly, meshIndex);
  if (*e.upToDate) return 0;
  *e.upToDate = 1;
  ModelReferenceMesh* ref = *e.slot;
  if (e.world) {
    *e.collisionUpToDate = 0;
    // Only the vertices are rebuilt. TransformFrame appends from zero in the same order as
    // FillFromBase, so the polygons and their indices stay valid.
    ref->VertexCount = 0;
    ForEachPart(e, [&](ModelFrame* frame, const ModelBaseMesh* only) { TransformFrame(e, ref, frame, only); });
  }
  if (ref->PolygonCount == 0) {
    ref->MinPosition = ref->MaxPosition = Vector3F{kNoBounds, kNoBounds, kNoBounds};
  } else if (e.world) {
    ComputeBounds(ref);
  }
  return 0;
}

// Returns a copy of the header only; its Polygons and Vertices still point into the stored block
// and become invalid once MV1_TerminateReferenceMesh frees it. On failure the result is all zero,
// with null pointers.
ModelReferenceMesh MV1_GetReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex) {
  ModelReferenceMesh none{};
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return none;
  Element e;
  if (!Choose(model, frameIndex, world, positionsOnly, meshIndex, &e)) return none;
  // The refresh runs only when nothing is stored yet. An existing world mesh is returned as last
  // computed, so call MV1_RefreshReferenceMesh first after the model has moved.
  if (*e.slot == nullptr && MV1_RefreshReferenceMesh(modelHandle, frameIndex, world, positionsOnly, meshIndex) != 0) {
    return none;
  }
  return **e.slot;
}

// Succeeds with 0 even when no reference mesh was stored; only a bad handle or index gives -1.
int MV1_TerminateReferenceMesh(int modelHandle, int frameIndex, int world, int positionsOnly, int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  Element e;
  if (!Choose(model, frameIndex, world, positionsOnly, meshIndex, &e)) return -1;
  // A grid built on this reference mesh goes with it.
  if (e.world && (e.mesh != nullptr || e.positionsOnly)) MV1_TerminateCollisionInfo(modelHandle, frameIndex, meshIndex);
  if (*e.slot != nullptr) {
    // Frees the polygons and vertices as well, since they lie in the same block.
    TrackedFree(*e.slot);
    *e.slot = nullptr;
  }
  *e.upToDate = 0;
  return 0;
}
