// The export's writing, through GDAL: in the module veldan-tiles-gdal.so,
// beside the rasters' reading.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "gdal/class_geotiff.h"
#include "gdal/viewer_crs.h"
#include "host/usable_cpus.h"
#include "landcover/tile_format.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_export.h"

namespace veldan {

namespace {

constexpr int exportBlock = 256;

long floorDiv(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// A whole tile file in memory; empty when it is missing or short.
std::vector<unsigned char> loadTile(const std::filesystem::path& path, TileKind kind) {
    if (!tileComplete(path, kind)) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(tileFileBytes(kind)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return {};
    return bytes;
}

// The sample at (xs, ys) seconds from the tile's south-west corner, each 0
// to 3600, xs a multiple of 3 and ys of 3. Between two 6-second columns the
// eastern one, as the lookup takes it at a half.
LandCoverClass sampleAt(const std::vector<unsigned char>& tile, TileKind kind, long xs, long ys) {
    const int spacing = columnSpacingSeconds(kind);
    const TileNode node{static_cast<int>(xs / spacing + (xs % spacing != 0 ? 1 : 0)),
                        static_cast<int>(ys / rowSpacingSeconds)};
    const auto at = static_cast<std::size_t>(nodeOffset(kind, node));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(tile[at] | (tile[at + 1] << 8)));
}

}  // namespace

bool exportTiles(const TileRegion& region, const std::filesystem::path& drive, const std::filesystem::path& file,
                 const GeoTiffProgressFn& progress, ExportResult& result, std::string& error, int threads) {
    const std::vector<TileCorner> tiles = tilesIn(region);
    result = {};
    for (const TileCorner& tile : tiles) {
        if (tileComplete(drive / tileRelativePath(tile), tileKindFor(tile.southEdge)))
            ++result.tilesFound;
        else
            ++result.tilesMissing;
    }
    if (result.tilesFound == 0) {
        error = "no whole tile of the box in " + (drive / "veldan").string() + ": nothing to export";
        return false;
    }
    const ExportGrid grid = exportGridFor(region);
    const int westTile = static_cast<int>(std::floor(region.west));
    const int eastTile = static_cast<int>(std::ceil(region.east)) - 1;
    const int southTile = static_cast<int>(std::floor(region.south));
    const int northTile = static_cast<int>(std::ceil(region.north)) - 1;

    ClassGeoTiff layout;
    layout.width = grid.columns;
    layout.height = grid.rows;
    layout.blockSide = exportBlock;
    layout.crs = viewerGeographicCrs;
    layout.cloudOptimized = true;
    // A byte a cell: at four bits the copy and its overviews took 1.7 times
    // as long, the most of a world export; the style file beside it lists
    // the classes alone for QGIS all the same.
    layout.fourBits = false;
    const double dx = grid.columnSeconds / 3600.0;
    const double dy = rowSpacingSeconds / 3600.0;
    const double transform[6] = {grid.firstColumn * dx - dx / 2, dx, 0.0, grid.northRow * dy + dy / 2, 0.0, -dy};
    std::copy(std::begin(transform), std::end(transform), layout.geoTransform);

    // Each column's tile and its offset in it, once.
    std::vector<int> columnTile(static_cast<std::size_t>(grid.columns));
    std::vector<long> columnOffset(static_cast<std::size_t>(grid.columns));
    for (int c = 0; c < grid.columns; ++c) {
        const long lonSeconds = (grid.firstColumn + c) * grid.columnSeconds;
        columnTile[c] = std::clamp(static_cast<int>(floorDiv(lonSeconds, 3600)), westTile, eastTile);
        columnOffset[c] = lonSeconds - columnTile[c] * 3600L;
    }

    // The columns of each tile, west to east: a job's share of a strip.
    std::vector<std::pair<int, int>> tileColumns;
    for (int c = 0; c < grid.columns;) {
        int end = c;
        while (end < grid.columns && columnTile[end] == columnTile[c]) ++end;
        tileColumns.emplace_back(c, end);
        c = end;
    }
    const int jobs = std::clamp(threads > 0 ? threads : usableCpus(), 1, static_cast<int>(tileColumns.size()));
    layout.threads = threads > 0 ? threads : usableCpus();

    // Columns c to end - 1 of one tile, rows first to first + count - 1.
    const auto fillTileColumn = [&](int c, int end, int first, int count, std::vector<std::uint8_t>& values) {
        const int west = columnTile[c];
        // One tile column at a time, so a strip across the world holds two
        // tiles a job, not two rows of them.
        std::map<int, std::vector<unsigned char>> held;  // by south edge
        for (int r = 0; r < count; ++r) {
            const long latSeconds = (grid.northRow - (first + r)) * rowSpacingSeconds;
            const int south = std::clamp(static_cast<int>(floorDiv(latSeconds, 3600)), southTile, northTile);
            const long ys = latSeconds - south * 3600L;
            const TileKind kind = tileKindFor(south);
            auto found = held.find(south);
            if (found == held.end())
                found = held.emplace(south, loadTile(drive / tileRelativePath({west, south}), kind)).first;
            const std::vector<unsigned char>& tile = found->second;
            // On 50 N the 6-second tile north of it has every other
            // sample of the 3-second tile's north edge; the others come
            // from that edge itself.
            const bool edgeBelow = ys == 0 && south > southTile && kind == TileKind::sixSecond &&
                                   tileKindFor(south - 1) == TileKind::threeSecond;
            const std::vector<unsigned char>* below = nullptr;
            if (edgeBelow) {
                auto under = held.find(south - 1);
                if (under == held.end())
                    under = held.emplace(south - 1,
                                         loadTile(drive / tileRelativePath({west, south - 1}), TileKind::threeSecond))
                                .first;
                below = &under->second;
            }
            std::uint8_t* row = values.data() + static_cast<std::size_t>(r) * grid.columns;
            for (int k = c; k < end; ++k) {
                if (below && columnOffset[k] % columnSpacingSeconds(kind) != 0) {
                    row[k] = below->empty()
                                 ? geoTiffNodata
                                 : geoTiffValue(sampleAt(*below, TileKind::threeSecond, columnOffset[k], 3600));
                } else {
                    row[k] = tile.empty() ? geoTiffNodata : geoTiffValue(sampleAt(tile, kind, columnOffset[k], ys));
                }
            }
        }
    };
    // The strip's tile columns shared among the jobs, each writing its own
    // columns of values.
    const auto fill = [&](int first, int count, std::vector<std::uint8_t>& values, std::string&) {
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < tileColumns.size();)
                fillTileColumn(tileColumns[k].first, tileColumns[k].second, first, count, values);
        };
        std::vector<std::thread> helpers;
        for (int j = 1; j < jobs; ++j) helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers) helper.join();
        return true;
    };
    return writeClassGeoTiff(file, layout, fill, progress, error);
}

}  // namespace veldan
