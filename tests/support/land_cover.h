// The land-cover classes and one lookup of a position, as the tests of the
// reader and of the files made from it take them.
#pragma once

#include <array>
#include <cstdint>

#include "landcover/land_cover_classes.h"
#include "landcover/tile_reader.h"

namespace veldan::test {

// Every class code a tile may hold (missing data aside), as its samples
// hold them.
inline constexpr std::array<std::int16_t, 9> classCodes{landCode,
                                                        seaCode,
                                                        inlandWaterCode,
                                                        coastalCode,
                                                        coastalInlandWaterCode,
                                                        townCode,
                                                        townInlandWaterCode,
                                                        townCoastalCode,
                                                        townCoastalWaterCode};

struct Lookup {
    LandCoverClass cls = -1;
    std::int32_t status = -1;
};

Lookup lookUp(LookupState& state, double lon, double lat);

}  // namespace veldan::test
