// Lookup of one land-cover sample from the one-degree tile files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "landcover/tile_format.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr std::int32_t lookupOk = 0;
inline constexpr std::int32_t lookupCannotOpen = 36;
inline constexpr std::int32_t lookupCannotRead = 220;
inline constexpr std::int32_t lookupBadLatitude = 300;

// Tile files kept open at most, well inside the usual limit of 1024.
inline constexpr int openTilesLimit = 256;

// Bytes of one tile that a map's row will read.
struct TileRange {
    TileKey key;
    std::int64_t offset = 0, bytes = 0;
    int row = 0;  // the first row that reads them, from 1
};

// What the lookup did, for tests and benchmarks to see which lookups touched
// the disk.
struct LookupStats {
    std::int64_t opens = 0;  // attempts to open a tile file
    std::int64_t reads = 0;  // records read from a file, each whole
    int openTiles = 0;       // tile files open now
};

struct RecordCache;  // the records in memory, the open files, the read-ahead

// What the lookup keeps between calls: the tile of the last lookup and its
// record, the tile that failed to open last, and the records that earlier
// lookups read. Empty at the start of the run.
struct LookupState {
    LookupState();
    ~LookupState();
    LookupState(LookupState&&) noexcept;
    LookupState& operator=(LookupState&&) noexcept;

    char driveLetter = 'C';  // set from DRIVE.DAT at start-up

    std::optional<TileKey> openTile;    // whose file the last lookup used; none after a failed open
    std::optional<TileKey> failedTile;  // that failed to open last
    std::int32_t cachedRecord = 0;      // record of openTile that the last lookup used; 0 for none

    LookupStats stats;
    std::unique_ptr<RecordCache> cache;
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
