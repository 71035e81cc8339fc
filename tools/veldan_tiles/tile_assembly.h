// From GMT's grid of a tile to the viewer's tile file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "landcover/tile_format.h"
#include "shared/shared_state.h"
#include "veldan_tiles/gmt_landmask.h"

namespace veldan {

// Ocean is sea, lakes and ponds are inland water, land and islands in
// lakes are land.
LandCoverClass classForShoreLevel(int level);

// The whole file: 144 records cut from the grid, neighbouring records
// sharing their edge nodes. The grid must have the tile's node count.
std::vector<unsigned char> assembleTile(TileKind kind, const ShoreGrid& grid);

// A tile of the right size counts as complete.
bool tileComplete(const std::filesystem::path& path, TileKind kind);

// Writes the file under a temporary name beside it and renames it when it
// is whole, so that the tile never exists half written.
bool writeTileFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes, std::string& error);

// The temporary name that writeTileFile uses for path.
std::filesystem::path partialTilePath(const std::filesystem::path& path);

}  // namespace veldan
