// Dilutions of precision from the directions of the satellites used.
#pragma once

#include <optional>
#include <span>

#include "scenario/epoch_state.h"

// A unit vector from the receiver towards a satellite, in the local east,
// north, up frame.
struct TEnuDirection {
  double East = 0;
  double North = 0;
  double Up = 0;
};

// Least squares over east, north, up and one receiver clock term shared by
// all systems: Q = (GᵀG)⁻¹ with a row (-e, -n, -u, 1) per satellite; PDOP
// from Q's position diagonal, HDOP from east and north, VDOP from up.
// Nothing with fewer than four satellites or a geometry that fixes no
// solution.
std::optional<TDops> DopsOf(std::span<const TEnuDirection> Used);
