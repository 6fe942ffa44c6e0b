// MTRandomity: the process's one random source. An MT19937 generator (the 1998
// publication, including its seeding rule) held in process-wide variables,
// seeded from the UTC time of day at its first draw, whose 32-bit outputs are
// handed out as eight 4-bit draws each.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

inline constexpr int32_t MTStateSize = 624;

// The generator. At process start: all state words 0, MTIndex 625 (never
// seeded), nothing buffered.
extern std::array<uint32_t, MTStateSize> MTState;
extern int32_t MTIndex;        // next word to temper; 624: regenerate first; 625: never seeded
extern uint32_t NibbleBuffer;  // the draws not yet handed out, next one in bits 0 to 3
extern int32_t NibblesLeft;    // 0 to 7

// The next draw, 0 to 15.
uint8_t MTNibble();
// The next tempered 32-bit output; seeds from the clock on the first call of the process.
uint32_t MTNext();
// Restarts the generator from Seed and drops the draws still buffered.
void MTSeed(uint32_t Seed);
// Seeds with the milliseconds since 00:00 UTC and returns that seed.
uint32_t MTSeedFromClock();
// Told the seed each time the generator is seeded, from the clock or not, so
// that a run can be replayed with that seed. Empty unless someone listens.
extern std::function<void(uint32_t Seed)> MTOnSeed;

// The clock that the seed is read from. Tests replace it to get a known seed.
struct TUtcTimeOfDay {
  uint16_t Hour;  // 0 to 23
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;  // 0 to 999
};
using TUtcTimeOfDayClock = TUtcTimeOfDay (*)();
TUtcTimeOfDay SystemUtcTimeOfDay();
extern TUtcTimeOfDayClock MTClock;  // SystemUtcTimeOfDay unless a test set another

// Puts the four generator variables back to their values at process start, so
// a test can watch the first draw of a process. The clock is left as it is.
void MTRestoreProcessStartState();
