// Moving from one map to the next without the dialog: the wheel zooms at the
// pointer, the arrow keys pan. Both work on the view of the map on the
// screen and leave the centre and the length of the next one in it.
//
// Angles in degrees, East and North positive; lengths in km.
#pragma once

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// steps notches of the wheel at (x, y): the centre moves to the point under
// the pointer and each notch away from the user halves the length, each
// towards the user doubles it, kept within the dialog's range. False, with
// view untouched, beside the map or when the length is at its limit already.
bool zoomAt(ViewGeometry& view, int x, int y, int wheelSteps);

// A quarter of the length north, south, east or west of the centre: along
// its meridian, or along its parallel, as far as the map's own rows reach
// east and west. A move north or south stops at the pole.
bool panBy(ViewGeometry& view, Arrow arrow);

}  // namespace veldan
