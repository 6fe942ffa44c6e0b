// The [sky] table of a scenario.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "scenario/scenario.h"

namespace {

const std::string Route = "[stream]\nsource = \"route\"\n[route]\nwaypoints = [[0, 0]]\n";

// Every case must fail to load. Only the start of the error is compared, so a message may run on
// past what a case lists, as in the capitals case, which stops at "is not".
TEST(SkyConfigTest, EveryMistakeIsRefusedWithItsPlace) {
  struct TCase {
    const char* What;
    std::string Text;
    // The file name is left out here and prefixed at comparison time, so each case gives only
    // line, column and message.
    std::string Expected;  // after "s.toml:"
  };
  // The column points at the offending value itself, not the key. For example, in systems =
  // ["gps", 2] the bracket is at column 11, "gps" takes 12 to 16, and the 2 sits at column 19; in
  // the twice case the column is that of the second "galileo".
  const TCase Cases[] = {
      {"a typo", Route + "[sky]\nsystem = [\"gps\"]", "6:1: unknown key \"system\" in [sky]"},
      {"sky as a value", "sky = 1\n" + Route, "1:7: sky must be a table, not an integer"},
      {"a sky for the recorded fixes", "[sky]\n",
       "1:1: [sky] is given, but [stream] source is \"recorded\", not \"route\""},
      {"a sky for pairs", "[stream]\nsource = \"pairs\"\n[[pairs]]\nsentences = [\"$A\"]\n[sky]\n",
       "5:1: [sky] is given, but [stream] source is \"pairs\", not \"route\""},
      {"satellites beside a sky", Route + "satellites = 8\n[sky]\n",
       "5:1: [route] satellites cannot be given with [sky]"},
      {"hdop beside a sky", Route + "hdop = 0.9\n[sky]\n",
       "5:1: [route] hdop cannot be given with [sky]"},
      {"systems as a string", Route + "[sky]\nsystems = \"gps\"",
       "6:11: [sky] systems must be an array of strings, not a string"},
      {"no system", Route + "[sky]\nsystems = []",
       "6:11: [sky] systems must name at least one system"},
      {"a system as a number", Route + "[sky]\nsystems = [\"gps\", 2]",
       "6:19: [sky] systems must be an array of strings, not an integer"},
      {"an unknown system", Route + "[sky]\nsystems = [\"gps\", \"qzss\"]",
       "6:19: [sky] systems: \"qzss\" is not \"gps\", \"glonass\", \"galileo\" or \"beidou\""},
      {"a system in capitals", Route + "[sky]\nsystems = [\"GPS\"]",
       "6:12: [sky] systems: \"GPS\" is not"},
      {"a system twice", Route + "[sky]\nsystems = [\"galileo\", \"gps\", \"galileo\"]",
       "6:30: [sky] systems names \"galileo\" twice"},
      {"a mask below the horizon", Route + "[sky]\nelevation_mask_deg = -1",
       "6:22: [sky] elevation_mask_deg must be 0 to 90, not -1"},
      {"a mask past the zenith", Route + "[sky]\nelevation_mask_deg = 90.5",
       "6:22: [sky] elevation_mask_deg must be 0 to 90, not 90.5"},
      {"a mask as text", Route + "[sky]\nelevation_mask_deg = \"5\"",
       "6:22: [sky] elevation_mask_deg must be a number, not a string"},
      {"none used", Route + "[sky]\nmax_used = 0", "6:12: [sky] max_used must be 1 to 32, not 0"},
      {"too many used", Route + "[sky]\nmax_used = 33",
       "6:12: [sky] max_used must be 1 to 32, not 33"},
      {"max_used with a fraction", Route + "[sky]\nmax_used = 4.5",
       "6:12: [sky] max_used must be an integer"},
      {"an unknown quality", Route + "[sky]\nquality = \"rtk\"",
       "6:11: [sky] quality must be \"gps\", \"dgps\", \"rtk-float\" or \"rtk-fixed\", not "
       "\"rtk\""},
      {"an empty almanac name", Route + "[sky]\nalmanac = \"\"",
       "6:11: [sky] almanac must not be empty"},
      {"an almanac that is not there", Route + "[sky]\nalmanac = \"no-such.alm\"",
       "6:11: [sky] almanac: no-such.alm: no such file"},
      {"a GPS almanac without GPS", Route + "[sky]\nsystems = [\"galileo\"]\nalmanac = \"a.alm\"",
       "7:11: [sky] almanac is a GPS almanac, but systems leaves \"gps\" out"},
  };
  for (const TCase& Case : Cases) {
    // Labels any failure in this iteration with the case's description, since all cases share the
    // same assertions.
    SCOPED_TRACE(Case.What);
    const TScenarioLoad Load = ParseScenarioText(Case.Text, "s.toml");
    EXPECT_FALSE(Load);
    const std::string Expected = "s.toml:" + Case.Expected;
    // If the error is shorter than the expected prefix, substr returns the whole error and the
    // comparison fails. Streaming the full error shows what was actually reported.
    EXPECT_EQ(Load.Error.substr(0, Expected.size()), Expected) << Load.Error;
  }
}

// Call only on a successful load whose stream is a route with a [sky]. std::get throws
// std::bad_variant_access for another stream kind, and value() throws std::bad_optional_access
// when [sky] is absent.
const TSkyConfig& SkyOf(const TScenarioLoad& Load) {
  return std::get<TRouteStream>(Load.Scenario->Stream).Sky.value();
}

TEST(SkyConfigTest, DefaultsAndValuesAreTakenAsWritten) {
  const TScenarioLoad Without = ParseScenarioText(Route, "s.toml");
  ASSERT_TRUE(Without) << Without.Error;
  // Without a [sky] table the route stream carries no sky at all, rather than a defaulted one.
  EXPECT_FALSE(std::get<TRouteStream>(Without.Scenario->Stream).Sky.has_value());

  // An empty [sky] yields GPS only, no almanac, a 5 degree mask, at most 12 used and plain GPS
  // quality.
  const TScenarioLoad Defaults = ParseScenarioText(Route + "[sky]\n", "s.toml");
  ASSERT_TRUE(Defaults) << Defaults.Error;
  const TSkyConfig& Sky = SkyOf(Defaults);
  EXPECT_EQ(Sky.Systems, std::vector<TGnssSystem>{TGnssSystem::Gps});
  EXPECT_TRUE(Sky.AlmanacFile.empty());
  EXPECT_TRUE(Sky.Almanac.empty());
  EXPECT_EQ(Sky.ElevationMaskDeg, 5);
  EXPECT_EQ(Sky.MaxUsed, 12);
  EXPECT_EQ(Sky.Quality, TFixQuality::Gps);

  const TScenarioLoad Set =
      ParseScenarioText(Route +
                            "[sky]\nsystems = [\"beidou\", \"gps\", \"glonass\", \"galileo\"]\n"
                            "elevation_mask_deg = 0\nmax_used = 32\nquality = \"rtk-fixed\"\n",
                        "s.toml");
  ASSERT_TRUE(Set) << Set.Error;
  // Systems are stored in a fixed order, GPS, GLONASS, Galileo, BeiDou, whatever order the file
  // lists them in. The bounds 0 and 32 are accepted as written.
  EXPECT_EQ(SkyOf(Set).Systems,
            (std::vector<TGnssSystem>{TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                                      TGnssSystem::Beidou}))
      << "in the receivers' order";
  EXPECT_EQ(SkyOf(Set).ElevationMaskDeg, 0);
  EXPECT_EQ(SkyOf(Set).MaxUsed, 32);
  EXPECT_EQ(SkyOf(Set).Quality, TFixQuality::RtkFixed);

  const std::pair<const char*, TFixQuality> Qualities[] = {{"gps", TFixQuality::Gps},
                                                           {"dgps", TFixQuality::Dgps},
                                                           {"rtk-float", TFixQuality::RtkFloat},
                                                           {"rtk-fixed", TFixQuality::RtkFixed}};
  // Each quality name maps to its enum value. The fractional mask of 12.5 checks that a
  // non-integer mask is kept as written, not rounded.
  for (const auto& [Name, Quality] : Qualities) {
    const TScenarioLoad Load = ParseScenarioText(
        Route + "[sky]\nquality = \"" + Name + "\"\nelevation_mask_deg = 12.5\n", "s.toml");
    ASSERT_TRUE(Load) << Load.Error;
    EXPECT_EQ(SkyOf(Load).Quality, Quality);
    EXPECT_EQ(SkyOf(Load).ElevationMaskDeg, 12.5);
  }
}

TEST(SkyConfigTest, AnAlmanacIsReadFromTheScenarioFolderAndNamedInItsErrors) {
  // The folder name takes the gtest random seed, so runs with different seeds use separate
  // folders.
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() /
      ("gnss-sky-config-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(Folder / "almanacs");
  std::ofstream(Folder / "s.toml", std::ios::binary)
      << Route + "[sky]\nsystems = [\"gps\", \"galileo\"]\nalmanac = \"almanacs/a.al3\"\n";
  std::ofstream(Folder / "almanacs/a.al3", std::ios::binary)
      << "1 X\n352 405504\n7\n1\n0\n0 0 0\n5153.6 -1 1\n0 0 0\n0\n0\n";
  const TScenarioLoad Load = LoadScenarioFile(Folder / "s.toml");
  ASSERT_TRUE(Load) << Load.Error;
  // AlmanacFile holds the resolved path, joined onto the scenario's folder.
  EXPECT_EQ(SkyOf(Load).AlmanacFile, Folder / "almanacs/a.al3");
  ASSERT_EQ(SkyOf(Load).Almanac.size(), 1u);
  // The test expects the written almanac to parse into exactly one entry, numbered 7.
  EXPECT_EQ(SkyOf(Load).Almanac[0].Number, 7);

  std::ofstream(Folder / "almanacs/a.al3", std::ios::binary) << "1 X\n352\n";
  EXPECT_EQ(LoadScenarioFile(Folder / "s.toml").Error,
            (Folder / "almanacs/a.al3").string() +
                ":2:4: expected the week and the time of applicability");
  std::filesystem::remove_all(Folder);
}

}  // namespace
