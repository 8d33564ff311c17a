// The key pass: reduction of keys that linear interpolation reproduces, even
// timing, the split of vector keys with a constant component and their join,
// rotation matrices to unwrapped angles, and the key-data accounting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ReadModelTestSupport.h"

namespace {

using readmodeltest::ReadModelTest;

class ReadModelKeys : public ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    Reset();
  }
  void Reset() {
    ReadModel_Release(model());
    ReadModel_Init(model());
    set_ = ReadModel_NewAnimSet(model(), "S");
    frame_ = ReadModel_NewFrame(model(), "F", nullptr);
    anim_ = ReadModel_NewAnim(model(), set_);
  }
  static int Floats(int keyType) { return keyType == 1 ? 3 : keyType == 3 ? 9 : keyType == 5 ? 1 : 4; }
  // A key set of per-key times; the model's key bytes count it.
  ReadModelAnimKeySet* Keys(int keyType, int dataType, const std::vector<float>& values,
                            const std::vector<float>& times) {
    ReadModelAnimKeySet* keys = ReadModel_NewAnimKeySet(model(), anim_);
    keys->KeyType = static_cast<uint8_t>(keyType);
    keys->DataType = static_cast<uint8_t>(dataType);
    keys->KeyCount = static_cast<int>(times.size());
    keys->TotalTime = times.back();
    auto* v = static_cast<float*>(ModelAllocChain_Alloc(4 * values.size(), &model()->AllocChain, nullptr, 0));
    auto* t = static_cast<float*>(ModelAllocChain_Alloc(4 * times.size(), &model()->AllocChain, nullptr, 0));
    std::copy(values.begin(), values.end(), v);
    std::copy(times.begin(), times.end(), t);
    keys->Keys = v;
    keys->Times = t;
    model()->AnimKeyDataSize += static_cast<int>(4 * values.size() + 4 * times.size());
    return keys;
  }
  // The bytes the key sets of the model hold.
  int HeldBytes() {
    int bytes = 0;
    for (ReadModelAnimKeySet* k = model()->FirstAnimKeySet; k != nullptr; k = k->Next)
      bytes += k->KeyCount * (4 * Floats(k->KeyType) + (k->TimeType == 1 ? 4 : 0));
    return bytes;
  }
  void Convert() {
    ReadModel_ConvertAnimKeys(model());
    EXPECT_GE(model()->AnimKeyDataSize, HeldBytes());
  }
  static std::vector<float> Values(const ReadModelAnimKeySet* keys) {
    const float* v = static_cast<const float*>(keys->Keys);
    return std::vector<float>(v, v + keys->KeyCount * Floats(keys->KeyType));
  }
  static std::vector<float> Times(const ReadModelAnimKeySet* keys) {
    return std::vector<float>(keys->Times, keys->Times + keys->KeyCount);
  }
  ReadModelAnimSet* set_ = nullptr;
  ReadModelFrame* frame_ = nullptr;
  ReadModelAnim* anim_ = nullptr;
};

TEST_F(ReadModelKeys, EqualKeysCollapseToOne) {
  ReadModelAnimKeySet* keys = Keys(5, 11, {2, 2, 2, 2, 2}, {0, 1, 3, 7, 8});
  Convert();
  EXPECT_EQ(keys->KeyCount, 1);
  EXPECT_EQ(keys->TimeType, 0);
  EXPECT_EQ(keys->UnitTime, 8.0f);
  EXPECT_EQ(keys->StartTime, 0.0f);
  EXPECT_EQ(Values(keys), (std::vector<float>{2}));
}

TEST_F(ReadModelKeys, LinearVectorKeepsItsEnds) {
  ReadModelAnimKeySet* keys = Keys(1, 10, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 3});
  Convert();
  ASSERT_EQ(keys->KeyCount, 2);
  EXPECT_EQ(keys->TimeType, 1);
  EXPECT_EQ(Values(keys), (std::vector<float>{0, 0, 0, 3, 3, 3}));
  EXPECT_EQ(Times(keys), (std::vector<float>{0, 3}));
}

TEST_F(ReadModelKeys, OneFloatTable) {
  struct Case {
    std::vector<float> values, times;
    int timeType;
    float unit;
    std::vector<float> keptValues, keptTimes;
  } cases[] = {
      {{0, 1, 2, 4}, {0, 1, 2, 3}, 0, 1.0f, {0, 1, 2, 4}, {}},
      {{0, 1, 2, 4}, {0, 1, 2, 4}, 1, 0.0f, {0, 4}, {0, 4}},
      {{0, 5, 1, 7}, {0, 2, 4, 6}, 0, 2.0f, {0, 5, 1, 7}, {}},
  };
  for (const Case& c : cases) {
    Reset();
    ReadModelAnimKeySet* keys = Keys(5, 11, c.values, c.times);
    Convert();
    EXPECT_EQ(keys->TimeType, c.timeType);
    EXPECT_EQ(Values(keys), c.keptValues);
    if (c.timeType == 0) {
      EXPECT_EQ(keys->UnitTime, c.unit);
      EXPECT_EQ(keys->StartTime, 0.0f);
    } else {
      EXPECT_EQ(Times(keys), c.keptTimes);
    }
  }
}

TEST_F(ReadModelKeys, ConstantComponentIsSplitAndNotRejoined) {
  ReadModelAnimKeySet* keys = Keys(1, 10, {0, 5, 0, 1, 5, 4, 3, 5, 1, 2, 5, 9}, {0, 1, 2, 5});
  Convert();
  ASSERT_EQ(anim_->KeySetCount, 3);
  ReadModelAnimKeySet* y = keys->NextInAnim;
  ReadModelAnimKeySet* z = y->NextInAnim;
  EXPECT_EQ(keys->KeyType, 5);
  EXPECT_EQ(keys->DataType, 11);
  EXPECT_EQ(y->DataType, 12);
  EXPECT_EQ(z->DataType, 13);
  EXPECT_EQ(Values(keys), (std::vector<float>{0, 1, 3, 2}));
  EXPECT_EQ(y->KeyCount, 1);
  EXPECT_EQ(Values(y), (std::vector<float>{5}));
  EXPECT_EQ(Values(z), (std::vector<float>{0, 4, 1, 9}));
  EXPECT_EQ(model()->AnimKeySetCount, 3);
}

TEST_F(ReadModelKeys, SplitComponentsWithDifferentCountsStayApart) {
  // Every component changes linearly in step with the others: the split
  // never happens (no constant component), and the vector stays.
  ReadModelAnimKeySet* keys = Keys(1, 5, {1, 1, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 4});
  // A constant x splits; x collapses to one key, and y and z reduce alike,
  // but the counts differ from x, so nothing is joined.
  ReadModelAnimKeySet* turn = Keys(1, 0, {0, 0, 0, 0, 1, 2, 0, 2, 4}, {0, 1, 2});
  Convert();
  EXPECT_EQ(keys->KeyType, 1);
  EXPECT_EQ(keys->DataType, 5);
  EXPECT_EQ(turn->KeyType, 5);
  EXPECT_EQ(turn->DataType, 1);
  EXPECT_EQ(turn->KeyCount, 1);
  EXPECT_EQ(anim_->KeySetCount, 4);
}

TEST_F(ReadModelKeys, AxesThatStillMatchAreJoinedAgain) {
  // y stays within 1e-6 of its first value, so the set is split; no axis
  // reduces alone (three even keys), so the three sets match and are joined
  // back; the joined vector then drops its middle key.
  ReadModelAnimKeySet* keys = Keys(1, 10, {0, 5, 0, 1, 5, 2, 2, 5.0000005f, 4}, {0, 1, 2});
  Convert();
  ASSERT_EQ(anim_->KeySetCount, 1);
  EXPECT_EQ(model()->AnimKeySetCount, 1);
  EXPECT_EQ(anim_->FirstKeySet, keys);
  EXPECT_EQ(keys->KeyType, 1);
  EXPECT_EQ(keys->DataType, 10);
  EXPECT_EQ(keys->TimeType, 1);
  EXPECT_EQ(Values(keys), (std::vector<float>{0, 5, 0, 2, 5.0000005f, 4}));
  EXPECT_EQ(Times(keys), (std::vector<float>{0, 2}));
}

TEST_F(ReadModelKeys, KeepVectorKeySetsKeepsComponentsTogether) {
  model()->KeepVectorKeySets = 1;
  ReadModelAnimKeySet* keys = Keys(1, 10, {0, 5, 0, 1, 5, 4, 3, 5, 1, 2, 5, 9}, {0, 1, 2, 5});
  Convert();
  EXPECT_EQ(anim_->KeySetCount, 1);
  EXPECT_EQ(keys->KeyType, 1);
  EXPECT_EQ(keys->KeyCount, 4);
}

TEST_F(ReadModelKeys, RotationMatricesBecomeUnwrappedAngles) {
  model()->KeepVectorKeySets = 1;
  std::vector<float> values;
  for (float angle : {3.0f, 3.2f, 3.4f, -2.9f}) {
    Matrix4F m;
    Mat_MakeRotationZ(&m, angle);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) values.push_back(m.m[r][c]);
  }
  ReadModelAnimKeySet* keys = Keys(3, 17, values, {0, 1, 2, 3});
  Convert();
  EXPECT_EQ(keys->KeyType, 1);
  EXPECT_EQ(keys->DataType, 0);
  EXPECT_EQ(anim_->RotateOrder, 0);
  std::vector<float> angles = Values(keys);
  // 3.0, 3.2, 3.4 and -2.9 + 2 pi (3.383): no key is dropped.
  ASSERT_EQ(angles.size(), 12u);
  const float expected[4] = {3.0f, 3.2f, 3.4f, -2.9f + 6.2831855f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(angles[3 * k], 0.0f, 1e-5);
    EXPECT_NEAR(angles[3 * k + 1], 0.0f, 1e-5);
    EXPECT_NEAR(angles[3 * k + 2], expected[k], 1e-5) << k;
  }
}

TEST_F(ReadModelKeys, QuaternionsReduceLikeVectors) {
  ReadModelAnimKeySet* keys = Keys(0, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2});
  Convert();
  EXPECT_EQ(keys->KeyCount, 1);
  EXPECT_EQ(keys->TimeType, 0);
  EXPECT_EQ(keys->UnitTime, 2.0f);
}

}  // namespace
