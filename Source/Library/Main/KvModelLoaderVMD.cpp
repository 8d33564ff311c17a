// Korvan: what the PMX and PMD readers share beside their ReadModel: the
// bone matrices of their working records and the split of the morphed faces
// into a skin mesh.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "KvBaseFunction.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelLoaderPmx.h"
#include "KvModelLoaderVMD.h"

namespace {

// The quaternion is taken as unit length and is not normalised here. Rows are the bone's axes and
// row 3 its position, so points multiply from the left as row vectors. A quarter turn about z,
// with z = w = 0.7071, gives m[0][0] = 0 and m[0][1] = 1: the x axis turns to +y.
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
  // The results go straight into out while the inputs are still being read, so out must be a
  // different matrix from a and b. Column 3 is taken to be 0, 0, 0, 1 in both inputs and is
  // written so, not computed; a projective matrix would give a wrong product.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out->m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    out->m[i][3] = 0.0f;
  }
  // Row 3 carries the position, whose fourth component is 1, so b's own translation is added at
  // the end. The three axis rows above have 0 there and leave it out.
  for (int j = 0; j < 3; ++j)
    out->m[3][j] = a.m[3][0] * b.m[0][j] + a.m[3][1] * b.m[1][j] + a.m[3][2] * b.m[2][j] + b.m[3][j];
  out->m[3][3] = 1.0f;
}

// World matrices from the local ones: parents first, pass after pass; a pass
// that places nothing ends the walk (a parent chain that never reaches the
// top). IK-driven bones keep theirs when skipIkDriven is set.
template <typename Bone>
void PlaceBones(Bone* bones, int count, int skipIkDriven) {
  // Flags left by an earlier walk would make bones look placed, so they are cleared first. The
  // bones may be in any order: with the child at 0 and its parent at 1, pass one leaves the child
  // pending and places the parent, and pass two places the child. A table with parents first needs
  // one pass.
  for (int i = 0; i < count; ++i) bones[i].MatrixDone = 0;
  for (;;) {
    int pending = 0, placed = 0;
    for (int i = 0; i < count; ++i) {
      Bone& b = bones[i];
      if (b.MatrixDone) continue;
      // A skipped bone counts as placed with the world matrix it already has. Its children can
      // then be placed under it, which is what SolveIk relies on to make bones below an IK chain
      // follow the solved pose.
      if (skipIkDriven && b.IkDriven) {
        b.MatrixDone = 1;
        ++placed;
        continue;
      }
      ReadModelFrame* parent = b.Frame->Parent;
      // A parent frame without LoaderData has no bone record and so no world matrix to build on.
      // The bone is then treated like a top-level one and its local matrix is its world matrix.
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
    // Pending bones with nothing placed in the same pass mean that their parents wait for each
    // other, as in a ring. Another pass would change nothing, so the walk stops here instead of
    // running for ever.
    if (pending == 0 || placed == 0) break;
  }
}

// Builds the local matrices from the chosen pose and then has PlaceBones chain them into world
// matrices. WorkRotate is filled as well, because the IK solver turns that copy step by step and
// starts from the pose it finds there. Skipped bones keep WorkRotate and both matrices as they
// are.
template <typename Bone>
void UpdateMatrices(Bone* bones, int count, int useRestPose, int skipIkDriven) {
  for (int i = 0; i < count; ++i) {
    Bone& b = bones[i];
    if (skipIkDriven && b.IkDriven) continue;
    const QuaternionF& q = useRestPose ? b.RestRotate : b.PoseRotate;
    const Vector3F& t = useRestPose ? b.RestTranslate : b.PoseTranslate;
    b.WorkRotate = q;
    MatrixFromPose(&b.LocalMatrix, q, t);
  }
  PlaceBones(bones, count, skipIkDriven);
}

}  // namespace

// The PMX and PMD forms share one template, which works because both records take these members,
// under the same names, from the KV_LOADBONE_COMMON macros.
void PmxLoadBone_UpdateMatrices(PmxLoadBone* bones, int count, int useRestPose, int skipIkDriven) {
  UpdateMatrices(bones, count, useRestPose, skipIkDriven);
}

void PmdLoadBone_UpdateMatrices(PmdLoadBone* bones, int count, int useRestPose, int skipIkDriven) {
  UpdateMatrices(bones, count, useRestPose, skipIkDriven);
}

// The bits are put together from single bytes and copied with memcpy, so p needs no alignment and
// no float is read through a pointer of another type. The bytes 00 00 80 3F give 0x3F800000, which
// is 1.0.
float ModelLoader_F32(const uint8_t* p) {
  const uint32_t bits = ModelLoader_U32(p);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// n counts 16-bit units, not characters or bytes, hence the multiplication by sizeof(WCHAR). The
// extra unit takes the terminator along in the same copy. The caller gets an allocation of its
// own, also for a null text.
WCHAR* ModelLoader_CopyWide(const WCHAR* text) {
  if (text == nullptr) text = u"";
  size_t n = 0;
  while (text[n] != 0) ++n;
  auto* out = static_cast<WCHAR*>(TrackedAlloc((n + 1) * sizeof(WCHAR), __FILE__, __LINE__));
  if (out != nullptr) std::memcpy(out, text, (n + 1) * sizeof(WCHAR));
  return out;
}

// The walk stops at the first difference or at the end of a, and the units found there decide. For
// "ab" and "abc" it stops with the terminator against "c" and answers false.
bool ModelLoader_WideEqual(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// ------------------------------------------------------- morph mesh split
void ModelLoader_FreeMorphSplit(MorphMeshSplit* split) {
  // The six tables lie in one block, so one free releases them. Clearing the struct makes a second
  // call harmless. The skin mesh is only forgotten here, not freed, since it belongs to the model.
  if (split->Block != nullptr) TrackedFree(split->Block);
  std::memset(split, 0, sizeof(*split));
}

// Works in four stages: number the vertices, faces and materials that move; fill the skin mesh
// from the main mesh; close the gaps in the main mesh's face list; then share out the skin
// weights. The order matters because the copying stages read the main mesh by its old numbers.
// Morph vertex numbers and the faces' position indices must lie below PositionCount, as they index
// the tables unchecked. On failure the new mesh stays in the model.
int ModelLoader_SplitMorphMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh, int materialCount,
                               const int32_t* morphVertices, int morphVertexCount, const char16_t* prefix,
                               MorphMeshSplit* split) {
  auto fail = [&](const char16_t* message) {
    LogPrintfUtf16(u"%s%s", prefix, message);
    return -1;
  };
  // The skin mesh's arrays come from the model's allocation chain and live with the model. A
  // request for zero bytes is made as one byte, so that an empty array is not taken for a failed
  // allocation.
  auto alloc = [&](uint64_t bytes) { return ModelAllocChain_Alloc(bytes == 0 ? 1 : bytes, &model->AllocChain, nullptr, 0); };
  std::memset(split, 0, sizeof(*split));
  ReadModelMesh* skin = ReadModel_NewMesh(model, frame);
  if (skin == nullptr) return fail(u"スキンメッシュオブジェクトの追加に失敗しました\n");
  split->SkinMesh = skin;
  const uint64_t nm = static_cast<uint64_t>(materialCount), nf = mesh->FaceCount, nv = mesh->PositionCount;
  // Vertices, faces and materials have two tables each, one from old to new number and one back.
  // With 2 materials, 100 faces and 80 vertices that is (2 + 100 + 80) * 2 = 364 entries. The sum
  // is made in 64 bits so that it cannot wrap.
  const uint64_t total = (nm + nf + nv) * 2;
  split->Block = static_cast<int32_t*>(TrackedAlloc(sizeof(int32_t) * (total == 0 ? 1 : total), __FILE__, __LINE__));
  if (split->Block == nullptr) return fail(u"一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  // Bytes of 0xFF make each int32_t -1, the mark for "not moved" that the tests below look for.
  std::memset(split->Block, 0xFF, sizeof(int32_t) * total);
  split->VertexNew = split->Block;
  split->VertexSource = split->VertexNew + nv;
  split->FaceNew = split->VertexSource + nv;
  split->FaceSource = split->FaceNew + nf;
  split->MaterialNew = split->FaceSource + nf;
  split->MaterialSource = split->MaterialNew + nm;

  const uint32_t m = static_cast<uint32_t>(morphVertexCount);
  // The morph vertices take the numbers 0 to m - 1 before any other vertex is numbered. Later code
  // tells them from the vertices that merely come along by testing for a number below m.
  for (uint32_t i = 0; i < m; ++i) {
    split->VertexSource[i] = morphVertices[i];
    split->VertexNew[morphVertices[i]] = static_cast<int32_t>(i);
  }
  uint32_t vertices = m, faces = 0, materials = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    bool moves = false;
    // The cast turns -1 into 0xFFFFFFFF, so one comparison rejects both unmoved vertices and those
    // numbered m or higher. Testing for >= 0 instead would let a vertex carried along by one face
    // pull in its neighbours, and the move would spread over the connected mesh.
    for (int k = 0; k < 3; ++k) moves = moves || static_cast<uint32_t>(split->VertexNew[face.PositionIndices[k]]) < m;
    if (!moves) continue;
    const int32_t slot = face.MaterialIndex;
    // A material gets its new slot at the first moved face that uses it, so the skin mesh lists
    // just the materials it needs, in order of first use. Numbers outside the table are not
    // entered and are passed on unchanged below.
    if (slot >= 0 && static_cast<uint64_t>(slot) < nm && split->MaterialNew[slot] < 0) {
      split->MaterialSource[materials] = slot;
      split->MaterialNew[slot] = static_cast<int32_t>(materials++);
    }
    split->FaceSource[faces] = static_cast<int32_t>(f);
    split->FaceNew[f] = static_cast<int32_t>(faces++);
    // The remaining corners of a moved face are numbered after the morph vertices, at their first
    // use. With m = 3 and a face (5, 9, 7) of which only 5 is a morph vertex, 9 becomes 3 and 7
    // becomes 4. A later face using 9 finds the 3 already there.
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
  // Positions and outline scales share one allocation: the scales begin right behind the last
  // position. Neither half can be handled as an allocation of its own.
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
  // Normals, scales and UVs are read with the position's number, so the main mesh must hold them
  // per vertex, in parallel with its positions. The normals must exist; without outline scales the
  // copies get 0.
  for (uint32_t i = 0; i < vertices; ++i) {
    const int32_t s = split->VertexSource[i];
    skin->Positions[i] = mesh->Positions[s];
    skin->Normals[i] = mesh->Normals[s];
    skin->OutlineScales[i] = mesh->OutlineScales != nullptr ? mesh->OutlineScales[s] : 0.0f;
    if (mesh->UVs[0] != nullptr) std::memcpy(skin->UVs[0][i], mesh->UVs[0][s], sizeof(float) * 4);
  }
  // The corner's one new number serves for position, normal and UV alike, because the loop above
  // stored these three in parallel. This must run before the main mesh's faces are moved up, since
  // FaceSource holds their old numbers.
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
  // The faces that stay are moved up in place. kept is never above f, so no face is overwritten
  // before it has been read. With faces 0 to 4 and 1 and 2 moved out, 3 goes to place 1, 4 to
  // place 2, and the count becomes 3. FaceNew and FaceSource go on using the numbers from before
  // this step.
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

  // A bone weight is repeated on the skin mesh when at least one of its vertices moved, morph
  // vertex or not, with the entries renumbered. The count is made first so that the entry array
  // has exactly the right size; to->Count then serves as the write position and relies on a new
  // weight starting at zero.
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
  // Only morph vertices are dropped here, because the others that were copied may still belong to
  // faces that stayed. No remaining face uses a morph vertex. The loop has to follow the one
  // above, which still reads the full entry lists.
  for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
    ReadModelSkinWeight* weight = mesh->SkinWeights[w];
    if (weight->Count <= 1) continue;
    int32_t keep = 0;
    // The last entry is judged separately so that something is left. Entries (morph, 7, morph)
    // shrink to 7 alone; entries (morph, morph) keep the second one, since keep is still 0 when it
    // is reached. Lists of one entry were passed over above.
    for (int32_t e = 0; e + 1 < weight->Count; ++e)
      if (!isMorph(weight->Entries[e].PositionIndex)) weight->Entries[keep++] = weight->Entries[e];
    const ReadModelSkinWeightEntry last = weight->Entries[weight->Count - 1];
    if (keep == 0 || !isMorph(last.PositionIndex)) weight->Entries[keep++] = last;
    weight->Count = keep;
  }
  return 0;
}


// ===================================================================== VMD
namespace {

constexpr char16_t kVmdPrefix[] = u"VMD Load Error : ";
// The sizes of the file's records, as read below. A bone key is 15 bytes of name, 4 of frame, 12
// of position, 16 of rotation and 64 of curves. A face key is 15 + 4 + 4. A camera key is 4 + 4 +
// 12 + 12 + 24 + 4 + 1.
constexpr uint64_t kBoneKeyBytes = 111, kFaceKeyBytes = 23, kCameraKeyBytes = 61;

uint32_t ReadU32(const uint8_t* p) { return ModelLoader_U32(p); }
float ReadF32(const uint8_t* p) { return ModelLoader_F32(p); }

// A curve's four bytes as stored in memory: each byte / 127 x 3, and the
// linear flag.
void StoreCurve(int8_t x1, int8_t y1, int8_t x2, int8_t y2, float* out, int32_t* linear) {
  *linear = (x1 == y1 && x2 == y2) ? 1 : 0;
  // The factor 3 is the one the middle terms of a cubic Bezier curve carry; Vmd_CurveRate leaves
  // it out of its formula because it is already in here. The byte 127 becomes 3.0, that is a
  // control point at 1. The bytes 20, 20, 107, 107 put both control points on the diagonal and set
  // the linear flag.
  out[0] = x1 / 127.0f * 3.0f;
  out[1] = y1 / 127.0f * 3.0f;
  out[2] = x2 / 127.0f * 3.0f;
  out[3] = y2 / 127.0f * 3.0f;
}

// Names compare up to their first zero byte (15 bytes at most).
size_t NameLength(const char* name) {
  // A name that fills its 15 bytes has no terminator in the file, so the length must be bounded.
  // What follows a first zero byte is ignored, and two names that differ only there count as the
  // same.
  size_t n = 0;
  while (n < 15 && name[n] != 0) ++n;
  return n;
}
bool SameName(const char* a, const uint8_t* b) {
  size_t la = NameLength(a), lb = NameLength(reinterpret_cast<const char*>(b));
  return la == lb && std::memcmp(a, b, la) == 0;
}

// Finds or adds the set of a name; null when the table cannot grow.
template <typename Set>
Set* FindSet(Set** table, int32_t* count, int32_t* capacity, const uint8_t* name, Set** last) {
  // Keys of one bone or morph often stand next to each other in the file, so the set found last is
  // tried before the table is searched.
  if (*last != nullptr && SameName((*last)->Name, name)) return *last;
  for (int32_t i = 0; i < *count; ++i)
    if (SameName((*table)[i].Name, name)) return *last = &(*table)[i];
  if (*count == *capacity) {
    int32_t grown = *capacity * 2;
    // The capacity doubles: 64, 128, 256. Growing may move the table, so a set pointer from an
    // earlier call cannot be kept; the callers use the returned one for the current key only, and
    // last is set again below.
    auto* bigger = static_cast<Set*>(TrackedRealloc(*table, sizeof(Set) * static_cast<uint64_t>(grown), __FILE__, __LINE__));
    if (bigger == nullptr) return nullptr;
    // Keys point at nothing in the table, so the sets move freely.
    *table = bigger;
    *capacity = grown;
  }
  Set* set = &(*table)[(*count)++];
  std::memset(set, 0, sizeof(Set));
  // The highest value is the start for a minimum, so the first key inserted lowers it to its own
  // frame. MaxFrame starts at 0 from the memset. A set is created for a key that is about to be
  // inserted, so KeyCount does not stay 0.
  set->MinFrame = 0xFFFFFFFFu;
  std::memcpy(set->Name, name, 15);
  set->Name[15] = 0;
  return *last = set;
}

// Inserts after the last key whose frame is not above the new one (keys of
// equal frames stay in file order), walking back from the end.
template <typename Set, typename Key>
void InsertKey(Set* set, Key* key) {
  // Keys in ascending order are appended at once; the others walk back. With frames 0 and 30 in
  // the list, a key of frame 10 passes 30 and goes in after 0. When the walk runs off the front,
  // at is null and the key becomes the first. The sampling code depends on this order.
  Key* at = set->LastKey;
  while (at != nullptr && at->Frame > key->Frame) at = at->Prev;
  key->Prev = at;
  key->Next = at != nullptr ? at->Next : set->FirstKey;
  if (key->Next != nullptr) key->Next->Prev = key;
  else set->LastKey = key;
  if (at != nullptr) at->Next = key;
  else set->FirstKey = key;
  ++set->KeyCount;
  if (key->Frame > set->MaxFrame) set->MaxFrame = key->Frame;
  if (key->Frame < set->MinFrame) set->MinFrame = key->Frame;
}

// Samples the conversion may make of a motion: 65536 for each key the file
// holds (a 30 fps motion of half an hour between two keys). The motion is
// sampled at every (half) frame up to its last key, so without this bound a
// lone key far out in time would make a file of a few bytes cost gigabytes
// and minutes of baking.
constexpr uint64_t kSamplesPerKey = 65536;

// A motion without keys is treated as having one. Two keys allow 131072 samples; a lone key at
// frame 40000 would need 2 * 40000 + 1 = 80001 half frames, more than its 65536, and is refused.
bool SamplesFit(const VmdMotionData& motion, uint64_t samples) {
  uint64_t keys = 0;
  for (int32_t i = 0; i < motion.BoneKeySetCount; ++i) keys += static_cast<uint32_t>(motion.BoneKeySets[i].KeyCount);
  for (int32_t i = 0; i < motion.FaceKeySetCount; ++i) keys += static_cast<uint32_t>(motion.FaceKeySets[i].KeyCount);
  if (motion.CameraKeySet != nullptr) keys += static_cast<uint32_t>(motion.CameraKeySet->KeyCount);
  return samples <= kSamplesPerKey * (keys > 0 ? keys : 1);
}

// Releases what has been read so far and leaves the motion empty, so that Vmd_ReadMotionData can
// return from any point with a single call.
int VmdFail(VmdMotionData* motion, const char16_t* message) {
  LogPrintfUtf16(u"%s%s", kVmdPrefix, message);
  Vmd_ReleaseMotionData(motion);
  return -1;
}

}  // namespace

// The keys are elements of one array per kind, linked into the sets' lists, so freeing the arrays
// is enough and the lists are not walked. The final clearing lets the function be called again on
// the same struct.
int Vmd_ReleaseMotionData(VmdMotionData* motion) {
  if (motion->FaceKeySets != nullptr) TrackedFree(motion->FaceKeySets);
  if (motion->BoneKeySets != nullptr) TrackedFree(motion->BoneKeySets);
  if (motion->CameraKeySet != nullptr) TrackedFree(motion->CameraKeySet);
  if (motion->BoneKeys != nullptr) TrackedFree(motion->BoneKeys);
  if (motion->FaceKeys != nullptr) TrackedFree(motion->FaceKeys);
  if (motion->CameraKeys != nullptr) TrackedFree(motion->CameraKeys);
  std::memset(motion, 0, sizeof(*motion));
  return 0;
}

// Reads the bone, face and camera sections in file order, each a 32-bit count followed by
// fixed-size records, and threads the keys onto frame-sorted lists per name. On 0 the caller has
// to release the motion; on -1 there is nothing left to release. The signature comparison covers
// 26 bytes, the 25 characters and their terminator.
int Vmd_ReadMotionData(VmdMotionData* motion, const void* imageBytes, uint64_t size) {
  std::memset(motion, 0, sizeof(*motion));
  const auto* image = static_cast<const uint8_t*>(imageBytes);
  static const char kSignature[26] = "Vocaloid Motion Data 0002";
  if (image == nullptr || size < 26 || std::memcmp(image, kSignature, 26) != 0) {
    LogPrintfUtf16(u"%s対応していない VMD バージョンです\n", kVmdPrefix);
    return -1;
  }
  // The bone key count stands at byte 50, so 54 bytes are the least a file can have. Each later
  // count is checked against what is left before it is read.
  const uint8_t* at = image + 50;
  const uint8_t* end = image + size;
  auto left = [&]() -> uint64_t { return at <= end ? static_cast<uint64_t>(end - at) : 0; };
  auto cut = [&]() { return VmdFail(motion, u"ファイルのデータが途中で終わっています\n"); };
  if (size < 54) return cut();

  motion->BoneKeySetCapacity = 64;
  motion->BoneKeySets = static_cast<VmdBoneKeySet*>(TrackedAlloc(sizeof(VmdBoneKeySet) * 64, __FILE__, __LINE__));
  if (motion->BoneKeySets == nullptr) return VmdFail(motion, u"ノード情報格納用のメモリの確保に失敗しました\n");
  uint64_t count = ReadU32(at);
  at += 4;
  // The count is held against the bytes that are left before memory is asked for, so a huge count
  // in a short file ends here. With 222 bytes left, 2 bone keys pass and 3 do not. The records can
  // then be read without further checks.
  if (count > left() / kBoneKeyBytes) return cut();
  if (count != 0) {
    motion->BoneKeys = static_cast<VmdBoneKey*>(TrackedAlloc(sizeof(VmdBoneKey) * count, __FILE__, __LINE__));
    if (motion->BoneKeys == nullptr)
      return VmdFail(motion, u"アニメーションキーを格納するメモリの確保に失敗しました\n");
    VmdBoneKeySet* last = nullptr;
    for (uint64_t i = 0; i < count; ++i, at += kBoneKeyBytes) {
      VmdBoneKeySet* set = FindSet(&motion->BoneKeySets, &motion->BoneKeySetCount, &motion->BoneKeySetCapacity, at, &last);
      if (set == nullptr) return VmdFail(motion, u"ノード情報格納用のメモリの確保に失敗しました\n");
      // The slot is not cleared here, unlike those of the face and camera keys, so a field added
      // to the bone key needs its own assignment. The array has its final size from the start,
      // which keeps the links between keys valid.
      VmdBoneKey& key = motion->BoneKeys[i];
      key.SampleStart = 0;
      key.Frame = ReadU32(at + 15);
      for (int k = 0; k < 3; ++k) key.Position[k] = ReadF32(at + 19 + 4 * k);
      for (int k = 0; k < 4; ++k) key.Rotation[k] = ReadF32(at + 31 + 4 * k);
      const uint8_t* curves = at + 47;
      // Curves 0 to 2 belong to the x, y and z position, curve 3 to the rotation. Curve c is taken
      // from the start of the block's row c, at 16c, 16c + 4, 16c + 8 and 16c + 12. This leaves
      // bytes 2 and 3 of the first row unread as curve values, and these are the ones the physics
      // flag below is taken from.
      for (int c = 0; c < 4; ++c) {
        StoreCurve(static_cast<int8_t>(curves[16 * c]), static_cast<int8_t>(curves[16 * c + 4]),
                   static_cast<int8_t>(curves[16 * c + 8]), static_cast<int8_t>(curves[16 * c + 12]), key.Curves + 4 * c,
                   key.Linear + c);
      }
      key.PhysicsOff = (curves[2] == 99 && curves[3] == 15) ? 1 : 0;
      InsertKey(set, &key);
    }
  }

  motion->FaceKeySetCapacity = 64;
  motion->FaceKeySets = static_cast<VmdFaceKeySet*>(TrackedAlloc(sizeof(VmdFaceKeySet) * 64, __FILE__, __LINE__));
  if (motion->FaceKeySets == nullptr)
    return VmdFail(motion, u"表情キーセット情報格納用のメモリの確保に失敗しました\n");
  if (left() < 4) return cut();
  count = ReadU32(at);
  at += 4;
  if (count > left() / kFaceKeyBytes) return cut();
  if (count != 0) {
    motion->FaceKeys = static_cast<VmdFaceKey*>(TrackedAlloc(sizeof(VmdFaceKey) * count, __FILE__, __LINE__));
    if (motion->FaceKeys == nullptr) return VmdFail(motion, u"表情キーを格納するメモリの確保に失敗しました\n");
    VmdFaceKeySet* last = nullptr;
    for (uint64_t i = 0; i < count; ++i, at += kFaceKeyBytes) {
      VmdFaceKeySet* set = FindSet(&motion->FaceKeySets, &motion->FaceKeySetCount, &motion->FaceKeySetCapacity, at, &last);
      if (set == nullptr) return VmdFail(motion, u"表情キーセット情報格納用のメモリの確保に失敗しました\n");
      VmdFaceKey& key = motion->FaceKeys[i];
      std::memset(&key, 0, sizeof(key));
      key.Frame = ReadU32(at + 15);
      key.Weight = ReadF32(at + 19);
      InsertKey(set, &key);
    }
  }

  if (left() < 4) return cut();
  count = ReadU32(at);
  at += 4;
  if (count > left() / kCameraKeyBytes) return cut();
  if (count != 0) {
    // Camera keys carry no name, so one set holds them all. It is created only when there are
    // keys, and later code takes a null set to mean a motion without a camera.
    motion->CameraKeySet = static_cast<VmdCameraKeySet*>(TrackedAlloc(sizeof(VmdCameraKeySet), __FILE__, __LINE__));
    if (motion->CameraKeySet == nullptr)
      return VmdFail(motion, u"カメラキーセット情報格納用のメモリの確保に失敗しました\n");
    std::memset(motion->CameraKeySet, 0, sizeof(VmdCameraKeySet));
    motion->CameraKeySet->MinFrame = 0xFFFFFFFFu;
    motion->CameraKeys = static_cast<VmdCameraKey*>(TrackedAlloc(sizeof(VmdCameraKey) * count, __FILE__, __LINE__));
    if (motion->CameraKeys == nullptr)
      return VmdFail(motion, u"カメラアニメーションキーを格納するメモリの確保に失敗しました\n");
    for (uint64_t i = 0; i < count; ++i, at += kCameraKeyBytes) {
      VmdCameraKey& key = motion->CameraKeys[i];
      std::memset(&key, 0, sizeof(key));
      key.Frame = ReadU32(at);
      key.Distance = ReadF32(at + 4);
      for (int k = 0; k < 3; ++k) key.Position[k] = ReadF32(at + 8 + 4 * k);
      for (int k = 0; k < 3; ++k) key.Rotation[k] = ReadF32(at + 20 + 4 * k);
      // 24 bytes hold six curves of four bytes: x, y, z, rotation, distance and view angle, in the
      // order Vmd_SetupCameraAnim uses them. The view angle value follows at 32 + 24 = 56.
      const uint8_t* curves = at + 32;
      for (int c = 0; c < 6; ++c) {
        // The file's order is x1, x2, y1, y2.
        StoreCurve(static_cast<int8_t>(curves[4 * c]), static_cast<int8_t>(curves[4 * c + 2]),
                   static_cast<int8_t>(curves[4 * c + 1]), static_cast<int8_t>(curves[4 * c + 3]), key.Curves + 4 * c,
                   key.Linear + c);
      }
      key.ViewAngle = ReadU32(at + 56);
      key.Perspective = at[60];
      InsertKey(motion->CameraKeySet, &key);
    }
  }

  // The motion lasts as long as its longest track of any kind. With bone keys up to frame 300 and
  // face keys up to 450, the bones are baked up to 450 as well.
  uint32_t largest = 0;
  for (int32_t i = 0; i < motion->BoneKeySetCount; ++i)
    if (motion->BoneKeySets[i].MaxFrame > largest) largest = motion->BoneKeySets[i].MaxFrame;
  for (int32_t i = 0; i < motion->FaceKeySetCount; ++i)
    if (motion->FaceKeySets[i].MaxFrame > largest) largest = motion->FaceKeySets[i].MaxFrame;
  if (motion->CameraKeySet != nullptr && motion->CameraKeySet->MaxFrame > largest)
    largest = motion->CameraKeySet->MaxFrame;
  motion->MaxFrame = largest;
  return 0;
}

// ------------------------------------------------------ curves and matrices
float Vmd_CurveRate(const float* curve, int linear, float s) {
  // The curve gives x and y by a parameter t, while s is a position along x. t is therefore moved
  // by half the remaining error in x, up to 32 times, and y is taken at the t reached. The ends
  // are exact: s = 0 gives 0 and s = 1 gives 1. For the stored curve 0, 0, 3, 0 and s = 0.5, t =
  // 0.5 fits at once and the rate is 0.125.
  if (linear) return s;
  const float x1 = curve[0], y1 = curve[1], x2 = curve[2], y2 = curve[3];
  float t = s;
  for (int i = 0; i < 32; ++i) {
    const float u = 1.0f - t;
    const float d = u * u * t * x1 + u * t * t * x2 + t * t * t - s;
    if (d > -0.0001f && d < 0.0001f) break;
    t -= d / 2.0f;
  }
  const float u = 1.0f - t;
  return u * u * t * y1 + u * t * t * y2 + t * t * t;
}

// Transposes the rotation and turns the negated translation through it, which is an inverse only
// for matrices without scale or shear. A plain shift by (1, 2, 3) becomes one by (-1, -2, -3). The
// result is built in r, so out and in may be the same matrix.
void Vmd_InvertRigidMatrix(Matrix4F* out, const Matrix4F* in) {
  Matrix4F r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = in->m[j][i];
  for (int j = 0; j < 3; ++j)
    r.m[3][j] = -(in->m[3][0] * r.m[0][j] + in->m[3][1] * r.m[1][j] + in->m[3][2] * r.m[2][j]);
  r.m[0][3] = r.m[1][3] = r.m[2][3] = 0.0f;
  r.m[3][3] = 1.0f;
  *out = r;
}

void Vmd_QuaternionNormalize(QuaternionF* out, const QuaternionF* in) {
  const float length = std::sqrt(in->x * in->x + in->y * in->y + in->z * in->z + in->w * in->w);
  *out = QuaternionF{in->x / length, in->y / length, in->z / length, in->w / length};
}

void VmdBake_Slerp(const QuaternionF* from, const QuaternionF* to, float rate, QuaternionF* out) {
  const float d = from->x * to->x + from->y * to->y + from->z * to->z + from->w * to->w;
  // Equal or exactly opposite quaternions stand for the same rotation, and the sine used as
  // divisor below would be 0 for them. The start is returned instead.
  if (1.0f - d * d <= 0.0f || d >= 1.0f) {
    *out = *from;
    return;
  }
  float a = ArcCosF(d);
  float sign = 1.0f;
  // q and -q are the same rotation, so for a negative dot product the target's sign is flipped to
  // take the shorter way. With d = -0.5 the angle 2.094 is replaced by 1.047, and at rate 0.5 the
  // weights are 0.577 and -0.577.
  if (d < 0.0f && a > 1.5707964f) {
    a = ArcCosF(-d);
    sign = -1.0f;
  }
  float sa, ca, s0, c0, s1, c1;
  SineCosineF(a, &sa, &ca);
  SineCosineF((1.0f - rate) * a, &s0, &c0);
  SineCosineF(rate * a, &s1, &c1);
  const float k0 = s0 / sa, k1 = sign * s1 / sa;
  *out = QuaternionF{from->x * k0 + to->x * k1, from->y * k0 + to->y * k1, from->z * k0 + to->z * k1,
                     from->w * k0 + to->w * k1};
}

// Inherits the rule of MultiplyAffine that out must not be one of the inputs.
void VmdBake_MultiplyMatrix(Matrix4F* out, const Matrix4F* a, const Matrix4F* b) { MultiplyAffine(out, *a, *b); }

// The product is built aside, so out may be one of the inputs. Row 3 and column 3 of out stay as
// they were; ApplyLinkLimits depends on this to keep the bone's position while it replaces the
// rotation.
void VmdBake_Multiply3x3(Matrix4F* out, const Matrix4F* a, const Matrix4F* b) {
  float r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out->m[i][j] = r[i][j];
}

// The same rotation and layout as MatrixFromPose, with the terms summed in another order, so the
// last bits may differ between the two. The IK solver uses this one. The quaternion must have unit
// length.
void VmdBake_MatrixFromQuaternion(Matrix4F* out, const QuaternionF* q, const Vector3F* t) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  out->m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  out->m[0][1] = 2.0f * x * y + 2.0f * w * z;
  out->m[0][2] = 2.0f * x * z - 2.0f * w * y;
  out->m[0][3] = 0.0f;
  out->m[1][0] = 2.0f * x * y - 2.0f * w * z;
  out->m[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
  out->m[1][2] = 2.0f * y * z + 2.0f * w * x;
  out->m[1][3] = 0.0f;
  out->m[2][0] = 2.0f * x * z + 2.0f * w * y;
  out->m[2][1] = 2.0f * y * z - 2.0f * w * x;
  out->m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
  out->m[2][3] = 0.0f;
  out->m[3][0] = t->x;
  out->m[3][1] = t->y;
  out->m[3][2] = t->z;
  out->m[3][3] = 1.0f;
}

// Reads a pure rotation and starts from whichever component is large enough to divide by. s0 is
// 4w², so the first case covers w of at least one half; the identity gives s0 = 4, s = 0.25 and w
// = 1. A half turn about x has the diagonal 1, -1, -1 and s0 = 0, so the x case runs: r = 2 and x
// = 1.
void VmdBake_QuaternionFromMatrix(QuaternionF* out, const Matrix4F* mat) {
  const auto& m = mat->m;
  const float s0 = m[0][0] + m[1][1] + m[2][2] + 1.0f;
  if (s0 >= 1.0f) {
    const float s = 0.5f / std::sqrt(s0);
    out->w = 0.25f / s;
    out->x = (m[1][2] - m[2][1]) * s;
    out->y = (m[2][0] - m[0][2]) * s;
    out->z = (m[0][1] - m[1][0]) * s;
    return;
  }
  const float larger = m[1][1] > m[2][2] ? m[1][1] : m[2][2];
  if (m[0][0] >= larger) {
    const float r = std::sqrt(m[0][0] - m[1][1] - m[2][2] + 1.0f), s = 0.5f / r;
    out->x = r / 2.0f;
    out->y = (m[1][0] + m[0][1]) * s;
    out->z = (m[2][0] + m[0][2]) * s;
    out->w = (m[1][2] - m[2][1]) * s;
  } else if (m[1][1] == larger) {
    const float r = std::sqrt(m[1][1] - m[2][2] - m[0][0] + 1.0f), s = 0.5f / r;
    out->y = r / 2.0f;
    out->x = (m[1][0] + m[0][1]) * s;
    out->z = (m[2][1] + m[1][2]) * s;
    out->w = (m[2][0] - m[0][2]) * s;
  } else {
    const float r = std::sqrt(m[2][2] - m[0][0] - m[1][1] + 1.0f), s = 0.5f / r;
    out->z = r / 2.0f;
    out->x = (m[2][0] + m[0][2]) * s;
    out->y = (m[2][1] + m[1][2]) * s;
    out->w = (m[0][1] - m[1][0]) * s;
  }
}

// ---------------------------------------------------------------- camera
int Vmd_SetupCameraAnim(const VmdMotionData* motion, ReadModel* model, const WCHAR* frameName, ReadModelAnimSet* set) {
  // Resamples the camera track to one key per frame on a new frame of its own, spread over five
  // key sets with equal times. A motion without camera keys is no error and adds nothing to the
  // model.
  const VmdCameraKeySet* keys = motion->CameraKeySet;
  if (keys == nullptr || keys->FirstKey == nullptr) return 0;
  auto fail = [](const char16_t* message) {
    LogPrintfUtf16(u"%s%s", kVmdPrefix, message);
    return -1;
  };
  ReadModelFrame* frame = ReadModel_NewFrameW(model, frameName, nullptr);
  if (frame == nullptr) return fail(u"カメラ用フレームオブジェクトの追加に失敗しました\n");
  ReadModelAnim* anim = ReadModel_NewAnim(model, set);
  if (anim == nullptr) return fail(u"カメラ用アニメーションの追加に失敗しました\n");
  anim->FrameIndex = frame->Index;
  anim->MaxTime = static_cast<float>(keys->MaxFrame);
  // One key for each frame from the first camera key to the last, both included: frames 10 to 100
  // give 91. The 64-bit sum does not wrap even when MaxFrame is the largest 32-bit value.
  const uint64_t count = static_cast<uint64_t>(keys->MaxFrame) - keys->MinFrame + 1;
  static const char16_t* const kAddFailures[5] = {
      u"アニメーションカメラ座標キーセットの追加に失敗しました\n", u"アニメーションカメラ回転キーセットの追加に失敗しました\n",
      u"アニメーションカメラ距離キーセットの追加に失敗しました\n", u"アニメーションカメラ視野角キーセットの追加に失敗しました\n",
      u"アニメーションカメラ射影キーセットの追加に失敗しました\n"};
  static const char16_t* const kTimeFailures[5] = {
      u"カメラ座標アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ回転アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ距離アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ視野角アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ射影アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n"};
  static const char16_t* const kKeyFailures[5] = {
      u"カメラ座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ回転アニメーションキーを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ距離アニメーションキーを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ視野角アニメーションキーを格納するメモリ領域の確保に失敗しました\n",
      u"カメラ射影アニメーションキーを格納するメモリ領域の確保に失敗しました\n"};
  // These tables and the message tables above share one order: position, rotation, distance, view
  // angle, projection. The values array uses it as well, so a change to one has to be made in all
  // of them.
  static const uint8_t kKeyTypes[5] = {1, 1, 5, 5, 4};
  static const uint8_t kDataTypes[5] = {10, 0, 20, 20, 20};
  static const int kFloats[5] = {3, 3, 1, 1, 1};
  ReadModelAnimKeySet* sets[5];
  for (int s = 0; s < 5; ++s) {
    sets[s] = ReadModel_NewAnimKeySet(model, anim);
    if (sets[s] == nullptr) return fail(kAddFailures[s]);
    sets[s]->KeyType = kKeyTypes[s];
    sets[s]->DataType = kDataTypes[s];
    sets[s]->TimeType = 1;
    sets[s]->TotalTime = static_cast<float>(keys->MaxFrame);
  }
  float* times[5];
  float* values[5];
  // A motion too long for its number of keys, or with too many samples for KeyCount, is stopped
  // here and reported as a failed allocation of the times, before any memory is taken for it.
  const bool fits = count <= 0x7FFFFFFF && SamplesFit(*motion, count);
  for (int s = 0; s < 5; ++s) {
    times[s] = !fits ? nullptr
                     : static_cast<float*>(ModelAllocChain_Alloc(sizeof(float) * count, &model->AllocChain, nullptr, 0));
    if (times[s] == nullptr) return fail(kTimeFailures[s]);
    values[s] = static_cast<float*>(ModelAllocChain_Alloc(sizeof(float) * kFloats[s] * count, &model->AllocChain, nullptr, 0));
    if (values[s] == nullptr) return fail(kKeyFailures[s]);
    sets[s]->KeyCount = static_cast<int32_t>(count);
    sets[s]->Times = times[s];
    sets[s]->Keys = values[s];
  }
  // Per sample there are five times and 3 + 3 + 1 + 1 + 1 values, 14 floats or 56 bytes.
  model->AnimKeyDataSize += static_cast<int32_t>(56 * count);

  uint64_t n = 0;
  auto put = [&](float time, const float* position, const float* rotation, float distance, float view, float projection) {
    if (n >= count) return;
    for (int s = 0; s < 5; ++s) times[s][n] = time;
    for (int k = 0; k < 3; ++k) {
      values[0][3 * n + k] = position[k];
      values[1][3 * n + k] = rotation[k];
    }
    values[2][n] = distance;
    values[3][n] = view;
    values[4][n] = projection;
    ++n;
  };
  for (const VmdCameraKey* p = keys->FirstKey; p->Next != nullptr; p = p->Next) {
    const VmdCameraKey* k = p->Next;
    // The frame of the later key is left to the next pair, or to the put after the loop for the
    // last key, so no frame is written twice. Two keys on the same frame give no samples between
    // them, and the division by their distance is not reached.
    for (uint32_t f = p->Frame; f < k->Frame; ++f) {
      const float s = static_cast<float>(f - p->Frame) / static_cast<float>(k->Frame - p->Frame);
      float e[6];
      // The curves are those of the key being approached, not of the one left behind. Each
      // position axis has its own rate, while the three rotation angles share the fourth.
      for (int c = 0; c < 6; ++c) e[c] = Vmd_CurveRate(k->Curves + 4 * c, k->Linear[c], s);
      float position[3], rotation[3];
      for (int c = 0; c < 3; ++c) {
        position[c] = p->Position[c] + (k->Position[c] - p->Position[c]) * e[c];
        rotation[c] = p->Rotation[c] + (k->Rotation[c] - p->Rotation[c]) * e[3];
      }
      const float distance = p->Distance + (k->Distance - p->Distance) * e[4];
      // The angles are unsigned, so the difference is brought back to a signed number first. From
      // 45 to 30 it is -15, where the unsigned value would be 4294967281. The projection flag is
      // not blended: the earlier key's value holds until the next key.
      const int32_t viewDelta = static_cast<int32_t>(k->ViewAngle - p->ViewAngle);
      const float view = static_cast<float>(p->ViewAngle) + static_cast<float>(viewDelta) * e[5];
      put(static_cast<float>(f), position, rotation, distance, view, p->Perspective);
    }
  }
  const VmdCameraKey* last = keys->LastKey;
  put(static_cast<float>(last->Frame), last->Position, last->Rotation, last->Distance,
      static_cast<float>(last->ViewAngle), last->Perspective);
  return 0;
}

// =============================================================== IK solver
namespace {

Vector3F Row(const Matrix4F& m, int r) { return Vector3F{m.m[r][0], m.m[r][1], m.m[r][2]}; }

// The product q * r: the result turns by r first and by q afterwards. SolveChain passes the new
// turn as q, with its axis in the parent's frame, and the bone's present rotation as r.
QuaternionF TurnRotation(const QuaternionF& q, const QuaternionF& r) {
  const float x = r.x, y = r.y, z = r.z, w = r.w;
  return QuaternionF{w * q.x + x * q.w + z * q.y - y * q.z, y * q.w - z * q.x + w * q.y + x * q.z,
                     y * q.x + z * q.w - x * q.y + w * q.z, w * q.w - x * q.x - y * q.y - z * q.z};
}

template <typename Bone>
Bone* ParentBone(const Bone* bone) {
  // Null for a top-level bone and also when the parent frame has no bone record, so callers have
  // to test the result before they read a parent matrix.
  ReadModelFrame* parent = bone->Frame->Parent;
  return parent != nullptr ? static_cast<Bone*>(parent->LoaderData) : nullptr;
}

// Rounding can push a matrix element slightly beyond 1, so the argument is clamped first. The
// result is held at 88 degrees: at a full quarter turn the other two angles of the decomposition
// can no longer be told apart.
float LimitAsin(float v) {
  const float a = ArcSinF(v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v);
  if (a > 1.535889f) return 1.535889f;
  if (a < -1.535889f) return -1.535889f;
  return a;
}

// Splits the link's local rotation into three angles, clamps them and builds the rotation again.
// The angle taken by arc sine cannot pass a quarter turn, so the order is chosen to give that
// place to an axis whose limits stay within it. A link with x from -3.1 to 0 and y and z fixed at
// 0 fails the first test and takes the second, where x comes from the arc tangent and can use its
// full range.
void ApplyLinkLimits(PmxLoadBone* bone, const PmxFileIkLink& link, bool firstHalf) {
  Matrix4F& m = bone->IkLocalMatrix;
  const Vector3F lo = link.LowerLimit, hi = link.UpperLimit;
  constexpr float kRight = 1.570796f;
  Matrix4F rx, ry, rz, t;
  if (lo.x > -kRight && hi.x < kRight) {
    float x = LimitAsin(-m.m[2][1]);
    float y = ArcTan2F(m.m[2][0], m.m[2][2]);
    float z = ArcTan2F(m.m[0][1], m.m[1][1]);
    x = PmxLoadIk_ClampAngle(x, lo.x, hi.x, firstHalf);
    y = PmxLoadIk_ClampAngle(y, lo.y, hi.y, firstHalf);
    z = PmxLoadIk_ClampAngle(z, lo.z, hi.z, firstHalf);
    Mat_MakeRotationX(&rx, x);
    Mat_MakeRotationY(&ry, y);
    Mat_MakeRotationZ(&rz, z);
    VmdBake_Multiply3x3(&t, &rz, &rx);
    VmdBake_Multiply3x3(&m, &t, &ry);
  } else if (lo.y > -kRight && hi.y < kRight) {
    float y = LimitAsin(-m.m[0][2]);
    float x = ArcTan2F(m.m[1][2], m.m[2][2]);
    float z = ArcTan2F(m.m[0][1], m.m[0][0]);
    x = PmxLoadIk_ClampAngle(x, lo.x, hi.x, firstHalf);
    y = PmxLoadIk_ClampAngle(y, lo.y, hi.y, firstHalf);
    z = PmxLoadIk_ClampAngle(z, lo.z, hi.z, firstHalf);
    Mat_MakeRotationX(&rx, x);
    Mat_MakeRotationY(&ry, y);
    Mat_MakeRotationZ(&rz, z);
    VmdBake_Multiply3x3(&t, &rx, &ry);
    VmdBake_Multiply3x3(&m, &t, &rz);
  } else {
    float z = LimitAsin(-m.m[1][0]);
    float x = ArcTan2F(m.m[1][2], m.m[1][1]);
    float y = ArcTan2F(m.m[2][0], m.m[0][0]);
    x = PmxLoadIk_ClampAngle(x, lo.x, hi.x, firstHalf);
    y = PmxLoadIk_ClampAngle(y, lo.y, hi.y, firstHalf);
    z = PmxLoadIk_ClampAngle(z, lo.z, hi.z, firstHalf);
    Mat_MakeRotationX(&rx, x);
    Mat_MakeRotationY(&ry, y);
    Mat_MakeRotationZ(&rz, z);
    VmdBake_Multiply3x3(&t, &ry, &rz);
    VmdBake_Multiply3x3(&m, &t, &rx);
  }
  // WorkRotate has to follow the clamped matrix, because the next turn starts from it and the
  // final pose is taken from it. The matrix alone would lose the limit in the next iteration.
  VmdBake_QuaternionFromMatrix(&bone->WorkRotate, &m);
}

}  // namespace

float PmxLoadIk_ClampAngle(float t, float lo, float hi, bool firstHalf) {
  if (t < lo) {
    const float r = 2.0f * lo - t;
    t = (r <= hi && firstHalf) ? r : lo;
  }
  if (t > hi) {
    const float r = 2.0f * hi - t;
    t = (r >= lo && firstHalf) ? r : hi;
  }
  return t;
}

namespace {

// One IK record by cyclic coordinate descent. linkAt(j) gives link j's bone
// number; axis(j, i, a, parentWorld, bone) the rotation axis in the parent's
// frame; correct(j, i, bone) the form's correction of the new local matrix.
template <typename Bone, typename LinkAt, typename Axis, typename Correct>
void SolveChain(Bone* bones, Bone* ikBone, Bone* target, int iterations, float limitAngle, int linkCount, LinkAt linkAt,
                Axis axis, Correct correct) {
  Bone* targetParent = ParentBone(target);
  // A target without a parent bone cannot be placed: the record is passed over.
  if (targetParent == nullptr) return;
  // The goal is the IK bone's world position, read once; it does not move while the chain turns.
  // The world matrices of the IK bone, the links and their parents must therefore be up to date
  // before a record is solved.
  const Vector3F goal = Row(ikBone->WorldMatrix, 3);
  // The target itself is not turned by this solve, but it moves with the links. Its local matrix
  // is made once here and multiplied with the parent's new world matrix after each turn.
  VmdBake_MatrixFromQuaternion(&target->IkLocalMatrix, &target->WorkRotate, &target->PoseTranslate);
  for (int i = 0; i < iterations; ++i) {
    for (int j = 0; j < linkCount; ++j) {
      Bone* l = &bones[linkAt(j)];
      Bone* parent = ParentBone(l);
      if (l == target || parent == nullptr) continue;
      const Vector3F at = Row(l->WorldMatrix, 3);
      const Vector3F dT = Vec_Norm(ReadModel_Sub(at, Row(target->WorldMatrix, 3)));
      const Vector3F dG = Vec_Norm(ReadModel_Sub(at, goal));
      const float ex = dT.x - dG.x, ey = dT.y - dG.y, ez = dT.z - dG.z;
      // The link already points from its position to the goal, within about 0.0003, and the cross
      // product would give no usable axis. The break ends this round over the links, and the next
      // iteration starts again with link 0.
      if (ex * ex + ey * ey + ez * ez < 1e-7f) break;
      const Vector3F a = ReadModel_Cross(dT, dG);
      const Vector3F n = axis(j, i, a, parent->WorldMatrix, *l);
      float dot = Vec_Dot(dT, dG);
      // The product of two unit vectors can exceed 1 by rounding, which is outside the range of
      // the arc cosine.
      dot = dot < -1.0f ? -1.0f : dot > 1.0f ? 1.0f : dot;
      float h = ArcCosF(dot) * 0.5f;
      // The limit grows along the chain and is compared with half the turning angle, the value the
      // quaternion needs. With limitAngle 0.1, link 0 is held to 0.2 and link 2 to 0.6.
      const float cap = static_cast<float>(j + 1) * limitAngle * 2.0f;
      if (h > cap) h = cap;
      float sh, ch;
      SineCosineF(h, &sh, &ch);
      l->WorkRotate = TurnRotation(QuaternionF{n.x * sh, n.y * sh, n.z * sh, ch}, l->WorkRotate);
      VmdBake_MatrixFromQuaternion(&l->IkLocalMatrix, &l->WorkRotate, &l->PoseTranslate);
      // The correction may change both the local matrix and WorkRotate, so it has to come before
      // the world matrices are made.
      correct(j, i, *l);
      // Turning link j moves the links before it in the list, so they are placed from j down to 0,
      // and the target last. This needs a list that runs from the target upwards, with a link's
      // parent placed before the link itself.
      for (int k = j; k >= 0; --k) {
        Bone* kb = &bones[linkAt(k)];
        Bone* kp = ParentBone(kb);
        if (kb == target || kp == nullptr) continue;
        VmdBake_MultiplyMatrix(&kb->WorldMatrix, &kb->IkLocalMatrix, &kp->WorldMatrix);
      }
      VmdBake_MultiplyMatrix(&target->WorldMatrix, &target->IkLocalMatrix, &targetParent->WorldMatrix);
    }
  }
  // The solved rotations become part of the pose here, from which the baking takes its keys. A
  // link that was passed over gets back the rotation it started with.
  for (int j = 0; j < linkCount; ++j) bones[linkAt(j)].PoseRotate = bones[linkAt(j)].WorkRotate;
  target->PoseRotate = target->WorkRotate;
}

// The dot products with the parent's axes turn the world-space axis into the parent's frame, where
// the link's rotation is defined.
Vector3F ParentAxis(const Vector3F& a, const Matrix4F& pw) {
  return Vec_Norm(Vector3F{Vec_Dot(a, Row(pw, 0)), Vec_Dot(a, Row(pw, 1)), Vec_Dot(a, Row(pw, 2))});
}

float AxisSign(const Vector3F& a, const Matrix4F& pw, int row) { return Vec_Dot(a, Row(pw, row)) < 0 ? -1.0f : 1.0f; }

// The links of an IK record: their count and the bone number of link j.
int LinkCount(const PmxLoadIk& ik) { return ik.Ik->LinkCount; }
int LinkBone(const PmxLoadIk& ik, int j) { return ik.Ik->Links[j].Bone; }
int LinkCount(const PmdLoadIk& ik) { return ik.LinkCount; }
// The bone numbers are two bytes each, low byte first, and are read bytewise since they lie
// unaligned in the file image: the bytes 2C 01 are bone 300.
int LinkBone(const PmdLoadIk& ik, int j) { return static_cast<int>(ik.Links[2 * j] | ik.Links[2 * j + 1] << 8); }

void SolveRecord(PmxLoadBone* bones, PmxLoadIk* ik) {
  const PmxFileIk& data = *ik->Ik;
  const int half = data.LoopCount / 2;
  auto linkAt = [&](int j) { return LinkBone(*ik, j); };
  auto axis = [&](int j, int i, const Vector3F& a, const Matrix4F& pw, PmxLoadBone&) {
    const PmxFileIkLink& link = data.Links[j];
    const Vector3F lo = link.LowerLimit, hi = link.UpperLimit;
    // In the first half of the iterations, a link whose limits are exactly 0 on two axes turns
    // about the third alone, with the sign that leads towards the goal. Later, and for other
    // links, the free axis is used and ApplyLinkLimits removes what the limits forbid. With
    // LoopCount 40 the first half is iterations 0 to 19.
    if (link.Limited == 1 && i < half) {
      if (lo.y == 0 && hi.y == 0 && lo.z == 0 && hi.z == 0) return Vector3F{AxisSign(a, pw, 0), 0, 0};
      if (lo.x == 0 && hi.x == 0 && lo.z == 0 && hi.z == 0) return Vector3F{0, AxisSign(a, pw, 1), 0};
      if (lo.x == 0 && hi.x == 0 && lo.y == 0 && hi.y == 0) return Vector3F{0, 0, AxisSign(a, pw, 2)};
    }
    return ParentAxis(a, pw);
  };
  auto correct = [&](int j, int i, PmxLoadBone& bone) {
    if (data.Links[j].Limited == 1) ApplyLinkLimits(&bone, data.Links[j], i < half);
  };
  SolveChain(bones, ik->IkBone, ik->TargetBone, data.LoopCount, data.LimitAngle, data.LinkCount, linkAt, axis, correct);
}

void SolveRecord(PmdLoadBone* bones, PmdLoadIk* ik) {
  auto linkAt = [&](int j) { return LinkBone(*ik, j); };
  auto axis = [&](int, int, const Vector3F& a, const Matrix4F& pw, PmdLoadBone& bone) {
    return bone.Knee ? Vector3F{AxisSign(a, pw, 0), 0, 0} : ParentAxis(a, pw);
  };
  auto correct = [&](int, int, PmdLoadBone& bone) {
    // A knee keeps bending one way.
    Matrix4F& m = bone.IkLocalMatrix;
    // For a turn by an angle about x, m[2][1] is minus its sine, so the arc tangent is negative
    // for a positive angle. Changing the sign of both sine elements and of the quaternion's x
    // mirrors the bend: 0.4 becomes -0.4, while a bend of -0.4 stays. Matrix and quaternion must
    // be changed together.
    if (bone.Knee && ArcTan2F(m.m[2][1], m.m[2][2]) < 0.0f) {
      m.m[1][2] = -m.m[1][2];
      m.m[2][1] = -m.m[2][1];
      bone.WorkRotate.x = -bone.WorkRotate.x;
    }
  };
  SolveChain(bones, ik->IkBone, ik->TargetBone, ik->Iterations, ik->LimitAngle, ik->LinkCount, linkAt, axis, correct);
}

}  // namespace

// Solves the records in list order, so a later one sees the links the earlier ones moved. Bones
// hanging below a chain are not placed again here; the baking uses SolveIk for that.
void PmxLoadIk_Solve(PmxLoadBone* bones, PmxLoadIk* ikList) {
  for (PmxLoadIk* ik = ikList; ik != nullptr; ik = ik->Next) SolveRecord(bones, ik);
}

void PmdLoadIk_Solve(PmdLoadBone* bones, PmdLoadIk* ikList) {
  for (PmdLoadIk* ik = ikList; ik != nullptr; ik = ik->Next) SolveRecord(bones, ik);
}

// ============================================================ motion baking
namespace {

constexpr uint64_t kLargestArray = 0x7FFFFFFFull;  // bytes of one key array at most

// These overloads give both formats one set of names, so that the baking below can be written once
// as templates. PMD bones have no inheritance, hence the constant 0.
int InheritsOf(const PmxLoadBone& b) { return b.Inherits; }
int InheritsOf(const PmdLoadBone&) { return 0; }
void UpdateBones(PmxLoadBone* bones, int count, int rest, int skip) { PmxLoadBone_UpdateMatrices(bones, count, rest, skip); }
void UpdateBones(PmdLoadBone* bones, int count, int rest, int skip) { PmdLoadBone_UpdateMatrices(bones, count, rest, skip); }
void PhysicsSetup(PmxBakePhysics* p, int noPhysics) { PmxBakePhysics_Setup(p, noPhysics); }
void PhysicsSetup(PmdBakePhysics* p, int noPhysics) { PmdBakePhysics_Setup(p, noPhysics); }
void PhysicsStep(PmxBakePhysics* p, int l, int pass, int c, int i, int d) { PmxBakePhysics_Step(p, l, pass, c, i, d); }
void PhysicsStep(PmdBakePhysics* p, int l, int pass, int c, int i, int d) { PmdBakePhysics_Step(p, l, pass, c, i, d); }
int BoneDriven(PmxBakePhysics* p, int body) { return PmxBakePhysics_IsBodyBoneDriven(p, body); }
int BoneDriven(PmdBakePhysics* p, int body) { return PmdBakePhysics_IsBodyBoneDriven(p, body); }
void PhysicsRelease(PmxBakePhysics* p) { PmxBakePhysics_Release(p); }
void PhysicsRelease(PmdBakePhysics* p) { PmdBakePhysics_Release(p); }

// Gives null for an empty array as well as for one above the byte limit, so callers treat zero
// samples as a failure. Dividing the limit avoids an overflow in the product: 12-byte elements
// pass up to a count of 178956970. The memory belongs to the model and is not freed singly.
void* ChainArray(ReadModel* model, uint64_t count, uint64_t elementBytes) {
  if (count == 0 || count > kLargestArray / elementBytes) return nullptr;
  return ModelAllocChain_Alloc(count * elementBytes, &model->AllocChain, nullptr, 0);
}

// Whether a bone is sampled over the whole motion.
template <typename Bone>
bool SampledWhole(const Bone& b, bool useIk) { return (useIk && b.IkDriven) || InheritsOf(b); }

template <typename Bone>
void SetPose(Bone& b, const float* t, const float* r, float weight) {
  b.PoseTranslate = Vector3F{t[0], t[1], t[2]};
  b.PoseRotate = QuaternionF{r[0], r[1], r[2], r[3]};
  b.PhysicsOffWeight = weight;
}

template <typename Bone>
void RestPose(Bone& b) {
  b.PoseTranslate = b.RestTranslate;
  b.PoseRotate = QuaternionF{0, 0, 0, 1};
}

// Half-frame samples of one bone from its track (the arrays are ready).
template <typename Bone>
void SampleTrack(Bone& b, const VmdBoneKeySet& track, bool whole, uint64_t count) {
  // Writes a sample for each half frame from the first key to the last or, when whole is set, for
  // the entire motion with the end poses held. Keys at frames 2 and 5 give 7 samples. In a whole
  // track of a motion of 10 frames they give 4 copies of the first pose, 6 blended samples, the
  // last key and 10 copies of it: 21 in all.
  float* tr = b.TranslateSamples;
  float* ro = b.RotateSamples;
  float* we = b.PhysicsOffSamples;
  float* tt = b.TranslateTimes;
  float* rt = b.RotateTimes;
  const Vector3F rest = b.RestTranslate;
  uint64_t n = 0;
  // Writes a key's own pose without blending. Key positions are offsets from the bone's rest
  // translation, so that is added. The check against count keeps the writes inside the arrays.
  auto exact = [&](const VmdBoneKey& k, float time) {
    if (n >= count) return;
    QuaternionF q{k.Rotation[0], k.Rotation[1], k.Rotation[2], k.Rotation[3]};
    Vmd_QuaternionNormalize(&q, &q);
    tr[3 * n] = rest.x + k.Position[0];
    tr[3 * n + 1] = rest.y + k.Position[1];
    tr[3 * n + 2] = rest.z + k.Position[2];
    ro[4 * n] = q.x;
    ro[4 * n + 1] = q.y;
    ro[4 * n + 2] = q.z;
    ro[4 * n + 3] = q.w;
    we[n] = k.PhysicsOff ? 1.0f : 0.0f;
    tt[n] = rt[n] = time;
    ++n;
  };
  const VmdBoneKey* first = track.FirstKey;
  // A lone key has no partner to blend with: it gives a single sample or, for a whole track, the
  // same pose at each half frame.
  if (track.KeyCount == 1) {
    const_cast<VmdBoneKey*>(first)->SampleStart = 0;
    if (!whole) {
      exact(*first, static_cast<float>(first->Frame));
    } else {
      while (n < count) exact(*first, static_cast<float>(n) * 0.5f);
    }
    return;
  }
  if (whole)
    while (n < 2ull * first->Frame && n < count) exact(*first, static_cast<float>(n) * 0.5f);
  for (VmdBoneKey* p = const_cast<VmdBoneKey*>(first); p->Next != nullptr; p = p->Next) {
    const VmdBoneKey& k = *p->Next;
    // Notes where this key's samples begin, so that SampleMotion can get from a key to its sample
    // without searching.
    p->SampleStart = static_cast<int32_t>(n);
    const float span = static_cast<float>(k.Frame - p->Frame);
    // The later key's own half frame is left out, since the next pair or the last key writes it.
    // Keys on equal frames therefore add nothing, and their span of 0 is not used as a divisor.
    for (uint64_t t = 2ull * p->Frame; t < 2ull * k.Frame && n < count; ++t, ++n) {
      const float time = static_cast<float>(t) * 0.5f;
      const float u = (time - static_cast<float>(p->Frame)) / span;
      float r[4];
      for (int c = 0; c < 4; ++c) r[c] = Vmd_CurveRate(k.Curves + 4 * c, k.Linear[c], u);
      tr[3 * n] = (k.Position[0] - p->Position[0]) * r[0] + p->Position[0] + rest.x;
      tr[3 * n + 1] = (k.Position[1] - p->Position[1]) * r[1] + p->Position[1] + rest.y;
      tr[3 * n + 2] = (k.Position[2] - p->Position[2]) * r[2] + p->Position[2] + rest.z;
      const float pw = p->PhysicsOff ? 1.0f : 0.0f, kw = k.PhysicsOff ? 1.0f : 0.0f;
      // The physics weight has no curve of its own and follows that of the x position. Between an
      // "off" and an "on" key it passes gradually from 1 to 0.
      we[n] = (kw - pw) * r[0] + pw;
      const QuaternionF from{p->Rotation[0], p->Rotation[1], p->Rotation[2], p->Rotation[3]};
      const QuaternionF to{k.Rotation[0], k.Rotation[1], k.Rotation[2], k.Rotation[3]};
      QuaternionF q;
      VmdBake_Slerp(&from, &to, r[3], &q);
      ro[4 * n] = q.x;
      ro[4 * n + 1] = q.y;
      ro[4 * n + 2] = q.z;
      ro[4 * n + 3] = q.w;
      tt[n] = rt[n] = time;
    }
  }
  VmdBoneKey* last = track.LastKey;
  last->SampleStart = static_cast<int32_t>(n);
  exact(*last, static_cast<float>(last->Frame));
  if (whole && n > 0) {
    // After the last key the final sample is repeated with running times, so that a whole track
    // has one sample for every half frame and l can be used directly as its index.
    while (n < count) {
      std::memcpy(tr + 3 * n, tr + 3 * (n - 1), sizeof(float) * 3);
      std::memcpy(ro + 4 * n, ro + 4 * (n - 1), sizeof(float) * 4);
      we[n] = we[n - 1];
      tt[n] = rt[n] = static_cast<float>(n) * 0.5f;
      ++n;
    }
  }
}

// Poses one bone at half frame l.
template <typename Bone>
void SampleMotion(Bone& b, bool whole, uint64_t l, int pass, uint64_t last, bool interpolate, float fraction) {
  uint64_t i;
  if (!whole) {
    if (b.MotionAnim == nullptr || b.KeyCursor == nullptr) return;
    // The cursor moves forward by at most one key per call, so the half frames have to be visited
    // in order and the cursor set back before each pass. With keys at frames 2 and 5, half frame 7
    // reads sample 0 + 7 - 4 = 3, which is frame 3.5. Before the first key and after the last one
    // the nearest pose is held.
    VmdBoneKey* k = b.KeyCursor;
    VmdBoneKey* next = k->Next;
    if (next != nullptr && 2ull * next->Frame <= l) {
      b.KeyCursor = k = next;
      next = k->Next;
    }
    i = static_cast<uint64_t>(k->SampleStart);
    if (next != nullptr && 2ull * k->Frame < l) i += l - 2ull * k->Frame;
  } else {
    // A bone whose animation was created by Bake has no samples in the first pass, which is the
    // one that writes them. It starts from rest there; later passes read back what was stored.
    if (b.OwnAnim && pass == 0) {
      RestPose(b);
      return;
    }
    i = l;
  }
  if (b.SampleCount <= 0) return;
  const uint64_t count = static_cast<uint64_t>(b.SampleCount);
  if (i >= count) i = count - 1;
  const float* tr = b.TranslateSamples;
  const float* ro = b.RotateSamples;
  const float* we = b.PhysicsOffSamples;
  if (!interpolate) {
    SetPose(b, tr + 3 * i, ro + 4 * i, we != nullptr ? we[i] : 0.0f);
    return;
  }
  // fraction is the way from this half-frame sample to the next. At the end of the motion or of
  // the samples there is no next one, and both ends of the blend are the same sample.
  uint64_t j = l == last ? i : i + 1;
  if (j >= count) j = count - 1;
  b.PoseTranslate = Vector3F{tr[3 * i] + (tr[3 * j] - tr[3 * i]) * fraction,
                             tr[3 * i + 1] + (tr[3 * j + 1] - tr[3 * i + 1]) * fraction,
                             tr[3 * i + 2] + (tr[3 * j + 2] - tr[3 * i + 2]) * fraction};
  const QuaternionF from{ro[4 * i], ro[4 * i + 1], ro[4 * i + 2], ro[4 * i + 3]};
  const QuaternionF to{ro[4 * j], ro[4 * j + 1], ro[4 * j + 2], ro[4 * j + 3]};
  VmdBake_Slerp(&from, &to, fraction, &b.PoseRotate);
  b.PhysicsOffWeight = we != nullptr ? we[i] + (we[j] - we[i]) * fraction : 0.0f;
}

// The inherit root of a bone along the given flag, bounded by the bone count.
PmxLoadBone* InheritRoot(PmxLoadBone* bones, int count, const PmxLoadBone& b, bool translation) {
  // Follows the chain to its end: if A inherits from B and B from C, which inherits nothing, the
  // root of A is C. Null means that the bone does not inherit in this respect. A bone that names
  // itself ends the walk, and the step limit ends it when the parents form a ring.
  auto flag = [&](const PmxFileBone* f) { return translation ? f->InheritTranslation : f->InheritRotation; };
  const PmxFileBone* f = b.Source;
  if (!flag(f) || f->InheritParent < 0 || f->InheritParent >= count) return nullptr;
  PmxLoadBone* root = &bones[f->InheritParent];
  for (int steps = 0; steps < count; ++steps) {
    const PmxFileBone* rf = root->Source;
    if (!flag(rf) || rf->InheritParent < 0 || rf->InheritParent >= count || &bones[rf->InheritParent] == root) break;
    root = &bones[rf->InheritParent];
  }
  return root;
}

// Blends the bone's own saved pose towards that of its root; a translation of 2 with a root at 6
// and rate 0.5 gives 4. It reads the saved poses, not the samples already written, so the order in
// which bones are handled does not matter. Rate 1 takes the root's values unchanged.
void InheritOutput(PmxLoadBone* bones, int count, PmxLoadBone& b, uint64_t l) {
  const float rate = b.Source->InheritRate;
  float* t = b.TranslateSamples + 3 * l;
  float* r = b.RotateSamples + 4 * l;
  if (PmxLoadBone* root = InheritRoot(bones, count, b, true)) {
    const Vector3F own = b.SavedTranslate, other = root->SavedTranslate;
    const Vector3F v = rate == 1.0f ? other
                                    : Vector3F{own.x + (other.x - own.x) * rate, own.y + (other.y - own.y) * rate,
                                               own.z + (other.z - own.z) * rate};
    t[0] = v.x, t[1] = v.y, t[2] = v.z;
  } else {
    t[0] = b.SavedTranslate.x, t[1] = b.SavedTranslate.y, t[2] = b.SavedTranslate.z;
  }
  QuaternionF q = b.SavedRotate;
  if (PmxLoadBone* root = InheritRoot(bones, count, b, false)) {
    if (rate == 1.0f) q = root->SavedRotate;
    else VmdBake_Slerp(&b.SavedRotate, &root->SavedRotate, rate, &q);
  }
  r[0] = q.x, r[1] = q.y, r[2] = q.z, r[3] = q.w;
}

// Whether a bone outside the IK chains hangs below an IK-driven bone, so
// that a solve moves it.
template <typename Bone>
bool HangsBelowIk(const Bone* b, int count) {
  // Asks for bones that are moved by a solve without being part of a chain. The step limit stops
  // the climb if the parents form a ring.
  if (b == nullptr || b->IkDriven) return false;
  int steps = 0;
  for (const Bone* p = ParentBone(b); p != nullptr && steps < count; p = ParentBone(p), ++steps)
    if (p->IkDriven) return true;
  return false;
}

// Whether an IK record places its chain from such a bone: its IK bone (the
// goal), or the parent of its target or of a link.
template <typename Bone, typename Ik>
bool ReadsBonesBelowIk(Bone* bones, int count, Ik* list) {
  for (Ik* ik = list; ik != nullptr; ik = ik->Next) {
    if (HangsBelowIk(ik->IkBone, count) || HangsBelowIk(ParentBone(ik->TargetBone), count)) return true;
    for (int j = 0; j < LinkCount(*ik); ++j)
      if (HangsBelowIk(ParentBone(&bones[LinkBone(*ik, j)]), count)) return true;
  }
  return false;
}

// The IK list solved record by record. Afterwards every bone outside the
// chains is placed again from its local matrix under the solved bones, so a
// bone hanging below an IK-moved bone follows it and its keys come from the
// solved pose; bones below no IK-driven bone get the same matrices again.
// When a record reads such bones (placeBetween), they are placed before
// each record too, so that it starts from what the records before it solved.
template <typename Bone, typename Ik>
void SolveIk(Bone* bones, int count, Ik* list, bool placeBetween) {
  for (Ik* ik = list; ik != nullptr; ik = ik->Next) {
    // The first record needs no placing, since the matrices were updated just before the solve.
    // The argument 1 makes PlaceBones keep the matrices the solver has written.
    if (placeBetween && ik != list) PlaceBones(bones, count, 1);
    SolveRecord(bones, ik);
  }
  PlaceBones(bones, count, 1);
}

// The two matrix sample buffers of every bone are freed and cleared.
template <typename Bone>
void FreeMatrixSamples(Bone* bones, int count) {
  // The bone records are used again for the next motion, so the pointers are cleared along with
  // the memory. Buffers that were not allocated, as after a failure halfway, are null and passed
  // over.
  for (int i = 0; i < count; ++i) {
    if (bones[i].PhysicsMatrixSamples != nullptr) TrackedFree(bones[i].PhysicsMatrixSamples);
    if (bones[i].MovedMatrixSamples != nullptr) TrackedFree(bones[i].MovedMatrixSamples);
    bones[i].PhysicsMatrixSamples = nullptr;
    bones[i].MovedMatrixSamples = nullptr;
  }
}

// What one baking run needs, handed to Bake and TakeMatrixKeys. It owns nothing: the model, set,
// bones, IK list and physics belong to the caller and must outlive the run.
template <typename Bone, typename Ik, typename Physics>
struct BakeContext {
  const char16_t* Prefix;
  ReadModel* Model;
  ReadModelAnimSet* Set;
  Bone* Bones;
  int Count;
  Ik* IkList;
  Physics* Phys;
  // Set when matrix keys are wanted at half frames; otherwise they are made for whole frames.
  bool Half;
  // The motion's last frame. The baking runs over the half frames 0 to 2M, so M = 3 means 7 steps.
  uint64_t M;
  bool SamplesFit;  // the motion's half frames are within its keys' bound

  // Returns false so that the bool functions can log and leave in one statement.
  bool Fail(const char16_t* message) const {
    LogPrintfUtf16(u"%s%s", Prefix, message);
    return false;
  }
};

// Keys of a bone from one of its matrix sample buffers.
template <typename Context, typename Bone>
bool TakeMatrixKeys(Context& c, Bone& b, const Matrix4F* samples) {
  ReadModel* model = c.Model;
  const uint64_t k = c.Half ? 2 * c.M + 1 : c.M + 1;
  auto time = [&](uint64_t i) { return c.Half ? static_cast<float>(i) * 0.5f : static_cast<float>(i); };
  // Without an animation, or when physics keys have already been stored on it, the samples go into
  // a new animation with one matrix key set. This covers a second body on the same bone, whose
  // keys would otherwise overwrite the first.
  if (b.MotionAnim == nullptr || b.PhysicsAnimDone) {
    ReadModelAnim* anim = ReadModel_NewAnim(model, c.Set);
    if (anim == nullptr) return c.Fail(u"行列アニメーションの追加に失敗しました\n");
    anim->FrameIndex = b.Frame->Index;
    anim->MaxTime = static_cast<float>(c.M);
    ReadModelAnimKeySet* set = ReadModel_NewAnimKeySet(model, anim);
    if (set == nullptr) return c.Fail(u"行列アニメーションキーセットの追加に失敗しました\n");
    set->KeyType = 2;
    set->DataType = 15;
    set->TimeType = 1;
    set->TotalTime = static_cast<float>(c.M);
    auto* times = static_cast<float*>(ChainArray(model, k, sizeof(float)));
    if (times == nullptr) return c.Fail(u"行列アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
    auto* values = static_cast<float*>(ChainArray(model, k, 12 * sizeof(float)));
    if (values == nullptr) return c.Fail(u"行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    for (uint64_t i = 0; i < k; ++i) {
      times[i] = time(i);
      // Four rows of three columns are kept; the fourth column is constant in these matrices. With
      // the time this makes 13 floats or 52 bytes per key.
      for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 3; ++col) values[12 * i + 3 * r + col] = samples[i].m[r][col];
    }
    set->KeyCount = static_cast<int32_t>(k);
    set->Times = times;
    set->Keys = values;
    model->AnimKeyDataSize += static_cast<int32_t>(52 * k);
    b.MotionAnim = anim;
    return true;
  }
  ReadModelAnimKeySet* trans = nullptr;
  ReadModelAnimKeySet* rot = nullptr;
  // The existing animation has one translation and one rotation set, told apart by KeyType 1. If
  // either is not there, there is nothing to convert.
  for (ReadModelAnimKeySet* s = b.MotionAnim->FirstKeySet; s != nullptr; s = s->NextInAnim) {
    if (s->KeyType == 1) trans = s;
    else rot = s;
  }
  if (trans == nullptr || rot == nullptr) return true;
  auto* rotValues = static_cast<float*>(ChainArray(model, k, 9 * sizeof(float)));
  if (rotValues == nullptr) return c.Fail(u"行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
  uint64_t newCount;
  float* transValues;
  float* transTimes;
  float* rotTimes;
  // A track that already covers every half frame has room for k keys, so its times and
  // translations are overwritten in place. A shorter track needs new arrays. The rotations get a
  // new array in both cases, as nine floats replace four.
  if (static_cast<uint64_t>(b.MotionAnim->FirstKeySet->KeyCount) == 2 * c.M + 1) {
    model->AnimKeyDataSize -= 16 * rot->KeyCount;
    newCount = c.Half ? 2 * c.M + 1 : c.M + 1;
    model->AnimKeyDataSize += static_cast<int32_t>(36 * newCount);
    transValues = static_cast<float*>(trans->Keys);
    transTimes = trans->Times;
    rotTimes = rot->Times;
  } else {
    // The old sets took two times, 3 and 4 floats per key, or 36 bytes. With a 3x3 rotation it is
    // two times, 3 and 9 floats, or 56.
    model->AnimKeyDataSize -= 36 * rot->KeyCount;
    newCount = k;
    model->AnimKeyDataSize += static_cast<int32_t>(56 * k);
    transValues = static_cast<float*>(ChainArray(model, k, 3 * sizeof(float)));
    if (transValues == nullptr) return c.Fail(u"座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    transTimes = static_cast<float*>(ChainArray(model, k, sizeof(float)));
    rotTimes = static_cast<float*>(ChainArray(model, k, sizeof(float)));
    if (transTimes == nullptr || rotTimes == nullptr)
      return c.Fail(u"アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
  }
  trans->KeyCount = rot->KeyCount = static_cast<int32_t>(newCount);
  // The changed type also keeps the thinning at the end of Bake away from this set, since that
  // accepts only rotations of type 7.
  rot->KeyType = 3;
  rot->DataType = 17;
  for (uint64_t i = 0; i < k && i < newCount; ++i) {
    transTimes[i] = rotTimes[i] = time(i);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) rotValues[9 * i + 3 * r + col] = samples[i].m[r][col];
    for (int col = 0; col < 3; ++col) transValues[3 * i + col] = samples[i].m[3][col];
  }
  trans->Keys = transValues;
  trans->Times = transTimes;
  rot->Keys = rotValues;
  rot->Times = rotTimes;
  return true;
}

template <typename Bone, typename Ik, typename Physics>
bool Bake(BakeContext<Bone, Ik, Physics>& c) {
  // Prepares animations and buffers, then steps through the motion by half frames: pose the bones,
  // solve IK, step the physics, store the results. Matrix keys are made from the buffers
  // afterwards, and last the half-frame keys are thinned to whole frames if wanted. On false a
  // message has been logged, and the matrix buffers stay for the caller to free.
  ReadModel* model = c.Model;
  Bone* bones = c.Bones;
  const bool useIk = c.IkList != nullptr;
  const uint64_t halfFrames = 2 * c.M + 1;
  const uint64_t k = c.Half ? halfFrames : c.M + 1;
  if (!c.SamplesFit || k > kLargestArray / sizeof(Matrix4F) || halfFrames > kLargestArray / (4 * sizeof(float)))
    return c.Fail(u"アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n");
  Physics* physics = c.Phys;
  for (int i = 0; i < c.Count; ++i) {
    Bone& b = bones[i];
    const bool whole = SampledWhole(b, useIk);
    b.PhysicsOffWeight = 0.0f;
    b.OwnAnim = 0;
    if (b.MotionAnim == nullptr) {
      if (!whole) {
        RestPose(b);
      } else {
        // An IK-driven or inheriting bone moves because of other bones, so it needs an animation
        // even when the motion has no track for it. OwnAnim tells SampleMotion that these samples
        // are still empty in the first pass.
        b.OwnAnim = 1;
        ReadModelAnim* anim = ReadModel_NewAnim(model, c.Set);
        if (anim == nullptr) return c.Fail(u"アニメーションの追加に失敗しました\n");
        anim->FrameIndex = b.Frame->Index;
        anim->MaxTime = static_cast<float>(c.M);
        ReadModelAnimKeySet* trans = ReadModel_NewAnimKeySet(model, anim);
        ReadModelAnimKeySet* rot = trans != nullptr ? ReadModel_NewAnimKeySet(model, anim) : nullptr;
        if (rot == nullptr) return c.Fail(u"アニメーションキーセットの追加に失敗しました\n");
        trans->KeyType = 1;
        trans->DataType = 10;
        rot->KeyType = 7;
        rot->DataType = 0;
        trans->TimeType = rot->TimeType = 1;
        trans->TotalTime = rot->TotalTime = static_cast<float>(c.M);
        trans->Times = static_cast<float*>(ChainArray(model, halfFrames, sizeof(float)));
        rot->Times = static_cast<float*>(ChainArray(model, halfFrames, sizeof(float)));
        if (trans->Times == nullptr || rot->Times == nullptr)
          return c.Fail(u"アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
        trans->Keys = ChainArray(model, halfFrames, 3 * sizeof(float));
        rot->Keys = ChainArray(model, halfFrames, 4 * sizeof(float));
        if (trans->Keys == nullptr || rot->Keys == nullptr)
          return c.Fail(u"アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
        trans->KeyCount = rot->KeyCount = static_cast<int32_t>(halfFrames);
        b.MotionAnim = anim;
        b.TranslateSamples = static_cast<float*>(trans->Keys);
        b.RotateSamples = static_cast<float*>(rot->Keys);
        b.TranslateTimes = trans->Times;
        b.RotateTimes = rot->Times;
        b.PhysicsOffSamples = nullptr;
        b.SampleCount = static_cast<int32_t>(halfFrames);
        model->AnimKeyDataSize += static_cast<int32_t>(36 * halfFrames);
      }
    } else {
      b.KeyCursor = b.MotionTrack != nullptr ? b.MotionTrack->FirstKey : nullptr;
    }
    if (useIk && b.ParentDriven) {
      b.MovedMatrixSamples = static_cast<Matrix4F*>(TrackedAlloc(k * sizeof(Matrix4F), __FILE__, __LINE__));
      if (b.MovedMatrixSamples == nullptr)
        return c.Fail(u"アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n");
    }
    if (physics != nullptr && b.HasRigidBody) {
      b.PhysicsMatrixSamples = static_cast<Matrix4F*>(TrackedAlloc(k * sizeof(Matrix4F), __FILE__, __LINE__));
      if (b.PhysicsMatrixSamples == nullptr)
        return c.Fail(u"アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n");
      if (physics->Loop) std::memset(b.PhysicsMatrixSamples, 0, k * sizeof(Matrix4F));
    }
  }
  if (physics != nullptr) physics->FrameCount = static_cast<int32_t>(halfFrames);

  // A looping motion with physics runs several times, so that the simulation enters the last pass
  // already in motion. The bone samples are written in pass 0 and only read after that.
  const int passes = (physics != nullptr && physics->Loop) ? physics->PassCount : 1;
  const int exponent = physics != nullptr ? physics->SubstepExponent : 0;
  // The exponent is held between 0 and 5, which gives 1 to 32 substeps: 3 means 8, and 9 is
  // treated as 5.
  const int substeps = 1 << (exponent < 0 ? 0 : exponent > 5 ? 5 : exponent);
  const bool substepping = physics != nullptr && exponent != 0;
  const uint64_t last = 2 * c.M;
  const bool placeBetween = useIk && ReadsBonesBelowIk(bones, c.Count, c.IkList);
  for (int p = 0; p < passes; ++p) {
    // SampleMotion can only move the cursors forward, so each pass starts them at the first key
    // again.
    for (int i = 0; i < c.Count; ++i)
      if (bones[i].MotionAnim != nullptr && !SampledWhole(bones[i], useIk) && bones[i].MotionTrack != nullptr)
        bones[i].KeyCursor = bones[i].MotionTrack->FirstKey;
    for (uint64_t l = 0; l <= last; ++l) {
      // An odd half frame will not become a key when whole frames are wanted. It is still run for
      // the physics, but without solving IK. With substeps the full work is done on each half
      // frame.
      const bool thinned = (l & 1) != 0 && !c.Half && !substepping;
      float fraction = 0.0f;
      for (int m = 0; m < substeps; ++m) {
        // The fractions rise evenly within the half frame: with 4 substeps they are 0, 0.25, 0.5
        // and 0.75.
        if (m > 0) fraction += 1.0f / static_cast<float>(substeps);
        const bool interpolate = m > 0 && substepping;
        if (!thinned) {
          for (int i = 0; i < c.Count; ++i)
            SampleMotion(bones[i], SampledWhole(bones[i], useIk), l, p, last, interpolate, fraction);
          UpdateBones(bones, c.Count, 0, 0);
          // The solved poses are stored in pass 0, and later passes read them from the samples of
          // the IK-driven bones. Solving again would only repeat the work.
          if (p == 0 && useIk) SolveIk(bones, c.Count, c.IkList, placeBetween);
        } else {
          // PMD models re-sample and keep the IK-driven bones only with an IK list.
          constexpr bool kPmx = std::is_same_v<Bone, PmxLoadBone>;
          if (kPmx || useIk)
            for (int i = 0; i < c.Count; ++i)
              if (!SampledWhole(bones[i], useIk)) SampleMotion(bones[i], false, l, p, last, interpolate, fraction);
          UpdateBones(bones, c.Count, 0, (kPmx || useIk) ? 1 : 0);
        }
        if (physics != nullptr) {
          for (int i = 0; i < c.Count; ++i) bones[i].PhysicsFlag = 0;
          PhysicsStep(physics, static_cast<int>(l), p, c.Half ? 1 : 0, interpolate ? 1 : 0, substeps);
        }
        // The pose is saved after the first substep, which stands exactly on the half frame. The
        // later substeps change the bones' poses further but must not reach the keys.
        if (m == 0)
          for (int i = 0; i < c.Count; ++i) {
            bones[i].SavedTranslate = bones[i].PoseTranslate;
            bones[i].SavedRotate = bones[i].PoseRotate;
            bones[i].SavedWorldMatrix = bones[i].WorldMatrix;
          }
      }
      if (p != 0) continue;
      for (int i = 0; i < c.Count; ++i) {
        Bone& b = bones[i];
        // The time is written also for thinned half frames, whose poses are not stored. The
        // thinning at the end tests every time of a track before it halves it, so a gap would keep
        // it from running.
        if (!SampledWhole(b, useIk) || l >= static_cast<uint64_t>(b.SampleCount)) continue;
        b.TranslateTimes[l] = b.RotateTimes[l] = static_cast<float>(l) * 0.5f;
      }
      if (thinned) continue;
      for (int i = 0; i < c.Count; ++i) {
        Bone& b = bones[i];
        if (useIk && b.IkDriven && !InheritsOf(b)) {
          if (l >= static_cast<uint64_t>(b.SampleCount)) continue;
          float* t = b.TranslateSamples + 3 * l;
          float* r = b.RotateSamples + 4 * l;
          t[0] = b.SavedTranslate.x, t[1] = b.SavedTranslate.y, t[2] = b.SavedTranslate.z;
          r[0] = b.SavedRotate.x, r[1] = b.SavedRotate.y, r[2] = b.SavedRotate.z, r[3] = b.SavedRotate.w;
        } else if (InheritsOf(b)) {
          if constexpr (std::is_same_v<Bone, PmxLoadBone>)
            if (l < static_cast<uint64_t>(b.SampleCount)) InheritOutput(bones, c.Count, b, l);
        } else if (useIk && b.ParentDriven && (c.Half || (l & 1) == 0)) {
          // The bone's matrix relative to its parent is its world matrix times the inverse of the
          // parent's. With whole-frame keys the buffer has one entry per two steps, so step 6 goes
          // to entry 3. The saved matrices are used because the current ones may belong to a later
          // substep.
          Matrix4F& out = b.MovedMatrixSamples[c.Half ? l : l / 2];
          Bone* parent = ParentBone(&b);
          if (parent == nullptr) {
            out = b.SavedWorldMatrix;
          } else {
            Matrix4F inverse;
            Vmd_InvertRigidMatrix(&inverse, &parent->SavedWorldMatrix);
            VmdBake_MultiplyMatrix(&out, &b.SavedWorldMatrix, &inverse);
          }
        }
      }
    }
  }

  // Bodies moved by their bone leave its animation as it is; for the others the simulated matrices
  // become the keys. A bone without a buffer is passed over, while a failed conversion ends the
  // baking.
  if (physics != nullptr)
    for (int body = 0; body < physics->BodyCount; ++body) {
      if (BoneDriven(physics, body)) continue;
      Bone& b = *physics->Bodies[body].Bone;
      if (b.PhysicsMatrixSamples == nullptr || !TakeMatrixKeys(c, b, b.PhysicsMatrixSamples)) {
        if (b.PhysicsMatrixSamples != nullptr) return false;
        continue;
      }
      b.PhysicsAnimDone = 1;
    }
  for (int i = 0; i < c.Count; ++i) {
    Bone& b = bones[i];
    // Bones with a rigid body are left out here, since the body loop above is responsible for
    // them.
    if (useIk && b.ParentDriven && !b.HasRigidBody && !TakeMatrixKeys(c, b, b.MovedMatrixSamples)) return false;
  }

  if (!c.Half)
    for (int i = 0; i < c.Count; ++i) {
      Bone& b = bones[i];
      if (b.MotionAnim == nullptr || (useIk && b.ParentDriven)) continue;
      if (b.HasRigidBody && physics != nullptr && !BoneDriven(physics, b.RigidBodyNumber)) continue;
      ReadModelAnimKeySet* trans = nullptr;
      ReadModelAnimKeySet* other = nullptr;
      for (ReadModelAnimKeySet* s = b.MotionAnim->FirstKeySet; s != nullptr; s = s->NextInAnim) {
        if (s->KeyType == 1 && trans == nullptr) trans = s;
        else other = s;
      }
      if (trans == nullptr || other == nullptr || other->KeyType != 7) continue;
      const int32_t n = trans->KeyCount;
      // Halving needs an odd count, so that the last sample, on a whole frame, is kept.
      if (other->KeyCount != n || (n & 1) == 0 || n == 1) continue;
      bool halves = true;
      // Sample j must stand at time j / 2. A track that starts at frame 2 has 2.0 as its first
      // time and keeps its half-frame keys, because the times written below count from 0.
      for (int32_t j = 0; j < n && halves; ++j)
        halves = static_cast<int64_t>(2.0f * other->Times[j]) == j && static_cast<int64_t>(2.0f * trans->Times[j]) == j;
      if (!halves) continue;
      model->AnimKeyDataSize -= 36 * n;
      const int32_t reduced = n / 2 + 1;
      model->AnimKeyDataSize += 36 * reduced;
      auto* tv = static_cast<float*>(trans->Keys);
      auto* rv = static_cast<float*>(other->Keys);
      // Takes every second sample: 7 keys at 0, 0.5 to 3 become 4 keys at 0, 1, 2 and 3. The move
      // is done in the same arrays, and for j = 0 source and destination are the same place, which
      // memmove permits.
      for (int32_t j = 0; j < reduced; ++j) {
        trans->Times[j] = other->Times[j] = static_cast<float>(j);
        std::memmove(tv + 3 * j, tv + 6 * j, sizeof(float) * 3);
        std::memmove(rv + 4 * j, rv + 8 * j, sizeof(float) * 4);
      }
      trans->KeyCount = other->KeyCount = reduced;
    }
  return true;
}

}  // namespace

namespace {

// One motion into one animation set of the model: bone samples, camera,
// baking, face keys. The set is named narrow (with a narrow name) or wide.
template <typename Bone, typename Ik, typename Physics>
int VmdMotion_Apply(const char16_t* prefix, int number, ReadModel* model, const void* image, int size,
                    const char* narrowName, const WCHAR* wideName, int loop, int noPhysics, Bone* bones,
                    int boneCount, Ik* ikList, Physics* physics, bool halfFrameKeys) {
  // A motion whose file name asks for no physics is baked without it in this mode. In other modes
  // the physics stays and the flag is handed to its setup.
  if (noPhysics && ModelSystem.NoPhysicsNameMode == 0) physics = nullptr;
  VmdMotionData motion;
  // A negative size is read as 0 and fails at the signature check. A failed read has already
  // released the motion, so finish is not needed here.
  if (Vmd_ReadMotionData(&motion, image, size < 0 ? 0 : static_cast<uint64_t>(size)) < 0) return -1;
  const bool halfFramesFit = SamplesFit(motion, 2 * static_cast<uint64_t>(motion.MaxFrame) + 1);
  BakeContext<Bone, Ik, Physics> c{prefix, model, nullptr, bones, boneCount, ikList, physics, halfFrameKeys,
                                   motion.MaxFrame, halfFramesFit};
  bool physicsSetUp = false;
  // From here on, each return goes through finish, which gives back the motion, the physics world
  // and the matrix buffers. The bones' MotionTrack and KeyCursor point into the motion and must
  // not be used afterwards. The animations already added stay in the model.
  auto finish = [&](int result) {
    Vmd_ReleaseMotionData(&motion);
    if (physicsSetUp) PhysicsRelease(physics);
    FreeMatrixSamples(bones, boneCount);
    return result;
  };
  if (physics != nullptr) {
    PhysicsSetup(physics, noPhysics);
    physicsSetUp = true;
  }
  ReadModelAnimSet* set = narrowName != nullptr ? ReadModel_NewAnimSet(model, narrowName) : ReadModel_NewAnimSetW(model, wideName);
  if (set == nullptr) {
    c.Fail(u"アニメーションセットの追加に失敗しました\n");
    return finish(-1);
  }
  c.Set = set;
  set->Loop = loop ? 1 : 0;
  set->TotalTime = static_cast<float>(motion.MaxFrame);
  // The bone records still hold the last motion's pointers. Without this reset, a bone that has no
  // track here would be taken for an animated one.
  for (int i = 0; i < boneCount; ++i) {
    bones[i].MotionAnim = nullptr;
    bones[i].MotionTrack = nullptr;
    bones[i].KeyCursor = nullptr;
    bones[i].PhysicsOffSamples = nullptr;
    bones[i].SampleCount = 0;
  }
  const bool useIk = ikList != nullptr;
  const uint64_t m = motion.MaxFrame;

  // Bone keys to half-frame samples.
  for (int32_t s = 0; s < motion.BoneKeySetCount; ++s) {
    VmdBoneKeySet& track = motion.BoneKeySets[s];
    WCHAR name[128];
    if (Text_Convert(track.Name, NameLength(track.Name), KV_ENCODING_SHIFTJIS, name, sizeof(name), GetWideEncoding()) <= 0)
      continue;
    // The bone is looked up by its converted name among the frames that have a bone record. A
    // track for a bone this model lacks is passed over, so a motion made for another model can
    // still be used.
    ReadModelFrame* frame = model->FirstFrame;
    for (; frame != nullptr; frame = frame->Next)
      if (frame->LoaderData != nullptr && frame->NameW != nullptr && Wide_Compare(frame->NameW, name) == 0) break;
    if (frame == nullptr) continue;
    Bone& b = *static_cast<Bone*>(frame->LoaderData);
    const bool whole = SampledWhole(b, useIk);
    // A whole track covers half frames 0 to 2m; another one reaches from its first key to its
    // last, so frames 2 to 5 need 2 * 3 + 1 = 7 samples. The cast comes before the doubling so
    // that late frames do not wrap.
    const uint64_t count = whole ? 2 * m + 1 : 2 * (static_cast<uint64_t>(track.MaxFrame) - track.MinFrame) + 1;
    ReadModelAnim* anim = ReadModel_NewAnim(model, set);
    if (anim == nullptr) {
      c.Fail(u"アニメーションの追加に失敗しました\n");
      return finish(-1);
    }
    b.MotionAnim = anim;
    b.MotionTrack = &track;
    anim->FrameIndex = frame->Index;
    anim->MaxTime = static_cast<float>(whole ? m : track.MaxFrame);
    ReadModelAnimKeySet* trans = ReadModel_NewAnimKeySet(model, anim);
    if (trans == nullptr) {
      c.Fail(u"アニメーション座標キーセットの追加に失敗しました\n");
      return finish(-1);
    }
    ReadModelAnimKeySet* rot = ReadModel_NewAnimKeySet(model, anim);
    if (rot == nullptr) {
      c.Fail(u"アニメーション回転キーセットの追加に失敗しました\n");
      return finish(-1);
    }
    trans->KeyType = 1;
    trans->DataType = 10;
    rot->KeyType = 7;
    rot->DataType = 0;
    trans->TimeType = rot->TimeType = 1;
    trans->TotalTime = rot->TotalTime = static_cast<float>(track.MaxFrame);
    // A count that does not fit leaves both time arrays null and ends in the same message as a
    // failed allocation.
    const bool fits = count <= kLargestArray / (4 * sizeof(float)) && SamplesFit(motion, count);
    trans->Times = fits ? static_cast<float*>(ChainArray(model, count, sizeof(float))) : nullptr;
    rot->Times = fits ? static_cast<float*>(ChainArray(model, count, sizeof(float))) : nullptr;
    if (trans->Times == nullptr || rot->Times == nullptr) {
      c.Fail(u"アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
      return finish(-1);
    }
    trans->Keys = ChainArray(model, count, 3 * sizeof(float));
    rot->Keys = ChainArray(model, count, 4 * sizeof(float));
    // The physics weights serve the baking only. They are not attached to a key set and are left
    // out of the 36 bytes per key counted below, which are two times, 3 floats and 4 floats.
    b.PhysicsOffSamples = static_cast<float*>(ChainArray(model, count, sizeof(float)));
    if (trans->Keys == nullptr || rot->Keys == nullptr || b.PhysicsOffSamples == nullptr) {
      c.Fail(u"アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      return finish(-1);
    }
    trans->KeyCount = rot->KeyCount = static_cast<int32_t>(count);
    b.TranslateSamples = static_cast<float*>(trans->Keys);
    b.RotateSamples = static_cast<float*>(rot->Keys);
    b.TranslateTimes = trans->Times;
    b.RotateTimes = rot->Times;
    b.SampleCount = static_cast<int32_t>(count);
    model->AnimKeyDataSize += static_cast<int32_t>(36 * count);
    SampleTrack(b, track, whole, count);
  }

  if (motion.CameraKeySet != nullptr) {
    WCHAR cameraName[256];
    Wide_Format(cameraName, 256, u"Camera%03d", number);
    if (Vmd_SetupCameraAnim(&motion, model, cameraName, set) < 0) return finish(-1);
  }

  // The tracks must be sampled before this call, since Bake reads those samples. Without bones
  // there is nothing to bake, as with a lone motion file, and camera and face keys are still made.
  if (boneCount > 0 && !Bake(c)) return finish(-1);

  if (motion.FaceKeySetCount > 0) {
    ReadModelAnim* anim = ReadModel_NewAnim(model, set);
    if (anim == nullptr) {
      c.Fail(u"アニメーションの追加に失敗しました\n");
      return finish(-1);
    }
    // One animation carries the face keys of the whole motion. It does not act through its frame:
    // each key set names its morph by TargetIndex, the morph's place in the model's shape list.
    anim->FrameIndex = 0;
    anim->MaxTime = 0.0f;
    for (int32_t s = 0; s < motion.FaceKeySetCount; ++s) {
      const VmdFaceKeySet& track = motion.FaceKeySets[s];
      WCHAR name[128];
      if (Text_Convert(track.Name, NameLength(track.Name), KV_ENCODING_SHIFTJIS, name, sizeof(name), GetWideEncoding()) <= 0)
        continue;
      int index = 0;
      ReadModelShape* shape = model->FirstShape;
      for (; shape != nullptr; shape = shape->Next, ++index)
        if (shape->NameW != nullptr && Wide_Compare(shape->NameW, name) == 0) break;
      if (shape == nullptr) continue;
      if (static_cast<float>(track.MaxFrame) > anim->MaxTime) anim->MaxTime = static_cast<float>(track.MaxFrame);
      ReadModelAnimKeySet* keys = ReadModel_NewAnimKeySet(model, anim);
      if (keys == nullptr) {
        c.Fail(u"アニメーション表情キーセットの追加に失敗しました\n");
        return finish(-1);
      }
      keys->KeyType = 5;
      keys->DataType = 18;
      keys->TimeType = 1;
      keys->TargetIndex = index;
      keys->TotalTime = static_cast<float>(track.MaxFrame);
      auto* times = static_cast<float*>(ChainArray(model, static_cast<uint64_t>(track.KeyCount), sizeof(float)));
      auto* values = static_cast<float*>(ChainArray(model, static_cast<uint64_t>(track.KeyCount), sizeof(float)));
      if (times == nullptr || values == nullptr) {
        c.Fail(times == nullptr ? u"アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n"
                                : u"アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
        return finish(-1);
      }
      int32_t n = 0;
      // Face keys are copied as they stand in the file, without sampling, so their number is that
      // of the track.
      for (const VmdFaceKey* k = track.FirstKey; k != nullptr && n < track.KeyCount; k = k->Next, ++n) {
        times[n] = static_cast<float>(k->Frame);
        values[n] = k->Weight;
      }
      keys->KeyCount = n;
      keys->Times = times;
      keys->Keys = values;
      model->AnimKeyDataSize += 8 * n;
    }
  }
  return finish(0);
}

}  // namespace

// PMD models name the animation set with narrow text and PMX models with wide text; the other name
// is passed as null, and that decides which function creates the set.
int VmdMotion_ApplyToPmd(int number, ReadModel* model, const void* image, int size, const char* name, int loop,
                         int noPhysics, PmdLoadBone* bones, int boneCount, PmdLoadIk* ikList, PmdBakePhysics* physics,
                         bool halfFrameKeys) {
  return VmdMotion_Apply(u"PMD Load Error : ", number, model, image, size, name, nullptr, loop, noPhysics, bones,
                         boneCount, ikList, physics, halfFrameKeys);
}

int VmdMotion_ApplyToPmx(int number, ReadModel* model, const void* image, int size, const WCHAR* name, int loop,
                         int noPhysics, PmxLoadBone* bones, int boneCount, PmxLoadIk* ikList, PmxBakePhysics* physics,
                         bool halfFrameKeys) {
  return VmdMotion_Apply(u"PMX Load Error : ", number, model, image, size, nullptr, name, loop, noPhysics, bones,
                         boneCount, ikList, physics, halfFrameKeys);
}

// =================================================================== finder
namespace {

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

// The option letters of a motion file name, from its first character after
// the number up to the first ".".
void ParseOptions(const WCHAR* at, int* loop, int* noPhysics, float* strength, int* preset, int* custom,
                  Vector3F* gravity) {
  // Reads letters until the end or the first dot and ignores those it does not know. L means a
  // loop, NP no physics, G with digits a gravity preset, and G with axis letters a gravity vector.
  // The letter after N is consumed whatever it is.
  while (*at != 0 && *at != u'.') {
    const WCHAR c = *at++;
    if (c == u'L') {
      *loop = 1;
    } else if (c == u'N') {
      if (*at == 0 || *at == u'.') break;
      if (*at == u'P') *noPhysics = 1;
      ++at;
    } else if (c == u'G') {
      if (IsDigit(*at)) {
        int64_t value = 0;
        bool tooLong = false;
        while (IsDigit(*at)) {
          value = value * 10 + (*at++ - u'0');
          // A preset number above 255 gives -1, for which RunMotions falls back to the plain
          // strength. The digits are still read to the end, so that they are not taken for option
          // letters.
          if (value > 255) tooLong = true;
        }
        *preset = tooLong ? -1 : static_cast<int>(value);
      } else if (*at == u'X' || *at == u'Y' || *at == u'Z') {
        *custom = 1;
        // The strength may arrive negative, as the default of RunMotions does. It is made positive
        // so that M and P alone decide the direction: at 122.5, YM sets y to -122.5 and XP sets x
        // to 122.5.
        if (*strength < 0.0f) *strength = -*strength;
        while (*at == u'X' || *at == u'Y' || *at == u'Z') {
          const WCHAR axis = *at++;
          float* component = axis == u'X' ? &gravity->x : axis == u'Y' ? &gravity->y : &gravity->z;
          // An axis letter without M or P sets nothing, and its component keeps the 0 it was given
          // by Vmd_FindMotionFile.
          if (*at == u'M') {
            *component = -*strength;
            ++at;
          } else if (*at == u'P') {
            *component = *strength;
            ++at;
          }
        }
      }
    }
  }
}

}  // namespace

// Finds and loads the motion with the given number: 1 with an image that the caller must free, or
// 0. The other outputs are reset first, but gravityStrength is both input and output. With a
// folder the image is a tracked allocation and the options come from the file name; without one it
// comes from the read callback, and looping is the only option.
int Vmd_FindMotionFile(void** image, int* size, int number, const ModelFileReadCallbacks* callbacks,
                       const WCHAR* baseName, int baseNameLength, const WCHAR* folder, int* loop, int* noPhysics,
                       float* gravityStrength, int* gravityPreset, int* customGravity, Vector3F* gravity) {
  *loop = 0;
  *noPhysics = 0;
  *gravityPreset = -1;
  *customGravity = 0;
  *gravity = Vector3F{0, 0, 0};
  *image = nullptr;
  *size = 0;
  WCHAR name[1024];
  if (folder == nullptr) {
    if (callbacks == nullptr || callbacks->Read == nullptr) return 0;
    static const char16_t* const kForms[2] = {u"%s%03dL.vmd", u"%s%03d.vmd"};
    // Callbacks cannot search with wildcards, so the two possible names are tried in turn, the
    // looping one first. A name that cannot be converted to narrow text is passed over.
    for (int form = 0; form < 2; ++form) {
      Wide_Format(name, 1024, kForms[form], baseName, number);
      char narrow[2048];
      if (Text_Convert(name, -1, GetWideEncoding(), narrow, sizeof(narrow), GetNarrowEncoding()) <= 0) continue;
      void* data = nullptr;
      int bytes = 0;
      if (callbacks->Read(narrow, &data, &bytes, callbacks->UserData) != -1) {
        *image = data;
        *size = bytes;
        *loop = form == 0 ? 1 : 0;
        return 1;
      }
    }
    return 0;
  }
  // The star lets option letters follow the number, and the first match is used. For the base name
  // "walk" and number 3, the file walk003LNP.vmd has its options from character 4 + 3 = 7.
  Wide_Format(name, 1024, u"%s\\%s%03d*.vmd", folder, baseName, number);
  FileFindInfoW found;
  const int64_t find = PathStream_FindFirst(name, &found);
  if (find == -1) return 0;
  PathStream_FindClose(find);
  int nameLength = 0;
  while (found.Name[nameLength] != 0) ++nameLength;
  if (baseNameLength + 3 <= nameLength)
    ParseOptions(found.Name + baseNameLength + 3, loop, noPhysics, gravityStrength, gravityPreset, customGravity,
                 gravity);
  Wide_Format(name, 1024, u"%s\\%s", folder, found.Name);
  const uint64_t stream = PathStream_Open(name, 0, 1, 0);
  if (stream == 0) return 0;
  PathStream_Seek(stream, 0, SEEK_END);
  const int64_t length = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, SEEK_SET);
  // An empty file, or one whose length does not fit the int result, gets no buffer. It is then
  // answered like a missing file, which ends the search for further numbers.
  void* data = length > 0 && length < 0x7FFFFFFF ? TrackedAlloc(static_cast<uint64_t>(length), __FILE__, __LINE__) : nullptr;
  if (data == nullptr || PathStream_Read(data, static_cast<uint64_t>(length), 1, stream) != 1) {
    if (data != nullptr) TrackedFree(data);
    PathStream_Close(stream);
    return 0;
  }
  PathStream_Close(stream);
  *image = data;
  *size = static_cast<int>(length);
  return 1;
}

// ------------------------------------------------------------------ motions
namespace {

// The motion loop of both readers: the files named after the settings'
// motion file path, then after the model; apply(number, image, size, loop,
// noPhysics) bakes one and answers 0 or -1.
template <typename Bone, typename Physics, typename Apply>
void RunMotions(const ModelLoadSource* source, Bone* bones, int boneCount, Physics* physics, Apply apply) {
  // The file number starts at 0 in both passes and a pass ends at the first number without a file.
  // animNumber runs on through both, so the sets are named without gaps or repeats. The image is
  // freed the way it was obtained: tracked memory with a folder, the release callback without.
  const ModelLoadSettings& settings = source->Settings;
  int animNumber = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const WCHAR* baseName;
    const WCHAR* folder;
    if (pass == 0) {
      if (!settings.AnimFilePathSet) continue;
      baseName = settings.AnimFileName;
      folder = settings.AnimFileFolder;
    } else {
      baseName = source->ModelName != nullptr ? source->ModelName : u"";
      folder = source->Folder;
    }
    int baseLength = 0;
    while (baseName[baseLength] != 0) ++baseLength;
    float strength = settings.PhysicsGravitySet ? settings.PhysicsGravity : -122.5f;
    for (int number = 0;; ++number) {
      void* image = nullptr;
      int size = 0, loop = 0, noPhysics = 0, preset = -1, custom = 0;
      Vector3F gravity{};
      if (!Vmd_FindMotionFile(&image, &size, number, source->FileCallbacks, baseName, baseLength, folder, &loop,
                              &noPhysics, &strength, &preset, &custom, &gravity))
        break;
      // The previous motion left the bones in its last pose. They go back to rest before the
      // physics is set up for the next one.
      UpdateBones(bones, boneCount, 1, 0);
      if (physics != nullptr) {
        physics->Loop = loop;
        physics->PassCount = loop ? 3 : 1;
        // A gravity vector from the file name comes first, then a preset that exists in the
        // settings, then the plain strength along y.
        if (custom) physics->Gravity = gravity;
        else if (preset >= 0 && preset < KV_MODEL_GRAVITY_SLOTS) physics->Gravity = settings.PhysicsWorldGravities[preset];
        else physics->Gravity = Vector3F{0, strength, 0};
        physics->SubstepExponent = settings.PhysicsSubsteps;
      }
      const int result = apply(animNumber, image, size, loop, noPhysics);
      if (folder != nullptr) TrackedFree(image);
      else if (source->FileCallbacks != nullptr && source->FileCallbacks->Release != nullptr)
        source->FileCallbacks->Release(image, source->FileCallbacks->UserData);
      // A failed motion ends its own pass; the pass for the model's name still follows.
      if (result != 0) break;
      ++animNumber;
    }
  }
}

}  // namespace

void ModelLoader_RunPmxMotions(const ModelLoadSource* source, ReadModel* model, PmxLoadBone* bones, int boneCount,
                               PmxLoadIk* ikList, PmxBakePhysics* physics) {
  const bool half = source->Settings.PhysicsDoubleKeys == 1;
  RunMotions(source, bones, boneCount, physics, [&](int number, void* image, int size, int loop, int noPhysics) {
    WCHAR name[1024];
    Wide_Format(name, 1024, u"Anim%03d", number);
    return VmdMotion_ApplyToPmx(number, model, image, size, name, loop, noPhysics, bones, boneCount, ikList, physics,
                                half);
  });
}

void ModelLoader_RunPmdMotions(const ModelLoadSource* source, ReadModel* model, PmdLoadBone* bones, int boneCount,
                               PmdLoadIk* ikList, PmdBakePhysics* physics) {
  const bool half = source->Settings.PhysicsDoubleKeys == 1;
  // Without the list, no bone counts as IK-driven in the baking, and the bones keep the poses of
  // their own keys.
  PmdLoadIk* list = source->Settings.IgnoreIK == 1 ? nullptr : ikList;
  RunMotions(source, bones, boneCount, physics, [&](int number, void* image, int size, int loop, int noPhysics) {
    char name[1024];
    std::snprintf(name, sizeof(name), "Anim%03d", number);
    return VmdMotion_ApplyToPmd(number, model, image, size, name, loop, noPhysics, bones, boneCount, list, physics,
                                half);
  });
}

// ================================================================ lone VMD
namespace {

// Takes out of a lone motion's model every animation that animates nothing
// here: one that names no frame of it, or one left without key sets (the
// face animation, which has no shapes to drive). The animation set stays.
void DropAnimsWithoutTarget(ReadModel* model) {
  for (ReadModelAnim* anim = model->FirstAnim; anim != nullptr;) {
    // The next animation is read before this one is taken out of the lists.
    ReadModelAnim* next = anim->Next;
    if (anim->FrameIndex >= 0 && anim->FrameIndex < model->FrameCount && anim->KeySetCount > 0) {
      anim = next;
      continue;
    }
    // Takes the animation's key sets out of the model's list one by one. NextInAnim is not changed
    // by this, so the walk can go on from a removed set. Nothing is freed here; the objects are
    // only unlinked.
    for (ReadModelAnimKeySet* keys = anim->FirstKeySet; keys != nullptr; keys = keys->NextInAnim) {
      if (keys->Prev != nullptr) keys->Prev->Next = keys->Next;
      else model->FirstAnimKeySet = keys->Next;
      if (keys->Next != nullptr) keys->Next->Prev = keys->Prev;
      else model->LastAnimKeySet = keys->Prev;
      --model->AnimKeySetCount;
    }
    ReadModelAnimSet* set = anim->AnimSet;
    if (anim->PrevInSet != nullptr) anim->PrevInSet->NextInSet = anim->NextInSet;
    else set->FirstAnim = anim->NextInSet;
    if (anim->NextInSet != nullptr) anim->NextInSet->PrevInSet = anim->PrevInSet;
    else set->LastAnim = anim->PrevInSet;
    --set->AnimCount;
    if (anim->Prev != nullptr) anim->Prev->Next = anim->Next;
    else model->FirstAnim = anim->Next;
    if (anim->Next != nullptr) anim->Next->Prev = anim->Prev;
    else model->LastAnim = anim->Prev;
    --model->AnimCount;
    anim = next;
  }
  // The indices have to match the places in the lists again after the removals, so both lists are
  // numbered anew from 0.
  int index = 0;
  for (ReadModelAnim* anim = model->FirstAnim; anim != nullptr; anim = anim->Next) anim->Index = index++;
  index = 0;
  for (ReadModelAnimKeySet* keys = model->FirstAnimKeySet; keys != nullptr; keys = keys->Next) keys->Index = index++;
}

}  // namespace

int ModelLoader_ReadVmdOnlyModel(const ModelLoadSource* source, ReadModel* model) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  // Twenty characters without the version: any motion file is accepted here. One of an unsupported
  // version is then refused by Vmd_ReadMotionData with a message, giving -1 and not the -2 for a
  // foreign format.
  if (image == nullptr || source->FileSize < 20 || std::memcmp(image, "Vocaloid Motion Data", 20) != 0) return -2;
  model->ReverseWinding = 0;
  model->AlwaysMakeNormals = 0;
  model->TranslucentDoubleSided = 1;
  model->KeepVectorKeySets = 1;
  if (model->FilePath == nullptr) model->FilePath = ModelLoader_CopyWide(source->FilePath);
  if (model->FileName == nullptr) model->FileName = ModelLoader_CopyWide(source->ModelName);
  // No bones, IK list or physics are passed, so the PMD types only select the template. Bone
  // tracks find no frame and are passed over; what can remain is the camera, on the frame made for
  // it.
  if (VmdMotion_Apply<PmdLoadBone, PmdLoadIk, PmdBakePhysics>(u"PMD Load Error : ", 0, model, image, source->FileSize,
                                                              "Anim000", nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                                              source->Settings.PhysicsDoubleKeys == 1) != 0)
    return -1;
  // Has to follow the reading, because it needs the final frame count and key sets to see which
  // animations have a target.
  DropAnimsWithoutTarget(model);
  return 0;
}

// The signature is tested before the model is set up, so a foreign image is declined at little
// cost. After ReadModel_Init, success and failure both pass through the release at the end.
int ModelLoader_ReadVmdOnly(const ModelLoadSource* source, int async) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  if (image == nullptr || source->FileSize < 20 || std::memcmp(image, "Vocaloid Motion Data", 20) != 0) return -1;
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  int result = ModelLoader_ReadVmdOnlyModel(source, model.get());
  if (result == 0) {
    result = ReadModel_ConvertToModelBase(&source->Settings, model.get(), source->Folder, source->FileCallbacks, async);
    // A conversion result below -1 is handed to MV1_DiscardModelBase and reported as the plain -1
    // the load chain expects.
    if (result < -1) {
      MV1_DiscardModelBase(result);
      result = -1;
    }
  }
  ReadModel_Release(model.get());
  return result < 0 ? -1 : result;
}
