// Korvan: the conversion of a ReadModel into a model base, up to the point
// where the model base is laid out: the folder, the key pass, shape tables,
// the default material, the per-mesh passes, the checks of every index the
// readers handed in, the bone analysis and the planning of triangle lists,
// and the frame counts that size the model base.
#include <cmath>
#include <cstring>
#include <vector>

#include "KvCharDefault.h"
#include "KvLog.h"
#include "KvModelReadModel.h"

namespace {

// WCHAR is a 16-bit unit here, as FrameName returns a u"" literal through it, so this comes to
// 1538 units, terminator included.
constexpr int kFolderBufferUnits = 3076 / sizeof(WCHAR);
constexpr int kRigidVertexBytes = 32, kFourBoneVertexBytes = 48, kEightBoneVertexBytes = 64;

// Hangs the block on the model's AllocChain, which is why the error paths below return without
// freeing. AnalyseBones and PlanMesh count up in these blocks without clearing them, so they rely
// on zero-filled memory.
void* ConvertAlloc(ReadModel* model, uint64_t size, int line) {
  return ModelAllocChain_Alloc(size, &model->AllocChain, "KvModelRead", line);
}

// Logs and hands back -1, so a caller can report and leave in one return statement.
int Fail(const char16_t* message) {
  LogWriteUtf16(message);
  return -1;
}

// Rounds three indices per triangle up to whole lists of 65500: 21833 triangles (65499 indices)
// give 1, 21834 (65502) give 2, and 0 triangles give 0.
int ListsFor(int64_t triangles) { return static_cast<int>((3 * triangles + 65499) / 65500); }

// A 32-byte base plus 8 bytes per bone, rounded up to 16: 9 bones make 104, stored as 112. With 0
// bones it is 32.
int FreeBoneVertexBytes(int bones) { return (8 * bones + 47) & ~15; }

// Stands in an empty string for a missing frame or name, so the %s in the log calls is not handed
// a null pointer.
const WCHAR* FrameName(const ReadModelFrame* frame) {
  return frame != nullptr && frame->NameW != nullptr ? frame->NameW : u"";
}

// Every index a reader handed in, against the arrays it indexes.
int CheckMeshIndices(ReadModel* model, ReadModelMesh* mesh, bool afterPasses) {
  // Tested first because the messages below, and the planning later, go through mesh->Frame.
  if (mesh->Frame == nullptr)
    return Fail(u"Read Model Convert Error : フレームに属していないメッシュがあります\n");
  if (mesh->FaceCount > 0 && mesh->Faces == nullptr) {
    LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d に面の配列がありません\n",
                   FrameName(mesh->Frame), mesh->Index);
    return -1;
  }
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    // Short faces are tolerated before the passes, since triangulation drops them, but are an
    // error afterwards, when PlanMesh takes CornerCount - 2 as the triangle count. The capacity
    // test bounds the reads of the per-corner index arrays below.
    if ((afterPasses && face.CornerCount < 3) || face.CornerCount > face.CornerCapacity) {
      LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d の面 %u の頂点数 %u が不正です\n",
                     FrameName(mesh->Frame), mesh->Index, f, face.CornerCount);
      return -1;
    }
    if (face.CornerCount < 3) continue;  // dropped by the triangulation
    // Each range test rejects negatives before the cast, since a negative number cast to unsigned
    // would turn into a huge one. The material number later picks an entry of mesh->Plans without
    // another test.
    if (face.MaterialIndex < 0 || static_cast<uint32_t>(face.MaterialIndex) >= mesh->MaterialCount) {
      LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d の面 %u のマテリアル番号 %d が範囲外です\n",
                     FrameName(mesh->Frame), mesh->Index, f, face.MaterialIndex);
      return -1;
    }
    for (uint32_t c = 0; c < face.CornerCount; ++c) {
      // Stays null while the corner is good; otherwise it names the first kind of index found bad.
      // Normal indices are tested only after the passes, because a mesh may arrive without normals
      // and get them there. Colours are tested only if the mesh has some.
      const char16_t* what = nullptr;
      int value = 0;
      if (face.PositionIndices[c] < 0 || static_cast<uint32_t>(face.PositionIndices[c]) >= mesh->PositionCount) {
        what = u"座標";
        value = face.PositionIndices[c];
      } else if (afterPasses &&
                 (face.NormalIndices[c] < 0 || static_cast<uint32_t>(face.NormalIndices[c]) >= mesh->NormalCount)) {
        what = u"法線";
        value = face.NormalIndices[c];
      } else if (mesh->ColorCount > 0 &&
                 (face.ColorIndices[c] < 0 || static_cast<uint32_t>(face.ColorIndices[c]) >= mesh->ColorCount)) {
        what = u"頂点カラー";
        value = face.ColorIndices[c];
      } else {
        for (int set = 0; set < KV_READMODEL_UV_SETS && what == nullptr; ++set) {
          // A set without coordinates is not in use, so its indices are not looked at.
          if (mesh->UVCount[set] == 0) continue;
          int uv = face.UVIndices[set][c];
          if (uv < 0 || static_cast<uint32_t>(uv) >= mesh->UVCount[set]) {
            what = u"テクスチャ座標";
            value = uv;
          }
        }
      }
      if (what != nullptr) {
        LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d の面 %u の%s番号 %d が範囲外です\n",
                       FrameName(mesh->Frame), mesh->Index, f, what, value);
        return -1;
      }
    }
  }
  for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
    const ReadModelSkinWeight* weight = mesh->SkinWeights[w];
    // FrameIndex must name an existing frame, so a link that matched none, such as -1, fails the
    // conversion here.
    bool badFrame = weight == nullptr || weight->FrameIndex < 0 || weight->FrameIndex >= model->FrameCount;
    if (badFrame) {
      LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました\n",
                     FrameName(mesh->Frame));
      return -1;
    }
    // A weight with no entries may have a null array; the array is needed only when Count is above
    // zero.
    if (weight->Count < 0 || (weight->Count > 0 && weight->Entries == nullptr)) {
      LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d のスキンウエイト %u の数 %d が不正です\n",
                     FrameName(mesh->Frame), mesh->Index, w, weight->Count);
      return -1;
    }
    for (int e = 0; e < weight->Count; ++e) {
      // AnalyseBones uses this number directly to index WeightStart and the position bit table, so
      // it has to be in range by then.
      int position = weight->Entries[e].PositionIndex;
      if (position < 0 || static_cast<uint32_t>(position) >= mesh->PositionCount) {
        LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d のスキンウエイト %u の座標番号 %d が範囲外です\n",
                       FrameName(mesh->Frame), mesh->Index, w, position);
        return -1;
      }
    }
  }
  return 0;
}

// Checks the links that do not depend on the mesh passes: shapes, joints, animations and bodies.
// It has to run before the shape tables are filled, because those writes are indexed by the
// positions tested here.
int CheckModelIndices(ReadModel* model) {
  for (ReadModelShape* shape = model->FirstShape; shape != nullptr; shape = shape->Next) {
    bool bad = shape->Mesh == nullptr || shape->VertexCount < 0 || (shape->VertexCount > 0 && shape->Vertices == nullptr);
    // Testing !bad first keeps the loop from reading Vertices or Mesh when the line above found
    // one of them null, and stops at the first bad position.
    for (int v = 0; !bad && v < shape->VertexCount; ++v) {
      int position = shape->Vertices[v].PositionIndex;
      bad = position < 0 || static_cast<uint32_t>(position) >= shape->Mesh->PositionCount;
    }
    if (bad) {
      LogPrintfUtf16(u"Read Model Convert Error : シェイプ %d の対象メッシュか頂点番号が不正です\n", shape->Index);
      return -1;
    }
  }
  for (ReadModelPhysicsJoint* joint = model->FirstPhysicsJoint; joint != nullptr; joint = joint->Next) {
    // Both ends of a joint must be real bodies; a joint with one end left open as -1 is refused.
    if (joint->BodyA < 0 || joint->BodyA >= model->PhysicsBodyCount || joint->BodyB < 0 ||
        joint->BodyB >= model->PhysicsBodyCount) {
      LogPrintfUtf16(u"Read Model Convert Error : ジョイント %d の剛体番号 %d, %d が範囲外です\n", joint->Index,
                     joint->BodyA, joint->BodyB);
      return -1;
    }
  }
  for (ReadModelAnim* anim = model->FirstAnim; anim != nullptr; anim = anim->Next) {
    bool bad = anim->FrameIndex < 0 || anim->FrameIndex >= model->FrameCount;
    // The walk ends at the first negative key count. A key set with no keys passes.
    for (ReadModelAnimKeySet* keys = anim->FirstKeySet; keys != nullptr && !bad; keys = keys->NextInAnim)
      bad = keys->KeyCount < 0;
    if (bad) {
      LogPrintfUtf16(u"Read Model Convert Error : アニメーション %d のフレーム番号 %d かキーの数が不正です\n", anim->Index,
                     anim->FrameIndex);
      return -1;
    }
  }
  for (ReadModelPhysicsBody* body = model->FirstPhysicsBody; body != nullptr; body = body->Next) {
    if (body->Frame == nullptr) {
      LogPrintfUtf16(u"Read Model Convert Error : 剛体 %d にフレームがありません\n", body->Index);
      return -1;
    }
  }
  return 0;
}

// The per-mesh passes of the planning (stages 5.1 to 5.4).
int RunMeshPasses(const ModelLoadSettings* settings, ReadModel* model, ReadModelMesh* mesh) {
  // The order matters: triangulation removes the faces with under three corners, and normals and
  // tangents are made on the faces and positions that remain after the optional vertex merging.
  if (!ReadModel_TriangulateMesh(model, mesh)) return -1;
  if (settings->OptimizePositions && !ReadModel_OptimizeVertices(model, mesh)) return -1;
  bool makeNormals = false;
  // Normals are made when there are none, when the model demands it, or when the settings ask. The
  // settings' smoothing angle is stored in the frame beforehand, except under AlwaysMakeNormals,
  // where the frame keeps the angle it already has.
  if (mesh->NormalCount == 0) {
    if (!model->AlwaysMakeNormals && mesh->Frame != nullptr) mesh->Frame->SmoothingAngle = settings->SmoothingAngle;
    makeNormals = true;
  } else if (model->AlwaysMakeNormals) {
    makeNormals = true;
  } else if (settings->RecalcNormals) {
    if (mesh->Frame != nullptr) mesh->Frame->SmoothingAngle = settings->SmoothingAngle;
    makeNormals = true;
  }
  if (makeNormals) {
    if (!ReadModel_MakeNormals(model, mesh)) return -1;
    // Tangents are remade only along with the normals, and only if the first UV set has
    // coordinates.
    if (mesh->UVCount[0] > 0 && !ReadModel_MakeTangents(model, mesh)) return -1;
  }
  // Runs last, so whatever faces it adds go through the second index check and are counted by
  // PlanMesh like the others.
  if (settings->AddDegeneratePolygons && !ReadModel_AddDegenerateFaces(model, mesh)) return -1;
  return 0;
}

// Stage 5.6: which skin weights move each position and each face.
int AnalyseBones(ReadModel* model, ReadModelMesh* mesh) {
  const int weights = static_cast<int>(mesh->SkinWeightCount);
  // The extra element here and in the blocks below keeps the request above zero bytes for an empty
  // mesh, so a null result means failure.
  mesh->FaceKinds = static_cast<uint8_t*>(ConvertAlloc(model, mesh->FaceCount + 1, __LINE__));
  mesh->FaceBoneCounts = static_cast<uint16_t*>(ConvertAlloc(model, (mesh->FaceCount + 1) * 2ull, __LINE__));
  if (mesh->FaceKinds == nullptr || mesh->FaceBoneCounts == nullptr)
    return Fail(u"Read Model Convert Error : トライアングルタイプ配列格納用メモリの確保に失敗しました\n");
  // One entry per position, holding one bit per skin weight. A bit number is an index into
  // mesh->SkinWeights, not a frame number.
  if (BitSetTable_Init(&mesh->PositionBones, weights, static_cast<int>(mesh->PositionCount), &model->AllocChain) != 0)
    return Fail(u"Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました\n");
  // An upper bound: entries with no positive weight and repeated positions are counted too, so the
  // pair array can't overrun.
  uint64_t pairCount = 0;
  for (int j = 0; j < weights; ++j) pairCount += static_cast<uint64_t>(mesh->SkinWeights[j]->Count);
  // One block serves two arrays of PositionCount + 1 32-bit numbers, hence 8 bytes per element;
  // WeightFill is the second half.
  mesh->WeightStart = static_cast<uint32_t*>(ConvertAlloc(model, 8ull * (mesh->PositionCount + 1), __LINE__));
  mesh->WeightPairs = static_cast<ReadModelSkinWeightEntry*>(
      ConvertAlloc(model, sizeof(ReadModelSkinWeightEntry) * (pairCount + 1), __LINE__));
  if (mesh->WeightStart == nullptr || mesh->WeightPairs == nullptr)
    return Fail(u"Read Model Convert Error : 頂点へのボーンの影響値の情報を格納するメモリの確保に失敗しました\n");
  mesh->WeightFill = mesh->WeightStart + mesh->PositionCount + 1;
  if (BitSetTable_Init(&mesh->FaceBones, weights, static_cast<int>(mesh->FaceCount), &model->AllocChain) != 0)
    return Fail(u"Read Model Convert Error : 面へのボーンの影響に関するデータの初期化に失敗しました\n");

  // First half of a counting sort: the pairs of position p are counted in slot p + 1, so that the
  // running sum below turns counts into start offsets. Counts of 2, 0 and 3 leave 0, 2, 0, 3 and
  // then become 0, 2, 2, 5.
  for (int j = 0; j < weights; ++j)
    for (int e = 0; e < mesh->SkinWeights[j]->Count; ++e)
      if (mesh->SkinWeights[j]->Entries[e].Weight > 0.0f) ++mesh->WeightStart[mesh->SkinWeights[j]->Entries[e].PositionIndex + 1];
  for (uint32_t p = 0; p < mesh->PositionCount; ++p) mesh->WeightStart[p + 1] += mesh->WeightStart[p];
  for (int j = 0; j < weights; ++j) {
    const ReadModelSkinWeight* weight = mesh->SkinWeights[j];
    for (int e = 0; e < weight->Count; ++e) {
      const ReadModelSkinWeightEntry& entry = weight->Entries[e];
      // Must accept the same entries as the counting loop above, or pairs would spill into the
      // next position's range. Written as a negation, it also drops NaN.
      if (!(entry.Weight > 0.0f)) continue;
      const uint32_t p = static_cast<uint32_t>(entry.PositionIndex);
      BitSetTable_SetBit(&mesh->PositionBones, entry.PositionIndex, j);
      // In these pairs PositionIndex holds the skin weight number j, not a position. Since j only
      // rises, a repeat from the same skin weight can only be the last pair written. A repeat
      // leaves a slot unused, so WeightFill gives the number of valid pairs, not the distance to
      // the next start.
      ReadModelSkinWeightEntry* pairs = mesh->WeightPairs + mesh->WeightStart[p];
      uint32_t& fill = mesh->WeightFill[p];
      // A skin weight that names a position twice: its later weight counts.
      if (fill > 0 && pairs[fill - 1].PositionIndex == j) pairs[fill - 1].Weight = entry.Weight;
      else pairs[fill++] = ReadModelSkinWeightEntry{j, entry.Weight};
    }
  }
  const int entryBytes = mesh->PositionBones.BytesPerEntry;
  uint8_t stackBuffer[512 + 1];
  // Entries of up to 513 bytes use the stack; larger ones take a single chained block, reused for
  // each face.
  uint8_t* buffer = entryBytes <= static_cast<int>(sizeof(stackBuffer))
                        ? stackBuffer
                        : static_cast<uint8_t*>(ConvertAlloc(model, entryBytes, __LINE__));
  if (buffer == nullptr)
    return Fail(u"Read Model Convert Error : 面へのボーンの影響に関するデータの初期化に失敗しました\n");
  // Each position's bone count, counted once rather than at every corner.
  std::vector<uint16_t> positionBoneCounts(mesh->PositionCount);
  for (uint32_t p = 0; p < mesh->PositionCount; ++p)
    positionBoneCounts[p] = static_cast<uint16_t>(
        CountBitsInBytes(mesh->PositionBones.Entries + static_cast<uint64_t>(p) * entryBytes, entryBytes));
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    std::memset(buffer, 0, entryBytes);
    int largest = 0;
    for (uint32_t c = 0; c < face.CornerCount; ++c) {
      // Merges the bones of the corners, so the face ends up with the union of their sets.
      BitSetTable_OrIntoBuffer(&mesh->PositionBones, face.PositionIndices[c], buffer);
      int count = positionBoneCounts[static_cast<uint32_t>(face.PositionIndices[c])];
      if (count > largest) largest = count;
    }
    buffer[entryBytes - 1] = 1;
    BitSetTable_WriteEntry(&mesh->FaceBones, static_cast<int>(f), buffer);
    int bones = CountBitsInBytes(buffer, entryBytes);
    mesh->FaceBoneCounts[f] = static_cast<uint16_t>(bones);
    // The kind follows the most heavily weighted corner, not the union over the face: corner
    // counts of 2, 3 and 5 give kind 2. Kinds 1 and 2 match the vertex sizes for four and eight
    // bones, kind 3 the size that grows with the bone count.
    mesh->FaceKinds[f] = largest == 0 ? 0 : largest <= 4 ? 1 : largest <= 8 ? 2 : 3;
  }
  return 0;
}

// Which bones each planned list of one kind of one plan holds, a bit per
// skin weight: the same answers as a walk of the list's bones, without it.
struct PlanBoneSets {
  int words = 0;                               // 64-bit words per list
  std::vector<std::vector<uint64_t>> perKind;  // [plan * 3 + kind]: lists x words

  // Grows the storage to listCount lists, new ones starting empty. Growth can move the vector's
  // data, so a pointer from an earlier call must not be kept across a later call for the same plan
  // and kind.
  uint64_t* List(int plan, int kind, int list, int listCount) {
    std::vector<uint64_t>& sets = perKind[static_cast<size_t>(plan) * 3 + kind];
    const size_t need = static_cast<size_t>(listCount) * words;
    if (sets.size() < need) sets.resize(need, 0);
    return sets.data() + static_cast<size_t>(list) * words;
  }
};

// Bone 70 is bit 6 of word 1. The caller keeps bone below the number of skin weights, which sizes
// the set.
bool SetHasBone(const uint64_t* set, uint16_t bone) { return (set[bone >> 6] >> (bone & 63)) & 1; }

// Places one face of kind 1 or 2 into a planned list of its material's plan.
int PlaceFace(ReadModelMesh* mesh, uint32_t faceIndex, int maxBones, const uint16_t* bones, int boneCount,
              PlanBoneSets& sets) {
  const ReadModelFace& face = mesh->Faces[faceIndex];
  const int kind = mesh->FaceKinds[faceIndex];
  const int triangles = face.TriangleCount;
  TriangleListPlan& plan = mesh->Plans[face.MaterialIndex];
  // This test and the next refuse a face that even an empty list could not take. Without them the
  // loop below would open lists up to the limit and never place the face.
  if (boneCount > maxBones) {
    LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d の面 %u は %d 個のボーンの影響を受けていますが、一つのトライアングルリストに入るボーンは %d 個までです\n",
                   FrameName(mesh->Frame), mesh->Index, faceIndex, boneCount, maxBones);
    return -1;
  }
  if (static_cast<int64_t>(triangles) * 3 >= KV_READMODEL_LIST_INDEX_LIMIT) {
    LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d の面 %u は三角形 %d 個で一つのトライアングルリストに入りません\n",
                   FrameName(mesh->Frame), mesh->Index, faceIndex, triangles);
    return -1;
  }
  TriangleListPlanList* lists = plan.Lists[kind];
  // A reference, so opening a list below updates the plan itself, from which PlanMesh later takes
  // its list total.
  int32_t& listCount = plan.ListCounts[kind];
  auto fits = [&](const TriangleListPlanList& list) {
    // The comparison is strict, so a list stays below the limit and never reaches it. The 64-bit
    // sum avoids overflow.
    return (static_cast<int64_t>(list.TriangleCount) + triangles) * 3 < KV_READMODEL_LIST_INDEX_LIMIT;
  };
  auto accept = [&](int index) {
    lists[index].TriangleCount += triangles;
    // The stored number counts within one material and one kind, so it identifies a list only
    // together with the face's MaterialIndex and FaceKinds entry.
    mesh->FaceLists[faceIndex] = static_cast<uint16_t>(index);
  };

  const int material = face.MaterialIndex;
  // First choice is a list that already holds all the face's bones, as that uses up no bone slots.
  for (int l = 0; l < listCount; ++l) {
    if (!fits(lists[l])) continue;
    const uint64_t* set = sets.List(material, kind, l, listCount);
    bool all = true;
    for (int b = 0; b < boneCount && all; ++b) all = SetHasBone(set, bones[b]);
    if (all) {
      accept(l);
      return 0;
    }
  }
  if (listCount == 0) listCount = 1;
  for (;;) {
    for (int l = 0; l < listCount; ++l) {
      TriangleListPlanList& list = lists[l];
      if (!fits(list)) continue;
      uint64_t* set = sets.List(material, kind, l, listCount);
      // Bones are added while walking and stay if the list fills up. With a maximum of 4, a list
      // holding 1, 2, 3 and a face needing 3, 4, 5: bone 4 goes in, bone 5 is refused, the list
      // keeps 1 to 4, and the face moves on to the next list.
      int present = 0;
      for (int b = 0; b < boneCount; ++b) {
        if (SetHasBone(set, bones[b])) {
          ++present;
          continue;
        }
        if (list.BoneCount >= maxBones) break;
        // The Bones array and the bit set describe the same list and have to change together, or
        // later lookups would miss a bone or add it twice.
        list.Bones[list.BoneCount++] = bones[b];
        set[bones[b] >> 6] |= uint64_t{1} << (bones[b] & 63);
        ++present;
      }
      if (present == boneCount) {
        accept(l);
        return 0;
      }
    }
    if (listCount >= KV_READMODEL_PLAN_LISTS) {
      LogPrintfUtf16(u"Read Model Convert Error : フレーム %s のメッシュ %d のマテリアル %d で必要なトライアングルリストが %d 個を超えました\n",
                     FrameName(mesh->Frame), mesh->Index, face.MaterialIndex, KV_READMODEL_PLAN_LISTS);
      return -1;
    }
    // The next round walks the earlier lists again, which refuse for the same reasons, and then
    // reaches the new empty one, which takes the face.
    ++listCount;
  }
}

// Stages 5.5 to 5.8 for one mesh.
int PlanMesh(const ModelLoadSettings* settings, ReadModel* model, ReadModelMesh* mesh) {
  int64_t triangles = 0;
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    // A face of n corners makes n - 2 triangles, so a quad counts as 2. The second index check has
    // ensured at least three corners.
    mesh->Faces[f].TriangleCount = static_cast<int32_t>(mesh->Faces[f].CornerCount) - 2;
    triangles += mesh->Faces[f].TriangleCount;
  }
  mesh->TriangleCount = static_cast<int32_t>(triangles);
  model->TriangleCount += triangles;

  const bool skinned = mesh->SkinWeightCount > 0;
  if (skinned && AnalyseBones(model, mesh) != 0) return -1;

  // One plan per material, and at least one. Each plan counts as one base mesh for both the model
  // and its frame.
  mesh->PlanCount = mesh->MaterialCount > 0 ? static_cast<int32_t>(mesh->MaterialCount) : 1;
  mesh->Plans = static_cast<TriangleListPlan*>(
      ConvertAlloc(model, sizeof(TriangleListPlan) * static_cast<uint64_t>(mesh->PlanCount), __LINE__));
  if (mesh->Plans == nullptr)
    return Fail(u"Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
  model->BaseMeshCount += mesh->PlanCount;
  mesh->Frame->BaseMeshCount += mesh->PlanCount;
  // A mesh touched by shapes needs a shape mesh for each plan and each shape of its frame: 2 plans
  // and 3 shapes add 6.
  if (mesh->HasShapes) model->ShapeMeshCount += mesh->PlanCount * mesh->Frame->ShapeCount;

  // Without skin weights all faces are kind 0 and need no bone analysis or list assignment;
  // triangle totals per material are enough.
  if (!skinned) {
    for (uint32_t f = 0; f < mesh->FaceCount; ++f)
      mesh->Plans[mesh->Faces[f].MaterialIndex].TriangleCounts[0] += mesh->Faces[f].TriangleCount;
  } else {
    mesh->FaceLists = static_cast<uint16_t*>(ConvertAlloc(model, (mesh->FaceCount + 1) * 2ull, __LINE__));
    if (mesh->FaceLists == nullptr)
      return Fail(u"Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n");
    // A setting of zero or less means the built-in maximum, and a larger setting is cut down to
    // it.
    int maxBones = settings->MaxBonesPerList > 0 ? settings->MaxBonesPerList : KV_MODEL_LIST_BONE_MAX;
    if (maxBones > KV_MODEL_LIST_BONE_MAX) maxBones = KV_MODEL_LIST_BONE_MAX;
    uint16_t* bones = static_cast<uint16_t*>(ConvertAlloc(model, (mesh->SkinWeightCount + 1) * 2ull, __LINE__));
    if (bones == nullptr)
      return Fail(u"Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n");
    PlanBoneSets sets;
    // One bit per skin weight in 64-bit words, rounded up: 65 weights need 2 words.
    sets.words = (static_cast<int>(mesh->SkinWeightCount) + 63) / 64;
    sets.perKind.resize(static_cast<size_t>(mesh->PlanCount) * 3);
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
      const int kind = mesh->FaceKinds[f];
      if (kind == 0) continue;
      TriangleListPlan& plan = mesh->Plans[mesh->Faces[f].MaterialIndex];
      plan.TriangleCounts[kind] += mesh->Faces[f].TriangleCount;
      // Kind 3 faces are not placed by bones; their lists are worked out from the triangle total
      // further down. They raise the plan's bone maximum, which sets their vertex size.
      if (kind == 3) {
        if (plan.MaxBonesPerVertex < mesh->FaceBoneCounts[f]) plan.MaxBonesPerVertex = mesh->FaceBoneCounts[f];
        continue;
      }
      int count = BitSetTable_ListBits(&mesh->FaceBones, static_cast<int>(f), bones);
      if (PlaceFace(mesh, f, maxBones, bones, count, sets) != 0) return -1;
      // Kinds 1 and 2 count as a full four or eight bones whatever their faces really use, as
      // their vertex layouts are fixed.
      int least = kind == 1 ? 4 : 8;
      if (plan.MaxBonesPerVertex < least) plan.MaxBonesPerVertex = least;
    }
  }

  // Stage 5.8: sizes.
  int listCount = 0;
  for (int p = 0; p < mesh->PlanCount; ++p) {
    const TriangleListPlan& plan = mesh->Plans[p];
    const ReadModelMaterial* material = mesh->MaterialCount > 0 ? mesh->Materials[p] : nullptr;
    // At least one UV set is budgeted, even without a material or a diffuse texture.
    int uvSets = material != nullptr && material->DiffuseTextureCount > 1 ? material->DiffuseTextureCount : 1;
    // Indexed by face kind. A plan without kind 3 faces still gets a size in the last slot, but it
    // is multiplied by zero vertices.
    const int bytes[4] = {kRigidVertexBytes, kFourBoneVertexBytes, kEightBoneVertexBytes,
                          FreeBoneVertexBytes(plan.MaxBonesPerVertex)};
    int64_t planTriangles = 0;
    for (int kind = 0; kind < 4; ++kind) {
      // Three vertices per triangle, with no sharing between triangles assumed.
      int64_t vertices = 3 * static_cast<int64_t>(plan.TriangleCounts[kind]);
      model->VertexCounts[kind] += vertices;
      model->VertexBytes[kind] += vertices * bytes[kind];
      mesh->VertexBytes[kind] += static_cast<int32_t>(vertices * bytes[kind]);
      planTriangles += plan.TriangleCounts[kind];
    }
    model->IndexCount += 3 * planTriangles;
    model->MeshVertexCount += 3 * planTriangles;
    // With one UV set a vertex takes 28 bytes here, with two sets 36.
    model->MeshVertexBytes += 3 * planTriangles * (20 + 8 * uvSets);
    if (!skinned) listCount += ListsFor(plan.TriangleCounts[0]);
    else listCount += plan.ListCounts[1] + plan.ListCounts[2] + ListsFor(plan.TriangleCounts[3]);
    if (mesh->MaxBoneWeights < plan.MaxBonesPerVertex) mesh->MaxBoneWeights = plan.MaxBonesPerVertex;
  }
  mesh->TriangleListCount = listCount;
  model->TriangleListCount += listCount;
  if (mesh->Frame->MaxBoneWeights < mesh->MaxBoneWeights) mesh->Frame->MaxBoneWeights = mesh->MaxBoneWeights;
  return 0;
}

// Stage 6: positions with their bone pairs, and the frames' subtree totals.
void CountFrames(ReadModel* model) {
  // Relies on PlanMesh having run for all meshes, because the frame's MaxBoneWeights is the
  // largest over its meshes and sizes the positions of each one. 10 positions at 4 bones take 10 *
  // 44 = 440 bytes, which become 448 after rounding to 16.
  for (ReadModelMesh* mesh = model->FirstMesh; mesh != nullptr; mesh = mesh->Next) {
    int64_t bytes = static_cast<int64_t>(mesh->PositionCount) * (12 + 8 * mesh->Frame->MaxBoneWeights);
    model->PositionBytes += bytes;
    model->NormalCount += mesh->NormalCount;
  }
  model->PositionBytes = (model->PositionBytes + 15) & ~int64_t{15};
  // Cleared in a loop of its own: the next loop adds to ancestors, and clearing there could wipe
  // totals already added to a frame further down the list.
  for (ReadModelFrame* frame = model->FirstFrame; frame != nullptr; frame = frame->Next) {
    frame->DescendantFrameCount = 0;
    frame->DescendantMeshCount = 0;
  }
  for (ReadModelFrame* frame = model->FirstFrame; frame != nullptr; frame = frame->Next) {
    // The mesh total includes the frame's own meshes, whereas the frame total leaves out the frame
    // itself. Walking up the parents requires a chain without cycles.
    frame->DescendantMeshCount += frame->BaseMeshCount;
    for (ReadModelFrame* up = frame->Parent; up != nullptr; up = up->Parent) {
      up->DescendantFrameCount += 1;
      up->DescendantMeshCount += frame->BaseMeshCount;
    }
  }
  int64_t drawBytes = 0, matrixBytes = 0;
  for (ReadModelFrame* frame = model->FirstFrame; frame != nullptr; frame = frame->Next) {
    // For a sum n this gives n / 32 + 1 four-byte words and 4 bytes more: 3 descendants in a model
    // of 10 frames take 8 bytes. An exact multiple of 32 gets a further word.
    matrixBytes += (frame->DescendantFrameCount + model->FrameCount + 32) / 32 * 4 + 4;
    drawBytes += (frame->DescendantMeshCount + model->FrameCount + frame->DescendantFrameCount + 32) / 32 * 4 + 4;
  }
  model->FrameMatrixChangeBytes = static_cast<int32_t>((matrixBytes + 15) & ~int64_t{15});
  model->FrameDrawChangeBytes = static_cast<int32_t>((drawBytes + 15) & ~int64_t{15});
}

}  // namespace

// Runs the stages in a fixed order, each relying on what the previous ones checked or filled in.
// Returns 0, or -1 at the first failure, leaving the model partly converted with its blocks still
// on the chain. folderOut needs room for kFolderBufferUnits units; a null folder leaves it an
// empty string.
int ReadModel_PlanConversion(const ModelLoadSettings* settings, ReadModel* model, const WCHAR* folder,
                             WCHAR* folderOut) {
  // Stage 1: the folder, with a separator at its end. An over-long folder is
  // refused: a cut folder would name another place.
  folderOut[0] = 0;
  if (folder != nullptr) {
    int length = 0;
    while (folder[length] != 0) ++length;
    // The 2 covers a possible added separator and the terminator, so 1536 units pass and 1537 are
    // refused even if the path already ends in a separator.
    if (length + 2 > kFolderBufferUnits)
      return Fail(u"Read Model Convert Error : フォルダのパスが長すぎます\n");
    std::memcpy(folderOut, folder, length * sizeof(WCHAR));
    // Either slash counts as a separator. An empty, non-null folder becomes "/".
    if (length == 0 || (folder[length - 1] != u'\\' && folder[length - 1] != u'/')) folderOut[length++] = u'/';
    folderOut[length] = 0;
  }

  // Stage 2: the key pass.
  if (!ReadModel_ConvertAnimKeys(model)) return -1;

  if (CheckModelIndices(model) != 0) return -1;

  // Stage 3: shape tables.
  for (ReadModelShape* shape = model->FirstShape; shape != nullptr; shape = shape->Next) {
    ReadModelMesh* mesh = shape->Mesh;
    mesh->HasShapes = 1;
    shape->PositionTable = static_cast<int32_t*>(
        ConvertAlloc(model, (static_cast<uint64_t>(mesh->PositionCount) + 1) * sizeof(int32_t), __LINE__));
    if (shape->PositionTable == nullptr)
      return Fail(u"Read Model Convert Error : シェイプ対象頂点テーブル用メモリの確保に失敗しました\n");
    // -1 marks a position the shape does not move; the others hold their index in shape->Vertices.
    // If a shape lists a position twice, the later vertex wins.
    for (uint32_t p = 0; p < mesh->PositionCount; ++p) shape->PositionTable[p] = -1;
    for (int v = 0; v < shape->VertexCount; ++v) shape->PositionTable[shape->Vertices[v].PositionIndex] = v;
  }

  // Stage 4: the default material.
  bool needDefault = model->MaterialCount == 0;
  for (ReadModelMesh* mesh = model->FirstMesh; mesh != nullptr && !needDefault; mesh = mesh->Next)
    needDefault = mesh->MaterialCount == 0;
  if (needDefault) {
    // Named in UTF-16: the model's narrow encoding is the file's (UTF-16 for
    // PMX), which a literal here is not written in.
    ReadModelMaterial* material = ReadModel_NewMaterialW(model, u"NoMaterial");
    if (material == nullptr)
      return Fail(u"Read Model Convert Error : Material オブジェクトの追加に失敗しました\n");
    for (ReadModelMesh* mesh = model->FirstMesh; mesh != nullptr; mesh = mesh->Next) {
      if (mesh->MaterialCount != 0) continue;
      // Needs Materials to have room for one entry even on a mesh that came without materials.
      mesh->Materials[0] = material;
      mesh->MaterialCount = 1;
    }
  }

  // Stage 5: per mesh, the passes, the checks and the planning.
  for (ReadModelMesh* mesh = model->FirstMesh; mesh != nullptr; mesh = mesh->Next) {
    if (mesh->Frame == nullptr)
      return Fail(u"Read Model Convert Error : フレームに属していないメッシュがあります\n");
    // Checked before the passes so that they can index the arrays, and again after them because
    // they rewrite faces and may create the normals that PlanMesh's results depend on.
    if (CheckMeshIndices(model, mesh, false) != 0) return -1;
    if (RunMeshPasses(settings, model, mesh) != 0) return -1;
    if (CheckMeshIndices(model, mesh, true) != 0) return -1;
    if (PlanMesh(settings, model, mesh) != 0) return -1;
  }

  // Stage 6: the frame counts.
  CountFrames(model);
  return 0;
}
