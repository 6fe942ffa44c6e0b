// How the bytes of a text are shown on screen. Texts are 8-bit bytes with no
// character set; every byte is shown as exactly one character, so nothing is
// dropped and no two bytes look alike:
//
//   0x00-0x1F  the Unicode control pictures U+2400-U+241F (NUL, TAB, CR, LF
//              ... shown as small symbols)
//   0x20-0x7E  ASCII, as is
//   0x7F       U+2421, the picture of DEL
//   0x80-0x9F  the characters of the Windows Western code page 1252 (the euro
//              sign, typographic quotes ...); its five unassigned bytes 0x81,
//              0x8D, 0x8F, 0x90 and 0x9D show as U+0081 ... (a box or blank)
//   0xA0-0xFF  ISO 8859-1 (Latin-1), U+00A0-U+00FF
//
// Only a label breaks lines: a CR LF pair in its caption starts a new line
// (LabelLines); anywhere else CR and LF are shown as their pictures.
//
// The entries of a list box are the exception: they are text in UTF-8, since
// a log entry joins the system's own words (a time stamp in the user's
// language, a message of the system) to bytes that were received. Those bytes
// go into an entry through BytesAsText, one character per byte as above.
#pragma once

#include <string>
#include <string_view>
#include <vector>

char32_t DisplayChar(unsigned char Byte);
std::u32string DisplayText(std::string_view Bytes);

// Bytes as the characters shown for them, in UTF-8.
std::string BytesAsText(std::string_view Bytes);
std::string Utf8(std::u32string_view Characters);

// The reverse, for what the operator types: each character back to its byte;
// a character that no byte shows becomes "?".
std::string BytesFromDisplay(std::u32string_view Characters);

// The caption of a label cut into its lines at each CR LF pair.
std::vector<std::string> LabelLines(std::string_view Caption);
