/*
 * Checks the NMEA sentence helpers and the UTC time helpers against fixed inputs. SentenceFault
 * reports whether a written sentence is acceptable and, if not, the byte offset where it goes
 * wrong. WireSentence and WithInvertedChecksums produce the bytes sent on the wire.
 * SentenceUtcTime finds the time field of a sentence, and MessageTimeAndDate with NoFixMessage
 * builds a no-fix GGA/RMC pair for a recorded message. The last test covers ParseRfc3339Utc and
 * the NMEA and RFC 3339 formatting of a time point.
 */
#include "scenario/nmea_sentence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "emulation/fix_samples.h"
#include "emulation/query_replies.h"
#include "scenario/utc_time.h"

namespace {

TEST(NmeaSentenceTest, WrittenSentencesAreCheckedWithTheOffendingByte) {
  // Offset is compared only when a fault is reported, so accepted cases leave it at 0.
  struct TCase {
    const char* What;
    std::string Sentence;
    bool Accepted;
    size_t Offset;
  };
  // Offsets are zero-based byte indexes. The tab in "$GPGGA,\t1" is at 7, and the star in
  // "$GPGGA,1*2,3" is at 8. For "$" alone the offset 1 is one past the end. A wrong checksum such
  // as *00 is still accepted, because only the form is checked, not the sum. At 201 bytes the
  // fault sits at 200, the first byte past the limit.
  const TCase Cases[] = {
      {"a plain sentence", "$GPGGA,1,2", true, 0},
      {"an encapsulated one", "!AIVDM,1,1,,A,13aG?P0P00PD;88MD5MTDww@2<0L,0", true, 0},
      {"with its checksum", "$PTNLRBA,1,1,0*4B", true, 0},
      {"with a lower-case checksum", "$PTNLRBA,1,1,0*4b", true, 0},
      {"with a wrong checksum", "$PTNLRBA,1,1,0*00", true, 0},
      {"empty", "", false, 0},
      {"without $ or !", "GPGGA,1", false, 0},
      {"with a tab", "$GPGGA,\t1", false, 7},
      {"with CR", "$GPGGA,1\r", false, 8},
      {"with a byte above 126", "$GPGGA,\xC3\xA9", false, 7},
      {"with a star inside", "$GPGGA,1*2,3", false, 8},
      {"with a star and one digit", "$GPGGA,1*2", false, 8},
      {"with a star and no hex", "$GPGGA,1*ZZ", false, 8},
      {"with a star alone", "$GPGGA*", false, 6},
      {"of $ alone", "$", false, 1},
      {"of $ and a checksum", "$*00", false, 1},
      {"200 bytes long", "$" + std::string(199, 'A'), true, 0},
      {"201 bytes long", "$" + std::string(200, 'A'), false, 200},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const auto Fault = SentenceFault(Case.Sentence);
    // A sentence counts as accepted exactly when no fault comes back.
    EXPECT_EQ(!Fault.has_value(), Case.Accepted);
    if (Fault) {
      EXPECT_EQ(Fault->Offset, Case.Offset);
    }
  }
}

TEST(NmeaSentenceTest, ChecksumIsAddedOnlyWhereNoneIsWritten) {
  // The checksum is the XOR of the bytes after '$' or '!'. For "!AB" that is 0x41 ^ 0x42 = 0x03. A
  // written checksum is kept even when it is wrong, and CR LF is always appended.
  EXPECT_EQ(WireSentence("$PTNLRBA,1,1,0"), "$PTNLRBA,1,1,0*4B\r\n");
  EXPECT_EQ(WireSentence("$PTNLRBA,1,1,0*00"), "$PTNLRBA,1,1,0*00\r\n");
  EXPECT_EQ(WireSentence("!AB"), "!AB*03\r\n");
  // Every built-in reply is its text with the checksum this rule gives.
  for (const TQueryReply& Row : QueryReplies) {
    // Cutting at '*' drops the stored checksum and CR LF. Equality then proves each stored reply
    // carries the checksum WireSentence would compute.
    const std::string Text = Row.Reply.substr(0, Row.Reply.find('*'));
    EXPECT_EQ(WireSentence(Text), Row.Reply);
  }
}

TEST(NmeaSentenceTest, InvertedChecksumsAreTheCorrectOnesXorFF) {
  // 0x4B XOR 0xFF = 0xB4; a wrong written checksum is replaced, a missing one added.
  EXPECT_EQ(WithInvertedChecksums("$PTNLRBA,1,1,0*4B\r\n"), "$PTNLRBA,1,1,0*B4\r\n");
  // Each sentence in a multi-line text is handled on its own.
  EXPECT_EQ(WithInvertedChecksums("$PTNLRBA,1,1,0*00\r\n$PTNLRBA,1,1,0\r\n"),
            "$PTNLRBA,1,1,0*B4\r\n$PTNLRBA,1,1,0*B4\r\n");
  // The first fix sample holds a GGA and an RMC, so both checksums come out inverted.
  const std::string Inverted = WithInvertedChecksums(FixSamples[0]);
  EXPECT_EQ(Inverted,
            "$GPGGA,191152.699,4044.36632,N,07400.10986,W,1,12,0.70,00021.9,M,-034.2,M,,*9D\r\n"
            "$GPRMC,191152.699,A,4044.36632,N,07400.10986,W,006.8,116.0,290613,,,A*8E\r\n");
}

TEST(NmeaSentenceTest, TimeFieldsAreFoundWhereEachSentenceTypeKeepsThem) {
  struct TCase {
    const char* Sentence;
    const char* Time;  // nullptr: none
  };
  // GLL keeps its time in the fifth field, so a GLL cut short has none. An empty first field, a
  // sentence type without time, a '!' sentence and a three-letter address all yield nothing.
  const TCase Cases[] = {
      {"$GPGGA,191152.699,4044.36632,N*62", "191152.699"},
      {"$GNRMC,010203.00,A", "010203.00"},
      {"$GNGNS,120000.00,5106.9,N", "120000.00"},
      {"$GPZDA,235959.50,31,12,2026,00,00", "235959.50"},
      {"$GPGLL,5106.98,N,01713.45,E,101112.000,A,A*5C", "101112.000"},
      {"$GPGLL,5106.98,N,01713.45,E", nullptr},
      {"$GPGGA,,,", nullptr},
      {"$GPGSA,A,3,02,05", nullptr},
      {"$PTNLRBA,1,1,0", nullptr},
      {"!AIGGA,120000", nullptr},
      {"$GGA,120000", nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sentence);
    const auto Time = SentenceUtcTime(Case.Sentence);
    if (Case.Time == nullptr) {
      EXPECT_FALSE(Time.has_value());
    } else {
      ASSERT_TRUE(Time.has_value());
      EXPECT_EQ(*Time, Case.Time);
    }
  }
}

TEST(NmeaSentenceTest, NoFixMessageCarriesTheTimeAndDateOfTheMessageItReplaces) {
  // The recorded sample's time and date come from its own sentences.
  const TMessageTime Recorded = MessageTimeAndDate(FixSamples[3]);
  EXPECT_EQ(Recorded.Time, "191149.699");
  EXPECT_EQ(Recorded.Date, "290613");
  const TMessageTime FromZda =
      MessageTimeAndDate("$GPGSV,1,1,00*79\r\n$GPZDA,235959.50,31,12,2026,00,00*6A\r\n");
  EXPECT_EQ(FromZda.Time, "235959.50");
  EXPECT_EQ(FromZda.Date, "311226");
  const TMessageTime Untimed = MessageTimeAndDate("$GPGSV,1,1,00*79\r\n");
  EXPECT_EQ(Untimed.Time, "");
  EXPECT_EQ(Untimed.Date, "");

  // Without a fix, GGA has quality 0 and 00 satellites, and RMC has status V and mode N. The
  // recorded time and date are kept.
  EXPECT_EQ(NoFixMessage(Recorded), WireSentence("$GPGGA,191149.699,,,,,0,00,,,M,,M,,") +
                                        WireSentence("$GPRMC,191149.699,V,,,,,,,290613,,,N"));
  // Field counts as a receiver without a fix sends them: 14 after the GGA
  // address and 12 after the RMC one.
  const std::string Message = NoFixMessage(Recorded);
  const std::string Gga = Message.substr(0, Message.find('*'));
  // The RMC is the text after the first LF, so its own '*' bounds the comma count below.
  const std::string Rmc = Message.substr(Message.find('\n') + 1);
  EXPECT_EQ(std::count(Gga.begin(), Gga.end(), ','), 14);
  EXPECT_EQ(std::count(Rmc.begin(), Rmc.begin() + Rmc.find('*'), ','), 12);
}

TEST(UtcTimeTest, Rfc3339TimesAreReadToTheMillisecondAndOtherTextIsRefused) {
  using namespace std::chrono;
  const TUtcTime Base = sys_days(year(2026) / December / 15) + hours(9);
  struct TCase {
    const char* Text;
    std::optional<TUtcTime> Time;
  };
  // Lower-case t and z are accepted. Fractions are cut to milliseconds, so .123456 gives 123 ms.
  // Only a zero offset, written +00:00, -00:00 or Z, is accepted. Impossible dates, hour 24,
  // second 60 and a bare '.' are refused.
  const TCase Cases[] = {
      {"2026-12-15T09:00:00.000Z", Base},
      {"2026-12-15T09:00:00Z", Base},
      {"2026-12-15t09:00:00.5z", Base + milliseconds(500)},
      {"2026-12-15T09:00:00.123456+00:00", Base + milliseconds(123)},
      {"2026-12-15T09:00:00-00:00", Base},
      {"2026-12-15T09:00:00+01:00", std::nullopt},
      {"2026-12-15T09:00:00", std::nullopt},
      {"2026-12-15 09:00:00Z", std::nullopt},
      {"2026-02-29T09:00:00Z", std::nullopt},
      {"2028-02-29T09:00:00Z", sys_days(year(2028) / February / 29) + hours(9)},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T23:59:60Z", std::nullopt},
      {"2026-12-15T09:00:00.Z", std::nullopt},
      {"now", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(ParseRfc3339Utc(Case.Text), Case.Time);
  }
  // Milliseconds are printed as three digits, so 7 ms gives ".007". The NMEA time is hhmmss.sss
  // and the date is ddmmyy.
  EXPECT_EQ(Rfc3339Text(Base + milliseconds(7)), "2026-12-15T09:00:00.007Z");
  EXPECT_EQ(NmeaTimeOfDay(Base + milliseconds(7)), "090000.007");
  EXPECT_EQ(NmeaDate(Base), "151226");
}

}  // namespace
