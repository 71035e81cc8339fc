// The cursor inspection that follows the finished map: over the map an
// information panel shows the co-ordinates and the class under the pointer;
// elsewhere the panel area shows again what the map display drew there.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr const char* allocationErrorText = "Error allocating memory!";

// Both corners included; image holds the area as the map display left it.
struct InfoPanel {
    std::int16_t x1 = 0;
    std::int16_t y1 = 0;
    std::int16_t x2 = 0;
    std::int16_t y2 = 0;
    std::vector<std::uint8_t> image;
};

// The name shown for a class code, or nullptr for a code without one.
const char* className(LandCoverClass code);

// Places the panel beside the map and captures the area under it. A size
// the platform cannot give, or a failed allocation, ends the program after
// a message.
void setUpInfoPanel(Platform& platform, const ViewGeometry& view, InfoPanel& panel);

// The point that the panel names for (x, y) over the map: the row's
// latitude, and the longitude that far along it from the centre meridian.
void pointerPosition(const ViewGeometry& view, int x, int y, double& lon, double& lat);

// How many columns of length / N km column x lies from the centre meridian,
// and the azimuth (90 or 270) it lies in.
int pointerColumnOffset(const ViewGeometry& view, int x, double& azimuth);

// Whether (x, y) lies over the map, where the panel shows.
bool overMap(const ViewGeometry& view, int x, int y);

// What one mouse event at (x, y) shows.
void showPointer(Platform& platform, const ViewGeometry& view, const MapRaster& raster, const InfoPanel& panel, int x,
                 int y);

// Set-up, then the user's input until a request (or a drag of the map: a
// press over it and a release a few pixels away), which it returns once the
// panel area shows the map again.
MapRequest inspectLoop(Platform& platform, const ViewGeometry& view, const MapRaster& raster, InfoPanel& panel);

}  // namespace veldan
