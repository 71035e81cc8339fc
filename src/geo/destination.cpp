// Notation: lon1, lat1 start; azi1 azimuth; s12 distance in km; delta the
// angular distance. The two operations differ on purpose at their edges
// (range of the result longitude, degenerate inputs); their callers depend
// on those differences, so neither is written in terms of the other.
#include "geo/destination.h"

#include <cmath>

#include "geo/sphere.h"
#include "geo/trig.h"

namespace veldan {

namespace {

// Below this the read-out keeps the point under the cursor as it is.
constexpr double shortestDegDistance = 0.0001;

}  // namespace

void destinationPoint(double lon1, double lat1, double azi1, double s12, double& lon2, double& lat2) {
    // No distance means no movement; also keeps the division below from
    // seeing a zero A (and a NaN distance from going anywhere).
    if (!(s12 > 0.0)) {
        lon2 = lon1;
        lat2 = lat1;
        return;
    }
    const double r = pi / 180.0;
    const double g = 180.0 / pi;
    const double delta = (s12 / kmPerDegree) * r;
    const double theta = azi1 * r;
    const double lambda1 = lon1 * r;
    const double phi1 = lat1 * r;

    const double a = std::cos(phi1) * std::sin(delta);
    if (a == 0.0) {  // a distance so small that delta underflows
        lon2 = lon1;
        lat2 = lat1;
        return;
    }
    const double b = std::sin(phi1) * std::cos(delta) / a;
    // Kept as (cos theta + B) * A rather than the textbook sum: the two
    // round differently, and the map extent is defined by this one.
    const double phi2 = std::asin(clampUnit((std::cos(theta) + b) * a));

    double lon;
    if (theta == 0.0 || theta == pi) {
        lon = lon1;
    } else {
        const double k = std::cos(phi1) * std::cos(phi2);
        double dLambda = 0.0;  // an end point on a pole has every longitude
        if (k != 0.0) dLambda = std::acos(clampUnit((std::cos(delta) - std::sin(phi1) * std::sin(phi2)) / k));
        lon = (theta < pi ? lambda1 + dLambda : lambda1 - dLambda) * g;
    }
    // Range (-180, 180]: -180 comes out as +180.
    if (lon < 0.0) lon += 360.0;
    if (lon > 180.0) lon -= 360.0;
    lon2 = lon;
    lat2 = phi2 * g;
}

void destinationPointDeg(double lon1, double lat1, double azi1, double s12, double& lon2, double& lat2) {
    lon2 = lon1;
    lat2 = lat1;
    if (!(s12 > shortestDegDistance)) return;
    const double delta = s12 / kmPerDegree;

    // Exactly zero at lat1 = +90 (cosDeg is exact there) and at multiples of
    // 180 degrees of arc; lat1 = -90 goes on through the formulas.
    const double a = cosDeg(lat1) * sinDeg(delta);
    if (a == 0.0) return;
    const double b = sinDeg(lat1) * cosDeg(delta) / a;
    const double lat = asinDeg(clampUnit((cosDeg(azi1) + b) * a));

    if (azi1 == 0.0 || azi1 == 180.0) {
        lat2 = lat;  // longitude exactly as passed, not brought into range
        return;
    }
    const double k = cosDeg(lat1) * cosDeg(lat);
    if (k == 0.0) return;  // the start point, end latitude discarded
    const double dLon = acosDeg(clampUnit((cosDeg(delta) - sinDeg(lat1) * sinDeg(lat)) / k));

    double lon = azi1 < 180.0 ? lon1 + dLon : lon1 - dLon;
    // Range [-180, 180]: both ends come out unchanged.
    if (lon > 180.0) lon -= 360.0;
    if (lon < -180.0) lon += 360.0;
    lon2 = lon;
    lat2 = lat;
}

ProfileArc profileArc(double lon1, double lat1, double lon2, double theta, bool fromPole) {
    ProfileArc arc;
    arc.lon1 = lon1;
    arc.lat1 = lat1;
    arc.lon2 = lon2;
    arc.theta = theta;
    arc.fromPole = fromPole;
    sinCosDeg(lat1, arc.sinLat1, arc.cosLat1);
    arc.cosTheta = cosDeg(theta);
    return arc;
}

void pointOnProfileArc(const ProfileArc& arc, double delta, double& lon, double& lat) {
    double sinDelta, cosDelta;
    sinCosDeg(delta, sinDelta, cosDelta);
    pointOnProfileArc(arc, sinDelta, cosDelta, lon, lat);
}

void pointOnProfileArc(const ProfileArc& arc, double sinDelta, double cosDelta, double& lon, double& lat) {
    if (arc.fromPole) {
        lat = asinDeg(clampUnit(arc.sinLat1 * cosDelta));
        lon = arc.lon2;
    } else {
        const double a = sinDelta * arc.cosLat1;
        if (a == 0.0) {  // delta underflowed: still at the first point
            lat = arc.lat1;
            lon = arc.lon1;
        } else {
            // Kept as (cos theta + B) * A rather than the textbook sum: the
            // two round differently.
            const double b = arc.sinLat1 * cosDelta / a;
            lat = asinDeg(clampUnit((arc.cosTheta + b) * a));
            if (arc.theta == 0.0 || arc.theta == 180.0) {
                lon = arc.lon1;
            } else {
                double sinLat, cosLat;
                sinCosDeg(lat, sinLat, cosLat);
                const double k = arc.cosLat1 * cosLat;
                if (k == 0.0) {
                    lon = arc.lon2;  // the point lies on the pole
                } else {
                    const double dLon = acosDeg(clampUnit((cosDelta - arc.sinLat1 * sinLat) / k));
                    lon = arc.theta < 180.0 ? arc.lon1 + dLon : arc.lon1 - dLon;
                }
            }
        }
    }
    // Above 180 goes on unchanged; the lookup brings it into range.
    if (lon < 0.0) lon += 360.0;
}

}  // namespace veldan
