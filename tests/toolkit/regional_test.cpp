// The regional date and time of log stamps: the user's LC_TIME, and ISO 8601
// where the user names no usable locale. Locales are compiled into a
// temporary LOCPATH so that the test needs no locale installed system-wide.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "toolkit/regional.h"

namespace {

class RegionalTest : public ::testing::Test {
 protected:
  // Builds the four test locales once for the whole suite, with localedef, in a fresh mkdtemp
  // directory. Each is named Name.Charset, such as de_DE.UTF-8, the form the tests put into LANG,
  // LC_TIME or LC_ALL. A failing localedef stops setup and shows its command.
  static void SetUpTestSuite() {
    char Template[] = "/tmp/gnss-locales-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    LocalePath = Template;
    const std::pair<const char*, const char*> Locales[] = {
        {"en_US", "UTF-8"}, {"de_DE", "UTF-8"}, {"ja_JP", "UTF-8"}, {"ja_JP", "EUC-JP"}};
    for (const auto& [Name, Charset] : Locales) {
      const std::string Command = std::string("localedef -i ") + Name + " -f " + Charset + " " +
                                  (LocalePath / (std::string(Name) + "." + Charset)).string() +
                                  " >/dev/null 2>&1";
      const int Status = std::system(Command.c_str());
      // std::system returns a wait status; only a normal exit with code 0 counts as built.
      ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Command;
    }
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(LocalePath); }

  // Every test starts with LOCPATH naming the built locales and with none of the three locale
  // variables set. That way a setting from the environment of the run cannot reach a case.
  void SetUp() override {
    setenv("LOCPATH", LocalePath.c_str(), 1);
    for (const char* Variable : {"LC_ALL", "LC_TIME", "LANG"}) unsetenv(Variable);
  }
  void TearDown() override {
    unsetenv("LOCPATH");
    for (const char* Variable : {"LC_ALL", "LC_TIME", "LANG"}) unsetenv(Variable);
  }

  // 15 December 2026, 17:05:09 (a Tuesday).
  static std::tm Afternoon() {
    std::tm Time{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. tm_yday 348 is
    // the 334 days of January to November in a non-leap year, plus 14.
    Time.tm_year = 126;
    Time.tm_mon = 11;
    Time.tm_mday = 15;
    Time.tm_hour = 17;
    Time.tm_min = 5;
    Time.tm_sec = 9;
    Time.tm_wday = 2;
    Time.tm_yday = 348;
    Time.tm_isdst = 0;
    return Time;
  }

  // Static so that the suite setup, every test and TearDownTestSuite use the one directory.
  static inline std::filesystem::path LocalePath;
};

TEST_F(RegionalTest, TheUsersTimeLocaleGivesDateAndTime) {
  const struct {
    const char* Variable;
    const char* Value;
    const char* Date;
    const char* Time;
  } Cases[] = {
      {"LANG", "en_US.UTF-8", "12/15/2026", "05:05:09 PM"},
      {"LC_TIME", "de_DE.UTF-8", "15.12.2026", "17:05:09"},
      {"LC_ALL", "en_US.UTF-8", "12/15/2026", "05:05:09 PM"},
      // Stamps are text in UTF-8, whatever the locale's own character set.
      {"LANG", "ja_JP.UTF-8", "2026年12月15日", "17時05分09秒"},
      {"LANG", "ja_JP.EUC-JP", "2026年12月15日", "17時05分09秒"},
  };
  for (const auto& Case : Cases) {
    // All three variables are cleared before each case, so only the one it sets picks the locale.
    // Otherwise LC_ALL=en_US from the third case would override the ja_JP LANG of the later ones.
    for (const char* Variable : {"LC_ALL", "LC_TIME", "LANG"}) unsetenv(Variable);
    setenv(Case.Variable, Case.Value, 1);
    const TRegionalDateTime Written = FormatRegional(Afternoon());
    EXPECT_EQ(Written.Date, Case.Date) << Case.Variable << "=" << Case.Value;
    EXPECT_EQ(Written.Time, Case.Time) << Case.Variable << "=" << Case.Value;
  }
}

// With LANG en_US and LC_TIME de_DE the time is the German 24-hour form. Adding LC_ALL en_US turns
// it back to 12-hour.
TEST_F(RegionalTest, LcAllOverridesLcTimeWhichOverridesLang) {
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("LC_TIME", "de_DE.UTF-8", 1);
  EXPECT_EQ(FormatRegional(Afternoon()).Time, "17:05:09");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(FormatRegional(Afternoon()).Time, "05:05:09 PM");
}

TEST_F(RegionalTest, Iso8601StandsInWhereNoUsableLocaleIsNamed) {
  // The empty value, C, POSIX, C.UTF-8 and a name with no compiled locale all give the ISO 8601
  // date and the 24-hour time.
  for (const char* Value : {"", "C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
    setenv("LC_TIME", Value, 1);
    const TRegionalDateTime Written = FormatRegional(Afternoon());
    EXPECT_EQ(Written.Date, "2026-12-15") << "LC_TIME=" << Value;
    EXPECT_EQ(Written.Time, "17:05:09") << "LC_TIME=" << Value;
  }
}

// FormatRegional looks the locale up again at each call, so the second stamp follows the new
// LC_TIME.
TEST_F(RegionalTest, AChangeOfTheSettingsShowsInTheNextStamp) {
  setenv("LC_TIME", "de_DE.UTF-8", 1);
  EXPECT_EQ(FormatRegional(Afternoon()).Date, "15.12.2026");
  setenv("LC_TIME", "en_US.UTF-8", 1);
  EXPECT_EQ(FormatRegional(Afternoon()).Date, "12/15/2026");
}

}  // namespace
