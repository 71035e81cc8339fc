// The co-ordinate systems of what the viewer makes. Its tiles' longitudes
// and latitudes are WGS 84's (the shorelines are); its maps are sampled on
// a sphere of 111.2 km per degree along great circles that cross the centre
// meridian at right angles, from those same WGS 84 co-ordinates, as web
// maps project WGS 84 co-ordinates on a sphere.
#pragma once

#include <string>

#include "geo/sphere.h"

namespace veldan {

// 111.2 km a degree of arc: 6371290.68 m.
inline constexpr double viewerSphereRadiusMetres = kmPerDegree * 1000.0 * 180.0 / pi;

// The tiles' longitude and latitude, for the export.
inline constexpr const char* viewerGeographicCrs = "EPSG:4326";

// The map's own plane: row k of the raster is the great circle that meets
// the centre meridian at right angles, (k - 1) cells south of the north
// edge, and column j lies (j - 1) cells east of the west end along it. That
// is the transverse (Cassini) projection of the sphere centred on the map's
// centre: x the distance from the centre meridian along such a circle, y
// the distance along the meridian from the centre latitude. Metres.
// As WKT, named for the map's centre; the sphere's latitudes stand for WGS
// 84's, which only viewerMapBoundCrs says.
std::string viewerMapCrs(double centreLon, double centreLat);

// viewerMapCrs bound to WGS 84 with the latitudes and longitudes unchanged
// (WKT2), so that PROJ takes the map to any datum through WGS 84. The tie is
// a null grid (PROJ's "@null", as +nadgrids=@null), not zero offsets: WKT1
// has no words for offsets between two datums, so GDAL's WKT1 writers (a
// shapefile's .prj, gdalsrsinfo -o wkt1, the tilers) refused the whole
// system, while a null grid goes into WKT1 as PROJ's own extension. The
// GeoTIFF's own keys cannot hold it either way: it goes to the side file.
std::string viewerMapBoundCrs(double centreLon, double centreLat);

}  // namespace veldan
