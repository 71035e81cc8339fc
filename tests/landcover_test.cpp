#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "geo/destination.h"
#include "geo/trig.h"
#include "landcover/land_cover_classes.h"
#include "landcover/map_reads.h"
#include "landcover/profile.h"
#include "landcover/reader_faults.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "support/land_cover.h"
#include "support/tile_writer.h"

namespace veldan {
namespace {

using test::Lookup;
using test::lookUp;
using test::TempWorkingDirectory;
using test::uniformCodes;
using test::writeTile;

// A code that tells apart every sample of a record and, nearly always, the
// records of a tile.
std::int16_t hashCode(int record, int row, int column) {
    // 10201 is 101 * 101, the samples of a 3-second record, so the samples of one record take
    // consecutive values and cannot collide below 32749. The remainder also keeps the code within
    // 16 bits and never negative: record 43, row 1, column 1 gives 438644 % 32749 = 12907. The
    // tile itself does not enter, so two tiles filled this way hold the same codes.
    return static_cast<std::int16_t>((record * 10201 + (row - 1) * 101 + column) % 32749);
}
// Row and column of the sample, for reading the nearest-point choice back.
std::int16_t gridCode(int, int row, int column) { return static_cast<std::int16_t>(row * 128 + column); }

// 9.5 E, 50.25 N lies in e009n50.63v, record 43 at bytes 432684 to 442985.
TEST(TileFormat, NamesSizesAndOffsets) {
    struct Case {
        int west, south;
        const char* name;
    };
    // West edges run from 0 to 359 and are named west from 180 on: 350 becomes w010, since 360 -
    // 350 = 10. The cases on both sides of 50 degrees fix the change of spacing: south edges from
    // -50 to 49 have 3-second tiles, while -51 and 50 already have 6-second ones.
    const Case cases[] = {
        {9, 50, "e009n50.63v"},  {350, 50, "w010n50.63v"}, {180, 0, "w180n00.33v"},   {0, -1, "e000s01.33v"},
        {9, -46, "e009s46.33v"}, {9, 49, "e009n49.33v"},   {9, -50, "e009s50.33v"},   {9, -51, "e009s51.63v"},
        {9, -90, "e009s90.63v"}, {179, 89, "e179n89.63v"}, {359, -89, "w001s89.63v"},
    };
    for (const Case& c : cases) EXPECT_EQ(tileName(c.west, c.south), c.name);

    // A sample takes two bytes. A 3-second record has 101 columns by 101 rows, so 20402 bytes; a
    // 6-second one has 51 columns but still 101 rows, so 10302. A tile is 144 of them, 12 by 12
    // blocks, with no header: record 43 starts at 42 * 10302 = 432684.
    EXPECT_EQ(recordBytes(TileKind::threeSecond), 20402);
    EXPECT_EQ(recordBytes(TileKind::sixSecond), 10302);
    EXPECT_EQ(tileFileBytes(TileKind::threeSecond), 2937888);
    EXPECT_EQ(tileFileBytes(TileKind::sixSecond), 1483488);
    // Records count from 1, eastward within a row of 12 blocks and then northward: row 4, column 7
    // is 3 * 12 + 7 = 43.
    EXPECT_EQ(recordNumber(4, 7), 43);
    EXPECT_EQ(recordOffset(TileKind::sixSecond, 43), 432684);
    EXPECT_EQ(recordOffset(TileKind::sixSecond, 44) - 1, 442985);
    EXPECT_EQ(sampleOffset(TileKind::sixSecond, 51, 101), 10300);
    EXPECT_EQ(sampleOffset(TileKind::threeSecond, 1, 2), 202);
}

// A node on a block edge is read from the block east or north of it, the
// last block's own edge at the tile's east and north edges.
TEST(TileFormat, NodesAndRecordSamplesMapBothWays) {
    EXPECT_EQ(tileColumns(TileKind::threeSecond), 1201);
    EXPECT_EQ(tileColumns(TileKind::sixSecond), 601);
    EXPECT_EQ(tileRows, 1201);
    struct Case {
        TileKind kind;
        TileNode node;
        RecordSample sample;
        std::int64_t offset;
    };
    // Nodes count from 0, records and their samples from 1. Node {250, 1199} lies 2 blocks and 50
    // columns east, 11 blocks and 99 rows north, hence record 11 * 12 + 3 = 135, column 51, row
    // 100. In a 6-second tile a block is 50 columns wide but still 100 rows high.
    const Case cases[] = {
        {TileKind::threeSecond, {0, 0}, {1, 1, 1}, 0},
        {TileKind::threeSecond, {99, 0}, {1, 100, 1}, 198},
        {TileKind::threeSecond, {100, 0}, {2, 1, 1}, 20402},
        {TileKind::threeSecond, {0, 100}, {13, 1, 1}, 12 * 20402},
        {TileKind::threeSecond, {1200, 1200}, {144, 101, 101}, 144 * 20402 - 2},
        {TileKind::threeSecond, {250, 1199}, {135, 51, 100}, 134 * 20402 + 2 * (99 * 101 + 50)},
        {TileKind::sixSecond, {50, 0}, {2, 1, 1}, 10302},
        {TileKind::sixSecond, {49, 1}, {1, 50, 2}, 2 * (51 + 49)},
        {TileKind::sixSecond, {600, 1200}, {144, 51, 101}, 144 * 10302 - 2},
        {TileKind::sixSecond, {310, 350}, {43, 11, 51}, 42 * 10302 + 2 * (50 * 51 + 10)},
    };
    // Each case is checked in both directions, which works because the table holds the one sample
    // that recordSampleOf picks for a node. The copies of a shared edge in neighbouring blocks go
    // one way only and are checked after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.node.column) + "," + std::to_string(c.node.row));
        EXPECT_EQ(recordSampleOf(c.kind, c.node), c.sample);
        EXPECT_EQ(tileNodeOf(c.kind, c.sample), c.node);
        EXPECT_EQ(nodeOffset(c.kind, c.node), c.offset);
    }
    // The western block's copy of a shared edge names the same node.
    EXPECT_EQ(tileNodeOf(TileKind::threeSecond, {1, 101, 1}), (TileNode{100, 0}));
    // Record 31 is the seventh block of the third row, so its north-east corner is column 6 * 50 +
    // 50 = 350, row 2 * 100 + 100 = 300. That node belongs to record 44 when it is looked up the
    // other way.
    EXPECT_EQ(tileNodeOf(TileKind::sixSecond, {31, 51, 101}), (TileNode{350, 300}));
}

TEST(TileFormat, DriveLetterNamesAFolderOnlyWhenItIsALetter) {
    EXPECT_EQ(driveFolder('C'), std::filesystem::path("drive_c"));
    EXPECT_EQ(driveFolder('z'), std::filesystem::path("drive_z"));
    // '@', '[', '`' and '{' are the ASCII neighbours of 'A', 'Z', 'a' and 'z', so a range check
    // that is off by one at either end fails here. The character is printed as a number because
    // '\0' would not show.
    for (char c : {'1', '.', '/', '\\', ' ', '\0', '@', '[', '`', '{'}) EXPECT_TRUE(driveFolder(c).empty()) << int(c);
    EXPECT_EQ(tilePath('D', "e009n50.63v"), std::filesystem::path("drive_d/veldan/e009/e009n50.63v"));
    EXPECT_TRUE(tilePath('.', "e009n50.63v").empty());
}

// Gives each test its own directory and a fresh lookup state. Members are destroyed in reverse
// order, so the state goes before the directory that holds its tiles; keep cwd declared first.
class LandCoverTest : public ::testing::Test {
protected:
    TempWorkingDirectory cwd;
    LookupState state;

    // Writes to drive C, where a state whose driveLetter was not changed looks.
    void tile(int west, int south, const test::TileCodes& codes) { writeTile(cwd.path(), 'C', west, south, codes); }
};

TEST_F(LandCoverTest, TileRecordAndNearestSampleOfAPosition) {
    struct Case {
        double lon, lat;
        int west, south, record, column, row;
    };
    const Case cases[] = {
        {9.5, 50.25, 9, 50, 43, 1, 1},
        {-9.5, 50.25, 350, 50, 43, 1, 1},  // x = 0.5
        {-180, 0.5, 180, 0, 73, 1, 1},
        {180, 0.5, 180, 0, 73, 1, 1},
        {540, 0.5, 180, 0, 73, 1, 1},
        {360, 0.5, 0, 0, 73, 1, 1},
        {0, 0.5, 0, 0, 73, 1, 1},
        {179.99, 0.5, 179, 0, 84, 89, 1},
        // Any finite longitude, not only -360 to 720.
        {9.5 + 3 * 360, 50.25, 9, 50, 43, 1, 1},
        {9.5 - 3 * 360, 50.25, 9, 50, 43, 1, 1},
        {9.5, -45.3, 9, -46, 103, 1, 41},  // y = 0.7
        {9.5, -45.0, 9, -45, 7, 1, 1},     // south edge of its own tile
        {9.5, 90, 9, 89, 7, 1, 1},         // poles read at 89 N and 89 S
        {9.5, -90, 9, -89, 7, 1, 1},
        {9.5, -89.5, 9, -90, 79, 1, 1},
        {9.5, 49.9, 9, 49, 127, 1, 81},  // 3-second tile
        {9.5, 50.0, 9, 50, 7, 1, 1},     // 6-second tile
        {9.5, -50.0, 9, -50, 7, 1, 1},
        {9.5, -50.1, 9, -51, 127, 1, 81},
        // -1e-300 is y = 1 after rounding in the tile south of the equator:
        // the north tile's south edge instead.
        {9.5, -1e-300, 9, 0, 7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lon << ", " << c.lat);
        const std::string name = tileName(c.west, c.south);
        const auto path = cwd.path() / tilePath('C', name);
        if (!std::filesystem::exists(path)) tile(c.west, c.south, gridCode);
        const Lookup got = lookUp(state, c.lon, c.lat);
        EXPECT_EQ(got.status, lookupOk);
        EXPECT_EQ(lookupView(state).openTile, (TileKey{c.west, c.south})) << name;
        EXPECT_EQ(lookupView(state).cachedRecord, c.record);
        EXPECT_EQ(got.cls, gridCode(0, c.row, c.column)) << "row " << got.cls / 128 << " column " << got.cls % 128;
    }
}

// Positions given in seconds east and north of the tile's south-west corner
// of e009n00.33v (3 seconds) and e009n60.63v (6 seconds).
TEST_F(LandCoverTest, NearestGridPointWithSinglePrecisionFractions) {
    tile(9, 0, gridCode);
    tile(9, 60, gridCode);
    struct Case {
        const char* what;
        int south;
        double xSeconds, ySeconds;
        int record, column, row;
    };
    const Case cases[] = {
        {"grid point", 0, 0, 0, 1, 1, 1},
        {"just west of halfway", 0, 1.4999, 0, 1, 1, 1},
        {"halfway takes the east", 0, 1.5, 0, 1, 2, 1},
        {"halfway takes the north", 0, 0, 1.5, 1, 1, 2},
        // 0.49999999 is 0.5 in single precision: east, where double would
        // have said west.
        {"below halfway by 1e-8", 0, 1.5 - 3e-8, 1.5 - 3e-8, 1, 2, 2},
        {"below halfway by 1e-6", 0, 1.5 - 3e-6, 1.5 - 3e-6, 1, 1, 1},
        {"east half of a block's last interval", 0, 299, 299, 1, 101, 101},
        {"next block", 0, 300, 0, 2, 1, 1},
        {"north-east block", 0, 3599, 3599, 144, 101, 101},
        {"6 s: halfway takes the east", 60, 3, 0, 1, 2, 1},
        {"6 s: below halfway", 60, 2.9, 1.4, 1, 1, 1},
        {"6 s: east half of the last interval", 60, 297.5, 0, 1, 51, 1},
        {"6 s: west half of the last interval", 60, 296.5, 0, 1, 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Lookup got = lookUp(state, 9 + c.xSeconds / 3600, c.south + c.ySeconds / 3600);
        EXPECT_EQ(got.status, lookupOk);
        EXPECT_EQ(lookupView(state).cachedRecord, c.record);
        EXPECT_EQ(got.cls, gridCode(0, c.row, c.column)) << "row " << got.cls / 128 << " column " << got.cls % 128;
    }
}

TEST_F(LandCoverTest, StoredValuesPassOnWidenedWithTheirSign) {
    // Includes both ends of the 16-bit range and pairs such as 255 and 256, so that a lost sign, a
    // lost high byte or swapped bytes changes at least one of them.
    const std::int16_t values[] = {-32768, -9999, -1, 0, 3, 13, 14, 15, 255, 256, 32767};
    // Each record is filled with a single value, so the sample chosen within it does not matter.
    // Records beyond the eleventh repeat the list.
    tile(9, 0, [&](int record, int, int) { return values[(record - 1) % std::size(values)]; });
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Steps of 300 seconds move one block east, and the extra 10 keep the position off the
        // edge. Latitude 0.01 is 36 seconds, in the southern row of blocks, so index i reads
        // record i + 1 and values[i].
        const Lookup got = lookUp(state, 9 + (i * 300 + 10) / 3600.0, 0.01);
        EXPECT_EQ(got.status, lookupOk);
        EXPECT_EQ(got.cls, LandCoverClass{values[i]});
    }
}

TEST_F(LandCoverTest, EachRecordIsReadOnceWhileItIsInMemory) {
    tile(9, 50, hashCode);
    tile(10, 50, hashCode);
    struct Step {
        const char* what;
        double lon, lat;
        int opens, reads;  // added by this lookup
    };
    // The steps run in order on one state, and their counts rely on what came before. Longitude
    // 9.6 costs a read the first time and none after the visit to the other tile. Both tiles use
    // the same record number 43, so a record remembered by its number alone would skip the read in
    // the second tile.
    const Step steps[] = {
        {"first lookup", 9.5, 50.25, 1, 1},
        {"same sample", 9.5, 50.25, 0, 0},
        {"same block", 9.52, 50.32, 0, 0},
        {"another block", 9.6, 50.25, 0, 1},
        {"back to the first block", 9.5, 50.25, 0, 0},
        {"another tile", 10.5, 50.25, 1, 1},
        {"same block of that tile", 10.51, 50.26, 0, 0},
        {"back to the first tile, its file still open", 9.51, 50.26, 0, 0},
        {"its other block", 9.6, 50.26, 0, 0},
        {"a third block", 9.7, 50.26, 0, 1},
        // Refused positions touch nothing.
        {"latitude out of range", 10.5, 90.000001, 0, 0},
        {"latitude not a number", 10.5, std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {"longitude infinite", std::numeric_limits<double>::infinity(), 50.25, 0, 0},
        {"still cached", 10.51, 50.26, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The counters are running totals, so the values before the call are kept and only the
        // difference is compared.
        const std::int64_t opens = state.stats.opens, reads = state.stats.reads;
        const Lookup got = lookUp(state, s.lon, s.lat);
        // An infinite longitude is reported with the same status as a latitude out of range. The
        // test of s.lat needs no lower bound because no step goes below -90.
        EXPECT_EQ(got.status,
                  std::isfinite(s.lon) && std::isfinite(s.lat) && s.lat <= 90 ? lookupOk : lookupBadLatitude);
        EXPECT_EQ(state.stats.opens - opens, s.opens);
        EXPECT_EQ(state.stats.reads - reads, s.reads);
    }
}

// The lookup as it was before records stayed in memory: the tile's file
// opened and the record read whole for every position.
Lookup singleRecordLookup(double lon, double lat) {
    // Takes the tile straight from the floor of the coordinates, without wrapping longitudes or
    // moving the poles into a tile. It therefore suits positions from 0 up to 360 east and below
    // 90 north, which the walks keep to.
    const int west = static_cast<int>(std::floor(lon)), south = static_cast<int>(std::floor(lat));
    const auto path = tilePath('C', tileName(west, south));
    std::error_code ec;
    // With the error code a missing path simply gives false instead of throwing, and a directory
    // is refused like a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) return {0, lookupCannotOpen};
    const TileKind kind = tileKindFor(south);
    const double xs = (lon - west) * 3600, ys = (lat - south) * 3600;
    // Whole blocks of 300 seconds, from 0 to 11; recordNumber counts from 1, hence the + 1 when it
    // is called.
    const int bc = static_cast<int>(xs) / 300, br = static_cast<int>(ys) / 300;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(static_cast<std::size_t>(recordBytes(kind)));
    in.seekg(recordOffset(kind, recordNumber(br + 1, bc + 1)));
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // gcount is what tells a short record: a file that ends inside the record gives fewer bytes,
    // and one that ends before it gives none.
    if (in.gcount() != static_cast<std::streamsize>(block.size())) return {0, lookupCannotRead};
    const int d = columnSpacingSeconds(kind);
    // Positions in the table lie well off halfway between grid points.
    const int column = static_cast<int>(std::lround((xs - 300 * bc) / d)) + 1;
    const int row = static_cast<int>(std::lround((ys - 300 * br) / 3)) + 1;
    const auto at = static_cast<std::size_t>(sampleOffset(kind, column, row));
    // The low byte comes first. Going through unsigned char matters where char is signed: a low
    // byte of 0xC8 would otherwise widen to a negative number and set all the bits of the high
    // byte. The cast to 16 bits signed on return brings back the sign of the stored value.
    const auto raw = static_cast<std::uint16_t>(static_cast<unsigned char>(block[at]) |
                                                static_cast<unsigned char>(block[at + 1]) << 8);
    return {static_cast<std::int16_t>(raw), lookupOk};
}

// The soft limit of open files lowered for a while, as `ulimit -Sn` does.
class OpenFileLimit {
public:
    // Only the soft limit changes. The hard limit stays as it was, so the destructor may raise the
    // soft one again without special rights. Descriptors already open above the new limit stay
    // usable; it is further opens that fail.
    explicit OpenFileLimit(rlim_t files) {
        getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lower = previous_;
        lower.rlim_cur = files;
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    // Restores the limit at the end of the scope, also when an ASSERT returns early from the test.
    // The limit belongs to the whole process, so later tests would otherwise run under it.
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }
    // A copy would restore the limit a second time, perhaps while the first object still needs it
    // lowered.
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
    rlimit previous_{};
};

// Long runs of lookups that wander over whole tiles, a short one, a missing
// one and, under a low limit of open files, more tiles than the lookup may
// keep open: the classes and statuses of the single-record reader, and no
// record read again while its tile stays open.
TEST_F(LandCoverTest, SameResultsAsTheSingleRecordReader) {
    tile(9, 0, hashCode);
    tile(10, 0, hashCode);
    test::writeTileBytes(cwd.path(), 'C', 11, 0, hashCode, recordOffset(TileKind::threeSecond, 101) + 10201);
    for (int west = 0; west < 11; ++west) tile(west, 60, hashCode);
    struct Walk {
        const char* what;
        int tiles, firstWest, south;
        rlim_t openFiles;  // 0: as the process has it
        bool unmapped;     // no mapping can be made: read through the descriptors
    };
    const Walk walks[] = {
        {"three tiles, one short, one missing", 4, 9, 0, 0, false},
        {"eleven tiles under a limit of 60 open files", 11, 0, 60, 60, false},
        {"three tiles that cannot be mapped, one short, one missing", 4, 9, 0, 0, true},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.what);
        std::optional<OpenFileLimit> limit;
        if (w.openFiles > 0) limit.emplace(w.openFiles);
        readerFaults().mappings = w.unmapped ? 1 << 30 : 0;
        LookupState s;
        std::set<std::pair<int, int>> read;  // tile and record read whole
        std::int64_t failedReads = 0;
        std::uint32_t seed = 12345;
        for (int i = 0; i < 20000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int west = w.firstWest + static_cast<int>(seed >> 8) % w.tiles;
            // Grid points nudged a tenth of a spacing, never halfway.
            const int sx = static_cast<int>((seed >> 4) % 1200) * 3, sy = static_cast<int>((seed >> 14) % 1200) * 3;
            const double lon = west + (sx + 0.3) / 3600.0, lat = w.south + (sy + 0.3) / 3600.0;
            const Lookup want = singleRecordLookup(lon, lat);
            const Lookup got = lookUp(s, lon, lat);
            ASSERT_EQ(got.status, want.status) << lon << ", " << lat;
            ASSERT_EQ(got.cls, want.cls) << lon << ", " << lat;
            const int record = recordNumber(sy / 300 + 1, sx / 300 + 1);
            if (got.status == lookupOk) read.insert({west, record});
            if (got.status == lookupCannotRead) ++failedReads;
        }
        readerFaults().mappings = 0;
        if (w.unmapped) {
            // Each refused mapping gave up the cached files: their records
            // were read again.
            EXPECT_GE(s.stats.reads, static_cast<std::int64_t>(read.size()));
        } else if (w.openFiles == 0) {
            EXPECT_EQ(s.stats.reads, static_cast<std::int64_t>(read.size()) + failedReads);
        } else {
            // Tiles were given up and their records read again later.
            EXPECT_GT(s.stats.reads, static_cast<std::int64_t>(read.size()));
            EXPECT_LT(s.stats.openTiles, w.tiles);
        }
        EXPECT_LE(s.stats.openTiles, openTilesLimit);
    }
}

TEST_F(LandCoverTest, BadPositionsGiveStatus300AndLeaveTheStateAlone) {
    tile(9, 50, hashCode);
    const Lookup first = lookUp(state, 9.5, 50.25);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double positions[][2] = {{9.5, 90.0000001}, {9.5, -90.0000001}, {9.5, 1e300}, {nan, 50.25},
                                   {9.5, nan},        {inf, 50.25},       {9.5, -inf}};
    for (const auto& p : positions) {
        const Lookup got = lookUp(state, p[0], p[1]);
        EXPECT_EQ(got.status, lookupBadLatitude);
        EXPECT_EQ(got.cls, 0);
    }
    EXPECT_EQ(lookupView(state).openTile, (TileKey{9, 50}));
    EXPECT_EQ(lookupView(state).cachedRecord, 43);
    EXPECT_EQ(lookUp(state, 9.5, 50.25).cls, first.cls);
    EXPECT_EQ(state.stats.reads, 1);
}

TEST_F(LandCoverTest, FailedTileIsNotRetriedUntilTheLookupWasInAnotherTile) {
    tile(9, 50, uniformCodes(seaCode));
    const double missingLon = 10.5, lat = 50.25;
    struct Step {
        const char* what;
        double lon;
        Lookup expected;
        int opens;
    };
    // A failed attempt counts as an open too, which is how the steps tell a new attempt from a
    // remembered failure. The second and third steps stay in the missing tile and add nothing; the
    // visit to tile 9 makes the state forget the failure, so the fifth step tries again. Changing
    // the order changes the counts.
    const Step steps[] = {
        {"missing tile", missingLon, {0, lookupCannotOpen}, 1},
        {"again: no new attempt", missingLon, {0, lookupCannotOpen}, 0},
        {"other block, same missing tile", missingLon + 0.3, {0, lookupCannotOpen}, 0},
        {"an existing tile", 9.5, {seaCode, lookupOk}, 1},
        {"the missing tile is tried again", missingLon, {0, lookupCannotOpen}, 1},
        {"the existing tile, its file still open", 9.5, {seaCode, lookupOk}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::int64_t opens = state.stats.opens;
        const Lookup got = lookUp(state, s.lon, lat);
        EXPECT_EQ(got.status, s.expected.status);
        EXPECT_EQ(got.cls, s.expected.cls);
        EXPECT_EQ(state.stats.opens - opens, s.opens);
    }
}

TEST_F(LandCoverTest, DriveLetterChoosesTheFolder) {
    writeTile(cwd.path(), 'D', 9, 50, uniformCodes(townCode));
    // Both cases of the letter lead to the same folder, drive_d.
    for (char drive : {'D', 'd'}) {
        LookupState s;
        s.driveLetter = drive;
        EXPECT_EQ(lookUp(s, 9.5, 50.25).cls, townCode);
    }
    // Not a letter: no folder at all, so "drive_." or the like is never
    // looked for even if it exists.
    std::filesystem::create_directory_symlink(cwd.path() / "drive_d", cwd.path() / "drive_.");
    // The link makes drive_. lead to a real tile, so a lookup that used '.' as a folder name would
    // find townCode here instead of failing. 'C' is a proper letter but has no tile in this test.
    for (char drive : {'C', '.', '/', '\0'}) {
        LookupState s;
        s.driveLetter = drive;
        const Lookup got = lookUp(s, 9.5, 50.25);
        EXPECT_EQ(got.status, lookupCannotOpen) << int(drive);
        EXPECT_EQ(got.cls, 0);
    }
}

TEST_F(LandCoverTest, ShortTileReadsTheRecordsItHas) {
    // 100 records and the first half of record 101.
    test::writeTileBytes(cwd.path(), 'C', 9, 0, hashCode, recordOffset(TileKind::threeSecond, 101) + 10201);
    // Record r of a 3-second tile at the centre of its block.
    const auto inRecord = [](int r) {
        // The inverse of recordNumber: for r = 100, 99 / 12 and 99 % 12 give block row 9 and block
        // column 4. The centre lies 150 seconds from the block's edges, and 150 / 3 + 1 = 51 is
        // the row and column expected below.
        const int br = (r - 1) / 12 + 1, bc = (r - 1) % 12 + 1;
        return std::pair{9 + (300 * (bc - 1) + 150) / 3600.0, (300 * (br - 1) + 150) / 3600.0};
    };
    for (int r : {1, 99, 100}) {
        const auto [lon, lat] = inRecord(r);
        const Lookup got = lookUp(state, lon, lat);
        EXPECT_EQ(got.status, lookupOk) << r;
        EXPECT_EQ(got.cls, hashCode(r, 51, 51)) << r;
    }
    // Record 101 is half there and 144 wholly beyond the end of the file. The centre sample of
    // record 101 starts at its byte 10200, and 10201 bytes exist, so the file ends in the middle
    // of that very sample.
    for (int r : {101, 144}) {
        const auto [lon, lat] = inRecord(r);
        const std::int64_t opens = state.stats.opens;
        const Lookup got = lookUp(state, lon, lat);
        EXPECT_EQ(got.status, lookupCannotRead) << r;
        EXPECT_EQ(got.cls, 0) << r;
        EXPECT_EQ(state.stats.opens, opens) << "the tile stays open";
    }
    // The failed reads kept record 100 and all of its samples.
    const std::int64_t reads = state.stats.reads;
    // Record 100 was the last one read successfully. Finding it without another read shows that a
    // failed read does not overwrite or drop what is in memory.
    const auto [lon, lat] = inRecord(100);
    EXPECT_EQ(lookUp(state, lon, lat).cls, hashCode(100, 51, 51));
    EXPECT_EQ(state.stats.reads, reads);
}

TEST_F(LandCoverTest, FailedFirstReadOfANewTileDoesNotServeTheOldTilesRecord) {
    tile(9, 0, uniformCodes(seaCode));
    test::writeTileRecords(cwd.path(), 'C', 10, 0, uniformCodes(townCode), 100);
    // 0.875 * 12 = 10.5, so block row 11, and both longitudes lie in block column 1: record 121 in
    // each tile. Tile 10 does not have that record.
    const double lat = 10.5 / 12;  // block row 11, record 120 + column
    // Brings record 121 of tile 9 into memory. If the state compared record numbers without the
    // tile, the lookups in tile 10 would return seaCode from it.
    EXPECT_EQ(lookUp(state, 9.01, lat).cls, seaCode);
    // The second pass checks that the failed read did not mark the record as present, which would
    // show as a successful lookup of stale samples.
    for (int i = 0; i < 2; ++i) {
        const Lookup got = lookUp(state, 10.01, lat);  // the same record number
        EXPECT_EQ(got.status, lookupCannotRead);
        EXPECT_EQ(got.cls, 0);
    }
}

TEST_F(LandCoverTest, BrokenTileFiles) {
    struct Case {
        const char* what;
        int west;
        std::int64_t bytes;  // -1: a directory instead of a file
        std::int32_t status;
    };
    const std::int64_t full = tileFileBytes(TileKind::threeSecond);
    const std::int64_t terabyte = std::int64_t{1} << 40;
    const Case cases[] = {
        {"empty", 1, 0, lookupCannotRead},
        {"one byte short", 2, full - 1, lookupCannotRead},
        {"whole", 5, full, lookupOk},
        // Longer than its kind: its kind's records. Far longer: not a tile.
        {"one byte long", 3, full + 1, lookupOk},
        {"a mebibyte long", 7, full + (1 << 20), lookupOk},
        {"a mebibyte and a byte long", 8, full + (1 << 20) + 1, lookupCannotOpen},
        {"a sparse terabyte", 6, terabyte, lookupCannotOpen},
        {"a directory", 4, -1, lookupCannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = cwd.path() / tilePath('C', tileName(c.west, 0));
        if (c.bytes < 0) {
            std::filesystem::create_directories(path);
        } else if (c.bytes == terabyte) {
            test::writeTile(cwd.path(), 'C', c.west, 0, uniformCodes(coastalCode));
            std::filesystem::resize_file(path, static_cast<std::uintmax_t>(terabyte));
        } else {
            test::writeTileBytes(cwd.path(), 'C', c.west, 0, uniformCodes(coastalCode), c.bytes);
        }
        const Lookup got = lookUp(state, c.west + 0.999, 0.999);  // record 144, its last sample
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.cls, c.status == lookupOk ? coastalCode : 0);
    }
    // The directory counts as a failed open: not tried again.
    const std::int64_t opens = state.stats.opens;
    EXPECT_EQ(lookUp(state, 4.5, 0.5).status, lookupCannotOpen);
    EXPECT_EQ(state.stats.opens, opens);
}

// The lowest descriptor free now: an open needs it, so a soft limit of it
// leaves no room for one more file.
rlim_t lowestFreeDescriptor() {
    // dup returns the lowest free number, and closing it at once frees that number again. The
    // result holds only until something else opens or closes a file, so it is taken right before
    // the limit is set.
    const int fd = ::dup(0);
    ::close(fd);
    return static_cast<rlim_t>(fd);
}

// A tile open that fails for want of descriptors closes the cached tile
// files and tries again; one that takes one of the last descriptors keeps
// its mapping without it. When no descriptor is left at all the open is
// counted, so that the map can say why its tiles are missing.
TEST_F(LandCoverTest, OpensShortOfDescriptors) {
    tile(9, 0, uniformCodes(seaCode));
    tile(10, 0, uniformCodes(townCode));
    enum Room { room, fewLeft, none };
    struct Step {
        const char* what;
        double lon;
        Room files;  // fewLeft: the lowest free descriptor is one kept from tiles; none: no descriptor free
        Lookup expected;
        bool counted;  // as an open short of descriptors
    };
    const Step steps[] = {
        {"none left and nothing cached to close", 9.5, none, {0, lookupCannotOpen}, true},
        {"room again", 10.5, room, {townCode, lookupOk}, false},
        {"none left, but the cached tile makes room", 9.5, none, {seaCode, lookupOk}, false},
        {"the tile it closed opens again", 10.5, room, {townCode, lookupOk}, false},
        {"few left: mapped without its descriptor", 9.5, fewLeft, {seaCode, lookupOk}, false},
        {"and read again from the mapping", 9.6, room, {seaCode, lookupOk}, false},
    };
    std::int64_t counted = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' own checks need a descriptor (a pipe for each probe
        // of memory), which no room at all takes away from them.
        if (s.files == none) continue;
#endif
        std::optional<OpenFileLimit> limit;
        if (s.files == fewLeft) limit.emplace(lowestFreeDescriptor() + filesKeptFromTiles);
        if (s.files == none) limit.emplace(lowestFreeDescriptor());
        const Lookup got = lookUp(state, s.lon, 0.5);
        limit.reset();
        counted += s.counted;
        EXPECT_EQ(got.status, s.expected.status);
        EXPECT_EQ(got.cls, s.expected.cls);
        EXPECT_EQ(state.stats.opensShortOfFiles, counted);
    }
    auto profile = std::make_unique<ProfileBuffer>();
    { const MapReads next(state, *profile, {}, {}); }
    EXPECT_EQ(state.stats.opensShortOfFiles, 0) << "counted again for each map";
}

// --- Profiles ---

class ProfileTest : public LandCoverTest {
protected:
    // Reused by successive profiles within a test. Samples beyond count may be left from an
    // earlier one, so the checks stop at count.
    std::unique_ptr<ProfileBuffer> profile = std::make_unique<ProfileBuffer>();

    // Each sample of the profile against a lookup of its expected position.
    template <typename Position>
    void expectSamples(int count, Position position) {
        // An ASSERT in a helper leaves the helper only; the calling test goes on after it.
        ASSERT_EQ(profile->count, count);
        // A state of its own, so that the expected values do not come from the records and
        // failures that the profile left in the tested one.
        LookupState direct;
        for (int k = 1; k <= count; ++k) {
            const auto [lon, lat] = position(k);
            const Lookup want = lookUp(direct, lon, lat);
            EXPECT_EQ(profile->sample(k), want.status == lookupOk ? want.cls : missingDataCode)
                << "sample " << k << " at " << lon << ", " << lat;
        }
    }
};

TEST_F(ProfileTest, IdenticalPointsGiveOneSample) {
    tile(9, 50, hashCode);
    std::int32_t status = 0;
    // The two points coincide, so the length is zero, and the starting point is still sampled
    // once.
    sampleProfile(state, *profile, 2.5, 9.5, 50.25, 9.5, 50.25, status);
    EXPECT_EQ(status, 0);
    expectSamples(1, [](int) { return std::pair{9.5, 50.25}; });
}

TEST_F(ProfileTest, AlongOneMeridian) {
    tile(350, 50, hashCode);
    const double step = 0.1;  // 11.12 km
    struct Case {
        double lat1, lat2, sign;
    };
    // The same stretch northward and southward. 0.8 degrees in steps of 0.1 make 8 samples, the
    // last one 0.1 degrees short of the second point.
    for (const Case c : {Case{50.05, 50.85, 1}, Case{50.85, 50.05, -1}}) {
        std::int32_t status = 0;
        sampleProfile(state, *profile, step * 111.2, -9.5, c.lat1, -9.5, c.lat2, status);
        EXPECT_EQ(status, 0);
        // 8 steps to the second point, which is not sampled.
        expectSamples(8, [&](int k) { return std::pair{350.5, c.lat1 + c.sign * (k - 1) * step}; });
    }
}

TEST_F(ProfileTest, AcrossThe180thMeridianTheShorterWayRound) {
    tile(179, 0, uniformCodes(seaCode));
    tile(180, 0, uniformCodes(townCode));
    struct Case {
        double lon1, lon2, stepDegrees, sign;
        int count;
    };
    // The way across the 180th meridian is 360 - 341 = 19 degrees, so 19 steps of 1 degree with
    // the end left out. From 178.601 to 180.399 there are 179.8 steps of 0.01, so the samples 0 to
    // 179 steps away fit, 180 in all.
    const Case cases[] = {
        {170.5, -170.5, 1.0, 1, 19},   // |lon2 - lon1| 341, lon2 below lon1: east
        {-170.5, 170.5, 1.0, -1, 19},  // swapped: west
        {178.601, -179.601, 0.01, 1, 180},
        {-179.601, 178.601, 0.01, -1, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lon1);
        std::int32_t status = 0;
        sampleProfile(state, *profile, c.stepDegrees * 111.2, c.lon1, 0, c.lon2, 0, status);
        EXPECT_EQ(status, lookupCannotOpen);  // the other tiles are missing
        // The expected longitude is simply counted on past 180, up to 188.5 in the first case; the
        // lookup brings it back into range.
        expectSamples(c.count, [&](int k) { return std::pair{c.lon1 + c.sign * (k - 1) * c.stepDegrees, 0.0}; });
        // Where tiles are missing on both sides of the comparison, equal samples prove little.
        // Finding both codes shows that the profile really crossed from one tile into the other.
        int sea = 0, town = 0;
        for (int k = 1; k <= profile->count; ++k) {
            sea += profile->sample(k) == seaCode;
            town += profile->sample(k) == townCode;
        }
        EXPECT_GT(sea, 0);
        EXPECT_GT(town, 0);
    }
}

TEST_F(ProfileTest, MissingTileInTheMiddleOfARow) {
    tile(9, 0, uniformCodes(landCode));
    tile(11, 0, uniformCodes(seaCode));
    std::int32_t status = 0;
    sampleProfile(state, *profile, 11.12, 9.55, 0, 11.55, 0, status);
    EXPECT_EQ(status, lookupCannotOpen);
    // Starting at 9.55 keeps the samples 0.05 degrees away from the tile edges. Sample 5 is at
    // 9.95 and sample 6 at 10.05, sample 15 at 10.95 and sample 16 at 11.05, which is why the
    // codes change at these numbers.
    expectSamples(20, [](int k) { return std::pair{9.55 + (k - 1) * 0.1, 0.0}; });
    EXPECT_EQ(profile->sample(5), landCode);
    EXPECT_EQ(profile->sample(6), missingDataCode);
    EXPECT_EQ(profile->sample(15), missingDataCode);
    EXPECT_EQ(profile->sample(16), seaCode);
}

TEST_F(ProfileTest, StatusIsOnlyWrittenOnFailure) {
    tile(9, 0, hashCode);
    // A successful profile must keep an earlier failure, so that a caller can run several with one
    // status variable and still see that something failed.
    for (std::int32_t before : {0, lookupCannotRead}) {
        std::int32_t status = before;
        sampleProfile(state, *profile, 1.0, 9.1, 0.5, 9.9, 0.5, status);
        EXPECT_EQ(status, before);
        EXPECT_GT(profile->count, 80);
    }
}

TEST_F(ProfileTest, SeveralFailuresLeaveTheLastStatus) {
    // Tile 9 missing, tile 10 without the records of its north strip.
    test::writeTileRecords(cwd.path(), 'C', 10, 0, uniformCodes(seaCode), 100);
    struct Case {
        double lon1, lon2;
        std::int32_t status;
    };
    // Latitude 0.99 lies in block row 12, records 133 to 144, which tile 10 does not have. Going
    // east the profile ends in tile 10 with a failed read; going west it ends in the missing tile
    // 9. The later failure replaces the earlier one.
    for (const Case c : {Case{9.55, 10.55, lookupCannotRead}, Case{10.55, 9.55, lookupCannotOpen}}) {
        std::int32_t status = 0;
        sampleProfile(state, *profile, 11.12, c.lon1, 0.99, c.lon2, 0.99, status);
        EXPECT_EQ(profile->count, 10);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(ProfileTest, LongestProfileIs3080Km) {
    // Recognisable contents: a refused profile must leave both the samples and the count of the
    // buffer as they were.
    profile->sample(1) = 77;
    profile->count = 5;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double lat2, lon2;
        bool sampled;
    };
    // Along a meridian the length is the difference in latitude times 111.2 km, so dividing by it
    // gives a profile just below the limit and one just above. The infinite longitude leads to a
    // length that is not a number.
    const Case cases[] = {
        {3079.99999999 / 111.2, 9.5, true},
        {3080.1 / 111.2, 9.5, false},
        {nan, 9.5, false},  // a length that is not a number is refused too
        {10, std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lat2);
        std::int32_t status = 0;
        ProfileBuffer before = *profile;
        sampleProfile(state, *profile, 100, 9.5, 0, c.lon2, c.lat2, status);
        if (c.sampled) {
            EXPECT_EQ(status, lookupCannotOpen);
            EXPECT_EQ(profile->count, 31);  // every 100 km from 0 to 3000
            *profile = before;
        } else {
            EXPECT_EQ(status, profileTooLong);
            EXPECT_EQ(profile->count, 5);
            EXPECT_EQ(profile->samples, before.samples);
        }
    }
}

// The map's rows: the ends from destinationPoint, N samples a pixel apart.
TEST_F(ProfileTest, ARasterRowGivesExactlyNSamples) {
    struct Case {
        int length, n;
        double centreLat;
    };
    const Case cases[] = {{1000, 400, 50.2}, {3000, 550, 0.5}, {3000, 400, -64.3}, {20, 550, 10.1},
                          {20, 400, -0.01},  {2500, 550, 80},  {3000, 550, 37.77}};
    // Bearings 270 and 90 from one centre follow the same great circle, so the two ends are a full
    // length apart and N steps lead exactly to the far end. That end must not be sampled, and
    // rounding alone could otherwise turn N samples into N + 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " km, N " << c.n << " at " << c.centreLat);
        double westLon, westLat, eastLon, eastLat;
        destinationPoint(12.25, c.centreLat, 270, c.length / 2.0, westLon, westLat);
        destinationPoint(12.25, c.centreLat, 90, c.length / 2.0, eastLon, eastLat);
        std::int32_t status = 0;
        sampleProfile(state, *profile, static_cast<double>(c.length) / c.n, westLon, westLat, eastLon, eastLat, status);
        EXPECT_EQ(profile->count, c.n);
    }
}

// A row sampled in parts, as a long map's helpers sample it, gives each
// part the samples of the whole row and the whole row's count, whether the
// positions are worked out one at a time or ahead of their lookups (samples
// a kilometre or more apart).
TEST_F(ProfileTest, PartsOfARowGiveTheWholeRowsSamples) {
    for (int west = 9; west <= 15; ++west)
        for (int south = 9; south <= 10; ++south) tile(west, south, hashCode);
    for (const double kmPerPixel : {0.3, 1.0, 2.0, 5.0}) {
        SCOPED_TRACE(::testing::Message() << kmPerPixel << " km a pixel");
        const int n = 100;
        double westLon, westLat, eastLon, eastLat;
        destinationPoint(12.25, 10.5, 270, n * kmPerPixel / 2.0, westLon, westLat);
        destinationPoint(12.25, 10.5, 90, n * kmPerPixel / 2.0, eastLon, eastLat);
        std::int32_t status = 0;
        sampleProfile(state, *profile, kmPerPixel, westLon, westLat, eastLon, eastLat, status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(profile->count, n);
        const std::pair<int, int> parts[] = {{1, 1}, {2, 5}, {6, 6}, {7, n - 3}, {n - 2, ProfileBuffer::capacity}};
        for (const auto& [first, last] : parts) {
            SCOPED_TRACE(::testing::Message() << "samples " << first << " to " << last);
            LookupState other;
            auto part = std::make_unique<ProfileBuffer>();
            sampleProfilePart(other, *part, kmPerPixel, westLon, westLat, eastLon, eastLat, first, last, status);
            EXPECT_EQ(part->count, n);
            for (int k = first; k <= std::min(last, n); ++k) EXPECT_EQ(part->sample(k), profile->sample(k)) << k;
        }
    }
}

TEST_F(ProfileTest, FirstPointOnAPoleFollowsTheSecondPointsMeridian) {
    struct Case {
        double lat1, lat2, sign;
        int nearSouth;  // south edge of the two tiles next to the pole
    };
    // 5 degrees in steps of 0.1001 are 49.95 steps, hence 50 samples. The first is read at the
    // pole with the first point's longitude 10, the others along longitude 20.
    for (const Case c : {Case{90, 85, -1, 88}, Case{-90, -85, 1, -90}}) {
        SCOPED_TRACE(c.lat1);
        tile(20, c.nearSouth, hashCode);
        tile(20, c.nearSouth + 1, hashCode);
        tile(10, c.lat1 > 0 ? 89 : -89, hashCode);  // where the pole itself is read
        std::int32_t status = 0;
        // 0.1001 degrees keeps the samples off tile and block edges.
        sampleProfile(state, *profile, 0.1001 * 111.2, 10, c.lat1, 20, c.lat2, status);
        // Positions near the pole are in the fixture, the rest give 36;
        // none is NaN (status 300).
        EXPECT_EQ(status, lookupCannotOpen);
        expectSamples(50, [&](int k) {
            return k == 1 ? std::pair{10.0, c.lat1} : std::pair{20.0, c.lat1 + c.sign * (k - 1) * 0.1001};
        });
        // Sample 20 lies 19 * 0.1001 = 1.9 degrees from the pole, the last one within the two
        // tiles there; sample 21 is already beyond 2 degrees. Real codes here show that the
        // comparison above was not merely of missing values.
        EXPECT_NE(profile->sample(2), missingDataCode);
        EXPECT_NE(profile->sample(20), missingDataCode);
    }
}

TEST_F(ProfileTest, NeverMoreThanTheBufferHolds) {
    std::int32_t status = 0;
    sampleProfile(state, *profile, 0.001, 9.5, 0.5, 9.5, 1.5, status);  // 111200 steps
    EXPECT_EQ(profile->count, ProfileBuffer::capacity);
    // No sensible number of steps follows from a spacing that is zero, negative or not a number.
    // The profile then consists of its first point.
    for (double kmPerPixel : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        sampleProfile(state, *profile, kmPerPixel, 9.5, 0.5, 9.5, 1.5, status);
        EXPECT_EQ(profile->count, 1) << kmPerPixel;
    }
}

// The records a map's rows read are all in its read plan, each once and by
// the first row that reads it; across the 180th meridian, near a pole, at
// every length.
TEST(ProfileReads, PlanHoldsEveryRecordTheRowsRead) {
    struct Case {
        double centreLat, centreLon;
        int length, n;
    };
    const Case cases[] = {{52.5, 10.5, 3000, 550},  {0.5, 179.5, 500, 400}, {-64.3, 12.25, 1000, 550},
                          {85.0, 12.25, 1000, 400}, {47.6, 9.33, 20, 550},  {10.1, -0.01, 100, 550}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " km at " << c.centreLat << ", " << c.centreLon);
        const double half = c.length / 2.0, kmPerPixel = static_cast<double>(c.length) / c.n;
        std::vector<ProfileEnds> rows(static_cast<std::size_t>(c.n));
        for (int k = 1; k <= c.n; ++k) {
            const double lat = c.centreLat + (half - (k - 1) * kmPerPixel) / 111.2;
            ProfileEnds& e = rows[static_cast<std::size_t>(k - 1)];
            destinationPoint(c.centreLon, lat, 270, half, e.lon1, e.lat1);
            destinationPoint(c.centreLon, lat, 90, half, e.lon2, e.lat2);
        }
        const std::vector<TileRange> plan = profileReads(rows, kmPerPixel);
        std::map<std::tuple<int, int, int>, int> firstRow, lastRow;  // west, south, record
        for (const TileRange& r : plan) {
            ASSERT_LE(r.row, r.lastRow);
            const TileKind kind = tileKindFor(r.key.southEdge);
            ASSERT_EQ(r.offset % recordBytes(kind), 0);
            ASSERT_EQ(r.bytes % recordBytes(kind), 0);
            for (std::int64_t at = r.offset; at < r.offset + r.bytes; at += recordBytes(kind)) {
                const int record = static_cast<int>(at / recordBytes(kind)) + 1;
                ASSERT_TRUE(firstRow.emplace(std::tuple{r.key.westEdge, r.key.southEdge, record}, r.row).second)
                    << "a record planned twice";
                lastRow[{r.key.westEdge, r.key.southEdge, record}] = r.lastRow;
            }
        }
        // The points as sampleProfile reaches them, through a map's own state.
        LookupState state;
        auto profile = std::make_unique<ProfileBuffer>();
        for (int k = 1; k <= c.n; ++k) {
            const ProfileEnds& e = rows[static_cast<std::size_t>(k - 1)];
            std::int32_t status = 0;
            sampleProfile(state, *profile, kmPerPixel, e.lon1, e.lat1, e.lon2, e.lat2, status);
            ASSERT_EQ(profile->count, c.n);
            for (int i = 1; i <= profile->count; ++i) {
                double lon = e.lon1, lat = e.lat1;
                if (i > 1) {
                    // The same arc the profile walks.
                    const double d = acosDeg(sinDeg(e.lat1) * sinDeg(e.lat2) +
                                             cosDeg(e.lat1) * cosDeg(e.lat2) * cosDeg(e.lon2 - e.lon1));
                    double theta = acosDeg(std::clamp(
                        (sinDeg(e.lat2) - cosDeg(d) * sinDeg(e.lat1)) / (sinDeg(d) * cosDeg(e.lat1)), -1.0, 1.0));
                    const double dLon = std::fabs(e.lon2 - e.lon1);
                    if ((dLon < 180.0 && e.lon2 < e.lon1) || (dLon >= 180.0 && e.lon2 > e.lon1)) theta = 360.0 - theta;
                    pointOnProfileArc(profileArc(e.lon1, e.lat1, e.lon2, theta, false), (i - 1) * kmPerPixel / 111.2,
                                      lon, lat);
                }
                const double lonEast = std::fmod(std::fmod(lon, 360.0) + 360.0, 360.0);
                const int west = static_cast<int>(std::floor(lonEast)) % 360, south = static_cast<int>(std::floor(lat));
                const int record = recordNumber(static_cast<int>((lat - south) * 12) + 1,
                                                static_cast<int>((lonEast - std::floor(lonEast)) * 12) + 1);
                const auto found = firstRow.find({west, south, record});
                ASSERT_NE(found, firstRow.end()) << "row " << k << " sample " << i << " at " << lon << ", " << lat;
                EXPECT_LE(found->second, k) << "row " << k << " sample " << i;
                // Given back after its last row: no row after it reads it.
                EXPECT_GE(lastRow.at(found->first), k) << "row " << k << " sample " << i;
            }
        }
    }
}

}  // namespace
}  // namespace veldan
