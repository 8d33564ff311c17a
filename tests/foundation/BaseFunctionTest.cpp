// Base math and memory routines: the sine table and its lookup, truncation,
// 128-bit arithmetic, word shifts and the byte helpers.
#include "KvBaseFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Checks the base routines against exact values, known limits and the standard math functions. The
// tests on this fixture read the global SineTable, which must be built before any lookup; the
// remaining suites do not need it. Wide integers are passed as arrays of 32-bit words with the
// lowest word first, and the product of MultiplyU64ToU128 goes straight into DivideU128ByU64.
// Several tests preset their outputs or leave guard bytes around them, so that a missing or stray
// write shows up.
class SineTableTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once, before the first test of the suite. A test that reads the table has
  // to use TEST_F with this fixture, or it depends on another test having run earlier.
  static void SetUpTestSuite() { BuildSineTable(); }
};

TEST_F(SineTableTest, QuarterEntries) {
  // A full turn spans 65536 entries, so index 16384 is a quarter turn and 49152 three quarters.
  EXPECT_EQ(SineTable[0], 0.0f);
  EXPECT_EQ(SineTable[16384], 1.0f);
  EXPECT_NEAR(SineTable[32768], 0.0f, 1e-7f);
  EXPECT_NE(SineTable[32768], 0.0f);  // sin of the float nearest pi
  EXPECT_EQ(SineTable[49152], -1.0f);
}

TEST_F(SineTableTest, EntriesFollowTheFloatFormula) {
  for (int i : {1, 3, 1000, 12345, 40000, 65535}) {
    // The comparison below is exact, so the factors must stay in this order and in float: each
    // product rounds, and another order could change the last bit. Only the sine itself is taken
    // in double.
    float angle = static_cast<float>(i) * 3.1415927f * 2.0f * 1.5258789e-05f;
    EXPECT_EQ(SineTable[i], static_cast<float>(std::sin(static_cast<double>(angle)))) << i;
  }
}

TEST_F(SineTableTest, LookupIndices) {
  struct Case {
    float angle;
    uint32_t sineIndex;
    uint32_t cosineIndex;
  };
  const Case cases[] = {
      {0.0f, 0, 16384},
      {-1.5707964f, 49152, 0},
      {1.5707964f, 16384, 32768},
      {3.1415927f, 32768, 49152},
  };
  for (const Case& c : cases) {
    uint32_t bits = SineTableBits(c.angle);
    // The low 16 bits are the sine index. The cosine lies a quarter turn, 0x4000 entries, further
    // on, and the mask wraps it round: for -pi/2, 49152 + 16384 = 65536 becomes 0.
    EXPECT_EQ(bits & 0xFFFF, c.sineIndex) << c.angle;
    EXPECT_EQ((bits + 0x4000) & 0xFFFF, c.cosineIndex) << c.angle;
    float s, co;
    SineCosineTableF(c.angle, &s, &co);
    EXPECT_EQ(s, SineTable[c.sineIndex]);
    EXPECT_EQ(co, SineTable[c.cosineIndex]);
  }
}

TEST_F(SineTableTest, TableUsedUpToTenRadiansInclusive) {
  for (float angle : {10.0f, -10.0f}) {
    uint32_t bits = SineTableBits(angle);
    float s, c, exactS, exactC;
    SineCosineTableF(angle, &s, &c);
    EXPECT_EQ(s, SineTable[bits & 0xFFFF]) << angle;
    EXPECT_EQ(c, SineTable[(bits + 0x4000) & 0xFFFF]) << angle;
    SineCosineF(angle, &exactS, &exactC);
    EXPECT_NE(s, exactS) << angle;  // shows the table really answered
    EXPECT_NEAR(s, exactS, 1e-4f);
  }
  // Just past 10 radians on either side the results must equal those of SineCosineF bit for bit,
  // which shows that the table is no longer used.
  for (float angle : {10.001f, -10.001f, 100.0f}) {
    float s, c, exactS, exactC;
    SineCosineTableF(angle, &s, &c);
    SineCosineF(angle, &exactS, &exactC);
    EXPECT_EQ(s, exactS) << angle;
    EXPECT_EQ(c, exactC) << angle;
  }
}

TEST_F(SineTableTest, LookupTracksSineAcrossRange) {
  // Neighbouring entries are 2 pi / 65536 apart, about 9.6e-5, and sine changes no faster than its
  // angle. The tolerance of 1e-4 therefore allows an error of about one entry and no more.
  for (float angle = -10.0f; angle <= 10.0f; angle += 0.0137f) {
    float s, c;
    SineCosineTableF(angle, &s, &c);
    EXPECT_NEAR(s, std::sin(angle), 1e-4f) << angle;
    EXPECT_NEAR(c, std::cos(angle), 1e-4f) << angle;
  }
}

TEST(BaseMath, SineCosineTwins) {
  float s, c;
  SineCosineF(0.5f, &s, &c);
  EXPECT_EQ(s, static_cast<float>(std::sin(0.5)));
  EXPECT_EQ(c, static_cast<float>(std::cos(0.5)));
  double sd, cd;
  SineCosineD(0.5, &sd, &cd);
  EXPECT_EQ(sd, std::sin(0.5));
  EXPECT_EQ(cd, std::cos(0.5));
}

TEST(BaseMath, FloatFormsGoThroughDouble) {
  EXPECT_EQ(ArcTan2F(1.0f, 1.0f), static_cast<float>(std::atan2(1.0, 1.0)));
  EXPECT_EQ(PowerF(2.0f, 10.0f), 1024.0f);
  EXPECT_EQ(SquareRootF(2.0f), static_cast<float>(std::sqrt(2.0)));
  // 0.3f widened to double is not the double 0.3, so the expected value has to start from the same
  // float.
  EXPECT_EQ(ArcCosF(0.3f), static_cast<float>(std::acos(static_cast<double>(0.3f))));
  EXPECT_EQ(Log10D(1000.0), 3.0);
}

TEST(BaseTruncation, DoublesToInts4) {
  // Fractions are dropped towards zero. 2^40 and NaN have no int32 value and give INT32_MIN, where
  // a plain C++ cast would be undefined.
  const double in[4] = {1.9, -1.9, 1099511627776.0, std::numeric_limits<double>::quiet_NaN()};
  int32_t out[4] = {};
  DoublesToInts4(in, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MIN);
}

TEST(BaseTruncation, Int32Limits) {
  // The range applies after truncation: 2147483647.9 becomes INT32_MAX and -2147483648.9 becomes
  // INT32_MIN, both valid. The last two are truly out of range and also give INT32_MIN, so a
  // caller cannot tell that result from a real minimum.
  const double in[4] = {2147483647.9, -2147483648.9, 2147483648.0, -2147483649.0};
  int32_t out[4] = {};
  DoublesToInts4(in, out);
  EXPECT_EQ(out[0], INT32_MAX);
  EXPECT_EQ(out[1], INT32_MIN);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MIN);

  const float fin[4] = {1.9f, -1.9f, 1099511627776.0f, -std::numeric_limits<float>::infinity()};
  FloatsToInts4(fin, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], INT32_MIN);
  EXPECT_EQ(out[3], INT32_MIN);
}

TEST(BaseTruncation, DoubleToInt64) {
  struct Case {
    double x;
    int64_t expected;
  };
  // 9223372036854775808.0 is 2^63, the first positive value that does not fit. The row after it is
  // 2^63 - 1024, the largest double below that limit, and must convert exactly.
  const Case cases[] = {
      {1.9, 1},
      {-1.9, -1},
      {1099511627776.0, 1099511627776},
      {-9223372036854775808.0, INT64_MIN},
      {9223372036854775808.0, INT64_MIN},
      {9223372036854774784.0, 9223372036854774784},
      {std::numeric_limits<double>::quiet_NaN(), INT64_MIN},
      {std::numeric_limits<double>::infinity(), INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(DoubleToInt64(c.x), c.expected) << c.x;
}

TEST(Base128, Multiply) {
  struct Case {
    uint64_t a, b;
    uint32_t words[4];
  };
  const Case cases[] = {
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, {0x00000001, 0x00000000, 0xFFFFFFFE, 0xFFFFFFFF}},
      {0, 0xFFFFFFFFFFFFFFFFull, {0, 0, 0, 0}},
      {0x100000000ull, 0x100000000ull, {0, 0, 1, 0}},
      {0xFFFFFFFFull, 0xFFFFFFFFull, {0x00000001, 0xFFFFFFFE, 0, 0}},
      // Word 1 carries twice into word 2.
      {0xFFFFFFFFFFFFFFFFull, 2, {0xFFFFFFFE, 0xFFFFFFFF, 1, 0}},
  };
  for (const Case& c : cases) {
    // Preset to 9 so that a word left unwritten fails, above all in the rows that expect zeros.
    uint32_t product[4] = {9, 9, 9, 9};
    MultiplyU64ToU128(c.a, c.b, product);
    for (int i = 0; i < 4; i++) EXPECT_EQ(product[i], c.words[i]) << std::hex << c.a << " " << c.b << " word " << i;
  }
}

TEST(Base128, Divide) {
  struct Case {
    uint32_t dividend[4];
    uint64_t divisor;
    uint64_t quotient;
  };
  // Remainders are dropped: (2^64 + 5) / 2 is 2^63 + 2, with 1 left over.
  const Case cases[] = {
      {{5, 0, 1, 0}, 2, 0x8000000000000002ull},  // 2^64 + 5
      {{7, 0, 0, 0}, 8, 0},
      {{8, 0, 0, 0}, 8, 1},
      // 2^64 divided by 3: the first subtraction borrows from word 2
      // through word 1 into word 0.
      {{0, 0, 1, 0}, 3, 0x5555555555555555ull},
      // 2^96 by 2^64 - 1: subtractions borrow across three words.
      {{0, 0, 0, 1}, 0xFFFFFFFFFFFFFFFFull, 0x100000000ull},
      // (3 * 2^64 + 0x12345678) by 0x1FFFFFFFF.
      {{0x12345678, 0, 3, 0}, 0x1FFFFFFFFull, 0x180000000ull},
      // Quotient of 2^64 or more keeps its low 64 bits.
      {{0, 0, 6, 0}, 2, 0x0000000000000000ull},
      {{0, 0, 0, 0}, 5, 0},
  };
  for (const Case& c : cases) {
    // A preset that matches no row, since a quotient of 0 is expected several times and must
    // really be written.
    uint64_t q = 1234;
    DivideU128ByU64(c.dividend, c.divisor, &q);
    EXPECT_EQ(q, c.quotient) << std::hex << c.dividend[3] << ":" << c.dividend[2] << ":" << c.dividend[1] << ":"
                             << c.dividend[0] << " / " << c.divisor;
  }
}

// (a * b) / c as the clocks use it must match 128-bit arithmetic.
TEST(Base128, MultiplyThenDivideMatchesWideArithmetic) {
  // A fixed seed gives the same 500 cases on each run. It must not be 0, because this xorshift
  // generator would then return 0 for ever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 500; i++) {
    // The growing shifts vary the size of b and c, so short and long operands meet. Setting the
    // lowest bit keeps the divisor from being 0.
    uint64_t a = next(), b = next() >> (i % 64), c = (next() >> (i % 63)) | 1;
    uint32_t product[4];
    MultiplyU64ToU128(a, b, product);
    unsigned __int128 wide = static_cast<unsigned __int128>(a) * b;
    unsigned __int128 fromWords = (static_cast<unsigned __int128>(product[3]) << 96) |
                                  (static_cast<unsigned __int128>(product[2]) << 64) |
                                  (static_cast<unsigned __int128>(product[1]) << 32) | product[0];
    ASSERT_TRUE(fromWords == wide);
    if (product[3] & 0x80000000u) continue;  // callers keep below 2^127
    uint64_t q;
    DivideU128ByU64(product, c, &q);
    // The quotient can need more than 64 bits when c is small; the cast keeps the low 64, as
    // DivideU128ByU64 does.
    ASSERT_EQ(q, static_cast<uint64_t>(wide / c)) << a << " " << b << " " << c;
  }
}

// A zero divisor, or a dividend of 2^127 or more, must neither trap nor loop.
TEST(Base128, DivideGuardsLimits) {
  const uint32_t dividend[4] = {1, 2, 3, 4};
  uint64_t q = 0;
  DivideU128ByU64(dividend, 0, &q);
  // Division by zero reports all bits set.
  EXPECT_EQ(q, 0xFFFFFFFFFFFFFFFFull);

  const uint32_t huge[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  DivideU128ByU64(huge, 1, &q);
  EXPECT_EQ(q, 0xFFFFFFFFFFFFFFFFull);  // low 64 bits of 2^128 - 1
  const uint32_t top[4] = {7, 0, 0, 0x80000000};
  DivideU128ByU64(top, 0x100000000ull, &q);  // (2^127 + 7) / 2^32 = 2^95
  // 2^95 has no bits among its low 64, hence 0.
  EXPECT_EQ(q, 0u);
  DivideU128ByU64(top, 0xFFFFFFFFFFFFFFFFull, &q);
  unsigned __int128 wide = (static_cast<unsigned __int128>(1) << 127) + 7;
  // The exact quotient here is 2^63: 2^63 * (2^64 - 1) is 2^127 - 2^63, and the rest, 2^63 + 7, is
  // smaller than the divisor.
  EXPECT_EQ(q, static_cast<uint64_t>(wide / 0xFFFFFFFFFFFFFFFFull));
}

TEST(BaseShift, WordShifts) {
  // Word 0 is the low half. Shifting left moves its top bit into word 1, which turns 1 into 3, and
  // shifting right brings it back.
  uint32_t v[2] = {0x80000001u, 0x00000001u};
  ShiftLeftU64Words(v, 1);
  EXPECT_EQ(v[0], 0x00000002u);
  EXPECT_EQ(v[1], 0x00000003u);
  ShiftRightU64Words(v, 1);
  EXPECT_EQ(v[0], 0x80000001u);
  EXPECT_EQ(v[1], 0x00000001u);
  uint32_t w[2] = {0x12345678u, 0x9ABCDEF0u};
  ShiftRightU64Words(w, 31);  // logical: no sign fill
  uint64_t expected = 0x9ABCDEF012345678ull >> 31;
  EXPECT_EQ(w[0], static_cast<uint32_t>(expected));
  EXPECT_EQ(w[1], static_cast<uint32_t>(expected >> 32));
  // Counts outside 1 to 31 leave both words alone. The top bit of word 1 is set, so a left shift
  // that did take place would lose it for good.
  for (int count : {0, 32, -1, 64}) {
    uint32_t u[2] = {0x12345678u, 0x9ABCDEF0u};
    ShiftLeftU64Words(u, count);
    ShiftRightU64Words(u, count);
    EXPECT_EQ(u[0], 0x12345678u) << count;
    EXPECT_EQ(u[1], 0x9ABCDEF0u) << count;
  }
}

TEST(BaseMemory, CompareBytes) {
  // The third byte decides: 0x80 is 128 unsigned and above 0x7F, but would be -128 and below it if
  // signed. The result is exactly -1, 0 or 1, and a count of zero or less compares nothing.
  const uint8_t a[] = {1, 2, 0x80, 4};
  const uint8_t b[] = {1, 2, 0x7F, 4};
  EXPECT_EQ(CompareBytes(a, b, 0), 0);
  EXPECT_EQ(CompareBytes(a, b, 2), 0);
  EXPECT_NE(CompareBytes(a, b, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 3), 1);  // bytes compare unsigned
  EXPECT_EQ(CompareBytes(b, a, 4), -1);
  EXPECT_EQ(CompareBytes(a, a, 4), 0);
  EXPECT_EQ(CompareBytes(a, b, -5), 0);
}

TEST(BaseMemory, MoveBytesOverlap) {
  uint8_t up[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  MoveBytes(up + 1, up, 6);  // destination above: backward, no duplication
  const uint8_t expectUp[8] = {1, 1, 2, 3, 4, 5, 6, 8};
  EXPECT_EQ(std::memcmp(up, expectUp, 8), 0);

  uint8_t down[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With the destination below the source the copy must run forward. Byte 6 is outside the
  // destination and keeps its 7, so 7 appears twice.
  MoveBytes(down, down + 1, 6);
  const uint8_t expectDown[8] = {2, 3, 4, 5, 6, 7, 7, 8};
  EXPECT_EQ(std::memcmp(down, expectDown, 8), 0);

  uint8_t same[3] = {9, 8, 7};
  MoveBytes(same, same, 3);
  MoveBytes(same, same + 1, 0);
  EXPECT_EQ(same[0], 9);
  EXPECT_EQ(same[1], 8);
}

TEST(BaseMemory, CopyAndFill) {
  uint8_t src[5] = {5, 4, 3, 2, 1}, dst[5] = {};
  CopyBytes(dst, src, 5);
  EXPECT_EQ(std::memcmp(src, dst, 5), 0);

  uint8_t bytes[6] = {};
  // Only the low byte of the value is used, so 0x1AB fills with 0xAB. The first and last bytes are
  // guards.
  FillBytes(bytes + 1, 0x1AB, 4);
  const uint8_t expectBytes[6] = {0, 0xAB, 0xAB, 0xAB, 0xAB, 0};
  EXPECT_EQ(std::memcmp(bytes, expectBytes, 6), 0);

  uint8_t words[14] = {};
  // The count is in 32-bit words: three of them cover bytes 1 to 12, leaving bytes 0 and 13 as
  // guards.
  FillDwords(words + 1, 0x11223344u, 3);  // unaligned on purpose
  uint32_t w;
  for (int i = 0; i < 3; i++) {
    // Read through memcpy because the address may not be aligned for a uint32_t.
    std::memcpy(&w, words + 1 + 4 * i, 4);
    EXPECT_EQ(w, 0x11223344u);
  }
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[13], 0);
}

}  // namespace
