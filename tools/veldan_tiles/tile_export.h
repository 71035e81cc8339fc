// The tiles of a box as one cloud-optimized GeoTIFF in WGS 84 longitude and
// latitude (EPSG:4326), a cell centred on each sample.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "gdal/class_geotiff.h"
#include "veldan_tiles/tile_region.h"

namespace veldan {

// Cells are 3 seconds apart in latitude and, when a 3-second tile is in the
// box, in longitude too (6 seconds otherwise). Where a 6-second tile lies
// under a 3-second grid, a cell between two samples takes the one the
// viewer shows there. Cells on the box's edge take the sample from the
// tile inside the box.
struct ExportGrid {
    int columnSeconds = 3;
    long firstColumn = 0;  // longitude of column 0 in columnSeconds steps
    long northRow = 0;     // latitude of row 0 in 3-second steps
    int columns = 0;
    int rows = 0;
};

ExportGrid exportGridFor(const TileRegion& region);

struct ExportResult {
    int tilesFound = 0;  // tiles of the box that were whole on the drive
    int tilesMissing = 0;
};

// Writes the GeoTIFF and its side file whole or not at all, a strip of rows
// at a time; progress after each strip and step of the copy, false from it
// stops the export. A box without any whole tile on the drive writes nothing
// and says so in error. threads sample each strip's tile columns and
// compress its blocks and the copy's (0: usableCpus); the file is the same
// on any number.
bool exportTiles(const TileRegion& region, const std::filesystem::path& drive, const std::filesystem::path& file,
                 const GeoTiffProgressFn& progress, ExportResult& result, std::string& error, int threads = 0);

// The progress line: "12 of 40 strips, 0:05 elapsed", then
// "cloud-optimized copy with overviews 35%, 0:20 elapsed".
std::string exportProgressText(const GeoTiffProgress& progress, double elapsedSeconds);

}  // namespace veldan
