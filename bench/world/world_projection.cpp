// veldan-world-projection: what a build of the whole world costs, without
// building it. Surveys the world's tiles by cost class, builds a random
// sample of each class with GMT (into a scratch drive, timed one by one),
// and projects core-hours, wall time and disk use from the class counts.
//
//   build/bench/veldan-world-projection [--sample N] [--jobs J] [--seed S]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "landcover/tile_format.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_cost.h"
#include "veldan_tiles/tile_region.h"

namespace {

using namespace veldan;

struct Sampled {
    TileCorner tile;
    int costClass = 0;
    SurveyedTile surveyed;
    double seconds = 0.0;
    bool uniform = false;
    bool ok = false;
};

std::string hours(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f h", seconds / 3600);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int perClass = 20;
    int jobs = 4;
    unsigned seed = 1;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string option = argv[k];
        const int value = std::atoi(argv[k + 1]);
        if (option == "--sample") perClass = std::max(1, value);
        if (option == "--jobs") jobs = std::max(1, value);
        if (option == "--seed") seed = static_cast<unsigned>(value);
    }
    WorkDirectory work;
    ChildProcesses children;
    const std::filesystem::path gmt = findGmt();
    std::string error;
    if (!probeGmt(gmt, work.path(), children, error)) {
        std::fprintf(stderr, "veldan-world-projection: %s\n", error.c_str());
        return 2;
    }
    const std::vector<TileCorner> world = tilesIn(TileRegion{-180, 180, -90, 90});
    std::vector<SurveyedTile> surveyed;
    const auto surveyStart = std::chrono::steady_clock::now();
    if (!surveyTiles(gmt, world, work.path(), children, surveyed, error)) {
        std::fprintf(stderr, "veldan-world-projection: %s\n", error.c_str());
        return 2;
    }
    const double surveySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - surveyStart).count();

    std::array<std::vector<std::size_t>, costClassCount> byClass;
    for (std::size_t k = 0; k < world.size(); ++k) byClass[costClassOf(world[k], surveyed[k].sort)].push_back(k);

    std::mt19937 random(seed);
    std::vector<Sampled> sample;
    for (int c = 0; c < costClassCount; ++c) {
        std::vector<std::size_t> tiles = byClass[c];
        std::shuffle(tiles.begin(), tiles.end(), random);
        for (int k = 0; k < perClass && k < static_cast<int>(tiles.size()); ++k) {
            sample.push_back({world[tiles[k]], c, surveyed[tiles[k]]});
        }
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) {
        threads.emplace_back([&] {
            for (std::size_t k; (k = next.fetch_add(1)) < sample.size();) {
                Sampled& s = sample[k];
                ShoreGrid grid;
                std::string why;
                const auto start = std::chrono::steady_clock::now();
                s.ok = computeShoreGrid(gmt, s.tile, work.path(), children, grid, why);
                s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                s.uniform = s.ok && uniformCode(codesOfShores(grid)).has_value();
                if (!s.ok) std::fprintf(stderr, "%s: %s\n", tileNameOf(s.tile).c_str(), why.c_str());
            }
        });
    }
    for (std::thread& t : threads) t.join();

    std::printf("survey of %zu tiles: %.1f s\n\n", world.size(), surveySeconds);
    std::printf("%-9s %7s %7s %9s %9s %9s %9s\n", "class", "tiles", "sample", "mean s", "max s", "uniform", "core h");
    double coreSeconds = 0.0, dearest = 0.0, plainBytes = 0.0, sharedBytes = 0.0;
    for (int c = 0; c < costClassCount; ++c) {
        int n = 0, uniform = 0;
        double sum = 0.0, most = 0.0;
        for (const Sampled& s : sample) {
            if (s.costClass != c || !s.ok) continue;
            ++n;
            sum += s.seconds;
            most = std::max(most, s.seconds);
            uniform += s.uniform;
        }
        const double count = static_cast<double>(byClass[c].size());
        const double mean = n ? sum / n : 0.0;
        const double uniformShare = n ? double(uniform) / n : 0.0;
        const double bytes = double(tileFileBytes(c < 3 ? TileKind::threeSecond : TileKind::sixSecond));
        coreSeconds += count * mean;
        dearest = std::max(dearest, most);
        plainBytes += count * bytes;
        sharedBytes += count * (1 - uniformShare) * bytes;
        std::printf("%-9s %7.0f %7d %9.2f %9.2f %8.0f%% %9.2f\n", std::string(costClassName(c)).c_str(), count, n, mean,
                    most, 100 * uniformShare, count * mean / 3600);
    }
    sharedBytes += 6 * double(tileFileBytes(TileKind::threeSecond));  // the shared files themselves, at most

    // Mixed tiles: seconds against the survey's shoreline pairs, fitted as
    // a + b * pairs by least squares, and how well the builder's expected
    // times rank and sum them.
    std::printf("\n%-9s %9s %12s %12s %14s\n", "class", "a (s)", "b (s/pair)", "sum/expected", "mean pairs");
    for (const int c : {2, 5}) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, expected = 0;
        for (const Sampled& s : sample) {
            if (s.costClass != c || !s.ok) continue;
            const double x = s.surveyed.shoreline, y = s.seconds;
            n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
            expected += double(expectedMilliseconds(s.tile, s.surveyed)) / 1000;
        }
        if (n < 2) continue;
        const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double a = (sy - b * sx) / n;
        std::printf("%-9s %9.3f %12.4f %12.2f %14.1f\n", std::string(costClassName(c)).c_str(), a, b, sy / expected,
                    sx / n);
    }
    std::printf("\nprojected: %.2f core-hours of GMT\n", coreSeconds / 3600);
    for (const int j : {4, 16}) {
        std::printf("  wall time at %2d jobs: %s\n", j, hours(std::max(coreSeconds / j, dearest)).c_str());
    }
    std::printf("disk: %.1f GB as plain files, %.1f GB with uniform tiles shared\n", plainBytes / 1e9,
                sharedBytes / 1e9);
    return 0;
}
