// Notation: x, y offsets in degrees from the tile's south-west corner; sx, sy
// the same in whole seconds; bc, br the block column and row; ic, ir the grid
// column and row at or west/south of the position; d the column spacing.
#include "landcover/tile_reader.h"

#include <fcntl.h>  // posix_fadvise
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "files/outside_file.h"

namespace veldan {

namespace {

// How far the read-ahead runs before the rows: two windows of 128 MB, about
// a tenth of a 3000 km map, enough to keep a disk busy, little enough for a
// small page cache.
constexpr std::int64_t readAheadWindowBytes = std::int64_t{128} << 20;
// Passed pages are given back to the page cache in spans of a tile of at
// least this many bytes, and the spans in batches of at least this many:
// each call stops every thread of the map to flush its address cache.
constexpr std::int64_t releaseSpanBytes = std::int64_t{64} << 10;
constexpr std::int64_t releaseBatchBytes = std::int64_t{1} << 20;
// Where spans go one call each (a kernel whose process_madvise does not
// take MADV_DONTNEED), they are larger.
constexpr std::int64_t releaseLoneSpanBytes = std::int64_t{512} << 10;

// What tells one state of a file from another: the file itself and when it
// last changed.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified = 0, changed = 0, links = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A read-only mapping of a tile file, unmapped with its owner.
class Mapping {
public:
    Mapping() = default;
    Mapping(const unsigned char* base, std::size_t length) : base_(base), length_(length) {}
    Mapping(Mapping&& other) noexcept : base_(std::exchange(other.base_, nullptr)), length_(other.length_) {}
    Mapping& operator=(Mapping&& other) noexcept {
        std::swap(base_, other.base_);
        std::swap(length_, other.length_);
        return *this;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (base_) ::munmap(const_cast<unsigned char*>(base_), length_);
    }
    const unsigned char* base() const { return base_; }

private:
    const unsigned char* base_ = nullptr;
    std::size_t length_ = 0;
};

// A tile file, open and mapped whole. The lookup states of a map's threads
// share it, so that each of its pages is mapped, and counted, once.
struct TileFile {
    FileHandle file;
    Mapping map;
    FileIdentity seen;  // when it was opened
};

// The tile files that the lookup states of one map hold, by packed key; a
// file is closed with the last state that holds it. A tile is opened under
// its own lock, so that threads entering it together share one mapping.
struct SharedTiles {
    struct Slot {
        std::mutex mutex;
        std::weak_ptr<const TileFile> file;
    };
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<Slot>> slots;
    std::size_t sweepAt = 4 * openTilesLimit;  // slots at which the closed ones are dropped
};

// A tile file as one lookup state uses it, and which of its records the
// lookup took.
struct MappedTile {
    TileKey key;
    TileKind kind = TileKind::threeSecond;
    std::shared_ptr<const TileFile> file;
    FileIdentity seen;      // when this state took it or last checked it
    std::int64_t size = 0;  // bytes that records may be taken from
    bool shrank = false;    // a record was found gone under the mapping
    std::bitset<tileRecords> taken;
    std::uint64_t lastUse = 0;
    std::uint64_t nameCheckedInMap = 0;  // the map in which its name last led to it
    std::uint64_t usedInRow = 0;         // the row in which the lookup last entered it
};

// What the kernel has been asked to read ahead for the rows of a map: the
// ranges cut into windows of whole rows, each asked for with one request a
// tile, one window before the rows reach it.
struct ReadAhead {
    std::vector<TileRange> ranges;    // by row
    std::vector<std::size_t> starts;  // the first range of each window
    std::size_t asked = 0;            // windows asked for
};

// Spans of tiles to give back in one call, and their files, held until then.
struct Giving {
    std::vector<iovec> spans;
    std::vector<std::shared_ptr<const TileFile>> files;
    std::int64_t bytes = 0;
};

// Behind the rows: the ranges they have passed, given back. Any of a map's
// threads may move it on (under mutex); the calls that give back run outside.
struct Passing {
    std::mutex mutex;
    std::vector<TileRange> ranges;  // by last row
    std::size_t passed = 0;         // ranges the rows have passed
    int row = 0;                    // the rows before it are done
    struct Span {
        TileKey key;
        std::int64_t from = 0, to = 0;
    };
    std::unordered_map<std::uint32_t, Span> spans;  // by packed key: passed, not given back yet
};

}  // namespace

struct alignas(64) TileCache {
    int budget = openTilesLimit;                          // tile files kept open at most
    std::unordered_map<std::uint32_t, MappedTile> tiles;  // packed key
    MappedTile* current = nullptr;                        // the open tile of the last lookup
    const unsigned char* block = nullptr;                 // the cached record in its mapping
    std::uint64_t clock = 0;
    std::uint64_t map = 1;  // counts prepareMapReads
    std::uint64_t row = 0;  // counts beginMapRow
    bool inRow = false;
    ReadAhead ahead;
    Passing passing;
    std::shared_ptr<SharedTiles> shared = std::make_shared<SharedTiles>();  // with the map's other states
    std::deque<LookupState> helpers;                                        // stay where they are as more are made
};

namespace {

// Tile files one lookup state keeps open: the owner of a map and its helpers
// share the descriptors the process may have, less a margin for the
// program's own files and the read-ahead's. The limit is raised to the hard
// one first, where that is allowed.
int openFilesBudget() {
    static std::once_flag raise;
    std::call_once(raise, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
    constexpr rlim_t margin = 48;
    constexpr rlim_t states = 9;  // a map's owner and at most eight helpers
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
    const rlim_t share = soft > margin ? (soft - margin) / states : 0;
    return static_cast<int>(std::clamp<rlim_t>(share, 4, openTilesLimit));
}

}  // namespace

LookupState::LookupState() : cache(std::make_unique<TileCache>()) { cache->budget = openFilesBudget(); }
LookupState::~LookupState() = default;
LookupState::LookupState(LookupState&&) noexcept = default;
LookupState& LookupState::operator=(LookupState&&) noexcept = default;

namespace {

// --- taking a sample from a mapping that may have lost its pages ---

// A file that shrinks under its mapping turns the pages past its new end
// into a bus error on access. The lookup's one access to mapped bytes runs
// with a way back here; any other bus error goes to the handler that was
// there before.
thread_local sigjmp_buf* busErrorReturn = nullptr;
struct sigaction earlierBusAction {};

void onBusError(int, siginfo_t*, void*) {
    if (sigjmp_buf* back = busErrorReturn) {
        busErrorReturn = nullptr;
        siglongjmp(*back, 1);
    }
    // Not ours: the access repeats under the earlier action.
    ::sigaction(SIGBUS, &earlierBusAction, nullptr);
}

void catchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &earlierBusAction);
    });
}

// The 16-bit code at `at`; false when its page is gone.
[[gnu::noinline]] bool loadCode(const unsigned char* at, std::int16_t& code) {
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0) {
        // Left by siglongjmp without the mask: a handler run with bus errors
        // blocked (as under a sanitizer's own handler) leaves them blocked,
        // and the next one would end the program.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        return false;
    }
    busErrorReturn = &back;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const volatile unsigned char* bytes = at;
    const auto raw = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    busErrorReturn = nullptr;
    code = static_cast<std::int16_t>(raw);
    return true;
}

// --- tiles ---

std::uint32_t packKey(const TileKey& key) {
    return static_cast<std::uint32_t>(key.westEdge) << 8 | static_cast<std::uint32_t>(key.southEdge + 90);
}

std::filesystem::path pathOf(const LookupState& state, const TileKey& key) {
    return tilePath(state.driveLetter, tileName(key.westEdge, key.southEdge));
}

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    id.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    id.links = static_cast<std::int64_t>(st.st_nlink);
    return id;
}

bool currentIdentity(const FileHandle& file, FileIdentity& id) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return false;
    id = identityOf(st);
    return true;
}

// Whether the open file is still as seen and still has a name.
bool asSeen(const FileHandle& file, const FileIdentity& seen) {
    FileIdentity now;
    return currentIdentity(file, now) && now == seen && now.links > 0;
}

// Whether the name leads to the file seen.
bool nameLeadsTo(const std::filesystem::path& path, const FileIdentity& seen) {
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == seen.device && named.st_ino == seen.inode;
}

std::int64_t pageBytes() {
    static const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

void closeTile(TileCache& c, const TileKey& key) {
    const auto found = c.tiles.find(packKey(key));
    if (found == c.tiles.end()) return;
    if (c.current == &found->second) {
        c.current = nullptr;
        c.block = nullptr;
    }
    c.tiles.erase(found);
}

// Whether the open file still is what the lookup took its records from, and
// the name still leads to it once in each map.
bool unchanged(const LookupState& state, MappedTile& t) {
    const TileCache& c = *state.cache;
    if (!c.inRow && (t.shrank || !asSeen(t.file->file, t.seen))) return false;
    if (t.nameCheckedInMap != c.map) {
        if (!nameLeadsTo(pathOf(state, t.key), t.seen)) return false;
        t.nameCheckedInMap = c.map;
    }
    return true;
}

// Whether an open failed for want of descriptors, or took one of the last
// few: those stay free for the program's own files (the map it writes, its
// temporary, the folder it syncs), which would otherwise fail when the helpers'
// tiles together fill the limit exactly without one of their opens failing.
// Descriptors are handed out lowest first, so a high one means few are left.
bool shortOfFiles(const FileHandle& file) {
    if (!file.isOpen()) return errno == EMFILE || errno == ENFILE;
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           static_cast<rlim_t>(file.fd()) + filesKeptFromTiles >= limit.rlim_cur;
}

std::shared_ptr<SharedTiles::Slot> slotOf(SharedTiles& shared, const TileKey& key, bool make) {
    const std::lock_guard lock(shared.mutex);
    const auto found = shared.slots.find(packKey(key));
    if (found != shared.slots.end()) return found->second;
    if (!make) return nullptr;
    if (shared.slots.size() >= shared.sweepAt) {
        // A slot that another thread holds, or is filling, stays.
        std::erase_if(shared.slots, [](const auto& entry) {
            if (entry.second.use_count() != 1) return false;
            const std::unique_lock slotLock(entry.second->mutex, std::try_to_lock);
            return slotLock.owns_lock() && entry.second->file.expired();
        });
        shared.sweepAt = std::max<std::size_t>(4 * openTilesLimit, 2 * shared.slots.size());
    }
    return shared.slots[packKey(key)] = std::make_shared<SharedTiles::Slot>();
}

std::shared_ptr<const TileFile> sharedFile(SharedTiles& shared, const TileKey& key) {
    const std::shared_ptr<SharedTiles::Slot> slot = slotOf(shared, key, false);
    if (!slot) return nullptr;
    const std::lock_guard lock(slot->mutex);
    return slot->file.lock();
}

// Only a regular file can be a tile: a directory holds no records, a named
// pipe would hold the lookup and a device reads without end. Each is a tile
// that cannot be opened, so that the failed-tile rule spares a row one failed
// read per sample. The file is mapped at the size of its kind: records that
// lie past its end are refused by its size, not read.
std::shared_ptr<const TileFile> openFile(LookupState& state, const TileKey& key, const std::filesystem::path& path) {
    TileCache& c = *state.cache;
    ++state.stats.opens;
    auto f = std::make_shared<TileFile>();
    f->file = openRegularFile(path.string());
    if (shortOfFiles(f->file)) {
        // Short of descriptors, not of the tile: the cached files make room.
        f->file.close();
        c.tiles.clear();
        c.current = nullptr;
        c.block = nullptr;
        f->file = openRegularFile(path.string());
        if (shortOfFiles(f->file)) {
            f->file.close();
            ++state.stats.opensShortOfFiles;
        }
    }
    if (!f->file.isOpen() || !currentIdentity(f->file, f->seen)) return nullptr;
    const TileKind kind = tileKindFor(key.southEdge);
    // Larger than its kind allows (a sparse terabyte, say): not a tile.
    if (f->seen.size > tileFileBytes(kind)) return nullptr;
    const auto length = static_cast<std::size_t>(tileFileBytes(kind));
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, f->file.fd(), 0);
    if (base == MAP_FAILED) return nullptr;
    f->map = Mapping(static_cast<const unsigned char*>(base), length);
    return f;
}

// The tile's file as the map's states share it: the one open already while
// its name still leads to it and it has not changed since, else opened now.
std::shared_ptr<const TileFile> sharedTileFile(LookupState& state, const TileKey& key,
                                               const std::filesystem::path& path) {
    const std::shared_ptr<SharedTiles::Slot> slot = slotOf(*state.cache->shared, key, true);
    const std::lock_guard lock(slot->mutex);
    if (std::shared_ptr<const TileFile> f = slot->file.lock();
        f && nameLeadsTo(path, f->seen) && asSeen(f->file, f->seen))
        return f;
    std::shared_ptr<const TileFile> f = openFile(state, key, path);
    if (f) slot->file = f;
    return f;
}

MappedTile* openTileFile(LookupState& state, const TileKey& key) {
    TileCache& c = *state.cache;
    const std::filesystem::path path = pathOf(state, key);
    if (path.empty()) return nullptr;
    MappedTile t;
    t.key = key;
    t.kind = tileKindFor(key.southEdge);
    t.file = sharedTileFile(state, key, path);
    if (!t.file) return nullptr;
    t.seen = t.file->seen;
    t.size = t.seen.size;
    t.nameCheckedInMap = c.map;
    if (static_cast<int>(c.tiles.size()) >= c.budget) {
        auto oldest = c.tiles.begin();
        for (auto it = c.tiles.begin(); it != c.tiles.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        closeTile(c, oldest->second.key);
    }
    catchBusErrors();
    return &(c.tiles[packKey(key)] = std::move(t));
}

// Moves the lookup to tile `key`: its file as mapped when unchanged, else
// opened again. The record of the previous tile is no longer ours, so that
// a failed first read cannot pass it off as this tile's.
bool enterTile(LookupState& state, const TileKey& key) {
    TileCache& c = *state.cache;
    c.current = nullptr;
    c.block = nullptr;
    state.openTile.reset();
    state.cachedRecord = 0;
    if (state.failedTile == key) return false;

    MappedTile* t = nullptr;
    if (const auto found = c.tiles.find(packKey(key)); found != c.tiles.end()) {
        t = &found->second;
        if (!unchanged(state, *t)) {
            closeTile(c, key);
            t = nullptr;
        }
    }
    if (!t) t = openTileFile(state, key);
    if (!t) {
        state.failedTile = key;
        return false;
    }
    state.failedTile.reset();
    state.openTile = key;
    c.current = t;
    t->lastUse = ++c.clock;
    t->usedInRow = c.row;
    return true;
}

// Record `record` of the open tile where the mapping holds it; nullptr when
// the file is too short for it. Counted as read the first time, and each
// time it is found missing.
const unsigned char* recordBytesAt(LookupState& state, int record) {
    MappedTile& t = *state.cache->current;
    const std::int64_t offset = recordOffset(t.kind, record);
    const auto index = static_cast<std::size_t>(record - 1);
    if (!t.taken.test(index)) ++state.stats.reads;
    if (offset + recordBytes(t.kind) > t.size) {
        t.taken.reset(index);
        return nullptr;
    }
    t.taken.set(index);
    return t.file->map.base() + offset;
}

// The file under the open tile's mapping shrank: what is left of it bounds
// the records from now on, and the tile counts as changed.
void noteShrunk(LookupState& state, int record) {
    MappedTile& t = *state.cache->current;
    t.shrank = true;
    t.taken.reset(static_cast<std::size_t>(record - 1));
    FileIdentity now;
    t.size = currentIdentity(t.file->file, now) ? std::min(t.size, now.size) : 0;
}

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

void askWindow(LookupState& state, std::size_t window) {
    const ReadAhead& a = state.cache->ahead;
    const std::size_t first = a.starts[window];
    const std::size_t end = window + 1 < a.starts.size() ? a.starts[window + 1] : a.ranges.size();
    struct Span {
        TileKey key;
        std::int64_t from, to;
    };
    std::unordered_map<std::uint32_t, Span> spans;
    std::vector<std::uint32_t> order;
    for (std::size_t i = first; i < end; ++i) {
        const TileRange& r = a.ranges[i];
        const std::uint32_t packed = packKey(r.key);
        const auto [it, added] = spans.try_emplace(packed, Span{r.key, r.offset, r.offset + r.bytes});
        if (added) {
            order.push_back(packed);
        } else {
            it->second.from = std::min(it->second.from, r.offset);
            it->second.to = std::max(it->second.to, r.offset + r.bytes);
        }
    }
    for (const std::uint32_t packed : order) {
        const Span& s = spans[packed];
        const FileHandle file = openRegularFile(pathOf(state, s.key).string());
        if (file.isOpen() && !allCached(file, s.from, s.to))
            ::posix_fadvise(file.fd(), s.from, s.to - s.from, POSIX_FADV_WILLNEED);
    }
}

void lookUp(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status) {
    cls = 0;
    status = lookupOk;
    if (!std::isfinite(lon) || !std::isfinite(lat) || lat < -90.0 || lat > 90.0) {
        status = lookupBadLatitude;
        return;
    }
    // One correction each way serves -360 to 720, all that callers pass; the
    // remainder first brings any other finite longitude into that span.
    if (lon < -360.0 || lon >= 720.0) lon = std::fmod(lon, 360.0);
    if (lon < 0.0) lon += 360.0;
    if (lon >= 360.0) lon -= 360.0;

    int west = static_cast<int>(lon);
    int south;
    double y;
    // The poles are read at 89 N and 89 S, the tile's south edge.
    if (lat == 90.0) {
        south = 89;
        y = 0.0;
    } else if (lat == -90.0) {
        south = -89;
        y = 0.0;
    } else {
        south = static_cast<int>(std::floor(lat));
        y = lat - south;
    }
    double x = lon - west;
    double xSeconds = x * 3600.0;
    double ySeconds = y * 3600.0;
    int sx = static_cast<int>(xSeconds);
    int sy = static_cast<int>(ySeconds);
    // A latitude a hair below a whole degree south (-1e-300) gives y = 1 after
    // rounding: that is the next tile's south edge.
    if (sx >= 3600) {
        sx = 0;
        xSeconds = 0.0;
        west = (west + 1) % 360;
    }
    if (sy >= 3600) {
        sy = 0;
        ySeconds = 0.0;
        ++south;
    }

    const TileKey key{west, south};
    const TileKind kind = tileKindFor(south);
    const int bc = sx / blockSeconds + 1;
    const int br = sy / blockSeconds + 1;
    const int record = recordNumber(br, bc);

    TileCache& c = *state.cache;
    const bool inOpenTile = c.current && state.openTile == key;
    const unsigned char* block = c.block;
    if (!(inOpenTile && state.cachedRecord == record)) {
        if (!inOpenTile && !enterTile(state, key)) {
            status = lookupCannotOpen;
            return;
        }
        block = recordBytesAt(state, record);
        if (!block) {
            status = lookupCannotRead;
            return;
        }
    }

    const int d = columnSpacingSeconds(kind);
    const int blockWest = blockSeconds * (bc - 1);
    const int blockSouth = blockSeconds * (br - 1);
    const int ic = (sx - blockWest) / d + 1;
    const int ir = (sy - blockSouth) / rowSpacingSeconds + 1;
    // Single precision on purpose: it decides on which side of a half a
    // position near the middle of two grid lines falls.
    const float fx = static_cast<float>((xSeconds - (blockWest + (ic - 1) * d)) / d);
    const float fy = static_cast<float>((ySeconds - (blockSouth + (ir - 1) * rowSpacingSeconds)) / rowSpacingSeconds);
    // Halfway takes the eastern column and the northern row; a block's last
    // column and row are its own edge samples.
    const int column = fx < 0.5f ? ic : ic + 1;
    const int row = fy < 0.5f ? ir : ir + 1;
    LandCoverClass code = 0;
    std::int16_t raw = 0;
    if (!loadCode(block + sampleOffset(kind, column, row), raw)) {
        noteShrunk(state, record);
        status = lookupCannotRead;
        return;
    }
    code = raw;
    // A failed read leaves the cached record as it was; this one is read.
    c.block = block;
    state.cachedRecord = record;
    cls = code;
}

}  // namespace

void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status) {
    lookUp(state, lon, lat, cls, status);
    state.stats.openTiles = static_cast<int>(state.cache->tiles.size());
}

void prepareMapReads(LookupState& state, std::vector<TileRange> ranges) {
    TileCache& c = *state.cache;
    ++c.map;
    state.stats.opensShortOfFiles = 0;
    // The next lookup checks its tile even if it is the open one.
    c.current = nullptr;
    c.block = nullptr;

    {
        Passing& p = c.passing;
        const std::lock_guard lock(p.mutex);
        p.ranges = ranges;
        std::stable_sort(p.ranges.begin(), p.ranges.end(),
                         [](const TileRange& x, const TileRange& y) { return x.lastRow < y.lastRow; });
        p.passed = 0;
        p.row = 0;
        p.spans.clear();
    }
    ReadAhead& a = c.ahead;
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TileRange& x, const TileRange& y) { return x.row < y.row; });
    a.ranges = std::move(ranges);
    a.starts.clear();
    a.asked = 0;
    std::int64_t bytes = readAheadWindowBytes;
    for (std::size_t i = 0; i < a.ranges.size(); ++i) {
        const bool newRow = i == 0 || a.ranges[i].row != a.ranges[i - 1].row;
        if (newRow && bytes >= readAheadWindowBytes) {
            a.starts.push_back(i);
            bytes = 0;
        }
        bytes += a.ranges[i].bytes;
    }
    advanceMapReads(state, 1);
}

namespace {

// Whether this kernel gives back many spans in one call (process_madvise of
// MADV_DONTNEED on this process, with one flush of the address caches).
std::atomic<bool> spansTogether{true};

// A handle on this process, opened again in a child forked since: the
// child's spans must not be given back in its parent.
int ownProcessHandle() {
    static std::mutex mutex;
    static pid_t openedFor = 0;
    static int handle = -1;
    const std::lock_guard lock(mutex);
    if (const pid_t self = ::getpid(); self != openedFor) {
        if (handle >= 0) ::close(handle);
        constexpr long pidfdOpenCall = 434;  // the same number on every architecture
        handle = static_cast<int>(::syscall(pidfdOpenCall, self, 0));
        openedFor = self;
    }
    return handle;
}

void flushGiving(Giving& a) {
    std::size_t done = 0;
    const int self = spansTogether.load(std::memory_order_relaxed) ? ownProcessHandle() : -1;
    if (self >= 0) {
        constexpr long processMadviseCall = 440;
        constexpr std::size_t most = 1024;  // iovecs a call takes
        while (done < a.spans.size()) {
            const std::size_t count = std::min(most, a.spans.size() - done);
            if (::syscall(processMadviseCall, self, a.spans.data() + done, count, MADV_DONTNEED, 0) < 0) {
                if (errno == EINVAL || errno == ENOSYS || errno == EPERM) spansTogether = false;
                break;
            }
            done += count;
        }
    }
    for (; done < a.spans.size(); ++done) ::madvise(a.spans[done].iov_base, a.spans[done].iov_len, MADV_DONTNEED);
    a.spans.clear();
    a.files.clear();
    a.bytes = 0;
}

// The mapped pages of a tile's span that the rows have passed go back to the
// page cache (where they stay): the rows behind do not read them again, and a
// map would otherwise hold every page it read. A state that still reads one
// takes it from the page cache again.
void giveBack(TileCache& c, const Passing::Span& span, Giving& a) {
    std::shared_ptr<const TileFile> f = sharedFile(*c.shared, span.key);
    if (!f) return;
    const std::int64_t page = pageBytes();
    const std::int64_t from = span.from / page * page;
    const std::int64_t to =
        std::min((span.to + page - 1) / page * page, tileFileBytes(tileKindFor(span.key.southEdge)));
    if (to <= from) return;
    a.spans.push_back({const_cast<unsigned char*>(f->map.base()) + from, static_cast<std::size_t>(to - from)});
    a.files.push_back(std::move(f));
    a.bytes += to - from;
}

}  // namespace

void passMapRows(LookupState& state, int row) {
    TileCache& c = *state.cache;
    Passing& p = c.passing;
    for (bool more = true; more;) {
        Giving giving;
        {
            const std::lock_guard lock(p.mutex);
            if (row <= p.row) return;
            for (; p.passed < p.ranges.size() && p.ranges[p.passed].lastRow < row; ++p.passed) {
                const TileRange& r = p.ranges[p.passed];
                const auto [it, added] =
                    p.spans.try_emplace(packKey(r.key), Passing::Span{r.key, r.offset, r.offset + r.bytes});
                Passing::Span& span = it->second;
                span.from = std::min(span.from, r.offset);
                span.to = std::max(span.to, r.offset + r.bytes);
                if (span.to - span.from >= (spansTogether ? releaseSpanBytes : releaseLoneSpanBytes)) {
                    giveBack(c, span, giving);
                    p.spans.erase(it);
                    if (giving.bytes >= releaseBatchBytes) break;
                }
            }
            more = p.passed < p.ranges.size() && p.ranges[p.passed].lastRow < row;
            if (!more) {
                p.row = row;
                if (p.passed == p.ranges.size()) {
                    for (const auto& [packed, span] : p.spans) giveBack(c, span, giving);
                    p.spans.clear();
                }
            }
        }
        if (!giving.spans.empty()) flushGiving(giving);
    }
}

void advanceMapReads(LookupState& state, int row) {
    ReadAhead& a = state.cache->ahead;
    // The window that holds `row` and the one after it.
    std::size_t reached = 0;
    while (reached + 1 < a.starts.size() && a.ranges[a.starts[reached + 1]].row <= row) ++reached;
    const std::size_t until = std::min(reached + 2, a.starts.size());
    for (; a.asked < until; ++a.asked) askWindow(state, a.asked);
    if (a.asked == a.starts.size() && !a.ranges.empty()) {
        a.ranges.clear();
        a.starts.clear();
        a.asked = 0;
    }
}

void beginMapRow(LookupState& state) {
    TileCache& c = *state.cache;
    ++c.row;
    c.inRow = true;
}

bool endMapRow(LookupState& state) {
    TileCache& c = *state.cache;
    c.inRow = false;
    std::vector<TileKey> changed;
    for (auto& [packed, t] : c.tiles) {
        if (t.usedInRow != c.row) continue;
        if (t.shrank || !asSeen(t.file->file, t.seen)) changed.push_back(t.key);
    }
    for (const TileKey& key : changed) closeTile(c, key);
    state.stats.openTiles = static_cast<int>(c.tiles.size());
    return changed.empty();
}

void closeTiles(LookupState& state) {
    TileCache& c = *state.cache;
    c.tiles.clear();
    c.current = nullptr;
    c.block = nullptr;
    state.stats.openTiles = 0;
}

LookupState& helperLookup(LookupState& owner, int k) {
    TileCache& c = *owner.cache;
    while (static_cast<int>(c.helpers.size()) <= k) c.helpers.emplace_back();
    LookupState& helper = c.helpers[static_cast<std::size_t>(k)];
    if (helper.driveLetter != owner.driveLetter) helper = LookupState{};
    helper.driveLetter = owner.driveLetter;
    helper.cache->shared = c.shared;
    prepareMapReads(helper, {});
    return helper;
}

}  // namespace veldan
