// The tiles of a box as one GeoTIFF: longitude and latitude on the viewer's
// sphere, a cell centred on each sample.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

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

// Writes the GeoTIFF whole or not at all. progress(done, total) after each
// strip of rows. A box without any whole tile on the drive writes nothing
// and says so in error.
bool exportTiles(const TileRegion& region, const std::filesystem::path& drive, const std::filesystem::path& file,
                 const std::function<void(int, int)>& progress, ExportResult& result, std::string& error);

}  // namespace veldan
