#include "veldan_tiles/tile_build.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "veldan_tiles/tile_assembly.h"

namespace veldan {

namespace {

using Clock = std::chrono::steady_clock;

std::string minutesAndSeconds(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// What the jobs share: the next tile to take, the counts, the errors.
struct BuildQueue {
    explicit BuildQueue(const std::vector<TileCorner>& t) : tiles(t) {}
    const std::vector<TileCorner>& tiles;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    TileBuildResult result;
    int running = 0;
};

void buildOneTile(const TileBuildRequest& request, ChildProcesses& children, const TileCorner& tile,
                  BuildQueue& queue) {
    const TileKind kind = tileKindFor(tile.southEdge);
    const std::filesystem::path path = request.drive / tileRelativePath(tile);
    bool skipped = false;
    bool ok = true;
    std::string error;
    const RasterLayers* layers = request.layers && !request.layers->empty() && rasterLayersReach(*request.layers, tile)
                                     ? request.layers
                                     : nullptr;
    if (!layers && request.layers && request.layers->source) {
        skipped = true;  // the source alone says nothing here: the tile stays as it is
    } else if (!layers && tileComplete(path, kind)) {
        skipped = true;
    } else if (layers) {
        ShoreGrid grid;
        CodeGrid codes;
        ok = (layers->source || computeShoreGrid(request.gmt, tile, request.workDir, children, grid, error));
        if (ok && !layers->source) codes = codesOfShores(grid);
        ok = ok && applyRasterLayers(*layers, tile, codes, error) &&
             writeTileFile(path, assembleTile(kind, codes), error);
    } else {
        ShoreGrid grid;
        ok = computeShoreGrid(request.gmt, tile, request.workDir, children, grid, error) &&
             writeTileFile(path, assembleTile(kind, grid), error);
    }
    std::lock_guard lock(queue.mutex);
    TileBuildProgress& p = queue.result.progress;
    if (!ok && children.stopping()) return;  // ended by the stop, not failed
    ++p.done;
    if (skipped) {
        ++p.skipped;
    } else if (ok) {
        ++p.built;
    } else {
        ++p.failed;
        queue.result.errors.push_back(tileNameOf(tile) + ": " + error);
    }
}

void runJob(const TileBuildRequest& request, ChildProcesses& children, BuildQueue& queue) {
    for (;;) {
        const std::size_t k = queue.next.fetch_add(1);
        if (k >= queue.tiles.size() || children.stopping()) break;
        buildOneTile(request, children, queue.tiles[k], queue);
        queue.changed.notify_all();
    }
    std::lock_guard lock(queue.mutex);
    --queue.running;
    queue.changed.notify_all();
}

}  // namespace

TileBuildResult buildTiles(const TileBuildRequest& request, ChildProcesses& children,
                           const std::function<bool(const TileBuildProgress&)>& tick) {
    const std::vector<TileCorner> tiles = tilesIn(request.region);
    BuildQueue queue(tiles);
    queue.result.progress.total = static_cast<int>(tiles.size());
    const int jobs = std::max(1, std::min<int>(request.jobs, static_cast<int>(tiles.size())));
    queue.running = jobs;

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back([&] { runJob(request, children, queue); });

    std::unique_lock lock(queue.mutex);
    for (;;) {
        const bool finished = queue.running == 0;
        TileBuildProgress& p = queue.result.progress;
        p.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Skipped tiles cost nothing, so only built ones give the rate.
        p.secondsLeft = p.built > 0 ? (p.total - p.done) * p.elapsedSeconds / p.built : -1.0;
        const TileBuildProgress shown = p;
        lock.unlock();
        const bool goOn = tick(shown);
        if (!goOn && !children.stopping()) children.stopAll();
        lock.lock();
        if (finished) break;
        queue.changed.wait_for(lock, std::chrono::milliseconds(200));
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    queue.result.stopped = children.stopping();
    return queue.result;
}

std::string progressText(const TileBuildProgress& progress) {
    char text[160];
    std::snprintf(text, sizeof text, "%d of %d tiles, %s elapsed", progress.done, progress.total,
                  minutesAndSeconds(progress.elapsedSeconds).c_str());
    std::string line = text;
    if (progress.done < progress.total) {
        line +=
            progress.secondsLeft < 0 ? ", estimating" : ", about " + minutesAndSeconds(progress.secondsLeft) + " left";
    }
    return line;
}

}  // namespace veldan
