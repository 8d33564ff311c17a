// Korvan: position optimisation of a model base: per frame, position records
// identical bit for bit (weights included) are merged, then mesh vertices
// that became identical, then triangle-list vertices naming the same mesh
// vertex; every array is compacted in place and the base's size totals
// follow.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelBackend.h"

namespace {

// Widening both factors to size_t before multiplying keeps a large index times stride from
// overflowing int.
uint8_t* At(void* base, int index, int stride) { return static_cast<uint8_t*>(base) + size_t(index) * size_t(stride); }

// The pairs of a position record before the first bone index -1.
int PairCount(const ModelBasePosition* p, int maxPairs) {
  // maxPairs bounds the scan because a record with all its pairs in use need not hold a -1.
  int n = 0;
  while (n < maxPairs && p->Weights[n].Bone != -1) n++;
  return n;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and two NaNs with the same bits
// count as equal. Weights are compared up to the first -1, so leftover data in unused pairs cannot
// keep two records apart.
bool SamePosition(const ModelBasePosition* a, const ModelBasePosition* b, int maxPairs) {
  if (std::memcmp(&a->Position, &b->Position, sizeof(Vector3F)) != 0) return false;
  const int n = PairCount(a, maxPairs);
  if (PairCount(b, maxPairs) != n) return false;
  return std::memcmp(a->Weights, b->Weights, sizeof(ModelBaseBoneWeight) * size_t(n)) == 0;
}

// The base of a handle: waited for on the main thread, taken as it is on the
// load worker that is building it.
ModelBaseHandleData* LookupBase(int handle) {
  return IsMainThread() ? MV1_LookupModelBase(handle) : MV1_LookupLoadingModelBase(handle);
}

// fn(target mesh vertex) for every shape vertex of the frame on the mesh.
template <class Fn>
void ForEachShapeTarget(ModelBaseFrame* frame, const ModelBaseMesh* mesh, Fn fn) {
  for (int s = 0; s < frame->ShapeCount; s++) {
    ModelBaseShape& shape = frame->Shapes[s];
    for (int sm = 0; sm < shape.ShapeMeshCount; sm++) {
      ModelBaseShapeMesh& shapeMesh = shape.ShapeMeshes[sm];
      // The mesh is matched by address, so the caller must pass the element inside frame->Meshes
      // and not a copy. fn receives the stored index itself and may rewrite it.
      if (shapeMesh.TargetMesh != mesh) continue;
      for (int v = 0; v < shapeMesh.VertexCount; v++) fn(shapeMesh.Vertices[v].TargetMeshVertex);
    }
  }
}

// Reference meshes and grids were sized for the old counts: every model of
// the base drops them, to be made again on their next use.
}  // namespace

// Walks the models linked to the base and ends their reference meshes and collision data for the
// whole model, for each frame and for each mesh, with -1 in the places that are not selected. It
// uses the base's frame and mesh counts, which merging leaves alone, so it can run after the
// arrays have shrunk.
void MV1_DropBaseGeometryCaches(ModelBaseHandleData* base) {
  for (ModelHandleData* model = base->FirstModel; model != nullptr; model = model->NextModel) {
    const int handle = model->Header.Handle;
    for (int variant = 0; variant < 4; variant++) {
      // The two bits of variant become the two flags: 0 gives (0, 0), 1 gives (0, 1), 2 gives (1,
      // 0) and 3 gives (1, 1).
      MV1_TerminateReferenceMesh(handle, -1, variant >> 1, variant & 1, -1);
      for (int f = 0; f < base->FrameCount; f++) MV1_TerminateReferenceMesh(handle, f, variant >> 1, variant & 1, -1);
    }
    for (int m = 0; m < base->MeshCount; m++) {
      for (int world = 0; world < 2; world++) MV1_TerminateReferenceMesh(handle, -1, world, 0, m);
      MV1_TerminateCollisionInfo(handle, -1, m);
    }
    MV1_TerminateCollisionInfo(handle, -1, -1);
    for (int f = 0; f < base->FrameCount; f++) MV1_TerminateCollisionInfo(handle, f, -1);
  }
}

namespace {

}  // namespace

// Each pass works in two stages: references to a duplicate are first redirected to its
// lowest-numbered twin in the old numbering, then the array is compacted and the references are
// renumbered through newIndex. The result is -1 when the work memory cannot be had, and nothing
// has been changed by then. The base's vertex buffers are expected to be released beforehand, as
// both callers do.
int MV1_Frame_MergeDuplicates(ModelBaseFrame* frame) {
  if (frame->MeshCount == 0) return 0;
  ModelBaseHandleData* base = frame->Container;
  // n becomes the largest of the position, mesh-vertex and list-vertex counts, so one work block
  // serves all the passes.
  int n = frame->PositionCount;
  for (int m = 0; m < frame->MeshCount; m++)
    if (frame->Meshes[m].VertexCount > n) n = frame->Meshes[m].VertexCount;
  for (int m = 0; m < frame->MeshCount; m++)
    for (int l = 0; l < frame->Meshes[m].TriangleListCount; l++)
      if (frame->Meshes[m].TriangleLists[l].VertexCount > n) n = frame->Meshes[m].TriangleLists[l].VertexCount;
  // Nine bytes per element: one flag byte and two 32-bit indices. The 16 spare bytes cover the
  // alignment gap after the flags. With n = 5 the block has 61 bytes: flags at 0, newIndex at 8,
  // target at 28, and the last entry ends at 48.
  void* work = KV_MODEL_ALLOC(size_t(n) * 9 + 16);
  if (work == nullptr) {
    LogWriteUtf16(u"頂点情報最適化処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  std::memset(work, 0, size_t(n) * 9 + 16);
  uint8_t* merged = static_cast<uint8_t*>(work);
  int32_t* newIndex = reinterpret_cast<int32_t*>(merged + ((size_t(n) + 3) & ~size_t{3}));
  int32_t* target = newIndex + n;

  // Positions.
  const int stride = frame->PositionStride;
  const int maxPairs = frame->MaxBoneBlendCount;
  int mergedPositions = 0;
  for (int j = 0; j < frame->PositionCount; j++) {
    if (merged[j]) continue;
    auto* pj = reinterpret_cast<const ModelBasePosition*>(At(frame->Positions, j, stride));
    // Looking only at later records makes the survivor the lowest index of its group. Since bit
    // equality is transitive, a merged record never needs to be a survivor for another one.
    for (int k = j + 1; k < frame->PositionCount; k++) {
      if (merged[k] || !SamePosition(pj, reinterpret_cast<const ModelBasePosition*>(At(frame->Positions, k, stride)),
                                     maxPairs))
        continue;
      for (int m = 0; m < frame->MeshCount; m++) {
        ModelBaseMesh& mesh = frame->Meshes[m];
        for (int v = 0; v < mesh.VertexCount; v++) {
          auto* mv = reinterpret_cast<ModelBaseMeshVertex*>(At(mesh.Vertices, v, mesh.VertexStride));
          // Both k and j are old indices here; the renumbering must wait until the search is over,
          // or the comparisons with k would hit the wrong vertices.
          if (mv->PositionIndex == k) mv->PositionIndex = j;
        }
      }
      merged[k] = 1;
      mergedPositions++;
    }
  }
  // Without a merged position no PositionIndex changes, so the mesh and triangle-list passes are
  // skipped for the whole frame.
  if (mergedPositions == 0) {
    TrackedFree(work);
    return 0;
  }
  int kept = 0;
  for (int j = 0; j < frame->PositionCount; j++) {
    if (merged[j]) continue;
    // kept never exceeds j, so moving records forward in ascending order does not overwrite one
    // that is still to be read.
    if (kept != j) std::memmove(At(frame->Positions, kept, stride), At(frame->Positions, j, stride), size_t(stride));
    // With five positions where 2 duplicates 0, the survivors 0, 1, 3, 4 become 0, 1, 2, 3. Entry
    // 2 is not used, because its references already name 0.
    newIndex[j] = kept++;
  }
  frame->PositionCount = kept;
  // These totals are in bytes, whereas PositionCount is in records.
  base->PositionFill -= mergedPositions * stride;
  base->VertexBufferSize -= mergedPositions * stride;
  for (int m = 0; m < frame->MeshCount; m++) {
    ModelBaseMesh& mesh = frame->Meshes[m];
    for (int v = 0; v < mesh.VertexCount; v++) {
      auto* mv = reinterpret_cast<ModelBaseMeshVertex*>(At(mesh.Vertices, v, mesh.VertexStride));
      // Indices outside the work array, such as a negative one, are left as they are.
      if (mv->PositionIndex >= 0 && mv->PositionIndex < n) mv->PositionIndex = newIndex[mv->PositionIndex];
    }
  }

  for (int m = 0; m < frame->MeshCount; m++) {
    ModelBaseMesh& mesh = frame->Meshes[m];
    // Mesh vertices identical byte for byte.
    std::memset(merged, 0, size_t(n));
    for (int i = 0; i < n; i++) target[i] = -1;
    int mergedVertices = 0;
    for (int i = 0; i < mesh.VertexCount; i++) {
      if (merged[i]) continue;
      for (int k = i + 1; k < mesh.VertexCount; k++) {
        // The comparison covers the whole stride, PositionIndex included. Vertices that differed
        // just in naming two identical positions can therefore match now, after the renumbering
        // above.
        if (merged[k] ||
            std::memcmp(At(mesh.Vertices, i, mesh.VertexStride), At(mesh.Vertices, k, mesh.VertexStride),
                        size_t(mesh.VertexStride)) != 0)
          continue;
        // Faces and triangle lists are redirected at once, while shape vertices are left for a
        // single walk through target after the search.
        target[k] = i;
        for (int f = 0; f < mesh.FaceFill; f++)
          for (int c = 0; c < 3; c++)
            if (mesh.Faces[f].VertexIndex[c] == uint32_t(k)) mesh.Faces[f].VertexIndex[c] = uint32_t(i);
        for (int l = 0; l < mesh.TriangleListCount; l++) {
          ModelBaseTriangleList& list = mesh.TriangleLists[l];
          for (int v = 0; v < list.VertexCount; v++)
            if (list.MeshVertexIndices[v] == k) list.MeshVertexIndices[v] = i;
        }
        merged[k] = 1;
        mergedVertices++;
      }
    }
    // Triangle lists of a mesh that lost no vertices are skipped as well.
    if (mergedVertices == 0) continue;
    // One lookup is enough, since a survivor's own target entry stays -1. This has to run before
    // compaction, while the shape indices and target share the old numbering.
    ForEachShapeTarget(frame, &mesh, [&](int32_t& t) {
      if (t >= 0 && t < mesh.VertexCount && target[t] >= 0) t = target[t];
    });
    base->MeshVertexFill -= mergedVertices * mesh.VertexStride;
    base->VertexBufferSize -= mergedVertices * mesh.VertexStride;
    frame->VertexCount -= mergedVertices;
    int keptVertices = 0;
    for (int i = 0; i < mesh.VertexCount; i++) {
      if (merged[i]) continue;
      if (keptVertices != i)
        std::memmove(At(mesh.Vertices, keptVertices, mesh.VertexStride), At(mesh.Vertices, i, mesh.VertexStride),
                     size_t(mesh.VertexStride));
      // Entries of merged vertices may still hold values from an earlier pass; they are not read,
      // because the references to them were redirected above.
      newIndex[i] = keptVertices++;
    }
    // The old count is the bound for indices not yet renumbered, so it must be saved before
    // VertexCount is lowered.
    const int oldCount = mesh.VertexCount;
    mesh.VertexCount = keptVertices;
    for (int f = 0; f < mesh.FaceFill; f++)
      for (int c = 0; c < 3; c++) {
        uint32_t& v = mesh.Faces[f].VertexIndex[c];
        // The comparison is unsigned, so a stored -1 reads as a huge number and is left alone.
        if (v < uint32_t(oldCount)) v = uint32_t(newIndex[v]);
      }
    ForEachShapeTarget(frame, &mesh, [&](int32_t& t) {
      if (t >= 0 && t < oldCount) t = newIndex[t];
    });
    for (int l = 0; l < mesh.TriangleListCount; l++) {
      ModelBaseTriangleList& list = mesh.TriangleLists[l];
      for (int v = 0; v < list.VertexCount; v++) {
        int32_t& mv = list.MeshVertexIndices[v];
        if (mv >= 0 && mv < oldCount) mv = newIndex[mv];
      }
    }

    // Triangle-list vertices naming the same mesh vertex.
    for (int l = 0; l < mesh.TriangleListCount; l++) {
      ModelBaseTriangleList& list = mesh.TriangleLists[l];
      // The temporary vertices go before the list's arrays are compacted, and also when the list
      // turns out to have nothing to merge.
      MV1_Backend_FreeTriangleListTempVertices(&list);
      std::memset(merged, 0, size_t(n));
      int c = 0;
      for (int d = 0; d < list.VertexCount; d++) {
        if (merged[d]) continue;
        for (int f = d + 1; f < list.VertexCount; f++) {
          // Only the mesh vertex index decides; the list's own vertex data is not compared, and
          // the first entry's data is kept.
          if (merged[f] || list.MeshVertexIndices[f] != list.MeshVertexIndices[d]) continue;
          for (int x = 0; x < list.IndexCount; x++)
            if (list.Indices[x] == f) list.Indices[x] = uint16_t(d);
          merged[f] = 1;
          c++;
        }
      }
      if (c == 0) continue;
      // Types 0, 1 and 2 have fixed vertex sizes, while any other type carries its size in the
      // list.
      const int listStride = list.VertexType == 0   ? 32
                             : list.VertexType == 1 ? 48
                             : list.VertexType == 2 ? 64
                                                    : list.VertexStride;
      base->TriangleListIndexFill -= c;
      base->TriangleListVertexCount -= c;
      // Four bytes per dropped vertex is the size of its entry in MeshVertexIndices; the vertex
      // data itself is subtracted below.
      base->VertexBufferSize -= 4 * c;
      // The three fixed types are totalled in vertices, the free type in bytes.
      switch (list.VertexType) {
        case 0: base->RigidVertexFill -= c; break;
        case 1: base->Skin4VertexFill -= c; break;
        case 2: base->Skin8VertexFill -= c; break;
        default: base->FreeVertexFill -= c * list.VertexStride; break;
      }
      base->VertexBufferSize -= c * listStride;
      // The vertex data starts at the first 16-byte boundary at or after VertexData, so an address
      // ending in 8 moves up by 8. When there is no data, the indices are still compacted.
      uint8_t* data = list.VertexData == nullptr
                          ? nullptr
                          : reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(list.VertexData) + 15) &
                                                       ~uintptr_t{15});
      int keptList = 0;
      for (int d = 0; d < list.VertexCount; d++) {
        if (merged[d]) continue;
        list.MeshVertexIndices[keptList] = list.MeshVertexIndices[d];
        if (data != nullptr && keptList != d)
          std::memmove(data + size_t(keptList) * listStride, data + size_t(d) * listStride, size_t(listStride));
        // Mesh vertices 7, 9, 7, 4 shrink to 7, 9, 4: entry 2 was merged into 0, and index 3
        // becomes 2.
        newIndex[d] = keptList++;
      }
      for (int x = 0; x < list.IndexCount; x++)
        if (list.Indices[x] < list.VertexCount) list.Indices[x] = uint16_t(newIndex[list.Indices[x]]);
      // Set last, because the index loop above still checks against the old count.
      list.VertexCount = keptList;
    }
  }
  TrackedFree(work);
  return 0;
}

int MV1_OptimizeBasePositions(int baseHandle) {
  ModelBaseHandleData* base = LookupBase(baseHandle);
  if (base == nullptr) return -1;
  MV1_Backend_ReleaseBaseVertexBuffers(baseHandle);
  for (int f = 0; f < base->FrameCount; f++) {
    if (base->Frames[f].MeshCount == 0) continue;
    if (MV1_Frame_MergeDuplicates(&base->Frames[f]) != 0) {
      // Earlier frames may already be compacted when a later one fails, so the caches are dropped
      // on this path too.
      MV1_DropBaseGeometryCaches(base);
      return -1;
    }
  }
  MV1_DropBaseGeometryCaches(base);
  MV1_Backend_CreateBaseVertexBuffers(baseHandle, 1, 0);
  return 0;
}

// A frame without meshes is an error here, whereas the whole-base version passes over it. After
// the merge the caches are dropped and the buffers made again whatever the result.
int MV1_OptimizeBaseFramePositions(int baseHandle, int frameIndex) {
  ModelBaseHandleData* base = LookupBase(baseHandle);
  if (base == nullptr || frameIndex < 0 || frameIndex >= base->FrameCount) return -1;
  if (base->Frames[frameIndex].MeshCount == 0) return -1;
  MV1_Backend_ReleaseBaseVertexBuffers(baseHandle);
  const int result = MV1_Frame_MergeDuplicates(&base->Frames[frameIndex]);
  MV1_DropBaseGeometryCaches(base);
  MV1_Backend_CreateBaseVertexBuffers(baseHandle, 1, 0);
  return result == 0 ? 0 : -1;
}
