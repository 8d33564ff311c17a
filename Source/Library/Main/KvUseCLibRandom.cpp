// Korvan: Mersenne Twister random numbers, 624 tempered outputs per refill so that
// a draw is an array read. The global generator seeds itself with 4357 on first use.
#include "KvUseCLibRandom.h"

// Keeps a 624-word state and hands out a tempered copy of it one word at a time. Seeding fills the
// state and refills at once; a draw reads the next output and refills first when the position lies
// outside 0..623. The record functions work on the caller's generator, the global ones on
// GlobalRandom.
enum { MT_N = 624, MT_M = 397 };
static const uint32_t MT_MATRIX = 0x9908B0DFu, MT_UPPER = 0x80000000u, MT_LOWER = 0x7FFFFFFFu;
static const uint32_t MT_DEFAULT_SEED = 4357;

struct GlobalRandomState {
  MTRandomState generator;
  int seeded;
};
// The position starts at 624, past the last output, so the first draw takes the refill path, where
// the seeding check sits.
static GlobalRandomState GlobalRandom = {{MT_N, {}, 0, {}}, 0};

static inline uint32_t Twist(uint32_t current, uint32_t next, uint32_t far) {
  uint32_t y = (current & MT_UPPER) | (next & MT_LOWER);
  return far ^ (y >> 1) ^ ((y & 1) ? MT_MATRIX : 0);
}

void RefillRandomStateMT(MTRandomState* r) {
  uint32_t* s = r->state;
  int i = 0;
  for (; i < MT_N - MT_M; i++) s[i] = Twist(s[i], s[i + 1], s[i + MT_M]);
  r->wrapWord = s[0];
  // From i = 227 the far word i + 397 wraps to i - 227, which this pass has already refreshed, so
  // the ascending order matters.
  for (; i < MT_N - 1; i++) s[i] = Twist(s[i], s[i + 1], s[i - (MT_N - MT_M)]);
  s[MT_N - 1] = Twist(s[MT_N - 1], r->wrapWord, s[MT_M - 1]);
  for (i = 0; i < MT_N; i++) {
    uint32_t y = s[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    r->outputs[i] = y;
  }
  r->position = 0;
}

void SeedRandomStateMT(MTRandomState* r, uint32_t seed) {
  uint32_t x = seed;
  for (int i = 0; i < MT_N; i++) {
    // The high half comes from x and the low half from the step after it, so x advances two steps
    // per word.
    r->state[i] = (x & 0xFFFF0000u) | ((69069u * x + 1) >> 16);
    x = 69069u * (69069u * x + 1) + 1;
  }
  RefillRandomStateMT(r);
}

uint32_t NextRandomStateMT(MTRandomState* r) {
  if (r->position >= MT_N || r->position < 0) RefillRandomStateMT(r);
  return r->outputs[r->position++];
}

void SeedRandomMT(uint32_t seed) {
  SeedRandomStateMT(&GlobalRandom.generator, seed);
  GlobalRandom.seeded = 1;
}

void RefillRandomMT() { RefillRandomStateMT(&GlobalRandom.generator); }

uint32_t NextRandomMT() {
  MTRandomState* r = &GlobalRandom.generator;
  if (r->position > MT_N - 1 || r->position < 0) {
    if (!GlobalRandom.seeded) SeedRandomMT(MT_DEFAULT_SEED);
    RefillRandomStateMT(r);
  }
  return r->outputs[r->position++];
}
