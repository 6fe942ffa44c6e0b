#include "console/headless/headless.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "console/cli/command_line.h"
#include "console/headless/open_file_limit.h"
#include "console/headless/stop_request.h"
#include "console/session/receiver_session.h"
#include "console/session/scenario_option.h"
#include "console/session/transcript.h"
#include "control/session_control.h"
#include "toolkit/event_errors.h"

void WriteLogLine(const std::string& Entry) {
  const std::string Line = Entry + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fflush(stdout);
}

// One endpoint's session, whose log goes to standard output.
class THeadlessRun::TEndpointRun final : private TSessionOutput {
 public:
  // Named: several endpoints share standard output and the transcript.
  TEndpointRun(THeadlessRun& Owner, TEventLoop& Loop, TMadeEndpoint Made, bool Named,
               const THeadlessSettings& Settings)
      : FOwner(Owner),
        FLink(std::move(Made.Link)),
        FName(Made.Name),
        FPrefix(Named ? Made.Name + ": " : ""),
        FReconnect(Settings.Reconnect),
        FSession(Loop, std::move(Made.Endpoint), SessionOptions(Made.Name, Named, Settings),
                 *this) {}

  TReceiverSession& Session() { return FSession; }
  const std::string& Name() const { return FName; }
  // Why the endpoint did not open, naming it, for standard error.
  std::string OpenFailureText() {
    const std::string Reason = FSession.Endpoint().LastErrorText();
    const std::string Name = FSession.Endpoint().Name();
    return Reason.find(Name) != std::string::npos ? Reason : Name + ": " + Reason;
  }

 private:
  static TSessionOptions SessionOptions(const std::string& Name, bool Named,
                                        const THeadlessSettings& Settings) {
    TSessionOptions Options;
    Options.TranscriptName = Named ? Name : "";
    Options.Transcript = Settings.Transcript;
    Options.Scenario = Settings.Scenario;
    Options.Reconnect = Settings.Reconnect;
    return Options;
  }

  void SessionEntry(const std::string& Stamp, const std::string& Text) override {
    WriteLogLine(Stamp + FPrefix + Text);
  }
  void SessionSeeded(uint32_t Seed) override {
    WriteLogLine(LogStamp() + FPrefix + "Seed: " + std::to_string(Seed) + ".");
  }
  void SessionLost(const std::string&) override {
    if (!FReconnect) FOwner.Stop(ExitPortFailed);
  }

  THeadlessRun& FOwner;
  std::unique_ptr<TDeviceLink> FLink;  // kept for as long as the endpoint runs
  const std::string FName;
  const std::string FPrefix;
  const bool FReconnect;
  TReceiverSession FSession;
};

THeadlessRun::THeadlessRun(TEventLoop& Loop, std::vector<TMadeEndpoint> Endpoints,
                           const THeadlessSettings& Settings)
    : FLoop(Loop) {
  const bool Named = Endpoints.size() > 1;
  for (TMadeEndpoint& Made : Endpoints) {
    FRuns.push_back(std::make_unique<TEndpointRun>(*this, Loop, std::move(Made), Named, Settings));
  }
  // Each seed is logged as it is set. One endpoint without a seed is seeded
  // from the clock at its first draw, as the window's receiver is; several
  // are seeded at once, from one reading of the clock and their places, so
  // that no two draw alike.
  const auto RandomOf = [this](size_t Index) -> TMTRandomity& {
    return FRuns[Index]->Session().Receiver().Random();
  };
  if (Settings.Seed) {
    for (size_t Index = 0; Index < FRuns.size(); ++Index)
      RandomOf(Index).MTSeed(*Settings.Seed + static_cast<uint32_t>(Index));
  } else if (Named) {
    const uint32_t Base = RandomOf(0).MTSeedFromClock();
    for (size_t Index = 1; Index < FRuns.size(); ++Index)
      RandomOf(Index).MTSeed(Base + static_cast<uint32_t>(Index));
  }
}

THeadlessRun::~THeadlessRun() = default;

int THeadlessRun::Run() {
  for (const auto& EndpointRun : FRuns) {
    if (!EndpointRun->Session().Connect()) {
      std::cerr << ProgramName << ": " << EndpointRun->OpenFailureText() << "\n" << std::flush;
      return ExitPortFailed;
    }
  }
  FLoop.Run();
  for (const auto& EndpointRun : FRuns) EndpointRun->Session().Close();
  return FExitStatus;
}

std::vector<THeadlessRun::TNamedSession> THeadlessRun::Sessions() const {
  std::vector<TNamedSession> Sessions;
  for (const auto& EndpointRun : FRuns)
    Sessions.push_back({&EndpointRun->Session(), EndpointRun->Name()});
  return Sessions;
}

void THeadlessRun::Stop(int ExitStatus) {
  FExitStatus = ExitStatus;
  FLoop.Stop();
}

int RunHeadless(const TOptions& Options) {
  const TScenarioOption Scenario = LoadScenarioOption(Options);
  if (Scenario.ExitStatus) return *Scenario.ExitStatus;
  std::optional<TControlAddress> ControlAddress;
  if (!ControlAddressOption(Options, ControlAddress)) return ExitBadArguments;
  std::unique_ptr<TTranscript> Transcript;
  if (!OpenTranscriptOption(Options, Transcript)) return ExitBadArguments;
  // Nobody would see an error box, and it would stop the run until closed.
  SetEventErrorHandler([](const std::exception& Error) {
    std::fprintf(stderr, "%s: %s.\n", ProgramName, Error.what());
    std::fflush(stderr);
  });
  TEventLoop Loop;
  std::vector<TEndpointOption> EndpointOptions = Options.Endpoints;
  // Without an endpoint the window's port box has its say: COM11.
  if (EndpointOptions.empty()) EndpointOptions.push_back(TEndpointOption::Port("11", 11));
  // Virtual ports first: the paths that the devices under test open are the
  // first lines on standard error.
  std::vector<TMadeEndpoint> Endpoints;
  const std::optional<uint64_t> OpenFileLimit = RaiseOpenFileLimit();
  for (const TEndpointOption& Option : EndpointOptions) {
    TMadeEndpoint Made = MakeEndpoint(Option, Loop, Options.Pace);
    if (!Made.Endpoint) {
      std::cerr << ProgramName << ": " << Made.Error << "\n";
      if (Made.Error.find(std::strerror(EMFILE)) != std::string::npos && OpenFileLimit) {
        std::cerr << ProgramName << ": " << Endpoints.size() << " endpoints were made before; "
                  << "this process may hold " << *OpenFileLimit
                  << " open files, and each virtual port needs one or two: raise the hard "
                     "limit (ulimit -Hn, LimitNOFILE=) or run fewer endpoints\n";
      }
      std::cerr << std::flush;
      return Made.ExitStatus;
    }
    Endpoints.push_back(std::move(Made));
  }
  THeadlessSettings Settings;
  Settings.Reconnect = !Options.NoReconnect;
  Settings.Seed = Options.Seed;
  Settings.Transcript = Transcript.get();
  Settings.Scenario = Scenario.Scenario;
  THeadlessRun Run(Loop, std::move(Endpoints), Settings);
  // A stop request over the control channel ends the run as SIGTERM does.
  std::unique_ptr<TSessionControl> Control;
  if (ControlAddress) {
    Control = std::make_unique<TSessionControl>(Loop, [&Run] { Run.Stop(ExitClean); });
    for (const THeadlessRun::TNamedSession& Named : Run.Sessions())
      Control->Add(*Named.Session, Named.Name);
    std::string Error;
    if (!Control->Listen(*ControlAddress, Error)) {
      std::cerr << ProgramName << ": " << Error << "\n" << std::flush;
      return ExitPortFailed;
    }
  }
  TStopRequests StopRequests(Loop.Context(), [&Run] { Run.Stop(ExitClean); });
  const int ExitStatus = Run.Run();
  Control.reset();
  StopRequests.StoppedCleanly();
  SetEventErrorHandler(nullptr);
  return ExitStatus;
}
