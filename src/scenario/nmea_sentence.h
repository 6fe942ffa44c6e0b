// NMEA 0183 sentences as a scenario writes them and as they go out: the
// checksum rule, the form a written sentence must have, and the time and date
// fields a message carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t MaxSentenceBytes = 200;

// The exclusive-or of all bytes of Body (the bytes between "$" or "!" and "*").
uint8_t NmeaChecksum(std::string_view Body);
// Two upper-case hexadecimal digits.
std::string HexByte(uint8_t Value);

// What is wrong with a sentence as written, and where (byte offset in it).
struct TSentenceFault {
  std::size_t Offset = 0;
  std::string What;
};
// A written sentence: printable ASCII, "$" or "!" first, a body of at least
// one byte, at most MaxSentenceBytes bytes, and a "*" only as the start of a
// two-digit hexadecimal checksum at its end.
std::optional<TSentenceFault> SentenceFault(std::string_view Sentence);

// True when the sentence ends in "*" and two hexadecimal digits.
bool HasWrittenChecksum(std::string_view Sentence);
// A written sentence as it goes out: exactly as written when it carries its
// "*hh" (a wrong checksum stays wrong), else with "*" and its checksum added;
// then CR LF.
std::string WireSentence(std::string_view Sentence);

// A message (sentences each ending in CR LF) in which every sentence carries
// its correct checksum with all bits inverted; a sentence without one gets it.
std::string WithInvertedChecksums(std::string_view Message);

// Field Index (0 = the address) of a sentence, without its "*hh" and line
// end; nothing when the sentence has fewer fields.
std::optional<std::string_view> SentenceField(std::string_view Sentence, std::size_t Index);
// The UTC time field of a sentence: field 1 of GGA, RMC, GNS and ZDA, field 5
// of GLL, whatever the talker; nothing for other sentences or an empty field.
std::optional<std::string_view> SentenceUtcTime(std::string_view Sentence);

// The time of day (hhmmss.sss as sent) and date (ddmmyy) a message carries:
// the first UTC time field of its sentences, the date of its first RMC
// (field 9) or ZDA (fields 2 to 4); each empty when none is there.
struct TMessageTime {
  std::string Time;
  std::string Date;
};
TMessageTime MessageTimeAndDate(std::string_view Message);

// What a receiver without a fix sends at that time and date: a GGA with
// quality 0 and an RMC with status V, both with checksums and CR LF.
std::string NoFixMessage(const TMessageTime& Time);
