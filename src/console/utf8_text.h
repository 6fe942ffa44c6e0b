// Texts of bytes written out as UTF-8: log entries as the window shows them,
// and bytes off the line kept exactly, for standard output and transcripts.
#pragma once

#include <string>
#include <string_view>

void AppendUtf8(std::string& Out, char32_t Character);

// Each byte as the character the window shows for it (controls_text.h).
std::string DisplayUtf8(std::string_view Bytes);

// The body of a JSON string (without its quotes). Bytes: each byte as the
// code point of its value, so that a reader gets the exact bytes back with
// latin-1. Text: each byte as the window shows it.
std::string JsonBytes(std::string_view Bytes);
std::string JsonDisplayText(std::string_view Bytes);
