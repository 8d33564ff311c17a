// Korvan: material properties of model bases and model instances. Every
// setter shares one path: look up, check the index, skip an unchanged value
// by the property's comparison, flush what is queued, store, and mark the
// meshes that use the material so that their draw state and
// semi-transparency are worked out again when next needed.
#include <cstdarg>
#include <cstring>

#include "KvModel.h"
#include "KvModelTestHooks.h"
#include "Windows/KvGraphicsWin.h"

// Gets and sets material values at two levels: the base that several model instances share, and
// the copy an instance holds for itself. A handle and index are first resolved to a material, and
// the setters of colours, floats, ints and types then go through two common functions that
// compare, flush, store and mark. Most of the public functions are stamped out by macros, so a
// change in a macro reaches a whole family of them. The material type is held by the base alone,
// so type functions called with a model handle act on its base. Type parameters take their own
// route: they are stored without a comparison, and the type decides how many are read.
int MV1_FlushBatchedDraw();

// Counts calls, not drawn batches: a setter that finds its value unchanged adds 0, one that stores
// adds 1, and a set-all call can add 1 for each material that changes.
static int DrawStateFlushCount = 0;
int ModelTest_DrawStateFlushCount() { return DrawStateFlushCount; }

// Draws what is queued so that it still sees the value about to change.
void MV1_FlushForDrawStateChange() {
  // Counted before anything is flushed, so the count rises even when nothing was queued.
  DrawStateFlushCount++;
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
}

// Clears the cached result on the mesh, on each frame from its container up to the root, and on
// the model, since those results depend on the mesh. The early return leaves the frames and the
// model as they are, so it relies on them not being valid while a mesh below them is invalid. Code
// that sets these flags must keep that rule.
void MV1_InvalidateMeshSemiTransparency(ModelMesh* mesh) {
  if (!mesh->SemiTransparencyValid) return;
  mesh->SemiTransparencyValid = 0;
  for (ModelFrame* f = mesh->Container; f != nullptr; f = f->Parent) f->SemiTransparencyValid = 0;
  if (mesh->Container != nullptr && mesh->Container->Model != nullptr) mesh->Container->Model->SemiTransparencyValid = 0;
}

// Invalidates the cached semi-transparency, then records that the mesh's draw state changed. The
// bit test skips the marking when the mesh's first bit is already set, so repeated changes before
// the next draw cost little.
void MV1_MarkMeshDrawChange(ModelMesh* mesh) {
  MV1_InvalidateMeshSemiTransparency(mesh);
  if ((*mesh->DrawChangeRef.Word & mesh->DrawChangeRef.Range->FirstMask) == 0) ChangeBitRange_Mark(&mesh->DrawChangeRef);
}

// Meshes point at their material, but a material has no list of its meshes, so all meshes are
// scanned. The mesh count comes from the base, because the instance's mesh array runs parallel to
// the base's.
static void MarkModelMaterialMeshes(ModelHandleData* model, const ModelMaterial* material) {
  for (int32_t i = 0; i < model->BaseData->MeshCount; i++)
    if (model->Meshes[i].Material == material) MV1_MarkMeshDrawChange(&model->Meshes[i]);
}

// Marks the meshes of every instance made from the base. Mesh i of an instance corresponds to mesh
// i of the base, so the material is compared once per base mesh. With two instances and a material
// used by base meshes 0 and 2, four meshes are marked.
static void MarkBaseMaterialMeshes(ModelBaseHandleData* base, const ModelBaseMaterial* material) {
  for (int32_t i = 0; i < base->MeshCount; i++) {
    if (base->Meshes[i].Material != material) continue;
    for (ModelHandleData* m = base->LastModel; m != nullptr; m = m->PrevModel) MV1_MarkMeshDrawChange(&m->Meshes[i]);
  }
}

// Returns null for a failed lookup or an index outside 0 to MaterialCount - 1, and modelOut is
// written only on success. The count is read from the base, while the returned material is the
// instance's own.
static ModelMaterial* ModelMaterialAt(int handle, int index, ModelHandleData** modelOut = nullptr) {
  ModelHandleData* model = MV1_LookupModel(handle);
  if (model == nullptr || index < 0 || index >= model->BaseData->MaterialCount) return nullptr;
  if (modelOut != nullptr) *modelOut = model;
  return &model->Materials[index];
}

// The same checks for a base handle; the material returned is the one shared by the base's
// instances.
static ModelBaseMaterial* BaseMaterialAt(int handle, int index, ModelBaseHandleData** baseOut = nullptr) {
  ModelBaseHandleData* base = MV1_LookupModelBase(handle);
  if (base == nullptr || index < 0 || index >= base->MaterialCount) return nullptr;
  if (baseOut != nullptr) *baseOut = base;
  return &base->Materials[index];
}

// Bits and Int both compare raw memory. They differ from Float in two cases: 0.0 and -0.0 are
// equal as floats but not as bits, and a NaN never equals itself as a float but does match the
// same bits.
enum class Equality { Bits, Float, Int };

// Whether count 32-bit components are equal by the rule.
static bool SameValue(const void* stored, const void* value, int count, Equality rule) {
  // The count is in components of 4 bytes each, so this path serves int32_t and float fields
  // alike.
  if (rule != Equality::Float) return std::memcmp(stored, value, size_t(count) * 4) == 0;
  const float* a = static_cast<const float*>(stored);
  const float* b = static_cast<const float*>(value);
  for (int i = 0; i < count; i++)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Common path of the instance setters. The offset must come from offsetof on ModelMaterial, and
// the field must hold at least count 32-bit components, since the write is a plain memory copy
// with no type check. Returns -1 for a bad handle or index, and 0 both when the value was stored
// and when it was already there.
static int SetModelMaterialValue(int handle, int index, size_t offset, const void* value, int count, Equality rule,
                                 bool marks) {
  ModelHandleData* model = nullptr;
  ModelMaterial* material = ModelMaterialAt(handle, index, &model);
  if (material == nullptr) return -1;
  void* field = reinterpret_cast<uint8_t*>(material) + offset;
  // Leaving before the flush keeps the current batch together when a caller sets the same value
  // again every frame.
  if (SameValue(field, value, count, rule)) return 0;
  // Must come before the copy: geometry still queued refers to the old value and would otherwise
  // be drawn with the new one.
  MV1_FlushForDrawStateChange();
  std::memcpy(field, value, size_t(count) * 4);
  if (marks) MarkModelMaterialMeshes(model, material);
  return 0;
}

// Counterpart for bases, with offsets taken from ModelBaseMaterial, whose layout is separate. It
// writes the base's field only; the fields that instances hold for themselves keep their values,
// though the meshes of all instances are marked.
static int SetBaseMaterialValue(int handle, int index, size_t offset, const void* value, int count, Equality rule,
                                bool marks) {
  ModelBaseHandleData* base = nullptr;
  ModelBaseMaterial* material = BaseMaterialAt(handle, index, &base);
  if (material == nullptr) return -1;
  void* field = reinterpret_cast<uint8_t*>(material) + offset;
  if (SameValue(field, value, count, rule)) return 0;
  MV1_FlushForDrawStateChange();
  std::memcpy(field, value, size_t(count) * 4);
  if (marks) MarkBaseMaterialMeshes(base, material);
  return 0;
}

// Calls set with each index and stops at the first failure, so materials before that one keep the
// new value. A model without materials gives 0, as there is nothing to fail.
template <typename Setter>
static int SetForAllMaterials(int handle, Setter set) {
  ModelHandleData* model = MV1_LookupModel(handle);
  if (model == nullptr) return -1;
  for (int32_t i = 0; i < model->BaseData->MaterialCount; i++)
    if (set(i) != 0) return -1;
  return 0;
}

// Failure value of the model getters for the diffuse, ambient, specular and emissive colours. The
// outline getter and the base getters return all zeros instead, which a caller can't tell from a
// stored colour of zeros.
static const ColorF kModelColorFailure = {-1.0f, -1.0f, -1.0f, -1.0f};
static const ColorF kZeroColor = {0.0f, 0.0f, 0.0f, 0.0f};

// ---------------------------------------------------------------- colours and floats

#define KV_MATERIAL_COLOR(Name, Field, ModelFail, BaseRule)                                             \
  ColorF MV1_GetMaterial##Name(int model, int index) {                                                  \
    const ModelMaterial* m = ModelMaterialAt(model, index);                                             \
    return m != nullptr ? m->Field : ModelFail;                                                         \
  }                                                                                                     \
  ColorF MV1_GetMaterial##Name##Base(int base, int index) {                                             \
    const ModelBaseMaterial* m = BaseMaterialAt(base, index);                                           \
    return m != nullptr ? m->Field : kZeroColor;                                                        \
  }                                                                                                     \
  int MV1_SetMaterial##Name(int model, int index, ColorF color) {                                       \
    return SetModelMaterialValue(model, index, offsetof(ModelMaterial, Field), &color, 4, Equality::Bits, \
                                 true);                                                                 \
  }                                                                                                     \
  int MV1_SetMaterial##Name##Base(int base, int index, ColorF color) {                                  \
    return SetBaseMaterialValue(base, index, offsetof(ModelBaseMaterial, Field), &color, 4, BaseRule, true); \
  }

// The third argument is what the model getter returns on failure, and the fourth is the comparison
// of the base setter; the model setter compares bits for all five colours. For the outline colour,
// writing -0.0 over 0.0 is therefore stored on an instance but skipped on a base.
KV_MATERIAL_COLOR(DiffuseColor, DiffuseColor, kModelColorFailure, Equality::Bits)
KV_MATERIAL_COLOR(AmbientColor, AmbientColor, kModelColorFailure, Equality::Bits)
KV_MATERIAL_COLOR(SpecularColor, SpecularColor, kModelColorFailure, Equality::Bits)
KV_MATERIAL_COLOR(EmissiveColor, EmissiveColor, kModelColorFailure, Equality::Bits)
KV_MATERIAL_COLOR(OutlineColor, OutlineColor, kZeroColor, Equality::Float)

int MV1_SetMaterialOutlineColorAll(int model, ColorF color) {
  // Each call resolves the handle again and compares for itself, so materials that already have
  // the colour are neither flushed nor marked.
  return SetForAllMaterials(model, [&](int i) { return MV1_SetMaterialOutlineColor(model, i, color); });
}

// Generates getter and setter for the instance and for the base. Getters return -1.0 on failure,
// which looks the same as a stored -1.0. The float comparison means a NaN is stored and flushed on
// each call, because it never equals what is there. Marks decides whether the meshes using the
// material are marked after the store.
#define KV_MATERIAL_FLOAT(Name, Field, Marks)                                                          \
  float MV1_GetMaterial##Name(int model, int index) {                                                  \
    const ModelMaterial* m = ModelMaterialAt(model, index);                                            \
    return m != nullptr ? m->Field : -1.0f;                                                            \
  }                                                                                                    \
  float MV1_GetMaterial##Name##Base(int base, int index) {                                             \
    const ModelBaseMaterial* m = BaseMaterialAt(base, index);                                          \
    return m != nullptr ? m->Field : -1.0f;                                                            \
  }                                                                                                    \
  int MV1_SetMaterial##Name(int model, int index, float value) {                                       \
    return SetModelMaterialValue(model, index, offsetof(ModelMaterial, Field), &value, 1, Equality::Float, \
                                 Marks);                                                               \
  }                                                                                                    \
  int MV1_SetMaterial##Name##Base(int base, int index, float value) {                                  \
    return SetBaseMaterialValue(base, index, offsetof(ModelBaseMaterial, Field), &value, 1,            \
                                Equality::Float, Marks);                                               \
  }

// A changed specular power is flushed and stored without marking meshes, while both outline widths
// also mark them.
KV_MATERIAL_FLOAT(SpecularPower, SpecularPower, false)
KV_MATERIAL_FLOAT(OutlineWidth, OutlineWidth, true)
KV_MATERIAL_FLOAT(OutlineDotWidth, OutlineDotWidth, true)

int MV1_SetMaterialOutlineWidthAll(int model, float width) {
  return SetForAllMaterials(model, [&](int i) { return MV1_SetMaterialOutlineWidth(model, i, width); });
}
int MV1_SetMaterialOutlineDotWidthAll(int model, float width) {
  return SetForAllMaterials(model, [&](int i) { return MV1_SetMaterialOutlineDotWidth(model, i, width); });
}

// ---------------------------------------------------------------- ints

#define KV_MATERIAL_INT(Name, Field)                                                                   \
  int MV1_GetMaterial##Name(int model, int index) {                                                    \
    const ModelMaterial* m = ModelMaterialAt(model, index);                                            \
    return m != nullptr ? m->Field : -1;                                                               \
  }                                                                                                    \
  int MV1_GetMaterial##Name##Base(int base, int index) {                                               \
    const ModelBaseMaterial* m = BaseMaterialAt(base, index);                                          \
    return m != nullptr ? m->Field : -1;                                                               \
  }                                                                                                    \
  int MV1_SetMaterial##Name(int model, int index, int value) {                                         \
    int32_t v = value;                                                                                 \
    return SetModelMaterialValue(model, index, offsetof(ModelMaterial, Field), &v, 1, Equality::Int, true); \
  }                                                                                                    \
  int MV1_SetMaterial##Name##Base(int base, int index, int value) {                                    \
    int32_t v = value;                                                                                 \
    return SetBaseMaterialValue(base, index, offsetof(ModelBaseMaterial, Field), &v, 1, Equality::Int, true); \
  }                                                                                                    \
  int MV1_SetMaterial##Name##All(int model, int value) {                                               \
    return SetForAllMaterials(model, [&](int i) { return MV1_SetMaterial##Name(model, i, value); });   \
  }

// Each line yields five functions: getter and setter for instance and base, plus a set-all for the
// instance. Getters return -1 on failure, the same as a stored -1. A changed value also marks the
// meshes.
KV_MATERIAL_INT(DiffuseGradationBlendType, DiffuseGradationBlendType)
KV_MATERIAL_INT(SpecularGradationBlendType, SpecularGradationBlendType)
KV_MATERIAL_INT(SphereMapBlendType, SphereMapBlendType)
KV_MATERIAL_INT(DrawBlendMode, DrawBlendMode)
KV_MATERIAL_INT(DrawBlendParameter, DrawBlendParameter)

// ---------------------------------------------------------------- alpha test and add colour

#define KV_MATERIAL_ALPHA_GETTER(Name, Field)                                                          \
  int MV1_GetMaterialDrawAlphaTest##Name(int model, int index) {                                       \
    const ModelMaterial* m = ModelMaterialAt(model, index);                                            \
    return m != nullptr ? m->Field : -1;                                                               \
  }                                                                                                    \
  int MV1_GetMaterialDrawAlphaTest##Name##Base(int base, int index) {                                  \
    const ModelBaseMaterial* m = BaseMaterialAt(base, index);                                          \
    return m != nullptr ? m->Field : -1;                                                               \
  }
KV_MATERIAL_ALPHA_GETTER(Enable, AlphaTestEnable)
KV_MATERIAL_ALPHA_GETTER(Mode, AlphaTestMode)
KV_MATERIAL_ALPHA_GETTER(Parameter, AlphaTestParameter)

int MV1_SetMaterialDrawAlphaTest(int model, int index, int enable, int mode, int parameter) {
  // The three values are compared and stored as one block starting at AlphaTestEnable, so enable,
  // mode and parameter must stay adjacent 32-bit fields in this order. If the stored block is 1,
  // 2, 100 and the call passes 1, 2, 128, the whole block is rewritten after a single flush.
  const int32_t v[3] = {enable, mode, parameter};
  return SetModelMaterialValue(model, index, offsetof(ModelMaterial, AlphaTestEnable), v, 3, Equality::Int, false);
}
int MV1_SetMaterialDrawAlphaTestBase(int base, int index, int enable, int mode, int parameter) {
  // The base structure needs the same adjacent order of the three fields.
  const int32_t v[3] = {enable, mode, parameter};
  return SetBaseMaterialValue(base, index, offsetof(ModelBaseMaterial, AlphaTestEnable), v, 3, Equality::Int, false);
}
int MV1_SetMaterialDrawAlphaTestAll(int model, int enable, int mode, int parameter) {
  return SetForAllMaterials(model,
                            [&](int i) { return MV1_SetMaterialDrawAlphaTest(model, i, enable, mode, parameter); });
}

// Null pointers are skipped, so a caller can ask for a single component.
static int ReadAddColor(const int32_t* color, int* red, int* green, int* blue) {
  if (red != nullptr) *red = color[0];
  if (green != nullptr) *green = color[1];
  if (blue != nullptr) *blue = color[2];
  return 0;
}
// On failure the outputs are left untouched, so the return value has to be checked before they are
// used.
int MV1_GetMaterialDrawAddColor(int model, int index, int* red, int* green, int* blue) {
  const ModelMaterial* m = ModelMaterialAt(model, index);
  return m != nullptr ? ReadAddColor(m->DrawAddColor, red, green, blue) : -1;
}
int MV1_GetMaterialDrawAddColorBase(int base, int index, int* red, int* green, int* blue) {
  const ModelBaseMaterial* m = BaseMaterialAt(base, index);
  return m != nullptr ? ReadAddColor(m->DrawAddColor, red, green, blue) : -1;
}
// Stored as one block of three ints after a flush, without marking the meshes.
int MV1_SetMaterialDrawAddColor(int model, int index, int red, int green, int blue) {
  const int32_t v[3] = {red, green, blue};
  return SetModelMaterialValue(model, index, offsetof(ModelMaterial, DrawAddColor), v, 3, Equality::Int, false);
}
int MV1_SetMaterialDrawAddColorBase(int base, int index, int red, int green, int blue) {
  const int32_t v[3] = {red, green, blue};
  return SetBaseMaterialValue(base, index, offsetof(ModelBaseMaterial, DrawAddColor), v, 3, Equality::Int, false);
}
int MV1_SetMaterialDrawAddColorAll(int model, int red, int green, int blue) {
  return SetForAllMaterials(model, [&](int i) { return MV1_SetMaterialDrawAddColor(model, i, red, green, blue); });
}

// ---------------------------------------------------------------- type, type parameters, count and names

int MV1_GetBaseHandle(int model) {
  const ModelHandleData* m = MV1_LookupModel(model);
  return m != nullptr ? m->BaseHandle : -1;
}

// Returns the base's own string, not a copy, so instances of one base report the same path and the
// caller must not free it.
const WCHAR* MV1_GetFileName(int model) {
  const ModelHandleData* m = MV1_LookupModel(model);
  return m != nullptr ? m->BaseData->FilePath : nullptr;
}
const WCHAR* MV1_GetDirectory(int model) {
  const ModelHandleData* m = MV1_LookupModel(model);
  return m != nullptr ? m->BaseData->Directory : nullptr;
}
// Kind 3 adds a fixed amount per animation, key set and animation set to the key data. With 2
// animations, 3 key sets, 1 set and 100 of key data, that is 96 + 120 + 80 + 100 = 396. Other
// kinds give -1, like a failed lookup.
int MV1_GetDataSize(int model, int kind) {
  const ModelHandleData* m = MV1_LookupModel(model);
  if (m == nullptr) return -1;
  const ModelBaseHandleData* base = m->BaseData;
  switch (kind) {
    case 1: return base->VertexBufferSize;
    case 2: return base->StringFillW + base->StringFillA;
    case 3: return 48 * base->AnimCount + 40 * base->AnimKeySetCount + 80 * base->AnimSetCount + base->AnimKeyDataFill;
    default: return -1;
  }
}

int MV1_GetMaterialTypeBase(int base, int index) {
  const ModelBaseMaterial* m = BaseMaterialAt(base, index);
  return m != nullptr ? m->Type : -1;
}
// Goes from the model to its base handle and reads there. A failed model lookup passes -1 on as
// the base handle, so the failure is reported by the base lookup.
int MV1_GetMaterialType(int model, int index) { return MV1_GetMaterialTypeBase(MV1_GetBaseHandle(model), index); }
int MV1_SetMaterialTypeBase(int base, int index, int type) {
  int32_t v = type;
  return SetBaseMaterialValue(base, index, offsetof(ModelBaseMaterial, Type), &v, 1, Equality::Int, true);
}
// Changes the shared base, so every instance of it takes the new type, not just the one passed in.
int MV1_SetMaterialType(int model, int index, int type) {
  return MV1_SetMaterialTypeBase(MV1_GetBaseHandle(model), index, type);
}
// The loop runs over the model's materials, but each store goes to the base. Materials that
// already have the type are skipped without a flush.
int MV1_SetMaterialTypeAll(int model, int type) {
  return SetForAllMaterials(model, [&](int i) { return MV1_SetMaterialTypeBase(MV1_GetBaseHandle(model), i, type); });
}

// How many parameters a material type reads.
static int TypeParameterCount(int type) {
  // Types not listed take no parameters, so nothing is read from the argument list for them. The
  // largest result is 3, which must stay within both the TypeParameters arrays and the local
  // buffer of the set-all function.
  switch (type) {
    case 3: case 6: return 2;
    case 4: case 7: return 3;
    case 5: case 8: return 1;
    default: return 0;
  }
}
// Floats passed through an ellipsis arrive as double, so that is the type to fetch. Callers must
// pass floating-point values: an int argument here is undefined behaviour.
static void ReadTypeParameters(float* out, int count, va_list args) {
  for (int i = 0; i < count; i++) out[i] = float(va_arg(args, double));
}

// Flushes and marks on each successful call, even when the parameters are unchanged or the type
// takes none. The count follows the type held by the base, so the type has to be set before its
// parameters.
int MV1_SetMaterialTypeParameterArgList(int model, int index, va_list args) {
  ModelHandleData* m = nullptr;
  ModelMaterial* material = ModelMaterialAt(model, index, &m);
  if (material == nullptr) return -1;
  MV1_FlushForDrawStateChange();
  // Reading from a copy leaves the caller's list where it was, so it can be used again after the
  // call.
  va_list copy;
  va_copy(copy, args);
  ReadTypeParameters(material->TypeParameters, TypeParameterCount(material->BaseData->Type), copy);
  va_end(copy);
  MarkModelMaterialMeshes(m, material);
  return 0;
}
// The arguments after index must match the material's current type in number: two for type 3,
// three for type 4, one for type 5. Too few is undefined behaviour.
int MV1_SetMaterialTypeParameter(int model, int index, ...) {
  va_list args;
  va_start(args, index);
  int result = MV1_SetMaterialTypeParameterArgList(model, index, args);
  va_end(args);
  return result;
}
// Stores into the base material and marks the meshes of all its instances; the parameters held by
// the instances themselves are not rewritten.
int MV1_SetMaterialTypeParameterBaseArgList(int base, int index, va_list args) {
  ModelBaseHandleData* b = nullptr;
  ModelBaseMaterial* material = BaseMaterialAt(base, index, &b);
  if (material == nullptr) return -1;
  MV1_FlushForDrawStateChange();
  va_list copy;
  va_copy(copy, args);
  ReadTypeParameters(material->TypeParameters, TypeParameterCount(material->Type), copy);
  va_end(copy);
  MarkBaseMaterialMeshes(b, material);
  return 0;
}
int MV1_SetMaterialTypeParameterAllArgList(int model, va_list args) {
  ModelHandleData* m = MV1_LookupModel(model);
  // Material 0 is read below to find the count, so a model without materials has to fail here,
  // unlike in the other set-all functions, which return 0.
  if (m == nullptr || m->BaseData->MaterialCount <= 0) return -1;
  MV1_FlushForDrawStateChange();
  float values[4] = {0, 0, 0, 0};
  // The first material's type sets the count for the whole model. If it is 2, each material gets
  // its first two parameters replaced and keeps the rest, whatever its own type.
  const int count = TypeParameterCount(m->Materials[0].BaseData->Type);
  va_list copy;
  va_copy(copy, args);
  // The arguments are read once into a buffer, since a list can't be read again for each material
  // without another copy.
  ReadTypeParameters(values, count, copy);
  va_end(copy);
  for (int32_t i = 0; i < m->BaseData->MaterialCount; i++) {
    std::memcpy(m->Materials[i].TypeParameters, values, size_t(count) * sizeof(float));
    MarkModelMaterialMeshes(m, &m->Materials[i]);
  }
  return 0;
}
int MV1_SetMaterialTypeParameterAll(int model, ...) {
  va_list args;
  va_start(args, model);
  int result = MV1_SetMaterialTypeParameterAllArgList(model, args);
  va_end(args);
  return result;
}

int MV1_GetMaterialCountBase(int base) {
  const ModelBaseHandleData* b = MV1_LookupModelBase(base);
  return b != nullptr ? b->MaterialCount : -1;
}
// Material counts and names are held by the base, so the model variants here and below just
// translate the handle first.
int MV1_GetMaterialCount(int model) { return MV1_GetMaterialCountBase(MV1_GetBaseHandle(model)); }
// Returns the base's own narrow string, or null on failure; the wide variant reads a separately
// stored name.
const char* MV1_GetMaterialNameBase(int base, int index) {
  const ModelBaseMaterial* m = BaseMaterialAt(base, index);
  return m != nullptr ? m->NameA : nullptr;
}
const WCHAR* MV1_GetMaterialNameBaseW(int base, int index) {
  const ModelBaseMaterial* m = BaseMaterialAt(base, index);
  return m != nullptr ? m->NameW : nullptr;
}
const char* MV1_GetMaterialName(int model, int index) {
  return MV1_GetMaterialNameBase(MV1_GetBaseHandle(model), index);
}
const WCHAR* MV1_GetMaterialNameW(int model, int index) {
  return MV1_GetMaterialNameBaseW(MV1_GetBaseHandle(model), index);
}
int MV1_GetMaterialNumberOrderFlag(int model) {
  const ModelHandleData* m = MV1_LookupModel(model);
  return m != nullptr ? m->BaseData->MaterialNumberOrderFlag : -1;
}
