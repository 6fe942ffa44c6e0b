// The transcript: a record of everything on the line and every log entry,
// appended to a file as one JSON object a line (JSON Lines), each record
// written and flushed whole before the next one starts. It watches the port
// object and the log; nothing else knows of it.
//
//   {"time":"2026-12-15T09:16:00.123456Z","kind":"out","bytes":"$GPGGA,..."}
//
// kind: "out" (one whole write), "in" (what one completed read delivered),
// "dropped" (a write that nobody on a virtual port was there to take) with
// "bytes", each byte as the code point of its value (decode the string with
// latin-1 to get the bytes back); "log" with "text", the entry as the window
// shows it; "connect" with "port"; "disconnect"; "lost" with "reason";
// "seed" with "seed", the number the generator was seeded with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "serial/com.h"

class TTranscript final : public TComObserver {
 public:
  // Opens Path for appending; nullptr and Error when it cannot be opened.
  static std::unique_ptr<TTranscript> Open(const std::string& Path, std::string& Error);
  ~TTranscript() override;
  TTranscript(const TTranscript&) = delete;
  TTranscript& operator=(const TTranscript&) = delete;

  void LogEntry(const std::string& Entry);
  void Seeded(uint32_t Seed);

  void PortOpened(const std::string& Port) override;
  void PortClosed() override;
  void PortLost(const std::string& Reason) override;
  void Written(const std::string& Text, uint32_t Written, bool Dropped) override;
  void Received(std::string_view Bytes) override;

 private:
  explicit TTranscript(std::FILE* File) : FFile(File) {}
  // Writes one record: the time, the kind and Fields (",\"name\":value..." or empty).
  void Record(const char* Kind, const std::string& Fields);

  std::FILE* FFile;
};

// "2026-12-15T09:16:00.123456Z" for now.
std::string TranscriptTimeNow();
