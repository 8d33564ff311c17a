// Korvan: saving a model as an MV1 file. The structure (frames, meshes,
// vertex data, skinning, shapes, physics) comes from the model's base, the
// material and texture settings from the instance (what a program changed
// after loading is what the file holds), the animation from the model's own
// base or from another model whose sets are rebound to the saved model's
// frames. The variable-size parts (vertex runs, key runs, the rebuilt draw
// change bits) are encoded first into bounds-checked areas that grow and
// start over when a run does not fit; then the whole image is laid out with
// exact sizes, filled, packed behind "MV11" and written in one piece.
#include <cstring>
#include <vector>

#include "KvArchive_Codec.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelMv1Encode.h"
#include "KvModelSave.h"

namespace {

// Record sizes in bytes. PlanLayout multiplies them by the counts to place the blocks, and the
// Fill functions use the same constants to step from record to record, so a size changed here
// moves both together. The literal field offsets in the Fill functions must stay below the size of
// their record, or a write lands in the next one.
constexpr uint32_t kSaveHeaderSize = 432;
constexpr uint32_t kSaveFrame = 276, kSaveMaterial = 728, kSaveMaterialExtra = 56, kSaveLight = 108;
constexpr uint32_t kSaveTexture = 68, kSaveMesh = 108, kSaveSkinBone = 84, kSaveUser = 8, kSaveList = 36;
constexpr uint32_t kSaveShapeBlock = 96, kSaveShape = 60, kSaveShapeMesh = 60, kSaveShapeVertex = 28;
constexpr uint32_t kSavePhysics = 52, kSaveBody = 128, kSaveJoint = 152;
constexpr uint32_t kSaveKeySet = 20, kSaveAnim = 44, kSaveAnimSet = 60;
// One MiB of slack added on each retry, so a pass that fell short by a few bytes does not lead to
// a long series of slightly larger attempts.
constexpr uint64_t kSaveGrowth = 1 << 20;

// An owned, zero-filled encoding area.
struct Mv1SaveArea {
  // The raw pointer in area belongs to this struct and is released by the destructor, so an object
  // must not be copied: both copies would release the same block.
  Mv1WriteArea area;
  // Drops the earlier contents before asking for the new block, so a retry begins with an empty
  // area and never holds two blocks at once. Returns false when memory runs out, and the area is
  // then left empty.
  bool Allocate(uint64_t size) {
    Free();
    // A model without vertices or keys asks for 0 bytes; the minimum of 16 still gives a real
    // block, so a null pointer means failure and nothing else.
    if (size < 16) size = 16;
    area.data = static_cast<uint8_t*>(KV_MODEL_ALLOC(size));
    if (area.data == nullptr) return false;
    // BuildChangeBits sets its bits with |=, which relies on the area starting out as zeros.
    std::memset(area.data, 0, size);
    area.size = size;
    return true;
  }
  void Free() {
    if (area.data != nullptr) TrackedFree(area.data);
    // Resets the fill position and the short flag along with the pointer, so nothing from a failed
    // pass carries over to the next.
    area = Mv1WriteArea{};
  }
  ~Mv1SaveArea() { Free(); }
};

// Where the records of each block lie in the image.
struct SaveLayout {
  // Byte offsets from the start of the image. A block that is not placed keeps 0, which cannot be
  // mistaken for a real position because the header occupies the first 432 bytes.
  uint32_t drawBits = 0, matrixBits = 0, frames = 0, pointers = 0, materials = 0, extras = 0, lights = 0;
  uint32_t textures = 0, meshes = 0, skinBones = 0, users = 0, lists = 0;
  uint32_t shapeBlock = 0, shapeFrames = 0, shapes = 0, shapeMeshes = 0, shapeVertices = 0;
  uint32_t physics = 0, bodies = 0, joints = 0, keySets = 0, anims = 0, animSets = 0;
  // String fields in the records are relative to strings, unlike the other references, which count
  // from the start of the image.
  uint32_t strings = 0, stringSize = 0, changeBits = 0, vertexData = 0, keyData = 0;
  // Kept in 64 bits, unlike the offsets, so that PlanLayout can notice an image that outgrows 32
  // bits.
  uint64_t end = 0;
};

// One object serves one Save call; image_ and stringFill_ are not reset for a second. The steps
// depend on each other: the encoders fill the areas and the run tables, PlanLayout reads the fill
// of those areas and decides hasShapes_ and hasPhysics_, and FillImage trusts the offsets and
// flags left by PlanLayout without checking bounds again. A new block or string therefore has to
// be added to the plan and to the fill under the same condition.
class Mv1Saver {
 public:
  Mv1Saver(int handle, ModelHandleData* model, int source, int nameCheck, int saveType, int normals8, int positions16,
           int weights8, int keys16)
      : handle_(handle), model_(model), base_(model->BaseData), source_(source), nameCheck_(nameCheck),
        meshes_((saveType & 1) != 0), anims_((saveType & 2) != 0), normals8_(normals8), positions16_(positions16),
        weights8_(weights8), keys16_(keys16) {
    // The source handle must already be known to be valid, since the result of the lookup is used
    // without a null check. MV1_SaveModelToMV1FileW turns an unknown handle into -1 before it gets
    // here.
    src_ = source >= 0 ? MV1_LookupModel(source)->BaseData : base_;
  }
  ~Mv1Saver() {
    // Releases the image on every way out of Save, including the early returns after a failed
    // fill, pack or write.
    if (image_ != nullptr) TrackedFree(image_);
  }
  int Save(const WCHAR* path);

 private:
  bool EncodeVertexRuns();
  bool EncodeKeyRuns();
  bool BuildChangeBits();
  bool PlanLayout();
  int FillImage();
  void FillFrames();
  void FillMeshBlocks();
  void FillShapes();
  void FillPhysics();
  int FillAnimation();
  uint32_t PutString(const WCHAR* text);

  // The writers take an absolute image offset and do no bounds check. They copy bytes instead of
  // storing through a typed pointer because the change bit blocks are placed with their byte size
  // as it is, so later offsets need not be aligned.
  void U8(uint64_t at, uint32_t v) { image_[at] = uint8_t(v); }
  void U16(uint64_t at, uint32_t v) {
    const uint16_t h = uint16_t(v);
    std::memcpy(image_ + at, &h, 2);
  }
  void U32(uint64_t at, uint32_t v) { std::memcpy(image_ + at, &v, 4); }
  void I32(uint64_t at, int32_t v) { std::memcpy(image_ + at, &v, 4); }
  void F32(uint64_t at, float v) { std::memcpy(image_ + at, &v, 4); }
  void Vec3(uint64_t at, const Vector3F& v) { std::memcpy(image_ + at, &v.x, 12); }
  void Color(uint64_t at, const ColorF& c) { std::memcpy(image_ + at, &c.r, 16); }
  // The previous and next links of record i of n at first.
  void Links(uint32_t first, uint32_t size, int i, int n) {
    // With records of 60 bytes at 1000 and n = 2, record 0 gets previous 0 and next 1060, and
    // record 1 gets previous 1000 and next 0.
    const uint32_t at = first + uint32_t(i) * size;
    U32(at, i > 0 ? at - size : 0);
    U32(at + 4, i + 1 < n ? at + size : 0);
  }
  // The offset of record index of an array at first, 0 for none.
  static uint32_t Ref(uint32_t first, uint32_t size, int64_t index) {
    // The index usually comes from subtracting an array's start from a pointer into it. Record 0
    // gives first itself, so it stays distinct from the 0 that means none.
    return index < 0 ? 0 : first + uint32_t(index) * size;
  }
  uint32_t FrameRef(const ModelBaseFrame* f) const {
    // f must point into base_->Frames; a frame of another model would give a meaningless index.
    return f == nullptr ? 0 : Ref(layout_.frames, kSaveFrame, f - base_->Frames);
  }

  int handle_;
  ModelHandleData* model_;
  ModelBaseHandleData* base_;
  // Only animation data is read through src_. It equals base_ when source_ is -1, so the encoding
  // and filling of keys needs no separate path for the model's own animation.
  ModelBaseHandleData* src_;
  int source_, nameCheck_;
  bool meshes_, anims_;
  int normals8_, positions16_, weights8_, keys16_;

  Mv1SaveArea vertex_, keys_, change_;
  // Start of each run, counted from the beginning of its own area; the Fill functions add the
  // block's offset in the image. The tables are indexed like the frames, meshes, triangle lists
  // and key sets they describe, and changeRun_ like the frames.
  std::vector<uint32_t> frameRun_, meshRun_, listRun_, keyRun_, changeRun_;
  // Format flags returned by the run writers. They have to be stored in the records because they
  // belong to the encoding that was actually chosen for each run.
  std::vector<uint16_t> frameFlags_, listFlags_, keyFlags_;
  std::vector<uint32_t> meshFlags_;
  // Set by PlanLayout and read while filling, so the decision whether a block exists is made in
  // one place.
  bool hasShapes_ = false, hasPhysics_ = false;
  int shapeFrameCount_ = 0;
  SaveLayout layout_;
  uint8_t* image_ = nullptr;
  // Next free byte in the string block, moved on by PutString in multiples of 4.
  uint64_t stringFill_ = 0;
};

// Encodes the frame, mesh and triangle-list runs; a run that does not fit
// grows the area and the pass starts over.
bool Mv1Saver::EncodeVertexRuns() {
  // Only a first guess taken from the buffer size in memory; a guess that is too small costs
  // another pass, not a failed save. A negative size counts as 0.
  uint64_t size = 2 * uint64_t(base_->VertexBufferSize > 0 ? base_->VertexBufferSize : 0);
  for (;;) {
    if (!vertex_.Allocate(size)) return false;
    Mv1WriteArea* a = &vertex_.area;
    // The tables are rebuilt on each pass, because the offsets noted during a pass that ran short
    // are worthless.
    frameRun_.assign(base_->FrameCount, 0);
    frameFlags_.assign(base_->FrameCount, 0);
    for (int i = 0; i < base_->FrameCount; i++) {
      const ModelBaseFrame& f = base_->Frames[i];
      // A frame without positions writes no run. Its offset and flags stay 0, and FillFrames
      // writes 0 for the reference instead of pointing at the start of the vertex block.
      if (f.PositionCount <= 0) continue;
      frameRun_[i] = uint32_t(a->fill);
      frameFlags_[i] = MV1_WriteFrameVertexRun(a, &f, normals8_, positions16_, weights8_);
    }
    meshRun_.assign(base_->MeshCount, 0);
    meshFlags_.assign(base_->MeshCount, 0);
    for (int i = 0; i < base_->MeshCount; i++) {
      meshRun_[i] = uint32_t(a->fill);
      meshFlags_[i] = MV1_WriteMeshVertexRun(a, &base_->Meshes[i]);
    }
    listRun_.assign(base_->TriangleListCount, 0);
    listFlags_.assign(base_->TriangleListCount, 0);
    for (int i = 0; i < base_->TriangleListCount; i++) {
      listRun_[i] = uint32_t(a->fill);
      listFlags_[i] = MV1_WriteTriangleListRun(a, &base_->TriangleLists[i]);
    }
    // The short flag is examined only after the whole pass, so needed can be used for the next
    // size. Run offsets were cast to 32 bits on the way, so a fill beyond that range makes the
    // save fail here.
    if (!a->short_) return a->fill <= 0xFFFFFFFFu;
    // An area of 1000 bytes that reports 200 needed is retried with 1000 + 200 + 1048576 = 1049776
    // bytes. The size grows on each round, so the loop ends in success or in a failed allocation.
    size = a->size + a->needed + kSaveGrowth;
  }
}

// Works like EncodeVertexRuns but reads src_, so with another model as source it is that model's
// keys that are encoded. The keys16 switch is passed on to each run.
bool Mv1Saver::EncodeKeyRuns() {
  // Allows 24 extra bytes for each key set on top of the key data in memory: 1000 bytes of keys in
  // 10 sets start with an area of 1240.
  uint64_t size = uint64_t(src_->AnimKeyDataFill > 0 ? src_->AnimKeyDataFill : 0) + 24 * uint64_t(src_->AnimKeySetCount);
  for (;;) {
    if (!keys_.Allocate(size)) return false;
    Mv1WriteArea* a = &keys_.area;
    keyRun_.assign(src_->AnimKeySetCount, 0);
    keyFlags_.assign(src_->AnimKeySetCount, 0);
    for (int i = 0; i < src_->AnimKeySetCount; i++) {
      keyRun_[i] = uint32_t(a->fill);
      keyFlags_[i] = MV1_WriteKeySetRun(a, &src_->AnimKeySets[i], keys16_);
    }
    if (!a->short_) return a->fill <= 0xFFFFFFFFu;
    size = a->size + a->needed + kSaveGrowth;
  }
}

// Draw change bits that cover frames only: frame i and the frames of its
// subtree are bits i + 1 to i + 1 + n, each frame in a run of its own. The
// area is sized for every run before it is filled.
bool Mv1Saver::BuildChangeBits() {
  uint64_t size = 0;
  for (int i = 0; i < base_->FrameCount; i++) {
    const uint64_t n = uint64_t(base_->Frames[i].SubtreeFrameCount > 0 ? base_->Frames[i].SubtreeFrameCount : 0);
    // Words touched by n + 1 bits that begin at bit (i + 1) % 32 of their first word, rounded up.
    // The same expression appears in the loop below and in FillFrames, and the three must agree:
    // this one is the only guard against writing past the area.
    size += 4 * ((n + 1 + uint64_t(i + 1) % 32 + 31) / 32);
  }
  if (!change_.Allocate(size)) return false;
  Mv1WriteArea* a = &change_.area;
  changeRun_.assign(base_->FrameCount, 0);
  for (int i = 0; i < base_->FrameCount; i++) {
    const int64_t n = base_->Frames[i].SubtreeFrameCount > 0 ? base_->Frames[i].SubtreeFrameCount : 0;
    // Frame 30 with 3 frames below it covers bits 31 to 34: (3 + 1 + 31 + 31) / 32 = 2 words. Bit
    // 31 goes into the first word and bits 0 to 2 into the second.
    const int64_t first = i + 1, words = (n + 1 + first % 32 + 31) / 32;
    changeRun_[i] = uint32_t(a->fill);
    // The cast relies on fill being a multiple of 4, which holds because each run adds whole
    // words.
    uint32_t* run = reinterpret_cast<uint32_t*>(a->data + a->fill);
    // The word index is taken relative to the run's first word, because a run stores only the
    // words it touches and the frame record holds the number of the first one.
    for (int64_t b = first; b <= first + n; b++) run[b / 32 - first / 32] |= 1u << (b % 32);
    a->fill += 4 * uint64_t(words);
  }
  return a->fill <= 0xFFFFFFFFu;
}

// Bytes that PutString will use for the same text. A conversion result of 5 takes 8 bytes; a null
// text, or a result below 1, takes 4, which leaves room for an empty string. Any change to the
// rounding has to be made in both functions.
uint64_t SaveTextBytes(const WCHAR* text) {
  if (text == nullptr) return 4;
  const int64_t bytes = Text_Convert(text, -1, GetWideEncoding(), nullptr, 0, KV_ENCODING_UTF8);
  return (uint64_t(bytes > 1 ? bytes : 1) + 3) & ~uint64_t{3};
}

// Places every block at its offset; false when the image would pass the
// 32-bit offsets of the format.
bool Mv1Saver::PlanLayout() {
  SaveLayout& L = layout_;
  uint64_t F = kSaveHeaderSize;
  // Reserves count records at the current end and returns where they start. The returned offset
  // may be cut to 32 bits when the image is too large, which does no harm because F keeps the full
  // sum and the final test then rejects the plan.
  auto place = [&F](uint64_t count, uint64_t size) {
    const uint64_t at = F;
    F += count * size;
    return uint32_t(at);
  };
  const ModelBaseHandleData* b = base_;
  // Without meshes the model's own draw bits are left out, as they would not match a file without
  // meshes. The bits from BuildChangeBits are placed further down instead.
  if (meshes_) L.drawBits = place(uint64_t(b->DrawChangeBitsSize), 1);
  L.matrixBits = place(uint64_t(b->MatrixChangeBitsSize), 1);
  L.frames = place(b->FrameCount, kSaveFrame);
  if (meshes_) {
    L.pointers = place(b->FrameSkinBonePointerCount, 4);
    L.materials = place(b->MaterialCount, kSaveMaterial);
    L.extras = place(b->MaterialCount, kSaveMaterialExtra);
    L.lights = place(b->LightCount, kSaveLight);
    L.textures = place(b->TextureCount, kSaveTexture);
    L.meshes = place(b->MeshCount, kSaveMesh);
    L.skinBones = place(b->SkinBoneCount, kSaveSkinBone);
    L.users = place(b->SkinBoneUserCount, kSaveUser);
    L.lists = place(b->TriangleListCount, kSaveList);
  }
  // Shapes are kept even when meshes are not saved, so their names and frames survive; only the
  // shape meshes and vertices depend on meshes_.
  hasShapes_ = b->ShapeCount > 0;
  shapeFrameCount_ = 0;
  // Counts the frames that own shapes, since the shape frame table has an 8-byte entry for those
  // alone. FillFrames hands out the entries under the same condition.
  for (int i = 0; i < b->FrameCount; i++)
    if (b->Frames[i].ShapeCount > 0) shapeFrameCount_++;
  if (hasShapes_) {
    L.shapeBlock = place(1, kSaveShapeBlock);
    L.shapeFrames = place(shapeFrameCount_, 8);
    L.shapes = place(b->ShapeCount, kSaveShape);
    if (meshes_) {
      int64_t vertices = 0;
      // Vertices of all shape meshes share one block, so their counts are added up before it is
      // placed.
      for (int i = 0; i < b->ShapeMeshCount; i++) vertices += b->ShapeMeshes[i].VertexCount;
      L.shapeMeshes = place(b->ShapeMeshCount, kSaveShapeMesh);
      L.shapeVertices = place(uint64_t(vertices), kSaveShapeVertex);
    }
  }
  // Bodies without joints still need the block, or they are lost on reload.
  hasPhysics_ = meshes_ && (b->PhysicsBodyCount > 0 || b->PhysicsJointCount > 0);
  if (hasPhysics_) {
    L.physics = place(1, kSavePhysics);
    L.bodies = place(b->PhysicsBodyCount, kSaveBody);
    L.joints = place(b->PhysicsJointCount, kSaveJoint);
  }
  if (anims_) {
    L.keySets = place(src_->AnimKeySetCount, kSaveKeySet);
    L.anims = place(src_->AnimCount, kSaveAnim);
    L.animSets = place(src_->AnimSetCount, kSaveAnimSet);
  }
  // The string block: every name and path in UTF-8, each from a multiple of 4.
  uint64_t strings = 0;
  // The sum must cover exactly the strings that the Fill functions put, under the same conditions.
  // A string put but not counted here would find too little room at the end of the block.
  for (int i = 0; i < b->FrameCount; i++) strings += SaveTextBytes(b->Frames[i].NameW);
  if (hasShapes_)
    for (int i = 0; i < b->ShapeCount; i++) strings += SaveTextBytes(b->Shapes[i].NameW);
  if (hasPhysics_) {
    for (int i = 0; i < b->PhysicsBodyCount; i++) strings += SaveTextBytes(b->PhysicsBodies[i].NameW);
    for (int i = 0; i < b->PhysicsJointCount; i++) strings += SaveTextBytes(b->PhysicsJoints[i].NameW);
  }
  if (meshes_) {
    for (int i = 0; i < b->MaterialCount; i++) strings += SaveTextBytes(b->Materials[i].NameW);
    for (int i = 0; i < b->LightCount; i++) strings += SaveTextBytes(b->Lights[i].NameW);
    for (int i = 0; i < b->TextureCount; i++) {
      // File paths are measured on the instance, because FillMeshBlocks writes the instance's
      // paths, while the texture name is taken from the base.
      const ModelTexture& t = model_->Textures[i];
      strings += SaveTextBytes(b->Textures[i].NameW);
      if (t.ColorFilePathW != nullptr) strings += SaveTextBytes(t.ColorFilePathW);
      if (t.AlphaFilePathW != nullptr) strings += SaveTextBytes(t.AlphaFilePathW);
    }
  }
  if (anims_)
    for (int i = 0; i < src_->AnimSetCount; i++) strings += SaveTextBytes(src_->AnimSets[i].NameW);
  // Rounded up to a multiple of 16, so 33 bytes of strings reserve 48. The cast can wrap for a
  // huge sum, which is why the return statement tests strings separately from F.
  L.stringSize = uint32_t((strings + 15) & ~uint64_t{15});
  L.strings = place(1, L.stringSize);
  // The encoded blocks get the exact number of bytes in use, not the size of their areas, so the
  // encoding has to be finished before this function runs.
  if (!meshes_) L.changeBits = place(1, change_.area.fill);
  if (meshes_) L.vertexData = place(1, vertex_.area.fill);
  if (anims_) L.keyData = place(1, keys_.area.fill);
  L.end = F;
  return F <= 0xFFFFFFF0u && (strings + 15) <= 0xFFFFFFFFu;
}

// Appends one string to the string block; its offset within the block.
uint32_t Mv1Saver::PutString(const WCHAR* text) {
  const uint32_t at = uint32_t(stringFill_);
  uint8_t* out = image_ + layout_.strings + stringFill_;
  // Limits the conversion to what is left of the string block, so it cannot run into the block
  // behind it.
  const uint64_t room = layout_.stringSize - stringFill_;
  int64_t written = 1;
  // A null text writes nothing: the zeroed image already holds the terminating byte, and the fill
  // still moves on by 4 as SaveTextBytes counted.
  if (text != nullptr) written = Text_Convert(text, -1, GetWideEncoding(), out, room, KV_ENCODING_UTF8);
  if (written < 1) written = 1;  // measured beforehand: cannot fall short
  stringFill_ += (uint64_t(written) + 3) & ~uint64_t{3};
  return at;
}

// Writes the frame records and the shape frame entries, then the header's top frame fields.
// Pointers between frames become image offsets, so the records can refer to frames that are filled
// later in the loop.
void Mv1Saver::FillFrames() {
  const SaveLayout& L = layout_;
  const ModelBaseHandleData* b = base_;
  // Turns a range whose Words points into bits into an image reference: a range starting at the
  // fourth word (index 3) becomes block + 12. Null Words gives 0.
  auto range = [this](uint64_t at, const ChangeBitRange& r, uint32_t block, const uint32_t* bits) {
    I32(at, r.FirstWord);
    U32(at + 4, r.Words == nullptr ? 0 : block + uint32_t(4 * (r.Words - bits)));
    U32(at + 8, r.FirstMask);
    I32(at + 12, r.WordCount);
  };
  // Runs over the frames that have shapes and is therefore not the frame index: if only frames 2
  // and 5 have shapes, they get entries 0 and 1.
  int shapeEntry = 0;
  for (int i = 0; i < b->FrameCount; i++) {
    const ModelBaseFrame& f = b->Frames[i];
    const uint32_t r = L.frames + uint32_t(i) * kSaveFrame;
    Links(L.frames, kSaveFrame, i, b->FrameCount);
    U32(r + 8, PutString(f.NameW));
    I32(r + 12, i);
    if (meshes_) {
      range(r + 16, f.DrawChangeRange, L.drawBits, b->DrawChangeBits);
    } else {
      // Describes the run made by BuildChangeBits. For frame 30 with 3 frames below it the first
      // word is 31 / 32 = 0, the first mask is bit 31 and the word count is 2.
      const int32_t n = f.SubtreeFrameCount > 0 ? f.SubtreeFrameCount : 0;
      I32(r + 16, (i + 1) / 32);
      U32(r + 20, L.changeBits + changeRun_[i]);
      U32(r + 24, 1u << ((i + 1) % 32));
      I32(r + 28, (n + 1 + (i + 1) % 32 + 31) / 32);
    }
    range(r + 32, f.MatrixChangeRange, L.matrixBits, b->MatrixChangeBits);
    // The subtree's mesh count must be 0 in a file without meshes, while the frame count below
    // stays true in both cases.
    I32(r + 48, meshes_ ? f.SubtreeMeshCount : 0);
    I32(r + 52, f.SubtreeFrameCount);
    const ModelBaseFrame* links[5] = {f.Parent, f.FirstChild, f.LastChild, f.Prev, f.Next};
    for (int k = 0; k < 5; k++) U32(r + 56 + 4 * k, FrameRef(links[k]));
    Vec3(r + 76, f.Translate);
    Vec3(r + 88, f.Scale);
    Vec3(r + 100, f.Rotate);
    I32(r + 112, f.RotateOrder);
    std::memcpy(image_ + r + 116, &f.Quaternion, 16);
    // Bit 1 is what the reader takes for "ignores its parent's transform".
    U32(r + 132, (f.Flags & ~2u) | (f.IgnoreParentTransform ? 2u : 0u));
    I32(r + 136, f.FrameReserved);
    // Without meshes these fields keep the zeros of the cleared image, which read as empty counts
    // and absent references.
    if (meshes_) {
      I32(r + 140, f.TriangleCount);
      I32(r + 144, f.VertexCount);
      I32(r + 148, f.MeshCount);
      U32(r + 152, f.MeshCount > 0 ? Ref(L.meshes, kSaveMesh, f.Meshes - b->Meshes) : 0);
      I32(r + 156, f.SkinBoneCount);
      U32(r + 160, f.SkinBoneCount > 0 ? Ref(L.skinBones, kSaveSkinBone, f.SkinBones - b->SkinBones) : 0);
      I32(r + 164, f.UseSkinBoneCount);
      U32(r + 168, f.UseSkinBoneCount > 0 ? Ref(L.pointers, 4, f.UseSkinBones - b->FrameSkinBonePointers) : 0);
      U32(r + 172, f.Light != nullptr ? Ref(L.lights, kSaveLight, f.Light - b->Lights) : 0);
      U16(r + 176, frameFlags_[i]);
      U16(r + 178, uint32_t(f.MaxBoneBlendCount));
      F32(r + 180, f.SmoothingAngle);
      I32(r + 184, f.NormalsRecomputed);
      I32(r + 188, f.PositionCount > 0 ? f.PositionCount : 0);
      // The normal count is tied to PositionCount as well, because no run was encoded for a frame
      // without positions and there would be no normals to read.
      I32(r + 192, f.PositionCount > 0 ? f.NormalCount : 0);
      U32(r + 196, f.PositionCount > 0 ? L.vertexData + frameRun_[i] : 0);
    }
    std::memcpy(image_ + r + 200, f.FrameSaveValues, 16);
    if (hasShapes_ && f.ShapeCount > 0) {
      // The frame points to its entry, and the entry holds the number of shapes and the offset of
      // the first one; the frame's shapes must lie side by side in the shape array.
      const uint32_t e = L.shapeFrames + 8 * uint32_t(shapeEntry++);
      U32(r + 216, e);
      I32(e, f.ShapeCount);
      U32(e + 4, Ref(L.shapes, kSaveShape, f.Shapes - b->Shapes));
    }
    Vec3(r + 220, f.PreRotate);
    Vec3(r + 232, f.PostRotate);
  }
  I32(40, b->TopFrameCount);
  U32(44, FrameRef(b->FirstTopFrame));
  U32(48, FrameRef(b->LastTopFrame));
}

// Runs only when there are shapes, so the block and the shape array have been placed. Without
// meshes_ it stops after the names and frames, and the mesh fields stay 0.
void Mv1Saver::FillShapes() {
  const SaveLayout& L = layout_;
  const ModelBaseHandleData* b = base_;
  const uint32_t s = L.shapeBlock;
  I32(s + 0, shapeFrameCount_);
  U32(s + 4, shapeFrameCount_ > 0 ? L.shapeFrames : 0);
  I32(s + 8, b->ShapeCount);
  U32(s + 12, L.shapes);
  I32(s + 44, kSaveShapeVertex);
  for (int i = 0; i < b->ShapeCount; i++) {
    const ModelBaseShape& shape = b->Shapes[i];
    const uint32_t r = L.shapes + uint32_t(i) * kSaveShape;
    Links(L.shapes, kSaveShape, i, b->ShapeCount);
    U32(r + 8, PutString(shape.NameW));
    I32(r + 12, i);
    U32(r + 16, FrameRef(shape.Container));
    if (meshes_ && shape.ShapeMeshCount > 0) {
      I32(r + 20, shape.ShapeMeshCount);
      U32(r + 24, Ref(L.shapeMeshes, kSaveShapeMesh, shape.ShapeMeshes - b->ShapeMeshes));
    }
  }
  if (!meshes_) return;
  I32(s + 16, b->ShapeMeshCount);
  U32(s + 20, b->ShapeMeshCount > 0 ? L.shapeMeshes : 0);
  I32(s + 40, b->ShapeNormalPositionCount);
  I32(s + 48, b->ShapeRigidVertexCount);
  I32(s + 52, b->ShapeSkin4VertexCount);
  I32(s + 56, b->ShapeSkin8VertexCount);
  I32(s + 60, b->ShapeFreeVertexSize);
  // Moves through the shared vertex block as the meshes are copied. PlanLayout reserved the sum of
  // the same counts, so the last copy ends where the block ends.
  uint32_t vertex = L.shapeVertices;
  int32_t vertices = 0;
  for (int i = 0; i < b->ShapeMeshCount; i++) {
    const ModelBaseShapeMesh& m = b->ShapeMeshes[i];
    const uint32_t r = L.shapeMeshes + uint32_t(i) * kSaveShapeMesh;
    Links(L.shapeMeshes, kSaveShapeMesh, i, b->ShapeMeshCount);
    I32(r + 8, i);
    U32(r + 12, m.TargetMesh != nullptr ? Ref(L.meshes, kSaveMesh, m.TargetMesh - b->Meshes) : 0);
    I32(r + 20, m.VertexCount);
    U32(r + 24, vertex);
    // Copied as raw bytes, so the vertex in memory has to keep the 28-byte layout of the file.
    if (m.VertexCount > 0) std::memcpy(image_ + vertex, m.Vertices, size_t(m.VertexCount) * kSaveShapeVertex);
    vertex += uint32_t(m.VertexCount) * kSaveShapeVertex;
    vertices += m.VertexCount;
  }
  I32(s + 24, vertices);
  U32(s + 28, vertices > 0 ? L.shapeVertices : 0);
}

// Called only when hasPhysics_ is set. Either array may be empty, and its reference is then
// written as 0 although an offset was placed for it.
void Mv1Saver::FillPhysics() {
  const SaveLayout& L = layout_;
  const ModelBaseHandleData* b = base_;
  F32(L.physics, b->PhysicsGravity);
  I32(L.physics + 4, b->PhysicsBodyCount);
  U32(L.physics + 8, b->PhysicsBodyCount > 0 ? L.bodies : 0);
  I32(L.physics + 12, b->PhysicsJointCount);
  U32(L.physics + 16, b->PhysicsJointCount > 0 ? L.joints : 0);
  for (int i = 0; i < b->PhysicsBodyCount; i++) {
    const ModelBasePhysicsBody& body = b->PhysicsBodies[i];
    const uint32_t r = L.bodies + uint32_t(i) * kSaveBody;
    Links(L.bodies, kSaveBody, i, b->PhysicsBodyCount);
    U32(r + 8, PutString(body.NameW));
    I32(r + 12, i);
    U32(r + 16, FrameRef(body.Frame));
    I32(r + 20, body.CollisionGroup);
    I32(r + 24, body.CollisionMask);
    I32(r + 28, body.ShapeType);
    Vec3(r + 32, body.ShapeSize);
    Vec3(r + 44, body.Position);
    Vec3(r + 56, body.Rotation);
    const float values[5] = {body.Mass, body.LinearDamping, body.AngularDamping, body.Restitution, body.Friction};
    for (int k = 0; k < 5; k++) F32(r + 68 + 4 * k, values[k]);
    I32(r + 88, body.Mode);
    I32(r + 92, body.BodySaveValue);
  }
  for (int i = 0; i < b->PhysicsJointCount; i++) {
    const ModelBasePhysicsJoint& j = b->PhysicsJoints[i];
    const uint32_t r = L.joints + uint32_t(i) * kSaveJoint;
    Links(L.joints, kSaveJoint, i, b->PhysicsJointCount);
    U32(r + 8, PutString(j.NameW));
    I32(r + 12, i);
    // A joint refers to its bodies by image offset, so both must belong to this model's body
    // array; a missing body becomes 0.
    U32(r + 16, j.BodyA != nullptr ? Ref(L.bodies, kSaveBody, j.BodyA - b->PhysicsBodies) : 0);
    U32(r + 20, j.BodyB != nullptr ? Ref(L.bodies, kSaveBody, j.BodyB - b->PhysicsBodies) : 0);
    const Vector3F* vectors[8] = {&j.Position, &j.Rotation, &j.TranslationLowerLimit, &j.TranslationUpperLimit,
                                  &j.RotationLowerLimit, &j.RotationUpperLimit, &j.TranslationSpring, &j.RotationSpring};
    for (int k = 0; k < 8; k++) Vec3(r + 24 + 12 * k, *vectors[k]);
  }
}

// Materials and textures from the instance, the rest from the base.
void Mv1Saver::FillMeshBlocks() {
  const SaveLayout& L = layout_;
  const ModelBaseHandleData* b = base_;
  for (int i = 0; i < b->MaterialCount; i++) {
    const ModelBaseMaterial& bm = b->Materials[i];
    // Instance and base materials are paired by index, so the two arrays must stay in the same
    // order.
    const ModelMaterial& m = model_->Materials[i];
    const uint32_t r = L.materials + uint32_t(i) * kSaveMaterial;
    Links(L.materials, kSaveMaterial, i, b->MaterialCount);
    U32(r + 8, PutString(bm.NameW));
    I32(r + 12, i);
    Color(r + 16, m.DiffuseColor);
    Color(r + 32, m.AmbientColor);
    Color(r + 48, m.SpecularColor);
    Color(r + 64, m.EmissiveColor);
    F32(r + 80, m.SpecularPower);
    const int32_t counts[3] = {m.DiffuseLayerCount, m.SpecularLayerCount, bm.NormalLayerCount};
    const ModelMaterialLayer* layers[3] = {m.DiffuseLayers, m.SpecularLayers, bm.NormalLayers};
    // Each layer group is a count followed by 8 entries of 24 bytes, 4 + 8 * 24 = 196 bytes. So 88
    // + 196 = 284, 284 + 196 = 480, and 480 + 196 = 676 is where the alpha test fields begin.
    const uint32_t at3[3] = {88, 284, 480};
    for (int k = 0; k < 3; k++) {
      I32(r + at3[k], counts[k]);
      // All 8 entries are written whatever the count says, so each layer array must have 8
      // elements. Only the first 8 bytes of an entry are used here and the rest stays zero.
      for (int l = 0; l < 8; l++) {
        I32(r + at3[k] + 4 + 24 * l, layers[k][l].Texture);
        I32(r + at3[k] + 8 + 24 * l, layers[k][l].LayerValue);
      }
    }
    I32(r + 676, m.AlphaTestEnable);
    I32(r + 680, m.AlphaTestMode);
    I32(r + 684, m.AlphaTestParameter);
    I32(r + 688, m.DrawBlendMode);
    I32(r + 692, m.DrawBlendParameter);
    std::memcpy(image_ + r + 696, bm.MaterialSaveValues, 16);
    // The extra record has the same index as its material and is reached through the offset stored
    // at 712.
    const uint32_t e = L.extras + uint32_t(i) * kSaveMaterialExtra;
    U32(r + 712, e);
    I32(e + 0, bm.Type);
    I32(e + 4, m.DiffuseGradationTexture);
    I32(e + 8, m.SpecularGradationTexture);
    I32(e + 12, m.DiffuseGradationBlendType);
    I32(e + 16, m.SpecularGradationBlendType);
    F32(e + 20, m.OutlineWidth);
    Color(e + 24, m.OutlineColor);
    F32(e + 40, m.OutlineDotWidth);
    // With no sphere map and blend type 2 the four bytes stay zero. Otherwise the first byte is
    // set to 1 to mark the rest as present, and a texture of -1 is stored as 0xFFFF in its 16
    // bits.
    if (m.SphereMapTexture >= 0 || m.SphereMapBlendType != 2) {
      U8(e + 44, 1);
      U8(e + 45, uint32_t(m.SphereMapBlendType));
      U16(e + 46, uint32_t(m.SphereMapTexture));
    }
  }
  for (int i = 0; i < b->LightCount; i++) {
    const ModelBaseLight& l = b->Lights[i];
    const uint32_t r = L.lights + uint32_t(i) * kSaveLight;
    Links(L.lights, kSaveLight, i, b->LightCount);
    U32(r + 8, PutString(l.NameW));
    I32(r + 12, i);
    I32(r + 16, l.FrameIndex);
    I32(r + 20, l.Setting);
    for (int c = 0; c < 3; c++) Color(r + 24 + 16 * c, l.Colors[c]);
    for (int p = 0; p < 7; p++) F32(r + 72 + 4 * p, l.Parameters[p]);
    std::memcpy(image_ + r + 100, l.LightSaveValues, 8);
  }
  for (int i = 0; i < b->TextureCount; i++) {
    const ModelBaseTexture& bt = b->Textures[i];
    const ModelTexture& t = model_->Textures[i];
    const uint32_t r = L.textures + uint32_t(i) * kSaveTexture;
    Links(L.textures, kSaveTexture, i, b->TextureCount);
    U32(r + 8, PutString(bt.NameW));
    I32(r + 12, i);
    // A null path puts no string and leaves the field 0, matching the test in PlanLayout that
    // skipped it when the strings were measured.
    if (t.ColorFilePathW != nullptr) U32(r + 16, PutString(t.ColorFilePathW));
    if (t.AlphaFilePathW != nullptr) U32(r + 20, PutString(t.AlphaFilePathW));
    I32(r + 24, t.BumpImageFlag);
    F32(r + 28, t.BumpImageNextPixelLength);
    I32(r + 32, t.AddressModeU);
    I32(r + 36, t.AddressModeV);
    I32(r + 40, t.FilterMode);
    std::memcpy(image_ + r + 44, bt.TextureSaveValues, 8);
    // The scale is stored only when it differs from 1, and bit 2 of the flag byte tells that it is
    // there. A reversed texture with ScaleU 2 gets 1 + 4 = 5.
    const bool scaled = t.ScaleU != 1.0f || t.ScaleV != 1.0f;
    U8(r + 52, (t.ReverseFlag ? 1u : 0u) | (t.ZeroAlphaBmpAsXrgb ? 2u : 0u) | (scaled ? 4u : 0u));
    if (scaled) {
      F32(r + 56, t.ScaleU);
      F32(r + 60, t.ScaleV);
    }
  }
  // The table of pointers in memory becomes a table of image offsets of the skin bone records, 4
  // bytes each.
  for (int i = 0; i < b->FrameSkinBonePointerCount; i++)
    U32(L.pointers + 4 * uint32_t(i), Ref(L.skinBones, kSaveSkinBone, b->FrameSkinBonePointers[i] - b->SkinBones));
  for (int i = 0; i < b->MeshCount; i++) {
    const ModelBaseMesh& m = b->Meshes[i];
    const uint32_t r = L.meshes + uint32_t(i) * kSaveMesh;
    Links(L.meshes, kSaveMesh, i, b->MeshCount);
    I32(r + 8, i);
    U32(r + 12, FrameRef(m.Container));
    U32(r + 16, m.Material != nullptr ? Ref(L.materials, kSaveMaterial, m.Material - b->Materials) : 0);
    I32(r + 20, m.DrawChangeRange.FirstWord);
    U32(r + 28, m.DrawChangeRange.FirstMask);
    I32(r + 32, m.DrawChangeRange.WordCount);
    I32(r + 36, m.UseVertexDiffuseColor);
    I32(r + 40, m.UseVertexSpecularColor);
    U8(r + 44, uint32_t(m.VertexAlphaSemiTransparent));
    U8(r + 45, m.ShapeFlag);
    I32(r + 48, m.TriangleListCount);
    U32(r + 52, m.TriangleListCount > 0 ? Ref(L.lists, kSaveList, m.TriangleLists - b->TriangleLists) : 0);
    U8(r + 56, m.Visible);
    U8(r + 57, m.BackCulling);
    U8(r + 58, uint32_t(m.UVSetCount));
    U8(r + 59, uint32_t(m.UVUnitCount));
    U32(r + 60, meshFlags_[i]);
    I32(r + 64, m.VertexCount);
    I32(r + 68, m.FaceCount);
    // The run offset is relative to the vertex area, so the block's place in the image is added
    // here, as it is for frames and triangle lists.
    U32(r + 72, L.vertexData + meshRun_[i]);
    std::memcpy(image_ + r + 76, m.MeshSaveValues, 16);
  }
  for (int i = 0; i < b->SkinBoneCount; i++) {
    const ModelBaseSkinBone& s = b->SkinBones[i];
    const uint32_t r = L.skinBones + uint32_t(i) * kSaveSkinBone;
    Links(L.skinBones, kSaveSkinBone, i, b->SkinBoneCount);
    I32(r + 8, i);
    I32(r + 12, s.BoneFrame);
    // Copies 48 bytes, that is 12 floats of the matrix.
    std::memcpy(image_ + r + 16, &s.ModelLocalMatrix, 48);
    I32(r + 64, s.TranslationOnly);
    I32(r + 68, s.UserCount);
    if (s.UserCount > 0 && s.Users != nullptr) U32(r + 72, Ref(L.users, kSaveUser, s.Users - b->SkinBoneUsers));
  }
  // Copied as raw bytes, so a user entry in memory must keep the 8-byte layout of the file.
  if (b->SkinBoneUserCount > 0)
    std::memcpy(image_ + L.users, b->SkinBoneUsers, size_t(b->SkinBoneUserCount) * kSaveUser);
  for (int i = 0; i < b->TriangleListCount; i++) {
    const ModelBaseTriangleList& l = b->TriangleLists[i];
    const uint32_t r = L.lists + uint32_t(i) * kSaveList;
    Links(L.lists, kSaveList, i, b->TriangleListCount);
    I32(r + 8, i);
    U32(r + 12, l.Container != nullptr ? Ref(L.meshes, kSaveMesh, l.Container - b->Meshes) : 0);
    U16(r + 16, l.VertexType);
    U16(r + 18, listFlags_[i]);
    U16(r + 20, uint32_t(l.VertexCount));
    U16(r + 22, l.IndexCount);
    // Vertices and indices of the list lie in the encoded run; listFlags_, written above, tells
    // how that run was encoded.
    U32(r + 24, L.vertexData + listRun_[i]);
  }
}

// Key sets, then each set with its animations; with a source model each set
// is attached to find the saved model's frame of every animation.
int Mv1Saver::FillAnimation() {
  const SaveLayout& L = layout_;
  const ModelBaseHandleData* s = src_;
  for (int i = 0; i < s->AnimKeySetCount; i++) {
    const ModelBaseAnimKeySet& k = s->AnimKeySets[i];
    const uint32_t r = L.keySets + uint32_t(i) * kSaveKeySet;
    U8(r + 0, k.Type);
    U8(r + 1, k.DataType);
    U16(r + 2, keyFlags_[i]);
    U32(r + 4, L.keyData + keyRun_[i]);
    I32(r + 8, k.KeySetSaveValue);
  }
  for (int i = 0; i < s->AnimSetCount; i++) {
    const ModelBaseAnimSet& set = s->AnimSets[i];
    const uint32_t r = L.animSets + uint32_t(i) * kSaveAnimSet;
    Links(L.animSets, kSaveAnimSet, i, s->AnimSetCount);
    U32(r + 8, PutString(set.NameW));
    I32(r + 12, i);
    F32(r + 16, set.TotalTime);
    I32(r + 20, set.FrameAnimCount);
    U32(r + 24, set.FrameAnimCount > 0 ? Ref(L.anims, kSaveAnim, set.FrameAnims - s->Anims) : 0);
    std::memcpy(image_ + r + 28, set.AnimSetSaveValues, 16);
    U32(r + 44, (set.AdditiveFlag ? 1u : 0u) | (set.MatrixBlendFlag ? 2u : 0u) | (set.LoopFlag ? 4u : 0u));
    // Stays -1 when the model's own animation is saved; the frame indices in the base are then
    // already right and are written unchanged.
    int slot = -1;
    if (source_ >= 0) {
      slot = MV1_AttachAnimation(handle_, i, source_, nameCheck_);
      if (slot < 0) return -1;
    }
    for (int a = 0; a < set.FrameAnimCount; a++) {
      const ModelBaseAnim& anim = set.FrameAnims[a];
      // The index in the whole animation array, which selects the record, while a counts within
      // the set, which is what the attached instance is searched by.
      const int index = int(&anim - s->Anims);
      const uint32_t ar = L.anims + uint32_t(index) * kSaveAnim;
      int target = anim.FrameIndex;
      if (slot >= 0) {
        target = MV1_FindAnimBoundFrame(model_, slot, a);
        if (target < 0) {
          // Detached before returning, or the failed save would leave an extra animation on the
          // caller's model.
          MV1_DetachAnimation(handle_, slot);
          return -2;
        }
      }
      I32(ar + 0, index);
      U32(ar + 4, r);
      I32(ar + 8, target);
      I32(ar + 12, anim.AnimParam1);
      I32(ar + 16, anim.AnimParam2);
      I32(ar + 20, anim.KeySetCount);
      U32(ar + 24, anim.KeySetCount > 0 ? Ref(L.keySets, kSaveKeySet, anim.KeySets - s->AnimKeySets) : 0);
      std::memcpy(image_ + ar + 28, anim.AnimSaveValues, 8);
    }
    if (slot >= 0) MV1_DetachAnimation(handle_, slot);
  }
  return 0;
}

// Writes the header and calls the Fill functions for the blocks that were planned. Offsets used
// without a block name are header fields. Returns 0 or the error from FillAnimation, after which
// the image is incomplete and must not be written.
int Mv1Saver::FillImage() {
  const SaveLayout& L = layout_;
  const ModelBaseHandleData* b = base_;
  std::memcpy(image_, "MV11", 4);
  I32(8, b->HeaderReserved);
  U8(248, uint32_t(b->MaterialNumberOrderFlag));
  U8(249, 1);
  if (meshes_) {
    I32(16, b->DrawChangeBitsSize);
    U32(24, L.drawBits);
    if (b->DrawChangeBitsSize > 0) std::memcpy(image_ + L.drawBits, b->DrawChangeBits, size_t(b->DrawChangeBitsSize));
  } else {
    // BuildChangeBits runs only without meshes, so this branch and the one above match the choice
    // made in Save and PlanLayout.
    I32(16, int32_t(change_.area.fill));
    U32(24, L.changeBits);
    if (change_.area.fill > 0) std::memcpy(image_ + L.changeBits, change_.area.data, change_.area.fill);
  }
  I32(20, b->MatrixChangeBitsSize);
  U32(28, L.matrixBits);
  if (b->MatrixChangeBitsSize > 0)
    std::memcpy(image_ + L.matrixBits, b->MatrixChangeBits, size_t(b->MatrixChangeBitsSize));
  I32(32, b->FrameCount);
  U32(36, b->FrameCount > 0 ? L.frames : 0);
  // Names in the block's order: frames, shapes, bodies, joints, materials,
  // lights, textures, animation sets.
  FillFrames();
  if (hasShapes_) {
    U32(240, L.shapeBlock);
    FillShapes();
  }
  if (hasPhysics_) {
    U32(244, L.physics);
    FillPhysics();
  }
  if (meshes_) {
    I32(52, b->FrameSkinBonePointerCount);
    U32(56, b->FrameSkinBonePointerCount > 0 ? L.pointers : 0);
    I32(60, b->MaterialCount);
    U32(64, b->MaterialCount > 0 ? L.materials : 0);
    I32(68, b->TextureCount);
    U32(72, b->TextureCount > 0 ? L.textures : 0);
    I32(76, b->MeshCount);
    U32(80, b->MeshCount > 0 ? L.meshes : 0);
    I32(84, b->LightCount);
    U32(88, b->LightCount > 0 ? L.lights : 0);
    I32(92, b->SkinBoneCount);
    U32(96, b->SkinBoneCount > 0 ? L.skinBones : 0);
    I32(100, b->SkinBoneUserCount);
    U32(104, b->SkinBoneUserCount > 0 ? L.users : 0);
    I32(108, b->TriangleListCount);
    U32(112, b->TriangleListCount > 0 ? L.lists : 0);
    U32(116, L.vertexData);
    I32(120, int32_t(vertex_.area.fill));
    // Eleven totals of the model in memory, stored at 124 to 164 in steps of 4, so the vertex
    // count at 168 follows directly. They are not the sizes of the encoded runs.
    const int32_t fills[11] = {b->RigidVertexFill, b->Skin4VertexFill, b->Skin8VertexFill, b->FreeVertexFill,
                               b->PositionFill,    b->NormalFill,     b->MeshVertexFill,  b->MeshFaceFill,
                               b->TriangleListIndexFill, b->TriangleListIndexFill16, b->TriangleCount};
    for (int k = 0; k < 11; k++) I32(124 + 4 * uint64_t(k), fills[k]);
    I32(168, b->TriangleListVertexCount);
    FillMeshBlocks();
    if (vertex_.area.fill > 0) std::memcpy(image_ + L.vertexData, vertex_.area.data, vertex_.area.fill);
  }
  if (anims_) {
    I32(180, src_->AnimKeyDataFill);
    // The size of the encoded keys, next to the size they have in memory at 180; the two differ
    // because the runs are encoded anew.
    I32(184, int32_t(keys_.area.fill));
    U32(188, L.keyData);
    I32(192, src_->AnimKeySetCount);
    I32(196, kSaveKeySet);
    U32(200, src_->AnimKeySetCount > 0 ? L.keySets : 0);
    I32(204, src_->AnimCount);
    I32(208, kSaveAnim);
    U32(212, src_->AnimCount > 0 ? L.anims : 0);
    I32(216, src_->AnimSetCount);
    U32(220, src_->AnimSetCount > 0 ? L.animSets : 0);
    const int result = FillAnimation();
    if (result != 0) return result;
    if (keys_.area.fill > 0) std::memcpy(image_ + L.keyData, keys_.area.data, keys_.area.fill);
  }
  I32(172, int32_t(L.stringSize));
  U32(176, L.strings);
  return 0;
}

int Mv1Saver::Save(const WCHAR* path) {
  // All encoding comes before PlanLayout, which needs the final sizes, and only the parts selected
  // by saveType are encoded.
  if (meshes_ && !EncodeVertexRuns()) return -1;
  if (anims_ && !EncodeKeyRuns()) return -1;
  if (!meshes_ && !BuildChangeBits()) return -1;
  if (!PlanLayout()) return -1;
  const uint64_t size = layout_.end;
  // The tag is stored unpacked, so the packer sees size - 4 bytes, and 4 more are reserved for the
  // copy of the tag in front of its output.
  const uint64_t packedRoom = 4 + Archive_LzPackBound(size - 4);
  image_ = static_cast<uint8_t*>(KV_MODEL_ALLOC(size + packedRoom));
  if (image_ == nullptr) return -1;
  // The Fill functions skip fields that are absent or zero, so the image has to start out cleared.
  // The room for the packed copy needs no clearing.
  std::memset(image_, 0, size);
  const int filled = FillImage();
  // Leaves before the file is opened, so an existing file at path stays untouched when an
  // animation cannot be bound.
  if (filled != 0) return filled;
  // The packed copy follows the image in the same block.
  uint8_t* packed = image_ + size;
  std::memcpy(packed, "MV11", 4);
  // The cast cannot lose bits, since PlanLayout accepted only images up to 0xFFFFFFF0 bytes.
  const int64_t packedSize = LzPack(image_ + 4, uint32_t(size - 4), packed + 4);
  if (packedSize < 0) return -1;
  HANDLE file = OutFile_Open(path);
  if (file == nullptr) return -1;
  // Writes the tag and the packed stream together, packedSize + 4 bytes; the file is closed before
  // the result is examined, so a failed write does not leave it open.
  const int written = OutFile_Write(file, packed, uint64_t(packedSize) + 4, nullptr);
  OutFile_Close(file);
  return written == 0 ? 0 : -1;
}

}  // namespace

// The slot must hold an attached animation and animIndex must lie within its set, as neither is
// checked. Each call scans the frames from the start.
int MV1_FindAnimBoundFrame(const ModelHandleData* model, int slot, int animIndex) {
  const ModelAnimInstance* instance = model->AttachSlots[slot].Instance;
  for (int f = 0; f < model->BaseData->FrameCount; ++f) {
    // The table holds AttachSlotCapacity entries for each frame: with a capacity of 4, slot 1 of
    // frame 3 is entry 3 * 4 + 1 = 13.
    const ModelFrameAnimBinding& b = model->FrameAnimBindings[size_t(f) * model->AttachSlotCapacity + slot];
    // The binding is recognized by the address of its state, so it matches this one animation of
    // this attachment and not another animation bound to the same frame.
    if (b.Bound && b.State == &instance->FrameStates[animIndex]) return f;
  }
  return -1;
}

int MV1_SaveModelToMV1FileW(int modelHandle, const WCHAR* path, int saveType, int animSource, int nameCheck,
                            int normals8, int positions16, int weights8, int keys16) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || path == nullptr) return -1;
  // A source handle that is negative or no longer valid is not an error: the model's own
  // animations are saved instead.
  const int source = animSource >= 0 && MV1_LookupModel(animSource) != nullptr ? animSource : -1;
  Mv1Saver saver(modelHandle, model, source, nameCheck, saveType, normals8, positions16, weights8, keys16);
  return saver.Save(path);
}

int MV1_SaveModelToMV1File(int modelHandle, const char* path, int saveType, int animSource, int nameCheck,
                           int normals8, int positions16, int weights8, int keys16) {
  // Passes -1 where the WithLength variant passes its length. The lambda captures by reference, so
  // it may only run while this call is active.
  return MV1_WithWide(path, -1, [&](const WCHAR* w) {
    return MV1_SaveModelToMV1FileW(modelHandle, w, saveType, animSource, nameCheck, normals8, positions16, weights8,
                                   keys16);
  });
}

int MV1_SaveModelToMV1FileWithLength(int modelHandle, const char* path, int length, int saveType, int animSource,
                                     int nameCheck, int normals8, int positions16, int weights8, int keys16) {
  return MV1_WithWide(path, length, [&](const WCHAR* w) {
    return MV1_SaveModelToMV1FileW(modelHandle, w, saveType, animSource, nameCheck, normals8, positions16, weights8,
                                   keys16);
  });
}
