// A test-only stand-in for the Live2D Cubism Core: the 43 C entries over the
// moc format of FakeMocFormat.h. A moc revives in place (its block is the moc
// object) after every size and offset is checked; a model lives wholly in its
// own block. An update moves each vertex by the sum of its offsets times the
// distance of their parameter from its default, multiplies each drawable's
// opacity by its parent part's, and raises the dynamic flags: bit 0 visible,
// bits 1-4 and 6 on change, bit 5 for every drawable recomputed. A flag reset
// acts at the next update, so the flags stay readable after it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FakeMocFormat.h"

#if defined(__GNUC__)
// C linkage keeps the names unmangled, so they can be looked up as written. The attribute keeps
// them exported even in a build that hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define FAKE_EXPORT extern "C"
#endif

namespace {

using fakemoc::Header;

// Implements the core's C interface with plain data: a checked moc block is read through offsets,
// and a model block holds a ModelState followed by its arrays. The expected order is
// csmReviveMocInPlace, csmGetSizeofModel, csmInitializeModelInPlace, then csmUpdateModel as often
// as wanted. LayOut serves both the size query and the placement, and Evaluate serves both the
// initial pose and the updates. The caller writes parameter values and part opacities through
// pointers from the getters, and the next update turns them into positions, opacities, orders and
// flags. A model points into its moc, so the moc must stay in place while the model is in use.
struct Vec2 {
  float X, Y;
};
// Four packed floats, so a colour can be copied from the moc in one memcpy.
struct Vec4 {
  float X, Y, Z, W;
};

constexpr char kModelMagic[4] = {'K', 'F', 'M', 'D'};
// Limits the counts before they are multiplied by sizes. The largest product, 65536 offset entries
// of 4 + 8 * 65536 bytes, is far below 2^64.
constexpr int32_t kMaxCount = 1 << 16;

// Lies at the very start of the model block, which is what lets StateOf turn the model address
// into this type. The ids, masks, uvs and indices point into the moc; the arrays themselves and
// the vertex positions are in the model block.
struct ModelState {
  char magic[4];
  const Header* moc;
  uint32_t updateCount;
  uint32_t resetCount;
  // Set by a flag reset and taken back by the next update, which does the actual clearing.
  int32_t resetQueued;
  // 0 until the first csmUpdateModel; that update reports everything as changed.
  int32_t updated;
  // Parameters.
  float* parameterValues;
  float* parameterMinimums;
  float* parameterMaximums;
  float* parameterDefaults;
  int* parameterTypes;
  // Key counts and key lists are not filled from the moc: they stay 0 and null from the clearing
  // of the block.
  int* keyCounts;
  const float** keyValues;
  const char** parameterIds;
  // Parts.
  const char** partIds;
  // Writable by the caller; Evaluate reads them at each update.
  float* partOpacities;
  int* partParents;
  // Drawables.
  const char** drawableIds;
  uint8_t* constantFlags;
  // Bits gather here over several updates until a reset is carried out.
  uint8_t* dynamicFlags;
  int* textures;
  int* drawOrders;
  int* renderOrders;
  float* opacities;
  int* maskCounts;
  const int** masks;
  int* vertexCounts;
  // One buffer per drawable, rewritten at each evaluation; the buffer addresses do not change.
  Vec2** positions;
  const Vec2** uvs;
  int* indexCounts;
  const uint16_t** indices;
  Vec4* multiplyColors;
  Vec4* screenColors;
  int* drawableParents;
};

// The only changeable state outside the moc and model blocks, shared by all models in the process.
void (*g_logFunction)(const char*) = nullptr;

const uint8_t* Base(const Header* moc) { return reinterpret_cast<const uint8_t*>(moc); }

template <typename T>
const T* At(const Header* moc, uint32_t offset) {
  // Nothing is checked here: offsets must have passed Valid before they are followed.
  return reinterpret_cast<const T*>(Base(moc) + offset);
}

const fakemoc::Parameter* Parameters(const Header* moc) { return At<fakemoc::Parameter>(moc, moc->parametersOffset); }
const fakemoc::Part* Parts(const Header* moc) { return At<fakemoc::Part>(moc, moc->partsOffset); }
const fakemoc::Drawable* Drawables(const Header* moc) { return At<fakemoc::Drawable>(moc, moc->drawablesOffset); }

// True when [offset, offset + count * unit) lies inside the moc and is aligned.
bool Inside(uint32_t size, uint32_t offset, uint64_t count, uint64_t unit, uint32_t alignment) {
  // This tests the offset, not the address. The address is aligned as well only if the moc itself
  // is, which csmReviveMocInPlace demands.
  if (offset % alignment != 0) return false;
  // Done in 64 bits so the sum cannot wrap. With size 100, offset 96 and one unit of 8, the end is
  // 104 and the range is refused; an empty range may begin right at the end.
  return static_cast<uint64_t>(offset) + count * unit <= size;
}

bool TextInside(const uint8_t* base, uint32_t size, uint32_t offset) {
  // Must come first: it keeps `size - offset` from wrapping and leaves at least one byte to search
  // for the terminator.
  if (offset >= size) return false;
  return std::memchr(base + offset, 0, size - offset) != nullptr;
}

// Each check relies on the ones before it: the header must fit before it is read, the counts must
// be in range before the tables are measured, and a table must lie inside before its entries are
// followed. Moving a check up could read outside the block.
bool Valid(const void* address, uint32_t size) {
  if (address == nullptr || size < sizeof(Header)) return false;
  const auto* moc = static_cast<const Header*>(address);
  const uint8_t* base = Base(moc);
  if (std::memcmp(moc->magic, fakemoc::kMagic, 4) != 0 || moc->size != size) return false;
  // Negative counts have to go before Inside, where they would turn into huge unsigned numbers.
  if (moc->parameterCount < 0 || moc->partCount < 0 || moc->drawableCount < 0) return false;
  if (moc->parameterCount > kMaxCount || moc->partCount > kMaxCount || moc->drawableCount > kMaxCount) return false;
  if (!Inside(size, moc->parametersOffset, moc->parameterCount, sizeof(fakemoc::Parameter), 4) ||
      !Inside(size, moc->partsOffset, moc->partCount, sizeof(fakemoc::Part), 4) ||
      !Inside(size, moc->drawablesOffset, moc->drawableCount, sizeof(fakemoc::Drawable), 4))
    return false;
  // -1 means that no parameter switches the render order.
  if (moc->orderParameter < -1 || moc->orderParameter >= moc->parameterCount) return false;
  for (int i = 0; i < moc->parameterCount; ++i)
    if (!TextInside(base, size, Parameters(moc)[i].idOffset)) return false;
  for (int i = 0; i < moc->partCount; ++i) {
    const fakemoc::Part& part = Parts(moc)[i];
    if (!TextInside(base, size, part.idOffset) || part.parent < -1 || part.parent >= moc->partCount) return false;
  }
  for (int i = 0; i < moc->drawableCount; ++i) {
    const fakemoc::Drawable& d = Drawables(moc)[i];
    if (!TextInside(base, size, d.idOffset)) return false;
    // -1 stands for a drawable without a parent part; other values index partOpacities later on.
    if (d.parentPart < -1 || d.parentPart >= moc->partCount) return false;
    if (d.maskCount < 0 || d.maskCount > kMaxCount || !Inside(size, d.masksOffset, d.maskCount, 4, 4)) return false;
    for (int m = 0; m < d.maskCount; ++m) {
      int32_t mask = At<int32_t>(moc, d.masksOffset)[m];
      if (mask < 0 || mask >= moc->drawableCount) return false;
    }
    if (d.vertexCount < 0 || d.vertexCount > kMaxCount) return false;
    // 8 bytes are one pair of floats.
    if (!Inside(size, d.positionsOffset, d.vertexCount, 8, 4) || !Inside(size, d.uvsOffset, d.vertexCount, 8, 4)) return false;
    if (d.indexCount < 0 || d.indexCount > kMaxCount || !Inside(size, d.indicesOffset, d.indexCount, 2, 2)) return false;
    // Every index must name an existing vertex, so a drawable without vertices can only have an
    // empty index list.
    for (int k = 0; k < d.indexCount; ++k)
      if (At<uint16_t>(moc, d.indicesOffset)[k] >= d.vertexCount) return false;
    // An offset entry is a 4-byte parameter index followed by one float pair per vertex: 28 bytes
    // for 3 vertices. Evaluate steps through the entries with the same formula, and the two must
    // stay alike.
    uint64_t block = 4 + 8 * static_cast<uint64_t>(d.vertexCount);
    if (d.offsetCount < 0 || d.offsetCount > kMaxCount || !Inside(size, d.offsetsOffset, d.offsetCount, block, 4)) return false;
    for (int k = 0; k < d.offsetCount; ++k) {
      int32_t parameter = *reinterpret_cast<const int32_t*>(base + d.offsetsOffset + k * block);
      if (parameter < 0 || parameter >= moc->parameterCount) return false;
    }
  }
  return true;
}

// Lays the model out from `base` (null: only measures); returns its size.
class Layout {
 public:
  explicit Layout(uint8_t* base) : base_(base) {}
  template <typename T>
  T* Take(uint64_t count) {
    // Rounds up to a multiple of 16, so 20 becomes 32. The pieces are then aligned for their types
    // as long as the block starts on such a boundary.
    used_ = (used_ + 15) & ~uint64_t{15};
    // Without a base the address is null but the count still advances, so measuring and placing
    // give the same offsets.
    T* at = base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + used_);
    used_ += count * sizeof(T);
    return at;
  }
  uint64_t Used() const { return used_; }

 private:
  uint8_t* base_;
  uint64_t used_ = 0;
};

// Runs once to measure and once to place, so what it takes may depend only on the moc. A piece
// taken in one mode alone would make the reported size wrong.
uint64_t LayOut(const Header* moc, uint8_t* block) {
  Layout layout(block);
  // Taken first so that the state gets offset 0.
  auto* state = layout.Take<ModelState>(1);
  int np = moc->parameterCount, nq = moc->partCount, nd = moc->drawableCount;
  // Filled as a local because in a measuring run there is no block to write to; it is copied into
  // place at the end.
  ModelState s{};
  s.parameterValues = layout.Take<float>(np);
  s.parameterMinimums = layout.Take<float>(np);
  s.parameterMaximums = layout.Take<float>(np);
  s.parameterDefaults = layout.Take<float>(np);
  s.parameterTypes = layout.Take<int>(np);
  s.keyCounts = layout.Take<int>(np);
  s.keyValues = layout.Take<const float*>(np);
  s.parameterIds = layout.Take<const char*>(np);
  s.partIds = layout.Take<const char*>(nq);
  s.partOpacities = layout.Take<float>(nq);
  s.partParents = layout.Take<int>(nq);
  s.drawableIds = layout.Take<const char*>(nd);
  s.constantFlags = layout.Take<uint8_t>(nd);
  s.dynamicFlags = layout.Take<uint8_t>(nd);
  s.textures = layout.Take<int>(nd);
  s.drawOrders = layout.Take<int>(nd);
  s.renderOrders = layout.Take<int>(nd);
  s.opacities = layout.Take<float>(nd);
  s.maskCounts = layout.Take<int>(nd);
  s.masks = layout.Take<const int*>(nd);
  s.vertexCounts = layout.Take<int>(nd);
  s.positions = layout.Take<Vec2*>(nd);
  s.uvs = layout.Take<const Vec2*>(nd);
  s.indexCounts = layout.Take<int>(nd);
  s.indices = layout.Take<const uint16_t*>(nd);
  s.multiplyColors = layout.Take<Vec4>(nd);
  s.screenColors = layout.Take<Vec4>(nd);
  s.drawableParents = layout.Take<int>(nd);
  for (int d = 0; d < nd; ++d) {
    Vec2* positions = layout.Take<Vec2>(Drawables(moc)[d].vertexCount);
    // The table of buffers exists only in a placing run; when measuring, `s.positions` is null.
    if (block != nullptr) s.positions[d] = positions;
  }
  if (block != nullptr) {
    s.moc = moc;
    std::memcpy(s.magic, kModelMagic, 4);
    *state = s;
  }
  return layout.Used();
}

// The model must come from csmInitializeModelInPlace; neither null nor the magic is tested. The
// const is cast away so the read-only getters can share this function.
ModelState* StateOf(const void* model) { return static_cast<ModelState*>(const_cast<void*>(model)); }

// Recomputes every drawable; with `flags` the dynamic flags are raised.
void Evaluate(ModelState* s, bool flags) {
  const Header* moc = s->moc;
  const uint8_t* base = Base(moc);
  // The initial evaluation leaves `updated` at 0, so the first real update still counts as the
  // first.
  bool first = s->updated == 0;
  if (flags && s->resetQueued) {
    // Bit 0 survives the reset because the comparison further down needs to know whether the
    // drawable was visible before.
    for (int d = 0; d < moc->drawableCount; ++d) s->dynamicFlags[d] &= 1;
    s->resetQueued = 0;
  }
  // The parameter must lie above the threshold; a value equal to it keeps the normal order.
  bool second = moc->orderParameter >= 0 && s->parameterValues[moc->orderParameter] > moc->orderThreshold;
  for (int d = 0; d < moc->drawableCount; ++d) {
    const fakemoc::Drawable& drawable = Drawables(moc)[d];
    const Vec2* basePositions = At<Vec2>(moc, drawable.positionsOffset);
    Vec2* positions = s->positions[d];
    // Starts again from the rest positions each time, otherwise offsets would add up from one
    // update to the next.
    for (int v = 0; v < drawable.vertexCount; ++v) positions[v] = basePositions[v];
    uint64_t block = 4 + 8 * static_cast<uint64_t>(drawable.vertexCount);
    for (int k = 0; k < drawable.offsetCount; ++k) {
      const uint8_t* entry = base + drawable.offsetsOffset + k * block;
      int32_t parameter = *reinterpret_cast<const int32_t*>(entry);
      const auto* offsets = reinterpret_cast<const Vec2*>(entry + 4);
      // The value is used as the caller left it, not clamped to the minimum and maximum. With
      // default 0, value 0.5 and an x offset of 10, the vertex moves by 5.
      float distance = s->parameterValues[parameter] - s->parameterDefaults[parameter];
      for (int v = 0; v < drawable.vertexCount; ++v) {
        positions[v].X = positions[v].X + offsets[v].X * distance;
        positions[v].Y = positions[v].Y + offsets[v].Y * distance;
      }
    }
    float opacity = drawable.opacity;
    // Only the direct parent counts; opacities further up the part tree are not multiplied in. An
    // opacity of 0.8 under a part at 0.5 gives 0.4.
    if (drawable.parentPart >= 0) opacity = opacity * s->partOpacities[drawable.parentPart];
    int order = second ? drawable.secondRenderOrder : drawable.renderOrder;
    bool visible = opacity > 0.0f;
    if (flags) {
      uint8_t f = s->dynamicFlags[d];
      bool wasVisible = (f & 1) != 0;
      // Bit 0 is replaced by the present state, while the change bits are only added. A first
      // update of a visible drawable gives 0x7F; after a reset, an update without changes gives
      // 0x21.
      f = static_cast<uint8_t>((f & ~1u) | (visible ? 1u : 0u) | 0x20u);
      if (first || wasVisible != visible) f |= 0x02;
      // Compared with the stored value, so the flags have to be worked out before the results are
      // written below.
      if (first || opacity != s->opacities[d]) f |= 0x04;
      // Bits 3 and 4 go up together because draw order and render order take the same number here.
      if (first || order != s->renderOrders[d]) f |= 0x18;
      if (first) f |= 0x40;
      s->dynamicFlags[d] = f;
    }
    s->opacities[d] = opacity;
    s->renderOrders[d] = order;
    s->drawOrders[d] = order;
  }
  if (flags) s->updated = 1;
}

}  // namespace

FAKE_EXPORT uint32_t csmGetVersion() { return 0x05000000u; }
FAKE_EXPORT uint32_t csmGetLatestMocVersion() { return 5; }
// Looks only at the magic; whether the rest of the moc holds together is left to
// csmHasMocConsistency.
FAKE_EXPORT uint32_t csmGetMocVersion(const void* address, uint32_t size) {
  if (address == nullptr || size < sizeof(Header)) return 0;
  return std::memcmp(address, fakemoc::kMagic, 4) == 0 ? 5 : 0;
}
FAKE_EXPORT int csmHasMocConsistency(void* address, uint32_t size) { return Valid(address, size) ? 1 : 0; }
FAKE_EXPORT void (*csmGetLogFunction())(const char*) { return g_logFunction; }
FAKE_EXPORT void csmSetLogFunction(void (*handler)(const char*)) { g_logFunction = handler; }

FAKE_EXPORT void* csmReviveMocInPlace(void* address, uint32_t size) {
  // With the base on a 64-byte boundary, the offset alignments checked by Valid hold for the
  // addresses too.
  if (reinterpret_cast<uintptr_t>(address) % 64 != 0) return nullptr;
  // The moc handle is the caller's own block, so nothing is allocated and the caller keeps the
  // ownership.
  return Valid(address, size) ? address : nullptr;
}

FAKE_EXPORT uint32_t csmGetSizeofModel(const void* moc) {
  if (moc == nullptr) return 0;
  // A measuring run. It reads the drawable table, so the moc must already have been revived.
  return static_cast<uint32_t>(LayOut(static_cast<const Header*>(moc), nullptr));
}

FAKE_EXPORT void* csmInitializeModelInPlace(const void* mocAddress, void* address, uint32_t size) {
  // 16 matches the rounding in Layout; offsets on that grid give aligned addresses only from an
  // aligned start.
  if (mocAddress == nullptr || address == nullptr || reinterpret_cast<uintptr_t>(address) % 16 != 0) return nullptr;
  const auto* moc = static_cast<const Header*>(mocAddress);
  if (std::memcmp(moc->magic, fakemoc::kMagic, 4) != 0 || size < LayOut(moc, nullptr)) return nullptr;
  // Must come before LayOut, which writes the state into the same block. It also sets the flags,
  // counters and key arrays to zero.
  std::memset(address, 0, size);
  LayOut(moc, static_cast<uint8_t*>(address));
  ModelState* s = StateOf(address);
  for (int i = 0; i < moc->parameterCount; ++i) {
    const fakemoc::Parameter& p = Parameters(moc)[i];
    s->parameterIds[i] = At<char>(moc, p.idOffset);
    s->parameterMinimums[i] = p.minimum;
    s->parameterMaximums[i] = p.maximum;
    s->parameterDefaults[i] = p.defaultValue;
    // Values begin at the defaults, so every distance is 0 and the first pose is the rest pose.
    s->parameterValues[i] = p.defaultValue;
    s->parameterTypes[i] = p.type;
  }
  for (int i = 0; i < moc->partCount; ++i) {
    const fakemoc::Part& p = Parts(moc)[i];
    s->partIds[i] = At<char>(moc, p.idOffset);
    s->partOpacities[i] = p.opacity;
    s->partParents[i] = p.parent;
  }
  for (int d = 0; d < moc->drawableCount; ++d) {
    const fakemoc::Drawable& drawable = Drawables(moc)[d];
    s->drawableIds[d] = At<char>(moc, drawable.idOffset);
    s->constantFlags[d] = static_cast<uint8_t>(drawable.constantFlags);
    s->textures[d] = drawable.texture;
    s->maskCounts[d] = drawable.maskCount;
    s->masks[d] = At<int>(moc, drawable.masksOffset);
    s->vertexCounts[d] = drawable.vertexCount;
    s->uvs[d] = At<Vec2>(moc, drawable.uvsOffset);
    s->indexCounts[d] = drawable.indexCount;
    s->indices[d] = At<uint16_t>(moc, drawable.indicesOffset);
    std::memcpy(&s->multiplyColors[d], drawable.multiply, sizeof(Vec4));
    std::memcpy(&s->screenColors[d], drawable.screen, sizeof(Vec4));
    s->drawableParents[d] = drawable.parentPart;
  }
  // Positions, opacities and orders can thus be read before any update, while the dynamic flags
  // are still 0.
  Evaluate(s, false);
  return address;
}

FAKE_EXPORT void csmUpdateModel(void* model) {
  ModelState* s = StateOf(model);
  ++s->updateCount;
  Evaluate(s, true);
}

// Copies the numbers from the moc header unchanged; all three output pointers must be valid.
FAKE_EXPORT void csmReadCanvasInfo(const void* model, Vec2* size, Vec2* origin, float* pixelsPerUnit) {
  const Header* moc = StateOf(model)->moc;
  size->X = moc->canvasSize[0];
  size->Y = moc->canvasSize[1];
  origin->X = moc->canvasOrigin[0];
  origin->Y = moc->canvasOrigin[1];
  *pixelsPerUnit = moc->pixelsPerUnit;
}

// The arrays handed out keep their addresses as long as the model lives, so callers may hold on to
// them. Those without const, the parameter values and the part opacities, are the way to write
// input, which takes effect at the next update.
#define FAKE_GETTER(name, type, expression) \
  FAKE_EXPORT type name(const void* model) { return StateOf(model)->expression; }

// The expression is pasted after `StateOf(model)->`, which is why a count can be reached through
// `moc->`.
FAKE_GETTER(csmGetParameterCount, int, moc->parameterCount)
FAKE_GETTER(csmGetParameterIds, const char**, parameterIds)
FAKE_GETTER(csmGetParameterTypes, const int*, parameterTypes)
FAKE_GETTER(csmGetParameterMinimumValues, const float*, parameterMinimums)
FAKE_GETTER(csmGetParameterMaximumValues, const float*, parameterMaximums)
FAKE_GETTER(csmGetParameterDefaultValues, const float*, parameterDefaults)
FAKE_GETTER(csmGetParameterValues, float*, parameterValues)
FAKE_GETTER(csmGetParameterKeyCounts, const int*, keyCounts)
FAKE_GETTER(csmGetParameterKeyValues, const float**, keyValues)
FAKE_GETTER(csmGetPartCount, int, moc->partCount)
FAKE_GETTER(csmGetPartIds, const char**, partIds)
FAKE_GETTER(csmGetPartOpacities, float*, partOpacities)
FAKE_GETTER(csmGetPartParentPartIndices, const int*, partParents)
FAKE_GETTER(csmGetDrawableCount, int, moc->drawableCount)
FAKE_GETTER(csmGetDrawableIds, const char**, drawableIds)
FAKE_GETTER(csmGetDrawableConstantFlags, const uint8_t*, constantFlags)
FAKE_GETTER(csmGetDrawableDynamicFlags, const uint8_t*, dynamicFlags)
FAKE_GETTER(csmGetDrawableTextureIndices, const int*, textures)
FAKE_GETTER(csmGetDrawableDrawOrders, const int*, drawOrders)
FAKE_GETTER(csmGetDrawableRenderOrders, const int*, renderOrders)
FAKE_GETTER(csmGetDrawableOpacities, const float*, opacities)
FAKE_GETTER(csmGetDrawableMaskCounts, const int*, maskCounts)
FAKE_GETTER(csmGetDrawableMasks, const int**, masks)
FAKE_GETTER(csmGetDrawableVertexCounts, const int*, vertexCounts)
FAKE_GETTER(csmGetDrawableVertexPositions, Vec2**, positions)
FAKE_GETTER(csmGetDrawableVertexUvs, const Vec2**, uvs)
FAKE_GETTER(csmGetDrawableIndexCounts, const int*, indexCounts)
FAKE_GETTER(csmGetDrawableIndices, const uint16_t**, indices)
FAKE_GETTER(csmGetDrawableMultiplyColors, const Vec4*, multiplyColors)
#ifndef FAKE_CORE_WITHOUT_SCREEN_COLORS
FAKE_GETTER(csmGetDrawableScreenColors, const Vec4*, screenColors)
#endif
FAKE_GETTER(csmGetDrawableParentPartIndices, const int*, drawableParents)

FAKE_EXPORT void csmResetDrawableDynamicFlags(void* model) {
  ModelState* s = StateOf(model);
  ++s->resetCount;
  // Several resets before an update have the effect of one, though each is counted.
  s->resetQueued = 1;
}

// Test controls.
FAKE_EXPORT uint32_t FakeCore_UpdateCount(const void* model) { return StateOf(model)->updateCount; }
FAKE_EXPORT uint32_t FakeCore_ResetCount(const void* model) { return StateOf(model)->resetCount; }
// Clears bit 5 at once, without waiting for an update as a reset does; the next update raises it
// again. The index is not checked.
FAKE_EXPORT void FakeCore_ClearPositionsChanged(void* model, int drawable) {
  StateOf(model)->dynamicFlags[drawable] &= static_cast<uint8_t>(~0x20u);
}

// The plain-name entry table, for a program that links the fake in and
// registers it with the loader: names[i] and entries[i], count of them.
#define FAKE_ENTRY(name) {#name, reinterpret_cast<void (*)()>(&name)}
namespace {
struct FakeEntry {
  const char* name;
  // Stored under one common function type; it must be cast back to the entry's own type before it
  // is called.
  void (*entry)();
};
// An entry added above has to be added here as well to be found by name. The screen colour entry
// has the same condition as its definition, so a build without it has no such name in the table.
const FakeEntry kFakeEntries[] = {
    FAKE_ENTRY(csmGetVersion), FAKE_ENTRY(csmGetLatestMocVersion), FAKE_ENTRY(csmGetMocVersion),
    FAKE_ENTRY(csmHasMocConsistency), FAKE_ENTRY(csmGetLogFunction), FAKE_ENTRY(csmSetLogFunction),
    FAKE_ENTRY(csmReviveMocInPlace), FAKE_ENTRY(csmGetSizeofModel), FAKE_ENTRY(csmInitializeModelInPlace),
    FAKE_ENTRY(csmUpdateModel), FAKE_ENTRY(csmReadCanvasInfo), FAKE_ENTRY(csmGetParameterCount),
    FAKE_ENTRY(csmGetParameterIds), FAKE_ENTRY(csmGetParameterTypes), FAKE_ENTRY(csmGetParameterMinimumValues),
    FAKE_ENTRY(csmGetParameterMaximumValues), FAKE_ENTRY(csmGetParameterDefaultValues),
    FAKE_ENTRY(csmGetParameterValues), FAKE_ENTRY(csmGetParameterKeyCounts), FAKE_ENTRY(csmGetParameterKeyValues),
    FAKE_ENTRY(csmGetPartCount), FAKE_ENTRY(csmGetPartIds), FAKE_ENTRY(csmGetPartOpacities),
    FAKE_ENTRY(csmGetPartParentPartIndices), FAKE_ENTRY(csmGetDrawableCount), FAKE_ENTRY(csmGetDrawableIds),
    FAKE_ENTRY(csmGetDrawableConstantFlags), FAKE_ENTRY(csmGetDrawableDynamicFlags),
    FAKE_ENTRY(csmGetDrawableTextureIndices), FAKE_ENTRY(csmGetDrawableDrawOrders),
    FAKE_ENTRY(csmGetDrawableRenderOrders), FAKE_ENTRY(csmGetDrawableOpacities), FAKE_ENTRY(csmGetDrawableMaskCounts),
    FAKE_ENTRY(csmGetDrawableMasks), FAKE_ENTRY(csmGetDrawableVertexCounts), FAKE_ENTRY(csmGetDrawableVertexPositions),
    FAKE_ENTRY(csmGetDrawableVertexUvs), FAKE_ENTRY(csmGetDrawableIndexCounts), FAKE_ENTRY(csmGetDrawableIndices),
    FAKE_ENTRY(csmGetDrawableMultiplyColors),
#ifndef FAKE_CORE_WITHOUT_SCREEN_COLORS
    FAKE_ENTRY(csmGetDrawableScreenColors),
#endif
    FAKE_ENTRY(csmGetDrawableParentPartIndices), FAKE_ENTRY(csmResetDrawableDynamicFlags),
};
}  // namespace

// Writes at most `capacity` pairs but returns the full count. A call with capacity 0 touches
// neither array and tells how much room is needed; a result above the capacity means the list was
// cut.
FAKE_EXPORT int FakeCore_EntryTable(const char** names, void (**entries)(), int capacity) {
  int count = static_cast<int>(sizeof kFakeEntries / sizeof kFakeEntries[0]);
  for (int i = 0; i < count && i < capacity; ++i) {
    names[i] = kFakeEntries[i].name;
    entries[i] = kFakeEntries[i].entry;
  }
  return count;
}
