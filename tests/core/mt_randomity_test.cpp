#include "random/mt_randomity.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

namespace {

TUtcTimeOfDay InjectedTime{};
int ClockReads = 0;

TUtcTimeOfDay InjectedClock() {
  ++ClockReads;
  return InjectedTime;
}

// Every test starts on a new generator, as a receiver's first draw would,
// with a clock that the test sets; the test's body is the generator's user.
class MTRandomityTest : public ::testing::Test, protected TMTRandomity {
 protected:
  void SetUp() override {
    Clock = InjectedClock;
    ClockReads = 0;
  }

  std::vector<uint32_t> Outputs(int Count) {
    std::vector<uint32_t> Result;
    for (int i = 0; i < Count; ++i) Result.push_back(MTNext());
    return Result;
  }
  std::vector<int> Draws(int Count) {
    std::vector<int> Result;
    for (int i = 0; i < Count; ++i) Result.push_back(MTNibble());
    return Result;
  }
};

TEST_F(MTRandomityTest, SeedOneGivesThePublishedStateWordsAndOutputs) {
  MTSeed(1);
  EXPECT_EQ(MTState[0], 1u);
  EXPECT_EQ(MTState[1], 0x00010DCDu);
  EXPECT_EQ(MTState[2], 0x1C587629u);
  EXPECT_EQ(MTState[3], 0xA6FFB3D5u);
  EXPECT_EQ(MTState[623], 0xC55C77C5u);
  EXPECT_EQ(MTIndex, 624);
  EXPECT_EQ(Outputs(3), (std::vector<uint32_t>{0xE2450886u, 0xF94C56FAu, 0x81F0EEAFu}));
  EXPECT_EQ(ClockReads, 0);
}

TEST_F(MTRandomityTest, NoonSeedOutputsAcrossTheSecondRegeneration) {
  MTSeed(43'200'000);
  const std::vector<uint32_t> All = Outputs(626);
  EXPECT_EQ(std::vector<uint32_t>(All.begin(), All.begin() + 6),
            (std::vector<uint32_t>{0x98AD6E28u, 0x495C67EDu, 0xCA9491BDu, 0x56AB2DEFu, 0x66C3E539u,
                                   0xF9808A28u}));
  EXPECT_EQ(std::vector<uint32_t>(All.begin() + 622, All.end()),
            (std::vector<uint32_t>{0x018DF826u, 0xE642AF38u, 0x3C06E7E7u, 0x9A7F1294u}));
}

TEST_F(MTRandomityTest, NoonSeedDrawsTakeEachOutputLowNibbleFirst) {
  MTSeed(43'200'000);
  const std::vector<int> All = Draws(4'993);
  EXPECT_EQ(std::vector<int>(All.begin(), All.begin() + 16),
            (std::vector<int>{8, 2, 14, 6, 13, 10, 8, 9, 13, 14, 7, 6, 12, 5, 9, 4}));
  EXPECT_EQ(All[4'991], 14);  // draw 4,992: bits 28 to 31 of output 624
  EXPECT_EQ(All[4'992], 7);   // draw 4,993: bits 0 to 3 of output 625
  for (int Draw : All) ASSERT_LE(Draw, 15);
}

// The twist and the tempering checked against the standard library's MT19937,
// loaded with our seeded state; the standard engine seeds by the later rule,
// so only its state update and output are comparable.
TEST_F(MTRandomityTest, StateUpdateAndTemperingMatchTheStandardEngine) {
  for (uint32_t Seed : {1u, 43'200'000u, 86'399'999u, 0xFFFFFFFFu}) {
    MTSeed(Seed);
    std::stringstream State;
    for (uint32_t Word : MTState) State << Word << ' ';
    State << MTIndex;  // libstdc++ also reads the position in the state; others ignore it
    std::mt19937 Reference;
    State >> Reference;
    ASSERT_FALSE(State.fail());
    for (int i = 0; i < 2'000; ++i) {
      ASSERT_EQ(MTNext(), Reference()) << "seed " << Seed << ", output " << i + 1;
    }
  }
}

TEST_F(MTRandomityTest, FirstDrawOfANewGeneratorSeedsOnceFromTheUtcTimeOfDay) {
  InjectedTime = {8, 30, 15, 250};
  EXPECT_EQ(MTIndex, 625);
  EXPECT_EQ(Draws(8), (std::vector<int>{0, 4, 15, 13, 3, 12, 12, 3}));
  EXPECT_EQ(ClockReads, 1);

  // Later regenerations run on without reading the clock again.
  Draws(10'000);
  EXPECT_EQ(ClockReads, 1);

  RestoreNewState();
  EXPECT_EQ(MTSeedFromClock(), 30'615'250u);
}

TEST_F(MTRandomityTest, EverySeedingTellsItsSeedOnce) {
  struct TSeedRecord final : TMTRandomityObserver {
    void Seeded(uint32_t Seed) override { Told.push_back(Seed); }
    std::vector<uint32_t> Told;
  } Record;
  AddObserver(&Record);
  InjectedTime = {8, 30, 15, 250};
  Draws(10'000);  // seeded from the clock at the first draw only
  MTSeed(42);
  RemoveObserver(&Record);
  MTSeed(7);
  EXPECT_EQ(Record.Told, (std::vector<uint32_t>{30'615'250u, 42u}));
}

TEST_F(MTRandomityTest, ClockSeedSpansTheWholeDay) {
  InjectedTime = {23, 59, 59, 999};
  EXPECT_EQ(MTSeedFromClock(), 86'399'999u);
  EXPECT_EQ(MTState[0], 86'399'999u);
  InjectedTime = {0, 0, 0, 0};
  EXPECT_EQ(MTSeedFromClock(), 0u);
}

TEST_F(MTRandomityTest, SeedZeroAtMidnightGivesOnlyZeros) {
  InjectedTime = {0, 0, 0, 0};
  for (int i = 0; i < 2 * 4'992 + 8; ++i) ASSERT_EQ(MTNibble(), 0) << "draw " << i + 1;
  for (uint32_t Word : MTState) ASSERT_EQ(Word, 0u);
}

TEST_F(MTRandomityTest, SeedingDropsTheBufferedDraws) {
  MTSeed(43'200'000);
  const std::vector<int> Fresh = Draws(8);
  Draws(3);  // leaves five draws of the second output buffered
  ASSERT_EQ(NibblesLeft, 5);

  MTSeed(43'200'000);
  EXPECT_EQ(NibblesLeft, 0);
  EXPECT_EQ(Draws(8), Fresh);
}

TEST_F(MTRandomityTest, GeneratorsDrawIndependently) {
  TMTRandomity Other;
  Other.MTSeed(43'200'000);
  MTSeed(43'200'000);
  const std::vector<int> Interleaved = {MTNibble(), Other.MTNibble(), MTNibble(), Other.MTNibble()};
  // Each sees its own sequence, as if it were alone: 8, 2 from the noon seed.
  EXPECT_EQ(Interleaved, (std::vector<int>{8, 8, 2, 2}));
}

TEST_F(MTRandomityTest, SystemClockGivesTheCurrentUtcTimeOfDay) {
  Clock = SystemUtcTimeOfDay;
  const auto MsOfDay = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 86'400'000;
  };
  const int64_t Before = MsOfDay();
  const int64_t Seed = MTSeedFromClock();
  const int64_t After = MsOfDay();
  ASSERT_LT(Seed, 86'400'000);
  if (Before <= After) {
    EXPECT_GE(Seed, Before);
    EXPECT_LE(Seed, After);
  } else {  // midnight passed in between
    EXPECT_TRUE(Seed >= Before || Seed <= After) << Seed;
  }
}

}  // namespace
