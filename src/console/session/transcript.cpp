/*
 * Builds the transcript's JSON Lines records. Each TTranscriptChannel turns an endpoint event or a
 * log call into a kind and a string of fields that are already escaped, then hands them with its
 * endpoint name to TTranscript::Record. Record puts the current UTC time in front, appends the
 * line and flushes it. Free text goes through JsonText, and bytes off the line go through
 * JsonBytes. OpenTranscriptOption opens the file only when the command line names one.
 */
#include "console/session/transcript.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "console/session/utf8_text.h"

std::string TranscriptTimeNow() {
  using namespace std::chrono;
  // Flooring to microseconds makes hh_mm_ss count subseconds in microseconds, which is six digits
  // to match %06d.
  const auto Now = floor<microseconds>(system_clock::now());
  // Now minus the floored day is the time since midnight UTC, for example 09:16:00.123456.
  const auto Day = floor<days>(Now);
  const year_month_day Date(Day);
  const hh_mm_ss Time(Now - Day);
  // A four-digit year gives 27 characters plus the terminator, so 40 bytes leaves room, and
  // snprintf truncates rather than overruns.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ",
                static_cast<int>(Date.year()), static_cast<unsigned>(Date.month()),
                static_cast<unsigned>(Date.day()), static_cast<int>(Time.hours().count()),
                static_cast<int>(Time.minutes().count()), static_cast<int>(Time.seconds().count()),
                static_cast<int>(Time.subseconds().count()));
  return Text;
}

std::unique_ptr<TTranscript> TTranscript::Open(const std::string& Path, std::string& Error) {
  // Appending keeps the records of earlier runs, and binary mode writes each "\n" unchanged.
  std::FILE* File = std::fopen(Path.c_str(), "ab");
  if (File == nullptr) {
    // errno is read right after fopen fails, before any other call can change it.
    Error = Path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TTranscript>(new TTranscript(File));
}

TTranscript::~TTranscript() {
  // FFile is never null here, because the private constructor is only reached after fopen
  // succeeds.
  std::fclose(FFile);
}

void TTranscript::Record(const char* Kind, const std::string& Endpoint, const std::string& Fields) {
  // Kind is inserted without JsonText, and every caller in this file passes a fixed word.
  std::string Line = "{\"time\":\"" + TranscriptTimeNow() + "\",\"kind\":\"" + Kind + "\"";
  if (!Endpoint.empty()) Line += ",\"endpoint\":\"" + JsonText(Endpoint) + "\"";
  Line += Fields + "}\n";
  // The single fwrite followed by fflush puts each record in the file whole before the next one is
  // built.
  std::fwrite(Line.data(), 1, Line.size(), FFile);
  std::fflush(FFile);
}

namespace {

// An empty client, as on a serial line, leaves the field out altogether.
std::string ClientField(std::string_view Client) {
  if (Client.empty()) return {};
  return ",\"client\":\"" + JsonText(std::string(Client)) + "\"";
}

}  // namespace

void TTranscriptChannel::LogEntry(const std::string& Entry) {
  Record("log", ",\"text\":\"" + JsonText(Entry) + "\"");
}

void TTranscriptChannel::Seeded(uint32_t Seed) {
  Record("seed", ",\"seed\":" + std::to_string(Seed));
}

void TTranscriptChannel::FaultChanged(const std::string& Kind, bool Started) {
  Record("fault", ",\"fault\":\"" + JsonText(Kind) + "\",\"state\":\"" +
                      (Started ? "started" : "ended") + "\"");
}

void TTranscriptChannel::Control(const std::string& Command, const std::string& Text) {
  Record("control", ",\"cmd\":\"" + JsonText(Command) + "\",\"text\":\"" + JsonText(Text) + "\"");
}

void TTranscriptChannel::Opened(const std::string& Port) {
  Record("connect", ",\"port\":\"" + JsonText(Port) + "\"");
}

void TTranscriptChannel::Closed() {
  Record("disconnect", "");
}

void TTranscriptChannel::Lost(const std::string& Reason) {
  Record("lost", ",\"reason\":\"" + JsonText(Reason) + "\"");
}

void TTranscriptChannel::Written(std::string_view Client, const std::string& Text, uint32_t Written,
                                 bool Dropped) {
  // A dropped write records the whole of Text, while a delivered write records only its first
  // Written bytes, so a zero-byte write that was not dropped leaves no record.
  if (Dropped) {
    Record("dropped", ClientField(Client) + ",\"bytes\":\"" + JsonBytes(Text) + "\"");
  } else if (Written > 0) {
    Record("out", ClientField(Client) + ",\"bytes\":\"" +
                      JsonBytes(std::string_view(Text).substr(0, Written)) + "\"");
  }
}

void TTranscriptChannel::Received(std::string_view Client, std::string_view Bytes) {
  Record("in", ClientField(Client) + ",\"bytes\":\"" + JsonBytes(Bytes) + "\"");
}

bool OpenTranscriptOption(const TOptions& Options, std::unique_ptr<TTranscript>& Transcript) {
  // Resetting first leaves Transcript null both when no transcript is asked for and when opening
  // fails.
  Transcript.reset();
  if (!Options.TranscriptPath) return true;
  std::string Error;
  Transcript = TTranscript::Open(*Options.TranscriptPath, Error);
  if (Transcript) return true;
  std::cerr << ProgramName << ": cannot open the transcript " << Error << "\n" << std::flush;
  return false;
}
