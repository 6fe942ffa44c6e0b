// Picking one of N messages at random with the receiver's 4-bit draws.
#pragma once

#include <cstdint>

#include "random/mt_randomity.h"

// One value from 0 to Count - 1 (Count from 1 to 2^28): as many draws as
// Count needs hexadecimal digits below it (one for up to 16, two for up to
// 256, three for up to 4096, ...), the first draw the highest digit; a value
// of Count or more is drawn again, all its draws anew. With 16 this is one
// draw per value, the draw itself.
uint32_t DrawBelow(TMTRandomity& Random, uint32_t Count);
