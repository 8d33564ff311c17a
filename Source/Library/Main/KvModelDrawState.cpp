// Korvan: the draw state of models, frames and meshes: visible flag, colour
// scales and opacity. Setters only mark change bits; the effective states
// of the marked part of the frame tree are worked out when a frame or mesh
// is drawn or its semi-transparency is asked for, and the semi-transparency
// answers of meshes, frames and the model are cached until a change.
#include <cstring>
#include <vector>

#include "KvModel.h"

// ---------------------------------------------------------------- the record

static const uint32_t kOneBits = 0x3F800000u;

// The test is on exact bits: a component that differs from 1.0f in the last place does not count
// as one. The copy through memcpy avoids reading floats through an integer pointer.
static bool AllOne(const ColorF& c) {
  uint32_t bits[4];
  std::memcpy(bits, &c, sizeof(bits));
  return bits[0] == kOneBits && bits[1] == kOneBits && bits[2] == kOneBits && bits[3] == kOneBits;
}

static int SetScale(DrawMaterialState* state, ColorF DrawMaterialState::*field, const ChangeBitReference* ref,
                    ColorF scale) {
  // Returns 1 when the stored scale changed and 0 when it did not. Callers use this to skip the
  // flush and the invalidation.
  ColorF& stored = state->*field;
  // The comparison is by bits, so 0.0 and -0.0 count as different.
  if (std::memcmp(&stored, &scale, sizeof(ColorF)) == 0) return 0;
  stored = scale;
  if (AllOne(scale)) {
    // Scaling is switched off only when all four colours are one. With Diffuse at 0.5, setting
    // Specular back to one leaves it on, and setting Diffuse back to one as well turns it off.
    if (AllOne(state->Diffuse) && AllOne(state->Ambient) && AllOne(state->Specular) && AllOne(state->Emissive))
      state->UseColorScale = 0;
  } else {
    state->UseColorScale = 1;
  }
  // Model-level callers pass no reference, because they mark the whole model themselves.
  if (ref != nullptr) ChangeBitRange_Mark(ref);
  return 1;
}

int DrawMaterialState_SetDiffuseScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale) {
  return SetScale(state, &DrawMaterialState::Diffuse, ref, scale);
}
int DrawMaterialState_SetAmbientScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale) {
  return SetScale(state, &DrawMaterialState::Ambient, ref, scale);
}
int DrawMaterialState_SetSpecularScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale) {
  return SetScale(state, &DrawMaterialState::Specular, ref, scale);
}
int DrawMaterialState_SetEmissiveScale(DrawMaterialState* state, const ChangeBitReference* ref, ColorF scale) {
  return SetScale(state, &DrawMaterialState::Emissive, ref, scale);
}

// Alpha is multiplied like the colours, so a parent at 0.5 and a child at 0.5 give 0.25.
static ColorF Times(const ColorF& a, const ColorF& b) { return ColorF{a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

// The effective state of a child from the one above and its own.
void DrawMaterialState_Combine(DrawMaterialState* effective, const DrawMaterialState* above,
                               const DrawMaterialState* own) {
  // A side whose UseColorScale is off counts as all ones and its colours are not read, which saves
  // the multiplication.
  if (above->UseColorScale) {
    if (own->UseColorScale) {
      effective->Diffuse = Times(above->Diffuse, own->Diffuse);
      effective->Ambient = Times(above->Ambient, own->Ambient);
      effective->Specular = Times(above->Specular, own->Specular);
      effective->Emissive = Times(above->Emissive, own->Emissive);
    } else {
      effective->Diffuse = above->Diffuse;
      effective->Ambient = above->Ambient;
      effective->Specular = above->Specular;
      effective->Emissive = above->Emissive;
    }
    effective->UseColorScale = 1;
  } else if (own->UseColorScale) {
    effective->Diffuse = own->Diffuse;
    effective->Ambient = own->Ambient;
    effective->Specular = own->Specular;
    effective->Emissive = own->Emissive;
    effective->UseColorScale = 1;
  } else {
    // The four colours keep their old values here, so readers have to check UseColorScale before
    // using them.
    effective->UseColorScale = 0;
  }
  // Opacity does not depend on UseColorScale and is always multiplied down the tree: 0.5 above and
  // 0.5 of its own give 0.25.
  effective->OpacityRate = above->OpacityRate * own->OpacityRate;
  // One hidden level is enough to hide everything below it.
  effective->Visible = (own->Visible != 0 && above->Visible != 0) ? 1 : 0;
}

// ---------------------------------------------------------------- change bits and the refresh

static bool FirstBitSet(const ChangeBitReference& ref) { return (*ref.Word & ref.Range->FirstMask) != 0; }

void MV1_MarkWholeModelDrawChange(ModelHandleData* model) {
  // Bit 0 of the first word stands for a change of the whole model. If it is already set, the bits
  // were filled before and have not been used up yet, so there is nothing to do. Otherwise all
  // bits are set, which makes every frame and mesh look changed.
  if ((model->DrawChangeBits[0] & 1u) == 0) std::memset(model->DrawChangeBits, 0xFF, size_t(model->DrawChangeBitsSize));
}

static void RefreshFrameAndMeshes(ModelFrame* frame) {
  // The parent's effective state is read here, so it must have been refreshed already. A top frame
  // starts from the model's own state instead.
  const DrawMaterialState* above =
      frame->Parent != nullptr ? &frame->Parent->EffectiveDrawMaterial : &frame->Model->DrawMaterial;
  DrawMaterialState_Combine(&frame->EffectiveDrawMaterial, above, &frame->DrawMaterial);
  // Opacity and diffuse alpha feed the semi-transparency decision, so the cached answers of the
  // frame and its meshes go with the old state.
  frame->SemiTransparencyValid = 0;
  const int32_t meshCount = frame->BaseFrame->MeshCount;
  for (int32_t i = 0; i < meshCount; i++) {
    ModelMesh& mesh = frame->Meshes[i];
    DrawMaterialState_Combine(&mesh.EffectiveDrawMaterial, &frame->EffectiveDrawMaterial, &mesh.DrawMaterial);
    mesh.SemiTransparencyValid = 0;
  }
}

namespace {
// Frames of the walk still to visit: a fixed stack that moves to the heap only for
// trees that need more.
class FrameStack {
 public:
  // The first 1024 entries go to the fixed array and entry 1024 becomes more_[0]. The vector does
  // not shrink on Pop, so its room is used again within the same walk.
  void Push(ModelFrame* frame, bool siblings) {
    if (count_ < kFixed) {
      fixed_[count_] = Entry{frame, siblings};
    } else {
      if (more_.size() < size_t(count_ - kFixed + 1)) more_.resize(size_t(count_ - kFixed + 1));
      more_[size_t(count_ - kFixed)] = Entry{frame, siblings};
    }
    count_++;
  }
  bool Pop(ModelFrame** frame, bool* siblings) {
    // An empty stack returns false and leaves both outputs unchanged, which ends the loop in
    // WalkFrames.
    if (count_ == 0) return false;
    count_--;
    const Entry& e = count_ < kFixed ? fixed_[count_] : more_[size_t(count_ - kFixed)];
    *frame = e.frame;
    *siblings = e.siblings;
    return true;
  }

 private:
  struct Entry {
    // The flag tells whether the frame's following siblings are to be visited too.
    ModelFrame* frame;
    bool siblings;
  };
  static constexpr int kFixed = 1024;
  Entry fixed_[kFixed];
  std::vector<Entry> more_;
  // This counts entries across both stores, and its value alone tells which of them holds the top.
  int count_ = 0;
};
}  // namespace

static void WalkFrames(ModelFrame* start, bool siblings) {
  FrameStack stack;
  // With siblings false, the walk stays within the start frame and what lies below it. Children
  // are always walked along their whole sibling chain.
  stack.Push(start, siblings);
  ModelFrame* frame = nullptr;
  bool chain = false;
  while (stack.Pop(&frame, &chain)) {
    // A frame is refreshed before its children are even pushed, so they always combine with an
    // up-to-date parent.
    RefreshFrameAndMeshes(frame);
    // The sibling is pushed before the child, so the child comes off first. For A with child B and
    // next sibling C the order is A, B, C. An explicit stack keeps deep trees from using up the
    // call stack.
    if (chain && frame->Next != nullptr) stack.Push(frame->Next, true);
    if (frame->FirstChild != nullptr) stack.Push(frame->FirstChild, true);
  }
}

void MV1_RefreshDrawMaterials(ModelFrame* frame, ModelMesh* mesh) {
  // A frame takes precedence. A mesh given alone is first judged by the frame that contains it,
  // since its state builds on that frame's.
  ModelFrame* f = frame != nullptr ? frame : (mesh != nullptr ? mesh->Container : nullptr);
  if (f == nullptr) return;
  ModelHandleData* model = f->Model;
  if (FirstBitSet(f->DrawChangeRef)) {
    // A whole-model change is settled in one go: all bits are cleared and every frame reached from
    // the first one is refreshed. This relies on Frames[0] being a top frame whose sibling chain
    // leads to the others.
    if (model->DrawChangeBits[0] & 1u) {
      std::memset(model->DrawChangeBits, 0, size_t(model->DrawChangeBitsSize));
      if (model->BaseData->FrameCount > 0) WalkFrames(&model->Frames[0], true);
      return;
    }
    while (f->Parent != nullptr && FirstBitSet(f->Parent->DrawChangeRef)) f = f->Parent;
    // f is now the highest frame in an unbroken run of marked parents. Starting lower would
    // combine with a parent whose own state is still out of date.
    ChangeBitRange_Clear(&f->DrawChangeRef);
    WalkFrames(f, false);
    return;
  }
  // The frame is up to date at this point, so only this mesh has to be combined again.
  if (mesh != nullptr) {
    DrawMaterialState_Combine(&mesh->EffectiveDrawMaterial, &mesh->Container->EffectiveDrawMaterial,
                              &mesh->DrawMaterial);
    ChangeBitRange_Clear(&mesh->DrawChangeRef);
    mesh->SemiTransparencyValid = 0;
  }
}

// ---------------------------------------------------------------- semi-transparency

// The semi-transparency of the image a model texture draws with.
static int TextureInEffectSemiTransparent(const ModelTexture* t) {
  // The first source that applies wins: the instance's application graph, the instance's own
  // image, the base's application graph, and last the base's image. With none of them the answer
  // is opaque.
  if (t->UserGraphSet == 1) return t->UserGraphSemiTransparent;
  if (t->UseOwnImage == 1) return t->SemiTransparent;
  const ModelBaseTexture* b = t->BaseData;
  if (b == nullptr) return 0;
  return b->UserGraphSet == 1 ? b->UserGraphSemiTransparent : b->SemiTransparent;
}

// The mesh is opaque only if no test below finds a reason against it, and the first reason ends
// the search. The effective state must be current, which MV1_MeshSemiTransparencyState sees to.
static int DecideMeshSemiTransparency(const ModelHandleData* model, const ModelMesh* mesh) {
  const ModelMaterial* mat = mesh->Material;
  if (mat == nullptr) return 1;
  // A value of -1 on the mesh means that the material's value applies. The blend parameter below
  // follows the same rule.
  const int blendMode = mesh->DrawBlendMode != -1 ? mesh->DrawBlendMode : mat->DrawBlendMode;
  if (blendMode != 1) return 1;
  const int blendParameter = mesh->DrawBlendParameter != -1 ? mesh->DrawBlendParameter : mat->DrawBlendParameter;
  if (blendParameter != 255) return 1;
  const DrawMaterialState& e = mesh->EffectiveDrawMaterial;
  // When the diffuse colour comes from the vertices, their alpha decides, and the material's alpha
  // and the diffuse scale are not consulted.
  if (mesh->BaseMesh->UseVertexDiffuseColor) {
    if (mesh->BaseMesh->VertexAlphaSemiTransparent) return 1;
  } else {
    if (mat->DiffuseColor.a != 1.0f) return 1;
    if (e.UseColorScale && e.Diffuse.a != 1.0f) return 1;
  }
  // The opacity rate counts for both colour sources. The test is exact, so 0.999 already makes the
  // mesh semi-transparent.
  if (e.OpacityRate != 1.0f) return 1;
  // Only the first diffuse layer is looked at.
  if (mat->DiffuseLayerCount > 0) {
    const int texture = mat->DiffuseLayers[0].Texture;
    // A layer naming no texture of the model cannot be shown as opaque.
    if (texture < 0 || texture >= model->BaseData->TextureCount) return 1;
    if (TextureInEffectSemiTransparent(&model->Textures[texture]) != 0) return 1;
  }
  return 0;
}

int MV1_MeshSemiTransparencyState(ModelHandleData* model, ModelMesh* mesh) {
  // The refresh has to come before the cache test, because it is what clears SemiTransparencyValid
  // after a change.
  if (FirstBitSet(mesh->DrawChangeRef)) MV1_RefreshDrawMaterials(nullptr, mesh);
  if (mesh->SemiTransparencyValid) return mesh->SemiTransparencyState;
  mesh->SemiTransparencyState = uint8_t(DecideMeshSemiTransparency(model, mesh));
  mesh->SemiTransparencyValid = 1;
  return mesh->SemiTransparencyState;
}

int MV1_FrameSemiTransparencyState(ModelHandleData* model, ModelFrame* frame) {
  if (FirstBitSet(frame->DrawChangeRef)) MV1_RefreshDrawMaterials(frame, nullptr);
  if (frame->SemiTransparencyValid) return frame->SemiTransparencyState;
  uint8_t state = 0;
  // The loops go on after the first hit, so every mesh and child frame gets its own cached answer.
  // InvalidateFrameSemiTransparency does nothing for a frame without one, so stopping early would
  // leave this frame's answer standing when a skipped child changes.
  for (int32_t i = 0; i < frame->BaseFrame->MeshCount; i++)
    if (MV1_MeshSemiTransparencyState(model, &frame->Meshes[i]) != 0) state = 1;
  for (int32_t i = 0; i < frame->ChildCount; i++)
    if (MV1_FrameSemiTransparencyState(model, frame->Children[i]) != 0) state = 1;
  frame->SemiTransparencyState = state;
  frame->SemiTransparencyValid = 1;
  return state;
}

int MV1_GetMeshSemiTransparencyState(int modelHandle, int meshIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  // A bad handle or index gives -1, otherwise the answer is 0 or 1.
  if (model == nullptr || meshIndex < 0 || meshIndex >= model->BaseData->MeshCount) return -1;
  return MV1_MeshSemiTransparencyState(model, &model->Meshes[meshIndex]);
}

int MV1_GetFrameSemiTransparencyState(int modelHandle, int frameIndex) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || frameIndex < 0 || frameIndex >= model->BaseData->FrameCount) return -1;
  return MV1_FrameSemiTransparencyState(model, &model->Frames[frameIndex]);
}

int MV1_GetSemiTransparencyState(int modelHandle) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // No change bits are checked here, so a setter that can alter the answer must clear this flag
  // itself.
  if (model->SemiTransparencyValid) return model->SemiTransparencyState;
  uint8_t state = 0;
  // Each top frame answers for its whole subtree, so together they cover the model.
  for (int32_t i = 0; i < model->TopFrameCount; i++)
    if (MV1_FrameSemiTransparencyState(model, model->TopFrames[i]) != 0) state = 1;
  model->SemiTransparencyState = state;
  model->SemiTransparencyValid = 1;
  return state;
}

// ---------------------------------------------------------------- model-level setters and getters

static int SetModelScale(int modelHandle, ColorF scale, int (*op)(DrawMaterialState*, const ChangeBitReference*, ColorF),
                         bool diffuse) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  if (op(&model->DrawMaterial, nullptr, scale) == 0) return 0;
  MV1_FlushForDrawStateChange();
  // Of the four scales only the diffuse alpha enters the semi-transparency decision, so the others
  // leave the cached answer valid.
  if (diffuse) model->SemiTransparencyValid = 0;
  // The model's state feeds every frame, so all of them have to be worked out again at their next
  // use.
  MV1_MarkWholeModelDrawChange(model);
  return 0;
}

int MV1_SetDiffuseColorScale(int model, ColorF scale) {
  return SetModelScale(model, scale, DrawMaterialState_SetDiffuseScale, true);
}
int MV1_SetAmbientColorScale(int model, ColorF scale) {
  return SetModelScale(model, scale, DrawMaterialState_SetAmbientScale, false);
}
int MV1_SetSpecularColorScale(int model, ColorF scale) {
  return SetModelScale(model, scale, DrawMaterialState_SetSpecularScale, false);
}
int MV1_SetEmissiveColorScale(int model, ColorF scale) {
  return SetModelScale(model, scale, DrawMaterialState_SetEmissiveScale, false);
}

static ColorF ModelScale(int modelHandle, ColorF DrawMaterialState::*field) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  // An invalid handle gives -1 in all four components.
  return model != nullptr ? model->DrawMaterial.*field : ColorF{-1.0f, -1.0f, -1.0f, -1.0f};
}
ColorF MV1_GetSpecularColorScale(int model) { return ModelScale(model, &DrawMaterialState::Specular); }

int MV1_SetOpacityRate(int modelHandle, float rate) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // The rate is limited to 0 to 1 before the comparison, so passing 1.5 to a fully opaque model is
  // no change.
  if (rate < 0.0f) rate = 0.0f;
  if (rate > 1.0f) rate = 1.0f;
  if (std::memcmp(&rate, &model->DrawMaterial.OpacityRate, sizeof(float)) == 0) return 0;
  model->DrawMaterial.OpacityRate = rate;
  MV1_FlushForDrawStateChange();
  model->SemiTransparencyValid = 0;
  MV1_MarkWholeModelDrawChange(model);
  return 0;
}
float MV1_GetOpacityRate(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->DrawMaterial.OpacityRate : -1.0f;
}

int MV1_SetVisible(int modelHandle, int flag) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr) return -1;
  // The low byte is stored as it is and returned by the getter. A flag of 2 reads back as 2 and
  // counts as visible.
  const uint8_t v = uint8_t(flag & 0xFF);
  if (v == model->DrawMaterial.Visible) return 0;
  model->DrawMaterial.Visible = v;
  MV1_FlushForDrawStateChange();
  MV1_MarkWholeModelDrawChange(model);
  return 0;
}
int MV1_GetVisible(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->DrawMaterial.Visible : -1;
}

// ---------------------------------------------------------------- frame draw state

static ModelFrame* FrameAt(int modelHandle, int frameIndex) {
  // The frame functions below share this check of handle and index, and they return their error
  // value when it yields null.
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || frameIndex < 0 || frameIndex >= model->BaseData->FrameCount) return nullptr;
  return &model->Frames[frameIndex];
}

static void InvalidateFrameSemiTransparency(ModelFrame* frame) {
  if (!frame->SemiTransparencyValid) return;
  // A parent's answer includes those of its children, so the clearing climbs through all parents
  // and ends at the model.
  for (ModelFrame* f = frame; f != nullptr; f = f->Parent) f->SemiTransparencyValid = 0;
  frame->Model->SemiTransparencyValid = 0;
}

static int SetFrameScale(int modelHandle, int frameIndex, ColorF scale,
                         int (*op)(DrawMaterialState*, const ChangeBitReference*, ColorF), bool diffuse) {
  ModelFrame* frame = FrameAt(modelHandle, frameIndex);
  if (frame == nullptr) return -1;
  // Given the reference, the setter also marks the frame's change bits, so no separate marking is
  // needed here.
  if (op(&frame->DrawMaterial, &frame->DrawChangeRef, scale) == 0) return 0;
  MV1_FlushForDrawStateChange();
  if (diffuse) InvalidateFrameSemiTransparency(frame);
  return 0;
}

int MV1_SetFrameDiffuseColorScale(int model, int frame, ColorF scale) {
  return SetFrameScale(model, frame, scale, DrawMaterialState_SetDiffuseScale, true);
}
int MV1_SetFrameAmbientColorScale(int model, int frame, ColorF scale) {
  return SetFrameScale(model, frame, scale, DrawMaterialState_SetAmbientScale, false);
}
int MV1_SetFrameSpecularColorScale(int model, int frame, ColorF scale) {
  return SetFrameScale(model, frame, scale, DrawMaterialState_SetSpecularScale, false);
}
int MV1_SetFrameEmissiveColorScale(int model, int frame, ColorF scale) {
  return SetFrameScale(model, frame, scale, DrawMaterialState_SetEmissiveScale, false);
}
ColorF MV1_GetFrameSpecularColorScale(int model, int frameIndex) {
  const ModelFrame* frame = FrameAt(model, frameIndex);
  // This is the frame's own scale, not the one combined with its parents.
  return frame != nullptr ? frame->DrawMaterial.Specular : ColorF{-1.0f, -1.0f, -1.0f, -1.0f};
}

int MV1_SetFrameOpacityRate(int model, int frameIndex, float rate) {
  ModelFrame* frame = FrameAt(model, frameIndex);
  if (frame == nullptr) return -1;
  // The rate is compared and stored as passed, without the limits of the model's setter.
  if (std::memcmp(&rate, &frame->DrawMaterial.OpacityRate, sizeof(float)) == 0) return 0;
  frame->DrawMaterial.OpacityRate = rate;
  // The new rate reaches the frame's meshes and child frames only when the marked part is
  // refreshed at its next use.
  ChangeBitRange_Mark(&frame->DrawChangeRef);
  MV1_FlushForDrawStateChange();
  InvalidateFrameSemiTransparency(frame);
  return 0;
}
float MV1_GetFrameOpacityRate(int model, int frameIndex) {
  const ModelFrame* frame = FrameAt(model, frameIndex);
  return frame != nullptr ? frame->DrawMaterial.OpacityRate : -1.0f;
}

int MV1_SetFrameVisible(int model, int frameIndex, int flag) {
  ModelFrame* frame = FrameAt(model, frameIndex);
  if (frame == nullptr) return -1;
  const uint8_t v = uint8_t(flag & 0xFF);
  if (v == frame->DrawMaterial.Visible) return 0;
  // Visibility plays no part in the semi-transparency decision, so the cached answers of parents
  // and model are left alone.
  frame->DrawMaterial.Visible = v;
  ChangeBitRange_Mark(&frame->DrawChangeRef);
  MV1_FlushForDrawStateChange();
  return 0;
}
int MV1_GetFrameVisible(int model, int frameIndex) {
  const ModelFrame* frame = FrameAt(model, frameIndex);
  // The frame's own flag is returned, so a frame below a hidden parent can still report that it is
  // visible.
  return frame != nullptr ? frame->DrawMaterial.Visible : -1;
}
