// The co-ordinate systems of what the viewer makes, as PROJ strings: its
// tiles lie on a sphere of 111.2 km per degree, and its maps are sampled
// along great circles that cross the centre meridian at right angles.
#pragma once

#include <string>

#include "geo/sphere.h"

namespace veldan {

// 111.2 km a degree of arc: 6371290.68 m.
inline constexpr double viewerSphereRadiusMetres = kmPerDegree * 1000.0 * 180.0 / pi;

// Longitude and latitude in degrees on that sphere.
std::string viewerGeographicProj();

// The map's own plane: row k of the raster is the great circle that meets
// the centre meridian at right angles, (k - 1) cells south of the north
// edge, and column j lies (j - 1) cells east of the west end along it. That
// is the transverse (Cassini) projection of the sphere centred on the map's
// centre: x the distance from the centre meridian along such a circle, y
// the distance along the meridian from the centre latitude. Metres.
std::string viewerMapProj(double centreLon, double centreLat);

}  // namespace veldan
