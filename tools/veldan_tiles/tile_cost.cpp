#include "veldan_tiles/tile_cost.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>
#include <queue>
#include <utility>

#include "landcover/tile_format.h"

namespace veldan {

namespace {

constexpr int surveyNodesPerDegree = 10;
constexpr int mostShards = 100000;
// A mixed tile's CPU milliseconds over the survey's coast pairs, at 1, 2,
// 4, ... 256 pairs, between them on the straight line: a * pairs^b fitted in
// logarithms to 347 mixed tiles measured by bench/world/tile_costs.cpp (GMT's
// user and system time, eight boxes of coasts, fjords and lakes from 72 W to
// 134 E, 32 N to 65 N): 0.079 s * pairs^1.26 for three-second tiles, 0.065 s
// * pairs^0.98 for six-second ones. Whole numbers, so that every machine
// cuts the region alike.
constexpr int coastKnots = 9;
constexpr std::int64_t mixedMs3s[coastKnots] = {79, 189, 452, 1082, 2588, 6194, 14821, 35464, 84864};
constexpr std::int64_t mixedMs6s[coastKnots] = {65, 128, 253, 500, 989, 1954, 3864, 7639, 15102};
// Mixed tiles with lakes' shores and no coast: their means.
constexpr std::int64_t lakesOnlyMs3s = 260;
constexpr std::int64_t lakesOnlyMs6s = 310;
constexpr std::int64_t mixedLeastMs = 100;

std::int64_t alongKnots(const std::int64_t (&ms)[coastKnots], int pairs) {
    if (pairs <= 1) return ms[0];
    for (int k = 0, knot = 1; k + 1 < coastKnots; ++k, knot *= 2) {
        if (pairs <= 2 * knot) return ms[k] + (ms[k + 1] - ms[k]) * (pairs - knot) / knot;
    }
    return ms[coastKnots - 1];
}

bool parseWhole(std::string_view text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

}  // namespace

int costClassOf(const TileCorner& tile, TileSort sort) {
    return (tileKindFor(tile.southEdge) == TileKind::threeSecond ? 0 : 3) + static_cast<int>(sort);
}

std::string_view costClassName(int costClass) {
    static constexpr std::string_view names[costClassCount] = {"3s sea", "3s land", "3s mixed",
                                                               "6s sea", "6s land", "6s mixed"};
    return costClass >= 0 && costClass < costClassCount ? names[costClass] : "?";
}

std::int64_t typicalMilliseconds(int costClass) {
    // Means of GMT's CPU time over the tiles of each class measured for the
    // mixed tiles' curve (bench/world/tile_costs.cpp).
    static constexpr std::int64_t milliseconds[costClassCount] = {70, 76, 3606, 58, 73, 1225};
    return costClass >= 0 && costClass < costClassCount ? milliseconds[costClass] : 1000;
}

SurveyedTile surveyOfTile(const ShoreGrid& grid, int west, int north, const TileCorner& tile) {
    const int firstColumn = (tile.westEdge - west) * surveyNodesPerDegree;
    const int firstRow = (north - (tile.southEdge + 1)) * surveyNodesPerDegree;
    const int lastColumn = firstColumn + surveyNodesPerDegree;
    const int lastRow = firstRow + surveyNodesPerDegree;
    bool allSea = true;
    bool allLand = true;
    SurveyedTile surveyed;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const int level = grid.level(r, c);
            allSea = allSea && level == shoreOcean;
            allLand = allLand && level == shoreLand;
            const auto pair = [&](int other) {
                if (level == other) return;
                ++surveyed.shoreline;
                surveyed.coast += level == shoreOcean || other == shoreOcean;
            };
            if (c < lastColumn) pair(grid.level(r, c + 1));
            if (r < lastRow) pair(grid.level(r + 1, c));
        }
    }
    surveyed.sort = allSea ? TileSort::sea : allLand ? TileSort::land : TileSort::mixed;
    return surveyed;
}

std::int64_t expectedMilliseconds(const TileCorner& tile, const SurveyedTile& surveyed) {
    const int costClass = costClassOf(tile, surveyed.sort);
    if (surveyed.sort != TileSort::mixed) return typicalMilliseconds(costClass);
    const bool threeSecond = tileKindFor(tile.southEdge) == TileKind::threeSecond;
    if (surveyed.coast == 0) return threeSecond ? lakesOnlyMs3s : lakesOnlyMs6s;
    return std::max(mixedLeastMs, alongKnots(threeSecond ? mixedMs3s : mixedMs6s, surveyed.coast));
}

bool surveyTiles(const std::filesystem::path& gmt, const std::vector<TileCorner>& tiles,
                 const std::filesystem::path& workDir, ChildProcesses& children, std::vector<SurveyedTile>& surveyed,
                 std::string& error) {
    surveyed.clear();
    if (tiles.empty()) return true;
    int west = INT_MAX, east = INT_MIN, south = INT_MAX, north = INT_MIN;
    for (const TileCorner& t : tiles) {
        west = std::min(west, t.westEdge);
        east = std::max(east, t.westEdge + 1);
        south = std::min(south, t.southEdge);
        north = std::max(north, t.southEdge + 1);
    }
    ShoreGrid grid;
    if (!computeSurveyGrid(gmt, west, east, south, north, workDir, children, grid, error)) return false;
    surveyed.reserve(tiles.size());
    for (const TileCorner& t : tiles) surveyed.push_back(surveyOfTile(grid, west, north, t));
    return true;
}

std::optional<Shard> parseShard(std::string_view text, std::string& error) {
    const std::size_t slash = text.find('/');
    Shard shard;
    if (slash == std::string_view::npos || !parseWhole(text.substr(0, slash), shard.index) ||
        !parseWhole(text.substr(slash + 1), shard.count) || shard.count < 1 || shard.count > mostShards ||
        shard.index < 0 || shard.index >= shard.count) {
        error = "--shard wants K/N with N from 1 to " + std::to_string(mostShards) + " and K from 0 to N-1";
        return std::nullopt;
    }
    return shard;
}

std::vector<std::size_t> tilesOfShard(const std::vector<std::int64_t>& costs, const Shard& shard) {
    // Dearest first, each to the shard with the least so far (the lowest
    // index among equals): no shard ends more than one tile's cost above
    // the mean. Whole numbers and a fixed order, so that every machine makes
    // the same cut. A tile of no known cost counts as one of the least.
    std::vector<std::size_t> order(costs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    const auto costOf = [&](std::size_t k) { return std::max<std::int64_t>(costs[k], 1); };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return costOf(a) > costOf(b); });
    using Load = std::pair<std::int64_t, int>;  // cost so far, shard
    std::priority_queue<Load, std::vector<Load>, std::greater<>> least;
    for (int s = 0; s < shard.count; ++s) least.push({0, s});
    std::vector<std::size_t> mine;
    for (const std::size_t k : order) {
        const auto [load, s] = least.top();
        least.pop();
        if (s == shard.index) mine.push_back(k);
        least.push({load + costOf(k), s});
    }
    std::sort(mine.begin(), mine.end());
    return mine;
}

}  // namespace veldan
