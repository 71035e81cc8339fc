// Notation: x, y offsets in degrees from the tile's south-west corner; sx, sy
// the same in whole seconds; bc, br the block column and row; ic, ir the grid
// column and row at or west/south of the position; d the column spacing.
#include "landcover/tile_reader.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "files/outside_file.h"
#include "landcover/lookup_rows.h"
#include "landcover/reader_faults.h"
#include "landcover/tile_mappings.h"

namespace veldan {

namespace {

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

}  // namespace

struct alignas(64) TileCache {
    int budget = openTilesLimit;                          // tile files kept open at most
    std::unordered_map<std::uint32_t, MappedTile> tiles;  // packed key
    MappedTile* current = nullptr;                        // the open tile of the last lookup
    const unsigned char* block = nullptr;                 // the cached record in its mapping
    std::optional<TileKey> openTile;                      // the tile of current; none after a failed open
    std::optional<TileKey> failedTile;                    // that failed to open last
    std::int32_t cachedRecord = 0;                        // record of openTile that block or copied is of; 0 for none
    // What of the open tile was last read by call rather than through its
    // mapping: bytes from copiedAt in the file, none while copiedAt is -1.
    std::int64_t copiedAt = -1;
    int copiedBytes = 0;
    std::array<unsigned char, 2 * blockRows> copied;
    bool readsByCall = false;  // this map's samples lie sparse: read by call where the tile has a descriptor
    std::uint64_t clock = 0;
    std::uint64_t map = 1;         // counts startMapLookups
    std::uint64_t row = 0;         // counts beginMapRow
    std::uint64_t checkedRow = 0;  // the tiles of rows up to it are checked
    bool closedUnchecked = false;  // a tile read since then was closed before its check
    bool inRow = false;
    std::shared_ptr<TileMappings> shared = std::make_shared<TileMappings>();  // with the run's other states
    // The helpers' states and buffers, on the owner only: they stay where
    // they are as more are made.
    std::deque<LookupState> helpers;
    std::deque<std::unique_ptr<ProfileBuffer>> helperProfiles;
};

namespace {

// Descriptors the tiles leave to the program's own files and the
// read-ahead's, and the fewest tiles a state keeps open.
constexpr rlim_t filesMargin = 48;
constexpr rlim_t fewestTiles = 4;

// The soft limit of open files, raised to the hard one first where that is
// allowed.
rlim_t openFilesLimit() {
    static std::once_flag raise;
    std::call_once(raise, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
}

// Tile files one lookup state keeps open: the owner of a map and its helpers
// share the descriptors the process may have, less the margin.
int openFilesBudget() {
    const rlim_t soft = openFilesLimit();
    constexpr rlim_t states = 1 + mostRowHelpers;  // a map's owner and its helpers
    const rlim_t share = soft > filesMargin ? (soft - filesMargin) / states : 0;
    return static_cast<int>(std::clamp<rlim_t>(share, fewestTiles, openTilesLimit));
}

}  // namespace

int statesWithinFiles() {
    const rlim_t soft = openFilesLimit();
    const rlim_t states = soft > filesMargin ? (soft - filesMargin) / fewestTiles : 0;
    return static_cast<int>(std::clamp<rlim_t>(states, 1, 1 + mostRowHelpers));
}

LookupState::LookupState() : cache(std::make_unique<TileCache>()) { cache->budget = openFilesBudget(); }
LookupState::~LookupState() = default;
LookupState::LookupState(LookupState&&) noexcept = default;
LookupState& LookupState::operator=(LookupState&&) noexcept = default;

namespace {

std::filesystem::path pathOf(const LookupState& state, const TileKey& key) {
    return tilePath(state.driveLetter, tileName(key.westEdge, key.southEdge));
}

void forgetCurrent(TileCache& c) {
    c.current = nullptr;
    c.block = nullptr;
    c.copiedAt = -1;
}

void closeTile(TileCache& c, const TileKey& key) {
    const auto found = c.tiles.find(packKey(key));
    if (found == c.tiles.end()) return;
    if (c.current == &found->second) forgetCurrent(c);
    c.tiles.erase(found);
}

// Whether the tile's file is still as this state saw it: by its descriptor,
// or by its name for a mapping kept without one.
bool asSeen(const LookupState& state, const MappedTile& t) {
    if (t.file->file().isOpen()) return asSeen(t.file->file(), t.seen);
    return t.file->asSeen(pathOf(state, t.key), t.seen);
}

// Whether the open file still is what the lookup took its records from, and
// the name still leads to it once in each map.
bool unchanged(const LookupState& state, MappedTile& t) {
    const TileCache& c = *state.cache;
    if (!c.inRow && (t.shrank || !asSeen(state, t))) return false;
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

// Bytes a tile file may have beyond its kind's records and still be read as
// a tile: its records are where they always are, and the mapping, at the
// size of its kind, never reaches the rest. A trailer or padding to the
// filesystem's blocks stays well inside a mebibyte (a third of a 3-second
// tile); a file larger than that by far is something else under a tile's
// name (a disk image, a sparse terabyte), whose first bytes are no classes.
constexpr std::int64_t tileSlackBytes = std::int64_t{1} << 20;

// Only a regular file can be a tile: a directory holds no records, a named
// pipe would hold the lookup and a device reads without end. Each is a tile
// that cannot be opened, so that the failed-tile rule spares a row one failed
// read per sample. The file is mapped at the size of its kind: records that
// lie past its end are refused by its size, not read.
//
// Want of descriptors or of address space costs the cached files first;
// then a tile is kept mapped without its descriptor (where the open took
// one of the last few), or read through its descriptor without a mapping.
std::shared_ptr<TileFile> openFile(LookupState& state, const TileKey& key, const std::filesystem::path& path) {
    TileCache& c = *state.cache;
    ++state.stats.opens;
    if (readerFaultDue(readerFaults().allocations)) throw std::bad_alloc();
    FileHandle file = openRegularFile(path.string());
    bool fewLeft = false;
    if (shortOfFiles(file)) {
        // Short of descriptors, not of the tile: the cached files make room.
        file.close();
        closeTiles(state);
        file = openRegularFile(path.string());
        fewLeft = shortOfFiles(file);
        if (fewLeft && !file.isOpen()) {
            ++state.stats.opensShortOfFiles;
            return nullptr;
        }
    }
    FileIdentity seen;
    if (!file.isOpen() || !currentIdentity(file, seen)) return nullptr;
    const TileKind kind = tileKindFor(key.southEdge);
    if (seen.size > tileFileBytes(kind) + tileSlackBytes) return nullptr;
    auto f = std::make_shared<TileFile>(std::move(file), seen, kind);
    if (c.readsByCall && !fewLeft) {
        // Read by call in this map: mapped only if a later lookup wants it.
        f->mapWhenWanted();
        return f;
    }
    if (f->map(!fewLeft)) return f;
    if (errno == ENOMEM && !c.tiles.empty()) {
        // The cached files' mappings make room in the address space.
        closeTiles(state);
        if (f->map(!fewLeft)) return f;
    }
    return f;  // read through its descriptor
}

MappedTile* openTileFile(LookupState& state, const TileKey& key) {
    TileCache& c = *state.cache;
    const std::filesystem::path path = pathOf(state, key);
    if (path.empty()) return nullptr;
    MappedTile t;
    t.key = key;
    t.kind = tileKindFor(key.southEdge);
    t.file = c.shared->take(key, path, [&] { return openFile(state, key, path); });
    if (!t.file) return nullptr;
    t.seen = t.file->seen();
    t.size = t.seen.size;
    t.nameCheckedInMap = c.map;
    if (static_cast<int>(c.tiles.size()) >= c.budget) {
        // The least recently used eighth closes at once: a map that crosses
        // many more tiles than the budget looks for the oldest once in so
        // many tiles, not for each.
        std::vector<std::pair<std::uint64_t, TileKey>> byUse;
        byUse.reserve(c.tiles.size());
        for (const auto& [packed, o] : c.tiles) byUse.emplace_back(o.lastUse, o.key);
        const auto closing = static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, c.tiles.size() / 8));
        std::nth_element(byUse.begin(), byUse.begin() + (closing - 1), byUse.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto it = byUse.begin(); it != byUse.begin() + closing; ++it) {
            // Checked now if the rows since the last check read it.
            const MappedTile& o = c.tiles.at(packKey(it->second));
            if (o.usedInRow > c.checkedRow && (o.shrank || !asSeen(state, o))) c.closedUnchecked = true;
            closeTile(c, o.key);
        }
    }
    return &(c.tiles[packKey(key)] = std::move(t));
}

// Moves the lookup to tile `key`: its file as mapped when unchanged, else
// opened again. The record of the previous tile is no longer ours, so that
// a failed first read cannot pass it off as this tile's.
bool enterTile(LookupState& state, const TileKey& key) {
    TileCache& c = *state.cache;
    forgetCurrent(c);
    c.openTile.reset();
    c.cachedRecord = 0;
    if (c.failedTile == key) return false;

    MappedTile* t = nullptr;
    if (const auto found = c.tiles.find(packKey(key)); found != c.tiles.end()) {
        t = &found->second;
        if (!unchanged(state, *t)) {
            closeTile(c, key);
            c.shared->changed(key);
            t = nullptr;
        }
    }
    if (!t) t = openTileFile(state, key);
    if (!t) {
        c.failedTile = key;
        return false;
    }
    c.failedTile.reset();
    c.openTile = key;
    c.current = t;
    t->lastUse = ++c.clock;
    t->usedInRow = c.row;
    return true;
}

// The open tile's mapping, made now if it was left until wanted; nullptr
// where its samples are read by call: a tile that cannot be mapped, or one
// with its descriptor in a map whose samples lie sparse. A mapping kept
// without its descriptor is read through.
const unsigned char* mappingToRead(const TileCache& c) {
    const TileFile& f = *c.current->file;
    if (c.readsByCall && f.file().isOpen()) return nullptr;
    return f.mapping();
}

// Takes record `record` of the open tile: false when the file is too short
// for it. Counted as read the first time, and each time it is found missing.
bool takeRecord(LookupState& state, int record) {
    MappedTile& t = *state.cache->current;
    const auto index = static_cast<std::size_t>(record - 1);
    if (!t.taken.test(index)) ++state.stats.reads;
    if (recordOffset(t.kind, record) + recordBytes(t.kind) > t.size) {
        t.taken.reset(index);
        return false;
    }
    t.taken.set(index);
    return true;
}

// Reads by call the `bytes` at `from` in the open tile's file, in place of
// those copied before; false when the file no longer holds them (it shrank),
// which bounds its records from now on and counts the tile as changed.
bool readCopy(LookupState& state, int record, std::int64_t from, int bytes) {
    TileCache& c = *state.cache;
    MappedTile& t = *c.current;
    c.cachedRecord = 0;
    c.copiedAt = -1;
    if (readFileAt(t.file->file(), c.copied.data(), static_cast<std::size_t>(bytes), from)) {
        c.copiedAt = from;
        c.copiedBytes = bytes;
        return true;
    }
    t.taken.reset(static_cast<std::size_t>(record - 1));
    FileIdentity now;
    t.size = t.file->identityNow(pathOf(state, t.key), now) ? std::min(t.size, now.size) : 0;
    t.shrank = true;
    return false;
}

// The file under the open tile's mapping shrank: what is left of it bounds
// the records from now on, and the tile counts as changed.
void noteShrunk(LookupState& state, int record) {
    MappedTile& t = *state.cache->current;
    t.shrank = true;
    t.taken.reset(static_cast<std::size_t>(record - 1));
    FileIdentity now;
    t.size = t.file->identityNow(pathOf(state, t.key), now) ? std::min(t.size, now.size) : 0;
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
    const bool inOpenTile = c.current && c.openTile == key;
    const bool inRecord = inOpenTile && c.cachedRecord == record;
    if (!inRecord) {
        if (!inOpenTile && !enterTile(state, key)) {
            status = lookupCannotOpen;
            return;
        }
        if (!takeRecord(state, record)) {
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
    std::int16_t raw = 0;
    const unsigned char* mapped = mappingToRead(c);
    if (!mapped) {
        // A sparse map's lookup reads its sample alone: hardly another finds
        // its row of the record again, and two bytes copy less. Where the
        // samples lie dense (a tile that cannot be mapped), the row: the
        // lookups after it in that row read nothing.
        const std::int64_t rowAt = recordOffset(kind, record) + sampleOffset(kind, 1, row);
        const std::int64_t at = rowAt + 2 * (column - 1);
        const bool copied = inRecord && c.copiedAt >= 0 && at >= c.copiedAt && at + 2 <= c.copiedAt + c.copiedBytes;
        if (!copied && !(c.readsByCall ? readCopy(state, record, at, 2)
                                       : readCopy(state, record, rowAt, 2 * blockColumns(kind)))) {
            status = lookupCannotRead;
            return;
        }
        const auto i = static_cast<std::size_t>(at - c.copiedAt);
        raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(c.copied[i] | (c.copied[i + 1] << 8)));
    } else {
        const unsigned char* block = inRecord ? c.block : mapped + recordOffset(kind, record);
        if (!readCode(*c.current->file, block + sampleOffset(kind, column, row), raw)) {
            noteShrunk(state, record);
            status = lookupCannotRead;
            return;
        }
        // A failed read leaves the cached record as it was; this one is read.
        c.block = block;
    }
    c.cachedRecord = record;
    cls = raw;
}

}  // namespace

void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status) {
    // Memory running short costs the cached files first; a tile that still
    // cannot be opened is counted.
    for (int attempt = 1;; ++attempt) {
        try {
            lookUp(state, lon, lat, cls, status);
            break;
        } catch (const std::bad_alloc&) {
            closeTiles(state);
            state.cache->failedTile.reset();
            cls = 0;
            status = lookupCannotOpen;
            if (attempt == 2) {
                ++state.stats.opensShortOfMemory;
                break;
            }
        }
    }
    state.stats.openTiles = static_cast<int>(state.cache->tiles.size());
}

void prefetchLandCover(const LookupState& state, double lon, double lat) {
    const TileCache& c = *state.cache;
    if (lon < 0.0) lon += 360.0;
    if (lon >= 360.0) lon -= 360.0;
    if (!c.current || c.readsByCall || !(lat > -90.0 && lat < 90.0) || !(lon >= 0.0 && lon < 360.0)) return;
    const unsigned char* base = c.current->file->base();
    if (!base) return;
    const int west = static_cast<int>(lon);
    const int south = static_cast<int>(std::floor(lat));
    if (c.current->key != TileKey{west, south}) return;
    // Near enough: the cache line of the node at or south-west of it.
    const int sx = std::min(static_cast<int>((lon - west) * 3600.0), 3599);
    const int sy = std::min(static_cast<int>((lat - south) * 3600.0), 3599);
    const TileKind kind = c.current->kind;
    const std::int64_t at = nodeOffset(kind, {sx / columnSpacingSeconds(kind), sy / rowSpacingSeconds});
    if (at + 2 <= c.current->size) __builtin_prefetch(base + at);
}

LookupView lookupView(const LookupState& state) {
    const TileCache& c = *state.cache;
    return {c.openTile, c.failedTile, c.cachedRecord};
}

void startMapLookups(LookupState& state, bool readsByCall) {
    TileCache& c = *state.cache;
    c.readsByCall = readsByCall;
    ++c.map;
    state.stats.opensShortOfFiles = 0;
    state.stats.opensShortOfMemory = 0;
    // The next lookup checks its tile even if it is the open one.
    forgetCurrent(c);
}

void endMapLookups(LookupState& state) {
    TileCache& c = *state.cache;
    if (!std::exchange(c.readsByCall, false)) return;
    forgetCurrent(c);
}

void beginMapRow(LookupState& state) {
    TileCache& c = *state.cache;
    ++c.row;
    c.inRow = true;
    // The tile the last row ended in is read on in this one.
    if (c.current) c.current->usedInRow = c.row;
}

void endMapRow(LookupState& state) { state.cache->inRow = false; }

bool checkMapRows(LookupState& state) {
    TileCache& c = *state.cache;
    const bool closedChanged = std::exchange(c.closedUnchecked, false);
    std::vector<TileKey> changed;
    for (auto& [packed, t] : c.tiles) {
        if (t.usedInRow <= c.checkedRow) continue;
        if (t.shrank || !asSeen(state, t)) changed.push_back(t.key);
    }
    for (const TileKey& key : changed) {
        closeTile(c, key);
        c.shared->changed(key);
    }
    c.checkedRow = c.row;
    state.stats.openTiles = static_cast<int>(c.tiles.size());
    return changed.empty() && !closedChanged;
}

void closeTiles(LookupState& state) {
    TileCache& c = *state.cache;
    // What the rows since the last check read is checked now, as the budget
    // checks a tile it closes: the rows need be sampled again only where one
    // changed. Without the memory for the check, it counts as changed.
    for (const auto& [packed, t] : c.tiles) {
        if (c.closedUnchecked || t.usedInRow <= c.checkedRow) continue;
        try {
            c.closedUnchecked = t.shrank || !asSeen(state, t);
        } catch (const std::bad_alloc&) {
            c.closedUnchecked = true;
        }
    }
    c.tiles.clear();
    forgetCurrent(c);
    state.stats.openTiles = 0;
}

TileMappings& mappingsOf(LookupState& state) { return *state.cache->shared; }

std::shared_ptr<const TileFile> openTileAhead(LookupState& state, const TileKey& key) {
    const std::filesystem::path path = pathOf(state, key);
    if (path.empty()) return nullptr;
    return state.cache->shared->take(key, path, [&] { return openFile(state, key, path); });
}

LookupState& helperLookup(LookupState& owner, int k, bool readsByCall) {
    TileCache& c = *owner.cache;
    while (static_cast<int>(c.helpers.size()) <= k) c.helpers.emplace_back();
    LookupState& helper = c.helpers[static_cast<std::size_t>(k)];
    if (helper.driveLetter != owner.driveLetter) helper = LookupState{};
    helper.driveLetter = owner.driveLetter;
    helper.cache->shared = c.shared;
    startMapLookups(helper, readsByCall);
    return helper;
}

ProfileBuffer& helperProfile(LookupState& owner, int k) {
    TileCache& c = *owner.cache;
    while (static_cast<int>(c.helperProfiles.size()) <= k)
        c.helperProfiles.push_back(std::make_unique<ProfileBuffer>());
    return *c.helperProfiles[static_cast<std::size_t>(k)];
}

}  // namespace veldan
