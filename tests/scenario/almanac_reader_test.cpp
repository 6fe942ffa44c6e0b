/*
 * Tests the almanac reader on two hand-written texts, one YUMA and one SEM, that describe the same
 * two GPS satellites, so the entries parsed from each can be compared field by field. ParseAlmanac
 * takes the text and a file name and returns either entries or an error string that begins with
 * that name, then a line and a column. A table of bad inputs checks that each one is refused with
 * no entries and with the expected place. ReadAlmanacFile is checked on a temporary file,
 * including after the file has been removed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "scenario/almanac_reader.h"

namespace {

// Hand-made: PRN 1 and PRN 17 (unhealthy), the same orbits in both formats.
const std::string Yuma = R"(******** Week 352 almanac for PRN-01 ********
ID:                         01
Health:                     000
Eccentricity:               0.5000000000E-002
Time of Applicability(s):  405504.0000
Orbital Inclination(rad):   0.9599310886
Rate of Right Ascen(r/s):  -0.7800000000E-008
SQRT(A)  (m 1/2):           5153.600000
Right Ascen at Week(rad):   0.1000000000E+001
Argument of Perigee(rad):   0.500000000
Mean Anom(rad):            -0.2000000000E+001
Af0(s):                     0.1000000000E-003
Af1(s/s):                   0.0000000000E+000
week:                        352

******** Week 352 almanac for PRN-17 ********
ID:                         17
Health:                     063
Eccentricity:               0.1200000000E-001
Time of Applicability(s):  405504.0000
Orbital Inclination(rad):   0.9773843811
Rate of Right Ascen(r/s):  -0.8100000000E-008
SQRT(A)  (m 1/2):           5153.700000
Right Ascen at Week(rad):  -0.2500000000E+001
Argument of Perigee(rad):  -1.200000000
Mean Anom(rad):             0.3000000000E+001
Af0(s):                    -0.2000000000E-003
Af1(s/s):                   0.3600000000E-011
week:                        352
)";

// The SEM text lists PRN 17 before PRN 1 and gives angles in semicircles, with the inclination as
// an offset from 0.30 semicircles. For PRN 1, (0.30 + 0.0055556) × pi = 0.95993 rad, which matches
// the YUMA inclination. The first line holds the record count and a name, and the second holds the
// week and the time of applicability.
const std::string Sem = R"(2 HAND-MADE.ALM
352 405504

17
48
0
 1.2000000000000E-02  1.1111111111111E-02 -2.5783100780887E-09
 5.1537000000000E+03 -7.9577471545948E-01 -3.8197186342055E-01
 9.5492965855137E-01 -2.0000000000000E-04  3.6000000000000E-12
63
11

1
63
0
 5.0000000000000E-03  5.5555555555556E-03 -2.4828171122336E-09
 5.1536000000000E+03  3.1830988618379E-01  1.5915494309190E-01
-6.3661977236758E-01  1.0000000000000E-04  0.0000000000000E+00
0
11
)";

// Only the first occurrence of From is replaced, so text shared by both YUMA records changes only
// in PRN 1's record. A From that is absent fails the current test, with From in the message.
std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  const std::size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  return Text.replace(At, From.size(), To);
}

TEST(AlmanacReaderTest, YumaAndSemGiveTheSameOrbits) {
  // The second argument is the file name that error messages begin with.
  const TAlmanacRead FromYuma = ParseAlmanac(Yuma, "a.alm");
  const TAlmanacRead FromSem = ParseAlmanac(Sem, "a.al3");
  ASSERT_EQ(FromYuma.Error, "");
  ASSERT_EQ(FromSem.Error, "");
  ASSERT_EQ(FromYuma.Entries.size(), 2u);
  ASSERT_EQ(FromSem.Entries.size(), 2u);
  const TAlmanacEntry& First = FromYuma.Entries[0];
  EXPECT_EQ(First.System, TGnssSystem::Gps);
  EXPECT_EQ(First.Number, 1);
  EXPECT_EQ(First.Health, 0);
  // These exact comparisons hold as long as the reader converts each decimal text to the nearest
  // double, as the literal on the right does.
  EXPECT_EQ(First.Eccentricity, 0.005);
  EXPECT_EQ(First.ToaS, 405504);
  EXPECT_EQ(First.Week, 352);
  EXPECT_FALSE(First.FullWeek) << "a week below 1024 is modulo 1024";
  EXPECT_EQ(First.InclinationRad, 0.9599310886);
  EXPECT_EQ(First.RateOfRightAscensionRadS, -0.78e-8);
  EXPECT_EQ(First.SqrtSemiMajorAxisSqrtM, 5153.6);
  EXPECT_EQ(First.RightAscensionAtWeekRad, 1);
  EXPECT_EQ(First.ArgumentOfPerigeeRad, 0.5);
  EXPECT_EQ(First.MeanAnomalyRad, -2);
  EXPECT_EQ(First.Af0S, 1e-4);
  EXPECT_EQ(First.Af1SS, 0);
  EXPECT_EQ(FromYuma.Entries[1].Number, 17);
  EXPECT_EQ(FromYuma.Entries[1].Health, 63);
  for (std::size_t Index = 0; Index < 2; ++Index) {
    SCOPED_TRACE(Index);
    const TAlmanacEntry& Y = FromYuma.Entries[Index];
    const TAlmanacEntry& S = FromSem.Entries[Index];  // PRN order, whatever the file's
    EXPECT_EQ(S.Number, Y.Number);
    EXPECT_EQ(S.Health, Y.Health);
    EXPECT_EQ(S.Week, Y.Week);
    EXPECT_EQ(S.FullWeek, Y.FullWeek);
    EXPECT_EQ(S.ToaS, Y.ToaS);
    EXPECT_DOUBLE_EQ(S.Eccentricity, Y.Eccentricity);
    // Tolerances are needed because SEM values are in semicircles and get multiplied by pi. For
    // example, a rate of -2.4828171122336e-9 × pi gives about -7.8e-9 rad/s, which must come
    // within 1e-20 of the YUMA value.
    EXPECT_NEAR(S.InclinationRad, Y.InclinationRad, 1e-10) << "0.30 semicircles + the offset";
    EXPECT_NEAR(S.RateOfRightAscensionRadS, Y.RateOfRightAscensionRadS, 1e-20);
    EXPECT_DOUBLE_EQ(S.SqrtSemiMajorAxisSqrtM, Y.SqrtSemiMajorAxisSqrtM);
    EXPECT_NEAR(S.RightAscensionAtWeekRad, Y.RightAscensionAtWeekRad, 1e-12);
    EXPECT_NEAR(S.ArgumentOfPerigeeRad, Y.ArgumentOfPerigeeRad, 1e-12);
    EXPECT_NEAR(S.MeanAnomalyRad, Y.MeanAnomalyRad, 1e-12);
    EXPECT_DOUBLE_EQ(S.Af0S, Y.Af0S);
    EXPECT_DOUBLE_EQ(S.Af1SS, Y.Af1SS);
  }

  // CR LF line ends, blanks and tabs around values, a full week number.
  std::string Written = Replaced(Yuma, "week:                        352", "week:\t2400 ");
  // Every LF becomes CR LF, so the reader must drop the CR before it reads a value. The week line
  // also has a tab before its value and a blank after it.
  std::string CrLf;
  for (char Byte : Written) CrLf += Byte == '\n' ? std::string("\r\n") : std::string(1, Byte);
  const TAlmanacRead Read = ParseAlmanac(CrLf, "a.alm");
  ASSERT_EQ(Read.Error, "");
  // A week of 2400 is not below 1024, so the reader keeps it as a full week number.
  EXPECT_EQ(Read.Entries[0].Week, 2400);
  EXPECT_TRUE(Read.Entries[0].FullWeek);
}

TEST(AlmanacReaderTest, EveryMistakeIsRefusedWithItsPlace) {
  struct TCase {
    const char* What;
    std::string Text;
    std::string Expected;  // the start of the message after "a.alm:"
  };
  const std::string SemShort = "1 X\n2400 0\n5\n1\n0\n0 0 0\n5153.6 -1 1\n0 0 0\n0\n0\n";
  // Columns are 1-based and point at the offending character. In "two values", the label and
  // blanks fill columns 1 to 28, "5153.6" fills 29 to 34, and the extra "1" sits at 36. A missing
  // value is placed just after the blanks, at column 29, and a missing field is placed at its
  // record's header, 1:1.
  const TCase Cases[] = {
      {"nothing", "\n \t\n", " the almanac holds no satellite"},
      {"too large", std::string(MaxAlmanacFileBytes + 1, '\n'), " larger than 1 MiB"},
      {"a control character", Replaced(Yuma, "Health:", "Hea\x01th:"),
       "3:4: an almanac is printable ASCII text"},
      {"a byte above ASCII", Replaced(Yuma, "ID:", "\xC3\xA9"),
       "2:1: an almanac is printable ASCII text"},
      // YUMA
      {"a field before any header", "ID: 01\n" + Yuma, "1:1: a YUMA record starts with"},
      {"an unknown label", Replaced(Yuma, "Health:", "Helth:"),
       "3:1: unknown YUMA label \"Helth\""},
      {"a line without a colon", Replaced(Yuma, "Mean Anom(rad):", "Mean Anom(rad)"),
       "11:1: expected \"LABEL: value\""},
      {"a field twice",
       Replaced(Yuma, "week:                        352\n\n", "week: 352\nID: 2\n"),
       "15:1: \"ID:\" is given twice in this record (first on line 2)"},
      {"a field missing", Replaced(Yuma, "Af1(s/s):                   0.0000000000E+000\n", ""),
       "1:1: this record has no \"Af1(s/s):\" line"},
      {"a value missing", Replaced(Yuma, "0.9599310886", ""),
       "6:29: \"Orbital Inclination(rad):\" takes one value"},
      {"two values", Replaced(Yuma, "5153.600000", "5153.6 1"),
       "8:36: \"SQRT(A)  (m 1/2):\" takes one value"},
      {"a number that is none", Replaced(Yuma, "0.5000000000E-002", "0.5E-00x"),
       "4:29: Eccentricity: \"0.5E-00x\" is not a number"},
      {"not a finite number",
       Replaced(Yuma, "Argument of Perigee(rad):   0.500000000", "Argument of Perigee(rad):   nan"),
       "10:29: Argument of Perigee(rad): \"nan\" is not a number"},
      {"a fraction for the ID", Replaced(Yuma, "ID:                         01", "ID: 1.5"),
       "2:5: ID: \"1.5\" is not a whole number"},
      {"PRN 33", Replaced(Yuma, "ID:                         01", "ID: 33"),
       "2:5: ID must be 1 to 32, not 33"},
      {"a PRN twice", Replaced(Yuma, "ID:                         17", "ID: 1"),
       "17:5: PRN 1 is given twice (first on line 2)"},
      {"an eccentricity of 0.5", Replaced(Yuma, "0.5000000000E-002", "0.5"),
       "4:29: Eccentricity must be 0 to 0.1, not 0.5"},
      {"a time of applicability of a whole week", Replaced(Yuma, "405504.0000", "604800"),
       "5:28: Time of Applicability(s) must be below 604800"},
      {"an orbit inside the Earth", Replaced(Yuma, "5153.600000", "2000"),
       "8:29: SQRT(A)  (m 1/2) must be 4000 to 8000, not 2000"},
      // SEM
      {"a SEM header without a count", "X HAND-MADE\n",
       "1:1: the number of records: \"X\" is not a whole number"},
      {"no records announced", "0 X\n", "1:1: the number of records must be 1 to 32, not 0"},
      {"a SEM name with a colon", "2 ALMANAC 2026:01\n2400\n",
       "2:5: expected the week and the time of applicability"},
      {"a SEM header without a time", "1 X\n2400\n",
       "2:5: expected the week and the time of applicability"},
      {"more records announced than given", Replaced(Sem, "2 HAND", "3 HAND"),
       "20:3: the file ends where a PRN should follow"},
      {"text after the records", Sem + "\n 5\n",
       "22:2: more text after the 2 records that line 1 announces"},
      {"a number too many", Replaced(SemShort, "0 0 0\n5153.6", "0 0 0 0\n5153.6"),
       "6:7: expected 3 numbers: eccentricity, inclination offset, rate of right ascension and "
       "nothing more"},
      {"a number too few", Replaced(SemShort, "5153.6 -1 1", "5153.6 -1"),
       "7:10: expected 3 numbers: sqrt(A), right ascension at week, argument of perigee"},
      {"an angle past two semicircles", Replaced(SemShort, "5153.6 -1 1", "5153.6 -1 2.5"),
       "7:11: the argument of perigee must be -2 to 2, not 2.5"},
      {"an inclination offset past the pole",
       Replaced(SemShort, "0 0 0\n5153.6", "0 0.8 0\n5153.6"),
       "6:3: the inclination offset must be -0.3 to 0.7, not 0.8"},
      {"a health of 256", Replaced(SemShort, "0 0 0\n0\n0\n", "0 0 0\n256\n0\n"),
       "9:1: the health must be 0 to 255, not 256"},
  };
  // Only the start of each message is compared, so any text the reader adds after the expected
  // part passes. Every case must also return no entries along with its error.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TAlmanacRead Read = ParseAlmanac(Case.Text, "a.alm");
    EXPECT_TRUE(Read.Entries.empty());
    const std::string Expected = "a.alm:" + Case.Expected;
    EXPECT_EQ(Read.Error.substr(0, Expected.size()), Expected) << Read.Error;
  }
}

TEST(AlmanacReaderTest, AFileIsReadAndNamedInItsErrors) {
  // The name includes gtest's random seed, so runs with different seeds write different files.
  const std::filesystem::path File =
      std::filesystem::temp_directory_path() /
      ("gnss-almanac-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ".alm");
  std::ofstream(File, std::ios::binary) << Yuma;
  EXPECT_EQ(ReadAlmanacFile(File).Entries.size(), 2u);
  std::ofstream(File, std::ios::binary)
      << Replaced(Yuma, "ID:                         17", "ID: 0");
  EXPECT_EQ(ReadAlmanacFile(File).Error, File.string() + ":17:5: ID must be 1 to 32, not 0");
  // Once the file is removed, the reader reports that it is missing, still prefixed with the path,
  // and returns no entries.
  std::filesystem::remove(File);
  EXPECT_EQ(ReadAlmanacFile(File).Error, File.string() + ": no such file");
}

}  // namespace
