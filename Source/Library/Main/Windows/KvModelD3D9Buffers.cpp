// Korvan: the shared model buffers of the Direct3D 9 back end. A model base's
// triangle lists are placed into blocks chained by skinning kind, tangent
// flag and texture-coordinate set count; each block gets one write-only
// vertex buffer and one 16-bit index buffer in the default pool, filled
// through locks (instance copies of a batched base included). Lists of shaped
// meshes get a dynamic vertex buffer of their own per model instance.
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"

namespace {

// A list that would bring the open block to 393,216 vertices or 786,432 indices (0x60000 and
// 0xC0000) starts a new one. These are not hard sizes: a list that passes a limit alone still gets
// a block to itself.
constexpr int kD9BlockVertexLimit = 0x60000;
constexpr int kD9BlockIndexLimit = 0xC0000;

// One block of a chain: counts, the write positions while the base is built,
// the stride, then the back-end part (its buffers) inside the same record.
struct D9BufBlock {
  // While lists are being placed, these running totals are also the first vertex and first index
  // of the next list.
  int32_t vertexCount, indexCount;
  // Both write pointers double as lock marks: D9BufDropBlock unlocks a buffer only when its
  // pointer is set, and the build clears them after unlocking.
  uint8_t* vertexWrite;
  uint16_t* indexWrite;
  int32_t stride;
  D3D9ModelBlock* part;  // points at own
  D9BufBlock* next;
  D9BufBlock* prev;
  uint32_t vertexCode;  // fixed-function vertex code of the buffer, 0 for the shader layouts
  // Held by value, because placements point here and D9BufBlockOf subtracts this member's offset
  // to get back to the record. Blocks must therefore stay at one address while any placement
  // refers to them.
  D3D9ModelBlock own;
};

// A model list's own record (the slot of its ModelTriangleList once made).
struct D9BufOwnRecord {
  IDirect3DVertexBuffer9* vertexBuffer;
};

// The block behind a placement (placements point at the block's part).
D9BufBlock* D9BufBlockOf(const D3D9ListPlacement* place) {
  // A placement whose block was dropped is zeroed, so a null block is a normal case and means that
  // the list has no buffers.
  if (place == nullptr || place->block == nullptr) return nullptr;
  return reinterpret_cast<D9BufBlock*>(reinterpret_cast<uint8_t*>(place->block) - offsetof(D9BufBlock, own));
}

D3D9ListPlacement* D9BufPlacement(const ModelBaseTriangleList* list) {
  return static_cast<D3D9ListPlacement*>(list->BackendVertexBuffer);
}

D9BufBlock*& D9BufChainFirst(ModelBaseHandleData* base, int s, int t, int g) {
  // Returned as a reference so that callers can replace the head of the chain as well as read it.
  return reinterpret_cast<D9BufBlock*&>(base->BackendVertexBuffers.Chain[s][t][g]);
}

int D9BufTangent(const ModelBaseTriangleList* list) {
  const ModelBaseMesh* mesh = list->Container;
  // Only a material with at least one normal layer needs tangents; lists with and without them go
  // to different chains, as their strides differ.
  return mesh != nullptr && mesh->Material != nullptr && mesh->Material->NormalLayerCount > 0 ? 1 : 0;
}

// The list's set count G (one set counts as two), -1 for a mesh with more
// sets than a block layout holds.
int D9BufSets(const ModelBaseTriangleList* list) {
  const int n = list->Container != nullptr ? list->Container->UVSetCount : 0;
  if (n < 0 || n > 8) return -1;
  // Results are 0 or 2 to 8, so they fit the nine chains per tangent flag, and chain 1 stays
  // empty. A mesh with one set goes in with the two-set meshes, and MV1_D3D9_WriteListVertices
  // fills both sets from its one pair.
  return n == 1 ? 2 : n;
}

// Copies of a list's geometry in its block: the instances per draw of a
// batched base, else 1; 0 for a list that is never drawn.
int64_t D9BufInstances(const ModelBaseHandleData* base, const ModelBaseTriangleList* list) {
  // Outline indices count too: a list with only an outline still gets a place. In a batched base a
  // BatchDrawCount of 0 or less leaves the list out.
  if (list->VertexCount <= 0 || static_cast<int>(list->IndexCount) + list->OutlineIndexCount <= 0) return 0;
  if (!base->BatchDrawEnabled) return 1;
  return list->BatchDrawCount > 0 ? list->BatchDrawCount : 0;
}

// A buffer a draw may have left bound leaves the state cache and the device
// first; a load worker's buffers were never drawn from.
void D9BufReleaseObject(IUnknown* object, int worker) {
  if (object != nullptr && !worker) Graphics_D3D9_StateCache_Forget(object);
  if (object != nullptr) D3D9Unk_Release_AnyThread(object, worker);
}

// Unlinks a block, releases its buffers (unlocking them first while the
// build holds them locked) and forgets it in every list.
void D9BufDropBlock(ModelBaseHandleData* base, int s, int t, int g, D9BufBlock* block, int worker, bool locked) {
  // The head is held by reference, so removing the first block moves the chain on to the next one.
  D9BufBlock*& first = D9BufChainFirst(base, s, t, g);
  if (block->prev != nullptr) block->prev->next = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  if (first == block) first = block->next;
  base->BackendVertexBuffers.Count[s][t][g]--;
  // Placements are cleared but not freed. Each would otherwise point into the record freed at the
  // end of this method.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    D3D9ListPlacement* p = D9BufPlacement(&base->TriangleLists[i]);
    if (p != nullptr && p->block == &block->own) *p = D3D9ListPlacement{nullptr, 0, 0, 0};
  }
  if (block->own.vertexBuffer != nullptr) {
    // A set write pointer shows that the lock succeeded; a buffer whose lock failed is released
    // without an unlock.
    if (locked && block->vertexWrite != nullptr) D3D9VB_Unlock_AnyThread(block->own.vertexBuffer, worker);
    D9BufReleaseObject(reinterpret_cast<IUnknown*>(block->own.vertexBuffer), worker);
  }
  if (block->own.indexBuffer != nullptr) {
    if (locked && block->indexWrite != nullptr) D3D9IB_Unlock_AnyThread(block->own.indexBuffer, worker);
    D9BufReleaseObject(reinterpret_cast<IUnknown*>(block->own.indexBuffer), worker);
  }
  KV_FREE(block);
}

// Every block of every chain, and every list's placement.
void D9BufDropAll(ModelBaseHandleData* base, int worker, bool locked) {
  ModelBackendVertexBufferTable& table = base->BackendVertexBuffers;
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 2; ++t)
      for (int g = 0; g < 9; ++g) {
        // The head is read anew on each turn, since every drop frees the current head and puts its
        // successor there.
        while (D9BufChainFirst(base, s, t, g) != nullptr)
          D9BufDropBlock(base, s, t, g, D9BufChainFirst(base, s, t, g), worker, locked);
        table.Count[s][t][g] = 0;
      }
  // Placements go after the blocks, because D9BufDropBlock still reads and clears them through the
  // lists.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.BackendVertexBuffer != nullptr) KV_FREE(list.BackendVertexBuffer);
    list.BackendVertexBuffer = nullptr;
  }
  table.Ready = 0;
}

const ModelBaseMeshVertex* D9BufMeshVertex(const ModelBaseMesh* mesh, int index) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                      static_cast<size_t>(index) *
                                                          static_cast<size_t>(mesh->VertexStride));
}

}  // namespace

int MV1_D3D9_ListSkinning(const ModelBaseHandleData* base, const ModelBaseTriangleList* list) {
  switch (list->VertexType) {
    // In a batched base even a rigid list needs a bone slot, as the slot is what tells its
    // instance copies apart.
    case 0: return base->BatchDrawEnabled ? 1 : 0;
    case 1: return 1;
    case 2: return 2;
    default: return -1;  // free-bone lists are skinned on the CPU
  }
}

int MV1_D3D9_BlockStride(int skinning, int tangent, int sets) {
  // The parts are position 12, skinning 20 (4 slot bytes and 4 weights) or 40 (8 and 8), tangent
  // and binormal 24, normal and two colours 20, and 16 per coordinate set. Four weights with
  // tangents and two sets give 12 + 20 + 24 + 20 + 32 = 108. The offsets in
  // MV1_D3D9_WriteListVertices follow the same order, so change both together.
  const int texture = 12 + (skinning == 0 ? 0 : skinning == 1 ? 20 : 40) + 24 * tangent + 20;
  return texture + 16 * sets + (skinning == 0 && tangent == 0 ? 32 : 0);
}

uint32_t MV1_D3D9_BlockVertexCode(int skinning, int tangent, int sets) {
  if (skinning != 0 || tangent != 0) return 0;
  // Each set is declared with four floats, matching the 16 bytes per set that are written; the
  // default size for a set would be two.
  uint32_t code = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                  static_cast<uint32_t>(sets) << D3DFVF_TEXCOUNT_SHIFT;
  for (int k = 0; k < sets; ++k) code |= D3DFVF_TEXCOORDSIZE4(k);
  return code;
}

void MV1_D3D9_WriteListVertices(const ModelBaseHandleData* base, const ModelBaseTriangleList* list, int copy,
                                uint8_t* out, int stride, const ModelShapePosition* shaped) {
  const int s = MV1_D3D9_ListSkinning(base, list);
  const int t = D9BufTangent(list);
  const int sets = D9BufSets(list);
  // Nothing is written for a free-bone list or one with too many sets; such lists get no placement
  // either.
  if (s < 0 || sets < 0) return;
  const ModelBaseMesh* mesh = list->Container;
  const ModelBaseFrame* frame = mesh->Container;
  const int skinBytes = s == 0 ? 0 : s == 1 ? 20 : 40;
  // With four weights and tangents this puts the tangent at 32, the normal at 56, the colours at
  // 68 and the first coordinate set at 76.
  const int tangentAt = 12 + skinBytes, normalAt = tangentAt + 24 * t, colourAt = normalAt + 12;
  const int textureAt = colourAt + 8;
  const uint8_t* data = MV1_TriangleListVertices(list);
  static const ModelBaseNormal kNoNormal{};
  // A copy's bone slots move by its instance number times the list's bones
  // (a rigid list's one slot by the instance number).
  const int shift = list->VertexType == 0 ? copy : copy * list->UseBoneCount;
  for (int i = 0; i < list->VertexCount; ++i) {
    uint8_t* v = out + static_cast<size_t>(i) * static_cast<size_t>(stride);
    const ModelBaseMeshVertex* mv = D9BufMeshVertex(mesh, list->MeshVertexIndices[i]);
    // A normal index out of range falls back to an all-zero record, so normal, tangent and
    // binormal are then zero.
    const ModelBaseNormal& n =
        mv->NormalIndex >= 0 && mv->NormalIndex < frame->NormalCount ? frame->Normals[mv->NormalIndex] : kNoNormal;
    // These defaults serve a rigid list stored in the four-weight layout: its first slot takes the
    // full weight and the others none.
    float weights[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    uint8_t slots[8] = {};
    const uint8_t* position = nullptr;
    // The source records are 32, 48 or 64 bytes. Four-bone records hold weights at 0, the position
    // at 16 and slots at 44; eight-bone records hold weights at 0, the position at 48 and slots at
    // 44 and 60.
    switch (list->VertexType) {
      case 0: position = data + static_cast<size_t>(i) * 32; break;
      case 1: {
        const uint8_t* src = data + static_cast<size_t>(i) * 48;
        position = src + 16;
        std::memcpy(weights, src, 16);
        for (int j = 0; j < 4; ++j) slots[j] = src[44 + j];
        break;
      }
      default: {
        const uint8_t* src = data + static_cast<size_t>(i) * 64;
        position = src + 48;
        std::memcpy(weights, src, 32);
        for (int j = 0; j < 4; ++j) slots[j] = src[44 + j], slots[4 + j] = src[60 + j];
        break;
      }
    }
    // Shaped data is indexed by mesh vertex, not list vertex. It replaces the position alone; the
    // normal and tangents still come from the frame.
    if (shaped != nullptr) position = reinterpret_cast<const uint8_t*>(&shaped[list->MeshVertexIndices[i]].Position);
    std::memcpy(v, position, 12);
    if (s != 0) {
      const int count = s == 1 ? 4 : 8;
      uint8_t bytes[8];
      // Slots are stored times three. Slot 1 in copy 2 of a list with 5 bones becomes (1 + 2 * 5)
      // * 3 = 33. The result is one byte, so slot plus shift must not exceed 85.
      for (int j = 0; j < count; ++j)
        bytes[j] = list->VertexType == 0 ? static_cast<uint8_t>(j == 0 ? shift * 3 : 0)
                                         : static_cast<uint8_t>((slots[j] + shift) * 3);
      std::memcpy(v + 12, bytes, static_cast<size_t>(count));
      std::memcpy(v + 12 + count, weights, static_cast<size_t>(count) * 4);
    }
    if (t) {
      std::memcpy(v + tangentAt, &n.Tangent, 12);
      std::memcpy(v + tangentAt + 12, &n.Binormal, 12);
    }
    std::memcpy(v + normalAt, &n.Normal, 12);
    std::memcpy(v + colourAt, &mv->DiffuseColor, 4);
    std::memcpy(v + colourAt + 4, &mv->SpecularColor, 4);
    for (int k = 0; k < sets; ++k) {
      // A mesh with a single pair repeats it in both sets.
      const int pair = mesh->UVSetCount == 1 ? 0 : k;
      const float* uv = mv->UVs + static_cast<size_t>(pair) * static_cast<size_t>(mesh->UVUnitCount);
      // The source gives two floats per set; the other two are filled with 1.
      const float set[4] = {uv[0], uv[1], 1.0f, 1.0f};
      std::memcpy(v + textureAt + 16 * k, set, 16);
    }
  }
}

// The hardware condition of the build: shader-capable vertex processing or
// vertex shader 2.0 on a running hardware device.
static bool D9BufHardware() {
  return GraphicsSystem.hardwareRendering && D3D9Dev_Exists() &&
         (D3D9Device.hardwareVertexProcessing || D3D9Device.vertexShader20);
}

int MV1_D3D9_BuildBaseBuffers(int baseHandle, int, int worker) {
  // Returns success without building, so callers must expect lists without placements after a
  // result of 0.
  if (!D9BufHardware()) return 0;
  // A base still being loaded by a worker is found through a separate lookup.
  ModelBaseHandleData* base = worker ? MV1_LookupLoadingModelBase(baseHandle) : MV1_LookupModelBase(baseHandle);
  if (base == nullptr) return -1;
  return MV1_D3D9_BuildBaseBuffersOf(base, worker);
}

int MV1_D3D9_BuildBaseBuffersOf(ModelBaseHandleData* base, int worker) {
  ModelBackendVertexBufferTable& table = base->BackendVertexBuffers;
  if (table.Ready) return 0;
  // The table is cleared without releasing anything, which is right only because Ready is not set:
  // a failed or released build has already dropped its blocks.
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 2; ++t)
      for (int g = 0; g < 9; ++g) table.Chain[s][t][g] = nullptr, table.Count[s][t][g] = 0;
  // The open block of each chain. Only the newest is tried, so earlier blocks are not filled up
  // afterwards.
  D9BufBlock* last[3][2][9] = {};
  bool locked = false;
  // Every failure goes through here, which leaves the base with no blocks, no placements and Ready
  // at 0, so a later call can start again.
  auto fail = [&]() {
    D9BufDropAll(base, worker, locked);
    return -1;
  };
  // Placing the lists.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    const int s = MV1_D3D9_ListSkinning(base, &list);
    const int g = D9BufSets(&list);
    const int64_t n = D9BufInstances(base, &list);
    // A list passed over here keeps no block, and the later steps skip it.
    if (s < 0 || g < 0 || n <= 0 || list.Container == nullptr) continue;
    const int t = D9BufTangent(&list);
    const int64_t vertices = static_cast<int64_t>(list.VertexCount) * n;
    const int64_t indices = (static_cast<int64_t>(list.IndexCount) + list.OutlineIndexCount) * n;
    D9BufBlock*& block = last[s][t][g];
    if (block == nullptr || block->vertexCount + vertices >= kD9BlockVertexLimit ||
        block->indexCount + indices >= kD9BlockIndexLimit) {
      auto* made = static_cast<D9BufBlock*>(KV_CALLOC(sizeof(D9BufBlock)));
      if (made == nullptr) return fail();
      made->part = &made->own;
      made->prev = block;
      // The new block is linked in before any buffer exists, so that a failure can find and free
      // it through the chain.
      if (block != nullptr)
        block->next = made;
      else
        D9BufChainFirst(base, s, t, g) = made;
      table.Count[s][t][g]++;
      block = made;
    }
    // Still needed after the limits above, since a very large list enters a fresh block whatever
    // its size, and the counts are 32-bit.
    if (block->vertexCount + vertices > INT32_MAX || block->indexCount + indices > INT32_MAX) return fail();
    D3D9ListPlacement* placement = D9BufPlacement(&list);
    if (placement == nullptr) {
      placement = static_cast<D3D9ListPlacement*>(KV_CALLOC(sizeof(D3D9ListPlacement)));
      if (placement == nullptr) return fail();
      list.BackendVertexBuffer = placement;
    }
    *placement = D3D9ListPlacement{&block->own, block->vertexCount, block->indexCount,
                                   block->indexCount + static_cast<int32_t>(list.IndexCount * n)};
    // Added after the placement is set, since the old totals are where this list starts. All
    // copies' triangles come first, then all outlines: 300 indices in 2 copies put the first
    // outline index 600 after the first index.
    block->vertexCount += static_cast<int32_t>(vertices);
    block->indexCount += static_cast<int32_t>(indices);
  }
  // A last block that received no index goes.
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 2; ++t)
      for (int g = 0; g < 9; ++g)
        if (last[s][t][g] != nullptr && last[s][t][g]->indexCount == 0)
          D9BufDropBlock(base, s, t, g, last[s][t][g], worker, false);
  // Buffers, created and locked whole.
  locked = true;
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 2; ++t)
      for (int g = 0; g < 9; ++g)
        for (D9BufBlock* b = D9BufChainFirst(base, s, t, g); b != nullptr; b = b->next) {
          b->stride = MV1_D3D9_BlockStride(s, t, g);
          b->own.stride = b->stride;
          b->vertexCode = MV1_D3D9_BlockVertexCode(s, t, g);
          // The shader layouts are useless without shader support. Such a block keeps both buffers
          // null, and the unlocking loop removes it.
          if (b->vertexCode == 0 && !GraphicsSystem.shaderSupport) continue;  // dropped below
          const int64_t vertexBytes = static_cast<int64_t>(b->stride) * b->vertexCount;
          const int64_t indexBytes = static_cast<int64_t>(b->indexCount) * 2;
          // The sizes are worked out in 64 bits because the create calls take 32-bit lengths, and
          // a cut-off value would make a buffer too small for the writes below.
          if (vertexBytes <= 0 || indexBytes <= 0 || vertexBytes > UINT32_MAX || indexBytes > UINT32_MAX)
            return fail();
          if (D3D9Dev_CreateVertexBuffer_AnyThread(static_cast<UINT>(vertexBytes), D3DUSAGE_WRITEONLY, b->vertexCode,
                                                   D3DPOOL_DEFAULT, &b->own.vertexBuffer, worker) != 0 ||
              b->own.vertexBuffer == nullptr) {
            b->own.vertexBuffer = nullptr;
            return fail();
          }
          void* at = nullptr;
          if (D3D9VB_Lock_AnyThread(b->own.vertexBuffer, 0, 0, &at, 0, worker) != D3D_OK || at == nullptr)
            return fail();
          // Set only once the lock has succeeded, so that the clean-up knows to unlock.
          b->vertexWrite = static_cast<uint8_t*>(at);
          if (D3D9Dev_CreateIndexBuffer_AnyThread(static_cast<UINT>(indexBytes), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                                  D3DPOOL_DEFAULT, &b->own.indexBuffer, worker) != 0 ||
              b->own.indexBuffer == nullptr) {
            b->own.indexBuffer = nullptr;
            return fail();
          }
          at = nullptr;
          if (D3D9IB_Lock_AnyThread(b->own.indexBuffer, 0, 0, &at, 0, worker) != D3D_OK || at == nullptr)
            return fail();
          b->indexWrite = static_cast<uint16_t*>(at);
        }
  // Vertices (every instance copy) and indices of every list.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    const ModelBaseTriangleList& list = base->TriangleLists[i];
    const D3D9ListPlacement* p = D9BufPlacement(&list);
    D9BufBlock* b = D9BufBlockOf(p);
    // Lists that were not placed, and those in a block skipped for lack of shader support, have
    // nothing to write into.
    if (b == nullptr || b->vertexWrite == nullptr || b->indexWrite == nullptr) continue;
    const int n = static_cast<int>(D9BufInstances(base, &list));
    for (int copy = 0; copy < n; ++copy)
      MV1_D3D9_WriteListVertices(base, &list, copy,
                                 b->vertexWrite + (static_cast<size_t>(p->firstVertex) +
                                                   static_cast<size_t>(copy) * static_cast<size_t>(list.VertexCount)) *
                                                      static_cast<size_t>(b->stride),
                                 b->stride, nullptr);
    for (int copy = 0; copy < n; ++copy) {
      // Indices count from the list's own first vertex, not from the start of the block, so a draw
      // has to supply firstVertex as the base. For a list of 100 vertices, copy 2 adds 200 to each
      // index.
      const uint16_t add = static_cast<uint16_t>(copy * list.VertexCount);
      uint16_t* tri = b->indexWrite + p->firstIndex + static_cast<size_t>(copy) * list.IndexCount;
      for (int j = 0; j < list.IndexCount; ++j) tri[j] = static_cast<uint16_t>(list.Indices[j] + add);
      uint16_t* outline = b->indexWrite + p->firstOutlineIndex + static_cast<size_t>(copy) * list.OutlineIndexCount;
      for (int j = 0; j < list.OutlineIndexCount; ++j) outline[j] = static_cast<uint16_t>(list.OutlineIndices[j] + add);
    }
  }
  // Unlocking; a block without both buffers goes.
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 2; ++t)
      for (int g = 0; g < 9; ++g)
        for (D9BufBlock* b = D9BufChainFirst(base, s, t, g); b != nullptr;) {
          // Read before the drop, which frees the block.
          D9BufBlock* next = b->next;
          if (b->own.vertexBuffer == nullptr || b->own.indexBuffer == nullptr) {
            D9BufDropBlock(base, s, t, g, b, worker, true);
          } else {
            // Direct3D 9 does not allow drawing from a locked buffer, so both are unlocked before
            // the base is marked ready.
            D3D9VB_Unlock_AnyThread(b->own.vertexBuffer, worker);
            D3D9IB_Unlock_AnyThread(b->own.indexBuffer, worker);
            b->vertexWrite = nullptr;
            b->indexWrite = nullptr;
          }
          b = next;
        }
  table.Ready = 1;
  // Instances come last, since MV1_D3D9_BuildModelShapeBuffers takes the stride and vertex code of
  // their own buffers from the finished blocks. Models with a load count other than 0 are passed
  // over.
  for (ModelHandleData* m = base->FirstModel; m != nullptr; m = m->NextModel)
    if (m->Header.LoadCount == 0) MV1_Backend_CreateModelVertexBuffers(m->Header.Handle, worker);
  return 0;
}

int MV1_D3D9_ReleaseBaseBuffers(int baseHandle) {
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr) return -1;
  return MV1_D3D9_ReleaseBaseBuffersOf(base);
}

int MV1_D3D9_ReleaseBaseBuffersOf(ModelBaseHandleData* base) {
  if (!base->BackendVertexBuffers.Ready) return 0;
  // Passing 0 as worker makes each buffer leave the state cache before it is released.
  D9BufDropAll(base, 0, false);
  // Instance buffers can go after the blocks: MV1_D3D9_ReleaseModelShapeBuffers uses only the
  // instance's own records, not the placements.
  for (ModelHandleData* m = base->FirstModel; m != nullptr; m = m->NextModel)
    if (m->Header.LoadCount == 0) MV1_Backend_ReleaseModelVertexBuffers(m->Header.Handle);
  return 0;
}

// ---------------------------------------------------------------------------
// Per-instance buffers of shaped meshes

namespace {
// The model core leaves a list's slot pointing at itself until the back end
// puts its own record there.
D9BufOwnRecord* D9BufOwnOf(const ModelTriangleList* list) {
  if (list->BackendVertexBuffer == nullptr || list->BackendVertexBuffer == &list->BackendVertexBuffer) return nullptr;
  return static_cast<D9BufOwnRecord*>(list->BackendVertexBuffer);
}
}  // namespace

IDirect3DVertexBuffer9* MV1_D3D9_OwnVertexBufferOf(const ModelTriangleList* list) {
  const D9BufOwnRecord* own = D9BufOwnOf(list);
  return own != nullptr ? own->vertexBuffer : nullptr;
}

// A list that cannot get a buffer is skipped and the result is still 0.
// MV1_D3D9_WriteShapedOwnBuffer then returns -1 for it.
int MV1_D3D9_BuildModelShapeBuffers(int modelHandle, int worker) {
  ModelHandleData* model = worker ? MV1_LookupLoadingModel(modelHandle) : MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  const bool skipRigid = !D9BufHardware();
  // Rigid lists need the hardware condition and skinned ones need shader support, so with neither
  // there is nothing to make.
  if (skipRigid && !GraphicsSystem.shaderSupport) return 0;
  ModelBaseHandleData* base = model->BaseData;
  if (model->TriangleLists == nullptr) return 0;
  for (int f = 0; f < base->FrameCount; ++f) {
    const ModelBaseFrame& bf = base->Frames[f];
    if (bf.ShapeCount <= 0) continue;
    for (int m = 0; m < bf.MeshCount; ++m) {
      const ModelBaseMesh& mesh = bf.Meshes[m];
      if (!mesh.ShapeFlag) continue;
      for (int l = 0; l < mesh.TriangleListCount; ++l) {
        const ModelBaseTriangleList& list = mesh.TriangleLists[l];
        ModelTriangleList& mine = model->TriangleLists[&list - base->TriangleLists];
        const bool rigid = list.VertexType == 0;
        const bool skinned = list.VertexType == 1 || list.VertexType == 2;
        if (!((rigid && !skipRigid) || (skinned && GraphicsSystem.shaderSupport))) continue;
        if (MV1_D3D9_OwnVertexBufferOf(&mine) != nullptr) continue;
        // The own buffer must share the layout of the list's block, so a list without a complete
        // block is passed over.
        const D9BufBlock* block = D9BufBlockOf(MV1_D3D9_PlacementOf(&list));
        if (block == nullptr) continue;
        const int64_t bytes = static_cast<int64_t>(block->stride) * list.VertexCount;
        if (bytes <= 0 || bytes > UINT32_MAX) continue;
        D9BufOwnRecord* record = D9BufOwnOf(&mine);
        // A record left by an earlier failed creation is used again instead of leaking.
        if (record == nullptr) {
          record = static_cast<D9BufOwnRecord*>(KV_CALLOC(sizeof(D9BufOwnRecord)));
          if (record == nullptr) continue;
          mine.BackendVertexBuffer = record;
        }
        // Dynamic, because it is rewritten whenever the shape changes and the DISCARD lock
        // requires that usage. It holds a single copy of the list, even in a batched base.
        if (D3D9Dev_CreateVertexBuffer_AnyThread(static_cast<UINT>(bytes), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                 block->vertexCode, D3DPOOL_DEFAULT, &record->vertexBuffer,
                                                 worker) != 0 ||
            record->vertexBuffer == nullptr) {
          record->vertexBuffer = nullptr;
          continue;
        }
        // The buffer starts without contents; these flags make the next MV1_ApplyShapeRates fill
        // it.
        model->ShapeChanged = 1;
        model->Frames[f].ShapeChanged = 1;
      }
    }
  }
  return 0;
}

int MV1_D3D9_ReleaseModelShapeBuffers(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (model->TriangleLists == nullptr) return 0;
  for (int i = 0; i < model->BaseData->TriangleListCount; ++i) {
    ModelTriangleList& mine = model->TriangleLists[i];
    D9BufOwnRecord* record = D9BufOwnOf(&mine);
    if (record == nullptr) continue;
    if (record->vertexBuffer != nullptr) {
      // The state cache must drop the pointer before the release, or it could go on treating a
      // freed buffer as bound.
      Graphics_D3D9_StateCache_Forget(record->vertexBuffer);
      D3D9Unk_Release_AnyThread(reinterpret_cast<IUnknown*>(record->vertexBuffer), 0);
    }
    KV_FREE(record);
    // The slot's own address is the mark for no record, which D9BufOwnOf turns into null.
    mine.BackendVertexBuffer = &mine.BackendVertexBuffer;
  }
  return 0;
}

int MV1_D3D9_WriteShapedOwnBuffer(ModelTriangleList* list, const ModelShapePosition* shaped) {
  IDirect3DVertexBuffer9* buffer = MV1_D3D9_OwnVertexBufferOf(list);
  const ModelBaseTriangleList* b = list->BaseTriangleList;
  const D9BufBlock* block = b != nullptr ? D9BufBlockOf(MV1_D3D9_PlacementOf(b)) : nullptr;
  if (buffer == nullptr || block == nullptr || list->Mesh == nullptr || list->Mesh->Container == nullptr) return -1;
  const ModelBaseHandleData* base = list->Mesh->Container->Model->BaseData;
  // The same conditions as in MV1_D3D9_BuildModelShapeBuffers; keep the two in step.
  const bool wanted = (b->VertexType == 0 && D9BufHardware()) ||
                      ((b->VertexType == 1 || b->VertexType == 2) && GraphicsSystem.shaderSupport);
  if (!wanted) return -1;
  void* at = nullptr;
  // DISCARD hands out fresh memory with undefined contents, so the whole list has to be written,
  // not just the vertices that moved.
  if (D3D9VB_Lock(buffer, 0, 0, &at, D3DLOCK_DISCARD) != D3D_OK || at == nullptr) return -1;
  MV1_D3D9_WriteListVertices(base, b, 0, static_cast<uint8_t*>(at), block->stride, shaped);
  D3D9VB_Unlock(buffer);
  return 0;
}
