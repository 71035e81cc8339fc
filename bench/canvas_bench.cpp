// Drawing a whole map screen (banner, frame and graticule, legend, scale
// bar, every cell) onto the canvas at device pixel ratios 1, 1.5 and 2: the
// display image beside the logical one is to cost at most half as much again.
//
//   build/bench/veldan-canvas-bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "landcover/land_cover_classes.h"
#include "map/fonts.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"
#include "support/test_view.h"

namespace veldan {
namespace {

// Land, sea, inland water and coast in blobs, as a real map has them: the
// colour changes every few cells along a row.
const MapRaster& sampleRaster() {
    static const auto raster = [] {
        auto r = std::make_unique<MapRaster>();
        for (int row = 1; row <= MapRaster::classicCapacity; ++row)
            for (int column = 1; column <= MapRaster::classicCapacity; ++column) {
                const double v =
                    std::sin(row * 0.05) + std::cos(column * 0.043) + 0.3 * std::sin((row + column) * 0.31);
                r->at(row, column) = v > 0.8 ? inlandWaterCode : v > 0.1 ? landCode : v > 0.0 ? coastalCode : seaCode;
            }
        return r;
    }();
    return *raster;
}

void WholeMapScreen(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0)) / 100.0;
    HeadlessPlatform platform(1280, 800);
    platform.canvas().setDevicePixelRatio(ratio);
    const ViewGeometry view = test::testView(11.0, 55.5, 500, 1280, 800);
    const MapRaster& raster = sampleRaster();
    for (auto _ : state) {
        platform.setDrawColour(0x000000);
        platform.clearScreen(0);
        drawBanner(platform, view, "1.01");
        platform.selectFont(textFontOptions);
        drawFrameAndGraticule(platform, view);
        const int legendEnd = drawLegend(platform, view);
        drawScaleBar(platform, view, legendEnd);
        paintRaster(platform, view, raster);
        benchmark::DoNotOptimize(platform.canvas().pixel(640, 400));
    }
    state.counters["device_px"] = benchmark::Counter(std::floor(1280 * ratio + 0.5) * std::floor(800 * ratio + 0.5));
}
BENCHMARK(WholeMapScreen)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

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
