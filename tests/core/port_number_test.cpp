/*
 * Checks PortNumberFromText against a table in which each text either converts to a 32-bit integer
 * or throws EConvertError. Accepted forms are optional leading spaces, then a sign with decimal
 * digits, or a "$", "x" or "0x" hexadecimal prefix in either case. A sign before a hex prefix,
 * trailing blanks and values outside 32 bits are refused. A second test fixes the error's exact
 * wording.
 */
#include "console/cli/port_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct TPortCase {
  std::string Text;
  std::optional<int32_t> Number;  // nullopt: the text is no integer
};

// Hex text is read as 32 raw bits, so "$80000000" gives INT32_MIN and "$FFFFFFFF" gives -1, while
// "$100000000" needs a 33rd bit and is refused.
const TPortCase PortCases[] = {
    // Texts that all select port 11.
    {"11", 11},
    {" 11", 11},
    {"   11", 11},
    {"+11", 11},
    {"011", 11},
    {"$B", 11},
    {"0xb", 11},
    {"X0B", 11},
    {"xb", 11},
    {"0XB", 11},
    {"$0000000000b", 11},
    {"-0", 0},
    {"0", 0},
    {"267", 267},
    // The ends of the range, and hexadecimal values with the top bit set.
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"+0002147483647", 2147483647},
    {"-00002147483648", INT32_MIN},
    {"$7FFFFFFF", 2147483647},
    {"$80000000", INT32_MIN},
    {"$FFFFFFFF", -1},
    {"0xffffffff", -1},
    {"xFfFfFfFe", -2},
    {"-11", -11},
    // Not integers.
    {"", std::nullopt},
    {" ", std::nullopt},
    {"11 ", std::nullopt},
    {"\t11", std::nullopt},
    {"1.5", std::nullopt},
    {"COM11", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"0x", std::nullopt},
    {"0X", std::nullopt},
    {"-$B", std::nullopt},
    {"+0x1", std::nullopt},
    {"$-1", std::nullopt},
    {"0x+1", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"1 1", std::nullopt},
    {"$G", std::nullopt},
    {"1e3", std::nullopt},
    {"11\n", std::nullopt},
    {std::string("11\0", 3), std::nullopt},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"$100000000", std::nullopt},
    {"$FFFFFFFFFFFFFFFFF", std::nullopt},
    {"0x0x1", std::nullopt},
};

TEST(PortNumberTest, ConvertsExactlyTheIntegerTexts) {
  for (const TPortCase& Case : PortCases) {
    // Tags any failure inside the loop with the row's text, since all rows share one test.
    SCOPED_TRACE("text '" + Case.Text + "'");
    if (Case.Number) {
      EXPECT_EQ(PortNumberFromText(Case.Text), *Case.Number);
    } else {
      EXPECT_THROW(PortNumberFromText(Case.Text), EConvertError);
    }
  }
}

TEST(PortNumberTest, ErrorNamesTheWholeTextWithoutFullStop) {
  // " 1.5" and "" show that the message quotes the text exactly as given, without trimming it.
  for (const std::string Text : {"COM11", " 1.5", ""}) {
    try {
      PortNumberFromText(Text);
      // Reached only when the conversion returns instead of throwing.
      ADD_FAILURE() << "no error for '" << Text << "'";
    } catch (const EConvertError& Error) {
      EXPECT_EQ(std::string(Error.what()), "'" + Text + "' is not a valid integer value");
    }
  }
}

}  // namespace
