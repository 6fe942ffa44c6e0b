// The seven proprietary queries the emulated receiver answers, each with the
// fixed reply it sends back.
#pragma once

#include <array>
#include <cstddef>
#include <string>

struct TQueryReply {
  std::string Query;  // what a received line must equal once trimmed and cut before "*"
  std::string Reply;  // the complete sentence written back: "$", body, "*", checksum, CR LF
};

inline constexpr std::size_t QueryReplyCount = 7;

// Looked up in this order. Initialised dynamically: not for use by other
// static initialisers.
extern const std::array<TQueryReply, QueryReplyCount> QueryReplies;
