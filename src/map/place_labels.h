// Place names on the large layout's map: the largest places in view, each a
// dot and its name, none over another or past the map's cells (so never on
// the frame or the legend beside it), at most one dot in any 100 by 100
// pixels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "map/map.h"
#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

class Gazetteer;
struct Place;

// Where a point falls on the map's pixels (the inverse of the panel's
// pointerPosition: the row by its latitude on the centre meridian, the column
// by the distance east or west along the row); false for a point on the far
// side of the globe.
bool mapPixelOf(const ViewGeometry& view, double lon, double lat, double& x, double& y);

struct PlaceLabel {
    const Place* place = nullptr;
    int dotX = 0, dotY = 0;  // the dot's centre
    PixelBox dot;            // both corners included
    PixelBox text;           // the name's cell: top-left where it is drawn
    std::string name;        // Latin-1
};

// The dots' least distance apart, across and down.
inline constexpr int placeLabelSpacing = 100;

// The labels of the largest places first; textWidth measures a name in the
// label font, textHeight is its height.
std::vector<PlaceLabel> placeLabels(const ViewGeometry& view, const Gazetteer& places,
                                    const std::function<int(const std::string&)>& textWidth, int textHeight);

// Draws the built-in gazetteer's labels on the map just painted; leaves the
// text font selected.
std::vector<PlaceLabel> drawPlaceLabels(Platform& platform, const ViewGeometry& view);

}  // namespace veldan
