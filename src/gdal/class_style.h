// The class table's colours and names as the GeoTIFF writers want them.
#pragma once

#include <cstdint>

#include "shared/shared_state.h"

namespace veldan {

inline constexpr LandCoverClass highestClassCode = 14;

// The colour a code is painted in (0x00BBGGRR); false for a code without a
// colour of its own. Every negative code is missing data.
bool classColourOf(LandCoverClass code, std::uint32_t& colour);

// The name under the cursor; nullptr for a code without one.
const char* classNameOf(LandCoverClass code);

}  // namespace veldan
