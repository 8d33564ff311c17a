// Korvan: the Live2D framework's moc and model over the Core's entry tables.
#include "KvUseCLibLive2DCubism4Model.h"

#include "KvLive2DCubism4.h"

// Wraps the Live2D Core's moc and model blocks and gives access to parameters, parts and drawables
// by index or interned id. A moc is revived from copied bytes, then sets up models whose tables
// are built once before use. Callers write parameters and part opacities, then EvaluateCore lets
// the Core derive the drawables that the renderer reads. Ids unknown to the Core get virtual
// indices past its own, with values kept in maps. Colour and culling overrides sit in separate
// records, and the flags decide whether they replace the Core's values.
const D_CubismId* InternFrameworkId(const char* text) {
  CubismIdRegistry* registry = Live2DSystemState.idRegistry;
  return registry != nullptr && text != nullptr ? registry->InternId(text) : nullptr;
}

namespace {

// Index of the key in the map, or -1 (a linear search of the keys).
template <typename K, typename V>
int FindKey(const D_csmMap<K, V>& map, const K& key) {
  return map.IndexOf(key);
}

}  // namespace

// ---------------------------------------------------------------- moc

D_CubismMoc::~D_CubismMoc() { FrameworkFree(coreMoc); }

// The caller keeps its bytes; the moc works on its own copy. Null comes back for null input, a
// failed allocation or data the Core refuses, and the block is released on each of those later
// paths.
D_CubismMoc* D_CubismMoc::ReviveMoc(const void* bytes, uint32_t size) {
  if (bytes == nullptr) return nullptr;
  // The Core revives the moc in place and requires this block to be aligned to 64 bytes.
  void* block = FrameworkAllocAligned(size, 64);
  if (block == nullptr) return nullptr;
  std::memcpy(block, bytes, size);
  csmMoc* revived = KV_CORE(csmReviveMocInPlace)(block, size);
  if (revived == nullptr) {
    FrameworkFree(block);  // the Core refused the data
    return nullptr;
  }
  // From here the object owns the block through coreMoc, and its destructor frees it. Only when
  // the object could not be made must the block be freed by hand.
  D_CubismMoc* moc = NewFrameworkObject<D_CubismMoc>(revived);
  if (moc == nullptr) FrameworkFree(block);
  return moc;
}

// Deleting the object also frees the Core's block. Core models refer to data inside it, so models
// made from this moc must be disposed of first.
void D_CubismMoc::DisposeMoc(D_CubismMoc* moc) { DeleteFrameworkObject(moc); }

// The Core reports how much memory one model needs and sets it up inside a block of that size.
// Several models can share one moc, each with its own block and values.
D_CubismModel* D_CubismMoc::InstantiateModel() {
  uint32_t size = KV_CORE(csmGetSizeofModel)(coreMoc);
  // Models need 16-byte alignment in the Core, less than the 64 bytes of a moc.
  void* block = FrameworkAllocAligned(size, 16);
  if (block == nullptr) return nullptr;
  csmModel* core = KV_CORE(csmInitializeModelInPlace)(coreMoc, block, size);
  if (core == nullptr) {
    FrameworkFree(block);  // the Core refused to set the model up
    return nullptr;
  }
  D_CubismModel* model = NewFrameworkObject<D_CubismModel>(core);
  if (model == nullptr) {
    FrameworkFree(block);
    return nullptr;
  }
  // The constructor stores just the Core pointer, so the tables must be filled before the model is
  // handed out. The count rises only after every step that can return null.
  model->BuildTables();
  ++modelCount;
  return model;
}

// Pass a model to the moc that made it, or the two counts drift apart. Null leaves the count
// alone.
void D_CubismMoc::DisposeModel(D_CubismModel* model) {
  if (model == nullptr) return;
  DeleteFrameworkObject(model);
  --modelCount;
}

// ---------------------------------------------------------------- model-wide

D_CubismModel::D_CubismModel(csmModel* model) : coreModel(model) {}

// The id and colour tables are members and clean up themselves; the cached value pointers lead
// into this block and end with it.
D_CubismModel::~D_CubismModel() {
  FrameworkFree(coreModel);
  coreModel = nullptr;
}

// Run this once per model: the lists are appended to, so a second run would double their entries
// and break the match between position and Core index.
void D_CubismModel::BuildTables() {
  // These four pointers lead into the Core's own arrays. Writing through the first two therefore
  // changes the input of the next update without a copy back.
  parameterValues = KV_CORE(csmGetParameterValues)(coreModel);
  partOpacities = KV_CORE(csmGetPartOpacities)(coreModel);
  parameterMaximums = KV_CORE(csmGetParameterMaximumValues)(coreModel);
  parameterMinimums = KV_CORE(csmGetParameterMinimumValues)(coreModel);

  int parameters = KV_CORE(csmGetParameterCount)(coreModel);
  const char** parameterTexts = KV_CORE(csmGetParameterIds)(coreModel);
  // Adding ids in Core order makes the position in the list equal to the Core index, which
  // ResolveParameter relies on.
  for (int i = 0; i < parameters; ++i) parameterIds.AddLast(InternFrameworkId(parameterTexts[i]));

  int parts = KV_CORE(csmGetPartCount)(coreModel);
  const char** partTexts = KV_CORE(csmGetPartIds)(coreModel);
  for (int i = 0; i < parts; ++i) partIds.AddLast(InternFrameworkId(partTexts[i]));
  // Each part needs its empty child list now, because the drawable loop below appends to it by
  // parent index.
  partChildDrawables.SetCount(parts, D_csmVector<uint32_t>());
  for (int i = 0; i < parts; ++i) {
    // White for multiply and black for screen are the neutral colours: switching an override on
    // before choosing a colour leaves the drawable's look without tint.
    partMultiplyColors.AddLast(PartColorData(false, Color(1.0f, 1.0f, 1.0f, 1.0f)));
    partScreenColors.AddLast(PartColorData(false, Color(0.0f, 0.0f, 0.0f, 1.0f)));
  }

  int drawables = KV_CORE(csmGetDrawableCount)(coreModel);
  const char** drawableTexts = KV_CORE(csmGetDrawableIds)(coreModel);
  const int* parents = KV_CORE(csmGetDrawableParentPartIndices)(coreModel);
  for (int d = 0; d < drawables; ++d) {
    drawableIds.AddLast(InternFrameworkId(drawableTexts[d]));
    drawableMultiplyColors.AddLast(DrawableColorData(false, Color(1.0f, 1.0f, 1.0f, 1.0f)));
    drawableScreenColors.AddLast(DrawableColorData(false, Color(0.0f, 0.0f, 0.0f, 1.0f)));
    drawableCullings.AddLast(DrawableCullingData(false, 0));
    int parent = parents[d];
    // A drawable without a parent part has index -1 and joins no list. With parents 0, -1, 0, part
    // 0 gets drawables 0 and 2.
    if (parent >= 0 && parent < partChildDrawables.count()) partChildDrawables[parent].AddLast(static_cast<uint32_t>(d));
  }
}

// Write parameters and part opacities before this call, since the Core computes the drawables from
// its arrays here. Virtual values live in the maps and do not reach the Core.
void D_CubismModel::EvaluateCore() {
  KV_CORE(csmUpdateModel)(coreModel);
  KV_CORE(csmResetDrawableDynamicFlags)(coreModel);
}

D_CubismModel::CanvasInfo D_CubismModel::ReadCanvas() const {
  // Zeroed first, so without a Core model each canvas figure reads as 0.
  CanvasInfo info{};
  if (coreModel != nullptr) KV_CORE(csmReadCanvasInfo)(coreModel, &info.size, &info.origin, &info.pixelsPerUnit);
  return info;
}

float D_CubismModel::CanvasPixelsWide() const { return ReadCanvas().size.X; }
float D_CubismModel::CanvasPixelsHigh() const { return ReadCanvas().size.Y; }
float D_CubismModel::CanvasUnitsWide() const {
  // Without this test the zeroed canvas would give 0 / 0. With a model, 2000 pixels at 1000 pixels
  // per unit make 2 units.
  if (coreModel == nullptr) return 0.0f;
  CanvasInfo info = ReadCanvas();
  return info.size.X / info.pixelsPerUnit;
}
float D_CubismModel::CanvasUnitsHigh() const {
  if (coreModel == nullptr) return 0.0f;
  CanvasInfo info = ReadCanvas();
  return info.size.Y / info.pixelsPerUnit;
}
float D_CubismModel::CanvasPixelsPerUnit() const { return ReadCanvas().pixelsPerUnit; }

// Each output may be null when it is not wanted; size and origin need room for two floats. Without
// a Core model the outputs keep their old contents.
void D_CubismModel::ReadCanvasLayout(float* size, float* origin, float* pixelsPerUnit) const {
  if (coreModel == nullptr) return;
  CanvasInfo info = ReadCanvas();
  if (size != nullptr) {
    size[0] = info.size.X;
    size[1] = info.size.Y;
  }
  if (origin != nullptr) {
    origin[0] = info.origin.X;
    origin[1] = info.origin.Y;
  }
  if (pixelsPerUnit != nullptr) *pixelsPerUnit = info.pixelsPerUnit;
}

// ---------------------------------------------------------------- parameters

int D_CubismModel::CountParameters() const { return KV_CORE(csmGetParameterCount)(coreModel); }

// Virtual indices start at the Core's count, so they answer null here just as negative ones do.
const D_CubismId* D_CubismModel::IdOfParameter(int index) const {
  if (index < 0 || index >= CountParameters()) return nullptr;
  return parameterIds[index];
}

// Looks through the Core's ids, then the virtual ones, and registers an id found in neither. Even
// a read by id can thus add an entry. Ids are compared by address, so they must come from the
// shared registry.
int D_CubismModel::ResolveParameter(const D_CubismId* id) {
  int count = CountParameters();
  for (int i = 0; i < count; ++i)
    if (parameterIds[i] == id) return i;
  int entry = FindKey(virtualParameterIds, id);
  if (entry >= 0) return virtualParameterIds.EntryAt(entry).value;
  // With 30 Core parameters and 2 virtual ones the next index is 32. Virtual entries must stay in
  // place, because removing one would let a later index collide with one in use.
  int index = count + virtualParameterIds.count();
  virtualParameterIds[id] = index;
  virtualParameterValues[index] = 0.0f;
  return index;
}

// This and the three range lookups read the Core's arrays directly, so they accept Core indices
// but not virtual ones.
int D_CubismModel::ParameterKind(int index) const { return KV_CORE(csmGetParameterTypes)(coreModel)[index]; }
float D_CubismModel::ParameterMinimum(int index) const { return KV_CORE(csmGetParameterMinimumValues)(coreModel)[index]; }
float D_CubismModel::ParameterMaximum(int index) const { return KV_CORE(csmGetParameterMaximumValues)(coreModel)[index]; }
float D_CubismModel::ParameterDefault(int index) const { return KV_CORE(csmGetParameterDefaultValues)(coreModel)[index]; }

// The virtual map is asked first because a virtual index lies beyond the end of the Core's array.
// An index in neither place must not be passed.
float D_CubismModel::ReadParameter(int index) const {
  int entry = FindKey(virtualParameterValues, index);
  if (entry >= 0) return virtualParameterValues.EntryAt(entry).value;
  return parameterValues[index];
}

float D_CubismModel::ReadParameterById(const D_CubismId* id) { return ReadParameter(ResolveParameter(id)); }

// Blends the value into the stored one by weight: 0 keeps the old value, 1 replaces it. A
// protected parameter ignores the write unless force is set.
void D_CubismModel::WriteParameter(int index, float value, float weight, bool force) {
  if (!force) {
    for (int protectedIndex : protectedParameters)
      if (protectedIndex == index) return;
  }
  int entry = FindKey(virtualParameterValues, index);
  if (entry >= 0) {
    float& stored = virtualParameterValues.EntryAt(entry).value;
    // Virtual parameters have no Core limits, so their values are stored without clamping.
    stored = weight == 1.0f ? value : (1.0f - weight) * stored + value * weight;
    return;
  }
  // The incoming value is clamped before the blend. With 10 stored, a maximum of 30, value 50 and
  // weight 0.5, the 50 becomes 30 and the result is 20, not 30.
  if (value > parameterMaximums[index]) value = parameterMaximums[index];
  if (value < parameterMinimums[index]) value = parameterMinimums[index];
  float& stored = parameterValues[index];
  stored = weight == 1.0f ? value : (1.0f - weight) * stored + value * weight;
}

void D_CubismModel::WriteParameterById(const D_CubismId* id, float value, float weight, bool force) {
  WriteParameter(ResolveParameter(id), value, weight, force);
}

void D_CubismModel::AccumulateParameter(int index, float value, float weight) {
  WriteParameter(index, ReadParameter(index) + value * weight, 1.0f, false);
}

void D_CubismModel::AccumulateParameterById(const D_CubismId* id, float value, float weight) {
  AccumulateParameter(ResolveParameter(id), value, weight);
}

void D_CubismModel::ScaleParameter(int index, float value, float weight) {
  // The weight moves the factor between 1 and value: value 3 at weight 0.5 doubles the parameter,
  // and weight 0 leaves it unchanged.
  float factor = (value - 1.0f) * weight + 1.0f;
  WriteParameter(index, ReadParameter(index) * factor, 1.0f, false);
}

void D_CubismModel::ScaleParameterById(const D_CubismId* id, float value, float weight) {
  ScaleParameter(ResolveParameter(id), value, weight);
}

// Keeps each index in the list at most once, so a single switch-off lifts the protection however
// often it was switched on.
void D_CubismModel::ProtectParameter(int index, bool on) {
  for (int i = 0; i < protectedParameters.count(); ++i) {
    if (protectedParameters[i] != index) continue;
    if (!on) protectedParameters.EraseAt(i);
    // Leaving at once prevents a duplicate entry when on, and ends the walk over a list that has
    // just shrunk when off.
    return;
  }
  if (on) protectedParameters.AddLast(index);
}

void D_CubismModel::ProtectParameterById(const D_CubismId* id, bool on) { ProtectParameter(ResolveParameter(id), on); }

// Copies the Core's parameters alone; virtual ones are not saved. The first call grows the list
// and later calls overwrite it in place.
void D_CubismModel::SnapshotParameters() {
  int count = CountParameters();
  for (int i = 0; i < count; ++i) {
    if (i < savedParameters.count())
      savedParameters[i] = parameterValues[i];
    else
      savedParameters.AddLast(parameterValues[i]);
  }
}

void D_CubismModel::RestoreParameters() {
  int count = CountParameters();
  // Before the first snapshot the list is empty, so nothing is restored.
  if (savedParameters.count() < count) count = savedParameters.count();
  // Writes straight to the Core's array, so protected parameters are restored too, and no clamp or
  // weight applies.
  for (int i = 0; i < count; ++i) parameterValues[i] = savedParameters[i];
}

// ---------------------------------------------------------------- parts

int D_CubismModel::CountParts() const { return KV_CORE(csmGetPartCount)(coreModel); }

// Reads the Core's text and interns it again rather than using partIds. The index must be a Core
// part; virtual parts have no text there.
const D_CubismId* D_CubismModel::IdOfPart(int index) const {
  return InternFrameworkId(KV_CORE(csmGetPartIds)(coreModel)[index]);
}

// Follows the scheme of ResolveParameter: an unknown id becomes a virtual part numbered after the
// Core's, starting at opacity 0. Use ResolvePart results only with the opacity methods unless the
// id is a Core part, as the colour records cover Core parts alone.
int D_CubismModel::ResolvePart(const D_CubismId* id) {
  int count = CountParts();
  for (int i = 0; i < count; ++i)
    if (partIds[i] == id) return i;
  int entry = FindKey(virtualPartIds, id);
  if (entry >= 0) return virtualPartIds.EntryAt(entry).value;
  int index = count + virtualPartIds.count();
  virtualPartIds[id] = index;
  virtualPartOpacities[index] = 0.0f;
  return index;
}

float D_CubismModel::ReadPartOpacity(int index) const {
  int entry = FindKey(virtualPartOpacities, index);
  if (entry >= 0) return virtualPartOpacities.EntryAt(entry).value;
  return partOpacities[index];
}

float D_CubismModel::ReadPartOpacityById(const D_CubismId* id) { return ReadPartOpacity(ResolvePart(id)); }

// Stores the opacity as given, with no clamp, weight or protection, unlike WriteParameter.
void D_CubismModel::WritePartOpacity(int index, float opacity) {
  int entry = FindKey(virtualPartOpacities, index);
  if (entry >= 0)
    virtualPartOpacities.EntryAt(entry).value = opacity;
  else
    partOpacities[index] = opacity;
}

void D_CubismModel::WritePartOpacityById(const D_CubismId* id, float opacity) {
  WritePartOpacity(ResolvePart(id), opacity);
}

// ---------------------------------------------------------------- drawables

int D_CubismModel::CountDrawables() const { return KV_CORE(csmGetDrawableCount)(coreModel); }

const D_CubismId* D_CubismModel::IdOfDrawable(int index) const {
  return InternFrameworkId(KV_CORE(csmGetDrawableIds)(coreModel)[index]);
}

// Drawables have no virtual entries: an unknown id answers -1, which must be checked before
// indexing any drawable table.
int D_CubismModel::FindDrawable(const D_CubismId* id) const {
  int count = CountDrawables();
  for (int i = 0; i < count; ++i)
    if (drawableIds[i] == id) return i;
  return -1;
}

int D_CubismModel::DrawableTexture(int index) const { return KV_CORE(csmGetDrawableTextureIndices)(coreModel)[index]; }
int D_CubismModel::DrawableVertexCount(int index) const { return KV_CORE(csmGetDrawableVertexCounts)(coreModel)[index]; }
int D_CubismModel::DrawableIndexCount(int index) const { return KV_CORE(csmGetDrawableIndexCounts)(coreModel)[index]; }
// Holds DrawableIndexCount entries, each numbering a vertex within this drawable.
const uint16_t* D_CubismModel::DrawableIndexList(int index) const {
  return KV_CORE(csmGetDrawableIndices)(coreModel)[index];
}
const csmVector2* D_CubismModel::DrawablePositions(int index) const {
  return KV_CORE(csmGetDrawableVertexPositions)(coreModel)[index];
}
// Views the same positions as a flat run of x and y: vertex 3 is at floats 6 and 7, and the run
// has twice DrawableVertexCount floats.
const float* D_CubismModel::DrawableCoordinates(int index) const {
  return reinterpret_cast<const float*>(DrawablePositions(index));
}
const csmVector2* D_CubismModel::DrawableUvs(int index) const { return KV_CORE(csmGetDrawableVertexUvs)(coreModel)[index]; }
float D_CubismModel::DrawableOpacity(int index) const { return KV_CORE(csmGetDrawableOpacities)(coreModel)[index]; }
int D_CubismModel::DrawableParentPart(int index) const {
  return KV_CORE(csmGetDrawableParentPartIndices)(coreModel)[index];
}
// This and the next two answer whole tables indexed by drawable. In the mask table, entry i leads
// to as many drawable indices as the count table gives for i.
const int* D_CubismModel::DrawableRenderOrderTable() const { return KV_CORE(csmGetDrawableRenderOrders)(coreModel); }
const int* D_CubismModel::DrawableMaskCountTable() const { return KV_CORE(csmGetDrawableMaskCounts)(coreModel); }
const int** D_CubismModel::DrawableMaskTable() const { return KV_CORE(csmGetDrawableMasks)(coreModel); }

uint8_t D_CubismModel::ConstantFlags(int index) const { return KV_CORE(csmGetDrawableConstantFlags)(coreModel)[index]; }

// Takes a bit position, not a mask: flags 5 with bit 2 shift to 1 and answer true, while bit 1
// answers false.
bool D_CubismModel::DynamicFlag(int index, int bit) const {
  return (KV_CORE(csmGetDrawableDynamicFlags)(coreModel)[index] >> bit & 1) != 0;
}

// Bit 0 marks additive blending and bit 1 multiplicative in the Core's constant flags. Additive is
// tested first and wins if both are set; 0 means normal blending.
int D_CubismModel::DrawableBlendKind(int index) const {
  uint8_t flags = ConstantFlags(index);
  if (flags & 1) return 1;
  if (flags & 2) return 2;
  return 0;
}

bool D_CubismModel::IsMaskInverted(int index) const { return (ConstantFlags(index) & 8) != 0; }

int D_CubismModel::BackFaceCulling(int index) const {
  // Either the model-wide switch or the drawable's own flag selects the stored setting. Under the
  // model-wide switch, drawables never given a setting use the initial 0, so they are not culled.
  if (cullingOverridden || drawableCullings[index].isOverridden) return drawableCullings[index].isCulling;
  // Bit 2 marks a double-sided drawable, whose back faces must stay visible; the others are
  // culled.
  return (ConstantFlags(index) & 4) == 0 ? 1 : 0;
}

// One masked drawable is enough to answer true; the masks themselves are not examined.
bool D_CubismModel::UsesMasks() const {
  int count = CountDrawables();
  const int* masks = KV_CORE(csmGetDrawableMaskCounts)(coreModel);
  for (int i = 0; i < count; ++i)
    if (masks[i] > 0) return true;
  return false;
}

D_CubismModel::Color D_CubismModel::EffectiveMultiplyColor(int index) const {
  // The model-wide switch does not bring one common colour: each drawable still uses its own
  // record, which is white until set.
  if (multiplyOverridden || drawableMultiplyColors[index].isOverridden) return drawableMultiplyColors[index].overrideColor;
  const csmVector4& c = KV_CORE(csmGetDrawableMultiplyColors)(coreModel)[index];
  return Color(c.X, c.Y, c.Z, c.W);
}

// Same choice as for the multiply colour, with black as the record's initial colour.
D_CubismModel::Color D_CubismModel::EffectiveScreenColor(int index) const {
  if (screenOverridden || drawableScreenColors[index].isOverridden) return drawableScreenColors[index].overrideColor;
  const csmVector4& c = KV_CORE(csmGetDrawableScreenColors)(coreModel)[index];
  return Color(c.X, c.Y, c.Z, c.W);
}

// ---------------------------------------------------------------- overrides

void D_CubismModel::OverrideMultiplyColor(int index, const Color& color) {
  // Stores the colour without switching the override on. It shows only once the drawable's flag or
  // the model-wide one is set, so colour and flag may be set in either order.
  drawableMultiplyColors[index].overrideColor = color;
}
void D_CubismModel::OverrideMultiplyColorRgba(int index, float r, float g, float b, float a) {
  OverrideMultiplyColor(index, Color(r, g, b, a));
}
void D_CubismModel::OverrideScreenColor(int index, const Color& color) { drawableScreenColors[index].overrideColor = color; }
void D_CubismModel::OverrideScreenColorRgba(int index, float r, float g, float b, float a) {
  OverrideScreenColor(index, Color(r, g, b, a));
}
void D_CubismModel::OverrideCulling(int index, int culling) { drawableCullings[index].isCulling = culling; }

// The part always remembers the colour, but hands it to its drawables only while its own override
// is on. Otherwise MarkPart delivers it later.
void D_CubismModel::PassPartColor(D_csmVector<PartColorData>& parts, D_csmVector<DrawableColorData>& drawables, int part,
                                  const Color& color) {
  parts[part].overrideColor = color;
  if (!parts[part].isOverridden) return;
  for (uint32_t d : partChildDrawables[part]) drawables[static_cast<int>(d)].overrideColor = color;
}

// Switches the part and its direct child drawables together. Switching off also clears a flag that
// was set on a child individually.
void D_CubismModel::MarkPart(D_csmVector<PartColorData>& parts, D_csmVector<DrawableColorData>& drawables, int part,
                             bool on) {
  parts[part].isOverridden = on;
  for (uint32_t d : partChildDrawables[part]) {
    DrawableColorData& record = drawables[static_cast<int>(d)];
    record.isOverridden = on;
    // Copies the colour remembered while the override was off. On switching off the child keeps
    // its last colour, which the cleared flag hides unless the model-wide switch is on.
    if (on) record.overrideColor = parts[part].overrideColor;
  }
}

// The part must be a Core index, since neither the colour records nor the child lists have entries
// for virtual parts.
void D_CubismModel::OverridePartMultiplyColor(int part, const Color& color) {
  PassPartColor(partMultiplyColors, drawableMultiplyColors, part, color);
}
void D_CubismModel::OverridePartMultiplyColorRgba(int part, float r, float g, float b, float a) {
  OverridePartMultiplyColor(part, Color(r, g, b, a));
}
void D_CubismModel::OverridePartScreenColor(int part, const Color& color) {
  PassPartColor(partScreenColors, drawableScreenColors, part, color);
}
void D_CubismModel::OverridePartScreenColorRgba(int part, float r, float g, float b, float a) {
  OverridePartScreenColor(part, Color(r, g, b, a));
}
void D_CubismModel::MarkPartMultiplyOverridden(int part, bool on) {
  MarkPart(partMultiplyColors, drawableMultiplyColors, part, on);
}
// Multiply and screen keep separate records, so overriding one leaves the other with the Core's
// colour.
void D_CubismModel::MarkPartScreenOverridden(int part, bool on) { MarkPart(partScreenColors, drawableScreenColors, part, on); }
