// The large layout's map against the classic one: a 3000 km map at N = 1000
// is to take at most twice the time of today's 550-cell map of the same
// area, each built whole (progress display, rows on the row threads, frame,
// legend, cells) from tiles whose pages the system already holds.
//
//   build/bench/veldan-large-map-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The tiles are two files, one of each kind, hard-linked under every name
// the maps read: the reader maps each name as its own file, and the disk
// holds two tiles instead of the thousand a 3000 km map touches.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "landcover/profile.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/headless_platform.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

namespace fs = std::filesystem;

constexpr double centreLon = 11.0;
constexpr double centreLat = 55.5;
constexpr int lengthKm = 3000;

std::int16_t varied(int record, int row, int column) {
    return static_cast<std::int16_t>(((record * 7 + row / 9 + column / 11) % 8) * 2);
}

ViewGeometry mapView(MapLayout layout) {
    ViewGeometry view;
    view.layout = layout;
    view.centreLon = centreLon;
    view.centreLat = centreLat;
    view.displayLength = lengthKm;
    if (layout == MapLayout::large) {
        view.requestedRaster = 1000;
        int width = 0, height = 0;
        largeScreenFor(1000, width, height);
        view.screenWidth = static_cast<std::int16_t>(width);
        view.screenHeight = static_cast<std::int16_t>(height);
    } else {
        view.screenWidth = 1024;
        view.screenHeight = 768;
    }
    return view;
}

class Drive {
public:
    Drive() {
        const fs::path threeSecond = test::writeTile(cwd_.path(), 'C', 0, 0, varied);
        const fs::path sixSecond = test::writeTile(cwd_.path(), 'C', 0, 60, varied);
        std::set<std::pair<int, int>> tiles;
        for (const MapLayout layout : {MapLayout::classic, MapLayout::large}) {
            ViewGeometry view = mapView(layout);
            completeView(view);
            for (const TileRange& r : profileReads(rowEnds(view, view.rasterSize), view.kmPerPixel))
                tiles.insert({r.key.westEdge, r.key.southEdge});
        }
        for (const auto& [west, south] : tiles) {
            const fs::path path = cwd_.path() / tilePath('C', tileName(west, south));
            if (fs::exists(path)) continue;
            fs::create_directories(path.parent_path());
            fs::create_hard_link(tileKindFor(south) == TileKind::threeSecond ? threeSecond : sixSecond, path);
        }
        tileCount = tiles.size();
    }
    std::size_t tileCount = 0;

private:
    test::TempWorkingDirectory cwd_;
};

Drive& drive() {
    static Drive d;
    return d;
}

void WholeMap(benchmark::State& state, MapLayout layout) {
    const std::size_t tiles = drive().tileCount;
    ViewGeometry view = mapView(layout);
    HeadlessPlatform platform(view.screenWidth, view.screenHeight);
    auto raster = std::make_unique<MapRaster>();
    auto profile = std::make_unique<ProfileBuffer>();
    LookupState lookup;  // the run's, kept from map to map as the viewer keeps it
    lookup.threads = static_cast<int>(state.range(0));
    std::int32_t status = 0;
    for (auto _ : state) {
        const bool stopped = runHeadless(platform, [&] {
            buildMap(platform, view, *raster, {lookup, *profile, status}, "1.01");
        });
        if (stopped || status != 0) {
            state.SkipWithError("the map stopped");
            break;
        }
    }
    state.counters["N"] = view.rasterSize;
    state.counters["tiles"] = static_cast<double>(tiles);
}

void ClassicMap550(benchmark::State& state) { WholeMap(state, MapLayout::classic); }
void LargeMap1000(benchmark::State& state) { WholeMap(state, MapLayout::large); }

// Threads 0: as many as the machine has, at most 8.
BENCHMARK(ClassicMap550)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LargeMap1000)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veldan

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
