// The box of tiles a build covers: every whole-degree tile that reaches into
// the box W/E/S/N (degrees, East and North positive).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldan {

struct TileRegion {
    double west = 0.0;  // -180 to 180, below east
    double east = 0.0;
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

// South row first, each row from the west.
std::vector<TileCorner> tilesIn(const TileRegion& region);

// The tile's name and its path below a drive folder ("veldan/e009/e009n50.63v").
std::string tileNameOf(const TileCorner& tile);
std::string tileRelativePath(const TileCorner& tile);

}  // namespace veldan
