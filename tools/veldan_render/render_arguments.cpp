#include "veldan_render/render_arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/output_format.h"
#include "input/input_dialog.h"
#include "input/position_text.h"
#include "landcover/tile_format.h"
#include "landcover/tile_reader.h"
#include "map/map.h"
#include "places/gazetteer.h"

namespace veldan {

namespace {

// The viewer refuses a window below its smallest; 16-bit positions and the
// memory of one canvas bound it above.
constexpr int largestSide = 4096;

template <typename T>
bool parseWhole(std::string_view text, T& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parseDegrees(std::string_view text, double& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool parseCentre(std::string_view value, RenderArguments& parsed, std::string& error) {
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos || !parseDegrees(value.substr(0, comma), parsed.centreLon) ||
        !parseDegrees(value.substr(comma + 1), parsed.centreLat)) {
        error = "--centre wants LON,LAT in decimal degrees, East and North positive";
        return false;
    }
    if (parsed.centreLon < -180 || parsed.centreLon > 180 || parsed.centreLat < -90 || parsed.centreLat > 90) {
        error = "--centre lies outside -180..180, -90..90";
        return false;
    }
    return true;
}

// --place NAME and --at TEXT: the gazetteer's first place, or what Go to
// reads; a length the text gives stands where --length is missing.
bool parseWhere(const std::string& option, const std::string& text, RenderArguments& parsed, std::string& error) {
    const Gazetteer& places = Gazetteer::builtIn();
    PositionEntry entry;
    if (option == "place") {
        const std::vector<const Place*> found = places.search(text, 1);
        if (found.empty()) {
            error = "--place \"" + text + "\": no place's name starts so (GeoNames' towns of 15,000 people or more)";
            return false;
        }
        entry = readPositionAt("", *found.front());
    } else {
        entry = readPosition(text, places);
        if (!entry.ok) {
            error = "--at \"" + text + "\": " + entry.refusal;
            return false;
        }
    }
    parsed.centreLon = entry.lon;
    parsed.centreLat = entry.lat;
    if (entry.length) parsed.lengthKm = entry.length;
    char at[64];
    std::snprintf(at, sizeof at, "%.5f %c, %.5f %c", std::fabs(entry.lat), entry.lat < 0.0 ? 'S' : 'N',
                  std::fabs(entry.lon), entry.lon < 0.0 ? 'W' : 'E');
    parsed.centreRead = (entry.place.empty() ? std::string() : entry.place + " at ") + at;
    return true;
}

bool parseScreen(std::string_view value, RenderArguments& parsed, std::string& error) {
    const std::size_t x = value.find('x');
    if (x == std::string_view::npos || !parseWhole(value.substr(0, x), parsed.screenWidth) ||
        !parseWhole(value.substr(x + 1), parsed.screenHeight)) {
        error = "--screen wants WxH in pixels, for example 1024x768";
        return false;
    }
    if (parsed.screenWidth < smallestScreenWidth || parsed.screenHeight < smallestScreenHeight ||
        parsed.screenWidth > largestSide || parsed.screenHeight > largestSide) {
        const std::string largest = std::to_string(largestSide);
        error = "--screen must be at least " + std::to_string(smallestScreenWidth) + "x" +
                std::to_string(smallestScreenHeight) + " (the viewer's smallest window) and at most " + largest + "x" +
                largest;
        return false;
    }
    return true;
}

}  // namespace

const CommandLineProgram& renderCommandLine() {
    static const std::string most = std::to_string(mostRowHelpers);
    static const std::string jobsHelp = "Threads that sample the map's rows, 1 to " + most +
                                        "; the map is the same with any number (default: as many as the machine "
                                        "has, at most " +
                                        most + ").";
    static const CommandLineProgram program{
        "veldan-render",
        versionNumber(),
        "Draws the viewer's land-cover map for a centre and a length without a window and writes it to a file.\n"
        "Run it where the viewer runs: DRIVE.DAT and the drive folders (drive_c/veldan/...) are read from the\n"
        "working directory. Messages go to standard error; the exit status is 0 for a map written (also one\n"
        "without data), 1 for a map the viewer refuses or one written without tiles that could not be opened\n"
        "for want of file descriptors, 2 for a bad command line, 3 for a file not written (then none of the\n"
        "files named is written) and 130 when stopped by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (every\n"
        "file left as it was).",
        {
            {"centre", "LON,LAT",
             "Centre of the map in decimal degrees, East and North positive, -180..180 and -90..90. Required."},
            {"place", "NAME",
             "Centre on a place instead: the largest whose name starts so, without regard to case or accents, "
             "\"Paris, Texas\" by its region or country (GeoNames' towns of 15,000 people or more); said on "
             "standard error with its co-ordinates."},
            {"at", "TEXT",
             "Centre on anything Go to reads instead: latitude, longitude (\"55.6761, 12.5683\", as a web map "
             "copies it), degrees, minutes and seconds, a geo: address, an OpenStreetMap or Google Maps link, a "
             "place's name; a length at its end (\"... 200 km\") stands for --length."},
            {"length", "KM",
             "Side length of the square area in whole km, 20 to 3000. Required, but for an --at that gives one."},
            {"screen", "WxH",
             "Window size in pixels the map is drawn on, from 776x576 to 4096x4096 (default: 800x600)."},
            {"layout", "NAME",
             "classic: the viewer's map of 400 or 550 cells with the legend at the right edge; large: the map as "
             "large as the screen allows (400 to 4000 cells), the legend with each class's share and the scale bar "
             "beside it, the centre, length and cell size captioned under it (default: classic)."},
            {"raster", "N|WxH",
             "The large layout's map of N by N cells, or of W across by H down (as --fill draws it), each 400 to "
             "4000, on a screen just large enough for it; needs --layout large and no --screen (default: as many "
             "cells as the screen holds)."},
            {"fill", nullptr,
             "The large map as a rectangle that fills the screen beside its legend, as the viewer started from "
             "the desktop draws it: cells square in km, the length across the shorter side; a length that would "
             "make the longer side more than 3000 km is cut down to the longest that does not, said on standard "
             "error; needs --layout large."},
            {"out", "FILE",
             "The saved screen as a .bmp or .png file, or the map raster as a GeoTIFF (.tif), by its ending "
             "(default: VELDAN.BMP)."},
            {"crs", "CRS",
             "With a .tif --out: the map's area on a grid of this co-ordinate system (EPSG:N, a PROJ string or "
             "WKT; cells of the map's size, their edges on multiples of it), each cell's class read from the "
             "tiles at its centre, so that the .tif alone is right in that system (default: the map's own "
             "projection, whole only with its side file)."},
            {"classes", "FILE",
             "Also writes the class codes: N, then N rows of N codes, north row first (default: not written)."},
            {"stats", "FILE",
             "Also writes the area of each class: code, name, cells, km2 (each cell with its true area on the "
             "sphere) and per cent, with the map's centre, length, width, height and cell size on every row; the "
             "codes and names are the GeoTIFF's, missing data a row of its own as code 15; JSON when FILE ends in "
             ".json (in any case), CSV otherwise (default: not written)."},
            {"places", nullptr,
             "The large layout's place names: the largest places in view, each a dot and its name, none over "
             "another, the frame or the legend (default: none)."},
            {"jobs", "N", jobsHelp.c_str()},
        },
        "  veldan-render --centre 12.57,55.68 --length 200 --out copenhagen.png\n"
        "      the 200 km square around Copenhagen on an 800x600 window, as copenhagen.png",
    };
    return program;
}

std::optional<RenderArguments> parseRenderArguments(const std::vector<std::string>& args, std::string& error) {
    const CommandLine line = parseCommandLine(renderCommandLine(), args);
    RenderArguments parsed;
    parsed.request = line.outcome;
    if (line.outcome == CommandLine::Outcome::error) {
        error = line.error;
        return std::nullopt;
    }
    if (line.outcome != CommandLine::Outcome::run) return parsed;

    const auto value = [&line](const char* name) -> const std::string& { return line.values.at(name); };
    const int centres = int{line.has("centre")} + int{line.has("place")} + int{line.has("at")};
    if (centres == 0) {
        error = "--centre is missing (or --place or --at)";
        return std::nullopt;
    }
    if (centres > 1) {
        error = "give one of --centre, --place and --at";
        return std::nullopt;
    }
    if (line.has("centre")) {
        if (!parseCentre(value("centre"), parsed, error)) return std::nullopt;
        parsed.centreText = value("centre");
    }
    for (const char* option : {"place", "at"})
        if (line.has(option) && !parseWhere(option, value(option), parsed, error)) return std::nullopt;
    if (!line.has("length") && parsed.lengthKm == 0) {
        error = "--length is missing";
        return std::nullopt;
    }
    if ((line.has("length") && !parseWhole(std::string_view(value("length")), parsed.lengthKm)) ||
        parsed.lengthKm < shortestDisplayLength || parsed.lengthKm > longestDisplayLength) {
        error = "--length wants whole km from " + std::to_string(shortestDisplayLength) + " to " +
                std::to_string(longestDisplayLength);
        return std::nullopt;
    }
    if (line.has("screen") && !parseScreen(value("screen"), parsed, error)) return std::nullopt;
    if (line.has("out")) {
        const std::string& out = value("out");
        std::string why;
        const std::optional<OutputFormat> format = outputFormatOf(out, why);
        if (format == OutputFormat::csv || format == OutputFormat::json) why = std::string("is ") + outputKind(*format);
        if (!format || !why.empty()) {
            error = "--out must name a .bmp, .png or .tif file (" + out + " " + why + ")";
            return std::nullopt;
        }
        parsed.out = value("out");
    }
    if (line.has("crs")) {
        std::string why;
        if (value("crs").empty() || outputFormatOf(parsed.out, why) != OutputFormat::geoTiff) {
            error = "--crs needs a co-ordinate system and a .tif --out";
            return std::nullopt;
        }
        parsed.crs = value("crs");
    }
    if (line.has("classes")) {
        if (value("classes").empty()) {
            error = "--classes needs a file name";
            return std::nullopt;
        }
        parsed.classes = value("classes");
    }
    if (line.has("layout")) {
        if (value("layout") == "large")
            parsed.layout = MapLayout::large;
        else if (value("layout") != "classic") {
            error = "--layout wants classic or large";
            return std::nullopt;
        }
    }
    if (line.has("fill")) {
        if (parsed.layout != MapLayout::large) {
            error = "--fill needs --layout large";
            return std::nullopt;
        }
        parsed.fill = true;
    }
    if (line.has("raster")) {
        const std::string raster = value("raster");
        const std::size_t x = raster.find('x');
        if (x != std::string::npos) {
            parsed.fill = true;
            if (!parseWhole(std::string_view(raster).substr(0, x), parsed.rasterColumns) ||
                parsed.rasterColumns < smallestLargeRaster || parsed.rasterColumns > largestLargeRaster)
                parsed.rasterColumns = -1;
        }
        if (!parseWhole(x == std::string::npos ? std::string_view(raster) : std::string_view(raster).substr(x + 1),
                        parsed.raster) ||
            parsed.raster < smallestLargeRaster || parsed.raster > largestLargeRaster || parsed.rasterColumns < 0) {
            error = "--raster wants whole cells from " + std::to_string(smallestLargeRaster) + " to " +
                    std::to_string(largestLargeRaster);
            return std::nullopt;
        }
        if (parsed.layout != MapLayout::large) {
            error = "--raster needs --layout large";
            return std::nullopt;
        }
        if (line.has("screen")) {
            error = "--raster sets the screen the map needs: give --raster or --screen, not both";
            return std::nullopt;
        }
        if (parsed.fill)
            largeScreenFor(parsed.raster, parsed.rasterColumns > 0 ? parsed.rasterColumns : parsed.raster,
                           parsed.screenWidth, parsed.screenHeight);
        else
            largeScreenFor(parsed.raster, parsed.screenWidth, parsed.screenHeight);
    }
    if (line.has("stats")) {
        if (value("stats").empty()) {
            error = "--stats needs a file name";
            return std::nullopt;
        }
        parsed.stats = value("stats");
    }
    if (line.has("places")) {
        if (parsed.layout != MapLayout::large) {
            error = "--places needs --layout large";
            return std::nullopt;
        }
        parsed.placeNames = true;
    }
    if (line.has("jobs") && (!parseWhole(std::string_view(value("jobs")), parsed.jobs) || parsed.jobs < 1 ||
                             parsed.jobs > mostRowHelpers)) {
        error = "--jobs wants a whole number of threads from 1 to " + std::to_string(mostRowHelpers);
        return std::nullopt;
    }
    return parsed;
}

std::string swappedCentreWarning(const RenderArguments& arguments, char driveLetter) {
    const double lon = arguments.centreLat, lat = arguments.centreLon;  // the other way round
    if (arguments.centreText.empty() || std::fabs(lat) > 90.0) return {};
    const int west = static_cast<int>(std::floor(lon >= 180.0 ? lon - 360.0 : lon));
    const int south = static_cast<int>(std::floor(lat >= 90.0 ? 89.0 : lat));
    std::error_code failure;
    const std::filesystem::path tile = tilePath(driveLetter, tileName(west, south));
    if (tile.empty() || !std::filesystem::is_regular_file(tile, failure)) return {};
    const std::size_t comma = arguments.centreText.find(',');
    const std::string first = arguments.centreText.substr(0, comma), second = arguments.centreText.substr(comma + 1);
    return "--centre " + arguments.centreText + " is longitude " + first + ", latitude " + second +
           ", where there is no data; the other way round there is: --centre " + second + "," + first + ", or --at \"" +
           first + ", " + second + "\" for latitude, longitude as a web map copies them";
}

std::string cutLengthNote(const RenderArguments& arguments, const ViewGeometry& drawn) {
    if (!drawn.fillScreen || drawn.displayLength >= arguments.lengthKm) return {};
    const int rows = drawn.rasterSize, columns = mapColumns(drawn);
    const long asked =
        std::lround(static_cast<double>(arguments.lengthKm) * std::max(rows, columns) / std::min(rows, columns));
    return "--length " + std::to_string(arguments.lengthKm) + " would make this map " + std::to_string(asked) + " km " +
           (columns > rows ? "across" : "down") + ", more than the " + std::to_string(longestMapSideKm) +
           " km a side may span: drawn with --length " + std::to_string(drawn.displayLength) + " instead, " +
           std::to_string(std::lround(mapAcrossKm(drawn))) + " km across and " +
           std::to_string(std::lround(mapDownKm(drawn))) + " km down";
}

}  // namespace veldan
