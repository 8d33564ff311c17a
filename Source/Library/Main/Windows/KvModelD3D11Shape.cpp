// Korvan: shape (morph) vertices of model instances: the shaped mesh
// vertices recomputed from the shape rates of the frames whose shapes
// changed, and where each back end draws them from: on Direct3D 11 a list's
// own vertex buffer (or the positions the CPU skinning reads), on Direct3D 9
// the shape-deformed vertex copy of each list. Also the per-instance shape
// storage of the Direct3D 11 lists.
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D11.h"
#include "KvModelD3D9.h"

namespace {

// The model core leaves a list's slot pointing at itself until the back end
// puts its own record there.
bool HasShapeRecord(const ModelTriangleList* list) {
  // Null counts as no record too: MV1_D3D11_ReleaseModelShapeBuffers leaves the slot null, while a
  // slot the back end has not touched holds its own address. Casting either to a record would be
  // wrong.
  return list->BackendVertexBuffer != nullptr && list->BackendVertexBuffer != &list->BackendVertexBuffer;
}

const ModelBasePosition* PositionAt(const ModelBaseFrame* frame, int index) {
  // Position records are PositionStride bytes apart, which the data sets and not sizeof, so the
  // step is taken in bytes. The caller checks the index against PositionCount first.
  return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame->Positions) +
                                                    static_cast<size_t>(index) *
                                                        static_cast<size_t>(frame->PositionStride));
}

const ModelBaseMeshVertex* MeshVertexAt(const ModelBaseMesh* mesh, int index) {
  // The same byte stepping for mesh vertices, with the mesh's own VertexStride; no range check is
  // made here.
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                      static_cast<size_t>(index) *
                                                          static_cast<size_t>(mesh->VertexStride));
}

// Back to the frame's own positions and normals.
void ResetMesh(ModelMesh* mesh) {
  // AddShape only adds to what is already in ShapePositions, so without this reset each update
  // would pile onto the last one.
  const ModelBaseMesh* b = mesh->BaseMesh;
  const ModelBaseFrame* frame = b->Container;
  for (int v = 0; v < b->VertexCount; ++v) {
    const ModelBaseMeshVertex* mv = MeshVertexAt(b, v);
    ModelShapePosition& out = mesh->ShapePositions[v];
    // A position index outside the frame's array, -1 for example, gives the origin instead of a
    // read out of bounds; normals below follow the same rule.
    out.Position = mv->PositionIndex >= 0 && mv->PositionIndex < frame->PositionCount
                       ? PositionAt(frame, mv->PositionIndex)->Position : Vector3F{0, 0, 0};
    out.Normal = mv->NormalIndex >= 0 && mv->NormalIndex < frame->NormalCount ? frame->Normals[mv->NormalIndex].Normal
                                                                                : Vector3F{0, 0, 0};
  }
}

// The rate shape j of frame f takes: its own, plus the attached animations'
// (rate mode 0), or its own alone (mode 1).
float ShapeRateOf(const ModelHandleData* model, int f, int j) {
  // For example, an own rate of 0.2 and one animation with shape rate 0.5 blended at 0.4 give 0.2
  // + 0.5 * 0.4 = 0.4 in mode 0, but 0.2 in mode 1. Any other mode gives 0, which switches the
  // shape off.
  const ModelShape& s = model->Frames[f].Shapes[j];
  if (s.ApplyType == 1) return s.Rate;
  if (s.ApplyType != 0) return 0.0f;
  float rate = s.Rate;
  // Bindings are stored frame by frame with AttachSlotCapacity entries each: with a capacity of 4,
  // slot 1 of frame 2 is entry 2 * 4 + 1 = 9.
  for (int a = 0; a < model->AttachSlotCapacity && model->FrameAnimBindings != nullptr; ++a) {
    const ModelAttachSlot& slot = model->AttachSlots[a];
    if (!slot.InUse || slot.ShapeAnimOff) continue;
    const ModelFrameAnimBinding& b =
        model->FrameAnimBindings[static_cast<size_t>(f) * static_cast<size_t>(model->AttachSlotCapacity) + a];
    // An animation may hold fewer shape rates than the frame has shapes; it then adds nothing for
    // the shapes past its end.
    if (!b.Bound || b.State == nullptr || j >= b.State->ShapeRateCount || b.State->ShapeRates == nullptr) continue;
    rate += b.State->ShapeRates[j] * b.BlendRate;
  }
  return rate;
}

// Shape vertices hold offsets, not final places, so several shapes can sum on one vertex: an
// offset of 2 in x at rate 0.5 moves it by 1.
void AddShape(ModelHandleData* model, const ModelBaseShape* shape, float rate) {
  const ModelBaseHandleData* base = model->BaseData;
  for (int sm = 0; sm < shape->ShapeMeshCount; ++sm) {
    const ModelBaseShapeMesh& m = shape->ShapeMeshes[sm];
    if (m.TargetMesh == nullptr) continue;
    // The shape names a mesh of the shared base. Its index there picks this instance's mesh, which
    // requires both mesh arrays to keep the same order.
    ModelMesh& target = model->Meshes[m.TargetMesh - base->Meshes];
    if (target.ShapePositions == nullptr) continue;
    for (int v = 0; v < m.VertexCount; ++v) {
      const ModelBaseShapeVertex& sv = m.Vertices[v];
      if (sv.TargetMeshVertex < 0 || sv.TargetMeshVertex >= m.TargetMesh->VertexCount) continue;
      ModelShapePosition& out = target.ShapePositions[sv.TargetMeshVertex];
      out.Position.x += rate * sv.Position.x;
      out.Position.y += rate * sv.Position.y;
      out.Position.z += rate * sv.Position.z;
      out.Normal.x += rate * sv.Normal.x;
      out.Normal.y += rate * sv.Normal.y;
      out.Normal.z += rate * sv.Normal.z;
    }
  }
}

// Direct3D 11: free-bone lists keep the shaped positions for their CPU
// skinning; other lists get their whole vertices rewritten into their own
// buffer.
void WriteListD3D11(ModelTriangleList* list, ModelMesh* mesh) {
  ModelListShapeBuffers* own = MV1_D3D11_ShapeBuffersOf(list);
  const ModelBaseTriangleList* b = list->BaseTriangleList;
  if (own == nullptr || b == nullptr) return;
  // Free-bone lists take only packed positions, three floats per list vertex. MeshVertexIndices
  // maps each list vertex to its mesh vertex, since ShapePositions is indexed by mesh vertex.
  if (b->VertexType == 3) {
    if (own->Positions == nullptr) return;
    for (int i = 0; i < b->VertexCount; ++i)
      std::memcpy(own->Positions + i * 3, &mesh->ShapePositions[b->MeshVertexIndices[i]].Position, 12);
    return;
  }
  const auto* placement = static_cast<const ModelListPlacement*>(b->BackendVertexBuffer);
  if (own->VertexBuffer == nullptr || placement == nullptr || placement->Block == nullptr) return;
  const int64_t bytes = static_cast<int64_t>(b->VertexCount) * placement->Block->Stride;
  // The vertices are assembled in the back end's common buffer first. If it cannot be reserved,
  // the list keeps its earlier contents.
  if (bytes <= 0 || MV1_D3D11_ReserveCommonBuffer(bytes) != 0) return;
  auto* out = static_cast<uint8_t*>(MV1_D3D11_CommonBuffer());
  MV1_D3D11_WriteShapedListVertices(mesh->Container->Model->BaseData, b, mesh->ShapePositions, out);
  // For a buffer the box counts bytes from left to right, and its bottom and back must be 1, or
  // the box is empty and nothing is copied.
  D3D11_BOX box{0, 0, 0, static_cast<UINT>(bytes), 1, 1};
  D3D11Ctx_UpdateSubresource(own->VertexBuffer, 0, &box, out, 0, 0);
}

// Direct3D 9: a list with a vertex buffer of its own gets its whole vertices
// rewritten there; every list also takes the shaped positions into its
// shape-deformed vertex copy, at the position place of its kind (the
// fixed-function path, which a list falls back to, draws from it).
void WriteListD3D9(ModelTriangleList* list, ModelMesh* mesh) {
  const ModelBaseTriangleList* b = list->BaseTriangleList;
  if (b == nullptr) return;
  // The result is ignored on purpose: a list without its own buffer still needs its vertex copy
  // updated below.
  MV1_D3D9_WriteShapedOwnBuffer(list, mesh->ShapePositions);
  if (list->VertexData == nullptr) return;
  // The position's place depends on the kind: at the start for kinds 0 and 3, after 16 bytes of
  // weights for kind 1, and at byte 48 for kind 2.
  int stride = 0, at = 0;
  switch (b->VertexType) {
    case 0: stride = 32; break;
    case 1: stride = 48, at = 16; break;
    case 2: stride = 64, at = 48; break;
    case 3: stride = b->VertexStride; break;
    default: return;
  }
  // The copy starts at the first 16-byte boundary inside its block: an address ending in 4 moves
  // up by 12, and an aligned one stays.
  auto* v = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(list->VertexData) + 15) & ~uintptr_t{15});
  for (int i = 0; i < b->VertexCount; ++i)
    std::memcpy(v + static_cast<size_t>(i) * static_cast<size_t>(stride) + at,
                &mesh->ShapePositions[b->MeshVertexIndices[i]].Position, 12);
}

int UpdateShapes(int modelHandle, void (*write)(ModelTriangleList*, ModelMesh*)) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  MV1_ApplyShapeRates(model, write);
  return 0;
}

}  // namespace

ModelListShapeBuffers* MV1_D3D11_ShapeBuffersOf(const ModelTriangleList* list) {
  return HasShapeRecord(list) ? static_cast<ModelListShapeBuffers*>(list->BackendVertexBuffer) : nullptr;
}

// Works in two passes: first the meshes of changed frames return to their base shape, then each
// changed frame adds its shapes and passes its lists to the write callback. The callback is the
// only part that differs between the back ends.
void MV1_ApplyShapeRates(ModelHandleData* model, void (*write)(ModelTriangleList* list, ModelMesh* mesh)) {
  if (!model->ShapeChanged) return;
  model->ShapeChanged = 0;
  ModelBaseHandleData* base = model->BaseData;
  // This pass must finish before the next loop, which clears the frame flags tested here; merged
  // into it, a mesh could be reset after a shape was already added to it.
  for (int i = 0; i < base->MeshCount; ++i) {
    ModelMesh& mesh = model->Meshes[i];
    if (!mesh.BaseMesh->ShapeFlag || mesh.ShapePositions == nullptr || !mesh.Container->ShapeChanged) continue;
    ResetMesh(&mesh);
  }
  for (int f = 0; f < base->FrameCount; ++f) {
    ModelFrame& frame = model->Frames[f];
    const ModelBaseFrame& bf = base->Frames[f];
    if (bf.ShapeCount <= 0 || !frame.ShapeChanged) continue;
    frame.ShapeChanged = 0;
    // With shapes switched off nothing is added, but the lists are still written below, so they go
    // back to the base shape.
    if (!model->ShapesOff && frame.Shapes != nullptr) {
      for (int j = 0; j < bf.ShapeCount; ++j) {
        const float rate = ShapeRateOf(model, f, j);
        // Negative rates fall under this limit as well, so a shape is never applied backwards.
        if (rate < 0.0000001f) continue;
        AddShape(model, frame.Shapes[j].BaseShape, rate);
      }
    }
    for (int m = 0; m < bf.MeshCount; ++m) {
      ModelMesh& mesh = model->Meshes[&bf.Meshes[m] - base->Meshes];
      if (!mesh.BaseMesh->ShapeFlag || mesh.ShapePositions == nullptr || mesh.TriangleLists == nullptr) continue;
      for (int l = 0; l < mesh.BaseMesh->TriangleListCount; ++l) write(&mesh.TriangleLists[l], &mesh);
    }
  }
}

int MV1_D3D11_UpdateShapeVertices(int modelHandle) { return UpdateShapes(modelHandle, WriteListD3D11); }
int MV1_D3D9_UpdateShapeVertices(int modelHandle) { return UpdateShapes(modelHandle, WriteListD3D9); }

// Can be called again: only buffers still absent are made. After a -1 those already made stay in
// their records, where MV1_D3D11_ReleaseModelShapeBuffers finds them.
int MV1_D3D11_BuildModelShapeBuffers(int modelHandle, int worker) {
  ModelHandleData* model = worker ? MV1_LookupLoadingModel(modelHandle) : MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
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
        ModelTriangleList& own = model->TriangleLists[&list - base->TriangleLists];
        if (list.VertexCount <= 0) continue;
        ModelListShapeBuffers* record = MV1_D3D11_ShapeBuffersOf(&own);
        if (record == nullptr) {
          record = static_cast<ModelListShapeBuffers*>(KV_CALLOC(sizeof(ModelListShapeBuffers)));
          if (record == nullptr) return -1;
          // Stored before its contents are made, so that a failure further down does not lose the
          // record.
          own.BackendVertexBuffer = record;
        }
        bool made = false;
        if (list.VertexType == 3) {
          if (record->Positions == nullptr) {
            record->Positions = static_cast<float*>(KV_ALLOC(static_cast<uint64_t>(list.VertexCount) * 12));
            if (record->Positions == nullptr) return -1;
            made = true;
          }
        } else if (record->VertexBuffer == nullptr) {
          const auto* placement = static_cast<const ModelListPlacement*>(list.BackendVertexBuffer);
          // Without a placement in the base's buffers the stride is unknown. The record stays
          // empty, and a later call can fill it.
          if (placement == nullptr || placement->Block == nullptr) continue;
          D3D11_BUFFER_DESC desc{static_cast<UINT>(list.VertexCount * placement->Block->Stride), D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
          if (D3D11Dev_CreateBuffer_AnyThread(&desc, nullptr, &record->VertexBuffer, worker) != S_OK ||
              record->VertexBuffer == nullptr) {
            record->VertexBuffer = nullptr;
            return -1;
          }
          made = true;
        }
        if (made) {
          // The new storage has no contents yet. Both flags are needed to get it filled:
          // MV1_ApplyShapeRates returns at once without the model's and skips the frame without
          // its own.
          model->ShapeChanged = 1;
          model->Frames[f].ShapeChanged = 1;
        }
      }
    }
  }
  return 0;
}

int MV1_D3D11_ReleaseModelShapeBuffers(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (model->TriangleLists == nullptr) return 0;
  for (int i = 0; i < model->BaseData->TriangleListCount; ++i) {
    ModelTriangleList& own = model->TriangleLists[i];
    ModelListShapeBuffers* record = MV1_D3D11_ShapeBuffersOf(&own);
    if (record == nullptr) continue;
    if (record->Positions != nullptr) KV_FREE(record->Positions);
    if (record->VertexBuffer != nullptr) {
      // The last draw of the model may have left it bound.
      Graphics_D3D11_StateCache_Forget(record->VertexBuffer);
      D3D11Buf_Release(reinterpret_cast<IUnknown*>(record->VertexBuffer));
    }
    KV_FREE(record);
    // HasShapeRecord reads null as no record, so a second release skips this list and a later
    // build makes a new record.
    own.BackendVertexBuffer = nullptr;
  }
  return 0;
}
