// Korvan: drawing model meshes on the Direct3D 11 back end: the per-model
// draw state, the material and texture slots of a mesh and of its toon
// outline, the world and bone matrices (with the view folded in on the CPU
// while matrices are kept in double precision), and each triangle list's
// draw, single, batched over pending instances, or skinned on the CPU first.
#include <cmath>
#include <cstring>

#include "KvDraw3D.h"
#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsGraph.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D11.h"
#include "KvShadowMap.h"

namespace {

// Read in four places below: while a shadow map is being drawn, blending is forced to mode 0,
// culling is set to 0, the depth comparison is fixed and the toon outline is skipped.
bool ShadowMapPass() { return GraphicsSystem.shadowMapDrawing != 0; }

// Matrices in double precision with at least one shadow map set: the view
// stays in the shaders (the shadow maps need world positions).
int ModelShadowFlag() {
  // With float matrices the answer is 0 whatever shadow maps are set, because the view is then
  // never folded in on the CPU.
  if (!Model_UsesDoubleMatrices()) return 0;
  const GraphicsSystemState& g = GraphicsSystem;
  for (int i = 0; i < 3; ++i)
    if (g.shadowMapSlots[i] > 0) return 1;
  return 0;
}

// A double-precision model matrix followed by the view, as a three-row float
// matrix.
void FoldViewInto(Matrix34T* out, const Matrix34TD& matrix) {
  // The product is formed in double and only the result becomes float, so large world and camera
  // offsets cancel first. A mesh at x 10000000.5 seen from x 10000000 keeps its 0.5; a float near
  // ten million steps by 1 and would lose it.
  Matrix4D world, product;
  Matrix34TD_ToMatrixD(&world, &matrix);
  Mat_MakeProductD(&product, &world, &GraphicsSystem.view);
  MatrixD_ToMatrix34TF(out, &product);
}

// The three-row float matrix a model matrix slot gives the shaders.
void ShaderMatrixOf(Matrix34T* out, const ModelMatrixSlot& slot, int shadow) {
  // The slot is a union: only the member of the current precision mode may be read, F for float
  // matrices and D for double ones.
  if (!Model_UsesDoubleMatrices()) {
    *out = slot.F;
  } else if (shadow) {
    Matrix34TD_ToFloat(out, &slot.D);
  } else {
    FoldViewInto(out, slot.D);
  }
}

// May be null; PutBone tests for that, so callers pass the result on unchecked.
float* BoneTable() { return Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_MODEL); }

// Must follow the last PutBone and come before the Commit of the draw that uses the bones, or the
// edited table is not flagged as changed.
void BoneTableChanged() {
  D3D11ConstBuffer* b = D3D11Backend.libraryBuffers[KV_D3D11_CB_MODEL];
  if (b != nullptr) b->changed = 1;
}

// A bone takes three rows of four floats, so slot 2 starts at float 24. Slots outside 0 to
// KV_MODEL_LIST_BONE_MAX - 1 are dropped rather than written past the table.
void PutBone(float* table, int slot, const Matrix34T& m) {
  if (table == nullptr || slot < 0 || slot >= KV_MODEL_LIST_BONE_MAX) return;
  std::memcpy(table + slot * 12, &m, sizeof m);
}

// Goes with FoldViewInto: the world or bone matrices already contain the view, and leaving the
// real one loaded would apply it twice. DrawLists loads viewF again after the draw.
void LoadIdentityView() {
  const Matrix4F identity = Mat_Identity();
  Graphics_D3D11_StateCache_LoadViewMatrix(&identity);
}

// Takes the handle by pointer because it is read a second time after the textures are created,
// when it may hold a new value.
ID3D11ShaderResourceView* FallbackView(int32_t* handle) {
  if (Graph_Lookup(*handle, 0) == nullptr) MV1_CreateFallbackTextures();
  return MV1_D3D11_GraphTextureView(*handle);
}

// Modes other than 1 and 2 fall through to filter 0.
int FilterOf(int mode) { return mode == 2 ? 85 : mode == 1 ? 21 : 0; }

// A slot bound from a model texture also takes its sampling.
ID3D11ShaderResourceView* TextureSlot(const ModelHandleData* model, int index, int slot) {
  // A bad index returns null and leaves the slot's address modes and filter as they were.
  if (model == nullptr || index < 0 || index >= model->BaseData->TextureCount) return nullptr;
  const ModelTexture* t = &model->Textures[index];
  Graphics_D3D11_StateCache_SetAddressModes(t->AddressModeU, t->AddressModeV, D3D11_TEXTURE_ADDRESS_CLAMP, slot);
  Graphics_D3D11_StateCache_SetSamplerFilter(FilterOf(t->FilterMode), slot);
  return MV1_D3D11_ModelTextureView(t);
}

void ClampLinear(int slot) {
  Graphics_D3D11_StateCache_SetAddressModes(D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP,
                                            D3D11_TEXTURE_ADDRESS_CLAMP, slot);
  Graphics_D3D11_StateCache_SetSamplerFilter(21, slot);
}

// FactorColor, add colour and blend of a mesh (material steps shared by the
// outline).
void SetupMeshBlend(const ModelMesh* mesh) {
  // The mesh must have a material and a container; only the container's model may be null, which
  // counts as not premultiplied.
  const ModelMaterial* m = mesh->Material;
  const ModelHandleData* model = mesh->Container->Model;
  // A mesh value of -1 means "not set" and defers to the material; the blend mode below follows
  // the same rule. The parameter is scaled by the opacity rate: 128 at a rate of 0.5 gives an
  // alpha of 64 / 255, about 0.25.
  const int parameter = mesh->DrawBlendParameter != -1 ? mesh->DrawBlendParameter : m->DrawBlendParameter;
  Graphics_D3D11_StateCache_SetModulateRGBA(1.0f, 1.0f, 1.0f,
                                            static_cast<float>(parameter) *
                                                mesh->EffectiveDrawMaterial.OpacityRate / 255.0f);
  SetAddColor(m->DrawAddColor[0], m->DrawAddColor[1], m->DrawAddColor[2]);
  const bool fixed = ModelSystem.DrawShaderMode == 1;
  int mode = mesh->DrawBlendMode != -1 ? mesh->DrawBlendMode : m->DrawBlendMode;
  // Comes after the mesh and material choice, so neither can bring blending back in the shadow
  // pass or in shader mode 1.
  if (ShadowMapPass() || fixed) mode = 0;
  const int keep = fixed ? 0 : GraphicsSystem.keepDestAlpha;
  const bool premultiplied = model != nullptr && model->UsePremultipliedAlpha;
  // Stays -1 for modes without an entry, and then SelectBlend is not called. Mode 1 becomes 17 on
  // a premultiplied model and stays 1 otherwise, while mode 3 becomes 16 in both cases.
  int library = -1;
  switch (mode) {
    case 0: case 4: case 10: case 11: case 14: library = mode; break;
    case 1: library = premultiplied ? 17 : 1; break;
    case 2: library = premultiplied ? 18 : 2; break;
    case 3: library = 16; break;
    default: break;  // 5-9, 12, 13 and above 14 keep the blend state
  }
  if (library >= 0) Graphics_D3D11_StateCache_SelectBlend(library, 1, 0, 0, 0, 0, 0, 0, keep);
}

void LoadMaterialColours(const ColorF& d, const ColorF& a, const ColorF& s, const ColorF& e, float power,
                         const float* parameters) {
  // The 16-byte copies rely on ColorF being exactly four packed floats in the order the material
  // block uses.
  MaterialValues v;
  std::memcpy(v.diffuse, &d, 16);
  std::memcpy(v.ambient, &a, 16);
  std::memcpy(v.specular, &s, 16);
  std::memcpy(v.emissive, &e, 16);
  v.power = power;
  GraphicsSystem.materialChanged = 1;
  Graphics_D3D11_StateCache_LoadMaterial(&v, parameters);
}

ColorF Scaled(const ColorF& c, const ColorF& scale, bool on) {
  // Alpha is scaled along with the colours, so a diffuse scale with alpha 0 makes
  // MV1_D3D11_SetupMeshMaterial reject the mesh.
  if (!on) return c;
  return ColorF{c.r * scale.r, c.g * scale.g, c.b * scale.b, c.a * scale.a};
}

ModelListPlacement* PlacementOf(const ModelBaseTriangleList* list) {
  // The cast holds for base lists only. The field of the same name on a model's own list points at
  // ModelListShapeBuffers instead.
  return static_cast<ModelListPlacement*>(list->BackendVertexBuffer);
}

// What stays fixed for one MV1_D3D11_DrawModelMesh call; only `outline` changes, between the mesh
// pass and the outline pass.
struct ListDraw {
  ModelMesh* mesh;
  ModelHandleData* model;
  int shadow;
  bool outline;
};

// Runs of pending instances of a batched base, at most the list's cap each.
void DrawBatched(const ListDraw& d, const ModelBaseTriangleList* list, int count, int first, int baseVertex) {
  ModelHandleData* model = d.model;
  const ModelBaseHandleData* base = model->BaseData;
  const int cap = list->BatchDrawCount;
  // A cap below 1 would make n zero or negative, and the loop below would never use up `left`.
  if (cap < 1 || model->BatchDrawMatrices == nullptr) return;
  float* table = BoneTable();
  const ModelFrame* frame = d.mesh->Container;
  // Matrices per instance. With 12 of them, instance 3 starts at matrix 36 of BatchDrawMatrices.
  const int run = base->BatchDrawMatrixCount;
  // Table slots per instance. With 4 bones, bone 1 of instance 2 goes to slot 9. The cap times
  // this count must fit the bone table, since PutBone drops the rest.
  const int bones = list->VertexType == 0 ? 1 : list->UseBoneCount;
  int done = 0;
  // Takes full runs and then the remainder: 25 instances with a cap of 10 draw as 10, 10 and 5,
  // with `done` at 0, 10 and 20.
  for (int left = model->BatchCount; left > 0;) {
    const int n = left < cap ? left : cap;
    for (int k = 0; k < n; ++k) {
      const Matrix34T* instance = model->BatchDrawMatrices + static_cast<size_t>(done + k) * static_cast<size_t>(run);
      if (list->VertexType == 0) {
        // An instance's matrices hold the skin bones first and the frames after them: with 20 skin
        // bones, frame 3 is matrix 23.
        PutBone(table, k, instance[base->SkinBoneCount + frame->BaseFrame->Index]);
      } else {
        for (int j = 0; j < list->UseBoneCount; ++j) {
          const int use = list->UseBone[j];
          const ModelMatrixSlot* slot = use >= 0 && frame->SkinBoneMatrixPointers != nullptr
                                            ? frame->SkinBoneMatrixPointers[use] : nullptr;
          // The frame's pointer leads into the model's own bone array. Its offset there is the
          // bone's index, which then picks the same bone from this instance's matrices.
          const ptrdiff_t at = slot != nullptr ? slot - model->SkinBoneMatrices : -1;
          if (at < 0 || at >= base->SkinBoneCount) continue;
          PutBone(table, k * bones + j, instance[at]);
        }
      }
    }
    BoneTableChanged();
    Graphics_D3D11_StateCache_Commit();
    // Draws n instances in one call by reading n * count consecutive indices, so the index buffer
    // must hold the list's indices repeated up to the cap: 3 instances of 300 indices read 900.
    D3D11Ctx_DrawIndexed(static_cast<UINT>(n * count), static_cast<UINT>(first), baseVertex);
    ++GraphicsSystem.drawCallCounter;
    left -= n;
    done += n;
  }
}

// One pass over the mesh's lists (all, or only `only`).
void DrawLists(const ListDraw& d, int only) {
  ModelMesh* mesh = d.mesh;
  ModelBaseMesh* baseMesh = mesh->BaseMesh;
  const ModelBaseHandleData* base = d.model->BaseData;
  const bool batched = base->BatchDrawEnabled != 0;
  ModelFrame* frame = mesh->Container;
  for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
    if (only >= 0 && i != only) continue;
    ModelBaseTriangleList* list = &baseMesh->TriangleLists[i];
    ModelTriangleList* own = mesh->TriangleLists != nullptr ? &mesh->TriangleLists[i] : nullptr;
    // The outline has its own index range over the same vertices, with its own count and first
    // index.
    const int count = d.outline ? list->OutlineIndexCount : list->IndexCount;
    if (count == 0) continue;  // nothing to draw (an empty list, or no outline)
    const int kind = list->VertexType;
    if (kind > 3) continue;
    // A rigid list in a batched base takes the one-matrix-per-instance route through the bone
    // table, so it needs the skinned shader of kind 1 rather than the world matrix.
    const int skinning = kind == 0 && batched ? 1 : kind;
    // A list whose shaders cannot be bound is passed over; the remaining lists are still tried.
    if (!MV1_D3D11_ShaderSetup(mesh, skinning, d.outline ? 1 : 0)) continue;
    const ModelListPlacement* p = PlacementOf(list);
    if (p == nullptr || p->Block == nullptr || p->Block->BackendPart.VertexBuffer == nullptr ||
        p->Block->BackendPart.IndexBuffer == nullptr)
      continue;
    const ModelBufferBlock* block = p->Block;
    // Index data comes from the block even when the vertices are shaped, so a shaped buffer must
    // keep the list's vertex order and stride.
    Graphics_D3D11_StateCache_BindIndexBuffer(block->BackendPart.IndexBuffer, DXGI_FORMAT_R16_UINT);
    const ModelListShapeBuffers* shaped = own != nullptr ? MV1_D3D11_ShapeBuffersOf(own) : nullptr;
    int baseVertex = p->FirstVertex;
    // Batched bases have no shapes: their lists always draw from the block.
    if (!batched && shaped != nullptr && shaped->VertexBuffer != nullptr) {
      // This buffer holds one list from vertex 0, and the indices are relative to the list. With
      // FirstVertex 1200, index 5 reads vertex 1205 of the block but vertex 5 here.
      Graphics_D3D11_StateCache_BindVertexBuffer(shaped->VertexBuffer, block->Stride);
      baseVertex = 0;
    } else {
      Graphics_D3D11_StateCache_BindVertexBuffer(block->BackendPart.VertexBuffer, block->Stride);
    }
    const int first = d.outline ? p->FirstOutlineIndex : p->FirstIndex;
    if (kind == 3) {
      // Skinning on the CPU has already applied the bones to these vertices, so the world matrix
      // must add nothing.
      const Matrix4F identity = Mat_Identity();
      Graphics_D3D11_StateCache_LoadWorldMatrix(&identity);
      // Has to run before the draw, as it uploads the skinned vertices into the block region the
      // draw reads.
      MV1_D3D11_SkinFreeBoneList(frame->BaseFrame, list, frame, own);
      Graphics_D3D11_StateCache_Commit();
      D3D11Ctx_DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(first), baseVertex);
      ++GraphicsSystem.drawCallCounter;
      continue;
    }
    if (batched) {
      // The matrices come from BatchDrawMatrices, so neither the frame's world matrix nor its
      // current bones are loaded.
      DrawBatched(d, list, count, first, baseVertex);
      continue;
    }
    if (kind == 0)
      MV1_D3D11_LoadFrameWorldMatrix(&frame->WorldMatrix, d.shadow);
    else
      MV1_D3D11_LoadBoneMatrices(frame, list, d.shadow);
    Graphics_D3D11_StateCache_Commit();
    D3D11Ctx_DrawIndexed(static_cast<UINT>(count), static_cast<UINT>(first), baseVertex);
    ++GraphicsSystem.drawCallCounter;
    // Undoes the identity view of the two loaders above. With the shadow flag set they left the
    // view alone, so there is nothing to restore.
    if (Model_UsesDoubleMatrices() && !d.shadow) Graphics_D3D11_StateCache_LoadViewMatrix(&GraphicsSystem.viewF);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Texture views

ID3D11ShaderResourceView* MV1_D3D11_GraphTextureView(int graph) {
  // Only the graph's first piece is used; an image split over several pieces shows just that one.
  GraphHandleData* g = Graph_Lookup(graph, 0);
  if (g == nullptr || g->shared == nullptr || !Graph_IsHardware(g) || g->drawPieceCount < 1 ||
      g->drawPieces[0].piece == nullptr)
    return nullptr;
  return D3D11TextureOf(*g->drawPieces[0].piece)->shaderView;
}

ID3D11ShaderResourceView* MV1_D3D11_WhiteTextureView() { return FallbackView(&ModelSystem.FallbackTextureHandle); }

ID3D11ShaderResourceView* MV1_D3D11_BlackTextureView() {
  return FallbackView(&ModelSystem.FallbackBlackTextureHandle);
}

ID3D11ShaderResourceView* MV1_D3D11_ModelTextureView(const ModelTexture* texture) {
  return MV1_D3D11_GraphTextureView(MV1_ModelTextureGraph(texture, false));
}

// ---------------------------------------------------------------------------
// Materials and textures

bool MV1_D3D11_SetupMeshMaterial(ModelMesh* mesh) {
  const ModelMaterial* m = mesh->Material;
  if (m == nullptr) return false;
  const DrawMaterialState& s = mesh->EffectiveDrawMaterial;
  const bool scale = s.UseColorScale != 0;
  const ColorF diffuse = Scaled(m->DiffuseColor, s.Diffuse, scale);
  // Tested after scaling and before any state is set. MV1_D3D11_DrawModelMesh stops on false, so a
  // mesh this transparent loses its outline too.
  if (diffuse.a <= 0.0000001f) return false;
  const ColorF ambient = Scaled(m->AmbientColor, s.Ambient, scale);
  const ColorF specular = Scaled(m->SpecularColor, s.Specular, scale);
  const ColorF emissive = Scaled(m->EmissiveColor, s.Emissive, scale);
  LoadMaterialColours(diffuse, ambient, specular, emissive, m->SpecularPower, m->TypeParameters);
  const ModelBaseMesh* b = mesh->BaseMesh;
  Graphics_D3D11_StateCache_SetCulling(ShadowMapPass() ? 0 : b->BackCulling);
  SetupMeshBlend(mesh);
  const bool vertexSpecular = b->UseVertexSpecularColor != 0;
  // Vertex specular switches the term on even when the material's specular is black, since the
  // colour then comes from the vertices.
  Graphics_D3D11_StateCache_EnableSpecular(
      vertexSpecular || specular.r > 0.00001f || specular.g > 0.00001f || specular.b > 0.00001f ? 1 : 0);
  Graphics_D3D11_StateCache_UseVertexDiffuse(b->UseVertexDiffuseColor != 0 ? 1 : 0);
  Graphics_D3D11_StateCache_UseVertexSpecular(vertexSpecular ? 1 : 0);
  return true;
}

int MV1_D3D11_SetupMeshTextures(ModelMesh* mesh) {
  const ModelMaterial* m = mesh->Material;
  const ModelHandleData* model = mesh->Container->Model;
  if (m == nullptr || model == nullptr) return 0;
  const ModelBaseMaterial* bm = m->BaseData;
  const int textureCount = model->BaseData->TextureCount;
  // Looks a texture up without touching the sampler state, unlike TextureSlot.
  auto textureAt = [&](int index) -> const ModelTexture* {
    return index >= 0 && index < textureCount ? &model->Textures[index] : nullptr;
  };

  // Texture-coordinate transform: the frame's, with the first diffuse
  // texture's scale.
  const ModelTexture* first = m->DiffuseLayerCount > 0 ? textureAt(m->DiffuseLayers[0].Texture) : nullptr;
  // The tolerance keeps a scale that is 1 apart from rounding from switching the texture matrix
  // on.
  const bool scaled = first != nullptr && (std::fabs(first->ScaleU - 1.0f) > 0.0001f ||
                                           std::fabs(first->ScaleV - 1.0f) > 0.0001f);
  const ModelFrame* frame = mesh->Container;
  if (frame->TextureAddressTransformUsed || scaled) {
    // With no frame transform the scale acts on an identity: ScaleU 2 makes m[0][0] 2, so u 0.25
    // is looked up at 0.5.
    Matrix4F t = frame->TextureAddressTransformUsed ? frame->TextureAddressTransform : Mat_Identity();
    if (scaled) {
      t.m[0][0] *= first->ScaleU;
      t.m[1][1] *= first->ScaleV;
    }
    Graphics_D3D11_StateCache_SetTextureMatrix(1, &t);
  } else {
    const Matrix4F identity = Mat_Identity();
    Graphics_D3D11_StateCache_SetTextureMatrix(0, &identity);
  }
  GraphicsSystem.textureTransformSent = 0;

  // Starts all null, and at least 11 slots are bound at the end, so slots this mesh does not use
  // are cleared of the previous mesh's textures.
  ID3D11ShaderResourceView* views[KV_TEXTURE_STAGES] = {};
  views[0] = m->DiffuseLayerCount > 0 ? TextureSlot(model, m->DiffuseLayers[0].Texture, 0) : nullptr;
  // White stands for "no layer at all". A layer whose texture has no view keeps the null from the
  // line above.
  if (m->DiffuseLayerCount <= 0) views[0] = MV1_D3D11_WhiteTextureView();
  if (bm != nullptr && bm->NormalLayerCount > 0) views[1] = TextureSlot(model, bm->NormalLayers[0].Texture, 1);
  views[2] = m->SpecularLayerCount > 0 ? TextureSlot(model, m->SpecularLayers[0].Texture, 2) : nullptr;
  if (m->SpecularLayerCount <= 0) views[2] = MV1_D3D11_WhiteTextureView();
  const int toon = bm != nullptr ? bm->Type : 0;
  // Slots 3 to 6 are filled for toon materials only: diffuse gradation, specular gradation, sphere
  // map and brightness table.
  if (toon == 1 || toon == 2) {
    // A negative index is not a texture of the model. Type 1 then passes it on to choose a
    // built-in toon texture and type 2 takes white; the specular gradation below uses the built-in
    // choice for both.
    if (m->DiffuseGradationTexture >= 0)
      views[3] = TextureSlot(model, m->DiffuseGradationTexture, 3);
    else if (toon == 1)
      views[3] = MV1_D3D11_GraphTextureView(MV1_GetBuiltinToonTexture(m->DiffuseGradationTexture));
    else
      views[3] = MV1_D3D11_WhiteTextureView();
    if (m->SpecularGradationTexture >= 0)
      views[4] = TextureSlot(model, m->SpecularGradationTexture, 4);
    else
      views[4] = MV1_D3D11_GraphTextureView(MV1_GetBuiltinToonTexture(m->SpecularGradationTexture));
    if (const ModelTexture* sphere = textureAt(m->SphereMapTexture)) {
      Graphics_D3D11_StateCache_SetAddressModes(sphere->AddressModeU, sphere->AddressModeV,
                                                D3D11_TEXTURE_ADDRESS_CLAMP, 5);
      Graphics_D3D11_StateCache_SetSamplerFilter(FilterOf(sphere->FilterMode), 5);
      // When the sphere map itself could not be used, a plain texture takes its place, chosen by
      // how the sphere is blended: white for blend type 2, black for the others.
      if (sphere->BaseData != nullptr && sphere->BaseData->FallbackUsed)
        views[5] = m->SphereMapBlendType == 2 ? MV1_D3D11_WhiteTextureView() : MV1_D3D11_BlackTextureView();
      else
        views[5] = MV1_D3D11_GraphTextureView(MV1_ModelTextureGraph(sphere, true));
    }
    ClampLinear(6);
    views[6] = D3D11Backend.brightnessView;
  }
  if (m->DiffuseLayerCount >= 2) views[7] = TextureSlot(model, m->DiffuseLayers[1].Texture, 7);
  for (int i = 0; i < 3; ++i) {
    // Shadow map i goes to slot 8 + i, so an unset map leaves its slot null and does not shift the
    // others.
    if (GraphicsSystem.shadowMapSlots[i] <= 0) continue;
    ClampLinear(8 + i);
    views[8 + i] = Graphics_D3D11_ShadowMapView(i);
  }

  // Slots 0 to 10 are the model shaders' own, the last three being the shadow maps.
  int bound = 11;
  // Runs last so that the user's textures replace the mesh's slot by slot. A slot with no handle,
  // or with one that is neither a graph nor a shadow map, keeps the mesh's texture.
  if (ModelSystem.UseUserShader) {
    const GraphicsSystemState& g = GraphicsSystem;
    for (int slot = 0; slot < KV_TEXTURE_STAGES; ++slot) {
      const int handle = g.shaderTextures[slot];
      if (handle <= 0) continue;
      ID3D11ShaderResourceView* view = nullptr;
      if (Graph_Lookup(handle, 0) != nullptr) {
        view = MV1_D3D11_GraphTextureView(handle);
      } else if (ShadowMapHandleData* s = ShadowMap_Lookup(handle, 0)) {
        view = Graphics_D3D11_ShadowMapOwnView(s);
      } else {
        continue;
      }
      views[slot] = view;
      Graphics_D3D11_StateCache_SetAddressModes(g.textureAddressU[slot], g.textureAddressV[slot],
                                                g.textureAddressW[slot], slot);
      Graphics_D3D11_StateCache_SetSamplerFilter(FilterOf(g.drawMode), slot);
      // Grows the bound range to reach the highest user slot: a texture in slot 12 makes it 13,
      // with slot 11 bound as null if unused.
      if (slot + 1 > bound) bound = slot + 1;
    }
  }
  Graphics_D3D11_StateCache_BindTextureViews(0, bound, views);
  return bound;
}

void MV1_D3D11_SetupOutlineMaterial(ModelMesh* mesh, float width) {
  // The material is not tested here; the caller gets this far only after
  // MV1_D3D11_SetupMeshMaterial has returned true, which needs one.
  const ModelMaterial* m = mesh->Material;
  const ColorF zero{0, 0, 0, 0};
  // Alpha is fixed at 1; the mesh's opacity still enters through the modulate alpha set by
  // SetupMeshBlend.
  const ColorF colour{m->OutlineColor.r, m->OutlineColor.g, m->OutlineColor.b, 1.0f};
  LoadMaterialColours(colour, zero, zero, zero, 0.0f, m->TypeParameters);
  Graphics_D3D11_StateCache_SetOutlineWidth(width);
  Graphics_D3D11_StateCache_SetCulling(2);
  SetupMeshBlend(mesh);
  Graphics_D3D11_StateCache_EnableSpecular(0);
}

void MV1_D3D11_SetupOutlineTextures() {
  // Replaces slot 0 only; the other slots keep what the mesh pass bound.
  ID3D11ShaderResourceView* white = MV1_D3D11_WhiteTextureView();
  Graphics_D3D11_StateCache_BindTextureViews(0, 1, &white);
}

// ---------------------------------------------------------------------------
// Matrices

void MV1_D3D11_LoadFrameWorldMatrix(const ModelMatrixSlot* matrix, int shadow) {
  Matrix34T m;
  ShaderMatrixOf(&m, *matrix, shadow);
  Matrix4F world;
  Matrix34TF_ToMatrix(&world, &m);
  Graphics_D3D11_StateCache_LoadWorldMatrix(&world);
  // The same condition under which ShaderMatrixOf folded the view in; the two must stay in step,
  // here and in MV1_D3D11_LoadBoneMatrices.
  if (Model_UsesDoubleMatrices() && !shadow) LoadIdentityView();
}

void MV1_D3D11_LoadBoneMatrices(ModelFrame* frame, const ModelBaseTriangleList* list, int shadow) {
  float* table = BoneTable();
  // Table slot j belongs to the list's j-th used bone, not to the model's bone number, so a list
  // needs only its own bones in the table.
  for (int j = 0; j < list->UseBoneCount && j < KV_MODEL_LIST_BONE_MAX; ++j) {
    const int use = list->UseBone[j];
    const ModelMatrixSlot* slot =
        use >= 0 && frame->SkinBoneMatrixPointers != nullptr ? frame->SkinBoneMatrixPointers[use] : nullptr;
    if (slot == nullptr) continue;
    Matrix34T m;
    ShaderMatrixOf(&m, *slot, shadow);
    PutBone(table, j, m);
  }
  BoneTableChanged();
  if (Model_UsesDoubleMatrices() && !shadow) LoadIdentityView();
}

// ---------------------------------------------------------------------------
// The model draw

int MV1_D3D11_PrepareModelDraw(ModelHandleData* model) {
  // Must come first: draws still waiting in the batch have to go out before the model's depth, fog
  // and fill states replace theirs.
  FlushDrawBatch();
  Graphics_ApplyLights();
  // The result is 0 here as well, so callers cannot tell a missing device or model from success.
  if (!D3D11Dev_Exists() || model == nullptr) return 0;
  GraphicsSystemState& g = GraphicsSystem;
  Graphics_D3D11_StateCache_EnableDepthTest(model->UseZBuffer);
  Graphics_D3D11_StateCache_EnableDepthWrite(model->WriteZBuffer);
  Graphics_D3D11_StateCache_SetDepthFunc(ShadowMapPass() ? 4 : model->ZBufferCompareType);
  Graphics_D3D11_StateCache_SetDepthBias(model->ZBias);
  Graphics_D3D11_StateCache_EnableFog(g.fogEnable);
  Graphics_D3D11_StateCache_SetFogMode(g.fogMode);
  for (int s = 0; s < 3; ++s) Graphics_D3D11_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, s);
  Graphics_D3D11_StateCache_SetFillMode(model->WireFrame ? 2 : 3);
  if (!g.state3DSet && g.hardwareRendering) Graphics_Enter3DState(0);
  g.state3DSet = 0;
  // The model state set above has replaced what the library's other drawing had set up, so that
  // setup is marked out of date here.
  D3D11Draw.blendMode = -1;
  D3D11State.drawMode = 3;
  D3D11State.drawSetupDirty = 1;
  Graphics_D3D11_StateCache_SetMulAlphaColor(model->UsePremultipliedAlpha ? 1 : 0);
  return 0;
}

void MV1_D3D11_DrawModelMesh(ModelMesh* mesh, int triangleList) {
  if (!D3D11Dev_Exists() || mesh == nullptr || mesh->Container == nullptr) return;
  ModelHandleData* model = mesh->Container->Model;
  if (model == nullptr) return;
  ListDraw d{mesh, model, ModelShadowFlag(), false};
  Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Also the gate for the whole mesh: without a material, or when fully transparent, neither
  // textures nor lists nor outline are processed.
  if (!MV1_D3D11_SetupMeshMaterial(mesh)) return;
  MV1_D3D11_SetupMeshTextures(mesh);
  // Makes the first pass skin the free-bone lists anew. The outline pass then finds the cached
  // copies current and reuses them, so this must not be repeated between the passes.
  MV1_D3D11_InvalidateCpuSkinning(mesh->BaseMesh);
  if (triangleList >= mesh->BaseMesh->TriangleListCount) return;
  // Any negative number means all lists.
  const int only = triangleList < 0 ? -1 : triangleList;

  if (!model->CategoryHidden[0]) DrawLists(d, only);

  // The toon outline.
  const ModelMaterial* m = mesh->Material;
  const bool user = ModelSystem.UseUserShader != 0;
  // Category 1 governs the outline without a user shader, category 2 the outline with one. The
  // second case needs UseUserShader to be exactly 1, so with a value of 2 no outline is drawn.
  const bool shown = (!model->CategoryHidden[1] && !user) || (!model->CategoryHidden[2] && ModelSystem.UseUserShader == 1);
  const int kind = m->BaseData != nullptr ? m->BaseData->Type : 0;
  if (!shown || (kind != 1 && kind != 2) || ShadowMapPass()) return;
  // Either width, the plain or the dot one, is enough to ask for an outline.
  if (!(m->OutlineWidth > 0.000001f || m->OutlineDotWidth > 0.000001f)) return;
  const float width = MV1_OutlineScreenWidth(mesh);
  // Replaces the mesh's colours, culling and first texture, so it has to wait until the mesh pass
  // has been drawn.
  MV1_D3D11_SetupOutlineMaterial(mesh, width);
  MV1_D3D11_SetupOutlineTextures();
  d.outline = true;
  DrawLists(d, only);
}

int MV1_D3D11_EndModelDraw() {
  // Puts the library's own world matrix back, since the lists left a frame's matrix or an identity
  // loaded. The view needs no such step, as DrawLists restores it after each draw that changed it.
  if (D3D11Dev_Exists()) Graphics_D3D11_StateCache_LoadWorldMatrix(&GraphicsSystem.worldF);
  return 0;
}
