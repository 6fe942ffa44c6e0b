/*
 * Computes PDOP, HDOP and VDOP. DopsOf builds the 4×4 normal matrix GᵀG from the satellite
 * directions, Invert turns it into Q by Gauss–Jordan elimination, and the DOPs are square roots of
 * sums over Q's diagonal. A matrix that is singular or near singular gives no result.
 */
#include "scenario/dop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

using TMatrix = std::array<std::array<double, 4>, 4>;

// Gauss-Jordan with partial pivoting; false when a pivot is too small for
// the matrix to be taken as invertible.
bool Invert(TMatrix Matrix, TMatrix& Inverse) {
  // Inverse starts as the identity, and every row operation on Matrix is repeated on it.
  Inverse = {};
  // The largest absolute entry scales the pivot threshold.
  double Largest = 0;
  for (int Row = 0; Row < 4; ++Row) {
    Inverse[Row][Row] = 1;
    for (int Column = 0; Column < 4; ++Column)
      Largest = std::max(Largest, std::abs(Matrix[Row][Column]));
  }
  for (int Column = 0; Column < 4; ++Column) {
    int Pivot = Column;
    for (int Row = Column + 1; Row < 4; ++Row) {
      if (std::abs(Matrix[Row][Column]) > std::abs(Matrix[Pivot][Column])) Pivot = Row;
    }
    // Relative to the matrix's size: four directions in one plane leave a
    // pivot of rounding error.
    if (!(std::abs(Matrix[Pivot][Column]) > 1e-9 * Largest)) return false;
    std::swap(Matrix[Pivot], Matrix[Column]);
    std::swap(Inverse[Pivot], Inverse[Column]);
    const double Scale = 1 / Matrix[Column][Column];
    for (int At = 0; At < 4; ++At) {
      Matrix[Column][At] *= Scale;
      Inverse[Column][At] *= Scale;
    }
    // Clears the pivot column in every other row, above and below, so Matrix ends as the identity.
    for (int Row = 0; Row < 4; ++Row) {
      if (Row == Column) continue;
      const double Factor = Matrix[Row][Column];
      for (int At = 0; At < 4; ++At) {
        Matrix[Row][At] -= Factor * Matrix[Column][At];
        Inverse[Row][At] -= Factor * Inverse[Column][At];
      }
    }
  }
  return true;
}

}  // namespace

std::optional<TDops> DopsOf(std::span<const TEnuDirection> Used) {
  // Four unknowns need at least four satellites.
  if (Used.size() < 4) return std::nullopt;
  TMatrix Normal{};
  for (const TEnuDirection& Direction : Used) {
    // Adding each row's outer product builds GᵀG without storing G.
    const std::array<double, 4> Row{-Direction.East, -Direction.North, -Direction.Up, 1};
    for (int I = 0; I < 4; ++I) {
      for (int J = 0; J < 4; ++J) Normal[I][J] += Row[I] * Row[J];
    }
  }
  TMatrix Q;
  if (!Invert(Normal, Q)) return std::nullopt;
  const double Horizontal = Q[0][0] + Q[1][1];
  const double Vertical = Q[2][2];
  if (!(Horizontal > 0 && Vertical > 0 && std::isfinite(Horizontal + Vertical)))
    return std::nullopt;
  // For example, diagonal terms 1, 1 and 4 give HDOP √2 ≈ 1.41, VDOP 2 and PDOP √6 ≈ 2.45.
  return TDops{std::sqrt(Horizontal + Vertical), std::sqrt(Horizontal), std::sqrt(Vertical)};
}
