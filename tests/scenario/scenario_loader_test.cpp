/*
 * Checks that ParseScenarioText and LoadScenarioFile turn TOML text into a TScenario, or refuse it
 * with one line of the form "file:LINE:COLUMN: message" naming what is wrong. A table of refused
 * inputs covers unknown keys, wrong types, values out of range, tables that do not fit the chosen
 * source, the route's output and line, and text that is not TOML or not UTF-8. The remaining tests
 * pin down defaults and values taken as written, the line-overload refusal that a loaded scenario
 * carries, checksums added to pairs, replay logs found beside their scenario, and that every
 * example in GNSS_EXAMPLES_DIR loads.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "scenario/scenario.h"

namespace {

using namespace std::chrono_literals;

// One refused input: What labels failures, and Place and Message are joined into the expected
// error prefix. Only a prefix is compared, so Message may give just the start of a long message,
// and an empty Message checks the place alone.
struct TErrorCase {
  const char* What;
  std::string Text;
  std::string Place;    // "LINE:COLUMN", or "" where no place is given
  std::string Message;  // the start of what is wrong
};

std::string PairsText(size_t Count) {
  std::string Text = "[stream]\nsource = \"pairs\"\n";
  for (size_t Index = 0; Index < Count; ++Index) Text += "[[pairs]]\nsentences = [\"$GPTXT,1\"]\n";
  return Text;
}

// Runs every case through ParseScenarioText under the name "scenario.toml". Each must fail, start
// with its expected place and message, and keep the whole error on one line.
TEST(ScenarioLoaderTest, EveryMistakeIsRefusedWithItsPlace) {
  const std::string Route = "[stream]\nsource = \"route\"\n[route]\n";
  const std::string RouteAt00 = Route + "waypoints = [[0, 0]]\n";
  // Columns point at the offending value, or at column 1 when a key or table header is itself at
  // fault. In "interval_ms = 49" the value begins after 14 characters, giving 2:15, while a
  // missing key such as kind is reported at its table's header. The antipodal check also covers
  // the leg from the last waypoint back to the first, reported as waypoints 3 and 1, because a
  // route loops when loop is not given.
  const TErrorCase Cases[] = {
      // Unknown keys, at every level.
      {"a top-level typo", "nmae = \"x\"", "1:1", "unknown key \"nmae\""},
      {"a typo in [stream]", "[stream]\nintervall_ms = 500", "2:1",
       "unknown key \"intervall_ms\" in [stream]"},
      {"a typo in [route]", Route + "waypoints = [[0, 0]]\nspeed = 3", "5:1",
       "unknown key \"speed\" in [route]"},
      {"a typo in [[pairs]]", "[stream]\nsource = \"pairs\"\n[[pairs]]\nsentence = [\"$A\"]", "4:1",
       "unknown key \"sentence\" in [[pairs]] 1"},
      {"a typo in [[faults]]",
       "[[faults]]\nkind = \"silence\"\n\n[[faults]]\nkind = \"no-fix\"\nfrom = 3", "6:1",
       "unknown key \"from\" in [[faults]] 2"},
      {"a typo in [replay]",
       "[stream]\nsource = \"replay\"\n[replay]\nfile = \"x\"\nlooping = true", "5:1",
       "unknown key \"looping\" in [replay]"},
      {"a key in [replies] that is no query", "[replies]\ndelay = 5", "2:1",
       "unknown key \"delay\" in [replies]"},
      {"an unknown key in an inline table", "stream = { source = \"recorded\", speed = 1 }", "1:33",
       "unknown key \"speed\" in [stream]"},
      // Wrong types.
      {"name as a number", "name = 5", "1:8", "name must be a string, not an integer"},
      {"stream as a value", "stream = \"route\"", "1:10", "stream must be a table, not a string"},
      {"interval_ms as text", "[stream]\ninterval_ms = \"500\"", "2:15",
       "[stream] interval_ms must be an integer, not a string"},
      {"interval_ms with a fraction", "[stream]\ninterval_ms = 500.0", "2:15",
       "[stream] interval_ms must be an integer, not a floating-point number"},
      {"loop as text", "[stream]\nsource = \"replay\"\n[replay]\nfile = \"x\"\nloop = \"yes\"",
       "5:8", "[replay] loop must be true or false, not a string"},
      {"pairs as a plain array", "pairs = [1]\n[stream]\nsource = \"pairs\"", "1:9",
       "pairs must be an array of tables"},
      {"a reply as a number", "[replies]\n\"$PTNLQBA\" = 1", "2:14",
       "[replies] \"$PTNLQBA\" must be a string"},
      {"a waypoint as a number", Route + "waypoints = [5]", "4:14",
       "[route] waypoint 1 must be an array"},
      {"a latitude as text", Route + "waypoints = [[\"N\", 0]]", "4:15",
       "[route] waypoint 1 latitude must be a number, not a string"},
      // Values out of range or unknown.
      {"interval_ms too short", "[stream]\ninterval_ms = 49", "2:15",
       "[stream] interval_ms must be 50 to 60000, not 49"},
      {"interval_ms too long", "[stream]\ninterval_ms = 60001", "2:15",
       "[stream] interval_ms must be 50 to 60000, not 60001"},
      {"an unknown source", "[stream]\nsource = \"gps\"", "2:10",
       "[stream] source must be \"recorded\", \"pairs\", \"replay\" or \"route\", not \"gps\""},
      {"an unknown order", "[stream]\norder = \"shuffled\"", "2:9",
       "[stream] order must be \"random\" or \"sequence\""},
      {"an order for a route",
       "[stream]\nsource = \"route\"\norder = \"sequence\"\n[route]\nwaypoints = [[0, 0]]", "3:9",
       "[stream] order applies to the sources \"recorded\" and \"pairs\" only"},
      {"an empty name", "name = \"\"", "1:8", "name must not be empty"},
      {"a name of two lines", "name = \"a\\nb\"", "1:8", "name must be one line"},
      {"a latitude past the pole", Route + "waypoints = [[0, 0], [90.5, 0]]", "4:23",
       "[route] waypoint 2 latitude must be -90 to 90, not 90.5"},
      {"a longitude past the date line", Route + "waypoints = [[0, -180.01]]", "4:18",
       "[route] waypoint 1 longitude must be -180 to 180, not -180.01"},
      {"a waypoint of four numbers", Route + "waypoints = [[0, 0, 0, 0]]", "4:14",
       "[route] waypoint 1 must be [lat_deg, lon_deg, alt_m]"},
      {"no waypoints", Route + "waypoints = []", "4:13",
       "[route] waypoints must hold at least one"},
      {"a route without waypoints", Route + "speed_knots = 3", "3:1", "[route] needs waypoints"},
      {"a speed too high", Route + "waypoints = [[0, 0]]\nspeed_knots = 1000", "5:15",
       "[route] speed_knots must be 0 to 999.9, not 1000"},
      {"a negative speed", Route + "waypoints = [[0, 0]]\nspeed_knots = -1", "5:15",
       "[route] speed_knots must be 0 to 999.9"},
      {"100 satellites", Route + "waypoints = [[0, 0]]\nsatellites = 100", "5:14",
       "[route] satellites must be 0 to 99, not 100"},
      {"a negative HDOP", Route + "waypoints = [[0, 0]]\nhdop = -0.1", "5:8",
       "[route] hdop must be 0 to 99.99"},
      {"a start time that is no time", Route + "waypoints = [[0, 0]]\nstart_time = \"today\"",
       "5:14", "[route] start_time must be \"now\" or an RFC 3339 UTC time"},
      {"a start time in another zone",
       Route + "waypoints = [[0, 0]]\nstart_time = \"2026-12-15T09:00:00+01:00\"", "5:14",
       "[route] start_time must be \"now\" or an RFC 3339 UTC time"},
      {"a TOML date-time in another zone",
       Route + "waypoints = [[0, 0]]\nstart_time = 2026-12-15T09:00:00+01:00", "5:14",
       "[route] start_time must be in UTC"},
      {"antipodal waypoints", Route + "waypoints = [[10, 20], [-10, -160]]", "4:24",
       "[route] waypoints 1 and 2 are (nearly) antipodal"},
      {"antipodal through the loop's last leg",
       Route + "waypoints = [[10, 20], [0, 0], [-10, -160]]", "4:14",
       "[route] waypoints 3 and 1 are (nearly) antipodal"},
      {"a fault of an unknown kind", "[[faults]]\nkind = \"noise\"", "2:8",
       "[[faults]] 1 kind must be \"silence\", \"no-fix\", \"bad-checksum\" or \"no-replies\""},
      {"a fault without kind", "[[faults]]\nfrom_s = 1", "1:1", "[[faults]] 1 needs kind"},
      {"a fault before the connect", "[[faults]]\nkind = \"silence\"\nfrom_s = -1", "3:10",
       "[[faults]] 1 from_s must be 0 to"},
      {"a fault lasting no time", "[[faults]]\nkind = \"silence\"\nfor_s = 0", "3:9",
       "[[faults]] 1 for_s must be 0.001 to"},
      {"a reply delay too long", "[replies]\ndelay_ms = 10001", "2:12",
       "[replies] delay_ms must be 0 to 10000, not 10001"},
      {"a query with a star", "[replies]\n\"$PTNLQBA*4B\" = \"$PTNLRBA\"", "2:1",
       "[replies] query \"$PTNLQBA*4B\" must be printable ASCII without blanks or \"*\""},
      {"a query with a trailing blank", "[replies]\n\"$PTNLQBA \" = \"$PTNLRBA\"", "2:1",
       "[replies] query"},
      {"a reply that is no sentence", "[replies]\n\"$PTNLQBA\" = \"PTNLRBA,1\"", "2:14",
       "[replies] \"$PTNLQBA\": a sentence starts with \"$\" or \"!\""},
      // The sources and their tables.
      {"pairs without [[pairs]]", "[stream]\nsource = \"pairs\"", "2:10",
       "[stream] source \"pairs\" needs at least one [[pairs]] table"},
      {"[[pairs]] for the recorded fixes", "[[pairs]]\nsentences = [\"$A\"]", "1:1",
       "[[pairs]] is given, but [stream] source is \"recorded\", not \"pairs\""},
      {"[route] for pairs", PairsText(1) + "[route]\nwaypoints = [[0, 0]]", "5:1",
       "[route] is given, but [stream] source is \"pairs\", not \"route\""},
      {"an order for a replay", "[stream]\nsource = \"replay\"\norder = \"random\"", "3:9",
       "[stream] order applies to the sources \"recorded\" and \"pairs\" only"},
      {"replay without [replay]", "[stream]\nsource = \"replay\"", "2:10",
       "[stream] source \"replay\" needs a [replay] table"},
      {"[replay] without file", "[stream]\nsource = \"replay\"\n[replay]\nloop = false", "3:1",
       "[replay] needs file"},
      {"a replay log that is not there",
       "[stream]\nsource = \"replay\"\n[replay]\nfile = \"no-such.nmea\"", "4:8",
       "[replay] file: no-such.nmea: no such file"},
      {"a pair without sentences", "[stream]\nsource = \"pairs\"\n[[pairs]]\nsentences = []",
       "4:13", "[[pairs]] 1 sentences must hold at least one sentence"},
      {"a pair sentence without $",
       "[stream]\nsource = \"pairs\"\n[[pairs]]\nsentences = [\"$A\", \"GPGGA\"]", "4:20",
       "[[pairs]] 1 sentence 2: a sentence starts with \"$\" or \"!\" (at byte 1)"},
      {"a pair sentence with a control character",
       "[stream]\nsource = \"pairs\"\n[[pairs]]\nsentences = [\"$GP\\u0007\"]", "4:14",
       "[[pairs]] 1 sentence 1: a sentence is printable ASCII (bytes 32 to 126) (at byte 4)"},
      {"a pair sentence too long",
       "[stream]\nsource = \"pairs\"\n[[pairs]]\nsentences = [\"$" + std::string(200, 'A') + "\"]",
       "4:14", "[[pairs]] 1 sentence 1: a sentence is at most 200 bytes long"},
      {"4097 pairs", PairsText(4097), std::to_string(3 + 2 * 4096) + ":1",
       "at most 4096 pairs are allowed"},
      // The route's output and the line.
      {"[output] for pairs", PairsText(1) + "[output]\nsentences = [\"GGA\"]", "5:1",
       "[output] is given, but [stream] source is \"pairs\", not \"route\""},
      {"a typo in [output]", RouteAt00 + "[output]\nsentence = [\"GGA\"]", "6:1",
       "unknown key \"sentence\" in [output]"},
      {"sentences as a string", RouteAt00 + "[output]\nsentences = \"GGA\"", "6:13",
       "[output] sentences must be an array of strings, not a string"},
      {"no sentences", RouteAt00 + "[output]\nsentences = []", "6:13",
       "[output] sentences must hold at least one sentence"},
      {"an unknown sentence", RouteAt00 + "[output]\nsentences = [\"GGA\", \"GGX\"]", "6:21",
       "[output] sentence must be GGA, RMC, GLL, GNS, GSA, GSV, VTG, ZDA, GST or HDT, not \"GGX\""},
      {"a sentence in lower case", RouteAt00 + "[output]\nsentences = [\"gga\"]", "6:14",
       "[output] sentence must be GGA, RMC"},
      {"a sentence twice", RouteAt00 + "[output]\nsentences = [\"GGA\", \"RMC\", \"GGA\"]", "6:28",
       "[output] sentences: GGA is given twice"},
      {"GSV without a sky", RouteAt00 + "[output]\nsentences = [\"GGA\", \"GSV\"]", "6:21",
       "[output] sentences: GSV needs satellites, and the scenario has no [sky] table"},
      {"GSA without a sky", RouteAt00 + "[output]\nsentences = [\"GSA\"]", "6:14",
       "[output] sentences: GSA needs satellites"},
      {"an unknown talker", RouteAt00 + "[output]\ntalker = \"GL\"", "6:10",
       "[output] talker must be \"GP\" or \"GN\", not \"GL\""},
      {"an unknown version", RouteAt00 + "[output]\nnmea = \"4.1\"", "6:8",
       "[output] nmea must be \"2.3\", \"3.0\", \"4.10\" or \"4.11\", not \"4.1\""},
      {"a version as a number", RouteAt00 + "[output]\nnmea = 4.10", "6:8",
       "[output] nmea must be a string: \"2.3\", \"3.0\", \"4.10\" or \"4.11\", not a "
       "floating-point number"},
      {"every as a number", RouteAt00 + "[output]\nevery = 5", "6:9",
       "[output] every must be a table such as { GSV = 5 }, not an integer"},
      {"every for a sentence not sent", RouteAt00 + "[output]\nevery = { GLL = 5 }", "6:11",
       "[output] every: GLL is not among the [output] sentences"},
      {"every for no sentence", RouteAt00 + "[output]\nevery = { XYZ = 5 }", "6:11",
       "unknown key \"XYZ\" in [output] every"},
      {"every 0", RouteAt00 + "[output]\nevery = { GGA = 0 }", "6:17",
       "[output] every GGA must be 1 to 3600, not 0"},
      {"every as text", RouteAt00 + "[output]\nevery = { RMC = \"5\" }", "6:17",
       "[output] every RMC must be an integer, not a string"},
      {"an unknown baud rate", "[line]\nbaud = 1200", "2:8",
       "[line] baud must be 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600, "
       "not 1200"},
      {"baud as text", "[line]\nbaud = \"9600\"", "2:8",
       "[line] baud must be an integer, not a string"},
      {"a typo in [line]", "[line]\nbaudrate = 9600", "2:1", "unknown key \"baudrate\" in [line]"},
      // Text that is not TOML, or not UTF-8.
      {"a value missing", "name =", "1:7", ""},
      {"a header not closed", "[stream\nsource = \"route\"", "1:8", ""},
      {"a key given twice", "name = \"a\"\nname = \"b\"", "2:8", ""},
      {"a non-ASCII letter in a table name", "[stream\xD2\x98]", "1:8", ""},
      {"a quoted key holding a line break", "\"a\\nb\" = 1", "1:1", "unknown key \"a\\nb\""},
      {"not UTF-8", "name = \"caf\xE9\"", "1:12", "not UTF-8 text"},
      {"not UTF-8 on a later line", "# \xC3\xA9t\xC3\xA9\n# \xC3\xA9\xC3", "2:4", "not UTF-8 text"},
  };
  for (const TErrorCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TScenarioLoad Load = ParseScenarioText(Case.Text, "scenario.toml");
    EXPECT_FALSE(Load);
    // With a place the prefix reads, for example, "scenario.toml:2:15: [stream] interval_ms must
    // be 50 to 60000, not 49". With no place, the place and its colon are left out, giving
    // "scenario.toml: " before the message.
    const std::string Expected =
        "scenario.toml:" + (Case.Place.empty() ? "" : Case.Place + ":") + " " + Case.Message;
    // Only the first Expected.size() characters of the error are compared, so tails such as the
    // limit after "from_s must be 0 to" are not pinned; the full error is printed when the check
    // fails.
    EXPECT_EQ(Load.Error.substr(0, Expected.size()), Expected) << Load.Error;
    // Every error must be a single line, including the one for the quoted key "a\nb", which the
    // expected message shows escaped rather than broken.
    EXPECT_EQ(Load.Error.find('\n'), std::string::npos) << "one line";
  }
}

// File-level refusals carry the path but no line or column.
TEST(ScenarioLoaderTest, TheFileItselfMustBeThereSmallAndText) {
  const std::filesystem::path Missing =
      std::filesystem::temp_directory_path() / "no-such-scenario.toml";
  // A missing path is reported as the path followed by ": no such file".
  EXPECT_EQ(LoadScenarioFile(Missing).Error, Missing.string() + ": no such file");
  EXPECT_EQ(LoadScenarioFile(std::filesystem::temp_directory_path()).Error,
            std::filesystem::temp_directory_path().string() + ": is a folder, not a file");
  // The doubling starts at 10 bytes and stops at the first size above 16 MiB, which is 10 × 2^21 =
  // 20,971,520 bytes. The text is all comments, so it could only be refused for its size, and
  // ParseScenarioText applies that limit itself rather than leaving it to LoadScenarioFile.
  std::string Big = "# padding\n";
  while (Big.size() <= 16u * 1024u * 1024u) Big += Big;
  EXPECT_EQ(ParseScenarioText(Big, "big.toml").Error, "big.toml: larger than 16 MiB");
}

// Empty text is a valid scenario. It is named after its file without the folder, keeping the
// extension, and acts as the recorded receiver in random order with no interval, replies, reply
// delay or faults.
TEST(ScenarioLoaderTest, TheEmptyFileIsTheRecordedReceiverNamedAfterItsFile) {
  const TScenarioLoad Load = ParseScenarioText("", "folder/quiet.toml");
  ASSERT_TRUE(Load) << Load.Error;
  const TScenario& Scenario = *Load.Scenario;
  EXPECT_EQ(Scenario.Name, "quiet.toml");
  ASSERT_TRUE(std::holds_alternative<TRecordedStream>(Scenario.Stream));
  EXPECT_EQ(std::get<TRecordedStream>(Scenario.Stream).Order, TStreamOrder::Random);
  // No interval means the recorded beat is kept; the player tests check that GridInterval is then
  // empty.
  EXPECT_FALSE(Scenario.Interval.has_value());
  EXPECT_TRUE(Scenario.Replies.empty());
  EXPECT_EQ(Scenario.ReplyDelay, 0ms);
  EXPECT_TRUE(Scenario.Faults.empty());
}

TEST(ScenarioLoaderTest, RouteDefaultsAndValuesAreTakenAsWritten) {
  // The first waypoint gives an altitude of 30 m and the second gives only latitude and longitude,
  // so the second one's altitude defaults to 0.
  const TScenarioLoad Defaults = ParseScenarioText(
      "[stream]\nsource = \"route\"\n[route]\nwaypoints = [[1.5, -2, 30], [1, 2]]\n", "r.toml");
  ASSERT_TRUE(Defaults) << Defaults.Error;
  const TRoute& Route = std::get<TRouteStream>(Defaults.Scenario->Stream).Route;
  ASSERT_EQ(Route.Waypoints.size(), 2u);
  EXPECT_EQ(Route.Waypoints[0].LatitudeDeg, 1.5);
  EXPECT_EQ(Route.Waypoints[0].LongitudeDeg, -2);
  EXPECT_EQ(Route.Waypoints[0].AltitudeM, 30);
  EXPECT_EQ(Route.Waypoints[1].AltitudeM, 0);
  // These are the route defaults when only waypoints are given: standing still, no start time,
  // looping, 12 satellites, HDOP 0.7 and a geoid separation of -34.2 m.
  EXPECT_EQ(Route.SpeedKnots, 0);
  EXPECT_FALSE(Route.StartTime.has_value());
  EXPECT_TRUE(Route.Loop);
  EXPECT_EQ(Route.Satellites, 12);
  EXPECT_EQ(Route.Hdop, 0.7);
  EXPECT_EQ(Route.GeoidSeparationM, -34.2);

  // Each value sits at an edge of its range: 999.9 knots and HDOP 99.99 at the top, 0 satellites
  // at the bottom. All must be accepted as written. start_time here is a native TOML date-time
  // rather than a string.
  const TScenarioLoad Set = ParseScenarioText(
      "[stream]\nsource = \"route\"\ninterval_ms = 250\n[route]\nwaypoints = [[0, 0]]\n"
      "speed_knots = 999.9\nstart_time = 2026-12-15T09:00:00.250Z\nloop = false\n"
      "satellites = 0\nhdop = 99.99\ngeoid_separation_m = 12\n"
      "[[faults]]\nkind = \"bad-checksum\"\nfrom_s = 1.5\nfor_s = 0.25\n",
      "r.toml");
  ASSERT_TRUE(Set) << Set.Error;
  const TRoute& Other = std::get<TRouteStream>(Set.Scenario->Stream).Route;
  EXPECT_EQ(Set.Scenario->Interval, 250ms);
  EXPECT_EQ(Other.SpeedKnots, 999.9);
  // Comparing with ParseRfc3339Utc of the same instant written as a string shows that both ways of
  // writing start_time give one time point, milliseconds included.
  EXPECT_EQ(Other.StartTime, ParseRfc3339Utc("2026-12-15T09:00:00.250Z"));
  EXPECT_FALSE(Other.Loop);
  EXPECT_EQ(Other.Satellites, 0);
  EXPECT_EQ(Other.Hdop, 99.99);
  EXPECT_EQ(Other.GeoidSeparationM, 12);
  ASSERT_EQ(Set.Scenario->Faults.size(), 1u);
  EXPECT_EQ(Set.Scenario->Faults[0].Kind, TFaultKind::BadChecksum);
  // Fault times are written in seconds and kept as milliseconds: from_s 1.5 becomes 1500 ms and
  // for_s 0.25 becomes 250 ms.
  EXPECT_EQ(Set.Scenario->Faults[0].From, 1500ms);
  EXPECT_EQ(Set.Scenario->Faults[0].For, 250ms);
}

TEST(ScenarioLoaderTest, OutputAndLineAreTakenAsWritten) {
  const std::string Route = "[stream]\nsource = \"route\"\n[route]\nwaypoints = [[0, 0]]\n";
  const TScenarioLoad Defaults = ParseScenarioText(Route, "r.toml");
  ASSERT_TRUE(Defaults) << Defaults.Error;
  // Without an [output] table, Output stays empty rather than being filled with defaults, and the
  // line falls back to 19200 baud.
  EXPECT_FALSE(Defaults.Scenario->Output.has_value()) << "the default output";
  EXPECT_EQ(Defaults.Scenario->Line.Baud, 19200);

  const TScenarioLoad Set = ParseScenarioText(
      Route +
          "[output]\nsentences = [\"ZDA\", \"GGA\", \"HDT\", \"GST\"]\ntalker = \"GN\"\n"
          "nmea = \"4.10\"\nevery = { ZDA = 10, GST = 3600 }\n[line]\nbaud = 921600\n",
      "r.toml");
  ASSERT_TRUE(Set) << Set.Error;
  ASSERT_TRUE(Set.Scenario->Output.has_value());
  const TOutputFormat& Output = *Set.Scenario->Output;
  // Sentences keep the order they are written in, ZDA first, not a fixed order.
  EXPECT_EQ(Output.Sentences, (std::vector<TSentenceKind>{TSentenceKind::Zda, TSentenceKind::Gga,
                                                          TSentenceKind::Hdt, TSentenceKind::Gst}));
  EXPECT_EQ(Output.Talker, TTalker::Gn);
  EXPECT_EQ(Output.Version, TNmeaVersion::V4_10);
  // Every holds one count per TSentenceKind, with 1 wherever no entry is given. The 10 at index 7
  // and the 3600 at index 8 are ZDA and GST, matching the order of the list in the sentence error
  // above. 3600 is the largest count allowed.
  const std::array<uint32_t, SentenceKindCount> Every = {1, 1, 1, 1, 1, 1, 1, 10, 3600, 1};
  EXPECT_EQ(Output.Every, Every);
  EXPECT_EQ(Set.Scenario->Line.Baud, 921600);

  // An [output] that gives only nmea still gets the sentence list of a default-constructed
  // TOutputFormat.
  const TScenarioLoad Only = ParseScenarioText(Route + "[output]\nnmea = \"3.0\"\n", "r.toml");
  ASSERT_TRUE(Only) << Only.Error;
  EXPECT_EQ(Only.Scenario->Output->Sentences, TOutputFormat{}.Sentences) << "GGA and RMC";
  EXPECT_EQ(Only.Scenario->Output->Version, TNmeaVersion::V3_0);

  // [line] is accepted for a pairs source, while [output] is refused for any source but route.
  const TScenarioLoad Pairs = ParseScenarioText(PairsText(1) + "[line]\nbaud = 4800\n", "p.toml");
  ASSERT_TRUE(Pairs) << Pairs.Error;
  EXPECT_EQ(Pairs.Scenario->Line.Baud, 4800) << "any source has a line";
}

TEST(ScenarioLoaderTest, AnOutputThatFitsItsLineIsTaken) {
  const std::string Route = "[stream]\nsource = \"route\"\n";
  // Each text must load with no LineOverload. A line carries a tenth of its baud in bytes a
  // second, as the refusals below show (1920 at 19200). So 10 × 155 = 1550 fits in 1920, 20 × 155
  // = 3100 fits in 3840 at 38400, 155 fits in 480 at 4800, and the every case needs 1620 + 148 =
  // 1768 of 1920.
  const std::string Cases[] = {
      // 155 bytes at most a message.
      "interval_ms = 100\n[route]\nwaypoints = [[0, 0]]\n",
      "interval_ms = 50\n[route]\nwaypoints = [[0, 0]]\n[line]\nbaud = 38400\n",
      "interval_ms = 1000\n[route]\nwaypoints = [[0, 0]]\n[line]\nbaud = 4800\n",
      // 20 GGA (1620 bytes) and 2 RMC (148) a second.
      "interval_ms = 50\n[route]\nwaypoints = [[0, 0]]\n[output]\nevery = { RMC = 10 }\n",
      // Every sentence without satellites, once a second, at the slowest rate.
      "[route]\nwaypoints = [[0, 0]]\n[output]\n"
      "sentences = [\"GGA\", \"RMC\", \"GLL\", \"GNS\", \"VTG\", \"ZDA\", \"GST\", \"HDT\"]\n"
      "[line]\nbaud = 4800\n",
  };
  for (const std::string& Case : Cases) {
    const TScenarioLoad Load = ParseScenarioText(Route + Case, "r.toml");
    ASSERT_TRUE(Load) << Case << "\n" << Load.Error;
    EXPECT_EQ(Load.Scenario->LineOverload, std::nullopt) << Case;
  }
}

// Loaded, since a network endpoint has no such limit; the refusal is kept,
// with its place, for a run that plays it on a line.
TEST(ScenarioLoaderTest, AnOutputTooFastForItsLineCarriesItsRefusal) {
  // Refusal is the whole expected text, file and place included, because the scenario still loads
  // and only carries it.
  struct TCase {
    std::string Text;
    std::string Refusal;
  };
  // GGA and RMC are at most 81 and 74 bytes long.
  const TCase Cases[] = {
      {"[stream]\nsource = \"route\"\ninterval_ms = 50\n[route]\nwaypoints = [[0, 0]]",
       "r.toml:3:15: [stream] interval_ms 50: the output needs up to 3100 bytes a second, more "
       "than the 1920 bytes a second of the line at 19200 baud"},
      {"[stream]\nsource = \"route\"\ninterval_ms = 250\n[route]\nwaypoints = [[0, 0]]\n"
       "[line]\nbaud = 4800",
       "r.toml:3:15: [stream] interval_ms 250: the output needs up to 620 bytes a second, more "
       "than the 480 bytes a second of the line at 4800 baud"},
  };
  // At 50 ms there are 20 messages of 81 + 74 = 155 bytes a second, 3100 bytes against 1920. At
  // 250 ms there are 4, 620 bytes against 480. In both cases the place 3:15 is the interval_ms
  // value.
  for (const TCase& Case : Cases) {
    const TScenarioLoad Load = ParseScenarioText(Case.Text, "r.toml");
    ASSERT_TRUE(Load) << Load.Error;
    EXPECT_EQ(Load.Scenario->LineOverload, Case.Refusal);
  }
}

TEST(ScenarioLoaderTest, PairsGetTheirChecksumsUnlessWrittenWithOne) {
  const TScenarioLoad Load = ParseScenarioText(
      "[stream]\nsource = \"pairs\"\norder = \"sequence\"\n"
      "[[pairs]]\nsentences = [\"$PTNLRBA,1,1,0\", \"$PTNLRBA,1,1,0*00\"]\n"
      "[[pairs]]\nsentences = [\"!AB\"]\n",
      "p.toml");
  ASSERT_TRUE(Load) << Load.Error;
  const TPairsStream& Pairs = std::get<TPairsStream>(Load.Scenario->Stream);
  EXPECT_EQ(Pairs.Order, TStreamOrder::Sequence);
  // A sentence without "*" gets its checksum and "\r\n", one already written with "*00" keeps it
  // unchanged, and a pair's sentences are joined into a single message. "!AB" gets 03, the
  // exclusive-or of 'A' (0x41) and 'B' (0x42).
  EXPECT_EQ(Pairs.Messages,
            (std::vector<std::string>{"$PTNLRBA,1,1,0*4B\r\n$PTNLRBA,1,1,0*00\r\n", "!AB*03\r\n"}));
  // 4096 is the largest count accepted; the error table refuses 4097.
  EXPECT_TRUE(ParseScenarioText(PairsText(4096), "p.toml")) << "4096 pairs are allowed";
}

// A temporary folder with a scenario and its log, removed at the end.
class ScenarioFolderTest : public ::testing::Test {
 protected:
  // The folder name carries the run's random seed and the test's name, so runs and tests do not
  // share one folder. logs/ exists for the relative log path used below.
  void SetUp() override {
    Folder =
        std::filesystem::temp_directory_path() /
        ("gnss-scenario-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder / "logs");
  }
  // remove_all takes the folder with everything written into it.
  void TearDown() override { std::filesystem::remove_all(Folder); }
  // Binary mode writes the bytes as given, so "\n" line ends reach the file unchanged.
  void Write(const std::filesystem::path& Name, const std::string& Text) {
    std::ofstream(Folder / Name, std::ios::binary) << Text;
  }
  std::filesystem::path Folder;
};

TEST_F(ScenarioFolderTest, AReplayLogIsFoundBesideTheScenarioAndNamedInItsErrors) {
  // The log path is relative and is resolved against the scenario's own folder, as the check of
  // Replay.File below shows.
  Write("s.toml", "[stream]\nsource = \"replay\"\n[replay]\nfile = \"logs/a.nmea\"\n");
  // Two GGA sentences with different times make two epochs; their *00 checksums are not refused at
  // load.
  Write("logs/a.nmea", "$GPGGA,120000.00*00\n$GPGGA,120001.00*00\n");
  const TScenarioLoad Load = LoadScenarioFile(Folder / "s.toml");
  ASSERT_TRUE(Load) << Load.Error;
  const TReplayStream& Replay = std::get<TReplayStream>(Load.Scenario->Stream);
  // loop defaults to true when [replay] leaves it out.
  EXPECT_TRUE(Replay.Loop);
  EXPECT_EQ(Replay.Epochs.size(), 2u);
  EXPECT_EQ(Replay.File, Folder / "logs/a.nmea");

  // The rewritten log has a blank second line and a third line without "$". The error names the
  // log, not the scenario, and its place 3:1 counts the blank line.
  Write("logs/a.nmea", "$GPGGA,120000.00*00\n\nGPGGA\n");
  EXPECT_EQ(LoadScenarioFile(Folder / "s.toml").Error,
            (Folder / "logs/a.nmea").string() + ":3:1: a sentence starts with \"$\" or \"!\"");
}

TEST(ScenarioExamplesTest, EveryExampleLoads) {
  int Loaded = 0;
  // Loads each .toml file in the folder through LoadScenarioFile, the same path a user's scenario
  // takes; other files are skipped.
  for (const auto& Entry : std::filesystem::directory_iterator(GNSS_EXAMPLES_DIR)) {
    if (Entry.path().extension() != ".toml") continue;
    SCOPED_TRACE(Entry.path().string());
    const TScenarioLoad Load = LoadScenarioFile(Entry.path());
    EXPECT_TRUE(Load) << Load.Error;
    ++Loaded;
  }
  // Requiring at least four loads stops an empty or wrong folder from passing with nothing
  // checked.
  EXPECT_GE(Loaded, 4) << "a route, a lost fix, changed replies and a replay";
}

}  // namespace
