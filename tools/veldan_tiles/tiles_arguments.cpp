#include "veldan_tiles/tiles_arguments.h"

#include <charconv>
#include <system_error>

namespace veldan {

namespace {

constexpr int mostJobs = 256;

bool endsWithTif(const std::string& name) {
    for (const char* ending : {".tif", ".tiff", ".TIF", ".TIFF"}) {
        const std::string e = ending;
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<TilesArguments> parseTilesArguments(const std::vector<std::string>& args, int defaultJobs,
                                                  std::string& error) {
    TilesArguments parsed;
    parsed.jobs = defaultJobs < 1 ? 1 : defaultJobs;
    bool haveRegion = false;
    RasterLayerArgument* waitingForMap = nullptr;  // the --overlay or --source that has no --class-map yet
    bool world = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& option = args[k];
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
        if (option != "--region" && option != "--drive" && option != "--jobs" && !rasterOption &&
            option != "--export" && option != "--shard") {
            error = "unknown argument '" + option + "'";
            return std::nullopt;
        }
        if (k + 1 == args.size()) {
            error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++k];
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
            if (!endsWithTif(value)) {
                error = "--export must name a .tif file";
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
