// Korvan: automatic normals of a triangulated ReadModel mesh, smoothed across
// edges whose faces meet below the frame's smoothing angle, and the tangents
// and binormals of its normals for normal mapping.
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
Vector3F Unit(Vector3F v) {
  const float squared = kvmath::LengthSq(v);
  if (!(squared > 0.0f) || !std::isfinite(squared)) return Vector3F{0, 0, 0};
  const float length = MathTwin<float>::Sqrt(squared);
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
  Vector3F* slots;
  uint8_t* state;
  int32_t* listHead;  // per position: first entry, -1 none
  int32_t* listFace;  // per entry: its face
  int32_t* listNext;  // per entry: next entry
  std::vector<Member> group;

  int Pos(uint32_t face, int corner) const {
    return mesh->Faces[face].PositionIndices[((corner % 3) + 3) % 3];
  }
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
      const Vector3F rNormal = mesh->Faces[r].Normal;

      bool found = false;
      uint32_t best = 0;
      int bestCorner = 0, bestSide = 0;
      bool bestFlipped = false;
      float bestMeasure = 0.0f;
      for (int entry = listHead[posJ]; entry >= 0; entry = listNext[entry]) {
        uint32_t g = static_cast<uint32_t>(listFace[entry]);
        if (InGroup(g) || IsZero(mesh->Faces[g].Normal)) continue;
        const int32_t* gp = mesh->Faces[g].PositionIndices;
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
      if (!found || bestFlipped || Dot(mesh->Faces[best].Normal, rNormal) < threshold) return;
      int joining = ((bestCorner + direction) % 3 + 3) % 3;
      group.push_back(Member{best, joining});
      Vec_MakeSum(&sum, sum, mesh->Faces[best].Normal);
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

  // Face normals and one provisional slot per corner.
  const uint32_t faces = mesh->FaceCount;
  for (uint32_t f = 0; f < faces; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    Vector3F p0 = mesh->Positions[face.PositionIndices[0]], p1 = mesh->Positions[face.PositionIndices[1]],
             p2 = mesh->Positions[face.PositionIndices[2]];
    Vector3F n = model->ReverseWinding ? Cross(Sub(p2, p0), Sub(p1, p0)) : Cross(Sub(p1, p0), Sub(p2, p0));
    face.Normal = Unit(n);
    for (int c = 0; c < 3; ++c) face.NormalIndices[c] = static_cast<int32_t>(f * 3 + c);
  }
  const uint64_t slots = 3ull * faces;
  const uint32_t positions = mesh->PositionCount;
  // Only the state bytes need clearing: every slot receives its group's
  // normal, and every renumbering entry is written before it is read.
  auto* store = static_cast<uint8_t*>(TrackedAlloc(sizeof(Vector3F) * slots + slots + 8ull * slots + 8, "KvModelRead", __LINE__));
  if (store == nullptr) {
    LogPrintfUtf16(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました\n");
    return false;
  }
  auto* index = static_cast<int32_t*>(TrackedAlloc(4ull * (positions + 1) + 8ull * (slots + 1), "KvModelRead", __LINE__));
  if (index == nullptr) {
    TrackedFree(store);
    LogPrintfUtf16(u"Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました\n");
    return false;
  }
  NormalWork work;
  work.mesh = mesh;
  work.threshold = cosine;
  work.slots = reinterpret_cast<Vector3F*>(store);
  work.state = store + sizeof(Vector3F) * slots;
  std::memset(work.state, 0, slots);
  auto* newIndex = reinterpret_cast<uint32_t*>(work.state + slots + ((8 - (slots % 8)) % 8));
  work.listHead = index;
  work.listFace = index + positions + 1;
  work.listNext = work.listFace + slots + 1;
  for (uint32_t p = 0; p <= positions; ++p) work.listHead[p] = -1;
  int32_t entries = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    for (int c = 0; c < 3; ++c) {
      int p = mesh->Faces[f].PositionIndices[c];
      work.listFace[entries] = static_cast<int32_t>(f);
      work.listNext[entries] = work.listHead[p];
      work.listHead[p] = entries++;
    }
  }

  // Groups.
  for (uint32_t f = 0; f < faces; ++f) {
    for (int j = 0; j < 3; ++j) {
      if (work.state[f * 3 + j] != kOpen) continue;
      work.group.clear();
      work.group.push_back(Member{f, j});
      Vector3F sum = mesh->Faces[f].Normal;
      work.state[f * 3 + j] = kMember;
      if (!IsZero(mesh->Faces[f].Normal)) {
        work.Walk(f, j, +1, sum);
        work.Walk(f, j, -1, sum);
      }
      Vector3F normal = Unit(sum);
      const int32_t first = static_cast<int32_t>(f * 3 + j);
      for (const Member& member : work.group) {
        uint64_t slot = member.face * 3ull + member.corner;
        work.slots[slot] = normal;
        work.state[slot] = kFinal;
        mesh->Faces[member.face].NormalIndices[member.corner] = first;
      }
    }
  }

  // Renumber the slots in use.
  uint32_t used = 0;
  std::memset(work.state, 0, slots);
  for (uint32_t f = 0; f < faces; ++f) {
    for (int c = 0; c < 3; ++c) {
      uint32_t slot = static_cast<uint32_t>(mesh->Faces[f].NormalIndices[c]);
      if (work.state[slot] == 0) {
        work.state[slot] = 1;
        newIndex[slot] = used++;
      }
    }
  }
  auto* normals = static_cast<Vector3F*>(
      ModelAllocChain_Alloc(sizeof(Vector3F) * (used + 1ull), &model->AllocChain, "KvModelRead", __LINE__));
  if (normals == nullptr) {
    TrackedFree(index);
    TrackedFree(store);
    LogPrintfUtf16(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2\n");
    return false;
  }
  for (uint64_t slot = 0; slot < slots; ++slot)
    if (work.state[slot]) normals[newIndex[slot]] = work.slots[slot];
  for (uint32_t f = 0; f < faces; ++f)
    for (int c = 0; c < 3; ++c)
      mesh->Faces[f].NormalIndices[c] = static_cast<int32_t>(newIndex[mesh->Faces[f].NormalIndices[c]]);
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
