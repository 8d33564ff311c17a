// Korvan: animation of model instances. The 16-bit key codes, key lookup and
// interpolation, attaching animation sets to a model (binding its frames by
// position or by name) and detaching them, evaluating an attachment at its
// time into per-frame states (component or matrix path), the settings of
// attachments, the queries of key sets, animation sets and attachments, and
// the frame matrix queries.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KvBaseFunction.h"
#include "KvChar.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"

// ---------------------------------------------------------------- 16-bit key codes

static float Power10(int k) {
  // The index is the size of the exponent, so k must lie in -15 to 15. KeyTable and both encoders
  // keep within that range, and nothing here checks it.
  static const float positive[16] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f,
                                     1e8f, 1e9f, 1e10f, 1e11f, 1e12f, 1e13f, 1e14f, 1e15f};
  static const float negative[16] = {1e0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f,
                                     1e-8f, 1e-9f, 1e-10f, 1e-11f, 1e-12f, 1e-13f, 1e-14f, 1e-15f};
  return k >= 0 ? positive[k] : negative[-k];
}

// The 56 entries of the compact header table.
static float KeyTable(int index) {
  // Indices 0-15 give 10^0 to 10^15 and 16-31 give 10^0 down to 10^-15, for the minimum codes.
  // Indices 40-47 give 10^0 to 10^7 and 48-55 give 10^0 to 10^-7, for the unit codes. Index 18 is
  // 0.01, 42 is 100 and 50 is 0.01 again.
  if (index < 16) return Power10(index);
  if (index < 32) return Power10(-(index - 16));
  if (index < 40) return 0.0f;
  if (index < 48) return Power10(index - 40);
  return Power10(-(index - 48));
}

// A minimum is a signed power of ten: bit 7 means zero, bit 6 the sign, bit 5 a negative exponent,
// and the low bits the exponent. 0x43 decodes to -1000 and 0x22 to 0.01. The layout must stay in
// step with MV1_EncodeKeyMinimum.
float AnimKey16_DecodeMin(uint8_t code) {
  if (code & 0x80) return 0.0f;
  const float v = KeyTable(16 * ((code >> 5) & 1) + (code & 0x1F));
  return (code & 0x40) ? -v : v;
}

// The low four bits are a multiplier and the high four pick a power of ten from index 40 on. 0x23
// is 3 x 100 = 300, while 0xA3 reads index 50 and gives 3 x 0.01 = 0.03. A zero low half decodes
// to 0 whatever the power.
float AnimKey16_DecodeUnit(uint8_t code) { return float(code & 0x0F) * KeyTable(40 + (code >> 4)); }

// Rounds x down to a signed power of ten, so that offsets added to the decoded minimum can be
// positive. 250 becomes 0x02, which is 100, and -250 becomes 0x43, which is -1000. Zero and NaN
// share the zero code 0x80.
uint8_t MV1_EncodeKeyMinimum(float x) {
  if (x == 0.0f || std::isnan(x)) return 0x80;
  const bool negative = x < 0;
  const uint8_t s = negative ? 0x40 : 0;
  const float a = std::fabs(x);
  if (a >= 1.0f) {
    // Exact powers are tested first because the negative branch below compares with a strict
    // less-than: without this step -100 would move on to -1000.
    for (int e = 0; e < 16; e++)
      if (a == Power10(e)) return uint8_t(s | e);
    if (!negative) {
      for (int e = 14; e >= 0; e--)
        if (a >= Power10(e)) return uint8_t(e == 14 && a >= Power10(15) ? 15 : e);
      return 0;
    }
    // For a negative x, rounding down means a larger magnitude, so the first power above a is
    // taken. The exponent stops at 15, the top of the table.
    for (int e = 1; e <= 14; e++)
      if (a < Power10(e)) return uint8_t(s | e);
    return uint8_t(s | 15);
  }
  for (int e = 1; e < 16; e++)
    if (a == Power10(-e)) return uint8_t(s | 0x20 | e);
  // Positive fractions take the largest power of ten not above them: 0.05 gives 0x22, or 0.01.
  // Below 1e-15 the table has no smaller power, and zero is the nearest lower value.
  if (!negative) {
    if (a >= 0.1f) return 0x21;
    for (int e = 2; e <= 15; e++)
      if (a >= Power10(-e)) return uint8_t(0x20 | e);
    return 0x80;
  }
  // Negative fractions again grow in magnitude: -0.05 lies between 0.01 and 0.1 and gives 0x61,
  // which is -0.1.
  for (int e = 1; e <= 14; e++)
    if (a >= Power10(-(e + 1)) && a < Power10(-e)) return uint8_t(s | 0x20 | e);
  // Reached by magnitudes between 0.1 and 1 and by those under 1e-15. Bit 5 with exponent 0
  // decodes to 1, so -0.5 is stored as -1, still a lower bound.
  return uint8_t(s | 0x20);
}

// Searches the pairs m x 10^k for one that equals x within a tolerance, or else for the smallest
// one above x. Rounding upwards means that steps of this unit still span the range they were
// derived from. 23 gives 3 x 10, code 0x13, and 12 gives 0x0C directly.
uint8_t MV1_EncodeKeyUnit(float x) {
  // Written as a negated comparison so that NaN takes this exit together with zero and negative
  // values; code 0 decodes to 0.
  if (!(x > 0.0f)) return 0;
  const double v = x;
  int bestK = -1, bestM = 0;
  double bestD = 0;
  if (v < 1.0) {
    for (int k = 1; k <= 7; k++) {
      // The tolerance shrinks with k because the candidates do too: at k = 7 neighbours are just
      // 1e-7 apart.
      const double tolerance = k <= 2 ? 1e-10 : k <= 5 ? 1e-11 : 1e-12;
      for (int m = 1; m <= 14; m++) {
        const double d = double(m) / std::pow(10.0, k) - v;
        if (std::fabs(d) < tolerance) return uint8_t(((8 + k) << 4) | m);
        // Keeps the closest candidate above v. For 0.034 the first one is 0.1, then 0.04 replaces
        // it, and with k = 3 the largest value is 0.014, so the result is 0xA4.
        if (d > 0 && (bestK < 0 || d < bestD)) bestK = k, bestM = m, bestD = d;
      }
    }
    return bestK < 0 ? 0xFF : uint8_t(((8 + bestK) << 4) | bestM);
  }
  for (int k = 0; k <= 7; k++) {
    for (int m = 1; m <= 14; m++) {
      const double d = double(m) * std::pow(10.0, k) - v;
      if (std::fabs(d) < 1e-9) return uint8_t((k << 4) | m);
      if (d > 0 && (bestK < 0 || d < bestD)) bestK = k, bestM = m, bestD = d;
    }
  }
  // When v exceeds 14 x 10^7 no pair reaches it and 0xFF comes back. A fitted code cannot have
  // that value, since m stops at 14.
  return bestK < 0 ? 0xFF : uint8_t((bestK << 4) | bestM);
}

// ---------------------------------------------------------------- key lookup

int MV1_FindAnimKeyIndex(const ModelBaseAnimKeySet* set, float t, float fraction, int start, uint8_t reseek) {
  // Finds the last key whose time is not after t, or key 0 when t lies before the first. TimeType
  // 1 has a stored time per key, and other values mean evenly spaced keys whose index can be
  // computed. An empty set also gives 0, so callers check KeyCount before they read a key.
  const int n = set->KeyCount;
  if (n <= 0 || std::isnan(t)) return 0;
  if (set->TimeType != 1) {
    // A spacing of practically zero would make the division below explode, so the first key stands
    // for the whole set.
    if (set->UnitTime > -1e-7f && set->UnitTime < 1e-7f) return 0;
    const float position = (t - set->StartTime) / set->UnitTime;
    if (!(position > 0.0f)) return 0;  // negative or not a number
    // The upper bound is tested while the position is still a float, because converting an
    // out-of-range float to int is undefined. With StartTime 0, UnitTime 2 and t = 5 the position
    // is 2.5 and the key is 2.
    if (position >= float(n - 1)) return n - 1;
    return int(position);
  }
  const float* times = set->KeyTimes;
  int i = start;
  // A reseek replaces the caller's start by an estimate from the fraction, for example key 10 for
  // 21 keys at fraction 0.5. The estimate affects just the length of the walk below, not its
  // result, so a rough fraction is good enough.
  if (reseek) {
    const float guess = float(n) * fraction;
    i = guess > 0.0f && guess < float(n) ? int(guess) : (guess >= float(n) ? n - 1 : 0);
  }
  // The start may be a cursor from an earlier call, so it is brought into range before it indexes
  // the times.
  if (i < 0) i = 0;
  if (i > n - 1) i = n - 1;
  // Walks back to a key not after t, or forward in steps of four and then one. Both need ascending
  // times. Among keys with equal times the last one is chosen, whichever side the walk comes from.
  if (times[i] > t) {
    while (i > 0 && times[i] > t) i--;
  } else {
    while (i + 4 < n && times[i + 4] <= t) i += 4;
    while (i < n - 1 && times[i + 1] <= t) i++;
  }
  return i;
}

// The rate from key i towards key i + 1 at time t; 0 where it would divide by 0.
static float KeyRate(const ModelBaseAnimKeySet* set, int i, float t) {
  const int n = set->KeyCount;
  // The last key has no successor to move towards, so its rate is 0 and callers hold its value.
  if (i >= n - 1) return 0.0f;
  float rate;
  if (set->TimeType == 1) {
    const float* times = set->KeyTimes;
    // Before the first key the lookup still answers key 0. A rate of 0 holds that key's value
    // instead of extrapolating backwards.
    if (t < times[0]) return 0.0f;
    const float span = times[i + 1] - times[i];
    if (span == 0.0f) return 0.0f;
    rate = (t - times[i]) / span;
  } else {
    if (t < set->StartTime || set->UnitTime == 0.0f) return 0.0f;
    // Subtracts the time of key i and divides by the spacing: with UnitTime 2, StartTime 0, i = 2
    // and t = 5 this is (5 - 4) / 2 = 0.5.
    rate = (t - float(i) * set->UnitTime - set->StartTime) / set->UnitTime;
  }
  return std::isfinite(rate) ? rate : 0.0f;
}

// One-off lookup for the key queries, which have no cursor to continue from: it estimates the
// fraction from the set's own first and last key times and forces a reseek. The rate is written
// even for an empty set, as 0, together with index 0.
int MV1_FindAnimKeyAndRate(const ModelBaseAnimKeySet* set, float t, float* rate) {
  float fraction = 0.0f;
  if (set->TimeType == 1 && set->KeyCount > 0) {
    const float span = set->KeyTimes[set->KeyCount - 1] - set->KeyTimes[0];
    fraction = span != 0.0f ? (t - set->KeyTimes[0]) / span : 0.0f;
    if (!std::isfinite(fraction)) fraction = 0.0f;
  }
  const int i = MV1_FindAnimKeyIndex(set, t, fraction, 0, 1);
  *rate = set->KeyCount > 0 ? KeyRate(set, i, t) : 0.0f;
  return i;
}

// Spherical interpolation of two quaternions expected to have unit length. The result is assembled
// before it is stored, so out may be the same object as an input. Neither t nor the result's
// length is adjusted here.
void QuaternionF_Slerp(const QuaternionF* q0, const QuaternionF* q1, float t, QuaternionF* out) {
  const float d = q0->x * q1->x + q0->y * q1->y + q0->z * q1->z + q0->w * q1->w;
  // Parallel or opposite quaternions describe the same rotation and would make the sine in the
  // divisor zero, so q0 is returned as it is.
  if (1.0f - d * d <= 0.0f || d >= 1.0f) {
    *out = *q0;
    return;
  }
  float theta = ArcCosF(d), sign = 1.0f;
  // q and -q are the same rotation, so with a negative dot product the path to -q1 is shorter. For
  // d = -0.5 the angle drops from 120 to 60 degrees and the weight of q1 changes sign.
  if (d < 0.0f && theta > 1.5707964f) {
    theta = ArcCosF(-d);
    sign = -1.0f;
  }
  float s, c, s0, s1;
  SineCosineF(theta, &s, &c);
  // Only the sines matter for the weights; c is overwritten as a throwaway. Halfway along a 60
  // degree arc both weights are sin 30 / sin 60, about 0.577.
  SineCosineF((1.0f - t) * theta, &s0, &c);
  SineCosineF(t * theta, &s1, &c);
  const float a = s0 / s, b = sign * s1 / s;
  *out = QuaternionF{q0->x * a + q1->x * b, q0->y * a + q1->y * b, q0->z * a + q1->z * b, q0->w * a + q1->w * b};
}

// ---------------------------------------------------------------- handle checks

static ModelHandleData* ModelOf(int handle) { return MV1_LookupModel(handle); }

// The key set number counts through the array of the whole base, not within one animation set or
// target. MV1_GetAnimationTargetKeySet converts a target's own numbering into this one.
static ModelBaseAnimKeySet* KeySetOf(int handle, int keySet) {
  ModelHandleData* m = ModelOf(handle);
  if (m == nullptr || keySet < 0 || keySet >= m->BaseData->AnimKeySetCount) return nullptr;
  return &m->BaseData->AnimKeySets[keySet];
}

// ---------------------------------------------------------------- key queries

int MV1_GetAnimKeySetCount(int model) {
  ModelHandleData* m = ModelOf(model);
  return m ? m->BaseData->AnimKeySetCount : -1;
}
int MV1_GetAnimKeySetType(int model, int keySet) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  return k ? k->Type : -1;
}
int MV1_GetAnimKeySetDataType(int model, int keySet) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  return k ? k->DataType : -1;
}
int MV1_GetAnimKeySetTimeType(int model, int keySet) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  return k ? k->TimeType : -1;
}
int MV1_GetAnimKeySetKeyCount(int model, int keySet) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  return k ? k->KeyCount : -1;
}
// Unlike the internal lookup, which answers 0 for an empty set, this query reports -1, so that a
// caller does not take key 0 as existing.
int MV1_GetAnimKeyIndexAtTime(int model, int keySet, float time) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  if (k == nullptr || k->KeyCount <= 0) return -1;
  float rate;
  return MV1_FindAnimKeyAndRate(k, time, &rate);
}
// Evenly spaced sets store no times, so the time is rebuilt from index, spacing and start: index 3
// with UnitTime 2 and StartTime 1 gives 7.
float MV1_GetAnimKeyTime(int model, int keySet, int index) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  if (k == nullptr || index < 0 || index >= k->KeyCount) return -1.0f;
  return k->TimeType == 1 ? k->KeyTimes[index] : float(index) * k->UnitTime + k->StartTime;
}

// The key set of the type with a key at the index (or any key for index -1).
static const float* KeysOf(int model, int keySet, int type1, int type2, int index) {
  ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  // The type fixes how many floats a key has, and the callers step through the values with that
  // stride. Accepting another type here would let them read with the wrong layout.
  if (k == nullptr || (k->Type != type1 && k->Type != type2) || k->KeyValues == nullptr || k->KeyCount <= 0) {
    return nullptr;
  }
  // The at-time queries pass -1, since they find their index after this check.
  if (index != -1 && (index < 0 || index >= k->KeyCount)) return nullptr;
  return static_cast<const float*>(k->KeyValues);
}

float MV1_GetAnimKeyFlat(int model, int keySet, int index) {
  const float* v = KeysOf(model, keySet, 4, 4, index);
  return v ? v[index] : -1.0f;
}
// Type 4 keys hold their value until the next key, so the rate of the lookup is ignored.
float MV1_GetAnimKeyFlatAtTime(int model, int keySet, float time) {
  const float* v = KeysOf(model, keySet, 4, 4, -1);
  if (v == nullptr) return -1.0f;
  float rate;
  return v[MV1_FindAnimKeyAndRate(KeySetOf(model, keySet), time, &rate)];
}
float MV1_GetAnimKeyLinear(int model, int keySet, int index) {
  const float* v = KeysOf(model, keySet, 5, 5, index);
  return v ? v[index] : -1.0f;
}
float MV1_GetAnimKeyLinearAtTime(int model, int keySet, float time) {
  const float* v = KeysOf(model, keySet, 5, 5, -1);
  if (v == nullptr) return -1.0f;
  float f;
  const ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  const int i = MV1_FindAnimKeyAndRate(k, time, &f);
  // The last key is returned directly because the blend below reads key i + 1. Elsewhere values 2
  // and 6 at rate 0.25 give 3.
  if (i == k->KeyCount - 1) return v[i];
  return (1.0f - f) * v[i] + f * v[i + 1];
}

// Matrix queries signal failure by filling the matrix with -1, in line with the -1 of the scalar
// and vector queries.
static Matrix4F FailedMatrix() {
  Matrix4F m;
  for (auto& row : m.m)
    for (float& e : row) e = -1.0f;
  return m;
}

// A matrix key (type 2: 12 values, type 3: 9) as a row-vector matrix.
static Matrix4F KeyMatrix(const float* k, int type) {
  // Starting from identity gives a type 3 key, which has no translation, a zero bottom row. For
  // type 2 the values 9 to 11 go there, where row-vector matrices keep their translation.
  Matrix4F m = Mat_Identity();
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) m.m[r][c] = k[3 * r + c];
  if (type == 2)
    for (int c = 0; c < 3; c++) m.m[3][c] = k[9 + c];
  return m;
}

Matrix4F MV1_GetAnimKeyMatrix(int model, int keySet, int index) {
  const float* v = KeysOf(model, keySet, 2, 3, index);
  if (v == nullptr) return FailedMatrix();
  const int type = KeySetOf(model, keySet)->Type;
  return KeyMatrix(v + index * (type == 2 ? 12 : 9), type);
}
// The values of neighbouring keys are blended one by one and not made orthogonal again, so between
// two distinct rotations the result can contain some shrinking or skew.
Matrix4F MV1_GetAnimKeyMatrixAtTime(int model, int keySet, float time) {
  const float* v = KeysOf(model, keySet, 2, 3, -1);
  if (v == nullptr) return FailedMatrix();
  const ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  const int size = k->Type == 2 ? 12 : 9;
  float f;
  const int i = MV1_FindAnimKeyAndRate(k, time, &f);
  if (i == k->KeyCount - 1) return KeyMatrix(v + i * size, k->Type);
  float mixed[12];
  // Blends in the packed key layout and expands afterwards, so both types share this loop with 12
  // or 9 values.
  for (int e = 0; e < size; e++) mixed[e] = (1.0f - f) * v[i * size + e] + f * v[(i + 1) * size + e];
  return KeyMatrix(mixed, k->Type);
}
// Types 0 and 7 both store x, y, z, w per key and are read alike here. They differ just in how the
// evaluation turns them into a rotation.
QuaternionF MV1_GetAnimKeyQuaternion(int model, int keySet, int index) {
  const float* v = KeysOf(model, keySet, 0, 7, index);
  if (v == nullptr) return QuaternionF{-1, -1, -1, -1};
  return QuaternionF{v[4 * index], v[4 * index + 1], v[4 * index + 2], v[4 * index + 3]};
}
// Goes through the shorter arc of QuaternionF_Slerp between the two keys around the time, so keys
// with opposite signs do not cause a detour.
QuaternionF MV1_GetAnimKeyQuaternionAtTime(int model, int keySet, float time) {
  const float* v = KeysOf(model, keySet, 0, 7, -1);
  if (v == nullptr) return QuaternionF{-1, -1, -1, -1};
  const ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  float f;
  const int i = MV1_FindAnimKeyAndRate(k, time, &f);
  const auto* q = reinterpret_cast<const QuaternionF*>(v);
  if (i == k->KeyCount - 1) return q[i];
  QuaternionF out;
  QuaternionF_Slerp(&q[i], &q[i + 1], f, &out);
  return out;
}
Vector3F MV1_GetAnimKeyVector(int model, int keySet, int index) {
  const float* v = KeysOf(model, keySet, 1, 1, index);
  if (v == nullptr) return Vector3F{-1, -1, -1};
  return Vector3F{v[3 * index], v[3 * index + 1], v[3 * index + 2]};
}
Vector3F MV1_GetAnimKeyVectorAtTime(int model, int keySet, float time) {
  const float* v = KeysOf(model, keySet, 1, 1, -1);
  if (v == nullptr) return Vector3F{-1, -1, -1};
  const ModelBaseAnimKeySet* k = KeySetOf(model, keySet);
  float f;
  const int i = MV1_FindAnimKeyAndRate(k, time, &f);
  const float* a = v + 3 * i;
  // As in the linear query, b would lie behind the last key, so that key is returned before b is
  // formed.
  if (i == k->KeyCount - 1) return Vector3F{a[0], a[1], a[2]};
  const float* b = a + 3;
  return Vector3F{(1 - f) * a[0] + f * b[0], (1 - f) * a[1] + f * b[1], (1 - f) * a[2] + f * b[2]};
}

// ---------------------------------------------------------------- attachment

bool MV1_WideEqual(const WCHAR* a, const WCHAR* b) {
  // A missing name matches nothing, not even another missing name, so unnamed frames and sets are
  // not paired by accident.
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) a++, b++;
  // The walk stops at the first difference or at the end of a. The strings are equal when both
  // stand on the terminator: "ab" against "abc" compares 0 with c and fails.
  return *a == *b;
}

// An index of 0 or more decides alone and the name is then ignored; a negative index selects the
// search by name, which returns the first match. The result points into the base's own array and
// is not to be freed.
ModelBaseAnimSet* MV1_FindBaseAnimSet(int baseHandle, const WCHAR* name, int index) {
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr) return nullptr;
  if (index >= 0) return index < base->AnimSetCount ? &base->AnimSets[index] : nullptr;
  for (int i = 0; i < base->AnimSetCount; i++)
    if (MV1_WideEqual(base->AnimSets[i].NameW, name)) return &base->AnimSets[i];
  return nullptr;
}

// Builds the run-time copy of an animation set in one zeroed block: the instance, its frame
// states, then for each target its key cursors followed by its shape rates. A single free of the
// instance therefore releases everything. States keep the order of FrameAnims, which BindPair
// relies on.
ModelAnimInstance* MV1_NewAnimInstance(ModelBaseAnimSet* set) {
  const int targets = set->FrameAnimCount;
  uint64_t size = sizeof(ModelAnimInstance) + sizeof(ModelFrameAnimState) * uint64_t(targets);
  for (int i = 0; i < targets; i++) {
    const ModelBaseAnim& a = set->FrameAnims[i];
    // This sum has to match the way the second loop advances through the block. A target with 2
    // key sets and 3 shapes adds two cursors and 12 bytes of rates.
    size += sizeof(ModelAnimKeyCursor) * uint64_t(a.KeySetCount) + 4 * uint64_t(a.Frame->ShapeCount);
  }
  auto* block = static_cast<uint8_t*>(KV_MODEL_ALLOC(size));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  auto* instance = reinterpret_cast<ModelAnimInstance*>(block);
  instance->AnimSet = set;
  instance->FrameStates = reinterpret_cast<ModelFrameAnimState*>(block + sizeof(ModelAnimInstance));
  uint8_t* next = reinterpret_cast<uint8_t*>(instance->FrameStates + targets);
  for (int i = 0; i < targets; i++) {
    ModelFrameAnimState& state = instance->FrameStates[i];
    ModelBaseAnim& a = set->FrameAnims[i];
    state.Anim = &a;
    state.KeyCursors = reinterpret_cast<ModelAnimKeyCursor*>(next);
    next += sizeof(ModelAnimKeyCursor) * a.KeySetCount;
    for (int k = 0; k < a.KeySetCount; k++) {
      state.KeyCursors[k].KeySet = &a.KeySets[k];
      // -1 means that no shape of the model is driven. BindPair fills in a real index for shape
      // keys, and ShapeKey skips cursors still at -1.
      state.KeyCursors[k].ShapeIndex = -1;
    }
    state.ShapeRateCount = a.Frame->ShapeCount;
    state.ShapeRates = reinterpret_cast<float*>(next);
    next += 4 * a.Frame->ShapeCount;
  }
  return instance;
}

// Sets the model's flag and those of the frames that have shapes, so that the shape blend is
// computed again after attachments or rates change.
static void MarkShapesChanged(ModelHandleData* model) {
  model->ShapeChanged = 1;
  for (int f = 0; f < model->BaseData->FrameCount; f++)
    if (model->BaseData->Frames[f].ShapeCount > 0) model->Frames[f].ShapeChanged = 1;
}

// Binds frame f of the model to the set's animation of source frame s.
static void BindPair(ModelHandleData* model, int slot, ModelAnimInstance* instance, ModelBaseAnim** row,
                     ModelFrame* f, const ModelBaseFrame* s, bool byName) {
  // The row is the part of the base's table that belongs to one animation set, indexed by source
  // frame. A null entry means that the set does not animate this frame, which then stays unbound.
  ModelBaseAnim* a = row[s->Index];
  if (a == nullptr) return;
  ModelAttachSlot& sl = model->AttachSlots[slot];
  // Bindings are stored frame by frame with one entry per slot, so the stride is the slot
  // capacity: frame 2, slot 1 at capacity 4 is entry 9.
  ModelFrameAnimBinding& b = model->FrameAnimBindings[size_t(f->BaseFrame->Index) * model->AttachSlotCapacity + slot];
  // The offset of the animation in its set is also the index of its state, because the instance
  // was built in that order.
  ModelFrameAnimState* state = &instance->FrameStates[a - instance->AnimSet->FrameAnims];
  b.Bound = 1;
  b.State = state;
  state->Frame = f;
  for (int k = 0; k < a->KeySetCount; k++) {
    const ModelBaseAnimKeySet& ks = a->KeySets[k];
    // DataType 18 marks shape keys, the one kind whose target depends on the model's frame as well
    // as on the set.
    if (ks.DataType != 18) continue;
    // Pairing by position takes the source's shape number over unchanged. Pairing by name looks
    // for a shape of the same name in the model's frame, since the two frames may order their
    // shapes differently; without a match the cursor stays at -1.
    if (!byName) {
      state->KeyCursors[k].ShapeIndex = ks.ShapeIndex;
      continue;
    }
    if (ks.ShapeIndex < 0 || ks.ShapeIndex >= a->Frame->ShapeCount) continue;
    const WCHAR* name = a->Frame->Shapes[ks.ShapeIndex].NameW;
    const ModelBaseFrame* own = f->BaseFrame;
    for (int sh = 0; sh < own->ShapeCount; sh++) {
      if (MV1_WideEqual(own->Shapes[sh].NameW, name)) {
        state->KeyCursors[k].ShapeIndex = sh;
        break;
      }
    }
  }
  sl.BoundFrameCount++;
}

// The frames of a base in tree form: the top frames and each frame's children.
static std::vector<const ModelBaseFrame*> ChildrenOf(const ModelBaseHandleData* base, const ModelBaseFrame* parent) {
  std::vector<const ModelBaseFrame*> out;
  const ModelBaseFrame* c = parent ? parent->FirstChild : base->FirstTopFrame;
  // A base without a linked list of top frames is scanned for frames that have no parent.
  if (parent == nullptr && c == nullptr) {
    for (int i = 0; i < base->FrameCount; i++)
      if (base->Frames[i].Parent == nullptr) out.push_back(&base->Frames[i]);
    return out;
  }
  // The walk is limited to FrameCount steps, so a sibling chain that loops still ends.
  for (int guard = 0; c != nullptr && guard < base->FrameCount; guard++, c = c->Next) out.push_back(c);
  return out;
}

// Walks the model's hierarchy and the source's in parallel and binds the pairs it meets. Children
// are compared only below a pair that already matched, so a frame whose parent has no partner is
// not reached, even if its own name occurs in the source.
static void BindFrames(ModelHandleData* model, int slot, ModelAnimInstance* instance, ModelBaseAnim** row,
                       ModelHandleData* source, bool byName) {
  struct Pair {
    ModelFrame* own;
    const ModelBaseFrame* src;
  };
  // A growable stack: every level of a deep hierarchy is visited.
  std::vector<Pair> stack;
  // By position, child i goes with child i and surplus frames on either side are left out. By
  // name, a frame takes the first source sibling with an equal name.
  auto pairUp = [&](ModelFrame** own, int ownCount, const std::vector<const ModelBaseFrame*>& src) {
    if (!byName) {
      for (int i = 0; i < ownCount && i < int(src.size()); i++) stack.push_back({own[i], src[i]});
      return;
    }
    for (int i = 0; i < ownCount; i++) {
      for (const ModelBaseFrame* s : src) {
        if (MV1_WideEqual(own[i]->BaseFrame->NameW, s->NameW)) {
          stack.push_back({own[i], s});
          break;
        }
      }
    }
  };
  const ModelBaseHandleData* sourceBase = source->BaseData;
  pairUp(model->TopFrames, model->TopFrameCount, ChildrenOf(sourceBase, nullptr));
  // The pairs were pushed in sibling order but are popped from the end. Reversing them lets the
  // first top frame come out first.
  std::vector<Pair> order(stack.rbegin(), stack.rend());
  stack.swap(order);
  while (!stack.empty()) {
    Pair p = stack.back();
    stack.pop_back();
    BindPair(model, slot, instance, row, p.own, p.src, byName);
    const size_t mark = stack.size();
    pairUp(p.own->Children, p.own->ChildCount, ChildrenOf(sourceBase, p.src));
    // The same reversal for the children just added, leaving older entries in place. Together they
    // give a depth-first walk in sibling order.
    std::reverse(stack.begin() + long(mark), stack.end());
  }
}

// Attaches an animation set of this model or of a source model and returns the slot number that
// the other attachment functions take, or -1. The slot's bindings are reset before the frames are
// bound, and the keys are sought last because they need the bindings and the start time.
int MV1_AttachAnimation(int modelHandle, int animIndex, int sourceHandle, int byName) {
  ModelHandleData* model = ModelOf(modelHandle);
  if (model == nullptr) return -1;
  ModelHandleData* source = model;
  if (sourceHandle >= 0) {
    source = ModelOf(sourceHandle);
    if (source == nullptr) return -1;
  } else {
    // Without a source model the set comes from the model's own base. Both hierarchies are then
    // the same, and pairing by position is exact.
    byName = 0;
  }
  ModelBaseHandleData* sourceBase = source->BaseData;
  if (animIndex < 0 || animIndex >= sourceBase->AnimSetCount) return -1;
  ModelBaseAnimSet* set = MV1_FindBaseAnimSet(source->BaseHandle, nullptr, animIndex);
  if (set == nullptr) return -1;
  // The table has one row per animation set and one column per frame of the source base, so the
  // stride is the source's frame count, not the model's.
  ModelBaseAnim** row = sourceBase->FrameAnimTable + size_t(animIndex) * sourceBase->FrameCount;
  const int frames = model->BaseData->FrameCount;

  // Slots and bindings share one block that grows by four slots. Growing replaces it, so pointers
  // to slots or bindings must not be kept across an attach; instances have blocks of their own and
  // stay where they are.
  if (model->AttachedAnimCount >= model->AttachSlotCapacity) {
    const int old = model->AttachSlotCapacity, grown = old + 4;
    const uint64_t size = sizeof(ModelAttachSlot) * uint64_t(grown) + sizeof(ModelFrameAnimBinding) * uint64_t(frames) * grown;
    auto* block = static_cast<uint8_t*>(KV_MODEL_ALLOC(size));
    if (block == nullptr) return -1;
    std::memset(block, 0, size);
    auto* slots = reinterpret_cast<ModelAttachSlot*>(block);
    auto* bindings = reinterpret_cast<ModelFrameAnimBinding*>(block + sizeof(ModelAttachSlot) * grown);
    if (old > 0) {
      std::memcpy(slots, model->AttachSlots, sizeof(ModelAttachSlot) * old);
      // The stride between frames changes with the capacity, so each frame's bindings are copied
      // separately. Going from 4 to 8 slots, frame 2 moves from entry 8 to entry 16.
      for (int f = 0; f < frames; f++)
        std::memcpy(bindings + size_t(f) * grown, model->FrameAnimBindings + size_t(f) * old,
                    sizeof(ModelFrameAnimBinding) * old);
    }
    // The bindings lie behind the slots in the same block, so this one free covers both.
    if (model->AttachSlots != nullptr) TrackedFree(model->AttachSlots);
    model->AttachSlots = slots;
    model->FrameAnimBindings = bindings;
    model->AttachSlotCapacity = grown;
  }
  // Detaching leaves gaps rather than moving other slots, so slot numbers stay valid for callers,
  // and the first gap is used again here.
  int slot = 0;
  while (slot < model->AttachSlotCapacity && model->AttachSlots[slot].InUse) slot++;
  if (slot >= model->AttachSlotCapacity) return -1;
  ModelAnimInstance* instance = MV1_NewAnimInstance(set);
  if (instance == nullptr) return -1;
  // A set of another base keeps that base alive while it is attached.
  if (sourceBase != model->BaseData) {
    // Records the handle so that the detach can return the reference counted here. Without the
    // reference, deleting the source could remove key data that the instance points to.
    instance->SourceBase = source->BaseHandle;
    instance->HoldsSourceBase = 1;
    sourceBase->ReferenceCount++;
  }
  ModelAttachSlot& s = model->AttachSlots[slot];
  s.InUse = 1;
  s.ShapeAnimOff = 0;
  s.SourceModel = source->Header.Handle;
  s.AnimSetIndex = set->Index;
  s.BoundFrameCount = 0;
  s.Instance = instance;
  // Entries may hold a frame time or blend rate from an earlier user of the slot. Each frame
  // starts unbound, on the shared time, at full blend rate.
  for (int f = 0; f < frames; f++) {
    ModelFrameAnimBinding& b = model->FrameAnimBindings[size_t(f) * model->AttachSlotCapacity + slot];
    b = ModelFrameAnimBinding{};
    b.BlendRate = 1.0f;
  }
  BindFrames(model, slot, instance, row, source, byName != 0);
  MarkShapesChanged(model);
  model->AttachedAnimCount++;
  model->AnimationsEvaluated = 0;
  model->MatricesUpToDate = 0;
  // Playback starts at 0, or at the total time when that is negative.
  instance->Time = set->TotalTime < 0 ? set->TotalTime : 0.0f;
  MV1_SeekAttachedAnimationKeys(model, slot, instance, 1);
  return slot;
}

// Releases what the attach set up in a slot. An unused slot within range is no error: it returns 0
// and just clears the up-to-date flags.
int MV1_DetachAnimationSlot(ModelHandleData* model, int slot) {
  if (slot < 0 || slot >= model->AttachSlotCapacity) return -1;
  ModelAttachSlot& s = model->AttachSlots[slot];
  if (s.InUse) {
    ModelAnimInstance* instance = s.Instance;
    // The frames this set moved are marked before the instance is freed, because the states that
    // name them live in its block. Their matrices are then rebuilt without the animation.
    for (int i = 0; instance != nullptr && i < instance->AnimSet->FrameAnimCount; i++) {
      ModelFrame* f = instance->FrameStates[i].Frame;
      if (f == nullptr) continue;
      model->MatricesUpToDate = 0;
      ChangeBitRange_Mark(&f->MatrixChangeRef);
    }
    // Both values are copied out first, since the next step frees the instance that holds them.
    const int sourceBase = instance ? instance->SourceBase : -1;
    const bool holds = instance && instance->HoldsSourceBase;
    if (instance != nullptr) TrackedFree(instance);
    s.Instance = nullptr;
    s.InUse = 0;
    // The bindings point to states inside the freed block, so they are cleared for the model's
    // whole frame range.
    for (int f = 0; f < model->BaseData->FrameCount; f++) {
      ModelFrameAnimBinding& b = model->FrameAnimBindings[size_t(f) * model->AttachSlotCapacity + slot];
      b.State = nullptr;
      b.Bound = 0;
    }
    MarkShapesChanged(model);
    model->AttachedAnimCount--;
    // The supplying base's reference goes back through its handle.
    if (holds) DeleteHandle(sourceBase, 0, 0);
  }
  model->AnimationsEvaluated = 0;
  model->MatricesUpToDate = 0;
  return 0;
}

int MV1_DetachAnimation(int modelHandle, int slot) {
  ModelHandleData* model = ModelOf(modelHandle);
  return model ? MV1_DetachAnimationSlot(model, slot) : -1;
}

// ---------------------------------------------------------------- key cursors

// The binding of the state's frame in the slot, or null.
static ModelFrameAnimBinding* BindingOf(ModelHandleData* model, int slot, const ModelFrameAnimState& state) {
  // A state has no frame when its target found no partner in the model; such a state is still
  // evaluated, but on the shared time.
  if (state.Frame == nullptr) return nullptr;
  return &model->FrameAnimBindings[size_t(state.Frame->BaseFrame->Index) * model->AttachSlotCapacity + slot];
}

static float StateTime(ModelHandleData* model, int slot, const ModelAnimInstance* instance,
                       const ModelFrameAnimState& state) {
  // A frame with its own time overrides the attachment's time. Seeking and both evaluation paths
  // ask here, so key index and factor refer to the same moment.
  const ModelFrameAnimBinding* b = BindingOf(model, slot, state);
  return b != nullptr && b->UseFrameTime ? b->FrameTime : instance->Time;
}

// Moves the key cursors of an attachment to its current time. It must run after a change of the
// time and before the evaluation, since PairOf trusts the stored KeyIndex and does not search.
// With reseek 0 the search continues from the old cursor instead of from an estimate.
void MV1_SeekAttachedAnimationKeys(ModelHandleData* model, int slot, ModelAnimInstance* instance, uint8_t reseek) {
  const float total = instance->AnimSet->TotalTime;
  for (int i = 0; i < instance->AnimSet->FrameAnimCount; i++) {
    ModelFrameAnimState& state = instance->FrameStates[i];
    const float t = StateTime(model, slot, instance, state);
    // The fraction of the set's total time serves as the starting guess for the key sets, even for
    // those whose own keys cover a shorter span; the walk in the lookup corrects it.
    float fraction = total != 0.0f ? t / total : 0.0f;
    if (!std::isfinite(fraction)) fraction = 0.0f;
    for (int k = 0; k < state.Anim->KeySetCount; k++) {
      ModelAnimKeyCursor& c = state.KeyCursors[k];
      c.KeyIndex = MV1_FindAnimKeyIndex(c.KeySet, t, fraction, c.KeyIndex, reseek);
    }
  }
}

// ---------------------------------------------------------------- evaluation

namespace {

// A key pair and its factor at the state's time.
struct KeyPair {
  const float* a;
  const float* b;
  float f;
};

// Turns a cursor into two neighbouring keys and a blend factor; values is the number of floats per
// key. False means that the set has no usable keys, and callers then leave that channel at its
// starting value.
bool PairOf(const ModelAnimKeyCursor& c, float t, int values, KeyPair* out) {
  const ModelBaseAnimKeySet* k = c.KeySet;
  const int n = k->KeyCount;
  if (n <= 0 || k->KeyValues == nullptr) return false;
  int j = c.KeyIndex;
  if (j < 0) j = 0;
  if (j > n - 1) j = n - 1;
  const float* v = static_cast<const float*>(k->KeyValues);
  out->a = v + size_t(j) * values;
  // Past the last interval the factor is 0, so a blend returns the last key. b is set to the first
  // key to keep it readable, and the angle comparison in the component path then sees the last and
  // first keys.
  if (j == n - 1) {
    out->b = v;
    out->f = 0.0f;
    return true;
  }
  out->b = v + size_t(j + 1) * values;
  float f;
  if (k->TimeType == 1) {
    const float span = k->KeyTimes[j + 1] - k->KeyTimes[j];
    f = span != 0.0f ? (t - k->KeyTimes[j]) / span : 0.0f;
  } else {
    f = k->UnitTime != 0.0f ? (t - (k->StartTime + float(j) * k->UnitTime)) / k->UnitTime : 0.0f;
  }
  // A negative factor holds key j; there is no upper clamp.
  if (!std::isfinite(f) || f < 0.0f) f = 0.0f;
  out->f = f;
  return true;
}

float Lerp(float a, float b, float f) { return a + (b - a) * f; }

float& Component(Vector3F& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// True when two angles lie more than a quarter turn apart. Blending such angles as plain numbers
// can sweep the wrong way round, so the component path gives up on them.
bool TooFar(float a, float b) {
  const float d = b - a;
  return d < -1.5707964f || d > 1.5707964f;
}

typedef void (*Builder)(Matrix34T*, float, float, float);
// The index is a rotation order from 0 to 5, and kAxes lists the same orders as axis numbers. The
// tables must be changed together.
const Builder kBuilders[6] = {Matrix34T_FromRotationXYZ, Matrix34T_FromRotationXZY, Matrix34T_FromRotationYZX,
                              Matrix34T_FromRotationYXZ, Matrix34T_FromRotationZXY, Matrix34T_FromRotationZYX};
// Gives the order with its axes reversed: XYZ (0) pairs with ZYX (5), XZY (1) with YZX (2), YXZ
// (3) with ZXY (4). Negated angles in reversed order undo a rotation.
const int kReverse[6] = {5, 2, 1, 4, 3, 0};
const int kAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

Matrix34T Identity34() {
  Matrix34T m = {};
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
  return m;
}

// Interpolates the nine rotation values of two matrices.
void LerpRotation(Matrix34T* out, const Matrix34T& a, const Matrix34T& b, float f) {
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) out->m[r][c] = Lerp(a.m[r][c], b.m[r][c], f);
}

// A row of length zero is left alone rather than divided by zero.
void NormalizeRow(float* row) {
  const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
  if (length > 0.0f) row[0] /= length, row[1] /= length, row[2] /= length;
}

// Evaluates the states of one attachment in one of two ways: as separate translation, scale and
// rotation, or as a finished matrix. quaternionForm holds the type of the last quaternion key
// read, 0 or 7; it starts at 0 and carries over from state to state within a pass.
struct Evaluation {
  ModelHandleData* model;
  int slot;
  ModelAnimInstance* instance;
  int quaternionForm = 0;

  // Tells the matrix refresh that this frame has to be computed again. States without a frame have
  // nothing to mark.
  void MarkFrame(ModelFrameAnimState& state) {
    if (state.Frame == nullptr) return;
    state.Frame->Model->MatricesUpToDate = 0;
    ChangeBitRange_Mark(&state.Frame->MatrixChangeRef);
  }

  void ShapeKey(ModelFrameAnimState& state, ModelAnimKeyCursor& c, const KeyPair& p) {
    const float v = Lerp(p.a[0], p.b[0], p.f);
    c.ShapeValue = v;
    if (c.ShapeIndex < 0 || c.ShapeIndex >= state.ShapeRateCount) return;
    float& rate = state.ShapeRates[c.ShapeIndex];
    // Tiny differences under 1e-7 do not trigger a new shape blend, but the stored rate follows
    // them. Cursors without a matching shape have already left above, keeping just ShapeValue.
    if (state.Frame != nullptr && std::fabs(v - rate) >= 1e-7f) {
      state.Frame->ShapeChanged = 1;
      state.Frame->Model->ShapeChanged = 1;
    }
    rate = v;
  }

  void Start(ModelFrameAnimState& state, Vector3F* translate, Vector3F* scale, Vector3F* rotate, QuaternionF* q) {
    // Channels without keys keep the frame's own base pose. An unbound state has no such pose and
    // starts from neutral values instead.
    if (state.Frame != nullptr) {
      const ModelBaseFrame* bf = state.Frame->BaseFrame;
      *translate = bf->Translate, *scale = bf->Scale, *rotate = bf->Rotate, *q = bf->Quaternion;
    } else {
      *translate = Vector3F{0, 0, 0}, *scale = Vector3F{1, 1, 1}, *rotate = Vector3F{0, 0, 0};
      *q = QuaternionF{0, 0, 0, 1};
    }
  }

  // The component path; false when a rotation step calls for the matrix path.
  bool Component(ModelFrameAnimState& state) {
    // An additive set adds its vector and single-axis keys to the base pose instead of replacing
    // it: with a base x of 10, a key of 3 gives 13 rather than 3. Quaternion and matrix keys
    // replace in either case.
    const bool additive = instance->AnimSet->AdditiveFlag == 1;
    const float t = StateTime(model, slot, instance, state);
    Vector3F translate, scale, rotate;
    QuaternionF q;
    Start(state, &translate, &scale, &rotate, &q);
    bool hasMatrix = false;
    float matrix[12] = {};
    for (int k = 0; k < state.Anim->KeySetCount; k++) {
      ModelAnimKeyCursor& c = state.KeyCursors[k];
      const ModelBaseAnimKeySet* ks = c.KeySet;
      KeyPair p;
      switch (ks->Type) {
        case 0:
        case 7: {
          if (!PairOf(c, t, 4, &p)) break;
          QuaternionF_Slerp(reinterpret_cast<const QuaternionF*>(p.a), reinterpret_cast<const QuaternionF*>(p.b), p.f,
                            &q);
          quaternionForm = ks->Type;
          break;
        }
        case 1: {
          if (!PairOf(c, t, 3, &p)) break;
          Vector3F v{Lerp(p.a[0], p.b[0], p.f), Lerp(p.a[1], p.b[1], p.f), Lerp(p.a[2], p.b[2], p.f)};
          // For three-value keys DataType 0 is rotation, 5 scale and 10 translation; other types
          // are ignored.
          Vector3F* target = ks->DataType == 0 ? &rotate : ks->DataType == 5 ? &scale : ks->DataType == 10 ? &translate
                                                                                                              : nullptr;
          if (target == nullptr) break;
          // The check comes before the state's own channels are written. Shape rates set by
          // earlier key sets are computed again on the matrix path.
          if (ks->DataType == 0 && (TooFar(p.a[0], p.b[0]) || TooFar(p.a[1], p.b[1]) || TooFar(p.a[2], p.b[2])))
            return false;
          if (additive) {
            target->x += v.x, target->y += v.y, target->z += v.z;
          } else {
            *target = v;
          }
          break;
        }
        case 5: {
          if (!PairOf(c, t, 1, &p)) break;
          const int dt = ks->DataType;
          if (dt == 18) {
            ShapeKey(state, c, p);
            break;
          }
          Vector3F* target = dt >= 1 && dt <= 3 ? &rotate : dt >= 6 && dt <= 8 ? &scale : dt >= 11 && dt <= 13 ? &translate
                                                                                                                 : nullptr;
          if (target == nullptr) break;
          // Single-axis types come in runs of three, one per channel: 1-3, 6-8 and 11-13. Type 12
          // is 12 - 11 = 1, the y of the translation.
          const int axis = dt <= 3 ? dt - 1 : dt <= 8 ? dt - 6 : dt - 11;
          if (dt <= 3 && TooFar(p.a[0], p.b[0])) return false;
          const float v = Lerp(p.a[0], p.b[0], p.f);
          // The leading colons reach the free helper, which the member function of the same name
          // would otherwise hide.
          float& component = ::Component(*target, axis);
          component = additive ? component + v : v;
          break;
        }
        case 2: {
          if (!PairOf(c, t, 12, &p)) break;
          // A matrix key set overrules the component channels: when one was read, the values
          // gathered from the others are not stored in the state.
          for (int e = 0; e < 12; e++) matrix[e] = Lerp(p.a[e], p.b[e], p.f);
          hasMatrix = true;
          break;
        }
        default:
          break;
      }
    }
    state.KeyFlags = 0;
    if (hasMatrix) {
      // The keys hold a row-vector 4x3 matrix: its transpose.
      for (int r = 0; r < 3; r++) {
        // Value 3 * col + r of the key becomes row r, column col, and the translation in values 9
        // to 11 becomes column 3. Value 10, for instance, ends up as m[1][3].
        for (int col = 0; col < 3; col++) state.KeyMatrix.m[r][col] = matrix[3 * col + r];
        state.KeyMatrix.m[r][3] = matrix[9 + r];
      }
      const auto& m = state.KeyMatrix.m;
      state.Scale = Vector3F{std::sqrt(m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2]),
                             std::sqrt(m[1][0] * m[1][0] + m[1][1] * m[1][1] + m[1][2] * m[1][2]),
                             std::sqrt(m[2][0] * m[2][0] + m[2][1] * m[2][1] + m[2][2] * m[2][2])};
      state.KeyFlags = KV_ANIMKEY_MATRIX;
    } else {
      state.Translate = translate, state.Scale = scale, state.Rotate = rotate, state.Quaternion = q;
      // Flags are set just for channels that differ from neutral, so a state at rest has none and
      // needs no work for them.
      if (translate.x != 0 || translate.y != 0 || translate.z != 0) state.KeyFlags |= KV_ANIMKEY_TRANSLATE;
      if (scale.x != 1 || scale.y != 1 || scale.z != 1) state.KeyFlags |= KV_ANIMKEY_SCALE;
      if (rotate.x != 0 || rotate.y != 0 || rotate.z != 0) state.KeyFlags |= KV_ANIMKEY_ROTATE;
      if (!(q.x == 0 && q.y == 0 && q.z == 0 && q.w == 1)) {
        // The flag records which conversion the quaternion needs. The Euler flag is dropped
        // because the quaternion already stands for the rotation, and applying both would rotate
        // twice.
        state.KeyFlags |= quaternionForm == 0 ? KV_ANIMKEY_QUATERNION_T : KV_ANIMKEY_QUATERNION;
        state.KeyFlags &= ~KV_ANIMKEY_ROTATE;
      }
    }
    // A local matrix built from earlier values no longer fits, so it has to be rebuilt at the next
    // request.
    state.LocalMatrixCached = 0;
    return true;
  }

  // The matrix path; false for a rotation order outside 0-5.
  bool MatrixPath(ModelFrameAnimState& state) {
    const float t = StateTime(model, slot, instance, state);
    Vector3F translate, scale, rotate;
    QuaternionF q;
    Start(state, &translate, &scale, &rotate, &q);
    const int order = state.RotateOrder;
    // Rotation keys are collected first and turned into a matrix after the loop, since their
    // precedence does not depend on the order of the key sets: vector, then quaternion, then
    // single axes, then the base rotation.
    KeyPair vectorPair{}, quaternionPair{}, axisPair[3] = {};
    bool hasVector = false, hasQuaternion = false, hasAxis[3] = {false, false, false};
    for (int k = 0; k < state.Anim->KeySetCount; k++) {
      ModelAnimKeyCursor& c = state.KeyCursors[k];
      const ModelBaseAnimKeySet* ks = c.KeySet;
      KeyPair p;
      if (ks->Type == 0 || ks->Type == 7) {
        if (PairOf(c, t, 4, &p)) hasQuaternion = true, quaternionPair = p, quaternionForm = ks->Type;
      } else if (ks->Type == 1) {
        if (!PairOf(c, t, 3, &p)) continue;
        if (ks->DataType == 0) {
          hasVector = true, vectorPair = p;
        } else if (ks->DataType == 5 || ks->DataType == 10) {
          Vector3F v{Lerp(p.a[0], p.b[0], p.f), Lerp(p.a[1], p.b[1], p.f), Lerp(p.a[2], p.b[2], p.f)};
          (ks->DataType == 5 ? scale : translate) = v;
        }
      } else if (ks->Type == 5) {
        if (!PairOf(c, t, 1, &p)) continue;
        const int dt = ks->DataType;
        if (dt == 18) {
          ShapeKey(state, c, p);
        } else if (dt >= 1 && dt <= 3) {
          hasAxis[dt - 1] = true, axisPair[dt - 1] = p;
        } else if (dt >= 6 && dt <= 8) {
          ::Component(scale, dt - 6) = Lerp(p.a[0], p.b[0], p.f);
        } else if (dt >= 11 && dt <= 13) {
          ::Component(translate, dt - 11) = Lerp(p.a[0], p.b[0], p.f);
        }
      }
    }
    const bool needsBuilder = hasVector || (!hasQuaternion && !hasAxis[0] && !hasAxis[1] && !hasAxis[2] &&
                                            !(rotate.x == 0 && rotate.y == 0 && rotate.z == 0));
    const ModelBaseFrame* bf = state.Frame ? state.Frame->BaseFrame : nullptr;
    const bool pre = bf && (bf->Flags & 4), post = bf && (bf->Flags & 8);
    // The order indexes the tables below, so it is checked before the first use. A quaternion
    // without pre- or post-rotation uses no table and passes with whatever order the state has.
    if ((needsBuilder || hasAxis[0] || hasAxis[1] || hasAxis[2] || pre || post) && (order < 0 || order > 5)) return false;
    Matrix34T r = Identity34();
    // Builds the rotation at both keys and blends the matrices instead of the angles. Between 0.1
    // and 6.2 radians an angle blend would pass through about 3.15, half a turn away, while the
    // matrices are almost equal and stay near zero.
    if (hasVector) {
      Matrix34T a, b;
      kBuilders[order](&a, vectorPair.a[0], vectorPair.a[1], vectorPair.a[2]);
      kBuilders[order](&b, vectorPair.b[0], vectorPair.b[1], vectorPair.b[2]);
      LerpRotation(&r, a, b, vectorPair.f);
    } else if (hasQuaternion && quaternionForm == 0) {
      Matrix34T a, b;
      Quaternion_ToMatrix34TF(&a, reinterpret_cast<const QuaternionF*>(quaternionPair.a));
      Quaternion_ToMatrix34TF(&b, reinterpret_cast<const QuaternionF*>(quaternionPair.b));
      LerpRotation(&r, a, b, quaternionPair.f);
    } else if (hasQuaternion) {
      // Type 7 is interpolated as a quaternion and then expanded to a matrix for column vectors,
      // whereas type 0 above converts both keys and blends the matrices.
      QuaternionF s;
      QuaternionF_Slerp(reinterpret_cast<const QuaternionF*>(quaternionPair.a),
                        reinterpret_cast<const QuaternionF*>(quaternionPair.b), quaternionPair.f, &s);
      const float x = s.x, y = s.y, z = s.z, w = s.w;
      r.m[0][0] = 1 - 2 * (y * y + z * z), r.m[0][1] = 2 * (x * y - w * z), r.m[0][2] = 2 * (x * z + w * y);
      r.m[1][0] = 2 * (x * y + w * z), r.m[1][1] = 1 - 2 * (z * z + x * x), r.m[1][2] = 2 * (y * z - w * x);
      r.m[2][0] = 2 * (x * z - w * y), r.m[2][1] = 2 * (y * z + w * x), r.m[2][2] = 1 - 2 * (x * x + y * y);
    } else if (hasAxis[0] || hasAxis[1] || hasAxis[2]) {
      Matrix34T axes[3];
      // Axes without keys turn by the base rotation. For keyed axes sine and cosine are blended
      // separately, which avoids the jump at a full turn but shortens the pair; the normalisation
      // below evens that out.
      const float start[3] = {rotate.x, rotate.y, rotate.z};
      for (int axis = 0; axis < 3; axis++) {
        float s, c;
        if (hasAxis[axis]) {
          float s0, c0, s1, c1;
          SineCosineTableF(axisPair[axis].a[0], &s0, &c0);
          SineCosineTableF(axisPair[axis].b[0], &s1, &c1);
          s = Lerp(s0, s1, axisPair[axis].f), c = Lerp(c0, c1, axisPair[axis].f);
        } else {
          SineCosineTableF(start[axis], &s, &c);
        }
        Matrix34T& m = axes[axis];
        m = Identity34();
        if (axis == 0) m.m[1][1] = c, m.m[1][2] = -s, m.m[2][1] = s, m.m[2][2] = c;
        if (axis == 1) m.m[0][0] = c, m.m[0][2] = s, m.m[2][0] = -s, m.m[2][2] = c;
        if (axis == 2) m.m[0][0] = c, m.m[0][1] = -s, m.m[1][0] = s, m.m[1][1] = c;
      }
      Matrix34T product;
      // The multiplication follows the axis list of the order: for order 1 the x, z and y matrices
      // are passed in that sequence.
      Matrix34T_Multiply(&product, &axes[kAxes[order][0]], &axes[kAxes[order][1]]);
      Matrix34T_Multiply(&r, &product, &axes[kAxes[order][2]]);
    } else if (!(rotate.x == 0 && rotate.y == 0 && rotate.z == 0)) {
      kBuilders[order](&r, rotate.x, rotate.y, rotate.z);
    }
    Matrix34T m = r;
    // The pre-rotation uses the same rotation order as the keys and is the second factor, while
    // the post-rotation below is the first.
    if (pre) {
      Matrix34T p, out;
      kBuilders[order](&p, bf->PreRotate.x, bf->PreRotate.y, bf->PreRotate.z);
      Matrix34T_Multiply(&out, &m, &p);
      m = out;
    }
    if (post) {
      Matrix34T qm, out;
      // Reversed order and negated angles give the inverse of the post-rotation.
      kBuilders[kReverse[order]](&qm, -bf->PostRotate.x, -bf->PostRotate.y, -bf->PostRotate.z);
      Matrix34T_Multiply(&out, &qm, &m);
      m = out;
    }
    // The translation goes into column 3, which the normalising and scaling steps below do not
    // touch.
    m.m[0][3] = translate.x, m.m[1][3] = translate.y, m.m[2][3] = translate.z;
    // Blended matrices are no longer exact rotations. Row 2 keeps its direction, row 0 becomes the
    // cross product of rows 1 and 2, and row 1 that of rows 2 and 0. Row 1 needs no normalising,
    // as it comes from two perpendicular unit rows.
    NormalizeRow(m.m[2]);
    m.m[0][0] = m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1];
    m.m[0][1] = m.m[1][2] * m.m[2][0] - m.m[1][0] * m.m[2][2];
    m.m[0][2] = m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0];
    NormalizeRow(m.m[0]);
    m.m[1][0] = m.m[2][1] * m.m[0][2] - m.m[2][2] * m.m[0][1];
    m.m[1][1] = m.m[2][2] * m.m[0][0] - m.m[2][0] * m.m[0][2];
    m.m[1][2] = m.m[2][0] * m.m[0][1] - m.m[2][1] * m.m[0][0];
    // Scaling follows the orthogonalisation, which would otherwise remove it. It multiplies
    // columns, so a scale of (2, 1, 1) doubles column 0 and acts before the rotation.
    if (!(scale.x == 1 && scale.y == 1 && scale.z == 1)) {
      for (int row = 0; row < 3; row++) m.m[row][0] *= scale.x, m.m[row][1] *= scale.y, m.m[row][2] *= scale.z;
    }
    state.KeyMatrix = m;
    state.Scale = scale;
    state.KeyFlags = KV_ANIMKEY_MATRIX;
    state.LocalMatrixCached = 0;
    return true;
  }
};

}  // namespace

// Computes the states of one attachment at its current time. It expects the cursors to be seeked
// already, and returns -1 when the matrix path meets an unusable rotation order.
int MV1_EvaluateAttachedAnimation(ModelHandleData* model, int slot, ModelAnimInstance* instance) {
  // The result is kept until a setter changes the time and clears this flag, so repeated refreshes
  // cost nothing here.
  if (instance->Evaluated) return 0;
  Evaluation e{model, slot, instance};
  const int count = instance->AnimSet->FrameAnimCount;
  bool matrixPath = instance->AnimSet->MatrixBlendFlag != 0;
  if (!matrixPath) {
    for (int i = 0; i < count; i++) {
      ModelFrameAnimState& state = instance->FrameStates[i];
      // One state that needs matrices switches the whole attachment. The second loop starts again
      // from state 0 and overwrites the finished ones, so the states of an instance come from the
      // same path.
      if (!e.Component(state)) {
        matrixPath = true;
        break;
      }
      e.MarkFrame(state);
    }
  }
  if (matrixPath) {
    e.quaternionForm = 0;
    for (int i = 0; i < count; i++) {
      ModelFrameAnimState& state = instance->FrameStates[i];
      // Evaluated stays 0 on failure, so the next refresh tries again.
      if (!e.MatrixPath(state)) return -1;
      e.MarkFrame(state);
    }
  }
  instance->Evaluated = 1;
  return 0;
}

// ---------------------------------------------------------------- settings

static ModelAttachSlot* SlotOf(ModelHandleData* m, int slot) {
  // Gives null for a bad handle, a slot out of range and a slot that is free. Later calls can
  // therefore rely on Instance being set by the attach.
  if (m == nullptr || slot < 0 || slot >= m->AttachSlotCapacity || !m->AttachSlots[slot].InUse) return nullptr;
  return &m->AttachSlots[slot];
}

static ModelFrameAnimBinding& Binding(ModelHandleData* m, int frame, int slot) {
  return m->FrameAnimBindings[size_t(frame) * m->AttachSlotCapacity + slot];
}

int MV1_SetAttachedAnimationBlendRate(int model, int slot, float rate) {
  ModelHandleData* m = ModelOf(model);
  if (SlotOf(m, slot) == nullptr) return -1;
  for (int f = 0; f < m->BaseData->FrameCount; f++) Binding(m, f, slot).BlendRate = rate;
  // The rate of the whole model changes, so the change bits are filled at once instead of marking
  // frame by frame. The rate itself is stored without clamping.
  std::memset(m->MatrixChangeBits, 0xFF, m->MatrixChangeBitsSize);
  m->MatricesUpToDate = 0;
  MarkShapesChanged(m);
  return 0;
}

int MV1_SetAttachedAnimationFrameBlendRate(int model, int slot, int frame, float rate, int subtree) {
  ModelHandleData* m = ModelOf(model);
  if (SlotOf(m, slot) == nullptr || frame < 0 || frame >= m->BaseData->FrameCount) return -1;
  ModelFrameAnimBinding& b = Binding(m, frame, slot);
  // Compares the bits rather than the values, so a NaN rate equals itself and 0.0 differs from
  // -0.0.
  if (std::memcmp(&b.BlendRate, &rate, sizeof(float)) == 0) return 0;
  b.BlendRate = rate;
  if (subtree) {
    // Relies on the frames being stored depth first, so that a subtree directly follows its root.
    // Frame 3 with a SubtreeFrameCount of 4 covers frames 4 to 7.
    const int last = frame + m->BaseData->Frames[frame].SubtreeFrameCount;
    for (int f = frame + 1; f <= last && f < m->BaseData->FrameCount; f++) Binding(m, f, slot).BlendRate = rate;
  }
  m->MatricesUpToDate = 0;
  ChangeBitRange_Mark(&m->Frames[frame].MatrixChangeRef);
  return 0;
}

// Stores the time, then seeks the cursors, because the seek reads it. Frames with a time of their
// own keep that one.
int MV1_SetAttachedAnimationTime(int model, int slot, float time) {
  ModelHandleData* m = ModelOf(model);
  ModelAttachSlot* s = SlotOf(m, slot);
  if (s == nullptr) return -1;
  ModelAnimInstance* instance = s->Instance;
  instance->Evaluated = 0;
  m->AnimationsEvaluated = 0;
  m->MatricesUpToDate = 0;
  const float total = instance->AnimSet->TotalTime;
  // The upper limit comes first and the lower one second: with a total of 30, 45 becomes 30 and -2
  // becomes 0. NaN passes the first comparison and ends as 0.
  if (time > total) time = total;
  if (time < 0.0f || std::isnan(time)) time = 0.0f;
  instance->Time = time;
  MV1_SeekAttachedAnimationKeys(m, slot, instance, 1);
  return 0;
}

// Gives a frame, and with subtree its descendants, a time of their own; a negative time returns
// them to the attachment's time. The time is not limited to the total here, so later times hold
// the last key.
int MV1_SetAttachedAnimationFrameTime(int model, int slot, int frame, float time, int subtree) {
  ModelHandleData* m = ModelOf(model);
  ModelAttachSlot* s = SlotOf(m, slot);
  if (s == nullptr || frame < 0 || frame >= m->BaseData->FrameCount) return -1;
  const int last = subtree ? frame + m->BaseData->Frames[frame].SubtreeFrameCount : frame;
  bool changed = false;
  for (int f = frame; f <= last && f < m->BaseData->FrameCount; f++) {
    ModelFrameAnimBinding& b = Binding(m, f, slot);
    if (time < 0.0f) {
      changed |= b.UseFrameTime != 0;
      b.UseFrameTime = 0;
    } else if (!b.UseFrameTime || !(b.FrameTime == time)) {
      b.UseFrameTime = 1;
      b.FrameTime = time;
      changed = true;
    }
  }
  // Setting the same time again skips the search and keeps the evaluated states.
  if (changed) {
    MV1_SeekAttachedAnimationKeys(m, slot, s->Instance, 1);
    // The new frame time shows at the next refresh.
    s->Instance->Evaluated = 0;
    m->AnimationsEvaluated = 0;
    m->MatricesUpToDate = 0;
  }
  return 0;
}

int MV1_SetAttachedAnimationUseShape(int model, int slot, int flag) {
  ModelHandleData* m = ModelOf(model);
  ModelAttachSlot* s = SlotOf(m, slot);
  if (s == nullptr) return -1;
  // The slot stores the opposite of the argument, so a zeroed slot has its shapes switched on.
  const uint8_t off = flag == 0 ? 1 : 0;
  if (s->ShapeAnimOff == off) return 0;
  s->ShapeAnimOff = off;
  m->ShapeChanged = 1;
  for (int f = 0; f < m->BaseData->FrameCount; f++) {
    const ModelFrame& frame = m->Frames[f];
    // The first mesh decides for the frame: without its ShapeFlag the frame is passed over. Frames
    // with no meshes are marked too.
    if (frame.Meshes != nullptr && !frame.Meshes[0].BaseMesh->ShapeFlag) continue;
    m->Frames[f].ShapeChanged = 1;
  }
  return 0;
}

// Copies a terminated string, including the terminator, into a block that the caller owns. Success
// is 1 and failure 0, unlike the 0 and -1 of the public functions. The text must not be null.
int MV1_DuplicateWideName(const WCHAR* text, WCHAR** out) {
  size_t n = 0;
  while (text[n] != 0) n++;
  *out = static_cast<WCHAR*>(KV_MODEL_ALLOC((n + 1) * 2));
  if (*out == nullptr) {
    LogWriteUtf16(u"ワイド文字保存用のメモリ領域の確保に失敗しました(３)\n");
    return 0;
  }
  std::memcpy(*out, text, (n + 1) * 2);
  return 1;
}

int MV1_DuplicateNameAsNarrow(const WCHAR* text, char** out) {
  char buffer[512];
  int64_t written = Text_Convert(text, -1, GetWideEncoding(), buffer, sizeof(buffer), GetNarrowEncoding());
  // A failed conversion becomes an empty string of one byte, so the caller still gets a valid
  // narrow name. The text passes through a buffer of 512 bytes, which limits its length.
  if (written <= 0) buffer[0] = 0, written = 1;
  *out = static_cast<char*>(KV_MODEL_ALLOC(uint64_t(written)));
  if (*out == nullptr) {
    LogWriteUtf16(u"マルチバイト文字保存用のメモリ領域の確保に失敗しました(２)\n");
    return 0;
  }
  std::memcpy(*out, buffer, size_t(written));
  return 1;
}

// Replaces both forms of a set's name. The set belongs to the base, so the new name is seen
// through other models that use the same base.
int MV1_SetAnimationSetNameW(int model, int set, const WCHAR* name) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr || set < 0 || set >= m->BaseData->AnimSetCount || name == nullptr) return -1;
  ModelBaseAnimSet& s = m->BaseData->AnimSets[set];
  // Names are freed just when an earlier call of this function allocated them; otherwise they are
  // not separate blocks and are simply replaced.
  if (s.NameOwned) {
    if (s.NameA) TrackedFree(s.NameA);
    if (s.NameW) TrackedFree(s.NameW);
    s.NameA = nullptr;
    s.NameW = nullptr;
    s.NameOwned = 0;
  }
  WCHAR* wide = nullptr;
  if (!MV1_DuplicateWideName(name, &wide)) {
    s.NameW = nullptr;
    return -1;
  }
  s.NameW = wide;
  // Ownership is recorded as soon as the wide name exists. If the narrow copy fails, the wide name
  // stays and the next call can still free it.
  s.NameOwned = 1;
  char* narrow = nullptr;
  if (!MV1_DuplicateNameAsNarrow(name, &narrow)) {
    s.NameA = nullptr;
    return -1;
  }
  s.NameA = narrow;
  return 0;
}


// Narrow callers are converted and sent through the wide setter, so both stored forms come from
// the same text.
int MV1_SetAnimationSetName(int model, int set, const char* name) {
  return MV1_WithWide(name, -1, [&](const WCHAR* w) { return MV1_SetAnimationSetNameW(model, set, w); });
}
int MV1_SetAnimationSetNameWithLength(int model, int set, const char* name, int length) {
  return MV1_WithWide(name, length, [&](const WCHAR* w) { return MV1_SetAnimationSetNameW(model, set, w); });
}

// ---------------------------------------------------------------- queries of sets and attachments

static ModelBaseAnimSet* SetOf(int model, int anim) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr || anim < 0 || anim >= m->BaseData->AnimSetCount) return nullptr;
  return &m->BaseData->AnimSets[anim];
}
static ModelBaseAnim* TargetOf(int model, int anim, int target) {
  ModelBaseAnimSet* s = SetOf(model, anim);
  if (s == nullptr || target < 0 || target >= s->FrameAnimCount) return nullptr;
  return &s->FrameAnims[target];
}

int MV1_GetAnimationCount(int model) {
  ModelHandleData* m = ModelOf(model);
  return m ? m->BaseData->AnimSetCount : -1;
}
const char* MV1_GetAnimationName(int model, int anim) {
  ModelBaseAnimSet* s = SetOf(model, anim);
  return s ? s->NameA : nullptr;
}
const WCHAR* MV1_GetAnimationNameW(int model, int anim) {
  ModelBaseAnimSet* s = SetOf(model, anim);
  return s ? s->NameW : nullptr;
}
int MV1_GetAnimationLoopFlag(int model, int anim) {
  ModelBaseAnimSet* s = SetOf(model, anim);
  return s ? (s->LoopFlag != 0 ? 1 : 0) : -1;
}
float MV1_GetAnimationTotalTime(int model, int anim) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr) return -1.0f;
  // A negative number must be stopped here, because the lookup would take it as a request to
  // search by name.
  ModelBaseAnimSet* s = anim >= 0 ? MV1_FindBaseAnimSet(m->BaseHandle, nullptr, anim) : nullptr;
  return s ? s->TotalTime : -1.0f;
}
int MV1_GetAnimationTargetCount(int model, int anim) {
  ModelBaseAnimSet* s = SetOf(model, anim);
  return s ? s->FrameAnimCount : -1;
}
int MV1_GetAnimationTargetFrame(int model, int anim, int target) {
  ModelBaseAnim* a = TargetOf(model, anim, target);
  return a ? a->FrameIndex : -1;
}
const char* MV1_GetAnimationTargetFrameName(int model, int anim, int target) {
  ModelBaseAnim* a = TargetOf(model, anim, target);
  return a ? a->Frame->NameA : nullptr;
}
const WCHAR* MV1_GetAnimationTargetFrameNameW(int model, int anim, int target) {
  ModelBaseAnim* a = TargetOf(model, anim, target);
  return a ? a->Frame->NameW : nullptr;
}
int MV1_GetAnimationTargetKeySetCount(int model, int anim, int target) {
  ModelBaseAnim* a = TargetOf(model, anim, target);
  return a ? a->KeySetCount : -1;
}
int MV1_GetAnimationTargetKeySet(int model, int anim, int target, int number) {
  ModelBaseAnim* a = TargetOf(model, anim, target);
  if (a == nullptr || number < 0 || number >= a->KeySetCount) return -1;
  // The distance from the start of the base's array is the number that the key queries expect. If
  // a target's key sets begin at element 12, its set 2 is key set 14.
  return int(a->KeySets + number - ModelOf(model)->BaseData->AnimKeySets);
}

// Adds fixed amounts for the set, its targets and its key sets to the bytes of the keys. A name is
// used when the index is negative.
int MV1_GetAnimationDataSize(int model, const WCHAR* name, int anim) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr) return -1;
  if (name == nullptr && (anim < 0 || anim >= m->BaseData->AnimSetCount)) return -1;
  ModelBaseAnimSet* s = MV1_FindBaseAnimSet(m->BaseHandle, name, anim);
  if (s == nullptr) return -1;
  int64_t keySets = 0, keyBytes = 0;
  for (int i = 0; i < s->FrameAnimCount; i++) {
    const ModelBaseAnim& a = s->FrameAnims[i];
    keySets += a.KeySetCount;
    for (int k = 0; k < a.KeySetCount; k++) {
      const ModelBaseAnimKeySet& ks = a.KeySets[k];
      // Floats per key for types 0 to 7; sets with TimeType 1 add one more float per key for its
      // time. One target with a single type 1 set of 10 timed keys gives 80 + 48 + 40 + 120 + 40 =
      // 328.
      static const int floats[8] = {4, 3, 12, 9, 1, 1, 1, 4};
      const int type = ks.Type < 8 ? ks.Type : 0;
      keyBytes += int64_t(ks.KeyCount) * 4 * floats[type] + (ks.TimeType == 1 ? int64_t(ks.KeyCount) * 4 : 0);
    }
  }
  return int(80 + 48 * int64_t(s->FrameAnimCount) + 40 * keySets + keyBytes);
}

// Names need not be unique: the lowest matching index is returned, and -1 when none matches.
int MV1_GetAnimationIndexW(int model, const WCHAR* name) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr || name == nullptr) return -1;
  for (int i = 0; i < m->BaseData->AnimSetCount; i++)
    if (MV1_WideEqual(m->BaseData->AnimSets[i].NameW, name)) return i;
  return -1;
}
int MV1_GetAnimationIndex(int model, const char* name) {
  return MV1_WithWide(name, -1, [&](const WCHAR* w) { return MV1_GetAnimationIndexW(model, w); });
}
int MV1_GetAnimationIndexWithLength(int model, const char* name, int length) {
  return MV1_WithWide(name, length, [&](const WCHAR* w) { return MV1_GetAnimationIndexW(model, w); });
}

int MV1_GetAttachedAnimation(int model, int slot) {
  ModelAttachSlot* s = SlotOf(ModelOf(model), slot);
  return s ? s->AnimSetIndex : -1;
}
float MV1_GetAttachedTime(int model, int slot) {
  ModelAttachSlot* s = SlotOf(ModelOf(model), slot);
  return s ? s->Instance->Time : -1.0f;
}
float MV1_GetAttachedTotalTime(int model, int slot) {
  ModelAttachSlot* s = SlotOf(ModelOf(model), slot);
  return s ? s->Instance->AnimSet->TotalTime : -1.0f;
}
int MV1_GetAttachedUseShapeFlag(int model, int slot) {
  ModelAttachSlot* s = SlotOf(ModelOf(model), slot);
  return s ? (s->ShapeAnimOff == 0 ? 1 : 0) : -1;
}
// Frame 0 answers for the whole attachment. After rates were set for single frames,
// MV1_GetAttachedBlendRateOfFrame gives the value of a particular one.
float MV1_GetAttachedBlendRate(int model, int slot) {
  ModelHandleData* m = ModelOf(model);
  if (SlotOf(m, slot) == nullptr || m->BaseData->FrameCount == 0) return -1.0f;
  return Binding(m, 0, slot).BlendRate;
}
float MV1_GetAttachedBlendRateOfFrame(int model, int slot, int frame) {
  ModelHandleData* m = ModelOf(model);
  if (SlotOf(m, slot) == nullptr || frame < 0 || frame >= m->BaseData->FrameCount) return -1.0f;
  return Binding(m, frame, slot).BlendRate;
}
float MV1_GetAttachedTimeOfFrame(int model, int slot, int frame) {
  ModelHandleData* m = ModelOf(model);
  ModelAttachSlot* s = SlotOf(m, slot);
  if (s == nullptr || frame < 0 || frame >= m->BaseData->FrameCount) return -1.0f;
  const ModelFrameAnimBinding& b = Binding(m, frame, slot);
  return b.UseFrameTime ? b.FrameTime : s->Instance->Time;
}
int MV1_GetAttachedTargetFrameCount(int model, int slot) {
  ModelAttachSlot* s = SlotOf(ModelOf(model), slot);
  return s ? s->BoundFrameCount : -1;
}
int MV1_GetAttachedTargetFrame(int model, int slot, int n) {
  ModelHandleData* m = ModelOf(model);
  ModelAttachSlot* s = SlotOf(m, slot);
  if (s == nullptr || n < 0 || n >= s->BoundFrameCount) return -1;
  // Counts bound frames in index order: with frames 2, 5 and 7 bound, n = 1 returns 5. The scan
  // starts over on each call, so listing them takes time proportional to frames times bound
  // frames.
  for (int f = 0, seen = 0; f < m->BaseData->FrameCount; f++) {
    if (!Binding(m, f, slot).Bound) continue;
    if (seen++ == n) return f;
  }
  return -1;
}
int MV1_GetAttachedTargetIndexOfFrame(int model, int slot, int frame) {
  ModelHandleData* m = ModelOf(model);
  ModelAttachSlot* s = SlotOf(m, slot);
  if (s == nullptr || frame < 0 || frame >= m->BaseData->FrameCount) return -1;
  const ModelFrameAnimBinding& b = Binding(m, frame, slot);
  if (!b.Bound || b.State == nullptr) return -1;
  // Converts the frame back to its target number in the attached set, the number that the target
  // queries of the animation take.
  return int(b.State->Anim - s->Instance->AnimSet->FrameAnims);
}

static Matrix4F Expand(const Matrix34T& m) {
  Matrix4F out;
  Matrix34TF_ToMatrix(&out, &m);
  return out;
}

// The attached frame's state after a refresh, or null (not bound, or failed).
static ModelFrameAnimState* AttachedState(int model, int slot, int frame, bool* failed) {
  ModelHandleData* m = ModelOf(model);
  *failed = SlotOf(m, slot) == nullptr || frame < 0 || frame >= m->BaseData->FrameCount;
  if (*failed) return nullptr;
  // Times and rates may have changed since the last refresh, and a state read before it would
  // still hold the older pose.
  if (!m->MatricesUpToDate) MV1_RefreshMatrices(m, 0);
  ModelFrameAnimBinding& b = Binding(m, frame, slot);
  return b.Bound ? b.State : nullptr;
}

Matrix4F MV1_GetAttachedFrameLocalMatrix(int model, int slot, int frame) {
  bool failed;
  ModelFrameAnimState* state = AttachedState(model, slot, frame, &failed);
  if (failed) return FailedMatrix();
  // A frame that the attachment does not move gives identity, while bad arguments give the matrix
  // of -1, so callers can tell the two apart.
  if (state == nullptr) return Mat_Identity();
  return Expand(*MV1_GetAnimStateLocalMatrix(state, &ModelOf(model)->BaseData->Frames[frame]));
}

Vector3F MV1_GetAttachedFrameLocalPosition(int model, int slot, int frame) {
  bool failed;
  ModelFrameAnimState* state = AttachedState(model, slot, frame, &failed);
  if (failed) return Vector3F{-1, -1, -1};
  if (state == nullptr) return Vector3F{0, 0, 0};
  const Matrix34T* m = MV1_GetAnimStateLocalMatrix(state, &ModelOf(model)->BaseData->Frames[frame]);
  // Column 3 of the 3x4 matrix is the translation, the same values that the full matrix query has
  // in its bottom row.
  return Vector3F{m->m[0][3], m->m[1][3], m->m[2][3]};
}

// ---------------------------------------------------------------- frame matrices and frame queries

static ModelHandleData* FrameModel(int model, int frame) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr || frame < 0 || frame >= m->BaseData->FrameCount) return nullptr;
  return m;
}

// The frame's current local matrix in float, or false with no model.
static bool CurrentLocal(int model, int frame, Matrix34T* out, bool* userSlot, ModelMatrixSlot* user) {
  ModelHandleData* m = FrameModel(model, frame);
  if (m == nullptr) return false;
  if (!m->MatricesUpToDate) MV1_RefreshMatrices(m, 0);
  ModelFrame& f = m->Frames[frame];
  const ModelBaseFrame* bf = f.BaseFrame;
  *userSlot = false;
  // A matrix set by the user takes precedence over animation. It has another storage type, so it
  // is returned through its own parameter, and out stays unset in that case.
  if (f.UseUserLocalMatrix) {
    *userSlot = true;
    *user = f.UserLocalMatrix;
    return true;
  }
  if (m->AttachedAnimCount == 0) {
    *out = bf->InitialLocalMatrix;
    return true;
  }
  // Collects the attachments that take part in the blend for this frame; a rate of exactly 0 drops
  // one out.
  std::vector<ModelFrameAnimBinding*> active;
  for (int s = 0; s < m->AttachSlotCapacity; s++) {
    ModelFrameAnimBinding& b = Binding(m, bf->Index, s);
    if (b.Bound && b.BlendRate != 0.0f && b.State != nullptr) active.push_back(&b);
  }
  if (active.empty()) {
    Matrix34T identity = {};
    identity.m[0][0] = identity.m[1][1] = identity.m[2][2] = 1.0f;
    // With animations attached but none active here, the frame falls back to its base pose:
    // identity for type 0, the translation alone for type 1, and the full matrix otherwise.
    if (bf->LocalMatrixType == 0) {
      *out = identity;
    } else if (bf->LocalMatrixType == 1) {
      *out = identity;
      for (int r = 0; r < 3; r++) out->m[r][3] = bf->InitialLocalMatrix.m[r][3];
    } else {
      *out = bf->InitialLocalMatrix;
    }
  } else if (active.size() == 1) {
    *out = *MV1_GetAnimStateLocalMatrix(active[0]->State, bf);
  } else {
    // The refresh's blend, with its handling of scaled blends.
    MV1_BlendFrameLocalMatrix(out, &f, active.data(), int(active.size()));
  }
  return true;
}

Matrix4F MV1_GetFrameCurrentMatrix(int model, int frame) {
  Matrix34T local;
  ModelMatrixSlot user;
  bool isUser;
  // Failure gives identity here, unlike the attachment queries with their -1 values. The flag must
  // be tested before local is read, since just one of the two results is filled.
  if (!CurrentLocal(model, frame, &local, &isUser, &user)) return Mat_Identity();
  if (isUser) {
    Matrix4F out;
    Matrix34T_ToMatrix(&out, &user);
    return out;
  }
  return Expand(local);
}

Matrix4D MV1_GetFrameCurrentMatrixD(int model, int frame) {
  Matrix34T local;
  ModelMatrixSlot user;
  bool isUser;
  Matrix4D out;
  if (!CurrentLocal(model, frame, &local, &isUser, &user)) return Mat_IdentityD();
  if (isUser) {
    Matrix34T_ToMatrixD(&out, &user);
  } else {
    Matrix34TF_ToMatrixD(&out, &local);
  }
  return out;
}

// World matrices are written by the refresh, so it runs first when a setter has cleared the flag.
static ModelHandleData* RefreshedFrameModel(int model, int frame) {
  ModelHandleData* m = FrameModel(model, frame);
  if (m != nullptr && !m->MatricesUpToDate) MV1_RefreshMatrices(m, 0);
  return m;
}

Matrix4F MV1_GetFrameWorldMatrix(int model, int frame) {
  ModelHandleData* m = RefreshedFrameModel(model, frame);
  if (m == nullptr) return Mat_Identity();
  Matrix4F out;
  Matrix34T_ToMatrix(&out, &m->Frames[frame].WorldMatrix);
  return out;
}
Matrix4D MV1_GetFrameWorldMatrixD(int model, int frame) {
  ModelHandleData* m = RefreshedFrameModel(model, frame);
  if (m == nullptr) return Mat_IdentityD();
  Matrix4D out;
  Matrix34T_ToMatrixD(&out, &m->Frames[frame].WorldMatrix);
  return out;
}
Matrix4F MV1_GetFrameDefaultMatrix(int model, int frame) {
  ModelHandleData* m = RefreshedFrameModel(model, frame);
  if (m == nullptr) return Mat_Identity();
  // Taken from the shared base, so neither animation nor a user matrix shows in it.
  return Expand(m->BaseData->Frames[frame].InitialLocalMatrix);
}
Matrix4D MV1_GetFrameDefaultMatrixD(int model, int frame) {
  ModelHandleData* m = RefreshedFrameModel(model, frame);
  if (m == nullptr) return Mat_IdentityD();
  Matrix4D out;
  Matrix34TF_ToMatrixD(&out, &m->BaseData->Frames[frame].InitialLocalMatrix);
  return out;
}

static const ColorF kFailedColor{-1, -1, -1, -1};
ColorF MV1_GetDiffuseScale(int model) {
  ModelHandleData* m = ModelOf(model);
  return m ? m->DrawMaterial.Diffuse : kFailedColor;
}
ColorF MV1_GetAmbientScale(int model) {
  ModelHandleData* m = ModelOf(model);
  return m ? m->DrawMaterial.Ambient : kFailedColor;
}
ColorF MV1_GetEmissiveScale(int model) {
  ModelHandleData* m = ModelOf(model);
  return m ? m->DrawMaterial.Emissive : kFailedColor;
}
ColorF MV1_GetFrameDiffuseScale(int model, int frame) {
  ModelHandleData* m = FrameModel(model, frame);
  return m ? m->Frames[frame].DrawMaterial.Diffuse : kFailedColor;
}
ColorF MV1_GetFrameAmbientScale(int model, int frame) {
  ModelHandleData* m = FrameModel(model, frame);
  return m ? m->Frames[frame].DrawMaterial.Ambient : kFailedColor;
}
ColorF MV1_GetFrameEmissiveScale(int model, int frame) {
  ModelHandleData* m = FrameModel(model, frame);
  return m ? m->Frames[frame].DrawMaterial.Emissive : kFailedColor;
}
// Midpoint of the box stored in the base: a minimum of -1 and a maximum of 3 give 1. It is in the
// frame's own space and does not follow the current pose.
Vector3F MV1_GetFrameLocalBoxCentre(int model, int frame) {
  ModelHandleData* m = FrameModel(model, frame);
  if (m == nullptr) return Vector3F{0, 0, 0};
  const ModelBaseFrame& f = m->BaseData->Frames[frame];
  return Vector3F{(f.MinPosition.x + f.MaxPosition.x) * 0.5f, (f.MinPosition.y + f.MaxPosition.y) * 0.5f,
                  (f.MinPosition.z + f.MaxPosition.z) * 0.5f};
}
Vector3D MV1_GetFrameLocalBoxCentreD(int model, int frame) {
  const Vector3F c = MV1_GetFrameLocalBoxCentre(model, frame);
  return Vector3D{c.x, c.y, c.z};
}
int MV1_GetFrameDefaultVisible(int model, int frame) {
  ModelHandleData* m = FrameModel(model, frame);
  return m ? int(m->BaseData->Frames[frame].Flags & 1) : -1;
}
// Frame -1 stands for the level above the top frames, so a caller can walk the whole tree with the
// same two functions, starting at -1.
int MV1_GetFrameChildCount(int model, int frame) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr || frame < -1 || frame >= m->BaseData->FrameCount) return -1;
  return frame == -1 ? m->TopFrameCount : m->Frames[frame].ChildCount;
}
int MV1_GetFrameChildIndex(int model, int frame, int child) {
  ModelHandleData* m = ModelOf(model);
  if (m == nullptr || frame < -1 || frame >= m->BaseData->FrameCount) return -1;
  const int count = frame == -1 ? m->TopFrameCount : m->Frames[frame].ChildCount;
  if (child < 0 || child >= count) return -1;
  ModelFrame* c = frame == -1 ? m->TopFrames[child] : m->Frames[frame].Children[child];
  // The child lists hold pointers into the model's frame array, so the distance from its start is
  // the frame number.
  return int(c - m->Frames);
}
