// Korvan: a model from plain arrays that a program fills itself: one frame,
// one material and one mesh built through the loaders' intermediate model
// and its conversion, optionally with a graph as the material's texture.
#include <cstring>

#include "KvVectorMath.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelReadModel.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"

// Builds a model from a caller's vertex, index and material arrays. MV1CreateSimpleModel checks
// the arguments, reserves the model handle, has FillSimpleReadModel turn the arrays into a
// ReadModel, converts that into a model base and makes the model from the base. The intermediate
// model's buffers hang on its own allocation chain, and it is released once the conversion is
// done. After the handle exists, errors leave through the fail lambda, which undoes the steps
// taken. A graph texture is attached last, when the model is complete.
int MV1_SetMaterialDiffuseMapTexture(int model, int index, int texture);

namespace {

// The caller's vertex record, 48 bytes.
struct SimpleModelVertex {
  float position[3];
  float normal[3];
  uint8_t diffuse[4];  // blue, green, red, alpha
  uint8_t second[4];
  float u, v;
  float su, sv;
};
// Records are read straight from the caller's memory, so the layout is part of the interface: 12 +
// 12 + 4 + 4 + 8 + 8 = 48 bytes, with no padding.
static_assert(sizeof(SimpleModelVertex) == 48);

// The caller's material: diffuse, ambient, specular, emissive (r, g, b, a), power.
struct SimpleModelMaterial {
  float diffuse[4];
  float ambient[4];
  float specular[4];
  float emissive[4];
  float power;
};

ColorF SimpleColor(const float* c) { return ColorF{c[0], c[1], c[2], c[3]}; }

// Fills the intermediate model; false (logged) on failure.
bool FillSimpleReadModel(ReadModel* model, const SimpleModelVertex* vertices, int vertexCount, const int32_t* indices,
                         int indexCount, const SimpleModelMaterial* description) {
  ReadModelMaterial* material = ReadModel_NewMaterialW(model, u"Material");
  if (material == nullptr) {
    LogWriteUtf16(u"Material オブジェクトの追加に失敗しました\n");
    return false;
  }
  // The material starts without textures; a graph, if one is given, is attached to the finished
  // model later.
  material->DiffuseTextureCount = material->SpecularTextureCount = material->NormalTextureCount = 0;
  material->Diffuse = SimpleColor(description->diffuse);
  material->Ambient = SimpleColor(description->ambient);
  material->Specular = SimpleColor(description->specular);
  material->Emissive = SimpleColor(description->emissive);
  material->Power = description->power;

  ReadModelFrame* frame = ReadModel_NewFrameW(model, u"Frame", nullptr);
  if (frame == nullptr) {
    LogWriteUtf16(u"フレームオブジェクトの追加に失敗しました\n");
    return false;
  }
  frame->Scale = Vector3F{1, 1, 1};
  frame->LocalMatrix = Mat_Scale(Vector3F{1, 1, 1});
  frame->WorldMatrix = Mat_Scale(Vector3F{1, 1, 1});

  ReadModelMesh* mesh = ReadModel_NewMesh(model, frame);
  if (mesh == nullptr) {
    LogWriteUtf16(u"メッシュオブジェクトの追加に失敗しました\n");
    return false;
  }
  // The faces' MaterialIndex of 0 refers to this one slot.
  mesh->MaterialCount = 1;
  mesh->Materials[0] = material;

  const uint64_t n = uint64_t(vertexCount);
  // A request for zero bytes is raised to one, so a null result means failure even for a model
  // without vertices. The buffers belong to the model's chain, which is why the error returns
  // below free nothing and leave that to the caller's ReadModel_Release.
  auto alloc = [model](uint64_t bytes) {
    return ModelAllocChain_Alloc(bytes == 0 ? 1 : bytes, &model->AllocChain, "KvModelSimple", __LINE__);
  };
  mesh->Positions = static_cast<Vector3F*>(alloc(sizeof(Vector3F) * n));
  if (mesh->Positions == nullptr) {
    LogWriteUtf16(u"頂点座標を保存するメモリ領域の確保に失敗しました\n");
    return false;
  }
  mesh->PositionCount = uint32_t(n);
  mesh->Normals = static_cast<Vector3F*>(alloc(sizeof(Vector3F) * n));
  if (mesh->Normals == nullptr) {
    LogWriteUtf16(u"法線座標を保存するメモリ領域の確保に失敗しました\n");
    return false;
  }
  mesh->NormalCount = uint32_t(n);
  mesh->Colors = static_cast<ColorF*>(alloc(sizeof(ColorF) * n));
  if (mesh->Colors == nullptr) {
    LogWriteUtf16(u"頂点カラーを保存するメモリ領域の確保に失敗しました\n");
    return false;
  }
  mesh->ColorCount = uint32_t(n);
  const char16_t* uvMessages[2] = {u"UV座標を保存するメモリ領域の確保に失敗しました\n",
                                   u"SubUV座標を保存するメモリ領域の確保に失敗しました\n"};
  for (int set = 0; set < 2; set++) {
    // Each UV entry has four floats, 16 bytes. The loop below fills the first two; the others stay
    // zero because the chain's allocator clears its blocks.
    mesh->UVs[set] = static_cast<float(*)[4]>(alloc(16 * n));
    if (mesh->UVs[set] == nullptr) {
      LogWriteUtf16(uvMessages[set]);
      return false;
    }
    mesh->UVCount[set] = uint32_t(n);
  }
  for (uint64_t i = 0; i < n; i++) {
    const SimpleModelVertex& v = vertices[i];
    mesh->Positions[i] = Vector3F{v.position[0], v.position[1], v.position[2]};
    mesh->Normals[i] = Vector3F{v.normal[0], v.normal[1], v.normal[2]};
    // Colour bytes are stored blue first and scaled from 0..255 to 0..1: the bytes 0, 51, 255, 255
    // become r 1.0, g 0.2, b 0.0, a 1.0.
    mesh->Colors[i] = ColorF{v.diffuse[2] / 255.0f, v.diffuse[1] / 255.0f, v.diffuse[0] / 255.0f, v.diffuse[3] / 255.0f};
    mesh->UVs[0][i][0] = v.u, mesh->UVs[0][i][1] = v.v;
    mesh->UVs[1][i][0] = v.su, mesh->UVs[1][i][1] = v.sv;
  }

  // The caller has checked that indexCount is a multiple of 3, so nothing is cut off: 6 indices
  // give 2 faces.
  const uint32_t faces = uint32_t(indexCount / 3);
  if (ReadModel_PrepareMeshFaces(model, mesh, faces, 3) != 0) {
    LogWriteUtf16(u"面情報を格納するメモリ領域の確保に失敗しました\n");
    return false;
  }
  mesh->FaceCount = faces;
  for (uint32_t f = 0; f < faces; f++) {
    ReadModelFace& face = mesh->Faces[f];
    face.CornerCount = 3;
    face.MaterialIndex = 0;
    for (int k = 0; k < 3; k++) {
      // The position, normal, colour and UV arrays run in parallel, one entry per vertex, so a
      // single index serves them all. Corner 2 of face 1 reads indices[5].
      const int32_t index = indices[3 * f + k];
      face.PositionIndices[k] = face.NormalIndices[k] = face.ColorIndices[k] = index;
      face.UVIndices[0][k] = face.UVIndices[1][k] = index;
    }
  }
  return true;
}

}  // namespace

int MV1CreateSimpleModel(const void* vertexArray, int vertexCount, const int32_t* indices, int indexCount,
                         const void* materialDescription, int textureGraph) {
  // Counts of zero pass these checks; a null array is refused only when its count says there is
  // something to read.
  if (indexCount < 0 || indexCount % 3 != 0 || !ModelSystem.Initialized) return -1;
  if (vertexCount < 0 || materialDescription == nullptr) return -1;
  if ((vertexCount > 0 && vertexArray == nullptr) || (indexCount > 0 && indices == nullptr)) return -1;
  // Every index must name a vertex: checked before anything is built.
  for (int i = 0; i < indexCount; i++)
    if (indices[i] < 0 || indices[i] >= vertexCount) return -1;
  WaitWhileInactive();
  if (MV1_PrepareModelShaders() < 0) return -1;
  const int handle = MV1_NewModelHandle(0);
  if (handle < 0) return -1;

  ReadModel model;
  ReadModel_Init(&model);
  // Queued drawing is flushed before the handle goes. The lambda returns -1 so that callers can
  // leave with its result.
  auto fail = [&]() {
    Backend_FlushVertices(0);
    MV1_FlushBatchedDraw();
    DeleteHandle(handle, IsAsyncLoadMode(), 0);
    ReadModel_Release(&model);
    return -1;
  };
  if (!FillSimpleReadModel(&model, static_cast<const SimpleModelVertex*>(vertexArray), vertexCount, indices, indexCount,
                           static_cast<const SimpleModelMaterial*>(materialDescription)))
    return fail();

  ModelLoadSettings settings;
  std::memset(&settings, 0, sizeof settings);
  MV1_CaptureLoadSettings(&settings);
  const int base = ReadModel_ConvertToModelBase(&settings, &model, nullptr, nullptr, 0);
  if (base < 0) return fail();
  ReadModel_Release(&model);
  MV1_Backend_CreateBaseVertexBuffers(base, 1, 0);
  if (MV1MakeModel(handle, base, 0) != 0) {
    LogWriteUtf16(u"MV1CreateSimpleModel Error");
    // The failed call has not made a model from the base, so the base is deleted here; fail knows
    // only the model handle.
    DeleteHandle(base, IsAsyncLoadMode(), 0);
    return fail();
  }
  // The new texture is number 0, as the material was built without any. The handle is returned
  // whether or not the texture could be added.
  if (textureGraph != -5 && MV1_AddModelTextureFromGraph(handle, textureGraph, 0, 1, 1, 2) == 0)
    MV1_SetMaterialDiffuseMapTexture(handle, 0, 0);
  return handle;
}
