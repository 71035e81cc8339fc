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
    "usage: veldan-render --centre LON,LAT | --place NAME | --at TEXT --length KM [--screen WxH]\n"
    "       [--layout classic|large] [--raster N|WxH] [--fill] [--places] [--out FILE] [--crs CRS]\n"
    "       [--classes FILE] [--stats FILE] [--jobs N]\n"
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
    int raster = 0;         // the large layout's N (its rows when filled); 0: as many cells as the screen holds
    int rasterColumns = 0;  // --raster WxH: the rectangle's columns
    bool fill = false;      // the large map as a rectangle that fills the screen, as the viewer's desktop start
    std::string stats;      // the area of each class: .json as JSON, anything else CSV; empty: none written
    int jobs = 0;           // threads for the map's rows; 0: as many as the machine has, at most mostRowHelpers
    // Where the centre came from: the text of --centre (LON,LAT), else the
    // place or position --place or --at read, said on standard error.
    std::string centreText;
    std::string centreRead;
    bool placeNames = false;  // --places: the large layout's place labels
};

// When a map of --centre has no data at all and the two numbers the other
// way round name a tile that is there: the warning that says so, with the
// --at form of the numbers in the order given; else empty.
std::string swappedCentreWarning(const RenderArguments& arguments, char driveLetter);

// When the rectangle drawn has a shorter length than --length asked for,
// as its longer side would have passed longestMapSideKm: the note that says
// so; else empty.
std::string cutLengthNote(const RenderArguments& arguments, const ViewGeometry& drawn);

// args without the program name. On a bad command line, returns nothing and
// names the argument in error.
std::optional<RenderArguments> parseRenderArguments(const std::vector<std::string>& args, std::string& error);

}  // namespace veldan
