// Korvan: new models from existing ones. A duplicate is one more model on
// the same base; a clone is a model on a deep copy of the base, which shares
// nothing with the source: its data block is copied and every reference into
// it re-pointed to the same offset, its vertex-level arrays are laid out
// again in a block of their own and copied element by element, and its
// textures are decoded again from copies of the source's file bytes. Both run
// at once or as a job of the load workers.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelReadModel.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"

// Yields a handle with no model behind it yet; MV1_DuplicateModelNow and MV1_CloneModelNow later
// pass it to MV1MakeModel, which puts the model on a base.
int MV1_NewModelHandle(int async) { return NewHandle(KV_HANDLEKIND_MODEL, async ? 1 : 0, -1); }

// Vertex types 0 to 2 have fixed layouts, any other type carries its own stride. LayOutVertices
// uses this both to size the areas and to copy the runs, so a wrong value here shifts the lists
// that follow. A type 1 list of 10 vertices takes 480 bytes.
int MV1_TriangleListVertexBytes(const ModelBaseTriangleList* list) {
  switch (list->VertexType) {
    case 0: return 32;
    case 1: return 48;
    case 2: return 64;
    default: return list->VertexStride;
  }
}

namespace {

// Rounds up to a multiple of 16 and leaves multiples alone: 33 becomes 48, 32 stays 32.
uint64_t CloneAlign16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }


// Re-points references into the source's data block to the same offset of
// the clone's; anything else is reported.
struct CloneDataMap {
  // The source block is from..from + size and the clone's copy starts at to; all three are set in
  // CopyRecordAndData before the first Fix.
  const uint8_t* from = nullptr;
  uint64_t size = 0;
  uint8_t* to = nullptr;
  // Sticky: once a reference has missed the block this stays true, so callers can fix many
  // pointers in a row and test it once at the end.
  bool stray = false;

  // The end address counts as inside, so a pointer just past the last byte, as an empty array at
  // the end of the block would have, is re-pointed rather than reported.
  bool Inside(const void* p) const {
    const auto* b = static_cast<const uint8_t*>(p);
    return b >= from && b <= from + size;
  }
  template <typename T>
  void Fix(T*& p) {
    // Null stays null. Call this once per pointer: after the first call it addresses the clone's
    // block, and a second call would take it for a stray one.
    if (p == nullptr) return;
    if (!Inside(p)) {
      // The pointer is nulled as well as reported, so the clone never keeps an address in memory
      // it does not own.
      stray = true;
      p = nullptr;
      return;
    }
    // Keeps the offset and swaps the block: with from at 0x1000 and to at 0x5000, a pointer to
    // 0x1040 becomes 0x5040.
    p = reinterpret_cast<T*>(to + (reinterpret_cast<const uint8_t*>(p) - from));
  }
  // A text: re-pointed when it lies in the block, else copied into the
  // clone's chain (texts that were allocated on their own).
  template <typename C>
  bool Text(C*& p, ModelAllocChain* chain) {
    if (p == nullptr || Inside(p)) {
      Fix(p);
      return true;
    }
    // Counts characters, not bytes, up to the terminator; the + 1 below carries the terminator
    // over. The same code serves the narrow and the wide names through C.
    size_t n = 0;
    while (p[n] != 0) n++;
    auto* copy = static_cast<C*>(ModelAllocChain_Alloc((n + 1) * sizeof(C), chain, "KvModelClone", __LINE__));
    // False means only that the allocation failed. The pointer then still shows the source's text,
    // which is why the owned flags must already be 0 by the time this is called.
    if (copy == nullptr) return false;
    std::memcpy(copy, p, (n + 1) * sizeof(C));
    p = copy;
    return true;
  }
};

// Null is returned for an empty input as well as for a failed allocation, so the caller has to
// compare with the source pointer to tell the two apart.
void* CloneBytes(const void* from, int size) {
  if (from == nullptr || size <= 0) return nullptr;
  void* copy = KV_MODEL_ALLOC(uint64_t(size));
  if (copy != nullptr) std::memcpy(copy, from, size_t(size));
  return copy;
}

// Clears what the terminate callback frees or walks, so that a clone that
// fails half-way never releases anything of its source.
void DisownCloneElements(ModelBaseHandleData* c) {
  // The flags came over with the copied records and may say "owned" for memory of the source. This
  // writes through the clone's array pointers, so it must run after FixArrays; before that they
  // still address the source's own records and the source would lose its flags.
  for (int i = 0; i < c->FrameCount; i++) c->Frames[i].NormalsOwned = 0;
  for (int i = 0; i < c->MeshCount; i++) c->Meshes[i].VerticesOwned = 0;
  for (int i = 0; i < c->TriangleListCount; i++) {
    ModelBaseTriangleList& l = c->TriangleLists[i];
    l.MeshVertexIndicesOwned = 0;
    l.VertexDataOwned = 0;
    l.BackendTempVertices = nullptr;
    l.BackendVertexBuffer = nullptr;
  }
  for (int i = 0; i < c->ShapeMeshCount; i++) c->ShapeMeshes[i].VerticesOwned = 0;
  for (int i = 0; i < c->AnimSetCount; i++) c->AnimSets[i].NameOwned = 0;
}

// Fills an already created base record from a source base, in the four steps of Run. The first
// copies the record and the data block, and the later ones work only on the clone's copies,
// reading the source for counts, vertices and images. The map built in the first step is used
// again by the second and, for texture texts, the last. A failing step returns -1 and leaves the
// half-built clone to the caller, which deletes its handle.
class BaseCloner {
 public:
  BaseCloner(const ModelBaseHandleData* source, ModelBaseHandleData* clone, int async)
      : s_(source), c_(clone), async_(async) {}

  int Run() {
    if (CopyRecordAndData() != 0) return -1;
    if (FixReferences() != 0) return -1;
    if (LayOutVertices() != 0) return -1;
    if (CloneTextures() != 0) return -1;
    return 0;
  }

 private:
  int CopyRecordAndData() {
    const size_t header = sizeof(HandleHeader);
    // The handle header is left out of the copy: the clone keeps the identity it was given when
    // its own handle was made.
    std::memcpy(reinterpret_cast<uint8_t*>(c_) + header, reinterpret_cast<const uint8_t*>(s_) + header,
                sizeof(ModelBaseHandleData) - header);
    // Nothing of the source is owned by the clone until it is copied.
    c_->DataBuffer = nullptr;
    // From here to the texture fields, whatever would lead to the source's memory, buffers or
    // models is cleared; the new base starts with no model on it.
    c_->DataSize = 0;
    c_->VertexBuffer = nullptr;
    c_->VertexBufferSize = 0;
    c_->AllocChain = nullptr;
    c_->ModelCount = 0;
    c_->FirstModel = c_->LastModel = nullptr;
    c_->ReferenceCount = 0;
    std::memset(&c_->BackendVertexBuffers, 0, sizeof c_->BackendVertexBuffers);
    c_->TexturesOwned = 0;
    c_->Textures = nullptr;
    // The counts are set aside and zeroed because the array pointers still address the source. If
    // the allocation below fails, a clean-up that walks the arrays by count finds nothing to
    // touch.
    const int counts[6] = {s_->FrameCount, s_->MeshCount,    s_->TriangleListCount,
                           s_->ShapeMeshCount, s_->AnimSetCount, s_->TextureCount};
    c_->FrameCount = c_->MeshCount = c_->TriangleListCount = c_->ShapeMeshCount = c_->AnimSetCount = 0;
    c_->TextureCount = 0;

    // The data block, placed at the source's alignment within 16 bytes.
    map_.from = static_cast<const uint8_t*>(s_->DataBuffer);
    map_.size = s_->DataSize;
    // The 16 extra bytes leave room to shift the start of the copy by up to 15.
    auto* raw = static_cast<uint8_t*>(KV_MODEL_ALLOC(s_->DataSize + 16));
    if (raw == nullptr) {
      LogWriteUtf16(u"MV1 CloneModel Error : モデル基本データを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    // Offsets are kept, so data aligned in the source is aligned in the clone only if both blocks
    // start at the same remainder modulo 16. With a source address ending in 8 and a raw block
    // ending in 0, the copy starts 8 bytes in.
    const uintptr_t phase = reinterpret_cast<uintptr_t>(map_.from) & 15;
    uint8_t* to = raw;
    while ((reinterpret_cast<uintptr_t>(to) & 15) != phase) to++;
    if (s_->DataSize > 0) std::memcpy(to, map_.from, s_->DataSize);
    map_.to = to;
    // The record keeps the raw start, not the shifted one, since that is the address the
    // allocation returned. The size includes the 16 spare bytes, so cloning this clone copies the
    // whole raw block and its references still lie inside.
    c_->DataBuffer = raw;
    c_->DataSize = s_->DataSize + 16;

    // The order matters: the counts return once the data is copied, FixArrays then turns the array
    // pointers to the clone, and only then may DisownCloneElements write through them.
    c_->FrameCount = counts[0], c_->MeshCount = counts[1], c_->TriangleListCount = counts[2];
    c_->ShapeMeshCount = counts[3], c_->AnimSetCount = counts[4];
    FixArrays();
    DisownCloneElements(c_);
    c_->TextureCount = counts[5];
    return map_.stray ? -1 : 0;
  }

  // The base's arrays and blocks inside the data block.
  void FixArrays() {
    ModelBaseHandleData* c = c_;
    // Only the pointers held by the base record itself are handled here; those inside the array
    // elements wait for FixReferences, which reaches the elements through these.
    map_.Fix(c->Name), map_.Fix(c->FilePath), map_.Fix(c->Directory);
    map_.Fix(c->DrawChangeBits), map_.Fix(c->MatrixChangeBits);
    map_.Fix(c->Frames), map_.Fix(c->FirstTopFrame), map_.Fix(c->LastTopFrame);
    map_.Fix(c->FrameSkinBonePointers), map_.Fix(c->Materials), map_.Fix(c->Meshes), map_.Fix(c->Lights);
    map_.Fix(c->SkinBones), map_.Fix(c->SkinBoneUsers), map_.Fix(c->Shapes), map_.Fix(c->ShapeMeshes);
    map_.Fix(c->PhysicsBodies), map_.Fix(c->PhysicsJoints), map_.Fix(c->TriangleLists);
    map_.Fix(c->TriangleListIndices), map_.Fix(c->StringBufferA), map_.Fix(c->StringBufferW);
    map_.Fix(c->AnimKeyData), map_.Fix(c->AnimKeySets), map_.Fix(c->Anims), map_.Fix(c->AnimSets);
    map_.Fix(c->FrameAnimTable);
    // Vertex-level areas are laid out again below.
    c->RigidVertices = c->Skin4Vertices = c->Skin8Vertices = c->FreeVertices = nullptr;
    // These stay null until LayOutVertices assigns them, so a failure in between leaves no pointer
    // to the source's vertices in the record.
    c->Positions = nullptr, c->Normals = nullptr, c->MeshVertices = nullptr, c->MeshFaces = nullptr;
    c->TriangleListVertexMeshIndex = nullptr, c->ShapeVertices = nullptr;
  }

  void FixRange(ChangeBitRange& r) { map_.Fix(r.Words); }

  int FixReferences() {
    ModelBaseHandleData* c = c_;
    ModelAllocChain* chain = &c->AllocChain;
    // These arrays hold pointers themselves: FixArrays moved the array, this moves what its
    // entries refer to.
    for (int i = 0; i < c->FrameSkinBonePointerCount; i++) map_.Fix(c->FrameSkinBonePointers[i]);
    // The table has one entry per animation set and frame, 300 for 3 sets and 100 frames. The
    // product is taken in 64 bits so that it cannot overflow an int.
    for (int64_t i = 0; i < int64_t(c->AnimSetCount) * c->FrameCount; i++) map_.Fix(c->FrameAnimTable[i]);
    for (int i = 0; i < c->FrameCount; i++) {
      ModelBaseFrame& f = c->Frames[i];
      // A frame's container is the base record, which lies outside the data block, so it is
      // assigned directly. The containers of meshes, triangle lists and shapes go through the map
      // instead.
      f.Container = c;
      map_.Fix(f.NameA), map_.Fix(f.NameW);
      FixRange(f.DrawChangeRange), FixRange(f.MatrixChangeRange);
      map_.Fix(f.Parent), map_.Fix(f.FirstChild), map_.Fix(f.LastChild), map_.Fix(f.Prev), map_.Fix(f.Next);
      map_.Fix(f.Meshes), map_.Fix(f.SkinBones), map_.Fix(f.UseSkinBones), map_.Fix(f.Light);
      map_.Fix(f.Shapes), map_.Fix(f.PhysicsBody);
      // The frame's vertex-level pointers are dropped here, as are those of the meshes, lists and
      // shape meshes below; LayOutVertices sets them from the new block.
      f.Positions = nullptr, f.Normals = nullptr;
    }
    for (int i = 0; i < c->MeshCount; i++) {
      ModelBaseMesh& m = c->Meshes[i];
      map_.Fix(m.Container), map_.Fix(m.Material), map_.Fix(m.TriangleLists);
      FixRange(m.DrawChangeRange);
      m.Vertices = nullptr, m.Faces = nullptr;
    }
    for (int i = 0; i < c->MaterialCount; i++) map_.Fix(c->Materials[i].NameA), map_.Fix(c->Materials[i].NameW);
    for (int i = 0; i < c->LightCount; i++) map_.Fix(c->Lights[i].NameA), map_.Fix(c->Lights[i].NameW);
    for (int i = 0; i < c->SkinBoneCount; i++) map_.Fix(c->SkinBones[i].Users);
    for (int i = 0; i < c->TriangleListCount; i++) {
      ModelBaseTriangleList& l = c->TriangleLists[i];
      map_.Fix(l.Container), map_.Fix(l.Indices), map_.Fix(l.OutlineIndices);
      l.MeshVertexIndices = nullptr, l.VertexData = nullptr;
    }
    for (int i = 0; i < c->ShapeCount; i++) {
      ModelBaseShape& sh = c->Shapes[i];
      map_.Fix(sh.Container), map_.Fix(sh.NameA), map_.Fix(sh.NameW), map_.Fix(sh.ShapeMeshes);
    }
    for (int i = 0; i < c->ShapeMeshCount; i++) {
      map_.Fix(c->ShapeMeshes[i].TargetMesh);
      c->ShapeMeshes[i].Vertices = nullptr;
    }
    for (int i = 0; i < c->PhysicsBodyCount; i++) {
      ModelBasePhysicsBody& b = c->PhysicsBodies[i];
      map_.Fix(b.NameA), map_.Fix(b.NameW), map_.Fix(b.Frame);
    }
    for (int i = 0; i < c->PhysicsJointCount; i++) {
      ModelBasePhysicsJoint& j = c->PhysicsJoints[i];
      map_.Fix(j.NameA), map_.Fix(j.NameW), map_.Fix(j.BodyA), map_.Fix(j.BodyB);
    }
    for (int i = 0; i < c->AnimKeySetCount; i++) {
      ModelBaseAnimKeySet& k = c->AnimKeySets[i];
      // Only time type 1 has its key times treated as a reference. For other types the field keeps
      // its copied bits, which Fix could otherwise report as stray.
      if (k.TimeType == 1) map_.Fix(k.KeyTimes);
      map_.Fix(k.KeyValues);
    }
    for (int i = 0; i < c->AnimCount; i++) {
      ModelBaseAnim& a = c->Anims[i];
      map_.Fix(a.AnimSet), map_.Fix(a.Frame), map_.Fix(a.KeySets);
    }
    for (int i = 0; i < c->AnimSetCount; i++) {
      ModelBaseAnimSet& set = c->AnimSets[i];
      map_.Fix(set.FrameAnims);
      // Set names may lie outside the data block, hence Text and not Fix. A copy belongs to the
      // clone's chain, so NameOwned stays 0.
      if (!map_.Text(set.NameA, chain) || !map_.Text(set.NameW, chain)) return -1;
    }
    // One test covers all the calls above, because a stray reference is nulled and the walk goes
    // on.
    if (map_.stray) {
      LogWriteUtf16(u"MV1 CloneModel Error : モデル基本データの参照が不正です\n");
      return -1;
    }
    return 0;
  }

  // The vertex block: per area, each element's run laid out in element
  // order and copied from the source element.
  int LayOutVertices() {
    const ModelBaseHandleData* s = s_;
    ModelBaseHandleData* c = c_;
    // The first three areas must keep the values 0, 1 and 2, as a list's VertexType is cast
    // straight to them; larger types share kFree. kAreas is the number of areas.
    enum { kRigid, kFour, kEight, kFree, kTables, kFaces, kNormals, kPositions, kMeshVertices, kShape, kAreas };
    uint64_t bytes[kAreas] = {};
    for (int i = 0; i < s->TriangleListCount; i++) {
      const ModelBaseTriangleList& l = s->TriangleLists[i];
      const int area = l.VertexType <= 2 ? int(l.VertexType) : int(kFree);
      // Each list's run is rounded up so that the next list starts on a 16-byte boundary: 3
      // vertices of stride 40 take 120 bytes and reserve 128. The sizes summed in this pass must
      // match the steps taken in the copying pass below, or runs would overlap or leave the block.
      bytes[area] += CloneAlign16(uint64_t(MV1_TriangleListVertexBytes(&l)) * uint64_t(l.VertexCount));
      bytes[kTables] += 4 * uint64_t(l.VertexCount);
    }
    for (int i = 0; i < s->MeshCount; i++) {
      // Faces are counted by FaceFill, here and again when they are copied.
      bytes[kFaces] += 16 * uint64_t(s->Meshes[i].FaceFill);
      bytes[kMeshVertices] += uint64_t(s->Meshes[i].VertexStride) * uint64_t(s->Meshes[i].VertexCount);
    }
    for (int i = 0; i < s->FrameCount; i++) {
      bytes[kNormals] += 36 * uint64_t(s->Frames[i].NormalCount);
      bytes[kPositions] += uint64_t(s->Frames[i].PositionStride) * uint64_t(s->Frames[i].PositionCount);
    }
    for (int i = 0; i < s->ShapeMeshCount; i++) bytes[kShape] += 28 * uint64_t(s->ShapeMeshes[i].VertexCount);
    // Starts at 16 to pay for aligning the first area inside the allocation.
    uint64_t total = 16;
    for (uint64_t b : bytes) total += CloneAlign16(b);
    // VertexBufferSize is a 32-bit signed field, so a larger total is refused before anything is
    // allocated.
    if (total > 0x7FFFFFFF) return -1;
    c->VertexBuffer = KV_MODEL_ALLOC(total);
    if (c->VertexBuffer == nullptr) {
      LogWriteUtf16(u"MV1 CloneModel Error : 頂点データを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    c->VertexBufferSize = int32_t(total);
    // Padding reads as zero, and so does a run whose source pointer is null, because take reserves
    // such a run without copying.
    std::memset(c->VertexBuffer, 0, total);
    // Only the cursor is aligned; the record keeps the address the allocation returned.
    uint8_t* cursor = reinterpret_cast<uint8_t*>(CloneAlign16(reinterpret_cast<uintptr_t>(c->VertexBuffer)));
    uint8_t* area[kAreas];
    for (int a = 0; a < kAreas; a++) {
      // An empty area gets null and uses no room. Areas of 100, 0 and 50 bytes start at offset 0,
      // at null and at offset 112.
      area[a] = bytes[a] > 0 ? cursor : nullptr;
      cursor += CloneAlign16(bytes[a]);
    }
    // The area starts must be stored before the loops below, because take moves the entries of
    // area[] forward.
    c->RigidVertices = area[kRigid], c->Skin4Vertices = area[kFour], c->Skin8Vertices = area[kEight];
    c->FreeVertices = area[kFree];
    c->TriangleListVertexMeshIndex = reinterpret_cast<int32_t*>(area[kTables]);
    c->MeshFaces = reinterpret_cast<ModelBaseMeshFace*>(area[kFaces]);
    c->Normals = reinterpret_cast<ModelBaseNormal*>(area[kNormals]);
    c->Positions = reinterpret_cast<ModelBasePosition*>(area[kPositions]);
    c->MeshVertices = reinterpret_cast<ModelBaseMeshVertex*>(area[kMeshVertices]);
    c->ShapeVertices = reinterpret_cast<ModelBaseShapeVertex*>(area[kShape]);

    // Takes the next run of an area and copies the source's run into it.
    auto take = [&area](int which, const void* from, uint64_t size, uint64_t step) -> void* {
      // An element without data gets null, not the address where its neighbour's run begins.
      if (size == 0) return nullptr;
      void* at = area[which];
      if (from != nullptr) std::memcpy(at, from, size);
      // The step may exceed the size: triangle lists pass a rounded step, the other areas pack
      // their runs without gaps.
      area[which] += step;
      return at;
    };
    for (int i = 0; i < s->TriangleListCount; i++) {
      const ModelBaseTriangleList& from = s->TriangleLists[i];
      ModelBaseTriangleList& l = c->TriangleLists[i];
      const uint64_t vertexBytes = uint64_t(MV1_TriangleListVertexBytes(&from)) * uint64_t(from.VertexCount);
      const int which = from.VertexType <= 2 ? int(from.VertexType) : int(kFree);
      // The copy takes the exact vertex bytes while the area moves on by the rounded size,
      // matching the first pass.
      l.VertexData = take(which, from.VertexData, vertexBytes, CloneAlign16(vertexBytes));
      const uint64_t tableBytes = 4 * uint64_t(from.VertexCount);
      l.MeshVertexIndices = static_cast<int32_t*>(take(kTables, from.MeshVertexIndices, tableBytes, tableBytes));
    }
    for (int i = 0; i < s->MeshCount; i++) {
      const ModelBaseMesh& from = s->Meshes[i];
      ModelBaseMesh& m = c->Meshes[i];
      const uint64_t faceBytes = 16 * uint64_t(from.FaceFill);
      m.Faces = static_cast<ModelBaseMeshFace*>(take(kFaces, from.Faces, faceBytes, faceBytes));
    }
    for (int i = 0; i < s->FrameCount; i++) {
      const ModelBaseFrame& from = s->Frames[i];
      const uint64_t normalBytes = 36 * uint64_t(from.NormalCount);
      c->Frames[i].Normals = static_cast<ModelBaseNormal*>(take(kNormals, from.Normals, normalBytes, normalBytes));
    }
    for (int i = 0; i < s->FrameCount; i++) {
      const ModelBaseFrame& from = s->Frames[i];
      const uint64_t positionBytes = uint64_t(from.PositionStride) * uint64_t(from.PositionCount);
      c->Frames[i].Positions =
          static_cast<ModelBasePosition*>(take(kPositions, from.Positions, positionBytes, positionBytes));
    }
    for (int i = 0; i < s->MeshCount; i++) {
      const ModelBaseMesh& from = s->Meshes[i];
      // The stride is the mesh's own and can differ from mesh to mesh, so the size comes from the
      // fields and not from a sizeof.
      const uint64_t vertexBytes = uint64_t(from.VertexStride) * uint64_t(from.VertexCount);
      c->Meshes[i].Vertices =
          static_cast<ModelBaseMeshVertex*>(take(kMeshVertices, from.Vertices, vertexBytes, vertexBytes));
    }
    for (int i = 0; i < s->ShapeMeshCount; i++) {
      const ModelBaseShapeMesh& from = s->ShapeMeshes[i];
      const uint64_t vertexBytes = 28 * uint64_t(from.VertexCount);
      c->ShapeMeshes[i].Vertices =
          static_cast<ModelBaseShapeVertex*>(take(kShape, from.Vertices, vertexBytes, vertexBytes));
    }
    return 0;
  }

  // Textures: the same names, paths and settings; a graph decoded anew from
  // the clone's own copies of the file bytes (a clone of a clone decodes
  // them again); no caller graph.
  int CloneTextures() {
    // The count is set to 0 and grows by one per texture, so that it never covers a record that is
    // not yet filled in.
    const int count = s_->TextureCount;
    c_->TextureCount = 0;
    if (count == 0) return 0;
    // The array is taken from the clone's chain, and TexturesOwned therefore stays 0.
    auto* textures = static_cast<ModelBaseTexture*>(
        ModelAllocChain_Alloc(sizeof(ModelBaseTexture) * uint64_t(count), &c_->AllocChain, "KvModelClone", __LINE__));
    if (textures == nullptr) return -1;
    c_->Textures = textures;
    for (int i = 0; i < count; i++) {
      const ModelBaseTexture& from = s_->Textures[i];
      ModelBaseTexture& t = textures[i];
      t = from;
      // The record was copied whole, so what refers to the source's texts, images and graphs is
      // stripped before the texture is counted in.
      t.NameOwned = t.ColorFilePathOwned = t.AlphaFilePathOwned = 0;
      t.ColorImage = t.AlphaImage = nullptr;
      t.ColorImageSize = t.AlphaImageSize = 0;
      t.GraphHandle = 0;
      t.UserGraphSet = 0, t.UserGraphHandle = 0, t.UserGraphWidth = t.UserGraphHeight = 0;
      t.UserGraphSemiTransparent = 0;
      // Counted from here on: the fields above no longer claim anything of the source, and if a
      // later step fails, the clean-up can see what this texture has gained so far.
      c_->TextureCount = i + 1;
      ModelAllocChain* chain = &c_->AllocChain;
      if (!map_.Text(t.NameA, chain) || !map_.Text(t.NameW, chain) || !map_.Text(t.ColorFilePathA, chain) ||
          !map_.Text(t.ColorFilePathW, chain) || !map_.Text(t.AlphaFilePathA, chain) ||
          !map_.Text(t.AlphaFilePathW, chain))
        return -1;
      if (from.ColorImage == nullptr) continue;  // a texture without an image stays without one
      t.ColorImage = CloneBytes(from.ColorImage, from.ColorImageSize);
      t.AlphaImage = CloneBytes(from.AlphaImage, from.AlphaImageSize);
      // CloneBytes gives null for two reasons; as the source has an image here, null means the
      // copy failed or its size was not positive. An alpha image is required only where the source
      // has one.
      if (t.ColorImage == nullptr || (from.AlphaImage != nullptr && t.AlphaImage == nullptr)) return -1;
      t.ColorImageSize = from.ColorImageSize;
      t.AlphaImageSize = t.AlphaImage != nullptr ? from.AlphaImageSize : 0;
      if (MV1_ReadTextureImages(&t.ColorImage, &t.ColorImageSize, &t.AlphaImage, &t.AlphaImageSize, &t.GraphHandle,
                                &t.SemiTransparent, &t.FallbackUsed, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, from.BumpImageFlag, from.BumpImageNextPixelLength, from.ReverseFlag,
                                from.ZeroAlphaBmpAsXrgb, nullptr, 1, 0, 0, async_) == -1) {
        // A negative handle becomes 0, the value this record uses for having no graph.
        if (t.GraphHandle < 0) t.GraphHandle = 0;
        LogPrintfUtf16(u"MV1 CloneModel Error : Texture LoadError : %s\n", from.NameW != nullptr ? from.NameW : u"");
        return -1;
      }
      // The decode was handed this field to write to; the clone keeps the source's value instead.
      t.FallbackUsed = from.FallbackUsed;
      if (t.GraphHandle > 0) GetGraphDimensions(t.GraphHandle, &t.Width, &t.Height);
    }
    return 0;
  }

  const ModelBaseHandleData* s_;
  ModelBaseHandleData* c_;
  int async_;
  CloneDataMap map_;
};

// The end of a failed clone of a base whose handle exists.
int DropClonedBase(int handle, int async) {
  // The pending load is ended before the handle is deleted. The result is always -1, so callers
  // can return this call directly.
  if (async) EndHandleLoad(handle);
  DeleteHandle(handle, IsAsyncLoadMode(), 0);
  return -1;
}

// The source model, its pending load finished; null when it is not a live model.
ModelHandleData* CloneSourceModel(int handle, int async) {
  return async ? MV1_LookupLoadingModel(handle) : MV1_LookupModel(handle);
}

}  // namespace

// Returns the handle of a new base, or -1 with nothing left behind. After the copy it repeats
// set-up work on the clone: initial matrices, transparency, batch limits, the optional position
// and normal passes, and the triangle lists' vertices. On the asynchronous path the handle's load
// ends only when all of this is done.
int MV1_CloneModelBase(int baseHandle, int async) {
  if (!ModelSystem.Initialized) return -1;
  const ModelBaseHandleData* source = MV1_LookupModelBase(baseHandle);
  if (source == nullptr) return -1;
  const int handle = MV1_NewModelBaseHandle(async);
  if (handle < 0) return -1;
  ModelBaseHandleData* clone = MV1_LookupLoadingModelBase(handle);
  if (clone == nullptr) return DropClonedBase(handle, async);
  BaseCloner cloner(source, clone, async);
  if (cloner.Run() != 0) return DropClonedBase(handle, async);

  MV1_SetupBaseInitialMatrices(clone);
  MV1_SetupBaseMeshTransparency(clone);
  if (clone->BatchDrawEnabled != 0) MV1_SetupBaseBatchDrawInfo(clone);
  // The load settings as they are now, not as they were at the source's load.
  ModelLoadSettings settings;
  std::memset(&settings, 0, sizeof settings);
  MV1_CaptureLoadSettings(&settings);
  // Both passes are optional and work on the clone's handle, so the source's positions and normals
  // stay as they are.
  if (settings.OptimizePositions && MV1_OptimizeBasePositions(handle) < 0) return DropClonedBase(handle, async);
  if (settings.RecalcNormals && MV1_RecomputeBaseNormals(handle, settings.SmoothingAngle, async) < 0)
    return DropClonedBase(handle, async);
  // Comes after the position and normal passes, which may still change the data of the base.
  for (int i = 0; i < clone->TriangleListCount; i++) {
    if (MV1_FillTriangleListVertices(&clone->TriangleLists[i]) < 0) return DropClonedBase(handle, async);
    MV1_BuildOutlineTriangles(&clone->TriangleLists[i]);
  }
  if (async) EndHandleLoad(handle);
  return handle;
}

// The new model shares the source's base, so no vertex or texture is copied. On failure newHandle
// is left alone; StartNewModel or FinishCloneJob deletes it.
int MV1_DuplicateModelNow(int newHandle, int sourceHandle, int async) {
  ModelHandleData* source = CloneSourceModel(sourceHandle, async);
  if (source == nullptr) return -1;
  return MV1MakeModel(newHandle, source->BaseHandle, async) == 0 ? 0 : -1;
}

// Builds the cloned base first, then its vertex buffers, then the model on top. The base's handle
// is not returned; it is reached through the new model.
int MV1_CloneModelNow(int newHandle, int sourceHandle, int async) {
  ModelHandleData* source = CloneSourceModel(sourceHandle, async);
  if (source == nullptr) return -1;
  const int base = MV1_CloneModelBase(source->BaseHandle, async);
  if (base < 0) return -1;
  MV1_Backend_CreateBaseVertexBuffers(base, 1, async);
  if (MV1MakeModel(newHandle, base, async) != 0) {
    // No model was made on the new base, so it is deleted here, while newHandle is left to the
    // caller.
    DeleteHandle(base, IsAsyncLoadMode(), 0);
    return -1;
  }
  return 0;
}

namespace {

// The result is stored before the load is ended, so that it is already in the record when the
// handle stops counting as loading. A failed job then deletes the handle that StartNewModel has
// already given out.
int FinishCloneJob(int newHandle, int result) {
  HandleHeader* record = LookupHandle(newHandle);
  if (record != nullptr) record->LoadResult = result;
  EndHandleLoad(newHandle);
  if (result < 0) DeleteHandle(newHandle, 0, 0);
  return result;
}

template <int (*Body)(int, int, int)>
int RunCloneJob(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  // The arguments must be read in the order StartNewModel packs them: new handle first, then
  // source handle.
  const int newHandle = UnpackLoadArgInt(area, &cursor);
  const int sourceHandle = UnpackLoadArgInt(area, &cursor);
  return FinishCloneJob(newHandle, Body(newHandle, sourceHandle, 1));
}

// The common start of a duplicate or a clone.
int StartNewModel(int sourceHandle, int (*job)(LoadRequest*), int (*body)(int, int, int)) {
  if (!ModelSystem.Initialized) return -1;
  // Tested before a handle is made, so a bad source costs nothing. The body looks the source up
  // again, since a job may run later.
  if (MV1_LookupModel(sourceHandle) == nullptr) return -1;
  const int handle = MV1_NewModelHandle(0);
  if (handle < 0) return -1;
  if (IsAsyncLoadMode()) {
    // Packing into a null area only adds up the bytes; the same two calls then fill the allocated
    // request. Both passes must pack the same values in the same order.
    int32_t bytes = 0;
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgInt(nullptr, &bytes, sourceHandle);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request != nullptr) {
      uint8_t* area = GetLoadRequestArgs(request);
      int32_t cursor = 0;
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgInt(area, &cursor, sourceHandle);
      request->Process = job;
      // Once queued, the handle is returned at once and the job reports through it; a failure
      // after this point is handled by FinishCloneJob.
      if (QueueHandleLoadRequest(handle, request) == 0) return handle;
    }
  } else if (body(handle, sourceHandle, 0) == 0) {
    return handle;
  }
  // Reached when no request could be allocated, when queuing failed or when the direct call
  // failed. Queued draws are submitted before the handle goes.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  DeleteHandle(handle, IsAsyncLoadMode(), 0);
  return -1;
}

}  // namespace

// The body is a template argument, so each job is a plain function taking only the request, as
// request->Process needs.
int MV1_DuplicateModelJob(LoadRequest* request) { return RunCloneJob<MV1_DuplicateModelNow>(request); }
int MV1_CloneModelJob(LoadRequest* request) { return RunCloneJob<MV1_CloneModelNow>(request); }

// Returns the new handle or -1. In asynchronous mode a valid handle only means that the job was
// queued.
int MV1_DuplicateModel(int sourceHandle) {
  if (!ModelSystem.Initialized) return -1;
  WaitWhileInactive();
  return StartNewModel(sourceHandle, MV1_DuplicateModelJob, MV1_DuplicateModelNow);
}

// Returns as MV1_DuplicateModel does, but the new model gets a base of its own.
int MV1_CloneModel(int sourceHandle) {
  return StartNewModel(sourceHandle, MV1_CloneModelJob, MV1_CloneModelNow);
}
