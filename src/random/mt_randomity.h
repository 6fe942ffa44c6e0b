// MTRandomity: the receiver's random source. An MT19937 generator (the 1998
// publication, including its seeding rule), seeded from the UTC time of day at
// its first draw unless seeded before, whose 32-bit outputs are handed out as
// eight 4-bit draws each. Every receiver owns one, so that several receivers
// in one process each draw their own sequence.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int32_t MTStateSize = 624;

// The clock that the seed is read from. Tests replace it to get a known seed.
struct TUtcTimeOfDay {
  uint16_t Hour;  // 0 to 23
  uint16_t Minute;
  uint16_t Second;
  uint16_t Milliseconds;  // 0 to 999
};
using TUtcTimeOfDayClock = TUtcTimeOfDay (*)();
TUtcTimeOfDay SystemUtcTimeOfDay();

// Watches a generator, so that a run can be replayed with the seed it drew.
class TMTRandomityObserver {
 public:
  virtual ~TMTRandomityObserver() = default;
  // Told each time the generator is seeded, from the clock or not.
  virtual void Seeded(uint32_t Seed) = 0;
};

class TMTRandomity {
 public:
  // A new generator: all state words 0, MTIndex 625 (never seeded), nothing
  // buffered.
  TMTRandomity() = default;

  // The next draw, 0 to 15.
  uint8_t MTNibble();
  // The next tempered 32-bit output; seeds from the clock on the first call
  // when the generator has never been seeded.
  uint32_t MTNext();
  // Restarts the generator from Seed and drops the draws still buffered.
  void MTSeed(uint32_t Seed);
  // Seeds with the milliseconds since 00:00 UTC and returns that seed.
  uint32_t MTSeedFromClock();
  // True once the generator has been seeded.
  bool Seeded() const { return MTIndex != MTStateSize + 1; }

  // Puts the generator back to its state when new. The clock and the
  // observers are left as they are.
  void RestoreNewState();

  std::array<uint32_t, MTStateSize> MTState{};
  int32_t MTIndex =
      MTStateSize + 1;        // next word to temper; 624: regenerate first; 625: never seeded
  uint32_t NibbleBuffer = 0;  // the draws not yet handed out, next one in bits 0 to 3
  int32_t NibblesLeft = 0;    // 0 to 7

  TUtcTimeOfDayClock Clock = SystemUtcTimeOfDay;

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TMTRandomityObserver* Observer) { FObservers.push_back(Observer); }
  void RemoveObserver(TMTRandomityObserver* Observer) { std::erase(FObservers, Observer); }

 private:
  std::vector<TMTRandomityObserver*> FObservers;
};
