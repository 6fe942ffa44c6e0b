// Writes the sample epoch (sample_epoch.h) in every sentence, for every NMEA
// version, talker, kind of fix and without a fix, for clients outside this
// build (the NMEA parsers of the Python and Node tests) to read. Each message
// follows a line "# nmea=VERSION talker=TALKER fix=QUALITY" (QUALITY: gps,
// dgps, rtk-float, rtk-fixed or none); sentences end in CR LF.
// Usage: gnss_nmea_output_dump
#include <cstdio>
#include <string>

#include "sample_epoch.h"
#include "scenario/nmea_output.h"

int main() {
  const std::pair<TNmeaVersion, const char*> Versions[] = {{TNmeaVersion::V2_3, "2.3"},
                                                           {TNmeaVersion::V3_0, "3.0"},
                                                           {TNmeaVersion::V4_10, "4.10"},
                                                           {TNmeaVersion::V4_11, "4.11"}};
  const std::pair<TFixQuality, const char*> Qualities[] = {{TFixQuality::Gps, "gps"},
                                                           {TFixQuality::Dgps, "dgps"},
                                                           {TFixQuality::RtkFloat, "rtk-float"},
                                                           {TFixQuality::RtkFixed, "rtk-fixed"}};
  TOutputFormat Format;
  Format.Sentences.clear();
  for (std::size_t Kind = 0; Kind < SentenceKindCount; ++Kind)
    Format.Sentences.push_back(static_cast<TSentenceKind>(Kind));
  for (const auto& [Version, VersionName] : Versions) {
    Format.Version = Version;
    for (TTalker Talker : {TTalker::Gp, TTalker::Gn}) {
      Format.Talker = Talker;
      for (int Quality = 0; Quality <= 4; ++Quality) {
        TEpochState State = SampleEpoch();
        State.Fix = Quality < 4;
        if (State.Fix) State.Quality = Qualities[Quality].first;
        std::printf("# nmea=%s talker=%s fix=%s\r\n", VersionName,
                    Talker == TTalker::Gn ? "GN" : "GP",
                    State.Fix ? Qualities[Quality].second : "none");
        const std::string Message = EpochMessage(State, Format, 0, TTimeLayout::Hundredths);
        std::fwrite(Message.data(), 1, Message.size(), stdout);
      }
    }
  }
  return 0;
}
