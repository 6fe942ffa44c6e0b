// The sentence writer against sentences written out by hand, and against the
// field counts and rules of each NMEA version, read back as a client would.
#include "scenario/nmea_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sample_epoch.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The checksum worked out here, not by the code under test.
std::string Wire(const std::string& Body) {
  // XORs every byte of the body, which lies between '$' and '*', and prints the sum as two
  // uppercase hex digits. For the body "A" the sum is 0x41, giving "$A*41\r\n". Hex holds the two
  // digits and the terminator.
  unsigned Sum = 0;
  for (char Byte : Body) Sum ^= static_cast<unsigned char>(Byte);
  char Hex[4];
  std::snprintf(Hex, sizeof Hex, "%02X", Sum);
  return "$" + Body + "*" + Hex + "\r\n";
}

std::string WireAll(const Strings& Bodies) {
  std::string Message;
  for (const std::string& Body : Bodies) Message += Wire(Body);
  return Message;
}

// A message cut into its sentences, without "*hh" and CR LF; each checksum
// is checked on the way.
Strings Sentences(const std::string& Message) {
  // Walks the message one CR LF at a time and stops at a missing CR LF, so the remainder is never
  // read as a line. Each line's checksum is recomputed with Wire, independently of the writer.
  Strings Bodies;
  std::size_t At = 0;
  while (At < Message.size()) {
    const std::size_t End = Message.find("\r\n", At);
    EXPECT_NE(End, std::string::npos) << "every sentence ends in CR LF";
    if (End == std::string::npos) break;
    const std::string Line = Message.substr(At, End - At);
    const std::size_t Star = Line.find('*');
    EXPECT_TRUE(Line.size() >= 4 && Line[0] == '$' && Star == Line.size() - 3) << Line;
    const std::string Body = Line.substr(1, Star - 1);
    EXPECT_EQ(Wire(Body), Line + "\r\n") << "a valid checksum";
    // 80 characters without CR LF make 82 with them.
    EXPECT_LE(Line.size(), 80u) << "NMEA's longest sentence: " << Line;
    Bodies.push_back(Body);
    At = End + 2;
  }
  return Bodies;
}

Strings Fields(const std::string& Body) {
  // Starts with one empty field, so a body with n commas gives n + 1 fields, empty ones included.
  // For example, "GNHDT,,T" gives {"GNHDT", "", "T"}. Field 0 is the address: the talker followed
  // by the type.
  Strings Result(1);
  for (char Byte : Body) {
    if (Byte == ',') {
      Result.emplace_back();
    } else {
      Result.back() += Byte;
    }
  }
  return Result;
}

// The ten sentence kinds. As the expected lists below show, a message lists its sentences in the
// order the format names them.
const std::vector<TSentenceKind> AllKinds = {
    TSentenceKind::Gga, TSentenceKind::Rmc, TSentenceKind::Gll, TSentenceKind::Gns,
    TSentenceKind::Gsa, TSentenceKind::Gsv, TSentenceKind::Vtg, TSentenceKind::Zda,
    TSentenceKind::Gst, TSentenceKind::Hdt};

TOutputFormat Format(std::vector<TSentenceKind> Kinds, TTalker Talker, TNmeaVersion Version) {
  TOutputFormat Result;
  Result.Sentences = std::move(Kinds);
  Result.Talker = Talker;
  Result.Version = Version;
  return Result;
}

TEST(NmeaOutputTest, SentencesAreWrittenAsWorkedOutByHand) {
  TEpochState NoFix = SampleEpoch();
  NoFix.Fix = false;
  TEpochState Dgps = SampleEpoch();
  Dgps.Quality = TFixQuality::Dgps;
  // Satellites in view do not depend on the fix, so the same GSV sentences appear with and without
  // one. From 4.10 the last field is the signal ID: 7 for Galileo and 1 for the other systems
  // here.
  const Strings Gsv411 = {"GPGSV,1,1,03,05,62,046,44,12,08,000,,29,30,120,38,1",
                          "GLGSV,1,1,02,69,40,200,40,88,10,300,30,1", "GAGSV,1,1,01,11,55,080,42,7",
                          "GBGSV,1,1,01,07,20,250,35,1"};
  struct TCase {
    const char* What;
    TEpochState State;
    TOutputFormat Format;
    TTimeLayout Layout;
    Strings Expected;
  };
  // Under GN, every sentence except GSV uses GN, and GSA goes out once per system with the system
  // ID last. Under GP with 2.3, one GSA lists all used satellites, and Galileo 11 and BeiDou 7 are
  // written as 311 and 407. Without a fix, GSA's mode is 1 and the position, DOP and GST fields
  // are empty, but time and date remain.
  const TCase Cases[] = {
      {"every sentence, GN, 4.11",
       SampleEpoch(),
       Format(AllKinds, TTalker::Gn, TNmeaVersion::V4_11),
       TTimeLayout::Milliseconds,
       {"GNGGA,070809.120,5106.98000,N,01713.45000,W,1,05,0.95,00120.0,M,0040.2,M,,",
        "GNRMC,070809.120,A,5106.98000,N,01713.45000,W,005.5,271.3,050326,,,A,V",
        "GNGLL,5106.98000,N,01713.45000,W,070809.120,A,A",
        "GNGNS,070809.120,5106.98000,N,01713.45000,W,AAAA,05,0.95,00120.0,0040.2,,,V",
        "GNGSA,A,3,05,29,,,,,,,,,,,1.80,0.95,1.50,1", "GNGSA,A,3,69,,,,,,,,,,,,1.80,0.95,1.50,2",
        "GNGSA,A,3,11,,,,,,,,,,,,1.80,0.95,1.50,3", "GNGSA,A,3,07,,,,,,,,,,,,1.80,0.95,1.50,4",
        Gsv411[0], Gsv411[1], Gsv411[2], Gsv411[3], "GNVTG,271.3,T,,M,005.5,N,010.2,K,A",
        "GNZDA,070809.120,05,03,2026,00,00",
        "GNGST,070809.120,3.000,2.015,2.015,0.0,2.015,2.015,4.500", "GNHDT,271.3,T"}},
      {"the older numbering under GP, 2.3, DGPS, in hundredths",
       Dgps,
       Format({TSentenceKind::Gsa, TSentenceKind::Gsv, TSentenceKind::Gns, TSentenceKind::Rmc},
              TTalker::Gp, TNmeaVersion::V2_3),
       TTimeLayout::Hundredths,
       {"GPGSA,A,3,05,29,69,311,407,,,,,,,,1.80,0.95,1.50",
        "GPGSV,1,1,03,05,62,046,44,12,08,000,,29,30,120,38",
        "GLGSV,1,1,02,69,40,200,40,88,10,300,30", "GAGSV,1,1,01,311,55,080,42",
        "GBGSV,1,1,01,407,20,250,35",
        "GPGNS,070809.12,5106.98000,N,01713.45000,W,DD,05,0.95,00120.0,0040.2,,",
        "GPRMC,070809.12,A,5106.98000,N,01713.45000,W,005.5,271.3,050326,,,D"}},
      {"no fix, GN, 4.10",
       NoFix,
       Format(AllKinds, TTalker::Gn, TNmeaVersion::V4_10),
       TTimeLayout::Milliseconds,
       {"GNGGA,070809.120,,,,,0,00,,,M,,M,,", "GNRMC,070809.120,V,,,,,,,050326,,,N,V",
        "GNGLL,,,,,070809.120,V,N", "GNGNS,070809.120,,,,,NNNN,00,,,,,,V",
        "GNGSA,A,1,,,,,,,,,,,,,,,,1", "GNGSA,A,1,,,,,,,,,,,,,,,,2", "GNGSA,A,1,,,,,,,,,,,,,,,,3",
        "GNGSA,A,1,,,,,,,,,,,,,,,,4", Gsv411[0], Gsv411[1], Gsv411[2], Gsv411[3],
        "GNVTG,,T,,M,,N,,K,N", "GNZDA,070809.120,05,03,2026,00,00", "GNGST,070809.120,,,,,,,",
        "GNHDT,,T"}},
  };
  // Each case is checked twice: once as parsed sentences, which gives a readable difference on
  // failure, and once as exact bytes with checksums from Wire.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Sentences(EpochMessage(Case.State, Case.Format, 0, Case.Layout)), Case.Expected);
    EXPECT_EQ(EpochMessage(Case.State, Case.Format, 0, Case.Layout), WireAll(Case.Expected));
  }
}

// The fields after the address that each sentence has in each version, and
// the talkers it goes out under.
TEST(NmeaOutputTest, EachVersionWritesExactlyItsFields) {
  // Counts exclude the address. OneEach puts one satellite of each system in view, so each GSV
  // holds one block. That is three header fields plus four for the satellite, 7 in all, and 8 from
  // 4.10 with the signal ID.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> FieldCounts = {
      // type: before 4.10, from 4.10 (GSV: for one satellite)
      {"GGA", {14, 14}}, {"RMC", {12, 13}}, {"GLL", {7, 7}}, {"GNS", {12, 13}}, {"GSA", {17, 18}},
      {"GSV", {7, 8}},   {"VTG", {9, 9}},   {"ZDA", {6, 6}}, {"GST", {8, 8}},   {"HDT", {2, 2}}};
  TEpochState OneEach = SampleEpoch();
  OneEach.Sky->InView = {{TGnssSystem::Gps, 1, 10, 10, 30, true},
                         {TGnssSystem::Glonass, 1, 10, 10, 30, true},
                         {TGnssSystem::Galileo, 1, 10, 10, 30, true},
                         {TGnssSystem::Beidou, 1, 10, 10, 30, true}};
  for (TNmeaVersion Version :
       {TNmeaVersion::V2_3, TNmeaVersion::V3_0, TNmeaVersion::V4_10, TNmeaVersion::V4_11}) {
    // The comparison takes the enum's order to be the versions' order.
    const bool From410 = Version >= TNmeaVersion::V4_10;
    for (TTalker Talker : {TTalker::Gp, TTalker::Gn}) {
      for (bool Fix : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "version " << static_cast<int>(Version) << " talker "
                                          << static_cast<int>(Talker) << " fix " << Fix);
        TEpochState State = OneEach;
        State.Fix = Fix;
        const std::string Combined = Talker == TTalker::Gn ? "GN" : "GP";
        std::map<std::string, int> Seen;
        for (const std::string& Body : Sentences(EpochMessage(
                 State, Format(AllKinds, Talker, Version), 0, TTimeLayout::Hundredths))) {
          const Strings Field = Fields(Body);
          const std::string Type = Field[0].substr(2);
          const std::string Talk = Field[0].substr(0, 2);
          ++Seen[Type];
          ASSERT_TRUE(FieldCounts.contains(Type)) << Body;
          const auto [Before, After] = FieldCounts.at(Type);
          EXPECT_EQ(Field.size() - 1, From410 ? After : Before) << Body;
          // GSV keeps the system's own talker under both GP and GN. Every other sentence carries
          // the chosen talker.
          if (Type == "GSV") {
            EXPECT_TRUE(Talk == "GP" || Talk == "GL" || Talk == "GA" || Talk == "GB") << Body;
            if (From410) {
              EXPECT_EQ(Field.back(), Talk == "GA" ? "7" : "1") << Body;
            }
          } else {
            EXPECT_EQ(Talk, Combined) << Body;
          }
          if (Type == "GNS") {
            // GNS's mode field has one letter per system: two before 4.10 and four from 4.10.
            EXPECT_EQ(Field[6].size(), From410 ? 4u : 2u) << Body;
          }
        }
        // These counts hold with and without a fix, and all ten types appear in both cases.
        EXPECT_EQ(Seen["GSV"], 4) << "one a system";
        EXPECT_EQ(Seen["GSA"], Talker == TTalker::Gn ? 4 : 1);
        EXPECT_EQ(Seen.size(), 10u);
      }
    }
  }
}

TEST(NmeaOutputTest, TheKindOfFixShowsInQualityModesAndErrors) {
  struct TCase {
    TFixQuality Quality;
    const char* GgaQuality;
    const char* Mode;
    double RangeErrorM;  // GST's rms; its axes are this times HDOP / sqrt 2
  };
  // Each quality maps to a GGA quality digit and to a mode letter used by RMC, GLL and VTG. GNS
  // repeats that letter once per system.
  const TCase Cases[] = {{TFixQuality::Gps, "1", "A", 3.0},
                         {TFixQuality::Dgps, "2", "D", 1.0},
                         {TFixQuality::RtkFloat, "5", "F", 0.3},
                         {TFixQuality::RtkFixed, "4", "R", 0.02}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.GgaQuality);
    TEpochState State = SampleEpoch();
    State.Quality = Case.Quality;
    const Strings Bodies =
        Sentences(EpochMessage(State,
                               Format({TSentenceKind::Gga, TSentenceKind::Rmc, TSentenceKind::Gll,
                                       TSentenceKind::Vtg, TSentenceKind::Gns, TSentenceKind::Gst},
                                      TTalker::Gn, TNmeaVersion::V4_11),
                               0, TTimeLayout::Milliseconds));
    ASSERT_EQ(Bodies.size(), 6u);
    EXPECT_EQ(Fields(Bodies[0])[6], Case.GgaQuality);
    EXPECT_EQ(Fields(Bodies[1])[12], Case.Mode);
    EXPECT_EQ(Fields(Bodies[2])[7], Case.Mode);
    EXPECT_EQ(Fields(Bodies[3])[9], Case.Mode);
    EXPECT_EQ(Fields(Bodies[4])[6], std::string(4, Case.Mode[0]));
    const Strings Gst = Fields(Bodies[5]);
    EXPECT_NEAR(std::stod(Gst[2]), Case.RangeErrorM, 1e-9);
    // The sample's HDOP is 0.95, so for GPS each axis is 3.0 × 0.95 / 1.41421 = 2.01525, printed
    // as "2.015". The 0.0006 tolerance covers rounding to three decimals. Field 8 is the rms times
    // the sample's VDOP of 1.5, which is 4.500 for GPS.
    for (int Axis : {3, 4, 6, 7})
      EXPECT_NEAR(std::stod(Gst[Axis]), Case.RangeErrorM * 0.95 / std::sqrt(2.0), 0.0006);
    EXPECT_NEAR(std::stod(Gst[8]), Case.RangeErrorM * 1.5, 0.0006) << "times VDOP";
  }
}

TEST(NmeaOutputTest, WithoutASkyTheRoutesFiguresAreUsedAndTheSatelliteSentencesNeedOne) {
  TEpochState State = SampleEpoch();
  // With no sky there are no satellites to list, so GSA and GSV are left out, and GGA takes its
  // count and HDOP from SatellitesUsed and Hdop.
  State.Sky.reset();
  State.Systems = {TGnssSystem::Gps};
  State.SatellitesUsed = 11;
  State.Hdop = 2;
  const Strings Bodies = Sentences(EpochMessage(
      State, Format(AllKinds, TTalker::Gp, TNmeaVersion::V3_0), 0, TTimeLayout::Milliseconds));
  Strings Types;
  for (const std::string& Body : Bodies) Types.push_back(Fields(Body)[0]);
  EXPECT_EQ(Types,
            (Strings{"GPGGA", "GPRMC", "GPGLL", "GPGNS", "GPVTG", "GPZDA", "GPGST", "GPHDT"}));
  // "2.00" is Hdop written with two decimals.
  EXPECT_EQ(Fields(Bodies[0])[7], "11");
  EXPECT_EQ(Fields(Bodies[0])[8], "2.00");
  EXPECT_EQ(Fields(Bodies[3])[6], "AN") << "GPS used, GLONASS not tracked";
  EXPECT_EQ(Fields(Bodies[6])[8], "9.000") << "VDOP taken as 1.5 HDOP: 3 m x 3";
}

TEST(NmeaOutputTest, SatelliteListsAreSplitAndCutAsNmeaAllows) {
  TEpochState State = SampleEpoch();
  State.Systems = {TGnssSystem::Gps, TGnssSystem::Galileo};
  State.Sky->InView.clear();
  // 13 GPS satellites at four per GSV need four sentences, holding 4, 4, 4 and 1. Galileo is in
  // Systems with no satellites in view and still gets one GSV, so 4 + 1 GSV plus one GSA make six
  // bodies. GSA has twelve slots, so PRN 13 is left out.
  for (int Number = 1; Number <= 13; ++Number)
    State.Sky->InView.push_back({TGnssSystem::Gps, Number, 20, 90, 40, true});
  const Strings Bodies = Sentences(EpochMessage(
      State, Format({TSentenceKind::Gsv, TSentenceKind::Gsa}, TTalker::Gp, TNmeaVersion::V2_3), 0,
      TTimeLayout::Milliseconds));
  ASSERT_EQ(Bodies.size(), 6u);
  EXPECT_EQ(Bodies[0], "GPGSV,4,1,13,01,20,090,40,02,20,090,40,03,20,090,40,04,20,090,40");
  EXPECT_EQ(Bodies[3], "GPGSV,4,4,13,13,20,090,40") << "no empty blocks after the last";
  EXPECT_EQ(Bodies[4], "GAGSV,1,1,00") << "a system with none in view";
  EXPECT_EQ(Bodies[5], "GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.80,0.95,1.50")
      << "twelve of thirteen used";
}

TEST(NmeaOutputTest, EverySentenceGoesOutOnTheMultiplesOfItsRate) {
  TOutputFormat Slow = Format({TSentenceKind::Gga, TSentenceKind::Gst, TSentenceKind::Zda},
                              TTalker::Gp, TNmeaVersion::V2_3);
  // A sentence goes out on epochs whose index is a multiple of its Every value: GST at 0, 2, 4 and
  // 6, and ZDA at 0, 3 and 6. GGA goes out on every epoch.
  Slow.Every[static_cast<std::size_t>(TSentenceKind::Gst)] = 2;
  Slow.Every[static_cast<std::size_t>(TSentenceKind::Zda)] = 3;
  const char* Expected[] = {"GGA GST ZDA", "GGA", "GGA GST",    "GGA ZDA",
                            "GGA GST",     "GGA", "GGA GST ZDA"};
  for (uint64_t Epoch = 0; Epoch < 7; ++Epoch) {
    std::string Types;
    for (const std::string& Body :
         Sentences(EpochMessage(SampleEpoch(), Slow, Epoch, TTimeLayout::Milliseconds)))
      Types += (Types.empty() ? "" : " ") + Fields(Body)[0].substr(2);
    EXPECT_EQ(Types, Expected[Epoch]) << Epoch;
  }
}

TEST(NmeaOutputTest, TimesCarryHundredthsWhenTheIntervalIsNoWholeSecond) {
  // Intervals of whole seconds use the millisecond layout. Any other interval, 1500 ms included,
  // uses hundredths.
  EXPECT_EQ(TimeLayoutFor(1000ms), TTimeLayout::Milliseconds);
  EXPECT_EQ(TimeLayoutFor(60000ms), TTimeLayout::Milliseconds);
  for (auto Interval : {50ms, 100ms, 250ms, 1500ms})
    EXPECT_EQ(TimeLayoutFor(Interval), TTimeLayout::Hundredths) << Interval.count();
  TEpochState State = SampleEpoch();
  // Cut, not rounded: the last moment of a day stays in that day.
  State.Time = TUtcTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 31)) + 86'399'999ms;
  const TOutputFormat Both =
      Format({TSentenceKind::Gga, TSentenceKind::Zda}, TTalker::Gp, TNmeaVersion::V2_3);
  const Strings Bodies = Sentences(EpochMessage(State, Both, 0, TTimeLayout::Hundredths));
  ASSERT_EQ(Bodies.size(), 2u);
  // 86 399 999 ms is 23:59:59.999. Hundredths truncate it to 235959.99 instead of rounding up into
  // the next day, so ZDA keeps the date 31 12 2026.
  EXPECT_EQ(Fields(Bodies[0])[1], "235959.99");
  EXPECT_EQ(Bodies[1], "GPZDA,235959.99,31,12,2026,00,00");
  EXPECT_EQ(Fields(Sentences(EpochMessage(State, Both, 0, TTimeLayout::Milliseconds))[0])[1],
            "235959.999");
}

TEST(NmeaOutputTest, NamesAreReadBack) {
  // Each kind's name reads back to the same kind. Lookup is case-sensitive, so "gga" is refused,
  // and "4.1" is not taken for 4.10.
  for (TSentenceKind Kind : AllKinds) EXPECT_EQ(SentenceKindNamed(SentenceKindName(Kind)), Kind);
  EXPECT_EQ(SentenceKindNamed("gga"), std::nullopt);
  EXPECT_EQ(NmeaVersionNamed("4.10"), TNmeaVersion::V4_10);
  EXPECT_EQ(NmeaVersionNamed("4.1"), std::nullopt);
}

}  // namespace
