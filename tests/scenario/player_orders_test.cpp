// Orders given to a playing scenario while it runs: faults on top of the time
// line, a route's position, replies of one query.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "scenario/fault_state.h"
#include "scenario/nmea_sentence.h"
#include "scenario/scenario_player.h"

namespace {

using namespace std::chrono_literals;
using TChanges = std::vector<TFaultChange>;

// Builds a fault state that walks the time line made from Faults. Each fault is a kind, a start
// and an optional duration.
TFaultState StateOf(const std::vector<TFault>& Faults) {
  return TFaultState(FaultTimeline(Faults));
}

TEST(FaultStateTest, WithoutOrdersTheTimeLineIsWalkedAsWritten) {
  // The first NoFix runs from 1000 to 3000 ms and the second starts at 2000 ms with no end. Both
  // starts are logged, and the first end at 3000 ms is logged too, yet the open-ended second keeps
  // NoFix in force.
  TFaultState State =
      StateOf({{TFaultKind::NoFix, 1000ms, 2000ms}, {TFaultKind::NoFix, 2000ms, {}}});
  EXPECT_EQ(State.NextChange(), 1000ms);
  EXPECT_EQ(State.ChangesUntil(2500ms),
            (TChanges{{TFaultKind::NoFix, true, 1000ms}, {TFaultKind::NoFix, true, 2000ms}}));
  EXPECT_EQ(State.ChangesUntil(5000ms), (TChanges{{TFaultKind::NoFix, false, 3000ms}}));
  EXPECT_TRUE(State.InForce(TFaultKind::NoFix));
}

TEST(FaultStateTest, AStartByHandHoldsItsKindAndATimedOneRunsOut) {
  TFaultState State = StateOf({{TFaultKind::Silence, 5000ms, 1000ms}});
  // The hand start at 4000 ms lasts 3000 ms. The repeated start at 4500 ms logs nothing, but it
  // moves the end to 7500 ms, which NextChange reports below. The time line's Silence from 5000 to
  // 6000 ms falls inside and changes nothing.
  EXPECT_EQ(State.Start(TFaultKind::Silence, 4000ms, 3000ms),
            (TFaultChange{TFaultKind::Silence, true, 4000ms}));
  // Started again while in force: nothing to log.
  EXPECT_EQ(State.Start(TFaultKind::Silence, 4500ms, 3000ms), std::nullopt);
  // The time line's own start and end change nothing the device sees.
  EXPECT_EQ(State.ChangesUntil(7000ms), TChanges{});
  EXPECT_TRUE(State.InForce(TFaultKind::Silence));
  EXPECT_EQ(State.NextChange(), 7500ms);
  EXPECT_EQ(State.ChangesUntil(7500ms), (TChanges{{TFaultKind::Silence, false, 7500ms}}));
  EXPECT_FALSE(State.InForce(TFaultKind::Silence));
  EXPECT_EQ(State.NextChange(), std::nullopt);
  // An order without a time holds until ended; ending what is not in force
  // logs nothing.
  EXPECT_TRUE(State.Start(TFaultKind::NoReplies, 8000ms, std::nullopt));
  EXPECT_EQ(State.NextChange(), std::nullopt);
  EXPECT_EQ(State.End(TFaultKind::NoReplies, 9000ms),
            (TFaultChange{TFaultKind::NoReplies, false, 9000ms}));
  EXPECT_EQ(State.End(TFaultKind::NoReplies, 9000ms), std::nullopt);
}

TEST(FaultStateTest, AnEndByHandHoldsUntilTheTimeLineNextChangesItsKind) {
  // NoFix is in force from 0 to 10000 ms and again from 20000 ms on, with no end.
  TFaultState State =
      StateOf({{TFaultKind::NoFix, 0ms, 10000ms}, {TFaultKind::NoFix, 20000ms, {}}});
  // The time line's own start at 0 ms is the single change logged.
  EXPECT_EQ(State.ChangesUntil(0ms).size(), 1u);
  EXPECT_TRUE(State.End(TFaultKind::NoFix, 3000ms));
  EXPECT_FALSE(State.InForce(TFaultKind::NoFix));
  // The time line's end of what was ended by hand is not logged again ...
  EXPECT_EQ(State.ChangesUntil(15000ms), TChanges{});
  // ... and its next start is its own again.
  EXPECT_EQ(State.ChangesUntil(20000ms), (TChanges{{TFaultKind::NoFix, true, 20000ms}}));
  EXPECT_TRUE(State.InForce(TFaultKind::NoFix));
}

// Parses scenario text under the name "orders.toml". A parse failure fails the test with the
// loader's error.
std::shared_ptr<const TScenario> Loaded(const std::string& Text) {
  const TScenarioLoad Load = ParseScenarioText(Text, "orders.toml");
  EXPECT_TRUE(Load) << Load.Error;
  return Load.Scenario;
}

// Sets only the position of a move order. Drive below sets only speed and course, so the two can
// be given separately.
TMoveOrder Jump(double Lat, double Lon, double Alt) {
  TMoveOrder Order;
  Order.LatitudeDeg = Lat;
  Order.LongitudeDeg = Lon;
  Order.AltitudeM = Alt;
  return Order;
}

TMoveOrder Drive(double Knots, double Course) {
  TMoveOrder Order;
  Order.SpeedKnots = Knots;
  Order.CourseDeg = Course;
  return Order;
}

TReplyOrder ReplyOrder(const std::string& Query, std::optional<std::string> Reply,
                       std::optional<std::chrono::milliseconds> Delay, bool Restore = false) {
  TReplyOrder Order;
  Order.Query = Query;
  Order.Reply = std::move(Reply);
  Order.Delay = Delay;
  Order.Restore = Restore;
  return Order;
}

// A connect time used where the test does not depend on the clock.
const std::chrono::system_clock::time_point SomeConnect =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 16h;

// Degrees of a GGA's "ddmm.mmmm" field and its hemisphere.
double Degrees(const std::string& Message, std::size_t Field) {
  // Only the first line, the GGA, is read. For "3330.00000" and S this gives floor(33.30) + 30/60
  // = 33.5, negated to -33.5. Field 2 is latitude, field 4 longitude, and each is followed by its
  // hemisphere.
  const std::string Gga = Message.substr(0, Message.find('\n'));
  const double Value = std::stod(std::string(*SentenceField(Gga, Field)));
  const double Result = std::floor(Value / 100) + std::fmod(Value, 100) / 60;
  const std::string_view Side = *SentenceField(Gga, Field + 1);
  return Side == "S" || Side == "W" ? -Result : Result;
}

TEST(PlayerOrdersTest, AMovedRouteJumpsAtItsNextMessageAndDrivesFromThere) {
  TMTRandomity Random;
  TScenarioPlayer Player(Loaded("[stream]\nsource = \"route\"\n[route]\nwaypoints = [[51.0, 17.0], [51.0, 18.0]]\n"
                                "speed_knots = 30\nstart_time = \"2026-12-15T12:00:00Z\"\n"),
                         Random);
  Player.Connect(SomeConnect);
  EXPECT_EQ(Player.CannotMove(), "");
  Player.Message(0, 0ms);
  Player.Message(1, 1000ms);
  // The move is given after message 1 and shows from message 2.
  Player.Move(Jump(-33.5, 151.25, 40));
  const std::string Jumped = Player.Message(2, 2000ms).Bytes;
  EXPECT_NEAR(Degrees(Jumped, 2), -33.5, 1e-6);
  EXPECT_NEAR(Degrees(Jumped, 4), 151.25, 1e-6);
  // An altitude of 40 m is written zero-padded as 00040.0.
  EXPECT_NE(Jumped.find(",00040.0,M,"), std::string::npos) << Jumped;
  // A jump alone stands there.
  EXPECT_EQ(Player.Message(3, 3000ms).Bytes.substr(17, 30), Jumped.substr(17, 30));
  // Due north at 3600 knots: one nautical mile, a minute of latitude, a second.
  Player.Move(Drive(3600, 0));
  // Message 4 is still at the jump point, because driving starts from there. At 3600 knots the
  // next second adds one nautical mile, 1/60 of a degree of latitude.
  EXPECT_NEAR(Degrees(Player.Message(4, 4000ms).Bytes, 2), -33.5, 1e-6);
  EXPECT_NEAR(Degrees(Player.Message(5, 5000ms).Bytes, 2), -33.5 + 1.0 / 60, 1e-4);
  EXPECT_NEAR(Degrees(Player.Message(5, 5000ms).Bytes, 4), 151.25, 1e-6);
  // A new connect plays the route afresh.
  Player.Connect(SomeConnect);
  EXPECT_NEAR(Degrees(Player.Message(0, 0ms).Bytes, 2), 51.0, 1e-6);
}

TEST(PlayerOrdersTest, OnlyARouteCanBeMoved) {
  TMTRandomity Random;
  // A default scenario is not a route, so CannotMove returns a non-empty reason.
  TScenarioPlayer Recorded(std::make_shared<const TScenario>(), Random);
  EXPECT_NE(Recorded.CannotMove(), "");
}

TEST(PlayerOrdersTest, ARepliesOrderChangesOneQueryAndCanBeTakenBack) {
  TMTRandomity Random;
  TScenarioPlayer Player(Loaded("[replies]\ndelay_ms = 100\n"), Random);
  Player.Connect(SomeConnect);
  const std::string Query = "$PTNLQVR,S";
  const std::optional<std::string> Own = Player.Answer(Query, 0ms).Reply;
  ASSERT_TRUE(Own);
  // The order sets this query's reply and a delay of 0. Other queries keep the scenario's 100 ms
  // delay.
  Player.ChangeReply(ReplyOrder(Query, WireSentence("$PTNLRVR,CHANGED"), 0ms));
  TAnswer Answer = Player.Answer(Query, 0ms);
  EXPECT_EQ(Answer.Reply, WireSentence("$PTNLRVR,CHANGED"));
  EXPECT_EQ(Answer.Delay, 0ms);
  EXPECT_EQ(Player.Answer("$PTNLQBA", 0ms).Delay, 100ms);  // the others as they were
  // An empty reply means no answer, which is logged with NotReplyingToQueryMessage.
  Player.ChangeReply(ReplyOrder(Query, "", std::nullopt));
  Answer = Player.Answer(Query, 0ms);
  EXPECT_FALSE(Answer.Reply);
  EXPECT_EQ(Answer.Entries[0].Text, NotReplyingToQueryMessage);
  // Restore brings back both the built-in reply and the scenario's delay.
  Player.ChangeReply(ReplyOrder(Query, std::nullopt, std::nullopt, true));
  Answer = Player.Answer(Query, 0ms);
  EXPECT_EQ(Answer.Reply, Own);
  EXPECT_EQ(Answer.Delay, 100ms);
}

TEST(PlayerOrdersTest, FaultsStartedByHandAreLoggedAsTimedOnesAndSpoilTheStream) {
  TMTRandomity Random;
  // A fixed seed keeps the stream the same on every run.
  Random.MTSeed(1);
  TScenarioPlayer Player(std::make_shared<const TScenario>(), Random);
  Player.Connect(SomeConnect);
  // Started at 1500 ms for 500 ms, the fault ends at 2000 ms, which NextFaultChange reports.
  const TLogEntries Started = Player.StartFault(TFaultKind::NoFix, 1500ms, 500ms);
  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0].Text, "Fault started: no-fix.");
  ASSERT_TRUE(Started[0].Fault);
  EXPECT_EQ(Started[0].Fault->Kind, "no-fix");
  // ",0,00," is the no-fix GGA's quality 0 followed by 00 satellites.
  EXPECT_NE(Player.Message(1, 1000ms).Bytes.find(",0,00,"), std::string::npos);
  EXPECT_EQ(Player.NextFaultChange(), 2000ms);
  // The message at the end time logs the end and already carries a fix again.
  const TStreamMessage After = Player.Message(2, 2000ms);
  ASSERT_EQ(After.Entries.size(), 1u);
  EXPECT_EQ(After.Entries[0].Text, "Fault ended: no-fix.");
  EXPECT_EQ(After.Bytes.find(",0,00,"), std::string::npos);
}

}  // namespace
