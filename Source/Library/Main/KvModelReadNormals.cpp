// Korvan: automatic normals of a triangulated ReadModel mesh, smoothed across
// edges whose faces meet below the frame's smoothing angle, and the tangents
// and binormals of its normals for normal mapping.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KvBaseFunction.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelReadModel.h"
#include "KvVectorMathTwin.h"

namespace {

constexpr uint8_t kOpen = 0, kFinal = 1, kMember = 2;

// The walk runs millions of these: the vector maths' own operations
// (Vec_MakeDifference, Vec_MakeCross, Vec_Dot, Vec_MakeNormalized) inlined
// from their shared templates, so every value rounds exactly as theirs.
Vector3F Sub(Vector3F a, Vector3F b) { return kvmath::Sub(a, b); }
Vector3F Cross(Vector3F a, Vector3F b) { return kvmath::Cross(a, b); }
float Dot(Vector3F a, Vector3F b) { return kvmath::Dot(a, b); }
// Unit vector; a zero or non-finite length gives (0, 0, 0), never NaN.
// Inlined: the walk takes several per step.
inline __attribute__((always_inline)) Vector3F Unit(Vector3F v) {
  const float squared = kvmath::LengthSq(v);
  if (!(squared > 0.0f) || !std::isfinite(squared)) return Vector3F{0, 0, 0};
  // The float square root: the same value as the double one rounded.
  const float length = std::sqrt(squared);
  return Vector3F{v.x / length, v.y / length, v.z / length};
}
bool IsZero(Vector3F v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

struct Member {
  uint32_t face;
  int corner;
};

struct NormalWork {
  ReadModelMesh* mesh;
  float threshold;
  uint8_t* state;
  // The walk reads compact copies of the faces: three positions and the
  // normal per face, side by side.
  const int32_t* facePositions;  // per face: its three position indices
  const Vector3F* faceNormals;   // per face: its normal
  // The faces using each position, latest corner first: entries
  // listStart[p] to listStart[p + 1] of listFace.
  const int32_t* listStart;
  const int32_t* listFace;
  std::vector<Member> group;

  int Pos(uint32_t face, int corner) const { return facePositions[face * 3ull + ((corner % 3) + 3) % 3]; }
  Vector3F P(uint32_t face, int corner) const { return mesh->Positions[Pos(face, corner)]; }
  bool InGroup(uint32_t face) const {
    for (int c = 0; c < 3; ++c)
      if (state[face * 3 + c] == kMember) return true;
    return false;
  }
  // Whether g's positions are those of h in reversed order.
  bool Reversed(uint32_t g, uint32_t h) const {
    for (int shift = 0; shift < 3; ++shift) {
      if (Pos(g, 0) == Pos(h, shift) && Pos(g, 1) == Pos(h, shift - 1) && Pos(g, 2) == Pos(h, shift - 2)) return true;
    }
    return false;
  }

  // One walk from (face, corner); direction +1 forward, -1 backward.
  void Walk(uint32_t face, int corner, int direction, Vector3F& sum) {
    uint32_t r = face;
    int j = corner;
    // Corner i's neighbours along the walk: i + step1 and i + step2, mod 3.
    static const int kMod3[5] = {0, 1, 2, 0, 1};
    const int step1 = direction > 0 ? 1 : 2, step2 = direction > 0 ? 2 : 1;
    for (;;) {
      const Vector3F pj = P(r, j), pNext = P(r, j + direction), pFar = P(r, j + 2 * direction);
      Vector3F k = Unit(Sub(pNext, pj));
      Vector3F farDir = Sub(pFar, pj);
      Vector3F m = Unit(Cross(Sub(pNext, pj), farDir));
      Vector3F l = Unit(Cross(m, k));
      Vector3F dr = Unit(Vector3F{Dot(farDir, l), Dot(farDir, m), 0});
      const int posJ = Pos(r, j), posNext = Pos(r, j + direction), posFar = Pos(r, j + 2 * direction);
      const Vector3F rNormal = faceNormals[r];

      bool found = false;
      uint32_t best = 0;
      int bestCorner = 0, bestSide = 0;
      bool bestFlipped = false;
      float bestMeasure = 0.0f;
      for (int32_t entry = listStart[posJ], end = listStart[posJ + 1]; entry < end; ++entry) {
        uint32_t g = static_cast<uint32_t>(listFace[entry]);
        if (InGroup(g) || IsZero(faceNormals[g])) continue;
        const int32_t* gp = facePositions + g * 3ull;
        int corner = -1;
        bool flipped = false;
        for (int i = 0; i < 3 && corner < 0; ++i) {
          int gi = gp[i], gNext = gp[kMod3[i + step1]], gFar = gp[kMod3[i + step2]];
          if (gFar == posFar) continue;
          if (gi == posJ && gNext == posNext) {
            corner = i;
            flipped = true;
          } else if (gi == posNext && gNext == posJ) {
            corner = i;
            flipped = false;
          }
        }
        if (corner < 0) continue;
        Vector3F t = Sub(mesh->Positions[gp[kMod3[corner + step2]]], pj);
        Vector3F dc = Unit(Vector3F{Dot(t, l), Dot(t, m), 0});
        float s = dr.x * dc.y - dr.y * dc.x;
        bool sideZero = direction > 0 ? s >= 0.0f : s <= 0.0f;
        int side = sideZero ? 0 : 1;
        float measure = side == 0 ? Dot(dr, dc) : Dot(Vector3F{-dr.x, -dr.y, -dr.z}, dc);
        bool take;
        if (!found) {
          take = true;
        } else if (!flipped && bestFlipped && Reversed(g, best)) {
          take = true;
        } else {
          take = (side == 0 && bestSide == 1) || (side == 0 && bestSide == 0 && measure > bestMeasure) ||
                 (side == 1 && bestSide == 1 && measure > bestMeasure);
        }
        if (take) {
          found = true;
          best = g;
          bestCorner = corner;
          bestSide = side;
          bestFlipped = flipped;
          bestMeasure = measure;
        }
      }
      if (!found || bestFlipped || Dot(faceNormals[best], rNormal) < threshold) return;
      int joining = ((bestCorner + direction) % 3 + 3) % 3;
      group.push_back(Member{best, joining});
      Vec_MakeSum(&sum, sum, faceNormals[best]);
      state[best * 3 + joining] = kMember;
      r = best;
      j = joining;
    }
  }
};

}  // namespace

bool ReadModel_MakeNormals(ReadModel* model, ReadModelMesh* mesh) {
  float angle = mesh->Frame != nullptr ? mesh->Frame->SmoothingAngle : KV_READMODEL_DEFAULT_SMOOTHING;
  if (angle < -1e-5f) angle = 1.5620697f;
  float sine = 0.0f, cosine = 0.0f;
  SineCosineF(angle, &sine, &cosine);

  const uint32_t faces = mesh->FaceCount;
  const uint64_t slots = 3ull * faces;
  const uint32_t positions = mesh->PositionCount;
  // Per corner: its state byte and its last group; per face
  // its three positions and its normal, side by side for the walk; per
  // position the start of its run of faces; per corner an entry of a run.
  // Nothing needs clearing but the state bytes and the run counts: every
  // other entry is written before it is read.
  const uint64_t stateBytes = (slots + 7) & ~uint64_t{7};
  auto* store = static_cast<uint8_t*>(TrackedAlloc(stateBytes + 4ull * slots + 8, "KvModelRead", __LINE__));
  if (store == nullptr) {
    LogPrintfUtf16(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました\n");
    return false;
  }
  auto* index = static_cast<int32_t*>(
      TrackedAlloc(24ull * faces + 4ull * (positions + 2) + 4ull * (slots + 1), "KvModelRead", __LINE__));
  if (index == nullptr) {
    TrackedFree(store);
    LogPrintfUtf16(u"Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました\n");
    return false;
  }
  uint8_t* state = store;
  auto* groupOf = reinterpret_cast<uint32_t*>(store + stateBytes);
  auto* facePositions = index;
  auto* faceNormals = reinterpret_cast<Vector3F*>(index + 3ull * faces);
  auto* listStart = index + 6ull * faces;
  auto* listFace = listStart + positions + 2;

  // Face normals (each corner's normal slot is numbered once its group is
  // known).
  for (uint32_t f = 0; f < faces; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    Vector3F p0 = mesh->Positions[face.PositionIndices[0]], p1 = mesh->Positions[face.PositionIndices[1]],
             p2 = mesh->Positions[face.PositionIndices[2]];
    Vector3F n = model->ReverseWinding ? Cross(Sub(p2, p0), Sub(p1, p0)) : Cross(Sub(p1, p0), Sub(p2, p0));
    face.Normal = Unit(n);
    faceNormals[f] = face.Normal;
    for (int c = 0; c < 3; ++c) facePositions[f * 3ull + c] = face.PositionIndices[c];
  }
  // Runs by counting: the corners of each position counted two places
  // ahead, summed into run starts one place ahead, then filled from the
  // last corner back, which leaves each run with its latest corner first and
  // moves every start into its own place.
  std::memset(listStart, 0, 4ull * (positions + 2));
  for (uint64_t k = 0; k < slots; ++k) ++listStart[facePositions[k] + 2];
  for (uint32_t p = 2; p < positions + 2; ++p) listStart[p] += listStart[p - 1];
  for (uint64_t k = slots; k-- > 0;) listFace[listStart[facePositions[k] + 1]++] = static_cast<int32_t>(k / 3);

  NormalWork work;
  work.mesh = mesh;
  work.threshold = cosine;
  work.state = state;
  std::memset(state, 0, slots);
  work.facePositions = facePositions;
  work.faceNormals = faceNormals;
  work.listStart = listStart;
  work.listFace = listFace;

  // Groups. A corner taken again by a later group moves to it, and the
  // normal of a group's first slot becomes that of the last group that took
  // the slot: each slot remembers the last group that took it, each group
  // its first slot. Most positions make one or two groups: room reserved
  // for two per position grows rarely, and pages of it never reached are
  // never touched.
  const uint64_t groupRoom = std::min<uint64_t>(slots, 2ull * positions);
  std::vector<Vector3F> groupNormals;
  std::vector<uint32_t> groupFirst;
  groupNormals.reserve(groupRoom);
  groupFirst.reserve(groupRoom);
  for (uint32_t f = 0; f < faces; ++f) {
    for (int j = 0; j < 3; ++j) {
      if (state[f * 3 + j] != kOpen) continue;
      work.group.clear();
      work.group.push_back(Member{f, j});
      Vector3F sum = faceNormals[f];
      state[f * 3 + j] = kMember;
      if (!IsZero(faceNormals[f])) {
        work.Walk(f, j, +1, sum);
        work.Walk(f, j, -1, sum);
      }
      const auto id = static_cast<uint32_t>(groupNormals.size());
      groupNormals.push_back(Unit(sum));
      groupFirst.push_back(f * 3 + j);
      for (const Member& member : work.group) {
        uint64_t slot = member.face * 3ull + member.corner;
        groupOf[slot] = id;
        state[slot] = kFinal;
      }
    }
  }

  // Number the groups in use in the order the corners first name them;
  // each corner's normal is its group's number.
  constexpr uint32_t kUnnumbered = 0xFFFFFFFFu;
  std::vector<uint32_t> groupNumber(groupNormals.size(), kUnnumbered);
  uint32_t used = 0;
  for (uint64_t slot = 0; slot < slots; ++slot) {
    uint32_t& number = groupNumber[groupOf[slot]];
    if (number == kUnnumbered) number = used++;
  }
  auto* normals = static_cast<Vector3F*>(
      ModelAllocChain_Alloc(sizeof(Vector3F) * (used + 1ull), &model->AllocChain, "KvModelRead", __LINE__));
  if (normals == nullptr) {
    TrackedFree(index);
    TrackedFree(store);
    LogPrintfUtf16(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2\n");
    return false;
  }
  for (size_t g = 0; g < groupNumber.size(); ++g) {
    if (groupNumber[g] != kUnnumbered) normals[groupNumber[g]] = groupNormals[groupOf[groupFirst[g]]];
  }
  for (uint32_t f = 0; f < faces; ++f) {
    for (int c = 0; c < 3; ++c) mesh->Faces[f].NormalIndices[c] = static_cast<int32_t>(groupNumber[groupOf[f * 3ull + c]]);
  }
  mesh->Normals = normals;
  mesh->NormalCount = used;
  // Tangents of the old normals no longer match.
  mesh->Tangents = nullptr;
  mesh->Binormals = nullptr;
  TrackedFree(index);
  TrackedFree(store);
  return true;
}

bool ReadModel_MakeTangents(ReadModel* model, ReadModelMesh* mesh) {
  if (mesh->Tangents == nullptr) {
    auto* block = static_cast<Vector3F*>(ModelAllocChain_Alloc(sizeof(Vector3F) * (2ull * mesh->NormalCount + 1),
                                                               &model->AllocChain, "KvModelRead", __LINE__));
    if (block == nullptr) return false;
    mesh->Tangents = block;
    mesh->Binormals = block + mesh->NormalCount;
  }
  if (mesh->UVCount[0] == 0 || mesh->UVs[0] == nullptr) return true;
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    Vector3F p0 = mesh->Positions[face.PositionIndices[0]], p1 = mesh->Positions[face.PositionIndices[1]],
             p2 = mesh->Positions[face.PositionIndices[2]];
    const float* a = mesh->UVs[0][face.UVIndices[0][0]];
    const float* b = mesh->UVs[0][face.UVIndices[0][1]];
    const float* c = mesh->UVs[0][face.UVIndices[0][2]];
    float du1 = b[0] - a[0], dv1 = b[1] - a[1], du2 = c[0] - a[0], dv2 = c[1] - a[1];
    float m = dv2 * du1 - du2 * dv1;
    Vector3F e1 = Sub(p1, p0), e2 = Sub(p2, p0);
    float dp1[3] = {e1.x, e1.y, e1.z}, dp2[3] = {e2.x, e2.y, e2.z};
    float tangent[3], binormal[3];
    for (int axis = 0; axis < 3; ++axis) {
      float o = dv1 * dp2[axis] - dv2 * dp1[axis];
      float w = du2 * dp1[axis] - dp2[axis] * du1;
      if (m * m + o * o + w * w >= 1e-7f && m != 0.0f) {
        tangent[axis] = -o / m;
        binormal[axis] = -w / m;
      } else {
        tangent[axis] = 1.0f;
        binormal[axis] = 0.0f;
      }
    }
    for (int corner = 0; corner < 3; ++corner) {
      int n = face.NormalIndices[corner];
      if (n < 0 || static_cast<uint32_t>(n) >= mesh->NormalCount) continue;
      mesh->Tangents[n].x += tangent[0];
      mesh->Tangents[n].y += tangent[1];
      mesh->Tangents[n].z += tangent[2];
      mesh->Binormals[n].x += binormal[0];
      mesh->Binormals[n].y += binormal[1];
      mesh->Binormals[n].z += binormal[2];
    }
  }
  for (uint32_t n = 0; n < mesh->NormalCount; ++n) {
    Vector3F t = Vec_Norm(mesh->Tangents[n]);
    Vector3F normal = Vec_Norm(Cross(t, mesh->Binormals[n]));
    Vector3F binormal = Vec_Norm(Cross(normal, t));
    mesh->Tangents[n] = t;
    mesh->Binormals[n] = binormal;
  }
  return true;
}
