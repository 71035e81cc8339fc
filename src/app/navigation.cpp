#include "app/navigation.h"

#include <algorithm>
#include <cmath>

#include "app/inspect.h"
#include "geo/destination.h"
#include "geo/sphere.h"
#include "input/input_dialog.h"

namespace veldan {

namespace {

// Half the length in degrees of the meridian.
double halfDegrees(const ViewGeometry& view) { return mapDownKm(view) / 2.0 / kmPerDegree; }

// A centre that the extent takes as reaching the pole (its own test, to the
// last bit), so that the map drawn from it is the one drawn from the pole.
double poleCentre(double halfDegrees, bool north) {
    double c = north ? 90.0 - halfDegrees : -90.0 + halfDegrees;
    if (north)
        while (c + halfDegrees < 90.0) c = std::nextafter(c, 90.0);
    else
        while (c - halfDegrees > -90.0) c = std::nextafter(c, -90.0);
    return c;
}

double normalisedLongitude(double lon) {
    lon = std::fmod(lon, 360.0);
    if (lon > 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    return lon;
}

}  // namespace

void centreForPointAt(const ViewGeometry& view, int x, int y, double lon, double lat, double& centreLon,
                      double& centreLat) {
    const int n = view.rasterSize;
    double azimuth = 90.0;
    const int offset = pointerColumnOffset(view, x, azimuth);
    const double km = (static_cast<double>(view.displayLength) / std::min(n, mapColumns(view))) * offset;
    // Along the row from its centre-meridian point (lon0, rowLat) the
    // latitude follows sin lat = sin rowLat cos delta; the longitude gained
    // does not depend on lon0.
    const double delta = km / kmPerDegree * pi / 180.0;
    const double s = std::clamp(std::sin(lat * pi / 180.0) / std::cos(delta), -1.0, 1.0);
    const double rowLat = std::asin(s) * 180.0 / pi;
    double reachedLon = 0.0;
    double reachedLat = 0.0;
    destinationPointDeg(0.0, rowLat, azimuth, km, reachedLon, reachedLat);
    centreLon = normalisedLongitude(lon - reachedLon);

    // Row y lies (y - y0) steps of length / N km south of the north edge,
    // which lies half the length north of the centre.
    const double h = halfDegrees(view);
    const double step = mapDownKm(view) / kmPerDegree / n;
    centreLat = rowLat + (y - view.mapOriginY) * step - h;
    if (centreLat + h >= 90.0) centreLat = poleCentre(h, true);
    if (centreLat - h <= -90.0) centreLat = poleCentre(h, false);
}

bool zoomAt(ViewGeometry& view, int x, int y, int wheelSteps) {
    if (wheelSteps == 0 || !overMap(view, x, y)) return false;
    const double wanted = std::ldexp(static_cast<double>(view.displayLength), -std::clamp(wheelSteps, -12, 12));
    const long longest = std::min<long>(longestDisplayLength, longestLengthFor(view));
    const auto length =
        static_cast<std::int32_t>(std::clamp(std::lround(wanted), static_cast<long>(shortestDisplayLength), longest));
    if (length == view.displayLength) return false;
    double lon = 0.0;
    double lat = 0.0;
    pointerPosition(view, x, y, lon, lat);
    view.displayLength = length;
    centreForPointAt(view, x, y, lon, lat, view.centreLon, view.centreLat);
    return true;
}

bool dragBy(ViewGeometry& view, int fromX, int fromY, int x, int y) {
    if ((fromX == x && fromY == y) || !overMap(view, fromX, fromY)) return false;
    double lon = 0.0;
    double lat = 0.0;
    pointerPosition(view, fromX, fromY, lon, lat);
    double centreLon = 0.0;
    double centreLat = 0.0;
    centreForPointAt(view, x, y, lon, lat, centreLon, centreLat);
    if (centreLon == view.centreLon && centreLat == view.centreLat) return false;
    view.centreLon = centreLon;
    view.centreLat = centreLat;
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

double drawnCentreLatitude(const ViewGeometry& view) {
    const double h = halfDegrees(view);
    if (view.centreLat + h >= 90.0) return poleCentre(h, true);
    if (view.centreLat - h <= -90.0) return poleCentre(h, false);
    return view.centreLat;
}

void MapHistory::drawn(const ViewGeometry& view) {
    const Place place{view.centreLon, view.centreLat, view.displayLength};
    if (stepping_) {
        stepping_ = false;
        places_[current_] = place;
        return;
    }
    if (!places_.empty()) places_.erase(places_.begin() + static_cast<std::ptrdiff_t>(current_) + 1, places_.end());
    places_.push_back(place);
    if (places_.size() > depth) places_.pop_front();
    current_ = places_.size() - 1;
}

bool MapHistory::moveTo(std::size_t index, ViewGeometry& view) {
    const Place& place = places_[index];
    current_ = index;
    stepping_ = true;
    view.centreLon = place.lon;
    view.centreLat = place.lat;
    view.displayLength = place.length;
    return true;
}

bool MapHistory::back(ViewGeometry& view) { return current_ > 0 && !places_.empty() && moveTo(current_ - 1, view); }

bool MapHistory::forward(ViewGeometry& view) { return current_ + 1 < places_.size() && moveTo(current_ + 1, view); }

}  // namespace veldan
