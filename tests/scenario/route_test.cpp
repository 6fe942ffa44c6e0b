// Route sentences against a computation of this test's own: the spherical
// formulas for the initial bearing and the destination point, with the
// fields read back from the sentences as a client would.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "random/mt_randomity.h"
#include "scenario/scenario.h"
#include "scenario/scenario_player.h"

namespace {

using namespace std::chrono_literals;

// The mean Earth radius in metres that this test's own formulas use. Over long legs the player's
// positions match to 1e-6 degree only if it uses the same sphere.
constexpr double Radius = 6'371'008.8;
// Metres per second in one knot, 1852/3600 ≈ 0.514.
constexpr double Knot = 1852.0 / 3600.0;
constexpr double Rad = std::numbers::pi / 180;

struct TPoint {
  double Lat, Lon;
};

// Initial great-circle bearing from A to B. atan2 gives (-180, 180], which fmod with +360 maps to
// [0, 360).
double BearingDeg(TPoint A, TPoint B) {
  const double Y = std::sin((B.Lon - A.Lon) * Rad) * std::cos(B.Lat * Rad);
  const double X = std::cos(A.Lat * Rad) * std::sin(B.Lat * Rad) -
                   std::sin(A.Lat * Rad) * std::cos(B.Lat * Rad) * std::cos((B.Lon - A.Lon) * Rad);
  return std::fmod(std::atan2(Y, X) / Rad + 360, 360);
}

// Great-circle distance by the haversine formula, in metres.
double HaversineM(TPoint A, TPoint B) {
  const double H = std::pow(std::sin((B.Lat - A.Lat) * Rad / 2), 2) +
                   std::cos(A.Lat * Rad) * std::cos(B.Lat * Rad) *
                       std::pow(std::sin((B.Lon - A.Lon) * Rad / 2), 2);
  return 2 * Radius * std::asin(std::sqrt(H));
}

// Point reached from A after DistanceM on the given initial bearing. std::remainder brings
// longitude back to [-180, 180] after crossing the date line.
TPoint Destination(TPoint A, double BearingDegrees, double DistanceM) {
  const double D = DistanceM / Radius;
  const double T = BearingDegrees * Rad;
  const double Lat = std::asin(std::sin(A.Lat * Rad) * std::cos(D) +
                               std::cos(A.Lat * Rad) * std::sin(D) * std::cos(T));
  const double Lon = A.Lon * Rad + std::atan2(std::sin(T) * std::sin(D) * std::cos(A.Lat * Rad),
                                              std::cos(D) - std::sin(A.Lat * Rad) * std::sin(Lat));
  return {Lat / Rad, std::remainder(Lon / Rad, 360)};
}

// What a client reads from one route message; its time is hhmmss.sss, or
// hhmmss.ss for intervals that are not whole seconds.
struct TReadFix {
  std::string Time, Date;
  double Lat = 0, Lon = 0, Alt = 0, Speed = 0, Course = 0;
  std::string Satellites, Hdop, Geoid;
};

// XOR of the bytes between the leading '$' and '*', compared with the two hex digits after the
// star.
bool ChecksumHolds(const std::string& Sentence) {
  const size_t Star = Sentence.find('*');
  unsigned Sum = 0;
  for (size_t At = 1; At < Star; ++At) Sum ^= static_cast<unsigned char>(Sentence[At]);
  return std::stoul(Sentence.substr(Star + 1, 2), nullptr, 16) == Sum;
}

// DegreeDigits is 2 for latitude (ddmm.mmmmm) and 3 for longitude (dddmm.mmmmm). For example,
// "07015.00000" with W gives -(70 + 15/60) = -70.25.
double Angle(const std::string& Text, const std::string& Hemisphere, int DegreeDigits) {
  const double Value =
      std::stod(Text.substr(0, DegreeDigits)) + std::stod(Text.substr(DegreeDigits)) / 60;
  return Hemisphere == "S" || Hemisphere == "W" ? -Value : Value;
}

TReadFix ReadFix(const std::string& Message) {
  // Groups 1 to 9 are the GGA's time, latitude, N/S, longitude, E/W, satellites, HDOP, altitude
  // and geoid separation. Groups 10 to 17 are the RMC's time, position, speed, course and date.
  // Quality 1, status A and mode A are required literally.
  static const std::regex Layout(
      "\\$GPGGA,(\\d{6}\\.\\d{2,3}),(\\d{4}\\.\\d{5}),([NS]),(\\d{5}\\.\\d{5}),([EW]),1,(\\d{2}),"
      "(\\d{1,2}\\.\\d{2}),(-?\\d+\\.\\d),M,(-?\\d+\\.\\d),M,,\\*[0-9A-F]{2}\r\n"
      "\\$GPRMC,(\\d{6}\\.\\d{2,3}),A,(\\d{4}\\.\\d{5}),([NS]),(\\d{5}\\.\\d{5}),([EW]),"
      "(\\d{3}\\.\\d),(\\d{3}\\.\\d),(\\d{6}),,,A\\*[0-9A-F]{2}\r\n");
  std::smatch Match;
  TReadFix Fix;
  EXPECT_TRUE(std::regex_match(Message, Match, Layout)) << Message;
  // On a failed match the empty fix is returned, so no group of an empty match is read.
  if (Match.empty()) return Fix;
  const std::string Gga = Message.substr(0, Message.find('\n'));
  EXPECT_TRUE(ChecksumHolds(Gga)) << Gga;
  EXPECT_TRUE(ChecksumHolds(Message.substr(Gga.size() + 1))) << Message;
  EXPECT_EQ(Match[1], Match[10]) << "one time in both sentences";
  EXPECT_EQ(Match[2].str() + Match[3].str() + Match[4].str() + Match[5].str(),
            Match[11].str() + Match[12].str() + Match[13].str() + Match[14].str());
  // The width of 7 includes a sign, as in "-0012.5".
  EXPECT_EQ(Match[8].length(), 7) << "altitude as %07.1f";
  EXPECT_EQ(Match[9].length(), 6) << "geoid separation as %06.1f";
  Fix.Time = Match[1];
  Fix.Lat = Angle(Match[2], Match[3], 2);
  Fix.Lon = Angle(Match[4], Match[5], 3);
  Fix.Satellites = Match[6];
  Fix.Hdop = Match[7];
  Fix.Alt = std::stod(Match[8]);
  Fix.Geoid = Match[9];
  Fix.Speed = std::stod(Match[15]);
  Fix.Course = std::stod(Match[16]);
  Fix.Date = Match[17];
  return Fix;
}

// Plays a route scenario; the connect's clock reads 2026-12-15T09:00:00Z.
class RouteTest : public ::testing::Test {
 protected:
  // StreamKeys go into [stream] and RouteKeys into [route]. The player is rebuilt each time, so
  // one test can Play several scenarios. The connect's log texts are kept in Entries.
  void Play(const std::string& RouteKeys, const std::string& StreamKeys = "") {
    const TScenarioLoad Load = ParseScenarioText(
        "[stream]\nsource = \"route\"\n" + StreamKeys + "\n[route]\n" + RouteKeys, "route.toml");
    ASSERT_TRUE(Load) << Load.Error;
    Player.emplace(Load.Scenario, Random);
    Entries.clear();
    for (const TLogEntry& Entry :
         Player->Connect(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 9h))
      Entries.push_back((Entry.Stamped ? "* " : "") + Entry.Text);
  }
  // The fix of message N, read and checked as ReadFix does.
  TReadFix Fix(uint64_t N) { return ReadFix(Player->Message(N, 0ms).Bytes); }

  // Message N lies where the test's own formulas put it on the leg A to B,
  // DistanceM into it, heading for B.
  void ExpectOnLeg(uint64_t N, TPoint A, TPoint B, double DistanceM, double SpeedKnots) {
    // Position must match to 1e-6 degree. Speed and course must match to 0.05, half the 0.1
    // printed step. Course is compared with the bearing from the expected point to B, which on a
    // great circle differs from the bearing at A.
    SCOPED_TRACE("message " + std::to_string(N));
    const TReadFix Read = Fix(N);
    const TPoint Expected = Destination(A, BearingDeg(A, B), DistanceM);
    EXPECT_NEAR(Read.Lat, Expected.Lat, 1e-6);
    // std::remainder makes longitudes on either side of 180 degrees compare as close.
    EXPECT_NEAR(std::remainder(Read.Lon - Expected.Lon, 360), 0, 1e-6);
    EXPECT_NEAR(Read.Speed, SpeedKnots, 0.05);
    EXPECT_NEAR(std::remainder(Read.Course - BearingDeg(Expected, B), 360), 0, 0.05 + 1e-9);
  }

  TMTRandomity Random;
  std::optional<TScenarioPlayer> Player;
  std::vector<std::string> Entries;  // of the connect; stamped ones begin with "* "
};

TEST_F(RouteTest, TimeAndDateRunOnAcrossMidnightMonthAndYear) {
  // Messages come one second apart, so message 2 passes midnight into 2027-01-01.
  Play("waypoints = [[0, 0]]\nstart_time = \"2026-12-31T23:59:58.500Z\"\n");
  EXPECT_EQ(Entries, (std::vector<std::string>{"* Scenario: route.toml.",
                                               "* Route starts at 2026-12-31T23:59:58.500Z."}));
  const std::pair<const char*, const char*> Expected[] = {{"235958.500", "311226"},
                                                          {"235959.500", "311226"},
                                                          {"000000.500", "010127"},
                                                          {"000001.500", "010127"}};
  for (uint64_t N = 0; N < 4; ++N) {
    EXPECT_EQ(Fix(N).Time, Expected[N].first);
    EXPECT_EQ(Fix(N).Date, Expected[N].second);
  }
}

TEST_F(RouteTest, TheLeapDayComesInALeapYearOnly) {
  // With 60-second messages, message 1 is 2028-02-28T23:59:59 plus 60 s, that is 00:00:59 on 29
  // February.
  Play("waypoints = [[0, 0]]\nstart_time = \"2028-02-28T23:59:59.000Z\"\n", "interval_ms = 60000");
  EXPECT_EQ(Fix(1).Date, "290228");
  EXPECT_EQ(Fix(1).Time, "000059.000");
  // 2027 is no leap year, so the same step lands on 1 March.
  Play("waypoints = [[0, 0]]\nstart_time = \"2027-02-28T23:59:59.000Z\"\n", "interval_ms = 60000");
  EXPECT_EQ(Fix(1).Date, "010327");
}

TEST_F(RouteTest, StartNowIsTheConnectsTime) {
  // Without start_time the route starts at the connect time, 09:00:00.
  Play("waypoints = [[0, 0]]\n");
  EXPECT_EQ(Entries.at(1), "* Route starts at 2026-12-15T09:00:00.000Z.");
  EXPECT_EQ(Fix(0).Time, "090000.000");
  EXPECT_EQ(Fix(0).Date, "151226");
}

TEST_F(RouteTest, PositionsFollowTheGreatCircleAcrossTheDateLine) {
  const TPoint A{-16.5, 179.95}, B{-16.4, -179.9};
  // At 600 knots, about 308.7 m/s, the 30 messages cover about 9.3 km from 179.95 E toward 179.9
  // W.
  Play("waypoints = [[-16.5, 179.95, 10], [-16.4, -179.9, 10]]\nspeed_knots = 600\nloop = false\n");
  bool SawEast = false, SawWest = false;
  for (uint64_t N = 0; N <= 30; ++N) {
    ExpectOnLeg(N, A, B, 600 * Knot * N, 600);
    (Fix(N).Lon > 0 ? SawEast : SawWest) = true;
  }
  EXPECT_TRUE(SawEast && SawWest) << "the route crosses 180 degrees";
}

TEST_F(RouteTest, ALongLegStaysOnTheGreatCircleForHours) {
  // Far enough for the radius of the sphere to show to the last digit.
  const TPoint A{-5, 10}, B{40, 70};
  Play("waypoints = [[-5, 10], [40, 70]]\nspeed_knots = 999.9\nloop = false\n",
       "interval_ms = 60000");
  // At 60 s per message, message 180 is three hours in. Every twelfth message is checked.
  for (uint64_t N = 0; N <= 180; N += 12) ExpectOnLeg(N, A, B, 999.9 * Knot * 60 * N, 999.9);
}

TEST_F(RouteTest, PositionsAndCourseHoldOverThePole) {
  // Over the north pole from longitude 0 to 180: the course turns from north to south.
  const TPoint A{89.95, 0}, B{89.95, 180};
  // The leg crosses the pole, about 0.1 degree or 11.1 km in all. At 500 knots, about 257 m/s, the
  // pole is passed near message 22, so course reads north at 10 and south at 30.
  Play("waypoints = [[89.95, 0], [89.95, 180]]\nspeed_knots = 500\nloop = false\n");
  for (uint64_t N = 0; N <= 43; ++N) ExpectOnLeg(N, A, B, 500 * Knot * N, 500);
  EXPECT_NEAR(Fix(10).Course, 0, 0.05);
  EXPECT_NEAR(Fix(30).Course, 180, 0.05);

  // Round the pole without passing over it.
  const TPoint C{89.9, 0}, D{89.9, 90};
  Play("waypoints = [[89.9, 0], [89.9, 90]]\nspeed_knots = 100\nloop = false\n");
  for (uint64_t N = 0; N <= 300; N += 10) ExpectOnLeg(N, C, D, 100 * Knot * N, 100);
}

TEST_F(RouteTest, ALoopGoesOnToTheNextLegsAndRoundAgain) {
  const TPoint P[] = {{48.858, 2.294}, {48.861, 2.335}, {48.853, 2.349}};
  Play(
      "waypoints = [[48.858, 2.294, 35], [48.861, 2.335, 41], [48.853, 2.349, 38]]\n"
      "speed_knots = 40\n",
      "interval_ms = 500");
  // About 10.3 m per message at 40 knots and 0.5 s.
  const double Step = 40 * Knot * 0.5;
  const double Leg[] = {HaversineM(P[0], P[1]), HaversineM(P[1], P[2]), HaversineM(P[2], P[0])};
  const double Round = Leg[0] + Leg[1] + Leg[2];
  for (uint64_t N = 0; N < 2000; N += 37) {
    // The distance travelled is wrapped by the loop's length, and the leg is picked by the
    // cumulative leg lengths.
    const double Along = std::fmod(Step * N, Round);
    const int Index = Along < Leg[0] ? 0 : Along < Leg[0] + Leg[1] ? 1 : 2;
    const double Into = Along - (Index == 0 ? 0 : Index == 1 ? Leg[0] : Leg[0] + Leg[1]);
    ExpectOnLeg(N, P[Index], P[(Index + 1) % 3], Into, 40);
    // Altitude linear along each leg.
    const double Altitudes[] = {35, 41, 38, 35};
    const double Expected =
        Altitudes[Index] + Into / Leg[Index] * (Altitudes[Index + 1] - Altitudes[Index]);
    EXPECT_NEAR(Fix(N).Alt, Expected, 0.05 + 1e-9) << N;
  }
}

TEST_F(RouteTest, WithoutLoopItStopsAtTheLastWaypointFacingAsTheLastLegEnds) {
  const TPoint A{10, 20}, B{10.01, 20.02}, C{10.03, 20.01};
  Play(
      "waypoints = [[10, 20, 5], [10.01, 20.02, 6], [10.03, 20.01, 7.25]]\nspeed_knots = 50\n"
      "loop = false\n");
  const double Total = HaversineM(A, B) + HaversineM(B, C);
  // The first message whose travelled distance reaches the end of the route.
  const uint64_t Arrival = static_cast<uint64_t>(std::ceil(Total / (50 * Knot)));
  ExpectOnLeg(Arrival - 1, B, C, 50 * Knot * (Arrival - 1) - HaversineM(A, B), 50);
  for (uint64_t N : {Arrival, Arrival + 1, Arrival + 1000}) {
    const TReadFix Read = Fix(N);
    EXPECT_NEAR(Read.Lat, C.Lat, 1e-6);
    EXPECT_NEAR(Read.Lon, C.Lon, 1e-6);
    EXPECT_EQ(Read.Alt, 7.3);  // 7.25 rounded as printf rounds it
    EXPECT_EQ(Read.Speed, 0);
    // After stopping, the course stays the last leg's arrival bearing, which is the bearing from C
    // back to B turned by 180 degrees.
    EXPECT_NEAR(Read.Course, std::fmod(BearingDeg(C, B) + 180, 360), 0.05);
  }
}

TEST_F(RouteTest, ASingleWaypointOrNoSpeedStandsStill) {
  // With one waypoint the speed of 20 knots has no effect. -33.5 and -70.25 print as 3330.00000,S
  // and 07015.00000,W. Satellites, HDOP, altitude and geoid separation appear as 04, 2.00, -0012.5
  // and 0025.5.
  Play(
      "waypoints = [[-33.5, -70.25, -12.5]]\nspeed_knots = 20\nsatellites = 4\nhdop = 2\n"
      "geoid_separation_m = 25.5\n");
  const std::pair<uint64_t, const char*> Times[] = {
      {0, "090000.000"}, {1, "090001.000"}, {500, "090820.000"}};
  for (const auto& [N, Time] : Times) {
    const std::string Bytes = Player->Message(N, 0ms).Bytes;
    EXPECT_EQ(Bytes.substr(0, Bytes.find('*')),
              "$GPGGA," + std::string(Time) +
                  ",3330.00000,S,07015.00000,W,1,04,2.00,-0012.5,M,0025.5,M,,");
    const TReadFix Read = Fix(N);
    EXPECT_EQ(Read.Speed, 0);
    EXPECT_EQ(Read.Course, 0);
  }
  const TPoint A{1, 1}, B{1.1, 1.2};
  // Without speed_knots the route stands at its first waypoint with speed 0. It still faces the
  // bearing toward the second waypoint.
  Play("waypoints = [[1, 1], [1.1, 1.2]]\n");
  for (uint64_t N : {0, 7}) ExpectOnLeg(N, A, B, 0, 0);
}

TEST_F(RouteTest, RoundingNeverShowsSixtyMinutesOrAFullCircle) {
  // 0.9999999999 degrees is 59.99999999 minutes: it must read 0100.00000.
  Play("waypoints = [[0.9999999999, -0.9999999999]]\n");
  const std::string Bytes = Player->Message(0, 0ms).Bytes;
  EXPECT_NE(Bytes.find(",0100.00000,N,00100.00000,W,"), std::string::npos) << Bytes;
  // A course just short of north reads 000.0, not 360.0.
  Play("waypoints = [[0, 0], [10, -0.0001]]\nspeed_knots = 1\n");
  EXPECT_NE(Player->Message(0, 0ms).Bytes.find(",001.0,000.0,"), std::string::npos);
}

}  // namespace
