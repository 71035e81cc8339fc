#include "landcover/map_reads.h"

#include <fcntl.h>  // posix_fadvise
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "files/outside_file.h"
#include "host/usable_cpus.h"
#include "landcover/helper_threads.h"
#include "landcover/lookup_rows.h"
#include "landcover/tile_mappings.h"

namespace veldan {

namespace {

// How far the read-ahead runs before the rows: two windows of 128 MB, about
// a tenth of a 3000 km map, enough to keep a disk busy, little enough for a
// small page cache.
constexpr std::int64_t readAheadWindowBytes = std::int64_t{128} << 20;
// Passed pages are given back to the page cache in spans of a tile of at
// least this many bytes, and the spans in batches of at least this many:
// each call stops every thread of the map to flush its address cache, a
// cost by the call more than by the page.
constexpr std::int64_t releaseSpanBytes = std::int64_t{64} << 10;
constexpr std::int64_t releaseBatchBytes = std::int64_t{8} << 20;
// Where spans go one call each (a kernel whose process_madvise does not
// take MADV_DONTNEED), they are larger.
constexpr std::int64_t releaseLoneSpanBytes = std::int64_t{512} << 10;

// Parts a long map's rows are sampled in, at most.
constexpr int mostRowParts = 4;

// A part whose sampling wrote no status.
constexpr std::int32_t untouched = INT32_MIN;

// --- read-ahead ---

// Whether every page of the range is in the page cache already, where the
// kernel can tell (cachestat, Linux 6.5 on): asking for a read-ahead of cached
// pages still costs the kernel a look-up a page, about a quarter of a warm
// 3000 km map's sampling. Where it cannot tell, the range counts as not cached.
bool allCached(const FileHandle& file, std::int64_t from, std::int64_t to) {
    struct Range {
        std::uint64_t offset, length;
    };
    struct Counts {
        std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    };
    constexpr long cachestatCall = 451;  // the same number on every architecture
    static std::atomic<bool> unknown{false};
    if (unknown.load(std::memory_order_relaxed) || to <= from) return false;
    const Range range{static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to - from)};
    Counts counts{};
    if (::syscall(cachestatCall, file.fd(), &range, &counts, 0) != 0) {
        if (errno == ENOSYS) unknown.store(true, std::memory_order_relaxed);
        return false;
    }
    const auto page = static_cast<std::uint64_t>(pageBytes());
    const std::uint64_t first = range.offset / page, last = (range.offset + range.length - 1) / page;
    return counts.cached >= last - first + 1;
}

// What the kernel has been asked to read ahead for the rows of a map: the
// ranges cut into windows of whole rows, each asked for with one request a
// tile, one window before the rows reach it. The map's own thread only.
class ReadAhead {
public:
    // `run` is the state of the map's own thread, which opens the tiles.
    // `sparse`: the rows read a page here and there of the ranges, one call
    // a sample. Asking for whole ranges would read far more than the rows,
    // and opening the tiles here would keep the rows waiting on this thread:
    // only the missing tiles are noted.
    ReadAhead(LookupState& run, std::vector<TileRange> ranges, bool sparse)
        : run_(run), ranges_(std::move(ranges)), sparse_(sparse) {
        std::stable_sort(ranges_.begin(), ranges_.end(),
                         [](const TileRange& x, const TileRange& y) { return x.row < y.row; });
        std::int64_t bytes = readAheadWindowBytes;
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            const bool newRow = i == 0 || ranges_[i].row != ranges_[i - 1].row;
            if (newRow && bytes >= readAheadWindowBytes) {
                starts_.push_back(i);
                bytes = 0;
            }
            bytes += ranges_[i].bytes;
        }
    }

    // The planned tiles whose names lead to no tile file, as far as the
    // windows asked for so far found them.
    const std::unordered_set<std::uint32_t>& missing() const { return missing_; }

    // The map's rows before `row` (from 1) are reached: the window moves on.
    // A read-ahead is only a hint: without the memory for it, none.
    void advance(int row) noexcept {
        try {
            advanceWindows(row);
        } catch (const std::bad_alloc&) {
            asked_ = starts_.size();
        }
    }

private:
    void advanceWindows(int row) {
        // The window that holds `row` and the one after it.
        std::size_t reached = 0;
        while (reached + 1 < starts_.size() && ranges_[starts_[reached + 1]].row <= row) ++reached;
        const std::size_t until = std::min(reached + 2, starts_.size());
        // The windows whose rows the helpers have all taken already would be
        // asked for after their reads: only their missing tiles are noted.
        for (; asked_ < until; ++asked_) ask(asked_, sparse_ || asked_ < reached);
        // The rows have taken the tiles of the windows two behind the one
        // they reached; the tiles that no row read after all close.
        for (; dropped_ + 1 < reached && dropped_ < held_.size(); ++dropped_) held_[dropped_].clear();
        if (asked_ == starts_.size() && !ranges_.empty()) {
            ranges_.clear();
            starts_.clear();
            asked_ = 0;
        }
    }

    // `noteOnly`: the tiles of the window that no state holds are looked
    // for, not opened, and no pages are asked for.
    void ask(std::size_t window, bool noteOnly) {
        const std::size_t first = starts_[window];
        const std::size_t end = window + 1 < starts_.size() ? starts_[window + 1] : ranges_.size();
        struct Span {
            TileKey key;
            std::int64_t from, to;
        };
        std::unordered_map<std::uint32_t, Span> spans;
        std::vector<std::uint32_t> order;
        for (std::size_t i = first; i < end; ++i) {
            const TileRange& r = ranges_[i];
            const std::uint32_t packed = packKey(r.key);
            const auto [it, added] = spans.try_emplace(packed, Span{r.key, r.offset, r.offset + r.bytes});
            if (added) {
                order.push_back(packed);
            } else {
                it->second.from = std::min(it->second.from, r.offset);
                it->second.to = std::max(it->second.to, r.offset + r.bytes);
            }
        }
        // Each tile is opened here as its lookups would open it, and held
        // until the rows reach it: the lookups take it from the run's shared
        // files, so that a map opens each tile once.
        held_.resize(window + 1);
        for (const std::uint32_t packed : order) {
            const Span& s = spans[packed];
            std::shared_ptr<const TileFile> f = noteOnly ? mappingsOf(run_).held(s.key) : openTileAhead(run_, s.key);
            if (noteOnly && f) continue;
            if (!f) {
                // Missing when no regular file is there: not when the open
                // failed for want of descriptors or of rights.
                const std::filesystem::path path =
                    tilePath(run_.driveLetter, tileName(s.key.westEdge, s.key.southEdge));
                std::error_code error;
                if (path.empty() || !std::filesystem::is_regular_file(path, error)) missing_.insert(packed);
                continue;
            }
            if (f->file().isOpen()) {
                if (!allCached(f->file(), s.from, s.to))
                    ::posix_fadvise(f->file().fd(), s.from, s.to - s.from, POSIX_FADV_WILLNEED);
            } else if (f->base()) {
                // Kept without its descriptor: asked for through the mapping.
                const std::int64_t page = pageBytes();
                const std::int64_t from = s.from / page * page;
                const std::int64_t to = std::min<std::int64_t>(s.to, static_cast<std::int64_t>(f->length()));
                if (to > from)
                    ::madvise(const_cast<unsigned char*>(f->base()) + from, static_cast<std::size_t>(to - from),
                              MADV_WILLNEED);
            }
            held_[window].push_back(std::move(f));
        }
    }

    LookupState& run_;
    std::vector<TileRange> ranges_;  // by row
    bool sparse_ = false;
    std::vector<std::size_t> starts_;  // the first range of each window
    std::size_t asked_ = 0;            // windows asked for
    std::unordered_set<std::uint32_t> missing_;
    std::vector<std::vector<std::shared_ptr<const TileFile>>> held_;  // the tiles each window opened
    std::size_t dropped_ = 0;                                         // windows whose tiles are no longer held
};

// --- giving pages back ---

// Whether this kernel gives back many spans in one call (process_madvise of
// MADV_DONTNEED on this process, with one flush of the address caches).
std::atomic<bool> spansTogether{true};

// A handle on this process, opened again in a child forked since: the
// child's spans must not be given back in its parent. A fork is noted as it
// happens, so that each call does not ask for the process's id.
std::atomic<bool> forkedSinceHandle{true};

int ownProcessHandle() {
    static std::mutex mutex;
    static std::atomic<int> handle{-1};
    static std::once_flag watch;
    std::call_once(watch, [] { ::pthread_atfork(nullptr, nullptr, [] { forkedSinceHandle = true; }); });
    if (!forkedSinceHandle.load(std::memory_order_acquire)) return handle.load(std::memory_order_relaxed);
    const std::lock_guard lock(mutex);
    if (forkedSinceHandle.load(std::memory_order_relaxed)) {
        if (const int old = handle.load(std::memory_order_relaxed); old >= 0) ::close(old);
        constexpr long pidfdOpenCall = 434;  // the same number on every architecture
        handle.store(static_cast<int>(::syscall(pidfdOpenCall, ::getpid(), 0)), std::memory_order_relaxed);
        forkedSinceHandle.store(false, std::memory_order_release);
    }
    return handle.load(std::memory_order_relaxed);
}

// Spans of tiles to give back in one call, and their files, held until then.
struct Giving {
    std::vector<iovec> spans;
    std::vector<std::shared_ptr<const TileFile>> files;
    std::int64_t bytes = 0;

    void flush() {
        std::size_t done = 0;
        const int self = spansTogether.load(std::memory_order_relaxed) ? ownProcessHandle() : -1;
        if (self >= 0) {
            constexpr long processMadviseCall = 440;
            constexpr std::size_t most = 1024;  // iovecs a call takes
            while (done < spans.size()) {
                const std::size_t count = std::min(most, spans.size() - done);
                if (::syscall(processMadviseCall, self, spans.data() + done, count, MADV_DONTNEED, 0) < 0) {
                    if (errno == EINVAL || errno == ENOSYS || errno == EPERM) spansTogether = false;
                    break;
                }
                done += count;
            }
        }
        for (; done < spans.size(); ++done) ::madvise(spans[done].iov_base, spans[done].iov_len, MADV_DONTNEED);
        spans.clear();
        files.clear();
        bytes = 0;
    }
};

// Behind the rows: the ranges they have passed, given back. Any of a map's
// threads may move it on (under the mutex); the calls that give back run
// outside it.
class Passing {
public:
    explicit Passing(TileMappings& mappings) : mappings_(mappings) {}

    // The ranges the rows read, once they are planned; the rows passed
    // before are passed again with the next.
    void plan(std::vector<TileRange> ranges) {
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const TileRange& x, const TileRange& y) { return x.lastRow < y.lastRow; });
        const std::lock_guard lock(mutex_);
        ranges_ = std::move(ranges);
        passed_ = 0;
        row_ = 0;
        spans_.clear();
        pending_ = Giving{};
    }

    // The map's rows before `row` are done: the mapped pages of the ranges
    // that no later row reads go back to the page cache. Rows in any order.
    // Without the memory to list them, the pages stay until their tiles
    // close.
    void pass(int row) noexcept {
        try {
            passRows(row);
        } catch (const std::bad_alloc&) {
        }
    }

private:
    void passRows(int row) {
        for (bool more = true; more;) {
            Giving giving;
            {
                const std::lock_guard lock(mutex_);
                if (row <= row_) return;
                for (; passed_ < ranges_.size() && ranges_[passed_].lastRow < row; ++passed_) {
                    const TileRange& r = ranges_[passed_];
                    const auto [it, added] =
                        spans_.try_emplace(packKey(r.key), Span{r.key, r.offset, r.offset + r.bytes});
                    Span& span = it->second;
                    span.from = std::min(span.from, r.offset);
                    span.to = std::max(span.to, r.offset + r.bytes);
                    if (span.to - span.from >= (spansTogether ? releaseSpanBytes : releaseLoneSpanBytes)) {
                        giveBack(span, pending_);
                        spans_.erase(it);
                        if (pending_.bytes >= releaseBatchBytes) break;
                    }
                }
                more = passed_ < ranges_.size() && ranges_[passed_].lastRow < row;
                if (!more) {
                    row_ = row;
                    if (passed_ == ranges_.size()) {
                        for (const auto& [packed, span] : spans_) giveBack(span, pending_);
                        spans_.clear();
                    }
                }
                // A batch waits for more spans until it is large enough, or
                // the rows are all passed.
                if (pending_.bytes >= releaseBatchBytes || passed_ == ranges_.size()) std::swap(giving, pending_);
            }
            if (!giving.spans.empty()) giving.flush();
        }
    }

    struct Span {
        TileKey key;
        std::int64_t from = 0, to = 0;
    };

    // The mapped pages of a tile's span that the rows have passed go back to
    // the page cache (where they stay): the rows behind do not read them
    // again, and a map would otherwise hold every page it read. A state that
    // still reads one takes it from the page cache again.
    void giveBack(const Span& span, Giving& giving) {
        std::shared_ptr<const TileFile> f = mappings_.held(span.key);
        if (!f || !f->base()) return;
        const std::int64_t page = pageBytes();
        const std::int64_t from = span.from / page * page;
        const std::int64_t to = std::min((span.to + page - 1) / page * page, static_cast<std::int64_t>(f->length()));
        if (to <= from) return;
        giving.spans.push_back({const_cast<unsigned char*>(f->base()) + from, static_cast<std::size_t>(to - from)});
        giving.files.push_back(std::move(f));
        giving.bytes += to - from;
    }

    TileMappings& mappings_;
    std::mutex mutex_;
    std::vector<TileRange> ranges_;                  // by last row
    std::size_t passed_ = 0;                         // ranges the rows have passed
    int row_ = 0;                                    // the rows before it are done
    std::unordered_map<std::uint32_t, Span> spans_;  // by packed key: passed, not yet in a batch
    Giving pending_;                                 // the batch being gathered
};

// Parts of rows a state samples between two checks of the tiles they read:
// each check costs a call a tile, and a tile changes rarely during a map.
constexpr std::size_t partsBetweenChecks = 16;

// Samples first to last of row k into the profile.
void sampleRowPart(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, const ProfileEnds& e, int first,
                   int last, std::int32_t& status) {
    beginMapRow(lookup);
    sampleProfilePart(lookup, profile, kmPerPixel, e.lon1, e.lat1, e.lon2, e.lat2, first, last, status);
    endMapRow(lookup);
}

// The answer of the last map to end, by drive letter.
struct LastMaps {
    std::mutex mutex;
    std::unordered_map<char, std::vector<TileKey>> missing;
};
LastMaps& lastMaps() {
    static LastMaps maps;
    return maps;
}

}  // namespace

std::vector<TileKey> missingTilesOfLastMap(char driveLetter) {
    LastMaps& maps = lastMaps();
    const std::lock_guard lock(maps.mutex);
    const auto found = maps.missing.find(driveLetter);
    return found == maps.missing.end() ? std::vector<TileKey>{} : found->second;
}

int rowHelpers(const LookupState& run) {
    int wanted = run.threads;
    // The affinity mask and the cgroup's quota, as veldan-tiles counts them.
    if (wanted <= 0) wanted = usableCpus();
    // Under a low limit of descriptors, fewer helpers, each with a few tiles
    // open, before more that would take the descriptors from each other.
    return std::clamp(std::min(wanted, statesWithinFiles() - 1), 1, mostRowHelpers);
}

// What the helpers hand back for each row, in any order, and what the map's
// own thread takes from it in order.
struct MapReads::Work {
    // A part a state sampled since it last checked its tiles: row, part and
    // its status's slot (none on the map's own thread alone).
    struct Sampled {
        int row, part;
        std::int32_t* status;
    };

    LookupState& run;
    ProfileBuffer& profile;
    MapRows rows;
    Delivery deliver;
    int n = 0;
    bool readsByCall = false;  // the samples are read by call, not through the mappings
    std::optional<ReadAhead> ahead;
    Passing passing;

    // Helpers and their hand-off; none when the map's own thread samples.
    std::vector<LookupState*> helpers;
    HelperThreads::Batch batch;
    // A long row crosses many tiles and holds the pages of its strip of each
    // while it is read: a long map's rows are sampled in parts, west to east,
    // so that the helpers at work span fewer rows and hold fewer pages.
    int parts = 1;
    std::mutex mutex;
    std::condition_variable rowDone, doneMoved;
    std::vector<char> done;            // parts done, by row from 0
    std::vector<std::int32_t> status;  // the status each part's sampling left; `untouched` if none
    // Parts a helper ran short of memory in, when it first sampled them or
    // sampled them again after a check (under mutex): the map's own thread
    // samples them, as it reaches their row or after the last row.
    std::vector<char> redo;
    std::atomic<int> next{1};  // the next part to take
    std::atomic<bool> stop{false};
    // The rows before this one are all done (under mutex): the pages behind
    // them are given back as it moves. A helper takes no row more than `lead`
    // ahead of it, so that a map holds few pages.
    int doneBefore = 1;
    int lead = 1;
    // Until the map's reads are planned, no pages are given back: the helpers
    // go no further than `lead` rows.
    bool planned = false;

    // Each tile the rows read, in the order of the plan (by row), each once.
    std::vector<TileKey> plannedTiles;

    int row = 0;                    // the last row handed to the map's own thread
    bool stopped = false;           // a row's status stopped the map
    std::vector<Sampled> ownSince;  // parts the map's own thread sampled since its last check
    bool ended = false;

    Work(LookupState& run, ProfileBuffer& profile, MapRows rows, Delivery deliver)
        : run(run),
          profile(profile),
          rows(std::move(rows)),
          deliver(std::move(deliver)),
          n(static_cast<int>(this->rows.ends.size())),
          readsByCall(this->rows.reads == SampleReads::byCall ||
                      (this->rows.reads == SampleReads::byDensity && this->rows.kmPerPixel >= sparseFromKmPerPixel)),
          passing(mappingsOf(run)) {
        try {
            ownSince.reserve(partsBetweenChecks);
        } catch (const std::bad_alloc&) {
        }
    }

    // The tiles that the state read since its last check, checked once: the
    // parts it sampled since are sampled again while one of them changed, a
    // few times at most. On the map's own thread alone, the status is the
    // one running status. A helper that runs short of memory here leaves the
    // parts it has not sampled again whole to the map's own thread: they may
    // be delivered as missing data already, or read from a tile that changed.
    void settle(LookupState& lookup, ProfileBuffer& buffer, std::vector<Sampled>& since,
                std::int32_t* running = nullptr) noexcept {
        settle(lookup, buffer, since.data(), since.size(), running);
        since.clear();
    }
    void settle(LookupState& lookup, ProfileBuffer& buffer, const Sampled* since, std::size_t count,
                std::int32_t* running = nullptr) noexcept {
        if (count == 0) return;
        const bool helper = &lookup != &run;
        std::size_t settled = 0;  // parts sampled again whole
        try {
            if (checkMapRows(lookup)) return;
            // A tile changed: each part again, checked on its own, so that a
            // tile that keeps changing costs no more than a row each time.
            // On the map's own thread a shortage is counted, and told.
            const std::int64_t shortBefore = lookup.stats.opensShortOfMemory;
            const auto ranShort = [&] { return helper && lookup.stats.opensShortOfMemory != shortBefore; };
            for (; settled < count && !ranShort(); ++settled) {
                const Sampled& p = since[settled];
                for (int attempt = 1; attempt < 4; ++attempt) {
                    std::int32_t partStatus = untouched;
                    const auto [first, last] = partColumns(p.part);
                    sample(lookup, buffer, p.row, first, last, running ? *running : partStatus);
                    if (!running && partStatus != untouched) {
                        const std::lock_guard lock(mutex);
                        *p.status = partStatus;
                    }
                    if (ranShort()) break;
                    if (checkMapRows(lookup)) break;
                }
                if (ranShort()) break;
            }
        } catch (const std::bad_alloc&) {
            closeTiles(lookup);
        }
        if (helper && settled < count) leaveToOwnThread(since + settled, count - settled);
    }

    void leaveToOwnThread(const Sampled* left, std::size_t count) noexcept {
        const std::lock_guard lock(mutex);
        for (const Sampled& p : std::span(left, count)) redo[partIndex(p.row, p.part)] = 1;
    }

    // The index of part `part` of row k in done, status and redo.
    std::size_t partIndex(int k, int part) const {
        return static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(parts) + static_cast<std::size_t>(part);
    }

    // The first and last sample of a part of a row. The east part takes the
    // samples past the raster's edge too, as a whole row would look them up.
    std::pair<int, int> partColumns(int part) const {
        return {part * rows.columns / parts + 1,
                part == parts - 1 ? ProfileBuffer::capacity : (part + 1) * rows.columns / parts};
    }

    // Samples first..last of row k and delivers them, on the calling thread.
    void sample(LookupState& lookup, ProfileBuffer& buffer, int k, int first, int last, std::int32_t& partStatus) {
        sampleRowPart(lookup, buffer, rows.kmPerPixel, rows.ends[static_cast<std::size_t>(k - 1)], first, last,
                      partStatus);
        if (partStatus >= profileTooLong) return;  // the map stops; the raster keeps what it had
        if (deliver) deliver(k, first, last, buffer);
    }

    // The same on the map's own thread, which has no one to hand the part to:
    // a part that runs short of memory all the same is delivered as missing
    // data and counted.
    bool sampleOwn(int k, int first, int last, std::int32_t& partStatus) {
        try {
            sample(run, profile, k, first, last, partStatus);
            return true;
        } catch (const std::bad_alloc&) {
        }
        closeTiles(run);
        ++run.stats.opensShortOfMemory;
        profile.count = 0;
        partStatus = lookupCannotOpen;
        if (deliver) deliver(k, first, last, profile);
        return false;
    }

    // Each helper has its own lookup state and profile buffer; it takes the
    // parts one at a time, so that the helpers work on neighbouring rows,
    // which read the same pages of the same mapped tiles, and writes only
    // its own rows' samples.
    void help(LookupState& own, ProfileBuffer& buffer) {
        std::vector<Sampled> since;
        try {
            since.reserve(partsBetweenChecks);
        } catch (const std::bad_alloc&) {
        }
        helpRows(own, buffer, since);
        if (!stop) settle(own, buffer, since);
    }

    void helpRows(LookupState& own, ProfileBuffer& buffer, std::vector<Sampled>& since) {
        for (int u, passed; !stop && (u = next.fetch_add(1)) <= n * parts;) {
            const int k = (u - 1) / parts + 1;
            const int part = (u - 1) % parts;
            {
                std::unique_lock lock(mutex);
                doneMoved.wait(lock, [&] { return stop || (k <= doneBefore + lead && (planned || k <= lead)); });
            }
            std::int32_t partStatus = untouched;
            const auto [first, last] = partColumns(part);
            // A helper short of memory leaves its part to the map's own thread.
            const std::int64_t shortBefore = own.stats.opensShortOfMemory;
            bool failed = false;
            try {
                sample(own, buffer, k, first, last, partStatus);
            } catch (const std::bad_alloc&) {
                failed = true;
                closeTiles(own);
            }
            failed = failed || own.stats.opensShortOfMemory != shortBefore;
            passed = 0;
            {
                const std::lock_guard lock(mutex);
                status[static_cast<std::size_t>(u - 1)] = partStatus;
                if (failed) redo[static_cast<std::size_t>(u - 1)] = 1;
                if (++done[static_cast<std::size_t>(k - 1)] == parts) {
                    const int before = doneBefore;
                    while (doneBefore <= n && done[static_cast<std::size_t>(doneBefore - 1)] == parts) ++doneBefore;
                    rowDone.notify_one();  // only the map's own thread waits
                    if (doneBefore != before) passed = doneBefore;
                }
            }
            if (passed > 0) {
                doneMoved.notify_all();
                passing.pass(passed);
            }
            // A part its helper ran short of memory in is the map's own
            // thread's to check.
            if (failed) continue;
            const Sampled sampled{k, part, &status[static_cast<std::size_t>(u - 1)]};
            if (since.size() == since.capacity()) {
                settle(own, buffer, &sampled, 1);  // no room to list it: checked at once
                continue;
            }
            since.push_back(sampled);
            if (since.size() >= partsBetweenChecks) settle(own, buffer, since);
        }
    }

    void stopHelpers() {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        doneMoved.notify_all();
    }

    // The planned tiles that the read-ahead found missing, in the order of
    // the plan.
    void tellMissing() noexcept {
        LastMaps& maps = lastMaps();
        try {
            std::vector<TileKey> missing;
            if (ahead)
                for (const TileKey& key : plannedTiles)
                    if (ahead->missing().contains(packKey(key))) missing.push_back(key);
            const std::lock_guard lock(maps.mutex);
            maps.missing[run.driveLetter] = std::move(missing);
        } catch (const std::bad_alloc&) {
            const std::lock_guard lock(maps.mutex);
            if (const auto found = maps.missing.find(run.driveLetter); found != maps.missing.end())
                found->second.clear();
        }
    }

    // The parts left to the map's own thread after their row was handed
    // over, sampled once the helpers are done: the raster is whole when the
    // map ends.
    void sampleLeftParts() {
        for (int k = 1; k <= n; ++k)
            for (int part = 0; part < parts; ++part) {
                const std::size_t j = partIndex(k, part);
                if (!redo[j]) continue;
                redo[j] = 0;
                std::int32_t partStatus = untouched;
                const auto [first, last] = partColumns(part);
                const bool read = sampleOwn(k, first, last, partStatus);
                status[j] = partStatus;
                if (read) {
                    const Sampled one{k, part, &status[j]};
                    settle(run, profile, &one, 1);
                }
            }
    }

    void end() {
        if (ended) return;
        ended = true;
        if (helpers.empty()) {
            tellMissing();
            if (run.stats.opensShortOfFiles > 0) closeTiles(run);
            endMapLookups(run);
            return;
        }
        // After the last row the helpers have only their last checks left,
        // which may leave parts to this thread; a map that stops early stops
        // them.
        const bool whole = !stopped && row >= n;
        if (!whole) stopHelpers();
        batch.wait();
        if (whole) sampleLeftParts();
        tellMissing();
        passing.pass(n + 1);  // the rows of a stopped map count as passed
        for (LookupState* own : helpers) {
            run.stats.opensShortOfFiles += own->stats.opensShortOfFiles;
            run.stats.opens += own->stats.opens;
            run.stats.reads += own->stats.reads;
            own->stats.opens = own->stats.reads = 0;
        }
        if (run.stats.opensShortOfFiles > 0)
            for (LookupState* own : helpers) closeTiles(*own);
        endMapLookups(run);
    }
};

MapReads::MapReads(LookupState& run, ProfileBuffer& profile, MapRows rows, Delivery deliver)
    : work_(std::make_unique<Work>(run, profile, std::move(rows), std::move(deliver))) {
    Work& w = *work_;
    // The rows' records are known before the first is read: the disk can
    // fetch them in the order the rows want them while the rows are sampled.
    // Without the memory for the plan, the rows are read without it.
    const auto plan = [&w] {
        try {
            std::vector<TileRange> reads = profileReads(w.rows.ends, w.rows.kmPerPixel);
            std::unordered_set<std::uint32_t> seen;
            for (const TileRange& r : reads)
                if (seen.insert(packKey(r.key)).second) w.plannedTiles.push_back(r.key);
            w.ahead.emplace(w.run, reads, w.readsByCall);
            // Rows read by call gain no pages: the few tiles mapped without
            // their descriptors give theirs back as they close.
            if (!w.readsByCall) w.passing.plan(std::move(reads));
        } catch (const std::bad_alloc&) {
            w.ahead.reset();
            w.plannedTiles.clear();
        }
    };
    startMapLookups(run, w.readsByCall);
    mappingsOf(run).startMap();
    const int helpers = w.n < 2 ? 1 : rowHelpers(run);
    if (helpers > 1) {
        try {
            w.parts = std::clamp(static_cast<int>(w.rows.lengthKm / 750), 1, mostRowParts);
            w.done.assign(static_cast<std::size_t>(w.n), 0);
            w.status.assign(static_cast<std::size_t>(w.n * w.parts), untouched);
            w.redo.assign(static_cast<std::size_t>(w.n * w.parts), 0);
            // Short rows hold few pages: there the helpers may run further
            // ahead and wait less for the slowest row. Rows read by call hold
            // none and give none back: the helpers wait for no row, nor for
            // the plan.
            w.lead = w.rows.lengthKm < 500 ? 4 * helpers : std::max(1, helpers / w.parts);
            if (w.readsByCall) {
                w.lead = w.n;
                w.planned = true;
            }
            std::vector<std::pair<LookupState*, ProfileBuffer*>> own;
            for (int t = 0; t < helpers; ++t)
                own.emplace_back(&helperLookup(run, t, w.readsByCall), &helperProfile(run, t));
            w.helpers.reserve(own.size());
            w.batch = HelperThreads::shared().start(helpers, [&w, own](int t) {
                w.help(*own[static_cast<std::size_t>(t)].first, *own[static_cast<std::size_t>(t)].second);
            });
            // Where fewer helpers could be started, those that run share the
            // rows out; where none, the map's own thread samples them.
            for (int t = 0; t < w.batch.running(); ++t) w.helpers.push_back(own[static_cast<std::size_t>(t)].first);
        } catch (const std::bad_alloc&) {
            // No helper was started: the map's own thread samples the rows.
        }
    }
    if (w.helpers.empty()) {
        plan();
        if (w.ahead) w.ahead->advance(1);
        return;
    }
    // Planned while the helpers start on the first rows; the pages they pass
    // before it are given back with the next rows done.
    plan();
    {
        const std::lock_guard lock(w.mutex);
        w.planned = true;
    }
    w.doneMoved.notify_all();
    // The first windows are asked for once the helpers may go on: opening
    // their tiles and asking the page cache take a while, and the helpers
    // open a tile themselves where they come first.
    if (w.ahead) w.ahead->advance(1);
}

MapReads::~MapReads() { work_->end(); }

int MapReads::nextRow(std::int32_t& status) {
    Work& w = *work_;
    if (w.ended || w.stopped || w.row >= w.n) {
        w.end();
        return 0;
    }
    const int k = ++w.row;
    if (w.helpers.empty()) {
        if (w.sampleOwn(k, 1, ProfileBuffer::capacity, status)) {
            const Work::Sampled sampled{k, 0, nullptr};
            if (w.ownSince.size() < w.ownSince.capacity())
                w.ownSince.push_back(sampled);
            else
                w.settle(w.run, w.profile, &sampled, 1, &status);  // no room to list it: checked at once
        }
        w.stopped = status >= profileTooLong;
        if (!w.stopped && (w.ownSince.size() >= partsBetweenChecks || k == w.n))
            w.settle(w.run, w.profile, w.ownSince, &status);
        if (w.ahead) w.ahead->advance(k + 1);
        w.passing.pass(k + 1);
        return k;
    }
    {
        // The parts of the row that ran short of memory are sampled here;
        // those that a helper's check leaves later, after the last row.
        std::array<char, mostRowParts> left{};
        {
            std::unique_lock lock(w.mutex);
            const auto i = static_cast<std::size_t>(k - 1);
            w.rowDone.wait(lock, [&] { return w.done[i] == w.parts; });
            for (int part = 0; part < w.parts; ++part)
                left[static_cast<std::size_t>(part)] = std::exchange(w.redo[w.partIndex(k, part)], 0);
        }
        for (int part = 0; part < w.parts; ++part) {
            if (!left[static_cast<std::size_t>(part)]) continue;
            const std::size_t j = w.partIndex(k, part);
            std::int32_t partStatus = untouched;
            const auto [first, last] = w.partColumns(part);
            const bool read = w.sampleOwn(k, first, last, partStatus);
            {
                const std::lock_guard lock(w.mutex);
                w.status[j] = partStatus;
            }
            if (read) {
                const Work::Sampled one{k, part, &w.status[j]};
                w.settle(w.run, w.profile, &one, 1);
            }
        }
        // The status a single thread would have left: that of the
        // easternmost part that wrote one.
        const std::lock_guard lock(w.mutex);
        for (int part = w.parts - 1; part >= 0; --part) {
            const std::size_t j = w.partIndex(k, part);
            if (w.status[j] != untouched) {
                status = w.status[j];
                break;
            }
        }
    }
    if (status >= profileTooLong) {
        w.stopped = true;
        w.stopHelpers();
    }
    // The read-ahead runs ahead of the rows the helpers have taken.
    if (w.ahead) w.ahead->advance(std::clamp((w.next.load() - 1) / w.parts + 1, k + 1, w.n + 1));
    return k;
}

}  // namespace veldan
