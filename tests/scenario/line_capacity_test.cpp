// The line's capacity rule rests on the widest epoch: no epoch the writer can
// be given may come out longer, in any sentence, version or talker.
#include "scenario/line_capacity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sample_epoch.h"

namespace {

using namespace std::chrono_literals;

// An epoch anywhere, at any time, moving at any speed, seeing up to
// MostInViewPerSystem satellites of each system.
TEpochState RandomEpoch(std::mt19937& Draw, const std::vector<TGnssSystem>& Systems) {
  // Starts from the sample epoch and replaces each printed figure with a draw from a wide range,
  // so that signs and the widest digit counts both occur. For example, altitude runs from -9999.9
  // to 99999.9 m and geoid separation from -999.9 to 999.9 m.
  std::uniform_real_distribution<double> Unit(0, 1);
  TEpochState State = SampleEpoch();
  State.Time = TUtcTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)) +
               std::chrono::milliseconds(static_cast<int64_t>(Unit(Draw) * 365 * 86'400'000.0));
  State.Fix = Unit(Draw) < 0.8;
  State.Quality = static_cast<TFixQuality>(Draw() % 4);
  State.LatitudeDeg = -90 + 180 * Unit(Draw);
  State.LongitudeDeg = -180 + 360 * Unit(Draw);
  State.AltitudeM = -9999.9 + 109999.8 * Unit(Draw);
  State.GeoidSeparationM = -999.9 + 1999.8 * Unit(Draw);
  State.SpeedKnots = 999.9 * Unit(Draw);
  State.CourseDeg = 360 * Unit(Draw);
  State.SatellitesUsed = static_cast<int>(Draw() % 100);
  State.Hdop = 99.99 * Unit(Draw);
  State.Systems = Systems;
  State.Sky->InView.clear();
  // The highest PRN to draw is indexed by the system's enum value, and Draw() % Highest + 1 gives
  // a number from 1 to that PRN. Each system gets 0 to MostInViewPerSystem satellites in view, and
  // each satellite is used with probability 0.7.
  const int Highest[] = {32, 24, 36, 63};
  for (TGnssSystem System : Systems) {
    const int InView = static_cast<int>(Draw() % (MostInViewPerSystem + 1));
    for (int Index = 0; Index < InView; ++Index)
      State.Sky->InView.push_back({System, 1 + static_cast<int>(Draw() % Highest[int(System)]),
                                   90 * Unit(Draw), 360 * Unit(Draw), int(Draw() % 100),
                                   Unit(Draw) < 0.7});
  }
  // The middle DOP is set to the epoch's own Hdop rather than drawn, so the two stay consistent.
  State.Sky->Dops = TDops{99.99 * Unit(Draw), State.Hdop, 99.99 * Unit(Draw)};
  return State;
}

// Each combination of system set, sentence kind, version and talker takes its bound from the
// longest message over WidestEpochStates. Then 300 random epochs must each fit within that bound.
// The fixed seed makes any failing message reproducible.
TEST(LineCapacityTest, NoEpochIsLongerThanTheWidest) {
  std::mt19937 Draw(12345);
  const std::vector<std::vector<TGnssSystem>> SystemSets = {
      {TGnssSystem::Gps},
      {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo, TGnssSystem::Beidou}};
  for (const auto& Systems : SystemSets) {
    for (int Kind = 0; Kind < static_cast<int>(SentenceKindCount); ++Kind) {
      for (TNmeaVersion Version : {TNmeaVersion::V2_3, TNmeaVersion::V4_11}) {
        for (TTalker Talker : {TTalker::Gp, TTalker::Gn}) {
          TOutputFormat Format;
          Format.Sentences = {static_cast<TSentenceKind>(Kind)};
          Format.Version = Version;
          Format.Talker = Talker;
          std::size_t Widest = 0;
          for (const TEpochState& State : WidestEpochStates(Systems, true))
            Widest =
                std::max(Widest, EpochMessage(State, Format, 0, TTimeLayout::Milliseconds).size());
          for (int Trial = 0; Trial < 300; ++Trial) {
            const std::string Message =
                EpochMessage(RandomEpoch(Draw, Systems), Format, 0, TTimeLayout::Milliseconds);
            ASSERT_LE(Message.size(), Widest) << Message;
          }
        }
      }
    }
  }
}

// GGA and RMC together take 81 + 74 = 155 bytes per epoch, so one epoch a second gives 155. At 50
// ms there are 20 epochs a second, giving 3100 bytes. At 3000 ms, 155 / 3 = 51.67 is rounded up to
// 52.
TEST(LineCapacityTest, BytesASecondCountEachSentenceAtItsOwnRate) {
  TOutputFormat Format;  // GGA, at most 81 bytes, and RMC, at most 74
  const std::vector<TGnssSystem> Gps{TGnssSystem::Gps};
  EXPECT_EQ(OutputBytesPerSecond(Format, Gps, false, 1000ms), 155);
  EXPECT_EQ(OutputBytesPerSecond(Format, Gps, false, 50ms), 3100);
  EXPECT_EQ(OutputBytesPerSecond(Format, Gps, false, 3000ms), 52) << "rounded up";
  // With Every set to 4, RMC goes out on one epoch in four.
  Format.Every[static_cast<std::size_t>(TSentenceKind::Rmc)] = 4;
  EXPECT_EQ(OutputBytesPerSecond(Format, Gps, false, 1000ms), 81 + 19) << "74 / 4 rounded up";

  // GSV: four sentences of four satellites a system.
  Format = TOutputFormat{};
  Format.Sentences = {TSentenceKind::Gsv};
  const std::vector<TGnssSystem> All{TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                                     TGnssSystem::Beidou};
  const int64_t OneSystem = OutputBytesPerSecond(Format, Gps, true, 1000ms);
  // The string has four satellites with two-digit numbers, and its "*hh" takes the same three
  // bytes as a real checksum. Its length is therefore one full GSV sentence, and four of them
  // carry sixteen satellites.
  EXPECT_EQ(OneSystem, 4 * std::string("$GPGSV,4,1,16,32,45,300,45,31,45,300,45,30,45,300,45,"
                                       "29,45,300,45*hh\r\n")
                               .size());
  EXPECT_GT(OutputBytesPerSecond(Format, All, true, 1000ms), 4 * OneSystem)
      << "Galileo and BeiDou take three digits in the older numbering";
}

}  // namespace
