/*
 * Checks ParseReplayLog, which turns the text of a recorded NMEA log into epochs, one string of CR
 * LF-terminated sentences per moment. Comment lines, blank lines and whitespace-only lines are
 * skipped. A new epoch begins where a sentence's time field differs from the time last seen, and
 * sentences without a time join the current epoch. On any error the result carries a message
 * prefixed with the log's name and, where it applies, line and column, and it holds no epochs.
 */
#include "scenario/replay_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Epochs = std::vector<std::string>;

TEST(ReplayLogTest, EpochsAreCutWhereTheTimeFieldChanges) {
  // Lines starting with '#' are skipped even when a sentence follows the '#'. LF and CR LF endings
  // are both accepted, and every kept sentence is rewritten with CR LF.
  const std::string Log =
      "# a comment\n"
      "$GPGSV,1,1,00*79\n"                // no time yet: joins the first epoch
      "$GPGGA,120000.00,5106.9,N*00\r\n"  // CR LF and LF may mix
      "\n"
      "   \t\n"
      "$GPGSA,A,3*00\n"                              // no time: stays
      "$GNRMC,120000.00,A*00\n"                      // same time, another talker
      "$GPZDA,120001.00,15,12,2026,00,00*00\n"       // a new time: a new epoch
      "$GPGLL,5106.9,N,01713.4,E,120001.000,A*00\n"  // the same moment, written otherwise
      "!AIVDM,1,1,,A,13aG,0*00\n"
      "#$GPGGA,120009.00*00\n"
      "$GPGLL,5106.9,N,01713.4,E,120002.00,A*00\n"
      "$GPGGA,,,*00\n"        // an empty time field is no time
      "$GPGGA,120000.00*00";  // back to an earlier time; no final LF
  const TReplayLogRead Read = ParseReplayLog(Log, "drive.nmea");
  ASSERT_EQ(Read.Error, "");
  // The last GGA's 120000.00 equals the first epoch's time, yet it opens a fourth epoch. Only the
  // time last seen is compared.
  EXPECT_EQ(Read.Epochs, (Epochs{
                             "$GPGSV,1,1,00*79\r\n$GPGGA,120000.00,5106.9,N*00\r\n"
                             "$GPGSA,A,3*00\r\n$GNRMC,120000.00,A*00\r\n",
                             "$GPZDA,120001.00,15,12,2026,00,00*00\r\n"
                             "$GPGLL,5106.9,N,01713.4,E,120001.000,A*00\r\n"
                             "!AIVDM,1,1,,A,13aG,0*00\r\n",
                             "$GPGLL,5106.9,N,01713.4,E,120002.00,A*00\r\n$GPGGA,,,*00\r\n",
                             "$GPGGA,120000.00*00\r\n",
                         }));
}

// Times are compared to the last digit written, trailing zeros aside; a field
// that is no hhmmss[.s...] time compares as its text.
TEST(ReplayLogTest, TwoTimeFieldsAreOneEpochExactlyWhenTheyWriteOneTime) {
  // 120000.50 and 120000.500 differ only in trailing zeros, so they are one time, and "120000."
  // equals "120000". 120000.05 and 120000.50 differ in a written digit. Text that is not a time
  // must match exactly.
  const struct {
    const char* First;
    const char* Second;
    bool OneEpoch;
  } Cases[] = {
      {"120000.50", "120000.500", true}, {"120000", "120000.000", true},
      {"120000.", "120000", true},       {"120000.0001", "120000.0000", false},
      {"120000.05", "120000.50", false}, {"12000x", "12000x", true},
      {"12000x", "12000y", false},       {"120000.5x", "120000.5", false},
  };
  for (const auto& Case : Cases) {
    // GGA and GNS both keep their time in the first field.
    const std::string Log = std::string("$GPGGA,") + Case.First + "\n$GPGNS," + Case.Second + "\n";
    const TReplayLogRead Read = ParseReplayLog(Log, "t.nmea");
    ASSERT_EQ(Read.Error, "") << Case.First;
    EXPECT_EQ(Read.Epochs.size(), Case.OneEpoch ? 1u : 2u) << Case.First << " " << Case.Second;
  }
}

TEST(ReplayLogTest, ALogWithoutTimesIsOneEpoch) {
  const TReplayLogRead Read = ParseReplayLog("$GPGSV,1,1,00\n$GPGSA,A,1\n", "a.nmea");
  ASSERT_EQ(Read.Error, "");
  EXPECT_EQ(Read.Epochs, (Epochs{"$GPGSV,1,1,00\r\n$GPGSA,A,1\r\n"}));
}

TEST(ReplayLogTest, ErrorsNameTheLogLineAndColumn) {
  struct TCase {
    const char* What;
    std::string Log;
    std::string Error;
  };
  const TCase Cases[] = {
      {"no sentence", "# nothing\n\n", "logs/a.nmea: the log holds no sentence"},
      {"empty", "", "logs/a.nmea: the log holds no sentence"},
      {"a line without $", "$GPGSV,1\nGPGGA,1\n", "logs/a.nmea:2:1: a sentence starts with"},
      {"a tab inside", "$GPGSV,1\n\n$GPGGA,\t1\n",
       "logs/a.nmea:3:8: a sentence is printable ASCII"},
      {"a lone CR inside", "$GPGSV,1\r$GPGGA,1\n",
       "logs/a.nmea:1:9: a sentence is printable ASCII"},
      {"a star inside", "$GPGGA,1*2,3\n", "logs/a.nmea:1:9: \"*\" only starts"},
      {"a line too long", "$" + std::string(200, 'A') + "\n",
       "logs/a.nmea:1:201: a sentence is at most"},
      {"a blank before the sentence", " $GPGGA,1\n", "logs/a.nmea:1:1: a sentence starts with"},
      {"not UTF-8", "$GPGSV,1\n$GP\xFF\n", "logs/a.nmea:2:4: not UTF-8 text"},
      {"UTF-8 but not ASCII", "$GPGSV,1\n$G\xC3\xA9X\n",
       "logs/a.nmea:2:3: a sentence is printable"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TReplayLogRead Read = ParseReplayLog(Case.Log, "logs/a.nmea");
    // Only the start of the message is fixed, so the rest of the wording may vary.
    EXPECT_EQ(Read.Error.substr(0, Case.Error.size()), Case.Error) << Read.Error;
    EXPECT_TRUE(Read.Epochs.empty());
  }
}

TEST(ReplayLogTest, ALogOver16MiBIsRefusedWhole) {
  std::string Log;
  const std::string Line = "$GPGSV,1,1,00*79\n";
  while (Log.size() <= 16u * 1024u * 1024u) Log += Line;
  EXPECT_EQ(ParseReplayLog(Log, "big.nmea").Error, "big.nmea: larger than 16 MiB");
}

}  // namespace
