// The point reached from (lon1, lat1) along azimuth azi1 over s12 km of
// great-circle arc on a sphere of 111.2 km per degree.
// lon, lat, azi in degrees (East, North positive; azimuth clockwise from
// north), s12 in km.
#pragma once

namespace veldan {

// Radian arithmetic; used for the map extent and the ends of raster rows.
void destinationPoint(double lon1, double lat1, double azi1, double s12, double& lon2, double& lat2);

// Degree arithmetic with its own edge rules; used for the read-out under the
// mouse.
void destinationPointDeg(double lon1, double lat1, double azi1, double s12, double& lon2, double& lat2);

}  // namespace veldan
