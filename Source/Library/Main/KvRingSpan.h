// Korvan: ring span tables. A ring (a circle or an oval of some thickness) is
// turned into one row per scanline holding the outermost and innermost x of
// the ring on that row; the software renderer's thick circles and the device
// back ends' thick circles and ellipses draw the same tables, so they cover
// the same pixels.
#pragma once

#include <cstdint>

// One scanline of a ring table, indexed by absolute row y from 0. A row whose
// flags are 0 holds nothing.
struct RingSpanRow {
  int16_t outerLeft;
  int16_t outerRight;
  int16_t innerLeft;
  int16_t innerRight;
  uint16_t flags;  // RingSpanFlags
};
static_assert(sizeof(RingSpanRow) == 10, "ring rows are 10 bytes");

enum RingSpanFlags : uint16_t {
  KV_RING_OUTER_LEFT = 1,
  KV_RING_OUTER_RIGHT = 2,
  KV_RING_INNER_LEFT = 4,
  KV_RING_INNER_RIGHT = 8,
};

// The largest radius the span builders trace (its square fits in 32 bits).
constexpr int kRingMaxRadius = 46340;

// Outer and inner radius of a ring of thickness t around radius r: t pixels
// wide, both boundary circles included.
void Graphics_RingRadii(int radius, int thickness, int* outer, int* inner);

// Builds the table of the circle ring of radius r and thickness t around
// (cx, cy). The table has at least as many rows as the draw area's bottom
// edge and is zeroed by the caller; only rows inside the draw area (top to
// bottom - 1) are written, x values clamped to the int16 range. 0, or -1
// (nothing written) when the outer radius exceeds kRingMaxRadius.
int Graphics_CircleRingSpans(int cx, int cy, int radius, int thickness, RingSpanRow* table);
// The same for an oval ring with radii rx, ry. -1 (nothing written) when an
// outer or inner radius is below 1 or an outer one exceeds kRingMaxRadius.
int Graphics_OvalRingSpans(int cx, int cy, int radiusX, int radiusY, int thickness, RingSpanRow* table);

// The spans of one row: one [left, right] or two, both ends included.
// Returns the number of spans (0 for a row without both outer edges).
inline int RingSpanRow_Spans(const RingSpanRow& row, int* left, int* right) {
  if ((row.flags & (KV_RING_OUTER_LEFT | KV_RING_OUTER_RIGHT)) == 0) return 0;
  if ((row.flags & (KV_RING_INNER_LEFT | KV_RING_INNER_RIGHT)) != 0 && row.innerLeft < row.innerRight) {
    left[0] = row.outerLeft;
    right[0] = row.innerLeft;
    left[1] = row.innerRight;
    right[1] = row.outerRight;
    return 2;
  }
  left[0] = row.outerLeft;
  right[0] = row.outerRight;
  return 1;
}
