// The command line of veldan-render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "shared/shared_state.h"

namespace veldan {

inline constexpr const char* renderUsage =
    "usage: veldan-render --centre LON,LAT --length KM [--screen WxH] [--layout classic|large] [--raster N]\n"
    "       [--out FILE] [--crs CRS] [--classes FILE] [--stats FILE] [--jobs N]\n"
    "--out FILE: .bmp or .png for the saved screen, .tif for the map raster as GeoTIFF";

// The options, their units and defaults, for the parser and for --help.
const CommandLineProgram& renderCommandLine();

struct RenderArguments {
    // --help or --version asks for nothing else; the rest is then unread.
    CommandLine::Outcome request = CommandLine::Outcome::run;
    double centreLon = 0.0;  // degrees, East and North positive
    double centreLat = 0.0;
    std::int32_t lengthKm = 0;             // within the viewer's range
    int screenWidth = workingScreenWidth;  // the smallest the viewer draws on
    int screenHeight = workingScreenHeight;
    std::string out = "VELDAN.BMP";  // .bmp or .png: the screen; .tif: the raster as GeoTIFF
    std::string crs;                 // with a .tif: the map's area on a grid of it; empty: the map's projection
    std::string classes;             // empty: none written
    MapLayout layout = MapLayout::classic;
    int raster = 0;     // the large layout's N; 0: as many cells as the screen holds
    std::string stats;  // the area of each class: .json as JSON, anything else CSV; empty: none written
    int jobs = 0;       // threads for the map's rows; 0: as many as the machine has, at most 8
};

// args without the program name. On a bad command line, returns nothing and
// names the argument in error.
std::optional<RenderArguments> parseRenderArguments(const std::vector<std::string>& args, std::string& error);

}  // namespace veldan
