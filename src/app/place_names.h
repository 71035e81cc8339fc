// The "Place names" choice (Screen menu): the large layout's place labels on
// or off, kept for the next run in the working folder as the layout is. Kept
// apart from the main flow, which calls these two.
#pragma once

#include <string>

#include "app/main_flow.h"
#include "platform/platform.h"

namespace veldan {

// "on" or "off" and a line end.
inline constexpr const char* placeNamesFile = "PLACES.DAT";

// The start: the recorded choice, else the start's default (startDefaults);
// the menu's check mark shows it.
void takeUpPlaceNames(Platform& platform, RunState& run);
// The choice from the menu (a PlaceNamesRequest): taken up and recorded; true when
// the map on the screen is to be drawn again for it (a large one).
bool choosePlaceNames(Platform& platform, RunState& run, bool on);

}  // namespace veldan
