/*
 * Splits a byte stream at each CR LF into sentences. SentencesOf returns the bare sentences.
 * ParseWire labels each sentence, joining a "$GPGGA" sentence and the sentence after it into one
 * pair item when the two together equal an entry of FixSamples.
 */
#include "nmea_stream.h"

#include "emulation/fix_samples.h"

std::vector<std::string> SentencesOf(const std::string& Stream) {
  std::vector<std::string> Result;
  size_t Start = 0;
  // Each pass takes the text up to the next CR LF and resumes two bytes past it. Two CR LFs in a
  // row give an empty sentence.
  for (size_t End; (End = Stream.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
    Result.push_back(Stream.substr(Start, End - Start));
  }
  return Result;
}

std::vector<TWireItem> ParseWire(const std::string& Stream) {
  std::vector<TWireItem> Items;
  size_t Start = 0;
  while (Start < Stream.size()) {
    const size_t End = Stream.find("\r\n", Start);
    if (End == std::string::npos) break;
    std::string Sentence = Stream.substr(Start, End + 2 - Start);
    if (Sentence.starts_with("$GPGGA")) {
      const size_t RmcEnd = Stream.find("\r\n", End + 2);
      const std::string Pair =
          RmcEnd == std::string::npos ? Sentence : Stream.substr(Start, RmcEnd + 2 - Start);
      for (size_t Entry = 0; Entry < FixSamples.size(); ++Entry) {
        if (FixSamples[Entry] == Pair) {
          Items.push_back({TWireItem::Pair, Start, Pair, static_cast<int>(Entry)});
          break;
        }
      }
      // A match pushed an item at exactly this offset. Without one, the GGA sentence is kept alone
      // as Other, and the sentence after it is read on its own next pass.
      if (Items.empty() || Items.back().Offset != Start) {
        Items.push_back({TWireItem::Other, Start, Sentence});
      } else {
        Start = RmcEnd + 2;
        continue;
      }
    } else if (Sentence.starts_with("$PTNLR")) {
      Items.push_back({TWireItem::Reply, Start, Sentence});
    } else {
      Items.push_back({TWireItem::Other, Start, Sentence});
    }
    Start = End + 2;
  }
  return Items;
}
