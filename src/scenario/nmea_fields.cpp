/*
 * Formats the fields the sentence writers share: time, latitude and longitude, course, fix-quality
 * letters, talkers and satellite numbers. Each sentence of an epoch then writes them alike. Angles
 * are rounded once to whole units of 1e-5 minute, then split into degrees, minutes and fraction,
 * so no field can show 60 minutes.
 */
#include "scenario/nmea_fields.h"

#include <cmath>
#include <cstdio>

namespace {

// ddmm.mmmmm (DegreeDigits 2) or dddmm.mmmmm (3), with its hemisphere letter.
std::string Angle(double Degrees, int DegreeDigits, char Positive, char Negative) {
  // For 47.5 degrees: 285,000,000 units give Whole 47, Minutes 30 and Fraction 0, written
  // "4730.00000".
  const long long Units = std::llround(std::fabs(Degrees) * 60.0 * 100000.0);
  const long long Whole = Units / 6'000'000;
  const long long Minutes = Units % 6'000'000 / 100'000;
  const long long Fraction = Units % 100'000;
  char Text[32];
  std::snprintf(Text, sizeof Text, "%0*lld%02lld.%05lld,%c", DegreeDigits, Whole, Minutes, Fraction,
                Degrees < 0 && Units != 0 ? Negative : Positive);
  return Text;
}

}  // namespace

std::string NmeaTimeField(TUtcTime Time, TTimeLayout Layout) {
  std::string Text = NmeaTimeOfDay(Time);  // hhmmss.sss
  // Drops the last digit instead of rounding, so 12:00:00.999 stays "120000.99" and never shows
  // the next second.
  if (Layout == TTimeLayout::Hundredths) Text.pop_back();
  return Text;
}

std::string LatitudeField(double Degrees) {
  return Angle(Degrees, 2, 'N', 'S');
}

std::string LongitudeField(double Degrees) {
  return Angle(Degrees, 3, 'E', 'W');
}

std::string Formatted(const char* Format, double Value) {
  char Text[40];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

double Tenths(double Value) {
  const double Rounded = std::round(Value * 10) / 10;
  // Rounding -0.04 gives -0.0, which printf writes as "-0.0"; the comparison turns it into 0.0.
  return Rounded == 0 ? 0.0 : Rounded;
}

std::string CourseField(double Degrees) {
  // The modulo wraps a course that rounds to 360.0: 359.96 gives 3600 tenths, which becomes 0 and
  // is written "000.0".
  const long long CourseTenths = std::llround(Degrees * 10) % 3600;
  return Formatted("%05.1f", static_cast<double>(CourseTenths) / 10.0);
}

char ModeIndicator(const TEpochState& State) {
  if (!State.Fix) return 'N';
  switch (State.Quality) {
    case TFixQuality::Gps:
      return 'A';
    case TFixQuality::Dgps:
      return 'D';
    case TFixQuality::RtkFloat:
      return 'F';
    case TFixQuality::RtkFixed:
      return 'R';
  }
  return 'A';
}

char GgaQuality(const TEpochState& State) {
  if (!State.Fix) return '0';
  switch (State.Quality) {
    case TFixQuality::Gps:
      return '1';
    case TFixQuality::Dgps:
      return '2';
    case TFixQuality::RtkFloat:
      return '5';
    case TFixQuality::RtkFixed:
      return '4';
  }
  return '1';
}

std::string_view SystemTalker(TGnssSystem System) {
  switch (System) {
    case TGnssSystem::Gps:
      return "GP";
    case TGnssSystem::Glonass:
      return "GL";
    case TGnssSystem::Galileo:
      return "GA";
    case TGnssSystem::Beidou:
      return "GB";
  }
  return "GP";
}

std::string_view CombinedTalker(TTalker Talker) {
  return Talker == TTalker::Gn ? "GN" : "GP";
}

int SystemId(TGnssSystem System) {
  switch (System) {
    case TGnssSystem::Gps:
      return 1;
    case TGnssSystem::Glonass:
      return 2;
    case TGnssSystem::Galileo:
      return 3;
    case TGnssSystem::Beidou:
      return 4;
  }
  return 1;
}

int SignalId(TGnssSystem System) {
  return System == TGnssSystem::Galileo ? 7 : 1;
}

int NmeaSatelliteId(const TSatelliteInView& Satellite, TNmeaVersion Version) {
  // Relies on TNmeaVersion's declared order: 2.3 and 3.0 sort before 4.10.
  const bool Before410 = Version < TNmeaVersion::V4_10;
  switch (Satellite.System) {
    case TGnssSystem::Gps:
      return Satellite.Number;
    case TGnssSystem::Glonass:
      // A GLONASS slot 1 to 32 becomes 65 to 96, so its numbers never overlap GPS's in a combined
      // sentence.
      return 64 + Satellite.Number;
    case TGnssSystem::Galileo:
      return Before410 ? 300 + Satellite.Number : Satellite.Number;
    case TGnssSystem::Beidou:
      return Before410 ? 400 + Satellite.Number : Satellite.Number;
  }
  return Satellite.Number;
}
