// Korvan: the Direct3D 9 fixed-function vertex path of model drawing: each
// triangle list's CPU vertex copy in a flexible-vertex layout, its skinning
// on the CPU, toon lighting on the CPU into colours and gradation
// coordinates, and the outline shell's vertices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "KvGraphics.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelD3D9.h"

namespace {

// These are 12 + 12 + 4 + 4 bytes with no padding, so coordinate set k begins at 32 + 16 * k: set
// 1 at byte 48, set 2 at byte 64. The toon code further down writes at those two offsets as plain
// numbers.
constexpr int kD9CpuHeader = 32;  // position, normal, two colours

// A list without a container or a container without a material counts as not toon.
bool D9CpuIsToon(const ModelBaseTriangleList* list) {
  const ModelBaseMaterial* m = list->Container != nullptr ? list->Container->Material : nullptr;
  return m != nullptr && (m->Type == 1 || m->Type == 2);
}

// Mesh vertices are stepped by the mesh's own VertexStride, not by sizeof, because the UV data at
// a record's end varies with the mesh. The index is not checked against the mesh's vertex count.
const ModelBaseMeshVertex* D9CpuMeshVertex(const ModelBaseMesh* mesh, int index) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                      static_cast<size_t>(index) *
                                                          static_cast<size_t>(mesh->VertexStride));
}

// Where a list vertex of each kind keeps its position and normal.
void D9CpuPlaces(int kind, int* position, int* normal) {
  // Kind 1 starts with four float weights, so its position moves to 16. Kind 2 has eight weights
  // in bytes 0 to 31, then the normal at 32 and the position at 48. The other kinds begin with the
  // position, each vector taking a 16-byte slot.
  switch (kind) {
    case 1: *position = 16, *normal = 32; break;
    case 2: *position = 48, *normal = 32; break;
    default: *position = 0, *normal = 16; break;
  }
}

int D9CpuListStride(const ModelBaseTriangleList* list) {
  switch (list->VertexType) {
    case 0: return 32;
    case 1: return 48;
    case 2: return 64;
    default: return list->VertexStride;
  }
}

// A bone matrix with an axis of a length other than 1 (squared outside
// 0.999-1.001); judged on the rows' first three values.
template <typename M>
bool D9CpuNotOrthonormal(const M& m) {
  for (int r = 0; r < 3; ++r) {
    // The length stays squared to spare a root: a row (1.001, 0, 0) gives 1.002001 and counts as
    // odd, while (1.0004, 0, 0) gives about 1.0008 and passes. The angles between rows are not
    // tested.
    const double l = double(m.m[r][0]) * m.m[r][0] + double(m.m[r][1]) * m.m[r][1] + double(m.m[r][2]) * m.m[r][2];
    if (l < 0.999 || l > 1.001) return true;
  }
  return false;
}

// Each element is converted to T before the multiplication, so double matrices keep their
// precision until the finished vertex is narrowed to float.
template <typename M, typename T>
void D9CpuAddScaled(T (&sum)[3][4], const M& m, T w) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) sum[r][c] += w * static_cast<T>(m.m[r][c]);
}

// The position by the matrix, the normal by its inverse transpose (unit
// length).
template <typename T>
void D9CpuApply(const T (&m)[3][4], const float* p, const float* n, float* outP, float* outN) {
  // Column 3 holds the translation. Each output is written while p is still being read, so outP
  // must not overlap p; the skinning loop passes local copies.
  for (int r = 0; r < 3; ++r)
    outP[r] = static_cast<float>(m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3]);
  Matrix34_TransformNormal(outN, n, &m[0][0]);
}

// Skins every vertex with matrices of type M (Matrix34T or Matrix34TD),
// summing in T; bone(v, j, &weight) gives the j-th matrix of vertex v (null
// ends the vertex).
template <typename T, typename M, typename BoneOf>
void D9CpuSkinLoop(const ModelBaseTriangleList* list, const uint8_t* source, D3D9ListCpuVertices* copy, int blend,
                   BoneOf bone) {
  // Source and copy have different strides: the source's follows from the vertex kind, the copy's
  // from its number of coordinate sets.
  const int stride = D9CpuListStride(list);
  int pAt = 0, nAt = 0;
  D9CpuPlaces(list->VertexType, &pAt, &nAt);
  for (int v = 0; v < list->VertexCount; ++v) {
    const uint8_t* in = source + static_cast<size_t>(v) * static_cast<size_t>(stride);
    float p[3], n[3];
    std::memcpy(p, in + pAt, 12);
    std::memcpy(n, in + nAt, 12);
    float* out = reinterpret_cast<float*>(copy->vertices + static_cast<size_t>(v) * static_cast<size_t>(copy->stride));
    float w0 = 0.0f;
    const M* first = bone(in, 0, &w0);
    T sum[3][4] = {};
    // Without a first matrix there is nothing to place the vertex by, so its position and normal
    // (24 bytes) become zero. The colours and coordinates behind them stay as they were.
    if (first == nullptr) {
      std::memset(out, 0, 24);
      continue;
    }
    // A first weight of exactly 1 is taken as the whole blend: the matrix is used directly and the
    // vertex's further weights are not read.
    if (w0 == 1.0f) {
      T single[3][4];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) single[r][c] = static_cast<T>(first->m[r][c]);
      D9CpuApply(single, p, n, out, out + 3);
      continue;
    }
    D9CpuAddScaled(sum, *first, static_cast<T>(w0));
    // Weights are summed as stored and never rescaled, so they have to add up to 1 in the data; a
    // total of 0.9 would pull the vertex towards the origin.
    for (int j = 1; j < blend; ++j) {
      float w = 0.0f;
      const M* m = bone(in, j, &w);
      if (m == nullptr) {
        if (list->VertexType == 3) break;  // a free-bone list ends at frame index -1
        // In the table kinds a missing matrix drops its own weight alone, and later slots can
        // still contribute.
        continue;
      }
      if (w == 0.0f) continue;
      D9CpuAddScaled(sum, *m, static_cast<T>(w));
    }
    D9CpuApply(sum, p, n, out, out + 3);
  }
}

// T is the type the sums run in, M the stored matrix type, and pick selects the matching member of
// a slot. The result is 1 if an examined bone matrix has an axis off unit length; with checkAxes
// at zero it is always 0.
template <typename T, typename M>
int D9CpuSkin(ModelBaseTriangleList* list, const ModelFrame* frame, const uint8_t* source, int checkAxes,
              const M* (*pick)(const ModelMatrixSlot*)) {
  D3D9ListCpuVertices* copy = MV1_D3D9_CpuVerticesOf(list);
  ModelMatrixSlot* const* slots = frame != nullptr ? frame->SkinBoneMatrixPointers : nullptr;
  const int frameBones = frame != nullptr && frame->BaseFrame != nullptr ? frame->BaseFrame->UseSkinBoneCount : 0;
  // Turns a frame bone number into its matrix, or null when the frame, its pointer table or the
  // slot is absent or the number is out of range. With a null frame every lookup is therefore null
  // and every vertex collapses to zero.
  auto slotMatrix = [&](int frameBone) -> const M* {
    if (slots == nullptr || frameBone < 0 || frameBone >= frameBones || slots[frameBone] == nullptr) return nullptr;
    return pick(slots[frameBone]);
  };
  bool odd = false;
  // A free-bone vertex names frame bones directly, so there is no list table to go through and the
  // axis check has to cover all of the frame's bones.
  if (list->VertexType == 3) {
    if (checkAxes)
      for (int b = 0; b < frameBones; ++b)
        if (const M* m = slotMatrix(b)) odd = odd || D9CpuNotOrthonormal(*m);
    D9CpuSkinLoop<T, M>(list, source, copy, list->MaxBoneBlendCount,
                        [&](const uint8_t* in, int j, float* w) -> const M* {
                          ModelBaseBoneWeight pair;
                          // The bone and weight pairs follow the 32 bytes of position and normal,
                          // 8 bytes each: pair 2 lies at byte 48.
                          std::memcpy(&pair, in + 32 + 8 * j, 8);
                          if (pair.Bone == -1) return nullptr;
                          *w = pair.Weight;
                          // A number outside the frame's range also yields null here, which ends
                          // the vertex just as -1 does.
                          return slotMatrix(pair.Bone);
                        });
  } else {
    // Resolves the list's small slot numbers once, before the vertex loop. If UseBone is {5, 9}, a
    // vertex byte of 1 means frame bone 9. Entries past UseBoneCount stay null.
    const M* table[KV_MODEL_LIST_BONE_MAX] = {};
    for (int i = 0; i < list->UseBoneCount && i < KV_MODEL_LIST_BONE_MAX; ++i) {
      table[i] = slotMatrix(list->UseBone[i]);
      if (checkAxes && table[i] != nullptr) odd = odd || D9CpuNotOrthonormal(*table[i]);
    }
    const bool eight = list->VertexType == 2;
    D9CpuSkinLoop<T, M>(list, source, copy, eight ? 8 : 4, [&](const uint8_t* in, int j, float* w) -> const M* {
      float weight;
      std::memcpy(&weight, in + 4 * j, 4);
      // The bone bytes fill the fourth float of two 16-byte slots: the first four follow the
      // normal at 44 to 47, the other four follow the kind 2 position at 60 to 63.
      const uint8_t slot = j < 4 ? in[44 + j] : in[60 + j - 4];
      *w = weight;
      return slot < KV_MODEL_LIST_BONE_MAX ? table[slot] : nullptr;
    });
  }
  return odd ? 1 : 0;
}

const Matrix34T* D9CpuPickF(const ModelMatrixSlot* s) { return &s->F; }
const Matrix34TD* D9CpuPickD(const ModelMatrixSlot* s) { return &s->D; }

// Clamps to 0-255 and cuts the fraction off instead of rounding: 0.5 gives 127.5 and so 127.
uint8_t D9CpuByte(float c) {
  const float v = c * 255.0f;
  return static_cast<uint8_t>(v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<int>(v));
}

struct D9CpuVec {
  double x, y, z;
};
D9CpuVec D9CpuSub(D9CpuVec a, D9CpuVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double D9CpuDot(D9CpuVec a, D9CpuVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged, which avoids dividing by zero.
D9CpuVec D9CpuUnit(D9CpuVec a) {
  const double l = std::sqrt(D9CpuDot(a, a));
  return l > 0.0 ? D9CpuVec{a.x / l, a.y / l, a.z / l} : a;
}
// Row-vector transforms of a Matrix4F (translation in row 3).
D9CpuVec D9CpuViewPoint(const Matrix4F& m, D9CpuVec p) {
  // This is the opposite layout to the 3x4 matrices, which keep the translation in column 3;
  // swapping the two index orders would transpose the rotation.
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}
// Leaves row 3 out, since a direction must not move with the camera's position.
D9CpuVec D9CpuViewDirection(const Matrix4F& m, D9CpuVec d) {
  return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
          d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrix functions

void Matrix34T_TransformVector(Vector3F* out, const Vector3F* v, const Matrix34T* m) {
  // The inputs are read before the first write, so out and v may be the same vector.
  const float x = v->x, y = v->y, z = v->z;
  out->x = m->m[0][0] * x + m->m[0][1] * y + m->m[0][2] * z + m->m[0][3];
  out->y = m->m[1][0] * x + m->m[1][1] * y + m->m[1][2] * z + m->m[1][3];
  out->z = m->m[2][0] * x + m->m[2][1] * y + m->m[2][2] * z + m->m[2][3];
}

void Matrix34TD_TransformDirection(Vector3F* out, const Vector3F* v, const Matrix34TD* m) {
  // Works in double and narrows at the end; the translation column is left out, as suits a
  // direction.
  const double x = v->x, y = v->y, z = v->z;
  out->x = static_cast<float>(m->m[0][0] * x + m->m[0][1] * y + m->m[0][2] * z);
  out->y = static_cast<float>(m->m[1][0] * x + m->m[1][1] * y + m->m[1][2] * z);
  out->z = static_cast<float>(m->m[2][0] * x + m->m[2][1] * y + m->m[2][2] * z);
}

void Matrix34T_TransformDirection(Vector3F* out, const Vector3F* v, const Matrix34T* m) {
  const float x = v->x, y = v->y, z = v->z;
  out->x = m->m[0][0] * x + m->m[0][1] * y + m->m[0][2] * z;
  out->y = m->m[1][0] * x + m->m[1][1] * y + m->m[1][2] * z;
  out->z = m->m[2][0] * x + m->m[2][1] * y + m->m[2][2] * z;
}

void ColorToMaxBrightness(float red, float green, float blue, float* outRed, float* outGreen, float* outBlue) {
  const float high = std::max(red, std::max(green, blue));
  const float low = std::min(red, std::min(green, blue));
  // Black and grey have no hue to bring out, so they give white, which leaves a colour multiplied
  // by it unchanged. Black would otherwise divide by zero. Other colours are scaled until the
  // largest channel is 1: (0.2, 0.4, 0.1) becomes (0.5, 1, 0.25).
  if (red + green + blue < 0.00001f || high - low < 0.00001f) {
    *outRed = *outGreen = *outBlue = 1.0f;
    return;
  }
  *outRed = red / high;
  *outGreen = green / high;
  *outBlue = blue / high;
}

// ---------------------------------------------------------------------------
// The CPU copies

D3D9ListCpuVertices* MV1_D3D9_CpuVerticesOf(const ModelBaseTriangleList* list) {
  // The list's backend pointer holds the record. It is null until MV1_D3D9_EnsureCpuVertices has
  // made one and again after the free function.
  return static_cast<D3D9ListCpuVertices*>(list->BackendTempVertices);
}

uint32_t MV1_D3D9_CpuVertexCode(const D3D9ListCpuVertices* copy) {
  uint32_t code = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                  (static_cast<uint32_t>(copy->coordinateSets) << D3DFVF_TEXCOUNT_SHIFT);
  // Each set is declared as four floats, so the vertex size the code describes is 32 + 16 *
  // coordinateSets and has to equal the record's stride: three sets make 80 bytes.
  for (int k = 0; k < copy->coordinateSets; ++k) code |= D3DFVF_TEXCOORDSIZE4(k);
  return code;
}

int MV1_D3D9_EnsureCpuVertices(ModelBaseTriangleList* list) {
  // An existing copy is kept as it is; later changes to the mesh's colours or coordinates do not
  // reach it through this call.
  if (MV1_D3D9_CpuVerticesOf(list) != nullptr && MV1_D3D9_CpuVerticesOf(list)->vertices != nullptr) return 1;
  const ModelBaseMesh* mesh = list->Container;
  // A toon material lights into sets 1 and 2: a mesh without coordinate
  // sets still gets room for set 2 inside the record.
  int sets = mesh->UVSetCount > 0 ? mesh->UVSetCount : 0;
  if (sets < 1 && D9CpuIsToon(list)) sets = 1;
  if (sets > 6) sets = 6;  // eight sets at most with the two further ones
  // Two 16-byte units for the header plus two further sets: with sets at 1 the stride is 80, and
  // set 2 ends exactly at byte 80.
  const int stride = (sets + 4) * 16;
  const int count = list->VertexCount > 0 ? list->VertexCount : 0;
  D3D9ListCpuVertices* record = MV1_D3D9_CpuVerticesOf(list);
  // A record can already exist without vertices when an earlier call failed at the second
  // allocation; it is then reused.
  if (record == nullptr) {
    record = static_cast<D3D9ListCpuVertices*>(KV_CALLOC(sizeof(D3D9ListCpuVertices)));
    if (record == nullptr) return 0;
    list->BackendTempVertices = record;
  }
  auto* bytes = static_cast<uint8_t*>(KV_CALLOC(static_cast<uint64_t>(stride) * static_cast<uint64_t>(count) + 16));
  // The record stays attached to the list on this path, so a later call can try again and the free
  // function still finds it.
  if (bytes == nullptr) return 0;
  record->vertices = bytes;
  record->stride = stride;
  record->coordinateSets = sets + 2;
  const int source = D9CpuListStride(list);
  const uint8_t* vertices = MV1_TriangleListVertices(list);
  const float one = 1.0f;
  for (int i = 0; i < count; ++i) {
    uint8_t* out = bytes + static_cast<size_t>(i) * static_cast<size_t>(stride);
    // List vertices are the mesh's vertices reordered or repeated; MeshVertexIndices leads back to
    // the one that holds the colours and coordinates.
    const ModelBaseMeshVertex* mv = D9CpuMeshVertex(mesh, list->MeshVertexIndices[i]);
    std::memcpy(out + 24, &mv->DiffuseColor, 4);
    std::memcpy(out + 28, &mv->SpecularColor, 4);
    // Both limits are needed: sets may have been raised to 1 for a toon mesh that has no
    // coordinates to read.
    for (int k = 0; k < sets && k < mesh->UVSetCount; ++k) {
      // Sets lie UVUnitCount floats apart, but the first two floats are what is copied; the third
      // and fourth become 1.
      const float* uv = mv->UVs + static_cast<size_t>(k) * static_cast<size_t>(mesh->UVUnitCount);
      std::memcpy(out + kD9CpuHeader + 16 * k, uv, 8);
      std::memcpy(out + kD9CpuHeader + 16 * k + 8, &one, 4);
      std::memcpy(out + kD9CpuHeader + 16 * k + 12, &one, 4);
    }
    // Only kind 0 gets its position and normal here, packed from source bytes 0 and 16 to 0 and
    // 12. The skinned kinds receive theirs from MV1_D3D9_SkinCpuVertices.
    if (list->VertexType == 0 && vertices != nullptr) {
      const uint8_t* in = vertices + static_cast<size_t>(i) * static_cast<size_t>(source);
      std::memcpy(out, in, 12);
      std::memcpy(out + 12, in + 16, 12);
    }
  }
  return 1;
}

int MV1_D3D9_EnsureCpuOutlineVertices(ModelBaseTriangleList* list) {
  D3D9ListCpuVertices* record = MV1_D3D9_CpuVerticesOf(list);
  // The outline hangs on the record, so MV1_D3D9_EnsureCpuVertices has to come first.
  if (record == nullptr) return 0;
  if (record->outline != nullptr) return 1;
  const int count = list->VertexCount > 0 ? list->VertexCount : 0;
  // One 16-byte slot per vertex, plus a spare one to make up for the bytes lost to the alignment
  // below.
  void* block = KV_CALLOC(static_cast<uint64_t>(count + 1) * 16);
  if (block == nullptr) return 0;
  record->outlineBlock = block;
  // Rounds up to the next multiple of 16: a block at 0x1008 puts the outline at 0x1010. The
  // original pointer is kept in outlineBlock because that is the one to free.
  record->outline = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
  return 1;
}

int MV1_D3D9_FreeTriangleListCpuVertices(ModelBaseTriangleList* list) {
  D3D9ListCpuVertices* record = MV1_D3D9_CpuVerticesOf(list);
  if (record == nullptr) return 0;
  if (record->vertices != nullptr) KV_FREE(record->vertices);
  // Frees the block as allocated; outline merely points into it and may differ from its start.
  if (record->outlineBlock != nullptr) KV_FREE(record->outlineBlock);
  KV_FREE(record);
  // Cleared so that a second call does nothing and a later ensure call starts afresh.
  list->BackendTempVertices = nullptr;
  return 0;
}

int MV1_D3D9_SkinCpuVertices(ModelBaseTriangleList* list, const ModelFrame* frame, const uint8_t* source,
                             int checkAxes) {
  // A result of 0 can mean that nothing was skinned as well as that no odd axis was found.
  if (MV1_D3D9_CpuVerticesOf(list) == nullptr || source == nullptr) return 0;
  // The setting decides which member of each matrix slot is read, D or F, and the sums run in the
  // same precision.
  if (Model_UsesDoubleMatrices()) return D9CpuSkin<double, Matrix34TD>(list, frame, source, checkAxes, D9CpuPickD);
  return D9CpuSkin<float, Matrix34T>(list, frame, source, checkAxes, D9CpuPickF);
}

// ---------------------------------------------------------------------------
// Toon lighting on the CPU

void MV1_D3D9_ComputeCpuToonCoords(ModelBaseTriangleList* list, int nonOrthonormal, const Matrix34T* world) {
  D3D9ListCpuVertices* copy = MV1_D3D9_CpuVerticesOf(list);
  const ModelBaseMesh* mesh = list->Container;
  const ModelBaseMaterial* bm = mesh != nullptr ? mesh->Material : nullptr;
  if (copy == nullptr || copy->vertices == nullptr || bm == nullptr || (bm->Type != 1 && bm->Type != 2)) return;
  const int kind = bm->Type;
  const D3D9StateCache& s = D3D9State;
  // Material, lights and ambient come from the cached device state, not from the model's material,
  // so they must be set for this list before the call.
  const D3DMATERIAL9& mat = s.material;
  const float* md = &mat.Diffuse.r;
  const float* ms = &mat.Specular.r;
  const float* ma = &mat.Ambient.r;
  const float* me = &mat.Emissive.r;
  // The global ambient and the emissive part do not depend on the lights, so they are worked out
  // once and added after the light loop.
  const double global[3] = {double(s.ambient[0]) * ma[0] + me[0], double(s.ambient[1]) * ma[1] + me[1],
                            double(s.ambient[2]) * ma[2] + me[2]};
  // The enabled lights with their cone cosines.
  struct Lamp {
    const D3DLIGHT9* light;
    double cosOuter, cosInner;
  };
  Lamp lamps[8];
  int lampCount = 0;
  // maxLight is itself a valid index, hence the <=. Disabled lights are skipped, and the search
  // stops after eight enabled ones.
  for (int i = 0; i <= s.maxLight && i < 256 && lampCount < 8; ++i) {
    if (!s.lightEnabled[i]) continue;
    const D3DLIGHT9& l = s.lights[i];
    // Phi and Theta are full cone angles, so their halves give the cosines to compare with: a Phi
    // of 90 degrees gives cos 45, about 0.707.
    lamps[lampCount++] = {&l, std::cos(double(l.Phi) * 0.5), std::cos(double(l.Theta) * 0.5)};
  }
  const Matrix4F& view = GraphicsSystem.viewF;
  const bool vertexDiffuse = mesh->UseVertexDiffuseColor != 0;
  const bool vertexSpecular = mesh->UseVertexSpecularColor != 0;
  // Stored in the byte order of a Direct3D colour in memory, so these bytes can stand in for a
  // mesh vertex's colour.
  const uint8_t matDiffuse[4] = {D9CpuByte(md[2]), D9CpuByte(md[1]), D9CpuByte(md[0]), D9CpuByte(md[3])};  // b g r a
  const uint8_t matSpecular[4] = {D9CpuByte(ms[2]), D9CpuByte(ms[1]), D9CpuByte(ms[0]), D9CpuByte(ms[3])};
  const bool sphere = bm->SphereMapTexture >= 0;
  for (int v = 0; v < list->VertexCount; ++v) {
    uint8_t* rec = copy->vertices + static_cast<size_t>(v) * static_cast<size_t>(copy->stride);
    float pf[3], nf[3];
    std::memcpy(pf, rec, 12);
    std::memcpy(nf, rec + 12, 12);
    D9CpuVec P{pf[0], pf[1], pf[2]}, N{nf[0], nf[1], nf[2]};
    // With a world matrix the copy's position and normal are moved by it before lighting. Without
    // one they are used as they stand, and the normal is brought to unit length when the caller
    // flags the matrices.
    if (world != nullptr) {
      const auto& m = world->m;
      P = {m[0][0] * P.x + m[0][1] * P.y + m[0][2] * P.z + m[0][3], m[1][0] * P.x + m[1][1] * P.y + m[1][2] * P.z + m[1][3],
           m[2][0] * P.x + m[2][1] * P.y + m[2][2] * P.z + m[2][3]};
      float unit[3];
      Matrix34_TransformNormal(unit, nf, &m[0][0]);
      N = {unit[0], unit[1], unit[2]};
    } else if (nonOrthonormal) {
      N = D9CpuUnit(N);
    }
    const D9CpuVec viewP = D9CpuViewPoint(view, P);
    const D9CpuVec viewN = D9CpuViewDirection(view, N);
    // In view space the camera is the origin, so the negated position points at the eye.
    const D9CpuVec eye = D9CpuUnit({-viewP.x, -viewP.y, -viewP.z});
    double lit[3] = {}, diffuseSum[3] = {}, ambientSum[3] = {}, specularSum[3] = {}, intensitySum = 0.0;
    for (int k = 0; k < lampCount; ++k) {
      const D3DLIGHT9& l = *lamps[k].light;
      D9CpuVec L;
      double attenuation = 1.0, cone = 1.0;
      if (l.Type == D3DLIGHT_DIRECTIONAL) {
        // L points from the vertex to the light, hence the negated direction.
        L = D9CpuUnit({-double(l.Direction.x), -double(l.Direction.y), -double(l.Direction.z)});
      } else {
        const D9CpuVec toLight = D9CpuSub({l.Position.x, l.Position.y, l.Position.z}, P);
        const double d = std::sqrt(D9CpuDot(toLight, toLight));
        L = D9CpuUnit(toLight);
        const double a = double(l.Attenuation0) + double(l.Attenuation1) * d + double(l.Attenuation2) * d * d;
        // With factors 1, 0, 0.25 and a distance of 2, a is 2 and the light arrives at half
        // strength. If a is zero or less, the light is not attenuated.
        attenuation = a > 0.0 ? 1.0 / a : 1.0;
        if (l.Type == D3DLIGHT_SPOT) {
          const D9CpuVec axis = D9CpuUnit({l.Direction.x, l.Direction.y, l.Direction.z});
          // The cosine of the angle between the spot's axis and the ray to the vertex; larger
          // means nearer the axis.
          const double c = -D9CpuDot(axis, L);
          if (c <= lamps[k].cosOuter) {
            cone = 0.0;
          } else if (c > lamps[k].cosInner) {
            cone = 1.0;
          } else {
            double span = lamps[k].cosInner - lamps[k].cosOuter;
            // Keeps the division away from a vanishing span when the two cones nearly coincide. In
            // between, the fall-off is linear: outer 0.5, inner 0.9 and c 0.7 give 0.5.
            if (std::fabs(span) < 0.0000001) span = 0.0000001;
            cone = (c - lamps[k].cosOuter) / span;
          }
        }
      }
      const double nl = std::max(0.0, D9CpuDot(N, L));
      const double i = nl * attenuation * cone;
      const float* ld = &l.Diffuse.r;
      const float* la = &l.Ambient.r;
      const float* ls = &l.Specular.r;
      for (int c = 0; c < 3; ++c) {
        const double diffuseProduct = double(ld[c]) * md[c];
        const double ambientProduct = double(la[c]) * ma[c];
        // Type 1 gathers shaded light twice: lit for the hue, diffuseSum with ambient for the
        // brightness. Type 2 sums the light colours without angle or distance, because its shading
        // travels separately in intensitySum.
        if (kind == 1) {
          lit[c] += i * diffuseProduct;
          diffuseSum[c] += (nl * diffuseProduct + ambientProduct) * attenuation * cone;
        } else {
          diffuseSum[c] += diffuseProduct;
          ambientSum[c] += ambientProduct;
        }
      }
      if (kind == 2) intensitySum += i;
      const D9CpuVec viewL = D9CpuUnit(D9CpuViewDirection(view, L));
      const D9CpuVec half = D9CpuUnit({eye.x + viewL.x, eye.y + viewL.y, eye.z + viewL.z});
      const double hn = D9CpuDot(half, viewN);
      // The inner max keeps a negative base out of pow, which would give NaN for a fractional
      // power.
      const double sp = std::max(0.0, std::pow(std::max(0.0, hn), double(mat.Power))) * attenuation * cone;
      for (int c = 0; c < 3; ++c) specularSum[c] += sp * (double(ls[c]) * ms[c]);
    }
    // The vertex's own colours come from the mesh (the copy's bytes hold the
    // last lighting).
    const ModelBaseMeshVertex* mv = D9CpuMeshVertex(mesh, list->MeshVertexIndices[v]);
    uint8_t diffuseBytes[4], specularBytes[4];
    if (vertexDiffuse)
      std::memcpy(diffuseBytes, &mv->DiffuseColor, 4);
    else
      std::memcpy(diffuseBytes, matDiffuse, 4);
    if (vertexSpecular)
      std::memcpy(specularBytes, &mv->SpecularColor, 4);
    else
      std::memcpy(specularBytes, matSpecular, 4);
    float set1 = 0.0f, set2u = 0.0f, set2v = 0.0f;
    if (kind == 1) {
      float b[3], sb[3];
      ColorToMaxBrightness(float(lit[0]), float(lit[1]), float(lit[2]), &b[0], &b[1], &b[2]);
      ColorToMaxBrightness(float(specularSum[0]), float(specularSum[1]), float(specularSum[2]), &sb[0], &sb[1], &sb[2]);
      // Byte 3, the alpha, is left alone and keeps the value of the vertex or material. A diffuse
      // byte of 200 with b at 0.5 becomes 100.
      for (int c = 0; c < 3; ++c) {  // bytes are b, g, r: channel c (r g b) at 2 - c
        diffuseBytes[2 - c] = static_cast<uint8_t>(std::min(255.0f, diffuseBytes[2 - c] * b[c]));
        specularBytes[2 - c] = static_cast<uint8_t>(std::min(255.0f, specularBytes[2 - c] * sb[c]));
      }
      double high = 0.0, highSpecular = 0.0;
      for (int c = 0; c < 3; ++c) {
        // The brightness taken out of the hue above goes into the coordinate instead: the
        // strongest channel, with no upper limit here.
        high = std::max(high, diffuseSum[c] + global[c]);
        highSpecular = std::max(highSpecular, specularSum[c]);
      }
      set1 = static_cast<float>(high);
      set2u = set2v = static_cast<float>(highSpecular);
    } else {
      for (int c = 0; c < 3; ++c) {
        // The byte is already on the 0-255 scale, so just the ambient part is multiplied by 255:
        // byte 200, sum 0.5 and ambient 0.1 give 100 + 25.5, stored as 125. The limit below 255
        // makes 254 the highest result.
        const double d = std::min(254.9999, std::max(0.0, diffuseBytes[2 - c] * diffuseSum[c] +
                                                              (ambientSum[c] + global[c]) * 255.0));
        diffuseBytes[2 - c] = static_cast<uint8_t>(d);
        // A bright specular saturates instead of wrapping round.
        const double sp = specularBytes[2 - c] * std::min(254.9999, std::max(0.0, specularSum[c]));
        specularBytes[2 - c] = static_cast<uint8_t>(std::min(255.0, sp));
      }
      set1 = static_cast<float>(intensitySum);
      if (sphere) {
        // Maps the view normal from -1..1 to 0..1: a normal straight along the view axis lands at
        // (0.5, 0.5). The y term is subtracted because v grows downwards in a texture.
        set2u = static_cast<float>(0.5 + 0.5 * viewN.x);
        set2v = static_cast<float>(0.5 - 0.5 * viewN.y);
      }
    }
    std::memcpy(rec + 24, diffuseBytes, 4);
    std::memcpy(rec + 28, specularBytes, 4);
    const float one = 1.0f;
    const float s1[4] = {set1, set1, one, one};
    std::memcpy(rec + 48, s1, 16);
    // Set 2 carries the specular brightness or the sphere map place; for type 2 without a sphere
    // map its old contents remain.
    if (kind == 1 || sphere) {
      const float s2[4] = {set2u, set2v, one, one};
      std::memcpy(rec + 64, s2, 16);
    }
  }
}
