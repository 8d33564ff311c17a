// Korvan: base math and memory routines. The sine table with its inline
// lookup, float forms of the math library, truncation, 128-bit multiply and
// divide for time and sample scaling, and byte-wise memory helpers.
// Leans on nothing but <cmath>; takes no lock.
#pragma once

#include <cstdint>
#include <cstring>

// 65,536 entries, entry i = sin(i * 2pi / 65536). Filled by BuildSineTable at
// start-up, only read afterwards.
constexpr int KV_SINE_TABLE_SIZE = 65536;
extern float SineTable[KV_SINE_TABLE_SIZE];

// Fills SineTable; returns 0.
int BuildSineTable();

// Sine and cosine of an angle in radians, computed in double precision.
void SineCosineF(float angle, float* sine, float* cosine);
void SineCosineD(double angle, double* sine, double* cosine);

// Angles whose table lookup is used: -10 to 10 radians, both included.
constexpr float KV_SINE_TABLE_LIMIT = 10.0f;

// The raw 32 bits of angle * 65536/2pi + 1.5 * 2^23 in float arithmetic; the
// low 16 bits are the table index of the sine (the nearest integer of
// angle * 65536/2pi in two's complement). Only meaningful within the limit.
inline uint32_t SineTableBits(float angle) {
  float f = angle * 10430.378f + 12582912.0f;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Sine and cosine through the table for |angle| <= 10, else SineCosineF.
inline void SineCosineTableF(float angle, float* sine, float* cosine) {
  if (angle >= -KV_SINE_TABLE_LIMIT && angle <= KV_SINE_TABLE_LIMIT) {
    uint32_t bits = SineTableBits(angle);
    *sine = SineTable[bits & 0xFFFF];
    *cosine = SineTable[(bits + 0x4000) & 0xFFFF];
  } else {
    SineCosineF(angle, sine, cosine);
  }
}

// Float forms: arguments go to double, the math library computes, the result
// comes back as float.
float ArcCosF(float x);
float ArcSinF(float x);
float ArcTan2F(float y, float x);
float ExpF(float x);
float PowerF(float x, float y);
float SquareRootF(float x);

double ArcCosD(double x);
double ArcSinD(double x);
double ArcTan2D(double y, double x);
double ExpD(double x);
double Log10D(double x);
double PowerD(double x, double y);
double SquareRootD(double x);

// Truncation toward zero. A NaN or a value outside the target's range gives
// the target's minimum (INT32_MIN, INT64_MIN).
void DoublesToInts4(const double* source, int32_t* destination);
void FloatsToInts4(const float* source, int32_t* destination);
int64_t DoubleToInt64(double x);

// 128-bit values are four 32-bit words, low word first.
void MultiplyU64ToU128(uint64_t first, uint64_t second, uint32_t* product);
// Quotient of a 128-bit dividend by a 64-bit divisor; a quotient of 2^64 or
// more keeps its low 64 bits, the remainder is dropped. A divisor of 0 gives
// 0xFFFFFFFFFFFFFFFF (the largest quotient) instead of trapping.
void DivideU128ByU64(const uint32_t* dividend, uint64_t divisor, uint64_t* quotient);

// A 64-bit value held as two 32-bit words (low first), shifted in place by
// 1 to 31 bits; other counts leave it unchanged. The right shift is logical.
void ShiftLeftU64Words(uint32_t* value, int count);
void ShiftRightU64Words(uint32_t* value, int count);

// 0 when equal, else 1 or -1 as the first differing byte (unsigned) of the
// first block is greater or smaller. A size of 0 or less compares equal.
int CompareBytes(const void* first, const void* second, int size);
// Blocks must not overlap.
void CopyBytes(void* destination, const void* source, uint64_t size);
// Blocks may overlap.
void MoveBytes(void* destination, const void* source, uint64_t size);
void FillBytes(void* destination, int value, uint64_t size);
void FillDwords(void* destination, uint32_t value, uint32_t count);
