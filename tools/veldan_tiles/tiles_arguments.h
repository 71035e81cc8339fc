// The command line of veldan-tiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "veldan_tiles/raster_layers.h"
#include "veldan_tiles/tile_cost.h"
#include "veldan_tiles/tile_region.h"

namespace veldan {

inline constexpr const char* tilesUsage =
    "usage: veldan-tiles --region W/E/S/N | --world --drive DIR [--jobs N] [--shard K/N] [--check]\n"
    "         [--overlay SOURCE --class-map MAP]... [--source SOURCE --class-map MAP]\n"
    "       veldan-tiles --export FILE.tif --region W/E/S/N --drive DIR\n"
    "SOURCE: a raster GDAL reads (GeoTIFF, VRT, GeoPackage, ...); MAP: a file of 'VALUE WORD' lines\n"
    "(words land, sea, water, coastal, town, missing, joined by +) or worldcover, corine, codes";

// The options, their units and defaults, for the parser and for --help.
const CommandLineProgram& tilesCommandLine();

struct TilesArguments {
    // --help or --version asks for nothing else; the rest is then unread.
    CommandLine::Outcome request = CommandLine::Outcome::run;
    TileRegion region;
    std::filesystem::path drive;
    int jobs = 1;
    bool checkOnly = false;  // report whether every tile is complete; build nothing
    std::optional<RasterLayerArgument> source;
    std::vector<RasterLayerArgument> overlays;
    std::filesystem::path exportFile;  // the tiles of the box into one GeoTIFF; builds nothing
    Shard shard;                       // the part of the region this run takes; all of it by default
    std::int64_t windowLimitBytes = defaultWindowLimitBytes;  // --window-limit: what one tile may read of a raster
};

// args without the program name. defaultJobs is used when --jobs is not
// given. On a bad command line, returns nothing and names the argument in error.
std::optional<TilesArguments> parseTilesArguments(const std::vector<std::string>& args, int defaultJobs,
                                                  std::string& error);

}  // namespace veldan
