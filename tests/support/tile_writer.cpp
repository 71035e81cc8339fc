#include "support/tile_writer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "landcover/tile_format.h"

namespace veldan::test {

namespace {

std::vector<unsigned char> recordBytesFor(TileKind kind, int record, const TileCodes& codes) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(recordBytes(kind)));
    for (int row = 1; row <= blockRows; ++row) {
        for (int column = 1; column <= blockColumns(kind); ++column) {
            const auto value = static_cast<std::uint16_t>(codes(record, row, column));
            const auto at = static_cast<std::size_t>(sampleOffset(kind, column, row));
            bytes[at] = static_cast<unsigned char>(value & 0xff);  // little-endian
            bytes[at + 1] = static_cast<unsigned char>(value >> 8);
        }
    }
    return bytes;
}

}  // namespace

TileCodes uniformCodes(std::int16_t code) {
    return [code](int, int, int) { return code; };
}

std::filesystem::path writeTileBytes(const std::filesystem::path& root, char driveLetter, int westEdge, int southEdge,
                                     const TileCodes& codes, std::int64_t bytes) {
    const std::filesystem::path relative = tilePath(driveLetter, tileName(westEdge, southEdge));
    if (relative.empty()) throw std::invalid_argument("drive letter names no folder");
    const std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const TileKind kind = tileKindFor(southEdge);
    std::int64_t left = bytes;
    for (int record = 1; record <= tileRecords && left > 0; ++record) {
        const std::vector<unsigned char> data = recordBytesFor(kind, record, codes);
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(data.size()));
        out.write(reinterpret_cast<const char*>(data.data()), n);
        left -= n;
    }
    const std::vector<char> zeros(4096, 0);
    while (left > 0) {
        const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
        out.write(zeros.data(), n);
        left -= n;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::filesystem::path writeTileRecords(const std::filesystem::path& root, char driveLetter, int westEdge, int southEdge,
                                       const TileCodes& codes, int records) {
    return writeTileBytes(root, driveLetter, westEdge, southEdge, codes, records * recordBytes(tileKindFor(southEdge)));
}

std::filesystem::path writeTile(const std::filesystem::path& root, char driveLetter, int westEdge, int southEdge,
                                const TileCodes& codes) {
    return writeTileRecords(root, driveLetter, westEdge, southEdge, codes, tileRecords);
}

TempWorkingDirectory::TempWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veldan-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
    std::filesystem::current_path(path_);
}

TempWorkingDirectory::~TempWorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace veldan::test
