// veldan-tiles: builds the viewer's tile files for a box of whole-degree
// tiles from the GSHHG shorelines through GMT.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/stop_signals.h"
#include "host/usable_cpus.h"
#include "landcover/tile_format.h"
#include "veldan_tiles/gdal_module.h"
#include "veldan_tiles/gmt_landmask.h"
#include "veldan_tiles/raster_layers.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_build.h"
#include "veldan_tiles/tile_cost.h"
#include "veldan_tiles/tile_export.h"
#include "veldan_tiles/tile_store.h"
#include "veldan_tiles/tiles_arguments.h"

namespace {

constexpr int exitFailedTiles = 1;
constexpr int exitBadArguments = 2;
constexpr int exitCannotWrite = 3;
constexpr int exitStopped = veldan::stoppedStatus;

int fail(const std::string& message, bool withUsage) {
    std::fprintf(stderr, "veldan-tiles: %s\n", message.c_str());
    if (withUsage) std::fprintf(stderr, "%s\n", veldan::tilesUsage);
    return exitBadArguments;
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE are taken by a thread of
// their own, so that a stop reaches the build wherever it is: GMT children
// are ended and GDAL's reads stopped (one waiting on a pipe is woken), and
// the build tidies up instead of dying half way. What has not ended a
// second after the signal is ended then, with the same exit status, its
// temporaries and claims removed. Made before any other thread, so that
// every thread inherits the blocked signals.
veldan::StopSignals::Actions stopActions(veldan::ChildProcesses& children) {
    using namespace std::chrono_literals;
    return {.begin =
                [&children] {
                    children.stopAll();
                    veldan::stopTilesGdalReads();
                },
            .nudge = veldan::wakeTilesGdalReads,
            .grace = 900ms,
            .message = "veldan-tiles: stopped"};
}

int stoppedBefore(int built) {
    std::fprintf(stderr, "veldan-tiles: stopped; %d tiles built, run again to build the rest\n", built);
    return exitStopped;
}

// The tiles this run takes, and what each is expected to cost. The survey
// runs GMT once on the high-resolution shorelines; a shard needs it to cut
// the region as every other shard does, a whole build only for its order
// and estimate, which do not matter while every tile left has a job of its
// own: then it is left out, and the build runs GMT once a tile.
struct Plan {
    std::vector<veldan::TileCorner> tiles;
    std::vector<int> costClasses;  // empty when the survey failed
    std::vector<std::int64_t> expectedMilliseconds;
    std::int64_t totalMilliseconds = 0;
    // The other shards' tiles, taken once this one's are done. Not with
    // rasters: their tiles are rebuilt complete or not.
    std::vector<veldan::TileCorner> spareTiles;
    std::vector<std::int64_t> spareExpectedMilliseconds;
};

bool planTiles(const veldan::TilesArguments& arguments, const std::filesystem::path& gmt,
               const std::filesystem::path& workDir, veldan::ChildProcesses& children, Plan& plan, std::string& error) {
    const std::vector<veldan::TileCorner> all = veldan::tilesIn(arguments.region);
    std::vector<veldan::SurveyedTile> surveyed;
    std::string why;
    if (gmt.empty()) {
        // A source raster instead of the shorelines: no GMT, and tiles that
        // cost alike.
        for (const std::size_t k : veldan::tilesOfShard(std::vector<std::int64_t>(all.size(), 1), arguments.shard)) {
            plan.tiles.push_back(all[k]);
        }
        return true;
    }
    if (arguments.shard.count == 1) {
        // Overlays have the tiles they reach built anew, complete or not.
        int left = 0;
        for (const veldan::TileCorner& tile : all) {
            left +=
                !arguments.overlays.empty() || !veldan::tileComplete(arguments.drive / veldan::tileRelativePath(tile),
                                                                     veldan::tileKindFor(tile.southEdge));
        }
        if (left <= arguments.jobs) {
            plan.tiles = all;
            return true;
        }
    }
    if (!veldan::surveyTiles(gmt, all, workDir, children, surveyed, why)) {
        // A GMT that cannot work at all is told as such, not as a survey
        // that failed.
        if (!children.stopping() && !veldan::probeGmt(gmt, workDir, children, error)) return false;
        if (arguments.shard.count > 1) {
            error = "--shard needs GMT's high-resolution shorelines to cut the region" +
                    (why.empty() ? std::string() : ": " + why);
            return false;
        }
        plan.tiles = all;
        return true;
    }
    std::vector<std::int64_t> costs;
    for (std::size_t k = 0; k < all.size(); ++k) costs.push_back(veldan::expectedMilliseconds(all[k], surveyed[k]));
    std::vector<bool> mine(all.size(), false);
    for (const std::size_t k : veldan::tilesOfShard(costs, arguments.shard)) {
        mine[k] = true;
        plan.tiles.push_back(all[k]);
        plan.costClasses.push_back(veldan::costClassOf(all[k], surveyed[k].sort));
        plan.expectedMilliseconds.push_back(costs[k]);
        plan.totalMilliseconds += costs[k];
    }
    if (arguments.shard.count > 1 && !arguments.source && arguments.overlays.empty()) {
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (mine[k]) continue;
            plan.spareTiles.push_back(all[k]);
            plan.spareExpectedMilliseconds.push_back(costs[k]);
        }
    }
    return true;
}

// Every shared file of the drive read against its name's content: a size
// check calls its tiles complete however damaged it is, and its damage is
// theirs. With repair, a damaged one is rebuilt and its tiles linked to the
// fresh file. The number left damaged.
int checkSharedFiles(const std::filesystem::path& drive, bool repair) {
    veldan::SharedTiles shared(drive);
    int left = 0;
    for (const veldan::SharedTiles::Damaged& damaged : shared.findDamaged()) {
        const char* name = damaged.path.c_str();
        std::string error;
        if (!repair) {
            std::fprintf(stderr, "veldan-tiles: the shared file %s is damaged; %zu tiles are linked to it\n", name,
                         damaged.tiles.size());
            ++left;
        } else if (shared.repair(damaged, error)) {
            std::fprintf(stderr, "veldan-tiles: the shared file %s was damaged; rebuilt, and its %zu tiles relinked\n",
                         name, damaged.tiles.size());
        } else {
            std::fprintf(stderr, "veldan-tiles: the shared file %s is damaged and cannot be rebuilt: %s\n", name,
                         error.c_str());
            ++left;
        }
    }
    return left;
}

// Without a shard it costs one look at each file and no GMT, so a script
// can ask it every time.
int checkTiles(const veldan::TilesArguments& arguments, veldan::ChildProcesses& children) {
    Plan plan;
    std::string error;
    if (arguments.shard.count > 1) {
        const veldan::WorkDirectory work;
        if (!planTiles(arguments, veldan::findGmt(), work.path(), children, plan, error)) return fail(error, false);
    } else {
        plan.tiles = veldan::tilesIn(arguments.region);
    }
    std::size_t complete = 0;
    for (const veldan::TileCorner& tile : plan.tiles) {
        complete +=
            veldan::tileComplete(arguments.drive / veldan::tileRelativePath(tile), veldan::tileKindFor(tile.southEdge));
    }
    const int damaged = checkSharedFiles(arguments.drive, false);
    if (complete == plan.tiles.size()) return damaged > 0 ? exitFailedTiles : 0;
    std::fprintf(stderr, "veldan-tiles: %zu of %zu tiles complete in %s/veldan\n", complete, plan.tiles.size(),
                 arguments.drive.c_str());
    return exitFailedTiles;
}

int exportGeoTiff(const veldan::TilesArguments& arguments, const veldan::StopSignals& watcher) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    // A stop is taken between strips and steps of the copy, so that the
    // temporaries go and the file stays as it was.
    veldan::ExportResult result;
    std::string error;
    const veldan::TilesGdal* gdal = veldan::tilesGdal(error);
    if (!gdal) return fail(error, false);
    const auto start = std::chrono::steady_clock::now();
    int lastTenth = -1;
    bool stopped = false;
    const bool ok = gdal->exportBox(
        arguments.region, arguments.drive, arguments.exportFile,
        [&](const veldan::GeoTiffProgress& p) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string line = "veldan-tiles: exporting, " + veldan::exportProgressText(p, elapsed);
            if (terminal) {
                std::fprintf(stderr, "\r\033[K%s", line.c_str());
            } else if (const int tenth = p.layoutPercent < 0 ? (p.strips ? 5 * p.stripsDone / p.strips : 5)
                                                             : 5 + p.layoutPercent / 20;
                       tenth != lastTenth) {
                // A log gets a line every tenth of the way, not one per tick.
                std::fprintf(stderr, "%s\n", line.c_str());
                lastTenth = tenth;
            }
            stopped = stopped || watcher.stopped();
            return !stopped;
        },
        result, error, 0);
    if (terminal) std::fprintf(stderr, "\n");
    if (stopped) {
        std::fprintf(stderr, "veldan-tiles: stopped; %s is as it was\n", arguments.exportFile.c_str());
        return exitStopped;
    }
    if (!ok) {
        std::fprintf(stderr, "veldan-tiles: %s\n", error.c_str());
        return result.tilesFound == 0 ? exitBadArguments : exitCannotWrite;
    }
    if (result.tilesMissing > 0) {
        std::fprintf(stderr, "veldan-tiles: %d tiles of the box are missing; they are nodata in %s\n",
                     result.tilesMissing, arguments.exportFile.c_str());
    }
    std::fprintf(stderr, "veldan-tiles: %d tiles written to %s\n", result.tilesFound, arguments.exportFile.c_str());
    return 0;
}

std::string megabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto parsed = veldan::parseTilesArguments(args, veldan::usableCpus(), error);
    if (!parsed) return fail(error, true);
    if (parsed->request == veldan::CommandLine::Outcome::help) {
        return veldan::printToStandardOutput(veldan::helpText(veldan::tilesCommandLine()), "veldan-tiles")
                   ? 0
                   : exitCannotWrite;
    }
    if (parsed->request == veldan::CommandLine::Outcome::version) {
        return veldan::printToStandardOutput(veldan::versionText(veldan::tilesCommandLine()), "veldan-tiles")
                   ? 0
                   : exitCannotWrite;
    }
    veldan::ChildProcesses children;
    const veldan::StopSignals watcher(stopActions(children));
    if (parsed->checkOnly) return checkTiles(*parsed, children);
    if (!parsed->exportFile.empty()) return exportGeoTiff(*parsed, watcher);

    // Every raster and class map is checked before the first tile is
    // touched, so that a bad one leaves the drive as it was. GDAL is loaded
    // for them alone.
    veldan::RasterLayers layers;
    layers.windowLimitBytes = parsed->windowLimitBytes;
    if (parsed->source || !parsed->overlays.empty()) {
        const veldan::TilesGdal* gdal = veldan::tilesGdal(error);
        if (!gdal) return fail(error, false);
        if (!gdal->prepare(parsed->source, parsed->overlays, parsed->region, layers, error, parsed->windowLimitBytes))
            return watcher.stopped() ? stoppedBefore(0) : fail(error, false);
    }

    const int damaged = checkSharedFiles(parsed->drive, true);
    veldan::WorkDirectory::removeAbandoned();
    veldan::WorkDirectory work;
    const std::filesystem::path gmt = layers.source ? std::filesystem::path() : veldan::findGmt();
    if (!layers.source && !veldan::gmtAtHand(gmt, work.path(), error))
        return watcher.stopped() ? stoppedBefore(0) : fail(error, false);
    Plan plan;
    if (!planTiles(*parsed, gmt, work.path(), children, plan, error))
        return watcher.stopped() ? stoppedBefore(0) : fail(error, false);

    // A surplus task of a job array with more parts than tiles.
    if (parsed->shard.count > 1 && plan.tiles.empty()) {
        std::fprintf(stderr, "veldan-tiles: shard %d/%d of %zu tiles: nothing to build\n", parsed->shard.index,
                     parsed->shard.count, veldan::tilesIn(parsed->region).size());
        return 0;
    }

    const veldan::TileBuildRequest request{.region = parsed->region,
                                           .drive = parsed->drive,
                                           .jobs = parsed->jobs,
                                           .gmt = gmt,
                                           .workDir = work.path(),
                                           .layers = &layers,
                                           .tiles = plan.tiles,
                                           .costClasses = plan.costClasses,
                                           .expectedMilliseconds = plan.expectedMilliseconds,
                                           .spareTiles = plan.spareTiles,
                                           .spareExpectedMilliseconds = plan.spareExpectedMilliseconds};
    const bool terminal = isatty(STDERR_FILENO) != 0;
    if (parsed->shard.count > 1) {
        std::fprintf(stderr, "veldan-tiles: shard %d/%d: %zu of %zu tiles, about %.3g core-hours\n",
                     parsed->shard.index, parsed->shard.count, plan.tiles.size(),
                     veldan::tilesIn(parsed->region).size(), double(plan.totalMilliseconds) / 3.6e6);
    }
    // What the run may take, before it takes it: a typo in --region shows here, not on a full disk.
    std::int64_t diskBytes = 0;
    for (const veldan::TileCorner& t : plan.tiles) diskBytes += veldan::tileFileBytes(veldan::tileKindFor(t.southEdge));
    std::fprintf(stderr, "veldan-tiles: %zu tiles into %s/veldan, at most %.1f MB of disk, %d jobs\n",
                 plan.tiles.size(), parsed->drive.c_str(), static_cast<double>(diskBytes) / 1e6, parsed->jobs);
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
            return !watcher.stopped();
        });
    if (terminal) std::fprintf(stderr, "\n");
    if (!result.gmtUnusable.empty()) return fail(result.gmtUnusable, false);

    for (const std::string& e : result.errors) std::fprintf(stderr, "veldan-tiles: %s\n", e.c_str());
    if (!result.copiedBecause.empty()) {
        std::fprintf(stderr, "veldan-tiles: %s: uniform tiles were written as plain copies\n",
                     result.copiedBecause.c_str());
    }
    const veldan::TileBuildProgress& p = result.progress;
    if (result.stopped || watcher.stopped()) return stoppedBefore(p.built);
    std::fprintf(stderr, "veldan-tiles: %d built, %d complete already, %d failed in %.1f s", p.built, p.skipped,
                 p.failed, p.elapsedSeconds);
    if (p.built > 0) std::fprintf(stderr, " (%.2f s per tile)", p.elapsedSeconds / p.built);
    std::fprintf(stderr, "\n");
    if (p.helped > 0) {
        std::fprintf(stderr, "veldan-tiles: and %d tiles of other shards, whose own had not started them\n", p.helped);
    }
    if (p.linked > 0) {
        std::fprintf(stderr, "veldan-tiles: %d uniform tiles linked to the drive's shared files, %s of disk saved\n",
                     p.linked, megabytes(p.bytesSaved).c_str());
    }
    if (result.refused > 0) return exitCannotWrite;
    return p.failed > 0 || damaged > 0 ? exitFailedTiles : 0;
}
