// Korvan: the Live2D Cubism Core's C entry points as this library calls them,
// and the two tables (plain names, stdcall-decorated names) that the binding
// fills when the Core library is loaded. Every call into the Core goes through
// KV_CORE, which takes the plain entry when set and the decorated one else.
#pragma once

#include <cstdint>

// Opaque Core objects: a revived moc and a model, each at its block's address.
struct csmMoc;
struct csmModel;
// Two and four floats as the Core hands them out.
struct csmVector2 {
  float X, Y;
};
struct csmVector4 {
  float X, Y, Z, W;
};
using csmLogFunction = void (*)(const char* message);

// Every entry: name, result, arguments, argument count (the decorated name
// takes 4 bytes per argument: "_csmReadCanvasInfo@16"). Table order.
#define KV_CUBISM_CORE_ENTRIES(X)                                                                        \
  X(csmGetVersion, uint32_t, (void), 0)                                                                  \
  X(csmGetLatestMocVersion, uint32_t, (void), 0)                                                         \
  X(csmGetMocVersion, uint32_t, (const void* address, uint32_t size), 2)                                 \
  X(csmHasMocConsistency, int, (void* address, uint32_t size), 2)                                        \
  X(csmGetLogFunction, csmLogFunction, (void), 0)                                                        \
  X(csmSetLogFunction, void, (csmLogFunction handler), 1)                                                \
  X(csmReviveMocInPlace, csmMoc*, (void* address, uint32_t size), 2)                                     \
  X(csmGetSizeofModel, uint32_t, (const csmMoc* moc), 1)                                                 \
  X(csmInitializeModelInPlace, csmModel*, (const csmMoc* moc, void* address, uint32_t size), 3)          \
  X(csmUpdateModel, void, (csmModel * model), 1)                                                         \
  X(csmReadCanvasInfo, void,                                                                             \
    (const csmModel* model, csmVector2* size, csmVector2* origin, float* pixelsPerUnit), 4)              \
  X(csmGetParameterCount, int, (const csmModel* model), 1)                                               \
  X(csmGetParameterIds, const char**, (const csmModel* model), 1)                                        \
  X(csmGetParameterTypes, const int*, (const csmModel* model), 1)                                        \
  X(csmGetParameterMinimumValues, const float*, (const csmModel* model), 1)                              \
  X(csmGetParameterMaximumValues, const float*, (const csmModel* model), 1)                              \
  X(csmGetParameterDefaultValues, const float*, (const csmModel* model), 1)                              \
  X(csmGetParameterValues, float*, (csmModel * model), 1)                                                \
  X(csmGetParameterKeyCounts, const int*, (const csmModel* model), 1)                                    \
  X(csmGetParameterKeyValues, const float**, (const csmModel* model), 1)                                 \
  X(csmGetPartCount, int, (const csmModel* model), 1)                                                    \
  X(csmGetPartIds, const char**, (const csmModel* model), 1)                                             \
  X(csmGetPartOpacities, float*, (csmModel * model), 1)                                                  \
  X(csmGetPartParentPartIndices, const int*, (const csmModel* model), 1)                                 \
  X(csmGetDrawableCount, int, (const csmModel* model), 1)                                                \
  X(csmGetDrawableIds, const char**, (const csmModel* model), 1)                                         \
  X(csmGetDrawableConstantFlags, const uint8_t*, (const csmModel* model), 1)                             \
  X(csmGetDrawableDynamicFlags, const uint8_t*, (const csmModel* model), 1)                              \
  X(csmGetDrawableTextureIndices, const int*, (const csmModel* model), 1)                                \
  X(csmGetDrawableDrawOrders, const int*, (const csmModel* model), 1)                                    \
  X(csmGetDrawableRenderOrders, const int*, (const csmModel* model), 1)                                  \
  X(csmGetDrawableOpacities, const float*, (const csmModel* model), 1)                                   \
  X(csmGetDrawableMaskCounts, const int*, (const csmModel* model), 1)                                    \
  X(csmGetDrawableMasks, const int**, (const csmModel* model), 1)                                        \
  X(csmGetDrawableVertexCounts, const int*, (const csmModel* model), 1)                                  \
  X(csmGetDrawableVertexPositions, const csmVector2**, (const csmModel* model), 1)                       \
  X(csmGetDrawableVertexUvs, const csmVector2**, (const csmModel* model), 1)                             \
  X(csmGetDrawableIndexCounts, const int*, (const csmModel* model), 1)                                   \
  X(csmGetDrawableIndices, const uint16_t**, (const csmModel* model), 1)                                 \
  X(csmGetDrawableMultiplyColors, const csmVector4*, (const csmModel* model), 1)                         \
  X(csmGetDrawableScreenColors, const csmVector4*, (const csmModel* model), 1)                           \
  X(csmGetDrawableParentPartIndices, const int*, (const csmModel* model), 1)                             \
  X(csmResetDrawableDynamicFlags, void, (csmModel * model), 1)

enum CubismCoreEntry {
#define KV_CORE_ENUM(name, result, arguments, count) kCore_##name,
  KV_CUBISM_CORE_ENTRIES(KV_CORE_ENUM)
#undef KV_CORE_ENUM
  kCubismCoreEntryCount
};
static_assert(kCubismCoreEntryCount == 43, "the Core has 43 entries");

// The function type of each entry: CubismCoreFn_csmUpdateModel and so on.
#define KV_CORE_TYPE(name, result, arguments, count) using CubismCoreFn_##name = result(*) arguments;
KV_CUBISM_CORE_ENTRIES(KV_CORE_TYPE)
#undef KV_CORE_TYPE

// The two tables, in entry order.
struct CubismCoreApiTables {
  void (*plain[kCubismCoreEntryCount])();
  void (*decorated[kCubismCoreEntryCount])();
};
extern CubismCoreApiTables CubismCoreApi;

// The plain name of an entry and its argument count.
const char* CubismCore_EntryName(int entry);
int CubismCore_EntryArgumentCount(int entry);
// The decorated name ("_", the name, "@", 4 bytes per argument) into buffer.
void CubismCore_DecoratedName(int entry, char* buffer, int bufferSize);

inline void (*CubismCore_Entry(int entry))() {
  return CubismCoreApi.plain[entry] != nullptr ? CubismCoreApi.plain[entry] : CubismCoreApi.decorated[entry];
}
#define KV_CORE(name) (reinterpret_cast<CubismCoreFn_##name>(CubismCore_Entry(kCore_##name)))
