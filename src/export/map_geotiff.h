// The map's raster as a GeoTIFF in the map's own projection, so that it
// lies over other data in a GIS where the viewer drew it.
#pragma once

#include <string>

#include "shared/shared_state.h"

namespace veldan {

// GDAL's geotransform of the raster in metres of viewerMapCrs: cell (row,
// column) is centred on the point the map sampled for it.
void mapGeoTransform(const ViewGeometry& view, double transform[6]);

// Loads the GeoTIFF writer, so that a map is not drawn for nothing: false
// with "cannot write PATH: ..." when it cannot be loaded.
bool loadGeoTiffWriter(const std::string& path, std::string& error);

// The map's rows and columns of raster (a square or the rectangle that
// fills the window), written whole or not at all by the
// module veldan-geotiff.so, which is loaded at the first call: only a
// GeoTIFF needs GDAL. The viewer's "Export map as GeoTIFF" and veldan-render
// alike.
bool writeMapGeoTiff(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error);

// Whether the writer can write a map in crs (any system PROJ knows),
// before a map is drawn for nothing: false with "cannot write PATH: ...".
bool checkGeoTiffCrs(const std::string& path, const std::string& crs, std::string& error);

// The map's area on a grid of crs, cells of the map's size, each cell's
// class read from the tiles of driveLetter at its centre: not resampled from
// the map's cells, so that the file alone is right in the system its user
// works in. Whole or not at all.
bool writeMapGeoTiffIn(const ViewGeometry& view, const std::string& crs, char driveLetter, const std::string& path,
                       std::string& error);

}  // namespace veldan
