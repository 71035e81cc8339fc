// Sampling of land-cover classes along a great-circle arc.
#pragma once

#include <cstdint>

#include "landcover/tile_reader.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr std::int32_t profileTooLong = 1000;

// Fills profile with one sample per kmPerPixel from (lon1, lat1) towards
// (lon2, lat2), degrees. status is only written when something fails.
void sampleProfile(LookupState& lookup, ProfileBuffer& profile, double kmPerPixel, double lon1, double lat1,
                   double lon2, double lat2, std::int32_t& status);

}  // namespace veldan
