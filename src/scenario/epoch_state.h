// What a computed receiver knows at one epoch: where it is, how it moves,
// which satellites it sees and uses, and how good its fix is. The sky model
// fills in the satellites and DOPs, the route the rest; the sentence writer
// turns one such state into the sentences of one message, so that every
// sentence of an epoch reports the same facts.
#pragma once

#include <optional>
#include <vector>

#include "scenario/utc_time.h"

enum class TGnssSystem {
  Gps,
  Glonass,
  Galileo,
  Beidou,
};

// What kind of fix the receiver reports while it has one.
enum class TFixQuality {
  Gps,       // autonomous: GGA quality 1, mode A
  Dgps,      // differential: GGA quality 2, mode D
  RtkFloat,  // GGA quality 5, mode F
  RtkFixed,  // GGA quality 4, mode R
};

struct TSatelliteInView {
  TGnssSystem System = TGnssSystem::Gps;
  // The system's own number: GPS PRN 1 to 32, GLONASS slot 1 to 24, Galileo
  // 1 to 36, BeiDou 1 to 63. Each NMEA version's numbering is the sentence
  // writer's business.
  int Number = 0;
  double ElevationDeg = 0;  // above the elevation mask, up to 90
  double AzimuthDeg = 0;    // 0 to below 360, true
  int SnrDbHz = 0;          // carrier to noise density, 0 to 99
  bool Used = false;        // in the fix
};

struct TDops {
  double Pdop = 0;
  double Hdop = 0;
  double Vdop = 0;
};

struct TSkyView {
  // Ordered by system (GPS, GLONASS, Galileo, BeiDou), then by number.
  std::vector<TSatelliteInView> InView;
  // Nothing while too few satellites are used for a solution.
  std::optional<TDops> Dops;
};

struct TEpochState {
  TUtcTime Time{};  // the epoch's own time, not the moment of writing
  bool Fix = true;  // false: a no-fix fault is in force
  TFixQuality Quality = TFixQuality::Gps;
  double LatitudeDeg = 0;
  double LongitudeDeg = 0;
  double AltitudeM = 0;  // above mean sea level
  double GeoidSeparationM = 0;
  double SpeedKnots = 0;
  double CourseDeg = 0;  // true, 0 to below 360
  // The figures GGA and GNS report: from the sky when there is one, else
  // the route's fixed satellite count and HDOP.
  int SatellitesUsed = 0;
  double Hdop = 0;
  // The systems the receiver tracks, in the order GPS, GLONASS, Galileo,
  // BeiDou; GPS alone without a sky.
  std::vector<TGnssSystem> Systems{TGnssSystem::Gps};
  std::optional<TSkyView> Sky;  // nothing: the route has no [sky]
};
