// Korvan: normal recomputation of a model base. Every face gets a flat
// normal; around each position the faces meeting there are gathered into
// smoothing groups by walking across shared edges while neighbouring faces
// stay within the smoothing angle, and a group shares the normalised sum of
// its face normals. Mesh vertices are then split or shared again so that
// each corner carries its group's normal, the triangle lists are rebuilt,
// tangents recomputed and shape offsets re-attached by position.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvVectorMath.h"

namespace {

Vector3F NrmSub(Vector3F a, Vector3F b) { return Vector3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3F NrmCross(Vector3F a, Vector3F b) {
  return Vector3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float NrmDot(Vector3F a, Vector3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Unit length, or (0, 0, 0) for a zero vector (never a NaN).
Vector3F NrmUnit(Vector3F v) {
  if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) return v;
  Vector3F out;
  Vec_MakeNormalized(&out, v);
  return out;
}

// Vertices are VertexStride bytes apart, a size set per mesh, so elements are reached by byte
// offset and not by array indexing. The index is not checked here; callers test it against
// VertexCount first.
ModelBaseMeshVertex* NrmVertex(const ModelBaseMesh* mesh, void* vertices, int index) {
  return reinterpret_cast<ModelBaseMeshVertex*>(static_cast<uint8_t*>(vertices) +
                                                size_t(index) * size_t(mesh->VertexStride));
}

// The work of one frame; every block is freed by the destructor.
class FrameNormals {
 public:
  // An object serves one Run on one frame. The arrays hold that run's state, and slot_ changes
  // meaning halfway through, so a second Run on the same object would not start from a fresh
  // state.
  FrameNormals(ModelBaseFrame* frame, float angle) : frame_(frame), angle_(angle) {}
  ~FrameNormals() {
    for (void* block : blocks_)
      if (block != nullptr) TrackedFree(block);
  }

  // Returns 0 for a frame without meshes, which is left untouched, 1 after a rebuild and -1 when
  // an allocation fails. The steps depend on each other's arrays, so their order is fixed.
  int Run() {
    ModelBaseFrame* f = frame_;
    if (f->MeshCount == 0) return 0;
    f->SmoothingAngle = angle_;
    f->NormalsRecomputed = 1;
    float sine = 0;
    // Unit face normals are compared by dot product, so the limit angle is turned into its cosine
    // once; a larger dot product means a smaller angle.
    SineCosineF(angle_, &sine, &cosine_);

    // Faces of all meshes numbered in mesh order.
    meshFirstFace_ = Alloc<int>(size_t(f->MeshCount) + 1);
    if (meshFirstFace_ == nullptr) return Fail(u"法線再計算用のメモリの確保に失敗しました\n");
    faces_ = 0;
    for (int m = 0; m < f->MeshCount; m++) {
      // Running totals: meshes with 4 and 2 faces give 0, 4, 6, so face 5 is face 1 of mesh 1.
      // Corners are numbered 3 * face + k on top of this.
      meshFirstFace_[m] = faces_;
      faces_ += f->Meshes[m].FaceFill;
    }
    meshFirstFace_[f->MeshCount] = faces_;
    positions_ = f->PositionCount;
    const size_t corners = 3 * size_t(faces_);
    faceNormal_ = Alloc<Vector3F>(size_t(faces_));
    faceMesh_ = Alloc<int>(size_t(faces_));
    cornerPos_ = Alloc<int>(corners);
    slot_ = Alloc<int>(corners);
    shapeTable_ = Alloc<ModelBaseShapeVertex>(size_t(f->ShapeCount) * size_t(positions_));
    if (faceNormal_ == nullptr || faceMesh_ == nullptr || cornerPos_ == nullptr || slot_ == nullptr ||
        (f->ShapeCount > 0 && positions_ > 0 && shapeTable_ == nullptr))
      return Fail(u"法線再計算用のメモリの確保に失敗しました\n");
    // Has to run before Resplit. Shape vertices name mesh vertices by index, and those indices
    // lose their meaning once the vertices are renumbered.
    FillShapeTable();
    ComputeFaceNormals();

    slotNormal_ = Alloc<Vector3F>(corners);
    flags_ = Alloc<uint8_t>(corners);
    group_ = Alloc<int>(corners);
    renumber_ = Alloc<int>(corners);
    if (slotNormal_ == nullptr || flags_ == nullptr || group_ == nullptr || renumber_ == nullptr)
      return Fail(u"法線再計算用のメモリの確保に失敗しました_2\n");
    std::memset(flags_, 0, corners);
    listHead_ = Alloc<int>(size_t(positions_));
    listNext_ = Alloc<int>(corners);
    if ((positions_ > 0 && listHead_ == nullptr) || listNext_ == nullptr)
      return Fail(u"法線再計算用のメモリの確保に失敗しました_3\n");
    // Builds one linked list of corners per position, threaded through listNext_, so a walk visits
    // only the faces that touch its position. Corners are pushed at the front, so each list runs
    // from the highest corner number to the lowest.
    for (int p = 0; p < positions_; p++) listHead_[p] = -1;
    for (int c = 0; c < int(corners); c++) {
      const int p = cornerPos_[c];
      // A corner without a usable position enters no list. Its listNext_ entry stays unset, which
      // does no harm because no list leads to it.
      if (p < 0 || p >= positions_) continue;
      listNext_[c] = listHead_[p];
      listHead_[p] = c;
    }

    // Corners are tried as seeds in ascending order. One that an earlier group has already taken
    // carries bit 1 and starts no group of its own.
    for (int c = 0; c < int(corners); c++)
      if ((flags_[c] & 1) == 0) BuildGroup(c / 3, c % 3);
    // Renumber turns slot_ into normal numbers, Resplit writes those into the vertices, and
    // ReattachShapes needs the final vertex order that Resplit leaves behind.
    if (Renumber() != 0) return -1;
    if (Resplit() != 0) return -1;
    if (ReattachShapes() != 0) return -1;
    return 1;
  }

 private:
  // Registers the block for the destructor, so error paths can simply return. A zero count is
  // raised to one element, which means a null result stands for failure and not for an empty
  // request. Memory that will belong to the model must be taken with KV_MODEL_ALLOC directly, or
  // it would be freed along with the work.
  template <typename T>
  T* Alloc(size_t count) {
    void* block = KV_MODEL_ALLOC(sizeof(T) * (count == 0 ? 1 : count));
    if (block != nullptr) blocks_.Push(block);
    return static_cast<T*>(block);
  }
  // Gives a work block back early. The last entry fills the gap, since order in the list does not
  // matter, and the entry must go or the destructor would free the block a second time.
  void Free(void* block) {
    for (int i = 0; i < blocks_.count; i++)
      if (blocks_.items[i] == block) {
        blocks_.items[i] = blocks_.items[--blocks_.count];
        break;
      }
    if (block != nullptr) TrackedFree(block);
  }
  int Fail(const char16_t* message) {
    LogWriteUtf16(message);
    return -1;
  }

  // The face's mesh, its face record and the position of a corner.
  ModelBaseMesh* MeshOf(int face) const { return &frame_->Meshes[faceMesh_[face]]; }
  const ModelBaseMeshFace& FaceRecord(int face) const {
    return MeshOf(face)->Faces[face - meshFirstFace_[faceMesh_[face]]];
  }
  Vector3F PositionAt(int position) const {
    return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame_->Positions) +
                                                      size_t(position) * size_t(frame_->PositionStride))
        ->Position;
  }
  int Pos(int face, int corner) const { return cornerPos_[3 * face + corner]; }

  void FillShapeTable() {
    ModelBaseFrame* f = frame_;
    if (shapeTable_ == nullptr) return;
    // Filling with 0xFF bytes makes TargetMeshVertex read as -1, the mark ReattachShapes uses for
    // a position the shape does not touch.
    std::memset(shapeTable_, 0xFF, sizeof(ModelBaseShapeVertex) * size_t(f->ShapeCount) * size_t(positions_));
    for (int s = 0; s < f->ShapeCount; s++) {
      const ModelBaseShape& shape = f->Shapes[s];
      for (int sm = 0; sm < shape.ShapeMeshCount; sm++) {
        const ModelBaseShapeMesh& mesh = shape.ShapeMeshes[sm];
        for (int v = 0; v < mesh.VertexCount; v++) {
          const ModelBaseShapeVertex& sv = mesh.Vertices[v];
          if (sv.TargetMeshVertex < 0 || sv.TargetMeshVertex >= mesh.TargetMesh->VertexCount) continue;
          const int p = NrmVertex(mesh.TargetMesh, mesh.TargetMesh->Vertices, sv.TargetMeshVertex)->PositionIndex;
          // The table is keyed by shape and position, not by mesh or vertex. When several shape
          // vertices sit on one position, the last one read wins.
          if (p >= 0 && p < positions_) shapeTable_[size_t(s) * positions_ + p] = sv;
        }
      }
    }
  }

  void ComputeFaceNormals() {
    for (int m = 0; m < frame_->MeshCount; m++) {
      ModelBaseMesh& mesh = frame_->Meshes[m];
      for (int i = 0; i < mesh.FaceFill; i++) {
        const int face = meshFirstFace_[m] + i;
        faceMesh_[face] = m;
        Vector3F p[3];
        for (int k = 0; k < 3; k++) {
          const uint32_t v = mesh.Faces[i].VertexIndex[k];
          const int position = v < uint32_t(mesh.VertexCount) ? NrmVertex(&mesh, mesh.Vertices, int(v))->PositionIndex : -1;
          // -1 marks a corner whose vertex or position index is out of range. Such a corner is
          // kept out of the position lists and ends any walk that runs into it.
          cornerPos_[3 * face + k] = position >= 0 && position < positions_ ? position : -1;
          p[k] = cornerPos_[3 * face + k] >= 0 ? PositionAt(position) : Vector3F{0, 0, 0};
          // Each corner starts as its own slot; BuildGroup then points it at the first corner of
          // its group.
          slot_[3 * face + k] = 3 * face + k;
        }
        // A face without area has no direction: a zero normal that adds
        // nothing and joins no walk.
        faceNormal_[face] = NrmUnit(NrmCross(NrmSub(p[1], p[0]), NrmSub(p[2], p[0])));
      }
    }
  }

  bool ZeroNormal(int face) const {
    const Vector3F n = faceNormal_[face];
    return n.x == 0.0f && n.y == 0.0f && n.z == 0.0f;
  }
  // Tests all three corners because a face may enter a group only once around a position. This is
  // what ends a walk round a closed fan, and what keeps the backward walk from adding faces the
  // forward walk already took.
  bool InGroup(int face) const {
    return ((flags_[3 * face] | flags_[3 * face + 1] | flags_[3 * face + 2]) & 2) != 0;
  }
  int CornerAt(int face, int position) const {
    for (int k = 0; k < 3; k++)
      if (Pos(face, k) == position) return k;
    return -1;
  }
  // The face's positions are the choice's in reverse order.
  bool Reversed(int a, int b) const {
    for (int r = 0; r < 3; r++) {
      bool all = true;
      for (int k = 0; k < 3 && all; k++) all = Pos(a, k) == Pos(b, (r + 3 - k) % 3);
      if (all) return true;
    }
    return false;
  }

  // Walks from (face, corner) in one direction, adding faces to the group.
  void Walk(int face, int corner, bool forward, Vector3F* sum) {
    const int k = Pos(face, corner);
    const Vector3F pk = PositionAt(k);
    for (;;) {
      const int far = Pos(face, forward ? (corner + 1) % 3 : (corner + 2) % 3);
      const int other = Pos(face, forward ? (corner + 2) % 3 : (corner + 1) % 3);
      if (far < 0 || other < 0) return;
      // A frame around the shared edge: A runs along it, B lies in the face pointing towards its
      // third corner, and C is perpendicular to the face. Dropping the part along A leaves a 2D
      // direction, so M is about (1, 0) for the current face.
      const Vector3F A = NrmUnit(NrmSub(PositionAt(far), pk));
      const Vector3F E = NrmSub(PositionAt(other), pk);
      const Vector3F C = NrmUnit(NrmCross(A, E));
      const Vector3F B = NrmUnit(NrmCross(C, A));
      const Vector3F M = NrmUnit(Vector3F{NrmDot(E, B), NrmDot(E, C), 0});
      int chosen = -1, chosenCorner = -1;
      bool chosenConsistent = false, chosenNear = false;
      float chosenScore = 0;
      for (int c = listHead_[k]; c >= 0; c = listNext_[c]) {
        const int h = c / 3;
        if (InGroup(h) || ZeroNormal(h)) continue;
        const int atK = CornerAt(h, k), atFar = CornerAt(h, far);
        if (atK < 0 || atFar < 0) continue;
        // Corner indices add up to 0 + 1 + 2 = 3, so subtracting the two known ones leaves the
        // third.
        const int third = Pos(h, 3 - atK - atFar);
        // A face with the same third position covers the same triangle as the current one, for
        // instance its back side, and is not a neighbour across the edge.
        if (third == other || third < 0) continue;
        // Two faces wound the same way run along their shared edge in opposite directions. Walking
        // forward, the current face goes from k to far, so the neighbour must go from far to k;
        // walking backward it is the other way round.
        const bool consistent = forward ? (atFar + 1) % 3 == atK : (atK + 1) % 3 == atFar;
        const Vector3F T = NrmSub(PositionAt(third), pk);
        const Vector3F N = NrmUnit(Vector3F{NrmDot(T, B), NrmDot(T, C), 0});
        const float z = M.x * N.y - M.y * N.x;
        // C follows the face normal when walking forward and opposes it when walking backward, so
        // the sign test flips with the direction. In both cases near means the candidate lies on
        // the side the face normal points to.
        const bool near = forward ? z >= 0.0f : z <= 0.0f;
        // Orders candidates by how far one turns from the current face through its front side.
        // Folded 90 degrees to the front gives N = (0, 1) and score 0, which beats a flat
        // continuation at (-1, 0) with -1. Behind the face the sign is reversed, so 200 degrees
        // scores 0.94 and beats 270 degrees with 0.
        const float score = near ? NrmDot(M, N) : -M.x * N.x - M.y * N.y;
        bool take = chosen < 0;
        if (!take) {
          // The two sides of a double-sided triangle have the same geometry, so the score cannot
          // separate them; the one wound like the current face is preferred.
          if (Reversed(h, chosen)) {
            take = consistent && !chosenConsistent;
          } else {
            take = (near && !chosenNear) || (near == chosenNear && score > chosenScore);
          }
        }
        if (take) {
          chosen = h, chosenCorner = atK, chosenConsistent = consistent, chosenNear = near, chosenScore = score;
        }
      }
      // Only the first face met in the turn counts. If it is wound the other way or bends too far,
      // the walk ends and no second choice is tried. The limit applies between consecutive faces,
      // not against the seed: at 60 degrees (cosine 0.5) a chain of 45 degree bends (0.707) keeps
      // going, while a 90 degree bend (0) stops it.
      if (chosen < 0 || !chosenConsistent || NrmDot(faceNormal_[chosen], faceNormal_[face]) < cosine_) return;
      const int c = 3 * chosen + chosenCorner;
      group_[groupSize_++] = c;
      flags_[c] |= 2;
      *sum = Vector3F{sum->x + faceNormal_[chosen].x, sum->y + faceNormal_[chosen].y, sum->z + faceNormal_[chosen].z};
      // Because the winding is consistent, the same corner step on the new face now leads to its
      // third position, so the walk keeps turning the same way round k.
      face = chosen;
      corner = chosenCorner;
    }
  }

  // Flag bit 2 marks corners in the group being built, bit 1 corners that have received a group. A
  // corner without a position, or on a face with a zero normal, stays alone with its own face
  // normal.
  void BuildGroup(int face, int corner) {
    const int first = 3 * face + corner;
    groupSize_ = 0;
    group_[groupSize_++] = first;
    flags_[first] |= 2;
    // Face normals are summed at unit length, so a face's area and corner angle carry no weight.
    // Faces pointing to (0, 1, 0) and (1, 0, 0) give about (0.707, 0.707, 0).
    Vector3F sum = faceNormal_[face];
    if (Pos(face, corner) >= 0 && !ZeroNormal(face)) {
      Walk(face, corner, true, &sum);
      Walk(face, corner, false, &sum);
    }
    const Vector3F n = NrmUnit(sum);
    for (int i = 0; i < groupSize_; i++) {
      const int c = group_[i];
      slotNormal_[first] = n;
      // Bit 2 must be cleared again, or these faces would look taken to InGroup when another group
      // is built.
      flags_[c] = uint8_t((flags_[c] | 1) & ~2);
      slot_[c] = first;
    }
  }

  // Packs the used slots into consecutive normal numbers in order of first use: slots 0, 1, 2, 0,
  // 1, 5 become normals 0, 1, 2, 0, 1, 3.
  int Renumber() {
    ModelBaseFrame* f = frame_;
    const int corners = 3 * faces_;
    for (int c = 0; c < corners; c++) renumber_[c] = -1;
    int count = 0;
    for (int c = 0; c < corners; c++)
      if (renumber_[slot_[c]] < 0) renumber_[slot_[c]] = count++;
    ModelBaseHandleData* base = f->Container;
    // The existing array is reused when it is long enough. Otherwise it is replaced, and freed
    // only if the frame owns it, since it may lie inside a block owned elsewhere.
    if (f->NormalCount < count) {
      auto* normals = static_cast<ModelBaseNormal*>(KV_MODEL_ALLOC(sizeof(ModelBaseNormal) * size_t(count)));
      if (normals == nullptr) return Fail(u"法線再計算で法線を格納するメモリの確保に失敗しました\n");
      if (f->NormalsOwned && f->Normals != nullptr) TrackedFree(f->Normals);
      f->Normals = normals;
      f->NormalsOwned = 1;
    }
    for (int c = 0; c < corners; c++) {
      // This comparison relies on slot_ still holding corner numbers, so the loop has to come
      // before the conversion below.
      if (slot_[c] != c) continue;
      ModelBaseNormal& record = f->Normals[renumber_[c]];
      record.Normal = slotNormal_[c];
      record.Tangent = record.Binormal = Vector3F{0, 0, 0};
    }
    for (int c = 0; c < corners; c++) slot_[c] = renumber_[slot_[c]];  // now the new normal number
    // Base totals are adjusted by the difference, so NormalCount must keep its old value until
    // both lines have run.
    base->NormalFill += count - f->NormalCount;
    base->VertexBufferSize += 36 * (count - f->NormalCount);
    f->NormalCount = count;
    return 0;
  }

  // Rebuilds each mesh's vertices from its face corners. A vertex whose corners fell into
  // different groups is split into copies, copies that no longer differ are merged, and vertices
  // used by no face drop out.
  int Resplit() {
    ModelBaseFrame* f = frame_;
    ModelBaseHandleData* base = f->Container;
    int* head = Alloc<int>(size_t(positions_));
    int* next = Alloc<int>(3 * size_t(faces_));
    if ((positions_ > 0 && head == nullptr) || next == nullptr)
      return Fail(u"法線再計算に使用する作業用メモリの確保に失敗しました_3\n");
    for (int m = 0; m < f->MeshCount; m++) {
      ModelBaseMesh& mesh = f->Meshes[m];
      if (mesh.FaceFill == 0) continue;
      const size_t stride = size_t(mesh.VertexStride);
      // Room for the worst case, in which no two corners share a vertex.
      auto* fresh = static_cast<uint8_t*>(Alloc<uint8_t>(3 * size_t(mesh.FaceFill) * stride));
      if (fresh == nullptr) return Fail(u"法線再計算に使用する作業用メモリの確保に失敗しました\n");
      auto* faces = Alloc<ModelBaseMeshFace>(size_t(mesh.FaceFill));
      if (faces == nullptr) return Fail(u"法線再計算に使用する作業用メモリの確保に失敗しました_2\n");
      std::memcpy(faces, mesh.Faces, sizeof(ModelBaseMeshFace) * size_t(mesh.FaceFill));
      // The heads are reset per mesh because vertex numbers start again at 0. The next array needs
      // no reset, as an entry is written whenever its vertex is added.
      for (int p = 0; p < positions_; p++) head[p] = -1;
      int count = 0;
      for (int i = 0; i < mesh.FaceFill; i++) {
        const int face = meshFirstFace_[m] + i;
        for (int k = 0; k < 3; k++) {
          const uint32_t old = faces[i].VertexIndex[k];
          if (old >= uint32_t(mesh.VertexCount)) continue;
          // The candidate is built in the first free place. If an equal vertex exists, count stays
          // put and the next corner overwrites it; otherwise raising count keeps it.
          uint8_t* candidate = fresh + size_t(count) * stride;
          std::memcpy(candidate, NrmVertex(&mesh, mesh.Vertices, int(old)), stride);
          reinterpret_cast<ModelBaseMeshVertex*>(candidate)->NormalIndex = slot_[3 * face + k];
          const int p = reinterpret_cast<ModelBaseMeshVertex*>(candidate)->PositionIndex;
          int found = -1;
          if (p >= 0 && p < positions_) {
            for (int v = head[p]; v >= 0; v = next[v])
              if (std::memcmp(fresh + size_t(v) * stride, candidate, stride) == 0) {
                found = v;
                break;
              }
          }
          if (found < 0) {
            found = count++;
            if (p >= 0 && p < positions_) {
              next[found] = head[p];
              head[p] = found;
            } else {
              next[found] = -1;
            }
          }
          faces[i].VertexIndex[k] = uint32_t(found);
        }
      }
      if (mesh.VertexCount < count) {
        // Taken outside Alloc because the mesh becomes the owner.
        void* vertices = KV_MODEL_ALLOC(size_t(count) * stride);
        if (vertices == nullptr) return Fail(u"法線再計算に使用する作業用メモリの確保に失敗しました\n");
        if (mesh.VerticesOwned && mesh.Vertices != nullptr) TrackedFree(mesh.Vertices);
        mesh.Vertices = static_cast<ModelBaseMeshVertex*>(vertices);
        mesh.VerticesOwned = 1;
      }
      std::memcpy(mesh.Vertices, fresh, size_t(count) * stride);
      std::memcpy(mesh.Faces, faces, sizeof(ModelBaseMeshFace) * size_t(mesh.FaceFill));
      const int diff = count - mesh.VertexCount;
      // Adds the change in size to the base and frame totals while mesh.VertexCount still holds
      // the old count.
      base->MeshVertexFill += diff;
      base->VertexBufferSize += diff * int(stride);
      f->VertexCount += diff;
      mesh.VertexCount = count;
      // Released per mesh rather than at the end, as blocks_ has a fixed number of entries and
      // would fill up on a frame with many meshes.
      Free(fresh);
      Free(faces);
      MV1_BuildMeshTangents(&mesh);
      if (RebuildLists(&mesh) != 0) return -1;
    }
    return 0;
  }

  // Renumbers the vertices of each triangle list in order of first use. Faces (7, 2, 9) and (9, 2,
  // 4) give the table 7, 2, 9, 4 and the indices 0, 1, 2, 2, 1, 3. It reads the mesh's new faces
  // and vertex count, so Resplit stores those first.
  int RebuildLists(ModelBaseMesh* mesh) {
    ModelBaseHandleData* base = frame_->Container;
    int* listOf = Alloc<int>(size_t(mesh->VertexCount));
    if (listOf == nullptr) return Fail(u"法線再計算に使用する作業用メモリの確保に失敗しました\n");
    for (int l = 0; l < mesh->TriangleListCount; l++) {
      ModelBaseTriangleList& list = mesh->TriangleLists[l];
      MV1_Backend_FreeTriangleListTempVertices(&list);
      // Kept out of blocks_ because the list may take it over; every other path below has to free
      // it by hand.
      auto* table = static_cast<int32_t*>(KV_MODEL_ALLOC(sizeof(int32_t) * size_t(mesh->VertexCount > 0 ? mesh->VertexCount : 1)));
      if (table == nullptr)
        return Fail(u"トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n");
      for (int v = 0; v < mesh->VertexCount; v++) listOf[v] = -1;
      int count = 0, written = 0;
      for (int i = 0; i < mesh->FaceFill; i++) {
        const ModelBaseMeshFace& face = mesh->Faces[i];
        if (face.TriangleListIndex != l) continue;
        for (int k = 0; k < 3; k++) {
          const uint32_t v = face.VertexIndex[k];
          if (v >= uint32_t(mesh->VertexCount)) continue;
          if (listOf[v] < 0) {
            listOf[v] = count;
            table[count++] = int32_t(v);
          }
          if (written < list.IndexCount) list.Indices[written++] = uint16_t(listOf[v]);
        }
      }
      const int stride = MV1_TriangleListVertexBytes(&list);
      // If the list already has room for count vertices, both of its arrays stay and only the
      // table's contents are copied. Otherwise both are replaced together, each old one being
      // freed only if the list owned it.
      if (list.VertexCount >= count) {
        if (count > 0) std::memcpy(list.MeshVertexIndices, table, sizeof(int32_t) * size_t(count));
        TrackedFree(table);
      } else {
        void* data = KV_MODEL_ALLOC(uint64_t(count) * uint64_t(stride) + 16);
        if (data == nullptr) {
          TrackedFree(table);
          return Fail(u"トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
        }
        if (list.MeshVertexIndicesOwned && list.MeshVertexIndices != nullptr) TrackedFree(list.MeshVertexIndices);
        list.MeshVertexIndices = table;
        list.MeshVertexIndicesOwned = 1;
        if (list.VertexDataOwned && list.VertexData != nullptr) TrackedFree(list.VertexData);
        list.VertexData = data;
        list.VertexDataOwned = 1;
      }
      const int diff = count - list.VertexCount;
      switch (list.VertexType) {
        case 0: base->RigidVertexFill += diff; break;
        case 1: base->Skin4VertexFill += diff; break;
        case 2: base->Skin8VertexFill += diff; break;
        // The first three totals count vertices, while this one counts bytes, hence the factor of
        // stride.
        default: base->FreeVertexFill += diff * stride; break;
      }
      base->TriangleListVertexCount += diff;
      base->VertexBufferSize += diff * stride;
      // The two calls below receive nothing but the list, so its table, indices and count must be
      // final before they run.
      list.VertexCount = count;
      MV1_FillTriangleListVertices(&list);
      MV1_BuildOutlineTriangles(&list);
    }
    Free(listOf);
    return 0;
  }

  // Rebuilds each shape mesh from the table saved by FillShapeTable. Every new vertex at a
  // recorded position gets that offset, so the copies of a split vertex move together and no crack
  // opens between them.
  int ReattachShapes() {
    ModelBaseFrame* f = frame_;
    ModelBaseHandleData* base = f->Container;
    for (int s = 0; s < f->ShapeCount; s++) {
      ModelBaseShape& shape = f->Shapes[s];
      for (int sm = 0; sm < shape.ShapeMeshCount; sm++) {
        ModelBaseShapeMesh& target = shape.ShapeMeshes[sm];
        ModelBaseMesh* mesh = target.TargetMesh;
        auto* fresh = Alloc<ModelBaseShapeVertex>(size_t(mesh->VertexCount));
        if (fresh == nullptr) return Fail(u"シェイプ頂点データ格納用メモリの確保に失敗しました\n");
        int count = 0;
        for (int v = 0; v < mesh->VertexCount; v++) {
          const int p = NrmVertex(mesh, mesh->Vertices, v)->PositionIndex;
          if (p < 0 || p >= positions_ || shapeTable_ == nullptr) continue;
          const ModelBaseShapeVertex& entry = shapeTable_[size_t(s) * positions_ + p];
          if (entry.TargetMeshVertex == -1) continue;
          // Walking the vertices in order keeps the entries sorted by vertex number. Only the
          // offset is carried over from the table; the last vector is set to zero.
          fresh[count++] = ModelBaseShapeVertex{v, entry.Position, Vector3F{0, 0, 0}};
        }
        if (target.VertexCount < count) {
          auto* vertices = static_cast<ModelBaseShapeVertex*>(KV_MODEL_ALLOC(sizeof(ModelBaseShapeVertex) * size_t(count)));
          if (vertices == nullptr) return Fail(u"シェイプ頂点データ格納用メモリの確保に失敗しました\n");
          if (target.VerticesOwned && target.Vertices != nullptr) TrackedFree(target.Vertices);
          target.Vertices = vertices;
          target.VerticesOwned = 1;
        }
        if (count > 0) std::memcpy(target.Vertices, fresh, sizeof(ModelBaseShapeVertex) * size_t(count));
        base->ShapeVertexFill += count - target.VertexCount;
        target.VertexCount = count;
        Free(fresh);
      }
    }
    return 0;
  }

  struct BlockList {
    void* items[40] = {};
    int count = 0;
    // At most 16 blocks live at once: the frame's work, one mesh's and one list table.
    void Push(void* p) { items[count++] = p; }
    void** begin() { return items; }
    void** end() { return items + count; }
  };

  ModelBaseFrame* frame_;
  float angle_;
  // Cosine of the smoothing angle, the smallest dot product at which two neighbouring faces still
  // join.
  float cosine_ = 1.0f;
  BlockList blocks_;
  int faces_ = 0, positions_ = 0;
  int* meshFirstFace_ = nullptr;
  Vector3F* faceNormal_ = nullptr;
  int* faceMesh_ = nullptr;
  int* cornerPos_ = nullptr;
  // Per corner: first the corner number that stands for its group, and after Renumber the index of
  // its normal in the frame.
  int* slot_ = nullptr;
  ModelBaseShapeVertex* shapeTable_ = nullptr;
  // Filled only at the first corner of a group.
  Vector3F* slotNormal_ = nullptr;
  uint8_t* flags_ = nullptr;
  int* group_ = nullptr;
  int groupSize_ = 0;
  int* renumber_ = nullptr;
  int* listHead_ = nullptr;
  int* listNext_ = nullptr;
};

// The base of a handle: waited for on the main thread, taken as it is on the
// load worker that is building it.
ModelBaseHandleData* NormalsBase(int handle) {
  return IsMainThread() ? MV1_LookupModelBase(handle) : MV1_LookupLoadingModelBase(handle);
}

}  // namespace

// Works on the model data alone. The backend's vertex buffers are left to the caller, which
// releases them before and creates them after.
int MV1_Frame_RecomputeNormals(ModelBaseFrame* frame, float smoothingAngle) {
  FrameNormals work(frame, smoothingAngle);
  return work.Run();
}

int MV1_RecomputeBaseNormals(int baseHandle, float smoothingAngle, int async) {
  ModelBaseHandleData* base = NormalsBase(baseHandle);
  if (base == nullptr) return -1;
  // Vertex counts and contents are about to change, so the buffers are released first and created
  // again once all frames are done.
  MV1_Backend_ReleaseBaseVertexBuffers(baseHandle);
  for (int f = 0; f < base->FrameCount; f++) {
    if (base->Frames[f].MeshCount == 0) continue;
    if (MV1_Frame_RecomputeNormals(&base->Frames[f], smoothingAngle) < 0) {
      // Earlier frames may already have been rebuilt when one fails, so the caches are dropped on
      // this path too.
      MV1_DropBaseGeometryCaches(base);
      return -1;
    }
  }
  MV1_DropBaseGeometryCaches(base);
  MV1_Backend_CreateBaseVertexBuffers(baseHandle, 1, async);
  return 0;
}

int MV1_RecomputeBaseFrameNormals(int baseHandle, int frameIndex, float smoothingAngle) {
  ModelBaseHandleData* base = NormalsBase(baseHandle);
  if (base == nullptr || frameIndex < 0 || frameIndex >= base->FrameCount) return -1;
  // Asking for a single frame without meshes is an error, whereas the whole-base version skips
  // such frames. All arguments are checked before the buffers are released, so a rejected call
  // changes nothing.
  if (base->Frames[frameIndex].MeshCount == 0) return -1;
  MV1_Backend_ReleaseBaseVertexBuffers(baseHandle);
  const int result = MV1_Frame_RecomputeNormals(&base->Frames[frameIndex], smoothingAngle);
  MV1_DropBaseGeometryCaches(base);
  if (result < 0) return -1;
  MV1_Backend_CreateBaseVertexBuffers(baseHandle, 1, 0);
  return 0;
}
