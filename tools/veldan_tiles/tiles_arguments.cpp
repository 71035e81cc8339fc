#include "veldan_tiles/tiles_arguments.h"

#include <charconv>
#include <system_error>

#include "cli/output_format.h"

namespace veldan {

namespace {

constexpr int mostJobs = 256;

}  // namespace

const CommandLineProgram& tilesCommandLine() {
    static const CommandLineProgram program{
        "veldan-tiles",
        versionNumber(),
        "Builds the viewer's tile files (land, sea, inland water) for every whole-degree tile that reaches into\n"
        "a box, from GSHHG's shorelines through GMT, with land-cover rasters through GDAL laid over them or in\n"
        "their place; or writes built tiles into one GeoTIFF. An interrupted build leaves no partial tile and a\n"
        "rerun builds only what is missing. Exit status 0 when done, 1 when tiles failed or are incomplete,\n"
        "2 for a bad command line, 3 for a file that cannot be written (a read-only drive too), 130 when stopped\n"
        "by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (children ended, no partial file or claim left).",
        {
            {"region", "W/E/S/N",
             "The box in degrees, East and North positive, -180..180 and -90..90; across the 180th meridian as W > E "
             "(178/-178/-19/-16) or with E beyond 180 (178/182/-19/-16); W > E spanning more than 180 degrees is "
             "refused as a likely swap (write a box that wide with W < E). Required, or --world."},
            {"world", nullptr, "The whole globe: -180/180/-90/90."},
            {"drive", "DIR", "The folder the tiles go into, as DIR/veldan/<column>/<name>. Required."},
            {"jobs", "N",
             "Tiles built at once, 1 to 256 (default: the CPUs this process may use, by its affinity and cgroup "
             "quota)."},
            {"shard", "K/N",
             "Builds only part K (0 to N-1) of N parts of the region that cost about the same, for one task of a "
             "batch job (default: 0/1, the whole region)."},
            {"check", nullptr,
             "Builds nothing: exit status 0 when every tile of the region (or shard) is complete, 1 otherwise."},
            {"overlay", "SOURCE",
             "A raster GDAL reads (GeoTIFF, VRT, GeoPackage, ...) that adds the inland water, coastal area and town "
             "flags its --class-map gives to the shorelines' classes (none over sea); where it has nodata it adds "
             "nothing; may be repeated (default: none)."},
            {"source", "SOURCE",
             "A raster GDAL reads that gives every class instead of the shorelines, followed by its --class-map; "
             "its nodata becomes missing data; needs no GMT (default: the shorelines)."},
            {"window-limit", "MB",
             "The most one tile may read of a raster, in MB of the source's cells (whole blocks); a raster that "
             "needs more is refused before it is read (default: 2048)."},
            {"class-map", "MAP",
             "How the raster before it maps to classes: a file of 'VALUE WORD' lines (words land, sea, water, "
             "coastal, town, missing, joined by +) or one of worldcover, corine, codes."},
            {"export", "FILE.tif",
             "Writes the region's built tiles into one cloud-optimized GeoTIFF in EPSG:4326, its colours and class "
             "names in FILE.tif.aux.xml beside it, instead of building; with no --overlay, --source or --check."},
        },
        "  veldan-tiles --region 6/16/47/58 --drive demo/drive_c --jobs 8\n"
        "      the demo box, 110 tiles, from the shorelines into demo/drive_c/veldan/",
    };
    return program;
}

std::optional<TilesArguments> parseTilesArguments(const std::vector<std::string>& args, int defaultJobs,
                                                  std::string& error) {
    TilesArguments parsed;
    parsed.jobs = defaultJobs < 1 ? 1 : defaultJobs;
    const CommandLine line = parseCommandLine(tilesCommandLine(), args);
    parsed.request = line.outcome;
    if (line.outcome == CommandLine::Outcome::error) {
        error = line.error;
        return std::nullopt;
    }
    if (line.outcome != CommandLine::Outcome::run) return parsed;

    bool haveRegion = false;
    RasterLayerArgument* waitingForMap = nullptr;  // the --overlay or --source that has no --class-map yet
    bool world = false;
    // In the order given: a --class-map belongs to the raster before it.
    for (const auto& [name, value] : line.given) {
        const std::string option = "--" + name;
        if (option == "--check") {
            parsed.checkOnly = true;
            continue;
        }
        if (option == "--world") {
            if (haveRegion && !world) {
                error = "--world and --region name the region twice";
                return std::nullopt;
            }
            parsed.region = TileRegion{-180, 180, -90, 90};
            haveRegion = world = true;
            continue;
        }
        const bool rasterOption = option == "--overlay" || option == "--source" || option == "--class-map";
        if (rasterOption || option == "--export") {
            if (value.empty()) {
                error = option + " needs a value";
                return std::nullopt;
            }
            if (waitingForMap && option != "--class-map") {
                error = "--class-map is missing after " + waitingForMap->source;
                return std::nullopt;
            }
        }
        if (option == "--overlay") {
            parsed.overlays.push_back({value, {}});
            waitingForMap = &parsed.overlays.back();
        } else if (option == "--source") {
            if (parsed.source) {
                error = "--source may be given once";
                return std::nullopt;
            }
            parsed.source = RasterLayerArgument{value, {}};
            waitingForMap = &*parsed.source;
        } else if (option == "--class-map") {
            if (!waitingForMap) {
                error = "--class-map must follow the --overlay or --source it belongs to";
                return std::nullopt;
            }
            waitingForMap->classMap = value;
            waitingForMap = nullptr;
        } else if (option == "--export") {
            std::string why;
            const std::optional<OutputFormat> format = outputFormatOf(value, why);
            if (format != OutputFormat::geoTiff) {
                error = "--export must name a .tif file (" + value + " " +
                        (format ? std::string("is ") + outputKind(*format) : why) + ")";
                return std::nullopt;
            }
            parsed.exportFile = value;
        } else if (option == "--shard") {
            const std::optional<Shard> shard = parseShard(value, error);
            if (!shard) return std::nullopt;
            parsed.shard = *shard;
        } else if (option == "--region") {
            if (world) {
                error = "--world and --region name the region twice";
                return std::nullopt;
            }
            const std::optional<TileRegion> region = parseTileRegion(value, error);
            if (!region) return std::nullopt;
            parsed.region = *region;
            haveRegion = true;
        } else if (option == "--window-limit") {
            long long megabytes = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), megabytes);
            if (ec != std::errc() || end != value.data() + value.size() || megabytes < 1 || megabytes > (1LL << 30)) {
                error = "--window-limit wants a whole number of MB from 1 up";
                return std::nullopt;
            }
            parsed.windowLimitBytes = static_cast<std::int64_t>(megabytes) << 20;
        } else if (option == "--drive") {
            if (value.empty()) {
                error = "--drive needs a folder";
                return std::nullopt;
            }
            parsed.drive = value;
        } else {
            int jobs = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (ec != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > mostJobs) {
                error = "--jobs wants a whole number from 1 to " + std::to_string(mostJobs);
                return std::nullopt;
            }
            parsed.jobs = jobs;
        }
    }
    if (waitingForMap) {
        error = "--class-map is missing after " + waitingForMap->source;
        return std::nullopt;
    }
    // A raster's footprint is checked against the box in -180..180; rather
    // than miss the side beyond 180, such a build is refused.
    if ((parsed.source || !parsed.overlays.empty()) && crossesAntimeridian(parsed.region)) {
        error =
            "--overlay and --source take a --region that stays within -180..180: build each side of the 180th "
            "meridian on its own";
        return std::nullopt;
    }
    if (!parsed.exportFile.empty() && (parsed.source || !parsed.overlays.empty() || parsed.checkOnly)) {
        error = "--export goes with no --overlay, --source or --check";
        return std::nullopt;
    }
    if (!haveRegion) {
        error = "--region (or --world) is missing";
        return std::nullopt;
    }
    if (parsed.drive.empty()) {
        error = "--drive is missing";
        return std::nullopt;
    }
    std::error_code ec;
    if (std::filesystem::exists(parsed.drive, ec) && !std::filesystem::is_directory(parsed.drive, ec)) {
        error = "--drive: " + parsed.drive.string() + " is not a folder";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace veldan
