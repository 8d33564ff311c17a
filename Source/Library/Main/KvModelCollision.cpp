// Korvan: collision grids over the world reference meshes of a model, a frame
// or a mesh, the hit tests that walk them (segment, sphere, capsule,
// triangle) and their result lists.
#include <cmath>
#include <cstring>

#include "KvLog.h"
#include "KvModel.h"

namespace {

// Sorts the polygons of a world reference mesh into a box of equal cells, so that a hit test
// examines only polygons listed near the query shape. Choose picks the model, frame or mesh; setup
// allocates its grid and refresh fills the cell lists. A query sets its box, prepares the target,
// takes cleared marks and then visits cells, in that order. Marks keep a polygon listed in several
// cells from being tested twice. They live in one work buffer shared through ModelSystem, so two
// queries cannot run at once. List results belong to the caller until released.
constexpr int kDefaultDivisions[3] = {32, 8, 32};
constexpr int kFirstListCapacity = 1000;

// The element of a grid: its grid slot, flag and reference mesh.
struct Target {
  // Points at the owner's slot, not at the grid, so setup and terminate can replace or clear the
  // grid in place.
  ModelCollisionInfo** info;
  uint8_t* upToDate;
  ModelReferenceMesh** ref;
  int positionsOnly;  // the reference mesh form the grid uses
};

// A mesh index of zero or more takes precedence over the frame. Frame 2 with mesh 0 gives the
// first mesh of frame 2, while frame -1 with mesh 5 gives mesh 5 of the model's own list. With
// mesh -1, frame 2 means that whole frame and frame -1 the whole model. On false, the target is
// left unset and must not be read.
bool Choose(ModelHandleData* model, int frameIndex, int meshIndex, Target* t) {
  const ModelBaseHandleData* base = model->BaseData;
  const bool frameInRange = frameIndex >= 0 && frameIndex < base->FrameCount;
  if (meshIndex >= 0) {
    ModelMesh* mesh;
    if (frameInRange) {
      if (meshIndex >= model->Frames[frameIndex].BaseFrame->MeshCount) return false;
      mesh = &model->Frames[frameIndex].Meshes[meshIndex];
    } else {
      if (meshIndex >= base->MeshCount) return false;
      mesh = &model->Meshes[meshIndex];
    }
    *t = Target{&mesh->CollisionInfo, &mesh->CollisionUpToDate, &mesh->RefMeshWorld, 0};
    return true;
  }
  if (frameIndex < 0) {
    *t = Target{&model->CollisionInfo, &model->CollisionUpToDate, &model->RefMeshes[3], 1};
    return true;
  }
  if (!frameInRange) return false;
  ModelFrame& frame = model->Frames[frameIndex];
  *t = Target{&frame.CollisionInfo, &frame.CollisionUpToDate, &frame.RefMeshes[3], 1};
  return true;
}

// The first node block lies inside the grid's own allocation, so the walk starts at its successor
// and the final free releases the grid, its cells and that first block together.
void FreeGrid(ModelCollisionInfo* info) {
  if (info == nullptr) return;
  ModelCollisionNodeBlock* extra = info->FirstBlock->Next;
  while (extra != nullptr) {
    // The link must be read before the block that holds it is freed.
    ModelCollisionNodeBlock* next = extra->Next;
    TrackedFree(extra);
    extra = next;
  }
  TrackedFree(info);
}

// Header and nodes share one allocation, so freeing the block frees its nodes too. The nodes start
// uninitialised; only those below Used have been written.
ModelCollisionNodeBlock* NewBlock(int capacity) {
  const size_t bytes = sizeof(ModelCollisionNodeBlock) + size_t(capacity) * sizeof(ModelCollisionNode);
  auto* block = static_cast<ModelCollisionNodeBlock*>(KV_MODEL_ALLOC(bytes));
  if (block == nullptr) return nullptr;
  block->Capacity = capacity;
  block->Used = 0;
  block->Nodes = reinterpret_cast<ModelCollisionNode*>(block + 1);
  block->Next = nullptr;
  return block;
}

// A cell index on one axis: truncated toward zero, kept inside the grid.
int CellOf(float offset, float inverse, int divisions) {
  const float v = offset * inverse;
  if (!(v >= 0)) return 0;  // also NaN
  // Clamping comes before the conversion because turning a float too large for an int into one is
  // undefined. With a cell size of 2 and 8 cells, an offset of 7.5 gives 3.75 and so cell 3, while
  // an offset of 16 or more gives cell 7.
  if (v >= float(divisions)) return divisions - 1;
  return int(v);
}

// Rebuilds the cell lists from the reference mesh. -1 when an extra node
// block cannot be allocated (the grid then holds what was entered so far).
int Rebuild(ModelCollisionInfo* info, ModelReferenceMesh* ref) {
  info->MinPosition = ref->MinPosition;
  info->MaxPosition = ref->MaxPosition;
  const float* lo = &info->MinPosition.x;
  const float* hi = &info->MaxPosition.x;
  const int divisions[3] = {info->DivisionX, info->DivisionY, info->DivisionZ};
  float* size = &info->Size.x;
  float* cell = &info->CellSize.x;
  float* inverse = &info->InverseCellSize.x;
  for (int a = 0; a < 3; a++) {
    size[a] = hi[a] - lo[a];
    cell[a] = size[a] / float(divisions[a]);
    // A flat axis has no extent, and its inverse would be infinite. A cell size of 1 keeps the
    // arithmetic finite: a level floor then has offset 0 in y and lands in layer 0.
    if (cell[a] < 0.00001f) cell[a] = 1.0f;
    inverse[a] = 1.0f / cell[a];
  }
  const size_t cells = size_t(divisions[0]) * size_t(divisions[1]) * size_t(divisions[2]);
  // The lists must be emptied before the node blocks are reused, or old heads would point into
  // nodes that now belong to other cells.
  std::memset(info->Cells, 0, cells * sizeof(ModelCollisionNode*));
  // Extra blocks from an earlier rebuild are kept and only marked empty, so a rebuild of similar
  // size needs no new allocation.
  for (ModelCollisionNodeBlock* b = info->FirstBlock; b != nullptr; b = b->Next) b->Used = 0;
  ModelCollisionNodeBlock* block = info->FirstBlock;
  for (int i = 0; i < ref->PolygonCount; i++) {
    ModelReferencePolygon* polygon = &ref->Polygons[i];
    const float* pmin = &polygon->MinPosition.x;
    const float* pmax = &polygon->MaxPosition.x;
    // A box that reaches to within a 64th of a cell of a cell's boundary is
    // listed on both sides of it: a segment that passes through the corner
    // where cells meet walks through only some of the cells around it, and
    // the walk's own rounding may cut a corner by a little.
    int low[3], high[3];
    for (int a = 0; a < 3; a++) {
      // With a cell size of 2 the margin is 0.03125. A polygon from 4.01 to 5 then starts at
      // 3.97875, so it is entered in cell 1 as well as cell 2.
      const float margin = cell[a] * (1.0f / 64);
      low[a] = CellOf(pmin[a] - lo[a] - margin, inverse[a], divisions[a]);
      high[a] = CellOf(pmax[a] - lo[a] + margin, inverse[a], divisions[a]);
    }
    for (int z = low[2]; z <= high[2]; z++) {
      for (int y = low[1]; y <= high[1]; y++) {
        for (int x = low[0]; x <= high[0]; x++) {
          // Moves on to the next block when this one is full, adding one only at the end of the
          // chain. An added block holds as many nodes as there are polygons, a count that is at
          // least 1 inside this loop.
          while (block->Used == block->Capacity) {
            if (block->Next == nullptr) {
              ModelCollisionNodeBlock* added = NewBlock(ref->PolygonCount);
              if (added == nullptr) {
                LogWriteUtf16(u"コリジョン追加情報を格納するメモリ領域の確保に失敗しました\n");
                return -1;
              }
              block->Next = added;
              info->LastBlock = added;
            }
            block = block->Next;
          }
          ModelCollisionNode* node = &block->Nodes[block->Used++];
          // Cells are stored with x running fastest, then y, then z. In a 32 by 8 by 32 grid, cell
          // (3, 2, 1) has index 3 + 64 + 256 = 323. Visit uses the same formula, and the two must
          // stay alike.
          ModelCollisionNode*& head = info->Cells[size_t(x) + size_t(y) * divisions[0] +
                                                  size_t(z) * divisions[0] * divisions[1]];
          node->Polygon = polygon;
          // New nodes go in at the head, so a cell lists its polygons in reverse order: entering 3
          // and then 7 gives 7, 3.
          node->Next = head;
          head = node;
        }
      }
    }
  }
  return 0;
}

}  // namespace

// The element's world reference mesh (the same frame and mesh index choose
// the same element).
static int RefreshElementReference(int handle, int frameIndex, int meshIndex, const Target& t) {
  return MV1_RefreshReferenceMesh(handle, frameIndex, 1, t.positionsOnly, meshIndex);
}

// Calling this again with the same divisions keeps the storage and just refreshes it. Different
// divisions discard the old grid first, so if the new allocation fails the element is left without
// a grid.
int MV1_SetupCollisionInfo(int modelHandle, int frameIndex, int divisionX, int divisionY, int divisionZ,
                           int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  Target t;
  if (!Choose(model, frameIndex, meshIndex, &t)) return -1;
  if (divisionX <= 0 || divisionY <= 0 || divisionZ <= 0) return -1;
  // The polygon count of the reference mesh sizes the node storage below, so the mesh has to exist
  // before anything is allocated.
  if (*t.ref == nullptr && RefreshElementReference(modelHandle, frameIndex, meshIndex, t) != 0) return -1;
  ModelCollisionInfo* info = *t.info;
  if (info != nullptr &&
      (info->DivisionX != divisionX || info->DivisionY != divisionY || info->DivisionZ != divisionZ)) {
    // Other counts: storage sized for them.
    *t.info = nullptr;
    FreeGrid(info);
    info = nullptr;
  }
  if (info == nullptr) {
    const uint64_t cells = uint64_t(divisionX) * uint64_t(divisionY) * uint64_t(divisionZ);
    // Room for two entries per polygon is reserved up front. Polygons that span more cells spill
    // into the extra blocks that Rebuild adds.
    const uint64_t nodes = 2 * uint64_t((*t.ref)->PolygonCount);
    const uint64_t bytes = sizeof(ModelCollisionInfo) + cells * sizeof(ModelCollisionNode*) +
                           sizeof(ModelCollisionNodeBlock) + nodes * sizeof(ModelCollisionNode);
    void* block = bytes <= (uint64_t{1} << 40) ? KV_MODEL_ALLOC(bytes) : nullptr;
    if (block == nullptr) {
      LogWriteUtf16(u"コリジョン情報を格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    std::memset(block, 0, size_t(bytes));
    info = static_cast<ModelCollisionInfo*>(block);
    // The single allocation is laid out as grid header, cell heads, first block header and then
    // its nodes. FreeGrid relies on this layout.
    info->Cells = reinterpret_cast<ModelCollisionNode**>(info + 1);
    auto* first = reinterpret_cast<ModelCollisionNodeBlock*>(info->Cells + cells);
    first->Capacity = int32_t(nodes);
    first->Used = 0;
    first->Nodes = reinterpret_cast<ModelCollisionNode*>(first + 1);
    first->Next = nullptr;
    info->FirstBlock = info->LastBlock = first;
    *t.info = info;
    *t.upToDate = 0;
  }
  info->DivisionX = divisionX;
  info->DivisionY = divisionY;
  info->DivisionZ = divisionZ;
  // The grid is already stored in its slot here, so refresh finds it and does not call setup
  // again. This ends the mutual calls between the two.
  MV1_RefreshCollisionInfo(modelHandle, frameIndex, meshIndex);
  return 0;
}

// Creates a grid with the default divisions if the element has none. Otherwise it brings the
// reference mesh up to date first and re-enters the polygons only when the flag says that the
// cells are stale.
int MV1_RefreshCollisionInfo(int modelHandle, int frameIndex, int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  Target t;
  if (!Choose(model, frameIndex, meshIndex, &t)) return -1;
  if (*t.info == nullptr) {
    return MV1_SetupCollisionInfo(modelHandle, frameIndex, kDefaultDivisions[0], kDefaultDivisions[1],
                                  kDefaultDivisions[2], meshIndex);
  }
  if (RefreshElementReference(modelHandle, frameIndex, meshIndex, t) != 0) return -1;
  if (*t.upToDate) return 0;
  if (Rebuild(*t.info, *t.ref) != 0) return -1;  // stays stale: the next refresh tries again
  *t.upToDate = 1;
  return 0;
}

// Succeeds even when there is no grid. A later query or refresh builds a new one with the default
// divisions, not with those of the grid released here.
int MV1_TerminateCollisionInfo(int modelHandle, int frameIndex, int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  Target t;
  if (!Choose(model, frameIndex, meshIndex, &t)) return -1;
  ModelCollisionInfo* info = *t.info;
  *t.info = nullptr;
  *t.upToDate = 0;
  FreeGrid(info);
  return 0;
}

// The buffer only grows, by the request plus 1 MiB of slack, so slightly larger requests later do
// not reallocate. Growth may move it, which makes pointers from earlier calls invalid. On failure
// the old buffer and its size remain in place.
void* MV1_ReserveCollisionWorkBuffer(uint64_t size) {
  ModelSystemState& s = ModelSystem;
  // The strict comparison also makes a request for 0 bytes allocate when there is no buffer yet,
  // so that a null return means failure.
  if (size < s.CollisionWorkBufferSize) return s.CollisionWorkBuffer;
  const uint64_t grown = size + 0x100000;
  void* buffer = s.CollisionWorkBuffer != nullptr ? TrackedRealloc(s.CollisionWorkBuffer, grown, "KvModel", __LINE__)
                                                  : KV_MODEL_ALLOC(grown);
  if (buffer == nullptr) return nullptr;
  s.CollisionWorkBuffer = buffer;
  s.CollisionWorkBufferSize = grown;
  return buffer;
}

// ---------------------------------------------------------------- hit tests

namespace {

// One query's walk over a grid: target, marks and the query box.
struct Query {
  ModelCollisionInfo* info = nullptr;
  ModelReferenceMesh* ref = nullptr;
  uint8_t* marks = nullptr;
  // Must be set through Box before Prepare, which compares them with the grid.
  Vector3F lo{}, hi{};

  // Prepares the target and rejects a box outside the grid. False: empty.
  bool Prepare(int handle, int frameIndex, int meshIndex) {
    ModelHandleData* model = MV1_LookupModel(handle);
    if (model == nullptr) return false;
    Target t;
    if (!Choose(model, frameIndex, meshIndex, &t)) return false;
    // A grid is built here only when there is none. An existing one is used as it was last built,
    // without looking at its flag, so refresh it after the model has moved.
    if (*t.info == nullptr && MV1_RefreshCollisionInfo(handle, frameIndex, meshIndex) != 0) return false;
    info = *t.info;
    ref = *t.ref;
    if (info == nullptr || ref == nullptr) return false;
    const float* ql = &lo.x;
    const float* qh = &hi.x;
    const float* gl = &info->MinPosition.x;
    const float* gh = &info->MaxPosition.x;
    for (int a = 0; a < 3; a++)
      if (ql[a] > gh[a] || gl[a] > qh[a]) return false;
    return true;
  }
  bool TakeMarks() {
    // One bit for each polygon, rounded up to whole bytes: 9 polygons need 2 bytes. The bits must
    // be cleared because the buffer still holds an earlier query's marks.
    const uint64_t bytes = (uint64_t(ref->PolygonCount) + 7) / 8;
    marks = static_cast<uint8_t*>(MV1_ReserveCollisionWorkBuffer(bytes));
    if (marks == nullptr) return false;
    std::memset(marks, 0, size_t(bytes));
    return true;
  }
  void Widen(const Vector3F& p) {
    lo = Vector3F{p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
    hi = Vector3F{p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
  }
  // Needs at least one point, since the first one seeds both corners. A centre at x = 5 with a pad
  // of 2 gives the range 3 to 7.
  void Box(const Vector3F* points, int count, float pad) {
    lo = hi = points[0];
    for (int i = 1; i < count; i++) Widen(points[i]);
    lo = Vector3F{lo.x - pad, lo.y - pad, lo.z - pad};
    hi = Vector3F{hi.x + pad, hi.y + pad, hi.z + pad};
  }
  int Number(const ModelReferencePolygon* p) const { return int(p - ref->Polygons); }
  const Vector3F& Corner(const ModelReferencePolygon* p, int k) const {
    return ref->Vertices[p->VertexIndex[k]].Position;
  }
  // Visits one cell: fn(polygon, number) for every unmarked polygon whose box
  // meets the query box. fn returns false to stop the query.
  template <class Fn>
  bool Visit(int x, int y, int z, Fn& fn) {
    ModelCollisionNode* node =
        info->Cells[size_t(x) + size_t(y) * info->DivisionX + size_t(z) * info->DivisionX * info->DivisionY];
    for (; node != nullptr; node = node->Next) {
      const ModelReferencePolygon* p = node->Polygon;
      const int n = Number(p);
      if (marks[n >> 3] & (1 << (n & 7))) continue;
      // Marked before the box test, so a polygon rejected by its box is not looked at again from
      // another cell. Polygon 13 uses bit 5 of byte 1.
      marks[n >> 3] |= uint8_t(1 << (n & 7));
      if (lo.x > p->MaxPosition.x || lo.y > p->MaxPosition.y || lo.z > p->MaxPosition.z ||
          p->MinPosition.x > hi.x || p->MinPosition.y > hi.y || p->MinPosition.z > hi.z)
        continue;
      if (!fn(p, n)) return false;
    }
    return true;
  }
};

Vector3F Sub(const Vector3F& a, const Vector3F& b) { return Vector3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
float LengthSq(const Vector3F& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// The unit normal of (P1 - P0) x (P2 - P0), worked in double so that a small
// polygon (a cross product of a few centimetres squared) keeps its
// direction; (-1, -1, -1) only when the cross product is zero.
Vector3F PolygonNormal(const Vector3F& p0, const Vector3F& p1, const Vector3F& p2) {
  const double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
  const double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(length > 0)) return Vector3F{-1, -1, -1};
  return Vector3F{float(n[0] / length), float(n[1] / length), float(n[2] / length)};
}

// Leaves the position weights at their initial value; MV1_CheckCollisionLine copies its own in
// afterwards.
void FillEntry(const Query& q, const ModelReferencePolygon* p, int n, const Vector3F& hit, CollResultPolygon* out) {
  *out = CollResultPolygon{};
  out->hitFlag = 1;
  out->hitPosition = hit;
  out->frameIndex = p->FrameIndex;
  out->meshIndex = p->MeshIndex;
  out->polygonIndex = n;
  out->materialIndex = p->MaterialIndex;
  for (int k = 0; k < 3; k++) {
    out->positions[k] = q.Corner(p, k);
    out->positionFrames[k] = q.ref->Vertices[p->VertexIndex[k]].DominantIndex;
  }
  out->normal = PolygonNormal(out->positions[0], out->positions[1], out->positions[2]);
}

// A growing list of hits; false when it could not grow (the query ends).
struct ListBuilder {
  CollResultList list{};
  int capacity = 0;
  bool Start() {
    list.polygons = static_cast<CollResultPolygon*>(KV_MODEL_ALLOC(sizeof(CollResultPolygon) * kFirstListCapacity));
    capacity = list.polygons != nullptr ? kFirstListCapacity : 0;
    return list.polygons != nullptr;
  }
  bool Add(const Query& q, const ModelReferencePolygon* p, int n, const Vector3F& hit) {
    if (list.hitCount == capacity) {
      // The capacity doubles, from 1000 to 2000 and then 4000. The list pointer is replaced only
      // on success, so the hits gathered so far are still returned when growing fails.
      void* grown = TrackedRealloc(list.polygons, sizeof(CollResultPolygon) * uint64_t(capacity) * 2, "KvModel",
                                   __LINE__);
      if (grown == nullptr) {
        LogWriteUtf16(u"メモリ不足の為当たったポリゴンすべてを保存することができませんでした\n");
        return false;
      }
      list.polygons = static_cast<CollResultPolygon*>(grown);
      capacity *= 2;
    }
    FillEntry(q, p, n, hit, &list.polygons[list.hitCount++]);
    return true;
  }
  // An empty list gives its array back and returns a null pointer, so a caller who got no hits has
  // nothing to release.
  CollResultList Finish() {
    if (list.hitCount == 0 && list.polygons != nullptr) {
      TrackedFree(list.polygons);
      list.polygons = nullptr;
    }
    return list;
  }
};

// Sphere, capsule and triangle: every cell of the box range, one beyond the
// cell of the box maximum.
template <class Test>
CollResultList VolumeQuery(int handle, int frameIndex, int meshIndex, Query& q, Test test) {
  ListBuilder out;
  // Preparing before the list is started means that a query box outside the grid costs no list
  // allocation.
  if (!q.Prepare(handle, frameIndex, meshIndex)) return out.list;
  if (!out.Start()) return CollResultList{};
  if (!q.TakeMarks()) {
    LogWriteUtf16(u"当たり判定処理用テンポラリバッファの確保に失敗しました2\n");
    return out.Finish();
  }
  const ModelCollisionInfo& g = *q.info;
  const int counts[3] = {g.DivisionX, g.DivisionY, g.DivisionZ};
  const float* ql = &q.lo.x;
  const float* qh = &q.hi.x;
  const float* gl = &g.MinPosition.x;
  const float* inv = &g.InverseCellSize.x;
  int low[3], high[3];
  for (int a = 0; a < 3; a++) {
    const float l = (ql[a] - gl[a]) * inv[a];
    const float h = (qh[a] - gl[a]) * inv[a];
    low[a] = l > 0 ? (l < float(counts[a]) ? int(l) : counts[a] - 1) : 0;
    // With a cell size of 2 and a query from 3 to 7 measured from the grid's minimum, low is
    // int(1.5) = 1 and high is int(3.5) + 1 = 4. The clamp below then keeps the extra cell inside
    // the grid.
    high[a] = h > 0 ? (h < float(counts[a]) ? int(h) + 1 : counts[a]) : 1;
    if (high[a] > counts[a] - 1) high[a] = counts[a] - 1;
  }
  // A miss returns true to continue the walk; false comes only from a list that could not grow.
  // Tests that do not set the hit position leave it at (0, 0, 0).
  auto fn = [&](const ModelReferencePolygon* p, int n) {
    Vector3F hit{0, 0, 0};
    if (!test(q.Corner(p, 0), q.Corner(p, 1), q.Corner(p, 2), &hit)) return true;
    return out.Add(q, p, n, hit);
  };
  bool going = true;
  for (int z = low[2]; going && z <= high[2]; z++)
    for (int y = low[1]; going && y <= high[1]; y++)
      for (int x = low[0]; going && x <= high[0]; x++) going = q.Visit(x, y, z, fn);
  return out.Finish();
}

// The squared diagonal of the grid's box: the size of the target that the
// line queries measure short segments and short edges against, so that a
// model and its queries scaled together give the same answers.
float GridDiagonalSq(const ModelCollisionInfo& g) { return LengthSq(Sub(g.MaxPosition, g.MinPosition)); }

// The cell walk of a segment through the grid: fn for each polygon met. A
// segment shorter than a millionth of the grid's diagonal (squared: 1e-12)
// has no direction and meets nothing.
template <class Fn>
void WalkSegment(Query& q, Vector3F start, Vector3F end, Fn& fn) {
  const ModelCollisionInfo& g = *q.info;
  const Vector3F delta = Sub(end, start);
  const float lengthSq = LengthSq(delta);
  if (lengthSq == 0 || lengthSq <= 1e-12f * GridDiagonalSq(g)) return;
  const float length = std::sqrt(lengthSq);
  // With a unit direction, each t below is a distance along the segment and can be added up and
  // compared with its length.
  const Vector3F d{delta.x / length, delta.y / length, delta.z / length};
  const float* s = &start.x;
  const float* dv = &d.x;
  const float* gl = &g.MinPosition.x;
  const float* gh = &g.MaxPosition.x;
  const float* size = &g.CellSize.x;
  const float* inv = &g.InverseCellSize.x;
  const int counts[3] = {g.DivisionX, g.DivisionY, g.DivisionZ};
  Vector3F at = start;
  float travelled = 0;
  int index[3] = {-1, -1, -1};
  // A start on the box, maximum faces included, begins the walk there (its
  // cell indices are kept inside the grid below).
  const bool inside =
      gl[0] <= s[0] && s[0] <= gh[0] && gl[1] <= s[1] && s[1] <= gh[1] && gl[2] <= s[2] && s[2] <= gh[2];
  if (!inside) {
    bool entered = false;
    // For a start outside, tries the near face of one axis after another. Starting beyond a face
    // and heading away from it can never reach the grid. A direction almost parallel to the face
    // is skipped, as dividing by it would give a useless distance.
    for (int a = 0; a < 3 && !entered; a++) {
      const int b = (a + 1) % 3, c = (a + 2) % 3;
      float face;
      int fixed;
      if (s[a] < gl[a]) {
        if (dv[a] < 0) return;
        if (!(dv[a] > 1e-7f)) {
          if (a == 2) return;
          continue;
        }
        face = gl[a];
        fixed = 0;
      } else if (s[a] > gh[a]) {
        if (dv[a] > 0) return;
        if (!(dv[a] < -1e-7f)) {
          if (a == 2) return;
          continue;
        }
        face = gh[a];
        fixed = counts[a] - 1;
      } else {
        if (a == 2) return;
        continue;
      }
      const float t = (face - s[a]) / dv[a];
      const Vector3F p{start.x + d.x * t, start.y + d.y * t, start.z + d.z * t};
      const float* pv = &p.x;
      // The point where the segment's line meets this face counts as the entry only if it lies
      // within the other two axes' ranges. Otherwise the line may still enter through the face of
      // a later axis.
      if (gl[b] <= pv[b] && pv[b] < gh[b] && gl[c] <= pv[c] && pv[c] < gh[c]) {
        at = p;
        travelled = t;
        // The entry axis takes its cell from the face itself, because rounding could put the
        // computed point just off the boundary.
        index[a] = fixed;
        entered = true;
      } else if (a == 2) {
        return;
      }
    }
    if (!entered) return;
  }
  const float* av = &at.x;
  for (int a = 0; a < 3; a++) {
    if (index[a] < 0) {
      const float v = (av[a] - gl[a]) * inv[a];
      index[a] = v > 0 ? (v < float(counts[a]) ? int(v) : counts[a] - 1) : 0;
    }
    if (index[a] > counts[a] - 1) index[a] = counts[a] - 1;
    if (index[a] < 0) index[a] = 0;
  }
  for (;;) {
    if (!q.Visit(index[0], index[1], index[2], fn)) return;
    int axis = -1;
    float best = 0;
    // Finds the nearest cell boundary ahead. With cells of size 2 and the grid's minimum at 0,
    // take a point at x = 3, y = 1 and direction (0.6, 0.8). The boundary at x = 4 is 1.67 away
    // and the one at y = 2 is 1.25 away, so the walk steps in y.
    for (int a = 0; a < 3; a++) {
      float t;
      if (dv[a] > 1e-7f) {
        t = (float(index[a] + 1) * size[a] + gl[a] - av[a]) / dv[a];
      } else if (dv[a] < -1e-7f) {
        t = (float(index[a]) * size[a] + gl[a] - av[a]) / dv[a];
      } else {
        continue;
      }
      if (axis < 0 || t < best) {
        axis = a;
        best = t;
      }
    }
    if (axis < 0) return;
    // The index is stepped as an integer, not recomputed from the point, so rounding at a boundary
    // cannot leave the walk in the same cell.
    index[axis] += dv[axis] > 0 ? 1 : -1;
    if (index[axis] < 0 || index[axis] > counts[axis] - 1) return;
    travelled += best;
    if (travelled >= length) return;
    at = Vector3F{at.x + d.x * best, at.y + d.y * best, at.z + d.z * best};
  }
}

}  // namespace

// Returns the hit nearest to the start. The whole walk is completed even after a hit, because a
// polygon listed in an early cell may be struck farther along than one first met in a later cell.
CollResultPolygon MV1_CheckCollisionLine(int modelHandle, int frameIndex, Vector3F start, Vector3F end, int meshIndex) {
  CollResultPolygon result{};
  Query q;
  const Vector3F ends[2] = {start, end};
  q.Box(ends, 2, 0);
  if (!q.Prepare(modelHandle, frameIndex, meshIndex)) return result;
  if (!q.TakeMarks()) {
    LogWriteUtf16(u"当たり判定処理用テンポラリバッファの確保に失敗しました\n");
    return result;
  }
  const ModelReferencePolygon* bestPolygon = nullptr;
  int bestNumber = 0;
  float bestDistance = 0, bestWeights[3] = {0, 0, 0};
  Vector3F bestHit{};
  // A polygon with an edge shorter than 1e-5 of the grid's diagonal (squared:
  // 1e-10) is a sliver of the model and never the nearest hit.
  const float shortEdgeSq = 1e-10f * GridDiagonalSq(*q.info);
  auto fn = [&](const ModelReferencePolygon* p, int n) {
    const Vector3F &a = q.Corner(p, 0), &b = q.Corner(p, 1), &c = q.Corner(p, 2);
    SegmentHitResult hit;
    float w[3];
    Segment_TriangleIntersect(&hit, start, end, a, b, c, &w[0], &w[1], &w[2], 1);
    if (hit.HitFlag != 1) return true;
    if (!(LengthSq(Sub(a, b)) > shortEdgeSq && LengthSq(Sub(a, c)) > shortEdgeSq && LengthSq(Sub(b, c)) > shortEdgeSq))
      return true;
    const float distance = LengthSq(Sub(hit.Position, start));
    // Squared distances order the same way as distances, so no root is needed. On a tie the
    // polygon visited first stays.
    if (bestPolygon == nullptr || bestDistance > distance) {
      bestPolygon = p;
      bestNumber = n;
      bestDistance = distance;
      bestHit = hit.Position;
      std::memcpy(bestWeights, w, sizeof(w));
    }
    return true;
  };
  WalkSegment(q, start, end, fn);
  if (bestPolygon != nullptr) {
    FillEntry(q, bestPolygon, bestNumber, bestHit, &result);
    std::memcpy(result.positionWeights, bestWeights, sizeof(bestWeights));
  }
  return result;
}

// Collects each polygon hit in the order of the cell walk, not sorted by distance. The short-edge
// limit of the single-hit query is not applied here.
CollResultList MV1_CheckCollisionLineArray(int modelHandle, int frameIndex, Vector3F start, Vector3F end,
                                           int meshIndex) {
  ListBuilder out;
  Query q;
  const Vector3F ends[2] = {start, end};
  q.Box(ends, 2, 0);
  if (!q.Prepare(modelHandle, frameIndex, meshIndex)) return out.list;
  if (!out.Start()) return CollResultList{};
  if (!q.TakeMarks()) {
    LogWriteUtf16(u"当たり判定処理用テンポラリバッファの確保に失敗しました\n");
    return out.Finish();
  }
  auto fn = [&](const ModelReferencePolygon* p, int n) {
    SegmentHitResult hit = HitCheck_SegmentTriangle(start, end, q.Corner(p, 0), q.Corner(p, 1), q.Corner(p, 2));
    if (hit.HitFlag != 1) return true;
    return out.Add(q, p, n, hit.Position);
  };
  WalkSegment(q, start, end, fn);
  return out.Finish();
}

CollResultList MV1_CheckCollisionSphere(int modelHandle, int frameIndex, Vector3F centre, float radius, int meshIndex) {
  Query q;
  q.Box(&centre, 1, radius);
  const float r2 = radius * radius;
  return VolumeQuery(modelHandle, frameIndex, meshIndex, q,
                     [&](const Vector3F& a, const Vector3F& b, const Vector3F& c, Vector3F* hit) {
                       const Vector3F nearest = Triangle_PointNearest(centre, a, b, c);
                       // A polygon that just touches the sphere counts as a hit, and a nearest
                       // point that is NaN is rejected. The reported hit position is the polygon's
                       // point closest to the centre.
                       if (!(LengthSq(Sub(nearest, centre)) <= r2)) return false;
                       *hit = nearest;
                       return true;
                     });
}

CollResultList MV1_CheckCollisionCapsule(int modelHandle, int frameIndex, Vector3F start, Vector3F end, float radius,
                                         int meshIndex) {
  Query q;
  const Vector3F ends[2] = {start, end};
  q.Box(ends, 2, radius);
  const float r2 = radius * radius;
  return VolumeQuery(modelHandle, frameIndex, meshIndex, q,
                     [&](const Vector3F& a, const Vector3F& b, const Vector3F& c, Vector3F*) {
                       // Compares the squared distance between the capsule's axis and the polygon
                       // with the squared radius, touching included. No contact point is reported.
                       return Segment_TriangleDistanceSq(start, end, a, b, c) <= r2;
                     });
}

// The query box is the bare bounds of the three corners, and the exact triangle test decides among
// the polygons whose boxes meet it. Entries carry no contact point.
CollResultList MV1_CheckCollisionTriangle(int modelHandle, int frameIndex, Vector3F a, Vector3F b, Vector3F c,
                                          int meshIndex) {
  Query q;
  const Vector3F corners[3] = {a, b, c};
  q.Box(corners, 3, 0);
  return VolumeQuery(modelHandle, frameIndex, meshIndex, q,
                     [&](const Vector3F& p0, const Vector3F& p1, const Vector3F& p2, Vector3F*) {
                       return HitCheck_TriangleTriangle(a, b, c, p0, p1, p2) != 0;
                     });
}

// The list is passed by value but still refers to the caller's array, and the entry returned is a
// copy that outlives its release. A bad index or an empty list gives a fresh entry instead.
CollResultPolygon MV1_GetCollisionResultPolygon(CollResultList list, int index) {
  if (list.polygons == nullptr || index < 0 || index >= list.hitCount) return CollResultPolygon{};
  return list.polygons[index];
}

// Clearing the pointer makes a second call on the same list free nothing. Other copies of the list
// keep the old pointer and must not be used afterwards.
int MV1_ReleaseCollResultList(CollResultList* list) {
  if (list->polygons != nullptr) TrackedFree(list->polygons);
  list->polygons = nullptr;
  list->hitCount = 0;
  return 0;
}
