// How a computed receiver writes each epoch: which sentences, under which
// talker, in which NMEA 0183 version, how often each one; and the writer that
// turns one TEpochState into the bytes of that epoch's message.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/epoch_state.h"

enum class TSentenceKind {
  Gga,
  Rmc,
  Gll,
  Gns,
  Gsa,
  Gsv,
  Vtg,
  Zda,
  Gst,
  Hdt,
};
inline constexpr std::size_t SentenceKindCount = 10;

// The talker of the combined sentences (all but GSV, which is always per
// system, and GSA, see GsaSentences).
enum class TTalker {
  Gp,  // GPS
  Gn,  // any combination of systems
};

// In the order of their fields: each later version keeps what the earlier
// ones write and adds fields of its own.
enum class TNmeaVersion {
  V2_3,
  V3_0,
  V4_10,
  V4_11,
};

struct TOutputFormat {
  std::vector<TSentenceKind> Sentences{TSentenceKind::Gga, TSentenceKind::Rmc};  // no duplicates
  TTalker Talker = TTalker::Gp;
  TNmeaVersion Version = TNmeaVersion::V2_3;
  // A sentence goes out on the epochs whose number (0 at the connect) is a
  // multiple of its value: 1 is every epoch.
  std::array<uint32_t, SentenceKindCount> Every{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// The time field: "hhmmss.sss" (as the recorded fixes and whole-second routes
// write it) or "hhmmss.ss", cut to the hundredth, for intervals that are not
// whole seconds.
enum class TTimeLayout {
  Milliseconds,
  Hundredths,
};
TTimeLayout TimeLayoutFor(std::chrono::milliseconds Interval);

// "GGA", ... as a scenario names them, and back.
std::string_view SentenceKindName(TSentenceKind Kind);
std::optional<TSentenceKind> SentenceKindNamed(std::string_view Name);
std::optional<TNmeaVersion> NmeaVersionNamed(std::string_view Name);
// GSA and GSV need the satellites of a sky.
bool NeedsSky(TSentenceKind Kind);

// The message of epoch Epoch: the sentences of Format due at that epoch, in
// the order of Format, each with "*hh" and CR LF.
std::string EpochMessage(const TEpochState& State, const TOutputFormat& Format, uint64_t Epoch,
                         TTimeLayout Layout);
