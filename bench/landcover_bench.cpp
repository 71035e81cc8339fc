// Lookups and profile rows over fixture tiles in a temporary working
// directory; the tiles are freshly written, so they sit in the page cache.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "geo/destination.h"
#include "landcover/profile.h"
#include "landcover/tile_reader.h"
#include "shared/shared_state.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

constexpr double centreLon = 10.5;
constexpr double centreLat = 10.5;  // 3-second tiles, the larger records
constexpr int rasterSize = 550;

std::int16_t varied(int record, int row, int column) { return static_cast<std::int16_t>((record + row + column) % 15); }

struct Row {
    double westLon, westLat, eastLon, eastLat;
};

// The middle row of a map of the given side length, as the map build makes it.
Row middleRow(double lengthKm) {
    Row r{};
    destinationPoint(centreLon, centreLat, 270, lengthKm / 2, r.westLon, r.westLat);
    destinationPoint(centreLon, centreLat, 90, lengthKm / 2, r.eastLon, r.eastLat);
    return r;
}

class Fixture {
public:
    Fixture() {
        // Every tile the longest row can touch: it bulges north to the centre
        // latitude between ends further south.
        const Row widest = middleRow(3000);
        std::set<std::pair<int, int>> tiles{{10, 10}, {11, 10}};
        for (int lon = static_cast<int>(std::floor(widest.westLon));
             lon <= static_cast<int>(std::floor(widest.eastLon)); ++lon) {
            for (int lat = static_cast<int>(std::floor(widest.westLat)); lat <= static_cast<int>(std::floor(centreLat));
                 ++lat) {
                tiles.insert({(lon + 360) % 360, lat});
            }
        }
        for (const auto& [west, south] : tiles) test::writeTile(cwd_.path(), 'C', west, south, varied);
    }

private:
    test::TempWorkingDirectory cwd_;
};

void ensureTiles() { static Fixture fixture; }

void lookUpAlternating(benchmark::State& bench, double lon1, double lat1, double lon2, double lat2) {
    ensureTiles();
    LookupState state;
    LandCoverClass cls = 0;
    std::int32_t status = 0;
    readLandCover(state, lon1, lat1, cls, status);
    bool first = false;
    for (auto _ : bench) {
        readLandCover(state, first ? lon1 : lon2, first ? lat1 : lat2, cls, status);
        first = !first;
        benchmark::DoNotOptimize(cls);
    }
    if (status != 0) bench.SkipWithError("lookup failed");
    bench.counters["reads/lookup"] =
        benchmark::Counter(static_cast<double>(state.reads), benchmark::Counter::kAvgIterations);
}

void BM_LookupCachedBlock(benchmark::State& bench) { lookUpAlternating(bench, 10.501, 10.502, 10.51, 10.52); }
void BM_LookupOtherBlockOfOpenTile(benchmark::State& bench) {
    lookUpAlternating(bench, 10.501, 10.502, 10.601, 10.502);
}
void BM_LookupOtherTile(benchmark::State& bench) { lookUpAlternating(bench, 10.501, 10.502, 11.501, 10.502); }

// One raster row of a 550-pixel map; each call starts again in the west tile
// as the next row of a map would.
void BM_SampleProfileRow(benchmark::State& bench) {
    ensureTiles();
    const double length = static_cast<double>(bench.range(0));
    const Row row = middleRow(length);
    LookupState state;
    auto profile = std::make_unique<ProfileBuffer>();
    std::int32_t status = 0;
    for (auto _ : bench) {
        sampleProfile(state, *profile, length / rasterSize, row.westLon, row.westLat, row.eastLon, row.eastLat, status);
        benchmark::DoNotOptimize(profile->samples.data());
    }
    if (status != 0 || profile->count != rasterSize) bench.SkipWithError("row not sampled in full");
    bench.counters["opens/row"] =
        benchmark::Counter(static_cast<double>(state.opens), benchmark::Counter::kAvgIterations);
    bench.counters["reads/row"] =
        benchmark::Counter(static_cast<double>(state.reads), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_LookupCachedBlock);
BENCHMARK(BM_LookupOtherBlockOfOpenTile);
BENCHMARK(BM_LookupOtherTile);
BENCHMARK(BM_SampleProfileRow)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veldan
