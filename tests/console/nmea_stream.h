// Reads what the program wrote to the wire as NMEA sentences and checks its
// structure: position pairs that are entries of FixSamples, and replies.
#pragma once

#include <string>
#include <vector>

struct TWireItem {
  enum TKind { Pair, Reply, Other } Kind;
  size_t Offset;      // of its first byte in the stream
  std::string Bytes;  // CR LF included; a pair holds both sentences
  int FixEntry = -1;  // for a pair: its index in FixSamples, -1 if none
};

// Cuts the stream into pairs ("$GPGGA" and "$GPRMC" sentences that together
// are one entry of FixSamples), replies ("$PTNLR" sentences) and anything
// else. Bytes after the last CR LF are left out.
std::vector<TWireItem> ParseWire(const std::string& Stream);

// Every complete sentence of the stream, without its CR LF.
std::vector<std::string> SentencesOf(const std::string& Stream);
