// Notation: x, y offsets in degrees from the tile's south-west corner; sx, sy
// the same in whole seconds; bc, br the block column and row; ic, ir the grid
// column and row at or west/south of the position; d the column spacing.
#include "landcover/tile_reader.h"

#include <cmath>
#include <filesystem>
#include <utility>

namespace veldan {

namespace {

constexpr int blockSeconds = 300;
constexpr int rowSpacingSeconds = 3;

// Closes whatever is open first, whether or not the new file opens.
bool openTileFile(LookupState& state, const TileKey& key) {
    state.file.close();
    state.openTile.reset();
    // The block buffer holds no record of the new tile until one is read, so
    // that a failed first read cannot pass off the old tile's record as ours.
    state.cachedRecord = 0;

    const std::filesystem::path path = tilePath(state.driveLetter, tileName(key.westEdge, key.southEdge));
    if (!path.empty()) {
        ++state.opens;
        // Only a regular file can be a tile: a directory holds no records, a
        // named pipe would hold the lookup and a device reads without end.
        // Each is a tile that cannot be opened, so that the failed-tile rule
        // spares a row one failed read per sample.
        state.file = openRegularFile(path.string());
    }
    const bool opened = state.file.isOpen();
    if (!opened) {
        state.failedTile = key;
        return false;
    }
    state.failedTile.reset();
    state.openTile = key;
    return true;
}

// A short or failed read leaves the cached record and its bytes untouched.
bool readRecord(LookupState& state, TileKind kind, int record) {
    const std::size_t largest = static_cast<std::size_t>(largestRecordBytes);
    if (state.incoming.size() < largest) state.incoming.resize(largest);
    if (state.block.size() < largest) state.block.resize(largest);

    const auto bytes = static_cast<std::size_t>(recordBytes(kind));
    ++state.reads;
    if (!readFileAt(state.file, state.incoming.data(), bytes, recordOffset(kind, record))) return false;
    std::swap(state.block, state.incoming);
    state.cachedRecord = record;
    return true;
}

LandCoverClass blockSample(const LookupState& state, TileKind kind, int column, int row) {
    const auto at = static_cast<std::size_t>(sampleOffset(kind, column, row));
    const auto raw = static_cast<std::uint16_t>(state.block[at] | (state.block[at + 1] << 8));
    return static_cast<std::int16_t>(raw);
}

}  // namespace

void readLandCover(LookupState& state, double lon, double lat, LandCoverClass& cls, std::int32_t& status) {
    cls = 0;
    status = lookupOk;
    if (!std::isfinite(lon) || !std::isfinite(lat) || lat < -90.0 || lat > 90.0) {
        status = lookupBadLatitude;
        return;
    }
    // One correction each way serves -360 to 720, all that callers pass; the
    // remainder first brings any other finite longitude into that span.
    if (lon < -360.0 || lon >= 720.0) lon = std::fmod(lon, 360.0);
    if (lon < 0.0) lon += 360.0;
    if (lon >= 360.0) lon -= 360.0;

    int west = static_cast<int>(lon);
    int south;
    double y;
    // The poles are read at 89 N and 89 S, the tile's south edge.
    if (lat == 90.0) {
        south = 89;
        y = 0.0;
    } else if (lat == -90.0) {
        south = -89;
        y = 0.0;
    } else {
        south = static_cast<int>(std::floor(lat));
        y = lat - south;
    }
    double x = lon - west;
    double xSeconds = x * 3600.0;
    double ySeconds = y * 3600.0;
    int sx = static_cast<int>(xSeconds);
    int sy = static_cast<int>(ySeconds);
    // A latitude a hair below a whole degree south (-1e-300) gives y = 1 after
    // rounding: that is the next tile's south edge.
    if (sx >= 3600) {
        sx = 0;
        xSeconds = 0.0;
        west = (west + 1) % 360;
    }
    if (sy >= 3600) {
        sy = 0;
        ySeconds = 0.0;
        ++south;
    }

    const TileKey key{west, south};
    const TileKind kind = tileKindFor(south);
    const int bc = sx / blockSeconds + 1;
    const int br = sy / blockSeconds + 1;
    const int record = recordNumber(br, bc);

    if (!(state.openTile == key && state.cachedRecord == record)) {
        if (!(state.openTile == key)) {
            if (state.failedTile == key || !openTileFile(state, key)) {
                status = lookupCannotOpen;
                return;
            }
        }
        if (!readRecord(state, kind, record)) {
            status = lookupCannotRead;
            return;
        }
    }

    const int d = columnSpacingSeconds(kind);
    const int blockWest = blockSeconds * (bc - 1);
    const int blockSouth = blockSeconds * (br - 1);
    const int ic = (sx - blockWest) / d + 1;
    const int ir = (sy - blockSouth) / rowSpacingSeconds + 1;
    // Single precision on purpose: it decides on which side of a half a
    // position near the middle of two grid lines falls.
    const float fx = static_cast<float>((xSeconds - (blockWest + (ic - 1) * d)) / d);
    const float fy = static_cast<float>((ySeconds - (blockSouth + (ir - 1) * rowSpacingSeconds)) / rowSpacingSeconds);
    // Halfway takes the eastern column and the northern row; a block's last
    // column and row are its own edge samples.
    const int column = fx < 0.5f ? ic : ic + 1;
    const int row = fy < 0.5f ? ir : ir + 1;
    cls = blockSample(state, kind, column, row);
}

}  // namespace veldan
