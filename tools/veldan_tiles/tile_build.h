// Building every tile of a region in parallel, each job running GMT for one
// tile at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/raster_layers.h"
#include "veldan_tiles/tile_region.h"

namespace veldan {

struct TileBuildProgress {
    int total = 0;
    int done = 0;  // built, skipped or failed
    int built = 0;
    int skipped = 0;  // complete already, or built meanwhile by another build on the drive
    int failed = 0;
    int linked = 0;               // of the built ones, hard links to a shared file
    int helped = 0;               // spare tiles built, of other shards (not in total or built)
    std::int64_t bytesSaved = 0;  // the disk those links did not take
    double elapsedSeconds = 0.0;
    double secondsLeft = -1.0;  // negative until a tile has been built
};

struct TileBuildResult {
    TileBuildProgress progress;
    std::vector<std::string> errors;  // one per failed tile, naming it
    int refused = 0;                  // of the failed: a tile or shared file there that is not a regular file
    bool stopped = false;
    std::string copiedBecause;  // why uniform tiles were plain copies; empty when they were linked
    // Why GMT cannot make any tile (probeGmt's answer after a tile's run
    // failed); the build then stops, and its failed tiles are not counted.
    std::string gmtUnusable;
};

struct TileBuildRequest {
    TileRegion region;
    std::filesystem::path drive;  // tiles go to drive / "veldan" / column / name
    int jobs = 1;
    std::filesystem::path gmt;
    std::filesystem::path workDir;  // GMT's grids and logs
    // Rasters over or instead of the shorelines; none when null. Every tile
    // they reach is built anew, complete or not, so that a drive of plain
    // tiles takes the rasters at all; the others are built as without them
    // (with a source: left alone).
    const RasterLayers* layers = nullptr;
    // When not empty, these tiles instead of the region's (a shard's part).
    std::vector<TileCorner> tiles = {};
    // For each tile built, its cost class and expected milliseconds (see
    // tile_cost.h), from which the time left is told; empty when nothing is
    // known of the tiles.
    std::vector<int> costClasses = {};
    std::vector<std::int64_t> expectedMilliseconds = {};
    bool shareUniform = true;  // uniform tiles as hard links to the drive's shared files
    // Tiles of the other shards of the same build, with their expected
    // milliseconds, taken once no tile of this run's own is left to start
    // or building: each claimed through its lock like any other, built only
    // when it is missing and no one holds it, and never waited for. So the
    // shards of one build end together however far the expected costs were
    // off, and a shard that never started is done by the others. Their
    // failures are left to their own shard, which builds them again.
    std::vector<TileCorner> spareTiles = {};
    std::vector<std::int64_t> spareExpectedMilliseconds = {};
};

// tick runs on the calling thread a few times a second and once at the end;
// when it returns false the build stops: running GMT children are ended and
// no further tile is started. Tiles another build on the same drive is
// building are left to it and taken up at the end if it has not finished
// them. Spare tiles come after the own ones and before those waited for.
TileBuildResult buildTiles(const TileBuildRequest& request, ChildProcesses& children,
                           const std::function<bool(const TileBuildProgress&)>& tick);

// "37 of 99 tiles, 0:12 elapsed, about 0:20 left"
std::string progressText(const TileBuildProgress& progress);

}  // namespace veldan
