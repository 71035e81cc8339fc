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

// The points of a land-cover profile: from (lon1, lat1) along azimuth theta
// in degree arithmetic, or, from a pole, down the meridian of lon2. What
// depends only on the start is worked out once for all points of a row.
struct ProfileArc {
    double lon1 = 0.0, lat1 = 0.0, lon2 = 0.0, theta = 0.0;
    bool fromPole = false;
    double sinLat1 = 0.0, cosLat1 = 0.0, cosTheta = 0.0;
};

ProfileArc profileArc(double lon1, double lat1, double lon2, double theta, bool fromPole);

// The point delta degrees of arc along the profile; longitude 0 to 360 or
// above 180 as it comes, never below 0.
void pointOnProfileArc(const ProfileArc& arc, double delta, double& lon, double& lat);
// The same from sinDeg and cosDeg of delta, worked out beforehand.
void pointOnProfileArc(const ProfileArc& arc, double sinDelta, double cosDelta, double& lon, double& lat);

}  // namespace veldan
