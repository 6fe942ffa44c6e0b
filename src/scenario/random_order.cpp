/*
 * Uses rejection sampling: for a Count of 17, two draws give 0 to 255, and anything 17 or above is
 * drawn again.
 */
#include "scenario/random_order.h"

uint32_t DrawBelow(TMTRandomity& Random, uint32_t Count) {
  if (Count == 0) return 0;  // nothing to pick from: never loop forever
  int DrawsPerValue = 1;
  for (uint64_t Span = 16; Span < Count; Span *= 16) ++DrawsPerValue;
  for (;;) {
    uint32_t Value = 0;
    for (int Draw = 0; Draw < DrawsPerValue; ++Draw) Value = (Value << 4) | Random.MTNibble();
    if (Value < Count) return Value;
  }
}
