#include "geo/great_circle.h"

#include <cmath>

#include "geo/sphere.h"

namespace veldan {

namespace {

constexpr double radians = pi / 180.0;

}  // namespace

double greatCircleKm(double lon1, double lat1, double lon2, double lat2) {
    // The haversine form keeps short distances exact, where the cosine rule
    // loses them to rounding.
    const double dLat = (lat2 - lat1) * radians;
    const double dLon = (lon2 - lon1) * radians;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * radians) * std::cos(lat2 * radians) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2.0 * std::asin(std::sqrt(clampUnit(h))) / radians * kmPerDegree;
}

double initialBearing(double lon1, double lat1, double lon2, double lat2) {
    const double phi1 = lat1 * radians, phi2 = lat2 * radians;
    const double dLon = (lon2 - lon1) * radians;
    const double y = std::sin(dLon) * std::cos(phi2);
    const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLon);
    if (x == 0.0 && y == 0.0) return 0.0;
    double bearing = std::atan2(y, x) / radians;
    if (bearing < 0.0) bearing += 360.0;
    if (bearing >= 360.0) bearing -= 360.0;
    return bearing;
}

std::string compassPoint(double bearing) {
    static const char* const points[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    double b = std::fmod(bearing, 360.0);
    if (b < 0.0) b += 360.0;
    return points[static_cast<int>(std::floor(b / 45.0 + 0.5)) % 8];
}

}  // namespace veldan
