// The box of tiles a build covers: every whole-degree tile that reaches into
// the box W/E/S/N (degrees, East and North positive). A box across the 180th
// meridian is written as GMT's -R takes it: W > E (178/-178/-19/-16) or E
// beyond 180 (178/182/-19/-16).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldan {

struct TileRegion {
    double west = 0.0;   // -180 to 180, below east
    double east = 0.0;   // at most 360 east of west; beyond 180 for a box across the 180th meridian
    double south = 0.0;  // -90 to 90, below north
    double north = 0.0;
};

// A tile by its south-west corner as GMT's -R wants it: westEdge -180 to 179,
// southEdge -90 to 89. The viewer's TileKey (landcover/tile_format.h) is the
// same tile counted 0 to 359; tileKeyFromSignedWest converts.
struct TileCorner {
    int westEdge = 0;
    int southEdge = 0;
};

// Parses "W/E/S/N". On a bad box, returns nothing and says why in error.
std::optional<TileRegion> parseTileRegion(std::string_view text, std::string& error);

// South row first, each row from the west, across the 180th meridian too.
std::vector<TileCorner> tilesIn(const TileRegion& region);

// Whether the box reaches past the 180th meridian.
bool crossesAntimeridian(const TileRegion& region);

// The tile's name and its path below a drive folder ("veldan/e009/e009n50.63v").
std::string tileNameOf(const TileCorner& tile);
std::string tileRelativePath(const TileCorner& tile);

}  // namespace veldan
