// Korvan: model vertex buffers across the graphics device's life: releasing
// every base's and model's buffers before a device goes, rebuilding them once
// a new one exists, and writing a model's material colours into its base's
// mesh vertices before their buffers are rebuilt.
// Leans on the handles and the model back end.
#include "KvHandle.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "Windows/KvGraphicsWin.h"

int MV1_FlushBatchedDraw();

namespace {

void FlushQueuedDraws() {
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
}

// The live handle in a slot of the kind, or -1.
int SlotHandle(int kind, int slot) {
  const HandleManager& manager = HandleManagers[kind];
  HandleHeader* record = manager.Slots[slot];
  return record != nullptr ? record->Handle : -1;
}

// A colour channel as a byte: clamped, truncated, NaN as 0.
uint32_t ChannelByte(float value) {
  if (value >= 1.0f) return 255;
  if (!(value >= 0.0f)) return 0;
  return uint32_t(value * 255.0f);
}

uint32_t ColourBytes(const ColorF& c) {
  // Stored blue, green, red, alpha from the lowest byte.
  return ChannelByte(c.b) | (ChannelByte(c.g) << 8) | (ChannelByte(c.r) << 16) | (ChannelByte(c.a) << 24);
}

}  // namespace

int MV1_RebuildAllVertexBuffers(int flag) {
  const HandleManager& bases = HandleManagers[KV_HANDLEKIND_MODELBASE];
  if (bases.SetUp == 0) return -1;
  FlushQueuedDraws();
  for (int slot = bases.LowestSlot; slot <= bases.HighestSlot; slot++) {
    const int handle = SlotHandle(KV_HANDLEKIND_MODELBASE, slot);
    if (handle != -1) MV1_Backend_CreateBaseVertexBuffers(handle, 1, flag);
  }
  return 0;
}

int MV1_ReleaseAllVertexBuffers() {
  FlushQueuedDraws();
  const int kinds[2] = {KV_HANDLEKIND_MODELBASE, KV_HANDLEKIND_MODEL};
  for (int kind : kinds) {
    const HandleManager& manager = HandleManagers[kind];
    if (manager.SetUp == 0) continue;
    for (int slot = manager.LowestSlot; slot <= manager.HighestSlot; slot++) {
      const int handle = SlotHandle(kind, slot);
      if (handle == -1) continue;
      WaitUntilLoaded(handle);
      if (kind == KV_HANDLEKIND_MODELBASE) MV1_Backend_ReleaseBaseVertexBuffers(handle);
      else MV1_Backend_ReleaseModelVertexBuffers(handle);
    }
  }
  return 0;
}

int MV1_RefreshVertexColorsFromMaterials(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  FlushQueuedDraws();
  ModelBaseHandleData* base = model->BaseData;
  for (int i = 0; i < base->MeshCount; i++) {
    ModelBaseMesh& mesh = base->Meshes[i];
    if (mesh.Vertices == nullptr || model->Meshes[i].Material == nullptr) continue;
    const uint32_t diffuse = ColourBytes(model->Meshes[i].Material->DiffuseColor);
    const uint32_t specular = ColourBytes(model->Meshes[i].Material->SpecularColor);
    auto* at = reinterpret_cast<uint8_t*>(mesh.Vertices);
    for (int v = 0; v < mesh.VertexCount; v++, at += mesh.VertexStride) {
      auto* vertex = reinterpret_cast<ModelBaseMeshVertex*>(at);
      vertex->DiffuseColor = diffuse;
      vertex->SpecularColor = specular;
    }
  }
  for (int i = 0; i < base->TriangleListCount; i++) MV1_Backend_FreeTriangleListTempVertices(&base->TriangleLists[i]);
  MV1_Backend_ReleaseBaseVertexBuffers(model->BaseHandle);
  MV1_Backend_CreateBaseVertexBuffers(model->BaseHandle, 1, 0);
  return 0;
}

// The graph restore's model step: model textures are graphs of their own and
// come back with the graphs, and the buffers are rebuilt by the back ends.
int MV1_RestoreAfterDeviceReset() { return 0; }
