// Reads a scenario file with toml++ and turns it into a checked TScenario.
// Every problem ends the reading at once with the place it was found.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

#include <toml++/toml.h>

#include "scenario/almanac_reader.h"
#include "scenario/nmea_sentence.h"
#include "scenario/replay_log.h"
#include "scenario/scenario.h"
#include "scenario/text_file.h"

namespace {

using std::chrono::milliseconds;

// Thrown by Fail: the start of the offending node's region and the message; ParseScenarioText adds
// the file name and place, and LineOverloadOf catches it to keep it instead.
struct TLoadError {
  toml::source_position At;
  std::string What;
};

// An error whose message is complete already (a replay log's own).
struct TCompleteError {
  // Passed to the caller unchanged, since it already names its own file and place.
  std::string Message;
};

[[noreturn]] void Fail(const toml::source_region& Where, std::string What) {
  // Only the start of the region is kept; throwing means the first problem found ends the whole
  // load.
  throw TLoadError{Where.begin, std::move(What)};
}

std::string Quoted(std::string_view Text) {
  return "\"" + std::string(Text) + "\"";
}

std::string_view TypeName(toml::node_type Type) {
  switch (Type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

[[noreturn]] void FailType(const toml::node& Node, std::string_view Key, std::string_view Wanted) {
  // Gives messages such as "name must be a string, not an integer".
  Fail(Node.source(), std::string(Key) + " must be " + std::string(Wanted) + ", not " +
                          std::string(TypeName(Node.type())));
}

std::string NumberText(double Value) {
  char Text[40];
  // %g gives up to six significant digits: 999.9 prints as "999.9" and 100000000 as "1e+08".
  std::snprintf(Text, sizeof Text, "%g", Value);
  return Text;
}

// Unknown keys are refused, so that a typo cannot pass unnoticed.
void RequireKnownKeys(const toml::table& Table, std::string_view Where,
                      std::initializer_list<std::string_view> Known) {
  for (auto&& [Key, Node] : Table) {
    bool IsKnown = false;
    // A plain scan over the short list of allowed names for each key of the table.
    for (std::string_view Name : Known) IsKnown = IsKnown || Key.str() == Name;
    if (!IsKnown) {
      std::string What = "unknown key " + Quoted(Key.str());
      // The root table passes an empty Where, so its message has no " in ..." part.
      if (!Where.empty()) What += " in " + std::string(Where);
      Fail(Key.source(), What);
    }
  }
}

// Absent gives nullptr; a present value of another type is refused; Name is how messages call the
// key.
const toml::table* TableAt(const toml::table& Parent, std::string_view Key, std::string_view Name) {
  const toml::node* Node = Parent.get(Key);
  if (Node == nullptr) return nullptr;
  if (!Node->is_table()) FailType(*Node, Name, "a table");
  return Node->as_table();
}

std::optional<std::string> StringAt(const toml::table& Table, std::string_view Key,
                                    std::string_view Name) {
  const toml::node* Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_string()) FailType(*Node, Name, "a string");
  return Node->as_string()->get();
}

std::optional<bool> BooleanAt(const toml::table& Table, std::string_view Key,
                              std::string_view Name) {
  const toml::node* Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_boolean()) FailType(*Node, Name, "true or false");
  return Node->as_boolean()->get();
}

std::optional<int64_t> IntegerAt(const toml::table& Table, std::string_view Key,
                                 std::string_view Name, int64_t Lowest, int64_t Highest) {
  const toml::node* Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  if (!Node->is_integer()) FailType(*Node, Name, "an integer");
  const int64_t Value = Node->as_integer()->get();
  // Both bounds are inclusive.
  if (Value < Lowest || Value > Highest)
    Fail(Node->source(), std::string(Name) + " must be " + std::to_string(Lowest) + " to " +
                             std::to_string(Highest) + ", not " + std::to_string(Value));
  return Value;
}

// An integer or a floating-point number within [Lowest, Highest].
double NumberIn(const toml::node& Node, std::string_view Name, double Lowest, double Highest) {
  double Value = 0;
  if (Node.is_integer()) {
    Value = static_cast<double>(Node.as_integer()->get());
  } else if (Node.is_floating_point()) {
    Value = Node.as_floating_point()->get();
  } else {
    FailType(Node, Name, "a number");
  }
  // Written as a negated range test so that nan, which TOML allows as a float, fails too, as do
  // inf and -inf.
  if (!(Value >= Lowest && Value <= Highest))
    Fail(Node.source(), std::string(Name) + " must be " + NumberText(Lowest) + " to " +
                            NumberText(Highest) + ", not " + NumberText(Value));
  return Value;
}

std::optional<double> NumberAt(const toml::table& Table, std::string_view Key,
                               std::string_view Name, double Lowest, double Highest) {
  const toml::node* Node = Table.get(Key);
  if (Node == nullptr) return std::nullopt;
  return NumberIn(*Node, Name, Lowest, Highest);
}

// A written sentence, refused with the place of the string in the file.
std::string CheckedSentence(const toml::node& Node, std::string_view Name) {
  if (!Node.is_string()) FailType(Node, Name, "a string");
  const std::string& Sentence = Node.as_string()->get();
  // SentenceFault's offset counts from 0; the message counts bytes from 1.
  if (const std::optional<TSentenceFault> Fault = SentenceFault(Sentence))
    Fail(Node.source(), std::string(Name) + ": " + Fault->What + " (at byte " +
                            std::to_string(Fault->Offset + 1) + ")");
  return Sentence;
}

std::string CheckedName(const toml::table& Root) {
  // Looked up separately only to place errors; it is non-null whenever Name has a value.
  const toml::node* Node = Root.get("name");
  const std::optional<std::string> Name = StringAt(Root, "name", "name");
  if (!Name) return {};
  if (Name->empty()) Fail(Node->source(), "name must not be empty");
  if (Name->size() > 200) Fail(Node->source(), "name must be at most 200 bytes long");
  for (char Byte : *Name) {
    // Refuses tab, CR, LF and other control bytes, and DEL; bytes of 0x80 and up pass, so
    // multi-byte UTF-8 names are kept.
    if (static_cast<unsigned char>(Byte) < 0x20 || Byte == 0x7F)
      Fail(Node->source(), "name must be one line of text, without control characters");
  }
  return *Name;
}

std::vector<std::string> LoadPairs(const toml::node& Node) {
  // Checking for an array of tables here is what lets every element be read with as_table below.
  if (!Node.is_array_of_tables()) FailType(Node, "pairs", "an array of tables ([[pairs]])");
  const toml::array& Pairs = *Node.as_array();
  if (Pairs.empty()) Fail(Node.source(), "pairs must hold at least one pair");
  // The error points at the 4097th element, the first one over the limit.
  if (Pairs.size() > MaxPairs) Fail(Pairs[MaxPairs].source(), "at most 4096 pairs are allowed");
  std::vector<std::string> Messages;
  for (std::size_t Index = 0; Index < Pairs.size(); ++Index) {
    const toml::table& Pair = *Pairs[Index].as_table();
    // Pairs are numbered from 1 in messages, as are sentences below.
    const std::string Name = "[[pairs]] " + std::to_string(Index + 1);
    RequireKnownKeys(Pair, Name, {"sentences"});
    const toml::node* Sentences = Pair.get("sentences");
    if (Sentences == nullptr) Fail(Pair.source(), Name + " needs sentences = [\"...\", ...]");
    if (!Sentences->is_array()) FailType(*Sentences, Name + " sentences", "an array of strings");
    const toml::array& List = *Sentences->as_array();
    if (List.empty())
      Fail(Sentences->source(), Name + " sentences must hold at least one sentence");
    std::string Message;
    for (std::size_t At = 0; At < List.size(); ++At) {
      // The sentences of one pair are joined in file order into a single message.
      Message +=
          WireSentence(CheckedSentence(List[At], Name + " sentence " + std::to_string(At + 1)));
    }
    Messages.push_back(std::move(Message));
  }
  return Messages;
}

TReplayStream LoadReplay(const toml::table& Replay, const std::filesystem::path& ScenarioFile) {
  RequireKnownKeys(Replay, "[replay]", {"file", "loop"});
  TReplayStream Stream;
  const toml::node* FileNode = Replay.get("file");
  const std::optional<std::string> File = StringAt(Replay, "file", "[replay] file");
  // Without a file key, the error is placed at the [replay] table itself.
  if (!File) Fail(Replay.source(), "[replay] needs file = \"LOG\"");
  // FileNode is non-null here because File has a value.
  if (File->empty()) Fail(FileNode->source(), "[replay] file must not be empty");
  Stream.Loop = BooleanAt(Replay, "loop", "[replay] loop").value_or(true);
  // Building the path from a u8string makes the library read the bytes as UTF-8 whatever the
  // platform's narrow encoding is.
  const std::u8string FileText(File->begin(), File->end());
  // A relative name is resolved from the scenario's folder; an absolute name replaces the folder,
  // as operator/ does.
  Stream.File = ScenarioFile.parent_path() / std::filesystem::path(FileText);
  std::error_code Error;
  // The error_code overload turns an unreadable path into "not a regular file" instead of
  // throwing.
  if (!std::filesystem::is_regular_file(Stream.File, Error))
    Fail(FileNode->source(), "[replay] file: " + PathText(Stream.File) + ": no such file");
  TReplayLogRead Log = ReadReplayLog(Stream.File);
  // The log's own errors name the log and the place in it.
  if (!Log.Error.empty()) throw TCompleteError{std::move(Log.Error)};
  Stream.Epochs = std::move(Log.Epochs);
  return Stream;
}

TWaypoint CheckedWaypoint(const toml::node& Node, std::size_t Number) {
  const std::string Name = "[route] waypoint " + std::to_string(Number);
  if (!Node.is_array()) FailType(Node, Name, "an array [lat_deg, lon_deg, alt_m]");
  const toml::array& Fields = *Node.as_array();
  // Two or three elements are allowed; without the third, the altitude stays 0.
  if (Fields.size() < 2 || Fields.size() > 3)
    Fail(Node.source(), Name + " must be [lat_deg, lon_deg, alt_m] (or [lat_deg, lon_deg])");
  TWaypoint Point;
  Point.LatitudeDeg = NumberIn(Fields[0], Name + " latitude", -90, 90);
  Point.LongitudeDeg = NumberIn(Fields[1], Name + " longitude", -180, 180);
  if (Fields.size() == 3)
    Point.AltitudeM = NumberIn(Fields[2], Name + " altitude", -9999.9, 99999.9);
  return Point;
}

std::optional<TUtcTime> StartTime(const toml::table& Route) {
  const toml::node* Node = Route.get("start_time");
  if (Node == nullptr) return std::nullopt;
  constexpr std::string_view Wanted =
      "\"now\" or an RFC 3339 UTC time such as \"2026-12-15T09:00:00.000Z\"";
  if (Node->is_date_time()) {
    const toml::date_time& Time = Node->as_date_time()->get();
    // A local date-time without an offset, or one with a non-zero offset such as +01:00, is
    // refused.
    if (!Time.offset || Time.offset->minutes != 0)
      Fail(Node->source(), "[route] start_time must be in UTC (ending in Z)");
    const std::chrono::year_month_day Date{std::chrono::year(Time.date.year),
                                           std::chrono::month(Time.date.month),
                                           std::chrono::day(Time.date.day)};
    // Sub-millisecond digits are truncated: 123456789 ns becomes 123 ms.
    return TUtcTime(std::chrono::sys_days(Date)) + std::chrono::hours(Time.time.hour) +
           std::chrono::minutes(Time.time.minute) + std::chrono::seconds(Time.time.second) +
           milliseconds(Time.time.nanosecond / 1'000'000);
  }
  if (!Node->is_string()) FailType(*Node, "[route] start_time", Wanted);
  const std::string& Text = Node->as_string()->get();
  // "now" yields nothing, the same as leaving start_time out.
  if (Text == "now") return std::nullopt;
  const std::optional<TUtcTime> Time = ParseRfc3339Utc(Text);
  if (!Time) Fail(Node->source(), "[route] start_time must be " + std::string(Wanted));
  return Time;
}

TRouteStream LoadRoute(const toml::table& Table) {
  RequireKnownKeys(Table, "[route]",
                   {"waypoints", "speed_knots", "start_time", "loop", "satellites", "hdop",
                    "geoid_separation_m"});
  TRoute Route;
  const toml::node* Waypoints = Table.get("waypoints");
  if (Waypoints == nullptr)
    Fail(Table.source(), "[route] needs waypoints = [[lat_deg, lon_deg, alt_m], ...]");
  if (!Waypoints->is_array()) FailType(*Waypoints, "[route] waypoints", "an array of waypoints");
  const toml::array& List = *Waypoints->as_array();
  if (List.empty()) Fail(Waypoints->source(), "[route] waypoints must hold at least one waypoint");
  for (std::size_t Index = 0; Index < List.size(); ++Index)
    Route.Waypoints.push_back(CheckedWaypoint(List[Index], Index + 1));
  // Speed is accepted from 0 to 999.9 knots and defaults to 0, a route standing at its first
  // waypoint.
  Route.SpeedKnots = NumberAt(Table, "speed_knots", "[route] speed_knots", 0, 999.9).value_or(0);
  Route.StartTime = StartTime(Table);
  Route.Loop = BooleanAt(Table, "loop", "[route] loop").value_or(true);
  Route.Satellites =
      static_cast<int>(IntegerAt(Table, "satellites", "[route] satellites", 0, 99).value_or(12));
  Route.Hdop = NumberAt(Table, "hdop", "[route] hdop", 0, 99.99).value_or(0.7);
  Route.GeoidSeparationM =
      NumberAt(Table, "geoid_separation_m", "[route] geoid_separation_m", -999.9, 999.9)
          .value_or(-34.2);

  // Antipodal waypoints have no single great circle between them.
  const std::size_t Count = Route.Waypoints.size();
  // The same leg count as TRoutePath uses; Count is at least 1 here, so Count - 1 cannot
  // underflow.
  const std::size_t LegCount = Route.Loop && Count > 1 ? Count : Count - 1;
  for (std::size_t From = 0; From < LegCount; ++From) {
    const std::size_t To = (From + 1) % Count;
    const TWaypoint& A = Route.Waypoints[From];
    const TWaypoint& B = Route.Waypoints[To];
    const double Distance =
        GreatCircleDistanceM(A.LatitudeDeg, A.LongitudeDeg, B.LatitudeDeg, B.LongitudeDeg);
    // The limit is half the circumference less 10 m, about 20,015,105 m; closer to antipodal than
    // that, sin(Delta) in AlongGreatCircle would approach 0.
    if (Distance > std::numbers::pi * RouteEarthRadiusM - 10)
      Fail(List[To].source(), "[route] waypoints " + std::to_string(From + 1) + " and " +
                                  std::to_string(To + 1) +
                                  " are (nearly) antipodal: no single great circle joins them");
  }
  // Sky is left empty here; LoadScenario adds it when a [sky] table is present.
  return {std::move(Route), std::nullopt};
}

// --- [sky] ---------------------------------------------------------------

std::optional<TGnssSystem> SystemNamed(std::string_view Name) {
  if (Name == "gps") return TGnssSystem::Gps;
  if (Name == "glonass") return TGnssSystem::Glonass;
  if (Name == "galileo") return TGnssSystem::Galileo;
  if (Name == "beidou") return TGnssSystem::Beidou;
  return std::nullopt;
}

std::vector<TGnssSystem> SkySystems(const toml::node& Node) {
  if (!Node.is_array()) FailType(Node, "[sky] systems", "an array of strings");
  const toml::array& List = *Node.as_array();
  if (List.empty()) Fail(Node.source(), "[sky] systems must name at least one system");
  std::vector<TGnssSystem> Systems;
  for (const toml::node& Item : List) {
    if (!Item.is_string()) FailType(Item, "[sky] systems", "an array of strings");
    const std::string& Name = Item.as_string()->get();
    const std::optional<TGnssSystem> System = SystemNamed(Name);
    if (!System)
      Fail(Item.source(), "[sky] systems: " + Quoted(Name) +
                              " is not \"gps\", \"glonass\", \"galileo\" or \"beidou\"");
    // A system named twice is refused at its second mention.
    if (std::find(Systems.begin(), Systems.end(), *System) != Systems.end())
      Fail(Item.source(), "[sky] systems names " + Quoted(Name) + " twice");
    Systems.push_back(*System);
  }
  // Receivers report their systems in this order, whatever the file's.
  std::sort(Systems.begin(), Systems.end());
  return Systems;
}

TFixQuality SkyQuality(const toml::table& Sky) {
  const toml::node* Node = Sky.get("quality");
  const std::optional<std::string> Quality = StringAt(Sky, "quality", "[sky] quality");
  // Leaving quality out means "gps".
  if (!Quality || *Quality == "gps") return TFixQuality::Gps;
  if (*Quality == "dgps") return TFixQuality::Dgps;
  if (*Quality == "rtk-float") return TFixQuality::RtkFloat;
  if (*Quality == "rtk-fixed") return TFixQuality::RtkFixed;
  // Node is non-null here because Quality has a value.
  Fail(Node->source(),
       "[sky] quality must be \"gps\", \"dgps\", \"rtk-float\" or \"rtk-fixed\", not " +
           Quoted(*Quality));
}

// A GPS almanac, found from the scenario's folder as a replay log is, read
// whole at load so that its errors stop the load.
void LoadAlmanac(const toml::table& Sky, const std::filesystem::path& ScenarioFile,
                 TSkyConfig& Config) {
  const toml::node* Node = Sky.get("almanac");
  const std::optional<std::string> File = StringAt(Sky, "almanac", "[sky] almanac");
  if (!File) return;
  if (File->empty()) Fail(Node->source(), "[sky] almanac must not be empty");
  // If systems was not given, this tests the default Systems of TSkyConfig.
  if (std::find(Config.Systems.begin(), Config.Systems.end(), TGnssSystem::Gps) ==
      Config.Systems.end())
    Fail(Node->source(), "[sky] almanac is a GPS almanac, but systems leaves \"gps\" out");
  const std::u8string FileText(File->begin(), File->end());
  Config.AlmanacFile = ScenarioFile.parent_path() / std::filesystem::path(FileText);
  std::error_code Error;
  if (!std::filesystem::is_regular_file(Config.AlmanacFile, Error))
    Fail(Node->source(), "[sky] almanac: " + PathText(Config.AlmanacFile) + ": no such file");
  TAlmanacRead Almanac = ReadAlmanacFile(Config.AlmanacFile);
  if (!Almanac.Error.empty()) throw TCompleteError{std::move(Almanac.Error)};
  Config.Almanac = std::move(Almanac.Entries);
}

TSkyConfig LoadSky(const toml::table& Sky, const toml::table& Route,
                   const std::filesystem::path& ScenarioFile) {
  RequireKnownKeys(Sky, "[sky]",
                   {"systems", "almanac", "elevation_mask_deg", "max_used", "quality"});
  // With a sky, these figures come from the satellites.
  for (auto&& [Key, Node] : Route) {
    if (Key.str() == "satellites" || Key.str() == "hdop")
      Fail(Key.source(), "[route] " + std::string(Key.str()) +
                             " cannot be given with [sky]: the sky's satellites give it");
  }
  TSkyConfig Config;
  if (const toml::node* Systems = Sky.get("systems")) Config.Systems = SkySystems(*Systems);
  // Runs after Systems is set, because the almanac check reads Config.Systems.
  LoadAlmanac(Sky, ScenarioFile, Config);
  Config.ElevationMaskDeg =
      NumberAt(Sky, "elevation_mask_deg", "[sky] elevation_mask_deg", 0, 90).value_or(5);
  Config.MaxUsed = static_cast<int>(
      IntegerAt(Sky, "max_used", "[sky] max_used", 1, MaxUsedPerSystem).value_or(12));
  Config.Quality = SkyQuality(Sky);
  return Config;
}

void LoadReplies(const toml::table& Replies, TScenario& Scenario) {
  for (auto&& [Key, Node] : Replies) {
    const std::string_view Query = Key.str();
    // delay_ms is the one non-query key; it is read with its range after the loop.
    if (Query == "delay_ms") continue;
    if (Query.empty() || Query.front() != '$')
      Fail(Key.source(), "unknown key " + Quoted(Query) +
                             " in [replies] (queries start with \"$\"; the one other key is "
                             "delay_ms)");
    for (char Byte : Query) {
      // Where char is signed, bytes of 0x80 and up are negative and fail the <= 0x20 test; where
      // it is unsigned, they fail > 0x7E, so either way they are refused.
      if (Byte <= 0x20 || Byte > 0x7E || Byte == '*')
        Fail(Key.source(), "[replies] query " + Quoted(Query) +
                               " must be printable ASCII without blanks or \"*\"");
    }
    const std::string Name = "[replies] " + Quoted(Query);
    if (!Node.is_string()) FailType(Node, Name, "a string (\"\" for no reply)");
    const std::string& Reply = Node.as_string()->get();
    // An empty reply is stored empty, meaning the query goes unanswered; any other reply is
    // checked like a pair's sentence.
    Scenario.Replies.push_back(
        {std::string(Query),
         Reply.empty() ? std::string() : WireSentence(CheckedSentence(Node, Name))});
  }
  // The reply delay runs from 0 to 10000 ms and defaults to 0.
  Scenario.ReplyDelay =
      milliseconds(IntegerAt(Replies, "delay_ms", "[replies] delay_ms", 0, 10000).value_or(0));
}

std::vector<TFault> LoadFaults(const toml::node& Node) {
  if (!Node.is_array_of_tables()) FailType(Node, "faults", "an array of tables ([[faults]])");
  std::vector<TFault> Faults;
  const toml::array& List = *Node.as_array();
  for (std::size_t Index = 0; Index < List.size(); ++Index) {
    const toml::table& Table = *List[Index].as_table();
    const std::string Name = "[[faults]] " + std::to_string(Index + 1);
    RequireKnownKeys(Table, Name, {"kind", "from_s", "for_s"});
    TFault Fault;
    const toml::node* KindNode = Table.get("kind");
    const std::optional<std::string> Kind = StringAt(Table, "kind", Name + " kind");
    if (!Kind) Fail(Table.source(), Name + " needs kind");
    const std::optional<TFaultKind> Known = FaultKindNamed(*Kind);
    if (!Known)
      Fail(KindNode->source(), Name +
                                   " kind must be \"silence\", \"no-fix\", \"bad-checksum\" "
                                   "or \"no-replies\", not " +
                                   Quoted(*Kind));
    // Each fault is read whole in file order, numbered from 1 in messages.
    Fault.Kind = *Known;
    constexpr double LongestSeconds = 100'000'000;  // a little over three years
    const double From = NumberAt(Table, "from_s", Name + " from_s", 0, LongestSeconds).value_or(0);
    // Seconds are rounded to whole milliseconds: 1.25 s becomes 1250 ms; an absent from_s gives 0.
    Fault.From = milliseconds(std::llround(From * 1000));
    // for_s starts at 0.001 s, so a given duration is at least 1 ms; without it, For keeps
    // TFault's default.
    if (const auto For = NumberAt(Table, "for_s", Name + " for_s", 0.001, LongestSeconds))
      Fault.For = milliseconds(std::llround(*For * 1000));
    Faults.push_back(Fault);
  }
  return Faults;
}

std::optional<TStreamOrder> OrderAt(const toml::table& Stream) {
  const toml::node* Node = Stream.get("order");
  const std::optional<std::string> Order = StringAt(Stream, "order", "[stream] order");
  if (!Order) return std::nullopt;
  if (*Order == "random") return TStreamOrder::Random;
  if (*Order == "sequence") return TStreamOrder::Sequence;
  // Node is non-null here because Order has a value.
  Fail(Node->source(), "[stream] order must be \"random\" or \"sequence\", not " + Quoted(*Order));
}

std::string SentenceNames() {
  std::string Names;
  for (std::size_t Index = 0; Index < SentenceKindCount; ++Index) {
    // Joins the names as "A, B or C"; a single kind gives just its name.
    if (Index > 0) Names += Index + 1 == SentenceKindCount ? " or " : ", ";
    Names += SentenceKindName(static_cast<TSentenceKind>(Index));
  }
  return Names;
}

std::vector<TSentenceKind> OutputSentences(const toml::node& Node, bool HasSky) {
  if (!Node.is_array()) FailType(Node, "[output] sentences", "an array of strings");
  const toml::array& List = *Node.as_array();
  if (List.empty()) Fail(Node.source(), "[output] sentences must hold at least one sentence");
  std::vector<TSentenceKind> Sentences;
  for (const toml::node& Item : List) {
    if (!Item.is_string()) FailType(Item, "[output] sentence", "a string");
    const std::string& Name = Item.as_string()->get();
    const std::optional<TSentenceKind> Kind = SentenceKindNamed(Name);
    if (!Kind)
      Fail(Item.source(), "[output] sentence must be " + SentenceNames() + ", not " + Quoted(Name));
    // A sentence named twice is refused at its second mention.
    if (std::find(Sentences.begin(), Sentences.end(), *Kind) != Sentences.end())
      Fail(Item.source(), "[output] sentences: " + Name + " is given twice");
    // Kinds that NeedsSky reports as needing satellites are refused when the route has no [sky]
    // table.
    if (NeedsSky(*Kind) && !HasSky)
      Fail(Item.source(), "[output] sentences: " + Name +
                              " needs satellites, and the scenario has no [sky] table");
    Sentences.push_back(*Kind);
  }
  return Sentences;
}

void LoadEvery(const toml::node& Node, TOutputFormat& Format) {
  if (!Node.is_table()) FailType(Node, "[output] every", "a table such as { GSV = 5 }");
  for (auto&& [Key, Value] : *Node.as_table()) {
    const std::optional<TSentenceKind> Kind = SentenceKindNamed(Key.str());
    if (!Kind)
      Fail(Key.source(),
           "unknown key " + Quoted(Key.str()) + " in [output] every (" + SentenceNames() + ")");
    // Every only applies to sentences being written; since Format.Sentences is read first, an
    // absent sentences key means the default list of TOutputFormat.
    if (std::find(Format.Sentences.begin(), Format.Sentences.end(), *Kind) ==
        Format.Sentences.end())
      Fail(Key.source(),
           "[output] every: " + std::string(Key.str()) + " is not among the [output] sentences");
    const std::string Name = "[output] every " + std::string(Key.str());
    if (!Value.is_integer()) FailType(Value, Name, "an integer");
    const int64_t Epochs = Value.as_integer()->get();
    if (Epochs < 1 || Epochs > 3600)
      Fail(Value.source(), Name + " must be 1 to 3600, not " + std::to_string(Epochs));
    // Every is indexed by the kind's enum value; counts run from 1 to 3600 epochs.
    Format.Every[static_cast<std::size_t>(*Kind)] = static_cast<uint32_t>(Epochs);
  }
}

// [output]: which sentences a route writes, under which talker and version.
std::optional<TOutputFormat> LoadOutput(const toml::table& Root, bool HasSky) {
  const toml::table* Output = TableAt(Root, "output", "output");
  if (Output == nullptr) return std::nullopt;
  RequireKnownKeys(*Output, "[output]", {"sentences", "talker", "nmea", "every"});
  TOutputFormat Format;
  if (const toml::node* Sentences = Output->get("sentences"))
    Format.Sentences = OutputSentences(*Sentences, HasSky);
  if (const std::optional<std::string> Talker = StringAt(*Output, "talker", "[output] talker")) {
    // Only GP or GN are accepted; any other talker is refused.
    if (*Talker != "GP" && *Talker != "GN")
      Fail(Output->get("talker")->source(),
           "[output] talker must be \"GP\" or \"GN\", not " + Quoted(*Talker));
    Format.Talker = *Talker == "GN" ? TTalker::Gn : TTalker::Gp;
  }
  if (const toml::node* Nmea = Output->get("nmea")) {
    constexpr std::string_view Versions = "\"2.3\", \"3.0\", \"4.10\" or \"4.11\"";
    if (!Nmea->is_string()) FailType(*Nmea, "[output] nmea", "a string: " + std::string(Versions));
    const std::optional<TNmeaVersion> Version = NmeaVersionNamed(Nmea->as_string()->get());
    if (!Version)
      Fail(Nmea->source(), "[output] nmea must be " + std::string(Versions) + ", not " +
                               Quoted(Nmea->as_string()->get()));
    Format.Version = *Version;
  }
  // Read last, because LoadEvery checks against the sentences chosen above.
  if (const toml::node* Every = Output->get("every")) LoadEvery(*Every, Format);
  return Format;
}

// [line]: the serial line's rate.
TLineSettings LoadLine(const toml::table& Root) {
  TLineSettings Line;
  const toml::table* Table = TableAt(Root, "line", "line");
  if (Table == nullptr) return Line;
  RequireKnownKeys(*Table, "[line]", {"baud"});
  const toml::node* Node = Table->get("baud");
  if (Node == nullptr) return Line;
  if (!Node->is_integer()) FailType(*Node, "[line] baud", "an integer");
  const int64_t Baud = Node->as_integer()->get();
  std::string Rates;
  // Rates collects the allowed rates for the message; it is complete only when no rate matches,
  // since a match returns at once.
  for (int Rate : LineBauds) {
    if (Rate == Baud) {
      Line.Baud = Rate;
      return Line;
    }
    // The last rate of LineBauds is preceded by " or ", the others by ", ".
    Rates += (Rates.empty() ? "" : Rate == LineBauds.back() ? " or " : ", ") + std::to_string(Rate);
  }
  // Reached only when the baud matches none of LineBauds.
  Fail(Node->source(), "[line] baud must be " + Rates + ", not " + std::to_string(Baud));
}

// A route whose output at its rate needs more than its line carries is
// refused, at the rate's place (interval_ms, or what chose the sentences when
// the rate is the default).
void CheckLineCapacity(const toml::table& Root, const TScenario& Scenario,
                       const std::vector<TGnssSystem>& Systems, bool HasSky) {
  // Without interval_ms the default of 1000 ms applies; without [output], the default format does.
  const milliseconds Interval = Scenario.Interval.value_or(DefaultMessageInterval);
  const TOutputFormat Format = Scenario.Output.value_or(TOutputFormat{});
  const int64_t Needed = OutputBytesPerSecond(Format, Systems, HasSky, Interval);
  const int64_t Carried = LineBytesPerSecond(Scenario.Line.Baud);
  // Needing exactly what the line carries still passes.
  if (Needed <= Carried) return;
  // The error goes to the first of these that the file has: interval_ms, output.sentences, the
  // [output] table, then line.baud.
  const toml::node* Where = Root.at_path("stream.interval_ms").node();
  if (Where == nullptr) Where = Root.at_path("output.sentences").node();
  if (Where == nullptr) Where = Root.get("output");
  if (Where == nullptr) Where = Root.at_path("line.baud").node();
  const std::string What =
      "[stream] interval_ms " + std::to_string(Interval.count()) + ": the output needs up to " +
      std::to_string(Needed) + " bytes a second, more than the " + std::to_string(Carried) +
      " bytes a second of the line at " + std::to_string(Scenario.Line.Baud) + " baud";
  if (Where == nullptr) throw TLoadError{{}, What};
  Fail(Where->source(), What);
}

// toml++ knows the place of nearly everything; a table made by dotted keys
// alone has none (line 0).
std::string PlacedErrorAt(const std::filesystem::path& File, const toml::source_position& At,
                          std::string_view What) {
  if (At.line == 0) return PlacedError(File, {}, {}, What);
  return PlacedError(File, At.line, At.column, What);
}

// The refusal of a route too fast for its line, kept for the program to give
// when the scenario plays on a line: a network endpoint has no such limit.
std::optional<std::string> LineOverloadOf(const toml::table& Root,
                                          const std::filesystem::path& File,
                                          const TScenario& Scenario,
                                          const std::vector<TGnssSystem>& Systems, bool HasSky) {
  try {
    // The overload is turned into a kept message instead of ending the load, so the same scenario
    // can still play on a network endpoint.
    CheckLineCapacity(Root, Scenario, Systems, HasSky);
  } catch (const TLoadError& Error) {
    return PlacedErrorAt(File, Error.At, Error.What);
  }
  return std::nullopt;
}

// A table for a source that is not played is most likely a mistake.
void RefuseUnplayed(const toml::table& Root, std::string_view Key, std::string_view Header,
                    std::string_view Source, std::string_view Chosen) {
  const toml::node* Node = Root.get(Key);
  if (Node == nullptr || Chosen == Source) return;
  // For an array such as [[pairs]], the first element is used as the place of the error.
  const toml::node& Where =
      Node->is_array() && !Node->as_array()->empty() ? (*Node->as_array())[0] : *Node;
  Fail(Where.source(), std::string(Header) + " is given, but [stream] source is " + Quoted(Chosen) +
                           ", not " + Quoted(Source));
}

std::shared_ptr<TScenario> LoadScenario(const toml::table& Root,
                                        const std::filesystem::path& File) {
  // The only keys allowed at the top level of the file.
  RequireKnownKeys(
      Root, "",
      {"name", "stream", "pairs", "replay", "route", "sky", "output", "line", "replies", "faults"});
  auto Scenario = std::make_shared<TScenario>();
  Scenario->Name = CheckedName(Root);
  // Without a name key, the scenario is named after its file.
  if (Scenario->Name.empty()) Scenario->Name = PathText(File.filename());

  // A missing [stream] table acts as an empty one, so its defaults apply and the same key checks
  // run.
  const toml::table NoTable;
  const toml::table* Stream = TableAt(Root, "stream", "stream");
  if (Stream == nullptr) Stream = &NoTable;
  RequireKnownKeys(*Stream, "[stream]", {"source", "order", "interval_ms"});
  const toml::node* SourceNode = Stream->get("source");
  // The source defaults to "recorded".
  const std::string Source = StringAt(*Stream, "source", "[stream] source").value_or("recorded");
  const std::optional<TStreamOrder> Order = OrderAt(*Stream);
  // interval_ms runs from 50 to 60000 ms; without it, Interval stays empty.
  if (const auto Interval = IntegerAt(*Stream, "interval_ms", "[stream] interval_ms", 50, 60000))
    Scenario->Interval = milliseconds(*Interval);

  RefuseUnplayed(Root, "pairs", "[[pairs]]", "pairs", Source);
  RefuseUnplayed(Root, "replay", "[replay]", "replay", Source);
  RefuseUnplayed(Root, "route", "[route]", "route", Source);
  // [sky] and [output] belong to the route source, so they are refused with any other source.
  RefuseUnplayed(Root, "sky", "[sky]", "route", Source);
  RefuseUnplayed(Root, "output", "[output]", "route", Source);
  // Stream->get("order") is non-null here because Order has a value.
  if (Order && Source != "recorded" && Source != "pairs")
    Fail(Stream->get("order")->source(),
         "[stream] order applies to the sources \"recorded\" and \"pairs\" only");

  if (Source == "recorded") {
    Scenario->Stream = TRecordedStream{Order.value_or(TStreamOrder::Random)};
  } else if (Source == "pairs") {
    const toml::node* Pairs = Root.get("pairs");
    // Without a [[pairs]] array, the error is placed at the source key; SourceNode is set, because
    // the source is not the default.
    if (Pairs == nullptr)
      Fail(SourceNode->source(), "[stream] source \"pairs\" needs at least one [[pairs]] table");
    Scenario->Stream = TPairsStream{Order.value_or(TStreamOrder::Random), LoadPairs(*Pairs)};
  } else if (Source == "replay") {
    const toml::table* Replay = TableAt(Root, "replay", "replay");
    if (Replay == nullptr)
      Fail(SourceNode->source(), "[stream] source \"replay\" needs a [replay] table");
    Scenario->Stream = LoadReplay(*Replay, File);
  } else if (Source == "route") {
    const toml::table* Route = TableAt(Root, "route", "route");
    if (Route == nullptr)
      Fail(SourceNode->source(), "[stream] source \"route\" needs a [route] table");
    TRouteStream Stream = LoadRoute(*Route);
    // The sky is read after the route so LoadSky can refuse the route's satellites and hdop keys.
    if (const toml::table* Sky = TableAt(Root, "sky", "sky"))
      Stream.Sky = LoadSky(*Sky, *Route, File);
    // Without a sky a route tracks GPS alone and has no satellites to list.
    const bool HasSky = Stream.Sky.has_value();
    const std::vector<TGnssSystem> Systems =
        HasSky ? Stream.Sky->Systems : std::vector<TGnssSystem>{TGnssSystem::Gps};
    Scenario->Stream = std::move(Stream);
    // Read after HasSky is known, because sentences that need satellites are refused without a
    // sky.
    Scenario->Output = LoadOutput(Root, HasSky);
    // The line is read here because LineOverloadOf needs its baud; the other sources read it at
    // the end, so each source reads [line] once.
    Scenario->Line = LoadLine(Root);
    // Runs after Output and Line are stored, because it reads them from the scenario.
    Scenario->LineOverload = LineOverloadOf(Root, File, *Scenario, Systems, HasSky);
  } else {
    Fail(SourceNode->source(),
         "[stream] source must be \"recorded\", \"pairs\", \"replay\" or "
         "\"route\", not " +
             Quoted(Source));
  }

  // Non-route sources read [line] here, only to check it; no capacity check follows.
  if (!std::holds_alternative<TRouteStream>(Scenario->Stream)) Scenario->Line = LoadLine(Root);
  if (const toml::table* Replies = TableAt(Root, "replies", "replies"))
    LoadReplies(*Replies, *Scenario);
  // Faults keep the order of the file.
  if (const toml::node* Faults = Root.get("faults")) Scenario->Faults = LoadFaults(*Faults);
  return Scenario;
}

}  // namespace

TScenarioLoad ParseScenarioText(std::string_view Text, const std::filesystem::path& File) {
  TScenarioLoad Load;
  // Size and UTF-8 problems are found before any TOML parsing.
  Load.Error = TextFault(Text, File);
  if (!Load.Error.empty()) return Load;
  try {
    // The file's text is passed as the source path so toml++ errors carry it; parse failures
    // arrive as toml::parse_error.
    const toml::table Root = toml::parse(Text, PathText(File));
    Load.Scenario = LoadScenario(Root, File);
  } catch (const toml::parse_error& Error) {
    // Syntax errors are placed the same way as this loader's own errors.
    Load.Error = PlacedErrorAt(File, Error.source().begin, Error.description());
  } catch (const TLoadError& Error) {
    Load.Error = PlacedErrorAt(File, Error.At, Error.What);
  } catch (TCompleteError& Error) {
    // A replay log's or almanac's message is kept exactly as it was built.
    Load.Error = std::move(Error.Message);
  }
  return Load;
}

TScenarioLoad LoadScenarioFile(const std::filesystem::path& File) {
  TTextFileRead Read = ReadTextFile(File);
  // A file that cannot be read is refused without parsing.
  if (!Read.Error.empty()) return {nullptr, std::move(Read.Error)};
  return ParseScenarioText(Read.Text, File);
}
