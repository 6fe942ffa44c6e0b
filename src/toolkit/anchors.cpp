#include "toolkit/anchors.h"

#include <algorithm>

namespace {

// One axis: the start and length of a control along it, given how much the
// client area grew along it and to which of its two edges the control keeps.
void Follow(int& Start, int& Length, int Growth, bool NearEdge, bool FarEdge) {
  if (NearEdge && FarEdge) {
    Length = std::max(0, Length + Growth);
  } else if (FarEdge) {
    Start += Growth;
  } else if (!NearEdge) {
    Start += Growth / 2;
  }
}

}  // namespace

TBounds AnchoredBounds(const TBounds& Design, TClientSize DesignClient, TClientSize Client,
                       const TAnchors& Anchors) {
  TBounds Place = Design;
  Follow(Place.Left, Place.Width, Client.Width - DesignClient.Width, Anchors.Left, Anchors.Right);
  Follow(Place.Top, Place.Height, Client.Height - DesignClient.Height, Anchors.Top, Anchors.Bottom);
  return Place;
}
