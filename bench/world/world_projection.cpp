// veldan-world-projection: what a build of the whole world costs, without
// building it. Surveys every tile of the world on GMT's low-resolution
// shorelines (sorted sea, land or mixed), builds a random sample of each
// cost class with GMT (into a scratch drive, timed one by one), and projects
// core-hours, wall time and disk use from the class counts. The share of
// uniform tiles, which decides the disk, comes from the sample with its 95 %
// interval, beside what the survey of every tile alone tells.
//
//   build/bench/veldan-world-projection [--sample N] [--jobs J] [--seed S]
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command_line.h"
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

const CommandLineProgram& projectionCommandLine() {
    static const CommandLineProgram program{
        "veldan-world-projection",
        versionNumber(),
        "Projects what building the tiles of the whole world costs: surveys every tile on GMT's\n"
        "low-resolution shorelines, builds a random sample of each cost class with GMT into a scratch\n"
        "folder (nothing is written to a drive), and prints core-hours, wall time and disk use with the\n"
        "uniform tiles' share. Takes about a minute with the default sample on 4 jobs.",
        {
            {"sample", "N", "Tiles built of each cost class, 1 to 10000 (default: 20)."},
            {"jobs", "J", "Tiles built at once, 1 to 256 (default: 4)."},
            {"seed", "S", "Seed of the random sample, 0 to 4294967295 (default: 1)."},
        },
        "  veldan-world-projection --sample 100 --jobs 8\n"
        "      a sample of 100 tiles of each class, 8 built at once",
    };
    return program;
}

bool parseNumber(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Wilson's 95 % interval of a share of k in n.
std::pair<double, double> wilson(int k, int n) {
    if (n == 0) return {0.0, 1.0};
    const double z = 1.959964, p = double(k) / n, z2n = z * z / n;
    const double centre = (p + z2n / 2) / (1 + z2n);
    const double half = z * std::sqrt(p * (1 - p) / n + z2n / (4.0 * n)) / (1 + z2n);
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

std::string hours(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f h", seconds / 3600);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLineProgram& program = projectionCommandLine();
    const CommandLine line = parseCommandLine(program, std::vector<std::string>(argv + 1, argv + argc));
    if (line.outcome == CommandLine::Outcome::help) {
        std::fputs(helpText(program).c_str(), stdout);
        return 0;
    }
    if (line.outcome == CommandLine::Outcome::version) {
        std::fputs(versionText(program).c_str(), stdout);
        return 0;
    }
    long long perClass = 20, jobs = 4, seed = 1;
    std::string bad = line.outcome == CommandLine::Outcome::error ? line.error : "";
    const std::pair<const char*, std::pair<long long*, long long>> numbers[] = {
        {"sample", {&perClass, 10000}}, {"jobs", {&jobs, 256}}, {"seed", {&seed, 4294967295LL}}};
    for (const auto& [name, target] : numbers) {
        if (!bad.empty() || !line.has(name)) continue;
        const long long low = std::string(name) == "seed" ? 0 : 1;
        if (!parseNumber(line.values.at(name), low, target.second, *target.first))
            bad = "--" + std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                  std::to_string(target.second) + ", not '" + line.values.at(name) + "'";
    }
    if (!bad.empty()) {
        std::fprintf(stderr, "veldan-world-projection: %s\n%s\n", bad.c_str(), helpHint(program).c_str());
        return 2;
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

    std::mt19937 random(static_cast<unsigned>(seed));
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
    for (long long j = 0; j < jobs; ++j) {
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
    // The survey sorts a tile sea or land when all its low-resolution nodes
    // are; it cannot see islands and lakes between them, which make a tile
    // mixed at full resolution. So it gives the uniform share from above and
    // the disk from below; the sample gives the share itself.
    std::printf("%-9s %7s %7s %9s %9s %8s %15s %9s\n", "class", "tiles", "sample", "mean s", "max s", "uniform",
                "95 % interval", "core h");
    double coreSeconds = 0.0, dearest = 0.0, plainBytes = 0.0;
    double sharedBytes = 0.0, sharedLow = 0.0, sharedHigh = 0.0, surveyBytes = 0.0;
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
        const auto [low, high] = wilson(uniform, n);
        const double bytes = double(tileFileBytes(c < 3 ? TileKind::threeSecond : TileKind::sixSecond));
        const bool surveyUniform = c % 3 != static_cast<int>(TileSort::mixed);
        coreSeconds += count * mean;
        dearest = std::max(dearest, most);
        plainBytes += count * bytes;
        sharedBytes += count * (1 - uniformShare) * bytes;
        sharedLow += count * (1 - high) * bytes;
        sharedHigh += count * (1 - low) * bytes;
        surveyBytes += surveyUniform ? 0.0 : count * bytes;
        char interval[32] = "-";
        if (n) std::snprintf(interval, sizeof interval, "%.0f-%.0f %%", 100 * low, 100 * high);
        std::printf("%-9s %7.0f %7d %9.2f %9.2f %7.0f%% %15s %9.2f\n", std::string(costClassName(c)).c_str(), count, n,
                    mean, most, 100 * uniformShare, interval, count * mean / 3600);
    }
    // The shared files themselves, at most.
    const double sharedFiles = 6 * double(tileFileBytes(TileKind::threeSecond));
    sharedBytes += sharedFiles;
    sharedLow += sharedFiles;
    sharedHigh += sharedFiles;
    surveyBytes += sharedFiles;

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
    std::printf("disk: %.1f GB as plain files; with uniform tiles shared %.1f GB from the sample\n", plainBytes / 1e9,
                sharedBytes / 1e9);
    std::printf("  (%.1f to %.1f GB from each class's 95 %% interval), at least %.1f GB by the survey of every tile\n",
                sharedLow / 1e9, sharedHigh / 1e9, surveyBytes / 1e9);
    return 0;
}
