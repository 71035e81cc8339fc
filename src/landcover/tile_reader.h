// Lookup of one land-cover sample from the one-degree tile files.
#pragma once

#include <cstdint>
#include <string>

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
    // The rest is defined by the tile reader (open file, record buffer, names).
    struct Impl;
    Impl* impl = nullptr;  // placeholder until the reader lands
};

// class and status come back through the output arguments; statuses are
// lookupOk, lookupCannotOpen, lookupCannotRead, lookupBadLatitude.
void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status);

}  // namespace veldan
