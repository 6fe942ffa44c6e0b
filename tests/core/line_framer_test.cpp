// TLineFramer: where lines end, the pieces of an over-long line, and that the
// result does not depend on how the bytes fell into appends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/line_framer.h"

namespace {

using namespace std::string_literals;
using TLines = std::vector<std::string>;
constexpr size_t Max = TLineFramer::MaxLineBytes;

TLines CutAll(TLineFramer& Framer) {
  TLines Lines;
  std::string Line;
  while (Framer.CutLine(Line)) Lines.push_back(Line);
  return Lines;
}

struct TFramerCase {
  const char* Name;
  std::string Input;
  TLines Lines;
  std::string Rest;
};

class LineFramerCases : public testing::TestWithParam<TFramerCase> {};

TEST_P(LineFramerCases, CutsTheSameLinesHoweverTheBytesAreAppended) {
  const TFramerCase& Case = GetParam();
  {
    TLineFramer Framer;
    Framer.Append(Case.Input);
    EXPECT_EQ(CutAll(Framer), Case.Lines);
    EXPECT_EQ(Framer.Pending(), Case.Rest);
    EXPECT_EQ(Framer.Backlog(), Case.Rest.size());
  }
  // Byte by byte, cutting after every byte.
  {
    TLineFramer Framer;
    TLines Lines;
    for (char Byte : Case.Input) {
      Framer.Append(std::string_view(&Byte, 1));
      for (std::string& Line : CutAll(Framer)) Lines.push_back(std::move(Line));
    }
    EXPECT_EQ(Lines, Case.Lines);
    EXPECT_EQ(Framer.Pending(), Case.Rest);
  }
  // Split in two at every point.
  for (size_t At = 0; At <= Case.Input.size(); At += std::max<size_t>(1, Case.Input.size() / 97)) {
    TLineFramer Framer;
    Framer.Append(std::string_view(Case.Input).substr(0, At));
    TLines Lines = CutAll(Framer);
    Framer.Append(std::string_view(Case.Input).substr(At));
    for (std::string& Line : CutAll(Framer)) Lines.push_back(std::move(Line));
    EXPECT_EQ(Lines, Case.Lines) << "split at " << At;
    EXPECT_EQ(Framer.Pending(), Case.Rest) << "split at " << At;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineFramerCases,
    testing::Values(
        TFramerCase{"OneLine", "ABC\r\n", {"ABC"}, ""},
        TFramerCase{"EmptyLines", "\r\n\r\n", {"", ""}, ""},
        TFramerCase{"TwoLinesAndARest", "A\r\nB\r\nC", {"A", "B"}, "C"},
        TFramerCase{"LoneLfAndCrStay", "A\nB\r\nA\r\r\n", {"A\nB", "A\r"}, ""},
        TFramerCase{"CrAtTheEndWaits", "AB\r", {}, "AB\r"},
        TFramerCase{"EveryByteValuePasses", "\0\x80\xff\x7f"s + "\r\n", {"\0\x80\xff\x7f"s}, ""},
        TFramerCase{
            "LineOfExactlyTheBound", std::string(Max, 'a') + "\r\n", {std::string(Max, 'a')}, ""},
        TFramerCase{
            "BoundAndACrWaits", std::string(Max, 'a') + "\r", {}, std::string(Max, 'a') + "\r"},
        TFramerCase{"BoundAndAnotherByteIsAPiece",
                    std::string(Max, 'a') + "b",
                    {std::string(Max, 'a')},
                    "b"},
        TFramerCase{"LongLineInPiecesThenItsEnd",
                    std::string(2 * Max + 10, 'x') + "\r\nnext",
                    {std::string(Max, 'x'), std::string(Max, 'x'), std::string(10, 'x')},
                    "next"},
        TFramerCase{
            "CrLfRightAfterAPiece", std::string(Max, 'y') + "\r\n", {std::string(Max, 'y')}, ""},
        TFramerCase{"CrLfSplitAcrossAPiece",
                    std::string(Max - 1, 'z') + "\r\n",
                    {std::string(Max - 1, 'z')},
                    ""}),
    [](const testing::TestParamInfo<TFramerCase>& Info) { return std::string(Info.param.Name); });

// Full() is what holds reading back: it holds above the bound only, and a
// backlog that full always has something to cut.
TEST(LineFramer, FullAboveTheBacklogBoundAndAlwaysCuttable) {
  TLineFramer Framer;
  Framer.Append(std::string(TLineFramer::MaxBacklogBytes, 'q'));
  EXPECT_FALSE(Framer.Full());
  Framer.Append("q");
  EXPECT_TRUE(Framer.Full());
  std::string Line;
  while (Framer.Full()) ASSERT_TRUE(Framer.CutLine(Line));
  EXPECT_EQ(Line.size(), Max);
}

// Appends and cuts interleaved over a long run, with the delivered front
// dropped now and then while a search is half done: every line comes once,
// in order, and clearing leaves nothing behind.
TEST(LineFramer, LongRunOfSmallAppendsLosesNothing) {
  std::string Stream;
  TLines Expected;
  for (int Number = 0; Number < 5000; ++Number) {
    Expected.push_back("$PTNLQ" + std::to_string(Number));
    Stream += Expected.back() + "\r\n";
  }
  TLineFramer Framer;
  TLines Lines;
  std::string Line;
  for (size_t At = 0; At < Stream.size(); At += 7) {
    Framer.Append(std::string_view(Stream).substr(At, 7));
    if (Framer.CutLine(Line)) Lines.push_back(Line);  // at most one: a backlog builds up
  }
  for (std::string& Rest : CutAll(Framer)) Lines.push_back(std::move(Rest));
  EXPECT_EQ(Lines, Expected);
  EXPECT_EQ(Framer.Backlog(), 0u);

  Framer.Append(std::string(3 * Max, 'b') + "\r");
  Framer.Clear();
  EXPECT_EQ(Framer.Pending(), "");
  Framer.Append("\nx\r\n");  // the CR before Clear is gone
  EXPECT_EQ(CutAll(Framer), (TLines{"\nx"}));
}

}  // namespace
