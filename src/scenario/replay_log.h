// An NMEA log to replay: read, checked and cut into epochs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Epochs, each the bytes of one message: its sentences as the log holds them,
// each followed by CR LF. Or Error, "LOG:LINE:COLUMN: what is wrong".
struct TReplayLogRead {
  std::vector<std::string> Epochs;
  std::string Error;  // empty when read
};

// Lines end in LF or CR LF (the last one may end without); blank lines and
// lines starting with "#" are skipped; every other line must be a sentence
// (printable ASCII, "$" or "!" first, at most 200 bytes, "*" only before a
// two-digit checksum at the end). A new epoch starts at a sentence whose UTC
// time field differs from the time of the epoch so far; sentences without a
// time field join the epoch they follow. File names the log in errors; the
// size and UTF-8 rules of a scenario file apply to Text as well.
TReplayLogRead ParseReplayLog(std::string_view Text, const std::filesystem::path& File);

// The same, reading the file first.
TReplayLogRead ReadReplayLog(const std::filesystem::path& File);
