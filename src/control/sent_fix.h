// What the last stream message told the device: the position, time, date and
// fix state of its GGA and RMC sentences, whatever the source of the stream
// (recorded fixes, own pairs, a replayed log, a route) and whatever faults
// made of it. For a status report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct TSentFix {
  // From the GGA: nothing without one, or with empty fields.
  std::optional<double> LatitudeDeg;
  std::optional<double> LongitudeDeg;
  std::optional<double> AltitudeM;
  std::optional<int> Quality;  // GGA fix quality, 0 for none
  // "hh:mm:ss.sss" of the first time field, "YYYY-MM-DD" of the RMC's date
  // (20yy); empty when the message has none.
  std::string Time;
  std::string Date;
  // The GGA's quality is above 0 (or, without a GGA, the RMC's status is A).
  bool Fix = false;
};

TSentFix SentFixOf(std::string_view Message);
