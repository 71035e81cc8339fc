// readLandCover and sampleProfile over tile files of any length and bytes
// and over any positions (NaN, infinities, huge values, the edges of tiles
// and blocks). Each input writes up to two tiles, e009n49.33v (3 seconds) and
// e009n50.63v (6 seconds), then runs a sequence of lookups and profiles on
// one lookup state, as the viewer does; every result is checked against the
// bytes that were written.
//
// Input: flags, file length, data offset, then operations, each an
// operation byte with its positions; what is left over is the data that the
// files hold at the data offset. Elsewhere a file holds zeros or, by a flag,
// a pattern in which nearly every sample differs from its neighbours, so that
// a lookup of the wrong sample shows.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_reader.h"
#include "landcover/land_cover_classes.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"

namespace {

using namespace veldan;

constexpr int tileWest = 9;
constexpr int tileSouths[2] = {49, 50};  // 3-second, 6-second

using Reader = FuzzReader;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double specials[] = {nan,
                               inf,
                               -inf,
                               0.0,
                               -0.0,
                               90.0,
                               -90.0,
                               180.0,
                               -180.0,
                               360.0,
                               720,
                               -360,
                               1e308,
                               -1e308,
                               -1e-300,
                               9.0,
                               50.0,
                               49.0,
                               10.0,
                               51.0,
                               4.9e-324,
                               89.99999999999999,
                               9.999999999999998,
                               49.99999999999999};

// A longitude (or latitude): a raw double, a point around the two tiles,
// one near a grid line of a block, or a special value.
double position(Reader& in, bool latitude) {
    const std::uint8_t how = in.byte();
    switch (how % 4) {
        case 0:
            return in.raw();
        case 1:
            return latitude ? 48.5 + 3.0 * in.unit() : 8.5 + 2.0 * in.unit();
        case 2: {
            // Whole seconds from the tile corner, nudged by a tiny amount.
            const double seconds = in.u32() % 3601;
            const double nudge = (static_cast<int>(in.byte()) - 128) * 1e-12;
            return (latitude ? 49.0 : 9.0) + seconds / 3600.0 + nudge;
        }
        default:
            return specials[in.byte() % std::size(specials)];
    }
}

double kmPerPixel(Reader& in) {
    const std::uint8_t how = in.byte();
    switch (how % 3) {
        case 0:
            return in.raw();
        case 1:
            return 0.05 + 10.0 * in.unit();
        default:
            return specials[in.byte() % std::size(specials)];
    }
}

struct TileFile {
    bool present = false;
    std::int64_t length = 0;
};

std::vector<std::uint8_t> tilePattern;  // as long as the longest file
std::bitset<65536> patternValues;

// The files as written: zeros or the pattern, with the data at dataOffset.
struct Model {
    TileFile tiles[2];
    bool patterned = false;
    std::int64_t dataOffset = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    std::bitset<65536> values;  // every 16-bit code some sample may hold

    // A file longer than its kind of tile by more than a mebibyte is no
    // tile: as if never written. Up to that, its kind's records are read.
    int indexOf(const TileKey& key) const {
        for (int i = 0; i < 2; ++i)
            if (key.westEdge == tileWest && key.southEdge == tileSouths[i] && tiles[i].present &&
                tiles[i].length <= tileFileBytes(tileKindFor(tileSouths[i])) + (std::int64_t{1} << 20))
                return i;
        return -1;
    }
    std::uint8_t at(int tile, std::int64_t offset) const {
        if (offset < 0 || offset >= tiles[tile].length) std::abort();
        const std::int64_t i = offset - dataOffset;
        if (i >= 0 && i < static_cast<std::int64_t>(dataSize)) return data[i];
        return patterned ? tilePattern[static_cast<std::size_t>(offset)] : 0;
    }
    std::int16_t code(int tile, std::int64_t offset) const {
        return static_cast<std::int16_t>(at(tile, offset) | at(tile, offset + 1) << 8);
    }
};

[[noreturn]] void broken(const char* what, double lon, double lat) {
    std::fprintf(stderr, "broken invariant: %s\n  at lon %.17g lat %.17g\n", what, lon, lat);
    std::abort();
}

void require(bool holds, const char* what, double lon, double lat) {
    if (!holds) broken(what, lon, lat);
}

bool nearWhole(double v, double tolerance) { return std::fabs(v - std::round(v)) < tolerance; }

void checkLookup(const Model& model, const LookupState& lookup, double lon, double lat, LandCoverClass cls,
                 std::int32_t status) {
    const LookupView state = lookupView(lookup);
    require(
        status == lookupOk || status == lookupCannotOpen || status == lookupCannotRead || status == lookupBadLatitude,
        "unknown lookup status", lon, lat);
    if (status != lookupOk) require(cls == 0, "a failed lookup with a class", lon, lat);
    const bool valid = std::isfinite(lon) && std::isfinite(lat) && lat >= -90.0 && lat <= 90.0;
    require((status == lookupBadLatitude) == !valid, "status 300 for a position that is not refused", lon, lat);
    if (!valid) return;

    // Away from tile edges the tile is plainly the one the position lies in.
    const double lonEast = std::fmod(std::fmod(lon, 360.0) + 360.0, 360.0);
    const bool clear = lat > -89.0 && lat < 89.0 && !nearWhole(lonEast, 1e-7) && !nearWhole(lat, 1e-7);
    const TileKey expected{static_cast<int>(std::floor(lonEast)) % 360, clear ? static_cast<int>(std::floor(lat)) : 0};

    // Where tile and block are clear, the status follows from the files
    // alone: no file, a file too short for the record, or a class.
    if (clear) {
        const int tile = model.indexOf(expected);
        const TileKind kind = tileKindFor(expected.southEdge);
        const double x = (lonEast - expected.westEdge) * 3600.0 / 300.0;
        const double y = (lat - expected.southEdge) * 3600.0 / 300.0;
        if (tile < 0) {
            require(status == lookupCannotOpen, "a tile that was never written was read", lon, lat);
        } else if (!nearWhole(x, 1e-6) && !nearWhole(y, 1e-6)) {
            const int record = recordNumber(static_cast<int>(y) + 1, static_cast<int>(x) + 1);
            const bool fits = recordOffset(kind, record) + recordBytes(kind) <= model.tiles[tile].length;
            require(status == (fits ? lookupOk : lookupCannotRead), "the status does not follow from the file's length",
                    lon, lat);
        }
    }

    if (status == lookupCannotOpen) {
        require(!state.openTile && state.failedTile, "a failed open leaves a tile open", lon, lat);
        require(model.indexOf(*state.failedTile) < 0, "a tile that exists failed to open", lon, lat);
        if (clear) require(*state.failedTile == expected, "the wrong tile was looked for", lon, lat);
        return;
    }
    require(state.openTile.has_value(), "no tile open after a read", lon, lat);
    const int tile = model.indexOf(*state.openTile);
    require(tile >= 0, "a tile open that was never written", lon, lat);
    if (clear) require(*state.openTile == expected, "the wrong tile was read", lon, lat);
    const TileKind kind = tileKindFor(state.openTile->southEdge);

    if (status == lookupCannotRead) {
        require(model.tiles[tile].length < tileFileBytes(kind), "a whole tile could not be read", lon, lat);
        return;
    }
    require(state.cachedRecord >= 1 && state.cachedRecord <= tileRecords, "cached record out of range", lon, lat);
    const std::int64_t first = recordOffset(kind, state.cachedRecord);
    require(first + recordBytes(kind) <= model.tiles[tile].length, "a class from beyond the file's end", lon, lat);
    require(model.values[static_cast<std::uint16_t>(cls)] && cls >= -32768 && cls <= 32767,
            "a class that no sample holds", lon, lat);

    // The nearest grid point, where it is clear which one that is.
    if (!clear) return;
    const double x = (lonEast - state.openTile->westEdge) * 3600.0;
    const double y = (lat - state.openTile->southEdge) * 3600.0;
    const int d = columnSpacingSeconds(kind);
    const int bc = static_cast<int>(x / 300.0);
    const int br = static_cast<int>(y / 300.0);
    const double cx = (x - 300.0 * bc) / d;
    const double cy = (y - 300.0 * br) / 3.0;
    if (nearWhole(cx + 0.5, 1e-3) || nearWhole(cy + 0.5, 1e-3) || nearWhole(x / 300.0, 1e-6) ||
        nearWhole(y / 300.0, 1e-6))
        return;
    require(state.cachedRecord == recordNumber(br + 1, bc + 1), "the wrong record was read", lon, lat);
    const int column = static_cast<int>(std::lround(cx)) + 1;
    const int row = static_cast<int>(std::lround(cy)) + 1;
    require(cls == model.code(tile, first + sampleOffset(kind, column, row)), "not the nearest sample", lon, lat);
}

void checkProfile(const Model& model, const ProfileBuffer& profile, double km, double lon1, double lat1, double lon2,
                  double lat2, std::int32_t status, std::int32_t countBefore) {
    require(status == 0 || status == lookupCannotOpen || status == lookupCannotRead || status == lookupBadLatitude ||
                status == profileTooLong,
            "unknown profile status", lon1, lat1);
    if (status == profileTooLong) {
        require(profile.count == countBefore, "a refused profile changed the count", lon1, lat1);
        return;
    }
    const bool ends = std::isfinite(lon1) && std::isfinite(lat1) && std::isfinite(lon2) && std::isfinite(lat2);
    require(ends, "a profile with a non-finite end was sampled", lon1, lat1);
    require(profile.count >= 1 && profile.count <= ProfileBuffer::capacity, "profile count out of range", lon1, lat1);
    for (int k = 1; k <= profile.count; ++k) {
        const LandCoverClass c = profile.sample(k);
        if (c == missingDataCode) continue;
        require(c >= -32768 && c <= 32767 && model.values[static_cast<std::uint16_t>(c)],
                "a profile sample that no sample holds", lon2, lat2);
    }
    // No more samples than steps fit before the second point.
    const double step = km / 111.2;
    if (profile.count > 1) require(step > 0.0, "samples beyond the first with no step", lon2, lat2);
}

void writeTile(const Model& model, int i) {
    const std::filesystem::path path = tilePath('C', tileName(tileWest, tileSouths[i]));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (!model.tiles[i].present) return;
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    const std::int64_t length = model.tiles[i].length;
    if (model.patterned && ::write(fd, tilePattern.data(), length) != length) std::abort();
    if (model.dataOffset < length) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(model.dataSize, length - model.dataOffset));
        if (::pwrite(fd, model.data, n, model.dataOffset) != static_cast<ssize_t>(n)) std::abort();
    }
    if (::ftruncate(fd, length) != 0) std::abort();
    ::close(fd);
}

std::unique_ptr<ProfileBuffer> profileBuffer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string pattern = (std::filesystem::temp_directory_path() / "veldan-tile-fuzz-XXXXXX").string();
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data())) std::abort();
    std::filesystem::current_path(folder.data());
    profileBuffer = std::make_unique<ProfileBuffer>();
    tilePattern.resize(static_cast<std::size_t>(tileFileBytes(TileKind::threeSecond) + 64));
    for (std::size_t i = 0; i + 1 < tilePattern.size(); i += 2) {
        const auto v = static_cast<std::uint16_t>((i / 2) * 40503u >> 3);
        tilePattern[i] = static_cast<std::uint8_t>(v);
        tilePattern[i + 1] = static_cast<std::uint8_t>(v >> 8);
        patternValues.set(v);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    Model model;
    const std::uint8_t flags = in.byte();
    const std::int64_t lengths[2] = {tileFileBytes(TileKind::threeSecond), tileFileBytes(TileKind::sixSecond)};
    // Lengths around whole and partial records, and any length up to a
    // little past the whole tile.
    const std::uint32_t lengthPick = in.u32();
    for (int i = 0; i < 2; ++i) {
        model.tiles[i].present = (flags >> i & 1) != 0;
        const TileKind kind = i == 0 ? TileKind::threeSecond : TileKind::sixSecond;
        if (flags & 4)
            model.tiles[i].length = lengths[i];
        else if (flags & 8)
            model.tiles[i].length = recordBytes(kind) * (lengthPick % (tileRecords + 1)) + (lengthPick >> 24) % 3 - 1;
        else
            model.tiles[i].length = lengthPick % (lengths[i] + 64);
        model.tiles[i].length = std::max<std::int64_t>(model.tiles[i].length, 0);
    }
    model.dataOffset = in.u32() % (lengths[0] + 1);
    const int operations = in.byte() % 12 + 1;
    const std::size_t operationBytes = static_cast<std::size_t>(operations) * 48;
    // The file data follows the operations.
    const std::size_t dataStart = std::min(size, in.at + operationBytes);
    model.data = data + dataStart;
    model.dataSize = size - dataStart;
    Reader ops{data, dataStart, in.at};

    // Codes a sample may hold: the zeros around the data and the data's
    // 16-bit pairs at either parity (record starts are even, the offset is
    // not).
    model.patterned = (flags & 16) != 0;
    if (model.patterned) model.values = patternValues;
    model.values.set(0);
    for (std::size_t i = 0; i + 1 < model.dataSize; ++i)
        model.values.set(static_cast<std::uint16_t>(model.data[i] | model.data[i + 1] << 8));
    if (model.dataSize > 0) {
        model.values.set(model.data[0] << 8);
        model.values.set(model.data[model.dataSize - 1]);
    }

    for (int i = 0; i < 2; ++i) writeTile(model, i);

    LookupState state;
    ProfileBuffer& profile = *profileBuffer;
    profile.count = 0;
    for (int op = 0; op < operations; ++op) {
        const std::uint8_t what = ops.byte();
        if (what % 3 != 2) {
            const double lon = position(ops, false);
            const double lat = position(ops, true);
            LandCoverClass cls = -1;
            std::int32_t status = -1;
            readLandCover(state, lon, lat, cls, status);
            checkLookup(model, state, lon, lat, cls, status);
        } else {
            const double km = kmPerPixel(ops);
            const double lon1 = position(ops, false);
            const double lat1 = position(ops, true);
            const double lon2 = position(ops, false);
            const double lat2 = position(ops, true);
            std::int32_t status = 0;
            const std::int32_t countBefore = profile.count;
            // A map of one row, read as the programs read their maps.
            MapReads map(state, profile, {{{lon1, lat1, lon2, lat2}}, km, ProfileBuffer::capacity, 0}, {});
            map.nextRow(status);
            checkProfile(model, profile, km, lon1, lat1, lon2, lat2, status, countBefore);
        }
    }
    return 0;
}
