// Korvan: the MV1 reader. An MV1 file is "MV11" and one LZ stream whose
// unpacked bytes form the image (offset N of the image is unpacked byte
// N - 4). The reader checks the whole image before it builds anything it
// could overrun: record chains walked exactly as counted, every reference
// resolved to a record of its chain, every index against its array, every
// string terminated inside the string block, every packed array inside the
// image. A damaged image gives -1 and leaves nothing behind.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KvASyncLoad.h"
#include "KvArchive_Codec.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelTestHooks.h"

namespace {

// Sizes in bytes of the stored records. A record is checked to lie whole inside the image before
// its fields are used, so a field offset read further down has to stay below the size given here.
// The records built in memory have other sizes and are measured with sizeof.
constexpr uint32_t kHeaderSize = 432;
constexpr uint32_t kFrameSize = 276, kMaterialSize = 728, kMaterialExtraSize = 56, kLightSize = 108;
constexpr uint32_t kTextureSize = 68, kMeshSize = 108, kSkinBoneSize = 84, kListSize = 36;
constexpr uint32_t kShapeBlockSize = 96, kShapeSize = 60, kShapeMeshSize = 60, kShapeVertexSize = 28;
constexpr uint32_t kPhysicsBlockSize = 52, kBodySize = 128, kJointSize = 152, kAnimSetSize = 60;
// Lower limits, not exact sizes: key sets and animations lie in plain arrays whose stride is
// stored in the header, and a stride larger than these is accepted and stepped over.
constexpr uint32_t kKeySetMinSize = 8, kAnimMinSize = 28;

// Bounds-checked little-endian reads of the image: a read outside it gives
// 0 and marks the image damaged.
struct Image {
  // The image is borrowed: nothing here frees it, and the functions that start a load release it
  // after the reader has returned.
  const uint8_t* data;
  uint64_t size;
  bool bad = false;

  // The readers run per vertex over large arrays: keep them inline.
#define KV_MV1_INLINE inline __attribute__((always_inline))
  KV_MV1_INLINE bool Has(uint64_t offset, uint64_t length) const {
    // Offsets below 4 lie in the magic, so a stored offset of 0 can stand for "none" and fails
    // when it is read by mistake. Comparing length with size - offset, after offset <= size is
    // known, keeps the sum from wrapping. With size 1000, offset 996 and length 4 pass, while
    // offset 997 and length 4 do not.
    return offset >= 4 && offset <= size && length <= size - offset;
  }
  // The mark is sticky: once one read has failed, later reads give 0 too, even at good offsets.
  // Callers can therefore read a group of fields and test bad once afterwards, as long as the
  // values are not used as an index or a size before that test.
  KV_MV1_INLINE bool Check(uint64_t offset, uint64_t length) {
    if (!Has(offset, length)) bad = true;
    return !bad;
  }
  KV_MV1_INLINE uint8_t U8(uint64_t o) { return Check(o, 1) ? data[o] : 0; }
  KV_MV1_INLINE uint16_t U16(uint64_t o) {
    if (!Check(o, 2)) return 0;
    return uint16_t(data[o] | data[o + 1] << 8);
  }
  KV_MV1_INLINE uint32_t U32(uint64_t o) {
    if (!Check(o, 4)) return 0;
    return uint32_t(data[o]) | uint32_t(data[o + 1]) << 8 | uint32_t(data[o + 2]) << 16 | uint32_t(data[o + 3]) << 24;
  }
  KV_MV1_INLINE int32_t I32(uint64_t o) { return int32_t(U32(o)); }
  KV_MV1_INLINE float F32(uint64_t o) {
    uint32_t bits = U32(o);
    float f;
    // The bits are copied instead of casting the pointer, which respects the aliasing rules and
    // keeps the stored pattern exactly, NaN included.
    std::memcpy(&f, &bits, 4);
    return f;
  }
  KV_MV1_INLINE Vector3F Vec3(uint64_t o) { return Vector3F{F32(o), F32(o + 4), F32(o + 8)}; }
#undef KV_MV1_INLINE
};

// x / 255 and x / 127 (signed) for every byte, as the division gives them.
struct ByteQuotients {
  // Both tables are indexed by the raw byte. For normals the byte is taken as signed: 0x7F gives
  // 1, 0x81 gives -1 and 0x80 gives -128 / 127, slightly below -1.
  float unit[256], normal[256];
  ByteQuotients() {
    for (int i = 0; i < 256; i++) {
      unit[i] = float(i) / 255.0f;
      normal[i] = float(int8_t(uint8_t(i))) / 127.0f;
    }
  }
};
const ByteQuotients kByteQuotients;

inline __attribute__((always_inline)) uint16_t Mv1RawU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline __attribute__((always_inline)) uint32_t Mv1RawU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// x / 65535 for a 16-bit x and s / 32767 for a signed 16-bit s, as the
// float division gives them: the product by the double reciprocal rounds to
// the same float (a quotient of such numbers lies too far from a midpoint
// between floats for the product's error to reach it; checked for every x).
inline __attribute__((always_inline)) float Mv1Unit16(uint32_t x) { return float(double(x) * (1.0 / 65535.0)); }
inline __attribute__((always_inline)) float Mv1Signed16(int16_t s) { return float(double(s) * (1.0 / 32767.0)); }

// Entry k of a packed array of numbers of the given width code (1: bytes,
// 2: 16 bits, 3: 32 bits; 0: no array, every entry 0).
inline __attribute__((always_inline)) uint32_t Mv1RawNumber(const uint8_t* raw, int width, uint64_t at, int k) {
  // Nothing is checked here, so the caller must have tested the array of the chosen width against
  // the image. Width 0 touches no memory, and the 0 it gives still has to pass the caller's limit
  // test like a stored number.
  switch (width) {
    case 1: return raw[at + k];
    case 2: return Mv1RawU16(raw + at + 2 * uint64_t(k));
    case 3: return Mv1RawU32(raw + at + 4 * uint64_t(k));
    default: return 0;
  }
}

// Byte sources for the weight lists: unchecked where the whole list is known
// to lie inside the image, checked near its end.
struct Mv1RawBytes {
  const uint8_t* data;
  uint32_t U8(uint64_t o) const { return data[o]; }
  uint32_t U16(uint64_t o) const { return Mv1RawU16(data + o); }
};
struct Mv1CheckedBytes {
  // Held by reference so that a read past the end marks the reader's own image as damaged; a copy
  // would lose the mark.
  Image& im;
  uint32_t U8(uint64_t o) const { return im.U8(o); }
  uint32_t U16(uint64_t o) const { return im.U16(o); }
};

// One position's weight list at d (advanced past it): (bone, weight) pairs
// up to the -1 end mark, the deficit of the sum added to the last weight.
// False for a bone outside the frame's used bones.
template <bool wideBones, bool wideWeights, class Bytes>
inline __attribute__((always_inline)) bool Mv1DecodeWeights(const Bytes& in, uint64_t& d, ModelBaseBoneWeight* w,
                                                            int maxBlend, int32_t usedBones) {
  float sum = 0.0f;
  int read = 0;
  for (int j = 0; j < maxBlend; j++) {
    uint32_t bone = wideBones ? in.U16(d) : in.U8(d);
    d += wideBones ? 2 : 1;
    // The end mark is the largest value of the bone width, so it has to be tested before the range
    // check below. It has no weight after it, which is why d moves past the bone number alone. The
    // marked entry gets bone -1 and the entries behind it get bone 0 with weight 0, so the whole
    // list is written.
    if (bone == (wideBones ? 0xFFFFu : 0xFFu)) {
      w[j].Bone = -1;
      w[j].Weight = 0.0f;
      for (int rest = j + 1; rest < maxBlend; rest++) w[rest] = ModelBaseBoneWeight{0, 0.0f};
      break;
    }
    if (int32_t(bone) >= usedBones) return false;
    uint32_t raw = wideWeights ? in.U16(d) : in.U8(d);
    d += wideWeights ? 2 : 1;
    w[j].Bone = int32_t(bone);
    // The largest raw value gives exactly 1 in both widths. Byte weights come from the table,
    // 16-bit ones from the product.
    w[j].Weight = !wideWeights ? kByteQuotients.unit[raw] : raw == 0xFFFFu ? 1.0f : Mv1Unit16(raw);
    sum += w[j].Weight;
    read++;
  }
  // Below a sum of 1, 1 - sum is above 0; weights are never -0, so adding a
  // zero deficit leaves the last weight as it is (no branch on the sum).
  float deficit = 1.0f - sum;
  deficit = deficit > 0.0f ? deficit : 0.0f;
  // Rounding can leave a sum below 1. Two byte weights of 127 give 254 / 255, and the missing 1 /
  // 255 goes to the second of them. A sum above 1 is left as it is, and a list that starts with
  // the end mark has no weight to correct.
  if (read > 0) w[read - 1].Weight += deficit;
  return true;
}

// The weight lists of positions [first, end) of a frame, from d (advanced
// past them).
// With kBlend above 0 the frame's blend count is known to be kBlend, and the
// lists inside the image are decoded with the pair loop unrolled.
template <bool wideBones, bool wideWeights, int kBlend>
bool Mv1DecodeFrameWeightsOf(Image& im, uint64_t& d, const ModelBaseFrame& f, int first, int end) {
  // A kBlend of 0 means that the count is taken from the frame at run time. For the other values
  // the caller must have matched kBlend to MaxBoneBlendCount, since it decides both how much is
  // read and how much of the record is written.
  const int blend = kBlend > 0 ? kBlend : f.MaxBoneBlendCount;
  // A full list takes this many bytes; a list ended early takes fewer.
  const uint64_t fullList = uint64_t(blend) * ((wideBones ? 2 : 1) + (wideWeights ? 2 : 1));
  // The weight stores may alias the frame record: its fields are read once.
  const size_t stride = size_t(f.PositionStride);
  const int32_t usedBones = f.UseSkinBoneCount, maxBlend = f.MaxBoneBlendCount;
  auto* position = reinterpret_cast<uint8_t*>(f.Positions) + size_t(first) * stride;
  uint64_t at = d;  // kept in a register; d is written back at the end
  for (int k = first; k < end; k++, position += stride) {
    auto* w = reinterpret_cast<ModelBasePosition*>(position)->Weights;
    if constexpr (!wideBones && !wideWeights && kBlend == 4) {
      // The usual list: four (bone, weight) byte pairs, no end mark, every
      // bone in range, read as one word. Any other list takes the general
      // decoding below, which gives the same values.
      if (im.Has(at, 8)) {
        uint64_t x;
        std::memcpy(&x, im.data + at, 8);
        // In the little-endian word the bones sit in bytes 0, 2, 4 and 6 and the weights in bytes
        // 1, 3, 5 and 7. The bytes 02 80 05 7F 00 00 00 00 give bone 2 with 128 / 255, bone 5 with
        // 127 / 255 and two pairs of bone 0 with weight 0.
        const uint32_t b0 = uint32_t(x) & 0xFF, b1 = uint32_t(x >> 16) & 0xFF;
        const uint32_t b2 = uint32_t(x >> 32) & 0xFF, b3 = uint32_t(x >> 48) & 0xFF;
        const uint32_t top = (b0 > b1 ? b0 : b1) > (b2 > b3 ? b2 : b3) ? (b0 > b1 ? b0 : b1) : (b2 > b3 ? b2 : b3);
        // One comparison of the largest bone covers the four. The test for 0xFF cannot be dropped:
        // a frame with 300 used bones would let 255 through the range check, although it is the
        // end mark here.
        if (top != 0xFF && int32_t(top) < usedBones) {
          const float* unit = kByteQuotients.unit;
          const float f0 = unit[uint32_t(x >> 8) & 0xFF], f1 = unit[uint32_t(x >> 24) & 0xFF];
          const float f2 = unit[uint32_t(x >> 40) & 0xFF], f3 = unit[uint32_t(x >> 56)];
          // The additions run in list order, one at a time, as in the general decoder. Float
          // addition depends on the order, so summing in pairs could give a different deficit from
          // the general path.
          float sum = 0.0f;
          sum += f0;
          sum += f1;
          sum += f2;
          sum += f3;
          float deficit = 1.0f - sum;
          deficit = deficit > 0.0f ? deficit : 0.0f;
          w[0] = ModelBaseBoneWeight{int32_t(b0), f0};
          w[1] = ModelBaseBoneWeight{int32_t(b1), f1};
          w[2] = ModelBaseBoneWeight{int32_t(b2), f2};
          // Four pairs were read, so the deficit belongs to the fourth, even when its own weight
          // is 0.
          w[3] = ModelBaseBoneWeight{int32_t(b3), f3 + deficit};
          at += 8;
          continue;
        }
      }
    }
    // The test uses the longest form a list can have. A list near the end of the image may be
    // shorter than that and still be valid, so it is decoded with checked reads instead of being
    // refused.
    const bool ok = im.Has(at, fullList)
                        ? Mv1DecodeWeights<wideBones, wideWeights>(Mv1RawBytes{im.data}, at, w, blend, usedBones)
                        : Mv1DecodeWeights<wideBones, wideWeights>(Mv1CheckedBytes{im}, at, w, maxBlend, usedBones);
    // A bone out of range comes back as false, an overrun of the checked reads as the mark on the
    // image; both end the load.
    if (!ok || im.bad) {
      d = at;
      return false;
    }
  }
  d = at;
  return true;
}

template <bool wideBones, bool wideWeights>
bool Mv1DecodeFrameWeights(Image& im, uint64_t& d, const ModelBaseFrame& f, int first, int end) {
  // Blend counts 4 and 8 get loops of fixed length; the others, 0 included, share the version that
  // reads the count from the frame. With a count of 0 nothing is read and d stays where it was.
  switch (f.MaxBoneBlendCount) {
    case 4: return Mv1DecodeFrameWeightsOf<wideBones, wideWeights, 4>(im, d, f, first, end);
    case 8: return Mv1DecodeFrameWeightsOf<wideBones, wideWeights, 8>(im, d, f, first, end);
    default: return Mv1DecodeFrameWeightsOf<wideBones, wideWeights, 0>(im, d, f, first, end);
  }
}

// One kind of chained record: the offsets in chain order.
struct Chain {
  std::vector<uint32_t> offsets;
  // Records that carry a name keep it at +8 and their index at +12; those without a name (meshes,
  // skin bones, triangle lists, shape meshes) keep the index at +8.
  uint32_t indexAt = 12;  // where a record keeps its own index
  // The index of the record at the offset; -1 (and damaged) when the offset
  // is not one of the chain's records. 0 gives -1 without damage when allowed.
  int Resolve(Image& im, uint32_t offset, bool allowNone) const {
    if (offset == 0 && allowNone) return -1;
    // The record is asked for its own index, and the chain then has to hold this very offset at
    // that index. That needs no search, and an offset into the middle of a record or into a record
    // of another kind is refused even if the number found there looks plausible.
    int32_t index = im.I32(uint64_t(offset) + indexAt);
    if (im.bad || index < 0 || size_t(index) >= offsets.size() || offsets[index] != offset) {
      im.bad = true;
      return -1;
    }
    return index;
  }
};

// Walks count records from first along the +4 links: each record inside the
// image, the last one ending the chain, each keeping its chain position as
// its own index.
bool WalkChain(Image& im, int32_t count, uint32_t first, uint32_t recordSize, uint32_t indexAt, Chain* out) {
  out->indexAt = indexAt;
  // The product bounds count by what the image could hold before reserve is called, so a damaged
  // count cannot cause a huge allocation. Records of 276 bytes in an image of 10000 bytes allow at
  // most 36.
  if (count < 0 || uint64_t(count) * recordSize > im.size) return false;
  out->offsets.reserve(count);
  uint32_t at = first;
  for (int32_t i = 0; i < count; i++) {
    if (!im.Has(at, recordSize)) return false;
    // Asking for index i at step i also stops loops in the links: a record reached a second time
    // would have to hold two different indices.
    if (im.I32(uint64_t(at) + indexAt) != i) return false;
    out->offsets.push_back(at);
    at = im.U32(uint64_t(at) + 4);
  }
  // The last link must be 0. With a count of 0 the first offset is not looked at.
  return count == 0 || at == 0;
}

// A run [first, first + count) of records of a chain, given by the offset of
// its first record; -1 for an empty run.
int ResolveRun(Image& im, const Chain& chain, uint32_t first, int32_t count) {
  if (count < 0) {
    im.bad = true;
    return -1;
  }
  // An empty run gives -1 without marking damage, so callers test the index for a null pointer and
  // leave real errors to the mark.
  if (count == 0) return -1;
  int index = chain.Resolve(im, first, false);
  // Being consecutive in the chain is enough for a run, because the built structs lie in chain
  // order; the records need not be neighbours in the image.
  if (index < 0 || uint64_t(index) + count > chain.offsets.size()) {
    im.bad = true;
    return -1;
  }
  return index;
}

// A run inside a contiguous array of fixed-size entries at arrayOffset (an
// array of entries without size holds none).
int ResolveArrayRun(Image& im, uint32_t offset, uint32_t arrayOffset, uint32_t entrySize, int64_t entryCount,
                    int64_t runCount) {
  // The order of the tests matters: entrySize is known to be nonzero before the remainder is
  // taken, and offset is known not to lie below the array before the unsigned subtraction.
  if (runCount < 0 || entrySize == 0 || offset < arrayOffset || (offset - arrayOffset) % entrySize != 0) {
    im.bad = true;
    return -1;
  }
  // An array at 1000 with entries of 8 bytes turns offset 1024 into index 3. The sum with runCount
  // is done in 64 bits and may equal entryCount, so a run can end exactly at the end of the array.
  int64_t index = (offset - arrayOffset) / entrySize;
  if (index + runCount > entryCount) {
    im.bad = true;
    return -1;
  }
  return int(index);
}

// Rounds up to a multiple of a, which must be a power of two for the mask to work: Align(13, 4) is
// 16 & ~3 = 16, and Align(16, 4) stays 16.
uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// The block layout of the base's data buffer.
struct Layout {
  uint64_t size = 0;
  uint64_t Take(uint64_t bytes, uint64_t align = 8) {
    size = Align(size, align);
    uint64_t at = size;
    size += bytes;
    return at;
  }
};

}  // namespace

// Floats per key for a key type. Both the sizing and the decoding of key sets use this count, so a
// change here moves both together.
int MV1_KeyValueFloatCount(int keyType) {
  switch (keyType) {
    case 0:
    case 7: return 4;
    case 1: return 3;
    case 2: return 12;
    case 5: return 1;
    default: return 0;  // 3, 4 and 6 carry no values
  }
}

namespace {

bool KeyTypeKnown(int type) { return type >= 0 && type <= 7; }

// Where one key set's data lie and what they decode to.
struct KeySetPlan {
  uint8_t type = 0, dataType = 0;
  uint16_t flags = 0;
  int32_t shape = 0;
  uint32_t count = 0;
  uint64_t timeAt = 0;   // image offset of the time fields
  uint64_t valueAt = 0;  // image offset of the values (the value header first when there is one)
  bool values = false;   // values to decode
  uint64_t decodedBytes = 0;
};

// Reads a key set's layout and checks that its data lie inside the image.
bool PlanKeySet(Image& im, uint32_t record, KeySetPlan* plan) {
  plan->type = im.U8(record);
  plan->dataType = im.U8(uint64_t(record) + 1);
  plan->flags = im.U16(uint64_t(record) + 2);
  uint64_t at = im.U32(uint64_t(record) + 4);
  if (im.bad || !KeyTypeKnown(plan->type)) return false;
  const uint16_t f = plan->flags;
  if (plan->dataType == 18) {
    plan->shape = im.U16(at);
    at += 2;
  }
  // Flag 1 stands for a single key: neither a count nor times are stored. Otherwise the count
  // takes 1, 2 or 4 bytes, the first flag that is set deciding.
  if (f & 1) {
    plan->count = 1;
  } else if (f & 2) {
    plan->count = im.U8(at);
    at += 1;
  } else if (f & 4) {
    plan->count = im.U16(at);
    at += 2;
  } else {
    plan->count = im.U32(at);
    at += 4;
  }
  // The count ends up in a signed 32-bit field.
  if (plan->count > 0x7FFFFFFF) return false;
  plan->timeAt = at;
  uint64_t timeBytes = 0;
  if (!(f & 1)) {
    // Evenly spaced keys store a start and a step instead of a list. The start takes 2 bytes, none
    // (then it is 0) or 4, the step 2 or 4. They go into fields of the set, so nothing is added to
    // decodedBytes.
    if (f & 8) {
      timeBytes += (f & 0x10) ? 2 : (f & 0x20) ? 0 : 4;
      timeBytes += (f & 0x40) ? 2 : 4;
    } else {
      // Packed times are 2 bytes for offset and scale and then 16 bits a key. Both forms decode to
      // one float a key.
      timeBytes = (f & 0x80) ? 2 + 2 * uint64_t(plan->count) : 4 * uint64_t(plan->count);
      plan->decodedBytes += 4 * uint64_t(plan->count);
    }
  }
  at += timeBytes;
  plan->valueAt = at;
  const int floats = MV1_KeyValueFloatCount(plan->type);
  // Compressed matrices are never written: such a set gets no keys.
  plan->values = floats > 0 && !(plan->type == 2 && (f & 0x100));
  if (plan->values) {
    // Packed values begin with the same 2-byte header, except for the two forms with a fixed angle
    // range (0x200 and 0x400), which need none.
    uint64_t valueBytes = (f & 0x100) ? ((f & 0x600) ? 0 : 2) + 2 * uint64_t(floats) * plan->count
                                      : 4 * uint64_t(floats) * plan->count;
    if (!im.Has(at, valueBytes)) return false;
    plan->decodedBytes += 4 * uint64_t(floats) * plan->count;
  } else if (floats > 0) {
    // Clearing the count and the bytes together keeps the plan consistent: the decoder then takes
    // nothing from the key area and the set ends up with 0 keys.
    plan->count = 0;
    plan->decodedBytes = 0;
  }
  if (timeBytes > 0 && !im.Has(plan->timeAt, timeBytes)) return false;
  return !im.bad;
}

// Decodes a planned key set into the key data area at fill.
void DecodeKeySet(Image& im, const KeySetPlan& plan, ModelBaseAnimKeySet* set, uint8_t* keyData, int32_t* fill,
                  int ignoreScale) {
  // The branches on the flags repeat those of PlanKeySet and have to stay in step with them. fill
  // moves on by the planned bytes, from one set to the next, inside one shared area. Fields left
  // unset, such as KeyTimes for evenly spaced keys, keep the zero of the cleared buffer.
  const uint16_t f = plan.flags;
  set->Type = plan.type;
  set->DataType = plan.dataType;
  set->ShapeIndex = plan.dataType == 18 ? plan.shape : 0;
  set->KeyCount = int32_t(plan.count);
  if (f & 1) {
    set->TimeType = 0;
    set->UnitTime = 1.0f;
    set->StartTime = 0.0f;
  } else if (f & 8) {
    uint64_t at = plan.timeAt;
    set->TimeType = 0;
    if (f & 0x10) {
      set->StartTime = float(im.U16(at));
      at += 2;
    } else if (f & 0x20) {
      set->StartTime = 0.0f;
    } else {
      set->StartTime = im.F32(at);
      at += 4;
    }
    set->UnitTime = (f & 0x40) ? float(im.U16(at)) : im.F32(at);
  } else {
    set->TimeType = 1;
    auto* times = reinterpret_cast<float*>(keyData + *fill);
    *fill += int32_t(4 * plan.count);
    if (f & 0x80) {
      const float offset = AnimKey16_DecodeMin(im.U8(plan.timeAt)), scale = AnimKey16_DecodeUnit(im.U8(plan.timeAt + 1));
      // A raw 16-bit time times the scale plus the offset. The two header bytes go through the
      // AnimKey16 decoders first, and the numbers start 2 bytes further on.
      for (uint32_t i = 0; i < plan.count; i++) times[i] = float(im.U16(plan.timeAt + 2 + 2 * i)) * scale + offset;
    } else {
      for (uint32_t i = 0; i < plan.count; i++) times[i] = im.F32(plan.timeAt + 4 * i);
    }
    set->KeyTimes = times;
  }
  set->KeyValues = nullptr;
  if (plan.values) {
    const uint64_t floats = uint64_t(MV1_KeyValueFloatCount(plan.type)) * plan.count;
    auto* values = reinterpret_cast<float*>(keyData + *fill);
    *fill += int32_t(4 * floats);
    uint64_t at = plan.valueAt;
    if (f & 0x100) {
      constexpr float kTwoPi = 6.2831855f, kPi = 3.1415927f;
      if (f & 0x200) {
        // Angles over a full turn, centred on zero: raw 0 gives -pi and 65535 gives pi. The form
        // below covers the same span starting at 0.
        for (uint64_t i = 0; i < floats; i++) values[i] = float(im.U16(at + 2 * i)) * kTwoPi / 65535.0f - kPi;
      } else if (f & 0x400) {
        for (uint64_t i = 0; i < floats; i++) values[i] = float(im.U16(at + 2 * i)) * kTwoPi / 65535.0f;
      } else {
        const float offset = AnimKey16_DecodeMin(im.U8(at)), scale = AnimKey16_DecodeUnit(im.U8(at + 1));
        for (uint64_t i = 0; i < floats; i++) values[i] = float(im.U16(at + 2 + 2 * i)) * scale + offset;
      }
    } else {
      for (uint64_t i = 0; i < floats; i++) values[i] = im.F32(at + 4 * i);
    }
    set->KeyValues = values;
  }
  // The keys are decoded all the same, so that fill keeps to the plan; just the count is cleared,
  // which leaves a set of the types 5 to 8 without keys when scaling is to be ignored.
  if (ignoreScale && plan.dataType >= 5 && plan.dataType <= 8) set->KeyCount = 0;
}

// Bytes of the text with its terminator. A null text counts as an empty one and gives 2, so the
// block reserved for it still holds a terminator.
uint64_t WideBytes(const WCHAR* text) {
  uint64_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) n++;
  return 2 * (n + 1);
}

}  // namespace

// ---------------------------------------------------------------- the reader

namespace {

// The state of one load. Build fills the base behind handle from im, and Run decides what happens
// to the handle afterwards. The chains, the string block and the fill positions are shared by the
// steps of Build, so a Reader serves a single load.
struct Reader {
  const ModelLoadSource* source;
  int async;
  Image im;
  ModelBaseHandleData* base = nullptr;
  int handle = -1;

  Chain frames, materials, textures, meshes, lights, skinBones, lists, shapes, shapeMeshes, bodies, joints, animSets;
  uint32_t stringBlock = 0, stringBlockSize = 0;
  int stringEncodingUtf8 = 1;
  uint64_t wideCapacity = 0;
  bool missingNormals = false;

  // Gives Build a uniform way out. Nothing is released here: Run does that for every failure, from
  // the handle alone.
  bool Fail() { return false; }

  // Names already placed, by their offset: records that share a name share
  // its converted text.
  std::unordered_map<uint32_t, std::pair<char*, WCHAR*>> placed;

  // Places one name: narrow and wide pointers into the base's string buffers.
  bool ReadString(uint32_t offset, char** outA, WCHAR** outW) {
    // Without this lookup a name used by many records would be converted once per use, and the
    // string buffers, which are sized from the block, could run out.
    auto known = placed.find(offset);
    if (known != placed.end()) {
      *outA = known->second.first;
      *outW = known->second.second;
      return true;
    }
    if (!PlaceString(offset, outA, outW)) return false;
    // Stored after a successful placing, so a failed conversion leaves no entry with stale
    // pointers.
    placed.emplace(offset, std::make_pair(*outA, *outW));
    return true;
  }

  bool PlaceString(uint32_t offset, char** outA, WCHAR** outW) {
    if (offset >= stringBlockSize) return false;
    const uint8_t* block = im.data + stringBlock;
    // The conversions below are given -1 instead of a length, so the terminator has to be found
    // inside the block beforehand.
    if (std::memchr(block + offset, 0, stringBlockSize - offset) == nullptr) return false;
    const TextEncodingId wide = GetWideEncoding();
    auto* wideOut = reinterpret_cast<uint8_t*>(base->StringBufferW) + base->StringFillW;
    const uint64_t wideRoom = wideCapacity - base->StringFillW;
    // Shift-JIS names stay where they are: Build has copied the whole block to the narrow buffer,
    // so the stored offset is also the offset there and just the wide form has to be made.
    if (!stringEncodingUtf8) {
      *outA = base->StringBufferA + offset;
      int64_t written = Text_Convert(block + offset, -1, KV_ENCODING_SHIFTJIS, wideOut, wideRoom, wide);
      if (written <= 0) return false;
      *outW = reinterpret_cast<WCHAR*>(wideOut);
      // Rounded up to 2 so that the next wide text starts on a whole unit.
      base->StringFillW += int32_t(Align(written, 2));
      return true;
    }
    int64_t written = Text_Convert(block + offset, -1, KV_ENCODING_UTF8, wideOut, wideRoom, wide);
    if (written <= 0) return false;
    *outW = reinterpret_cast<WCHAR*>(wideOut);
    base->StringFillW += int32_t(Align(written, 2));
    // The narrow name is made from the wide one just written, in the library's current narrow
    // encoding. It gets what is left of a buffer of stringBlockSize bytes, and a name for which
    // the conversion reports no bytes ends the load.
    char* narrowOut = base->StringBufferA + base->StringFillA;
    int64_t narrow =
        Text_Convert(wideOut, -1, wide, narrowOut, uint64_t(stringBlockSize) - base->StringFillA, GetNarrowEncoding());
    if (narrow <= 0) return false;
    *outA = narrowOut;
    base->StringFillA += int32_t(narrow);
    return true;
  }

  int Run();
  bool Build();
};

// Turns Build's answer into a handle or -1. A failure before NewHandle leaves handle negative and
// nothing to delete. After it, an asynchronous load is ended first and the handle then deleted,
// together with the half-built base it refers to.
int Reader::Run() {
  if (!Build()) {
    if (handle >= 0) {
      if (async) EndHandleLoad(handle);
      DeleteHandle(handle, IsAsyncLoadMode(), 0);
    }
    return -1;
  }
  if (async) EndHandleLoad(handle);
  return handle;
}

// Works in passes. First the chains and blocks are checked and the sizes added up, with nothing
// allocated for the base. Then the handle, the cleared data buffer and the vertex buffer are made.
// The records follow in an order where later ones use earlier ones: frames, textures, materials,
// lights, meshes, shapes, bodies and joints, skin bones, triangle lists, animations. The set-up
// calls come last. A new block has to be added both to the sizing and to the filling.
bool Reader::Build() {
  Image& I = im;
  // The header fields below are read at fixed offsets under this size.
  if (I.size < kHeaderSize) return Fail();
  const ModelLoadSettings& settings = source->Settings;
  // In mode 1 the physics block is skipped altogether: the body and joint counts stay 0, so their
  // loops do not run.
  const bool physicsRead = settings.PhysicsMode != 1;

  // ---- counts and chains
  const int32_t frameCount = I.I32(32), materialCount = I.I32(60), textureCount = I.I32(68);
  const int32_t meshCount = I.I32(76), lightCount = I.I32(84), skinBoneCount = I.I32(92);
  const int32_t userCount = I.I32(100), listCount = I.I32(108), pointerCount = I.I32(52);
  const int32_t keySetCount = I.I32(192), keySetStride = I.I32(196), animCount = I.I32(204);
  const int32_t animStride = I.I32(208), animSetCount = I.I32(216);
  const uint32_t pointerTable = I.U32(56), userArray = I.U32(104);
  const uint32_t firstKeySet = I.U32(200), firstAnim = I.U32(212);
  if (!WalkChain(I, frameCount, I.U32(36), kFrameSize, 12, &frames)) return Fail();
  if (!WalkChain(I, materialCount, I.U32(64), kMaterialSize, 12, &materials)) return Fail();
  if (!WalkChain(I, textureCount, I.U32(72), kTextureSize, 12, &textures)) return Fail();
  if (!WalkChain(I, meshCount, I.U32(80), kMeshSize, 8, &meshes)) return Fail();
  if (!WalkChain(I, lightCount, I.U32(88), kLightSize, 12, &lights)) return Fail();
  if (!WalkChain(I, skinBoneCount, I.U32(96), kSkinBoneSize, 8, &skinBones)) return Fail();
  if (!WalkChain(I, listCount, I.U32(112), kListSize, 8, &lists)) return Fail();
  if (!WalkChain(I, animSetCount, I.U32(220), kAnimSetSize, 12, &animSets)) return Fail();
  // The table holds 4-byte offsets in the image, while the built table holds 8-byte pointers; the
  // two sizes must not be mixed up.
  if (pointerCount < 0 || userCount < 0 || (pointerCount > 0 && !I.Has(pointerTable, 4 * uint64_t(pointerCount))))
    return Fail();
  if (userCount > 0 && !I.Has(userArray, 8 * uint64_t(userCount))) return Fail();
  if (keySetCount < 0 || animCount < 0) return Fail();
  // The stride is bounded before it is multiplied, and the upper limit of 4096 also keeps a
  // negative or absurd stride from reaching the size test.
  if (keySetCount > 0 && (keySetStride < int32_t(kKeySetMinSize) || keySetStride > 4096 ||
                          !I.Has(firstKeySet, uint64_t(keySetStride) * keySetCount)))
    return Fail();
  if (animCount > 0 && (animStride < int32_t(kAnimMinSize) || animStride > 4096 ||
                        !I.Has(firstAnim, uint64_t(animStride) * animCount)))
    return Fail();

  // Shape and physics blocks.
  const uint32_t shapeBlock = I.U32(240), physicsBlock = I.U32(244);
  int32_t shapeFrameCount = 0, shapeCount = 0, shapeMeshCount = 0, shapeVertexCount = 0, shapeVertexStride = 0;
  uint32_t shapeFrameList = 0, shapeVertices = 0;
  if (shapeBlock != 0) {
    if (!I.Has(shapeBlock, kShapeBlockSize)) return Fail();
    shapeFrameCount = I.I32(shapeBlock + 0);
    shapeFrameList = I.U32(shapeBlock + 4);
    shapeCount = I.I32(shapeBlock + 8);
    shapeMeshCount = I.I32(shapeBlock + 16);
    shapeVertexCount = I.I32(shapeBlock + 24);
    shapeVertices = I.U32(shapeBlock + 28);
    shapeVertexStride = I.I32(shapeBlock + 44);
    if (!WalkChain(I, shapeCount, I.U32(shapeBlock + 12), kShapeSize, 12, &shapes)) return Fail();
    if (!WalkChain(I, shapeMeshCount, I.U32(shapeBlock + 20), kShapeMeshSize, 8, &shapeMeshes)) return Fail();
    if (shapeFrameCount < 0 || (shapeFrameCount > 0 && !I.Has(shapeFrameList, 8 * uint64_t(shapeFrameCount))))
      return Fail();
    // The stride in the image may be larger than the 28 bytes that are read, but the vertices are
    // built with 28 bytes each. This is why two different sizes appear for them.
    if (shapeVertexCount < 0 || shapeVertexStride < int32_t(kShapeVertexSize) || shapeVertexStride > 4096)
      return Fail();
    if (shapeVertexCount > 0 && !I.Has(shapeVertices, uint64_t(shapeVertexStride) * shapeVertexCount)) return Fail();
  }
  int32_t bodyCount = 0, jointCount = 0;
  if (physicsBlock != 0 && physicsRead) {
    if (!I.Has(physicsBlock, kPhysicsBlockSize)) return Fail();
    bodyCount = I.I32(physicsBlock + 4);
    jointCount = I.I32(physicsBlock + 12);
    if (!WalkChain(I, bodyCount, I.U32(physicsBlock + 8), kBodySize, 12, &bodies)) return Fail();
    if (!WalkChain(I, jointCount, I.U32(physicsBlock + 16), kJointSize, 12, &joints)) return Fail();
  }

  // Strings and change masks.
  stringBlockSize = I.U32(172);
  stringBlock = I.U32(176);
  if (stringBlockSize > 0 && !I.Has(stringBlock, stringBlockSize)) return Fail();
  stringEncodingUtf8 = I.U8(249) != 0;
  const int32_t drawMaskSize = I.I32(16), matrixMaskSize = I.I32(20);
  const uint32_t drawMask = I.U32(24), matrixMask = I.U32(28);
  // The masks are sized in bytes but used as 32-bit words, so a size that is not a multiple of 4
  // would leave a partial word.
  if (drawMaskSize < 0 || matrixMaskSize < 0 || drawMaskSize % 4 || matrixMaskSize % 4) return Fail();
  if (drawMaskSize > 0 && !I.Has(drawMask, drawMaskSize)) return Fail();
  if (matrixMaskSize > 0 && !I.Has(matrixMask, matrixMaskSize)) return Fail();

  // Key sets: their layouts and the room their decoded keys take.
  std::vector<KeySetPlan> plans(keySetCount);
  uint64_t keyBytes = 0;
  for (int32_t i = 0; i < keySetCount; i++) {
    // The plans are kept because the decoding happens near the end of Build, long after the key
    // area has been sized from them.
    if (!PlanKeySet(I, firstKeySet + uint32_t(i) * keySetStride, &plans[i])) return Fail();
    keyBytes += plans[i].decodedBytes;
  }

  // Vertex-level sizes from the records themselves.
  uint64_t positionBytes = 0, normalRecords = 0, meshVertexBytes = 0, faceCount = 0;
  uint64_t typeBytes[4] = {0, 0, 0, 0}, listVertices = 0, listIndices = 0;
  for (int32_t i = 0; i < frameCount; i++) {
    const uint32_t r = frames.offsets[i];
    const int32_t positions = I.I32(r + 188), normals = I.I32(r + 192);
    const uint16_t blend = I.U16(r + 178);
    if (positions < 0 || normals < 0) return Fail();
    // A built position is three floats and one (bone, weight) pair of 8 bytes per blend entry:
    // with a blend count of 4 that is 12 + 32 = 44 bytes. The frame loop uses the same formula for
    // its stride, which keeps its running fill inside this sum.
    positionBytes += uint64_t(positions) * (12 + 8 * uint64_t(blend));
    normalRecords += uint64_t(normals);
  }
  for (int32_t i = 0; i < meshCount; i++) {
    const uint32_t r = meshes.offsets[i];
    const int32_t vertices = I.I32(r + 64), faces = I.I32(r + 68);
    if (vertices < 0 || faces < 0) return Fail();
    // A built mesh vertex is 20 fixed bytes plus one float per unit of each coordinate set, so one
    // set of two units takes 28 bytes.
    meshVertexBytes += uint64_t(vertices) * (20 + 4 * uint64_t(I.U8(r + 58)) * I.U8(r + 59));
    faceCount += uint64_t(faces);
  }
  for (int32_t i = 0; i < listCount; i++) {
    const uint32_t r = lists.offsets[i];
    const uint16_t type = I.U16(r + 16), vertices = I.U16(r + 20), indices = I.U16(r + 22);
    // The type indexes typeBytes here and needBytes in the shape section, so it has to be known to
    // be 0 to 3 from this point on.
    if (type > 3) return Fail();
    uint64_t stride = type == 0 ? 32 : type == 1 ? 48 : type == 2 ? 64 : 0;
    if (type == 3) {
      const uint16_t blend = I.U16(I.U32(r + 24));
      if (blend > 8185) return Fail();  // the vertex size must fit its 16 bits
      // 32 bytes and 8 per blend entry, rounded up to 16: a blend count of 3 gives 71 & ~15 = 64,
      // and one of 8 gives 111 & ~15 = 96. The largest count allowed, 8185, gives 65520.
      stride = (8 * uint64_t(blend) + 47) & ~uint64_t{15};
    }
    typeBytes[type] += stride * vertices;
    listVertices += vertices;
    listIndices += indices;
  }
  uint64_t shapeVertexBytes = uint64_t(shapeVertexCount) * kShapeVertexSize;
  // One test covers the fields read in the loops above. It must come before the sums are used,
  // since a failed read has put zeros into them.
  if (I.bad) return Fail();
  // A damaged image must not lead to allocations far beyond what any file
  // of its size can hold.
  const uint64_t vertexBufferSize = 16 + typeBytes[0] + typeBytes[1] + typeBytes[2] + typeBytes[3] + positionBytes +
                                    36 * normalRecords + meshVertexBytes + 16 * faceCount + 4 * listVertices +
                                    shapeVertexBytes + 16 * 4;
  // The fixed megabyte leaves room for tiny files: an image of 1000 bytes may ask for 128000 +
  // 1048576 bytes. The limit of 0x7FFFFFFF comes from the 32-bit size and fill fields of the base.
  const uint64_t allocationCap = 128 * I.size + (1 << 20);
  if (vertexBufferSize > allocationCap || vertexBufferSize > 0x7FFFFFFF) return Fail();
  if (keyBytes > allocationCap) return Fail();

  // ---- the data buffer
  const uint64_t userSlots = uint64_t(userCount) > uint64_t(pointerCount) ? userCount : pointerCount;
  Layout L;
  const uint64_t oName = L.Take(Align(WideBytes(source->ModelName), 4));
  const uint64_t oPath = L.Take(Align(WideBytes(source->FilePath), 4));
  uint64_t folderUnits = 1;
  // One unit more than the text needs, for the slash that may be appended: four characters give 10
  // / 2 + 1 = 6 units, enough for the text, the slash and the terminator.
  if (source->Folder != nullptr) folderUnits = WideBytes(source->Folder) / 2 + 1;
  const uint64_t oFolder = L.Take(Align(2 * folderUnits, 4));
  const uint64_t oFrames = L.Take(sizeof(ModelBaseFrame) * uint64_t(frameCount));
  const uint64_t oPointers = L.Take(8 * uint64_t(pointerCount));
  const uint64_t oMaterials = L.Take(sizeof(ModelBaseMaterial) * uint64_t(materialCount));
  const uint64_t oLights = L.Take(sizeof(ModelBaseLight) * uint64_t(lightCount));
  const uint64_t oTextures = L.Take(sizeof(ModelBaseTexture) * uint64_t(textureCount));
  const uint64_t oMeshes = L.Take(sizeof(ModelBaseMesh) * uint64_t(meshCount));
  const uint64_t oSkinBones = L.Take(sizeof(ModelBaseSkinBone) * uint64_t(skinBoneCount));
  const uint64_t oUsers = L.Take(8 * userSlots);
  const uint64_t oLists = L.Take(sizeof(ModelBaseTriangleList) * uint64_t(listCount));
  // Two 16-bit arrays behind each other, hence 4 bytes an index: the lists' own indices in the
  // first half and the room for the outline indices in the second.
  const uint64_t oIndices = L.Take(4 * listIndices);
  const uint64_t oStringsA = L.Take(stringBlockSize + 1);
  // One 2-byte unit for each byte of the string block and one more.
  wideCapacity = 2 * uint64_t(stringBlockSize) + 2;
  const uint64_t oStringsW = L.Take(wideCapacity);
  const uint64_t oDrawMask = L.Take(drawMaskSize, 4);
  const uint64_t oMatrixMask = L.Take(matrixMaskSize, 4);
  const uint64_t oKeys = L.Take(keyBytes, 16);
  const uint64_t oKeySets = L.Take(sizeof(ModelBaseAnimKeySet) * uint64_t(keySetCount));
  const uint64_t oAnims = L.Take(sizeof(ModelBaseAnim) * uint64_t(animCount));
  const uint64_t oAnimSets = L.Take(sizeof(ModelBaseAnimSet) * uint64_t(animSetCount));
  // One pointer for each pair of animation set and frame, addressed as set * frameCount + frame.
  // Pairs without an animation stay null.
  const uint64_t oAnimTable = L.Take(8 * uint64_t(frameCount) * uint64_t(animSetCount));
  const uint64_t oShapes = L.Take(sizeof(ModelBaseShape) * uint64_t(shapeCount));
  const uint64_t oShapeMeshes = L.Take(sizeof(ModelBaseShapeMesh) * uint64_t(shapeMeshCount));
  const uint64_t oBodies = L.Take(sizeof(ModelBasePhysicsBody) * uint64_t(bodyCount));
  const uint64_t oJoints = L.Take(sizeof(ModelBasePhysicsJoint) * uint64_t(jointCount));
  // The records take a few times their stored size; only the table of
  // frames by animation sets grows with a product of two counts.
  if (L.size > 16 * I.size + (1 << 20) || L.size > 0x7FFFFFFF) return Fail();

  // From here on a failure has something to undo. The handle is stored in the member at once, so
  // that Run can find it whatever step fails.
  handle = NewHandle(KV_HANDLEKIND_MODELBASE, async ? 1 : 0, -1);
  if (handle < 0) return Fail();
  base = reinterpret_cast<ModelBaseHandleData*>(LookupHandle(handle));
  if (base == nullptr) return Fail();
  base->ReferenceCount = 0;
  base->DataBuffer = KV_MODEL_ALLOC(L.size + 16);
  if (base->DataBuffer == nullptr) return Fail();
  base->DataSize = L.size + 16;
  // Much of the code below relies on this: optional pointers, fill counters of the runs and fields
  // under a flag are written when there is something to write and otherwise keep their zero.
  std::memset(base->DataBuffer, 0, L.size + 16);
  // The allocation is 16 bytes larger than the layout, so moving the start up to a multiple of 16
  // stays inside it. DataBuffer itself keeps the address that was allocated.
  uint8_t* D = reinterpret_cast<uint8_t*>(Align(reinterpret_cast<uintptr_t>(base->DataBuffer), 16));
  auto at = [D](uint64_t o) { return static_cast<void*>(D + o); };
  base->Name = static_cast<WCHAR*>(at(oName));
  base->FilePath = static_cast<WCHAR*>(at(oPath));
  base->Directory = static_cast<WCHAR*>(at(oFolder));
  if (source->ModelName) std::memcpy(base->Name, source->ModelName, WideBytes(source->ModelName));
  if (source->FilePath) std::memcpy(base->FilePath, source->FilePath, WideBytes(source->FilePath));
  if (source->Folder != nullptr) {
    // The length without the terminator. After a slash has been appended, units counts it too, and
    // the terminator goes behind it.
    uint64_t units = WideBytes(source->Folder) / 2 - 1;
    std::memcpy(base->Directory, source->Folder, 2 * units);
    if (units == 0 || (source->Folder[units - 1] != u'/' && source->Folder[units - 1] != u'\\')) {
      base->Directory[units++] = u'/';
    }
    base->Directory[units] = 0;
  }
  base->FrameCount = frameCount;
  base->Frames = static_cast<ModelBaseFrame*>(at(oFrames));
  base->FrameSkinBonePointerCount = pointerCount;
  base->FrameSkinBonePointers = static_cast<ModelBaseSkinBone**>(at(oPointers));
  base->MaterialCount = materialCount;
  base->Materials = static_cast<ModelBaseMaterial*>(at(oMaterials));
  base->LightCount = lightCount;
  base->Lights = static_cast<ModelBaseLight*>(at(oLights));
  base->TextureCount = textureCount;
  base->Textures = static_cast<ModelBaseTexture*>(at(oTextures));
  base->MeshCount = meshCount;
  base->Meshes = static_cast<ModelBaseMesh*>(at(oMeshes));
  base->SkinBoneCount = skinBoneCount;
  base->SkinBones = static_cast<ModelBaseSkinBone*>(at(oSkinBones));
  base->SkinBoneUserCount = userCount;
  base->SkinBoneUsers = static_cast<ModelBaseSkinBoneUser*>(at(oUsers));
  base->TriangleListCount = listCount;
  base->TriangleLists = static_cast<ModelBaseTriangleList*>(at(oLists));
  base->TriangleListIndices = static_cast<uint16_t*>(at(oIndices));
  base->StringBufferA = static_cast<char*>(at(oStringsA));
  base->StringBufferW = static_cast<WCHAR*>(at(oStringsW));
  base->DrawChangeBitsSize = drawMaskSize;
  base->MatrixChangeBitsSize = matrixMaskSize;
  base->DrawChangeBits = static_cast<uint32_t*>(at(oDrawMask));
  base->MatrixChangeBits = static_cast<uint32_t*>(at(oMatrixMask));
  base->AnimKeyData = at(oKeys);
  base->AnimKeySetCount = keySetCount;
  base->AnimKeySets = static_cast<ModelBaseAnimKeySet*>(at(oKeySets));
  base->AnimCount = animCount;
  base->Anims = static_cast<ModelBaseAnim*>(at(oAnims));
  base->AnimSetCount = animSetCount;
  base->AnimSets = static_cast<ModelBaseAnimSet*>(at(oAnimSets));
  base->FrameAnimTable = static_cast<ModelBaseAnim**>(at(oAnimTable));
  base->ShapeCount = shapeCount;
  base->Shapes = static_cast<ModelBaseShape*>(at(oShapes));
  base->ShapeMeshCount = shapeMeshCount;
  base->ShapeMeshes = static_cast<ModelBaseShapeMesh*>(at(oShapeMeshes));
  base->PhysicsBodyCount = bodyCount;
  base->PhysicsBodies = static_cast<ModelBasePhysicsBody*>(at(oBodies));
  base->PhysicsJointCount = jointCount;
  base->PhysicsJoints = static_cast<ModelBasePhysicsJoint*>(at(oJoints));

  // ---- header values
  base->BatchDrawEnabled = settings.BatchDraw;
  base->HeaderReserved = I.I32(8);
  base->MaterialNumberOrderFlag = I.U8(248);
  if (drawMaskSize > 0) std::memcpy(base->DrawChangeBits, I.data + drawMask, drawMaskSize);
  if (matrixMaskSize > 0) std::memcpy(base->MatrixChangeBits, I.data + matrixMask, matrixMaskSize);
  base->TriangleCount = I.I32(164);
  base->TriangleListVertexCount = I.I32(168);
  const uint32_t firstSkinBone = I.U32(96);
  for (int32_t i = 0; i < pointerCount; i++) {
    int index = ResolveArrayRun(I, I.U32(pointerTable + 4 * uint64_t(i)), firstSkinBone, kSkinBoneSize, skinBoneCount, 1);
    // The division in ResolveArrayRun assumes that the skin bones lie side by side, which a chain
    // does not promise. Comparing the computed address with the chain's own offset makes sure that
    // the index names the same record in both views. I.bad is tested first because the index is -1
    // then.
    if (I.bad || skinBones.offsets[index] != firstSkinBone + uint32_t(index) * kSkinBoneSize) return Fail();
    base->FrameSkinBonePointers[i] = &base->SkinBones[index];
  }
  // The entries are copied unchecked. Their frame numbers are tested in the skin bone section if
  // some bone refers to them; otherwise the lists are rebuilt there.
  if (userCount > 0) std::memcpy(base->SkinBoneUsers, I.data + userArray, 8 * uint64_t(userCount));
  if (physicsBlock != 0 && physicsRead) base->PhysicsGravity = I.F32(physicsBlock);

  // ---- names: the Shift-JIS block is used in place
  if (!stringEncodingUtf8 && stringBlockSize > 0) {
    std::memcpy(base->StringBufferA, I.data + stringBlock, stringBlockSize);
    // The whole buffer counts as filled, since the names point into the copied block.
    base->StringFillA = int32_t(stringBlockSize);
  }

  // ---- vertex sizes and the vertex buffer
  base->VertexBufferSize = int32_t(vertexBufferSize);
  // Every byte of the vertex buffer that is ever read is written below, so
  // the buffer is not cleared first (it is the largest block of a base).
  base->VertexBuffer = KV_MODEL_ALLOC(vertexBufferSize);
  if (base->VertexBuffer == nullptr) return Fail();
  {
    // The first 16 bytes of the computed size pay for this alignment.
    uint8_t* V = reinterpret_cast<uint8_t*>(Align(reinterpret_cast<uintptr_t>(base->VertexBuffer), 16));
    auto take = [&V](uint64_t bytes) -> void* {
      if (bytes == 0) return nullptr;
      void* p = V;
      // Each block starts on a multiple of 16. The sizes are multiples of 4, so a block needs at
      // most 12 bytes of padding, and just five kinds can need it: the mesh index table, normals,
      // positions, mesh vertices and shape vertices. That is 60 bytes, within the 16 * 4 in the
      // total.
      V += Align(bytes, 16);
      return p;
    };
    base->RigidVertices = take(typeBytes[0]);
    base->Skin4Vertices = take(typeBytes[1]);
    base->Skin8Vertices = take(typeBytes[2]);
    base->FreeVertices = take(typeBytes[3]);
    base->TriangleListVertexMeshIndex = static_cast<int32_t*>(take(4 * listVertices));
    base->MeshFaces = static_cast<ModelBaseMeshFace*>(take(16 * faceCount));
    base->Normals = static_cast<ModelBaseNormal*>(take(36 * normalRecords));
    base->Positions = static_cast<ModelBasePosition*>(take(positionBytes));
    base->MeshVertices = static_cast<ModelBaseMeshVertex*>(take(meshVertexBytes));
    base->ShapeVertices = static_cast<ModelBaseShapeVertex*>(take(shapeVertexBytes));
  }

  // ---- frames
  const int32_t matrixWords = (frameCount + 32) / 32, drawWords = (frameCount + meshCount + 32) / 32;
  // Reads the four fields of a range (first word, offset of its words, first mask, word count) and
  // turns the offset into a pointer into the base's copy of the mask block. The range must fit
  // both the words of the model and the stored block. An offset of 0 leaves Words null, and the
  // word count is then not checked.
  auto changeRange = [&](uint32_t r, ChangeBitRange* range, uint32_t blockOffset, int32_t blockSize,
                         uint32_t* copy, int32_t modelWords) {
    range->FirstWord = I.I32(r);
    const uint32_t words = I.U32(r + 4);
    range->FirstMask = I.U32(r + 8);
    range->WordCount = I.I32(r + 12);
    if (range->FirstWord < 0 || range->FirstWord >= modelWords) return false;
    range->Words = nullptr;
    if (words == 0) return true;
    if (range->WordCount < 1 || int64_t(range->FirstWord) + range->WordCount > modelWords) return false;
    if (words < blockOffset || (words - blockOffset) % 4 != 0 ||
        uint64_t(words - blockOffset) + 4 * uint64_t(range->WordCount) > uint64_t(blockSize))
      return false;
    range->Words = copy + (words - blockOffset) / 4;
    return true;
  };
  // Frames whose normal records were all written with zero tangents and
  // binormals.
  std::vector<uint8_t> zeroTangents(size_t(frameCount), 0);
  for (int32_t i = 0; i < frameCount; i++) {
    const uint32_t r = frames.offsets[i];
    ModelBaseFrame& f = base->Frames[i];
    f.Container = base;
    if (!ReadString(I.U32(r + 8), &f.NameA, &f.NameW)) return Fail();
    f.Index = i;
    if (!changeRange(r + 16, &f.DrawChangeRange, drawMask, drawMaskSize, base->DrawChangeBits, drawWords))
      return Fail();
    if (!changeRange(r + 32, &f.MatrixChangeRange, matrixMask, matrixMaskSize, base->MatrixChangeBits, matrixWords))
      return Fail();
    f.SubtreeMeshCount = I.I32(r + 48);
    f.SubtreeFrameCount = I.I32(r + 52);
    // The five links are stored one after another from +56 in this order. An offset of 0 means no
    // such frame. Pointers to frames that are not filled yet are fine here, as the array itself is
    // already in place.
    ModelBaseFrame** links[5] = {&f.Parent, &f.FirstChild, &f.LastChild, &f.Prev, &f.Next};
    for (int k = 0; k < 5; k++) {
      int index = frames.Resolve(I, I.U32(r + 56 + 4 * k), true);
      *links[k] = index >= 0 ? &base->Frames[index] : nullptr;
    }
    // Parents come before their children: the set-up and the refresh rely on it.
    if (f.Parent != nullptr && f.Parent->Index >= i) return Fail();
    f.Translate = I.Vec3(r + 76);
    f.Scale = settings.IgnoreScale ? Vector3F{1, 1, 1} : I.Vec3(r + 88);
    f.Rotate = I.Vec3(r + 100);
    f.RotateOrder = I.I32(r + 112);
    f.Quaternion = QuaternionF{I.F32(r + 116), I.F32(r + 120), I.F32(r + 124), I.F32(r + 128)};
    f.Flags = I.U32(r + 132);
    f.IgnoreParentTransform = (f.Flags & 2) ? 1 : 0;
    // The two extra rotations are taken from the record just when their flag is set; without it
    // they stay zero, whatever the image holds there.
    if (f.Flags & 4) f.PreRotate = I.Vec3(r + 220);
    if (f.Flags & 8) f.PostRotate = I.Vec3(r + 232);
    f.FrameReserved = I.I32(r + 136);
    f.TriangleCount = I.I32(r + 140);
    f.VertexCount = I.I32(r + 144);
    f.MeshCount = I.I32(r + 148);
    int first = ResolveRun(I, meshes, I.U32(r + 152), f.MeshCount);
    f.Meshes = first >= 0 ? &base->Meshes[first] : nullptr;
    f.SkinBoneCount = I.I32(r + 156);
    first = ResolveRun(I, skinBones, I.U32(r + 160), f.SkinBoneCount);
    f.SkinBones = first >= 0 ? &base->SkinBones[first] : nullptr;
    f.UseSkinBoneCount = I.I32(r + 164);
    if (f.UseSkinBoneCount > 0) {
      // The run is found by its place in the pointer table: with the table at 1000, offset 1012 is
      // entry 3. The built pointer table has the same order, so the index carries over.
      first = ResolveArrayRun(I, I.U32(r + 168), pointerTable, 4, pointerCount, f.UseSkinBoneCount);
      if (I.bad) return Fail();
      f.UseSkinBones = base->FrameSkinBonePointers + first;
    } else if (f.UseSkinBoneCount < 0) {
      return Fail();
    }
    int light = lights.Resolve(I, I.U32(r + 172), true);
    f.Light = light >= 0 ? &base->Lights[light] : nullptr;
    // The bits of the frame's data form: 0 and 1 the normals (none, 8-bit, 16-bit, float), 4
    // packed positions, 8 no weights stored, 0x10 16-bit bone numbers, 0x20 16-bit weights, 0x40
    // tangents and binormals stored with the normals.
    const uint16_t enc = I.U16(r + 176);
    f.MaxBoneBlendCount = I.U16(r + 178);
    f.SmoothingAngle = I.F32(r + 180);
    f.NormalsRecomputed = I.I32(r + 184);
    f.PositionCount = I.I32(r + 188);
    f.NormalCount = I.I32(r + 192);
    if (I.bad) return Fail();
    if (I.U32(r + 216) != 0 && shapeBlock != 0) {
      // The frame refers to an 8-byte entry of the shape frame list, a count and the offset of the
      // first shape, and not to the shapes themselves.
      const int entry = ResolveArrayRun(I, I.U32(r + 216), shapeFrameList, 8, shapeFrameCount, 1);
      if (I.bad) return Fail();
      const uint32_t e = shapeFrameList + 8 * uint32_t(entry);
      f.ShapeCount = I.I32(e);
      first = ResolveRun(I, shapes, I.U32(e + 4), f.ShapeCount);
      f.Shapes = first >= 0 ? &base->Shapes[first] : nullptr;
    }
    if (I.bad) return Fail();
    if (f.PositionCount == 0) continue;
    // Positions, weights and normals.
    f.PositionStride = 12 + 8 * f.MaxBoneBlendCount;
    // Frames take their positions and normals from the shared arrays one after another, in frame
    // order. The running fills repeat the sums made in the sizing pass.
    f.Positions = reinterpret_cast<ModelBasePosition*>(reinterpret_cast<uint8_t*>(base->Positions) + base->PositionFill);
    base->PositionFill += f.PositionStride * f.PositionCount;
    f.Normals = f.NormalCount > 0 ? base->Normals + base->NormalFill : nullptr;
    base->NormalFill += f.NormalCount;
    uint64_t d = I.U32(r + 196);
    // The position stores may alias the frame record: its fields are read once.
    auto* const positions = reinterpret_cast<uint8_t*>(f.Positions);
    const size_t positionStride = size_t(f.PositionStride);
    auto position = [positions, positionStride](int k) {
      return reinterpret_cast<ModelBasePosition*>(positions + size_t(k) * positionStride);
    };
    const uint8_t* raw = I.data;
    // Positions and their weight lists are decoded a block of positions at a
    // time, so that each record is written whole while its cache lines are
    // at hand. The position array is checked whole first.
    float mins[3] = {0, 0, 0}, ranges[3] = {0, 0, 0};
    const bool packed = enc & 4;
    if (packed) {
      // Three pairs of floats, the minimum and the range of an axis, 24 bytes together.
      for (int c = 0; c < 3; c++) {
        mins[c] = I.F32(d + 8 * c);
        ranges[c] = I.F32(d + 8 * c + 4);
      }
      d += 24;
    }
    const uint64_t positionBytes = (packed ? 6 : 12) * uint64_t(f.PositionCount);
    if (!I.Has(d, positionBytes)) return Fail();
    uint64_t positionAt = d;
    // From here two cursors run side by side: positionAt through the positions and d through the
    // weight lists behind them. The weight lists vary in length, so d is known to be at the
    // normals just when the last block is done.
    d += positionBytes;
    constexpr int kBlock = 256;
    for (int first = 0; first < f.PositionCount; first += kBlock) {
      const int end = f.PositionCount - first < kBlock ? f.PositionCount : first + kBlock;
      if (packed) {
        for (int k = first; k < end; k++, positionAt += 6) {
          float* p = &position(k)->Position.x;
          // The raw value is a fraction of 60000, not of 65535. With minimum -5 and range 10, a
          // raw 30000 gives 30000 * 10 / 60000 - 5 = 0.
          for (int c = 0; c < 3; c++) p[c] = float(Mv1RawU16(raw + positionAt + 2 * c)) * ranges[c] / 60000.0f + mins[c];
        }
      } else {
        for (int k = first; k < end; k++, positionAt += 12) std::memcpy(&position(k)->Position, raw + positionAt, 12);
      }
      if (enc & 8) {
        // The vertex buffer is not cleared, so a frame without stored weights has to have them
        // written as bone 0 with weight 0.
        for (int k = first; k < end; k++) std::memset(position(k)->Weights, 0, 8 * size_t(f.MaxBoneBlendCount));
      } else {
        bool ok;
        switch (enc & 0x30) {
          case 0x00: ok = Mv1DecodeFrameWeights<false, false>(I, d, f, first, end); break;
          case 0x10: ok = Mv1DecodeFrameWeights<true, false>(I, d, f, first, end); break;
          case 0x20: ok = Mv1DecodeFrameWeights<false, true>(I, d, f, first, end); break;
          default: ok = Mv1DecodeFrameWeights<true, true>(I, d, f, first, end); break;
        }
        if (!ok) return Fail();
      }
    }
    const int normalForm = enc & 3;
    // Remembered for the whole model: after the triangle lists have been read, it starts the pass
    // that builds normals from the faces.
    if (normalForm == 0) missingNormals = true;
    if (normalForm == 0) {
      // The zeros are the starting value of that pass, which adds the face normals to what the
      // records hold.
      if (f.NormalCount > 0) std::memset(f.Normals, 0, sizeof(ModelBaseNormal) * size_t(f.NormalCount));
    } else {
      const bool withTangents = enc & 0x40;
      const int perRecord = withTangents ? 9 : 3;
      const int width = normalForm == 1 ? 1 : normalForm == 2 ? 2 : 4;
      // With this test of the whole array the loops below can read the raw bytes without checks.
      if (!I.Has(d, uint64_t(width) * perRecord * f.NormalCount)) return Fail();
      const uint8_t* in = raw + d;
      int k = 0;
#if defined(__SSE2__)
      if (width == 1 && !withTangents && f.NormalCount > 0) {
        // Byte normals without tangents (the usual form): each record is
        // written as two 16-byte rows and one float.
        const float* quotient = kByteQuotients.normal;
        float* record = &f.Normals[0].Normal.x;
        const int count = f.NormalCount;
        for (; k < count; k++, in += 3, record += 9) {
          // A record is nine floats: normal, tangent, binormal. The first row holds the normal and
          // the first tangent component, the second the next four zeros, and the last zero is
          // stored alone, so no row reaches into the next record.
          _mm_storeu_ps(record, _mm_setr_ps(quotient[in[0]], quotient[in[1]], quotient[in[2]], 0.0f));
          _mm_storeu_ps(record + 4, _mm_setzero_ps());
          record[8] = 0.0f;
        }
      }
#endif
      // Goes on from k, so it has nothing left to do when the loop above has handled the frame.
      // Builds without SSE2 decode everything here, with the same table and the same values.
      for (; k < f.NormalCount; k++) {
        // Written straight to the record: records without stored tangents
        // get zero tangents and binormals.
        float* n = &f.Normals[k].Normal.x;
        if (width == 1) {
          for (int c = 0; c < perRecord; c++) n[c] = kByteQuotients.normal[in[c]];
        } else if (width == 2) {
          for (int c = 0; c < perRecord; c++) n[c] = Mv1Signed16(int16_t(Mv1RawU16(in + 2 * c)));
        } else {
          std::memcpy(n, in, 4 * size_t(perRecord));
        }
        if (!withTangents) {
          f.Normals[k].Tangent = Vector3F{0, 0, 0};
          f.Normals[k].Binormal = Vector3F{0, 0, 0};
        }
        in += width * perRecord;
      }
      d += uint64_t(width) * perRecord * f.NormalCount;
    }
    if (enc & 0x40) f.Flags |= 0x10;
    // Tells the tangent step that the records of this frame start from zero tangents. Frames with
    // no positions have left the loop earlier and keep 0.
    zeroTangents[i] = normalForm == 0 || !(enc & 0x40);
  }
  {
    int index = frames.Resolve(I, I.U32(44), true);
    base->TopFrameCount = I.I32(40);
    base->FirstTopFrame = index >= 0 ? &base->Frames[index] : nullptr;
    index = frames.Resolve(I, I.U32(48), true);
    base->LastTopFrame = index >= 0 ? &base->Frames[index] : nullptr;
    if (I.bad) return Fail();
  }

  // ---- textures
  for (int32_t i = 0; i < textureCount; i++) {
    const uint32_t r = textures.offsets[i];
    ModelBaseTexture& t = base->Textures[i];
    if (!ReadString(I.U32(r + 8), &t.NameA, &t.NameW)) return Fail();
    const uint8_t flags = I.U8(r + 52);
    t.ReverseFlag = flags & 1;
    t.ZeroAlphaBmpAsXrgb = (flags >> 1) & 1;
    const uint32_t colorPath = I.U32(r + 16), alphaPath = I.U32(r + 20);
    if (colorPath != 0 && !ReadString(colorPath, &t.ColorFilePathA, &t.ColorFilePathW)) return Fail();
    if (alphaPath != 0 && !ReadString(alphaPath, &t.AlphaFilePathA, &t.AlphaFilePathW)) return Fail();
    t.BumpImageFlag = I.I32(r + 24);
    t.BumpImageNextPixelLength = I.F32(r + 28);
    t.AddressModeU = I.I32(r + 32);
    t.AddressModeV = I.I32(r + 36);
    t.FilterMode = I.I32(r + 40);
    t.ScaleU = (flags & 4) ? I.F32(r + 56) : 1.0f;
    t.ScaleV = (flags & 4) ? I.F32(r + 60) : 1.0f;
    t.GraphHandle = 0;
    WCHAR colorFull[1024], alphaFull[1024];
    const WCHAR* colorArg = nullptr;
    const WCHAR* alphaArg = nullptr;
    if (colorPath != 0) {
      // The stored path is used as it is unless there is a folder and the absolute path could be
      // made; colorFull must stay alive until the images have been read.
      colorArg = t.ColorFilePathW;
      if (source->Folder != nullptr && MakeAbsolutePathW(t.ColorFilePathW, colorFull, sizeof(colorFull), base->Directory) >= 0)
        colorArg = colorFull;
    }
    if (alphaPath != 0) {
      alphaArg = t.AlphaFilePathW;
      if (source->Folder != nullptr && MakeAbsolutePathW(t.AlphaFilePathW, alphaFull, sizeof(alphaFull), base->Directory) >= 0)
        alphaArg = alphaFull;
    }
    if (MV1_ReadTextureImages(&t.ColorImage, &t.ColorImageSize, &t.AlphaImage, &t.AlphaImageSize, &t.GraphHandle,
                              &t.SemiTransparent, &t.FallbackUsed, nullptr, nullptr, nullptr, nullptr, colorArg,
                              alphaArg, source->Folder != nullptr ? base->Directory : nullptr, t.BumpImageFlag,
                              t.BumpImageNextPixelLength, t.ReverseFlag, t.ZeroAlphaBmpAsXrgb, source->FileCallbacks,
                              0, 1, settings.TexturePathsOnly, async) == -1) {
      LogPrintfUtf16(u"MV1 LoadModel Error : Txture Load Error : %s\n", t.NameW);
      return Fail();
    }
    t.ColorFilePathOwned = t.AlphaFilePathOwned = 0;
    // A path stays in the texture when its image was read or when just paths were asked for.
    // Otherwise both forms of the path are dropped, though the text remains in the string buffers.
    if (colorPath == 0 || (t.ColorImage == nullptr && !settings.TexturePathsOnly))
      t.ColorFilePathA = nullptr, t.ColorFilePathW = nullptr;
    if (alphaPath == 0 || (t.AlphaImage == nullptr && !settings.TexturePathsOnly))
      t.AlphaFilePathA = nullptr, t.AlphaFilePathW = nullptr;
    GetGraphDimensions(t.GraphHandle, &t.Width, &t.Height);
  }
  base->TexturesOwned = 0;

  // ---- materials
  for (int32_t i = 0; i < materialCount; i++) {
    const uint32_t r = materials.offsets[i];
    ModelBaseMaterial& m = base->Materials[i];
    if (!ReadString(I.U32(r + 8), &m.NameA, &m.NameW)) return Fail();
    ColorF* colors[4] = {&m.DiffuseColor, &m.AmbientColor, &m.SpecularColor, &m.EmissiveColor};
    for (int c = 0; c < 4; c++) {
      const uint32_t o = r + 16 + 16 * c;
      *colors[c] = ColorF{I.F32(o), I.F32(o + 4), I.F32(o + 8), I.F32(o + 12)};
    }
    m.SpecularPower = I.F32(r + 80);
    int32_t* counts[3] = {&m.DiffuseLayerCount, &m.SpecularLayerCount, &m.NormalLayerCount};
    ModelMaterialLayer* layers[3] = {m.DiffuseLayers, m.SpecularLayers, m.NormalLayers};
    // Each of the three tables is a 4-byte count and eight layers of 24 bytes, 196 bytes in all:
    // 88 + 196 = 284, 284 + 196 = 480, and 480 + 196 = 676 is the next field.
    const uint32_t at3[3] = {88, 284, 480};
    for (int k = 0; k < 3; k++) {
      *counts[k] = I.I32(r + at3[k]);
      if (*counts[k] < 0 || *counts[k] > 8) return Fail();
      for (int l = 0; l < 8; l++) {
        const uint32_t o = r + at3[k] + 4 + 24 * l;
        layers[k][l].Texture = I.I32(o);
        layers[k][l].LayerValue = I.I32(o + 4);
        // The eight slots are read in any case, but the texture number is checked for the counted
        // ones alone, so slots behind the count may hold anything. -1 stands for no texture.
        if (l < *counts[k] && (layers[k][l].Texture < -1 || layers[k][l].Texture >= textureCount)) return Fail();
      }
    }
    m.AlphaTestEnable = I.I32(r + 676);
    m.AlphaTestMode = I.I32(r + 680);
    m.AlphaTestParameter = I.I32(r + 684);
    m.DrawBlendMode = I.I32(r + 688);
    m.DrawBlendParameter = I.I32(r + 692);
    const uint32_t extra = I.U32(r + 712);
    m.Type = 0;
    // These defaults hold for a material without the extra record; the sphere map ones also hold
    // when the extra record is there but its flag byte is 0.
    m.DiffuseGradationTexture = m.SpecularGradationTexture = m.SphereMapTexture = -1;
    m.DiffuseGradationBlendType = 2;
    m.SpecularGradationBlendType = 1;
    m.SphereMapBlendType = 2;
    m.OutlineColor = ColorF{0, 0, 0, 1};
    if (extra != 0) {
      if (!I.Has(extra, kMaterialExtraSize)) return Fail();
      m.Type = I.I32(extra);
      m.DiffuseGradationTexture = I.I32(extra + 4);
      m.SpecularGradationTexture = I.I32(extra + 8);
      m.DiffuseGradationBlendType = I.I32(extra + 12);
      m.SpecularGradationBlendType = I.I32(extra + 16);
      m.OutlineWidth = I.F32(extra + 20);
      m.OutlineColor = ColorF{I.F32(extra + 24), I.F32(extra + 28), I.F32(extra + 32), I.F32(extra + 36)};
      m.OutlineDotWidth = I.F32(extra + 40);
      if (I.U8(extra + 44)) {
        m.SphereMapBlendType = I.U8(extra + 45);
        // Stored in 16 bits: the cast to a signed type keeps 0xFFFF as -1, "no texture", instead
        // of 65535.
        m.SphereMapTexture = int16_t(I.U16(extra + 46));
      }
      for (int32_t texture : {m.DiffuseGradationTexture, m.SpecularGradationTexture, m.SphereMapTexture}) {
        if (texture < -1 || texture >= textureCount) return Fail();
      }
    }
    if (I.bad) return Fail();
  }

  // ---- lights
  for (int32_t i = 0; i < lightCount; i++) {
    const uint32_t r = lights.offsets[i];
    ModelBaseLight& l = base->Lights[i];
    if (!ReadString(I.U32(r + 8), &l.NameA, &l.NameW)) return Fail();
    l.Index = i;
    l.FrameIndex = I.I32(r + 16);
    l.Setting = I.I32(r + 20);
    for (int c = 0; c < 3; c++) {
      const uint32_t o = r + 24 + 16 * c;
      l.Colors[c] = ColorF{I.F32(o), I.F32(o + 4), I.F32(o + 8), I.F32(o + 12)};
    }
    for (int p = 0; p < 7; p++) l.Parameters[p] = I.F32(r + 72 + 4 * p);
  }

  // ---- meshes
  for (int32_t i = 0; i < meshCount; i++) {
    const uint32_t r = meshes.offsets[i];
    ModelBaseMesh& m = base->Meshes[i];
    int frame = frames.Resolve(I, I.U32(r + 12), false);
    if (frame < 0) return Fail();
    m.Container = &base->Frames[frame];
    int material = materials.Resolve(I, I.U32(r + 16), true);
    m.Material = material >= 0 ? &base->Materials[material] : nullptr;
    m.DrawChangeRange.FirstWord = I.I32(r + 20);
    m.DrawChangeRange.Words = nullptr;
    m.DrawChangeRange.FirstMask = I.U32(r + 28);
    m.DrawChangeRange.WordCount = I.I32(r + 32);
    if (m.DrawChangeRange.FirstWord < 0 || m.DrawChangeRange.FirstWord >= drawWords) return Fail();
    m.UseVertexDiffuseColor = I.I32(r + 36);
    m.UseVertexSpecularColor = I.I32(r + 40);
    m.VertexAlphaSemiTransparent = I.U8(r + 44);
    m.ShapeFlag = I.U8(r + 45);
    m.TriangleListCount = I.I32(r + 48);
    int first = ResolveRun(I, lists, I.U32(r + 52), m.TriangleListCount);
    m.TriangleLists = first >= 0 ? &base->TriangleLists[first] : nullptr;
    m.Visible = I.U8(r + 56);
    m.BackCulling = I.U8(r + 57);
    m.UVSetCount = I.U8(r + 58);
    m.UVUnitCount = I.U8(r + 59);
    // Counted up again from the triangle lists; the stored face count at +68 just reserves room in
    // the face array.
    m.FaceCount = 0;
    m.VertexCount = I.I32(r + 64);
    m.VertexStride = 20 + 4 * m.UVSetCount * m.UVUnitCount;
    m.FaceFill = 0;
    m.Vertices = reinterpret_cast<ModelBaseMeshVertex*>(reinterpret_cast<uint8_t*>(base->MeshVertices) +
                                                        base->MeshVertexFill);
    // Meshes share one vertex array. The strides differ from mesh to mesh, so the fill is kept in
    // bytes, unlike the face fill, which counts faces.
    base->MeshVertexFill += m.VertexStride * m.VertexCount;
    m.Faces = base->MeshFaces + base->MeshFaceFill;
    base->MeshFaceFill += I.I32(r + 68);
    if (I.bad) return Fail();
    // The vertex data.
    const uint32_t flags = I.U32(r + 60);
    uint64_t d = I.U32(r + 72);
    const ModelBaseFrame& owner = *m.Container;
    const int n = m.VertexCount;
    uint32_t sharedDiffuse = 0, sharedSpecular = 0;
    // Flag 0x20: one diffuse and one specular colour for the whole mesh, stored in front of the
    // arrays.
    if (flags & 0x20) {
      sharedDiffuse = I.U32(d);
      sharedSpecular = I.U32(d + 4);
      d += 8;
    }
    // The arrays follow one another: position numbers, normal numbers,
    // colours (unless shared), coordinates, outline bits. All are checked
    // against the image first, then every vertex is filled in one pass.
    const int positionWidth = flags & 3, normalWidth = (flags >> 2) & 3;
    auto numberBytes = [](int width) { return width == 0 ? 0 : width == 1 ? 1 : width == 2 ? 2 : 4; };
    const uint64_t positionAt = d;
    if (positionWidth != 0 && !I.Has(positionAt, uint64_t(numberBytes(positionWidth)) * n)) return Fail();
    const uint64_t normalAt = positionAt + uint64_t(numberBytes(positionWidth)) * n;
    if (normalWidth != 0 && !I.Has(normalAt, uint64_t(numberBytes(normalWidth)) * n)) return Fail();
    const bool sharedColours = flags & 0x20, shortUVs = flags & 0x10, outline = flags & 0x40;
    const uint64_t colourAt = normalAt + uint64_t(numberBytes(normalWidth)) * n;
    const uint64_t colourBytes = sharedColours ? 0 : 8 * uint64_t(n);
    const uint64_t uvAt = colourAt + colourBytes;
    // A stored set is two coordinates, 4 or 8 bytes, whatever the mesh's unit count is; the built
    // vertex has room for UVUnitCount floats a set.
    const uint64_t uvBytes = uint64_t(shortUVs ? 4 : 8) * m.UVSetCount * n;
    const uint64_t outlineAt = uvAt + uvBytes;
    if (n > 0 && (!I.Has(colourAt, colourBytes) || !I.Has(uvAt, uvBytes) ||
                  (outline && !I.Has(outlineAt, (uint64_t(n) + 7) / 8))))
      return Fail();
    const uint8_t* raw = I.data;
    // The counts of the owning frame, which the frame loop has already set. They are compared
    // unsigned, so a 32-bit number with the top bit set fails as too large.
    const uint32_t positionLimit = uint32_t(owner.PositionCount), normalLimit = uint32_t(owner.NormalCount);
    const int unitsRead = m.UVUnitCount < 2 ? m.UVUnitCount : 2;
    const uint8_t* uvIn = raw + uvAt;
    // The number widths, and one pair of coordinates a vertex (the usual
    // layout), are constants of the loop where they are known.
    auto fill = [&](auto fixedPositionWidth, auto fixedNormalWidth, auto fixedOnePair) -> bool {
      constexpr int kPositionWidth = decltype(fixedPositionWidth)::value;
      constexpr int kNormalWidth = decltype(fixedNormalWidth)::value;
      constexpr bool kOnePair = decltype(fixedOnePair)::value;
      // -1 stands for "known at run time"; a value of 0 or more becomes a constant in the loop.
      const int pw = kPositionWidth >= 0 ? kPositionWidth : positionWidth;
      const int nw = kNormalWidth >= 0 ? kNormalWidth : normalWidth;
      // The vertex stores may alias the mesh record and the captured values:
      // the loop works on copies.
      auto* const vertices = reinterpret_cast<uint8_t*>(m.Vertices);
      const size_t vertexStride = size_t(m.VertexStride);
      const int uvSets = m.UVSetCount, uvUnits = m.UVUnitCount, count = n;
      const uint8_t* const in = raw;
      const uint64_t positions = positionAt, normals = normalAt, colours = colourAt, outlines = outlineAt;
      const uint32_t positionEnd = positionLimit, normalEnd = normalLimit;
      const uint32_t diffuse = sharedDiffuse, specular = sharedSpecular;
      const bool shared = sharedColours, shortPairs = shortUVs, outlined = outline;
      const int units = unitsRead;
      const uint8_t* uvNext = uvIn;
      for (int k = 0; k < count; k++) {
        auto* v = reinterpret_cast<ModelBaseMeshVertex*>(vertices + size_t(k) * vertexStride);
        const uint32_t positionNumber = Mv1RawNumber(in, pw, positions, k);
        const uint32_t normalNumber = Mv1RawNumber(in, nw, normals, k);
        // Later steps follow these two numbers into the frame's arrays without a test of their
        // own. A mesh with width code 0 uses entry 0 throughout and so still needs a frame that
        // has one.
        if (positionNumber >= positionEnd || normalNumber >= normalEnd) return false;
        v->PositionIndex = int32_t(positionNumber);
        v->NormalIndex = int32_t(normalNumber);
        if (shared) {
          v->DiffuseColor = diffuse;
          v->SpecularColor = specular;
        } else {
          v->DiffuseColor = Mv1RawU32(in + colours + 8 * uint64_t(k));
          v->SpecularColor = Mv1RawU32(in + colours + 8 * uint64_t(k) + 4);
        }
        if (kOnePair) {
          if (shortPairs) {
            v->UVs[0] = Mv1Unit16(Mv1RawU16(uvNext));
            v->UVs[1] = Mv1Unit16(Mv1RawU16(uvNext + 2));
            uvNext += 4;
          } else {
            std::memcpy(v->UVs, uvNext, 8);
            uvNext += 8;
          }
        } else {
          // Just two units can come from the image; with more, the rest must be cleared because
          // the buffer was not.
          if (uvUnits > 2) std::memset(v->UVs, 0, 4 * size_t(uvSets) * uvUnits);
          for (int s = 0; s < uvSets; s++) {
            float uv[2];
            if (shortPairs) {
              uv[0] = Mv1Unit16(Mv1RawU16(uvNext));
              uv[1] = Mv1Unit16(Mv1RawU16(uvNext + 2));
              uvNext += 4;
            } else {
              std::memcpy(uv, uvNext, 8);
              uvNext += 8;
            }
            // With two sets of four units the second pair lands in UVs[4] and UVs[5], and the two
            // floats after each pair stay 0. With a single unit the second coordinate is read but
            // dropped.
            for (int u = 0; u < units; u++) v->UVs[s * uvUnits + u] = uv[u];
          }
        }
        // One bit a vertex, lowest bit first: vertex 10 is bit 2 of byte 1. A set bit means scale
        // 0 and a clear one scale 1; without the array the scale is 0.
        v->OutlineScale = outlined && !((in[outlines + k / 8] >> (k % 8)) & 1) ? 1.0f : 0.0f;
      }
      return true;
    };
    using Any = std::integral_constant<int, -1>;
    bool filled;
    // One set of two units is the layout with room for exactly one pair. The widths 3 and 2 get
    // loops of their own, the other combinations the run-time widths; the values are the same
    // either way.
    if (m.UVSetCount == 1 && m.UVUnitCount == 2) {
      const std::true_type onePair;
      if (positionWidth == 3 && normalWidth == 3) {
        filled = fill(std::integral_constant<int, 3>{}, std::integral_constant<int, 3>{}, onePair);
      } else if (positionWidth == 2 && normalWidth == 2) {
        filled = fill(std::integral_constant<int, 2>{}, std::integral_constant<int, 2>{}, onePair);
      } else {
        filled = fill(Any{}, Any{}, onePair);
      }
    } else {
      filled = fill(Any{}, Any{}, std::false_type{});
    }
    if (!filled || I.bad) return Fail();
  }

  // A frame's meshes are its own.
  for (int32_t i = 0; i < frameCount; i++) {
    const ModelBaseFrame& f = base->Frames[i];
    for (int k = 0; k < f.MeshCount; k++)
      if (f.Meshes[k].Container != &f) return Fail();
  }

  // ---- shapes
  if (shapeBlock != 0) {
    for (int32_t i = 0; i < shapeCount; i++) {
      const uint32_t r = shapes.offsets[i];
      ModelBaseShape& s = base->Shapes[i];
      int frame = frames.Resolve(I, I.U32(r + 16), false);
      if (frame < 0) return Fail();
      s.Container = &base->Frames[frame];
      if (!ReadString(I.U32(r + 8), &s.NameA, &s.NameW)) return Fail();
      s.ShapeMeshCount = I.I32(r + 20);
      int first = ResolveRun(I, shapeMeshes, I.U32(r + 24), s.ShapeMeshCount);
      s.ShapeMeshes = first >= 0 ? &base->ShapeMeshes[first] : nullptr;
    }
    for (int32_t i = 0; i < shapeMeshCount; i++) {
      const uint32_t r = shapeMeshes.offsets[i];
      ModelBaseShapeMesh& s = base->ShapeMeshes[i];
      int mesh = meshes.Resolve(I, I.U32(r + 12), false);
      if (mesh < 0) return Fail();
      s.TargetMesh = &base->Meshes[mesh];
      s.VertexCount = I.I32(r + 20);
      const uint32_t first = I.U32(r + 24);
      // The vertices are handed out from one array in shape mesh order. The running sum is held
      // against the header's count, as the array was sized from it.
      if (s.VertexCount < 0 || int64_t(base->ShapeVertexFill) + s.VertexCount > shapeVertexCount) return Fail();
      s.Vertices = base->ShapeVertices + base->ShapeVertexFill;
      base->ShapeVertexFill += s.VertexCount;
      if (s.VertexCount > 0 && !I.Has(first, uint64_t(shapeVertexStride) * s.VertexCount)) return Fail();
      for (int k = 0; k < s.VertexCount; k++) {
        const uint64_t o = first + uint64_t(k) * shapeVertexStride;
        ModelBaseShapeVertex& v = s.Vertices[k];
        v.TargetMeshVertex = I.I32(o);
        v.Position = I.Vec3(o + 4);
        v.Normal = I.Vec3(o + 16);
        // Shape vertices name vertices of the target mesh, so the meshes must have been read
        // before.
        if (v.TargetMeshVertex < 0 || v.TargetMeshVertex >= s.TargetMesh->VertexCount) return Fail();
      }
    }
    // The per-instance shape copies: never more than the shape meshes use.
    int64_t needPositions = 0, needBytes[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < meshCount; i++) {
      const ModelBaseMesh& m = base->Meshes[i];
      if (!m.ShapeFlag) continue;
      needPositions += m.VertexCount;
      for (int l = 0; l < m.TriangleListCount; l++) {
        // The built lists lie in chain order, so the distance from the start of the array is also
        // the chain index. The stored record is read again because the built lists are filled
        // further down.
        const uint32_t r = lists.offsets[m.TriangleLists - base->TriangleLists + l];
        const uint16_t type = I.U16(r + 16), vertices = I.U16(r + 20);
        needBytes[type] += int64_t(vertices) *
                           (type == 0 ? 32 : type == 1 ? 48 : type == 2 ? 64
                                                                 : (8 * int64_t(I.U16(I.U32(r + 24))) + 47) & ~15);
      }
    }
    const int32_t stored[5] = {I.I32(shapeBlock + 40), I.I32(shapeBlock + 48), I.I32(shapeBlock + 52),
                               I.I32(shapeBlock + 56), I.I32(shapeBlock + 60)};
    // The first three are turned from bytes back into vertex counts; the free form has no fixed
    // vertex size and stays in bytes.
    const int64_t need[5] = {needPositions, needBytes[0] / 32, needBytes[1] / 48, needBytes[2] / 64, needBytes[3]};
    int32_t* fields[5] = {&base->ShapeNormalPositionCount, &base->ShapeRigidVertexCount, &base->ShapeSkin4VertexCount,
                          &base->ShapeSkin8VertexCount, &base->ShapeFreeVertexSize};
    for (int k = 0; k < 5; k++) {
      // The smaller of the stored number and the computed need is kept, so a too large number in
      // the image cannot inflate the copies.
      if (stored[k] < 0) return Fail();
      *fields[k] = stored[k] < need[k] ? stored[k] : int32_t(need[k]);
    }
  }

  // ---- rigid bodies and joints
  for (int32_t i = 0; i < bodyCount; i++) {
    const uint32_t r = bodies.offsets[i];
    ModelBasePhysicsBody& b = base->PhysicsBodies[i];
    b.Index = i;
    if (!ReadString(I.U32(r + 8), &b.NameA, &b.NameW)) return Fail();
    int frame = frames.Resolve(I, I.U32(r + 16), true);
    b.Frame = frame >= 0 ? &base->Frames[frame] : nullptr;
    // The link back from the frame. If several bodies name the same frame, the last one stays.
    if (b.Frame != nullptr) b.Frame->PhysicsBody = &b;
    b.CollisionGroup = I.I32(r + 20);
    b.CollisionMask = I.I32(r + 24);
    b.ShapeType = I.I32(r + 28);
    b.ShapeSize = I.Vec3(r + 32);
    b.Position = I.Vec3(r + 44);
    b.Rotation = I.Vec3(r + 56);
    b.Mass = I.F32(r + 68);
    b.LinearDamping = I.F32(r + 72);
    b.AngularDamping = I.F32(r + 76);
    b.Restitution = I.F32(r + 80);
    b.Friction = I.F32(r + 84);
    b.Mode = I.I32(r + 88);
    b.BodySaveValue = I.I32(r + 92);
  }
  for (int32_t i = 0; i < jointCount; i++) {
    const uint32_t r = joints.offsets[i];
    ModelBasePhysicsJoint& j = base->PhysicsJoints[i];
    j.Index = i;
    if (!ReadString(I.U32(r + 8), &j.NameA, &j.NameW)) return Fail();
    // An offset of 0 leaves that side of the joint without a body. The bodies have to be built
    // first, since the joint points at them.
    int a = bodies.Resolve(I, I.U32(r + 16), true), b = bodies.Resolve(I, I.U32(r + 20), true);
    j.BodyA = a >= 0 ? &base->PhysicsBodies[a] : nullptr;
    j.BodyB = b >= 0 ? &base->PhysicsBodies[b] : nullptr;
    Vector3F* vectors[8] = {&j.Position, &j.Rotation, &j.TranslationLowerLimit, &j.TranslationUpperLimit,
                            &j.RotationLowerLimit, &j.RotationUpperLimit, &j.TranslationSpring, &j.RotationSpring};
    // Eight vectors of 12 bytes from +24, in the order of the table above.
    for (int k = 0; k < 8; k++) *vectors[k] = I.Vec3(r + 24 + 12 * k);
  }
  if (I.bad) return Fail();

  // ---- skin bones and their users
  bool anyUserOffset = false;
  for (int32_t i = 0; i < skinBoneCount; i++) {
    const uint32_t r = skinBones.offsets[i];
    ModelBaseSkinBone& b = base->SkinBones[i];
    b.BoneFrame = I.I32(r + 12);
    if (b.BoneFrame < 0 || b.BoneFrame >= frameCount) return Fail();
    float* m = &b.ModelLocalMatrix.m[0][0];
    for (int k = 0; k < 12; k++) m[k] = I.F32(r + 16 + 4 * k);
    b.TranslationOnly = I.I32(r + 64);
    b.UserCount = I.I32(r + 68);
    if (b.UserCount < 0) return Fail();
    const uint32_t users = I.U32(r + 72);
    if (users != 0) {
      anyUserOffset = true;
      // The stored lists are runs of the user array, 8 bytes an entry.
      int first = ResolveArrayRun(I, users, userArray, 8, userCount, b.UserCount);
      if (I.bad) return Fail();
      b.Users = base->SkinBoneUsers + first;
    }
  }
  if (anyUserOffset) {
    for (int32_t i = 0; i < userCount; i++) {
      const ModelBaseSkinBoneUser& u = base->SkinBoneUsers[i];
      if (u.FrameIndex < 0 || u.FrameIndex >= frameCount) return Fail();
    }
    // The stored lists are used as they are: a bone that counts users must
    // have its own run of them.
    for (int32_t i = 0; i < skinBoneCount; i++) {
      if (base->SkinBones[i].UserCount > 0 && base->SkinBones[i].Users == nullptr) return Fail();
    }
  } else if (skinBoneCount > 0) {
    // The lists are rebuilt from the frames: each bone's run sized by its
    // stored count, filled with the (frame, position) entries that name it.
    int64_t total = 0;
    std::vector<int32_t> room(skinBoneCount);
    for (int32_t i = 0; i < skinBoneCount; i++) {
      ModelBaseSkinBone& b = base->SkinBones[i];
      // Each bone gets a run as long as its stored count, one behind the other: counts of 3 and 2
      // start the runs at 0 and 3. The total may not exceed the slots reserved in the data buffer.
      if (total + b.UserCount > int64_t(userSlots)) return Fail();
      b.Users = base->SkinBoneUsers + total;
      total += b.UserCount;
      room[i] = b.UserCount;
      // The count starts again at 0 and serves as the fill position of the run, while room keeps
      // the stored count as the limit.
      b.UserCount = 0;
    }
    for (int32_t f = 0; f < frameCount; f++) {
      const ModelBaseFrame& frame = base->Frames[f];
      for (int k = 0; k < frame.UseSkinBoneCount; k++) {
        ModelBaseSkinBone* bone = frame.UseSkinBones[k];
        const int32_t index = int32_t(bone - base->SkinBones);
        // Tested before the write: one entry too many would land in the run of the next bone. A
        // bone named less often than its stored count ends up with the smaller count.
        if (bone->UserCount >= room[index]) return Fail();
        bone->Users[bone->UserCount++] = ModelBaseSkinBoneUser{f, k};
      }
    }
  }

  // ---- triangle lists
  for (int32_t i = 0; i < listCount; i++) {
    const uint32_t r = lists.offsets[i];
    ModelBaseTriangleList& l = base->TriangleLists[i];
    int mesh = meshes.Resolve(I, I.U32(r + 12), false);
    if (mesh < 0) return Fail();
    l.Container = &base->Meshes[mesh];
    const ModelBaseMesh& m = *l.Container;
    const ModelBaseFrame& frame = *m.Container;
    // The list must be one of its mesh's own run.
    if (m.TriangleLists == nullptr || i < m.TriangleLists - base->TriangleLists || i >= m.TriangleLists - base->TriangleLists + m.TriangleListCount)
      return Fail();
    l.VertexType = I.U16(r + 16);
    const uint16_t flags = I.U16(r + 18);
    l.VertexCount = I.U16(r + 20);
    l.IndexCount = I.U16(r + 22);
    uint64_t d = I.U32(r + 24);
    for (int k = 0; k < KV_MODEL_LIST_BONE_MAX; k++) l.UseBone[k] = -1;
    // The bytes in front of the indices depend on the type: for 1 and 2 a count and a list of bone
    // numbers, for 3 the blend count, for 0 nothing. Bone numbers index the frame's used bones,
    // and unused entries stay -1.
    if (l.VertexType == 1 || l.VertexType == 2) {
      l.UseBoneCount = I.U16(d);
      d += 2;
      if (l.UseBoneCount > KV_MODEL_LIST_BONE_MAX) return Fail();
      for (int k = 0; k < l.UseBoneCount; k++, d += 2) {
        l.UseBone[k] = I.U16(d);
        if (l.UseBone[k] >= frame.UseSkinBoneCount) return Fail();
      }
    } else if (l.VertexType == 3) {
      l.MaxBoneBlendCount = I.U16(d);
      d += 2;
      // The same formula as in the sizing pass. The cast loses nothing because the blend count was
      // limited there.
      l.VertexStride = uint16_t((8 * l.MaxBoneBlendCount + 47) & ~15);
    }
    if (l.VertexCount > 0 && (frame.PositionCount == 0 || frame.NormalCount == 0)) return Fail();
    const int vertexWidth = flags & 3, indexWidth = (flags >> 2) & 3;
    if (vertexWidth > 2 || indexWidth > 1) return Fail();
    const uint32_t base16 = uint32_t(base->TriangleListIndexFill16);
    l.Indices = base->TriangleListIndices + base16;
    // The outline room of a list mirrors its index room, listIndices entries further on. Its count
    // starts at 0.
    l.OutlineIndices = l.Indices + listIndices;
    l.OutlineIndexCount = 0;
    base->TriangleListIndexFill16 += l.IndexCount;
    l.MeshVertexIndices = base->TriangleListVertexMeshIndex + base->TriangleListIndexFill;
    base->TriangleListIndexFill += l.VertexCount;
    // The index stores may alias the list record: the loops work on copies
    // of its fields.
    const int listVertexCount = l.VertexCount, listIndexCount = l.IndexCount;
    int32_t* const meshVertexIndices = l.MeshVertexIndices;
    uint16_t* const indices = l.Indices;
    const uint8_t* const raw = I.data;
    const int vbytes = vertexWidth == 0 ? 1 : vertexWidth == 1 ? 2 : 4;
    if (!I.Has(d, uint64_t(vbytes) * listVertexCount)) return Fail();
    const uint32_t meshVertexCount = uint32_t(m.VertexCount);
    for (int k = 0; k < listVertexCount; k++, d += vbytes) {
      const uint8_t* at = raw + d;
      uint32_t v = vbytes == 1 ? at[0] : vbytes == 2 ? Mv1RawU16(at) : Mv1RawU32(at);
      // Numbers of this array name vertices of the mesh, while the indices read after it name
      // entries of this array. Each is held against its own limit.
      if (v >= meshVertexCount) return Fail();
      meshVertexIndices[k] = int32_t(v);
    }
    const int ibytes = indexWidth == 0 ? 1 : 2;
    if (!I.Has(d, uint64_t(ibytes) * listIndexCount)) return Fail();
    for (int k = 0; k < listIndexCount; k++, d += ibytes) {
      uint16_t v = ibytes == 1 ? raw[d] : Mv1RawU16(raw + d);
      if (v >= listVertexCount) return Fail();
      indices[k] = v;
    }
    uint8_t* area = nullptr;
    int32_t* fill = nullptr;
    int stride = 0;
    switch (l.VertexType) {
      case 0: area = static_cast<uint8_t*>(base->RigidVertices), fill = &base->RigidVertexFill, stride = 32; break;
      case 1: area = static_cast<uint8_t*>(base->Skin4Vertices), fill = &base->Skin4VertexFill, stride = 48; break;
      case 2: area = static_cast<uint8_t*>(base->Skin8Vertices), fill = &base->Skin8VertexFill, stride = 64; break;
      default: area = static_cast<uint8_t*>(base->FreeVertices), fill = &base->FreeVertexFill, stride = 1; break;
    }
    // Free vertices have no common size, so their fill counts bytes; for the other types it counts
    // vertices and is multiplied by the fixed stride.
    if (l.VertexType == 3) {
      l.VertexData = area + *fill;
      *fill += l.VertexStride * l.VertexCount;
    } else {
      l.VertexData = area + size_t(stride) * *fill;
      *fill += l.VertexCount;
    }
    // Faces: one per index triple, within the mesh's stored face count.
    ModelBaseMesh& owner = base->Meshes[mesh];
    const int32_t stored = I.I32(meshes.offsets[mesh] + 68);
    // Faces store the list's place in its mesh, not in the model.
    const int positionInMesh = int(i - (owner.TriangleLists - base->TriangleLists));
    const uint16_t vertexType = l.VertexType;
    ModelBaseMeshFace* const faces = owner.Faces;
    int32_t faceFill = owner.FaceFill;
    // Indices are taken in threes, and one or two left over at the end give no face, in agreement
    // with the division by 3 below.
    for (int t = 0; t + 2 < listIndexCount; t += 3) {
      // The mesh's part of the face array is as long as its stored count; one more face would run
      // into the faces of the next mesh.
      if (faceFill >= stored) return Fail();
      ModelBaseMeshFace& face = faces[faceFill++];
      face.VertexType = vertexType;
      face.TriangleListIndex = uint16_t(positionInMesh);
      // Two steps from a corner to the mesh: the index picks an entry of the list, and that entry
      // names the mesh vertex.
      for (int c = 0; c < 3; c++) face.VertexIndex[c] = uint32_t(meshVertexIndices[indices[t + c]]);
    }
    owner.FaceFill = faceFill;
    owner.FaceCount += listIndexCount / 3;
    if (I.bad) return Fail();
  }
  // Faces that a mesh announced but its lists did not give stay empty.
  for (int32_t i = 0; i < meshCount; i++) {
    ModelBaseMesh& mesh = base->Meshes[i];
    const int32_t stored = I.I32(meshes.offsets[i] + 68);
    // The buffer was not cleared when it was made, so the unused faces have to be written too. A
    // face is 16 bytes.
    if (stored > mesh.FaceFill) std::memset(mesh.Faces + mesh.FaceFill, 0, 16 * size_t(stored - mesh.FaceFill));
  }

  // ---- normals from faces, then tangents
  if (missingNormals || settings.RecalcNormals) {
    for (int32_t fi = 0; fi < frameCount; fi++) {
      ModelBaseFrame& f = base->Frames[fi];
      if (!f.NormalsRecomputed) continue;
      for (int mi = 0; mi < f.MeshCount; mi++) {
        const ModelBaseMesh& m = f.Meshes[mi];
        if (m.Container != &f) continue;
        for (int k = 0; k < m.FaceFill; k++) {
          const ModelBaseMeshVertex* v[3];
          Vector3F p[3];
          for (int c = 0; c < 3; c++) {
            v[c] = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(m.Vertices) +
                                                               size_t(m.Faces[k].VertexIndex[c]) * m.VertexStride);
            p[c] = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(f.Positions) +
                                                              size_t(v[c]->PositionIndex) * f.PositionStride)
                       ->Position;
          }
          Vector3F e1, e2, cross;
          Vec_MakeDifference(&e1, p[1], p[0]);
          Vec_MakeDifference(&e2, p[2], p[0]);
          Vec_MakeCross(&cross, e1, e2);
          // Normalised before it is added, so a large face counts no more than a small one at a
          // shared corner.
          const Vector3F unit = Vec_Norm(cross);
          for (int c = 0; c < 3; c++) {
            Vector3F& n = f.Normals[v[c]->NormalIndex].Normal;
            Vec_MakeSum(&n, n, unit);
          }
        }
      }
      // Done once, when the faces of the frame's meshes have all been added; normalising in
      // between would change their weights in the sum.
      for (int k = 0; k < f.NormalCount; k++) f.Normals[k].Normal = Vec_Norm(f.Normals[k].Normal);
      f.Flags |= 0x10;
    }
  }
  // A frame's records still hold the zero tangents their decoding gave them
  // until the first of its meshes has its tangents built.
  for (int32_t i = 0; i < meshCount; i++) {
    ModelBaseMesh& m = base->Meshes[i];
    const size_t frame = size_t(m.Container - base->Frames);
    const int built = zeroTangents[frame] ? MV1_BuildMeshTangentsFromZero(&m) : MV1_BuildMeshTangents(&m);
    if (built != 0) return Fail();
    // The meshes of a frame write to the same normal records, so from the second mesh on the
    // general version has to be used.
    zeroTangents[frame] = 0;
  }

  // ---- animation keys, sets and animations
  for (int32_t i = 0; i < keySetCount; i++) {
    DecodeKeySet(I, plans[i], &base->AnimKeySets[i], static_cast<uint8_t*>(base->AnimKeyData), &base->AnimKeyDataFill,
                 settings.IgnoreScale);
  }
  for (int32_t i = 0; i < animSetCount; i++) {
    const uint32_t r = animSets.offsets[i];
    ModelBaseAnimSet& s = base->AnimSets[i];
    if (!ReadString(I.U32(r + 8), &s.NameA, &s.NameW)) return Fail();
    s.Index = i;
    s.TotalTime = I.F32(r + 16);
    s.FrameAnimCount = I.I32(r + 20);
    if (s.FrameAnimCount > 0) {
      // Animations form an array with the stride from the header, not a chain, so a set names its
      // run by the offset of the first one.
      int first = ResolveArrayRun(I, I.U32(r + 24), firstAnim, animStride, animCount, s.FrameAnimCount);
      if (I.bad) return Fail();
      s.FrameAnims = base->Anims + first;
    } else if (s.FrameAnimCount < 0) {
      return Fail();
    }
    const uint32_t flags = I.U32(r + 44);
    s.AdditiveFlag = flags & 1;
    s.MatrixBlendFlag = (flags >> 1) & 1;
    s.LoopFlag = (flags >> 2) & 1;
  }
  for (int32_t i = 0; i < animCount; i++) {
    const uint64_t r = firstAnim + uint64_t(i) * animStride;
    ModelBaseAnim& a = base->Anims[i];
    // A set is required here: the owner test that follows reads its run.
    int set = animSets.Resolve(I, I.U32(r + 4), false);
    if (set < 0) return Fail();
    a.AnimSet = &base->AnimSets[set];
    // An animation belongs to its set's run.
    if (a.AnimSet->FrameAnims == nullptr || &a < a.AnimSet->FrameAnims ||
        &a >= a.AnimSet->FrameAnims + a.AnimSet->FrameAnimCount)
      return Fail();
    a.FrameIndex = I.I32(r + 8);
    if (a.FrameIndex < 0 || a.FrameIndex >= frameCount) return Fail();
    a.Frame = &base->Frames[a.FrameIndex];
    a.AnimParam1 = I.I32(r + 12);
    a.AnimParam2 = I.I32(r + 16);
    a.KeySetCount = I.I32(r + 20);
    if (a.KeySetCount > 0) {
      int first = ResolveArrayRun(I, I.U32(r + 24), firstKeySet, keySetStride, keySetCount, a.KeySetCount);
      if (I.bad) return Fail();
      a.KeySets = base->AnimKeySets + first;
    } else if (a.KeySetCount < 0) {
      return Fail();
    }
    for (int k = 0; k < a.KeySetCount; k++) {
      const ModelBaseAnimKeySet& ks = a.KeySets[k];
      // The shape number belongs to the shapes of the animated frame, so it can be checked here,
      // where frame and key set meet, and not when the set is decoded.
      if (ks.DataType == 18 && (ks.ShapeIndex >= a.Frame->ShapeCount)) return Fail();
    }
    // If a set holds two animations for the same frame, the later one takes the place in the
    // table.
    base->FrameAnimTable[size_t(set) * frameCount + a.FrameIndex] = &a;
  }
  if (I.bad) return Fail();

  // ---- set-up
  MV1_SetupBaseInitialMatrices(base);
  MV1_SetupBaseMeshTransparency(base);
  if (base->BatchDrawEnabled) MV1_SetupBaseBatchDrawInfo(base);
  // A nonzero answer from this step or the next fails the whole load. Both run before the loop
  // below, which works on the finished triangle lists.
  if (settings.OptimizePositions && MV1_OptimizeBasePositions(handle) != 0) return Fail();
  if (settings.RecalcNormals && MV1_RecomputeBaseNormals(handle, settings.SmoothingAngle, async) != 0) return Fail();
  for (int32_t i = 0; i < listCount; i++) {
    MV1_FillTriangleListVertices(&base->TriangleLists[i]);
    MV1_BuildOutlineTriangles(&base->TriangleLists[i]);
  }
  return true;
}

}  // namespace

// The reader proper, on an unpacked image of imageSize bytes whose first
// four bytes stand for the magic.
static int LoadMv1Unpacked(const ModelLoadSource* source, const uint8_t* image, uint64_t imageSize, int async) {
  // A fresh reader for each load, as its chains and string table belong to one image. The image
  // has to stay valid until Run returns and is not needed after that.
  Reader reader;
  reader.source = source;
  reader.async = async;
  reader.im.data = image;
  reader.im.size = imageSize;
  return reader.Run();
}

// Gives a model handle, or -1 for a file that is not MV1, is damaged or finds no memory. The
// stream is unpacked behind a copy of the magic, so that the offsets stored in the image can be
// used unchanged.
int MV1_LoadMv1Image(const ModelLoadSource* source, int async) {
  const auto* file = static_cast<const uint8_t*>(source->FileImage);
  // The size is tested before the comparison, which reads four bytes.
  if (file == nullptr || source->FileSize < 4 || std::memcmp(file, "MV11", 4) != 0) return -1;
  const uint64_t packedSize = uint64_t(source->FileSize) - 4;
  if (packedSize < KV_ARCHIVE_LZ_HEADER_SIZE) return -1;
  // Called without an output buffer, it just reports the unpacked size.
  const int64_t unpacked = Archive_LzUnpackSized(file + 4, packedSize, nullptr, 0);
  // The size comes from the file itself. Holding it against the most that this many packed bytes
  // can give stops a damaged header from causing a huge allocation.
  if (unpacked < 0 || uint64_t(unpacked) > Archive_LzUnpackBound(packedSize)) return -1;
  auto* image = static_cast<uint8_t*>(KV_MODEL_ALLOC(uint64_t(unpacked) + 4));
  if (image == nullptr) {
    LogWriteUtf16(u"MV1 LoadModel Error : 圧縮データを解凍するためのメモリ領域の確保に失敗しました\n");
    return -1;
  }
  std::memcpy(image, "MV11", 4);
  int result = -1;
  // Anything but the announced length counts as damage; the reader would otherwise work on bytes
  // that were not written.
  if (Archive_LzUnpackSized(file + 4, packedSize, image + 4, uint64_t(unpacked)) == unpacked) {
    result = LoadMv1Unpacked(source, image, uint64_t(unpacked) + 4, async);
  }
  // Reached on success and failure alike once the image exists.
  TrackedFree(image);
  return result;
}

// Enters behind the unpacking, with the bytes given as they are, and prepares the image in the
// same way: four bytes of magic, then the data. The load is synchronous, and the caller keeps its
// own buffer.
int ModelTest_LoadMv1Unpacked(const ModelLoadSource* source, const void* unpacked, uint64_t size) {
  auto* image = static_cast<uint8_t*>(KV_MODEL_ALLOC(size + 4));
  if (image == nullptr) return -1;
  std::memcpy(image, "MV11", 4);
  if (size > 0) std::memcpy(image + 4, unpacked, size);
  int result = LoadMv1Unpacked(source, image, size + 4, 0);
  TrackedFree(image);
  return result;
}
