// The inspection loop over a long run of mouse events: what it shows at the
// end, what it holds in memory and what an event costs must not depend on
// how long it has been running.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "app/inspect.h"
#include "geo/coordinates.h"
#include "geo/destination.h"
#include "landcover/land_cover_classes.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "platform/canvas.h"
#include "platform/headless_platform.h"
#include "support/land_cover.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

constexpr int soakEvents = 200'000;

// Heap bytes in use: the allocator's own count under AddressSanitizer,
// whose quarantine keeps freed blocks in the resident set.
std::int64_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

std::int64_t residentKiB() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

double threadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Every class code and missing data, in patches of a few pixels of the map.
std::int16_t patchCode(int record, int row, int column) {
    const std::size_t i = static_cast<std::size_t>(record + row / 8 + column / 8) % (test::classCodes.size() + 1);
    return i < test::classCodes.size() ? test::classCodes[i] : static_cast<std::int16_t>(missingDataCode);
}

MouseEvent event(int kind, int x, int y) {
    return {kind, kind == mouseLeftDown ? keyLeftButton : 0, static_cast<std::int16_t>(x),
            static_cast<std::int16_t>(y)};
}

// Scripted events made as the loop asks for them, with the clock and the
// heap read at every tenth of the run.
class SoakPlatform : public HeadlessPlatform {
public:
    struct Checkpoint {
        std::chrono::steady_clock::time_point time;
        double cpuMicros = 0.0;  // of this thread: what other processes take does not count
        std::int64_t heap = 0;
        std::int64_t residentKiB = 0;
    };

    SoakPlatform(int events, MouseEvent last) : events_(events), last_(last) {}

    UserInput nextInput() override {
        if (next_ % (events_ / 10) == 0)
            checkpoints.push_back({std::chrono::steady_clock::now(), threadCpuMicros(), heapInUse(), residentKiB()});
        if (next_ % (events_ / slices) == 0) sliceCpuMicros.push_back(threadCpuMicros());
        if (next_ == events_) stopProgram();
        // Alternate kinds, so that the queue merges no moves, over the whole
        // screen: about two in five events land on the map.
        const int i = next_++;
        seed_ = seed_ * 1103515245u + 12345u;
        MouseEvent e = event(i % 2 ? mouseLeftDown : mouseMove, static_cast<int>((seed_ >> 8) % 800),
                             static_cast<int>((seed_ >> 20) % 600));
        if (i == events_ - 2) e = event(mouseMove, 600, 500);  // off the map, then back
        if (i == events_ - 1) e = last_;
        return e;
    }

    std::vector<Checkpoint> checkpoints;
    // The thread's CPU time at the start of every slice of the run and at its end.
    static constexpr int slices = 200;
    std::vector<double> sliceCpuMicros;

private:
    int events_;
    MouseEvent last_;
    int next_ = 0;
    std::uint32_t seed_ = 12345;
};

// A 20 km map around 9 30 E, 50 30 N, all inside one tile.
void buildFixtureMap(Platform& platform, ViewGeometry& view, MapRaster& raster) {
    view.screenWidth = 800;
    view.screenHeight = 600;
    view.centreLon = 9.5;
    view.centreLat = 50.5;
    view.displayLength = 20;
    auto profile = std::make_unique<ProfileBuffer>();
    LookupState lookup;
    std::int32_t status = 0;
    buildMap(platform, view, raster, {lookup, *profile, status}, " 1.01");
}

TEST(Soak, InspectionLoopStaysRightFlatAndBounded) {
    test::TempWorkingDirectory cwd;
    test::writeTile(cwd.path(), 'C', 9, 50, patchCode);

    const MouseEvent last = event(mouseLeftDown, 300, 200);
    SoakPlatform platform(soakEvents, last);
    ViewGeometry view;
    auto raster = std::make_unique<MapRaster>();
    buildFixtureMap(platform, view, *raster);
    ASSERT_EQ(view.rasterSize, 400);
    InfoPanel panel;
    EXPECT_TRUE(runHeadless(platform, [&] { inspectLoop(platform, view, *raster, panel); }));
    ASSERT_EQ(platform.checkpoints.size(), 11u);
    EXPECT_TRUE(platform.messages().empty());

    // The last event alone on a fresh run of the same map.
    HeadlessPlatform fresh(800, 600);
    ViewGeometry freshView;
    auto freshRaster = std::make_unique<MapRaster>();
    buildFixtureMap(fresh, freshView, *freshRaster);
    fresh.scriptMouseEvent(last);
    fresh.canvas().clearTextLog();
    InfoPanel freshPanel;
    runHeadless(fresh, [&] { inspectLoop(fresh, freshView, *freshRaster, freshPanel); });

    // The panel: its texts where they belong, and every pixel of it.
    const std::vector<DrawnText> log = platform.canvas().textLog();
    const std::vector<DrawnText> want = fresh.canvas().textLog();
    ASSERT_EQ(want.size(), 5u);
    ASSERT_GE(log.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const DrawnText& got = log[log.size() - want.size() + i];
        EXPECT_EQ(got.text, want[i].text);
        EXPECT_EQ(got.x, want[i].x);
        EXPECT_EQ(got.y, want[i].y);
        EXPECT_EQ(got.colour, want[i].colour);
    }
    const double pointerLat = view.northEdge - (200 - view.mapOriginY) * view.latStep;
    double lon = 0.0, lat = 0.0;
    destinationPointDeg(view.centreLon, pointerLat, 90.0, 20.0 / 400 * (300 - 260 + 1), lon, lat);
    EXPECT_EQ(want[1].text, ": " + formatCoordinates(lon, lat));
    EXPECT_EQ(want[4].text, className(raster->at(200 - 55 + 1, 300 - 60 + 1)));
    const QImage soaked = platform.canvas().snapshot();
    const QImage direct = fresh.canvas().snapshot();
    EXPECT_EQ(soaked.copy(panel.x1, panel.y1, panel.x2 - panel.x1 + 1, panel.y2 - panel.y1 + 1),
              direct.copy(panel.x1, panel.y1, panel.x2 - panel.x1 + 1, panel.y2 - panel.y1 + 1));
    // Everything but the strip right of the panel, where a co-ordinate text
    // wider than the panel runs on and nothing takes it down again.
    QImage masked = soaked, maskedDirect = direct;
    for (QImage* image : {&masked, &maskedDirect})
        for (int y = panel.y1; y <= panel.y2; ++y)
            for (int x = panel.x2 + 1; x < 800; ++x) image->setPixel(x, y, 0);
    EXPECT_EQ(masked, maskedDirect);

    const auto& c = platform.checkpoints;
    const double tenth = soakEvents / 10.0;
    const auto wall = [&](std::size_t from) {
        return std::chrono::duration<double, std::micro>(c[from + 1].time - c[from].time).count() / tenth;
    };
    const auto cpu = [&](std::size_t from) { return (c[from + 1].cpuMicros - c[from].cpuMicros) / tenth; };
    // Per event in the quietest slice of a tenth: other processes on the
    // machine only ever add to a slice's CPU time (shared caches and cores),
    // so the least of its slices is what the tenth's own work costs.
    const auto& slice = platform.sliceCpuMicros;
    ASSERT_EQ(slice.size(), SoakPlatform::slices + 1u);
    const auto quietest = [&](std::size_t from) {
        constexpr std::size_t perTenth = SoakPlatform::slices / 10;
        double least = slice[from * perTenth + 1] - slice[from * perTenth];
        for (std::size_t i = from * perTenth; i < (from + 1) * perTenth; ++i)
            least = std::min(least, slice[i + 1] - slice[i]);
        return least / (soakEvents / SoakPlatform::slices);
    };
    std::printf(
        "soak: %d events; per event, first 10%%: %.2f us (CPU %.2f us), last 10%%: %.2f us (CPU %.2f us); heap in "
        "use at 10%%: %lld, at 100%%: %lld bytes; resident at 10%%: %lld KiB, at 100%%: %lld KiB; CPU in the quietest "
        "slice of the first 10%%: %.2f us, of the last: %.2f us\n",
        soakEvents, wall(0), cpu(0), wall(9), cpu(9), static_cast<long long>(c[1].heap),
        static_cast<long long>(c[10].heap), static_cast<long long>(c[1].residentKiB),
        static_cast<long long>(c[10].residentKiB), quietest(0), quietest(9));
    // The heap may settle a little (font caches, the allocator's own), but
    // not by anything that grows with the number of events.
    EXPECT_LT(c[10].heap - c[1].heap, 256 * 1024);
    // Generous against a loaded machine; a cost that grows with the run
    // shows as a multiple.
    EXPECT_LT(quietest(9), 2.0 * quietest(0) + 5.0);
}

}  // namespace
}  // namespace veldan
