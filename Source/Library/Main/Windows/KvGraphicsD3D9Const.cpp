// Korvan: the Direct3D 9 back end's shader constant table. Four parties
// write constants into layers of their own; register by register the
// highest active layer that uses it decides what the device holds, and
// only runs of registers whose value changes hands are sent, one device
// call per run.
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"

// Keeps a block of values per layer for each register kind, an owner map saying which layer
// supplies a register, and a mirror of the values last handed to Send. SetValues and ClearRange
// edit a layer and adjust the owners, SelectLayers rebuilds the owners from the layers' used
// ranges, and all three pass registers on to Send. Send composes from the owners when given no
// values, so the owner map has to be updated before the call. Init has to run first, because a
// zeroed owner would name layer 0.
D3D9ShaderConstantTable D3D9ConstTable;

namespace {

// Both tables are indexed by kind in the order SendToDevice switches on: vertex float, int and
// BOOL, then pixel float, int and BOOL. Sizes are bytes per register: four 4-byte values for float
// and int, one for BOOL.
constexpr int kLimits[KV_D3D9_CONST_KINDS] = {256, 16, 16, 224, 16, 16};
constexpr int kSizes[KV_D3D9_CONST_KINDS] = {16, 16, 4, 16, 16, 4};

bool ValidKind(int kind) { return kind >= 0 && kind < KV_D3D9_CONST_KINDS; }
bool ValidRange(int kind, int first, int count) {
  return ValidKind(kind) && first >= 0 && count >= 0 && first + count <= kLimits[kind];
}

// Kind 2, layer 1 is block 4 * 2 + 1 = 9. The stride must not be smaller than
// KV_D3D9_CONST_LAYERS, or neighbouring kinds would share blocks.
D3D9ConstRanges& Layer(D3D9ShaderConstantTable* t, int kind, int layer) { return t->layers[4 * kind + layer]; }

// The values of [first, first + count) composed from each register's owner
// (zeros where nobody owns it).
void Compose(D3D9ShaderConstantTable* t, int kind, int first, int count, uint8_t* out) {
  const int size = kSizes[kind];
  for (int r = first; r < first + count; ++r) {
    uint8_t owner = t->owner[kind][r];
    uint8_t* to = out + (r - first) * size;
    if (owner == KV_D3D9_CONST_NO_OWNER) {
      std::memset(to, 0, static_cast<size_t>(size));
    } else {
      std::memcpy(to, Layer(t, kind, owner).values + r * size, static_cast<size_t>(size));
    }
  }
}

HRESULT SendToDevice(int kind, int first, const void* values, int count) {
  const UINT f = static_cast<UINT>(first), n = static_cast<UINT>(count);
  switch (kind) {
    case 0: return D3D9Dev_SetVertexShaderConstantF(f, static_cast<const float*>(values), n);
    case 1: return D3D9Dev_SetVertexShaderConstantI(f, static_cast<const int*>(values), n);
    case 2: return D3D9Dev_SetVertexShaderConstantB(f, static_cast<const BOOL*>(values), n);
    case 3: return D3D9Dev_SetPixelShaderConstantF(f, static_cast<const float*>(values), n);
    case 4: return D3D9Dev_SetPixelShaderConstantI(f, static_cast<const int*>(values), n);
    default: return D3D9Dev_SetPixelShaderConstantB(f, static_cast<const BOOL*>(values), n);
  }
}

}  // namespace

int Graphics_D3D9_ConstTable_InitRanges(D3D9ConstRanges* ranges, int registerLimit) {
  std::memset(ranges->pairs, 0, sizeof(ranges->pairs));
  ranges->count = 0;
  ranges->registerLimit = registerLimit;
  return 0;
}

int Graphics_D3D9_ConstTable_Init(D3D9ShaderConstantTable* table) {
  std::memset(table, 0, sizeof(*table));
  // Has to follow the zeroing above, which would otherwise wipe the no-owner marks.
  std::memset(table->owner, KV_D3D9_CONST_NO_OWNER, sizeof(table->owner));
  for (int kind = 0; kind < KV_D3D9_CONST_KINDS; ++kind) {
    for (int layer = 0; layer < KV_D3D9_CONST_LAYERS; ++layer) {
      D3D9ConstRanges& r = Layer(table, kind, layer);
      Graphics_D3D9_ConstTable_InitRanges(&r, kLimits[kind]);
      r.registerSize = kSizes[kind];
    }
    Graphics_D3D9_ConstTable_InitRanges(&table->device[kind], kLimits[kind]);
    table->device[kind].registerSize = kSizes[kind];
  }
  return 0;
}

// Pairs are half-open [lo, hi), sorted and disjoint. Adding [4, 8) to [0, 4) and [8, 12) merges
// all of it into [0, 12), as touching ranges join; removing [4, 8) from [0, 12) leaves [0, 4) and
// [8, 12). An empty range or a negative start changes nothing.
int Graphics_D3D9_ConstTable_UpdateUsedRanges(D3D9ConstRanges* ranges, int add, int first, int count) {
  if (count <= 0 || first < 0) return 0;
  int a = first, b = first + count;
  if (b > KV_D3D9_CONST_REGISTERS) b = KV_D3D9_CONST_REGISTERS;
  if (a >= b) return 0;
  // Built aside because a removal can turn one pair into two, which in place would overwrite pairs
  // not yet read.
  uint16_t out[KV_D3D9_CONST_REGISTERS + 1][2];
  int n = 0;
  auto push = [&](int lo, int hi) {
    if (lo >= hi || n > KV_D3D9_CONST_REGISTERS) return;
    out[n][0] = static_cast<uint16_t>(lo);
    out[n][1] = static_cast<uint16_t>(hi);
    ++n;
  };
  if (add) {
    bool placed = false;
    for (int i = 0; i < ranges->count; ++i) {
      int lo = ranges->pairs[i][0], hi = ranges->pairs[i][1];
      if (hi < a) {
        push(lo, hi);
      } else if (lo > b) {
        if (!placed) push(a, b), placed = true;
        push(lo, hi);
      } else {
        // Overlapping or touching: merge into the new range.
        if (lo < a) a = lo;
        if (hi > b) b = hi;
      }
    }
    if (!placed) push(a, b);
  } else {
    for (int i = 0; i < ranges->count; ++i) {
      int lo = ranges->pairs[i][0], hi = ranges->pairs[i][1];
      if (hi <= a || lo >= b) {
        push(lo, hi);
        continue;
      }
      push(lo, a < lo ? lo : a);  // the part before the removed range
      push(b > hi ? hi : b, hi);  // the part after it
    }
  }
  // Keep the sorted, disjoint form (a push of an empty part is skipped).
  ranges->count = n > KV_D3D9_CONST_REGISTERS ? KV_D3D9_CONST_REGISTERS : n;
  std::memcpy(ranges->pairs, out, sizeof(uint16_t) * 2 * static_cast<size_t>(ranges->count));
  return 0;
}

int Graphics_D3D9_ConstTable_MarkRangesInMap(const D3D9ConstRanges* ranges, uint8_t* map, uint8_t value) {
  for (int i = 0; i < ranges->count; ++i) {
    for (int r = ranges->pairs[i][0]; r < ranges->pairs[i][1]; ++r) map[r] = value;
  }
  return 0;
}

int Graphics_D3D9_ConstTable_Send(D3D9ShaderConstantTable* table, int kind, int first, const void* values, int count) {
  if (DirectX.Device9 == nullptr) return -1;
  if (!ValidRange(kind, first, count)) return 0;
  if (count == 0) return 0;
  const int size = kSizes[kind];
  uint8_t composed[KV_D3D9_CONST_REGISTERS * 16];
  if (values == nullptr) {
    Compose(table, kind, first, count, composed);
    values = composed;
  }
  if (GraphicsSystem.shaderSupport == 1) SendToDevice(kind, first, values, count);
  // The mirror is updated even when shader support is off and nothing was sent. memmove is needed
  // because ResendAll passes the mirror itself as the source.
  std::memmove(table->device[kind].values + first * size, values, static_cast<size_t>(count) * size);
  return 0;
}

int Graphics_D3D9_ConstTable_SetValues(D3D9ShaderConstantTable* table, int kind, int layer, int first,
                                       const void* values, int count, int markUsed) {
  if (!ValidRange(kind, first, count) || layer < 0 || layer >= KV_D3D9_CONST_LAYERS || values == nullptr) return 0;
  if (count == 0) return 0;
  D3D9ConstRanges& block = Layer(table, kind, layer);
  const int size = kSizes[kind];
  // The ranges are what SelectLayers rebuilds owners from, so registers written without markUsed
  // get no owner from this layer at the next change of mask.
  if (markUsed) Graphics_D3D9_ConstTable_UpdateUsedRanges(&block, 1, first, count);
  std::memcpy(block.values + first * size, values, static_cast<size_t>(count) * size);
  const bool active = table->layerActive[layer] != 0;
  bool sharedWithHigher = false;
  for (int r = first; r < first + count; ++r) {
    table->used[kind][layer][r] = 1;
    if (!active) continue;
    uint8_t& owner = table->owner[kind][r];
    if (owner == KV_D3D9_CONST_NO_OWNER || owner <= layer) {
      owner = static_cast<uint8_t>(layer);
    } else {
      sharedWithHigher = true;
    }
  }
  // If a higher layer owns part of the range, the caller's values must not cover it, so Send
  // composes instead. When layer 0 writes registers 0 to 3 and layer 2 owns register 2, the device
  // gets layer 2's value there and the new ones elsewhere.
  if (active) Graphics_D3D9_ConstTable_Send(table, kind, first, sharedWithHigher ? nullptr : values, count);
  return 0;
}

int Graphics_D3D9_ConstTable_ClearRange(D3D9ShaderConstantTable* table, int kind, int layer, int first, int count) {
  if (!ValidRange(kind, first, count) || layer < 0 || layer >= KV_D3D9_CONST_LAYERS) return 0;
  Graphics_D3D9_ConstTable_UpdateUsedRanges(&Layer(table, kind, layer), 0, first, count);
  bool passed = false;
  for (int r = first; r < first + count; ++r) {
    table->used[kind][layer][r] = 0;
    uint8_t& owner = table->owner[kind][r];
    if (owner != layer) continue;
    owner = KV_D3D9_CONST_NO_OWNER;
    for (int below = layer - 1; below >= 0; --below) {
      if (table->used[kind][below][r]) {
        owner = static_cast<uint8_t>(below);
        passed = true;
        break;
      }
    }
  }
  // Nothing is sent when no register found a new owner, and the device keeps its old values.
  // Otherwise the entire range goes out in one call, with zeros where no owner is left.
  if (passed) Graphics_D3D9_ConstTable_Send(table, kind, first, nullptr, count);
  return 0;
}

int Graphics_D3D9_ConstTable_SelectLayers(D3D9ShaderConstantTable* table, int mask) {
  if (DirectX.Device9 == nullptr) return -1;
  if (mask == table->activeMask) return 0;
  table->activeMask = mask;
  for (int layer = 0; layer < KV_D3D9_CONST_LAYERS; ++layer) table->layerActive[layer] = (mask >> layer) & 1;
  for (int kind = 0; kind < KV_D3D9_CONST_KINDS; ++kind) {
    uint8_t next[KV_D3D9_CONST_REGISTERS];
    std::memset(next, KV_D3D9_CONST_NO_OWNER, sizeof(next));
    // Going from low to high lets a higher active layer overwrite the marks of those below it.
    for (int layer = 0; layer < KV_D3D9_CONST_LAYERS; ++layer) {
      if (table->layerActive[layer]) {
        Graphics_D3D9_ConstTable_MarkRangesInMap(&Layer(table, kind, layer), next, static_cast<uint8_t>(layer));
      }
    }
    uint8_t previous[KV_D3D9_CONST_REGISTERS];
    std::memcpy(previous, table->owner[kind], sizeof(previous));
    // The new owners must be in place before the sends below, because Compose reads them from the
    // table.
    std::memcpy(table->owner[kind], next, sizeof(next));
    const int limit = kLimits[kind];
    // Collects neighbouring registers whose owner changed to another layer. If 3, 4, 5 and 9
    // changed, this makes two calls, for 3 with count 3 and for 9 with count 1. Registers that
    // lost their owner are not sent.
    for (int r = 0; r < limit;) {
      if (next[r] == KV_D3D9_CONST_NO_OWNER || next[r] == previous[r]) {
        ++r;
        continue;
      }
      int end = r + 1;
      while (end < limit && next[end] != KV_D3D9_CONST_NO_OWNER && next[end] != previous[end]) ++end;
      Graphics_D3D9_ConstTable_Send(table, kind, r, nullptr, end - r);
      r = end;
    }
  }
  return 0;
}

// Sends the mirror and does not compose from the owners, so registers whose owner has gone get
// their last recorded value back too.
int Graphics_D3D9_ConstTable_ResendAll(D3D9ShaderConstantTable* table) {
  if (DirectX.Device9 == nullptr) return -1;
  for (int kind = 0; kind < KV_D3D9_CONST_KINDS; ++kind) {
    Graphics_D3D9_ConstTable_Send(table, kind, 0, table->device[kind].values, kLimits[kind]);
  }
  return 0;
}
