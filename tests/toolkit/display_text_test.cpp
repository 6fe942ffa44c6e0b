// How texts of bytes are shown: one character per byte, none alike, and the
// label's CR LF line breaks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "toolkit/controls_text.h"

// Each of the 256 byte values must show as a character no other byte shows as. Reading that one
// character back through BytesFromDisplay must give the same byte.
TEST(DisplayText, EveryByteShowsAsItsOwnCharacterAndTypesBackToItself) {
  std::set<char32_t> Seen;
  for (int Byte = 0; Byte < 256; ++Byte) {
    const char32_t Shown = DisplayChar(static_cast<unsigned char>(Byte));
    EXPECT_TRUE(Seen.insert(Shown).second) << "byte " << Byte << " looks like another";
    const std::u32string One(1, Shown);
    EXPECT_EQ(BytesFromDisplay(One), std::string(1, static_cast<char>(Byte))) << Byte;
  }
}

TEST(DisplayText, ControlBytesShowAsPicturesAndHighBytesAsTheWesternCodePage) {
  const struct {
    unsigned char Byte;
    char32_t Shown;
  } Cases[] = {
      {0x00, U'\u2400'}, {0x09, U'\u2409'}, {0x0A, U'\u240A'}, {0x0D, U'\u240D'}, {0x1F, U'\u241F'},
      {0x7F, U'\u2421'}, {'$', U'$'},       {'~', U'~'},       {0x80, U'\u20AC'}, {0x81, U'\u0081'},
      {0x9F, U'\u0178'}, {0xA0, U'\u00A0'}, {0xE9, U'\u00E9'}, {0xFF, U'\u00FF'},
  };
  // Control bytes show as U+2400 plus the byte, so 0x1F gives U+241F, and 0x7F gives U+2421. A
  // byte such as 0x81 that the table maps to no other character shows as the code point of its own
  // number.
  for (const auto& Case : Cases) EXPECT_EQ(DisplayChar(Case.Byte), Case.Shown) << int(Case.Byte);
  EXPECT_EQ(DisplayText(std::string("A\0B", 3)), U"A\u2400B");
}

TEST(DisplayText, BytesInALogEntryAreTheUtf8OfTheirCharacters) {
  // Seven bytes become seven shown characters, each written as one to three UTF-8 bytes.
  EXPECT_EQ(BytesAsText(std::string("A\0\x80\xE9\x7F\r\n", 7)),
            "A\u2400\u20AC\u00E9\u2421\u240D\u240A");
  EXPECT_EQ(Utf8(U"2026\u5E74\U0001F600"), "2026\xE5\xB9\xB4\xF0\x9F\x98\x80");
}

TEST(DisplayText, CharactersThatNoByteShowsTypeAsQuestionMarks) {
  // U+4E2D is the display of no byte, so it reads back as '?'. The digits around it are kept.
  EXPECT_EQ(BytesFromDisplay(U"1\u4E2D2"), "1?2");
}

TEST(DisplayText, OnlyCrLfBreaksALabelsCaption) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(LabelLines(""), Lines{""});
  EXPECT_EQ(LabelLines("GGA\r\nRMC\r\n"), (Lines{"GGA", "RMC", ""}));
  // A lone CR or LF is not a break and stays inside the line.
  EXPECT_EQ(LabelLines("A\rB\nC"), Lines{"A\rB\nC"});
  EXPECT_EQ(LabelLines("\r\n\r\n"), (Lines{"", "", ""}));
}
