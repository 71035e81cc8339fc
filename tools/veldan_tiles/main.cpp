// veldan-tiles: builds the viewer's tile files for a box of whole-degree
// tiles from the GSHHG shorelines through GMT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "landcover/tile_format.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/raster_layers.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_build.h"
#include "veldan_tiles/tile_export.h"
#include "veldan_tiles/tiles_arguments.h"

namespace {

constexpr int exitFailedTiles = 1;
constexpr int exitBadArguments = 2;
constexpr int exitStopped = 130;

int fail(const std::string& message, bool withUsage) {
    std::fprintf(stderr, "veldan-tiles: %s\n", message.c_str());
    if (withUsage) std::fprintf(stderr, "%s\n", veldan::tilesUsage);
    return exitBadArguments;
}

// SIGINT and SIGTERM stay pending until the progress tick takes them, so the
// build can end its GMT children and tidy up instead of dying half way.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

bool stopRequested(const sigset_t& signals) {
    const timespec now{0, 0};
    return sigtimedwait(&signals, nullptr, &now) > 0;
}

// Costs one look at each file and no GMT, so a script can ask it every time.
int checkTiles(const veldan::TilesArguments& arguments) {
    const std::vector<veldan::TileCorner> tiles = veldan::tilesIn(arguments.region);
    std::size_t complete = 0;
    for (const veldan::TileCorner& tile : tiles) {
        complete +=
            veldan::tileComplete(arguments.drive / veldan::tileRelativePath(tile), veldan::tileKindFor(tile.southEdge));
    }
    if (complete == tiles.size()) return 0;
    std::fprintf(stderr, "veldan-tiles: %zu of %zu tiles complete in %s/veldan\n", complete, tiles.size(),
                 arguments.drive.c_str());
    return exitFailedTiles;
}

int exportGeoTiff(const veldan::TilesArguments& arguments) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    veldan::ExportResult result;
    std::string error;
    const bool ok = veldan::exportTiles(
        arguments.region, arguments.drive, arguments.exportFile,
        [&](int done, int total) {
            if (terminal) std::fprintf(stderr, "\r\033[Kveldan-tiles: exporting, %d of %d strips", done, total);
        },
        result, error);
    if (terminal) std::fprintf(stderr, "\n");
    if (!ok) {
        std::fprintf(stderr, "veldan-tiles: %s\n", error.c_str());
        return result.tilesFound == 0 ? exitBadArguments : exitFailedTiles;
    }
    if (result.tilesMissing > 0) {
        std::fprintf(stderr, "veldan-tiles: %d tiles of the box are missing; they are nodata in %s\n",
                     result.tilesMissing, arguments.exportFile.c_str());
    }
    std::fprintf(stderr, "veldan-tiles: %d tiles written to %s\n", result.tilesFound, arguments.exportFile.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n", veldan::tilesUsage);
            return 0;
        }
    }
    std::string error;
    const auto parsed = veldan::parseTilesArguments(args, cores, error);
    if (!parsed) return fail(error, true);
    if (parsed->checkOnly) return checkTiles(*parsed);
    if (!parsed->exportFile.empty()) return exportGeoTiff(*parsed);

    // Every raster and class map is checked before the first tile is
    // touched, so that a bad one leaves the drive as it was.
    veldan::RasterLayers layers;
    if (!veldan::prepareRasterLayers(parsed->source, parsed->overlays, parsed->region, layers, error))
        return fail(error, false);

    veldan::WorkDirectory work;
    veldan::ChildProcesses children;
    const std::filesystem::path gmt = layers.source ? std::filesystem::path() : veldan::findGmt();
    if (!layers.source && !veldan::probeGmt(gmt, work.path(), children, error)) return fail(error, false);

    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const veldan::TileBuildRequest request{parsed->region, parsed->drive, parsed->jobs, gmt, work.path(), &layers};
    const bool terminal = isatty(STDERR_FILENO) != 0;
    std::fprintf(stderr, "veldan-tiles: %zu tiles into %s/veldan, %d jobs\n", veldan::tilesIn(parsed->region).size(),
                 parsed->drive.c_str(), parsed->jobs);
    int lastTenth = -1;
    const veldan::TileBuildResult result =
        veldan::buildTiles(request, children, [&](const veldan::TileBuildProgress& p) {
            const std::string line = veldan::progressText(p);
            if (terminal) {
                std::fprintf(stderr, "\r\033[K%s", line.c_str());
            } else if (const int tenth = p.total ? 10 * p.done / p.total : 10; tenth != lastTenth) {
                // A log gets a line every tenth of the way, not one per tick.
                std::fprintf(stderr, "%s\n", line.c_str());
                lastTenth = tenth;
            }
            return !stopRequested(signals);
        });
    if (terminal) std::fprintf(stderr, "\n");

    for (const std::string& e : result.errors) std::fprintf(stderr, "veldan-tiles: %s\n", e.c_str());
    const veldan::TileBuildProgress& p = result.progress;
    if (result.stopped) {
        std::fprintf(stderr, "veldan-tiles: stopped; %d tiles built, run again to build the rest\n", p.built);
        return exitStopped;
    }
    std::fprintf(stderr, "veldan-tiles: %d built, %d complete already, %d failed in %.1f s", p.built, p.skipped,
                 p.failed, p.elapsedSeconds);
    if (p.built > 0) std::fprintf(stderr, " (%.2f s per tile)", p.elapsedSeconds / p.built);
    std::fprintf(stderr, "\n");
    return p.failed > 0 ? exitFailedTiles : 0;
}
