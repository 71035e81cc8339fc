#include "landcover/tile_format.h"

#include <algorithm>
#include <cstdio>

namespace veldan {

TileKind tileKindFor(int southEdge) {
    return southEdge >= -50 && southEdge <= 49 ? TileKind::threeSecond : TileKind::sixSecond;
}

int columnSpacingSeconds(TileKind kind) { return kind == TileKind::threeSecond ? 3 : 6; }

int blockColumns(TileKind kind) { return kind == TileKind::threeSecond ? 101 : 51; }

std::int64_t recordBytes(TileKind kind) { return std::int64_t{2} * blockRows * blockColumns(kind); }

std::int64_t tileFileBytes(TileKind kind) { return tileRecords * recordBytes(kind); }

std::int64_t recordOffset(TileKind kind, int record) { return (record - 1) * recordBytes(kind); }

int recordNumber(int blockRow, int blockColumn) { return (blockRow - 1) * blocksPerSide + blockColumn; }

std::int64_t sampleOffset(TileKind kind, int column, int row) {
    return std::int64_t{2} * ((row - 1) * blockColumns(kind) + (column - 1));
}

int tileColumns(TileKind kind) { return blocksPerSide * (blockColumns(kind) - 1) + 1; }

RecordSample recordSampleOf(TileKind kind, TileNode node) {
    const int columnsPerBlock = blockColumns(kind) - 1;
    const int blockColumn = std::min(node.column / columnsPerBlock + 1, blocksPerSide);
    const int blockRow = std::min(node.row / (blockRows - 1) + 1, blocksPerSide);
    return {recordNumber(blockRow, blockColumn), node.column - (blockColumn - 1) * columnsPerBlock + 1,
            node.row - (blockRow - 1) * (blockRows - 1) + 1};
}

TileNode tileNodeOf(TileKind kind, RecordSample sample) {
    const int blockRow = (sample.record - 1) / blocksPerSide + 1;
    const int blockColumn = (sample.record - 1) % blocksPerSide + 1;
    return {(blockColumn - 1) * (blockColumns(kind) - 1) + (sample.column - 1),
            (blockRow - 1) * (blockRows - 1) + (sample.row - 1)};
}

std::int64_t nodeOffset(TileKind kind, TileNode node) {
    const RecordSample sample = recordSampleOf(kind, node);
    return recordOffset(kind, sample.record) + sampleOffset(kind, sample.column, sample.row);
}

std::string tileName(int westEdge, int southEdge) {
    const bool east = westEdge < 180;
    const bool north = southEdge >= 0;
    char name[32];
    std::snprintf(name, sizeof name, "%c%03d%c%02d.%c3v", east ? 'e' : 'w', east ? westEdge : 360 - westEdge,
                  north ? 'n' : 's', north ? southEdge : -southEdge,
                  tileKindFor(southEdge) == TileKind::threeSecond ? '3' : '6');
    return name;
}

std::filesystem::path driveFolder(char driveLetter) {
    char lower;
    if (driveLetter >= 'A' && driveLetter <= 'Z') {
        lower = static_cast<char>(driveLetter - 'A' + 'a');
    } else if (driveLetter >= 'a' && driveLetter <= 'z') {
        lower = driveLetter;
    } else {
        return {};
    }
    return std::filesystem::path(std::string("drive_") + lower);
}

std::filesystem::path tilePath(char driveLetter, const std::string& name) {
    const std::filesystem::path drive = driveFolder(driveLetter);
    if (drive.empty()) return {};
    return drive / "veldan" / name.substr(0, 4) / name;
}

}  // namespace veldan
