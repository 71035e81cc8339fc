// veldan-tile-costs: what each tile of a box costs to build, beside what
// the builder's survey sees of it, for fitting tile_cost's model. Surveys
// the box as a shard does, then runs GMT for each tile one after another
// (nothing is written to a drive) and prints one line a tile: its name,
// kind, sort, the survey's shoreline pairs, its land and lake nodes, the
// expected milliseconds and the CPU seconds GMT took (its children's user
// and system time, so other work on the machine does not count), then the
// wall seconds. Run several at once over parts of a box to go faster.
//
//   build/bench/veldan-tile-costs [--survey-only] W/E/S/N [W/E/S/N...]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "landcover/tile_format.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/tile_cost.h"
#include "veldan_tiles/tile_region.h"

namespace {

using namespace veldan;

double childSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const bool surveyOnly = argc > 1 && std::string(argv[1]) == "--survey-only";
    if (argc < 2 + surveyOnly) {
        std::fprintf(stderr, "usage: veldan-tile-costs [--survey-only] W/E/S/N [W/E/S/N...]\n");
        return 2;
    }
    WorkDirectory work;
    ChildProcesses children;
    const std::filesystem::path gmt = findGmt();
    std::string error;
    if (!probeGmt(gmt, work.path(), children, error)) {
        std::fprintf(stderr, "veldan-tile-costs: %s\n", error.c_str());
        return 2;
    }
    std::printf("tile kind sort pairs coast land lake expected_ms cpu_s wall_s\n");
    for (int a = 1 + surveyOnly; a < argc; ++a) {
        int west = 0, east = 0, south = 0, north = 0;
        if (std::sscanf(argv[a], "%d/%d/%d/%d", &west, &east, &south, &north) != 4) {
            std::fprintf(stderr, "veldan-tile-costs: not W/E/S/N of whole degrees: %s\n", argv[a]);
            return 2;
        }
        const std::vector<TileCorner> tiles =
            tilesIn(TileRegion{double(west), double(east), double(south), double(north)});
        ShoreGrid survey;
        if (!computeSurveyGrid(gmt, west, east, south, north, work.path(), children, survey, error)) {
            std::fprintf(stderr, "veldan-tile-costs: %s\n", error.c_str());
            return 2;
        }
        for (const TileCorner& tile : tiles) {
            const SurveyedTile surveyed = surveyOfTile(survey, west, north, tile);
            int land = 0, lake = 0;
            const int column = (tile.westEdge - west) * 10, row = (north - tile.southEdge - 1) * 10;
            for (int r = row; r <= row + 10; ++r) {
                for (int c = column; c <= column + 10; ++c) {
                    const int level = survey.level(r, c);
                    land += level == shoreLand || level == 3;
                    lake += level == 2 || level == 4;
                }
            }
            static const char* sorts[] = {"sea", "land", "mixed"};
            std::printf("%s %s %s %d %d %d %d %lld", tileNameOf(tile).c_str(),
                        tileKindFor(tile.southEdge) == TileKind::threeSecond ? "3s" : "6s",
                        sorts[static_cast<int>(surveyed.sort)], surveyed.shoreline, surveyed.coast, land, lake,
                        static_cast<long long>(expectedMilliseconds(tile, surveyed)));
            if (surveyOnly) {
                std::printf("\n");
                continue;
            }
            ShoreGrid grid;
            const double cpu = childSeconds();
            const auto start = std::chrono::steady_clock::now();
            if (!computeShoreGrid(gmt, tile, work.path(), children, grid, error)) {
                std::fprintf(stderr, "veldan-tile-costs: %s: %s\n", tileNameOf(tile).c_str(), error.c_str());
                return 1;
            }
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf(" %.3f %.3f\n", childSeconds() - cpu, wall);
            std::fflush(stdout);
        }
    }
    return 0;
}
