#include "landcover/tile_format.h"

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
