// Korvan: the Mersenne Twister MT19937 (seeded by the 69069 multiplicative
// generator of its first published version) behind the library's random numbers.
#pragma once

#include <cstdint>

struct MTRandomState {
  int32_t position;  // next output to hand out; 624 means the block is used up
  uint32_t state[624];
  uint32_t wrapWord;  // state word 0 as refreshed in the middle of a refill
  uint32_t outputs[624];
};

// The global generator (main thread only).
void SeedRandomMT(uint32_t seed);
uint32_t NextRandomMT();
void RefillRandomMT();

// A generator record owned by a random-generator handle.
void SeedRandomStateMT(MTRandomState* record, uint32_t seed);
uint32_t NextRandomStateMT(MTRandomState* record);
void RefillRandomStateMT(MTRandomState* record);
