/*
 * Catches SIGINT and SIGTERM with an asio signal set and calls OnStop for each on the loop's
 * thread; StoppedCleanly has nothing to report on POSIX.
 */
#include <asio/signal_set.hpp>
#include <csignal>

#include "console/headless/stop_request.h"

struct TStopRequests::Impl {
  explicit Impl(asio::io_context& Loop) : Signals(Loop, SIGINT, SIGTERM) {}
  asio::signal_set Signals;
  std::function<void()> OnStop;

  void Wait() {
    Signals.async_wait([this](const std::error_code& Error, int) {
      if (Error) return;
      // Re-armed before OnStop runs, so a repeated signal is still caught.
      Wait();
      OnStop();
    });
  }
};

TStopRequests::TStopRequests(asio::io_context& Loop, std::function<void()> OnStop)
    : FImpl(std::make_unique<Impl>(Loop)) {
  FImpl->OnStop = std::move(OnStop);
  FImpl->Wait();
}

TStopRequests::~TStopRequests() = default;

void TStopRequests::StoppedCleanly() {}
