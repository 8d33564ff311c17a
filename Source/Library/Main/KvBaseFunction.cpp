// Korvan: base math and memory routines (see KvBaseFunction.h).
// Stateless apart from SineTable, which start-up fills before any reader runs.
#include "KvBaseFunction.h"

#include <cmath>
#include <cstring>

float SineTable[KV_SINE_TABLE_SIZE];

int BuildSineTable() {
  for (int i = 0; i < KV_SINE_TABLE_SIZE; i++) {
    // Float arithmetic in this order: the table's users depend on the exact
    // values.
    float angle = static_cast<float>(i) * 3.1415927f * 2.0f * 1.5258789e-05f;
    SineTable[i] = static_cast<float>(std::sin(static_cast<double>(angle)));
  }
  return 0;
}

void SineCosineF(float angle, float* sine, float* cosine) {
  double a = angle;
  *sine = static_cast<float>(std::sin(a));
  *cosine = static_cast<float>(std::cos(a));
}

void SineCosineD(double angle, double* sine, double* cosine) {
  *sine = std::sin(angle);
  *cosine = std::cos(angle);
}

float ArcCosF(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }
float ArcSinF(float x) { return static_cast<float>(std::asin(static_cast<double>(x))); }
float ArcTan2F(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
float ExpF(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float PowerF(float x, float y) {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
float SquareRootF(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

double ArcCosD(double x) { return std::acos(x); }
double ArcSinD(double x) { return std::asin(x); }
double ArcTan2D(double y, double x) { return std::atan2(y, x); }
double ExpD(double x) { return std::exp(x); }
double Log10D(double x) { return std::log10(x); }
double PowerD(double x, double y) { return std::pow(x, y); }
double SquareRootD(double x) { return std::sqrt(x); }

// Range is checked before converting: converting a NaN or an out-of-range
// value is undefined in C++, so those give the minimum explicitly.
static int32_t TruncateToInt32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}

void DoublesToInts4(const double* source, int32_t* destination) {
  for (int i = 0; i < 4; i++) destination[i] = TruncateToInt32(source[i]);
}

void FloatsToInts4(const float* source, int32_t* destination) {
  for (int i = 0; i < 4; i++) destination[i] = TruncateToInt32(static_cast<double>(source[i]));
}

int64_t DoubleToInt64(double x) {
  // -2^63 is exact in double; nothing between -2^63 - 1 and -2^63 is.
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
  return INT64_MIN;
}

void MultiplyU64ToU128(uint64_t first, uint64_t second, uint32_t* product) {
  uint64_t a0 = first & 0xFFFFFFFFu, a1 = first >> 32;
  uint64_t b0 = second & 0xFFFFFFFFu, b1 = second >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t word1 = (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu) + (p00 >> 32);
  uint64_t word2 = (p01 >> 32) + (p10 >> 32) + (p11 & 0xFFFFFFFFu) + (word1 >> 32);
  uint64_t word3 = (p11 >> 32) + (word2 >> 32);
  product[0] = static_cast<uint32_t>(p00);
  product[1] = static_cast<uint32_t>(word1);
  product[2] = static_cast<uint32_t>(word2);
  product[3] = static_cast<uint32_t>(word3);
}

// 128-bit helpers over four words, low first.
static bool U128Less(const uint32_t* a, const uint32_t* b) {
  for (int i = 3; i >= 0; i--) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

static void U128ShiftLeft1(uint32_t* v) {
  for (int i = 3; i > 0; i--) v[i] = (v[i] << 1) | (v[i - 1] >> 31);
  v[0] <<= 1;
}

static void U128ShiftRight1(uint32_t* v) {
  for (int i = 0; i < 3; i++) v[i] = (v[i] >> 1) | (v[i + 1] << 31);
  v[3] >>= 1;
}

static void U128Subtract(uint32_t* r, const uint32_t* d) {
  uint32_t borrow = 0;
  for (int i = 0; i < 4; i++) {
    uint64_t difference = static_cast<uint64_t>(r[i]) - d[i] - borrow;
    r[i] = static_cast<uint32_t>(difference);
    borrow = (difference >> 63) & 1;  // wrapped below zero
  }
}

void DivideU128ByU64(const uint32_t* dividend, uint64_t divisor, uint64_t* quotient) {
  // A zero divisor would double forever; give the largest quotient instead.
  if (divisor == 0) {
    *quotient = 0xFFFFFFFFFFFFFFFFull;
    return;
  }
  uint32_t r[4] = {dividend[0], dividend[1], dividend[2], dividend[3]};
  uint64_t q = 0;
  for (;;) {
    uint32_t d[4] = {static_cast<uint32_t>(divisor), static_cast<uint32_t>(divisor >> 32), 0, 0};
    int k = 0;
    // Double D until it passes R. A dividend of 2^127 or more could push D
    // past 2^128; when D's top bit is set and R still reaches it, D itself
    // is the largest multiple that fits, so take bit k without halving.
    bool topReached = false;
    while (!U128Less(r, d)) {
      if (d[3] & 0x80000000u) {
        topReached = true;
        break;
      }
      U128ShiftLeft1(d);
      k++;
    }
    if (topReached) {
      if (k < 64) q |= 1ull << k;
      U128Subtract(r, d);
      continue;
    }
    if (k == 0) break;
    if (k - 1 < 64) q |= 1ull << (k - 1);
    U128ShiftRight1(d);
    U128Subtract(r, d);
  }
  *quotient = q;
}

void ShiftLeftU64Words(uint32_t* value, int count) {
  if (count < 1 || count > 31) return;
  value[1] = (value[1] << count) | (value[0] >> (32 - count));
  value[0] <<= count;
}

void ShiftRightU64Words(uint32_t* value, int count) {
  if (count < 1 || count > 31) return;
  value[0] = (value[0] >> count) | (value[1] << (32 - count));
  value[1] >>= count;
}

int CompareBytes(const void* first, const void* second, int size) {
  const auto* a = static_cast<const uint8_t*>(first);
  const auto* b = static_cast<const uint8_t*>(second);
  for (int i = 0; i < size; i++) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

void CopyBytes(void* destination, const void* source, uint64_t size) {
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  // Separate blocks go through the C library's block copy; overlapping ones
  // keep the forward byte order.
  const uintptr_t dp = reinterpret_cast<uintptr_t>(d), sp = reinterpret_cast<uintptr_t>(s);
  if (size != 0 && (dp + size <= sp || sp + size <= dp)) {
    std::memcpy(d, s, static_cast<size_t>(size));
    return;
  }
  for (uint64_t i = 0; i < size; i++) d[i] = s[i];
}

void MoveBytes(void* destination, const void* source, uint64_t size) {
  if (size == 0) return;
  auto* d = static_cast<uint8_t*>(destination);
  const auto* s = static_cast<const uint8_t*>(source);
  // Compare as integers: the blocks need not belong to one array.
  if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s)) {
    for (uint64_t i = 0; i < size; i++) d[i] = s[i];
  } else {
    for (uint64_t i = size; i > 0; i--) d[i - 1] = s[i - 1];
  }
}

void FillBytes(void* destination, int value, uint64_t size) {
  auto* d = static_cast<uint8_t*>(destination);
  uint8_t byte = static_cast<uint8_t>(value);
  for (uint64_t i = 0; i < size; i++) d[i] = byte;
}

void FillDwords(void* destination, uint32_t value, uint32_t count) {
  auto* d = static_cast<uint8_t*>(destination);
  // Word by word through memcpy, so an unaligned destination is fine.
  for (uint32_t i = 0; i < count; i++) std::memcpy(d + static_cast<uint64_t>(i) * 4, &value, 4);
}
