// The view that a map of lengthKm around (lon, lat) leaves on a screen of
// that size, for the tests and benchmarks that draw or inspect one.
#pragma once

#include <cstdint>

#include "map/map.h"
#include "shared/shared_state.h"

namespace veldan::test {

inline ViewGeometry testView(double lon, double lat, std::int32_t lengthKm, std::int16_t screenWidth = 800,
                             std::int16_t screenHeight = 600) {
    ViewGeometry view;
    view.screenWidth = screenWidth;
    view.screenHeight = screenHeight;
    view.centreLon = lon;
    view.centreLat = lat;
    view.displayLength = lengthKm;
    completeView(view);
    return view;
}

}  // namespace veldan::test
