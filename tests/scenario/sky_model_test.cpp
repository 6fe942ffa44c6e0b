/*
 * Checks each stage of the sky computation against values worked out by hand: GPS seconds from
 * UTC, satellite positions from almanac elements, ground positions and look angles on the
 * ellipsoid, DOPs from sets of directions, the 24-satellite nominal constellations, and
 * ComputeSky, which joins them and draws signal strengths from a seeded generator. Coordinates are
 * compared to the millimetre and angles to a microdegree. Several tests pass one generator through
 * successive ComputeSky calls, so each call's draws follow the previous call's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "random/mt_randomity.h"
#include "scenario/dop.h"
#include "scenario/gnss_orbit.h"
#include "scenario/nominal_constellations.h"
#include "scenario/sky_model.h"

namespace {

using namespace std::chrono;

constexpr double Degree = std::numbers::pi / 180;

// Text that does not parse makes value() throw, failing the test instead of going on with some
// default time.
TUtcTime At(const char* Text) {
  return ParseRfc3339Utc(Text).value();
}

double Norm(const TEcef& P) {
  return std::sqrt(P.X * P.X + P.Y * P.Y + P.Z * P.Z);
}

// The 18 s offset holds even at the GPS epoch itself, so the leap-second count is fixed;
// fractional seconds pass through, .250 giving .25.
TEST(GnssTimeTest, GpsTimeIsUtcPlusEighteenSecondsFromTheGpsEpoch) {
  EXPECT_EQ(GpsSecondsOf(At("1980-01-06T00:00:00Z")), 18);
  // GPS week 2400 starts on Sunday 2026-01-04.
  EXPECT_EQ(GpsSecondsOf(At("2026-01-04T00:00:00Z")), 2400 * SecondsPerWeek + 18);
  EXPECT_EQ(GpsSecondsOf(At("2026-01-04T00:00:00.250Z")), 2400 * SecondsPerWeek + 18.25);
}

// CircularOrbit takes the node's longitude in the Earth-fixed frame at Epoch, so at zero seconds
// each position is (A, 0, 0) turned by the argument of latitude in the orbit plane, tilted by the
// inclination, then turned to the node.
TEST(KeplerOrbitTest, CircularOrbitsAreWhereTheirElementsPutThem) {
  const TUtcTime Epoch = At("2026-03-01T12:00:00Z");
  const double A = 26'559'700;
  const double MeanMotion = std::sqrt(EarthGravitationM3S2 / (A * A * A));
  struct TCase {
    const char* What;
    double InclinationDeg, NodeLongitudeDeg, ArgumentOfLatitudeDeg;
    double SecondsLater;
    TEcef Expected;
  };
  // Over 3000 s the lead is about (1.4586e-4 − 7.292e-5) × 3000 ≈ 0.219 rad, some 12.5°.
  const double Later = 3000;
  // On the equator the satellite runs ahead of the turning Earth at n - ωe.
  const double Ahead = (MeanMotion - EarthRotationRadS) * Later;
  // In the 55° case the node points along +Y; a quarter orbit on, the satellite lies along the
  // in-plane direction at right angles to it, which after the tilt is −cos 55° along X and sin 55°
  // up.
  const TCase Cases[] = {
      {"equatorial, at the node over Greenwich", 0, 0, 0, 0, {A, 0, 0}},
      {"equatorial, node at 90° east", 0, 90, 0, 0, {0, A, 0}},
      {"polar, a quarter past the node", 90, 0, 90, 0, {0, 0, A}},
      {"55°, a quarter past a node at 90° east",
       55,
       90,
       90,
       0,
       {-A * std::cos(55 * Degree), 0, A * std::sin(55 * Degree)}},
      {"equatorial, later", 0, 0, 0, Later, {A * std::cos(Ahead), A * std::sin(Ahead), 0}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TAlmanacEntry Entry = CircularOrbit(TGnssSystem::Gps, 1, Epoch, A, Case.InclinationDeg,
                                              Case.NodeLongitudeDeg, Case.ArgumentOfLatitudeDeg);
    const TEcef P = AlmanacPositionEcef(Entry, GpsSecondsOf(Epoch) + Case.SecondsLater);
    EXPECT_NEAR(P.X, Case.Expected.X, 1e-3);
    EXPECT_NEAR(P.Y, Case.Expected.Y, 1e-3);
    EXPECT_NEAR(P.Z, Case.Expected.Z, 1e-3);
  }
}

// Only the listed fields are set, and the test expects the satellite at perigee, radius a(1 − e),
// at the reference time.
TEST(KeplerOrbitTest, AnEccentricOrbitHasItsPerigeeApogeeAndPeriod) {
  TAlmanacEntry Entry;
  Entry.Eccentricity = 0.02;
  Entry.SqrtSemiMajorAxisSqrtM = 5153.6;
  Entry.InclinationRad = 0.96;
  Entry.RightAscensionAtWeekRad = 1.2;
  Entry.ArgumentOfPerigeeRad = 0.4;
  Entry.RateOfRightAscensionRadS = -8e-9;
  Entry.ToaS = 405504;
  Entry.Week = 2400;
  Entry.FullWeek = true;
  // a = 5153.6² ≈ 26,559,593 m, so the period 2π√(a³/μ) comes to about 43,078 s.
  const double A = 5153.6 * 5153.6;
  const double Period = 2 * std::numbers::pi * std::sqrt(A * A * A / EarthGravitationM3S2);
  const double Toa = 2400 * SecondsPerWeek + 405504;
  EXPECT_NEAR(Norm(AlmanacPositionEcef(Entry, Toa)), A * 0.98, 1e-3) << "perigee";
  EXPECT_NEAR(Norm(AlmanacPositionEcef(Entry, Toa + Period / 2)), A * 1.02, 1e-3) << "apogee";
  // Solving Kepler's equation: a quarter of the mean anomaly past perigee
  // the eccentric anomaly E has E - e sin E = π/2, r = a (1 - e cos E).
  double E = std::numbers::pi / 2;
  // Fixed-point iteration E = M + e sin E converges since e is 0.02: E ≈ 1.5908, cos E ≈ −0.02, so
  // r ≈ 1.0004 a.
  for (int Step = 0; Step < 50; ++Step) E = std::numbers::pi / 2 + 0.02 * std::sin(E);
  EXPECT_NEAR(Norm(AlmanacPositionEcef(Entry, Toa + Period / 4)), A * (1 - 0.02 * std::cos(E)),
              1e-3);
  // One period on, the orbit is where it was in space, and the Earth (and
  // the node, slowly) has turned beneath it: the same radius and height
  // above the equator, the longitude moved by (Ω̇ - ωe) T.
  const TEcef Before = AlmanacPositionEcef(Entry, Toa + 1000);
  const TEcef After = AlmanacPositionEcef(Entry, Toa + 1000 + Period);
  // The Earth turns about Z, which changes only X and Y, so Z after one period must match.
  EXPECT_NEAR(After.Z, Before.Z, 1e-3);
  // Two atan2 values can differ by an extra 2π; std::remainder folds the residue into [−π, π]
  // before it is compared with zero. The expected turn, (−8e-9 − 7.292e-5) × 43,078, is about
  // −3.14 rad.
  const double Turned = std::atan2(After.Y, After.X) - std::atan2(Before.Y, Before.X);
  EXPECT_NEAR(std::remainder(Turned - (-8e-9 - EarthRotationRadS) * Period, 2 * std::numbers::pi),
              0, 1e-9);
  // A week modulo 1024, as almanac files write it, is the nearest one.
  TAlmanacEntry Modulo = Entry;
  // 2400 mod 1024 is 352; with FullWeek false the entry must resolve to the week nearest the time
  // asked, one day into week 2400, and so match the full-week position.
  Modulo.Week = 2400 % 1024;
  Modulo.FullWeek = false;
  const TEcef Full = AlmanacPositionEcef(Entry, Toa + 86400);
  const TEcef Rolled = AlmanacPositionEcef(Modulo, Toa + 86400);
  EXPECT_NEAR(Full.X, Rolled.X, 1e-6);
  EXPECT_NEAR(Full.Z, Rolled.Z, 1e-6);
}

// The radii are those of the WGS 84 ellipsoid, 6,378,137 m at the equator and 6,356,752.314245 m
// at the poles.
TEST(LookAnglesTest, DirectionsFromAPlaceOnTheEllipsoid) {
  const double A = 6'378'137.0;
  EXPECT_NEAR(EcefOfGeodetic(0, 0, 0).X, A, 1e-6);
  EXPECT_NEAR(EcefOfGeodetic(0, 90, 100).Y, A + 100, 1e-6);
  EXPECT_NEAR(EcefOfGeodetic(90, 0, 0).Z, 6'356'752.314245, 1e-5) << "the polar radius";
  EXPECT_NEAR(EcefOfGeodetic(-90, 10, 0).Z, -6'356'752.314245, 1e-5);

  struct TCase {
    const char* What;
    double LatDeg, LonDeg;
    TEcef Satellite;
    double ElevationDeg, AzimuthDeg;
  };
  // From (0°, 0°) east is +Y, north +Z and up +X, so each satellite is the site (A, 0, 0) plus Far
  // along its named directions: south 45° up is Far up and Far south.
  const double Far = 2e7;
  // Below the horizon: Far east, Far north and Far down, so the elevation is −atan(1/√2) ≈ −35.26°
  // at azimuth 45°. At longitude 180° east is −Y, and −180° names the same meridian.
  const TCase Cases[] = {
      {"north on the horizon", 0, 0, {A, 0, Far}, 0, 0},
      {"east on the horizon", 0, 0, {A, Far, 0}, 0, 90},
      {"south, 45° up", 0, 0, {A + Far, 0, -Far}, 45, 180},
      {"west, 45° up", 0, 0, {A + Far, -Far, 0}, 45, 270},
      {"below the horizon, north-east",
       0,
       0,
       {A - Far, Far, Far},
       -std::atan(1 / std::sqrt(2.0)) / Degree,
       45},
      {"overhead at the pole", 90, 0, {0, 0, 2.6e7}, 90, 0},
      {"at the date line, to the east", 0, 180, {-A, -Far, 0}, 0, 90},
      {"at the date line from the west side, to the north", 0, -180, {-A, 0, Far}, 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    const TLookAngles Angles = LookAngles(Case.LatDeg, Case.LonDeg, 0, Case.Satellite);
    EXPECT_NEAR(Angles.ElevationDeg, Case.ElevationDeg, 1e-6);
    // Straight up the azimuth has no meaning, so it is checked only below 89.999°.
    if (Case.ElevationDeg < 89.999) {
      EXPECT_NEAR(Angles.AzimuthDeg, Case.AzimuthDeg, 1e-6);
    }
  }
  // A satellite straight above a place, seen from there.
  const TLookAngles Overhead = LookAngles(-33.9, 151.2, 50, EcefOfGeodetic(-33.9, 151.2, 2e7));
  EXPECT_NEAR(Overhead.ElevationDeg, 90, 1e-6);
  EXPECT_NEAR(Overhead.Direction.Up, 1, 1e-12);
}

TEST(DopTest, HandCheckedGeometries) {
  // One at the zenith and four on the horizon, a quarter turn apart: GᵀG is
  // diag(2, 2) for east and north and [[1, -1], [-1, 5]] for up and clock,
  // so HDOP = 1, VDOP = sqrt(5/4), PDOP = 1.5.
  const std::vector<TEnuDirection> Cross{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  const std::optional<TDops> Dops = DopsOf(Cross);
  ASSERT_TRUE(Dops);
  // The up-clock block [[1, −1], [−1, 5]], determinant 4, inverts to [[5/4, 1/4], [1/4, 1/4]], and
  // east and north invert to 1/2 each.
  EXPECT_NEAR(Dops->Hdop, 1, 1e-12);
  EXPECT_NEAR(Dops->Vdop, std::sqrt(1.25), 1e-12);
  EXPECT_NEAR(Dops->Pdop, 1.5, 1e-12);

  // Nothing to solve: too few, or four at one elevation (their up
  // component cannot be told from the clock).
  EXPECT_FALSE(DopsOf(std::vector<TEnuDirection>(Cross.begin(), Cross.begin() + 3)));
  const double C = std::cos(30 * Degree), S = std::sin(30 * Degree);
  // At one elevation the up column is sin 30° in every row, a multiple of the clock column, so GᵀG
  // is singular and DopsOf gives no value.
  EXPECT_FALSE(DopsOf(std::vector<TEnuDirection>{{C, 0, S}, {0, C, S}, {-C, 0, S}, {0, -C, S}}));
  EXPECT_FALSE(DopsOf(std::vector<TEnuDirection>(4, TEnuDirection{0, 0, 1}))) << "one direction";
  // Adding a satellite never makes the geometry worse.
  std::vector<TEnuDirection> More = Cross;
  More.push_back({C, 0, S});
  // A row more adds a positive semidefinite term to GᵀG, so the trace of its inverse cannot grow.
  EXPECT_LE(DopsOf(More)->Pdop, Dops->Pdop);
}

TEST(NominalConstellationTest, TwentyFourCircularOrbitsEach) {
  struct TCase {
    TGnssSystem System;
    double A, InclinationDeg;
    int FirstNumber;
  };
  const TCase Cases[] = {{TGnssSystem::Gps, 26'559'700, 55, 1},
                         {TGnssSystem::Glonass, 25'510'000, 64.8, 1},
                         {TGnssSystem::Galileo, 29'600'000, 56, 1},
                         {TGnssSystem::Beidou, 27'906'000, 55, 19}};
  const double Later = GpsSecondsOf(At("2026-12-16T13:00:00Z"));
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.System));
    const std::vector<TAlmanacEntry> Entries = NominalConstellation(Case.System);
    ASSERT_EQ(Entries.size(), 24u);
    double HighestZ = 0;
    for (std::size_t Index = 0; Index < Entries.size(); ++Index) {
      EXPECT_EQ(Entries[Index].Number, Case.FirstNumber + static_cast<int>(Index));
      // Ninety-six quarter-hour samples over a day; a constant radius shows a circular orbit.
      for (double Hours = 0; Hours < 24; Hours += 0.25) {
        const TEcef P = AlmanacPositionEcef(Entries[Index], Later + Hours * 3600);
        EXPECT_NEAR(Norm(P), Case.A, 1e-3);
        HighestZ = std::max(HighestZ, P.Z);
      }
    }
    // The highest Z is a sin i; the 0.5° slack covers a peak falling between samples.
    EXPECT_NEAR(std::asin(HighestZ / Case.A) / Degree, Case.InclinationDeg, 0.5);
  }
  // Walker: at the epoch the first satellite is over Greenwich on the
  // equator, the ninth (plane 2) at the node 120° east and 15° on.
  const std::vector<TAlmanacEntry> Galileo = NominalConstellation(TGnssSystem::Galileo);
  const double Epoch = GpsSecondsOf(NominalReferenceEpoch(TGnssSystem::Galileo));
  const TEcef First = AlmanacPositionEcef(Galileo[0], Epoch);
  EXPECT_NEAR(First.X, 29'600'000, 1e-3);
  EXPECT_NEAR(First.Y, 0, 1e-3);
  // Eight satellites a plane make the ninth the first of plane 2. Node has no Z, so the dot
  // product is the full one and acos gives the angle along the orbit from the node; positive Z
  // puts the satellite past the ascending node.
  const TEcef Ninth = AlmanacPositionEcef(Galileo[8], Epoch);
  const TEcef Node = {29'600'000 * std::cos(120 * Degree), 29'600'000 * std::sin(120 * Degree), 0};
  const double Apart =
      std::acos((Ninth.X * Node.X + Ninth.Y * Node.Y) / (29'600'000.0 * 29'600'000));
  EXPECT_NEAR(Apart / Degree, 15, 1e-6);
  EXPECT_GT(Ninth.Z, 0);
}

// Seven latitudes by eight longitudes every 3 hours, 448 sky views from the default configuration;
// each pole appears eight times, as every longitude names the same point there.
TEST(NominalConstellationTest, TheGpsConstellationCoversTheWorldWithFourOrMore) {
  TSkyConfig Config;
  const TSkyModel Model = MakeSkyModel(Config);
  TMTRandomity Random;
  Random.MTSeed(1);
  const TUtcTime Start = At("2026-12-16T00:00:00Z");
  for (int Hour = 0; Hour < 24; Hour += 3) {
    for (double Lat = -90; Lat <= 90; Lat += 30) {
      for (double Lon = -180; Lon < 180; Lon += 45) {
        const TSkyView Sky = ComputeSky(Model, Start + hours(Hour), Lat, Lon, 0, Random);
        SCOPED_TRACE(std::to_string(Hour) + "h " + std::to_string(Lat) + " " + std::to_string(Lon));
        EXPECT_GE(Sky.InView.size(), 4u);
        ASSERT_TRUE(Sky.Dops);
        EXPECT_LT(Sky.Dops->Pdop, 10);
      }
    }
  }
}

TSkyConfig FourSystems() {
  TSkyConfig Config;
  Config.Systems = {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                    TGnssSystem::Beidou};
  return Config;
}

// Exactly four used in each system, all higher than any left unused, shows MaxUsed applies per
// system; each SNR must lie within 3.5 dB-Hz of the nominal for its elevation.
TEST(ComputeSkyTest, TheHighestAboveTheMaskAreUsedPerSystem) {
  TSkyConfig Config = FourSystems();
  Config.MaxUsed = 4;
  Config.ElevationMaskDeg = 10;
  const TSkyModel Model = MakeSkyModel(Config);
  TMTRandomity Random;
  Random.MTSeed(7);
  const TUtcTime Time = At("2026-12-16T09:30:00Z");
  const TSkyView Sky = ComputeSky(Model, Time, 48.86, 2.29, 100, Random);
  ASSERT_TRUE(Sky.Dops);
  for (TGnssSystem System : Config.Systems) {
    SCOPED_TRACE(static_cast<int>(System));
    std::vector<const TSatelliteInView*> Of;
    for (const TSatelliteInView& Satellite : Sky.InView) {
      if (Satellite.System == System) Of.push_back(&Satellite);
    }
    // With four or fewer in view the used-versus-unused comparison would prove nothing.
    ASSERT_GT(Of.size(), 4u) << "enough in view for the test";
    const auto Used = std::count_if(Of.begin(), Of.end(), [](auto* S) { return S->Used; });
    EXPECT_EQ(Used, 4);
    double LowestUsed = 90, HighestUnused = -90;
    for (const TSatelliteInView* Satellite : Of) {
      EXPECT_GT(Satellite->ElevationDeg, 10);
      EXPECT_LE(Satellite->ElevationDeg, 90);
      EXPECT_GE(Satellite->AzimuthDeg, 0);
      EXPECT_LT(Satellite->AzimuthDeg, 360);
      const double Nominal = NominalSnrDbHz(Satellite->ElevationDeg);
      EXPECT_LE(std::abs(Satellite->SnrDbHz - Nominal), 3.5);
      if (Satellite->Used) LowestUsed = std::min(LowestUsed, Satellite->ElevationDeg);
      if (!Satellite->Used) HighestUnused = std::max(HighestUnused, Satellite->ElevationDeg);
    }
    EXPECT_GT(LowestUsed, HighestUnused);
  }
  EXPECT_TRUE(std::is_sorted(Sky.InView.begin(), Sky.InView.end(), [](auto& A, auto& B) {
    return std::pair(A.System, A.Number) < std::pair(B.System, B.Number);
  }));

  // The same satellites and DOPs from a lower mask, with more in view.
  Config.ElevationMaskDeg = 0;
  // Only SNRs depend on the draws, so the generator going on does not matter; the four highest per
  // system are above 10° either way, leaving the used set and PDOP unchanged.
  const TSkyView Lower = ComputeSky(MakeSkyModel(Config), Time, 48.86, 2.29, 100, Random);
  EXPECT_GT(Lower.InView.size(), Sky.InView.size());
  EXPECT_NEAR(Lower.Dops->Pdop, Sky.Dops->Pdop, 1e-9) << "the highest are used either way";
}

TEST(ComputeSkyTest, AFixedSeedGivesTheSameSkyAndTheSignalVariesWithTheDraws) {
  const TSkyModel Model = MakeSkyModel(FourSystems());
  const TUtcTime Time = At("2026-12-16T21:00:00Z");
  TMTRandomity First, Second;
  First.MTSeed(42);
  Second.MTSeed(42);
  const TSkyView A = ComputeSky(Model, Time, -45, 170, 0, First);
  const TSkyView B = ComputeSky(Model, Time, -45, 170, 0, Second);
  ASSERT_EQ(A.InView.size(), B.InView.size());
  bool SnrDiffers = false;
  // C reuses First after A's draws: its geometry must equal A's while at least one SNR differs.
  const TSkyView C = ComputeSky(Model, Time, -45, 170, 0, First);  // later draws
  for (std::size_t Index = 0; Index < A.InView.size(); ++Index) {
    EXPECT_EQ(A.InView[Index].Number, B.InView[Index].Number);
    EXPECT_EQ(A.InView[Index].SnrDbHz, B.InView[Index].SnrDbHz);
    EXPECT_EQ(A.InView[Index].ElevationDeg, C.InView[Index].ElevationDeg);
    SnrDiffers = SnrDiffers || A.InView[Index].SnrDbHz != C.InView[Index].SnrDbHz;
  }
  EXPECT_TRUE(SnrDiffers);
  // The same seed and inputs must give bitwise-equal DOPs, hence an exact comparison.
  EXPECT_EQ(A.Dops->Pdop, B.Dops->Pdop);
}

TEST(ComputeSkyTest, FewUsedGiveNoDopsAndUnhealthySatellitesAreSeenButNotUsed) {
  TSkyConfig Config;
  // Three used are fewer than the four unknowns, so there are no DOPs though more are in view.
  Config.MaxUsed = 3;
  TMTRandomity Random;
  Random.MTSeed(1);
  const TUtcTime Time = At("2026-12-16T12:00:00Z");
  const TSkyView Three = ComputeSky(MakeSkyModel(Config), Time, 10, 20, 0, Random);
  EXPECT_GT(Three.InView.size(), 3u);
  EXPECT_FALSE(Three.Dops);

  // An almanac of one healthy and one unhealthy satellite, both right above.
  Config.MaxUsed = 12;
  // At Time the healthy satellite is at its ascending node, on the equator at 20° E, right above
  // the observer at (0°, 20°); the other is 10° further along the same orbit, and a Health of 63
  // marks it unhealthy.
  TAlmanacEntry Healthy = CircularOrbit(TGnssSystem::Gps, 3, Time, 26'559'700, 10, 20, 0);
  TAlmanacEntry Sick = CircularOrbit(TGnssSystem::Gps, 9, Time, 26'559'700, 10, 20, 10);
  Sick.Health = 63;
  Config.Almanac = {Sick, Healthy};
  const TSkyView Sky = ComputeSky(MakeSkyModel(Config), Time, 0, 20, 0, Random);
  // The almanac lists the unhealthy one first, yet InView comes ordered by number; a single used
  // satellite again gives no DOPs.
  ASSERT_EQ(Sky.InView.size(), 2u);
  EXPECT_EQ(Sky.InView[0].Number, 3);
  EXPECT_NEAR(Sky.InView[0].ElevationDeg, 90, 1e-6);
  EXPECT_TRUE(Sky.InView[0].Used);
  EXPECT_EQ(Sky.InView[1].Number, 9);
  EXPECT_FALSE(Sky.InView[1].Used);
  EXPECT_FALSE(Sky.Dops);
}

}  // namespace
