// From GMT's grid of a tile to the viewer's tile file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "landcover/tile_format.h"
#include "shared/shared_state.h"
#include "veldan_tiles/gmt_landmask.h"

namespace veldan {

// Ocean is sea, lakes and ponds are inland water, land and islands in
// lakes are land.
LandCoverClass classForShoreLevel(int level);

// The class codes of a tile's samples, laid out as ShoreGrid's nodes.
struct CodeGrid {
    int columns = 0;
    int rows = 0;
    std::vector<std::int16_t> codes;

    std::int16_t& code(int rowFromNorth, int column) { return codes[std::size_t(rowFromNorth) * columns + column]; }
    std::int16_t code(int rowFromNorth, int column) const {
        return codes[std::size_t(rowFromNorth) * columns + column];
    }
};

// The class of every node.
CodeGrid codesOfShores(const ShoreGrid& grid);

// The whole file: 144 records cut from the grid, neighbouring records
// sharing their edge nodes. The grid must have the tile's node count.
std::vector<unsigned char> assembleTile(TileKind kind, const CodeGrid& grid);

// A tile of the right size counts as complete.
bool tileComplete(const std::filesystem::path& path, TileKind kind);

// The code of every node when the tile is all one code: its file is then
// one of the drive's shared files.
std::optional<LandCoverClass> uniformCode(const CodeGrid& grid);

// Writes the file under a temporary name of its own beside it and renames it
// when it is whole, so that the tile never exists half written.
bool writeTileFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes, std::string& error);

}  // namespace veldan
