/*
 * Keeps an MT19937 state of 624 words that is twisted in place each time every word has been
 * tempered once, and hands out each tempered 32-bit word as eight 4-bit draws. MTIndex holds both
 * the read position and two special values: 624 means the state must be regenerated, 625 means the
 * generator has never been seeded. The first draw from a never-seeded generator seeds it from the
 * UTC time of day, which tells the observers the seed.
 */
#include "random/mt_randomity.h"

#include <chrono>

namespace {

constexpr int32_t MiddleDistance = 397;
constexpr uint32_t UpperMask = 0x80000000u;
constexpr uint32_t LowerMask = 0x7FFFFFFFu;
constexpr uint32_t TwistByLowestBit[2] = {0u, 0x9908B0DFu};
constexpr uint32_t SeedingMultiplier = 69069u;
constexpr int32_t NeedsRegeneration = MTStateSize;
constexpr int32_t NeverSeeded = MTStateSize + 1;

uint32_t Twisted(uint32_t Word, uint32_t NextWord, uint32_t FarWord) {
  const uint32_t y = (Word & UpperMask) | (NextWord & LowerMask);
  return FarWord ^ (y >> 1) ^ TwistByLowestBit[y & 1u];
}

// In place and in increasing order: words from index 227 on combine with words
// already regenerated in this pass, and the last one with the new word 0.
void RegenerateState(std::array<uint32_t, MTStateSize>& MTState) {
  constexpr int32_t Split = MTStateSize - MiddleDistance;  // 227
  // Each of these words takes its far word from 397 places ahead, which is still old state.
  for (int32_t k = 0; k < Split; ++k) {
    MTState[k] = Twisted(MTState[k], MTState[k + 1], MTState[k + MiddleDistance]);
  }
  // Here k - 227 equals k + 397 - 624, the far word wrapped around, already regenerated in this
  // pass.
  for (int32_t k = Split; k < MTStateSize - 1; ++k) {
    MTState[k] = Twisted(MTState[k], MTState[k + 1], MTState[k - Split]);
  }
  MTState[MTStateSize - 1] =
      Twisted(MTState[MTStateSize - 1], MTState[0], MTState[MiddleDistance - 1]);
}

uint32_t Tempered(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace

TUtcTimeOfDay SystemUtcTimeOfDay() {
  // system_clock counts UTC without leap seconds, so whole days are exact
  // multiples of 86,400,000 ms and the remainder is the time of day.
  using namespace std::chrono;
  const auto SinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch());
  int64_t OfDay = SinceEpoch.count() % 86'400'000;
  // % truncates toward zero in C++, so a negative count gives a negative remainder that this
  // brings back into one day.
  if (OfDay < 0) OfDay += 86'400'000;  // clocks set before 1970
  TUtcTimeOfDay Result{};
  // E.g. 45,296,789 ms gives 789 ms, 56 s, 34 min and hour 12.
  Result.Milliseconds = static_cast<uint16_t>(OfDay % 1000);
  Result.Second = static_cast<uint16_t>(OfDay / 1000 % 60);
  Result.Minute = static_cast<uint16_t>(OfDay / 60'000 % 60);
  Result.Hour = static_cast<uint16_t>(OfDay / 3'600'000);
  return Result;
}

void TMTRandomity::MTSeed(uint32_t Seed) {
  MTState[0] = Seed;
  for (int32_t i = 1; i < MTStateSize; ++i) {
    // Each word is the previous one times 69069, modulo 2^32 through uint32_t wraparound.
    MTState[i] = SeedingMultiplier * MTState[i - 1];
  }
  // The seeded words are twisted once before the first output is tempered.
  MTIndex = NeedsRegeneration;
  NibblesLeft = 0;
  for (TMTRandomityObserver* Observer : FObservers) Observer->Seeded(Seed);
}

uint32_t TMTRandomity::MTSeedFromClock() {
  const TUtcTimeOfDay Now = Clock();
  const uint32_t Seed =
      ((uint32_t{Now.Hour} * 60u + Now.Minute) * 60u + Now.Second) * 1000u + Now.Milliseconds;
  MTSeed(Seed);
  return Seed;
}

uint32_t TMTRandomity::MTNext() {
  if (MTIndex >= NeedsRegeneration) {
    // Seeding sets MTIndex to 624, so the regeneration below still runs.
    if (MTIndex == NeverSeeded) MTSeedFromClock();
    RegenerateState(MTState);
    MTIndex = 0;
  }
  return Tempered(MTState[MTIndex++]);
}

uint8_t TMTRandomity::MTNibble() {
  if (NibblesLeft == 0) {
    const uint32_t x = MTNext();
    // Returns the lowest nibble now and keeps the other seven, lowest first: 0x12345678 gives 8,
    // then 7, 6, 5, 4, 3, 2, 1.
    NibbleBuffer = x >> 4;
    NibblesLeft = 7;
    return static_cast<uint8_t>(x & 15u);
  }
  const uint8_t r = static_cast<uint8_t>(NibbleBuffer & 15u);
  NibbleBuffer >>= 4;
  --NibblesLeft;
  return r;
}

void TMTRandomity::RestoreNewState() {
  MTState.fill(0);
  // The next draw seeds afresh from the clock.
  MTIndex = NeverSeeded;
  NibbleBuffer = 0;
  NibblesLeft = 0;
}
