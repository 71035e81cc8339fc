#pragma once

#include <string>

namespace veldan {

// The 25-character text of a longitude/latitude pair in degrees.
std::string formatCoordinates(double lon, double lat);

}  // namespace veldan
