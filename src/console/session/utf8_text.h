// Texts written out for standard output and transcripts: bytes off the line
// kept exactly, and log entries (UTF-8 text) as they stand.
#pragma once

#include <string>
#include <string_view>

// The body of a JSON string (without its quotes) holding each byte as the
// code point of its value, so that a reader gets the exact bytes back with
// latin-1.
std::string JsonBytes(std::string_view Bytes);

// The body of a JSON string holding Text, which is UTF-8. A byte that is not
// part of a well-formed UTF-8 sequence (a device path in another character
// set, say) becomes U+FFFD, so that the file stays UTF-8 whatever it holds.
std::string JsonText(std::string_view Text);
