#include "veldan_tiles/tile_assembly.h"

#include <system_error>

#include "landcover/land_cover_classes.h"
#include "veldan_tiles/tile_store.h"

namespace veldan {

LandCoverClass classForShoreLevel(int level) {
    switch (level) {
        case shoreOcean:
            return seaCode;
        case shoreLake:
        case shorePond:
            return inlandWaterCode;
        default:
            return landCode;
    }
}

CodeGrid codesOfShores(const ShoreGrid& grid) {
    CodeGrid codes{grid.columns, grid.rows, std::vector<std::int16_t>(grid.levels.size())};
    for (std::size_t k = 0; k < grid.levels.size(); ++k)
        codes.codes[k] = static_cast<std::int16_t>(classForShoreLevel(grid.levels[k]));
    return codes;
}

std::vector<unsigned char> assembleTile(TileKind kind, const CodeGrid& grid) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(tileFileBytes(kind)));
    const int lastRow = grid.rows - 1;
    for (int record = 1; record <= tileRecords; ++record) {
        const std::int64_t start = recordOffset(kind, record);
        for (int row = 1; row <= blockRows; ++row) {
            for (int column = 1; column <= blockColumns(kind); ++column) {
                const TileNode node = tileNodeOf(kind, {record, column, row});
                // Grid rows count from the north edge, nodes from the south.
                const auto code = static_cast<std::uint16_t>(grid.code(lastRow - node.row, node.column));
                const auto at = static_cast<std::size_t>(start + sampleOffset(kind, column, row));
                bytes[at] = static_cast<unsigned char>(code & 0xff);  // little-endian
                bytes[at + 1] = static_cast<unsigned char>(code >> 8);
            }
        }
    }
    return bytes;
}

bool tileComplete(const std::filesystem::path& path, TileKind kind) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && static_cast<std::int64_t>(size) == tileFileBytes(kind);
}

std::optional<LandCoverClass> uniformCode(const CodeGrid& grid) {
    if (grid.codes.empty()) return std::nullopt;
    const std::int16_t first = grid.codes.front();
    for (const std::int16_t code : grid.codes) {
        if (code != first) return std::nullopt;
    }
    return first;
}

bool writeTileFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes, std::string& error) {
    return writeFileAtomically(path, bytes, error);
}

}  // namespace veldan
