// The program without a window: the operator's window is created but never
// shown, and its own handlers do the work (the connect, the answers to the
// device's lines, the ticks of the position stream), so the two can never
// differ. Each log entry goes to standard output as one line instead.
#pragma once

#include <string>

#include "serial/com.h"
#include "toolkit/timer.h"

class TApplication;
class TMainForm;

class THeadlessRun final : public TComObserver {
 public:
  // Reconnect: take a lost port up again once a second, rather than end.
  THeadlessRun(TMainForm& Form, bool Reconnect);
  ~THeadlessRun() override;
  THeadlessRun(const THeadlessRun&) = delete;
  THeadlessRun& operator=(const THeadlessRun&) = delete;

  // Connects as a click on Connect does, then handles events until a stop
  // request (exit status 0) or, without Reconnect, the loss of the port
  // (1). A port that does not open at start gives 1 at once.
  int Run(TApplication& App);

  void PortLost(const std::string& Reason) override;

 private:
  TMainForm& FForm;
  const bool FReconnect;
  TApplication* FApp = nullptr;
  int FExitStatus = 0;
  TTimer FStopWatch;
  TTimer FReconnectTimer;
};

// Writes Entry, each byte as the window shows it, in UTF-8, as one line to
// standard output, and flushes it.
void WriteLogLine(const std::string& Entry);
