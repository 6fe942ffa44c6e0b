/*
 * Runs the control subcommand. RunControlClient parses the arguments; when they are valid, a
 * TControlRun connects to the address, writes the request as one line, and reads lines on an asio
 * event loop until it finishes. Event lines that arrive before the response are skipped, the first
 * response line is printed and sets the exit status, and with watch every later line is printed
 * until the channel ends or SIGINT or SIGTERM arrives. Finish records the status, closes the
 * connection and cancels the signal wait, so the loop can run out of work and return.
 */
#include "console/control_client/control_client.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <memory>
#include <system_error>

#include "console/control_client/control_client_connection.h"
#include "console/control_client/control_command_line.h"

namespace {

constexpr int ExitFailed = 1;  // an error response; no channel, or none to the end

class TControlRun {
 public:
  TControlRun(const TControlCall& Call, std::ostream& Out, std::ostream& Err)
      : FCall(Call), FOut(Out), FErr(Err), FInterrupts(FLoop, SIGINT, SIGTERM) {}

  // A failure to connect or to write is reported before any read or signal wait is set up, with
  // status 1.
  int Run() {
    try {
      FConnection = ConnectControlChannel(FLoop, FCall.Address);
      FConnection->Write(FCall.RequestLine + "\n");
    } catch (const std::system_error& Error) {
      return Fail("cannot reach the control channel " + FCall.AddressText + ": " +
                  Error.code().message());
    }
    // An interruption ends the wait for the next line; what it means is
    // decided where that read ends.
    FInterrupts.async_wait([this](const std::error_code& Error, int) {
      if (Error) return;
      FInterrupted = true;
      FConnection->Close();
    });
    ReadNext();
    FLoop.run();
    return FExitStatus;
  }

 private:
  const TControlCall& FCall;
  std::ostream& FOut;
  std::ostream& FErr;
  asio::io_context FLoop;
  asio::signal_set FInterrupts;
  std::unique_ptr<TControlClientConnection> FConnection;
  bool FInterrupted = false;
  bool FAnswered = false;
  // Stays at 1 unless Finish sets it, so a run that ends without Finish reports failure.
  int FExitStatus = ExitFailed;

  int Fail(const std::string& Message) {
    FErr << ProgramName << " " << ControlCommandName << ": " << Message << "\n" << std::flush;
    return ExitFailed;
  }

  void Finish(int ExitStatus) {
    FExitStatus = ExitStatus;
    FConnection->Close();
    std::error_code Ignored;
    FInterrupts.cancel(Ignored);
  }

  void ReadNext() {
    FConnection->AsyncReadLine(
        [this](const std::error_code& Error, std::string Line) { OnLine(Error, Line); });
  }

  void OnLine(const std::error_code& Error, const std::string& Line) {
    if (Error) {
      OnEnd(Error);
      return;
    }
    // Once the response has been printed, lines are printed without classifying them.
    if (FAnswered) {
      // Watching: every line from now on is an event, printed as it came.
      FOut << Line << "\n" << std::flush;
      ReadNext();
      return;
    }
    // Garbled text before the response ends the run with status 1; events that arrive before the
    // response are skipped, not printed.
    const TControlLine Kind = ClassifyControlLine(Line);
    if (Kind.Kind == TControlLine::TKind::Garbled) {
      Finish(Fail("not a response: " + Line));
      return;
    }
    if (Kind.Kind == TControlLine::TKind::Event) {
      ReadNext();
      return;
    }
    FOut << Line << "\n" << std::flush;
    FAnswered = true;
    // An error response ends the run with status 1 even with watch; an ok response ends it with 0
    // unless watching.
    if (!Kind.Ok) {
      Finish(ExitFailed);
    } else if (!FCall.Watch) {
      Finish(ExitClean);
    } else {
      ReadNext();
    }
  }

  void OnEnd(const std::error_code& Error) {
    const bool Closed = Error == asio::error::eof;
    // After a response, end of file or an interruption is the normal end of a watch; before one,
    // each cause gets its own message and status 1.
    if (FAnswered && (FInterrupted || Closed)) {
      Finish(ExitClean);  // a watch that ends, by the user or by the program
    } else if (FInterrupted) {
      Finish(Fail("interrupted before the response"));
    } else if (Closed) {
      Finish(Fail("the control channel " + FCall.AddressText + " closed before its response"));
    } else {
      Finish(Fail("the control channel " + FCall.AddressText + ": " + Error.message()));
    }
  }
};

}  // namespace

int RunControlClient(const std::vector<std::string>& Arguments, std::ostream& Out,
                     std::ostream& Err) {
  const TControlCommandLine CommandLine = ParseControlCommandLine(Arguments);
  // When the parse says not to run, its Output and ErrorOutput are written and its status returned
  // without connecting.
  if (!CommandLine.Run) {
    Out << CommandLine.Output << std::flush;
    Err << CommandLine.ErrorOutput << std::flush;
    return CommandLine.ExitStatus;
  }
  return TControlRun(CommandLine.Call, Out, Err).Run();
}
