// Lookup of one land-cover sample from the one-degree tile files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/outside_file.h"
#include "landcover/tile_format.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr std::int32_t lookupOk = 0;
inline constexpr std::int32_t lookupCannotOpen = 36;
inline constexpr std::int32_t lookupCannotRead = 220;
inline constexpr std::int32_t lookupBadLatitude = 300;

// What the lookup keeps between calls: one open tile, one cached record, the
// tile that failed to open last. Empty at the start of the run.
struct LookupState {
    char driveLetter = 'C';  // set from DRIVE.DAT at start-up

    std::optional<TileKey> openTile;      // whose file is open; none when no file is
    std::optional<TileKey> failedTile;    // that failed to open last
    std::int32_t cachedRecord = 0;        // record of openTile in block; 0 for none
    FileHandle file;                      // unbuffered: a record costs one positioned read
    std::vector<unsigned char> block;     // the cached record, bytes as in the file
    std::vector<unsigned char> incoming;  // a record being read; swapped into block when whole

    // Every open attempt and every positioned read (a seek and a read) of a
    // record; tests count them to see which lookups touched the disk.
    std::int64_t opens = 0;
    std::int64_t reads = 0;
};

// class and status come back through the output arguments; statuses are
// lookupOk, lookupCannotOpen, lookupCannotRead, lookupBadLatitude.
void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status);

}  // namespace veldan
