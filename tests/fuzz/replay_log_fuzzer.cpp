// Any bytes as a replay log: refused with one placed message, or epochs that
// hold exactly the log's sentences.
//
// Checked for every input: an error is one line naming the log; otherwise
// the epochs, joined, are the log's lines other than blank and "#" lines, in
// order, each ending in CR LF; no epoch is empty; and within an epoch no two
// sentences carry differing time fields written the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "scenario/nmea_sentence.h"
#include "scenario/replay_log.h"

namespace {

void Require(bool Holds, const char* What) {
  if (Holds) return;
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

// The log's sentence lines, worked out here line by line.
std::string SentenceLines(std::string_view Log) {
  std::string Lines;
  while (!Log.empty()) {
    const size_t End = Log.find('\n');
    std::string_view Line = Log.substr(0, End);
    Log.remove_prefix(End == std::string_view::npos ? Log.size() : End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.find_first_not_of(" \t") == std::string_view::npos || Line[0] == '#') continue;
    Lines.append(Line);
    Lines.append("\r\n");
  }
  return Lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Log(reinterpret_cast<const char*>(Data), Size);
  const TReplayLogRead Read = ParseReplayLog(Log, "fuzz.nmea");
  if (!Read.Error.empty()) {
    Require(Read.Error.rfind("fuzz.nmea:", 0) == 0, "the error names the log");
    Require(Read.Error.find('\n') == std::string::npos, "the error is one line");
    Require(Read.Epochs.empty(), "no epochs with an error");
    return 0;
  }
  Require(!Read.Epochs.empty(), "a log without error has an epoch");
  std::string Joined;
  for (const std::string& Epoch : Read.Epochs) {
    Require(!Epoch.empty(), "no epoch is empty");
    Joined += Epoch;
    std::optional<std::string> Time;
    std::string_view Rest = Epoch;
    while (!Rest.empty()) {
      const size_t End = Rest.find("\r\n");
      const std::string_view Sentence = Rest.substr(0, End);
      Require(!SentenceFault(Sentence).has_value(), "every sentence is well formed");
      if (const auto Field = SentenceUtcTime(Sentence)) {
        Require(!Time || Time->size() != Field->size() || *Time == *Field, "one epoch, one time");
        if (!Time) Time = std::string(*Field);
      }
      Rest.remove_prefix(End + 2);
    }
  }
  Require(Joined == SentenceLines(Log), "the epochs hold the log's sentences in order");
  return 0;
}
