#include "veldan_render/render_arguments.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/output_format.h"
#include "input/input_dialog.h"
#include "map/map.h"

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
    static const CommandLineProgram program{
        "veldan-render",
        versionNumber(),
        "Draws the viewer's land-cover map for a centre and a length without a window and writes it to a file.\n"
        "Run it where the viewer runs: DRIVE.DAT and the drive folders (drive_c/veldan/...) are read from the\n"
        "working directory. Messages go to standard error; the exit status is 0 for a map written (also one\n"
        "without data), 1 for a map the viewer refuses or one written without tiles that could not be opened\n"
        "for want of file descriptors, 2 for a bad command line and 3 for a file not written.",
        {
            {"centre", "LON,LAT",
             "Centre of the map in decimal degrees, East and North positive, -180..180 and -90..90. Required."},
            {"length", "KM", "Side length of the square area in whole km, 20 to 3000. Required."},
            {"screen", "WxH",
             "Window size in pixels the map is drawn on, from 776x576 to 4096x4096 (default: 800x600)."},
            {"layout", "NAME",
             "classic: the viewer's map of 400 or 550 cells with the legend at the right edge; large: the map as "
             "large as the screen allows (400 to 4000 cells), the legend with each class's share and the scale bar "
             "beside it, the centre, length and cell size captioned under it (default: classic)."},
            {"raster", "N",
             "The large layout's map of N by N cells, 400 to 4000, on a screen just large enough for it; "
             "needs --layout large and no --screen (default: as many cells as the screen holds)."},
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
            {"jobs", "N",
             "Threads that sample the map's rows, 1 to 8; the map is the same with any number (default: as many "
             "as the machine has, at most 8)."},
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
    if (!line.has("centre")) {
        error = "--centre is missing";
        return std::nullopt;
    }
    if (!parseCentre(value("centre"), parsed, error)) return std::nullopt;
    if (!line.has("length")) {
        error = "--length is missing";
        return std::nullopt;
    }
    if (!parseWhole(std::string_view(value("length")), parsed.lengthKm) || parsed.lengthKm < shortestDisplayLength ||
        parsed.lengthKm > longestDisplayLength) {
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
    if (line.has("raster")) {
        if (!parseWhole(std::string_view(value("raster")), parsed.raster) || parsed.raster < smallestLargeRaster ||
            parsed.raster > largestLargeRaster) {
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
        largeScreenFor(parsed.raster, parsed.screenWidth, parsed.screenHeight);
    }
    if (line.has("stats")) {
        if (value("stats").empty()) {
            error = "--stats needs a file name";
            return std::nullopt;
        }
        parsed.stats = value("stats");
    }
    if (line.has("jobs") &&
        (!parseWhole(std::string_view(value("jobs")), parsed.jobs) || parsed.jobs < 1 || parsed.jobs > 8)) {
        error = "--jobs wants a whole number of threads from 1 to 8";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace veldan
