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
// Least-squares lines through the measured times of 191 mixed tiles (the
// boxes -12/0/44/52 and 5/25/55/65) over the shoreline of the
// high-resolution survey, floored at the least a mixed tile takes.
constexpr std::int64_t mixedBaseMs3s = -1927;
constexpr std::int64_t mixedPerPairMs3s = 562;
constexpr std::int64_t mixedBaseMs6s = -631;
constexpr std::int64_t mixedPerPairMs6s = 212;
constexpr std::int64_t mixedLeastMs = 300;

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
    // Means of 100 tiles of each class (bench/world/world_projection.cpp).
    static constexpr std::int64_t milliseconds[costClassCount] = {190, 170, 5100, 180, 270, 2750};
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
            if (c < lastColumn) surveyed.shoreline += level != grid.level(r, c + 1);
            if (r < lastRow) surveyed.shoreline += level != grid.level(r + 1, c);
        }
    }
    surveyed.sort = allSea ? TileSort::sea : allLand ? TileSort::land : TileSort::mixed;
    return surveyed;
}

std::int64_t expectedMilliseconds(const TileCorner& tile, const SurveyedTile& surveyed) {
    const int costClass = costClassOf(tile, surveyed.sort);
    if (surveyed.sort != TileSort::mixed) return typicalMilliseconds(costClass);
    const bool threeSecond = tileKindFor(tile.southEdge) == TileKind::threeSecond;
    const std::int64_t base = threeSecond ? mixedBaseMs3s : mixedBaseMs6s;
    const std::int64_t perPair = threeSecond ? mixedPerPairMs3s : mixedPerPairMs6s;
    return std::max(mixedLeastMs, base + perPair * surveyed.shoreline);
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
