// Korvan: drawing model meshes on the Direct3D 9 back end. Each triangle list
// goes through the model shaders when its block of the shared buffers exists
// and a shader pair is found, else through the fixed-function path from its
// CPU copy; a toon material then draws its outline shell.
#include <cmath>
#include <cstring>
#include <vector>

#include "KvDraw3D.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvMask.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"
#include "KvVectorMath.h"

// Draws the meshes of a model one at a time, on device state that MV1_D3D9_PrepareModelDraw has to
// set beforehand. MV1_D3D9_DrawModelMesh collects material, shader codes and flags in one
// D9MeshDraw, then D9DrawPass walks the triangle lists with it, first for the surface and then for
// the outline. D9DrawShaderList tries a list first, and its false return hands the list to the
// fixed-function functions. Pending instances of a batched base are drawn in runs by the shaders
// but one by one on the fixed path. The flag below is 1 after an identity world matrix was sent
// and 0 after a frame's or instance's own.
int MV1_D3D9_IdentityWorldSent = 0;

namespace {

bool D9DrawShadowPass() { return GraphicsSystem.shadowMapDrawing != 0; }

// Matrices in double precision with a shadow map set keep the view in the
// shaders (the shadow maps need world positions).
int D9DrawShadowFlag() {
  // Float matrices go to the shaders unchanged with or without a shadow map, so there is no view
  // folding to hold back and the answer is 0 before the slots are looked at.
  if (!Model_UsesDoubleMatrices()) return 0;
  for (int i = 0; i < 3; ++i)
    if (GraphicsSystem.shadowMapSlots[i] > 0) return 1;
  return 0;
}

// The three rows a matrix slot gives the shaders: the float matrix, or the
// double one converted, or (no shadow map) with the view folded in.
void D9DrawShaderRows(Matrix34T* out, const ModelMatrixSlot& slot, int shadow) {
  if (!Model_UsesDoubleMatrices()) {
    *out = slot.F;
  } else if (shadow) {
    Matrix34TD_ToFloat(out, &slot.D);
  } else {
    // The product is formed in double and narrowed last, so large world and camera offsets cancel
    // before precision is lost. A mesh at x = 10000000.25 seen by a camera at 10000000 keeps its
    // 0.25; as a float the position alone would already round to 10000000.
    Matrix4D world, product;
    Matrix34TD_ToMatrixD(&world, &slot.D);
    Mat_MakeProductD(&product, &world, &GraphicsSystem.view);
    MatrixD_ToMatrix34TF(out, &product);
  }
}

// Goes with rows that already contain the view: without the identity the shader would apply the
// view twice. D9DrawShaderList loads the real view again after the draw.
void D9DrawLoadIdentityView() {
  const Matrix4F identity = Mat_Identity();
  Graphics_D3D9_StateCache_LoadViewMatrix(&identity);
}

// Tells which path last set the mesh textures, so neighbouring lists on the same path share one
// setup and a change of path in mid-mesh triggers a new one.
enum D9TextureState { kD9TexturesNone, kD9TexturesShader, kD9TexturesFixed };

// State of one mesh draw, shared by the surface and outline passes. It must start zeroed: that
// means no textures set, and null instance pointers, which make the helpers use the frame's own
// matrices.
struct D9MeshDraw {
  ModelMesh* mesh;
  ModelHandleData* model;
  ModelBaseHandleData* base;
  D3D9BlendDescription description;
  D3D9ModelShaderCodes codes;
  int specular;
  int shadow;
  int textures;
  bool identitySent;
  bool outlineTexturesSet;
  // While the fixed-function path draws the pending instances of a batched
  // base: the instance's world matrix of the mesh's frame and its bone table.
  const Matrix34T* instanceWorld;
  // Points into a local table of D9DrawEachInstance, so it is valid only while that function's
  // loop runs.
  ModelMatrixSlot* const* instanceBones;
};

void D9DrawCount() { ++GraphicsSystem.drawCallCounter; }

// ---- the fixed-function path

const uint8_t* D9DrawSourceVertices(const D9MeshDraw& d, int index) {
  const ModelBaseTriangleList* list = &d.mesh->BaseMesh->TriangleLists[index];
  // A shaped mesh has its own vertex data, used from the first 16-byte boundary in its block:
  // address 0x1008 gives 0x1017, masked to 0x1010, while an aligned address stays as it is.
  // Without such data the vertices shared through the base are used.
  if (d.mesh->BaseMesh->ShapeFlag && d.mesh->TriangleLists != nullptr &&
      d.mesh->TriangleLists[index].VertexData != nullptr)
    return reinterpret_cast<const uint8_t*>(
        (reinterpret_cast<uintptr_t>(d.mesh->TriangleLists[index].VertexData) + 15) & ~uintptr_t{15});
  return MV1_TriangleListVertices(list);
}

// A draw from user memory leaves the device with no stream 0 and no index buffer. Unbinding both
// through the state cache first keeps the cache in step with the device, so a later shader draw
// really binds its buffers again.
void D9DrawUnbindForUserMemory(uint32_t fvf) {
  Graphics_D3D9_StateCache_ClearVertexShader(0);
  Graphics_D3D9_StateCache_ClearPixelShader(0);
  Graphics_D3D9_StateCache_BindIndexBuffer(nullptr);
  Graphics_D3D9_StateCache_BindVertexBuffer(nullptr, 0);
  Graphics_D3D9_StateCache_UseFVF(fvf);
}

// Rigid lists keep their vertices in the frame's space and need its world matrix. Other lists are
// skinned on the CPU, which already applies the bone matrices, so they are drawn with the
// identity.
void D9DrawSendWorld(D9MeshDraw& d, ModelBaseTriangleList* list) {
  if (list->VertexType == 0 && d.instanceWorld != nullptr) {
    Matrix4F world;
    Matrix34TF_ToMatrix(&world, d.instanceWorld);
    Graphics_SendWorldMatrix(&world);
    MV1_D3D9_IdentityWorldSent = 0;
  } else if (list->VertexType == 0) {
    ModelFrame* frame = d.mesh->Container;
    // The 4x4 float form is cached in the frame and reused while its flag stays set. Code that
    // changes WorldMatrix has to clear the flag, or this path draws at the old place. Instance
    // matrices bypass the cache.
    if (!frame->WorldMatrix4FUpToDate) {
      Matrix34T rows;
      if (Model_UsesDoubleMatrices())
        Matrix34TD_ToFloat(&rows, &frame->WorldMatrix.D);
      else
        rows = frame->WorldMatrix.F;
      Matrix34TF_ToMatrix(&frame->WorldMatrix4F, &rows);
      frame->WorldMatrix4FUpToDate = 1;
    }
    Graphics_SendWorldMatrix(&frame->WorldMatrix4F);
    MV1_D3D9_IdentityWorldSent = 0;
  } else if (!d.identitySent) {
    const Matrix4F identity = Mat_Identity();
    Graphics_SendWorldMatrix(&identity);
    MV1_D3D9_IdentityWorldSent = 1;
    d.identitySent = true;
  }
}

bool D9DrawIsToon(const D9MeshDraw& d) {
  const ModelBaseMaterial* b = d.mesh->Material->BaseData;
  return b != nullptr && (b->Type == 1 || b->Type == 2);
}

// Fills the list's CPU copy for this draw: skinned positions, shaped rigid
// positions, toon colours and coordinates. False when the copy is missing.
bool D9DrawPrepareCopy(D9MeshDraw& d, int index) {
  ModelBaseTriangleList* list = &d.mesh->BaseMesh->TriangleLists[index];
  if (!MV1_D3D9_EnsureCpuVertices(list)) return false;
  D3D9ListCpuVertices* copy = MV1_D3D9_CpuVerticesOf(list);
  const bool toon = D9DrawIsToon(d);
  const uint8_t* source = D9DrawSourceVertices(d, index);
  if (list->VertexType != 0) {
    ModelFrame instance;
    const ModelFrame* frame = d.mesh->Container;
    // The skinning call finds its bones through the frame, so an instance gets a bytewise copy of
    // the frame with just the bone table replaced. The model's own frame is not changed.
    if (d.instanceBones != nullptr) {
      std::memcpy(static_cast<void*>(&instance), frame, sizeof instance);
      instance.SkinBoneMatrixPointers = const_cast<ModelMatrixSlot**>(d.instanceBones);
      frame = &instance;
    }
    const int odd = MV1_D3D9_SkinCpuVertices(list, frame, source, toon ? 1 : 0);
    // No world matrix is passed because the skinned positions already include the bones; the rigid
    // case further down has to pass one.
    if (toon) MV1_D3D9_ComputeCpuToonCoords(list, odd, nullptr);
    return true;
  }
  if (d.mesh->BaseMesh->ShapeFlag && source != nullptr) {
    for (int v = 0; v < list->VertexCount; ++v) {
      uint8_t* out = copy->vertices + static_cast<size_t>(v) * static_cast<size_t>(copy->stride);
      // Source records are 32 bytes with the position at 0 and the normal at 16, while the copy
      // packs the normal right behind the position at 12. The remaining bytes of the copy, such as
      // coordinates, are left alone.
      std::memcpy(out, source + static_cast<size_t>(v) * 32, 12);
      std::memcpy(out + 12, source + static_cast<size_t>(v) * 32 + 16, 12);
    }
  }
  if (toon) {
    Matrix34T world;
    const ModelFrame* frame = d.mesh->Container;
    if (d.instanceWorld != nullptr)
      world = *d.instanceWorld;
    else if (Model_UsesDoubleMatrices())
      Matrix34TD_ToFloat(&world, &frame->WorldMatrix.D);
    else
      world = frame->WorldMatrix.F;
    bool odd = false;
    for (int r = 0; r < 3; ++r) {
      // Squared row lengths show whether the matrix scales, without a square root. A scale of 1.01
      // gives 1.0201 and counts as odd; 1.0004 gives about 1.0008 and passes as unscaled.
      const double l = double(world.m[r][0]) * world.m[r][0] + double(world.m[r][1]) * world.m[r][1] +
                       double(world.m[r][2]) * world.m[r][2];
      odd = odd || l < 0.999 || l > 1.001;
    }
    MV1_D3D9_ComputeCpuToonCoords(list, odd ? 1 : 0, &world);
  }
  return true;
}

// Runs a fixed-function list draw for the model, or, for a batched base,
// once for every pending instance with that instance's matrices (the
// shader path draws them in runs; without it each is drawn alone).
template <typename Fn>
void D9DrawEachInstance(D9MeshDraw& d, Fn draw) {
  const ModelHandleData* model = d.model;
  // Without pending instances the callback runs once, and the instance pointers stay null so that
  // the frame's own matrices are used.
  if (!d.base->BatchDrawEnabled || model->BatchDrawMatrices == nullptr || model->BatchCount <= 0) {
    draw();
    return;
  }
  const ModelFrame* frame = d.mesh->Container;
  const int run = d.base->BatchDrawMatrixCount;
  const int bones = frame->BaseFrame != nullptr ? frame->BaseFrame->UseSkinBoneCount : 0;
  // Sized once before the loop and never resized, because the table holds pointers into the slots.
  std::vector<ModelMatrixSlot> slots(static_cast<size_t>(bones > 0 ? bones : 0));
  std::vector<ModelMatrixSlot*> table(slots.size());
  for (int k = 0; k < model->BatchCount; ++k) {
    const Matrix34T* instance = model->BatchDrawMatrices + static_cast<size_t>(k) * static_cast<size_t>(run);
    // An instance is a run of matrices, the skin bones first and the frames after them. With 20
    // bones, a run of 25, instance 2 and frame index 3, the matrix is number 2 * 25 + 20 + 3 = 73.
    d.instanceWorld = &instance[d.base->SkinBoneCount + frame->BaseFrame->Index];
    for (int b = 0; b < bones; ++b) {
      ModelMatrixSlot* own = frame->SkinBoneMatrixPointers != nullptr ? frame->SkinBoneMatrixPointers[b] : nullptr;
      const ptrdiff_t at = own != nullptr ? own - model->SkinBoneMatrices : -1;
      // The pointer's distance from the start of the model's bone array is the bone's index in the
      // instance run. A pointer outside that array, or a null one, is passed on as it is.
      if (at < 0 || at >= d.base->SkinBoneCount) {
        table[b] = own;
        continue;
      }
      // Instance matrices are stored as floats, so they are widened when the slots are to be read
      // as doubles.
      if (Model_UsesDoubleMatrices())
        Matrix34TF_ToMatrix34TD(&slots[b].D, &instance[at]);
      else
        slots[b].F = instance[at];
      table[b] = &slots[b];
    }
    d.instanceBones = bones > 0 ? table.data() : nullptr;
    draw();
  }
  // The bone table dies with this function, and lists drawn later must see the frame's own
  // matrices again.
  d.instanceWorld = nullptr;
  d.instanceBones = nullptr;
}

void D9DrawFixedList(D9MeshDraw& d, int index) {
  ModelBaseTriangleList* list = &d.mesh->BaseMesh->TriangleLists[index];
  if (list->IndexCount < 3 || list->VertexCount <= 0) return;
  if (d.textures != kD9TexturesFixed) {
    MV1_D3D9_SetupMeshTextures(d.base, &d.description, d.mesh, 0, &d.specular);
    d.textures = kD9TexturesFixed;
  }
  Graphics_D3D9_StateCache_ClearVertexShader(0);
  Graphics_D3D9_StateCache_ClearPixelShader(0);
  D9DrawEachInstance(d, [&] {
    D9DrawSendWorld(d, list);
    // This leaves only the callback, so the remaining instances still get their turn.
    if (!D9DrawPrepareCopy(d, index)) return;
    const D3D9ListCpuVertices* copy = MV1_D3D9_CpuVerticesOf(list);
    D9DrawUnbindForUserMemory(MV1_D3D9_CpuVertexCode(copy));
    // The vertices are consumed during the call, which is why one CPU copy can be refilled for the
    // next instance straight away.
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list->VertexCount),
                                   static_cast<UINT>(list->IndexCount / 3), list->Indices, D3DFMT_INDEX16,
                                   copy->vertices, static_cast<UINT>(copy->stride));
    D9DrawCount();
  });
}

void D9DrawOutlineShell(D9MeshDraw& d, int index, float width, bool batched);

void D9DrawFixedOutline(D9MeshDraw& d, int index, float width) {
  ModelBaseTriangleList* list = &d.mesh->BaseMesh->TriangleLists[index];
  if (list->OutlineIndexCount < 3 || list->VertexCount <= 0) return;
  MV1_D3D9_SetupOutlineTextures(d.base, &d.description, d.mesh, 0);
  Graphics_D3D9_StateCache_ClearVertexShader(0);
  Graphics_D3D9_StateCache_ClearPixelShader(0);
  // The same test by which D9DrawEachInstance decides to loop. When it holds, each instance has to
  // refill the copy, which otherwise still has the positions of the one before.
  const bool batched = d.base->BatchDrawEnabled && d.model->BatchCount > 0 && d.model->BatchDrawMatrices != nullptr;
  D9DrawEachInstance(d, [&] { D9DrawOutlineShell(d, index, width, batched); });
}

void D9DrawOutlineShell(D9MeshDraw& d, int index, float width, bool batched) {
  ModelBaseTriangleList* list = &d.mesh->BaseMesh->TriangleLists[index];
  D9DrawSendWorld(d, list);
  // The copy holds this draw's positions when the main pass drew the list
  // (one model); a list the main pass skipped (category 0 hidden) or an
  // instance of a batch is filled here.
  const bool made = MV1_D3D9_CpuVerticesOf(list) != nullptr && MV1_D3D9_CpuVerticesOf(list)->vertices != nullptr;
  if (!made || batched || d.model->CategoryHidden[0]) {
    if (!D9DrawPrepareCopy(d, index)) return;
  }
  if (!MV1_D3D9_EnsureCpuOutlineVertices(list)) return;
  D3D9ListCpuVertices* copy = MV1_D3D9_CpuVerticesOf(list);
  const ColorF& c = d.mesh->Material->OutlineColor;
  auto channel = [](float v) {
    // Truncates and then clamps: 0.5 gives 127, 2.0 gives 510 and is cut to 255, and a negative
    // value gives 0.
    const int i = static_cast<int>(v * 255.0f);
    return static_cast<uint32_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  };
  // Alpha is always full. A colour of (1, 0.5, 0) becomes 0xFFFF7F00.
  const uint32_t colour = 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
  for (int v = 0; v < list->VertexCount; ++v) {
    const uint8_t* in = copy->vertices + static_cast<size_t>(v) * static_cast<size_t>(copy->stride);
    float p[3], n[3];
    std::memcpy(p, in, 12);
    std::memcpy(n, in + 12, 12);
    // Pushes the vertex along its normal, which is not normalised here, so its length scales the
    // shell. With width 0.5, position (1, 2, 3) and normal (0, 1, 0) the result is (1, 2.5, 3).
    float out[3] = {p[0] + width * n[0], p[1] + width * n[1], p[2] + width * n[2]};
    // Outline records are 12 bytes of position and 4 of colour; this must match the vertex format
    // and the stride of 16 given to the draw below.
    uint8_t* o = copy->outline + static_cast<size_t>(v) * 16;
    std::memcpy(o, out, 12);
    std::memcpy(o + 12, &colour, 4);
  }
  D9DrawUnbindForUserMemory(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list->VertexCount),
                                 static_cast<UINT>(list->OutlineIndexCount / 3), list->OutlineIndices, D3DFMT_INDEX16,
                                 copy->outline, 16);
  D9DrawCount();
}

// ---- the shader paths

void D9DrawSendRows(const Matrix34T* rows, int count) {
  // A matrix fills three registers. The full 54 matrices take 162, and 94 + 162 = 256 uses up the
  // vertex shader's float registers exactly, so more rows than that cannot be sent.
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 0, 94, rows, count * 3, 1);
}

// Binds the user's shaders when the model setting asks for them; false when
// one of them cannot be bound.
bool D9DrawUserShaders(int* vertexCode, int* pixelCode) {
  if (!ModelSystem.UseUserShader) return true;
  const GraphicsSystemState& g = GraphicsSystem;
  // The two shaders are independent, and a code of -1 marks the one the user has supplied. If the
  // second bind fails the first is already bound, but the fixed-function path clears both before
  // it draws.
  if (g.userVertexShader > 0) {
    if (Graphics_D3D9_StateCache_BindVertexShaderHandle(g.userVertexShader) < 0) return false;
    *vertexCode = -1;
  }
  if (g.userPixelShader > 0) {
    if (Graphics_D3D9_StateCache_BindPixelShaderHandle(g.userPixelShader) < 0) return false;
    *pixelCode = -1;
  }
  return true;
}

// The world or bone rows of one list draw from register 94 (the view folded
// in where the precision asks; then the view becomes the identity).
void D9DrawListRows(const D9MeshDraw& d, const ModelBaseTriangleList* list, bool rigid) {
  Matrix34T rows[KV_MODEL_LIST_BONE_MAX];
  int count = 0;
  const ModelFrame* frame = d.mesh->Container;
  if (rigid) {
    D9DrawShaderRows(&rows[0], frame->WorldMatrix, d.shadow);
    count = 1;
  } else {
    // The loop stops at the size of the local array, whatever bone count the list gives.
    for (int j = 0; j < list->UseBoneCount && j < KV_MODEL_LIST_BONE_MAX; ++j) {
      const int use = list->UseBone[j];
      const ModelMatrixSlot* slot =
          use >= 0 && frame->SkinBoneMatrixPointers != nullptr ? frame->SkinBoneMatrixPointers[use] : nullptr;
      // A missing bone still takes its place, filled with zeros, because the vertices refer to
      // bones by position; skipping it would shift the later bones to wrong registers.
      if (slot != nullptr)
        D9DrawShaderRows(&rows[j], *slot, d.shadow);
      else
        std::memset(&rows[j], 0, sizeof rows[j]);
      count = j + 1;
    }
  }
  if (count > 0) D9DrawSendRows(rows, count);
  if (Model_UsesDoubleMatrices() && !d.shadow) D9DrawLoadIdentityView();
}

// The runs of a batched base's pending instances, at most the list's cap a
// draw: c x rows from register 94, c copies of the list drawn at once.
void D9DrawBatched(const D9MeshDraw& d, const ModelBaseTriangleList* list, int baseVertex, int first, int count) {
  const ModelHandleData* model = d.model;
  const ModelBaseHandleData* base = d.base;
  const int cap = list->BatchDrawCount;
  if (cap < 1 || model->BatchDrawMatrices == nullptr) return;
  const ModelFrame* frame = d.mesh->Container;
  const bool rigid = list->VertexType == 0;
  const int bones = rigid ? 1 : list->UseBoneCount;
  const int run = base->BatchDrawMatrixCount;
  Matrix34T rows[KV_MODEL_LIST_BONE_MAX];
  int done = 0;
  for (int left = model->BatchCount; left > 0;) {
    int n = left < cap ? left : cap;
    // Keeps the run within the row array. With 20 bones a draw takes at most 54 / 20 = 2 instances
    // even if the cap is 5; above 54 bones the result is 0 and the function returns without
    // drawing.
    if (n * bones > KV_MODEL_LIST_BONE_MAX) n = KV_MODEL_LIST_BONE_MAX / (bones > 0 ? bones : 1);
    if (n < 1) return;
    for (int k = 0; k < n; ++k) {
      const Matrix34T* instance = model->BatchDrawMatrices + static_cast<size_t>(done + k) * static_cast<size_t>(run);
      if (rigid) {
        rows[k] = instance[base->SkinBoneCount + frame->BaseFrame->Index];
        continue;
      }
      for (int j = 0; j < bones; ++j) {
        const int use = list->UseBone[j];
        const ModelMatrixSlot* slot =
            use >= 0 && frame->SkinBoneMatrixPointers != nullptr ? frame->SkinBoneMatrixPointers[use] : nullptr;
        // Recovers the bone's index from its address in the model's bone array, since the instance
        // run keeps its bones in the same order. Bones that cannot be found become zero rows, so
        // the others keep their places.
        const ptrdiff_t at = slot != nullptr ? slot - model->SkinBoneMatrices : -1;
        if (at < 0 || at >= base->SkinBoneCount)
          std::memset(&rows[k * bones + j], 0, sizeof(Matrix34T));
        else
          rows[k * bones + j] = instance[at];
      }
    }
    D9DrawSendRows(rows, n * bones);
    // The shared buffers must hold the list repeated back to back, as n copies are read in one go.
    // A list of 100 vertices and 300 indices with n = 4 draws 400 vertices and 100 * 4 = 400
    // triangles.
    D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<UINT>(list->VertexCount * n),
                                 static_cast<UINT>(first), static_cast<UINT>(count / 3 * n));
    D9DrawCount();
    // With 10 pending instances and a cap of 4 the draws take 4, 4 and 2.
    left -= n;
    done += n;
  }
}

// One list through the model shaders; false sends it to the fixed-function
// path.
bool D9DrawShaderList(D9MeshDraw& d, int index, bool outline) {
  ModelBaseTriangleList* list = &d.mesh->BaseMesh->TriangleLists[index];
  const D3D9ListPlacement* place = MV1_D3D9_PlacementOf(list);
  if (place == nullptr) return false;
  const bool batched = d.base->BatchDrawEnabled != 0;
  // A batched list never counts as rigid, even with vertex type 0: its copies need different
  // matrices in one draw, so it takes the skinned shader variant with one matrix per copy.
  const bool rigid = list->VertexType == 0 && !batched;
  const int skinning = list->VertexType == 2 ? 2 : 1;
  int vertexCode, pixelVertexIndex, pixelCode, pixelPixel;
  if (outline) {
    const int fog = D3D9State.fogEnable ? D3D9State.fogMode : 0;
    // With fog off the base is 192 * 40 = 7680. A rigid list uses that, vertex type 1 adds 320 and
    // type 2 adds 640, giving 8320.
    vertexCode = (fog + 192) * 40 + (rigid ? 0 : skinning * 320);
    pixelVertexIndex = rigid ? 0 : skinning * 8;
    pixelCode = 0;
    pixelPixel = 0;
  } else {
    vertexCode = d.codes.vertex + (rigid ? 0 : skinning * 320);
    pixelVertexIndex = (rigid ? 0 : skinning * 8) + d.codes.pixelVertexIndex;
    pixelCode = d.codes.pixel;
    pixelPixel = d.codes.pixelPixel;
  }
  if (!D9DrawUserShaders(&vertexCode, &pixelCode)) return false;
  // Both refusals come before textures, declaration and buffers are touched, so the fixed-function
  // path takes over without shader texture setup to undo.
  if (!Graphics_D3D9_ModelShader_Select(vertexCode, pixelVertexIndex, pixelCode, pixelPixel)) return false;
  // With a user vertex shader the code is -1, yet the declaration must still fit the list's
  // records, so the code is rebuilt from the mesh's base codes.
  const int code = vertexCode >= 0 ? vertexCode : d.codes.vertex + (rigid ? 0 : skinning * 320);
  // A block without coordinate sets has no room for them in its records
  // (beyond the plain layout's spare bytes): its declaration names none.
  const bool sets = list->Container != nullptr && list->Container->UVSetCount > 0;
  // Reads the layout back out of the code. For 8320 the middle value is 8320 / 320 = 26, and 26 %
  // 3 = 2, the skinning kind that was added above.
  Graphics_D3D9_StateCache_UseModelVertexDecl((code / 160) % 2, (code / 320) % 3, !sets ? 0 : outline ? 1 : 2);
  if (outline) {
    if (!d.outlineTexturesSet) {
      MV1_D3D9_SetupOutlineTextures(d.base, &d.description, d.mesh, 1);
      d.outlineTexturesSet = true;
    }
  } else if (d.textures != kD9TexturesShader) {
    MV1_D3D9_SetupMeshTextures(d.base, &d.description, d.mesh, 1, &d.specular);
    d.textures = kD9TexturesShader;
  }
  IDirect3DVertexBuffer9* own =
      d.mesh->TriangleLists != nullptr ? MV1_D3D9_OwnVertexBufferOf(&d.mesh->TriangleLists[index]) : nullptr;
  const D3D9ModelBlock* block = place->block;
  Graphics_D3D9_StateCache_BindVertexBuffer(own != nullptr ? own : block->vertexBuffer, block->stride);
  Graphics_D3D9_StateCache_BindIndexBuffer(block->indexBuffer);
  // A mesh's own buffer starts with this list, while in the shared block the list begins at its
  // placement. Indices and stride come from the block in both cases.
  const int baseVertex = own != nullptr ? 0 : place->firstVertex;
  const int first = outline ? place->firstOutlineIndex : place->firstIndex;
  const int count = outline ? list->OutlineIndexCount : list->IndexCount;
  // Instance rows are sent as stored, without the view folded in, so this branch neither replaces
  // the view matrix nor has to restore it.
  if (batched) {
    D9DrawBatched(d, list, baseVertex, first, count);
    return true;
  }
  D9DrawListRows(d, list, rigid);
  D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<UINT>(list->VertexCount),
                               static_cast<UINT>(first), static_cast<UINT>(count / 3));
  D9DrawCount();
  // Undoes the identity view loaded by D9DrawListRows. The two conditions must stay the same, or
  // later draws would run without the camera.
  if (Model_UsesDoubleMatrices() && !d.shadow) Graphics_D3D9_StateCache_LoadViewMatrix(&GraphicsSystem.viewF);
  return true;
}

// A negative index draws all lists of the mesh. The choice of path is made per list, so one mesh
// can mix shader and fixed-function draws.
void D9DrawPass(D9MeshDraw& d, int only, bool outline, float width) {
  ModelBaseMesh* baseMesh = d.mesh->BaseMesh;
  for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
    if (only >= 0 && i != only) continue;
    const ModelBaseTriangleList* list = &baseMesh->TriangleLists[i];
    if (outline && list->OutlineIndexCount == 0) continue;
    if (list->VertexType > 3) continue;
    // Vertex type 3 never tries the shaders and goes straight to the CPU copy.
    if (list->VertexType != 3 && D9DrawShaderList(d, i, outline)) continue;
    if (outline)
      D9DrawFixedOutline(d, i, width);
    else
      D9DrawFixedList(d, i);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

const D3D9ListPlacement* MV1_D3D9_PlacementOf(const ModelBaseTriangleList* list) {
  // The list's slot holds its placement once the Direct3D 9 buffers of its
  // base are built.
  const auto* place = static_cast<const D3D9ListPlacement*>(list->BackendVertexBuffer);
  // Both buffers have to exist, since the shader path draws from the two together; a null result
  // makes it decline the list.
  if (place == nullptr || place->block == nullptr || place->block->vertexBuffer == nullptr ||
      place->block->indexBuffer == nullptr)
    return nullptr;
  return place;
}

// Sets the state shared by the meshes that follow. It returns 0 in all cases, so a caller cannot
// tell from the result that the device or the model was missing.
int MV1_D3D9_PrepareModelDraw(ModelHandleData* model) {
  const GraphicsSystemState& gs = GraphicsSystem;
  Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable,
                                        ModelSystem.UseUserShader && gs.shaderSupport == 1 ? 13 : 5);
  MaskSystemState& mask = MaskSystem;
  // Raising pendingAfter keeps the preparation from running again for further models until
  // something resets it to 0.
  if (mask.effective && mask.pendingAfter == 0) {
    RECT area = GraphicsSystem.drawArea;
    Mask_PrepareBeforeDraw(&area);
    mask.pendingAfter = 1;
  }
  // Queued primitives have to go out before the depth, fill and blend state below changes, or they
  // would be drawn with the model's settings.
  FlushDrawBatch();
  Graphics_ApplyLights();
  MV1_D3D9_IdentityWorldSent = 0;
  if (!D3D9Dev_Exists() || model == nullptr) return 0;
  Graphics_D3D9_EnsureSceneBegun();
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_D3D9_StateCache_EnableDepthTest(model->UseZBuffer);
  Graphics_D3D9_StateCache_EnableDepthWrite(model->WriteZBuffer);
  // In a shadow map pass the model's own comparison is ignored, so that the nearest depth is the
  // one kept.
  Graphics_D3D9_StateCache_SetDepthFunc(D9DrawShadowPass() ? D3DCMP_LESSEQUAL : model->ZBufferCompareType);
  Graphics_D3D9_StateCache_SetDepthBias(model->ZBias);
  Graphics_D3D9_StateCache_SetShadeMode(D3DSHADE_GOURAUD);
  Backend_SyncFogState();
  for (int s = 0; s < 3; ++s) Graphics_D3D9_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, s);
  Graphics_D3D9_StateCache_SetFillMode(model->WireFrame ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  if (!g.state3DSet && g.hardwareRendering) Graphics_Enter3DState(0);
  // Cleared even when the 3D state was entered just above, so the next check of this flag enters
  // it again after the changes made here.
  g.state3DSet = 0;
  D3D9State.drawMode = 3;
  D3D9Draw.blendMode = -1;
  D3D9State.drawSetupDirty = 1;
  D3D9Draw.blendStale = 1;
  // The first component is the premultiplied alpha switch; the other three are the added colour
  // brought from 0..255 to 0..1, so 51 becomes 0.2.
  const float add[4] = {model->UsePremultipliedAlpha ? 1.0f : 0.0f, g.addColor[0] / 255.0f, g.addColor[1] / 255.0f,
                        g.addColor[2] / 255.0f};
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 22, add, 1, 1);
  return 0;
}

// Draws one list, or the whole mesh for a negative index. The surface pass runs before the
// outline, which can then reuse the CPU positions it left behind.
void MV1_D3D9_DrawModelMesh(ModelMesh* mesh, int triangleList) {
  if (!D3D9Dev_Exists() || mesh == nullptr || mesh->Container == nullptr || mesh->Material == nullptr) return;
  ModelHandleData* model = mesh->Container->Model;
  if (model == nullptr) return;
  D9MeshDraw d{};
  d.mesh = mesh;
  d.model = model;
  d.base = model->BaseData;
  d.shadow = D9DrawShadowFlag();
  // A toon mesh drawn before (or this mesh's other lists) left device
  // lighting off and with it the lights out of the base codes: the codes
  // are those of the graphics core's lighting switch.
  Graphics_D3D9_StateCache_EnableLighting(GraphicsSystem.lightingOff ? 0 : 1);
  d.codes = MV1_D3D9_BaseShaderCodes();
  if (!MV1_D3D9_SetupMeshMaterial(&d.codes, &d.description, mesh, &d.specular)) return;
  // An index past the end draws nothing, but lighting and material have already been set by then.
  if (triangleList >= mesh->BaseMesh->TriangleListCount) return;
  const int only = triangleList < 0 ? -1 : triangleList;
  if (!model->CategoryHidden[0]) D9DrawPass(d, only, false, 0.0f);

  const ModelMaterial* m = mesh->Material;
  const int user = ModelSystem.UseUserShader;
  // Outlines follow a different visibility switch with user shaders (category 2) than without
  // (category 1). Any other setting value draws no outline.
  const bool shown = (user == 0 && !model->CategoryHidden[1]) || (user == 1 && !model->CategoryHidden[2]);
  const int kind = m->BaseData != nullptr ? m->BaseData->Type : 0;
  if (!shown || (kind != 1 && kind != 2) || D9DrawShadowPass()) return;
  if (!(m->OutlineWidth > 0.000001f || m->OutlineDotWidth > 0.000001f)) return;
  // One width is worked out for the mesh and used for all of its lists.
  const float width = MV1_OutlineScreenWidth(mesh);
  MV1_D3D9_SetupOutlineMaterial(&d.description, mesh, width);
  D9DrawPass(d, only, true, width);
  // Reached only after an outline was drawn. The earlier returns leave lighting as the material
  // setup had it, which is why this function sets the switch again at its start.
  Graphics_D3D9_StateCache_EnableLighting(GraphicsSystem.lightingOff ? 0 : 1);
}

// ---------------------------------------------------------------------------
// Batch limits

namespace {
// The smallest of 65536 / vertices, 65536 / indices and 54 / bones; 0 when a
// count is missing (nothing to draw, nothing to batch).
int32_t D9DrawBatchLimit(int32_t vertices, int32_t indices, int32_t bones) {
  if (vertices <= 0 || indices <= 0 || bones <= 0) return 0;
  // A 16-bit index reaches 65536 vertices, so the copies together may not exceed that. With 1000
  // vertices, 3000 indices and 4 bones the three limits are 65, 21 and 13, and 13 wins. A count
  // above its limit gives 0.
  int32_t limit = 65536 / vertices;
  if (65536 / indices < limit) limit = 65536 / indices;
  if (KV_MODEL_LIST_BONE_MAX / bones < limit) limit = KV_MODEL_LIST_BONE_MAX / bones;
  return limit;
}
}  // namespace

// Has to run before a batched draw, because D9DrawBatched takes its cap from the BatchDrawCount
// set here and draws nothing when that is below 1.
void MV1_D3D9_SetupBatchDrawLimits(ModelBaseHandleData* base) {
  base->BatchDrawMaxCount =
      D9DrawBatchLimit(base->BatchMinVertexCount, base->BatchMinIndexCount, base->BatchMinBoneCount);
  for (int i = 0; i < base->TriangleListCount; i++) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.VertexType > 2) {
      // Free-bone lists are never batched, but keep room for one copy.
      if (list.BatchDrawCount < 1) list.BatchDrawCount = 1;
      continue;
    }
    // A rigid list needs one matrix for each copy, whatever its bone count says.
    const int32_t bones = list.VertexType == 0 ? 1 : list.UseBoneCount;
    // Surface and outline indices are counted together, so 3000 of each allow 65536 / 6000 = 10
    // copies rather than 21.
    list.BatchDrawCount = D9DrawBatchLimit(list.VertexCount, list.IndexCount + list.OutlineIndexCount, bones);
  }
}
