#include "app/navigation.h"

#include <algorithm>
#include <cmath>

#include "app/inspect.h"
#include "geo/destination.h"
#include "geo/sphere.h"
#include "input/input_dialog.h"

namespace veldan {

bool zoomAt(ViewGeometry& view, int x, int y, int wheelSteps) {
    if (wheelSteps == 0 || !overMap(view, x, y)) return false;
    const double wanted = std::ldexp(static_cast<double>(view.displayLength), -std::clamp(wheelSteps, -12, 12));
    const auto length = static_cast<std::int32_t>(std::clamp(
        std::lround(wanted), static_cast<long>(shortestDisplayLength), static_cast<long>(longestDisplayLength)));
    if (length == view.displayLength) return false;
    double lon = 0.0;
    double lat = 0.0;
    pointerPosition(view, x, y, lon, lat);
    view.centreLon = lon;
    view.centreLat = lat;
    view.displayLength = length;
    return true;
}

bool panBy(ViewGeometry& view, Arrow arrow) {
    const double km = view.displayLength / 4.0;
    double lon = view.centreLon;
    double lat = view.centreLat;
    switch (arrow) {
        case Arrow::up:
        case Arrow::down: {
            // The destination folds a meridian that passes the pole back on
            // itself, which would turn a move north into one south.
            const double degrees = km / kmPerDegree;
            const bool north = arrow == Arrow::up;
            if (north ? lat + degrees >= 90.0 : lat - degrees <= -90.0) {
                lat = north ? 90.0 : -90.0;
                break;
            }
            double unused = 0.0;
            destinationPoint(view.centreLon, view.centreLat, north ? 0.0 : 180.0, km, unused, lat);
            break;
        }
        case Arrow::left:
        case Arrow::right: {
            double unused = 0.0;
            destinationPoint(view.centreLon, view.centreLat, arrow == Arrow::right ? 90.0 : 270.0, km, lon, unused);
            break;
        }
        case Arrow::none:
            return false;
    }
    if (lon == view.centreLon && lat == view.centreLat) return false;
    view.centreLon = lon;
    view.centreLat = lat;
    return true;
}

}  // namespace veldan
