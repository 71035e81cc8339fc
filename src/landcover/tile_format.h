// The tile files: one per degree of longitude and latitude, 144 records of
// one 5-minute block each, 16-bit little-endian signed codes row by row from
// the block's south-west corner. Shared by the reader, the tile builder and
// the test fixtures, so that all three agree on every offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace veldan {

inline constexpr int tileRecords = 144;
inline constexpr int blocksPerSide = 12;
inline constexpr int blockSeconds = 300;                                // a block's side, in seconds of arc
inline constexpr int rowSpacingSeconds = 3;                             // between rows, in every tile
inline constexpr int blockRows = blockSeconds / rowSpacingSeconds + 1;  // 101: both edges' samples
inline constexpr std::int64_t largestRecordBytes = 2 * blockRows * 101;
// A tile's nodes from its south to its north edge: neighbouring blocks share
// their edge rows.
inline constexpr int tileRows = blocksPerSide * (blockRows - 1) + 1;  // 1201
static_assert(blockSeconds * blocksPerSide == 3600);

enum class TileKind { threeSecond, sixSecond };

// 3-second tiles lie between 50 S and 50 N (south edge -50 to 49).
TileKind tileKindFor(int southEdge);
int columnSpacingSeconds(TileKind kind);  // 3 or 6
int blockColumns(TileKind kind);          // 101 or 51
std::int64_t recordBytes(TileKind kind);  // 20402 or 10302
std::int64_t tileFileBytes(TileKind kind);
// Byte offset of record r (1 to 144).
std::int64_t recordOffset(TileKind kind, int record);
// Record of block (row, column), each 1 to 12; row 1 is the south strip.
int recordNumber(int blockRow, int blockColumn);
// Byte offset within a record of sample (column, row), each from 1.
std::int64_t sampleOffset(TileKind kind, int column, int row);
// The tile's nodes from its west to its east edge: 1201 or 601.
int tileColumns(TileKind kind);

// A node of the tile's whole grid, each from 0: column from the west edge,
// row from the south edge.
struct TileNode {
    int column = 0;
    int row = 0;
    friend bool operator==(const TileNode&, const TileNode&) = default;
};
// A sample in the file: record 1 to 144, column and row within it from 1.
struct RecordSample {
    int record = 1;
    int column = 1;
    int row = 1;
    friend bool operator==(const RecordSample&, const RecordSample&) = default;
};
// Where a node is stored. A node on a block edge lies in both blocks and
// holds the same code in each; this gives the block east or north of the
// edge, the last block at the tile's own east and north edges.
RecordSample recordSampleOf(TileKind kind, TileNode node);
// The node that a record's sample stands for.
TileNode tileNodeOf(TileKind kind, RecordSample sample);
// Byte offset in the file of a node's sample.
std::int64_t nodeOffset(TileKind kind, TileNode node);

// A tile by its south-west corner: westEdge 0 to 359 degrees east,
// southEdge -90 to 89. Equal keys are equal tile names.
struct TileKey {
    int westEdge = 0;
    int southEdge = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

// The key of a tile whose west edge is counted -180 to 179, as GMT's -R and
// the tile builder's regions count it; the only place the two conventions
// meet.
constexpr TileKey tileKeyFromSignedWest(int westEdge, int southEdge) {
    return {westEdge < 0 ? westEdge + 360 : westEdge, southEdge};
}

// The 11-character name, e.g. "e009n50.63v". westEdge 0 to 359 (degrees
// east), southEdge -90 to 89.
std::string tileName(int westEdge, int southEdge);

// The folder that stands for a drive letter: "drive_x" in the working
// directory, lower case. Empty for a character that is not a letter A-Z,
// a-z, so that no drive character can point a path anywhere else.
std::filesystem::path driveFolder(char driveLetter);

// driveFolder / "veldan" / first four characters of the name / name; empty
// when the drive names no folder.
std::filesystem::path tilePath(char driveLetter, const std::string& name);

}  // namespace veldan
