/*
 * Checks HandleReceivedLine, which maps a received line to a pointer into QueryReplies or to null,
 * to the cut text it logs and to a log message. The table shows what is stripped before matching:
 * blanks, tabs, NULs, CR and LF around the query, and everything from the first star on. Anything
 * else, including case, extra fields, spaces and bytes from 127 up, must match a query exactly.
 */
#include "emulation/line_handling.h"

#include <gtest/gtest.h>

#include <string>

#include "emulation/fix_samples.h"
#include "emulation/query_replies.h"

using namespace std::string_literals;

namespace {

// Marks the cases where no reply may be sent.
constexpr int NoReply = -1;

struct TLineCase {
  const char* What;
  std::string Line;
  // Row 0 is the first query in QueryReplies; a line holding two queries is answered only for the
  // first.
  int ReplyRow;  // index in QueryReplies, or NoReply
  std::string Logged;
};

TEST(LineHandlingTest, AnswersExactlyTheKnownQueriesAndLogsTheCutText) {
  const std::string OwnGga =
      "$GPGGA,191152.699,4044.36632,N,07400.10986,W,1,12,0.70,00021.9,M,-034.2,M,,";

  // Built inside the test: FixSamples is initialised at run time, in its own unit.
  const TLineCase LineCases[] = {
      {"with its checksum", "$PTNLQBA*4B", 0, "$PTNLQBA"},
      {"without star or checksum", "$PTNLQBA", 0, "$PTNLQBA"},
      {"with a wrong checksum", "$PTNLQBA*00", 0, "$PTNLQBA"},
      {"with a star alone", "$PTNLQBA*", 0, "$PTNLQBA"},
      {"surrounded by blanks, tabs and NULs", " \t\0$PTNLQVR,S*29\0\t "s, 2, "$PTNLQVR,S"},
      {"with stray CR and LF around it", "\r\n$PTNLQTP,T*27\r\r\n"s, 1, "$PTNLQTP,T"},
      {"with a blank before the star", "$PTNLQBA *4B", NoReply, "$PTNLQBA "},
      {"with a blank inside", "$PTNLQ BA*4B", NoReply, "$PTNLQ BA"},
      {"in lower case", "$ptnlqba*4B", NoReply, "$ptnlqba"},
      {"with a lower-case parameter", "$PTNLQVR,s", NoReply, "$PTNLQVR,s"},
      {"with a further field", "$PTNLQVR,S,1*29", NoReply, "$PTNLQVR,S,1"},
      {"without its parameter", "$PTNLQVR*29", NoReply, "$PTNLQVR"},
      {"longer than a query", "$PTNLQBAX", NoReply, "$PTNLQBAX"},
      {"shorter than a query", "$PTNLQ", NoReply, "$PTNLQ"},
      {"empty", "", NoReply, ""},
      {"of blanks and controls only", " \t\r\n\0 "s, NoReply, ""},
      {"beginning with a star", "*$PTNLQBA*4B", NoReply, ""},
      {"holding two queries", "$PTNLQBA*4B$PTNLQNM*4F", 0, "$PTNLQBA"},
      {"holding an unknown and then a known query", "$PTNLQXX*00$PTNLQNM*4F", NoReply, "$PTNLQXX"},
      {"our own GGA looped back", OwnGga + "*62", NoReply, OwnGga},
      {"our own pair looped back whole", FixSamples[0], NoReply, OwnGga},
      {"a reply", "$PTNLRBA,1,1,0*4B", NoReply, "$PTNLRBA,1,1,0"},
      {"with bytes from 128 up at both ends", "\xFF$PTNLQBA\xA0", NoReply, "\xFF$PTNLQBA\xA0"},
      {"with byte 127 before it", "\x7F$PTNLQBA", NoReply, "\x7F$PTNLQBA"},
      {"with bytes from 128 up inside", "$PTNLQ\x80\xC3\xA9*4B", NoReply, "$PTNLQ\x80\xC3\xA9"},
  };

  for (const TLineCase& Case : LineCases) {
    SCOPED_TRACE(Case.What);
    const TLineResponse Response = HandleReceivedLine(Case.Line);
    EXPECT_EQ(Response.LoggedText, Case.Logged);
    if (Case.ReplyRow == NoReply) {
      // An unknown line gets a null reply and the "unknown query" message.
      EXPECT_EQ(Response.Reply, nullptr);
      EXPECT_EQ(Response.LogMessage(), "Not replying to unknown query:");
    } else {
      // Compared by address, so the reply must be the table's own string.
      EXPECT_EQ(Response.Reply, &QueryReplies[Case.ReplyRow].Reply);
      EXPECT_EQ(Response.LogMessage(), "Replied to query:");
    }
  }
}

TEST(LineHandlingTest, EachQueryOfTheTableGetsItsOwnReplyEveryTime) {
  for (const TQueryReply& Row : QueryReplies) {
    SCOPED_TRACE(Row.Query);
    // Three forms: bare, with a checksum that isn't checked, and with a blank, a wrong checksum
    // and a CR around it.
    for (const std::string& Line : {Row.Query, Row.Query + "*FF", " " + Row.Query + "*00\r"}) {
      const TLineResponse Response = HandleReceivedLine(Line);
      EXPECT_EQ(Response.Reply, &Row.Reply);
      // The logged text drops the star and everything after it.
      EXPECT_EQ(Response.LoggedText, Row.Query);
    }
  }
}

}  // namespace
