#include "veldan_tiles/tile_region.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "landcover/tile_format.h"

namespace veldan {

namespace {

bool parseNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

std::optional<TileRegion> parseTileRegion(std::string_view text, std::string& error) {
    double values[4];
    std::string_view parts[4];
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t slash = text.find('/', start);
        const bool last = k == 3;
        if (last != (slash == std::string_view::npos)) {
            error = "--region wants four numbers W/E/S/N";
            return std::nullopt;
        }
        const std::string_view part = text.substr(start, last ? std::string_view::npos : slash - start);
        parts[k] = part;
        if (!parseNumber(part, values[k])) {
            error = "--region: '" + std::string(part) + "' is not a number";
            return std::nullopt;
        }
        start = slash + 1;
    }
    TileRegion region{values[0], values[1], values[2], values[3]};
    // E may pass 180 only to say that the box goes on across it.
    if (region.west < -180 || region.west > 180 || region.east < -180 || region.east > region.west + 360 ||
        region.south < -90 || region.north > 90) {
        error = "--region lies outside -180..180 / -90..90 (E up to 360 east of W)";
        return std::nullopt;
    }
    // W > E goes east from W across the 180th meridian to E. A crossing wider than half the
    // world is far more often W and E swapped than meant, and would build hundreds of tiles.
    if (region.east < region.west) {
        region.east += 360;
        if (region.east - region.west > 180) {
            const std::string west(parts[0]), east(parts[1]);
            char span[32];
            std::snprintf(span, sizeof span, "%g", region.east - region.west);
            error = "--region " + west + "/" + east + " would span " + span +
                    " degrees across the 180th meridian; did you mean " + east + "/" + west +
                    "? A box across the 180th meridian is written 178/-178 or 178/182; a box wider "
                    "than 180 degrees with W < E";
            return std::nullopt;
        }
    }
    if (region.west == region.east) {
        error = "--region: W and E name the same meridian";
        return std::nullopt;
    }
    if (region.south >= region.north) {
        error = "--region: S must lie south of N";
        return std::nullopt;
    }
    return region;
}

std::vector<TileCorner> tilesIn(const TileRegion& region) {
    std::vector<TileCorner> tiles;
    const int west = static_cast<int>(std::floor(region.west));
    // A full turn from a west edge inside a tile would reach that tile again.
    const int east = std::min(static_cast<int>(std::ceil(region.east)), west + 360);
    const int south = static_cast<int>(std::floor(region.south));
    const int north = static_cast<int>(std::ceil(region.north));
    for (int s = south; s < north; ++s) {
        for (int w = west; w < east; ++w) tiles.push_back({w >= 180 ? w - 360 : w, s});
    }
    return tiles;
}

bool crossesAntimeridian(const TileRegion& region) { return region.east > 180; }

std::string tileNameOf(const TileCorner& tile) {
    const TileKey key = tileKeyFromSignedWest(tile.westEdge, tile.southEdge);
    return tileName(key.westEdge, key.southEdge);
}

std::string tileRelativePath(const TileCorner& tile) {
    // Through the viewer's own layout, with the drive folder taken off again,
    // so the builder cannot put a tile where the viewer does not look.
    return tilePath('c', tileNameOf(tile)).lexically_relative(driveFolder('c')).string();
}

}  // namespace veldan
