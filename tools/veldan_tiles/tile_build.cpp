#include "veldan_tiles/tile_build.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "files/outside_file.h"
#include "veldan_tiles/gdal_module.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_cost.h"
#include "veldan_tiles/tile_store.h"

namespace veldan {

namespace {

using Clock = std::chrono::steady_clock;

std::string minutesAndSeconds(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

struct PendingTile {
    TileCorner corner;
    int costClass = 0;
    double expected = 1.0;  // seconds, before anything is measured
};

struct RunningTile {
    int costClass;
    double expected;
    double elapsed;
};

// The time left from what the tiles still to do are expected to cost: each
// tile's own expectation, scaled by how the tiles of its class measured so
// far compare with theirs (and, for a class not yet measured, by how all
// measured tiles compare).
class CostModel {
public:
    void add(const PendingTile& t) {
        remaining_[t.costClass] += t.expected;
        ++left_;
    }
    void finished(const PendingTile& t) {
        remaining_[t.costClass] -= t.expected;
        --left_;
    }
    void measured(const PendingTile& t, double seconds) {
        seconds_[t.costClass] += seconds;
        expectedOfMeasured_[t.costClass] += t.expected;
        ++count_[t.costClass];
    }
    bool anyMeasured() const {
        return std::any_of(count_.begin(), count_.end(), [](int n) { return n > 0; });
    }

    // Seconds until the build ends on `jobs` cores. A running tile counts
    // with what it has taken so far where that is more than expected: the
    // tiles that finish first are the cheap ones, and a scale from those
    // alone would promise too little while the dear ones still run.
    double secondsLeft(const std::vector<RunningTile>& running, int jobs) const {
        std::array<double, costClassCount> scale{};
        std::array<double, costClassCount> runningExpected{};
        for (int c = 0; c < costClassCount; ++c) {
            const double base = baseScale(c);
            double taken = seconds_[c], expected = expectedOfMeasured_[c];
            for (const RunningTile& r : running) {
                if (r.costClass != c) continue;
                taken += std::max(r.elapsed, r.expected * base);
                expected += r.expected;
                runningExpected[c] += r.expected;
            }
            scale[c] = expected > 0 ? taken / expected : base;
        }
        double work = 0.0, longest = 0.0;
        for (int c = 0; c < costClassCount; ++c) work += std::max(remaining_[c] - runningExpected[c], 0.0) * scale[c];
        for (const RunningTile& r : running) {
            const double rest = std::max(r.expected * scale[r.costClass] - r.elapsed, 0.0);
            work += rest;
            longest = std::max(longest, rest);
        }
        // Fewer tiles than jobs at the end: no more cores than tiles, and
        // never less than the longest running tile still needs.
        const int parallel = std::max(1, std::min(jobs, left_));
        return std::max(work / parallel, longest);
    }

private:
    double baseScale(int c) const {
        double taken = 0.0, expected = 0.0;
        for (int k = 0; k < costClassCount; ++k) taken += seconds_[k], expected += expectedOfMeasured_[k];
        const double overall = expected > 0 ? taken / expected : 1.0;
        if (count_[c] >= 2) return seconds_[c] / expectedOfMeasured_[c];
        // One measurement counts as much as all the others.
        return count_[c] == 1 ? (overall + seconds_[c] / expectedOfMeasured_[c]) / 2 : overall;
    }

    std::array<double, costClassCount> seconds_{};
    std::array<double, costClassCount> expectedOfMeasured_{};
    std::array<int, costClassCount> count_{};
    std::array<double, costClassCount> remaining_{};  // expected seconds of the tiles not finished
    int left_ = 0;
};

// What the jobs share: the next tile to take, the tiles left to another
// build for now, the counts, the errors.
struct BuildQueue {
    BuildQueue(const std::vector<PendingTile>& t, const std::vector<PendingTile>& s, int jobs,
               const std::filesystem::path& drive)
        : tiles(t), spare(s), started(static_cast<std::size_t>(jobs)), shared(drive) {}
    const std::vector<PendingTile>& tiles;
    const std::vector<PendingTile>& spare;  // other shards' tiles, dearest first
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> nextSpare{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PendingTile> deferred;
    std::vector<std::optional<std::pair<PendingTile, Clock::time_point>>> started;  // per job: its tile, its start
    TileBuildResult result;
    CostModel costs;
    SharedTiles shared;
    int running = 0;
    int ownRunning = 0;  // jobs building a tile of this run's own
    // GMT is probed once a build, and only when one of its runs has failed.
    std::mutex probeMutex;
    bool probed = false;
    std::atomic<bool> gmtUnusable{false};
};

enum class Outcome { built, linked, skipped, failed, refused, deferred, stopped, unusable };

// Whether GMT can make tiles at all, asked after a run of it failed: a tile
// that fails with a working GMT fails alone, but a GMT that cannot read its
// shorelines fails every tile, and says so once.
bool gmtWorks(const TileBuildRequest& request, ChildProcesses& children, BuildQueue& queue) {
    std::lock_guard lock(queue.probeMutex);
    if (!queue.probed) {
        std::string why;
        queue.probed = true;
        if (!probeGmt(request.gmt, request.workDir, children, why) && !children.stopping()) {
            std::lock_guard resultLock(queue.mutex);
            queue.result.gmtUnusable = why;
            queue.gmtUnusable = true;
        }
    }
    return !queue.gmtUnusable;
}

// The rasters that reach the tile; null when none does. Layers were
// prepared by the GDAL module, so it is loaded.
const RasterLayers* layersFor(const TileBuildRequest& request, const TileCorner& tile) {
    if (!request.layers || request.layers->empty()) return nullptr;
    std::string unused;
    const TilesGdal* gdal = tilesGdal(unused);
    return gdal && gdal->reach(*request.layers, tile) ? request.layers : nullptr;
}

// Whether the tile is left as it is. Every tile the rasters reach is built
// anew, complete or not, so that a drive of plain tiles takes them at all;
// a source alone says nothing of the tiles it does not reach.
bool leftAsItIs(const TileBuildRequest& request, const TileCorner& tile, const std::filesystem::path& path) {
    if (layersFor(request, tile)) return false;
    if (request.layers && request.layers->source) return true;
    return tileComplete(path, tileKindFor(tile.southEdge));
}

Outcome buildClaimedTile(const TileBuildRequest& request, ChildProcesses& children, const TileCorner& tile,
                         const std::filesystem::path& path, BuildQueue& queue, std::string& error) {
    const TileKind kind = tileKindFor(tile.southEdge);
    const RasterLayers* layers = layersFor(request, tile);
    ShoreGrid grid;
    CodeGrid codes;
    if (!layers || !layers->source) {
        if (!computeShoreGrid(request.gmt, tile, request.workDir, children, grid, error)) {
            return children.stopping() || gmtWorks(request, children, queue) ? Outcome::failed : Outcome::unusable;
        }
        codes = codesOfShores(grid);
    }
    if (layers && !tilesGdal(error)->apply(*layers, tile, codes, error)) return Outcome::failed;
    // Known from the grid before anything is written: a uniform tile is
    // one of the shared files, linked under the tile's own name.
    if (request.shareUniform) {
        if (const std::optional<LandCoverClass> code = uniformCode(codes)) {
            switch (queue.shared.place(path, kind, *code, error)) {
                case SharedTiles::Placed::linked:
                    return Outcome::linked;
                case SharedTiles::Placed::copied:
                    return Outcome::built;
                case SharedTiles::Placed::failed:
                    return Outcome::failed;
                case SharedTiles::Placed::refused:
                    return Outcome::refused;
            }
        }
    }
    return writeTileFile(path, assembleTile(kind, codes), error) ? Outcome::built : Outcome::failed;
}

// How a job takes a tile: its own, first pass (a tile another build holds is
// deferred), its own again at the end (waited for), or another shard's (a
// held one is left to its holder).
enum class Take { own, waited, spare };

Outcome buildOneTile(const TileBuildRequest& request, ChildProcesses& children, const PendingTile& pending, Take take,
                     std::size_t job, BuildQueue& queue, std::string& error) {
    const TileCorner& tile = pending.corner;
    const std::filesystem::path path = request.drive / tileRelativePath(tile);
    TileClaim claim;
    for (;;) {
        const TileClaim::State state = claim.acquire(path, error);
        if (state == TileClaim::State::held) break;
        if (state == TileClaim::State::failed) return Outcome::failed;
        if (take != Take::waited) return Outcome::deferred;
        if (children.stopping()) return Outcome::stopped;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    claim.removeLeftovers();
    if (const std::string why = refusedTarget(path.string()); !why.empty()) {
        error = "cannot write " + path.string() + ": " + why;
        return Outcome::refused;
    }
    // Complete already, or finished meanwhile by another build on the drive.
    const bool rebuilt = layersFor(request, tile) || (request.layers && request.layers->source);
    if ((take == Take::spare || !rebuilt) && tileComplete(path, tileKindFor(tile.southEdge))) {
        return Outcome::skipped;
    }
    // The time left is told of this run's own tiles.
    if (take != Take::spare) {
        std::lock_guard lock(queue.mutex);
        queue.started[job] = std::pair{pending, Clock::now()};
    }
    const Clock::time_point start = Clock::now();
    const Outcome outcome = buildClaimedTile(request, children, tile, path, queue, error);
    std::lock_guard lock(queue.mutex);
    queue.started[job].reset();
    if (outcome != Outcome::failed && outcome != Outcome::unusable && take != Take::spare) {
        queue.costs.measured(pending, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return outcome;
}

// Whether the folder a file at path goes into, or the nearest one of its
// parents that exists, takes no new names: a read-only filesystem or one
// without the right to write is a file that cannot be written, not a tile
// that failed to build.
bool folderRefusesWrites(const std::filesystem::path& path) {
    std::error_code ignored;
    for (std::filesystem::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (!std::filesystem::exists(folder, ignored)) {
            if (folder == folder.parent_path()) break;
            continue;
        }
        return ::access(folder.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM);
    }
    return false;
}

void count(BuildQueue& queue, const PendingTile& pending, Outcome outcome, const std::string& error) {
    TileBuildProgress& p = queue.result.progress;
    ++p.done;
    queue.costs.finished(pending);
    switch (outcome) {
        case Outcome::linked:
            ++p.linked;
            p.bytesSaved += tileFileBytes(tileKindFor(pending.corner.southEdge));
            [[fallthrough]];
        case Outcome::built:
            ++p.built;
            break;
        case Outcome::skipped:
            ++p.skipped;
            break;
        case Outcome::refused:
            ++queue.result.refused;
            [[fallthrough]];
        default:
            ++p.failed;
            queue.result.errors.push_back(tileNameOf(pending.corner) + ": " + error);
    }
}

// The next spare tile, once no job of this run builds one of its own: a
// shard helps the others only when its own part is done, so that one whose
// jobs both hold a dear tile of its own does not also take the cheap ones
// of a shard that has only those. Past the end when there is none.
std::size_t nextSpare(BuildQueue& queue, ChildProcesses& children) {
    if (queue.spare.empty()) return 0;
    std::unique_lock lock(queue.mutex);
    while (queue.ownRunning > 0 && !children.stopping()) {
        queue.changed.wait_for(lock, std::chrono::milliseconds(200));
    }
    lock.unlock();
    return children.stopping() ? queue.spare.size() : queue.nextSpare.fetch_add(1);
}

void runJob(const TileBuildRequest& request, ChildProcesses& children, std::size_t job, BuildQueue& queue) {
    for (;;) {
        if (children.stopping() || queue.gmtUnusable) break;
        PendingTile pending;
        Take take = Take::own;
        if (const std::size_t k = queue.next.fetch_add(1); k < queue.tiles.size()) {
            pending = queue.tiles[k];
        } else if (const std::size_t s = nextSpare(queue, children); s < queue.spare.size()) {
            pending = queue.spare[s];
            take = Take::spare;
        } else {
            std::lock_guard lock(queue.mutex);
            if (queue.deferred.empty()) break;
            pending = queue.deferred.front();
            queue.deferred.pop_front();
            take = Take::waited;
        }
        if (take != Take::spare) {
            std::lock_guard lock(queue.mutex);
            ++queue.ownRunning;
        }
        std::string error;
        Outcome outcome = buildOneTile(request, children, pending, take, job, queue, error);
        if (outcome == Outcome::failed && !children.stopping() &&
            folderRefusesWrites(request.drive / tileRelativePath(pending.corner))) {
            outcome = Outcome::refused;
        }
        {
            std::lock_guard lock(queue.mutex);
            if (take != Take::spare) --queue.ownRunning;
            if (take == Take::spare) {
                // Held, complete, failed or refused: its own shard sees to it.
                if (outcome == Outcome::built || outcome == Outcome::linked) ++queue.result.progress.helped;
            } else if (outcome == Outcome::deferred) {
                queue.deferred.push_back(pending);
            } else if (outcome != Outcome::stopped && outcome != Outcome::unusable &&
                       !(outcome == Outcome::failed && (children.stopping() || queue.gmtUnusable))) {
                count(queue, pending, outcome, error);  // a tile ended by the stop has not failed
            }
        }
        queue.changed.notify_all();
    }
    std::lock_guard lock(queue.mutex);
    --queue.running;
    queue.changed.notify_all();
}

}  // namespace

TileBuildResult buildTiles(const TileBuildRequest& request, ChildProcesses& children,
                           const std::function<bool(const TileBuildProgress&)>& tick) {
    const std::vector<TileCorner> tiles = request.tiles.empty() ? tilesIn(request.region) : request.tiles;
    const bool classesKnown = request.costClasses.size() == tiles.size();
    const bool costsKnown = classesKnown && request.expectedMilliseconds.size() == tiles.size();

    // Complete tiles are counted at once, so that a resumed build's estimate
    // covers only what is left; the rest go dearest first, so the last
    // minutes are not one long tile on one core.
    std::vector<PendingTile> pending;
    int complete = 0;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        if (leftAsItIs(request, tiles[k], request.drive / tileRelativePath(tiles[k]))) {
            ++complete;
            continue;
        }
        PendingTile p{tiles[k], classesKnown ? request.costClasses[k] : costClassOf(tiles[k], TileSort::mixed)};
        p.costClass = std::clamp(p.costClass, 0, costClassCount - 1);
        p.expected = double(costsKnown ? request.expectedMilliseconds[k] : typicalMilliseconds(p.costClass)) / 1000;
        p.expected = std::max(p.expected, 0.001);
        pending.push_back(p);
    }
    const auto dearestFirst = [](const PendingTile& a, const PendingTile& b) { return a.expected > b.expected; };
    std::stable_sort(pending.begin(), pending.end(), dearestFirst);
    // Only what is missing now; what goes missing later is its shard's.
    std::vector<PendingTile> spare;
    const bool spareCostsKnown = request.spareExpectedMilliseconds.size() == request.spareTiles.size();
    for (std::size_t k = 0; k < request.spareTiles.size(); ++k) {
        const TileCorner& t = request.spareTiles[k];
        if (tileComplete(request.drive / tileRelativePath(t), tileKindFor(t.southEdge))) continue;
        PendingTile p{t, costClassOf(t, TileSort::mixed)};
        p.expected = spareCostsKnown ? double(request.spareExpectedMilliseconds[k]) / 1000 : 1.0;
        spare.push_back(p);
    }
    std::stable_sort(spare.begin(), spare.end(), dearestFirst);

    const int jobs = std::max(1, std::min<int>(request.jobs, static_cast<int>(std::max(pending.size(), spare.size()))));
    BuildQueue queue(pending, spare, jobs, request.drive);
    TileBuildProgress& progress = queue.result.progress;
    progress.total = static_cast<int>(tiles.size());
    progress.done = progress.skipped = complete;
    for (const PendingTile& p : pending) queue.costs.add(p);
    queue.running = jobs;

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs && !(pending.empty() && spare.empty()); ++j) {
        threads.emplace_back([&, j] { runJob(request, children, static_cast<std::size_t>(j), queue); });
    }
    if (threads.empty()) queue.running = 0;

    std::unique_lock lock(queue.mutex);
    for (;;) {
        const bool finished = queue.running == 0;
        TileBuildProgress& p = queue.result.progress;
        const Clock::time_point now = Clock::now();
        p.elapsedSeconds = std::chrono::duration<double>(now - start).count();
        if (queue.costs.anyMeasured()) {
            std::vector<RunningTile> running;
            for (const auto& s : queue.started) {
                if (s) {
                    running.push_back({s->first.costClass, s->first.expected,
                                       std::chrono::duration<double>(now - s->second).count()});
                }
            }
            p.secondsLeft = queue.costs.secondsLeft(running, jobs);
        } else {
            p.secondsLeft = -1.0;
        }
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
    queue.result.copiedBecause = queue.shared.fallbackReason();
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
