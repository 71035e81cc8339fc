// A map's area on a grid of another co-ordinate system, the user's own (any
// that PROJ knows), with the land cover sampled straight at each cell's
// centre: a GeoTIFF that is right on its own in that system, where the
// map's own spherical Cassini needs its side file (GeoTIFF's keys cannot say
// that the sphere's latitudes are WGS 84's).
#pragma once

#include <optional>
#include <string>

#include "gdal/class_geotiff.h"

namespace veldan {

struct CrsGrid {
    std::string crs;  // as given: an EPSG code, a PROJ string or WKT
    std::string wkt;  // the whole system (WKT2), for the side file
    double geoTransform[6] = {0, 1, 0, 0, 0, -1};
    int columns = 0;
    int rows = 0;
};

// Cells at most, so that a system in which the map's area is far larger
// than the map (degrees near a pole) cannot ask for a file beyond memory
// and disk.
inline constexpr long long crsGridMaxCells = 64LL << 20;

// The grid in crs that covers the map's area (the square of mapBounds, x0,
// y0, x1, y1 in metres of mapCrs): cells of the map's own size (cellMetres;
// in a geographic system that many metres of latitude), their edges on
// whole multiples of it. Nothing, with the reason in error, for a system
// PROJ does not know, one the area does not lie in, or a grid beyond
// crsGridMaxCells.
std::optional<CrsGrid> crsGridOver(const std::string& mapCrs, const double mapBounds[4], double cellMetres,
                                   const std::string& crs, std::string& error);

// Whether PROJ knows crs as a two-dimensional system to write a grid in;
// error says why not.
bool usableGridCrs(const std::string& crs, std::string& error);

// Writes the grid with the class of each cell centre, read from the tiles
// of driveLetter; a centre without a tile, or outside what the system can
// take to WGS 84, is nodata. Whole or not at all, as writeClassGeoTiff.
bool writeCrsGridGeoTiff(const std::string& path, const CrsGrid& grid, char driveLetter, std::string& error);

}  // namespace veldan
