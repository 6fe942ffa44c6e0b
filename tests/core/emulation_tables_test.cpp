/*
 * Checks the fixed tables the emulator sends: QueryReplies, which pairs each query with its reply,
 * and FixSamples, each entry a GGA sentence followed by an RMC sentence. The helpers check the
 * "$body*XX\r\n" framing, recompute the XOR checksum and split bodies at commas. Each row is thus
 * checked against written-out expected text and against its own checksum.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/fix_samples.h"
#include "emulation/query_replies.h"

namespace {

// The two uppercase hex digits of the XOR of every byte of Body.
std::string ChecksumOf(std::string_view Body) {
  // XOR of each byte; the body "AB" gives 0x41 ^ 0x42 = 0x03, written "03".
  uint8_t Sum = 0;
  for (char Byte : Body) Sum ^= static_cast<uint8_t>(Byte);
  // Two digits plus the terminating NUL that snprintf writes.
  char Digits[3];
  std::snprintf(Digits, sizeof Digits, "%02X", Sum);
  return Digits;
}

struct TSentence {
  std::string Body;      // between "$" and "*"
  std::string Checksum;  // as written after the "*"
};

// Expects "$", body, "*", two characters, CR LF, and nothing else.
TSentence ParsedSentence(const std::string& Text) {
  TSentence Result;
  EXPECT_GE(Text.size(), 6u) << Text;
  // Returning early keeps the substr calls below from getting positions past the end of a short
  // text.
  if (Text.size() < 6) return Result;
  EXPECT_EQ(Text.front(), '$') << Text;
  EXPECT_EQ(Text.substr(Text.size() - 5, 1), "*") << Text;
  EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n") << Text;
  // The first star must be the one five bytes from the end, so the body holds no star.
  EXPECT_EQ(Text.find('*'), Text.size() - 5) << Text;
  // Six framing bytes come off; "$AB*03\r\n" (8 bytes) gives body "AB" from position 1 and
  // checksum "03" from position 4.
  Result.Body = Text.substr(1, Text.size() - 6);
  Result.Checksum = Text.substr(Text.size() - 4, 2);
  return Result;
}

// Splits at each comma and keeps empty fields, so n commas give n + 1 fields: "A,,B" gives {"A",
// "", "B"}, and an empty body gives one empty field.
std::vector<std::string> Fields(const std::string& Body) {
  std::vector<std::string> Result(1);
  for (char Byte : Body) {
    if (Byte == ',') {
      Result.emplace_back();
    } else {
      Result.back() += Byte;
    }
  }
  return Result;
}

// Rows are matched by index, so their order matters; the line-handling test also names replies by
// row index.
TEST(QueryRepliesTest, RowsHoldTheQueriesAndTheirCompleteReplies) {
  struct TRow {
    const char* Query;
    const char* ReplyBeforeStar;
    const char* Checksum;
    // Length of the whole reply, counting "*", the two digits and CR LF.
    std::size_t BytesSent;
  };
  const TRow Expected[] = {
      {"$PTNLQBA", "$PTNLRBA,1,1,0", "4B", 19},
      {"$PTNLQTP,T", "$PTNLRTP,T,29.07,3.0", "27", 25},
      {"$PTNLQVR,S", "$PTNLRVR,S,Vireline,02.02.00,05,08,2012", "29", 44},
      {"$PTNLQVR,H", "$PTNLRVR,H,9005,Vireline,24005335,08,25,2012,06", "3C", 52},
      {"$PTNLQDR,STAT1", "$PTNLRDR,STAT1,94B,3,0,159746168,1753,200,0.03,0.00,0.000,16", "2E", 65},
      {"$PTNLQPT", "$PTNLRPT,019200,8,N,2,C,4", "69", 30},
      {"$PTNLQNM", "$PTNLRNM,141,1,1", "4F", 21},
  };
  ASSERT_EQ(QueryReplies.size(), std::size(Expected));
  for (std::size_t Row = 0; Row < QueryReplies.size(); ++Row) {
    SCOPED_TRACE(Expected[Row].Query);
    const TQueryReply& Actual = QueryReplies[Row];
    EXPECT_EQ(Actual.Query, Expected[Row].Query);
    EXPECT_EQ(Actual.Reply,
              std::string(Expected[Row].ReplyBeforeStar) + "*" + Expected[Row].Checksum + "\r\n");
    EXPECT_EQ(Actual.Reply.size(), Expected[Row].BytesSent);

    const TSentence Reply = ParsedSentence(Actual.Reply);
    EXPECT_EQ(Reply.Checksum, ChecksumOf(Reply.Body));

    std::string Answering = Actual.Query;
    // Overwrites the first six bytes "$PTNLQ", so "$PTNLQTP,T" becomes "$PTNLRTP,T", which must be
    // how the reply begins.
    Answering.replace(0, 6, "$PTNLR");
    EXPECT_EQ(Actual.Reply.substr(0, Answering.size()), Answering);
    // Queries are stored without a star or checksum.
    EXPECT_EQ(Actual.Query.find('*'), std::string::npos);
  }
}

TEST(FixSamplesTest, EntryZeroIsTheRecordedPairByteForByte) {
  EXPECT_EQ(FixSamples[0],
            "$GPGGA,191152.699,4044.36632,N,07400.10986,W,1,12,0.70,00021.9,M,-034.2,M,,*62\r\n"
            "$GPRMC,191152.699,A,4044.36632,N,07400.10986,W,006.8,116.0,290613,,,A*71\r\n");
}

TEST(FixSamplesTest, EveryEntryIsAValidGgaAndRmcPairOfTheRecordedFix) {
  struct TFix {
    const char* Latitude;
    const char* Longitude;
    const char* Satellites;
    const char* Hdop;
    const char* Altitude;
    const char* Speed;
    const char* Course;
    const char* GgaChecksum;
    const char* RmcChecksum;
  };
  // One row per entry, in table order.
  const TFix Expected[FixSampleCount] = {
      {"4044.36632", "07400.10986", "12", "0.70", "00021.9", "006.8", "116.0", "62", "71"},
      {"4044.36715", "07400.11208", "10", "0.73", "00022.3", "005.2", "116.9", "61", "7A"},
      {"4044.36781", "07400.11376", "11", "0.98", "00022.3", "003.9", "117.6", "61", "7D"},
      {"4044.36831", "07400.11501", "11", "0.85", "00022.3", "003.7", "118.0", "67", "70"},
      {"4044.36880", "07400.11621", "11", "0.78", "00022.3", "003.4", "118.1", "6F", "78"},
      {"4044.36925", "07400.11730", "11", "0.76", "00022.3", "002.1", "118.5", "61", "78"},
      {"4044.36952", "07400.11798", "10", "0.83", "00022.3", "001.6", "118.9", "69", "73"},
      {"4044.36974", "07400.11849", "10", "0.86", "00022.3", "000.8", "120.0", "68", "7A"},
      {"4044.36986", "07400.11875", "09", "0.86", "00022.3", "000.2", "120.9", "63", "7A"},
      {"4044.36988", "07400.11880", "10", "1.05", "00022.3", "000.0", "121.0", "62", "73"},
      {"4044.36988", "07400.11880", "09", "0.86", "00022.3", "000.0", "121.0", "61", "72"},
      {"4044.36988", "07400.11880", "12", "0.95", "00022.3", "000.0", "121.0", "6A", "71"},
      {"4044.36988", "07400.11880", "10", "0.73", "00022.3", "000.0", "121.0", "61", "70"},
      {"4044.36988", "07400.11880", "09", "0.83", "00022.3", "000.0", "121.0", "68", "7E"},
      {"4044.36988", "07400.11880", "08", "0.88", "00022.3", "000.0", "121.0", "63", "7F"},
      {"4044.36988", "07400.11880", "10", "1.12", "00022.3", "000.0", "121.0", "67", "70"},
  };
  ASSERT_EQ(FixSamples.size(), FixSampleCount);
  for (std::size_t i = 0; i < FixSampleCount; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::string& Pair = FixSamples[i];
    // 154 bytes is an 80-byte GGA sentence followed by a 74-byte RMC sentence.
    ASSERT_EQ(Pair.size(), 154u);
    const std::string GgaText = Pair.substr(0, 80);
    const std::string RmcText = Pair.substr(80);
    ASSERT_EQ(GgaText.find("\r\n"), 78u);  // so the GGA sentence is exactly 80 bytes

    char Time[16];
    // The time counts down one second per entry: entry 0 gives "191152.699" and entry 3 gives
    // "191149.699"; with 16 entries it stays two digits.
    std::snprintf(Time, sizeof Time, "1911%02d.699", static_cast<int>(52 - i));
    const TFix& Fix = Expected[i];

    const TSentence Gga = ParsedSentence(GgaText);
    EXPECT_EQ(Gga.Checksum, ChecksumOf(Gga.Body));
    EXPECT_EQ(Gga.Checksum, Fix.GgaChecksum);
    // The GGA body ends in ",,", so Fields yields two empty fields at the end.
    EXPECT_EQ(Fields(Gga.Body),
              (std::vector<std::string>{"GPGGA", Time, Fix.Latitude, "N", Fix.Longitude, "W", "1",
                                        Fix.Satellites, Fix.Hdop, Fix.Altitude, "M", "-034.2", "M",
                                        "", ""}));

    const TSentence Rmc = ParsedSentence(RmcText);
    EXPECT_EQ(Rmc.Checksum, ChecksumOf(Rmc.Body));
    EXPECT_EQ(Rmc.Checksum, Fix.RmcChecksum);
    EXPECT_EQ(Fields(Rmc.Body),
              (std::vector<std::string>{"GPRMC", Time, "A", Fix.Latitude, "N", Fix.Longitude, "W",
                                        Fix.Speed, Fix.Course, "290613", "", "", "A"}));
  }
}

}  // namespace
