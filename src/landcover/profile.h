// Sampling of land-cover classes along a great-circle arc.
#pragma once

#include <cstdint>
#include <vector>

#include "landcover/tile_reader.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr std::int32_t profileTooLong = 1000;

// Fills profile with one sample per kmPerPixel from (lon1, lat1) towards
// (lon2, lat2), degrees. status is only written when something fails.
void sampleProfile(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, double lon1, double lat1,
                   double lon2, double lat2, std::int32_t& status);
// The same, looking up only samples `first` to `last` (from 1) and leaving
// the others in the buffer as they are; count is the whole profile's.
void sampleProfilePart(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, double lon1, double lat1,
                       double lon2, double lat2, int first, int last, std::int32_t& status);

// The two ends of a profile, degrees.
struct ProfileEnds {
    double lon1 = 0.0, lat1 = 0.0, lon2 = 0.0, lat2 = 0.0;
};

// The records that profiles with these ends will read, each once, by the
// first of the rows (from 1) that reads it, with the last; for the
// read-ahead and the pages given back (landcover/map_reads.h). A little more than they read at the edges of what they
// touch, never less, apart from rows that sampleProfile refuses and rows
// whose ends are no positions (a latitude beyond a pole, a longitude beyond
// two turns), which plan nothing.
std::vector<TileRange> profileReads(const std::vector<ProfileEnds>& rows, double kmPerPixel);

}  // namespace veldan
