// Korvan: the polygon and vertex passes of the conversion: triangulation with
// back faces, the merge of coincident positions, the zero-area seam triangles
// along edges whose sides have different normals, and the skin-bone merge and
// order of a finished model base.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelReadModel.h"

namespace {

// The mesh passes rebuild a ReadModelMesh's faces or positions and keep the indices consistent.
// Triangulation and seam building each count their output first, fill a new buffer from
// NewTriangleBuffer through PutTriangle or FaceArray, and hand it over with InstallFaces, which
// frees the old faces last. The seam pass reads exactly three corners per face, so triangulation
// has to come before it. The position merge works in place and renumbers faces and skin weights.
// The skin-bone pass works on a ModelBaseHandleData instead and rebuilds the pointers between skin
// bones, their users and frames.
constexpr int kArrays = 3 + KV_READMODEL_UV_SETS;

// Gives the index arrays one numbering, so that copying loops can treat them alike: 0 positions, 1
// normals, 2 colours, and from 3 on the UV sets. The array argument must stay below kArrays.
int32_t* FaceArray(ReadModelFace& face, int array) {
  if (array == 0) return face.PositionIndices;
  if (array == 1) return face.NormalIndices;
  if (array == 2) return face.ColorIndices;
  return face.UVIndices[array - 3];
}

// A face buffer of triangles from the chain: the records, then eleven arrays
// of three indices per face. Null when the storage cannot be had.
ReadModelFace* NewTriangleBuffer(ReadModel* model, uint64_t count, int32_t** storageOut) {
  // Rounded up to 16 bytes, so the index arrays start on a 16-byte offset within the block.
  // Records and indices share one allocation, and freeing the record pointer releases both.
  uint64_t recordBytes = (count * sizeof(ReadModelFace) + 15) & ~uint64_t{15};
  auto* block = static_cast<uint8_t*>(
      ModelAllocChain_Alloc(recordBytes + count * kArrays * 3 * sizeof(int32_t) + 16, &model->AllocChain,
                            "KvModelRead", __LINE__));
  if (block == nullptr) return nullptr;
  auto* faces = reinterpret_cast<ReadModelFace*>(block);
  auto* storage = reinterpret_cast<int32_t*>(block + recordBytes);
  for (uint64_t i = 0; i < count; ++i) {
    int32_t* arrays = storage + i * kArrays * 3;
    // The index pointers and the capacity are set here; corner count, triangle count, material and
    // normal are left to whoever fills the face.
    faces[i].CornerCapacity = 3;
    faces[i].PositionIndices = arrays;
    faces[i].NormalIndices = arrays + 3;
    faces[i].ColorIndices = arrays + 6;
    for (int set = 0; set < KV_READMODEL_UV_SETS; ++set) faces[i].UVIndices[set] = arrays + 9 + 3 * set;
  }
  *storageOut = storage;
  return faces;
}

// The old faces are freed at the end, so a caller must have finished reading them, references into
// mesh->Faces included. The storage pointer lies inside the block of the new faces and must not be
// freed by itself.
void InstallFaces(ReadModel* model, ReadModelMesh* mesh, ReadModelFace* faces, int32_t* storage, uint32_t count) {
  ReadModelFace* old = mesh->Faces;
  mesh->Faces = faces;
  mesh->FaceIndexStorage = storage;
  mesh->MaxFaceCorners = 3;
  mesh->FaceCount = count;
  if (old != nullptr) ModelAllocChain_Free(&model->AllocChain, old);
}

// Writes the triangle (a, b, c) of the source face into the target face.
void PutTriangle(ReadModelFace& target, ReadModelFace& source, int a, int b, int c) {
  // Copies the same three corners in every array, so position, normal, colour and UVs of a corner
  // stay together. Passing the corners in reverse order gives the back face. The target's Normal
  // is not written.
  for (int array = 0; array < kArrays; ++array) {
    int32_t* to = FaceArray(target, array);
    int32_t* from = FaceArray(source, array);
    to[0] = from[a];
    to[1] = from[b];
    to[2] = from[c];
  }
  target.CornerCount = 3;
  target.TriangleCount = 1;
  target.MaterialIndex = source.MaterialIndex;
}

// A material index out of range, or a null material, counts as having no back faces. Both the
// counting loop and the filling sweeps ask this function, so its answer must not change between
// them.
bool HasBackFaces(const ReadModelMesh* mesh, const ReadModelFace& face) {
  if (face.MaterialIndex < 0 || static_cast<uint32_t>(face.MaterialIndex) >= mesh->MaterialCount) return false;
  const ReadModelMaterial* material = mesh->Materials[face.MaterialIndex];
  return material != nullptr && material->BackFaces != 0;
}

Vector3F Sub(Vector3F a, Vector3F b) { return ReadModel_Sub(a, b); }
Vector3F Cross(Vector3F a, Vector3F b) { return ReadModel_Cross(a, b); }

// Whether a quad is cut along its 1-3 diagonal.
bool CutAlongOneThree(const ReadModelMesh* mesh, const ReadModelFace& face) {
  auto p = [&](int corner) {
    // An index out of range reads as the origin, so a bad corner affects the choice of diagonal
    // but never reads outside Positions.
    int index = face.PositionIndices[corner];
    return index >= 0 && static_cast<uint32_t>(index) < mesh->PositionCount ? mesh->Positions[index]
                                                                              : Vector3F{0, 0, 0};
  };
  Vector3F p0 = p(0), p1 = p(1), p2 = p(2), p3 = p(3);
  // n belongs to triangle 0-1-2 and n2 to triangle 0-1-3. The first test succeeds for a quad with
  // its inward corner at 1, the second for one at 3; in both cases the 0-2 diagonal would run
  // outside the quad.
  Vector3F n = Cross(Sub(p0, p2), Sub(p2, p1));
  Vector3F n2 = Cross(Sub(p0, p1), Sub(p1, p3));
  // Worked case in the plane: (0,0), (4,0), (4,4), (3,1) gives n2 a z of 4 and the two crosses of
  // the second test 4 and 8, both positive, so the cut is 1-3. For a unit square both tests fail
  // and the cut is 0-2. The comparisons are strict, so a quad collapsed to a line also falls back
  // to 0-2.
  bool first = Vec_Dot(Cross(Sub(p2, p3), Sub(p3, p1)), n) > 0.0f && Vec_Dot(Cross(Sub(p3, p0), Sub(p0, p1)), n) > 0.0f;
  bool second =
      Vec_Dot(Cross(Sub(p1, p2), Sub(p2, p3)), n2) > 0.0f && Vec_Dot(Cross(Sub(p2, p0), Sub(p0, p3)), n2) > 0.0f;
  return first || second;
}

bool InRange(const ReadModelMesh* mesh, int index) {
  return index >= 0 && static_cast<uint32_t>(index) < mesh->PositionCount;
}

}  // namespace

// ---------------------------------------------------------------- triangulation

bool ReadModel_TriangulateMesh(ReadModel* model, ReadModelMesh* mesh) {
  // An n-corner polygon makes n - 2 triangles, one of which takes the polygon's own place, so n -
  // 3 are added, and another n - 2 when its material has back faces. A quad with back faces adds 1
  // + 2, which makes four faces in all. Polygons with fewer than three corners vanish.
  uint64_t added = 0, dropped = 0;
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    if (face.CornerCount < 3) {
      ++dropped;
      continue;
    }
    added += face.CornerCount - 3;
    if (HasBackFaces(mesh, face)) added += face.CornerCount - 2;
  }
  // With nothing to add or drop, every face is a triangle without back faces already, and the mesh
  // keeps its present buffer.
  if (added == 0 && dropped == 0) return true;
  const uint64_t kept = mesh->FaceCount - dropped;
  const uint64_t total = kept + added;
  int32_t* storage = nullptr;
  ReadModelFace* faces = NewTriangleBuffer(model, total, &storage);
  if (faces == nullptr) {
    LogPrintfUtf16(u"Read Model Error : ３ポリ変換後のデータを格納するメモリの確保に失敗しました\n");
    return false;
  }
  // First sweep: each polygon's own place, and back faces of those triangles.
  uint64_t place = 0, append = kept;
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    if (face.CornerCount < 3) continue;
    ReadModelFace& own = faces[place++];
    bool oneThree = face.CornerCount == 4 && CutAlongOneThree(mesh, face);
    // A quad cut along 1-3 starts with 1-2-3 here and gets 0-1-3 in the second sweep. The same
    // test is repeated there and gives the same answer, because the source faces stay untouched
    // until InstallFaces.
    if (oneThree) PutTriangle(own, face, 1, 2, 3);
    else PutTriangle(own, face, 0, 1, 2);
    own.Normal = face.Normal;
    if (HasBackFaces(mesh, face)) {
      if (oneThree) PutTriangle(faces[append++], face, 3, 2, 1);
      else PutTriangle(faces[append++], face, 2, 1, 0);
    }
  }
  // Second sweep: the further triangles of every polygon.
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    const int n = static_cast<int>(face.CornerCount);
    if (n <= 3) continue;
    const bool back = HasBackFaces(mesh, face);
    // Each front triangle is followed directly by its reversed twin when the material asks for
    // back faces.
    auto emit = [&](int a, int b, int c) {
      PutTriangle(faces[append++], face, a, b, c);
      if (back) PutTriangle(faces[append++], face, c, b, a);
    };
    if (n == 4 && CutAlongOneThree(mesh, face)) {
      emit(0, 1, 3);
      continue;
    }
    // Works inwards from both sides of triangle 0-1-2 instead of fanning from one corner: a steps
    // backwards round the polygon and b forwards, in turn. With six corners the sweep emits 0-2-5,
    // 5-2-3 and 5-3-4, which with 0-1-2 makes the four triangles needed. A quad stops after 0-2-3.
    // The winding stays that of the polygon.
    int a = 0, b = 2, made = 1;
    for (;;) {
      int previous = a == 0 ? n - 1 : a - 1;
      emit(a, b, previous);
      a = previous;
      if (++made == n - 2) break;
      emit(a, b, b + 1);
      b = b + 1;
      if (++made == n - 2) break;
    }
  }
  InstallFaces(model, mesh, faces, storage, static_cast<uint32_t>(total));
  return true;
}

// ---------------------------------------------------------------- position merge

bool ReadModel_OptimizeVertices(ReadModel* model, ReadModelMesh* mesh) {
  (void)model;
  const uint32_t count = mesh->PositionCount;
  if (count < 2) return true;
  const int weights = static_cast<int>(mesh->SkinWeightCount);
  // Per position its (skin weight, weight) pairs, in skin-weight order.
  uint64_t pairTotal = 0;
  for (int j = 0; j < weights; ++j)
    if (mesh->SkinWeights[j]->Count > 0) pairTotal += static_cast<uint64_t>(mesh->SkinWeights[j]->Count);
  // One block holds all work arrays: the position copy, three arrays of count + 1 integers, the
  // pairs, and last the byte flags, which need no alignment.
  uint64_t bytes = sizeof(Vector3F) * count + 4ull * (count + 1) * 3 + sizeof(ReadModelSkinWeightEntry) * (pairTotal + 1) +
                   count;
  auto* work = static_cast<uint8_t*>(TrackedAlloc(bytes, "KvModelRead", __LINE__));
  if (work == nullptr) {
    LogPrintfUtf16(u"Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  auto* copy = reinterpret_cast<Vector3F*>(work);
  auto* pairStart = reinterpret_cast<uint32_t*>(copy + count);  // count + 1
  auto* pairFill = pairStart + count + 1;                        // count + 1
  auto* map = pairFill + count + 1;                              // count + 1
  auto* pairs = reinterpret_cast<ReadModelSkinWeightEntry*>(map + count + 1);  // (skin weight, weight)
  auto* removed = reinterpret_cast<uint8_t*>(pairs + pairTotal + 1);
  std::memcpy(copy, mesh->Positions, sizeof(Vector3F) * count);
  std::memset(removed, 0, count);
  // Clears pairStart and pairFill together, since they lie side by side.
  std::memset(pairStart, 0, 4ull * (count + 1) * 2);
  // Counts go one place ahead so that the sum below turns them into starts: 2, 0 and 1 pairs
  // become 0, 2, 2, 3, and position p owns pairStart[p] up to pairStart[p + 1]. The entries'
  // position indices are used unchecked, so they must lie below PositionCount on entry.
  for (int j = 0; j < weights; ++j)
    for (int e = 0; e < mesh->SkinWeights[j]->Count; ++e) ++pairStart[mesh->SkinWeights[j]->Entries[e].PositionIndex + 1];
  for (uint32_t p = 0; p < count; ++p) pairStart[p + 1] += pairStart[p];
  for (int j = 0; j < weights; ++j) {
    for (int e = 0; e < mesh->SkinWeights[j]->Count; ++e) {
      const ReadModelSkinWeightEntry& entry = mesh->SkinWeights[j]->Entries[e];
      uint32_t p = static_cast<uint32_t>(entry.PositionIndex);
      // In these pairs the field PositionIndex holds the number of the skin weight, not a
      // position.
      pairs[pairStart[p] + pairFill[p]++] = ReadModelSkinWeightEntry{j, entry.Weight};
    }
  }
  // Two positions may merge when they are bound to the same skin weights with bit-identical
  // weights; otherwise they would move apart under skinning. Two positions without skin weights
  // have empty lists and match.
  auto sameLists = [&](uint32_t i, uint32_t j) {
    uint32_t length = pairStart[i + 1] - pairStart[i];
    if (length != pairStart[j + 1] - pairStart[j]) return false;
    for (uint32_t a = pairStart[i]; a < pairStart[i + 1]; ++a) {
      bool found = false;
      for (uint32_t b = pairStart[j]; b < pairStart[j + 1] && !found; ++b)
        found = pairs[b].PositionIndex == pairs[a].PositionIndex &&
                std::memcmp(&pairs[b].Weight, &pairs[a].Weight, sizeof(float)) == 0;
      if (!found) return false;
    }
    return true;
  };
  auto close = [&](uint32_t i, uint32_t j) {
    for (int axis = 0; axis < 3; ++axis) {
      float a = axis == 0 ? copy[i].x : axis == 1 ? copy[i].y : copy[i].z;
      float b = axis == 0 ? copy[j].x : axis == 1 ? copy[j].y : copy[j].z;
      float difference = a - b;
      // The tolerance applies to each axis separately and includes its limits. Written as a
      // negated range test so that a NaN coordinate is never close to anything, itself included.
      if (!(difference >= -1e-5f && difference <= 1e-5f)) return false;
    }
    return true;
  };
  // Candidates through a grid of cells larger than the tolerance: a position
  // can only merge with positions in its own or a neighbouring cell. Every
  // pair (i, j > i) the grid offers is tested exactly as a full walk would.
  const double cell = 1e-3;
  auto quantise = [cell](float v) -> int64_t {
    // NaN and huge values must not reach the cast to int64_t, which is undefined for them. NaN
    // gets a cell far from the clamped ones, with room left for the -1 of the neighbour search.
    if (!(v == v)) return INT64_MIN / 4;
    // A cell is a hundred times the tolerance wide, so close values are at most one cell apart:
    // 0.0009999 falls into cell 0 and 0.0010001 into cell 1, and the neighbour search still pairs
    // them.
    double c = std::floor(static_cast<double>(v) / cell);
    if (c > 1e15) c = 1e15;
    if (c < -1e15) c = -1e15;
    return static_cast<int64_t>(c);
  };
  // Different cells may share a key. That costs extra candidates but no wrong merge, because close
  // and sameLists decide on the real data.
  auto key = [](int64_t x, int64_t y, int64_t z) -> uint64_t {
    uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return h;
  };
  std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
  grid.reserve(count);
  for (uint32_t p = 0; p < count; ++p)
    grid[key(quantise(copy[p].x), quantise(copy[p].y), quantise(copy[p].z))].push_back(p);
  bool merged = false;
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < count; ++i) map[i] = i;
  // Positions merge into the lowest index, and always by comparison with that one, not with others
  // merged before. On one axis, 0, 0.000008 and 0.000016 leave two positions: the second joins the
  // first, while the third is too far from the first and stays.
  for (uint32_t i = 0; i < count; ++i) {
    if (removed[i]) continue;
    candidates.clear();
    const int64_t cx = quantise(copy[i].x), cy = quantise(copy[i].y), cz = quantise(copy[i].z);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = grid.find(key(cx + dx, cy + dy, cz + dz));
          if (it == grid.end()) continue;
          for (uint32_t j : it->second)
            if (j > i && !removed[j]) candidates.push_back(j);
        }
    for (uint32_t j : candidates) {
      // removed is tested again because two of the 27 keys may coincide and offer the same
      // candidate twice.
      if (removed[j] || !close(i, j) || !sameLists(i, j)) continue;
      removed[j] = 1;
      // i is final at this point: it can be removed only by a lower index, and those are done. So
      // map leads to a kept position in one step, never through a chain.
      map[j] = i;
      merged = true;
    }
  }
  if (merged) {
    uint32_t next = 0;
    std::vector<uint32_t> renumber(count);
    for (uint32_t p = 0; p < count; ++p) {
      if (removed[p]) continue;
      renumber[p] = next;
      // next never passes p, so outline scales can be moved down in place without overwriting one
      // still to be read. A merged position takes over the position and outline scale of the kept
      // one.
      mesh->Positions[next] = copy[p];
      if (mesh->OutlineScales != nullptr) mesh->OutlineScales[next] = mesh->OutlineScales[p];
      ++next;
    }
    for (uint32_t p = 0; p < count; ++p)
      if (removed[p]) renumber[p] = renumber[map[p]];
    mesh->PositionCount = next;
    for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
      ReadModelFace& face = mesh->Faces[f];
      for (uint32_t c = 0; c < face.CornerCount; ++c) {
        int32_t& index = face.PositionIndices[c];
        // Compared with the old count, since the face still holds an old index although
        // PositionCount has already changed.
        if (index >= 0 && static_cast<uint32_t>(index) < count) index = static_cast<int32_t>(renumber[index]);
      }
    }
    for (int j = 0; j < weights; ++j) {
      for (int e = 0; e < mesh->SkinWeights[j]->Count; ++e) {
        ReadModelSkinWeightEntry& entry = mesh->SkinWeights[j]->Entries[e];
        // The entry stays in the list with no influence and its old index. Its weight isn't lost:
        // sameLists made sure that the kept position has an equal entry in this skin weight.
        if (removed[entry.PositionIndex]) entry.Weight = 0.0f;
        else entry.PositionIndex = static_cast<int32_t>(renumber[entry.PositionIndex]);
      }
    }
  }
  TrackedFree(work);
  return true;
}

// ---------------------------------------------------------------- seam triangles

namespace {

// Corners x and y of face a lie on the same positions as corners x2 and y2 of face b. a is always
// the lower face number.
struct Seam {
  uint32_t a;
  int x, y;
  uint32_t b;
  int x2, y2;
};

// Walks every seam in record order: A ascending, then B ascending, then the
// edges of A; each edge of A gives at most one seam per B.
template <typename Visit>
void WalkSeams(const ReadModelMesh* mesh, const uint32_t* faceStart, const uint32_t* faceList, Visit visit) {
  static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  // All six ordered corner pairs, so the edge is found whichever way the other face runs along it.
  static const int kPairs[6][2] = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}};
  std::vector<uint32_t> others;
  for (uint32_t a = 0; a < mesh->FaceCount; ++a) {
    const ReadModelFace& fa = mesh->Faces[a];
    others.clear();
    for (int c = 0; c < 3; ++c) {
      int p = fa.PositionIndices[c];
      if (!InRange(mesh, p)) continue;
      for (uint32_t k = faceStart[p]; k < faceStart[p + 1]; ++k)
        if (faceList[k] > a) others.push_back(faceList[k]);
    }
    std::sort(others.begin(), others.end());
    // A neighbour across an edge is listed under both of its positions, and would give each seam
    // twice if the repeats stayed.
    others.erase(std::unique(others.begin(), others.end()), others.end());
    for (uint32_t b : others) {
      const ReadModelFace& fb = mesh->Faces[b];
      for (const auto& edge : kEdges) {
        int x = edge[0], y = edge[1];
        for (const auto& pair : kPairs) {
          int x2 = pair[0], y2 = pair[1];
          if (fb.PositionIndices[x2] != fa.PositionIndices[x] || fb.PositionIndices[y2] != fa.PositionIndices[y])
            continue;
          // No seam where both ends share their normal indices; a difference at one end is enough
          // for one. Indices are compared, not vectors, so equal normals stored under different
          // numbers count as different.
          if (fb.NormalIndices[x2] == fa.NormalIndices[x] && fb.NormalIndices[y2] == fa.NormalIndices[y]) continue;
          visit(Seam{a, x, y, b, x2, y2});
          break;
        }
      }
    }
  }
}

}  // namespace

bool ReadModel_AddDegenerateFaces(ReadModel* model, ReadModelMesh* mesh) {
  const uint32_t faceCount = mesh->FaceCount;
  // A seam needs two faces.
  if (faceCount < 2) return true;
  // Faces by position: the work storage of the search.
  const uint32_t positions = mesh->PositionCount;
  uint64_t bytes = 4ull * (positions + 2) + 4ull * (3ull * faceCount + 1);
  auto* work = static_cast<uint32_t*>(TrackedAlloc(bytes, "KvModelRead", __LINE__));
  if (work == nullptr) {
    LogPrintfUtf16(u"Read Model Error : 縮退ポリゴン追加作業用のメモリの確保に失敗しました\n");
    return false;
  }
  uint32_t* faceStart = work;
  uint32_t* faceList = work + positions + 2;
  std::memset(faceStart, 0, 4ull * (positions + 2));
  for (uint32_t f = 0; f < faceCount; ++f)
    for (int c = 0; c < 3; ++c)
      if (InRange(mesh, mesh->Faces[f].PositionIndices[c])) ++faceStart[mesh->Faces[f].PositionIndices[c] + 1];
  for (uint32_t p = 0; p < positions; ++p) faceStart[p + 1] += faceStart[p];
  // Separate write cursors, so that faceStart keeps the run starts the walk needs.
  std::vector<uint32_t> fill(faceStart, faceStart + positions);
  for (uint32_t f = 0; f < faceCount; ++f) {
    for (int c = 0; c < 3; ++c) {
      int p = mesh->Faces[f].PositionIndices[c];
      if (!InRange(mesh, p)) continue;
      // A face with a repeated position is listed once per corner; the walk
      // removes the repeats.
      faceList[fill[p]++] = f;
    }
  }
  // First sweep: count.
  uint64_t seams = 0;
  // The same walk runs again to fill the buffer and must find the same seams in the same order, so
  // positions, normals and faces may not change in between.
  WalkSeams(mesh, faceStart, faceList, [&](const Seam&) { ++seams; });
  if (seams == 0) {
    TrackedFree(work);
    return true;
  }
  int32_t* storage = nullptr;
  // Two triangles per seam, which together form a quad between the edge of A and that of B.
  ReadModelFace* faces = NewTriangleBuffer(model, faceCount + 2 * seams, &storage);
  if (faces == nullptr) {
    LogPrintfUtf16(u"Read Model Error : 縮退ポリゴン追加後の面データを格納するメモリ領域の確保に失敗しました\n");
    TrackedFree(work);
    return false;
  }
  // The existing faces keep their numbers; the seam triangles follow them.
  for (uint32_t f = 0; f < faceCount; ++f) {
    PutTriangle(faces[f], mesh->Faces[f], 0, 1, 2);
    faces[f].Normal = mesh->Faces[f].Normal;
  }
  uint64_t next = faceCount;
  WalkSeams(mesh, faceStart, faceList, [&](const Seam& s) {
    ReadModelFace& fa = mesh->Faces[s.a];
    ReadModelFace& fb = mesh->Faces[s.b];
    for (int t = 0; t < 2; ++t) {
      ReadModelFace& out = faces[next++];
      for (int array = 0; array < kArrays; ++array) {
        int32_t* to = FaceArray(out, array);
        const int32_t* from = FaceArray(fa, array);
        const int32_t* other = FaceArray(fb, array);
        // With the edge's positions called X and Y, the triangles are X-X-Y and Y-X-Y, so both
        // have zero area. Their corners still carry the normals, colours and UVs of both sides,
        // and they would span the gap if the sides were moved apart.
        if (t == 0) {
          to[0] = from[s.x];
          to[1] = other[s.x2];
          to[2] = from[s.y];
        } else {
          to[0] = from[s.y];
          to[1] = other[s.x2];
          to[2] = other[s.y2];
        }
      }
      out.CornerCount = 3;
      out.TriangleCount = 1;
      out.MaterialIndex = fa.MaterialIndex;
    }
  });
  TrackedFree(work);
  InstallFaces(model, mesh, faces, storage, static_cast<uint32_t>(faceCount + 2 * seams));
  return true;
}

// ---------------------------------------------------------------- skin bones

bool ModelBase_OptimizeSkinBones(ModelBaseHandleData* base) {
  const int count = base->SkinBoneCount;
  if (count <= 0) return true;
  const int users = base->SkinBoneUserCount;
  uint64_t bytes = sizeof(ModelBaseSkinBone) * static_cast<uint64_t>(count) + 4ull * count * 3 + 4ull * (users + 1) +
                   sizeof(ModelBaseSkinBoneUser) * static_cast<uint64_t>(users + 1) + count;
  auto* work = static_cast<uint8_t*>(TrackedAlloc(bytes, "KvModelRead", __LINE__));
  if (work == nullptr) {
    LogPrintfUtf16(
        u"Model Optimize Error : スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  auto* kept = reinterpret_cast<ModelBaseSkinBone*>(work);
  auto* keptOf = reinterpret_cast<int32_t*>(kept + count);  // entry -> kept index
  auto* where = keptOf + count;                              // kept index -> sorted position
  auto* order = where + count;                               // sorted position -> kept index
  auto* userEntry = order + count;                           // user -> kept index
  auto* userCopy = reinterpret_cast<ModelBaseSkinBoneUser*>(userEntry + users + 1);
  auto* removed = reinterpret_cast<uint8_t*>(userCopy + users + 1);
  std::memset(removed, 0, count);
  // -1 marks a user that no skin bone claims; such users are not carried over when the runs are
  // rebuilt.
  for (int u = 0; u <= users; ++u) userEntry[u] = -1;
  if (users > 0) std::memcpy(userCopy, base->SkinBoneUsers, sizeof(ModelBaseSkinBoneUser) * users);

  // Merge.
  int keptCount = 0;
  bool changed = false;
  for (int e = 0; e < count; ++e) {
    const ModelBaseSkinBone& entry = base->SkinBones[e];
    int match = -1;
    for (int k = 0; k < keptCount && match < 0; ++k) {
      const ModelBaseSkinBone& other = kept[k];
      // Entries are the same when bone frame, translation flag and every bit of the matrix agree.
      // Matrices that differ by rounding remain separate.
      if (other.BoneFrame == entry.BoneFrame && other.TranslationOnly == entry.TranslationOnly &&
          std::memcmp(&other.ModelLocalMatrix, &entry.ModelLocalMatrix, sizeof(Matrix34T)) == 0)
        match = k;
    }
    if (match < 0) {
      match = keptCount++;
      kept[match] = entry;
      // Restarted at zero because the line after the branches adds this entry's users, for a first
      // entry and a merged one alike.
      kept[match].UserCount = 0;
    } else {
      removed[e] = 1;
      changed = true;
    }
    keptOf[e] = match;
    kept[match].UserCount += entry.UserCount;
    for (int u = 0; u < entry.UserCount; ++u) {
      // The user's place in the shared array, from the pointer difference; a run reaching outside
      // the array is cut off rather than recorded.
      long index = entry.Users + u - base->SkinBoneUsers;
      if (index >= 0 && index < users) userEntry[index] = match;
    }
  }
  // Exchange sort by bone frame.
  for (int k = 0; k < keptCount; ++k) order[k] = k;
  // Sorts the indices in order, not the records. Entries of one bone frame may change places:
  // frames 2, 2, 1 give the order 2, 1, 0.
  for (int j = 0; j < keptCount; ++j) {
    for (int k = j + 1; k < keptCount; ++k) {
      if (kept[order[k]].BoneFrame < kept[order[j]].BoneFrame) {
        int swap = order[j];
        order[j] = order[k];
        order[k] = swap;
        changed = true;
      }
    }
  }
  for (int k = 0; k < keptCount; ++k) where[order[k]] = k;

  // When nothing merged or moved, the skin bones, their user runs and the frames' pointers to them
  // are still valid and stay as they are.
  if (changed) {
    for (int k = 0; k < keptCount; ++k) {
      base->SkinBones[k] = kept[order[k]];
      // Zero for now: the count serves as write cursor while the users are filled in, and ends at
      // the number written.
      base->SkinBones[k].UserCount = 0;
    }
    base->SkinBoneCount = keptCount;
    // User runs one after another in the new order.
    int start = 0;
    for (int k = 0; k < keptCount; ++k) {
      base->SkinBones[k].Users = base->SkinBoneUsers + start;
      // Run lengths come from kept, whose counts hold the merged totals. Totals of 3 and 2 place
      // the runs at 0 and 3.
      start += kept[order[k]].UserCount;
    }
    for (int u = 0; u < users; ++u) {
      if (userEntry[u] < 0) continue;
      ModelBaseSkinBone& entry = base->SkinBones[where[userEntry[u]]];
      // Read from the copy, because the runs are written into the very array the users came from.
      entry.Users[entry.UserCount++] = userCopy[u];
      const ModelBaseSkinBoneUser& user = userCopy[u];
      if (user.FrameIndex >= 0 && user.FrameIndex < base->FrameCount) {
        ModelBaseFrame& frame = base->Frames[user.FrameIndex];
        // The skin bone has moved within the array, so the frame's pointer to it is set anew.
        // Indices outside the frame's list are passed over.
        if (user.UseSkinBoneIndex >= 0 && user.UseSkinBoneIndex < frame.UseSkinBoneCount)
          frame.UseSkinBones[user.UseSkinBoneIndex] = &entry;
      }
    }
  }
  // The frames' runs.
  for (int f = 0; f < base->FrameCount; ++f) {
    base->Frames[f].SkinBoneCount = 0;
    base->Frames[f].SkinBones = nullptr;
  }
  for (int k = 0; k < base->SkinBoneCount; ++k) {
    ModelBaseSkinBone& entry = base->SkinBones[k];
    // Bone frames out of range sort to the front or the end, so skipping them does not split
    // another frame's run.
    if (entry.BoneFrame < 0 || entry.BoneFrame >= base->FrameCount) continue;
    ModelBaseFrame& frame = base->Frames[entry.BoneFrame];
    if (frame.SkinBoneCount == 0) frame.SkinBones = &entry;
    ++frame.SkinBoneCount;
  }
  TrackedFree(work);
  return true;
}
