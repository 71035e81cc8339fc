// Lookups and profile rows over fixture tiles in a temporary working
// directory; the tiles are freshly written, so they sit in the page cache.
// BM_MapBand samples the middle tenth of a map's rows as the map does, on one
// lookup state that lives as long as the run, through the mappings (reads 0)
// or by call (reads 1); BM_MapBandInMemory computes the same points and looks
// each up in whole tiles held in memory, the limit of what sampling can cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "geo/destination.h"
#include "geo/trig.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "landcover/tile_format.h"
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

// Rows 248 to 302 of the 550 of a map centred on (centreLon, centreLat), as
// the map places them.
std::vector<ProfileEnds> mapBand(double lengthKm) {
    std::vector<ProfileEnds> rows;
    const double half = lengthKm / 2, kmPerPixel = lengthKm / rasterSize;
    for (int k = 248; k <= 302; ++k) {
        const double lat = centreLat + (half - (k - 1) * kmPerPixel) / 111.2;
        ProfileEnds e;
        destinationPoint(centreLon, lat, 270, half, e.lon1, e.lat1);
        destinationPoint(centreLon, lat, 90, half, e.lon2, e.lat2);
        rows.push_back(e);
    }
    return rows;
}

// The arc as sampleProfile starts it, for rows that are neither polar nor
// along a meridian.
ProfileArc arcOf(const ProfileEnds& e, double& d) {
    d = acosDeg(sinDeg(e.lat1) * sinDeg(e.lat2) + cosDeg(e.lat1) * cosDeg(e.lat2) * cosDeg(e.lon2 - e.lon1));
    double theta = acosDeg(
        std::fmax(-1.0, std::fmin(1.0, (sinDeg(e.lat2) - cosDeg(d) * sinDeg(e.lat1)) / (sinDeg(d) * cosDeg(e.lat1)))));
    const double dLon = std::fabs(e.lon2 - e.lon1);
    if ((dLon < 180.0 && e.lon2 < e.lon1) || (dLon >= 180.0 && e.lon2 > e.lon1)) theta = 360.0 - theta;
    return profileArc(e.lon1, e.lat1, e.lon2, theta, false);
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
        // And every tile of the middle tenth of the longest map's rows.
        for (const ProfileEnds& e : mapBand(3000)) {
            double d = 0;
            const ProfileArc arc = arcOf(e, d);
            for (int k = 1; k <= rasterSize; ++k) {
                double lon = e.lon1, lat = e.lat1;
                if (k > 1) pointOnProfileArc(arc, (k - 1) * 3000.0 / rasterSize / 111.2, lon, lat);
                if (lon < 0.0) lon += 360.0;
                tiles.insert({static_cast<int>(std::floor(lon)) % 360, static_cast<int>(std::floor(lat))});
            }
        }
        for (const auto& [west, south] : tiles) {
            const auto path = test::writeTile(cwd_.path(), 'C', west, south, varied);
            std::ifstream in(path, std::ios::binary);
            memory[{west, south}] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }

    std::map<std::pair<int, int>, std::vector<unsigned char>> memory;

private:
    test::TempWorkingDirectory cwd_;
};

Fixture& ensureTiles() {
    static Fixture fixture;
    return fixture;
}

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
        benchmark::Counter(static_cast<double>(state.stats.reads), benchmark::Counter::kAvgIterations);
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
        benchmark::Counter(static_cast<double>(state.stats.opens), benchmark::Counter::kAvgIterations);
    bench.counters["reads/row"] =
        benchmark::Counter(static_cast<double>(state.stats.reads), benchmark::Counter::kAvgIterations);
}

// The band's rows read as a map reads them (the same object as the
// programs'): the read-ahead, the pages given back, each row sampled again
// when a tile changed under it, on the map's own thread or on helpers; the
// samples taken through the mappings or by call, as the third argument says.
void BM_MapBand(benchmark::State& bench) {
    ensureTiles();
    const double length = static_cast<double>(bench.range(0));
    const std::vector<ProfileEnds> band = mapBand(length);
    static LookupState state;  // the run's one lookup state
    state.threads = static_cast<int>(bench.range(1));
    const SampleReads reads = bench.range(2) ? SampleReads::byCall : SampleReads::mapped;
    auto profile = std::make_unique<ProfileBuffer>();
    std::int32_t status = 0;
    std::int64_t rows = 0;
    const std::int64_t recordsBefore = state.stats.reads;
    for (auto _ : bench) {
        MapReads map(state, *profile, {band, length / rasterSize, rasterSize, static_cast<std::int32_t>(length), reads},
                     [](int, int, int, const ProfileBuffer& p) { benchmark::DoNotOptimize(p.samples.data()); });
        while (map.nextRow(status) > 0) ++rows;
    }
    if (status != 0) bench.SkipWithError("a lookup failed");
    if (rows != static_cast<std::int64_t>(band.size()) * bench.iterations()) bench.SkipWithError("rows missing");
    bench.counters["reads/map"] =
        benchmark::Counter(static_cast<double>(state.stats.reads - recordsBefore), benchmark::Counter::kAvgIterations);
}

// On several threads, each taking the next row as the map's helpers do, with
// its own tile of the last sample and profile: the time is the band's on that
// many cores. `passes` times over the band: ten are as many rows as a whole map,
// enough work for the threads' start not to weigh.
void mapBandInMemory(benchmark::State& bench, std::size_t threads, std::size_t passes = 1) {
    Fixture& fixture = ensureTiles();
    const double length = static_cast<double>(bench.range(0));
    const std::vector<ProfileEnds> rows = mapBand(length);
    const double step = length / rasterSize / 111.2;
    std::vector<std::unique_ptr<ProfileBuffer>> profiles;
    for (std::size_t t = 0; t < threads; ++t) profiles.push_back(std::make_unique<ProfileBuffer>());
    // The distances' sines and cosines once for all rows, as sampleProfile
    // keeps them.
    std::vector<double> sines(rasterSize + 1), cosines(rasterSize + 1);
    for (int k = 2; k <= rasterSize; ++k) sinCosDeg((k - 1) * step, sines[k], cosines[k]);
    std::atomic<bool> missing{false};
    std::atomic<std::size_t> next{0};
    const auto sampleRows = [&](ProfileBuffer& profile) {
        // The tile of the last sample, as the lookup keeps it.
        std::pair<int, int> lastKey{-1, -1};
        const std::vector<unsigned char>* tile = nullptr;
        for (std::size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < passes * rows.size();) {
            const ProfileEnds& e = rows[r % rows.size()];
            double d = 0;
            const ProfileArc arc = arcOf(e, d);
            for (int k = 1; k <= rasterSize; ++k) {
                double lon = e.lon1, lat = e.lat1;
                if (k > 1) pointOnProfileArc(arc, sines[k], cosines[k], lon, lat);
                if (lon < 0.0) lon += 360.0;
                if (lon >= 360.0) lon -= 360.0;
                const int west = static_cast<int>(lon), south = static_cast<int>(std::floor(lat));
                if (std::pair{west, south} != lastKey) {
                    lastKey = {west, south};
                    const auto found = fixture.memory.find(lastKey);
                    tile = found == fixture.memory.end() ? nullptr : &found->second;
                }
                if (!tile) {
                    missing = true;
                    continue;
                }
                const TileKind kind = tileKindFor(south);
                const double xs = (lon - west) * 3600, ys = (lat - south) * 3600;
                const int sx = static_cast<int>(xs), sy = static_cast<int>(ys);
                const int bc = sx / 300, br = sy / 300, dc = columnSpacingSeconds(kind);
                const float fx = static_cast<float>((xs - 300 * bc) / dc), fy = static_cast<float>((ys - 300 * br) / 3);
                const int column = static_cast<int>(fx + 0.5f) + 1, row = static_cast<int>(fy + 0.5f) + 1;
                const std::size_t at = static_cast<std::size_t>(recordOffset(kind, recordNumber(br + 1, bc + 1)) +
                                                                sampleOffset(kind, column, row));
                std::int16_t code;
                std::memcpy(&code, tile->data() + at, 2);
                profile.sample(k) = code;
            }
        }
        benchmark::DoNotOptimize(profile.samples.data());
    };
    for (auto _ : bench) {
        next = 0;
        if (threads == 1) {
            sampleRows(*profiles[0]);
            continue;
        }
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(sampleRows, std::ref(*profiles[t]));
        sampleRows(*profiles[0]);
        for (std::thread& h : helpers) h.join();
    }
    if (missing) bench.SkipWithError("a sample outside the fixture");
}

void BM_MapBandInMemory(benchmark::State& bench) { mapBandInMemory(bench, 1); }
void BM_MapBandInMemoryThreads(benchmark::State& bench) {
    mapBandInMemory(bench, static_cast<std::size_t>(bench.range(1)));
}
void BM_MapRowsInMemoryThreads(benchmark::State& bench) {
    mapBandInMemory(bench, static_cast<std::size_t>(bench.range(1)), 10);
}

BENCHMARK(BM_LookupCachedBlock);
BENCHMARK(BM_LookupOtherBlockOfOpenTile);
BENCHMARK(BM_LookupOtherTile);
BENCHMARK(BM_SampleProfileRow)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
// Each length through the mappings on one thread, and from 500 km by call
// (shorter bands read the same few records over and over, a call each).
BENCHMARK(BM_MapBand)
    ->ArgsProduct({{20, 100, 500, 1000, 1500, 2000, 3000}, {1}, {0}})
    ->ArgsProduct({{500, 1000, 1500, 2000, 3000}, {1}, {1}})
    ->ArgNames({"km", "threads", "reads"})
    ->Unit(benchmark::kMillisecond);
// On 2, 4 and 8 threads, wall time.
BENCHMARK(BM_MapBand)
    ->ArgsProduct({{1000, 3000}, {2, 4, 8}, {0, 1}})
    ->ArgNames({"km", "threads", "reads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBandInMemory)
    ->Arg(20)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(1500)
    ->Arg(2000)
    ->Arg(3000)
    ->Unit(benchmark::kMillisecond);
// The 1000 and 3000 km bands on 1, 2, 4 and 8 threads, wall time.
BENCHMARK(BM_MapBandInMemoryThreads)
    ->ArgsProduct({{1000, 3000}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// A whole map's 550 rows (the band ten times) on 1 and 4 threads, wall time.
BENCHMARK(BM_MapRowsInMemoryThreads)->Args({3000, 1})->Args({3000, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veldan
