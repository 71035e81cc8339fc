// Tile files for tests: written in the real format under a folder that
// stands for the working directory of a run, where the reader finds them
// through tilePath().
//
//   veldan::test::TempWorkingDirectory cwd;  // the reader looks here now
//   veldan::test::writeTile(cwd.path(), 'C', 9, 50, veldan::test::uniformCodes(veldan::seaCode));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace veldan::test {

// The code of sample (column, row) of record `record`, all counted from 1 as
// in the file: record 1 is the south-west block, row 1 its south edge,
// column 1 its west edge.
using TileCodes = std::function<std::int16_t(int record, int row, int column)>;

// Every sample the same code.
TileCodes uniformCodes(std::int16_t code);

// Writes the whole tile (westEdge 0 to 359 degrees east, southEdge -90 to
// 89) to root / tilePath(driveLetter, tileName(...)), making the folders.
// Returns the file's path.
std::filesystem::path writeTile(const std::filesystem::path& root, char driveLetter, int westEdge, int southEdge,
                                const TileCodes& codes);

// Only the first `records` records (0 gives an empty file).
std::filesystem::path writeTileRecords(const std::filesystem::path& root, char driveLetter, int westEdge, int southEdge,
                                       const TileCodes& codes, int records);

// Exactly `bytes` bytes: a prefix of the whole tile, or the whole tile
// followed by zero bytes when `bytes` is larger.
std::filesystem::path writeTileBytes(const std::filesystem::path& root, char driveLetter, int westEdge, int southEdge,
                                     const TileCodes& codes, std::int64_t bytes);

// A fresh temporary directory that is the process's working directory while
// the object lives; the previous one is restored and the directory removed
// afterwards.
class TempWorkingDirectory {
public:
    TempWorkingDirectory();
    ~TempWorkingDirectory();
    TempWorkingDirectory(const TempWorkingDirectory&) = delete;
    TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace veldan::test
