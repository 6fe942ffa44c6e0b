// The control client: its command line turned into the one request it sends,
// and its exit status against a channel played here (TCP on 127.0.0.1 and a
// socket file), without any receiver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/control_client/control_client.h"
#include "console/control_client/control_command_line.h"

namespace {

using nlohmann::json;
using TArguments = std::vector<std::string>;

// One command line and the request it must turn into.
struct TRequestCase {
  TArguments Arguments;  // after "control"
  const char* Request;   // the JSON object sent
  const char* What;
};

// Expected requests are compared as parsed JSON, so their spacing and key order here are free. A
// value that is valid JSON keeps its type; anything else, quoted or near-JSON, becomes a string as
// typed. The id defaults to 1.
const TRequestCase RequestCases[] = {
    {{"4500", "status"}, R"({"cmd": "status", "id": 1})", "a command alone"},
    {{"4500", "fault", "start=no-fix", "for_s=2.5"},
     R"({"cmd": "fault", "start": "no-fix", "for_s": 2.5, "id": 1})",
     "a plain word is a string, a number a number"},
    {{"4500", "move", "lat=-33.5", "lon=151", "alt=0"},
     R"({"cmd": "move", "lat": -33.5, "lon": 151, "alt": 0, "id": 1})",
     "negative and integer numbers"},
    {{"4500", "pause", "all=true", "x=false", "y=null"},
     R"({"cmd": "pause", "all": true, "x": false, "y": null, "id": 1})",
     "booleans and null"},
    {{"4500", "reply", "query=$PTNLQVR,S", "reply=", "delay_ms=250"},
     R"({"cmd": "reply", "query": "$PTNLQVR,S", "reply": "", "delay_ms": 250, "id": 1})",
     "KEY= is the empty string; a sentence is text"},
    {{"4500", "mark", "text=a=b c"},
     R"({"cmd": "mark", "text": "a=b c", "id": 1})",
     "the first = splits; the value keeps the rest and its spaces"},
    {{"4500", "mark", R"(text="42")"},
     R"({"cmd": "mark", "text": "42", "id": 1})",
     "a quoted string is a string, even of digits"},
    {{"4500", "status", R"(endpoints=["COM3","tcp:127.0.0.1:10110"])"},
     R"({"cmd": "status", "endpoints": ["COM3", "tcp:127.0.0.1:10110"], "id": 1})",
     "an array"},
    {{"4500", "move", R"(to={"lat": 1, "lon": [2]})"},
     R"({"cmd": "move", "to": {"lat": 1, "lon": [2]}, "id": 1})",
     "an object, nested"},
    {{"4500", "mark", "text={not json", "n=1x", "t=True"},
     R"({"cmd": "mark", "text": "{not json", "n": "1x", "t": "True", "id": 1})",
     "almost JSON is a string as given"},
    {{"4500", "status", "id=\"step-7\""},
     R"({"cmd": "status", "id": "step-7"})",
     "the command line's own id"},
    {{"4500", "bogus"},
     R"({"cmd": "bogus", "id": 1})",
     "unknown commands are the program's to refuse"},
};

TEST(ControlClientCommandLine, TurnsArgumentsIntoOneRequest) {
  for (const TRequestCase& Case : RequestCases) {
    SCOPED_TRACE(Case.What);
    const TControlCommandLine Parsed = ParseControlCommandLine(Case.Arguments, TPlatform::Posix);
    ASSERT_TRUE(Parsed.Run) << Parsed.ErrorOutput;
    // One line, so that the channel reads it as one request.
    EXPECT_EQ(Parsed.Call.RequestLine.find('\n'), std::string::npos);
    // Comparing parsed values checks content, not the client's exact spacing or field order.
    EXPECT_EQ(json::parse(Parsed.Call.RequestLine), json::parse(Case.Request));
    // IdJson is the id as JSON text. For instance, id="step-7" gives "\"step-7\"", and the default
    // gives "1".
    EXPECT_EQ(json::parse(Parsed.Call.IdJson), json::parse(Case.Request)["id"]);
    EXPECT_EQ(Parsed.Call.Watch, false);
  }
  // Only the watch command sets Watch; the table's commands leave it false.
  EXPECT_TRUE(ParseControlCommandLine({"4500", "watch"}).Call.Watch);
}

// An ADDRESS and the endpoint it should give. Host and Port apply to TCP only, and Path applies to
// unix: only.
struct TAddressCase {
  TPlatform Platform;
  const char* Text;
  bool IsUnix;
  const char* Host;
  uint16_t Port;
  const char* Path;
};

// A bare number means a port on 127.0.0.1. An IPv6 host needs brackets. After "unix:", the whole
// rest is the path, colons included, and a relative path is kept relative.
const TAddressCase AddressCases[] = {
    {TPlatform::Posix, "4500", false, "127.0.0.1", 4500, ""},
    {TPlatform::Windows, "127.0.0.2:1", false, "127.0.0.2", 1, ""},
    {TPlatform::Posix, "[::1]:65535", false, "::1", 65535, ""},
    {TPlatform::Posix, "unix:/tmp/a:b", true, "", 0, "/tmp/a:b"},
    {TPlatform::Posix, "unix:rel/sock", true, "", 0, "rel/sock"},
};

TEST(ControlClientCommandLine, TakesAddressesAsTheChannelDoes) {
  for (const TAddressCase& Case : AddressCases) {
    SCOPED_TRACE(Case.Text);
    const TControlCommandLine Parsed =
        ParseControlCommandLine({Case.Text, "status"}, Case.Platform);
    ASSERT_TRUE(Parsed.Run) << Parsed.ErrorOutput;
    EXPECT_EQ(Parsed.Call.Address.IsUnix, Case.IsUnix);
    // An address that is a path has no TCP host or port to compare.
    if (!Case.IsUnix) {
      EXPECT_EQ(Parsed.Call.Address.Tcp.Host.to_string(), Case.Host);
      EXPECT_EQ(Parsed.Call.Address.Tcp.Port, Case.Port);
    }
    // A TCP address must leave Path empty, as its table entry gives "".
    EXPECT_EQ(Parsed.Call.Address.Path, Case.Path);
    EXPECT_EQ(Parsed.Call.AddressText, Case.Text);
  }
}

// A command line that must be refused, with a piece of the message expected.
struct TBadCase {
  TPlatform Platform;
  TArguments Arguments;
  const char* Message;  // a part of the first line on standard error
};

// Each case fails at its first fault: a missing or misplaced CMD, a malformed or repeated field, a
// cmd field clashing with CMD, bytes that are not UTF-8, a port outside 1..65535, a host name or
// non-loopback host, or a socket file on Windows.
const TBadCase BadCases[] = {
    {TPlatform::Posix, {}, "missing ADDRESS and CMD"},
    {TPlatform::Posix, {"4500"}, "missing CMD after ADDRESS"},
    {TPlatform::Posix, {"--bogus", "status"}, "unknown option '--bogus'"},
    {TPlatform::Posix, {"4500", "-x"}, "CMD is a command's name"},
    {TPlatform::Posix, {"4500", "start=no-fix"}, "CMD is a command's name"},
    {TPlatform::Posix, {"4500", "fault", "no-fix"}, "expected KEY=VALUE, not 'no-fix'"},
    {TPlatform::Posix, {"4500", "fault", "=no-fix"}, "expected KEY=VALUE, not '=no-fix'"},
    {TPlatform::Posix, {"4500", "fault", "a=1", "a=2"}, "field 'a' given twice"},
    {TPlatform::Posix, {"4500", "fault", "cmd=stop"}, "the command is CMD"},
    {TPlatform::Posix, {"4500", "mark", "text=\xff\xfe"}, "not UTF-8"},
    {TPlatform::Posix, {"0", "status"}, "ADDRESS '0': the port must be a number"},
    {TPlatform::Posix, {"65536", "status"}, "ADDRESS '65536': the port must be a number"},
    {TPlatform::Posix, {"127.0.0.1:", "status"}, "ADDRESS '127.0.0.1:'"},
    {TPlatform::Posix, {"localhost:4500", "status"}, "is not an IPv4 or IPv6 address"},
    {TPlatform::Posix, {"::1:4500", "status"}, "an IPv6 address goes in brackets"},
    {TPlatform::Posix, {"192.0.2.1:4500", "status"}, "loopback address only"},
    {TPlatform::Posix, {"unix:", "status"}, "ADDRESS 'unix:'"},
    {TPlatform::Windows, {"unix:/tmp/s", "status"}, "TCP only"},
};

TEST(ControlClientCommandLine, RefusesABadCommandLineWithStatus2) {
  for (const TBadCase& Case : BadCases) {
    SCOPED_TRACE(Case.Message);
    const TControlCommandLine Parsed = ParseControlCommandLine(Case.Arguments, Case.Platform);
    EXPECT_FALSE(Parsed.Run);
    EXPECT_EQ(Parsed.ExitStatus, ExitBadArguments);
    EXPECT_EQ(Parsed.Output, "");
    // Every refusal starts with the program's prefix and ends by pointing to --help, and nothing
    // goes to standard output.
    EXPECT_EQ(Parsed.ErrorOutput.rfind("gnss-emulator control: ", 0), 0u) << Parsed.ErrorOutput;
    EXPECT_NE(Parsed.ErrorOutput.find(Case.Message), std::string::npos) << Parsed.ErrorOutput;
    EXPECT_NE(Parsed.ErrorOutput.find("Try 'gnss-emulator control --help'"), std::string::npos);
  }
}

// --help wins wherever it stands, even after an address that would be refused, and exits cleanly
// with the usage on standard output.
TEST(ControlClientCommandLine, AnswersHelpAnywhereBeforeAnythingElse) {
  for (const TArguments& Arguments : {TArguments{"--help"}, TArguments{"4500", "--help"},
                                      TArguments{"bad address", "fault", "--help", "x"}}) {
    const TControlCommandLine Parsed = ParseControlCommandLine(Arguments);
    EXPECT_FALSE(Parsed.Run);
    EXPECT_EQ(Parsed.ExitStatus, ExitClean);
    EXPECT_EQ(Parsed.Output.rfind("Usage: gnss-emulator control ADDRESS CMD [KEY=VALUE]...\n", 0),
              0u);
    EXPECT_EQ(Parsed.ErrorOutput, "");
  }
  // The help mentions socket files only where the platform can use them.
  EXPECT_NE(ControlHelpText(TPlatform::Posix).find("unix:PATH"), std::string::npos);
  EXPECT_EQ(ControlHelpText(TPlatform::Windows).find("unix:"), std::string::npos);
}

// A line from the channel is classified on its own. Any object with "event" is an Event. Any other
// object is a Response, and Ok is set only by a boolean true ("true" as a string is not). Anything
// else, or text that does not parse, is Garbled. IdJson stays empty when there is no id.
TEST(ControlClientLines, TellsResponsesFromEventsAndGarble) {
  struct TCase {
    const char* Line;
    TControlLine::TKind Kind;
    bool Ok;
    const char* IdJson;
  };
  const TCase Cases[] = {
      {R"({"id": 1, "ok": true, "receivers": []})", TControlLine::TKind::Response, true, "1"},
      {R"({"id": "a", "ok": false, "error": "no"})", TControlLine::TKind::Response, false,
       R"("a")"},
      {R"({"ok": "true"})", TControlLine::TKind::Response, false, ""},
      {R"({"error": "malformed"})", TControlLine::TKind::Response, false, ""},
      {R"({"event": "entry", "endpoint": "COM3", "text": "x"})", TControlLine::TKind::Event, false,
       ""},
      {R"([1, 2])", TControlLine::TKind::Garbled, false, ""},
      {R"({"ok": tru)", TControlLine::TKind::Garbled, false, ""},
      {"", TControlLine::TKind::Garbled, false, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    const TControlLine Line = ClassifyControlLine(Case.Line);
    EXPECT_EQ(Line.Kind, Case.Kind);
    EXPECT_EQ(Line.Ok, Case.Ok);
    EXPECT_EQ(Line.IdJson, Case.IdJson);
  }
}

// One connection of a control channel played by a thread: it reads the one
// request, sends Reply, then closes at once or waits until the client has.
template <class TProtocol>
class TPlayedChannel {
 public:
  // The acceptor is bound and listening before the thread starts, so Where() is usable at once.
  // The client may connect before accept() runs, because the connection waits in the listen
  // backlog.
  TPlayedChannel(typename TProtocol::endpoint Where, std::string Reply, bool WaitForClose,
                 std::function<void()> AfterReply = {})
      : FAcceptor(FContext, Where) {
    FThread = std::thread(
        [this, Reply = std::move(Reply), WaitForClose, AfterReply = std::move(AfterReply)] {
          typename TProtocol::socket Socket(FContext);
          std::error_code Error;
          FAcceptor.accept(Socket, Error);
          // With no connection, FRequest stays empty, and Request() returns "".
          if (Error) return;
          std::string Buffer;
          // read_until may read past the newline into Buffer. Length ends just after the first
          // '\n', so only the first line is kept as the request.
          const size_t Length = asio::read_until(Socket, asio::dynamic_buffer(Buffer), '\n', Error);
          if (!Error) FRequest = Buffer.substr(0, Length);
          asio::write(Socket, asio::buffer(Reply), Error);
          // Runs on the channel's thread, after the whole reply has been written.
          if (AfterReply) AfterReply();
          // Reading until an error (end of stream once the client closes) holds the socket open.
          // The client must then end by itself, not by seeing the channel close.
          if (WaitForClose) {
            char Byte;
            while (!Error) Socket.read_some(asio::buffer(&Byte, 1), Error);
          }
        });
  }
  ~TPlayedChannel() { Join(); }

  // With the port-0 endpoints used here, this reports the port the system chose.
  typename TProtocol::endpoint Where() const { return FAcceptor.local_endpoint(); }
  // The request as it came, with its line end; once the channel is done.
  const std::string& Request() {
    // Joining first means the thread has finished writing FRequest before it is read.
    Join();
    return FRequest;
  }

 private:
  // Declared before FAcceptor, which is constructed from it; members are initialised in
  // declaration order.
  asio::io_context FContext;
  typename TProtocol::acceptor FAcceptor;
  std::thread FThread;
  std::string FRequest;

  void Join() {
    if (FThread.joinable()) FThread.join();
  }
};

using TTcpChannel = TPlayedChannel<asio::ip::tcp>;
// Port 0 lets the system pick a free port for each played channel.
const asio::ip::tcp::endpoint Loopback(asio::ip::make_address("127.0.0.1"), 0);

struct TRun {
  int ExitStatus;
  std::string Out;
  std::string Err;
};

// Runs the client in-process, capturing both of its output streams as text.
TRun RunClient(const TArguments& Arguments) {
  std::ostringstream Out, Err;
  const int ExitStatus = RunControlClient(Arguments, Out, Err);
  return {ExitStatus, Out.str(), Err.str()};
}

std::string PortOf(const TTcpChannel& Channel) {
  return std::to_string(Channel.Where().port());
}

TEST(ControlClientRun, ExitsByTheResponseAndPrintsItAsItCame) {
  struct TCase {
    const char* Reply;
    int ExitStatus;
    const char* Out;
  };
  // An ok:false response exits with 1. A CRLF line end is printed as "\n". Event lines before the
  // response are skipped, not printed.
  const TCase Cases[] = {
      {"{\"id\": 1, \"ok\": true, \"paused\": [\"COM3\"]}\n", 0,
       "{\"id\": 1, \"ok\": true, \"paused\": [\"COM3\"]}\n"},
      {"{\"id\":1,\"ok\":false,\"error\":\"unknown command 'bogus'\"}\r\n", 1,
       "{\"id\":1,\"ok\":false,\"error\":\"unknown command 'bogus'\"}\n"},
      // Events of another watch are not this request's response.
      {"{\"event\":\"entry\",\"endpoint\":\"COM3\",\"text\":\"x\"}\n{\"id\":1,\"ok\":true}\n", 0,
       "{\"id\":1,\"ok\":true}\n"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Reply);
    TTcpChannel Channel(Loopback, Case.Reply, false);
    const TRun Run = RunClient({PortOf(Channel), "pause", "endpoint=COM3"});
    EXPECT_EQ(Run.ExitStatus, Case.ExitStatus);
    EXPECT_EQ(Run.Out, Case.Out);
    EXPECT_EQ(Run.Err, "");
    // The request is compact JSON on one line, with the id 1 added after the fields.
    EXPECT_EQ(Channel.Request(), "{\"cmd\":\"pause\",\"endpoint\":\"COM3\",\"id\":1}\n");
  }
}

TEST(ControlClientRun, FailsWithStatus1WithoutAResponse) {
  {
    // An empty reply means the channel reads the request and closes without answering.
    TTcpChannel Closes(Loopback, "", false);
    const TRun Run = RunClient({"127.0.0.1:" + PortOf(Closes), "status"});
    EXPECT_EQ(Run.ExitStatus, 1);
    EXPECT_EQ(Run.Out, "");
    EXPECT_NE(Run.Err.find("closed before its response"), std::string::npos) << Run.Err;
  }
  {
    TTcpChannel Garbles(Loopback, "hello\n", false);
    const TRun Run = RunClient({PortOf(Garbles), "status"});
    EXPECT_EQ(Run.ExitStatus, 1);
    EXPECT_NE(Run.Err.find("not a response: hello"), std::string::npos) << Run.Err;
  }
  // A port that nobody listens on any longer.
  std::string Port;
  {
    // The acceptor is bound here and destroyed at the block's end, leaving a port that was free a
    // moment ago and now refuses connections.
    asio::io_context Context;
    asio::ip::tcp::acceptor Probe(Context, Loopback);
    Port = std::to_string(Probe.local_endpoint().port());
  }
  const TRun Refused = RunClient({Port, "status"});
  EXPECT_EQ(Refused.ExitStatus, 1);
  EXPECT_EQ(Refused.Out, "");
  // The error names the address as given on the command line.
  EXPECT_NE(Refused.Err.find("gnss-emulator control: cannot reach the control channel " + Port),
            std::string::npos)
      << Refused.Err;
}

// In watch mode every line is printed, the response included. The run ends with status 0 when the
// channel closes.
TEST(ControlClientRun, WatchPrintsEachEventUntilTheChannelCloses) {
  const std::string Lines =
      "{\"id\":1,\"ok\":true}\n"
      "{\"event\":\"entry\",\"endpoint\":\"COM3\",\"text\":\"$PTNLQVR,S\"}\n"
      "{\"event\":\"entry\",\"endpoint\":\"COM3\",\"text\":\"Reply: x\"}\n";
  TTcpChannel Channel(Loopback, Lines, false);
  const TRun Run = RunClient({PortOf(Channel), "watch"});
  EXPECT_EQ(Run.ExitStatus, 0);
  EXPECT_EQ(Run.Out, Lines);
  EXPECT_EQ(Run.Err, "");
}

TEST(ControlClientRun, AWatchRefusedEndsAtItsResponse) {
  // The channel stays open here. The exit can come only from the refusing response itself.
  TTcpChannel Channel(Loopback, "{\"id\":1,\"ok\":false,\"error\":\"no receiver 'COM9'\"}\n", true);
  const TRun Run = RunClient({PortOf(Channel), "watch", "endpoint=COM9"});
  EXPECT_EQ(Run.ExitStatus, 1);
  EXPECT_EQ(Run.Out, "{\"id\":1,\"ok\":false,\"error\":\"no receiver 'COM9'\"}\n");
}

TEST(ControlClientRun, WatchEndsWithStatus0WhenInterrupted) {
  // SIGINT comes once the request is in: the client's handler is in place
  // from before its connect, and the channel stays open until it goes.
  TTcpChannel Channel(Loopback, "{\"id\":1,\"ok\":true}\n", true,
                      [] { ::kill(::getpid(), SIGINT); });
  // The signal is raised in this process while the client waits on the open channel. Status 0 and
  // no error show that the client's handler ended the watch.
  const TRun Run = RunClient({PortOf(Channel), "watch"});
  EXPECT_EQ(Run.ExitStatus, 0);
  EXPECT_EQ(Run.Out, "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(Run.Err, "");
}

// A folder of the test's own, removed with everything in it however the test
// ends.
struct TTemporaryFolder {
  // The process id keeps the folder apart from those of other test processes running at once.
  TTemporaryFolder()
      : Path(std::filesystem::temp_directory_path() /
             ("gnss-control-client-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(Path);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor.
  ~TTemporaryFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  const std::filesystem::path Path;
};

TEST(ControlClientRun, ReachesASocketFile) {
  const TTemporaryFolder Folder;
  const std::string Path = (Folder.Path / "control").string();
  {
    // The inner block joins the channel's thread and closes its acceptor before the missing-path
    // run below.
    TPlayedChannel<asio::local::stream_protocol> Channel(
        asio::local::stream_protocol::endpoint(Path), "{\"id\":\"s\",\"ok\":true}\n", false);
    const TRun Run = RunClient({"unix:" + Path, "stop", "id=\"s\""});
    EXPECT_EQ(Run.ExitStatus, 0);
    EXPECT_EQ(Run.Out, "{\"id\":\"s\",\"ok\":true}\n");
    // An id given on the command line replaces the default 1 and is sent as given.
    EXPECT_EQ(Channel.Request(), "{\"cmd\":\"stop\",\"id\":\"s\"}\n");
  }
  // No socket exists at this path, so the connect fails and the error reports the unix: address.
  const TRun Missing = RunClient({"unix:" + Path + "-missing", "status"});
  EXPECT_EQ(Missing.ExitStatus, 1);
  EXPECT_NE(Missing.Err.find("cannot reach the control channel unix:"), std::string::npos);
}

}  // namespace
