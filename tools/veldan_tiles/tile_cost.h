// What a tile is expected to cost to build, from a cheap survey of the
// region, and the parts of a region that shards of one build take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/tile_region.h"

namespace veldan {

// A tile by what the high-resolution shorelines show in it. GMT's time on
// the full-resolution ones grows with the shoreline inside the tile: open
// ocean takes a tenth of a second, a fjord coast many seconds.
enum class TileSort { sea, land, mixed };

// The cost classes: the tile's sort for each of the two tile kinds.
inline constexpr int costClassCount = 6;
int costClassOf(const TileCorner& tile, TileSort sort);
std::string_view costClassName(int costClass);  // "3s sea", "6s mixed", ...
// GMT's CPU time, measured on a sample of tiles. Fixed, so that every
// shard cuts the region the same way.
std::int64_t typicalMilliseconds(int costClass);

// What the survey shows of one tile.
struct SurveyedTile {
    TileSort sort = TileSort::mixed;
    // Pairs of neighbouring survey nodes of different levels: how much
    // shoreline the tile holds, which is what GMT's time follows.
    int shoreline = 0;
    // Of those, the pairs with an ocean node: the sea's coast, whose
    // polygon (a continent's or a large island's, with many points) is what
    // GMT spends its time on; the rest are lakes' shores, which cost little.
    int coast = 0;
};

// Each tile (in the order given), from one GMT run on a 6-minute grid over
// the tiles' box, on the high-resolution shorelines (5 s for the world):
// the low-resolution ones miss the small islands and inlets that make a
// tile dear.
bool surveyTiles(const std::filesystem::path& gmt, const std::vector<TileCorner>& tiles,
                 const std::filesystem::path& workDir, ChildProcesses& children, std::vector<SurveyedTile>& surveyed,
                 std::string& error);
// From a survey grid whose north-west node is at (west, north).
SurveyedTile surveyOfTile(const ShoreGrid& grid, int west, int north, const TileCorner& tile);

// The time of one core the tile is expected to take: its class's typical
// time, for mixed tiles a curve fitted to measured times over the length of
// their coast (and lakes' shores alone as little).
std::int64_t expectedMilliseconds(const TileCorner& tile, const SurveyedTile& surveyed);

struct Shard {
    int index = 0;  // 0 to count - 1, as batch schedulers number their tasks
    int count = 1;
};

// Parses "K/N". On a bad value, returns nothing and says why in error.
std::optional<Shard> parseShard(std::string_view text, std::string& error);

// The positions of the shard's tiles, in the order given: the tiles go
// dearest first, each to the shard whose tiles cost least so far, so the
// shards are disjoint, cover every tile, and none costs more than the mean
// by more than its dearest tile. Shards beyond the number of tiles get none.
std::vector<std::size_t> tilesOfShard(const std::vector<std::int64_t>& costs, const Shard& shard);

}  // namespace veldan
