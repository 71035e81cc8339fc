// Lookup of one land-cover sample from the one-degree tile files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/outside_file.h"
#include "landcover/tile_format.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr std::int32_t lookupOk = 0;
inline constexpr std::int32_t lookupCannotOpen = 36;
inline constexpr std::int32_t lookupCannotRead = 220;
inline constexpr std::int32_t lookupBadLatitude = 300;

// Records kept in memory at most: two rows of a 3000 km map need about 1300
// at 50 N; 1536 of the larger records are 31 MB.
inline constexpr int cachedRecordsLimit = 1536;
// Tile files kept open at most, well inside the usual limit of 1024.
inline constexpr int openTilesLimit = 256;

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

// Bytes of one tile that a map's row will read.
struct TileRange {
    TileKey key;
    std::int64_t offset = 0, bytes = 0;
    int row = 0;  // the first row that reads them, from 1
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
};

// What the lookup keeps between calls: the tile of the last lookup and its
// record, the tile that failed to open last, and the records that earlier
// lookups read. Empty at the start of the run.
struct LookupState {
    char driveLetter = 'C';  // set from DRIVE.DAT at start-up

    std::optional<TileKey> openTile;    // whose file the last lookup used; none after a failed open
    std::optional<TileKey> failedTile;  // that failed to open last
    std::int32_t cachedRecord = 0;      // record of openTile that the last lookup used; 0 for none

    // Every open attempt and every positioned read of a record; tests count
    // them to see which lookups touched the disk.
    std::int64_t opens = 0;
    std::int64_t reads = 0;

    RecordCache cache;
    ReadAhead ahead;
};

// class and status come back through the output arguments; statuses are
// lookupOk, lookupCannotOpen, lookupCannotRead, lookupBadLatitude.
//
// A record is read from its file once while it stays in memory. The file of
// a tile stays open as long as some of its records do; when a lookup moves
// to another tile, that tile's open file is checked and read again if it
// changed (shrank, was written, was removed or replaced) since its records
// were read. Within one tile, records already in memory are served as read.
void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status);

// Starts a map: a tile whose name now leads elsewhere (a link changed, the
// file was replaced) is opened again on its first lookup, and the kernel is
// asked to read ahead the ranges the rows will need, a window at a time.
void prepareMapReads(LookupState& state, std::vector<TileRange> ranges);
// The map's rows before `row` (from 1) are done: the window moves on.
void advanceMapReads(LookupState& state, int row);

}  // namespace veldan
