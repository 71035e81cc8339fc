// Notation: x, y offsets in degrees from the tile's south-west corner; sx, sy
// the same in whole seconds; bc, br the block column and row; ic, ir the grid
// column and row at or west/south of the position; d the column spacing.
#include "landcover/tile_reader.h"

#include <fcntl.h>  // posix_fadvise
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "files/outside_file.h"

namespace veldan {

namespace {

// Records kept in memory at most: two rows of a 3000 km map need about 1300
// at 50 N; 1536 of the larger records are 31 MB.
constexpr int cachedRecordsLimit = 1536;

// What tells one state of a file from another: the file itself and when it
// last changed.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified = 0, changed = 0, links = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open tile file and which of its records are in memory.
struct CachedTile {
    TileKey key;
    TileKind kind = TileKind::threeSecond;
    FileHandle file;
    FileIdentity seen;                           // when it was opened or last checked
    std::array<std::int16_t, tileRecords> slot;  // slot of each record, -1 for none
    int records = 0;                             // how many of them are in memory
    std::uint64_t lastUse = 0;
    std::uint64_t nameCheckedInMap = 0;  // the map in which its name last led to it
};

// What the kernel has been asked to read ahead for the rows of a map.
struct ReadAhead {
    std::vector<TileRange> ranges;  // by row
    std::size_t next = 0;           // the first range not yet asked for
    std::size_t passed = 0;         // ranges of rows already done
    std::int64_t askedBytes = 0, passedBytes = 0;
    struct File {
        FileHandle file;
        bool tried = false;
        int rangesLeft = 0;
    };
    std::unordered_map<std::uint32_t, File> files;  // packed key; closed after its last range
};

}  // namespace

// Records of open tiles in fixed slots of one buffer that lives as long as
// the lookup state, the least recently used given up first.
struct RecordCache {
    std::vector<CachedTile> tiles;
    std::unordered_map<std::uint32_t, int> tileIndex;  // packed key to index in tiles
    std::unique_ptr<unsigned char[]> buffer;           // cachedRecordsLimit slots, made on first use
    struct Slot {
        int tile = -1;  // index in tiles; -1 while free
        int record = 0;
        int newer = -1, older = -1;  // the recency list
    };
    std::vector<Slot> entries;  // one a slot
    int newest = -1, oldest = -1;
    int current = -1;                      // index in tiles of the open tile; -1 for none
    const unsigned char* block = nullptr;  // bytes of the cached record
    std::uint64_t clock = 0;
    std::uint64_t map = 1;  // counts prepareMapReads
    ReadAhead ahead;
};

LookupState::LookupState() : cache(std::make_unique<RecordCache>()) {}
LookupState::~LookupState() = default;
LookupState::LookupState(LookupState&&) noexcept = default;
LookupState& LookupState::operator=(LookupState&&) noexcept = default;

namespace {

constexpr std::size_t slotBytes = static_cast<std::size_t>(largestRecordBytes);
// How far the read-ahead runs before the rows: about a tenth of a 3000 km
// map, enough to keep a disk busy, little enough for a small page cache.
constexpr std::int64_t readAheadBytes = std::int64_t{256} << 20;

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

// Only a regular file can be a tile: a directory holds no records, a named
// pipe would hold the lookup and a device reads without end. Each is a tile
// that cannot be opened, so that the failed-tile rule spares a row one failed
// read per sample.
FileHandle openTile(const std::filesystem::path& path, FileIdentity* identity) {
    FileHandle file = openRegularFile(path.string());
    if (file.isOpen() && identity) {
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) return {};
        *identity = identityOf(st);
    }
    return file;
}

// --- the recency list of the slots ---

void unlinkSlot(RecordCache& c, int s) {
    RecordCache::Slot& slot = c.entries[static_cast<std::size_t>(s)];
    if (slot.newer >= 0)
        c.entries[static_cast<std::size_t>(slot.newer)].older = slot.older;
    else
        c.newest = slot.older;
    if (slot.older >= 0)
        c.entries[static_cast<std::size_t>(slot.older)].newer = slot.newer;
    else
        c.oldest = slot.newer;
    slot.newer = slot.older = -1;
}

void makeNewest(RecordCache& c, int s) {
    if (c.newest == s) return;
    unlinkSlot(c, s);
    RecordCache::Slot& slot = c.entries[static_cast<std::size_t>(s)];
    slot.older = c.newest;
    if (c.newest >= 0) c.entries[static_cast<std::size_t>(c.newest)].newer = s;
    c.newest = s;
    if (c.oldest < 0) c.oldest = s;
}

void makeOldest(RecordCache& c, int s) {
    if (c.oldest == s) return;
    unlinkSlot(c, s);
    RecordCache::Slot& slot = c.entries[static_cast<std::size_t>(s)];
    slot.newer = c.oldest;
    if (c.oldest >= 0) c.entries[static_cast<std::size_t>(c.oldest)].older = s;
    c.oldest = s;
    if (c.newest < 0) c.newest = s;
}

unsigned char* slotBytesAt(RecordCache& c, int s) { return c.buffer.get() + static_cast<std::size_t>(s) * slotBytes; }

void freeSlot(RecordCache& c, int s) {
    RecordCache::Slot& slot = c.entries[static_cast<std::size_t>(s)];
    if (slot.tile >= 0) {
        CachedTile& t = c.tiles[static_cast<std::size_t>(slot.tile)];
        t.slot[static_cast<std::size_t>(slot.record - 1)] = -1;
        --t.records;
    }
    slot.tile = -1;
    slot.record = 0;
    makeOldest(c, s);
}

// Gives up a tile and its records; the last tile of the table takes its
// index.
void closeTile(RecordCache& c, int index) {
    const auto i = static_cast<std::size_t>(index);
    for (std::int16_t s : c.tiles[i].slot)
        if (s >= 0) freeSlot(c, s);
    c.tileIndex.erase(packKey(c.tiles[i].key));
    const int last = static_cast<int>(c.tiles.size()) - 1;
    if (index != last) {
        c.tiles[i] = std::move(c.tiles.back());
        c.tileIndex[packKey(c.tiles[i].key)] = index;
        for (std::int16_t s : c.tiles[i].slot)
            if (s >= 0) c.entries[static_cast<std::size_t>(s)].tile = index;
        if (c.current == last) c.current = index;
    }
    if (c.current == index) c.current = -1;
    c.tiles.pop_back();
}

// A slot for a record of tile `keep`: a free one, else the least recently
// used. A tile left without records is closed, unless it is `keep`.
int takeSlot(RecordCache& c, int& keep) {
    if (!c.buffer) {
        c.buffer.reset(new unsigned char[static_cast<std::size_t>(cachedRecordsLimit) * slotBytes]);
        c.entries.assign(static_cast<std::size_t>(cachedRecordsLimit), {});
        for (int s = 0; s < cachedRecordsLimit; ++s) {
            c.entries[static_cast<std::size_t>(s)].older = s - 1;
            c.entries[static_cast<std::size_t>(s)].newer = s + 1 < cachedRecordsLimit ? s + 1 : -1;
        }
        c.oldest = 0;
        c.newest = cachedRecordsLimit - 1;
    }
    const int s = c.oldest;
    const int owner = c.entries[static_cast<std::size_t>(s)].tile;
    freeSlot(c, s);
    if (owner >= 0 && owner != keep && c.tiles[static_cast<std::size_t>(owner)].records == 0) {
        const int last = static_cast<int>(c.tiles.size()) - 1;
        closeTile(c, owner);
        if (keep == last) keep = owner;
    }
    return s;
}

// Whether the open file still is what its records were read from, and the
// name still leads to it once in each map.
bool unchanged(const LookupState& state, CachedTile& t) {
    struct stat st {};
    if (::fstat(t.file.fd(), &st) != 0) return false;
    const FileIdentity now = identityOf(st);
    if (!(now == t.seen) || now.links == 0) return false;
    if (t.nameCheckedInMap != state.cache->map) {
        struct stat named {};
        if (::stat(pathOf(state, t.key).c_str(), &named) != 0) return false;
        if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) return false;
        t.nameCheckedInMap = state.cache->map;
    }
    return true;
}

// The tile's index in the cache's table after an open; -1 when it cannot be
// opened.
int openTileFile(LookupState& state, const TileKey& key) {
    RecordCache& c = *state.cache;
    const std::filesystem::path path = pathOf(state, key);
    if (path.empty()) return -1;
    ++state.stats.opens;
    CachedTile t;
    t.file = openTile(path, &t.seen);
    if (t.file.fd() < 0) return -1;
    if (static_cast<int>(c.tiles.size()) >= openTilesLimit) {
        int oldest = 0;
        for (std::size_t i = 1; i < c.tiles.size(); ++i)
            if (c.tiles[i].lastUse < c.tiles[static_cast<std::size_t>(oldest)].lastUse) oldest = static_cast<int>(i);
        closeTile(c, oldest);
    }
    t.key = key;
    t.kind = tileKindFor(key.southEdge);
    t.slot.fill(-1);
    t.nameCheckedInMap = c.map;
    c.tiles.push_back(std::move(t));
    const int index = static_cast<int>(c.tiles.size()) - 1;
    c.tileIndex[packKey(key)] = index;
    return index;
}

// Moves the lookup to tile `key`: its file as cached when unchanged, else
// opened again. The record of the previous tile is no longer ours, so that
// a failed first read cannot pass it off as this tile's.
bool enterTile(LookupState& state, const TileKey& key) {
    RecordCache& c = *state.cache;
    if (c.current >= 0 && c.tiles[static_cast<std::size_t>(c.current)].records == 0) closeTile(c, c.current);
    c.current = -1;
    c.block = nullptr;
    state.openTile.reset();
    state.cachedRecord = 0;
    if (state.failedTile == key) return false;

    int index = -1;
    if (const auto found = c.tileIndex.find(packKey(key)); found != c.tileIndex.end()) {
        index = found->second;
        if (!unchanged(state, c.tiles[static_cast<std::size_t>(index)])) {
            closeTile(c, index);
            index = -1;
        }
    }
    if (index < 0) index = openTileFile(state, key);
    if (index < 0) {
        state.failedTile = key;
        return false;
    }
    state.failedTile.reset();
    state.openTile = key;
    c.current = index;
    c.tiles[static_cast<std::size_t>(index)].lastUse = ++c.clock;
    return true;
}

// The record of the open tile, from memory or read into a slot. A short or
// failed read leaves the cached record and its bytes untouched.
bool useRecord(LookupState& state, int record) {
    RecordCache& c = *state.cache;
    int tile = c.current;
    int s = c.tiles[static_cast<std::size_t>(tile)].slot[static_cast<std::size_t>(record - 1)];
    if (s < 0) {
        s = takeSlot(c, tile);
        CachedTile& t = c.tiles[static_cast<std::size_t>(tile)];
        ++state.stats.reads;
        if (!readFileAt(t.file, slotBytesAt(c, s), static_cast<std::size_t>(recordBytes(t.kind)),
                        recordOffset(t.kind, record)))
            return false;
        c.entries[static_cast<std::size_t>(s)].tile = tile;
        c.entries[static_cast<std::size_t>(s)].record = record;
        t.slot[static_cast<std::size_t>(record - 1)] = static_cast<std::int16_t>(s);
        ++t.records;
    }
    makeNewest(c, s);
    c.block = slotBytesAt(c, s);
    state.cachedRecord = record;
    return true;
}

LandCoverClass blockSample(const LookupState& state, TileKind kind, int column, int row) {
    const auto at = static_cast<std::size_t>(sampleOffset(kind, column, row));
    const unsigned char* block = state.cache->block;
    const auto raw = static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
    return static_cast<std::int16_t>(raw);
}

void askAhead(LookupState& state, std::size_t until) {
    ReadAhead& a = state.cache->ahead;
    for (; a.next < until; ++a.next) {
        const TileRange& r = a.ranges[a.next];
        const std::uint32_t packed = packKey(r.key);
        auto found = a.files.find(packed);
        if (found == a.files.end()) continue;  // cannot be opened
        ReadAhead::File& f = found->second;
        if (!f.tried) {
            f.file = openTile(pathOf(state, r.key), nullptr);
            f.tried = true;
        }
        if (f.file.fd() >= 0) ::posix_fadvise(f.file.fd(), r.offset, r.bytes, POSIX_FADV_WILLNEED);
        a.askedBytes += r.bytes;
        if (--f.rangesLeft == 0) a.files.erase(found);
    }
}

}  // namespace

void prepareMapReads(LookupState& state, std::vector<TileRange> ranges) {
    RecordCache& c = *state.cache;
    ++c.map;
    // The next lookup checks its tile even if it is the open one.
    c.current = -1;
    c.block = nullptr;

    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TileRange& a, const TileRange& b) { return a.row < b.row; });
    ReadAhead& a = state.cache->ahead;
    a.files.clear();
    a.ranges = std::move(ranges);
    a.next = a.passed = 0;
    a.askedBytes = a.passedBytes = 0;
    for (const TileRange& r : a.ranges) ++a.files[packKey(r.key)].rangesLeft;
    advanceMapReads(state, 1);
}

void advanceMapReads(LookupState& state, int row) {
    ReadAhead& a = state.cache->ahead;
    while (a.passed < a.ranges.size() && a.ranges[a.passed].row < row) a.passedBytes += a.ranges[a.passed++].bytes;
    std::size_t until = a.next;
    std::int64_t ahead = a.askedBytes - a.passedBytes;
    while (until < a.ranges.size() && (a.ranges[until].row <= row || ahead < readAheadBytes))
        ahead += a.ranges[until++].bytes;
    askAhead(state, until);
    if (a.next == a.ranges.size()) {
        a.ranges.clear();
        a.files.clear();
        a.next = a.passed = 0;
    }
}

namespace {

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

    const bool inOpenTile = state.cache->current >= 0 && state.openTile == key;
    if (!(inOpenTile && state.cachedRecord == record)) {
        if (!inOpenTile && !enterTile(state, key)) {
            status = lookupCannotOpen;
            return;
        }
        if (!useRecord(state, record)) {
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
    cls = blockSample(state, kind, column, row);
}

}  // namespace

void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status) {
    lookUp(state, lon, lat, cls, status);
    state.stats.openTiles = static_cast<int>(state.cache->tiles.size());
}

}  // namespace veldan
