/*
 * SIGINT and SIGTERM set a flag that StopRequested polls; StoppedCleanly has nothing to signal.
 */
#include <signal.h>

#include "console/stop_request.h"

namespace {

volatile sig_atomic_t Requested = 0;

void OnStopSignal(int) {
  Requested = 1;
}

}  // namespace

void WatchStopRequests() {
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
  Action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
}

bool StopRequested() {
  return Requested != 0;
}

void StoppedCleanly() {}
