// Model bases and models built by hand for the tests of the model system's
// life: each record gets a data block with its element arrays, and the
// base gets every kind of block it may own apart from its data block (owned
// texture names, paths and images, a separate texture array, frame normals,
// mesh vertices, triangle-list vertex data and indices, shape vertices,
// animation-set names and a chain block), next to elements whose pointers
// only point into the data block and must not be freed. A model gets its
// own texture image with paths, an attach-slot block and a separate texture
// array.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"

namespace modeltest {

// Every back-end and physics call the model core made, in order.
inline std::vector<std::string>& BackendCalls() {
  static std::vector<std::string> calls;
  return calls;
}
inline void RecordBackendCall(const char* operation) { BackendCalls().push_back(operation); }

inline void* Block(uint64_t size) {
  void* block = TrackedCalloc(size, "modeltest", 1);
  EXPECT_NE(block, nullptr);
  return block;
}

template <typename T>
T* Array(uint8_t*& cursor, int count) {
  T* array = reinterpret_cast<T*>(cursor);
  cursor += (sizeof(T) * count + 15) & ~size_t{15};
  return array;
}

// A base of two frames, two meshes, two textures, two triangle lists, two
// animation sets and one shape mesh; the second of each owns its blocks,
// the first points into the data block.
inline int BuildBase() {
  int handle = NewHandle(KV_HANDLEKIND_MODELBASE, 0, -1);
  if (handle < 0) return -1;
  auto* base = reinterpret_cast<ModelBaseHandleData*>(LookupHandle(handle));
  uint8_t* data = static_cast<uint8_t*>(Block(4096));
  base->DataBuffer = data;
  base->DataSize = 4096;
  uint8_t* cursor = data;
  base->FrameCount = 2;
  base->Frames = Array<ModelBaseFrame>(cursor, 2);
  base->MeshCount = 2;
  base->Meshes = Array<ModelBaseMesh>(cursor, 2);
  base->TriangleListCount = 2;
  base->TriangleLists = Array<ModelBaseTriangleList>(cursor, 2);
  base->AnimSetCount = 2;
  base->AnimSets = Array<ModelBaseAnimSet>(cursor, 2);
  base->ShapeMeshCount = 1;
  base->ShapeMeshes = Array<ModelBaseShapeMesh>(cursor, 1);
  char* names = Array<char>(cursor, 16);
  std::strcpy(names, "kept");
  EXPECT_LE(cursor - data, 4096);

  base->VertexBuffer = Block(512);
  base->VertexBufferSize = 512;
  base->Positions = static_cast<ModelBasePosition*>(base->VertexBuffer);
  base->Frames[0].Normals = static_cast<ModelBaseNormal*>(base->VertexBuffer);
  base->Frames[1].Normals = static_cast<ModelBaseNormal*>(Block(72));
  base->Frames[1].NormalsOwned = 1;
  base->Meshes[0].Vertices = static_cast<ModelBaseMeshVertex*>(base->VertexBuffer);
  base->Meshes[1].Vertices = static_cast<ModelBaseMeshVertex*>(Block(40));
  base->Meshes[1].VerticesOwned = 1;
  base->TriangleLists[0].VertexData = base->VertexBuffer;
  base->TriangleLists[1].VertexData = Block(64);
  base->TriangleLists[1].VertexDataOwned = 1;
  base->TriangleLists[1].MeshVertexIndices = static_cast<int32_t*>(Block(16));
  base->TriangleLists[1].MeshVertexIndicesOwned = 1;
  base->AnimSets[0].NameA = names;
  base->AnimSets[1].NameA = static_cast<char*>(Block(8));
  base->AnimSets[1].NameW = static_cast<WCHAR*>(Block(16));
  base->AnimSets[1].NameOwned = 1;
  base->ShapeMeshes[0].Vertices = static_cast<ModelBaseShapeVertex*>(Block(28));
  base->ShapeMeshes[0].VerticesOwned = 1;

  base->TextureCount = 2;
  base->Textures = static_cast<ModelBaseTexture*>(Block(2 * sizeof(ModelBaseTexture)));
  base->TexturesOwned = 1;
  base->Textures[0].NameA = names;
  base->Textures[0].ColorFilePathA = names;
  ModelBaseTexture& owned = base->Textures[1];
  owned.NameOwned = 1;
  owned.NameA = static_cast<char*>(Block(8));
  owned.NameW = static_cast<WCHAR*>(Block(16));
  owned.ColorFilePathOwned = 1;
  owned.ColorFilePathA = static_cast<char*>(Block(8));
  owned.ColorFilePathW = static_cast<WCHAR*>(Block(16));
  owned.AlphaFilePathOwned = 1;
  owned.AlphaFilePathA = static_cast<char*>(Block(8));
  owned.AlphaFilePathW = static_cast<WCHAR*>(Block(16));
  owned.ColorImage = Block(100);
  owned.ColorImageSize = 100;
  owned.AlphaImage = Block(50);
  owned.AlphaImageSize = 50;
  EXPECT_NE(ModelAllocChain_Alloc(32, &base->AllocChain, "modeltest", 2), nullptr);
  return handle;
}

// A model of the base, linked last into its model list. It has its own
// texture image for texture 1, an attach-slot block and its own texture array.
inline int MakeModel(int baseHandle) {
  auto* base = reinterpret_cast<ModelBaseHandleData*>(LookupHandle(baseHandle));
  if (base == nullptr) return -1;
  int handle = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  if (handle < 0) return -1;
  auto* model = reinterpret_cast<ModelHandleData*>(LookupHandle(handle));
  uint8_t* data = static_cast<uint8_t*>(Block(4096));
  model->DataBuffer = data;
  uint8_t* cursor = data;
  model->Frames = Array<ModelFrame>(cursor, base->FrameCount);
  model->Meshes = Array<ModelMesh>(cursor, base->MeshCount);
  EXPECT_LE(cursor - data, 4096);
  model->BaseHandle = baseHandle;
  model->BaseData = base;
  model->Textures = static_cast<ModelTexture*>(Block(sizeof(ModelTexture) * base->TextureCount));
  model->TexturesOwned = 1;
  for (int i = 0; i < base->TextureCount; i++) {
    model->Textures[i].BaseData = &base->Textures[i];
    model->Textures[i].GraphHandle = -1;
  }
  ModelTexture& own = model->Textures[1];
  own.UseOwnImage = 1;
  own.ColorFilePathA = static_cast<char*>(Block(8));
  own.ColorFilePathW = static_cast<WCHAR*>(Block(16));
  own.AlphaFilePathA = static_cast<char*>(Block(8));
  own.AlphaFilePathW = static_cast<WCHAR*>(Block(16));
  own.ColorImage = Block(30);
  own.AlphaImage = Block(30);
  model->AttachSlotCapacity = 2;
  model->AttachSlots = static_cast<ModelAttachSlot*>(Block(2 * sizeof(ModelAttachSlot) * (1 + base->FrameCount)));
  model->FrameAnimBindings = reinterpret_cast<ModelFrameAnimBinding*>(model->AttachSlots + 2);

  model->PrevModel = base->LastModel;
  if (base->LastModel != nullptr) base->LastModel->NextModel = model;
  if (base->FirstModel == nullptr) base->FirstModel = model;
  base->LastModel = model;
  base->ModelCount++;
  base->ReferenceCount++;
  return handle;
}

inline ModelBaseHandleData* BaseOf(int handle) { return reinterpret_cast<ModelBaseHandleData*>(LookupHandle(handle)); }
inline ModelHandleData* ModelOf(int handle) { return reinterpret_cast<ModelHandleData*>(LookupHandle(handle)); }

}  // namespace modeltest
