// A real client: gpsd reads the program's stream from a second
// pseudo-terminal, to which the test relays every byte the program writes,
// and reports fixes whose values must be those of the pairs sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <optional>
#include <regex>

#include "console_fixture.h"
#include "emulation/fix_samples.h"
#include "nmea_stream.h"

namespace {

// The full path is run by execl, so gpsd is not looked up on PATH and the test depends on it being
// installed there.
const char* const GpsdPath = "/usr/sbin/gpsd";

// A loopback TCP port that nobody listens on now.
int FreeLoopbackPort() {
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
  // back into Address; closing the socket releases the port again so that gpsd can bind it.
  const int Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
  close(Socket);
  return ntohs(Address.sin_port);
}

// gpsd in the foreground, read-only, on its own port, control socket and
// shared-memory key; ended by its PID, and the System V segments it created
// (run as root it makes them for time service too) removed.
class TGpsd {
 public:
  TGpsd(const std::string& Device, const std::filesystem::path& Dir, int Port) {
    const std::string PortText = std::to_string(Port);
    const std::string Socket = (Dir / "gpsd.sock").string();
    const std::string Log = (Dir / "gpsd.log").string();
    char ShmKey[32];
    // The key joins a fixed prefix with the low 16 bits of this process's PID, so tests run at the
    // same time by different processes use different keys: a PID of 70000 gives 70000 & 0xFFFF =
    // 4464 = 0x1170, so the key is "0x47531170".
    snprintf(ShmKey, sizeof ShmKey, "0x4753%04x", static_cast<unsigned>(getpid()) & 0xFFFFu);
    FPid = fork();
    // In the child: stdout and stderr both go to gpsd.log in Dir, and the key is set in the
    // environment before exec.
    if (FPid == 0) {
      const int Out = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(Out, 1);
      dup2(Out, 2);
      setenv("GPSD_SHM_KEY", ShmKey, 1);
      // Options as gpsd reads them: -N stays in the foreground, -n polls the device without
      // waiting for a client, -b opens it read-only, -s sets 19200 baud, -S sets the TCP port and
      // -F sets the control socket.
      execl(GpsdPath, "gpsd", "-N", "-n", "-b", "-s", "19200", "-S", PortText.c_str(), "-F",
            Socket.c_str(), Device.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit ends the child without running the parent's destructors
      // or atexit handlers.
      _exit(127);
    }
  }
  ~TGpsd() {
    // FPid is -1 when fork failed, so there is nothing to stop or wait for.
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int Status = 0;
    waitpid(FPid, &Status, 0);
    RemoveSegmentsOf(FPid);
  }
  pid_t Pid() const { return FPid; }

 private:
  static void RemoveSegmentsOf(pid_t Creator) {
    shminfo Info{};
    // On Linux, IPC_INFO returns the highest index in use in the kernel's segment table, and
    // SHM_STAT takes such an index rather than an id.
    const int Highest = shmctl(0, IPC_INFO, reinterpret_cast<shmid_ds*>(&Info));
    for (int Index = 0; Index <= Highest; ++Index) {
      shmid_ds Segment{};
      const int Id = shmctl(Index, SHM_STAT, &Segment);
      // Only segments whose creator is this gpsd are removed; a free index makes SHM_STAT fail and
      // is skipped.
      if (Id >= 0 && Segment.shm_cpid == Creator) shmctl(Id, IPC_RMID, nullptr);
    }
  }
  pid_t FPid = -1;
};

struct TFix {
  std::string TimeOfDay;  // hh:mm:ss.sss
  std::optional<double> Lat, Lon, AltMsl, Speed, Track;
};

std::optional<double> NumberField(const std::string& Json, const std::string& Name) {
  std::smatch Match;
  // The number is the first match after the quoted name and colon. For example, "lat":-12.5 gives
  // -12.5, and the field is left empty when the name is missing.
  if (!std::regex_search(Json, Match, std::regex("\"" + Name + "\":(-?[0-9.]+)"))) return {};
  return std::stod(Match[1]);
}

TFix ParseTpv(const std::string& Json) {
  TFix Fix;
  std::smatch Match;
  // The time of day is the part between T and Z: "time":"…T12:34:56.000Z" gives "12:34:56.000". It
  // stays empty when the report has no time.
  if (std::regex_search(Json, Match, std::regex(R"("time":"[^"]*T([0-9:.]+)Z")"))) {
    Fix.TimeOfDay = Match[1];
  }
  Fix.Lat = NumberField(Json, "lat");
  Fix.Lon = NumberField(Json, "lon");
  Fix.AltMsl = NumberField(Json, "altMSL");
  Fix.Speed = NumberField(Json, "speed");
  Fix.Track = NumberField(Json, "track");
  return Fix;
}

// The values that an entry of FixSamples carries, read from its sentences:
// degrees, metres, metres per second.
struct TExpected {
  double Lat, Lon, AltMsl, Speed, Track;
};

std::vector<std::string> Fields(const std::string& Sentence) {
  std::vector<std::string> Result;
  // The checksum from '*' on is dropped, and empty fields are kept, so positions match the NMEA
  // field numbers: in "$GPGGA,123519.000,…", field 0 is "$GPGGA" and field 1 is "123519.000".
  const std::string Body = Sentence.substr(0, Sentence.find('*'));
  size_t Start = 0;
  for (size_t Comma; (Comma = Body.find(',', Start)) != std::string::npos; Start = Comma + 1) {
    Result.push_back(Body.substr(Start, Comma - Start));
  }
  Result.push_back(Body.substr(Start));
  return Result;
}

double Degrees(const std::string& Value, int DegreeDigits, const std::string& Hemisphere) {
  // The value is degrees followed by minutes, so "4807.038" with 2 degree digits gives 48 +
  // 7.038/60 = 48.1173.
  const double Result =
      std::stod(Value.substr(0, DegreeDigits)) + std::stod(Value.substr(DegreeDigits)) / 60.0;
  return Hemisphere == "S" || Hemisphere == "W" ? -Result : Result;
}

// hh:mm:ss.sss of the entry, and its values.
std::map<std::string, TExpected> ExpectedFixes() {
  std::map<std::string, TExpected> Result;
  for (const std::string& Entry : FixSamples) {
    // Each entry is taken to hold its GGA sentence first and its RMC sentence second.
    const std::vector<std::string> Sentences = SentencesOf(Entry);
    const std::vector<std::string> Gga = Fields(Sentences[0]);
    const std::vector<std::string> Rmc = Fields(Sentences[1]);
    const std::string& Time = Gga[1];
    // "123519.000" becomes "12:35:19.000", the form ParseTpv extracts from gpsd's reports.
    const std::string TimeOfDay =
        Time.substr(0, 2) + ":" + Time.substr(2, 2) + ":" + Time.substr(4);
    // GGA fields 2 to 5 hold the position and field 9 the altitude above mean sea level. RMC field
    // 7 is the speed in knots, turned into m/s (10 knots gives 5.144 m/s), and field 8 is the
    // track.
    Result[TimeOfDay] = {Degrees(Gga[2], 2, Gga[3]), Degrees(Gga[4], 3, Gga[5]), std::stod(Gga[9]),
                         std::stod(Rmc[7]) * 1852.0 / 3600.0, std::stod(Rmc[8])};
  }
  return Result;
}

bool Matches(const TFix& Fix, const TExpected& Expected) {
  // All five values must be present. Positions must agree to 1e-8 degrees, and the other values to
  // 1e-3.
  return Fix.Lat && Fix.Lon && Fix.AltMsl && Fix.Speed && Fix.Track &&
         std::abs(*Fix.Lat - Expected.Lat) < 1e-8 && std::abs(*Fix.Lon - Expected.Lon) < 1e-8 &&
         std::abs(*Fix.AltMsl - Expected.AltMsl) < 1e-3 &&
         std::abs(*Fix.Speed - Expected.Speed) < 1e-3 &&
         std::abs(*Fix.Track - Expected.Track) < 1e-3;
}

using GpsdTest = ConsoleTest;

TEST_F(GpsdTest, GpsdDecodesTheStreamIntoTheFixesSent) {
  TPseudoTerminal Relay;
  Relay.MakeRaw();
  TFarEnd& Device = MapPort(11);
  // The relay is set up before gpsd starts, so gpsd receives every byte the program writes from
  // the first pair on.
  Device.RelayTo(Relay.Master());
  const int Port = FreeLoopbackPort();
  TGpsd Gpsd(Relay.SlavePath(), ConfigHome, Port);
  ASSERT_GT(Gpsd.Pid(), 0);

  const int Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  // The connect is retried until gpsd has bound its port.
  ASSERT_TRUE(WaitFor([&] {
    return connect(Client, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
  })) << "gpsd does not listen on port "
      << Port;
  // Without this watch request, gpsd sends no JSON reports to the client.
  const std::string Watch = "?WATCH={\"enable\":true,\"json\":true};\n";
  ASSERT_EQ(send(Client, Watch.data(), Watch.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(Watch.size()));
  // With the socket non-blocking, the recv loop in the predicate stops when the socket is drained
  // instead of hanging WaitFor.
  fcntl(Client, F_SETFL, fcntl(Client, F_GETFL) | O_NONBLOCK);

  ClickConnectButton();
  ASSERT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");

  const std::map<std::string, TExpected> Expected = ExpectedFixes();
  std::string Reports;
  std::vector<TFix> Fixes;
  const bool Decoded = WaitFor([&] {
    char Buffer[4096];
    for (ssize_t Got; (Got = recv(Client, Buffer, sizeof Buffer, 0)) > 0;)
      Reports.append(Buffer, Got);
    // Reports keeps a partial last line across polls and parses only complete lines. Reports that
    // carry no position are skipped.
    for (size_t End; (End = Reports.find('\n')) != std::string::npos; Reports.erase(0, End + 1)) {
      const std::string Line = Reports.substr(0, End);
      if (Line.find("\"class\":\"TPV\"") != std::string::npos &&
          Line.find("\"lat\"") != std::string::npos) {
        Fixes.push_back(ParseTpv(Line));
      }
    }
    // Every position gpsd reports is that of a pair sent; and once its
    // reports settle, one carries all five values of its pair.
    return std::any_of(Fixes.begin(), Fixes.end(), [&](const TFix& Fix) {
      const auto Entry = Expected.find(Fix.TimeOfDay);
      return Entry != Expected.end() && Matches(Fix, Entry->second);
    });
  });
  close(Client);
  ASSERT_TRUE(Decoded) << Fixes.size() << " positions reported, none matching; unread: " << Reports;

  const std::string Sent = Device.Received();
  for (const TFix& Fix : Fixes) {
    // Before the first RMC sentence gpsd has no date and reports no time: the
    // position must still be one of those sent.
    if (Fix.TimeOfDay.empty()) {
      EXPECT_TRUE(std::any_of(Expected.begin(), Expected.end(),
                              [&Fix](const auto& Entry) {
                                return std::abs(*Fix.Lat - Entry.second.Lat) < 1e-8 &&
                                       std::abs(*Fix.Lon - Entry.second.Lon) < 1e-8;
                              }))
          << *Fix.Lat << " " << *Fix.Lon;
      continue;
    }
    const auto Entry = Expected.find(Fix.TimeOfDay);
    ASSERT_NE(Entry, Expected.end()) << "time of day " << Fix.TimeOfDay;
    EXPECT_NEAR(*Fix.Lat, Entry->second.Lat, 1e-8);
    EXPECT_NEAR(*Fix.Lon, Entry->second.Lon, 1e-8);
    const std::string Time =
        Fix.TimeOfDay.substr(0, 2) + Fix.TimeOfDay.substr(3, 2) + Fix.TimeOfDay.substr(6);
    EXPECT_NE(Sent.find("$GPGGA," + Time + ","), std::string::npos) << "never sent: " << Time;
  }
}

}  // namespace
