// Moving from one map to the next without the dialog: the wheel and the
// zoom keys zoom about the pointer, a drag and the arrow keys pan, and Back
// and Forward step through the maps of the run. All of them work on the
// view of the map on the screen and leave the centre and the length of the
// next one in it.
//
// Angles in degrees, East and North positive; lengths in km.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/platform.h"
#include "shared/shared_state.h"

namespace veldan {

// steps notches of the wheel at (x, y): each notch away from the user
// halves the length, each towards the user doubles it, kept within the
// dialog's range and, on a rectangle, short of a longer side beyond
// longestMapSideKm; the point under the pointer stays under it. False,
// with view untouched, beside the map or when the length is at its limit
// already.
bool zoomAt(ViewGeometry& view, int x, int y, int wheelSteps);

// The map dragged from (fromX, fromY) to (x, y): the point that was under
// the pointer at the press lies under it at the release. False, with view
// untouched, for a press beside the map or no move at all.
bool dragBy(ViewGeometry& view, int fromX, int fromY, int x, int y);

// The centre that puts (lon, lat) under pixel (x, y) of a map of view's
// length and raster size (the read-out's own arithmetic inverted); a point
// that would need a centre past a pole gets the pole.
void centreForPointAt(const ViewGeometry& view, int x, int y, double lon, double lat, double& centreLon,
                      double& centreLat);

// A quarter of the length north, south, east or west of the centre: along
// its meridian, or along its parallel, as far as the map's own rows reach
// east and west. A move north or south stops at the pole.
bool panBy(ViewGeometry& view, Arrow arrow);

// The centre a map of view's length is drawn around: the middle of its
// rows, which near a pole lies short of a centre entered there.
double drawnCentreLatitude(const ViewGeometry& view);

// The maps of one run in the order they were drawn, as a browser keeps
// pages: a new map drops those ahead of the current one.
class MapHistory {
public:
    struct Place {
        double lon = 0.0;
        double lat = 0.0;
        std::int32_t length = 0;
    };
    // The oldest maps go beyond this many.
    static constexpr std::size_t depth = 1000;

    // The map just drawn, unless it is the one Back or Forward went to.
    void drawn(const ViewGeometry& view);
    // The centre and length of the map before or after the current one into
    // view; false, view untouched, at either end.
    bool back(ViewGeometry& view);
    bool forward(ViewGeometry& view);
    // Whether back or forward would go anywhere.
    bool canGoBack() const { return current_ > 0 && !places_.empty(); }
    bool canGoForward() const { return current_ + 1 < places_.size(); }

private:
    bool moveTo(std::size_t index, ViewGeometry& view);
    std::deque<Place> places_;
    std::size_t current_ = 0;
    bool stepping_ = false;  // the next drawn map is the current place
};

}  // namespace veldan
