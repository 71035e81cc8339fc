// Distance and initial bearing between two points on the viewer's sphere
// (kmPerDegree), the inverse of destinationPoint; and the compass point of
// a bearing.
#pragma once

#include <string>

namespace veldan {

// Degrees in, km out; the shorter way round, also across the 180th meridian.
double greatCircleKm(double lon1, double lat1, double lon2, double lat2);
// Clockwise from north, 0 to below 360, of the way from point 1 to point 2;
// 0 between the same points.
double initialBearing(double lon1, double lat1, double lon2, double lat2);
// One of the eight points: "N", "NE", "E", "SE", "S", "SW", "W", "NW".
std::string compassPoint(double bearing);

}  // namespace veldan
