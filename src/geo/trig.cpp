#include "geo/trig.h"

#include <cmath>

#include "geo/sphere.h"

namespace veldan {

namespace {

constexpr double degreesToRadians = pi / 180.0;

// Below 360 in size the remainder is the angle itself (fmod is exact), so it
// is not taken: most angles here are latitudes and arcs of a map.
double reduced(double degrees) { return std::fabs(degrees) < 360.0 ? degrees : std::fmod(degrees, 360.0); }

}  // namespace

// Only the positive quarter angles are exact: -90 stays -90 after the
// reduction and goes through std::cos, so cosDeg(-90) is tiny but not zero.
// The guards of destinationPointDeg rely on that asymmetry.
double sinDeg(double degrees) {
    const double a = reduced(degrees);
    if (a == 0.0 || a == 180.0) return 0.0;
    if (a == 90.0) return 1.0;
    if (a == 270.0) return -1.0;
    return std::sin(a * degreesToRadians);
}

double cosDeg(double degrees) {
    const double a = reduced(degrees);
    if (a == 0.0) return 1.0;
    if (a == 90.0 || a == 270.0) return 0.0;
    if (a == 180.0) return -1.0;
    return std::cos(a * degreesToRadians);
}

void sinCosDeg(double degrees, double& sine, double& cosine) {
    const double a = reduced(degrees);
    if (a == 0.0) {
        sine = 0.0;
        cosine = 1.0;
    } else if (a == 90.0) {
        sine = 1.0;
        cosine = 0.0;
    } else if (a == 180.0) {
        sine = 0.0;
        cosine = -1.0;
    } else if (a == 270.0) {
        sine = -1.0;
        cosine = 0.0;
    } else {
        const double r = a * degreesToRadians;
        sine = std::sin(r);
        cosine = std::cos(r);
    }
}

double asinDeg(double value) { return std::asin(value) / degreesToRadians; }

double acosDeg(double value) { return std::acos(value) / degreesToRadians; }

}  // namespace veldan
