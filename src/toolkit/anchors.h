// How anchors move and stretch a control when its form's client area changes
// size: the same rule for every platform's backend.
#pragma once

#include "toolkit/controls.h"

struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

struct TClientSize {
  int Width = 0;
  int Height = 0;
};

// The place of a control that was given Design while the client area was
// DesignClient, now that the client area is Client. A control anchored to two
// opposite edges stretches (never below 0), to one edge keeps its distance to
// it, and to neither keeps its centre between them.
TBounds AnchoredBounds(const TBounds& Design, TClientSize DesignClient, TClientSize Client,
                       const TAnchors& Anchors);
