// GGA, RMC, GLL, GNS, VTG, ZDA, GST and HDT of one epoch. Without a fix each
// keeps what a receiver still knows (its clock) and leaves the rest empty.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "scenario/nmea_fields.h"
#include "scenario/nmea_sentence.h"
#include "scenario/nmea_sentences.h"

namespace {

std::string Start(const TSentenceInput& Input, std::string_view Type) {
  return "$" + std::string(CombinedTalker(Input.Format.Talker)) + std::string(Type) + ",";
}

std::string Time(const TSentenceInput& Input) {
  return NmeaTimeField(Input.State.Time, Input.Layout);
}

std::string Position(const TEpochState& State) {
  return LatitudeField(State.LatitudeDeg) + "," + LongitudeField(State.LongitudeDeg);
}

std::string TwoDigits(int Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02d", Value);
  return Text;
}

// Altitude and geoid separation as the recorded fixes write them: metres,
// "%07.1f" and "%06.1f".
std::string Altitude(const TEpochState& State) {
  return Formatted("%07.1f", Tenths(State.AltitudeM));
}
std::string GeoidSeparation(const TEpochState& State) {
  return Formatted("%06.1f", Tenths(State.GeoidSeparationM));
}

std::string Speed(double Knots) {
  return Formatted("%05.1f", Tenths(Knots));
}

bool AtLeast410(const TSentenceInput& Input) {
  return Input.Format.Version >= TNmeaVersion::V4_10;
}

// The navigational status of 4.10 (RMC, GNS): "V", the receiver gives no
// navigational status indication, as receivers without integrity monitoring do.
std::string NavigationalStatus(const TSentenceInput& Input) {
  return AtLeast410(Input) ? ",V" : "";
}

// Whether System takes part in the fix: with a sky, when one of its
// satellites is used; without, when the receiver tracks it.
bool SystemUsed(const TEpochState& State, TGnssSystem System) {
  if (!State.Fix) return false;
  if (State.Sky) {
    for (const TSatelliteInView& Satellite : State.Sky->InView) {
      if (Satellite.System == System && Satellite.Used) return true;
    }
    return false;
  }
  for (TGnssSystem Tracked : State.Systems) {
    if (Tracked == System) return true;
  }
  return false;
}

// GNS's mode indicator, one letter a system: GPS and GLONASS up to 3.0, then
// Galileo and BeiDou as well.
std::string GnsModes(const TSentenceInput& Input) {
  const TGnssSystem Order[] = {TGnssSystem::Gps, TGnssSystem::Glonass, TGnssSystem::Galileo,
                               TGnssSystem::Beidou};
  const std::size_t Count = AtLeast410(Input) ? 4 : 2;
  std::string Modes;
  for (std::size_t Index = 0; Index < Count; ++Index)
    Modes += SystemUsed(Input.State, Order[Index]) ? ModeIndicator(Input.State) : 'N';
  return Modes;
}

// The range error behind GST, one standard deviation in metres, by the kind
// of fix: GST's errors are this times the DOPs.
double RangeErrorM(TFixQuality Quality) {
  switch (Quality) {
    case TFixQuality::Gps:
      return 3.0;
    case TFixQuality::Dgps:
      return 1.0;
    case TFixQuality::RtkFloat:
      return 0.3;
    case TFixQuality::RtkFixed:
      return 0.02;
  }
  return 3.0;
}

}  // namespace

void AppendGga(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  std::string Gga = Start(Input, "GGA") + Time(Input);
  if (State.Fix) {
    Gga += "," + Position(State) + "," + GgaQuality(State) + "," + TwoDigits(State.SatellitesUsed) +
           "," + Formatted("%.2f", State.Hdop) + "," + Altitude(State) + ",M," +
           GeoidSeparation(State) + ",M,,";
  } else {
    Gga += ",,,,,0,00,,,M,,M,,";
  }
  Message += WireSentence(Gga);
}

void AppendRmc(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  std::string Rmc = Start(Input, "RMC") + Time(Input);
  if (State.Fix) {
    Rmc += ",A," + Position(State) + "," + Speed(State.SpeedKnots) + "," +
           CourseField(State.CourseDeg) + ",";
  } else {
    Rmc += ",V,,,,,,,";
  }
  Rmc += NmeaDate(State.Time) + ",,," + ModeIndicator(State) + NavigationalStatus(Input);
  Message += WireSentence(Rmc);
}

void AppendGll(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  const std::string Where = State.Fix ? Position(State) : ",,,";
  Message += WireSentence(Start(Input, "GLL") + Where + "," + Time(Input) + "," +
                          (State.Fix ? 'A' : 'V') + "," + ModeIndicator(State));
}

void AppendGns(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  std::string Gns = Start(Input, "GNS") + Time(Input) + ",";
  if (State.Fix) {
    Gns += Position(State) + "," + GnsModes(Input) + "," + TwoDigits(State.SatellitesUsed) + "," +
           Formatted("%.2f", State.Hdop) + "," + Altitude(State) + "," + GeoidSeparation(State) +
           ",,";
  } else {
    Gns += ",,,," + GnsModes(Input) + ",00,,,,,";
  }
  Message += WireSentence(Gns + NavigationalStatus(Input));
}

void AppendVtg(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  std::string Vtg = Start(Input, "VTG");
  if (State.Fix) {
    Vtg += CourseField(State.CourseDeg) + ",T,,M," + Speed(State.SpeedKnots) + ",N," +
           Speed(State.SpeedKnots * 1.852) + ",K,";
  } else {
    Vtg += ",T,,M,,N,,K,";
  }
  Message += WireSentence(Vtg + ModeIndicator(State));
}

void AppendZda(std::string& Message, const TSentenceInput& Input) {
  // The receiver's clock runs on without a fix.
  const std::chrono::year_month_day Date(std::chrono::floor<std::chrono::days>(Input.State.Time));
  char Text[32];
  std::snprintf(Text, sizeof Text, ",%02u,%02u,%04d,00,00", unsigned(Date.day()),
                unsigned(Date.month()), int(Date.year()));
  Message += WireSentence(Start(Input, "ZDA") + Time(Input) + Text);
}

void AppendGst(std::string& Message, const TSentenceInput& Input) {
  const TEpochState& State = Input.State;
  std::string Gst = Start(Input, "GST") + Time(Input);
  if (State.Fix) {
    // Without the sky's VDOP the vertical error is taken as 1.5 times the
    // horizontal one, as it commonly is for a sky open all round.
    const double Vdop = State.Sky && State.Sky->Dops ? State.Sky->Dops->Vdop : 1.5 * State.Hdop;
    const double Range = RangeErrorM(State.Quality);
    // The horizontal error as a circle: each axis carries half of HDOP squared.
    const std::string Axis = Formatted("%.3f", Range * State.Hdop / std::numbers::sqrt2);
    Gst += "," + Formatted("%.3f", Range) + "," + Axis + "," + Axis + ",0.0," + Axis + "," + Axis +
           "," + Formatted("%.3f", Range * Vdop);
  } else {
    Gst += ",,,,,,,";
  }
  Message += WireSentence(Gst);
}

void AppendHdt(std::string& Message, const TSentenceInput& Input) {
  // The heading is the course made good: a receiver with one antenna knows no other.
  const std::string Heading = Input.State.Fix ? CourseField(Input.State.CourseDeg) : "";
  Message += WireSentence(Start(Input, "HDT") + Heading + ",T");
}
