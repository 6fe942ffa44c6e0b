// The control channel over a program's receiver sessions: each session is
// one target, named by its endpoint, and its log entries reach the
// connections that watch them (an observer of the session's log). The
// headless run and the window's session make one each, on their loop's
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/cli/command_line.h"
#include "console/session/receiver_session.h"
#include "control/control_server.h"

class TSessionControl final : public TControlHost {
 public:
  // OnStop: what a stop request does (the program ends as on SIGTERM).
  TSessionControl(TEventLoop& Loop, std::function<void()> OnStop,
                  std::chrono::milliseconds StallLimit = TControlServer::DefaultStallLimit);
  ~TSessionControl() override;
  TSessionControl(const TSessionControl&) = delete;
  TSessionControl& operator=(const TSessionControl&) = delete;

  // Session, which must outlive its membership, becomes a target named Name
  // (empty: its endpoint's name at each moment, as the window's port).
  void Add(TReceiverSession& Session, const std::string& Name);
  bool Listen(const TControlAddress& Address, std::string& Error) {
    return FServer.Listen(Address, Error);
  }
  void Close() { FServer.Close(); }

  std::vector<TControlTarget*> Targets() override;

 private:
  class TSessionTarget;

  std::vector<std::unique_ptr<TSessionTarget>> FTargets;
  TControlServer FServer;
};

// The address --control asks for into Address (nothing without the option);
// false, after a message on standard error, when it is not one to listen on
// (not a loopback address, say).
bool ControlAddressOption(const TOptions& Options, std::optional<TControlAddress>& Address);
