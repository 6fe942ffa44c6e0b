// The transcript: a record of everything on the line and every log entry,
// appended to a file as one JSON object a line (JSON Lines), each record
// written and flushed whole before the next one starts. It watches the
// endpoints (through a TTranscriptChannel each) and the logs; nothing else
// knows of it.
//
//   {"time":"2026-12-15T09:16:00.123456Z","kind":"out","bytes":"$GPGGA,..."}
//
// kind: "out" (one whole write), "in" (what one completed read delivered),
// "dropped" (a write that nobody on a virtual port was there to take) with
// "bytes", each byte as the code point of its value (decode the string with
// latin-1 to get the bytes back); "log" with "text", the entry as the window
// shows it; "connect" with "port"; "disconnect"; "lost" with "reason";
// "seed" with "seed", the number the generator was seeded with; "fault" with
// "fault", the kind of a scenario's fault ("silence", "no-fix",
// "bad-checksum", "no-replies"), and "state", "started" or "ended", right
// after the log record of the same change; "control" with "cmd", the
// command of the control channel that changed something or marked the log,
// and "text", its log entry, right after the log record of that entry. With several
// endpoints each record carries "endpoint", the endpoint's name, after
// "kind"; "in" and "out" records of a network client carry "client",
// "HOST:PORT".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "console/cli/command_line.h"
#include "receiver/receiver_endpoint.h"

class TTranscript {
 public:
  // Opens Path for appending; nullptr and Error when it cannot be opened.
  static std::unique_ptr<TTranscript> Open(const std::string& Path, std::string& Error);
  ~TTranscript();
  TTranscript(const TTranscript&) = delete;
  TTranscript& operator=(const TTranscript&) = delete;

  // Writes one record: the time, the kind, the endpoint (when not empty) and
  // Fields (",\"name\":value..." or empty).
  void Record(const char* Kind, const std::string& Endpoint, const std::string& Fields);

 private:
  explicit TTranscript(std::FILE* File) : FFile(File) {}
  std::FILE* FFile;
};

// The records of one endpoint and its receiver's log. Endpoint is empty when
// the run has one endpoint only.
class TTranscriptChannel final : public TEndpointObserver {
 public:
  TTranscriptChannel(TTranscript& Transcript, std::string Endpoint)
      : FTranscript(Transcript), FEndpoint(std::move(Endpoint)) {}

  void LogEntry(const std::string& Entry);
  void Seeded(uint32_t Seed);
  void FaultChanged(const std::string& Kind, bool Started);
  void Control(const std::string& Command, const std::string& Text);

  void Opened(const std::string& Port) override;
  void Closed() override;
  void Lost(const std::string& Reason) override;
  void Written(std::string_view Client, const std::string& Text, uint32_t Written,
               bool Dropped) override;
  void Received(std::string_view Client, std::string_view Bytes) override;

 private:
  void Record(const char* Kind, const std::string& Fields) {
    FTranscript.Record(Kind, FEndpoint, Fields);
  }

  TTranscript& FTranscript;
  const std::string FEndpoint;
};

// Opens the transcript that --transcript asks for into Transcript (nullptr
// when none is asked for); false, after a message on standard error, when it
// cannot be opened.
bool OpenTranscriptOption(const TOptions& Options, std::unique_ptr<TTranscript>& Transcript);

// "2026-12-15T09:16:00.123456Z" for now.
std::string TranscriptTimeNow();
