/*
 * Maps sentence kinds and NMEA versions to and from their scenario names, and picks the time
 * layout from the interval. It also assembles one epoch's message by calling each listed kind's
 * writer in the format's order.
 */
#include "scenario/nmea_output.h"

#include "scenario/nmea_sentences.h"

namespace {

// Indexed by TSentenceKind's value, so the names must follow the enum's order.
constexpr std::array<std::string_view, SentenceKindCount> KindNames = {
    "GGA", "RMC", "GLL", "GNS", "GSA", "GSV", "VTG", "ZDA", "GST", "HDT"};

}  // namespace

TTimeLayout TimeLayoutFor(std::chrono::milliseconds Interval) {
  // For example, 1000 ms gives the millisecond layout and 200 ms the hundredths one.
  return Interval.count() % 1000 == 0 ? TTimeLayout::Milliseconds : TTimeLayout::Hundredths;
}

std::string_view SentenceKindName(TSentenceKind Kind) {
  return KindNames[static_cast<std::size_t>(Kind)];
}

std::optional<TSentenceKind> SentenceKindNamed(std::string_view Name) {
  for (std::size_t Index = 0; Index < KindNames.size(); ++Index) {
    if (KindNames[Index] == Name) return static_cast<TSentenceKind>(Index);
  }
  return std::nullopt;
}

std::optional<TNmeaVersion> NmeaVersionNamed(std::string_view Name) {
  if (Name == "2.3") return TNmeaVersion::V2_3;
  if (Name == "3.0") return TNmeaVersion::V3_0;
  if (Name == "4.10") return TNmeaVersion::V4_10;
  if (Name == "4.11") return TNmeaVersion::V4_11;
  return std::nullopt;
}

bool NeedsSky(TSentenceKind Kind) {
  return Kind == TSentenceKind::Gsa || Kind == TSentenceKind::Gsv;
}

std::string EpochMessage(const TEpochState& State, const TOutputFormat& Format, uint64_t Epoch,
                         TTimeLayout Layout) {
  using TAppend = void (*)(std::string&, const TSentenceInput&);
  // Also indexed by TSentenceKind's value, in the same order as KindNames.
  static constexpr std::array<TAppend, SentenceKindCount> Writers = {
      AppendGga, AppendRmc, AppendGll, AppendGns, AppendGsa,
      AppendGsv, AppendVtg, AppendZda, AppendGst, AppendHdt};
  const TSentenceInput Input{State, Format, Layout};
  std::string Message;
  for (TSentenceKind Kind : Format.Sentences) {
    // With Every 5 a sentence goes out at epochs 0, 5, 10 and so on. Since 0 is a multiple of
    // every value, epoch 0 carries every listed sentence.
    const auto Index = static_cast<std::size_t>(Kind);
    // 0 is taken as 1, so that a format made by hand cannot divide by zero.
    if (Format.Every[Index] <= 1 || Epoch % Format.Every[Index] == 0)
      Writers[Index](Message, Input);
  }
  return Message;
}
