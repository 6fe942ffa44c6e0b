#include "console/window/window_session.h"

#include "receiver/serial_endpoint.h"
#include "serial/com.h"
#include "serial/serial_device.h"
#include "toolkit/bytes_error.h"

class TWindowSession::TOutput final : public TSessionOutput {
 public:
  explicit TOutput(TWindowSession& Owner) : FOwner(Owner) {}

  void SessionEntry(const std::string& Stamp, const std::string& Text) override {
    FOwner.ToWindow(
        [Stamp, Text](TWindowSessionEvents& Events) { Events.SessionEntry(Stamp, Text); });
  }
  void SessionMessageSent(const std::string& Message) override {
    FOwner.ToWindow(
        [Message](TWindowSessionEvents& Events) { Events.SessionMessageSent(Message); });
  }

 private:
  TWindowSession& FOwner;
};

TWindowSession::TWindowSession(const TSessionOptions& Options, std::optional<uint32_t> Seed,
                               TWindowPoster PostToWindow,
                               const std::optional<TControlAddress>& Control)
    : FPostToWindow(std::move(PostToWindow)) {
  // The loop's own default would show the error box from the loop's thread.
  FLoop.SetErrorHandler([this](const std::exception& Error) {
    ToWindow([Message = ErrorMessage(Error)](TWindowSessionEvents& Events) {
      Events.SessionError(Message);
    });
  });
  // Made before the loop's thread starts, which then alone touches it.
  if (Control) {
    FControl = std::make_unique<TSessionControl>(FLoop, [this] {
      ToWindow([](TWindowSessionEvents& Events) { Events.SessionStopRequested(); });
    });
    if (!FControl->Listen(*Control, FControlError)) FControl.reset();
  }
  FLoop.Post([this, Options, Seed] { Start(Options, Seed); });
  FThread = std::thread([this] { FLoop.Run(); });
}

TWindowSession::~TWindowSession() {
  FWindowSide.reset();
  FLoop.Post([this] {
    Close();
    FLoop.Stop();
  });
  FThread.join();
  // What was posted behind the stop runs here, while the members it may
  // touch are still in place; it finds the session gone.
  FLoop.Context().restart();
  FLoop.Context().poll();
}

void TWindowSession::SetEvents(TWindowSessionEvents* Events) {
  FWindowSide->Events = Events;
}

void TWindowSession::Start(const TSessionOptions& Options, std::optional<uint32_t> Seed) {
  auto Endpoint = std::make_unique<TSerialEndpoint>(
      std::make_unique<TCom>(FLoop, CreateSerialDevice(FLoop)), 0);
  FEndpoint = Endpoint.get();
  FOutput = std::make_unique<TOutput>(*this);
  FSession = std::make_unique<TReceiverSession>(FLoop, std::move(Endpoint), Options, *FOutput);
  if (Seed) FSession->Receiver().Random().MTSeed(*Seed);
  // The target is named by the port at each moment: COM<n> of the last
  // connect.
  if (FControl) FControl->Add(*FSession, "");
}

// Left to the process's end, the port would be released by the system; it is
// closed here so that a session that ends before the program (a test's) leaves
// the port as it found it.
void TWindowSession::Close() {
  FControl.reset();
  if (FSession) FSession->Close();
  FSession.reset();
  FEndpoint = nullptr;
  FOutput.reset();
}

void TWindowSession::Connect(int32_t PortNumber) {
  FLoop.Post([this, PortNumber] {
    Answered(
        [this, PortNumber] {
          // The window asks only while disconnected; should it ask again,
          // the answer is the state as it is. Without a session (its start
          // failed, and the error box said so) no port opens.
          if (!FSession) return false;
          if (FSession->Receiver().Connected()) return true;
          FEndpoint->SetTarget(PortNumber);
          return FSession->Connect();
        },
        [](TWindowSessionEvents& Events, bool Connected) {
          Connected ? Events.SessionConnected() : Events.SessionConnectFailed();
        });
  });
}

void TWindowSession::Disconnect() {
  FLoop.Post([this] {
    Answered(
        [this] {
          if (FSession && FSession->Receiver().Connected()) FSession->Disconnect();
          return true;
        },
        [](TWindowSessionEvents& Events, bool) { Events.SessionDisconnected(); });
  });
}

void TWindowSession::Answered(const std::function<bool()>& Request,
                              std::function<void(TWindowSessionEvents& Events, bool Done)> Answer) {
  std::vector<TTell> Held;
  FHeld = &Held;
  const auto HandOn = [&](bool Done) {
    FHeld = nullptr;
    ToWindow(
        [Held = std::move(Held), Answer = std::move(Answer), Done](TWindowSessionEvents& Events) {
          for (const TTell& Tell : Held) Tell(Events);
          Answer(Events, Done);
        });
  };
  // A request that fails with an error is answered all the same (not done),
  // before the error goes on to the error box.
  bool Done = false;
  try {
    Done = Request();
  } catch (...) {
    HandOn(false);
    throw;
  }
  HandOn(Done);
}

void TWindowSession::Inspect(std::function<void(TReceiverSession& Session)> Query) {
  FLoop.Post([this, Query = std::move(Query)] {
    if (FSession) Query(*FSession);
  });
}

void TWindowSession::ToWindow(TTell Tell) {
  if (FHeld != nullptr) {
    FHeld->push_back(std::move(Tell));
    return;
  }
  FPostToWindow([Side = FWindowSideSeen, Tell = std::move(Tell)] {
    const std::shared_ptr<TWindowSide> Window = Side.lock();
    if (Window && Window->Events != nullptr) Tell(*Window->Events);
  });
}
