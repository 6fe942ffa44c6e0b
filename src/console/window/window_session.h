// TWindowSession: the window's receiver, on an event loop of its own thread.
// The window thread only asks (connect to a port, disconnect) and is told,
// through functions posted to it, what happened, in the order it happened:
// each log entry, the answer to each request, each message sent. Neither
// thread ever waits for the other, so a window that is busy (an error box
// open, a resize) holds up nothing on the line, and a busy line holds up
// nothing in the window.
//
// Everything of the receiver (its port, its timers, the transcript's writes)
// is touched on the loop's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/session/receiver_session.h"
#include "control/session_control.h"
#include "loop/event_loop.h"
#include "toolkit/application.h"

class TSerialEndpoint;

// What the window is told; on the window thread.
class TWindowSessionEvents {
 public:
  virtual ~TWindowSessionEvents() = default;
  // One log entry: Stamp is "[date time] " or empty for a plain entry.
  virtual void SessionEntry(const std::string& Stamp, const std::string& Text) = 0;
  // The answers to Connect, told with its entries in one piece of work of
  // the window thread: the log never shows them without the answer.
  virtual void SessionConnected() = 0;
  virtual void SessionConnectFailed() = 0;
  // The answer to Disconnect, told with its entry likewise.
  virtual void SessionDisconnected() = 0;
  // A stream message was handed to the port.
  virtual void SessionMessageSent(const std::string& Message) = 0;
  // An exception escaped the receiver's work on the loop; the loop goes on.
  virtual void SessionError(const std::string& Message) = 0;
  // The control channel asked the program to stop.
  virtual void SessionStopRequested() {}
};

class TWindowSession {
 public:
  // Starts the loop's thread with a receiver on the serial port. The seed,
  // the scenario and the transcript as the command line gave them; the
  // transcript must outlive the session. PostToWindow hands functions to the
  // window thread (TApplication::Poster).
  // With Control, the control channel listens there before the loop's
  // thread starts; ControlError() says why it could not.
  TWindowSession(const TSessionOptions& Options, std::optional<uint32_t> Seed,
                 TWindowPoster PostToWindow,
                 const std::optional<TControlAddress>& Control = std::nullopt);
  // The end of the program: the port closed without an entry, the loop
  // stopped and its thread ended; nothing more reaches the window.
  ~TWindowSession();
  TWindowSession(const TWindowSession&) = delete;
  TWindowSession& operator=(const TWindowSession&) = delete;

  // Who is told; nullptr for nobody. On the window thread.
  void SetEvents(TWindowSessionEvents* Events);

  // From the window thread; each is answered through the events.
  void Connect(int32_t PortNumber);
  void Disconnect();

  // Empty unless the control channel could not listen.
  const std::string& ControlError() const { return FControlError; }

  // Runs Query on the loop's thread with the receiver's session, for checks
  // of what only that thread may look at.
  void Inspect(std::function<void(TReceiverSession& Session)> Query);

 private:
  class TOutput;
  struct TWindowSide {
    TWindowSessionEvents* Events = nullptr;
  };

  // On the loop's thread.
  void Start(const TSessionOptions& Options, std::optional<uint32_t> Seed);
  void Close();
  using TTell = std::function<void(TWindowSessionEvents& Events)>;
  // Hands Tell to the window thread, to be run with the events there unless
  // the window has gone by then.
  void ToWindow(TTell Tell);
  // Runs Request, holding back what it tells the window, and hands that on
  // with Answer in one piece: the window never shows a request's entries
  // without its answer.
  void Answered(const std::function<bool()>& Request,
                std::function<void(TWindowSessionEvents& Events, bool Done)> Answer);

  TEventLoop FLoop;
  const TWindowPoster FPostToWindow;
  // Held here on the window thread only; what is posted holds it weakly, so
  // that nothing posted reaches a window that went meanwhile.
  std::shared_ptr<TWindowSide> FWindowSide = std::make_shared<TWindowSide>();
  const std::weak_ptr<TWindowSide> FWindowSideSeen = FWindowSide;
  std::unique_ptr<TOutput> FOutput;
  std::unique_ptr<TReceiverSession> FSession;
  std::unique_ptr<TSessionControl> FControl;
  std::string FControlError;
  TSerialEndpoint* FEndpoint = nullptr;  // the session's
  std::vector<TTell>* FHeld = nullptr;   // during Answered
  std::thread FThread;
};
