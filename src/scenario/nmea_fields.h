// The fields a computed receiver writes, each in one layout for every
// sentence that carries it, so that the sentences of one epoch agree to the
// last digit.
#pragma once

#include <string>
#include <string_view>

#include "scenario/epoch_state.h"
#include "scenario/nmea_output.h"
#include "scenario/utc_time.h"

// "hhmmss.sss" or "hhmmss.ss" (cut, never rounded up into the next second).
std::string NmeaTimeField(TUtcTime Time, TTimeLayout Layout);
// "ddmm.mmmmm,N" and "dddmm.mmmmm,E": five decimals of a minute, about 2 cm.
std::string LatitudeField(double Degrees);
std::string LongitudeField(double Degrees);
// printf of one number.
std::string Formatted(const char* Format, double Value);
// Rounded to tenths, without a negative zero.
double Tenths(double Value);
// "%05.1f" of a true course, 000.0 to 359.9.
std::string CourseField(double Degrees);

// The mode indicator of RMC, GLL, GNS and VTG: A, D, F or R by the quality,
// N without a fix.
char ModeIndicator(const TEpochState& State);
// GGA's quality: 0 without a fix, else 1, 2, 5 or 4.
char GgaQuality(const TEpochState& State);

// "GP", "GL", "GA", "GB": the talker of a system's own sentences.
std::string_view SystemTalker(TGnssSystem System);
// The talker of the combined sentences.
std::string_view CombinedTalker(TTalker Talker);
// The NMEA 4.10 system ID (GSA) and the signal ID of the one signal each
// system is tracked on (GSV): GPS L1 C/A, GLONASS G1 C/A, Galileo E1, BeiDou B1I.
int SystemId(TGnssSystem System);
int SignalId(TGnssSystem System);
// A satellite's number in the sentences of that version: GPS 1-32 and GLONASS
// 65-96 (64 + slot) always; Galileo 1-36 and BeiDou 1-63 from 4.10, before
// that in the extended numbering 301-336 and 401-463, which tells them from
// GPS in a combined GSA that has no system ID.
int NmeaSatelliteId(const TSatelliteInView& Satellite, TNmeaVersion Version);
