// Korvan: drawing model instances: the whole model (culled per frame,
// sorted into opaque and semi-transparent lists, or batched as instances),
// one frame, one mesh or one triangle list, and the flush of a pending batch.
#include <cstring>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvMask.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvMovie.h"
#include "Windows/KvGraphicsWin.h"

// ---------------------------------------------------------------- mesh lists

int MV1_ReserveDrawMeshLists(int count) {
  // The one work buffer holds three lists of count pointers each, so 100 meshes need room for 300
  // pointers. It only grows, and it is shared by all model draws.
  ModelSystemState& s = ModelSystem;
  if (s.DrawWorkBufferCapacity >= count) return 0;
  // The old contents are not carried over, so this has to run before a MeshLists is built on the
  // buffer and not while one is in use.
  if (s.DrawWorkBuffer != nullptr) TrackedFree(s.DrawWorkBuffer);
  s.DrawWorkBuffer = TrackedAlloc(sizeof(ModelMesh*) * 3 * uint64_t(count), "KvModel", __LINE__);
  if (s.DrawWorkBuffer == nullptr) {
    // With the capacity back at zero, the next call for at least one mesh tries the allocation
    // again.
    s.DrawWorkBufferCapacity = 0;
    return -1;
  }
  s.DrawWorkBufferCapacity = count;
  return 0;
}

namespace {

// Lists A (opaque, or all meshes in material order), B (made
// semi-transparent by the instance) and C (semi-transparent by the base).
struct MeshLists {
  // These point into ModelSystem.DrawWorkBuffer and are not owned. Two MeshLists alive at once
  // would overwrite each other's entries.
  ModelMesh** list[3];
  int count[3] = {0, 0, 0};

  explicit MeshLists(int meshCount) {
    // Every list has room for all meshes, because any one of them may receive the whole model.
    // With 10 meshes the lists start at entries 0, 10 and 20. MV1_ReserveDrawMeshLists must have
    // succeeded for at least meshCount before.
    auto* all = static_cast<ModelMesh**>(ModelSystem.DrawWorkBuffer);
    for (int i = 0; i < 3; i++) list[i] = all + size_t(i) * size_t(meshCount);
  }
  void Append(int which, ModelMesh* mesh) { list[which][count[which]++] = mesh; }
  // After every entry of an equal or lower material index.
  void InsertByMaterial(ModelMesh* mesh, const ModelHandleData* model) {
    // The material's index is its distance from the start of the model's material array. A mesh
    // without a material sorts as index 0.
    const auto index = [model](const ModelMesh* m) {
      return m->Material != nullptr ? m->Material - model->Materials : 0;
    };
    // This is one step of an insertion sort from the tail. Adding index 1 to 0, 2, 2 moves both 2s
    // up and gives 0, 1, 2, 2. The strict comparison keeps meshes of the same material in the
    // order they came.
    int at = count[0];
    while (at > 0 && index(list[0][at - 1]) > index(mesh)) {
      list[0][at] = list[0][at - 1];
      at--;
    }
    list[0][at] = mesh;
    count[0]++;
  }
  // In material order all meshes go to list A, and their semi-transparency is not asked for.
  // Otherwise each mesh lands in exactly one list by its present state.
  void Place(ModelHandleData* model, ModelMesh* mesh, bool materialOrder) {
    if (materialOrder) {
      InsertByMaterial(mesh, model);
      return;
    }
    if (MV1_MeshSemiTransparencyState(model, mesh) == 0) {
      Append(0, mesh);
    } else {
      Append(mesh->BaseMesh->SemiTransparent == 0 ? 1 : 2, mesh);
    }
  }
  // Mode 0 draws everything, 1 only lists B and C, and 2 only list A. List A goes first so that
  // semi-transparent meshes blend over the opaque ones already drawn.
  void Draw() const {
    const int mode = ModelSystem.SemiTransparentDrawMode;
    if (mode == 0 || mode == 2)
      for (int i = 0; i < count[0]; i++) MV1_Backend_DrawMesh(list[0][i], -1);
    if (mode == 0 || mode == 1)
      for (int which = 1; which < 3; which++)
        for (int i = 0; i < count[which]; i++) MV1_Backend_DrawMesh(list[which][i], -1);
  }
};

// The frame's meshes have skinned triangle lists: never culled by its box.
bool Skinned(const ModelBaseFrame* frame) {
  // One skinned list is enough. Culled moves the box by the frame's matrix alone, while skinned
  // vertices follow their bones and can leave that box.
  for (int m = 0; m < frame->MeshCount; m++) {
    const ModelBaseMesh& mesh = frame->Meshes[m];
    for (int l = 0; l < mesh.TriangleListCount; l++)
      if (mesh.TriangleLists[l].VertexType != 0) return true;
  }
  return false;
}

// The frame's box, in its own space, through its world matrix lies outside the view.
bool Culled(const ModelFrame* frame) {
  // All eight corners are transformed, since a rotated box is no longer described by its lowest
  // and highest corner.
  const Vector3F lo = frame->BaseFrame->MinPosition, hi = frame->BaseFrame->MaxPosition;
  const Vector3F corners[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                               {lo.x, hi.y, hi.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}};
  Vector3F points[8];
  for (int i = 0; i < 8; i++) Matrix34T_TransformVector(&points[i], &corners[i], &frame->WorldMatrix);
  return Camera_IsBoxCulled(points) == 1;
}

// The effective state may be out of date while the change bit is set, so it is refreshed before it
// is read. It already includes the flags of the parent frames and the model, so a frame below a
// hidden one is hidden as well.
bool FrameVisible(ModelFrame* frame) {
  if (frame->DrawChangeRef.Word != nullptr && (*frame->DrawChangeRef.Word & frame->DrawChangeRef.Range->FirstMask) != 0)
    MV1_RefreshDrawMaterials(frame, nullptr);
  return frame->EffectiveDrawMaterial.Visible != 0;
}

// The same check as for frames. Given only a mesh, MV1_RefreshDrawMaterials looks at the mesh's
// frame first and refreshes that too if it is marked.
bool MeshVisible(ModelMesh* mesh) {
  if (mesh->DrawChangeRef.Word != nullptr && (*mesh->DrawChangeRef.Word & mesh->DrawChangeRef.Range->FirstMask) != 0)
    MV1_RefreshDrawMaterials(nullptr, mesh);
  return mesh->EffectiveDrawMaterial.Visible != 0;
}

// Application graphs fed by movies advance before the model is drawn.
void UpdateTextureMovies(ModelHandleData* model) {
  // Only textures replaced by an application graph are looked at. A graph handle that no longer
  // resolves, or a graph without a movie (-1), is passed over.
  for (int i = 0; i < model->BaseData->TextureCount; i++) {
    const ModelTexture& t = model->Textures[i];
    if (t.UserGraphSet != 1) continue;
    GraphHandleData* graph = Graph_Lookup(t.UserGraphHandle, 0);
    if (graph != nullptr && graph->shared != nullptr && graph->shared->movie != -1)
      MovieHandle_UpdateFrame(graph->shared->movie, 0);
  }
  Graphics_UpdateShaderTextureMovies();
}

// The common entry steps: a live model handle, its load finished; null when
// it fails. *hidden is set for a hidden model.
ModelHandleData* EntryModel(int handle, bool* hidden) {
  // *hidden is left untouched when the lookup fails, so callers set it to false beforehand. They
  // treat a hidden model as success and return 0 without drawing.
  ModelHandleData* model = MV1_LookupModel(handle);
  if (model == nullptr) return nullptr;
  *hidden = model->DrawMaterial.Visible == 0;
  return model;
}

// Frames are not culled during this pass, so those outside the view still go into the shadow map.
bool ShadowMapPass() { return GraphicsSystem.shadowMapDrawing != 0; }

}  // namespace

// ---------------------------------------------------------------- whole models

int MV1_DrawModelMeshes(ModelHandleData* model) {
  // Both immediate and batched drawing end up here. The failure returns come before
  // MV1_BeginModelDraw, so begin and end stay paired.
  if (!ModelSystem.Initialized) return -1;
  UpdateTextureMovies(model);
  ModelBaseHandleData* base = model->BaseData;
  if (MV1_ReserveDrawMeshLists(base->MeshCount) != 0) return -1;
  if (base->ShapeCount > 0) MV1_Backend_UpdateShapeVertices(model->Header.Handle);
  MV1_BeginModelDraw(model);
  MeshLists lists(base->MeshCount);
  const bool materialOrder = base->MaterialNumberOrderFlag != 0;
  // A batch holds instances at different places, while Culled tests only the model's current
  // matrices. Culling by them could drop instances that are in view.
  const bool cull = base->BatchDrawEnabled == 0 && !ShadowMapPass();
  // All frames are visited in array order, not as a tree. A hidden parent still hides its
  // children, because their effective state contains its flag. The box test comes last, as it
  // costs the most.
  for (int f = 0; f < base->FrameCount; f++) {
    ModelFrame* frame = &model->Frames[f];
    if (frame->BaseFrame->MeshCount == 0) continue;
    if (!FrameVisible(frame)) continue;
    if (cull && !Skinned(frame->BaseFrame) && Culled(frame)) continue;
    for (int m = 0; m < frame->BaseFrame->MeshCount; m++) {
      ModelMesh* mesh = &frame->Meshes[m];
      if (MeshVisible(mesh)) lists.Place(model, mesh, materialOrder);
    }
  }
  lists.Draw();
  MV1_EndModelDraw();
  // The instances count as drawn only here. The early returns above leave BatchCount as it was,
  // and MV1_RenderModel deals with a batch left full that way.
  model->BatchCount = 0;
  return 0;
}

int MV1_FlushBatchedDraw() {
  ModelHandleData* model = ModelSystem.BatchedDrawModel;
  if (model == nullptr) return 0;
  // The pending model is cleared before drawing, so a flush reached from within the draw finds
  // nothing and returns 0.
  ModelSystem.BatchedDrawModel = nullptr;
  return MV1_DrawModelMeshes(model);
}

// One instance into the batch: the skinning matrices, then every frame's
// world matrix, always in single precision.
static void AppendInstance(ModelHandleData* model) {
  // The caller must make sure that BatchCount is below the batch's maximum, as nothing is checked
  // here.
  const ModelBaseHandleData* base = model->BaseData;
  // Instances lie one after another. With 5 matrices per instance, the one added at BatchCount 2
  // starts at matrix 10.
  Matrix34T* out = model->BatchDrawMatrices + size_t(model->BatchCount) * size_t(base->BatchDrawMatrixCount);
  const bool dbl = Model_UsesDoubleMatrices();
  // Each call writes one matrix and moves on, so the order of the two loops below is the layout of
  // an instance.
  auto put = [&](const ModelMatrixSlot& slot) {
    if (dbl) {
      Matrix34TD_ToFloat(out, &slot.D);
    } else {
      *out = slot.F;
    }
    out++;
  };
  for (int b = 0; b < base->SkinBoneCount; b++) put(model->SkinBoneMatrices[b]);
  for (int f = 0; f < base->FrameCount; f++) put(model->Frames[f].WorldMatrix);
  model->BatchCount++;
  ModelSystem.BatchedDrawModel = model;
}

int MV1_RenderModel(int handle) {
  bool hidden = false;
  ModelHandleData* model = EntryModel(handle, &hidden);
  if (model == nullptr) return -1;
  if (hidden) return 0;
  // Vertices queued before this call are drawn first, to keep the order in which the application
  // drew.
  Backend_FlushVertices(0);
  // The matrices must be current before they are copied into the batch or used for culling.
  if (!model->MatricesUpToDate) MV1_RefreshMatrices(model, 0);
  const ModelBaseHandleData* base = model->BaseData;
  // Without a matrix buffer or with a maximum below 1, the model falls through to the immediate
  // draw.
  if (base->BatchDrawEnabled != 0 && base->BatchDrawMaxCount >= 1 && model->BatchDrawMatrices != nullptr) {
    ModelHandleData* pending = ModelSystem.BatchedDrawModel;
    // Only one model can be pending, so another model's batch is drawn before this one starts or
    // continues its own.
    if (pending != nullptr && pending != model) {
      ModelSystem.BatchedDrawModel = nullptr;
      MV1_DrawModelMeshes(pending);
    }
    // A full batch is drawn before the new instance is added. With a maximum of 4, the fifth call
    // draws four instances and stores itself as the first of the next batch.
    if (model->BatchCount >= base->BatchDrawMaxCount && ModelSystem.BatchedDrawModel == model) {
      ModelSystem.BatchedDrawModel = nullptr;
      MV1_DrawModelMeshes(model);
    }
    // A batch left full by a failed draw drops its lost instances rather
    // than writing past its end.
    if (model->BatchCount >= base->BatchDrawMaxCount || model->BatchCount < 0) model->BatchCount = 0;
    AppendInstance(model);
    return 0;
  }
  if (Mask_IsInUse()) {
    RECT area = GraphicsSystem.drawArea;
    Mask_PrepareBeforeDraw(&area);
    MV1_DrawModelMeshes(model);
    // Mask use is asked again after the draw, and the drawing area is read afresh, since the first
    // call was given a pointer to the copy.
    if (Mask_IsInUse()) {
      area = GraphicsSystem.drawArea;
      Mask_CompositeAfterDraw(&area);
    }
    return 0;
  }
  MV1_DrawModelMeshes(model);
  return 0;
}

// ---------------------------------------------------------------- parts of models

int MV1_RenderFrame(int handle, int frameIndex) {
  // Drawn or hidden gives 0. A bad index, a frame without meshes and a frame culled outside the
  // view all give -1.
  bool hidden = false;
  ModelHandleData* model = EntryModel(handle, &hidden);
  if (model == nullptr) return -1;
  if (hidden) return 0;
  UpdateTextureMovies(model);
  ModelBaseHandleData* base = model->BaseData;
  if (frameIndex < 0 || frameIndex >= base->FrameCount) return -1;
  ModelFrame* frame = &model->Frames[frameIndex];
  if (frame->BaseFrame->MeshCount == 0 || MV1_ReserveDrawMeshLists(base->MeshCount) != 0) return -1;
  if (!FrameVisible(frame)) return 0;
  if (GraphicsSystem.state3DSet == 0) Graphics_Enter3DState(1);
  // The cull test below reads the frame's world matrix, so the refresh has to come before it.
  if (!model->MatricesUpToDate) MV1_RefreshMatrices(model, 0);
  if (!ShadowMapPass() && !Skinned(frame->BaseFrame) && Culled(frame)) return -1;
  if (base->ShapeCount > 0) MV1_Backend_UpdateShapeVertices(handle);
  MV1_BeginModelDraw(model);
  MeshLists lists(base->MeshCount);
  // Only the frame's own meshes are drawn, not those of its child frames. They are sorted by
  // semi-transparency even when the base asks for material order.
  for (int m = 0; m < frame->BaseFrame->MeshCount; m++) {
    ModelMesh* mesh = &frame->Meshes[m];
    if (MeshVisible(mesh)) lists.Place(model, mesh, false);
  }
  lists.Draw();
  MV1_EndModelDraw();
  return 0;
}

// One mesh (all its lists, or list n of it) without culling or the draw mode.
static int RenderOneMesh(int handle, ModelHandleData* model, ModelMesh* mesh, int list) {
  // A hidden mesh counts as success. This also brings the mesh's effective state up to date before
  // the backend draws it.
  if (!MeshVisible(mesh)) return 0;
  if (GraphicsSystem.state3DSet == 0) Graphics_Enter3DState(1);
  if (!model->MatricesUpToDate) MV1_RefreshMatrices(model, 0);
  if (model->BaseData->ShapeCount > 0) MV1_Backend_UpdateShapeVertices(handle);
  MV1_BeginModelDraw(model);
  MV1_Backend_DrawMesh(mesh, list);
  MV1_EndModelDraw();
  return 0;
}

int MV1_RenderMesh(int handle, int meshIndex) {
  bool hidden = false;
  ModelHandleData* model = EntryModel(handle, &hidden);
  if (model == nullptr) return -1;
  if (hidden) return 0;
  UpdateTextureMovies(model);
  if (meshIndex < 0 || meshIndex >= model->BaseData->MeshCount) return -1;
  // List -1 stands for all triangle lists of the mesh.
  return RenderOneMesh(handle, model, &model->Meshes[meshIndex], -1);
}

int MV1_RenderTriangleList(int handle, int listIndex) {
  bool hidden = false;
  ModelHandleData* model = EntryModel(handle, &hidden);
  if (model == nullptr) return -1;
  if (hidden) return 0;
  UpdateTextureMovies(model);
  ModelBaseHandleData* base = model->BaseData;
  if (listIndex < 0 || listIndex >= base->TriangleListCount) return -1;
  const ModelBaseTriangleList* list = &base->TriangleLists[listIndex];
  // The model's meshes run parallel to the base's, so the position of the list's container gives
  // the mesh. The second list of base mesh 3 is drawn as list 1 of model mesh 3.
  ModelMesh* mesh = &model->Meshes[list->Container - base->Meshes];
  return RenderOneMesh(handle, model, mesh, int(list - list->Container->TriangleLists));
}
