#include "veldan_tiles/tile_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "landcover/tile_format.h"

namespace veldan {

ExportGrid exportGridFor(const TileRegion& region) {
    bool anyThreeSecond = false;
    for (const TileCorner& tile : tilesIn(region))
        anyThreeSecond = anyThreeSecond || tileKindFor(tile.southEdge) == TileKind::threeSecond;
    ExportGrid grid;
    grid.columnSeconds = anyThreeSecond ? 3 : 6;
    // Samples on or inside the box; a thousandth of a second absorbs the
    // rounding of a box given in decimal degrees.
    const double slack = 1e-3;
    const long west = static_cast<long>(std::ceil((region.west * 3600.0 - slack) / grid.columnSeconds));
    const long east = static_cast<long>(std::floor((region.east * 3600.0 + slack) / grid.columnSeconds));
    const long south = static_cast<long>(std::ceil((region.south * 3600.0 - slack) / rowSpacingSeconds));
    const long north = static_cast<long>(std::floor((region.north * 3600.0 + slack) / rowSpacingSeconds));
    grid.firstColumn = west;
    grid.northRow = north;
    grid.columns = static_cast<int>(std::max(0L, east - west + 1));
    grid.rows = static_cast<int>(std::max(0L, north - south + 1));
    return grid;
}

std::string exportProgressText(const GeoTiffProgress& progress, double elapsedSeconds) {
    const auto clock = [](double seconds) {
        const long whole = std::lround(std::max(0.0, seconds));
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
        return std::string(text);
    };
    char text[160];
    if (progress.layoutPercent < 0) {
        std::snprintf(text, sizeof text, "%d of %d strips, %s elapsed", progress.stripsDone, progress.strips,
                      clock(elapsedSeconds).c_str());
    } else {
        std::snprintf(text, sizeof text, "cloud-optimized copy with overviews %d%%, %s elapsed", progress.layoutPercent,
                      clock(elapsedSeconds).c_str());
    }
    return text;
}

}  // namespace veldan
