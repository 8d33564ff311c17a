// Korvan: the rework of a ReadModel's animation keys before conversion:
// rotation matrices become Euler angles, keys that linear interpolation
// reproduces are dropped, vector keys with a constant component are split
// per axis and joined again where the axes still match.
#include <cstring>

#include "KvMemory.h"
#include "KvModelReadModel.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;

// The bytes of one key by its key type: types 0 and 7 hold four floats, type 3 a 3x3 matrix. Any
// other type not listed gives 0, which makes ReadModel_ReduceKeySet leave the set alone.
int KeyBytes(int keyType) {
  switch (keyType) {
    case 0: case 7: return 16;
    case 1: return 12;
    case 3: return 36;
    case 5: return 4;
    default: return 0;
  }
}

// The extra element keeps the request above zero bytes when count is 0, as when Join meets empty
// sets. The block hangs on the model's allocation chain, so nothing here frees it, even when a
// pass ends up not using it.
template <typename T>
T* ChainArray(ReadModel* model, uint64_t count) {
  return static_cast<T*>(ModelAllocChain_Alloc(sizeof(T) * (count + 1), &model->AllocChain, "KvModelRead", __LINE__));
}

// Takes a key set out of its animation's and the model's lists.
void Unlink(ReadModel* model, ReadModelAnim* anim, ReadModelAnimKeySet* keys) {
  // A null neighbour marks an end of the list, so the list's own first or last pointer moves
  // instead.
  if (keys->PrevInAnim != nullptr) keys->PrevInAnim->NextInAnim = keys->NextInAnim;
  else anim->FirstKeySet = keys->NextInAnim;
  if (keys->NextInAnim != nullptr) keys->NextInAnim->PrevInAnim = keys->PrevInAnim;
  else anim->LastKeySet = keys->PrevInAnim;
  --anim->KeySetCount;
  if (keys->Prev != nullptr) keys->Prev->Next = keys->Next;
  else model->FirstAnimKeySet = keys->Next;
  if (keys->Next != nullptr) keys->Next->Prev = keys->Prev;
  else model->LastAnimKeySet = keys->Prev;
  --model->AnimKeySetCount;
  // Cleared last, because the relinking above reads these pointers. The record itself is not
  // freed, and the remaining sets keep their Index.
  keys->Prev = keys->Next = keys->PrevInAnim = keys->NextInAnim = nullptr;
}

// TimeType tells which member of the union is live, so it is checked before Times or StartTime is
// read. With StartTime 10 and UnitTime 2, key 3 lies at 16.
float KeyTime(const ReadModelAnimKeySet* keys, int i) {
  return keys->TimeType == 1 ? keys->Times[i] : keys->StartTime + static_cast<float>(i) * keys->UnitTime;
}

// Intervals are compared with the first one, not with their neighbour, so a slow drift is noticed.
// Fewer than three timed keys give false, which also guarantees MakeUniform a second time to read.
// The negated test makes a NaN count as uneven.
bool EvenlySpaced(const ReadModelAnimKeySet* keys) {
  if (keys->TimeType == 0) return true;
  if (keys->KeyCount < 3 || keys->Times == nullptr) return false;
  float first = keys->Times[1] - keys->Times[0];
  for (int i = 2; i < keys->KeyCount; ++i) {
    float interval = keys->Times[i] - keys->Times[i - 1];
    float difference = interval - first;
    if (!(difference <= 1e-6f && difference >= -1e-6f)) return false;
  }
  return true;
}

// Both times are read first because StartTime shares its storage with the Times pointer and
// overwrites it. Times 5, 7, 9 become StartTime 5 and UnitTime 2, and the four bytes per key leave
// the data size.
void MakeUniform(ReadModel* model, ReadModelAnimKeySet* keys) {
  float t0 = keys->Times[0], t1 = keys->Times[1];
  keys->TimeType = 0;
  keys->UnitTime = t1 - t0;
  keys->StartTime = t0;
  model->AnimKeyDataSize -= 4 * keys->KeyCount;
}

// The first key set of the animation with the data kind, searching from the end.
ReadModelAnimKeySet* LastOfKind(ReadModelAnim* anim, int dataType) {
  for (ReadModelAnimKeySet* keys = anim->LastKeySet; keys != nullptr; keys = keys->PrevInAnim)
    if (keys->DataType == dataType) return keys;
  return nullptr;
}

// Equal key counts are required first, since they make the memcmp length valid for both arrays.
// Start times may differ by just under 1e-7, while UnitTime and stored times must match exactly.
bool SameTiming(const ReadModelAnimKeySet* a, const ReadModelAnimKeySet* b) {
  if (a->TimeType != b->TimeType || a->KeyCount != b->KeyCount) return false;
  if (a->TimeType == 0) {
    float difference = a->StartTime - b->StartTime;
    return a->UnitTime == b->UnitTime && difference < 1e-7f && difference > -1e-7f;
  }
  if (a->TimeType != 1 || a->Times == nullptr || b->Times == nullptr) return false;
  return std::memcmp(a->Times, b->Times, sizeof(float) * a->KeyCount) == 0;
}

typedef int (*ExtractRotation)(const Matrix4F*, float*, float*, float*);

// The angles are built in a separate buffer, so the set stays a matrix set when storage fails. One
// order has to serve all keys, because the animation has a single RotateOrder.
void MatricesToAngles(ReadModel* model, ReadModelAnim* anim, ReadModelAnimKeySet* keys) {
  // The position in this table is the number stored in RotateOrder, so the entries cannot be
  // reordered on their own.
  static const ExtractRotation kExtract[6] = {Mat_ExtractRotationXYZ, Mat_ExtractRotationXZY, Mat_ExtractRotationYZX,
                                              Mat_ExtractRotationYXZ, Mat_ExtractRotationZXY, Mat_ExtractRotationZYX};
  const int n = keys->KeyCount;
  if (n <= 0 || keys->Keys == nullptr) return;
  auto* angles = static_cast<float*>(TrackedAlloc(sizeof(float) * 3 * static_cast<uint64_t>(n), "KvModelRead", __LINE__));
  if (angles == nullptr) return;
  const float* matrices = static_cast<const float*>(keys->Keys);
  auto extract = [&](int order, int key, float* out) {
    Matrix4F m;
    // The source has nine floats per key, row by row, and the identity supplies the rest. Row 1,
    // column 2 of key 2 is float 18 + 3 + 2 = 23.
    Mat_MakeIdentity(&m);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] = matrices[key * 9 + r * 3 + c];
    return kExtract[order](&m, &out[0], &out[1], &out[2]);
  };
  // Order 5 stays chosen when each order returns -1 for some key.
  int chosen = 5;
  for (int order = 0; order < 6; ++order) {
    bool ok = true;
    for (int key = 0; key < n && ok; ++key) {
      float scratch[3];
      ok = extract(order, key, scratch) != -1;
    }
    if (ok) {
      chosen = order;
      break;
    }
  }
  for (int key = 0; key < n; ++key) extract(chosen, key, angles + 3 * key);
  // The previous key already has its own correction here, so a shift carries on along the track.
  // From 3.1 to -3.1 the difference is -6.2, and adding a full turn gives about 3.18, close to its
  // neighbour for interpolation.
  for (int key = 1; key < n; ++key) {
    for (int axis = 0; axis < 3; ++axis) {
      float difference = angles[3 * key + axis] - angles[3 * (key - 1) + axis];
      if (difference > kHalfPi) angles[3 * key + axis] -= kTwoPi;
      else if (difference < -kHalfPi) angles[3 * key + axis] += kTwoPi;
    }
  }
  // The angle triples take the front of the matrix storage.
  std::memcpy(keys->Keys, angles, sizeof(float) * 3 * static_cast<uint64_t>(n));
  TrackedFree(angles);
  // As key type 1 with data kind 0, the set can now go through Split and Join like other vector
  // sets.
  keys->KeyType = 1;
  keys->DataType = 0;
  anim->RotateOrder = chosen;
  model->AnimKeyDataSize += (12 - 36) * n;
}

// Splits a vector key set with a constant component into three one-float sets.
void Split(ReadModel* model, ReadModelAnim* anim, ReadModelAnimKeySet* keys) {
  const int n = keys->KeyCount;
  const float* values = static_cast<const float*>(keys->Keys);
  if (n < 2 || values == nullptr) return;
  // One axis that stays within 1e-6 of its first value is enough; without one the set remains
  // whole.
  bool constant = false;
  for (int axis = 0; axis < 3 && !constant; ++axis) {
    bool same = true;
    for (int i = 1; i < n && same; ++i) {
      float difference = values[3 * i + axis] - values[axis];
      same = difference <= 1e-6f && difference >= -1e-6f;
    }
    constant = same;
  }
  if (!constant) return;
  // Kind 0 becomes 1, 2, 3 for x, y, z, kind 5 becomes 6, 7, 8 and kind 10 becomes 11, 12, 13; the
  // Join calls rely on these numbers. Other kinds return before anything is created.
  int base = keys->DataType == 0 ? 1 : keys->DataType == 5 ? 6 : keys->DataType == 10 ? 11 : -1;
  if (base < 0) return;
  ReadModelAnimKeySet* y = ReadModel_NewAnimKeySet(model, anim);
  ReadModelAnimKeySet* z = y != nullptr ? ReadModel_NewAnimKeySet(model, anim) : nullptr;
  float* xs = ChainArray<float>(model, n);
  float* ys = ChainArray<float>(model, n);
  float* zs = ChainArray<float>(model, n);
  float* yTimes = keys->TimeType == 1 ? ChainArray<float>(model, n) : nullptr;
  float* zTimes = keys->TimeType == 1 ? ChainArray<float>(model, n) : nullptr;
  // The original set is still unchanged at this point, so taking the new sets out of the lists
  // undoes the split.
  if (y == nullptr || z == nullptr || xs == nullptr || ys == nullptr || zs == nullptr ||
      (keys->TimeType == 1 && (yTimes == nullptr || zTimes == nullptr))) {
    if (z != nullptr) Unlink(model, anim, z);
    if (y != nullptr) Unlink(model, anim, y);
    return;
  }
  for (int i = 0; i < n; ++i) {
    xs[i] = values[3 * i];
    ys[i] = values[3 * i + 1];
    zs[i] = values[3 * i + 2];
  }
  // The original record becomes the x set, so timing is copied to y and z alone.
  ReadModelAnimKeySet* sets[3] = {keys, y, z};
  float* parts[3] = {xs, ys, zs};
  for (int k = 0; k < 3; ++k) {
    ReadModelAnimKeySet* set = sets[k];
    if (k > 0) {
      set->TotalTime = keys->TotalTime;
      set->KeyCount = n;
      set->TimeType = keys->TimeType;
      set->UnitTime = keys->UnitTime;
      set->TargetIndex = keys->TargetIndex;
      if (keys->TimeType == 1) {
        float* times = k == 1 ? yTimes : zTimes;
        std::memcpy(times, keys->Times, sizeof(float) * n);
        set->Times = times;
      } else {
        set->StartTime = keys->StartTime;
      }
    }
    set->KeyType = 5;
    set->DataType = static_cast<uint8_t>(base + k);
    set->Keys = parts[k];
  }
  model->AnimKeyDataSize += 8 * n;
  // Reducing waits until the three sets are complete, since shortening x sooner would change the
  // timing that y and z copy.
  for (ReadModelAnimKeySet* set : sets) ReadModel_ReduceKeySet(model, set, 0);
}

// Joins the last one-float sets of three data kinds back into one vector set.
void Join(ReadModel* model, ReadModelAnim* anim, int firstKind, int vectorKind) {
  ReadModelAnimKeySet* x = LastOfKind(anim, firstKind);
  ReadModelAnimKeySet* y = LastOfKind(anim, firstKind + 1);
  ReadModelAnimKeySet* z = LastOfKind(anim, firstKind + 2);
  if (x == nullptr || y == nullptr || z == nullptr) return;
  if (x->KeyType != 5 || y->KeyType != 5 || z->KeyType != 5) return;
  // An axis cut to one key no longer matches axes with more keys, so such a set stays split.
  if (!SameTiming(x, y) || !SameTiming(x, z)) return;
  const int n = x->KeyCount;
  float* joined = ChainArray<float>(model, 3ull * n);
  if (joined == nullptr) return;
  const float* parts[3] = {static_cast<const float*>(x->Keys), static_cast<const float*>(y->Keys),
                           static_cast<const float*>(z->Keys)};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) joined[3 * i + k] = parts[k] != nullptr ? parts[k][i] : 0.0f;
  // The x record keeps its place in the lists and its timing, which now serves the joined vectors.
  x->Keys = joined;
  x->KeyType = 1;
  x->DataType = static_cast<uint8_t>(vectorKind);
  Unlink(model, anim, y);
  Unlink(model, anim, z);
}

// The next pointer is taken before the visit, so the visitor may change or unlink the set it is
// given.
template <typename Visit>
void EveryKeySet(ReadModel* model, Visit visit) {
  for (ReadModelAnim* anim = model->FirstAnim; anim != nullptr; anim = anim->Next) {
    for (ReadModelAnimKeySet* keys = anim->FirstKeySet; keys != nullptr;) {
      ReadModelAnimKeySet* next = keys->NextInAnim;
      visit(anim, keys);
      keys = next;
    }
  }
}

}  // namespace

void ReadModel_ReduceKeySet(ReadModel* model, ReadModelAnimKeySet* keys, int singleOnly) {
  const int s = KeyBytes(keys->KeyType);
  const int n = keys->KeyCount;
  if (s == 0 || n <= 0 || keys->Keys == nullptr || (keys->TimeType == 1 && keys->Times == nullptr)) return;
  const int floats = s / 4;
  // Key type 1 gets a tighter tolerance than the other types.
  const float epsilon = keys->KeyType == 1 ? 1e-6f : 1e-5f;
  const bool even = EvenlySpaced(keys);
  const float* values = static_cast<const float*>(keys->Keys);

  float* keptKeys = ChainArray<float>(model, static_cast<uint64_t>(n) * floats);
  float* keptTimes = ChainArray<float>(model, static_cast<uint64_t>(n));
  if (keptKeys == nullptr || keptTimes == nullptr) return;
  int g = 0, last = 0;
  auto take = [&](int i) {
    std::memcpy(keptKeys + static_cast<uint64_t>(g) * floats, values + static_cast<uint64_t>(i) * floats, s);
    keptTimes[g++] = KeyTime(keys, i);
    last = i;
  };
  take(0);
  for (int i = 1; i < n; ++i) {
    if (i < n - 1) {
      // The position of key i between the last kept key and key i + 1. Evenly
      // spaced keys use their key numbers: the factor is 0.5 only while the
      // last kept key is the one just before.
      float f;
      if (keys->TimeType == 1) {
        float interval = keys->Times[i + 1] - keys->Times[last];
        // Equal times would divide by zero; factor 0 compares key i with the last kept key
        // instead.
        f = interval != 0.0f ? (keys->Times[i] - keys->Times[last]) / interval : 0.0f;
      } else {
        f = static_cast<float>(i - last) / static_cast<float>(i + 1 - last);
      }
      bool dropped = true;
      // Each component has to fit: between 0 and 9 at factor 2/3, a value of 6 is dropped. A NaN
      // error keeps the key.
      for (int c = 0; c < floats && dropped; ++c) {
        float a = values[static_cast<uint64_t>(last) * floats + c], b = values[static_cast<uint64_t>(i + 1) * floats + c];
        float error = a + (b - a) * f - values[static_cast<uint64_t>(i) * floats + c];
        dropped = error <= epsilon && error >= -epsilon;
      }
      if (!dropped) take(i);
    } else {
      // The last key holds the end of the track, so it is dropped only when key 0 alone was kept
      // and both are equal byte for byte.
      bool same = g == 1 && std::memcmp(values + static_cast<uint64_t>(i) * floats,
                                        values + static_cast<uint64_t>(last) * floats, s) == 0;
      if (!same) take(i);
    }
  }
  // Dropping keys from an even set costs a time per kept key. With 12-byte keys, 10 even keys take
  // 120 bytes, so at most 7 kept keys (112 bytes) pay off. Uneven sets store times anyway, and a
  // single key needs none.
  bool use = g == 1 || (g < n && (!even || static_cast<int64_t>(g) * (s + 4) < static_cast<int64_t>(n) * s));
  if (singleOnly && g != 1) use = false;
  if (use) {
    if (keys->TimeType == 1) {
      keys->Keys = keptKeys;
      keys->Times = keptTimes;
      keys->KeyCount = g;
      model->AnimKeyDataSize += (s + 4) * (g - n);
      if (g == 1) {
        // A single key needs no time array. StartTime overwrites the Times pointer set above, and
        // the last 4 bytes of time data are subtracted.
        keys->TimeType = 0;
        keys->UnitTime = keys->TotalTime;
        keys->StartTime = 0.0f;
        model->AnimKeyDataSize -= 4;
      }
    } else if (g == 1) {
      keys->Keys = keptKeys;
      keys->KeyCount = 1;
      model->AnimKeyDataSize += s * (1 - n);
    } else {
      keys->Keys = keptKeys;
      keys->TimeType = 1;
      // This overwrites StartTime in the union; take has already turned it into the kept times.
      keys->Times = keptTimes;
      keys->KeyCount = g;
      model->AnimKeyDataSize += (s + 4) * g - s * n;
    }
    return;
  }
  // Even when the kept keys are not used, an evenly timed set can still give up its time array.
  if (keys->TimeType == 1 && even) MakeUniform(model, keys);
}

bool ReadModel_ConvertAnimKeys(ReadModel* model) {
  // Matrices go first, because Split accepts key type 1 only.
  EveryKeySet(model, [&](ReadModelAnim* anim, ReadModelAnimKeySet* keys) {
    if (keys->KeyType == 3 && keys->DataType == 17) MatricesToAngles(model, anim, keys);
  });
  // Constant sets fall to one key here and are then skipped by the split, which asks for at least
  // two.
  EveryKeySet(model, [&](ReadModelAnim*, ReadModelAnimKeySet* keys) { ReadModel_ReduceKeySet(model, keys, 1); });
  if (!model->KeepVectorKeySets) {
    for (ReadModelAnim* anim = model->FirstAnim; anim != nullptr; anim = anim->Next) {
      // A single animation set can keep its vector sets whole even when the model allows
      // splitting.
      if (anim->AnimSet != nullptr && anim->AnimSet->KeepVectorKeySets) continue;
      // Only the sets the animation had before the split: the new ones are appended.
      ReadModelAnimKeySet* end = anim->LastKeySet;
      for (ReadModelAnimKeySet* keys = anim->FirstKeySet; keys != nullptr;) {
        ReadModelAnimKeySet* next = keys == end ? nullptr : keys->NextInAnim;
        if (keys->KeyType == 1 && keys->KeyCount >= 2) Split(model, anim, keys);
        keys = next;
      }
    }
  }
  // Sets with several keys keep them all here, so axes that still share their timing can be joined
  // next.
  EveryKeySet(model, [&](ReadModelAnim*, ReadModelAnimKeySet* keys) { ReadModel_ReduceKeySet(model, keys, 1); });
  for (ReadModelAnim* anim = model->FirstAnim; anim != nullptr; anim = anim->Next) {
    Join(model, anim, 11, 10);
    Join(model, anim, 6, 5);
    Join(model, anim, 1, 0);
  }
  // The full reduction comes after joining, so the components of a joined vector lose the same
  // keys together.
  EveryKeySet(model, [&](ReadModelAnim*, ReadModelAnimKeySet* keys) { ReadModel_ReduceKeySet(model, keys, 0); });
  return true;
}
