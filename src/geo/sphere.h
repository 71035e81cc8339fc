// The numbers every spherical formula of the viewer shares: the length of a
// degree of great circle and pi, and the clamp that keeps a cosine or sine
// that rounding pushed past +-1 inside the arc functions' domain.
#pragma once

#include <numbers>

namespace veldan {

inline constexpr double kmPerDegree = 111.2;
inline constexpr double pi = std::numbers::pi;

constexpr double clampUnit(double v) {
    if (v > 1.0) v = 1.0;
    if (v < -1.0) v = -1.0;
    return v;
}

}  // namespace veldan
