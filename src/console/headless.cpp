#include "console/headless.h"

#include <cstdio>
#include <iostream>

#include "console/command_line.h"
#include "console/scenario_option.h"
#include "console/stop_request.h"
#include "console/transcript.h"
#include "receiver/receiver.h"
#include "toolkit/event_errors.h"
#include "toolkit/event_loop_asio.h"

namespace {

constexpr uint32_t ReconnectMs = 1000;

}  // namespace

void WriteLogLine(const std::string& Entry) {
  const std::string Line = Entry + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fflush(stdout);
}

// One endpoint with its receiver, its stream timer and its reconnects; its
// log goes to standard output and the transcript.
class THeadlessRun::TEndpointRun final : private TReceiverLog {
 public:
  // Named: several endpoints share standard output and the transcript.
  TEndpointRun(THeadlessRun& Owner, TMadeEndpoint Made, bool Named, bool Reconnect,
               TTranscript* Transcript)
      : FOwner(Owner),
        FMade(std::move(Made)),
        FPrefix(Named ? FMade.Name + ": " : ""),
        FReceiver(*FMade.Endpoint, FStreamTimer, *this) {
    if (Transcript != nullptr) {
      FTranscript.emplace(*Transcript, Named ? FMade.Name : "");
      FMade.Endpoint->AddObserver(&*FTranscript);
    }
    FStreamTimer.SetEnabled(false);
    FReconnectTimer.SetEnabled(false);
    FReconnectTimer.SetInterval(ReconnectMs);
    FReconnectTimer.SetOnTimer([this](TObject*) {
      if (FReceiver.Reconnect()) FReconnectTimer.SetEnabled(false);
    });
    FReceiver.OnEndpointLost = [this, Reconnect](const std::string&) {
      if (Reconnect) {
        FReconnectTimer.SetEnabled(true);
      } else {
        FOwner.Stop(ExitPortFailed);
      }
    };
  }
  ~TEndpointRun() override {
    if (FTranscript) FMade.Endpoint->RemoveObserver(&*FTranscript);
  }

  TReceiver& Receiver() { return FReceiver; }
  // Why the endpoint did not open, naming it, for standard error.
  std::string OpenFailureText() const {
    const std::string Reason = FMade.Endpoint->LastErrorText();
    const std::string Name = FMade.Endpoint->Name();
    return Reason.find(Name) != std::string::npos ? Reason : Name + ": " + Reason;
  }
  void Close() {
    FReconnectTimer.SetEnabled(false);
    FMade.Endpoint->Close();
  }

 private:
  void Entry(const std::string& Stamp, const std::string& Text) override {
    WriteLogLine(Stamp + FPrefix + Text);
    if (FTranscript) FTranscript->LogEntry(Stamp + Text);
  }
  void Seeded(uint32_t Seed) override {
    WriteLogLine(LogStamp() + FPrefix + "Seed: " + std::to_string(Seed) + ".");
    if (FTranscript) FTranscript->Seeded(Seed);
  }
  void FaultChanged(const std::string& Kind, bool Started) override {
    if (FTranscript) FTranscript->FaultChanged(Kind, Started);
  }

  THeadlessRun& FOwner;
  TMadeEndpoint FMade;
  const std::string FPrefix;
  std::optional<TTranscriptChannel> FTranscript;
  TTimer FStreamTimer;
  TTimer FReconnectTimer;
  TReceiver FReceiver;
};

THeadlessRun::THeadlessRun(TAsioEventLoop& Loop, std::vector<TMadeEndpoint> Endpoints,
                           const THeadlessSettings& Settings)
    : FLoop(Loop) {
  const bool Named = Endpoints.size() > 1;
  for (TMadeEndpoint& Made : Endpoints) {
    FRuns.push_back(std::make_unique<TEndpointRun>(*this, std::move(Made), Named,
                                                   Settings.Reconnect, Settings.Transcript));
    PlayScenario(FRuns.back()->Receiver(), Settings.Scenario);
  }
  // Each seed is logged as it is set. One endpoint without a seed is seeded
  // from the clock at its first draw, as the window's receiver is; several
  // are seeded at once, from one reading of the clock and their places, so
  // that no two draw alike.
  if (Settings.Seed) {
    for (size_t Index = 0; Index < FRuns.size(); ++Index)
      FRuns[Index]->Receiver().Random().MTSeed(*Settings.Seed + static_cast<uint32_t>(Index));
  } else if (Named) {
    const uint32_t Base = FRuns[0]->Receiver().Random().MTSeedFromClock();
    for (size_t Index = 1; Index < FRuns.size(); ++Index)
      FRuns[Index]->Receiver().Random().MTSeed(Base + static_cast<uint32_t>(Index));
  }
}

THeadlessRun::~THeadlessRun() = default;

int THeadlessRun::Run() {
  for (const auto& EndpointRun : FRuns) {
    if (!EndpointRun->Receiver().Connect()) {
      std::cerr << ProgramName << ": " << EndpointRun->OpenFailureText() << "\n" << std::flush;
      return ExitPortFailed;
    }
  }
  FLoop.Run();
  for (const auto& EndpointRun : FRuns) EndpointRun->Close();
  return FExitStatus;
}

void THeadlessRun::Stop(int ExitStatus) {
  FExitStatus = ExitStatus;
  FLoop.Stop();
}

int RunHeadless(const TOptions& Options) {
  const TScenarioOption Scenario = LoadScenarioOption(Options);
  if (Scenario.ExitStatus) return *Scenario.ExitStatus;
  std::unique_ptr<TTranscript> Transcript;
  if (!OpenTranscriptOption(Options, Transcript)) return ExitBadArguments;
  // Nobody would see an error box, and it would stop the run until closed.
  SetEventErrorHandler([](const std::exception& Error) {
    std::fprintf(stderr, "%s: %s.\n", ProgramName, Error.what());
    std::fflush(stderr);
  });
  TAsioEventLoop Loop;
  std::vector<TEndpointOption> EndpointOptions = Options.Endpoints;
  // Without an endpoint the window's port box has its say: COM11.
  if (EndpointOptions.empty()) EndpointOptions.push_back(TEndpointOption::Port("11", 11));
  // Virtual ports first: the paths that the devices under test open are the
  // first lines on standard error.
  std::vector<TMadeEndpoint> Endpoints;
  for (const TEndpointOption& Option : EndpointOptions) {
    TMadeEndpoint Made = MakeEndpoint(Option, Loop.Context());
    if (!Made.Endpoint) {
      std::cerr << ProgramName << ": " << Made.Error << "\n" << std::flush;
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
  TStopRequests StopRequests(Loop.Context(), [&Run] { Run.Stop(ExitClean); });
  const int ExitStatus = Run.Run();
  StopRequests.StoppedCleanly();
  SetEventErrorHandler(nullptr);
  return ExitStatus;
}
