/*
 * These tests drive HandleControlLine, which turns one request line into a TControlOutcome. The
 * outcome holds the JSON response and the Stop and Watch flags. A TFakeHost stands in for the
 * receivers; its TFakeTargets record calls, log entries, moves and replies, so each test can see
 * exactly what a request changed. The tests cover checking before any change, ids echoed
 * unchanged, endpoint selection, all-or-none changes, status derived from the latest NMEA message,
 * and the one-line JSON of entry events.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "control/control_commands.h"
#include "fake_control_host.h"

namespace {

using json = TJson;

// Returns only the parsed response, dropping the Stop and Watch flags. Tests that need those flags
// call HandleControlLine directly.
json Respond(const std::string& Line, TFakeHost& Host) {
  return json::parse(HandleControlLine(Line, Host).Response);
}

// Every bad request is answered with one error line carrying its id (null
// when it had none or it could not be read), and changes nothing.
TEST(ControlRequests, BadRequestsAreAnsweredWithAnErrorAndChangeNothing) {
  // Line is sent as is, Id is the id the answer must carry, and ErrorPart is a substring the error
  // text must contain.
  struct TCase {
    std::string Line;
    json Id;
    std::string ErrorPart;
  };
  // Each line breaks one rule. The answer's id is null for an unparseable line, for a non-object,
  // or for an id of a refused type such as the object. Otherwise it is the id sent. The bounds are
  // traced by pairs: text of 0 and 1001 bytes both fail "1 to 1000 bytes", delay_ms fails at 10001
  // and at 1.5, and for_s fails at 0 and as a string.
  const TCase Cases[] = {
      {"", nullptr, "malformed JSON"},
      {"{\"cmd\":\"status\"", nullptr, "malformed JSON"},
      {"\x01\x02\xff\xfe binary", nullptr, "malformed JSON"},
      {"{\"cmd\":\"mark\",\"text\":\"\xff\xfe\"}", nullptr, "malformed JSON"},
      {"[1,2]", nullptr, "one JSON object"},
      {"\"status\"", nullptr, "one JSON object"},
      {"{\"id\":7}", 7, "needs the field \"cmd\""},
      {"{\"id\":\"x\",\"cmd\":\"warp\"}", "x", "unknown command \"warp\""},
      {"{\"id\":1,\"cmd\":5}", 1, "field \"cmd\" must be a string"},
      {"{\"id\":{\"a\":1},\"cmd\":\"status\"}", nullptr,
       "\"id\" must be a string, a number or null"},
      {"{\"id\":2,\"cmd\":\"status\",\"colour\":\"red\"}", 2, "unknown field \"colour\""},
      {"{\"id\":3,\"cmd\":\"status\",\"endpoint\":7}", 3, "\"endpoint\" must be a name"},
      {"{\"id\":3,\"cmd\":\"status\",\"endpoint\":[]}", 3, "non-empty list"},
      {"{\"id\":4,\"cmd\":\"status\",\"endpoint\":\"COM9\"}", 4, "no endpoint named \"COM9\""},
      {"{\"id\":5,\"cmd\":\"pause\",\"endpoint\":[\"/tmp/a\",\"tcp:x\"]}", 5,
       "no endpoint named \"tcp:x\""},
      {"{\"id\":6,\"cmd\":\"fault\"}", 6, "one of the fields \"start\" and \"end\""},
      {"{\"id\":6,\"cmd\":\"fault\",\"start\":\"no-fix\",\"end\":\"silence\"}", 6, "one of"},
      {"{\"id\":6,\"cmd\":\"fault\",\"start\":\"fire\"}", 6, "\"start\" must be \"silence\""},
      {"{\"id\":6,\"cmd\":\"fault\",\"start\":1}", 6, "\"start\" must be"},
      {"{\"id\":6,\"cmd\":\"fault\",\"start\":\"silence\",\"for_s\":\"5\"}", 6,
       "\"for_s\" must be"},
      {"{\"id\":6,\"cmd\":\"fault\",\"start\":\"silence\",\"for_s\":0}", 6, "\"for_s\" must be"},
      {"{\"id\":6,\"cmd\":\"fault\",\"end\":\"silence\",\"for_s\":3}", 6, "with \"start\" only"},
      {"{\"id\":8,\"cmd\":\"move\"}", 8, "move takes"},
      {"{\"id\":8,\"cmd\":\"move\",\"lat\":10}", 8, "\"lat\" and \"lon\" go together"},
      {"{\"id\":8,\"cmd\":\"move\",\"lat\":91,\"lon\":0}", 8, "\"lat\" must be a number from -90"},
      {"{\"id\":8,\"cmd\":\"move\",\"lat\":\"1\",\"lon\":0}", 8, "\"lat\" must be"},
      {"{\"id\":8,\"cmd\":\"move\",\"course_deg\":360}", 8, "\"course_deg\" must be"},
      {"{\"id\":8,\"cmd\":\"move\",\"speed_knots\":-1}", 8, "\"speed_knots\" must be"},
      {"{\"id\":8,\"cmd\":\"move\",\"alt\":5}", 8, "\"alt\" goes with"},
      {"{\"id\":9,\"cmd\":\"reply\",\"reply\":\"$X\"}", 9, "needs the field \"query\""},
      {"{\"id\":9,\"cmd\":\"reply\",\"query\":\"PTNLQVR\",\"reply\":\"\"}", 9, "\"$\" first"},
      {"{\"id\":9,\"cmd\":\"reply\",\"query\":\"$PTNLQVR\"}", 9, "reply takes"},
      {"{\"id\":9,\"cmd\":\"reply\",\"query\":\"$PTNLQVR\",\"reply\":\"PTNLRVR\"}", 9,
       "field \"reply\":"},
      {"{\"id\":9,\"cmd\":\"reply\",\"query\":\"$PTNLQVR\",\"delay_ms\":10001}", 9,
       "\"delay_ms\" must be an integer from 0 to 10000"},
      {"{\"id\":9,\"cmd\":\"reply\",\"query\":\"$PTNLQVR\",\"delay_ms\":1.5}", 9, "\"delay_ms\""},
      {"{\"id\":10,\"cmd\":\"scenario\"}", 10, "needs the field \"file\""},
      {"{\"id\":10,\"cmd\":\"scenario\",\"file\":\"/no/such/file.toml\"}", 10,
       "/no/such/file.toml"},
      {"{\"id\":11,\"cmd\":\"mark\",\"text\":\"two\\nlines\"}", 11, "one line"},
      {"{\"id\":11,\"cmd\":\"mark\",\"text\":\"\"}", 11, "1 to 1000 bytes"},
      {"{\"id\":11,\"cmd\":\"mark\",\"text\":\"" + std::string(1001, 'x') + "\"}", 11,
       "1 to 1000 bytes"},
      {"{\"id\":12,\"cmd\":\"stop\",\"endpoint\":\"/tmp/a\"}", 12, "unknown field \"endpoint\""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    // A fresh host per case, with one receiver "/tmp/a", so a record left by one case cannot hide
    // a change made by another. The pause row names "/tmp/a" and an unknown name, and must still
    // change nothing.
    TFakeHost Host;
    TFakeTarget& Target = Host.Add("/tmp/a");
    const TControlOutcome Outcome = HandleControlLine(Case.Line, Host);
    const json Response = json::parse(Outcome.Response);
    EXPECT_EQ(Response["id"], Case.Id);
    EXPECT_EQ(Response["ok"], false);
    EXPECT_NE(Response["error"].get<std::string>().find(Case.ErrorPart), std::string::npos)
        << Response["error"];
    // A refused request leaves no call, no log entry, no stop and no watch.
    EXPECT_TRUE(Target.Calls.empty());
    EXPECT_TRUE(Target.Entries.empty());
    EXPECT_FALSE(Outcome.Stop);
    EXPECT_FALSE(Outcome.Watch);
  }
}

// With an empty host every command is refused except stop, which needs no receiver.
TEST(ControlRequests, WithoutAnyReceiverEveryCommandButStopIsAnError) {
  TFakeHost Host;
  const json Response = Respond(R"({"id":1,"cmd":"status"})", Host);
  EXPECT_EQ(Response["ok"], false);
  EXPECT_EQ(Response["error"], "no receiver is running");
  EXPECT_EQ(Respond(R"({"cmd":"stop"})", Host)["ok"], true);
}

TEST(ControlRequests, IdsComeBackAsTheyWereSent) {
  TFakeHost Host;
  Host.Add("a");
  // Ids of any allowed type come back equal to what was sent, including a negative fraction and an
  // explicit null.
  for (const json& Id : {json("step-1"), json(42), json(-1.5), json(nullptr)}) {
    json Request = {{"cmd", "pause"}, {"id", Id}};
    EXPECT_EQ(Respond(Request.dump(), Host)["id"], Id);
  }
  // A request without an id is answered with a null id.
  EXPECT_EQ(Respond(R"({"cmd":"pause"})", Host)["id"], nullptr);
}

TEST(ControlRequests, FaultsReachTheNamedReceiversWithTheirEntries) {
  TFakeHost Host;
  TFakeTarget& First = Host.Add("/tmp/a");
  TFakeTarget& Second = Host.Add("tcp:127.0.0.1:10110");
  // Both receivers are marked connected because a fault on an unconnected receiver is refused, as
  // the next test shows.
  First.Current.Connected = Second.Current.Connected = true;
  json Response =
      Respond(R"({"id":1,"cmd":"fault","start":"no-fix","for_s":2.5,"endpoint":"/tmp/a"})", Host);
  EXPECT_EQ(Response["ok"], true);
  EXPECT_EQ(Response["result"]["endpoints"], json::array({"/tmp/a"}));
  // for_s 2.5 reaches the receiver as 2500 ms, and the other receiver is untouched.
  EXPECT_EQ(First.Calls, std::vector<std::string>{"start no-fix 2500"});
  EXPECT_EQ(First.Entries,
            std::vector<std::string>{"fault | Control: fault no-fix started for 2500 ms."});
  EXPECT_TRUE(Second.Calls.empty());

  // Without "endpoint", the request goes to every receiver, listed in the order they were added.
  Response = Respond(R"({"cmd":"fault","end":"no-fix"})", Host);
  EXPECT_EQ(Response["result"]["endpoints"], json::array({"/tmp/a", "tcp:127.0.0.1:10110"}));
  EXPECT_EQ(First.Calls.back(), "end no-fix");
  EXPECT_EQ(Second.Calls, std::vector<std::string>{"end no-fix"});
  EXPECT_EQ(Second.Entries.back(), "fault | Control: fault no-fix ended.");
}

// A request changes every receiver it names or none.
TEST(ControlRequests, ARequestThatOneReceiverCannotTakeChangesNone) {
  TFakeHost Host;
  TFakeTarget& Route = Host.Add("route");
  TFakeTarget& Recorded = Host.Add("recorded", false);
  Route.Current.Connected = true;
  json Response = Respond(R"({"cmd":"move","lat":51.5,"lon":-0.1})", Host);
  EXPECT_EQ(Response["ok"], false);
  EXPECT_NE(Response["error"].get<std::string>().find("\"recorded\" cannot move"),
            std::string::npos);
  EXPECT_TRUE(Route.Calls.empty());
  EXPECT_TRUE(Recorded.Calls.empty());

  // The fault is refused because "recorded" is not connected, even though Route is connected.
  Response = Respond(R"({"cmd":"fault","start":"silence"})", Host);
  EXPECT_EQ(Response["error"], "endpoint \"recorded\" is not connected");
  EXPECT_TRUE(Route.Calls.empty());

  // Naming only Route leaves "recorded" out, so the move succeeds.
  Response =
      Respond(R"({"cmd":"move","lat":51.5,"lon":-0.1,"speed_knots":20,"endpoint":"route"})", Host);
  EXPECT_EQ(Response["ok"], true);
  ASSERT_EQ(Route.Moves.size(), 1u);
  EXPECT_EQ(Route.Moves[0].LatitudeDeg, 51.5);
  EXPECT_EQ(Route.Moves[0].SpeedKnots, 20);
  // No course was sent, so CourseDeg stays empty.
  EXPECT_FALSE(Route.Moves[0].CourseDeg);
  // The entry gives coordinates with six decimals and speed with one: 51.5 becomes 51.500000 and
  // 20 becomes 20.0.
  EXPECT_EQ(Route.Entries.back(),
            "move | Control: moved to 51.500000, -0.100000; driving off the route at 20.0 knots.");
}

TEST(ControlRequests, RepliesAreCheckedAndSentWithTheirChecksum) {
  TFakeHost Host;
  TFakeTarget& Target = Host.Add("a");
  // The reply gains "*24" and CR LF. 24 is the NMEA checksum: the XOR of the bytes between "$" and
  // "*".
  EXPECT_EQ(Respond(R"({"cmd":"reply","query":"$PTNLQVR,S","reply":"$PTNLRVR,X","delay_ms":250})",
                    Host)["ok"],
            true);
  // An empty reply means the query goes unanswered. A null reply sets Restore, putting back the
  // scenario's reply. Each of the three changes logs its own entry.
  EXPECT_EQ(Respond(R"({"cmd":"reply","query":"$PTNLQVR,S","reply":""})", Host)["ok"], true);
  EXPECT_EQ(Respond(R"({"cmd":"reply","query":"$PTNLQVR,S","reply":null})", Host)["ok"], true);
  ASSERT_EQ(Target.Replies.size(), 3u);
  EXPECT_EQ(Target.Replies[0].Query, "$PTNLQVR,S");
  EXPECT_EQ(Target.Replies[0].Reply, "$PTNLRVR,X*24\r\n");
  EXPECT_EQ(Target.Replies[0].Delay, std::chrono::milliseconds(250));
  EXPECT_EQ(Target.Replies[1].Reply, "");
  EXPECT_TRUE(Target.Replies[2].Restore);
  EXPECT_EQ(Target.Entries, (std::vector<std::string>{
                                "reply | Control: reply to $PTNLQVR,S set, delayed 250 ms.",
                                "reply | Control: reply to $PTNLQVR,S none (not answered).",
                                "reply | Control: reply to $PTNLQVR,S back to the scenario's."}));
}

TEST(ControlRequests, StatusReportsWhatTheLastMessageSaid) {
  TFakeHost Host;
  TFakeTarget& Target = Host.Add("/tmp/gnss0");
  Target.Current.Connected = Target.Current.Open = true;
  Target.Current.Seed = 100;
  Target.Current.Scenario = "lost fix";
  Target.Current.Faults = {"no-fix"};
  Target.Current.Messages = 12;
  Target.Current.Unanswered = 2;
  // Status is derived from this pair. 4044.3678 N becomes 40 + 44.3678/60 degrees. 07400.1138 W
  // becomes the negative of 74 + 0.1138/60. Time 191137.699 becomes 19:11:37.699, and the RMC date
  // 290613 becomes 2013-06-29.
  Target.Current.LatestMessage =
      "$GPGGA,191137.699,4044.3678,N,07400.1138,W,1,08,1.0,22.3,M,-34.2,M,,0000*5E\r\n"
      "$GPRMC,191137.699,A,4044.3678,N,07400.1138,W,0.00,0.00,290613,,,A*6B\r\n";
  const json Receiver = Respond(R"({"cmd":"status"})", Host)["result"]["receivers"][0];
  EXPECT_EQ(Receiver["endpoint"], "/tmp/gnss0");
  EXPECT_EQ(Receiver["seed"], 100);
  EXPECT_EQ(Receiver["clients"], nullptr);
  EXPECT_EQ(Receiver["scenario"], "lost fix");
  EXPECT_EQ(Receiver["faults"], json::array({"no-fix"}));
  EXPECT_NEAR(Receiver["position"]["lat"].get<double>(), 40 + 44.3678 / 60, 1e-9);
  EXPECT_NEAR(Receiver["position"]["lon"].get<double>(), -(74 + 0.1138 / 60), 1e-9);
  EXPECT_EQ(Receiver["position"]["alt"], 22.3);
  EXPECT_EQ(Receiver["time"], "19:11:37.699");
  EXPECT_EQ(Receiver["date"], "2013-06-29");
  EXPECT_EQ(Receiver["fix"], true);
  EXPECT_EQ(Receiver["counts"]["messages"], 12);
  EXPECT_EQ(Receiver["counts"]["unanswered"], 2);
  // The status request must leave no log entry on the target.
  EXPECT_TRUE(Target.Entries.empty());  // a status changes nothing

  // A lone GGA sentence with fix quality 0 and empty fields gives fix false and a null position.
  Target.Current.LatestMessage = "$GPGGA,191138.699,,,,,0,00,,,M,,M,,*5B\r\n";
  const json NoFix = Respond(R"({"cmd":"status"})", Host)["result"]["receivers"][0];
  EXPECT_EQ(NoFix["fix"], false);
  EXPECT_EQ(NoFix["position"], nullptr);
}

TEST(ControlRequests, ScenarioFilesAreCheckedWholeBeforeAnyReceiverChanges) {
  // The process id in the folder name keeps parallel runs apart.
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("control-scenario-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);
  const std::string Bad = (Folder / "bad.toml").string();
  const std::string Good = (Folder / "good.toml").string();
  std::ofstream(Bad) << "name = \"x\"\n[stream]\nsource = \"nowhere\"\n";
  std::ofstream(Good) << "name = \"drive\"\n[stream]\nsource = \"route\"\n[route]\n"
                         "waypoints = [[51.0, 17.0]]\n";
  TFakeHost Host;
  TFakeTarget& Target = Host.Add("a");
  json Response = Respond(json({{"cmd", "scenario"}, {"file", Bad}}).dump(), Host);
  EXPECT_EQ(Response["ok"], false);
  // rfind with start 0 only finds the text at the beginning, so this checks that the error starts
  // with it.
  EXPECT_EQ(Response["error"].get<std::string>().rfind(Bad + ":3:", 0), 0u) << Response["error"];
  EXPECT_TRUE(Target.Calls.empty());
  Response = Respond(json({{"cmd", "scenario"}, {"file", Good}}).dump(), Host);
  EXPECT_EQ(Response["ok"], true);
  EXPECT_EQ(Response["result"]["scenario"], "drive");
  // The receiver gets the scenario by the name given in the file.
  EXPECT_EQ(Target.Calls, std::vector<std::string>{"scenario drive"});
  std::filesystem::remove_all(Folder);
}

TEST(ControlRequests, MarkWatchAndStop) {
  TFakeHost Host;
  TFakeTarget& First = Host.Add("a");
  TFakeTarget& Second = Host.Add("b");
  // The list ["b"] logs the mark to b only, prefixed "Mark: ".
  EXPECT_EQ(Respond(R"({"cmd":"mark","text":"step 2: fix lost","endpoint":["b"]})", Host)["ok"],
            true);
  EXPECT_TRUE(First.Entries.empty());
  EXPECT_EQ(Second.Entries, std::vector<std::string>{"mark | Mark: step 2: fix lost"});

  // Watch changes no receiver. It only sets the outcome's flag and endpoint list. A watch without
  // endpoint gives an empty list.
  TControlOutcome Watch = HandleControlLine(R"({"cmd":"watch","endpoint":"b"})", Host);
  EXPECT_TRUE(Watch.Watch);
  EXPECT_EQ(Watch.WatchEndpoints, std::vector<std::string>{"b"});
  Watch = HandleControlLine(R"({"cmd":"watch"})", Host);
  EXPECT_TRUE(Watch.Watch);
  EXPECT_TRUE(Watch.WatchEndpoints.empty());

  // Stop sets the flag and logs "Control: stop." to the receivers.
  const TControlOutcome Stop = HandleControlLine(R"({"id":9,"cmd":"stop"})", Host);
  EXPECT_TRUE(Stop.Stop);
  EXPECT_EQ(json::parse(Stop.Response)["ok"], true);
  EXPECT_EQ(First.Entries.back(), "stop | Control: stop.");
}

TEST(ControlRequests, ResponsesAndEventsAreOneLineOfValidJson) {
  // The event must stay one line and valid JSON. The invalid byte at the end comes back as a valid
  // three-byte sequence, while the valid multibyte sequence is kept.
  const std::string Event = EntryEvent("/tmp/a", "[stamp] \xe2\x90\x80 query \xff");
  EXPECT_EQ(Event.find('\n'), std::string::npos);
  const json Parsed = json::parse(Event);
  EXPECT_EQ(Parsed["event"], "entry");
  EXPECT_EQ(Parsed["text"], "[stamp] \xe2\x90\x80 query \xef\xbf\xbd");
  EXPECT_EQ(json::parse(OverlongLineResponse())["ok"], false);
}

}  // namespace
