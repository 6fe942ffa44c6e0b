// TWirePace driven as its users drive it, with the loop's delays played in:
// whatever the delays, a burst's bytes never come closer together than the
// line allows, and delays inside a burst never add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "serial/wire_pace.h"

namespace {

using namespace std::chrono_literals;
using TTime = TWirePace::TTime;
using TDuration = TWirePace::TDuration;

constexpr size_t MessageBytes = 154;  // a recorded pair

struct TBurst {
  std::vector<TTime> HandedOn;  // when each byte went
};

// A writer on the loop: the pace timer fires Late(step) after its due time,
// and the news that the line took the bytes comes Completion(step) after
// that, when the rest is written at once.
TBurst Play(TWirePace& Pace, TTime Start, const std::function<TDuration(int)>& Late,
            const std::function<TDuration(int)>& Completion) {
  TBurst Burst;
  TTime Now = Start;
  TTime Due = Pace.Begin(Now, false);
  for (int Step = 0; Burst.HandedOn.size() < MessageBytes; ++Step) {
    Now = std::max(Now, Due) + Late(Step);
    const size_t Count = Pace.Due(Now, MessageBytes - Burst.HandedOn.size());
    Pace.HandedOn(Count);
    Burst.HandedOn.insert(Burst.HandedOn.end(), Count, Now);
    Now += Completion(Step);
    Due = Pace.Begin(Now, true);
  }
  return Burst;
}

TDuration Periodic(int Step, TDuration Every, int Period) {
  return Step % Period == 0 ? Every : TDuration{};
}

TEST(WirePace, ABurstTakesItsWireTimeFromItsFirstByteWhateverTheLoopsDelays) {
  const TWirePace Reference(19200);
  const TDuration Byte = Reference.ByteTime();
  struct TCase {
    std::string Name;
    std::function<TDuration(int)> Late, Completion;
    TDuration MostLate;  // the worst single delay: the last byte may come that late
  };
  const std::vector<TCase> Cases = {
      {"on time", [](int) { return TDuration{}; }, [](int) { return TDuration{}; }, {}},
      // 64 endpoints' timers due at once: the first byte alone comes late.
      {"late first byte", [](int Step) { return Step == 0 ? TDuration(700us) : TDuration{}; },
       [](int) { return TDuration{}; }, 700us},
      {"every timer late", [](int) { return TDuration(300us); }, [](int) { return TDuration{}; },
       300us},
      // The loop brings each write's end later than a byte's time.
      {"late completions", [](int) { return TDuration{}; }, [](int) { return TDuration(800us); },
       800us},
      {"both, unevenly", [](int Step) { return Periodic(Step, 650us, 3); },
       [](int Step) { return Periodic(Step, 2ms, 5); }, 2ms + 650us},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWirePace Pace(19200);
    const TTime Start = TTime(1000h);
    const TBurst Burst = Play(Pace, Start, Case.Late, Case.Completion);
    const TTime First = Burst.HandedOn.front();
    EXPECT_GE(First, Start + Byte);
    // No byte before its time on the wire counted from the first.
    for (size_t Index = 0; Index < Burst.HandedOn.size(); ++Index) {
      ASSERT_GE(Burst.HandedOn[Index], First + Byte * static_cast<int64_t>(Index)) << Index;
    }
    // And the last no later than its time plus the worst single delay.
    const TTime LastDue = First + Byte * static_cast<int64_t>(MessageBytes - 1);
    EXPECT_LE(Burst.HandedOn.back(), LastDue + Case.MostLate);
  }
}

TEST(WirePace, AWriteAfterAPauseOrAHeldLineStartsAfresh) {
  TWirePace Pace(19200);
  const TDuration Byte = Pace.ByteTime();
  TTime Now = TTime(1000h);
  ASSERT_EQ(Pace.Begin(Now, false), Now + Byte);
  ASSERT_EQ(Pace.Due(Now + Byte, 10), 1U);
  Pace.HandedOn(1);
  const TTime Free = Now + Byte;
  // Within a byte's time of the wire falling free: the same burst, even for
  // a write of its own.
  EXPECT_EQ(Pace.Begin(Free + Byte / 2, false), Free + Byte);
  // Later, only the writer's own continuation goes on with it...
  EXPECT_EQ(Pace.Begin(Free + 3ms, true), Free + Byte);
  EXPECT_EQ(Pace.Begin(Free + 3ms, false), Free + 3ms + Byte);
  // ...and not after a line held beyond the catch-up limit.
  const TTime Held = Free + TWirePace::CatchUpLimit;
  EXPECT_EQ(Pace.Begin(Held, true), Held + Byte);
}

TEST(WirePace, TheByteTimeIsTenBitsAtTheRate) {
  const struct {
    uint32_t Baud;
    TDuration Byte;
  } Cases[] = {{19200, 520834ns}, {115200, 86806ns}, {4800, 2083334ns}, {0, 520834ns}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(TWirePace(Case.Baud).ByteTime(), Case.Byte) << Case.Baud;
  }
}

}  // namespace
