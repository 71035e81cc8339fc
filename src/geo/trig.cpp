#include "geo/trig.h"

#include <cmath>

#include "geo/sphere.h"

namespace veldan {

namespace {

constexpr double degreesToRadians = pi / 180.0;

}  // namespace

// Only the positive quarter angles are exact: -90 stays -90 after the
// reduction and goes through std::cos, so cosDeg(-90) is tiny but not zero.
// The guards of destinationPointDeg rely on that asymmetry.
double sinDeg(double degrees) {
    const double a = std::fmod(degrees, 360.0);
    if (a == 0.0 || a == 180.0) return 0.0;
    if (a == 90.0) return 1.0;
    if (a == 270.0) return -1.0;
    return std::sin(a * degreesToRadians);
}

double cosDeg(double degrees) {
    const double a = std::fmod(degrees, 360.0);
    if (a == 0.0) return 1.0;
    if (a == 90.0 || a == 270.0) return 0.0;
    if (a == 180.0) return -1.0;
    return std::cos(a * degreesToRadians);
}

double asinDeg(double value) { return std::asin(value) / degreesToRadians; }

double acosDeg(double value) { return std::acos(value) / degreesToRadians; }

}  // namespace veldan
