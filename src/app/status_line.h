// The desktop start's status line under the map: the map's length across
// and down, its cell and its scale on the screen it is shown on. It lies
// outside the screen drawn on, so no saved bitmap or print carries it.
#pragma once

#include <string>

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// The scale's denominator on a screen of that density (1 : it), to three
// significant figures; 0 when the density is not known.
double screenScale(double kmPerPixel, const ScreenDensity& density);
// "Across 870 km, down 670 km   cell 2.00 km   1 : 7 560 000 at 96 dpi",
// without the scale when the density is not known.
std::string mapStatusText(const ViewGeometry& view, const ScreenDensity& density);

}  // namespace veldan
