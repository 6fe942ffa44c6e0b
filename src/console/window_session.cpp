#include "console/window_session.h"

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
                               TWindowPoster PostToWindow)
    : FPostToWindow(std::move(PostToWindow)) {
  // The loop's own default would show the error box from the loop's thread.
  FLoop.SetErrorHandler([this](const std::exception& Error) {
    ToWindow([Message = ErrorMessage(Error)](TWindowSessionEvents& Events) {
      Events.SessionError(Message);
    });
  });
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
}

// Left to the process's end, the port would be released by the system; it is
// closed here so that a session that ends before the program (a test's) leaves
// the port as it found it.
void TWindowSession::Close() {
  if (FSession) FSession->Close();
  FSession.reset();
  FEndpoint = nullptr;
  FOutput.reset();
}

void TWindowSession::Connect(int32_t PortNumber) {
  FLoop.Post([this, PortNumber] {
    // The window asks only while disconnected; should it ask again, the
    // answer is the state as it is. Without a session (its start failed, and
    // the error box said so) no port opens.
    bool Connected = false;
    if (FSession) {
      Connected = FSession->Receiver().Connected();
      if (!Connected) {
        FEndpoint->SetTarget(PortNumber);
        Connected = FSession->Connect();
      }
    }
    ToWindow([Connected](TWindowSessionEvents& Events) {
      Connected ? Events.SessionConnected() : Events.SessionConnectFailed();
    });
  });
}

void TWindowSession::Disconnect() {
  FLoop.Post([this] {
    if (FSession && FSession->Receiver().Connected()) FSession->Disconnect();
    ToWindow([](TWindowSessionEvents& Events) { Events.SessionDisconnected(); });
  });
}

void TWindowSession::Inspect(std::function<void(TReceiverSession& Session)> Query) {
  FLoop.Post([this, Query = std::move(Query)] {
    if (FSession) Query(*FSession);
  });
}

void TWindowSession::ToWindow(std::function<void(TWindowSessionEvents& Events)> Tell) {
  FPostToWindow([Side = FWindowSideSeen, Tell = std::move(Tell)] {
    const std::shared_ptr<TWindowSide> Window = Side.lock();
    if (Window && Window->Events != nullptr) Tell(*Window->Events);
  });
}
