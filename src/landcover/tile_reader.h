// Lookup of one land-cover sample from the one-degree tile files, and the
// cache of tiles and records that one lookup state keeps between lookups.
//
// Threads: a LookupState is used by one thread at a time; a map's helper
// threads each have their own (landcover/map_reads.h makes and keeps them),
// sharing only the mapped files (landcover/tile_mappings.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "landcover/tile_format.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr std::int32_t lookupOk = 0;
inline constexpr std::int32_t lookupCannotOpen = 36;
inline constexpr std::int32_t lookupCannotRead = 220;
inline constexpr std::int32_t lookupBadLatitude = 300;

// Helper threads that sample the rows of one map, at most. The descriptor
// budget of each lookup state is the limit shared out among a map's owner
// and this many helpers.
inline constexpr int mostRowHelpers = 8;

// Tile files kept open at most, each mapped while open: well inside the
// usual limit of 1024 descriptors.
inline constexpr int openTilesLimit = 256;
// Descriptors below the soft limit that tile opens leave to the program's own
// files.
inline constexpr int filesKeptFromTiles = 8;

// Bytes of one tile that a map's row will read.
struct TileRange {
    TileKey key;
    std::int64_t offset = 0, bytes = 0;
    int row = 0;      // the first row that reads them, from 1
    int lastRow = 0;  // the last
};

// What the lookup did, for tests and benchmarks to see which lookups touched
// the disk. After a map, the owner's counts include those of the map's
// helpers.
struct LookupStats {
    std::int64_t opens = 0;  // attempts to open a tile file
    std::int64_t reads = 0;  // records taken from a file: each once while its file stays mapped
    int openTiles = 0;       // tile files open now (the owner's own)
    // Tile opens of the last map that failed for want of file descriptors
    // even after the cached files were closed: tiles shown as missing data
    // that are not missing.
    std::int64_t opensShortOfFiles = 0;
    // The same for want of memory, even after the cached files were closed.
    std::int64_t opensShortOfMemory = 0;
};

struct TileCache;  // the open, mapped tiles; private to the reader

// What the lookup keeps between calls: the tile of the last lookup and its
// record, the tile that failed to open last, and the tiles that earlier
// lookups opened. Empty at the start of the run.
struct alignas(64) LookupState {
    LookupState();
    ~LookupState();
    LookupState(LookupState&&) noexcept;
    LookupState& operator=(LookupState&&) noexcept;

    char driveLetter = 'C';  // set from DRIVE.DAT at start-up
    // Threads that sample the rows of a map: 0 for as many as the machine
    // has, at most mostRowHelpers.
    int threads = 0;

    LookupStats stats;
    std::unique_ptr<TileCache> cache;
};

// class and status come back through the output arguments; statuses are
// lookupOk, lookupCannotOpen, lookupCannotRead, lookupBadLatitude.
//
// Records are read straight from the tile's file mapped into memory. The
// file of a tile stays open and mapped while the budget of open files allows;
// when a lookup moves to another tile, that tile's open file is checked and
// mapped again if it changed (shrank, was written, was removed or replaced)
// since. A record beyond the file's end, or one whose file shrank under the
// mapping, is a failed read (lookupCannotRead), never a signal. A file
// longer than its kind of tile gives the kind's records; one far longer (by
// more than a mebibyte) is no tile: it cannot be opened. An open that fails
// for want of file descriptors or memory closes the cached files and tries
// once more; a tile whose open takes one of the last descriptors is kept
// mapped without it, one that cannot be mapped is read through its
// descriptor. An open that fails for want of descriptors or memory all the
// same is counted in stats.opensShortOfFiles or stats.opensShortOfMemory.
void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status);

// What the cache holds after the last lookup, for tests to see.
struct LookupView {
    std::optional<TileKey> openTile;    // whose file the last lookup used; none after a failed open
    std::optional<TileKey> failedTile;  // that failed to open last
    std::int32_t cachedRecord = 0;      // record of openTile that the last lookup used; 0 for none
};
LookupView lookupView(const LookupState& state);

}  // namespace veldan
