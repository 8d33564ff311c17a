// Korvan: PMD 1.0 models. The records are read in place in the image, every
// section and index checked against the image and its table; bones become
// frames, the vertices and faces one mesh on the frame "Mesh", materials
// carry a toon texture and a texture and sphere map from one file name,
// skins become shapes on a split-off skin mesh, and the optional sections
// give the toon list, rigid bodies and joints.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KvCharDefault.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelLoaderPmx.h"

namespace {

// Goes in front of the messages logged here, and BuildSkins also hands it to
// ModelLoader_SplitMorphMesh so that the split can report under the same prefix.
constexpr char16_t kPrefix[] = u"PMD Load Error : ";
// Sizes of the fixed records as they lie in the file. They are 64-bit on purpose: a 32-bit count
// times one of them is then computed in 64 bits and cannot wrap, even for a count of 0xFFFFFFFF.
constexpr uint64_t kHeaderBytes = 283, kVertexBytes = 38, kMaterialBytes = 70, kBoneBytes = 39, kBodyBytes = 83,
                   kJointBytes = 124;
// The 16-bit "no bone" number: a bone without a parent or tail, or a rigid body without a bone. It
// has to be tested before the number is used as an index.
constexpr uint16_t kNone = 0xFFFF;

// Fields are read through these helpers instead of casting the pointer, because records follow
// each other without padding. Bone records are 39 bytes long, so every second one starts at an odd
// distance from the first.
uint16_t U16(const uint8_t* p) { return ModelLoader_U16(p); }
uint32_t U32(const uint8_t* p) { return ModelLoader_U32(p); }
float F32(const uint8_t* p) { return ModelLoader_F32(p); }
Vector3F V3(const uint8_t* p) { return Vector3F{F32(p), F32(p + 4), F32(p + 8)}; }

bool Fail(const char16_t* message) {
  LogPrintfUtf16(u"%s%s", kPrefix, message);
  return false;
}

// A fixed-size name field as a terminated text.
struct Name {
  // The copy stops at the first zero byte or after 127 bytes. A 20-byte field filled to its last
  // byte has no terminator in the file and still ends properly here.
  char Text[128];
  Name(const uint8_t* field, size_t size) {
    size_t n = 0;
    while (n < size && n < sizeof(Text) - 1 && field[n] != 0) ++n;
    std::memcpy(Text, field, n);
    Text[n] = 0;
  }
};

// State shared by the loading stages. The section pointers point into the source's image and own
// nothing, so the image must stay in place during the load. LoadBones, IkRecords and the two
// Physics arrays are the reader's own and are freed by CleanUp, while frames, meshes and shapes
// belong to the model.
struct PmdReader {
  const ModelLoadSource* Source;
  ReadModel* Model;
  const uint8_t* Image;
  uint64_t Size;

  uint32_t VertexCount = 0;
  const uint8_t* Vertices = nullptr;
  uint32_t FaceCount = 0;  // triangles
  const uint8_t* Faces = nullptr;
  uint32_t MaterialCount = 0;
  const uint8_t* Materials = nullptr;
  uint32_t BoneCount = 0;
  const uint8_t* Bones = nullptr;
  uint32_t IkCount = 0;
  const uint8_t* Iks = nullptr;
  uint32_t SkinCount = 0;
  const uint8_t* Skins = nullptr;
  // Ten names of 100 bytes each, or null when the image ends before this section. BuildMaterials
  // then uses the default toon name throughout.
  const uint8_t* ToonList = nullptr;
  uint32_t BodyCount = 0;
  const uint8_t* Bodies = nullptr;
  uint32_t JointCount = 0;
  const uint8_t* Joints = nullptr;

  PmdLoadBone* LoadBones = nullptr;
  PmdLoadIk* IkRecords = nullptr;
  // Head of a list that links the elements of IkRecords through their Prev and Next. It has no
  // memory of its own, so freeing IkRecords ends it too.
  PmdLoadIk* IkList = nullptr;
  PmdBakePhysics Physics{};
  // Filled by BuildSkins when there are skins to build, and released in CleanUp whether or not
  // that stage was reached.
  MorphMeshSplit Split{};
};

// The sections up to the display frame names must be there; the later ones
// are optional and end where the image ends.
bool LocateSections(PmdReader& r) {
  // Relies on the caller having checked that the image holds at least kHeaderBytes.
  const uint8_t* at = r.Image + kHeaderBytes;
  const uint8_t* end = r.Image + r.Size;
  // Gives 0 once the cursor is past the end, so the unsigned result never becomes a huge number
  // and the size tests below stay valid.
  auto left = [&]() -> uint64_t { return at <= end ? static_cast<uint64_t>(end - at) : 0; };
  auto cut = []() { return Fail(u"ファイルのデータが途中で終わっています\n"); };
  // Reads a count and accepts it only if that many records can still follow. With 100 bytes left
  // and 38-byte vertices, 100 / 38 = 2, so a count of 3 is refused. Later stages walk the records
  // without testing the image end again, and size their arrays from these counts.
  auto count32 = [&](uint32_t* count, uint64_t recordBytes) {
    if (left() < 4) return false;
    *count = U32(at);
    at += 4;
    return *count <= left() / recordBytes;
  };
  auto count16 = [&](uint32_t* count, uint64_t recordBytes) {
    if (left() < 2) return false;
    *count = U16(at);
    at += 2;
    return *count <= left() / recordBytes;
  };
  if (!count32(&r.VertexCount, kVertexBytes)) return cut();
  r.Vertices = at;
  at += r.VertexCount * kVertexBytes;
  uint32_t indices = 0;
  if (!count32(&indices, 2)) return cut();
  // Whole triangles only: 10 indices give 3 faces. The cursor below still moves by all 10 indices
  // (20 bytes), otherwise the material section would be read from the wrong place.
  r.FaceCount = indices / 3;
  r.Faces = at;
  at += indices * 2ull;
  if (!count32(&r.MaterialCount, kMaterialBytes)) return cut();
  r.Materials = at;
  at += r.MaterialCount * kMaterialBytes;
  if (!count16(&r.BoneCount, kBoneBytes)) return cut();
  r.Bones = at;
  at += r.BoneCount * kBoneBytes;
  // 11 bytes is an IK record without links, so this is only a lower bound on the section. The loop
  // then measures each record by its own link count in byte 4: 3 links make 11 + 2 * 3 = 17 bytes.
  if (!count16(&r.IkCount, 11)) return cut();
  r.Iks = at;
  for (uint32_t i = 0; i < r.IkCount; ++i) {
    if (left() < 11) return cut();
    const uint64_t bytes = 11 + 2ull * at[4];
    if (left() < bytes) return cut();
    at += bytes;
  }
  if (!count16(&r.SkinCount, 25)) return cut();
  r.Skins = at;
  for (uint32_t i = 0; i < r.SkinCount; ++i) {
    if (left() < 25) return cut();
    const uint64_t n = U32(at + 20);
    // A skin is 25 bytes plus 16 per vertex entry. The room is divided instead of the count
    // multiplied, and the test above guarantees that left() - 25 does not go below zero.
    if (n > (left() - 25) / 16) return cut();
    at += 25 + 16 * n;
  }
  if (left() < 1) return cut();
  at += 1 + 2ull * at[0];  // skin display list
  if (at > end) return cut();
  if (left() < 1) return cut();
  // Kept for later, because the English block repeats the display frame names without giving their
  // number again.
  const uint8_t displayFrames = at[0];
  at += 1 + 50ull * displayFrames;  // display frame names
  if (at > end) return cut();
  // Optional sections: each counts as absent, with all after it, when the
  // image ends where it would start; one that starts but does not fit is a
  // cut file.
  if (left() == 0) return true;
  uint32_t boneDisplay = 0;
  if (!count32(&boneDisplay, 3)) return cut();
  at += boneDisplay * 3ull;
  if (left() == 0) return true;
  const uint8_t english = *at++;
  // A zero flag means that no English block follows, and the toon list starts at the very next
  // byte.
  if (english != 0) {
    // The display frame count is the byte before the display frame names.
    const uint64_t named = r.SkinCount >= 2 ? r.SkinCount - 1 : 0;
    // The first skin, the base, has no English name. For 2 bones, 3 skins and 1 display frame the
    // block is 20 + 256 + 40 + 40 + 50 = 406 bytes. A wrong size here would shift the toon list
    // and everything behind it.
    const uint64_t bytes = 20 + 256 + 20ull * r.BoneCount + 20 * named + 50ull * displayFrames;
    if (left() < bytes) return cut();
    at += bytes;
  }
  if (left() == 0) return true;
  if (left() < 1000) return cut();
  r.ToonList = at;
  at += 1000;
  if (left() == 0) return true;
  if (!count32(&r.BodyCount, kBodyBytes)) return cut();
  r.Bodies = at;
  at += r.BodyCount * kBodyBytes;
  if (left() == 0) return true;  // bodies without joints
  if (!count32(&r.JointCount, kJointBytes)) return cut();
  // Bytes behind the last joint are ignored.
  r.Joints = at;
  return true;
}

// Logs which kind of number was out of range and returns false, so that a check can report and
// leave in one statement.
bool BadIndex(const char16_t* what) {
  LogPrintfUtf16(u"%s%sの番号が範囲外です\n", kPrefix, what);
  return false;
}

// Tests the numbers the build stages later use as indices, since those stages index their tables
// without asking again. It must run after LocateSections, which sets the counts and pointers, and
// before BuildFrames.
bool CheckIndices(PmdReader& r) {
  for (uint32_t i = 0; i < r.VertexCount; ++i) {
    const uint8_t* v = r.Vertices + i * kVertexBytes;
    // Both bones are tested even when one has no influence, because BuildMesh counts and adds an
    // entry for each. A file with vertices therefore needs at least one bone.
    if (U16(v + 32) >= r.BoneCount || U16(v + 34) >= r.BoneCount) return BadIndex(u"頂点のボーン");
  }
  // One or two indices left over after the last whole triangle are not tested, as no face uses
  // them.
  for (uint64_t i = 0; i < 3ull * r.FaceCount; ++i)
    if (U16(r.Faces + 2 * i) >= r.VertexCount) return BadIndex(u"面の頂点");
  uint64_t faces = 0;
  for (uint32_t m = 0; m < r.MaterialCount; ++m) {
    const uint32_t count = U32(r.Materials + m * kMaterialBytes + 46);
    // Rounds up to whole faces: 6 indices give 5 / 3 + 1 = 2 and 7 give 6 / 3 + 1 = 3. Zero is
    // left out because the subtraction would wrap. BuildMaterials must round the same way, as this
    // sum is what keeps its face numbers inside the mesh.
    if (count != 0) faces += (static_cast<uint64_t>(count) - 1) / 3 + 1;
  }
  if (faces > r.FaceCount) return Fail(u"マテリアルの面の数が面の総数を超えています\n");
  for (uint32_t b = 0; b < r.BoneCount; ++b) {
    const uint8_t* bone = r.Bones + b * kBoneBytes;
    const uint16_t parent = U16(bone + 20), tail = U16(bone + 22);
    // Only the range is tested here. A parent chain that runs in a circle passes and is caught by
    // BuildFrames.
    if (parent != kNone && parent >= r.BoneCount) return BadIndex(u"親ボーン");
    if (tail != kNone && tail != 0 && tail >= r.BoneCount) return BadIndex(u"接続先ボーン");
  }
  const uint8_t* ik = r.Iks;
  for (uint32_t i = 0; i < r.IkCount; ++i) {
    if (U16(ik) >= r.BoneCount || U16(ik + 2) >= r.BoneCount) return BadIndex(u"ＩＫのボーン");
    for (int l = 0; l < ik[4]; ++l)
      if (U16(ik + 11 + 2 * l) >= r.BoneCount) return BadIndex(u"ＩＫリンクのボーン");
    ik += 11 + 2 * ik[4];
  }
  if (r.SkinCount >= 1) {
    const uint32_t baseCount = U32(r.Skins + 20);
    const uint8_t* skin = r.Skins;
    for (uint32_t s = 0; s < r.SkinCount; ++s) {
      const uint32_t n = U32(skin + 20);
      for (uint32_t e = 0; e < n; ++e) {
        const uint32_t number = U32(skin + 25 + 16ull * e);
        // The base skin (number 0) names vertices of the mesh, while the other skins name entries
        // of the base skin. If the base has 50 entries, a later skin may use 0 to 49, however many
        // vertices the mesh has.
        if (s == 0 ? number >= r.VertexCount : number >= baseCount) return BadIndex(u"表情の頂点");
      }
      skin += 25 + 16ull * n;
    }
  }
  for (uint32_t b = 0; b < r.BodyCount; ++b) {
    const uint16_t bone = U16(r.Bodies + b * kBodyBytes + 20);
    // A body may go without a bone, and BuildPhysics then picks one for it.
    if (bone != kNone && bone >= r.BoneCount) return BadIndex(u"剛体のボーン");
  }
  for (uint32_t j = 0; j < r.JointCount; ++j) {
    const uint8_t* joint = r.Joints + j * kJointBytes;
    // A joint needs two existing bodies. There is no "none" value here: 0xFFFFFFFF is refused like
    // any other number out of range.
    if (U32(joint + 20) >= r.BodyCount || U32(joint + 24) >= r.BodyCount) return BadIndex(u"ジョイントの剛体");
  }
  return true;
}

// Plain substring search. The inner loop cannot run past the end of the text, because its
// terminator differs from any character of the part still to be matched. A null text contains
// nothing.
bool Contains(const WCHAR* text, const WCHAR* part) {
  if (text == nullptr) return false;
  for (; *text != 0; ++text) {
    size_t k = 0;
    while (part[k] != 0 && text[k] == part[k]) ++k;
    if (part[k] == 0) return true;
  }
  return false;
}
// Makes the mesh frame first, then one frame and one PmdLoadBone per bone, with LoadBones kept in
// file order so that bone numbers from the file index it directly. The later stages depend on that
// order.
bool BuildFrames(PmdReader& r, ReadModelFrame** meshFrame) {
  ReadModel* model = r.Model;
  *meshFrame = ReadModel_NewFrameW(model, u"Mesh", nullptr);
  if (*meshFrame == nullptr) return Fail(u"フレームオブジェクトの追加に失敗しました\n");
  const uint32_t n = r.BoneCount;
  r.LoadBones = static_cast<PmdLoadBone*>(TrackedAlloc(sizeof(PmdLoadBone) * (n == 0 ? 1 : n), __FILE__, __LINE__));
  if (r.LoadBones == nullptr) return Fail(u"読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
  // The zeroes matter: IkDriven, ParentDriven and HasRigidBody are only ever set to 1 afterwards,
  // and CleanUp frees the sample pointers of every bone, including those that never received
  // samples.
  std::memset(r.LoadBones, 0, sizeof(PmdLoadBone) * n);
  std::vector<ReadModelFrame*> frames(n, nullptr);
  uint32_t created = 0;
  // A parent may stand behind its child in the file, so passes repeat until every bone has a
  // frame. If bone 0 hangs on 1, 1 on 2, and 2 has no parent, the first pass makes 2, the second 1
  // and the third 0.
  while (created < n) {
    const uint32_t before = created;
    for (uint32_t i = 0; i < n; ++i) {
      if (frames[i] != nullptr) continue;
      const uint8_t* bone = r.Bones + i * kBoneBytes;
      const uint16_t parentNumber = U16(bone + 20);
      if (parentNumber != kNone && frames[parentNumber] == nullptr) continue;
      ReadModelFrame* parent = parentNumber == kNone ? nullptr : frames[parentNumber];
      Name name(bone, 20);
      ReadModelFrame* frame = ReadModel_NewFrame(model, name.Text, parent);
      if (frame == nullptr) return Fail(u"フレームオブジェクトの追加に失敗しました\n");
      frames[i] = frame;
      ++created;
      const Vector3F position = V3(bone + 27);
      frame->LoaderPosition = position;
      // The file gives positions in model space, but a frame is placed relative to its parent.
      // With the parent at (0, 10, 0) and the bone at (0, 12, 1), the frame gets (0, 2, 1). The
      // absolute position stays in LoaderPosition for the bone's own children.
      frame->Translate = parent != nullptr ? ReadModel_Sub(position, parent->LoaderPosition) : position;
      PmdLoadBone& lb = r.LoadBones[i];
      lb.Source = bone;
      lb.Frame = frame;
      // The way back from a frame to its bone, used by BuildIkList to look at the parent. It
      // points into LoadBones and so is valid only until CleanUp.
      frame->LoaderData = &lb;
      lb.PoseTranslate = lb.RestTranslate = frame->Translate;
      lb.PoseRotate = lb.RestRotate = QuaternionF{0, 0, 0, 1};
      lb.Position = position;
      lb.BoneType = bone[24];
      // The name only has to contain the knee name, so a side prefix in front of it does not
      // matter. BuildIkList carries the mark over to the IK chains.
      lb.Knee = Contains(frame->NameW, ModelLoader_KneeBoneName()) ? 1 : 0;
    }
    // A pass that made nothing cannot succeed next time either: the remaining bones wait for each
    // other in a circle. Without this exit the loop would never end.
    if (created == before) return Fail(u"親ボーンが存在しないか親子関係が循環しています\n");
  }
  PmdLoadBone_UpdateMatrices(r.LoadBones, static_cast<int>(n), 1, 0);
  return true;
}

// Turns vertices and faces into one mesh. Weights are made in two passes, first counting the
// entries per bone and then filling arrays of exactly that size. It needs LoadBones from
// BuildFrames for the bones' positions and frame numbers.
bool BuildMesh(PmdReader& r, ReadModelFrame* meshFrame, ReadModelMesh** meshOut) {
  ReadModel* model = r.Model;
  ReadModelMesh* mesh = ReadModel_NewMesh(model, meshFrame);
  *meshOut = mesh;
  if (mesh == nullptr) return Fail(u"メッシュオブジェクトの追加に失敗しました\n");
  if (ReadModel_PrepareMeshFaces(model, mesh, r.FaceCount, 3) < 0)
    return Fail(u"面情報を保存するメモリ領域の確保に失敗しました\n");
  const uint64_t nv = r.VertexCount;
  // Memory comes from the model's allocation chain, so CleanUp has nothing to free for the mesh.
  // At least one byte is requested, which lets a mesh without vertices take the same path.
  auto alloc = [&](uint64_t bytes) { return ModelAllocChain_Alloc(bytes == 0 ? 1 : bytes, &model->AllocChain, nullptr, 0); };
  auto* positions = static_cast<uint8_t*>(alloc((sizeof(Vector3F) + sizeof(float)) * nv));
  if (positions == nullptr) return Fail(u"頂点座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->Positions = reinterpret_cast<Vector3F*>(positions);
  // The outline scales lie in the same block, right behind the last position, and are not an
  // allocation of their own.
  mesh->OutlineScales = reinterpret_cast<float*>(positions + sizeof(Vector3F) * nv);
  mesh->PositionCount = static_cast<uint32_t>(nv);
  mesh->Normals = static_cast<Vector3F*>(alloc(sizeof(Vector3F) * nv));
  if (mesh->Normals == nullptr) return Fail(u"頂点法線を保存するメモリ領域の確保に失敗しました\n");
  mesh->NormalCount = static_cast<uint32_t>(nv);
  mesh->UVs[0] = static_cast<float(*)[4]>(alloc(sizeof(float) * 4 * nv));
  if (mesh->UVs[0] == nullptr) return Fail(u"頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n");
  mesh->UVCount[0] = static_cast<uint32_t>(nv);

  std::vector<uint32_t> counts(r.BoneCount, 0);
  for (uint32_t i = 0; i < r.VertexCount; ++i) {
    const uint8_t* v = r.Vertices + i * kVertexBytes;
    const uint16_t b0 = U16(v + 32), b1 = U16(v + 34);
    ++counts[b0];
    // A vertex that names the same bone twice counts once, just as the filling pass below adds one
    // entry for it. The two passes must agree, or Entries would be written past its end.
    if (b1 != b0) ++counts[b1];
  }
  std::vector<ReadModelSkinWeight*> weights(r.BoneCount, nullptr);
  for (uint32_t b = 0; b < r.BoneCount; ++b) {
    // Bones without vertices get no weight record, so the limit below applies to bones in use and
    // not to all bones of the file.
    if (counts[b] == 0) continue;
    if (mesh->SkinWeightCount >= static_cast<uint32_t>(KV_READMODEL_MESH_SKINWEIGHTS))
      return Fail(u"ウエイトを持つボーンの数が対応数を超えています\n");
    ReadModelSkinWeight* w = ReadModel_NewSkinWeight(model);
    if (w != nullptr) w->Entries = static_cast<ReadModelSkinWeightEntry*>(alloc(sizeof(ReadModelSkinWeightEntry) * counts[b]));
    if (w == nullptr || w->Entries == nullptr)
      return Fail(u"スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    const Vector3F p = r.LoadBones[b].Position;
    w->FrameIndex = r.LoadBones[b].Frame->Index;
    // Moves a vertex from model space into the bone's space. No rotation is needed because bones
    // rest unrotated: for a bone at (0, 10, 0), the vertex (0, 12, 0) becomes (0, 2, 0).
    Mat_MakeTranslation(&w->BindMatrix, -p.x, -p.y, -p.z);
    mesh->SkinWeights[mesh->SkinWeightCount++] = w;
    weights[b] = w;
  }
  for (uint32_t i = 0; i < r.VertexCount; ++i) {
    const uint8_t* v = r.Vertices + i * kVertexBytes;
    const uint16_t b0 = U16(v + 32), b1 = U16(v + 34);
    const uint8_t weight = v[36];
    auto add = [&](uint16_t bone, float value) {
      ReadModelSkinWeight* w = weights[bone];
      w->Entries[w->Count].PositionIndex = static_cast<int32_t>(i);
      w->Entries[w->Count].Weight = value;
      ++w->Count;
    };
    // Byte 36 is the first bone's share in percent: 30 gives 0.3 to b0 and 0.7 to b1. A share of 0
    // still gets its entry, as the counting pass reserved one. With equal bones the byte is
    // ignored and the single entry has the full weight.
    if (b0 == b1) {
      add(b0, 1.0f);
    } else {
      add(b0, weight / 100.0f);
      add(b1, (100 - weight) / 100.0f);
    }
    mesh->Positions[i] = V3(v);
    mesh->Normals[i] = V3(v + 12);
    mesh->UVs[0][i][0] = F32(v + 24);
    mesh->UVs[0][i][1] = F32(v + 28);
    mesh->UVs[0][i][2] = 0.0f;
    mesh->UVs[0][i][3] = 0.0f;
    // The flag in byte 37 switches the outline off, so a nonzero byte becomes scale 0.
    mesh->OutlineScales[i] = v[37] != 0 ? 0.0f : 1.0f;
  }
  for (uint32_t f = 0; f < r.FaceCount; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    face.CornerCount = 3;
    for (int k = 0; k < 3; ++k) {
      // Position, normal and texture coordinate arrays all hold one element per file vertex in
      // file order, so a corner uses the same number for all three.
      const int32_t v = U16(r.Faces + 2 * (3ull * f + k));
      face.PositionIndices[k] = v;
      face.NormalIndices[k] = v;
      face.UVIndices[0][k] = v;
    }
  }
  return true;
}

// Makes one PmdLoadIk per file record and marks the bones that IK moves. It needs LoadBones
// complete. Without IK records it leaves at once, which is enough because the marks are already
// zero.
bool BuildIkList(PmdReader& r) {
  if (r.IkCount == 0) return true;
  r.IkRecords = static_cast<PmdLoadIk*>(TrackedAlloc(sizeof(PmdLoadIk) * r.IkCount, __FILE__, __LINE__));
  if (r.IkRecords == nullptr) return Fail(u"読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました\n");
  const uint8_t* record = r.Iks;
  // Records differ in length, so the step reads the link count of the record just handled.
  for (uint32_t i = 0; i < r.IkCount; ++i, record += 11 + 2 * record[4]) {
    PmdLoadIk& ik = r.IkRecords[i];
    ik.Record = record;
    ik.IkBone = &r.LoadBones[U16(record)];
    ik.TargetBone = &r.LoadBones[U16(record + 2)];
    ik.LinkCount = record[4];
    ik.Iterations = U16(record + 5);
    ik.LimitAngle = F32(record + 7);
    ik.Unused = 0;
    ik.Links = record + 11;
    ik.Prev = ik.Next = nullptr;
    ik.Knee = (ik.IkBone->Knee || ik.TargetBone->Knee) ? 1 : 0;
    // The chain's target and links count as moved by IK; the IK bone itself is not marked by its
    // own record.
    ik.TargetBone->IkDriven = 1;
    for (int l = 0; l < ik.LinkCount; ++l) {
      PmdLoadBone& link = r.LoadBones[U16(ik.Links + 2 * l)];
      link.IkDriven = 1;
      if (link.Knee) ik.Knee = 1;
    }
    // The function passed along gives the first link's bone number, or 0 for a chain without
    // links, whose Links pointer already stands at whatever follows the record.
    ModelLoader_InsertIk(&r.IkList, &ik,
                         [](const PmdLoadIk* x) { return x->LinkCount > 0 ? static_cast<uint32_t>(U16(x->Links)) : 0u; });
  }
  // Runs only after all chains have set their marks, since a parent may be driven by the last
  // record. Just the direct parent is looked at: the child of a driven bone is marked, a
  // grandchild is not.
  for (uint32_t i = 0; i < r.BoneCount; ++i) {
    PmdLoadBone& lb = r.LoadBones[i];
    if (lb.IkDriven) continue;
    ReadModelFrame* parent = lb.Frame->Parent;
    if (parent != nullptr && parent->LoaderData != nullptr && static_cast<PmdLoadBone*>(parent->LoaderData)->IkDriven)
      lb.ParentDriven = 1;
  }
  return true;
}

// Mode 1 skips physics altogether. The other modes fill the working arrays in r.Physics, and modes
// from 2 up also write bodies and joints into the model. Mode 0 stops after the arrays, which then
// go to the motion step at the end of the load.
bool BuildPhysics(PmdReader& r) {
  const ModelLoadSettings& settings = r.Source->Settings;
  if (settings.PhysicsMode == 1 || r.Bodies == nullptr || r.BodyCount == 0) return true;
  PmdBakePhysics& p = r.Physics;
  std::memset(&p, 0, sizeof(p));
  p.Bodies = static_cast<PmdBakeBody*>(TrackedAllocAligned(sizeof(PmdBakeBody) * r.BodyCount, alignof(PmdBakeBody), __FILE__, __LINE__));
  if (p.Bodies == nullptr) return Fail(u"物理演算情報配列を格納するメモリ領域の確保に失敗しました\n");
  p.BodyCount = static_cast<int32_t>(r.BodyCount);
  const WCHAR* centre = ModelLoader_CentreBoneName();
  for (uint32_t i = 0; i < r.BodyCount; ++i) {
    const uint8_t* record = r.Bodies + i * kBodyBytes;
    PmdBakeBody& body = p.Bodies[i];
    body.FileBody = record;
    std::memcpy(body.Name, record, 20);
    body.Name[20] = 0;
    // Keeps the number as the file has it, 0xFFFF included. The bone chosen in its place is found
    // only through body.Bone.
    body.BoneNumber = U16(record + 20);
    uint32_t bone = body.BoneNumber;
    if (bone == kNone) {
      // A body without a bone goes to the centre bone, or to bone 0.
      bone = 0;
      for (uint32_t b = 0; b < r.BoneCount; ++b)
        if (ModelLoader_WideEqual(r.LoadBones[b].Frame->NameW, centre)) {
          bone = b;
          break;
        }
    }
    if (bone >= r.BoneCount) return BadIndex(u"剛体のボーン");  // no bone at all
    body.Bone = &r.LoadBones[bone];
    body.Shape = record[25];
    body.PhysicsType = record[82];
    body.Bone->HasRigidBody = 1;
    // When several bodies hang on one bone, the last in file order leaves its number here.
    body.Bone->RigidBodyNumber = static_cast<int32_t>(i);
    body.Bone->PhysicsAnimDone = 0;
    body.Centre = ModelLoader_WideEqual(body.Bone->Frame->NameW, centre) ? 1 : 0;
  }
  if (r.JointCount != 0) {
    p.Joints = static_cast<PmdBakeJoint*>(TrackedAlloc(sizeof(PmdBakeJoint) * r.JointCount, __FILE__, __LINE__));
    if (p.Joints == nullptr) return Fail(u"物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました\n");
    // Joint records are copied, whereas a body keeps only a pointer to its record in the image.
    for (uint32_t j = 0; j < r.JointCount; ++j) std::memcpy(p.Joints[j].Record, r.Joints + j * kJointBytes, kJointBytes);
    p.JointCount = static_cast<int32_t>(r.JointCount);
  }
  // Set once both arrays are complete. The caller tests it before handing the physics to the
  // motion step.
  p.Built = 1;
  if (settings.PhysicsMode < 2) return true;
  for (uint32_t i = 0; i < r.BodyCount; ++i) {
    const PmdBakeBody& body = p.Bodies[i];
    PmxFileRigidBody f;
    ModelLoader_DecodePmdBody(body.FileBody, &f);
    ReadModelPhysicsBody* out = ReadModel_NewPhysicsBody(r.Model, body.Name, body.Bone->Frame);
    if (out == nullptr) return Fail(u"物理計算用剛体情報の追加に失敗しました\n");
    out->Group = f.Group;
    out->CollisionMask = f.NoCollisionMask;
    out->ShapeKind = f.Shape;
    out->Size = f.Size;
    out->Position = f.Position;
    Vector3F rotation = f.Rotation;
    // An angle that is infinite or not a number becomes 0, each axis on its own, so the other two
    // keep their values.
    if (!std::isfinite(rotation.x)) rotation.x = 0.0f;
    if (!std::isfinite(rotation.y)) rotation.y = 0.0f;
    if (!std::isfinite(rotation.z)) rotation.z = 0.0f;
    out->Rotation = rotation;
    out->Mass = f.Mass;
    out->LinearDamping = f.LinearDamping;
    out->AngularDamping = f.AngularDamping;
    out->Restitution = f.Restitution;
    out->Friction = f.Friction;
    out->Kind = f.PhysicsMode;
    out->FrameBound = body.Centre;
  }
  for (uint32_t j = 0; j < r.JointCount; ++j) {
    const uint8_t* record = p.Joints[j].Record;
    Name name(record, 20);
    PmxFileJoint f;
    ModelLoader_DecodePmdJoint(record, &f);
    ReadModelPhysicsJoint* out = ReadModel_NewPhysicsJoint(r.Model, name.Text);
    if (out == nullptr) return Fail(u"物理計算用剛体接合情報の追加に失敗しました\n");
    out->BodyA = f.BodyA;
    out->BodyB = f.BodyB;
    out->Position = f.Position;
    out->Rotation = f.Rotation;
    out->TranslateMin = f.TranslateMin;
    out->TranslateMax = f.TranslateMax;
    out->RotateMin = f.RotateMin;
    out->RotateMax = f.RotateMax;
    out->SpringTranslate = f.SpringTranslate;
    out->SpringRotate = Vector3F{f.SpringRotate.x * 3.1415927f / 180.0f, f.SpringRotate.y * 3.1415927f / 180.0f,
                                 f.SpringRotate.z * 3.1415927f / 180.0f};
  }
  return true;
}

// The file's name serves as both the name and the path of the texture. Only the reverse flag
// differs between callers: 1 for toon textures, 0 for colour and sphere textures.
ReadModelTexture* AddTexture(PmdReader& r, const char* path, uint8_t reverse) {
  return ReadModel_NewTexture(r.Model, path, path, nullptr, 0, 0.1f, 1, reverse, 1, 0);
}

// Materials own consecutive runs of faces in file order, so nextFace must advance through all of
// them in sequence. Every record becomes a model material, but only those with faces enter the
// mesh's list.
bool BuildMaterials(PmdReader& r, ReadModelMesh* mesh) {
  uint32_t nextFace = 0;
  for (uint32_t i = 0; i < r.MaterialCount; ++i) {
    const uint8_t* m = r.Materials + i * kMaterialBytes;
    char name[32];
    std::snprintf(name, sizeof(name), "Mat_%d", static_cast<int>(i));
    ReadModelMaterial* out = ReadModel_NewMaterial(r.Model, name);
    if (out == nullptr) {
      LogPrintfUtf16(u"%sNo.%d の Material オブジェクトの追加に失敗しました\n", kPrefix, static_cast<int>(i));
      return false;
    }
    out->Type = 2;
    out->Diffuse = ColorF{F32(m), F32(m + 4), F32(m + 8), F32(m + 12)};
    out->Power = F32(m + 16);
    out->Specular = ColorF{F32(m + 20), F32(m + 24), F32(m + 28), 0.0f};
    out->Ambient = ColorF{F32(m + 32), F32(m + 36), F32(m + 40), 0.0f};
    // Toon numbers past the ten entries of the list count as none.
    const uint8_t toon = m[44];
    char toonName[128] = "toon0.bmp";
    // Number 3 reads bytes 300 to 399 of the list. The default name stays when the number is past
    // the list or the file has no list. Anything from a '*' on is cut off the entry.
    if (toon < 10 && r.ToonList != nullptr) {
      Name entry(r.ToonList + 100 * toon, 100);
      char* star = std::strchr(entry.Text, '*');
      if (star != nullptr) *star = 0;
      std::memcpy(toonName, entry.Text, sizeof(toonName));
    }
    ReadModelTexture* toonTexture = AddTexture(r, toonName, 1);
    if (toonTexture == nullptr) {
      LogPrintfUtf16(u"%sNo.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました\n", kPrefix, static_cast<int>(i));
      return false;
    }
    toonTexture->AddressModeU = toonTexture->AddressModeV = 3;
    out->DiffuseGradTexture = toonTexture;
    out->DiffuseGradBlendType = 2;
    out->SpecularGradTextureIndex = -1;
    out->SpecularGradBlendType = 1;
    // The edge: 0.01 in the model's units, at least 1.1 pixels on the screen.
    if (m[45] != 0) {
      out->OutlineDotWidth = 1.1f;
      out->OutlineWidth = 0.01f;
    }
    const uint32_t count = U32(m + 46);
    if (count != 0) {
      const uint32_t faces = (count - 1) / 3 + 1;
      // The index is the slot this material takes in mesh->Materials at the end of the loop body,
      // not its file number. With index counts 6, 0 and 3, faces 0 and 1 get slot 0 and face 2
      // gets slot 1, which is file material 2. MaterialCount must therefore not change between
      // here and there.
      for (uint32_t f = 0; f < faces; ++f) mesh->Faces[nextFace + f].MaterialIndex = static_cast<int32_t>(mesh->MaterialCount);
      nextFace += faces;
    }
    // One field can name a texture, a sphere map or both. "a.bmp*b.spa" gives texture "a.bmp" and
    // sphere "b.spa"; "b.sph" alone gives only a sphere; "a.bmp" only a texture. The extension
    // test is case-sensitive. At most 20 characters come in, so the 32-byte buffers are large
    // enough.
    Name file(m + 50, 20);
    if (file.Text[0] != 0) {
      char texture[32] = "", sphere[32] = "";
      int sphereBlend = 2;
      const char* text = file.Text;
      const char* stop = text;
      while (*stop != 0 && *stop != '.' && *stop != '*') ++stop;
      if (*stop == '.' && (std::strncmp(stop + 1, "sph", 3) == 0 || std::strncmp(stop + 1, "spa", 3) == 0)) {
        // Ends the name right after the three letters of the extension, so "b.sph*x" is taken as
        // "b.sph".
        const size_t length = static_cast<size_t>(stop + 4 - text);
        std::memcpy(sphere, text, length);
        sphere[length] = 0;
        // stop is at the dot, so stop[3] is the last letter of the extension: 'a' for spa selects
        // blend type 1, 'h' for sph type 2.
        sphereBlend = stop[3] == 'a' ? 1 : 2;
      } else {
        const char* star = std::strchr(text, '*');
        const size_t length = star != nullptr ? static_cast<size_t>(star - text) : std::strlen(text);
        std::memcpy(texture, text, length);
        texture[length] = 0;
        if (star != nullptr) {
          std::snprintf(sphere, sizeof(sphere), "%s", star + 1);
          const size_t total = std::strlen(text);
          // The last letter of the whole field decides in the same way, since the sphere's name
          // stands at the end. The field is known not to be empty, so total is at least 1.
          sphereBlend = text[total - 1] == 'a' ? 1 : 2;
        }
      }
      if (texture[0] != 0) {
        ReadModelTexture* t = AddTexture(r, texture, 0);
        if (t == nullptr) {
          LogPrintfUtf16(u"%sNo.%d の テクスチャオブジェクトの作成に失敗しました\n", kPrefix, static_cast<int>(i));
          return false;
        }
        out->DiffuseTextureCount = 1;
        out->DiffuseTextures[0] = t;
      }
      if (sphere[0] != 0) {
        ReadModelTexture* t = AddTexture(r, sphere, 0);
        if (t == nullptr) {
          LogPrintfUtf16(u"%sNo.%d の スフィアマップテクスチャオブジェクトの作成に失敗しました\n", kPrefix,
                         static_cast<int>(i));
          return false;
        }
        out->SphereMapTexture = t;
        out->SphereMapBlendType = sphereBlend;
      }
    }
    if (count != 0) {
      if (mesh->MaterialCount >= static_cast<uint32_t>(KV_READMODEL_MESH_MATERIALS))
        return Fail(u"面を持つマテリアルの数が対応数を超えています\n");
      // Fills the slot that the faces above were already given.
      mesh->Materials[mesh->MaterialCount++] = out;
    }
  }
  return true;
}

// Splits the vertices of the base skin off into a skin mesh and makes one shape for each further
// skin. With fewer than two skins, or an empty base, there is nothing to move and the mesh stays
// whole. It runs after BuildMaterials, so the faces being split already carry their material
// numbers.
bool BuildSkins(PmdReader& r, ReadModelFrame* meshFrame, ReadModelMesh* mesh) {
  if (r.SkinCount < 2) return true;
  const uint8_t* base = r.Skins;
  const uint32_t baseCount = U32(base + 20);
  if (baseCount == 0) return true;
  std::vector<int32_t> vertices(baseCount);
  // Maps a base skin entry to its mesh vertex. Duplicates stay in this table because later skins
  // refer to entries by position: entries 5, 9, 5 keep three elements here, while unique gets only
  // 5 and 9.
  for (uint32_t e = 0; e < baseCount; ++e) vertices[e] = static_cast<int32_t>(U32(base + 25 + 16ull * e));
  // A vertex named twice by the base skin keeps its first skin-mesh number.
  std::vector<int32_t> unique;
  std::vector<uint8_t> seen(r.VertexCount, 0);
  for (int32_t v : vertices)
    if (!seen[v]) {
      seen[v] = 1;
      unique.push_back(v);
    }
  if (ModelLoader_SplitMorphMesh(r.Model, meshFrame, mesh, static_cast<int>(r.MaterialCount), unique.data(),
                                 static_cast<int>(unique.size()), kPrefix, &r.Split) < 0)
    return false;
  ReadModelMesh* skinMesh = r.Split.SkinMesh;
  // Skips the base record, whose length depends on its own entry count, to reach skin 1.
  const uint8_t* skin = base + 25 + 16ull * baseCount;
  for (uint32_t s = 1; s < r.SkinCount; ++s) {
    const uint32_t n = U32(skin + 20);
    Name name(skin, 20);
    ReadModelShape* shape = ReadModel_NewShape(r.Model, name.Text, meshFrame);
    if (shape == nullptr) return Fail(u"シェイプオブジェクトの追加に失敗しました\n");
    shape->Mesh = skinMesh;
    shape->HasNormals = 0;
    shape->VertexCount = static_cast<int32_t>(n);
    shape->Vertices = static_cast<ReadModelShapeVertex*>(
        ModelAllocChain_Alloc(sizeof(ReadModelShapeVertex) * (n == 0 ? 1 : n), &r.Model->AllocChain, nullptr, 0));
    if (shape->Vertices == nullptr) return Fail(u"シェイプ頂点データを格納するメモリ領域の確保に失敗しました\n");
    for (uint32_t e = 0; e < n; ++e) {
      const uint8_t* entry = skin + 25 + 16ull * e;
      const uint32_t i = U32(entry);
      // Three steps lead to the vertex: the skin's number picks a base entry, that entry names a
      // mesh vertex, and VertexNew gives its number in the skin mesh.
      const int32_t vertex = r.Split.VertexNew[vertices[i]];
      const Vector3F basePosition = V3(base + 25 + 16ull * i + 4);
      const Vector3F offset = V3(entry + 4);
      const Vector3F at = skinMesh->Positions[vertex];
      shape->Vertices[e].PositionIndex = vertex;
      // The file's offset counts from the base skin's position, the shape's from the vertex as it
      // is in the mesh. With base y 10.0, offset 0.5 and the mesh vertex at 10.1, the shape stores
      // 0.4. If both positions agree, the offset is kept apart from rounding.
      shape->Vertices[e].Position = Vector3F{basePosition.x + offset.x - at.x, basePosition.y + offset.y - at.y,
                                             basePosition.z + offset.z - at.z};
    }
    skin += 25 + 16ull * n;
  }
  return true;
}

// Runs after success and after failure at any stage, so each pointer may still be null. The
// samples hang on the bones and must be freed before LoadBones itself.
void CleanUp(PmdReader& r) {
  ModelLoader_FreeMorphSplit(&r.Split);
  if (r.LoadBones != nullptr) {
    for (uint32_t i = 0; i < r.BoneCount; ++i) {
      TrackedFree(r.LoadBones[i].PhysicsMatrixSamples);
      TrackedFree(r.LoadBones[i].MovedMatrixSamples);
    }
    TrackedFree(r.LoadBones);
  }
  TrackedFree(r.IkRecords);
  TrackedFree(r.Physics.Bodies);
  TrackedFree(r.Physics.Joints);
  r.LoadBones = nullptr;
  r.IkRecords = nullptr;
  r.Physics.Bodies = nullptr;
  r.Physics.Joints = nullptr;
}

bool IsPmd(const ModelLoadSource* source) {
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  // The size is tested first so that the comparison never reads beyond a shorter image.
  return image != nullptr && source->FileSize >= 3 && std::memcmp(image, "Pmd", 3) == 0;
}

}  // namespace

const WCHAR* ModelLoader_KneeBoneName() { return u"ひざ"; }

// Fills the model from the image and returns 0, -1 after a logged message, or -2 when the image
// does not begin as a PMD. After a failure the model may be partly filled, and releasing it
// remains the caller's job.
int ModelLoader_ReadPmdModel(const ModelLoadSource* source, ReadModel* model) {
  if (!IsPmd(source)) return -2;
  const auto* image = static_cast<const uint8_t*>(source->FileImage);
  const uint64_t size = static_cast<uint64_t>(source->FileSize);
  // The float 1.0 as its four little-endian bytes; only this exact pattern is accepted.
  static const uint8_t kVersion[4] = {0x00, 0x00, 0x80, 0x3F};
  if (size < 7 || std::memcmp(image + 3, kVersion, 4) != 0) {
    Fail(u"バージョン１．０以外は読み込めません\n");
    return -1;
  }
  model->DrawByMaterialOrder = 1;
  model->TranslucentDoubleSided = 1;
  model->ReverseWinding = 0;
  // Set before any frame is made, because names reach the model as the file's raw bytes, while the
  // knee and centre bone tests read the wide names.
  model->NarrowEncoding = KV_ENCODING_SHIFTJIS;
  model->AlwaysMakeNormals = 0;
  // Names the caller has already put into the model are kept.
  if (model->FilePath == nullptr) model->FilePath = ModelLoader_CopyWide(source->FilePath);
  if (model->FileName == nullptr) model->FileName = ModelLoader_CopyWide(source->ModelName);
  PmdReader r{};
  r.Source = source;
  r.Model = model;
  r.Image = image;
  r.Size = size;
  // LocateSections starts reading right behind the header and depends on this test.
  if (size < kHeaderBytes) {
    Fail(u"ファイルのデータが途中で終わっています\n");
    return -1;
  }
  ReadModelFrame* meshFrame = nullptr;
  ReadModelMesh* mesh = nullptr;
  int result = -1;
  // The order is fixed: sections, then index checks, then frames, which the mesh, IK and physics
  // stages all need. The chain stops at the first stage that fails, and that stage has already
  // logged its message.
  if (LocateSections(r) && CheckIndices(r) && BuildFrames(r, &meshFrame) && BuildMesh(r, meshFrame, &mesh) &&
      BuildIkList(r) && BuildPhysics(r) && BuildMaterials(r, mesh) && BuildSkins(r, meshFrame, mesh)) {
    // Motions come last, with the bones, IK list and bodies complete, and before CleanUp frees
    // them. The physics is handed over only in mode 0.
    ModelLoader_RunPmdMotions(source, model, r.LoadBones, static_cast<int>(r.BoneCount), r.IkList,
                              (r.Physics.Built && source->Settings.PhysicsMode == 0) ? &r.Physics : nullptr);
    result = 0;
  }
  CleanUp(r);
  return result;
}

// Reads into a temporary model and converts it to a model base. An image of another kind gives -1
// without a message. The temporary model is released whether the reading and conversion worked or
// not.
int ModelLoader_ReadPmd(const ModelLoadSource* source, int async) {
  if (!IsPmd(source)) return -1;
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  int result = ModelLoader_ReadPmdModel(source, model.get());
  if (result == 0)
    result = ReadModel_ConvertToModelBase(&source->Settings, model.get(), source->Folder, source->FileCallbacks, async);
  else
    result = -1;
  ReadModel_Release(model.get());
  return result < 0 ? -1 : result;
}

// name 20, bone 2, group 1, mask 2, shape 1, size, position, rotation (12
// each), mass, linear and angular damping, restitution, friction (4 each),
// physics type 1.
void ModelLoader_DecodePmdBody(const uint8_t* f, PmxFileRigidBody* out) {
  *out = PmxFileRigidBody{};
  const uint16_t bone = U16(f + 20);
  // "No bone" becomes -1; all other numbers, 0 to 65534, are kept as they are.
  out->Bone = bone == 0xFFFF ? -1 : bone;
  out->Group = f[22];
  out->NoCollisionMask = U16(f + 23);
  out->Shape = f[25];
  out->Size = V3(f + 26);
  out->Position = V3(f + 38);
  out->Rotation = V3(f + 50);
  out->Mass = F32(f + 62);
  out->LinearDamping = F32(f + 66);
  out->AngularDamping = F32(f + 70);
  out->Restitution = F32(f + 74);
  out->Friction = F32(f + 78);
  // The last byte of the record: offset 82 plus 1 makes the 83 bytes of kBodyBytes.
  out->PhysicsMode = f[82];
}

// name 20, bodies 4 + 4 (unsigned: numbers from 2^31 up come out negative),
// position, rotation, linear limits, angular limits, linear and angular
// springs (12 each; angular springs per degree).
void ModelLoader_DecodePmdJoint(const uint8_t* f, PmxFileJoint* out) {
  *out = PmxFileJoint{};
  out->BodyA = static_cast<int32_t>(U32(f + 20));
  out->BodyB = static_cast<int32_t>(U32(f + 24));
  out->Position = V3(f + 28);
  out->Rotation = V3(f + 40);
  out->TranslateMin = V3(f + 52);
  out->TranslateMax = V3(f + 64);
  out->RotateMin = V3(f + 76);
  out->RotateMax = V3(f + 88);
  out->SpringTranslate = V3(f + 100);
  // Eight vectors of 12 bytes from offset 28 on end at 28 + 96 = 124, which is kJointBytes.
  out->SpringRotate = V3(f + 112);
}
