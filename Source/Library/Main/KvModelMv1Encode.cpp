// Korvan: the value encodings of the MV1 writer: the vertex runs of frames
// (positions, weights, normals), meshes (indices, colours, texture
// coordinates, outline bits) and triangle lists (bones, index tables), and
// the key runs of animation key sets, each with the flags that announce its
// choices. Every run is appended to its area with bounds checks: a run that
// does not fit marks the area short and writes nothing past its end.
#include "KvModelMv1Encode.h"

#include <cmath>
#include <cstring>

namespace {

// Truncation toward zero keeping the low bits of the 32-bit result; a NaN or
// an out-of-range value gives 0.
int32_t EncTrunc(double v) {
  // Written as a negated test so that a NaN, which fails both comparisons, also returns 0. The
  // check has to precede the cast, because converting an out-of-range double to int32_t is
  // undefined.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return int32_t(v);
}

// Keeps the low 8 bits without clamping. Negative codes rely on this to come out in two's
// complement; other callers must bring their value into range first.
void EncU8(Mv1WriteArea* a, uint32_t v) {
  const uint8_t b = uint8_t(v);
  Mv1Area_Put(a, &b, 1);
}
void EncU16(Mv1WriteArea* a, uint32_t v) {
  const uint16_t h = uint16_t(v);
  Mv1Area_Put(a, &h, 2);
}
void EncU32(Mv1WriteArea* a, uint32_t v) { Mv1Area_Put(a, &v, 4); }
void EncF32(Mv1WriteArea* a, float v) { Mv1Area_Put(a, &v, 4); }

// Records are stepped by a byte stride known only at run time, so ordinary array indexing would
// land in the wrong place.
const ModelBasePosition* EncPosition(const ModelBaseFrame* f, int k) {
  return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(f->Positions) +
                                                    size_t(k) * size_t(f->PositionStride));
}
const ModelBaseMeshVertex* EncMeshVertex(const ModelBaseMesh* m, int k) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(m->Vertices) +
                                                      size_t(k) * size_t(m->VertexStride));
}

// Width code of an index below count: 1 byte, 2 16 bits, 3 32 bits.
uint32_t EncIndexWidth(int count) { return count < 256 ? 1 : count < 65536 ? 2 : 3; }
// Takes the codes of EncIndexWidth: 300 entries give code 2 and two bytes per index. Any code
// other than 1 or 2 writes four bytes.
void EncIndex(Mv1WriteArea* a, uint32_t width, uint32_t v) {
  if (width == 1) EncU8(a, v);
  else if (width == 2) EncU16(a, v);
  else EncU32(a, v);
}

constexpr float kEncPi = 3.1415927f, kEncTwoPi = 6.2831855f;

// A minimum and unit pair over [lo, hi] whose codes stay within 0-60000; false
// when the codes cannot describe the range (then the floats are kept).
bool EncKeyHeader(float lo, float hi, uint8_t* minCode, uint8_t* unitCode, float* minimum, float* unit) {
  *minCode = MV1_EncodeKeyMinimum(lo);
  *minimum = AnimKey16_DecodeMin(*minCode);
  // The decoded minimum may differ from lo. If it lay above lo, the smallest values would get
  // negative codes, so the range is refused; the negated form refuses a NaN as well.
  if (!(*minimum <= lo)) return false;
  // Measured from the decoded minimum, since the codes are offsets from it: with lo 1, a decoded
  // minimum of 0.5 and hi 3.5 the span is 3.
  float span = hi - *minimum;
  // A flat range would lead to a unit of almost zero, which the callers divide by.
  if (span < 1e-8f) span = 1.0f;
  *unitCode = MV1_EncodeKeyUnit(span / 60000.0f);
  // 0xFF is the encoder's answer for a unit it can't express.
  if (*unitCode == 0xFF) return false;
  *unit = AnimKey16_DecodeUnit(*unitCode);
  // The callers divide by the unit, so zero, infinity and NaN are turned down.
  return *unit > 0.0f && std::isfinite(*unit);
}

}  // namespace

// Once a run is refused the area stays short and later runs are refused too, even ones that would
// fit, so the data never has a gap. With size 10 and fill 8, a run of 4 is refused and needed
// grows by 4; a following single byte is also refused and adds 1. needed counts refused bytes
// only.
void Mv1Area_Put(Mv1WriteArea* area, const void* data, uint64_t size) {
  // Comparing against the space left avoids an overflow in fill + size. Should fill exceed size,
  // the unsigned subtraction wraps to a huge number, and the last test catches that case.
  if (area->short_ || size > area->size - area->fill || area->fill > area->size) {
    area->short_ = true;
    area->needed += size;
    return;
  }
  std::memcpy(area->data + area->fill, data, size);
  area->fill += size;
}

void Mv1Area_Align4(Mv1WriteArea* area) {
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  // Aligns the offset within the area, not the address. Fill 6 gives 2 bytes; at fill 8 the inner
  // term is 4 and the outer mask makes it 0.
  const uint64_t pad = (4 - (area->fill & 3)) & 3;
  if (pad > 0) Mv1Area_Put(area, zeros, pad);
}

// Writes positions, then bone weights, then normals. The returned flags are needed to read the run
// back, because widths and optional parts aren't marked in the data itself.
uint16_t MV1_WriteFrameVertexRun(Mv1WriteArea* a, const ModelBaseFrame* f, int normals8, int positions16,
                                 int weights8) {
  uint16_t flags = normals8 ? 1 : 2;
  if (positions16) flags |= 4;
  const bool tangents = (f->Flags & 0x10) != 0;
  if (tangents) flags |= 0x40;
  if (f->UseSkinBoneCount == 0) {
    flags |= 8;
  } else {
    // 0xFF ends a short bone list in the narrow form. Up to 255 bones use indices 0 to 254 and
    // leave it free; with 256 the last index would collide with it.
    if (f->UseSkinBoneCount > 255) flags |= 0x10;
    if (!weights8) flags |= 0x20;
  }
  // Without positions nothing at all is written, normals included, and the flags collected so far
  // are dropped.
  if (f->PositionCount <= 0) return 0;

  if (positions16) {
    float mins[3] = {1e12f, 1e12f, 1e12f}, maxs[3] = {-1e12f, -1e12f, -1e12f};
    for (int k = 0; k < f->PositionCount; k++) {
      // Reads x, y and z as an array, which relies on the three floats lying next to each other.
      const float* p = &EncPosition(f, k)->Position.x;
      for (int c = 0; c < 3; c++) {
        if (p[c] < mins[c]) mins[c] = p[c];
        if (p[c] > maxs[c]) maxs[c] = p[c];
      }
    }
    float ranges[3];
    for (int c = 0; c < 3; c++) {
      ranges[c] = maxs[c] - mins[c];
      // Minimum and range alternate per axis, ahead of all codes, and are stored as full floats.
      EncF32(a, mins[c]);
      EncF32(a, ranges[c]);
    }
    for (int k = 0; k < f->PositionCount; k++) {
      const float* p = &EncPosition(f, k)->Position.x;
      // Maps each axis to 0-60000: with minimum -1 and range 4, a coordinate of 1 becomes 2 *
      // 60000 / 4 = 30000. A flat axis writes 0, which avoids dividing zero by zero.
      for (int c = 0; c < 3; c++)
        EncU16(a, ranges[c] == 0.0f ? 0u : uint32_t(EncTrunc(double((p[c] - mins[c]) * 60000.0f / ranges[c]))));
    }
  } else {
    for (int k = 0; k < f->PositionCount; k++) Mv1Area_Put(a, &EncPosition(f, k)->Position, 12);
  }

  if (!(flags & 8)) {
    const bool wideBones = flags & 0x10, wideWeights = flags & 0x20;
    for (int k = 0; k < f->PositionCount; k++) {
      const ModelBaseBoneWeight* w = EncPosition(f, k)->Weights;
      for (int j = 0; j < f->MaxBoneBlendCount; j++) {
        // The end mark is written only when a list is shorter than MaxBoneBlendCount. A full list
        // has none, so a reader must stop at that count by itself.
        if (w[j].Bone == -1) {
          if (wideBones) EncU16(a, 0xFFFF);
          else EncU8(a, 0xFF);
          break;
        }
        if (wideBones) EncU16(a, uint32_t(w[j].Bone));
        else EncU8(a, uint32_t(w[j].Bone));
        int32_t code = EncTrunc(double(w[j].Weight) * (wideWeights ? 65535.0 : 255.0));
        const int32_t top = wideWeights ? 65535 : 255;
        // Clamped before narrowing: a weight of 1.01 gives 257 in the 8-bit form, whose low byte
        // alone would be 1.
        code = code < 0 ? 0 : code > top ? top : code;
        if (wideWeights) EncU16(a, uint32_t(code));
        else EncU8(a, uint32_t(code));
      }
    }
  }

  // With tangents, nine consecutive floats are taken from Normal onwards, so the record has to
  // hold two more vectors directly behind it.
  const int perRecord = tangents ? 9 : 3;
  for (int k = 0; k < f->NormalCount; k++) {
    const float* n = &f->Normals[k].Normal.x;
    for (int c = 0; c < perRecord; c++) {
      // Signed codes for components within -1 to 1: -0.5 gives -63.5, truncated to -63 and stored
      // as 0xC1.
      if (normals8) EncU8(a, uint32_t(EncTrunc(double(n[c]) * 127.0)));
      else EncU16(a, uint32_t(EncTrunc(double(n[c]) * 32767.0)));
    }
  }
  Mv1Area_Align4(a);
  return flags;
}

uint32_t MV1_WriteMeshVertexRun(Mv1WriteArea* a, const ModelBaseMesh* m) {
  const ModelBaseFrame* f = m->Container;
  // Bits 0-1 hold the position index width and bits 2-3 the normal index width, both taken from
  // the frame's counts rather than the indices in use. 300 positions and 200 normals give 0x40 | 2
  // | 1 << 2 = 0x46.
  uint32_t flags = 0x40 | EncIndexWidth(f->PositionCount) | EncIndexWidth(f->NormalCount) << 2;
  const int n = m->VertexCount;
  const int units = m->UVUnitCount;
  // One coordinate outside 0-1, or a NaN, switches the whole mesh to floats, as there is a single
  // flag for all sets.
  bool unitRange = true;
  for (int k = 0; k < n && unitRange; k++)
    for (int s = 0; s < m->UVSetCount && unitRange; s++) {
      // Sets lie units floats apart. Exactly two values are written per set: a missing one becomes
      // 0 and any beyond the second are left out.
      const float* uv = EncMeshVertex(m, k)->UVs + s * units;
      const float u = units > 0 ? uv[0] : 0.0f, v = units > 1 ? uv[1] : 0.0f;
      unitRange = u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f;
    }
  if (unitRange) flags |= 0x10;
  // A single vertex trivially shares its colours. With no vertices this stays false, which keeps
  // the write below from reading vertex 0.
  bool shared = n == 1;
  if (n > 1) {
    shared = true;
    // Comparing neighbours is enough, since equality carries along the chain; the loop ends at the
    // first difference.
    for (int k = 0; k + 1 < n && shared; k++)
      shared = EncMeshVertex(m, k)->DiffuseColor == EncMeshVertex(m, k + 1)->DiffuseColor &&
               EncMeshVertex(m, k)->SpecularColor == EncMeshVertex(m, k + 1)->SpecularColor;
  }
  if (shared) flags |= 0x20;

  // Shared colours stand once, before the indices; separate ones follow after both index runs.
  // Flag 0x20 tells a reader which layout applies.
  if (shared) {
    EncU32(a, EncMeshVertex(m, 0)->DiffuseColor);
    EncU32(a, EncMeshVertex(m, 0)->SpecularColor);
  }
  for (int k = 0; k < n; k++) EncIndex(a, flags & 3, uint32_t(EncMeshVertex(m, k)->PositionIndex));
  for (int k = 0; k < n; k++) EncIndex(a, (flags >> 2) & 3, uint32_t(EncMeshVertex(m, k)->NormalIndex));
  if (!shared)
    for (int k = 0; k < n; k++) {
      EncU32(a, EncMeshVertex(m, k)->DiffuseColor);
      EncU32(a, EncMeshVertex(m, k)->SpecularColor);
    }
  for (int k = 0; k < n; k++)
    for (int s = 0; s < m->UVSetCount; s++) {
      const float* uv = EncMeshVertex(m, k)->UVs + s * units;
      const float u = units > 0 ? uv[0] : 0.0f, v = units > 1 ? uv[1] : 0.0f;
      if (flags & 0x10) {
        EncU16(a, uint32_t(EncTrunc(double(u) * 65535.0)));
        EncU16(a, uint32_t(EncTrunc(double(v) * 65535.0)));
      } else {
        EncF32(a, u);
        EncF32(a, v);
      }
    }
  // One bit per vertex, lowest bit first, set when the outline scale isn't above zero. Ten
  // vertices take two bytes, with vertex 9 in bit 1 of the second; unused bits stay 0.
  for (int k = 0; k < n; k += 8) {
    uint32_t bits = 0;
    for (int b = 0; b < 8 && k + b < n; b++)
      if (!(EncMeshVertex(m, k + b)->OutlineScale > 0.0f)) bits |= 1u << b;
    EncU8(a, bits);
  }
  Mv1Area_Align4(a);
  return flags;
}

uint16_t MV1_WriteTriangleListRun(Mv1WriteArea* a, const ModelBaseTriangleList* l) {
  // The low two bits hold the width of the mesh vertex indices, chosen by the largest value
  // present: 0 up to 255, 1 up to 65535, 2 beyond. Bit 4 separately announces 16-bit entries in
  // the index table.
  uint16_t flags = 0;
  for (int k = 0; k < l->VertexCount; k++) {
    if (l->MeshVertexIndices[k] > 65535) {
      flags = 2;
      break;
    }
    if (l->MeshVertexIndices[k] > 255) flags = 1;
  }
  for (int k = 0; k < l->IndexCount; k++)
    if (l->Indices[k] >= 256) {
      flags |= 4;
      break;
    }
  if (l->VertexType == 1 || l->VertexType == 2) {
    // Counts the bones up to the first -1. Both limits are tested before the element is read, so
    // the scan can't run past the array.
    int used = 0;
    while (used < KV_MODEL_LIST_BONE_MAX && used < l->UseBoneCount && l->UseBone[used] != -1) used++;
    EncU16(a, uint32_t(used));
    for (int k = 0; k < used; k++) EncU16(a, uint32_t(l->UseBone[k]));
  } else if (l->VertexType == 3) {
    EncU16(a, uint32_t(l->MaxBoneBlendCount));
  }
  // Shifts the flag values 0, 1, 2 to the codes 1, 2, 3 that EncIndex expects.
  const uint32_t width = (flags & 3) == 0 ? 1 : (flags & 3) == 1 ? 2 : 3;
  for (int k = 0; k < l->VertexCount; k++) EncIndex(a, width, uint32_t(l->MeshVertexIndices[k]));
  for (int k = 0; k < l->IndexCount; k++) {
    if (flags & 4) EncU16(a, l->Indices[k]);
    else EncU8(a, l->Indices[k]);
  }
  Mv1Area_Align4(a);
  return flags;
}

// Settles every packing choice first, then writes shape index, key count, times and values in that
// order. Packing that can't describe the data falls back to plain floats.
uint16_t MV1_WriteKeySetRun(Mv1WriteArea* a, const ModelBaseAnimKeySet* k, int keys16) {
  const int n = k->KeyCount > 0 ? k->KeyCount : 0;
  const int floats = MV1_KeyValueFloatCount(k->Type);
  const auto* values = static_cast<const float*>(k->KeyValues);
  // Missing values count as zero, so the scans below never touch the null pointer.
  const uint64_t valueCount = values != nullptr ? uint64_t(floats) * uint64_t(n) : 0;

  // Angle ranges of rotation-like sets.
  bool signedRange = false, positiveRange = false;
  if (k->DataType <= 3 && (k->Type == 1 || k->Type == 5)) {
    signedRange = valueCount > 0;
    positiveRange = true;
    for (uint64_t i = 0; i < valueCount; i++) {
      const float v = values[i];
      // Both tests are negated so that a NaN rules out either angle form.
      if (!(v >= -kEncPi && v <= kEncPi)) signedRange = false;
      if (!(v >= 0.0f && double(v) <= double(kEncTwoPi))) positiveRange = false;
    }
    // The 0 to two pi form wins when both fit: 0.5 and 3 use it, -1 and 2 use the signed form, and
    // -1 and 4 fit neither.
    if (positiveRange) signedRange = false;
  }
  const bool angle = signedRange || positiveRange;

  bool packTimes = false, packValues = false, generalValues = false;
  uint8_t timeMin = 0, timeUnit = 0, valueMin = 0, valueUnit = 0;
  float tm = 0, tu = 1, vm = 0, vu = 1;
  if (keys16) {
    if (n == 1) {
      // A single key stores no time, so only its values can be packed, and only as angles, which
      // need no minimum and unit.
      packValues = angle;
    } else {
      if (k->TimeType == 1 && n > 0) {
        float lo = k->KeyTimes[0], hi = k->KeyTimes[0];
        for (int i = 1; i < n; i++) {
          if (k->KeyTimes[i] < lo) lo = k->KeyTimes[i];
          if (k->KeyTimes[i] > hi) hi = k->KeyTimes[i];
        }
        packTimes = EncKeyHeader(lo, hi, &timeMin, &timeUnit, &tm, &tu);
      }
      if (angle) {
        packValues = true;
      } else if ((k->Type == 0 || k->Type == 7 || k->Type == 1 || k->Type == 5) && valueCount > 0) {
        float lo = values[0], hi = values[0];
        for (uint64_t i = 1; i < valueCount; i++) {
          if (values[i] < lo) lo = values[i];
          if (values[i] > hi) hi = values[i];
        }
        // generalValues records that the codes depend on a written minimum and unit, unlike angle
        // codes with their fixed scale.
        packValues = generalValues = EncKeyHeader(lo, hi, &valueMin, &valueUnit, &vm, &vu);
      }
    }
  }

  uint16_t flags = 0;
  if (k->DataType == 18) EncU16(a, uint32_t(k->ShapeIndex));
  // One key is told by the flag alone. Otherwise the count takes 1, 2 or 4 bytes, the last with no
  // flag; zero keys fall in the one-byte case.
  if (n == 1) {
    flags |= 1;
  } else if (n < 256) {
    flags |= 2;
    EncU8(a, uint32_t(n));
  } else if (n < 65536) {
    flags |= 4;
    EncU16(a, uint32_t(n));
  } else {
    EncU32(a, uint32_t(n));
  }
  // Accepts values that survive storage as 16 bits. One slightly below 3 truncates to 2, fails the
  // difference test and stays a float.
  const auto whole = [](float v) { return std::fabs(double(v) - double(EncTrunc(v))) < 1e-6 && v >= 0.0f && v <= 65535.0f; };
  if (n != 1) {
    if (k->TimeType == 0) {
      flags |= 8;
      // A start time of about zero takes no bytes at all, only the flag. The unit time has no such
      // shortcut.
      if (k->StartTime > -1e-6f && k->StartTime < 1e-6f) {
        flags |= 0x20;
      } else if (whole(k->StartTime)) {
        flags |= 0x10;
        EncU16(a, uint32_t(EncTrunc(k->StartTime)));
      } else {
        EncF32(a, k->StartTime);
      }
      if (whole(k->UnitTime)) {
        flags |= 0x40;
        EncU16(a, uint32_t(EncTrunc(k->UnitTime)));
      } else {
        EncF32(a, k->UnitTime);
      }
    } else if (packTimes) {
      flags |= 0x80;
      EncU8(a, timeMin);
      EncU8(a, timeUnit);
      // Uses the decoded minimum and unit, the values a reader will get from the two header bytes,
      // not the original range.
      for (int i = 0; i < n; i++) EncU16(a, uint32_t(EncTrunc(double((k->KeyTimes[i] - tm) / tu))));
    } else {
      for (int i = 0; i < n; i++) EncF32(a, k->KeyTimes[i]);
    }
  }
  if (packValues && floats > 0) {
    flags |= 0x100;
    if (generalValues) {
      EncU8(a, valueMin);
      EncU8(a, valueUnit);
      for (uint64_t i = 0; i < valueCount; i++) EncU16(a, uint32_t(EncTrunc(double((values[i] - vm) / vu))));
    } else {
      flags |= signedRange ? 0x200 : 0x400;
      for (uint64_t i = 0; i < valueCount; i++) {
        const float v = values[i];
        int32_t code = signedRange ? EncTrunc(double((v + kEncPi) * 65535.0f / kEncTwoPi))
                                   : EncTrunc(double(v * 65535.0f / kEncTwoPi));
        // Decodes the code again as a check. One step is only about 0.0001, so truncation can't
        // explain a gap above 0.5; such a code is moved to the end of the range nearer the value.
        const float back = float(code) / 65535.0f * kEncTwoPi - (signedRange ? kEncPi : 0.0f);
        if (v - back > 0.5f) code = 65535;
        if (back - v > 0.5f) code = 0;
        EncU16(a, uint32_t(code) & 0xFFFF);
      }
    }
  } else if (values != nullptr) {
    Mv1Area_Put(a, values, 4 * valueCount);
  }
  Mv1Area_Align4(a);
  return flags;
}
