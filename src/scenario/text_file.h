// Reading the text files of a scenario (the scenario itself and a replay log)
// and pointing at a place in them for an error message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Larger files are refused rather than read.
inline constexpr std::uintmax_t MaxScenarioFileBytes = 16u * 1024u * 1024u;

// The path as UTF-8 text, for messages.
std::string PathText(const std::filesystem::path& File);

// "FILE:LINE:COLUMN: What", or "FILE: What" without a place; always one line
// (control characters in What are written as \n or \xHH).
std::string PlacedError(const std::filesystem::path& File, std::optional<uint32_t> Line,
                        std::optional<uint32_t> Column, std::string_view What);

struct TTextPlace {
  uint32_t Line = 1;    // from 1
  uint32_t Column = 1;  // from 1, in characters of the line
};
// The line and column of byte Offset of Text (UTF-8; a byte that is no
// character of its own counts as one column).
TTextPlace PlaceOfOffset(std::string_view Text, std::size_t Offset);

// The offset of the first byte that is not part of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or nothing.
std::optional<std::size_t> FirstNonUtf8Byte(std::string_view Text);

// The whole file, or Error set to the complete message ("FILE: ...") when it
// cannot be read, is larger than MaxScenarioFileBytes or is not UTF-8.
struct TTextFileRead {
  std::string Text;
  std::string Error;  // empty when read
};
TTextFileRead ReadTextFile(const std::filesystem::path& File);

// The same checks for text already in memory: the error message, or empty.
std::string TextFault(std::string_view Text, const std::filesystem::path& File);
